/* Ping round trip through the real daemon with five clients pinging at once. Needs the
 * controller port 127.0.0.1:54321 free (run it in a private network namespace). Reports the
 * median and the 99th percentile of the round trips in microseconds. */
#include "control_client.h"
#include "daemon_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono;
using zivo::test::ControlClient;
using zivo::test::CtlBytes;
using zivo::test::Daemon;

static void BM_PingRoundTripFiveClients(benchmark::State &state) {
  Daemon daemon;
  Daemon::Options opt;
  opt.args = {"-all=0"};  // no trace lines on the hot path
  opt.wait_probe_gone = false;
  if (!daemon.Start(opt)) {
    state.SkipWithError("daemon did not start (is 127.0.0.1:54321 free?)");
    return;
  }
  const int kClients = 5;
  const int kPings = int(state.range(0));
  CtlBytes payload(996, 0xA5);
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<std::vector<double>> lat(kClients);
    std::vector<std::thread> threads;
    bool ok = true;
    for (int i = 0; i < kClients; i++) {
      threads.emplace_back([&, i] {
        ControlClient c;
        if (!c.Connect(daemon.socket_path())) {
          ok = false;
          return;
        }
        for (int n = 0; n < kPings; n++) {
          auto t0 = steady_clock::now();
          auto r = c.Request(1, payload);
          auto t1 = steady_clock::now();
          if (!r || r->status() != 0) {
            ok = false;
            return;
          }
          lat[i].push_back(duration<double, std::micro>(t1 - t0).count());
        }
      });
    }
    for (auto &t : threads)
      t.join();
    if (!ok) {
      state.SkipWithError("a ping failed");
      return;
    }
    for (auto &l : lat)
      all.insert(all.end(), l.begin(), l.end());
  }
  std::sort(all.begin(), all.end());
  state.counters["median_us"] = all[all.size() / 2];
  state.counters["p99_us"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  state.counters["pings"] = double(all.size());
}
BENCHMARK(BM_PingRoundTripFiveClients)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
