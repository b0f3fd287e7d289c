// Task timers, timer lists and the tick thread. The task timers are driven here by calling
// GKI_timer_update by hand (this process never starts the tick thread), so every expiry can be
// pinned to its tick; the tick thread itself is checked in a child process against real time.
#include <gtest/gtest.h>
#include <limits.h>
#include <time.h>

#include <string>
#include <vector>

#include "gki/gki.h"
#include "gki_fixture.h"
#include "include/bt_trace.h"

using gki_test::Capture;
using gki_test::RunInTask;

namespace {

constexpr UINT8 kTimeTaskA = 9;
constexpr UINT8 kTimeTaskB = 10;
constexpr UINT8 kTimeTaskC = 11;
constexpr UINT8 kTaskD = 12;
constexpr UINT16 kTimerEvents = TIMER_0_EVT_MASK | TIMER_1_EVT_MASK | TIMER_2_EVT_MASK;

void Ticks(int n) {
  for (int i = 0; i < n; i++)
    GKI_timer_update(1);
}

// Timer events posted to a task so far (and taken).
UINT16 TimerEvents(UINT8 task) {
  return RunInTask(task, [] { return GKI_wait(kTimerEvents, 1); });
}

class GkiTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    gki_test::Start();
    for (UINT8 t : {kTimeTaskA, kTimeTaskB, kTimeTaskC, kTaskD})
      gki_test::EnsureTask(t);
    Ticks(20);  // lets any stop left pending by an earlier test run out
    for (UINT8 t : {kTimeTaskA, kTimeTaskB, kTimeTaskC, kTaskD})
      TimerEvents(t);
  }
};

TEST_F(GkiTimer, OneShotFiresOnItsTickOnce) {
  // requested ticks -> tick on which the event arrives (below 1 counts as 1)
  const struct { INT32 requested, fires; } cases[] = {{3, 3}, {1, 1}, {0, 1}, {-5, 1}, {25, 25}};
  for (const auto &c : cases) {
    RunInTask(kTimeTaskA, [&] { GKI_start_timer(TIMER_0, c.requested, FALSE); });
    Ticks(c.fires - 1);
    EXPECT_EQ(TimerEvents(kTimeTaskA), 0) << "early, requested " << c.requested;
    Ticks(1);
    EXPECT_EQ(TimerEvents(kTimeTaskA), TIMER_0_EVT_MASK) << "requested " << c.requested;
    Ticks(c.fires + 5);
    EXPECT_EQ(TimerEvents(kTimeTaskA), 0) << "one-shot fired again, requested " << c.requested;
  }
}

TEST_F(GkiTimer, TimersOfTwoTasksFireOnTheirOwnTicks) {
  RunInTask(kTimeTaskA, [] { GKI_start_timer(TIMER_0, 3, FALSE); });
  RunInTask(kTimeTaskB, [] { GKI_start_timer(TIMER_1, 5, FALSE); });
  std::vector<std::pair<UINT16, UINT16>> per_tick;
  for (int tick = 1; tick <= 6; tick++) {
    Ticks(1);
    per_tick.emplace_back(TimerEvents(kTimeTaskA), TimerEvents(kTimeTaskB));
  }
  const std::vector<std::pair<UINT16, UINT16>> want = {
      {0, 0}, {0, 0}, {TIMER_0_EVT_MASK, 0}, {0, 0}, {0, TIMER_1_EVT_MASK}, {0, 0}};
  EXPECT_EQ(per_tick, want);
}

TEST_F(GkiTimer, ContinuousTimerAndRestart) {
  RunInTask(kTimeTaskC, [] { GKI_start_timer(TIMER_2, 100, TRUE); });
  for (int period = 0; period < 2; period++) {
    Ticks(99);
    EXPECT_EQ(TimerEvents(kTimeTaskC), 0);
    Ticks(1);
    EXPECT_EQ(TimerEvents(kTimeTaskC), TIMER_2_EVT_MASK) << "period " << period;
  }
  // Restarted with 50 after 30 ticks of a period: fires 50 ticks after the restart.
  Ticks(30);
  RunInTask(kTimeTaskC, [] { GKI_start_timer(TIMER_2, 50, TRUE); });
  Ticks(49);
  EXPECT_EQ(TimerEvents(kTimeTaskC), 0);
  Ticks(1);
  EXPECT_EQ(TimerEvents(kTimeTaskC), TIMER_2_EVT_MASK);
  // A second timer of another task started mid-countdown does not disturb the first.
  Ticks(20);
  RunInTask(kTimeTaskA, [] { GKI_start_timer(TIMER_0, 10, FALSE); });
  Ticks(10);
  EXPECT_EQ(TimerEvents(kTimeTaskA), TIMER_0_EVT_MASK);
  EXPECT_EQ(TimerEvents(kTimeTaskC), 0);
  Ticks(20);
  EXPECT_EQ(TimerEvents(kTimeTaskC), TIMER_2_EVT_MASK);
  RunInTask(kTimeTaskC, [] { GKI_stop_timer(TIMER_2); });
  Ticks(100);
  EXPECT_EQ(TimerEvents(kTimeTaskC), 0);
}

// A task that does not take its timer events in time has one event bit, and the count of the
// periods that ran out: every tick of a 1-tick timer, each whole period a late update covered,
// from the (re)start on.
TEST_F(GkiTimer, ExpiriesCountThePeriodsTheTaskMissed) {
  RunInTask(kTaskD, [] { GKI_start_timer(TIMER_2, 1, TRUE); });
  Ticks(10);
  EXPECT_EQ(TimerEvents(kTaskD), TIMER_2_EVT_MASK);
  EXPECT_EQ(GKI_timer_expiries(kTaskD, TIMER_2), 10u);
  EXPECT_EQ(GKI_timer_expiries(kTaskD, TIMER_2), 0u);
  GKI_timer_update(5); /* the tick thread itself ran late */
  EXPECT_EQ(GKI_timer_expiries(kTaskD, TIMER_2), 5u);
  Ticks(3);
  RunInTask(kTaskD, [] { GKI_start_timer(TIMER_2, 1, TRUE); });
  EXPECT_EQ(GKI_timer_expiries(kTaskD, TIMER_2), 0u);
  RunInTask(kTaskD, [] { GKI_stop_timer(TIMER_2); });
  TimerEvents(kTaskD);

  RunInTask(kTaskD, [] { GKI_start_timer(TIMER_0, 100, TRUE); });
  Ticks(99);
  GKI_timer_update(151);
  EXPECT_EQ(GKI_timer_expiries(kTaskD, TIMER_0), 2u);
  EXPECT_EQ(GKI_timer_expiries(kTaskD, TIMER_1), 0u);
  RunInTask(kTaskD, [] { GKI_stop_timer(TIMER_0); });
  TimerEvents(kTaskD);
}

TEST_F(GkiTimer, TickStopsTenTicksAfterTheLastTimerStops) {
  // The tick thread's control callback traces each change.
  Capture out(1);
  RunInTask(kTaskD, [] { GKI_start_timer(TIMER_0, 1000, FALSE); });
  RunInTask(kTaskD, [] { GKI_stop_timer(TIMER_0); });
  Ticks(9);
  std::string before = out.Finish();
  EXPECT_NE(before.find("GKI Timer Enabled"), std::string::npos);
  EXPECT_EQ(before.find("GKI Timer Disabled"), std::string::npos);

  Capture out2(1);
  Ticks(1);
  EXPECT_NE(out2.Finish().find("GKI Timer Disabled"), std::string::npos);

  // Starting while a stop is pending only cancels the stop: no new "Enabled", no "Disabled".
  Capture out3(1);
  RunInTask(kTaskD, [] { GKI_start_timer(TIMER_1, 1000, FALSE); });
  RunInTask(kTaskD, [] { GKI_stop_timer(TIMER_1); });
  Ticks(5);
  RunInTask(kTaskD, [] { GKI_start_timer(TIMER_1, 1000, FALSE); });
  Ticks(20);
  std::string during = out3.Finish();
  EXPECT_EQ(during.find("GKI Timer Disabled"), std::string::npos);
  EXPECT_EQ(during.find("GKI Timer Enabled"), during.rfind("GKI Timer Enabled"));
  RunInTask(kTaskD, [] { GKI_stop_timer(TIMER_1); });
  Ticks(10);
}

// Deltas of a timer list, in order.
std::vector<INT32> Deltas(const TIMER_LIST_Q &q) {
  std::vector<INT32> d;
  for (TIMER_LIST_ENT *p = q.p_first; p != nullptr; p = p->p_next)
    d.push_back(p->ticks);
  return d;
}

struct TimerList {
  TIMER_LIST_Q q;
  TIMER_LIST_ENT ent[6];
  TimerList() {
    GKI_init_timer_list(&q);
    for (auto &e : ent)
      GKI_init_timer_list_entry(&e);
  }
  void Add(int i, INT32 ticks) {
    ent[i].ticks = ticks;
    GKI_add_to_timer_list(&q, &ent[i]);
  }
  ~TimerList() {
    while (q.p_first != nullptr)
      GKI_remove_from_timer_list(&q, q.p_first);
  }
};

TEST(GkiTimerList, InsertionKeepsDeltas) {
  gki_test::Start();
  TimerList l;
  l.Add(0, 5);
  l.Add(1, 3);
  l.Add(2, 5);  // same expiry as the last: goes after it
  EXPECT_EQ(Deltas(l.q), (std::vector<INT32>{3, 2, 0}));
  EXPECT_EQ(l.q.last_ticks, 5);
  l.Add(3, 3);  // same expiry as an earlier entry: goes before it
  EXPECT_EQ(Deltas(l.q), (std::vector<INT32>{3, 0, 2, 0}));
  EXPECT_EQ(l.q.p_first, &l.ent[3]);
  EXPECT_EQ(l.q.p_last, &l.ent[2]);
  EXPECT_EQ(l.q.last_ticks, 5);
  for (int i = 0; i < 4; i++)
    EXPECT_TRUE(l.ent[i].in_use);
  // Back links agree with forward links.
  for (TIMER_LIST_ENT *p = l.q.p_first; p->p_next != nullptr; p = p->p_next)
    EXPECT_EQ(p->p_next->p_prev, p);

  l.ent[4].ticks = -1;  // a negative timeout is not listed
  GKI_add_to_timer_list(&l.q, &l.ent[4]);
  EXPECT_FALSE(l.ent[4].in_use);
  EXPECT_EQ(Deltas(l.q).size(), 4u);
}

TEST(GkiTimerList, RemovalHandsTheDeltaOn) {
  gki_test::Start();
  TimerList l;
  l.Add(0, 3);
  l.Add(1, 5);
  l.Add(2, 9);
  ASSERT_EQ(Deltas(l.q), (std::vector<INT32>{3, 2, 4}));
  EXPECT_FALSE(GKI_timer_queue_empty());

  // A middle entry whose neighbours do not point back at it: nothing changes.
  TIMER_LIST_ENT stray;
  GKI_init_timer_list_entry(&stray);
  stray.in_use = TRUE;
  stray.ticks = 7;
  stray.p_prev = &l.ent[0];
  stray.p_next = &l.ent[2];
  GKI_remove_from_timer_list(&l.q, &stray);
  EXPECT_EQ(Deltas(l.q), (std::vector<INT32>{3, 2, 4}));
  EXPECT_EQ(l.q.last_ticks, 9);

  GKI_remove_from_timer_list(&l.q, &l.ent[1]);
  EXPECT_EQ(Deltas(l.q), (std::vector<INT32>{3, 6}));
  EXPECT_EQ(l.q.last_ticks, 9);
  EXPECT_FALSE(l.ent[1].in_use);
  EXPECT_EQ(l.ent[1].ticks, INT_MIN);

  GKI_remove_from_timer_list(&l.q, &l.ent[2]);  // the last: last_ticks shrinks
  EXPECT_EQ(Deltas(l.q), (std::vector<INT32>{3}));
  EXPECT_EQ(l.q.last_ticks, 3);
  GKI_remove_from_timer_list(&l.q, &l.ent[0]);
  EXPECT_EQ(l.q.p_first, nullptr);
  EXPECT_EQ(l.q.p_last, nullptr);
  EXPECT_EQ(l.q.last_ticks, 0);
  GKI_remove_from_timer_list(&l.q, &l.ent[0]);  // empty list: nothing happens
  EXPECT_TRUE(GKI_timer_queue_empty());
}

TEST(GkiTimerList, UpdateAndRemainingTicks) {
  gki_test::Start();
  TimerList l;
  l.Add(0, 3);
  l.Add(1, 5);
  l.Add(2, 9);
  EXPECT_EQ(GKI_get_remaining_ticks(&l.q, &l.ent[1]), 5u);
  EXPECT_EQ(GKI_get_remaining_ticks(&l.q, &l.ent[2]), 9u);
  EXPECT_EQ(GKI_get_remaining_ticks(&l.q, &l.ent[3]), 0u);  // not in use

  EXPECT_EQ(GKI_update_timer_list(&l.q, 4), 1);
  EXPECT_EQ(Deltas(l.q), (std::vector<INT32>{0, 1, 4}));
  EXPECT_EQ(l.q.last_ticks, 5);
  EXPECT_EQ(GKI_update_timer_list(&l.q, 1), 2);  // the expired head still counts
  EXPECT_EQ(Deltas(l.q), (std::vector<INT32>{0, 0, 4}));
  EXPECT_EQ(GKI_update_timer_list(&l.q, 10), 3);
  EXPECT_EQ(l.q.last_ticks, 0);

  // An entry marked in use that is not in the list.
  TIMER_LIST_ENT stray;
  GKI_init_timer_list_entry(&stray);
  stray.in_use = TRUE;
  Capture out(1);
  EXPECT_EQ(GKI_get_remaining_ticks(&l.q, &stray), 0u);
  std::string trace = out.Finish();
  EXPECT_NE(trace.find("\x1b[31;47mZIVO_trace "), std::string::npos);
  EXPECT_NE(trace.find("GKI_get_remaining_ticks: No timer entry in the list"), std::string::npos);
}

// The tick thread against real time, in a fresh child process.
long long TimeNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits until the tick count stays unchanged for `quiet_ms`; returns it, or -1 on time-out.
long long WaitForTicksToStop(int quiet_ms, int limit_ms) {
  long long start = TimeNowMs(), since = TimeNowMs();
  UINT32 last = GKI_get_tick_count();
  while (TimeNowMs() - start < limit_ms) {
    GKI_delay(5);
    UINT32 now = GKI_get_tick_count();
    if (now != last) {
      last = now;
      since = TimeNowMs();
    } else if (TimeNowMs() - since >= quiet_ms) {
      return last;
    }
  }
  return -1;
}

int TickThreadScenario() {
  appl_trace_level = BT_TRACE_LEVEL_NONE;
  gki_test::EnsureTask(kTimeTaskA);
  GKI_run(nullptr);

  // Running from the start, before any timer.
  long long t0 = TimeNowMs();
  while (GKI_get_tick_count() < 5 && TimeNowMs() - t0 < 5000)
    GKI_delay(5);
  if (GKI_get_tick_count() < 5)
    return fprintf(stderr, "tick thread does not run\n"), 1;

  // A timer fires through the thread.
  UINT16 evt = RunInTask(kTimeTaskA, [] {
    GKI_start_timer(TIMER_0, 5, FALSE);
    return GKI_wait(TIMER_0_EVT_MASK, 500);
  });
  if (evt != TIMER_0_EVT_MASK)
    return fprintf(stderr, "timer did not fire: %x\n", evt), 1;

  // Stop: the thread parks 10 ticks (100 ms) later and the count stands still.
  UINT32 at_stop = RunInTask(kTimeTaskA, [] {
    GKI_stop_timer(TIMER_0);
    return GKI_get_tick_count();
  });
  long long parked = WaitForTicksToStop(300, 10000);
  if (parked < 0)
    return fprintf(stderr, "ticks never stopped\n"), 1;
  long long after_stop = parked - at_stop;
  if (after_stop < 9 || after_stop > 11)
    return fprintf(stderr, "parked %lld ticks after the stop\n", after_stop), 1;

  // The next timer wakes it.
  evt = RunInTask(kTimeTaskA, [] {
    GKI_start_timer(TIMER_0, 3, FALSE);
    return GKI_wait(TIMER_0_EVT_MASK, 500);
  });
  if (evt != TIMER_0_EVT_MASK)
    return fprintf(stderr, "timer after restart: %x\n", evt), 1;
  if (GKI_get_tick_count() < parked + 3)
    return fprintf(stderr, "ticks did not resume\n"), 1;
  fprintf(stderr, "parked %lld ticks after the stop; resumed\n", after_stop);
  return 0;
}

TEST(GkiTickThreadDeathTest, ParksAfterTheLastTimerStopsAndResumesWithTheNext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(TickThreadScenario()), ::testing::ExitedWithCode(0), "resumed");
}

}  // namespace
