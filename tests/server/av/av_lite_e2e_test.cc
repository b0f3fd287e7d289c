/* The audio source while the controller's lite stack streams: the real daemon on the
 * controller simulator, which plays the lite stack behind vendor command 0xFC8B and vendor
 * event 0x1A, and a headset (an A2DP sink on the L2CAP peer). The dual-stack mode 2 brings
 * audio routing up; a headset opened meanwhile is handed over to the lite stack; start and
 * stop travel as the lite stack's messages and set and clear the controller's audio route.
 * Uses the fixed port: run in a private network namespace. */
#include <gtest/gtest.h>

#include <memory>

#include "avdt_peer.h"
#include "control_client.h"
#include "ctrl_sim_lite.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kLiteSetConfig = 101;
constexpr size_t kDualStackModeOff = 501;
constexpr uint16_t kLiteEnable = 600, kLiteRegister = 602, kLiteOpen = 604, kLiteStart = 606,
                   kLiteStop = 607;
constexpr uint16_t kLiteOpenEvt = 620, kLiteStartEvt = 625, kLiteStopEvt = 626;
constexpr uint16_t kApp = LiteStackResponder::kAppId, kAvdt = LiteStackResponder::kAvdtId;

/* Request 600 without features; request 602 for an audio stream. */
CtlBytes EnableReq() { return CtlBytes(26, 0); }
CtlBytes RegisterReq() {
  CtlBytes b(130, 0);
  b[0] = 0x40;
  b[2] = 's';
  return b;
}

/* Request 606: 44.1 kHz 16-bit stereo PCM from IPC channel 5, latency 40 ms. */
CtlBytes LiteStartReq() {
  CtlBytes b(28, 0);
  b[0] = 5;
  b[4] = 0x44;
  b[5] = 0xAC;
  b[6] = 2;
  b[8] = 16;
  b[20] = 40;
  b[27] = 5;
  return b;
}

class AvLiteE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.connectable = true;
    /* The controller offers audio routing among its vendor features. */
    o.sim_setup = [](CtrlSim &sim) {
      sim.SetReturnParams(LiteStackResponder::kFeaturesOpcode,
                          LiteStackResponder::RoutingFeatures());
    };
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
  }
  void TearDown() override {
    if (HasFailure() && lite_)
      for (const auto &m : lite_->Messages())
        ADD_FAILURE() << "lite-stack message " << std::hex << m.id << ": " << Hex(m.payload);
    daemon_.Stop();
    lite_.reset();
    sink_.reset();
    peer_.reset();
  }
  int Status(uint16_t id, const CtlBytes &req) {
    auto r = a_.Request(id, req, 10s);
    return r ? r->status() : -1;
  }
  /* Set-configuration with only the dual-stack mode. */
  int Switch(uint8_t mode) {
    CtlBytes cfg(928, 0);
    cfg[1] = 0x04; /* mask 0x400 */
    cfg[4] = 1;    /* enabled */
    cfg[kDualStackModeOff] = mode;
    return Status(kLiteSetConfig, cfg);
  }
  /* The application messages so far, each with its id in front as on the wire. */
  std::vector<Bytes> AppMessages() {
    std::vector<Bytes> out;
    for (Bytes p : lite_->Payloads(kApp)) {
      p.insert(p.begin(), {0x05, 0x90});
      out.push_back(p);
    }
    return out;
  }

  Daemon daemon_;
  ControlClient a_;
  std::unique_ptr<L2capPeer> peer_;
  std::unique_ptr<avdt::Sink> sink_;
  std::unique_ptr<LiteStackResponder> lite_;
};

/* Mode 2 reads the controller's route information. The headset then configures (44.1 kHz
 * SBC) and opens the daemon's stream while the lite stack drives: the stream is handed to the
 * lite stack before the client hears of the open. A start sets the codec and asks the lite
 * stack to start the stream's channel; its answer alone reports 625, after which source 1 is
 * routed to output 1. A stop asks the lite stack to stop the channel; only its answer suspends
 * the headset, whose acceptance reports 626; then the route is cleared. */
TEST_F(AvLiteE2e, ControllerLiteStackStartsAndStopsTheHeadset) {
  ASSERT_EQ(0, Status(kLiteEnable, EnableReq()));
  auto reg = a_.Request(kLiteRegister, RegisterReq(), 10s);
  ASSERT_TRUE(reg && reg->status() == 0);
  peer_ = std::make_unique<L2capPeer>(*daemon_.sim());
  lite_ = std::make_unique<LiteStackResponder>(*daemon_.sim());
  LiteStackResponder::Script script;
  script.app_silent = {11, 13}; /* the stream's start and stop are answered below */
  lite_->SetScript(script);

  ASSERT_EQ(0, Switch(2));
  ASSERT_TRUE(daemon_.sim()->WaitCommand(LiteStackResponder::kRouteInfoOpcode, 10s));

  /* The headset pages the daemon, configures its end point and opens the stream. */
  ASSERT_TRUE(peer_->ConnectIncoming(10s));
  for (int i = 0; i < 2; i++)
    ASSERT_TRUE(peer_->WaitSig(kSigInfoReq));
  sink_ = std::make_unique<avdt::Sink>(*peer_);
  avdt::Peer av(*peer_);
  ASSERT_TRUE(av.Connect(10s));
  auto seps = av.Discover();
  ASSERT_TRUE(seps && seps->size() == 1u);
  uint8_t seid = (*seps)[0].seid;
  /* SBC: 44.1 kHz, joint stereo, 16 blocks, 8 sub-bands, loudness, bit pool 2 to 53. */
  Bytes caps = avdt::Cat(avdt::kCatTransport);
  Bytes codec = avdt::CodecCat(0, 0, {0x21, 0x15, 0x02, 0x35});
  caps.insert(caps.end(), codec.begin(), codec.end());
  auto cfg = av.Command(avdt::kSetConfig, avdt::SetConfig(seid, 1, caps));
  ASSERT_TRUE(cfg && cfg->type == avdt::kAccept);
  auto open = av.Command(avdt::kOpen, avdt::Seid(seid));
  ASSERT_TRUE(open && open->type == avdt::kAccept);
  auto media = peer_->Open(avdt::kPsm);
  ASSERT_TRUE(media);
  uint16_t lcid = peer_->channel(*media)->remote_cid;
  const uint8_t lo = uint8_t(lcid), hi = uint8_t(lcid >> 8);
  auto opened = a_.WaitEvent(kLiteOpenEvt, 20s);
  ASSERT_TRUE(opened) << daemon_.trace();
  EXPECT_EQ(0, opened->status());
  /* The stream went over before 620: its channel and SSRC, then its content protection (none). */
  auto avdt = lite_->Payloads(kAvdt);
  ASSERT_EQ(2u, avdt.size());
  ASSERT_EQ(8u, avdt[0].size());
  EXPECT_EQ((Bytes{8, 1, lo, hi}), Bytes(avdt[0].begin(), avdt[0].begin() + 4));
  EXPECT_EQ((Bytes{10, 1, lo, hi, 0, 0, 0}), avdt[1]);

  /* The headset's MTU (672) less the media header. */
  const uint16_t mtu = 672 - 12;
  ASSERT_EQ(0, Status(kLiteStart, LiteStartReq()));
  ASSERT_TRUE(lite_->WaitPayloads(kApp, 2, 10s));
  auto app = AppMessages();
  ASSERT_EQ(2u, app.size());
  /* The codec as configured, with the encoder's bit pool. */
  ASSERT_EQ(10u, app[0].size());
  EXPECT_EQ((Bytes{0x05, 0x90, 0x13, 0x01, 0x02, 0x03, 0x03, 0x00, 0x00}),
            Bytes(app[0].begin(), app[0].begin() + 9));
  EXPECT_GE(app[0][9], 2);
  EXPECT_LE(app[0][9], 53);
  EXPECT_EQ((Bytes{0x05, 0x90, 0x0B, lo, hi, uint8_t(mtu), uint8_t(mtu >> 8)}), app[1]);
  /* The headset was started over the host's signalling channel. */
  EXPECT_TRUE(sink_->WaitCommand(avdt::kStart, 10s));
  /* Nothing reaches the client before the lite stack has started the stream. */
  EXPECT_FALSE(a_.WaitEvent(kLiteStartEvt, 500ms));
  ASSERT_TRUE(lite_->SendApp({12, lo, hi}));
  auto started = a_.WaitEvent(kLiteStartEvt, 10s);
  ASSERT_TRUE(started);
  EXPECT_EQ(0, started->status());
  ASSERT_TRUE(lite_->WaitPayloads(kApp, 3, 10s));
  EXPECT_EQ((Bytes{0x05, 0x90, 0x17, 0x01, 0x03, 0x01, 0x03, 0xFF, 0x06}), AppMessages()[2]);

  ASSERT_EQ(0, Status(kLiteStop, {1, 5}));
  ASSERT_TRUE(lite_->WaitPayloads(kApp, 4, 10s));
  EXPECT_EQ((Bytes{0x05, 0x90, 0x0D, lo, hi}), AppMessages()[3]);
  /* While the lite stack streams, nothing is reported, suspended or unrouted. */
  EXPECT_FALSE(a_.WaitEvent(kLiteStopEvt, 500ms));
  EXPECT_EQ(4u, lite_->Payloads(kApp).size());
  for (const avdt::Msg &m : sink_->Commands())
    EXPECT_NE(m.sig, avdt::kSuspend);
  ASSERT_TRUE(lite_->SendApp({14, lo, hi}));
  ASSERT_TRUE(sink_->WaitCommand(avdt::kSuspend, 10s));
  auto stopped = a_.WaitEvent(kLiteStopEvt, 10s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->payload, (CtlBytes{0, 0, 0x40, 1, 5, 0}));
  ASSERT_TRUE(lite_->WaitPayloads(kApp, 5, 10s));
  app = AppMessages();
  EXPECT_EQ((Bytes{0x05, 0x90, 0x17, 0x80, 0xFF, 0x80, 0xFF, 0xFF, 0x06}), app[4]);
  /* One stop, one report, one route cleared. */
  EXPECT_FALSE(a_.WaitEvent(kLiteStopEvt, 300ms));
  EXPECT_EQ(5u, lite_->Payloads(kApp).size());
}

}  // namespace
