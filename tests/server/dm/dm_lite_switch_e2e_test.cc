/* Streaming handed to the controller's lite stack and back through set-configuration's
 * dual-stack mode: the real daemon on the controller simulator, which plays the lite stack
 * behind vendor command 0xFC8B. */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "control_client.h"
#include "ctrl_sim_lite.h"
#include "daemon_fixture.h"

using namespace std::chrono_literals;
using namespace zivo::test;

namespace {

constexpr uint16_t kSwitchGetConfig = 100, kSwitchSetConfig = 101;
constexpr size_t kDualStackModeOff = 501;
constexpr int kSwitchFailed = 1203;
constexpr uint16_t kMgmt = LiteStackResponder::kMgmtId, kL2c = LiteStackResponder::kL2cId;

class LiteSwitchE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.Start()) << daemon_.trace();
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    lite_ = std::make_unique<LiteStackResponder>(*daemon_.sim());
  }
  void TearDown() override {
    if (HasFailure() && lite_)
      for (const auto &m : lite_->Messages())
        ADD_FAILURE() << "lite-stack message " << std::hex << m.id << ": " << Hex(m.payload);
    lite_.reset();
  }

  /* Set-configuration with only the dual-stack mode; its reply status. */
  int Switch(uint8_t mode, std::chrono::milliseconds t = 10s) {
    CtlBytes cfg(928, 0);
    cfg[1] = 0x04; /* mask 0x400 */
    cfg[4] = 1;    /* enabled */
    cfg[kDualStackModeOff] = mode;
    auto r = a_.Request(kSwitchSetConfig, cfg, t);
    return r ? r->status() : -1;
  }
  int Mode() {
    auto r = a_.Request(kSwitchGetConfig);
    if (!r || r->payload.size() < 8 + kDualStackModeOff + 1)
      return -1;
    return r->payload[8 + kDualStackModeOff];
  }

  Daemon daemon_;
  ControlClient a_;
  std::unique_ptr<LiteStackResponder> lite_;
};

TEST_F(LiteSwitchE2e, ToTheControllerLiteStackAndBack) {
  ASSERT_EQ(0, Switch(2));
  EXPECT_EQ(2, Mode());
  auto mgmt = lite_->Payloads(kMgmt);
  ASSERT_EQ(1u, mgmt.size());
  EXPECT_EQ((Bytes{0x00}), mgmt[0]); /* open */
  auto l2c = lite_->Payloads(kL2c);
  ASSERT_EQ(1u, l2c.size());
  /* Synchronisation: no share for the lite stack, the controller's ACL data size (1021),
   * the packet-boundary flag of non-flushable data, no congestion thresholds, no stream. */
  EXPECT_EQ((Bytes{0x00, 0x00, 0x00, 0xFD, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), l2c[0]);

  ASSERT_EQ(0, Switch(0));
  EXPECT_EQ(0, Mode());
  l2c = lite_->Payloads(kL2c);
  ASSERT_EQ(2u, l2c.size());
  EXPECT_EQ((Bytes{0x02, 0x00, 0x00, 0x00}), l2c[1]); /* removal, no stream */
  /* The way back ends with the path closed. */
  for (int i = 0; i < 100 && lite_->Payloads(kMgmt).size() < 2; i++)
    std::this_thread::sleep_for(20ms);
  mgmt = lite_->Payloads(kMgmt);
  ASSERT_EQ(2u, mgmt.size());
  EXPECT_EQ((Bytes{0x02}), mgmt[1]);
}

TEST_F(LiteSwitchE2e, UnansweredSynchronisationFailsAfterTheGuard) {
  LiteStackResponder::Script s;
  s.l2c_sync = false;
  lite_->SetScript(s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kSwitchFailed, Switch(2));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_EQ(1u, lite_->Payloads(kL2c).size());
  EXPECT_EQ(0, Mode());
}

}  // namespace
