/* File calls of the server modules. */
#include "server/sys/zivo_sv_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "include/bt_trace.h"
#include "udrv/uipc.h"

// An unknown mode falls back to the plain existence test. Only EACCES gets its own status; every
// other errno becomes ZIVO_SV_FS_FAIL.
tZIVO_STATUS zivo_sv_fs_access(const char *p_path, UINT16 mode, BOOLEAN *p_is_dir) {
  APPL_TRACE_DEBUG("zivo_sv_fs_access: %s", p_path);
  *p_is_dir = FALSE;
  int amode = F_OK;
  if (mode == ZIVO_SV_FS_ACC_READ)
    amode = R_OK;
  else if (mode == ZIVO_SV_FS_ACC_RDWR)
    amode = R_OK | W_OK;
  if (access(p_path, amode) != 0) {
    // Saved at once, since the trace call may change errno.
    int err = errno;
    APPL_TRACE_DEBUG("zivo_sv_fs_access fail: %x", err);
    return (err == EACCES) ? ZIVO_SV_FS_EACCES : ZIVO_SV_FS_FAIL;
  }
  APPL_TRACE_DEBUG("zivo_sv_fs_access OK");
  struct stat st;
  // The folder flag is extra information: if stat fails here, it stays FALSE and the result is
  // still success.
  if (stat(p_path, &st) == 0 && S_ISDIR(st.st_mode))
    *p_is_dir = TRUE;
  return ZIVO_SUCCESS;
}

// Read-write is tested before write-only, so it wins when both bits are set. For example, 0x1102
// gives O_RDWR | O_CREAT | O_TRUNC.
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
  /* Without blocking: a FIFO or a device placed at the name would otherwise hold the caller's
   * task in the open until someone opened its other end. */
  int fd = open(p_path, zivo_sv_fs_convert_bta_oflags(oflags) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                ZIVO_SV_FS_CREATE_MODE);
  if (fd < 0)
    return -1;
  struct stat st;
  int err = 0;
  // The type is read from the open descriptor, so it describes the very file opened even if the
  // name is changed meanwhile.
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (err != 0) {
    APPL_TRACE_WARNING("zivo_sv_fs_open: not a regular file (%d), refused", err);
  } else {
    // Non-blocking mode was wanted for the open alone; it is cleared so that later reads and
    // writes behave normally.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0)
      err = errno;
  }
  if (err != 0) {
    close(fd);
    // close may overwrite errno, so the reason for the refusal is put back for the caller.
    errno = err;
    return -1;
  }
  return fd;
}

int zivo_sv_fs_open_private(const char *p_path, int oflags) {
  /* A file of another owner is refused before anything of it is cut: truncated after the check. */
  int fd = zivo_sv_fs_open(p_path, oflags & ~ZIVO_SV_FS_O_TRUNC);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    APPL_TRACE_ERROR("zivo_sv_fs_open_private: not a file of ours, refused");
    close(fd);
    errno = EPERM;
    return -1;
  }
  // The mode given to open applies only to a file it creates, so an existing one, say 0644, is
  // narrowed here. The mask 07777 also catches set-id and sticky bits.
  if ((st.st_mode & 07777) != ZIVO_SV_FS_CREATE_MODE) {
    APPL_TRACE_WARNING("zivo_sv_fs_open_private: mode 0%o set to 0600", st.st_mode & 07777);
    if (fchmod(fd, ZIVO_SV_FS_CREATE_MODE) != 0) {
      close(fd);
      return -1;
    }
  }
  // The truncation held back from the open happens now that owner and mode are settled.
  if ((oflags & ZIVO_SV_FS_O_TRUNC) && ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int zivo_sv_fs_read(int fd, void *buffer, int size) {
  // A negative size would turn into a huge size_t. The result is that of read: possibly fewer
  // bytes than asked, 0 at end of file, -1 on error.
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

// A failed seek is only traced; the caller gets no result and the file position stays as it was.
void zivo_sv_fs_lseek(UINT32 fd, INT32 offset, INT16 origin) {
  if (lseek((int)fd, (off_t)offset, origin) == (off_t)-1)
    APPL_TRACE_DEBUG("zivo_sv_fs_lseek: lseek error errno:%d", errno);
}

/* TRUE when no component of the relative name is "..". */
static BOOLEAN zivo_sv_fs_name_stays_below(const char *p_name) {
  const char *p = p_name;
  while (*p != 0) {
    const char *p_end = strchr(p, '/');
    size_t n = p_end != NULL ? (size_t)(p_end - p) : strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.')
      return FALSE;
    if (p_end == NULL)
      break;
    p = p_end + 1;
  }
  return TRUE;
}

/* The real path of `file` when it does not exist yet: its folder's real path and its last
 * component, which must be a plain name. FALSE when anything (a dangling link too) is there. */
static BOOLEAN zivo_sv_fs_new_file(const char *file, char *real_file, size_t size) {
  struct stat st;
  // Relies on errno as the caller's failed realpath left it, so no other call may come between.
  // lstat does not follow links, which is how a dangling one is noticed.
  if (errno != ENOENT || lstat(file, &st) == 0)
    return FALSE;
  const char *p_base = strrchr(file, '/');
  if (p_base == NULL || p_base[1] == 0 || strcmp(p_base + 1, ".") == 0 ||
      strcmp(p_base + 1, "..") == 0)
    return FALSE;
  static char parent[PATH_MAX], real_parent[PATH_MAX];
  size_t len = (size_t)(p_base - file);
  if (len == 0 || len >= sizeof(parent))
    return FALSE;
  memcpy(parent, file, len);
  parent[len] = 0;
  if (realpath(parent, real_parent) == NULL)
    return FALSE;
  int n = snprintf(real_file, size, "%s/%s", real_parent, p_base + 1);
  // snprintf returns the full length it needed, so n equal to size or more means the path was cut.
  return n > 0 && (size_t)n < size;
}

static BOOLEAN zivo_sv_fs_folder_file(const char *p_folder, const char *p_name, char *p_path,
                                      size_t size, BOOLEAN may_be_new) {
  if (p_name[0] == 0 || p_name[0] == '/' || !zivo_sv_fs_name_stays_below(p_name))
    return FALSE;
  static char dir[PATH_MAX];
  int n = snprintf(dir, sizeof(dir), "%s%s", uipc_cb.path, p_folder);
  if (n <= 0 || (size_t)n >= sizeof(dir))
    return FALSE;
  // An existing folder is the usual case after the first call, hence EEXIST is accepted.
  if (mkdir(dir, 0700) != 0 && errno != EEXIST)
    return FALSE;
  struct stat st;
  // lstat rather than stat, so a symbolic link standing in the folder's place is refused.
  if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    return FALSE;
  static char real_dir[PATH_MAX], real_file[PATH_MAX], file[PATH_MAX];
  n = snprintf(file, sizeof(file), "%s/%s", dir, p_name);
  if (n <= 0 || (size_t)n >= sizeof(file))
    return FALSE;
  if (realpath(dir, real_dir) == NULL)
    return FALSE;
  // On failure zivo_sv_fs_new_file runs directly after realpath, while errno still tells why.
  if (realpath(file, real_file) == NULL &&
      (!may_be_new || !zivo_sv_fs_new_file(file, real_file, sizeof(real_file))))
    return FALSE;
  size_t dir_len = strlen(real_dir);
  // The slash test stops a sibling sharing the prefix: with folder /a/b, the file /a/bc/x matches
  // four characters but has 'c' next. It also refuses the folder itself, as for the name ".".
  if (strncmp(real_file, real_dir, dir_len) != 0 || real_file[dir_len] != '/')
    return FALSE;
  n = snprintf(p_path, size, "%s", real_file);
  return n > 0 && (size_t)n < size;
}

BOOLEAN zivo_sv_fs_service_file(const char *p_folder, const char *p_name, char *p_path,
                                size_t size) {
  return zivo_sv_fs_folder_file(p_folder, p_name, p_path, size, FALSE);
}

BOOLEAN zivo_sv_fs_service_new_file(const char *p_folder, const char *p_name, char *p_path,
                                    size_t size) {
  return zivo_sv_fs_folder_file(p_folder, p_name, p_path, size, TRUE);
}
