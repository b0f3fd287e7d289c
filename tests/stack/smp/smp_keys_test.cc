// SMP's functions against the Bluetooth Core specification's sample data (written there most
// significant byte first, reversed here into SMP's order), the P-256 sample keys, the passkey
// rules and the validity checks of received PDUs.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_gki.h"
#include "stack/btm/btm_int.h"
#include "stack/smp/smp_int.h"

namespace {

// Calls the pairing arithmetic, the key checks and the PDU builder directly, with no link and no
// peer. Expected values are hex strings that Le turns into the byte order the functions take, and
// raw results pass through B so that they compare by content. Tests that need pairing state fill a
// zeroed tSMP_CB of their own and hand it to the function under test. What they share is the state
// the fixture sets up before each test, and btm_cb, where the PDU builder finds the identity key
// and the local address.
typedef std::vector<UINT8> Bytes;

// Most-significant-first hex (spaces ignored) into least-significant-first bytes.
Bytes Le(const std::string &hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ')
      digits += c;
  // Each pair goes in at the front, so the last pair read ends up at index 0: "0102" becomes
  // {0x02, 0x01}. The spaces have to be gone by now, because pairs are cut by position. A lone
  // digit at the end is dropped.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.insert(out.begin(), (UINT8)std::stoul(digits.substr(i, 2), nullptr, 16));
  return out;
}

// Copies n bytes into a vector because EXPECT_EQ on two arrays would compare their addresses. The
// caller must have n readable bytes at p.
Bytes B(const UINT8 *p, size_t n) {
  return Bytes(p, p + n);
}

// GoogleTest builds a new fixture and runs SetUp for each test. The fakes are reset before
// SMP_Init, so that initialisation starts from their reset state and not from what the previous
// test left.
class SmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    SMP_Init();
  }
};

// The c1 example: both roles build the same p1 and p2 from their own and the peer's fields,
// and c1 matches.
TEST_F(SmpTest, C1SampleFromEitherRole) {
  const BD_ADDR ia = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  const BD_ADDR ra = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
  for (UINT8 role : {SMP_ROLE_MASTER, SMP_ROLE_SLAVE}) {
    SCOPED_TRACE(role);
    tSMP_CB cb = {};
    cb.role = role;
    // Pairing Request 01 01 00 00 10 07 07, Pairing Response 02 03 00 00 08 00 05.
    const UINT8 req[6] = {0x01, 0x00, 0x00, 0x10, 0x07, 0x07};
    const UINT8 rsp[6] = {0x03, 0x00, 0x00, 0x08, 0x00, 0x05};
    // The arrays leave out the opcodes, so p1 can match only if the helper puts in 0x01 and 0x02
    // itself. The master's own fields come from the request and the slave's from the response;
    // exchanging them must not change p1 or p2.
    const UINT8 *loc = role == SMP_ROLE_MASTER ? req : rsp;
    const UINT8 *peer = role == SMP_ROLE_MASTER ? rsp : req;
    cb.loc_io_caps = loc[0], cb.loc_oob_flag = loc[1], cb.loc_auth_req = loc[2];
    cb.loc_enc_size = loc[3], cb.loc_i_key = loc[4], cb.loc_r_key = loc[5];
    cb.peer_io_caps = peer[0], cb.peer_oob_flag = peer[1], cb.peer_auth_req = peer[2];
    cb.peer_enc_size = peer[3], cb.peer_i_key = peer[4], cb.peer_r_key = peer[5];
    // The control block holds the local address type, and the peer's is the last argument of
    // smp_gen_p1_4_confirm. The master therefore stores 1 and passes 0, while the slave stores 0
    // and passes 1.
    cb.addr_type = role == SMP_ROLE_MASTER ? 1 : 0;  // iat 1, rat 0
    memcpy(cb.local_bda, role == SMP_ROLE_MASTER ? ia : ra, BD_ADDR_LEN);

    BT_OCTET16 p1, p2, c1;
    smp_gen_p1_4_confirm(&cb, p1, role == SMP_ROLE_MASTER ? 0 : 1);
    smp_gen_p2_4_confirm(&cb, p2, role == SMP_ROLE_MASTER ? ra : ia);
    // Read from the right, in memory order: initiator type 01, responder type 00, the seven
    // request bytes starting 01 01, then the seven response bytes starting 02 03.
    EXPECT_EQ(B(p1, 16), Le("05000800000302070710000001010001"));
    // Four zero bytes, the initiator's address, then the responder's, whichever of them is local.
    // The BD_ADDR values are stored most significant byte first, so the helper has to reverse
    // them: p2[0] is 0xB6 and p2[6] is 0xA6.
    EXPECT_EQ(B(p2, 16), Le("00000000A1A2A3A4A5A6B1B2B3B4B5B6"));

    const Bytes k(16, 0), r = Le("5783D52156AD6F0E6388274EC6702EE0");
    ASSERT_TRUE(smp_calc_c1(k.data(), r.data(), p1, p2, c1));
    EXPECT_EQ(B(c1, 16), Le("1e1e3fef878988ead2a74dc5bef13b86"));
  }
}

// s1 keeps the low halves of r1 and r2; the STK masked to 7 bytes keeps 7 and zeroes 9.
TEST_F(SmpTest, S1SampleAndKeySizeMask) {
  // The halves that count are 1122334455667788 and 99AABBCCDDEEFF00, which Le places at indexes 0
  // to 7 of each vector.
  const Bytes k(16, 0), r1 = Le("000F0E0D0C0B0A091122334455667788"),
                        r2 = Le("010203040506070899AABBCCDDEEFF00");
  BT_OCTET16 stk;
  ASSERT_TRUE(smp_calc_s1(k.data(), r1.data(), r2.data(), stk));
  const Bytes want = Le("9a1fe1f0e8b0f49b5b4216ae796da062");
  EXPECT_EQ(B(stk, 16), want);

  smp_mask_enc_key(7, stk);
  // The kept bytes are the least significant ones, at the right end of the hex string: stk[0] is
  // 0x62 and stk[6] is 0x42, and 0x9b and all to its left become zero. A size of 16 must change
  // nothing.
  EXPECT_EQ(B(stk, 7), Bytes(want.begin(), want.begin() + 7));
  EXPECT_EQ(B(stk + 7, 9), Bytes(9, 0));
  BT_OCTET16 full;
  memcpy(full, want.data(), 16);
  smp_mask_enc_key(16, full);
  EXPECT_EQ(B(full, 16), want);
}

const char kPkaX[] = "20b003d2 f297be2c 5e2c83a7 e9f9a5b9 eff49111 acf4fddb cc030148 0e359de6";
const char kPkaY[] = "dc809c49 652aeb6d 63329abf 5a52155c 766345c2 8fed3024 741c8ed0 1589d28b";
const char kPrivA[] = "3f49f6d4 a3c55f38 74c9b3e3 d2103f50 4aff607b eb40b799 5899b8a6 cd3c1abd";
const char kPrivB[] = "55188b3d 32f6bb9a 900afcfb eed4e72a 59cb9ac2 f19d7cfb 6b4fdd49 f47fc5fd";
const char kPkbX[] = "1ea1f0f0 1faf1d96 09592284 f19e4c00 47b58afd 8615a69f 559077b2 2faaa190";
const char kPkbY[] = "4c55f33e 429dad37 7356703a 9ab85160 472d1130 e28e3676 5f89aff9 15b1214a";
const char kDhKey[] = "ec0234a3 57c8ad05 341010a6 0a397d9b 99796b13 b4f866f1 868d34f3 73bfa698";
const char kNa[] = "d5cb8454 d177733e ffffb2ec 712baeab";
const char kNb[] = "a6e8e7cc 25a75f6e 216583f7 ff3dc4cf";
// Seven bytes each: the address type is the most significant byte, so after Le it sits at index 6,
// behind the six address bytes.
const char kA1[] = "00561237 37bfce";
const char kA2[] = "00a71370 2dcfc1";

// Both strings must hold 64 hex digits, since 32 bytes are copied whatever Le returns. The
// temporary vectors live until the end of each memcpy statement, which keeps data() valid for the
// copy.
tSMP_PUBLIC_KEY Pub(const char *x, const char *y) {
  tSMP_PUBLIC_KEY k;
  memcpy(k.x, Le(x).data(), 32);
  memcpy(k.y, Le(y).data(), 32);
  return k;
}

// The P-256 sample key pairs: each public key from its private key, the same DHKey both ways.
TEST_F(SmpTest, P256SampleKeysAndDhKey) {
  const tSMP_PUBLIC_KEY pka = Pub(kPkaX, kPkaY), pkb = Pub(kPkbX, kPkbY);
  tSMP_PUBLIC_KEY got;
  smp_calc_public_key(Le(kPrivA).data(), &got);
  EXPECT_EQ(B(got.x, 32), B(pka.x, 32));
  EXPECT_EQ(B(got.y, 32), B(pka.y, 32));
  smp_calc_public_key(Le(kPrivB).data(), &got);
  EXPECT_EQ(B(got.x, 32), B(pkb.x, 32));
  EXPECT_EQ(B(got.y, 32), B(pkb.y, 32));

  BT_OCTET32 dh;
  // A's private key with B's public key, then the reverse. Both give the same curve point, and the
  // DHKey is its x coordinate, hence 32 bytes and not 64.
  smp_calc_dhkey(Le(kPrivA).data(), &pkb, dh);
  EXPECT_EQ(B(dh, 32), Le(kDhKey));
  smp_calc_dhkey(Le(kPrivB).data(), &pka, dh);
  EXPECT_EQ(B(dh, 32), Le(kDhKey));
}

// A fresh key pair: a private key below the order, a public key on the curve that matches it.
TEST_F(SmpTest, FreshKeyPairIsValid) {
  BT_OCTET32 priv;
  tSMP_PUBLIC_KEY pub, again;
  ASSERT_TRUE(smp_create_key_pair(priv, &pub));
  EXPECT_TRUE(smp_check_publ_key_on_curve(&pub));
  smp_calc_public_key(priv, &again);
  EXPECT_EQ(B(again.x, 32), B(pub.x, 32));
  const Bytes n = Le("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  bool below = false;
  // Index 31 is the most significant byte, so the first difference found going down decides the
  // comparison. If all bytes are equal, below stays false, because a key equal to the order n is
  // out of range too.
  for (int i = 31; i >= 0; i--)
    if (priv[i] != n[i]) {
      below = priv[i] < n[i];
      break;
    }
  EXPECT_TRUE(below);
}

// The public-key check: G and the sample key pass; a coordinate equal to p, or y one off, fails.
TEST_F(SmpTest, PublicKeyCheck) {
  // The field prime. Coordinates must be smaller than it, so p itself is the first value out of
  // range.
  const char kP[] = "ffffffff 00000001 00000000 00000000 00000000 ffffffff ffffffff ffffffff";
  const char kGx[] = "6b17d1f2 e12c4247 f8bce6e5 63a440f2 77037d81 2deb33a0 f4a13945 d898c296";
  const char kGy[] = "4fe342e2 fe1a7f9b 8ee7eb4a 7c0f9e16 2bce3357 6b315ece cbb64068 37bf51f5";
  tSMP_PUBLIC_KEY y_off = Pub(kGx, kGy);
  // Index 0 is the least significant byte, so this turns the final 0xf5 of G's y into 0xf4. The
  // coordinate stays in range but no longer satisfies the curve equation.
  y_off.y[0] ^= 0x01;
  struct {
    const char *name;
    tSMP_PUBLIC_KEY key;
    bool valid;
  } cases[] = {
      {"G", Pub(kGx, kGy), true},     {"sample A", Pub(kPkaX, kPkaY), true},
      {"x = p", Pub(kP, kGy), false}, {"y = p", Pub(kGx, kP), false},
      {"y one off", y_off, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(smp_check_publ_key_on_curve(&c.key), c.valid);
  }
}

// f4, f5, f6 and g2 of the sample data.
TEST_F(SmpTest, ScFunctionsSampleData) {
  // The sample's V is the same 32 bytes as private key B, not B's public x. f4 and g2 take it as
  // plain input, so using kPkbX here would break the expected results.
  const Bytes u = Le(kPkaX), v = Le(kPrivB), x = Le(kNa), y = Le(kNb);
  UINT8 out[16];
  ASSERT_TRUE(smp_calc_f4(u.data(), v.data(), x.data(), 0x00, out));
  EXPECT_EQ(B(out, 16), Le("f2c916f1 07a9bd1c f1eda1be a974872d"));

  UINT8 mac_key[16], ltk[16];
  ASSERT_TRUE(smp_calc_f5(Le(kDhKey).data(), x.data(), y.data(), Le(kA1).data(), Le(kA2).data(),
                          mac_key, ltk));
  EXPECT_EQ(B(mac_key, 16), Le("2965f176 a1084a02 fd3f6a20 ce636e20"));
  EXPECT_EQ(B(ltk, 16), Le("69867911 69d7cd23 980522b5 94750a38"));

  const Bytes r = Le("12a3343b b453bb54 08da42d2 0c2d0fc8"), iocap = Le("010102");
  // This takes the mac_key that f5 has just produced, so a wrong f5 result makes this check fail
  // as well.
  ASSERT_TRUE(smp_calc_f6(mac_key, x.data(), y.data(), r.data(), iocap.data(), Le(kA1).data(),
                          Le(kA2).data(), out));
  EXPECT_EQ(B(out, 16), Le("e3c47398 9cd0e8c5 d26c0b09 da958f61"));

  // g2 yields the six digits shown to the user: 0x2f9ed5ba is 798938554, which leaves 938554.
  EXPECT_EQ(smp_calc_g2(u.data(), v.data(), x.data(), y.data()), 0x2f9ed5baU % 1000000U);
}

// Passkeys from three random bytes, and the bit each passkey round commits to.
TEST_F(SmpTest, PasskeyAndRoundBits) {
  // The bytes are least significant first and 20 bits are used, so {0x3F, 0x42, 0x0F} reads as
  // 0x0F423F. Values above 999999 are halved, and once is enough, as the largest, 1048575, gives
  // 524287.
  struct {
    UINT8 rand[3];
    UINT32 passkey;
  } cases[] = {
      {{0xFF, 0xFF, 0x0F}, 524287},  // 0xFFFFF halved
      {{0x3F, 0x42, 0x0F}, 999999},  // kept as it is
      {{0x40, 0x42, 0xFF}, 500000},  // bits above 20 dropped; 1000000 halved
      {{0x00, 0x00, 0xF0}, 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(smp_passkey_from_rand(c.rand), c.passkey);

  BT_OCTET16 random = {};
  smp_convert_string_to_tk(random, 1);
  EXPECT_EQ(smp_calc_ri(random, 0), 0x81);
  // Round n commits to bit n of the passkey, returned in the lowest bit with 0x80 always set.
  // Passkey 1 has only bit 0 set, so rounds 1 to 19 give 0x80.
  for (UINT8 round = 1; round < 20; round++)
    EXPECT_EQ(smp_calc_ri(random, round), 0x80) << (int)round;
  // 0x80001 sets bits 0 and 19; the latter is the top bit of a 20-bit passkey and belongs to the
  // last round.
  smp_convert_string_to_tk(random, 0x80001);
  EXPECT_EQ(smp_calc_ri(random, 19), 0x81);
}

// The validity test of received PDUs: lengths and the ranges of the checked fields.
TEST_F(SmpTest, ReceivedPduValidity) {
  // Lengths include the opcode, so a confirm is 1 + 16 = 17 bytes. The bonding type is the low two
  // bits of auth: 0x0D has type 1 and passes, while 2 and 3 are refused. Rows for PDUs without a
  // key size still carry 16, a valid one.
  struct {
    const char *name;
    UINT8 code, len, io, oob, auth, size, keypr;
    bool invalid;
  } cases[] = {
      {"pairing request ok", 1, 7, 4, 1, 0x01, 16, 0, false},
      {"key size 7", 1, 7, 3, 0, 0x0D, 7, 0, false},
      {"key size 6", 1, 7, 3, 0, 0x01, 6, 0, true},
      {"key size 17", 2, 7, 3, 0, 0x01, 17, 0, true},
      {"bonding 2", 1, 7, 3, 0, 0x02, 16, 0, true},
      {"bonding 3", 1, 7, 3, 0, 0x03, 16, 0, true},
      {"io cap 5", 1, 7, 5, 0, 0x01, 16, 0, true},
      {"oob 2", 1, 7, 3, 2, 0x01, 16, 0, true},
      {"short request", 1, 6, 3, 0, 0x01, 16, 0, true},
      {"confirm 16 bytes", 3, 16, 0, 0, 0, 16, 0, true},
      {"confirm 17 bytes", 3, 17, 0, 0, 0, 16, 0, false},
      {"public key 64 bytes", 12, 64, 0, 0, 0, 16, 0, true},
      {"keypress 4", 14, 2, 0, 0, 0, 16, 4, false},
      {"keypress 5", 14, 2, 0, 0, 0, 16, 5, true},
      {"reserved 0", 0, 1, 0, 0, 0, 16, 0, true},
      {"reserved 16", 16, 2, 0, 0, 0, 16, 0, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    tSMP_CB cb = {};
    cb.rcvd_cmd_code = c.code, cb.rcvd_cmd_len = c.len;
    cb.peer_io_caps = c.io, cb.peer_oob_flag = c.oob, cb.peer_auth_req = c.auth;
    cb.peer_enc_size = c.size, cb.peer_keypr_notif = c.keypr;
    // The function returns true for a bad PDU, the opposite sense to the key checks.
    EXPECT_EQ(smp_find_cmd_inval_params(&cb), (BOOLEAN)c.invalid);
  }
}

// A peer key is refused when it is off the curve or is the local key sent back.
TEST_F(SmpTest, PeerKeyReflectionRefused) {
  tSMP_CB cb = {};
  cb.loc_publ_key = Pub(kPkaX, kPkaY);
  cb.peer_publ_key = Pub(kPkbX, kPkbY);
  EXPECT_TRUE(smp_check_peer_publ_key(&cb));
  // The local key lies on the curve, so the curve equation alone would accept it; the comparison
  // with loc_publ_key is what refuses it.
  cb.peer_publ_key = cb.loc_publ_key;
  EXPECT_FALSE(smp_check_peer_publ_key(&cb));
  // Both coordinates are in range, but B's x with A's y is not a point on the curve.
  cb.peer_publ_key = Pub(kPkbX, kPkaY);
  EXPECT_FALSE(smp_check_peer_publ_key(&cb));
}

// Every PDU the local side builds: opcode, length and fields, at offset 13.
TEST_F(SmpTest, BuiltPdus) {
  tSMP_CB cb = {};
  cb.loc_io_caps = 4, cb.loc_oob_flag = 0, cb.loc_auth_req = 0x0D, cb.loc_enc_size = 16;
  cb.loc_i_key = 0x07, cb.loc_r_key = 0x05, cb.failure = 0x0C, cb.ediv = 0x1234;
  cb.loc_keypr_notif = 3;
  // Each field gets its own starting value, so a PDU built from the wrong field or with shifted
  // bytes cannot match. The identity key is written to btm_cb because the builder does not take it
  // from the control block.
  for (int i = 0; i < 16; i++) {
    cb.confirm[i] = (UINT8)(0x10 + i), cb.rand[i] = (UINT8)(0x20 + i);
    cb.ltk[i] = (UINT8)(0x30 + i), cb.csrk[i] = (UINT8)(0x40 + i);
    cb.dhkey_check[i] = (UINT8)(0x50 + i), cb.commitm[i] = (UINT8)(0x60 + i);
    btm_cb.devcb.id_keys.irk[i] = (UINT8)(0x70 + i);
  }
  for (int i = 0; i < 8; i++)
    cb.enc_rand[i] = (UINT8)(0x80 + i);
  for (int i = 0; i < 32; i++)
    cb.loc_publ_key.x[i] = (UINT8)i, cb.loc_publ_key.y[i] = (UINT8)(0xA0 + i);
  const BD_ADDR local = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  memcpy(btm_cb.devcb.local_addr, local, BD_ADDR_LEN);

  auto with = [](Bytes head, const UINT8 *p, size_t n) {
    head.insert(head.end(), p, p + n);
    return head;
  };
  Bytes pub = with({0x0C}, cb.loc_publ_key.x, 32);
  pub.insert(pub.end(), cb.loc_publ_key.y, cb.loc_publ_key.y + 32);
  // Multi-byte numbers go out least significant byte first: ediv 0x1234 becomes 34 12, and the
  // local address is reversed behind its type byte. Code 15 is internal: the commitment goes out
  // under the confirm opcode, 0x03.
  struct {
    UINT8 code;
    Bytes want;
  } cases[] = {
      {1, {0x01, 4, 0, 0x0D, 16, 0x07, 0x05}},
      {2, {0x02, 4, 0, 0x0D, 16, 0x07, 0x05}},
      {3, with({0x03}, cb.confirm, 16)},
      {4, with({0x04}, cb.rand, 16)},
      {5, {0x05, 0x0C}},
      {6, with({0x06}, cb.ltk, 16)},
      {7, with({0x07, 0x34, 0x12}, cb.enc_rand, 8)},
      {8, with({0x08}, btm_cb.devcb.id_keys.irk, 16)},
      {9, {0x09, 0x00, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}},
      {10, with({0x0A}, cb.csrk, 16)},
      {11, {0x0B, 0x0D}},
      {12, pub},
      {13, with({0x0D}, cb.dhkey_check, 16)},
      {14, {0x0E, 3}},
      {15, with({0x03}, cb.commitm, 16)},
  };
  for (auto &c : cases) {
    SCOPED_TRACE((int)c.code);
    BT_HDR *p_buf = smp_build_cmd(c.code, &cb);
    ASSERT_NE(p_buf, nullptr);
    EXPECT_EQ(p_buf->offset, 13);
    EXPECT_EQ(p_buf->len, smp_cmd_size(c.code));
    // The PDU starts offset bytes after the BT_HDR, which leaves 13 bytes in front of it for
    // lower-layer headers.
    EXPECT_EQ(B((UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len), c.want);
    // The caller owns the buffer that smp_build_cmd returns, so each pass has to free it.
    GKI_freebuf(p_buf);
  }
  // Codes 0 and 16 lie just outside the buildable range of 1 to 15 and yield no buffer, so there
  // is nothing to free.
  EXPECT_EQ(smp_build_cmd(0, &cb), nullptr);
  EXPECT_EQ(smp_build_cmd(16, &cb), nullptr);
}

}  // namespace
