/* The control protocol end to end: the real daemon on the controller simulator, real clients
 * on its control socket. */
#include "control_client.h"
#include "daemon_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace std::chrono;
using namespace std::chrono_literals;
using zivo::test::ControlClient;
using zivo::test::CtlBytes;
using zivo::test::Daemon;

namespace {

class ControlE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.Start()) << daemon_.trace(); }
  Daemon daemon_;
};

CtlBytes Pattern(size_t n) {
  CtlBytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(i * 31 + 7);
  return b;
}

TEST_F(ControlE2eTest, PingEchoesAndChecksItsLength) {
  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon_.socket_path()));
  CtlBytes data = Pattern(996);
  CtlBytes req = ControlClient::Frame(1, data);
  ASSERT_EQ((CtlBytes{0xE6, 0x03, 0x01, 0x00}), CtlBytes(req.begin(), req.begin() + 4));
  ASSERT_TRUE(c.SendRaw(req));
  auto r = c.WaitReply(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(0x8001, r->id);
  ASSERT_EQ(998u, r->payload.size());  // frame length 1000
  EXPECT_EQ((CtlBytes{0xE8, 0x03, 0x01, 0x80}), CtlBytes(c.raw().begin(), c.raw().begin() + 4));
  EXPECT_EQ(0, r->status());
  EXPECT_EQ(data, CtlBytes(r->payload.begin() + 2, r->payload.end()));

  /* A short ping: status 1, its own bytes echoed, the rest zero. */
  CtlBytes ten = Pattern(10);
  auto s = c.Request(1, ten);
  ASSERT_TRUE(s);
  ASSERT_EQ(998u, s->payload.size());
  EXPECT_EQ(1, s->status());
  EXPECT_EQ(ten, CtlBytes(s->payload.begin() + 2, s->payload.begin() + 12));
  EXPECT_EQ(CtlBytes(986, 0), CtlBytes(s->payload.begin() + 12, s->payload.end()));
  EXPECT_TRUE(daemon_.WaitTrace("zivo_ping_handler: l=10 unsupported"));
}

TEST_F(ControlE2eTest, UnknownIdGetsStatus202) {
  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon_.socket_path()));
  ASSERT_TRUE(c.SendRaw({0x02, 0x00, 0x03, 0x00}));
  ASSERT_TRUE(c.WaitReply(3));
  EXPECT_EQ((CtlBytes{0x04, 0x00, 0x03, 0x80, 0xCA, 0x00}), c.raw());
  EXPECT_TRUE(daemon_.WaitTrace("zivo_sv_client_rx_data_hdlr: msg=3 from 0 unsupported"));
}

TEST_F(ControlE2eTest, FramesSplitAnywhereReassemble) {
  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon_.socket_path()));
  /* Every cut of a short frame, and cuts across the header and payload of a full ping. */
  CtlBytes small = ControlClient::Frame(1, Pattern(10));
  CtlBytes full = ControlClient::Frame(1, Pattern(996));
  std::vector<std::pair<CtlBytes, size_t>> cuts;
  for (size_t cut = 1; cut < small.size(); cut++)
    cuts.push_back({small, cut});
  for (size_t cut : {1, 2, 3, 4, 5, 500, 999})
    cuts.push_back({full, cut});
  for (auto &[frame, cut] : cuts) {
    ASSERT_TRUE(c.SendRaw(CtlBytes(frame.begin(), frame.begin() + long(cut))));
    /* Give the daemon the first part on its own before the rest follows. */
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(c.SendRaw(CtlBytes(frame.begin() + long(cut), frame.end())));
    auto r = c.WaitReply(1);
    ASSERT_TRUE(r) << "cut " << cut;
    EXPECT_EQ(frame.size() == 1000 ? 0 : 1, r->status()) << "cut " << cut;
    EXPECT_EQ(CtlBytes(frame.begin() + 4, frame.end()),
              CtlBytes(r->payload.begin() + 2, r->payload.begin() + 2 + long(frame.size() - 4)));
  }
}

TEST_F(ControlE2eTest, OverLongFrameIsSkippedAndTheNextOneServed) {
  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon_.socket_path()));
  CtlBytes bad = {0x00, 0x09, 0x09, 0x00};  // length 2304, id 9
  CtlBytes rest(2302, 0x03);
  bad.insert(bad.end(), rest.begin(), rest.end());
  ASSERT_TRUE(c.SendRaw(bad));
  auto r = c.Request(1, Pattern(996));
  ASSERT_TRUE(r);
  EXPECT_EQ(0, r->status());
  EXPECT_TRUE(daemon_.WaitTrace("zivo_strm_dec ERROR bad len:2304"));
  EXPECT_FALSE(c.WaitReply(9, 100ms));  // the skipped frame got no answer
}

TEST_F(ControlE2eTest, SixthClientIsClosedAndSlotsAreReused) {
  ControlClient c[5];
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(c[i].Connect(daemon_.socket_path()));
    ASSERT_TRUE(c[i].Request(3)) << i;  // served, so registered
  }
  ControlClient sixth;
  ASSERT_TRUE(sixth.Connect(daemon_.socket_path()));
  EXPECT_TRUE(sixth.WaitClosed(5s));
  EXPECT_TRUE(daemon_.WaitTrace("uipc_sv_socket_handle_new_connection: maximum client reached 5"));

  size_t before = daemon_.trace().size();
  c[1].Close();
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_client_disconnection_hdlr: c=1"));
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_client_disconnection_hdlr: unregistered"));
  std::string t = daemon_.trace().substr(before);
  /* Every module is told, in this order, before the slot is freed. */
  const char *order[] = {"dm",  "disc", "sec", "tm",  "hh",  "hd",  "hs",  "mce",
                         "pbs", "pbc",  "sc",  "sac", "fts", "ftc", "ops", "opc",
                         "dg",  "pan",  "av",  "avk", "ag",  "hl",  "nsa", "ble", "mesh"};
  size_t pos = 0;
  for (const char *m : order) {
    /* The mesh module words its line its own way. */
    std::string line = std::string("zivo_sv_") + m +
                       (std::string(m) == "mesh" ? "_client_disconnected client: 1"
                                                 : "_client_disconnected: c=1");
    size_t p = t.find(line, pos);
    ASSERT_NE(std::string::npos, p) << m;
    pos = p + 1;
  }
  EXPECT_NE(std::string::npos, t.find("zivo_sv_client_disconnection_hdlr: unregistered", pos));

  /* The next client takes slot 1: its reply comes back to it alone. */
  ControlClient again;
  ASSERT_TRUE(again.Connect(daemon_.socket_path()));
  ASSERT_TRUE(again.Request(3));
  EXPECT_TRUE(daemon_.WaitTrace("zivo_sv_client_rx_data_hdlr: msg=3 from 1 unsupported"));
  for (int i : {0, 2, 3, 4})
    ASSERT_TRUE(c[i].Request(1, Pattern(996))) << i;
}

TEST_F(ControlE2eTest, KillRepliesThenEndsTheDaemonAndRemovesTheSocket) {
  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon_.socket_path()));
  struct stat st;
  ASSERT_EQ(0, lstat(daemon_.socket_path().c_str(), &st));
  EXPECT_EQ(0660u, st.st_mode & 0777);

  ASSERT_TRUE(c.SendRaw({0x02, 0x00, 0x02, 0x00}));
  ASSERT_TRUE(c.WaitReply(2));
  auto replied = steady_clock::now();
  EXPECT_EQ((CtlBytes{0x04, 0x00, 0x02, 0x80, 0x00, 0x00}), c.raw());
  auto st_exit = daemon_.WaitExit(10s);
  ASSERT_TRUE(st_exit);
  auto waited = duration_cast<milliseconds>(steady_clock::now() - replied);
  EXPECT_GE(waited.count(), 400);
  EXPECT_TRUE(WIFSIGNALED(*st_exit) && WTERMSIG(*st_exit) == SIGTERM) << *st_exit;
  EXPECT_NE(0, access(daemon_.socket_path().c_str(), F_OK));
}

TEST_F(ControlE2eTest, ClientThatNeverReadsCannotStallTheOthers) {
  /* Client A sends pings and never reads a reply: its socket fills up. */
  int a = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(a, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = daemon_.socket_path();
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(0, connect(a, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
  CtlBytes ping = ControlClient::Frame(1, Pattern(996));
  auto last_progress = steady_clock::now();
  size_t sent = 0, total = 600 * ping.size();
  while (sent < total && steady_clock::now() - last_progress < 1s) {
    ssize_t n = send(a, ping.data() + sent % ping.size(), ping.size() - sent % ping.size(),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
      last_progress = steady_clock::now();
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }

  /* Another client is still served (a request that arrives while every buffer is taken is
   * dropped, so it asks again), and the one that reads nothing is let go. */
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  std::optional<zivo::test::ControlMsg> r;
  auto deadline = steady_clock::now() + 30s;
  while (!r && steady_clock::now() < deadline) {
    ASSERT_TRUE(b.Send(1, Pattern(996)));
    r = b.WaitReply(1, 1s);
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(0, r->status());
  EXPECT_TRUE(daemon_.WaitTrace("client 0 takes no data: disconnected"));
  close(a);
}

/* A raw client of the control socket that sends a burst of short requests while a thread
 * reads (and throws away) every reply, so that its socket never fills. */
class BurstClient {
 public:
  explicit BurstClient(const std::string &path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~BurstClient() {
    stop_ = true;
    if (reader_.joinable())
      reader_.join();
    if (fd_ >= 0)
      close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  /* One request 3 (answered 202) and its reply: the client then holds its slot. */
  bool Register() {
    CtlBytes req = {0x02, 0x00, 0x03, 0x00};
    if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()))
      return false;
    uint8_t reply[6];
    size_t got = 0;
    auto deadline = steady_clock::now() + 10s;
    while (got < sizeof(reply) && steady_clock::now() < deadline) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        ssize_t n = recv(fd_, reply + got, sizeof(reply) - got, 0);
        if (n <= 0)
          return false;
        got += size_t(n);
      }
    }
    return got == sizeof(reply);
  }
  /* `count` requests 3 in one write; the replies are read and dropped from then on. */
  bool Burst(size_t count) {
    CtlBytes burst;
    for (size_t i = 0; i < count; i++)
      burst.insert(burst.end(), {0x02, 0x00, 0x03, 0x00});
    reader_ = std::thread([this] {
      uint8_t buf[4096];
      while (!stop_) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && recv(fd_, buf, sizeof(buf), 0) <= 0)
          return;
      }
    });
    size_t sent = 0;
    while (sent < burst.size()) {
      ssize_t n = send(fd_, burst.data() + sent, burst.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      sent += size_t(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

/* Two clients' bursts of short requests take every pool buffer of the server task's passes
 * while a third client, owner of the LE module, leaves: its departure is still reported, the
 * module it owned is released, and the next client's enable gets 0. */
TEST_F(ControlE2eTest, DepartureDuringABurstThatEmptiesThePoolsIsReported) {
  constexpr uint16_t kBleEnable = 1700;
  BurstClient a0(daemon_.socket_path()), a1(daemon_.socket_path());
  ASSERT_TRUE(a0.ok() && a1.ok());
  ASSERT_TRUE(a0.Register());
  ASSERT_TRUE(a1.Register());
  ControlClient b;
  ASSERT_TRUE(b.Connect(daemon_.socket_path()));
  auto r = b.Request(kBleEnable, CtlBytes(8, 0));
  ASSERT_TRUE(r);
  ASSERT_EQ(0, r->status());
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_client_rx_data_hdlr: msg=3 from 1 unsupported"));

  /* Each pass of the server task reads 2048 bytes of each burst: 1024 requests, more than
   * every public buffer together. */
  ASSERT_TRUE(a0.Burst(20000));
  ASSERT_TRUE(a1.Burst(20000));
  b.Close();
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_client_disconnection_hdlr: c=2", 60s));
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_client_disconnection_hdlr: unregistered", 60s));
  EXPECT_TRUE(daemon_.WaitTrace("uipc_sv_control_rx_data: GKI_getbuf failed", 1s))
      << "the pools never ran dry";

  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon_.socket_path()));
  int status = -1;
  for (int i = 0; i < 100 && status != 0; i++) {
    auto e = c.Request(kBleEnable, CtlBytes(8, 0), 10s);
    status = e ? e->status() : -1;
    if (status != 0)
      std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(0, status);
}

/* SIGTERM while the control socket is being made: the signal's clean-up runs before the file
 * exists; the start, binding afterwards, removes it again instead of leaving it behind. */
TEST(ControlE2eStop, SignalDuringSocketCreationLeavesNoFile) {
  setenv("ZIVO_TEST_BIND_PAUSE_MS", "1000", 1);
  setenv("ZIVO_TEST_SIGNAL_CLEANUP_PAUSE_MS", "2500", 1);
  Daemon daemon;
  Daemon::Options o;
  o.wait_socket = false;
  bool started = daemon.Start(o);
  unsetenv("ZIVO_TEST_BIND_PAUSE_MS");
  unsetenv("ZIVO_TEST_SIGNAL_CLEANUP_PAUSE_MS");
  ASSERT_TRUE(started);
  ASSERT_TRUE(daemon.WaitTrace("uipc_sv_socket_create: pause before bind", 30s));
  kill(daemon.pid(), SIGTERM);
  ASSERT_TRUE(daemon.WaitExit(10s));
  struct stat st;
  EXPECT_NE(0, lstat(daemon.socket_path().c_str(), &st)) << "socket file left behind";
}

}  // namespace
