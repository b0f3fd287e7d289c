/* The audio source's remote control end to end: a client enables the source with the target,
 * controller, vendor and metadata features and registers it; a headset with an AVRCP
 * controller record pages the daemon and connects AVCTP. The AV/C frames on the wire, the
 * client's events and its answers are checked; tshark and btmon read the capture. Uses the
 * fixed port: run in a private network namespace. */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "avct_peer.h"
#include "avdt_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "include/bt_target.h"
#include "l2cap_peer.h"
#include "sdp_server.h"
#include "shell.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kRcOpenEvt = 622, kRemoteCmdEvt = 627, kRemoteRspEvt = 628, kVendorCmdEvt = 629,
                   kMetaEvt = 631, kFeatEvt = 633;

class AvRcE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.connectable = true;
    o.args = {"-b", "avrc.cap"};
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    CtlBytes en(26, 0);
    en[2] = 0x4B; /* target, controller, vendor, metadata */
    auto r = a_.Request(600, en, 10s);
    ASSERT_TRUE(r && r->status() == 0);
    CtlBytes reg(130, 0);
    reg[0] = 0x40;
    r = a_.Request(602, reg, 10s);
    ASSERT_TRUE(r && r->status() == 0);

    peer_ = std::make_unique<L2capPeer>(*daemon_.sim());
    ASSERT_TRUE(peer_->ConnectIncoming(10s));
    for (int i = 0; i < 2; i++)
      ASSERT_TRUE(peer_->WaitSig(kSigInfoReq));
    sdp_ = std::make_unique<SdpServer>(*peer_, std::vector<zivo::sdp::Record>{avdt::AvrcpSdpRecord(
                                                   0x00010001, 0x110E, 0x0104, 0x0001)});
    rc_ = std::make_unique<avct::Peer>(*peer_);
    ASSERT_TRUE(rc_->Connect(10s));
    auto open = a_.WaitEvent(kRcOpenEvt, 10s);
    ASSERT_TRUE(open) << daemon_.trace();
    ASSERT_EQ(open->payload.size(), 12u);
    EXPECT_EQ(open->payload[0] | open->payload[1] << 8, 0);
    handle_ = open->payload[2];
    EXPECT_EQ(open->payload[4] | open->payload[5] << 8, 0x0002);
    EXPECT_TRUE(std::equal(peer_->addr().begin(), peer_->addr().end(), open->payload.begin() + 6));
  }
  void TearDown() override {
    rc_.reset();
    sdp_.reset();
    daemon_.Stop();
  }
  std::string Capture() const { return daemon_.dir() + "/avrc.cap"; }
  void CheckCapture() {
    daemon_.Stop();
    if (Shell("which tshark btmon | wc -l").find('2') == std::string::npos)
      GTEST_SKIP() << "tshark or btmon missing";
    std::string bad = TsharkMalformedLines(Capture());
    EXPECT_TRUE(bad.empty()) << bad;
    std::string bm = Shell("btmon -r " + Capture() + " 2>&1");
    EXPECT_EQ(bm.find("alformed"), std::string::npos) << bm;
  }
  /* Request 611: the handle, PDU and label, the answer's parameters from byte 8. */
  CtlBytes MetaRsp(uint8_t pdu, uint8_t label) {
    CtlBytes b(896, 0);
    b[0] = handle_;
    b[1] = pdu;
    b[2] = label;
    return b;
  }
  /* The daemon's response to a command sent with this label. */
  std::optional<avct::Msg> Response(uint8_t label) {
    for (int i = 0; i < 4; i++) {
      auto m = rc_->Wait(true, 5s);
      if (!m)
        return std::nullopt;
      if (m->label == label)
        return m;
    }
    return std::nullopt;
  }
  int Status(uint16_t id, const CtlBytes &req) {
    auto r = a_.Request(id, req, 10s);
    return r ? r->status() : -1;
  }

  Daemon daemon_;
  ControlClient a_;
  std::unique_ptr<L2capPeer> peer_;
  std::unique_ptr<SdpServer> sdp_;
  std::unique_ptr<avct::Peer> rc_;
  uint8_t handle_ = 0xFF;
};

const Bytes kCompany = {uint8_t(AV_VENDOR_COMPANY_ID >> 16), uint8_t(AV_VENDOR_COMPANY_ID >> 8),
                        uint8_t(AV_VENDOR_COMPANY_ID)};

/* After its search of the headset the daemon reports the features (633); GetCapabilities and
 * its errors are answered without the client. */
TEST_F(AvRcE2e, CapabilitiesAnsweredByTheDaemon) {
  auto feat = a_.WaitEvent(kFeatEvt, 10s);
  ASSERT_TRUE(feat) << daemon_.trace();
  EXPECT_EQ(feat->payload[0], handle_);
  EXPECT_EQ(feat->payload[2] | feat->payload[3] << 8, 0x024A); /* a 1.4 controller */
  EXPECT_EQ(feat->payload[8] | feat->payload[9] << 8, 0x0104); /* ct version */
  EXPECT_GE(sdp_->requests(), 1);

  Bytes caps2 = {0x0C, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00,
                 0x00, 0x08, 0x02, 0x02, 0x00, 0x19, 0x58};
  caps2.insert(caps2.end(), kCompany.begin(), kCompany.end());
  Bytes caps3 = {0x0C, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x0F, 0x03, 0x0D};
  for (uint8_t e = 1; e <= 13; e++)
    caps3.push_back(e);
  struct Case {
    const char *name;
    Bytes cmd, rsp;
  } cases[] = {
      {"company ids", {0x01, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x01, 0x02}, caps2},
      {"events", avct::Metadata(avct::kStatus, 0x10, {0x03}), caps3},
      {"capability 4",
       avct::Metadata(avct::kStatus, 0x10, {0x04}),
       {0x0A, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x01, 0x01}},
      {"parameter length 2",
       avct::Metadata(avct::kStatus, 0x10, {0x03, 0x00}),
       {0x0A, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x01, 0x03}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto rsp = rc_->Command(c.cmd, 10s);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->data, c.rsp);
  }
  auto not_panel =
      rc_->Command(avct::Vendor(avct::kStatus, 0x001958, {0x10, 0, 0, 1, 3}, 0x20), 10s);
  ASSERT_TRUE(not_panel);
  /* The command's frame with its PDU header alone. */
  EXPECT_EQ(not_panel->data, (Bytes{0x08, 0x20, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(a_.WaitEvent(kMetaEvt, 300ms));
  CheckCapture();
}

/* Pass-through, one table: the answer on the wire and whether the client hears of it; the
 * client's own command is answered by the headset and reported as 628. */
TEST_F(AvRcE2e, PassThroughAnsweredFromTheTable) {
  struct Case {
    const char *name;
    Bytes cmd;
    uint8_t rsp_ctype;
    bool event;
  } cases[] = {
      {"play", {0x00, 0x48, 0x7C, 0x44, 0x00}, 0x09, true},
      {"volume up", {0x00, 0x48, 0x7C, 0x41, 0x00}, 0x08, false},
      {"general inquiry select", {0x04, 0x48, 0x7C, 0x00, 0x00}, 0x0C, false},
      {"status", {0x01, 0x48, 0x7C, 0x44, 0x00}, 0x0A, false},
      {"next group", {0x00, 0x48, 0x7C, 0x7E, 0x05, 0x00, 0x19, 0x58, 0x00, 0x00}, 0x09, true},
      {"group operation 2",
       {0x00, 0x48, 0x7C, 0x7E, 0x05, 0x00, 0x19, 0x58, 0x00, 0x02},
       0x0A,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto rsp = rc_->Command(c.cmd, 10s);
    ASSERT_TRUE(rsp);
    Bytes want = c.cmd;
    want[0] = c.rsp_ctype;
    EXPECT_EQ(rsp->data, want);
    auto evt = a_.WaitEvent(kRemoteCmdEvt, c.event ? 5s : 300ms);
    EXPECT_EQ(evt.has_value(), c.event);
    if (evt && c.event) {
      EXPECT_EQ(evt->payload, (CtlBytes{handle_, c.cmd[3], 0}));
    }
  }
  /* The client presses play on the headset, which accepts. */
  ASSERT_EQ(0, Status(608, {handle_, 3, 0x44, 0}));
  auto cmd = rc_->Wait(false, 10s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->data, (Bytes{0x00, 0x48, 0x7C, 0x44, 0x00}));
  avct::Msg accept = *cmd;
  accept.response = true;
  accept.data[0] = 0x09;
  ASSERT_TRUE(rc_->Send(accept));
  auto rsp_evt = a_.WaitEvent(kRemoteRspEvt, 10s);
  ASSERT_TRUE(rsp_evt);
  EXPECT_EQ(rsp_evt->payload, (CtlBytes{handle_, 0x44, 0}));
  CheckCapture();
}

/* Metadata through the client: GetElementAttributes with 10 ids reaches it with 8, its answer
 * with two entries goes out STABLE with both texts, one with none REJECTED status 2; the
 * volume registration gets its INTERIM and CHANGED from the client; 0x0E is refused here;
 * the client's answer for event 14 goes out NOT IMPLEMENTED; 611 of an unknown PDU is 104; a
 * 600-byte vendor command of another company reaches it as 629 without data. */
TEST_F(AvRcE2e, MetadataThroughTheClient) {
  Bytes ids(8, 0);
  ids.push_back(10);
  for (uint8_t i = 1; i <= 10; i++)
    ids.insert(ids.end(), {0, 0, 0, i});
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    auto label = rc_->SendCommand(avct::Metadata(avct::kStatus, 0x20, ids));
    ASSERT_TRUE(label);
    auto meta = a_.WaitEvent(kMetaEvt, 10s);
    ASSERT_TRUE(meta);
    ASSERT_EQ(meta->payload.size(), 60u);
    EXPECT_EQ(meta->payload[2], 0x20);
    EXPECT_EQ(meta->payload[14], 8);
    CtlBytes ans = MetaRsp(0x20, meta->payload[3]);
    ans[9] = round == 0 ? 2 : 0;
    const char *texts[] = {"Title", "Artist"};
    for (int i = 0; i < 2; i++) {
      size_t at = 16 + 96 * i;
      ans[at] = uint8_t(i + 1);
      ans[at + 24] = 0x6A;
      memcpy(&ans[at + 26], texts[i], strlen(texts[i]));
    }
    ASSERT_EQ(0, Status(611, ans));
    auto rsp = Response(*label);
    ASSERT_TRUE(rsp);
    if (round == 0) {
      EXPECT_EQ(rsp->data[0], avct::kStable);
      std::string body(rsp->data.begin(), rsp->data.end());
      EXPECT_NE(body.find("Title"), std::string::npos);
      EXPECT_NE(body.find("Artist"), std::string::npos);
    } else {
      EXPECT_EQ(rsp->data,
                (Bytes{0x0A, 0x48, 0x00, 0x00, 0x19, 0x58, 0x20, 0x00, 0x00, 0x01, 0x02}));
    }
  }

  auto label = rc_->SendCommand(avct::Metadata(avct::kNotify, 0x31, {0x0D, 0, 0, 0, 0}));
  ASSERT_TRUE(label);
  auto meta = a_.WaitEvent(kMetaEvt, 10s);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->payload[2], 0x31);
  EXPECT_EQ(meta->payload[12], 0x0D);
  for (uint8_t code : {0x0F, 0x0D}) {
    CtlBytes ans = MetaRsp(0x31, meta->payload[3]);
    ans[10] = 0x0D;
    ans[12] = 0x30;
    ans[32] = code;
    ASSERT_EQ(0, Status(611, ans));
    auto rsp = Response(*label);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->data,
              (Bytes{code, 0x48, 0x00, 0x00, 0x19, 0x58, 0x31, 0x00, 0x00, 0x02, 0x0D, 0x30}));
  }
  auto refused = rc_->Command(avct::Metadata(avct::kNotify, 0x31, {0x0E, 0, 0, 0, 0}), 10s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->data,
            (Bytes{0x0A, 0x48, 0x00, 0x00, 0x19, 0x58, 0x31, 0x00, 0x00, 0x01, 0x01}));

  label = rc_->SendCommand(avct::Metadata(avct::kNotify, 0x31, {0x01, 0, 0, 0, 0}));
  ASSERT_TRUE(label);
  meta = a_.WaitEvent(kMetaEvt, 10s);
  ASSERT_TRUE(meta);
  CtlBytes ev14 = MetaRsp(0x31, meta->payload[3]);
  ev14[10] = 14;
  ev14[32] = 0x0F;
  ASSERT_EQ(0, Status(611, ev14));
  auto rsp = Response(*label);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->data[0], avct::kNotImplemented);

  EXPECT_EQ(104, Status(611, MetaRsp(0x55, 0)));

  Bytes big(600, 0x5A);
  ASSERT_TRUE(rc_->SendCommand(avct::Vendor(avct::kControl, 0x123456, big)));
  auto vendor = a_.WaitEvent(kVendorCmdEvt, 10s);
  ASSERT_TRUE(vendor) << daemon_.trace();
  ASSERT_EQ(vendor->payload.size(), 516u);
  EXPECT_EQ(vendor->payload[2] | vendor->payload[3] << 8, 600);
  EXPECT_EQ(vendor->payload[8] | vendor->payload[9] << 8 | vendor->payload[10] << 16, 0x123456);
  EXPECT_TRUE(std::all_of(vendor->payload.begin() + 12, vendor->payload.end(),
                          [](uint8_t b) { return b == 0; }));
  CheckCapture();
}

}  // namespace
