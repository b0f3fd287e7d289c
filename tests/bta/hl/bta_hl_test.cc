// The health module's control block at its edges: trace names, the lookups and the mapping of
// events to (application, control link, data link), the stored data-link configurations with
// their age stamps and call-outs, MDL ids, and the data-channel parameters and checks.
#include <gtest/gtest.h>

#include <string>

#include "bta_hl_test_util.h"
#include "gki/gki.h"

namespace {

using hltest::HlTest;
using hltest::kPeerA;
using hltest::kPeerB;

/* ---- names ---- */

TEST_F(HlTest, StatusEventAndStateNames) {
  EXPECT_STREQ(bta_hl_status_code(BTA_HL_STATUS_OK), "BTA_HL_STATUS_OK");
  EXPECT_STREQ(bta_hl_status_code(BTA_HL_STATUS_NO_FIRST_RELIABLE),
               "BTA_HL_STATUS_NO_FIRST_RELIABLE");
  EXPECT_STREQ(bta_hl_status_code(BTA_HL_STATUS_DCH_BUSY), "BTA_HL_STATUS_DCH_BUSY");
  for (int s : {16, 19, 27, 28, 255})
    EXPECT_STREQ(bta_hl_status_code((tBTA_HL_STATUS)s), "Unknown status code") << s;

  // The numbers are pinned as literals because the name lookups below are called with raw numbers.
  // If an event were added in the middle, 7217 or 7220 would no longer match and show the shift.
  EXPECT_EQ(BTA_HL_CCH_OPEN_EVT, 7168);
  EXPECT_EQ(BTA_HL_SDP_QUERY_OK_EVT, 7217);
  EXPECT_EQ(BTA_HL_MCA_DELETE_CFM_EVT, 7220);
  EXPECT_STREQ(bta_hl_evt_code(7168), "BTA_HL_CCH_OPEN_EVT");
  EXPECT_STREQ(bta_hl_evt_code(7186), "BTA_HL_MCA_RCV_DATA_EVT");
  EXPECT_STREQ(bta_hl_evt_code(7220), "BTA_HL_MCA_DELETE_CFM_EVT");
  // 7167 is one below the first event and 7221 one above the last, so both edges of the name
  // lookup must give the fallback string instead of a neighbour's name.
  EXPECT_STREQ(bta_hl_evt_code(7167), "Unknown HL event code");
  EXPECT_STREQ(bta_hl_evt_code(7221), "Unknown HL event code");

  EXPECT_STREQ(bta_hl_cch_state_code(BTA_HL_CCH_CLOSING_ST), "BTA_HL_CCH_CLOSING_ST");
  EXPECT_STREQ(bta_hl_cch_state_code(4), "Unknown CCH state code");
  EXPECT_STREQ(bta_hl_dch_state_code(BTA_HL_DCH_OPENING_ST), "BTA_HL_DCH_OPENING_ST");
  EXPECT_STREQ(bta_hl_dch_state_code(4), "Unknown DCH state code");
}

// The event is filled with 0x5A before the builder runs. A field the builder forgot would read
// 0x5A or 0x5A5A, which matches none of the expected values, zeros included.
TEST_F(HlTest, FailedOpenConfirmationCarriesNoHandle) {
  tBTA_HL evt;
  memset(&evt, 0x5A, sizeof(evt));
  // Application handle 2, control link handle 3 and MDL id 7 all differ, so two swapped arguments
  // would show up in the checks below.
  bta_hl_build_dch_open_cfm(&evt, 2, 3, BTA_HL_INVALID_MDL_HANDLE, 0, 7, 0, FALSE, 0,
                            BTA_HL_STATUS_FAIL);
  EXPECT_EQ(evt.dch_open_cfm.status, BTA_HL_STATUS_FAIL);
  EXPECT_EQ(evt.dch_open_cfm.mdl_handle, 0xFFFF);
  EXPECT_EQ(evt.dch_open_cfm.app_handle, 2);
  EXPECT_EQ(evt.dch_open_cfm.mcl_handle, 3);
  EXPECT_EQ(evt.dch_open_cfm.mdl_id, 7);
  EXPECT_EQ(evt.dch_open_cfm.local_mdep_id, 0);
  EXPECT_EQ(evt.dch_open_cfm.dch_mode, 0);
  EXPECT_EQ(evt.dch_open_cfm.first_reliable, FALSE);
  EXPECT_EQ(evt.dch_open_cfm.mtu, 0);
}

/* ---- lookups and event mapping ---- */

tBTA_HL_MCA_EVT McaEvt(UINT16 event, UINT8 app_handle, UINT8 mcl_handle) {
  tBTA_HL_MCA_EVT m;
  // Clearing the whole event leaves the peer address and MDL id zero until the caller fills its
  // own union member. Tests that set no address rely on this.
  memset(&m, 0, sizeof(m));
  m.hdr.event = event;
  m.app_handle = app_handle;
  m.mcl_handle = mcl_handle;
  return m;
}

// A connect indication first has to name a known application and carry a handle that no link holds
// yet. It then goes to the link already in use towards that peer, or else claims the first free
// one. Only the second path records a remote open; a local open under way stays a local open.
TEST_F(HlTest, ConnectIndicationMapping) {
  struct Case {
    const char *what;
    bool opening_to_peer; /* MCL 2 in use towards the peer, opening locally */
    bool handle_known;    /* another application's MCL holds the event's handle */
    bool all_in_use;
    UINT8 app_handle;
    bool found;
    UINT8 mcl_idx;
    UINT8 cch_oper;
  } cases[] = {
      {"peer being opened to", true, false, false, 1, true, 2, BTA_HL_CCH_OP_LOCAL_OPEN},
      {"new peer takes the first free MCL", false, false, false, 1, true, 0,
       BTA_HL_CCH_OP_REMOTE_OPEN},
      {"handle already held", false, true, false, 1, false, 0, 0},
      {"every MCL in use", false, false, true, 1, false, 0, 0},
      {"unknown application", false, false, false, 9, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty block, since a mapped indication claims a control link and
    // would change which one is free for the next case.
    memset(&bta_hl_cb, 0, sizeof(bta_hl_cb));
    App(0, 1, 1);
    App(1, 2, 2);
    if (c.opening_to_peer) {
      Mcl(0, 2, kPeerA, 0)->cch_oper = BTA_HL_CCH_OP_LOCAL_OPEN;
    }
    // The handle is held under application index 1 while the event names application handle 1,
    // which is index 0. The refusal therefore shows that handles are compared across applications.
    if (c.handle_known)
      Mcl(1, 4, kPeerB, 5);
    // Handles start at 10 and the links point to the other peer, so neither handle 5 nor the
    // address can match. The lack of a free link is the only reason left to refuse.
    if (c.all_in_use)
      for (UINT8 i = 0; i < BTA_HL_NUM_MCLS; i++)
        Mcl(0, i, kPeerB, (UINT8)(10 + i));
    tBTA_HL_CB before = bta_hl_cb;
    tBTA_HL_MCA_EVT m = McaEvt(BTA_HL_MCA_CONNECT_IND_EVT, c.app_handle, 5);
    bdcpy(m.mca_data.connect_ind.bd_addr, kPeerA);
    // 0xEE is no index set up here, so an output still holding it was not written by the lookup.
    UINT8 app_idx = 0xEE, mcl_idx = 0xEE;
    ASSERT_EQ(bta_hl_find_cch_cb_indexes((tBTA_HL_DATA *)&m, &app_idx, &mcl_idx), c.found);
    if (!c.found) {
      EXPECT_EQ(app_idx, 0xEE);
      EXPECT_EQ(memcmp(&before, &bta_hl_cb, sizeof(before)), 0)
          << "unmapped event changed the block";
      continue;
    }
    EXPECT_EQ(app_idx, 0);
    EXPECT_EQ(mcl_idx, c.mcl_idx);
    // For a new peer the lookup itself marks the link as in use; the test did not set it up
    // beforehand.
    EXPECT_TRUE(bta_hl_cb.acb[0].mcb[mcl_idx].in_use);
    EXPECT_EQ(bta_hl_cb.acb[0].mcb[mcl_idx].cch_oper, c.cch_oper);
  }
}

// A lookup for these two events also rewrites the link's current operation. A disconnect keeps
// both local operations and turns anything else into a remote close. A time-out keeps a local open
// and a remote close and turns the rest into a local close. So a remote open ends as a remote
// close after a disconnect, but as a local close after a time-out.
TEST_F(HlTest, DisconnectAndTimeoutKeepLocalOperations) {
  struct Case {
    UINT16 event;
    UINT8 before, after;
  } cases[] = {
      {BTA_HL_MCA_DISCONNECT_IND_EVT, BTA_HL_CCH_OP_LOCAL_OPEN, BTA_HL_CCH_OP_LOCAL_OPEN},
      {BTA_HL_MCA_DISCONNECT_IND_EVT, BTA_HL_CCH_OP_LOCAL_CLOSE, BTA_HL_CCH_OP_LOCAL_CLOSE},
      {BTA_HL_MCA_DISCONNECT_IND_EVT, BTA_HL_CCH_OP_NONE, BTA_HL_CCH_OP_REMOTE_CLOSE},
      {BTA_HL_MCA_DISCONNECT_IND_EVT, BTA_HL_CCH_OP_REMOTE_OPEN, BTA_HL_CCH_OP_REMOTE_CLOSE},
      {BTA_HL_MCA_RSP_TOUT_IND_EVT, BTA_HL_CCH_OP_REMOTE_CLOSE, BTA_HL_CCH_OP_REMOTE_CLOSE},
      {BTA_HL_MCA_RSP_TOUT_IND_EVT, BTA_HL_CCH_OP_LOCAL_OPEN, BTA_HL_CCH_OP_LOCAL_OPEN},
      {BTA_HL_MCA_RSP_TOUT_IND_EVT, BTA_HL_CCH_OP_NONE, BTA_HL_CCH_OP_LOCAL_CLOSE},
      {BTA_HL_MCA_RSP_TOUT_IND_EVT, BTA_HL_CCH_OP_REMOTE_OPEN, BTA_HL_CCH_OP_LOCAL_CLOSE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(bta_hl_evt_code(c.event)) + " from " + std::to_string(c.before));
    memset(&bta_hl_cb, 0, sizeof(bta_hl_cb));
    App(0);
    // Index 3 and handle 4 differ on purpose, so a lookup that mixed up index and handle would
    // fail.
    Mcl(0, 3, kPeerA, 4)->cch_oper = c.before;
    tBTA_HL_MCA_EVT m = McaEvt(c.event, 1, 4);
    UINT8 app_idx, mcl_idx;
    ASSERT_TRUE(bta_hl_find_cch_cb_indexes((tBTA_HL_DATA *)&m, &app_idx, &mcl_idx));
    EXPECT_EQ(mcl_idx, 3);
    EXPECT_EQ(bta_hl_cb.acb[0].mcb[3].cch_oper, c.after);
  }
  /* A disconnect whose handle is unknown is found by the peer's address. */
  memset(&bta_hl_cb, 0, sizeof(bta_hl_cb));
  App(0);
  // The link's own handle is 0 and the event carries 9, so index 5 can only be found through the
  // address.
  Mcl(0, 5, kPeerA, 0);
  tBTA_HL_MCA_EVT m = McaEvt(BTA_HL_MCA_DISCONNECT_IND_EVT, 1, 9);
  bdcpy(m.mca_data.disconnect_ind.bd_addr, kPeerA);
  UINT8 app_idx, mcl_idx;
  ASSERT_TRUE(bta_hl_find_cch_cb_indexes((tBTA_HL_DATA *)&m, &app_idx, &mcl_idx));
  EXPECT_EQ(mcl_idx, 5);
  /* A time-out on an unknown handle maps to nothing. */
  m = McaEvt(BTA_HL_MCA_RSP_TOUT_IND_EVT, 1, 9);
  EXPECT_FALSE(bta_hl_find_cch_cb_indexes((tBTA_HL_DATA *)&m, &app_idx, &mcl_idx));
}

// Handle 6 is given to links of two applications. The search does not stop at the first match, so
// index 2 wins over index 0, and the earlier one is found again once the later link is released.
TEST_F(HlTest, McLookupByHandle) {
  App(0, 1, 1);
  App(2, 3, 3);
  Mcl(0, 1, kPeerA, 6);
  Mcl(2, 0, kPeerB, 6);
  UINT8 app_idx = 0xEE, mcl_idx = 0xEE;
  ASSERT_TRUE(bta_hl_find_mcl_idx_using_handle(6, &app_idx, &mcl_idx));
  EXPECT_EQ(app_idx, 2) << "a later application's match wins";
  EXPECT_EQ(mcl_idx, 0);

  /* A released link keeps its old handle but is not found, and handle 0 names no link. */
  bta_hl_cb.acb[2].mcb[0].in_use = FALSE;
  ASSERT_TRUE(bta_hl_find_mcl_idx_using_handle(6, &app_idx, &mcl_idx));
  EXPECT_EQ(app_idx, 0);
  // This link is in use with handle 0, so a plain comparison would find it. The refusal shows that
  // 0 is ruled out as a handle, not that the link was skipped as free.
  Mcl(0, 4, kPeerB, 0);
  app_idx = mcl_idx = 0xEE;
  EXPECT_FALSE(bta_hl_find_mcl_idx_using_handle(0, &app_idx, &mcl_idx));
  EXPECT_EQ(app_idx, 0xEE);
  EXPECT_EQ(mcl_idx, 0xEE);
}

// These lookups return slot indexes and leave the output alone when nothing matches. They cover
// MDL ids, free MDL slots and local endpoints.
TEST_F(HlTest, MdlLookups) {
  App(0);
  Mcl(0, 0, kPeerA, 1);
  Mdl(0, 0, 3, 0); /* in use, no id yet */
  Mdl(0, 0, 5, 0x22, 0x31);
  UINT8 mdl_idx = 0xEE;
  // Slot 3 is in use and still has id 0, so without a special rule for 0 this call would return a
  // link that is not yet named.
  EXPECT_FALSE(bta_hl_find_mdl_idx(0, 0, 0, &mdl_idx)) << "id 0 matches nothing";
  EXPECT_EQ(mdl_idx, 0xEE);
  EXPECT_TRUE(bta_hl_find_mdl_idx(0, 0, 0x22, &mdl_idx));
  EXPECT_EQ(mdl_idx, 5);

  /* Free slots come back cleared. */
  memset(&bta_hl_cb.acb[0].mcb[0].mdl[0], 0x5A, sizeof(tBTA_HL_MDL_CB));
  // The slot is full of 0x5A bytes with only in_use reset, as if an earlier link had left its data
  // behind. The search has to wipe these before handing the slot out.
  bta_hl_cb.acb[0].mcb[0].mdl[0].in_use = FALSE;
  ASSERT_TRUE(bta_hl_find_avail_mdl_idx(0, 0, &mdl_idx));
  EXPECT_EQ(mdl_idx, 0);
  tBTA_HL_MDL_CB zero;
  memset(&zero, 0, sizeof(zero));
  // All bytes are zero, in_use included. Finding a slot does not claim it, so the caller has to
  // set in_use before the next search or it will get the same slot again.
  EXPECT_EQ(memcmp(&zero, &bta_hl_cb.acb[0].mcb[0].mdl[0], sizeof(zero)), 0);

  /* Endpoint slots beyond those in use are not looked at. */
  tBTA_HL_SUP_FEATURE *p_sup = &bta_hl_cb.acb[0].sup_feature;
  // The count includes slot 0, so 2 covers slots 0 and 1. Slot 2 gets a matching id below but must
  // still not be found.
  p_sup->num_of_mdeps = 2;
  p_sup->mdep[1].mdep_id = 1;
  p_sup->mdep[2].mdep_id = 2;
  UINT8 mdep_idx = 0xEE;
  EXPECT_TRUE(bta_hl_find_mdep_cfg_idx(0, 0, &mdep_idx));
  EXPECT_EQ(mdep_idx, 0);
  EXPECT_TRUE(bta_hl_find_mdep_cfg_idx(0, 1, &mdep_idx));
  EXPECT_EQ(mdep_idx, 1);
  EXPECT_FALSE(bta_hl_find_mdep_cfg_idx(0, 2, &mdep_idx));
}

// A create or reconnect request needs a free MDL slot. When there is none, the lookup itself sends
// the busy response to MCAP and returns FALSE, so its caller has no index and nothing more to
// answer.
TEST_F(HlTest, PeerRequestsOnAFullLinkAreAnsweredBusy) {
  App(0);
  Mcl(0, 1, kPeerA, 7);
  for (UINT8 i = 0; i < BTA_HL_NUM_MDLS_PER_MCL; i++)
    Mdl(0, 1, i, (UINT16)(i + 1), (UINT16)(i + 1));
  struct Case {
    UINT16 event;
    bool reconnect;
  } cases[] = {{BTA_HL_MCA_CREATE_IND_EVT, false}, {BTA_HL_MCA_RECONNECT_IND_EVT, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(bta_hl_evt_code(c.event));
    // Clearing the recorded responses lets the size check below count only what this event caused.
    hlfake::F().mca_rsps.clear();
    tBTA_HL_MCA_EVT m = McaEvt(c.event, 1, 7);
    // Both events are filled through create_ind. The reconnect answer must also carry 0x40, so the
    // id has to sit at the same place in both union members.
    m.mca_data.create_ind.mdl_id = 0x40;
    m.mca_data.create_ind.dep_id = 2;
    UINT8 a, b, d;
    EXPECT_FALSE(bta_hl_find_dch_cb_indexes((tBTA_HL_DATA *)&m, &a, &b, &d));
    ASSERT_EQ(hlfake::F().mca_rsps.size(), 1u);
    const hlfake::McaRsp &r = hlfake::F().mca_rsps[0];
    EXPECT_EQ(r.reconnect, c.reconnect);
    EXPECT_EQ(r.mcl, 7);
    EXPECT_EQ(r.mdl_id, 0x40);
    EXPECT_EQ(r.rsp_code, MCA_RSP_MDEP_BUSY);
    if (!c.reconnect) {
      EXPECT_EQ(r.dep, 2);
    }
  }
  /* With a slot free the request maps to it and MCAP hears nothing. */
  hlfake::F().mca_rsps.clear();
  // Slot 6 still holds id 7 from the loop above, so the id of 0 checked below shows that the slot
  // was wiped when it was picked.
  bta_hl_cb.acb[0].mcb[1].mdl[6].in_use = FALSE;
  tBTA_HL_MCA_EVT m = McaEvt(BTA_HL_MCA_CREATE_IND_EVT, 1, 7);
  UINT8 a, b, d;
  ASSERT_TRUE(bta_hl_find_dch_cb_indexes((tBTA_HL_DATA *)&m, &a, &b, &d));
  EXPECT_EQ(b, 1);
  EXPECT_EQ(d, 6);
  EXPECT_EQ(bta_hl_cb.acb[0].mcb[1].mdl[6].mdl_id, 0) << "cleared";
  EXPECT_TRUE(hlfake::F().mca_rsps.empty());
}

// Each group of events is mapped by a different key: set-up reports by control link, state and MDL
// id, a close by the MDL handle, and echo call-backs by the echo index kept in the control link.
TEST_F(HlTest, DataEventMapping) {
  App(0, 1, 1);
  Mcl(0, 2, kPeerA, 8)->echo_mdl_idx = 4;
  /* An open link and one in set-up share an MDL id (the peer created it again). */
  Mdl(0, 2, 3, 0x12, 0x21)->dch_state = BTA_HL_DCH_OPEN_ST;
  // This slot has the same id 0x12 as slot 3 but no handle yet. An id search that ignored the
  // state would stop at slot 3, the open link.
  tBTA_HL_MDL_CB *p_setup = Mdl(0, 2, 4, 0x12);
  p_setup->dch_state = BTA_HL_DCH_OPENING_ST;
  tBTA_HL_DATA d;
  UINT8 a, m, l;
  // Callers fill their union member first and the event code is written here, so the data can be
  // reused for several calls. Resetting the three indexes keeps a result of the previous call from
  // passing as a new one.
  auto map = [&](UINT16 event) {
    d.hdr.event = event;
    a = m = l = 0xEE;
    return bta_hl_find_dch_cb_indexes(&d, &a, &m, &l);
  };
  /* Set-up reports go to the link in set-up of their side; a response or abort naming another
   * id goes to the set-up MCAP holds, an open never does. */
  struct {
    UINT16 event;
    UINT8 oper;
    bool other_id_found;
  } setup[] = {{BTA_HL_MCA_CREATE_CFM_EVT, BTA_HL_DCH_OP_LOCAL_OPEN, true},
               {BTA_HL_MCA_RECONNECT_CFM_EVT, BTA_HL_DCH_OP_LOCAL_RECONNECT, true},
               {BTA_HL_MCA_OPEN_CFM_EVT, BTA_HL_DCH_OP_LOCAL_OPEN, false},
               {BTA_HL_MCA_OPEN_IND_EVT, BTA_HL_DCH_OP_REMOTE_OPEN, false},
               {BTA_HL_MCA_ABORT_IND_EVT, BTA_HL_DCH_OP_REMOTE_OPEN, true},
               {BTA_HL_MCA_ABORT_CFM_EVT, BTA_HL_DCH_OP_LOCAL_OPEN, true}};
  for (auto &c : setup) {
    SCOPED_TRACE(bta_hl_evt_code(c.event));
    p_setup->dch_oper = c.oper;
    memset(&d, 0, sizeof(d));
    // Only the control link handle is set and app_handle stays 0, so the application has to be
    // found through the link.
    d.mca_evt.mcl_handle = 8;
    d.mca_evt.mca_data.hdr.mdl_id = 0x12;
    EXPECT_TRUE(map(c.event));
    // Slot 3 comes first and has the same id, but it is open; the link in set-up has to win.
    EXPECT_EQ(l, 4);
    // No slot has id 0x77. Confirmations of create and reconnect and both aborts still reach slot
    // 4, while an open is refused, so an open can never attach to a set-up with another id.
    d.mca_evt.mca_data.hdr.mdl_id = 0x77;
    EXPECT_EQ(map(c.event), c.other_id_found);
    // The id is put back to the right one, so that the changed operation is the only thing wrong
    // in the check that follows.
    d.mca_evt.mca_data.hdr.mdl_id = 0x12;
    p_setup->dch_oper =
        c.oper == BTA_HL_DCH_OP_REMOTE_OPEN ? BTA_HL_DCH_OP_LOCAL_OPEN : BTA_HL_DCH_OP_REMOTE_OPEN;
    // Aborts are left out of this check. The other events must not be mapped to a set-up started
    // from the opposite side, such as a create confirmation arriving during a remote open.
    if (c.event != BTA_HL_MCA_ABORT_IND_EVT && c.event != BTA_HL_MCA_ABORT_CFM_EVT) {
      EXPECT_FALSE(map(c.event)) << "the other side's set-up";
    }
  }
  memset(&d, 0, sizeof(d));
  // A close carries only the MDL handle here. Handle 0x21 belongs to slot 3 on control link 2, and
  // both indexes have to come from it.
  d.mca_evt.mca_data.close_ind.mdl = 0x21;
  EXPECT_TRUE(map(BTA_HL_MCA_CLOSE_IND_EVT));
  EXPECT_EQ(m, 2);
  EXPECT_EQ(l, 3);
  memset(&d, 0, sizeof(d));
  d.ci_get_put_echo_data.mcl_handle = 8;
  EXPECT_TRUE(map(BTA_HL_CI_PUT_ECHO_DATA_EVT));
  EXPECT_EQ(l, 4) << "the link's echo MDL";
  memset(&d, 0, sizeof(d));
  // No link has handle 0x99. The application index must then stay unwritten, so a caller may not
  // use the indexes after FALSE.
  d.api_send_data.mdl_handle = 0x99;
  EXPECT_FALSE(map(BTA_HL_API_SEND_DATA_EVT));
  EXPECT_EQ(a, 0xEE);
  EXPECT_FALSE(map(BTA_HL_API_ENABLE_EVT));
}

// Received data comes with a packet buffer that the module owns, so ignoring the event means
// freeing the packet. The pointer in the event is also cleared, which keeps a later step from
// freeing it a second time.
TEST_F(HlTest, IgnoredReceivedDataIsFreedOnce) {
  tBTA_HL_DATA d;
  memset(&d, 0, sizeof(d));
  d.hdr.event = BTA_HL_MCA_RCV_DATA_EVT;
  d.mca_rcv_data_evt.p_pkt = (BT_HDR *)GKI_getbuf(40);
  bta_hl_discard_data(BTA_HL_MCA_RCV_DATA_EVT, &d);
  EXPECT_EQ(d.mca_rcv_data_evt.p_pkt, nullptr);
  // The count of buffers still out shows a leak if the packet was not returned.
  EXPECT_EQ(zivo::fake::Outstanding(), 0);
  EXPECT_TRUE(zivo::fake::HasTrace("BTA HL Discard event=BTA_HL_MCA_RCV_DATA_EVT"));

  /* Other events carry no buffer of their own: the bytes where a packet would be stay. */
  BT_HDR *p_keep = (BT_HDR *)GKI_getbuf(40);
  d.hdr.event = BTA_HL_API_SEND_DATA_EVT;
  d.mca_rcv_data_evt.p_pkt = p_keep;
  bta_hl_discard_data(BTA_HL_API_SEND_DATA_EVT, &d);
  EXPECT_EQ(d.mca_rcv_data_evt.p_pkt, p_keep);
  // The discard left this buffer alone, so the test still owns it and has to return it.
  GKI_freebuf(p_keep);
}

/* ---- stored configurations ---- */

class HlCfgTest : public HlTest {
 protected:
  void SetUp() override {
    HlTest::SetUp();
    // Application id 4 differs from handle 1, so the recorded call-outs show which of the two is
    // handed out.
    tBTA_HL_APP_CB *p_acb = App(0, 4, 1);
    // Two endpoints are slots 0 and 1. Only slot 1 is given an id and the sink role, and the links
    // opened below are tied to it.
    p_acb->sup_feature.num_of_mdeps = 2;
    p_acb->sup_feature.mdep[1].mdep_id = 1;
    p_acb->sup_feature.mdep[1].mdep_cfg.mdep_role = BTA_HL_MDEP_ROLE_SINK;
    Mcl(0, 0, kPeerA, 1);
  }
  /* An open data link on MCL 0 whose L2CAP channel reads back as given. */
  tBTA_HL_MDL_CB *OpenMdl(UINT8 mdl_idx, UINT16 mdl_id, UINT16 mtu = 700) {
    tBTA_HL_MDL_CB *p = Mdl(0, 0, mdl_idx, mdl_id, (UINT16)(0x30 + mdl_idx));
    p->local_mdep_id = 1;
    p->local_mdep_cfg_idx = 1;
    p->mtu = mtu;
    // The fakes are read in two steps, from MDL handle to channel and from channel to its
    // configuration. For slot 1, handle 0x31 leads to channel 0x41. Both entries are needed, or
    // the configuration cannot be read.
    UINT16 lcid = (UINT16)(0x40 + mdl_idx);
    hlfake::F().lcid_of_mdl[p->mdl_handle] = lcid;
    hlfake::LiveCfg cfg;
    cfg.peers.mtu = mtu;
    // Only the MTU is marked as sent by the peer. With no FCS option from it, the configuration
    // reads back with FCS 0x11, the value the saved entries are compared with.
    cfg.peer_bits = L2CAP_CH_CFG_MASK_MTU;
    hlfake::F().live[lcid] = cfg;
    return p;
  }
  // Age stamp of an entry of application index 0; a larger value means saved later.
  static UINT8 Time(UINT8 i) { return bta_hl_cb.acb[0].mdl_cfg[i].time; }
};

// Each save takes the newest stamp in the table plus one and reports the entry through the save
// call-out. Starting from an empty table, the first two saves get 1 and 2 in entries 0 and 1.
TEST_F(HlCfgTest, SavesStampAscendingTimes) {
  OpenMdl(0, 0x10);
  OpenMdl(1, 0x11);
  bta_hl_save_mdl_cfg(0, 0, 0);
  bta_hl_save_mdl_cfg(0, 0, 1);
  ASSERT_EQ(hlfake::F().saved.size(), 2u);
  EXPECT_EQ(hlfake::F().saved[0].first, 0);
  EXPECT_EQ(hlfake::F().saved[0].second.time, 1);
  EXPECT_EQ(hlfake::F().saved[1].first, 1);
  EXPECT_EQ(hlfake::F().saved[1].second.time, 2);
  EXPECT_EQ(hlfake::F().save_app_ids, (std::vector<uint8_t>{4, 4}));
  const tBTA_HL_MDL_CFG &c = bta_hl_cb.acb[0].mdl_cfg[1];
  EXPECT_TRUE(c.active);
  EXPECT_EQ(c.mdl_id, 0x11);
  EXPECT_EQ(c.mtu, 700);
  EXPECT_EQ(c.fcs, 0x11);
  EXPECT_EQ(c.local_mdep_id, 1);
  EXPECT_EQ(c.local_mdep_role, BTA_HL_MDEP_ROLE_SINK);
  EXPECT_EQ(bdcmp(c.peer_bd_addr, kPeerA), 0);

  /* Saving the same peer and id again reuses its entry with the newest time. */
  bta_hl_save_mdl_cfg(0, 0, 0);
  EXPECT_EQ(hlfake::F().saved.back().first, 0);
  // The newest stamp was 2, so the repeated save gets 3. Entry 0 is now newer than entry 1,
  // although it sits before it.
  EXPECT_EQ(Time(0), 3);
  EXPECT_FALSE(bta_hl_cb.acb[0].mdl_cfg[2].active);
}

// Stamps are 8 bits wide, so one more than 255 would wrap to 0 and make the newest entry look the
// oldest. Before the new save, existing entries are renumbered from 1 in order of age, with ties
// going to the lower index. Stamps 7, 255, 7 become 1, 3, 2, and the new entry gets 4.
TEST_F(HlCfgTest, NewestTime255CompactsFirst) {
  Stored(0, 0, kPeerB, 1, 7);
  Stored(0, 1, kPeerB, 2, 255);
  Stored(0, 2, kPeerB, 3, 7);
  OpenMdl(0, 0x10);
  bta_hl_save_mdl_cfg(0, 0, 0);
  EXPECT_EQ(Time(0), 1);
  EXPECT_EQ(Time(1), 3);
  EXPECT_EQ(Time(2), 2);
  EXPECT_EQ(Time(3), 4);
  std::vector<std::pair<int, int>> calls;
  for (const auto &s : hlfake::F().saved)
    calls.push_back({s.first, s.second.time});
  // Each renumbered entry is reported as well, in its new order of age, and the new entry comes
  // last. Without these reports the stored copies would keep their old stamps.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 1}, {2, 2}, {1, 3}, {3, 4}}));
}

// With all entries active, a new save has to push one out. The candidate is the smallest stamp
// among entries whose peer and id no live link uses. With stamps 3 at index 5 and 4 at index 9,
// index 5 goes, but if a link holds 5 then 9 goes instead.
TEST_F(HlCfgTest, FullTableReplacesTheOldestUnheldEntry) {
  struct Case {
    const char *what;
    std::vector<std::pair<UINT8, UINT8>> times; /* index, time; others 100 */
    std::vector<UINT8> held;                    /* entries a live link holds */
    int replaced;                               /* -1: nothing saved */
  } cases[] = {
      {"smallest time", {{5, 3}, {9, 4}}, {}, 5},
      {"tie: the higher index", {{5, 3}, {9, 3}}, {}, 9},
      {"held entries skipped", {{5, 3}, {9, 4}}, {5}, 9},
      {"every entry held", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hlfake::Reset();
    zivo::fake::ClearTraces();
    // Links of the previous case would otherwise still hold entries. The endpoint set-up lies
    // outside this array and is kept.
    memset(&bta_hl_cb.acb[0].mcb, 0, sizeof(bta_hl_cb.acb[0].mcb));
    Mcl(0, 0, kPeerA, 1);
    Mcl(0, 1, kPeerB, 2);
    for (UINT8 i = 0; i < BTA_HL_NUM_MDL_CFGS; i++)
      Stored(0, i, kPeerB, (UINT16)(0x100 + i), 100);
    for (auto t : c.times)
      bta_hl_cb.acb[0].mdl_cfg[t.first].time = t.second;
    /* Live links to peer B hold the ids of the held entries, ten per control link. */
    Mcl(0, 2, kPeerB, 3);
    // With ten links per control link, held entries 0 to 9 go on control link 1 and 10 to 15 on
    // control link 2. For example, k = 12 lands on link 2 in slot 2.
    for (size_t k = 0; k < c.held.size(); k++)
      Mdl(0, (UINT8)(1 + k / BTA_HL_NUM_MDLS_PER_MCL), (UINT8)(k % BTA_HL_NUM_MDLS_PER_MCL),
          (UINT16)(0x100 + c.held[k]));
    // Peer A has no entry in the table, so the save cannot reuse one and is forced to replace.
    OpenMdl(9, 0x10);
    tBTA_HL_MDL_CFG before[BTA_HL_NUM_MDL_CFGS];
    memcpy(before, bta_hl_cb.acb[0].mdl_cfg, sizeof(before));
    bta_hl_save_mdl_cfg(0, 0, 9);
    if (c.replaced < 0) {
      EXPECT_TRUE(hlfake::F().saved.empty());
      EXPECT_EQ(memcmp(before, bta_hl_cb.acb[0].mdl_cfg, sizeof(before)), 0);
      EXPECT_TRUE(zivo::fake::HasTrace("No space to save the MDL config"));
      continue;
    }
    // One report only: all stamps are far below 255, so no renumbering adds others.
    ASSERT_EQ(hlfake::F().saved.size(), 1u);
    EXPECT_EQ(hlfake::F().saved[0].first, c.replaced);
    EXPECT_EQ(bta_hl_cb.acb[0].mdl_cfg[c.replaced].mdl_id, 0x10);
    EXPECT_EQ(bdcmp(bta_hl_cb.acb[0].mdl_cfg[c.replaced].peer_bd_addr, kPeerA), 0);
  }
}

// Id 0xFFFF stands for all MDLs of the peer, both when asking whether entries exist and when
// deleting. Entries of another peer stay, even with the same id.
TEST_F(HlCfgTest, DeleteAllOfOnePeer) {
  Stored(0, 1, kPeerA, 5, 1);
  Stored(0, 2, kPeerB, 5, 2);
  Stored(0, 4, kPeerA, 6, 3);
  Stored(0, 7, kPeerA, 7, 4);
  EXPECT_TRUE(bta_hl_is_mdl_exsit_in_mcl(0, kPeerA, 0xFFFF));
  EXPECT_TRUE(bta_hl_delete_mdl_cfg(0, kPeerA, 6));
  EXPECT_EQ(hlfake::F().deleted, (std::vector<uint8_t>{4}));
  EXPECT_TRUE(bta_hl_delete_mdl_cfg(0, kPeerA, 0xFFFF));
  // The list keeps growing over both calls: 4 from the single delete, then 1 and 7 in table order.
  EXPECT_EQ(hlfake::F().deleted, (std::vector<uint8_t>{4, 1, 7}));
  EXPECT_EQ(hlfake::F().delete_app_ids, (std::vector<uint8_t>{4, 4, 4}));
  tBTA_HL_MDL_CFG zero;
  memset(&zero, 0, sizeof(zero));
  for (int i : {1, 4, 7})
    EXPECT_EQ(memcmp(&zero, &bta_hl_cb.acb[0].mdl_cfg[i], sizeof(zero)), 0) << i;
  EXPECT_TRUE(bta_hl_cb.acb[0].mdl_cfg[2].active);
  // Nothing of peer A is left, and a delete that finds no entry reports FALSE.
  EXPECT_FALSE(bta_hl_delete_mdl_cfg(0, kPeerA, 0xFFFF));
  EXPECT_FALSE(bta_hl_is_mdl_exsit_in_mcl(0, kPeerA, 0xFFFF));
  EXPECT_TRUE(bta_hl_is_mdl_exsit_in_mcl(0, kPeerB, 5));
}

// The FCS is left out, shown as 0x10, only if both sides sent the option and both asked for none.
// Any other mix gives 0x11. The MTU is the peer's if it sent one, else 672, the L2CAP default.
TEST_F(HlCfgTest, LiveConfiguration) {
  const UINT8 F = L2CAP_CH_CFG_MASK_FCS, M = L2CAP_CH_CFG_MASK_MTU;
  struct Case {
    UINT8 our_bits, our_fcs, peer_bits, peer_fcs;
    UINT16 peer_mtu;
    UINT8 fcs;
    UINT16 mtu;
  } cases[] = {
      {F, 0, F, 0, 0, 0x10, 672},       /* both sent "no FCS" */
      {F, 0, 0, 0, 0, 0x11, 672},       /* the peer sent no option */
      {F, 0, F | M, 1, 900, 0x11, 900}, /* the peer wants the FCS */
      {0, 0, F, 0, 0, 0x11, 672},       /* we sent no option */
      {F, 1, F, 0, 0, 0x11, 672},       /* we asked for the FCS */
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.our_bits) << "/" << int(c.our_fcs) << " "
                                    << int(c.peer_bits) << "/" << int(c.peer_fcs));
    hlfake::LiveCfg live;
    live.our_bits = c.our_bits;
    live.ours.fcs = c.our_fcs;
    live.peer_bits = c.peer_bits;
    live.peers.fcs = c.peer_fcs;
    live.peers.mtu = c.peer_mtu;
    hlfake::F().lcid_of_mdl[0x33] = 0x45;
    hlfake::F().live[0x45] = live;
    tBTA_HL_L2CAP_CFG_INFO out = {0, 0};
    ASSERT_TRUE(bta_hl_get_l2cap_cfg(0x33, &out));
    EXPECT_EQ(out.fcs, c.fcs);
    EXPECT_EQ(out.mtu, c.mtu);
  }
  tBTA_HL_L2CAP_CFG_INFO out = {1, 2};
  EXPECT_FALSE(bta_hl_get_l2cap_cfg(0x77, &out)) << "no channel";
  // The handle now leads to channel 0x49, but no live configuration exists for it, so the second
  // step of the lookup is the one that fails.
  hlfake::F().lcid_of_mdl[0x34] = 0x49;
  EXPECT_FALSE(bta_hl_get_l2cap_cfg(0x34, &out)) << "unknown to L2CAP";
}

// A reconnected channel must still fit what was stored for it. The live MTU of 700 may be larger
// than the stored one but not smaller, so 600 passes and 701 fails. FCS and channel mode have to
// be equal.
TEST_F(HlCfgTest, ReconnectedChannelAgainstItsEntry) {
  tBTA_HL_MDL_CB *p = OpenMdl(2, 0x20, 700);
  tBTA_HL_MDL_CFG *s = Stored(0, 3, kPeerA, 0x20, 5);
  struct Case {
    UINT16 stored_mtu;
    UINT8 stored_fcs, stored_mode, live_mode;
    bool valid;
  } cases[] = {
      {700, 0x11, 0, 0, true},  {600, 0x11, 1, 1, true},  {701, 0x11, 0, 0, false},
      {700, 0x10, 0, 0, false}, {700, 0x11, 1, 0, false},
  };
  for (const Case &c : cases) {
    s->mtu = c.stored_mtu;
    s->fcs = c.stored_fcs;
    s->dch_mode = c.stored_mode;
    p->dch_mode = c.live_mode;
    EXPECT_EQ(bta_hl_validate_chan_cfg(0, 0, 2), c.valid)
        << c.stored_mtu << " " << int(c.stored_fcs);
  }
  s->active = FALSE;
  s->mtu = 700;
  EXPECT_FALSE(bta_hl_validate_chan_cfg(0, 0, 2)) << "no entry";
}

/* ---- MDL ids ---- */

TEST_F(HlCfgTest, MdlIds) {
  // Ids run from 1 to 0xFEFF. 0xFFFF is also accepted, the value that means all MDLs of a peer in
  // the delete calls; 0, 0xFF00 and 0xFFFE are refused.
  struct {
    UINT16 id;
    bool valid;
  } ids[] = {{0, false},      {1, true},      {0xFEFF, true}, {0xFF00, false},
             {0xFFFE, false}, {0xFFFF, true}, {0x1234, true}};
  for (auto c : ids)
    EXPECT_EQ(bta_hl_is_mdl_value_valid(c.id), c.valid) << c.id;

  Mdl(0, 0, 0, 1);
  Mdl(0, 0, 1, 2);
  Mdl(0, 0, 2, 9);
  // Allocation takes the lowest free id. Live links use 1 and 2, and this stored entry of the same
  // peer blocks 3 though no link is open for it, which leaves 4.
  Stored(0, 0, kPeerA, 3, 1);
  EXPECT_EQ(bta_hl_allocate_mdl_id(0, 0, 2), 4) << "the link's own id does not block";
  Stored(0, 1, kPeerB, 4, 2);
  EXPECT_EQ(bta_hl_allocate_mdl_id(0, 0, 5), 4) << "another peer's entry does not block";
  // Releasing the slot frees id 1 at once, since only slots in use count.
  bta_hl_cb.acb[0].mcb[0].mdl[0].in_use = FALSE;
  EXPECT_EQ(bta_hl_allocate_mdl_id(0, 0, 5), 1);
}

// A reconnect needs a stored entry for this peer and id, an endpoint that still exists, and no
// open link with the same id. On success it returns the index of the endpoint and of the entry,
// here 1 and 6.
TEST_F(HlCfgTest, ReconnectValidation) {
  Stored(0, 6, kPeerA, 0x30, 1)->local_mdep_id = 1;
  Stored(0, 7, kPeerA, 0x31, 2)->local_mdep_id = 3; /* no such endpoint */
  Stored(0, 8, kPeerB, 0x32, 3)->local_mdep_id = 1; /* another peer's */
  tBTA_HL_API_DCH_RECONNECT req;
  memset(&req, 0, sizeof(req));
  UINT8 mdep_idx = 0xEE, cfg_idx = 0xEE;
  req.mdl_id = 0x30;
  ASSERT_TRUE(bta_hl_validate_reconnect_params(0, 0, &req, &mdep_idx, &cfg_idx));
  EXPECT_EQ(mdep_idx, 1);
  EXPECT_EQ(cfg_idx, 6);
  // Each id fails for its own reason: 0x31 names endpoint 3, which is not set up; 0x32 belongs to
  // the other peer; 0x33 is not stored at all.
  for (UINT16 id : {0x31, 0x32, 0x33}) {
    req.mdl_id = id;
    EXPECT_FALSE(bta_hl_validate_reconnect_params(0, 0, &req, &mdep_idx, &cfg_idx)) << id;
  }
  /* Open on this link: refused. */
  Mdl(0, 0, 4, 0x30);
  req.mdl_id = 0x30;
  EXPECT_FALSE(bta_hl_validate_reconnect_params(0, 0, &req, &mdep_idx, &cfg_idx));
  EXPECT_TRUE(zivo::fake::HasTrace("mdl_id=48 is curreltly in use"));
}

/* ---- data-channel parameters and checks ---- */

class HlParamTest : public HlTest {
 protected:
  void SetUp() override {
    HlTest::SetUp();
    tBTA_HL_APP_CB *p_acb = App(0);
    // The count covers slots 0 to 2. Slot 0 is the echo endpoint, slot 1 the source and slot 2 the
    // sink, and the tables below pick endpoints by these indexes.
    p_acb->sup_feature.num_of_mdeps = 3;
    p_acb->sup_feature.mdep[1].mdep_id = 1;
    p_acb->sup_feature.mdep[1].mdep_cfg.mdep_role = BTA_HL_MDEP_ROLE_SOURCE;
    p_acb->sup_feature.mdep[2].mdep_id = 2;
    p_acb->sup_feature.mdep[2].mdep_cfg.mdep_role = BTA_HL_MDEP_ROLE_SINK;
    Mcl(0, 0, kPeerA, 1);
  }
};

// The MPS is the receive APDU size capped at 1017, and the window is the number of segments
// needed, rounded up. 2034 bytes would fill two segments, so 2035 needs 3, and 4096 needs 5.
// Receive pool 7 is chosen only above 4096 bytes.
TEST_F(HlParamTest, ChannelParameters) {
  struct Case {
    UINT16 rx_apdu;
    UINT16 mps;
    UINT8 win;
    UINT8 rx_pool;
  } cases[] = {
      {1017, 1017, 1, 255}, {3000, 1017, 3, 255}, {2035, 1017, 3, 255},
      {0, 0, 1, 255},       {4096, 1017, 5, 255}, {4097, 1017, 5, 7},
  };
  tBTA_HL_MDL_CB *p = Mdl(0, 0, 0, 1);
  p->dch_oper = BTA_HL_DCH_OP_REMOTE_OPEN;
  p->local_mdep_cfg_idx = 2;
  for (const Case &c : cases) {
    p->max_rx_apdu_size = c.rx_apdu;
    p->max_tx_apdu_size = 100;
    // A remote open takes its mode from local_cfg, so no event is needed and a null pointer may be
    // passed. A local open reads the peer's answer from the event.
    bta_hl_set_dch_chan_cfg(0, 0, 0, nullptr);
    EXPECT_EQ(p->chnl_cfg.fcr_opt.mps, c.mps) << c.rx_apdu;
    EXPECT_EQ(p->chnl_cfg.fcr_opt.tx_win_sz, c.win) << c.rx_apdu;
    EXPECT_EQ(p->chnl_cfg.user_rx_pool_id, c.rx_pool) << c.rx_apdu;
    EXPECT_EQ(p->chnl_cfg.data_mtu, c.rx_apdu);
  }
  EXPECT_EQ(p->chnl_cfg.fcr_opt.max_transmit, 32);
  EXPECT_EQ(p->chnl_cfg.fcr_opt.rtrans_tout, 2000);
  EXPECT_EQ(p->chnl_cfg.fcr_opt.mon_tout, 12000);
  EXPECT_EQ(p->chnl_cfg.fcr_rx_pool_id, 255);
  EXPECT_EQ(p->chnl_cfg.fcr_tx_pool_id, 255);
  // With an MPS of 0 there is nothing to divide by, so the window falls back to 10 and a trace is
  // left.
  EXPECT_EQ(bta_hl_set_tx_win_size(100, 0), 10);
  EXPECT_TRUE(zivo::fake::HasTrace("The MPS is zero"));
  // The transmit side switches to pool 7 at the same limit as the receive side.
  EXPECT_EQ(bta_hl_set_user_tx_pool_id(4097), 7);
  EXPECT_EQ(bta_hl_set_user_tx_pool_id(4096), 255);
}

// The operation decides where the mode comes from: a local open uses the peer's answer, a remote
// open local_cfg, and both reconnects the stored dch_mode. The result is 3 for enhanced
// retransmission and 4 for streaming. The FCS value depends on the endpoint alone: 0x11 for echo,
// 0x01 for the source and 0x10 for the sink.
TEST_F(HlParamTest, ModeAndFcsOfTheChannel) {
  struct Case {
    const char *what;
    UINT8 oper, mdep_cfg_idx, local_cfg, dch_mode, create_cfm_cfg;
    UINT8 mode, fcs;
  } cases[] = {
      {"echo", BTA_HL_DCH_OP_LOCAL_OPEN, 0, 0, 0, 1, 3, 0x11},
      {"local open, peer chose streaming", BTA_HL_DCH_OP_LOCAL_OPEN, 1, 0, 0, 2, 4, 0x01},
      {"local open, reliable", BTA_HL_DCH_OP_LOCAL_OPEN, 2, 2, 0, 1, 3, 0x10},
      {"remote open, answered streaming", BTA_HL_DCH_OP_REMOTE_OPEN, 2, 2, 0, 0, 4, 0x10},
      {"reconnect of a streaming entry", BTA_HL_DCH_OP_LOCAL_RECONNECT, 1, 0, 1, 0, 4, 0x01},
      {"remote reconnect, reliable", BTA_HL_DCH_OP_REMOTE_RECONNECT, 1, 2, 0, 0, 3, 0x01},
      {"another operation", BTA_HL_DCH_OP_LOCAL_CLOSE, 1, 2, 1, 2, 3, 0x01},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tBTA_HL_MDL_CB *p = Mdl(0, 0, 0, 1);
    p->dch_oper = c.oper;
    p->local_mdep_cfg_idx = c.mdep_cfg_idx;
    p->local_cfg = c.local_cfg;
    p->dch_mode = c.dch_mode;
    p->max_rx_apdu_size = 500;
    tBTA_HL_MCA_EVT m;
    memset(&m, 0, sizeof(m));
    m.mca_data.create_cfm.cfg = c.create_cfm_cfg;
    bta_hl_set_dch_chan_cfg(0, 0, 0, (tBTA_HL_DATA *)&m);
    EXPECT_EQ(p->chnl_cfg.fcr_opt.mode, c.mode);
    EXPECT_EQ(p->chnl_cfg.fcs, c.fcs);
  }
  // In the last case all three inputs ask for streaming, yet the mode is 3. An operation that
  // opens no channel falls back to reliable and leaves this trace.
  EXPECT_TRUE(zivo::fake::HasTrace("Invalid dch oper=4 for set dch chan cfg"));
}

// A source has to open a reliable channel before any other kind, so streaming or no preference is
// refused until one exists. Sinks and the echo endpoint are not bound by this.
TEST_F(HlParamTest, LocalConfigurationOfTheFirstChannel) {
  struct Case {
    UINT8 mdep_cfg_idx, cfg;
    bool first_reliable_exists;
    tBTA_HL_STATUS status;
  } cases[] = {
      {1, BTA_HL_DCH_CFG_STREAMING, false, BTA_HL_STATUS_NO_FIRST_RELIABLE},
      {1, BTA_HL_DCH_CFG_NO_PREF, false, BTA_HL_STATUS_NO_FIRST_RELIABLE},
      {1, BTA_HL_DCH_CFG_RELIABLE, false, BTA_HL_STATUS_OK},
      {1, BTA_HL_DCH_CFG_STREAMING, true, BTA_HL_STATUS_OK},
      {2, BTA_HL_DCH_CFG_STREAMING, false, BTA_HL_STATUS_OK}, /* sink */
      {0, BTA_HL_DCH_CFG_STREAMING, false, BTA_HL_STATUS_OK}, /* echo */
  };
  for (const Case &c : cases) {
    bta_hl_cb.acb[0].mcb[0].mdl[5].in_use = c.first_reliable_exists;
    // Both flags are set together, in a slot other than the one being opened, so the link under
    // test does not count as its own first reliable channel.
    bta_hl_cb.acb[0].mcb[0].mdl[5].is_the_first_reliable = c.first_reliable_exists;
    EXPECT_EQ(bta_hl_chk_local_cfg(0, 0, c.mdep_cfg_idx, c.cfg), c.status)
        << int(c.mdep_cfg_idx) << " " << int(c.cfg) << " " << c.first_reliable_exists;
  }
}

// An answer has to be streaming or reliable, has to equal what was asked unless no preference was
// given, and has to be reliable if no first reliable channel exists. The last case asks for 3 and
// gets 3, so a match alone is not enough.
TEST_F(HlParamTest, PeerAnswerToACreate) {
  struct Case {
    bool first_exists;
    UINT8 local_cfg, answer;
    bool valid;
  } cases[] = {
      {false, BTA_HL_DCH_CFG_NO_PREF, BTA_HL_DCH_CFG_STREAMING, false},
      {false, BTA_HL_DCH_CFG_NO_PREF, BTA_HL_DCH_CFG_RELIABLE, true},
      {false, BTA_HL_DCH_CFG_RELIABLE, BTA_HL_DCH_CFG_RELIABLE, true},
      {false, BTA_HL_DCH_CFG_STREAMING, BTA_HL_DCH_CFG_RELIABLE, false},
      {true, BTA_HL_DCH_CFG_NO_PREF, BTA_HL_DCH_CFG_RELIABLE, true},
      {true, BTA_HL_DCH_CFG_NO_PREF, BTA_HL_DCH_CFG_STREAMING, true},
      {true, BTA_HL_DCH_CFG_NO_PREF, BTA_HL_DCH_CFG_NO_PREF, false},
      {true, BTA_HL_DCH_CFG_STREAMING, BTA_HL_DCH_CFG_STREAMING, true},
      {true, BTA_HL_DCH_CFG_STREAMING, BTA_HL_DCH_CFG_RELIABLE, false},
      {true, 3, 3, false},
  };
  for (const Case &c : cases) {
    bta_hl_cb.acb[0].mcb[0].mdl[5].in_use = c.first_exists;
    bta_hl_cb.acb[0].mcb[0].mdl[5].is_the_first_reliable = c.first_exists;
    Mdl(0, 0, 0, 1)->local_cfg = c.local_cfg;
    EXPECT_EQ(bta_hl_validate_cfg(0, 0, 0, c.answer), c.valid)
        << c.first_exists << " " << int(c.local_cfg) << " " << int(c.answer);
  }
  EXPECT_TRUE(zivo::fake::HasTrace("the first DCH should be a reliable channel"));

  /* Answers on the echo endpoint; data endpoints leave the answer alone. */
  struct Echo {
    UINT8 mdep_idx, cfg;
    bool ok;
    UINT8 rsp;
  } echo[] = {
      {0, 0, true, 1}, {0, 1, true, 1}, {0, 2, true, 2}, {0, 3, false, 0xEE}, {1, 3, true, 0xEE}};
  for (const Echo &e : echo) {
    // The preset shows when no answer is written. On the echo endpoint no preference becomes
    // reliable and 3 is refused. On a data endpoint the call succeeds without writing, so the
    // caller must not read the answer there.
    UINT8 rsp = 0xEE;
    EXPECT_EQ(bta_hl_find_echo_cfg_rsp(0, 0, e.mdep_idx, e.cfg, &rsp), e.ok) << int(e.cfg);
    EXPECT_EQ(rsp, e.rsp) << int(e.cfg);
  }
}

// Receive and transmit sizes are each the largest over the counted data types, even if they come
// from different ones: 4000 from the second and 9000 from the first.
TEST_F(HlParamTest, ApduSizesPeerEndpointAndControlPsm) {
  tBTA_HL_MDEP_CFG *p_cfg = &bta_hl_cb.acb[0].sup_feature.mdep[1].mdep_cfg;
  p_cfg->num_of_mdep_data_types = 2;
  p_cfg->data_cfg[0] = {0x1004, 600, 9000, ""};
  p_cfg->data_cfg[1] = {0x1007, 4000, 100, ""};
  p_cfg->data_cfg[2] = {0x1008, 60000, 60000, ""}; /* beyond the count */
  UINT16 rx = 1, tx = 1;
  bta_hl_find_rxtx_apdu_size(0, 1, &rx, &tx);
  EXPECT_EQ(rx, 4000);
  EXPECT_EQ(tx, 9000);
  // Slot 4 has no data types, so both outputs are overwritten with 0 and do not keep the sizes of
  // the call before.
  bta_hl_find_rxtx_apdu_size(0, 4, &rx, &tx);
  EXPECT_EQ(rx, 0);
  EXPECT_EQ(tx, 0);

  tBTA_HL_MCL_CB *p_mcb = &bta_hl_cb.acb[0].mcb[0];
  tBTA_HL_MDL_CB *p = Mdl(0, 0, 0, 1);
  p->local_mdep_id = 1;
  p_mcb->sdp.num_recs = 2;
  // Two endpoints means slots 0 and 1 of this record, which is why endpoint 6 in slot 2 has to be
  // refused below.
  p_mcb->sdp.sdp_rec[1].num_mdeps = 2;
  p_mcb->sdp.sdp_rec[1].mdep_cfg[1].mdep_id = 5;
  p_mcb->sdp.sdp_rec[1].mdep_cfg[1].mdep_role = BTA_HL_MDEP_ROLE_SINK;
  p_mcb->sdp.sdp_rec[1].mdep_cfg[2].mdep_id = 6; /* beyond num_mdeps */
  EXPECT_TRUE(bta_hl_validate_peer_cfg(0, 0, 0, 5, BTA_HL_MDEP_ROLE_SINK, 1));
  EXPECT_FALSE(bta_hl_validate_peer_cfg(0, 0, 0, 5, BTA_HL_MDEP_ROLE_SOURCE, 1));
  EXPECT_FALSE(bta_hl_validate_peer_cfg(0, 0, 0, 6, 0, 1));
  // Same endpoint and role, but searched in record 0, which lists no endpoints. The record index
  // has to be the one picked for this link.
  EXPECT_FALSE(bta_hl_validate_peer_cfg(0, 0, 0, 5, BTA_HL_MDEP_ROLE_SINK, 0));
  p->local_mdep_id = 0;
  // With local endpoint 0 the peer's records are not consulted, so even endpoint 99 in an empty
  // record passes.
  EXPECT_TRUE(bta_hl_validate_peer_cfg(0, 0, 0, 99, 0, 0)) << "echo";

  /* Control PSM: after a search only the PSM found; with no record any, and it is kept. */
  p_mcb->ctrl_psm = 0x1001;
  p_mcb->sdp.sdp_rec[0].ctrl_psm = 0x1001;
  p_mcb->sdp.sdp_rec[1].ctrl_psm = 0x1005;
  EXPECT_TRUE(bta_hl_set_ctrl_psm_for_dch(0, 0, 0, 0x1001));
  // Record 1 does list 0x1005, but the link uses 0x1001, so being listed is not enough to switch.
  EXPECT_FALSE(bta_hl_set_ctrl_psm_for_dch(0, 0, 0, 0x1005));
  UINT8 sdp_idx = 0xEE;
  EXPECT_TRUE(bta_hl_find_sdp_idx_using_ctrl_psm(&p_mcb->sdp, 0x1005, &sdp_idx));
  EXPECT_EQ(sdp_idx, 1);
  // PSM 0 means no particular one and gives the first record.
  EXPECT_TRUE(bta_hl_find_sdp_idx_using_ctrl_psm(&p_mcb->sdp, 0, &sdp_idx));
  EXPECT_EQ(sdp_idx, 0);
  EXPECT_FALSE(bta_hl_find_sdp_idx_using_ctrl_psm(&p_mcb->sdp, 0x1007, &sdp_idx));
  p_mcb->sdp.num_recs = 0;
  EXPECT_TRUE(bta_hl_set_ctrl_psm_for_dch(0, 0, 0, 0x1011));
  EXPECT_EQ(p_mcb->ctrl_psm, 0x1011);
}

// A buffer needs the payload plus 21 bytes: the 8-byte BT_HDR and the offset of 13. A total of
// 4095 still comes from the public pools, 4096 needs the large one and 9472 is its limit. For
// 0xFFFF the total is 65556, which in 16 bits would wrap to 20 and pick a tiny buffer.
TEST_F(HlParamTest, OutgoingBuffers) {
  struct Case {
    UINT16 data_size;
    bool got, large; /* large: a buffer of pool 7 */
  } cases[] = {
      {4095 - 21, true, false},  /* the public pools */
      {4096 - 21, true, true},   /* the large pool */
      {9472 - 21, true, true},   /* fills a large buffer exactly */
      {9472 - 20, false, false}, /* more than a large buffer holds */
      {0xFFFF, false, false},
  };
  for (const Case &c : cases) {
    BT_HDR *p = bta_hl_get_buf(c.data_size);
    ASSERT_EQ(p != nullptr, c.got) << c.data_size;
    if (p == nullptr)
      continue;
    // Length and offset are already set on return, so a caller can copy its payload in directly.
    EXPECT_EQ(p->len, c.data_size);
    EXPECT_EQ(p->offset, 13);
    if (c.large) {
      EXPECT_EQ(GKI_get_buf_size(p), GKI_BUF7_SIZE) << c.data_size;
    } else {
      EXPECT_LT(GKI_get_buf_size(p), GKI_BUF7_SIZE) << c.data_size;
    }
    EXPECT_GE(GKI_get_buf_size(p), c.data_size + 21u);
    /* The whole payload fits: writing its last byte stays inside the buffer. */
    ((UINT8 *)(p + 1))[p->offset + p->len - 1] = 0xA5;
    GKI_freebuf(p);
  }
}

// A link that cannot be found counts as congested, so a sender holds its data back rather than
// sending to a link that is not there.
TEST_F(HlParamTest, CongestionOfUnknownLinksIsReported) {
  Mdl(0, 0, 2, 0x44)->cong = FALSE;
  EXPECT_FALSE(bta_hl_is_cong_on(1, kPeerA, 0x44));
  bta_hl_cb.acb[0].mcb[0].mdl[2].cong = TRUE;
  EXPECT_TRUE(bta_hl_is_cong_on(1, kPeerA, 0x44));
  // The flag is clear again, so TRUE in the next three checks can only come from a failed lookup.
  // Each one changes a single key: application, peer, then MDL id.
  bta_hl_cb.acb[0].mcb[0].mdl[2].cong = FALSE;
  EXPECT_TRUE(bta_hl_is_cong_on(2, kPeerA, 0x44));
  EXPECT_TRUE(bta_hl_is_cong_on(1, kPeerB, 0x44));
  EXPECT_TRUE(bta_hl_is_cong_on(1, kPeerA, 0x45));
}

}  // namespace
