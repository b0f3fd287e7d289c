// Audio ring channels: a client writes into "rb_av" / "sco-tx-rb" and reads "sco-rx-rb",
// attached by key; the reader thread's notices reach the registered callback.
#include "udrv/uipc_audio.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channels_support.h"
#include "../held_callback.h"
#include "../../support/ring_client.h"

using chtest::TraceHas;
using chtest::WaitFor;

namespace {

using namespace std::chrono_literals;

chtest::Receiver notices(false);
void AvCback(BT_HDR *p_msg) {
  notices.Take(p_msg);
}

int CountTrace(const std::string &text) {
  auto lines = chtest::TraceLines();
  return (int)std::count_if(lines.begin(), lines.end(),
                            [&](auto &l) { return l.find(text) != std::string::npos; });
}

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chtest::InitOnce();
    uipc_rb_init(dir_.path().c_str());
    uipc_sv_av_init();
    uipc_sv_sco_init();
    chtest::ClearTrace();
    notices.Clear();
  }
  void TearDown() override {
    uipc_sv_av_close();
    uipc_sv_sco_close();
    // Readers end once their ring is gone.
    WaitFor([] { return !uipc_sv_av_cb.reader_running; });
  }
  chtest::TempDir dir_;
};

TEST_F(AudioTest, AvWatermarkGivesOneNoticeWithTotalAvailable) {
  ASSERT_TRUE(uipc_sv_av_open(5, NULL));
  ASSERT_TRUE(uipc_sv_av_ioctl(UIPC_REG_CBACK, (void *)AvCback));
  chtest::RingClient c;
  ASSERT_TRUE(c.Attach(dir_.path(), 5, UIPC_AV_RB_SIZE));
  std::vector<UINT8> pcm(1200);
  for (size_t i = 0; i < pcm.size(); i++)
    pcm[i] = (UINT8)(i * 5);
  ASSERT_EQ(c.Write(pcm.data(), 999), 999u);
  usleep(100 * 1000);  // a notice would come within microseconds
  EXPECT_EQ(notices.Count(), 0u) << "999 bytes are below the watermark";
  ASSERT_EQ(c.Write(pcm.data() + 999, 201), 201u);
  ASSERT_TRUE(WaitFor([] { return notices.Count() == 1; }));
  auto ev = notices.Events();
  EXPECT_EQ(ev[0].event, UIPC_EVT_RX_DATA);
  EXPECT_EQ(ev[0].len, 1200);
  std::vector<UINT8> got(1200);
  EXPECT_EQ(uipc_sv_av_read(got.data(), 1200), 1200u);
  EXPECT_EQ(got, pcm);
  EXPECT_EQ(uipc_sv_av_read(got.data(), 10), 0u);
  EXPECT_TRUE(TraceHas("uipc_sv_av_read read fail ret:0 expect:10"));
  c.Detach();
}

TEST_F(AudioTest, AvRegistrationKeepsOneReaderAndWatermarkChangesWakeOnlyWhenNew) {
  ASSERT_TRUE(uipc_sv_av_open(5, AvCback));
  ASSERT_TRUE(uipc_sv_av_open(5, AvCback));
  EXPECT_TRUE(TraceHas("uipc_sv_av_open AV channel is already opened. Do nothing."));
  ASSERT_TRUE(uipc_sv_av_ioctl(UIPC_REG_CBACK, (void *)AvCback));
  ASSERT_TRUE(WaitFor([] {
    return CountTrace("uipc_sv_av_read_task len") == 0 &&
           CountTrace("uipc_sv_av_read_task p_cback") == 1;
  }));
  int rd = uipc_rb_cb.rb_desc[uipc_sv_av_cb.desc].rd_lockid;
  // Same value and 0 change nothing and post no wake-up units.
  EXPECT_TRUE(uipc_sv_av_ioctl(UIPC_SET_RX_WM, (void *)(uintptr_t)1000));
  EXPECT_TRUE(uipc_sv_av_ioctl(UIPC_SET_RX_WM, (void *)(uintptr_t)0));
  EXPECT_EQ(uipc_sema_get_val(rd), 0);
  EXPECT_EQ(uipc_sv_av_cb.rx_wm.load(), 1000u);
  // A new value wakes the reader, which waits again with it (an empty ring: no notice).
  EXPECT_TRUE(uipc_sv_av_ioctl(UIPC_SET_RX_WM, (void *)(uintptr_t)500));
  EXPECT_EQ(uipc_sv_av_cb.rx_wm.load(), 500u);
  ASSERT_TRUE(WaitFor([] { return CountTrace("uipc_sv_av_read_task len 0") >= 1; }));
  EXPECT_EQ(notices.Count(), 0u);
  EXPECT_EQ(CountTrace("uipc_sv_av_read_task p_cback"), 1) << "one reader thread";

  // Withdrawn: the reader ends; registered again: a reader serves it.
  EXPECT_TRUE(uipc_sv_av_ioctl(UIPC_REG_CBACK, NULL));
  ASSERT_TRUE(WaitFor([] { return !uipc_sv_av_cb.reader_running; }));
  EXPECT_TRUE(TraceHas("uipc_sv_av_read_task: end"));
  EXPECT_TRUE(uipc_sv_av_ioctl(UIPC_REG_CBACK, (void *)AvCback));
  chtest::RingClient c;
  ASSERT_TRUE(c.Attach(dir_.path(), 5, UIPC_AV_RB_SIZE));
  std::vector<UINT8> pcm(600, 1);
  c.Write(pcm.data(), 600);
  ASSERT_TRUE(WaitFor([] { return notices.Count() == 1; }));
  EXPECT_EQ(notices.Events()[0].len, 600);
  c.Detach();
}

TEST_F(AudioTest, AvCloseWhileReaderWaitsEndsReader) {
  ASSERT_TRUE(uipc_sv_av_open(6, AvCback));
  ASSERT_TRUE(WaitFor([] { return CountTrace("uipc_sv_av_read_task p_cback") == 1; }));
  uipc_sv_av_close();
  ASSERT_TRUE(WaitFor([] { return !uipc_sv_av_cb.reader_running; }));
  EXPECT_TRUE(TraceHas("ERROR uipc_sv_av_read_task select failed"));
  EXPECT_EQ(uipc_sv_av_cb.p_cback.load(), nullptr);
  EXPECT_EQ(uipc_sv_av_cb.desc.load(), -1);
}

// A close, or a withdrawal of the callback, while the reader is in the callback returns only
// once the callback is over: no notice reaches the user after it.
TEST_F(AudioTest, CloseAndWithdrawalWaitForTheCallbackTheReaderIsIn) {
  struct Case {
    const char *name;
    int key;
    UINT32 size, wm;
    std::function<void()> open, stop;
  };
  const Case cases[] = {
      {"source audio close", 5, UIPC_AV_RB_SIZE, UIPC_AV_RX_WM_DEFAULT,
       [] { ASSERT_TRUE(uipc_sv_av_open(5, held_cb::Callback)); }, [] { uipc_sv_av_close(); }},
      {"source audio withdrawal", 5, UIPC_AV_RB_SIZE, UIPC_AV_RX_WM_DEFAULT,
       [] { ASSERT_TRUE(uipc_sv_av_open(5, held_cb::Callback)); },
       [] { uipc_sv_av_ioctl(UIPC_REG_CBACK, NULL); }},
      {"voice close", 9, UIPC_SCO_RB_SIZE, UIPC_SCO_RX_WM_DEFAULT,
       [] {
         ASSERT_TRUE(uipc_sv_sco_open(NULL));
         uipc_sv_sco_ioctl(UIPC_REG_CBACK, (void *)held_cb::Callback);
       },
       [] { uipc_sv_sco_close(); }},
      {"voice withdrawal", 9, UIPC_SCO_RB_SIZE, UIPC_SCO_RX_WM_DEFAULT,
       [] {
         ASSERT_TRUE(uipc_sv_sco_open(NULL));
         uipc_sv_sco_ioctl(UIPC_REG_CBACK, (void *)held_cb::Callback);
       },
       [] { uipc_sv_sco_ioctl(UIPC_REG_CBACK, NULL); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    held_cb::Arm();
    c.open();
    chtest::RingClient client;
    ASSERT_TRUE(client.Attach(dir_.path(), c.key, c.size));
    std::vector<UINT8> pcm(c.wm, 7);
    ASSERT_EQ(client.Write(pcm.data(), c.wm), c.wm);
    ASSERT_TRUE(held_cb::WaitEntered());
    EXPECT_EQ(held_cb::kCallbackFirst, held_cb::StopWhileHeld(c.stop));
    client.Detach();
    uipc_sv_av_close();
    uipc_sv_sco_close();
    ASSERT_TRUE(WaitFor([] { return !uipc_sv_av_cb.reader_running; }));
  }
}

// A voice registration made from the reader's own callback cannot wait for that reader to
// leave and is refused: refused, it changes nothing, and the registration in place goes on
// hearing of the audio.
std::atomic<int> g_sco_calls{0};
std::atomic<int> g_sco_refused{-1};
void ScoOtherCback(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
}
void ScoReRegisteringCback(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  if (g_sco_calls++ == 0)
    g_sco_refused = uipc_sv_sco_ioctl(UIPC_REG_CBACK, (void *)ScoOtherCback) ? 0 : 1;
}

// The source-audio reader calls back a user that closes the channel from there: the close
// cannot wait for that reader and returns; the reader ends and the channel opens again.
TEST_F(AudioTest, ACallbackClosesItsOwnAudioChannel) {
  held_cb::ArmSelfClose(UIPC_CH_ID_AV_AUDIO, UIPC_EVT_RX_DATA);
  ASSERT_TRUE(uipc_sv_av_open(5, NULL));
  ASSERT_TRUE(uipc_sv_av_ioctl(UIPC_REG_CBACK, (void *)held_cb::SelfCloseCallback));
  chtest::RingClient c;
  ASSERT_TRUE(c.Attach(dir_.path(), 5, UIPC_AV_RB_SIZE));
  std::vector<UINT8> pcm(1200);
  ASSERT_EQ(c.Write(pcm.data(), 1200), 1200u);
  ASSERT_TRUE(held_cb::WaitSelfClosed());
  c.Detach();
  EXPECT_TRUE(WaitFor([] { return !uipc_sv_av_cb.reader_running; }));
  EXPECT_EQ(uipc_sv_av_cb.desc, -1);
  ASSERT_TRUE(uipc_sv_av_open(5, AvCback));
}

TEST_F(AudioTest, ARefusedVoiceRegistrationFromTheReadersCallbackKeepsTheOneInPlace) {
  ASSERT_TRUE(uipc_sv_sco_open(NULL));
  ASSERT_TRUE(uipc_sv_sco_ioctl(UIPC_REG_CBACK, (void *)ScoReRegisteringCback));
  chtest::RingClient client;
  ASSERT_TRUE(client.Attach(dir_.path(), 9, UIPC_SCO_RB_SIZE));
  std::vector<UINT8> pcm(UIPC_SCO_RX_WM_DEFAULT, 5);
  ASSERT_EQ(client.Write(pcm.data(), UIPC_SCO_RX_WM_DEFAULT), UIPC_SCO_RX_WM_DEFAULT);
  ASSERT_TRUE(WaitFor([] { return g_sco_refused.load() != -1; }));
  EXPECT_EQ(g_sco_refused.load(), 1) << "refused";
  EXPECT_EQ(uipc_sv_sco_cb.p_cback.load(), ScoReRegisteringCback);
  // Taken and written again: the registration in place hears of it.
  std::vector<UINT8> got(UIPC_SCO_RX_WM_DEFAULT);
  EXPECT_EQ(uipc_sv_sco_read(got.data(), UIPC_SCO_RX_WM_DEFAULT), UIPC_SCO_RX_WM_DEFAULT);
  ASSERT_EQ(client.Write(pcm.data(), UIPC_SCO_RX_WM_DEFAULT), UIPC_SCO_RX_WM_DEFAULT);
  EXPECT_TRUE(WaitFor([] { return g_sco_calls.load() == 2; }));
  client.Detach();
}

bool RingGone(const std::string &prefix, int channel) {
  return semget(ftok(prefix.c_str(), channel), 1, 0) < 0;
}

TEST_F(AudioTest, ScoRingsBothWaysAndReader) {
  ASSERT_TRUE(uipc_sv_sco_open(NULL));
  tUIPC_RB_DESC tx = uipc_sv_sco_cb.sco_tx_desc, rxd = uipc_sv_sco_cb.sco_rx_desc;
  ASSERT_TRUE(uipc_sv_sco_open(NULL));
  EXPECT_EQ(uipc_sv_sco_cb.sco_tx_desc.load(), tx);
  EXPECT_EQ(uipc_sv_sco_cb.sco_rx_desc.load(), rxd);
  EXPECT_TRUE(WaitFor([] {
    return CountTrace("uipc_sv_sco_channel_open SCO channel already opened. Do nothing.") == 2;
  }));

  chtest::RingClient to_daemon, from_daemon;
  ASSERT_TRUE(to_daemon.Attach(dir_.path(), 9, UIPC_SCO_RB_SIZE));
  ASSERT_TRUE(from_daemon.Attach(dir_.path(), 10, UIPC_SCO_RB_SIZE));

  // The voice path: received audio written, the same amount to send read back.
  std::vector<UINT8> rx_audio(60, 0x11), tx_audio(60, 0x22), got(60);
  ASSERT_EQ(to_daemon.Write(tx_audio.data(), 60), 60u);
  EXPECT_TRUE(uipc_sv_sco_send(rx_audio.data(), 60));
  EXPECT_EQ(uipc_sv_sco_read(got.data(), 60), 60u);
  EXPECT_EQ(got, tx_audio);
  EXPECT_EQ(from_daemon.Read(got.data(), 60), 60u);
  EXPECT_EQ(got, rx_audio);

  // A registered reader is told once 240 bytes wait.
  EXPECT_TRUE(uipc_sv_sco_ioctl(UIPC_REG_CBACK, (void *)AvCback));
  std::vector<UINT8> frame(240, 3);
  to_daemon.Write(frame.data(), 120);
  usleep(50 * 1000);
  EXPECT_EQ(notices.Count(), 0u);
  to_daemon.Write(frame.data(), 120);
  ASSERT_TRUE(WaitFor([] { return notices.Count() == 1; }));
  EXPECT_EQ(notices.Events()[0].len, 240);

  // Flushing the ring the daemon reads; sending into a full ring keeps what fits.
  EXPECT_TRUE(uipc_sv_sco_ioctl(UIPC_REQ_RX_FLUSH, NULL));
  EXPECT_EQ(uipc_sv_sco_read(got.data(), 10), 0u);
  std::vector<UINT8> lots(3000, 9);
  EXPECT_TRUE(uipc_sv_sco_send(lots.data(), 3000));
  UINT16 err = 0;
  EXPECT_EQ(uipc_sv_sco_ioctl(UIPC_READ_ERROR, &err), 1);
  EXPECT_EQ(err, UIPC_RB_ERR_DATA_LOST);
  to_daemon.Detach();
  from_daemon.Detach();
  // Opened twice (two modules' registrations): the first close leaves the rings to the other.
  uipc_sv_sco_close();
  EXPECT_TRUE(uipc_sv_sco_send(lots.data(), 10)) << "closed under the other user";
  EXPECT_FALSE(RingGone(dir_.path(), 9));
  uipc_sv_sco_close();
  EXPECT_FALSE(uipc_sv_sco_send(lots.data(), 10)) << "closed";
  EXPECT_TRUE(RingGone(dir_.path(), 9));
}

// Runs f on a thread and tells whether it returned within one second while the holders keep
// their rings' locks; a call still blocked then is let go by the holders, which take the locks
// again once the call is over.
bool ReturnsWhileHeld(std::vector<chtest::RingClient *> holders, const std::function<void()> &f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  bool in_time = WaitFor([&] { return done.load(); }, std::chrono::seconds(1));
  for (auto *h : holders)
    if (!in_time)
      h->Release();
  t.join();
  for (auto *h : holders)
    if (!in_time)
      h->Hold();
  return in_time;
}

// A client that takes a ring's lock and keeps it (or died holding it: the semaphores have no
// undo) stalls none of the daemon's own uses of the ring: a reader woken by data does not wait
// for the lock, a flush gives up, a close goes on without the lock.
TEST_F(AudioTest, ClientHoldingARingLockStallsNoReaderFlushOrClose) {
  ASSERT_TRUE(uipc_sv_av_open(5, AvCback));
  ASSERT_TRUE(uipc_sv_sco_open(NULL));
  ASSERT_TRUE(uipc_sv_sco_ioctl(UIPC_REG_CBACK, (void *)AvCback));
  chtest::RingClient av, sco_tx, sco_rx;
  ASSERT_TRUE(av.Attach(dir_.path(), 5, UIPC_AV_RB_SIZE));
  ASSERT_TRUE(sco_tx.Attach(dir_.path(), 9, UIPC_SCO_RB_SIZE));
  ASSERT_TRUE(sco_rx.Attach(dir_.path(), 10, UIPC_SCO_RB_SIZE));
  ASSERT_TRUE(av.Hold());
  ASSERT_TRUE(sco_tx.Hold());
  ASSERT_TRUE(sco_rx.Hold());

  // Both readers are told of data while the locks stay taken: the data semaphore says so.
  uipc_sema_set_val(uipc_rb_cb.rb_desc[uipc_sv_av_cb.desc].rd_lockid, UIPC_AV_RX_WM_DEFAULT);
  uipc_sema_set_val(uipc_rb_cb.rb_desc[uipc_sv_sco_cb.sco_tx_desc].rd_lockid,
                    UIPC_SCO_RX_WM_DEFAULT);
  EXPECT_TRUE(WaitFor([] { return notices.Count() == 2; }, std::chrono::seconds(1)))
      << notices.Count();

  BOOLEAN flushed = 0;
  EXPECT_TRUE(
      ReturnsWhileHeld({&av}, [&] { flushed = uipc_sv_av_ioctl(UIPC_REQ_RX_FLUSH, NULL); }));
  EXPECT_EQ(flushed, 0xFF) << "a flush that could not take the lock says so";
  EXPECT_TRUE(ReturnsWhileHeld({&sco_tx}, [] { uipc_sv_sco_ioctl(UIPC_REQ_RX_FLUSH, NULL); }));
  EXPECT_TRUE(ReturnsWhileHeld({&av}, [] { uipc_sv_av_close(); }));
  EXPECT_TRUE(ReturnsWhileHeld({&sco_tx, &sco_rx}, [] { uipc_sv_sco_close(); }));
  // Closed all the same: nothing of the rings is left for the next open.
  for (int ch : {5, 9, 10})
    EXPECT_TRUE(RingGone(dir_.path(), ch)) << ch;
  av.Detach();
  sco_tx.Detach();
  sco_rx.Detach();
}

}  // namespace
