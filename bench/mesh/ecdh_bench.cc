// The provisioning P-256 functions beside OpenSSL in the same run: the public key of a private
// key, the ECDH secret of a peer key, and the check of a peer public key. They run on the stack
// task, which also carries audio and ACL data: goal under 5 ms each. Each pair is
// BM_ecdh_<op>/zivo and BM_ecdh_<op>/openssl.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <vector>

#include "mesh/core/ecdh.h"

namespace {

struct Keys {
  std::vector<std::vector<uint8_t>> priv, pub;
};

// Private keys below the group order and their public keys, from OpenSSL.
const Keys &TestKeys() {
  static Keys k = [] {
    Keys out;
    EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX *bn = BN_CTX_new();
    BIGNUM *d = BN_new(), *x = BN_new(), *y = BN_new();
    EC_POINT *p = EC_POINT_new(g);
    for (int i = 0; i < 16; i++) {
      BN_rand_range(d, EC_GROUP_get0_order(g));
      EC_POINT_mul(g, p, d, nullptr, nullptr, bn);
      EC_POINT_get_affine_coordinates(g, p, x, y, bn);
      std::vector<uint8_t> priv(32), pub(64);
      BN_bn2binpad(d, priv.data(), 32);
      BN_bn2binpad(x, pub.data(), 32);
      BN_bn2binpad(y, pub.data() + 32, 32);
      out.priv.push_back(priv);
      out.pub.push_back(pub);
    }
    EC_POINT_free(p);
    BN_free(d);
    BN_free(x);
    BN_free(y);
    BN_CTX_free(bn);
    EC_GROUP_free(g);
    return out;
  }();
  return k;
}

void BM_ecdh_create_pub_key_zivo(benchmark::State &state) {
  const Keys &k = TestKeys();
  ecdh_init_curve();
  uint8_t pub[64];
  size_t i = 0;
  for (auto _ : state) {
    ecdh_create_pub_key(k.priv[i++ % k.priv.size()].data(), pub);
    benchmark::DoNotOptimize(pub);
  }
}

void BM_ecdh_calc_secret_zivo(benchmark::State &state) {
  const Keys &k = TestKeys();
  ecdh_init_curve();
  uint8_t secret[32];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ecdh_calc_secret(k.pub[i % k.pub.size()].data(), k.priv[(i + 1) % k.priv.size()].data(),
                         secret));
    i++;
  }
}

void BM_ecdh_validate_pub_key_zivo(benchmark::State &state) {
  const Keys &k = TestKeys();
  ecdh_init_curve();
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(ecdh_validate_pub_key(k.pub[i++ % k.pub.size()].data()));
}

// OpenSSL: the same three on EC_POINT, with the conversions from and to octet strings.
struct Ossl {
  EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX *bn = BN_CTX_new();
  BIGNUM *d = BN_new(), *x = BN_new(), *y = BN_new();
  EC_POINT *p = EC_POINT_new(g), *q = EC_POINT_new(g);
  ~Ossl() {
    EC_POINT_free(p);
    EC_POINT_free(q);
    BN_free(d);
    BN_free(x);
    BN_free(y);
    BN_CTX_free(bn);
    EC_GROUP_free(g);
  }
  bool SetPoint(const std::vector<uint8_t> &pub) {
    BN_bin2bn(pub.data(), 32, x);
    BN_bin2bn(pub.data() + 32, 32, y);
    return EC_POINT_set_affine_coordinates(g, p, x, y, bn) == 1 &&
           EC_POINT_is_on_curve(g, p, bn) == 1;
  }
};

void BM_ecdh_create_pub_key_openssl(benchmark::State &state) {
  const Keys &k = TestKeys();
  Ossl o;
  uint8_t pub[64];
  size_t i = 0;
  for (auto _ : state) {
    BN_bin2bn(k.priv[i++ % k.priv.size()].data(), 32, o.d);
    EC_POINT_mul(o.g, o.q, o.d, nullptr, nullptr, o.bn);
    EC_POINT_get_affine_coordinates(o.g, o.q, o.x, o.y, o.bn);
    BN_bn2binpad(o.x, pub, 32);
    BN_bn2binpad(o.y, pub + 32, 32);
    benchmark::DoNotOptimize(pub);
  }
}

void BM_ecdh_calc_secret_openssl(benchmark::State &state) {
  const Keys &k = TestKeys();
  Ossl o;
  uint8_t secret[32];
  size_t i = 0;
  for (auto _ : state) {
    o.SetPoint(k.pub[i % k.pub.size()]);
    BN_bin2bn(k.priv[(i + 1) % k.priv.size()].data(), 32, o.d);
    EC_POINT_mul(o.g, o.q, nullptr, o.p, o.d, o.bn);
    EC_POINT_get_affine_coordinates(o.g, o.q, o.x, nullptr, o.bn);
    BN_bn2binpad(o.x, secret, 32);
    benchmark::DoNotOptimize(secret);
    i++;
  }
}

void BM_ecdh_validate_pub_key_openssl(benchmark::State &state) {
  const Keys &k = TestKeys();
  Ossl o;
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(o.SetPoint(k.pub[i++ % k.pub.size()]));
}

}  // namespace

BENCHMARK(BM_ecdh_create_pub_key_zivo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ecdh_create_pub_key_openssl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ecdh_calc_secret_zivo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ecdh_calc_secret_openssl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ecdh_validate_pub_key_zivo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ecdh_validate_pub_key_openssl)->Unit(benchmark::kMicrosecond);
