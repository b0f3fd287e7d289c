// See obx_ports.h.
#include "obx_ports.h"

#include <algorithm>
#include <cstring>

#include "stack/bip/bip_api.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/sap/sap_int.h"

namespace obxtest {

Ports ports;
SsmLog ssm_log;
CsmLog csm_log;
FakeL2c l2c;

// Assigning fresh objects also drops registered callbacks, recorded calls and limits. The engine's
// control blocks and messages still queued in the mailbox are not touched, so a test that starts a
// server again frees the old one as well.
void ResetPorts() {
  g_hold_settle = false;
  ports = Ports();
  ssm_log = SsmLog();
  csm_log = CsmLog();
  l2c = FakeL2c();
}

// The PSM must be registered: at() throws for one that never was, was deregistered, or was
// registered in passthrough mode, which records nothing here. The reference points into the map
// and dies when the PSM is deregistered.
const tL2CAP_APPL_INFO &L2cAppl(uint16_t psm) {
  return l2c.appls.at(psm);
}

void L2cPeerSends(uint16_t psm, uint16_t lcid, const Bytes &sdu) {
  const uint16_t offset = 13;
  // The request covers the header, the offset and the data and no more: a 5-byte SDU asks for
  // sizeof(BT_HDR) + 18.
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + offset + sdu.size()));
  /* With the public pools held, an SDU still arrives in a buffer L2CAP had before. */
  if (p == nullptr)
    p = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_7);
  p->event = 0;
  p->offset = offset;
  p->len = (UINT16)sdu.size();
  p->layer_specific = 0;
  if (!sdu.empty())
    memcpy((UINT8 *)(p + 1) + offset, sdu.data(), sdu.size());
  // The buffer goes to the registered data callback and is not freed here.
  L2cAppl(psm).pL2CA_DataInd_Cb(lcid, p);
  RunStack();
}

void SecAnswer(uint8_t result) {
  // The pending callback is taken out before it is called, because it may start another deferred
  // check, which stores a new callback in the same place. Clearing afterwards would lose that one.
  // With nothing pending only the stack runs.
  tBTM_SEC_CALLBACK *cb = l2c.sec_cb;
  l2c.sec_cb = nullptr;
  if (cb != nullptr)
    cb(l2c.sec_addr, 0, l2c.sec_ref, result);
  RunStack();
}

std::vector<Bytes> L2cTake(uint16_t lcid) {
  std::vector<Bytes> out;
  // The swap empties the channel's list in the same step, so each SDU is returned once. A channel
  // with no writes yields an empty list.
  out.swap(l2c.sent[lcid]);
  return out;
}

// Handles count from 1, so handle 1 is port[0], and the caller must pass 1 to MAX_RFC_PORTS.
// Unlike PortOrNull this also returns ports no longer in use, which lets a test read their
// counters after a removal.
FakePort &Port(uint16_t handle) {
  return ports.port[handle - 1];
}

bool g_hold_settle = false;

void RunStack() {
  // The loop ends only when the mailbox is empty, so messages that handlers post while it runs are
  // handled in the same call. What the settle run at the end posts waits for the next call.
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_0)) {
    // The OBEX handlers get the message body after the header, while the other handlers get the
    // whole buffer.
    if (p->event == BT_EVT_TO_OBX_CL_MSG)
      obx_cl_proc_evt(p + 1);
    else if (p->event == BT_EVT_TO_OBX_SR_MSG)
      obx_sr_proc_evt(p + 1);
    else if (p->event == BT_EVT_TO_OBX_CL_L2C_MSG)
      obx_cl_proc_l2c_evt(p + 1);
    else if (p->event == BT_EVT_TO_OBX_SR_L2C_MSG)
      obx_sr_proc_l2c_evt(p + 1);
    else if (p->event == BT_EVT_TO_SAP_MSG)
      sap_proc_btu_event(p);
    else if ((p->event & 0xFF00) == 0x6300)
      bip_proc_btu_event(p);
    else if ((p->event & 0xFF00) == 0x3600)
      ftp_srvr_hdl_event(p);
    else if ((p->event & 0xFF00) == 0x3900)
      opp_srvr_hdl_event(p);
    // The buffer is freed here whichever handler ran, and also when no event matched, so the
    // handlers must not free it or keep it.
    GKI_freebuf(p);
  }
  /* What the layers kept in their blocks for want of a buffer. */
  if (!g_hold_settle)
    btu_process_pend();
}

void PeerConnects(uint16_t handle, const BD_ADDR addr) {
  FakePort &p = Port(handle);
  // The connected flag and the address are set before the callback, since PORT_CheckConnection
  // answers from them if the layer asks during it.
  p.connected = true;
  memcpy(p.peer, addr, BD_ADDR_LEN);
  p.mgmt_cb(PORT_SUCCESS, handle);
  RunStack();
}

void PeerSends(uint16_t handle, const Bytes &bytes) {
  FakePort &p = Port(handle);
  p.rx.insert(p.rx.end(), bytes.begin(), bytes.end());
  // If the layer's mask leaves out the data event, no callback is made and the bytes stay queued
  // for a later read.
  PortEvent(handle, PORT_EV_RX_DATA);
}

void PortEvent(uint16_t handle, uint32_t code) {
  FakePort &p = Port(handle);
  // Only the bits the layer asked for are delivered: code 3 with mask 1 arrives as 1, and with
  // mask 4 nothing is reported. The mailbox is run in either case.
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
  // The space before the packet is zeroed so that its contents do not depend on the buffer's last
  // use.
  memset(p + 1, 0, OBX_HDR_OFFSET);
  if (!bytes.empty())
    memcpy((UINT8 *)(p + 1) + OBX_HDR_OFFSET, bytes.data(), bytes.size());
  return p;
}

Bytes PktBytes(const BT_HDR *p_pkt) {
  const UINT8 *p = (const UINT8 *)(p_pkt + 1) + p_pkt->offset;
  return Bytes(p, p + p_pkt->len);
}

}  // namespace obxtest

/* ---- RFCOMM ports, replaced at link level (see CMakeLists) ---- */
using obxtest::FakePort;
using obxtest::ports;

static FakePort *PortOrNull(UINT16 handle) {
  // A freed port counts as no port, so a layer using a stale handle gets an error until the slot
  // is handed out again.
  if (handle == 0 || handle > MAX_RFC_PORTS || !ports.port[handle - 1].in_use)
    return nullptr;
  return &ports.port[handle - 1];
}

extern "C" {
// The linker's wrap option sends calls of the mangled name here, and extern "C" keeps this name as
// written. The mangled part encodes the parameter types, so a changed signature needs a changed
// name here and in the link options.
int __wrap__Z23RFCOMM_CreateConnectionthhtPhPtPFvjtE(UINT16 uuid, UINT8 scn, BOOLEAN is_server,
                                                     UINT16 mtu, BD_ADDR bd_addr, UINT16 *p_handle,
                                                     tPORT_CALLBACK *p_mgmt) {
  // Refused attempts are counted too.
  ports.creates++;
  if (ports.create_result != PORT_SUCCESS)
    return ports.create_result;
  for (uint16_t i = 0; i < MAX_RFC_PORTS; i++) {
    FakePort &p = ports.port[i];
    if (p.in_use)
      continue;
    // The lowest free slot is taken and wiped, so nothing of its last owner remains. With ports 1
    // and 2 in use, i is 2 and the handle returned is 3.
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

/* A server port goes back to listening, a client port is freed (its close reported with
 * ports.report_close); the peer learns nothing. */
int __wrap__Z23RFCOMM_RemoveConnectiont(UINT16 handle) {
  FakePort *p = PortOrNull(handle);
  if (p == nullptr)
    return PORT_ERR_BAD_HANDLE;
  p->removed++;
  p->connected = false;
  p->rx.clear();
  if (!p->is_server && p->in_use) {
    // The slot is given up before the close is reported, so the callback finds the handle already
    // closed.
    p->in_use = false;
    if (ports.report_close && p->mgmt_cb != nullptr)
      p->mgmt_cb(PORT_CLOSED, handle);
  }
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
  // An open port without a peer gives a different error from a handle that is not open.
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
  // The smallest of the three amounts wins: with 100 asked, 40 queued and read_limit 16, the read
  // returns 16 and leaves 24. The limit stays for later reads. An empty queue is a success with
  // length 0.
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
  // A short write is still a success, and the caller must keep the rest. With 200 bytes offered
  // and write_limit 50, 50 are taken and the limit returns to -1, so the next write is taken
  // whole. While write_held is set nothing is taken, yet a limit is still used up.
  size_t n = p->write_held ? 0 : max_len;
  if (p->write_limit >= 0) {
    n = std::min<size_t>(n, (size_t)p->write_limit);
    p->write_limit = -1;
  }
  p->write_bytes += n;
  if (!p->discard) {
    // The bound is noted before the bytes are appended, so written.size() is the offset of this
    // write's first byte.
    if (p->bound_now)
      p->bounds.push_back({p->written.size(), p->bound_now()});
    p->written.insert(p->written.end(), p_data, p_data + n);
  }
  *p_len = (UINT16)n;
  return PORT_SUCCESS;
}

/* The port is closed and not opened for listening again. */
int __wrap__Z19RFCOMM_RemoveServert(UINT16 handle) {
  FakePort *p = PortOrNull(handle);
  if (p == nullptr)
    return PORT_ERR_BAD_HANDLE;
  p->server_removed = true;
  p->in_use = false;
  p->connected = false;
  p->rx.clear();
  return PORT_SUCCESS;
}

void __real__Z13obx_ssm_eventP15tOBX_SR_SESS_CBhP6BT_HDR(tOBX_SR_SESS_CB *, UINT8, BT_HDR *);
// The linker redirects only references that other object files leave open, so calls the machine
// makes to itself within its own file are not logged.
void __wrap__Z13obx_ssm_eventP15tOBX_SR_SESS_CBhP6BT_HDR(tOBX_SR_SESS_CB *p_scb, UINT8 event,
                                                         BT_HDR *p_msg) {
  obxtest::SsmLog &log = obxtest::ssm_log;
  log.calls++;
  log.event = event;
  log.events.push_back(event);
  log.had_pkt = p_msg != nullptr;
  // The bytes are copied before the real machine runs, as the packet may not outlive that call.
  log.pkt = p_msg != nullptr ? obxtest::PktBytes(p_msg) : obxtest::Bytes();
  log.pkt_event = p_msg != nullptr ? p_msg->event : 0;
  __real__Z13obx_ssm_eventP15tOBX_SR_SESS_CBhP6BT_HDR(p_scb, event, p_msg);
}

void __real__Z13obx_csm_eventP10tOBX_CL_CBhP6BT_HDR(tOBX_CL_CB *, UINT8, BT_HDR *);
void __wrap__Z13obx_csm_eventP10tOBX_CL_CBhP6BT_HDR(tOBX_CL_CB *p_cb, UINT8 event, BT_HDR *p_msg) {
  obxtest::CsmLog &log = obxtest::csm_log;
  log.calls++;
  log.event = event;
  log.events.push_back(event);
  log.p_cb = p_cb;
  __real__Z13obx_csm_eventP10tOBX_CL_CBhP6BT_HDR(p_cb, event, p_msg);
}

int __wrap__Z16PORT_FlowControlth(UINT16 handle, BOOLEAN enable) {
  FakePort *p = PortOrNull(handle);
  if (p == nullptr)
    return PORT_ERR_BAD_HANDLE;
  // The call is only recorded: bytes from PeerSends are still queued and reported after the layer
  // has turned the flow off.
  p->flow.push_back(enable != 0);
  return PORT_SUCCESS;
}
}

/* ---- L2CAP and the security check, replaced at link level (see CMakeLists) ---- */
using obxtest::l2c;

extern "C" {
// The linker binds these names to the replaced functions, for use in passthrough mode. With C
// linkage the types are not part of the name, so a mismatch with the real signature would link
// without an error.
UINT16 __real__Z13L2CA_RegistertP16tL2CAP_APPL_INFO(UINT16, tL2CAP_APPL_INFO *);
void __real__Z15L2CA_Deregistert(UINT16);
UINT16 __real__Z19L2CA_ErtmConnectReqtPhP16tL2CAP_ERTM_INFO(UINT16, BD_ADDR, tL2CAP_ERTM_INFO *);
BOOLEAN __real__Z19L2CA_ErtmConnectRspPhhtttP16tL2CAP_ERTM_INFO(BD_ADDR, UINT8, UINT16, UINT16,
                                                                UINT16, tL2CAP_ERTM_INFO *);
BOOLEAN __real__Z14L2CA_ConfigReqtP15tL2CAP_CFG_INFO(UINT16, tL2CAP_CFG_INFO *);
BOOLEAN __real__Z14L2CA_ConfigRsptP15tL2CAP_CFG_INFO(UINT16, tL2CAP_CFG_INFO *);
BOOLEAN __real__Z18L2CA_DisconnectReqt(UINT16);
BOOLEAN __real__Z18L2CA_DisconnectRspt(UINT16);
UINT8 __real__Z14L2CA_DataWritetP6BT_HDR(UINT16, BT_HDR *);
BOOLEAN __real__Z16L2CA_FlowControlth(UINT16, BOOLEAN);
tBTM_STATUS __real__Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_(BD_ADDR, UINT16, BOOLEAN,
                                                                    UINT32, UINT32,
                                                                    tBTM_SEC_CALLBACK *, void *);

UINT16 __wrap__Z13L2CA_RegistertP16tL2CAP_APPL_INFO(UINT16 psm, tL2CAP_APPL_INFO *p_info) {
  if (l2c.passthrough)
    return __real__Z13L2CA_RegistertP16tL2CAP_APPL_INFO(psm, p_info);
  if (l2c.refuse_register)
    return 0;
  // The callbacks are copied, and registering a PSM again replaces them.
  l2c.appls[psm] = *p_info;
  return psm;
}

void __wrap__Z15L2CA_Deregistert(UINT16 psm) {
  if (l2c.passthrough) {
    __real__Z15L2CA_Deregistert(psm);
    return;
  }
  l2c.deregistered.push_back(psm);
  l2c.appls.erase(psm);
}

UINT16 __wrap__Z19L2CA_ErtmConnectReqtPhP16tL2CAP_ERTM_INFO(UINT16 psm, BD_ADDR bd_addr,
                                                            tL2CAP_ERTM_INFO *p_info) {
  if (l2c.passthrough)
    return __real__Z19L2CA_ErtmConnectReqtPhP16tL2CAP_ERTM_INFO(psm, bd_addr, p_info);
  if (l2c.refuse_connect)
    return 0;
  l2c.connect_reqs.push_back({psm, *p_info});
  // Each accepted request takes the next channel number, 0x40 and then 0x41 after a reset. A
  // refused one is not recorded and uses none. No callback is made here; the test reports the
  // outcome itself.
  return l2c.next_lcid++;
}

BOOLEAN __wrap__Z19L2CA_ErtmConnectRspPhhtttP16tL2CAP_ERTM_INFO(BD_ADDR bd_addr, UINT8 id,
                                                                UINT16 lcid, UINT16 result,
                                                                UINT16 status,
                                                                tL2CAP_ERTM_INFO *p_info) {
  if (l2c.passthrough)
    return __real__Z19L2CA_ErtmConnectRspPhhtttP16tL2CAP_ERTM_INFO(bd_addr, id, lcid, result,
                                                                   status, p_info);
  // The fields follow ConnRsp, where the id comes after the status, not the order of the
  // arguments.
  l2c.connect_rsps.push_back({lcid, result, status, id, *p_info});
  return TRUE;
}

BOOLEAN __wrap__Z14L2CA_ConfigReqtP15tL2CAP_CFG_INFO(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  if (l2c.passthrough)
    return __real__Z14L2CA_ConfigReqtP15tL2CAP_CFG_INFO(cid, p_cfg);
  l2c.config_reqs.push_back({cid, *p_cfg});
  return TRUE;
}

BOOLEAN __wrap__Z14L2CA_ConfigRsptP15tL2CAP_CFG_INFO(UINT16 cid, tL2CAP_CFG_INFO *p_cfg) {
  if (l2c.passthrough)
    return __real__Z14L2CA_ConfigRsptP15tL2CAP_CFG_INFO(cid, p_cfg);
  l2c.config_rsps.push_back({cid, *p_cfg});
  return TRUE;
}

BOOLEAN __wrap__Z18L2CA_DisconnectReqt(UINT16 cid) {
  if (l2c.passthrough)
    return __real__Z18L2CA_DisconnectReqt(cid);
  l2c.disconnect_reqs.push_back(cid);
  return TRUE;
}

BOOLEAN __wrap__Z18L2CA_DisconnectRspt(UINT16 cid) {
  if (l2c.passthrough)
    return __real__Z18L2CA_DisconnectRspt(cid);
  l2c.disconnect_rsps.push_back(cid);
  return TRUE;
}

UINT8 __wrap__Z14L2CA_DataWritetP6BT_HDR(UINT16 cid, BT_HDR *p_data) {
  if (l2c.passthrough)
    return __real__Z14L2CA_DataWritetP6BT_HDR(cid, p_data);
  // The write takes over the buffer: its bytes are copied, then it is freed, even when
  // write_result reports a failure. The caller must not touch it afterwards.
  l2c.sent[cid].push_back(obxtest::PktBytes(p_data));
  GKI_freebuf(p_data);
  return l2c.write_result;
}

BOOLEAN __wrap__Z16L2CA_FlowControlth(UINT16 cid, BOOLEAN enable) {
  if (l2c.passthrough)
    return __real__Z16L2CA_FlowControlth(cid, enable);
  l2c.flow.push_back({cid, enable != 0});
  return TRUE;
}

tBTM_STATUS __wrap__Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_(
    BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id, UINT32 mx_chan_id,
    tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  if (l2c.passthrough)
    return __real__Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_(
        bd_addr, psm, is_originator, mx_proto_id, mx_chan_id, p_callback, p_ref_data);
  l2c.sec_reqs.push_back({psm, is_originator != 0});
  memcpy(l2c.sec_addr, bd_addr, BD_ADDR_LEN);
  // Only one deferred check is held, so a second request before SecAnswer replaces the first one's
  // callback.
  if (l2c.sec_deferred) {
    l2c.sec_cb = p_callback;
    l2c.sec_ref = p_ref_data;
    return BTM_CMD_STARTED;
  }
  // Without deferral the callback runs before this function returns, so the caller must be ready
  // for the answer inside its own request.
  p_callback(bd_addr, 0, p_ref_data, l2c.sec_result);
  return l2c.sec_result;
}
}
