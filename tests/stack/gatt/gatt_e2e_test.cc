// The ATT bearer on BR/EDR on the real bytes: the daemon against the controller simulator, whose
// L2CAP peer opens PSM 0x1F. Uses the fixed port: run in a private network namespace.
#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "l2cap_peer.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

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
