/* Ping round trips through the real daemon, next to a minimal reference server run in turn
 * with the same clients: what the daemon costs above what the machine allows.
 *
 * The reference is a child of this program: one thread, `poll` over its listening socket and
 * its clients, one `recv` per ready client, the daemon's framing (UINT16 length, UINT16 id,
 * payload) and the same reply to the same ping frame, on its own socket path. The bench runs
 * pairs: in each, five clients ping the daemon and the reference (the order alternates from
 * pair to pair), then one client does. Each client is a plain blocking socket that sends a
 * frame with one write, waits for its socket to be readable and reads what is there into a
 * fixed buffer. For every run it reports the median and the 99th percentile of the round
 * trips and, per round trip, the CPU time and switches of the server's threads (/proc) and of
 * the clients' (getrusage). At the end it prints, for each figure, the daemon's value over the
 * reference's from the same pair (each pair, the best pair and the median pair), and as its
 * last line the median pair's five-client ratios:
 *   ratio median=... p99=... cpu=...
 * Needs the controller port 127.0.0.1:54321 free (run it in a private network namespace).
 * `--pairs=N` sets the number of pairs (default 5), `--pings=N` the pings per client and run
 * (default 2000); the other flags go to Google Benchmark. */
#include "daemon_fixture.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;
using zivo::test::Daemon;

namespace {

constexpr int kPingPayload = 996;
constexpr uint16_t kPingId = 0x0001, kReplyFlag = 0x8000;

/* One run's figures; the times in microseconds, the rest per round trip. */
struct Figures {
  double median = 0, p99 = 0;
  double server_cpu_us = 0, server_switches = 0;
  double client_cpu_us = 0, client_switches = 0;
  bool done = false;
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

/* ---- the reference server ---------------------------------------------------------------- */

/* The daemon's limits: five clients, at most 2048 bytes taken from a client per pass. */
constexpr int kRefClients = 5;
constexpr size_t kRefRecvMax = 2048;

struct RefClient {
  int fd = -1;
  size_t fill = 0;
  uint8_t in[2 + 65535 + kRefRecvMax];
};
/* Static: the server runs in a child forked from this program and allocates nothing. */
RefClient g_ref_clients[kRefClients];
uint8_t g_ref_reply[4 + 2 + kPingPayload];

/* Answers every whole frame a client has sent: a ping with its reply, which is built whole
 * and leaves in one send; other frames are dropped. FALSE when the client must go. */
bool RefServeFrames(RefClient *c) {
  size_t pos = 0;
  while (c->fill - pos >= 4) {
    const uint8_t *f = c->in + pos;
    size_t len = size_t(f[0] | f[1] << 8);
    if (len < 2)
      return false;
    if (c->fill - pos < len + 2)
      break;
    uint16_t id = uint16_t(f[2] | f[3] << 8);
    if (id == kPingId) {
      size_t payload = len - 2;
      uint16_t status = payload == kPingPayload ? 0 : 1;
      uint8_t *r = g_ref_reply;
      r[0] = uint8_t((2 + 2 + kPingPayload) & 0xFF);
      r[1] = uint8_t((2 + 2 + kPingPayload) >> 8);
      r[2] = uint8_t(kPingId | kReplyFlag);
      r[3] = uint8_t((kPingId | kReplyFlag) >> 8);
      r[4] = uint8_t(status);
      r[5] = uint8_t(status >> 8);
      size_t echo = std::min<size_t>(payload, kPingPayload);
      memcpy(r + 6, f + 4, echo);
      memset(r + 6 + echo, 0, kPingPayload - echo);
      size_t sent = 0;
      while (sent < sizeof(g_ref_reply)) {
        ssize_t n = send(c->fd, r + sent, sizeof(g_ref_reply) - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          return false;
        sent += size_t(n);
      }
    }
    pos += len + 2;
  }
  memmove(c->in, c->in + pos, c->fill - pos);
  c->fill -= pos;
  return true;
}

/* The reference's loop: never returns (the parent ends it with SIGKILL). */
[[noreturn]] void RefServe(int lfd) {
  pollfd fds[1 + kRefClients];
  int slot_of[1 + kRefClients];
  for (;;) {
    int n = 0;
    fds[n++] = {lfd, POLLIN, 0};
    for (int i = 0; i < kRefClients; i++)
      if (g_ref_clients[i].fd >= 0) {
        slot_of[n] = i;
        fds[n++] = {g_ref_clients[i].fd, POLLIN, 0};
      }
    if (poll(fds, nfds_t(n), -1) < 0)
      continue;
    if (fds[0].revents & POLLIN) {
      int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      RefClient *free_slot = nullptr;
      for (auto &c : g_ref_clients)
        if (c.fd < 0 && free_slot == nullptr)
          free_slot = &c;
      if (fd >= 0 && free_slot == nullptr)
        close(fd);
      else if (fd >= 0) {
        free_slot->fd = fd;
        free_slot->fill = 0;
      }
    }
    for (int k = 1; k < n; k++) {
      if (fds[k].revents == 0)
        continue;
      RefClient *c = &g_ref_clients[slot_of[k]];
      ssize_t r;
      do {
        r = recv(c->fd, c->in + c->fill, kRefRecvMax, MSG_DONTWAIT);
      } while (r < 0 && errno == EINTR);
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        continue;
      if (r > 0) {
        c->fill += size_t(r);
        if (RefServeFrames(c))
          continue;
      }
      close(c->fd);
      c->fd = -1;
    }
  }
}

/* The reference server in a child process, listening on <dir>/ref-socket. */
class RefServer {
 public:
  ~RefServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  bool Start() {
    char tmpl[] = "/tmp/zivo_ping_ref_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
      return false;
    dir_ = tmpl;
    path_ = dir_ + "/ref-socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(addr.sun_path))
      return false;
    memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        listen(lfd, 8) != 0)
      return false;
    pid_ = fork();
    if (pid_ == 0)
      RefServe(lfd);
    close(lfd);
    return pid_ > 0;
  }
  pid_t pid() const { return pid_; }
  const std::string &socket_path() const { return path_; }

 private:
  std::string dir_, path_;
  pid_t pid_ = -1;
};

/* ---- clients ----------------------------------------------------------------------------- */

/* A client's received bytes not yet taken as frames: room for the largest frame. */
struct RxBuf {
  uint8_t data[2 + 65535];
  size_t fill = 0;
};

/* Waits until the socket is readable, then takes what is there in one read. The wait is a
 * poll, as in an event-driven client: a reader blocked in read() on a Unix stream socket is
 * also woken whenever the server takes the request it sent (the send room it frees), so each
 * request would make the server's receive wake a client that has nothing to read yet. */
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
    bool reply = (rx->data[2] | rx->data[3] << 8) == (kPingId | kReplyFlag);
    bool ok = len >= 4 && rx->data[4] == 0 && rx->data[5] == 0;
    memmove(rx->data, rx->data + len + 2, rx->fill - (len + 2));
    rx->fill -= len + 2;
    if (reply)
      return ok;
  }
}

/* n clients ping `pings` times each at once; the round trips of all, sorted. */
bool PingRun(const std::string &path, int n, int pings, std::vector<double> *all, Usage *clients) {
  std::vector<uint8_t> frame = {uint8_t((kPingPayload + 2) & 0xFF),
                                uint8_t((kPingPayload + 2) >> 8), uint8_t(kPingId), 0x00};
  frame.resize(4 + kPingPayload, 0xA5);
  std::vector<std::vector<double>> lat(static_cast<size_t>(n));
  std::vector<int> fds;
  for (int i = 0; i < n; i++) {
    int fd = ConnectTo(path);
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

/* ---- pairs ------------------------------------------------------------------------------- */

struct Server {
  const char *name;
  pid_t pid;
  std::string path;
};

enum { kDaemon = 0, kReference = 1 };
enum { kFive = 0, kOne = 1 };
constexpr int kClientCounts[2] = {5, 1};

int g_pings = 2000;
/* figures[pair][clients][server] */
std::vector<std::array<std::array<Figures, 2>, 2>> g_figures;

void PingBench(benchmark::State &state, const Server &server, int clients, Figures *out) {
  std::vector<double> all;
  Usage server_use, client_use;
  for (auto _ : state) {
    Usage before = ProcessUsage(server.pid);
    if (!PingRun(server.path, clients, g_pings, &all, &client_use)) {
      state.SkipWithError("a ping failed");
      return;
    }
    Usage after = ProcessUsage(server.pid);
    server_use.cpu_ns += after.cpu_ns - before.cpu_ns;
    server_use.switches += after.switches - before.switches;
  }
  double pings = double(all.size());
  out->median = all[all.size() / 2];
  out->p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  out->server_cpu_us = server_use.cpu_ns / 1000 / pings;
  out->server_switches = server_use.switches / pings;
  out->client_cpu_us = client_use.cpu_ns / 1000 / pings;
  out->client_switches = client_use.switches / pings;
  out->done = true;
  state.counters["median_us"] = out->median;
  state.counters["p99_us"] = out->p99;
  state.counters["pings"] = pings;
  state.counters["server_cpu_us"] = out->server_cpu_us;
  state.counters["server_cs"] = out->server_switches;
  state.counters["client_cpu_us"] = out->client_cpu_us;
  state.counters["client_cs"] = out->client_switches;
}

/* Each pair's daemon / reference ratio of one figure, with the best and the median pair. */
struct RatioRow {
  std::vector<double> pairs;
  double best = 0, median = 0;
};

RatioRow Ratios(int clients, double Figures::*figure) {
  RatioRow row;
  for (const auto &p : g_figures) {
    const Figures &d = p[size_t(clients)][kDaemon], &r = p[size_t(clients)][kReference];
    if (d.done && r.done && r.*figure > 0)
      row.pairs.push_back(d.*figure / r.*figure);
  }
  if (row.pairs.empty())
    return row;
  std::vector<double> sorted = row.pairs;
  std::sort(sorted.begin(), sorted.end());
  row.best = sorted.front();
  /* The median pair; with an even count the mean of the two middle ones. */
  size_t mid = sorted.size() / 2;
  row.median = sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  return row;
}

void PrintRatios(const char *label, int clients) {
  struct {
    const char *name;
    double Figures::*figure;
  } figures[] = {
      {"median", &Figures::median}, {"p99", &Figures::p99}, {"cpu", &Figures::server_cpu_us}};
  for (const auto &f : figures) {
    RatioRow row = Ratios(clients, f.figure);
    std::printf("%s, daemon / reference, %-6s: pairs", label, f.name);
    for (double v : row.pairs)
      std::printf(" %.2f", v);
    std::printf("; best %.2f, median pair %.2f\n", row.best, row.median);
  }
}

void PrintMeans(const char *label, int clients) {
  for (int s : {kDaemon, kReference}) {
    double med = 0, p99 = 0, cpu = 0, cs = 0, ccpu = 0, ccs = 0;
    int n = 0;
    for (const auto &p : g_figures) {
      const Figures &f = p[size_t(clients)][size_t(s)];
      if (!f.done)
        continue;
      med += f.median, p99 += f.p99, cpu += f.server_cpu_us, cs += f.server_switches;
      ccpu += f.client_cpu_us, ccs += f.client_switches;
      n++;
    }
    if (n == 0)
      continue;
    std::printf(
        "%s, %-9s (mean of %d runs): median %.0f us, 99th percentile %.0f us; per round trip "
        "server %.1f us CPU, %.2f switches; clients %.1f us CPU, %.2f switches\n",
        label, s == kDaemon ? "daemon" : "reference", n, med / n, p99 / n, cpu / n, cs / n,
        ccpu / n, ccs / n);
  }
}

}  // namespace

int main(int argc, char **argv) {
  int pairs = 5;
  std::vector<char *> args;
  for (int i = 0; i < argc; i++) {
    if (strncmp(argv[i], "--pairs=", 8) == 0)
      pairs = std::max(1, atoi(argv[i] + 8));
    else if (strncmp(argv[i], "--pings=", 8) == 0)
      g_pings = std::max(100, atoi(argv[i] + 8));
    else
      args.push_back(argv[i]);
  }
  int nargs = int(args.size());
  /* The reference is forked first, while this program has no other thread. */
  RefServer ref;
  if (!ref.Start()) {
    std::fprintf(stderr, "the reference server did not start\n");
    return 1;
  }
  Daemon daemon;
  Daemon::Options opt;
  opt.args = {"-all=0"};  // no trace lines on the hot path
  opt.wait_probe_gone = false;
  if (!daemon.Start(opt)) {
    std::fprintf(stderr, "the daemon did not start (is 127.0.0.1:54321 free?)\n");
    return 1;
  }
  const Server servers[2] = {{"daemon", daemon.pid(), daemon.socket_path()},
                             {"reference", ref.pid(), ref.socket_path()}};

  benchmark::Initialize(&nargs, args.data());
  g_figures.resize(size_t(pairs));
  for (int p = 0; p < pairs; p++) {
    for (int c : {kFive, kOne}) {
      /* The server that goes first alternates, so that a drift of the machine's speed during
       * the bench falls on both alike. */
      for (int k = 0; k < 2; k++) {
        int s = (p % 2 == 0) ? k : 1 - k;
        std::string name = "pair" + std::to_string(p + 1) + "/" +
                           (c == kFive ? "five_clients/" : "one_client/") + servers[s].name;
        Figures *out = &g_figures[size_t(p)][size_t(c)][size_t(s)];
        const Server *server = &servers[s];
        int clients = kClientCounts[c];
        benchmark::RegisterBenchmark(
            name.c_str(),
            [server, clients, out](benchmark::State &st) { PingBench(st, *server, clients, out); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  PrintMeans("five clients", kFive);
  PrintMeans("one client", kOne);
  PrintRatios("one client", kOne);
  PrintRatios("five clients", kFive);
  RatioRow med = Ratios(kFive, &Figures::median), p99 = Ratios(kFive, &Figures::p99),
           cpu = Ratios(kFive, &Figures::server_cpu_us);
  std::printf("ratio median=%.2f p99=%.2f cpu=%.2f\n", med.median, p99.median, cpu.median);
  return 0;
}
