/* Provisioning for the mesh peer (mesh_prov_peer.h). */
#include "mesh_prov_peer.h"

#include <openssl/rand.h>

#include "rfcomm_peer.h"

namespace zivo::test::mesh {

namespace {

// Builds and reads PB-ADV messages and runs both roles of a provisioning exchange. PbTransaction
// cuts a PDU into messages, and ParsePbAdv with PbReassembly turns them back into the PDU.
// ProvisioningSide keeps the invite, capabilities and start parameters whether it sent or received
// them, and TakePublicKey binds them into the confirmation key, so they must be in place by then.
// Confirmations and then random values follow; a successful TakeRandom derives the session key,
// nonce and device key that Data and TakeData need.
Bytes Header(uint32_t link, uint8_t trans) {
  return {uint8_t(link), uint8_t(link >> 8), uint8_t(link >> 16), uint8_t(link >> 24), trans};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts)
    b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes Rand(size_t n) {
  Bytes b(n);
  RAND_bytes(b.data(), int(n));
  return b;
}

// The P inputs of K1: a different label for each use gives separate keys from the same secret.
const Bytes kPrck = {'p', 'r', 'c', 'k'}, kPrsk = {'p', 'r', 's', 'k'},
            kPrsn = {'p', 'r', 's', 'n'}, kPrdk = {'p', 'r', 'd', 'k'};

}  // namespace

uint8_t PbFcs(const Bytes &pdu) {
  return rfcpeer::Fcs(pdu.data(), pdu.size());
}

Bytes PbLinkOpen(uint32_t link, const Bytes &uuid) {
  // The low two bits of the control octet are 3 for bearer control and the rest is the opcode, so
  // open, ack and close are 0x03, 0x07 and 0x0B.
  return Cat({Header(link, 0), {0x03}, uuid});
}

Bytes PbLinkAck(uint32_t link) {
  return Cat({Header(link, 0), {0x07}});
}

Bytes PbLinkClose(uint32_t link, uint8_t reason) {
  return Cat({Header(link, 0), {0x0B, reason}});
}

Bytes PbTransactionAck(uint32_t link, uint8_t trans) {
  return Cat({Header(link, trans), {0x01}});
}

std::vector<Bytes> PbTransaction(uint32_t link, uint8_t trans, const Bytes &pdu) {
  std::vector<Bytes> out;
  // The Start has room for 20 octets and each continuation for 23. A PDU of 20 gives 45 / 23 - 1 =
  // 0 continuations, one of 21 gives 46 / 23 - 1 = 1.
  const size_t seg_n = (pdu.size() + 25) / 23 - 1;
  const size_t first = std::min<size_t>(pdu.size(), 20);
  out.push_back(Cat({Header(link, trans),
                     {uint8_t(seg_n << 2), uint8_t(pdu.size() >> 8), uint8_t(pdu.size()),
                      PbFcs(pdu)},
                     Bytes(pdu.begin(), pdu.begin() + first)}));
  size_t off = first;
  for (size_t i = 1; i <= seg_n; i++) {
    const size_t n = std::min<size_t>(pdu.size() - off, 23);
    out.push_back(Cat({Header(link, trans), {uint8_t((i << 2) | 0x02)},
                       Bytes(pdu.begin() + off, pdu.begin() + off + n)}));
    off += n;
  }
  return out;
}

std::optional<PbAdvMsg> ParsePbAdv(const Bytes &msg) {
  // Five header octets and at least the control octet, which the reassembly reads.
  if (msg.size() < 6)
    return std::nullopt;
  PbAdvMsg m;
  m.link = uint32_t(msg[0]) | uint32_t(msg[1]) << 8 | uint32_t(msg[2]) << 16 |
           uint32_t(msg[3]) << 24;
  m.trans = msg[4];
  m.generic.assign(msg.begin() + 5, msg.end());
  return m;
}

std::optional<Bytes> PbReassembly::Add(const PbAdvMsg &m) {
  // A Start drops whatever transaction was in progress and begins anew, even with the same
  // transaction number.
  if (m.gpcf() == 0 && m.generic.size() > 4) {
    active_ = true;
    trans_ = m.trans;
    seg_n_ = m.generic[0] >> 2;
    total_ = uint16_t(m.generic[1] << 8 | m.generic[2]);
    fcs_ = m.generic[3];
    data_.assign(total_, 0);
    // Limited to the announced length, so surplus octets in the Start are not copied past the
    // buffer.
    const size_t n = std::min<size_t>(m.generic.size() - 4, total_);
    std::copy(m.generic.begin() + 4, m.generic.begin() + 4 + n, data_.begin());
    got_ = 1;
  } else if (m.gpcf() == 2 && active_ && m.trans == trans_) {
    const size_t i = m.generic[0] >> 2;
    // The Start's 20 octets are three short of 23, so continuation 1 lands at 20 and continuation
    // 2 at 43. Number 0 is refused below before the offset is used.
    const size_t off = 23 * i - 3;
    if (i == 0 || i > seg_n_ || off + m.generic.size() - 1 > total_)
      return std::nullopt;
    std::copy(m.generic.begin() + 1, m.generic.end(), data_.begin() + off);
    got_ |= 1u << i;
  } else {
    return std::nullopt;
  }
  if (got_ != (1u << (seg_n_ + 1)) - 1)
    return std::nullopt;
  // Cleared before the FCS check, so a repeated continuation cannot deliver the PDU twice, and
  // after a bad FCS a new Start is needed.
  active_ = false;
  if (PbFcs(data_) != fcs_)
    return std::nullopt;
  return data_;
}

ProvisioningSide::ProvisioningSide(bool provisioner)
    : provisioner_(provisioner), own_(P256KeyPair()), auth_(16, 0) {}

Bytes ProvisioningSide::Invite(uint8_t attention) {
  // Kept without the type octet, as are the capabilities and start parameters, because the
  // confirmation inputs hold parameters only.
  invite_ = {attention};
  return {0x00, attention};
}

bool ProvisioningSide::TakeCapabilities(const Bytes &pdu) {
  if (pdu.size() != 12 || pdu[0] != 0x01)
    return false;
  caps_.assign(pdu.begin() + 1, pdu.end());
  return true;
}

Bytes ProvisioningSide::Start(uint8_t method, uint8_t action, uint8_t size) {
  start_ = {0x00, 0x00, method, action, size};
  return Cat({{0x02}, start_});
}

bool ProvisioningSide::TakeInvite(const Bytes &pdu) {
  if (pdu.size() != 2 || pdu[0] != 0x00)
    return false;
  invite_ = {pdu[1]};
  return true;
}

Bytes ProvisioningSide::Capabilities(const Bytes &caps11) {
  caps_ = caps11;
  return Cat({{0x01}, caps11});
}

bool ProvisioningSide::TakeStart(const Bytes &pdu) {
  if (pdu.size() != 6 || pdu[0] != 0x02)
    return false;
  start_.assign(pdu.begin() + 1, pdu.end());
  return true;
}

Bytes ProvisioningSide::PublicKey() const {
  return Cat({{0x03}, own_.pub});
}

bool ProvisioningSide::TakePublicKey(const Bytes &pdu) {
  if (pdu.size() != 65 || pdu[0] != 0x03)
    return false;
  peer_pub_.assign(pdu.begin() + 1, pdu.end());
  secret_ = P256Ecdh(own_, peer_pub_);
  if (secret_.empty())
    return false;
  // Ordered by role and not by owner, so both sides hash the same 1 + 11 + 5 + 64 + 64 = 145
  // octets.
  const Bytes &prov_pub = provisioner_ ? own_.pub : peer_pub_;
  const Bytes &dev_pub = provisioner_ ? peer_pub_ : own_.pub;
  inputs_ = Cat({invite_, caps_, start_, prov_pub, dev_pub});
  conf_salt_ = S1(inputs_);
  conf_key_ = K1(secret_, conf_salt_, kPrck);
  // Drawn once here, so that Confirmation and Random speak of the same value.
  random_ = Rand(16);
  return true;
}

Bytes ProvisioningSide::Confirmation() {
  return Cat({{0x05}, Cmac(conf_key_, Cat({random_, auth_}))});
}

bool ProvisioningSide::TakeConfirmation(const Bytes &pdu) {
  if (pdu.size() != 17 || pdu[0] != 0x05)
    return false;
  peer_conf_.assign(pdu.begin() + 1, pdu.end());
  return true;
}

Bytes ProvisioningSide::Random() const {
  return Cat({{0x06}, random_});
}

bool ProvisioningSide::TakeRandom(const Bytes &pdu) {
  if (pdu.size() != 17 || pdu[0] != 0x06)
    return false;
  const Bytes peer_random(pdu.begin() + 1, pdu.end());
  // Recomputes the peer's confirmation from its revealed random value and our AuthValue; a
  // different AuthValue or different confirmation inputs fail here, and no session keys are
  // derived.
  if (Cmac(conf_key_, Cat({peer_random, auth_})) != peer_conf_)
    return false;
  // The provisioner's random value goes first on both sides, or the salts would differ.
  const Bytes &rp = provisioner_ ? random_ : peer_random;
  const Bytes &rd = provisioner_ ? peer_random : random_;
  prov_salt_ = S1(Cat({conf_salt_, rp, rd}));
  Derive();
  return true;
}

void ProvisioningSide::Derive() {
  session_key_ = K1(secret_, prov_salt_, kPrsk);
  const Bytes n = K1(secret_, prov_salt_, kPrsn);
  // CCM takes a 13-octet nonce, so the first 3 of the 16 derived octets are dropped.
  nonce_.assign(n.begin() + 3, n.end());
  dev_key_ = K1(secret_, prov_salt_, kPrdk);
}

Bytes ProvisioningSide::Data(const Bytes &net_key, uint16_t key_index, uint8_t flags,
                             uint32_t iv_index, uint16_t addr) {
  // 16 + 2 + 1 + 4 + 2 = 25 octets, with the numbers most significant octet first.
  const Bytes plain =
      Cat({net_key,
           {uint8_t(key_index >> 8), uint8_t(key_index), flags, uint8_t(iv_index >> 24),
            uint8_t(iv_index >> 16), uint8_t(iv_index >> 8), uint8_t(iv_index), uint8_t(addr >> 8),
            uint8_t(addr)}});
  return Cat({{0x07}, CcmEncrypt(session_key_, nonce_, plain, 8)});
}

Bytes ProvisioningSide::TakeData(const Bytes &pdu) {
  // One type octet, 25 octets of data and the 8-octet tag.
  if (pdu.size() != 34 || pdu[0] != 0x07)
    return {};
  auto plain = CcmDecrypt(session_key_, nonce_, Bytes(pdu.begin() + 1, pdu.end()), 8);
  return plain ? *plain : Bytes{};
}

}  // namespace zivo::test::mesh
