// Connectionless broadcast: registration checks, the commands a start, data and stop send, the
// stream fragmentation and its confirmation, and the synchronization train upkeep.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "btm_test_util.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_api.h"

namespace {

// Drives the connectionless broadcast API inside the test process. The tests call BTM_Clb
// functions, collect the HCI commands these send with TakeCommands, and play the controller by
// passing completion or vendor event bytes straight to the stack's handlers. The resulting
// callbacks are collected in g_events and compared with what the answer should produce.
// TakeCommands empties the list it returns, so a check sees just the commands sent since the
// previous call. A few steps also read or set btm_cb.clb_cb directly.
struct ClbEvent {
  tBTM_CLB_EVENT event;
  tBTM_CLB_EVENT_DATA data;
};
// Global because the callback receives no context argument. It outlives a single test, so SetUp
// empties it.
std::vector<ClbEvent> g_events;
void ClbCback(tBTM_CLB_EVENT event, tBTM_CLB_EVENT_DATA *p) {
  // The event data is copied, so a test can examine it after the callback has returned.
  g_events.push_back({event, *p});
}

class BtmClb : public ::testing::Test {
 protected:
  void SetUp() override {
    StartStack();
    g_events.clear();
  }
  void TearDown() override { EndStack(); }
  // Takes the return parameters as raw bytes, status first, so a test can also pass a failed or a
  // short answer.
  void Complete(UINT16 opcode, std::vector<UINT8> rp) {
    btu_hcif_hdl_command_complete(opcode, rp.data(), (UINT16)rp.size(), NULL, 0, FALSE);
  }
  // Registers a channel and lets its reservation succeed; returns its handle.
  tBTM_CLB_HANDLE Register(tBTM_CLB_MODE mode, UINT8 lt_addr) {
    EXPECT_EQ(BTM_ClbRegister(mode, lt_addr, ClbCback), BTM_CMD_STARTED);
    Complete(HCI_SET_RESERVED_LT_ADDR, {0x00, lt_addr});
    EXPECT_FALSE(g_events.empty());
    tBTM_CLB_HANDLE h = g_events.back().data.reg.handle;
    // Drops the registration's own commands and event, so that a test's indexes start at what it
    // sends next.
    TakeCommands();
    g_events.clear();
    return h;
  }
};

// The refused cases fix the LT_ADDR range at 1 to 7: 0 and 8 are both illegal values.
TEST_F(BtmClb, RegistrationChecksAndCommands) {
  const struct {
    tBTM_CLB_MODE mode;
    UINT8 lt_addr;
    tBTM_STATUS status;
  } refused[] = {
      {0x03, 1, BTM_ILLEGAL_VALUE}, {0x00, 1, BTM_ILLEGAL_VALUE}, {0x02, 1, BTM_MODE_UNSUPPORTED},
      {0x05, 0, BTM_ILLEGAL_VALUE}, {0x01, 8, BTM_ILLEGAL_VALUE},
  };
  for (const auto &c : refused)
    EXPECT_EQ(BTM_ClbRegister(c.mode, c.lt_addr, ClbCback), c.status) << int(c.mode);
  EXPECT_EQ(BTM_ClbRegister(0x01, 1, NULL), BTM_ILLEGAL_VALUE);
  // A refused registration must send nothing to the controller.
  EXPECT_TRUE(TakeCommands().empty());

  EXPECT_EQ(BTM_ClbRegister(0x05, 1, ClbCback), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].opcode, HCI_SET_RESERVED_LT_ADDR);
  EXPECT_EQ(cmds[0].params, std::vector<UINT8>{1});
  EXPECT_EQ(cmds[1].opcode, HCI_SET_EVENT_MASK_PAGE_2);
  EXPECT_EQ(cmds[1].params, (std::vector<UINT8>{0x00, 0xC0, 0xBF, 0, 0, 0, 0, 0}));
  EXPECT_EQ(cmds[2].opcode, HCI_WRITE_SYNC_TRAIN_PARAM);
  EXPECT_EQ(cmds[2].params, (std::vector<UINT8>{0x80, 0x00, 0x80, 0x00, 0xFE, 0xFF, 0, 0, 0}));

  // With LT_ADDR 1 above, these make four channels, so the fifth finds no room. None of the
  // reservations has been answered yet: a pending one already occupies its channel.
  for (UINT8 lt = 2; lt <= 4; lt++)
    EXPECT_EQ(BTM_ClbRegister(0x01, lt, ClbCback), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_ClbRegister(0x01, 5, ClbCback), BTM_NO_RESOURCES);
  TakeCommands();

  /* A failed reservation: event 1 with status 5, and the channel is free again. */
  Complete(HCI_SET_RESERVED_LT_ADDR, {0x0C, 0x02});
  // The answers are matched to channels by the LT_ADDR in the second byte, and the first byte
  // selects the reported status.
  Complete(HCI_SET_RESERVED_LT_ADDR, {0x01, 0x03});
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].event, BTM_CLB_REGISTER_EVT);
  EXPECT_EQ(g_events[0].data.reg.status, BTM_CLB_STATUS_FAIL);
  // LT_ADDR 2 was the second registration, and handles count from 0.
  EXPECT_EQ(g_events[0].data.reg.handle, 1);
  EXPECT_EQ(g_events[1].data.reg.status, BTM_CLB_STATUS_ILLEGAL_CMD);
  EXPECT_EQ(BTM_ClbRegister(0x01, 5, ClbCback), BTM_CMD_STARTED);
}

// 600 bytes go out as 251 + 251 + 98. The third parameter marks the piece: 1 first, 0 middle, 2
// last, and 3 for a packet that fits in one piece.
TEST_F(BtmClb, StreamDataIsCutInto251BytePieces) {
  tBTM_CLB_HANDLE h = Register(BTM_CLB_MODE_TX | BTM_CLB_MODE_STREAM, 3);
  std::vector<UINT8> data(600);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = (UINT8)i;
  // A known starting id: all three pieces must carry 7, and the next packet 8.
  btm_cb.clb_cb.packet_id = 7;
  EXPECT_EQ(BTM_ClbTxData(h, data.data(), 600), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 3u);
  const UINT8 frag[] = {1, 0, 2};
  const size_t len[] = {251, 251, 98};
  size_t off = 0;
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(cmds[i].opcode, 0xFD13);
    ASSERT_EQ(cmds[i].params.size(), 4 + len[i]);
    EXPECT_EQ(cmds[i].params[0], 3);
    EXPECT_EQ(cmds[i].params[1], 7);
    EXPECT_EQ(cmds[i].params[2], frag[i]);
    EXPECT_EQ(cmds[i].params[3], len[i]);
    // The data repeats every 256 bytes, so the pieces at offsets 0, 251 and 502 must begin with 0,
    // 251 and 246.
    EXPECT_EQ(cmds[i].params[4], (UINT8)off);
    off += len[i];
  }
  // Even a small packet is refused while the previous one is unconfirmed.
  EXPECT_EQ(BTM_ClbTxData(h, data.data(), 10), BTM_NO_RESOURCES);

  /* The confirmation frees the channel for the next packet; a short one is dropped. */
  btm_clb_init();
  UINT8 short_evt[] = {0x4C, 3, 1, 7, 0, 0};
  btm_vendor_specific_evt(short_evt, sizeof(short_evt));
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(BTM_ClbTxData(h, data.data(), 10), BTM_NO_RESOURCES);
  // The same length as a valid confirmation, but with 3 in the third byte instead of 1: it gives
  // the application no event.
  UINT8 flushed[] = {0x4C, 3, 3, 7, 0, 0, 0};
  btm_vendor_specific_evt(flushed, sizeof(flushed));
  EXPECT_TRUE(g_events.empty());
  UINT8 cfm[] = {0x4C, 3, 1, 7, 0, 0, 0};
  btm_vendor_specific_evt(cfm, sizeof(cfm));
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, BTM_CLB_STREAM_TX_CFM_EVT);
  EXPECT_EQ(g_events[0].data.stream_tx_cfm.status, 1);
  EXPECT_EQ(g_events[0].data.stream_tx_cfm.handle, h);
  EXPECT_EQ(BTM_ClbTxData(h, data.data(), 10), BTM_CMD_STARTED);
  cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].params[1], 8);
}

// An HCI command holds at most 255 parameter bytes. The stream command uses 4 for its header,
// leaving 251 for data; the plain one uses 3, leaving 252.
TEST_F(BtmClb, StreamAndPlainSizes) {
  tBTM_CLB_HANDLE s = Register(BTM_CLB_MODE_TX | BTM_CLB_MODE_STREAM, 1);
  tBTM_CLB_HANDLE n = Register(BTM_CLB_MODE_TX, 2);
  std::vector<UINT8> data(253, 0xAA);
  EXPECT_EQ(BTM_ClbTxData(s, data.data(), 251), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].params[2], 3);
  EXPECT_EQ(cmds[0].params[3], 251);
  // Stands in for the controller's confirmation, without which the next packet would be refused.
  btm_cb.clb_cb.ccb[s].nb_pending_packets = 0;
  EXPECT_EQ(BTM_ClbTxData(s, data.data(), 252), BTM_CMD_STARTED);
  cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].params[3], 251);
  EXPECT_EQ(cmds[1].params[2], 2);
  EXPECT_EQ(cmds[1].params[3], 1);
  EXPECT_NE(cmds[0].params[1], 0); /* the packet id moved on after the first packet */

  // A plain channel does not split its data, so one byte over the limit is refused instead of
  // going out in two pieces.
  EXPECT_EQ(BTM_ClbTxData(n, data.data(), 253), BTM_ILLEGAL_VALUE);
  EXPECT_TRUE(TakeCommands().empty());
  EXPECT_EQ(BTM_ClbTxData(n, data.data(), 252), BTM_CMD_STARTED);
  cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, HCI_WRITE_CLB_DATA);
  EXPECT_EQ(cmds[0].params[0], 2);
  EXPECT_EQ(cmds[0].params[1], 3);
  EXPECT_EQ(cmds[0].params[2], 252);
  EXPECT_EQ(BTM_ClbTxData(9, data.data(), 1), BTM_ILLEGAL_VALUE);
}

TEST_F(BtmClb, StartStopAndIntervals) {
  tBTM_CLB_HANDLE h = Register(BTM_CLB_MODE_TX, 4);
  // An odd interval (0x21) is refused, and so, on the next line, is a minimum above the maximum.
  EXPECT_EQ(BTM_ClbTxStart(h, 1, 0x0008, 0x21, 0x40, 0), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_ClbTxStart(h, 1, 0x0008, 0x40, 0x20, 0), BTM_ILLEGAL_VALUE);
  // Neither a stop nor the synchronization train is accepted before a channel is broadcasting.
  EXPECT_EQ(BTM_ClbTxStop(h), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_ClbSyncTrainStart(), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_ClbTxStart(h, 1, 0x0008, 0x20, 0x40, 0), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, HCI_SET_CLB);
  // The 16-bit values go out low byte first: packet types 0x0008, then intervals 0x0020 and
  // 0x0040.
  EXPECT_EQ(cmds[0].params, (std::vector<UINT8>{1, 4, 1, 0x08, 0, 0x20, 0, 0x40, 0, 0, 0}));
  Complete(HCI_SET_CLB, {0x00, 4, 0x30}); /* short: dropped */
  Complete(HCI_SET_CLB, {0x00, 4, 0x30, 0x00});
  // Exactly one event shows that the short answer was dropped and did not use up the pending
  // start.
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, BTM_CLB_TX_START_EVT);
  EXPECT_EQ(g_events[0].data.tx_start.interval, 0x30);
  EXPECT_EQ(BTM_ClbSyncTrainStart(), BTM_SUCCESS);
  EXPECT_EQ(BTM_ClbTxStop(h), BTM_CMD_STARTED);
  // Start and stop share this opcode, so the answer is reported as a stop because a stop was
  // requested last.
  Complete(HCI_SET_CLB, {0x0C, 4, 0, 0}); /* a failed stop keeps it broadcasting */
  EXPECT_EQ(g_events.back().event, BTM_CLB_TX_STOP_EVT);
  EXPECT_EQ(g_events.back().data.tx_stop.status, BTM_CLB_STATUS_FAIL);
  EXPECT_EQ(btm_cb.clb_cb.ccb[h].state, BTM_CLB_STATE_BROADCASTING);
  /* Deregistering a broadcasting channel stops it first, then frees the LT_ADDR. */
  TakeCommands();
  EXPECT_EQ(BTM_ClbDeregister(h), BTM_CMD_STARTED);
  EXPECT_EQ(Opcodes(TakeCommands()),
            (std::vector<uint16_t>{HCI_SET_CLB, HCI_DELETE_RESERVED_LT_ADDR}));
  // The stop command is left unanswered: this completion alone ends the registration and frees the
  // channel.
  Complete(HCI_DELETE_RESERVED_LT_ADDR, {0x00, 4});
  EXPECT_EQ(g_events.back().event, BTM_CLB_DEREGISTER_EVT);
  EXPECT_FALSE(btm_cb.clb_cb.ccb[h].in_use);
}

}  // namespace
