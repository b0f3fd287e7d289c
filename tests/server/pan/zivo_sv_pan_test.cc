/* The server's PAN module's requests over a faked PAN service: the service's requests are
 * recorded and posted, or not, as the test says (a request that is not posted is what the
 * service's API does when no buffer can be had); the control socket is the shared recorder. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/pan/bta_pan_api.h"
#include "bta/pan/bta_pan_ci.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "include/bt_trace.h"
#include "server/pan/zivo_sv_pan.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_task.h"
#include "sv_module_test.h"
#include "udrv/uipc.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_PanEnable(tBTA_PAN_CBACK *) {
  return Call("Enable");
}
tBTA_STATUS BTA_PanDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_PanSetRole(tBTA_PAN_ROLE, tBTA_PAN_ROLE_INFO *, tBTA_PAN_ROLE_INFO *,
                           tBTA_PAN_ROLE_INFO *) {
  return Call("SetRole");
}
tBTA_STATUS BTA_PanOpen(BD_ADDR, tBTA_PAN_ROLE, tBTA_PAN_ROLE) {
  return Call("Open");
}
tBTA_STATUS BTA_PanClose(UINT32) {
  return Call("Close");
}
/* The filters' call-ins, and the data path's (not reached by these tests). */
tBTA_STATUS bta_pan_ci_set_pfilters(UINT32, UINT16, UINT16 *, UINT16 *) {
  return Call("SetPFilters");
}
tBTA_STATUS bta_pan_ci_set_mfilters(UINT32, UINT16, UINT8 *, UINT8 *) {
  return Call("SetMFilters");
}
void bta_pan_ci_tx_flow(UINT32, BOOLEAN) {}
static int g_rx_frames; /* frames handed to the service */
void bta_pan_ci_rx_writebuf(UINT32, BD_ADDR, BD_ADDR, UINT16, BT_HDR *p_buf, BOOLEAN) {
  g_rx_frames++;
  GKI_freebuf(p_buf);
}

/* The data path's stubs (sv_data_path_stubs.cc). */
extern BOOLEAN zivo_test_sv_forward_posted;
extern int zivo_test_uipc_sent;
extern int zivo_test_uipc_rx_armed;
extern int zivo_test_uipc_closes;
extern tUIPC_CH_ID zivo_test_uipc_closed[16];
extern std::vector<UINT8> zivo_test_uipc_to_read;
extern UINT16 zivo_test_uipc_read_conn;
extern int zivo_test_uipc_resets;
extern UINT16 zivo_test_uipc_reset_conn;

/* ---- the server ---- */
BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return TRUE;
}

namespace {

class SvPan
    : public zivo::fake::SvModuleTest<zivo_sv_pan_client_hdlr, zivo_sv_bta_pan_evt_hdlr, tBTA_PAN> {
 protected:
  static constexpr UINT16 kHandle = 5;
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_pan_init();
    Req(ZIVO_PAN_MSGID_ENABLE_CMD, {});
    Evt(BTA_PAN_ENABLE_EVT, tBTA_PAN{});
    ASSERT_EQ(0, Status(ZIVO_PAN_MSGID_ENABLE_CMD));
    tBTA_PAN open = {};
    open.open.handle = kHandle;
    open.open.bd_addr[0] = 1;
    Evt(BTA_PAN_OPEN_EVT, open);
    Forget();
  }
  /* A filter request of `size` bytes for the connection: one range. */
  static std::vector<UINT8> Filters(size_t size) {
    std::vector<UINT8> req(size, 0);
    req[0] = kHandle;
    req[2] = 1;
    return req;
  }
  void TearDown() override {
    zivo_test_sv_forward_posted = TRUE;
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    zivo_sv_pan_client_disconnected(kOwner);
    zivo_sv_owner_retry_ends();
    zivo_sv_pan_init();
    SvModuleTest::TearDown();
  }
};

// A request that no buffer carried is answered "no resources" and nothing of it stays: the
// disable leaves the session and its connection held (another client's enable is refused), and
// every request asked again is served.
TEST_F(SvPan, ARequestNotPostedIsRefusedAndLeavesTheSessionAsItWas) {
  const Posted cases[] = {
      {ZIVO_PAN_MSGID_SET_ROLE_CMD, std::vector<UINT8>(sizeof(tZIVO_PAN_SET_ROLE), 0), "SetRole"},
      {ZIVO_PAN_MSGID_OPEN_CMD, {2, 0, 0, 0, 0, 0, BTA_PAN_ROLE_PANU, BTA_PAN_ROLE_NAP}, "Open"},
      {ZIVO_PAN_MSGID_CLOSE_CMD, {kHandle, 0}, "Close"},
      {ZIVO_PAN_MSGID_PFILT_CMD, Filters(sizeof(tZIVO_PAN_PFILT)), "SetPFilters"},
      {ZIVO_PAN_MSGID_MFILT_CMD, Filters(sizeof(tZIVO_PAN_MFILT)), "SetMFilters"},
      {ZIVO_PAN_MSGID_DISABLE_CMD, {}, "Disable"},
  };
  for (const Posted &c : cases)
    ExpectRefusedThenPosted(
        c, ZIVO_PAN_NO_RESOURCES,
        [] {
          EXPECT_NE(nullptr, zivo_sv_pan_con_by_handle(kHandle));
          Req(ZIVO_PAN_MSGID_ENABLE_CMD, {}, kOther);
          EXPECT_EQ(ZIVO_PAN_BAD_CLIENT, Status(ZIVO_PAN_MSGID_ENABLE_CMD, kOther));
        },
        /* The roles are answered when the service reports them set, the others at once. */
        c.id == ZIVO_PAN_MSGID_SET_ROLE_CMD ? -1 : 0);
  EXPECT_FALSE(zivo_sv_owner_taken(&zivo_sv_pan_cb.owner));
}

// An enable that no buffer carried takes no owner: the next enable is answered by its own
// confirmation.
TEST_F(SvPan, AnEnableNotPostedTakesNoOwner) {
  Req(ZIVO_PAN_MSGID_DISABLE_CMD, {});
  ASSERT_EQ(0, Status(ZIVO_PAN_MSGID_DISABLE_CMD));
  Forget();
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_PAN_MSGID_ENABLE_CMD, {}, kOther);
  EXPECT_EQ(ZIVO_PAN_NO_RESOURCES, Status(ZIVO_PAN_MSGID_ENABLE_CMD, kOther));
  EXPECT_FALSE(zivo_sv_owner_taken(&zivo_sv_pan_cb.owner));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_PAN_MSGID_ENABLE_CMD, {});
  EXPECT_EQ(-1, Status(ZIVO_PAN_MSGID_ENABLE_CMD));
  Evt(BTA_PAN_ENABLE_EVT, tBTA_PAN{});
  EXPECT_EQ(0, Status(ZIVO_PAN_MSGID_ENABLE_CMD));
  EXPECT_EQ(std::vector<std::string>{"Enable"}, zivo::fake::sv_service.calls);
}

// A data queue served a few entries a turn carries on in the same turn when the event that would
// continue it in a later turn is lost (the pools dry): nothing else may come to run the queue,
// so what it holds would wait for good. Toward the client: the frames kept while its socket was
// not yet connected; from the client: the records of one read.
TEST_F(SvPan, AQueueWhoseNextTurnIsLostIsServedInThisTurn) {
  tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_link(kHandle);
  ASSERT_NE(nullptr, c);
  tZIVO_UIPC_MSG uipc = {};
  uipc.channel_id = (tUIPC_CH_ID)(UIPC_CH_ID_PAN_FIRST + (c - zivo_sv_pan_cb.con));
  zivo_test_sv_forward_posted = FALSE;

  const int kFrames = 5; /* as many as are taken while the socket is not connected */
  for (int i = 0; i < kFrames; i++) {
    BT_HDR *p_frame = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 64);
    p_frame->offset = 16;
    p_frame->len = 10;
    struct {
      tZIVO_BTA_CO_MSG hdr;
      tZIVO_SV_PAN_CO_TX_WRITEBUF_MSG msg;
    } co = {};
    co.hdr.hdr.len = sizeof(co.msg);
    co.msg = {kHandle, p_frame};
    zivo_sv_pan_co_tx_writebuf_hdlr(&co.hdr);
  }
  zivo_test_uipc_sent = 0;
  zivo_sv_pan_uipc_evt_hdlr(UIPC_EVT_OPEN, &uipc);
  EXPECT_EQ(kFrames, zivo_test_uipc_sent);
  EXPECT_TRUE(GKI_IS_QUEUE_EMPTY(&c->tx_q));

  const int kRecords = 7;
  const UINT16 len = ZIVO_PAN_UIPC_DATA_REQ_SIZE + 2;
  const UINT16 handle = zivo_sv_pan_con_handle(c);
  BT_HDR *p_read = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + kRecords * (4 + len));
  p_read->offset = 0;
  p_read->len = (UINT16)(kRecords * (4 + len));
  UINT8 *p = (UINT8 *)(p_read + 1);
  memset(p, 0, p_read->len);
  for (int i = 0; i < kRecords; i++, p += 4 + len) {
    p[0] = ZIVO_PAN_UIPC_DATA_CMD;
    p[2] = (UINT8)len;
    p[4] = (UINT8)handle;
    p[5] = (UINT8)(handle >> 8);
  }
  GKI_enqueue(&c->uipc_q, p_read);
  g_rx_frames = 0;
  zivo_sv_pan_uipc_evt_hdlr(ZIVO_SV_PAN_UIPC_RUNQ_EVT, &uipc);
  EXPECT_EQ(kRecords, g_rx_frames);
  EXPECT_TRUE(GKI_IS_QUEUE_EMPTY(&c->rx_q));
  EXPECT_TRUE(GKI_IS_QUEUE_EMPTY(&c->uipc_q));
}

// A record is judged unfit a turn after it was read; meanwhile its client left, the next one
// took the socket and a frame went toward the socket. The reset names the connection the
// record was read from, so that the socket lets that one go and not the next client.
TEST_F(SvPan, ARecordJudgedAfterItsClientLeftLetsGoOnlyThatClient) {
  tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_link(kHandle);
  ASSERT_NE(nullptr, c);
  tZIVO_UIPC_MSG uipc = {};
  uipc.channel_id = (tUIPC_CH_ID)(UIPC_CH_ID_PAN_FIRST + (c - zivo_sv_pan_cb.con));
  zivo_sv_pan_uipc_evt_hdlr(UIPC_EVT_OPEN, &uipc);

  // Three whole records (a turn's worth), then the head of one too long to take.
  const UINT16 len = ZIVO_PAN_UIPC_DATA_REQ_SIZE + 2;
  const UINT16 handle = zivo_sv_pan_con_handle(c);
  std::vector<UINT8> stream;
  for (int i = 0; i < 3; i++) {
    std::vector<UINT8> rec(4 + len, 0);
    rec[0] = ZIVO_PAN_UIPC_DATA_CMD;
    rec[2] = (UINT8)len;
    rec[4] = (UINT8)handle;
    rec[5] = (UINT8)(handle >> 8);
    stream.insert(stream.end(), rec.begin(), rec.end());
  }
  const UINT16 too_long = ZIVO_PAN_UIPC_MAX_REQ_LEN + 1;
  stream.insert(stream.end(), {ZIVO_PAN_UIPC_DATA_CMD, 0, (UINT8)too_long, (UINT8)(too_long >> 8)});
  zivo_test_uipc_to_read = stream;
  zivo_test_uipc_read_conn = 7;
  zivo_test_uipc_resets = 0;
  g_rx_frames = 0;
  zivo_sv_pan_uipc_evt_hdlr(UIPC_EVT_RX_READY, &uipc);
  EXPECT_EQ(3, g_rx_frames);
  EXPECT_EQ(0, zivo_test_uipc_resets) << "judged in the same turn";

  // The client leaves and the next one (connection 8) comes before the next turn; a frame of
  // the link goes toward the socket.
  zivo_test_uipc_read_conn = 8;
  BT_HDR *p_frame = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 64);
  ASSERT_NE(nullptr, p_frame);
  p_frame->offset = 16;
  p_frame->len = 10;
  struct {
    tZIVO_BTA_CO_MSG hdr;
    tZIVO_SV_PAN_CO_TX_WRITEBUF_MSG msg;
  } co = {};
  co.hdr.hdr.len = sizeof(co.msg);
  co.msg = {kHandle, p_frame};
  zivo_sv_pan_co_tx_writebuf_hdlr(&co.hdr);

  zivo_sv_pan_uipc_evt_hdlr(ZIVO_SV_PAN_UIPC_RUNQ_EVT, &uipc);
  EXPECT_EQ(1, zivo_test_uipc_resets);
  EXPECT_EQ(7, zivo_test_uipc_reset_conn) << "the reset does not name the record's connection";
  EXPECT_TRUE(GKI_IS_QUEUE_EMPTY(&c->uipc_q));
  zivo_test_uipc_read_conn = 0;
}

// The old client's read-ready notice is handled after it left and the next client took the
// socket: the read returns the next client's bytes while the old one's unfinished record is
// queued. That record goes with its client; the next client's stream starts on its own first
// record, and nobody is reset.
TEST_F(SvPan, BytesOfTheNextClientDoNotCompleteTheLastOnesRecord) {
  tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_link(kHandle);
  ASSERT_NE(nullptr, c);
  tZIVO_UIPC_MSG uipc = {};
  uipc.channel_id = (tUIPC_CH_ID)(UIPC_CH_ID_PAN_FIRST + (c - zivo_sv_pan_cb.con));
  zivo_sv_pan_uipc_evt_hdlr(UIPC_EVT_OPEN, &uipc);

  const UINT16 len = ZIVO_PAN_UIPC_DATA_REQ_SIZE + 2;
  const UINT16 handle = zivo_sv_pan_con_handle(c);
  std::vector<UINT8> rec(4 + len, 0);
  rec[0] = ZIVO_PAN_UIPC_DATA_CMD;
  rec[2] = (UINT8)len;
  rec[4] = (UINT8)handle;
  rec[5] = (UINT8)(handle >> 8);
  g_rx_frames = 0;
  zivo_test_uipc_resets = 0;
  // Connection 7 sends the first half of a record, then leaves.
  zivo_test_uipc_to_read.assign(rec.begin(), rec.begin() + 9);
  zivo_test_uipc_read_conn = 7;
  zivo_sv_pan_uipc_evt_hdlr(UIPC_EVT_RX_READY, &uipc);
  EXPECT_EQ(0, g_rx_frames);
  // Connection 8's whole record is read before 7's departure is handled.
  zivo_test_uipc_to_read = rec;
  zivo_test_uipc_read_conn = 8;
  zivo_sv_pan_uipc_evt_hdlr(UIPC_EVT_RX_READY, &uipc);
  EXPECT_EQ(1, g_rx_frames) << "the next client's record was not taken whole";
  EXPECT_EQ(0, zivo_test_uipc_resets);
  EXPECT_TRUE(GKI_IS_QUEUE_EMPTY(&c->uipc_q)) << "the next client's stream is out of step";
  zivo_test_uipc_read_conn = 0;
}

// The client's socket is readable while no read buffer is free: its notice is not armed again
// at once (it would come straight back for as long as the pools stay dry, the server task
// spinning), but once the server task finds a buffer free; then once, and not again.
TEST_F(SvPan, AReadThatFindsNoBufferArmsTheSocketOnceABufferIsFree) {
  tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_link(kHandle);
  ASSERT_NE(nullptr, c);
  tZIVO_UIPC_MSG uipc = {};
  uipc.channel_id = (tUIPC_CH_ID)(UIPC_CH_ID_PAN_FIRST + (c - zivo_sv_pan_cb.con));
  zivo_sv_pan_uipc_evt_hdlr(UIPC_EVT_OPEN, &uipc);
  zivo_test_uipc_rx_armed = 0;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    zivo_sv_pan_uipc_evt_hdlr(UIPC_EVT_RX_READY, &uipc);
    EXPECT_EQ(0, zivo_test_uipc_rx_armed) << "armed again with no buffer to read into";
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(0, zivo_test_uipc_rx_armed);
  }
  zivo_sv_owner_retry_ends();
  EXPECT_EQ(1, zivo_test_uipc_rx_armed);
  zivo_sv_owner_retry_ends();
  EXPECT_EQ(1, zivo_test_uipc_rx_armed);
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}

// A link's data socket stays open for the next client after one left, and the link's close
// closes it: the channel's socket server is never left running for a link that has ended (the
// next link of the slot could not open it).
TEST_F(SvPan, ALinksCloseClosesItsSocketAfterItsClientLeft) {
  tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_link(kHandle);
  ASSERT_NE(nullptr, c);
  const tUIPC_CH_ID ch = (tUIPC_CH_ID)(UIPC_CH_ID_PAN_FIRST + (c - zivo_sv_pan_cb.con));
  tZIVO_UIPC_MSG uipc = {};
  uipc.channel_id = ch;
  zivo_sv_pan_uipc_evt_hdlr(UIPC_EVT_OPEN, &uipc);
  zivo_sv_pan_uipc_evt_hdlr(UIPC_EVT_CLOSE, &uipc);
  zivo_test_uipc_closes = 0;
  tBTA_PAN close = {};
  close.close.handle = kHandle;
  Evt(BTA_PAN_CLOSE_EVT, close);
  ASSERT_EQ(1, zivo_test_uipc_closes);
  EXPECT_EQ(ch, zivo_test_uipc_closed[0]);
}

}  // namespace
