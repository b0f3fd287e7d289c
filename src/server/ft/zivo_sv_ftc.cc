/* The server FTC module: requests 550-564 of one owning client become calls of the file transfer
 * client; its events become client events 565-580, sent to the owner's connection as it was at
 * enable. Folder listings go to the client as raw XML chunks or as entry names parsed from the
 * whole listing, whatever responses it spans. */
#include "server/ft/zivo_sv_ftc.h"

#include <string.h>

#include "bta/ft/bta_ft_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"

tZIVO_SV_FTC_CB zivo_sv_ftc_cb;

/* A listing event as forwarded: this head, then the data. */
typedef struct {
  UINT16 len;
  UINT8 final;
  UINT8 status;
} tZIVO_SV_FTC_LIST_FWD;

static const char *zivo_sv_ftc_evt_code(UINT16 event) {
  static const char *const names[] = {
      "BTA_FTC_ENABLE_EVT",    "BTA_FTC_OPEN_EVT",      "BTA_FTC_CLOSE_EVT",
      "BTA_FTC_AUTH_EVT",      "BTA_FTC_LIST_EVT",      "BTA_FTC_PROGRESS_EVT",
      "BTA_FTC_PUTFILE_EVT",   "BTA_FTC_GETFILE_EVT",   "BTA_FTC_BI_CAPS_EVT",
      "BTA_FTC_THUMBNAIL_EVT", "BTA_FTC_CHDIR_EVT",     "BTA_FTC_MKDIR_EVT",
      "BTA_FTC_REMOVE_EVT",    "BTA_FTC_PHONEBOOK_EVT", "BTA_FTC_COPY_EVT",
      "BTA_FTC_MOVE_EVT",      "BTA_FTC_PERMISSION_EVT"};
  if (event < sizeof(names) / sizeof(names[0]))
    return names[event];
  APPL_TRACE_ERROR("zivo_sv_ftc_evt_code: Unknown Event (0x%02x)...", event);
  return "";
}

static void wr16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

void zivo_sv_ftc_init(void) {
  memset(&zivo_sv_ftc_cb, 0, sizeof(zivo_sv_ftc_cb));
  zivo_sv_owner_init(&zivo_sv_ftc_cb.owner);
  zivo_sv_ftc_cb.xml_parser.new_parse = TRUE;
}

static BOOLEAN zivo_sv_ftc_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_ftc_cb.owner, client);
}

static void zivo_sv_ftc_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

static void zivo_sv_ftc_event(tZIVO_MSG_ID id, UINT8 *p, UINT16 len) {
  zivo_sv_send_control_data_to_conn(zivo_sv_owner_conn(&zivo_sv_ftc_cb.owner),
                                    (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p, len);
}

static void zivo_sv_ftc_status_event(tZIVO_MSG_ID id, UINT8 status) {
  UINT8 rec[2];
  wr16(rec, status == 0 ? 0 : (UINT16)(ZIVO_FTC_STATUS_BASE + status));
  zivo_sv_ftc_event(id, rec, sizeof(rec));
}

/* TRUE when a request is outstanding (the caller refuses); otherwise marks one outstanding. */
static BOOLEAN zivo_sv_ftc_check_set_pending_req(void) {
  if (zivo_sv_ftc_cb.req_pending) {
    APPL_TRACE_WARNING("zivo_sv_ftc_check_set_pending_req return true");
    return TRUE;
  }
  zivo_sv_ftc_cb.req_pending = TRUE;
  return FALSE;
}

static void zivo_sv_ftc_clear_pending_req(void) {
  zivo_sv_ftc_cb.req_pending = FALSE;
}

/* The answer to a request whose message the client service may or may not have got: a request
 * no buffer carried will never be answered by an event, so its outstanding mark goes with it
 * and the client may ask again. */
static tZIVO_STATUS zivo_sv_ftc_posted(tBTA_STATUS posted) {
  if (posted == BTA_SUCCESS)
    return ZIVO_SUCCESS;
  APPL_TRACE_ERROR("zivo_sv_ftc: the request could not be posted");
  zivo_sv_ftc_clear_pending_req();
  return ZIVO_FTC_NO_RESOURCES;
}

/* A string field of a request, terminated within its field. */
static void zivo_sv_ftc_str(char *p_out, const UINT8 *p_field, size_t field_len) {
  memcpy(p_out, p_field, field_len);
  p_out[field_len] = 0;
}

/* Runs in the stack task: what the event points to is copied before it goes on. */
static void zivo_sv_ftc_cback(tBTA_FTC_EVT event, tBTA_FTC *p_data) {
  if (event == BTA_FTC_AUTH_EVT && p_data != NULL) {
    UINT8 rec[ZIVO_FTC_AUTH_FWD_LEN];
    memset(rec, 0, sizeof(rec));
    UINT8 n = 0;
    while (p_data->auth.p_realm != NULL && n < p_data->auth.realm_len &&
           n < ZIVO_FTC_REALM_LEN - 1 && p_data->auth.p_realm[n] != 0) {
      rec[n] = p_data->auth.p_realm[n];
      n++;
    }
    /* The length of what was copied, not the server's. */
    rec[ZIVO_FTC_AE_REALM_LEN] = n;
    rec[ZIVO_FTC_AE_CHARSET] = 0;
    rec[ZIVO_FTC_AE_USERID_REQUIRED] = p_data->auth.userid_required;
    APPL_TRACE_EVENT("zivo_sv_ftc_cback event: %d(%s) -> %d b", event, zivo_sv_ftc_evt_code(event),
                     (int)sizeof(rec));
    zivo_sv_cback_forward(ZIVO_SV_MODULE_FTC, event, rec, sizeof(rec));
    return;
  }
  if (event == BTA_FTC_LIST_EVT && p_data != NULL) {
    /* the packet holding the data goes when this returns */
    UINT16 len = p_data->list.data != NULL ? p_data->list.len : 0;
    UINT16 size = (UINT16)(sizeof(tZIVO_SV_FTC_LIST_FWD) + len);
    UINT8 *p_rec = (UINT8 *)GKI_getbuf(size);
    if (p_rec == NULL) {
      APPL_TRACE_ERROR("zivo_sv_ftc_cback: no buffer for a listing of %d bytes", len);
      return;
    }
    tZIVO_SV_FTC_LIST_FWD head = {len, (UINT8)p_data->list.final, p_data->list.status};
    memcpy(p_rec, &head, sizeof(head));
    if (len != 0)
      memcpy(p_rec + sizeof(head), p_data->list.data, len);
    APPL_TRACE_EVENT("zivo_sv_ftc_cback event: %d(%s) -> %d b", event, zivo_sv_ftc_evt_code(event),
                     size);
    zivo_sv_cback_forward(ZIVO_SV_MODULE_FTC, event, p_rec, size);
    GKI_freebuf(p_rec);
    return;
  }
  /* One report per packet: while the server task is behind, they are summed. */
  if (event == BTA_FTC_PROGRESS_EVT && p_data != NULL) {
    zivo_sv_progress_rec_forward(ZIVO_SV_MODULE_FTC, event, p_data->prog.file_size,
                                 p_data->prog.bytes);
    return;
  }
  tBTA_FTC rec;
  memset(&rec, 0, sizeof(rec));
  if (p_data != NULL)
    rec = *p_data;
  APPL_TRACE_EVENT("zivo_sv_ftc_cback event: %d(%s) -> %d b", event, zivo_sv_ftc_evt_code(event),
                   (int)sizeof(rec));
  zivo_sv_cback_forward(ZIVO_SV_MODULE_FTC, event, &rec, sizeof(rec));
}

static void zivo_sv_ftc_enable_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (zivo_sv_owner_taken(&zivo_sv_ftc_cb.owner)) {
    zivo_sv_ftc_reply(client, ZIVO_FTC_MSGID_ENABLE_CMD, ZIVO_FTC_ALREADY_OWNED);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_FTC_MSGID_ENABLE_CMD, length, ZIVO_FTC_ENABLE_LEN))
    return;
  /* The reply follows with the enable event (handled in this task, so after the owner is
   * taken). An enable no buffer carried is refused at once: it takes nothing, and no enable
   * is left to be confirmed. */
  if (BTA_FtcEnable(zivo_sv_ftc_cback, 0) != BTA_SUCCESS) {
    zivo_sv_ftc_reply(client, ZIVO_FTC_MSGID_ENABLE_CMD, ZIVO_FTC_NO_RESOURCES);
    return;
  }
  zivo_sv_owner_take(&zivo_sv_ftc_cb.owner, client, TRUE);
  zivo_sv_ftc_cb.req_pending = FALSE;
}

/* The requests that name one folder or object: put, change folder, list, make folder, remove. */
static void zivo_sv_ftc_name_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p,
                                  UINT16 length) {
  UINT16 need = id == ZIVO_FTC_MSGID_CH_DIR_CMD     ? ZIVO_FTC_CH_DIR_LEN
                : id == ZIVO_FTC_MSGID_LIST_DIR_CMD ? ZIVO_FTC_LIST_DIR_LEN
                                                    : ZIVO_FTC_NAME_LEN;
  if (!zivo_sv_check_req_length(client, id, length, need))
    return;
  BOOLEAN waits = id == ZIVO_FTC_MSGID_PUT_FILE_CMD || id == ZIVO_FTC_MSGID_LIST_DIR_CMD ||
                  id == ZIVO_FTC_MSGID_REMOVE_CMD;
  if (waits && zivo_sv_ftc_check_set_pending_req()) {
    zivo_sv_ftc_reply(client, id, ZIVO_FTC_BUSY);
    return;
  }
  char name[ZIVO_FTC_NAME_LEN + 1];
  zivo_sv_ftc_str(name, p, ZIVO_FTC_NAME_LEN);
  tBTA_STATUS posted;
  switch (id) {
    case ZIVO_FTC_MSGID_PUT_FILE_CMD:
      posted = BTA_FtcPutFile(name, NULL);
      break;
    case ZIVO_FTC_MSGID_CH_DIR_CMD:
      posted = BTA_FtcChDir(name, p[ZIVO_FTC_CH_DIR_FLAG]);
      break;
    case ZIVO_FTC_MSGID_LIST_DIR_CMD:
      zivo_sv_ftc_cb.is_xml = p[ZIVO_FTC_LIST_DIR_IS_XML] != 0;
      zivo_sv_ftc_cb.xml_parser.new_parse = TRUE;
      posted = BTA_FtcListDir(name);
      break;
    case ZIVO_FTC_MSGID_MK_DIR_CMD:
      posted = BTA_FtcMkDir(name);
      break;
    default:
      posted = BTA_FtcRemove(name);
      break;
  }
  zivo_sv_ftc_reply(client, id, zivo_sv_ftc_posted(posted));
}

void zivo_sv_ftc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_ftc_hdlr: msg=%d from %d", message_id, client_num);
  if (message_id == ZIVO_FTC_MSGID_ENABLE_CMD) {
    zivo_sv_ftc_enable_hdlr(client_num, p_buffer, length);
    return;
  }
  if (message_id < ZIVO_FTC_MSGID_ENABLE_CMD || message_id > ZIVO_FTC_MSGID_ABORT_CMD ||
      message_id == ZIVO_FTC_MSGID_SET_PERM_CMD || message_id == ZIVO_FTC_MSGID_ABORT_CMD) {
    APPL_TRACE_ERROR("zivo_sv_ftc_hdlr: msg=%d unsupported", message_id);
    zivo_sv_ftc_reply(client_num, message_id, ZIVO_MSG_ID_NOT_SUPPORTED);
    return;
  }
  /* Every other request is the owner's alone. */
  if (!zivo_sv_ftc_is_owner(client_num)) {
    zivo_sv_ftc_reply(client_num, message_id, ZIVO_FTC_NOT_OWNER);
    return;
  }
  tBTA_STATUS posted = BTA_SUCCESS;
  switch (message_id) {
    case ZIVO_FTC_MSGID_DISABLE_CMD:
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_FTC_DUMMY_LEN))
        return;
      /* A disable no buffer carried is refused and the service stays as it was. */
      if (BTA_FtcDisable() != BTA_SUCCESS) {
        zivo_sv_ftc_reply(client_num, message_id, ZIVO_FTC_NO_RESOURCES);
        return;
      }
      zivo_sv_ftc_clear_pending_req();
      break;
    case ZIVO_FTC_MSGID_OPEN_CMD: {
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_FTC_OPEN_LEN))
        return;
      if (zivo_sv_ftc_check_set_pending_req()) {
        zivo_sv_ftc_reply(client_num, message_id, ZIVO_FTC_BUSY);
        return;
      }
      zivo_sv_ftc_cb.is_xml = p_buffer[ZIVO_FTC_OP_IS_XML] != 0;
      BD_ADDR bd_addr;
      memcpy(bd_addr, p_buffer, BD_ADDR_LEN);
      /* the file transfer service is the one searched, whatever the request asks */
      posted =
          BTA_FtcOpen(bd_addr, p_buffer[ZIVO_FTC_OP_SEC_MASK], BTA_FTC_SERVICE_FTP_MASK, FALSE, 0);
      break;
    }
    case ZIVO_FTC_MSGID_CLOSE_CMD:
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_FTC_DUMMY_LEN))
        return;
      if (zivo_sv_ftc_check_set_pending_req()) {
        zivo_sv_ftc_reply(client_num, message_id, ZIVO_FTC_BUSY);
        return;
      }
      posted = BTA_FtcClose();
      break;
    case ZIVO_FTC_MSGID_COPY_CMD:
    case ZIVO_FTC_MSGID_MOVE_CMD:
      zivo_sv_ftc_reply(client_num, message_id, ZIVO_FTC_NOT_SERVED);
      return;
    case ZIVO_FTC_MSGID_GET_FILE_CMD: {
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_FTC_GET_LEN))
        return;
      if (zivo_sv_ftc_check_set_pending_req()) {
        zivo_sv_ftc_reply(client_num, message_id, ZIVO_FTC_BUSY);
        return;
      }
      char local[ZIVO_FTC_NAME_LEN + 1], remote[ZIVO_FTC_NAME_LEN + 1];
      zivo_sv_ftc_str(local, p_buffer, ZIVO_FTC_NAME_LEN);
      zivo_sv_ftc_str(remote, p_buffer + ZIVO_FTC_NAME_LEN, ZIVO_FTC_NAME_LEN);
      posted = BTA_FtcGetFile(local, remote);
      break;
    }
    case ZIVO_FTC_MSGID_AUTH_RSP_CMD: {
      if (!zivo_sv_check_req_length(client_num, message_id, length, ZIVO_FTC_AUTH_RSP_LEN))
        return;
      char password[ZIVO_FTC_AUTH_PASSWORD_LEN + 1], userid[ZIVO_FTC_AUTH_USERID_LEN + 1];
      zivo_sv_ftc_str(password, p_buffer, ZIVO_FTC_AUTH_PASSWORD_LEN);
      zivo_sv_ftc_str(userid, p_buffer + ZIVO_FTC_AUTH_PASSWORD_LEN, ZIVO_FTC_AUTH_USERID_LEN);
      BTA_FtcAuthRsp(password, userid);
      memset(password, 0, sizeof(password));
      break;
    }
    default:
      zivo_sv_ftc_name_hdlr(client_num, message_id, p_buffer, length);
      return;
  }
  zivo_sv_ftc_reply(client_num, message_id, zivo_sv_ftc_posted(posted));
}

void zivo_sv_ftc_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_ftc_client_disconnected: c=%d", client_num);
  if (!zivo_sv_owner_depart(&zivo_sv_ftc_cb.owner, client_num, FALSE))
    return;
  zivo_sv_ftc_cb.req_pending = FALSE;
  zivo_sv_owner_post_end(&zivo_sv_ftc_cb.owner, BTA_FtcDisable, FALSE);
}

/* Parses one listing event's data into records of entry names, as many as its names need. */
static void zivo_sv_ftc_xml_folder_parse(UINT8 *p_rec, UINT8 *p_data, UINT16 len, BOOLEAN final) {
  tZIVO_SV_FTC_LIST_PARSER *p_lp = &zivo_sv_ftc_cb.xml_parser;
  if (p_lp->new_parse) {
    APPL_TRACE_DEBUG("zivo_sv_ftc_xml_folder_parse: XML_FolderInit");
    p_lp->num_list_items = 0;
    p_lp->new_parse = FALSE;
    memset(p_lp->flist, 0, sizeof(p_lp->flist));
    XML_FolderInit(&p_lp->xml_parser, p_lp->flist, ZIVO_FTC_MAX_LIST_ENTRIES);
  }
  for (;;) {
    memset(p_rec, 0, ZIVO_FTC_LIST_EVT_LEN);
    UINT16 room = ZIVO_FTC_LIST_DATA_LEN, n = 0;
    tXML_FOLDER_RES res = XML_FOLDER_OK;
    if (len != 0)
      res = XML_FolderParse(&p_lp->xml_parser, p_data, len, p_rec + ZIVO_FTC_LE_DATA, &room, &n);
    /* The names of the entries counted went out with this record: the entry array starts
     * again, so that a listing of any length fits. */
    p_lp->xml_parser.xml_user_data.current_entry = 0;
    p_lp->num_list_items = (UINT16)(p_lp->num_list_items + n);
    /* The record is full and the data goes on into a fresh one. A record that took nothing
     * cannot be followed by one that takes more: what waits of this data is dropped, so that
     * nothing the parser keeps points into it once it is gone, and the record ends it. */
    BOOLEAN more = res == XML_FOLDER_DST_NO_RES && n != 0;
    if (res == XML_FOLDER_DST_NO_RES && !more)
      XML_FolderParse(&p_lp->xml_parser, NULL, 0, NULL, NULL, NULL);
    wr16(p_rec, room);
    wr16(p_rec + ZIVO_FTC_LE_NUM_ENTRY, n);
    p_rec[ZIVO_FTC_LE_FINAL] = (UINT8)(more ? 0 : final);
    p_rec[ZIVO_FTC_LE_IS_XML] = 0;
    for (UINT16 i = 0; i < n; i++)
      APPL_TRACE_DEBUG("dir %s", (const char *)p_lp->flist[i].data);
    APPL_TRACE_DEBUG(
        "zivo_sv_ftc_xml_folder_parse: XML_FolderParse ( final:%d, status:%d, len:%d entries "
        "%d): %d",
        final, 0, room, n, res);
    zivo_sv_ftc_event(ZIVO_FTC_MSGID_LIST_EVT, p_rec, ZIVO_FTC_LIST_EVT_LEN);
    if (!more)
      break;
  }
}

static void zivo_sv_ftc_list_evt_handler(UINT8 *p_fwd, UINT16 length) {
  tZIVO_SV_FTC_LIST_FWD head;
  if (length < sizeof(head))
    return;
  memcpy(&head, p_fwd, sizeof(head));
  UINT8 *p_data = p_fwd + sizeof(head);
  if (head.len > length - sizeof(head))
    head.len = (UINT16)(length - sizeof(head));
  UINT8 *p_rec = (UINT8 *)GKI_getbuf(ZIVO_FTC_LIST_EVT_LEN);
  if (p_rec == NULL) {
    APPL_TRACE_ERROR("zivo_sv_ftc_list_evt_handler FAILED to allocate a buffer");
    return;
  }
  if (head.status != 0) {
    memset(p_rec, 0, ZIVO_FTC_LIST_EVT_LEN);
    wr16(p_rec + ZIVO_FTC_LE_STATUS, (UINT16)(ZIVO_FTC_STATUS_BASE + head.status));
    zivo_sv_ftc_event(ZIVO_FTC_MSGID_LIST_EVT, p_rec, ZIVO_FTC_LIST_EVT_LEN);
    zivo_sv_ftc_cb.xml_parser.new_parse = TRUE;
  } else if (zivo_sv_ftc_cb.is_xml) {
    /* chunks of 511 bytes, each terminated; an empty last response still says the end */
    UINT16 off = 0;
    do {
      UINT16 n = (UINT16)(head.len - off > ZIVO_FTC_LIST_DATA_LEN - 1 ? ZIVO_FTC_LIST_DATA_LEN - 1
                                                                      : head.len - off);
      if (n == 0 && !head.final)
        break;
      memset(p_rec, 0, ZIVO_FTC_LIST_EVT_LEN);
      wr16(p_rec, n);
      wr16(p_rec + ZIVO_FTC_LE_NUM_ENTRY, 1);
      memcpy(p_rec + ZIVO_FTC_LE_DATA, p_data + off, n);
      off = (UINT16)(off + n);
      p_rec[ZIVO_FTC_LE_FINAL] = (UINT8)(off >= head.len ? head.final : 0);
      p_rec[ZIVO_FTC_LE_IS_XML] = 1;
      APPL_TRACE_DEBUG("zivo_sv_ftc_list_evt_handler p_list->len %d, p_dst_data->len %d", head.len,
                       n);
      zivo_sv_ftc_event(ZIVO_FTC_MSGID_LIST_EVT, p_rec, ZIVO_FTC_LIST_EVT_LEN);
    } while (off < head.len);
  } else {
    zivo_sv_ftc_xml_folder_parse(p_rec, p_data, head.len, head.final);
  }
  if (head.final) {
    zivo_sv_ftc_cb.xml_parser.new_parse = TRUE;
    /* a listing that ends unfinished leaves no property buffer behind */
    XML_FolderParse(&zivo_sv_ftc_cb.xml_parser.xml_parser, NULL, 0, NULL, NULL, NULL);
  }
  GKI_freebuf(p_rec);
}

void zivo_sv_bta_ftc_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  tBTA_FTC data;
  memset(&data, 0, sizeof(data));
  if (p_data != NULL && event != BTA_FTC_LIST_EVT && event != BTA_FTC_AUTH_EVT)
    memcpy(&data, p_data, length < sizeof(data) ? length : sizeof(data));
  APPL_TRACE_EVENT("zivo_sv_bta_ftc_evt_hdlr event:%s (%d)", zivo_sv_ftc_evt_code(event), event);
  if (event == BTA_FTC_ENABLE_EVT) {
    zivo_sv_owner_confirm(&zivo_sv_ftc_cb.owner, ZIVO_FTC_MSGID_ENABLE_CMD, ZIVO_SUCCESS);
    return;
  }
  /* Outside a session, or before its enable is confirmed, what comes is not this session's. */
  if (zivo_sv_owner_conn(&zivo_sv_ftc_cb.owner) == ZIVO_CONN_ID_NONE)
    return;
  switch (event) {
    case BTA_FTC_OPEN_EVT:
      zivo_sv_ftc_clear_pending_req();
      zivo_sv_ftc_status_event(ZIVO_FTC_MSGID_OPEN_EVT, 0);
      break;
    case BTA_FTC_CLOSE_EVT:
      /* a close that ends a failed open or a lost connection says why */
      zivo_sv_ftc_clear_pending_req();
      zivo_sv_ftc_status_event(ZIVO_FTC_MSGID_CLOSE_EVT, data.status);
      break;
    case BTA_FTC_AUTH_EVT: {
      UINT8 rec[ZIVO_FTC_AUTH_EVT_LEN];
      memset(rec, 0, sizeof(rec));
      if (p_data != NULL)
        memcpy(rec, p_data, length < ZIVO_FTC_AUTH_FWD_LEN ? length : ZIVO_FTC_AUTH_FWD_LEN);
      rec[ZIVO_FTC_REALM_LEN - 1] = 0;
      zivo_sv_ftc_event(ZIVO_FTC_MSGID_AUTH_EVT, rec, sizeof(rec));
      break;
    }
    case BTA_FTC_LIST_EVT:
      zivo_sv_ftc_clear_pending_req();
      if (p_data != NULL)
        zivo_sv_ftc_list_evt_handler((UINT8 *)p_data, length);
      break;
    case BTA_FTC_PROGRESS_EVT:
      /* Forwarded as the client's record; kept while the client's socket is full. */
      static_assert(ZIVO_FTC_PROGRESS_EVT_LEN == ZIVO_SV_PROGRESS_REC_LEN, "progress record");
      if (p_data != NULL && length == ZIVO_SV_PROGRESS_REC_LEN)
        zivo_sv_send_control_progress_to_conn(
            zivo_sv_owner_conn(&zivo_sv_ftc_cb.owner),
            (tZIVO_MSG_ID)(ZIVO_FTC_MSGID_PROGRESS_EVT | ZIVO_MSGID_EVENT), &zivo_sv_progress_fmt32,
            p_data, ZIVO_FTC_PROGRESS_EVT_LEN);
      break;
    case BTA_FTC_PUTFILE_EVT:
    case BTA_FTC_GETFILE_EVT:
    case BTA_FTC_CHDIR_EVT:
    case BTA_FTC_MKDIR_EVT:
    case BTA_FTC_REMOVE_EVT:
    case BTA_FTC_COPY_EVT:
    case BTA_FTC_MOVE_EVT: {
      static const tZIVO_MSG_ID ids[] = {ZIVO_FTC_MSGID_PUTFILE_EVT,
                                         ZIVO_FTC_MSGID_GETFILE_EVT,
                                         0,
                                         0,
                                         ZIVO_FTC_MSGID_CHDIR_EVT,
                                         ZIVO_FTC_MSGID_MKDIR_EVT,
                                         ZIVO_FTC_MSGID_REMOVE_EVT,
                                         0,
                                         ZIVO_FTC_MSGID_COPY_EVT,
                                         ZIVO_FTC_MSGID_MOVE_EVT};
      zivo_sv_ftc_clear_pending_req();
      zivo_sv_ftc_status_event(ids[event - BTA_FTC_PUTFILE_EVT], data.status);
      break;
    }
    default:
      APPL_TRACE_ERROR("zivo_sv_bta_ftc_evt_hdlr: Unknown Event (0x%02x)...", event);
      break;
  }
}
