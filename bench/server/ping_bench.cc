/* Ping round trips through the real daemon: five clients pinging at once, then one client
 * alone. Needs the controller port 127.0.0.1:54321 free (run it in a private network
 * namespace). Reports the median and the 99th percentile of the round trips in microseconds,
 * and prints them as its last line. Each client is a plain blocking socket that sends a frame
 * with one write and reads its reply into a fixed buffer, so that what is timed is the daemon's
 * side of the round trip. */
#include "daemon_fixture.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace std::chrono;
using zivo::test::Daemon;

namespace {

constexpr int kPingPayload = 996;

struct Percentiles {
  double median = 0, p99 = 0;
};
Percentiles g_five, g_one;

int ConnectTo(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path))
    return -1;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

bool ReadAll(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0)
      return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

/* One ping: the request, then frames until the ping's reply with status 0. */
bool Ping(int fd, const uint8_t *frame, size_t frame_len) {
  if (send(fd, frame, frame_len, MSG_NOSIGNAL) != ssize_t(frame_len))
    return false;
  uint8_t buf[65536];
  for (;;) {
    if (!ReadAll(fd, buf, 4))
      return false;
    size_t len = size_t(buf[0] | buf[1] << 8);
    if (len < 2 || !ReadAll(fd, buf + 4, len - 2))
      return false;
    if ((buf[2] | buf[3] << 8) == 0x8001)
      return len >= 4 && buf[4] == 0 && buf[5] == 0;
  }
}

/* n clients ping `pings` times each at once; the round trips of all, sorted. */
bool PingRun(const Daemon &daemon, int n, int pings, std::vector<double> *all) {
  std::vector<uint8_t> frame = {uint8_t((kPingPayload + 2) & 0xFF), uint8_t((kPingPayload + 2) >> 8),
                                0x01, 0x00};
  frame.resize(4 + kPingPayload, 0xA5);
  std::vector<std::vector<double>> lat(static_cast<size_t>(n));
  std::vector<int> fds;
  for (int i = 0; i < n; i++) {
    int fd = ConnectTo(daemon.socket_path());
    if (fd < 0)
      break;
    fds.push_back(fd);
  }
  std::atomic<bool> ok(int(fds.size()) == n);
  std::vector<std::thread> threads;
  for (int i = 0; ok && i < n; i++) {
    threads.emplace_back([&, i] {
      lat[size_t(i)].reserve(size_t(pings));
      for (int k = 0; k < pings; k++) {
        auto t0 = steady_clock::now();
        if (!Ping(fds[size_t(i)], frame.data(), frame.size())) {
          ok = false;
          return;
        }
        lat[size_t(i)].push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
      }
    });
  }
  for (auto &t : threads)
    t.join();
  for (int fd : fds)
    close(fd);
  for (auto &l : lat)
    all->insert(all->end(), l.begin(), l.end());
  std::sort(all->begin(), all->end());
  return ok && !all->empty();
}

void Report(benchmark::State &state, const std::vector<double> &all, Percentiles *out) {
  out->median = all[all.size() / 2];
  out->p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  state.counters["median_us"] = out->median;
  state.counters["p99_us"] = out->p99;
  state.counters["pings"] = double(all.size());
}

void PingBench(benchmark::State &state, int clients, Percentiles *out) {
  Daemon daemon;
  Daemon::Options opt;
  opt.args = {"-all=0"};  // no trace lines on the hot path
  opt.wait_probe_gone = false;
  if (!daemon.Start(opt)) {
    state.SkipWithError("daemon did not start (is 127.0.0.1:54321 free?)");
    return;
  }
  std::vector<double> all;
  for (auto _ : state) {
    if (!PingRun(daemon, clients, int(state.range(0)), &all)) {
      state.SkipWithError("a ping failed");
      return;
    }
  }
  Report(state, all, out);
}

void BM_PingRoundTripFiveClients(benchmark::State &state) {
  PingBench(state, 5, &g_five);
}
BENCHMARK(BM_PingRoundTripFiveClients)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PingRoundTripOneClient(benchmark::State &state) {
  PingBench(state, 1, &g_one);
}
BENCHMARK(BM_PingRoundTripOneClient)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("ping round trip: five clients median %.0f us, 99th percentile %.0f us; "
              "one client median %.0f us, 99th percentile %.0f us\n",
              g_five.median, g_five.p99, g_one.median, g_one.p99);
  return 0;
}
