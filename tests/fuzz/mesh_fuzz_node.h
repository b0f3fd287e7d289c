// The stack task under the mesh fuzz targets, on the single-threaded task service: started with
// the device manager ready and the advertising scheduler empty, and stopped with every mesh
// layer's state and every queued command dropped.
#ifndef ZIVO_TESTS_FUZZ_MESH_FUZZ_NODE_H
#define ZIVO_TESTS_FUZZ_MESH_FUZZ_NODE_H

#include <cstring>

#include "fake_gki.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"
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
  mesh_core_conn_id = 0;
  mesh_proxy_out_flt.type = 0;
  mesh_proxy_out_flt.cnt = 0;
  mesh_utils_reset();
  btu_hcif_flush_cmd_queue();
  zivo::fake::Reset();
}

}  // namespace zivo::fuzz

#endif
