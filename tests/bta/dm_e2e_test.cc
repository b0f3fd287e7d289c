// The device manager's defaults on the real bytes: the daemon against the controller
// simulator. When the device comes up the device manager writes the page time-out and the
// default link policy, and the local Device Identification record is served over SDP. Uses the
// fixed port: run in a private network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "control_client.h"
#include "daemon_fixture.h"
#include "l2cap_peer.h"
#include "sdp_peer.h"
#include "stack/kbt/kbt_api.h"

using namespace zivo::test;
using namespace std::chrono_literals;
namespace s = zivo::sdp;

namespace {

// After the device is up: page time-out 8192 slots, and the default link policy 0x000F less
// the modes the controller's features lack.
TEST(DmE2e, DeviceUpWritesPageTimeoutAndLinkPolicy) {
  struct {
    uint8_t byte0, byte1;  // LMP features: switch, hold, sniff in byte 0; park in byte 1
    Bytes policy;
  } cases[] = {
      {0xFF, 0xFF, {0x0F, 0x00}},
      {0xBF, 0xFE, {0x05, 0x00}},  // no hold, no park
      {0xDF, 0xFF, {0x0E, 0x00}},  // no role switch
  };
  for (const auto &c : cases) {
    CtrlSim sim;
    sim.SetReturnParams(0x1003, {0x00, c.byte0, c.byte1, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x87});
    ASSERT_TRUE(sim.Start());
    Daemon daemon;
    Daemon::Options o;
    o.start_sim = false;
    ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
    auto page_to = sim.WaitCommand(0x0C18, 5s);
    ASSERT_TRUE(page_to);
    EXPECT_EQ(page_to->params(), (Bytes{0x00, 0x20}));
    auto policy = sim.WaitCommand(0x080F, 5s);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->params(), c.policy) << Hex(policy->params());
    daemon.Stop();
    sim.Stop();
  }
}

TEST(DmE2e, DeviceIdentificationRecordIsServed) {
  Daemon daemon;
  Daemon::Options o;
  o.connectable = true; /* the peer pages the daemon */
  ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
  ASSERT_TRUE(daemon.sim()->WaitCommand(0x080F, 5s));
  L2capPeer peer(*daemon.sim());
  ASSERT_TRUE(peer.ConnectIncoming());
  for (int i = 0; i < 2; i++)
    ASSERT_TRUE(peer.WaitSig(kSigInfoReq));
  auto cid = peer.Open(0x0001);
  ASSERT_TRUE(cid);

  ASSERT_TRUE(
      peer.SendSdu(*cid, s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(0x1200)}), 0xFFFF,
                                                 s::Seq({s::AttrRange(0, 0xFFFF)}), s::NoCont())));
  auto rsp = peer.WaitSdu(*cid);
  ASSERT_TRUE(rsp);
  s::AttrRspPiece piece = s::ParseAttrRsp(s::ParsePdu(*rsp));
  ASSERT_TRUE(piece.ok);
  s::Element lists;
  ASSERT_TRUE(s::ParseWhole(piece.list, &lists));
  ASSERT_EQ(lists.children.size(), 1u);  // one record
  const s::Element &rec = lists.children[0];

  const s::Element *classes = s::FindAttr(rec, 0x0001);
  ASSERT_TRUE(classes);
  EXPECT_EQ(classes->value, s::Uuid16(0x1200));
  const s::Element *browse = s::FindAttr(rec, 0x0005);
  ASSERT_TRUE(browse);
  EXPECT_EQ(browse->value, s::Uuid16(0x1002));
  struct {
    uint16_t id;
    uint32_t value;
  } uints[] = {{0x0200, 0x0103}, {0x0201, KBT_DI_VENDOR_ID}, {0x0202, 0}, {0x0203, 0}, {0x0205, 1},
               {0x8001, 0x0001}};
  for (const auto &u : uints) {
    const s::Element *e = s::FindAttr(rec, u.id);
    ASSERT_TRUE(e) << std::hex << u.id;
    EXPECT_EQ(e->type, 1) << std::hex << u.id;
    EXPECT_EQ(e->UintValue(), u.value) << std::hex << u.id;
  }
  const s::Element *primary = s::FindAttr(rec, 0x0204);
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->type, 5);  // boolean
  EXPECT_EQ(primary->value, Bytes{0x01});
}

// Once the start-up delay has passed the extended inquiry response is written once: FEC
// required, 240 bytes of well-formed elements starting with the complete local name and ending
// with the TX power level.
TEST(DmE2e, ExtendedInquiryResponseWrittenAfterStartUp) {
  Daemon daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.trace();
  auto eir = daemon.sim()->WaitCommand(0x0C52, 5s);
  ASSERT_TRUE(eir) << daemon.trace();
  const Bytes &p = eir->params();
  ASSERT_EQ(p.size(), 241u);
  EXPECT_EQ(p[0], 0x01);
  std::vector<uint8_t> types;
  size_t i = 1;
  while (i < p.size() && p[i] != 0) {
    ASSERT_LE(i + 1 + p[i], p.size()) << Hex(p);
    types.push_back(p[i + 1]);
    i += 1 + p[i];
  }
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types[0], 0x09);
  EXPECT_EQ(types.back(), 0x0A) << Hex(p);
  EXPECT_FALSE(daemon.sim()->WaitCommand(0x0C52, 2s));
}

// Legacy pairing with a peer whose name is unknown: the device manager reads the name before
// the PIN request goes to the security client. Name reads that fail (every one the controller
// is asked for ends in a page time-out) still let the PIN request out, at once and with an
// empty name.
TEST(DmE2e, PinRequestAfterAFailedNameRead) {
  Daemon daemon;
  Daemon::Options o;
  o.connectable = true;
  ASSERT_TRUE(daemon.Start(o)) << daemon.trace();
  ASSERT_TRUE(daemon.WaitTrace("BTM_IsDeviceUp() is true!", 20s)) << daemon.trace();
  CtrlSim &sim = *daemon.sim();
  ControlClient client;
  ASSERT_TRUE(client.Connect(daemon.socket_path()));
  auto r = client.Request(300, {0x01, 0x00, 0x0D, 0x00}); /* the security client */
  ASSERT_TRUE(r && r->status() == 0);
  const Bytes peer_hci = {0x33, 0x22, 0x11, 0xDC, 0x1B, 0x00};
  Bytes failed = {0x07, 1 + 6 + 248, 0x04};
  failed.insert(failed.end(), peer_hci.begin(), peer_hci.end());
  failed.resize(2 + 1 + 6 + 248, 0);
  sim.SetFollowUp(0x0419, {failed});
  Bytes link = {0x00, 0x01, 0x00};
  link.insert(link.end(), peer_hci.begin(), peer_hci.end());
  link.insert(link.end(), {0x01, 0x00});
  ASSERT_TRUE(sim.SendEvent(0x03, link));
  ASSERT_TRUE(sim.SendEvent(0x16, peer_hci)); /* PIN Code Request */
  auto pin = client.WaitEvent(315, 3s);
  ASSERT_TRUE(pin);
  EXPECT_TRUE(sim.WaitCommand(0x0419, 0s));
  ASSERT_GE(pin->payload.size(), 7u);
  EXPECT_EQ(Bytes(pin->payload.begin(), pin->payload.begin() + 6),
            Bytes(peer_hci.rbegin(), peer_hci.rend()));
  EXPECT_EQ(0, pin->payload[6]);
}

}  // namespace
