/* The folder-browsing server's API: each call posts a message to the stack task. */
#include <string.h>

#include "stack/ftp/ftp_int.h"

// Turns each server call into a zero-filled message for the stack task, with the caller's
// arguments copied into it, so the call returns before the server acts. Init, the trace level and
// the file callbacks are the exception: they write ftp_cb directly in the caller's context.
// FTP_Init has to come first, since it clears the whole block, installed file callbacks included.
// When no buffer can be had, a server call returns with nothing posted.
#define FTP_INIT_TRACE_LEVEL 6

tFTP_CB ftp_cb;

void FTP_Init(void) {
  memset(&ftp_cb, 0, sizeof(ftp_cb));
  ftp_cb.trace_level = FTP_INIT_TRACE_LEVEL;
}

void FTP_SetTraceLevel(UINT8 level) {
  zivo_trace_level_store(ftp_cb.trace_level, level);
}

void FTP_SetFsCbacks(tFTP_GOEP_CBACKS *p_fs_cbacks) {
  if (p_fs_cbacks != NULL)
    ftp_cb.fs_cbacks = *p_fs_cbacks;
}

// Zeroes the whole buffer, so an optional field the caller leaves unset reads as length 0. Returns
// NULL when no buffer is free.
static BT_HDR *ftp_getmsg(UINT16 size, UINT16 event) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(size);
  if (p_msg != NULL) {
    memset(p_msg, 0, size);
    p_msg->event = event;
  }
  return p_msg;
}

void FTP_SrvrEnable(tFTP_SRVR_ENABLE *p_info) {
  FTP_TRACE_API("FTP_SrvrEnable(): sec 0x%02x, auth_en %d", p_info->sec_mask, p_info->auth_enabled);
  tFTP_SRVR_API_ENABLE *p_msg =
      (tFTP_SRVR_API_ENABLE *)ftp_getmsg(sizeof(tFTP_SRVR_API_ENABLE), FTP_SRVR_API_ENABLE_EVT);
  if (p_msg == NULL)
    return;
  p_msg->info = *p_info;
  // The caller's arrays may be full with no terminator; the copies are cut to 255 and 21
  // characters so later string calls stop inside them.
  p_msg->info.root_path[FTP_ROOT_PATH_LEN - 1] = 0;
  p_msg->info.servicename[FTP_SERVICE_NAME_LEN - 1] = 0;
  if (p_msg->info.realm_len > FTP_MAX_REALM_LEN)
    p_msg->info.realm_len = FTP_MAX_REALM_LEN;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void FTP_SrvrDisable(void) {
  BT_HDR *p_msg = ftp_getmsg(sizeof(BT_HDR), FTP_SRVR_API_DISABLE_EVT);
  if (p_msg != NULL)
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void FTP_SrvrClose(void) {
  BT_HDR *p_msg = ftp_getmsg(sizeof(BT_HDR), FTP_SRVR_API_CLOSE_EVT);
  if (p_msg != NULL)
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void FTP_SrvrAuthRsp(char *p_password, char *p_userid) {
  tFTP_SRVR_API_AUTHRSP *p_msg =
      (tFTP_SRVR_API_AUTHRSP *)ftp_getmsg(sizeof(tFTP_SRVR_API_AUTHRSP), FTP_SRVR_API_AUTHRSP_EVT);
  if (p_msg == NULL)
    return;
  if (p_password != NULL) {
    size_t n = strlen(p_password);
    // Longer input is cut, not refused: a 20-character password goes out as its first 16 bytes. No
    // terminator is stored, so the length must travel along.
    p_msg->key_len = (UINT8)(n > FTP_MAX_AUTH_KEY_SIZE ? FTP_MAX_AUTH_KEY_SIZE : n);
    memcpy(p_msg->key, p_password, p_msg->key_len);
  }
  if (p_userid != NULL) {
    size_t n = strlen(p_userid);
    p_msg->userid_len = (UINT8)(n > FTP_MAX_USERID_LEN ? FTP_MAX_USERID_LEN : n);
    memcpy(p_msg->userid, p_userid, p_msg->userid_len);
  }
  /* Neither secret reaches the trace. */
  FTP_TRACE_API("FTP_SrvrAuthRsp(): password %d bytes, user id %d bytes", p_msg->key_len,
                p_msg->userid_len);
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void FTP_SrvrAccessRsp(tFTP_OPER oper, tFTP_ACCESS access) {
  tFTP_SRVR_API_ACCESSRSP *p_msg = (tFTP_SRVR_API_ACCESSRSP *)ftp_getmsg(
      sizeof(tFTP_SRVR_API_ACCESSRSP), FTP_SRVR_API_ACCESSRSP_EVT);
  if (p_msg == NULL)
    return;
  p_msg->oper = oper;
  p_msg->flag = access;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}
