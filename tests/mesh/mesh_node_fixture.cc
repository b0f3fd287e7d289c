// The mesh node of the unit tests (mesh_node_fixture.h).
#include "mesh_node_fixture.h"

#include <cstring>

#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"
#include "stack/tavra/tavra_bt_api.h"

namespace zivo::mesh_test {

// Keeps what crosses the edges of the mesh core so that tests can look at it. Two callbacks
// installed by SetUp and a set of link-level wrappers copy their arguments into lists. They are
// free functions with no fixture object at hand, so lists and switches are function-local statics
// behind static accessors. These outlive a single test, which is why SetUp empties them before it
// creates the node. After recording, a wrapper goes on to the real function, does so only while
// its switch is set, or, for GATT disconnections, ends the call there.
Storage &MeshNodeTest::storage() {
  static Storage s;
  return s;
}

std::vector<Delivery> &MeshNodeTest::deliveries() {
  static std::vector<Delivery> d;
  return d;
}

std::vector<tavra_bt_mesh_core_state_seq_t> &MeshNodeTest::seq_reports() {
  static std::vector<tavra_bt_mesh_core_state_seq_t> r;
  return r;
}

std::vector<Submitted> &MeshNodeTest::submitted() {
  static std::vector<Submitted> s;
  return s;
}

std::vector<SentPdu> &MeshNodeTest::sent() {
  static std::vector<SentPdu> s;
  return s;
}

std::vector<ConfigMsg> &MeshNodeTest::config_msgs() {
  static std::vector<ConfigMsg> m;
  return m;
}

bool &MeshNodeTest::lower_transport_real() {
  static bool real = false;
  return real;
}

bool &MeshNodeTest::config_server_real() {
  static bool real = false;
  return real;
}

std::vector<std::pair<Bytes, uint8_t>> &MeshNodeTest::network_rx() {
  static std::vector<std::pair<Bytes, uint8_t>> r;
  return r;
}

// Updates and recoveries share one list, so a test also sees the order in which they came.
std::vector<std::pair<uint8_t, uint32_t>> &MeshNodeTest::iv_calls() {
  static std::vector<std::pair<uint8_t, uint32_t>> r;
  return r;
}

bool &MeshNodeTest::iv_real() {
  static bool real = false;
  return real;
}

std::vector<uint16_t> &MeshNodeTest::gatt_disconnects() {
  static std::vector<uint16_t> r;
  return r;
}

namespace {

// Returns the number of octets moved. A failed write gives 0 with an error result; a read of an
// absent record gives 0 with result 0, just like an empty record.
UINT16 RecordingStorage(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len,
                        tavra_result_t *p_result) {
  Storage &s = MeshNodeTest::storage();
  if (write) {
    // Counted before the failure check, so refused writes count too.
    s.writes++;
    if (s.writes_fail) {
      *p_result = TAVRA_BT_ERROR;
      return 0;
    }
    // Replaces the whole record under this id; only the latest write is kept.
    s.written[id] = Bytes(data, data + len);
    *p_result = 0;
    return len;
  }
  *p_result = 0;
  // Reads look in readable, never in written. A test that plays a restart copies written to
  // readable first, as LoadsAStoredNode does.
  auto it = s.readable.find(id);
  if (it == s.readable.end())
    return 0;
  // The shorter length wins: a key record cut to 100 octets reads as 100, which LoadsAStoredNode
  // expects to be reported as a failed key read. Octets of data past n stay untouched.
  UINT16 n = UINT16(std::min<size_t>(len, it->second.size()));
  memcpy(data, it->second.data(), n);
  return n;
}

// Stores a copy of the SEQ report, so the list does not depend on p_state after the return; other
// state types are dropped.
void KeepState(tavra_bt_mesh_core_state_type_t type, tavra_bt_mesh_core_state_t *p_state) {
  if (type == TAVRA_BT_MESH_CORE_STATE_TYPE_SEQ)
    MeshNodeTest::seq_reports().push_back(p_state->seq);
}

}  // namespace

void MeshNodeTest::SetUp() {
  // A fresh object clears both maps, the write counter and writes_fail in one step.
  storage() = Storage();
  deliveries().clear();
  seq_reports().clear();
  submitted().clear();
  sent().clear();
  config_msgs().clear();
  lower_transport_real() = false;
  config_server_real() = false;
  iv_real() = false;
  network_rx().clear();
  iv_calls().clear();
  gatt_disconnects().clear();
  // Valid slots are thus 0 to 3 for network keys and 0 to 7 for application keys; SlotLimits
  // relies on 4 and 8 being refused. Both limits are set before the key tables are allocated.
  tavra_bt_mesh_core_net_key_max_num = 4;
  tavra_bt_mesh_core_app_key_max_num = 8;
  cfg_.replay_cache_size = 200;
  cfg_.features = MESH_FEATURE_RELAY | MESH_FEATURE_PROXY;
  cfg_.elements_num = 1;
  // The core gets a pointer into this fixture object, so TearDown has to clear it before the
  // object goes away.
  mesh_core_config = &cfg_;
  mesh_core_nvram_access_cb = RecordingStorage;
  // Records of their own, as a storage plan would place them.
  tavra_bt_mesh_core_nvm_idx_node_data = 0x3FFF;
  // Slot n is stored at this id plus n: four slots end at 0x3FF3, below the node data at 0x3FFF.
  tavra_bt_mesh_core_nvm_idx_net_key_begin = 0x3FF0;
  // Sixteen ids lie between here and the network keys, enough for the eight slots.
  tavra_bt_mesh_core_nvm_idx_app_key_begin = 0x3FE0;
  mesh_core_state_changed_cb = KeepState;
  // A fatal failure in SetUp makes googletest skip the test body, while TearDown still runs.
  ASSERT_TRUE(mesh_node_alloc_key_tables());
  ASSERT_TRUE(mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr));
  tavra_bt_mesh_core_statistics_reset();
  // Only the counter restarts, so that it counts the test's own writes; the written map is left as
  // it is.
  storage().writes = 0;
}

void MeshNodeTest::TearDown() {
  lower_transport_real() = false;
  config_server_real() = false;
  iv_real() = false;
  iv_updt_reset();
  tavra_bt_core_iv_update_test_mode = FALSE;
  // Replaces the test's node with a blank one while the configuration and callbacks are still in
  // place; they are cleared only afterwards.
  mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
  mesh_core_nvram_access_cb = nullptr;
  mesh_core_state_changed_cb = nullptr;
  mesh_core_config = nullptr;
  tavra_bt_mesh_core_nvm_idx_node_data = 0;
  tavra_bt_mesh_core_nvm_idx_net_key_begin = 0;
  tavra_bt_mesh_core_nvm_idx_app_key_begin = 0;
}

// Call it once per created node: a second mesh_set_dev_addr is refused with 134. A failed ASSERT
// leaves only this helper, and the calling test runs on.
void MeshNodeTest::Provision(uint16_t addr, uint32_t iv_index, const Bytes &net_key) {
  ASSERT_EQ(mesh_set_dev_addr(addr), 0);
  ASSERT_EQ(mesh_set_iv_index(iv_index), 0);
  ASSERT_EQ(mesh_set_net_key(0, net_key.data(), 0), 0);
  // Drops reports caused by provisioning, so that DataCipherBounds can expect an empty list and
  // then exactly one entry.
  seq_reports().clear();
}

// The slot must already hold a key, since network ID and authentication come from it. The result
// has 22 octets: type 1, flags 1, network ID 8, IV index 4, authentication 8.
Bytes MeshNodeTest::SecureBeacon(uint8_t slot, uint8_t flags, uint32_t iv) {
  Bytes b = {0x01, flags};
  b.insert(b.end(), node_nv_net_key[slot].network_id, node_nv_net_key[slot].network_id + 8);
  // Most significant octet first: 0x12345678 becomes 12 34 56 78.
  const uint8_t ivb[4] = {uint8_t(iv >> 24), uint8_t(iv >> 16), uint8_t(iv >> 8), uint8_t(iv)};
  b.insert(b.end(), ivb, ivb + 4);
  uint8_t auth[8];
  // EXPECT, because googletest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(mesh_core_calc_beacon_auth(slot, flags, ivb, auth));
  b.insert(b.end(), auth, auth + 8);
  return b;
}

}  // namespace zivo::mesh_test

// The lower transport's entry: every PDU the network layer hands it is kept, and goes on to the
// real one while a test asks for it.
extern "C" BOOLEAN __real__Z28lower_transport_layer_handlehPKhhS0_hhahih(
    UINT8 ctl, const UINT8 *msg, UINT8 msg_len, const UINT8 *iv_index, UINT8 net_key_idx,
    UINT8 ttl, INT8 rssi, UINT8 res, int sec_type, UINT8 bearer);
// The name is __wrap_ plus the function's mangled C++ name, and extern "C" keeps it from being
// mangled again. The linker's wrap option matches it literally, so a changed parameter type needs
// new names here and in the link options.
extern "C" BOOLEAN __wrap__Z28lower_transport_layer_handlehPKhhS0_hhahih(
    UINT8 ctl, const UINT8 *msg, UINT8 msg_len, const UINT8 *iv_index, UINT8 net_key_idx,
    UINT8 ttl, INT8 rssi, UINT8 res, int sec_type, UINT8 bearer) {
  // Copied before the real layer runs, so entries stay in order of arrival even if handling one
  // PDU leads to another. Four octets are read from iv_index.
  zivo::mesh_test::MeshNodeTest::deliveries().push_back(
      {ctl, zivo::test::mesh::Bytes(msg, msg + msg_len),
       zivo::test::mesh::Bytes(iv_index, iv_index + 4), net_key_idx, ttl, rssi, res, sec_type,
       bearer});
  if (zivo::mesh_test::MeshNodeTest::lower_transport_real())
    return __real__Z28lower_transport_layer_handlehPKhhS0_hhahih(ctl, msg, msg_len, iv_index,
                                                                 net_key_idx, ttl, rssi, res,
                                                                 sec_type, bearer);
  // With the switch off the network layer still gets TRUE, though nothing was processed.
  return TRUE;
}

// The bearer choice: every network PDU is kept with the mesh time, then goes on.
extern "C" BOOLEAN __real__Z17mesh_send_messagetPhhhhPFvP21tavra_bt_mesh_event_tES1_(
    UINT16 dst, UINT8 *msg, UINT8 msg_len, BOOLEAN from_gatt, UINT8 tx_bearer_idx,
    tavra_bt_mesh_core_send_complete_callback_t complete_callback, tavra_bt_mesh_event_t *p_event);
extern "C" BOOLEAN __wrap__Z17mesh_send_messagetPhhhhPFvP21tavra_bt_mesh_event_tES1_(
    UINT16 dst, UINT8 *msg, UINT8 msg_len, BOOLEAN from_gatt, UINT8 tx_bearer_idx,
    tavra_bt_mesh_core_send_complete_callback_t complete_callback, tavra_bt_mesh_event_t *p_event) {
  // Recorded before the bearer choice, so an entry does not show that the PDU was accepted.
  zivo::mesh_test::MeshNodeTest::sent().push_back(
      {tavra_bt_mesh_core_get_tick_count(), dst, zivo::test::mesh::Bytes(msg, msg + msg_len)});
  return __real__Z17mesh_send_messagetPhhhhPFvP21tavra_bt_mesh_event_tES1_(
      dst, msg, msg_len, from_gatt, tx_bearer_idx, complete_callback, p_event);
}

// The configuration server's dispatcher: what it is offered is kept; it serves it only while a
// test asks.
extern "C" tavra_bool_t __real__Z21foundation_handle_intthtPKht(UINT16 src_id, UINT8 ttl,
                                                                UINT16 opcode, const UINT8 *params,
                                                                UINT16 params_len);
extern "C" tavra_bool_t __wrap__Z21foundation_handle_intthtPKht(UINT16 src_id, UINT8 ttl,
                                                                UINT16 opcode, const UINT8 *params,
                                                                UINT16 params_len) {
  zivo::mesh_test::MeshNodeTest::config_msgs().push_back(
      {src_id, ttl, opcode, zivo::test::mesh::Bytes(params, params + params_len)});
  if (zivo::mesh_test::MeshNodeTest::config_server_real())
    return __real__Z21foundation_handle_intthtPKht(src_id, ttl, opcode, params, params_len);
  // Answers TRUE without serving the message, so the node's configuration stays unchanged.
  return TRUE;
}

// The network layer's entry: what arrives is kept, then goes on.
extern "C" BOOLEAN __real__Z20network_layer_handlePKhhah(const UINT8 *msg, UINT8 len, INT8 rssi,
                                                         UINT8 bearer);
extern "C" BOOLEAN __wrap__Z20network_layer_handlePKhhah(const UINT8 *msg, UINT8 len, INT8 rssi,
                                                         UINT8 bearer) {
  zivo::mesh_test::MeshNodeTest::network_rx().push_back(
      {zivo::test::mesh::Bytes(msg, msg + len), bearer});
  return __real__Z20network_layer_handlePKhhah(msg, len, rssi, bearer);
}

// IV update and recovery as received beacons (and the test signals) ask them; neither takes
// anything unless a test lets them through.
extern "C" BOOLEAN __real__Z14iv_updt_handlehjh(BOOLEAN update_flag, UINT32 ivi, BOOLEAN test_mode);
extern "C" BOOLEAN __real__Z19ivi_recovery_handlej(UINT32 ivi);
extern "C" BOOLEAN __wrap__Z14iv_updt_handlehjh(BOOLEAN update_flag, UINT32 ivi,
                                                BOOLEAN test_mode) {
  // test_mode is passed on but not recorded.
  zivo::mesh_test::MeshNodeTest::iv_calls().push_back({update_flag, ivi});
  return zivo::mesh_test::MeshNodeTest::iv_real()
             ? __real__Z14iv_updt_handlehjh(update_flag, ivi, test_mode)
             : FALSE;
}
extern "C" BOOLEAN __wrap__Z19ivi_recovery_handlej(UINT32 ivi) {
  // 0xFF stands where an update has its flag, which tells the two kinds of entry apart.
  zivo::mesh_test::MeshNodeTest::iv_calls().push_back({0xFF, ivi});
  return zivo::mesh_test::MeshNodeTest::iv_real() ? __real__Z19ivi_recovery_handlej(ivi) : FALSE;
}

// GATT disconnections the core orders.
extern "C" tGATT_STATUS __wrap__Z24tavra_bt_gatt_disconnectt(UINT16 conn_id) {
  // There is no real call behind this one: the order is noted and answered with status 0, and no
  // connection is touched.
  zivo::mesh_test::MeshNodeTest::gatt_disconnects().push_back(conn_id);
  return 0;
}

// Adverts on their way into the scheduler.
extern "C" UINT32 __real__Z14mesh_start_advPKhhhhPFvP21tavra_bt_mesh_event_tES2_(
    const UINT8 *data, UINT8 len, UINT8 adv_type, BOOLEAN set_scan_rsp,
    tavra_bt_mesh_core_send_complete_callback_t complete_callback, tavra_bt_mesh_event_t *p_event);
extern "C" UINT32 __wrap__Z14mesh_start_advPKhhhhPFvP21tavra_bt_mesh_event_tES2_(
    const UINT8 *data, UINT8 len, UINT8 adv_type, BOOLEAN set_scan_rsp,
    tavra_bt_mesh_core_send_complete_callback_t complete_callback, tavra_bt_mesh_event_t *p_event) {
  // The one-time parameters serve this submission only: they are read before it.
  const UtilCtx params = mesh_util_ctx;
  UINT32 id = __real__Z14mesh_start_advPKhhhhPFvP21tavra_bt_mesh_event_tES2_(
      data, len, adv_type, set_scan_rsp, complete_callback, p_event);
  // Added after the real call because the id is its answer. Hence data must stay readable across
  // that call, the time is read once it has returned, and an advert submitted from inside it would
  // be listed first.
  zivo::mesh_test::MeshNodeTest::submitted().push_back(
      {zivo::test::mesh::Bytes(data, data + len), adv_type, set_scan_rsp != 0,
       params.onetime_repeat_times, params.repeat_interval, id, params.onetime_delay,
       tavra_bt_mesh_core_get_tick_count()});
  return id;
}
