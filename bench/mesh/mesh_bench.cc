/* The advertising scheduler. Throughput: 32 adverts to distinct unicast addresses, one
 * transmission each, a controller that answers every one-shot command at once, the stack
 * task's quick timer list run whenever it is due or asked for: one-shot commands per second
 * (the 2 ms rule allows at most 500; goal at least 450). Submission: the time of one
 * mesh_start_adv with 32 adverts queued and none sent (goal below 20 us). */
#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include "fake_gki.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_util.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

namespace {

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void Start() {
  appl_trace_level = BT_TRACE_LEVEL_NONE;
  mesh_utils_reset();
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  btu_cb.trace_level = BT_TRACE_LEVEL_NONE;
  memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  tavra_bt_mesh_core_set_trace_level(0xFFFFFFFF, 0);
  mesh_core_tick_count_init();
  mesh_util_init();
}

/* The controller: every command handed to the transport is answered at once. Returns the
 * number of one-shot commands among them. */
int AnswerCommands() {
  int n = 0;
  while (BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2)) {
    const UINT8 *d = (const UINT8 *)(p + 1) + p->offset;
    UINT16 opcode = UINT16(d[0] | d[1] << 8);
    GKI_freebuf(p);
    n += opcode == MESH_ONE_SHOT_ADV_OPCODE;
    UINT8 evt[6] = {0x0E, 4, 1, UINT8(opcode), UINT8(opcode >> 8), 0};
    BT_HDR *e = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + sizeof(evt));
    e->offset = 0;
    e->len = sizeof(evt);
    memcpy(e + 1, evt, sizeof(evt));
    btu_hcif_process_event(0, e);
    GKI_freebuf(e);
    btu_cb.hci_cmd_cb[0].cmd_window = 250;
  }
  return n;
}

void Done(tavra_bt_mesh_event_t *) {}

void Submit32() {
  const UINT8 data[] = {22, 0x2A, 0x68, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                        13, 14, 15, 16, 17, 18, 19, 20};
  for (UINT16 i = 0; i < 32; i++) {
    mesh_set_adv_params(0, 1, 0, MESH_ADV_FLAG_QUEUEABLE, UINT16(0x0100 + i), 0);
    mesh_start_adv(data, sizeof(data), BTM_BLE_ADVERT_NONCONN_HIGH, FALSE, Done, nullptr);
  }
}

void BM_SchedulerOneShotsPerSecond(benchmark::State &state) {
  Start();
  int64_t sent = 0;
  for (auto _ : state) {
    Submit32();
    uint64_t last_tick = NowMs();
    while (!mesh_is_adv_idle()) {
      sent += AnswerCommands();
      uint64_t now = NowMs();
      if ((zivo::fake::TakeEvents(BTU_TASK) & TIMER_2_EVT_MASK) || now >= last_tick + 10) {
        if (now >= last_tick + 10)
          last_tick = now;
        btu_process_quick_timer_evt();
      }
    }
    sent += AnswerCommands();
  }
  state.counters["oneshots_per_s"] = benchmark::Counter(double(sent), benchmark::Counter::kIsRate);
  mesh_utils_reset();
  btu_hcif_flush_cmd_queue();
  zivo::fake::Reset();
}
BENCHMARK(BM_SchedulerOneShotsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SchedulerSubmission(benchmark::State &state) {
  Start();
  const UINT8 data[] = {22, 0x2A, 0x68, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                        13, 14, 15, 16, 17, 18, 19, 20};
  UINT16 i = 0;
  for (auto _ : state) {
    if (i % 32 == 0) {
      /* A fresh queue behind one command that is never answered: every advert waits. */
      state.PauseTiming();
      mesh_utils_reset();
      mesh_set_adv_params(0, 1, 0, 0, 0, 0);
      mesh_start_adv(data, sizeof(data), BTM_BLE_ADVERT_NONCONN_HIGH, FALSE, Done, nullptr);
      while (BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2))
        GKI_freebuf(p);
      state.ResumeTiming();
    }
    mesh_set_adv_params(0, 1, 0, MESH_ADV_FLAG_QUEUEABLE, UINT16(0x0100 + i % 32), 0);
    benchmark::DoNotOptimize(
        mesh_start_adv(data, sizeof(data), BTM_BLE_ADVERT_NONCONN_HIGH, FALSE, Done, nullptr));
    i++;
  }
  mesh_utils_reset();
  btu_hcif_flush_cmd_queue();
  zivo::fake::Reset();
}
BENCHMARK(BM_SchedulerSubmission)->Unit(benchmark::kMicrosecond);

}  // namespace
