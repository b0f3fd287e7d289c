// The SDP server on the real bytes: the daemon against the controller simulator, whose L2CAP
// peer opens PSM 1 and sends SDP requests built with the SDP peer helpers. Covers the channel's
// configuration, the error responses, an empty search, the idle disconnection, and checks that
// tshark finds nothing wrong in the capture. Uses the fixed port: run in a private network
// namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "shell.h"
#include "sdp_peer.h"

using namespace zivo::test;
using namespace std::chrono_literals;
namespace s = zivo::sdp;

namespace {

constexpr uint16_t kPeerCid = 0x0040;

Bytes Le16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}

class SdpE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "sdp.cap"};
    o.connectable = true; /* the peer pages the daemon */
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    peer_ = std::make_unique<L2capPeer>(*daemon_.sim());
    peer_->SetAutoConfig(false);
    ASSERT_TRUE(peer_->ConnectIncoming());
    for (int i = 0; i < 2; i++)
      ASSERT_TRUE(peer_->WaitSig(kSigInfoReq));
  }

  // Opens PSM 1 by hand: returns the daemon's CID and the options of its Configuration
  // Request, after both sides' configurations are accepted.
  uint16_t OpenSdp(Bytes *daemon_options) {
    Bytes req = Le16(0x0001);
    PutBytes(req, Le16(kPeerCid));
    EXPECT_TRUE(peer_->SendSig(kSigConnReq, 0x10, req));
    // A pending answer (result 1) may come first while the link's information exchange ends.
    auto rsp = peer_->WaitSig(kSigConnRsp);
    while (rsp && rsp->u16(4) == 1)
      rsp = peer_->WaitSig(kSigConnRsp);
    EXPECT_TRUE(rsp);
    if (!rsp)
      return 0;
    EXPECT_EQ(rsp->u16(4), 0);  // success
    uint16_t dcid = rsp->u16(0);
    auto cfg = peer_->WaitSig(kSigConfigReq);
    EXPECT_TRUE(cfg);
    if (!cfg)
      return 0;
    EXPECT_EQ(cfg->u16(0), kPeerCid);
    *daemon_options = Bytes(cfg->data.begin() + 4, cfg->data.end());
    // Accept the daemon's configuration, and send ours in basic mode.
    Bytes ok = Le16(dcid);
    PutBytes(ok, {0x00, 0x00, 0x00, 0x00});
    EXPECT_TRUE(peer_->SendSig(kSigConfigRsp, cfg->id, ok));
    return dcid;
  }
  void ConfigureBasic(uint16_t dcid) {
    Bytes req = Le16(dcid);
    PutBytes(req, {0x00, 0x00});
    ASSERT_TRUE(peer_->SendSig(kSigConfigReq, 0x12, req));
    auto rsp = peer_->WaitSig(kSigConfigRsp);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->u16(4), 0);
  }
  s::ParsedPdu Ask(uint16_t dcid, const Bytes &pdu) {
    EXPECT_TRUE(peer_->SendPdu(dcid, pdu));
    auto rsp = peer_->WaitPdu(kPeerCid);
    EXPECT_TRUE(rsp);
    return rsp ? s::ParsePdu(rsp->payload) : s::ParsedPdu();
  }

  Daemon daemon_;
  std::unique_ptr<L2capPeer> peer_;
};

// The daemon accepts PSM 1 and asks for MTU 510 alone; enhanced retransmission is refused with
// result 1 and basic mode, and the retry in basic mode connects.
TEST_F(SdpE2e, ChannelIsConfiguredForBasicModeAndMtu510) {
  Bytes options;
  uint16_t dcid = OpenSdp(&options);
  ASSERT_NE(dcid, 0);
  EXPECT_EQ(options, (Bytes{0x01, 0x02, 0xFE, 0x01}));

  CfgOptions ertm;
  ertm.fcr = FcrOption{0x03, 10, 3, 2000, 12000, 500};
  Bytes req = Le16(dcid);
  PutBytes(req, {0x00, 0x00});
  PutBytes(req, EncodeCfg(ertm));
  ASSERT_TRUE(peer_->SendSig(kSigConfigReq, 0x11, req));
  auto rsp = peer_->WaitSig(kSigConfigRsp);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->u16(0), kPeerCid);
  EXPECT_EQ(rsp->u16(4), 1);  // unacceptable parameters
  CfgOptions back = DecodeCfg(Bytes(rsp->data.begin() + 6, rsp->data.end()));
  ASSERT_TRUE(back.fcr);
  EXPECT_EQ(back.fcr->mode, 0);

  ConfigureBasic(dcid);
  s::SearchRsp r = s::ParseSearchRsp(
      Ask(dcid, s::ServiceSearchReq(1, s::Seq({s::Uuid16(0x1101)}), 10, s::NoCont())));
  EXPECT_TRUE(r.ok);
}

// Error responses on the wire; the channel stays open after each.
TEST_F(SdpE2e, ErrorResponsesAndAnEmptySearch) {
  Bytes options;
  uint16_t dcid = OpenSdp(&options);
  ASSERT_NE(dcid, 0);
  ConfigureBasic(dcid);

  std::vector<Bytes> uuids15, uuids16;
  for (int i = 0; i < 16; i++) {
    if (i < 15)
      uuids15.push_back(s::Uuid16(uint16_t(0x1101 + i)));
    uuids16.push_back(s::Uuid16(uint16_t(0x1101 + i)));
  }
  Bytes pattern = s::Seq({s::Uuid16(0x1101)});
  Bytes too_long = s::ServiceSearchReq(3, pattern, 10, s::NoCont());
  too_long[4] += 4;
  struct Case {
    Bytes req;
    int code;
  } cases[] = {
      {s::ServiceSearchRsp(2, 0, {}, s::NoCont()), 0x0003},
      {too_long, 0x0004},
      {s::ServiceAttrReq(4, 0x00054321, 100, s::Seq({s::AttrRange(0, 0xFFFF)}), s::NoCont()),
       0x0002},
      {s::ServiceSearchReq(5, s::SeqOf(uuids16), 10, s::NoCont()), 0x0003},
      {s::ServiceSearchReq(6, pattern, 10, s::Cont(0x0010)), 0x0005},
      {s::ServiceSearchReq(7, s::SeqOf(uuids15), 10, s::NoCont()), -1},
  };
  for (const Case &c : cases) {
    s::ParsedPdu rsp = Ask(dcid, c.req);
    ASSERT_TRUE(rsp.ok) << Hex(c.req);
    EXPECT_EQ(rsp.tid, uint16_t(c.req[1] << 8 | c.req[2]));
    if (c.code < 0) {
      EXPECT_EQ(rsp.id, 0x03) << Hex(c.req);
      continue;
    }
    EXPECT_EQ(rsp.id, 0x01);
    EXPECT_EQ(rsp.params, (Bytes{0x00, uint8_t(c.code)})) << Hex(c.req);
  }
  s::ParsedPdu rsp =
      Ask(dcid, s::ServiceSearchAttrReq(8, s::Seq({s::Uuid16(0x1234)}), 0xFFFF,
                                        s::Seq({s::AttrRange(0, 0xFFFF)}), s::NoCont()));
  EXPECT_EQ(rsp.id, 0x07);
  EXPECT_EQ(rsp.params, (Bytes{0x00, 0x02, 0x35, 0x00, 0x00}));
  EXPECT_TRUE(peer_->NoSig(kSigDiscReq, 200ms));

  // The capture decodes as SDP with nothing flagged.
  if (Shell("which tshark | wc -l").find('1') == std::string::npos)
    GTEST_SKIP() << "tshark missing";
  daemon_.Stop();
  std::string cap = daemon_.dir() + "/sdp.cap";
  std::string ts = Shell("tshark -r " + cap + " -V 2>&1");
  EXPECT_NE(ts.find("Bluetooth SDP Protocol"), std::string::npos) << ts;
  EXPECT_NE(ts.find("Error Response"), std::string::npos) << ts;
  EXPECT_EQ(ts.find("alformed"), std::string::npos) << ts;
  EXPECT_EQ(ts.find("Expert Info"), std::string::npos) << ts;
}

// The trace names every signalling command and every SDP PDU with the code, identifier or
// transaction and length that tshark reads in the capture, each direction in order.
TEST_F(SdpE2e, TraceShowsCommandsAndPdusAsTsharkReadsThem) {
  Bytes options;
  uint16_t dcid = OpenSdp(&options);
  ASSERT_NE(dcid, 0);
  ConfigureBasic(dcid);
  s::ParsedPdu rsp =
      Ask(dcid, s::ServiceSearchAttrReq(9, s::Seq({s::Uuid16(0x1002)}), 0xFFFF,
                                        s::Seq({s::AttrRange(0, 0xFFFF)}), s::NoCont()));
  EXPECT_EQ(rsp.id, 0x07);
  if (Shell("which tshark | wc -l").find('1') == std::string::npos)
    GTEST_SKIP() << "tshark missing";
  daemon_.Stop();
  std::string cap = daemon_.dir() + "/sdp.cap";
  std::string trace = daemon_.trace();

  auto l2c_ts = TsharkByDirection(
      TsharkFields(cap, "btl2cap.cid == 0x0001",
                   {"hci_h4.direction", "btl2cap.cmd_code", "btl2cap.cmd_ident", "btl2cap.cmd_length"}));
  auto l2c_tr = TraceByDirection(
      trace, R"(L2CAP (RECV|SENT) Command\.  Name: .* \((0x[0-9a-f]+)\) ID:? (0x[0-9a-f]+), [Ll]en:? (\d+))",
      "RECV");
  for (int dir : {0, 1}) {
    EXPECT_FALSE(l2c_ts[dir].empty());
    EXPECT_EQ(l2c_ts[dir], l2c_tr[dir]) << "direction " << dir;
  }
  auto sdp_ts = TsharkByDirection(
      TsharkFields(cap, "btsdp", {"hci_h4.direction", "btsdp.pdu", "btsdp.tid", "btsdp.len"}));
  auto sdp_tr = TraceByDirection(
      trace, R"((Rcvd|Sent) SDP message\.  PDU Id: \S+  \(Hex: (0x[0-9a-f]+)\) Trans: (\d+) Param Len: (\d+))",
      "Rcvd");
  for (int dir : {0, 1}) {
    EXPECT_FALSE(sdp_ts[dir].empty());
    EXPECT_EQ(sdp_ts[dir], sdp_tr[dir]) << "direction " << dir;
  }
  for (const char *error : {"bad Command length", "ERROR - parameter length wrong",
                            "Bad param length", "Wrong descriptor type", "Bad sequence length",
                            "Invalid length for"})
    EXPECT_EQ(trace.find(error), std::string::npos) << error;
  EXPECT_NE(trace.find("SERVCLASS_PUBLIC_BROWSE_GROUP"), std::string::npos);
  EXPECT_NE(trace.find("ATTR_ID_SERVICE_CLASS_ID_LIST"), std::string::npos);
}

// A channel left without requests is closed 30 seconds after the last one.
TEST_F(SdpE2e, IdleChannelIsClosedAfterThirtySeconds) {
  Bytes options;
  uint16_t dcid = OpenSdp(&options);
  ASSERT_NE(dcid, 0);
  ConfigureBasic(dcid);
  std::this_thread::sleep_for(5s);
  Ask(dcid, s::ServiceSearchReq(1, s::Seq({s::Uuid16(0x1101)}), 10, s::NoCont()));
  auto last = std::chrono::steady_clock::now();
  auto disc = peer_->WaitSig(kSigDiscReq, 40s);
  ASSERT_TRUE(disc);
  auto waited = std::chrono::steady_clock::now() - last;
  EXPECT_GE(waited, 29s);
  EXPECT_LE(waited, 33s);
  EXPECT_EQ(disc->u16(0), dcid);
  EXPECT_EQ(disc->u16(2), kPeerCid);
}

}  // namespace
