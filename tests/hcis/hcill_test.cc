// The low-power line protocol on a pseudo-terminal: the real serial driver owns the slave side,
// the test plays the controller on the master side. The H4 receiver does not hand single
// bytes to the protocol, so the test gives each received byte to hcill_vs_protocol itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "udrv/userial.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::mutex g_mu;
std::condition_variable g_cv;
int g_rx_ready = 0;
std::vector<int> g_states, g_acks;

void RxCback(tUSERIAL_PORT, UINT8 event, tUSERIAL_IOCTL_DATA *) {
  if (event != USERIAL_RX_READY_EVT)
    return;
  std::lock_guard<std::mutex> l(g_mu);
  g_rx_ready++;
  g_cv.notify_all();
}
void StateCb(UINT8 asleep) {
  g_states.push_back(asleep);
}
void AckCb(UINT8 status) {
  g_acks.push_back(status);
}

class HcillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool gki_done = false;
    if (!gki_done)
      GKI_init();
    gki_done = true;
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    USERIAL_Init(const_cast<char *>(slave_.c_str()));
    tUSERIAL_OPEN_CFG cfg = {};
    cfg.fmt = USERIAL_DATABITS_8 | USERIAL_PARITY_NONE | USERIAL_STOPBITS_1;
    cfg.baud = USERIAL_BAUD_115200;
    cfg.fc = USERIAL_FC_NONE;
    USERIAL_Open(0, &cfg, RxCback);
    HCILL_RegState(StateCb);
    g_states.clear();
    g_acks.clear();
  }
  void TearDown() override {
    USERIAL_Close(0);
    close(master_);
  }
  // The controller sends one byte; the host's protocol sees it.
  void ControllerSends(uint8_t b) {
    int seen;
    {
      std::lock_guard<std::mutex> l(g_mu);
      seen = g_rx_ready;
    }
    ASSERT_EQ(write(master_, &b, 1), 1);
    std::unique_lock<std::mutex> l(g_mu);
    ASSERT_TRUE(g_cv.wait_for(l, std::chrono::seconds(5), [&] { return g_rx_ready > seen; }));
    l.unlock();
    UINT8 got = 0;
    ASSERT_EQ(USERIAL_Read(0, &got, 1), 1);
    ASSERT_EQ(got, b);
    EXPECT_TRUE(hcill_vs_protocol(got));
  }
  // What the host wrote on the line (n bytes, or fewer after 2 s).
  Bytes LineBytes(size_t n) {
    Bytes out;
    while (out.size() < n) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0)
        break;
      uint8_t buf[64];
      ssize_t r = read(master_, buf, std::min(sizeof(buf), n - out.size()));
      if (r <= 0)
        break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  bool LineQuiet() {
    pollfd p = {master_, POLLIN, 0};
    return poll(&p, 1, 100) == 0;
  }

  int master_ = -1;
  std::string slave_;
};

// The host asks to sleep: 0x30, the controller's 0x31 puts both asleep (callback 0); any byte
// from the sleeping controller is answered with 0x33 and wakes both.
TEST_F(HcillTest, HostSleepsAndIsWokenByTheController) {
  EXPECT_EQ(HCILL_GoToSleep(AckCb), HCILL_STATE_GOING_TO_SLEEP);
  EXPECT_EQ(LineBytes(1), Bytes{0x30});
  ControllerSends(0x31);
  EXPECT_EQ(g_acks, std::vector<int>{0});
  EXPECT_EQ(g_states, std::vector<int>{1});
  ControllerSends(0x32);
  EXPECT_EQ(LineBytes(1), Bytes{0x33});
  EXPECT_EQ(g_states, (std::vector<int>{1, 0}));
  /* Awake: a second request goes out again. */
  EXPECT_EQ(HCILL_GoToSleep(AckCb), HCILL_STATE_GOING_TO_SLEEP);
  EXPECT_EQ(LineBytes(1), Bytes{0x30});
  ControllerSends(0x31);
  ControllerSends(0x04); /* any byte while asleep wakes */
  EXPECT_EQ(LineBytes(1), Bytes{0x33});
}

// The controller sleeps (0x30 answered with 0x31); a message meanwhile waits behind the
// wake-up indication 0x32 and leaves after the controller's 0x33.
TEST_F(HcillTest, MessageWaitsForTheSleepingController) {
  ControllerSends(0x30);
  EXPECT_EQ(LineBytes(1), Bytes{0x31});
  EXPECT_EQ(g_states, std::vector<int>{1});
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 8);
  ASSERT_NE(p, nullptr);
  p->event = BT_EVT_TO_LM_HCI_CMD;
  p->offset = 1;
  p->len = 3;
  p->layer_specific = 0;
  memcpy((UINT8 *)(p + 1) + 1, "\x03\x0C\x00", 3); /* HCI Reset */
  hcill_wake_up_bb(&hcisu_h4_cb, p);
  EXPECT_EQ(LineBytes(1), Bytes{0x32});
  EXPECT_TRUE(LineQuiet());
  ControllerSends(0x33);
  EXPECT_EQ(LineBytes(4), (Bytes{0x01, 0x03, 0x0C, 0x00}));
  EXPECT_EQ(g_states, (std::vector<int>{1, 0}));
  /* Awake: the next message goes at once. */
  p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 8);
  p->event = BT_EVT_TO_LM_HCI_CMD;
  p->offset = 1;
  p->len = 3;
  p->layer_specific = 0;
  memcpy((UINT8 *)(p + 1) + 1, "\x03\x0C\x00", 3);
  hcill_wake_up_bb(&hcisu_h4_cb, p);
  EXPECT_EQ(LineBytes(4), (Bytes{0x01, 0x03, 0x0C, 0x00}));
}

}  // namespace
