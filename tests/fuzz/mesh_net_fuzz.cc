// Received mesh network PDUs at a provisioned relay node with two network keys: each record of
// the input is one PDU or one piece of outside data for the security toolbox. Its first octet
// chooses what it is:
//   0: a network PDU as it arrives (octet 1 the bearer: advertising, GATT or proxy
//      configuration), the rest taken as it stands;
//   1: a network PDU in the clear (octet 1 the bearer, octet 2 bit 0 the key slot, bit 1 the
//      previous IV index, bit 2 the proxy nonce), encrypted and obfuscated here, so that every
//      header and transport PDU reaches the checks behind decryption;
//   2: proxy service data for the node identity check (octets 1 and 2 the address);
//   3: a data block for the application's cipher to open (octet 1 the output room).
// The scheduler takes whatever is relayed; nothing is answered.
#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "mesh/core/foundation.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

namespace {

const uint8_t kNetKey0[16] = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18,
                              0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
const uint8_t kNetKey1[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                              0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
constexpr uint16_t kNode = 0x1201;
constexpr uint32_t kIv = 0x12345678;

tavra_bt_mesh_core_config_t g_cfg;

UINT16 KeepNothing(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len, tavra_result_t *p_result) {
  *p_result = 0;
  return write ? len : 0;
}

void StartNode() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  mesh_util_init();
  tavra_bt_mesh_core_net_key_max_num = 4;
  tavra_bt_mesh_core_app_key_max_num = 8;
  g_cfg.replay_cache_size = 200;
  g_cfg.features = MESH_FEATURE_RELAY | MESH_FEATURE_PROXY;
  g_cfg.elements_num = 2;
  mesh_core_config = &g_cfg;
  mesh_core_nvram_access_cb = KeepNothing;
  static bool keys_ready;
  static MeshNvNetKey keys[2];
  mesh_node_alloc_key_tables();
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
  mesh_set_dev_addr(kNode);
  mesh_set_iv_index(kIv);
  if (!keys_ready) {
    /* The key derivation runs once; every run then starts from the same tables. */
    mesh_set_net_key(0, kNetKey0, 0);
    mesh_set_net_key(1, kNetKey1, 0x123);
    keys[0] = node_nv_net_key[0];
    keys[1] = node_nv_net_key[1];
    keys_ready = true;
  } else {
    node_nv_net_key[0] = keys[0];
    node_nv_net_key[1] = keys[1];
    node_nv_data.state.net_key_bitmask = 0x3;
  }
}

void StopNode() {
  mesh_utils_reset();
  btu_hcif_flush_cmd_queue();
  zivo::fake::Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  StartNode();
  Input in(data, size);
  while (!in.Empty()) {
    Bytes r = in.Record(80);
    if (r.size() < 2)
      continue;
    switch (r[0] % 4) {
      case 0:
        network_layer_handle(r.data() + 2, UINT8(std::min<size_t>(r.size() - 2, 255)), -60,
                             r[1] % 3 == 2 ? MESH_BEARER_PROXY_CFG : r[1] % 3);
        break;
      case 1: {
        if (r.size() < 4)
          break;
        const uint8_t flags = r[2];
        const MeshNvNetKey &k = node_nv_net_key[flags & 1];
        const uint32_t iv = (flags & 2) ? kIv - 1 : kIv;
        const uint8_t ivb[4] = {uint8_t(iv >> 24), uint8_t(iv >> 16), uint8_t(iv >> 8),
                                uint8_t(iv)};
        uint8_t pdu[MESH_NET_PDU_MAX] = {0};
        size_t len = std::min<size_t>(r.size() - 3, MESH_NET_HDR_LEN + MESH_NET_TRANSPORT_MAX);
        if (len < MESH_NET_HDR_LEN + 1)
          break;
        memcpy(pdu, r.data() + 3, len);
        pdu[0] = uint8_t((iv & 1) << 7 | k.sec_material.nid);
        if (!mesh_core_ccm_encrypt_net(&k.sec_material,
                                       (flags & 4) ? MESH_NONCE_PROXY : MESH_NONCE_NETWORK, ivb,
                                       pdu, uint8_t(len)))
          break;
        len += (pdu[1] & 0x80) ? MESH_NET_MIC_LEN_CTL : MESH_NET_MIC_LEN_ACCESS;
        if (len > MESH_NET_PDU_MAX)
          len = MESH_NET_PDU_MAX;
        network_layer_handle(pdu, uint8_t(len), -60,
                             r[1] % 3 == 2 ? MESH_BEARER_PROXY_CFG : r[1] % 3);
        break;
      }
      case 2: {
        if (r.size() < 3)
          break;
        UINT16 idx;
        tavra_bt_mesh_core_check_node_identity(UINT16(r[1] << 8 | r[2]), r.data() + 3,
                                               UINT8(r.size() - 3), &idx);
        break;
      }
      default: {
        Bytes out(r[1]);
        tavra_bt_mesh_core_crypt(FALSE, r.data() + 2, UINT16(r.size() - 2), out.data(),
                                 UINT16(out.size()));
        break;
      }
    }
  }
  StopNode();
  return 0;
}
