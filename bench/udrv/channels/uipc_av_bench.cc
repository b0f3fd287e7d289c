// "rb_av" fed by a client at twice real time (352,800 bytes per second, 10 ms chunks) for
// 10 s: the reader's notices are read out at once, as the media task does. Reports bytes lost
// (the ring full) or out of order, and the wake-up latency from a write to its notice.
#include <benchmark/benchmark.h>

#include <stdlib.h>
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

#include "gki/gki.h"
#include "include/bt_trace.h"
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

}  // namespace
