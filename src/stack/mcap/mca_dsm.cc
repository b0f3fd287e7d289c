/* The data channels: their state machine (opening, open, closing), sending, receiving and
 * congestion, release, and the user's functions on data channels. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/mcap/mca_int.h"

// Drives each data channel by table lookup: mca_dcb_event finds the row for the current state and
// event, stores the next state, then runs the row's action. Events come from the user's functions
// at the end and from L2CAP by way of the channel's transport entry. Results reach the user
// through mca_ccb_report_event on the owning control channel, and received packets through the
// endpoint's data callback. These values index mca_dcb_action, so both must keep the same order;
// MCA_DCB_IGNORE comes last because it has no function.
enum {
  MCA_DCB_TC_OPEN,
  MCA_DCB_CONG,
  MCA_DCB_FREE_DATA,
  MCA_DCB_DEALLOC,
  MCA_DCB_DO_DISCONN,
  MCA_DCB_SND_DATA,
  MCA_DCB_HDL_DATA,
  MCA_DCB_IGNORE
};

static void mca_dcb_tc_open(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data);
static void mca_dcb_cong(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data);
static void mca_dcb_free_data(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data);
static void mca_dcb_do_disconn(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data);
static void mca_dcb_snd_data(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data);
static void mca_dcb_hdl_data(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data);

typedef void (*tMCA_DCB_ACTION)(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data);
static const tMCA_DCB_ACTION mca_dcb_action[] = {
    mca_dcb_tc_open,    mca_dcb_cong,     mca_dcb_free_data, mca_dcb_dealloc,
    mca_dcb_do_disconn, mca_dcb_snd_data, mca_dcb_hdl_data,
};

/* {action, next state} per event, one table per state from OPENING on. */
static const UINT8 mca_dcb_st_opening[][2] = {
    {MCA_DCB_DO_DISCONN, MCA_DCB_CLOSING_ST}, {MCA_DCB_FREE_DATA, MCA_DCB_OPENING_ST},
    {MCA_DCB_TC_OPEN, MCA_DCB_OPEN_ST},       {MCA_DCB_DEALLOC, MCA_DCB_NULL_ST},
    {MCA_DCB_CONG, MCA_DCB_OPENING_ST},       {MCA_DCB_FREE_DATA, MCA_DCB_OPENING_ST},
};
static const UINT8 mca_dcb_st_open[][2] = {
    {MCA_DCB_DO_DISCONN, MCA_DCB_CLOSING_ST}, {MCA_DCB_SND_DATA, MCA_DCB_OPEN_ST},
    {MCA_DCB_IGNORE, MCA_DCB_OPEN_ST},        {MCA_DCB_DEALLOC, MCA_DCB_NULL_ST},
    {MCA_DCB_CONG, MCA_DCB_OPEN_ST},          {MCA_DCB_HDL_DATA, MCA_DCB_OPEN_ST},
};
// A closing channel waits for L2CAP's close event: a second close request is ignored, and packets
// written or received are freed.
static const UINT8 mca_dcb_st_closing[][2] = {
    {MCA_DCB_IGNORE, MCA_DCB_CLOSING_ST}, {MCA_DCB_FREE_DATA, MCA_DCB_CLOSING_ST},
    {MCA_DCB_TC_OPEN, MCA_DCB_OPEN_ST},   {MCA_DCB_DEALLOC, MCA_DCB_NULL_ST},
    {MCA_DCB_IGNORE, MCA_DCB_CLOSING_ST}, {MCA_DCB_FREE_DATA, MCA_DCB_CLOSING_ST},
};
// A free channel has no table, so the index is state - 1: an open channel (2) uses entry 1,
// mca_dcb_st_open.
static const UINT8 (*const mca_dcb_st_tbl[])[2] = {mca_dcb_st_opening, mca_dcb_st_open,
                                                   mca_dcb_st_closing};

// Ignores a null channel, a free one and an event beyond the tables, so the result of a handle
// lookup can be passed in unchecked. A packet in an ignored event stays with the caller.
void mca_dcb_event(tMCA_DCB *p_dcb, UINT8 event, tMCA_DCB_EVT *p_data) {
  if (p_dcb == NULL || p_dcb->state == MCA_DCB_NULL_ST || event > MCA_DCB_TC_DATA_EVT)
    return;
  MCA_TRACE_EVENT("DCB dcb=%d event=%d state=%d", mca_dcb_to_hdl(p_dcb), event, p_dcb->state);
  const UINT8 *row = mca_dcb_st_tbl[p_dcb->state - 1][event];
  // The new state is stored before the action runs because actions re-enter: mca_dcb_do_disconn
  // may raise the close event itself and must find the channel closing, and mca_dcb_dealloc wipes
  // the slot, state included.
  p_dcb->state = row[1];
  if (row[0] != MCA_DCB_IGNORE)
    mca_dcb_action[row[0]](p_dcb, p_data);
}

static void mca_dcb_tc_open(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data) {
  p_dcb->cong = FALSE;
  mca_ccb_event(p_dcb->p_ccb, MCA_CCB_DL_OPEN_EVT, NULL);
  tMCA_CTRL evt;
  memset(&evt, 0, sizeof(evt));
  evt.open_ind.mdl_id = p_dcb->mdl_id;
  evt.open_ind.mdl = mca_dcb_to_hdl(p_dcb);
  evt.open_ind.mtu = p_data->open.peer_mtu;
  // param is 1 when this side opened the L2CAP channel, which makes the event a confirmation;
  // otherwise it is an indication.
  mca_ccb_report_event(p_dcb->p_ccb, p_data->open.param == 1 ? MCA_OPEN_CFM_EVT : MCA_OPEN_IND_EVT,
                       &evt);
}

static void mca_dcb_cong(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data) {
  p_dcb->cong = p_data->llcong;
  mca_dcb_report_cong(p_dcb);
}

// Reports p_dcb->cong as it stands, so callers set the flag first.
void mca_dcb_report_cong(tMCA_DCB *p_dcb) {
  tMCA_CTRL evt;
  memset(&evt, 0, sizeof(evt));
  evt.cong_chg.mdl_id = p_dcb->mdl_id;
  evt.cong_chg.mdl = mca_dcb_to_hdl(p_dcb);
  evt.cong_chg.cong = p_dcb->cong;
  mca_ccb_report_event(p_dcb->p_ccb, MCA_CONG_CHG_EVT, &evt);
}

// Drops the packet of a write or a reception the state cannot handle. p_pkt and write.p_pkt share
// the start of the union, so one read serves both events.
static void mca_dcb_free_data(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data) {
  if (p_data != NULL && p_data->p_pkt != NULL)
    GKI_freebuf(p_data->p_pkt);
}

void mca_dcb_dealloc(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data) {
  MCA_TRACE_DEBUG("mca_dcb_dealloc");
  mca_free_buf((void **)&p_dcb->p_data);
  // Taken before the slot is wiped: the pending request, the user's event and the transport entry
  // are all matched by this handle.
  tMCA_DL mdl = mca_dcb_to_hdl(p_dcb);
  /* The data channel an agreed request was opening is gone (its L2CAP channel failed or was
   * closed first): the request ends with it, so that either side may ask again. */
  tMCA_CCB *p_ccb = p_dcb->p_ccb;
  if (p_ccb != NULL && p_ccb->status == MCA_CCB_STAT_PENDING && p_ccb->p_tx_req != NULL &&
      p_ccb->p_tx_req->dcb_idx == mdl) {
    mca_free_buf((void **)&p_ccb->p_tx_req);
    p_ccb->status = MCA_CCB_STAT_NORM;
  }
  // Without close data, or with a channel id of 0, the channel ends without telling the user.
  if (p_data != NULL && p_data->close.lcid != 0) {
    tMCA_CTRL evt;
    memset(&evt, 0, sizeof(evt));
    evt.close_cfm.mdl_id = p_dcb->mdl_id;
    evt.close_cfm.mdl = mdl;
    evt.close_cfm.reason = p_data->close.reason;
    mca_ccb_report_event(p_dcb->p_ccb,
                         p_data->close.param == 1 ? MCA_CLOSE_CFM_EVT : MCA_CLOSE_IND_EVT, &evt);
  }
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(p_dcb->lcid);
  // mca_tc_close_ind has already freed the entry on its path; it is still held when L2CAP refused
  // the disconnect request. Comparing cb_idx spares an entry that now serves another channel.
  if (p_tbl != NULL && p_tbl->tcid != MCA_CTRL_TCID && p_tbl->cb_idx == mdl)
    p_tbl->state = MCA_TC_ST_UNUSED;
  // The generation survives the wipe, so that handles to the slot's earlier use can be told from
  // later ones.
  UINT32 gen = p_dcb->gen;
  memset(p_dcb, 0, sizeof(*p_dcb));
  p_dcb->gen = gen;
}

static void mca_dcb_do_disconn(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data) {
  // Once L2CAP takes the request, the slot stays closing until the disconnect confirmation brings
  // the close event.
  if (p_dcb->lcid != 0 && L2CA_DisconnectReq(p_dcb->lcid))
    return;
  /* No L2CAP channel to wait for: the channel ends now, with an event only when it had one. */
  tMCA_DCB_EVT close;
  memset(&close, 0, sizeof(close));
  close.close.param = 1;
  close.close.lcid = p_dcb->lcid;
  mca_dcb_event(p_dcb, MCA_DCB_TC_CLOSE_EVT, &close);
}

/* L2CAP frees a packet it refuses: the user hears of the loss as a failed write. */
static void mca_dcb_snd_data(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data) {
  UINT8 result = L2CA_DataWrite(p_dcb->lcid, p_data->write.p_pkt);
  // The result goes back in the event itself, where MCA_WriteReq reads it after mca_dcb_event
  // returns.
  p_data->write.result = result == L2CAP_DW_FAILED ? MCA_WRITE_FAIL : MCA_SUCCESS;
  // A congested write still counts as success; later writes get MCA_BUSY until a congestion event
  // clears the flag.
  if (result == L2CAP_DW_CONGESTED) {
    p_dcb->cong = TRUE;
    mca_dcb_report_cong(p_dcb);
  }
}

static void mca_dcb_hdl_data(tMCA_DCB *p_dcb, tMCA_DCB_EVT *p_data) {
  // The callback takes over the packet; without one it is freed here.
  if (p_dcb->p_cs != NULL && p_dcb->p_cs->p_data_cback != NULL)
    p_dcb->p_cs->p_data_cback(mca_dcb_to_hdl(p_dcb), p_data->p_pkt);
  else
    GKI_freebuf(p_data->p_pkt);
}

void mca_dcb_close_by_mdl_id(tMCA_CCB *p_ccb, UINT16 mdl_id) {
  MCA_TRACE_DEBUG("mca_dcb_close_by_mdl_id mdl_id=%d", mdl_id);
  tMCA_DCB *p_dcb = mca_ccb_dcbs(p_ccb);
  // An event may wipe its slot at once, but the slots are a fixed array, so the walk can go on.
  for (int i = 0; i < MCA_NUM_MDLS; i++, p_dcb++) {
    if (p_dcb->state == MCA_DCB_NULL_ST)
      continue;
    if (mdl_id == MCA_ALL_MDL_ID) {
      mca_dcb_event(p_dcb, MCA_DCB_API_CLOSE_EVT, NULL);
    } else if (p_dcb->mdl_id == mdl_id) {
      mca_dcb_event(p_dcb, MCA_DCB_API_CLOSE_EVT, NULL);
      break;
    }
  }
}

BOOLEAN mca_dcb_open_l2c(tMCA_CCB *p_ccb, tMCA_DCB *p_dcb) {
  UINT16 lcid = mca_l2c_open_req(p_ccb->peer_addr, p_ccb->data_vpsm, p_dcb->p_chnl_cfg);
  if (lcid == 0)
    return FALSE;
  // Stored first, because mca_tc_tbl_dalloc binds the entry to p_dcb->lcid.
  p_dcb->lcid = lcid;
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_dalloc(p_dcb);
  if (p_tbl == NULL) {
    L2CA_DisconnectReq(lcid);
    // Back to 0, so that MCA_DataChnlCfg accepts another attempt.
    p_dcb->lcid = 0;
    return FALSE;
  }
  // mca_l2c_connect_cfm_cback ignores entries in other states.
  p_tbl->state = MCA_TC_ST_CONN;
  return TRUE;
}

/* ---- the user's functions on data channels ---- */

tMCA_RESULT MCA_DataChnlCfg(tMCA_CL mcl, const tMCA_CHNL_CFG *p_chnl_cfg) {
  MCA_TRACE_API("MCA_DataChnlCfg: %d ", mcl);
  tMCA_CCB *p_ccb = mca_ccb_by_hdl(mcl);
  if (p_ccb == NULL)
    return MCA_BAD_HANDLE;
  tMCA_DCB *p_dcb = NULL;
  if (p_ccb->status == MCA_CCB_STAT_PENDING && p_ccb->p_tx_req != NULL)
    p_dcb = mca_dcb_by_hdl(p_ccb->p_tx_req->dcb_idx);
  // The pending request must name a channel of this control channel that has no L2CAP channel yet,
  // so a second call while it opens is refused.
  if (p_dcb == NULL || p_dcb->p_ccb != p_ccb || p_dcb->lcid != 0) {
    MCA_TRACE_ERROR("The given MCL is not expecting this API:%d", p_ccb->status);
    return MCA_NO_RESOURCES;
  }
  if (p_chnl_cfg == NULL)
    return MCA_BAD_PARAMS;
  // Only the pointer is kept and it is read again during configuration, so the caller's structure
  // must outlive the channel.
  p_dcb->p_chnl_cfg = p_chnl_cfg;
  BTM_SetSecurityLevel(TRUE, "", MCA_SEC_SERVICE_DATA, p_ccb->sec_mask, p_ccb->data_vpsm,
                       MCA_SEC_MX_PROTO, mca_dcb_to_hdl(p_dcb));
  return mca_dcb_open_l2c(p_ccb, p_dcb) ? MCA_SUCCESS : MCA_NO_RESOURCES;
}

tMCA_RESULT MCA_CloseReq(tMCA_DL mdl) {
  MCA_TRACE_API("MCA_CloseReq: %d ", mdl);
  tMCA_DCB *p_dcb = mca_dcb_by_hdl(mdl);
  if (p_dcb == NULL)
    return MCA_BAD_HANDLE;
  // Success means the close was started; a channel that never had an L2CAP channel ends here
  // without an event.
  mca_dcb_event(p_dcb, MCA_DCB_API_CLOSE_EVT, NULL);
  return MCA_SUCCESS;
}

tMCA_RESULT MCA_WriteReq(tMCA_DL mdl, BT_HDR *p_pkt) {
  MCA_TRACE_API("MCA_WriteReq: %d ", mdl);
  tMCA_DCB *p_dcb = mca_dcb_by_hdl(mdl);
  /* Only an open channel carries data: one opening or closing would drop it. */
  if (p_dcb == NULL || p_dcb->state != MCA_DCB_OPEN_ST)
    return MCA_BAD_HANDLE;
  if (p_dcb->cong)
    return MCA_BUSY;
  /* One SDU per packet: the peer takes none longer than its MTU. */
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(p_dcb->lcid);
  // With a peer MTU of 48, a packet of 48 bytes passes and one of 49 is refused. The packet stays
  // with the caller on this and the earlier error returns.
  if (p_tbl != NULL && p_pkt->len > p_tbl->peer_mtu) {
    MCA_TRACE_ERROR("MCA_WriteReq: %d bytes, the peer's MTU is %d", p_pkt->len, p_tbl->peer_mtu);
    return MCA_BAD_PARAMS;
  }
  tMCA_DCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.write.p_pkt = p_pkt;
  evt.write.result = MCA_SUCCESS;
  mca_dcb_event(p_dcb, MCA_DCB_API_WRITE_EVT, &evt);
  return evt.write.result;
}

UINT16 MCA_GetL2CapChannel(tMCA_DL mdl) {
  MCA_TRACE_API("MCA_GetL2CapChannel: %d ", mdl);
  tMCA_DCB *p_dcb = mca_dcb_by_hdl(mdl);
  // 0 stands for an unknown handle as well as for a channel not yet connected.
  return p_dcb != NULL ? p_dcb->lcid : 0;
}
