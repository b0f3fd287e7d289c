// The ATT bearer on BR/EDR on the real bytes: the daemon against the controller simulator, whose
// L2CAP peer opens PSM 0x1F. Uses the fixed port: run in a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "att_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "sdp_peer.h"
#include "shell.h"

using namespace zivo::test;
using namespace std::chrono_literals;
namespace s = zivo::sdp;

namespace {

const uint16_t kLeHandle = 0x0040;

Bytes NextAtt(CtrlSim *sim, std::chrono::milliseconds timeout = 2s) {
  return zivo::test::NextAtt(sim, kLeHandle, timeout);
}

bool SendAtt(CtrlSim *sim, const Bytes &pdu) {
  return zivo::test::SendAtt(sim, kLeHandle, pdu);
}

/* LE Connection Complete for kLeHandle, the daemon as slave: interval 24, latency 0, timeout
 * 700. */
bool LeConnect(CtrlSim *sim) {
  return SendLeConnected(sim, kLeHandle, {0x02, 0x00, 0x0F, 0xDC, 0x1B, 0x00});
}

/* Lines of tshark's summary that decode as malformed and that the daemon sent. */
size_t MalformedSent(const std::string &ts) {
  size_t pos = 0, n = 0;
  while (pos < ts.size()) {
    size_t eol = ts.find('\n', pos);
    std::string line = ts.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (line.find("alformed") != std::string::npos && line.find(" Rcvd ") == std::string::npos)
      n++;
    pos = eol == std::string::npos ? ts.size() : eol + 1;
  }
  return n;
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
  ASSERT_TRUE(LeConnect(sim));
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
  EXPECT_EQ(MalformedSent(ts), 0u) << ts;
}

// The GAP service as an LE peer reads it: found by discovery, the device name whole, at its
// length (empty) and beyond it (0x07), Appearance refused as a blob (0x0B), the preferred
// connection parameters, and writes: a Write Request refused with 0x03, a Write Command
// without any answer.
TEST(GattE2e, GapServiceOverLe) {
  Daemon daemon;
  Daemon::Options o;
  o.args = {"-b", "gap.cap"};
  ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
  CtrlSim *sim = daemon.sim();
  ControlClient client;
  ASSERT_TRUE(client.Connect(daemon.socket_path()));
  const std::string name = "dm-test-device";
  CtlBytes cfg(928, 0);
  cfg[0] = 0x04;  // the name
  cfg[4] = 1;
  std::copy(name.begin(), name.end(), cfg.begin() + 13);
  auto r = client.Request(101, cfg);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status(), 0);
  ASSERT_TRUE(sim->WaitCommand(0x0C13, 10s));
  ASSERT_TRUE(LeConnect(sim));

  // Primary services, in turn, until the GAP service's group is seen.
  uint16_t start = 1, svc_start = 0, svc_end = 0;
  while (svc_start == 0 && start != 0) {
    ASSERT_TRUE(SendAtt(sim, {0x10, uint8_t(start), uint8_t(start >> 8), 0xFF, 0xFF, 0x00, 0x28}));
    Bytes rsp = NextAtt(sim);
    ASSERT_GE(rsp.size(), 2u) << daemon.trace();
    ASSERT_EQ(rsp[0], 0x11) << "no GAP service: " << Hex(rsp);
    const size_t len = rsp[1];
    ASSERT_GE(len, 6u);
    for (size_t i = 2; i + len <= rsp.size(); i += len) {
      uint16_t s = uint16_t(rsp[i] | rsp[i + 1] << 8), e = uint16_t(rsp[i + 2] | rsp[i + 3] << 8);
      if (len == 6 && rsp[i + 4] == 0x00 && rsp[i + 5] == 0x18) {
        svc_start = s;
        svc_end = e;
      }
      start = uint16_t(e + 1);
    }
  }
  ASSERT_NE(svc_start, 0);
  // Its characteristic declarations: properties read (0x02), then the value handle and UUID.
  std::map<uint16_t, uint16_t> value_handle;
  start = svc_start;
  while (start <= svc_end) {
    ASSERT_TRUE(SendAtt(sim, {0x08, uint8_t(start), uint8_t(start >> 8), uint8_t(svc_end),
                              uint8_t(svc_end >> 8), 0x03, 0x28}));
    Bytes rsp = NextAtt(sim);
    ASSERT_GE(rsp.size(), 2u);
    if (rsp[0] == 0x01)
      break;
    ASSERT_EQ(rsp[0], 0x09) << Hex(rsp);
    ASSERT_EQ(rsp[1], 7) << Hex(rsp);
    for (size_t i = 2; i + 7 <= rsp.size(); i += 7) {
      EXPECT_EQ(rsp[i + 2], 0x02) << Hex(rsp);
      value_handle[uint16_t(rsp[i + 5] | rsp[i + 6] << 8)] = uint16_t(rsp[i + 3] | rsp[i + 4] << 8);
      start = uint16_t((rsp[i] | rsp[i + 1] << 8) + 1);
    }
  }
  ASSERT_EQ(value_handle.size(), 4u);
  for (uint16_t uuid : {0x2A00, 0x2A01, 0x2A04, 0x2AA6})
    ASSERT_TRUE(value_handle.count(uuid)) << std::hex << uuid;
  const uint16_t hn = value_handle[0x2A00], ha = value_handle[0x2A01], hp = value_handle[0x2A04];
  auto H = [](uint16_t h) { return Bytes{uint8_t(h), uint8_t(h >> 8)}; };
  auto Cat = [](Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const uint8_t n = uint8_t(name.size());
  struct {
    const char *what;
    Bytes req, rsp;
  } cases[] = {
      {"name", Cat({0x0A}, H(hn)), Cat({0x0B}, Bytes(name.begin(), name.end()))},
      {"name at its length", Cat(Cat({0x0C}, H(hn)), {n, 0}), {0x0D}},
      {"name beyond", Cat(Cat({0x0C}, H(hn)), {uint8_t(n + 1), 0}),
       Cat(Cat({0x01, 0x0C}, H(hn)), {0x07})},
      {"appearance blob", Cat(Cat({0x0C}, H(ha)), {0, 0}), Cat(Cat({0x01, 0x0C}, H(ha)), {0x0B})},
      {"parameters", Cat({0x0A}, H(hp)), {0x0B, 0x06, 0x00, 0x06, 0x00, 0x00, 0x00, 0xD0, 0x07}},
      {"write request", Cat(Cat({0x12}, H(hn)), {'x'}), Cat(Cat({0x01, 0x12}, H(hn)), {0x03})},
  };
  for (auto &c : cases) {
    ASSERT_TRUE(SendAtt(sim, c.req));
    EXPECT_EQ(c.rsp, NextAtt(sim)) << c.what << " " << Hex(c.req);
  }
  ASSERT_TRUE(SendAtt(sim, Cat(Cat({0x52}, H(hn)), {'x'})));
  EXPECT_EQ(Bytes{}, NextAtt(sim, 1s)) << "write command answered";
  ASSERT_TRUE(SendAtt(sim, Cat({0x0A}, H(ha))));
  EXPECT_EQ((Bytes{0x0B, 0x00, 0x00}), NextAtt(sim));

  std::string capture = daemon.dir() + "/gap.cap";
  daemon.Stop();
  if (Shell("which tshark").empty())
    GTEST_SKIP() << "tshark missing";
  std::string ts = Shell("tshark -r " + capture + " 2>&1");
  EXPECT_NE(ts.find("ATT"), std::string::npos) << ts;
  // The empty part of the name read at its length is what the attribute protocol asks for, but
  // tshark's device-name dissector wants a byte: that one frame is judged by the bytes above.
  EXPECT_EQ(MalformedSent(ts), 1u) << ts;
  EXPECT_EQ(MalformedSent(Shell("tshark -r " + capture + " -Y 'btatt.opcode != 0x0d' 2>&1")), 0u)
      << ts;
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
