/* The mesh peer's transport (mesh_transport_peer.h). */
#include "mesh_transport_peer.h"

namespace zivo::test::mesh {

// Carries access and control messages between plain payloads and network PDUs. On sending, the
// payload is encrypted under a nonce built from the sequence number, addresses and IV index, cut
// into lower transport PDUs and wrapped by the network layer. On receiving, ParseLower reads the
// segments, Reassembly joins them and DecryptAccess opens the result. TransportPeer's sequence
// number advances with each network PDU it builds, while the segments of a message stay tied to
// the first number through SeqZero.
Bytes AccessNonce(bool app_key, uint32_t seq, uint16_t src, uint16_t dst, uint32_t iv_index,
                  bool szmic) {
  return {uint8_t(app_key ? 0x01 : 0x02), uint8_t(szmic ? 0x80 : 0x00), uint8_t(seq >> 16),
          uint8_t(seq >> 8), uint8_t(seq), uint8_t(src >> 8), uint8_t(src), uint8_t(dst >> 8),
          uint8_t(dst), uint8_t(iv_index >> 24), uint8_t(iv_index >> 16), uint8_t(iv_index >> 8),
          uint8_t(iv_index)};
}

Bytes EncryptAccess(const Bytes &key, bool app_key, uint32_t seq, uint16_t src, uint16_t dst,
                    uint32_t iv_index, const Bytes &access, const Bytes &label, bool szmic) {
  // szmic changes both the nonce and the tag length, so the two sides must use the same setting.
  // The label is authenticated but not sent in the result.
  return CcmEncrypt(key, AccessNonce(app_key, seq, src, dst, iv_index, szmic), access,
                    szmic ? 8 : 4, label);
}

std::optional<Bytes> DecryptAccess(const Bytes &key, bool app_key, uint32_t seq, uint16_t src,
                                   uint16_t dst, uint32_t iv_index, const Bytes &upper,
                                   const Bytes &label, bool szmic) {
  return CcmDecrypt(key, AccessNonce(app_key, seq, src, dst, iv_index, szmic), upper,
                    szmic ? 8 : 4, label);
}

Bytes AccessOpcode(uint16_t opcode, uint16_t company) {
  // Company 0xFFFF stands for no company. Otherwise the company goes least significant octet
  // first: opcode 0x01 with company 0x1234 gives C1 34 12.
  if (company != 0xFFFF)
    return {uint8_t(0xC0 | (opcode & 0x3F)), uint8_t(company), uint8_t(company >> 8)};
  if (opcode < 0x100)
    return {uint8_t(opcode)};
  // A two-octet opcode is passed with its leading bits already in place, so 0x8201 becomes 82 01.
  return {uint8_t(opcode >> 8), uint8_t(opcode)};
}

std::optional<LowerPdu> ParseLower(const Bytes &lower, bool ctl) {
  if (lower.empty())
    return std::nullopt;
  LowerPdu p;
  p.seg = (lower[0] & 0x80) != 0;
  p.hdr = lower[0] & 0x7F;
  if (!p.seg) {
    p.data.assign(lower.begin() + 1, lower.end());
    return p;
  }
  // Four header octets and at least one octet of segment data.
  if (lower.size() < 5)
    return std::nullopt;
  // The top bit counts as SZMIC in access messages only.
  p.szmic = !ctl && (lower[1] & 0x80) != 0;
  p.seq_zero = uint16_t(((lower[1] & 0x7F) << 6) | (lower[2] >> 2));
  // SegO straddles two octets: two high bits from the third and three low bits from the fourth.
  p.seg_o = uint8_t(((lower[2] & 0x03) << 3) | (lower[3] >> 5));
  p.seg_n = lower[3] & 0x1F;
  p.data.assign(lower.begin() + 4, lower.end());
  return p;
}

std::vector<Bytes> LowerPdus(const Bytes &upper, bool ctl, uint8_t hdr, uint32_t seq,
                             bool segmented, bool szmic) {
  const size_t unseg_max = ctl ? 11 : 15, seg_size = ctl ? 8 : 12;
  std::vector<Bytes> out;
  // A payload too long for one PDU is segmented even when the caller did not ask for it.
  if (!segmented && upper.size() <= unseg_max) {
    Bytes p = {uint8_t(hdr & 0x7F)};
    p.insert(p.end(), upper.begin(), upper.end());
    out.push_back(p);
    return out;
  }
  const uint16_t seq_zero = seq & 0x1FFF;
  // The number of the last segment, not the count: 24 octets at 12 each give 23 / 12 = 1, so two
  // segments and no empty third.
  const size_t seg_n = (upper.size() - 1) / seg_size;
  for (size_t o = 0; o <= seg_n; o++) {
    // SeqZero's upper seven bits follow SZMIC and its lower six share an octet with SegO: 0x09AB
    // puts 0x26 in the second octet and, for segment 0, 0xAC in the third.
    Bytes p = {uint8_t(0x80 | (hdr & 0x7F)), uint8_t((szmic ? 0x80 : 0) | (seq_zero >> 6)),
               uint8_t(((seq_zero & 0x3F) << 2) | (o >> 3)), uint8_t(((o & 7) << 5) | seg_n)};
    const size_t off = o * seg_size, n = std::min(seg_size, upper.size() - off);
    p.insert(p.end(), upper.begin() + long(off), upper.begin() + long(off + n));
    out.push_back(p);
  }
  return out;
}

Bytes SegmentAck(uint16_t seq_zero, uint32_t block_ack, bool obo) {
  return {0x00,
          uint8_t((obo ? 0x80 : 0) | ((seq_zero >> 6) & 0x7F)),
          uint8_t((seq_zero & 0x3F) << 2),
          uint8_t(block_ack >> 24),
          uint8_t(block_ack >> 16),
          uint8_t(block_ack >> 8),
          uint8_t(block_ack)};
}

std::optional<SegAck> ParseSegmentAck(const Bytes &lower) {
  if (lower.size() != 7 || lower[0] != 0x00)
    return std::nullopt;
  SegAck a;
  a.obo = (lower[1] & 0x80) != 0;
  a.seq_zero = uint16_t(((lower[1] & 0x7F) << 6) | (lower[2] >> 2));
  a.block_ack = uint32_t(lower[3]) << 24 | uint32_t(lower[4]) << 16 | uint32_t(lower[5]) << 8 |
                lower[6];
  return a;
}

bool Reassembly::Add(const LowerPdu &s, bool ctl) {
  const size_t seg_size = ctl ? 8 : 12;
  if (!s.seg || s.seg_o > s.seg_n || s.data.empty() || s.data.size() > seg_size)
    return false;
  // The first segment accepted, whichever its number, fixes SeqZero and SegN; segments with other
  // values are refused from then on.
  if (!started_) {
    started_ = true;
    seq_zero_ = s.seq_zero;
    seg_n_ = s.seg_n;
    segments_.assign(size_t(s.seg_n) + 1, Bytes{});
  } else if (s.seq_zero != seq_zero_ || s.seg_n != seg_n_) {
    return false;
  }
  // A repeated segment replaces the earlier copy and still returns true, leaving the block ack
  // unchanged.
  segments_[s.seg_o] = s.data;
  block_ack_ |= uint32_t(1) << s.seg_o;
  return true;
}

bool Reassembly::complete() const {
  // Shifting a 32-bit value by 32 is undefined, so SegN 31 has its own case. SegN 1 gives (1 << 2)
  // - 1 = 3.
  const uint32_t full = seg_n_ >= 31 ? 0xFFFFFFFFu : ((uint32_t(1) << (seg_n_ + 1)) - 1);
  return started_ && block_ack_ == full;
}

Bytes Reassembly::upper() const {
  Bytes out;
  // Missing segments are empty and would leave no visible gap, so the result is the whole PDU only
  // once complete() is true.
  for (const Bytes &s : segments_)
    out.insert(out.end(), s.begin(), s.end());
  return out;
}

std::vector<Bytes> TransportPeer::Access(uint16_t dst, const Bytes &access, const Bytes &key,
                                         bool app_key, uint8_t aid, bool segmented,
                                         const Bytes &label) {
  // Encrypted before the loop below moves seq on, because the nonce needs the message's first
  // sequence number.
  const Bytes upper = EncryptAccess(key, app_key, seq, src, dst, iv_index, access, label);
  // Bit 0x40 marks an application key and the low six bits carry its AID; a device key leaves both
  // zero.
  const uint8_t hdr = app_key ? uint8_t(0x40 | (aid & 0x3F)) : 0x00;
  std::vector<Bytes> out;
  // LowerPdus is evaluated once, before the first increment, so all segments carry the SeqZero of
  // that first number.
  for (const Bytes &lower : LowerPdus(upper, false, hdr, seq, segmented))
    out.push_back(EncryptNetPdu(keys, iv_index, {0, ttl, seq++, src, dst, lower}));
  return out;
}

Bytes TransportPeer::Control(uint16_t dst, uint8_t opcode, const Bytes &params) {
  // The cleared top bit makes this an unsegmented message; the parameters are not cut up here,
  // whatever their length.
  Bytes lower = {uint8_t(opcode & 0x7F)};
  lower.insert(lower.end(), params.begin(), params.end());
  return EncryptNetPdu(keys, iv_index, {1, ttl, seq++, src, dst, lower});
}

}  // namespace zivo::test::mesh
