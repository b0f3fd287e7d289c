// Hot paths of the task service: a buffer allocation and release, a message handed from one
// task to another through a mailbox, and the accuracy of the 10 ms tick.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "gki/gki.h"
#include "include/bt_trace.h"

namespace {

constexpr UINT8 kPingTask = 1;
constexpr UINT8 kPongTask = 4;
constexpr UINT8 kTickTask = 5;
constexpr UINT16 kGoEvt = EVENT_MASK(APPL_EVT_7);
constexpr int kRoundTrips = 1000;

std::atomic<int> g_done{0};

// Bounces every buffer from mailbox 0 back to the ping task.
void PongTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (void *p = GKI_read_mbox(TASK_MBOX_0))
      GKI_send_msg(kPingTask, TASK_MBOX_0, p);
  }
}

// On each go event: kRoundTrips messages to the pong task and back, one at a time.
void PingTask(UINT32) {
  for (;;) {
    if (!(GKI_wait(kGoEvt, 0) & kGoEvt))
      continue;
    void *p = GKI_getbuf(sizeof(BT_HDR));
    for (int i = 0; i < kRoundTrips; i++) {
      GKI_send_msg(kPongTask, TASK_MBOX_0, p);
      while ((p = GKI_read_mbox(TASK_MBOX_0)) == nullptr)
        GKI_wait(TASK_MBOX_0_EVT_MASK, 0);
    }
    GKI_freebuf(p);
    g_done.fetch_add(1);
    g_done.notify_all();
  }
}

// Keeps a continuous timer running so the tick thread never parks.
void TickTask(UINT32) {
  GKI_start_timer(TIMER_0, 100, TRUE);
  for (;;)
    GKI_wait(0xFFFF, 0);
}

void Start() {
  static std::once_flag once;
  std::call_once(once, [] {
    global_trace_disable = TRUE;
    GKI_init();
    GKI_create_task(PongTask, kPongTask, (INT8 *)"PONG", nullptr, 0);
    GKI_create_task(PingTask, kPingTask, (INT8 *)"PING", nullptr, 0);
    GKI_create_task(TickTask, kTickTask, (INT8 *)"TICK", nullptr, 0);
    GKI_run(nullptr);
  });
}

void BM_GetbufFreebuf(benchmark::State &state) {
  Start();
  const UINT16 size = static_cast<UINT16>(state.range(0));
  for (auto _ : state) {
    // Both calls live in another translation unit: nothing here can be optimised away.
    GKI_freebuf(GKI_getbuf(size));
  }
  state.SetLabel("one getbuf + freebuf per iteration");
}
BENCHMARK(BM_GetbufFreebuf)->Arg(48)->Arg(600)->Arg(4000);

// Each iteration: kRoundTrips round trips, i.e. 2 * kRoundTrips hand-overs of a buffer from
// one task to the other (send_msg, wake-up, read_mbox).
void BM_SendMsgReadMboxBetweenTasks(benchmark::State &state) {
  Start();
  for (auto _ : state) {
    int before = g_done.load();
    GKI_send_event(kPingTask, kGoEvt);
    while (g_done.load() == before)
      g_done.wait(before);
  }
  state.counters["ns_per_handover"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 2 * kRoundTrips * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SendMsgReadMboxBetweenTasks)->UseRealTime()->Unit(benchmark::kMillisecond);

// Ticks counted by the tick thread over a wall-clock interval on the monotonic clock.
void BM_TickAccuracy(benchmark::State &state) {
  Start();
  const int seconds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    UINT32 c0 = GKI_get_tick_count();
    t.tv_sec += seconds;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
    UINT32 ticks = GKI_get_tick_count() - c0;
    state.counters["ticks"] = ticks;
    state.counters["ticks_per_s"] = static_cast<double>(ticks) / seconds;
    state.counters["error_ticks"] = static_cast<double>(ticks) - TICKS_PER_SEC * seconds;
  }
}
BENCHMARK(BM_TickAccuracy)->Arg(2)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
