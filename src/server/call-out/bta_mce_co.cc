/* Call-outs of the message access client in this daemon: no message object is opened on the
 * file system; a got message's pieces and a pushed message's bytes are handed to the server
 * MCE module, which moves them over the client's FIFOs and answers with the call-ins. */
#include "bta/ma/bta_mce_co.h"

#include <string.h>

#include "bta/ma/bta_mce_ci.h"
#include "include/bt_trace.h"
#include "server/mce/zivo_sv_mce.h"
#include "server/sys/zivo_task.h"

void bta_mce_co_open(UINT8 ccb_idx, const char *p_path, int oflags, UINT32 size, UINT16 evt,
                     UINT8 app_id, tBTA_MA_INST_ID inst_id) {
  APPL_TRACE_DEBUG("[CO] bta_mce_co_open: file %s, app id:%d", p_path != NULL ? p_path : "",
                   app_id);
  bta_mce_ci_open(ccb_idx, -1, BTA_MA_STATUS_OK, 0, evt, inst_id);
}

BOOLEAN bta_mce_co_get_msg_path(const char *p_handle_str, char *p_path) {
  return TRUE;
}

void bta_mce_co_write_msg(int fd, tBTA_MA_SESS_HANDLE session_id, UINT32 msg_size,
                          tBTA_MA_FRAC_DELIVER frac_delv, UINT8 *p_buf, BOOLEAN is_last_packet,
                          UINT16 evt) {
  tZIVO_SV_MCE_CO_WRITE_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.fd = fd;
  msg.msg_size = msg_size;
  msg.p_buf = p_buf;
  msg.evt = evt;
  msg.session_id = session_id;
  /* A piece the server task will never see is answered failed here, so that the get ends
   * rather than waiting for good. */
  if (!zivo_sv_co_forward(ZIVO_SV_MODULE_MCE, ZIVO_SV_MCE_CO_WRITE_MSG, &msg, sizeof(msg)))
    bta_mce_ci_write_msg(BTA_MA_STATUS_FAIL, evt, session_id);
}

void bta_mce_co_read_upload_msg(int fd, UINT32 nbytes, UINT8 *p_buf, UINT16 evt,
                                tBTA_MA_SESS_HANDLE session_id) {
  tZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.fd = fd;
  msg.nbytes = nbytes;
  msg.p_buf = p_buf;
  msg.evt = evt;
  msg.session_id = session_id;
  if (!zivo_sv_co_forward(ZIVO_SV_MODULE_MCE, ZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ, &msg, sizeof(msg)))
    bta_mce_ci_read_upload_msg(BTA_MA_STATUS_FAIL, 0, evt, session_id);
}

void bta_mce_co_close(int fd, UINT8 app_id) {
  APPL_TRACE_DEBUG("[CO] bta_mce_co_close: fd %d, app id:%d", fd, app_id);
}
