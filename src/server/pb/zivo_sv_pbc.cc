/* The server PBC module: requests 850-858 of one owning client, two connection slots with a
 * data channel each, and the phonebook client's events turned into client events 859-865.
 * Pulled object data go out on the slot's channel before the event that reports them; listings
 * go inside GET events, raw or parsed into entries. Late replies and events go to the owner's
 * connection as it was at enable. */
#include "server/pb/zivo_sv_pbc.h"

#include <string.h>

#include "bta/pb/bta_pbc_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "udrv/uipc.h"

tZIVO_SV_PBC_CB zivo_sv_pbc_cb;

/* The 500 ms after which a cancelled open that came up anyway is closed. */
#define ZIVO_SV_PBC_CANCEL_CLOSE_MS 500

static const char *zivo_sv_pbc_evt_code(UINT16 event) {
  static const char *const names[] = {
      "BTA_PBC_ENABLE_EVT",    "BTA_PBC_OPEN_EVT",     "BTA_PBC_CLOSE_EVT",   "BTA_PBC_AUTH_EVT",
      "BTA_PBC_LIST_EVT",      "BTA_PBC_PROGRESS_EVT", "BTA_PBC_GETFILE_EVT", "BTA_PBC_CHDIR_EVT",
      "BTA_PBC_PHONEBOOK_EVT", "BTA_PBC_ABORT_EVT",    "BTA_PBC_DISABLE_EVT"};
  return event < sizeof(names) / sizeof(names[0]) ? names[event] : "unknown PBC event";
}

static void wr16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

static void wr32(UINT8 *p, UINT32 v) {
  wr16(p, (UINT16)v);
  wr16(p + 2, (UINT16)(v >> 16));
}

static UINT16 rd16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

static UINT64 rd64(const UINT8 *p) {
  UINT64 v = 0;
  for (int i = 7; i >= 0; i--)
    v = (v << 8) | p[i];
  return v;
}

static void zivo_sv_pbc_free_slot(tZIVO_SV_PBC_DEV_CB *p_dev) {
  UINT8 ch = p_dev->uipc_channel;
  memset(p_dev, 0, sizeof(*p_dev));
  p_dev->uipc_channel = ch;
  p_dev->xml_parser.new_parse = TRUE;
}

/* Clears what a session kept; the owner record carries on. */
static void zivo_sv_pbc_clear_session(void) {
  tZIVO_SV_OWNER owner = zivo_sv_pbc_cb.owner;
  memset(&zivo_sv_pbc_cb, 0, sizeof(zivo_sv_pbc_cb));
  zivo_sv_pbc_cb.owner = owner;
  for (int i = 0; i < ZIVO_SV_PBC_NUM_SLOTS; i++) {
    zivo_sv_pbc_cb.ccb[i].uipc_channel = (UINT8)(UIPC_CH_ID_PBC_FIRST + i);
    zivo_sv_pbc_free_slot(&zivo_sv_pbc_cb.ccb[i]);
  }
}

void zivo_sv_pbc_init(void) {
  zivo_sv_owner_init(&zivo_sv_pbc_cb.owner);
  zivo_sv_pbc_clear_session();
}

static BOOLEAN zivo_sv_pbc_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_pbc_cb.owner, client);
}

static void zivo_sv_pbc_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

/* The answer to a request whose message the phonebook client may not have got: a request no
 * buffer carried will never be answered by an event, so the pending mark it took on its slot
 * (when it took one: `p_dev`) goes with it and the client may ask again. */
static tZIVO_STATUS zivo_sv_pbc_posted(tZIVO_SV_PBC_DEV_CB *p_dev, tBTA_STATUS posted) {
  if (posted == BTA_SUCCESS)
    return ZIVO_SUCCESS;
  APPL_TRACE_ERROR("zivo_sv_pbc: the request could not be posted");
  if (p_dev != NULL)
    p_dev->req_pending = FALSE;
  return ZIVO_PBC_NO_RESOURCES;
}

static void zivo_sv_pbc_event(tZIVO_MSG_ID id, const UINT8 *p, UINT16 len) {
  zivo_sv_send_control_data_to_conn(zivo_sv_owner_conn(&zivo_sv_pbc_cb.owner),
                                    (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), (UINT8 *)p, len);
}

static tZIVO_SV_PBC_DEV_CB *zivo_sv_pbc_find(const BD_ADDR bd_addr) {
  for (int i = 0; i < ZIVO_SV_PBC_NUM_SLOTS; i++)
    if (zivo_sv_pbc_cb.ccb[i].in_use && bdcmp(zivo_sv_pbc_cb.ccb[i].peer_bda, bd_addr) == 0)
      return &zivo_sv_pbc_cb.ccb[i];
  return NULL;
}

static void zivo_sv_pbc_close_channel(tZIVO_SV_PBC_DEV_CB *p_dev) {
  if (!p_dev->uipc_open)
    return;
  UIPC_Ioctl(p_dev->uipc_channel, UIPC_RESET, NULL);
  UIPC_Close(p_dev->uipc_channel);
  p_dev->uipc_open = FALSE;
}

/* The client's progress record: the type, status and device lead it; the bytes are 16 bits. */
static const tZIVO_SV_PROGRESS_FMT zivo_sv_pbc_progress_fmt = {
    ZIVO_PBC_GE_PARAM, ZIVO_PBC_GE_PARAM + ZIVO_PBC_PR_NUM_BYTES, 2};
static_assert(ZIVO_PBC_GET_EVT_LEN <= ZIVO_SV_PROGRESS_REC_MAX, "progress record");

/* Sums two progress reports of one device while the sum fits. */
static BOOLEAN zivo_sv_pbc_merge_progress(UINT8 *p_waiting, const UINT8 *p_new, UINT16 length) {
  tBTA_PBC w, n;
  if (length < sizeof(tBTA_PBC))
    return FALSE;
  memcpy(&w, p_waiting, sizeof(w));
  memcpy(&n, p_new, sizeof(n));
  UINT32 sum = (UINT32)w.prog.bytes + n.prog.bytes;
  if (sum > 0xFFFF || memcmp(w.prog.bd_addr, n.prog.bd_addr, BD_ADDR_LEN) != 0)
    return FALSE;
  n.prog.bytes = (UINT16)sum;
  memcpy(p_waiting, &n, sizeof(n));
  return TRUE;
}

/* Runs in the stack task: what the event points to is copied before it goes to the server
 * task. */
static void zivo_sv_pbc_cback(tBTA_PBC_EVT event, tBTA_PBC *p_data) {
  if (event == BTA_PBC_LIST_EVT && p_data != NULL) {
    UINT16 len = p_data->list.data != NULL ? p_data->list.len : 0;
    UINT16 size = (UINT16)(sizeof(tZIVO_SV_PBC_LIST_FWD) + len);
    UINT8 *p_rec = (UINT8 *)GKI_getbuf(size);
    if (p_rec == NULL) {
      APPL_TRACE_ERROR("zivo_sv_pbc_cback: no buffer for a listing of %d bytes", len);
      return;
    }
    tZIVO_SV_PBC_LIST_FWD head;
    memset(&head, 0, sizeof(head));
    bdcpy(head.bd_addr, p_data->list.bd_addr);
    if (p_data->list.p_param != NULL) {
      head.has_param = TRUE;
      head.param = *p_data->list.p_param;
    }
    head.len = len;
    head.final = p_data->list.final;
    head.status = p_data->list.status;
    memcpy(p_rec, &head, sizeof(head));
    if (len != 0)
      memcpy(p_rec + sizeof(head), p_data->list.data, len);
    APPL_TRACE_EVENT("zivo_sv_pbc_cback: e=%d(%s) -> %d b", event, zivo_sv_pbc_evt_code(event),
                     size);
    zivo_sv_cback_forward(ZIVO_SV_MODULE_PBC, event, p_rec, size);
    GKI_freebuf(p_rec);
    return;
  }
  /* The realm of an authentication event follows the record. */
  UINT8 rec[sizeof(tBTA_PBC) + BTA_PBC_MAX_REALM_LEN];
  memset(rec, 0, sizeof(rec));
  if (p_data != NULL) {
    tBTA_PBC copy = *p_data;
    if (event == BTA_PBC_AUTH_EVT) {
      UINT8 n = copy.auth.p_realm != NULL ? copy.auth.realm_len : 0;
      if (n > BTA_PBC_MAX_REALM_LEN)
        n = BTA_PBC_MAX_REALM_LEN;
      if (n != 0)
        memcpy(rec + sizeof(tBTA_PBC), copy.auth.p_realm, n);
      copy.auth.realm_len = n;
      copy.auth.p_realm = NULL;
    }
    memcpy(rec, &copy, sizeof(copy));
  }
  APPL_TRACE_EVENT("zivo_sv_pbc_cback: e=%d(%s) -> %d b", event, zivo_sv_pbc_evt_code(event),
                   (int)sizeof(rec));
  /* One report per packet: while the server task is behind, they are summed. */
  if (event == BTA_PBC_PROGRESS_EVT)
    zivo_sv_progress_forward(ZIVO_SV_MODULE_PBC, event, rec, sizeof(rec),
                             zivo_sv_pbc_merge_progress);
  else
    zivo_sv_cback_forward(ZIVO_SV_MODULE_PBC, event, rec, sizeof(rec));
}

static void zivo_sv_pbc_enable_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (zivo_sv_owner_taken(&zivo_sv_pbc_cb.owner)) {
    zivo_sv_pbc_reply(client, ZIVO_PBC_MSGID_ENABLE_CMD, ZIVO_PBC_ALREADY_OWNED);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_PBC_MSGID_ENABLE_CMD, length, ZIVO_PBC_ENABLE_LEN))
    return;
  zivo_sv_pbc_clear_session();
  UINT32 features =
      (UINT32)rd16(p + ZIVO_PBC_EN_FEATURES) | ((UINT32)rd16(p + ZIVO_PBC_EN_FEATURES + 2) << 16);
  tBTA_STATUS posted = BTA_PbcEnable(zivo_sv_pbc_cback, p[ZIVO_PBC_EN_APP_ID], features);
  if (posted != BTA_SUCCESS) {
    zivo_sv_pbc_reply(client, ZIVO_PBC_MSGID_ENABLE_CMD, zivo_sv_pbc_posted(NULL, posted));
    return;
  }
  /* Answered when the client service reports it is enabled. */
  zivo_sv_owner_take(&zivo_sv_pbc_cb.owner, client, TRUE);
}

static tZIVO_STATUS zivo_sv_pbc_disable_hdlr(tZIVO_CLIENT_NB client) {
  APPL_TRACE_DEBUG("zivo_sv_pbc_disable_hdlr client_num = %d", client);
  /* Connected slots are closed first and the disable waits for their ends. A close or disable
   * that could not be posted refuses the disable and leaves the session as it was; a close
   * that was posted ends its slot as any close does. */
  BOOLEAN closing = FALSE;
  tBTA_STATUS posted = BTA_SUCCESS;
  for (int i = 0; i < ZIVO_SV_PBC_NUM_SLOTS; i++) {
    tZIVO_SV_PBC_DEV_CB *p_dev = &zivo_sv_pbc_cb.ccb[i];
    if (p_dev->in_use && p_dev->service != 0) {
      closing = TRUE;
      if (BTA_PbcClose(p_dev->peer_bda) != BTA_SUCCESS)
        posted = BTA_NO_RESOURCES;
    }
  }
  if (!closing)
    posted = BTA_PbcDisable();
  if (posted != BTA_SUCCESS)
    return zivo_sv_pbc_posted(NULL, posted);
  /* The session ends with the client service's DISABLE event, which the owner hears. */
  zivo_sv_owner_release(&zivo_sv_pbc_cb.owner, TRUE);
  for (int i = 0; i < ZIVO_SV_PBC_NUM_SLOTS; i++) {
    zivo_sv_pbc_cb.ccb[i].req_pending = FALSE;
    zivo_sv_pbc_close_channel(&zivo_sv_pbc_cb.ccb[i]);
  }
  zivo_sv_pbc_cb.disable_pending = closing;
  return ZIVO_SUCCESS;
}

/* A C string from a fixed field of a request. */
static void zivo_sv_pbc_str(char *p_dst, const UINT8 *p_src, UINT16 len) {
  memcpy(p_dst, p_src, len);
  p_dst[len] = 0;
}

static tZIVO_STATUS zivo_sv_pbc_open_hdlr(UINT8 *p) {
  static const BD_ADDR no_addr = {0, 0, 0, 0, 0, 0};
  BD_ADDR bd_addr;
  memcpy(bd_addr, p, BD_ADDR_LEN);
  if (bdcmp(bd_addr, no_addr) == 0 || zivo_sv_pbc_find(bd_addr) != NULL)
    return ZIVO_PBC_FAIL;
  tZIVO_SV_PBC_DEV_CB *p_dev = NULL;
  for (int i = 0; i < ZIVO_SV_PBC_NUM_SLOTS && p_dev == NULL; i++)
    if (!zivo_sv_pbc_cb.ccb[i].in_use) {
      p_dev = &zivo_sv_pbc_cb.ccb[i];
      APPL_TRACE_DEBUG("zivo_sv_pbc_ccb_alloc %d", i);
    }
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_pbc_ccb_alloc out of ccbs");
    return ZIVO_PBC_FAIL;
  }
  UIPC_Ioctl(p_dev->uipc_channel, UIPC_RESET, NULL);
  UIPC_Close(p_dev->uipc_channel);
  if (!UIPC_Open(p_dev->uipc_channel, NULL))
    return ZIVO_PBC_FAIL;
  zivo_sv_pbc_free_slot(p_dev);
  p_dev->in_use = TRUE;
  bdcpy(p_dev->peer_bda, bd_addr);
  p_dev->req_pending = TRUE;
  p_dev->uipc_open = TRUE;
  p_dev->state_bitfield = ZIVO_SV_PBC_ST_OPEN_PENDING;
  APPL_TRACE_DEBUG("zivo_sv_pbc_open_hdlr BdAdddr:%02X:%02X:%02X:%02X:%02X:%02X", bd_addr[0],
                   bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  tBTA_STATUS posted = BTA_PbcOpen(bd_addr, p[ZIVO_PBC_OPEN_SEC_MASK]);
  if (posted != BTA_SUCCESS) {
    /* Nothing was started: the slot and its channel go. */
    zivo_sv_pbc_close_channel(p_dev);
    zivo_sv_pbc_free_slot(p_dev);
  }
  return zivo_sv_pbc_posted(NULL, posted);
}

/* The connected slot of an address that has no request waiting: its status otherwise. */
static tZIVO_STATUS zivo_sv_pbc_ready_slot(const UINT8 *p_addr, tZIVO_SV_PBC_DEV_CB **pp_dev) {
  *pp_dev = zivo_sv_pbc_find(p_addr);
  if (*pp_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_pbc no ccb for peer addr");
    return ZIVO_PBC_NO_CCB;
  }
  if (!((*pp_dev)->state_bitfield & ZIVO_SV_PBC_ST_CONNECTED))
    return ZIVO_PBC_FAIL;
  if ((*pp_dev)->req_pending)
    return ZIVO_PBC_BUSY;
  return ZIVO_SUCCESS;
}

static tZIVO_STATUS zivo_sv_pbc_get_hdlr(UINT8 *p) {
  tZIVO_SV_PBC_DEV_CB *p_dev = NULL;
  tZIVO_STATUS status = zivo_sv_pbc_ready_slot(p + ZIVO_PBC_GET_ADDR, &p_dev);
  if (status != ZIVO_SUCCESS)
    return status;
  UINT8 type = p[ZIVO_PBC_GET_TYPE];
  const UINT8 *q = p + ZIVO_PBC_GET_PARAM;
  static const char *const names[] = {"ZIVO_PBC_GET_CARD", "ZIVO_PBC_GET_LIST_CARDS",
                                      "ZIVO_PBC_GET_PHONEBOOK"};
  if (type > ZIVO_PBC_GET_PHONEBOOK)
    return ZIVO_BAD_PARAM;
  APPL_TRACE_DEBUG("zivo_sv_pbc_get_hdlr - Get Request Type: %s", names[type]);
  p_dev->req_pending = TRUE;
  p_dev->is_xml = p[ZIVO_PBC_GET_IS_XML] != 0;
  tBTA_STATUS posted;
  if (type == ZIVO_PBC_GET_LIST_CARDS) {
    char dir[ZIVO_PBC_DIR_LEN + 1];
    char value[ZIVO_PBC_VALUE_LEN + 1];
    zivo_sv_pbc_str(dir, q + ZIVO_PBC_LC_DIR, ZIVO_PBC_DIR_LEN);
    zivo_sv_pbc_str(value, q + ZIVO_PBC_LC_VALUE, ZIVO_PBC_VALUE_LEN);
    posted = BTA_PbcListCards(p_dev->peer_bda, dir, q[ZIVO_PBC_LC_ORDER], value,
                              q[ZIVO_PBC_LC_ATTRIBUTE], rd16(q + ZIVO_PBC_LC_MAX_COUNT),
                              rd16(q + ZIVO_PBC_LC_START_OFFSET), q[ZIVO_PBC_LC_RESET_NMC] != 0,
                              rd64(q + ZIVO_PBC_LC_SELECTOR), q[ZIVO_PBC_LC_SELECTOR_OP]);
  } else if (type == ZIVO_PBC_GET_CARD) {
    char name[ZIVO_PBC_GC_NAME_LEN + 1];
    zivo_sv_pbc_str(name, q + ZIVO_PBC_GC_NAME, ZIVO_PBC_GC_NAME_LEN);
    posted = BTA_PbcGetCard(p_dev->peer_bda, NULL, name, rd64(q + ZIVO_PBC_GC_FILTER),
                            q[ZIVO_PBC_GC_FORMAT]);
  } else {
    char name[ZIVO_PBC_GP_NAME_LEN + 1];
    zivo_sv_pbc_str(name, q + ZIVO_PBC_GP_NAME, ZIVO_PBC_GP_NAME_LEN);
    posted = BTA_PbcGetPhoneBook(p_dev->peer_bda, NULL, name, rd64(q + ZIVO_PBC_GP_FILTER),
                                 q[ZIVO_PBC_GP_FORMAT], rd16(q + ZIVO_PBC_GP_MAX_COUNT),
                                 rd16(q + ZIVO_PBC_GP_START_OFFSET), q[ZIVO_PBC_GP_RESET_NMC] != 0,
                                 rd64(q + ZIVO_PBC_GP_SELECTOR), q[ZIVO_PBC_GP_SELECTOR_OP]);
  }
  return zivo_sv_pbc_posted(p_dev, posted);
}

static tZIVO_STATUS zivo_sv_pbc_set_hdlr(UINT8 *p) {
  tZIVO_SV_PBC_DEV_CB *p_dev = NULL;
  tZIVO_STATUS status = zivo_sv_pbc_ready_slot(p + ZIVO_PBC_SET_ADDR, &p_dev);
  if (status != ZIVO_SUCCESS)
    return status;
  if (p[ZIVO_PBC_SET_TYPE] != ZIVO_PBC_SET_CHDIR)
    return ZIVO_BAD_PARAM;
  p_dev->req_pending = TRUE;
  char dir[ZIVO_PBC_DIR_LEN + 1];
  zivo_sv_pbc_str(dir, p + ZIVO_PBC_SET_DIR, ZIVO_PBC_DIR_LEN);
  return zivo_sv_pbc_posted(p_dev,
                            BTA_PbcChDir(p_dev->peer_bda, dir, p[ZIVO_PBC_SET_FLAG] != 0 ? 1 : 0));
}

void zivo_sv_pbc_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_pbc_hdlr: msg=%d from %d", message_id, client_num);
  if (message_id < ZIVO_PBC_MSGID_ENABLE_CMD || message_id > ZIVO_PBC_MSGID_SET_CMD) {
    APPL_TRACE_ERROR("zivo_sv_pbc_hdlr: msg=%d unsupported", message_id);
    return;
  }
  if (message_id == ZIVO_PBC_MSGID_ENABLE_CMD) {
    zivo_sv_pbc_enable_hdlr(client_num, p_buffer, length);
    return;
  }
  if (!zivo_sv_pbc_is_owner(client_num)) {
    zivo_sv_pbc_reply(client_num, message_id, ZIVO_PBC_NOT_OWNER);
    return;
  }
  static const UINT16 lengths[] = {0,
                                   0,
                                   ZIVO_PBC_OPEN_LEN,
                                   ZIVO_PBC_ADDR_LEN,
                                   ZIVO_PBC_ADDR_LEN,
                                   ZIVO_PBC_ADDR_LEN,
                                   ZIVO_PBC_AUTH_RSP_LEN,
                                   ZIVO_PBC_GET_LEN,
                                   ZIVO_PBC_SET_LEN};
  if (!zivo_sv_check_req_length(client_num, message_id, length,
                                lengths[message_id - ZIVO_PBC_MSGID_ENABLE_CMD]))
    return;
  tZIVO_STATUS status = ZIVO_SUCCESS;
  tZIVO_SV_PBC_DEV_CB *p_dev = NULL;
  switch (message_id) {
    case ZIVO_PBC_MSGID_DISABLE_CMD:
      status = zivo_sv_pbc_disable_hdlr(client_num);
      break;
    case ZIVO_PBC_MSGID_OPEN_CMD:
      status = zivo_sv_pbc_open_hdlr(p_buffer);
      break;
    case ZIVO_PBC_MSGID_CLOSE_CMD:
      p_dev = zivo_sv_pbc_find(p_buffer);
      if (p_dev == NULL) {
        status = ZIVO_PBC_NO_SLOT;
      } else if (p_dev->state_bitfield == ZIVO_SV_PBC_ST_IDLE) {
        APPL_TRACE_ERROR("zivo_sv_pbc_close_hdlr No PBC connection");
        status = ZIVO_PBC_FAIL;
      } else if (p_dev->req_pending) {
        status = ZIVO_PBC_BUSY;
      } else {
        p_dev->req_pending = TRUE;
        status = zivo_sv_pbc_posted(p_dev, BTA_PbcClose(p_dev->peer_bda));
      }
      APPL_TRACE_DEBUG("zivo_sv_pbc_close_hdlr status:%d", status);
      break;
    case ZIVO_PBC_MSGID_CANCEL_CMD:
      p_dev = zivo_sv_pbc_find(p_buffer);
      if (p_dev == NULL) {
        status = ZIVO_PBC_NO_SLOT;
      } else if (p_dev->state_bitfield == ZIVO_SV_PBC_ST_CANCEL) {
        APPL_TRACE_DEBUG("zivo_sv_pbc_cancel_hdlr, already trying to cancel");
        status = ZIVO_PBC_BUSY;
      } else if (p_dev->state_bitfield == ZIVO_SV_PBC_ST_CONNECTED) {
        status = zivo_sv_pbc_posted(NULL, BTA_PbcClose(p_dev->peer_bda));
      } else if (p_dev->state_bitfield == ZIVO_SV_PBC_ST_OPEN_PENDING) {
        p_dev->state_bitfield = ZIVO_SV_PBC_ST_CANCEL;
      } else {
        status = ZIVO_PBC_NOT_OWNER;
      }
      break;
    case ZIVO_PBC_MSGID_ABORT_CMD:
      p_dev = zivo_sv_pbc_find(p_buffer);
      if (p_dev == NULL) {
        APPL_TRACE_ERROR("zivo_sv_pbc no ccb for peer addr");
        status = ZIVO_PBC_NO_CCB;
      } else {
        /* An abort that was not posted leaves the request it was to stop outstanding. */
        tBTA_STATUS posted = BTA_PbcAbort(p_dev->peer_bda);
        if (posted == BTA_SUCCESS)
          p_dev->req_pending = FALSE;
        status = zivo_sv_pbc_posted(NULL, posted);
      }
      break;
    case ZIVO_PBC_MSGID_AUTH_RSP_CMD: {
      p_dev = zivo_sv_pbc_find(p_buffer);
      if (p_dev == NULL) {
        status = ZIVO_PBC_NO_SLOT;
        break;
      }
      char password[ZIVO_PBC_AUTH_PASSWORD_LEN + 1];
      char userid[ZIVO_PBC_AUTH_USERID_LEN + 1];
      zivo_sv_pbc_str(password, p_buffer + ZIVO_PBC_AUTH_PASSWORD, ZIVO_PBC_AUTH_PASSWORD_LEN);
      zivo_sv_pbc_str(userid, p_buffer + ZIVO_PBC_AUTH_USERID, ZIVO_PBC_AUTH_USERID_LEN);
      status = zivo_sv_pbc_posted(NULL, BTA_PbcAuthRsp(p_dev->peer_bda, password, userid));
      memset(password, 0, sizeof(password));
      break;
    }
    case ZIVO_PBC_MSGID_GET_CMD:
      status = zivo_sv_pbc_get_hdlr(p_buffer);
      break;
    default:
      status = zivo_sv_pbc_set_hdlr(p_buffer);
      break;
  }
  zivo_sv_pbc_reply(client_num, message_id, status);
}

void zivo_sv_pbc_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_pbc_client_disconnected: c=%d", client_num);
  /* The module resets when the disable completes; its events reach nobody meanwhile. */
  if (zivo_sv_owner_depart(&zivo_sv_pbc_cb.owner, client_num, TRUE))
    zivo_sv_owner_post_end(&zivo_sv_pbc_cb.owner, BTA_PbcDisable, TRUE);
}

/* The close of a cancelled open that came up anyway; TRUE when nothing is left to post (posted,
 * or the link ended otherwise meanwhile). Kept while it finds no buffer: nobody asks again. */
static BOOLEAN zivo_sv_pbc_post_cancel_close(void *p_ctx) {
  tZIVO_SV_PBC_DEV_CB *p_dev = (tZIVO_SV_PBC_DEV_CB *)p_ctx;
  if (!p_dev->in_use || !p_dev->cancel_close)
    return TRUE;
  if (BTA_PbcClose(p_dev->peer_bda) != BTA_SUCCESS)
    return FALSE;
  p_dev->cancel_close = FALSE;
  return TRUE;
}

void zivo_sv_pbc_cancel_timeout(void) {
  for (int i = 0; i < ZIVO_SV_PBC_NUM_SLOTS; i++) {
    tZIVO_SV_PBC_DEV_CB *p_dev = &zivo_sv_pbc_cb.ccb[i];
    if (p_dev->in_use && p_dev->cancel_close)
      zivo_sv_post_or_keep(zivo_sv_pbc_post_cancel_close, p_dev);
  }
}

/* The owner's disable that waits for the connected slots' ends, once none is connected; TRUE
 * when nothing is left to post (posted, or a slot is still connected and its close will post it,
 * or the session ended meanwhile). Kept while it finds no buffer: the owner's disable was
 * answered already and the module stays releasing until the service reports its end. */
static BOOLEAN zivo_sv_pbc_post_pending_disable(void *) {
  if (!zivo_sv_pbc_cb.disable_pending)
    return TRUE;
  for (int i = 0; i < ZIVO_SV_PBC_NUM_SLOTS; i++)
    if (zivo_sv_pbc_cb.ccb[i].in_use && zivo_sv_pbc_cb.ccb[i].service != 0)
      return TRUE;
  if (BTA_PbcDisable() != BTA_SUCCESS)
    return FALSE;
  zivo_sv_pbc_cb.disable_pending = FALSE;
  return TRUE;
}

/* One GET event of a listing: type, status, address, the list record's flags and the
 * phonebook parameters when the listing event had them. */
static void zivo_sv_pbc_list_head(UINT8 *p_rec, const tZIVO_SV_PBC_LIST_FWD *p_head,
                                  BOOLEAN is_xml) {
  memset(p_rec, 0, ZIVO_PBC_GET_EVT_LEN);
  p_rec[ZIVO_PBC_GE_TYPE] = ZIVO_PBC_GET_PARAM_LIST;
  memcpy(p_rec + ZIVO_PBC_GE_ADDR, p_head->bd_addr, BD_ADDR_LEN);
  UINT8 *q = p_rec + ZIVO_PBC_GE_PARAM;
  q[ZIVO_PBC_LE_IS_XML] = is_xml;
  if (p_head->has_param) {
    UINT8 *pb = q + ZIVO_PBC_LE_PB_PARAM;
    wr16(pb + ZIVO_PBC_PB_SIZE, p_head->param.phone_book_size);
    pb[ZIVO_PBC_PB_SIZE_EXIST] = p_head->param.pbs_exist;
    pb[ZIVO_PBC_PB_NEW_MISSED] = p_head->param.new_missed_calls;
    pb[ZIVO_PBC_PB_NMC_EXIST] = p_head->param.nmc_exist;
  }
}

static void zivo_sv_pbc_list_evt_handler(tZIVO_SV_PBC_DEV_CB *p_dev, const UINT8 *p_fwd,
                                         UINT16 length) {
  tZIVO_SV_PBC_LIST_FWD head;
  if (length < sizeof(head))
    return;
  memcpy(&head, p_fwd, sizeof(head));
  UINT8 *p_data = (UINT8 *)p_fwd + sizeof(head);
  if (head.len > length - sizeof(head))
    head.len = (UINT16)(length - sizeof(head));
  APPL_TRACE_DEBUG("zivo_sv_pbc_list_evt_handler is_xml %d, final %d", p_dev->is_xml, head.final);
  UINT8 *p_rec = (UINT8 *)GKI_getbuf(ZIVO_PBC_GET_EVT_LEN);
  if (p_rec == NULL) {
    APPL_TRACE_ERROR("zivo_sv_pbc_list_evt_handler FAILED to allocate a buffer");
    return;
  }
  UINT8 *q = p_rec + ZIVO_PBC_GE_PARAM;
  if (head.status != BTA_PBC_OK) {
    zivo_sv_pbc_list_head(p_rec, &head, p_dev->is_xml);
    wr16(p_rec + ZIVO_PBC_GE_STATUS, (UINT16)(ZIVO_PBC_STATUS_BASE + head.status));
    q[ZIVO_PBC_LE_FINAL] = TRUE;
    zivo_sv_pbc_event(ZIVO_PBC_MSGID_GET_EVT, p_rec, ZIVO_PBC_GET_EVT_LEN);
    p_dev->xml_parser.new_parse = TRUE;
  } else if (p_dev->is_xml) {
    /* Pieces of at most 511 bytes, each followed by a zero. */
    UINT16 off = 0;
    do {
      UINT16 n = (UINT16)(head.len - off);
      if (n > ZIVO_PBC_LIST_DATA_LEN - 1)
        n = ZIVO_PBC_LIST_DATA_LEN - 1;
      zivo_sv_pbc_list_head(p_rec, &head, TRUE);
      if (n != 0)
        memcpy(q, p_data + off, n);
      off = (UINT16)(off + n);
      wr16(q + ZIVO_PBC_LE_LEN, n);
      wr16(q + ZIVO_PBC_LE_NUM_ENTRY, 1);
      q[ZIVO_PBC_LE_FINAL] = (UINT8)(off >= head.len ? head.final : FALSE);
      APPL_TRACE_DEBUG("zivo_sv_pbc_list_evt_handler p_list->len %d, p_dst_data->param.len %d",
                       head.len, n);
      zivo_sv_pbc_event(ZIVO_PBC_MSGID_GET_EVT, p_rec, ZIVO_PBC_GET_EVT_LEN);
    } while (off < head.len);
  } else {
    tZIVO_PBC_LIST_PARSER *p_lp = &p_dev->xml_parser;
    if (p_lp->new_parse) {
      APPL_TRACE_DEBUG("zivo_sv_pbc_xml_folder_parse: XML_FolderInit");
      p_lp->num_list_items = 0;
      p_lp->new_parse = FALSE;
      memset(p_lp->flist, 0, sizeof(p_lp->flist));
      XML_VlistInit(&p_lp->p_xml_parser, p_lp->flist, ZIVO_SV_PBC_MAX_LIST_ENTRIES);
    }
    UINT16 len = head.len;
    for (;;) {
      zivo_sv_pbc_list_head(p_rec, &head, FALSE);
      UINT16 room = ZIVO_PBC_LIST_DATA_LEN, n = 0;
      tXML_VLIST_RES res = XML_VLIST_OK;
      if (len != 0)
        res = XML_VlistParse(&p_lp->p_xml_parser, p_data, len, q, &room, &n);
      /* The entries counted went out with this event: the entry table starts again, so that a
       * listing of any length fits. */
      p_lp->p_xml_parser.xml_user_data.current_entry = 0;
      p_lp->num_list_items = (UINT16)(p_lp->num_list_items + n);
      APPL_TRACE_DEBUG("zivo_sv_pbc_xml_folder_parse: num_list_items %d size:%d",
                       p_lp->num_list_items, room);
      APPL_TRACE_DEBUG("zivo_sv_pbc_xml_folder_parse: x_result %d", res);
      /* The area is full and the data goes on into a fresh one. An area that took nothing
       * cannot be followed by one that takes more: what waits of this data is dropped, so that
       * nothing the parser keeps points into it once it is gone, and the event ends it. */
      BOOLEAN more = res == XML_VLIST_DST_NO_RES && n != 0;
      if (res == XML_VLIST_DST_NO_RES && !more)
        XML_VlistParse(&p_lp->p_xml_parser, NULL, 0, NULL, NULL, NULL);
      wr16(q + ZIVO_PBC_LE_LEN, room);
      wr16(q + ZIVO_PBC_LE_NUM_ENTRY, n);
      q[ZIVO_PBC_LE_FINAL] = (UINT8)(more ? FALSE : head.final);
      APPL_TRACE_DEBUG(
          "zivo_sv_pbc_xml_folder_parse: XML_FolderParse ( final:%d, status:%d, len:%d entries "
          "%d): %d",
          head.final, 0, room, n, res);
      zivo_sv_pbc_event(ZIVO_PBC_MSGID_GET_EVT, p_rec, ZIVO_PBC_GET_EVT_LEN);
      if (!more)
        break;
    }
    if (head.final) {
      p_lp->new_parse = TRUE;
      /* a listing that ends unfinished leaves no property buffer behind */
      XML_VlistParse(&p_lp->p_xml_parser, NULL, 0, NULL, NULL, NULL);
    }
  }
  GKI_freebuf(p_rec);
}

void zivo_sv_bta_pbc_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_EVENT("zivo_sv_bta_pbc_evt_hdlr: e=%d(%s) , Size of Struct = %d", event,
                   zivo_sv_pbc_evt_code(event), length);
  if (p_data == NULL)
    return;
  tZIVO_CONN_ID conn;
  if (event == BTA_PBC_ENABLE_EVT) {
    if (length < sizeof(tBTA_PBC) || !zivo_sv_owner_enabled(&zivo_sv_pbc_cb.owner, &conn))
      return;
    tBTA_PBC en;
    memcpy(&en, p_data, sizeof(en));
    zivo_sv_send_control_status_to_conn(conn, ZIVO_PBC_MSGID_ENABLE_CMD | ZIVO_MSGID_REPLY,
                                        en.status == BTA_PBC_OK ? ZIVO_SUCCESS : ZIVO_PBC_FAIL);
    /* A failed enable reports no disable: the session ends here. */
    if (en.status != BTA_PBC_OK) {
      zivo_sv_owner_ended(&zivo_sv_pbc_cb.owner);
      zivo_sv_pbc_clear_session();
    }
    return;
  }
  /* What comes outside a session, or before its enable is confirmed, is not this session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_pbc_cb.owner))
    return;
  if (event == BTA_PBC_LIST_EVT) {
    tZIVO_SV_PBC_LIST_FWD head;
    if (length < sizeof(head))
      return;
    memcpy(&head, p_data, sizeof(head));
    tZIVO_SV_PBC_DEV_CB *p_dev = zivo_sv_pbc_find(head.bd_addr);
    if (p_dev == NULL) {
      APPL_TRACE_ERROR("zivo_sv_pbc no ccb for peer addr");
      return;
    }
    p_dev->req_pending = FALSE;
    zivo_sv_pbc_list_evt_handler(p_dev, (const UINT8 *)p_data, length);
    return;
  }
  UINT8 fwd[sizeof(tBTA_PBC) + BTA_PBC_MAX_REALM_LEN];
  memset(fwd, 0, sizeof(fwd));
  memcpy(fwd, p_data, length < sizeof(fwd) ? length : sizeof(fwd));
  tBTA_PBC data;
  memcpy(&data, fwd, sizeof(data));
  UINT8 rec[ZIVO_PBC_GET_EVT_LEN];
  memset(rec, 0, sizeof(rec));
  if (event == BTA_PBC_DISABLE_EVT) {
    /* The session's end: the owner that asked hears it, a departed one nobody. */
    zivo_sv_pbc_event(ZIVO_PBC_MSGID_DISABLE_EVT, rec, ZIVO_PBC_DISABLE_EVT_LEN);
    for (int i = 0; i < ZIVO_SV_PBC_NUM_SLOTS; i++)
      zivo_sv_pbc_close_channel(&zivo_sv_pbc_cb.ccb[i]);
    zivo_sv_owner_ended(&zivo_sv_pbc_cb.owner);
    zivo_sv_pbc_clear_session();
    return;
  }
  /* Every other event names its server: the open's, close's and auth's addresses are where
   * the other records keep theirs. */
  const UINT8 *p_addr = event == BTA_PBC_OPEN_EVT        ? data.open.bd_addr
                        : event == BTA_PBC_CLOSE_EVT     ? data.close.bd_addr
                        : event == BTA_PBC_AUTH_EVT      ? data.auth.bd_addr
                        : event == BTA_PBC_PROGRESS_EVT  ? data.prog.bd_addr
                        : event == BTA_PBC_PHONEBOOK_EVT ? data.pb.bd_addr
                                                         : data.getfile.bd_addr;
  tZIVO_SV_PBC_DEV_CB *p_dev = zivo_sv_pbc_find(p_addr);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_pbc no ccb for peer addr");
    return;
  }
  if (event != BTA_PBC_AUTH_EVT && event != BTA_PBC_ABORT_EVT)
    p_dev->req_pending = FALSE;
  switch (event) {
    case BTA_PBC_OPEN_EVT:
      APPL_TRACE_EVENT("ZIVO_PBC_OPEN_EVT Connection Open event service = %d", data.open.service);
      if (p_dev->state_bitfield == ZIVO_SV_PBC_ST_CANCEL) {
        if (data.open.status == BTA_PBC_OK && data.open.service != 0) {
          APPL_TRACE_EVENT("ZIVO_SV_PBC_CANCEL cancel connection");
          p_dev->service = data.open.service;
          p_dev->cancel_close = TRUE;
          /* The 500 ms timer is shared with the headset module: each checks its own flag. */
          GKI_start_timer(TIMER_2, GKI_MS_TO_TICKS(ZIVO_SV_PBC_CANCEL_CLOSE_MS), FALSE);
        } else {
          APPL_TRACE_EVENT("ZIVO_SV_PBC_CANCEL, connection failed");
          BD_ADDR addr;
          bdcpy(addr, p_dev->peer_bda);
          zivo_sv_pbc_close_channel(p_dev);
          zivo_sv_pbc_free_slot(p_dev);
          memcpy(rec + 2, addr, BD_ADDR_LEN);
          zivo_sv_pbc_event(ZIVO_PBC_MSGID_CLOSE_EVT, rec, ZIVO_PBC_CLOSE_EVT_LEN);
        }
        break;
      }
      memcpy(rec, data.open.bd_addr, BD_ADDR_LEN);
      if (data.open.status == BTA_PBC_OK && data.open.service != 0) {
        p_dev->service = data.open.service;
        p_dev->state_bitfield = ZIVO_SV_PBC_ST_CONNECTED;
        rec[ZIVO_PBC_OE_SERVICE] = data.open.service;
        rec[ZIVO_PBC_OE_CHANNEL] = p_dev->uipc_channel;
        wr32(rec + ZIVO_PBC_OE_FEATURES, data.open.peer_features);
        rec[ZIVO_PBC_OE_REPOSITORIES] = data.open.peer_repositories;
      } else {
        zivo_sv_pbc_close_channel(p_dev);
        zivo_sv_pbc_free_slot(p_dev);
        wr16(rec + ZIVO_PBC_OE_STATUS, ZIVO_PBC_FAIL);
      }
      zivo_sv_pbc_event(ZIVO_PBC_MSGID_OPEN_EVT, rec, ZIVO_PBC_OPEN_EVT_LEN);
      break;
    case BTA_PBC_CLOSE_EVT: {
      zivo_sv_pbc_close_channel(p_dev);
      memcpy(rec + 2, data.close.bd_addr, BD_ADDR_LEN);
      if (data.close.status == BTA_PBC_FAIL) {
        /* The phonebook client had no such connection. */
        wr16(rec, 3);
        zivo_sv_pbc_event(ZIVO_PBC_MSGID_CLOSE_EVT, rec, ZIVO_PBC_CLOSE_EVT_LEN);
        break;
      }
      zivo_sv_pbc_free_slot(p_dev);
      zivo_sv_post_or_keep(zivo_sv_pbc_post_pending_disable, NULL);
      UINT16 status = data.close.status == BTA_PBC_ABORTED ? 2 : 1;
      APPL_TRACE_EVENT("ZIVO_PBC_CLOSE_EVT status = %d", status);
      wr16(rec, status);
      zivo_sv_pbc_event(ZIVO_PBC_MSGID_CLOSE_EVT, rec, ZIVO_PBC_CLOSE_EVT_LEN);
      break;
    }
    case BTA_PBC_AUTH_EVT: {
      memcpy(rec, data.auth.bd_addr, BD_ADDR_LEN);
      UINT8 n = data.auth.realm_len <= ZIVO_PBC_AE_REALM_LEN ? data.auth.realm_len
                                                             : ZIVO_PBC_AE_REALM_LEN;
      memcpy(rec + ZIVO_PBC_AE_REALM, fwd + sizeof(tBTA_PBC), n);
      rec[ZIVO_PBC_AE_REALM_LEN_OFF] = n;
      rec[ZIVO_PBC_AE_CHARSET] = data.auth.realm_charset;
      rec[ZIVO_PBC_AE_USERID_REQUIRED] = data.auth.userid_required;
      zivo_sv_pbc_event(ZIVO_PBC_MSGID_AUTH_EVT, rec, ZIVO_PBC_AUTH_EVT_LEN);
      break;
    }
    case BTA_PBC_PROGRESS_EVT:
      APPL_TRACE_EVENT("BTA_PBC_PROGRESS_EVT  event: %d/%d", data.prog.bytes, data.prog.file_size);
      rec[ZIVO_PBC_GE_TYPE] = ZIVO_PBC_GET_PARAM_PROGRESS;
      memcpy(rec + ZIVO_PBC_GE_ADDR, data.prog.bd_addr, BD_ADDR_LEN);
      wr32(rec + ZIVO_PBC_GE_PARAM + ZIVO_PBC_PR_FILE_SIZE, data.prog.file_size);
      wr16(rec + ZIVO_PBC_GE_PARAM + ZIVO_PBC_PR_NUM_BYTES, data.prog.bytes);
      /* Kept while the client's socket is full; reports of one device are carried together. */
      zivo_sv_send_control_progress_to_conn(
          zivo_sv_owner_conn(&zivo_sv_pbc_cb.owner),
          (tZIVO_MSG_ID)(ZIVO_PBC_MSGID_GET_EVT | ZIVO_MSGID_EVENT), &zivo_sv_pbc_progress_fmt, rec,
          ZIVO_PBC_GET_EVT_LEN);
      break;
    case BTA_PBC_GETFILE_EVT: {
      static const char *const texts[] = {"Transfer Complete",
                                          "Transfer Failed",
                                          "Transfer Failed No permission",
                                          "Transfer Failed, File Not Found",
                                          "Transfer Failed, Full or Too Big",
                                          "Transfer Failed",
                                          "Transfer Aborted",
                                          "Transfer Failed"};
      UINT8 st = data.getfile.status;
      APPL_TRACE_EVENT("%s", texts[st < 8 ? st : 1]);
      rec[ZIVO_PBC_GE_TYPE] = ZIVO_PBC_GET_PARAM_FILE_TRANSFER_STATUS;
      wr16(rec + ZIVO_PBC_GE_STATUS, st == BTA_PBC_OK ? 0 : (UINT16)(ZIVO_PBC_STATUS_BASE + st));
      memcpy(rec + ZIVO_PBC_GE_ADDR, data.getfile.bd_addr, BD_ADDR_LEN);
      zivo_sv_pbc_event(ZIVO_PBC_MSGID_GET_EVT, rec, ZIVO_PBC_GET_EVT_LEN);
      break;
    }
    case BTA_PBC_CHDIR_EVT:
      rec[0] = ZIVO_PBC_SET_CHDIR;
      wr16(rec + 2, data.chdir.status == BTA_PBC_OK
                        ? 0
                        : (UINT16)(ZIVO_PBC_STATUS_BASE + data.chdir.status));
      memcpy(rec + 4, data.chdir.bd_addr, BD_ADDR_LEN);
      zivo_sv_pbc_event(ZIVO_PBC_MSGID_SET_EVT, rec, ZIVO_PBC_SET_EVT_LEN);
      break;
    case BTA_PBC_PHONEBOOK_EVT: {
      APPL_TRACE_EVENT("ZIVO_PBC_GET_EVT event: Status %d Phone book size %d", 0,
                       data.pb.phone_book_size);
      rec[ZIVO_PBC_GE_TYPE] = ZIVO_PBC_GET_PARAM_PHONEBOOK;
      memcpy(rec + ZIVO_PBC_GE_ADDR, data.pb.bd_addr, BD_ADDR_LEN);
      UINT8 *pb = rec + ZIVO_PBC_GE_PARAM;
      wr16(pb + ZIVO_PBC_PB_SIZE, data.pb.phone_book_size);
      pb[ZIVO_PBC_PB_SIZE_EXIST] = data.pb.pbs_exist;
      pb[ZIVO_PBC_PB_NEW_MISSED] = data.pb.new_missed_calls;
      pb[ZIVO_PBC_PB_NMC_EXIST] = data.pb.nmc_exist;
      zivo_sv_pbc_event(ZIVO_PBC_MSGID_GET_EVT, rec, ZIVO_PBC_GET_EVT_LEN);
      break;
    }
    case BTA_PBC_ABORT_EVT:
      wr16(rec, data.abort.status);
      memcpy(rec + 2, data.abort.bd_addr, BD_ADDR_LEN);
      zivo_sv_pbc_event(ZIVO_PBC_MSGID_ABORT_EVT, rec, ZIVO_PBC_ABORT_EVT_LEN);
      break;
    default:
      break;
  }
}

void zivo_sv_pbc_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  if (event != ZIVO_SV_PBC_CO_WRITE) {
    APPL_TRACE_ERROR("zivo_sv_pbc_bta_co_evt_hdlr: Unknown Event (0x%02x)", event);
    return;
  }
  UINT16 len = p_msg->hdr.len;
  if (len < sizeof(tZIVO_SV_PBC_CO_WRITE))
    return;
  tZIVO_SV_PBC_CO_WRITE rec;
  const UINT8 *p = (const UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE;
  memcpy(&rec, p, sizeof(rec));
  UINT32 n = rec.nbytes;
  if (n > (UINT32)(len - sizeof(rec)))
    n = len - sizeof(rec);
  tZIVO_SV_PBC_DEV_CB *p_dev = zivo_sv_pbc_find(rec.bd_addr);
  if (p_dev == NULL || n == 0 || !p_dev->uipc_open ||
      !UIPC_Send(p_dev->uipc_channel, 0, (UINT8 *)p + sizeof(rec), (UINT16)n)) {
    APPL_TRACE_ERROR("Fail to send data to client via UIPC");
    bta_pbc_ci_write(rec.fd, BTA_PBC_CO_FAIL, rec.evt, rec.bd_addr);
    return;
  }
  bta_pbc_ci_write(rec.fd, BTA_PBC_CO_OK, rec.evt, rec.bd_addr);
}
