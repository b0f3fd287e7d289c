/* File call-outs of the message streams on the POSIX file system, through the server's file
 * calls: files are created 0600 and never opened through a symbolic link. */
#include "bta/ma/bta_ma_co.h"

#include <errno.h>

#include "include/bt_trace.h"
#include "server/sys/zivo_sv_fs.h"

int bta_ma_co_open(const char *p_path, int oflags) {
  int fd = zivo_sv_fs_open(p_path, oflags);
  if (fd < 0)
    APPL_TRACE_ERROR("file open err=%d", errno);
  return fd;
}

int bta_ma_co_read(int fd, void *p_buf, UINT16 count) {
  return zivo_sv_fs_read(fd, p_buf, count);
}

int bta_ma_co_write(int fd, const void *p_buf, UINT16 count) {
  return zivo_sv_fs_write(fd, p_buf, count);
}

void bta_ma_co_close(int fd) { zivo_sv_fs_close(fd); }
