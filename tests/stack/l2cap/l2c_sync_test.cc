// L2CAP's side of a lite-stack handover: links and channels made directly in the pools, the
// messages to the lite stack read back as the vendor command that carries them to the
// controller's lite stack, and its replies fed in as the IPC handler hands them over.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "fake_gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Statuses given to Done, in call order, so a test can check both the result and that it came
// exactly once.
std::vector<tBTM_STATUS> g_done;
std::vector<std::pair<uint16_t, bool>> g_cong;
int g_reserved;

void Done(tBTM_STATUS status) {
  g_done.push_back(status);
}
void Cong(UINT16 cid, BOOLEAN congested) {
  g_cong.push_back({cid, congested != 0});
}
void Reserved(void) {
  g_reserved++;
}

/* The lite-stack messages that went out since the last call (payload of event 0x9003). */
std::vector<Bytes> Sent() {
  std::vector<Bytes> out;
  // The loop runs until the mailbox is empty, and buffers that do not match are freed as well. A
  // helper that calls Sent() and ignores the result therefore discards the messages so far.
  while (BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2)) {
    const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
    // The command starts with a little-endian opcode in d[0..1] and a length octet in d[2]; the
    // event follows in d[3..4] and its payload from d[5]. The check for 5 octets comes first
    // because d[4] is read after it.
    if (p->event == BT_EVT_TO_LM_HCI_CMD && p->len >= 5 && (d[0] | d[1] << 8) == 0xFC8B &&
        (d[3] | d[4] << 8) == BT_EVT_BTU_IPC_L2C_EVT)
      out.push_back(Bytes(d + 5, d + p->len));
    GKI_freebuf(p);
  }
  return out;
}

// Feeds one reply in. The buffer stays owned here and is freed after the call, so the receiver
// must have taken what it needs by the time it returns.
void Reply(const Bytes &b) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(uint16_t(sizeof(BT_HDR) + b.size() + 1));
  ASSERT_NE(nullptr, p);
  p->offset = 0;
  p->len = uint16_t(b.size());
  memcpy(p + 1, b.data(), b.size());
  l2c_sync_rcv_sync_info(p);
  GKI_freebuf(p);
}

class L2cSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    ZEM_Init();
    btu_cb.hci_cmd_cb[0].cmd_window = 250;
    btu_cb.hcit_acl_data_size = 1021;
    memset(&btm_cb, 0, sizeof(btm_cb));
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btm_cb.sync_cb.peer_type = BTM_SYNC_PEER_TYPE_BTC;
    // l2c_init sets up l2cb, so the buffer count and the direct writes to l2cb come after it.
    l2c_init();
    l2c_link_processs_num_bufs(8);
    l2cb.non_flushable_pbf = 0x0000;
    // This registration lives in the fixture, not in the l2cb pool, and has only the congestion
    // callback set.
    memset(&rcb_, 0, sizeof(rcb_));
    rcb_.in_use = TRUE;
    rcb_.api.pL2CA_CongestionStatus_Cb = Cong;
    g_done.clear();
    g_cong.clear();
    g_reserved = 0;
  }
  void TearDown() override {
    for (auto &c : l2cb.ccb_pool)
      if (c.in_use)
        c.switched = FALSE;
    for (auto &l : l2cb.lcb_pool)
      if (l.in_use)
        l2cu_release_lcb(&l);
    Sent();
    btu_hcif_flush_cmd_queue();
    // The leak check comes last: releasing links may still free buffers or queue messages, and
    // Sent() and the queue flush give those back first. A buffer a test leaves behind fails here.
    EXPECT_EQ(0, zivo::fake::Outstanding());
    zivo::fake::Reset();
  }
  // Makes a link that looks connected without any HCI events. The last address octet and the
  // handle must differ between links of one test.
  tL2C_LCB *Link(uint16_t handle, uint8_t last) {
    BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, last};
    tL2C_LCB *p_lcb = l2cu_allocate_lcb(a, FALSE, BT_TRANSPORT_BR_EDR);
    EXPECT_NE(nullptr, p_lcb);
    p_lcb->handle = handle;
    p_lcb->link_state = LST_CONNECTED;
    return p_lcb;
  }
  // The local CID is chosen by the allocator, so tests read it from the returned block instead of
  // assuming a value.
  tL2C_CCB *Chan(tL2C_LCB *p_lcb, uint16_t rcid, uint16_t mtu) {
    tL2C_CCB *p_ccb = l2cu_allocate_ccb(p_lcb, 0);
    EXPECT_NE(nullptr, p_ccb);
    p_ccb->remote_cid = rcid;
    p_ccb->peer_cfg.mtu = mtu;
    p_ccb->p_rcb = &rcb_;
    p_ccb->chnl_state = CST_OPEN;
    return p_ccb;
  }
  void Request(uint8_t dir, uint16_t cid1, uint16_t cid2 = 0) {
    // The request lives on this stack frame and is gone before any reply arrives, so L2CAP cannot
    // rely on the pointer later. An unused second CID stays 0.
    tBTM_SYNC_INFO info = {};
    info.dir = dir;
    info.lcid[0] = cid1;
    info.lcid[1] = cid2;
    l2c_sync_request(&info, Done);
  }
  /* Two channels on two links handed to the lite stack and confirmed. */
  void Synced(tL2C_CCB **a, tL2C_CCB **b) {
    *a = Chan(Link(0x0021, 1), 0x0070, 672);
    *b = Chan(Link(0x0022, 2), 0x0071, 895);
    l2c_sync_notify(0);
    Request(BTM_SW_BB_TO_BTC, (*a)->local_cid, (*b)->local_cid);
    // Drops the hand-over message so that a test's own Sent() returns only what it caused itself.
    Sent();
    // Reply layout: type 1, a little-endian count of lite-stack packets still in the controller,
    // the number of streams, then three octets per stream: local CID and status, 0 for success.
    Reply({1, 0, 0, 2, uint8_t((*a)->local_cid), uint8_t((*a)->local_cid >> 8), 0,
           uint8_t((*b)->local_cid), uint8_t((*b)->local_cid >> 8), 0});
    l2c_sync_notify(3);
    g_done.clear();
    g_cong.clear();
  }
  tL2C_RCB rcb_;
};

TEST_F(L2cSyncTest, TwoChannelsOnTwoLinksAreHandedOverAndConfirmed) {
  tL2C_CCB *a = Chan(Link(0x0021, 1), 0x0070, 672);
  tL2C_CCB *b = Chan(Link(0x0022, 2), 0x0071, 895);
  Request(BTM_SW_BB_TO_BTC, a->local_cid, b->local_cid);
  auto out = Sent();
  ASSERT_EQ(1u, out.size());
  const Bytes &m = out[0];
  // 33 octets are an 11-octet head plus two stream records of 11 octets each.
  ASSERT_EQ(33u, m.size());
  // As these tests see it, transport_state is 2 while a hand-over awaits its reply, 1 once
  // confirmed, 3 while a removal awaits its reply and 0 when the link is back on the full stack.
  EXPECT_EQ(2, a->p_lcb->transport_state);
  EXPECT_EQ(2, b->p_lcb->transport_state);
  uint16_t share = l2cb.light_xmit_quota;
  EXPECT_GT(share, 0);
  // The head carries type 0, the lite stack's buffer share, the ACL data size 1021 as FD 03 and,
  // in its last octet, the stream count.
  Bytes head = {0, uint8_t(share), uint8_t(share >> 8), 0xFD, 0x03, 0x00, 0x00, 0, 0, 0, 2};
  EXPECT_EQ(head, Bytes(m.begin(), m.begin() + 11));
  // A stream record holds local CID, remote CID, MTU (672 is 0x02A0, sent as A0 02), link handle
  // and the link's own quota, two octets each but for the quota.
  Bytes s1 = {uint8_t(a->local_cid),
              uint8_t(a->local_cid >> 8),
              0x70,
              0x00,
              0xA0,
              0x02,
              0x21,
              0x00,
              a->p_lcb->light_xmit_quota,
              0,
              0};
  EXPECT_EQ(s1, Bytes(m.begin() + 11, m.begin() + 22));
  // The second record starts at 22, so its remote CID is at 24, its MTU at 26 and its handle at
  // 28.
  EXPECT_EQ(0x0071, m[24] | m[25] << 8);
  EXPECT_EQ(895, m[26] | m[27] << 8);
  EXPECT_EQ(0x0022, m[28] | m[29] << 8);
  EXPECT_EQ(L2C_SYNC_STATE_SYNC_REQUESTED, l2cb.sync_state);

  Reply({1, 0, 0, 2, uint8_t(a->local_cid), uint8_t(a->local_cid >> 8), 0, uint8_t(b->local_cid),
         uint8_t(b->local_cid >> 8), 0});
  EXPECT_EQ(1, a->p_lcb->transport_state);
  EXPECT_EQ(1, b->p_lcb->transport_state);
  EXPECT_TRUE(a->switched);
  EXPECT_TRUE(b->switched);
  EXPECT_EQ(std::vector<tBTM_STATUS>{BTM_SUCCESS}, g_done);
  EXPECT_EQ(L2C_SYNC_STATE_SYNC_RESPONDED, l2cb.sync_state);
  /* A later reply finds the completion already given. */
  Reply({1, 0, 0, 0});
  EXPECT_EQ(1u, g_done.size());
}

// Links are settled one by one but the request gets a single status: the first stream stays on the
// lite stack although the caller is told of an error.
TEST_F(L2cSyncTest, OneFailedStreamPutsItsLinkBackAndFailsTheRequest) {
  tL2C_CCB *a = Chan(Link(0x0021, 1), 0x0070, 672);
  tL2C_CCB *b = Chan(Link(0x0022, 2), 0x0071, 672);
  Request(BTM_SW_BB_TO_MM, a->local_cid, b->local_cid);
  Sent();
  Reply({1, 0, 0, 2, uint8_t(a->local_cid), uint8_t(a->local_cid >> 8), 0, uint8_t(b->local_cid),
         uint8_t(b->local_cid >> 8), 5});
  EXPECT_EQ(1, a->p_lcb->transport_state);
  EXPECT_EQ(0, b->p_lcb->transport_state);
  EXPECT_FALSE(b->switched);
  EXPECT_EQ(std::vector<tBTM_STATUS>{BTM_ERR_PROCESSING}, g_done);
  EXPECT_EQ(L2C_SYNC_STATE_SYNC_RESPONDED, l2cb.sync_state);
}

TEST_F(L2cSyncTest, RemovalNamesTheChannelAndItsConfirmationGivesItBack) {
  tL2C_CCB *a, *b;
  Synced(&a, &b);
  Request(BTM_SW_BTC_TO_BB, a->local_cid);
  auto out = Sent();
  ASSERT_EQ(1u, out.size());
  uint16_t share = l2cb.light_xmit_quota;
  // A removal needs only type 2, the share, the stream count and the CIDs. Its confirmation is
  // type 3, laid out like the type 1 reply.
  EXPECT_EQ((Bytes{2, uint8_t(share), uint8_t(share >> 8), 1, uint8_t(a->local_cid),
                   uint8_t(a->local_cid >> 8)}),
            out[0]);
  EXPECT_EQ(3, a->p_lcb->transport_state);
  Reply({3, 0, 0, 1, uint8_t(a->local_cid), uint8_t(a->local_cid >> 8), 0});
  EXPECT_EQ(0, a->p_lcb->transport_state);
  EXPECT_FALSE(a->switched);
  EXPECT_TRUE(b->switched);
  EXPECT_EQ(std::vector<tBTM_STATUS>{BTM_SUCCESS}, g_done);
}

TEST_F(L2cSyncTest, FlushIndicationEmptiesThatChannelOnly) {
  tL2C_CCB *a, *b;
  Synced(&a, &b);
  uint8_t state = l2cb.sync_state;
  for (tL2C_CCB *c : {a, b}) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf(64);
    p->offset = 0;
    p->len = 4;
    GKI_enqueue(&c->xmit_hold_q, p);
  }
  // Type 4 carries a channel count and bare CIDs, without a packet count or statuses. It answers
  // no request, so neither the callback nor the sync state may move.
  Reply({4, 1, uint8_t(a->local_cid), uint8_t(a->local_cid >> 8)});
  EXPECT_TRUE(GKI_IS_QUEUE_EMPTY(&a->xmit_hold_q));
  EXPECT_FALSE(GKI_IS_QUEUE_EMPTY(&b->xmit_hold_q));
  EXPECT_TRUE(g_done.empty());
  EXPECT_EQ(state, l2cb.sync_state);
  while (!GKI_IS_QUEUE_EMPTY(&b->xmit_hold_q))
    GKI_freebuf(GKI_dequeue(&b->xmit_hold_q));
}

TEST_F(L2cSyncTest, RequestsThatNeedNoMessageOrCannotBeServed) {
  tL2C_CCB *a = Chan(Link(0x0021, 1), 0x0070, 672);
  // With no channel to take back, the request succeeds at once and the state stays requested; an
  // unknown CID or direction fails at once and leaves the state completed.
  struct {
    uint8_t dir;
    uint16_t cid;
    tBTM_STATUS status;
    uint8_t state;
  } cases[] = {
      {BTM_SW_BTC_TO_BB, 0, BTM_SUCCESS, L2C_SYNC_STATE_SYNC_REQUESTED},
      {BTM_SW_BB_TO_BTC, 0x0999, BTM_ERR_PROCESSING, L2C_SYNC_STATE_COMPLETED},
      {7, a->local_cid, BTM_ERR_PROCESSING, L2C_SYNC_STATE_COMPLETED},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.dir);
    // Set again for each case because the first one leaves the state at requested.
    l2cb.sync_state = L2C_SYNC_STATE_COMPLETED;
    g_done.clear();
    Request(c.dir, c.cid);
    EXPECT_EQ(std::vector<tBTM_STATUS>{c.status}, g_done);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(c.state, l2cb.sync_state);
    EXPECT_EQ(0, a->p_lcb->transport_state);
  }
}

TEST_F(L2cSyncTest, ShortOrOversizedRepliesAreHandledSafely) {
  tL2C_CCB *a = Chan(Link(0x0021, 1), 0x0070, 672);
  Request(BTM_SW_BB_TO_BTC, a->local_cid);
  Sent();
  /* Two streams announced, one given: dropped whole. */
  Reply({1, 0, 0, 2, uint8_t(a->local_cid), uint8_t(a->local_cid >> 8), 0});
  Reply({4, 2, uint8_t(a->local_cid), uint8_t(a->local_cid >> 8)});
  // Too short even for the packet count. After all three bad replies the request must still be
  // pending, so a proper reply can complete it.
  Reply({1, 0});
  EXPECT_TRUE(g_done.empty());
  EXPECT_EQ(2, a->p_lcb->transport_state);
  /* Packets of the lite stack still in the controller, more than the window holds. */
  l2cb.controller_xmit_window = 3;
  Reply({1, 9, 0, 1, uint8_t(a->local_cid), uint8_t(a->local_cid >> 8), 0});
  // Nine packets against a window of 3 must stop at 0; a plain 16-bit subtraction would wrap to
  // 65530.
  EXPECT_EQ(0, l2cb.controller_xmit_window);
  EXPECT_EQ(std::vector<tBTM_STATUS>{BTM_SUCCESS}, g_done);
}

TEST_F(L2cSyncTest, CompletedPacketsFillReservationThenDebtThenWindow) {
  tL2C_CCB *a, *b;
  Synced(&a, &b);
  l2cb.p_controller_xmit_window_reserve_cback = Reserved;
  l2cb.controller_xmit_window_reserve_adjust = 2;
  /* The full stack owes the lite stack 3 buffers: its share is 3 short until they complete. */
  uint16_t full_share = l2cb.light_xmit_quota;
  // Keeps the subtraction of 3 below from wrapping the unsigned share.
  ASSERT_GE(full_share, 3);
  l2cb.controller_xmit_window_adjust = 3;
  l2cb.light_xmit_quota = uint16_t(full_share - 3);
  l2cb.controller_xmit_window = 1;
  // Of the 7 completions, 2 fill the reservation, which fires its callback once, 3 pay the debt
  // and the last 2 raise the window from 1 to 3.
  l2c_sync_process_xmit_window(7);
  EXPECT_EQ(0, l2cb.controller_xmit_window_reserve_adjust);
  EXPECT_EQ(1, g_reserved);
  EXPECT_EQ(0, l2cb.controller_xmit_window_adjust);
  EXPECT_EQ(full_share, l2cb.light_xmit_quota);
  EXPECT_EQ(3, l2cb.controller_xmit_window);
  /* The paid-back debt is told to the lite stack on L2CAP's own initiative. */
  auto out = Sent();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(0, out[0][0]);
  EXPECT_EQ(2, out[0][10]);
  EXPECT_EQ(full_share, out[0][1] | out[0][2] << 8);
  EXPECT_EQ(L2C_SYNC_STATE_SYNC_AUTO_REQUESTED, l2cb.sync_state);
  EXPECT_EQ(1, l2cb.auto_sync_unacked);
  // This answers L2CAP's own message, so the state returns to completed with no caller to notify.
  Reply({1, 0, 0, 0});
  EXPECT_EQ(L2C_SYNC_STATE_COMPLETED, l2cb.sync_state);
  EXPECT_TRUE(g_done.empty());
}

/* The lite stack's packets still in the controller when it answered come back through
 * completions on handles the full stack does not know, and only those: a further count on such
 * a handle, or one beyond the buffer count, opens nothing. */
TEST_F(L2cSyncTest, CompletedPacketsOfTheLiteStackComeBackOnlyAsFarAsTheyWereTaken) {
  tL2C_CCB *a = Chan(Link(0x0021, 1), 0x0070, 672);
  Request(BTM_SW_BB_TO_BTC, a->local_cid);
  Sent();
  uint16_t before = l2cb.controller_xmit_window;
  // With fewer than 2 the window would stop at 0 and the exact difference below would not hold.
  ASSERT_GE(before, 2);
  Reply({1, 2, 0, 1, uint8_t(a->local_cid), uint8_t(a->local_cid >> 8), 0});
  EXPECT_EQ(before - 2, l2cb.controller_xmit_window);
  // One handle, 0x0E55 in little-endian order, which no link here has, with 5 completed packets.
  // Only the 2 taken by the reply come back, and the repeat adds none.
  UINT8 nocp[] = {1, 0x55, 0x0E, 5, 0};
  l2c_link_process_num_completed_pkts(nocp);
  EXPECT_EQ(before, l2cb.controller_xmit_window);
  l2c_link_process_num_completed_pkts(nocp);
  EXPECT_EQ(before, l2cb.controller_xmit_window);
  l2c_sync_process_xmit_window(0xFFFF);
  EXPECT_EQ(l2cb.num_lm_acl_bufs, l2cb.controller_xmit_window);
}

TEST_F(L2cSyncTest, NotifyHoldsAndReleasesTrafficAndIgnoresOtherEvents) {
  tL2C_CCB *a = Chan(Link(0x0021, 1), 0x0070, 672);
  // Events 5 and 6 are accepted with TRUE yet change neither the state nor any channel's
  // congestion.
  for (uint8_t ev : {5, 6}) {
    EXPECT_TRUE(l2c_sync_notify(ev));
    EXPECT_EQ(L2C_SYNC_STATE_COMPLETED, l2cb.sync_state);
    EXPECT_TRUE(g_cong.empty());
  }
  EXPECT_TRUE(l2c_sync_notify(0));
  EXPECT_EQ(L2C_SYNC_STATE_NOTIFIED, l2cb.sync_state);
  EXPECT_TRUE(a->sw_cong_sent);
  EXPECT_TRUE(l2c_sync_notify(3));
  EXPECT_EQ(L2C_SYNC_STATE_COMPLETED, l2cb.sync_state);
  EXPECT_FALSE(a->sw_cong_sent);
  // The whole list is compared, so a repeated or missing congestion callback fails as well as a
  // wrong order.
  EXPECT_EQ((std::vector<std::pair<uint16_t, bool>>{{a->local_cid, true}, {a->local_cid, false}}),
            g_cong);
}

TEST_F(L2cSyncTest, ResetRestoresLinksHalfWay) {
  tL2C_CCB *a = Chan(Link(0x0021, 1), 0x0070, 672);
  l2c_sync_notify(0);
  Request(BTM_SW_BB_TO_BTC, a->local_cid);
  Sent();
  EXPECT_EQ(2, a->p_lcb->transport_state);
  // The reset comes while the reply is outstanding: the link returns to 0, the hold from event 0
  // is lifted and the lite stack's share is withdrawn.
  l2c_sync_reset();
  EXPECT_EQ(0, a->p_lcb->transport_state);
  EXPECT_FALSE(a->sw_cong_sent);
  EXPECT_EQ(L2C_SYNC_STATE_COMPLETED, l2cb.sync_state);
  EXPECT_EQ(0, l2cb.light_xmit_quota);
}

}  // namespace

namespace {

TEST_F(L2cSyncTest, NoChannelOnTheLiteStackMeansNoResyncAndNoNegativeShare) {
  Chan(Link(0x0021, 1), 0x0070, 672);
  /* A debt to the lite stack while it holds no buffers leaves its share at 0. */
  l2cb.controller_xmit_window_adjust = 5;
  // Taking the debt of 5 from a share of 0 must stop at 0, since the share is unsigned.
  l2c_link_adjust_allocation();
  EXPECT_EQ(0, l2cb.light_xmit_quota);
  l2c_sync_after_link_adjust_allocation();
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(L2C_SYNC_STATE_COMPLETED, l2cb.sync_state);
  EXPECT_EQ(0, l2cb.auto_sync_unacked);
  // The debt was made up by the test, so it is removed before TearDown releases the link.
  l2cb.controller_xmit_window_adjust = 0;
}

}  // namespace
