/* The server OPS module: requests 900-903 of one owning client, the object push server's events
 * turned into client events 904-908 and the enable's late reply, and the automatic answers to
 * access requests (pushes into a default folder, pulls of a default card). Late replies and
 * events go to the owner's connection as it was at enable. */
#include <string.h>

#include "bta/op/bta_op_api.h"
#include "include/bt_trace.h"
#include "server/op/zivo_sv_op.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_fs.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"

tZIVO_SV_OPS_CB zivo_sv_ops_cb;

static const char *zivo_sv_ops_evt_code(UINT16 event) {
  switch (event) {
    case BTA_OPS_ENABLE_EVT:
      return "BTA_OPS_ENABLE_EVT";
    case BTA_OPS_OPEN_EVT:
      return "BTA_OPS_OPEN_EVT";
    case BTA_OPS_PROGRESS_EVT:
      return "BTA_OPS_PROGRESS_EVT";
    case BTA_OPS_OBJECT_EVT:
      return "BTA_OPS_OBJECT_EVT";
    case BTA_OPS_CLOSE_EVT:
      return "BTA_OPS_CLOSE_EVT";
    case BTA_OPS_ACCESS_EVT:
      return "BTA_OPS_ACCESS_EVT";
    case BTA_OPS_DISABLE_EVT:
      return "BTA_OPS_DISABLE_EVT";
    default:
      APPL_TRACE_ERROR("zivo_sv_ops_evt_code: Unknown Event (0x%02x)...", event);
      return "";
  }
}

static void wr32(UINT8 *p, UINT32 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  p[2] = (UINT8)(v >> 16);
  p[3] = (UINT8)(v >> 24);
}

/* A name into a client field: at most 254 characters and a zero. */
static void zivo_sv_op_copy_name(UINT8 *p_field, const char *p_name) {
  if (p_name != NULL)
    strncpy((char *)p_field, p_name, ZIVO_OP_NAME_LEN - 1);
  p_field[ZIVO_OP_NAME_LEN - 1] = 0;
}

/* An answer to the server: TRUE when a buffer carried it. */
static BOOLEAN zivo_sv_ops_access_rsp(UINT8 oper, UINT8 access, const char *p_name) {
  return BTA_OpsAccessRsp(oper, access, p_name) == BTA_SUCCESS;
}

/* A session starts or ends: no answer is owed to the server any more. */
static void zivo_sv_ops_asks_clear(void) {
  memset(&zivo_sv_ops_cb.asks, 0, sizeof(zivo_sv_ops_cb.asks));
  zivo_sv_auto_clear(&zivo_sv_ops_cb.autos, zivo_sv_ops_access_rsp);
}

void zivo_sv_ops_init(void) {
  zivo_sv_auto_clear(&zivo_sv_ops_cb.autos, NULL);
  memset(&zivo_sv_ops_cb, 0, sizeof(zivo_sv_ops_cb));
  zivo_sv_owner_init(&zivo_sv_ops_cb.owner);
  zivo_sv_ops_asks_clear();
}

static BOOLEAN zivo_sv_ops_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_ops_cb.owner, client);
}

static void zivo_sv_ops_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

static void zivo_sv_ops_event(tZIVO_MSG_ID id, const UINT8 *p, UINT16 len) {
  zivo_sv_send_control_data_to_conn(zivo_sv_owner_conn(&zivo_sv_ops_cb.owner),
                                    (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), (UINT8 *)p, len);
}

/* Runs in the stack task: the event becomes the client's record, with copies of the names it
 * points to, before it goes to the server task. */
static void zivo_sv_ops_cback(tBTA_OPS_EVT event, tBTA_OPS *p_data) {
  UINT8 rec[ZIVO_OPS_EVT_LEN];
  memset(rec, 0, sizeof(rec));
  UINT16 len = ZIVO_OPS_EVT_LEN;
  if (p_data != NULL) {
    switch (event) {
      case BTA_OPS_ENABLE_EVT:
        rec[0] = p_data->status;
        break;
      case BTA_OPS_OPEN_EVT:
      case BTA_OPS_CLOSE_EVT:
        memcpy(rec, p_data->bd_addr, BD_ADDR_LEN);
        break;
      case BTA_OPS_PROGRESS_EVT:
        wr32(rec + ZIVO_OPS_PR_OBJ_SIZE, p_data->prog.obj_size);
        rec[ZIVO_OPS_PR_BYTES] = (UINT8)p_data->prog.bytes;
        rec[ZIVO_OPS_PR_BYTES + 1] = (UINT8)(p_data->prog.bytes >> 8);
        break;
      case BTA_OPS_OBJECT_EVT:
        zivo_sv_op_copy_name(rec, p_data->object.p_name);
        rec[ZIVO_OPS_OB_FORMAT] = p_data->object.format;
        break;
      case BTA_OPS_ACCESS_EVT:
        /* The object's type is not passed on. */
        zivo_sv_op_copy_name(rec, p_data->access.p_name);
        wr32(rec + ZIVO_OPS_AC_SIZE, p_data->access.size);
        strncpy((char *)rec + ZIVO_OPS_AC_DEV_NAME, (const char *)p_data->access.dev_name,
                ZIVO_OPS_AC_DEV_NAME_LEN - 2);
        memcpy(rec + ZIVO_OPS_AC_BD_ADDR, p_data->access.bd_addr, BD_ADDR_LEN);
        rec[ZIVO_OPS_AC_OPER] = p_data->access.oper;
        rec[ZIVO_OPS_AC_FORMAT] = p_data->access.format;
        break;
      default:
        break;
    }
  }
  APPL_TRACE_EVENT("zivo_sv_ops_cback: e=%d(%s) -> %d b", event, zivo_sv_ops_evt_code(event), len);
  /* One report per packet: while the server task is behind, they are summed. */
  static_assert(ZIVO_OPS_PR_OBJ_SIZE == 0 && ZIVO_OPS_PR_BYTES == 4, "progress record");
  if (event == BTA_OPS_PROGRESS_EVT)
    zivo_sv_progress_forward(ZIVO_SV_MODULE_OPS, event, rec, len, zivo_sv_progress_merge16);
  else
    zivo_sv_cback_forward(ZIVO_SV_MODULE_OPS, event, rec, len);
}

static void zivo_sv_ops_enable_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (zivo_sv_owner_taken(&zivo_sv_ops_cb.owner)) {
    APPL_TRACE_ERROR("zivo_sv_ops_enable_hdlr client old:%d, new:%d",
                     zivo_sv_ops_cb.owner.client_num, client);
    zivo_sv_ops_reply(client, ZIVO_OPS_MSGID_ENABLE_CMD, ZIVO_OP_ALREADY_OWNED);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_OPS_MSGID_ENABLE_CMD, length, ZIVO_OPS_ENABLE_LEN))
    return;
  char name[ZIVO_OPS_SERVICE_NAME_LEN + 1];
  memcpy(name, p + ZIVO_OPS_EN_SERVICE_NAME, ZIVO_OPS_SERVICE_NAME_LEN);
  name[ZIVO_OPS_SERVICE_NAME_LEN] = 0;
  /* Answered when the server reports it runs (in this task, so after the marks below); an
   * enable no buffer carried takes nothing. */
  if (BTA_OpsEnable(p[ZIVO_OPS_EN_SEC_MASK], p[ZIVO_OPS_EN_FORMATS], name, zivo_sv_ops_cback, FALSE,
                    0) != BTA_SUCCESS) {
    zivo_sv_ops_reply(client, ZIVO_OPS_MSGID_ENABLE_CMD, ZIVO_OP_NO_RESOURCES);
    return;
  }
  zivo_sv_owner_take(&zivo_sv_ops_cb.owner, client, TRUE);
  zivo_sv_ops_asks_clear();
  zivo_sv_ops_cb.api_fmt = p[ZIVO_OPS_EN_API_FMT];
}

static void zivo_sv_ops_access_resp_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_OPS_MSGID_ACCESS_CMD, length, ZIVO_OPS_ACCESS_LEN))
    return;
  tZIVO_OP_OPER oper = p[ZIVO_OPS_ACC_OPER];
  tZIVO_OP_ACCESS access = p[ZIVO_OPS_ACC_ACCESS];
  char name[ZIVO_OP_NAME_LEN];
  memcpy(name, p + ZIVO_OPS_ACC_NAME, ZIVO_OP_NAME_LEN - 1);
  name[ZIVO_OP_NAME_LEN - 1] = 0;
  tZIVO_STATUS status = ZIVO_SUCCESS;
  if (access == ZIVO_OP_ACCESS_AUTO_ON) {
    APPL_TRACE_EVENT("zivo_sv_ops_access_resp_hdlr AUTO");
    if (oper == ZIVO_OP_OPER_PUSH) {
      zivo_sv_ops_cb.auto_accept_push_flag = access;
      strcpy(zivo_sv_ops_cb.default_push_path, name);
    } else {
      zivo_sv_ops_cb.auto_accept_pull_flag = access;
      strcpy(zivo_sv_ops_cb.default_pull_object, name);
    }
  } else if (access == ZIVO_OP_ACCESS_AUTO_OFF) {
    APPL_TRACE_EVENT("zivo_sv_ops_access_resp_hdlr disable AUTO");
    if (oper == ZIVO_OP_OPER_PUSH)
      zivo_sv_ops_cb.auto_accept_push_flag = access;
    else
      zivo_sv_ops_cb.auto_accept_pull_flag = access;
  } else if (zivo_sv_ops_cb.asks.owed == 0 ||
             (zivo_sv_ops_cb.asks.owed == 1 && oper != zivo_sv_ops_cb.access_resp_pending)) {
    APPL_TRACE_ERROR("zivo_sv_ops_access_resp_hdlr Access response with no access pending");
    status = ZIVO_OPS_NO_ACCESS_PENDING;
  } else if (!zivo_sv_auto_flush(&zivo_sv_ops_cb.autos)) {
    /* The module's own answers still kept go first (the server takes answers in order): the
     * owner's stays owed and is asked again. */
    status = ZIVO_OP_NO_RESOURCES;
  } else if (!zivo_sv_asks_answer(&zivo_sv_ops_cb.asks)) {
    /* Its request was answered for the owner already (refused before an automatic answer). */
    APPL_TRACE_WARNING("zivo_sv_ops_access_resp_hdlr Access response to a request answered");
    status = ZIVO_OPS_NO_ACCESS_PENDING;
  } else {
    /* An answer to an earlier request (one that has ended) is passed on too: the server counts
     * it and drops it. */
    APPL_TRACE_EVENT("ACCESS oper:%x access:%x Name:%s", oper, access, name);
    status = ZIVO_OP_POSTED(BTA_OpsAccessRsp(oper, access, name));
    /* An answer no buffer carried is still owed: the owner answers again. */
    if (status != ZIVO_SUCCESS)
      zivo_sv_asks_put(&zivo_sv_ops_cb.asks);
  }
  zivo_sv_ops_reply(client, ZIVO_OPS_MSGID_ACCESS_CMD, status);
}

void zivo_sv_ops_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                             UINT16 length) {
  if (message_id < ZIVO_OPS_MSGID_ENABLE_CMD || message_id > ZIVO_OPS_MSGID_ACCESS_CMD) {
    APPL_TRACE_ERROR("zivo_sv_ops_client_hdlr other event");
    return;
  }
  if (message_id == ZIVO_OPS_MSGID_ENABLE_CMD) {
    zivo_sv_ops_enable_hdlr(client_num, p_buffer, length);
    return;
  }
  /* Every other request is the owner's alone. */
  if (!zivo_sv_ops_is_owner(client_num)) {
    zivo_sv_ops_reply(client_num, message_id, ZIVO_OP_NOT_OWNER);
    return;
  }
  switch (message_id) {
    case ZIVO_OPS_MSGID_DISABLE_CMD: {
      /* Answered at once: the owner hears nothing more of the session, which ends with the
       * server's DISABLE event. A disable no buffer carried leaves the session held as it was. */
      tZIVO_STATUS status = ZIVO_OP_POSTED(BTA_OpsDisable());
      if (status == ZIVO_SUCCESS)
        zivo_sv_owner_release(&zivo_sv_ops_cb.owner, FALSE);
      zivo_sv_ops_reply(client_num, message_id, status);
      break;
    }
    case ZIVO_OPS_MSGID_CLOSE_CMD:
      zivo_sv_ops_reply(client_num, message_id, ZIVO_OP_POSTED(BTA_OpsClose()));
      break;
    default:
      zivo_sv_ops_access_resp_hdlr(client_num, p_buffer, length);
      break;
  }
}

void zivo_sv_ops_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_ops_client_disconnected: c=%d", client_num);
  /* The session ends with the server's DISABLE event, which reaches nobody. */
  if (zivo_sv_owner_depart(&zivo_sv_ops_cb.owner, client_num, TRUE))
    zivo_sv_owner_post_end(&zivo_sv_ops_cb.owner, BTA_OpsDisable, TRUE);
}

/* An automatic answer while the owner still owes answers to earlier requests (they have ended:
 * a request is asked only once the last one has): those are given first, refused, so that the
 * server takes the answers in the order it asked, and the owner's late answers to them are then
 * refused. Answers no buffer carries are kept until one does: the server waits for them. */
static void zivo_sv_ops_auto_rsp(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char *p_name) {
  zivo_sv_auto_answer(&zivo_sv_ops_cb.autos, zivo_sv_asks_give(&zivo_sv_ops_cb.asks),
                      zivo_sv_ops_cb.access_resp_pending, BTA_OP_ACCESS_FORBID, oper, access,
                      p_name);
}

/* An access request the automatic answers cover: answered here, and the record says so; any
 * other is the owner's to answer. */
static void zivo_sv_ops_access_evt(UINT8 *rec) {
  tZIVO_OP_OPER oper = rec[ZIVO_OPS_AC_OPER];
  rec[ZIVO_OPS_AC_RESP_REQUIRED] = ZIVO_OP_ACCESS_REQUIRED;
  if (oper == ZIVO_OP_OPER_PUSH && zivo_sv_ops_cb.auto_accept_push_flag == ZIVO_OP_ACCESS_AUTO_ON) {
    /* The default folder and the object's name, joined as they are. */
    char path[ZIVO_OP_NAME_LEN];
    size_t fl = strlen(zivo_sv_ops_cb.default_push_path), nl = strlen((const char *)rec);
    BOOLEAN is_dir = FALSE;
    if (fl + nl < sizeof(path)) {
      memcpy(path, zivo_sv_ops_cb.default_push_path, fl);
      memcpy(path + fl, rec, nl + 1);
      if (zivo_sv_fs_access(path, ZIVO_SV_FS_ACC_RDWR, &is_dir) == ZIVO_SV_FS_FAIL) {
        /* Nothing is there: the file is made new, never over one placed meanwhile. */
        zivo_sv_ops_auto_rsp(ZIVO_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW_NEW, path);
        rec[ZIVO_OPS_AC_RESP_REQUIRED] = ZIVO_OP_ACCESS_ANSWERED;
      }
    }
    if (rec[ZIVO_OPS_AC_RESP_REQUIRED] != ZIVO_OP_ACCESS_ANSWERED) {
      APPL_TRACE_WARNING("OPP server ACCESS event: File system error");
      rec[ZIVO_OPS_AC_RESP_REQUIRED] = ZIVO_OP_ACCESS_AUTO_SKIPPED;
    }
  } else if (oper == ZIVO_OP_OPER_PULL &&
             zivo_sv_ops_cb.auto_accept_pull_flag == ZIVO_OP_ACCESS_AUTO_ON) {
    zivo_sv_ops_auto_rsp(ZIVO_OP_OPER_PULL, BTA_OP_ACCESS_ALLOW,
                         zivo_sv_ops_cb.default_pull_object);
    rec[ZIVO_OPS_AC_RESP_REQUIRED] = ZIVO_OP_ACCESS_ANSWERED;
  }
  if (rec[ZIVO_OPS_AC_RESP_REQUIRED] != ZIVO_OP_ACCESS_ANSWERED) {
    zivo_sv_ops_cb.access_resp_pending = oper;
    zivo_sv_asks_put(&zivo_sv_ops_cb.asks);
  }
}

void zivo_sv_bta_ops_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  UINT8 rec[ZIVO_OPS_EVT_LEN];
  memset(rec, 0, sizeof(rec));
  if (p_data != NULL)
    memcpy(rec, p_data, length < sizeof(rec) ? length : sizeof(rec));
  APPL_TRACE_EVENT("zivo_sv_ops_bta_hdlr event:%s (%d)", zivo_sv_ops_evt_code(event), event);
  tZIVO_CONN_ID conn;
  if (event == BTA_OPS_ENABLE_EVT) {
    if (!zivo_sv_owner_enabled(&zivo_sv_ops_cb.owner, &conn))
      return;
    APPL_TRACE_EVENT("OPP Enable Open event client:%d", zivo_sv_ops_cb.owner.client_num);
    zivo_sv_send_control_status_to_conn(conn, ZIVO_OPS_MSGID_ENABLE_CMD | ZIVO_MSGID_REPLY,
                                        rec[0] == BTA_OPS_OK ? ZIVO_SUCCESS : 1);
    /* A server that did not start reports no disable: the module is free for another try. */
    if (rec[0] != BTA_OPS_OK)
      zivo_sv_owner_ended(&zivo_sv_ops_cb.owner);
    return;
  }
  /* What comes before the session's enable is confirmed is the last session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_ops_cb.owner))
    return;
  BOOLEAN owned = zivo_sv_owner_conn(&zivo_sv_ops_cb.owner) != ZIVO_CONN_ID_NONE;
  switch (event) {
    case BTA_OPS_DISABLE_EVT:
      zivo_sv_owner_ended(&zivo_sv_ops_cb.owner);
      zivo_sv_ops_cb.access_resp_pending = 0;
      zivo_sv_ops_asks_clear();
      break;
    case BTA_OPS_OPEN_EVT:
      APPL_TRACE_EVENT("OPP Server Open event:");
      APPL_TRACE_EVENT("Remote bdaddr %02x:%02x:%02x:%02x:%02x:%02x", rec[0], rec[1], rec[2],
                       rec[3], rec[4], rec[5]);
      if (owned)
        zivo_sv_ops_event(ZIVO_OPS_MSGID_OPEN_EVT, rec, ZIVO_OPS_EVT_LEN);
      break;
    case BTA_OPS_PROGRESS_EVT:
      APPL_TRACE_EVENT("OPP Server progress event: %d/%d", rec[4] | (rec[5] << 8),
                       rec[0] | (rec[1] << 8) | (rec[2] << 16) | ((UINT32)rec[3] << 24));
      /* Kept while the client's socket is full. */
      if (owned)
        zivo_sv_send_control_progress_to_conn(
            zivo_sv_owner_conn(&zivo_sv_ops_cb.owner),
            (tZIVO_MSG_ID)(ZIVO_OPS_MSGID_PROGRESS_EVT | ZIVO_MSGID_EVENT), &zivo_sv_progress_fmt16,
            rec, ZIVO_OPS_EVT_LEN);
      break;
    case BTA_OPS_OBJECT_EVT:
      APPL_TRACE_EVENT("OPP server OBJECT event: %s %d", (const char *)rec,
                       rec[ZIVO_OPS_OB_FORMAT]);
      if (owned)
        zivo_sv_ops_event(ZIVO_OPS_MSGID_OBJECT_EVT, rec, ZIVO_OPS_EVT_LEN);
      break;
    case BTA_OPS_CLOSE_EVT: {
      APPL_TRACE_EVENT("OPP server CLOSE event");
      UINT8 status[2] = {0, 0};
      if (owned)
        zivo_sv_ops_event(ZIVO_OPS_MSGID_CLOSE_EVT, status, sizeof(status));
      break;
    }
    case BTA_OPS_ACCESS_EVT:
      APPL_TRACE_EVENT("OPP server ACCESS event: %s %d", (const char *)rec, rec[ZIVO_OPS_AC_OPER]);
      if (!owned)
        break;
      zivo_sv_ops_access_evt(rec);
      APPL_TRACE_EVENT("OPP server ACCESS event to client");
      zivo_sv_ops_event(ZIVO_OPS_MSGID_ACCESS_EVT, rec, ZIVO_OPS_EVT_LEN);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_ops_bta_hdlr: Unknown Event (0x%02x)...", event);
      break;
  }
}
