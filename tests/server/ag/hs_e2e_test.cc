// The hands-free unit end to end: the real daemon against the controller simulator (run in a
// private network namespace: it uses 127.0.0.1:54321), a control client playing the car kit's
// application and the AT peer playing the phone's gateway: requests 1100-1110, the unit's
// records as the gateway reads them, the service-level connection, results, the command queue,
// codec negotiation and the voice link the gateway asks for, and the loss of the link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "at_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "voice_e2e.h"

using namespace zivo::test;
using namespace zivo::test::voice;
using namespace std::chrono_literals;
namespace sdp = zivo::sdp;

namespace {

constexpr uint16_t kDeregister = 1103, kCommand = 1107, kHsAudioOpen = 1108, kCiev = 1110;
constexpr uint16_t kCloseEvt = 1112, kHsAudioOpenEvt = 1114, kHsAudioCloseEvt = 1115,
                   kCievEvt = 1117, kErrorEvt = 1134, kHsBcsEvt = 1135;
constexpr uint16_t kHsScoHandle = 0x0101;

CtlBytes CommandReq(uint8_t code, uint16_t num, const std::string &str = "") {
  CtlBytes p(260, 0);
  p[0] = 1;
  p[2] = code;
  if (str.empty()) {
    p[4] = uint8_t(num);
    p[5] = uint8_t(num >> 8);
  } else {
    std::memcpy(&p[4], str.data(), str.size());
  }
  return p;
}

std::string Str(const CtlBytes &val) {
  return std::string(reinterpret_cast<const char *>(&val[2]));
}

class HsE2e : public ::testing::Test {
 protected:
  // The daemon with the module enabled; the gateway's link up when `peer` is given.
  void Start(bool enhanced = true) {
    if (!enhanced) {
      Bytes cmds(64, 0xFF);
      cmds[29] &= uint8_t(~0x18);
      cmds.insert(cmds.begin(), 0x00);
      sim_.SetReturnParams(0x1002, cmds);
    }
    ASSERT_TRUE(sim_.Start());
    Daemon::Options o;
    o.start_sim = false;
    o.connectable = true;
    o.args = {"-b", "hs.cap"};
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    ASSERT_TRUE(c_.Connect(d_.socket_path()));
    auto r = c_.Request(kHsEnable);
    ASSERT_TRUE(r) << d_.trace();
    ASSERT_EQ(r->status(), 0);
    l2_ = std::make_unique<L2capPeer>(sim_);
    ASSERT_TRUE(l2_->ConnectIncoming());
  }
  CtlBytes Register(uint32_t services, uint16_t features, uint8_t route) {
    auto r = c_.Request(kHsRegister, HsRegisterReq(services, features, route));
    EXPECT_TRUE(r && r->status() == 0);
    auto e = c_.WaitEvent(kHsRegisterEvt);
    EXPECT_TRUE(e) << d_.trace();
    return e ? e->payload : CtlBytes{};
  }
  // A gateway of this version connects to the unit's hands-free channel.
  void Connect(AtPeer::Record record) {
    record.gateway = true;
    peer_ = std::make_unique<AtPeer>(*l2_, record);
    auto rec = peer_->SearchDaemon(0x111E);
    ASSERT_TRUE(rec) << d_.trace();
    ASSERT_TRUE(peer_->Connect(AtPeer::Scn(*rec))) << d_.trace();
    auto open = c_.WaitEvent(kHsOpenEvt);
    ASSERT_TRUE(open) << d_.trace();
    ASSERT_EQ(open->payload.size(), 20u);
    EXPECT_EQ(U16(open->payload, 0), 1);
    EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), open->payload.begin() + 2));
    EXPECT_EQ(U16(open->payload, 8), 0);
    EXPECT_EQ(open->payload[12], 22);
    EXPECT_EQ(open->payload[16], 0) << "the gateway initiated";
  }
  // Answers the SLC commands up to the last one.
  std::vector<std::string> Slc(const std::string &last = "AT+CMEE=1") {
    auto seen = peer_->Serve([&](const std::string &c) { return c == last; }, 30s);
    EXPECT_TRUE(c_.WaitEvent(kHsConnEvt)) << d_.trace();
    return seen;
  }

  CtrlSim sim_;
  Daemon d_;
  ControlClient c_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<AtPeer> peer_;
};

TEST_F(HsE2e, RegistrationRecordsAndRefusals) {
  Start();
  EXPECT_EQ(Register(kHsp | kHfp, 0x0196, 1), (CtlBytes{0, 0, 1, 0, 9, 0}));
  AtPeer reader(*l2_);
  auto hf = reader.SearchDaemon(0x111E);
  ASSERT_TRUE(hf);
  const sdp::Element *cls = sdp::FindAttr(*hf, 0x0001);
  ASSERT_TRUE(cls && cls->children.size() == 2);
  EXPECT_EQ(cls->children[0].UintValue(), 0x111Eu);
  EXPECT_EQ(cls->children[1].UintValue(), 0x1203u);
  const sdp::Element *prof = sdp::FindAttr(*hf, 0x0009);
  ASSERT_TRUE(prof && prof->children.size() == 1 && prof->children[0].children.size() == 2);
  EXPECT_EQ(prof->children[0].children[0].UintValue(), 0x111Eu);
  EXPECT_EQ(prof->children[0].children[1].UintValue(), 0x0107u);
  const sdp::Element *feat = sdp::FindAttr(*hf, 0x0311);
  ASSERT_TRUE(feat);
  EXPECT_EQ(feat->value, (Bytes{0x00, 0x36}));
  const sdp::Element *name = sdp::FindAttr(*hf, 0x0100);
  ASSERT_TRUE(name);
  EXPECT_EQ(std::string(name->value.begin(), name->value.end()), std::string("Car kit", 8));

  auto hs = reader.SearchDaemon(0x1108);
  ASSERT_TRUE(hs);
  cls = sdp::FindAttr(*hs, 0x0001);
  ASSERT_TRUE(cls && cls->children.size() == 3);
  EXPECT_EQ(cls->children[0].UintValue(), 0x1108u);
  EXPECT_EQ(cls->children[1].UintValue(), 0x1131u);
  EXPECT_EQ(cls->children[2].UintValue(), 0x1203u);
  prof = sdp::FindAttr(*hs, 0x0009);
  ASSERT_TRUE(prof && prof->children.size() == 1);
  EXPECT_EQ(prof->children[0].children[0].UintValue(), 0x1108u);
  EXPECT_EQ(prof->children[0].children[1].UintValue(), 0x0102u);
  const sdp::Element *vol = sdp::FindAttr(*hs, 0x0302);
  ASSERT_TRUE(vol);
  EXPECT_EQ(vol->value, (Bytes{1}));
  EXPECT_NE(AtPeer::Scn(*hf), 0);
  EXPECT_NE(AtPeer::Scn(*hs), 0);
  EXPECT_NE(AtPeer::Scn(*hf), AtPeer::Scn(*hs));

  // The module serves one registration: a second and a third are refused.
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(Register(kHfp, 0, 0), (CtlBytes{209, 0, 255, 0, 255, 0}));
  auto r = c_.Request(kDeregister, {1, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
  r = c_.WaitReply(kDeregister);
  ASSERT_TRUE(r) << "confirmed by the service";
  EXPECT_EQ(r->status(), 0);
  r = c_.Request(kCiev, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 202);
  EXPECT_EQ(Register(kHfp, 0, 0), (CtlBytes{0, 0, 1, 0, 255, 0}));

  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  r = other.Request(kHsEnable);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 203);
  r = other.Request(1105, {1, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 205);
}

/* An owner leaves with its registration (or, once registered, its deregistration) under way;
 * another client enables at once, retrying while the module is being released. The new owner
 * gets its own enable reply and registration, never the departed owner's registration or
 * deregistration; its disable ends its session. Many rounds, so that the race shows on a loaded
 * machine. */
TEST_F(HsE2e, OwnerEnablingAfterAnOwnerLeftHearsOnlyItsOwnSession) {
  Start();
  ASSERT_EQ(c_.Request(1101)->status(), 0);
  ControlClient b;
  ASSERT_TRUE(b.Connect(d_.socket_path()));
  auto enable = [&](ControlClient &c) {
    std::optional<ControlMsg> r;
    for (int i = 0; i < 1000 && (!r || r->status() == 203); i++)
      r = c.Request(kHsEnable);
    return r;
  };
  for (int round = 0; round < 24; round++) {
    {
      ControlClient a;
      ASSERT_TRUE(a.Connect(d_.socket_path()));
      auto r = enable(a);
      ASSERT_TRUE(r && r->status() == 0) << round << d_.trace();
      ASSERT_TRUE(a.Send(kHsRegister, HsRegisterReq(kHfp, 0, 0)));
      if (round % 2 == 1) {
        ASSERT_TRUE(a.WaitEvent(kHsRegisterEvt)) << round;
        ASSERT_TRUE(a.Send(kDeregister, {1, 0}));
      }
    }
    auto r = enable(b);
    ASSERT_TRUE(r && r->status() == 0) << round << d_.trace();
    ASSERT_EQ(b.Request(kHsRegister, HsRegisterReq(kHfp, 0, 0))->status(), 0) << round;
    auto e = b.WaitEvent(kHsRegisterEvt);
    ASSERT_TRUE(e) << round;
    EXPECT_EQ(e->payload, (CtlBytes{0, 0, 1, 0, 255, 0})) << round;
    ASSERT_EQ(b.Request(1101)->status(), 0) << round;
    for (auto &m : b.pending())
      ADD_FAILURE() << "round " << round << ": message " << (m.id & 0x3FFF) << " not asked for";
    ASSERT_TRUE(b.pending().empty());
  }
}

TEST_F(HsE2e, ServiceLevelConnectionResultsQueueAndLinkLoss) {
  Start();
  Register(kHfp, 0x0196, 0);
  AtPeer::Record gw;
  gw.features = 0x0601;
  Connect(gw);
  peer_->Script("+BRSF", "\r\n+BRSF: 1537\r\n\r\nOK\r\n");
  peer_->Script("+CHLD=?", "\r\nERROR\r\n");
  auto seen = Slc();
  const std::vector<std::string> want = {
      "AT+BRSF=406", "AT+BAC=1,2",  "AT+CIND=?", "AT+CIND?",    "AT+CMER=3,0,0,1",
      "AT+CHLD=?",   "AT+BIND=1,2", "AT+BIND=?", "AT+BIND?",    "AT+VGM=7",
      "AT+VGS=9",    "AT+CLIP=1",   "AT+CCWA=1", "AT+COPS=3,0", "AT+CMEE=1"};
  EXPECT_EQ(seen, want);
  // The unit searched the gateway's record as an acceptor.
  EXPECT_EQ(peer_->last_search_uuids(), (std::vector<uint32_t>{0x111F}));
  EXPECT_EQ(peer_->last_search_attrs(), (std::vector<uint16_t>{0x0001, 0x0009, 0x0311}));

  // Results become events; the codec choice is answered by the server at once.
  ASSERT_TRUE(peer_->SendRaw("\r\n+CIEV: 2,1\r\n"));
  auto ciev = c_.WaitEvent(kCievEvt);
  ASSERT_TRUE(ciev);
  ASSERT_EQ(ciev->payload.size(), 260u);
  EXPECT_EQ(Str(ciev->payload), " 2,1");
  ASSERT_TRUE(peer_->SendRaw("\r\n+BCS: 3\r\n"));
  EXPECT_EQ(peer_->NextCommand(), "AT+BCS=2");
  auto bcs = c_.WaitEvent(kHsBcsEvt);
  ASSERT_TRUE(bcs);
  EXPECT_EQ(U16(bcs->payload, 258), 3);
  ASSERT_TRUE(peer_->SendRaw("\r\nOK\r\n"));

  // A dial string with a CR is refused; the queue waits 5 s for a silent gateway.
  auto r = c_.Request(kCommand, CommandReq(11, 0, "123\rATA"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  peer_->Script("+CLCC", "");
  ASSERT_EQ(c_.Request(kCommand, CommandReq(17, 0))->status(), 0);
  ASSERT_EQ(c_.Request(kCommand, CommandReq(10, 0))->status(), 0);
  EXPECT_EQ(peer_->NextCommand(), "AT+CLCC");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(peer_->NextCommand(7s), "AT+CNUM");
  auto waited = std::chrono::steady_clock::now() - t0;
  /* The stack's timer counts whole seconds and t0 is taken after the command was read, so a
   * loaded machine sees a little under 5 s. */
  EXPECT_GE(waited, 4000ms);
  EXPECT_LE(waited, 6000ms);
  auto err = c_.WaitEvent(kErrorEvt);
  ASSERT_TRUE(err);
  EXPECT_EQ(U16(err->payload, 258), 17);

  // Supervision time-out: the loss, then the close.
  ASSERT_TRUE(l2_->DropLink(0x08));
  auto lost = c_.WaitEvent(kCloseEvt);
  ASSERT_TRUE(lost) << d_.trace();
  EXPECT_EQ(lost->payload, (CtlBytes{1, 0, 2, 0}));
  auto closed = c_.WaitEvent(kCloseEvt);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->payload, (CtlBytes{1, 0, 1, 0}));
  voice::CheckCapture(d_, "hs.cap");
}

// The gateway negotiates the codec and asks for the link; the unit accepts it.
class HsAudioE2e : public HsE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(HsAudioE2e, GatewayChoosesMsbcAndOpensTheLink) {
  const bool enhanced = GetParam();
  Start(enhanced);
  Register(kHfp, 0x0080, 0);
  AtPeer::Record gw;
  gw.features = 0x0200;
  Connect(gw);
  peer_->Script("+BRSF", "\r\n+BRSF: 512\r\n\r\nOK\r\n");
  Slc();
  ASSERT_EQ(c_.Request(kHsAudioOpen, {1, 0, 0, 0})->status(), 0);
  EXPECT_EQ(peer_->NextCommand(), "AT+BCC");
  ASSERT_TRUE(peer_->SendRaw("\r\nOK\r\n\r\n+BCS: 2\r\n"));
  EXPECT_EQ(peer_->NextCommand(), "AT+BCS=2");
  ASSERT_TRUE(peer_->SendRaw("\r\nOK\r\n"));
  ASSERT_TRUE(c_.WaitEvent(kHsBcsEvt));
  EXPECT_EQ(sim_.CountCommands(kEnhSetupSync) + sim_.CountCommands(kSetupSync), 0u);

  ASSERT_TRUE(sim_.SendEvent(0x04, ConnRequest(l2_->addr(), 0x02)));
  if (enhanced) {
    auto acc = sim_.WaitCommand(kEnhAcceptSync, 5s);
    ASSERT_TRUE(acc) << d_.trace();
    EnhSetup e = ParseEnh(acc->params(), 6);
    EXPECT_EQ(e.tx_coding, 5);
    EXPECT_EQ(e.in_bw, 32000u);
    EXPECT_EQ(e.out_bw, 32000u);
    EXPECT_EQ(e.latency, 13);
    EXPECT_EQ(e.packet_types, 0x0388);
    EXPECT_EQ(sim_.CountCommands(kWbsCodec), 0u);
  } else {
    auto wbs = sim_.WaitCommand(kWbsCodec, 5s);
    ASSERT_TRUE(wbs) << d_.trace();
    EXPECT_EQ(wbs->params(), (Bytes{0x01, 0x02, 0x00}));
    auto voice = sim_.WaitCommand(kWriteVoice, 5s);
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->params(), (Bytes{0x63, 0x00}));
    auto acc = sim_.WaitCommand(kAcceptSync, 5s);
    ASSERT_TRUE(acc);
    EXPECT_LT(voice->seq, acc->seq);
  }
  ASSERT_TRUE(sim_.SendSyncConnComplete(0, kHsScoHandle, l2_->addr(), 0x02, 0x03));
  auto open = c_.WaitEvent(kHsAudioOpenEvt);
  ASSERT_TRUE(open) << d_.trace();
  EXPECT_EQ(open->payload, (CtlBytes{1, 0, 0, 0}));

  // A second request while the audio is open is refused.
  ASSERT_TRUE(sim_.SendEvent(0x04, ConnRequest(l2_->addr(), 0x02)));
  auto rej = sim_.WaitCommand(kRejectSync, 5s);
  ASSERT_TRUE(rej) << d_.trace();
  EXPECT_EQ(rej->params().back(), 0x0D);

  size_t wbs_before = sim_.CountCommands(kWbsCodec);
  size_t voice_before = sim_.CountCommands(kWriteVoice);
  ASSERT_TRUE(sim_.SendEvent(0x05, {0x00, kHsScoHandle & 0xFF, kHsScoHandle >> 8, 0x13}));
  ASSERT_TRUE(c_.WaitEvent(kHsAudioCloseEvt));
  if (!enhanced) {
    ASSERT_TRUE(sim_.WaitCommandCount(kWbsCodec, wbs_before + 1, 5s));
    ASSERT_TRUE(sim_.WaitCommandCount(kWriteVoice, voice_before + 1, 5s));
    std::optional<HciPacket> last_wbs, last_voice;
    for (const auto &p : sim_.ReceivedCommands()) {
      if (p.opcode() == kWbsCodec)
        last_wbs = p;
      if (p.opcode() == kWriteVoice)
        last_voice = p;
    }
    ASSERT_TRUE(last_wbs && last_voice);
    EXPECT_EQ(last_wbs->params(), (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(last_voice->params(), (Bytes{0x60, 0x00}));
  }
}

INSTANTIATE_TEST_SUITE_P(Setup, HsAudioE2e, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Enhanced" : "Legacy"; });

}  // namespace
