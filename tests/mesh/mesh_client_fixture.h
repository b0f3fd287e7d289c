// The provisioner's clients on the test node of mesh_node_fixture.h, node 0x0001 of a network:
// every message the clients hand the core send is recorded (the core send and its cancel are
// wrapped at link level; they pass through to the real core while a test asks), and every host
// event is recorded instead of going to the server module (its send is wrapped likewise).
#ifndef ZIVO_TESTS_MESH_MESH_CLIENT_FIXTURE_H
#define ZIVO_TESTS_MESH_MESH_CLIENT_FIXTURE_H

#include <string>

#include "mesh/core/mesh_event.h"
#include "mesh_node_fixture.h"

namespace zivo::mesh_test {

// One message handed to the core send.
struct CoreSend {
  tavra_bt_mesh_event_t *p_event;  // still the core's while `held`
  uint16_t company_id, model_id, opcode, dst, app_key_idx;
  uint8_t ttl, reply_timeout, retrans_cnt;
  Bytes params;
  bool held;  // not cancelled, and not yet completed by the test
};

// What the core's proxy and PB-GATT entries were handed while CoreEntriesRecorded() is set
// (both entries are wrapped at link level in mesh_gatt_server_test.cc; while set, the peer's LE
// security state is that test's too).
struct CorePacket {
  std::string entry;  // "proxy" or "provisioning"
  uint32_t conn_id;
  bool is_notification;
  Bytes data;
};
std::vector<CorePacket> &CorePackets();
bool &CoreEntriesRecorded();

// One host event.
struct HostEvent {
  uint16_t opcode;
  Bytes params;
};

// Byte helpers of the client tests: concatenation, the parameters of a host event behind its
// 13-byte header, a little-endian 16-bit value at an offset.
inline Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes Tail(const HostEvent &e) {
  return e.params.size() < 13 ? Bytes() : Bytes(e.params.begin() + 13, e.params.end());
}
inline uint16_t Le16(const Bytes &b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

class MeshClientTest : public MeshNodeTest {
 public:
  static std::vector<CoreSend> &core_sends();
  static std::vector<HostEvent> &host_events();
  // While set, core sends and cancels go to the real core.
  static bool &core_real();
  // While set, host events go to the server module.
  static bool &events_real();

 protected:
  static constexpr uint16_t kOwn = 0x0001;
  void SetUp() override;
  void TearDown() override;
  // Host events taken by the call.
  std::vector<HostEvent> TakeEvents();
  // Core sends taken by the call.
  std::vector<CoreSend> TakeSends();
  // Runs one host command: opcode and parameters, framed as the client sends them.
  void Command(uint16_t opcode, const Bytes &params);
  // A model command header to dst under key index key (reply flag, reply time-out).
  static Bytes Header(uint16_t dst, uint16_t key = 0xFFFF, uint8_t reply = 1,
                      uint8_t reply_timeout = 200);
  // A status from src reaching the element's row handler of the configuration client.
  void Status(uint16_t src, uint16_t opcode, const Bytes &params);
  // Gives the node application key global index 0 (a context names only keys the node has).
  void NodeAppKey();
  // The core finishes the held send i with transmit status `status` through its completion.
  void Complete(size_t i, uint8_t status);
};

}  // namespace zivo::mesh_test

#endif
