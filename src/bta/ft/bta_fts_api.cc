/* The file transfer server's API: each function posts a message to the stack task. */
#include <string.h>

#include "bta/ft/bta_fts_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

static const tBTA_SYS_REG bta_fts_reg = {bta_fts_hdl_event, BTA_FtsDisable};

void BTA_FtsEnable(tBTA_SEC sec_mask, const char *p_service_name, const char *p_root_path,
                   BOOLEAN enable_authen, UINT8 realm_len, const UINT8 *p_realm,
                   tBTA_FTS_CBACK *p_cback, UINT8 app_id) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_FTS, &bta_fts_reg);
  GKI_sched_unlock();
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  tBTA_FTS_API_ENABLE *p_buf =
      (tBTA_FTS_API_ENABLE *)GKI_getbuf((UINT16)(sizeof(tBTA_FTS_API_ENABLE) + max_path + 1));
  if (p_buf == NULL)
    return;
  memset(p_buf, 0, sizeof(tBTA_FTS_API_ENABLE));
  p_buf->hdr.event = BTA_FTS_API_ENABLE_EVT;
  p_buf->p_root_path = (char *)(p_buf + 1);
  p_buf->p_root_path[0] = 0;
  if (p_service_name != NULL) {
    strncpy(p_buf->servicename, p_service_name, BTA_FTS_SERVICE_NAME_LEN);
    p_buf->servicename[BTA_FTS_SERVICE_NAME_LEN] = 0;
  }
  if (p_root_path != NULL) {
    strncpy(p_buf->p_root_path, p_root_path, max_path);
    p_buf->p_root_path[max_path] = 0;
  }
  if (realm_len > BTA_FTS_MAX_REALM_LEN)
    realm_len = BTA_FTS_MAX_REALM_LEN;
  if (p_realm == NULL)
    realm_len = 0;
  p_buf->realm_len = realm_len;
  if (realm_len != 0)
    memcpy(p_buf->realm, p_realm, realm_len);
  p_buf->p_cback = p_cback;
  p_buf->sec_mask = sec_mask;
  p_buf->app_id = app_id;
  p_buf->auth_enabled = enable_authen;
  bta_sys_sendmsg(p_buf);
}

void BTA_FtsDisable(void) {
  bta_sys_deregister(BTA_ID_FTS);
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  if (p_buf == NULL)
    return;
  memset(p_buf, 0, sizeof(BT_HDR));
  p_buf->event = BTA_FTS_API_DISABLE_EVT;
  bta_sys_sendmsg(p_buf);
}

void BTA_FtsClose(void) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  if (p_buf == NULL)
    return;
  memset(p_buf, 0, sizeof(BT_HDR));
  p_buf->event = BTA_FTS_API_CLOSE_EVT;
  bta_sys_sendmsg(p_buf);
}

void BTA_FtsAuthRsp(const char *p_password, const char *p_userid) {
  tBTA_FTS_API_AUTHRSP *p_buf = (tBTA_FTS_API_AUTHRSP *)GKI_getbuf(sizeof(tBTA_FTS_API_AUTHRSP));
  if (p_buf == NULL)
    return;
  memset(p_buf, 0, sizeof(tBTA_FTS_API_AUTHRSP));
  p_buf->hdr.event = BTA_FTS_API_AUTHRSP_EVT;
  if (p_password != NULL) {
    p_buf->key_len = (UINT8)strnlen(p_password, BTA_FTS_MAX_AUTH_KEY_SIZE);
    memcpy(p_buf->key, p_password, p_buf->key_len);
  }
  if (p_userid != NULL) {
    p_buf->userid_len = (UINT8)strnlen(p_userid, BTA_FTS_MAX_USERID_LEN);
    memcpy(p_buf->userid, p_userid, p_buf->userid_len);
  }
  bta_sys_sendmsg(p_buf);
}

void BTA_FtsAccessRsp(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char *p_name) {
  UINT16 max_path = p_bta_fs_cfg->max_path_len;
  tBTA_FTS_API_ACCESSRSP *p_buf =
      (tBTA_FTS_API_ACCESSRSP *)GKI_getbuf((UINT16)(sizeof(tBTA_FTS_API_ACCESSRSP) + max_path));
  if (p_buf == NULL)
    return;
  memset(p_buf, 0, sizeof(tBTA_FTS_API_ACCESSRSP));
  p_buf->hdr.event = BTA_FTS_API_ACCESSRSP_EVT;
  p_buf->p_name = (char *)(p_buf + 1);
  p_buf->p_name[0] = 0;
  if (p_name != NULL) {
    strncpy(p_buf->p_name, p_name, max_path - 1);
    p_buf->p_name[max_path - 1] = 0;
  }
  p_buf->oper = oper;
  p_buf->flag = access;
  bta_sys_sendmsg(p_buf);
}
