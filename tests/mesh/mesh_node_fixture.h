// A provisionable mesh node for the unit tests of the security toolbox, the node record and the
// network layer: the test stack task of mesh_stack.h, a node configuration, a recording storage
// callback, a state-change callback that keeps what it is told, and the PDUs the network layer
// hands the lower transport (that entry is wrapped at link level, mesh_test's CMakeLists.txt).
#ifndef ZIVO_TESTS_MESH_MESH_NODE_FIXTURE_H
#define ZIVO_TESTS_MESH_MESH_NODE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_node.h"
#include "mesh_net_peer.h"
#include "mesh_stack.h"

namespace zivo::mesh_test {

using zivo::test::mesh::Bytes;
using zivo::test::mesh::Samples;

// One PDU the network layer handed the lower transport.
struct Delivery {
  uint8_t ctl;
  Bytes pdu;  // header and transport PDU, no NetMIC
  Bytes iv_index;
  uint8_t net_key_idx;
  uint8_t ttl;
  int8_t rssi;
  uint8_t res;
  int sec_type;
  uint8_t bearer;
};

// One advert submitted to the scheduler (it goes on to the scheduler as it is).
struct Submitted {
  Bytes data;
  uint8_t adv_type;
  bool scan_rsp;
  uint8_t repeat_times;  // the one-time parameters in force
  uint16_t interval;
  uint32_t id;  // what the scheduler answered
  uint8_t delay;  // the one-time start delay code in force
  uint64_t at;    // mesh time of the submission
};

// One network PDU handed to the bearer choice (mesh_send_message), encrypted.
struct SentPdu {
  uint64_t at;
  uint16_t dst;
  Bytes pdu;
};

// One message the configuration server's dispatcher was offered.
struct ConfigMsg {
  uint16_t src;
  uint8_t ttl;
  uint16_t opcode;
  Bytes params;
};

// What the storage callback saw and answers.
struct Storage {
  std::map<uint16_t, Bytes> written;
  std::map<uint16_t, Bytes> readable;  // records a read finds; others read empty
  bool writes_fail = false;
  int writes = 0;
};

class MeshNodeTest : public ::testing::Test {
 public:
  static Storage &storage();
  static std::vector<Delivery> &deliveries();
  static std::vector<tavra_bt_mesh_core_state_seq_t> &seq_reports();
  static std::vector<Submitted> &submitted();
  static std::vector<SentPdu> &sent();
  static std::vector<ConfigMsg> &config_msgs();
  // While set, what the network layer hands the lower transport goes on to the real one.
  static bool &lower_transport_real();
  // While set, the configuration server's dispatcher serves what it is offered.
  static bool &config_server_real();
  // What reached the network layer's entry (PDU and bearer), the IV update and recovery calls
  // of received beacons (flag and IV index; recovery: flag 0xFF), the GATT disconnections.
  static std::vector<std::pair<Bytes, uint8_t>> &network_rx();
  static std::vector<std::pair<uint8_t, uint32_t>> &iv_calls();
  // While set, those beacons go on to the real IV update and recovery.
  static bool &iv_real();
  static std::vector<uint16_t> &gatt_disconnects();

 protected:
  void SetUp() override;
  void TearDown() override;
  // Gives the node an address, IV index and a network key in slot 0 (global index 0).
  void Provision(uint16_t addr, uint32_t iv_index, const Bytes &net_key);
  // A secure network beacon of key slot `slot` (from the beacon type on), authenticated with
  // that slot's beacon key.
  static Bytes SecureBeacon(uint8_t slot, uint8_t flags, uint32_t iv);
  // The node configuration's features (MESH_FEATURE_*), applied to the next node creation.
  void SetFeatures(uint16_t features) { cfg_.features = features; }

  MeshStack stack_;
  tavra_bt_mesh_core_config_t cfg_{};
};

// The sample network's node 0x1201: its IV index, network, application and device keys, and
// the global index the transport tests give the application key.
namespace sample {
constexpr uint16_t kNode = 0x1201;
constexpr uint32_t kIv = 0x12345678;
constexpr uint16_t kAppKeyIdx = 0x0456;
inline const Bytes kNetKey = zivo::test::mesh::Hex("7dd7364cd842ad18c17c2b820c84c3d6");
inline const Bytes kAppKey = zivo::test::mesh::Hex("63964771734fbd76e3b40519d1d94a48");
inline const Bytes kDevKey = zivo::test::mesh::Hex("9d6dd0e96eb25dc19a40ed9914f8f03f");
}  // namespace sample

#define NEED_SAMPLES()                                                 \
  const zivo::test::mesh::Samples &S = zivo::test::mesh::Samples::Get(); \
  if (!S.loaded())                                                     \
  GTEST_SKIP() << "../shared/data/mesh-samples.txt not available"

}  // namespace zivo::mesh_test

#endif
