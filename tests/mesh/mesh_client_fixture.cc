// The provisioner's clients on the test node (mesh_client_fixture.h).
#include "mesh_client_fixture.h"

#include <cstring>

#include "mesh/app/mesh_app_hci.h"
#include "mesh/core/access_layer.h"
#include "mesh/provision_client/mesh_provision_client.h"
#include "mesh/provisioner/mesh_config_client.h"
#include "mesh/provisioner/mesh_provisioner.h"

namespace zivo::mesh_test {

// The list is a function-local static because the link-level wrappers below are free functions
// with no fixture object to reach. It outlives each test, so SetUp and TearDown both clear it.
std::vector<CoreSend> &MeshClientTest::core_sends() {
  static std::vector<CoreSend> r;
  return r;
}

std::vector<HostEvent> &MeshClientTest::host_events() {
  static std::vector<HostEvent> r;
  return r;
}

// Starts true, so code that runs outside this fixture's SetUp and TearDown reaches the real core
// through the wrapper.
bool &MeshClientTest::core_real() {
  static bool r = true;
  return r;
}

bool &MeshClientTest::events_real() {
  static bool r = true;
  return r;
}

// The order matters: the base node is set up and provisioned while both switches still pass
// through, and leftovers are cleared before recording starts. The application is initialised last,
// so whatever it sends is already recorded.
void MeshClientTest::SetUp() {
  MeshNodeTest::SetUp();
  Provision(kOwn, 0, sample::kNetKey);
  core_sends().clear();
  host_events().clear();
  core_real() = false;
  events_real() = false;
  mesh_app_init(TRUE);
}

// The application is shut down while sends, cancels and host events are still intercepted. The
// switches go back to real before the base TearDown, and the lists are cleared after the shutdown
// so that nothing it recorded remains.
void MeshClientTest::TearDown() {
  mesh_app_init(FALSE);
  tavra_bt_mesh_provision_set_dev_key(nullptr);
  core_real() = true;
  events_real() = true;
  core_sends().clear();
  host_events().clear();
  MeshNodeTest::TearDown();
}

std::vector<HostEvent> MeshClientTest::TakeEvents() {
  std::vector<HostEvent> out;
  out.swap(host_events());
  return out;
}

std::vector<CoreSend> MeshClientTest::TakeSends() {
  std::vector<CoreSend> out = core_sends();
  for (auto &s : core_sends())
    s.p_event = nullptr;
  core_sends().clear();
  return out;
}

// Builds a 4-octet header, opcode then length, both low octet first. Opcode 0x1234 with 12
// parameter octets gives 34 12 0C 00 and a total length of 16.
void MeshClientTest::Command(uint16_t opcode, const Bytes &params) {
  UINT8 *p = (UINT8 *)tavra_bt_get_buffer(UINT16(4 + params.size()));
  p[0] = uint8_t(opcode);
  p[1] = uint8_t(opcode >> 8);
  p[2] = uint8_t(params.size());
  p[3] = uint8_t(params.size() >> 8);
  if (!params.empty())
    memcpy(p + 4, params.data(), params.size());
  mesh_application_proc_rx_cmd(p, UINT32(4 + params.size()));
}

// Yields 12 octets with 16-bit values low octet first. Header(0x1201) gives FF 01 12 FF FF 00 01
// 00 00 C8 00 00.
Bytes MeshClientTest::Header(uint16_t dst, uint16_t key, uint8_t reply, uint8_t reply_timeout) {
  return {0xFF, uint8_t(dst), uint8_t(dst >> 8), uint8_t(key), uint8_t(key >> 8), 0, reply,
          0, 0, reply_timeout, 0, 0};
}

void MeshClientTest::Status(uint16_t src, uint16_t opcode, const Bytes &params) {
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x0001, src, 0xFFFF);
  ASSERT_NE(e, nullptr);
  // Source and destination are overwritten so the event reads as one received from src by this
  // node.
  e->src = src;
  e->dst = kOwn;
  e->opcode = opcode;
  e->ttl = 5;
  // A false return means the handler did not take the event, so it is released here; after a true
  // return it must not be touched.
  if (!tavra_bt_mesh_config_client_message_handler(e, params.data(), UINT16(params.size())))
    tavra_bt_mesh_release_event(e);
}

void MeshClientTest::NodeAppKey() {
  ASSERT_EQ(mesh_set_app_key(0, 0, sample::kAppKey.data(), 0), 0);
}

void MeshClientTest::Complete(size_t i, uint8_t status) {
  CoreSend &s = core_sends()[i];
  ASSERT_TRUE(s.held);
  // Cleared before the callback runs, because a completion that sends again appends to
  // core_sends() and may reallocate it, leaving s dangling.
  s.held = false;
  s.p_event->tx_status = status;
  if (s.p_event->complete_callback != nullptr)
    s.p_event->complete_callback(s.p_event);
}

}  // namespace zivo::mesh_test

using zivo::mesh_test::MeshClientTest;

// The core send: recorded, and kept as the core keeps an event until its completion (one
// without a completion is released, as the core does once it has sent it).
extern "C" tavra_result_t __real__Z23tavra_bt_mesh_core_sendP21tavra_bt_mesh_event_tPKhtPFvS0_E(
    tavra_bt_mesh_event_t *, const UINT8 *, UINT16, tavra_bt_mesh_core_send_complete_callback_t);
// The linker's wrap option works on symbol names, so the mangled C++ name is spelled out and
// extern "C" keeps it from being mangled again. A changed signature of the core function changes
// this name too.
extern "C" tavra_result_t __wrap__Z23tavra_bt_mesh_core_sendP21tavra_bt_mesh_event_tPKhtPFvS0_E(
    tavra_bt_mesh_event_t *p_event, const UINT8 *params, UINT16 len,
    tavra_bt_mesh_core_send_complete_callback_t cb) {
  if (MeshClientTest::core_real())
    return __real__Z23tavra_bt_mesh_core_sendP21tavra_bt_mesh_event_tPKhtPFvS0_E(p_event, params,
                                                                                 len, cb);
  // The fields are copied now because the event may be released below. A null params gives an
  // empty range whatever len says.
  zivo::mesh_test::CoreSend s{p_event,
                              p_event->company_id,
                              p_event->model_id,
                              p_event->opcode,
                              p_event->dst,
                              p_event->app_key_idx,
                              p_event->ttl,
                              p_event->reply_timeout,
                              p_event->retrans_cnt,
                              zivo::test::mesh::Bytes(params, params + (params ? len : 0)),
                              cb != nullptr};
  MeshClientTest::core_sends().push_back(s);
  // With no completion the record is never held, and its p_event must not be dereferenced after
  // this release.
  if (cb == nullptr)
    tavra_bt_mesh_release_event(p_event);
  return TAVRA_BT_SUCCESS;
}

extern "C" void __real__Z30tavra_bt_mesh_core_cancel_sendP21tavra_bt_mesh_event_t(
    tavra_bt_mesh_event_t *);
extern "C" void __wrap__Z30tavra_bt_mesh_core_cancel_sendP21tavra_bt_mesh_event_t(
    tavra_bt_mesh_event_t *p_event) {
  if (MeshClientTest::core_real()) {
    __real__Z30tavra_bt_mesh_core_cancel_sendP21tavra_bt_mesh_event_t(p_event);
    return;
  }
  // A cancelled record stays in the list with held false, so Complete() on it fails its assertion.
  // The event is not released here.
  for (auto &s : MeshClientTest::core_sends())
    if (s.p_event == p_event)
      s.held = false;
}

// Host events: recorded, the block freed as the server module frees it.
extern "C" UINT32 __real__Z27tavra_transport_send_buffertPht(UINT16, UINT8 *, UINT16);
extern "C" UINT32 __wrap__Z27tavra_transport_send_buffertPht(UINT16 code, UINT8 *p_buf,
                                                             UINT16 length) {
  if (MeshClientTest::events_real())
    return __real__Z27tavra_transport_send_buffertPht(code, p_buf, length);
  // The octets are copied before the block is freed, so a recorded event stays valid on its own.
  MeshClientTest::host_events().push_back(
      {code, zivo::test::mesh::Bytes(p_buf, p_buf + length)});
  tavra_transport_free_buffer(p_buf);
  return 0;
}
