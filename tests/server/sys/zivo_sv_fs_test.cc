// File calls of the server modules: access answers in server codes, application open flags
// map to POSIX ones, and created files are private to the daemon's user.
#include "server/sys/zivo_sv_fs.h"
#include "udrv/uipc.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

class ZivoSvFs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_sv_fs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Path(const char *name) const { return dir_ + "/" + name; }
  void Write(const char *name, const char *text, mode_t mode) {
    int fd = open(Path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text, strlen(text)), (ssize_t)strlen(text));
    close(fd);
    chmod(Path(name).c_str(), mode);
  }
  std::string dir_;
};

TEST_F(ZivoSvFs, AccessMissingFileAndDirectory) {
  BOOLEAN is_dir = TRUE;
  EXPECT_EQ(zivo_sv_fs_access(Path("missing").c_str(), ZIVO_SV_FS_ACC_EXIST, &is_dir),
            ZIVO_SV_FS_FAIL);
  EXPECT_FALSE(is_dir);
  EXPECT_EQ(zivo_sv_fs_access(dir_.c_str(), ZIVO_SV_FS_ACC_RDWR, &is_dir), ZIVO_SUCCESS);
  EXPECT_TRUE(is_dir);
  Write("plain", "x", 0644);
  EXPECT_EQ(zivo_sv_fs_access(Path("plain").c_str(), ZIVO_SV_FS_ACC_READ, &is_dir), ZIVO_SUCCESS);
  EXPECT_FALSE(is_dir);
}

// Root passes every permission test, so the read-only case runs as an unprivileged user.
TEST_F(ZivoSvFs, ReadWriteAccessToReadOnlyFileIsDenied) {
  Write("ro", "x", 0444);
  const std::string path = Path("ro");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(3);
    BOOLEAN is_dir = TRUE;
    if (zivo_sv_fs_access(path.c_str(), ZIVO_SV_FS_ACC_RDWR, &is_dir) != ZIVO_SV_FS_EACCES)
      _exit(1);
    if (zivo_sv_fs_access(path.c_str(), ZIVO_SV_FS_ACC_READ, &is_dir) != ZIVO_SUCCESS)
      _exit(2);
    _exit(is_dir ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ZivoSvFs, OpenFlagsAndCreationMode) {
  // 0x0102: create, read and write; the file is owner-only whatever the umask allows.
  mode_t old = umask(0);
  int fd = zivo_sv_fs_open(Path("new").c_str(), 0x0102);
  umask(old);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_EQ(zivo_sv_fs_write(fd, "abcdef", 6), 6);
  zivo_sv_fs_lseek((UINT32)fd, 2, SEEK_SET);
  char buf[8] = {};
  EXPECT_EQ(zivo_sv_fs_read(fd, buf, sizeof(buf)), 4);
  EXPECT_STREQ(buf, "cdef");
  EXPECT_EQ(zivo_sv_fs_close(fd), 0);
  struct stat st;
  ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // 0x1001: write-only and truncated.
  fd = zivo_sv_fs_open(Path("new").c_str(), 0x1001);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  EXPECT_EQ(zivo_sv_fs_read(fd, buf, 1), -1);
  zivo_sv_fs_close(fd);
  ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  // Without the create bit a missing file is not made; exclusive refuses an existing one.
  EXPECT_EQ(zivo_sv_fs_open(Path("absent").c_str(), 0x0002), -1);
  EXPECT_EQ(zivo_sv_fs_open(Path("new").c_str(), 0x0302), -1);
}

TEST_F(ZivoSvFs, OpenDoesNotFollowSymlink) {
  Write("target", "secret", 0600);
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  EXPECT_EQ(zivo_sv_fs_open(Path("link").c_str(), 0x1102), -1);
  struct stat st;
  ASSERT_EQ(stat(Path("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 6);
}

/* Only a regular file is opened, and at once: a FIFO (whose blocking open would wait for a
 * writer), a folder and a device are refused. A key file of another user is refused before
 * anything of it is cut. */
TEST_F(ZivoSvFs, OpenTakesOnlyRegularFilesAndPrivateOnlyOurOwn) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
  struct Case {
    std::string path;
    int err;
  } const cases[] = {{Path("fifo"), EINVAL}, {Path("sub"), EISDIR}, {"/dev/null", EINVAL}};
  for (const Case &c : cases) {
    errno = 0;
    EXPECT_EQ(zivo_sv_fs_open(c.path.c_str(), 0x0000), -1) << c.path;
    EXPECT_EQ(errno, c.err) << c.path;
  }
  int fd = zivo_sv_fs_open(Path("fifo").c_str(), 0x0001); /* a writer without a reader */
  EXPECT_EQ(fd, -1);
  Write("theirs", "their data", 0600);
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can give a file to another user";
  ASSERT_EQ(chown(Path("theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(zivo_sv_fs_open_private(Path("theirs").c_str(), 0x1102), -1);
  struct stat st;
  ASSERT_EQ(stat(Path("theirs").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10);
  /* A file of ours is cut as asked. */
  Write("ours", "old data", 0644);
  fd = zivo_sv_fs_open_private(Path("ours").c_str(), 0x1102);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(stat(Path("ours").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

/* A client's file name inside a service folder, for reading (it must exist) and for writing
 * (it may be new, in a folder that exists): the path given, or refused. */
TEST_F(ZivoSvFs, ServiceFolderFileNames) {
  std::string prefix = dir_ + "/";
  ASSERT_LT(prefix.size(), sizeof(uipc_cb.path));
  strcpy(uipc_cb.path, prefix.c_str());
  const std::string folder = Path("art");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
  Write("art/old.jpg", "x", 0600);
  Write("outside.jpg", "x", 0600);
  ASSERT_EQ(symlink("../outside.jpg", (folder + "/out.jpg").c_str()), 0);
  ASSERT_EQ(symlink("..", (folder + "/up").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.jpg", (folder + "/dangling.jpg").c_str()), 0);
  struct Case {
    const char *name;
    const char *existing; /* the path for reading, "" refused */
    const char *new_file; /* the path for writing, "" refused */
  } cases[] = {
      {"old.jpg", "art/old.jpg", "art/old.jpg"},
      {"new.jpg", "", "art/new.jpg"},
      {"sub/new.jpg", "", "art/sub/new.jpg"},
      {"missing/new.jpg", "", ""},
      {"out.jpg", "", ""},
      {"up/new.jpg", "", ""},
      {"dangling.jpg", "", ""},
      {"../new.jpg", "", ""},
      {"/tmp/new.jpg", "", ""},
      {".", "", ""},
      {"sub/..", "", ""},
      {"new.jpg/", "", ""},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char path[512];
    for (bool is_new : {false, true}) {
      const char *p_want = is_new ? c.new_file : c.existing;
      std::string want = *p_want != 0 ? Path(p_want) : "";
      BOOLEAN ok = is_new ? zivo_sv_fs_service_new_file("art", c.name, path, sizeof(path))
                          : zivo_sv_fs_service_file("art", c.name, path, sizeof(path));
      EXPECT_EQ(ok != FALSE, !want.empty()) << is_new;
      if (ok && !want.empty()) {
        char real[PATH_MAX];
        /* the test's folder itself may lie behind a link */
        ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
        EXPECT_EQ(std::string(path), std::string(real) + want.substr(dir_.size())) << is_new;
      }
    }
  }
  /* Nothing was created. */
  EXPECT_NE(access((folder + "/new.jpg").c_str(), F_OK), 0);
}

TEST(ZivoSvFsFlags, ConversionTable) {
  const struct {
    int in;
    int out;
  } cases[] = {
      {0x0000, O_RDONLY},
      {0x0001, O_WRONLY},
      {0x0002, O_RDWR},
      {0x0003, O_RDWR},
      {0x0102, O_RDWR | O_CREAT},
      {0x0301, O_WRONLY | O_CREAT | O_EXCL},
      {0x1001, O_WRONLY | O_TRUNC},
      {0x4000 | 0x0080, O_RDONLY},
  };
  for (const auto &c : cases)
    EXPECT_EQ(zivo_sv_fs_convert_bta_oflags(c.in), c.out) << std::hex << c.in;
}

}  // namespace
