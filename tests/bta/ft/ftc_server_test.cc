// The server's file transfer client module over the real file transfer client on the stack
// harness: the control socket and the server task's forwarding are recorded
// (sv_control_recorder.h), and the test hands the forwarded events to the module as the server
// task would.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bta/ft/bta_ftc_int.h"
#include "fake_gki.h"
#include "fts_harness.h"
#include "pool_drain.h"
#include "server/ft/zivo_sv_ftc.h"
#include "server/sys/zivo_sv_modules.h"
#include "sv_control_recorder.h"

namespace {

class FtcServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fttest::FtsStackReset();
    memset(&bta_ftc_cb, 0, sizeof(bta_ftc_cb));
    zivo_sv_ftc_init();
    zivo::fake::SvRecorderReset();
  }
  void TearDown() override {
    Run();
    zivo::fake::SvRecorderReset();
    zivo::fake::Reset();
  }
  // The stack task, then the server task with what the service reported.
  void Run() {
    do
      fttest::FtsRun();
    while (zivo::fake::SvDeliver(ZIVO_SV_MODULE_FTC, zivo_sv_bta_ftc_evt_hdlr));
  }
  void Request(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id) {
    std::vector<UINT8> body(ZIVO_FTC_GET_LEN); /* the longest request */
    zivo_sv_ftc_hdlr(client, id, body.data(), (UINT16)body.size());
  }
};

// An enable that no buffer carried to the service is refused at once and takes nothing: it is
// not counted as an enable still to be confirmed, so the next client's enable is confirmed to
// that client.
TEST_F(FtcServer, AnEnableThatFindsNoBufferIsRefusedAndTheNextIsConfirmed) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, ZIVO_FTC_MSGID_ENABLE_CMD);
  }
  Run();
  EXPECT_EQ(zivo::fake::SvReply(0, ZIVO_FTC_MSGID_ENABLE_CMD), ZIVO_FTC_NO_RESOURCES);
  zivo_sv_ftc_client_disconnected(0);
  Run();
  Request(1, ZIVO_FTC_MSGID_ENABLE_CMD);
  Run();
  EXPECT_EQ(zivo::fake::SvReply(1, ZIVO_FTC_MSGID_ENABLE_CMD), ZIVO_SUCCESS);
  zivo_sv_ftc_client_disconnected(1);
}

// A disable that no buffer carried is refused and the service stays enabled: the disable asked
// again is carried out.
TEST_F(FtcServer, ADisableThatFindsNoBufferIsRefusedAndTheServiceStaysEnabled) {
  Request(0, ZIVO_FTC_MSGID_ENABLE_CMD);
  Run();
  ASSERT_EQ(zivo::fake::SvReply(0, ZIVO_FTC_MSGID_ENABLE_CMD), ZIVO_SUCCESS);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, ZIVO_FTC_MSGID_DISABLE_CMD);
  }
  Run();
  EXPECT_EQ(zivo::fake::SvReply(0, ZIVO_FTC_MSGID_DISABLE_CMD), ZIVO_FTC_NO_RESOURCES);
  EXPECT_TRUE(bta_ftc_cb.is_enabled);
  Request(0, ZIVO_FTC_MSGID_DISABLE_CMD);
  Run();
  EXPECT_EQ(zivo::fake::SvReply(0, ZIVO_FTC_MSGID_DISABLE_CMD), ZIVO_SUCCESS);
  EXPECT_FALSE(bta_ftc_cb.is_enabled);
  zivo_sv_ftc_client_disconnected(0);
}

// Each request that waits for its event and that no buffer carried is answered no resources
// and keeps no outstanding mark: the open that follows is carried out, not refused as busy.
TEST_F(FtcServer, ARequestThatFindsNoBufferKeepsNoOutstandingMark) {
  Request(0, ZIVO_FTC_MSGID_ENABLE_CMD);
  Run();
  for (tZIVO_MSG_ID id :
       {ZIVO_FTC_MSGID_OPEN_CMD, ZIVO_FTC_MSGID_CLOSE_CMD, ZIVO_FTC_MSGID_GET_FILE_CMD,
        ZIVO_FTC_MSGID_PUT_FILE_CMD, ZIVO_FTC_MSGID_LIST_DIR_CMD, ZIVO_FTC_MSGID_REMOVE_CMD}) {
    SCOPED_TRACE(id);
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, id);
    EXPECT_EQ(zivo::fake::SvReply(0, id), ZIVO_FTC_NO_RESOURCES);
  }
  Run();
  Request(0, ZIVO_FTC_MSGID_OPEN_CMD);
  EXPECT_EQ(zivo::fake::SvReply(0, ZIVO_FTC_MSGID_OPEN_CMD), ZIVO_SUCCESS);
  Request(0, ZIVO_FTC_MSGID_DISABLE_CMD);
  Run();
  zivo_sv_ftc_client_disconnected(0);
}

}  // namespace
