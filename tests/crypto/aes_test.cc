// AES block cipher: FIPS-197 and SP 800-38A vectors, the on-the-fly schedules, refused keys,
// and random blocks against OpenSSL. Every typed vector is also checked against OpenSSL so that
// a typing slip in a vector cannot make a test pass or fail silently.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include "crypto/aes.h"
#include "crypto_test_util.h"

namespace {

const EVP_CIPHER *EcbCipher(size_t key_len) {
  return key_len == 16 ? EVP_aes_128_ecb() : key_len == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

Bytes OpensslEcb(const Bytes &key, const Bytes &in, bool encrypt) {
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(c, EcbCipher(key.size()), nullptr, key.data(), nullptr, encrypt);
  EVP_CIPHER_CTX_set_padding(c, 0);
  Bytes out(in.size());
  int n = 0;
  EVP_CipherUpdate(c, out.data(), &n, in.data(), (int)in.size());
  EVP_CIPHER_CTX_free(c);
  return out;
}

Bytes OpensslCbc(const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt) {
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(c, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt);
  EVP_CIPHER_CTX_set_padding(c, 0);
  Bytes out(in.size());
  int n = 0;
  EVP_CipherUpdate(c, out.data(), &n, in.data(), (int)in.size());
  EVP_CIPHER_CTX_free(c);
  return out;
}

struct Fips197Case {
  const char *key;
  const char *plain;
  const char *cipher;
  int rounds;
};

// FIPS-197 Appendix B and C.1 to C.3.
const Fips197Case kFips197[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32", 10},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 14},
};

TEST(Aes, Fips197VectorsWithContext) {
  for (const auto &tc : kFips197) {
    SCOPED_TRACE(tc.key);
    const Bytes key = Hex(tc.key), pt = Hex(tc.plain), ct = Hex(tc.cipher);
    ASSERT_EQ(ToHex(OpensslEcb(key, pt, true)), tc.cipher);

    aes_context ctx;
    ASSERT_EQ(aes_set_key(key.data(), (length_type)key.size(), &ctx), 0);
    EXPECT_EQ(ctx.rnd, tc.rounds);
    uint8_t out[16];
    ASSERT_EQ(aes_encrypt(pt.data(), out, &ctx), 0);
    EXPECT_EQ(ToHex(out, 16), tc.cipher);
    ASSERT_EQ(aes_decrypt(ct.data(), out, &ctx), 0);
    EXPECT_EQ(ToHex(out, 16), tc.plain);

    // In place.
    memcpy(out, pt.data(), 16);
    aes_encrypt(out, out, &ctx);
    EXPECT_EQ(ToHex(out, 16), tc.cipher);
    aes_decrypt(out, out, &ctx);
    EXPECT_EQ(ToHex(out, 16), tc.plain);
  }
}

TEST(Aes, KeyLengthsAsBitCountsAndRefusedLengths) {
  const Bytes key = Hex("000102030405060708090a0b0c0d0e0f1011121314151617");
  const Bytes pt = Hex("00112233445566778899aabbccddeeff");
  aes_context ctx;
  uint8_t out[16];
  ASSERT_EQ(aes_set_key(key.data(), 128, &ctx), 0);
  aes_encrypt(pt.data(), out, &ctx);
  EXPECT_EQ(ToHex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  ASSERT_EQ(aes_set_key(key.data(), 192, &ctx), 0);
  aes_encrypt(pt.data(), out, &ctx);
  EXPECT_EQ(ToHex(out, 16), "dda97ca4864cdfe06eaf70a0ec0d7191");

  // 256 as a bit count does not fit the one-byte length and arrives as 0.
  const int refused[] = {0, 1, 15, 17, 23, 25, 31, 33, 64, (uint8_t)256, 255};
  for (int len : refused) {
    SCOPED_TRACE(len);
    ASSERT_EQ(aes_set_key(key.data(), 16, &ctx), 0);
    EXPECT_EQ(aes_set_key(key.data(), (length_type)len, &ctx), 255);
    EXPECT_EQ(ctx.rnd, 0);
    uint8_t blk[32], iv[16] = {};
    memset(blk, 0xA5, sizeof(blk));
    EXPECT_EQ(aes_encrypt(pt.data(), blk, &ctx), 255);
    EXPECT_EQ(aes_decrypt(pt.data(), blk, &ctx), 255);
    EXPECT_EQ(aes_cbc_encrypt(blk, blk, 2, iv, &ctx), 1);
    EXPECT_EQ(aes_cbc_decrypt(blk, blk, 2, iv, &ctx), 1);
    for (uint8_t b : blk)
      ASSERT_EQ(b, 0xA5);
    for (uint8_t b : iv)
      ASSERT_EQ(b, 0);
  }
}

TEST(Aes, OnTheFly128MatchesContextAndRunsBackwards) {
  for (const auto &tc : kFips197) {
    const Bytes key = Hex(tc.key), pt = Hex(tc.plain);
    if (key.size() != 16)
      continue;
    SCOPED_TRACE(tc.key);
    aes_context ctx;
    aes_set_key(key.data(), 16, &ctx);

    uint8_t out[16], o_key[16], back[16], o_key2[16];
    aes_encrypt_128(pt.data(), out, key.data(), o_key);
    EXPECT_EQ(ToHex(out, 16), tc.cipher);
    EXPECT_EQ(ToHex(o_key, 16), ToHex(ctx.ksch + 160, 16));  // the last round key
    aes_decrypt_128(out, back, o_key, o_key2);
    EXPECT_EQ(ToHex(back, 16), tc.plain);
    EXPECT_EQ(ToHex(o_key2, 16), tc.key);

    // Key and o_key as one array, in and out as one array.
    uint8_t k[16], blk[16];
    memcpy(k, key.data(), 16);
    memcpy(blk, pt.data(), 16);
    aes_encrypt_128(blk, blk, k, k);
    EXPECT_EQ(ToHex(blk, 16), tc.cipher);
    aes_decrypt_128(blk, blk, k, k);
    EXPECT_EQ(ToHex(blk, 16), tc.plain);
    EXPECT_EQ(ToHex(k, 16), tc.key);
  }
  // FIPS-197 C.1 gives the last round key of its key expansion.
  uint8_t out[16], o_key[16];
  aes_encrypt_128(Hex("00112233445566778899aabbccddeeff").data(), out,
                  Hex("000102030405060708090a0b0c0d0e0f").data(), o_key);
  EXPECT_EQ(ToHex(o_key, 16), "13111d7fe3944a17f307a78b4d2b30c5");
}

TEST(Aes, OnTheFly256MatchesContextAndRunsBackwards) {
  const Fips197Case &tc = kFips197[3];
  const Bytes key = Hex(tc.key), pt = Hex(tc.plain);
  aes_context ctx;
  aes_set_key(key.data(), 32, &ctx);
  uint8_t out[16], o_key[32], back[16], o_key2[32];
  aes_encrypt_256(pt.data(), out, key.data(), o_key);
  EXPECT_EQ(ToHex(out, 16), tc.cipher);
  EXPECT_EQ(ToHex(o_key, 16), ToHex(ctx.ksch + 224, 16));  // the last round key
  aes_decrypt_256(out, back, o_key, o_key2);
  EXPECT_EQ(ToHex(back, 16), tc.plain);
  EXPECT_EQ(ToHex(o_key2, 32), tc.key);

  // Random keys and blocks against OpenSSL, with key and o_key as one array.
  for (int i = 0; i < 50; i++) {
    const Bytes k = RandomBytes(32), p = RandomBytes(16);
    uint8_t kk[32], blk[16];
    memcpy(kk, k.data(), 32);
    memcpy(blk, p.data(), 16);
    aes_encrypt_256(blk, blk, kk, kk);
    ASSERT_EQ(ToHex(blk, 16), ToHex(OpensslEcb(k, p, true)));
    aes_decrypt_256(blk, blk, kk, kk);
    ASSERT_EQ(ToHex(blk, 16), ToHex(p));
    ASSERT_EQ(ToHex(kk, 32), ToHex(k));
  }
}

TEST(Aes, InvMixSubColumnsUndoesTheForwardRound) {
  // FIPS-197 C.1, round 1: start -> SubBytes -> ShiftRows -> MixColumns gives m_col; the
  // combined inverse step takes m_col back to start.
  uint8_t st[16];
  memcpy(st, Hex("5f72641557f5bc92f7be3b291db9f91a").data(), 16);  // C.1 round[1].m_col
  inv_mix_sub_columns(st);
  EXPECT_EQ(ToHex(st, 16), "00102030405060708090a0b0c0d0e0f0");  // C.1 round[1].start
}

TEST(Aes, CbcSp80038aVectors) {
  // SP 800-38A F.2.1 and F.2.2, CBC-AES128.
  const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv0 = Hex("000102030405060708090a0b0c0d0e0f");
  const Bytes pt =
      Hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const std::string ct =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  ASSERT_EQ(ToHex(OpensslCbc(key, iv0, pt, true)), ct);

  aes_context ctx;
  aes_set_key(key.data(), 16, &ctx);
  Bytes out(64), iv = iv0;
  ASSERT_EQ(aes_cbc_encrypt(pt.data(), out.data(), 4, iv.data(), &ctx), 0);
  EXPECT_EQ(ToHex(out), ct);
  EXPECT_EQ(ToHex(iv), ct.substr(96));  // the last cipher block

  // Decryption in place, in two calls chained through iv.
  iv = iv0;
  ASSERT_EQ(aes_cbc_decrypt(out.data(), out.data(), 1, iv.data(), &ctx), 0);
  ASSERT_EQ(aes_cbc_decrypt(out.data() + 16, out.data() + 16, 3, iv.data(), &ctx), 0);
  EXPECT_EQ(ToHex(out), ToHex(pt));
  EXPECT_EQ(ToHex(iv), ct.substr(96));  // the last cipher block read

  // No blocks: nothing happens, success.
  Bytes iv2 = iv0;
  EXPECT_EQ(aes_cbc_decrypt(pt.data(), out.data(), 0, iv2.data(), &ctx), 0);
  EXPECT_EQ(iv2, iv0);
}

TEST(Aes, RandomBlocksAgreeWithOpenssl) {
  for (size_t key_len : {16u, 24u, 32u}) {
    for (int i = 0; i < 200; i++) {
      const Bytes key = RandomBytes(key_len), pt = RandomBytes(16);
      aes_context ctx;
      ASSERT_EQ(aes_set_key(key.data(), (length_type)key_len, &ctx), 0);
      uint8_t out[16], back[16];
      aes_encrypt(pt.data(), out, &ctx);
      ASSERT_EQ(ToHex(out, 16), ToHex(OpensslEcb(key, pt, true))) << ToHex(key);
      aes_decrypt(pt.data(), back, &ctx);
      ASSERT_EQ(ToHex(back, 16), ToHex(OpensslEcb(key, pt, false))) << ToHex(key);
    }
  }
}

}  // namespace
