// The provisioner's node under the mesh fuzz targets: node 0x0001 with the provision-client
// application's configuration, provisioned on one network key, with node 0x0002's device key
// known; stopped with what the application registered and every mesh layer's state dropped.
#ifndef ZIVO_TESTS_FUZZ_MESH_PROVISIONER_NODE_H
#define ZIVO_TESTS_FUZZ_MESH_PROVISIONER_NODE_H

#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "mesh/app/mesh_app_hci.h"
#include "mesh/app/mesh_application.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/pb_transport.h"
#include "mesh/core/provisioning.h"
#include "mesh/models/remote_provision_server.h"
#include "mesh/provision_client/mesh_provision_client.h"
#include "mesh/provisioner/mesh_provisioner.h"
#include "stack/btm/btm_int.h"
#include "mesh_fuzz_node.h"
#include "stack/btu/btu.h"

namespace zivo::fuzz::provisioner_node {

inline const uint8_t kNetKey[16] = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18,
                                    0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
inline const uint8_t kDevKey[16] = {0x9d, 0x6d, 0xd0, 0xe9, 0x6e, 0xb2, 0x5d, 0xc1,
                                    0x9a, 0x40, 0xed, 0x99, 0x14, 0xf8, 0xf0, 0x3f};
inline constexpr uint16_t kOwn = 0x0001;
inline constexpr uint16_t kNode = 0x0002;

inline UINT16 KeepNothing(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len,
                          tavra_result_t *p_result) {
  *p_result = 0;
  return write ? len : 0;
}

inline void StartNode() {
  MeshStackStart();
  mesh_core_config = &mesh_config;
  mesh_core_nvram_access_cb = KeepNothing;
  static bool keys_ready;
  static MeshNvNetKey key;
  mesh_node_alloc_key_tables();
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
  mesh_set_dev_addr(kOwn);
  mesh_set_iv_index(0);
  if (!keys_ready) {
    mesh_set_net_key(0, kNetKey, 0);
    key = node_nv_net_key[0];
    keys_ready = true;
  } else {
    node_nv_net_key[0] = key;
    node_nv_data.state.net_key_bitmask = 0x1;
  }
  mesh_set_dev_key(kDevKey, FALSE);
  foundation_init(&mesh_config, get_msg_handler_callback, nullptr, nullptr, nullptr);
  mesh_app_init(TRUE);
  tavra_bt_mesh_set_dev_key_data_t d = {kNode, {}, 0};
  memcpy(d.dev_key, kDevKey, 16);
  tavra_bt_mesh_provision_set_dev_key(&d);
}

/* One host command 0x1600 + opcode_low with its parameters, framed as the client sends it. */
inline void HostCommand(UINT8 opcode_low, const uint8_t *params, size_t n) {
  UINT8 *p = (UINT8 *)tavra_bt_get_buffer(UINT16(4 + n));
  p[0] = opcode_low;
  p[1] = 0x16;
  p[2] = uint8_t(n);
  p[3] = uint8_t(n >> 8);
  if (n != 0)
    memcpy(p + 4, params, n);
  mesh_application_proc_rx_cmd(p, UINT32(4 + n));
}

/* A message from src to the node, for a handler: a context of company and model with the
 * opcode, the parameters in a block of exactly their size (so that a read past them is caught);
 * the context is released when the handler does not take it. */
inline void Deliver(tavra_bool_t (*handler)(tavra_bt_mesh_event_t *, const UINT8 *, UINT16),
                    UINT16 company, UINT16 model, UINT16 src, UINT16 opcode, const uint8_t *params,
                    size_t n) {
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, company, model, src, 0xFFFF);
  if (e == nullptr)
    return;
  e->src = src;
  e->dst = kOwn;
  e->opcode = opcode;
  UINT8 *p = (UINT8 *)tavra_bt_get_buffer(UINT16(n));
  if (n != 0)
    memcpy(p, params, n);
  if (!handler(e, p, UINT16(n)))
    tavra_bt_mesh_release_event(e);
  tavra_bt_free_buffer(p);
}

inline void StopNode() {
  /* Sends the core refused end on the next quick tick: their completions release their
   * contexts before the layers are reset. */
  for (int t = 0; t < 3; t++) {
    btu_process_quick_due();
    btu_process_quick_timer_evt();
  }
  mesh_app_init(FALSE);
  /* A link the node's own remote provisioning server opened for a run is not left to the next
   * input. */
  tavra_bt_mesh_remote_provisioning_server_init();
  provisioning_reset();
  pb_transport_reset();
  tavra_bt_mesh_provision_set_dev_key(nullptr);
  p_app_model_message_handler = nullptr;
  for (auto &v : vendor_model_data) {
    if (v.company_id == 0)
      continue;
    mesh_config.elements[0].models[v.element_index].company_id = MESH_COMPANY_ID_CORE;
    mesh_config.elements[0].models[v.element_index].model_id = 0;
    tavra_bt_free_buffer(v.p_opcodes);
    v = {};
  }
  lower_transport_layer_reset();
  access_layer_reset();
  foundation_reset(FALSE);
  mesh_utils_reset();
  btu_hcif_flush_cmd_queue();
  mesh_core_config = nullptr;
  zivo::fake::Reset();
}

}  // namespace zivo::fuzz::provisioner_node

#endif
