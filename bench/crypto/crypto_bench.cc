// The crypto toolbox beside OpenSSL in the same run: AES-128 block, AES-CMAC over 16, 64 and
// 1024 bytes, AES-CCM of a 29-byte mesh network PDU, P-256 key pair generation and ECDH.
// Each pair is BM_<op>/zivo and BM_<op>/openssl; the ratio is zivo time / openssl time.
//
// OpenSSL picks its fastest code for this CPU (AES-NI, assembler P-256). Its other code paths
// are chosen with OPENSSL_ia32cap in the environment:
//   OPENSSL_ia32cap="~0x200000200000000"   no AES-NI: the SSSE3 vector-permute AES
//   OPENSSL_ia32cap=""                     no CPU extensions at all: the plain table AES
// Build without sanitizers for timing (e.g. -DZIVO_SANITIZE=OFF, RelWithDebInfo).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <string.h>

#include <vector>

#include "crypto/aes.h"
#include "crypto/aes_cmac.h"
#include "crypto/ccm.h"
#include "crypto/p_256_ecc_pp.h"
#include "gki/gki.h"

namespace {

// ---- AES-128, one block --------------------------------------------------------------------

void BM_Aes128Block_zivo(benchmark::State &state) {
  uint8_t key[16], blk[16];
  RAND_bytes(key, 16);
  RAND_bytes(blk, 16);
  aes_context ctx;
  aes_set_key(key, 16, &ctx);
  for (auto _ : state) {
    aes_encrypt(blk, blk, &ctx);
    benchmark::DoNotOptimize(blk);
  }
  state.SetBytesProcessed(state.iterations() * 16);
}

void BM_Aes128Block_openssl(benchmark::State &state) {
  uint8_t key[16], blk[16];
  RAND_bytes(key, 16);
  RAND_bytes(blk, 16);
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(c, 0);
  int n = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(c, blk, &n, blk, 16);
    benchmark::DoNotOptimize(blk);
  }
  EVP_CIPHER_CTX_free(c);
  state.SetBytesProcessed(state.iterations() * 16);
}

// ---- AES-CMAC ------------------------------------------------------------------------------

void BM_AesCmac_zivo(benchmark::State &state) {
  std::vector<uint8_t> msg(state.range(0));
  BT_OCTET16 key;
  uint8_t tag[16];
  RAND_bytes(key, 16);
  RAND_bytes(msg.data(), (int)msg.size());
  for (auto _ : state) {
    if (!AES_CMAC(key, msg.data(), (UINT16)msg.size(), 16, tag))
      state.SkipWithError("no buffer");
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_AesCmac_openssl(benchmark::State &state) {
  std::vector<uint8_t> msg(state.range(0));
  uint8_t key[16], tag[16];
  size_t tag_len = 0;
  RAND_bytes(key, 16);
  RAND_bytes(msg.data(), (int)msg.size());
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX *c = EVP_MAC_CTX_new(mac);
  char cipher[] = "AES-128-CBC";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(c, key, 16, params);
  for (auto _ : state) {
    // A new key each time, as every CMAC of the stack comes with its own key.
    EVP_MAC_init(c, key, 16, nullptr);
    EVP_MAC_update(c, msg.data(), msg.size());
    EVP_MAC_final(c, tag, &tag_len, sizeof(tag));
    benchmark::DoNotOptimize(tag);
  }
  EVP_MAC_CTX_free(c);
  EVP_MAC_free(mac);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- AES-CCM of a mesh network PDU ---------------------------------------------------------
// 29 bytes: DST (2) and the largest unsegmented transport PDU, 13-byte nonce, 4-byte NetMIC;
// a fresh key schedule per message, as the mesh does.

constexpr int kPduLen = 25;
constexpr int kMicLen = 4;

void BM_CcmMeshPdu_zivo(benchmark::State &state) {
  uint8_t key[16], nonce[13], pdu[kPduLen + kMicLen];
  RAND_bytes(key, 16);
  RAND_bytes(nonce, 13);
  RAND_bytes(pdu, sizeof(pdu));
  for (auto _ : state) {
    ccm_ctx ctx;
    ccm_init_and_key(key, 16, &ctx);
    ccm_encrypt_message(nonce, 13, nullptr, 0, pdu, kPduLen, pdu + kPduLen, kMicLen, &ctx);
    benchmark::DoNotOptimize(pdu);
  }
  state.SetBytesProcessed(state.iterations() * sizeof(pdu));
}

void BM_CcmMeshPdu_openssl(benchmark::State &state) {
  uint8_t key[16], nonce[13], pdu[kPduLen + kMicLen];
  RAND_bytes(key, 16);
  RAND_bytes(nonce, 13);
  RAND_bytes(pdu, sizeof(pdu));
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
  int n = 0;
  for (auto _ : state) {
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kMicLen, nullptr);
    EVP_EncryptInit_ex(c, nullptr, nullptr, key, nonce);
    EVP_EncryptUpdate(c, pdu, &n, pdu, kPduLen);
    EVP_EncryptFinal_ex(c, pdu + kPduLen, &n);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kMicLen, pdu + kPduLen);
    benchmark::DoNotOptimize(pdu);
  }
  EVP_CIPHER_CTX_free(c);
  state.SetBytesProcessed(state.iterations() * sizeof(pdu));
}

// ---- P-256 ---------------------------------------------------------------------------------

// Random scalars below the group order, least significant word first.
std::vector<std::vector<DWORD>> Scalars(int count) {
  EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM *k = BN_new();
  std::vector<std::vector<DWORD>> out;
  for (int i = 0; i < count; i++) {
    BN_rand_range(k, EC_GROUP_get0_order(g));
    uint8_t le[32];
    BN_bn2lebinpad(k, le, 32);
    std::vector<DWORD> w(8);
    memcpy(w.data(), le, 32);
    out.push_back(w);
  }
  BN_free(k);
  EC_GROUP_free(g);
  return out;
}

BIGNUM *ToBn(const std::vector<DWORD> &w) {
  uint8_t le[32];
  memcpy(le, w.data(), 32);
  return BN_lebin2bn(le, 32, nullptr);
}

void BM_P256KeyPair_zivo(benchmark::State &state) {
  p_256_init_curve(KEY_LENGTH_DWORDS_P256);
  const auto scalars = Scalars(64);
  size_t i = 0;
  for (auto _ : state) {
    DWORD k[8];
    memcpy(k, scalars[i++ % scalars.size()].data(), 32);
    Point pub;
    ECC_PM_B_NAF(&pub, &curve_p256.G, k, KEY_LENGTH_DWORDS_P256);
    benchmark::DoNotOptimize(pub);
  }
}

void BM_P256KeyPair_openssl(benchmark::State &state) {
  EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX *bn = BN_CTX_new();
  EC_POINT *pub = EC_POINT_new(g);
  BIGNUM *x = BN_new(), *y = BN_new();
  std::vector<BIGNUM *> ks;
  for (const auto &s : Scalars(64))
    ks.push_back(ToBn(s));
  size_t i = 0;
  for (auto _ : state) {
    EC_POINT_mul(g, pub, ks[i++ % ks.size()], nullptr, nullptr, bn);
    EC_POINT_get_affine_coordinates(g, pub, x, y, bn);
    benchmark::DoNotOptimize(x);
  }
  for (BIGNUM *k : ks)
    BN_free(k);
  BN_free(x);
  BN_free(y);
  EC_POINT_free(pub);
  BN_CTX_free(bn);
  EC_GROUP_free(g);
}

void BM_P256Ecdh_zivo(benchmark::State &state) {
  p_256_init_curve(KEY_LENGTH_DWORDS_P256);
  const auto scalars = Scalars(64);
  // The peer's public key.
  DWORD k0[8];
  memcpy(k0, scalars[0].data(), 32);
  Point peer;
  ECC_PM_B_NAF(&peer, &curve_p256.G, k0, KEY_LENGTH_DWORDS_P256);
  size_t i = 0;
  for (auto _ : state) {
    DWORD k[8];
    memcpy(k, scalars[i++ % scalars.size()].data(), 32);
    Point p = peer, dh;
    ECC_PM_B_NAF(&dh, &p, k, KEY_LENGTH_DWORDS_P256);
    benchmark::DoNotOptimize(dh);
  }
}

void BM_P256Ecdh_openssl(benchmark::State &state) {
  EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX *bn = BN_CTX_new();
  EC_POINT *peer = EC_POINT_new(g), *dh = EC_POINT_new(g);
  BIGNUM *x = BN_new(), *y = BN_new();
  std::vector<BIGNUM *> ks;
  for (const auto &s : Scalars(64))
    ks.push_back(ToBn(s));
  EC_POINT_mul(g, peer, ks[0], nullptr, nullptr, bn);
  size_t i = 0;
  for (auto _ : state) {
    EC_POINT_mul(g, dh, nullptr, peer, ks[i++ % ks.size()], bn);
    EC_POINT_get_affine_coordinates(g, dh, x, y, bn);
    benchmark::DoNotOptimize(x);
  }
  for (BIGNUM *k : ks)
    BN_free(k);
  BN_free(x);
  BN_free(y);
  EC_POINT_free(peer);
  EC_POINT_free(dh);
  BN_CTX_free(bn);
  EC_GROUP_free(g);
}

}  // namespace

BENCHMARK(BM_Aes128Block_zivo);
BENCHMARK(BM_Aes128Block_openssl);
BENCHMARK(BM_AesCmac_zivo)->Arg(16)->Arg(64)->Arg(1024);
BENCHMARK(BM_AesCmac_openssl)->Arg(16)->Arg(64)->Arg(1024);
BENCHMARK(BM_CcmMeshPdu_zivo);
BENCHMARK(BM_CcmMeshPdu_openssl);
BENCHMARK(BM_P256KeyPair_zivo);
BENCHMARK(BM_P256KeyPair_openssl);
BENCHMARK(BM_P256Ecdh_zivo);
BENCHMARK(BM_P256Ecdh_openssl);

int main(int argc, char **argv) {
  // The CMAC work areas come from the buffer pools.
  GKI_init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
