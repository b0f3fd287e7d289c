/* A mesh node's security and network layer on OpenSSL, for tests that check the host's bytes
 * with an implementation of their own: AES, AES-CMAC, AES-CCM, the key derivation functions,
 * network PDU encryption, obfuscation and decryption, P-256 key pairs and ECDH. Nothing here
 * uses project code. Byte strings are in over-the-air order. Also the loader of the mesh
 * sample data file (../shared/data/mesh-samples.txt from the project root). */
#ifndef ZIVO_TESTS_SUPPORT_MESH_NET_PEER_H
#define ZIVO_TESTS_SUPPORT_MESH_NET_PEER_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../crypto/crypto_test_util.h"

namespace zivo::test::mesh {

using Bytes = std::vector<uint8_t>;
using ::Hex;
using ::ToHex;

/* The sample data: "<section> <name> = <hex>" lines. Empty when the file is missing. */
class Samples {
 public:
  static const Samples &Get();
  bool loaded() const { return !values_.empty(); }
  /* The value of `name` in `section` ("8.3.6", "NetworkPDU.0"); empty when absent. */
  Bytes operator()(const std::string &section, const std::string &name) const;
  /* The same value as a number (IV index, addresses, SEQ). */
  uint32_t Num(const std::string &section, const std::string &name) const;

 private:
  std::map<std::string, Bytes> values_;
};

Bytes Aes(const Bytes &key, const Bytes &block);
Bytes Cmac(const Bytes &key, const Bytes &msg);
/* AES-CCM with a 13-octet nonce: ciphertext followed by the tag; decryption gives nothing when
 * the tag does not match. */
Bytes CcmEncrypt(const Bytes &key, const Bytes &nonce, const Bytes &plain, size_t tag_len,
                 const Bytes &aad = {});
std::optional<Bytes> CcmDecrypt(const Bytes &key, const Bytes &nonce, const Bytes &cipher_tag,
                                size_t tag_len, const Bytes &aad = {});

Bytes S1(const Bytes &m);
Bytes K1(const Bytes &n, const Bytes &salt, const Bytes &p);
struct NetKeys {
  uint8_t nid = 0;
  Bytes encryption_key;
  Bytes privacy_key;
};
NetKeys K2(const Bytes &n, const Bytes &p);
Bytes K3(const Bytes &n);
uint8_t K4(const Bytes &n);

/* One network PDU in the clear. */
struct NetPdu {
  uint8_t ctl = 0;
  uint8_t ttl = 0;
  uint32_t seq = 0;
  uint16_t src = 0;
  uint16_t dst = 0;
  Bytes transport;
};
/* Encrypted and obfuscated under the keys and IV index (network nonce, or the proxy nonce). */
Bytes EncryptNetPdu(const NetKeys &keys, uint32_t iv_index, const NetPdu &pdu,
                    bool proxy_nonce = false);
/* Deobfuscated and decrypted; nothing when the NID differs or the NetMIC does not match. */
std::optional<NetPdu> DecryptNetPdu(const NetKeys &keys, uint32_t iv_index, const Bytes &pdu,
                                    bool proxy_nonce = false);

/* A P-256 key pair: public X || Y (64 octets) and private (32 octets). */
struct KeyPair {
  Bytes pub;
  Bytes priv;
};
KeyPair P256KeyPair();
/* The 32-octet ECDH secret of an own key pair and a peer public key; empty on failure. */
Bytes P256Ecdh(const KeyPair &own, const Bytes &peer_pub);

}  // namespace zivo::test::mesh

#endif
