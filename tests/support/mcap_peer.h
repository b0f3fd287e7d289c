/* An MCAP peer for the tests, on the L2CAP peer: control messages built and parsed apart from
 * the daemon's code, a control channel opened to the daemon or accepted from it, data channels
 * in enhanced retransmission or streaming mode both ways, and the echo of data back to the
 * daemon. The test's thread drives it: each call sends or waits. */
#ifndef ZIVO_TESTS_SUPPORT_MCAP_PEER_H
#define ZIVO_TESTS_SUPPORT_MCAP_PEER_H

#include <cstdint>
#include <optional>
#include <string>

#include "l2cap_peer.h"

namespace zivo::test {

/* ---- codecs (multi-byte fields big-endian) ---- */

enum McapOp : uint8_t {
  kMcapErrorRsp = 0x00,
  kMcapCreateReq = 0x01,
  kMcapCreateRsp = 0x02,
  kMcapReconnectReq = 0x03,
  kMcapReconnectRsp = 0x04,
  kMcapAbortReq = 0x05,
  kMcapAbortRsp = 0x06,
  kMcapDeleteReq = 0x07,
  kMcapDeleteRsp = 0x08,
};

/* {op, MDL id, MDEP id, configuration}. */
Bytes McapCreateReq(uint16_t mdl_id, uint8_t mdep_id, uint8_t cfg);
/* Reconnect, abort and delete requests: {op, MDL id}. */
Bytes McapReq(uint8_t op, uint16_t mdl_id);
/* A response {op, code, MDL id}; a successful create response also carries the configuration. */
Bytes McapRsp(uint8_t op, uint8_t code, uint16_t mdl_id, std::optional<uint8_t> cfg = {});

/* A control message as read: the fields its op code has, where the bytes are there. */
struct McapMsg {
  uint8_t op = 0;
  std::optional<uint8_t> rsp_code;
  std::optional<uint16_t> mdl_id;
  std::optional<uint8_t> mdep_id;
  std::optional<uint8_t> cfg;
  Bytes raw;
};
std::optional<McapMsg> ParseMcap(const Bytes &b);

/* ---- the peer ---- */

class McapPeer {
 public:
  using ms = std::chrono::milliseconds;

  /* The control channel's mode: enhanced retransmission, window 1, 1000-octet PDUs. */
  static L2capPeer::Mode ControlMode();
  static L2capPeer::Mode DataMode(uint8_t mode, uint16_t mps, std::optional<uint8_t> fcs = {});

  /* Listens on its own control and data PSMs (which the daemon may open to). */
  McapPeer(L2capPeer &l2, uint16_t ctrl_psm, uint16_t data_psm);

  L2capPeer &l2() { return l2_; }
  uint16_t ctrl_cid() const { return ctrl_cid_; }

  /* Initiator: opens the control channel to the daemon's control PSM, asking again while
   * the daemon refuses it (not yet listening). */
  bool Connect(uint16_t daemon_ctrl_psm, ms timeout = ms(5000));
  /* Acceptor: waits for the daemon's control channel. */
  bool WaitControl(ms timeout = ms(5000));
  /* Sends a control message; the next control message of the daemon. */
  bool Send(const Bytes &msg);
  std::optional<McapMsg> Next(ms timeout = ms(5000));
  /* Send, then the daemon's answer. */
  std::optional<McapMsg> Request(const Bytes &msg, ms timeout = ms(5000));
  /* True when no control message comes within the time. */
  bool Quiet(ms quiet);
  /* Acceptor of a create request: waits for it and answers success with its configuration;
   * the daemon's data channel that follows is taken in the mode given. */
  std::optional<McapMsg> AcceptCreate(const L2capPeer::Mode &data_mode, ms timeout = ms(5000));

  /* Data channels: opened to the daemon's data PSM in a mode, or the daemon's next one on
   * our own data PSM (in the mode its create was accepted with); WaitData counts a channel once
   * it opened, even when the daemon has closed it again since. */
  std::optional<uint16_t> OpenData(uint16_t daemon_data_psm, const L2capPeer::Mode &mode,
                                   ms timeout = ms(5000));
  std::optional<uint16_t> WaitData(ms timeout = ms(5000));
  /* Echo: the next SDU on the data channel goes back as it came; the SDU. */
  std::optional<Bytes> Echo(uint16_t cid, ms timeout = ms(5000));
  bool Disconnect(ms timeout = ms(5000));

 private:
  L2capPeer &l2_;
  uint16_t ctrl_psm_, data_psm_;
  uint16_t ctrl_cid_ = 0;
  std::set<uint16_t> seen_data_; /* data channels WaitData has handed out */
};

}  // namespace zivo::test

#endif
