// "rb_av" fed by a client at twice real time (352,800 bytes per second, 10 ms chunks) for
// 10 s: the reader's notices are read out at once, as the media task does. Reports bytes lost
// (the ring full) or out of order, and the wake-up latency from a write to its notice.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../tests/support/ring_client.h"
#include "bta/dm/bta_dm_sco_co.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_media_sco.h"
#include "udrv/uipc_audio.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> last_write_ns{0};
std::vector<double> latencies_us;
std::mutex lat_mu;
UINT8 expect_next = 0;
uint64_t received = 0, disorder = 0;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void AvCback(BT_HDR *p_msg) {
  int64_t now = NowNs();
  GKI_freebuf(p_msg);
  {
    std::lock_guard<std::mutex> g(lat_mu);
    latencies_us.push_back((now - last_write_ns.load()) / 1000.0);
  }
  static UINT8 buf[UIPC_AV_RB_SIZE];
  UINT32 n = uipc_sv_av_read(buf, sizeof(buf) - 1);
  for (UINT32 i = 0; i < n; i++) {
    if (buf[i] != expect_next)
      disorder++;
    expect_next = (UINT8)(buf[i] + 1);
  }
  received += n;
}

// The client's side, from the ring format: attach by key, write under the mutex semaphore,
// set the data semaphore to the bytes available.
struct Writer {
  int semid, rd_lockid;
  tUIPC_RB_HDR *hdr;
  UINT8 *data;
  UINT32 Write(const UINT8 *b, UINT32 len) {
    uipc_sema_lock(semid, 1);
    UINT32 s = hdr->size, n = 0, w = hdr->w_idx;
    while (n < len && (s + hdr->r_idx - w - 1) % s != 0) {
      data[w] = b[n++];
      w = (w + 1) % s;
    }
    hdr->w_idx = w;
    uipc_sema_set_val(rd_lockid, (int)((s + w - hdr->r_idx) % s));
    uipc_sema_unlock(semid, 1);
    return n;
  }
};

void BM_AvRingTwiceRealTime(benchmark::State &state) {
  for (auto _ : state) {
    GKI_init();
    appl_trace_level = BT_TRACE_LEVEL_NONE;
    char tmpl[] = "/tmp/zivo_avbench_XXXXXX";
    std::string dir = std::string(mkdtemp(tmpl)) + "/";
    uipc_rb_init(dir.c_str());
    uipc_sv_av_init();
    if (!uipc_sv_av_open(5, AvCback)) {
      state.SkipWithError("ring open failed");
      return;
    }
    key_t k = ftok(dir.c_str(), 5);
    void *p = nullptr;
    Writer w{uipc_sema_get(k), uipc_sema_get(k + 2), nullptr, nullptr};
    uipc_shm_get(k + 2, UIPC_AV_RB_SIZE + UIPC_RB_HDR_SIZE, &p);
    w.hdr = (tUIPC_RB_HDR *)p;
    w.data = (UINT8 *)p + UIPC_RB_HDR_SIZE;

    const UINT32 chunk = 3528;  // 10 ms at 352,800 B/s
    const int chunks = 1000;    // 10 s
    std::vector<UINT8> b(chunk);
    UINT8 v = 0;
    uint64_t sent = 0, lost = 0;
    auto next = Clock::now();
    for (int c = 0; c < chunks; c++) {
      for (auto &x : b)
        x = v++;
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(10);
      last_write_ns = NowNs();
      UINT32 n = w.Write(b.data(), chunk);
      sent += n;
      lost += chunk - n;
    }
    auto until = Clock::now() + std::chrono::seconds(2);
    while (received < sent && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shmdt(p);
    uipc_sv_av_close();
    std::filesystem::remove_all(dir);

    std::vector<double> lat;
    {
      std::lock_guard<std::mutex> g(lat_mu);
      lat = latencies_us;
    }
    std::sort(lat.begin(), lat.end());
    double p50 = lat.empty() ? 0 : lat[lat.size() / 2];
    double p99 = lat.empty() ? 0 : lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
    state.counters["bytes_sent"] = (double)sent;
    state.counters["bytes_lost"] = (double)(lost + (sent - received) + disorder);
    state.counters["wakeup_p50_us"] = p50;
    state.counters["wakeup_p99_us"] = p99;
    state.counters["notices"] = (double)lat.size();
  }
}
BENCHMARK(BM_AvRingTwiceRealTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int sco_ready_calls = 0;
void ScoReady(UINT16, UINT16) {
  sco_ready_calls++;
}

// One 60-byte voice packet from the controller with the HCI route, as the stack task handles
// it: written to "sco-rx-rb", as much read back from "sco-tx-rb" into the 240-byte uplink
// buffer, full buffers queued. The client's own reads and writes are not timed.
void BM_ScoDownlinkPacket(benchmark::State &state) {
  const bool pause = state.range(0) != 0;
  GKI_init();
  appl_trace_level = BT_TRACE_LEVEL_NONE;
  char tmpl[] = "/tmp/zivo_scobench_XXXXXX";
  std::string dir = std::string(mkdtemp(tmpl)) + "/";
  uipc_rb_init(dir.c_str());
  uipc_sv_sco_init();
  if (!uipc_sv_sco_open(NULL)) {
    state.SkipWithError("ring open failed");
    return;
  }
  chtest::RingClient rx, tx;
  if (!rx.Attach(dir, UIPC_CH_ID_SCO_RX, UIPC_SCO_RB_SIZE) ||
      !tx.Attach(dir, UIPC_CH_ID_SCO, UIPC_SCO_RB_SIZE)) {
    state.SkipWithError("ring attach failed");
    return;
  }
  zivo_sco_set_route(ZIVO_SCO_ROUTE_HCI);
  tZIVO_SCO_CODEC_CFG cfg = {ScoReady, 0, 0x0515, 1, 240};
  zivo_sco_codec_open(&cfg);
  UINT8 up[60], down[60];
  for (int i = 0; i < 60; i++)
    up[i] = (UINT8)i;
  for (auto _ : state) {
    if (pause)
      state.PauseTiming();
    tx.Write(up, sizeof(up));
    BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 3 + 60);
    p_buf->offset = 0;
    p_buf->len = 63;
    UINT8 *p = (UINT8 *)(p_buf + 1);
    p[0] = 0x01;
    p[1] = 0x01;
    p[2] = 60;
    memset(p + 3, 0x5A, 60);
    if (pause)
      state.ResumeTiming();
    bta_dm_sco_co_in_data(p_buf, 0);
    if (pause)
      state.PauseTiming();
    rx.Read(down, sizeof(down));
    BT_HDR *p_out;
    for (zivo_sco_codec_readbuf(&p_out); p_out != NULL; zivo_sco_codec_readbuf(&p_out))
      GKI_freebuf(p_out);
    if (pause)
      state.ResumeTiming();
  }
  zivo_sco_codec_close();
  rx.Detach();
  tx.Detach();
  uipc_sv_sco_close();
  std::filesystem::remove_all(dir);
  state.counters["uplink_ready"] = sco_ready_calls;
}
BENCHMARK(BM_ScoDownlinkPacket)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
