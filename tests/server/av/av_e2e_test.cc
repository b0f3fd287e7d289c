/* The audio source service end to end: a client enables and registers it (requests 600 and
 * 602), then a sink peer pages the daemon, finds the A2DP source record over SDP and reads the
 * stream end points over AVDTP, byte for byte; tshark and btmon read the capture. Uses the
 * fixed port: run in a private network namespace. */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "avdt_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "sdp_peer.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;
namespace s = zivo::sdp;

namespace {

constexpr uint16_t kEnable = 600, kRegister = 602, kSetConfig = 101;

/* Request 600: security mask, features, and the aptX and SEC codec records. */
CtlBytes EnableReq(uint16_t features, const Bytes &aptx = {}, const Bytes &sec = {}) {
  CtlBytes b(26, 0);
  b[2] = uint8_t(features);
  b[3] = uint8_t(features >> 8);
  std::copy(aptx.begin(), aptx.end(), b.begin() + 4);
  std::copy(sec.begin(), sec.end(), b.begin() + 15);
  return b;
}

/* Request 602: channel, lt_addr and a 128-byte name field. */
CtlBytes RegisterReq(uint8_t channel, const std::string &name) {
  CtlBytes b(130, 0);
  b[0] = channel;
  std::copy(name.begin(), name.end(), b.begin() + 2);
  return b;
}

/* An aptX codec record: id 6 and the element of the codec (vendor 0x4F, codec 1). */
const Bytes kAptx = {6, 0x09, 0x00, 0xFF, 0x4F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x32};
const Bytes kSbcCaps = {0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x3F, 0xF5, 0x02, 0x35};

class AvE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.connectable = true;
    o.args = {"-b", "av.cap"};
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
  }
  int Status(ControlClient &c, uint16_t id, const CtlBytes &req) {
    auto r = c.Request(id, req, 10s);
    return r ? r->status() : -1;
  }
  /* The peer pages the daemon and the information exchange is over. */
  void PeerUp() {
    peer_ = std::make_unique<L2capPeer>(*daemon_.sim());
    ASSERT_TRUE(peer_->ConnectIncoming(10s));
    for (int i = 0; i < 2; i++)
      ASSERT_TRUE(peer_->WaitSig(kSigInfoReq));
  }
  /* Every record of a service class that the daemon's SDP server holds. */
  std::vector<s::Element> Records(uint16_t uuid) {
    auto cid = peer_->Open(0x0001);
    EXPECT_TRUE(cid);
    if (!cid)
      return {};
    EXPECT_TRUE(peer_->SendSdu(*cid, s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(uuid)}), 0xFFFF,
                                                              s::Seq({s::AttrRange(0, 0xFFFF)}),
                                                              s::NoCont())));
    auto rsp = peer_->WaitSdu(*cid);
    EXPECT_TRUE(rsp);
    if (!rsp)
      return {};
    s::AttrRspPiece piece = s::ParseAttrRsp(s::ParsePdu(*rsp));
    EXPECT_TRUE(piece.ok);
    EXPECT_TRUE(piece.cont.empty());
    s::Element lists;
    EXPECT_TRUE(s::ParseWhole(piece.list, &lists));
    peer_->Close(*cid);
    return lists.children;
  }
  std::string Capture() const { return daemon_.dir() + "/av.cap"; }

  Daemon daemon_;
  ControlClient a_, b_;
  std::unique_ptr<L2capPeer> peer_;
};

/* Enabled and registered without features: one A2DP source record, one SBC source end point
 * with the media transport and codec capabilities only; the capture decodes cleanly. */
TEST_F(AvE2e, RegisteredSourceServesItsRecordAndEndPoint) {
  ASSERT_EQ(0, Status(a_, kEnable, EnableReq(0)));
  auto reg = a_.Request(kRegister, RegisterReq(0x40, "a2dp-src"), 10s);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->payload, (CtlBytes{0x00, 0x00, 0x40, 0x41, 0x05, 0x00}));

  PeerUp();
  std::vector<s::Element> recs = Records(0x110A);
  ASSERT_EQ(recs.size(), 1u);
  const s::Element &rec = recs[0];
  const s::Element *classes = s::FindAttr(rec, 0x0001);
  ASSERT_TRUE(classes);
  EXPECT_EQ(classes->value, s::Uuid16(0x110A));
  const s::Element *proto = s::FindAttr(rec, 0x0004);
  ASSERT_TRUE(proto);
  EXPECT_EQ(proto->value, s::Cat({s::Seq({s::Uuid16(0x0100), s::Uint16(0x0019)}),
                                  s::Seq({s::Uuid16(0x0019), s::Uint16(0x0103)})}));
  const s::Element *profile = s::FindAttr(rec, 0x0009);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->value, s::Seq({s::Uuid16(0x110D), s::Uint16(0x0103)}));
  const s::Element *features = s::FindAttr(rec, 0x0311);
  ASSERT_TRUE(features);
  EXPECT_EQ(features->UintValue(), 0x0001u);
  const s::Element *name = s::FindAttr(rec, 0x0100);
  ASSERT_TRUE(name);
  EXPECT_EQ(std::string(name->value.begin(), name->value.begin() + 8), "a2dp-src");
  const s::Element *browse = s::FindAttr(rec, 0x0005);
  ASSERT_TRUE(browse);
  EXPECT_EQ(browse->value, s::Uuid16(0x1002));

  avdt::Peer av(*peer_);
  ASSERT_TRUE(av.Connect(10s));
  auto seps = av.Command(avdt::kDiscover);
  ASSERT_TRUE(seps);
  ASSERT_EQ(seps->type, avdt::kAccept);
  ASSERT_EQ(seps->params.size(), 2u);
  uint8_t seid = seps->params[0] >> 2;
  EXPECT_EQ(seps->params, (Bytes{uint8_t(seid << 2), 0x00}));
  auto caps = av.Command(avdt::kGetCap, avdt::Seid(seid));
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->type, avdt::kAccept);
  EXPECT_EQ(caps->params, kSbcCaps);

  daemon_.Stop();
  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    GTEST_SKIP() << "tshark or btmon missing";
  std::string bad = TsharkMalformedLines(Capture());
  EXPECT_TRUE(bad.empty()) << bad;
  std::string ts = Shell("tshark -r " + Capture() + " 2>&1");
  EXPECT_NE(ts.find("AVDTP"), std::string::npos) << ts;
  std::string bm = Shell("btmon -r " + Capture() + " 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
}

/* Reporting, content protection and delay reporting: the categories the end point offers. */
TEST_F(AvE2e, FeaturesAddTheirCategories) {
  ASSERT_EQ(0, Status(a_, kEnable, EnableReq(0x0424)));
  auto reg = a_.Request(kRegister, RegisterReq(0x40, "src"), 10s);
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->status(), 0);
  PeerUp();
  avdt::Peer av(*peer_);
  ASSERT_TRUE(av.Connect(10s));
  auto seps = av.Discover();
  ASSERT_TRUE(seps);
  ASSERT_EQ(seps->size(), 1u);
  uint8_t seid = (*seps)[0].seid;
  const Bytes with_cp = {0x01, 0x00, 0x02, 0x00, 0x07, 0x06, 0x00, 0x00, 0x3F,
                         0xF5, 0x02, 0x35, 0x04, 0x02, 0x02, 0x00};
  auto caps = av.Command(avdt::kGetCap, avdt::Seid(seid));
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->params, with_cp);
  auto all = av.Command(avdt::kGetAllCap, avdt::Seid(seid));
  ASSERT_TRUE(all);
  Bytes with_delay = with_cp;
  with_delay.insert(with_delay.end(), {0x08, 0x00});
  EXPECT_EQ(all->params, with_delay);
}

/* Who may enable: aptX capabilities unlike the codec's element are refused; valid ones add an
 * end point; a second client finds the service owned; with Bluetooth off the answer is 208. */
TEST_F(AvE2e, EnableRefusalsAndTheAptxEndPoint) {
  ASSERT_TRUE(b_.Connect(daemon_.socket_path()));
  Bytes bad = kAptx;
  bad[4] = 0x50; /* another vendor */
  EXPECT_EQ(709, Status(b_, kEnable, EnableReq(0, bad)));
  ASSERT_EQ(0, Status(a_, kEnable, EnableReq(0, kAptx)));
  EXPECT_EQ(203, Status(b_, kEnable, EnableReq(0)));
  auto reg = a_.Request(kRegister, RegisterReq(0x40, "src"), 10s);
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->status(), 0);

  PeerUp();
  avdt::Peer av(*peer_);
  ASSERT_TRUE(av.Connect(10s));
  auto seps = av.Discover();
  ASSERT_TRUE(seps);
  ASSERT_EQ(seps->size(), 2u);
  auto caps = av.Command(avdt::kGetCap, avdt::Seid((*seps)[1].seid));
  ASSERT_TRUE(caps);
  auto parsed = avdt::ParseCaps(caps->params);
  const avdt::ServiceCap *codec = avdt::FindCap(parsed, avdt::kCatCodec);
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->data, Bytes(kAptx.begin() + 2, kAptx.end()));

  CtlBytes off(928, 0); /* set configuration: Bluetooth off */
  ASSERT_EQ(0, Status(b_, kSetConfig, off));
  ASSERT_TRUE(b_.WaitEvent(1001, 10s));
  EXPECT_EQ(208, Status(b_, kEnable, EnableReq(0)));
}

/* Enabled and registered; the peer pages the daemon, plays a sink with that AVDTP version,
 * opens the signalling channel and configures the daemon's end point, which the daemon
 * accepts; then the daemon has read the sink (SDP, Discover, and the capabilities asked as
 * the version says). Returns the daemon's end point. */
class AvSinkE2e : public AvE2e {
 protected:
  /* The daemon goes first: nothing more reaches the sink's hook. */
  void TearDown() override {
    daemon_.Stop();
    sink_.reset();
  }
  /* The daemon's end point, configured by the peer. */
  uint8_t Configure(uint16_t version) {
    EXPECT_EQ(0, Status(a_, kEnable, EnableReq(0)));
    auto reg = a_.Request(kRegister, RegisterReq(0x40, "src"), 10s);
    EXPECT_TRUE(reg && reg->status() == 0);
    PeerUp();
    avdt::SinkOptions opts;
    opts.avdt_version = version;
    sink_ = std::make_unique<avdt::Sink>(*peer_, opts);
    av_ = std::make_unique<avdt::Peer>(*peer_);
    EXPECT_TRUE(av_->Connect(10s));
    auto seps = av_->Discover();
    EXPECT_TRUE(seps && seps->size() == 1u);
    if (!seps || seps->empty())
      return 0;
    uint8_t seid = (*seps)[0].seid;
    auto cfg = av_->Command(avdt::kSetConfig, avdt::SetConfig(seid, 1, SinkConfig()));
    EXPECT_TRUE(cfg);
    EXPECT_EQ(cfg ? cfg->type : 0xFF, avdt::kAccept);
    /* The daemon reads the peer's sink: SDP, then its end points and their capabilities. */
    EXPECT_TRUE(sink_->WaitCommand(avdt::kDiscover, 10s));
    uint8_t want = version >= 0x0103 ? avdt::kGetAllCap : avdt::kGetCap;
    auto getcap = sink_->WaitCommand(want, 10s);
    EXPECT_TRUE(getcap);
    if (getcap) {
      EXPECT_EQ(getcap->params, avdt::Seid(1));
    }
    for (const avdt::Msg &m : sink_->Commands())
      EXPECT_NE(m.sig, version >= 0x0103 ? avdt::kGetCap : avdt::kGetAllCap);
    std::vector<Bytes> sdp = sink_->SdpRequests();
    EXPECT_EQ(sdp.size(), 1u);
    if (!sdp.empty()) {
      s::ParsedPdu req = s::ParsePdu(sdp[0]);
      const Bytes attrs = {0x35, 0x09, 0x09, 0x00, 0x01, 0x09, 0x00, 0x04, 0x09, 0x00, 0x09};
      const Bytes pattern = s::Seq({s::Uuid16(0x110B)});
      EXPECT_EQ(req.id, 0x06);
      EXPECT_EQ(req.params.size(), pattern.size() + 2 + attrs.size() + 1);
      if (req.params.size() == pattern.size() + 2 + attrs.size() + 1) {
        EXPECT_EQ(Bytes(req.params.begin(), req.params.begin() + pattern.size()), pattern);
        EXPECT_EQ(Bytes(req.params.end() - 1 - attrs.size(), req.params.end() - 1), attrs);
      }
    }
    return seid;
  }
  /* The sink's SBC configuration: 48 kHz, joint stereo, 16 blocks, 8 subbands, loudness,
   * bit pool 2..53; with the media transport, and with content protection when asked. */
  static Bytes SinkConfig(bool protect = false) {
    Bytes caps = avdt::Cat(avdt::kCatTransport);
    if (protect) {
      Bytes cp = avdt::Cat(avdt::kCatProtect, {0x02, 0x00});
      caps.insert(caps.end(), cp.begin(), cp.end());
    }
    Bytes codec = avdt::CodecCat(0, 0, {0x11, 0x15, 0x02, 0x35});
    caps.insert(caps.end(), codec.begin(), codec.end());
    return caps;
  }

  std::unique_ptr<avdt::Sink> sink_;
  std::unique_ptr<avdt::Peer> av_;
};

/* A sink of AVDTP 1.2 is asked for its basic capabilities only. */
TEST_F(AvSinkE2e, OlderSinkIsAskedForItsBasicCapabilities) {
  EXPECT_NE(Configure(0x0102), 0);
}

/* The peer as a sink that initiates: opening and starting sets the link's flush time-out to
 * 120 ms, the suspend that follows (no client streams) clears it; after a close the end point takes a configuration again, and
 * one asking for content protection the end point does not offer is refused with 0x29. The
 * capture decodes cleanly. */
TEST_F(AvSinkE2e, SinkConfiguresOpensStartsSuspendsAndCloses) {
  uint8_t seid = Configure(0x0103);
  ASSERT_NE(seid, 0);
  auto open = av_->Command(avdt::kOpen, avdt::Seid(seid));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->type, avdt::kAccept);
  auto media = peer_->Open(avdt::kPsm);
  ASSERT_TRUE(media);
  uint16_t handle = peer_->handle();
  auto start = av_->Command(avdt::kStart, avdt::Seids({seid}));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->type, avdt::kAccept);
  auto flush = daemon_.sim()->WaitCommand(0x0C28, 10s);
  ASSERT_TRUE(flush);
  EXPECT_EQ(flush->params(), (Bytes{uint8_t(handle), uint8_t(handle >> 8), 0xC0, 0x00}));

  /* No client streams: the daemon suspends the peer's start itself, and the link's flush
   * time-out goes. */
  auto suspend = sink_->WaitCommand(avdt::kSuspend, 10s);
  ASSERT_TRUE(suspend);
  EXPECT_EQ(suspend->params, avdt::Seids({1}));
  flush = daemon_.sim()->WaitCommand(0x0C28, 10s);
  ASSERT_TRUE(flush);
  EXPECT_EQ(flush->params(), (Bytes{uint8_t(handle), uint8_t(handle >> 8), 0x00, 0x00}));

  auto close = av_->Command(avdt::kClose, avdt::Seid(seid));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->type, avdt::kAccept);
  ASSERT_TRUE(peer_->Close(*media));

  auto cp = av_->Command(avdt::kSetConfig, avdt::SetConfig(seid, 1, SinkConfig(true)));
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->type, avdt::kReject);
  EXPECT_EQ(cp->params, (Bytes{avdt::kCatProtect, 0x29}));
  auto again = av_->Command(avdt::kSetConfig, avdt::SetConfig(seid, 1, SinkConfig()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->type, avdt::kAccept);

  sink_.reset();
  daemon_.Stop();
  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    GTEST_SKIP() << "tshark or btmon missing";
  std::string bad = TsharkMalformedLines(Capture());
  EXPECT_TRUE(bad.empty()) << bad;
  std::string bm = Shell("btmon -r " + Capture() + " 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
}

}  // namespace
