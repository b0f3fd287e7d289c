/* The audio source service end to end: a client enables and registers it (requests 600 and
 * 602), then a sink peer pages the daemon, finds the A2DP source record over SDP and reads the
 * stream end points over AVDTP, byte for byte; tshark and btmon read the capture. Uses the
 * fixed port: run in a private network namespace. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "au_file.h"
#include "avdt_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "obex_peer.h"
#include "ring_client.h"
#include "sbc_caps_check.h"
#include "sdp_peer.h"
#include "shell.h"
#include "udrv/uipc_audio.h"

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
    EXPECT_TRUE(peer_->SendSdu(
        *cid, s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(uuid)}), 0xFFFF,
                                      s::Seq({s::AttrRange(0, 0xFFFF)}), s::NoCont())));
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

/* The video stream: its VDP source record, and one video end point however many codecs the
 * call-out offers. */
TEST_F(AvE2e, VideoStreamServesItsRecordAndOneEndPoint) {
  ASSERT_EQ(0, Status(a_, kEnable, EnableReq(0)));
  auto reg = a_.Request(kRegister, RegisterReq(0x80, "vdp-src"), 10s);
  ASSERT_TRUE(reg);
  ASSERT_EQ(0, reg->status());

  PeerUp();
  std::vector<s::Element> recs = Records(0x1303);
  ASSERT_EQ(recs.size(), 1u);
  const s::Element *classes = s::FindAttr(recs[0], 0x0001);
  ASSERT_TRUE(classes);
  EXPECT_EQ(classes->value, s::Uuid16(0x1303));

  avdt::Peer av(*peer_);
  ASSERT_TRUE(av.Connect(10s));
  auto seps = av.Command(avdt::kDiscover);
  ASSERT_TRUE(seps);
  ASSERT_EQ(seps->type, avdt::kAccept);
  ASSERT_EQ(seps->params.size(), 2u);
  EXPECT_EQ(seps->params[1], 0x10); /* video, source */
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
  const Bytes with_cp = {0x01, 0x00, 0x02, 0x00, 0x07, 0x06, 0x00, 0x00,
                         0x3F, 0xF5, 0x02, 0x35, 0x04, 0x02, 0x02, 0x00};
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
 * 120 ms, the suspend that follows (no client streams) clears it; after a close the end point takes
 * a configuration again, and one asking for content protection the end point does not offer is
 * refused with 0x29. The capture decodes cleanly. */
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

/* ---- requests and streaming ---- */

constexpr uint16_t kDisable = 600 + 1, kDeregister = 603, kOpen = 604, kClose = 605, kStart = 606,
                   kStop = 607, kBusyLevel = 614;
constexpr uint16_t kOpenEvt = 620, kCloseEvt = 621, kStartEvt = 625, kStopEvt = 626;

CtlBytes OpenReq(const std::array<uint8_t, 6> &addr, uint8_t handle) {
  CtlBytes b(addr.begin(), addr.end());
  b.insert(b.end(), {handle, 0, 0});
  return b;
}

/* The feeding record of the start request and of event 625: PCM, rate, channels, bits. */
CtlBytes PcmFeeding(uint16_t rate, uint16_t channels, uint8_t bits) {
  CtlBytes b(16, 0);
  b[0] = 5;
  b[4] = uint8_t(rate);
  b[5] = uint8_t(rate >> 8);
  b[6] = uint8_t(channels);
  b[8] = bits;
  return b;
}

/* Request 606: feeding, mode 0, latency, content protection, SCMS-T flag, channel. */
CtlBytes StartReq(uint16_t cp_id = 0, uint8_t uipc_channel = 5, uint32_t latency = 40) {
  CtlBytes b = PcmFeeding(44100, 2, 16);
  b.resize(28, 0);
  for (int i = 0; i < 4; i++)
    b[20 + i] = uint8_t(latency >> (8 * i));
  b[24] = uint8_t(cp_id);
  b[25] = uint8_t(cp_id >> 8);
  b[27] = uipc_channel;
  return b;
}

/* Who may ask what, and when: the statuses of the requests' checks. */
TEST_F(AvE2e, RequestChecksAnswerInOrder) {
  ASSERT_TRUE(b_.Connect(daemon_.socket_path()));
  EXPECT_EQ(700, Status(a_, kDisable, {}));
  ASSERT_EQ(0, Status(a_, kEnable, EnableReq(0)));
  EXPECT_EQ(205, Status(b_, kDisable, {}));
  EXPECT_EQ(209, Status(a_, kDeregister, {0x41}));

  auto bav = a_.Request(kRegister, RegisterReq(0x01, "bav"), 10s);
  ASSERT_TRUE(bav);
  EXPECT_EQ(bav->payload, (CtlBytes{210, 0, 0x01, 0x00, 0xFF, 0x00}));
  EXPECT_TRUE(daemon_.WaitTrace("ZIVO_BAV_INCLUDED not compiled"));
  /* A registration while another is pending is refused in the module's unit test, where
   * nothing can answer the first one in between. */
  auto one = a_.Request(kRegister, RegisterReq(0x40, "one"), 10s);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->payload, (CtlBytes{0x00, 0x00, 0x40, 0x41, 0x05, 0x00}));

  const std::array<uint8_t, 6> nobody = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x77};
  EXPECT_EQ(104, Status(a_, kOpen, OpenReq(nobody, 0x43)));
  EXPECT_EQ(205, Status(b_, kOpen, OpenReq(nobody, 0x41)));
  EXPECT_EQ(703, Status(a_, kClose, {0x41}));
  EXPECT_EQ(210, Status(a_, kStart, StartReq(0, 6)));
  EXPECT_EQ(200, Status(a_, kStart, StartReq(1)));
  EXPECT_EQ(704, Status(a_, kStop, {1, 5}));
  EXPECT_EQ(708, Status(a_, kBusyLevel, {2}));
  EXPECT_EQ(205, Status(b_, kBusyLevel, {2}));
  /* While an open is pending, a start waits its turn (both in one write, so that the start
   * is served before the open can end). */
  CtlBytes both = ControlClient::Frame(kOpen, OpenReq(nobody, 0x41));
  CtlBytes start = ControlClient::Frame(kStart, StartReq());
  both.insert(both.end(), start.begin(), start.end());
  ASSERT_TRUE(a_.SendRaw(both));
  auto opened = a_.WaitReply(kOpen, 10s), refused = a_.WaitReply(kStart, 10s);
  ASSERT_TRUE(opened && refused);
  EXPECT_EQ(opened->status(), 0);
  EXPECT_EQ(refused->status(), 702);
}

/* A handle inside the table that no registration gave names no stream: open, close and
 * deregister are refused with 104 and nothing is left busy, so the next registration is
 * served. */
TEST_F(AvE2e, UnregisteredStreamHandleIsRefused) {
  ASSERT_EQ(0, Status(a_, kEnable, EnableReq(0)));
  auto one = a_.Request(kRegister, RegisterReq(0x40, "one"), 10s);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->payload, (CtlBytes{0x00, 0x00, 0x40, 0x41, 0x05, 0x00}));
  const std::array<uint8_t, 6> nobody = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x77};
  EXPECT_EQ(104, Status(a_, kOpen, OpenReq(nobody, 0x42)));
  EXPECT_EQ(104, Status(a_, kClose, {0x42}));
  EXPECT_EQ(104, Status(a_, kDeregister, {0x42}));
  auto two = a_.Request(kRegister, RegisterReq(0x40, "two"), 10s);
  ASSERT_TRUE(two) << daemon_.trace();
  EXPECT_EQ(two->payload, (CtlBytes{0x00, 0x00, 0x40, 0x42, 0x05, 0x00}));
}

/* An owner leaves with its enable (or, once enabled, a registration) under way; another client
 * enables at once, retrying while the module is held: it gets its own enable reply and
 * registration, never the departed owner's. Many rounds, so that the race shows on a loaded
 * machine. */
TEST_F(AvE2e, OwnerEnablingAfterAnOwnerLeftHearsOnlyItsOwnSession) {
  auto enable = [&](ControlClient &c) {
    std::optional<ControlMsg> r;
    for (int i = 0; i < 1000 && (!r || r->status() == 203); i++)
      r = c.Request(kEnable, EnableReq(0), 10s);
    return r;
  };
  for (int round = 0; round < 24; round++) {
    {
      ControlClient a;
      ASSERT_TRUE(a.Connect(daemon_.socket_path()));
      if (round % 2 == 0) {
        ASSERT_TRUE(a.Send(kEnable, EnableReq(0)));
      } else {
        auto r = enable(a);
        ASSERT_TRUE(r && r->status() == 0) << round;
        ASSERT_TRUE(a.Send(kRegister, RegisterReq(0x40, "departed")));
      }
    }
    auto r = enable(a_);
    ASSERT_TRUE(r && r->status() == 0) << round << daemon_.trace();
    auto reg = a_.Request(kRegister, RegisterReq(0x40, "src"), 10s);
    ASSERT_TRUE(reg) << round;
    EXPECT_EQ(reg->payload, (CtlBytes{0x00, 0x00, 0x40, 0x41, 0x05, 0x00})) << round;
    ASSERT_EQ(0, Status(a_, kDisable, {})) << round;
    for (auto &m : a_.pending())
      ADD_FAILURE() << "round " << round << ": message " << (m.id & 0x3FFF) << " not asked for";
    ASSERT_TRUE(a_.pending().empty());
  }
}

/* A client that takes "rb_av"'s lock and keeps it stalls no one: the disable that closes the
 * ring is answered, and the server answers another client's ping meanwhile, each within a
 * second. */
TEST_F(AvE2e, RingLockHolderStallsNeitherTheDisableNorTheServer) {
  ASSERT_EQ(0, Status(a_, kEnable, EnableReq(0)));
  chtest::RingClient ring;
  ASSERT_TRUE(ring.Attach(daemon_.dir() + "/", 5, UIPC_AV_RB_SIZE));
  ASSERT_TRUE(ring.Hold());
  ASSERT_TRUE(b_.Connect(daemon_.socket_path()));
  ASSERT_TRUE(a_.Send(kDisable, {}));
  auto disabled = a_.WaitReply(kDisable, 1s);
  auto pong = b_.Request(1, CtlBytes(996, 0x5A), 1s);
  ring.Release();
  ring.Detach();
  ASSERT_TRUE(disabled) << daemon_.trace();
  EXPECT_EQ(disabled->status(), 0);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->status(), 0);
}

/* The signal-to-noise ratio of one channel of interleaved stereo against the best-fitting
 * sinusoid of the frequency, over a window: alignment-free, so the codec's delay and the
 * silence before the client's first samples do not count. */
double ToneSnr(const std::vector<int16_t> &pcm, size_t first, size_t n, double freq, double rate) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (size_t i = 0; i < n; i++) {
    double t = 2 * M_PI * freq * double(first + i) / rate;
    double s = std::sin(t), c = std::cos(t), x = pcm[2 * (first + i)];
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x * s;
    xc += x * c;
  }
  double det = ss * cc - sc * sc;
  double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double sig = 0, noise = 0;
  for (size_t i = 0; i < n; i++) {
    double t = 2 * M_PI * freq * double(first + i) / rate;
    double fit = a * std::sin(t) + b * std::cos(t);
    double e = pcm[2 * (first + i)] - fit;
    sig += fit * fit;
    noise += e * e;
  }
  return 10 * std::log10(sig / (noise + 1e-9));
}

/* A sine tone of so many frames of interleaved 16-bit stereo. */
std::vector<int16_t> StereoTone(double freq, unsigned rate, size_t frames, double amplitude) {
  std::vector<int16_t> pcm(2 * frames);
  for (size_t i = 0; i < frames; i++)
    pcm[2 * i] = pcm[2 * i + 1] = int16_t(amplitude * std::sin(2 * M_PI * freq * double(i) / rate));
  return pcm;
}

/* Feeds PCM into the ring "rb_av" as the daemon reads it, topping it up every 5 ms, for at
 * most 20 s; returns the bytes it took. */
size_t FeedRing(chtest::RingClient &ring, const std::vector<int16_t> &pcm) {
  const UINT8 *p = reinterpret_cast<const UINT8 *>(pcm.data());
  size_t off = 0, total = pcm.size() * 2;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (off < total && std::chrono::steady_clock::now() < deadline) {
    UINT32 n = ring.Write(p + off, UINT32(std::min<size_t>(total - off, 4096)));
    off += n;
    if (n == 0)
      std::this_thread::sleep_for(5ms);
  }
  return off;
}

/* The client streams to a sink the daemon opens: a sink peer offering SBC (all modes, bit pool
 * 2 to 53) on the simulator. */
class AvStreamE2e : public AvE2e {
 protected:
  void TearDown() override {
    daemon_.Stop();
    sink_.reset();
  }
  /* The source enabled with these features and registered, a sink of these options on the
   * simulator, opened by the client: the open event's status in *p_status. */
  void OpenSinkOf(const avdt::SinkOptions &opts, uint16_t features, uint16_t *p_status) {
    ASSERT_EQ(0, Status(a_, kEnable, EnableReq(features)));
    auto reg = a_.Request(kRegister, RegisterReq(0x40, "src"), 10s);
    ASSERT_TRUE(reg && reg->status() == 0);
    peer_ = std::make_unique<L2capPeer>(*daemon_.sim());
    peer_->Listen(avdt::kPsm);
    sink_ = std::make_unique<avdt::Sink>(*peer_, opts);
    ASSERT_EQ(0, Status(a_, kOpen, OpenReq(peer_->addr(), 0x41)));
    auto open = a_.WaitEvent(kOpenEvt, 30s);
    ASSERT_TRUE(open) << daemon_.trace();
    *p_status = uint16_t(open->payload[0] | open->payload[1] << 8);
    open_payload_ = open->payload;
  }
  void OpenSink() {
    uint16_t status = 0xFFFF;
    ASSERT_NO_FATAL_FAILURE(OpenSinkOf(avdt::SinkOptions(), 0, &status));
    CtlBytes want = {0, 0, 0x40, 0x41};
    want.insert(want.end(), peer_->addr().begin(), peer_->addr().end());
    want.insert(want.end(), {0, 0, 0, 0});
    EXPECT_EQ(open_payload_, want);
  }
  /* Stops the daemon, the sink first, and reads its capture: FALSE when tshark is missing,
   * else no packet may decode as malformed. */
  bool StopAndCheckCapture() {
    sink_.reset();
    daemon_.Stop();
    if (Shell("which tshark | wc -l").find('1') == std::string::npos)
      return false;
    std::string bad = TsharkMalformedLines(Capture());
    EXPECT_TRUE(bad.empty()) << bad;
    return true;
  }
  std::unique_ptr<avdt::Sink> sink_;
  CtlBytes open_payload_;
};

/* Start, two seconds of a 1 kHz tone fed in real time, pause and close: the media packets are
 * RTP version 2 with payload type 96, consecutive sequence numbers, time stamps moving 128 per
 * frame, payload headers counting their frames, within the peer's MTU; sbcdec hears the tone;
 * tshark decodes the capture without a malformed packet. */
TEST_F(AvStreamE2e, StreamsATone) {
  OpenSink();
  EXPECT_EQ(115, Status(a_, kOpen, OpenReq(peer_->addr(), 0x41)));
  ASSERT_EQ(0, Status(a_, kStart, StartReq()));
  ASSERT_TRUE(sink_->WaitCommand(avdt::kStart, 20s)) << daemon_.trace();
  auto started = a_.WaitEvent(kStartEvt, 20s);
  ASSERT_TRUE(started);
  CtlBytes want = {0, 0, 0x40, 5};
  CtlBytes feeding = PcmFeeding(44100, 2, 16);
  want.insert(want.end(), feeding.begin(), feeding.end());
  want.insert(want.end(), {0, 2, 0, 0});
  EXPECT_EQ(started->payload, want);
  EXPECT_EQ(702, Status(a_, kStart, StartReq()));

  /* Two seconds of the tone, kept flowing as the daemon reads: the ring is topped up every
   * 5 ms, nothing is dropped. */
  chtest::RingClient ring;
  ASSERT_TRUE(ring.Attach(daemon_.dir() + "/", 5, UIPC_AV_RB_SIZE));
  std::vector<int16_t> tone = StereoTone(1000.0, 44100, 2 * 44100, 10000);
  ASSERT_EQ(FeedRing(ring, tone), tone.size() * 2);
  std::this_thread::sleep_for(300ms);
  ring.Detach();

  ASSERT_EQ(0, Status(a_, kStop, {1, 5}));
  ASSERT_TRUE(sink_->WaitCommand(avdt::kSuspend, 10s));
  auto stopped = a_.WaitEvent(kStopEvt, 10s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->payload, (CtlBytes{0, 0, 0x40, 1, 5, 0}));
  ASSERT_EQ(0, Status(a_, kClose, {0x41}));
  ASSERT_TRUE(sink_->WaitCommand(avdt::kClose, 10s));
  auto closed = a_.WaitEvent(kCloseEvt, 10s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->payload, (CtlBytes{0, 0, 0x40, 0x41}));

  std::vector<avdt::MediaPacket> media = sink_->Media();
  ASSERT_GT(media.size(), 100u);
  Bytes sbc;
  for (size_t i = 0; i < media.size(); i++) {
    const avdt::MediaPacket &m = media[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(m.ok);
    EXPECT_LE(m.size, 672u);
    EXPECT_FALSE(m.fragmented);
    size_t frames = 0, off = 0;
    while (off < m.payload.size()) {
      size_t len = avdt::SbcFrameLength(m.payload, off);
      ASSERT_NE(len, 0u);
      off += len;
      frames++;
    }
    EXPECT_EQ(off, m.payload.size());
    EXPECT_EQ(frames, m.frames);
    if (i > 0) {
      EXPECT_EQ(uint16_t(media[i - 1].seq + 1), m.seq);
      /* The time stamp counts the samples sent, this packet's included. */
      EXPECT_EQ(media[i - 1].timestamp + 128u * m.frames, m.timestamp);
    }
    sbc.insert(sbc.end(), m.payload.begin(), m.payload.end());
  }

  std::string in = daemon_.dir() + "/media.sbc", out = daemon_.dir() + "/media.au";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char *>(sbc.data()), std::streamsize(sbc.size()));
  }
  std::string log = Shell("sbcdec -f '" + out + "' '" + in + "' 2>&1");
  std::vector<int16_t> pcm = AuSamples(out);
  ASSERT_GT(pcm.size(), 2u * 44100) << log;
  size_t first = 0;
  while (first < pcm.size() / 2 && std::abs(pcm[2 * first]) < 2000)
    first++;
  ASSERT_LT(first + 2205 + 44100, pcm.size() / 2);
  /* The best of four quarter-second windows: a window that a scheduling stall of this busy
   * machine starved (silence in timer-paced feeding) does not hide how the codec carries the
   * tone; a fault in every packet spoils all four. */
  double best = -100;
  for (size_t w = 0; w < 4; w++)
    best = std::max(best, ToneSnr(pcm, first + 2205 + w * 11025, 11025, 1000.0, 44100.0));
  EXPECT_GT(best, 30.0);

  if (!StopAndCheckCapture())
    GTEST_SKIP() << "tshark missing";
  std::string ts = Shell("tshark -r " + Capture() + " -Y sbc 2>&1 | wc -l");
  EXPECT_GT(std::stoi(ts), 100) << ts;
}

/* ---- the sink choice against sinks that offer part of SBC ---- */

/* A sink of the simulator offering bytes 3 to 6 of an SBC capability (rates and channel
 * modes; blocks, sub-bands and allocation; the bit-pool range), and whether the daemon must
 * decline it (the configuration it streams with is otherwise taken). */
struct SinkOffer {
  const char *name;
  Bytes sbc;
  bool declined;
};
void PrintTo(const SinkOffer &o, std::ostream *os) {
  *os << o.name;
}

/* The SBC codec capability of a configuration message's parameters (after `skip` SEID
 * bytes): its bytes 3 to 6, empty when there is none. */
Bytes ConfiguredSbc(const Bytes &params, size_t skip) {
  if (params.size() < skip)
    return {};
  bool ok = false;
  auto caps = avdt::ParseCaps(Bytes(params.begin() + long(skip), params.end()), &ok);
  const avdt::ServiceCap *codec = avdt::FindCap(caps, avdt::kCatCodec);
  if (!ok || codec == nullptr || codec->data.size() != 6 || codec->data[1] != 0)
    return {};
  return Bytes(codec->data.begin() + 2, codec->data.end());
}

class AvSinkChoiceE2e : public AvStreamE2e, public ::testing::WithParamInterface<SinkOffer> {};

/* The client opens the sink: every Set Configuration and Reconfigure the daemon sends names
 * only values the sink offered, or the sink is declined (the open fails, nothing configured).
 * A taken sink streams 48 kHz PCM: every SBC frame on the air, as tshark reads it and as the
 * sink parses it, lies within the configuration's bit pools. tshark decodes the capture with
 * nothing malformed. */
TEST_P(AvSinkChoiceE2e, ConfigurationNamesOnlyOfferedValues) {
  const SinkOffer &offer = GetParam();
  avdt::SinkOptions opts;
  opts.caps = avdt::Cat(avdt::kCatTransport);
  Bytes codec = avdt::CodecCat(0, 0, offer.sbc);
  opts.caps.insert(opts.caps.end(), codec.begin(), codec.end());
  uint16_t open_status = 0xFFFF;
  ASSERT_NO_FATAL_FAILURE(OpenSinkOf(opts, 0, &open_status));

  Bytes configured;
  for (const avdt::Msg &m : sink_->Commands()) {
    if (m.sig != avdt::kSetConfig && m.sig != avdt::kReconfig)
      continue;
    Bytes cfg = ConfiguredSbc(m.params, m.sig == avdt::kSetConfig ? 2 : 1);
    ASSERT_EQ(cfg.size(), 4u);
    EXPECT_TRUE(SbcConfigWithinCaps(cfg.data(), offer.sbc.data()))
        << std::hex << int(cfg[0]) << " " << int(cfg[1]) << " " << std::dec << int(cfg[2]) << ".."
        << int(cfg[3]);
    configured = cfg;
  }
  if (offer.declined) {
    EXPECT_NE(open_status, 0);
    EXPECT_TRUE(configured.empty());
  } else {
    ASSERT_EQ(open_status, 0);
    ASSERT_EQ(configured.size(), 4u);
  }

  if (open_status == 0 && !configured.empty()) {
    CtlBytes start = PcmFeeding(48000, 2, 16);
    start.resize(28, 0);
    start[20] = 40; /* latency */
    start[27] = 5;  /* the ring */
    ASSERT_EQ(0, Status(a_, kStart, start));
    ASSERT_TRUE(sink_->WaitCommand(avdt::kStart, 20s)) << daemon_.trace();
    ASSERT_TRUE(a_.WaitEvent(kStartEvt, 20s));
    for (const avdt::Msg &m : sink_->Commands()) {
      if (m.sig == avdt::kReconfig)
        configured = ConfiguredSbc(m.params, 1);
    }
    chtest::RingClient ring;
    ASSERT_TRUE(ring.Attach(daemon_.dir() + "/", 5, UIPC_AV_RB_SIZE));
    FeedRing(ring, StereoTone(440.0, 48000, 48000 / 2, 8000));
    EXPECT_TRUE(sink_->WaitMedia(10, 20s));
    ring.Detach();
    ASSERT_EQ(0, Status(a_, kClose, {0x41}));
    ASSERT_TRUE(a_.WaitEvent(kCloseEvt, 10s));
    size_t frames = 0;
    for (const avdt::MediaPacket &m : sink_->Media()) {
      for (size_t pos = 0; pos < m.payload.size();) {
        size_t len = avdt::SbcFrameLength(m.payload, pos);
        ASSERT_NE(len, 0u);
        EXPECT_GE(m.payload[pos + 2], configured[2]);
        EXPECT_LE(m.payload[pos + 2], configured[3]);
        pos += len;
        frames++;
      }
    }
    EXPECT_GT(frames, 0u);
  }

  if (!StopAndCheckCapture())
    GTEST_SKIP() << "tshark missing";
  if (!configured.empty()) {
    auto rows = TsharkFields(Capture(), "sbc", {"sbc.bitpool"});
    size_t seen = 0;
    for (const TsharkRow &r : rows)
      for (const std::string &v : r[0])
        for (size_t a = 0; a < v.size();) {
          size_t b = v.find(',', a);
          int pool = std::stoi(v.substr(a, b == std::string::npos ? std::string::npos : b - a));
          EXPECT_GE(pool, configured[2]);
          EXPECT_LE(pool, configured[3]);
          seen++;
          a = b == std::string::npos ? v.size() : b + 1;
        }
    EXPECT_GT(seen, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sinks, AvSinkChoiceE2e,
                         ::testing::Values(SinkOffer{"rate44k1only", {0x2F, 0xFF, 2, 53}, true},
                                           SinkOffer{"monoonly", {0xF8, 0xFF, 2, 53}, true},
                                           SinkOffer{"subbands4only", {0xFF, 0xFB, 2, 53}, true},
                                           SinkOffer{"bitpool54to64", {0xFF, 0xFF, 54, 64}, true},
                                           SinkOffer{"bitpool40to64", {0xFF, 0xFF, 40, 64}, false}),
                         [](const ::testing::TestParamInfo<SinkOffer> &i) {
                           return std::string(i.param.name);
                         });

/* With delay reporting enabled (feature 0x0400), a sink of two SBC end points of which only
 * the second lists delay reporting: the daemon configures the first without delay reporting.
 * tshark decodes the capture with nothing malformed. */
TEST_F(AvStreamE2e, DelayReportingOnlyWhereTheEndPointListsIt) {
  avdt::SinkOptions opts;
  opts.seps = {{1, false, 0, 1}, {2, false, 0, 1}};
  Bytes delay = avdt::Cat(avdt::kCatDelay);
  opts.seid_caps[2] = opts.caps;
  opts.seid_caps[2].insert(opts.seid_caps[2].end(), delay.begin(), delay.end());
  uint16_t open_status = 0xFFFF;
  ASSERT_NO_FATAL_FAILURE(OpenSinkOf(opts, 0x0400, &open_status));
  EXPECT_EQ(open_status, 0);
  std::vector<avdt::Msg> set;
  for (const avdt::Msg &m : sink_->Commands())
    if (m.sig == avdt::kSetConfig)
      set.push_back(m);
  ASSERT_EQ(set.size(), 1u);
  ASSERT_GE(set[0].params.size(), 2u);
  EXPECT_EQ(set[0].params[0] >> 2, 1); /* the first end point */
  auto caps = avdt::ParseCaps(Bytes(set[0].params.begin() + 2, set[0].params.end()));
  EXPECT_NE(avdt::FindCap(caps, avdt::kCatCodec), nullptr);
  EXPECT_EQ(avdt::FindCap(caps, avdt::kCatDelay), nullptr);

  if (!StopAndCheckCapture())
    GTEST_SKIP() << "tshark missing";
}

/* Cover art: enabled with the audio source (features target and cover art), the remote
 * controller finds the cover-art PSM in the target record, connects over a channel in enhanced
 * retransmission mode with the cover-art target, reads the imaging capabilities (answered
 * without the client) and gets an image that the client names with request 618. */
TEST_F(AvE2e, CoverArtServesCapabilitiesAndAnImage) {
  ASSERT_EQ(0, Status(a_, kEnable, EnableReq(0x4001)));
  auto reg = a_.Request(kRegister, RegisterReq(0x40, "src"), 10s);
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->status(), 0);
  ASSERT_EQ(0, Status(a_, 615, CtlBytes(16, 0)));
  std::string folder = daemon_.dir() + "/cover-art";
  mkdir(folder.c_str(), 0700);
  Bytes img(12000);
  for (size_t i = 0; i < img.size(); i++)
    img[i] = uint8_t(i * 13);
  {
    std::ofstream f(folder + "/c.jpg", std::ios::binary);
    f.write(reinterpret_cast<const char *>(img.data()), std::streamsize(img.size()));
  }
  PeerUp();
  std::vector<s::Element> recs = Records(0x110C);
  ASSERT_EQ(recs.size(), 1u);
  const s::Element *add = s::FindAttr(recs[0], 0x000D);
  ASSERT_TRUE(add);
  // the additional protocol list that leads to OBEX: {{L2CAP, PSM}, {OBEX}}
  uint16_t psm = 0;
  for (const s::Element &list : add->children) {
    if (list.children.size() == 2 && list.children[0].children.size() == 2 &&
        !list.children[1].children.empty() && list.children[1].children[0].UintValue() == 0x0008)
      psm = uint16_t(list.children[0].children[1].UintValue());
  }
  ASSERT_NE(psm, 0);
  L2capPeer::Mode ertm;
  ertm.mode = 3;
  ertm.mps = 1000;
  peer_->SetMode(psm, ertm);
  auto cid = peer_->Open(psm, 10s);
  ASSERT_TRUE(cid);
  const Bytes target = {0x71, 0x63, 0xDD, 0x54, 0x4A, 0x7E, 0x11, 0xE2,
                        0xB4, 0x7C, 0x00, 0x50, 0xC2, 0x49, 0x00, 0x48};
  obxpeer::Client client(600); /* within the channel's default MTU */
  ASSERT_TRUE(peer_->SendSdu(*cid, client.Connect({obxpeer::HdrBytes(obxpeer::kTarget, target)})));
  auto rsp = peer_->WaitSdu(*cid, 10s);
  ASSERT_TRUE(rsp);
  obxpeer::Parsed con = obxpeer::Parse(*rsp, obxpeer::Kind::kConnect);
  EXPECT_EQ(con.code, obxpeer::kOk);
  ASSERT_NE(con.Find(obxpeer::kWho), nullptr);
  EXPECT_EQ(con.Find(obxpeer::kWho)->value, target);
  client.OnConnectRsp(*rsp);

  auto type = [](const std::string &t) {
    Bytes v(t.begin(), t.end());
    v.push_back(0);
    return obxpeer::HdrBytes(obxpeer::kType, v);
  };
  ASSERT_TRUE(peer_->SendSdu(*cid, client.Get(true, {type("x-bt/img-capabilities")})));
  rsp = peer_->WaitSdu(*cid, 10s);
  ASSERT_TRUE(rsp);
  obxpeer::Parsed caps = obxpeer::Parse(*rsp);
  EXPECT_EQ(caps.code, obxpeer::kOk);
  ASSERT_NE(caps.Find(obxpeer::kEndOfBody), nullptr);
  std::string doc(caps.Find(obxpeer::kEndOfBody)->value.begin(),
                  caps.Find(obxpeer::kEndOfBody)->value.end());
  EXPECT_EQ(doc,
            "<imaging-capabilities version=\"1.0\">\n"
            "<preferred-format encoding=\"JPEG\" pixel=\"0*0-640*680\"/>\n"
            "<image-formats encoding=\"JPEG\" pixel=\"0*0-1200*1200\"/>\n"
            "<image-formats encoding=\"GIF\" pixel=\"0*0-1200*1200\"/>\n"
            "<attachment-formats content-type=\"text/plain\" charset=\"iso-8859-1\"/>\n"
            "<attachment-formats content-type=\"audio/basic\"/>\n"
            "<filtering-parameters encoding=\"1\"/>\n"
            "</imaging-capabilities>\n");

  // The image: the client answers the request (which it is not told of) with request 618.
  ASSERT_TRUE(peer_->SendSdu(
      *cid, client.Get(true, {type("x-bt/img-img"), obxpeer::HdrUnicode(0x30, u"1000001")})));
  CtlBytes answer(257, 0);
  answer[0] = 0x20;
  const std::string name = "c.jpg";
  std::copy(name.begin(), name.end(), answer.begin() + 1);
  rsp.reset();
  for (int i = 0; i < 20 && !rsp; i++) {
    ASSERT_EQ(0, Status(a_, 618, answer));
    rsp = peer_->WaitSdu(*cid, 500ms);
  }
  ASSERT_TRUE(rsp);
  obxpeer::Parsed first = obxpeer::Parse(*rsp);
  EXPECT_EQ(first.code, obxpeer::kContinue);
  ASSERT_NE(first.Find(obxpeer::kLength), nullptr);
  EXPECT_EQ(first.Find(obxpeer::kLength)->value, (Bytes{0x00, 0x00, 0x2E, 0xE0}));
  Bytes got;
  for (int i = 0; i < 40; i++) {
    obxpeer::Parsed p = obxpeer::Parse(*rsp);
    const obxpeer::Header *b = p.Find(obxpeer::kBody);
    if (b == nullptr)
      b = p.Find(obxpeer::kEndOfBody);
    if (b != nullptr)
      got.insert(got.end(), b->value.begin(), b->value.end());
    if (p.code != obxpeer::kContinue)
      break;
    ASSERT_TRUE(peer_->SendSdu(*cid, client.Get(true, {})));
    rsp = peer_->WaitSdu(*cid, 10s);
    ASSERT_TRUE(rsp);
  }
  EXPECT_EQ(obxpeer::Parse(*rsp).code, obxpeer::kOk);
  EXPECT_EQ(got, img);

  daemon_.Stop();
  if (Shell("which tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string rule = "btl2cap.psm==" + std::to_string(psm) + ",obex";
  std::string ts = Shell("tshark -r " + Capture() + " -d '" + rule + "' -Y obex 2>&1");
  EXPECT_NE(ts.find("Connect"), std::string::npos) << ts;
  EXPECT_EQ(TsharkMalformedLines(Capture(), "", {rule}), "") << ts;
}

}  // namespace
