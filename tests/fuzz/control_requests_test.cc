// Control requests through the server task that the control fuzz target found faults in: each
// answered, and every buffer it took back in its pool.
#include <gtest/gtest.h>

#include <cstring>

#include "control_harness.h"
#include "fake_gki.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/tm/zivo_sv_tm.h"
#include "udrv/uipc_msg.h"

namespace {

using zivo::fuzz::Bytes;

Bytes Frame(uint16_t id, const void *payload, uint16_t len) {
  Bytes f = {uint8_t(len + 2), uint8_t((len + 2) >> 8), uint8_t(id), uint8_t(id >> 8)};
  f.insert(f.end(), (const uint8_t *)payload, (const uint8_t *)payload + len);
  return f;
}

// The status of every answer to request id that client 0 got: the frames it was sent are cut
// out of the bytes written to its socket.
std::vector<int> Answers(uint16_t id) {
  Bytes stream;
  for (auto &s : zivo::fuzz::ControlTakeSent())
    if (s.slot == 0)
      stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
  std::vector<int> out;
  for (size_t i = 0; i + 4 <= stream.size();) {
    size_t len = stream[i] | stream[i + 1] << 8;
    uint16_t frame_id = uint16_t(stream[i + 2] | stream[i + 3] << 8);
    if (len < 2 || i + 2 + len > stream.size())
      break;
    if (frame_id == (id | 0x8000) && len >= 4)
      out.push_back(stream[i + 4] | stream[i + 5] << 8);
    i += 2 + len;
  }
  return out;
}

class ControlRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fuzz::ControlStart();
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_OPEN, 0, {});
    zivo::fuzz::ControlRun();
    zivo::fuzz::ControlTakeSent();
  }
  void TearDown() override {
    zivo::fuzz::ControlStop();
    zivo::fake::Reset();
  }
};

TEST_F(ControlRequests, AdvertisingDataForAnInstanceIsFreedWhenRefused) {
  for (uint8_t inst : {1, 4, 5}) {
    SCOPED_TRACE(int(inst));
    const int before = zivo::fake::Outstanding();
    tZIVO_DM_SET_CONFIG cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.config_mask = ZIVO_DM_CONFIG_BLE_ADV_CONFIG_MASK;
    cfg.enable = TRUE;
    cfg.adv_config.inst_id = inst;
    cfg.adv_config.adv_data_mask = 0xFFFF;
    cfg.adv_config.len = 3;
    cfg.adv_config.num_service = 2;
    cfg.adv_config.service_data_len = 2;
    cfg.adv_config.proprietary.num_elem = 1;
    cfg.adv_config.proprietary.elem[0].len = 2;
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0,
                                   Frame(ZIVO_DM_MSGID_SET_CONFIG_CMD, &cfg, sizeof(cfg)));
    zivo::fuzz::ControlRun();
    std::vector<int> answers = Answers(ZIVO_DM_MSGID_SET_CONFIG_CMD);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0], 0);
    EXPECT_EQ(zivo::fake::Outstanding(), before);
  }
}

}  // namespace

namespace {

// Whichever allocation of a set-configuration request fails (its stack-task copy, or the
// message that carries it there), the request is answered once and nothing stays allocated.
TEST_F(ControlRequests, SetConfigurationIsAnsweredWhateverAllocationFails) {
  for (int n = 0; n <= 8; n++) {
    SCOPED_TRACE(n);
    const int before = zivo::fake::Outstanding();
    tZIVO_DM_SET_CONFIG cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.config_mask = ZIVO_DM_CONFIG_NAME_MASK;
    cfg.enable = TRUE;
    snprintf((char *)cfg.name, sizeof(cfg.name), "name-%d", n);
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0,
                                   Frame(ZIVO_DM_MSGID_SET_CONFIG_CMD, &cfg, sizeof(cfg)));
    zivo::fake::SetGetbufLimit(n);
    zivo::fuzz::ControlRun();
    zivo::fake::SetGetbufLimit(-1);
    zivo::fuzz::ControlRun();
    std::vector<int> answers = Answers(ZIVO_DM_MSGID_SET_CONFIG_CMD);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0] == 0 || answers[0] == ZIVO_DM_NO_RESOURCES) << answers[0];
    EXPECT_EQ(zivo::fake::Outstanding(), before);
  }
}

}  // namespace

namespace {

// Test-mode requests whose work cannot be handed to the stack task are answered "no resources"
// and leave nothing allocated.
TEST_F(ControlRequests, TestModeRequestsAreAnsweredWhenTheirWorkCannotBePosted) {
  const struct {
    uint16_t id;
    Bytes payload;
  } cases[] = {{ZIVO_TM_MSGID_VSE_REGISTER_CMD, {0x05, 0x00}},
               {ZIVO_TM_MSGID_READ_VERSION_CMD, {}},
               {ZIVO_TM_MSGID_DIAG_STATS_CMD, {0x01}}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.id);
    const int before = zivo::fake::Outstanding();
    zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0,
                                   Frame(c.id, c.payload.data(), uint16_t(c.payload.size())));
    zivo::fake::SetGetbufLimit(0);
    zivo::fuzz::ControlRun();
    zivo::fake::SetGetbufLimit(-1);
    std::vector<int> answers = Answers(c.id);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], ZIVO_TM_NO_RESOURCES);
    EXPECT_EQ(zivo::fake::Outstanding(), before);
  }
}

}  // namespace
