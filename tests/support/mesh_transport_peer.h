/* A mesh node's transport on top of the OpenSSL network peer (mesh_net_peer.h): access
 * messages encrypted and decrypted with application or device keys (label UUIDs for virtual
 * addresses), cut into lower transport PDUs (unsegmented, or segments with their SeqZero) and
 * put together again, segment acknowledgments built and read. With it a test plays a
 * Configuration Client or any model against the node. Nothing here uses project code; byte
 * strings are in over-the-air order. */
#ifndef ZIVO_TESTS_SUPPORT_MESH_TRANSPORT_PEER_H
#define ZIVO_TESTS_SUPPORT_MESH_TRANSPORT_PEER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "mesh_net_peer.h"

namespace zivo::test::mesh {

/* Application (type 1) or device (type 2) nonce of an access message. */
Bytes AccessNonce(bool app_key, uint32_t seq, uint16_t src, uint16_t dst, uint32_t iv_index,
                  bool szmic = false);
/* The upper transport PDU of an access PDU: the encrypted access PDU and its TransMIC (4
 * octets, 8 with szmic); `label` is the label UUID of a virtual destination. */
Bytes EncryptAccess(const Bytes &key, bool app_key, uint32_t seq, uint16_t src, uint16_t dst,
                    uint32_t iv_index, const Bytes &access, const Bytes &label = {},
                    bool szmic = false);
std::optional<Bytes> DecryptAccess(const Bytes &key, bool app_key, uint32_t seq, uint16_t src,
                                   uint16_t dst, uint32_t iv_index, const Bytes &upper,
                                   const Bytes &label = {}, bool szmic = false);

/* An access opcode: 1 or 2 octets for a SIG opcode, 3 for a vendor one (company 0xFFFF:
 * SIG). */
Bytes AccessOpcode(uint16_t opcode, uint16_t company = 0xFFFF);

/* A lower transport header's fields. */
struct LowerPdu {
  bool seg = false;
  uint8_t hdr = 0; /* AKF and AID, or the control opcode */
  bool szmic = false;
  uint16_t seq_zero = 0;
  uint8_t seg_o = 0;
  uint8_t seg_n = 0;
  Bytes data; /* the upper transport PDU, or the segment */
};
std::optional<LowerPdu> ParseLower(const Bytes &lower, bool ctl);

/* The lower transport PDUs of an upper transport PDU: one unsegmented PDU when it fits (15
 * octets for access, 11 for control) and `segmented` is not asked for, else segments of 12 (8
 * for control) octets with SeqZero = seq & 0x1FFF. `hdr` is AKF|AID or the control opcode. */
std::vector<Bytes> LowerPdus(const Bytes &upper, bool ctl, uint8_t hdr, uint32_t seq,
                             bool segmented = false, bool szmic = false);

/* A Segment Acknowledgment and its fields. */
Bytes SegmentAck(uint16_t seq_zero, uint32_t block_ack, bool obo = false);
struct SegAck {
  bool obo = false;
  uint16_t seq_zero = 0;
  uint32_t block_ack = 0;
};
std::optional<SegAck> ParseSegmentAck(const Bytes &lower);

/* Segments of one message put together again. */
class Reassembly {
 public:
  /* Takes one segment; false when it does not belong (another SeqZero or SegN, bad size). */
  bool Add(const LowerPdu &segment, bool ctl);
  bool complete() const;
  uint32_t block_ack() const { return block_ack_; }
  uint16_t seq_zero() const { return seq_zero_; }
  Bytes upper() const;

 private:
  bool started_ = false;
  uint16_t seq_zero_ = 0;
  uint8_t seg_n_ = 0;
  uint32_t block_ack_ = 0;
  std::vector<Bytes> segments_;
};

/* A peer node on one subnet: its network keys, IV index, address and next SEQ. Each call
 * takes the SEQs it uses. */
struct TransportPeer {
  NetKeys keys;
  uint32_t iv_index = 0;
  uint16_t src = 0;
  uint32_t seq = 1;
  uint8_t ttl = 5;

  /* The network PDUs of an access message: encrypted under `key` (application key with its
   * AID, or a device key), then as many PDUs as its lower transport needs. */
  std::vector<Bytes> Access(uint16_t dst, const Bytes &access, const Bytes &key, bool app_key,
                            uint8_t aid = 0, bool segmented = false, const Bytes &label = {});
  /* The network PDU of a control message (unsegmented). */
  Bytes Control(uint16_t dst, uint8_t opcode, const Bytes &params);
};

}  // namespace zivo::test::mesh

#endif
