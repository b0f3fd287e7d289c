/* The server OPC module: requests 950-955 of one owning client and the object push client's
 * events turned into client events 958-962 and the enable's late reply, all to the owner's
 * connection as it was at enable. */
#include <string.h>

#include "bta/op/bta_op_api.h"
#include "include/bt_trace.h"
#include "server/op/zivo_sv_op.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"

tZIVO_SV_OPC_CB zivo_sv_opc_cb;

static const char *zivo_sv_opc_evt_code(UINT16 event) {
  switch (event) {
    case BTA_OPC_ENABLE_EVT:
      return "BTA_OPC_ENABLE_EVT";
    case BTA_OPC_OPEN_EVT:
      return "BTA_OPC_OPEN_EVT";
    case BTA_OPC_PROGRESS_EVT:
      return "BTA_OPC_PROGRESS_EVT";
    case BTA_OPC_OBJECT_EVT:
      return "BTA_OPC_OBJECT_EVT";
    case BTA_OPC_OBJECT_PSHD_EVT:
      return "BTA_OPC_OBJECT_PSHD_EVT";
    case BTA_OPC_CLOSE_EVT:
      return "BTA_OPC_CLOSE_EVT";
    default:
      APPL_TRACE_ERROR("zivo_sv_opc_evt_code: Unknown Event (0x%02x)...", event);
      return "";
  }
}

void zivo_sv_opc_init(void) {
  memset(&zivo_sv_opc_cb, 0, sizeof(zivo_sv_opc_cb));
  zivo_sv_owner_init(&zivo_sv_opc_cb.owner);
}

static BOOLEAN zivo_sv_opc_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_opc_cb.owner, client);
}

static void zivo_sv_opc_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

/* Runs in the stack task: the event becomes the client's record, with a copy of the object's
 * name, before it goes to the server task. */
static void zivo_sv_opc_cback(tBTA_OPC_EVT event, tBTA_OPC *p_data) {
  UINT8 rec[ZIVO_OPC_EVT_LEN];
  memset(rec, 0, sizeof(rec));
  if (p_data != NULL) {
    switch (event) {
      case BTA_OPC_PROGRESS_EVT: {
        UINT32 size = p_data->prog.obj_size;
        for (int i = 0; i < 4; i++)
          rec[ZIVO_OPC_PR_OBJ_SIZE + i] = (UINT8)(size >> (8 * i));
        rec[ZIVO_OPC_PR_BYTES] = (UINT8)p_data->prog.bytes;
        rec[ZIVO_OPC_PR_BYTES + 1] = (UINT8)(p_data->prog.bytes >> 8);
        break;
      }
      case BTA_OPC_OBJECT_EVT:
      case BTA_OPC_OBJECT_PSHD_EVT:
        if (p_data->object.p_name != NULL)
          strncpy((char *)rec, p_data->object.p_name, ZIVO_OP_NAME_LEN - 1);
        rec[ZIVO_OPC_OB_STATUS] = p_data->object.status;
        break;
      default:
        break;
    }
  }
  APPL_TRACE_EVENT("zivo_sv_opc_cback: e=%d (%s) -> %d b", event, zivo_sv_opc_evt_code(event),
                   ZIVO_OPC_EVT_LEN);
  /* One report per packet: while the server task is behind, they are summed. */
  static_assert(ZIVO_OPC_PR_OBJ_SIZE == 0 && ZIVO_OPC_PR_BYTES == 4, "progress record");
  if (event == BTA_OPC_PROGRESS_EVT)
    zivo_sv_progress_forward(ZIVO_SV_MODULE_OPC, event, rec, ZIVO_OPC_EVT_LEN,
                             zivo_sv_progress_merge16);
  else
    zivo_sv_cback_forward(ZIVO_SV_MODULE_OPC, event, rec, ZIVO_OPC_EVT_LEN);
}

/* A path field of a request: at most 254 characters and a zero. */
static void zivo_sv_opc_path(char *p_out, const UINT8 *p_field) {
  memcpy(p_out, p_field, ZIVO_OP_NAME_LEN - 1);
  p_out[ZIVO_OP_NAME_LEN - 1] = 0;
}

void zivo_sv_opc_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p,
                             UINT16 length) {
  if (message_id < ZIVO_OPC_MSGID_ENABLE_CMD || message_id > ZIVO_OPC_MSGID_CLOSE_CMD) {
    APPL_TRACE_ERROR("zivo_sv_opc_client_hdlr other event");
    return;
  }
  if (message_id == ZIVO_OPC_MSGID_ENABLE_CMD) {
    if (zivo_sv_owner_taken(&zivo_sv_opc_cb.owner)) {
      zivo_sv_opc_reply(client_num, message_id, ZIVO_OP_ALREADY_OWNED);
      return;
    }
    if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_OPC_ENABLE_LEN))
      return;
    /* Answered when the client service reports it is enabled (in this task, so after the
     * owner is taken below); an enable no buffer carried takes nothing. */
    if (BTA_OpcEnable(p[ZIVO_OPC_EN_SEC_MASK], zivo_sv_opc_cback, p[ZIVO_OPC_EN_SINGLE_OP] != 0,
                      FALSE, 0) != BTA_SUCCESS) {
      zivo_sv_opc_reply(client_num, message_id, ZIVO_OP_NO_RESOURCES);
      return;
    }
    zivo_sv_owner_take(&zivo_sv_opc_cb.owner, client_num, TRUE);
    return;
  }
  if (!zivo_sv_opc_is_owner(client_num)) {
    zivo_sv_opc_reply(client_num, message_id, ZIVO_OP_NOT_OWNER);
    return;
  }
  char send[ZIVO_OP_NAME_LEN], recv[ZIVO_OP_NAME_LEN];
  BD_ADDR bd_addr;
  tBTA_STATUS posted;
  switch (message_id) {
    case ZIVO_OPC_MSGID_DISABLE_CMD:
      /* The client service reports no end: the session ends here, once the disable is posted
       * (one no buffer carried leaves the session held as it was). */
      posted = BTA_OpcDisable();
      if (posted == BTA_SUCCESS)
        zivo_sv_owner_ended(&zivo_sv_opc_cb.owner);
      break;
    case ZIVO_OPC_MSGID_PUSH_CMD:
    case ZIVO_OPC_MSGID_PULL_CARD_CMD:
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_OPC_OP_LEN))
        return;
      memcpy(bd_addr, p + ZIVO_OPC_OP_BD_ADDR, BD_ADDR_LEN);
      zivo_sv_opc_path(send, p + ZIVO_OPC_OP_PATH);
      if (message_id == ZIVO_OPC_MSGID_PUSH_CMD)
        posted = BTA_OpcPush(bd_addr, p[ZIVO_OPC_OP_FORMAT], send);
      else
        posted = BTA_OpcPullCard(bd_addr, send);
      break;
    case ZIVO_OPC_MSGID_EXCH_CARD_CMD:
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_OPC_EXCH_LEN))
        return;
      memcpy(bd_addr, p + ZIVO_OPC_OP_BD_ADDR, BD_ADDR_LEN);
      zivo_sv_opc_path(send, p + ZIVO_OPC_OP_PATH);
      zivo_sv_opc_path(recv, p + ZIVO_OPC_EXCH_RECV_PATH);
      posted = BTA_OpcExchCard(bd_addr, send, recv);
      break;
    default:
      posted = BTA_OpcClose();
      break;
  }
  zivo_sv_opc_reply(client_num, message_id, ZIVO_OP_POSTED(posted));
}

void zivo_sv_opc_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_opc_client_disconnected: c=%d", client_num);
  if (zivo_sv_owner_depart(&zivo_sv_opc_cb.owner, client_num, FALSE))
    zivo_sv_owner_post_end(&zivo_sv_opc_cb.owner, BTA_OpcDisable, FALSE);
}

void zivo_sv_bta_opc_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  UINT8 rec[ZIVO_OPC_EVT_LEN];
  memset(rec, 0, sizeof(rec));
  if (p_data != NULL)
    memcpy(rec, p_data, length < sizeof(rec) ? length : sizeof(rec));
  APPL_TRACE_EVENT("zivo_sv_opc_bta_hdlr event:%s (%d)", zivo_sv_opc_evt_code(event), event);
  if (event == BTA_OPC_ENABLE_EVT) {
    zivo_sv_owner_confirm(&zivo_sv_opc_cb.owner, ZIVO_OPC_MSGID_ENABLE_CMD, ZIVO_SUCCESS);
    return;
  }
  /* What comes before the session's enable is confirmed is the last session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_opc_cb.owner))
    return;
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_opc_cb.owner);
  BOOLEAN owned = conn != ZIVO_CONN_ID_NONE;
  switch (event) {
    case BTA_OPC_OPEN_EVT:
      /* The record is all zero: status 0. */
      memset(rec, 0, sizeof(rec));
      if (owned)
        zivo_sv_send_control_data_to_conn(conn, ZIVO_OPC_MSGID_OPEN_EVT | ZIVO_MSGID_EVENT, rec,
                                          ZIVO_OPC_EVT_LEN);
      break;
    case BTA_OPC_PROGRESS_EVT:
      APPL_TRACE_EVENT("OPP Server progress event: %d/%d", rec[4] | (rec[5] << 8),
                       rec[0] | (rec[1] << 8) | (rec[2] << 16) | ((UINT32)rec[3] << 24));
      /* Kept while the client's socket is full. */
      if (owned)
        zivo_sv_send_control_progress_to_conn(conn, ZIVO_OPC_MSGID_PROGRESS_EVT | ZIVO_MSGID_EVENT,
                                              &zivo_sv_progress_fmt16, rec, ZIVO_OPC_EVT_LEN);
      break;
    case BTA_OPC_OBJECT_EVT:
    case BTA_OPC_OBJECT_PSHD_EVT:
      rec[ZIVO_OP_NAME_LEN - 1] = 0;
      APPL_TRACE_EVENT(event == BTA_OPC_OBJECT_EVT
                           ? "OPP server OBJECT event: %s status 0x%02x"
                           : "OPP server OBJECT_PSHD event: %s status 0x%02x",
                       (const char *)rec, rec[ZIVO_OPC_OB_STATUS]);
      /* Both a push and a pull end as 960. */
      if (owned)
        zivo_sv_send_control_data_to_conn(conn, ZIVO_OPC_MSGID_OBJECT_EVT | ZIVO_MSGID_EVENT, rec,
                                          ZIVO_OPC_EVT_LEN);
      break;
    case BTA_OPC_CLOSE_EVT: {
      UINT8 status[2] = {0, 0};
      if (owned)
        zivo_sv_send_control_data_to_conn(conn, ZIVO_OPC_MSGID_CLOSE_EVT | ZIVO_MSGID_EVENT, status,
                                          sizeof(status));
      break;
    }
    default:
      APPL_TRACE_ERROR("zivo_sv_opc_bta_hdlr: e=%d unsupported", event);
      break;
  }
}
