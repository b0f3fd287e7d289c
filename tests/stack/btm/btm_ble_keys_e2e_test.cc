// LE link security end to end: the real daemon on the controller simulator. A peer connects as
// master and asks for encryption with a key the daemon does not hold; a request for a handle
// without a link is refused as well instead of being left to time out.
#include <gtest/gtest.h>

#include "daemon_fixture.h"

using namespace std::chrono_literals;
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

}  // namespace
