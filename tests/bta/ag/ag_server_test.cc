// The server's audio gateway module over the real audio gateway (its neighbours replaced as in
// bta_ag_test.cc): the control socket and the server task's forwarding are recorded
// (sv_control_recorder.h), and the test hands the forwarded events to the module as the server
// task would.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ag_fakes.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "server/ag/zivo_sv_ag.h"
#include "server/sys/zivo_media_sco.h"
#include "server/sys/zivo_sv_modules.h"
#include "stack/btu/btu.h"
#include "stack/sdp/sdp_api.h"
#include "sv_control_recorder.h"

/* The routes the module sets, in order (the route in force is bta_hs_test.cc's). */
static std::vector<UINT8> routes_set;
tZIVO_STATUS zivo_sco_set_route(UINT8 route) {
  routes_set.push_back(route);
  return ZIVO_SUCCESS;
}

namespace {

constexpr UINT8 kGatewayTask = 4;

class AgServer : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(kGatewayTask);
    agfake::Reset();
    bta_sys_init();
    memset(&bta_ag_cb, 0, sizeof(bta_ag_cb));
    zivo_sv_ag_init();
    zivo::fake::SvRecorderReset();
  }
  void TearDown() override {
    Run();
    agfake::ReleaseGateway();
    zivo::fake::SvRecorderReset();
    zivo::fake::Reset();
  }
  // The stack task, then the server task with what the gateway reported.
  void Run() {
    do {
      while (BT_HDR *p = zivo::fake::ReadMbox(kGatewayTask, TASK_MBOX_2))
        bta_sys_event(p);
      btu_process_pend();
    } while (zivo::fake::SvDeliver(ZIVO_SV_MODULE_AG, zivo_sv_bta_ag_evt_hdlr));
  }
  void Request(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT16 handle = 0, UINT8 route = 0) {
    std::vector<UINT8> body(ZIVO_AG_REGISTER_LEN); /* the longest request */
    if (id == ZIVO_AG_MSGID_REGISTER_CMD)
      body[0] = 0x60; /* the headset and hands-free services */
    body[id == ZIVO_AG_MSGID_REGISTER_CMD ? ZIVO_AG_REG_SCO_ROUTE : 2] = route;
    UINT8 *p_handle = body.data() + (id == ZIVO_AG_MSGID_OPEN_CMD ? 6 : 0);
    p_handle[0] = (UINT8)handle;
    p_handle[1] = (UINT8)(handle >> 8);
    zivo_sv_ag_client_hdlr(client, id, body.data(), (UINT16)body.size());
  }
  // The last register response the client got: its status, and its handle.
  int RegisterStatus(tZIVO_CLIENT_NB client, UINT16 *p_handle = nullptr) {
    int status = -1;
    for (const auto &s : zivo::fake::sv_sent)
      if (s.conn == zivo_sv_client_conn_id(client) &&
          s.id == (ZIVO_AG_MSGID_REGISTER_CMD | ZIVO_MSGID_REPLY) && s.data.size() >= 4) {
        status = s.data[2] | s.data[3] << 8;
        if (p_handle != nullptr)
          *p_handle = (UINT16)(s.data[0] | s.data[1] << 8);
      }
    return status;
  }
  int Reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id) { return zivo::fake::SvReply(client, id); }
  static constexpr int kNoResources = ZIVO_AG_BTA_STATUS_BASE + BTA_AG_FAIL_RESOURCES;
};

// Each request that no buffer carried is answered no resources at once and keeps no pending
// mark, so the next request is served: the register response says so, and after the handle's
// open, close and audio requests found no buffer, an audio close is carried out.
TEST_F(AgServer, ARequestThatFindsNoBufferIsAnsweredAndKeepsNoPendingMark) {
  Request(0, ZIVO_AG_MSGID_ENABLE_CMD);
  Run();
  ASSERT_EQ(Reply(0, ZIVO_AG_MSGID_ENABLE_CMD), ZIVO_SUCCESS);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, ZIVO_AG_MSGID_REGISTER_CMD);
  }
  Run();
  EXPECT_EQ(RegisterStatus(0), kNoResources);
  Request(0, ZIVO_AG_MSGID_REGISTER_CMD);
  Run();
  UINT16 h = 0;
  RegisterStatus(0, &h);
  ASSERT_NE(h, 0);
  for (tZIVO_MSG_ID id : {ZIVO_AG_MSGID_OPEN_CMD, ZIVO_AG_MSGID_CLOSE_CMD,
                          ZIVO_AG_MSGID_AUDIO_OPEN_CMD, ZIVO_AG_MSGID_AUDIO_CLOSE_CMD}) {
    SCOPED_TRACE(id);
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, id, h);
    EXPECT_EQ(Reply(0, id), kNoResources);
  }
  Run();
  Request(0, ZIVO_AG_MSGID_AUDIO_CLOSE_CMD, h);
  EXPECT_EQ(Reply(0, ZIVO_AG_MSGID_AUDIO_CLOSE_CMD), ZIVO_SUCCESS);
  Run();
  Request(0, ZIVO_AG_MSGID_DISABLE_CMD);
  Run();
  EXPECT_EQ(Reply(0, ZIVO_AG_MSGID_DISABLE_CMD), ZIVO_SUCCESS);
}

// A registration or an audio open that no buffer carried leaves the SCO route as it was: the
// route it asked for is set back to the one it replaced.
TEST_F(AgServer, ARequestThatFindsNoBufferKeepsTheScoRoute) {
  Request(0, ZIVO_AG_MSGID_ENABLE_CMD);
  Run();
  ASSERT_EQ(Reply(0, ZIVO_AG_MSGID_ENABLE_CMD), ZIVO_SUCCESS);
  UINT16 h = 0;
  for (tZIVO_MSG_ID id : {ZIVO_AG_MSGID_REGISTER_CMD, ZIVO_AG_MSGID_AUDIO_OPEN_CMD}) {
    SCOPED_TRACE(id);
    routes_set.clear();
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      Request(0, id, h, ZIVO_SCO_ROUTE_HCI);
    }
    Run();
    ASSERT_FALSE(routes_set.empty());
    EXPECT_EQ(routes_set.back(), zivo_sco_get_route());
    if (id == ZIVO_AG_MSGID_REGISTER_CMD) {
      EXPECT_EQ(RegisterStatus(0), kNoResources);
      Request(0, id);
      Run();
      RegisterStatus(0, &h);
      ASSERT_NE(h, 0);
    } else {
      EXPECT_EQ(Reply(0, id), kNoResources);
    }
  }
  Request(0, ZIVO_AG_MSGID_DISABLE_CMD);
  Run();
}

// An enable that no buffer carried is refused and takes nothing; a disable that no buffer
// carried is refused and the session goes on. The disable asked again is posted before the
// owner is marked as leaving, and its DISABLE event, handled after that, ends the session and
// answers its owner; the next client's enable is served.
TEST_F(AgServer, AnEnableOrDisableThatFindsNoBufferIsRefusedAndChangesNothing) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, ZIVO_AG_MSGID_ENABLE_CMD);
  }
  Run();
  EXPECT_EQ(Reply(0, ZIVO_AG_MSGID_ENABLE_CMD), kNoResources);
  Request(0, ZIVO_AG_MSGID_ENABLE_CMD);
  Run();
  ASSERT_EQ(Reply(0, ZIVO_AG_MSGID_ENABLE_CMD), ZIVO_SUCCESS);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, ZIVO_AG_MSGID_DISABLE_CMD);
  }
  Run();
  EXPECT_EQ(Reply(0, ZIVO_AG_MSGID_DISABLE_CMD), kNoResources);
  Request(0, ZIVO_AG_MSGID_DISABLE_CMD);
  Run();
  EXPECT_EQ(Reply(0, ZIVO_AG_MSGID_DISABLE_CMD), ZIVO_SUCCESS);
  Request(1, ZIVO_AG_MSGID_ENABLE_CMD);
  Run();
  EXPECT_EQ(Reply(1, ZIVO_AG_MSGID_ENABLE_CMD), ZIVO_SUCCESS);
  Request(1, ZIVO_AG_MSGID_DISABLE_CMD);
  Run();
}

// A deregister that no buffer carried is refused and the handle stays the client's: the
// gateway's block is still registered, so the deregister asked again frees it.
TEST_F(AgServer, ADeregisterThatFindsNoBufferIsRefusedAndKeepsTheHandle) {
  Request(0, ZIVO_AG_MSGID_ENABLE_CMD);
  Run();
  Request(0, ZIVO_AG_MSGID_REGISTER_CMD);
  Run();
  UINT16 h = 0;
  RegisterStatus(0, &h);
  ASSERT_TRUE(h >= 1 && h <= BTA_AG_NUM_SCB);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Request(0, ZIVO_AG_MSGID_DEREGISTER_CMD, h);
  }
  Run();
  EXPECT_EQ(Reply(0, ZIVO_AG_MSGID_DEREGISTER_CMD), kNoResources);
  EXPECT_TRUE(bta_ag_cb.scb[h - 1].in_use);
  Request(0, ZIVO_AG_MSGID_DEREGISTER_CMD, h);
  Run();
  EXPECT_EQ(Reply(0, ZIVO_AG_MSGID_DEREGISTER_CMD), ZIVO_SUCCESS);
  EXPECT_FALSE(bta_ag_cb.scb[h - 1].in_use);
  Request(0, ZIVO_AG_MSGID_DISABLE_CMD);
  Run();
}

}  // namespace
