// The daemon as a process: start-up without a controller, the connection to a controller on
// 127.0.0.1:54321, and the end by signal. Uses the fixed port: run in a private network
// namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "ctrl_sim.h"
#include "daemon_child.h"

namespace {

class ZivoDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_daemon_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  bool StartDaemon(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"-d", "sock", "-u", dir_ + "/"};
    args.insert(args.end(), extra.begin(), extra.end());
    return daemon_.Start(args, dir_);
  }

  // Ends the daemon with SIGTERM and checks that it died of it after one clean-up.
  void TerminateAndCheck() {
    daemon_.Signal(SIGTERM);
    int status = daemon_.WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << daemon_.output();
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(daemon_.Count("[15] has been raised"), 1u) << daemon_.output();
    ExpectNoIpcFilesLeft();
  }

  // The clean-up removes every socket and FIFO the daemon made under its prefix.
  void ExpectNoIpcFilesLeft() {
    for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().rfind("bt-", 0), std::string::npos)
          << entry.path();
    }
  }

  std::string dir_;
  DaemonChild daemon_;
};

int listen_on_controller_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(54321);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (sockaddr *)&addr, sizeof(addr)) < 0 || listen(fd, 1) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ZivoDaemon, WithoutAControllerKeepsRetryingUntilTerminated) {
  // A profile option that is not built in is reported and the start goes on.
  ASSERT_TRUE(StartDaemon({"-spp"}));
  ASSERT_TRUE(daemon_.WaitFor("[ spp ] is not compiled in application")) << daemon_.output();
  ASSERT_TRUE(daemon_.WaitFor("Bluetooth port used:sock")) << daemon_.output();
  ASSERT_TRUE(daemon_.WaitFor("ZEM_CreateTasks - Done!")) << daemon_.output();
  // One error line per ten refused connects; the daemon goes on through several of them.
  const std::string refused = "ERROR: open(sock) failed(-1), errno=111";
  ASSERT_TRUE(daemon_.WaitForCount(refused, 3)) << daemon_.output();
  EXPECT_TRUE(daemon_.Running());
  TerminateAndCheck();
}

TEST_F(ZivoDaemon, SigpipeIsOnlyTraced) {
  // The trace levels are applied once the controller is up: the simulator brings it up.
  zivo::test::CtrlSim sim;
  ASSERT_TRUE(sim.Start()) << "port 54321 is taken: run in a private network namespace";
  ASSERT_TRUE(StartDaemon());
  ASSERT_TRUE(daemon_.WaitFor("ZEM_InitTraceLevel - Done!")) << daemon_.output();
  // The server task opens the control socket beside the main thread's last start-up steps:
  // wait for it, so that the SIGTERM below does not come while the socket is being made.
  const std::string socket_path = dir_ + "/bt-daemon-socket";
  for (int i = 0; i < 1000 && !std::filesystem::exists(socket_path); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(socket_path)) << daemon_.output();
  daemon_.Signal(SIGPIPE);
  ASSERT_TRUE(daemon_.WaitFor("Signal SIGPIPE has been raised by OS")) << daemon_.output();
  ASSERT_TRUE(daemon_.WaitFor("UIPC channel not opened at client side"));
  // The daemon lives on: it ends by the SIGTERM that follows, not by SIGPIPE.
  EXPECT_TRUE(daemon_.Running());
  TerminateAndCheck();
}

TEST_F(ZivoDaemon, ConnectsToTheControllerAndEndsWhenTheControllerCloses) {
  int listener = listen_on_controller_port();
  ASSERT_GE(listener, 0) << "port 54321 is taken: run in a private network namespace";
  ASSERT_TRUE(StartDaemon());
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // The transport task reads the TCP line itself.
  ASSERT_TRUE(daemon_.WaitFor("USERIAL_Open: the line is read by its task")) << daemon_.output();
  EXPECT_TRUE(daemon_.Running());

  // The bring-up starts with HCI Reset; its completion is taken by the transport task and
  // answered with the line-speed command. Everything sent is read, so that the close below is
  // an orderly end of stream.
  unsigned char cmd[16];
  ASSERT_EQ(recv(peer, cmd, 4, MSG_WAITALL), 4);
  EXPECT_EQ(cmd[1] | cmd[2] << 8, 0x0C03);
  const unsigned char evt[7] = {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00};
  ASSERT_EQ(send(peer, evt, sizeof(evt), 0), (ssize_t)sizeof(evt));
  ASSERT_EQ(recv(peer, cmd, 10, MSG_WAITALL), 10);
  EXPECT_EQ(cmd[1] | cmd[2] << 8, 0xFC18);

  // A controller that goes away is a fatal read error: the daemon ends by SIGTERM.
  close(peer);
  int status = daemon_.WaitExit();
  close(listener);
  ASSERT_TRUE(WIFSIGNALED(status)) << daemon_.output();
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_NE(daemon_.output().find("USERIAL_Read: the controller's connection ended (0)"),
            std::string::npos)
      << daemon_.output();
  EXPECT_NE(daemon_.output().find("Kill ZIVO Server"), std::string::npos);
  EXPECT_EQ(daemon_.Count("[15] has been raised"), 1u);
  ExpectNoIpcFilesLeft();
}

// The capture (-b) holds link keys: it is written only into a regular file of the daemon's own
// user, made or set to mode 0600. A symbolic link, a FIFO or another user's file there is left
// as it is, and the daemon says why and stops (status 255), as it does when the file cannot be
// opened at all.
TEST_F(ZivoDaemon, CaptureGoesOnlyIntoAFileOfItsOwn) {
  auto content = [](const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "untouched";
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  struct Case {
    const char *what;
    std::string path;
  } const refused[] = {{"symbolic link", dir_ + "/cap.lnk"},
                       {"another user's file", dir_ + "/theirs.cap"},
                       {"FIFO", dir_ + "/cap.fifo"}};
  ASSERT_EQ(symlink(target.c_str(), refused[0].path.c_str()), 0);
  std::ofstream(refused[1].path) << "theirs";
  ASSERT_EQ(chmod(refused[1].path.c_str(), 0666), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(refused[1].path.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(mkfifo(refused[2].path.c_str(), 0600), 0);
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    if (c.path == refused[1].path && geteuid() != 0)
      continue; /* only root can give a file to another user */
    DaemonChild d;
    ASSERT_TRUE(d.Start({"-d", "sock", "-u", dir_ + "/", "-b", c.path}, dir_));
    int status = d.WaitExit(std::chrono::seconds(20));
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << d.output();
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_NE(d.output().find("capture " + c.path), std::string::npos) << d.output();
  }
  EXPECT_EQ(content(target), "untouched");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(content(refused[1].path), "theirs");
  ASSERT_EQ(lstat(refused[1].path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);

  // A new capture, and one over a file of its own with another mode: 0600, header first.
  const std::string own = dir_ + "/own.cap";
  std::ofstream(own) << "an older capture, longer than the header";
  ASSERT_EQ(chmod(own.c_str(), 0644), 0);
  for (const std::string &path : {dir_ + "/new.cap", own}) {
    SCOPED_TRACE(path);
    DaemonChild d;
    ASSERT_TRUE(d.Start({"-d", "sock", "-u", dir_ + "/", "-b", path}, dir_));
    ASSERT_TRUE(d.WaitFor("ZEM_CreateTasks - Done!")) << d.output();
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string cap = content(path);
    EXPECT_EQ(cap.substr(0, 16), std::string("btsnoop\0\0\0\0\1\0\0\x03\xEA", 16));
    EXPECT_EQ(cap.find("older"), std::string::npos);
    d.Signal(SIGTERM);
    EXPECT_NE(d.WaitExit(), -1);
  }
}

}  // namespace
