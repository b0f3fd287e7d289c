// The light servers on a provisioned node 0x0001 of six elements (0: lightness, CTL, HSL and
// xyL with their setup servers and the generic on/off and level; 1: CTL temperature; 2: hue;
// 3: saturation; 4: the lightness of the light controller on 5, which has its eighteen
// properties), with the generic servers they bind. The first octet of the input says whether
// the node starts provisioned (bit 0) and its OnPowerUp (bits 1-2); each record after it is one
// received access message: octet 0 picks the model row, octet 1 the opcode among the row's,
// the rest are the parameters (held in a buffer of exactly their size). Octet 1 with bit 7 set
// instead moves the clock: the stack task's quick timers run (octet 1 & 0x7F) passes, so that
// transitions and controller drives run on. Replies and publications go to the real core send.
#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "mesh/core/foundation.h"
#include "mesh/core/mesh_node.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/light_ctl_server.h"
#include "mesh/models/light_hsl_server.h"
#include "mesh/models/light_lc_server.h"
#include "mesh/models/light_lightness_server.h"
#include "mesh/models/light_xyl_server.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh_fuzz_node.h"
#include "stack/btu/btu.h"

namespace {

using Handler = tavra_bool_t (*)(tavra_bt_mesh_event_t *, const UINT8 *, UINT16);

const uint8_t kNetKey[16] = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18,
                             0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
const uint8_t kAppKey[16] = {0x63, 0x96, 0x47, 0x71, 0x73, 0x4f, 0xbd, 0x76,
                             0xe3, 0xb4, 0x05, 0x19, 0xd1, 0xd9, 0x4a, 0x48};
constexpr uint16_t kOwn = 0x0001;
constexpr uint16_t kPeer = 0x0002;
constexpr uint8_t kElements = 6;

#define ROW(id, h) {0xFFFF, id, h, nullptr, nullptr}
tavra_bt_mesh_core_config_model_t models0[] = {
    ROW(0x1000, tavra_bt_mesh_model_onoff_server_message_handler),
    ROW(0x1002, tavra_bt_mesh_model_level_server_message_handler),
    ROW(0x1300, tavra_bt_mesh_model_light_lightness_server_message_handler),
    ROW(0x1301, tavra_bt_mesh_model_light_lightness_setup_server_message_handler),
    ROW(0x1303, tavra_bt_mesh_model_light_ctl_server_message_handler),
    ROW(0x1304, tavra_bt_mesh_model_light_ctl_setup_server_message_handler),
    ROW(0x1307, tavra_bt_mesh_model_light_hsl_server_message_handler),
    ROW(0x1308, tavra_bt_mesh_model_light_hsl_setup_server_message_handler),
    ROW(0x130C, tavra_bt_mesh_model_light_xyl_server_message_handler),
    ROW(0x130D, tavra_bt_mesh_model_light_xyl_setup_server_message_handler)};
tavra_bt_mesh_core_config_model_t models1[] = {
    ROW(0x1306, tavra_bt_mesh_model_light_ctl_temperature_server_message_handler),
    ROW(0x1002, tavra_bt_mesh_model_level_server_message_handler)};
tavra_bt_mesh_core_config_model_t models2[] = {
    ROW(0x130A, tavra_bt_mesh_model_light_hsl_hue_server_message_handler),
    ROW(0x1002, tavra_bt_mesh_model_level_server_message_handler)};
tavra_bt_mesh_core_config_model_t models3[] = {
    ROW(0x130B, tavra_bt_mesh_model_light_hsl_saturation_server_message_handler),
    ROW(0x1002, tavra_bt_mesh_model_level_server_message_handler)};
tavra_bt_mesh_core_config_model_t models4[] = {
    ROW(0x1300, tavra_bt_mesh_model_light_lightness_server_message_handler),
    ROW(0x1002, tavra_bt_mesh_model_level_server_message_handler)};
tavra_bt_mesh_core_config_model_t models5[] = {
    ROW(0x130F, tavra_bt_mesh_model_light_lc_server_message_handler),
    ROW(0x1310, tavra_bt_mesh_model_light_lc_setup_server_message_handler),
    ROW(0x1000, tavra_bt_mesh_model_onoff_server_message_handler)};
#undef ROW

UINT8 lc_values[MESH_LIGHT_LC_PROPERTIES_NUM][4];
tavra_bt_mesh_core_config_property_t lc_props[MESH_LIGHT_LC_PROPERTIES_NUM];
tavra_bt_mesh_core_config_element_t elements[kElements];
tavra_bt_mesh_core_config_t config;
const tavra_bt_mesh_light_xyl_xy_settings_t xy = {5000, 1000, 60000, 6000, 1000, 60000};

// Opcodes a row is given, by model id: the server's own, a neighbour's and a few others.
const uint16_t kOpcodes[] = {
    0x8201, 0x8202, 0x8203, 0x8205, 0x8206, 0x8207, 0x8209, 0x820B, 0xFFFF,
    0x824B, 0x824C, 0x824D, 0x824F, 0x8250, 0x8251, 0x8253, 0x8255, 0x8257, 0x8259, 0x825A,
    0x825B, 0x825C, 0x825D, 0x825E, 0x825F, 0x8261, 0x8262, 0x8264, 0x8265, 0x8267, 0x8269,
    0x826A, 0x826B, 0x826C, 0x826D, 0x826E, 0x826F, 0x8270, 0x8272, 0x8273, 0x8274, 0x8276,
    0x8277, 0x8279, 0x827B, 0x827D, 0x827F, 0x8280, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285,
    0x8287, 0x8289, 0x828B, 0x828D, 0x828E, 0x828F, 0x8290, 0x0052, 0x8291, 0x8292, 0x8293,
    0x8295, 0x8296, 0x8297, 0x8299, 0x829A, 0x829B, 0x829D, 0x0062, 0x0063};

UINT16 KeepNothing(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len, tavra_result_t *p_result) {
  *p_result = 0;
  return write ? len : 0;
}

void StartNode(uint8_t first) {
  zivo::fuzz::MeshStackStart();
  const tavra_bt_mesh_core_config_model_t *rows[kElements] = {models0, models1, models2,
                                                               models3, models4, models5};
  const uint8_t nums[kElements] = {10, 2, 2, 2, 2, 3};
  for (uint8_t e = 0; e < kElements; e++) {
    elements[e] = {};
    elements[e].range_max = 0xFFFF;
    elements[e].onpowerup_state = uint8_t((first >> 1) & 3);
    elements[e].models_num = nums[e];
    elements[e].models = (tavra_bt_mesh_core_config_model_t *)rows[e];
  }
  elements[1].default_level = 6500;
  elements[1].range_min = 800;
  elements[1].range_max = 20000;
  for (uint8_t i = 0; i < MESH_LIGHT_LC_PROPERTIES_NUM; i++) {
    const uint8_t len = i < 3 ? 4 : i < 6 ? 2 : 3;
    memset(lc_values[i], 0, sizeof(lc_values[i]));
    lc_props[i] = {uint16_t(0x0100 + i), 0, 3, len, lc_values[i]};
  }
  lc_values[0][0] = 100;   // ambient lux level On
  lc_values[3][1] = 0x80;  // lightness On
  lc_values[17][0] = 200;  // time Run On
  elements[5].properties_num = MESH_LIGHT_LC_PROPERTIES_NUM;
  elements[5].properties = lc_props;
  config.elements_num = kElements;
  config.elements = elements;
  mesh_core_config = &config;
  mesh_core_nvram_access_cb = KeepNothing;
  zivo::fuzz::MeshFuzzNode(kOwn, 0, kNetKey);
  mesh_set_app_key(0, 0, kAppKey, 0);
  foundation_init(&config, nullptr, nullptr, nullptr, nullptr);
  if (p_mesh_light_lightness_server_states != nullptr)
    memset(p_mesh_light_lightness_server_states, 0,
           mesh_light_lightness_server_states_num * sizeof(mesh_light_lightness_state_t));
  const tavra_bool_t provisioned = first & 1;
  tavra_bt_mesh_model_light_ctl_server_init(0, nullptr, provisioned);
  tavra_bt_mesh_model_light_hsl_server_init(0, nullptr, provisioned);
  tavra_bt_mesh_model_light_xyl_server_init(0, nullptr, &xy, provisioned);
  tavra_bt_mesh_model_light_lc_server_init(4, nullptr, provisioned);
}

void StopNode() {
  for (uint8_t e = 0; e < kElements; e++)
    mesh_server_transition_abort(e);
  for (int t = 0; t < 3; t++)
    btu_process_quick_timer_evt();
  zivo::fuzz::MeshStackStop();
  mesh_core_config = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  Input in(data, size);
  StartNode(in.Byte());
  while (!in.Empty()) {
    Bytes r = in.Record(400);
    btu_process_quick_timer_evt();
    if (r.size() < 2)
      continue;
    if (r[1] & 0x80) {
      for (int t = 0; t < (r[1] & 0x7F); t++)
        btu_process_quick_timer_evt();
      continue;
    }
    uint8_t e = uint8_t(r[0] % kElements);
    const tavra_bt_mesh_core_config_element_t *el = &elements[e];
    const tavra_bt_mesh_core_config_model_t *row = &el->models[(r[0] / kElements) % el->models_num];
    tavra_bt_mesh_event_t *ev = tavra_bt_mesh_create_event(e, 0xFFFF, row->model_id, kPeer, 0);
    if (ev == nullptr)
      continue;
    ev->src = kPeer;
    ev->dst = uint16_t(kOwn + e);
    ev->opcode = kOpcodes[r[1] % (sizeof(kOpcodes) / sizeof(kOpcodes[0]))];
    ev->reply = 0;
    const size_t n = r.size() - 2;
    UINT8 *params = (UINT8 *)tavra_bt_get_buffer(UINT16(n));
    if (n != 0)
      memcpy(params, r.data() + 2, n);
    if (!row->p_message_handler(ev, params, UINT16(n)))
      tavra_bt_mesh_release_event(ev);
    tavra_bt_free_buffer(params);
  }
  StopNode();
  return 0;
}
