// AES-CCM: SP 800-38C examples, RFC 3610 and Mesh Profile sample PDUs, every return code of
// the incremental operations, tampering, and random messages against OpenSSL's CCM.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include "crypto/ccm.h"
#include "crypto_test_util.h"

namespace {

// OpenSSL's AES-CCM: returns ciphertext || tag.
Bytes OsslCcm(const Bytes &key, const Bytes &nonce, const Bytes &aad, const Bytes &pt,
              size_t tag_len) {
  const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_ccm()
                             : key.size() == 24 ? EVP_aes_192_ccm()
                                                : EVP_aes_256_ccm();
  // The steps below depend on their order. OpenSSL's CCM has to know the nonce and tag lengths
  // before it gets the key and nonce, so the first init names only the cipher and the second
  // supplies key and nonce.
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(c, cipher, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, (int)nonce.size(), nullptr);
  // A null buffer with this control sets the tag length only. A real tag is passed here only when
  // decrypting.
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, (int)tag_len, nullptr);
  EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), nonce.data());
  // Null input and output announce the total payload length. CCM puts that length into the first
  // block it authenticates, so it must be known before the associated data goes in.
  EVP_EncryptUpdate(c, nullptr, &n, nullptr, (int)pt.size());
  if (!aad.empty())
    EVP_EncryptUpdate(c, nullptr, &n, aad.data(), (int)aad.size());
  Bytes out(pt.size() + tag_len);
  static const uint8_t kNothing = 0;  // OpenSSL takes a null input as "set the length"
  // CCM takes the whole payload in one update, and that call computes the tag too. It is therefore
  // made even for an empty payload, with a pointer that is not null.
  EVP_EncryptUpdate(c, out.data(), &n, pt.empty() ? &kNothing : pt.data(), (int)pt.size());
  // For CCM the final call yields no further octets. The tag comes from the control call below and
  // is written straight after the ciphertext.
  EVP_EncryptFinal_ex(c, out.data() + pt.size(), &n);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, (int)tag_len, out.data() + pt.size());
  EVP_CIPHER_CTX_free(c);
  return out;
}

// ccm_encrypt_message: returns ciphertext || tag, or empty on failure.
Bytes Seal(const Bytes &key, const Bytes &nonce, const Bytes &aad, const Bytes &pt,
           size_t tag_len) {
  ccm_ctx ctx;
  ccm_init_and_key(key.data(), (UINT32)key.size(), &ctx);
  // The operation works in place: the buffer starts as the plain text, grows by room for the tag,
  // and has its first pt.size() octets replaced by ciphertext.
  Bytes out = pt;
  out.resize(pt.size() + tag_len);
  if (ccm_encrypt_message(nonce.data(), (UINT32)nonce.size(), aad.data(), (UINT32)aad.size(),
                          out.data(), (UINT32)pt.size(), out.data() + pt.size(), (UINT32)tag_len,
                          &ctx) != 0)
    return {};
  return out;
}

// Decrypts msg in place and returns the code of ccm_decrypt_message: 0 when the tag matches, -1
// when it does not. On a mismatch msg comes back as zeros, so a caller that needs the ciphertext
// again must pass a copy.
int Open(const Bytes &key, const Bytes &nonce, const Bytes &aad, Bytes &msg, const Bytes &tag) {
  ccm_ctx ctx;
  ccm_init_and_key(key.data(), (UINT32)key.size(), &ctx);
  return ccm_decrypt_message(nonce.data(), (UINT32)nonce.size(), aad.data(), (UINT32)aad.size(),
                             msg.data(), (UINT32)msg.size(), tag.data(), (UINT32)tag.size(), &ctx);
}

// One published case, its octet strings in hex. The sealed field is the ciphertext followed by
// tag_len octets of tag, so it is tag_len octets longer than the plain text.
struct Vector {
  const char *name, *key, *nonce, *aad, *plain, *sealed;
  size_t tag_len;
};

// The strings must stay in lower case without spaces, because the results of ToHex are compared
// with them directly. The tamper test picks its case by index, so the order matters as well.
const Vector kVectors[] = {
    // NIST SP 800-38C, Appendix C, examples 1 to 3.
    {"sp800-38c example 1", "404142434445464748494a4b4c4d4e4f", "10111213141516",
     "0001020304050607", "20212223", "7162015b4dac255d", 4},
    {"sp800-38c example 2", "404142434445464748494a4b4c4d4e4f", "1011121314151617",
     "000102030405060708090a0b0c0d0e0f", "202122232425262728292a2b2c2d2e2f",
     "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd", 6},
    {"sp800-38c example 3", "404142434445464748494a4b4c4d4e4f", "101112131415161718191a1b",
     "000102030405060708090a0b0c0d0e0f10111213", "202122232425262728292a2b2c2d2e2f3031323334353637",
     "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951", 8},
    // RFC 3610, packet vector #1 (13-octet nonce, 8-octet tag).
    {"rfc3610 packet 1", "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000003020100a0a1a2a3a4a5",
     "0001020304050607", "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e",
     "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0", 8},
    // Mesh Profile sample data, message #1: network PDU with a 64-bit NetMIC (control
    // message, TTL 0, SEQ 1, SRC 0x1201, IV index 0x12345678). The plain text is DST ||
    // TransportPDU; the key is the network's EncryptionKey.
    {"mesh message 1 network pdu", "0953fa93e7caac9638f58820220a398e", "00800000011201000012345678",
     "", "fffd034b50057e400000010000", "b5e5bfdacbaf6cb7fb6bff871f035444ce83a670df", 8},
};

TEST(Ccm, PublishedVectors) {
  for (const auto &v : kVectors) {
    SCOPED_TRACE(v.name);
    const Bytes key = Hex(v.key), nonce = Hex(v.nonce), aad = Hex(v.aad), pt = Hex(v.plain);
    // The reference is held to the published result first. If this fails, the table or the use of
    // OpenSSL is at fault rather than the code under test, and the ASSERT ends the test.
    ASSERT_EQ(ToHex(OsslCcm(key, nonce, aad, pt, v.tag_len)), v.sealed);
    EXPECT_EQ(ToHex(Seal(key, nonce, aad, pt, v.tag_len)), v.sealed);

    const Bytes sealed = Hex(v.sealed);
    // Splits ciphertext and tag for the opposite direction. In example 1 the 8 sealed octets
    // become 4 of ciphertext and 4 of tag.
    Bytes msg(sealed.begin(), sealed.end() - v.tag_len);
    const Bytes tag(sealed.end() - v.tag_len, sealed.end());
    EXPECT_EQ(Open(key, nonce, aad, msg, tag), 0);
    EXPECT_EQ(ToHex(msg), v.plain);
  }
}

TEST(Ccm, AnyAlteredOctetIsRefusedWithoutPlaintext) {
  // Example 3 has all four parts non-empty: 24 octets of ciphertext, 8 of tag, 20 of associated
  // data and 12 of nonce. With two flips per octet that makes 128 calls that must fail.
  const Vector &v = kVectors[2];
  const Bytes key = Hex(v.key), nonce = Hex(v.nonce), aad = Hex(v.aad), pt = Hex(v.plain);
  const Bytes sealed = Hex(v.sealed);
  const Bytes ct(sealed.begin(), sealed.end() - v.tag_len);
  const Bytes tag(sealed.end() - v.tag_len, sealed.end());
  const Bytes zeros(ct.size(), 0);
  for (int part = 0; part < 4; part++) {
    const size_t len = part == 0   ? ct.size()
                       : part == 1 ? tag.size()
                       : part == 2 ? aad.size()
                                   : nonce.size();
    for (size_t i = 0; i < len; i++) {
      // Flips the lowest bit, then the highest, so a comparison that ignored either end of an
      // octet would be noticed.
      for (uint8_t flip : {0x01, 0x80}) {
        // Fresh copies are needed in each round: Open overwrites the message, and exactly one bit
        // may differ from the valid case.
        Bytes c = ct, t = tag, a = aad, n = nonce;
        (part == 0 ? c : part == 1 ? t : part == 2 ? a : n)[i] ^= flip;
        EXPECT_EQ(Open(key, n, a, c, t), -1) << part << " " << i;
        // The buffer must be cleared whichever part was altered, even where the ciphertext itself
        // was intact.
        EXPECT_EQ(c, zeros) << "plaintext released, part " << part << " octet " << i;
      }
    }
  }
}

TEST(Ccm, ReturnCodesOfTheIncrementalOperations) {
  const Bytes key = RandomBytes(16), nonce = RandomBytes(13), hdr = RandomBytes(20);
  Bytes data = RandomBytes(40);
  uint8_t tag[16];
  ccm_ctx ctx;

  // Tag and nonce lengths.
  for (UINT32 tl : {0u, 2u, 3u, 5u, 7u, 15u, 17u, 18u}) {
    // The context is keyed anew for each length because an error stays in ctx.state and would hide
    // the result of the next call.
    ccm_init_and_key(key.data(), 16, &ctx);
    EXPECT_EQ(ccm_init_message(nonce.data(), 13, 0, 0, tl, &ctx), -3) << tl;
    EXPECT_EQ(ctx.state, -3);
    // The one-shot call answers -1 here, not the -3 that the incremental step gave and the context
    // holds.
    EXPECT_EQ(ccm_encrypt_message(nonce.data(), 13, nullptr, 0, data.data(), 4, tag, tl, &ctx), -1);
  }
  // These are all the tag lengths CCM allows: the even numbers from 4 to 16.
  for (UINT32 tl : {4u, 6u, 8u, 10u, 12u, 14u, 16u}) {
    ccm_init_and_key(key.data(), 16, &ctx);
    EXPECT_EQ(ccm_init_message(nonce.data(), 13, 0, 0, tl, &ctx), 0) << tl;
  }
  // CCM nonces have 7 to 13 octets, so 6 and 14 are the nearest misses. Length 0 is not in the
  // list because an empty nonce is accepted, as the last test shows.
  for (UINT32 nl : {1u, 6u, 14u, 15u, 16u}) {
    ccm_init_and_key(key.data(), 16, &ctx);
    EXPECT_EQ(ccm_init_message(nonce.data(), nl, 0, 0, 8, &ctx), -4) << nl;
    EXPECT_EQ(ccm_encrypt_message(nonce.data(), nl, nullptr, 0, data.data(), 4, tag, 8, &ctx), -1);
  }

  // Key lengths: the code is kept in the state and every later step fails with it.
  for (UINT32 kl : {0u, 15u, 17u, 128u}) {
    // Keying returns 0 even for a bad length, so its return value says nothing about the key. The
    // length is counted in octets, which is why 128 is refused.
    EXPECT_EQ(ccm_init_and_key(key.data(), kl, &ctx), 0);
    EXPECT_EQ(ctx.state, -2);
    EXPECT_EQ(ccm_init_message(nonce.data(), 13, 0, 0, 8, &ctx), -2);
    EXPECT_EQ(ccm_compute_tag(tag, 8, &ctx), -2);
  }

  // Associated data in the wrong state, too long, or incomplete.
  ccm_init_and_key(key.data(), 16, &ctx);
  // Associated data is accepted only once a message has been started. The call after this one has
  // valid arguments and still returns -5, since only keying again clears the error.
  EXPECT_EQ(ccm_auth_header(hdr.data(), 4, &ctx), -5);
  EXPECT_EQ(ccm_init_message(nonce.data(), 13, 4, 4, 8, &ctx), -5) << "the error stays";

  ccm_init_and_key(key.data(), 16, &ctx);
  ASSERT_EQ(ccm_init_message(nonce.data(), 13, 20, 40, 8, &ctx), 0);
  // An empty piece is accepted and uses up nothing. After 12 of the 20 declared octets 8 remain,
  // so a piece of 9 is one too many.
  EXPECT_EQ(ccm_auth_header(hdr.data(), 0, &ctx), 0);
  EXPECT_EQ(ccm_auth_header(hdr.data(), 12, &ctx), 0);
  EXPECT_EQ(ccm_auth_header(hdr.data(), 9, &ctx), -6);
  EXPECT_EQ(ccm_encrypt(data.data(), 4, &ctx), -6);

  ccm_init_and_key(key.data(), 16, &ctx);
  ASSERT_EQ(ccm_init_message(nonce.data(), 13, 20, 40, 8, &ctx), 0);
  EXPECT_EQ(ccm_auth_header(hdr.data(), 19, &ctx), 0);
  // With 19 of 20 octets of associated data given, the payload cannot begin, and the failed
  // attempt also spoils the later tag.
  EXPECT_EQ(ccm_encrypt(data.data(), 4, &ctx), -6);
  EXPECT_EQ(ccm_compute_tag(tag, 8, &ctx), -6);

  ccm_init_and_key(key.data(), 16, &ctx);
  ASSERT_EQ(ccm_init_message(nonce.data(), 13, 20, 40, 8, &ctx), 0);
  ASSERT_EQ(ccm_auth_header(hdr.data(), 20, &ctx), 0);
  ASSERT_EQ(ccm_encrypt(data.data(), 16, &ctx), 0);
  EXPECT_EQ(ccm_auth_header(hdr.data(), 1, &ctx), -5) << "associated data after the payload";

  // Payload over its length; tag before the whole payload.
  ccm_init_and_key(key.data(), 16, &ctx);
  ASSERT_EQ(ccm_init_message(nonce.data(), 13, 0, 20, 8, &ctx), 0);
  ASSERT_EQ(ccm_encrypt(data.data(), 16, &ctx), 0);
  // Only 16 of the 20 declared octets were processed. The tag covers the declared length, so it is
  // refused until the payload is complete.
  EXPECT_EQ(ccm_compute_tag(tag, 8, &ctx), -7);
  ccm_init_and_key(key.data(), 16, &ctx);
  ASSERT_EQ(ccm_init_message(nonce.data(), 13, 0, 20, 8, &ctx), 0);
  ASSERT_EQ(ccm_encrypt(data.data(), 16, &ctx), 0);
  // 16 + 5 = 21 exceeds the declared 20. The 4 octets tried next would have fitted exactly, which
  // shows that the refusal comes from the stored error.
  EXPECT_EQ(ccm_encrypt(data.data(), 5, &ctx), -7);
  EXPECT_EQ(ccm_encrypt(data.data(), 4, &ctx), -7) << "the error stays";

  // A tag of another length than declared; a payload that its counter field cannot count.
  ccm_init_and_key(key.data(), 16, &ctx);
  ASSERT_EQ(ccm_init_message(nonce.data(), 13, 0, 0, 8, &ctx), 0);
  EXPECT_EQ(ccm_compute_tag(tag, 16, &ctx), -3);
  ccm_init_and_key(key.data(), 16, &ctx);
  // Nonce and length field share 15 octets, so a 13-octet nonce leaves 2 for the payload length.
  // The largest payload is then 65535 octets, and 65536 is the first one refused.
  EXPECT_EQ(ccm_init_message(nonce.data(), 13, 0, 65536, 8, &ctx), -1);
  ccm_init_and_key(key.data(), 16, &ctx);
  // 0xFF00 is the first associated data length that CCM can no longer encode in two octets. It is
  // refused here rather than given the longer encoding.
  EXPECT_EQ(ccm_init_message(nonce.data(), 13, 0xFF00, 0, 8, &ctx), -1);

  // Payload steps before any message was started.
  ccm_init_and_key(key.data(), 16, &ctx);
  EXPECT_EQ(ccm_crypt_data(data.data(), 4, &ctx), -1);

  // ccm_end clears the context.
  ccm_end(&ctx);
  const ccm_ctx zero = {};
  EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);
}

TEST(Ccm, PiecesOfAnySizeMatchTheOneShotAndOpenssl) {
  for (int i = 0; i < 200; i++) {
    const size_t key_len = i % 3 == 0 ? 16 : i % 3 == 1 ? 24 : 32;
    // Nonce and tag lengths move together, from 7 with 4 up to 13 with 16, while the key length
    // cycles by 3. That gives 21 combinations; i = 8, for example, uses a 32-octet key, an 8-octet
    // nonce and a 6-octet tag.
    const size_t nonce_len = 7 + i % 7, tag_len = 4 + 2 * (i % 7);
    const Bytes key = RandomBytes(key_len), nonce = RandomBytes(nonce_len);
    // Gives 0 to 69 octets here and 0 to 99 below, so empty inputs occur too. The loops further
    // down then make no call at all for that part, and the tag must still come out right.
    const Bytes hdr = RandomBytes(RandomBytes(1)[0] % 70);
    const Bytes pt = RandomBytes(RandomBytes(1)[0] % 100);
    const Bytes want = OsslCcm(key, nonce, hdr, pt, tag_len);
    ASSERT_EQ(ToHex(Seal(key, nonce, hdr, pt, tag_len)), ToHex(want));

    // Incremental, in random pieces: encrypt, then decrypt.
    for (int dir = 0; dir < 2; dir++) {
      ccm_ctx ctx;
      ccm_init_and_key(key.data(), (UINT32)key_len, &ctx);
      ASSERT_EQ(ccm_init_message(nonce.data(), (UINT32)nonce_len, (UINT32)hdr.size(),
                                 (UINT32)pt.size(), (UINT32)tag_len, &ctx),
                0);
      for (size_t pos = 0; pos < hdr.size();) {
        // Pieces have 1 to 20 octets, less than, equal to or more than a 16-octet AES block, so a
        // block is often left part filled between calls.
        const size_t n = std::min(hdr.size() - pos, (size_t)(RandomBytes(1)[0] % 20 + 1));
        ASSERT_EQ(ccm_auth_header(hdr.data() + pos, (UINT32)n, &ctx), 0);
        pos += n;
      }
      // Decryption starts from OpenSSL's ciphertext rather than our own output, so an error shared
      // by both directions cannot cancel out.
      Bytes msg = dir == 0 ? pt : Bytes(want.begin(), want.begin() + pt.size());
      for (size_t pos = 0; pos < msg.size();) {
        const size_t n = std::min(msg.size() - pos, (size_t)(RandomBytes(1)[0] % 20 + 1));
        ASSERT_EQ((dir == 0 ? ccm_encrypt : ccm_decrypt)(msg.data() + pos, (UINT32)n, &ctx), 0);
        pos += n;
      }
      uint8_t tag[16];
      ASSERT_EQ(ccm_compute_tag(tag, (UINT32)tag_len, &ctx), 0);
      ASSERT_EQ(ccm_compute_tag(tag, (UINT32)tag_len, &ctx), 0) << "the tag can be read again";
      // CCM authenticates the plain text, so both directions must end with the same tag. Two hex
      // digits stand for each octet, hence the offset of 2 * pt.size().
      EXPECT_EQ(ToHex(tag, tag_len), ToHex(want).substr(2 * pt.size()));
      EXPECT_EQ(ToHex(msg), dir == 0 ? ToHex(want).substr(0, 2 * pt.size()) : ToHex(pt));
    }
  }
}

TEST(Ccm, MeshShapesAgainstOpenssl) {
  // 13-octet nonces, 4 and 8-octet MICs, with and without a 16-octet label UUID.
  for (int i = 0; i < 100; i++) {
    const Bytes key = RandomBytes(16), nonce = RandomBytes(13);
    const Bytes label = i % 2 ? RandomBytes(16) : Bytes();
    // Bit 0 of i selects the label and bit 1 the MIC length, so four successive rounds cover all
    // four shapes.
    const size_t mic = i % 4 < 2 ? 4 : 8;
    const Bytes pt = RandomBytes(1 + i % 29);
    const Bytes want = OsslCcm(key, nonce, label, pt, mic);
    ASSERT_EQ(ToHex(Seal(key, nonce, label, pt, mic)), ToHex(want));
    Bytes msg(want.begin(), want.begin() + pt.size());
    ASSERT_EQ(Open(key, nonce, label, msg, Bytes(want.begin() + pt.size(), want.end())), 0);
    ASSERT_EQ(msg, pt);
  }
}

TEST(Ccm, EmptyPayloadTagDependsOnTheLabelOnly) {
  const Bytes key = RandomBytes(16), nonce = RandomBytes(13);
  const Bytes label1 = RandomBytes(16);
  Bytes label2 = label1;
  label2[15] ^= 1;
  const Bytes t1 = Seal(key, nonce, label1, {}, 4), t2 = Seal(key, nonce, label2, {}, 4);
  EXPECT_EQ(ToHex(t1), ToHex(OsslCcm(key, nonce, label1, {}, 4)));
  EXPECT_EQ(ToHex(t2), ToHex(OsslCcm(key, nonce, label2, {}, 4)));
  EXPECT_NE(t1, t2);
  // With no payload, Seal returns just the 4-octet tag. Changing the label is then the only reason
  // for the refusal below.
  Bytes none;
  EXPECT_EQ(Open(key, nonce, label1, none, t1), 0);
  EXPECT_EQ(Open(key, nonce, label2, none, t1), -1);
}

TEST(Ccm, NoNonceGivenUsesZeroNonceSizedForThePayload) {
  // Without a nonce the counter field is 2 octets for payloads below 64 KiB: the same as a
  // 13-octet nonce of zeros.
  const Bytes key = RandomBytes(16), hdr = RandomBytes(5), pt = RandomBytes(33);
  const Bytes want = OsslCcm(key, Bytes(13, 0), hdr, pt, 8);
  // The empty nonce reaches ccm_encrypt_message with length 0, which here selects a nonce of zeros
  // instead of an error.
  EXPECT_EQ(ToHex(Seal(key, {}, hdr, pt, 8)), ToHex(want));
}

}  // namespace
