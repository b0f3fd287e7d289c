// The server's SIM Access client module over the real SIM Access client service and the
// single-threaded task service: the control socket, the IPC channel and the server task's
// forwarding are replaced here by recorders, and the test hands the forwarded events to the
// module as the server task would.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bta/sc/bta_sac_int.h"
#include "bta/sys/bta_sys.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "server/sc/zivo_sv_sc.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "stack/btu/btu.h"
#include "stack/sap/sap_api.h"
#include "stack/sdp/sdp_api.h"
#include "udrv/uipc.h"

namespace {

struct Sent {
  tZIVO_CONN_ID conn;
  UINT16 id;
  std::vector<UINT8> data;
};
std::vector<Sent> g_sent;
struct Fwd {
  UINT16 event;
  std::vector<UINT8> data;
};
std::vector<Fwd> g_fwd;

}  // namespace

/* ---- what the module calls outside its folder ---- */
tZIVO_CONN_ID zivo_sv_client_conn_id(tZIVO_CLIENT_NB client) {
  return (tZIVO_CONN_ID)(0x100 + client);
}
tZIVO_STATUS zivo_sv_send_control_data_to_conn(tZIVO_CONN_ID conn, tZIVO_MSG_ID id, void *p,
                                               UINT16 len) {
  const UINT8 *b = (const UINT8 *)p;
  g_sent.push_back({conn, id, std::vector<UINT8>(b, b + len)});
  return ZIVO_SUCCESS;
}
tZIVO_STATUS zivo_sv_send_control_status_to_conn(tZIVO_CONN_ID conn, tZIVO_MSG_ID id,
                                                 tZIVO_STATUS status) {
  UINT8 b[2] = {(UINT8)status, (UINT8)(status >> 8)};
  return zivo_sv_send_control_data_to_conn(conn, id, b, sizeof(b));
}
tZIVO_STATUS zivo_sv_send_control_status_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id,
                                                   tZIVO_STATUS status) {
  return zivo_sv_send_control_status_to_conn(zivo_sv_client_conn_id(client), id, status);
}
BOOLEAN zivo_sv_check_req_length(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT16 length,
                                 UINT16 expected) {
  if (length >= expected)
    return TRUE;
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY),
                                        ZIVO_BAD_PARAM);
  return FALSE;
}
void zivo_sv_cback_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  if (module != ZIVO_SV_MODULE_SAC)
    return;
  const UINT8 *b = (const UINT8 *)p_data;
  g_fwd.push_back({event, b != nullptr ? std::vector<UINT8>(b, b + length) : std::vector<UINT8>()});
}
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
    g_sent.clear();
    g_fwd.clear();
  }
  void TearDown() override {
    Run();
    g_sent.clear();
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }
  // The stack task, then the server task with what the service reported.
  void Run() {
    for (;;) {
      bool any = false;
      while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2)) {
        any = true;
        if (bta_sac_hdl_event(p))
          GKI_freebuf(p);
      }
      std::vector<Fwd> fwd;
      fwd.swap(g_fwd);
      for (Fwd &f : fwd) {
        any = true;
        zivo_sv_bta_sac_evt_hdlr(f.event, f.data.empty() ? nullptr : f.data.data(),
                                 (UINT16)f.data.size());
      }
      if (!any)
        return;
    }
  }
  void Request(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, std::vector<UINT8> body = {}) {
    body.resize(16);
    zivo_sv_sac_hdlr(client, id, body.data(), (UINT16)body.size());
  }
  // The status of the last reply to this request the client got.
  int Reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id) {
    int status = -1;
    for (const Sent &s : g_sent)
      if (s.conn == zivo_sv_client_conn_id(client) && s.id == (id | ZIVO_MSGID_REPLY) &&
          s.data.size() >= 2)
        status = s.data[0] | s.data[1] << 8;
    return status;
  }
  bool GotEvent(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id) {
    for (const Sent &s : g_sent)
      if (s.conn == zivo_sv_client_conn_id(client) && s.id == (id | ZIVO_MSGID_EVENT))
        return true;
    return false;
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
