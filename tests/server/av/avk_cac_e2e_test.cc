/* The audio sink's cover art end to end: a client enables and registers the sink; a phone on
 * the controller simulator connects AVRCP, and its target record offers cover art with the
 * PSM of its imaging server, which the daemon connects to without being asked. The client's
 * requests 738-743 and events 779-787, the OBEX requests the phone's imaging server gets and
 * the files written under the daemon's cover-art folder are checked; tshark and btmon read the
 * capture.
 * Uses the fixed port: run in a private network namespace. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "avct_peer.h"
#include "avdt_peer.h"
#include "bip_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "obex_peer.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kCacEnable = 700, kCacRegister = 702, kCloseCac = 739, kGetProp = 740,
                   kGetImg = 741, kGetThumb = 742;
constexpr uint16_t kCacRegEvt = 744, kCacRcOpenEvt = 747, kCacEnableEvt = 779, kCacOpenEvt = 780,
                   kCacCloseEvt = 781, kPropEvt = 782, kProgressEvt = 783, kImageEvt = 784,
                   kThumbEvt = 785, kErrorEvt = 787;
/* The phone's imaging server. */
constexpr uint16_t kCoverArtPsm = 0x1021;
const std::string kImgHandle = "1000001";

uint16_t U16(const CtlBytes &b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t U32(const CtlBytes &b, size_t at) {
  return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}
/* A NUL-terminated text field. */
std::string Text(const CtlBytes &b, size_t at, size_t size) {
  std::string s(b.begin() + long(at), b.begin() + long(at + size));
  return s.substr(0, s.find('\0'));
}
void Put(CtlBytes &b, size_t at, const std::string &s) {
  std::copy(s.begin(), s.end(), b.begin() + long(at));
}

/* 741: AVRCP handle, image handle, a descriptor of zeros (the native image), the file. */
CtlBytes GetImageReq(uint8_t h, const std::string &file) {
  CtlBytes b(552, 0);
  b[0] = h;
  Put(b, 1, kImgHandle);
  b[36] = uint8_t(file.size());
  Put(b, 38, file);
  return b;
}
/* 742: AVRCP handle, image handle, the file. */
CtlBytes GetThumbReq(uint8_t h, const std::string &file) {
  CtlBytes b(524, 0);
  b[0] = h;
  Put(b, 1, kImgHandle);
  b[10] = uint8_t(file.size());
  Put(b, 12, file);
  return b;
}
/* 740: AVRCP handle, image handle. */
CtlBytes GetPropReq(uint8_t h) {
  CtlBytes b(9, 0);
  b[0] = h;
  Put(b, 1, kImgHandle);
  return b;
}

Bytes Pattern(size_t n, uint8_t mul) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(i * mul + (i >> 8));
  return b;
}

Bytes ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class AvkCacE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.connectable = true;
    o.args = {"-b", "avk_cac.cap"};
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    /* Sink with the controller and target roles and cover art; each of the two cover-art
     * registrations is reported. */
    CtlBytes en = {0, 0, 0x05, 0x00, 0x23, 0x00};
    ASSERT_EQ(0, Status(kCacEnable, en));
    CtlBytes reg(140, 0);
    Put(reg, 0, "zivo sink");
    reg[128] = 1;
    ASSERT_EQ(0, Status(kCacRegister, reg));
    ASSERT_TRUE(a_.WaitEvent(kCacRegEvt, 10s));
    for (int i = 0; i < 2; i++) {
      auto cac = a_.WaitEvent(kCacEnableEvt, 10s);
      ASSERT_TRUE(cac) << daemon_.trace();
      EXPECT_EQ(cac->payload, (CtlBytes{0, 0}));
    }
  }
  void TearDown() override {
    rc_.reset();
    phone_.reset();
    daemon_.Stop();
  }
  int Status(uint16_t id, const CtlBytes &req) {
    auto r = a_.Request(id, req, 10s);
    return r ? r->status() : -1;
  }
  /* The phone pages the daemon and connects AVRCP; its AVRCP handle from 747. */
  void PhoneConnects(uint16_t tg_features, uint16_t cover_art_psm) {
    peer_ = std::make_unique<L2capPeer>(*daemon_.sim());
    peer_->SetAnswerModes(true);
    ASSERT_TRUE(peer_->ConnectIncoming(10s));
    for (int i = 0; i < 2; i++)
      ASSERT_TRUE(peer_->WaitSig(kSigInfoReq));
    avdt::PhoneOptions opts;
    opts.avrcp_version = 0x0106;
    opts.tg_features = tg_features;
    opts.cover_art_psm = cover_art_psm;
    phone_ = std::make_unique<avdt::Phone>(*peer_, opts);
    if (cover_art_psm != 0)
      bip_ = std::make_unique<BipPeer>(*peer_, cover_art_psm);
    rc_ = std::make_unique<avct::Peer>(*peer_);
    ASSERT_TRUE(rc_->Connect(10s));
    auto open = a_.WaitEvent(kCacRcOpenEvt, 10s);
    ASSERT_TRUE(open) << daemon_.trace();
    EXPECT_EQ(U16(open->payload, 6), 0);
    handle_ = open->payload[0];
  }
  CtlBytes Addr() const { return CtlBytes(peer_->addr().begin(), peer_->addr().end()); }
  /* The address at `at` of an event payload is the phone's. */
  bool HasAddr(const CtlBytes &b, size_t at) const {
    return b.size() >= at + 6 && std::equal(peer_->addr().begin(), peer_->addr().end(),
                                            b.begin() + long(at));
  }
  std::string Folder() const { return daemon_.dir() + "/cover-art"; }
  std::string Capture() const { return daemon_.dir() + "/avk_cac.cap"; }

  Daemon daemon_;
  ControlClient a_;
  std::unique_ptr<L2capPeer> peer_;
  std::unique_ptr<avdt::Phone> phone_;
  std::unique_ptr<BipPeer> bip_;
  std::unique_ptr<avct::Peer> rc_;
  uint8_t handle_ = 0xFF;
};

/* A 1.6 target with cover art (browsing too, so its record lists the browsing channel before
 * the imaging server): the daemon connects to the imaging server on its own (780); the
 * properties come with three of the four variants, a second 740 meanwhile is refused busy;
 * the native image and the linked thumbnail are written to the client's files with progress
 * on the way; a file the client cannot have written, and an image the phone does not have,
 * fail; the close disconnects OBEX. tshark decodes the imaging channel as OBEX; btmon finds
 * nothing malformed. */
TEST_F(AvkCacE2e, CoverArtFromThePhonesImagingServer) {
  ASSERT_NO_FATAL_FAILURE(PhoneConnects(0x0141, kCoverArtPsm));
  ASSERT_TRUE(bip_->AcceptSession(15s)) << daemon_.trace();
  auto opened = a_.WaitEvent(kCacOpenEvt, 10s);
  ASSERT_TRUE(opened) << daemon_.trace();
  CtlBytes want_open = Addr();
  want_open.insert(want_open.end(), {0, 0});
  EXPECT_EQ(opened->payload, want_open);

  /* Properties; the second request while the first is out is refused. */
  ASSERT_EQ(0, Status(kGetProp, GetPropReq(handle_)));
  auto get = bip_->Next();
  ASSERT_TRUE(get) << daemon_.trace();
  EXPECT_EQ(get->code, obxpeer::kGet | obxpeer::kFinal);
  EXPECT_EQ(get->type, "x-bt/img-properties");
  EXPECT_EQ(get->handle, kImgHandle);
  EXPECT_EQ(802, Status(kGetProp, GetPropReq(handle_)));
  const std::string props =
      "<image-properties version=\"1.0\" handle=\"1000001\" friendly-name=\"art.jpg\">\n"
      "<native encoding=\"JPEG\" pixel=\"640*480\" size=\"12000\"/>\n"
      "<variant encoding=\"JPEG\" pixel=\"200*200\"/>\n"
      "<variant encoding=\"PNG\" pixel=\"75*75\"/>\n"
      "<variant encoding=\"JPEG\" pixel=\"160*120-320*240\" transformation=\"stretch\"/>\n"
      "<variant encoding=\"GIF\" pixel=\"80*80\"/>\n"
      "</image-properties>\n";
  ASSERT_TRUE(bip_->SendObject(Bytes(props.begin(), props.end())));
  auto prop = a_.WaitEvent(kPropEvt, 10s);
  ASSERT_TRUE(prop) << daemon_.trace();
  ASSERT_EQ(prop->payload.size(), 136u);
  const CtlBytes &p = prop->payload;
  EXPECT_EQ(U16(p, 0), 0);
  EXPECT_EQ(U32(p, 4), 12000u);
  EXPECT_EQ(U16(p, 8), 640);
  EXPECT_EQ(U16(p, 10), 480);
  EXPECT_EQ(Text(p, 16, 10), "JPEG");
  struct Variant {
    uint16_t w, h, w2, h2;
    const char *encoding;
  } variants[] = {{200, 200, 0, 0, "JPEG"}, {75, 75, 0, 0, "PNG"}, {160, 120, 320, 240, "JPEG"}};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    size_t at = 28 + 24 * size_t(i);
    EXPECT_EQ(U16(p, at + 4), variants[i].w);
    EXPECT_EQ(U16(p, at + 6), variants[i].h);
    EXPECT_EQ(U16(p, at + 8), variants[i].w2);
    EXPECT_EQ(U16(p, at + 10), variants[i].h2);
    EXPECT_EQ(Text(p, at + 12, 10), variants[i].encoding);
  }
  EXPECT_EQ(Text(p, 100, 8), kImgHandle);
  EXPECT_EQ(Text(p, 108, 21), "art.jpg");
  EXPECT_EQ(p[129], 3);
  EXPECT_TRUE(HasAddr(p, 130));

  /* The native image, in several OBEX packets, into "art.jpg". */
  const Bytes img = Pattern(12000, 7);
  ASSERT_EQ(0, Status(kGetImg, GetImageReq(handle_, "art.jpg")));
  get = bip_->Next();
  ASSERT_TRUE(get) << daemon_.trace();
  EXPECT_EQ(get->type, "x-bt/img-img");
  EXPECT_EQ(get->handle, kImgHandle);
  ASSERT_TRUE(get->has_descriptor);
  /* No pixel size asked: the native image. */
  EXPECT_NE(get->descriptor.find("encoding=\"\""), std::string::npos) << get->descriptor;
  EXPECT_NE(get->descriptor.find("pixel=\"\""), std::string::npos) << get->descriptor;
  ASSERT_TRUE(bip_->SendObject(img, {obxpeer::Hdr4(obxpeer::kLength, uint32_t(img.size()))}));
  auto done = a_.WaitEvent(kImageEvt, 10s);
  ASSERT_TRUE(done) << daemon_.trace();
  ASSERT_EQ(done->payload.size(), 20u);
  EXPECT_EQ(Text(done->payload, 0, 8), kImgHandle);
  EXPECT_EQ(U32(done->payload, 8), img.size());
  EXPECT_EQ(U16(done->payload, 12), 0);
  EXPECT_TRUE(HasAddr(done->payload, 14));
  EXPECT_EQ(ReadFile(Folder() + "/art.jpg"), img);
  /* Progress came while the image was written. */
  int progress = 0;
  while (auto prog = a_.WaitEvent(kProgressEvt, progress == 0 ? 2s : 200ms)) {
    ASSERT_EQ(prog->payload.size(), 12u);
    EXPECT_TRUE(HasAddr(prog->payload, 6));
    EXPECT_GT(U16(prog->payload, 4), 0);
    progress++;
  }
  EXPECT_GT(progress, 0);

  /* The linked thumbnail into "thumb.jpg". */
  const Bytes thumb = Pattern(900, 3);
  ASSERT_EQ(0, Status(kGetThumb, GetThumbReq(handle_, "thumb.jpg")));
  get = bip_->Next();
  ASSERT_TRUE(get) << daemon_.trace();
  EXPECT_EQ(get->type, "x-bt/img-thm");
  EXPECT_EQ(get->handle, kImgHandle);
  ASSERT_TRUE(bip_->SendObject(thumb));
  auto thumb_evt = a_.WaitEvent(kThumbEvt, 10s);
  ASSERT_TRUE(thumb_evt) << daemon_.trace();
  ASSERT_EQ(thumb_evt->payload.size(), 16u);
  EXPECT_EQ(Text(thumb_evt->payload, 0, 8), kImgHandle);
  EXPECT_EQ(U16(thumb_evt->payload, 8), 0);
  EXPECT_TRUE(HasAddr(thumb_evt->payload, 10));
  EXPECT_EQ(ReadFile(Folder() + "/thumb.jpg"), thumb);

  /* The client names a folder: the imaging client cannot open it and reports its own error
   * status (1), not a mapped one; nothing reaches the phone and the device is not left busy. */
  ASSERT_EQ(0, mkdir((Folder() + "/dir").c_str(), 0700));
  ASSERT_EQ(0, Status(kGetImg, GetImageReq(handle_, "dir")));
  auto error = a_.WaitEvent(kErrorEvt, 10s);
  ASSERT_TRUE(error) << daemon_.trace();
  CtlBytes want_error = {1, 0};
  want_error.insert(want_error.end(), peer_->addr().begin(), peer_->addr().end());
  EXPECT_EQ(error->payload, want_error);

  /* The phone has no such image: Not Found on the first answer gives 784 with the OBEX
   * failure mapped (815). */
  ASSERT_EQ(0, Status(kGetImg, GetImageReq(handle_, "gone.jpg")));
  get = bip_->Next();
  ASSERT_TRUE(get) << daemon_.trace();
  EXPECT_EQ(get->type, "x-bt/img-img");
  ASSERT_TRUE(bip_->Answer(bip_->Rsp(obxpeer::kNotFound)));
  done = a_.WaitEvent(kImageEvt, 10s);
  ASSERT_TRUE(done) << daemon_.trace();
  EXPECT_EQ(U16(done->payload, 12), 815);
  EXPECT_TRUE(HasAddr(done->payload, 14));

  /* 739: OBEX Disconnect, then 781. */
  ASSERT_EQ(0, Status(kCloseCac, {handle_}));
  auto disc = bip_->Next();
  ASSERT_TRUE(disc) << daemon_.trace();
  EXPECT_EQ(disc->code, obxpeer::kDisconnect);
  ASSERT_TRUE(bip_->Answer(bip_->Rsp(obxpeer::kOk)));
  auto closed = a_.WaitEvent(kCacCloseEvt, 10s);
  ASSERT_TRUE(closed) << daemon_.trace();
  EXPECT_TRUE(HasAddr(closed->payload, 0));
  EXPECT_EQ(U16(closed->payload, 6), 0);

  rc_.reset();
  phone_.reset();
  daemon_.Stop();
  if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
    GTEST_SKIP() << "tshark or btmon missing";
  std::string bm = Shell("btmon -r " + Capture() + " 2>&1");
  EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  std::string rule = "btl2cap.psm==" + std::to_string(kCoverArtPsm) + ",obex";
  std::string ts = Shell("tshark -r " + Capture() + " -d '" + rule + "' -Y obex 2>&1");
  EXPECT_NE(ts.find("Connect"), std::string::npos) << ts;
  EXPECT_NE(ts.find("Get"), std::string::npos) << ts;
  /* tshark does not join segmented SDUs: the OBEX packets of whole frames are the ones read */
  EXPECT_EQ(TsharkMalformedLines(Capture(), "!(btl2cap.control_sar > 0)", {rule}), "") << ts;
}

/* A target without cover art: no connection is made and the cover-art requests find it not
 * open (803). */
TEST_F(AvkCacE2e, PhoneWithoutCoverArtRefused) {
  ASSERT_NO_FATAL_FAILURE(PhoneConnects(0x0001, 0));
  EXPECT_TRUE(phone_->WaitSdpRequestFor(0x110E, 10s));
  EXPECT_EQ(803, Status(kGetThumb, GetThumbReq(handle_, "thumb.jpg")));
  EXPECT_EQ(803, Status(kGetProp, GetPropReq(handle_)));
  EXPECT_FALSE(a_.WaitEvent(kCacOpenEvt, 1s));
}

}  // namespace
