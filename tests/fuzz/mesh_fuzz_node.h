// The stack task under the mesh fuzz targets, on the single-threaded task service: started with
// the device manager ready and the advertising scheduler empty, and stopped with every mesh
// layer's state and every queued command dropped.
#ifndef ZIVO_TESTS_FUZZ_MESH_FUZZ_NODE_H
#define ZIVO_TESTS_FUZZ_MESH_FUZZ_NODE_H

#include <cstring>

#include "fake_gki.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

namespace zivo::fuzz {

inline void MeshStackStart() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  mesh_util_init();
  tavra_bt_mesh_core_net_key_max_num = 4;
  tavra_bt_mesh_core_app_key_max_num = 8;
}

/* The sample network's keys the mesh targets share. */
inline const uint8_t kMeshFuzzNetKey[16] = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18,
                                            0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
inline const uint8_t kMeshFuzzNetKey2[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                             0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
inline const uint8_t kMeshFuzzAppKey[16] = {0x63, 0x96, 0x47, 0x71, 0x73, 0x4f, 0xbd, 0x76,
                                            0xe3, 0xb4, 0x05, 0x19, 0xd1, 0xd9, 0x4a, 0x48};
inline const uint8_t kMeshFuzzDevKey[16] = {0x9d, 0x6d, 0xd0, 0xe9, 0x6e, 0xb2, 0x5d, 0xc1,
                                            0x9a, 0x40, 0xed, 0x99, 0x14, 0xf8, 0xf0, 0x3f};

/* A fresh node in memory with the address and IV index and the two network keys in slots 0
 * (index 0) and 1 (index 0x123). The key derivation runs once; every later call starts from the
 * same tables. */
inline void MeshFuzzProvision(uint16_t addr, uint32_t iv_index) {
  static bool keys_ready;
  static MeshNvNetKey keys[2];
  mesh_node_alloc_key_tables();
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
  mesh_set_dev_addr(addr);
  mesh_set_iv_index(iv_index);
  if (!keys_ready) {
    mesh_set_net_key(0, kMeshFuzzNetKey, 0);
    mesh_set_net_key(1, kMeshFuzzNetKey2, 0x123);
    keys[0] = node_nv_net_key[0];
    keys[1] = node_nv_net_key[1];
    keys_ready = true;
  }
  memset(node_nv_net_key, 0, sizeof(MeshNvNetKey) * tavra_bt_mesh_core_net_key_max_num);
  node_nv_net_key[0] = keys[0];
  node_nv_net_key[1] = keys[1];
  node_nv_data.state.net_key_bitmask = 0x3;
}

// A fresh node in memory, with an address and IV index when addr is not 0, and the network
// key in slot 0 (global index 0). The key's derived material is computed at the first call of
// the process and copied at later ones: the derivation is slow, and every input of a target
// uses the same key.
inline void MeshFuzzNode(uint16_t addr, uint32_t iv_index, const uint8_t *net_key) {
  static bool ready;
  static MeshNvNetKey key;
  mesh_node_alloc_key_tables();
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
  if (addr != 0) {
    mesh_set_dev_addr(addr);
    mesh_set_iv_index(iv_index);
  }
  if (!ready) {
    mesh_set_net_key(0, net_key, 0);
    key = node_nv_net_key[0];
    ready = true;
  } else {
    node_nv_net_key[0] = key;
    node_nv_data.state.net_key_bitmask = 0x1;
  }
}

inline void MeshStackStop() {
  foundation_msg_handler_reset();
  mesh_core_ctx.proxy_reassembly = FALSE;
  mesh_core_ctx.proxy_data.len = 0;
  if (tavra_is_timer_in_use(&mesh_core_proxy_timer))
    tavra_stop_timer(&mesh_core_proxy_timer);
  lower_transport_layer_reset();
  access_layer_reset();
  foundation_reset(FALSE);
  iv_updt_reset();
  mesh_core_conn_id = 0;
  mesh_proxy_out_flt.type = 0;
  mesh_proxy_out_flt.cnt = 0;
  mesh_utils_reset();
  btu_hcif_flush_cmd_queue();
  zivo::fake::Reset();
}

}  // namespace zivo::fuzz

#endif
