/* Provisioning for the mesh peer: PB-ADV (links, transactions cut into segments with their FCS,
 * put together again, acknowledgements) and both sides of the provisioning exchange on OpenSSL,
 * so that a test plays a provisioner or an unprovisioned device. Nothing here uses project
 * code; byte strings are in over-the-air order. A PB-ADV message is the AD data after the AD
 * type 0x29: Link ID (4 octets, least significant first), Transaction Number, generic PDU. */
#ifndef ZIVO_TESTS_SUPPORT_MESH_PROV_PEER_H
#define ZIVO_TESTS_SUPPORT_MESH_PROV_PEER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "mesh_net_peer.h"

namespace zivo::test::mesh {

constexpr uint8_t kAdTypePbAdv = 0x29;

/* The FCS of a provisioning PDU. */
uint8_t PbFcs(const Bytes &pdu);
/* Bearer control messages. */
Bytes PbLinkOpen(uint32_t link, const Bytes &uuid);
Bytes PbLinkAck(uint32_t link);
Bytes PbLinkClose(uint32_t link, uint8_t reason);
Bytes PbTransactionAck(uint32_t link, uint8_t trans);
/* The messages of one transaction: a Start with SegN = (len + 25) / 23 - 1 and continuations
 * of 23 octets. */
std::vector<Bytes> PbTransaction(uint32_t link, uint8_t trans, const Bytes &pdu);

/* One PB-ADV message read. */
struct PbAdvMsg {
  uint32_t link = 0;
  uint8_t trans = 0;
  Bytes generic; /* control octet onward */
  uint8_t gpcf() const { return generic.empty() ? 0xFF : generic[0] & 0x03; }
  /* The bearer control opcode (GPCF 3). */
  uint8_t opcode() const { return generic.empty() ? 0xFF : generic[0] >> 2; }
};
std::optional<PbAdvMsg> ParsePbAdv(const Bytes &msg);

/* Transactions of one link put together again. */
class PbReassembly {
 public:
  /* Takes a Start or Continuation; returns the PDU when it completed a transaction with a
   * good FCS. */
  std::optional<Bytes> Add(const PbAdvMsg &m);
  uint8_t trans() const { return trans_; }

 private:
  bool active_ = false;
  uint8_t trans_ = 0;
  uint16_t total_ = 0;
  uint8_t fcs_ = 0;
  uint8_t seg_n_ = 0;
  uint32_t got_ = 0;
  Bytes data_;
};

/* One side of a provisioning exchange: the provisioner, or the device being provisioned. Each
 * Take* checks and keeps the peer's PDU; each other call builds our own PDU (type octet
 * first). The AuthValue is zeros (No OOB) unless set. */
class ProvisioningSide {
 public:
  explicit ProvisioningSide(bool provisioner);

  /* Provisioner. */
  Bytes Invite(uint8_t attention);
  bool TakeCapabilities(const Bytes &pdu);
  Bytes Start(uint8_t method = 0, uint8_t action = 0, uint8_t size = 0);
  Bytes Data(const Bytes &net_key, uint16_t key_index, uint8_t flags, uint32_t iv_index,
             uint16_t addr);
  /* Device. */
  bool TakeInvite(const Bytes &pdu);
  Bytes Capabilities(const Bytes &caps11);
  bool TakeStart(const Bytes &pdu);
  /* The provisioning data opened: NetKey, index, flags, IV index, address; empty on failure. */
  Bytes TakeData(const Bytes &pdu);

  /* Both. */
  Bytes PublicKey() const;
  bool TakePublicKey(const Bytes &pdu); /* computes the ECDH secret and the ConfirmationKey */
  Bytes Confirmation();
  bool TakeConfirmation(const Bytes &pdu);
  Bytes Random() const;
  bool TakeRandom(const Bytes &pdu); /* checks the peer's confirmation */
  void SetAuthValue(const Bytes &auth) { auth_ = auth; }
  void SetKeyPair(const KeyPair &kp) { own_ = kp; }

  const Bytes &dev_key() const { return dev_key_; }
  const Bytes &secret() const { return secret_; }
  const Bytes &session_key() const { return session_key_; }
  const Bytes &own_random() const { return random_; }
  const Bytes &confirmation_inputs() const { return inputs_; }

 private:
  void Derive();
  bool provisioner_;
  KeyPair own_;
  Bytes peer_pub_;
  Bytes invite_, caps_, start_;
  Bytes inputs_, secret_, conf_salt_, conf_key_, random_, peer_conf_, auth_;
  Bytes prov_salt_, session_key_, nonce_, dev_key_;
};

}  // namespace zivo::test::mesh

#endif
