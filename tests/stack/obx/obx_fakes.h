/* The OBEX engine's unit-test fixture on the fake port pair (obx_ports.h): a fresh engine,
 * servers and clients with open ports, and a leak check at the end. */
#ifndef ZIVO_TESTS_STACK_OBX_OBX_FAKES_H
#define ZIVO_TESTS_STACK_OBX_OBX_FAKES_H

#include <gtest/gtest.h>

#include <functional>

#include "obx_ports.h"

namespace obxtest {

class ObxFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /* A server on channel 5 with `sessions` sessions, its first port listening. */
  tOBX_HANDLE StartServer(uint8_t sessions, uint16_t mtu = 8153, bool authenticate = false,
                          uint8_t target_len = 0);
  /* A client block with an open RFCOMM port to the peer in `state`; its events are recorded. */
  tOBX_CL_CB *OpenClient(uint8_t state);
  /* The session with a connected peer, in `state`. */
  tOBX_SR_SESS_CB *ConnectedSession(tOBX_HANDLE shandle, uint8_t state);
  BD_ADDR peer_addr = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x07};

 public:
  /* What the server callback received (events, their parameters, and the bytes of their
   * packets, empty for none); its packets are freed at the end. */
  std::vector<std::pair<tOBX_HANDLE, tOBX_EVENT>> sr_events;
  std::vector<tOBX_EVT_PARAM> sr_params;
  std::vector<Bytes> sr_pkt_bytes;
  std::vector<BT_HDR *> sr_pkts;
  /* When set, the callback answers each Put, Get, SetPath and Action request with this code at
   * once (0: it does not answer). */
  uint8_t answer = 0;
  /* Codes to answer with first, one per request, in order (before `answer`). */
  std::vector<uint8_t> answers;

  /* What the client callback received; its packets are freed at once. `on_cl_event`, when set,
   * runs after each is recorded (the callback may call the engine). */
  struct ClEvent {
    tOBX_HANDLE handle;
    tOBX_EVENT event;
    uint8_t code;
    tOBX_EVT_PARAM param;
    bool had_pkt;
    Bytes pkt;
  };
  std::vector<ClEvent> cl_events;
  std::function<void(const ClEvent &)> on_cl_event;
  std::vector<tOBX_EVENT> ClEvents() const;
};

/* The client callback of OpenClient. */
void RecordClEvent(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                   BT_HDR *p_pkt);

/* The server callback of StartServer: records events and keeps packets. */
void RecordSrEvent(tOBX_HANDLE shandle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt);

}  // namespace obxtest

#endif
