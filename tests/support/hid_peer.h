/* A HIDP peer for the tests, on the L2CAP peer of the controller simulator: it plays a HID
 * device (its DI and HID records served on PSM 1, control and interrupt channels accepted on
 * PSMs 0x0011 and 0x0013) or a HID host (it opens the two channels and searches the daemon's
 * records). Frames received on either channel are queued; an optional answer function replies
 * to control frames as a device would (handshakes, DATA). Segmented transactions are joined
 * with Join. */
#ifndef ZIVO_TESTS_SUPPORT_HID_PEER_H
#define ZIVO_TESTS_SUPPORT_HID_PEER_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "l2cap_peer.h"
#include "sdp_peer.h"

namespace zivo::test {

class HidPeer {
 public:
  using ms = std::chrono::milliseconds;
  static constexpr uint16_t kCtrlPsm = 0x0011;
  static constexpr uint16_t kIntrPsm = 0x0013;

  /* Installs itself as the L2CAP peer's SDU hook and listens on PSMs 0x11 and 0x13; a device
   * also serves its records on PSM 1, a host leaves SDP to the test (WaitSdu). */
  explicit HidPeer(L2capPeer &l2, bool device = true);
  ~HidPeer();
  HidPeer(const HidPeer &) = delete;
  HidPeer &operator=(const HidPeer &) = delete;

  /* The records the peer's SDP server answers from. */
  void SetRecords(std::vector<sdp::Record> records);
  /* Answers to control frames: given a received frame, the frames to send back. */
  void SetCtrlAnswer(std::function<std::vector<Bytes>(const Bytes &)> answer);

  /* The channels the daemon opened to this peer (waits for both). */
  bool WaitOpened(ms timeout = ms(10000));
  /* The peer opens the control, then the interrupt channel to the daemon. */
  bool OpenChannels(ms timeout = ms(10000));
  bool SendCtrl(const Bytes &frame);
  bool SendIntr(const Bytes &frame);
  std::optional<Bytes> WaitCtrl(ms timeout = ms(5000));
  std::optional<Bytes> WaitIntr(ms timeout = ms(5000));
  /* True when nothing arrives on the channel within the time. */
  bool QuietCtrl(ms quiet);
  bool QuietIntr(ms quiet);
  /* Receives one transaction: frames until one is shorter than `limit` (a DATA or DATC of
   * exactly `limit` bytes says more follows); the frames as received. */
  std::vector<Bytes> WaitTransaction(bool ctrl, uint16_t limit, ms timeout = ms(5000));
  /* The payloads of a transaction's frames after their headers, joined. */
  static Bytes Join(const std::vector<Bytes> &frames);

  /* SDP requests answered so far. */
  int sdp_requests();
  uint16_t ctrl_cid() const { return ctrl_cid_; }
  uint16_t intr_cid() const { return intr_cid_; }
  L2capPeer &l2() { return l2_; }

 private:
  bool OnSdu(uint16_t cid, uint16_t psm, const Bytes &sdu);
  std::optional<Bytes> Wait(std::deque<Bytes> &q, ms timeout);

  L2capPeer &l2_;
  bool device_;
  uint16_t ctrl_cid_ = 0;
  uint16_t intr_cid_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<sdp::Record> records_;
  std::function<std::vector<Bytes>(const Bytes &)> answer_;
  std::deque<Bytes> ctrl_rx_;
  std::deque<Bytes> intr_rx_;
  int sdp_requests_ = 0;
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_HID_PEER_H
