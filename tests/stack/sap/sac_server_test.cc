// The server's SIM Access client module over the real SIM Access client service and the
// single-threaded task service: the control socket and the server task's forwarding are
// recorded (sv_control_recorder.h), the module's IPC channel opens, and the test hands the
// forwarded events to the module as the server task would.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bta/sc/bta_sac_int.h"
#include "bta/sys/bta_sys.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "server/sc/zivo_sv_sc.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "stack/btu/btu.h"
#include "stack/sap/sap_api.h"
#include "stack/sdp/sdp_api.h"
#include "sv_control_recorder.h"
#include "udrv/uipc.h"

/* The module's IPC channel opens; the others are the link fakes' own. */
extern "C" BOOLEAN __real__Z9UIPC_OpenhPFvP6BT_HDRE(tUIPC_CH_ID, tUIPC_RCV_CBACK *);
extern "C" BOOLEAN __wrap__Z9UIPC_OpenhPFvP6BT_HDRE(tUIPC_CH_ID ch_id, tUIPC_RCV_CBACK *p_cback) {
  return ch_id == UIPC_CH_ID_SAC || __real__Z9UIPC_OpenhPFvP6BT_HDRE(ch_id, p_cback);
}

namespace {

class SacServer : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    sdp_init();
    bta_sys_init();
    SAP_Init();
    zivo_sv_sac_init();
    zivo::fake::SvRecorderReset();
  }
  void TearDown() override {
    Run();
    zivo::fake::SvRecorderReset();
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }
  // The stack task, then the server task with what the service reported.
  void Run() {
    do {
      while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
        if (bta_sac_hdl_event(p))
          GKI_freebuf(p);
    } while (zivo::fake::SvDeliver(ZIVO_SV_MODULE_SAC, zivo_sv_bta_sac_evt_hdlr));
  }
  void Request(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, std::vector<UINT8> body = {}) {
    body.resize(16);
    zivo_sv_sac_hdlr(client, id, body.data(), (UINT16)body.size());
  }
  int Reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id) { return zivo::fake::SvReply(client, id); }
  bool GotEvent(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id) {
    return zivo::fake::SvGotEvent(client, id);
  }
};

// An enable that no buffer carried to the service is refused, and takes the module from
// nobody: neither its client's disable nor its departure waits for a disable the service, never
// enabled, will not confirm. The next client's enable is served.
TEST_F(SacServer, AnEnableThatFindsNoBufferIsRefusedAndLeavesTheModuleFree) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, ZIVO_SAC_MSGID_ENABLE_CMD);
  }
  Run();
  EXPECT_EQ(Reply(0, ZIVO_SAC_MSGID_ENABLE_CMD), ZIVO_SAC_NO_BUF);
  Request(0, ZIVO_SAC_MSGID_DISABLE_CMD);
  Run();
  zivo_sv_sac_client_disconnected(0);
  Run();
  Request(1, ZIVO_SAC_MSGID_ENABLE_CMD);
  Run();
  EXPECT_EQ(Reply(1, ZIVO_SAC_MSGID_ENABLE_CMD), ZIVO_SUCCESS);
  EXPECT_TRUE(GotEvent(1, ZIVO_SAC_MSGID_ENABLE_EVT));
  Request(1, ZIVO_SAC_MSGID_DISABLE_CMD);
  Run();
  EXPECT_TRUE(GotEvent(1, ZIVO_SAC_MSGID_DISABLE_EVT));
}

// A disable that no buffer carried is refused and the session goes on, so that its owner's
// departure still ends it with a disable of its own; the next client's enable is served.
TEST_F(SacServer, ADisableThatFindsNoBufferIsRefusedAndTheSessionGoesOn) {
  Request(0, ZIVO_SAC_MSGID_ENABLE_CMD);
  Run();
  ASSERT_TRUE(GotEvent(0, ZIVO_SAC_MSGID_ENABLE_EVT));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, ZIVO_SAC_MSGID_DISABLE_CMD);
  }
  Run();
  EXPECT_EQ(Reply(0, ZIVO_SAC_MSGID_DISABLE_CMD), ZIVO_SAC_NO_BUF);
  zivo_sv_sac_client_disconnected(0);
  Run();
  Request(1, ZIVO_SAC_MSGID_ENABLE_CMD);
  Run();
  EXPECT_EQ(Reply(1, ZIVO_SAC_MSGID_ENABLE_CMD), ZIVO_SUCCESS);
  EXPECT_TRUE(GotEvent(1, ZIVO_SAC_MSGID_ENABLE_EVT));
  Request(1, ZIVO_SAC_MSGID_DISABLE_CMD);
  Run();
}

// A connect that no buffer carried is answered no buffer and keeps no pending mark: the next
// request is served.
TEST_F(SacServer, AConnectThatFindsNoBufferKeepsNoPendingMark) {
  Request(0, ZIVO_SAC_MSGID_ENABLE_CMD);
  Run();
  std::vector<UINT8> connect = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x07, 0, 0, 0xFF, 0x00};
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, ZIVO_SAC_MSGID_CONNECT_CMD, connect);
  }
  EXPECT_EQ(Reply(0, ZIVO_SAC_MSGID_CONNECT_CMD), ZIVO_SAC_NO_BUF);
  Request(0, ZIVO_SAC_MSGID_GET_ATR_CMD);
  EXPECT_EQ(Reply(0, ZIVO_SAC_MSGID_GET_ATR_CMD), ZIVO_SUCCESS);
  Run();
  Request(0, ZIVO_SAC_MSGID_DISABLE_CMD);
  Run();
}

}  // namespace
