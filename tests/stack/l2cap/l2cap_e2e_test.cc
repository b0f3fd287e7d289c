// L2CAP on the real bytes: the daemon against the controller simulator, with the simulator's
// L2CAP peer on the other side of the ACL link. Covers the link set-up (accepting, the
// information exchange, packets that beat their link) and the answers to every signalling
// command, and checks that tshark and btmon find nothing wrong in the capture. Uses the
// fixed port: run in a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "btsnoop_capture.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "shell.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

class L2capE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "l2cap.cap"};
    o.connectable = true; /* the peer pages the daemon */
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    peer_ = std::make_unique<L2capPeer>(*daemon_.sim());
  }
  /* Brings the link up and lets the information exchange finish. */
  void LinkUp() {
    ASSERT_TRUE(peer_->ConnectIncoming());
    /* Types 2 and 3 (the peer announces 0x80): the only commands before the test's own. */
    for (int i = 0; i < 2; i++) {
      auto c = peer_->WaitSig(0);
      ASSERT_TRUE(c);
      ASSERT_EQ(kSigInfoReq, c->code);
    }
  }
  /* The next signalling command from the daemon as `code id len data`. */
  Bytes NextSig(uint8_t code = 0) {
    auto c = peer_->WaitSig(code);
    if (!c)
      return {};
    return SigCommand(c->code, c->id, c->data);
  }
  Daemon daemon_;
  std::unique_ptr<L2capPeer> peer_;
};

// An incoming link is accepted; after Connection Complete the daemon asks for the extended
// features with the link's first identifier (2), then for the fixed channels because the mask
// has 0x80. A second incoming link while the first is up is accepted as master (role 0).
TEST_F(L2capE2e, IncomingLinkRunsTheInformationExchange) {
  ASSERT_TRUE(peer_->ConnectIncoming());
  EXPECT_EQ((Bytes{0x0A, 0x02, 0x02, 0x00, 0x02, 0x00}), NextSig(kSigInfoReq));
  EXPECT_EQ((Bytes{0x0A, 0x03, 0x02, 0x00, 0x03, 0x00}), NextSig(kSigInfoReq));

  CtrlSim &sim = *daemon_.sim();
  Bytes req;
  PutBdAddr(req, {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02});
  PutBytes(req, {0x00, 0x00, 0x00, 0x01});
  ASSERT_TRUE(sim.SendEvent(0x04, req));
  ASSERT_TRUE(sim.WaitCommand(0x0409, 5s)); /* the first link's */
  auto acc = sim.WaitCommand(0x0409, 5s);
  ASSERT_TRUE(acc);
  ASSERT_EQ(7u, acc->params().size());
  EXPECT_EQ(0x00, acc->params()[6]);
}

// Without the fixed-channel bit no type-3 request follows.
TEST_F(L2capE2e, NoFixedChannelRequestWithoutTheBit) {
  peer_->SetExtFeatures(0x38);
  ASSERT_TRUE(peer_->ConnectIncoming());
  EXPECT_EQ((Bytes{0x0A, 0x02, 0x02, 0x00, 0x02, 0x00}), NextSig(kSigInfoReq));
  EXPECT_TRUE(peer_->NoSig(kSigInfoReq, 500ms));
}

// A Connection Request that beats the Connection Complete is held and answered after it; a
// PSM nobody registered is refused with result 2.
TEST_F(L2capE2e, EarlyConnectionRequestIsAnsweredAfterTheLinkComesUp) {
  peer_->SetAutoComplete(false);
  ASSERT_TRUE(peer_->RequestConnection());
  ASSERT_TRUE(daemon_.sim()->WaitCommand(0x0409, 5s));
  ASSERT_TRUE(peer_->SendSig(kSigConnReq, 0x11, {0xFF, 0x0E, 0x41, 0x00}));
  EXPECT_TRUE(peer_->NoSig(kSigConnRsp, 300ms));
  ASSERT_TRUE(peer_->SendConnComplete());
  EXPECT_EQ((Bytes{0x03, 0x11, 0x08, 0x00, 0x00, 0x00, 0x41, 0x00, 0x02, 0x00, 0x00, 0x00}),
            NextSig(kSigConnRsp));
}

// Information Requests of each type, an Echo Request with data, an unknown code and a
// Configuration Request for a reserved CID, each answered as a remote stack expects.
TEST_F(L2capE2e, SignallingAnswers) {
  LinkUp();
  struct Case {
    Bytes cmd;
    Bytes answer;
  } cases[] = {
      {SigCommand(0x0A, 0x21, {0x01, 0x00}),
       {0x0B, 0x21, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x9B, 0x06}},
      {SigCommand(0x0A, 0x22, {0x02, 0x00}),
       {0x0B, 0x22, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0xB8, 0x00, 0x00, 0x00}},
      {SigCommand(0x0A, 0x23, {0x03, 0x00}),
       {0x0B, 0x23, 0x0C, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0}},
      {SigCommand(0x0A, 0x24, {0x04, 0x00}), {0x0B, 0x24, 0x04, 0x00, 0x04, 0x00, 0x01, 0x00}},
      {SigCommand(0x08, 0x25, {1, 2, 3, 4, 5}), {0x09, 0x25, 0x00, 0x00}},
      {SigCommand(0x20, 0x26, {}), {0x01, 0x26, 0x02, 0x00, 0x00, 0x00}},
      {SigCommand(0x04, 0x27, {0x05, 0x00, 0x00, 0x00}),
       {0x01, 0x27, 0x06, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00, 0x00}},
      /* Disconnection Request for a channel that does not exist: answered at once. */
      {SigCommand(0x06, 0x28, {0x77, 0x00, 0x41, 0x00}),
       {0x07, 0x28, 0x04, 0x00, 0x77, 0x00, 0x41, 0x00}},
  };
  for (auto &c : cases) {
    ASSERT_TRUE(peer_->SendPdu(1, c.cmd));
    EXPECT_EQ(c.answer, NextSig()) << Hex(c.cmd);
  }
}

// Malformed input: a 673-octet signalling packet is refused with "MTU exceeded" only; a
// command running past the end ends the packet after the commands before it; an L2CAP length
// that does not match the HCI length drops the packet and the next one is handled.
TEST_F(L2capE2e, MalformedSignallingIsRefusedOrDropped) {
  LinkUp();
  Bytes big = SigCommand(0x08, 0x31, Bytes(669, 0x55));
  ASSERT_EQ(673u, big.size());
  ASSERT_TRUE(peer_->SendPdu(1, big));
  EXPECT_EQ((Bytes{0x01, 0x31, 0x04, 0x00, 0x01, 0x00, 0xA0, 0x02}), NextSig());

  Bytes two = SigCommand(0x08, 0x32, {});
  PutBytes(two, {0x08, 0x33, 0x10, 0x00, 0x01});
  ASSERT_TRUE(peer_->SendPdu(1, two));
  EXPECT_EQ((Bytes{0x09, 0x32, 0x00, 0x00}), NextSig());

  Bytes bad = L2capFrame(1, SigCommand(0x08, 0x34, {}));
  bad[0] = 3; /* L2CAP length 3 while the HCI length says 8 */
  ASSERT_TRUE(peer_->SendRawAcl(bad));
  ASSERT_TRUE(peer_->SendPdu(1, SigCommand(0x08, 0x35, {})));
  EXPECT_EQ((Bytes{0x09, 0x35, 0x00, 0x00}), NextSig());
  EXPECT_TRUE(daemon_.WaitTrace("L2CAP - bad length in pkt. Exp: 3  Act: 4"));
}

// The capture of a well-formed run decodes without complaint in two independent decoders.
TEST_F(L2capE2e, CaptureDecodes) {
  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    GTEST_SKIP() << "tshark or btmon missing";
  LinkUp();
  ASSERT_TRUE(peer_->SendPdu(1, SigCommand(0x0A, 0x41, {0x02, 0x00})));
  ASSERT_FALSE(NextSig().empty());
  ASSERT_TRUE(peer_->SendPdu(1, SigCommand(0x02, 0x42, {0x03, 0x00, 0x40, 0x00})));
  ASSERT_FALSE(NextSig().empty());
  ASSERT_TRUE(peer_->SendPdu(1, SigCommand(0x0A, 0x43, {0x03, 0x00})));
  ASSERT_FALSE(NextSig().empty());
  daemon_.Stop();
  std::string cap = daemon_.dir() + "/l2cap.cap";
  std::string ts = Shell("tshark -r " + cap + " 2>&1");
  EXPECT_NE(ts.find("L2CAP"), std::string::npos) << ts;
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;
  std::string bm = Shell("btmon -r " + cap + " 2>&1");
  EXPECT_NE(bm.find("L2CAP: Information Response"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;
}

// Received ACL data are captured piece by piece as read from the line, before L2CAP joins or
// drops them: an Echo Request in two packets (a start and a continuation), then a continuation
// that follows no start, then a packet longer than any buffer the line has for it. The capture
// holds the three packets as sent, in order and each with its own header, and the long one as
// its header, cut short, with the length it announces; both decoders read it without
// complaint; the echo is answered once and the line reads on after the long packet.
TEST_F(L2capE2e, ReceivedAclIsCapturedPieceByPiece) {
  LinkUp();
  CtrlSim &sim = *daemon_.sim();
  const uint16_t h = peer_->handle();
  Bytes echo = L2capFrame(1, SigCommand(0x08, 0x61, {1, 2, 3, 4, 5, 6, 7, 8}));
  Bytes first(echo.begin(), echo.begin() + 6), second(echo.begin() + 6, echo.end());
  Bytes orphan = {0x11, 0x22, 0x33};
  ASSERT_TRUE(sim.SendAcl(h, 2, first));
  ASSERT_TRUE(sim.SendAcl(h, 1, second));
  EXPECT_EQ((Bytes{0x09, 0x61, 0x00, 0x00}), NextSig());
  ASSERT_TRUE(sim.SendAcl(h, 1, orphan));
  const Bytes too_long(5000, 0x5A);
  ASSERT_TRUE(sim.SendAcl(h, 2, too_long));
  /* A last request shows that the orphan was read before the daemon stops. */
  const Bytes info = SigCommand(0x0A, 0x62, {0x02, 0x00});
  ASSERT_TRUE(peer_->SendPdu(1, info));
  EXPECT_EQ(0x0B, NextSig()[0]);
  daemon_.Stop();
  const std::string cap = daemon_.dir() + "/l2cap.cap";

  auto acl = [&](uint8_t pb, const Bytes &data) {
    Bytes pkt = {0x02, uint8_t(h & 0xFF), uint8_t((h >> 8) | pb << 4), uint8_t(data.size()),
                 uint8_t(data.size() >> 8)};
    pkt.insert(pkt.end(), data.begin(), data.end());
    return pkt;
  };
  std::vector<Bytes> received;
  for (const CapturedPacket &p : ReadCapture(cap))
    if (p.received && !p.data.empty() && p.data[0] == 0x02)
      received.push_back(p.data);
  Bytes cut = acl(2, too_long);
  cut.resize(5);
  const std::vector<Bytes> want = {acl(2, first), acl(1, second), acl(1, orphan), cut,
                                   acl(2, L2capFrame(1, info))};
  EXPECT_NE(std::search(received.begin(), received.end(), want.begin(), want.end()), received.end())
      << received.size() << " received ACL records";

  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    GTEST_SKIP() << "tshark or btmon missing";
  /* tshark takes an Echo Response without data (data are optional) for malformed. */
  EXPECT_EQ(TsharkMalformedLines(cap, "!(btl2cap.cmd_code == 0x09)"), "");
  std::string bm = Shell("btmon -r " + cap + " 2>&1");
  EXPECT_NE(bm.find("L2CAP: Echo Request"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  EXPECT_EQ(bm.find("invalid"), std::string::npos) << bm;
}

/* A piece the line cannot hold is lost: the packet it belonged to goes with it, so the piece
 * after it is an orphan, never joined to what came before the loss. */
TEST_F(L2capE2e, AnAclPieceTooLongForTheLineDropsItsPacket) {
  LinkUp();
  CtrlSim &sim = *daemon_.sim();
  const uint16_t h = peer_->handle();
  Bytes echo = L2capFrame(1, SigCommand(0x08, 0x61, {1, 2, 3, 4, 5, 6, 7, 8}));
  Bytes first(echo.begin(), echo.begin() + 6), second(echo.begin() + 6, echo.end());
  for (uint8_t pb : {uint8_t(1), uint8_t(2)}) {
    SCOPED_TRACE(pb == 1 ? "cut continuation" : "cut start");
    ASSERT_TRUE(sim.SendAcl(h, 2, first));
    ASSERT_TRUE(sim.SendAcl(h, pb, Bytes(5000, 0x5A)));
    ASSERT_TRUE(sim.SendAcl(h, 1, second));
    /* The next answer is the information request's, not an echo of a packet with a hole. */
    ASSERT_TRUE(peer_->SendPdu(1, SigCommand(0x0A, uint8_t(0x62 + pb), {0x02, 0x00})));
    Bytes next = NextSig();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(0x0B, next[0]);
  }
}

}  // namespace
