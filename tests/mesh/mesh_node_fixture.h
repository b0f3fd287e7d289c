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

 protected:
  void SetUp() override;
  void TearDown() override;
  // Gives the node an address, IV index and a network key in slot 0 (global index 0).
  void Provision(uint16_t addr, uint32_t iv_index, const Bytes &net_key);
  // The node configuration's features (MESH_FEATURE_*), applied to the next node creation.
  void SetFeatures(uint16_t features) { cfg_.features = features; }

  MeshStack stack_;
  tavra_bt_mesh_core_config_t cfg_{};
};

#define NEED_SAMPLES()                                                 \
  const zivo::test::mesh::Samples &S = zivo::test::mesh::Samples::Get(); \
  if (!S.loaded())                                                     \
  GTEST_SKIP() << "../shared/data/mesh-samples.txt not available"

}  // namespace zivo::mesh_test

#endif
