/* File-system call-ins: each fills the answer record and posts it to the stack task's
 * application mailbox. A module waits in its state machine for the answer (also to end a
 * session: a close waits for the answer outstanding, whose descriptor it closes), so an answer
 * is never lost for want of a buffer: one that finds none is kept and handed to the module by
 * the stack task (bta_sys_ci.h), in order behind those kept before it. Each module awaits one
 * answer at a time, so what is kept is bounded by the modules, not by what a peer sends. */
#include "bta/fs/bta_fs_ci.h"

#include <string.h>

#include "bta/sys/bta_sys.h"
#include "bta/sys/bta_sys_ci.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

/* A zeroed answer of `size` bytes headed for `evt`, kept for the module the event names when no
 * buffer can be had. */
static void *bta_fs_ci_getbuf(UINT16 size, UINT16 evt) {
  return bta_sys_ci_getbuf(size, evt, 0, BTA_SYS_CI_KEY(evt >> 8, BTA_SYS_CI_ANY));
}

void bta_fs_ci_open(int fd, tBTA_FS_CO_STATUS status, UINT32 file_size, UINT16 evt) {
  tBTA_FS_CI_OPEN_EVT *p_evt = (tBTA_FS_CI_OPEN_EVT *)bta_fs_ci_getbuf(sizeof(*p_evt), evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  p_evt->file_size = file_size;
  p_evt->fd = fd;
  p_evt->p_file = NULL;
  bta_sys_ci_send(p_evt);
}

void bta_fs_ci_read(int fd, UINT16 num_bytes_read, tBTA_FS_CO_STATUS status, UINT16 evt) {
  tBTA_FS_CI_READ_EVT *p_evt = (tBTA_FS_CI_READ_EVT *)bta_fs_ci_getbuf(sizeof(*p_evt), evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  p_evt->fd = fd;
  p_evt->num_read = num_bytes_read;
  bta_sys_ci_send(p_evt);
}

void bta_fs_ci_write(int fd, tBTA_FS_CO_STATUS status, UINT16 evt) {
  tBTA_FS_CI_WRITE_EVT *p_evt = (tBTA_FS_CI_WRITE_EVT *)bta_fs_ci_getbuf(sizeof(*p_evt), evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  p_evt->fd = fd;
  bta_sys_ci_send(p_evt);
}

void bta_fs_ci_direntry(tBTA_FS_CO_STATUS status, UINT16 evt) {
  tBTA_FS_CI_GETDIR_EVT *p_evt = (tBTA_FS_CI_GETDIR_EVT *)bta_fs_ci_getbuf(sizeof(*p_evt), evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  bta_sys_ci_send(p_evt);
}

void bta_fs_ci_action(tBTA_FS_CO_STATUS status, UINT16 evt) {
  tBTA_FS_CI_ACTION_EVT *p_evt = (tBTA_FS_CI_ACTION_EVT *)bta_fs_ci_getbuf(sizeof(*p_evt), evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  bta_sys_ci_send(p_evt);
}

void bta_fs_ci_resume(BD_ADDR_PTR p_addr, UINT8 *p_sess_info, UINT32 timeout, UINT32 offset,
                      UINT8 ssn, UINT8 info, tBTA_FS_CO_STATUS status, UINT16 evt) {
  UINT16 size = (UINT16)(sizeof(tBTA_FS_CI_RESUME_EVT) + BD_ADDR_LEN);
  tBTA_FS_CI_RESUME_EVT *p_evt = (tBTA_FS_CI_RESUME_EVT *)bta_fs_ci_getbuf(size, evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  p_evt->p_sess_info = p_sess_info;
  p_evt->timeout = timeout;
  p_evt->offset = offset;
  p_evt->ssn = ssn;
  p_evt->info = info;
  if (p_addr != NULL) {
    p_evt->p_addr = (UINT8 *)p_evt + sizeof(tBTA_FS_CI_RESUME_EVT);
    memcpy(p_evt->p_addr, p_addr, BD_ADDR_LEN);
  }
  bta_sys_ci_send(p_evt);
}

void bta_fs_ci_resume_op(int fd, tBTA_FS_CO_STATUS status, const char *p_file, UINT32 file_size,
                         UINT16 evt) {
  size_t name_len = p_file != NULL ? strlen(p_file) : 0;
  if (name_len + 1 + sizeof(tBTA_FS_CI_OPEN_EVT) > GKI_MAX_BUF_SIZE)
    return;
  UINT16 size = (UINT16)(sizeof(tBTA_FS_CI_OPEN_EVT) + name_len + 1);
  tBTA_FS_CI_OPEN_EVT *p_evt = (tBTA_FS_CI_OPEN_EVT *)bta_fs_ci_getbuf(size, evt);
  if (p_evt == NULL)
    return;
  char *p_name = (char *)(p_evt + 1);
  if (name_len != 0)
    memcpy(p_name, p_file, name_len);
  p_name[name_len] = 0;
  p_evt->status = status;
  p_evt->file_size = file_size;
  p_evt->fd = fd;
  p_evt->p_file = p_name;
  bta_sys_ci_send(p_evt);
}
