// The health module's two machines under a peer's reports: an enabled module with a
// registered application and an open control link takes, in the input's order, MCAP's reports
// (the peer's creates, reconnects, aborts, deletes, opens, closes, congestion, error responses,
// disconnects and time-outs), received data, call-ins and the application's own requests,
// each run through the event handler. Every data link must belong to a link in use and hold
// only the packets its call-outs account for; the application's answer to a peer's create
// that waits for it reaches MCAP (a data link open with the same MDL id does not take it); no
// APDU longer than its channel's MTU goes to MCAP; a set-up is never taken for a data channel
// the peer deleted; a delete MCAP refuses leaves none pending; and once the application is
// gone every buffer is back in its pool. MCAP refuses a delete as busy while a create of the
// peer waits for its answer, as the real one does; the peer's records can be forgotten, so
// that the next open searches them, and that search is then answered.
// The module names each channel by MCAP's handle (the slot and its generation, which the fake
// MCAP moves on as the real one does, at each channel's opening): requests and call-ins name the
// channel MCAP holds on a slot now, or, on an input bit, one that ended on that slot (its request
// was still on its way when MCAP gave the slot to the next one); such a request reaches neither
// MCAP nor a call-out. A report of MCAP's may find the pools dry
// (an input bit): it is kept and heard, in order, by the settle run; so may a call-in's answer.
#include <cstdint>
#include <cstring>

#include "bta/hl/bta_hl_ci.h"
#include "bta_hl_fakes.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"
#include "sdp_fakes.h"
#include "stack/sdp/sdp_int.h"

namespace {

constexpr UINT8 kMcl = 0x11;
/* The generation (24 bits) of MCAP's channel on each slot now. */
UINT32 g_gen[256];
UINT32 McaHandle(UINT8 slot) {
  return g_gen[slot] << 8 | slot;
}
/* A channel opens on the slot: MCAP gives it the slot's next generation. */
UINT32 McaOpens(UINT8 slot) {
  if (++g_gen[slot] > 0xFFFFFF)
    g_gen[slot] = 1;
  return McaHandle(slot);
}
bool g_answer_due;
size_t g_rsps_before;
bool g_delete_refused;
const BD_ADDR kPeer = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};

void Pump() {
  for (int i = 0; i < 1000; i++) {
    BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
    if (p == nullptr)
      return;
    if (bta_hl_hdl_event(p))
      GKI_freebuf(p);
  }
}

void AppCback(tBTA_HL_EVT, tBTA_HL *) {}
void CtrlCback(tBTA_HL_CTRL_EVT, tBTA_HL_CTRL *) {}

const UINT8 kMcaEvents[] = {MCA_ERROR_RSP_EVT,     MCA_CREATE_IND_EVT,     MCA_CREATE_CFM_EVT,
                            MCA_RECONNECT_IND_EVT, MCA_RECONNECT_CFM_EVT,  MCA_ABORT_IND_EVT,
                            MCA_ABORT_CFM_EVT,     MCA_DELETE_IND_EVT,     MCA_DELETE_CFM_EVT,
                            MCA_CONNECT_IND_EVT,   MCA_DISCONNECT_IND_EVT, MCA_OPEN_IND_EVT,
                            MCA_OPEN_CFM_EVT,      MCA_CLOSE_IND_EVT,      MCA_CLOSE_CFM_EVT,
                            MCA_CONG_CHG_EVT,      MCA_RSP_TOUT_IND_EVT};

void McaReport(zivo::fuzz::Input &in, UINT8 app_handle) {
  UINT8 event = kMcaEvents[in.Byte() % sizeof(kMcaEvents)];
  UINT8 slot = (in.Byte() & 1) ? kMcl : 0x12;
  tMCA_CL mcl = event == MCA_CONNECT_IND_EVT ? McaOpens(slot) : McaHandle(slot);
  tMCA_CTRL d;
  memset(&d, 0, sizeof(d));
  UINT16 mdl_id = (UINT16)(in.Byte() % 6);
  UINT8 a = in.Byte(), b = in.Byte();
  switch (event) {
    case MCA_CONNECT_IND_EVT:
    case MCA_DISCONNECT_IND_EVT:
      bdcpy(d.connect_ind.bd_addr, kPeer);
      d.connect_ind.bd_addr[5] = (UINT8)(kPeer[5] + (a & 1));
      if (event == MCA_CONNECT_IND_EVT)
        d.connect_ind.mtu = 672;
      else
        d.disconnect_ind.reason = (UINT16)(b & 1);
      break;
    case MCA_OPEN_IND_EVT:
    case MCA_OPEN_CFM_EVT:
    case MCA_CLOSE_IND_EVT:
    case MCA_CLOSE_CFM_EVT:
    case MCA_CONG_CHG_EVT:
      d.open_ind.mdl_id = mdl_id;
      d.open_ind.mdl = event == MCA_OPEN_IND_EVT || event == MCA_OPEN_CFM_EVT
                           ? McaOpens((UINT8)(0x40 + a % 4))
                           : McaHandle((UINT8)(0x40 + a % 4));
      d.open_ind.mtu = (UINT16)(b & 1 ? 672 : 0);
      break;
    case MCA_CREATE_IND_EVT:
      d.create_ind.mdl_id = mdl_id;
      d.create_ind.dep_id = (UINT8)(a % 4);
      d.create_ind.cfg = (UINT8)(b % 4);
      break;
    default:
      d.create_cfm.mdl_id = mdl_id;
      d.create_cfm.rsp_code = (UINT8)(a % 3);
      d.create_cfm.cfg = (UINT8)(b % 4);
      break;
  }
  bta_hl_mcap_ctrl_cback(app_handle, mcl, event, &d);
}

void Received(zivo::fuzz::Input &in) {
  tMCA_DL mdl = McaHandle((UINT8)(0x40 + in.Byte() % 4));
  UINT16 len = in.Byte();
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + len));
  if (p == nullptr)
    return;
  p->offset = 8;
  p->len = len;
  memset((UINT8 *)(p + 1) + 8, 0x5A, len);
  bta_hl_mcap_data_cback(mdl, p);
}

bool g_stale;
size_t g_calls_before, g_rsps_before_stale, g_co_before;

/* The link handle of the channel MCAP holds on a slot now; with `stale`, the handle of one
 * that ended on it: another generation, which no channel carries. */
bool Carried(UINT32 link, bool mdl) {
  UINT8 a, m, d;
  return mdl ? bta_hl_find_mdl_idx_using_handle(link, &a, &m, &d)
             : bta_hl_find_mcl_idx_using_handle(link, &a, &m);
}
UINT32 StaleOf(UINT32 link, UINT8 lower, bool mdl) {
  UINT32 v = link != 0 ? link : lower;
  do {
    v += 0x0100;
    if ((v & 0xFFFFFF00) == 0)
      v = 0x0100 | lower;
  } while (Carried(v, mdl));
  return v;
}
UINT32 Mc(UINT8 mcl, bool stale) {
  if (stale) {
    g_stale = true;
    return StaleOf(McaHandle(mcl), mcl, false);
  }
  return McaHandle(mcl);
}
UINT32 Dl(UINT8 mdl, bool stale) {
  if (stale) {
    g_stale = true;
    return StaleOf(McaHandle(mdl), mdl, true);
  }
  return McaHandle(mdl);
}

/* On bit 0x40 the platform answers through the call-ins themselves, on bit 0x20 while the pools
 * are dry: the answer is kept and heard by the settle run. */
void CallIn(zivo::fuzz::Input &in) {
  UINT8 w = in.Byte();
  UINT8 which = w % 4;
  bool stale = (w & 0x80) != 0;
  UINT8 h = in.Byte();
  tBTA_HL_STATUS status = (tBTA_HL_STATUS)(in.Byte() & 1);
  if (w & 0x40) {
    zivo::fake::PoolDrain drain;
    if (w & 0x20)
      drain.Hold();
    if (which == 0)
      bta_hl_ci_get_tx_data(Dl((UINT8)(0x40 + h % 4), stale), status, BTA_HL_CI_GET_TX_DATA_EVT);
    else if (which == 1)
      bta_hl_ci_put_rx_data(Dl((UINT8)(0x40 + h % 4), stale), status, BTA_HL_CI_PUT_RX_DATA_EVT);
    else if (which == 2)
      bta_hl_ci_get_echo_data(Mc((h & 1) ? kMcl : 0x12, stale), status,
                              BTA_HL_CI_GET_ECHO_DATA_EVT);
    else
      bta_hl_ci_put_echo_data(Mc((h & 1) ? kMcl : 0x12, stale), status,
                              BTA_HL_CI_PUT_ECHO_DATA_EVT);
    return;
  }
  if (which < 2) {
    tBTA_HL_CI_GET_PUT_DATA *p = (tBTA_HL_CI_GET_PUT_DATA *)GKI_getbuf(sizeof(*p));
    p->hdr.event = which == 0 ? BTA_HL_CI_GET_TX_DATA_EVT : BTA_HL_CI_PUT_RX_DATA_EVT;
    p->mdl_handle = Dl((UINT8)(0x40 + h % 4), stale);
    p->status = status;
    bta_sys_sendmsg(p);
  } else {
    tBTA_HL_CI_ECHO_DATA *p = (tBTA_HL_CI_ECHO_DATA *)GKI_getbuf(sizeof(*p));
    p->hdr.event = which == 2 ? BTA_HL_CI_GET_ECHO_DATA_EVT : BTA_HL_CI_PUT_ECHO_DATA_EVT;
    p->mcl_handle = Mc((h & 1) ? kMcl : 0x12, stale);
    p->status = status;
    bta_sys_sendmsg(p);
  }
}

/* A create of the peer waits for the application's answer on the link. */
bool PeersCreateWaits() {
  UINT8 app_idx, mcl_idx;
  if (!bta_hl_find_mcl_idx_using_handle(McaHandle(kMcl), &app_idx, &mcl_idx))
    return false;
  for (const tBTA_HL_MDL_CB &dcb : bta_hl_cb.acb[app_idx].mcb[mcl_idx].mdl)
    if (dcb.in_use && dcb.dch_state == BTA_HL_DCH_OPENING_ST &&
        dcb.dch_oper == BTA_HL_DCH_OP_REMOTE_CREATE)
      return true;
  return false;
}

/* Plays the peer's SDP server for the search running, with a record of both health classes
 * and the two endpoints the harness's link knows. */
void ServeSearch(bool fail) {
  uint16_t cid = sdpfake::g.next_cid;
  tL2CAP_APPL_INFO &reg = sdpfake::g.reg;
  if (sdpfake::g.connect_reqs.empty() || reg.pL2CA_ConnectCfm_Cb == nullptr)
    return;
  sdpfake::g.connect_reqs.clear();
  if (fail) {
    reg.pL2CA_ConnectCfm_Cb(cid, L2CAP_CONN_NO_RESOURCES);
  } else {
    reg.pL2CA_ConnectCfm_Cb(cid, 0);
    tL2CAP_CFG_INFO peer = {}, ok = {};
    reg.pL2CA_ConfigInd_Cb(cid, &peer);
    reg.pL2CA_ConfigCfm_Cb(cid, &ok);
    zivo::sdp::Hdp h;
    h.ctrl_psm = 0x1005;
    h.data_psm = 0x1007;
    h.name = "Peer";
    h.classes = {0x1401, 0x1402};
    h.mdeps = {{1, 0x1004, 0, "Src"}, {2, 0x1004, 1, "Snk"}};
    std::vector<zivo::sdp::Record> records = {zivo::sdp::HdpRecord(0x10001, h)};
    for (int i = 0; i < 32 && !sdpfake::g.sent.empty(); i++) {
      zivo::sdp::Bytes req = sdpfake::g.sent.front().second;
      sdpfake::g.sent.erase(sdpfake::g.sent.begin());
      sdpfake::Receive(cid, zivo::sdp::AnswerRequest(records, req));
    }
    if (!sdpfake::g.disconnect_reqs.empty()) {
      sdpfake::g.disconnect_reqs.clear();
      reg.pL2CA_DisconnectCfm_Cb(cid, 0);
    }
  }
  sdpfake::g.next_cid++;
}

void Request(zivo::fuzz::Input &in, UINT8 app_handle) {
  UINT8 w = in.Byte();
  UINT8 which = w % 9;
  bool stale = (w & 0x80) != 0 && which < 8;
  UINT8 a = in.Byte(), b = in.Byte();
  switch (which) {
    case 0: {
      tBTA_HL_DCH_OPEN_PARAM p = {0x1005, (UINT8)(a % 3), (UINT8)(b % 3), (UINT8)(b >> 4 & 3), 0};
      BTA_HlDchOpen(Mc(kMcl, stale), &p);
      break;
    }
    case 1:
      BTA_HlDchClose(Dl((UINT8)(0x40 + a % 4), stale));
      break;
    case 2:
      BTA_HlDchAbort(Mc(kMcl, stale));
      break;
    case 3: {
      tBTA_HL_DCH_ECHO_TEST_PARAM p = {0x1005, a, (UINT8)(b % 3)};
      BTA_HlDchEchoTest(Mc(kMcl, stale), &p);
      break;
    }
    case 4: {
      tBTA_HL_DCH_RECONNECT_PARAM p = {0x1005, (UINT16)(a % 6)};
      BTA_HlDchReconnect(Mc(kMcl, stale), &p);
      break;
    }
    case 5: {
      /* MCAP takes no request of this side while the peer's create waits for its answer. */
      bool busy = PeersCreateWaits();
      hlfake::F().mca_result["MCA_Delete"] = busy ? MCA_BUSY : MCA_SUCCESS;
      UINT8 app_idx, mcl_idx;
      g_delete_refused = !stale && busy &&
                         bta_hl_find_mcl_idx_using_handle(McaHandle(kMcl), &app_idx, &mcl_idx) &&
                         !bta_hl_cb.acb[app_idx].mcb[mcl_idx].delete_mdl.delete_req_pending;
      BTA_HlDeleteMdl(Mc(kMcl, stale), (UINT16)(a % 6));
      break;
    }
    case 6:
      BTA_HlSendData(Dl((UINT8)(0x40 + a % 4), stale), b);
      break;
    case 7: {
      tBTA_HL_DCH_CREATE_RSP_PARAM p = {(UINT8)(a % 3), (UINT16)(b % 6), (UINT8)(a >> 4 & 1),
                                        (UINT8)(b >> 4 & 3)};
      /* A create of the peer waiting for this answer gets it through MCAP. */
      UINT8 app_idx, mcl_idx, mdl_idx;
      g_answer_due =
          !stale && bta_hl_find_mcl_idx_using_handle(McaHandle(kMcl), &app_idx, &mcl_idx) &&
          bta_hl_find_setup_mdl_idx_by_id(app_idx, mcl_idx, p.mdl_id, BTA_HL_SETUP_REMOTE,
                                          &mdl_idx) &&
          bta_hl_cb.acb[app_idx].mcb[mcl_idx].mdl[mdl_idx].dch_oper == BTA_HL_DCH_OP_REMOTE_CREATE;
      g_rsps_before = hlfake::F().mca_rsps.size();
      BTA_HlDchCreateRsp(Mc(kMcl, stale), &p);
      break;
    }
    default:
      if (a == 0x77)
        BTA_HlCchClose(Mc(kMcl, false));
      else if (a == 0x78)
        BTA_HlDeregister(1, app_handle);
      else if (a == 0x79)
        /* The peer's records are forgotten: the next open searches them. */
        for (tBTA_HL_MCL_CB &mcb : bta_hl_cb.acb[0].mcb)
          mcb.sdp.num_recs = 0;
      else if (a == 0x7A)
        ServeSearch(b & 1);
      break;
  }
}

/* Every write MCAP was given fits the MTU of its (non-echo) data link. */
void CheckWrites() {
  for (const hlfake::McaCall &c : hlfake::TakeMca()) {
    if (c.fn != "MCA_WriteReq" || c.args.size() < 2)
      continue;
    UINT8 a, m, d;
    if (!bta_hl_find_mdl_idx_using_handle((tMCA_DL)c.args[0], &a, &m, &d))
      continue;
    const tBTA_HL_MDL_CB &dcb = bta_hl_cb.acb[a].mcb[m].mdl[d];
    if (dcb.local_mdep_id != BTA_HL_ECHO_TEST_MDEP_ID)
      ZIVO_FUZZ_CHECK(c.args[1] <= dcb.mtu);
  }
}

void CheckInvariants() {
  for (const tBTA_HL_APP_CB &acb : bta_hl_cb.acb) {
    for (const tBTA_HL_MCL_CB &mcb : acb.mcb) {
      for (const tBTA_HL_MDL_CB &dcb : mcb.mdl) {
        if (dcb.in_use)
          ZIVO_FUZZ_CHECK(mcb.in_use && acb.in_use);
        ZIVO_FUZZ_CHECK(dcb.rx_q.count <= 8);
        if (dcb.p_rx_pkt != nullptr)
          ZIVO_FUZZ_CHECK(dcb.cout_oper & BTA_HL_CO_PUT_RX_DATA_MASK);
        if (dcb.cout_oper & BTA_HL_CO_PUT_RX_DATA_MASK)
          ZIVO_FUZZ_CHECK(dcb.p_rx_pkt != nullptr);
        if (dcb.p_echo_rx_pkt != nullptr)
          ZIVO_FUZZ_CHECK(dcb.cout_oper & BTA_HL_CO_PUT_ECHO_DATA_MASK);
        /* A peer's delete names stored or open channels, never one in set-up. */
        if (dcb.in_use && dcb.dch_state == BTA_HL_DCH_OPENING_ST)
          ZIVO_FUZZ_CHECK(dcb.dch_oper != BTA_HL_DCH_OP_REMOTE_DELETE);
        if (!dcb.in_use)
          ZIVO_FUZZ_CHECK(dcb.p_tx_pkt == nullptr && dcb.p_rx_pkt == nullptr &&
                          dcb.p_echo_tx_pkt == nullptr && dcb.p_echo_rx_pkt == nullptr &&
                          dcb.rx_q.count == 0);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  hlfake::Reset();
  sdp_init();
  memset(&bta_hl_cb, 0, sizeof(bta_hl_cb));
  memset(g_gen, 0, sizeof(g_gen));
  zivo::fuzz::Input in(data, size);

  tBTA_HL_MDEP_CFG src = {}, snk = {};
  src.mdep_role = BTA_HL_MDEP_ROLE_SOURCE;
  src.num_of_mdep_data_types = 1;
  src.data_cfg[0] = {0x1004, 300, 300, ""};
  snk = src;
  snk.mdep_role = BTA_HL_MDEP_ROLE_SINK;
  hlfake::F().mdeps[1] = {src, snk};
  BTA_HlEnable(CtrlCback);
  tBTA_HL_REG_PARAM reg = {0, 0, "F", nullptr, nullptr};
  BTA_HlRegister(1, &reg, AppCback);
  Pump();
  UINT8 app_idx;
  if (!bta_hl_find_app_idx(1, &app_idx))
    abort();
  UINT8 app_handle = bta_hl_cb.acb[app_idx].app_handle;
  /* The peer's control link, with its record known as if searched. */
  tMCA_CTRL up;
  memset(&up, 0, sizeof(up));
  bdcpy(up.connect_ind.bd_addr, kPeer);
  bta_hl_mcap_ctrl_cback(app_handle, McaOpens(kMcl), MCA_CONNECT_IND_EVT, &up);
  Pump();
  tBTA_HL_MCL_CB *p_mcb = &bta_hl_cb.acb[app_idx].mcb[0];
  p_mcb->sdp.num_recs = 1;
  p_mcb->sdp.sdp_rec[0].ctrl_psm = 0x1005;
  p_mcb->sdp.sdp_rec[0].data_psm = 0x1007;
  p_mcb->sdp.sdp_rec[0].num_mdeps = 2;
  p_mcb->sdp.sdp_rec[0].mdep_cfg[0] = {0x1004, 1, BTA_HL_MDEP_ROLE_SOURCE, ""};
  p_mcb->sdp.sdp_rec[0].mdep_cfg[1] = {0x1004, 2, BTA_HL_MDEP_ROLE_SINK, ""};
  p_mcb->ctrl_psm = 0x1005;
  hlfake::TakeMca();

  while (!in.Empty()) {
    g_answer_due = false;
    g_delete_refused = false;
    g_stale = false;
    g_calls_before = hlfake::F().mca_calls.size();
    g_rsps_before_stale = hlfake::F().mca_rsps.size();
    g_co_before = hlfake::F().co_calls.size();
    UINT8 step = in.Byte();
    switch (step % 4) {
      case 0: {
        /* On the top bit the report finds the pools dry: it is kept, behind any kept before. */
        zivo::fake::PoolDrain drain;
        if (step & 0x80)
          drain.Hold();
        McaReport(in, app_handle);
        break;
      }
      case 1:
        Received(in);
        break;
      case 2:
        CallIn(in);
        break;
      default:
        Request(in, app_handle);
        break;
    }
    Pump();
    /* The settle run hears every report kept, in order. */
    btu_process_pend();
    Pump();
    ZIVO_FUZZ_CHECK(bta_hl_cb.kept.count == 0);
    ZIVO_FUZZ_CHECK(!bta_sys_ci_kept());
    if (g_stale) {
      /* A request or call-in for a channel that ended reaches nobody. */
      ZIVO_FUZZ_CHECK(hlfake::F().mca_calls.size() == g_calls_before);
      ZIVO_FUZZ_CHECK(hlfake::F().mca_rsps.size() == g_rsps_before_stale);
      ZIVO_FUZZ_CHECK(hlfake::F().co_calls.size() == g_co_before);
    }
    if (g_answer_due)
      ZIVO_FUZZ_CHECK(hlfake::F().mca_rsps.size() > g_rsps_before);
    if (g_delete_refused)
      ZIVO_FUZZ_CHECK(!bta_hl_cb.acb[app_idx].mcb[0].delete_mdl.delete_req_pending);
    CheckWrites();
    CheckInvariants();
  }

  /* The application goes: everything it held returns to the pools. */
  for (UINT8 i = 0; i < BTA_HL_NUM_APPS; i++)
    if (bta_hl_cb.acb[i].in_use)
      bta_hl_clean_app(i);
  Pump();
  for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
    if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
      sdpu_release_ccb(&sdp_cb.ccb[i]);
  for (tBTA_HL_APP_CB &acb : bta_hl_cb.acb)
    for (tBTA_HL_MCL_CB &mcb : acb.mcb)
      utl_freebuf((void **)&mcb.p_db);
  ZIVO_FUZZ_CHECK(zivo::fake::Outstanding() == 0);
  zivo::fake::Reset();
  return 0;
}
