// The synchronization train on the real daemon: the controller simulator reports slave page
// response time-outs and train completions; short vendor events must not upset the daemon.
#include <gtest/gtest.h>

#include <chrono>

#include "control_client.h"
#include "ctrl_sim.h"
#include "daemon_fixture.h"

namespace {

using namespace std::chrono_literals;
using zivo::test::Bytes;
using zivo::test::ControlClient;
using zivo::test::CtlBytes;
using zivo::test::CtrlSim;
using zivo::test::Daemon;

constexpr uint16_t kWriteSyncTrainParam = 0x0C78;
constexpr uint16_t kStartSyncTrain = 0x0443;

TEST(ClbE2e, SlavePageResponseTimeoutStartsTheTrainAndItKeepsRunning) {
  CtrlSim sim;
  sim.SetReturnParams(kWriteSyncTrainParam, {0x00, 0x80, 0x00});
  ASSERT_TRUE(sim.Start());
  Daemon d;
  Daemon::Options o;
  o.start_sim = false;
  ASSERT_TRUE(d.Start(o)) << d.trace();

  ASSERT_TRUE(sim.SendEvent(0x54, {}));
  auto w = sim.WaitCommand(kWriteSyncTrainParam, 10s);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->params(), (Bytes{0x80, 0x00, 0x80, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(sim.WaitCommandCount(kStartSyncTrain, 1, 10s));

  /* The parameters were accepted: a second time-out only starts the train. */
  ASSERT_TRUE(sim.SendEvent(0x54, {}));
  ASSERT_TRUE(sim.WaitCommandCount(kStartSyncTrain, 2, 10s));
  EXPECT_EQ(sim.CountCommands(kWriteSyncTrainParam), 1u);

  /* A completed train starts again; a failed one does not. */
  ASSERT_TRUE(sim.SendEvent(0x4F, {0x00}));
  ASSERT_TRUE(sim.WaitCommandCount(kStartSyncTrain, 3, 10s));
  ASSERT_TRUE(sim.SendEvent(0x4F, {0x0C}));
  EXPECT_TRUE(d.WaitTrace("btm_clb_sync_train_complete failed=12"));
  EXPECT_EQ(sim.CountCommands(kStartSyncTrain), 3u);
}

TEST(ClbE2e, ShortVendorEventsAreDroppedAndTheDaemonStillServes) {
  Daemon d;
  ASSERT_TRUE(d.Start()) << d.trace();
  const Bytes short_events[] = {{0x39},
                                {0x16, 0x01},
                                {0x39, 0x01, 0x00},
                                {0x18, 0x01},
                                {0x4C},
                                {0xE9, 0x02},
                                {0xE9, 0x02, 0x01, 0x00, 0x01},
                                {0xE9, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x01},
                                {0x4C, 0x01, 0x01}};
  for (const auto &e : short_events)
    ASSERT_TRUE(d.sim()->SendEvent(0xFF, e));
  ControlClient c;
  ASSERT_TRUE(c.Connect(d.socket_path()));
  auto r = c.Request(1, CtlBytes(996, 0), 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(0, r->status());
  EXPECT_TRUE(d.running());
}

}  // namespace
