// SMP_Encrypt and AES_CMAC in the stack's least-significant-byte-first order: FIPS-197 and
// RFC 4493 vectors reversed, random messages against OpenSSL's CMAC, and the failures when
// the buffer pools are empty.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <string.h>

#include <vector>

#include "crypto/aes_cmac.h"
#include "crypto_test_util.h"
#include "gki/gki.h"
#include "gki_fixture.h"

namespace {

// RFC 4493 AES-CMAC in the RFC's own octet order.
Bytes OsslCmac(const Bytes &key, const Bytes &msg) {
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX *c = EVP_MAC_CTX_new(mac);
  char cipher[] = "AES-128-CBC";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(c, key.data(), key.size(), params);
  if (!msg.empty())
    EVP_MAC_update(c, msg.data(), msg.size());
  Bytes tag(16);
  size_t n = 0;
  EVP_MAC_final(c, tag.data(), &n, tag.size());
  EVP_MAC_CTX_free(c);
  EVP_MAC_free(mac);
  return tag;
}

// AES_CMAC on RFC-order inputs: reverses key and message in, the tag out.
Bytes StackCmac(const Bytes &key, const Bytes &msg, UINT16 tlen = 16) {
  Bytes k = Reversed(key), m = Reversed(msg), tag(tlen, 0xEE);
  EXPECT_TRUE(
      AES_CMAC(k.data(), m.empty() ? nullptr : m.data(), (UINT16)m.size(), tlen, tag.data()));
  return Reversed(tag);
}

class StackCrypto : public ::testing::Test {
 protected:
  void SetUp() override { gki_test::Start(); }
};

TEST_F(StackCrypto, SmpEncryptReversesKeyPlainTextAndResult) {
  // FIPS-197 Appendix B, every value least significant byte first.
  Bytes key = Reversed(Hex("2b7e151628aed2a6abf7158809cf4f3c"));
  Bytes pt = Reversed(Hex("3243f6a8885a308d313198a2e0370734"));
  tSMP_ENC out;
  memset(&out, 0xEE, sizeof(out));
  ASSERT_TRUE(SMP_Encrypt(key.data(), 16, pt.data(), 16, &out));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.param_len, 16);
  EXPECT_EQ(out.opcode, 0x2017);
  EXPECT_EQ(ToHex(Reversed(Bytes(out.param_buf, out.param_buf + 16))),
            "3925841d02dc09fbdc118597196a0b32");

  // A 3-byte plain text is those bytes followed by 13 zeros (in the stack's order).
  const Bytes short_pt = {0x11, 0x22, 0x33};
  Bytes padded(16, 0);
  memcpy(padded.data(), short_pt.data(), 3);
  tSMP_ENC a, b;
  ASSERT_TRUE(SMP_Encrypt(key.data(), 16, (UINT8 *)short_pt.data(), 3, &a));
  ASSERT_TRUE(SMP_Encrypt(key.data(), 16, padded.data(), 16, &b));
  EXPECT_EQ(ToHex(a.param_buf, 16), ToHex(b.param_buf, 16));
  // Longer than a block: only the first 16 bytes count.
  Bytes longer = padded;
  longer.resize(40, 0x5A);
  ASSERT_TRUE(SMP_Encrypt(key.data(), 16, longer.data(), 40, &a));
  EXPECT_EQ(ToHex(a.param_buf, 16), ToHex(b.param_buf, 16));

  // Refused: nothing written.
  memset(&out, 0xEE, sizeof(out));
  EXPECT_FALSE(SMP_Encrypt(key.data(), 15, pt.data(), 16, &out));
  EXPECT_FALSE(SMP_Encrypt(key.data(), 32, pt.data(), 16, &out));
  EXPECT_FALSE(SMP_Encrypt(key.data(), 16, pt.data(), 16, nullptr));
  EXPECT_EQ(out.status, 0xEE);
  EXPECT_EQ(out.param_buf[0], 0xEE);
}

TEST_F(StackCrypto, Rfc4493VectorsReversed) {
  const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes m64 =
      Hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const struct {
    size_t len;
    const char *tag;
  } cases[] = {{0, "bb1d6929e95937287fa37d129b756746"},
               {16, "070a16b46b4d4144f79bdd9dd04a287c"},
               {40, "dfa66747de9ae63030ca32611497c827"},
               {64, "51f0bebf7e3b9d92fc49741779363cfe"}};
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.len);
    const Bytes msg(m64.begin(), m64.begin() + tc.len);
    ASSERT_EQ(ToHex(OsslCmac(key, msg)), tc.tag);
    EXPECT_EQ(ToHex(StackCmac(key, msg)), tc.tag);
    // tlen 8: the first 8 RFC tag bytes, reversed (the most significant 8 of the stack's tag).
    EXPECT_EQ(ToHex(StackCmac(key, msg, 8)), std::string(tc.tag).substr(0, 16));
  }

  // A null message pointer with length 0 is the empty message.
  Bytes k = Reversed(key);
  UINT8 tag[16];
  ASSERT_TRUE(AES_CMAC(k.data(), nullptr, 0, 16, tag));
  EXPECT_EQ(ToHex(Reversed(Bytes(tag, tag + 16))), "bb1d6929e95937287fa37d129b756746");
}

TEST_F(StackCrypto, RandomMessagesAgreeWithOpenssl) {
  for (size_t len = 0; len <= 100; len++) {
    const Bytes key = RandomBytes(16), msg = RandomBytes(len);
    ASSERT_EQ(ToHex(StackCmac(key, msg)), ToHex(OsslCmac(key, msg))) << len;
  }
  // The largest message that fits the largest public pool.
  const Bytes key = RandomBytes(16), msg = RandomBytes(GKI_BUF4_SIZE);
  EXPECT_EQ(ToHex(StackCmac(key, msg)), ToHex(OsslCmac(key, msg)));
}

TEST_F(StackCrypto, RefusedTagLengthsAndEmptyPools) {
  BT_OCTET16 key = {1, 2, 3};
  UINT8 msg[40] = {}, tag[17];
  memset(tag, 0xEE, sizeof(tag));
  EXPECT_FALSE(AES_CMAC(key, msg, sizeof(msg), 0, tag));
  EXPECT_FALSE(AES_CMAC(key, msg, sizeof(msg), 17, tag));
  for (UINT8 b : tag)
    ASSERT_EQ(b, 0xEE);

  // A message whose rounded length fits no public pool.
  std::vector<UINT8> big(GKI_BUF4_SIZE + 1);
  {
    gki_test::Capture out(1);
    EXPECT_FALSE(AES_CMAC(key, big.data(), (UINT16)big.size(), 16, tag));
    EXPECT_NE(out.Finish().find("No resources"), std::string::npos);
  }

  // Every public buffer taken: the work area cannot be had.
  std::vector<void *> held;
  {
    gki_test::Capture err(2);  // the pool's own "out of buffers" report
    while (void *p = GKI_getbuf(16))
      held.push_back(p);
    err.Finish();
  }
  ASSERT_FALSE(held.empty());
  {
    gki_test::Capture out(1), err(2);
    EXPECT_FALSE(AES_CMAC(key, msg, sizeof(msg), 16, tag));
    tSMP_ENC enc;
    memset(&enc, 0xEE, sizeof(enc));
    EXPECT_FALSE(SMP_Encrypt(key, 16, msg, 16, &enc));
    EXPECT_EQ(enc.param_buf[0], 0xEE);
    err.Finish();
    EXPECT_NE(out.Finish().find("No resources"), std::string::npos);
  }
  for (UINT8 b : tag)
    ASSERT_EQ(b, 0xEE);

  // A work area but no 64-byte buffer for the encryptions: FALSE, the work area freed.
  const UINT16 free_before = GKI_poolfreecount(GKI_POOL_ID_3);
  for (size_t i = 0; i < held.size(); i++) {
    if (GKI_get_buf_size(held[i]) == GKI_BUF3_SIZE) {
      GKI_freebuf(held[i]);
      held.erase(held.begin() + i);
      break;
    }
  }
  {
    gki_test::Capture err(2);
    std::vector<UINT8> m(1000);
    EXPECT_FALSE(AES_CMAC(key, m.data(), (UINT16)m.size(), 16, tag));
    err.Finish();
  }
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_3), free_before + 1) << "work area not freed";
  for (UINT8 b : tag)
    ASSERT_EQ(b, 0xEE);

  for (void *p : held)
    GKI_freebuf(p);
  EXPECT_TRUE(AES_CMAC(key, msg, sizeof(msg), 16, tag));
}

}  // namespace
