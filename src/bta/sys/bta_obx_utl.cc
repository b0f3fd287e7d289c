/* Helpers shared by the OBEX profile modules of the application layer. */
#include "bta/sys/bta_obx_utl.h"

#include "include/bt_trace.h"

tBTA_OBX_EVT *bta_obx_evt_msg(UINT16 event, tOBX_HANDLE handle, tOBX_EVENT obx_event,
                              UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR *p_pkt, UINT16 extra) {
  tBTA_OBX_EVT *p_msg =
      event != 0 ? (tBTA_OBX_EVT *)GKI_getbuf((UINT16)(sizeof(tBTA_OBX_EVT) + extra)) : NULL;
  if (p_msg == NULL) {
    if (p_pkt != NULL)
      GKI_freebuf(p_pkt);
    return NULL;
  }
  memset(p_msg, 0, sizeof(tBTA_OBX_EVT));
  p_msg->hdr.event = event;
  p_msg->obx_event = obx_event;
  p_msg->handle = handle;
  p_msg->param = param;
  p_msg->p_pkt = p_pkt;
  p_msg->rsp_code = rsp_code;
  return p_msg;
}

void bta_obx_post_evt(UINT16 event, tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                      tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  tBTA_OBX_EVT *p_msg = bta_obx_evt_msg(event, handle, obx_event, rsp_code, param, p_pkt, 0);
  if (p_msg != NULL)
    bta_sys_sendmsg(p_msg);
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
