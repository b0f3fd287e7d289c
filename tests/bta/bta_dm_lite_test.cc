// The device manager's lite-stack switch: the request, the audio module's say, the handover's
// events and the routing of the lite stack's IPC events.
#include "bta_test_util.h"

using namespace btatest;
using btafake::g;

namespace {

std::vector<std::pair<uint8_t, uint8_t>> g_sw;
std::vector<uint8_t> g_ipc;
std::vector<uint8_t> g_sync_req;
bool g_agree = true;

void SwitchCback(UINT8 event, UINT8 status) {
  g_sw.push_back({event, status});
}
BOOLEAN Notify(UINT8, void *) {
  return g_agree;
}
void Ipc(BT_HDR *p) {
  g_ipc.push_back(*((UINT8 *)(p + 1) + p->offset));
}
void SyncReq(UINT8, void *p_data) {
  g_sync_req.push_back(*(UINT8 *)p_data);
}

class DmLiteTest : public BtaTest {
 protected:
  void SetUp() override {
    BtaTest::SetUp();
    Enable();
    g_sw.clear();
    g_ipc.clear();
    g_sync_req.clear();
    g_agree = true;
  }
  /* One switch run to its end with the handover's completion `status`. */
  void Switch(uint8_t dir, uint8_t status) {
    BTA_DmSwitchStack(dir, SwitchCback);
    Run();
    ASSERT_NE(nullptr, g.sync_stack_cb);
    g.sync_stack_cb(BTM_SYNC_BTA_EVT, 0);
    g.sync_stack_cb(BTM_SYNC_CPLT_EVT, status);
  }
};

TEST_F(DmLiteTest, SwitchToTheControllerAndBackRecordsTheActiveStack) {
  Switch(BTM_SW_BB_TO_BTC, 0);
  EXPECT_TRUE(btafake::Called("SyncStack 3"));
  /* No audio sync-request callback: nothing to hand over, answered at once. */
  EXPECT_TRUE(btafake::Called("SyncBtaRsp 0 3 0000 0000"));
  EXPECT_EQ(2, bta_dm_is_switched_to_lite());
  Switch(BTM_SW_BTC_TO_BB, 0);
  EXPECT_EQ(0, bta_dm_is_switched_to_lite());
  Switch(BTM_SW_BB_TO_MM, 0);
  EXPECT_EQ(1, bta_dm_is_switched_to_lite());
  /* A failed handover keeps the stack that streams. */
  Switch(BTM_SW_MM_TO_BB, 1);
  EXPECT_EQ(1, bta_dm_is_switched_to_lite());
  EXPECT_EQ((std::vector<std::pair<uint8_t, uint8_t>>{{0, 0}, {0, 0}, {0, 0}, {0, 1}}), g_sw);
}

TEST_F(DmLiteTest, AudioModuleRefusesOrSynchronisesItsStreams) {
  bta_dm_register_notify_cback(5, Notify);
  g_agree = false;
  BTA_DmSwitchStack(BTM_SW_BB_TO_BTC, SwitchCback);
  Run();
  EXPECT_EQ((std::vector<std::pair<uint8_t, uint8_t>>{{0, 1}}), g_sw);
  EXPECT_FALSE(btafake::Called("SyncStack 3"));

  g_agree = true;
  g_sw.clear();
  bta_dm_register_sync_cback(5, SyncReq); /* only the audio source module's id counts */
  bta_dm_register_sync_cback(17, SyncReq);
  BTA_DmSwitchStack(BTM_SW_BB_TO_BTC, SwitchCback);
  Run();
  g.sync_stack_cb(BTM_SYNC_BTA_EVT, 0);
  EXPECT_EQ(std::vector<uint8_t>{BTM_SW_BB_TO_BTC}, g_sync_req);
  EXPECT_FALSE(btafake::Called("SyncBtaRsp"));
  tBTA_SYS_SYNC_RESULT res = {};
  tBTM_SYNC_INFO info = {};
  info.dir = 9; /* replaced by the direction of the switch */
  info.lcid[0] = 0x0041;
  memcpy(res.sync_info, &info, sizeof(info));
  bta_dm_proc_sync_result(17, &res);
  EXPECT_TRUE(btafake::Called("SyncBtaRsp 0 3 0041 0000"));
  /* A handover that cannot start. */
  g.sync_stack_status = BTM_WRONG_MODE;
  g_sw.clear();
  BTA_DmSwitchStack(BTM_SW_BB_TO_BTC, SwitchCback);
  Run();
  EXPECT_EQ((std::vector<std::pair<uint8_t, uint8_t>>{{0, 1}}), g_sw);
}

/* A disable while streaming runs on a lite stack switches back first. A switch back that fails,
 * cannot start or never completes still ends the disable (within a bound), so that the next
 * enable is served. A late completion of that switch then reaches nobody: not the callback of a
 * later switch, which it would report as its own, nor the record of the stack that streams. */
TEST_F(DmLiteTest, ADisableWhoseSwitchBackFailsOrNeverCompletesEnds) {
  enum How { kFails, kCannotStart, kNeverCompletes };
  for (How how : {kFails, kCannotStart, kNeverCompletes}) {
    SCOPED_TRACE(how);
    g.sync_stack_status = BTM_CMD_STARTED;
    Switch(BTM_SW_BB_TO_BTC, 0);
    ASSERT_EQ(2, bta_dm_is_switched_to_lite());
    g.sync_stack_cb = nullptr;
    if (how == kCannotStart)
      g.sync_stack_status = BTM_WRONG_MODE;
    ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
    Run();
    Seconds(1);
    EXPECT_TRUE(btafake::Called("SyncStack 5"));
    if (how == kFails) {
      ASSERT_NE(nullptr, g.sync_stack_cb);
      g.sync_stack_cb(BTM_SYNC_CPLT_EVT, 1);
      Run();
    }
    for (int s = 0; s < 30 && sec_evts.empty(); s++)
      Seconds(1);
    ASSERT_EQ(sec_evts.size(), 1u);
    EXPECT_EQ(sec_evts[0].event, BTA_DM_DISABLE_EVT);
    sec_evts.clear();
    Enable();
    if (how == kNeverCompletes) {
      /* A later switch that the stack refuses while the old one still runs; the old one ends. */
      g_sw.clear();
      tBTM_SYNC_STACK_CBACK late = g.sync_stack_cb;
      ASSERT_NE(nullptr, late);
      g.sync_stack_status = BTM_WRONG_MODE;
      BTA_DmSwitchStack(BTM_SW_BB_TO_BTC, SwitchCback);
      Run();
      EXPECT_EQ((std::vector<std::pair<uint8_t, uint8_t>>{{0, 1}}), g_sw);
      late(BTM_SYNC_CPLT_EVT, 0);
      EXPECT_EQ((std::vector<std::pair<uint8_t, uint8_t>>{{0, 1}}), g_sw);
      EXPECT_EQ(0, bta_dm_is_switched_to_lite());
    }
    g_sw.clear();
  }
}

TEST_F(DmLiteTest, IpcEventsReachTheAudioModuleByOpcode) {
  bta_dm_register_ipc_cback(17, Ipc);
  for (uint8_t op : {2, 41, 1, 40}) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 4);
    p->offset = 0;
    p->len = 1;
    *(UINT8 *)(p + 1) = op;
    bta_dm_hdl_ipc_evt(0, p);
  }
  Run();
  EXPECT_EQ((std::vector<uint8_t>{41, 1}), g_ipc);
}

}  // namespace
