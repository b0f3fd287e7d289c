// LE link security end to end: the real daemon on the controller simulator. A peer connects as
// master and asks for encryption with a key the daemon does not hold; a request for a handle
// without a link is refused as well instead of being left to time out. A peer that connects as
// slave asks for security, and the passkey pairing it gets fails: asked again, it is paired.
#include <gtest/gtest.h>

#include "att_peer.h"
#include "control_client.h"
#include "daemon_fixture.h"

using namespace std::chrono_literals;
using zivo::test::Bytes;
using zivo::test::ControlClient;
using zivo::test::Daemon;

namespace {

constexpr uint16_t kLtkNegReply = 0x201B;

std::vector<uint8_t> LtkRequest(uint16_t handle) {
  return {uint8_t(handle), uint8_t(handle >> 8), 1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12};
}

TEST(BleKeysE2eTest, LtkRequestsWithoutAKeyAreRefused) {
  Daemon d;
  ASSERT_TRUE(d.Start()) << d.trace();
  auto *sim = d.sim();
  // LE Connection Complete: status 0, handle 0x0040, local role slave, public peer address.
  ASSERT_TRUE(sim->SendLeMeta(0x01, {0x00, 0x40, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                     0x66, 0x18, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00}));
  ASSERT_TRUE(sim->SendLeMeta(0x05, LtkRequest(0x0040)));
  auto reply = sim->WaitCommand(kLtkNegReply, 5s);
  ASSERT_TRUE(reply) << d.trace();
  EXPECT_EQ(reply->params(), (std::vector<uint8_t>{0x40, 0x00}));
  sim->ClearReceived();
  ASSERT_TRUE(sim->SendLeMeta(0x05, LtkRequest(0x0041)));
  reply = sim->WaitCommand(kLtkNegReply, 5s);
  ASSERT_TRUE(reply) << d.trace();
  EXPECT_EQ(reply->params(), (std::vector<uint8_t>{0x41, 0x00}));
}

// The daemon is master and enters the passkey; the user refuses to. The device's record must
// leave the pairing with it: the peer's next Security Request is put to the user and a new
// pairing starts, instead of being dropped as if the failed one still ran.
TEST(BleKeysE2eTest, SecurityRequestAfterAFailedPasskeyPairingPairsAgain) {
  constexpr uint16_t kHandle = 0x0040, kSmpCid = 0x0006;
  constexpr uint8_t kLeService = 31;
  const std::array<uint8_t, 6> peer_lsb = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  const Bytes peer(peer_lsb.rbegin(), peer_lsb.rend());
  Daemon d;
  ASSERT_TRUE(d.Start()) << d.trace();
  auto *sim = d.sim();
  ControlClient c;
  ASSERT_TRUE(c.Connect(d.socket_path()));
  // The security client: keyboard only, LE bonding with MITM protection.
  ASSERT_TRUE(c.Send(300, {0x02, 0x03, 0x05, 0x00}));
  ASSERT_TRUE(c.WaitReply(300, 5s));
  ASSERT_TRUE(zivo::test::SendLeConnected(sim, kHandle, peer_lsb, /*role=*/0));

  auto pairing_request_after_security_request = [&]() -> Bytes {
    // Security Request: bonding, MITM.
    if (!zivo::test::SendLeFixed(sim, kHandle, kSmpCid, {0x0B, 0x05}))
      return {};
    auto ask = c.WaitEvent(318, 10s);
    if (!ask || ask->payload.size() < 256 || ask->payload[255] != kLeService)
      return {};
    Bytes grant = peer;
    grant.insert(grant.end(), {kLeService, 0});
    if (!c.Send(306, grant) || !c.WaitReply(306, 5s))
      return {};
    return zivo::test::NextLeFixed(sim, kHandle, kSmpCid, 10s);
  };

  const Bytes preq = pairing_request_after_security_request();
  ASSERT_EQ(preq.size(), 7u) << d.trace();
  ASSERT_EQ(preq[0], 0x01);
  // Pairing Response: display only, bonding with MITM, legacy: the daemon enters the passkey.
  ASSERT_TRUE(zivo::test::SendLeFixed(sim, kHandle, kSmpCid,
                                      {0x02, 0x00, 0x00, 0x05, 0x10, preq[5], preq[6]}));
  auto key_req = c.WaitEvent(326, 10s);
  ASSERT_TRUE(key_req) << d.trace();
  // The user refuses: PIN reply as LE, not accepted.
  Bytes refuse(32, 0);
  std::copy(peer.begin(), peer.end(), refuse.begin());
  refuse[28] = 1; /* is_ble */
  ASSERT_TRUE(c.Send(303, refuse));
  EXPECT_EQ(zivo::test::NextLeFixed(sim, kHandle, kSmpCid, 10s), (Bytes{0x05, 0x01}));
  auto failed = c.WaitEvent(316, 10s);
  ASSERT_TRUE(failed) << d.trace();
  ASSERT_GE(failed->payload.size(), 274u);
  EXPECT_EQ(failed->payload[273], 0);

  const Bytes again = pairing_request_after_security_request();
  ASSERT_EQ(again.size(), 7u) << d.trace();
  EXPECT_EQ(again[0], 0x01);
}

}  // namespace
