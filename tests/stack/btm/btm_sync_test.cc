// Lite-stack IPC and handover, with the task service and the lite channel replaced at link
// level: commands on the serial line are read from the transport mailbox, frames to the lite
// stack from the faked channel, and the lite stack's answers are handed in as the stack task
// would (its messages to btm_ipc_msg_handler, completions to the commands' callbacks).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "btm_test_util.h"
#include "fake_gki.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"

extern int g_disp_sent_count;

namespace {

using Bytes = std::vector<uint8_t>;
using SyncReport = std::pair<UINT8, UINT8>;

std::vector<SyncReport> g_sync_reports;
void SyncCb(UINT8 event, UINT8 status) {
  g_sync_reports.push_back({event, status});
}

std::vector<std::pair<uint16_t, Bytes>> g_rcv;  // what the IPC receiver was given
void Receiver(BT_HDR *p) {
  const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
  g_rcv.push_back({p->event, Bytes(d, d + p->len)});
  GKI_freebuf(p);
}

std::vector<std::pair<char, Bytes>> g_app;  // 'd' device management, 'r' audio routing
void DmHandler(UINT8, BT_HDR *p) {
  const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
  g_app.push_back({'d', Bytes(d, d + p->len)});
  GKI_freebuf(p);
}
void RtHandler(UINT8, BT_HDR *p) {
  const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
  g_app.push_back({'r', Bytes(d, d + p->len)});
  GKI_freebuf(p);
}

BT_HDR *Msg(uint16_t event, const Bytes &payload) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + payload.size()));
  p->event = event;
  p->offset = 8;
  p->len = (UINT16)payload.size();
  p->layer_specific = 0;
  if (!payload.empty())
    memcpy((UINT8 *)(p + 1) + 8, payload.data(), payload.size());
  return p;
}

// The lite stack's open response with the given number of streams.
void PeerOpenRsp(uint8_t streams) {
  btm_ipc_msg_handler(Msg(0x9008, {0x01, 0x00, 0x01, 0x00, 0x02, 0x00, streams}));
}

// Answers a vendor command with a status.
void Complete(tBTM_VSC_CMPL_CB *p_cback, uint16_t opcode, uint8_t status = 0) {
  ASSERT_NE(p_cback, nullptr);
  tBTM_VSC_CMPL c = {opcode, 1, &status};
  p_cback(&c);
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartStack();
    btm_sync_init();
    LiteFrames().clear();
    g_lite_open_ok = true;
    g_sync_reports.clear();
    g_rcv.clear();
    g_app.clear();
  }
  void TearDown() override { EndStack(); }
  // Lite frames since the last call.
  static std::vector<LiteFrame> TakeFrames() {
    std::vector<LiteFrame> f = std::move(LiteFrames());
    LiteFrames().clear();
    return f;
  }
  // The one-second timer list runs for n seconds.
  static void Seconds(int n) {
    for (int i = 0; i < n; i++) {
      GKI_update_timer_list(&btu_cb.timer_queue, 1);
      while (btu_cb.timer_queue.p_first != NULL && btu_cb.timer_queue.p_first->ticks <= 0) {
        TIMER_LIST_ENT *p = btu_cb.timer_queue.p_first;
        GKI_remove_from_timer_list(&btu_cb.timer_queue, p);
        if (p->event == BTU_TTYPE_BTM_SYNC)
          btm_sync_timeout(p);
      }
    }
  }
  // Switches to the multimedia peer up to the application's question; the pause command.
  static void SwitchToMmUntilAsked() {
    ASSERT_EQ(BTM_SyncStack(0, SyncCb), BTM_CMD_STARTED);
    auto f = TakeFrames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].event, 0x9008);
    EXPECT_EQ(f[0].data, Bytes{0x00}); /* open request */
    PeerOpenRsp(2);
    auto cmds = TakeCommands();
    ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0xFC7A}));
    EXPECT_EQ(cmds[0].params, (Bytes{0x28, 0x00, 0x00, 0x10, 0x0E, 0x00})); /* 921600 */
    EXPECT_EQ(btu_cb.transport_state, BTU_TRANSPORT_PAUSED);
    f = TakeFrames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].event, 0x9002);
    EXPECT_EQ(f[0].data, (Bytes{0x00, 0x02})); /* the lite stack pauses too */
    Complete(cmds[0].p_cback, 0xFC7A);
    EXPECT_TRUE(btu_cb.hci_over_ipc);
    EXPECT_EQ(g_sync_reports, (std::vector<SyncReport>{{1, 0}}));
    g_sync_reports.clear();
  }
};

// To the multimedia peer and back: the transport pauses with the other side's line speed,
// HCI runs over the lite channel while the lite stack drives, and each way ends with one
// report.
TEST_F(SyncTest, SwitchToMultimediaPeerAndBack) {
  SwitchToMmUntilAsked();
  /* No channels or streams here: L2CAP and AVDTP check what they are given. */
  tBTM_SYNC_INFO info = {0, {0, 0}, {0, 0}};
  EXPECT_EQ(BTM_SyncBtaRsp(0, &info), BTM_CMD_STARTED);
  /* L2CAP's sync request names no channel; the lite stack answers it. */
  auto f = TakeFrames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].event, 0x9003);
  EXPECT_EQ(f[0].data.size(), 11u);
  btm_ipc_msg_handler(Msg(0x9003, {0x01, 0x00, 0x00, 0x00}));
  /* The resume leaves over the lite channel as an HCI command frame. */
  EXPECT_TRUE(TakeCommands().empty());
  f = TakeFrames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].data, (Bytes{0x00, 0x04}));
  EXPECT_EQ(f[1].event, 0x2000);
  EXPECT_EQ(f[1].data, (Bytes{0x7B, 0xFC, 0x00}));
  Complete(f[1].p_cback, 0xFC7B);
  EXPECT_EQ(g_sync_reports, (std::vector<SyncReport>{{0, 0}}));
  EXPECT_EQ(btu_cb.transport_state, BTU_TRANSPORT_SWITCHED);
  EXPECT_TRUE(btu_cb.hci_over_ipc);
  TakeFrames();
  g_sync_reports.clear();

  /* Back: the pause (over the lite channel) restores the full stack's line speed. */
  ASSERT_EQ(BTM_SyncStack(4, SyncCb), BTM_CMD_STARTED);
  f = TakeFrames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].event, 0x2000);
  EXPECT_EQ(f[1].data, (Bytes{0x7A, 0xFC, 0x06, 0x28, 0x00, 0x00, 0xC2, 0x01, 0x00}));
  Complete(f[1].p_cback, 0xFC7A);
  f = TakeFrames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].data, (Bytes{0x01, 0x01})); /* the lite stack stops its HCI transport */
  EXPECT_EQ(g_sync_reports, (std::vector<SyncReport>{{1, 0}}));
  g_sync_reports.clear();
  info.dir = 4;
  EXPECT_EQ(BTM_SyncBtaRsp(0, &info), BTM_CMD_STARTED);
  /* L2CAP's removal request, with no channel, and its answer. */
  f = TakeFrames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].data, (Bytes{0x02, 0x00, 0x00, 0x00}));
  btm_ipc_msg_handler(Msg(0x9003, {0x03, 0x00, 0x00, 0x00}));
  auto cmds = TakeCommands(); /* HCI is back on the serial line */
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0xFC7B}));
  EXPECT_FALSE(btu_cb.hci_over_ipc);
  Complete(cmds[0].p_cback, 0xFC7B);
  EXPECT_EQ(btu_cb.transport_state, BTU_TRANSPORT_NORMAL);
  /* Done, and the IPC path closed. */
  EXPECT_EQ(g_sync_reports, (std::vector<SyncReport>{{0, 0}, {4, 0}}));
}

// No answer from the application within 3 s: the transport resumes on the lite side, a
// second pause restores 115200, the resume on the serial line ends the recovery, and the
// failure is reported once.
TEST_F(SyncTest, SilentApplicationIsRecoveredAndReportedOnce) {
  SwitchToMmUntilAsked();
  Seconds(2);
  EXPECT_TRUE(g_sync_reports.empty());
  Seconds(1);
  EXPECT_TRUE(zivo::fake::HasTrace("btm_sync: timeout while in state BB2MM_SYNCHRONIZING_ST"));
  auto f = TakeFrames();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f.back().event, 0x2000);
  EXPECT_EQ(f.back().data, (Bytes{0x7B, 0xFC, 0x00}));
  EXPECT_TRUE(g_sync_reports.empty());
  Complete(f.back().p_cback, 0xFC7B);
  f = TakeFrames();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f.back().data, (Bytes{0x7A, 0xFC, 0x06, 0x28, 0x00, 0x00, 0xC2, 0x01, 0x00}));
  Complete(f.back().p_cback, 0xFC7A);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0xFC7B}));
  EXPECT_TRUE(g_sync_reports.empty());
  Complete(cmds[0].p_cback, 0xFC7B);
  EXPECT_EQ(g_sync_reports, (std::vector<SyncReport>{{0, 4}}));
  EXPECT_EQ(btu_cb.transport_state, BTU_TRANSPORT_NORMAL);
  EXPECT_FALSE(btu_cb.hci_over_ipc);
  EXPECT_TRUE(zivo::fake::HasTrace("btm_sync: failure 4 (BTA_SYNC)"));
  /* Nothing more comes, and the machine takes a new request. */
  Seconds(5);
  EXPECT_EQ(g_sync_reports.size(), 1u);
  EXPECT_EQ(BTM_SyncStack(0, SyncCb), BTM_CMD_STARTED);
}

// Requests the state does not take, open responses that fail the open, equal line speeds.
TEST_F(SyncTest, RefusalsAndFailedOpens) {
  EXPECT_EQ(BTM_SyncStack(2, SyncCb), BTM_WRONG_MODE);
  EXPECT_EQ(BTM_SyncStack(4, SyncCb), BTM_WRONG_MODE);
  EXPECT_EQ(BTM_SyncStack(0, NULL), BTM_ILLEGAL_VALUE);
  EXPECT_TRUE(TakeFrames().empty());
  EXPECT_TRUE(TakeCommands().empty());

  /* One stream: the open fails with code 8, reported last and once. */
  ASSERT_EQ(BTM_SyncStack(0, SyncCb), BTM_CMD_STARTED);
  PeerOpenRsp(1);
  EXPECT_TRUE(TakeCommands().empty());
  ASSERT_FALSE(g_sync_reports.empty());
  EXPECT_EQ(g_sync_reports.back(), (SyncReport{0, 8}));
  EXPECT_EQ(std::count(g_sync_reports.begin(), g_sync_reports.end(), SyncReport{0, 8}), 1);
  g_sync_reports.clear();

  /* No open response at all: code 8 after 3 s. */
  ASSERT_EQ(BTM_SyncStack(0, SyncCb), BTM_CMD_STARTED);
  Seconds(3);
  ASSERT_FALSE(g_sync_reports.empty());
  EXPECT_EQ(g_sync_reports.back(), (SyncReport{0, 8}));
  g_sync_reports.clear();

  /* Equal line speeds: the pause carries 0. */
  btm_cb.sync_cb.lite_baudrate = btm_cb.sync_cb.full_baudrate;
  ASSERT_EQ(BTM_SyncStack(0, SyncCb), BTM_CMD_STARTED);
  PeerOpenRsp(2);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0xFC7A}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x28, 0x00, 0x00, 0x00, 0x00, 0x00}));
  /* A failed pause ends the attempt with code 2. */
  Complete(cmds[0].p_cback, 0xFC7A, 0x0C);
  EXPECT_EQ(g_sync_reports.back(), (SyncReport{0, 2}));
}

// The path opened alone: event 3, a second open answers at once, the close reports event 4.
TEST_F(SyncTest, OpenAndCloseThePathAlone) {
  ASSERT_EQ(BTM_OpenUIPC(0, SyncCb), BTM_CMD_STARTED);
  PeerOpenRsp(2);
  EXPECT_EQ(g_sync_reports, (std::vector<SyncReport>{{3, 0}}));
  EXPECT_EQ(BTM_OpenUIPC(0, SyncCb), BTM_SUCCESS);
  EXPECT_EQ(g_sync_reports.size(), 1u);
  EXPECT_EQ(BTM_CloseUIPC(SyncCb), BTM_CMD_STARTED);
  EXPECT_EQ(g_sync_reports.back(), (SyncReport{4, 0}));
  EXPECT_EQ(BTM_CloseUIPC(SyncCb), BTM_SUCCESS);

  /* A switch may start from a path opened alone: the transport pauses at once. */
  g_sync_reports.clear();
  ASSERT_EQ(BTM_OpenUIPC(0, SyncCb), BTM_CMD_STARTED);
  PeerOpenRsp(2);
  TakeCommands();
  ASSERT_EQ(BTM_SyncStack(0, SyncCb), BTM_CMD_STARTED);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0xFC7A}));
}

// Closed before the peer answered the open: event 4 only.
TEST_F(SyncTest, CloseBeforeTheOpenResponse) {
  ASSERT_EQ(BTM_OpenUIPC(0, SyncCb), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_CloseUIPC(SyncCb), BTM_CMD_STARTED);
  EXPECT_EQ(g_sync_reports, (std::vector<SyncReport>{{4, 0}}));
  Seconds(3); /* the guard stopped with the close */
  EXPECT_EQ(g_sync_reports.size(), 1u);
}

// The controller peer: messages inside vendor command 0xFC8B, at most 253 payload bytes.
TEST_F(SyncTest, ControllerPeerSendsInsideTheVendorCommand) {
  btm_cb.sync_cb.peer_type = 2;
  Bytes payload(253, 0x5A);
  btm_uipc_send(0x9005, payload.data(), 253);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0xFC8B}));
  ASSERT_EQ(cmds[0].params.size(), 255u);
  EXPECT_EQ(cmds[0].params[0], 0x05);
  EXPECT_EQ(cmds[0].params[1], 0x90);
  payload.push_back(0x5A);
  btm_uipc_send(0x9005, payload.data(), 254);
  EXPECT_TRUE(TakeCommands().empty());
  EXPECT_TRUE(zivo::fake::HasTrace("btm_uipc_send:msglen=254, too long for VSC"));
  btm_uipc_send_buf(Msg(0x9005, payload));
  EXPECT_TRUE(TakeCommands().empty());
  EXPECT_TRUE(zivo::fake::HasTrace("btm_uipc_send_buf:msglen=254, too long for VSC"));
  btm_uipc_send_buf(Msg(0x9003, {1, 2, 3}));
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0xFC8B}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x03, 0x90, 1, 2, 3}));

  /* Burst data goes to the controller as ACL data. */
  btm_uipc_send_buf(Msg(0x900A, {0x01, 0x00, 0x01, 0x00, 0xAA}));
  BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->event, BT_EVT_TO_LM_HCI_ACL);
  GKI_freebuf(p);

  /* While HCI is handed to the controller's lite stack, HCI commands still go to the
   * transport, once each (not wrapped into vendor commands). */
  BTU_SetTransportState(BTU_TRANSPORT_SWITCHED);
  int shown = g_disp_sent_count;
  btsnd_hcic_read_rssi(0x0042);
  cmds = TakeCommands();
  EXPECT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x1405}));
  /* ... and meet the trace hooks and the capture once on the way. */
  EXPECT_EQ(g_disp_sent_count, shown + 1);
}

// Controller-peer input: the completion and vendor event 0x1A carry {status, id, payload}.
TEST_F(SyncTest, ControllerPeerInput) {
  ASSERT_EQ(BTM_SyncStack(3, SyncCb), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0xFC8B}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x08, 0x90, 0x00}));
  /* The handover's receiver posts to the stack task; here it is replaced to look at it. */
  btm_cb.sync_cb.p_uipc_rcv_cback = Receiver;

  /* A content-protection message: its bare acknowledgement confirms it to AVDTP. */
  UINT8 cp[2] = {10, 1};
  BTM_IpcSend(2, cp);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0xFC8B}));
  UINT8 ack[3] = {0x00, 0x05, 0x90};
  tBTM_VSC_CMPL c = {0xFC8B, 1, ack};
  cmds[0].p_cback(&c);
  ASSERT_EQ(g_rcv.size(), 1u);
  EXPECT_EQ(g_rcv[0], (std::pair<uint16_t, Bytes>{0x9006, {11, 0}}));
  /* A second bare acknowledgement, two bytes, an error status: nothing. */
  btm_ipc_process_vse_cback(&c);
  c.param_len = 2;
  btm_ipc_process_vse_cback(&c);
  UINT8 err[4] = {0x01, 0x05, 0x90, 0x00};
  c = {0xFC8B, 4, err};
  btm_ipc_process_vse_cback(&c);
  EXPECT_EQ(g_rcv.size(), 1u);

  /* An open response inside vendor event 0x1A, handed on as the lite channel would. */
  UINT8 vse[10] = {0x1A, 0x08, 0x90, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03};
  btm_vendor_specific_evt(vse, sizeof(vse));
  ASSERT_EQ(g_rcv.size(), 2u);
  EXPECT_EQ(g_rcv[1], (std::pair<uint16_t, Bytes>{0x9008, {1, 0, 1, 0, 0, 0, 3}}));
  btm_ipc_msg_handler(Msg(g_rcv[1].first, g_rcv[1].second));
  /* The controller needs no pause: the application is asked at once. */
  EXPECT_EQ(g_sync_reports, (std::vector<SyncReport>{{1, 0}}));
  EXPECT_EQ(btu_cb.transport_state, BTU_TRANSPORT_SWITCHED);
}

// Incoming messages reach their layer: application messages by their first byte, the lite
// stack's log with its own mask, unknown ids are traced.
TEST_F(SyncTest, IncomingMessagesReachTheirHandlers) {
  btm_ipc_msg_handler(Msg(0x9005, {41})); /* no handler yet: freed */
  BTM_RegIpcEvtHandler(DmHandler);
  BTM_RegRTIpcEvtHandler(RtHandler);
  btm_ipc_msg_handler(Msg(0x9005, {41, 1}));
  btm_ipc_msg_handler(Msg(0x9005, {18}));
  btm_ipc_msg_handler(Msg(0x9005, {19}));
  btm_ipc_msg_handler(Msg(0x900A, {7}));
  btm_ipc_msg_handler(Msg(0x9005, {}));
  EXPECT_EQ(g_app, (std::vector<std::pair<char, Bytes>>{
                       {'d', {41, 1}}, {'d', {18}}, {'r', {19}}, {'r', {7}}}));
  btm_ipc_msg_handler(Msg(0x9000, {0x00, 0x00, 0x0C, 0x00, 'h', 'i', 0, 'x'}));
  EXPECT_TRUE(zivo::fake::HasTrace("[LITE] hi"));
  btm_ipc_msg_handler(Msg(0x9004, {1}));
  EXPECT_TRUE(zivo::fake::HasTrace("Unknown IPC Event, 0x9004"));
  btm_ipc_msg_handler(Msg(0x9008, {1, 0})); /* a short open response is ignored */
  EXPECT_TRUE(g_sync_reports.empty());
}

}  // namespace
