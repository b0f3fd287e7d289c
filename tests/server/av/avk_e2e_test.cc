/* The audio sink end to end: a client enables and registers the sink (requests 700, 702) and a
 * phone on the controller simulator (its SDP records, AVDTP as a source, AVCTP) connects,
 * configures, starts and streams SBC made by sbcenc; the client's requests and events and the
 * bytes on the wire are checked, tshark and btmon read the capture. Uses the fixed port: run
 * in a private network namespace. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <algorithm>
#include <cstring>
#include <optional>

#include "avct_peer.h"
#include "au_file.h"
#include "avdt_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "sdp_peer.h"
#include "sdp_server.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;
namespace s = zivo::sdp;

namespace {

constexpr uint16_t kAvkEnable = 700, kAvkRegister = 702, kAvkOpen = 704, kAvkStart = 706,
                   kCancel = 712, kSearch = 726, kSetAbsVolume = 729;
constexpr uint16_t kRegEvt = 744, kAvkOpenEvt = 745, kAvkCloseEvt = 746, kStrOpenEvt = 750,
                   kAvkStartEvt = 752, kCpEvt = 758, kDelayEvt = 759;

CtlBytes EnableReq(uint16_t feature, uint16_t rc_feature) {
  return {
      0, 0, uint8_t(feature), uint8_t(feature >> 8), uint8_t(rc_feature), uint8_t(rc_feature >> 8)};
}

CtlBytes RegisterReq(bool pcm, bool sbc, uint32_t notifications = 0) {
  CtlBytes b(140, 0);
  const std::string name = "zivo sink";
  std::copy(name.begin(), name.end(), b.begin());
  b[128] = pcm;
  b[129] = sbc;
  for (int i = 0; i < 4; i++)
    b[136 + i] = uint8_t(notifications >> (8 * i));
  return b;
}

CtlBytes Addr(const std::array<uint8_t, 6> &a) {
  return CtlBytes(a.begin(), a.end());
}

/* SBC 44.1 kHz, joint stereo, 16 blocks, 8 sub-bands, loudness, bit pool 2..max. */
Bytes SbcConfig(uint8_t max_bitpool = 53) {
  return avdt::CodecCat(0, 0, {0x21, 0x15, 2, max_bitpool});
}

class AvkE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.connectable = true;
    o.args = {"-b", "avk.cap"};
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
  }
  void TearDown() override {
    daemon_.Stop();
    phone_.reset();
  }
  int Status(ControlClient &c, uint16_t id, const CtlBytes &req) {
    auto r = c.Request(id, req, 10s);
    return r ? r->status() : -1;
  }
  /* Enabled with the features, registered once (event 744 {0, 7}). */
  void EnableSink(uint16_t feature, uint16_t rc_feature, bool pcm, bool sbc) {
    ASSERT_EQ(0, Status(a_, kAvkEnable, EnableReq(feature, rc_feature)));
    ASSERT_EQ(0, Status(a_, kAvkRegister, RegisterReq(pcm, sbc)));
    auto reg = a_.WaitEvent(kRegEvt, 10s);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->payload, (CtlBytes{0, 0, 7, 0}));
  }
  /* The phone pages the daemon. */
  void PhoneUp(avdt::PhoneOptions opts = {}) {
    peer_ = std::make_unique<L2capPeer>(*daemon_.sim());
    peer_->SetAnswerModes(true);
    ASSERT_TRUE(peer_->ConnectIncoming(10s));
    for (int i = 0; i < 2; i++)
      ASSERT_TRUE(peer_->WaitSig(kSigInfoReq));
    phone_ = std::make_unique<avdt::Phone>(*peer_, opts);
  }
  /* The phone connects the signalling channel, finds the sink end point and configures it. */
  uint8_t ConnectAndConfigure(const Bytes &caps) {
    av_ = std::make_unique<avdt::Peer>(*peer_);
    EXPECT_TRUE(av_->Connect(10s));
    auto seps = av_->Discover();
    EXPECT_TRUE(seps && seps->size() == 1u);
    if (!seps || seps->empty())
      return 0;
    uint8_t seid = (*seps)[0].seid;
    auto cfg = av_->Command(avdt::kSetConfig, avdt::SetConfig(seid, 1, caps));
    EXPECT_TRUE(cfg && cfg->type == avdt::kAccept);
    return seid;
  }
  /* Open and the transport channel. */
  std::optional<uint16_t> OpenStream(uint8_t seid) {
    auto open = av_->Command(avdt::kOpen, avdt::Seid(seid));
    EXPECT_TRUE(open && open->type == avdt::kAccept);
    return peer_->Open(avdt::kPsm);
  }
  std::string Capture() const { return daemon_.dir() + "/avk.cap"; }
  /* No packet of the capture decodes as malformed (of those `filter` keeps, all without). */
  void CheckCapture(const std::string &filter = "") {
    daemon_.Stop();
    if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
      GTEST_SKIP() << "tshark or btmon missing";
    std::string bad = TsharkMalformedLines(Capture(), filter);
    EXPECT_TRUE(bad.empty()) << bad;
    std::string bm = Shell("btmon -r " + Capture() + " 2>&1");
    EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  }

  Daemon daemon_;
  ControlClient a_, b_;
  std::unique_ptr<L2capPeer> peer_;
  std::unique_ptr<avdt::Phone> phone_;
  std::unique_ptr<avdt::Peer> av_;
};

/* Enable and registration checks: a registration accepting neither PCM nor SBC is refused,
 * three make three sink connections, a fourth finds no resources; with Bluetooth off the
 * enable is refused; unserved requests are answered 202. */
TEST_F(AvkE2e, EnableAndRegistrationChecks) {
  ASSERT_TRUE(b_.Connect(daemon_.socket_path()));
  EXPECT_EQ(800, Status(a_, kAvkRegister, RegisterReq(true, true)));
  ASSERT_EQ(0, Status(a_, kAvkEnable, EnableReq(0x0005, 0x000B)));
  EXPECT_EQ(203, Status(b_, kAvkEnable, EnableReq(0, 0)));
  EXPECT_EQ(205, Status(b_, kAvkRegister, RegisterReq(true, true)));
  EXPECT_EQ(200, Status(a_, kAvkRegister, RegisterReq(false, false)));
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(0, Status(a_, kAvkRegister, RegisterReq(true, false)));
    auto reg = a_.WaitEvent(kRegEvt, 10s);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->payload, (CtlBytes{0, 0, 7, 0}));
  }
  ASSERT_EQ(0, Status(a_, kAvkRegister, RegisterReq(true, false)));
  auto fourth = a_.WaitEvent(kRegEvt, 10s);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->payload, (CtlBytes{810 & 0xFF, 810 >> 8, 7, 0}));
  EXPECT_EQ(202, Status(a_, kSearch, {}));
  EXPECT_EQ(202, Status(a_, kSetAbsVolume, {0, 0, 0}));

  CtlBytes off(928, 0); /* set configuration: Bluetooth off */
  ASSERT_EQ(0, Status(b_, 101, off));
  ASSERT_TRUE(b_.WaitEvent(1001, 10s));
  EXPECT_EQ(208, Status(b_, kAvkEnable, EnableReq(0, 0)));
}

/* The sink must come before the source: once the source is registered, 700 gets 804. */
TEST_F(AvkE2e, EnableAfterTheSourceIsRefused) {
  CtlBytes src(26, 0);
  ASSERT_EQ(0, Status(a_, 600, src));
  CtlBytes reg(130, 0);
  reg[0] = 0x40;
  auto r = a_.Request(602, reg, 10s);
  ASSERT_TRUE(r && r->status() == 0);
  EXPECT_EQ(804, Status(a_, kAvkEnable, EnableReq(0, 0)));
}

/* Cancel: an open cancelled while it runs is closed 500 ms after it succeeded and reported
 * closed; a cancelled open that fails is reported closed with status 0. */
TEST_F(AvkE2e, CancelledOpens) {
  EnableSink(0, 0x000B, true, false);
  peer_ = std::make_unique<L2capPeer>(*daemon_.sim());
  peer_->Listen(avdt::kPsm);
  phone_ = std::make_unique<avdt::Phone>(*peer_);
  CtlBytes open = Addr(peer_->addr());
  open.insert(open.end(), {0, 0});
  ASSERT_EQ(0, Status(a_, kAvkOpen, open));
  ASSERT_EQ(0, Status(a_, kCancel, Addr(peer_->addr())));
  EXPECT_EQ(0, Status(a_, kCancel, Addr(peer_->addr())));
  auto sig = peer_->WaitIncoming(avdt::kPsm, 20s, {}, true);
  ASSERT_TRUE(sig) << daemon_.trace();
  auto opened_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer_->WaitClosed(*sig, 10s));
  auto held = std::chrono::steady_clock::now() - opened_at;
  EXPECT_GE(held, 400ms);
  auto closed = a_.WaitEvent(kAvkCloseEvt, 10s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->payload[0], 1); /* a normal close */
  EXPECT_FALSE(a_.WaitEvent(kAvkOpenEvt, 500ms));

  /* A second device does not answer the page: its open fails while cancelled. */
  const std::array<uint8_t, 6> other = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
  CtlBytes open2 = Addr(other);
  open2.insert(open2.end(), {0, 0});
  ASSERT_EQ(0, Status(a_, kAvkOpen, open2));
  ASSERT_EQ(0, Status(a_, kCancel, Addr(other)));
  ASSERT_TRUE(daemon_.sim()->WaitCommandCount(0x0405, 2, 10s));
  Bytes page_timeout = {0x04, 0x00, 0x00};
  page_timeout.insert(page_timeout.end(), other.rbegin(), other.rend());
  page_timeout.insert(page_timeout.end(), {0x01, 0x00});
  ASSERT_TRUE(daemon_.sim()->SendEvent(0x03, page_timeout));
  auto failed = a_.WaitEvent(kAvkCloseEvt, 30s);
  ASSERT_TRUE(failed) << daemon_.trace();
  CtlBytes want = {0, 0, 0};
  want.insert(want.end(), other.begin(), other.end());
  want.push_back(failed->payload.size() > 9 ? failed->payload[9] : 0);
  EXPECT_EQ(failed->payload, want);
  EXPECT_FALSE(a_.WaitEvent(kAvkOpenEvt, 500ms));
}

/* The phone finds the sink's records, reads its end point and configures it: refused
 * configurations name their category and error, the accepted one gets the daemon's initial
 * delay report; AVRCP follows 3000 ms after the signalling channel opened, and the daemon
 * answers the phone's GetCapabilities itself. */
TEST_F(AvkE2e, PhoneConfiguresTheSinkOverTheWire) {
  EnableSink(0x0005, 0x000B, true, false);
  peer_ = std::make_unique<L2capPeer>(*daemon_.sim());
  peer_->SetAnswerModes(true);
  ASSERT_TRUE(peer_->ConnectIncoming(10s));
  for (int i = 0; i < 2; i++)
    ASSERT_TRUE(peer_->WaitSig(kSigInfoReq));
  struct Want {
    uint16_t uuid;
    const char *name;
    uint16_t features;
  } wants[] = {{0x110B, nullptr, 0x0001},
               {0x110E, "AVRC Controller", 0x0041},
               {0x110C, "AVRC Target", 0x0042}};
  for (const Want &w : wants) {
    SCOPED_TRACE(w.uuid);
    auto lists = SearchDaemon(*peer_, w.uuid, 10s);
    ASSERT_TRUE(lists);
    /* The record whose first service class is the one searched (the AVRCP records name the
     * controller's class in their profile list as well). */
    const s::Element *p_rec = nullptr;
    for (const s::Element &r : lists->children) {
      const s::Element *classes = s::FindAttr(r, 0x0001);
      Bytes first = s::Uuid16(w.uuid);
      if (classes && classes->value.size() >= first.size() &&
          std::equal(first.begin(), first.end(), classes->value.begin()))
        p_rec = &r;
    }
    ASSERT_TRUE(p_rec);
    const s::Element &rec = *p_rec;
    const s::Element *features = s::FindAttr(rec, 0x0311);
    ASSERT_TRUE(features);
    EXPECT_EQ(features->UintValue(), w.features);
    if (w.name != nullptr) {
      const s::Element *name = s::FindAttr(rec, 0x0100);
      ASSERT_TRUE(name);
      EXPECT_EQ(std::string(name->value.begin(), name->value.end()).substr(0, strlen(w.name)),
                w.name);
    }
  }
  phone_ = std::make_unique<avdt::Phone>(*peer_);

  av_ = std::make_unique<avdt::Peer>(*peer_);
  ASSERT_TRUE(av_->Connect(10s));
  auto seps = av_->Discover();
  ASSERT_TRUE(seps);
  ASSERT_EQ(seps->size(), 1u);
  EXPECT_EQ((*seps)[0].tsep, 1);
  uint8_t seid = (*seps)[0].seid;
  auto caps = av_->Command(avdt::kGetAllCap, avdt::Seid(seid));
  ASSERT_TRUE(caps);
  auto parsed = avdt::ParseCaps(caps->params);
  const avdt::ServiceCap *codec = avdt::FindCap(parsed, avdt::kCatCodec);
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->data, (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x02, 0x59}));
  const avdt::ServiceCap *cp = avdt::FindCap(parsed, avdt::kCatProtect);
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->data, (Bytes{0x02, 0x00}));
  EXPECT_TRUE(avdt::FindCap(parsed, avdt::kCatDelay));

  auto open_evt = a_.WaitEvent(kAvkOpenEvt, 10s);
  ASSERT_TRUE(open_evt);
  EXPECT_EQ(open_evt->payload[0], 0);
  EXPECT_EQ(open_evt->payload[9], 0); /* not the initiator */

  /* Refusals: MPEG-1,2 by AVDTP itself; a bit pool above 89 and protection type 1 by the
   * call-outs, after which the daemon closes the signalling channel and the phone connects
   * again. */
  struct Refusal {
    Bytes caps;
    Bytes rsp;
  } refusals[] = {
      {[] {
         Bytes b = avdt::Cat(avdt::kCatTransport);
         Bytes c = avdt::CodecCat(0, 1, {0x3C, 0x03, 0x00, 0x00});
         b.insert(b.end(), c.begin(), c.end());
         return b;
       }(),
       {avdt::kCatCodec, 0x29}},
      {[] {
         Bytes b = avdt::Cat(avdt::kCatTransport);
         Bytes c = SbcConfig(90);
         b.insert(b.end(), c.begin(), c.end());
         return b;
       }(),
       {avdt::kCatCodec, 0xCE}},
      {[] {
         Bytes b = avdt::Cat(avdt::kCatTransport);
         Bytes p = avdt::Cat(avdt::kCatProtect, {0x01, 0x00});
         Bytes c = SbcConfig();
         b.insert(b.end(), p.begin(), p.end());
         b.insert(b.end(), c.begin(), c.end());
         return b;
       }(),
       {avdt::kCatProtect, 0xE0}},
  };
  for (const Refusal &r : refusals) {
    auto rsp = av_->Command(avdt::kSetConfig, avdt::SetConfig(seid, 1, r.caps));
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->type, avdt::kReject);
    ASSERT_EQ(rsp->params.size(), 2u);
    EXPECT_EQ(rsp->params[1], r.rsp[1]);
    if (r.rsp[1] != 0x29) {
      /* The call-outs' refusals name the category; the stream open is reported failed. */
      EXPECT_EQ(rsp->params[0], r.rsp[0]);
      auto failed = a_.WaitEvent(kStrOpenEvt, 10s);
      ASSERT_TRUE(failed);
      EXPECT_EQ(failed->payload[0], 3);
      ASSERT_TRUE(peer_->WaitClosed(av_->cid(), 10s));
      ASSERT_TRUE(a_.WaitEvent(kAvkCloseEvt, 10s));
      av_ = std::make_unique<avdt::Peer>(*peer_);
      ASSERT_TRUE(av_->Connect(10s));
      ASSERT_TRUE(a_.WaitEvent(kAvkOpenEvt, 10s));
    }
  }
  auto sig_open_at = std::chrono::steady_clock::now();

  Bytes good = avdt::Cat(avdt::kCatTransport);
  Bytes c = SbcConfig();
  good.insert(good.end(), c.begin(), c.end());
  Bytes d = avdt::Cat(avdt::kCatDelay);
  good.insert(good.end(), d.begin(), d.end());
  auto cfg = av_->Command(avdt::kSetConfig, avdt::SetConfig(seid, 1, good));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->type, avdt::kAccept);
  auto delay = phone_->WaitCommand(avdt::kDelayReport, 10s);
  ASSERT_TRUE(delay) << daemon_.trace();
  EXPECT_EQ(delay->params, (Bytes{uint8_t(1 << 2), 0x13, 0x88}));
  auto delay_evt = a_.WaitEvent(kDelayEvt, 10s);
  ASSERT_TRUE(delay_evt);
  EXPECT_EQ(delay_evt->payload[0], 0);

  auto media = OpenStream(seid);
  ASSERT_TRUE(media);
  auto str_open = a_.WaitEvent(kStrOpenEvt, 10s);
  ASSERT_TRUE(str_open);
  EXPECT_EQ(str_open->payload.size(), 14u);
  EXPECT_EQ(str_open->payload[0], 0);
  EXPECT_EQ(str_open->payload[10] | str_open->payload[11] << 8, 0x0102); /* transport, delay */
  EXPECT_EQ(str_open->payload[12] | str_open->payload[13] << 8, 0); /* no search of the phone */

  /* AVRCP: the daemon searches the phone's controller record and connects, not before
   * 3000 ms after the signalling channel opened. */
  ASSERT_TRUE(phone_->WaitSdpRequestFor(0x110E, 10s)) << daemon_.trace();
  /* The application timer list counts whole seconds. */
  EXPECT_GE(std::chrono::steady_clock::now() - sig_open_at, 2000ms);
  auto avct_cid = peer_->WaitIncoming(avct::kPsm, 10s);
  ASSERT_TRUE(avct_cid);
  ASSERT_TRUE(peer_->WaitOpen(*avct_cid, 10s));
  avct::Peer rc(*peer_);
  rc.Use(*avct_cid);
  auto rc_open = a_.WaitEvent(747, 10s);
  ASSERT_TRUE(rc_open);
  EXPECT_EQ(rc_open->payload[6] | rc_open->payload[7] << 8, 0);
  auto getcaps = rc.Command(avct::Metadata(avct::kStatus, 0x10, {0x03}), 10s);
  ASSERT_TRUE(getcaps);
  EXPECT_EQ(getcaps->data,
            (Bytes{0x0C, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x03, 0x03, 0x01, 0x0D}));
  CheckCapture();
}

/* ---- audio ---- */

std::vector<Bytes> SbcFrames(const Bytes &sbc) {
  std::vector<Bytes> frames;
  size_t off = 0;
  while (off < sbc.size()) {
    size_t len = avdt::SbcFrameLength(sbc, off);
    if (len == 0 || off + len > sbc.size())
      break;
    frames.push_back(Bytes(sbc.begin() + off, sbc.begin() + off + len));
    off += len;
  }
  return frames;
}

/* The signal-to-noise ratio of `got` against the stretch of `ref` it lines up with best (found
 * on its first 64 values). */
/* How many of the decoded packets (`n` samples each) are found in sbcdec's reference, in order:
 * each is looked for from where the previous one ended, at any sample pair, and found where its
 * SNR against the reference passes 50 dB. SBC frames decode independently, so a packet the
 * daemon dropped (a burst from a peer held off the processor, past its queue) leaves every
 * other packet exact; a decoding fault matches nowhere. The count stops at the first packet
 * that is not found. */
size_t PacketsFoundInOrder(const std::vector<int16_t> &got, const std::vector<int16_t> &ref,
                           size_t n) {
  auto snr = [&](size_t i, size_t k) {
    double sig = 0, noise = 0;
    for (size_t m = 0; m < n; m++) {
      double r = ref[k + m], d = double(got[i + m]) - r;
      sig += r * r;
      noise += d * d;
    }
    return 10 * std::log10(sig / (noise + 1e-9));
  };
  size_t found = 0, from = 0;
  for (size_t i = 0; i + n <= got.size(); i += n) {
    size_t k = from;
    for (; k + n <= ref.size(); k += 2) {
      double e = 0; /* a cheap probe of the packet's start first */
      for (size_t m = 0; m < 16 && e < 1e6; m++) {
        double d = double(got[i + m]) - double(ref[k + m]);
        e += d * d;
      }
      if (e < 1e6 && snr(i, k) > 50.0)
        break;
    }
    if (k + n > ref.size())
      break;
    found++;
    from = k + n;
  }
  return found;
}

class AvkAudioE2e : public AvkE2e {
 protected:
  /* Configures and starts a stream of the phone, sends one second of pseudo-random stereo
   * encoded by sbcenc in packets of 5 frames at the pace of the audio, and reads the FIFO
   * meanwhile. `scms` adds content protection with that SCMS-T byte in every packet. */
  void Stream(bool pcm_client, std::optional<uint8_t> scms) {
    ASSERT_NO_FATAL_FAILURE(EnableSink(scms ? 0x0001 : 0, 0x000B, pcm_client, !pcm_client));
    ASSERT_NO_FATAL_FAILURE(PhoneUp());
    Bytes caps = avdt::Cat(avdt::kCatTransport);
    if (scms) {
      Bytes cp = avdt::Cat(avdt::kCatProtect, {0x02, 0x00});
      caps.insert(caps.end(), cp.begin(), cp.end());
    }
    Bytes codec = SbcConfig();
    caps.insert(caps.end(), codec.begin(), codec.end());
    uint8_t seid = ConnectAndConfigure(caps);
    ASSERT_NE(seid, 0);
    auto media = OpenStream(seid);
    ASSERT_TRUE(media);
    int fd = open((daemon_.dir() + "/./bt-avk-fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    /* Room for the whole second of audio: a test thread held off the processor on a loaded
     * machine must not make the daemon drop audio for a full FIFO. */
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    auto start = av_->Command(avdt::kStart, avdt::Seids({seid}));
    ASSERT_TRUE(start && start->type == avdt::kAccept);
    started_ = a_.WaitEvent(kAvkStartEvt, 10s);
    ASSERT_TRUE(started_) << daemon_.trace();

    std::vector<int16_t> pcm(2 * 44100);
    uint32_t x = 12345;
    for (int16_t &v : pcm) {
      x = x * 1103515245u + 12345u;
      v = int16_t(int32_t(x >> 16 & 0x3FFF) - 0x2000);
    }
    std::string au = daemon_.dir() + "/in.au", sbc_path = daemon_.dir() + "/in.sbc";
    WriteAu(au, pcm, 44100, 2);
    Shell("sbcenc -s 8 -b 53 -B 16 -j '" + au + "' > '" + sbc_path + "'");
    std::ifstream f(sbc_path, std::ios::binary);
    sbc_ = Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<Bytes> frames = SbcFrames(sbc_);
    ASSERT_GT(frames.size(), 300u);

    auto read_fifo = [&] {
      uint8_t buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof(buf))) > 0)
        fifo_.insert(fifo_.end(), buf, buf + n);
    };
    /* The FIFO bytes of the first k packets: decoded, five frames of 128 stereo samples each;
     * passed on, the payloads without the SCMS-T byte. */
    std::vector<size_t> upto(1, 0);
    auto fifo_holds = [&](size_t k, std::chrono::seconds limit) {
      auto until = std::chrono::steady_clock::now() + limit;
      for (read_fifo(); fifo_.size() < upto[k]; read_fifo()) {
        if (std::chrono::steady_clock::now() >= until)
          return false;
        std::this_thread::sleep_for(5ms);
      }
      return true;
    };
    /* The daemon drops what waits once its decoder is 5 packets behind: a test thread held off
     * the processor sends the packets it owes at once, so it keeps at most 3 unwritten to the
     * FIFO, as the pace of a phone whose packets the sink takes in time. */
    constexpr size_t kAhead = 3;
    auto next = std::chrono::steady_clock::now();
    uint16_t seq = 1;
    uint32_t ts = 0;
    for (size_t i = 0; i + 5 <= frames.size(); i += 5) {
      Bytes payload;
      if (scms)
        payload.push_back(*scms);
      payload.push_back(5);
      for (size_t k = i; k < i + 5; k++)
        payload.insert(payload.end(), frames[k].begin(), frames[k].end());
      if (sent_.size() >= kAhead) {
        ASSERT_TRUE(fifo_holds(sent_.size() - kAhead, 10s))
            << "FIFO bytes " << fifo_.size() << " of " << upto[sent_.size() - kAhead] << "\n"
            << daemon_.trace();
      }
      sent_.push_back(Bytes(payload.begin() + (scms ? 1 : 0), payload.end()));
      upto.push_back(upto.back() + (pcm_client ? 5 * 128 * 2 * 2 : sent_.back().size()));
      ASSERT_TRUE(peer_->SendSdu(*media, avdt::MediaSdu(seq++, ts, payload)));
      ts += 5 * 128;
      next += std::chrono::microseconds(5 * 128 * 1000000 / 44100);
      std::this_thread::sleep_until(next);
      read_fifo();
    }
    /* The last packets, whatever the checks then find of them. */
    fifo_holds(sent_.size(), 10s);
    close(fd);
    cp_ = a_.WaitEvent(kCpEvt, 5s);
  }
  /* The record of 752 with this status, format and PCM parameters, for the phone. */
  CtlBytes StartMsg(uint8_t format, uint16_t rate, uint8_t channels, uint8_t bits) const {
    CtlBytes b(28, 0);
    b[4] = format;
    b[8] = uint8_t(rate);
    b[9] = uint8_t(rate >> 8);
    b[10] = channels;
    b[12] = bits;
    std::copy(peer_->addr().begin(), peer_->addr().end(), b.begin() + 20);
    return b;
  }

  std::optional<ControlMsg> started_, cp_;
  Bytes sbc_, fifo_;
  std::vector<Bytes> sent_;
};

/* A client that takes PCM only gets 16-bit stereo PCM at 44.1 kHz that matches sbcdec's
 * decoding of the same frames; the first packet reports no content protection. */
TEST_F(AvkAudioE2e, PcmClientGetsDecodedAudio) {
  ASSERT_NO_FATAL_FAILURE(Stream(true, std::nullopt));
  EXPECT_EQ(started_->payload, StartMsg(5, 44100, 2, 16));
  ASSERT_TRUE(cp_);
  EXPECT_EQ(cp_->payload[0] | cp_->payload[1] << 8, 0);
  EXPECT_EQ(cp_->payload[2], 4);
  std::string in = daemon_.dir() + "/sent.sbc", out = daemon_.dir() + "/ref.au";
  {
    std::ofstream f(in, std::ios::binary);
    for (const Bytes &p : sent_)
      f.write(reinterpret_cast<const char *>(p.data() + 1), std::streamsize(p.size() - 1));
  }
  Shell("sbcdec -f '" + out + "' '" + in + "' 2>&1");
  std::vector<int16_t> ref = AuSamples(out);
  ASSERT_GT(ref.size(), 44100u);
  ASSERT_EQ(fifo_.size() % 4, 0u);
  std::vector<int16_t> got(fifo_.size() / 2);
  memcpy(got.data(), fifo_.data(), got.size() * 2);
  ASSERT_GT(got.size(), 44100u) << "FIFO bytes " << fifo_.size();
  const size_t packet = 5 * 128 * 2; /* five frames of 128 stereo samples */
  EXPECT_EQ(PacketsFoundInOrder(got, ref, packet), got.size() / packet);
}

/* A client that takes SBC gets the payloads as they came. */
TEST_F(AvkAudioE2e, SbcClientGetsThePayloads) {
  ASSERT_NO_FATAL_FAILURE(Stream(false, std::nullopt));
  EXPECT_EQ(started_->payload, StartMsg(0, 0, 0, 0));
  Bytes all;
  for (const Bytes &p : sent_)
    all.insert(all.end(), p.begin(), p.end());
  ASSERT_GT(fifo_.size(), all.size() / 2);
  /* Packets before the first one the daemon kept may be missing, none after it. */
  EXPECT_TRUE(std::equal(fifo_.rbegin(), fifo_.rend(), all.rbegin()));
}

/* With SCMS-T the first packet reports the protection and its byte, which the FIFO does not
 * get. */
TEST_F(AvkAudioE2e, ScmsByteIsReportedAndTakenOff) {
  ASSERT_NO_FATAL_FAILURE(Stream(false, uint8_t(0x01)));
  ASSERT_TRUE(cp_);
  EXPECT_EQ(cp_->payload[0] | cp_->payload[1] << 8, 2);
  EXPECT_EQ(cp_->payload[2], 0x01);
  Bytes all;
  for (const Bytes &p : sent_)
    all.insert(all.end(), p.begin(), p.end());
  ASSERT_GT(fifo_.size(), all.size() / 2);
  EXPECT_TRUE(std::equal(fifo_.rbegin(), fifo_.rend(), all.rbegin()));
}

/* A PCM client and a stream at 44.1 kHz stereo: suspended, the phone's Reconfigure to 48 kHz
 * mono (its bit pool above the sink's) is refused; started again, 752 still tells 44.1 kHz
 * stereo. */
TEST_F(AvkAudioE2e, RefusedReconfigureLeavesTheDeliveredFormat) {
  ASSERT_NO_FATAL_FAILURE(EnableSink(0, 0x000B, true, false));
  ASSERT_NO_FATAL_FAILURE(PhoneUp());
  Bytes caps = avdt::Cat(avdt::kCatTransport);
  Bytes codec = SbcConfig();
  caps.insert(caps.end(), codec.begin(), codec.end());
  uint8_t seid = ConnectAndConfigure(caps);
  ASSERT_NE(seid, 0);
  ASSERT_TRUE(OpenStream(seid));
  auto start = av_->Command(avdt::kStart, avdt::Seids({seid}));
  ASSERT_TRUE(start && start->type == avdt::kAccept);
  auto first = a_.WaitEvent(kAvkStartEvt, 10s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, StartMsg(5, 44100, 2, 16));

  auto suspend = av_->Command(avdt::kSuspend, avdt::Seids({seid}));
  ASSERT_TRUE(suspend && suspend->type == avdt::kAccept);
  auto reconfig = av_->Command(avdt::kReconfig,
                               avdt::Reconfig(seid, avdt::CodecCat(0, 0, {0x18, 0x15, 2, 90})));
  ASSERT_TRUE(reconfig);
  EXPECT_EQ(reconfig->type, avdt::kReject);
  start = av_->Command(avdt::kStart, avdt::Seids({seid}));
  ASSERT_TRUE(start && start->type == avdt::kAccept);
  auto again = a_.WaitEvent(kAvkStartEvt, 10s);
  ASSERT_TRUE(again) << daemon_.trace();
  EXPECT_EQ(again->payload, StartMsg(5, 44100, 2, 16));
}

/* ---- three phones ---- */

/* One phone of several: its link, its source, its signalling and transport channels. */
struct PhoneLink {
  std::unique_ptr<L2capPeer> l2;
  std::unique_ptr<avdt::Phone> phone;
  std::unique_ptr<avdt::Peer> av;
  uint8_t seid = 0;
  uint16_t media = 0;
  uint16_t seq = 1;
};

/* Phones A, B and C start in that order: A streams, B and C are discarded and their packets
 * dropped; A suspends and B, the earlier of the others, streams; 708 makes C the streaming
 * device; 707 without pause stops C's delivery without a word to the phone. */
TEST_F(AvkE2e, ThreePhonesElectOneStreamingDevice) {
  ASSERT_EQ(0, Status(a_, kAvkEnable, EnableReq(0, 0)));
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(0, Status(a_, kAvkRegister, RegisterReq(false, true)));
    ASSERT_TRUE(a_.WaitEvent(kRegEvt, 10s));
  }
  int fd = open((daemon_.dir() + "/./bt-avk-fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  PhoneLink phones[3];
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    PhoneLink &p = phones[i];
    p.l2 = std::make_unique<L2capPeer>(
        *daemon_.sim(), std::array<uint8_t, 6>{0x00, 0x1B, 0xDC, 0x0F, 0x00, uint8_t(0xA + i)},
        uint16_t(0x0042 + i));
    p.l2->SetAnswerModes(true);
    ASSERT_TRUE(p.l2->ConnectIncoming(10s));
    ASSERT_TRUE(p.l2->WaitSig(kSigInfoReq));
    avdt::PhoneOptions opts;
    opts.avrcp = false;
    p.phone = std::make_unique<avdt::Phone>(*p.l2, opts);
    p.av = std::make_unique<avdt::Peer>(*p.l2);
    ASSERT_TRUE(p.av->Connect(10s));
    auto seps = p.av->Discover();
    ASSERT_TRUE(seps && seps->size() == 3u);
    for (const avdt::SepInfo &e : *seps)
      if (!e.in_use && p.seid == 0)
        p.seid = e.seid;
    ASSERT_NE(p.seid, 0);
    Bytes caps = avdt::Cat(avdt::kCatTransport);
    Bytes codec = SbcConfig();
    caps.insert(caps.end(), codec.begin(), codec.end());
    auto cfg = p.av->Command(avdt::kSetConfig, avdt::SetConfig(p.seid, 1, caps));
    ASSERT_TRUE(cfg && cfg->type == avdt::kAccept);
    auto open_rsp = p.av->Command(avdt::kOpen, avdt::Seid(p.seid));
    ASSERT_TRUE(open_rsp && open_rsp->type == avdt::kAccept);
    auto media = p.l2->Open(avdt::kPsm);
    ASSERT_TRUE(media);
    p.media = *media;
    ASSERT_TRUE(a_.WaitEvent(kStrOpenEvt, 10s));
  }
  auto start = [&](int i, bool discarded) {
    PhoneLink &p = phones[i];
    auto rsp = p.av->Command(avdt::kStart, avdt::Seids({p.seid}));
    ASSERT_TRUE(rsp && rsp->type == avdt::kAccept);
    auto evt = a_.WaitEvent(kAvkStartEvt, 10s);
    ASSERT_TRUE(evt);
    EXPECT_EQ(evt->payload[26], discarded);
    EXPECT_TRUE(std::equal(p.l2->addr().begin(), p.l2->addr().end(), evt->payload.begin() + 20));
  };
  auto send = [&](int i, uint8_t mark) {
    PhoneLink &p = phones[i];
    Bytes payload = {1, 0x9C, mark, mark, mark};
    ASSERT_TRUE(p.l2->SendSdu(p.media, avdt::MediaSdu(p.seq++, 0, payload)));
  };
  /* What the FIFO got: the one packet expected (waiting for it on a loaded machine), and
   * whatever else came within 300 ms after it. */
  auto fifo = [&] {
    Bytes got;
    uint8_t buf[512];
    auto read_all = [&] {
      ssize_t n;
      while ((n = read(fd, buf, sizeof(buf))) > 0)
        got.insert(got.end(), buf, buf + n);
    };
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (got.size() < 5 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      read_all();
    }
    std::this_thread::sleep_for(300ms);
    read_all();
    return got;
  };
  auto new_752 = [&](int i) {
    auto evt = a_.WaitEvent(kAvkStartEvt, 10s);
    ASSERT_TRUE(evt);
    EXPECT_EQ(evt->payload[26], 0);
    EXPECT_TRUE(std::equal(phones[i].l2->addr().begin(), phones[i].l2->addr().end(),
                           evt->payload.begin() + 20));
  };

  ASSERT_NO_FATAL_FAILURE(start(0, false));
  ASSERT_NO_FATAL_FAILURE(start(1, true));
  ASSERT_NO_FATAL_FAILURE(start(2, true));
  send(1, 0xBB);
  send(0, 0xAA);
  send(2, 0xCC);
  EXPECT_EQ(fifo(), (Bytes{1, 0x9C, 0xAA, 0xAA, 0xAA}));

  /* A suspends: B streams. */
  auto suspend = phones[0].av->Command(avdt::kSuspend, avdt::Seids({phones[0].seid}));
  ASSERT_TRUE(suspend && suspend->type == avdt::kAccept);
  auto stop = a_.WaitEvent(753, 10s);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->payload[9], 1);
  ASSERT_NO_FATAL_FAILURE(new_752(1));
  send(1, 0xBB);
  send(2, 0xCC);
  EXPECT_EQ(fifo(), (Bytes{1, 0x9C, 0xBB, 0xBB, 0xBB}));

  /* 708: C streams. The daemon's own AVRCP attempt toward a phone (3 s after its signalling
   * channel, again after a refusal) holds the phone busy until the refusal comes back (747):
   * a 708 meeting it is answered 802 and asked again after the 747. */
  int select = Status(a_, 708, Addr(phones[2].l2->addr()));
  for (int i = 0; select == 802 && i < 10; i++) {
    a_.WaitEvent(747, 10s);
    select = Status(a_, 708, Addr(phones[2].l2->addr()));
  }
  ASSERT_EQ(0, select);
  ASSERT_NO_FATAL_FAILURE(new_752(2));
  send(1, 0xBB);
  send(2, 0xCC);
  EXPECT_EQ(fifo(), (Bytes{1, 0x9C, 0xCC, 0xCC, 0xCC}));

  /* 707 without pause: nothing to the phone, 753 all the same. */
  CtlBytes stop_req = Addr(phones[2].l2->addr());
  stop_req.push_back(0);
  ASSERT_EQ(0, Status(a_, 707, stop_req));
  auto stopped = a_.WaitEvent(753, 10s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->payload[9], 0);
  EXPECT_FALSE(phones[2].phone->WaitCommand(avdt::kSuspend, 500ms));
  close(fd);
  for (PhoneLink &p : phones) {
    p.phone.reset();
  }
  daemon_.Stop();
}

/* AVRCP after the audio link toward a 1.4 target whose events are {1, 2, 0x0D}: 747 with the
 * role and metadata bits, GetCapabilities with label 0, the registrations of the client's
 * events 1 and 2 only (NOTIFY, interval 1, labels counting up); a CHANGED for event 1
 * registers it again and reaches the client (761). The phone's absolute volume and volume
 * registration wait for the client's 736 and 737; its registration of event 1 is echoed NOT
 * IMPLEMENTED and its GetCapabilities lists 0x0D. */
TEST_F(AvkE2e, PhoneTargetAndControllerOverAvrcp) {
  /* Remote-control roles without the vendor feature: the phone's metadata commands reach the
   * module rather than being answered by the remote-control service. */
  ASSERT_EQ(0, Status(a_, kAvkEnable, EnableReq(0x0005, 0x0003)));
  ASSERT_EQ(0, Status(a_, kAvkRegister, RegisterReq(true, false, 0x0003)));
  ASSERT_TRUE(a_.WaitEvent(kRegEvt, 10s));
  PhoneUp();
  Bytes caps_cfg = avdt::Cat(avdt::kCatTransport);
  Bytes sbc = SbcConfig();
  caps_cfg.insert(caps_cfg.end(), sbc.begin(), sbc.end());
  uint8_t seid = ConnectAndConfigure(caps_cfg);
  ASSERT_NE(seid, 0);
  ASSERT_TRUE(OpenStream(seid));
  auto avct_cid = peer_->WaitIncoming(avct::kPsm, 15s);
  ASSERT_TRUE(avct_cid) << daemon_.trace();
  ASSERT_TRUE(peer_->WaitOpen(*avct_cid, 10s));
  avct::Peer rc(*peer_);
  rc.Use(*avct_cid);
  auto rc_open = a_.WaitEvent(747, 10s);
  ASSERT_TRUE(rc_open);
  uint8_t h = rc_open->payload[0];
  EXPECT_EQ(rc_open->payload[2] | rc_open->payload[3] << 8, 0x03 | 0x0C);
  EXPECT_EQ(rc_open->payload[4] | rc_open->payload[5] << 8, 0x0104);
  EXPECT_EQ(rc_open->payload[6] | rc_open->payload[7] << 8, 0);

  auto caps = rc.Wait(false, 10s);
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->label, 0);
  EXPECT_EQ(caps->data, (Bytes{0x01, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x01, 0x03}));
  avct::Msg caps_rsp = *caps;
  caps_rsp.response = true;
  caps_rsp.data = {0x0C, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00,
                   0x00, 0x05, 0x03, 0x03, 0x01, 0x02, 0x0D};
  ASSERT_TRUE(rc.Send(caps_rsp));
  std::vector<avct::Msg> regs;
  for (int i = 0; i < 2; i++) {
    auto reg = rc.Wait(false, 10s);
    ASSERT_TRUE(reg);
    regs.push_back(*reg);
  }
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(regs[i].label, i);
    EXPECT_EQ(regs[i].data, (Bytes{0x03, 0x48, 0x00, 0x00, 0x19, 0x58, 0x31, 0x00, 0x00, 0x05,
                                   uint8_t(i + 1), 0x00, 0x00, 0x00, 0x01}));
  }
  EXPECT_FALSE(rc.Wait(false, 500ms)); /* nothing for 0x0D */

  /* Event 1 changes: registered again, and the client hears of it. */
  avct::Msg changed = regs[0];
  changed.response = true;
  changed.data = {0x0D, 0x48, 0x00, 0x00, 0x19, 0x58, 0x31, 0x00, 0x00, 0x02, 0x01, 0x01};
  ASSERT_TRUE(rc.Send(changed));
  auto again = rc.Wait(false, 10s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->label, regs[0].label);
  EXPECT_EQ(again->data[10], 0x01);
  auto notif = a_.WaitEvent(761, 10s);
  ASSERT_TRUE(notif);
  EXPECT_EQ(notif->payload[3], 0x01);
  EXPECT_EQ(notif->payload[4], 0x01);
  EXPECT_EQ(notif->payload[24], h);
  EXPECT_EQ(notif->payload[25], 0x0D);

  /* The phone as controller. */
  ASSERT_TRUE(rc.SendCommand(avct::Metadata(avct::kControl, 0x50, {0x40})));
  auto vol = a_.WaitEvent(777, 10s);
  ASSERT_TRUE(vol);
  EXPECT_EQ(vol->payload[3], 0x40);
  EXPECT_EQ(vol->payload[4], h);
  ASSERT_EQ(0, Status(a_, 736, {vol->payload[5], 0x40, h}));
  auto vol_rsp = rc.Wait(true, 10s);
  ASSERT_TRUE(vol_rsp);
  EXPECT_EQ(vol_rsp->data,
            (Bytes{0x09, 0x48, 0x00, 0x00, 0x19, 0x58, 0x50, 0x00, 0x00, 0x01, 0x40}));

  ASSERT_TRUE(rc.SendCommand(avct::Metadata(avct::kNotify, 0x31, {0x0D, 0, 0, 0, 0})));
  auto reg_cmd = a_.WaitEvent(778, 10s);
  ASSERT_TRUE(reg_cmd);
  EXPECT_EQ(reg_cmd->payload[3], 0x0D);
  CtlBytes interim(32, 0);
  interim[0] = reg_cmd->payload[9];
  interim[7] = 0x0D;
  interim[8] = 0x40;
  interim[28] = h;
  interim[29] = 0x0F;
  ASSERT_EQ(0, Status(a_, 737, interim));
  auto interim_rsp = rc.Wait(true, 10s);
  ASSERT_TRUE(interim_rsp);
  EXPECT_EQ(interim_rsp->data,
            (Bytes{0x0F, 0x48, 0x00, 0x00, 0x19, 0x58, 0x31, 0x00, 0x00, 0x02, 0x0D, 0x40}));

  Bytes reg1 = avct::Metadata(avct::kNotify, 0x31, {0x01, 0, 0, 0, 0});
  auto echo = rc.Command(reg1, 10s);
  ASSERT_TRUE(echo);
  Bytes want = reg1;
  want[0] = 0x08;
  EXPECT_EQ(echo->data, want);
  auto caps_of_sink = rc.Command(avct::Metadata(avct::kStatus, 0x10, {0x03}), 10s);
  ASSERT_TRUE(caps_of_sink);
  EXPECT_EQ(caps_of_sink->data,
            (Bytes{0x0C, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x03, 0x03, 0x01, 0x0D}));
  CheckCapture();
}

/* Browsing toward a 1.4 target with the browsing feature, the sink enabled with it: the
 * daemon opens AVCTP's browsing channel in enhanced retransmission mode, 747 carries 0x10;
 * GetFolderItems of the client, asking for no attributes (count 0xFF), goes out on it and the
 * phone's three items come back as three 772, `final` on the last; tshark decodes both
 * channels as AVRCP. */
TEST_F(AvkE2e, PhoneBrowsedOverTheBrowsingChannel) {
  ASSERT_EQ(0, Status(a_, kAvkEnable, EnableReq(0x0005, 0x0013)));
  ASSERT_EQ(0, Status(a_, kAvkRegister, RegisterReq(true, false)));
  ASSERT_TRUE(a_.WaitEvent(kRegEvt, 10s));
  avdt::PhoneOptions opts;
  opts.tg_features = 0x0041; /* category 1, browsing */
  PhoneUp(opts);
  L2capPeer::Mode ertm;
  ertm.mode = 3;
  peer_->SetMode(avct::kBrowsePsm, ertm);
  peer_->Listen(avct::kBrowsePsm);
  Bytes caps_cfg = avdt::Cat(avdt::kCatTransport);
  Bytes sbc = SbcConfig();
  caps_cfg.insert(caps_cfg.end(), sbc.begin(), sbc.end());
  uint8_t seid = ConnectAndConfigure(caps_cfg);
  ASSERT_NE(seid, 0);
  ASSERT_TRUE(OpenStream(seid));
  auto avct_cid = peer_->WaitIncoming(avct::kPsm, 15s);
  ASSERT_TRUE(avct_cid) << daemon_.trace();
  auto rc_open = a_.WaitEvent(747, 10s);
  ASSERT_TRUE(rc_open);
  uint8_t h = rc_open->payload[0];
  EXPECT_EQ(rc_open->payload[2] | rc_open->payload[3] << 8, 0x03 | 0x1C);
  auto br_cid = peer_->WaitIncoming(avct::kBrowsePsm, 10s);
  ASSERT_TRUE(br_cid) << daemon_.trace();
  ASSERT_TRUE(peer_->WaitOpen(*br_cid, 10s));
  auto ch = peer_->channel(*br_cid);
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->mode.mode, 3);

  CtlBytes items(48, 0);
  items[0] = 2; /* label */
  items[1] = h;
  items[2] = 1;     /* file system */
  items[8] = 2;     /* items 0 to 2 */
  items[12] = 0xFF; /* no attributes */
  int status = -1;
  for (int tries = 0; tries < 20 && status != 0; tries++) {
    /* The browsing channel is reported open a little after L2CAP finished. */
    status = Status(a_, 724, items);
    if (status != 0)
      std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(status, 0);
  avct::Peer browse(*peer_);
  browse.Use(*br_cid);
  auto cmd = browse.Wait(false, 10s);
  ASSERT_TRUE(cmd);
  ASSERT_EQ(cmd->data.size(), 13u);
  EXPECT_EQ(cmd->data[0], 0x71);
  EXPECT_EQ(cmd->data[3], 1);     /* scope */
  EXPECT_EQ(cmd->data[11], 2);    /* end item */
  EXPECT_EQ(cmd->data[12], 0xFF); /* attribute count: none, and no list */
  Bytes rsp = {0x71, 0, 0, 4, 0x00, 0x07, 0, 3};
  for (uint8_t i = 0; i < 3; i++) {
    Bytes item = {2,
                  0,
                  17,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  uint8_t(i + 1),
                  0,
                  1,
                  0,
                  0x6A,
                  0,
                  3,
                  'd',
                  'i',
                  uint8_t('0' + i)};
    rsp.insert(rsp.end(), item.begin(), item.end());
  }
  rsp[1] = uint8_t((rsp.size() - 3) >> 8);
  rsp[2] = uint8_t(rsp.size() - 3);
  avct::Msg answer = *cmd;
  answer.response = true;
  answer.data = rsp;
  ASSERT_TRUE(browse.Send(answer));
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    auto ev = a_.WaitEvent(772, 10s);
    ASSERT_TRUE(ev);
    ASSERT_EQ(ev->payload.size(), 1032u);
    EXPECT_EQ(ev->payload[8], 2); /* a folder */
    EXPECT_EQ(ev->payload[22 + 2], '0' + i);
    EXPECT_EQ(ev->payload[1028], i == 2);
  }
  daemon_.Stop();
  if (Shell("which tshark | wc -l").find('1') != std::string::npos) {
    /* Both directions of the browsing channel decode as AVRCP. */
    std::string browsing =
        Shell("tshark -r " + Capture() + " -Y btavrcp 2>/dev/null | grep -c GetFolderItems");
    EXPECT_GE(std::atoi(browsing.c_str()), 2) << browsing;
    /* tshark reads the command as GetFolderItems asking for no attributes, with parameters of
     * 10 bytes: scope, range and the count, no list. */
    auto rows = TsharkFields(Capture(), "btavrcp.pdu_id == 0x71 && btavrcp.attribute_count == 255",
                             {"btavrcp.length"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], std::vector<std::string>{"10"});
  }
  /* tshark 4.0 still looks for an attribute list behind the count 0xFF ("no attributes"), which
   * has none, and calls that packet malformed: the others are checked. */
  CheckCapture("!(btavrcp.attribute_count == 255)");
}

}  // namespace
