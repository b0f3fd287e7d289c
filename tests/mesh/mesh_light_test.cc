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
               uint16_t src = kPeer, uint16_t dst = 0) {
    tavra_bt_mesh_event_t *ev = tavra_bt_mesh_create_event(e, 0xFFFF, model_id, src, 0xFFFF);
    EXPECT_NE(ev, nullptr);
    ev->src = src;
    ev->dst = dst != 0 ? dst : uint16_t(kOwn + e);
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
    if (p_mesh_light_lightness_server_states != nullptr)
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

// ---- CTL ----

TEST(MeshLightConversions, TemperatureAndLevel) {
  for (uint16_t t : {800, 5000, 20000})
    EXPECT_EQ(light_ctl_temperature_to_level(t, 5000, 5000), -32768) << t;
  for (int16_t level : {-32768, 0, 32767})
    EXPECT_EQ(light_ctl_level_to_temperature(level, 5000, 5000), 5000) << level;
  EXPECT_EQ(light_ctl_temperature_to_level(800, 800, 20000), -32768);
  EXPECT_EQ(light_ctl_temperature_to_level(20000, 800, 20000), 32767);
  EXPECT_EQ(light_ctl_level_to_temperature(0, 800, 20000), 10400);
  EXPECT_EQ(light_ctl_level_to_temperature(-32768, 800, 20000), 800);
  EXPECT_EQ(light_ctl_level_to_temperature(32767, 800, 20000), 20000);
}

class MeshLightColour : public MeshLight {
 protected:
  void SetUp() override {
    MeshLight::SetUp();
    tavra_bt_mesh_model_light_ctl_server_init(kMain, Parent, TRUE);
    tavra_bt_mesh_model_light_hsl_server_init(kMain, Parent, TRUE);
    tavra_bt_mesh_model_light_xyl_server_init(kMain, Parent, &xy_, TRUE);
    TakeSends();
    g_parent.clear();
  }
  Bytes CtlSet(uint16_t lightness, uint16_t t, uint8_t tid, Bytes timing = {}) {
    return Cat(Cat(U16({lightness, t, 0}), {tid}), timing);
  }
  static uint8_t Master(uint16_t rec, size_t offset) {
    Bytes r = storage().written[rec + kMain];
    return r.size() > offset ? r[offset] : 0xFF;
  }
  std::vector<uint16_t> ParentEvents() {
    std::vector<uint16_t> out;
    for (auto &p : g_parent)
      if (p.event != TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS)
        out.push_back(p.event);
    return out;
  }
  tavra_bt_mesh_light_xyl_xy_settings_t xy_{5000, 1000, 60000, 6000, 1000, 60000};
};

// The acknowledged CTL Set answers the new values; the temperature element answers its own
// status; temperatures outside 800..20000 and undefined transition times are ignored; a
// temperature above the range runs to its top.
TEST_F(MeshLightColour, CtlSetAndTemperature) {
  Ctl(MESH_OPCODE_LIGHT_CTL_SET, CtlSet(0x8000, 3000, tid_++));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_CTL_STATUS), U16({0x8000, 3000}));
  Temperature(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_GET, {});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_STATUS), Bytes({0xB8, 0x0B, 0x00, 0x00}));
  EXPECT_EQ(mesh_level_server_level_get(kTemp), light_ctl_temperature_to_level(3000, 800, 20000));

  Ctl(MESH_OPCODE_LIGHT_CTL_SET, CtlSet(0x8000, 700, tid_++));
  Ctl(MESH_OPCODE_LIGHT_CTL_SET, CtlSet(0x8000, 20001, tid_++));
  for (uint8_t tt : {0x3F, 0x7F, 0xBF, 0xFF})
    Ctl(MESH_OPCODE_LIGHT_CTL_SET, CtlSet(0x8000, 4000, tid_++, {tt, 0}));
  EXPECT_TRUE(Replies().empty());

  CtlSetup(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_SET, U16({800, 6500}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_STATUS), Cat({0}, U16({800, 6500})));
  Ctl(MESH_OPCODE_LIGHT_CTL_SET, CtlSet(0x8000, 15000, tid_++));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_CTL_STATUS), U16({0x8000, 6500}));
}

// A Range Set that leaves the last temperature below it answers the range and moves the light
// to the new minimum at once; an inverted or out-of-bounds range gets nothing.
TEST_F(MeshLightColour, CtlRangeSetMovesTheTemperature) {
  Ctl(MESH_OPCODE_LIGHT_CTL_SET, CtlSet(0x8000, 3000, tid_++));
  TakeSends();
  CtlSetup(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_SET, U16({6500, 10000}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_STATUS), Cat({0}, U16({6500, 10000})));
  Temperature(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_GET, {});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_STATUS), U16({6500, 0}));
  CtlSetup(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_SET, U16({7000, 6000}));
  CtlSetup(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_SET, U16({700, 6000}));
  EXPECT_TRUE(Replies().empty());
}

// CTL Set and CTL Temperature Set share the transaction: a Temperature Set with the CTL Set's
// TID, source and destination (a group both elements are in) 3 s later is a repeat.
TEST_F(MeshLightColour, CtlTemperatureSetSharesTheTransaction) {
  constexpr uint16_t kGroup = 0xC005;
  EXPECT_TRUE(Deliver(kMain, 0x1303, tavra_bt_mesh_model_light_ctl_server_message_handler,
                      MESH_OPCODE_LIGHT_CTL_SET, CtlSet(0x8000, 3000, 9), kPeer, kGroup));
  TakeSends();
  stack_.Run(3000);
  EXPECT_TRUE(Deliver(kTemp, 0x1306,
                      tavra_bt_mesh_model_light_ctl_temperature_server_message_handler,
                      MESH_OPCODE_LIGHT_CTL_TEMPERATURE_SET, Cat(U16({5000, 0}), {9}), kPeer,
                      kGroup));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_STATUS), U16({3000, 0}));
  Temperature(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_SET, Cat(U16({5000, 0}), {10, 0x0A, 0}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_STATUS),
            Cat(U16({3000, 0, 5000, 0}), {0x0A}));
  stack_.Run(1100);
  Temperature(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_GET, {});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_CTL_TEMPERATURE_STATUS), U16({5000, 0}));
}

// The colour server set last is the startup master: after a CTL Set only the CTL server
// reports to its application; a repeated HSL Set is not applied but makes HSL the master.
TEST_F(MeshLightColour, StartupMaster) {
  EXPECT_EQ(Master(kCtlRec, 12), 1);
  EXPECT_EQ(Master(kHslRec, 16), 1);
  EXPECT_EQ(Master(kXylRec, 16), 1);
  Ctl(MESH_OPCODE_LIGHT_CTL_SET, CtlSet(0x8000, 3000, tid_++));
  TakeSends();
  EXPECT_EQ(Master(kCtlRec, 12), 1);
  EXPECT_EQ(Master(kHslRec, 16), 0);
  EXPECT_EQ(Master(kXylRec, 16), 0);
  g_parent.clear();
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET_UNACKED, Cat(U16({1000}), {tid_++}));
  auto events = ParentEvents();
  ASSERT_FALSE(events.empty());
  for (uint16_t e : events)
    EXPECT_EQ(e, TAVRA_BT_MESH_LIGHT_CTL_STATUS);

  Hsl(MESH_OPCODE_LIGHT_HSL_SET, Cat(U16({0x8000, 500, 600}), {42}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_HSL_STATUS), U16({0x8000, 500, 600}));
  Ctl(MESH_OPCODE_LIGHT_CTL_SET, CtlSet(0x8000, 3000, tid_++));
  TakeSends();
  EXPECT_EQ(Master(kHslRec, 16), 0);
  Hsl(MESH_OPCODE_LIGHT_HSL_SET, Cat(U16({0x8000, 700, 800}), {42}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_HSL_STATUS), U16({0x8000, 500, 600}));
  EXPECT_EQ(Master(kHslRec, 16), 1);
  EXPECT_EQ(Master(kCtlRec, 12), 0);
  // Re-initialised from its records, a server that is not the master restores nothing.
  storage().readable[kCtlRec + kMain] = storage().written[kCtlRec + kMain];
  g_parent.clear();
  tavra_bt_mesh_model_light_ctl_server_init(kMain, Parent, TRUE);
  EXPECT_TRUE(ParentEvents().empty());
}

// HSL: a Hue Set below the hue range sets the hue level to the clamped value at once; a
// Generic Level Set on the hue element gives any hue, unclamped; an inverted Range Set gets
// nothing; Target Get during a transition answers 6 bytes.
TEST_F(MeshLightColour, HslHueAndTarget) {
  HslSetup(MESH_OPCODE_LIGHT_HSL_RANGE_SET, U16({1000, 2000, 0, 0xFFFF}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_HSL_RANGE_STATUS), Cat({0}, U16({1000, 2000, 0, 0xFFFF})));
  Hue(MESH_OPCODE_LIGHT_HSL_HUE_SET, Cat(U16({100}), {tid_++}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_HSL_HUE_STATUS), U16({1000}));
  EXPECT_EQ(mesh_level_server_level_get(kHue), -31768);

  HslSetup(MESH_OPCODE_LIGHT_HSL_RANGE_SET, U16({0, 1000, 0, 0xFFFF}));
  TakeSends();
  EXPECT_TRUE(Deliver(kHue, 0x1002, tavra_bt_mesh_model_level_server_message_handler,
                      MESH_OPCODE_LEVEL_SET_UNACKED, Cat(U16({0}), {tid_++})));
  Hue(MESH_OPCODE_LIGHT_HSL_HUE_GET, {});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_HSL_HUE_STATUS), U16({32768}));

  HslSetup(MESH_OPCODE_LIGHT_HSL_RANGE_SET, U16({5000, 4000, 0, 0xFFFF}));
  EXPECT_TRUE(Replies().empty());

  Hsl(MESH_OPCODE_LIGHT_HSL_SET_UNACKED, Cat(U16({0x4000, 300, 400}), {tid_++, 0x0A, 0}));
  stack_.Run(300);
  Hsl(MESH_OPCODE_LIGHT_HSL_TARGET_GET, {});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_HSL_TARGET_STATUS), U16({0x4000, 300, 400}));
  Hsl(MESH_OPCODE_LIGHT_HSL_GET, {});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_HSL_STATUS).size(), 7u);
}

// xyL: x 0 stays 0 below the range, x 1 is raised to it.
TEST_F(MeshLightColour, XylClampKeepsZero) {
  EXPECT_TRUE(Deliver(kMain, 0x130D, tavra_bt_mesh_model_light_xyl_setup_server_message_handler,
                      MESH_OPCODE_LIGHT_XYL_RANGE_SET, U16({1000, 2000, 1000, 2000})));
  TakeSends();
  Xyl(MESH_OPCODE_LIGHT_XYL_SET, Cat(U16({0x8000, 0, 1}), {tid_++}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_XYL_STATUS), U16({0x8000, 0, 1000}));
}

// A fresh node starts the xyL master at its defaults with OnPowerUp 0 or 1, at the fresh
// record's 0 with OnPowerUp 2; without settings the defaults are 0 and the ranges full.
TEST_F(MeshLight, XylFreshNodePowerUp) {
  tavra_bt_mesh_light_xyl_xy_settings_t xy{5000, 1000, 60000, 6000, 1000, 60000};
  for (uint8_t onpowerup : {1, 2}) {
    SCOPED_TRACE(int(onpowerup));
    elements_[kMain].onpowerup_state = onpowerup;
    if (p_mesh_light_lightness_server_states != nullptr)
      p_mesh_light_lightness_server_states[kMain].initialized = 0;
    tavra_bt_mesh_model_light_xyl_server_init(kMain, Parent, &xy, FALSE);
    TakeSends();
    Xyl(MESH_OPCODE_LIGHT_XYL_GET, {});
    Bytes r = Reply(MESH_OPCODE_LIGHT_XYL_STATUS);
    EXPECT_EQ(Bytes(r.begin() + 2, r.end()), onpowerup == 2 ? U16({0, 0}) : U16({5000, 6000}));
  }
  tavra_bt_mesh_model_light_xyl_server_init(kMain, Parent, nullptr, FALSE);
  TakeSends();
  EXPECT_TRUE(Deliver(kMain, 0x130C, tavra_bt_mesh_model_light_xyl_server_message_handler,
                      MESH_OPCODE_LIGHT_XYL_RANGE_GET, {}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_XYL_RANGE_STATUS), Cat({0}, U16({0, 0xFFFF, 0, 0xFFFF})));
}

// Scenes of the colour servers: the lightness and level data first, the colour pair only when
// 4 bytes are left; a recall uses what was stored and no more.
TEST_F(MeshLightColour, ColourScenesShortBuffer) {
  UINT8 buf[32] = {};
  // Lightness (level 2, on/off 1, pair 4) and the temperature level (2).
  EXPECT_EQ(tavra_bt_mesh_model_light_ctl_server_scene_store_handler(kMain, buf, 12), 9);
  EXPECT_EQ(tavra_bt_mesh_model_light_ctl_server_scene_store_handler(kMain, buf, 13), 13);
  EXPECT_EQ(tavra_bt_mesh_model_light_ctl_server_scene_recall_handler(
                kMain, buf, 12, MESH_LIGHT_NO_TRANSITION, 0),
            9);
  // Lightness and the hue and saturation levels: 11, then the pair.
  EXPECT_EQ(tavra_bt_mesh_model_light_hsl_server_scene_store_handler(kMain, buf, 14), 11);
  EXPECT_EQ(tavra_bt_mesh_model_light_hsl_server_scene_store_handler(kMain, buf, 32), 15);
  EXPECT_EQ(tavra_bt_mesh_model_light_xyl_server_scene_recall_handler(
                kMain, buf, 10, MESH_LIGHT_NO_TRANSITION, 0),
            7);
}

// HSL and xyL answer their Default, Range, Target and plain Sets and Gets alike: malformed
// messages get nothing, values run to the range, a repeat answers the state without applying
// its values, a transition answers the old values with the remaining time, and the record holds
// both components (last, default, min, max each) and the startup master.
TEST_F(MeshLightColour, HslAndXylMessagesAlike) {
  struct Row {
    const char *name;
    uint16_t srv, setup;
    Handler h, setup_h;
    uint16_t get, set, set_unacked, status, target_get, target_status, default_get,
        default_status, range_get, range_status, default_set, range_set, range_set_unacked;
    uint16_t rec;
  };
  const Row rows[] = {
      {"hsl", 0x1307, 0x1308, tavra_bt_mesh_model_light_hsl_server_message_handler,
       tavra_bt_mesh_model_light_hsl_setup_server_message_handler, MESH_OPCODE_LIGHT_HSL_GET,
       MESH_OPCODE_LIGHT_HSL_SET, MESH_OPCODE_LIGHT_HSL_SET_UNACKED, MESH_OPCODE_LIGHT_HSL_STATUS,
       MESH_OPCODE_LIGHT_HSL_TARGET_GET, MESH_OPCODE_LIGHT_HSL_TARGET_STATUS,
       MESH_OPCODE_LIGHT_HSL_DEFAULT_GET, MESH_OPCODE_LIGHT_HSL_DEFAULT_STATUS,
       MESH_OPCODE_LIGHT_HSL_RANGE_GET, MESH_OPCODE_LIGHT_HSL_RANGE_STATUS,
       MESH_OPCODE_LIGHT_HSL_DEFAULT_SET, MESH_OPCODE_LIGHT_HSL_RANGE_SET,
       MESH_OPCODE_LIGHT_HSL_RANGE_SET_UNACKED, kHslRec},
      {"xyl", 0x130C, 0x130D, tavra_bt_mesh_model_light_xyl_server_message_handler,
       tavra_bt_mesh_model_light_xyl_setup_server_message_handler, MESH_OPCODE_LIGHT_XYL_GET,
       MESH_OPCODE_LIGHT_XYL_SET, MESH_OPCODE_LIGHT_XYL_SET_UNACKED, MESH_OPCODE_LIGHT_XYL_STATUS,
       MESH_OPCODE_LIGHT_XYL_TARGET_GET, MESH_OPCODE_LIGHT_XYL_TARGET_STATUS,
       MESH_OPCODE_LIGHT_XYL_DEFAULT_GET, MESH_OPCODE_LIGHT_XYL_DEFAULT_STATUS,
       MESH_OPCODE_LIGHT_XYL_RANGE_GET, MESH_OPCODE_LIGHT_XYL_RANGE_STATUS,
       MESH_OPCODE_LIGHT_XYL_DEFAULT_SET, MESH_OPCODE_LIGHT_XYL_RANGE_SET,
       MESH_OPCODE_LIGHT_XYL_RANGE_SET_UNACKED, kXylRec},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    auto srv = [&](uint16_t opcode, const Bytes &params) {
      EXPECT_TRUE(Deliver(kMain, r.srv, r.h, opcode, params));
    };
    auto setup = [&](uint16_t opcode, const Bytes &params) {
      EXPECT_TRUE(Deliver(kMain, r.setup, r.setup_h, opcode, params));
    };
    // Each server takes only its own opcodes.
    EXPECT_FALSE(Deliver(kMain, r.srv, r.h, r.default_set, U16({1, 2, 3})));
    EXPECT_FALSE(Deliver(kMain, r.setup, r.setup_h, r.get, {}));

    setup(r.default_set, U16({0x1234, 100, 200}));
    EXPECT_EQ(Reply(r.default_status), U16({0x1234, 100, 200}));
    setup(r.default_set, Bytes({1, 2, 3, 4, 5}));
    setup(r.range_set, U16({10, 20000, 30}));
    setup(r.range_set, U16({10, 20000, 40000, 30}));
    srv(r.default_get, {0});
    srv(r.get, {0});
    EXPECT_TRUE(Replies().empty());
    srv(r.default_get, {});
    EXPECT_EQ(Reply(r.default_status), U16({0x1234, 100, 200}));
    setup(r.range_set_unacked, U16({10, 20000, 30, 40000}));
    EXPECT_TRUE(Replies().empty());
    srv(r.range_get, {});
    EXPECT_EQ(Reply(r.range_status), Cat({0}, U16({10, 20000, 30, 40000})));

    // Sets: clamped to the range; malformed or with an undefined transition time ignored.
    srv(r.set, Cat(U16({0x8000, 50000, 50000}), {tid_++}));
    EXPECT_EQ(Reply(r.status), U16({0x8000, 20000, 40000}));
    srv(r.set, Cat(U16({0x8000, 500, 600}), {tid_++, 0x0A}));
    srv(r.set, Cat(U16({0x8000, 500, 600}), {tid_++, 0x3F, 0}));
    srv(r.set_unacked, Cat(U16({0x8000, 500, 600}), {tid_}));
    EXPECT_TRUE(Replies().empty());
    // The unacknowledged Set took its values; a repeat of its transaction answers them.
    srv(r.set, Cat(U16({0x8000, 700, 800}), {tid_++}));
    EXPECT_EQ(Reply(r.status), U16({0x8000, 500, 600}));
    // A transition of 1 s: the old values and the remaining time, then the target.
    srv(r.set, Cat(U16({0x4000, 1000, 2000}), {tid_++, 0x0A, 0}));
    EXPECT_EQ(Reply(r.status), Cat(U16({0x8000, 500, 600}), {0x0A}));
    srv(r.target_get, {});
    EXPECT_EQ(Reply(r.target_status), U16({0x4000, 1000, 2000}));
    stack_.Run(1100);
    TakeSends();
    srv(r.get, {});
    EXPECT_EQ(Reply(r.status), U16({0x4000, 1000, 2000}));
    EXPECT_EQ(Record(uint16_t(r.rec + kMain)),
              Cat(U16({1000, 100, 10, 20000, 2000, 200, 30, 40000}), {1, 0}));
  }
}

// ---- the light controller ----

class MeshLightLc : public MeshLight {
 protected:
  void SetUp() override {
    MeshLight::SetUp();
    Prop(MESH_LIGHT_LC_PROP_AMBIENT_LUX_ON, 100);
    Prop(MESH_LIGHT_LC_PROP_LIGHTNESS_ON, 0x8000);
    Prop(MESH_LIGHT_LC_PROP_LIGHTNESS_PROLONG, 0x4000);
    Prop(MESH_LIGHT_LC_PROP_LIGHTNESS_STANDBY, 0);
  }
  void Start() {
    tavra_bt_mesh_model_light_lc_server_init(kLcMain, Parent, TRUE);
    Publish(kLc, 0x130F);
    TakeSends();
  }
  void Prop(uint8_t pos, uint32_t value) {
    for (uint8_t i = 0; i < lc_props_[pos].max_len; i++)
      lc_values_[pos][i] = uint8_t(value >> (8 * i));
  }
  static mesh_light_lc_state_t *State() {
    for (auto *s = p_mesh_light_lc_server_first_state; s != nullptr; s = s->p_next)
      if (s->element_idx == kLcMain)
        return s;
    return nullptr;
  }
  static uint8_t StateNow() { return State() != nullptr ? State()->state : 0xFF; }
  // A Sensor Status with one occupancy property (0x004D, motion sensed) per entry.
  void Occupancy(int count = 1) {
    Bytes msg;
    for (int i = 0; i < count; i++)
      msg = Cat(msg, {0xA0, 0x09, 0x01});
    Lc(MESH_OPCODE_SENSOR_STATUS, msg);
  }
  std::vector<Bytes> OnOffPublished() {
    auto out = Published(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_STATUS);
    TakeSends();
    return out;
  }
};

// With time Fade On 0 an occupancy report in Standby goes straight to Run, and Light OnOff
// Status {1} is published twice; with time Run On 0 Run never times out.
TEST_F(MeshLightLc, OccupancyToRunWithoutTimeout) {
  Start();
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_STANDBY);
  Occupancy();
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_RUN);
  EXPECT_EQ(OnOffPublished(), (std::vector<Bytes>{{1}, {1}}));
  EXPECT_EQ(mesh_light_lightness_actual_get(kLcMain), 0x8000);
  stack_.Run(60000);
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_RUN);
}

// With a Run On time the Run period ends in Prolong (no Fade time), Prolong in Standby, the
// light back at its Standby level with Light OnOff Status {0}; occupancy in Run restarts the
// period.
TEST_F(MeshLightLc, RunTimesOutThroughProlong) {
  Prop(MESH_LIGHT_LC_PROP_TIME_RUN_ON, 1000);
  Prop(MESH_LIGHT_LC_PROP_TIME_PROLONG, 500);
  Start();
  Occupancy();
  stack_.Run(800);
  Occupancy();
  stack_.Run(800);
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_RUN);
  stack_.Run(400);
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_PROLONG);
  stack_.Run(700);
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_STANDBY);
  EXPECT_EQ(OnOffPublished().back(), Bytes({0}));
  EXPECT_EQ(mesh_light_lightness_actual_get(kLcMain), 0);
}

// A Light OnOff Set Off with no time but a delay, and no Fade Standby Manual time, leaves Run.
TEST_F(MeshLightLc, OffWithDelayAloneKeepsRun) {
  Start();
  Occupancy();
  Lc(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET_UNACKED, {0, tid_++, 0x00, 20});
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_RUN);
  Lc(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET_UNACKED, {0, tid_++});
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_STANDBY);
}

// With a Fade On time, two occupancy properties in one Sensor Status start Fade On once (the
// second is ignored there); its end enters Run.
TEST_F(MeshLightLc, TwoOccupancyReportsStartOneFadeOn) {
  Prop(MESH_LIGHT_LC_PROP_TIME_FADE_ON, 1000);
  Start();
  Occupancy(2);
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_FADE_ON);
  EXPECT_EQ(OnOffPublished(), (std::vector<Bytes>{{1}}));
  stack_.Run(1100);
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_RUN);
}

// A Light Lightness Set on the main element in LC mode turns LC mode off (stored) and the
// controller Off; the Set is applied.
TEST_F(MeshLightLc, LightnessSetLeavesLcMode) {
  Start();
  Lightness(MESH_OPCODE_LIGHT_LIGHTNESS_SET, Cat(U16({20000}), {tid_++}), kLcMain);
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LIGHTNESS_STATUS), U16({20000}));
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_OFF);
  EXPECT_EQ(Record(kLcRec + kLcMain).at(0), 0);
  Lc(MESH_OPCODE_LIGHT_LC_MODE_GET, {});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LC_MODE_STATUS), Bytes({0}));
  Occupancy();
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_OFF);
  Lc(MESH_OPCODE_LIGHT_LC_MODE_SET, {1});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LC_MODE_STATUS), Bytes({1}));
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_STANDBY);
}

// Occupancy mode 0: occupancy is ignored in Standby but still brings the light back from Fade.
TEST_F(MeshLightLc, OccupancyModeOffOnlyInStandby) {
  Prop(MESH_LIGHT_LC_PROP_TIME_RUN_ON, 500);
  Prop(MESH_LIGHT_LC_PROP_TIME_FADE, 5000);
  Start();
  Lc(MESH_OPCODE_LIGHT_LC_OM_SET, {0});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LC_OM_STATUS), Bytes({0}));
  Occupancy();
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_STANDBY);
  Lc(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET_UNACKED, {1, tid_++});
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_RUN);
  stack_.Run(700);
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_FADE);
  Occupancy();
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_RUN);
}

// A Light OnOff Get during a Fade On that a Set started answers present, target and remaining
// time; malformed Sets get nothing.
TEST_F(MeshLightLc, LightOnOffStatusDuringFadeOn) {
  Start();
  Lc(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET, {1, tid_++, 0x0A, 0});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_STATUS), Bytes({0, 1, 0x0A}));
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_FADE_ON);
  stack_.Run(300);
  Lc(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_GET, {});
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_STATUS), Bytes({1, 1, 0x07}));
  Lc(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET, {2, tid_++});
  Lc(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET, {0, tid_++, 0x3F, 0});
  Lc(MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET, {0, tid_++, 0});
  Lc(MESH_OPCODE_LIGHT_LC_MODE_SET, {2});
  EXPECT_TRUE(Replies().empty());
  EXPECT_EQ(StateNow(), LIGHT_LC_STATE_FADE_ON);
}

// Property Set: a value one byte short is ignored; the right length is answered, taken into the
// configuration and its record copy.
TEST_F(MeshLightLc, PropertySetAndGet) {
  Start();
  const uint16_t id = lc_props_[MESH_LIGHT_LC_PROP_LIGHTNESS_ON].id;
  const Bytes full = U16({id, 0x1234});
  LcSetup(MESH_OPCODE_LIGHT_LC_PROPERTY_SET, Bytes(full.begin(), full.begin() + 3));
  LcSetup(MESH_OPCODE_LIGHT_LC_PROPERTY_GET, U16({0x0999}));
  EXPECT_TRUE(Replies().empty());
  LcSetup(MESH_OPCODE_LIGHT_LC_PROPERTY_SET, U16({id, 0x1234}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LC_PROPERTY_STATUS), U16({id, 0x1234}));
  EXPECT_EQ(Record(kLcRec + kLcMain).at(28), 0x34);
  LcSetup(MESH_OPCODE_LIGHT_LC_PROPERTY_GET, U16({id}));
  EXPECT_EQ(Reply(MESH_OPCODE_LIGHT_LC_PROPERTY_STATUS), U16({id, 0x1234}));
}

// Without the eighteen properties no controller is made and its handlers take nothing.
TEST_F(MeshLightLc, NeedsEighteenProperties) {
  mesh_light_lc_state_t *kept = p_mesh_light_lc_server_first_state;
  p_mesh_light_lc_server_first_state = nullptr;
  elements_[kLc].properties_num = MESH_LIGHT_LC_PROPERTIES_NUM - 1;
  tavra_bt_mesh_model_light_lc_server_init(kLcMain, Parent, TRUE);
  EXPECT_EQ(p_mesh_light_lc_server_first_state, nullptr);
  EXPECT_FALSE(Deliver(kLc, 0x130F, tavra_bt_mesh_model_light_lc_server_message_handler,
                       MESH_OPCODE_LIGHT_LC_MODE_GET, {}));
  p_mesh_light_lc_server_first_state = kept;
}

// Marshalled sensor data: occupancy properties in both formats are counted; a property cut
// short ends the walk.
TEST(MeshLightSensorStatus, CountsOccupancy) {
  const struct {
    Bytes data;
    uint16_t count;
  } cases[] = {
      {{0xA0, 0x09, 0x01}, 1},                     // 0x004D, format A, motion 1
      {{0xA0, 0x09, 0x02}, 0},                     // motion 2 is no occupancy
      {{0x40, 0x08, 0x05}, 1},                     // 0x0042, format A, non-zero
      {{0x82, 0x09, 0x00, 0x01}, 1},               // 0x004C, format A, length 2
      {{0x82, 0x09, 0x00, 0x00}, 0},               // count 0
      {{0x01, 0x4D, 0x00, 0x01}, 1},               // 0x004D, format B
      {{0xFF, 0x4D, 0x00}, 0},                     // format B, no value
      {{0xA0, 0x09, 0x01, 0xA0, 0x09}, 1},         // second header without its value
      {{0xA2, 0x09, 0x01}, 0},                     // length 2 past the end
      {{0x40, 0x08, 0x05, 0xA0, 0x09, 0x01}, 2},
  };
  for (auto &c : cases)
    EXPECT_EQ(light_lc_count_occupancy(c.data.data(), UINT16(c.data.size())), c.count)
        << ::testing::PrintToString(c.data);
}

}  // namespace
}  // namespace zivo::mesh_test
