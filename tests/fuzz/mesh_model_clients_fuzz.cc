// The model clients and the health client on the provisioner's node (mesh_provisioner_node.h):
// each record of the input is one piece of outside data, its first octet choosing what:
//   0: a model client or health host command 0x1600 + octet 1, its parameters the rest (model
//      command header, values, value lengths), framed as the client sends it;
//   1: a status reaching a client's row handler: octet 1 picks the client, octet 2 one of its
//      status opcodes, octet 3 bit 0 the source (the node itself or node 0x0002), the
//      parameters the rest;
//   2: a vendor message for the host (octet 1 bit 0: from the node itself), the parameters the
//      rest.
// The clients not on the node's element report to a callback that releases what it is given.
// Requests go to the real core send; host events go to the server's mesh module, which has no
// owner here. The stack task's quick timers run one pass between records.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "mesh/app/mesh_app_hci.h"
#include "mesh/models/mesh_model_clients.h"
#include "mesh/provisioner/mesh_health_client.h"
#include "mesh_provisioner_node.h"

namespace {

using namespace zivo::fuzz::provisioner_node;

struct Client {
  mesh_model_handler_t *handler;
  uint16_t model_id;
  uint16_t statuses[7];
  uint8_t count;
};

const Client kClients[] = {
    {tavra_bt_mesh_model_onoff_client_message_handler, 0x1001, {0x8204}, 1},
    {tavra_bt_mesh_model_level_client_message_handler, 0x1003, {0x8208}, 1},
    {tavra_bt_mesh_model_default_transition_time_client_message_handler, 0x1005, {0x8210}, 1},
    {tavra_bt_mesh_model_power_onoff_client_message_handler, 0x1008, {0x8212}, 1},
    {tavra_bt_mesh_model_power_level_client_message_handler, 0x100B,
     {0x8218, 0x821A, 0x821C, 0x821E}, 4},
    {tavra_bt_mesh_model_battery_client_message_handler, 0x100D, {0x8224}, 1},
    {tavra_bt_mesh_model_location_client_message_handler, 0x1010, {0x40, 0x8227}, 2},
    {tavra_bt_mesh_model_property_client_message_handler, 0x1015,
     {0x43, 0x47, 0x4B, 0x50, 0x46, 0x4A, 0x4E}, 7},
    {tavra_bt_mesh_model_light_lightness_client_message_handler, 0x1302,
     {0x824E, 0x8252, 0x8254, 0x8256, 0x8258}, 5},
    {tavra_bt_mesh_model_light_ctl_client_message_handler, 0x1305,
     {0x8260, 0x8266, 0x8268, 0x8263}, 4},
    {tavra_bt_mesh_model_light_hsl_client_message_handler, 0x1309,
     {0x8278, 0x827A, 0x827C, 0x827E, 0x8271, 0x8275}, 6},
    {tavra_bt_mesh_model_light_xyl_client_message_handler, 0x130E,
     {0x8286, 0x8288, 0x828A, 0x828C}, 4},
    {tavra_bt_mesh_model_light_lc_client_message_handler, 0x1311, {0x8294, 0x8298, 0x829C, 0x64},
     4},
    {tavra_bt_mesh_model_sensor_client_message_handler, 0x1102,
     {0x51, 0x52, 0x53, 0x54, 0x57, 0x58, 0x5B}, 7},
    {tavra_bt_mesh_model_scene_client_message_handler, 0x1205, {0x5E, 0x8245}, 2},
    {tavra_bt_mesh_model_scheduler_client_message_handler, 0x1206, {0x824A, 0x5F}, 2},
    {tavra_bt_mesh_model_time_client_message_handler, 0x1202, {0x5D, 0x823A, 0x823D, 0x8240}, 4},
    {tavra_bt_mesh_model_health_client_message_handler, 0x0003, {0x04, 0x05, 0x8007, 0x8037}, 4},
};
constexpr size_t kClientCount = sizeof(kClients) / sizeof(kClients[0]);

void Release(UINT16 event, tavra_bt_mesh_event_t *p_event, void *p_data) {
  tavra_bt_mesh_release_event(p_event);
}

void InitOtherClients() {
  tavra_bt_mesh_model_power_onoff_client_init(0, Release, TRUE);
  tavra_bt_mesh_model_power_level_client_init(0, Release, TRUE);
  tavra_bt_mesh_model_battery_client_init(Release, TRUE);
  tavra_bt_mesh_model_location_client_init(Release, TRUE);
  tavra_bt_mesh_model_property_client_init(0, Release, TRUE);
  tavra_bt_mesh_model_light_xyl_client_init(0, Release, TRUE);
  tavra_bt_mesh_model_light_lc_client_init(0, Release, TRUE);
  tavra_bt_mesh_model_scheduler_client_init(Release, TRUE);
  tavra_bt_mesh_model_time_client_init(Release, TRUE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  StartNode();
  InitOtherClients();
  Input in(data, size);
  while (!in.Empty()) {
    Bytes r = in.Record(400);
    btu_process_quick_due();
    btu_process_quick_timer_evt();
    if (r.size() < 2)
      continue;
    switch (r[0] % 3) {
      case 0:
        HostCommand(r[1], r.data() + 2, r.size() - 2);
        break;
      case 1: {
        if (r.size() < 4)
          break;
        const Client &c = kClients[r[1] % kClientCount];
        Deliver(c.handler, 0xFFFF, c.model_id, (r[3] & 1) ? kOwn : kNode,
                c.statuses[r[2] % c.count], r.data() + 4, r.size() - 4);
        break;
      }
      case 2: {
        const uint16_t src = (r[1] & 1) ? kOwn : kNode;
        tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0x1234, 0x5678, src, 0xFFFF);
        if (e == nullptr)
          break;
        e->src = src;
        e->dst = kOwn;
        e->opcode = 0x01;
        const size_t n = r.size() - 2;
        UINT8 *params = (UINT8 *)tavra_bt_get_buffer(UINT16(n));
        if (n != 0)
          memcpy(params, r.data() + 2, n);
        mesh_vendor_client_process_data(e, params, UINT16(n));
        tavra_bt_free_buffer(params);
        break;
      }
    }
  }
  StopNode();
  return 0;
}
