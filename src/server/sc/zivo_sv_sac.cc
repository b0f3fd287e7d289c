/* The server SAC module: one owning client uses a remote SIM through the SIM access client.
 * One request at a time waits for its event; command APDUs are read from IPC channel 46 and
 * response APDUs and ATRs written to it. Late replies and events go to the owner's connection
 * as it was at enable. A session runs from the enable to the service's DISABLE event: an owner
 * that leaves ends it with a disable, and nobody takes the module before that event. */
#include <string.h>

#include "bta/sc/bta_sac_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sc/zivo_sv_sc.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "udrv/uipc.h"

tZIVO_SV_SAC_CB zivo_sv_sac_cb;

static const char *const zivo_sv_sac_evt_names[] = {"BTA_SAC_ENABLE_EVT",
                                                    "BTA_SAC_DISABLE_EVT",
                                                    "BTA_SAC_CONNECT_EVT",
                                                    "BTA_SAC_DISCONNECT_EVT",
                                                    "BTA_SAC_TRANSFER_APDU_EVT",
                                                    "BTA_SAC_TRANSFER_ATR_EVT",
                                                    "BTA_SAC_POWER_SIM_EVT",
                                                    "BTA_SAC_RESET_SIM_EVT",
                                                    "BTA_SAC_TRANSFER_READER_STATUS_EVT",
                                                    "BTA_SAC_SET_TRANS_PROTOCOL_EVT",
                                                    "BTA_SAC_DISCONNECT_IND_EVT",
                                                    "BTA_SAC_STATUS_IND_EVT",
                                                    "BTA_SAC_ERROR_RESP_EVT"};

static const char *zivo_sv_sac_evt_str(tBTA_SAC_EVT event) {
  if (event < sizeof(zivo_sv_sac_evt_names) / sizeof(zivo_sv_sac_evt_names[0]))
    return zivo_sv_sac_evt_names[event];
  return "unknown SAC event code";
}

static UINT16 rd16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}
static void wr16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

void zivo_sv_sac_init(void) {
  memset(&zivo_sv_sac_cb, 0, sizeof(zivo_sv_sac_cb));
  zivo_sv_owner_init(&zivo_sv_sac_cb.owner);
}

/* What a session kept besides its owner. */
static void zivo_sv_sac_clear_session(void) {
  zivo_sv_sac_cb.req_pending = FALSE;
  zivo_sv_sac_cb.max_msg_size = 0;
}

static void zivo_sv_sac_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

static void zivo_sv_sac_event(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID id, UINT8 *p, UINT16 len) {
  zivo_sv_send_control_data_to_conn(conn_id, (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p, len);
}

/* Runs in the stack task: the event goes to the server task. */
static void zivo_sv_sac_cback(tBTA_SAC_EVT event, tBTA_SAC *p_data) {
  APPL_TRACE_EVENT("zivo_sv_sac_cback: e=%d(%s)", event, zivo_sv_sac_evt_str(event));
  zivo_sv_cback_forward(ZIVO_SV_MODULE_SAC, event, p_data, p_data != NULL ? sizeof(tBTA_SAC) : 0);
}

/* Drops `len` bytes waiting on channel 46, so that the next APDU starts where it should. */
static void zivo_sv_sac_drain(UINT16 len) {
  UINT8 scratch[64];
  while (len > 0) {
    UINT16 evt = 0;
    UINT32 n =
        UIPC_Read(UIPC_CH_ID_SAC, &evt, scratch, len < sizeof(scratch) ? len : sizeof(scratch));
    if (n == 0)
      break;
    len = (UINT16)(len - (n < len ? n : len));
  }
}

static void zivo_sv_sac_enable(tZIVO_CLIENT_NB client) {
  if (zivo_sv_owner_taken(&zivo_sv_sac_cb.owner)) {
    zivo_sv_sac_reply(client, ZIVO_SAC_MSGID_ENABLE_CMD, ZIVO_SC_ALREADY_OWNED);
    return;
  }
  if (!UIPC_Open(UIPC_CH_ID_SAC, NULL)) {
    APPL_TRACE_ERROR("zivo_sv_sac_enable: channel %d could not be opened", UIPC_CH_ID_SAC);
    zivo_sv_sac_reply(client, ZIVO_SAC_MSGID_ENABLE_CMD, ZIVO_SAC_FAIL);
    return;
  }
  /* An enable no buffer carried is refused: a session whose enable never reaches the service
   * would never be confirmed, nor ended by a disable. The service's ENABLE event is handled in
   * this task, so after the owner is taken. */
  if (BTA_SacEnable(zivo_sv_sac_cback) != BTA_SUCCESS) {
    UIPC_Close(UIPC_CH_ID_SAC);
    zivo_sv_sac_reply(client, ZIVO_SAC_MSGID_ENABLE_CMD, ZIVO_SAC_NO_BUF);
    return;
  }
  zivo_sv_sac_clear_session();
  zivo_sv_owner_take(&zivo_sv_sac_cb.owner, client, TRUE);
  zivo_sv_sac_reply(client, ZIVO_SAC_MSGID_ENABLE_CMD, ZIVO_SUCCESS);
}

/* The session ends with the service's DISABLE event, which the owner hears. A disable no buffer
 * carried is refused and the session goes on (its owner may ask again, or leave). */
static void zivo_sv_sac_disable(tZIVO_CLIENT_NB client) {
  if (BTA_SacDisable() != BTA_SUCCESS) {
    zivo_sv_sac_reply(client, ZIVO_SAC_MSGID_DISABLE_CMD, ZIVO_SAC_NO_BUF);
    return;
  }
  zivo_sv_sac_cb.req_pending = FALSE;
  zivo_sv_owner_release(&zivo_sv_sac_cb.owner, TRUE);
  UIPC_Close(UIPC_CH_ID_SAC);
  zivo_sv_sac_reply(client, ZIVO_SAC_MSGID_DISABLE_CMD, ZIVO_SUCCESS);
}

/* The TRANSFER_APDU_REQ that carries an APDU of this length: the message header, the
 * parameter header and the APDU padded to four bytes. The agreed size bounds that message. */
static UINT32 zivo_sv_sac_apdu_msg_len(UINT16 apdu_len) {
  return 4u + 4u + (((UINT32)apdu_len + 3u) & ~3u);
}

/* A command APDU: its bytes wait on channel 46. Whatever the answer, they are taken from the
 * channel, so that the next APDU's bytes stay where the next request expects them. */
static void zivo_sv_sac_apdu(tZIVO_CLIENT_NB client, UINT8 *p) {
  tZIVO_MSG_ID id = ZIVO_SAC_MSGID_TRANS_APDU_CMD;
  UINT16 handle = rd16(p);
  UINT16 apdu_len = rd16(p + ZIVO_SAC_TRANS_APDU_LEN_OFF);
  tZIVO_STATUS status = ZIVO_SUCCESS;
  if (zivo_sv_sac_cb.req_pending) {
    APPL_TRACE_WARNING("zivo_sv_sac_check_set_pending_req return true");
    status = ZIVO_SAC_PENDING;
  } else if (apdu_len == 0 || (zivo_sv_sac_cb.max_msg_size != 0 &&
                               zivo_sv_sac_apdu_msg_len(apdu_len) > zivo_sv_sac_cb.max_msg_size)) {
    status = ZIVO_BAD_PARAM;
  }
  BT_HDR *p_buf = NULL;
  if (status == ZIVO_SUCCESS) {
    /* Sized without wrapping: a length no pool buffer holds gets no buffer. */
    UINT32 size = (UINT32)sizeof(BT_HDR) + apdu_len;
    if (size <= GKI_MAX_BUF_SIZE)
      p_buf = (BT_HDR *)GKI_getbuf((UINT16)size);
    if (p_buf == NULL)
      status = ZIVO_SAC_NO_BUF;
  }
  if (status != ZIVO_SUCCESS) {
    zivo_sv_sac_drain(apdu_len);
    zivo_sv_sac_reply(client, id, status);
    return;
  }
  UINT8 *p_data = (UINT8 *)(p_buf + 1);
  UINT16 evt = 0;
  UINT32 got = 0;
  while (got < apdu_len) {
    UINT32 n = UIPC_Read(UIPC_CH_ID_SAC, &evt, p_data + got, apdu_len - got);
    if (n == 0)
      break;
    got += n;
  }
  if (got < apdu_len) {
    /* The client did not write the whole APDU: nothing is sent. */
    APPL_TRACE_ERROR("zivo_sv_sac_apdu: %d of %d bytes on the channel", (int)got, apdu_len);
    GKI_freebuf(p_buf);
    zivo_sv_sac_reply(client, id, ZIVO_SAC_FAIL);
    return;
  }
  BOOLEAN sent = BTA_SacTransferAPDU(handle, p_data, apdu_len);
  GKI_freebuf(p_buf);
  if (!sent) {
    zivo_sv_sac_reply(client, id, ZIVO_SAC_NO_BUF);
    return;
  }
  zivo_sv_sac_cb.req_pending = TRUE;
  zivo_sv_sac_reply(client, id, ZIVO_SUCCESS);
}

/* The record each request needs at least. */
static UINT16 zivo_sv_sac_req_len(tZIVO_MSG_ID id) {
  switch (id) {
    case ZIVO_SAC_MSGID_CONNECT_CMD:
      return ZIVO_SAC_CONNECT_LEN;
    case ZIVO_SAC_MSGID_TRANS_APDU_CMD:
      return ZIVO_SAC_TRANS_APDU_LEN;
    case ZIVO_SAC_MSGID_SET_SIM_CMD:
      return ZIVO_SAC_SET_SIM_LEN;
    case ZIVO_SAC_MSGID_SET_PROTOCOL_CMD:
      return ZIVO_SAC_SET_PROTOCOL_LEN;
    default:
      return ZIVO_SAC_HANDLE_LEN;
  }
}

void zivo_sv_sac_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_sac_hdlr: msg=%d from %d", message_id, client_num);
  if (message_id == ZIVO_SAC_MSGID_ENABLE_CMD) {
    zivo_sv_sac_enable(client_num);
    return;
  }
  if (message_id < ZIVO_SAC_MSGID_ENABLE_CMD || message_id > ZIVO_SAC_MSGID_SET_PROTOCOL_CMD) {
    APPL_TRACE_ERROR("zivo_sv_sac_hdlr: msg=%d unsupported", message_id);
    zivo_sv_sac_reply(client_num, message_id, ZIVO_MSG_ID_NOT_SUPPORTED);
    return;
  }
  if (!zivo_sv_owner_is(&zivo_sv_sac_cb.owner, client_num)) {
    zivo_sv_sac_reply(client_num, message_id, ZIVO_SC_NOT_OWNER);
    return;
  }
  if (message_id == ZIVO_SAC_MSGID_DISABLE_CMD) {
    zivo_sv_sac_disable(client_num);
    return;
  }
  if (!zivo_sv_check_req_length(client_num, message_id, length, zivo_sv_sac_req_len(message_id)))
    return;
  if (message_id == ZIVO_SAC_MSGID_TRANS_APDU_CMD) {
    zivo_sv_sac_apdu(client_num, p_buffer);
    return;
  }
  if (zivo_sv_sac_cb.req_pending) {
    APPL_TRACE_WARNING("zivo_sv_sac_check_set_pending_req return true");
    zivo_sv_sac_reply(client_num, message_id, ZIVO_SAC_PENDING);
    return;
  }
  UINT16 handle = rd16(p_buffer);
  tBTA_STATUS posted;
  switch (message_id) {
    case ZIVO_SAC_MSGID_CONNECT_CMD: {
      BD_ADDR bd_addr;
      bdcpy(bd_addr, p_buffer);
      zivo_sv_sac_cb.max_msg_size = rd16(p_buffer + 8);
      posted = BTA_SacConnect(bd_addr, p_buffer[6], zivo_sv_sac_cb.max_msg_size);
      break;
    }
    case ZIVO_SAC_MSGID_DISCONNECT_CMD:
      posted = BTA_SacDisconnect(handle);
      break;
    case ZIVO_SAC_MSGID_GET_ATR_CMD:
      posted = BTA_SacTransferATR(handle);
      break;
    case ZIVO_SAC_MSGID_SET_SIM_CMD:
      if (p_buffer[2] == ZIVO_SAC_SET_SIM_ON || p_buffer[2] == ZIVO_SAC_SET_SIM_OFF) {
        posted = BTA_SacPowerSimOnOff(handle, p_buffer[2] == ZIVO_SAC_SET_SIM_ON);
      } else if (p_buffer[2] == ZIVO_SAC_SET_SIM_RESET) {
        posted = BTA_SacResetSIM(handle);
      } else {
        zivo_sv_sac_reply(client_num, message_id, ZIVO_BAD_PARAM);
        return;
      }
      break;
    case ZIVO_SAC_MSGID_GET_CARD_READER_STATUS_CMD:
      posted = BTA_SacTransferCardReaderStatus(handle);
      break;
    default:
      posted = BTA_SacSetTransportProtocol(handle, p_buffer[2]);
      break;
  }
  if (posted != BTA_SUCCESS) {
    /* Nothing was posted, so nothing will answer it: the module takes no pending mark. */
    zivo_sv_sac_reply(client_num, message_id, ZIVO_SAC_NO_BUF);
    return;
  }
  zivo_sv_sac_cb.req_pending = TRUE;
  zivo_sv_sac_reply(client_num, message_id, ZIVO_SUCCESS);
}

void zivo_sv_sac_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_sac_client_disconnected: c=%d", client_num);
  if (!zivo_sv_owner_depart(&zivo_sv_sac_cb.owner, client_num, TRUE))
    return;
  zivo_sv_sac_cb.req_pending = FALSE;
  zivo_sv_owner_post_end(&zivo_sv_sac_cb.owner, BTA_SacDisable, TRUE);
  UIPC_Close(UIPC_CH_ID_SAC);
}

/* The status of a CONNECT or DISCONNECT event that failed, by its reason. */
static tZIVO_STATUS zivo_sv_sac_fail_status(tBTA_SAC_FAIL_REASON reason) {
  switch (reason) {
    case BTA_SAC_FAIL_SDP_START:
      return ZIVO_SAC_SDP_START_FAIL;
    case BTA_SAC_FAIL_ALREADY_CONNECTED:
      return ZIVO_SAC_NO_BUF;
    case BTA_SAC_FAIL_NO_SERVICE:
      return ZIVO_SAC_NO_SERVICE;
    case BTA_SAC_FAIL_RFCOMM:
      return ZIVO_SAC_RFCOMM_FAIL;
    case BTA_SAC_FAIL_NOT_CONNECTED:
      return ZIVO_SAC_NOT_CONNECTED;
    default:
      return ZIVO_SAC_FAIL;
  }
}

/* APDU and ATR answers: the bytes go to channel 46 before the event that announces them. */
static void zivo_sv_sac_data_evt(tZIVO_MSG_ID id, tBTA_SAC_STATUS status, UINT8 result,
                                 BT_HDR *p_buf, UINT16 len) {
  UINT8 msg[ZIVO_SAC_DATA_MSG_LEN];
  memset(msg, 0, sizeof(msg));
  if (status != BTA_SAC_SUCCESS) {
    wr16(msg, ZIVO_SAC_FAIL);
  } else {
    msg[2] = result;
    if (result == 0 && p_buf != NULL) {
      if (len > p_buf->len)
        len = p_buf->len;
      UIPC_Send(UIPC_CH_ID_SAC, 0, (UINT8 *)(p_buf + 1) + p_buf->offset, len);
      wr16(msg + 16, len);
    }
  }
  if (p_buf != NULL)
    GKI_freebuf(p_buf);
  zivo_sv_sac_event(zivo_sv_owner_conn(&zivo_sv_sac_cb.owner), id, msg, sizeof(msg));
}

static void zivo_sv_sac_result_evt(tZIVO_MSG_ID id, tBTA_SAC_STATUS status, UINT8 result,
                                   UINT8 extra) {
  UINT8 msg[ZIVO_SAC_RESULT_MSG_LEN] = {0, 0, result, extra};
  wr16(msg, status == BTA_SAC_SUCCESS ? ZIVO_SUCCESS : ZIVO_SAC_FAIL);
  zivo_sv_sac_event(zivo_sv_owner_conn(&zivo_sv_sac_cb.owner), id, msg, sizeof(msg));
}

void zivo_sv_bta_sac_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  tBTA_SAC data;
  memset(&data, 0, sizeof(data));
  if (p_data != NULL)
    memcpy(&data, p_data, length < sizeof(data) ? length : sizeof(data));
  APPL_TRACE_EVENT("zivo_sv_bta_sac_evt_hdlr: e=%d(%s) , status = %d", event,
                   zivo_sv_sac_evt_str((tBTA_SAC_EVT)event), data.status);
  tZIVO_CONN_ID conn;
  if (event == BTA_SAC_ENABLE_EVT) {
    if (zivo_sv_owner_enabled(&zivo_sv_sac_cb.owner, &conn)) {
      UINT8 msg[2];
      wr16(msg, data.status == BTA_SAC_SUCCESS ? ZIVO_SUCCESS : ZIVO_SAC_FAIL);
      zivo_sv_sac_event(conn, ZIVO_SAC_MSGID_ENABLE_EVT, msg, sizeof(msg));
    }
    return;
  }
  /* What comes before the session's enable is confirmed is a previous session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_sac_cb.owner)) {
    if (event == BTA_SAC_TRANSFER_APDU_EVT && data.rsp.apdu_resp.p_apdu_resp != NULL)
      GKI_freebuf(data.rsp.apdu_resp.p_apdu_resp);
    else if (event == BTA_SAC_TRANSFER_ATR_EVT && data.rsp.atr_resp.p_atr_resp != NULL)
      GKI_freebuf(data.rsp.atr_resp.p_atr_resp);
    return;
  }
  if (event != BTA_SAC_STATUS_IND_EVT)
    zivo_sv_sac_cb.req_pending = FALSE;
  conn = zivo_sv_owner_conn(&zivo_sv_sac_cb.owner);
  switch (event) {
    case BTA_SAC_DISABLE_EVT: {
      /* The module is free before its former owner (if it is still there) hears of it. */
      conn = zivo_sv_owner_ended(&zivo_sv_sac_cb.owner);
      zivo_sv_sac_clear_session();
      UINT8 msg[2];
      wr16(msg, data.status == BTA_SAC_SUCCESS ? ZIVO_SUCCESS : ZIVO_SAC_FAIL);
      zivo_sv_sac_event(conn, ZIVO_SAC_MSGID_DISABLE_EVT, msg, sizeof(msg));
      break;
    }
    case BTA_SAC_CONNECT_EVT: {
      UINT8 msg[ZIVO_SAC_CONNECT_MSG_LEN];
      memset(msg, 0, sizeof(msg));
      wr16(msg, data.status == BTA_SAC_SUCCESS
                    ? ZIVO_SUCCESS
                    : zivo_sv_sac_fail_status(data.rsp.connect.fail_reason));
      msg[2] = data.rsp.connect.conn_status;
      wr16(msg + 4, data.handle);
      wr16(msg + 6, data.rsp.connect.max_msg_size);
      if (data.status == BTA_SAC_SUCCESS && data.rsp.connect.max_msg_size != 0 &&
          (data.rsp.connect.conn_status == 0 || data.rsp.connect.conn_status == 4))
        zivo_sv_sac_cb.max_msg_size = data.rsp.connect.max_msg_size;
      zivo_sv_sac_event(conn, ZIVO_SAC_MSGID_CONNECT_EVT, msg, sizeof(msg));
      break;
    }
    case BTA_SAC_DISCONNECT_EVT: {
      UINT8 msg[2];
      wr16(msg, data.status == BTA_SAC_SUCCESS
                    ? ZIVO_SUCCESS
                    : zivo_sv_sac_fail_status(data.rsp.disconn.fail_reason));
      zivo_sv_sac_event(conn, ZIVO_SAC_MSGID_DISCONNECT_EVT, msg, sizeof(msg));
      break;
    }
    case BTA_SAC_TRANSFER_APDU_EVT:
      zivo_sv_sac_data_evt(ZIVO_SAC_MSGID_TRANS_APDU_EVT, data.status,
                           data.rsp.apdu_resp.result_code, data.rsp.apdu_resp.p_apdu_resp,
                           data.rsp.apdu_resp.apdu_len);
      break;
    case BTA_SAC_TRANSFER_ATR_EVT:
      zivo_sv_sac_data_evt(ZIVO_SAC_MSGID_GET_ATR_EVT, data.status, data.rsp.atr_resp.result_code,
                           data.rsp.atr_resp.p_atr_resp, data.rsp.atr_resp.atr_len);
      break;
    case BTA_SAC_POWER_SIM_EVT:
      zivo_sv_sac_result_evt(
          ZIVO_SAC_MSGID_SET_SIM_EVT, data.status, data.rsp.power_sim_resp.result_code,
          data.rsp.power_sim_resp.is_on ? ZIVO_SAC_SET_SIM_ON : ZIVO_SAC_SET_SIM_OFF);
      break;
    case BTA_SAC_RESET_SIM_EVT:
      zivo_sv_sac_result_evt(ZIVO_SAC_MSGID_SET_SIM_EVT, data.status,
                             data.rsp.reset_sim_resp.result_code, ZIVO_SAC_SET_SIM_RESET);
      break;
    case BTA_SAC_TRANSFER_READER_STATUS_EVT:
      zivo_sv_sac_result_evt(ZIVO_SAC_MSGID_CARD_READER_STATUS_EVT, data.status,
                             data.rsp.reader_status_resp.result_code,
                             data.rsp.reader_status_resp.reader_status);
      break;
    case BTA_SAC_SET_TRANS_PROTOCOL_EVT:
      zivo_sv_sac_result_evt(ZIVO_SAC_MSGID_SET_PROTOCOL_EVT, data.status,
                             data.rsp.set_protocol_resp.result_code, 0);
      break;
    case BTA_SAC_DISCONNECT_IND_EVT: {
      UINT8 type = data.rsp.disconn_ind.disc_type;
      zivo_sv_sac_event(conn, ZIVO_SAC_MSGID_DISCONNECT_IND_EVT, &type, 1);
      break;
    }
    case BTA_SAC_STATUS_IND_EVT: {
      UINT8 status = data.rsp.status_ind.status;
      zivo_sv_sac_event(conn, ZIVO_SAC_MSGID_STATUS_IND_EVT, &status, 1);
      break;
    }
    case BTA_SAC_ERROR_RESP_EVT: {
      UINT8 msg[ZIVO_SAC_RESULT_MSG_LEN] = {0, 0, 0, 0};
      zivo_sv_sac_event(conn, ZIVO_SAC_MSGID_ERROR_RESP_EVT, msg, sizeof(msg));
      break;
    }
    default:
      APPL_TRACE_ERROR("zivo_sv_bta_sac_evt_hdlr: e=%d unsupported", event);
      break;
  }
}
