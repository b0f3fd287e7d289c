// Serial driver in TCP mode: a name containing "sock" connects to 127.0.0.1:54321, retrying
// until a controller listens there. Uses the fixed port: run in a private network namespace.
#include "udrv/userial.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
int g_rx_ready = 0;

void rx_cback(tUSERIAL_PORT, UINT8 event, tUSERIAL_IOCTL_DATA *) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_rx_ready++;
  g_cv.notify_all();
}

bool wait_rx_ready(int count) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_rx_ready >= count; });
}

int listen_on_controller_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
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

tUSERIAL_OPEN_CFG h4_cfg() {
  tUSERIAL_OPEN_CFG cfg = {};
  cfg.fmt = USERIAL_DATABITS_8 | USERIAL_PARITY_NONE | USERIAL_STOPBITS_1;
  cfg.baud = USERIAL_BAUD_115200;
  return cfg;
}

TEST(UserialTcp, RetriesUntilAListenerAppearsThenCarriesBytesBothWays) {
  static char name[] = "sock";
  USERIAL_Init(name);

  // The controller starts listening only after several failed connects.
  int listener = -1;
  int peer = -1;
  std::thread controller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    listener = listen_on_controller_port();
    if (listener >= 0)
      peer = accept(listener, nullptr, nullptr);
  });
  const auto start = std::chrono::steady_clock::now();
  tUSERIAL_OPEN_CFG cfg = h4_cfg();
  USERIAL_Open(0, &cfg, rx_cback);
  controller.join();
  ASSERT_GE(listener, 0) << "port 54321 is taken: run in a private network namespace";
  ASSERT_GE(peer, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(userial_cb.devicetype, USERIAL_DEV_TCP);

  const UINT8 evt[7] = {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00};
  ASSERT_EQ(send(peer, evt, sizeof(evt), 0), (ssize_t)sizeof(evt));
  ASSERT_TRUE(wait_rx_ready(1));
  UINT8 got[16] = {};
  EXPECT_EQ(USERIAL_Read(0, got, sizeof(got)), sizeof(evt));
  EXPECT_EQ(0, memcmp(evt, got, sizeof(evt)));

  UINT8 cmd[4] = {0x01, 0x03, 0x0c, 0x00};
  EXPECT_EQ(USERIAL_Write(0, cmd, sizeof(cmd)), sizeof(cmd));
  UINT8 rcv[4] = {};
  size_t n = 0;
  while (n < sizeof(rcv)) {
    ssize_t r = recv(peer, rcv + n, sizeof(rcv) - n, 0);
    ASSERT_GT(r, 0);
    n += (size_t)r;
  }
  EXPECT_EQ(0, memcmp(cmd, rcv, sizeof(cmd)));

  // Held writes wait in the send buffer: a flush or the next plain write sends them, in order,
  // ahead of that write; more than the buffer holds goes out at once with what it held.
  auto take = [peer](size_t want, int wait_ms) {
    std::vector<UINT8> got;
    struct pollfd pfd = {peer, POLLIN, 0};
    while (got.size() < want && poll(&pfd, 1, wait_ms) > 0) {
      UINT8 buf[4096];
      ssize_t r = recv(peer, buf, sizeof(buf), 0);
      if (r <= 0)
        break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  };
  UINT8 a[3] = {0x02, 0xA1, 0xA2}, b[2] = {0x02, 0xB1}, c[2] = {0x01, 0xC1}, d[2] = {0x02, 0xD1};
  EXPECT_EQ(USERIAL_WriteHeld(0, a, sizeof(a)), sizeof(a));
  EXPECT_EQ(USERIAL_WriteHeld(0, b, sizeof(b)), sizeof(b));
  EXPECT_TRUE(take(1, 200).empty()) << "held bytes were sent before a flush";
  EXPECT_EQ(USERIAL_Write(0, c, sizeof(c)), sizeof(c));
  EXPECT_EQ(take(7, 5000), (std::vector<UINT8>{0x02, 0xA1, 0xA2, 0x02, 0xB1, 0x01, 0xC1}));
  EXPECT_EQ(USERIAL_WriteHeld(0, d, sizeof(d)), sizeof(d));
  USERIAL_Flush(0);
  EXPECT_EQ(take(2, 5000), (std::vector<UINT8>{0x02, 0xD1}));
  USERIAL_Flush(0);
  EXPECT_TRUE(take(1, 100).empty()) << "a flush of nothing sent something";
  std::vector<UINT8> big(20000);
  for (size_t i = 0; i < big.size(); i++)
    big[i] = UINT8(i * 7);
  EXPECT_EQ(USERIAL_WriteHeld(0, a, sizeof(a)), sizeof(a));
  EXPECT_EQ(USERIAL_WriteHeld(0, big.data(), UINT16(big.size())), big.size());
  std::vector<UINT8> want(a, a + sizeof(a));
  want.insert(want.end(), big.begin(), big.end());
  EXPECT_EQ(take(want.size(), 5000), want);

  USERIAL_Close(0);
  close(peer);
  close(listener);
}

// A controller that closes the connection is lost for good: the reader takes the fatal
// read-error path, which ends the process with SIGTERM.
TEST(UserialTcpDeathTest, PeerCloseEndsTheProcessWithSigterm) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int listener = listen_on_controller_port();
        if (listener < 0)
          _exit(3);
        std::thread controller([listener] {
          int peer = accept(listener, nullptr, nullptr);
          close(peer);
        });
        static char name[] = "sock";
        USERIAL_Init(name);
        tUSERIAL_OPEN_CFG cfg = h4_cfg();
        USERIAL_Open(0, &cfg, rx_cback);
        controller.join();
        sleep(20);
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
}

// Read by its user's task: no reader thread and no callback; the task waits on the line's
// descriptor, a read takes what the line holds without waiting (none: 0), across several
// reads, the line read once per turn (a turn ends with a read that returns 0); and a
// controller that closes the connection still ends the process.
TEST(UserialTcp, TaskReadsTakeTheLineWithoutAReader) {
  static char name[] = "sock";
  USERIAL_Init(name);
  int listener = listen_on_controller_port();
  ASSERT_GE(listener, 0) << "port 54321 is taken: run in a private network namespace";
  USERIAL_SetTaskReads(TRUE);
  int peer = -1;
  std::thread controller([&] { peer = accept(listener, nullptr, nullptr); });
  tUSERIAL_OPEN_CFG cfg = h4_cfg();
  const int before = g_rx_ready;
  USERIAL_Open(0, &cfg, rx_cback);
  controller.join();
  USERIAL_SetTaskReads(FALSE);
  ASSERT_GE(peer, 0);
  const int line = USERIAL_TaskReadFd();
  ASSERT_GE(line, 0);
  UINT8 got[16] = {};
  EXPECT_EQ(USERIAL_Read(0, got, sizeof(got)), 0);

  const UINT8 evt[7] = {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00};
  ASSERT_EQ(send(peer, evt, sizeof(evt), 0), (ssize_t)sizeof(evt));
  pollfd p = {line, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(USERIAL_Read(0, got, 3), 3);
  EXPECT_EQ(USERIAL_Read(0, got + 3, sizeof(got) - 3), sizeof(evt) - 3);
  EXPECT_EQ(0, memcmp(evt, got, sizeof(evt)));
  // One read of the line per turn: what came meanwhile waits for the next turn.
  ASSERT_EQ(send(peer, evt, sizeof(evt), 0), (ssize_t)sizeof(evt));
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(USERIAL_Read(0, got, sizeof(got)), 0);
  EXPECT_EQ(USERIAL_Read(0, got, sizeof(got)), sizeof(evt));
  EXPECT_EQ(USERIAL_Read(0, got, sizeof(got)), 0);
  EXPECT_EQ(USERIAL_Read(0, got, sizeof(got)), 0);
  EXPECT_EQ(g_rx_ready, before);

  USERIAL_Close(0);
  EXPECT_EQ(USERIAL_TaskReadFd(), -1);
  close(peer);
  close(listener);
}

TEST(UserialTcpDeathTest, PeerCloseEndsTheProcessWhenTheTaskReads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int listener = listen_on_controller_port();
        if (listener < 0)
          _exit(3);
        std::thread controller([listener] {
          int peer = accept(listener, nullptr, nullptr);
          close(peer);
        });
        static char name[] = "sock";
        USERIAL_Init(name);
        USERIAL_SetTaskReads(TRUE);
        tUSERIAL_OPEN_CFG cfg = h4_cfg();
        USERIAL_Open(0, &cfg, rx_cback);
        controller.join();
        pollfd p;
        p.fd = USERIAL_TaskReadFd();
        p.events = POLLIN;
        if (poll(&p, 1, 10000) != 1)
          _exit(4);
        UINT8 b;
        USERIAL_Read(0, &b, 1);
        sleep(20);
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
