// See obx_fakes.h.
#include "obx_fakes.h"

#include <cstring>

#include "stack/btu/btu.h"

namespace obxtest {

// The engine's callbacks are plain functions with no user pointer, so they find the running test
// through this. It is set last in SetUp and cleared in TearDown; while it is null, an event is
// dropped and its packet freed.
static ObxFixture *g_fixture = nullptr;

void RecordSrEvent(tOBX_HANDLE shandle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  if (g_fixture == nullptr) {
    if (p_pkt)
      GKI_freebuf(p_pkt);
    return;
  }
  g_fixture->sr_events.push_back({shandle, event});
  g_fixture->sr_params.push_back(param);
  g_fixture->sr_pkt_bytes.push_back(p_pkt ? PktBytes(p_pkt) : Bytes());
  if (p_pkt)
    g_fixture->sr_pkts.push_back(p_pkt);
  uint8_t code = g_fixture->answer;
  std::vector<uint8_t> &script = g_fixture->answers;
  // Only request events use up the script, and a scripted 0 leaves that request unanswered instead
  // of falling back to `answer`. With answers {0x90, 0} and answer 0xA0, three requests get 0x90,
  // nothing, then 0xA0.
  if (!script.empty() && event >= OBX_PUT_REQ_EVT && event <= OBX_ACTION_REQ_EVT) {
    code = script.front();
    script.erase(script.begin());
  }
  if (code == 0)
    return;
  if (event == OBX_PUT_REQ_EVT)
    OBX_PutRsp(shandle, code, nullptr);
  else if (event == OBX_GET_REQ_EVT)
    OBX_GetRsp(shandle, code, nullptr);
  else if (event == OBX_SETPATH_REQ_EVT)
    OBX_SetPathRsp(shandle, code, nullptr);
  else if (event == OBX_ACTION_REQ_EVT)
    OBX_ActionRsp(shandle, code, nullptr);
}

void RecordClEvent(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                   BT_HDR *p_pkt) {
  if (g_fixture == nullptr) {
    if (p_pkt)
      GKI_freebuf(p_pkt);
    return;
  }
  ObxFixture::ClEvent e{handle, event, rsp_code, param, p_pkt != nullptr,
                        p_pkt ? PktBytes(p_pkt) : Bytes()};
  if (p_pkt)
    GKI_freebuf(p_pkt);
  g_fixture->cl_events.push_back(e);
  // The hook gets the local copy, not the vector's element: if it calls the engine and more events
  // are recorded, cl_events may reallocate.
  if (g_fixture->on_cl_event)
    g_fixture->on_cl_event(e);
}

std::vector<tOBX_EVENT> ObxFixture::ClEvents() const {
  std::vector<tOBX_EVENT> v;
  for (const ClEvent &e : cl_events)
    v.push_back(e.event);
  return v;
}

void ObxFixture::SetUp() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  ResetPorts();
  OBX_Init();
  g_fixture = this;
}

/* What the engine still holds goes back; anything else is a leak. */
void ObxFixture::TearDown() {
  // Runs pending work while g_fixture is still set, so packets delivered now land in sr_pkts and
  // are freed just below.
  RunStack();
  for (BT_HDR *p : sr_pkts)
    GKI_freebuf(p);
  sr_pkts.clear();
  // A nonzero handle marks a client block as in use.
  for (tOBX_CL_CB &c : obx_cb.client)
    if (c.ll_cb.comm.handle != 0)
      obx_cl_free_cb(&c);
  // Server handles count from 1, hence i + 1.
  for (uint8_t i = 0; i < OBX_NUM_SERVERS; i++)
    obx_sr_free_cb((tOBX_HANDLE)(i + 1));
  on_cl_event = nullptr;
  g_fixture = nullptr;
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  EXPECT_EQ(zivo::fake::Outstanding(), 0);
}

tOBX_HANDLE ObxFixture::StartServer(uint8_t sessions, uint16_t mtu, bool authenticate,
                                    uint8_t target_len) {
  tOBX_StartParams params{};
  params.scn = 5;
  params.mtu = mtu;
  params.max_sessions = sessions;
  params.p_cback = RecordSrEvent;
  params.authenticate = authenticate;
  tOBX_TARGET target{};
  // With 0, p_target stays null; 0xFF passes a target of length 0; 3 gives the bytes A0 A1 A2.
  if (target_len != 0) {
    /* 0xFF: any target. */
    target.len = target_len == 0xFF ? 0 : target_len;
    for (uint8_t i = 0; i < target.len; i++)
      target.target[i] = (UINT8)(0xA0 + i);
    params.p_target = &target;
  }
  tOBX_HANDLE h = 0;
  EXPECT_EQ(OBX_StartServer(&params, &h), OBX_SUCCESS);
  return h;
}

tOBX_CL_CB *ObxFixture::OpenClient(uint8_t state) {
  tOBX_CL_CB *p_cb = obx_cl_alloc_cb();
  p_cb->ll_cb.comm.rx_mtu = 8153;
  p_cb->p_cback = RecordClEvent;
  p_cb->final = TRUE;
  EXPECT_EQ(obx_open_port(&p_cb->ll_cb.port, peer_addr, 3), OBX_SUCCESS);
  FakePort &port = Port(p_cb->ll_cb.port.port_handle);
  port.connected = true;
  memcpy(port.peer, peer_addr, BD_ADDR_LEN);
  // Set last and directly, so a test starts in any state without running the connect exchange.
  p_cb->state = state;
  return p_cb;
}

tOBX_SR_SESS_CB *ObxFixture::ConnectedSession(tOBX_HANDLE shandle, uint8_t state) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  PeerConnects(p_scb->ll_cb.port.port_handle, peer_addr);
  // Overrides whatever state the connection left, so it must follow PeerConnects.
  p_scb->state = state;
  return p_scb;
}

}  // namespace obxtest
