/*
 * Plays the phone's side of message access: one OBEX server session taken from the daemon and one
 * OBEX client session opened back to it. The constructor publishes the records and listens,
 * AcceptSession then takes a channel and completes its Connect, and Next and Answer carry the
 * requests that follow. For notifications ConnectMns has to succeed before MnsSend, which sends
 * the packets ReportPut builds on the channel kept in mns_cid_.
 */
#include "mas_peer.h"

namespace zivo::test {

const obxpeer::Bytes MasPeer::kMasTarget = {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB,
                                            0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
const obxpeer::Bytes MasPeer::kMnsTarget = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                                            0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

namespace {

L2capPeer::Mode Ertm() {
  L2capPeer::Mode m;
  m.mode = 3;
  m.mps = 1000;
  return m;
}

}  // namespace

// Attributes are added by rising id, the order in which SDP lists them. With scn 5 the protocol
// list reads L2CAP, RFCOMM with channel 5, OBEX; with scn 0 it goes from L2CAP straight to OBEX.
sdp::Record MasPeer::Record(uint32_t handle, const Instance &i) {
  using namespace sdp;
  sdp::Record r;
  r.handle = handle;
  r.attrs.push_back({0x0000, Uint32(handle)});
  r.attrs.push_back({0x0001, Seq({Uuid16(0x1132)})});
  if (i.scn != 0)
    r.attrs.push_back({0x0004, Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0003), Uint8(i.scn)}),
                                    Seq({Uuid16(0x0008)})})});
  else
    r.attrs.push_back({0x0004, Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0008)})})});
  if (i.version != 0)
    r.attrs.push_back({0x0009, Seq({Seq({Uuid16(0x1134), Uint16(i.version)})})});
  r.attrs.push_back({0x0100, Text(i.name)});
  if (!i.psm.empty())
    r.attrs.push_back({0x0200, i.psm});
  if (i.inst_id >= 0)
    r.attrs.push_back({0x0315, Uint8(static_cast<uint8_t>(i.inst_id))});
  r.attrs.push_back({0x0316, Uint8(i.msg_types)});
  if (i.features >= 0)
    r.attrs.push_back({0x0317, Uint32(static_cast<uint32_t>(i.features))});
  return r;
}

MasPeer::MasPeer(L2capPeer &l2, std::vector<sdp::Record> records, std::vector<uint16_t> psms)
    : l2_(l2), serial_(l2, std::move(records)) {
  // One OBEX packet fills one SDU, so this MTU bounds the largest packet the daemon can send.
  l2_.SetOurMtu(4096);
  for (uint16_t psm : psms) {
    // The mode is set before listening, so that it already applies when the daemon's first channel
    // arrives.
    l2_.SetMode(psm, Ertm());
    l2_.Listen(psm);
  }
}

// The time-out applies to the channel and again to its Connect, so the default 15 s can add up to
// 30 s.
std::optional<uint16_t> MasPeer::AcceptSession(uint16_t psm, ms timeout) {
  /* a channel taken before may not have been seen closed yet */
  std::optional<uint16_t> cid = l2_.WaitIncoming(psm, timeout, accepted_);
  if (!cid)
    return std::nullopt;
  // The channel is marked before its Connect is read, so one that never sends a Connect is not
  // picked again by the next call.
  accepted_.insert(*cid);
  std::optional<Bytes> conn = l2_.WaitSdu(*cid, timeout);
  if (!conn)
    return std::nullopt;
  last_connect = *conn;
  server_.OnConnectReq(*conn);
  if (!l2_.SendSdu(*cid, server_.ConnectRsp(obxpeer::kOk, {obxpeer::HdrBytes(0x4A, kMasTarget)})))
    return std::nullopt;
  return cid;
}

std::optional<obxpeer::Bytes> MasPeer::Next(uint16_t cid, ms timeout) {
  return l2_.WaitSdu(cid, timeout);
}

// A result of 0 covers a channel that did not open, a failed send and a missing or empty answer. A
// refusal by the daemon comes back as its own code, and the channel id stays set in that case.
uint8_t MasPeer::ConnectMns(uint16_t psm, ms timeout) {
  l2_.SetMode(psm, Ertm());
  std::optional<uint16_t> cid = l2_.Open(psm, timeout);
  if (!cid)
    return 0;
  mns_cid_ = *cid;
  if (!l2_.SendSdu(mns_cid_, mns_client_.Connect({obxpeer::HdrBytes(obxpeer::kTarget, kMnsTarget)})))
    return 0;
  std::optional<Bytes> rsp = l2_.WaitSdu(mns_cid_, timeout);
  if (!rsp || rsp->empty())
    return 0;
  mns_client_.OnConnectRsp(*rsp);
  return (*rsp)[0];
}

uint8_t MasPeer::MnsSend(const Bytes &pkt, ms timeout) {
  if (!l2_.SendSdu(mns_cid_, pkt))
    return 0;
  std::optional<Bytes> rsp = l2_.WaitSdu(mns_cid_, timeout);
  return rsp && !rsp->empty() ? (*rsp)[0] : 0;
}

// A report in two packets is ReportPut(true, false, a), with Type, parameter and Body, then
// ReportPut(false, true, b), with an End-of-Body alone. A report in one packet sets both flags.
obxpeer::Bytes MasPeer::ReportPut(bool first, bool final, const std::string &body, bool with_id,
                                  uint8_t inst_id) const {
  std::vector<Bytes> hdrs;
  if (first) {
    static const char kType[] = "x-bt/MAP-event-report";
    // sizeof counts the closing NUL, so the 21 characters become the 22 octets that an OBEX Type
    // header carries.
    Bytes type(kType, kType + sizeof(kType)); /* with its terminator */
    hdrs.push_back(obxpeer::HdrBytes(obxpeer::kType, type));
    if (with_id)
      hdrs.push_back(obxpeer::HdrTriplets(0x4C, {{0x0F, {inst_id}}}));
  }
  hdrs.push_back(obxpeer::HdrBytes(final ? obxpeer::kEndOfBody : obxpeer::kBody,
                                   Bytes(body.begin(), body.end())));
  return mns_client_.Put(final, hdrs);
}

}  // namespace zivo::test
