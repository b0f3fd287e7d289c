/* An RFCOMM session of a simulated peer over the L2CAP peer: the peer opens PSM 3, starts the
 * multiplexer, negotiates one data link (PN with credit-based flow control), opens it, trades
 * modem status (MSC) and then carries bytes both ways, giving the daemon credits as it uses
 * them and spending its own. Frames come from rfcpeer::Peer; the session keeps the state a
 * remote multiplexer keeps. Driven from the test's thread: incoming frames are taken while
 * the test waits (Pump). */
#ifndef ZIVO_TESTS_SUPPORT_RFCOMM_SESSION_H
#define ZIVO_TESTS_SUPPORT_RFCOMM_SESSION_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "l2cap_peer.h"
#include "rfcomm_peer.h"

namespace zivo::test {

class RfcommSession {
 public:
  using ms = std::chrono::milliseconds;

  explicit RfcommSession(L2capPeer &l2) : l2_(l2), rfc_(true) {}

  /* Opens PSM 3, the multiplexer and the data link to the daemon's server channel (on the
   * multiplexer already up, when there is one). */
  bool Connect(uint8_t scn, ms timeout = ms(5000));
  /* The other way round: the daemon opens PSM 3 to the peer (the L2CAP peer listens on it),
   * starts the multiplexer and opens a data link to one of the peer's channels; the session
   * answers as the responder (PN with credit flow, UA, MSC). True once the data link is
   * open. */
  bool Accept(ms timeout = ms(5000));
  /* Sends bytes on the data link (UIH frames within the negotiated size, while credits
   * last; frames wait for credits otherwise). */
  bool Send(const std::string &data);
  /* Takes what arrived, for at most `wait`; returns when something was taken or the time is
   * over. */
  void Pump(ms wait);
  /* Waits until pred holds, pumping. */
  bool WaitUntil(const std::function<bool()> &pred, ms timeout);
  /* Closes the data link (DISC, waits for UA). */
  bool Disconnect(ms timeout = ms(3000));

  /* Bytes received on the data link and not yet taken. */
  std::string &rx() { return rx_; }
  bool open() const { return dlc_open_; }
  bool closed_by_daemon() const { return closed_by_daemon_; }
  uint16_t cid() const { return cid_; }
  uint8_t dlci() const { return dlci_; }
  int tx_credits() const { return tx_credits_; }
  /* The frame size asked for in the PN of Connect (default 256). */
  void SetPnMtu(uint16_t mtu) { pn_mtu_ = mtu; }
  /* While on, the peer grants the daemon no credit; turned off, it grants what it owes. */
  void WithholdCredits(bool on) { withhold_ = on; }
  /* The negotiated frame size, and the largest information field the daemon sent. */
  uint16_t mtu() const { return mtu_; }
  size_t max_rx_info() const { return max_rx_info_; }
  /* Bytes waiting for credits. */
  size_t tx_pending() const { return tx_pending_.size(); }
  /* A hook that sees every other channel's SDU the peer receives while pumping. */
  void SetOtherSdu(std::function<void()> hook) { other_ = std::move(hook); }

 private:
  void OnFrame(const Bytes &frame);
  bool WaitFrame(const std::function<bool(const rfcpeer::Frame &)> &pred, ms timeout);

  L2capPeer &l2_;
  rfcpeer::Peer rfc_;
  uint16_t cid_ = 0;
  uint8_t dlci_ = 0;
  uint16_t mtu_ = 127;
  void GrantCredits();

  bool mux_up_ = false, dlc_open_ = false, closed_by_daemon_ = false;
  bool withhold_ = false;
  uint16_t pn_mtu_ = 256;
  size_t max_rx_info_ = 0;
  int tx_credits_ = 0;      /* frames the daemon lets us send */
  int rx_credits_left_ = 0; /* frames we let the daemon send */
  std::string rx_;
  std::string tx_pending_;
  std::function<void()> other_;
  /* Frames seen by WaitFrame's predicate, checked once. */
  std::vector<rfcpeer::Frame> seen_;
};

}  // namespace zivo::test

#endif
