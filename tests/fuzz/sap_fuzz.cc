// The SIM Access layer's receive side: the server role (or, when bit 0 of the first byte is
// set, the client role) on a fake RFCOMM port, negotiated up to a sub-state or machine state the
// first byte's other bits choose; then each record of the input is one read's worth of bytes
// from the peer, parsed and run through the role's machine, whose application answers every
// request at once (a few bits of the first byte choose how; one has the server, on a reset
// request, give a card status and a graceful disconnect while the pools are dry, which must go
// out on the next settle run). An empty record lets the server's
// disconnection timer expire. After each step the parser stays inside the message it
// assembles; at the end nothing is leaked. With bit 7 set the SIM access client module drives
// the client role instead (ClientModule): enables, disables, connects whose service searches
// the input answers in its own order, requests naming the connection's handle or another, and
// the peer's bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "bta/sc/bta_sac_api.h"
#include "bta/sc/bta_sac_int.h"
#include "bta/sys/bta_sys.h"
#include "fuzz_input.h"
#include "obx_ports.h"
#include "pool_drain.h"
#include "sdp_disc_record.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/sap/sap_int.h"
#include "stack/sdp/sdp_int.h"

using namespace obxtest;

/* The service searches started, each answered (even once cancelled) when the input says. */
struct SdpSearch {
  tSDP_DISCOVERY_DB *p_db;
  tSDP_DISC_CMPL_CB *p_cb;
};
static std::vector<SdpSearch> g_searches;
extern "C" BOOLEAN __wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE(
    UINT8 *, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb) {
  if (g_searches.size() >= 16)
    return FALSE;
  g_searches.push_back({p_db, p_cb});
  return TRUE;
}
extern "C" BOOLEAN __wrap__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(tSDP_DISCOVERY_DB *) {
  return TRUE;
}

namespace {

uint8_t g_how;
/* What the server wrote to the peer so far, where it stood when the indications were given with
 * the pools dry, and whether the link went since. */
obxpeer::Bytes g_sent;
bool g_dry_given, g_gone;
size_t g_dry_mark;
/* The indications were given while the connection was ending (nothing more goes then), or the
 * client's disconnect was answered since (a kept disconnect indication is then dropped). */
bool g_dry_disconnecting, g_disc_answered;

/* Answers with the pools held (0x40 and 0x20 both set): every response finds no buffer for
 * itself, nor for a copy of the data it carries, and is kept until the settle run. */
bool DryAnswers() {
  return (g_how & 0x60) == 0x60;
}
void DryIf(zivo::fake::PoolDrain &drain) {
  if (DryAnswers())
    drain.Hold();
}

/* The application answers each request as a SIM would, or leaves it open. */
void ServerCback(tSAP_EVT event, tSAP_EVT_DATA *p_data) {
  bool answer = !(g_how & 0x40) || DryAnswers();
  zivo::fake::PoolDrain drain;
  switch (event) {
    case SAP_CONNECT_REQ_EVT:
      DryIf(drain);
      if (answer)
        SAP_ConnectRsp((g_how & 0x60) == 0x20 ? SAP_CONN_MSG_SIZE_NOT_SUPPORTED : SAP_CONN_OK, 200,
                       SAP_CARD_RESET);
      break;
    case SAP_DISCONNECT_REQ_EVT:
      DryIf(drain);
      if (answer) {
        SAP_DisconnectRsp();
        g_disc_answered = g_dry_given;
      }
      break;
    case SAP_TRANSFER_APDU_REQ_EVT: {
      BT_HDR *p = p_data->apdu_req.p_data;
      if (!answer) {
        if (p != nullptr)
          GKI_freebuf(p);
        break;
      }
      if (p != nullptr && p->len >= 2) {
        /* The command comes back as the response: its length decides the buffer's size. Dry,
         * it comes in a buffer without room for the headers, as the card's answers do. */
        BT_HDR *p_rsp = DryAnswers() ? (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + p->len))
                                     : SAP_GetMsgBuf(p->len);
        if (p_rsp != nullptr) {
          if (DryAnswers()) {
            memset(p_rsp, 0, BT_HDR_SIZE);
            p_rsp->len = p->len;
          }
          memcpy((UINT8 *)(p_rsp + 1) + p_rsp->offset, (UINT8 *)(p + 1) + p->offset, p->len);
        }
        DryIf(drain);
        SAP_TransferApduRsp(SAP_RESULT_OK, p_rsp);
      } else {
        DryIf(drain);
        SAP_TransferApduRsp(SAP_RESULT_ERROR, nullptr);
      }
      if (p != nullptr)
        GKI_freebuf(p);
      break;
    }
    case SAP_TRANSFER_ATR_REQ_EVT:
      if (answer) {
        BT_HDR *p_atr = SAP_GetMsgBuf(5);
        DryIf(drain);
        SAP_TransferAtrRsp(SAP_RESULT_OK, p_atr);
      }
      break;
    case SAP_POWER_SIM_ON_REQ_EVT:
      DryIf(drain);
      if (answer)
        SAP_PowerSimOnRsp(SAP_RESULT_OK);
      break;
    case SAP_POWER_SIM_OFF_REQ_EVT:
      DryIf(drain);
      if (answer)
        SAP_PowerSimOffRsp(SAP_RESULT_OK);
      if (g_how & 0x10)
        SAP_DisconnectInd(SAP_DISC_IMMEDIATE);
      break;
    case SAP_RESET_SIM_REQ_EVT:
      DryIf(drain);
      if (answer)
        SAP_ResetSimRsp(SAP_RESULT_OK);
      drain.Release();
      if (g_how & 0x10) {
        /* The card goes and the owner closes gracefully while the pools are dry: both
         * indications are kept, and go on the next settle run. */
        if (!g_dry_given) {
          g_dry_given = true;
          g_dry_disconnecting = sap_cb.scb.substate == SAP_SSM_SUBSTATE_DISCONNECTING;
          g_dry_mark = g_sent.size() + Port(sap_cb.scb.port_handle).written.size();
        }
        drain.Hold();
        SAP_StatusInd(SAP_CARD_REMOVED);
        SAP_DisconnectInd(SAP_DISC_GRACEFUL);
      }
      break;
    case SAP_TRANSFER_CARD_READER_STATUS_REQ_EVT:
      DryIf(drain);
      if (answer)
        SAP_CardReaderStatusRsp(SAP_RESULT_OK, 0xD0);
      break;
    case SAP_RFC_CLOSE_EVT:
      g_gone = true;
      break;
    default:
      break;
  }
}

/* The client application keeps nothing; it sends the next request on each answer. */
void ClientCback(tSAP_EVT event, tSAP_EVT_DATA *p_data) {
  UINT16 h = sap_cb.ccb.port_handle;
  switch (event) {
    case SAP_TRANSFER_APDU_RESP_EVT:
    case SAP_TRANSFER_ATR_RESP_EVT:
      if (p_data->apdu_resp.p_buf != nullptr)
        GKI_freebuf(p_data->apdu_resp.p_buf);
      SAC_TransferAtrReq(h);
      break;
    case SAP_CONNECT_RESP_EVT:
      if (p_data->con_resp.conn_status == SAP_CONN_MSG_SIZE_NOT_SUPPORTED)
        SAC_ConnectReq(h, p_data->con_resp.max_msg_size);
      break;
    case SAP_DISCONNECT_IND_EVT:
      if (g_how & 0x10)
        SAC_DisConnectReq(h);
      else
        SAC_CloseRfcomm(h);
      break;
    case SAP_STATUS_IND_EVT: {
      BT_HDR *p = SAP_GetMsgBuf(2);
      if (p != nullptr)
        memcpy((UINT8 *)(p + 1) + p->offset, "\xA0\xF2", 2);
      SAC_TransferApduReq(h, p);
      break;
    }
    default:
      break;
  }
}

void CheckParser(const tSAP_PARSER_CB &p) {
  ZIVO_FUZZ_CHECK(p.state <= SAP_PARSE_ST_IGNORE);
  ZIVO_FUZZ_CHECK(p.msg.num_params <= SAP_MAX_PARAMS);
  ZIVO_FUZZ_CHECK(p.param_idx <= SAP_MAX_PARAMS);
  if (p.state == SAP_PARSE_ST_PARAMVAL)
    ZIVO_FUZZ_CHECK(p.cnt < p.param_len_padded);
  for (const tSAP_MSGPARAM &param : p.msg.param)
    if (param.p_buf != nullptr)
      ZIVO_FUZZ_CHECK(param.p_buf->len + sizeof(BT_HDR) <= GKI_get_buf_size(param.p_buf));
}

/* ---- the SIM access client module ---- */

/* Events of the module: those answering a request are counted per kind. */
int g_sac_answers[BTA_SAC_ERROR_RESP_EVT + 1];
/* The module's disable was confirmed, and nothing asked of it since. */
bool g_sac_disabled;
void SacCback(tBTA_SAC_EVT evt, tBTA_SAC *p) {
  if (evt <= BTA_SAC_ERROR_RESP_EVT)
    g_sac_answers[evt]++;
  if (evt == BTA_SAC_DISABLE_EVT)
    g_sac_disabled = true;
  if (p == nullptr)
    return;
  if (evt == BTA_SAC_TRANSFER_APDU_EVT && p->rsp.apdu_resp.p_apdu_resp != nullptr)
    GKI_freebuf(p->rsp.apdu_resp.p_apdu_resp);
  if (evt == BTA_SAC_TRANSFER_ATR_EVT && p->rsp.atr_resp.p_atr_resp != nullptr)
    GKI_freebuf(p->rsp.atr_resp.p_atr_resp);
}
void RunSac() {
  for (int i = 0; i < 64; i++) {
    RunStack();
    BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
    if (p == nullptr)
      break;
    if (bta_sac_hdl_event(p))
      GKI_freebuf(p);
  }
}

/* Each record: its first byte the step, the rest its bytes. A request naming a handle that is
 * not the connection's is answered at once with its own event, failed; a disabled module holds
 * no channel; every search ends, and at the end nothing is leaked. */
void ClientModule(zivo::fuzz::Input &in) {
  sdp_init();
  bta_sys_init();
  bta_sac_cb = tBTA_SAC_CB{};
  g_searches.clear();
  memset(g_sac_answers, 0, sizeof(g_sac_answers));
  g_sac_disabled = false;
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x07};
  sdptest::DiscRecord rec(0x112D, 3, 0x112D, 0x0102);
  size_t answered = 0;
  while (!in.Empty()) {
    obxpeer::Bytes r = in.Record(600);
    if (r.empty())
      continue;
    UINT8 arg = r.size() > 1 ? r[1] : 0;
    UINT16 h = bta_sac_cb.conn_handle;
    switch (r[0] % 8) {
      case 0:
        /* As the server module: no enable before the last disable is confirmed. */
        if (!bta_sac_cb.is_disabling) {
          g_sac_disabled = false;
          BTA_SacEnable(SacCback);
        }
        break;
      case 1:
        BTA_SacDisable();
        break;
      case 2:
        /* As the server module: a connect only of an enabled module. */
        if (bta_sac_cb.is_enabled)
          BTA_SacConnect(peer, 0, (UINT16)(100 + arg));
        break;
      case 3: /* the oldest search not yet answered ends, with the peer's record or without */
        if (answered < g_searches.size()) {
          SdpSearch &sr = g_searches[answered++];
          sr.p_db->p_first_rec = (arg & 1) ? rec.rec() : nullptr;
          sr.p_cb((arg & 2) ? SDP_NO_RECS_MATCH : SDP_SUCCESS);
        }
        break;
      case 4: { /* a request naming the connection's handle, or another */
        bool wrong = (arg & 0x80) != 0 || bta_sac_cb.conn_state != BTA_SAC_CONN_CONNECTED;
        UINT16 handle = (arg & 0x80) ? (UINT16)(h + 1 + (arg & 0x0F)) : h;
        static const tBTA_SAC_EVT kAnswer[] = {
            BTA_SAC_TRANSFER_ATR_EVT,       BTA_SAC_POWER_SIM_EVT,
            BTA_SAC_RESET_SIM_EVT,          BTA_SAC_TRANSFER_READER_STATUS_EVT,
            BTA_SAC_SET_TRANS_PROTOCOL_EVT, BTA_SAC_TRANSFER_APDU_EVT};
        UINT8 kind = (UINT8)((arg >> 4) % 6);
        RunSac();
        int before = g_sac_answers[kAnswer[kind]];
        switch (kind) {
          case 0:
            BTA_SacTransferATR(handle);
            break;
          case 1:
            BTA_SacPowerSimOnOff(handle, arg & 1);
            break;
          case 2:
            BTA_SacResetSIM(handle);
            break;
          case 3:
            BTA_SacTransferCardReaderStatus(handle);
            break;
          case 4:
            BTA_SacSetTransportProtocol(handle, arg & 1);
            break;
          default:
            BTA_SacTransferAPDU(handle, r.data(), (UINT16)r.size());
            break;
        }
        RunSac();
        if (wrong && bta_sac_cb.is_enabled)
          ZIVO_FUZZ_CHECK(g_sac_answers[kAnswer[kind]] == before + 1);
        break;
      }
      case 5: /* the peer accepts the channel the module opens */
        if (sap_cb.ccb.port_handle != 0 && Port(sap_cb.ccb.port_handle).in_use &&
            !Port(sap_cb.ccb.port_handle).connected)
          PeerConnects(sap_cb.ccb.port_handle, peer);
        break;
      case 6: /* the peer closes the channel */
        if (sap_cb.ccb.port_handle != 0 && Port(sap_cb.ccb.port_handle).in_use &&
            Port(sap_cb.ccb.port_handle).mgmt_cb != nullptr)
          Port(sap_cb.ccb.port_handle).mgmt_cb(PORT_CLOSED, sap_cb.ccb.port_handle);
        break;
      default: /* the peer's bytes */
        if (sap_cb.ccb.port_handle != 0 && Port(sap_cb.ccb.port_handle).in_use)
          PeerSends(sap_cb.ccb.port_handle, obxpeer::Bytes(r.begin() + 1, r.end()));
        break;
    }
    RunSac();
    /* A module whose disable was confirmed holds no channel to the peer. */
    if (g_sac_disabled)
      ZIVO_FUZZ_CHECK(!sap_cb.ccb.is_connected);
  }
  /* The module goes, and every search ends as the SDP client ends them. */
  BTA_SacDisable();
  RunSac();
  if (sap_cb.ccb.port_handle != 0 && Port(sap_cb.ccb.port_handle).in_use &&
      Port(sap_cb.ccb.port_handle).mgmt_cb != nullptr)
    Port(sap_cb.ccb.port_handle).mgmt_cb(PORT_CLOSED, sap_cb.ccb.port_handle);
  RunSac();
  for (; answered < g_searches.size(); answered++)
    g_searches[answered].p_cb(SDP_CANCEL);
  RunSac();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  ResetPorts();
  SAP_Init();
  zivo::fuzz::Input in(data, size);
  g_how = in.Byte();
  g_sent.clear();
  g_dry_given = g_gone = g_dry_disconnecting = g_disc_answered = false;
  g_dry_mark = 0;
  if (g_how & 0x80) {
    ClientModule(in);
    RunStack();
    sap_rfc_flush_tx(SAP_ROLE_CLIENT);
    sap_util_parse_reset(&sap_cb.parser[SAP_ROLE_CLIENT]);
    memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
    ZIVO_FUZZ_CHECK(zivo::fake::Outstanding() == 0);
    return 0;
  }
  bool client = g_how & 1;
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x07};
  UINT16 h = 0;
  if (client) {
    SAC_OpenRfcomm(peer, 0x36, 3, 255, ClientCback, &h);
    PeerConnects(h, peer);
    SAC_ConnectReq(h, 300);
  } else {
    tSAP_SERVER_INFO info{ServerCback, 127, 5, 0x36, "SIM"};
    SAP_StartServer(&info);
    h = sap_cb.scb.port_handle;
    Port(h).connected = true;
    memcpy(Port(h).peer, peer, BD_ADDR_LEN);
    PortEvent(h, PORT_EV_CONNECTED);
    if (g_how & 0x02) {
      PeerSends(h, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00});
    }
  }
  if (g_how & 0x04)
    Port(h).write_limit = 3;
  if (g_how & 0x08)
    Port(h).read_limit = 7;
  const tSAP_PARSER_CB &parser = sap_cb.parser[client ? SAP_ROLE_CLIENT : SAP_ROLE_SERVER];
  while (!in.Empty()) {
    obxpeer::Bytes chunk = in.Record(0x12000);
    if (!Port(h).in_use)
      break;
    if (chunk.empty()) {
      if (!client)
        sap_process_timeout(&sap_cb.scb.tle);
      PortEvent(h, PORT_EV_TX_EMPTY);
      continue;
    }
    g_sent.insert(g_sent.end(), Port(h).written.begin(), Port(h).written.end());
    Port(h).written.clear();
    PeerSends(h, chunk);
    CheckParser(parser);
  }
  RunStack();
  /* The client takes what the port holds: the server then reads the requests it held back, and
   * a request answered while the pools were held is sent on the next settle run; until nothing
   * is left to take. */
  for (int i = 0; i < 32 && !client && Port(h).in_use &&
                  (!GKI_queue_is_empty(&sap_cb.tx[SAP_ROLE_SERVER].tx_q) || sap_cb.scb.owed_count);
       i++) {
    PortEvent(h, PORT_EV_TX_EMPTY);
    RunStack();
  }
  /* With buffers free, the settle run sent every indication kept for want of one: the peer
   * still on the link has had a card status and then a disconnect since they were given. */
  ZIVO_FUZZ_CHECK(client || sap_cb.scb.owed_count == 0);
  /* Every request handed to an application that answers them all has had its answer, and the
   * client's bytes held back meanwhile have been read. */
  if (!client && sap_cb.scb.state != SAP_SSM_ST_NOT_CONN) {
    ZIVO_FUZZ_CHECK(!sap_cb.scb.read_held);
    if (!(g_how & 0x40) || DryAnswers())
      ZIVO_FUZZ_CHECK(sap_cb.scb.open_reqs == 0);
  }
  if (!client && g_dry_given && !g_dry_disconnecting && !g_gone && Port(h).in_use) {
    PortEvent(h, PORT_EV_TX_EMPTY);
    RunStack();
    g_sent.insert(g_sent.end(), Port(h).written.begin(), Port(h).written.end());
    Port(h).written.clear();
    auto find = [](size_t from, std::initializer_list<uint8_t> head) {
      const std::vector<uint8_t> want(head);
      for (size_t i = from; i + 12 <= g_sent.size(); i++)
        if (std::equal(want.begin(), want.end(), g_sent.begin() + i))
          return i + 12;
      return (size_t)0;
    };
    size_t status = find(g_dry_mark, {0x11, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01});
    ZIVO_FUZZ_CHECK(status != 0);
    if (!g_disc_answered)
      ZIVO_FUZZ_CHECK(find(status, {0x04, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01}) != 0);
  }
  SAP_StopServer();
  sap_rfc_flush_tx(SAP_ROLE_SERVER);
  sap_rfc_flush_tx(SAP_ROLE_CLIENT);
  sap_util_parse_reset(&sap_cb.parser[SAP_ROLE_SERVER]);
  sap_util_parse_reset(&sap_cb.parser[SAP_ROLE_CLIENT]);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  ZIVO_FUZZ_CHECK(zivo::fake::Outstanding() == 0);
  return 0;
}
