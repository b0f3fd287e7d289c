/* Soak run of the daemon: five control clients ping and connect and disconnect again and
 * again, and hostile packets from a peer (malformed events, ACL for unknown links, fragments whose
 * lengths disagree, signalling commands with options that do not fit) are mixed into the traffic.
 *   zivo_soak [seconds]     default 600; run it in a private network namespace:
 *   unshare -n -- sh -c 'ip link set lo up && build-test/bench/soak/zivo_soak 3600'
 * At the end it checks that the daemon still runs, that every client still gets its ping
 * answered, that every buffer pool is back to its count at start (read by gdb from the daemon's
 * memory; skipped without gdb) and that the daemon's resident memory after the first minute
 * stayed flat; it prints a line per minute and a summary, and exits non-zero when a check
 * failed.
 *   zivo_soak <seconds> drop   also drops the controller line at the end of the run: the
 *   daemon ends then, as it does whenever its TCP controller closes the line (it does not
 *   wait for a controller to come back), and the soak checks that it ends cleanly. */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "ctrl_sim.h"
#include "daemon_fixture.h"

using namespace std::chrono;
using zivo::test::Bytes;
using zivo::test::ControlClient;
using zivo::test::CtlBytes;
using zivo::test::Daemon;

namespace {

long RssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return -1;
}

/* Buffers in use in each of the daemon's pools, read from its memory by gdb: the daemon itself
 * reports no such thing. Empty when gdb cannot attach; then *why holds gdb's last other line. */
std::vector<int> PoolsInUse(pid_t pid, std::string *why = nullptr) {
  std::string cmd = "gdb -nx -batch -p " + std::to_string(pid);
  for (int i = 0; i < 10; i++)
    cmd += " -ex 'print gki_cb.com.freeq[" + std::to_string(i) + "].cur_cnt'";
  cmd += " 2>&1";
  std::vector<int> out;
  FILE *f = popen(cmd.c_str(), "r");
  if (f == nullptr)
    return out;
  char line[512];
  std::string other;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    int idx, v;
    if (std::sscanf(line, "$%d = %d", &idx, &v) == 2)
      out.push_back(v);
    else if (line[0] != '\n')
      other += line;
  }
  int status = pclose(f);
  if (out.size() != 10) {
    out.clear();
    if (why != nullptr) {
      while (!other.empty() && other.back() == '\n')
        other.pop_back();
      *why = other + " (gdb status " + std::to_string(status) + ")";
    }
  }
  return out;
}

std::string Join(const std::vector<int> &v) {
  std::string s;
  for (int x : v)
    s += (s.empty() ? "" : " ") + std::to_string(x);
  return s;
}

struct Counters {
  std::atomic<long> pings{0}, ping_failures{0}, connects{0}, connect_failures{0}, refusals{0};
  std::atomic<long> hostile{0}, line_drops{0};
};

/* One client: pings with payloads of every size, and every few pings leaves and comes back. */
void Client(const Daemon &daemon, int n, const std::atomic<bool> &stop, Counters &c) {
  std::mt19937 rng(1000 + n);
  while (!stop) {
    ControlClient cl;
    if (!cl.Connect(daemon.socket_path(), seconds(10))) {
      c.connect_failures++;
      std::this_thread::sleep_for(milliseconds(200));
      continue;
    }
    int pings = 1 + int(rng() % 50);
    int answered = 0;
    bool refused = false;
    for (int i = 0; i < pings && !stop; i++) {
      CtlBytes payload(996, uint8_t(rng()));
      auto r = cl.Request(1, payload, seconds(10));
      if (r && r->status() == 0) {
        c.pings++;
        answered++;
        continue;
      }
      if (cl.WaitClosed(milliseconds(0))) {
        /* The daemon closed the connection. Before any answer, that is its refusal of a sixth
         * client: this client's previous connection still held its slot (the daemon frees a
         * slot when it reads the end of that connection, which can come after the kernel
         * already queued the new one). Afterwards it is a failure. */
        refused = answered == 0;
        if (!refused)
          c.ping_failures++;
        break;
      }
      c.ping_failures++;
    }
    if (refused)
      c.refusals++;
    else
      c.connects++;
    cl.Close();
    /* The daemon serves five clients: give it time to free the slot before coming back, and
     * longer after a refusal. */
    std::this_thread::sleep_for(milliseconds(refused ? 200 : 20));
  }
}

Bytes Acl(uint16_t handle, uint8_t pb, uint16_t hci_len, const Bytes &data) {
  Bytes b = {uint8_t(handle), uint8_t((handle >> 8) | (pb << 4)), uint8_t(hci_len),
             uint8_t(hci_len >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

/* One burst of hostile traffic from the controller's side of the line. */
void Hostile(zivo::test::CtrlSim &sim, std::mt19937 &rng) {
  const uint16_t h = uint16_t(0x0040 + rng() % 4);
  auto send_acl = [&](const Bytes &b) {
    Bytes raw = {0x02};
    raw.insert(raw.end(), b.begin(), b.end());
    sim.SendRaw(raw);
  };
  switch (rng() % 8) {
    case 0: /* a link nobody asked for, then its end */
      sim.SendEvent(0x03, {0x00, uint8_t(h), uint8_t(h >> 8), 1, 2, 3, 4, 5, 6, 0x01, 0x00});
      send_acl(Acl(h, 2, 12, {8, 0, 1, 0, 0x04, 0x41, 0x04, 0x00, 0x40, 0x00, 0x00, 0x00}));
      send_acl(Acl(h, 2, 11, {7, 0, 1, 0, 0x04, 0x42, 0x06, 0x00, 0x40, 0x00, 0x01}));
      sim.SendEvent(0x05, {0x00, uint8_t(h), uint8_t(h >> 8), 0x13});
      break;
    case 1: /* fragments whose L2CAP length disagrees with them */
      send_acl(Acl(h, 2, 6, {0x20, 0x00, 0x01, 0x00, 0x08, 0x01}));
      send_acl(Acl(h, 1, 40, Bytes(40, 0xEE)));
      send_acl(Acl(h, 1, 4, {1, 2, 3, 4}));
      break;
    case 2: { /* an event with far more parameters than its kind has */
      /* Sent whole: a length byte that promised more than follows would take the next packets
       * on the line with it, the simulator's answers to the daemon's commands among them, and
       * a command left without its answer ends the daemon, as its command time-out must. */
      Bytes raw = {0x04, 0x0E, 200, 0x01, 0x03, 0x0C, 0x00};
      raw.resize(3 + 200, 0xEE);
      sim.SendRaw(raw);
      break;
    }
    case 3: /* a truncated event */
      sim.SendTruncatedEvent(0x03, {0x00, 0x41, 0x00, 1, 2, 3, 4, 5, 6, 0x01, 0x00}, 3);
      break;
    case 4: /* bytes that are no H4 packet type */
      sim.SendRaw({0x00, 0x09, 0xFF, 0x7F});
      break;
    case 5: { /* random bytes as an ACL packet */
      Bytes d(rng() % 64);
      for (auto &b : d)
        b = uint8_t(rng());
      send_acl(Acl(h, uint8_t(rng() % 4), uint16_t(d.size()), d));
      break;
    }
    case 6: /* completed packets for links that do not exist */
      sim.SendNumCompletedPackets(h, 5);
      break;
    default: /* a command complete nobody waits for */
      sim.SendCommandComplete(0x0C03, {0x00});
      break;
  }
}

}  // namespace

int main(int argc, char **argv) {
  const int secs = argc > 1 ? std::atoi(argv[1]) : 600;
  const bool drop_line = argc > 2 && std::string(argv[2]) == "drop";
  Daemon daemon;
  Daemon::Options opt;
  opt.args = {"-all=0"};
  opt.wait_probe_gone = false;
  if (!daemon.Start(opt)) {
    std::fprintf(stderr, "soak: the daemon did not start (is 127.0.0.1:54321 free?)\n");
    return 2;
  }
  /* Let bring-up finish before the pools are counted. */
  std::this_thread::sleep_for(seconds(2));
  const std::vector<int> pools_start = PoolsInUse(daemon.pid());
  std::printf("soak: buffers in use per pool at start: %s\n",
              pools_start.empty() ? "(gdb could not attach)" : Join(pools_start).c_str());
  Counters c;
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 5; i++)
    clients.emplace_back(Client, std::cref(daemon), i, std::cref(stop), std::ref(c));

  std::mt19937 rng(7);
  const auto start = steady_clock::now();
  const auto end = start + seconds(secs);
  long rss_minute1 = -1, rss_max_after = 0;
  auto next_report = start + seconds(60);
  while (steady_clock::now() < end && daemon.running()) {
    if (daemon.sim()->connected()) {
      Hostile(*daemon.sim(), rng);
      c.hostile++;
    }
    if (steady_clock::now() >= next_report) {
      long rss = RssKb(daemon.pid());
      if (rss_minute1 < 0)
        rss_minute1 = rss;
      rss_max_after = std::max(rss_max_after, rss);
      std::printf(
          "soak: %3ld min  rss %ld kB  pings %ld (failed %ld)  connects %ld (refused %ld)  "
          "hostile %ld  line drops %ld  line connections %d\n",
          long(duration_cast<minutes>(steady_clock::now() - start).count()), rss, c.pings.load(),
          c.ping_failures.load(), c.connects.load(), c.refusals.load(), c.hostile.load(),
          c.line_drops.load(), daemon.sim()->connection_count());
      std::fflush(stdout);
      next_report += seconds(60);
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  stop = true;
  for (auto &t : clients)
    t.join();

  bool ok = daemon.running();
  if (!ok)
    std::printf("soak: FAIL the daemon ended\n");
  /* Every client still gets its ping answered. */
  int answered = 0;
  for (int i = 0; ok && i < 5; i++) {
    ControlClient cl;
    if (cl.Connect(daemon.socket_path(), seconds(10))) {
      auto r = cl.Request(1, CtlBytes(996, 0x5A), seconds(10));
      answered += (r && r->status() == 0) ? 1 : 0;
    }
  }
  if (answered != 5) {
    std::printf("soak: FAIL %d of 5 final pings answered\n", answered);
    ok = false;
  }
  /* Every buffer pool is back to its count at start once the traffic has settled. */
  if (ok && !pools_start.empty()) {
    std::vector<int> pools_end;
    std::string why;
    for (int tries = 0; tries < 10; tries++) {
      std::this_thread::sleep_for(seconds(1));
      pools_end = PoolsInUse(daemon.pid(), &why);
      if (pools_end == pools_start)
        break;
    }
    std::printf("soak: buffers in use per pool at end:   %s\n", Join(pools_end).c_str());
    if (pools_end.empty()) {
      std::printf("soak: FAIL the pools could not be read at the end: %s\n", why.c_str());
      ok = false;
    } else if (pools_end != pools_start) {
      std::printf("soak: FAIL buffers in use differ from the start\n");
      ok = false;
    }
  }
  long rss_end = RssKb(daemon.pid());
  if (ok && drop_line) {
    daemon.sim()->DropConnection();
    c.line_drops++;
    auto st = daemon.WaitExit(seconds(10));
    if (!st) {
      std::printf("soak: FAIL the daemon did not end after its controller closed the line\n");
      ok = false;
    }
  }
  /* Flat: after the first minute the resident size grows by no more than a tenth. */
  if (rss_minute1 > 0 && rss_max_after > rss_minute1 + rss_minute1 / 10) {
    std::printf("soak: FAIL rss grew from %ld kB after the first minute to %ld kB\n", rss_minute1,
                rss_max_after);
    ok = false;
  }
  auto status = daemon.Stop();
  std::printf(
      "soak: %s  %d s  rss %ld kB at 1 min, %ld kB max after, %ld kB at end  pings %ld "
      "(failed %ld)  connects %ld (failed %ld, refused %ld)  hostile bursts %ld  line drops %ld  "
      "line connections %d  exit status %d\n",
      ok ? "OK" : "FAILED", secs, rss_minute1, rss_max_after, rss_end, c.pings.load(),
      c.ping_failures.load(), c.connects.load(), c.connect_failures.load(), c.refusals.load(),
      c.hostile.load(), c.line_drops.load(), daemon.sim() ? daemon.sim()->connection_count() : -1,
      status ? *status : -1);
  return ok ? 0 : 1;
}
