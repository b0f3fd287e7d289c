// The model servers' test node (mesh_server_fixture.h).
#include "mesh_server_fixture.h"

#include <cstring>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/lower_transport.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh/models/time_server.h"

namespace zivo::mesh_test {

// Gives model server tests a node whose storage, sends and clock they can inspect. A test hands
// over model rows, builds the foundation data from them, may set a publication, passes messages
// straight to a server's handler and reads the recorded sends. The clock and its write count are
// function statics shared with the link-level wraps at the end, so SetUp resets them for each
// test. TearDown ends transitions and timers before it resets the layers.
RtcTime &TestRtc() {
  static RtcTime t;
  return t;
}

int &TestRtcWrites() {
  static int n;
  return n;
}

namespace {

// Storage that keeps what is written: a later read finds it; a write of nothing deletes.
UINT16 KeepingStorage(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len,
                      tavra_result_t *p_result) {
  Storage &s = MeshNodeTest::storage();
  *p_result = 0;
  if (write) {
    s.writes++;
    s.written[id] = Bytes(data, data + len);
    // The write of nothing stays in `written` as an empty entry while `readable` loses the id, so
    // a test can see the deletion and a later read returns 0.
    if (len == 0)
      s.readable.erase(id);
    else
      s.readable[id] = s.written[id];
    return len;
  }
  auto it = s.readable.find(id);
  if (it == s.readable.end())
    return 0;
  // The shorter length wins: a 2-octet record read with len 4 copies 2 octets, returns 2 and
  // leaves the rest of the buffer untouched.
  const UINT16 n = UINT16(std::min<size_t>(len, it->second.size()));
  memcpy(data, it->second.data(), n);
  return n;
}

}  // namespace

void MeshServerTest::SetUp() {
  MeshNodeTest::SetUp();
  mesh_core_nvram_access_cb = KeepingStorage;
  Provision(kNodeAddr, 0, sample::kNetKey);
  ASSERT_EQ(mesh_set_app_key(0, 0, sample::kAppKey.data(), 0), 0);
  tavra_bt_mesh_default_trans_time_nvram_id_start = kDttId;
  tavra_bt_mesh_power_onoff_nvram_id_start = kPowerOnOffId;
  tavra_bt_mesh_power_level_nvram_id_start = kPowerLevelId;
  tavra_bt_mesh_scene_register_nvram_id = kSceneRegisterId;
  tavra_bt_mesh_scene_nvram_id_start = kSceneFirstId;
  tavra_bt_mesh_scene_nvram_id_end = kSceneFirstId + 10;
  tavra_bt_mesh_scheduler_nvram_id_start = kSchedulerFirstId;
  cfg_.elements_num = kElements;
  // Only the pointer is stored, so rows given later through Models still count until Start reads
  // them.
  cfg_.elements = elements_;
  TestRtc() = RtcTime{};
  TestRtcWrites() = 0;
  MeshClientTest::core_sends().clear();
  MeshClientTest::core_real() = false;
}

void MeshServerTest::TearDown() {
  for (uint8_t e = 0; e < kElements; e++)
    mesh_server_transition_abort(e);
  tavra_stop_timer(&mesh_scene_server_state.timer);
  tavra_stop_timer(&mesh_scheduler_server_state.timer);
  p_mesh_scheduler_seconds_to_event = nullptr;
  // This state sits behind a pointer that may be null, unlike the scene and scheduler states
  // above.
  if (p_mesh_time_server_state != nullptr) {
    tavra_stop_timer(&p_mesh_time_server_state->zone_change_timer);
    tavra_stop_timer(&p_mesh_time_server_state->utc_delta_timer);
  }
  MeshClientTest::core_real() = true;
  MeshClientTest::core_sends().clear();
  lower_transport_layer_reset();
  access_layer_reset();
  foundation_reset(FALSE);
  MeshNodeTest::TearDown();
}

void MeshServerTest::Models(uint8_t e, std::vector<tavra_bt_mesh_core_config_model_t> rows) {
  rows_[e] = std::move(rows);
  elements_[e].models_num = uint8_t(rows_[e].size());
  elements_[e].models = rows_[e].data();
}

void MeshServerTest::Start() {
  ASSERT_TRUE(foundation_init(&cfg_, nullptr, nullptr, nullptr, nullptr));
}

void MeshServerTest::Publish(uint8_t e, uint16_t model_id) {
  tFOUNDATION_NVM_MODEL *pm;
  tFOUNDATION_NVM_ELEMENT *pe;
  // Searches what Start built, so call it after Start; element 1 is looked up at address 0x0002.
  ASSERT_EQ(foundation_find_model_(uint16_t(kNodeAddr + e), 0xFFFF, model_id, &pm, &pe), 0);
  pm->publish.address = kGroup;
  pm->publish.app_key_idx = 0;
  pm->publish.ttl = 5;
}

bool MeshServerTest::Msg(tavra_bt_mesh_core_received_msg_handler_t handler, uint8_t e,
                         uint16_t model_id, uint16_t opcode, const Bytes &params, uint16_t src,
                         uint16_t dst) {
  // Creation fills in an outgoing event; src and dst are then overwritten to make it a received
  // one.
  tavra_bt_mesh_event_t *ev = tavra_bt_mesh_create_event(e, 0xFFFF, model_id, src, 0);
  EXPECT_NE(ev, nullptr);
  if (ev == nullptr)
    return false;
  ev->src = src;
  ev->dst = dst != 0 ? dst : uint16_t(kNodeAddr + e);
  ev->opcode = opcode;
  ev->ttl = 5;
  // A handler that returns true has taken the event over; after false it is still ours to release.
  const bool handled = handler(ev, params.empty() ? nullptr : params.data(), uint16_t(params.size()));
  if (!handled)
    tavra_bt_mesh_release_event(ev);
  return handled;
}

std::vector<ServerSend> MeshServerTest::Sent() {
  std::vector<ServerSend> out;
  for (const CoreSend &s : MeshClientTest::core_sends())
    out.push_back({s.dst, s.model_id, s.opcode, s.params});
  MeshClientTest::core_sends().clear();
  return out;
}

Bytes MeshServerTest::Answer(uint16_t dst) {
  Bytes out;
  int n = 0;
  // Sent empties the record, so messages to other destinations are gone after this call too.
  for (const ServerSend &s : Sent())
    if (s.dst == dst) {
      out = s.params;
      n++;
    }
  // A single answer without parameters also comes back empty, just like none or two.
  return n == 1 ? out : Bytes();
}

}  // namespace zivo::mesh_test

// The real-time clock: the test's.
extern "C" void __wrap__Z14rtc_getRTCTimeP7RtcTime(RtcTime *p_time) {
  *p_time = zivo::mesh_test::TestRtc();
}
extern "C" BOOLEAN __wrap__Z14rtc_setRTCTimeP7RtcTime(RtcTime *p_time) {
  zivo::mesh_test::TestRtc() = *p_time;
  // The count tells a write of an unchanged time from no write.
  zivo::mesh_test::TestRtcWrites()++;
  return TRUE;
}
