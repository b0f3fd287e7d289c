/* Health data frames through the real daemon: a client writes frames on the data socket of a
 * reliable data channel, the daemon sends each as one APDU to the simulator's MCAP peer, which
 * acknowledges every I-frame at once. One frame is in flight per channel, so every frame pays
 * the task hops (socket thread, server task, stack task and back); the goal is at least 1,000
 * frames/s of 1 KB. Reported: frames/s with the client writing ahead, and the median and 99th
 * percentile of one frame's time from the client's write to its send confirmation (event 1515)
 * when the client waits for each. The client reads its confirmations as a client must: one it
 * left unread would fill the control socket. Every frame is checked to have reached the peer.
 * Needs 127.0.0.1:54321 free (run it in a private network namespace). */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "daemon_fixture.h"
#include "hl_client.h"
#include "l2cap_peer.h"
#include "mcap_peer.h"
#include "sdp_peer.h"
#include "sdp_server.h"

using namespace std::chrono;
using namespace zivo::test;
namespace hl = zivo::test::hl;

namespace {

const hl::Addr kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
constexpr uint16_t kPeerCtrlPsm = 0x1005, kPeerDataPsm = 0x1007;

/* The daemon, its client, the peer and one open reliable channel with its socket. */
struct Setup {
  Daemon daemon;
  ControlClient c;
  std::unique_ptr<L2capPeer> peer;
  std::unique_ptr<SdpServer> sdp;
  std::unique_ptr<McapPeer> mcap;
  hl::HlSocket sock;
  uint16_t cid = 0;

  ~Setup() {
    sock.Close();
    mcap.reset();
    sdp.reset();
    peer.reset();
  }

  bool Start(uint16_t apdu) {
    Daemon::Options o;
    o.args = {"-all=0"}; /* no trace lines on the hot path */
    o.wait_probe_gone = false;
    o.connectable = true;
    if (!daemon.Start(o) || !c.Connect(daemon.socket_path()))
      return false;
    peer = std::make_unique<L2capPeer>(*daemon.sim(), kPeer);
    peer->SetOurMtu(uint16_t(apdu + 64));
    zivo::sdp::Hdp h;
    h.ctrl_psm = kPeerCtrlPsm;
    h.data_psm = kPeerDataPsm;
    h.classes = {0x1402};
    h.mdeps = {{2, 0x1004, 1, "ECG"}};
    sdp = std::make_unique<SdpServer>(*peer,
                                      std::vector<zivo::sdp::Record>{zivo::sdp::HdpRecord(1, h)});
    mcap = std::make_unique<McapPeer>(*peer, kPeerCtrlPsm, kPeerDataPsm);
    uint8_t lo = uint8_t(peer->handle() & 0xFF), hi = uint8_t(peer->handle() >> 8);
    daemon.sim()->SetFollowUp(0x0411, {{0x06, 0x03, 0x00, lo, hi}});
    daemon.sim()->SetFollowUp(0x0413, {{0x08, 0x04, 0x00, lo, hi, 0x01}});
    auto st = [&](uint16_t id, const hl::Bytes &req) {
      auto r = c.Request(id, req, seconds(10));
      return r ? r->status() : -1;
    };
    if (st(hl::kEnable, hl::EnableReq()) != 0 ||
        st(hl::kMdepCfg, hl::MdepCfgReq(0, hl::kSource, {{0x1004, apdu, apdu, "ECG"}})) != 0)
      return false;
    auto r = c.Request(hl::kRegister, hl::RegisterReq(1), seconds(10));
    auto reg = r ? hl::ParseRegisterRsp(r->payload) : std::nullopt;
    if (!reg || reg->status != 0)
      return false;
    if (st(hl::kOpen, hl::OpenReq(reg->app_handle, kPeer, kPeerCtrlPsm, 2,
                                  uint8_t(reg->mdep_ids[0]), hl::kCfgReliable)) != 0 ||
        !mcap->WaitControl(seconds(20)) ||
        !mcap->AcceptCreate(McapPeer::DataMode(3, 1000), seconds(10)))
      return false;
    auto ch = mcap->WaitData(seconds(10));
    auto open = c.WaitEvent(hl::kOpenEvt, seconds(10));
    auto e = open ? hl::ParseOpen(open->payload) : std::nullopt;
    if (!ch || !e || e->status != 0)
      return false;
    cid = *ch;
    return sock.Connect(hl::HlSocket::Path(daemon.dir(), e->uipc_channel));
  }
};

void BM_HlFramesWrittenAhead(benchmark::State &state) {
  const uint16_t size = uint16_t(state.range(0));
  const int kFrames = 2000;
  Setup s;
  if (!s.Start(size)) {
    state.SkipWithError("set-up failed (is 127.0.0.1:54321 free?)");
    return;
  }
  hl::Bytes frame = hl::HlSocket::Frame(hl::Bytes(size, 0x5A));
  double secs = 0, delivered = 0;
  for (auto _ : state) {
    auto t0 = steady_clock::now();
    std::thread writer([&] {
      for (int i = 0; i < kFrames; i++)
        s.sock.Send(frame);
    });
    int got = 0;
    while (got < kFrames && s.c.WaitEvent(hl::kSendDataCfmEvt, seconds(10)))
      got++;
    writer.join();
    secs += duration<double>(steady_clock::now() - t0).count();
    if (got != kFrames) {
      state.SkipWithError(("confirmations missing: " + std::to_string(got)).c_str());
      return;
    }
    /* The confirmations come as frames enter the data channel; the peer's receipt follows. */
    for (int i = 0; i < kFrames; i++) {
      if (!s.peer->WaitSdu(s.cid, seconds(60))) {
        state.SkipWithError(("frames lost: " + std::to_string(i)).c_str());
        return;
      }
    }
    delivered += duration<double>(steady_clock::now() - t0).count();
  }
  state.counters["delivered_per_s"] = kFrames * double(state.iterations()) / delivered;
  state.counters["frames_per_s"] = kFrames * double(state.iterations()) / secs;
}
BENCHMARK(BM_HlFramesWrittenAhead)->Arg(1024)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HlFrameLatency(benchmark::State &state) {
  const uint16_t size = uint16_t(state.range(0));
  const int kFrames = 1000;
  Setup s;
  if (!s.Start(size)) {
    state.SkipWithError("set-up failed (is 127.0.0.1:54321 free?)");
    return;
  }
  hl::Bytes frame = hl::HlSocket::Frame(hl::Bytes(size, 0xA5));
  std::vector<double> lat;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; i++) {
      auto t0 = steady_clock::now();
      if (!s.sock.Send(frame) || !s.c.WaitEvent(hl::kSendDataCfmEvt, seconds(10)) ||
          !s.peer->WaitSdu(s.cid, seconds(10))) {
        state.SkipWithError("a frame was lost");
        return;
      }
      lat.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
    }
  }
  std::sort(lat.begin(), lat.end());
  state.counters["median_us"] = lat[lat.size() / 2];
  state.counters["p99_us"] = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
  state.counters["frames_per_s"] = 1e6 * double(lat.size()) /
                                   std::max(1.0, [&] {
                                     double t = 0;
                                     for (double l : lat)
                                       t += l;
                                     return t;
                                   }());
}
BENCHMARK(BM_HlFrameLatency)->Arg(1024)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
