// The model servers on a provisioned node 0x0001 of two elements whose model tables list every
// generic, power, scene, scheduler, time, battery, location, property and sensor server, each
// publishing: each record of the input is one received message, its first octet choosing the
// row (handler and element), its second the opcode from the servers' opcodes, its third bit 0
// the source (a client, or the node itself) and bit 1 the reply flag of a local request; the
// parameters are the rest, in a buffer of exactly their size. A record of first octet 0xFF
// instead runs the time server's change checks and the scheduler's pass with a seconds-to-event
// function that reports every entry due once; a record of first octet 0xFE is a configuration
// message for the node's subscription lists (octet 1 picks Add, Delete, Delete All or
// Overwrite), its parameters as they stand. Storage keeps what is written within one input;
// the stack task's quick timers run one pass between records, so transitions step.
// Checked as it goes: an address a Delete named is on no model of that element that shares the
// list, and the current and target scenes are stored scenes.
#include <cstdint>
#include <cstring>
#include <map>

#include "fuzz_input.h"
#include "mesh/app/mesh_application.h"
#include "mesh/core/foundation.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/mesh_node.h"
#include "mesh/models/generic_property_server.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh/models/sensor_server.h"
#include "mesh/models/time_server.h"
#include "mesh_fuzz_node.h"

namespace {

const uint8_t kNetKey[16] = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18,
                             0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
const uint8_t kAppKey[16] = {0x63, 0x96, 0x47, 0x71, 0x73, 0x4f, 0xbd, 0x76,
                             0xe3, 0xb4, 0x05, 0x19, 0xd1, 0xd9, 0x4a, 0x48};
constexpr uint16_t kOwn = 0x0001, kClient = 0x0100;

tavra_bt_mesh_core_config_model_t g_rows0[] = {
    {0xFFFF, 0x0000, nullptr, nullptr, nullptr},
    {0xFFFF, 0x1000, tavra_bt_mesh_model_onoff_server_message_handler,
     tavra_bt_mesh_model_onoff_server_scene_store_handler,
     tavra_bt_mesh_model_onoff_server_scene_recall_handler},
    {0xFFFF, 0x1002, tavra_bt_mesh_model_level_server_message_handler,
     tavra_bt_mesh_model_level_server_scene_store_handler,
     tavra_bt_mesh_model_level_server_scene_recall_handler},
    {0xFFFF, 0x1004, tavra_bt_mesh_model_default_transition_time_server_message_handler, nullptr,
     nullptr},
    {0xFFFF, 0x1006, tavra_bt_mesh_model_power_onoff_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1007, tavra_bt_mesh_model_power_onoff_setup_server_message_handler, nullptr,
     nullptr},
    {0xFFFF, 0x1009, tavra_bt_mesh_model_power_level_server_message_handler,
     tavra_bt_mesh_model_power_level_server_scene_store_handler,
     tavra_bt_mesh_model_power_level_server_scene_recall_handler},
    {0xFFFF, 0x100A, tavra_bt_mesh_model_power_level_setup_server_message_handler, nullptr,
     nullptr},
    {0xFFFF, 0x100C, tavra_bt_mesh_model_battery_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x100E, tavra_bt_mesh_model_location_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x100F, tavra_bt_mesh_model_location_setup_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1010, tavra_bt_mesh_model_user_property_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1011, tavra_bt_mesh_model_admin_property_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1012, tavra_bt_mesh_model_manufacturer_property_server_message_handler, nullptr,
     nullptr},
    {0xFFFF, 0x1013, tavra_bt_mesh_model_client_property_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1100, tavra_bt_mesh_model_sensor_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1101, tavra_bt_mesh_model_sensor_setup_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1200, tavra_bt_mesh_model_time_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1201, tavra_bt_mesh_model_time_setup_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1203, tavra_bt_mesh_model_scene_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1204, tavra_bt_mesh_model_scene_setup_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1206, tavra_bt_mesh_model_scheduler_server_message_handler, nullptr, nullptr},
    {0xFFFF, 0x1207, tavra_bt_mesh_model_scheduler_setup_server_message_handler, nullptr, nullptr}};
tavra_bt_mesh_core_config_model_t g_rows1[] = {
    {0xFFFF, 0x1000, tavra_bt_mesh_model_onoff_server_message_handler,
     tavra_bt_mesh_model_onoff_server_scene_store_handler,
     tavra_bt_mesh_model_onoff_server_scene_recall_handler},
    {0xFFFF, 0x1002, tavra_bt_mesh_model_level_server_message_handler,
     tavra_bt_mesh_model_level_server_scene_store_handler,
     tavra_bt_mesh_model_level_server_scene_recall_handler}};

uint8_t g_prop_small[1], g_prop_big[40], g_prop_user[2];
tavra_bt_mesh_core_config_property_t g_props[] = {{0x0040, 0, 0, 1, g_prop_small},
                                                  {0x0070, 1, 3, 40, g_prop_big},
                                                  {0x0080, 2, 1, 2, g_prop_user},
                                                  {0x0090, 1, 2, 2, g_prop_user}};
uint8_t g_data_a[3], g_data_b[16], g_data_c[20];
uint8_t g_x0[3] = {1}, g_x1[3] = {2}, g_w[3], g_y[3];
tavra_bt_mesh_sensor_config_column_data_t g_columns[] = {{g_x0, g_w, g_y}, {g_x1, g_w, g_y}};
uint8_t g_set0[2], g_set1[4];
tavra_bt_mesh_sensor_config_setting_t g_settings[] = {{0x1001, 1, 2, g_set0},
                                                      {0x1002, 3, 4, g_set1}};
tavra_bt_mesh_core_config_sensor_t g_sensors[3];

tavra_bt_mesh_core_config_element_t g_elements[2];
tavra_bt_mesh_core_config_t g_cfg;

const uint16_t kOpcodes[] = {
    0x8201, 0x8202, 0x8203, 0x8205, 0x8206, 0x8207, 0x8209, 0x820A, 0x820B, 0x820C, 0x820D, 0x820E,
    0x820F, 0x8211, 0x8213, 0x8214, 0x8215, 0x8216, 0x8217, 0x8219, 0x821B, 0x821D, 0x821F, 0x8220,
    0x8221, 0x8222, 0x8223, 0x8225, 0x41,   0x42,   0x8226, 0x8228, 0x8229, 0x822A, 0x822B, 0x44,
    0x45,   0x822C, 0x822D, 0x48,   0x49,   0x822E, 0x822F, 0x4C,   0x4D,   0x4F,   0x8230, 0x8231,
    0x8232, 0x8233, 0x8234, 0x55,   0x56,   0x8235, 0x8236, 0x59,   0x5A,   0x8237, 0x5C,   0x5D,
    0x8238, 0x8239, 0x823B, 0x823C, 0x823E, 0x823F, 0x8241, 0x8242, 0x8243, 0x8244, 0x8246, 0x8247,
    0x829E, 0x829F, 0x8248, 0x8249, 0x60,   0x61,   0xFFFF};

std::map<uint16_t, zivo::fuzz::Bytes> g_store;

UINT16 Keeping(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len, tavra_result_t *p_result) {
  *p_result = 0;
  if (write) {
    if (len == 0)
      g_store.erase(id);
    else
      g_store[id] = zivo::fuzz::Bytes(data, data + len);
    return len;
  }
  auto it = g_store.find(id);
  if (it == g_store.end())
    return 0;
  const UINT16 n = UINT16(std::min<size_t>(len, it->second.size()));
  memcpy(data, it->second.data(), n);
  return n;
}

void BatteryApp(UINT16, tavra_bt_mesh_event_t *p_event) {
  const mesh_battery_event_t d{};
  tavra_bt_mesh_battery_server_send_status(p_event, &d);
}
void LocationApp(UINT8, UINT16, void *) {}
void PropertyApp(UINT8, UINT16, void *) {}
void SensorReport(UINT16 event, UINT8 e, void *p_data, tavra_bt_mesh_event_t *p_event) {
  if (event == TAVRA_BT_MESH_SENSOR_GET)
    tavra_bt_mesh_model_sensor_server_data(
        e, static_cast<tavra_bt_mesh_sensor_get_t *>(p_data)->property_id, p_event);
  else
    tavra_bt_mesh_release_event(p_event);
}
UINT32 g_due;
UINT32 DueOnce(const scheduler_event_t *) {
  return g_due++ % 2 == 0 ? 0 : 60;
}

void Publish(uint8_t e, const tavra_bt_mesh_core_config_model_t &row) {
  tFOUNDATION_NVM_MODEL *pm;
  tFOUNDATION_NVM_ELEMENT *pe;
  if (foundation_find_model_(uint16_t(kOwn + e), row.company_id, row.model_id, &pm, &pe) == 0) {
    pm->publish.address = 0xC000;
    pm->publish.app_key_idx = 0;
  }
}

/* The scene numbers the register holds. */
bool SceneStored(uint16_t scene) {
  auto it = g_store.find(tavra_bt_mesh_scene_register_nvram_id);
  if (it == g_store.end())
    return false;
  const zivo::fuzz::Bytes &reg = it->second;
  for (size_t i = 0; i + 3 < reg.size(); i += 4)
    if ((reg[i] | reg[i + 1] << 8) == scene)
      return true;
  return false;
}

/* The subscription list of the model of an element, null when the element has no such model or
 * it is a foundation model (those keep their own lists). */
tFOUNDATION_NVM_MODEL *SharedList(uint16_t elem, uint16_t model) {
  tFOUNDATION_NVM_MODEL *pm;
  tFOUNDATION_NVM_ELEMENT *pe;
  if (model <= 0x0003 || foundation_find_model_(elem, 0xFFFF, model, &pm, &pe) != 0)
    return nullptr;
  return pm;
}

bool Holds(const tFOUNDATION_NVM_MODEL *pm, uint16_t addr) {
  for (uint8_t i = 0; i < pm->subs_num && i < FOUNDATION_SUBS_MAX; i++)
    if (pm->subs_list[i] == addr)
      return true;
  return false;
}

/* A subscription message for the configuration server. A Delete of an address that the
 * addressed model held leaves it on no model of the element that shares the list. */
void SubscriptionChange(const zivo::fuzz::Bytes &r) {
  static const uint16_t kSubsOps[] = {0x801B, 0x801C, 0x801D, 0x801E};
  const uint16_t opcode = kSubsOps[r[1] % 4];
  const bool del = opcode == 0x801C && r.size() == 8;
  const uint16_t elem = del ? uint16_t(r[2] | r[3] << 8) : 0;
  const uint16_t addr = del ? uint16_t(r[4] | r[5] << 8) : 0;
  const tFOUNDATION_NVM_MODEL *addressed =
      del ? SharedList(elem, uint16_t(r[6] | r[7] << 8)) : nullptr;
  const bool held = addressed != nullptr && Holds(addressed, addr);
  foundation_rcv_sec_type = -2;  // the request came under the network's credentials
  foundation_handle_int(kClient, 5, opcode, r.data() + 2, UINT16(r.size() - 2));
  if (!held)
    return;
  const tavra_bt_mesh_core_config_element_t &el = g_elements[elem - kOwn];
  for (uint8_t m = 0; m < el.models_num; m++) {
    const tFOUNDATION_NVM_MODEL *pm = SharedList(elem, el.models[m].model_id);
    ZIVO_FUZZ_CHECK(pm == nullptr || !Holds(pm, addr));
  }
}

void StartNode() {
  zivo::fuzz::MeshStackStart();
  g_store.clear();
  memset(g_sensors, 0, sizeof(g_sensors));
  g_sensors[0] = {0x004D, 3, {1, 2, 3, 4, 5}, g_data_a, {}, 2, g_columns, 2, g_settings};
  g_sensors[1] = {0x0800, 16, {}, g_data_b, {}, 0, nullptr, 0, nullptr};
  g_sensors[2] = {0x004D, 20, {}, g_data_c, {}, 0, nullptr, 1, g_settings + 1};
  g_elements[0] = {};
  g_elements[0].default_transition_time = 200;
  g_elements[0].onpowerup_state = 2;
  g_elements[0].range_min = 1;
  g_elements[0].range_max = 0xFFFF;
  g_elements[0].properties_num = 4;
  g_elements[0].properties = g_props;
  g_elements[0].sensors_num = 3;
  g_elements[0].sensors = g_sensors;
  g_elements[0].models_num = sizeof(g_rows0) / sizeof(g_rows0[0]);
  g_elements[0].models = g_rows0;
  g_elements[1] = {};
  g_elements[1].models_num = sizeof(g_rows1) / sizeof(g_rows1[0]);
  g_elements[1].models = g_rows1;
  g_cfg.replay_cache_size = 32;
  g_cfg.elements_num = 2;
  g_cfg.elements = g_elements;
  mesh_core_config = &g_cfg;
  mesh_core_nvram_access_cb = Keeping;
  tavra_bt_mesh_default_trans_time_nvram_id_start = 0x3F00;
  tavra_bt_mesh_power_onoff_nvram_id_start = 0x3F10;
  tavra_bt_mesh_power_level_nvram_id_start = 0x3F20;
  tavra_bt_mesh_scene_register_nvram_id = 0x3E00;
  tavra_bt_mesh_scene_nvram_id_start = 0x3E01;
  tavra_bt_mesh_scene_nvram_id_end = 0x3E0B;
  tavra_bt_mesh_scheduler_nvram_id_start = 0x3D00;
  zivo::fuzz::MeshFuzzNode(kOwn, 0, kNetKey);
  mesh_set_app_key(0, 0, kAppKey, 0);
  mesh_set_dev_key(kAppKey, FALSE);
  foundation_init(&g_cfg, nullptr, nullptr, nullptr, nullptr);
  for (uint8_t e = 0; e < 2; e++)
    for (uint8_t m = 0; m < g_elements[e].models_num; m++)
      Publish(e, g_elements[e].models[m]);
  p_mesh_scheduler_seconds_to_event = nullptr;
  tavra_bt_mesh_model_power_level_server_init(0, nullptr, TRUE);
  tavra_bt_mesh_model_onoff_server_init(1, nullptr, TRUE);
  tavra_bt_mesh_model_level_server_init(1, nullptr, TRUE);
  tavra_bt_mesh_model_battery_server_init(BatteryApp);
  tavra_bt_mesh_model_location_server_init(LocationApp);
  tavra_bt_mesh_model_property_server_init(0, PropertyApp);
  tavra_bt_mesh_model_sensor_server_init(0, SensorReport, nullptr);
}

void StopNode() {
  for (int t = 0; t < 3; t++)
    btu_process_quick_timer_evt();
  for (uint8_t e = 0; e < 2; e++)
    mesh_server_transition_abort(e);
  tavra_stop_timer(&mesh_scene_server_state.timer);
  tavra_stop_timer(&mesh_scheduler_server_state.timer);
  p_mesh_scheduler_seconds_to_event = nullptr;
  if (p_mesh_time_server_state != nullptr) {
    tavra_stop_timer(&p_mesh_time_server_state->zone_change_timer);
    tavra_stop_timer(&p_mesh_time_server_state->utc_delta_timer);
  }
  zivo::fuzz::MeshStackStop();
  mesh_core_config = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  StartNode();
  Input in(data, size);
  const size_t rows0 = sizeof(g_rows0) / sizeof(g_rows0[0]);
  const size_t rows = rows0 + sizeof(g_rows1) / sizeof(g_rows1[0]);
  while (!in.Empty()) {
    Bytes r = in.Record(400);
    btu_process_quick_timer_evt();
    if (r.size() < 3)
      continue;
    if (r[0] == 0xFE) {
      SubscriptionChange(r);
      continue;
    }
    if (r[0] == 0xFF) {
      p_mesh_scheduler_seconds_to_event = DueOnce;
      timer_server_zone_change_timeout(0);
      timer_server_tai_utc_delta_change_timeout(0);
      scheduler_process_schedule(&mesh_scheduler_server_state);
      continue;
    }
    const size_t row = r[0] % rows;
    const uint8_t e = row < rows0 ? 0 : 1;
    const tavra_bt_mesh_core_config_model_t &m = e == 0 ? g_rows0[row] : g_rows1[row - rows0];
    if (m.p_message_handler == nullptr)
      continue;
    const uint16_t opcode = kOpcodes[r[1] % (sizeof(kOpcodes) / sizeof(kOpcodes[0]))];
    const uint16_t src = (r[2] & 1) ? uint16_t(kOwn + e) : kClient;
    tavra_bt_mesh_event_t *ev = tavra_bt_mesh_create_event(e, 0xFFFF, m.model_id, kClient, 0);
    if (ev == nullptr)
      continue;
    ev->src = src;
    ev->dst = uint16_t(kOwn + e);
    ev->opcode = opcode;
    ev->reply = (r[2] >> 1) & 1;
    const size_t n = r.size() - 3;
    UINT8 *params = (UINT8 *)tavra_bt_get_buffer(UINT16(n));
    if (n != 0)
      memcpy(params, r.data() + 3, n);
    if (!m.p_message_handler(ev, params, UINT16(n)))
      tavra_bt_mesh_release_event(ev);
    tavra_bt_free_buffer(params);
    const mesh_scene_state_t &sc = mesh_scene_server_state;
    ZIVO_FUZZ_CHECK(sc.current_scene == 0 || SceneStored(sc.current_scene));
    ZIVO_FUZZ_CHECK(sc.target_scene == 0 || SceneStored(sc.target_scene));
  }
  StopNode();
  return 0;
}
