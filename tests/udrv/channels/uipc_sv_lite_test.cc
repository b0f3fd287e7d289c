// The lite channel on a pseudo-terminal: the driver file "<dir><device base name>/lite" is a
// link to the slave side of a pty in a temporary directory; the test plays the lite stack on
// the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels_support.h"
#include "../held_callback.h"
#include "gki/gki.h"
#include "udrv/uipc.h"
#include "udrv/uipc_int.h"
#include "udrv/userial.h"

// Test builds of the lite channel: called by the reader just before each wait.
void uipc_sv_lite_set_test_hook(void (*p_hook)(void));
// Test builds of the IPC threads: called on a thread with a life once its entry returned.
void uipc_thread_set_end_test_hook(void (*p_hook)(void));

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

chtest::Receiver g_rx(true, true);
void LiteCback(BT_HDR *p_msg) {
  g_rx.Take(p_msg);
}

class LiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chtest::InitOnce();
    g_rx.Clear();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    std::string slave = ptsname(master_);
    /* Raw bytes both ways: the slave keeps its settings while this side holds it open. */
    slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    std::filesystem::create_directory(dir_.path() + "btusb0");
    std::filesystem::create_symlink(slave, dir_.path() + "btusb0/lite");
    uipc_sv_lite_set_driver_dir(dir_.path().c_str());
    SetDevice("/dev/btusb0");
    static bool init_done = false;
    if (!init_done)
      uipc_sv_lite_init();
    init_done = true;
  }
  void TearDown() override {
    uipc_thread_set_end_test_hook(nullptr);
    uipc_sv_lite_close(UIPC_CH_ID_LITE);
    /* The reader is gone once a new open is possible. */
    if (master_ >= 0)
      close(master_);
    if (slave_ >= 0)
      close(slave_);
  }
  static void SetDevice(const char *name) {
    snprintf(userial_cb.devname, sizeof(userial_cb.devname), "%s", name);
  }
  void PeerWrites(const Bytes &b) {
    ASSERT_EQ(write(master_, b.data(), b.size()), (ssize_t)b.size());
  }
  Bytes PeerReads(size_t n) {
    Bytes out;
    while (out.size() < n) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0)
        break;
      uint8_t buf[512];
      ssize_t r = read(master_, buf, std::min(sizeof(buf), n - out.size()));
      if (r <= 0)
        break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  bool PeerQuiet() {
    pollfd p = {master_, POLLIN, 0};
    return poll(&p, 1, 100) == 0;
  }

  chtest::TempDir dir_;
  int master_ = -1;
  int slave_ = -1;
};

// Frames split anywhere, even inside the header, arrive once and whole; a frame without
// payload arrives with len 0.
TEST_F(LiteTest, FramesSplitAnywhereArriveWhole) {
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  const Bytes frame = {0x07, 0x00, 0x05, 0x90, 'h', 'e', 'l', 'l', 'o'};
  for (size_t cut = 1; cut < frame.size(); cut++) {
    PeerWrites(Bytes(frame.begin(), frame.begin() + cut));
    usleep(2000);
    PeerWrites(Bytes(frame.begin() + cut, frame.end()));
  }
  PeerWrites({0x02, 0x00, 0x08, 0x90});
  ASSERT_TRUE(chtest::WaitFor([&] { return g_rx.Count() == frame.size(); }));
  auto ev = g_rx.Events();
  for (size_t i = 0; i + 1 < ev.size(); i++) {
    EXPECT_EQ(ev[i].event, 0x9005);
    EXPECT_EQ(ev[i].data, "hello");
  }
  EXPECT_EQ(ev.back().event, 0x9008);
  EXPECT_EQ(ev.back().len, 0);
  EXPECT_TRUE(chtest::TraceHas(
      "uipc_sv_lite_read_task Full buffer Event=BT_EVT_BTU_IPC_BTM_EVT (0x9005) length=5 "
      "received"));
}

// Sends: a byte block and a pool buffer, header then payload; the buffer is the channel's.
TEST_F(LiteTest, SendsWriteHeaderThenPayload) {
  Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(UIPC_Send(UIPC_CH_ID_LITE, 0x9005, ten.data(), 10));
  EXPECT_TRUE(chtest::TraceHas("uipc_sv_lite_send ChannelId:1 not opened"));
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  ASSERT_TRUE(UIPC_Send(UIPC_CH_ID_LITE, 0x9005, ten.data(), 10));
  Bytes want = {0x0C, 0x00, 0x05, 0x90};
  want.insert(want.end(), ten.begin(), ten.end());
  EXPECT_EQ(PeerReads(14), want);

  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 16);
  p->event = 0x2000;
  p->offset = 8;
  p->len = 3;
  p->layer_specific = 0;
  memcpy((UINT8 *)(p + 1) + 8, "\x03\x0C\x00", 3); /* HCI Reset */
  ASSERT_TRUE(UIPC_SendBuf(UIPC_CH_ID_LITE, p));
  EXPECT_EQ(PeerReads(7), (Bytes{0x05, 0x00, 0x00, 0x20, 0x03, 0x0C, 0x00}));
  /* On this road the channel shows the command to the trace hooks. */
  EXPECT_TRUE(
      chtest::TraceHas("SENT Command to HCI.  Name: HCI_Reset   (Hex Code: 0x0c03  Param Len: 0)"));
}

// Device names and paths that cannot name the driver file, and refused arguments.
TEST_F(LiteTest, OpenRefusals) {
  struct Case {
    const char *device;
    const char *trace;
  } cases[] = {
      {"btusb0", "uipc_sv_lite_open: no '/' found in device btusb0"},
      {"/dev/", "uipc_sv_lite_open: no device after last '/' found in device /dev/"},
      {"/dev/btusb9", "open failed errno=2 "},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.device);
    SetDevice(k.device);
    chtest::ClearTrace();
    EXPECT_FALSE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
    EXPECT_TRUE(chtest::TraceHas(k.trace));
  }
  /* A path over 39 characters is refused rather than cut. */
  SetDevice("/dev/btusb0");
  uipc_sv_lite_set_driver_dir("/tmp/a-driver-directory-too-long-for/");
  EXPECT_FALSE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  EXPECT_TRUE(chtest::TraceHas("uipc_sv_lite_open: path too long for device /dev/btusb0"));
  uipc_sv_lite_set_driver_dir(dir_.path().c_str());
  EXPECT_FALSE(uipc_sv_lite_open(UIPC_CH_ID_LITE, NULL));
  EXPECT_FALSE(uipc_sv_lite_open(2, LiteCback));
  ASSERT_TRUE(uipc_sv_lite_open(UIPC_CH_ID_LITE, LiteCback));
  EXPECT_FALSE(uipc_sv_lite_open(UIPC_CH_ID_LITE, LiteCback));
  EXPECT_TRUE(chtest::TraceHas("uipc_sv_lite_open ChannelId:1 already open"));
}

// Close stops the reader: later frames reach nobody; the channel opens again.
TEST_F(LiteTest, CloseStopsTheReader) {
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  usleep(20000); /* let the reader reach its wait */
  UIPC_Close(UIPC_CH_ID_LITE);
  /* The reader leaves on its own thread: at the stop byte, or at once when the close came
   * before it first waited. */
  EXPECT_TRUE(chtest::WaitFor([] { return chtest::TraceHas("Stop Read Thread"); }));
  PeerWrites({0x03, 0x00, 0x05, 0x90, 0x01});
  usleep(50000);
  EXPECT_EQ(g_rx.Count(), 0u);
  uipc_sv_lite_close(UIPC_CH_ID_LITE);
  EXPECT_TRUE(chtest::TraceHas("uipc_sv_lite_close ChannelId:1 already closed"));
  /* A reader still running would refuse the open; the frame written while closed waits in
   * the pty for the next reader. */
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  ASSERT_TRUE(chtest::WaitFor([] { return g_rx.Count() == 1; }));
}

// A close between the reader's check of the file and its wait: the reader leaves through the
// stop byte, never waiting on a file taken from under it (closed, or reused by another open).
void CloseFromTheReader() {
  uipc_sv_lite_set_test_hook(nullptr);
  UIPC_Close(UIPC_CH_ID_LITE);
}
TEST_F(LiteTest, CloseJustBeforeTheReaderWaitsStopsIt) {
  chtest::ClearTrace();
  uipc_sv_lite_set_test_hook(CloseFromTheReader);
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  EXPECT_TRUE(chtest::TraceHas("Stop Read Thread"));
  for (const std::string &l : chtest::TraceLines())
    EXPECT_EQ(l.find("select failed"), std::string::npos) << l;
  /* The channel opens again and reads. */
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  PeerWrites({0x03, 0x00, 0x05, 0x90, 0x01});
  EXPECT_TRUE(chtest::WaitFor([] { return g_rx.Count() == 1; }));
}

// A close while the reader is in the user's callback returns only once the callback is over:
// no frame reaches the user after the close.
TEST_F(LiteTest, CloseWaitsForTheCallbackTheReaderIsIn) {
  held_cb::Arm();
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, held_cb::Callback));
  PeerWrites({0x03, 0x00, 0x05, 0x90, 0x01});
  ASSERT_TRUE(held_cb::WaitEntered());
  EXPECT_EQ(held_cb::kCallbackFirst, held_cb::StopWhileHeld([] { UIPC_Close(UIPC_CH_ID_LITE); }));
}

// The lite reader calls back a user that closes the channel from there: the close cannot wait
// for that reader and returns; the channel opens again.
TEST_F(LiteTest, ACallbackClosesItsOwnChannel) {
  held_cb::ArmSelfClose(UIPC_CH_ID_LITE, 0x9005);
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, held_cb::SelfCloseCallback));
  PeerWrites({0x03, 0x00, 0x05, 0x90, 0x01});
  ASSERT_TRUE(held_cb::WaitSelfClosed());
  EXPECT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
}

// A reader that ended by itself (its peer gone) may still be leaving when the channel is opened
// again: the new reader's life is its own, and a close waits for the callback it is in.
std::mutex g_end_mu;
std::condition_variable g_end_cv;
bool g_end_held = false, g_end_release = false;
void HoldTheLeavingReader() {
  uipc_thread_set_end_test_hook(nullptr);
  std::unique_lock<std::mutex> g(g_end_mu);
  g_end_held = true;
  g_end_cv.notify_all();
  g_end_cv.wait_for(g, 10s, [] { return g_end_release; });
}
TEST_F(LiteTest, AnOpenWhileTheLastReaderLeavesGivesTheCloseTheNewReaderToWaitFor) {
  std::filesystem::remove(dir_.path() + "btusb0/lite");
  { std::ofstream(dir_.path() + "btusb0/lite"); }
  uipc_thread_set_end_test_hook(HoldTheLeavingReader);
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  {
    std::unique_lock<std::mutex> g(g_end_mu);
    ASSERT_TRUE(g_end_cv.wait_for(g, 10s, [] { return g_end_held; }));
  }
  std::filesystem::remove(dir_.path() + "btusb0/lite");
  std::filesystem::create_symlink(ptsname(master_), dir_.path() + "btusb0/lite");
  held_cb::Arm();
  std::atomic<bool> opened{false};
  std::thread opener([&] { opened = UIPC_Open(UIPC_CH_ID_LITE, held_cb::Callback); });
  usleep(100000);
  {
    std::lock_guard<std::mutex> g(g_end_mu);
    g_end_release = true;
  }
  g_end_cv.notify_all();
  opener.join();
  ASSERT_TRUE(opened.load());
  PeerWrites({0x03, 0x00, 0x05, 0x90, 0x01});
  ASSERT_TRUE(held_cb::WaitEntered());
  EXPECT_EQ(held_cb::kCallbackFirst, held_cb::StopWhileHeld([] { UIPC_Close(UIPC_CH_ID_LITE); }));
}

// A payload too big for its event's pool is read and dropped and the next frame still
// arrives; a length field below 2 closes the channel.
TEST_F(LiteTest, MalformedFrames) {
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  Bytes big = {0xC6, 0x02, 0x00, 0x10}; /* an HCI event frame of 708 payload bytes */
  big.insert(big.end(), 708, 0xEE);
  PeerWrites(big);
  PeerWrites({0x04, 0x00, 0x00, 0x10, 0x0E, 0x00});
  ASSERT_TRUE(chtest::WaitFor([] { return g_rx.Count() == 1; }));
  auto ev = g_rx.Events();
  EXPECT_EQ(ev[0].event, 0x1000);
  EXPECT_EQ(ev[0].data, std::string("\x0E\x00", 2));
  EXPECT_TRUE(chtest::TraceHas("uipc_sv_lite_read_task Event=0x1000 len=708 too long: dropped"));

  PeerWrites({0x01, 0x00, 0x05, 0x90});
  ASSERT_TRUE(chtest::TraceHas("uipc_sv_lite_read_task bad frame length 1"));
  ASSERT_TRUE(chtest::WaitFor([] {
    UINT8 b = 0;
    return !uipc_sv_lite_send(UIPC_CH_ID_LITE, 0x9005, &b, 1);
  }));
}

// A frame of an event with no pool of its own that no buffer the reader may take can hold
// (larger than the largest public pool, smaller than a restricted one) is read and dropped as
// too long; the frame after it arrives.
TEST_F(LiteTest, AFrameNoPublicBufferCanHoldIsDropped) {
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  const UINT16 payload = GKI_BUF4_SIZE - sizeof(BT_HDR) + 1;
  static_assert(GKI_BUF4_SIZE < GKI_MAX_BUF_SIZE, "a restricted pool larger than the public ones");
  Bytes big = {uint8_t(payload + 2), uint8_t((payload + 2) >> 8), 0x05, 0x90};
  big.insert(big.end(), payload, 0xEE);
  PeerWrites(big);
  PeerWrites({0x04, 0x00, 0x00, 0x10, 0x0E, 0x03});
  ASSERT_TRUE(chtest::WaitFor([] { return g_rx.Count() == 1; }));
  auto ev = g_rx.Events();
  EXPECT_EQ(ev[0].event, 0x1000);
  EXPECT_EQ(ev[0].data, std::string("\x0E\x03", 2));
  EXPECT_TRUE(chtest::TraceHas("too long: dropped"));
}

// A frame that finds no free buffer waits in the driver file (the reader neither drops it nor
// ends) and arrives whole, with the one after it, once buffers are free again.
TEST_F(LiteTest, AFrameWaitsForABuffer) {
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  std::vector<void *> held;
  for (void *p; (p = GKI_getbuf(660)) != nullptr;)
    held.push_back(p);
  PeerWrites({0x04, 0x00, 0x00, 0x10, 0x0E, 0x01});
  PeerWrites({0x04, 0x00, 0x00, 0x10, 0x0E, 0x02});
  ASSERT_TRUE(chtest::TraceHas("no buffer for Event=0x1000"));
  usleep(50000);
  EXPECT_EQ(g_rx.Count(), 0u);
  for (void *p : held)
    GKI_freebuf(p);
  ASSERT_TRUE(chtest::WaitFor([] { return g_rx.Count() == 2; }));
  auto ev = g_rx.Events();
  EXPECT_EQ(ev[0].data, std::string("\x0E\x01", 2));
  EXPECT_EQ(ev[1].data, std::string("\x0E\x02", 2));
  UINT8 b = 0;
  EXPECT_TRUE(uipc_sv_lite_send(UIPC_CH_ID_LITE, 0x9005, &b, 1));
}

}  // namespace

namespace {

// A peer that is gone ends the channel instead of leaving the reader spinning: a driver file
// that reads zero bytes, and a hang-up (the pty's other side closed).
TEST_F(LiteTest, PeerGoneEndsTheChannel) {
  UINT8 b = 0;
  std::filesystem::remove(dir_.path() + "btusb0/lite");
  { std::ofstream(dir_.path() + "btusb0/lite"); }
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  EXPECT_TRUE(chtest::TraceHas("uipc_sv_lite_read_task: end of file"));
  EXPECT_TRUE(chtest::WaitFor([&] { return !uipc_sv_lite_send(UIPC_CH_ID_LITE, 0x9005, &b, 1); }));

  std::filesystem::remove(dir_.path() + "btusb0/lite");
  std::filesystem::create_symlink(ptsname(master_), dir_.path() + "btusb0/lite");
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LITE, LiteCback));
  close(master_);
  master_ = -1;
  EXPECT_TRUE(chtest::WaitFor([&] { return !uipc_sv_lite_send(UIPC_CH_ID_LITE, 0x9005, &b, 1); }));
  EXPECT_EQ(g_rx.Count(), 0u);
}

}  // namespace
