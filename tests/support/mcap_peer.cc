// The MCAP peer of the tests: see mcap_peer.h.
#include "mcap_peer.h"

namespace zivo::test {

// For example, MDL id 0x0102, MDEP id 1 and configuration 3 give 01 01 02 01 03.
Bytes McapCreateReq(uint16_t mdl_id, uint8_t mdep_id, uint8_t cfg) {
  return Bytes{kMcapCreateReq, uint8_t(mdl_id >> 8), uint8_t(mdl_id), mdep_id, cfg};
}

Bytes McapReq(uint8_t op, uint16_t mdl_id) {
  return Bytes{op, uint8_t(mdl_id >> 8), uint8_t(mdl_id)};
}

Bytes McapRsp(uint8_t op, uint8_t code, uint16_t mdl_id, std::optional<uint8_t> cfg) {
  Bytes b{op, code, uint8_t(mdl_id >> 8), uint8_t(mdl_id)};
  if (cfg)
    b.push_back(*cfg);
  return b;
}

// Only an empty message is refused. A truncated one still parses, with the fields it lacks left
// empty so that a test can see what was absent: 02 00 01 02 gives code 0 and MDL id 0x0102 but no
// configuration.
std::optional<McapMsg> ParseMcap(const Bytes &b) {
  if (b.empty())
    return std::nullopt;
  McapMsg m;
  m.op = b[0];
  m.raw = b;
  auto u16 = [&](size_t off) -> std::optional<uint16_t> {
    // Both octets have to be there: in a 3-octet message offset 1 can be read, but offset 2 gives
    // nothing.
    if (off + 1 < b.size())
      return uint16_t(b[off] << 8 | b[off + 1]);
    return std::nullopt;
  };
  auto u8 = [&](size_t off) -> std::optional<uint8_t> {
    if (off < b.size())
      return b[off];
    return std::nullopt;
  };
  switch (m.op) {
    case kMcapCreateReq:
      m.mdl_id = u16(1);
      m.mdep_id = u8(3);
      m.cfg = u8(4);
      break;
    case kMcapReconnectReq:
    case kMcapAbortReq:
    case kMcapDeleteReq:
      m.mdl_id = u16(1);
      break;
    case kMcapCreateRsp:
      m.rsp_code = u8(1);
      m.mdl_id = u16(2);
      m.cfg = u8(4);
      break;
    case kMcapErrorRsp:
    case kMcapReconnectRsp:
    case kMcapAbortRsp:
    case kMcapDeleteRsp:
      m.rsp_code = u8(1);
      m.mdl_id = u16(2);
      break;
    // An op code not listed above keeps just its op and raw octets.
    default:
      break;
  }
  return m;
}

L2capPeer::Mode McapPeer::ControlMode() {
  L2capPeer::Mode m;
  m.mode = 3;
  // With a window of one, a frame has to be acknowledged before the next one is sent.
  m.tx_win = 1;
  m.max_transmit = 20;
  m.mps = 1000;
  return m;
}

L2capPeer::Mode McapPeer::DataMode(uint8_t mode, uint16_t mps, std::optional<uint8_t> fcs) {
  L2capPeer::Mode m;
  m.mode = mode;
  m.tx_win = 5;
  m.max_transmit = 20;
  m.mps = mps;
  m.fcs = fcs;
  return m;
}

// The control mode is fixed before listening. The data PSM gets its mode later, from AcceptCreate,
// because it differs from one data channel to the next.
McapPeer::McapPeer(L2capPeer &l2, uint16_t ctrl_psm, uint16_t data_psm)
    : l2_(l2), ctrl_psm_(ctrl_psm), data_psm_(data_psm) {
  l2_.SetMode(ctrl_psm_, ControlMode());
  l2_.Listen(ctrl_psm_);
  l2_.Listen(data_psm_);
}

bool McapPeer::Connect(uint16_t daemon_ctrl_psm, ms timeout) {
  l2_.SetMode(daemon_ctrl_psm, ControlMode());
  auto cid = l2_.OpenOnceListening(daemon_ctrl_psm, timeout);
  if (!cid)
    return false;
  ctrl_cid_ = *cid;
  return true;
}

bool McapPeer::WaitControl(ms timeout) {
  auto cid = l2_.WaitIncoming(ctrl_psm_, timeout);
  if (!cid)
    return false;
  ctrl_cid_ = *cid;
  return true;
}

bool McapPeer::Send(const Bytes &msg) {
  // Zero marks that no control channel was set up yet, as L2CAP assigns no channel the id 0.
  return ctrl_cid_ != 0 && l2_.SendSdu(ctrl_cid_, msg);
}

std::optional<McapMsg> McapPeer::Next(ms timeout) {
  if (ctrl_cid_ == 0)
    return std::nullopt;
  auto sdu = l2_.WaitSdu(ctrl_cid_, timeout);
  if (!sdu)
    return std::nullopt;
  return ParseMcap(*sdu);
}

// The next message is returned whatever its op code or MDL id, so the caller has to check that it
// answers the request.
std::optional<McapMsg> McapPeer::Request(const Bytes &msg, ms timeout) {
  if (!Send(msg))
    return std::nullopt;
  return Next(timeout);
}

// A message that breaks the silence is consumed here and its content is lost to a later Next.
// Without a control channel Next gives up at once and the result is true.
bool McapPeer::Quiet(ms quiet) {
  return !Next(quiet).has_value();
}

std::optional<McapMsg> McapPeer::AcceptCreate(const L2capPeer::Mode &data_mode, ms timeout) {
  auto m = Next(timeout);
  if (!m || m->op != kMcapCreateReq || !m->mdl_id)
    return std::nullopt;
  // The mode has to be in place before the response goes out, since the daemon may open its data
  // channel as soon as it reads it.
  l2_.SetMode(data_psm_, data_mode);
  // The answer repeats the configuration asked for, or 0 when the request was too short to hold
  // one.
  if (!Send(McapRsp(kMcapCreateRsp, 0, *m->mdl_id, m->cfg.value_or(0))))
    return std::nullopt;
  return m;
}

std::optional<uint16_t> McapPeer::OpenData(uint16_t daemon_data_psm, const L2capPeer::Mode &mode,
                                           ms timeout) {
  l2_.SetMode(daemon_data_psm, mode);
  return l2_.Open(daemon_data_psm, timeout);
}

std::optional<uint16_t> McapPeer::WaitData(ms timeout) {
  auto cid = l2_.WaitIncoming(data_psm_, timeout, seen_data_, true);
  if (cid)
    seen_data_.insert(*cid);
  return cid;
}

// The SDU is returned only once it was also sent back, so a value means both directions worked.
std::optional<Bytes> McapPeer::Echo(uint16_t cid, ms timeout) {
  auto sdu = l2_.WaitSdu(cid, timeout);
  if (!sdu || !l2_.SendSdu(cid, *sdu))
    return std::nullopt;
  return sdu;
}

bool McapPeer::Disconnect(ms timeout) {
  return ctrl_cid_ != 0 && l2_.Close(ctrl_cid_, timeout);
}

}  // namespace zivo::test
