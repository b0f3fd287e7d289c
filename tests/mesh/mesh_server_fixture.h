// The model servers on the test node of mesh_node_fixture.h: node 0x0001 with two elements
// whose model tables the test gives, application key global index 0 on the node, the
// servers' storage records planned per element index and kept (a read finds what was
// written), every message the servers hand the core send recorded (the client fixture's wrap
// of the core send), and a test clock behind the platform's real-time clock (wrapped at link
// level).
#ifndef ZIVO_TESTS_MESH_MESH_SERVER_FIXTURE_H
#define ZIVO_TESTS_MESH_MESH_SERVER_FIXTURE_H

#include "mesh/core/mesh_event.h"
#include "mesh_client_fixture.h"

namespace zivo::mesh_test {

// One message a server sent.
struct ServerSend {
  uint16_t dst, model_id, opcode;
  Bytes params;
  bool operator==(const ServerSend &o) const = default;
};

// The test clock of the real-time clock: what a read gives, what the last write set.
RtcTime &TestRtc();
int &TestRtcWrites();

class MeshServerTest : public MeshNodeTest {
 protected:
  static constexpr uint16_t kNodeAddr = 0x0001, kClient = 0x0100, kGroup = 0xC001;
  static constexpr uint8_t kElements = 2;
  // Record ids as a storage plan would place them.
  static constexpr uint16_t kDttId = 0x3F00, kPowerOnOffId = 0x3F10, kPowerLevelId = 0x3F20,
                            kSceneRegisterId = 0x3E00, kSceneFirstId = 0x3E01,
                            kSchedulerFirstId = 0x3D00;
  void SetUp() override;
  void TearDown() override;
  // Gives element e the model rows; call before Start.
  void Models(uint8_t e, std::vector<tavra_bt_mesh_core_config_model_t> rows);
  // Builds the foundation data of the configuration (the rows given so far).
  void Start();
  // Publication of model on element e to kGroup under application key 0.
  void Publish(uint8_t e, uint16_t model_id);
  // One message from src to element e (dst: the element's address unless given) reaching
  // the handler; the handler's result.
  bool Msg(tavra_bt_mesh_core_received_msg_handler_t handler, uint8_t e, uint16_t model_id,
           uint16_t opcode, const Bytes &params, uint16_t src = kClient, uint16_t dst = 0);
  // What the servers sent since the last call.
  std::vector<ServerSend> Sent();
  // The parameters of the only message sent to dst since the last call (empty: none or more).
  Bytes Answer(uint16_t dst = kClient);

  tavra_bt_mesh_core_config_element_t elements_[kElements]{};
  std::vector<tavra_bt_mesh_core_config_model_t> rows_[kElements];
};

}  // namespace zivo::mesh_test

#endif
