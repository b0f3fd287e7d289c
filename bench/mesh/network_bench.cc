/* The network layer's receive path at a node with four network keys: PDUs whose NID is none
 * of the node's (dropped after one compare per key), and PDUs of its own network to its own
 * address (deobfuscated, decrypted, checked against the cache and handed up), 64 distinct ones
 * in turn so that the cache never answers for them. Beside it, OpenSSL's AES-128-CCM
 * decryption of the same PDU's encrypted part, key set per message. Goal: at least 20,000
 * own-network PDUs per second, and within three times OpenSSL's time. */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <string.h>

#include <vector>

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/network_layer.h"

namespace {

constexpr UINT16 kNode = 0x1201;
tavra_bt_mesh_core_config_t g_cfg;

UINT16 KeepNothing(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len, tavra_result_t *p_result) {
  *p_result = 0;
  return write ? len : 0;
}

struct Pdu {
  std::vector<UINT8> bytes;
};

/* The node, its four keys, and 64 PDUs to it under the key of slot 3. */
std::vector<Pdu> StartNode(bool foreign) {
  tavra_bt_mesh_core_set_trace_level(0xFFFFFFFF, 0);
  tavra_bt_mesh_core_net_key_max_num = 4;
  tavra_bt_mesh_core_app_key_max_num = 8;
  g_cfg.replay_cache_size = 200;
  g_cfg.elements_num = 1;
  mesh_core_config = &g_cfg;
  mesh_core_nvram_access_cb = KeepNothing;
  mesh_node_alloc_key_tables();
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
  mesh_set_dev_addr(kNode);
  mesh_set_iv_index(0x12345678);
  for (UINT8 i = 0; i < 4; i++) {
    UINT8 key[16];
    memset(key, 0x40 + i, sizeof(key));
    mesh_set_net_key(i, key, i);
  }
  mesh_sec_material_t m = node_nv_net_key[3].sec_material;
  if (foreign) {
    while (network_layer_has_nid(m.nid))
      m.nid = UINT8((m.nid + 1) & 0x7F);
  }
  std::vector<Pdu> pdus;
  for (UINT32 seq = 1; seq <= 64; seq++) {
    UINT8 p[MESH_NET_PDU_MAX] = {UINT8(m.nid), 5, 0, 0, UINT8(seq), 0x00, 0x03, 0x12, 0x01,
                                 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const UINT8 *iv = node_nv_data.state.net_iv_index;
    mesh_core_ccm_encrypt_net(&m, MESH_NONCE_NETWORK, iv, p, 25);
    pdus.push_back({std::vector<UINT8>(p, p + 29)});
  }
  return pdus;
}

void Run(benchmark::State &state, bool foreign) {
  std::vector<Pdu> pdus = StartNode(foreign);
  size_t i = 0;
  for (auto _ : state) {
    const Pdu &p = pdus[i++ % pdus.size()];
    benchmark::DoNotOptimize(network_layer_handle(p.bytes.data(), UINT8(p.bytes.size()), -50, 0));
  }
  state.counters["pdus_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
}

void BM_NetworkReceiveForeignNid(benchmark::State &state) {
  Run(state, true);
}
BENCHMARK(BM_NetworkReceiveForeignNid);

void BM_NetworkReceiveOwnNid(benchmark::State &state) {
  Run(state, false);
}
BENCHMARK(BM_NetworkReceiveOwnNid);

/* OpenSSL: the CCM decryption of the same PDU's DST, transport PDU and NetMIC. */
void BM_OpensslCcmSamePdu(benchmark::State &state) {
  std::vector<Pdu> pdus = StartNode(false);
  const UINT8 *key = node_nv_net_key[3].sec_material.encr_key;
  const UINT8 nonce[13] = {0, 5, 0, 0, 1, 0x00, 0x03, 0, 0, 0x12, 0x34, 0x56, 0x78};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  UINT8 out[32];
  size_t i = 0;
  for (auto _ : state) {
    const Pdu &p = pdus[i++ % pdus.size()];
    int len = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 4, (void *)(p.bytes.data() + 25));
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, nonce);
    EVP_DecryptUpdate(ctx, nullptr, &len, nullptr, 18);
    benchmark::DoNotOptimize(EVP_DecryptUpdate(ctx, out, &len, p.bytes.data() + 7, 18));
  }
  EVP_CIPHER_CTX_free(ctx);
  state.counters["pdus_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
}
BENCHMARK(BM_OpensslCcmSamePdu);

}  // namespace
