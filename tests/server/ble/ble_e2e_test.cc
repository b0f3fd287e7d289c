/* The server's LE module end to end: the real daemon on the controller simulator, its clients
 * on the control socket. */
#include <gtest/gtest.h>

#include <thread>

#include "control_client.h"
#include "daemon_fixture.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kEnable = 1700, kDisable = 1701, kSetConfig = 101;

class BleServerE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.Start()) << daemon_.trace();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    ASSERT_TRUE(b_.Connect(daemon_.socket_path()));
  }
  static int Status(ControlClient &c, uint16_t id, const CtlBytes &payload) {
    auto r = c.Request(id, payload);
    return r ? r->status() : -1;
  }
  Daemon daemon_;
  ControlClient a_, b_;
};

/* One client owns LE service: the exact enable frames, a second enable, other clients'
 * requests, disable rules, short records, and the owner's disconnection freeing the module. */
TEST_F(BleServerE2e, OwnershipAndRecordLengths) {
  /* No owner yet: every request but enable gets 1601. */
  EXPECT_EQ(1601, Status(a_, kDisable, CtlBytes(4, 0)));
  EXPECT_EQ(1601, Status(a_, 1725, CtlBytes(32, 0)));

  ASSERT_TRUE(a_.SendRaw(CtlBytes{0x0A, 0x00, 0xA4, 0x06, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto r = a_.WaitReply(kEnable);
  ASSERT_TRUE(r);
  EXPECT_EQ((CtlBytes{0x00, 0x00}), r->payload);
  const CtlBytes &raw = a_.raw();
  ASSERT_GE(raw.size(), 6u);
  EXPECT_EQ((CtlBytes{0x04, 0x00, 0xA4, 0x86, 0x00, 0x00}), CtlBytes(raw.end() - 6, raw.end()));

  EXPECT_EQ(203, Status(a_, kEnable, CtlBytes(8, 0)));
  EXPECT_EQ(203, Status(b_, kEnable, CtlBytes(8, 0)));
  EXPECT_EQ(205, Status(b_, kDisable, CtlBytes(4, 0)));
  struct {
    uint16_t id;
    size_t len;
  } others[] = {{1702, 56}, {1703, 7}, {1710, 8}, {1727, 8}, {1725, 32}, {1733, 4}};
  for (auto &o : others)
    EXPECT_EQ(205, Status(b_, o.id, CtlBytes(o.len, 0))) << o.id;

  /* A record shorter than its size: 200, nothing done (the owner stays). */
  EXPECT_EQ(200, Status(a_, kDisable, CtlBytes(3, 0)));
  EXPECT_EQ(200, Status(a_, 1731, CtlBytes(607, 0)));
  EXPECT_EQ(203, Status(b_, kEnable, CtlBytes(8, 0)));

  /* The owner leaves: another client can take the module. */
  a_.Close();
  bool taken = false;
  for (int i = 0; i < 50 && !taken; i++) {
    int s = Status(b_, kEnable, CtlBytes(8, 0));
    taken = s == 0;
    if (!taken)
      std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(taken);
  EXPECT_EQ(0, Status(b_, kDisable, CtlBytes(4, 0)));
  EXPECT_EQ(1601, Status(b_, kDisable, CtlBytes(4, 0)));

  /* Bluetooth off: 208, and the module stays free. */
  CtlBytes cfg(928, 0);
  ASSERT_EQ(0, Status(b_, kSetConfig, cfg));
  ASSERT_TRUE(b_.WaitEvent(1001));
  EXPECT_EQ(208, Status(b_, kEnable, CtlBytes(8, 0)));
  EXPECT_EQ(1601, Status(b_, kDisable, CtlBytes(4, 0)));
}

}  // namespace
