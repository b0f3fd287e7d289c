/* The security manager end to end: the real daemon on the controller simulator, which plays
 * the peers' events; the answers are read as commands on the H4 line. The application's
 * decisions come from a control-socket client acting as security client where a test needs
 * one. Uses the fixed port: run in a private network namespace. */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "control_client.h"
#include "daemon_fixture.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using zivo::test::Bytes;
using zivo::test::Daemon;

namespace {

/* Addresses as the HCI carries them (least significant byte first). */
const Bytes kPeer = {0x33, 0x22, 0x11, 0xDC, 0x1B, 0x00};
const Bytes kSecond = {0x66, 0x55, 0x44, 0xDC, 0x1B, 0x00};

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BtmSecE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.Start()) << daemon_.trace();
    ASSERT_TRUE(daemon_.WaitTrace("BTM_IsDeviceUp() is true!", 20s)) << daemon_.trace();
    sim_ = daemon_.sim();
    sim_->ClearReceived();
  }
  /* The peer's link comes up with handle 0x0001. */
  void PeerLink(const Bytes &addr) {
    ASSERT_TRUE(sim_->SendEvent(0x03, Cat(Cat({0x00, 0x01, 0x00}, addr), {0x01, 0x00})));
  }
  Bytes Params(uint16_t opcode, milliseconds timeout = 5s) {
    auto c = sim_->WaitCommand(opcode, timeout);
    return c ? c->params() : Bytes{0xEE};
  }
  Daemon daemon_;
  zivo::test::CtrlSim *sim_ = nullptr;
};

TEST_F(BtmSecE2eTest, UnknownConnectionRequestIsRejected) {
  /* Not discoverable: a connection request from an unknown address is rejected. */
  ASSERT_TRUE(sim_->SendEvent(0x04, Cat(kPeer, {0x0C, 0x02, 0x5A, 0x01})));
  EXPECT_EQ(Params(0x040A), Cat(kPeer, {0x0F}));
}

TEST_F(BtmSecE2eTest, PeerStartedSimplePairingRunsAndKeepsTheKey) {
  /* A security client: display yes/no, no bonding requirements; it accepts the comparison. */
  zivo::test::ControlClient client;
  ASSERT_TRUE(client.Connect(daemon_.socket_path()));
  auto set = client.Request(300, {0x01, 0x00, 0x0D, 0x00});
  ASSERT_TRUE(set && set->status() == 0);
  PeerLink(kPeer);
  ASSERT_TRUE(sim_->SendEvent(0x32, Cat(kPeer, {0x03, 0x00, 0x00}))); /* IO Capability Response */
  ASSERT_TRUE(sim_->SendEvent(0x31, kPeer));                          /* IO Capability Request */
  EXPECT_EQ(Params(0x042B), Cat(kPeer, {0x01, 0x00, 0x00}));
  /* Another device asks meanwhile: busy. */
  ASSERT_TRUE(sim_->SendEvent(0x31, kSecond));
  EXPECT_EQ(Params(0x0434), Cat(kSecond, {0x38}));
  ASSERT_TRUE(sim_->SendEvent(0x33, Cat(kPeer, {0x40, 0xE2, 0x01, 0x00})));
  /* The name is read for the client's event first. */
  ASSERT_TRUE(sim_->WaitCommand(0x0419, 5s));
  Bytes name(248, 0);
  ASSERT_TRUE(sim_->SendEvent(0x07, Cat(Cat({0x00}, kPeer), name)));
  auto cfm = client.WaitEvent(319);
  ASSERT_TRUE(cfm);
  Bytes accept = {kPeer[5], kPeer[4], kPeer[3], kPeer[2], kPeer[1], kPeer[0], 0x01, 0x00};
  ASSERT_TRUE(client.Request(305, accept));
  EXPECT_EQ(Params(0x042C), kPeer);
  ASSERT_TRUE(sim_->SendEvent(0x36, Cat({0x00}, kPeer))); /* Simple Pairing Complete */
  Bytes key;
  for (int i = 0; i < 16; i++)
    key.push_back(uint8_t(0xC0 + i * 3));
  ASSERT_TRUE(sim_->SendEvent(0x18, Cat(Cat(kPeer, key), {0x04}))); /* Link Key Notification */
  ASSERT_TRUE(sim_->SendEvent(0x17, kPeer));                        /* Link Key Request */
  EXPECT_EQ(Params(0x040B), Cat(kPeer, key));
  /* The key is in no form in the trace. */
  std::string trace = daemon_.trace();
  for (const char *fmt : {"%02x%02x%02x", "%02X%02X%02X", "%02x:%02x:%02x", "%02X:%02X:%02X",
                          "%02x %02x %02x", "%02X %02X %02X"}) {
    for (int rev = 0; rev < 2; rev++) {
      Bytes k = key;
      if (rev)
        std::reverse(k.begin(), k.end());
      char s[32];
      snprintf(s, sizeof(s), fmt, k[4], k[5], k[6]);
      EXPECT_EQ(trace.find(s), std::string::npos) << s;
    }
  }
}

TEST_F(BtmSecE2eTest, PairingRefusedByThePeerDropsTheLinkTwoSecondsLater) {
  PeerLink(kPeer);
  ASSERT_TRUE(sim_->SendEvent(0x32, Cat(kPeer, {0x03, 0x00, 0x00})));
  ASSERT_TRUE(sim_->SendEvent(0x31, kPeer));
  ASSERT_TRUE(sim_->WaitCommand(0x042B, 5s));
  ASSERT_TRUE(sim_->SendEvent(0x36, Cat({0x18}, kPeer)));
  auto start = steady_clock::now();
  auto disc = sim_->WaitCommand(0x0406, 6s);
  ASSERT_TRUE(disc);
  auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
  EXPECT_EQ(disc->params(), (Bytes{0x01, 0x00, 0x05}));
  EXPECT_GE(elapsed, 1000);
  EXPECT_LE(elapsed, 3500);
}

}  // namespace
