/* Reliable-session call-outs of the file-system call-outs. Reliable sessions are switched off
 * in this system, so none of them stores or answers anything. */
#include "bta/fs/bta_fs_co.h"
#include "include/bt_trace.h"

void bta_fs_co_init_db(BD_ADDR p_first) {}

UINT8 bta_fs_co_num_suspended_session(UINT8 app_id) {
  return 0;
}

UINT8 *bta_fs_co_get_active_session(UINT8 app_id) {
  return NULL;
}

int bta_fs_co_sess_fopen(const char *p_path, int oflags, UINT8 app_id) {
  return -1;
}

void bta_fs_co_sess_fclose(UINT8 app_id) {}

void bta_fs_co_sess_offset(UINT8 ssn, INT32 pos, UINT16 nbytes, UINT8 app_id) {}

void bta_fs_co_session_info(BD_ADDR bd_addr, UINT8 *p_sess_info, UINT8 ssn,
                            tBTA_FS_CO_SESS_ST new_st, char *p_path, UINT8 *p_info,
                            UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_fs_co_session_info: ssn:%d state:%d", ssn, new_st);
}

void bta_fs_co_resume_op(UINT32 offset, UINT16 evt, UINT8 app_id) {}

void bta_fs_co_suspend(BD_ADDR bd_addr, UINT8 *p_sess_info, UINT8 ssn, UINT32 *p_timeout,
                       UINT32 *p_offset, UINT8 info, UINT8 app_id) {}

void bta_fs_co_resume(UINT16 evt, UINT8 app_id) {}

void bta_fs_co_sess_ssn(int fd, UINT8 ssn, UINT8 app_id) {}
