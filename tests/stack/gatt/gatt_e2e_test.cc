// The ATT bearer on BR/EDR on the real bytes: the daemon against the controller simulator, whose
// L2CAP peer opens PSM 0x1F. Uses the fixed port: run in a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "att_peer.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "sdp_peer.h"
#include "shell.h"

using namespace zivo::test;
using namespace std::chrono_literals;
namespace s = zivo::sdp;

namespace {

const uint16_t kLeHandle = 0x0040;

Bytes NextAtt(CtrlSim *sim) {
  return zivo::test::NextAtt(sim, kLeHandle);
}

bool SendAtt(CtrlSim *sim, const Bytes &pdu) {
  return zivo::test::SendAtt(sim, kLeHandle, pdu);
}

// The built-in GATT service as an LE peer and a BR/EDR peer see it, byte for byte: MTU
// exchange, discovery, reads and writes refused by permission, malformed and unsupported
// requests; on BR/EDR no MTU exchange, and an SDP record that points at the ATT channel and
// the service's handles. tshark then reads the capture.
TEST(GattE2e, BuiltInGattServiceOverLeAndBrEdr) {
  Daemon daemon;
  Daemon::Options o;
  o.args = {"-b", "gatt.cap"};
  o.connectable = true;
  ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
  CtrlSim *sim = daemon.sim();
  // LE Connection Complete, the daemon as slave: interval 24, latency 0, timeout 700.
  ASSERT_TRUE(SendLeConnected(sim, kLeHandle, {0x02, 0x00, 0x0F, 0xDC, 0x1B, 0x00}));
  struct {
    Bytes req, rsp;
  } cases[] = {
      {{0x02, 0x0A, 0x00}, {0x03, 0x17, 0x00}},
      {{0x02, 0x58, 0x02}, {0x03, 0x05, 0x02}},
      {{0x08, 0x01, 0x00, 0x05, 0x00, 0x03, 0x28},
       {0x09, 0x07, 0x02, 0x00, 0x20, 0x03, 0x00, 0x05, 0x2A}},
      {{0x04, 0x01, 0x00, 0x05, 0x00},
       {0x05, 0x01, 0x01, 0x00, 0x00, 0x28, 0x02, 0x00, 0x03, 0x28, 0x03, 0x00, 0x05, 0x2A}},
      {{0x0A, 0x01, 0x00}, {0x0B, 0x01, 0x18}},
      {{0x0A, 0x03, 0x00}, {0x01, 0x0A, 0x03, 0x00, 0x02}},
      {{0x12, 0x03, 0x00, 0x01, 0x00}, {0x01, 0x12, 0x03, 0x00, 0x03}},
      {{0x0A}, {0x01, 0x0A, 0x00, 0x00, 0x04}},
      {{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x01, 0x28}, {0x01, 0x10, 0x01, 0x00, 0x10}},
  };
  for (auto &c : cases) {
    ASSERT_TRUE(SendAtt(sim, c.req));
    EXPECT_EQ(c.rsp, NextAtt(sim)) << Hex(c.req) << daemon.trace();
  }
  // The GATT service first; its end group handle is 0xFFFF when it is the last primary
  // service started, else 5.
  ASSERT_TRUE(SendAtt(sim, {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}));
  Bytes groups = NextAtt(sim);
  ASSERT_GE(groups.size(), 8u);
  EXPECT_EQ(Bytes(groups.begin(), groups.begin() + 4), (Bytes{0x11, 0x06, 0x01, 0x00}));
  Bytes end(groups.begin() + 4, groups.begin() + 6);
  EXPECT_TRUE(end == (Bytes{0x05, 0x00}) || (end == (Bytes{0xFF, 0xFF}) && groups.size() == 8u))
      << Hex(groups);
  EXPECT_EQ(Bytes(groups.begin() + 6, groups.begin() + 8), (Bytes{0x01, 0x18}));

  L2capPeer peer(*sim);
  ASSERT_TRUE(peer.ConnectIncoming());
  auto att = peer.Open(0x1F);
  ASSERT_TRUE(att) << daemon.trace();
  ASSERT_TRUE(peer.SendSdu(*att, {0x02, 0x17, 0x00}));
  auto rsp = peer.WaitSdu(*att);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(*rsp, (Bytes{0x01, 0x02, 0x00, 0x00, 0x06}));

  auto sdp = peer.Open(0x0001);
  ASSERT_TRUE(sdp) << daemon.trace();
  ASSERT_TRUE(peer.SendSdu(
      *sdp, s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(0x1801)}), 0xFFFF,
                                    s::Seq({s::AttrRange(0x0000, 0xFFFF)}), s::NoCont())));
  auto sdp_rsp = peer.WaitSdu(*sdp);
  ASSERT_TRUE(sdp_rsp);
  auto piece = s::ParseAttrRsp(s::ParsePdu(*sdp_rsp));
  ASSERT_TRUE(piece.ok) << Hex(*sdp_rsp);
  Bytes proto =
      s::Cat({s::AttrId(0x0004),
              s::Seq({s::Seq({s::Uuid16(0x0100), s::Uint16(0x001F)}),
                      s::Seq({s::Uuid16(0x0007), s::Uint16(0x0001), s::Uint16(0x0005)})})});
  EXPECT_NE(std::search(piece.list.begin(), piece.list.end(), proto.begin(), proto.end()),
            piece.list.end())
      << Hex(piece.list);
  Bytes cls = s::Cat({s::AttrId(0x0001), s::Seq({s::Uuid16(0x1801)})});
  EXPECT_NE(std::search(piece.list.begin(), piece.list.end(), cls.begin(), cls.end()),
            piece.list.end())
      << Hex(piece.list);

  std::string capture = daemon.dir() + "/gatt.cap";
  daemon.Stop();
  if (Shell("which tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string ts = Shell("tshark -r " + capture + " 2>&1");
  EXPECT_NE(ts.find("ATT"), std::string::npos) << ts;
  // The peer's deliberately short Read Request and its two-byte write to Service Changed
  // (whose value is four bytes) decode as malformed: nothing the daemon sent may.
  size_t pos = 0, malformed_sent = 0;
  while (pos < ts.size()) {
    size_t eol = ts.find('\n', pos);
    std::string line = ts.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (line.find("alformed") != std::string::npos && line.find(" Rcvd ") == std::string::npos)
      malformed_sent++;
    pos = eol == std::string::npos ? ts.size() : eol + 1;
  }
  EXPECT_EQ(malformed_sent, 0u) << ts;
}

// A peer opening PSM 0x1F is accepted and gets a Configuration Request carrying only the MTU
// option 517; a second channel from it while the first is open is refused with result 4.
TEST(GattE2e, BrEdrAttChannelIsConfiguredWithMtu517AndASecondIsRefused) {
  Daemon daemon;
  Daemon::Options o;
  o.connectable = true;
  ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
  L2capPeer peer(*daemon.sim());
  ASSERT_TRUE(peer.ConnectIncoming());

  auto cid = peer.Open(0x1F);
  ASSERT_TRUE(cid) << daemon.trace();
  auto cfg = peer.WaitSig(kSigConfigReq);
  ASSERT_TRUE(cfg);
  ASSERT_GE(cfg->data.size(), 4u);
  EXPECT_EQ(Bytes(cfg->data.begin() + 4, cfg->data.end()), (Bytes{0x01, 0x02, 0x05, 0x02}));
  EXPECT_EQ(peer.channel(*cid)->their_mtu, 517);

  uint8_t id = peer.NextId();
  ASSERT_TRUE(peer.SendSig(kSigConnReq, id, {0x1F, 0x00, 0x71, 0x00}));
  std::optional<SigCmd> rsp;
  while ((rsp = peer.WaitSig(kSigConnRsp)) && rsp->id != id) {
  }
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->u16(2), 0x0071);
  EXPECT_EQ(rsp->u16(4), 4);
  EXPECT_TRUE(peer.WaitOpen(*cid));  // the first channel stays
}

}  // namespace
