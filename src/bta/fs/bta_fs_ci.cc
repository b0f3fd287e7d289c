/* File-system call-ins: each takes a pool buffer, fills the answer record and posts it to the
 * stack task's application mailbox. A module waits in its state machine for the answer, so an
 * answer must not be lost when the pools are empty at that moment: a few answer buffers are
 * held in reserve, taken when the pools have none and topped up whenever a buffer can be had. */
#include "bta/fs/bta_fs_ci.h"

#include <string.h>

#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

#define BTA_FS_CI_RSV_NUM 4
#define BTA_FS_CI_RSV_SIZE 64 /* holds every fixed answer record */

static_assert(sizeof(tBTA_FS_CI_OPEN_EVT) <= BTA_FS_CI_RSV_SIZE, "open answer fits the reserve");
static_assert(sizeof(tBTA_FS_CI_RESUME_EVT) + BD_ADDR_LEN <= BTA_FS_CI_RSV_SIZE,
              "resume answer fits the reserve");

static BT_HDR *bta_fs_ci_rsv[BTA_FS_CI_RSV_NUM];

/* A zeroed answer of `size` bytes headed for `evt`: from the pools, else from the reserve. Any
 * task may answer, so the reserve is taken under the lock. */
static void *bta_fs_ci_getbuf(UINT16 size, UINT16 evt) {
  UINT16 alloc = size > BTA_FS_CI_RSV_SIZE ? size : (UINT16)BTA_FS_CI_RSV_SIZE;
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(alloc);
  GKI_disable();
  for (BT_HDR *&p : bta_fs_ci_rsv) {
    if (p_msg == NULL && p != NULL && size <= BTA_FS_CI_RSV_SIZE) {
      p_msg = p;
      p = NULL;
    } else if (p_msg != NULL && p == NULL) {
      p = (BT_HDR *)GKI_getbuf(BTA_FS_CI_RSV_SIZE);
    }
  }
  GKI_enable();
  if (p_msg == NULL) {
    APPL_TRACE_ERROR("bta_fs_ci: no buffer for the answer to event 0x%04x", evt);
    return NULL;
  }
  memset(p_msg, 0, size);
  p_msg->event = evt;
  return p_msg;
}

void bta_fs_ci_open(int fd, tBTA_FS_CO_STATUS status, UINT32 file_size, UINT16 evt) {
  tBTA_FS_CI_OPEN_EVT *p_evt = (tBTA_FS_CI_OPEN_EVT *)bta_fs_ci_getbuf(sizeof(*p_evt), evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  p_evt->file_size = file_size;
  p_evt->fd = fd;
  p_evt->p_file = NULL;
  bta_sys_sendmsg(p_evt);
}

void bta_fs_ci_read(int fd, UINT16 num_bytes_read, tBTA_FS_CO_STATUS status, UINT16 evt) {
  tBTA_FS_CI_READ_EVT *p_evt = (tBTA_FS_CI_READ_EVT *)bta_fs_ci_getbuf(sizeof(*p_evt), evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  p_evt->fd = fd;
  p_evt->num_read = num_bytes_read;
  bta_sys_sendmsg(p_evt);
}

void bta_fs_ci_write(int fd, tBTA_FS_CO_STATUS status, UINT16 evt) {
  tBTA_FS_CI_WRITE_EVT *p_evt = (tBTA_FS_CI_WRITE_EVT *)bta_fs_ci_getbuf(sizeof(*p_evt), evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  p_evt->fd = fd;
  bta_sys_sendmsg(p_evt);
}

void bta_fs_ci_direntry(tBTA_FS_CO_STATUS status, UINT16 evt) {
  tBTA_FS_CI_GETDIR_EVT *p_evt = (tBTA_FS_CI_GETDIR_EVT *)bta_fs_ci_getbuf(sizeof(*p_evt), evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  bta_sys_sendmsg(p_evt);
}

void bta_fs_ci_action(tBTA_FS_CO_STATUS status, UINT16 evt) {
  tBTA_FS_CI_ACTION_EVT *p_evt = (tBTA_FS_CI_ACTION_EVT *)bta_fs_ci_getbuf(sizeof(*p_evt), evt);
  if (p_evt == NULL)
    return;
  p_evt->status = status;
  bta_sys_sendmsg(p_evt);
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
  bta_sys_sendmsg(p_evt);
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
  bta_sys_sendmsg(p_evt);
}
