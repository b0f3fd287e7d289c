/* The file transfer server's API: each function posts a message to the stack task. */
#include <string.h>

#include "bta/ft/bta_fts_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

/* The system manager's disable hook. */
static void bta_fts_sys_disable(void) {
  BTA_FtsDisable();
}

static const tBTA_SYS_REG bta_fts_reg = {bta_fts_hdl_event, bta_fts_sys_disable};

/* An enable no buffer carried leaves the server unregistered: nothing to disable. */
tBTA_STATUS BTA_FtsEnable(tBTA_SEC sec_mask, const char *p_service_name, const char *p_root_path,
                          BOOLEAN enable_authen, UINT8 realm_len, const UINT8 *p_realm,
                          tBTA_FTS_CBACK *p_cback, UINT8 app_id) {
  tBTA_FTS_API_ENABLE *p_buf = bta_obx_srv_enable_msg<tBTA_FTS_API_ENABLE>(
      BTA_FTS_API_ENABLE_EVT, p_service_name, p_root_path, realm_len, p_realm,
      p_bta_fs_cfg->max_path_len);
  if (p_buf != NULL) {
    p_buf->p_cback = p_cback;
    p_buf->sec_mask = sec_mask;
    p_buf->app_id = app_id;
    p_buf->auth_enabled = enable_authen;
  }
  return bta_sys_post_enable(BTA_ID_FTS, &bta_fts_reg, p_buf);
}

tBTA_STATUS BTA_FtsDisable(void) {
  return bta_sys_post_disable(BTA_ID_FTS, BTA_FTS_API_DISABLE_EVT);
}

tBTA_STATUS BTA_FtsClose(void) {
  return bta_obx_post_hdr(BTA_FTS_API_CLOSE_EVT);
}

tBTA_STATUS BTA_FtsAuthRsp(const char *p_password, const char *p_userid) {
  return bta_obx_post_auth_rsp(BTA_FTS_API_AUTHRSP_EVT, p_password, p_userid);
}

tBTA_STATUS BTA_FtsAccessRsp(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char *p_name) {
  /* The name with its terminator fits in a path. */
  return bta_obx_post_access_rsp(BTA_FTS_API_ACCESSRSP_EVT, oper, access, p_name,
                                 p_bta_fs_cfg->max_path_len);
}
