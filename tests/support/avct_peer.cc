/*
 * Builds AVCTP messages and AV/C frames as bytes and trades them with the daemon over one L2CAP
 * channel. A frame from the builders becomes the data of a Msg, which goes out as one packet or
 * cut to an MTU, and incoming SDUs are parsed back into a Msg. Connect or Use must set the channel
 * before a send or a wait. Answers are paired with commands by a four-bit label. Messages that a
 * wait does not want are dropped, not queued, so the order of waits matters.
 */
#include "avct_peer.h"

#include <algorithm>

namespace zivo::test::avct {

Bytes Packet(const Msg &m) {
  Bytes b = {uint8_t(m.label << 4 | (m.response ? 0x02 : 0) | (m.ipid ? 0x01 : 0)),
             uint8_t(m.pid >> 8), uint8_t(m.pid)};
  b.insert(b.end(), m.data.begin(), m.data.end());
  return b;
}

std::vector<Bytes> Packets(const Msg &m, size_t mtu) {
  Bytes single = Packet(m);
  if (single.size() <= mtu || mtu <= 4)
    return {single};
  uint8_t head = uint8_t(m.label << 4 | (m.response ? 0x02 : 0) | (m.ipid ? 0x01 : 0));
  const size_t first = mtu - 4, rest = mtu - 1;
  // Rounds up the packets after the start packet: 1000 data bytes at MTU 512 give first 508 and
  // rest 511, so n is 1 + (492 + 510) / 511 = 2.
  size_t n = 1 + (m.data.size() - first + rest - 1) / rest;
  std::vector<Bytes> out;
  Bytes start = {uint8_t(head | 1 << 2), uint8_t(n), uint8_t(m.pid >> 8), uint8_t(m.pid)};
  start.insert(start.end(), m.data.begin(), m.data.begin() + first);
  out.push_back(start);
  for (size_t off = first; off < m.data.size(); off += rest) {
    size_t len = std::min(rest, m.data.size() - off);
    bool end = off + len >= m.data.size();
    Bytes p = {uint8_t(head | (end ? 3 : 2) << 2)};
    p.insert(p.end(), m.data.begin() + off, m.data.begin() + off + len);
    out.push_back(p);
  }
  return out;
}

// Three header bytes are enough, so a message with an empty frame is valid.
std::optional<Msg> Parse(const Bytes &pkt) {
  if (pkt.size() < 3 || ((pkt[0] >> 2) & 0x03) != 0)
    return std::nullopt;
  Msg m;
  m.label = pkt[0] >> 4;
  m.response = (pkt[0] & 0x02) != 0;
  m.ipid = (pkt[0] & 0x01) != 0;
  m.pid = uint16_t(pkt[1] << 8 | pkt[2]);
  m.data.assign(pkt.begin() + 3, pkt.end());
  return m;
}

Bytes Vendor(uint8_t ctype, uint32_t company, const Bytes &data, uint8_t subunit) {
  Bytes b = {ctype, subunit, 0x00, uint8_t(company >> 16), uint8_t(company >> 8),
             uint8_t(company)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Metadata(uint8_t ctype, uint8_t pdu, const Bytes &params) {
  Bytes d = {pdu, 0x00, uint8_t(params.size() >> 8), uint8_t(params.size())};
  d.insert(d.end(), params.begin(), params.end());
  return Vendor(ctype, 0x001958, d);
}

Bytes PassThrough(uint8_t ctype, uint8_t op_id, bool released) {
  return {ctype, 0x48, 0x7C, uint8_t(op_id | (released ? 0x80 : 0)), 0x00};
}

Bytes UnitInfo() {
  return {kStatus, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
}

bool Peer::Connect(ms timeout) {
  auto cid = l2cap_.Open(kPsm, timeout);
  if (!cid)
    return false;
  cid_ = *cid;
  return true;
}

bool Peer::Send(const Msg &m) {
  return l2cap_.SendSdu(cid_, Packet(m));
}

std::optional<uint8_t> Peer::SendCommand(const Bytes &frame, size_t mtu) {
  Msg m;
  m.label = label_;
  // Labels are four bits wide, so 15 is followed by 0.
  label_ = uint8_t((label_ + 1) & 0x0F);
  m.data = frame;
  for (const Bytes &p : Packets(m, mtu))
    if (!l2cap_.SendSdu(cid_, p))
      return std::nullopt;
  return m.label;
}

std::optional<Msg> Peer::Command(const Bytes &frame, ms timeout) {
  Msg m;
  m.label = label_;
  label_ = uint8_t((label_ + 1) & 0x0F);
  m.data = frame;
  // Goes out as one packet whatever its length, unlike SendCommand, which cuts to the MTU.
  if (!Send(m))
    return std::nullopt;
  // One deadline covers the whole loop, so unrelated traffic cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    auto sdu = l2cap_.WaitSdu(cid_, left);
    if (!sdu)
      return std::nullopt;
    auto rsp = Parse(*sdu);
    // A response with the IPID bit set is returned too, so the caller has to check ipid.
    if (rsp && rsp->response && rsp->label == m.label)
      return rsp;
  }
}

std::optional<Msg> Peer::Wait(bool response, ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    auto sdu = l2cap_.WaitSdu(cid_, left);
    if (!sdu)
      return std::nullopt;
    auto m = Parse(*sdu);
    if (m && m->response == response)
      return m;
  }
}

}  // namespace zivo::test::avct
