/* Ping round trips through the real daemon: five clients pinging at once, then one client
 * alone. Needs the controller port 127.0.0.1:54321 free (run it in a private network
 * namespace). Reports the median and the 99th percentile of the round trips in microseconds,
 * and prints them as its last line. Each client is a plain blocking socket that sends a frame
 * with one write, waits for its socket to be readable and reads what is there into a fixed
 * buffer, so that what is timed is the daemon's side of the round trip. Next to the times it
 * counts, per round trip, the CPU time the daemon's threads and the clients' threads spent and
 * how often they were switched out: figures that vary less than the times on a busy machine. */
#include "daemon_fixture.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;
using zivo::test::Daemon;

namespace {

constexpr int kPingPayload = 996;

struct Percentiles {
  double median = 0, p99 = 0;
  double daemon_cpu_us = 0, daemon_switches = 0; /* per round trip */
  double client_cpu_us = 0, client_switches = 0;
};

/* CPU time (ns) and context switches of every thread of a process so far. */
struct Usage {
  double cpu_ns = 0, switches = 0;
};

Usage ProcessUsage(pid_t pid) {
  Usage u;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return u;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    std::string base = dir + "/" + e->d_name;
    if (FILE *f = fopen((base + "/schedstat").c_str(), "r")) {
      unsigned long long run = 0;
      if (fscanf(f, "%llu", &run) == 1)
        u.cpu_ns += double(run);
      fclose(f);
    }
    if (FILE *f = fopen((base + "/status").c_str(), "r")) {
      char line[256];
      unsigned long long n;
      while (fgets(line, sizeof(line), f) != nullptr)
        if (sscanf(line, "voluntary_ctxt_switches: %llu", &n) == 1 ||
            sscanf(line, "nonvoluntary_ctxt_switches: %llu", &n) == 1)
          u.switches += double(n);
      fclose(f);
    }
  }
  closedir(d);
  return u;
}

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

/* A client's received bytes not yet taken as frames: room for the largest frame. */
struct RxBuf {
  uint8_t data[2 + 65535];
  size_t fill = 0;
};

/* Waits until the socket is readable, then takes what is there in one read. The wait is a
 * poll, as in an event-driven client: a reader blocked in read() on a Unix stream socket is
 * also woken whenever the daemon takes the request it sent (the send room it frees), so each
 * request would make the daemon's receive wake a client that has nothing to read yet. */
bool ReadMore(int fd, RxBuf *rx) {
  pollfd pfd{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&pfd, 1, -1);
  } while (n < 0 && errno == EINTR);
  if (n != 1)
    return false;
  ssize_t r = read(fd, rx->data + rx->fill, sizeof(rx->data) - rx->fill);
  if (r <= 0)
    return false;
  rx->fill += size_t(r);
  return true;
}

/* One ping: the request, then frames until the ping's reply with status 0. */
bool Ping(int fd, const uint8_t *frame, size_t frame_len, RxBuf *rx) {
  if (send(fd, frame, frame_len, MSG_NOSIGNAL) != ssize_t(frame_len))
    return false;
  for (;;) {
    while (rx->fill < 4)
      if (!ReadMore(fd, rx))
        return false;
    size_t len = size_t(rx->data[0] | rx->data[1] << 8);
    if (len < 2)
      return false;
    while (rx->fill < len + 2)
      if (!ReadMore(fd, rx))
        return false;
    bool reply = (rx->data[2] | rx->data[3] << 8) == 0x8001;
    bool ok = len >= 4 && rx->data[4] == 0 && rx->data[5] == 0;
    memmove(rx->data, rx->data + len + 2, rx->fill - (len + 2));
    rx->fill -= len + 2;
    if (reply)
      return ok;
  }
}

/* n clients ping `pings` times each at once; the round trips of all, sorted. */
bool PingRun(const Daemon &daemon, int n, int pings, std::vector<double> *all, Usage *clients) {
  std::vector<uint8_t> frame = {uint8_t((kPingPayload + 2) & 0xFF),
                                uint8_t((kPingPayload + 2) >> 8), 0x01, 0x00};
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
  std::mutex clients_mutex;
  std::vector<std::thread> threads;
  for (int i = 0; ok && i < n; i++) {
    threads.emplace_back([&, i] {
      lat[size_t(i)].reserve(size_t(pings));
      rusage r0{}, r1{};
      getrusage(RUSAGE_THREAD, &r0);
      auto rx = std::make_unique<RxBuf>();
      for (int k = 0; k < pings; k++) {
        auto t0 = steady_clock::now();
        if (!Ping(fds[size_t(i)], frame.data(), frame.size(), rx.get())) {
          ok = false;
          return;
        }
        lat[size_t(i)].push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
      }
      getrusage(RUSAGE_THREAD, &r1);
      auto us = [](const timeval &t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
      std::lock_guard<std::mutex> guard(clients_mutex);
      clients->cpu_ns +=
          1000 * (us(r1.ru_utime) + us(r1.ru_stime) - us(r0.ru_utime) - us(r0.ru_stime));
      clients->switches += double(r1.ru_nvcsw + r1.ru_nivcsw - r0.ru_nvcsw - r0.ru_nivcsw);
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

void Report(benchmark::State &state, const std::vector<double> &all, const Usage &daemon,
            const Usage &clients, Percentiles *out) {
  double pings = double(all.size());
  out->median = all[all.size() / 2];
  out->p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  out->daemon_cpu_us = daemon.cpu_ns / 1000 / pings;
  out->daemon_switches = daemon.switches / pings;
  out->client_cpu_us = clients.cpu_ns / 1000 / pings;
  out->client_switches = clients.switches / pings;
  state.counters["median_us"] = out->median;
  state.counters["p99_us"] = out->p99;
  state.counters["pings"] = pings;
  state.counters["daemon_cpu_us"] = out->daemon_cpu_us;
  state.counters["daemon_cs"] = out->daemon_switches;
  state.counters["client_cpu_us"] = out->client_cpu_us;
  state.counters["client_cs"] = out->client_switches;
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
  Usage daemon_use, client_use;
  for (auto _ : state) {
    Usage before = ProcessUsage(daemon.pid());
    if (!PingRun(daemon, clients, int(state.range(0)), &all, &client_use)) {
      state.SkipWithError("a ping failed");
      return;
    }
    Usage after = ProcessUsage(daemon.pid());
    daemon_use.cpu_ns += after.cpu_ns - before.cpu_ns;
    daemon_use.switches += after.switches - before.switches;
  }
  Report(state, all, daemon_use, client_use, out);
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
  std::printf(
      "per round trip, five clients: daemon %.1f us CPU, %.2f switches; clients %.1f us "
      "CPU, %.2f switches; one client: daemon %.1f us CPU, %.2f switches; client %.1f "
      "us CPU, %.2f switches\n",
      g_five.daemon_cpu_us, g_five.daemon_switches, g_five.client_cpu_us, g_five.client_switches,
      g_one.daemon_cpu_us, g_one.daemon_switches, g_one.client_cpu_us, g_one.client_switches);
  std::printf(
      "ping round trip: five clients median %.0f us, 99th percentile %.0f us; "
      "one client median %.0f us, 99th percentile %.0f us\n",
      g_five.median, g_five.p99, g_one.median, g_one.p99);
  return 0;
}
