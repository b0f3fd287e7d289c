/* Call-ins of the message access client. They run in the server task or a FIFO reader thread
 * and only post messages. The instance waits for each answer, so one that finds no buffer is
 * kept (bta_sys_ci.h) for that instance, and forgotten when the instance is released. */
#include "bta/sys/bta_sys_ci.h"
#include "bta/ma/bta_mce_ci.h"

#include <string.h>

#include "bta/ma/bta_mce_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

static void *bta_mce_ci_msg(UINT16 size, UINT16 evt, UINT16 layer_specific, UINT32 key) {
  return bta_sys_ci_getbuf(size, evt, layer_specific, key);
}

void bta_mce_ci_open(UINT8 ccb_idx, int fd, tBTA_MA_STATUS status, UINT32 file_size, UINT16 evt,
                     tBTA_MA_INST_ID inst_id) {
  tBTA_MCE_CI_OPEN_EVT *p = (tBTA_MCE_CI_OPEN_EVT *)bta_mce_ci_msg(
      sizeof(*p), evt, 0, BTA_MCE_CI_OPEN_KEY(ccb_idx, inst_id));
  if (p == NULL)
    return;
  p->status = status;
  p->file_size = file_size;
  p->fd = fd;
  p->p_file = NULL;
  p->inst_id = inst_id;
  p->ccb_idx = ccb_idx;
  bta_sys_ci_send(p);
}

void bta_mce_ci_write_msg(tBTA_MA_STATUS status, UINT16 evt, tBTA_MA_SESS_HANDLE session_id) {
  tBTA_MCE_CI_WRITE_EVT *p = (tBTA_MCE_CI_WRITE_EVT *)bta_mce_ci_msg(
      sizeof(*p), evt, session_id, BTA_MCE_CI_SESS_KEY(session_id));
  if (p == NULL)
    return;
  p->status = status;
  bta_sys_ci_send(p);
}

void bta_mce_ci_read_upload_msg(tBTA_MA_STATUS status, UINT16 num_bytes_read, UINT16 evt,
                                tBTA_MA_SESS_HANDLE session_id) {
  APPL_TRACE_EVENT("bta_mce_ci_read_upload_msg status=%d", status);
  tBTA_MCE_CI_READ_EVT *p = (tBTA_MCE_CI_READ_EVT *)bta_mce_ci_msg(sizeof(*p), evt, session_id,
                                                                   BTA_MCE_CI_SESS_KEY(session_id));
  if (p == NULL)
    return;
  p->num_read = num_bytes_read;
  p->status = status;
  bta_sys_ci_send(p);
}
