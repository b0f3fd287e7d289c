/* Health data frames through the real daemon: a client writes frames on the data socket of a
 * reliable data channel, the daemon sends each as one APDU to the simulator's MCAP peer, which
 * acknowledges every I-frame at once. One frame is in flight per channel, so every frame pays
 * the task hops (socket thread, server task, stack task and back); the goal is at least 1,000
 * frames/s of 1 KB. Reported: frames/s with the client writing ahead (2000 frames of 1 KB, 200
 * of 8 KB), with the frames confirmed as failed (1515 with a status: the channel congested, or
 * no buffer for the frame while L2CAP holds earlier ones; the client would send them again) and
 * the rate of frames delivered; and the median and 99th percentile of one frame's time from the
 * client's write to its send confirmation when the client waits for each. The client reads its
 * confirmations as a client must: one it left unread would fill the control socket. Every frame
 * confirmed with success is checked to have reached the peer, in order, and no other frame.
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
    daemon.sim()->CompletePowerModes(peer->handle());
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

/* A frame's payload: its number in the first four bytes, then a pattern of it. */
hl::Bytes Numbered(uint16_t size, uint32_t n) {
  hl::Bytes b(size);
  for (size_t i = 0; i < size; i++)
    b[i] = i < 4 ? uint8_t(n >> (8 * i)) : uint8_t(n + i);
  return b;
}

/* The client writes every frame at once; the confirmations come in the order of the frames.
 * Every frame confirmed with success must reach the peer, in order, and no other frame may. */
void BM_HlFramesWrittenAhead(benchmark::State &state) {
  const uint16_t size = uint16_t(state.range(0));
  const int frames = int(state.range(1));
  Setup s;
  if (!s.Start(size)) {
    state.SkipWithError("set-up failed (is 127.0.0.1:54321 free?)");
    return;
  }
  double secs = 0, delivered = 0;
  int failed = 0, sent = 0;
  for (auto _ : state) {
    auto t0 = steady_clock::now();
    std::thread writer([&] {
      for (int i = 0; i < frames; i++)
        s.sock.SendFrame(Numbered(size, uint32_t(i)));
    });
    std::vector<int> confirmed;
    for (int i = 0; i < frames; i++) {
      auto m = s.c.WaitEvent(hl::kSendDataCfmEvt, seconds(30));
      auto cfm = m ? hl::ParseSendCfm(m->payload) : std::nullopt;
      if (!cfm)
        break;
      if (cfm->status == 0)
        confirmed.push_back(i);
      else
        failed++;
    }
    writer.join();
    secs += duration<double>(steady_clock::now() - t0).count();
    if (int(confirmed.size()) + failed != frames) {
      state.SkipWithError(
          ("confirmations missing after " + std::to_string(confirmed.size() + size_t(failed)))
              .c_str());
      return;
    }
    for (size_t k = 0; k < confirmed.size(); k++) {
      auto sdu = s.peer->WaitSdu(s.cid, seconds(60));
      if (!sdu) {
        state.SkipWithError(("confirmed frames lost: " + std::to_string(k) + " of " +
                             std::to_string(confirmed.size()) + " received")
                                .c_str());
        return;
      }
      if (*sdu != Numbered(size, uint32_t(confirmed[k]))) {
        state.SkipWithError(("frame " + std::to_string(confirmed[k]) + " out of order").c_str());
        return;
      }
    }
    delivered += duration<double>(steady_clock::now() - t0).count();
    sent += int(confirmed.size());
    if (s.peer->WaitSdu(s.cid, milliseconds(200))) {
      state.SkipWithError("a frame confirmed as failed reached the peer");
      return;
    }
  }
  /* Counters print in name order: the rate of frames written ahead comes last. */
  state.counters["delivered_per_s"] = sent / delivered;
  state.counters["failed"] = failed;
  state.counters["frames_per_s"] = frames * double(state.iterations()) / secs;
}
BENCHMARK(BM_HlFramesWrittenAhead)
    ->Args({1024, 2000})
    ->Args({8192, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
      auto m = s.sock.Send(frame) ? s.c.WaitEvent(hl::kSendDataCfmEvt, seconds(10)) : std::nullopt;
      auto cfm = m ? hl::ParseSendCfm(m->payload) : std::nullopt;
      if (!cfm || cfm->status != 0) {
        state.SkipWithError(("frame " + std::to_string(i) +
                             " not confirmed: " + std::to_string(cfm ? cfm->status : -1))
                                .c_str());
        return;
      }
      if (!s.peer->WaitSdu(s.cid, seconds(10))) {
        state.SkipWithError(("confirmed frame " + std::to_string(i) + " lost").c_str());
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
