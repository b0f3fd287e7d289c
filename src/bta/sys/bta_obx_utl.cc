/* Helpers shared by the OBEX profile modules of the application layer. */
#include "bta/sys/bta_obx_utl.h"

#include "bta/sys/bta_sys_kept.h"
#include "include/bt_trace.h"
#include "stack/btu/btu.h"

/* The events whose parameters are a session's (param.sess): their session information points
 * into the engine's session block, which the next session may take over before the module
 * reads it, so it travels as a copy after the record. */
static BOOLEAN bta_obx_has_sess_info(tOBX_EVENT obx_event) {
  return obx_event == OBX_SESSION_INFO_EVT || obx_event == OBX_SESSION_REQ_EVT ||
         obx_event == OBX_SESSION_RSP_EVT;
}

static void bta_obx_fix(BT_HDR *p_msg) {
  tBTA_OBX_EVT *p_evt = (tBTA_OBX_EVT *)p_msg;
  if (bta_obx_has_sess_info(p_evt->obx_event) && p_evt->param.sess.p_sess_info != NULL)
    p_evt->param.sess.p_sess_info = (UINT8 *)(p_evt + 1);
}

static void bta_obx_drop(const BT_HDR *p_msg) {
  const tBTA_OBX_EVT *p_evt = (const tBTA_OBX_EVT *)p_msg;
  if (p_evt->p_pkt != NULL)
    GKI_freebuf(p_evt->p_pkt);
}

/* An OBEX event with its session information, as kept. */
typedef struct {
  tBTA_OBX_EVT evt;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
} tBTA_OBX_KEPT_EVT;

/* One list per module and role (client or server sessions) that has posted an event; a list
 * stays its own. A module's client and server sessions are apart, each list holding its own
 * sessions' four places each: the message access client's eight instance sessions (two devices
 * of four) fill its client list, its two notification sessions its server list. The lists are
 * the object push client and server, file transfer client and server, phone book client and
 * server, and the message access client's two: BTA_OBX_KEPT_MODULES. */
#define BTA_OBX_KEPT_CLIENT 0x100 /* the key of a module's client list: its id and this */
static struct {
  UINT16 key; /* module id, with BTA_OBX_KEPT_CLIENT for its client sessions; 0: free */
  tBTA_SYS_KEPT_REC<sizeof(tBTA_OBX_KEPT_EVT)> recs[BTU_PEND_MAX];
  tBTA_SYS_KEPT kept;
} bta_obx_kept[BTA_OBX_KEPT_MODULES];

/* The list of the module's sessions of the handle's role, or NULL for one beyond the table (its
 * events are posted, not kept). */
static tBTA_SYS_KEPT *bta_obx_kept_of(UINT8 id, tOBX_HANDLE handle) {
  const UINT16 key = (handle & OBX_CL_HANDLE_MASK) ? (UINT16)(id | BTA_OBX_KEPT_CLIENT) : id;
  for (auto &k : bta_obx_kept) {
    if (k.key == 0) {
      k.key = key;
      k.kept.p_recs = k.recs;
      k.kept.rec_size = sizeof(k.recs[0]);
      k.kept.key_mask = 0xFFFF0000u;
      k.kept.p_fix = bta_obx_fix;
      k.kept.p_drop = bta_obx_drop;
      /* The module's client and server lists keep its events in one order: a later event of
       * one role never overtakes a kept event of the other. */
      for (auto &o : bta_obx_kept)
        if (o.key == (key ^ BTA_OBX_KEPT_CLIENT))
          bta_sys_kept_pair(&k.kept, &o.kept);
    }
    if (k.key == key)
      return &k.kept;
  }
  APPL_TRACE_ERROR("bta_obx: module %d has no kept list for handle 0x%x", id, handle);
  return NULL;
}

/* A kept event of the module (ctx: id << 8 | server handle) on one of the server's sessions. */
static BOOLEAN bta_obx_of_server(const BT_HDR *p_msg, const void *p_ctx) {
  const UINT32 ctx = *(const UINT32 *)p_ctx;
  const tBTA_OBX_EVT *p_evt = (const tBTA_OBX_EVT *)p_msg;
  return (p_msg->event >> 8) == (ctx >> 8) &&
         (p_evt->handle & OBX_HANDLE_MASK) == (ctx & OBX_HANDLE_MASK);
}

tOBX_STATUS bta_obx_stop_server(UINT8 id, tOBX_HANDLE handle) {
  const UINT32 ctx = ((UINT32)id << 8) | (handle & OBX_HANDLE_MASK);
  for (auto &k : bta_obx_kept) {
    if (k.key == 0)
      break;
    if (k.key == id)
      bta_sys_kept_forget(&k.kept, bta_obx_of_server, &ctx);
  }
  return OBX_StopServer(handle);
}

void bta_obx_post_evt(UINT16 event, tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                      tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  tBTA_OBX_KEPT_EVT msg;
  memset(&msg, 0, sizeof(msg));
  msg.evt.hdr.event = event;
  msg.evt.obx_event = obx_event;
  msg.evt.handle = handle;
  msg.evt.param = param;
  msg.evt.p_pkt = p_pkt;
  msg.evt.rsp_code = rsp_code;
  if (event == 0) {
    bta_obx_drop(&msg.evt.hdr);
    return;
  }
  tBTA_SYS_KEPT *p_kept = bta_obx_kept_of((UINT8)(event >> 8), handle);
  UINT16 len = sizeof(tBTA_OBX_EVT);
  if (bta_obx_has_sess_info(obx_event) && param.sess.p_sess_info != NULL) {
    memcpy(msg.sess_info, param.sess.p_sess_info, OBX_SESSION_INFO_SIZE);
    len = sizeof(msg);
  }
  UINT8 kind = BTU_PEND_MARK;
  if (obx_event == OBX_CLOSE_IND_EVT)
    kind = BTU_PEND_END;
  else if (obx_event == OBX_CONNECT_REQ_EVT || obx_event == OBX_CONNECT_RSP_EVT ||
           obx_event == OBX_SESSION_REQ_EVT || obx_event == OBX_SESSION_RSP_EVT ||
           obx_event == OBX_SESSION_INFO_EVT)
    kind = BTU_PEND_OPEN;
  if (p_kept == NULL) {
    BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(len);
    if (p_buf == NULL) {
      bta_obx_drop(&msg.evt.hdr);
      return;
    }
    memcpy(p_buf, &msg, len);
    bta_obx_fix(p_buf);
    bta_sys_sendmsg(p_buf);
    return;
  }
  bta_sys_post_or_keep(p_kept, &msg.evt.hdr, len, ((UINT32)handle << 16) | event, kind);
}

void bta_obx_pm_check(UINT8 id, const char *p_tag, BOOLEAN connected, BOOLEAN rearm, BOOLEAN in_op,
                      UINT8 *p_pm_state, UINT8 app_id, BD_ADDR bd_addr) {
  if (connected) {
    if (!in_op && *p_pm_state == BTA_OBX_PM_BUSY) {
      *p_pm_state = BTA_OBX_PM_IDLE;
      APPL_TRACE_DEBUG("BTA %s informs DM/PM idle state", p_tag);
      bta_sys_idle(id, app_id, bd_addr);
    } else if (in_op && *p_pm_state == BTA_OBX_PM_IDLE) {
      *p_pm_state = BTA_OBX_PM_BUSY;
      APPL_TRACE_DEBUG("BTA %s informs DM/PM busy state", p_tag);
      bta_sys_busy(id, app_id, bd_addr);
    }
  } else if (rearm) {
    *p_pm_state = BTA_OBX_PM_BUSY;
  }
}

tBTA_STATUS bta_obx_post_hdr(UINT16 event) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  if (p_buf == NULL)
    return BTA_NO_RESOURCES;
  memset(p_buf, 0, sizeof(BT_HDR));
  p_buf->event = event;
  bta_sys_sendmsg(p_buf);
  return BTA_SUCCESS;
}

tBTA_STATUS bta_obx_post_auth_rsp(UINT16 event, const char *p_password, const char *p_userid) {
  tBTA_OBX_API_AUTHRSP *p_buf = (tBTA_OBX_API_AUTHRSP *)GKI_getbuf(sizeof(tBTA_OBX_API_AUTHRSP));
  if (p_buf == NULL)
    return BTA_NO_RESOURCES;
  memset(p_buf, 0, sizeof(tBTA_OBX_API_AUTHRSP));
  p_buf->hdr.event = event;
  if (p_password != NULL) {
    p_buf->key_len = (UINT8)strnlen(p_password, BTA_OBX_MAX_AUTH_KEY_SIZE);
    memcpy(p_buf->key, p_password, p_buf->key_len);
  }
  if (p_userid != NULL) {
    p_buf->userid_len = (UINT8)strnlen(p_userid, BTA_OBX_MAX_USERID_LEN);
    memcpy(p_buf->userid, p_userid, p_buf->userid_len);
  }
  bta_sys_sendmsg(p_buf);
  return BTA_SUCCESS;
}

tBTA_STATUS bta_obx_post_access_rsp(UINT16 event, UINT8 oper, UINT8 access, const char *p_name,
                                    UINT16 name_room) {
  tBTA_OBX_API_ACCESSRSP *p_buf =
      (tBTA_OBX_API_ACCESSRSP *)GKI_getbuf((UINT16)(sizeof(tBTA_OBX_API_ACCESSRSP) + name_room));
  if (p_buf == NULL)
    return BTA_NO_RESOURCES;
  memset(p_buf, 0, sizeof(tBTA_OBX_API_ACCESSRSP));
  p_buf->hdr.event = event;
  p_buf->p_name = (char *)(p_buf + 1);
  p_buf->p_name[0] = 0;
  if (p_name != NULL) {
    strncpy(p_buf->p_name, p_name, name_room - 1);
    p_buf->p_name[name_room - 1] = 0;
  }
  p_buf->oper = oper;
  p_buf->flag = access;
  bta_sys_sendmsg(p_buf);
  return BTA_SUCCESS;
}

BOOLEAN bta_obx_ask(tBTA_OBX_ASKS *p_asks) {
  if (p_asks->owed >= BTA_OBX_ASKS_MAX) {
    APPL_TRACE_WARNING("OBX: the owner owes %d answers: request refused unasked", p_asks->owed);
    return FALSE;
  }
  p_asks->owed++;
  return TRUE;
}

BOOLEAN bta_obx_answer(tBTA_OBX_ASKS *p_asks, BOOLEAN waiting, BOOLEAN matches) {
  if (p_asks->owed == 0) {
    APPL_TRACE_WARNING("OBX: an answer nobody was asked for: dropped");
    return FALSE;
  }
  if (p_asks->owed > 1) {
    p_asks->owed--;
    APPL_TRACE_WARNING("OBX: the answer to an ask that has ended: dropped");
    return FALSE;
  }
  if (!waiting) {
    p_asks->owed = 0;
    APPL_TRACE_WARNING("OBX: the answer to a request that has ended: dropped");
    return FALSE;
  }
  if (!matches)
    return FALSE;
  p_asks->owed = 0;
  return TRUE;
}
