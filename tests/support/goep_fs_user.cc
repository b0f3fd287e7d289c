// The GOEP file-system callbacks over POSIX files (see goep_fs_user.h).
#include "goep_fs_user.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace goepfs {

Settings settings;

namespace {

// Write answers still to come. Atomic because the detached threads count it down while WaitIdle
// reads it.
std::atomic<int> g_pending{0};

// ELOOP counts as refused access, because opening a symbolic link with O_NOFOLLOW ends in it.
// Errors without a case of their own become GOEP_FAIL.
tGOEP_STATUS Status(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case ELOOP:
      return GOEP_EACCES;
    case ENOTEMPTY:
    case EEXIST:
      return GOEP_ENOTEMPTY;
    case ENOSPC:
      return GOEP_ENOSPACE;
    default:
      return GOEP_FAIL;
  }
}

void Open(const UINT8 *p_name, UINT16 flags, UINT32 size, UINT16 event_id, UINT8 app_id) {
  const char *path = reinterpret_cast<const char *>(p_name);
  settings.calls.push_back("open " + std::string(path) + " " + std::to_string(flags));
  int oflags = O_NOFOLLOW | O_CLOEXEC;
  // The read-write bit is tested first and wins if the write bit is set too; with neither, the
  // file is opened for reading. Flags 0x1101, for example, give write-only, create and truncate.
  oflags |= (flags & 0x0002) ? O_RDWR : (flags & 0x0001) ? O_WRONLY : O_RDONLY;
  if (flags & 0x0100)
    oflags |= O_CREAT;
  if (flags & 0x0200)
    oflags |= O_EXCL;
  if (flags & 0x1000)
    oflags |= O_TRUNC;
  int fd = open(path, oflags, 0600);
  if (fd < 0) {
    GOEP_OpenRsp(0, Status(errno), 0, event_id);
    return;
  }
  struct stat st {};
  fstat(fd, &st);
  GOEP_OpenRsp(fd, GOEP_OK, static_cast<UINT32>(st.st_size), event_id);
}

void Close(tGOEP_FD fd, UINT8 app_id) {
  settings.calls.push_back("close");
  close(fd);
}

// Fewer bytes than asked for are reported as the end of the file together with the data: with 40
// bytes left, a request for 100 answers GOEP_EOF and 40. A file that ends exactly at the request
// answers GOEP_OK, and the next read gives GOEP_EOF with 0.
void Read(tGOEP_FD fd, void *p_data, INT16 size, UINT16 event_id, UINT8 app_id) {
  ssize_t n = read(fd, p_data, static_cast<size_t>(size));
  if (n < 0)
    GOEP_ReadRsp(fd, GOEP_FAIL, 0, event_id);
  else
    GOEP_ReadRsp(fd, n < size ? GOEP_EOF : GOEP_OK, static_cast<UINT16>(n), event_id);
}

void Write(tGOEP_FD fd, const void *p_data, INT16 size, UINT16 event_id, UINT8 app_id) {
  settings.calls.push_back("write " + std::to_string(size));
  // The data reaches the file at once even when a delay is set; only the answer is held back. A
  // partial write counts as failed.
  ssize_t n = write(fd, p_data, static_cast<size_t>(size));
  tGOEP_STATUS status = n == size ? GOEP_OK : GOEP_FAIL;
  if (settings.write_delay_ms == 0) {
    GOEP_WriteRsp(fd, status, event_id);
    return;
  }
  // Counted before the thread starts, and counted down only after its answer, so WaitIdle cannot
  // see zero while an answer is still due.
  g_pending++;
  int delay = settings.write_delay_ms;
  std::thread([fd, status, event_id, delay] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    GOEP_WriteRsp(fd, status, event_id);
    g_pending--;
  }).detach();
}

/* The folder being walked: its sorted names and the next one. */
std::vector<std::string> g_names;
// One walk is kept for the whole program, so a new first_item ends the walk before it.
size_t g_next = 0;

void Dirent(const char *p_path, BOOLEAN first_item, tGOEP_DIRENTRY *p_entry, UINT16 event_id,
            UINT8 app_id) {
  // The first call reads and sorts the whole folder, and later calls only step through those
  // names, so files added meanwhile do not appear. The names "." and ".." are handed on like
  // others.
  if (first_item) {
    g_names.clear();
    g_next = 0;
    DIR *d = opendir(p_path);
    if (d == nullptr) {
      GOEP_DirentryRsp(GOEP_FAIL, event_id);
      return;
    }
    while (dirent *e = readdir(d))
      g_names.push_back(e->d_name);
    closedir(d);
    std::sort(g_names.begin(), g_names.end());
  }
  if (g_next >= g_names.size()) {
    GOEP_DirentryRsp(GOEP_EODIR, event_id);
    return;
  }
  const std::string &name = g_names[g_next++];
  struct stat st {};
  // lstat describes a link itself, so a link to a folder is not marked as a folder.
  lstat((std::string(p_path) + "/" + name).c_str(), &st);
  // strncpy adds no terminator to a name of 128 bytes or more, hence the next line; p_name needs
  // room for 129 bytes.
  strncpy(p_entry->p_name, name.c_str(), 128);
  p_entry->p_name[128] = 0;
  p_entry->filesize = static_cast<UINT32>(st.st_size);
  p_entry->crtime[0] = 0;
  p_entry->mode = S_ISDIR(st.st_mode) ? GOEP_A_DIR : 0;
  GOEP_DirentryRsp(GOEP_OK, event_id);
}

tGOEP_STATUS Access(const char *p_path, UINT16 mode, BOOLEAN *p_is_dir, UINT8 app_id) {
  struct stat st {};
  if (lstat(p_path, &st) != 0)
    return GOEP_FAIL;
  *p_is_dir = S_ISDIR(st.st_mode);
  // 6 asks for reading and writing, 4 for reading; other values test only that the path exists.
  int m = mode == 6 ? (R_OK | W_OK) : mode == 4 ? R_OK : F_OK;
  return access(p_path, m) == 0 ? GOEP_OK : GOEP_EACCES;
}

tGOEP_STATUS Unlink(const char *p_path, UINT8 app_id) {
  settings.calls.push_back("unlink " + std::string(p_path));
  return unlink(p_path) == 0 ? GOEP_OK : Status(errno);
}

tGOEP_STATUS Rmdir(const char *p_path, UINT8 app_id) {
  settings.calls.push_back("rmdir " + std::string(p_path));
  return rmdir(p_path) == 0 ? GOEP_OK : Status(errno);
}

tGOEP_STATUS Mkdir(const char *p_path, UINT8 app_id) {
  settings.calls.push_back("mkdir " + std::string(p_path));
  return mkdir(p_path, 0700) == 0 ? GOEP_OK : Status(errno);
}

}  // namespace

tOPP_GOEP_CBACKS OppCallbacks() {
  return tOPP_GOEP_CBACKS{Open, Close, Read, Write, Unlink};
}

tFTP_GOEP_CBACKS FtpCallbacks() {
  return tFTP_GOEP_CBACKS{Open, Close, Read, Write, Dirent, Access, Unlink, Rmdir, Mkdir};
}

// Gives up after 500 rounds of 10 ms, about 5 seconds, even if an answer is still outstanding.
void WaitIdle() {
  for (int i = 0; i < 500 && g_pending > 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace goepfs
