/*
 * Computes SMP's AES-128 functions with OpenSSL as reference values for tests. Values are held
 * least significant byte first, while OpenSSL works on the opposite order, so Aes and Cmac reverse
 * their inputs and their result. C1 and S1 build on Aes and need no reversal of their own.
 */
#include "smp_ref.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>

namespace zivo::test::smp {

Bytes Rev(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Xor(Bytes a, const Bytes &b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    a[i] ^= b[i];
  return a;
}

// Key and plain must hold 16 bytes each, since OpenSSL reads that many whatever the vectors'
// sizes.
Bytes Aes(const Bytes &key, const Bytes &plain) {
  Bytes k = Rev(key), in = Rev(plain), out(32);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, k.data(), nullptr);
  // Without padding, one block in gives exactly one block out.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return Rev(out);
}

// The message is reversed as a whole, so its fields are joined last one first: U, V, X is passed
// as Cat({X, V, U}).
Bytes Cmac(const Bytes &key, const Bytes &msg) {
  Bytes k = Rev(key), m = Rev(msg), tag(16);
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX *c = EVP_MAC_CTX_new(mac);
  char cipher[] = "AES-128-CBC";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(c, k.data(), k.size(), params);
  EVP_MAC_update(c, m.data(), m.size());
  size_t n = 0;
  EVP_MAC_final(c, tag.data(), &n, tag.size());
  EVP_MAC_CTX_free(c);
  EVP_MAC_free(mac);
  return Rev(tag);
}

Bytes C1(const Bytes &tk, const Bytes &r, const Bytes &p1, const Bytes &p2) {
  return Aes(tk, Xor(Aes(tk, Xor(r, p1)), p2));
}

// Takes the low 8 bytes of each value; r1's become the low half of the block and r2's the high
// half.
Bytes S1(const Bytes &tk, const Bytes &r1, const Bytes &r2) {
  return Aes(tk, Cat({Bytes(r1.begin(), r1.begin() + 8), Bytes(r2.begin(), r2.begin() + 8)}));
}

}  // namespace zivo::test::smp
