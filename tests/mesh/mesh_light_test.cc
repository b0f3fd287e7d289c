// The light servers (lightness, CTL, HSL, xyL and the light controller) on a test node of eight
// elements with the generic servers they bind: messages go to the model handlers as the access
// layer hands them over, replies and publications are what reaches the core send (recorded,
// mesh_client_fixture.h), records what reaches the storage callback, and transitions run on the
// test stack task's clock.
#include <array>
#include <cstring>

#include "mesh/core/foundation.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/light_ctl_server.h"
#include "mesh/models/light_hsl_server.h"
#include "mesh/models/light_lc_server.h"
#include "mesh/models/light_lightness_server.h"
#include "mesh/models/light_xyl_server.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh_client_fixture.h"

namespace zivo::mesh_test {
namespace {

using Handler = tavra_bool_t (*)(tavra_bt_mesh_event_t *, const UINT8 *, UINT16);

constexpr uint16_t kPeer = 0x0100;
constexpr uint16_t kPubAddr = 0xC100;
// The elements: 0 carries lightness, CTL, HSL and xyL with the generic on/off and level; 1 the
// CTL temperature (800..20000); 2 the HSL hue; 3 the HSL saturation; 4 the lightness driven by
// the light controller on 5; 6 and 7 are spare.
constexpr uint8_t kMain = 0, kTemp = 1, kHue = 2, kSat = 3, kLcMain = 4, kLc = 5;
constexpr uint8_t kElements = 8;
// Storage record ids of the servers.
constexpr uint16_t kLightnessRec = 0x100, kCtlRec = 0x110, kHslRec = 0x120, kXylRec = 0x130,
                   kLcRec = 0x140, kPowerOnOffRec = 0x150, kPowerLevelRec = 0x160,
                   kDefTransRec = 0x170;

struct ParentEvent {
  uint8_t element;
  uint16_t event;
  uint32_t remaining;
};
std::vector<ParentEvent> g_parent;
void Parent(UINT8 element_idx, UINT16 event, void *p_data) {
  uint32_t remaining = 0;
  if (event == TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS)
    remaining = ((tavra_bt_mesh_light_lightness_status_t *)p_data)->remaining_time;
  g_parent.push_back({element_idx, event, remaining});
}

struct Msg {
  uint16_t dst, opcode;
  Bytes params;
};

Bytes U16(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
  return out;
}

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class MeshLight : public MeshClientTest {
 protected:
  void SetUp() override {
    MeshClientTest::SetUp();
    g_parent.clear();
    using M = tavra_bt_mesh_core_config_model_t;
    auto row = [](uint16_t id, Handler h) { return M{0xFFFF, id, h, nullptr, nullptr}; };
    models_[kMain] = {
        row(0x1000, tavra_bt_mesh_model_onoff_server_message_handler),
        row(0x1002, tavra_bt_mesh_model_level_server_message_handler),
        row(0x1300, tavra_bt_mesh_model_light_lightness_server_message_handler),
        row(0x1301, tavra_bt_mesh_model_light_lightness_setup_server_message_handler),
        row(0x1303, tavra_bt_mesh_model_light_ctl_server_message_handler),
        row(0x1304, tavra_bt_mesh_model_light_ctl_setup_server_message_handler),
        row(0x1307, tavra_bt_mesh_model_light_hsl_server_message_handler),
        row(0x1308, tavra_bt_mesh_model_light_hsl_setup_server_message_handler),
        row(0x130C, tavra_bt_mesh_model_light_xyl_server_message_handler),
        row(0x130D, tavra_bt_mesh_model_light_xyl_setup_server_message_handler)};
    models_[kTemp] = {row(0x1306, tavra_bt_mesh_model_light_ctl_temperature_server_message_handler),
                      row(0x1002, tavra_bt_mesh_model_level_server_message_handler)};
    models_[kHue] = {row(0x130A, tavra_bt_mesh_model_light_hsl_hue_server_message_handler),
                     row(0x1002, tavra_bt_mesh_model_level_server_message_handler)};
    models_[kSat] = {row(0x130B, tavra_bt_mesh_model_light_hsl_saturation_server_message_handler),
                     row(0x1002, tavra_bt_mesh_model_level_server_message_handler)};
    models_[kLcMain] = {row(0x1300, tavra_bt_mesh_model_light_lightness_server_message_handler)};
    models_[kLc] = {row(0x130F, tavra_bt_mesh_model_light_lc_server_message_handler),
                    row(0x1310, tavra_bt_mesh_model_light_lc_setup_server_message_handler),
                    row(0x1000, tavra_bt_mesh_model_onoff_server_message_handler)};
    models_[6] = {row(0x1300, nullptr)};
    models_[7] = {row(0x1002, nullptr)};
    for (uint8_t e = 0; e < kElements; e++) {
      elements_[e] = {};
      elements_[e].range_max = 0xFFFF;
      elements_[e].models_num = uint8_t(models_[e].size());
      elements_[e].models = models_[e].data();
    }
    elements_[kTemp].default_level = 6500;
    elements_[kTemp].range_min = 800;
    elements_[kTemp].range_max = 20000;
    // The controller's eighteen properties: 4-byte lux levels, 2-byte lightness levels, 3-byte
    // times (ms), all readable and writable.
    for (uint8_t i = 0; i < MESH_LIGHT_LC_PROPERTIES_NUM; i++) {
      const uint8_t len = i < 3 ? 4 : i < 6 ? 2 : 3;
      lc_props_[i] = {uint16_t(0x0100 + i), 0, 3, len, lc_values_[i]};
      memset(lc_values_[i], 0, sizeof(lc_values_[i]));
    }
    elements_[kLc].properties_num = MESH_LIGHT_LC_PROPERTIES_NUM;
    elements_[kLc].properties = lc_props_;
    cfg_.elements_num = kElements;
    cfg_.elements = elements_;
    tavra_bt_mesh_light_lightness_nvram_id_start = kLightnessRec;
    tavra_bt_mesh_light_ctl_nvram_id_start = kCtlRec;
    tavra_bt_mesh_light_hsl_nvram_id_start = kHslRec;
    tavra_bt_mesh_light_xyl_nvram_id_start = kXylRec;
    tavra_bt_mesh_light_lc_nvram_id_start = kLcRec;
    tavra_bt_mesh_power_onoff_nvram_id_start = kPowerOnOffRec;
    tavra_bt_mesh_power_level_nvram_id_start = kPowerLevelRec;
    tavra_bt_mesh_default_trans_time_nvram_id_start = kDefTransRec;
    NodeAppKey();
    ASSERT_TRUE(foundation_init(&cfg_, nullptr, nullptr, nullptr, nullptr));
    // Every element's lightness state starts afresh (a second initialisation would only add a
    // parent).
    if (p_mesh_light_lightness_server_states != nullptr)
      memset(p_mesh_light_lightness_server_states, 0,
             mesh_light_lightness_server_states_num * sizeof(mesh_light_lightness_state_t));
  }
  void TearDown() override {
    for (uint8_t e = 0; e < kElements; e++)
      mesh_server_transition_abort(e);
    foundation_reset(FALSE);
    tavra_bt_mesh_light_lightness_nvram_id_start = 0;
    tavra_bt_mesh_light_ctl_nvram_id_start = 0;
    tavra_bt_mesh_light_hsl_nvram_id_start = 0;
    tavra_bt_mesh_light_xyl_nvram_id_start = 0;
    tavra_bt_mesh_light_lc_nvram_id_start = 0;
    tavra_bt_mesh_power_onoff_nvram_id_start = 0;
    tavra_bt_mesh_power_level_nvram_id_start = 0;
    tavra_bt_mesh_default_trans_time_nvram_id_start = 0;
    MeshClientTest::TearDown();
  }

  static tFOUNDATION_NVM_MODEL *Model(uint8_t e, uint16_t model_id) {
    UINT8 *p = foundation_config;
    for (uint8_t i = 0; i < e; i++)
      p += 4 + 47 * p[3];
    tFOUNDATION_NVM_MODEL *m = foundation_element_models((tFOUNDATION_NVM_ELEMENT *)p);
    for (uint8_t i = 0; i < p[3]; i++)
      if (cfg_row(e, i) == model_id)
        return m + i;
    return nullptr;
  }
  static uint16_t cfg_row(uint8_t e, uint8_t i) { return mesh_core_config->elements[e].models[i].model_id; }
  // Gives the model a publication to kPubAddr.
  static void Publish(uint8_t e, uint16_t model_id) {
    tFOUNDATION_NVM_MODEL *m = Model(e, model_id);
    ASSERT_NE(m, nullptr);
    m->publish.address = kPubAddr;
    m->publish.app_key_idx = 0;
    m->publish.ttl = 5;
  }

  // A message from src to element e as the access layer hands it to the row's handler.
  bool Deliver(uint8_t e, uint16_t model_id, Handler h, uint16_t opcode, const Bytes &params,
               uint16_t src = kPeer) {
    tavra_bt_mesh_event_t *ev = tavra_bt_mesh_create_event(e, 0xFFFF, model_id, src, 0xFFFF);
    EXPECT_NE(ev, nullptr);
    ev->src = src;
    ev->dst = uint16_t(kOwn + e);
    ev->opcode = opcode;
    ev->ttl = 5;
    ev->reply = 0;
    const bool handled = h(ev, params.data(), UINT16(params.size()));
    if (!handled)
      tavra_bt_mesh_release_event(ev);
    return handled;
  }
  // Shortcuts for the handlers of this node.
  void Lightness(uint16_t opcode, const Bytes &params, uint8_t e = kMain) {
    EXPECT_TRUE(Deliver(e, 0x1300, tavra_bt_mesh_model_light_lightness_server_message_handler,
                        opcode, params));
  }
  void LightnessSetup(uint16_t opcode, const Bytes &params, uint8_t e = kMain) {
    EXPECT_TRUE(Deliver(e, 0x1301,
                        tavra_bt_mesh_model_light_lightness_setup_server_message_handler, opcode,
                        params));
  }
  void Ctl(uint16_t opcode, const Bytes &params) {
    EXPECT_TRUE(Deliver(kMain, 0x1303, tavra_bt_mesh_model_light_ctl_server_message_handler,
                        opcode, params));
  }
  void CtlSetup(uint16_t opcode, const Bytes &params) {
    EXPECT_TRUE(Deliver(kMain, 0x1304, tavra_bt_mesh_model_light_ctl_setup_server_message_handler,
                        opcode, params));
  }
  void Temperature(uint16_t opcode, const Bytes &params) {
    EXPECT_TRUE(Deliver(kTemp, 0x1306,
                        tavra_bt_mesh_model_light_ctl_temperature_server_message_handler, opcode,
                        params));
  }
  void Hsl(uint16_t opcode, const Bytes &params) {
    EXPECT_TRUE(Deliver(kMain, 0x1307, tavra_bt_mesh_model_light_hsl_server_message_handler,
                        opcode, params));
  }
  void HslSetup(uint16_t opcode, const Bytes &params) {
    EXPECT_TRUE(Deliver(kMain, 0x1308, tavra_bt_mesh_model_light_hsl_setup_server_message_handler,
                        opcode, params));
  }
  void Hue(uint16_t opcode, const Bytes &params) {
    EXPECT_TRUE(Deliver(kHue, 0x130A, tavra_bt_mesh_model_light_hsl_hue_server_message_handler,
                        opcode, params));
  }
  void Xyl(uint16_t opcode, const Bytes &params) {
    EXPECT_TRUE(Deliver(kMain, 0x130C, tavra_bt_mesh_model_light_xyl_server_message_handler,
                        opcode, params));
  }
  void Lc(uint16_t opcode, const Bytes &params) {
    EXPECT_TRUE(Deliver(kLc, 0x130F, tavra_bt_mesh_model_light_lc_server_message_handler, opcode,
                        params));
  }
  void LcSetup(uint16_t opcode, const Bytes &params) {
    EXPECT_TRUE(Deliver(kLc, 0x1310, tavra_bt_mesh_model_light_lc_setup_server_message_handler,
                        opcode, params));
  }

  // What reached the core send since the last call: replies to the peer, publications.
  std::vector<Msg> Sent(uint16_t dst) {
    std::vector<Msg> out;
    for (auto &s : core_sends())
      if (s.dst == dst)
        out.push_back({s.dst, s.opcode, s.params});
    return out;
  }
  std::vector<Msg> Replies() {
    auto out = Sent(kPeer);
    TakeSends();
    return out;
  }
  // The single reply of the last message (its parameters), or a failure.
  Bytes Reply(uint16_t opcode) {
    auto r = Replies();
    EXPECT_EQ(r.size(), 1u);
    if (r.size() != 1)
      return {};
    EXPECT_EQ(r[0].opcode, opcode);
    return r[0].params;
  }
  std::vector<Bytes> Published(uint16_t opcode) {
    std::vector<Bytes> out;
    for (auto &m : Sent(kPubAddr))
      if (m.opcode == opcode)
        out.push_back(m.params);
    return out;
  }
  // The stored record of an id, as last written.
  Bytes Record(uint16_t id) { return storage().written[id]; }

  // The lightness server of element e on a provisioned node, the storage already holding what
  // the test put there.
  void InitLightness(uint8_t e = kMain) {
    tavra_bt_mesh_model_light_lightness_server_init(e, Parent, TRUE);
    TakeSends();
  }
  void SetRange(uint16_t min, uint16_t max, uint8_t e = kMain) {
    LightnessSetup(MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_SET, U16({min, max}), e);
    TakeSends();
  }
  uint16_t Get16(uint16_t get, uint16_t status) {
    Lightness(get, {});
    Bytes r = Reply(status);
    return r.size() >= 2 ? uint16_t(r[0] | (r[1] << 8)) : 0xDEAD;
  }

  std::array<std::vector<tavra_bt_mesh_core_config_model_t>, kElements> models_;
  tavra_bt_mesh_core_config_element_t elements_[kElements]{};
  tavra_bt_mesh_core_config_property_t lc_props_[MESH_LIGHT_LC_PROPERTIES_NUM]{};
  UINT8 lc_values_[MESH_LIGHT_LC_PROPERTIES_NUM][4]{};
  uint8_t tid_ = 1;
};

// ---- lightness ----

TEST(MeshLightConversions, ActualAndLinear) {
  const struct {
    uint16_t actual, linear;
  } to_linear[] = {{0, 0}, {1, 0}, {181, 0}, {182, 1}, {32768, 16384}, {65535, 65535}};
  for (auto &c : to_linear)
    EXPECT_EQ(light_lightness_actual_to_linear(c.actual), c.linear) << c.actual;
  const struct {
    uint16_t linear, actual;
  } to_actual[] = {{0, 0}, {1, 255}, {2, 362}, {16384, 32767}, {65535, 65535}};
  for (auto &c : to_actual)
    EXPECT_EQ(light_lightness_linear_to_actual(c.linear), c.actual) << c.linear;
}

// A Set below the range stores the clamped Actual and its Linear, while Last keeps the request;
// a Linear Set keeps its value when its root lies in the range, and takes the clamped Actual's
// Linear when it does not.
TEST_F(MeshLight, LightnessSetClampsToTheRange) {
  InitLightness();
  SetRange(1000, 65535);
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, {100, 0, tid_++});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), U16({1000}));
  EXPECT_EQ(Get16(MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_GET, MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_STATUS),
            15);
  EXPECT_EQ(Get16(MESH_OPCODE_LIGHT_LIGHTNESS_LAST_GET, MESH_OPCODE_LIGHT_LIGHTNESS_LAST_STATUS),
            100);

  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_SET, Cat(U16({16384}), {tid_++}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_STATUS), U16({16384}));
  EXPECT_EQ(Get16(MESH_OPCODE_LIGHT_LIGHTNESS_GET, MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), 32767);
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_SET, Cat(U16({1}), {tid_++}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_STATUS), U16({15}));
  EXPECT_EQ(Get16(MESH_OPCODE_LIGHT_LIGHTNESS_GET, MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), 1000);
}

// The same TID, source and destination 5 s later repeats (the new value is not applied, the
// answer shows the old); 6 s later it is a new Set.
TEST_F(MeshLight, LightnessTransactionWindow) {
  InitLightness();
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, Cat(U16({3000}), {7}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), U16({3000}));
  stack_.Run(5000);
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, Cat(U16({4000}), {7}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), U16({3000}));
  stack_.Run(6000);
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, Cat(U16({4000}), {7}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), U16({4000}));
}

// Malformed messages get nothing: a 4-byte Set, a Set with an undefined Transition Time, a Get
// with parameters, a Range Set with Min above Max (and the range stays).
TEST_F(MeshLight, LightnessMalformedGetsNothing) {
  InitLightness();
  SetRange(10, 20000);
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, {0x00, 0x10, tid_++, 0x00});
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, {0x00, 0x10, tid_++, 0x3F, 0});
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_GET, {0});
  LightnessSetup(MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_SET, U16({2000, 1000}));
  EXPECT_TRUE(Replies().empty());
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_GET, {});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_STATUS), Cat({0}, U16({10, 20000})));
}

// While the generic on/off is off, Get answers 0 and Last Get answers 0, the stored Actual
// staying; turned on again, the light comes back at Last.
TEST_F(MeshLight, LightnessViewsGatedByOnOff) {
  InitLightness();
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, Cat(U16({30000}), {tid_++}));
  TakeSends();
  EXPECT_TRUE(Deliver(kMain, 0x1000, tavra_bt_mesh_model_onoff_server_message_handler,
                      MESH_OPCODE_ONOFF_SET_UNACKED, {0, tid_++}));
  EXPECT_EQ(mesh_onoff_server_get_onoff(kMain), 0);
  EXPECT_EQ(Get16(MESH_OPCODE_LIGHT_LIGHTNESS_GET, MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), 0);
  EXPECT_EQ(Get16(MESH_OPCODE_LIGHT_LIGHTNESS_LAST_GET, MESH_OPCODE_LIGHT_LIGHTNESS_LAST_STATUS),
            0);
  EXPECT_EQ(p_mesh_light_lightness_server_states[kMain].lightness_actual, 30000);
  EXPECT_EQ(mesh_level_server_level_get(kMain), -32768);
}

// A Generic OnOff On with Default 0 and Last 30000 lights at clamp(30000), Generic Level −2768;
// the parents hear of the change (event 38 first, then 37).
TEST_F(MeshLight, LightnessFollowsGenericOnOff) {
  InitLightness();
  SetRange(0, 25000);
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, Cat(U16({30000}), {tid_++}));
  EXPECT_TRUE(Deliver(kMain, 0x1000, tavra_bt_mesh_model_onoff_server_message_handler,
                      MESH_OPCODE_ONOFF_SET_UNACKED, {0, tid_++}));
  g_parent.clear();
  EXPECT_TRUE(Deliver(kMain, 0x1000, tavra_bt_mesh_model_onoff_server_message_handler,
                      MESH_OPCODE_ONOFF_SET_UNACKED, {1, tid_++}));
  EXPECT_EQ(p_mesh_light_lightness_server_states[kMain].lightness_actual, 25000);
  EXPECT_EQ(mesh_level_server_level_get(kMain), -2768);
  ASSERT_GE(g_parent.size(), 2u);
  EXPECT_EQ(g_parent[0].event, TAVRA_BT_MESH_LIGHT_LIGHTNESS_SET);
  EXPECT_EQ(g_parent.back().event, TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS);
}

// A Generic Level Set moves the lightness (level + 32768) and, done, its Last.
TEST_F(MeshLight, LightnessFollowsGenericLevel) {
  InitLightness();
  EXPECT_TRUE(Deliver(kMain, 0x1002, tavra_bt_mesh_model_level_server_message_handler,
                      MESH_OPCODE_LEVEL_SET_UNACKED, Cat(U16({uint16_t(-2768)}), {tid_++})));
  EXPECT_EQ(Get16(MESH_OPCODE_LIGHT_LIGHTNESS_GET, MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), 30000);
  EXPECT_EQ(Get16(MESH_OPCODE_LIGHT_LIGHTNESS_LAST_GET, MESH_OPCODE_LIGHT_LIGHTNESS_LAST_STATUS),
            30000);
}

// An acknowledged Set answers 2 bytes without a transition and 5 with one (present after the
// on/off change, target, remaining time); the Status is published once the change completes.
TEST_F(MeshLight, LightnessStatusAndPublication) {
  InitLightness();
  Publish(kMain, 0x1300);
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, Cat(U16({2000}), {tid_++}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), U16({2000}));
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, Cat(U16({12000}), {tid_++, 0x0A, 0}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), Cat(U16({2000, 12000}), {0x0A}));
  stack_.Run(500);
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_GET, {});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), Cat(U16({7000, 12000}), {0x05}));
  stack_.Run(600);
  auto pubs = Published(MESH_OPCODE_LIGHT_LIGHTNESS_STATUS);
  ASSERT_FALSE(pubs.empty());
  EXPECT_EQ(pubs.back(), U16({12000}));
  EXPECT_EQ(Get16(MESH_OPCODE_LIGHT_LIGHTNESS_LAST_GET, MESH_OPCODE_LIGHT_LIGHTNESS_LAST_STATUS),
            12000);
}

// A Default Set of the value held is answered and rewrites no record; a new one is stored.
TEST_F(MeshLight, LightnessDefaultSet) {
  InitLightness();
  LightnessSetup(MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_SET, U16({5000}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_STATUS), U16({5000}));
  const Bytes rec = Record(kLightnessRec);
  ASSERT_EQ(rec.size(), 16u);
  EXPECT_EQ(Bytes(rec.begin() + 4, rec.begin() + 8),
            U16({5000, light_lightness_actual_to_linear(5000)}));
  const int writes = storage().writes;
  LightnessSetup(MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_SET, U16({5000}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_STATUS), U16({5000}));
  EXPECT_EQ(storage().writes, writes);
}

// Power-up from the stored records: OnPowerUp 1 with Default 0 restores like OnPowerUp 2 (on at
// Last); OnPowerUp 1 with a Default lights at the Default; OnPowerUp 0 stays off.
TEST_F(MeshLight, LightnessPowerUp) {
  const struct {
    uint8_t onpowerup;
    uint16_t dflt;
    uint8_t onoff;
    uint16_t actual;
  } cases[] = {{1, 0, 1, 20000}, {2, 0, 1, 20000}, {1, 9000, 1, 9000}, {0, 0, 0, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(int(c.onpowerup));
    p_mesh_light_lightness_server_states[kMain].initialized = 0;
    storage().readable[kPowerOnOffRec + kMain] = {1, c.onpowerup};
    storage().readable[kLightnessRec + kMain] =
        U16({20000, 0, c.dflt, 0, 0, 0, 0xFFFF, 0});
    InitLightness();
    EXPECT_EQ(mesh_onoff_server_get_onoff(kMain), c.onoff);
    EXPECT_EQ(mesh_light_lightness_actual_get(kMain), c.actual);
  }
}

// Scenes: with fewer than 4 bytes left after the level and on/off data the store reports what
// those wrote, and a recall of it reports no byte past them.
TEST_F(MeshLight, LightnessSceneShortBuffer) {
  InitLightness();
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, Cat(U16({9000}), {tid_++}));
  UINT8 buf[16] = {};
  EXPECT_EQ(tavra_bt_mesh_model_light_lightness_server_scene_store_handler(kMain, buf, 3), 3);
  EXPECT_EQ(tavra_bt_mesh_model_light_lightness_server_scene_store_handler(kMain, buf, 16), 7);
  EXPECT_EQ(Bytes(buf + 3, buf + 7), U16({9000, light_lightness_actual_to_linear(9000)}));
  EXPECT_EQ(tavra_bt_mesh_model_light_lightness_server_scene_recall_handler(
                kMain, buf, 3, MESH_LIGHT_NO_TRANSITION, 0),
            3);
  EXPECT_EQ(tavra_bt_mesh_model_light_lightness_server_scene_recall_handler(
                kMain, buf, 7, MESH_LIGHT_NO_TRANSITION, 0),
            7);
}

}  // namespace
}  // namespace zivo::mesh_test
