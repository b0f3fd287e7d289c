// The HID device and the HID host modules against each other: two daemons on the independent
// controller emulator (a standard virtual controller per TCP client on 127.0.0.1:54321; the
// controllers of one emulator see each other). One client makes its daemon a keyboard for any
// host, the other opens it from the host side; a key the device sends arrives in the host's
// report FIFO. Skipped when the emulator cannot run here. Uses the fixed port: run in a private
// network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "btsnoop_capture.h"
#include "control_client.h"
#include "controller_emulator.h"
#include "daemon_fixture.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

class HidEmulatorPair : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_hid_emu_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    for (const char *tool : {"btvirt", "socat"}) {
      if (Shell(std::string("command -v ") + tool).empty())
        GTEST_SKIP() << tool << " missing (packages bluez-test-tools, socat)";
    }
    std::string why = emulator_.Start(dir_);
    if (!why.empty())
      GTEST_SKIP() << why;
    Daemon::Options o;
    o.start_sim = false;
    o.connectable = true;
    o.args = {"-b", dir_ + "/host.cap"};
    ASSERT_TRUE(host_.Start(o)) << host_.trace();
    o.args = {"-b", dir_ + "/dev.cap"};
    ASSERT_TRUE(dev_.Start(o)) << dev_.trace();
    auto dev_addr = LocalAddr(ReadCapture(dir_ + "/dev.cap"));
    ASSERT_TRUE(dev_addr);
    dev_addr_ = *dev_addr;
    /* The emulator pages only a controller that scans. */
    ASSERT_TRUE(WaitCapture(dir_ + "/dev.cap", ScansBoth));
    ASSERT_TRUE(ch_.Connect(host_.socket_path()));
    ASSERT_TRUE(cd_.Connect(dev_.socket_path()));
  }
  void TearDown() override {
    if (fifo_ >= 0)
      close(fifo_);
    ch_.Close();
    cd_.Close();
    host_.Stop();
    dev_.Stop();
    EXPECT_TRUE(emulator_.Stop()) << "the emulator did not stop, or still listens";
    if (!HasFailure() && getenv("ZIVO_KEEP_TEMP") == nullptr)
      std::filesystem::remove_all(dir_);
  }
  /* The next record of the host's report FIFO, empty after the time-out. The FIFO is a byte
   * stream: a record is as long as its first field says, and one read may hold two. */
  Bytes ReadRecord(std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    uint8_t buf[800];
    while (std::chrono::steady_clock::now() < end) {
      size_t len = pending_.size() >= 2 ? size_t(pending_[0] | pending_[1] << 8) : 0;
      if (len >= 2 && pending_.size() >= len) {
        Bytes rec(pending_.begin(), pending_.begin() + len);
        pending_.erase(pending_.begin(), pending_.begin() + len);
        return rec;
      }
      ssize_t n = read(fifo_, buf, sizeof(buf));
      if (n > 0)
        pending_.insert(pending_.end(), buf, buf + n);
      else
        std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  std::string dir_;
  ControllerEmulator emulator_;
  Daemon host_, dev_;
  Bytes dev_addr_;
  ControlClient ch_, cd_;
  int fifo_ = -1;
  Bytes pending_;
};

// The device daemon serves any host; the host daemon discovers it (its HID record), opens both
// channels, and a key sent with automatic release reaches the host's FIFO as a keyboard input
// report (id 1, modifiers, reserved byte, key) followed by the release.
TEST_F(HidEmulatorPair, DeviceKeyReachesTheHostsFifo) {
  /* Both clients are security agents (display, yes or no): the host authenticates the link. */
  for (auto *c : {&ch_, &cd_}) {
    auto agent = c->Request(300, {0x01, 0x03, 0x0D, 0x00}, 10s);
    ASSERT_TRUE(agent);
    ASSERT_EQ(0, agent->status());
  }
  auto en = cd_.Request(1800, Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 10s);
  ASSERT_TRUE(en);
  ASSERT_EQ(0, en->status()) << dev_.trace();

  auto hen = ch_.Request(400, {0}, 10s);
  ASSERT_TRUE(hen);
  ASSERT_EQ(0, hen->status());
  std::string path = host_.dir() + "/./bt-hh-fifo";
  for (int i = 0; i < 200 && fifo_ < 0; i++) {
    fifo_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fifo_ < 0)
      std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(fifo_, 0);

  Bytes open_req = dev_addr_;
  open_req.insert(open_req.end(), {0, 0, 0});
  auto r = ch_.Request(402, open_req, 10s);
  ASSERT_TRUE(r);
  ASSERT_EQ(0, r->status());
  /* Pairing: both are asked to compare a number, and both accept (request 305: the peer, yes,
   * the transport as the event gave it). */
  for (auto *c : {&ch_, &cd_}) {
    auto cfm = c->WaitEvent(319, 30s);
    ASSERT_TRUE(cfm) << host_.trace() << dev_.trace();
    ASSERT_EQ(268u, cfm->payload.size());
    Bytes answer(cfm->payload.begin(), cfm->payload.begin() + 6);
    answer.insert(answer.end(), {1, cfm->payload[265]});
    auto r305 = c->Request(305, answer, 10s);
    ASSERT_TRUE(r305);
    ASSERT_EQ(0, r305->status());
  }
  auto opened = ch_.WaitEvent(417, 60s);
  ASSERT_TRUE(opened) << host_.trace();
  ASSERT_EQ(0, opened->status()) << host_.trace() << dev_.trace();
  EXPECT_EQ(dev_addr_, Bytes(opened->payload.begin() + 2, opened->payload.begin() + 8));
  auto dev_open = cd_.WaitEvent(1805, 10s);
  ASSERT_TRUE(dev_open) << dev_.trace();
  EXPECT_EQ(0, dev_open->status());

  /* Key 0x04 with left shift, released automatically. */
  auto key = cd_.Request(1804, {0, 0x02, 0x04, 1});
  ASSERT_TRUE(key);
  ASSERT_EQ(0, key->status());
  Bytes rec = ReadRecord();
  ASSERT_EQ(24u, rec.size()) << host_.trace();
  EXPECT_EQ(opened->payload[8], rec[2]); /* handle */
  EXPECT_EQ(9, rec[12] | rec[13] << 8);
  EXPECT_EQ((Bytes{0x01, 0x02, 0x00, 0x04, 0, 0, 0, 0, 0}), Bytes(rec.begin() + 14, rec.begin() + 23));
  rec = ReadRecord();
  ASSERT_EQ(24u, rec.size());
  EXPECT_EQ((Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes(rec.begin() + 14, rec.begin() + 23));
}

}  // namespace
