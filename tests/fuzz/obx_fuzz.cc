// The OBEX engine's receive side and both machines: a server session (or, when bit 0 of the
// first byte is set, a client) in a state, with a connection id, single response mode and
// authentication chosen by the first byte's other bits. The second byte chooses the transport
// and reliable sessions: bit 0 an L2CAP channel (else a fake RFCOMM port), bit 1 a reliable
// session active on the link, bit 2 a server that offers reliable sessions, bit 3 a client that
// awaits the answer to its Session request (Create, Suspend, Resume or Close by bits 4-5), bit 6
// on RFCOMM a port at the last handle RFCOMM has (all others taken), on L2CAP a channel whose
// peer set its MTU to 100, below the smallest OBEX packet, bit 7 a server of one session. Then
// each record of the input is one frame of bytes from the peer: on RFCOMM assembled by
// obx_read_data, on L2CAP one SDU; both checked by the role's receive processing. An empty
// record lets the response timer expire; a record [00 c] is a transport event: bit 0 of c flow
// on (L2CAP: the congestion ends), bit 1 transmit queue empty (L2CAP: the channel congests),
// c >> 2 the bytes the next write takes (0: all; L2CAP: the next write congests). The server's
// profile reads every header of what it is given and answers each request at once, with codes
// that cycle through Continue, OK, a refusal and no answer (a few answers per frame, so that a
// streamed Get ends); a Get it left unanswered is answered later, when a record [01 c] comes
// (c & 3: Continue, OK, a refusal, Continue), as a profile that reads its object does. A
// server's record [02 c] is another peer's L2CAP channel to the server's PSM (the server has
// one on RFCOMM too): a session whose RFCOMM port carries the peer's link is never given up
// for it. A record [03 c] holds every public pool buffer (c & 1) or gives them back; on RFCOMM,
// c & 2 then ends the peer's link (the port's close event and its management callback), and
// c & 4 brings a peer's new link to the server's port (frames between the two are not sent). The
// engine never asks it for the next part of a streamed Get while its last ask is unanswered.
// The client reads every response, answers a challenge as the authentication would and asks
// for the next part of a Put or Get, or now and then ends a Get after a Continue (the engine's
// own Abort) and asks for a SetPath at once, which waits for that Abort's answer; after a
// SetPath's answer it may ask for a copy, which a challenge sends again with the answer. A server's
// Connect event, after a password too, carries the connection's handle and packet size. After
// each step: the packet under assembly stays within its length and the receive MTU, each SDU sent
// is one whole OBEX packet no larger than the channel's MTU, no packet written on RFCOMM is larger
// than the peer takes, a server's Suspend held for a response the profile owes is held only while
// one is owed, a client holds a request only while its own Abort is unanswered, a connected
// client with no operation keeps no response queued, a server challenges a peer's link at most
// three times without accepting a Connect, a server's challenge keeps its nonce, its
// options and the headers of the Connect that name the session or set its mode (a Connect
// that came as one frame, not one a frame completed), and a client's Connect that answers a
// challenge carries its own challenge; at the end nothing is leaked.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "fuzz_input.h"
#include "pool_drain.h"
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

/* A Suspend that came while the profile owed a response is held only until a response ends
 * the operation: while it is held, one is still owed (or going out, or the stream of a Get in
 * single response mode goes on), or the link is going. */
void CheckSuspendHeld(const tOBX_SR_SESS_CB *p_scb) {
  if (p_scb == nullptr || p_scb->sess_st != OBX_SESS_SUSPENDING)
    return;
  const uint8_t s = p_scb->state;
  ZIVO_FUZZ_CHECK(s == OBX_SS_PUT_INDICATED || s == OBX_SS_GET_INDICATED ||
                  s == OBX_SS_ABORT_INDICATED || s == OBX_SS_DISCNT_INDICATED ||
                  s == OBX_SS_GET_SRM || s == OBX_SS_PARTIAL_SENT || s == OBX_SS_NOT_CONNECTED);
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
/* The engine asked for the next part of a streamed Get (a Get event without a packet) and the
 * profile has not answered; any other event starts afresh. */
bool g_ask_owed = false;
/* The session whose Get the profile has not answered yet (0: none). */
tOBX_HANDLE g_get_owed = 0;

/* A Get response with a body, final unless the code is Continue. */
void AnswerGet(tOBX_HANDLE h, uint8_t code) {
  BT_HDR *p = OBX_HdrInit(h, 600);
  UINT8 body[300] = {0};
  OBX_AddBodyHdr(p, body, sizeof(body), code != OBX_RSP_CONTINUE);
  if (OBX_GetRsp(h, code, p) != OBX_SUCCESS)
    GKI_freebuf(p);
}

void ServerCback(tOBX_HANDLE h, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  /* A Connect is reported with its own connection's values, after a password too. */
  if (event == OBX_CONNECT_REQ_EVT)
    ZIVO_FUZZ_CHECK(param.conn.handle == h && param.conn.mtu != 0);
  bool ask = event == OBX_GET_REQ_EVT && p_pkt == nullptr;
  if (ask)
    ZIVO_FUZZ_CHECK(!g_ask_owed);
  g_ask_owed = false;
  if (event == OBX_GET_REQ_EVT || event == OBX_CLOSE_IND_EVT)
    g_get_owed = 0;
  if (p_pkt != nullptr) {
    ReadAll(p_pkt);
    GKI_freebuf(p_pkt);
  }
  uint8_t code = 0;
  if (g_answers_left > 0) {
    g_answers_left--;
    code = kAnswers[g_answer_ix++ % 4];
  }
  if (code == 0) {
    g_ask_owed = ask;
    if (event == OBX_GET_REQ_EVT)
      g_get_owed = h;
    return;
  }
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
    case OBX_GET_REQ_EVT:
      AnswerGet(h, code);
      break;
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

/* The client profile: reads what it gets, answers a challenge and goes on with an operation. */

void ClientCback(tOBX_HANDLE h, tOBX_EVENT event, UINT8 code, tOBX_EVT_PARAM, BT_HDR *p_pkt) {
  if (p_pkt != nullptr) {
    ReadAll(p_pkt);
    GKI_freebuf(p_pkt);
  }
  if (g_answers_left <= 0)
    return;
  g_answers_left--;
  switch (event) {
    case OBX_PASSWORD_EVT:
      OBX_AuthResponse(h, (UINT8 *)"pw", 2, (UINT8 *)"id", 2, TRUE);
      break;
    case OBX_PUT_RSP_EVT:
      if (code == OBX_RSP_CONTINUE) {
        BT_HDR *p = OBX_HdrInit(h, 600);
        UINT8 body[100] = {0};
        OBX_AddBodyHdr(p, body, sizeof(body), (g_answer_ix++ & 3) == 0);
        OBX_PutReq(h, (g_answer_ix & 3) == 1, p);
      }
      break;
    case OBX_GET_RSP_EVT:
      if (code == OBX_RSP_CONTINUE && (g_answer_ix++ % 5) == 4) {
        /* The profile has what it wants: the Get ends here, and a SetPath follows at once. */
        OBX_EndOperation(h);
        OBX_SetPathReq(h, OBX_SPF_NO_CREATE, nullptr);
      } else if (code == OBX_RSP_CONTINUE) {
        OBX_GetReq(h, TRUE, nullptr);
      }
      break;
    case OBX_CONNECT_RSP_EVT:
      if (code == OBX_RSP_OK && (g_answer_ix++ & 1))
        OBX_AbortReq(h, nullptr);
      break;
    case OBX_SETPATH_RSP_EVT:
      if ((g_answer_ix++ & 1) != 0) {
        /* A copy follows a folder change: a server may challenge it too. */
        BT_HDR *p = OBX_HdrInit(h, 600);
        OBX_AddUtf8NameHdr(p, (UINT8 *)"a.txt");
        OBX_AddUtf8DestNameHdr(p, (UINT8 *)"b.txt");
        OBX_ActionReq(h, OBX_ACT_COPY, p);
      }
      break;
    default:
      break;
  }
}

/* A client holds a request only while the Abort that ends its operation is unanswered, and a
 * connected one with no operation keeps no response queued. */
void CheckClient(const tOBX_CL_CB *p_ccb) {
  if (p_ccb == nullptr)
    return;
  ZIVO_FUZZ_CHECK(p_ccb->end_op || (!p_ccb->held && p_ccb->p_held_req == nullptr));
  if (p_ccb->state == OBX_CS_CONNECTED && !p_ccb->end_op)
    ZIVO_FUZZ_CHECK(p_ccb->ll_cb.comm.rx_q.count == 0);
}

/* Every OBEX packet the engine wrote whole on the port since the last check lies within what
 * the peer took when the packet's first byte was written (the packet size its Connect gave);
 * `now` serves a write made before the port asked for it. */
void CheckWritten(FakePort &port, size_t now) {
  const Bytes &w = port.written;
  while (port.checked + 3 <= w.size()) {
    size_t len = (size_t)(w[port.checked + 1] << 8) | w[port.checked + 2];
    if (len < 3 || port.checked + len > w.size())
      break;
    size_t bound = now;
    for (const auto &[at, b] : port.bounds)
      if (at <= port.checked)
        bound = b;
    ZIVO_FUZZ_CHECK(len <= bound);
    port.checked += len;
  }
}

/* Every SDU sent on any channel since the last check is one whole OBEX packet (its length
 * field the SDU's size), within `l2c_mtu` when that is set. */
void CheckSdus(std::map<uint16_t, size_t> &checked, UINT16 l2c_mtu) {
  for (const auto &[cid, sdus] : l2c.sent) {
    for (size_t &i = checked[cid]; i < sdus.size(); i++) {
      const obxpeer::Bytes &sdu = sdus[i];
      ZIVO_FUZZ_CHECK(sdu.size() >= 3 && (size_t)((sdu[1] << 8) | sdu[2]) == sdu.size());
      ZIVO_FUZZ_CHECK(l2c_mtu == 0 || sdu.size() <= l2c_mtu);
    }
  }
}

/* A packet the engine sent after a frame (`req`: what the frame's Connect binds). A server's
 * challenge carries its nonce and the options it was started with (a user id asked for), and
 * every header of the Connect that names the session or sets its mode (the Target as a Who);
 * a client's Connect that answers a challenge carries our own challenge too (the profile asks
 * for it). */
/* The server's challenges on the peer's link since it came up or a Connect was accepted. */
int g_challenges = 0;

void CheckSent(bool client, const std::map<uint8_t, int> &req, const obxpeer::Bytes &pkt) {
  using namespace obxpeer;
  if (pkt.size() < 3)
    return;
  Parsed p = Parse(pkt, Kind::kConnect);
  if (!p.valid)
    return;
  if (!client && p.code == kOk)
    g_challenges = 0;
  if (client) {
    if (p.code == kConnect && p.Find(kAuthResponse) != nullptr)
      ZIVO_FUZZ_CHECK(p.Find(kChallenge) != nullptr);
    return;
  }
  const Header *c = p.Find(kChallenge);
  if (p.code != kUnauthorized || c == nullptr)
    return;
  /* Every challenge but the first follows a wrong or missing answer to the last (a Connect
   * refused in its place counts as one), and the third such failure ends the link. */
  ZIVO_FUZZ_CHECK(++g_challenges <= OBX_MAX_AUTH_FAILS);
  std::vector<Triplet> t = ParseTriplets(c->value);
  ZIVO_FUZZ_CHECK(NonceOf(*c).has_value());
  ZIVO_FUZZ_CHECK(std::count(t.begin(), t.end(), Triplet{1, {1}}) == 1);
  ZIVO_FUZZ_CHECK(KeepsBinding(req, p));
}

/* The packets sent on the link since the last call, checked as answers to `req`. */
void CheckNewPackets(bool client, const std::map<uint8_t, int> &req, bool on_l2c, UINT16 lcid,
                     UINT16 ph, std::map<uint16_t, size_t> &seen) {
  if (on_l2c) {
    const std::vector<obxpeer::Bytes> &sdus = l2c.sent[lcid];
    for (size_t &i = seen[lcid]; i < sdus.size(); i++)
      CheckSent(client, req, sdus[i]);
    return;
  }
  if (ph == 0 || !Port(ph).in_use || Port(ph).discard)
    return;
  const obxpeer::Bytes &w = Port(ph).written;
  size_t &at = seen[ph];
  while (at + 3 <= w.size()) {
    size_t len = (size_t)(w[at + 1] << 8) | w[at + 2];
    if (len < 3 || at + len > w.size())
      break;
    CheckSent(client, req, obxpeer::Bytes(w.begin() + at, w.begin() + at + len));
    at += len;
  }
}

const tL2CAP_APPL_INFO *L2cApplOrNull(uint16_t psm) {
  auto it = l2c.appls.find(psm);
  return it == l2c.appls.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  ResetPorts();
  OBX_Init();
  zivo::fuzz::Input in(data, size);
  uint8_t how = in.Byte();
  uint8_t mode = in.Byte();
  bool on_l2c = mode & 1;
  bool in_session = mode & 2;
  if ((mode & 0x40) && !on_l2c)
    for (uint16_t i = 0; i + 1 < MAX_RFC_PORTS; i++)
      ports.port[i].in_use = true;
  const UINT16 kPsm = 0x1005;
  bool client = how & 1;
  uint8_t state_ix = (how >> 1) & 7;
  if (state_ix & 1)
    zivo::fake::SetPoolLimit(GKI_POOL_ID_4, 0);
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x07};
  UINT16 rx_mtu = (how & 0x40) ? OBX_MIN_MTU : OBX_MAX_MTU;
  /* Over L2CAP the peer may give the channel an MTU below the smallest OBEX packet: nothing
   * larger may be sent on it. */
  UINT16 l2c_mtu = (on_l2c && (mode & 0x40)) ? 100 : 0;

  tOBX_CL_CB *p_ccb = nullptr;
  tOBX_SR_SESS_CB *p_scb = nullptr;
  tOBX_HANDLE handle = 0;
  tOBX_COMM_CB *p_comm;
  UINT16 lcid = 0;
  std::map<uint16_t, size_t> sdus_checked; /* SDUs checked, by channel */
  /* Packets checked as answers, by channel or port. */
  std::map<uint16_t, size_t> pkts_checked;
  if (client) {
    tOBX_HANDLE h = 0;
    UINT16 psm = kPsm;
    OBX_AllocSession(nullptr, 3, on_l2c ? &psm : nullptr, ClientCback, &h);
    p_ccb = obx_cl_get_cb(h);
    p_ccb->ll_cb.comm.rx_mtu = rx_mtu;
    if (on_l2c) {
      obx_open_l2c(p_ccb, peer);
      lcid = p_ccb->ll_cb.l2c.lcid;
      p_ccb->ll_cb.l2c.ch_state = OBX_CH_STATE_OPEN;
      p_ccb->ll_cb.l2c.ch_flags = OBX_L2C_CH_OPEN_FLAGS;
      p_ccb->ll_cb.l2c.cong = FALSE;
      p_ccb->ll_cb.comm.tx_mtu = l2c_mtu != 0 ? l2c_mtu : OBX_MAX_MTU;
      p_ccb->ll_cb.l2c.l2c_mtu = l2c_mtu;
    } else {
      obx_open_port(&p_ccb->ll_cb.port, peer, 3);
    }
    memcpy(p_ccb->peer_addr, peer, BD_ADDR_LEN);
    p_ccb->state = kClStates[state_ix];
    p_ccb->final = TRUE;
    p_ccb->srm = (how & 0x20) ? (OBX_SRM_ENABLE | OBX_SRM_REQING) : 0;
    p_ccb->wait_auth = (how & 0x80) ? 1 : 0;
    if (in_session) {
      p_ccb->sess_st = OBX_SESS_ACTIVE;
      p_ccb->nonce = 0x01020304;
    }
    if (mode & 8) {
      const tOBX_SESS_ST kWaits[4] = {OBX_SESS_CREATE, OBX_SESS_SUSPEND, OBX_SESS_RESUME,
                                      OBX_SESS_CLOSE};
      p_ccb->state = OBX_CS_SESSION_REQ_SENT;
      p_ccb->prev_state = (how & 2) ? OBX_CS_GET_SRM : OBX_CS_CONNECTED;
      p_ccb->sess_st = kWaits[(mode >> 4) & 3];
      p_ccb->nonce = 0x01020304;
      p_ccb->sess_info[30] = (how & 4) ? (0x80 | OBX_CS_CONNECTED) : OBX_CS_GET_SRM;
      p_ccb->sess_info[31] = (how & 0x20) ? (OBX_SRM_ENABLE | OBX_SRM_ENGAGE) : 0;
      p_ccb->ssn = 5;
      p_ccb->p_next_req = OBX_HdrInit(h, 100);
    }
    if (p_ccb->state == OBX_CS_UNAUTH || p_ccb->state == OBX_CS_CONNECT_REQ_SENT) {
      /* A Connect to resend after a challenge. */
      p_ccb->p_saved_req = OBX_HdrInit(h, 600);
      UINT8 prefix[] = {0x80, 0, 0, 0x10, 0, 0x20, 0};
      OBX_AddTargetHdr(p_ccb->p_saved_req, prefix, 3);
      p_ccb->p_saved_req = obx_cl_prepend_msg(p_ccb, p_ccb->p_saved_req, prefix, 7);
      p_ccb->p_saved_req->event = OBX_CONNECT_REQ_EVT;
    }
    handle = h;
    p_comm = &p_ccb->ll_cb.comm;
  } else {
    tOBX_StartParams params{};
    params.scn = on_l2c ? 0 : 5;
    params.psm = kPsm;
    params.mtu = rx_mtu;
    params.max_sessions = (mode & 0x80) ? 1 : 2;
    params.srm = (how & 0x20) != 0;
    params.p_cback = ServerCback;
    params.authenticate = (how & 0x80) != 0;
    params.auth_option = 1;
    params.nonce = (mode & 4) ? 0xFFFFFFFF : 0;
    params.max_suspend = 2;
    tOBX_TARGET any{};
    params.p_target = (how & 0x10) ? &any : nullptr;
    OBX_StartServer(&params, &handle);
    p_scb = obx_sr_get_scb(handle);
    p_comm = &p_scb->ll_cb.comm;
    if (on_l2c) {
      L2cAppl(kPsm).pL2CA_ConnectInd_Cb(peer, 0x41, kPsm, 1);
      RunStack();
      lcid = 0x41;
      tL2CAP_CFG_INFO cfg{};
      cfg.mtu_present = l2c_mtu != 0;
      cfg.mtu = l2c_mtu;
      L2cAppl(kPsm).pL2CA_ConfigInd_Cb(lcid, &cfg);
      cfg.mtu_present = FALSE;
      L2cAppl(kPsm).pL2CA_ConfigCfm_Cb(lcid, &cfg);
      RunStack();
    } else {
      PeerConnects(p_comm->id, peer);
    }
    p_scb->state = kStates[state_ix];
    p_scb->conn_id = (how & 0x10) ? 0x11223344 : 0;
    if (in_session) {
      p_scb->sess_st = OBX_SESS_ACTIVE;
      p_scb->sess_info[30] = OBX_SS_CONNECTED;
    }
  }
  if (!on_l2c) {
    Port(p_comm->id).bound_now = [handle] { return (size_t)OBX_HandleToMtu(handle); };
    Port(p_comm->id).connected = true;
    memcpy(Port(p_comm->id).peer, peer, BD_ADDR_LEN);
  }

  g_answer_ix = how;
  g_challenges = 0;
  g_ask_owed = false;
  g_get_owed = 0;
  zivo::fake::PoolDrain drain;
  bool peer_gone = false;
  UINT16 link_ph = 0; /* the port whose link the challenges counted are on */
  int link_removed = 0;
  while (!in.Empty()) {
    CheckSuspendHeld(p_scb);
    CheckClient(client ? obx_cl_get_cb(handle) : nullptr);
    obxpeer::Bytes frame = in.Record(9000);
    g_answers_left = 6;
    bool alive = client ? obx_cl_get_cb(handle) == p_ccb : p_comm->id != 0;
    if (!client && frame.size() == 2 && frame[0] == 1) {
      /* The profile answers the Get it owes. */
      const uint8_t kLater[4] = {OBX_RSP_CONTINUE, OBX_RSP_OK, OBX_RSP_FORBIDDEN, OBX_RSP_CONTINUE};
      tOBX_HANDLE h = g_get_owed;
      g_get_owed = 0;
      g_ask_owed = false;
      g_answers_left = 0; /* what the answer brings waits for the next such record */
      if (h != 0)
        AnswerGet(h, kLater[frame[1] & 3]);
      RunStack();
      continue;
    }
    if (!client && frame.size() == 2 && frame[0] == 2) {
      /* Another peer's channel to the server's PSM. */
      UINT16 port = on_l2c || !obx_is_rfc_link(p_comm) ? 0 : p_comm->id;
      bool linked = port != 0 && Port(port).connected && !Port(port).server_removed;
      if (L2cApplOrNull(kPsm) != nullptr) {
        BD_ADDR other = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x08};
        L2cAppl(kPsm).pL2CA_ConnectInd_Cb(other, UINT16(0x42 + (frame[1] & 7)), kPsm, frame[1]);
        RunStack();
      }
      if (linked)
        ZIVO_FUZZ_CHECK(p_comm->id == port && !Port(port).server_removed);
      continue;
    }
    if (frame.size() == 2 && frame[0] == 3) {
      if (frame[1] & 1)
        drain.Hold();
      else
        drain.Release();
      UINT16 ph = on_l2c || !obx_is_rfc_link(p_comm) ? 0 : ((tOBX_PORT_CB *)p_comm)->port_handle;
      if (ph != 0 && alive && Port(ph).in_use && (frame[1] & 2) && !peer_gone) {
        peer_gone = true;
        Port(ph).connected = false;
        Port(ph).rx.clear();
        if (Port(ph).event_cb != nullptr && (Port(ph).mask & PORT_EV_CONNECT_ERR))
          Port(ph).event_cb(PORT_EV_CONNECT_ERR, ph);
        if (Port(ph).mgmt_cb != nullptr)
          Port(ph).mgmt_cb(PORT_CLOSED, ph);
        RunStack();
      }
      ph = on_l2c || !obx_is_rfc_link(p_comm) ? 0 : ((tOBX_PORT_CB *)p_comm)->port_handle;
      if (!client && ph != 0 && Port(ph).in_use && Port(ph).is_server && (frame[1] & 4) &&
          !Port(ph).connected && Port(ph).mgmt_cb != nullptr) {
        peer_gone = false;
        g_challenges = 0;
        PeerConnects(ph, peer);
      }
      continue;
    }
    if (frame.empty()) {
      if (!alive)
        break;
      if (client)
        obx_cl_timeout(&p_comm->tle);
      else
        obx_sr_timeout(&p_comm->tle);
      RunStack();
      continue;
    }
    if (on_l2c) {
      if (!alive || obx_lcid_2lcb(lcid) == nullptr)
        break;  // the channel was dropped
      if (frame.size() == 2 && frame[0] == 0) {
        uint8_t c = frame[1];
        l2c.write_result = (c >> 2) ? L2CAP_DW_CONGESTED : L2CAP_DW_SUCCESS;
        if (c & 1)
          L2cAppl(kPsm).pL2CA_CongestionStatus_Cb(lcid, FALSE);
        if (c & 2)
          L2cAppl(kPsm).pL2CA_CongestionStatus_Cb(lcid, TRUE);
        RunStack();
        CheckSdus(sdus_checked, l2c_mtu);
        continue;
      }
      if (L2cApplOrNull(kPsm) == nullptr)
        break;
      L2cPeerSends(kPsm, lcid, frame);
      CheckSdus(sdus_checked, l2c_mtu);
      CheckNewPackets(client, obxpeer::SessionBinding(frame), true, lcid, 0, pkts_checked);
      continue;
    }
    tOBX_PORT_CB *p_pcb = (tOBX_PORT_CB *)p_comm;
    /* A session that listened again after its link went may have taken another peer's
     * channel: its RFCOMM link is gone. */
    if (!obx_is_rfc_link(p_comm) || p_pcb->port_handle == 0 || !Port(p_pcb->port_handle).in_use ||
        !alive)
      break;  // the link was dropped
    if (peer_gone)
      continue;  // no link to send on until a peer connects again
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
    UINT16 ph = p_pcb->port_handle;
    if (!Port(ph).bound_now)
      Port(ph).bound_now = [handle] { return (size_t)OBX_HandleToMtu(handle); };
    /* A link the engine ended (or another port) carries a new peer's link from here on. */
    if (ph != link_ph || Port(ph).removed != link_removed) {
      link_ph = ph;
      link_removed = Port(ph).removed;
      g_challenges = 0;
    }
    /* The stream is cut into packets by their lengths: a frame that comes while a packet is
     * still being assembled is not itself the packet that is answered. */
    bool starts_packet = p_pcb->p_rxmsg == nullptr || p_pcb->p_rxmsg->len == 0;
    PeerSends(ph, frame);
    CheckAssembly(p_pcb);
    if (Port(ph).in_use && !Port(ph).discard)
      CheckWritten(Port(ph), OBX_HandleToMtu(handle));
    CheckNewPackets(client,
                    starts_packet ? obxpeer::SessionBinding(frame) : std::map<uint8_t, int>{},
                    false, 0, ph, pkts_checked);
  }

  drain.Release();
  RunStack();
  CheckSdus(sdus_checked, l2c_mtu);
  CheckSuspendHeld(p_scb);
  for (tOBX_CL_CB &c : obx_cb.client)
    if (c.ll_cb.comm.handle != 0)
      obx_cl_free_cb(&c);
  obx_sr_free_cb(1);
  RunStack();
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  ZIVO_FUZZ_CHECK(zivo::fake::Outstanding() == 0);
  return 0;
}
