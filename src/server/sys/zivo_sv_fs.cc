/* File calls of the server modules. */
#include "server/sys/zivo_sv_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "include/bt_trace.h"

tZIVO_STATUS zivo_sv_fs_access(const char *p_path, UINT16 mode, BOOLEAN *p_is_dir) {
  APPL_TRACE_DEBUG("zivo_sv_fs_access: %s", p_path);
  *p_is_dir = FALSE;
  int amode = F_OK;
  if (mode == ZIVO_SV_FS_ACC_READ)
    amode = R_OK;
  else if (mode == ZIVO_SV_FS_ACC_RDWR)
    amode = R_OK | W_OK;
  if (access(p_path, amode) != 0) {
    int err = errno;
    APPL_TRACE_DEBUG("zivo_sv_fs_access fail: %x", err);
    return (err == EACCES) ? ZIVO_SV_FS_EACCES : ZIVO_SV_FS_FAIL;
  }
  APPL_TRACE_DEBUG("zivo_sv_fs_access OK");
  struct stat st;
  if (stat(p_path, &st) == 0 && S_ISDIR(st.st_mode))
    *p_is_dir = TRUE;
  return ZIVO_SUCCESS;
}

int zivo_sv_fs_convert_bta_oflags(int bta_oflags) {
  int flags = O_RDONLY;
  if (bta_oflags & ZIVO_SV_FS_O_RDWR)
    flags = O_RDWR;
  else if (bta_oflags & ZIVO_SV_FS_O_WRONLY)
    flags = O_WRONLY;
  if (bta_oflags & ZIVO_SV_FS_O_CREAT)
    flags |= O_CREAT;
  if (bta_oflags & ZIVO_SV_FS_O_EXCL)
    flags |= O_EXCL;
  if (bta_oflags & ZIVO_SV_FS_O_TRUNC)
    flags |= O_TRUNC;
  return flags;
}

int zivo_sv_fs_open(const char *p_path, int oflags) {
  return open(p_path, zivo_sv_fs_convert_bta_oflags(oflags) | O_NOFOLLOW | O_CLOEXEC,
              ZIVO_SV_FS_CREATE_MODE);
}

int zivo_sv_fs_open_private(const char *p_path, int oflags) {
  int fd = zivo_sv_fs_open(p_path, oflags);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    APPL_TRACE_ERROR("zivo_sv_fs_open_private: not a file of ours, refused");
    close(fd);
    errno = EPERM;
    return -1;
  }
  if ((st.st_mode & 07777) != ZIVO_SV_FS_CREATE_MODE) {
    APPL_TRACE_WARNING("zivo_sv_fs_open_private: mode 0%o set to 0600", st.st_mode & 07777);
    if (fchmod(fd, ZIVO_SV_FS_CREATE_MODE) != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

int zivo_sv_fs_read(int fd, void *buffer, int size) {
  if (size < 0)
    return -1;
  return (int)read(fd, buffer, (size_t)size);
}

int zivo_sv_fs_write(int fd, const void *buffer, int size) {
  if (size < 0)
    return -1;
  return (int)write(fd, buffer, (size_t)size);
}

int zivo_sv_fs_close(int fd) {
  return close(fd);
}

void zivo_sv_fs_lseek(UINT32 fd, INT32 offset, INT16 origin) {
  if (lseek((int)fd, (off_t)offset, origin) == (off_t)-1)
    APPL_TRACE_DEBUG("zivo_sv_fs_lseek: lseek error errno:%d", errno);
}
