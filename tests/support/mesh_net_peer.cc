/* The mesh network peer on OpenSSL (mesh_net_peer.h). */
#include "mesh_net_peer.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "zivo_test_paths.h"

namespace zivo::test::mesh {

// The samples are parsed once, on first use, and shared from then on. A line "a b = 0102" is
// stored under the key "a b"; lines of another shape are passed over, and a file that cannot be
// opened leaves the table empty.
const Samples &Samples::Get() {
  static const Samples samples = [] {
    Samples s;
    std::ifstream in(std::string(ZIVO_SOURCE_DIR) + "/../shared/data/mesh-samples.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#')
        continue;
      std::istringstream ls(line);
      std::string section, name, eq, hex;
      if (ls >> section >> name >> eq >> hex && eq == "=")
        s.values_[section + " " + name] = Hex(hex);
    }
    return s;
  }();
  return samples;
}

// An unknown name gives empty bytes rather than an error, and Num turns that into 0.
Bytes Samples::operator()(const std::string &section, const std::string &name) const {
  auto it = values_.find(section + " " + name);
  return it == values_.end() ? Bytes{} : it->second;
}

// Reads the octets as a big-endian number, so 01 02 03 becomes 0x010203. Beyond four octets only
// the last four count.
uint32_t Samples::Num(const std::string &section, const std::string &name) const {
  uint32_t v = 0;
  for (uint8_t b : (*this)(section, name))
    v = v << 8 | b;
  return v;
}

// Encrypts exactly one block: 16 octets are read from both key and block, whatever their sizes, so
// callers pass full ones.
Bytes Aes(const Bytes &key, const Bytes &block) {
  Bytes out(32);
  int len = 0;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  // Without padding the output is just the 16 octets of the block, and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &len, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return out;
}

Bytes Cmac(const Bytes &key, const Bytes &msg) {
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
  // OpenSSL's CMAC takes its block cipher by the name of the CBC mode.
  char cipher[] = "AES-128-CBC";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                         OSSL_PARAM_construct_end()};
  Bytes out(16);
  size_t len = 0;
  EVP_MAC_init(ctx, key.data(), key.size(), params);
  EVP_MAC_update(ctx, msg.data(), msg.size());
  EVP_MAC_final(ctx, out.data(), &len, out.size());
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

// Runs AES-CCM in either direction. On encryption the tag is an output; on decryption it is an
// input, and a mismatch makes the result false.
static bool Ccm(bool enc, const Bytes &key, const Bytes &nonce, const Bytes &in, Bytes *out,
                Bytes *tag, size_t tag_len, const Bytes &aad) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // CCM depends on this order: nonce and tag lengths before the key and nonce are loaded, then the
  // total message length before associated data or text. Encryption passes a null tag because only
  // its length is known yet.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr, enc) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(tag_len),
                                enc ? nullptr : tag->data()) == 1 &&
            EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), enc) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &len, nullptr, int(in.size())) == 1;
  if (ok && !aad.empty())
    ok = EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), int(aad.size())) == 1;
  out->assign(in.size() + 16, 0);
  // CCM takes the whole text in one call. When decrypting, this call also checks the tag, so no
  // final step follows.
  if (ok)
    ok = EVP_CipherUpdate(ctx, out->data(), &len, in.data(), int(in.size())) == 1;
  out->resize(in.size());
  if (ok && enc) {
    tag->assign(tag_len, 0);
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(tag_len), tag->data()) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

Bytes CcmEncrypt(const Bytes &key, const Bytes &nonce, const Bytes &plain, size_t tag_len,
                 const Bytes &aad) {
  Bytes out, tag;
  if (!Ccm(true, key, nonce, plain, &out, &tag, tag_len, aad))
    return {};
  // The tag follows the ciphertext, which is the layout CcmDecrypt splits again.
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

std::optional<Bytes> CcmDecrypt(const Bytes &key, const Bytes &nonce, const Bytes &cipher_tag,
                                size_t tag_len, const Bytes &aad) {
  // Anything shorter than the tag is refused, since the split below would step before the start.
  // With 20 octets and a tag of 4, the first 16 are ciphertext.
  if (cipher_tag.size() < tag_len)
    return std::nullopt;
  Bytes in(cipher_tag.begin(), cipher_tag.end() - long(tag_len));
  Bytes tag(cipher_tag.end() - long(tag_len), cipher_tag.end());
  Bytes out;
  if (!Ccm(false, key, nonce, in, &out, &tag, tag_len, aad))
    return std::nullopt;
  return out;
}

static Bytes Text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

Bytes S1(const Bytes &m) {
  return Cmac(Bytes(16, 0), m);
}

Bytes K1(const Bytes &n, const Bytes &salt, const Bytes &p) {
  Bytes s = salt;
  // The salt serves as an AES-128 key, so it is brought to 16 octets.
  s.resize(16, 0);
  return Cmac(Cmac(s, n), p);
}

// Each round is keyed with t and feeds on the round before: t1 covers p and 1, t2 covers t1, p and
// 2, t3 covers t2, p and 3. With a one-octet p the inputs are 2, 18 and 18 octets long. The
// network id is the low 7 bits of t1; t2 and t3 become the encryption and privacy keys.
NetKeys K2(const Bytes &n, const Bytes &p) {
  Bytes t = Cmac(S1(Text("smk2")), n);
  Bytes m = p;
  m.push_back(1);
  Bytes t1 = Cmac(t, m);
  m = t1;
  m.insert(m.end(), p.begin(), p.end());
  m.push_back(2);
  Bytes t2 = Cmac(t, m);
  m = t2;
  m.insert(m.end(), p.begin(), p.end());
  m.push_back(3);
  Bytes t3 = Cmac(t, m);
  return NetKeys{uint8_t(t1[15] & 0x7F), t2, t3};
}

Bytes K3(const Bytes &n) {
  Bytes r = Cmac(Cmac(S1(Text("smk3")), n), Bytes{'i', 'd', '6', '4', 0x01});
  // The result is the low 64 bits, that is octets 8 to 15 of the MAC.
  return Bytes(r.begin() + 8, r.end());
}

uint8_t K4(const Bytes &n) {
  Bytes r = Cmac(Cmac(S1(Text("smk4")), n), Bytes{'i', 'd', '6', 0x01});
  // Six bits are kept, which leaves room for the application key flag 0x40 above the identifier.
  return r[15] & 0x3F;
}

static Bytes Be32(uint32_t v) {
  return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Builds the 13-octet nonce: type, CTL with TTL, five octets of SEQ and SRC, two of padding, four
// of IV index. It needs the header in clear, and the proxy form has a zero in place of CTL and
// TTL.
static Bytes NetNonce(uint8_t ctl_ttl, const Bytes &hdr, uint32_t iv, bool proxy) {
  Bytes n = {uint8_t(proxy ? 0x03 : 0x00), uint8_t(proxy ? 0x00 : ctl_ttl)};
  n.insert(n.end(), hdr.begin() + 2, hdr.begin() + 7);  // SEQ, SRC
  n.push_back(0);
  n.push_back(0);
  Bytes ivb = Be32(iv);
  n.insert(n.end(), ivb.begin(), ivb.end());
  return n;
}

// The block is 5 zero octets, 4 of IV index and the first 7 of ciphertext, 16 in all. enc_dst must
// therefore have 7 octets to read: DST, one octet of transport and a 4-octet tag just reach that.
static Bytes Pecb(const Bytes &privacy_key, uint32_t iv, const uint8_t *enc_dst) {
  Bytes block(5, 0);
  Bytes ivb = Be32(iv);
  block.insert(block.end(), ivb.begin(), ivb.end());
  block.insert(block.end(), enc_dst, enc_dst + 7);
  return Aes(privacy_key, block);
}

// The first octet pairs the low bit of the IV index with the network id: index 5 and id 0x68 give
// 0xE8. DST is encrypted together with the transport, while CTL, TTL, SEQ and SRC are only masked.
Bytes EncryptNetPdu(const NetKeys &keys, uint32_t iv_index, const NetPdu &pdu, bool proxy_nonce) {
  Bytes h = {uint8_t((iv_index & 1) << 7 | keys.nid), uint8_t(pdu.ctl << 7 | pdu.ttl),
             uint8_t(pdu.seq >> 16),                  uint8_t(pdu.seq >> 8),
             uint8_t(pdu.seq),                        uint8_t(pdu.src >> 8),
             uint8_t(pdu.src),                        uint8_t(pdu.dst >> 8),
             uint8_t(pdu.dst)};
  Bytes plain(h.begin() + 7, h.end());
  plain.insert(plain.end(), pdu.transport.begin(), pdu.transport.end());
  // Control PDUs carry an 8-octet tag and access PDUs one of 4, and DecryptNetPdu picks the length
  // by the same bit.
  Bytes enc = CcmEncrypt(keys.encryption_key, NetNonce(h[1], h, iv_index, proxy_nonce), plain,
                         pdu.ctl ? 8 : 4);
  // The mask is derived from the ciphertext, so encryption has to come first.
  Bytes pecb = Pecb(keys.privacy_key, iv_index, enc.data());
  Bytes out = {h[0]};
  for (int i = 0; i < 6; i++)
    out.push_back(uint8_t(h[1 + i] ^ pecb[i]));
  out.insert(out.end(), enc.begin(), enc.end());
  return out;
}

std::optional<NetPdu> DecryptNetPdu(const NetKeys &keys, uint32_t iv_index, const Bytes &pdu,
                                    bool proxy_nonce) {
  // The minimum is the 7-octet header plus the 7 octets that the mask is computed from. The IV bit
  // is not compared; a wrong iv_index shows up as a failed tag check.
  if (pdu.size() < 14 || (pdu[0] & 0x7F) != keys.nid)
    return std::nullopt;
  Bytes h(pdu.begin(), pdu.begin() + 7);
  Bytes pecb = Pecb(keys.privacy_key, iv_index, pdu.data() + 7);
  // XOR with the same mask restores the header. This has to precede decryption, as the nonce uses
  // these octets and CTL selects the tag length.
  for (int i = 0; i < 6; i++)
    h[1 + i] ^= pecb[i];
  NetPdu out;
  out.ctl = h[1] >> 7;
  out.ttl = h[1] & 0x7F;
  out.seq = uint32_t(h[2]) << 16 | uint32_t(h[3]) << 8 | h[4];
  out.src = uint16_t(h[5] << 8 | h[6]);
  auto plain = CcmDecrypt(keys.encryption_key, NetNonce(h[1], h, iv_index, proxy_nonce),
                          Bytes(pdu.begin() + 7, pdu.end()), out.ctl ? 8 : 4);
  // Three octets are DST and at least one octet of transport.
  if (!plain || plain->size() < 3)
    return std::nullopt;
  out.dst = uint16_t((*plain)[0] << 8 | (*plain)[1]);
  out.transport.assign(plain->begin() + 2, plain->end());
  return out;
}

KeyPair P256KeyPair() {
  EVP_PKEY *pkey = EVP_EC_gen("P-256");
  KeyPair kp;
  uint8_t pub[65];
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof(pub), &len);
  // The encoded point starts with a format octet, which is dropped so that pub holds the 64 octets
  // of X and Y. P256Key puts it back.
  kp.pub.assign(pub + 1, pub + len);
  BIGNUM *bn = nullptr;
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &bn);
  kp.priv.assign(32, 0);
  // Padding to 32 keeps the length fixed when the number has leading zero octets.
  BN_bn2binpad(bn, kp.priv.data(), 32);
  BN_clear_free(bn);
  EVP_PKEY_free(pkey);
  return kp;
}

/* An EVP_PKEY of P-256 from a public key and, when given, the private key. */
static EVP_PKEY *P256Key(const Bytes &pub, const Bytes *priv) {
  Bytes point = {0x04};
  point.insert(point.end(), pub.begin(), pub.end());
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  BIGNUM *bn = nullptr;
  if (priv != nullptr) {
    bn = BN_bin2bn(priv->data(), int(priv->size()), nullptr);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, bn);
  }
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY *pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  // If the import fails, pkey stays null and the caller has to test for it, as P256Ecdh does.
  EVP_PKEY_fromdata(ctx, &pkey, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // The builder only refers to the number until the parameters are made, so it is freed after
  // that.
  BN_clear_free(bn);
  return pkey;
}

// The secret is the 32-octet X coordinate of the shared point. A peer key that cannot be imported,
// or a derivation that fails, gives empty bytes.
Bytes P256Ecdh(const KeyPair &own, const Bytes &peer_pub) {
  EVP_PKEY *mine = P256Key(own.pub, &own.priv);
  EVP_PKEY *peer = P256Key(peer_pub, nullptr);
  Bytes secret(32);
  size_t len = secret.size();
  EVP_PKEY_CTX *ctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
  bool ok = ctx != nullptr && peer != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
            EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
            EVP_PKEY_derive(ctx, secret.data(), &len) == 1 && len == 32;
  // The OpenSSL free functions accept null, so one path cleans up after success and failure alike.
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(mine);
  return ok ? secret : Bytes{};
}

}  // namespace zivo::test::mesh
