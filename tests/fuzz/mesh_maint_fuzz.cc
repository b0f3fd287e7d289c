// Network maintenance at a provisioned node with two network keys, the configuration and health
// servers on element 0 and an application key bound to the health server: each record of the
// input is one piece of outside data. Its first octet chooses what it is:
//   0: a host command for the core's test signals (octet 1 picks a served opcode, or takes
//      octets 1-2 as the opcode when above the table), its parameters as they stand;
//   1: a configuration message under the device key (octet 1 picks the opcode: heartbeat,
//      node identity, key refresh phase, network and application key update), its parameters
//      as they stand;
//   2: a health message under the application key (octet 1 picks the opcode; octet 2 the
//      element), its parameters as they stand;
//   3: a secure network beacon authenticated by a held key (octet 1 the flags, octet 2 the IV
//      index step from the node's, octet 3 the key slot);
//   4: a received heartbeat (octets 1-2 the source, octet 3 the TTL), its parameters as they
//      stand;
//   5: timer passes (octet 1 the count) of the 10 ms list and of the one-second list.
// Checked as it goes: the IV update state, the key refresh phases, the fault lists, the divisor
// and the heartbeat logs stay within their ranges, and no key index has two new keys.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/health.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/network_layer.h"
#include "mesh_fuzz_node.h"

namespace {

constexpr uint16_t kNode = 0x1201;
constexpr uint32_t kIv = 0x12345678;
constexpr uint16_t kAppKeyIdx = 0x0456;

const uint16_t kSignals[] = {0x0000, 0x0001, 0x0002, 0x1601, 0x1602, 0x1603, 0x16E2,
                             0x16E4, 0x16E5, 0x16E6, 0x16E7, 0x16E8, 0x16E9, 0x16EA,
                             0x16EB, 0x16EC, 0x16ED};
const uint16_t kConfig[] = {0x8038, 0x8039, 0x803A, 0x803B, 0x8046, 0x8047,
                            0x8015, 0x8016, 0x8045, 0x01,   0x8013, 0x8027};
const uint16_t kHealth[] = {0x8004, 0x8005, 0x8006, 0x802F, 0x8030, 0x8031,
                            0x8032, 0x8033, 0x8034, 0x8035, 0x8036, 0x8037};

tavra_bt_mesh_core_config_t g_cfg;
tavra_bt_mesh_core_config_model_t g_models0[] = {{0xFFFF, 0x0000, nullptr, nullptr, nullptr},
                                                 {0xFFFF, 0x0002, nullptr, nullptr, nullptr},
                                                 {0xFFFF, 0x1000, nullptr, nullptr, nullptr}};
tavra_bt_mesh_core_config_model_t g_models1[] = {{0xFFFF, 0x0002, nullptr, nullptr, nullptr}};
tavra_bt_mesh_core_config_element_t g_elements[2];

uint8_t g_fault_step;

/* A self-test that reports a few faults, none, more than the array holds, or "not known". */
UINT8 FaultTest(UINT8, UINT8 test_id, UINT16, UINT8 size, UINT8 *faults) {
  switch (uint8_t(test_id + g_fault_step++) % 4) {
    case 0:
      return 0xFF;
    case 1:
      return 0;
    default: {
      const UINT8 n = test_id % 2 ? size : 3;
      for (UINT8 i = 0; i < n; i++)
        faults[i] = uint8_t(test_id + i);
      return n;
    }
  }
}

void Attention(UINT8, UINT8) {}

UINT16 KeepNothing(BOOLEAN write, UINT16, UINT8 *, UINT16 len, tavra_result_t *p_result) {
  *p_result = 0;
  return write ? len : 0;
}

void StartNode() {
  zivo::fuzz::MeshStackStart();
  g_cfg.replay_cache_size = 20;
  g_cfg.features = MESH_FEATURE_RELAY | MESH_FEATURE_PROXY;
  g_cfg.company_id = 0x0FFF;
  g_cfg.elements_num = 2;
  g_elements[0].models_num = 3;
  g_elements[0].models = g_models0;
  g_elements[1].models_num = 1;
  g_elements[1].models = g_models1;
  g_cfg.elements = g_elements;
  mesh_core_config = &g_cfg;
  mesh_core_nvram_access_cb = KeepNothing;
  zivo::fuzz::MeshFuzzProvision(kNode, kIv);
  mesh_set_dev_key(zivo::fuzz::kMeshFuzzDevKey, FALSE);
  mesh_set_app_key_and_id(0, 0, zivo::fuzz::kMeshFuzzAppKey, 0x26, kAppKeyIdx);
  foundation_init(&g_cfg, nullptr, nullptr, FaultTest, Attention);
  UINT8 *p = foundation_config;
  for (int e = 0; e < 2; e++) {
    tFOUNDATION_NVM_ELEMENT *el = (tFOUNDATION_NVM_ELEMENT *)p;
    tFOUNDATION_NVM_MODEL *m = foundation_element_models(el);
    for (int i = 0; i < el->models_num; i++) {
      m[i].app_bind[m[i].app_bind_num++] = kAppKeyIdx;
      m[i].publish.address = 0xC000;
      m[i].publish.app_key_idx = kAppKeyIdx;
      m[i].publish.period = 0x41;
    }
    p += sizeof(tFOUNDATION_NVM_ELEMENT) + sizeof(tFOUNDATION_NVM_MODEL) * el->models_num;
  }
  health_on_publication_change(0, 0xFFFF, 0x0002);
  iv_updt_init();
  g_fault_step = 0;
}

void StopNode() {
  iv_updt_reset();
  tavra_bt_core_iv_update_test_mode = FALSE;
  mesh_core_use_one_net_key = FALSE;
  zivo::fuzz::MeshStackStop();
}

void Beacon(const zivo::fuzz::Bytes &r) {
  if (r.size() < 4)
    return;
  UINT8 slot = r[3] % tavra_bt_mesh_core_net_key_max_num;
  if (!(node_nv_data.state.net_key_bitmask & (1u << slot)))
    return;
  const uint32_t iv = mesh_core_get_iv_index() + uint32_t(int8_t(r[2]));
  UINT8 b[MESH_SECURE_BEACON_LEN] = {0x01, r[1]};
  memcpy(b + 2, node_nv_net_key[slot].network_id, 8);
  b[10] = uint8_t(iv >> 24);
  b[11] = uint8_t(iv >> 16);
  b[12] = uint8_t(iv >> 8);
  b[13] = uint8_t(iv);
  if (mesh_core_calc_beacon_auth(slot, r[1], b + 10, b + 14))
    mesh_core_handle_sec_net_beacon(b);
}

void CheckState() {
  ZIVO_FUZZ_CHECK(node_nv_data.state.iv_update_state <= 2);
  for (UINT8 i = 0; i < tavra_bt_mesh_core_net_key_max_num; i++) {
    if (!(node_nv_data.state.net_key_bitmask & (1u << i)))
      continue;
    ZIVO_FUZZ_CHECK(key_refresh_get_phase(i) <= 2);
    for (UINT8 j = i + 1; j < tavra_bt_mesh_core_net_key_max_num; j++)
      ZIVO_FUZZ_CHECK(!(node_nv_data.state.net_key_bitmask & (1u << j)) ||
                      (node_nv_net_key[i].global_idx & 0x2FFF) !=
                          (node_nv_net_key[j].global_idx & 0x2FFF));
  }
  for (UINT8 i = 0; health_state_ != nullptr && i < health_state_->count; i++) {
    ZIVO_FUZZ_CHECK(health_nvm_state[i].faults_number <= HEALTH_FAULTS_MAX);
    ZIVO_FUZZ_CHECK(health_nvm_state[i].fast_period_log <= HEALTH_DIVISOR_MAX);
  }
  ZIVO_FUZZ_CHECK(node_nv_data.heartbeat_publication.period_log <= 0x11);
  ZIVO_FUZZ_CHECK(node_nv_data.heartbeat_subs.period_log <= 0x11);
  ZIVO_FUZZ_CHECK((node_nv_data.heartbeat_publication.features & ~0x000F) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  StartNode();
  Input in(data, size);
  while (!in.Empty()) {
    Bytes r = in.Record(420);
    if (r.size() < 2)
      continue;
    switch (r[0] % 6) {
      case 0: {
        if (r.size() < 3)
          break;
        const size_t n = sizeof(kSignals) / sizeof(kSignals[0]);
        const UINT16 op = r[1] < n ? kSignals[r[1]] : UINT16(r[1] | r[2] << 8);
        tavra_bt_mesh_core_test_mode_signal(op, r.data() + 3, UINT16(r.size() - 3));
        break;
      }
      case 1: {
        const UINT16 op = kConfig[r[1] % (sizeof(kConfig) / sizeof(kConfig[0]))];
        foundation_rcv_sec_type = MESH_SEC_TYPE_NET;
        foundation_handle(kNode, 0x0042, 0xFF, 5, -50, op, 0xFFFF, FALSE, r.data() + 2,
                          UINT16(r.size() - 2), MESH_SEC_TYPE_NET, 0);
        break;
      }
      case 2: {
        if (r.size() < 3)
          break;
        const UINT16 op = kHealth[r[1] % (sizeof(kHealth) / sizeof(kHealth[0]))];
        foundation_handle(UINT16(kNode + (r[2] & 1)), 0x0042, 0, 5, -50, op, 0xFFFF, FALSE,
                          r.data() + 3, UINT16(r.size() - 3), MESH_SEC_TYPE_NET, 0);
        break;
      }
      case 3:
        Beacon(r);
        break;
      case 4:
        if (r.size() >= 4)
          upper_transport_layer_handle_heartbeat(r.data() + 4, UINT16(r.size() - 4),
                                                 UINT16(r[1] | r[2] << 8), kNode, r[3] & 0x7F,
                                                 -50, 0);
        break;
      default:
        for (uint8_t i = 0; i < r[1]; i++) {
          btu_process_quick_timer_evt();
          process_quick_timer_evt(&btu_cb.timer_queue);
        }
        break;
    }
    CheckState();
  }
  StopNode();
  return 0;
}
