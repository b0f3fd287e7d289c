// See obx_fakes.h.
#include "obx_fakes.h"

#include <algorithm>
#include <cstring>

#include "stack/btu/btu.h"

namespace obxtest {

Ports ports;
static ObxFixture *g_fixture = nullptr;

void ResetPorts() {
  ports = Ports();
}

FakePort &Port(uint16_t handle) {
  return ports.port[handle - 1];
}

void RunStack() {
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_0)) {
    if (p->event == BT_EVT_TO_OBX_CL_MSG)
      obx_cl_proc_evt(p + 1);
    else if (p->event == BT_EVT_TO_OBX_SR_MSG)
      obx_sr_proc_evt(p + 1);
    GKI_freebuf(p);
  }
}

void PeerConnects(uint16_t handle, const BD_ADDR addr) {
  FakePort &p = Port(handle);
  p.connected = true;
  memcpy(p.peer, addr, BD_ADDR_LEN);
  p.mgmt_cb(PORT_SUCCESS, handle);
  RunStack();
}

void PeerSends(uint16_t handle, const Bytes &bytes) {
  FakePort &p = Port(handle);
  p.rx.insert(p.rx.end(), bytes.begin(), bytes.end());
  PortEvent(handle, PORT_EV_RX_DATA);
}

void PortEvent(uint16_t handle, uint32_t code) {
  FakePort &p = Port(handle);
  if (p.event_cb != nullptr && (p.mask & code))
    p.event_cb(code & p.mask, handle);
  RunStack();
}

BT_HDR *RxPacket(const Bytes &bytes, uint16_t event) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + OBX_HDR_OFFSET + bytes.size()));
  p->event = event;
  p->offset = OBX_HDR_OFFSET;
  p->len = (UINT16)bytes.size();
  p->layer_specific = 0;
  memset(p + 1, 0, OBX_HDR_OFFSET);
  if (!bytes.empty())
    memcpy((UINT8 *)(p + 1) + OBX_HDR_OFFSET, bytes.data(), bytes.size());
  return p;
}

Bytes PktBytes(const BT_HDR *p_pkt) {
  const UINT8 *p = (const UINT8 *)(p_pkt + 1) + p_pkt->offset;
  return Bytes(p, p + p_pkt->len);
}

void RecordSrEvent(tOBX_HANDLE shandle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  if (g_fixture == nullptr) {
    if (p_pkt)
      GKI_freebuf(p_pkt);
    return;
  }
  g_fixture->sr_events.push_back({shandle, event});
  if (p_pkt)
    g_fixture->sr_pkts.push_back(p_pkt);
}

void ObxFixture::SetUp() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  ResetPorts();
  OBX_Init();
  obx_standin_reset();
  g_fixture = this;
}

/* What the engine still holds goes back; anything else is a leak. */
void ObxFixture::TearDown() {
  RunStack();
  for (BT_HDR *p : sr_pkts)
    GKI_freebuf(p);
  sr_pkts.clear();
  for (tOBX_CL_CB &c : obx_cb.client)
    if (c.ll_cb.comm.handle != 0)
      obx_cl_free_cb(&c);
  for (uint8_t i = 0; i < OBX_NUM_SERVERS; i++)
    obx_sr_free_cb((tOBX_HANDLE)(i + 1));
  obx_standin_reset();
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
  tOBX_HANDLE h = obx_sr_alloc_cb(&params);
  EXPECT_NE(h, 0);
  tOBX_SR_CB *p_cb = &obx_cb.server[(h & 0xFF) - 1];
  p_cb->p_cback = RecordSrEvent;
  p_cb->target.len = target_len;
  if (authenticate) {
    p_cb->p_auth = (tOBX_AUTH_PARAMS *)GKI_getbuf(sizeof(tOBX_AUTH_PARAMS));
    memset(p_cb->p_auth, 0, sizeof(tOBX_AUTH_PARAMS));
  }
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(obx_open_port(&p_scb->ll_cb.port, any, 5), OBX_SUCCESS);
  p_scb->state = OBX_SS_NOT_CONNECTED;
  return h;
}

tOBX_CL_CB *ObxFixture::OpenClient(uint8_t state) {
  tOBX_CL_CB *p_cb = obx_cl_alloc_cb();
  p_cb->ll_cb.comm.rx_mtu = 8153;
  EXPECT_EQ(obx_open_port(&p_cb->ll_cb.port, peer_addr, 3), OBX_SUCCESS);
  FakePort &port = Port(p_cb->ll_cb.port.port_handle);
  port.connected = true;
  memcpy(port.peer, peer_addr, BD_ADDR_LEN);
  p_cb->state = state;
  return p_cb;
}

tOBX_SR_SESS_CB *ObxFixture::ConnectedSession(tOBX_HANDLE shandle, uint8_t state) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  PeerConnects(p_scb->ll_cb.port.port_handle, peer_addr);
  p_scb->state = state;
  return p_scb;
}

}  // namespace obxtest

/* ---- RFCOMM ports, replaced at link level (see CMakeLists) ---- */
using obxtest::FakePort;
using obxtest::ports;

static FakePort *PortOrNull(UINT16 handle) {
  if (handle == 0 || handle > MAX_RFC_PORTS || !ports.port[handle - 1].in_use)
    return nullptr;
  return &ports.port[handle - 1];
}

extern "C" {
int __wrap__Z23RFCOMM_CreateConnectionthhtPhPtPFvjtE(UINT16 uuid, UINT8 scn, BOOLEAN is_server,
                                                      UINT16 mtu, BD_ADDR bd_addr,
                                                      UINT16 *p_handle, tPORT_CALLBACK *p_mgmt) {
  ports.creates++;
  if (ports.create_result != PORT_SUCCESS)
    return ports.create_result;
  for (uint16_t i = 0; i < MAX_RFC_PORTS; i++) {
    FakePort &p = ports.port[i];
    if (p.in_use)
      continue;
    p = FakePort();
    p.in_use = true;
    p.is_server = is_server;
    p.scn = scn;
    p.mtu = mtu;
    p.mgmt_cb = p_mgmt;
    *p_handle = (UINT16)(i + 1);
    return PORT_SUCCESS;
  }
  return PORT_NO_MEM;
}

/* A server port goes back to listening, a client port is freed; the peer learns nothing. */
int __wrap__Z23RFCOMM_RemoveConnectiont(UINT16 handle) {
  FakePort *p = PortOrNull(handle);
  if (p == nullptr)
    return PORT_ERR_BAD_HANDLE;
  p->removed++;
  p->connected = false;
  p->rx.clear();
  if (!p->is_server)
    p->in_use = false;
  return PORT_SUCCESS;
}

int __wrap__Z21PORT_SetEventCallbacktPFvjtE(UINT16 handle, tPORT_CALLBACK *p_cb) {
  FakePort *p = PortOrNull(handle);
  if (p == nullptr)
    return PORT_ERR_BAD_HANDLE;
  p->event_cb = p_cb;
  return PORT_SUCCESS;
}

int __wrap__Z17PORT_SetEventMasktj(UINT16 handle, UINT32 mask) {
  FakePort *p = PortOrNull(handle);
  if (p == nullptr)
    return PORT_ERR_BAD_HANDLE;
  p->mask = mask;
  return PORT_SUCCESS;
}

int __wrap__Z20PORT_CheckConnectiontPhPt(UINT16 handle, BD_ADDR bd_addr, UINT16 *p_lcid) {
  FakePort *p = PortOrNull(handle);
  if (p == nullptr)
    return PORT_ERR_NOT_OPEN;
  if (!p->connected)
    return PORT_ERR_LINE;
  memcpy(bd_addr, p->peer, BD_ADDR_LEN);
  if (p_lcid != nullptr)
    *p_lcid = 0x40;
  return PORT_SUCCESS;
}

int __wrap__Z13PORT_ReadDatatPctPt(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len) {
  *p_len = 0;
  FakePort *p = PortOrNull(handle);
  if (p == nullptr)
    return PORT_ERR_NOT_OPEN;
  size_t n = std::min<size_t>(max_len, p->rx.size());
  if (p->read_limit >= 0)
    n = std::min<size_t>(n, (size_t)p->read_limit);
  for (size_t i = 0; i < n; i++) {
    p_data[i] = (char)p->rx.front();
    p->rx.pop_front();
  }
  *p_len = (UINT16)n;
  return PORT_SUCCESS;
}

int __wrap__Z14PORT_WriteDatatPctPt(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len) {
  *p_len = 0;
  FakePort *p = PortOrNull(handle);
  if (p == nullptr)
    return PORT_ERR_NOT_OPEN;
  size_t n = max_len;
  if (p->write_limit >= 0) {
    n = std::min<size_t>(n, (size_t)p->write_limit);
    p->write_limit = -1;
  }
  p->written.insert(p->written.end(), p_data, p_data + n);
  *p_len = (UINT16)n;
  return PORT_SUCCESS;
}

int __wrap__Z16PORT_FlowControlth(UINT16 handle, BOOLEAN enable) {
  FakePort *p = PortOrNull(handle);
  if (p == nullptr)
    return PORT_ERR_BAD_HANDLE;
  p->flow.push_back(enable != 0);
  return PORT_SUCCESS;
}
}
