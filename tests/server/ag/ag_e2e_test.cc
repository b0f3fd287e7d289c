// The audio gateway end to end: the real daemon against the controller simulator (run in a
// private network namespace: it uses 127.0.0.1:54321), a control client playing the phone's
// application and the AT peer playing the hands-free unit: requests 1300-1308, the service
// records as the peer reads them, the AT dialogue, codec negotiation and voice links, and the
// voice rings of the HCI route.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "at_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "ring_client.h"
#include "shell.h"
#include "voice_e2e.h"

using namespace zivo::test;
using namespace zivo::test::voice;
using namespace std::chrono_literals;
namespace sdp = zivo::sdp;

namespace {

// Request codes. The deregistration, 1303, has no name here and is sent as kRegister + 1 where a
// test needs it.
constexpr uint16_t kEnable = 1300, kAgDisable = 1301, kRegister = 1302, kOpen = 1304,
                   kAgClose = 1305, kResult = 1306, kAudioOpen = 1307, kAudioClose = 1308;
constexpr uint16_t kOpenEvt = 1309, kAgCloseEvt = 1310, kConnEvt = 1311, kAudioOpenEvt = 1312,
                   kAudioCloseEvt = 1313, kWbsEvt = 1314;
// Events raised by the unit's own AT commands: AT+VGS, AT+CIND?, AT+BAC and AT+BCS, in this order.
// For AT+VGS and AT+BAC the tests read a 16-bit number at byte 260 of the payload.
constexpr uint16_t kSpkEvt = 1315, kCindEvt = 1322, kBacEvt = 1334, kBcsEvt = 1335;
// Handle the simulated controller gives a voice link. The SCO packets, the disconnection event and
// the expected traces must all agree with it.
constexpr uint16_t kScoHandle = 0x0101;

// The order matters: a +CIEV line names an indicator by its place here, counted from 1, so "+CIEV:
// 2,1" sets callsetup to 1. Values for AT+CIND? follow the same order.
const char kCindInfo[] =
    "(\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-3)),(\"signal\",(0-6)),"
    "(\"roam\",(0,1)),(\"battchg\",(0-5)),(\"callheld\",(0-2)),(\"bearer\",(0-7))";

// Builds the fixed 312-byte registration. Numbers go low byte first, so features 0x0235 become
// 0x35, 0x02 at bytes 6 and 7. The two service names start at 8 and 158, and the zero fill pads
// the rest of each field.
CtlBytes RegisterReq(uint16_t features, uint8_t route) {
  CtlBytes p(312, 0);
  p[0] = 0x60;
  p[6] = uint8_t(features);
  p[7] = uint8_t(features >> 8);
  std::strcpy(reinterpret_cast<char *>(&p[8]), "Voice gateway");
  std::strcpy(reinterpret_cast<char *>(&p[158]), "Handsfree gateway");
  p[308] = route;
  return p;
}

// Builds a 276-byte result for handle 1. The text is copied without a terminator and relies on the
// zero fill to end it, so it must stay shorter than the 264 bytes between offset 4 and the number
// at 268.
CtlBytes ResultReq(uint8_t result, const std::string &str, uint16_t num = 0,
                   uint16_t audio_handle = 0) {
  CtlBytes p(276, 0);
  p[0] = 1;
  p[2] = result;
  std::memcpy(&p[4], str.data(), str.size());
  p[268] = uint8_t(num);
  p[269] = uint8_t(num >> 8);
  p[270] = uint8_t(audio_handle);
  p[271] = uint8_t(audio_handle >> 8);
  return p;
}

// Tests call Start, then ConnectPeer, then Slc, stopping at the stage they need. A fatal assertion
// inside a helper ends only that helper, not the test that called it.
class AgE2e : public ::testing::Test {
 protected:
  // enhanced: the controller lists Enhanced Setup Synchronous Connection.
  void Start(uint16_t features, uint8_t route, bool enhanced = true) {
    if (!enhanced) {
      Bytes cmds(64, 0xFF);
      // Clears bits 3 and 4 of octet 29, the enhanced setup and enhanced accept commands. This has
      // to precede the insertion below, which shifts the mask by one byte.
      cmds[29] &= uint8_t(~0x18);
      // The command's return parameters begin with a status byte, here success, ahead of the
      // 64-byte mask.
      cmds.insert(cmds.begin(), 0x00);
      sim_.SetReturnParams(0x1002, cmds);
    }
    ASSERT_TRUE(sim_.Start());
    Daemon::Options o;
    // The fixture runs its own simulator, started above once its replies were in place, so the
    // daemon must use that one.
    o.start_sim = false;
    o.connectable = true;
    o.args = {"-b", "ag.cap"};
    ASSERT_TRUE(d_.Start(o)) << d_.trace();
    ASSERT_TRUE(c_.Connect(d_.socket_path()));
    // The first client to enable the gateway owns it; a later enable from another client is
    // answered with 203.
    auto r = c_.Request(kEnable);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status(), 0);
    r = c_.Request(kRegister, RegisterReq(features, route));
    ASSERT_TRUE(r) << d_.trace();
    // Only the arrival of a reply is checked here. Its content depends on the route, so tests that
    // care compare reg_ themselves.
    reg_ = r->payload;
    l2_ = std::make_unique<L2capPeer>(sim_);
    ASSERT_TRUE(l2_->ConnectIncoming());
    peer_ = std::make_unique<AtPeer>(*l2_);
  }
  // The peer reads the hands-free gateway record and connects to its channel.
  void ConnectPeer() {
    // The channel is taken from the published record instead of being assumed, so each test that
    // connects also depends on the record being readable.
    auto rec = peer_->SearchDaemon(0x111F);
    ASSERT_TRUE(rec) << d_.trace();
    uint8_t scn = AtPeer::Scn(*rec);
    ASSERT_NE(scn, 0);
    ASSERT_TRUE(peer_->Connect(scn)) << d_.trace();
    auto e = c_.WaitEvent(kOpenEvt);
    ASSERT_TRUE(e);
    // Handle at 0, the peer's six address bytes from 2, a 16-bit zero at 8 and the value 6 at byte
    // 10.
    ASSERT_EQ(e->payload.size(), 12u);
    EXPECT_EQ(U16(e->payload, 0), 1);
    EXPECT_TRUE(std::equal(l2_->addr().begin(), l2_->addr().end(), e->payload.begin() + 2));
    EXPECT_EQ(U16(e->payload, 8), 0);
    EXPECT_EQ(e->payload[10], 6);
  }
  // The service-level connection of a hands-free unit with these features and codecs.
  void Slc(uint16_t peer_features, const std::string &bac = "") {
    // The number goes out in decimal, so 0x80, the unit's codec negotiation bit, is sent as
    // AT+BRSF=128. AT+BAC is sent only when a codec list is given. AT+CMER comes last because it
    // completes the connection and brings kConnEvt.
    EXPECT_TRUE(peer_->Send("AT+BRSF=" + std::to_string(peer_features)));
    EXPECT_TRUE(peer_->Expect("OK\r\n"));
    if (!bac.empty()) {
      EXPECT_TRUE(peer_->Send("AT+BAC=" + bac));
      EXPECT_TRUE(peer_->Expect("OK\r\n"));
    }
    EXPECT_TRUE(peer_->Send("AT+CIND=?"));
    EXPECT_TRUE(peer_->Expect("OK\r\n"));
    EXPECT_TRUE(peer_->Send("AT+CMER=3,0,0,1"));
    EXPECT_TRUE(peer_->Expect("\r\nOK\r\n"));
    ASSERT_TRUE(c_.WaitEvent(kConnEvt));
  }
  void CheckCapture() { voice::CheckCapture(d_, "ag.cap"); }

  // Declaration order is also a lifetime rule: members are destroyed in reverse, so peer_ goes
  // before the l2_ it was built on, and l2_ before sim_.
  CtrlSim sim_;
  Daemon d_;
  ControlClient c_;
  CtlBytes reg_;
  std::unique_ptr<L2capPeer> l2_;
  std::unique_ptr<AtPeer> peer_;
};

TEST_F(AgE2e, RegistrationRecordsAndRefusals) {
  // Network (0x20), codec negotiation (0x0200) and bits 0x15.
  Start(0x0235, 1);
  // Three 16-bit words: handle 1, status 0 and 9, the number of the uplink voice ring, which is
  // there because route 1 was asked for.
  ASSERT_EQ(reg_, (CtlBytes{1, 0, 0, 0, 9, 0}));

  auto hf = peer_->SearchDaemon(0x111F);
  ASSERT_TRUE(hf);
  const sdp::Element *cls = sdp::FindAttr(*hf, 0x0001);
  ASSERT_TRUE(cls && cls->children.size() == 2);
  EXPECT_EQ(cls->children[0].UintValue(), 0x111Fu);
  EXPECT_EQ(cls->children[1].UintValue(), 0x1203u);
  // The profile entry names the hands-free class 0x111E, not the gateway's own 0x111F, and 0x0107
  // reads as version 1.7.
  const sdp::Element *prof = sdp::FindAttr(*hf, 0x0009);
  ASSERT_TRUE(prof && prof->children.size() == 1 && prof->children[0].children.size() == 2);
  EXPECT_EQ(prof->children[0].children[0].UintValue(), 0x111Eu);
  EXPECT_EQ(prof->children[0].children[1].UintValue(), 0x0107u);
  const sdp::Element *net = sdp::FindAttr(*hf, 0x0301);
  ASSERT_TRUE(net);
  EXPECT_EQ(net->value, (Bytes{1}));
  // Of the requested 0x0235 the record shows 0x0035, high byte first; the 0x0200 bit does not
  // appear as such.
  const sdp::Element *feat = sdp::FindAttr(*hf, 0x0311);
  ASSERT_TRUE(feat);
  EXPECT_EQ(feat->value, (Bytes{0x00, 0x35}));

  auto hs = peer_->SearchDaemon(0x1112);
  ASSERT_TRUE(hs);
  cls = sdp::FindAttr(*hs, 0x0001);
  ASSERT_TRUE(cls && cls->children.size() == 2);
  EXPECT_EQ(cls->children[0].UintValue(), 0x1112u);
  EXPECT_EQ(cls->children[1].UintValue(), 0x1203u);
  prof = sdp::FindAttr(*hs, 0x0009);
  ASSERT_TRUE(prof && prof->children.size() == 1);
  EXPECT_EQ(prof->children[0].children[0].UintValue(), 0x1108u);
  EXPECT_EQ(prof->children[0].children[1].UintValue(), 0x0102u);
  // The features attribute belongs to the hands-free record alone.
  EXPECT_EQ(sdp::FindAttr(*hs, 0x0311), nullptr);
  EXPECT_NE(AtPeer::Scn(*hf), 0);
  EXPECT_NE(AtPeer::Scn(*hs), 0);
  // An incoming connection is told apart only by its channel, so the two services cannot share
  // one.
  EXPECT_NE(AtPeer::Scn(*hf), AtPeer::Scn(*hs));

  // A second registration is refused with 204, and the handle and ring words both read 255 instead
  // of usable numbers.
  auto r = c_.Request(kRegister, RegisterReq(0, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, (CtlBytes{255, 0, 204, 0, 255, 0}));

  // Another client finds the module owned.
  ControlClient other_client;
  ASSERT_TRUE(other_client.Connect(d_.socket_path()));
  r = other_client.Request(kEnable);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 203);

  CtlBytes open(16, 0);
  const uint8_t other[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x77};
  std::memcpy(open.data(), other, 6);
  // Byte 6 holds the handle. No registration has handle 2, which gives 200.
  open[6] = 2;
  open[12] = 0x40;
  r = c_.Request(kOpen, open);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  open[6] = 1;
  r = c_.Request(kOpen, open);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
  // The same open again, after the first was accepted, gets 1004.
  r = c_.Request(kOpen, open);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 1004);
}

// A close of the registered handle with no unit connected is answered: its event comes at
// once with a failure, and the next request, the owner's disable, is served.
TEST_F(AgE2e, ACloseWithNothingOpenIsAnsweredAndWedgesNothing) {
  Start(0x0100, 0);
  auto r = c_.Request(kAgClose, CtlBytes{1, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
  auto closed = c_.WaitEvent(kAgCloseEvt);
  ASSERT_TRUE(closed) << d_.trace();
  ASSERT_EQ(closed->payload.size(), 4u);
  EXPECT_EQ(U16(closed->payload, 0), 1);
  // The reply's status 0 only means the request was taken; the failure, 1003, is in the event's
  // second word.
  EXPECT_EQ(U16(closed->payload, 2), 1003);
  r = c_.Request(kAgDisable);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
}

TEST_F(AgE2e, AtDialogueResultsAndRinging) {
  Start(0x0100, 0);
  ConnectPeer();
  // The features registered as 0x0100 are reported in decimal, 256.
  EXPECT_EQ(peer_->Exchange("AT+BRSF=0"), "\r\n+BRSF: 256\r\n\r\nOK\r\n");
  EXPECT_EQ(peer_->Exchange("AT+CIND=?"),
            std::string("\r\n+CIND: ") + kCindInfo + "\r\n\r\nOK\r\n");

  // Sent without waiting for an answer: the daemon hands this query to the client, and the unit
  // sees nothing until result 3 supplies the values.
  ASSERT_TRUE(peer_->Send("AT+CIND?"));
  ASSERT_TRUE(c_.WaitEvent(kCindEvt));
  // In kCindInfo's order this means service 1, signal 4 and battery 5, with the other indicators
  // at 0.
  auto r = c_.Request(kResult, ResultReq(3, "0,0,1,4,0,5,0,0"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 0);
  EXPECT_TRUE(peer_->Expect("\r\n+CIND: 0,0,1,4,0,5,0,0\r\n\r\nOK\r\n"));

  EXPECT_EQ(peer_->Exchange("AT+CMER=3,0,0,1"), "\r\nOK\r\n");
  auto conn = c_.WaitEvent(kConnEvt);
  ASSERT_TRUE(conn);
  ASSERT_EQ(conn->payload.size(), 20u);
  EXPECT_EQ(U16(conn->payload, 0), 1);
  EXPECT_EQ(conn->payload[12], 0x40);
  EXPECT_EQ(U16(conn->payload, 16), 0);

  EXPECT_EQ(peer_->Exchange("at+vgs=5"), "\r\nOK\r\n");
  auto spk = c_.WaitEvent(kSpkEvt);
  ASSERT_TRUE(spk);
  EXPECT_EQ(U16(spk->payload, 260), 5);
  // Gains run from 0 to 15, so 16 is refused. The refusal is a plain ERROR until AT+CMEE=1 turns
  // on numbered errors.
  EXPECT_EQ(peer_->Exchange("AT+VGS=16"), "\r\nERROR\r\n");
  EXPECT_EQ(peer_->Exchange("AT+CMEE=1"), "\r\nOK\r\n");
  EXPECT_EQ(peer_->Exchange("AT+VGS=16"), "\r\n+CME ERROR: 4\r\n");
  // Builds 21 fields, the first 1 plus twenty more, against eight indicators.
  std::string bia = "AT+BIA=1";
  for (int i = 0; i < 20; i++)
    bia += ",1";
  EXPECT_EQ(peer_->Exchange(bia), "\r\n+CME ERROR: 21\r\n");
  EXPECT_EQ(peer_->Exchange("AT", 500ms), "");

  // Without this the caller's number would not follow RING, as caller identification has to be
  // enabled by the unit.
  EXPECT_EQ(peer_->Exchange("AT+CLIP=1"), "\r\nOK\r\n");
  ASSERT_TRUE(c_.Request(kResult, ResultReq(11, "\"5551234\"", 129)));
  const std::string ring = "\r\n+CIEV: 2,1\r\n\r\nRING\r\n\r\n+CLIP: \"5551234\",129\r\n";
  EXPECT_TRUE(peer_->Expect(ring));
  // The next ring must come from the daemon's own timer, with no new request from the client and
  // no repeated +CIEV. The window is wide because the clock starts when the first ring is read,
  // not when it was sent.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(peer_->Expect("\r\nRING\r\n\r\n+CLIP: \"5551234\",129\r\n", 6s));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 3s);
  EXPECT_LE(waited, 5500ms);

  // Result 12 answers the call: call goes to 1, callsetup returns to 0, and the silence that
  // follows shows the repeated ringing has ended.
  ASSERT_TRUE(c_.Request(kResult, ResultReq(12, "", 0, 0)));
  EXPECT_TRUE(peer_->Expect("\r\n+CIEV: 1,1\r\n\r\n+CIEV: 2,0\r\n"));
  EXPECT_TRUE(peer_->Quiet(5s));
  CheckCapture();
}

TEST_F(AgE2e, SilentPeerGetsTheServiceLevelConnectionAfterFiveSeconds) {
  Start(0, 0);
  ConnectPeer();
  // The peer sends no AT command at all, so only the daemon's timer can bring this event. The
  // clock starts after the open event was received, hence the margin on both sides of five
  // seconds.
  auto t0 = std::chrono::steady_clock::now();
  auto conn = c_.WaitEvent(kConnEvt, 8s);
  ASSERT_TRUE(conn);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 3500ms);
  EXPECT_LE(waited, 6500ms);
}

TEST_F(AgE2e, PeerVoiceLinkBeforeTheServiceLevelConnectionIsRejected) {
  Start(0, 0);
  ConnectPeer();
  // A Connection Request event with link type 0x02, an eSCO link. The daemon must answer it with
  // 0x042A, Reject Synchronous Connection Request.
  ASSERT_TRUE(sim_.SendEvent(0x04, ConnRequest(l2_->addr(), 0x02)));
  auto cmd = sim_.WaitCommand(0x042A, 5s);
  ASSERT_TRUE(cmd) << d_.trace();
  Bytes want;
  PutBdAddr(want, l2_->addr());
  // Reason 0x0D, rejected for limited resources, follows the six address bytes.
  want.push_back(0x0D);
  EXPECT_EQ(cmd->params(), want);
}

TEST_F(AgE2e, MsbcFallsBackToT1ThenCvsd) {
  Start(0x0200, 0);
  ConnectPeer();
  Slc(0x80, "1,2");
  auto bac = c_.WaitEvent(kBacEvt);
  ASSERT_TRUE(bac);
  EXPECT_EQ(U16(bac->payload, 260), 2);
  auto wbs = c_.WaitEvent(kWbsEvt);
  ASSERT_TRUE(wbs);
  EXPECT_EQ(wbs->payload, (CtlBytes{0, 0, 0, 0}));

  // The payload is the handle, low byte first, and then the route. Codec 2 (mSBC) is proposed with
  // +BCS, and the setup command goes out only after the unit has confirmed it.
  ASSERT_TRUE(c_.Request(kAudioOpen, {1, 0, 0}));
  EXPECT_TRUE(peer_->Expect("\r\n+BCS: 2\r\n"));
  EXPECT_EQ(peer_->Exchange("AT+BCS=2"), "\r\nOK\r\n");
  ASSERT_TRUE(c_.WaitEvent(kBcsEvt));
  auto cmd = sim_.WaitCommand(kEnhSetupSync, 5s);
  ASSERT_TRUE(cmd) << d_.trace();
  EnhSetup e = ParseEnh(cmd->params());
  // Coding 5 is mSBC, and a latency of 13 marks the T2 settings; the retry below uses T1, with 8.
  // Path 1 keeps the voice data off the HCI route.
  EXPECT_EQ(e.tx_coding, 5);
  EXPECT_EQ(e.latency, 13);
  EXPECT_EQ(e.in_path, 1);
  EXPECT_EQ(e.out_path, 1);

  // Status 0x1A fails the attempt, so no handle is given. The simulator does not complete setups
  // by itself here; each outcome is sent by the test.
  ASSERT_TRUE(sim_.SendSyncConnComplete(0x1A, 0, l2_->addr()));
  cmd = sim_.WaitCommand(kEnhSetupSync, 5s);
  ASSERT_TRUE(cmd) << d_.trace();
  e = ParseEnh(cmd->params());
  EXPECT_EQ(e.tx_coding, 5);
  EXPECT_EQ(e.latency, 8);
  // T1 is still mSBC, so the codec must not be negotiated again.
  EXPECT_EQ(peer_->Take(200ms).find("+BCS"), std::string::npos);

  // The second failure gives up mSBC. Codec 1 (CVSD) is a change, so it needs a fresh +BCS
  // exchange before the third setup, which uses coding 2 and latency 12.
  ASSERT_TRUE(sim_.SendSyncConnComplete(0x1A, 0, l2_->addr()));
  EXPECT_TRUE(peer_->Expect("\r\n+BCS: 1\r\n"));
  EXPECT_EQ(peer_->Exchange("AT+BCS=1"), "\r\nOK\r\n");
  cmd = sim_.WaitCommand(kEnhSetupSync, 5s);
  ASSERT_TRUE(cmd) << d_.trace();
  e = ParseEnh(cmd->params());
  EXPECT_EQ(e.tx_coding, 2);
  EXPECT_EQ(e.latency, 12);
  ASSERT_TRUE(sim_.SendSyncConnComplete(0, kScoHandle, l2_->addr()));
  auto open = c_.WaitEvent(kAudioOpenEvt);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->payload, (CtlBytes{1, 0, 0, 0}));
}

TEST_F(AgE2e, UnansweredCodecChoiceClosesTheAudioAfterThreeSeconds) {
  Start(0x0200, 0);
  ConnectPeer();
  Slc(0x80, "1,2");
  ASSERT_TRUE(c_.WaitEvent(kWbsEvt));
  ASSERT_TRUE(c_.Request(kAudioOpen, {1, 0, 0}));
  EXPECT_TRUE(peer_->Expect("\r\n+BCS: 2\r\n"));
  // The unit deliberately leaves +BCS unanswered. The client gets a close event for audio that
  // never opened, and no setup command may reach the controller.
  auto t0 = std::chrono::steady_clock::now();
  auto closed = c_.WaitEvent(kAudioCloseEvt, 6s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->payload, (CtlBytes{1, 0, 0, 0}));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 2s);
  EXPECT_LE(waited, 4500ms);
  EXPECT_EQ(sim_.CountCommands(kEnhSetupSync), 0u);
}

TEST_F(AgE2e, LegacySetupWritesCodecAndVoiceSettings) {
  // The last argument removes the enhanced commands from the controller's list, which forces the
  // older setup command.
  Start(0x0200, 0, false);
  ConnectPeer();
  Slc(0x80, "1,2");
  ASSERT_TRUE(c_.WaitEvent(kWbsEvt));
  ASSERT_TRUE(c_.Request(kAudioOpen, {1, 0, 0}));
  EXPECT_TRUE(peer_->Expect("\r\n+BCS: 2\r\n"));
  EXPECT_EQ(peer_->Exchange("AT+BCS=2"), "\r\nOK\r\n");
  auto wbs = sim_.WaitCommand(kWbsCodec, 5s);
  ASSERT_TRUE(wbs) << d_.trace();
  EXPECT_EQ(wbs->params(), (Bytes{0x01, 0x02, 0x00}));
  auto voice = sim_.WaitCommand(kWriteVoice, 5s);
  ASSERT_TRUE(voice);
  // The low two bits of the voice setting select the air coding: 3 in 0x0063 is transparent data,
  // as mSBC needs, and 0 in 0x0060 further down is CVSD.
  EXPECT_EQ(voice->params(), (Bytes{0x63, 0x00}));
  auto setup = sim_.WaitCommand(kSetupSync, 5s);
  ASSERT_TRUE(setup);
  // Waiting for the commands one after another does not prove their order, so the sequence numbers
  // are compared.
  EXPECT_LT(wbs->seq, setup->seq);
  EXPECT_LT(voice->seq, setup->seq);
  EXPECT_EQ(sim_.CountCommands(kEnhSetupSync), 0u);

  // Two failures: T1, then CVSD after +BCS: 1.
  ASSERT_TRUE(sim_.SendSyncConnComplete(0x1A, 0, l2_->addr()));
  ASSERT_TRUE(sim_.WaitCommand(kSetupSync, 5s));
  ASSERT_TRUE(sim_.SendSyncConnComplete(0x1A, 0, l2_->addr()));
  EXPECT_TRUE(peer_->Expect("\r\n+BCS: 1\r\n"));
  EXPECT_EQ(peer_->Exchange("AT+BCS=1"), "\r\nOK\r\n");
  setup = sim_.WaitCommand(kSetupSync, 5s);
  ASSERT_TRUE(setup);
  // The last voice setting before the CVSD link.
  std::optional<HciPacket> last;
  // The setting may have been written more than once, so the whole history is scanned and the last
  // write before the third setup is kept.
  for (const auto &p : sim_.ReceivedCommands())
    if (p.opcode() == kWriteVoice && p.seq < setup->seq)
      last = p;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->params(), (Bytes{0x60, 0x00}));
}

// A client that takes the voice rings' locks and keeps them stalls no one: the deregistration
// that closes the rings is answered, and the server answers another client's ping meanwhile,
// each within a second.
TEST_F(AgE2e, RingLockHolderStallsNeitherTheDeregistrationNorTheServer) {
  Start(0, 1);
  ASSERT_GE(reg_.size(), 5u);
  ASSERT_EQ(reg_[4], 9) << "the voice rings are open";
  std::string prefix = d_.dir() + "/";
  chtest::RingClient rx, tx;
  // Ring 10 carries voice from the daemon to the client and ring 9 from the client to the daemon.
  ASSERT_TRUE(rx.Attach(prefix, 10, 2401));
  ASSERT_TRUE(tx.Attach(prefix, 9, 2401));
  ASSERT_TRUE(tx.Hold());
  ASSERT_TRUE(rx.Hold());
  ControlClient other;
  ASSERT_TRUE(other.Connect(d_.socket_path()));
  // Request 1303 for the handle taken from the registration reply. Both locks are still held while
  // this reply and the ping are awaited.
  ASSERT_TRUE(c_.Send(kRegister + 1, {reg_[0], reg_[1]}));
  auto deregistered = c_.WaitReply(kRegister + 1, 1s);
  auto pong = other.Request(1, CtlBytes(996, 0x5A), 1s);
  // The locks are released before the results are judged, so a failed assertion cannot leave the
  // test with the rings still held.
  tx.Release();
  rx.Release();
  tx.Detach();
  rx.Detach();
  ASSERT_TRUE(deregistered) << d_.trace();
  EXPECT_EQ(deregistered->status(), 0);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->status(), 0);
}

class AgVoiceE2e : public AgE2e {
 protected:
  // Opens a voice link on the given route. Neither side offers codec negotiation, so the setup
  // command comes without a +BCS exchange. The parsed command stays in setup_ for the tests to
  // check the paths.
  void OpenVoice(uint8_t route) {
    Start(0, route);
    ConnectPeer();
    Slc(0);
    ASSERT_TRUE(c_.Request(kAudioOpen, {1, 0, route}));
    auto cmd = sim_.WaitCommand(kEnhSetupSync, 5s);
    ASSERT_TRUE(cmd) << d_.trace();
    setup_ = ParseEnh(cmd->params());
    ASSERT_TRUE(sim_.SendSyncConnComplete(0, kScoHandle, l2_->addr()));
    ASSERT_TRUE(c_.WaitEvent(kAudioOpenEvt));
  }
  // Voice packets the daemon sent so far.
  std::vector<Bytes> Uplink(size_t count, std::chrono::milliseconds timeout = 3s) {
    // Polls until at least count packets have arrived since the start, then returns the whole
    // list. On a timeout the list is shorter, so callers check its size.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<HciPacket> sco;
    while ((sco = sim_.ReceivedSco()).size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    std::vector<Bytes> out;
    for (const auto &p : sco)
      out.push_back(p.bytes);
    return out;
  }
  EnhSetup setup_;
};

TEST_F(AgVoiceE2e, HciRouteCarriesVoiceThroughTheRings) {
  OpenVoice(1);
  EXPECT_EQ(setup_.in_path, 0);
  EXPECT_EQ(setup_.out_path, 0);
  std::string prefix = d_.dir() + "/";
  chtest::RingClient rx, tx;
  ASSERT_TRUE(rx.Attach(prefix, 10, 2401));
  ASSERT_TRUE(tx.Attach(prefix, 9, 2401));

  Bytes expect_up;
  // Four rounds of 60 bytes fill one 240-byte voice packet. Each round writes uplink data before
  // sending the downlink packet, so the ring is not empty when the daemon comes to read it. The
  // two patterns differ by 0x40, which would expose voice looped back or mixed up.
  for (int i = 0; i < 4; i++) {
    Bytes up(60), down(60);
    for (int k = 0; k < 60; k++) {
      up[k] = uint8_t(0x40 + i * 60 + k);
      down[k] = uint8_t(i * 60 + k);
    }
    ASSERT_EQ(tx.Write(up.data(), 60), 60u);
    expect_up.insert(expect_up.end(), up.begin(), up.end());
    ASSERT_TRUE(sim_.SendSco(kScoHandle, down));
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (rx.Available() < 60 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    Bytes got(60);
    ASSERT_EQ(rx.Read(got.data(), 60), 60u);
    EXPECT_EQ(got, down);
  }
  auto sco = Uplink(1);
  ASSERT_EQ(sco.size(), 1u) << d_.trace();
  // Two bytes of handle, one of length and 240 of voice.
  ASSERT_EQ(sco[0].size(), 243u);
  EXPECT_EQ(sco[0][0], kScoHandle & 0xFF);
  EXPECT_EQ(sco[0][2], 240);
  EXPECT_EQ(Bytes(sco[0].begin() + 3, sco[0].end()), expect_up);

  // A silent client: silence goes out, and the underrun is traced.
  for (int i = 0; i < 4; i++)
    ASSERT_TRUE(sim_.SendSco(kScoHandle, Bytes(60, 0x11)));
  // Uplink counts from the start of the link, so 2 means one new packet.
  sco = Uplink(2);
  ASSERT_EQ(sco.size(), 2u);
  EXPECT_EQ(Bytes(sco[1].begin() + 3, sco[1].end()), Bytes(240, 0));
  EXPECT_TRUE(d_.WaitTrace("warning zivo_sco_data_cback underrun"));

  // A client that holds the uplink ring's lock stalls nobody: the daemon gives up on it.
  ASSERT_TRUE(tx.Hold());
  for (int i = 0; i < 4; i++)
    ASSERT_TRUE(sim_.SendSco(kScoHandle, Bytes(60, 0x22)));
  // The held lock leads to the same zero-filled packet as an empty ring, but with its own trace.
  sco = Uplink(3);
  tx.Release();
  ASSERT_EQ(sco.size(), 3u);
  EXPECT_EQ(Bytes(sco[2].begin() + 3, sco[2].end()), Bytes(240, 0));
  EXPECT_TRUE(d_.WaitTrace("ring lock held"));
  rx.Detach();
  tx.Detach();

  // The transport's SCO routing follows the link, with its handle.
  EXPECT_TRUE(d_.WaitTrace("Received USERIAL_OP_SCO_UP ioctl, sco handle 0x0101"));
  ASSERT_TRUE(c_.Request(kAudioClose, {1, 0}));
  ASSERT_TRUE(sim_.WaitCommand(0x0406, 5s));
  // The simulator does not finish the disconnection by itself. This event gives success, the
  // handle and reason 0x16, closed by the local host, and the client's close event depends on it.
  ASSERT_TRUE(sim_.SendEvent(0x05, {0x00, kScoHandle & 0xFF, kScoHandle >> 8, 0x16}));
  ASSERT_TRUE(c_.WaitEvent(kAudioCloseEvt));
  EXPECT_TRUE(d_.WaitTrace("Received USERIAL_OP_SCO_DOWN ioctl, sco handle 0x0101"));
}

TEST_F(AgVoiceE2e, PcmRouteKeepsVoiceOnTheController) {
  OpenVoice(0);
  EXPECT_EQ(setup_.in_path, 1);
  EXPECT_EQ(setup_.out_path, 1);
  // The last word is 255 where route 1 gives 9: no voice ring is opened for this route.
  EXPECT_EQ(reg_, (CtlBytes{1, 0, 0, 0, 255, 0}));
  // Voice data sent over HCI anyway must be neither answered nor passed to the SCO callback. The
  // wait lasts the full second when the test passes.
  ASSERT_TRUE(sim_.SendSco(kScoHandle, Bytes(60, 0x33)));
  EXPECT_TRUE(Uplink(1, 1s).empty());
  EXPECT_EQ(d_.CountTrace("zivo_sco_data_cback"), 0u);
}

}  // namespace
