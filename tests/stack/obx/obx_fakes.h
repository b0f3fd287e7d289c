/* The OBEX engine's neighbours for its unit tests: a fake RFCOMM port pair (the engine's side
 * through the wrapped port functions, the peer's side driven by the test) and the stack
 * task's mailbox run by the test. */
#ifndef ZIVO_TESTS_STACK_OBX_OBX_FAKES_H
#define ZIVO_TESTS_STACK_OBX_OBX_FAKES_H

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "fake_gki.h"
#include "obex_peer.h"
#include "stack/obx/obx_int.h"
#include "stack/obx/obx_standins.h"
#include "stack/rfcomm/port_api.h"

namespace obxtest {

using obxpeer::Bytes;

struct FakePort {
  bool in_use = false;
  bool is_server = false;
  bool connected = false;
  uint8_t scn = 0;
  uint16_t mtu = 0;
  BD_ADDR peer = {0};
  std::deque<uint8_t> rx;   /* what the peer sent, not yet read */
  Bytes written;            /* what the engine wrote */
  int write_limit = -1;     /* bytes the next write takes (-1: all) */
  int read_limit = -1;      /* bytes a read returns at most (-1: all asked) */
  std::vector<bool> flow;   /* PORT_FlowControl calls */
  int removed = 0;          /* RFCOMM_RemoveConnection calls */
  uint32_t mask = 0;
  tPORT_CALLBACK *mgmt_cb = nullptr;
  tPORT_CALLBACK *event_cb = nullptr;
};

struct Ports {
  FakePort port[MAX_RFC_PORTS];
  int create_result = PORT_SUCCESS;
  int creates = 0;
};
extern Ports ports;
void ResetPorts();
FakePort &Port(uint16_t handle);

/* Runs the stack task's mailbox 0: OBEX port events go to their handlers. */
void RunStack();
/* The peer connects to a listening port (management callback with success). */
void PeerConnects(uint16_t handle, const BD_ADDR addr);
/* The peer sends bytes: they wait in the port and the data event is raised and handled. */
void PeerSends(uint16_t handle, const Bytes &bytes);
/* The port reports an event (bits of the event callback) and the stack handles it. */
void PortEvent(uint16_t handle, uint32_t code);

/* A received packet in an exactly sized buffer (reads past it are caught), kind `event`. */
BT_HDR *RxPacket(const Bytes &bytes, uint16_t event);
/* The bytes of a packet from its offset. */
Bytes PktBytes(const BT_HDR *p_pkt);

class ObxFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /* A server on channel 5 with `sessions` sessions, its first port listening. */
  tOBX_HANDLE StartServer(uint8_t sessions, uint16_t mtu = 8153, bool authenticate = false,
                          uint8_t target_len = 0);
  /* A client block with an open RFCOMM port to the peer in `state`. */
  tOBX_CL_CB *OpenClient(uint8_t state);
  /* The session with a connected peer, in `state`. */
  tOBX_SR_SESS_CB *ConnectedSession(tOBX_HANDLE shandle, uint8_t state);
  BD_ADDR peer_addr = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x07};

 public:
  /* What the server callback received; its packets are freed at the end. */
  std::vector<std::pair<tOBX_HANDLE, tOBX_EVENT>> sr_events;
  std::vector<BT_HDR *> sr_pkts;
};

/* The server callback of StartServer: records events and keeps packets. */
void RecordSrEvent(tOBX_HANDLE shandle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt);

}  // namespace obxtest

#endif
