/* A 10 MB push and a 10 MB pull through the whole running daemon: a simulated peer on the
 * controller simulator connects RFCOMM and OBEX to the daemon's file transfer server and puts,
 * then gets, a 10 MB file (file system -> file transfer module -> OBEX -> RFCOMM -> L2CAP ->
 * H4 over TCP -> the peer in this program). For each direction it prints the wall time, MB/s,
 * and the daemon's CPU time per MB (its threads, from /proc) next to this program's (the
 * peer and the simulator).
 *
 * The reference, run in the same program right after: the same 10 MB between two RFCOMM
 * peers with nothing else between them, each frame a UIH frame in an L2CAP packet in an H4
 * ACL packet over a loopback TCP connection, the receiver giving credits back as the peer of
 * the daemon does. Its wall time and the receiving side's CPU per MB give what moving the
 * bytes through such a link costs on this machine. The last line holds the ratios:
 *   ratio push=<daemon MB/s / reference MB/s> pull=... cpu_push=<daemon CPU per MB /
 *   reference CPU per MB> cpu_pull=...
 * Needs the controller port 127.0.0.1:54321 free (run it in a private network namespace). */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "at_peer.h"
#include "control_client.h"
#include "ctrl_sim.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "obex_dlc.h"
#include "obex_peer.h"
#include "rfcomm_peer.h"
#include "rfcomm_session.h"
#include "sdp_peer.h"

using namespace zivo::test;
using namespace std::chrono_literals;
using obxpeer::Bytes;

namespace {

constexpr size_t kSize = 10 * 1024 * 1024;
constexpr double kMb = 1024.0 * 1024.0;
constexpr uint16_t kEnable = 500, kAccess = 504, kOpenEvt = 505, kProgressEvt = 509;
const Bytes kFtpTarget = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                          0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

using Clock = std::chrono::steady_clock;

/* CPU time (seconds) of every thread of a process so far. */
double ProcessCpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t p = s.rfind(')');
  if (p == std::string::npos)
    return 0;
  /* After the name: state is field 3; utime and stime are fields 14 and 15. */
  const char *c = s.c_str() + p + 2;
  unsigned long long v[13] = {};
  int n = std::sscanf(c, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &v[0], &v[1]);
  if (n != 2)
    return 0;
  return double(v[0] + v[1]) / double(sysconf(_SC_CLK_TCK));
}

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/* A transfer's figures; a transfer that stopped short counts what moved until its last
 * answer. */
struct Figure {
  bool ok = false;
  size_t bytes = kSize;
  double seconds = 0, server_cpu = 0, peer_cpu = 0;
  double mb() const { return double(bytes) / kMb; }
  double mbps() const { return seconds > 0 ? mb() / seconds : 0; }
  double server_cpu_per_mb() const { return bytes ? server_cpu / mb() : 0; }
  double peer_cpu_per_mb() const { return bytes ? peer_cpu / mb() : 0; }
};

CtlBytes EnableReq(const std::string &root) {
  CtlBytes p(520, 0);
  std::strcpy(reinterpret_cast<char *>(&p[1]), "OBEX File Transfer");
  std::memcpy(&p[151], root.data(), std::min<size_t>(root.size(), 254));
  std::strcpy(reinterpret_cast<char *>(&p[407]), "zivo");
  return p;
}

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(i * 131 + (i >> 12));
  return b;
}

/* ---- through the daemon ---------------------------------------------------------------- */

class DaemonPath {
 public:
  bool Start() {
    if (!sim_.Start())
      return Fail("the simulator did not start (is 127.0.0.1:54321 free?)");
    sim_.SetFollowUp(0x0411, {{0x06, 0x03, 0x00, 0x42, 0x00}});
    sim_.SetFollowUp(0x0413, {{0x08, 0x04, 0x00, 0x42, 0x00, 0x01}});
    Daemon::Options o;
    o.start_sim = false;
    o.connectable = true;
    o.wait_probe_gone = false;
    if (!getenv("ZIVO_BENCH_TRACE"))
      o.args = {"-all=0"};  // no trace lines on the data path
    if (!d_.Start(o))
      return Fail("the daemon did not start");
    if (!c_.Connect(d_.socket_path()))
      return Fail("no control connection");
    root_ = d_.dir() + "/ftroot";
    if (Status(kEnable, EnableReq(root_)) != 0)
      return Fail("the file transfer server did not start");
    /* Auto-accept puts and gets: the transfer runs without the client. */
    CtlBytes acc(259, 0);
    acc[2] = 0x83;
    if (Status(kAccess, acc) != 0)
      return Fail("auto-accept refused");
    l2_ = std::make_unique<L2capPeer>(sim_);
    /* The peer takes L2CAP packets as large as the daemon's largest RFCOMM frame, as a peer
     * that runs RFCOMM announces: without the option the daemon's frames would be cut to the
     * default MTU of 672. */
    l2_->SetOurMtu(kL2capMtu);
    if (!l2_->ConnectIncoming())
      return Fail("no ACL link");
    at_ = std::make_unique<AtPeer>(*l2_);
    auto rec = at_->SearchDaemon(0x1106);
    if (!rec)
      return Fail("no file transfer record");
    uint8_t scn = AtPeer::Scn(*rec);
    at_->session().SetPnMtu(kRfcMtu);
    if (scn == 0 || !at_->Connect(scn))
      return Fail("no RFCOMM channel");
    auto rsp = Ask(client_.Connect({obxpeer::HdrBytes(obxpeer::kTarget, kFtpTarget)}));
    if (!rsp || (*rsp)[0] != obxpeer::kOk)
      return Fail("OBEX connect refused");
    client_.OnConnectRsp(*rsp);
    if (!c_.WaitEvent(kOpenEvt, 5s))
      return Fail("no open event");
    std::printf("daemon path: RFCOMM frame size %u, OBEX packet size %u\n", at_->session().mtu(),
                client_.peer_mtu());
    /* The transfer's data are not kept for the tests' look-back: 10 MB would be copied
     * twice more per direction. */
    sim_.SetRecordAcl(false);
    l2_->SetRecordPdus(false);
    return true;
  }
  pid_t pid() const { return d_.pid(); }
  size_t frame_size() { return at_->session().mtu(); }

  Figure Push(const Bytes &body) {
    Figure f;
    std::vector<Bytes> pkts = client_.PutObject("push.bin", body);
    size_t moved = 0;
    Measure(&f, [&] {
      for (size_t i = 0; i < pkts.size(); i++) {
        auto rsp = Ask(pkts[i], 10s);
        if (rsp)
          Mark(&moved, pkts[i].size());
        if (!rsp || ((*rsp)[0] != obxpeer::kContinue && (*rsp)[0] != obxpeer::kOk)) {
          std::fprintf(stderr, "push: packet %zu of %zu answered %s\n", i + 1, pkts.size(),
                       rsp ? std::to_string((*rsp)[0]).c_str() : "nothing");
          if (getenv("ZIVO_BENCH_TRACE"))
            std::fprintf(stderr, "%s\n", d_.trace().c_str());
          return false;
        }
      }
      return true;
    });
    Settle(&f, moved);
    std::ifstream in(root_ + "/push.bin", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    f.ok =
        f.ok && got.size() == body.size() && std::memcmp(got.data(), body.data(), got.size()) == 0;
    return f;
  }

  Figure Pull(const Bytes &body) {
    Figure f;
    std::ofstream(root_ + "/pull.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(body.data()), std::streamsize(body.size()));
    Bytes got;
    got.reserve(body.size());
    size_t moved = 0;
    Measure(&f, [&] {
      Bytes req = client_.Get(true, {obxpeer::HdrText(obxpeer::kName, "pull.bin")});
      for (;;) {
        auto rsp = Ask(req, 10s);
        if (!rsp) {
          std::fprintf(stderr, "pull: no answer after %zu bytes\n", got.size());
          if (getenv("ZIVO_BENCH_TRACE"))
            std::fprintf(stderr, "%s\n", d_.trace().c_str());
          return false;
        }
        Mark(&moved, rsp->size());
        obxpeer::Parsed p = obxpeer::Parse(*rsp);
        for (const obxpeer::Header &h : p.headers)
          if (h.id == obxpeer::kBody || h.id == obxpeer::kEndOfBody)
            got.insert(got.end(), h.value.begin(), h.value.end());
        if ((*rsp)[0] == obxpeer::kOk)
          return true;
        if ((*rsp)[0] != obxpeer::kContinue)
          return false;
        req = client_.Get(true, {});
      }
    });
    Settle(&f, moved);
    f.ok = f.ok && got == body;
    return f;
  }

 private:
  /* Notes the bytes answered so far, with the time of that answer (the CPU is not read per
   * packet: reading /proc costs the peer more than a packet does). */
  void Mark(size_t *moved, size_t n) {
    *moved += n;
    last_ = Clock::now();
  }
  /* A transfer that stopped short is timed up to its last answer; its CPU is what was used
   * until it ended (the wait after the last answer is idle). */
  void Settle(Figure *f, size_t moved) {
    if (f->ok || moved == 0)
      return;
    f->bytes = std::min(moved, kSize);
    f->seconds = std::chrono::duration<double>(last_ - t0_).count();
  }

  static constexpr uint16_t kRfcMtu = 32767;
  static constexpr uint16_t kL2capMtu = 1691;

  bool Fail(const char *what) {
    std::fprintf(stderr, "daemon path: %s\n%s\n", what, d_.trace().c_str());
    return false;
  }
  int Status(uint16_t id, const CtlBytes &p) {
    auto r = c_.Request(id, p, 10s);
    return r ? r->status() : -1;
  }
  /* Sends an OBEX packet and waits for the daemon's answer. */
  std::optional<Bytes> Ask(const Bytes &pkt, std::chrono::milliseconds timeout = 5s) {
    if (!at_->session().Send(std::string(pkt.begin(), pkt.end())))
      return std::nullopt;
    return NextObexPacket(at_->session(), asm_, timeout);
  }
  template <typename Fn>
  void Measure(Figure *f, Fn fn) {
    d0_ = ProcessCpu(d_.pid());
    s0_ = SelfCpu();
    t0_ = Clock::now();
    /* The client that owns the server takes its events (one per packet) as they come, as a
     * client does: one that reads nothing for seconds is let go by the daemon. */
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop)
        c_.WaitEvent(kProgressEvt, 50ms);
    });
    f->ok = fn();
    stop = true;
    reader.join();
    f->seconds = std::chrono::duration<double>(Clock::now() - t0_).count();
    f->server_cpu = ProcessCpu(d_.pid()) - d0_;
    f->peer_cpu = SelfCpu() - s0_;
  }

  CtrlSim sim_;
  Daemon d_;
  ControlClient c_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<AtPeer> at_;
  obxpeer::Client client_{0xFFFF};
  obxpeer::Assembler asm_;
  std::string root_;
  Clock::time_point t0_, last_;
  double d0_ = 0, s0_ = 0;
};

/* ---- the bare reference ---------------------------------------------------------------- */

/* Reads exactly n bytes. */
bool ReadFull(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool WriteFull(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t r = write(fd, p, n);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

/* One RFCOMM frame as an H4 ACL packet: H4 type, ACL header (handle 1, start), L2CAP header
 * (channel 0x40), the frame. */
Bytes AclOf(const Bytes &frame) {
  const size_t l2len = frame.size(), acllen = l2len + 4;
  Bytes p(9 + l2len);
  const uint8_t head[9] = {
      0x02, 0x01, 0x20, uint8_t(acllen), uint8_t(acllen >> 8), uint8_t(l2len), uint8_t(l2len >> 8),
      0x40, 0x00};
  std::memcpy(p.data(), head, sizeof(head));
  if (l2len != 0)
    std::memcpy(p.data() + 9, frame.data(), l2len);
  return p;
}

/* Takes one H4 ACL packet; the RFCOMM frame it carries. */
bool ReadAcl(int fd, Bytes *frame) {
  uint8_t h[9];
  if (!ReadFull(fd, h, sizeof(h)) || h[0] != 0x02)
    return false;
  const size_t l2len = size_t(h[5] | h[6] << 8);
  frame->resize(l2len);
  return ReadFull(fd, frame->data(), l2len);
}

bool TcpPair(int *a, int *b) {
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      listen(l, 1) != 0 || getsockname(l, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return false;
  *a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(*a, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
    return false;
  *b = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  close(l);
  int one = 1;
  setsockopt(*a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return *b >= 0;
}

/* The sender puts the body in UIH frames of `frame_size` while it has credits; the receiver
 * (its own thread) checks each frame, takes its information and gives `credits / 2` credits
 * back each time half of them are used, as the daemon's peer does. The receiver's CPU time is
 * the figure: it is the side that parses every frame, as the daemon does on a push. */
Figure BareRfcomm(const Bytes &body, size_t frame_size) {
  Figure f;
  int a = -1, b = -1;
  if (!TcpPair(&a, &b))
    return f;
  constexpr int kCredits = 30;
  constexpr uint8_t kDlci = 2;
  rfcpeer::Peer tx(true), rx(false);
  std::atomic<bool> rx_ok{false};
  std::atomic<double> rx_cpu{0};
  Bytes got;
  got.reserve(body.size());
  Clock::time_point t0 = Clock::now();
  std::thread receiver([&] {
    timespec c0{}, c1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    int used = 0;
    Bytes frame;
    while (got.size() < body.size()) {
      if (!ReadAcl(b, &frame))
        return;
      rfcpeer::Frame fr = rfcpeer::Parse(frame, true);
      if (!fr.valid || !fr.fcs_ok || fr.dlci != kDlci)
        return;
      got.insert(got.end(), fr.info.begin(), fr.info.end());
      if (++used == kCredits / 2) {
        Bytes credit = AclOf(rx.Uih(kDlci, {}, kCredits / 2));
        if (!WriteFull(b, credit.data(), credit.size()))
          return;
        used = 0;
      }
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    rx_cpu = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) / 1e9;
    rx_ok = true;
  });
  int credits = kCredits;
  bool ok = true;
  Bytes frame;
  for (size_t off = 0; ok && off < body.size();) {
    while (credits == 0) {
      if (!ReadAcl(a, &frame)) {
        ok = false;
        break;
      }
      rfcpeer::Frame fr = rfcpeer::Parse(frame, true);
      if (fr.credit > 0)
        credits += fr.credit;
    }
    const size_t n = std::min(frame_size, body.size() - off);
    Bytes pkt = AclOf(tx.Uih(kDlci, Bytes(body.begin() + long(off), body.begin() + long(off + n))));
    ok = ok && WriteFull(a, pkt.data(), pkt.size());
    off += n;
    credits--;
  }
  receiver.join();
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.server_cpu = rx_cpu;
  f.ok = ok && rx_ok && got == body;
  close(a);
  close(b);
  return f;
}

void Print(const char *what, const Figure &f, const char *cpu_name) {
  std::printf("%-28s %s: %.2f MB in %.2f s, %.1f MB/s, %s CPU %.1f ms/MB, bench %.1f ms/MB\n", what,
              f.ok ? "ok" : "STOPPED SHORT", f.mb(), f.seconds, f.mbps(), cpu_name,
              f.server_cpu_per_mb() * 1e3, f.peer_cpu_per_mb() * 1e3);
}

}  // namespace

int main() {
  const Bytes body = Pattern(kSize);
  /* Each direction on a daemon of its own, so that one that stops short leaves the other a
   * fresh link. */
  Figure push, pull;
  size_t frame_size = 0;
  {
    DaemonPath daemon;
    if (!daemon.Start())
      return 1;
    frame_size = daemon.frame_size();
    push = daemon.Push(body);
  }
  {
    DaemonPath daemon;
    if (!daemon.Start())
      return 1;
    pull = daemon.Pull(body);
  }
  /* The reference carries the body in frames of the size the daemon's link used. */
  Figure bare = BareRfcomm(body, frame_size);
  Print("push through the daemon", push, "daemon");
  Print("pull through the daemon", pull, "daemon");
  Print("bare RFCOMM pair", bare, "receiver");
  const double bare_cpu = bare.server_cpu_per_mb();
  std::printf("ratio push=%.2f pull=%.2f cpu_push=%.2f cpu_pull=%.2f\n",
              bare.mbps() > 0 ? push.mbps() / bare.mbps() : 0,
              bare.mbps() > 0 ? pull.mbps() / bare.mbps() : 0,
              bare_cpu > 0 ? push.server_cpu_per_mb() / bare_cpu : 0,
              bare_cpu > 0 ? pull.server_cpu_per_mb() / bare_cpu : 0);
  return push.ok && pull.ok && bare.ok ? 0 : 1;
}
