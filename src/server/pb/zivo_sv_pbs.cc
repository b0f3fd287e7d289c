/* The server PBS module: requests 800-805 of one owning client, the phonebook server's events
 * and call-outs turned into client events 806-814, and the objects and listing entries the
 * client writes on the PBS data channel read into the phonebook server's buffers. Late replies
 * and events go to the owner's connection as it was at enable. */
#include "server/pb/zivo_sv_pbs.h"

#include <string.h>

#include "bta/pb/bta_pbs_api.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "udrv/uipc.h"

// Ties one owning client to the phonebook server through a control block that holds the session's
// owner and at most one buffer waiting to be filled. Server events are flattened into byte records
// in the stack task, forwarded, and turned into client events in the server task. A data call-out
// stores the buffer and asks the client for data; the client's data response then reads the PBS
// channel into that buffer and hands it back. Enable has to come first, as the other requests are
// refused to a client that is not the owner, and events are dropped while the session has no
// confirmed connection.
tZIVO_SV_PBS_CB zivo_sv_pbs_cb;

// Used for trace text. An unknown code still gets a string, so the %s in the traces has something
// to print.
const char *zivo_sv_pbs_evt_code(UINT16 evt_code) {
  switch (evt_code) {
    case BTA_PBS_ENABLE_EVT:
      return "BTA_PBS_ENABLE_EVT";
    case BTA_PBS_OPEN_EVT:
      return "BTA_PBS_OPEN_EVT";
    case BTA_PBS_CLOSE_EVT:
      return "BTA_PBS_CLOSE_EVT";
    case BTA_PBS_AUTH_EVT:
      return "BTA_PBS_AUTH_EVT";
    case BTA_PBS_ACCESS_EVT:
      return "BTA_PBS_ACCESS_EVT";
    case BTA_PBS_OPER_CMPL_EVT:
      return "BTA_PBS_OPER_CMPL_EVT";
    default:
      return "unknown PBS event code";
  }
}

const char *zivo_sv_pbs_co_evt_code(UINT16 evt_code) {
  switch (evt_code) {
    case ZIVO_SV_PBS_CO_PULL_REQ:
      return "ZIVO_SV_PBS_CO_PULL_REQ";
    case ZIVO_SV_PBS_CO_DATA_REQ:
      return "ZIVO_SV_PBS_CO_DATA_REQ";
    case ZIVO_SV_PBS_CO_PB_INFO_REQ:
      return "ZIVO_SV_PBS_CO_PB_INFO_REQ";
    case ZIVO_SV_PBS_CO_RESET_NMC_REQ:
      return "ZIVO_SV_PBS_CO_RESET_NMC_REQ";
    default:
      return "unknown PBS co event code";
  }
}

/* The places the phonebook server waits to have filled are forgotten. */
static void zivo_sv_pbs_forget_places(void) {
  // The pointers are borrowed from the phonebook server, so they are dropped here and not freed.
  // With both NULL, a data response matches no place and reads nothing from the channel.
  zivo_sv_pbs_cb.p_data_buf = NULL;
  zivo_sv_pbs_cb.read_bytes = 0;
  zivo_sv_pbs_cb.p_vlist_entry = NULL;
}

/* The session ends: the module is free. */
static void zivo_sv_pbs_release(void) {
  // Ending the ownership lets another client enable. The places go with it, so a later session
  // cannot fill a buffer asked for in this one.
  zivo_sv_owner_ended(&zivo_sv_pbs_cb.owner);
  zivo_sv_pbs_forget_places();
}

void zivo_sv_pbs_init(void) {
  // The block is cleared before the owner is initialised; the other way round the memset would
  // wipe what zivo_sv_owner_init sets.
  memset(&zivo_sv_pbs_cb, 0, sizeof(zivo_sv_pbs_cb));
  zivo_sv_owner_init(&zivo_sv_pbs_cb.owner);
}

static BOOLEAN zivo_sv_pbs_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_pbs_cb.owner, client);
}

// Replies go to the client that asked, by its number and not through the owner, because refusals
// such as ZIVO_PBS_ALREADY_OWNED and ZIVO_PBS_NOT_OWNER must reach clients that do not hold the
// session.
static void zivo_sv_pbs_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

// Events go to the owner's connection and are dropped when there is none, so callers need no check
// of their own before sending.
static void zivo_sv_pbs_event(tZIVO_MSG_ID id, const UINT8 *p, UINT16 len) {
  tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_pbs_cb.owner);
  if (conn == ZIVO_CONN_ID_NONE)
    return;
  zivo_sv_send_control_data_to_conn(conn, (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), (UINT8 *)p, len);
}

/* Runs in the stack task: what the event points to is copied, in the client's record form,
 * before it goes to the server task. */
static void zivo_sv_pbs_cback(tBTA_PBS_EVT event, tBTA_PBS *p_data) {
  // One buffer serves every event, sized for the access record. It is zeroed first, so bytes an
  // event does not set reach the client as zero. The control block is not touched here, since this
  // runs outside the server task.
  UINT8 rec[ZIVO_PBS_ACCESS_EVT_LEN];
  UINT16 len = 0;
  memset(rec, 0, sizeof(rec));
  if (p_data != NULL) {
    switch (event) {
      case BTA_PBS_ENABLE_EVT:
        rec[0] = p_data->status;
        len = 1;
        break;
      case BTA_PBS_OPEN_EVT:
        memcpy(rec, p_data->open.bd_addr, BD_ADDR_LEN);
        zivo_pbs_put32(rec + ZIVO_PBS_OPEN_FEATURES, p_data->open.peer_features);
        len = ZIVO_PBS_OPEN_EVT_LEN;
        break;
      case BTA_PBS_AUTH_EVT: {
        // A missing user id counts as length 0 and a longer one is cut to the field. The length
        // byte reports the cut length, so the client never reads past the field.
        UINT8 n = p_data->auth.p_userid != NULL ? p_data->auth.userid_len : 0;
        if (n > ZIVO_PBS_AE_USERID_LEN)
          n = ZIVO_PBS_AE_USERID_LEN;
        if (n != 0)
          memcpy(rec, p_data->auth.p_userid, n);
        rec[ZIVO_PBS_AE_USERID_LEN_OFF] = n;
        rec[ZIVO_PBS_AE_REQUIRED] = p_data->auth.userid_required;
        len = ZIVO_PBS_AUTH_EVT_LEN;
        break;
      }
      case BTA_PBS_ACCESS_EVT:
        // At most ZIVO_PBS_NAME_LEN - 1 bytes are copied into a zeroed record, so the last byte of
        // the field stays 0 and the name ends within it. A NULL name is sent as an empty one.
        if (p_data->access.p_name != NULL)
          strncpy((char *)rec, p_data->access.p_name, ZIVO_PBS_NAME_LEN - 1);
        strncpy((char *)rec + ZIVO_PBS_AC_DEV_NAME, p_data->access.dev_name, BD_NAME_LEN);
        rec[ZIVO_PBS_AC_OPER] = p_data->access.oper;
        len = ZIVO_PBS_ACCESS_EVT_LEN;
        break;
      case BTA_PBS_OPER_CMPL_EVT:
        if (p_data->obj.p_name != NULL)
          strncpy((char *)rec, p_data->obj.p_name, ZIVO_PBS_NAME_LEN - 1);
        // The server's status is reduced to two client values: BTA_PBS_OK becomes ZIVO_SUCCESS and
        // anything else becomes ZIVO_PBS_FAIL.
        zivo_pbs_put16(rec + ZIVO_PBS_OB_STATUS,
                       p_data->obj.status == BTA_PBS_OK ? ZIVO_SUCCESS : ZIVO_PBS_FAIL);
        len = ZIVO_PBS_OBJECT_EVT_LEN;
        break;
      default:
        break;
    }
  }
  APPL_TRACE_EVENT("zivo_sv_pbs_cback: e=%d(%s) -> %d b", event, zivo_sv_pbs_evt_code(event), len);
  // An event that set no length, such as a close, is forwarded with NULL and length 0. The server
  // task then needs the event code alone.
  zivo_sv_cback_forward(ZIVO_SV_MODULE_PBS, event, len != 0 ? rec : NULL, len);
}

static void zivo_sv_pbs_enable_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  // Ownership is tested before the length, so a second enable gets ZIVO_PBS_ALREADY_OWNED whatever
  // its size, and the running session is left untouched.
  if (zivo_sv_owner_taken(&zivo_sv_pbs_cb.owner)) {
    zivo_sv_pbs_reply(client, ZIVO_PBS_MSGID_ENABLE_CMD, ZIVO_PBS_ALREADY_OWNED);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_PBS_MSGID_ENABLE_CMD, length, ZIVO_PBS_ENABLE_LEN))
    return;
  /* The client's strings end within their fields. */
  char name[ZIVO_PBS_SERVICE_NAME_LEN + 1];
  char root[ZIVO_PBS_ROOT_PATH_LEN + 1];
  char realm[ZIVO_PBS_REALM_LEN + 1];
  memcpy(name, p + ZIVO_PBS_EN_SERVICE_NAME, ZIVO_PBS_SERVICE_NAME_LEN);
  name[ZIVO_PBS_SERVICE_NAME_LEN] = 0;
  memcpy(root, p + ZIVO_PBS_EN_ROOT_PATH, ZIVO_PBS_ROOT_PATH_LEN);
  root[ZIVO_PBS_ROOT_PATH_LEN] = 0;
  // The realm goes to the server with its string length, not its field width: a field holding
  // "abc" followed by zeros is passed with length 3. A field without a zero is passed at its full
  // ZIVO_PBS_REALM_LEN.
  memcpy(realm, p + ZIVO_PBS_EN_REALM, ZIVO_PBS_REALM_LEN);
  realm[ZIVO_PBS_REALM_LEN] = 0;
  /* Answered when the server reports it runs (in this task, so after the marks below); an
   * enable no buffer carried takes nothing. */
  if (BTA_PbsEnable(p[ZIVO_PBS_EN_SEC_MASK], name, root, p[ZIVO_PBS_EN_AUTHEN] != 0,
                    (UINT8)strlen(realm), (const UINT8 *)realm, zivo_sv_pbs_cback, 0,
                    zivo_pbs_get32(p + ZIVO_PBS_EN_FEATURES),
                    p[ZIVO_PBS_EN_REPOSITORIES]) != BTA_SUCCESS) {
    zivo_sv_pbs_reply(client, ZIVO_PBS_MSGID_ENABLE_CMD, ZIVO_PBS_NO_RESOURCES);
    return;
  }
  // Taken only once the enable has been posted. From here other clients are refused, but events
  // stay blocked until BTA_PBS_ENABLE_EVT confirms the session.
  zivo_sv_owner_take(&zivo_sv_pbs_cb.owner, client, TRUE);
  zivo_sv_pbs_forget_places();
}

/* The status of a request to the server: no resources when no buffer carried it. */
static tZIVO_STATUS zivo_sv_pbs_posted(tBTA_STATUS posted) {
  return posted == BTA_SUCCESS ? ZIVO_SUCCESS : ZIVO_PBS_NO_RESOURCES;
}

// Answers the data request stored by zivo_sv_pbs_bta_co_evt_hdlr. The client must have written its
// bytes to the PBS channel before sending this, as the read happens here.
static void zivo_sv_pbs_data_rsp_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_PBS_MSGID_DATA_RSP_CMD, length, ZIVO_PBS_DATA_RSP_LEN))
    return;
  UINT8 oper = p[ZIVO_PBS_DR_OPER];
  UINT16 status = zivo_pbs_get16(p + ZIVO_PBS_DR_STATUS);
  BOOLEAN final = p[ZIVO_PBS_DR_FINAL] != 0;
  // The operation must fit the kind of place that waits. A listing answer while an object buffer
  // waits makes both flags false: nothing is read, the place is kept and the reply is
  // ZIVO_SUCCESS, because posted keeps its initial value.
  BOOLEAN data = (oper == BTA_PBS_OPER_PULL_PB || oper == BTA_PBS_OPER_PULL_VCARD_ENTRY) &&
                 zivo_sv_pbs_cb.p_data_buf != NULL;
  BOOLEAN list = oper == BTA_PBS_OPER_PULL_VCARD_LIST && zivo_sv_pbs_cb.p_vlist_entry != NULL;
  tBTA_STATUS posted = BTA_SUCCESS;
  if (data || list) {
    /* The answer's buffer is had before anything is read from the data channel: an answer no
     * buffer carried takes nothing of what the client wrote, and its place still waits for the
     * same answer again. */
    BT_HDR *p_msg = bta_pbs_ci_getbuf();
    if (p_msg == NULL) {
      posted = BTA_NO_RESOURCES;
    } else if (data) {
      // A non-zero client status skips the read, so the phonebook server is told of 0 bytes and
      // BTA_PBS_CO_FAIL. Otherwise n is what the channel gave, at most the read_bytes the server
      // asked for.
      UINT32 n = 0;
      if (status == 0)
        n = UIPC_Read(UIPC_CH_ID_PBS, NULL, zivo_sv_pbs_cb.p_data_buf, zivo_sv_pbs_cb.read_bytes);
      bta_pbs_ci_read_buf(p_msg, -1, (UINT16)n, status == 0 ? BTA_PBS_CO_OK : BTA_PBS_CO_FAIL,
                          final);
    } else {
      UINT16 count = 0;
      if (status == 0) {
        // read_bytes is the size of the whole batch in bytes, not a number of entries.
        UINT8 *p_buf = zivo_sv_pbs_cb.p_vlist_entry;
        UINT16 size = zivo_sv_pbs_cb.read_bytes;
        UINT32 n = UIPC_Read(UIPC_CH_ID_PBS, NULL, p_buf, size);
        /* Only whole records count; the rest of the batch reads as empty. */
        n -= n % ZIVO_PBS_VLIST_ENTRY_LEN;
        // If two whole records and 5 more bytes arrive, n is cut to two records and everything
        // after them is zeroed, including those 5 bytes. The loop then counts the records whose
        // first byte is not 0, so an empty record among them is not counted.
        memset(p_buf + n, 0, size - n);
        for (UINT32 off = 0; off < n; off += ZIVO_PBS_VLIST_ENTRY_LEN)
          if (p_buf[off] != 0)
            count++;
      }
      bta_pbs_ci_getvlist_buf(p_msg, status == 0 ? BTA_PBS_CO_OK : BTA_PBS_CO_FAIL, final, count);
    }
    // A place is used once. After the answer is posted the buffer is the phonebook server's again,
    // and a repeated response finds no place to write to.
    if (posted == BTA_SUCCESS)
      zivo_sv_pbs_forget_places();
  }
  zivo_sv_pbs_reply(client, ZIVO_PBS_MSGID_DATA_RSP_CMD, zivo_sv_pbs_posted(posted));
}

void zivo_sv_pbs_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_pbs_hdlr: msg=%d from %d", message_id, client_num);
  // The control flow below relies on this range: the default case of the switch takes any id in it
  // that has no case of its own. Ids outside it are only traced and get no reply.
  if (message_id < ZIVO_PBS_MSGID_ENABLE_CMD || message_id > ZIVO_PBS_MSGID_PB_INFO_CMD) {
    APPL_TRACE_ERROR("zivo_sv_pbs_hdlr: msg=%d unsupported", message_id);
    return;
  }
  // Enable is handled ahead of the owner check, since no client owns the module before it.
  if (message_id == ZIVO_PBS_MSGID_ENABLE_CMD) {
    zivo_sv_pbs_enable_hdlr(client_num, p_buffer, length);
    return;
  }
  if (!zivo_sv_pbs_is_owner(client_num)) {
    zivo_sv_pbs_reply(client_num, message_id, ZIVO_PBS_NOT_OWNER);
    return;
  }
  switch (message_id) {
    case ZIVO_PBS_MSGID_DISABLE_CMD:
      /* A disable no buffer carried leaves the session held as it was. */
      if (BTA_PbsDisable() != BTA_SUCCESS) {
        zivo_sv_pbs_reply(client_num, message_id, ZIVO_PBS_NO_RESOURCES);
        break;
      }
      /* Buffers the phonebook server frees at disable are never written. */
      zivo_sv_pbs_forget_places();
      // The disable is answered as soon as it is posted, without waiting for an event from the
      // server. The release then frees the module for the next enable.
      zivo_sv_pbs_reply(client_num, message_id, ZIVO_SUCCESS);
      zivo_sv_pbs_release();
      break;
    case ZIVO_PBS_MSGID_AUTH_RSP_CMD: {
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_PBS_AUTH_RSP_LEN))
        return;
      char password[ZIVO_PBS_AUTH_PASSWORD_LEN + 1];
      char userid[ZIVO_PBS_AUTH_USERID_LEN + 1];
      memcpy(password, p_buffer, ZIVO_PBS_AUTH_PASSWORD_LEN);
      password[ZIVO_PBS_AUTH_PASSWORD_LEN] = 0;
      memcpy(userid, p_buffer + ZIVO_PBS_AUTH_USERID, ZIVO_PBS_AUTH_USERID_LEN);
      userid[ZIVO_PBS_AUTH_USERID_LEN] = 0;
      // The status is kept in a variable so that the local copy of the password can be cleared
      // before the reply is sent.
      tZIVO_STATUS status = zivo_sv_pbs_posted(BTA_PbsAuthRsp(password, userid));
      memset(password, 0, sizeof(password));
      zivo_sv_pbs_reply(client_num, message_id, status);
      break;
    }
    case ZIVO_PBS_MSGID_ACCESS_RSP_CMD: {
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_PBS_ACCESS_RSP_LEN))
        return;
      char name[ZIVO_PBS_NAME_LEN + 1];
      memcpy(name, p_buffer + ZIVO_PBS_ACC_NAME, ZIVO_PBS_NAME_LEN);
      name[ZIVO_PBS_NAME_LEN] = 0;
      // The operation and access bytes are passed on as the client sent them. The name is a
      // terminated copy, because the field in the message may be full to its last byte.
      zivo_sv_pbs_reply(client_num, message_id,
                        zivo_sv_pbs_posted(BTA_PbsAccessRsp(p_buffer[ZIVO_PBS_ACC_OPER],
                                                            p_buffer[ZIVO_PBS_ACC_ACCESS], name)));
      break;
    }
    case ZIVO_PBS_MSGID_DATA_RSP_CMD:
      zivo_sv_pbs_data_rsp_hdlr(client_num, p_buffer, length);
      break;
    // With the other ids handled above, this is ZIVO_PBS_MSGID_PB_INFO_CMD. A new request id
    // inside the range needs its own case, or its message would be read here as phonebook
    // information.
    default: {
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_PBS_PB_INFO_LEN))
        return;
      UINT16 status = zivo_pbs_get16(p_buffer + ZIVO_PBS_PI_STATUS);
      // The version counters and database id are passed as pointers into the request buffer, while
      // the sizes and flags are passed by value.
      tBTA_STATUS posted = bta_pbs_ci_getpbinfo(
          p_buffer[ZIVO_PBS_PI_OPER], status == 0 ? BTA_PBS_CO_OK : BTA_PBS_CO_FAIL,
          zivo_pbs_get16(p_buffer + ZIVO_PBS_PI_PB_SIZE), p_buffer[ZIVO_PBS_PI_NEW_MISSED],
          p_buffer + ZIVO_PBS_PI_PRI_VER, p_buffer + ZIVO_PBS_PI_SEC_VER,
          p_buffer + ZIVO_PBS_PI_DB_ID);
      zivo_sv_pbs_reply(client_num, message_id, zivo_sv_pbs_posted(posted));
      break;
    }
  }
}

void zivo_sv_pbs_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_pbs_client_disconnected: c=%d", client_num);
  // A client that does not hold the session ends here, so its leaving disturbs neither the owner's
  // buffers nor the data channel.
  if (!zivo_sv_owner_depart(&zivo_sv_pbs_cb.owner, client_num, FALSE))
    return;
  // The places are dropped before the disable is posted, because the phonebook server frees those
  // buffers when it goes down.
  zivo_sv_pbs_forget_places();
  zivo_sv_owner_post_end(&zivo_sv_pbs_cb.owner, BTA_PbsDisable, FALSE);
  UIPC_Close(UIPC_CH_ID_PBS);
}

void zivo_sv_bta_pbs_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  UINT8 rec[ZIVO_PBS_ACCESS_EVT_LEN];
  memset(rec, 0, sizeof(rec));
  // The copy is bounded by the record, and a shorter or absent payload leaves the rest zero, so
  // the fixed-length events below are sent with defined bytes throughout.
  if (p_data != NULL)
    memcpy(rec, p_data, length < sizeof(rec) ? length : sizeof(rec));
  APPL_TRACE_EVENT("zivo_sv_bta_pbs_evt_hdlr: e=%d(%s)", event, zivo_sv_pbs_evt_code(event));
  tZIVO_CONN_ID conn;
  // Handled before the connection check below, which would drop it: until zivo_sv_owner_enabled
  // runs, the session is not confirmed. That call also supplies the connection for the late enable
  // reply.
  if (event == BTA_PBS_ENABLE_EVT) {
    if (!zivo_sv_owner_enabled(&zivo_sv_pbs_cb.owner, &conn))
      return;
    zivo_sv_send_control_status_to_conn(conn, ZIVO_PBS_MSGID_ENABLE_CMD | ZIVO_MSGID_REPLY,
                                        rec[0] == BTA_PBS_OK ? ZIVO_SUCCESS : ZIVO_PBS_FAIL);
    // A failed enable gives the module back after the reply is sent, so the client can try again
    // without a disable.
    if (rec[0] != BTA_PBS_OK)
      zivo_sv_pbs_release();
    return;
  }
  /* What comes outside a session, or before its enable is confirmed, is not this session's; a
   * close still ends the data channel. */
  if (zivo_sv_owner_conn(&zivo_sv_pbs_cb.owner) == ZIVO_CONN_ID_NONE) {
    if (event == BTA_PBS_CLOSE_EVT)
      UIPC_Close(UIPC_CH_ID_PBS);
    return;
  }
  switch (event) {
    case BTA_PBS_OPEN_EVT:
      // The channel is opened before the client hears of the connection, so it exists by the time
      // the client acts on the event.
      if (!UIPC_Open(UIPC_CH_ID_PBS, NULL)) {
        APPL_TRACE_ERROR("PBS server failed to create UIPC channel");
        break;
      }
      zivo_sv_pbs_event(ZIVO_PBS_MSGID_OPEN_EVT, rec, ZIVO_PBS_OPEN_EVT_LEN);
      break;
    case BTA_PBS_CLOSE_EVT:
      zivo_sv_pbs_forget_places();
      // The close event carries no data from the stack, so its client record is sent as zeros.
      memset(rec, 0, ZIVO_PBS_CLOSE_EVT_LEN);
      zivo_sv_pbs_event(ZIVO_PBS_MSGID_CLOSE_EVT, rec, ZIVO_PBS_CLOSE_EVT_LEN);
      UIPC_Close(UIPC_CH_ID_PBS);
      break;
    case BTA_PBS_AUTH_EVT:
      zivo_sv_pbs_event(ZIVO_PBS_MSGID_AUTH_EVT, rec, ZIVO_PBS_AUTH_EVT_LEN);
      break;
    case BTA_PBS_ACCESS_EVT:
      // The name is ended once more here, since the trace reads it as a string.
      rec[ZIVO_PBS_NAME_LEN - 1] = 0;
      APPL_TRACE_EVENT("    file name: %s", (const char *)rec);
      zivo_sv_pbs_event(ZIVO_PBS_MSGID_ACCESS_EVT, rec, ZIVO_PBS_ACCESS_EVT_LEN);
      break;
    case BTA_PBS_OPER_CMPL_EVT:
      rec[ZIVO_PBS_NAME_LEN - 1] = 0;
      APPL_TRACE_EVENT("PBS Oper cmpl event: %s %d", (const char *)rec,
                       zivo_pbs_get16(rec + ZIVO_PBS_OB_STATUS));
      zivo_sv_pbs_event(ZIVO_PBS_MSGID_OPER_CMPL_EVT, rec, ZIVO_PBS_OBJECT_EVT_LEN);
      break;
    default:
      break;
  }
}

void zivo_sv_pbs_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  APPL_TRACE_EVENT("zivo_sv_bta_pbs_co_evt_hdlr: e=%d(%s)", event, zivo_sv_pbs_co_evt_code(event));
  /* Requests of a phonebook server that no owner runs are not answered: it is going down. */
  if (zivo_sv_owner_conn(&zivo_sv_pbs_cb.owner) == ZIVO_CONN_ID_NONE)
    return;
  // The payload follows the forward header, and hdr.len gives its length.
  const UINT8 *p = (const UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE;
  UINT16 len = p_msg->hdr.len;
  switch (event) {
    case ZIVO_SV_PBS_CO_PULL_REQ:
      if (len >= ZIVO_PBS_PULL_EVT_LEN)
        zivo_sv_pbs_event(ZIVO_PBS_MSGID_PULL_EVT, p, ZIVO_PBS_PULL_EVT_LEN);
      break;
    case ZIVO_SV_PBS_CO_DATA_REQ: {
      if (len < sizeof(tZIVO_SV_PBS_CO_DATA_REQ))
        break;
      tZIVO_SV_PBS_CO_DATA_REQ req;
      // The record is copied into a local structure, so its fields are read with proper alignment
      // wherever the payload lies in the message.
      memcpy(&req, p, sizeof(req));
      // One request is outstanding at a time: setting one pointer clears the other, and both share
      // read_bytes. A new request therefore replaces the place of an earlier unanswered one.
      if (req.rec[ZIVO_PBS_DQ_OPER] == BTA_PBS_OPER_PULL_VCARD_LIST) {
        zivo_sv_pbs_cb.p_vlist_entry = req.p_buf;
        zivo_sv_pbs_cb.p_data_buf = NULL;
      } else {
        zivo_sv_pbs_cb.p_data_buf = req.p_buf;
        zivo_sv_pbs_cb.p_vlist_entry = NULL;
      }
      zivo_sv_pbs_cb.read_bytes = req.nbytes;
      // Sent after the place is stored, so the client's data response finds it. Only the record
      // part goes out; the buffer pointer stays in the server.
      zivo_sv_pbs_event(ZIVO_PBS_MSGID_DATA_REQ_EVT, req.rec, ZIVO_PBS_DATA_REQ_EVT_LEN);
      break;
    }
    case ZIVO_SV_PBS_CO_PB_INFO_REQ:
      if (len >= ZIVO_PBS_PB_INFO_EVT_LEN)
        zivo_sv_pbs_event(ZIVO_PBS_MSGID_GET_PB_INFO_EVT, p, ZIVO_PBS_PB_INFO_EVT_LEN);
      break;
    case ZIVO_SV_PBS_CO_RESET_NMC_REQ:
      zivo_sv_pbs_event(ZIVO_PBS_MSGID_RESET_NMC_EVT, p, ZIVO_PBS_RESET_NMC_EVT_LEN);
      break;
    default:
      break;
  }
}
