/* File-system call-outs on the POSIX file system. They do their work at once and answer
 * through the call-ins, so the answer is queued when the call-out returns. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bta/fs/bta_fs_co.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_fs.h"

void bta_fs_co_open(const char *p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id) {
  tBTA_FS_CO_STATUS status = BTA_FS_CO_OK;
  UINT32 file_size = 0;
  int fd = zivo_sv_fs_open(p_path, oflags);
  int err = 0;
  if (fd < 0) {
    err = errno;
    status = (err == EACCES) ? BTA_FS_CO_EACCES : BTA_FS_CO_FAIL;
  } else {
    struct stat st;
    if (fstat(fd, &st) == 0)
      file_size = (UINT32)st.st_size;
  }
  APPL_TRACE_DEBUG("[CO] bta_fs_co_open: handle:%d err:%d, flags:%x, app id:%d", fd, err, oflags,
                   app_id);
  APPL_TRACE_DEBUG("file=%s", p_path);
  bta_fs_ci_open(fd, status, file_size, evt);
}

tBTA_FS_CO_STATUS bta_fs_co_close(int fd, UINT8 app_id) {
  if (close(fd) < 0) {
    APPL_TRACE_ERROR("[CO] bta_fs_co_close: handle:%d error=%d app_id:%d", fd, errno, app_id);
    return BTA_FS_CO_FAIL;
  }
  return BTA_FS_CO_OK;
}

void bta_fs_co_read(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
  tBTA_FS_CO_STATUS status = BTA_FS_CO_OK;
  ssize_t num_read = read(fd, p_buf, nbytes);
  if (num_read < 0) {
    APPL_TRACE_ERROR("[CO] bta_fs_co_read: handle:%d error=%d app_id:%d", fd, errno, app_id);
    status = BTA_FS_CO_FAIL;
    num_read = 0;
  } else if (num_read < nbytes) {
    status = BTA_FS_CO_EOF;
  }
  bta_fs_ci_read(fd, (UINT16)num_read, status, evt);
}

void bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id) {
  if (lseek(fd, offset, origin) < 0)
    APPL_TRACE_ERROR("bta_fs_co_seek: lseek error errno:%d", errno);
}
