/* The object push server's API: each function posts a message to the stack task. */
#include <string.h>

#include "bta/op/bta_ops_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

/* The system manager's disable hook. */
static void bta_ops_sys_disable(void) {
  BTA_OpsDisable();
}

static const tBTA_SYS_REG bta_ops_reg = {bta_ops_hdl_event, bta_ops_sys_disable};

/* An enable no buffer carried leaves the server unregistered: nothing to disable. */
tBTA_STATUS BTA_OpsEnable(tBTA_SEC sec_mask, tBTA_OP_FMT_MASK formats, const char *p_service_name,
                          tBTA_OPS_CBACK *p_cback, BOOLEAN srm, UINT8 app_id) {
  tBTA_OPS_API_ENABLE *p_buf = (tBTA_OPS_API_ENABLE *)bta_sys_msg_alloc(
      BTA_OPS_API_ENABLE_EVT, 0, sizeof(tBTA_OPS_API_ENABLE));
  if (p_buf != NULL) {
    if (p_service_name != NULL)
      strncpy(p_buf->name, p_service_name, BTA_OPS_SERVICE_NAME_LEN);
    p_buf->p_cback = p_cback;
    p_buf->formats = formats;
    p_buf->sec_mask = sec_mask;
    p_buf->srm = srm;
    p_buf->app_id = app_id;
  }
  return bta_sys_post_enable(BTA_ID_OPS, &bta_ops_reg, p_buf);
}

tBTA_STATUS BTA_OpsDisable(void) {
  return bta_sys_post_disable(BTA_ID_OPS, BTA_OPS_API_DISABLE_EVT);
}

tBTA_STATUS BTA_OpsClose(void) {
  return bta_obx_post_hdr(BTA_OPS_API_CLOSE_EVT);
}

tBTA_STATUS BTA_OpsAccessRsp(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char *p_name) {
  return bta_obx_post_access_rsp(BTA_OPS_API_ACCESSRSP_EVT, oper, access, p_name,
                                 (UINT16)(p_bta_fs_cfg->max_path_len + 1));
}
