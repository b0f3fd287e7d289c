/* The server FTS module: requests 500-504 of one owning client, the file transfer server's
 * events turned into client events 505-512 and late replies, and the automatic answers of an
 * auto-accept mask. Late replies and events go to the owner's connection as it was at enable. A
 * session runs from the enable to the server's DISABLE event: nobody takes the module before
 * the last session's. */
#include "server/ft/zivo_sv_fts.h"

#include <string.h>

#include "bta/fs/bta_fs_co.h"
#include "bta/ft/bta_ft_api.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"

tZIVO_SV_FTS_CB zivo_sv_fts_cb;

const char *zivo_sv_fts_evt_code(UINT16 event) {
  switch (event) {
    case BTA_FTS_ENABLE_EVT:
      return "BTA_FTS_ENABLE_EVT";
    case BTA_FTS_OPEN_EVT:
      return "BTA_FTS_OPEN_EVT";
    case BTA_FTS_CLOSE_EVT:
      return "BTA_FTS_CLOSE_EVT";
    case BTA_FTS_AUTH_EVT:
      return "BTA_FTS_AUTH_EVT";
    case BTA_FTS_ACCESS_EVT:
      return "BTA_FTS_ACCESS_EVT";
    case BTA_FTS_PROGRESS_EVT:
      return "BTA_FTS_PROGRESS_EVT";
    case BTA_FTS_PUT_CMPL_EVT:
      return "BTA_FTS_PUT_CMPL_EVT";
    case BTA_FTS_GET_CMPL_EVT:
      return "BTA_FTS_GET_CMPL_EVT";
    case BTA_FTS_DEL_CMPL_EVT:
      return "BTA_FTS_DEL_CMPL_EVT";
    case BTA_FTS_DISABLE_EVT:
      return "BTA_FTS_DISABLE_EVT";
    default:
      APPL_TRACE_ERROR("zivo_sv_fts_evt_code: e=%d unsupported", event);
      return "";
  }
}

static void wr32(UINT8 *p, UINT32 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  p[2] = (UINT8)(v >> 16);
  p[3] = (UINT8)(v >> 24);
}

/* An answer to the server: TRUE when a buffer carried it. */
static BOOLEAN zivo_sv_fts_access_rsp(UINT8 oper, UINT8 access, const char *p_name) {
  return BTA_FtsAccessRsp(oper, access, p_name) == BTA_SUCCESS;
}

/* A session starts or ends: no answer is owed to the server any more. */
static void zivo_sv_fts_asks_clear(void) {
  memset(&zivo_sv_fts_cb.asks, 0, sizeof(zivo_sv_fts_cb.asks));
  zivo_sv_auto_clear(&zivo_sv_fts_cb.autos, zivo_sv_fts_access_rsp);
}

void zivo_sv_fts_init(void) {
  zivo_sv_auto_clear(&zivo_sv_fts_cb.autos, NULL);
  memset(&zivo_sv_fts_cb, 0, sizeof(zivo_sv_fts_cb));
  zivo_sv_owner_init(&zivo_sv_fts_cb.owner);
  zivo_sv_fts_asks_clear();
}

static BOOLEAN zivo_sv_fts_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_fts_cb.owner, client);
}

static void zivo_sv_fts_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

static void zivo_sv_fts_late_reply(tZIVO_CONN_ID conn, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_conn(conn, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

static void zivo_sv_fts_event(tZIVO_MSG_ID id, const UINT8 *p, UINT16 len) {
  zivo_sv_send_control_data_to_conn(zivo_sv_owner_conn(&zivo_sv_fts_cb.owner),
                                    (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), (UINT8 *)p, len);
}

/* Runs in the stack task: what the event points to is copied before it goes to the server
 * task. */
static void zivo_sv_fts_cback(tBTA_FTS_EVT event, tBTA_FTS *p_data) {
  UINT8 rec[ZIVO_FTS_ACCESS_EVT_LEN];
  UINT16 len = 0;
  memset(rec, 0, sizeof(rec));
  if (p_data != NULL) {
    switch (event) {
      case BTA_FTS_AUTH_EVT: {
        UINT8 n = p_data->auth.userid_len;
        if (n > ZIVO_FTS_AE_USERID_LEN)
          n = ZIVO_FTS_AE_USERID_LEN;
        if (p_data->auth.p_userid == NULL)
          n = 0;
        if (n != 0)
          memcpy(rec, p_data->auth.p_userid, n);
        rec[ZIVO_FTS_AE_USERID_LEN_OFF] = n;
        rec[ZIVO_FTS_AE_REQUIRED_OFF] = p_data->auth.userid_required;
        len = ZIVO_FTS_AUTH_FWD_LEN;
        break;
      }
      case BTA_FTS_ACCESS_EVT:
        if (p_data->access.p_name != NULL)
          strncpy((char *)rec, p_data->access.p_name, ZIVO_FTS_AC_NAME_LEN - 1);
        wr32(rec + ZIVO_FTS_AC_SIZE, p_data->access.size);
        strncpy((char *)rec + ZIVO_FTS_AC_DEV_NAME, (const char *)p_data->access.dev_name,
                ZIVO_FTS_AC_DEV_NAME_LEN - 1);
        rec[ZIVO_FTS_AC_OPER] = p_data->access.oper;
        memcpy(rec + ZIVO_FTS_AC_BD_ADDR, p_data->access.bd_addr, BD_ADDR_LEN);
        len = ZIVO_FTS_ACCESS_EVT_LEN;
        break;
      case BTA_FTS_PUT_CMPL_EVT:
      case BTA_FTS_GET_CMPL_EVT:
      case BTA_FTS_DEL_CMPL_EVT:
        if (p_data->obj.p_name != NULL)
          strncpy((char *)rec, p_data->obj.p_name, ZIVO_FTS_AC_NAME_LEN - 1);
        rec[ZIVO_FTS_OB_STATUS] = p_data->obj.status;
        len = ZIVO_FTS_OBJECT_EVT_LEN;
        break;
      default:
        len = sizeof(tBTA_FTS);
        memcpy(rec, p_data, len);
        break;
    }
  }
  APPL_TRACE_EVENT("zivo_sv_fts_cback event: %d(%s) -> %d b", event, zivo_sv_fts_evt_code(event),
                   len);
  /* One report per packet: while the server task is behind, they are summed. */
  if (event == BTA_FTS_PROGRESS_EVT && p_data != NULL)
    zivo_sv_progress_rec_forward(ZIVO_SV_MODULE_FTS, event, p_data->prog.file_size,
                                 p_data->prog.bytes);
  else
    zivo_sv_cback_forward(ZIVO_SV_MODULE_FTS, event, len != 0 ? rec : NULL, len);
}

static void zivo_sv_fts_enable_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (zivo_sv_owner_taken(&zivo_sv_fts_cb.owner)) {
    zivo_sv_fts_reply(client, ZIVO_FTS_MSGID_ENABLE_CMD, ZIVO_FTS_ALREADY_OWNED);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_FTS_MSGID_ENABLE_CMD, length, ZIVO_FTS_ENABLE_LEN))
    return;
  /* The client's strings end within their fields. */
  char name[ZIVO_FTS_SERVICE_NAME_LEN + 1];
  char root[ZIVO_FTS_ROOT_PATH_LEN];
  char realm[ZIVO_FTS_REALM_LEN + 1];
  memcpy(name, p + ZIVO_FTS_EN_SERVICE_NAME, ZIVO_FTS_SERVICE_NAME_LEN);
  name[ZIVO_FTS_SERVICE_NAME_LEN] = 0;
  memcpy(root, p + ZIVO_FTS_EN_ROOT_PATH, ZIVO_FTS_ROOT_PATH_LEN - 1);
  root[ZIVO_FTS_ROOT_PATH_LEN - 1] = 0;
  memcpy(realm, p + ZIVO_FTS_EN_REALM, ZIVO_FTS_REALM_LEN);
  realm[ZIVO_FTS_REALM_LEN] = 0;
  BOOLEAN is_dir = FALSE, made = FALSE;
  if (bta_fs_co_access(root, BTA_FS_ACC_READ, &is_dir, 0) != BTA_FS_CO_OK || !is_dir) {
    if (bta_fs_co_mkdir(root, 0) != BTA_FS_CO_OK) {
      APPL_TRACE_ERROR("FTS cannot be enabled: directory creation failure [%s]", root);
      zivo_sv_fts_reply(client, ZIVO_FTS_MSGID_ENABLE_CMD, ZIVO_SEND_FAIL);
      return;
    }
    made = TRUE;
  }
  /* Answered when the server reports it runs (in this task, so after the marks below); an
   * enable no buffer carried takes nothing, and the root folder it made goes again (as it goes
   * when the server reports it could not start). */
  if (BTA_FtsEnable(p[ZIVO_FTS_EN_SEC_MASK], name, root, p[ZIVO_FTS_EN_AUTHEN] != 0,
                    (UINT8)strlen(realm), (const UINT8 *)realm, zivo_sv_fts_cback,
                    0) != BTA_SUCCESS) {
    if (made)
      bta_fs_co_rmdir(root, 0);
    zivo_sv_fts_reply(client, ZIVO_FTS_MSGID_ENABLE_CMD, ZIVO_FTS_NO_RESOURCES);
    return;
  }
  zivo_sv_fts_cb.auto_accept_enabled = FALSE;
  zivo_sv_fts_asks_clear();
  zivo_sv_owner_take(&zivo_sv_fts_cb.owner, client, TRUE);
  strcpy(zivo_sv_fts_cb.current_path, root);
  zivo_sv_fts_cb.root_made = made;
}

/* The status of a request to the server: no resources when no buffer carried it. */
static tZIVO_STATUS zivo_sv_fts_posted(tBTA_STATUS posted) {
  return posted == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_FTS_NO_RESOURCES;
}

static void zivo_sv_fts_auth_resp_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_FTS_MSGID_AUTH_RSP_CMD, length, ZIVO_FTS_AUTH_RSP_LEN))
    return;
  char password[ZIVO_FTS_AUTH_PASSWORD_LEN + 1];
  char userid[ZIVO_FTS_AUTH_USERID_LEN + 1];
  memcpy(password, p, ZIVO_FTS_AUTH_PASSWORD_LEN);
  password[ZIVO_FTS_AUTH_PASSWORD_LEN] = 0;
  memcpy(userid, p + ZIVO_FTS_AUTH_PASSWORD_LEN, ZIVO_FTS_AUTH_USERID_LEN);
  userid[ZIVO_FTS_AUTH_USERID_LEN] = 0;
  tZIVO_STATUS status = zivo_sv_fts_posted(BTA_FtsAuthRsp(password, userid));
  memset(password, 0, sizeof(password));
  zivo_sv_fts_reply(client, ZIVO_FTS_MSGID_AUTH_RSP_CMD, status);
}

static BOOLEAN zivo_sv_fts_auto_covers(UINT8 oper);
static tBTA_FT_ACCESS zivo_sv_fts_mask_access(UINT8 oper);

static void zivo_sv_fts_access_resp_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_FTS_MSGID_ACCESS_CMD, length, ZIVO_FTS_ACCESS_LEN))
    return;
  tZIVO_FT_ACCESS_MASK mask = p[ZIVO_FTS_ACC_MASK];
  tZIVO_STATUS status = ZIVO_SUCCESS;
  /* A request refused for no resources leaves the automatic answers as they were. */
  BOOLEAN was_enabled = zivo_sv_fts_cb.auto_accept_enabled;
  tZIVO_FT_ACCESS_MASK was_mask = zivo_sv_fts_cb.auto_acccept_mask;
  /* The module's own answers still kept go first: the server takes answers in order. */
  if (!zivo_sv_auto_flush(&zivo_sv_fts_cb.autos)) {
    status = ZIVO_FTS_NO_RESOURCES;
  } else if (mask & ZIVO_FT_ACCESS_MASK_SET) {
    zivo_sv_fts_cb.auto_accept_enabled = TRUE;
    zivo_sv_fts_cb.auto_acccept_mask = mask;
    /* The requests the client was asked and leaves unanswered are answered by the mask (an
     * operation it has no bit for is refused): the server counts an answer for each. The client
     * owes nothing after that. When an answer finds no buffer, those posted stay given and the
     * rest stay owed by the client. */
    UINT8 given = zivo_sv_fts_cb.asks.given;
    UINT8 n = zivo_sv_asks_give(&zivo_sv_fts_cb.asks), k = 0;
    while (k < n &&
           BTA_FtsAccessRsp(zivo_sv_fts_cb.last_oper,
                            zivo_sv_fts_mask_access(zivo_sv_fts_cb.last_oper), "") == BTA_SUCCESS)
      k++;
    if (k == n) {
      memset(&zivo_sv_fts_cb.asks, 0, sizeof(zivo_sv_fts_cb.asks));
    } else {
      zivo_sv_fts_cb.asks.given = (UINT8)(given + k);
      status = ZIVO_FTS_NO_RESOURCES;
    }
  } else {
    zivo_sv_fts_cb.auto_accept_enabled = FALSE;
    /* An answer the client owes goes to the server; one given for it already is dropped. */
    if (zivo_sv_asks_answer(&zivo_sv_fts_cb.asks)) {
      char name[ZIVO_FTS_ACC_NAME_LEN + 1];
      memcpy(name, p + ZIVO_FTS_ACC_NAME, ZIVO_FTS_ACC_NAME_LEN);
      name[ZIVO_FTS_ACC_NAME_LEN] = 0;
      status =
          zivo_sv_fts_posted(BTA_FtsAccessRsp(p[ZIVO_FTS_ACC_OPER], p[ZIVO_FTS_ACC_ACCESS], name));
      /* An answer no buffer carried is still owed: the client answers again. */
      if (status != ZIVO_SUCCESS)
        zivo_sv_asks_put(&zivo_sv_fts_cb.asks);
    }
  }
  if (status != ZIVO_SUCCESS) {
    zivo_sv_fts_cb.auto_accept_enabled = was_enabled;
    zivo_sv_fts_cb.auto_acccept_mask = was_mask;
  }
  zivo_sv_fts_reply(client, ZIVO_FTS_MSGID_ACCESS_CMD, status);
}

void zivo_sv_fts_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_fts_hdlr: msg=%d from %d", message_id, client_num);
  if (message_id < ZIVO_FTS_MSGID_ENABLE_CMD || message_id > ZIVO_FTS_MSGID_ACCESS_CMD) {
    APPL_TRACE_ERROR("zivo_sv_fts_hdlr: msg=%d unsupported", message_id);
    zivo_sv_fts_reply(client_num, message_id, ZIVO_MSG_ID_NOT_SUPPORTED);
    return;
  }
  if (message_id == ZIVO_FTS_MSGID_ENABLE_CMD) {
    zivo_sv_fts_enable_hdlr(client_num, p_buffer, length);
    return;
  }
  /* Every other request is the owner's alone. */
  if (!zivo_sv_fts_is_owner(client_num)) {
    zivo_sv_fts_reply(client_num, message_id, ZIVO_FTS_NOT_OWNER);
    return;
  }
  switch (message_id) {
    case ZIVO_FTS_MSGID_DISABLE_CMD: {
      /* Answered at once and again when the server has stopped, which ends the session. A
       * disable no buffer carried leaves the session held as it was. */
      tZIVO_STATUS status = ZIVO_SUCCESS;
      if (!zivo_sv_owner_releasing(&zivo_sv_fts_cb.owner)) {
        status = zivo_sv_fts_posted(BTA_FtsDisable());
        if (status == ZIVO_SUCCESS)
          zivo_sv_owner_release(&zivo_sv_fts_cb.owner, TRUE);
      }
      zivo_sv_fts_reply(client_num, message_id, status);
      break;
    }
    case ZIVO_FTS_MSGID_CLOSE_CMD:
      zivo_sv_fts_reply(client_num, message_id, zivo_sv_fts_posted(BTA_FtsClose()));
      break;
    case ZIVO_FTS_MSGID_AUTH_RSP_CMD:
      zivo_sv_fts_auth_resp_hdlr(client_num, p_buffer, length);
      break;
    default:
      zivo_sv_fts_access_resp_hdlr(client_num, p_buffer, length);
      break;
  }
}

void zivo_sv_fts_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_fts_client_disconnected: c=%d", client_num);
  /* The session ends with the server's DISABLE event, which reaches nobody. */
  if (zivo_sv_owner_depart(&zivo_sv_fts_cb.owner, client_num, TRUE))
    zivo_sv_owner_post_end(&zivo_sv_fts_cb.owner, BTA_FtsDisable, TRUE);
}

/* Whether the automatic answers cover `oper`. */
static BOOLEAN zivo_sv_fts_auto_covers(UINT8 oper) {
  if (!zivo_sv_fts_cb.auto_accept_enabled)
    return FALSE;
  if (oper < BTA_FT_OPER_PUT || oper > BTA_FT_OPER_MK_DIR) {
    APPL_TRACE_WARNING("zivo_sv_bta_fts_evt_hdlr: Unknown Operation (0x%02x)", oper);
    return FALSE;
  }
  return TRUE;
}

/* The mask's answer to an operation: its bit's, refused when the mask does not cover it. */
static tBTA_FT_ACCESS zivo_sv_fts_mask_access(UINT8 oper) {
  if (!zivo_sv_fts_auto_covers(oper))
    return BTA_FT_ACCESS_FORBID;
  UINT8 bit = (UINT8)(1 << (oper - BTA_FT_OPER_PUT));
  return (zivo_sv_fts_cb.auto_acccept_mask & bit) ? BTA_FT_ACCESS_ALLOW : BTA_FT_ACCESS_FORBID;
}

/* An access request the auto-accept mask answers: TRUE when answered. The answers the client
 * owes to earlier requests (they have ended: a request is asked only once the last one has) are
 * given first, refused, so that the server takes the answers in the order it asked; the
 * client's late answers to them are then dropped. An answer no buffer carries is kept until one
 * does: no client asked for it, and the server waits for it. */
static BOOLEAN zivo_sv_fts_auto_answer(UINT8 oper, const char *p_name) {
  if (!zivo_sv_fts_auto_covers(oper))
    return FALSE;
  tBTA_FT_ACCESS access = zivo_sv_fts_mask_access(oper);
  APPL_TRACE_EVENT(access == BTA_FT_ACCESS_ALLOW
                       ? "FTP Server Access event => Automatically ALLOWED"
                       : "FTP Server Access event => Automatically DISALLOWED");
  UINT8 refused = zivo_sv_asks_give(&zivo_sv_fts_cb.asks);
  zivo_sv_auto_answer(&zivo_sv_fts_cb.autos, refused, zivo_sv_fts_cb.last_oper,
                      BTA_FT_ACCESS_FORBID, oper, access, p_name);
  return TRUE;
}

void zivo_sv_bta_fts_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  UINT8 rec[ZIVO_FTS_ACCESS_EVT_LEN];
  memset(rec, 0, sizeof(rec));
  if (p_data != NULL)
    memcpy(rec, p_data, length < sizeof(rec) ? length : sizeof(rec));
  APPL_TRACE_EVENT("zivo_sv_bta_fts_evt_hdlr event:%s (%d)", zivo_sv_fts_evt_code(event), event);
  tZIVO_CONN_ID conn;
  if (event == BTA_FTS_ENABLE_EVT) {
    if (!zivo_sv_owner_enabled(&zivo_sv_fts_cb.owner, &conn))
      return;
    tBTA_FTS data;
    memcpy(&data, rec, sizeof(data));
    if (data.status == BTA_FTS_OK) {
      zivo_sv_fts_late_reply(conn, ZIVO_FTS_MSGID_ENABLE_CMD, ZIVO_SUCCESS);
    } else {
      /* Nothing runs, and no disable will be reported: the session ends here, and the root
       * folder its enable made goes again. */
      if (zivo_sv_fts_cb.root_made)
        bta_fs_co_rmdir(zivo_sv_fts_cb.current_path, 0);
      zivo_sv_fts_late_reply(conn, ZIVO_FTS_MSGID_ENABLE_CMD, ZIVO_SEND_FAIL);
      zivo_sv_owner_ended(&zivo_sv_fts_cb.owner);
    }
    return;
  }
  /* No session starts before the last one's DISABLE event: what comes is this session's, sent
   * to its owner while there is one. */
  BOOLEAN owned = zivo_sv_owner_conn(&zivo_sv_fts_cb.owner) != ZIVO_CONN_ID_NONE;
  switch (event) {
    case BTA_FTS_OPEN_EVT:
    case BTA_FTS_CLOSE_EVT:
      APPL_TRACE_EVENT(event == BTA_FTS_OPEN_EVT ? "FTP Server Open event:"
                                                 : "FTP Server close event");
      if (owned)
        zivo_sv_fts_event(
            event == BTA_FTS_OPEN_EVT ? ZIVO_FTS_MSGID_OPEN_EVT : ZIVO_FTS_MSGID_CLOSE_EVT, rec,
            ZIVO_FTS_ADDR_EVT_LEN);
      break;
    case BTA_FTS_AUTH_EVT:
      APPL_TRACE_EVENT("FTP Server Auth event:");
      /* The user id is cut to 19 characters and terminated. */
      if (rec[ZIVO_FTS_AE_USERID_LEN_OFF] > ZIVO_FTS_AE_USERID_LEN - 1)
        rec[ZIVO_FTS_AE_USERID_LEN_OFF] = ZIVO_FTS_AE_USERID_LEN - 1;
      rec[ZIVO_FTS_AE_USERID_LEN - 1] = 0;
      zivo_sv_fts_event(ZIVO_FTS_MSGID_AUTH_EVT, rec, ZIVO_FTS_AUTH_EVT_LEN);
      break;
    case BTA_FTS_ACCESS_EVT: {
      APPL_TRACE_EVENT("FTP Server Access event");
      rec[ZIVO_FTS_AC_NAME_LEN - 1] = 0;
      BOOLEAN answered = zivo_sv_fts_auto_answer(rec[ZIVO_FTS_AC_OPER], (const char *)rec);
      rec[ZIVO_FTS_AC_RESP_REQUIRED] = answered ? 0 : 1;
      if (!answered && owned) {
        zivo_sv_fts_cb.last_oper = rec[ZIVO_FTS_AC_OPER];
        zivo_sv_asks_put(&zivo_sv_fts_cb.asks);
      }
      zivo_sv_fts_event(ZIVO_FTS_MSGID_ACCESS_EVT, rec, ZIVO_FTS_ACCESS_EVT_LEN);
      break;
    }
    case BTA_FTS_PROGRESS_EVT:
      /* Forwarded as the client's record; kept while the client's socket is full. */
      static_assert(ZIVO_FTS_PROGRESS_EVT_LEN == ZIVO_SV_PROGRESS_REC_LEN, "progress record");
      APPL_TRACE_EVENT("FTP Progress event: %u/%u",
                       (unsigned)(rec[4] | rec[5] << 8 | rec[6] << 16 | (UINT32)rec[7] << 24),
                       (unsigned)(rec[0] | rec[1] << 8 | rec[2] << 16 | (UINT32)rec[3] << 24));
      if (owned && length == ZIVO_SV_PROGRESS_REC_LEN)
        zivo_sv_send_control_progress_to_conn(
            zivo_sv_owner_conn(&zivo_sv_fts_cb.owner),
            (tZIVO_MSG_ID)(ZIVO_FTS_MSGID_PROGRESS_EVT | ZIVO_MSGID_EVENT), &zivo_sv_progress_fmt32,
            rec, ZIVO_FTS_PROGRESS_EVT_LEN);
      break;
    case BTA_FTS_PUT_CMPL_EVT:
    case BTA_FTS_GET_CMPL_EVT:
    case BTA_FTS_DEL_CMPL_EVT: {
      rec[ZIVO_FTS_AC_NAME_LEN - 1] = 0;
      tZIVO_MSG_ID id = event == BTA_FTS_PUT_CMPL_EVT   ? ZIVO_FTS_MSGID_PUT_CMPL_EVT
                        : event == BTA_FTS_GET_CMPL_EVT ? ZIVO_FTS_MSGID_GET_CMPL_EVT
                                                        : ZIVO_FTS_MSGID_DEL_CMPL_EVT;
      APPL_TRACE_EVENT(event == BTA_FTS_PUT_CMPL_EVT   ? "FTP Put event: %s %d"
                       : event == BTA_FTS_GET_CMPL_EVT ? "FTP Get event: %s %d"
                                                       : "FTP Del event: %s %d",
                       (const char *)rec, rec[ZIVO_FTS_OB_STATUS]);
      if (owned)
        zivo_sv_fts_event(id, rec, ZIVO_FTS_OBJECT_EVT_LEN);
      break;
    }
    case BTA_FTS_DISABLE_EVT:
      /* The session's end: the owner that asked to disable hears it, a departed one nobody. */
      conn = zivo_sv_owner_ended(&zivo_sv_fts_cb.owner);
      zivo_sv_fts_cb.auto_accept_enabled = FALSE;
      zivo_sv_fts_asks_clear();
      zivo_sv_fts_late_reply(conn, ZIVO_FTS_MSGID_DISABLE_CMD, ZIVO_SUCCESS);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_bta_fts_evt_hdlr: Unknown Event (0x%02x)...", event);
      break;
  }
}
