/* File-system call-ins: each takes a pool buffer, fills the answer record and posts it to the
 * stack task's application mailbox. Without a buffer nothing is sent. */
#include "bta/fs/bta_fs_ci.h"

#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

void bta_fs_ci_open(int fd, tBTA_FS_CO_STATUS status, UINT32 file_size, UINT16 evt) {
  tBTA_FS_CI_OPEN_EVT *p_evt = (tBTA_FS_CI_OPEN_EVT *)GKI_getbuf(sizeof(tBTA_FS_CI_OPEN_EVT));
  if (p_evt == NULL)
    return;
  p_evt->hdr.event = evt;
  p_evt->hdr.len = 0;
  p_evt->hdr.offset = 0;
  p_evt->hdr.layer_specific = 0;
  p_evt->status = status;
  p_evt->file_size = file_size;
  p_evt->fd = fd;
  p_evt->p_file = NULL;
  bta_sys_sendmsg(p_evt);
}

void bta_fs_ci_read(int fd, UINT16 num_bytes_read, tBTA_FS_CO_STATUS status, UINT16 evt) {
  tBTA_FS_CI_READ_EVT *p_evt = (tBTA_FS_CI_READ_EVT *)GKI_getbuf(sizeof(tBTA_FS_CI_READ_EVT));
  if (p_evt == NULL)
    return;
  p_evt->hdr.event = evt;
  p_evt->hdr.len = 0;
  p_evt->hdr.offset = 0;
  p_evt->hdr.layer_specific = 0;
  p_evt->status = status;
  p_evt->fd = fd;
  p_evt->num_read = num_bytes_read;
  bta_sys_sendmsg(p_evt);
}
