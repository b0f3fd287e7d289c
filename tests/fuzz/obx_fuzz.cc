// The OBEX engine's receive side and the server's session machine: a server session (or, when
// bit 0 of the first byte is set, a client) on a fake RFCOMM port, in a state, with a
// connection id, single response mode and authentication chosen by the first byte's other
// bits; then each record of the input is one frame of bytes from the peer, assembled by
// obx_read_data and checked by the role's receive processing. An empty record lets the
// response timer expire; a record [00 c] is a transport event: bit 0 of c flow on, bit 1
// transmit queue empty, c >> 2 the bytes the next write takes (0: all). The server's profile
// reads every header of what it is given and answers each request at once, with codes that
// cycle through Continue, OK, a refusal and no answer (a few answers per frame, so that a
// streamed Get ends). The client answers a challenge as the authentication would. After each
// step: the packet under assembly stays within its length and the receive MTU; at the end
// nothing is leaked.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "obx_ports.h"
#include "stack/btu/btu.h"

using namespace obxtest;

namespace {

const uint8_t kStates[8] = {OBX_SS_NOT_CONNECTED,   OBX_SS_CONNECTED,     OBX_SS_PUT_TRANSACTION,
                            OBX_SS_GET_TRANSACTION, OBX_SS_PUT_SRM,       OBX_SS_GET_SRM,
                            OBX_SS_WAIT_AUTH,       OBX_SS_AUTH_INDICATED};
const uint8_t kClStates[8] = {OBX_CS_CONNECT_REQ_SENT, OBX_CS_CONNECTED,       OBX_CS_PUT_REQ_SENT,
                              OBX_CS_GET_REQ_SENT,     OBX_CS_PUT_SRM,         OBX_CS_GET_SRM,
                              OBX_CS_UNAUTH,           OBX_CS_SETPATH_REQ_SENT};

/* Every reader over a received packet. */
void ReadAll(BT_HDR *p) {
  UINT8 b, *d;
  UINT16 len;
  UINT32 v;
  BOOLEAN end, chal;
  UINT16 units[40];
  tOBX_TRIPLET t[3];
  UINT8 num = 3, tag, tlen, u, g, o;
  char text[16];
  UINT8 utf8[16];
  tOBX_CHARSET cs;
  tOBX_AUTH_OPT opt;
  OBX_Read1ByteHdr(p, OBX_HI_SRM, &b);
  OBX_Read4ByteHdr(p, OBX_HI_CONN_ID, &v);
  OBX_ReadByteStrHdr(p, OBX_HI_TARGET, &d, &len, 1);
  len = 40;
  OBX_ReadUnicodeHdr(p, OBX_HI_NAME, units, &len);
  OBX_ReadTriplet(p, OBX_HI_APP_PARMS, t, &num);
  OBX_ReadTypeHdr(p, &d, &len);
  OBX_ReadBodyHdr(p, &d, &len, &end);
  OBX_ReadAppParamHdr(p, &tag, &d, &tlen, 2);
  OBX_ReadPermissionHdr(p, &u, &g, &o);
  OBX_ReadActionIdHdr(p, &b);
  OBX_ReadAsciiNameHdr(p, text, sizeof(text));
  OBX_ReadUtf8NameHdr(p, utf8, sizeof(utf8));
  OBX_ReadChallenge(p, &cs, &d, &tlen, &opt);
  OBX_ReadAuthParams(p, &d, &tlen, &chal, &opt);
  OBX_ReadNumHdrs(p, &b);
  OBX_ReadHdrLen(p, OBX_HI_WHO);
  if (num != 0) {
    obx_read_obj_offset(t, num);
    UINT8 toa[4] = {0, 0, 1, 0};
    UINT32 tout = 0;
    obx_read_timeout(t, num, &tout, toa);
  }
}

void CheckAssembly(tOBX_PORT_CB *p_pcb) {
  BT_HDR *p = p_pcb->p_rxmsg;
  if (p == nullptr)
    return;
  tOBX_RX_HDR *rxh = OBX_RX_HDR(p);
  ZIVO_FUZZ_CHECK(rxh->pkt_len <= p_pcb->rx_mtu);
  ZIVO_FUZZ_CHECK(rxh->pkt_len == 0 || p->len <= rxh->pkt_len);
  ZIVO_FUZZ_CHECK(p->offset + p->len <= GKI_get_buf_size(p) - sizeof(BT_HDR));
}

/* The server profile: reads what it gets and answers at once by the cycle of codes. */
const uint8_t kAnswers[4] = {OBX_RSP_CONTINUE, OBX_RSP_OK, OBX_RSP_FORBIDDEN, 0};
unsigned g_answer_ix = 0;
int g_answers_left = 0;

void ServerCback(tOBX_HANDLE h, tOBX_EVENT event, tOBX_EVT_PARAM, BT_HDR *p_pkt) {
  if (p_pkt != nullptr) {
    ReadAll(p_pkt);
    GKI_freebuf(p_pkt);
  }
  if (g_answers_left <= 0)
    return;
  g_answers_left--;
  uint8_t code = kAnswers[g_answer_ix++ % 4];
  if (code == 0)
    return;
  switch (event) {
    case OBX_CONNECT_REQ_EVT:
      OBX_ConnectRsp(h, code == OBX_RSP_CONTINUE ? OBX_RSP_OK : code, nullptr);
      break;
    case OBX_PASSWORD_EVT:
      OBX_Password(h, (UINT8 *)"pw", 2, (UINT8 *)"id", 2);
      break;
    case OBX_DISCONNECT_REQ_EVT:
      OBX_DisconnectRsp(h, code, nullptr);
      break;
    case OBX_PUT_REQ_EVT:
      OBX_PutRsp(h, code, nullptr);
      break;
    case OBX_GET_REQ_EVT: {
      BT_HDR *p = OBX_HdrInit(h, 600);
      UINT8 body[300] = {0};
      OBX_AddBodyHdr(p, body, sizeof(body), code != OBX_RSP_CONTINUE);
      OBX_GetRsp(h, code, p);
      break;
    }
    case OBX_SETPATH_REQ_EVT:
      OBX_SetPathRsp(h, code, nullptr);
      break;
    case OBX_ACTION_REQ_EVT:
      OBX_ActionRsp(h, code, nullptr);
      break;
    case OBX_ABORT_REQ_EVT:
      OBX_AbortRsp(h, code, nullptr);
      break;
    case OBX_SESSION_REQ_EVT:
      OBX_SessionRsp(h, code, 0, 0, nullptr);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  ResetPorts();
  OBX_Init();
  obx_standin_reset();
  zivo::fuzz::Input in(data, size);
  uint8_t how = in.Byte();
  bool client = how & 1;
  uint8_t state_ix = (how >> 1) & 7;
  if (state_ix & 1)
    zivo::fake::SetPoolLimit(GKI_POOL_ID_4, 0);
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x07};
  UINT16 rx_mtu = (how & 0x40) ? OBX_MIN_MTU : OBX_MAX_MTU;

  tOBX_CL_CB *p_ccb = nullptr;
  tOBX_SR_SESS_CB *p_scb = nullptr;
  tOBX_HANDLE handle;
  tOBX_PORT_CB *p_pcb;
  if (client) {
    p_ccb = obx_cl_alloc_cb();
    p_ccb->ll_cb.comm.rx_mtu = rx_mtu;
    obx_open_port(&p_ccb->ll_cb.port, peer, 3);
    p_ccb->state = kClStates[state_ix];
    p_ccb->srm = (how & 0x20) ? (OBX_SRM_ENABLE | OBX_SRM_REQING) : 0;
    p_ccb->wait_auth = (how & 0x80) ? 1 : 0;
    handle = p_ccb->ll_cb.comm.handle;
    p_pcb = &p_ccb->ll_cb.port;
  } else {
    tOBX_StartParams params{};
    params.scn = 5;
    params.mtu = rx_mtu;
    params.max_sessions = 2;
    params.srm = (how & 0x20) != 0;
    params.p_cback = ServerCback;
    params.authenticate = (how & 0x80) != 0;
    params.auth_option = 1;
    tOBX_TARGET any{};
    params.p_target = (how & 0x10) ? &any : nullptr;
    OBX_StartServer(&params, &handle);
    p_scb = obx_sr_get_scb(handle);
    p_scb->state = kStates[state_ix];
    p_scb->conn_id = (how & 0x10) ? 0x11223344 : 0;
    p_pcb = &p_scb->ll_cb.port;
    PeerConnects(p_pcb->port_handle, peer);
  }
  Port(p_pcb->port_handle).connected = true;
  memcpy(Port(p_pcb->port_handle).peer, peer, BD_ADDR_LEN);

  g_answer_ix = how;
  while (!in.Empty()) {
    obxpeer::Bytes frame = in.Record(9000);
    g_answers_left = 6;
    if (frame.empty()) {
      if (client)
        obx_cl_timeout(&p_pcb->tle);
      else
        obx_sr_timeout(&p_pcb->tle);
      continue;
    }
    if (p_pcb->port_handle == 0 || !Port(p_pcb->port_handle).in_use)
      break;  // the link was dropped
    Port(p_pcb->port_handle).connected = true;
    if (frame.size() == 2 && frame[0] == 0) {
      uint8_t c = frame[1];
      if (c >> 2)
        Port(p_pcb->port_handle).write_limit = c >> 2;
      if (c & 1)
        PortEvent(p_pcb->port_handle, PORT_EV_FLOW | PORT_EV_FLOW_ON);
      if (c & 2)
        PortEvent(p_pcb->port_handle, PORT_EV_TX_EMPTY);
      continue;
    }
    PeerSends(p_pcb->port_handle, frame);
    CheckAssembly(p_pcb);
    if (!client)
      continue;
    BT_HDR *p_got = obx_standin_log.p_csm_pkt;
    if (p_got == nullptr)
      continue;
    ReadAll(p_got);
    obx_standin_log.p_csm_pkt = nullptr;
    obx_free_pkt(&p_ccb->p_auth);
    obx_free_pkt(&p_ccb->p_saved_req);
    p_ccb->p_auth = p_got;
    p_ccb->p_saved_req = OBX_HdrInit(handle, 600);
    UINT8 prefix[] = {0x80, 0, 0, 0x10, 0, 0x20, 0};
    OBX_AddTargetHdr(p_ccb->p_saved_req, prefix, 3);
    p_ccb->p_saved_req = obx_cl_prepend_msg(p_ccb, p_ccb->p_saved_req, prefix, 7);
    p_ccb->p_saved_req->event = OBX_CONNECT_REQ_EVT;
    OBX_AuthResponse(handle, (UINT8 *)"pw", 2, (UINT8 *)"id", 2, TRUE);
  }

  RunStack();
  for (tOBX_CL_CB &c : obx_cb.client)
    if (c.ll_cb.comm.handle != 0)
      obx_cl_free_cb(&c);
  obx_sr_free_cb(1);
  obx_standin_reset();
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  ZIVO_FUZZ_CHECK(zivo::fake::Outstanding() == 0);
  return 0;
}
