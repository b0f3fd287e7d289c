// The generic state servers on the test node of mesh_server_fixture.h: on/off, level and
// default transition time, power on/off and power level, scene and scheduler, time. Messages
// reach the servers' handlers as the application library hands them over; what the servers
// send is read where it reaches the core send.
#include <cstring>

#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh/models/time_server.h"
#include "mesh_server_fixture.h"

namespace zivo::mesh_test {
namespace {

using zivo::test::mesh::Hex;
using zivo::test::mesh::ToHex;

// Application reports of the servers.
struct Report {
  uint64_t at;
  uint8_t element;
  uint16_t event;
  int32_t present, target;
  uint32_t remaining;
};
std::vector<Report> g_reports;
MeshStack *g_clock;

void OnOffReport(UINT8 e, UINT16 event, void *p) {
  auto *d = static_cast<tavra_bt_mesh_onoff_status_data_t *>(p);
  g_reports.push_back(
      {g_clock->now(), e, event, d->present_onoff, d->target_onoff, d->remaining_time});
}
void LevelReport(UINT8 e, UINT16 event, void *p) {
  auto *d = static_cast<tavra_bt_mesh_level_status_data_t *>(p);
  g_reports.push_back(
      {g_clock->now(), e, event, d->present_level, d->target_level, d->remaining_time});
}
void PowerReport(UINT8 e, UINT16 event, void *p) {
  if (event != TAVRA_BT_MESH_POWER_LEVEL_STATUS)
    return;
  auto *d = static_cast<tavra_bt_mesh_power_level_status_data_t *>(p);
  g_reports.push_back(
      {g_clock->now(), e, event, d->present_power, d->target_power, d->remaining_time});
}

// Scene hooks that count their calls and go on to the on/off server's.
int g_recalls;
UINT16 CountingRecall(UINT8 e, UINT8 *p, UINT16 len, UINT32 time, UINT32 delay) {
  g_recalls++;
  return tavra_bt_mesh_model_onoff_server_scene_recall_handler(e, p, len, time, delay);
}

constexpr auto kOnOff = tavra_bt_mesh_model_onoff_server_message_handler;
constexpr auto kLevel = tavra_bt_mesh_model_level_server_message_handler;
constexpr auto kDtt = tavra_bt_mesh_model_default_transition_time_server_message_handler;

class MeshGenericServers : public MeshServerTest {
 protected:
  void SetUp() override {
    MeshServerTest::SetUp();
    g_clock = &stack_;
    g_reports.clear();
    g_recalls = 0;
  }
  // Element 0: on/off, level, default transition time, scene and scheduler servers; element
  // 1: on/off. Both on/off servers store their target in scenes.
  void StartGeneric(UINT32 default_time = 0) {
    elements_[0].default_transition_time = default_time;
    Models(
        0,
        {{0xFFFF, 0x1000, kOnOff, tavra_bt_mesh_model_onoff_server_scene_store_handler,
          CountingRecall},
         {0xFFFF, 0x1002, kLevel, nullptr, nullptr},
         {0xFFFF, 0x1004, kDtt, nullptr, nullptr},
         {0xFFFF, 0x1203, tavra_bt_mesh_model_scene_server_message_handler, nullptr, nullptr},
         {0xFFFF, 0x1204, tavra_bt_mesh_model_scene_setup_server_message_handler, nullptr, nullptr},
         {0xFFFF, 0x1206, tavra_bt_mesh_model_scheduler_server_message_handler, nullptr, nullptr},
         {0xFFFF, 0x1207, tavra_bt_mesh_model_scheduler_setup_server_message_handler, nullptr,
          nullptr}});
    Models(1, {{0xFFFF, 0x1000, kOnOff, tavra_bt_mesh_model_onoff_server_scene_store_handler,
                CountingRecall}});
    Start();
    Publish(0, 0x1000);
    Publish(0, 0x1002);
    Publish(1, 0x1000);
    tavra_bt_mesh_model_onoff_server_init(0, OnOffReport, TRUE);
    tavra_bt_mesh_model_onoff_server_init(1, OnOffReport, TRUE);
    tavra_bt_mesh_model_level_server_init(0, LevelReport, TRUE);
    Sent();
  }
  INT16 Level() { return mesh_level_server_level_get(0); }
  MeshStack stack_;
};

// A Set to 1 over 1 s: the answer shows present 0, target 1, 1 s; 100 ms on a Get shows on
// (past its delay toward on) with 0.9 s; the application hears each step with present 0 and
// the end with present 1; the end is published.
TEST_F(MeshGenericServers, OnOffTransition) {
  StartGeneric();
  const uint64_t t0 = stack_.now();
  ASSERT_TRUE(Msg(kOnOff, 0, 0x1000, 0x8202, {1, 7, 0x0A, 0}));
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{{kClient, 0x1000, 0x8204, {0, 1, 0x0A}}}));
  stack_.Run(150);
  ASSERT_TRUE(Msg(kOnOff, 0, 0x1000, 0x8201, {}));
  EXPECT_EQ(ToHex(Answer()), "010109");
  stack_.Run(1000);
  ASSERT_EQ(g_reports.size(), 10u);
  for (size_t i = 0; i + 1 < g_reports.size(); i++) {
    EXPECT_EQ(g_reports[i].present, 0) << i;
    EXPECT_EQ(g_reports[i].remaining, 900 - 100 * i) << i;
  }
  EXPECT_EQ(g_reports.back().present, 1);
  EXPECT_EQ(g_reports.back().remaining, 0u);
  EXPECT_NEAR(double(g_reports.back().at - t0), 1000, 10);
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{{kGroup, 0x1000, 0x8204, {1}}}));

  // The value already targeted, with a new TID: only the status; that TID is not recorded, so
  // a change with it is taken.
  ASSERT_TRUE(Msg(kOnOff, 0, 0x1000, 0x8202, {1, 8}));
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{{kClient, 0x1000, 0x8204, {1}}}));
  ASSERT_TRUE(Msg(kOnOff, 0, 0x1000, 0x8202, {0, 8}));
  EXPECT_EQ(mesh_onoff_server_get_onoff(0), 0);
  Sent();
  // The same Set again within 5 s is a repetition: answered, not applied.
  tavra_bt_mesh_model_onoff_changed(0, 1);
  Sent();
  ASSERT_TRUE(Msg(kOnOff, 0, 0x1000, 0x8202, {0, 8}));
  EXPECT_EQ(mesh_onoff_server_get_onoff(0), 1);
  EXPECT_EQ(ToHex(Answer()), "01");
}

// Malformed messages are dropped (and count as handled); a Get from the node's own address is
// not answered; an element without a state row of the server's is not handled.
TEST_F(MeshGenericServers, DroppedMessages) {
  StartGeneric();
  const struct {
    tavra_bt_mesh_core_received_msg_handler_t h;
    uint16_t model, opcode;
    Bytes params;
  } cases[] = {
      {kOnOff, 0x1000, 0x8202, {2, 1}},
      {kOnOff, 0x1000, 0x8202, {1, 1, 0}},
      {kOnOff, 0x1000, 0x8202, {1, 1, 0x3F, 0}},
      {kOnOff, 0x1000, 0x8203, {1, 1, 0xFF, 0}},
      {kOnOff, 0x1000, 0x8201, {0}},
      {kLevel, 0x1002, 0x8206, {0, 0}},
      {kLevel, 0x1002, 0x8209, {1, 0, 0, 0}},
      {kLevel, 0x1002, 0x820B, {1, 0, 1, 0x7F, 0}},
      {kLevel, 0x1002, 0x8205, {0}},
      {kDtt, 0x1004, 0x820E, {0x3F}},
      {kDtt, 0x1004, 0x820E, {1, 2}},
  };
  for (auto &c : cases) {
    EXPECT_TRUE(Msg(c.h, 0, c.model, c.opcode, c.params)) << std::hex << c.opcode;
    EXPECT_TRUE(Sent().empty()) << std::hex << c.opcode << " " << ToHex(c.params);
  }
  EXPECT_EQ(mesh_onoff_server_target_onoff_get(0), 0);
  EXPECT_TRUE(Msg(kOnOff, 0, 0x1000, 0x8201, {}, kNodeAddr, kNodeAddr));
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(Msg(kOnOff, 0, 0x1000, 0x8204, {1}));
}

// The 5-second transaction: a Level Set repeated 3 s later with the same TID, source and
// destination is not applied; 7 s later it is.
TEST_F(MeshGenericServers, LevelTransactionWindow) {
  StartGeneric();
  ASSERT_TRUE(Msg(kLevel, 0, 0x1002, 0x8207, {0xE8, 0x03, 9}));
  EXPECT_EQ(Level(), 1000);
  tavra_bt_mesh_model_level_changed(0, 0);
  stack_.Run(3000);
  ASSERT_TRUE(Msg(kLevel, 0, 0x1002, 0x8207, {0xE8, 0x03, 9}));
  EXPECT_EQ(Level(), 0);
  stack_.Run(4000);
  ASSERT_TRUE(Msg(kLevel, 0, 0x1002, 0x8207, {0xE8, 0x03, 9}));
  EXPECT_EQ(Level(), 1000);
  // Another source with the same TID is a new transaction.
  tavra_bt_mesh_model_level_changed(0, 0);
  ASSERT_TRUE(Msg(kLevel, 0, 0x1002, 0x8207, {0xE8, 0x03, 9}, 0x0200));
  EXPECT_EQ(Level(), 1000);
}

// Delta Set: repeated with one TID it stays relative to the transaction's start; the target
// saturates.
TEST_F(MeshGenericServers, LevelDelta) {
  StartGeneric();
  const Bytes plus1000 = {0xE8, 0x03, 0, 0};
  auto delta = [&](const Bytes &d, uint8_t tid) {
    Bytes p = d;
    p.push_back(tid);
    ASSERT_TRUE(Msg(kLevel, 0, 0x1002, 0x8209, p));
  };
  delta(plus1000, 1);
  delta(plus1000, 1);
  EXPECT_EQ(Level(), 1000);
  EXPECT_EQ(ToHex(Sent().back().params), "e803");
  delta(plus1000, 2);
  EXPECT_EQ(Level(), 2000);
  tavra_bt_mesh_model_level_changed(0, -1000);
  delta({0xC0, 0x63, 0xFF, 0xFF}, 3);  // -40000
  EXPECT_EQ(Level(), -32768);
  delta({0xFF, 0xFF, 0xFF, 0x7F}, 4);
  EXPECT_EQ(Level(), 32767);
}

// Move Set -500 per 100 ms from 0: a first period without change, then -500 every 100 ms to
// -32768; meanwhile the status shows target 0x7FFF and time 0xFF; only the end is published.
// A Move Set with time 0 stops the move at the present level.
TEST_F(MeshGenericServers, LevelMove) {
  StartGeneric();
  ASSERT_TRUE(Msg(kLevel, 0, 0x1002, 0x820B, {0x0C, 0xFE, 1, 0x01, 0}));
  EXPECT_EQ(ToHex(Answer()), "0000ff7fff");
  stack_.Run(150);
  EXPECT_EQ(Level(), 0);
  stack_.Run(100);
  EXPECT_EQ(Level(), -500);
  stack_.Run(100);
  EXPECT_EQ(Level(), -1000);
  ASSERT_TRUE(Msg(kLevel, 0, 0x1002, 0x8205, {}));
  EXPECT_EQ(ToHex(Answer()), "18fcff7fff");
  stack_.Run(6600);
  EXPECT_EQ(Level(), -32768);
  std::vector<ServerSend> pubs;
  for (const ServerSend &s : Sent())
    if (s.dst == kGroup)
      pubs.push_back(s);
  ASSERT_EQ(pubs.size(), 1u) << "only the end of the move is published";
  EXPECT_EQ(ToHex(pubs[0].params), "0080");
  stack_.Run(1000);
  EXPECT_EQ(Level(), -32768);
  EXPECT_TRUE(Sent().empty());

  tavra_bt_mesh_model_level_changed(0, 0);
  ASSERT_TRUE(Msg(kLevel, 0, 0x1002, 0x820B, {0xF4, 0x01, 2, 0x01, 0}));  // +500
  stack_.Run(350);
  const INT16 at = Level();
  EXPECT_GT(at, 0);
  Sent();
  ASSERT_TRUE(Msg(kLevel, 0, 0x1002, 0x820B, {0xF4, 0x01, 3, 0x00, 0}));
  EXPECT_EQ(Sent().front().params, (Bytes{uint8_t(at), uint8_t(at >> 8)}));
  stack_.Run(1000);
  EXPECT_EQ(Level(), at);
}

// Default Transition Time Set 0x87 (7 x 10 s): 70000 ms stored in element 0's record, the
// status answers and publishes 0x87; a Set without transition fields then takes 70 s.
TEST_F(MeshGenericServers, DefaultTransitionTime) {
  StartGeneric();
  Publish(0, 0x1004);
  ASSERT_TRUE(Msg(kDtt, 0, 0x1004, 0x820E, {0x87}));
  EXPECT_EQ(mesh_default_transition_time_get(), 70000u);
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{{kClient, 0x1004, 0x8210, {0x87}},
                                             {kGroup, 0x1004, 0x8210, {0x87}}}));
  EXPECT_EQ(storage().written[kDttId], (Bytes{0x70, 0x11, 0x01, 0x00}));
  ASSERT_TRUE(Msg(kOnOff, 0, 0x1000, 0x8202, {1, 1}));
  EXPECT_EQ(ToHex(Answer()), "000187");
  // A provisioned start reads it back.
  tavra_bt_mesh_model_default_transition_time_server_init(0, nullptr, TRUE);
  EXPECT_EQ(mesh_default_transition_time_get(), 70000u);
}

// ---- power ----

class MeshPowerServers : public MeshGenericServers {
 protected:
  // Element 0: on/off, level, power on/off and setup, power level and setup; range and
  // default from the configuration unless records are given.
  void StartPower(UINT16 range_min = 1, UINT16 range_max = 0xFFFF, UINT16 def = 0) {
    elements_[0].range_min = range_min;
    elements_[0].range_max = range_max;
    elements_[0].default_level = def;
    Models(
        0,
        {{0xFFFF, 0x1000, kOnOff, nullptr, nullptr},
         {0xFFFF, 0x1002, kLevel, nullptr, nullptr},
         {0xFFFF, 0x1006, tavra_bt_mesh_model_power_onoff_server_message_handler, nullptr, nullptr},
         {0xFFFF, 0x1007, tavra_bt_mesh_model_power_onoff_setup_server_message_handler, nullptr,
          nullptr},
         {0xFFFF, 0x1009, tavra_bt_mesh_model_power_level_server_message_handler, nullptr, nullptr},
         {0xFFFF, 0x100A, tavra_bt_mesh_model_power_level_setup_server_message_handler, nullptr,
          nullptr}});
    Models(1, {});
    Start();
    for (uint16_t m : {0x1000, 0x1002, 0x1006, 0x1007, 0x1009})
      Publish(0, m);
    tavra_bt_mesh_model_power_level_server_init(0, PowerReport, TRUE);
    Sent();
  }
  static Bytes PowerRecord(uint16_t last, uint16_t def, uint16_t min, uint16_t max) {
    return {uint8_t(last), uint8_t(last >> 8), uint8_t(def), uint8_t(def >> 8),
            uint8_t(min),  uint8_t(min >> 8),  uint8_t(max), uint8_t(max >> 8)};
  }
  std::vector<ServerSend> SentOf(uint16_t model_id) {
    std::vector<ServerSend> out;
    for (const ServerSend &s : Sent())
      if (s.model_id == model_id)
        out.push_back(s);
    return out;
  }
};

// OnPowerUp Restore after the on/off was last on: the element starts on, with the stored last
// power as the actual power.
TEST_F(MeshPowerServers, RestoreAtPowerUp) {
  storage().readable[kPowerOnOffId] = {1, MESH_ONPOWERUP_RESTORE};
  storage().readable[kPowerLevelId] = PowerRecord(20000, 0, 1, 0xFFFF);
  StartPower();
  EXPECT_EQ(mesh_onoff_server_get_onoff(0), 1);
  EXPECT_EQ(mesh_power_level_actual_get(0), 20000);
  EXPECT_EQ(Level(), 20000 - 32768);
  ASSERT_TRUE(Msg(tavra_bt_mesh_model_power_level_server_message_handler, 0, 0x1009, 0x8215, {}));
  EXPECT_EQ(ToHex(Answer()), "204e");
  // OnPowerUp Off starts off whatever the last state was.
  storage().readable[kPowerOnOffId] = {1, MESH_ONPOWERUP_OFF};
  tavra_bt_mesh_model_power_level_server_init(0, PowerReport, TRUE);
  EXPECT_EQ(mesh_onoff_server_get_onoff(0), 0);
  EXPECT_EQ(mesh_power_level_actual_get(0), 0);
}

// OnPowerUp Set: 3 is dropped without answer or publication; 1 is stored, answered and
// published by the setup server.
TEST_F(MeshPowerServers, OnPowerUpSet) {
  StartPower();
  const auto setup = tavra_bt_mesh_model_power_onoff_setup_server_message_handler;
  ASSERT_TRUE(Msg(setup, 0, 0x1007, 0x8213, {3}));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(setup, 0, 0x1007, 0x8213, {1}));
  EXPECT_EQ(Sent(), (std::vector<ServerSend>{{kClient, 0x1007, 0x8212, {1}},
                                             {kGroup, 0x1007, 0x8212, {1}}}));
  EXPECT_EQ(storage().written[kPowerOnOffId], (Bytes{0, 1}));
}

// Power Level Set 0 turns the bound on/off off and the level to -32768, present power 0;
// Set 100 with range 1000..60000 gives actual and last 1000; Range Set 500/400 is dropped.
TEST_F(MeshPowerServers, PowerLevelSetAndRange) {
  StartPower(1000, 60000);
  const auto power = tavra_bt_mesh_model_power_level_server_message_handler;
  ASSERT_TRUE(Msg(power, 0, 0x1009, 0x8216, {100, 0, 1}));
  EXPECT_EQ(mesh_power_level_actual_get(0), 1000);
  EXPECT_EQ(mesh_power_level_last_get(0), 1000);
  EXPECT_EQ(storage().written[kPowerLevelId], PowerRecord(1000, 0, 1000, 60000));
  EXPECT_EQ(ToHex(SentOf(0x1009).front().params), "e803");
  ASSERT_TRUE(Msg(power, 0, 0x1009, 0x8216, {0, 0, 2}));
  EXPECT_EQ(mesh_onoff_server_get_onoff(0), 0);
  EXPECT_EQ(Level(), -32768);
  EXPECT_EQ(mesh_power_level_actual_get(0), 0);
  Sent();
  ASSERT_TRUE(Msg(power, 0, 0x1009, 0x8215, {}));
  EXPECT_EQ(ToHex(Answer()), "0000");

  const auto setup = tavra_bt_mesh_model_power_level_setup_server_message_handler;
  ASSERT_TRUE(Msg(setup, 0, 0x100A, 0x8221, {0xF4, 0x01, 0x90, 0x01}));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(power, 0, 0x1009, 0x821D, {}));
  EXPECT_EQ(ToHex(Answer()), "00e80360ea");
  // A Transition Time of 0x3F steps is dropped like everywhere else.
  ASSERT_TRUE(Msg(power, 0, 0x1009, 0x8216, {0x10, 0x27, 3, 0x3F, 0}));
  EXPECT_TRUE(Sent().empty());
}

// Generic OnOff Set 1 with a default power of 0 and a last power of 20000: actual 20000,
// reported to the application.
TEST_F(MeshPowerServers, OnOffSetTakesLastPower) {
  storage().readable[kPowerLevelId] = PowerRecord(20000, 0, 1, 0xFFFF);
  StartPower();
  ASSERT_EQ(mesh_onoff_server_get_onoff(0), 0);
  g_reports.clear();
  ASSERT_TRUE(Msg(kOnOff, 0, 0x1000, 0x8202, {1, 5}));
  EXPECT_EQ(mesh_power_level_actual_get(0), 20000);
  EXPECT_EQ(Level(), 20000 - 32768);
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(g_reports.back().present, 20000);
  EXPECT_EQ(storage().written[kPowerOnOffId], (Bytes{1, 0}));
}

// A scene of the power level server: the level, the on/off, then the actual power when 2
// bytes are left; a recall without transition restores the power stored and uses no more
// bytes than were there.
TEST_F(MeshPowerServers, PowerLevelScene) {
  StartPower(1000, 60000);
  const auto power = tavra_bt_mesh_model_power_level_server_message_handler;
  ASSERT_TRUE(Msg(power, 0, 0x1009, 0x8217, {0xB8, 0x0B, 1}));
  UINT8 buf[8] = {};
  EXPECT_EQ(tavra_bt_mesh_model_power_level_server_scene_store_handler(0, buf, 4), 3);
  EXPECT_EQ(tavra_bt_mesh_model_power_level_server_scene_store_handler(0, buf, 8), 5);
  const uint16_t level = uint16_t(3000 - 32768);
  EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{uint8_t(level), uint8_t(level >> 8), 1, 0xB8, 0x0B}));
  ASSERT_TRUE(Msg(power, 0, 0x1009, 0x8217, {0x10, 0x27, 2}));
  ASSERT_EQ(mesh_power_level_actual_get(0), 10000);
  EXPECT_EQ(tavra_bt_mesh_model_power_level_server_scene_recall_handler(0, buf, 4,
                                                                        MESH_TRANSITION_STOP, 0),
            3);
  EXPECT_EQ(tavra_bt_mesh_model_power_level_server_scene_recall_handler(0, buf, 5,
                                                                        MESH_TRANSITION_STOP, 0),
            5);
  EXPECT_EQ(mesh_power_level_actual_get(0), 3000);
  EXPECT_EQ(mesh_power_level_last_get(0), 3000);
}

// ---- scenes ----

class MeshSceneServer : public MeshGenericServers {
 protected:
  const auto static constexpr kScene = tavra_bt_mesh_model_scene_server_message_handler;
  const auto static constexpr kSetup = tavra_bt_mesh_model_scene_setup_server_message_handler;
  Bytes Store(uint16_t scene) {
    EXPECT_TRUE(Msg(kSetup, 0, 0x1204, 0x8246, {uint8_t(scene), uint8_t(scene >> 8)}));
    return Answer();
  }
  // The record id the register gives a scene (0: none).
  uint16_t RecordOf(uint16_t scene) {
    const Bytes &reg = storage().readable[kSceneRegisterId];
    for (size_t i = 0; i + 3 < reg.size(); i += 4)
      if ((reg[i] | reg[i + 1] << 8) == scene)
        return uint16_t(reg[i + 2] | reg[i + 3] << 8);
    return 0;
  }
};

// Ten scenes fill the record range; the eleventh is refused with status 1; after deleting
// scene 3, scene 11 takes its record id.
TEST_F(MeshSceneServer, RegisterFillsAndReuses) {
  StartGeneric();
  for (uint16_t s = 1; s <= 10; s++)
    EXPECT_EQ(Store(s)[0], 0) << s;
  EXPECT_EQ(RecordOf(3), kSceneFirstId + 2);
  const Bytes full = Store(11);
  ASSERT_EQ(full.size(), 3u + 20);
  EXPECT_EQ(full[0], 1);
  EXPECT_EQ(ToHex(Bytes(full.begin() + 1, full.begin() + 3)), "0a00") << "the current scene";
  ASSERT_TRUE(Msg(kSetup, 0, 0x1204, 0x829E, {3, 0}));
  EXPECT_EQ(Answer()[0], 0);
  EXPECT_TRUE(storage().written[kSceneFirstId + 2].empty()) << "the record deleted";
  EXPECT_EQ(Store(11)[0], 0);
  EXPECT_EQ(RecordOf(11), kSceneFirstId + 2);
  EXPECT_EQ(storage().readable[kSceneFirstId + 2], (Bytes{0, 0})) << "both on/off targets";
}

// Recall with 2 s: the answer shows current 0, target the scene, 2 s; the elements' states
// move; after 2 s the scene is current. A missing scene answers 2 and no hook runs; deleting
// the current scene leaves none current.
TEST_F(MeshSceneServer, RecallAndDelete) {
  StartGeneric();
  tavra_bt_mesh_model_onoff_changed(0, 1);
  tavra_bt_mesh_model_onoff_changed(1, 1);
  EXPECT_EQ(Store(5)[0], 0);
  tavra_bt_mesh_model_onoff_changed(0, 0);
  tavra_bt_mesh_model_onoff_changed(1, 0);
  Sent();
  ASSERT_TRUE(Msg(kScene, 0, 0x1203, 0x8242, {5, 0, 1, 0x14, 0}));
  EXPECT_EQ(ToHex(Answer()),
            "00"
            "0000"
            "0500"
            "14");
  EXPECT_EQ(g_recalls, 2);
  EXPECT_EQ(mesh_onoff_server_target_onoff_get(1), 1);
  stack_.Run(2050);
  EXPECT_EQ(mesh_onoff_server_get_onoff(0), 1);
  EXPECT_EQ(mesh_onoff_server_get_onoff(1), 1);
  Sent();
  ASSERT_TRUE(Msg(kScene, 0, 0x1203, 0x8241, {}));
  EXPECT_EQ(ToHex(Answer()),
            "00"
            "0500");

  g_recalls = 0;
  ASSERT_TRUE(Msg(kScene, 0, 0x1203, 0x8242, {6, 0, 2}));
  EXPECT_EQ(ToHex(Answer()),
            "02"
            "0500");
  EXPECT_EQ(g_recalls, 0);
  ASSERT_TRUE(Msg(kSetup, 0, 0x1204, 0x829E, {5, 0}));
  EXPECT_EQ(ToHex(Answer()),
            "00"
            "0000");
  ASSERT_TRUE(Msg(kSetup, 0, 0x1204, 0x829E, {5, 0}));
  EXPECT_EQ(ToHex(Answer()),
            "02"
            "0000");
}

// Scene 5 deleted while its 2 s recall runs: the delete answers success with no current scene,
// and when the recall's time is over scene 5 does not become current: Scene Get and Register
// Get report none.
TEST_F(MeshSceneServer, DeletedDuringItsRecall) {
  StartGeneric();
  EXPECT_EQ(Store(5)[0], 0);
  Sent();
  ASSERT_TRUE(Msg(kScene, 0, 0x1203, 0x8242, {5, 0, 1, 0x14, 0}));
  EXPECT_EQ(ToHex(Answer()),
            "00"
            "0000"
            "0500"
            "14");
  ASSERT_TRUE(Msg(kSetup, 0, 0x1204, 0x829E, {5, 0}));
  EXPECT_EQ(ToHex(Answer()),
            "00"
            "0000");
  stack_.Run(2050);
  ASSERT_TRUE(Msg(kScene, 0, 0x1203, 0x8241, {}));
  EXPECT_EQ(ToHex(Answer()),
            "00"
            "0000");
  ASSERT_TRUE(Msg(kScene, 0, 0x1203, 0x8244, {}));
  EXPECT_EQ(ToHex(Answer()),
            "00"
            "0000");
}

// ---- scheduler ----

UINT32 g_due_calls;
// Every entry is due at its first question, then an hour away.
UINT32 DueOnce(const scheduler_event_t *) {
  return g_due_calls++ == 0 ? 0 : 3600;
}

// Action Set for index 5 shows in the Scheduler Status mask; action 15 takes it out; an
// Action Get for index 16 is dropped; the Action Status repeats the entry.
TEST_F(MeshGenericServers, SchedulerRegister) {
  StartGeneric();
  const auto setup = tavra_bt_mesh_model_scheduler_setup_server_message_handler;
  const auto server = tavra_bt_mesh_model_scheduler_server_message_handler;
  // Index 5, any year (0x64), every month, any day, 23:59:30, every weekday, action on,
  // 1 s, scene 0.
  const Bytes entry = Hex("45fe7f7077ef1f410000");
  ASSERT_EQ(entry.size(), 10u);
  // The status re-encodes the stored 1000 ms: ten 100 ms steps.
  const Bytes status = Hex("45fe7f7077ef1f0a0000");
  ASSERT_TRUE(Msg(setup, 0, 0x1207, 0x60, entry));
  EXPECT_EQ(Answer(), status);
  ASSERT_TRUE(Msg(server, 0, 0x1206, 0x8249, {}));
  EXPECT_EQ(ToHex(Answer()), "2000");
  ASSERT_TRUE(Msg(server, 0, 0x1206, 0x8248, {5}));
  EXPECT_EQ(Answer(), status);
  const Bytes none = Hex("45fe7f7077efff410000");  // action 15
  ASSERT_TRUE(Msg(setup, 0, 0x1207, 0x61, none));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(server, 0, 0x1206, 0x8249, {}));
  EXPECT_EQ(ToHex(Answer()), "0000");
  ASSERT_TRUE(Msg(server, 0, 0x1206, 0x8248, {16}));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(server, 0, 0x1206, 0x8248, {2}));
  EXPECT_EQ(ToHex(Answer()), "020000000000f0000000") << "an empty entry";
}

// An entry the seconds-to-event function reports due runs once, at the Action Set's pass:
// every element's on/off server takes its action; the timer then waits for the next time.
// Without the function nothing is due.
TEST_F(MeshGenericServers, SchedulerRunsDueEntryOnce) {
  StartGeneric();
  const auto setup = tavra_bt_mesh_model_scheduler_setup_server_message_handler;
  const Bytes on_now = Hex("40fe7f7077ef1f000000");  // index 0: on, no transition
  ASSERT_TRUE(Msg(setup, 0, 0x1207, 0x61, on_now));
  EXPECT_EQ(mesh_onoff_server_get_onoff(0), 0) << "no function: nothing is due";
  g_due_calls = 0;
  p_mesh_scheduler_seconds_to_event = DueOnce;
  ASSERT_TRUE(Msg(setup, 0, 0x1207, 0x61, on_now));
  EXPECT_EQ(mesh_onoff_server_get_onoff(0), 1);
  EXPECT_EQ(mesh_onoff_server_get_onoff(1), 1);
  EXPECT_EQ(g_due_calls, 2u);
  EXPECT_TRUE(tavra_is_timer_in_use(&mesh_scheduler_server_state.timer));
  EXPECT_EQ(mesh_scheduler_server_state.timer.t.refresh_ticks, 3600u);
  std::vector<uint16_t> published;
  for (const ServerSend &s : Sent())
    if (s.dst == kGroup)
      published.push_back(s.model_id);
  EXPECT_EQ(published, (std::vector<uint16_t>{0x1000, 0x1000}));
}

// ---- time ----

RtcTime Cal(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0) {
  RtcTime t{};
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

// Calendar and TAI seconds with the zone offset and the TAI-UTC delta.
TEST(MeshTimeConversion, CalendarAndTai) {
  mesh_time_t st{};
  st.time_state.time_zone_offset_current = 64;
  st.time_state.tai_utc_delta_current = 255;
  const struct {
    RtcTime cal;
    uint8_t zone;
    UINT64 tai;
  } cases[] = {{Cal(2000, 1, 1), 64, 0},
               {Cal(2000, 3, 1), 64, 60 * 86400},
               {Cal(2000, 1, 1, 1), 0x44, 0},
               {Cal(2001, 1, 1), 64, 366 * 86400},
               {Cal(2024, 2, 29, 12, 30, 15), 64, 8825ull * 86400 + 45015}};
  for (auto &c : cases) {
    st.time_state.time_zone_offset_current = c.zone;
    EXPECT_EQ(local_utc_to_tai(&c.cal, &st), c.tai) << c.cal.year << "-" << c.cal.month;
    RtcTime back{};
    tai_to_utc_local_time(c.tai, &st, &back);
    EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second),
              std::tie(c.cal.year, c.cal.month, c.cal.day, c.cal.hour, c.cal.minute, c.cal.second));
  }
  // A pending delta increase shows its last second as second 60 and counts the new delta
  // from the change point on.
  st.time_state.time_zone_offset_current = 64;
  st.utc_delta.tai_utc_delta_new = 256;
  st.utc_delta.tai_of_delta_change = 86400;
  RtcTime leap{};
  tai_to_utc_local_time(86399, &st, &leap);
  EXPECT_EQ(leap.day, 1);
  EXPECT_EQ(leap.hour, 23);
  EXPECT_EQ(leap.minute, 59);
  EXPECT_EQ(leap.second, 60);
  const RtcTime next_day = Cal(2000, 1, 2);
  EXPECT_EQ(local_utc_to_tai(&next_day, &st), 86401u);
}

class MeshTimeServer : public MeshGenericServers {
 protected:
  static constexpr auto kTime = tavra_bt_mesh_model_time_server_message_handler;
  static constexpr auto kSetup = tavra_bt_mesh_model_time_setup_server_message_handler;
  void SetUp() override {
    MeshGenericServers::SetUp();
    StartGeneric();
    // TAI 1000 s, UTC zone, no delta.
    ASSERT_TRUE(Msg(kSetup, 0, 0x1201, 0x5C,
                    Hex("e803000000"
                        "00"
                        "00"
                        "fe01"
                        "40")));
    EXPECT_EQ(ToHex(Answer()),
              "e803000000"
              "0000"
              "fe01"
              "40");
    EXPECT_EQ(TestRtc().minute, 16);
    EXPECT_EQ(TestRtc().second, 40);
  }
};

// A zone change 7200 s ahead: the timer waits 3600 s, then 3600 s again, then the new offset
// is applied (the clock moves to the new local time). A clock that steps past the change
// point applies it too.
TEST_F(MeshTimeServer, ZoneChange) {
  ASSERT_TRUE(Msg(kSetup, 0, 0x1201, 0x823C,
                  Hex("44"
                      "0820000000")));  // at TAI 8200
  EXPECT_EQ(ToHex(Answer()), "40440820000000");
  tavra_timer_t *timer = &p_mesh_time_server_state->zone_change_timer;
  EXPECT_TRUE(tavra_is_timer_in_use(timer));
  EXPECT_EQ(timer->t.refresh_ticks, 3600u);
  TestRtc().hour += 1;
  timer_server_zone_change_timeout(0);
  EXPECT_EQ(timer->t.refresh_ticks, 3600u);
  EXPECT_EQ(p_mesh_time_server_state->time.zone_state.time_zone_offset_current, 0x40);
  TestRtc().hour += 1;
  TestRtc().second += 5;  // the clock stepped past the change point
  timer_server_zone_change_timeout(0);
  EXPECT_FALSE(tavra_is_timer_in_use(timer));
  ASSERT_TRUE(Msg(kTime, 0, 0x1200, 0x823B, {}));
  EXPECT_EQ(ToHex(Answer()),
            "440000000000"
            "00");
  EXPECT_EQ(p_mesh_time_server_state->time.time_state.time_zone_offset_current, 0x44);
  EXPECT_EQ(TestRtc().hour, 3) << "local time one hour ahead";
}

// Time Get answers with TTL 0 in the relay role and not at all as a client; a Delta Set with
// bit 15 of the new delta set is dropped.
TEST_F(MeshTimeServer, RolesAndDroppedDelta) {
  TestRtc().second += 5;
  ASSERT_TRUE(Msg(kTime, 0, 0x1200, 0x8237, {}));
  ASSERT_EQ(MeshClientTest::core_sends().size(), 1u);
  EXPECT_EQ(MeshClientTest::core_sends()[0].ttl, 0);
  EXPECT_EQ(ToHex(Answer()),
            "ed03000000"
            "0000"
            "fe01"
            "40");
  ASSERT_TRUE(Msg(kSetup, 0, 0x1201, 0x8239, {3}));
  EXPECT_EQ(ToHex(Answer()), "03");
  ASSERT_TRUE(Msg(kTime, 0, 0x1200, 0x8237, {}));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(kSetup, 0, 0x1201, 0x823F,
                  Hex("0080"
                      "0000000000")));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(Msg(kTime, 0, 0x1200, 0x823E, {}));
  EXPECT_EQ(ToHex(Answer()),
            "ff00"
            "0000"
            "0000000000");
}

}  // namespace
}  // namespace zivo::mesh_test
