// The provisioner's side of the mesh on a provisioned node 0x0001 with the provision-client
// application's configuration: each record of the input is one piece of outside data, its first
// octet choosing what:
//   0: a host command 0x1600 + octet 1, its parameters the rest (model command header, key
//      lists, provisioning values), framed as the client sends it;
//   1: a status reaching the element's configuration client row: octet 1 picks one of the 32
//      status opcodes, octet 2 bit 0 the source (the node itself, the provisioner node of a run,
//      or node 0x0002), the parameters the rest: configuration statuses, scan reports, link
//      statuses and reports, PDU reports that drive a provisioning run;
//   2: a message for the raw-data handler of model-level access or the vendor slots (octet 1
//      bit 0 chooses; octets 2-3 company, 4 opcode), the parameters the rest.
// Requests go to the real core send (node 0x0002's device key is known); host events go to the
// server's mesh module, which has no owner here. The stack task's quick timers run one pass
// between records.
#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "mesh/app/mesh_app_hci.h"
#include "mesh/app/mesh_application.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "mesh/provision_client/mesh_provision_client.h"
#include "mesh/provisioner/mesh_config_client.h"
#include "mesh/provisioner/mesh_provisioner.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

namespace {

const uint8_t kNetKey[16] = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18,
                             0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
const uint8_t kDevKey[16] = {0x9d, 0x6d, 0xd0, 0xe9, 0x6e, 0xb2, 0x5d, 0xc1,
                             0x9a, 0x40, 0xed, 0x99, 0x14, 0xf8, 0xf0, 0x3f};
constexpr uint16_t kOwn = 0x0001;
constexpr uint16_t kNode = 0x0002;

const uint16_t kStatuses[32] = {
    0x0002, 0x0006, 0x8002, 0x8003, 0x800B, 0x800E, 0x8011, 0x8014, 0x8017, 0x8019, 0x801F,
    0x8025, 0x8028, 0x802A, 0x802C, 0x802E, 0x803C, 0x803E, 0x8043, 0x8044, 0x8048, 0x804A,
    0x804C, 0x804E, 0x8050, 0x8054, 0x8055, 0x8057, 0x805B, 0x805C, 0x805E, 0x805F};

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

void StopNode() {
  /* Sends the core refused end on the next quick tick: their completions release their
   * contexts before the layers are reset. */
  for (int t = 0; t < 3; t++) {
    btu_process_quick_due();
    btu_process_quick_timer_evt();
  }
  mesh_app_init(FALSE);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  StartNode();
  Input in(data, size);
  while (!in.Empty()) {
    Bytes r = in.Record(400);
    /* Records come at least a tick apart, as commands on the control socket and adverts on
     * the air do: the stack task's quick timers run between them. */
    btu_process_quick_due();
    btu_process_quick_timer_evt();
    if (r.size() < 2)
      continue;
    switch (r[0] % 3) {
      case 0: {
        const size_t n = r.size() - 2;
        UINT8 *p = (UINT8 *)tavra_bt_get_buffer(UINT16(4 + n));
        p[0] = r[1];
        p[1] = 0x16;
        p[2] = uint8_t(n);
        p[3] = uint8_t(n >> 8);
        if (n != 0)
          memcpy(p + 4, r.data() + 2, n);
        mesh_application_proc_rx_cmd(p, UINT32(4 + n));
        break;
      }
      case 1: {
        if (r.size() < 3)
          break;
        const uint16_t src = (r[2] & 1) ? kOwn : kNode;
        tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x0001, src, 0xFFFF);
        if (e == nullptr)
          break;
        e->src = src;
        e->dst = kOwn;
        e->opcode = kStatuses[r[1] % 32];
        // The bytes of the status alone, so that a read past them is caught.
        const size_t n = r.size() - 3;
        UINT8 *params = (UINT8 *)tavra_bt_get_buffer(UINT16(n));
        if (n != 0)
          memcpy(params, r.data() + 3, n);
        if (!tavra_bt_mesh_config_client_message_handler(e, params, UINT16(n)))
          tavra_bt_mesh_release_event(e);
        tavra_bt_free_buffer(params);
        break;
      }
      case 2: {
        if (r.size() < 5)
          break;
        const uint16_t company = uint16_t(r[2] | r[3] << 8);
        tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, company, 0x0001, kNode, 0xFFFF);
        if (e == nullptr)
          break;
        e->src = kNode;
        e->dst = kOwn;
        e->opcode = company == 0xFFFF ? uint16_t(0x8200 | r[4]) : uint16_t(r[4] & 0x3F);
        const size_t n = r.size() - 5;
        UINT8 *params = (UINT8 *)tavra_bt_get_buffer(UINT16(n));
        if (n != 0)
          memcpy(params, r.data() + 5, n);
        const tavra_bool_t taken = (r[1] & 1) ? mesh_model_raw_data_message_handler(e, params, UINT16(n))
                                              : mesh_vendor_client_message_handler(e, params, UINT16(n));
        if (!taken)
          tavra_bt_mesh_release_event(e);
        tavra_bt_free_buffer(params);
        break;
      }
    }
  }
  StopNode();
  return 0;
}
