/* File-system call-outs on the POSIX file system. They do their work at once and answer
 * through the call-ins, so the answer is queued when the call-out returns. Files are created
 * 0600 and folders 0700 (nothing the daemon creates is open to others), and a file is never
 * opened or created through a symbolic link at its last component. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bta/fs/bta_fs_co.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_fs.h"

#define BTA_FS_CO_DIR_MODE 0700
#define BTA_FS_CO_COPY_PIECE 150
#define BTA_FS_CO_ENTRY_PATH_LEN 500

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

/* Writes the whole buffer, a piece at a time if the system takes less: 0, or the error of the
 * write that failed (a write that takes nothing counts as a full device); *p_done says how much
 * was written. */
static int bta_fs_co_write_all(int fd, const UINT8 *p_buf, size_t nbytes, size_t *p_done) {
  size_t done = 0;
  int err = 0;
  while (done < nbytes) {
    ssize_t n = write(fd, p_buf + done, nbytes - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += (size_t)n;
  }
  *p_done = done;
  return err;
}

/* A full device is told apart from other failures. */
void bta_fs_co_write(int fd, const UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn,
                     UINT8 app_id) {
  size_t done = 0;
  int err = bta_fs_co_write_all(fd, p_buf, nbytes, &done);
  tBTA_FS_CO_STATUS status = BTA_FS_CO_OK;
  if (err != 0) {
    status = (err == ENOSPC || err == EDQUOT) ? BTA_FS_CO_ENOSPACE : BTA_FS_CO_FAIL;
    APPL_TRACE_ERROR("bta_fs_co_write: handle:%d error=%d, num_written:%d", fd, err, (int)done);
  } else {
    APPL_TRACE_DEBUG("bta_fs_co_write: handle:%d error=%d, num_written:%d", fd, err, (int)done);
  }
  bta_fs_ci_write(fd, status, evt);
}

void bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id) {
  if (lseek(fd, offset, origin) < 0)
    APPL_TRACE_ERROR("bta_fs_co_seek: lseek error errno:%d", errno);
}

tBTA_FS_CO_STATUS bta_fs_co_access(const char *p_path, int mode, BOOLEAN *p_is_dir, UINT8 app_id) {
  *p_is_dir = FALSE;
  int amode = F_OK;
  if (mode == BTA_FS_ACC_RDWR)
    amode = R_OK | W_OK;
  else if (mode == BTA_FS_ACC_READ)
    amode = R_OK;
  if (access(p_path, amode) != 0) {
    int err = errno;
    APPL_TRACE_DEBUG("[CO] bta_fs_co_access: error=%d path [%s] app_id:%d", err, p_path, app_id);
    return err == EACCES ? BTA_FS_CO_EACCES : BTA_FS_CO_FAIL;
  }
  struct stat st;
  if (stat(p_path, &st) == 0 && S_ISDIR(st.st_mode))
    *p_is_dir = TRUE;
  return BTA_FS_CO_OK;
}

tBTA_FS_CO_STATUS bta_fs_co_mkdir(const char *p_path, UINT8 app_id) {
  if (mkdir(p_path, BTA_FS_CO_DIR_MODE) != 0) {
    APPL_TRACE_ERROR("[CO] bta_fs_co_mkdir: error=%d, path [%s] app_id:%d", errno, p_path, app_id);
    return BTA_FS_CO_FAIL;
  }
  return BTA_FS_CO_OK;
}

tBTA_FS_CO_STATUS bta_fs_co_rmdir(const char *p_path, UINT8 app_id) {
  if (rmdir(p_path) != 0) {
    int err = errno;
    APPL_TRACE_ERROR("[CO] bta_fs_co_rmdir: error=%d, path [%s] app_id:%d", err, p_path, app_id);
    if (err == EACCES)
      return BTA_FS_CO_EACCES;
    return (err == ENOTEMPTY || err == EEXIST) ? BTA_FS_CO_ENOTEMPTY : BTA_FS_CO_FAIL;
  }
  return BTA_FS_CO_OK;
}

tBTA_FS_CO_STATUS bta_fs_co_unlink(const char *p_path, UINT8 app_id) {
  if (unlink(p_path) != 0) {
    int err = errno;
    APPL_TRACE_ERROR("[CO] bta_fs_co_unlink: error=%d, path [%s] app_id:%d", err, p_path, app_id);
    return err == EACCES ? BTA_FS_CO_EACCES : BTA_FS_CO_FAIL;
  }
  return BTA_FS_CO_OK;
}

void bta_fs_co_getdirentry(const char *p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY *p_entry,
                           UINT16 evt, UINT8 app_id) {
  if (p_path == NULL || p_entry == NULL) {
    bta_fs_ci_direntry(BTA_FS_CO_FAIL, evt);
    return;
  }
  DIR *p_dir;
  if (first_item) {
    p_dir = opendir(p_path);
    if (p_dir == NULL) {
      APPL_TRACE_ERROR("bta_fs_co_getdirentry: dir is NULL so error out errno:%d", errno);
      if (errno == ENOENT)
        APPL_TRACE_ERROR("No such directory entry");
      bta_fs_ci_direntry(BTA_FS_CO_FAIL, evt);
      return;
    }
    p_entry->refdata = p_dir;
  } else {
    p_dir = (DIR *)p_entry->refdata;
    if (p_dir == NULL) {
      bta_fs_ci_direntry(BTA_FS_CO_FAIL, evt);
      return;
    }
  }
  struct dirent *p_de = readdir(p_dir);
  if (p_de == NULL) {
    closedir(p_dir);
    p_entry->refdata = NULL;
    bta_fs_ci_direntry(BTA_FS_CO_EODIR, evt);
    return;
  }
  char full[BTA_FS_CO_ENTRY_PATH_LEN];
  snprintf(full, BTA_FS_CO_ENTRY_PATH_LEN - 1, "%s/%s", p_path, p_de->d_name);
  struct stat st;
  if (stat(full, &st) != 0) {
    APPL_TRACE_DEBUG("bta_fs_co_getdirentry: stat error errno:%d [%s]", errno, full);
    bta_fs_ci_direntry(BTA_FS_CO_EACCES, evt);
    return;
  }
  p_entry->mode = S_ISDIR(st.st_mode) ? BTA_FS_A_DIR : BTA_FS_A_RDONLY;
  p_entry->filesize = (UINT32)st.st_size;
  UINT16 max = p_bta_fs_cfg->max_file_len;
  strncpy(p_entry->p_name, p_de->d_name, max);
  p_entry->p_name[max] = 0;
  struct tm tm_buf;
  p_entry->crtime[0] = 0;
  if (localtime_r(&st.st_mtime, &tm_buf) != NULL)
    snprintf(p_entry->crtime, 16, "%04d%02d%02dT%02d%02d%02d", tm_buf.tm_year + 1900,
             tm_buf.tm_mon + 1, tm_buf.tm_mday, tm_buf.tm_hour, tm_buf.tm_min, tm_buf.tm_sec);
  bta_fs_ci_direntry(BTA_FS_CO_OK, evt);
}

void bta_fs_co_closedir(tBTA_FS_DIRENTRY *p_entry, UINT8 app_id) {
  if (p_entry != NULL && p_entry->refdata != NULL) {
    closedir((DIR *)p_entry->refdata);
    p_entry->refdata = NULL;
  }
}

/* Permission bits from the user byte of an OBEX Permissions header: read 0x01 gives 0400 and
 * write 0x02 gives 0200, together 0600. */
static mode_t bta_fs_co_perm_bits(UINT8 user) {
  mode_t mode = 0;
  if (user & 0x01)
    mode |= S_IRUSR;
  if (user & 0x02)
    mode |= S_IWUSR;
  return mode;
}

/* The status of a failed file call: a full device and a refused permission told apart. */
static tBTA_FS_CO_STATUS bta_fs_co_err_status(int err) {
  if (err == EACCES || err == EPERM)
    return BTA_FS_CO_EACCES;
  if (err == ENOSPC || err == EDQUOT)
    return BTA_FS_CO_ENOSPACE;
  return BTA_FS_CO_FAIL;
}

/* Copies the whole of `src` into `dest`; the status of the first read or write that fails. */
static tBTA_FS_CO_STATUS bta_fs_co_copy_data(int src, int dest) {
  UINT8 piece[BTA_FS_CO_COPY_PIECE];
  for (;;) {
    ssize_t n = read(src, piece, sizeof(piece));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      APPL_TRACE_ERROR("[CO] bta_fs_co_copy: read error %d", errno);
      return BTA_FS_CO_FAIL;
    }
    if (n == 0)
      return BTA_FS_CO_OK;
    size_t done = 0;
    int err = bta_fs_co_write_all(dest, piece, (size_t)n, &done);
    if (err != 0) {
      APPL_TRACE_ERROR("[CO] bta_fs_co_copy: write error %d", err);
      return bta_fs_co_err_status(err);
    }
  }
}

/* The destination is made new: a file that took its name after the request was checked (the
 * user's own, or one pushed meanwhile) is never opened, and a copy that fails removes the file
 * it made. */
void bta_fs_co_copy(const char *p_src_path, const char *p_dest_path, UINT8 *p_perms, UINT16 evt,
                    UINT8 app_id) {
  int src = zivo_sv_fs_open(p_src_path, BTA_FS_O_RDONLY);
  if (src < 0) {
    int err = errno;
    APPL_TRACE_ERROR("[CO] bta_fs_co_copy: err (%d) open src file:%s", err, p_src_path);
    tBTA_FS_CO_STATUS status = BTA_FS_CO_FAIL;
    if (err == EISDIR)
      status = BTA_FS_CO_EIS_DIR;
    else if (err == EACCES)
      status = BTA_FS_CO_EACCES;
    bta_fs_ci_action(status, evt);
    return;
  }
  struct stat src_st;
  BOOLEAN have_st = fstat(src, &src_st) == 0;
  int dest = zivo_sv_fs_open(p_dest_path, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_EXCL);
  if (dest < 0) {
    int err = errno;
    APPL_TRACE_ERROR("[CO] bta_fs_co_copy: err (%d) open dest file:%s", err, p_dest_path);
    close(src);
    bta_fs_ci_action(err == EACCES ? BTA_FS_CO_EACCES : BTA_FS_CO_FAIL, evt);
    return;
  }
  tBTA_FS_CO_STATUS status = bta_fs_co_copy_data(src, dest);
  close(src);
  if (status == BTA_FS_CO_OK) {
    mode_t mode;
    if (p_perms == NULL || p_perms[0] == 0)
      mode = have_st ? (src_st.st_mode & 07777) : 0;
    else
      mode = bta_fs_co_perm_bits(p_perms[0]);
    if (fchmod(dest, mode) != 0)
      APPL_TRACE_ERROR("[CO] bta_fs_co_copy: err (%d) chmod:%s", errno, p_dest_path);
  }
  if (close(dest) != 0 && status == BTA_FS_CO_OK) {
    APPL_TRACE_ERROR("[CO] bta_fs_co_copy: err (%d) close:%s", errno, p_dest_path);
    status = bta_fs_co_err_status(errno);
  }
  if (status != BTA_FS_CO_OK && unlink(p_dest_path) != 0)
    APPL_TRACE_ERROR("[CO] bta_fs_co_copy: err (%d) removing:%s", errno, p_dest_path);
  bta_fs_ci_action(status, evt);
}

/* A move never takes the place of a name that exists, even one that appeared after the request
 * was checked: the kernel refuses it in the rename itself. A file system that cannot refuse so
 * moves a file by a new link (refused when the name exists) and the removal of the old one. */
void bta_fs_co_rename(const char *p_src_path, const char *p_dest_path, UINT8 *p_perms, UINT16 evt,
                      UINT8 app_id) {
  APPL_TRACE_DEBUG("[CO] src :%s", p_src_path);
  APPL_TRACE_DEBUG("[CO] dest:%s", p_dest_path);
  tBTA_FS_CO_STATUS status = BTA_FS_CO_OK;
  int rc = renameat2(AT_FDCWD, p_src_path, AT_FDCWD, p_dest_path, RENAME_NOREPLACE);
  int err = rc != 0 ? errno : 0;
  struct stat st;
  if (err == EINVAL && lstat(p_src_path, &st) == 0 && !S_ISDIR(st.st_mode)) {
    rc = link(p_src_path, p_dest_path);
    err = rc != 0 ? errno : 0;
    if (rc == 0 && unlink(p_src_path) != 0) {
      err = errno;
      unlink(p_dest_path); /* the move did not happen: one name again */
    }
  }
  if (err != 0) {
    APPL_TRACE_ERROR("[CO] bta_fs_co_rename: error=%d", err);
    status = err == EACCES ? BTA_FS_CO_EACCES : BTA_FS_CO_FAIL;
  }
  bta_fs_ci_action(status, evt);
}

void bta_fs_co_set_perms(const char *p_src_path, UINT8 *p_perms, UINT16 evt, UINT8 app_id) {
  tBTA_FS_CO_STATUS status = BTA_FS_CO_OK;
  mode_t mode = bta_fs_co_perm_bits(p_perms != NULL ? p_perms[0] : 0);
  if (chmod(p_src_path, mode) != 0) {
    int err = errno;
    APPL_TRACE_ERROR("[CO] bta_fs_co_set_perms: error=%d, src_path [%s] app_id:%d", err, p_src_path,
                     app_id);
    status = err == ENOENT ? BTA_FS_CO_EACCES : BTA_FS_CO_FAIL;
  }
  bta_fs_ci_action(status, evt);
}

BOOLEAN bta_fs_co_can_replace(const char *p_path, UINT8 app_id) {
  struct stat st;
  if (lstat(p_path, &st) != 0)
    return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

/* Writes what the file (or folder) at the path holds through to the device. A file system that
 * keeps nothing to write through (it answers EINVAL or EROFS) counts as synced. */
static BOOLEAN bta_fs_co_sync(const char *p_path, BOOLEAN folder) {
  int fd = open(p_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : O_NOFOLLOW));
  if (fd < 0)
    return FALSE;
  int rc = fsync(fd);
  int err = errno;
  close(fd);
  if (rc != 0 && err != EINVAL && err != EROFS) {
    errno = err;
    return FALSE;
  }
  return TRUE;
}

/* The new file is on the device before it takes the name, and the folder's new entry after:
 * a power loss at any point leaves the old file or the whole new one, never an empty or partial
 * file under the name. */
tBTA_FS_CO_STATUS bta_fs_co_replace(const char *p_tmp_path, const char *p_path, UINT8 app_id) {
  if (!bta_fs_co_can_replace(p_path, app_id) || !bta_fs_co_sync(p_tmp_path, FALSE) ||
      rename(p_tmp_path, p_path) != 0) {
    APPL_TRACE_ERROR("[CO] bta_fs_co_replace: error=%d, path [%s] app_id:%d", errno, p_path,
                     app_id);
    return BTA_FS_CO_FAIL;
  }
  char folder[PATH_MAX];
  const char *p_sep = strrchr(p_path, '/');
  size_t len = p_sep == NULL ? 0 : (p_sep == p_path ? 1 : (size_t)(p_sep - p_path));
  if (len < sizeof(folder)) {
    if (len == 0)
      folder[len++] = '.';
    else
      memcpy(folder, p_path, len);
    folder[len] = 0;
    if (!bta_fs_co_sync(folder, TRUE))
      APPL_TRACE_WARNING("[CO] bta_fs_co_replace: folder not synced (%d)", errno);
  }
  return BTA_FS_CO_OK;
}

void bta_fs_co_setdir(const char *p_path, UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_fs_co_setdir: dir:%s", p_path);
}

/* Whether `real` is `root` or lies below it (both canonical). */
static BOOLEAN bta_fs_co_below(const char *root, const char *real) {
  size_t n = strlen(root);
  if (n == 1 && root[0] == '/')
    return TRUE;
  return strncmp(real, root, n) == 0 && (real[n] == 0 || real[n] == '/');
}

BOOLEAN bta_fs_co_in_root(const char *p_root, const char *p_path, UINT8 app_id) {
  char root[PATH_MAX];
  char real[PATH_MAX];
  if (p_root == NULL || p_path == NULL || realpath(p_root, root) == NULL)
    return FALSE;
  if (realpath(p_path, real) != NULL)
    return bta_fs_co_below(root, real);
  if (errno != ENOENT)
    return FALSE;
  /* Not there yet: its folder must exist and be inside, and the last component be a name. */
  const char *p_slash = strrchr(p_path, '/');
  if (p_slash == NULL || p_slash[1] == 0 || strcmp(p_slash + 1, ".") == 0 ||
      strcmp(p_slash + 1, "..") == 0)
    return FALSE;
  size_t dir_len = (size_t)(p_slash - p_path);
  if (dir_len >= sizeof(real))
    return FALSE;
  char dir[PATH_MAX];
  memcpy(dir, p_path, dir_len);
  dir[dir_len] = 0;
  if (dir_len == 0) {
    dir[0] = '/';
    dir[1] = 0;
  }
  if (realpath(dir, real) == NULL)
    return FALSE;
  return bta_fs_co_below(root, real);
}
