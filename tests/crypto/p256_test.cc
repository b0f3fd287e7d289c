// P-256: field arithmetic against OpenSSL's BIGNUM, the scalar multiplication against the
// curve's known multiples, the Bluetooth Core specification's sample keys and OpenSSL's
// EC_POINT_mul, and the conversions.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <string.h>

#include <array>

#include "crypto/p_256_ecc_pp.h"
#include "crypto_test_util.h"

namespace {

// A 256-bit number as eight 32-bit words, the form in which the code under test takes its
// operands.
typedef std::array<DWORD, 8> Num;

// The field prime p, the group order n and the generator's coordinates, most significant digit
// first. Coordinates are reduced modulo p, scalars modulo n.
const char kP[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const char kN[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const char kGx[] = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const char kGy[] = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

// Big-endian hex (64 digits) to words, word 0 least significant.
Num N(const std::string &hex) {
  // The loop reads 32 octets, so the string needs all 64 digits, leading zeros included.
  const Bytes b = Hex(hex);
  Num n{};
  // The last octet goes to the low byte of word 0 and the first to the high byte of word 7. A
  // string ending in "02" therefore gives n[0] a low byte of 2.
  for (int i = 0; i < 32; i++)
    n[i / 4] |= (DWORD)b[31 - i] << (8 * (i % 4));
  return n;
}

// The inverse of N. It gives exactly 64 lower-case digits, so numbers can be compared as strings.
std::string H(const DWORD *n) {
  uint8_t b[32];
  for (int i = 0; i < 32; i++)
    b[31 - i] = (uint8_t)(n[i / 4] >> (8 * (i % 4)));
  return ToHex(b, 32);
}
std::string H(const Num &n) {
  return H(n.data());
}

// The reference side of the tests. Numbers go in and out as big-endian hex, which keeps OpenSSL's
// types out of the test bodies; the object owns its group, its scratch context, p and n, and frees
// them at the end.
class OsslP256 {
 public:
  OsslP256() : group_(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)), bn_(BN_CTX_new()) {
    p_ = Bn(kP);
    n_ = Bn(kN);
  }
  ~OsslP256() {
    BN_free(p_);
    BN_free(n_);
    BN_CTX_free(bn_);
    EC_GROUP_free(group_);
  }
  // Returns a new BIGNUM that the caller must free.
  BIGNUM *Bn(const std::string &hex) {
    const Bytes b = Hex(hex);
    return BN_bin2bn(b.data(), (int)b.size(), nullptr);
  }
  // Pads to 32 octets, because BN_bn2bin would drop leading zeros and the strings would no longer
  // match those from H. The value must be below 2^256.
  static std::string Str(const BIGNUM *b) {
    uint8_t buf[32];
    BN_bn2binpad(b, buf, 32);
    return ToHex(buf, 32);
  }
  // k * (x, y), or k * G when x is empty. Returns "x:y" in hex, or "inf".
  std::string Mul(const std::string &k, const std::string &x = "", const std::string &y = "") {
    BIGNUM *bk = Bn(k);
    EC_POINT *r = EC_POINT_new(group_);
    if (x.empty()) {
      // EC_POINT_mul computes a multiple of the generator plus a multiple of a given point. Here
      // the second term is left out with null arguments, and in the other branch the first one is.
      EC_POINT_mul(group_, r, bk, nullptr, nullptr, bn_);
    } else {
      BIGNUM *bx = Bn(x), *by = Bn(y);
      EC_POINT *pt = EC_POINT_new(group_);
      // OpenSSL refuses coordinates that are not on the curve, so this also catches a bad public
      // key produced by the code under test.
      EXPECT_EQ(EC_POINT_set_affine_coordinates(group_, pt, bx, by, bn_), 1);
      EC_POINT_mul(group_, r, nullptr, pt, bk, bn_);
      EC_POINT_free(pt);
      BN_free(bx);
      BN_free(by);
    }
    std::string out = "inf";
    // The point at infinity has no affine coordinates, so it must be handled before they are asked
    // for.
    if (!EC_POINT_is_at_infinity(group_, r)) {
      BIGNUM *rx = BN_new(), *ry = BN_new();
      EC_POINT_get_affine_coordinates(group_, r, rx, ry, bn_);
      out = Str(rx) + ":" + Str(ry);
      BN_free(rx);
      BN_free(ry);
    }
    EC_POINT_free(r);
    BN_free(bk);
    return out;
  }
  // A random scalar in [1, n - 1].
  std::string RandomScalar() {
    BIGNUM *k = BN_new();
    // BN_rand_range yields values from 0 to n - 1, so only zero has to be drawn again.
    do {
      BN_rand_range(k, n_);
    } while (BN_is_zero(k));
    std::string s = Str(k);
    BN_free(k);
    return s;
  }
  // (a op b) mod p through BIGNUM.
  std::string ModMul(const std::string &a, const std::string &b) { return Op(a, b, 0); }
  std::string ModAdd(const std::string &a, const std::string &b) { return Op(a, b, 1); }
  std::string ModSub(const std::string &a, const std::string &b) { return Op(a, b, 2); }
  // The argument must not be 0 modulo p, which has no inverse. Callers skip that value.
  std::string ModInv(const std::string &a) {
    BIGNUM *ba = Bn(a), *r = BN_new();
    BN_mod_inverse(r, ba, p_, bn_);
    std::string s = Str(r);
    BN_free(ba);
    BN_free(r);
    return s;
  }
  // Unlike RandomScalar this may return 0, which is a valid field element.
  std::string RandomBelowP() {
    BIGNUM *k = BN_new();
    BN_rand_range(k, p_);
    std::string s = Str(k);
    BN_free(k);
    return s;
  }

 private:
  // Does the work for the three wrappers above: 0 multiplies, 1 adds, 2 subtracts. The results lie
  // in 0 to p - 1, also when b is larger than a.
  std::string Op(const std::string &a, const std::string &b, int op) {
    BIGNUM *ba = Bn(a), *bb = Bn(b), *r = BN_new();
    if (op == 0)
      BN_mod_mul(r, ba, bb, p_, bn_);
    if (op == 1)
      BN_mod_add(r, ba, bb, p_, bn_);
    if (op == 2)
      BN_mod_sub(r, ba, bb, p_, bn_);
    std::string s = Str(r);
    BN_free(ba);
    BN_free(bb);
    BN_free(r);
    return s;
  }
  EC_GROUP *group_;
  BN_CTX *bn_;
  BIGNUM *p_, *n_;
};

class P256 : public ::testing::Test {
 protected:
  // Fills the global curve_p256 before each test. The point and field operations depend on that
  // record.
  void SetUp() override { ASSERT_EQ(p_256_init_curve(KEY_LENGTH_DWORDS_P256), &curve_p256); }

  // n * (x, y) through ECC_PM_B_NAF, or n * G when x is empty; "x:y" in hex.
  std::string Mul(const std::string &n, const std::string &x = "", const std::string &y = "") {
    // A private copy, since the multiplication counts the scalar down to zero and the caller's
    // string is needed again for the reference.
    Num k = N(n);
    // For the generator, in points into the shared curve record itself and not at a copy. That is
    // why a later test checks that G is unchanged.
    Point q, p, *in = &p;
    if (x.empty()) {
      in = &curve_p256.G;
    } else {
      Num px = N(x), py = N(y);
      memcpy(p.x, px.data(), 32);
      memcpy(p.y, py.data(), 32);
      memset(p.z, 0xEE, sizeof(p.z));  // ECC_PM_B_NAF sets it to 1 itself
    }
    ECC_PM_B_NAF(&q, in, k.data(), KEY_LENGTH_DWORDS_P256);
    EXPECT_TRUE(MP_isZero(k.data(), KEY_LENGTH_DWORDS_P256)) << "the scalar is consumed";
    // Infinity comes out here as two zero coordinates, while OsslP256::Mul says "inf". Scalars
    // that are multiples of n therefore cannot be compared between the two directly.
    return H(q.x) + ":" + H(q.y);
  }

  OsslP256 ossl_;
};

TEST_F(P256, CurveRecordHoldsTheDomainParameters) {
  EXPECT_EQ(H(curve_p256.p), kP);
  EXPECT_EQ(H(curve_p256.b), "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b");
  EXPECT_EQ(H(curve_p256.G.x), kGx);
  EXPECT_EQ(H(curve_p256.G.y), kGy);
  EXPECT_EQ(curve_p256.a_minus3, 1);
  // Checked against OpenSSL's generator.
  EXPECT_EQ(ossl_.Mul(std::string(63, '0') + "1"), std::string(kGx) + ":" + kGy);
  // 6 is a length in words. Only the 8-word curve exists.
  EXPECT_EQ(p_256_init_curve(6), nullptr);
}

TEST_F(P256, KnownMultiplesOfTheGenerator) {
  const std::string one = std::string(63, '0') + "1", two = std::string(63, '0') + "2";
  const std::string g = std::string(kGx) + ":" + kGy;
  const std::string g2 =
      "7cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978:"
      "07775510db8ed040293d9ac69f7430dbba7dade63ce982299e04b79d227873d1";
  ASSERT_EQ(ossl_.Mul(two), g2);
  // The negative of (x, y) is (x, p - y), computed here as 0 - y modulo p. As nG is infinity, (n -
  // 1)G must equal this point.
  const std::string minus_g = std::string(kGx) + ":" + ossl_.ModSub(std::string(64, '0'), kGy);
  const std::string n_minus_1 = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
  ASSERT_EQ(ossl_.Mul(n_minus_1), minus_g);

  const std::string zero_point = std::string(64, '0') + ":" + std::string(64, '0');
  EXPECT_EQ(Mul(one), g);
  EXPECT_EQ(Mul(two), g2);
  EXPECT_EQ(Mul(n_minus_1), minus_g);
  EXPECT_EQ(Mul(kN), zero_point);                    // n G is the point at infinity
  EXPECT_EQ(Mul(std::string(64, '0')), zero_point);  // so is 0 G
  // The generator record stays affine and unchanged.
  EXPECT_EQ(H(curve_p256.G.x), kGx);
  EXPECT_EQ(H(curve_p256.G.z), std::string(63, '0') + "1");
}

TEST_F(P256, BluetoothCoreSampleKeysAndDhKey) {
  // Bluetooth Core specification, Vol 3 Part H, P-256 sample data (most significant first).
  const std::string priv_a = "3f49f6d4a3c55f3874c9b3e3d2103f504aff607beb40b7995899b8a6cd3c1abd";
  const std::string pub_a =
      "20b003d2f297be2c5e2c83a7e9f9a5b9eff49111acf4fddbcc0301480e359de6:"
      "dc809c49652aeb6d63329abf5a52155c766345c28fed3024741c8ed01589d28b";
  const std::string priv_b = "55188b3d32f6bb9a900afcfbeed4e72a59cb9ac2f19d7cfb6b4fdd49f47fc5fd";
  const std::string pub_b =
      "1ea1f0f01faf1d9609592284f19e4c0047b58afd8615a69f559077b22faaa190:"
      "4c55f33e429dad377356703a9ab85160472d1130e28e36765f89aff915b1214a";
  const std::string dhkey = "ec0234a357c8ad05341010a60a397d9b99796b13b4f866f1868d34f373bfa698";
  ASSERT_EQ(ossl_.Mul(priv_a), pub_a);
  ASSERT_EQ(ossl_.Mul(priv_b), pub_b);
  // The shared secret is the x coordinate alone. In "x:y" the first 64 characters are x, and
  // offset 65 skips the colon to reach y.
  ASSERT_EQ(ossl_.Mul(priv_a, pub_b.substr(0, 64), pub_b.substr(65)).substr(0, 64), dhkey);

  EXPECT_EQ(Mul(priv_a), pub_a);
  EXPECT_EQ(Mul(priv_b), pub_b);
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret.
  EXPECT_EQ(Mul(priv_a, pub_b.substr(0, 64), pub_b.substr(65)).substr(0, 64), dhkey);
  EXPECT_EQ(Mul(priv_b, pub_a.substr(0, 64), pub_a.substr(65)).substr(0, 64), dhkey);

  // Callers keep 32-byte values least significant byte first and copy them straight into
  // words: the same numbers.
  const Bytes le = Reversed(Hex(priv_a));
  DWORD k[8];
  memcpy(k, le.data(), 32);
  EXPECT_EQ(H(k), priv_a);
}

TEST_F(P256, RandomKeyPairsAndSharedSecretsAgreeWithOpenssl) {
  for (int i = 0; i < 128; i++) {
    // The private scalars lie in 1 to n - 1, so neither the public keys nor the shared point can
    // be infinity, and the strings from both sides are comparable.
    const std::string a = ossl_.RandomScalar(), b = ossl_.RandomScalar();
    const std::string pub_a = Mul(a), pub_b = Mul(b);
    ASSERT_EQ(pub_a, ossl_.Mul(a)) << a;
    ASSERT_EQ(pub_b, ossl_.Mul(b)) << b;
    const std::string s1 = Mul(a, pub_b.substr(0, 64), pub_b.substr(65));
    const std::string s2 = Mul(b, pub_a.substr(0, 64), pub_a.substr(65));
    ASSERT_EQ(s1, s2);
    ASSERT_EQ(s1, ossl_.Mul(a, pub_b.substr(0, 64), pub_b.substr(65))) << a << " " << b;
  }
}

TEST_F(P256, ScalarsAtTheTopOfTheRange) {
  // Scalars up to 2^256 - 1 (the recoding needs a digit above bit 255) and the multiples that
  // pass through the group order.
  const char *scalars[] = {
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd",
      "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552",  // n + 1
      "8000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000003",
  };
  // Scalars of n or more are not reduced beforehand: n + 1 must simply give G. None of the values
  // is a multiple of n, so both sides return real coordinates.
  for (const char *k : scalars)
    EXPECT_EQ(Mul(k), ossl_.Mul(k)) << k;
}

TEST_F(P256, NafDigitsRecodeTheScalar) {
  for (int i = 0; i < 50; i++) {
    // Round 0 uses 2^256 - 1, the longest case. It recodes as 2^256 minus 1, a digit 1 at position
    // 256 and a digit -1 at position 0, which makes 257 digits.
    const std::string hex = i == 0 ? std::string(64, 'f') : ToHex(RandomBytes(32));
    Num k = N(hex);
    // Four 2-bit digits fit in one octet, so 257 digits need 65 octets.
    UINT8 naf[65] = {};
    UINT32 num = 0;
    ECC_NAF(naf, &num, k.data(), 8);
    EXPECT_TRUE(MP_isZero(k.data(), 8));
    // Sum of digit * 2^i, most significant first, in a BIGNUM; no two adjacent non-zero.
    BIGNUM *v = BN_new();
    BN_zero(v);
    int prev = 0;
    // Rebuilds the scalar by doubling and adding the next digit. For 7 the digits are 1, 0, 0, -1,
    // and v runs through 1, 2, 4 and 8 - 1 = 7.
    for (UINT32 d = num; d-- > 0;) {
      BN_lshift1(v, v);
      // The codes are 0 for zero, 1 for one and 3 for minus one. Code 2 has no meaning and must
      // not appear.
      const int digit = (naf[d / 4] >> (2 * (d % 4))) & 3;
      ASSERT_NE(digit, 2);
      if (digit == 1)
        BN_add_word(v, 1);
      if (digit == 3)
        BN_sub_word(v, 1);
      // No two neighbouring digits may both be non-zero. This is what defines the form and keeps
      // the number of point additions low.
      ASSERT_FALSE(digit && prev) << "adjacent digits";
      prev = digit;
    }
    EXPECT_EQ(OsslP256::Str(v), hex);
    EXPECT_LE(num, 257u);
    BN_free(v);
  }
}

TEST_F(P256, FieldOperationsAgreeWithBignum) {
  const std::string pm1 = "ffffffff00000001000000000000000000000000fffffffffffffffffffffffe";
  // Edge values: 0, 1, p - 1, p - 2, a number with only its top bit set, and one with a long run
  // of ones between zeros to stress carries. All are below p, as the reduced operands must be.
  const std::string edges[] = {std::string(64, '0'),
                               std::string(63, '0') + "1",
                               pm1,
                               "ffffffff00000001000000000000000000000000fffffffffffffffffffffffd",
                               "8000000000000000000000000000000000000000000000000000000000000000",
                               "00000000ffffffffffffffffffffffffffffffff000000000000000000000000"};
  std::vector<std::string> vals(std::begin(edges), std::end(edges));
  for (int i = 0; i < 300; i++)
    vals.push_back(ossl_.RandomBelowP());
  for (size_t i = 0; i < vals.size(); i++) {
    // With 306 values, the step of 7 shares no factor with the count, so every value serves
    // exactly once as the second operand.
    const std::string &a = vals[i], &b = vals[(i * 7 + 3) % vals.size()];
    Num na = N(a), nb = N(b), c{};
    MP_MersennsMultMod(c.data(), na.data(), nb.data(), 8);
    ASSERT_EQ(H(c), ossl_.ModMul(a, b)) << a << " * " << b;
    MP_MersennsSquaMod(c.data(), na.data(), 8);
    ASSERT_EQ(H(c), ossl_.ModMul(a, a)) << a;
    MP_AddMod(c.data(), na.data(), nb.data(), 8);
    ASSERT_EQ(H(c), ossl_.ModAdd(a, b));
    MP_SubMod(c.data(), na.data(), nb.data(), 8);
    ASSERT_EQ(H(c), ossl_.ModSub(a, b));
    MP_LShiftMod(c.data(), na.data(), 8);
    ASSERT_EQ(H(c), ossl_.ModAdd(a, a));
    // Results may overwrite an operand.
    Num d = na;
    // The point formulas may want to save temporaries, so a result written over its own operand
    // must come out the same.
    MP_MersennsMultMod(d.data(), d.data(), nb.data(), 8);
    ASSERT_EQ(H(d), ossl_.ModMul(a, b));
    // Zero is left out because the reference has no inverse for it. The next test checks what
    // MP_InvMod returns in that case.
    if (a != std::string(64, '0')) {
      // MP_InvMod destroys its input, so it gets a copy.
      Num u = na;
      MP_InvMod(c.data(), u.data(), 8);
      ASSERT_EQ(H(c), ossl_.ModInv(a)) << a;
    }
  }
}

TEST_F(P256, FastReductionAndInversionEdges) {
  // (p - 1)^2 mod p = 1.
  Num pm1 = N("ffffffff00000001000000000000000000000000fffffffffffffffffffffffe");
  DWORD prod[16], c[8];
  MP_Mult(prod, pm1.data(), pm1.data(), 8);
  MP_FastMod_P256(c, prod);
  EXPECT_EQ(H(c), std::string(63, '0') + "1");
  // The largest 16-word value and zero.
  DWORD all[16];
  memset(all, 0xFF, sizeof(all));
  MP_FastMod_P256(c, all);
  BIGNUM *big = BN_new(), *p = BN_new(), *r = BN_new();
  BN_CTX *ctx = BN_CTX_new();
  // Setting bit 512 and subtracting 1 gives 2^512 - 1, the same number as sixteen words of ones.
  // It is larger than any product of two reduced operands.
  BN_set_bit(big, 512);
  BN_sub_word(big, 1);
  const Bytes pb = Hex(kP);
  BN_bin2bn(pb.data(), 32, p);
  BN_mod(r, big, p, ctx);
  EXPECT_EQ(H(c), OsslP256::Str(r));
  BN_free(big);
  BN_free(p);
  BN_free(r);
  BN_CTX_free(ctx);
  memset(all, 0, sizeof(all));
  MP_FastMod_P256(c, all);
  EXPECT_EQ(H(c), std::string(64, '0'));

  // Inverses: 1 -> 1, p - 1 -> p - 1, 0 -> 0; the input is consumed.
  Num one = N(std::string(63, '0') + "1"), inv{};
  MP_InvMod(inv.data(), one.data(), 8);
  EXPECT_EQ(H(inv), std::string(63, '0') + "1");
  Num u = pm1;
  MP_InvMod(inv.data(), u.data(), 8);
  EXPECT_EQ(H(inv), H(pm1));
  EXPECT_TRUE(MP_isZero(u.data(), 8));
  Num z{};
  MP_InvMod(inv.data(), z.data(), 8);
  EXPECT_EQ(H(inv), std::string(64, '0'));
}

TEST(P256Words, IntegerHelpers) {
  // a is 2^33 - 1 and b is 2^33. The low word of a is the larger one, so a comparison that started
  // from word 0 would give the wrong order.
  Num a = N("00000000000000000000000000000000000000000000000000000001ffffffff");
  Num b = N("0000000000000000000000000000000000000000000000000000000200000000");
  EXPECT_EQ(MP_CMP(a.data(), b.data(), 8), -1);
  EXPECT_EQ(MP_CMP(b.data(), a.data(), 8), 1);
  EXPECT_EQ(MP_CMP(a.data(), a.data(), 8), 0);
  EXPECT_EQ(MP_MostSignDWORDs(a.data(), 8), 2u);
  EXPECT_EQ(MP_MostSignBits(a.data(), 8), 33u);
  EXPECT_EQ(MP_MostSignBits(b.data(), 8), 34u);
  EXPECT_EQ(MP_DWORDBits(0), 0u);
  EXPECT_EQ(MP_DWORDBits(0x80000000u), 32u);
  Num z{};
  EXPECT_EQ(MP_MostSignBits(z.data(), 8), 0u);
  EXPECT_EQ(MP_isZero(z.data(), 0), 1);
  // Bit 32 is the lowest bit of word 1, so this checks the step from one word to the next.
  EXPECT_EQ(isBitOne(a.data(), 32), 1);
  EXPECT_EQ(isBitOne(a.data(), 33), 0);

  Num top = N(std::string(64, 'f')), c{};
  // Add, subtract and left shift return the bit that leaves the top word: the carry of 2^256 - 1 +
  // 1, the borrow of 0 - 1, and the bit shifted out.
  EXPECT_EQ(MP_Add(c.data(), top.data(), N(std::string(63, '0') + "1").data(), 8), 1u);
  EXPECT_TRUE(MP_isZero(c.data(), 8));
  EXPECT_EQ(MP_Sub(c.data(), z.data(), N(std::string(63, '0') + "1").data(), 8), 1u);
  EXPECT_EQ(H(c), std::string(64, 'f'));
  EXPECT_EQ(MP_LShift(c.data(), top.data(), 8), 1u);
  EXPECT_EQ(H(c), std::string(63, 'f') + "e");
  // The right shift brings in a zero at the top, so the bit lost by the left shift does not return
  // and the first digit becomes 7.
  MP_RShift(c.data(), c.data(), 8);
  EXPECT_EQ(H(c), "7" + std::string(63, 'f'));
}

TEST(P256Words, NoCurveButP256) {
  // No 6-word curve: the modular and point operations leave their results alone for any
  // length but 8.
  EXPECT_EQ(p_256_init_curve(6), nullptr);
  DWORD a[8] = {5, 0, 0, 0, 0, 0, 0, 0}, b[8] = {7}, c[8], u[8] = {3};
  // Includes 7 and 9, the lengths right next to the valid one. The pattern in c must survive all
  // six calls.
  for (UINT32 len : {0u, 6u, 7u, 9u}) {
    memset(c, 0xEE, sizeof(c));
    MP_AddMod(c, a, b, len);
    MP_SubMod(c, a, b, len);
    MP_LShiftMod(c, a, len);
    MP_MersennsMultMod(c, a, b, len);
    MP_MersennsSquaMod(c, a, len);
    MP_InvMod(c, u, len);
    for (DWORD w : c)
      ASSERT_EQ(w, 0xEEEEEEEEu) << len;
    Point q, p;
    memset(&q, 0xEE, sizeof(q));
    memset(&p, 0, sizeof(p));
    ECC_PM_B_NAF(&q, &p, a, len);
    EXPECT_EQ(q.x[0], 0xEEEEEEEEu);
  }
}

TEST(P256Words, ConversionsFromOctetsAndHex) {
  // Big-endian octets: word 0 from the last four, a short leading group in the top word.
  const Bytes oct = Hex("0a0b0c 01020304 05060708");
  DWORD w[4] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
  // Returns the number of words written. The 11 octets split into 3 + 4 + 4, so the top word is
  // filled up with a zero octet.
  EXPECT_EQ(mpConvFromOctets(w, 4, oct.data(), (int)oct.size()), 3);
  EXPECT_EQ(w[0], 0x05060708u);
  EXPECT_EQ(w[1], 0x01020304u);
  EXPECT_EQ(w[2], 0x000a0b0cu);
  EXPECT_EQ(w[3], 0xEEEEEEEEu);  // above the converted words: untouched
  // With room for one word, the least significant one is kept.
  EXPECT_EQ(mpConvFromOctets(w, 1, oct.data(), (int)oct.size()), 1);
  EXPECT_EQ(mpConvFromOctets(w, 4, oct.data(), 0), 0);
  EXPECT_EQ(mpConvFromOctets(w, 0, oct.data(), 3), 0);

  // Hex text: either case, other characters skipped, at most 48 characters.
  DWORD a[8];
  memset(a, 0xEE, sizeof(a));
  // 48 characters are 24 octets, or 6 words. The two words above them are cleared, unlike in
  // mpConvFromOctets, which leaves higher words alone.
  EXPECT_EQ(mpConvFromHex(a, 8, "0102030405060708090A0b0C0d0E0f101112131415161718"), 6);
  EXPECT_EQ(a[0], 0x15161718u);
  EXPECT_EQ(a[5], 0x01020304u);
  EXPECT_EQ(a[6], 0u);
  EXPECT_EQ(a[7], 0u);
  memset(a, 0xEE, sizeof(a));
  EXPECT_EQ(mpConvFromHex(a, 8, "12:34:56:78"), 6);  // 11 characters, 5 bytes of work area
  EXPECT_EQ(a[0], 0x12345678u);
  for (int i = 1; i < 8; i++)
    EXPECT_EQ(a[i], 0u);
  memset(a, 0xEE, sizeof(a));
  EXPECT_EQ(mpConvFromHex(a, 8, "7"), 6);
  for (DWORD x : a)
    EXPECT_EQ(x, 0u);

  // Over 48 characters: refused, nothing converted.
  memset(a, 0xEE, sizeof(a));
  // These are 50 characters, two over the limit. The return value is 0, but the result words are
  // still cleared.
  EXPECT_EQ(mpConvFromHex(a, 8, "0102030405060708090a0b0c0d0e0f10111213141516171819"), 0);
  for (DWORD x : a)
    EXPECT_EQ(x, 0u);

  // Never beyond ndigits words.
  DWORD small[3] = {1, 2, 3};
  // The 12 octets would fill three words, but only the lowest two are stored. The return value
  // remains 6, so it does not tell how many words were written.
  EXPECT_EQ(mpConvFromHex(small, 2, "0102030405060708090a0b0c"), 6);
  EXPECT_EQ(small[0], 0x090a0b0cu);
  EXPECT_EQ(small[1], 0x05060708u);
  EXPECT_EQ(small[2], 3u);
  EXPECT_EQ(mpConvFromHex(small, 0, "0102"), 6);
  EXPECT_EQ(small[2], 3u);
}

}  // namespace
