/* The control-channel machine: one instance per control link (MCL) on its `cch_state`. It
 * searches the peer's health records before opening the MCAP control channel, accepts the
 * control channels peers open, closes them on request, on the peer's disconnect or after a
 * response time-out, and reports each outcome to the application. Runs in the stack task. */
#include "bta/hl/bta_hl_int.h"

/* Actions, in the order of the action array. */
enum {
  // These values index bta_hl_cch_action, so a new action goes before BTA_HL_CCH_IGNORE and at the
  // same position in the array. BTA_HL_CCH_IGNORE stays last because it doubles as the count of
  // real functions and has no entry of its own.
  BTA_HL_CCH_SDP_INIT,
  BTA_HL_CCH_MCA_OPEN,
  BTA_HL_CCH_MCA_CLOSE,
  BTA_HL_CCH_CLOSE_CMPL,
  BTA_HL_CCH_MCA_CONNECT,
  BTA_HL_CCH_MCA_DISCONNECT,
  BTA_HL_CCH_MCA_RSP_TOUT,
  BTA_HL_CCH_MCA_DISC_OPEN,
  BTA_HL_CCH_IGNORE
};

typedef void (*tBTA_HL_CCH_ACTION)(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data);

static const tBTA_HL_CCH_ACTION bta_hl_cch_action[] = {
    bta_hl_cch_sdp_init,     bta_hl_cch_mca_open,      bta_hl_cch_mca_close,
    bta_hl_cch_close_cmpl,   bta_hl_cch_mca_connect,   bta_hl_cch_mca_disconnect,
    bta_hl_cch_mca_rsp_tout, bta_hl_cch_mca_disc_open,
};
// Catches a missing or extra function, but not two entries in swapped order.
static_assert(sizeof(bta_hl_cch_action) / sizeof(bta_hl_cch_action[0]) == BTA_HL_CCH_IGNORE,
              "one function per action");

// The tables are indexed by an event's distance from BTA_HL_CCH_OPEN_EVT, so the row order has to
// follow the numeric order of the events.
#define BTA_HL_CCH_NUM_EVTS (BTA_HL_MCA_RSP_TOUT_IND_EVT - BTA_HL_CCH_OPEN_EVT + 1)

/* {action, next state} per event, one table per state. */
static const UINT8 bta_hl_cch_st_idle[BTA_HL_CCH_NUM_EVTS][2] = {
    /* CCH_OPEN */ {BTA_HL_CCH_SDP_INIT, BTA_HL_CCH_OPENING_ST},
    /* SDP_OK */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_IDLE_ST},
    /* SDP_FAIL */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_IDLE_ST},
    /* MCA_CONNECT_IND */ {BTA_HL_CCH_MCA_CONNECT, BTA_HL_CCH_OPEN_ST},
    /* MCA_DISCONNECT_IND */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_IDLE_ST},
    /* CCH_CLOSE */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_IDLE_ST},
    /* CCH_CLOSE_CMPL */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_IDLE_ST},
    /* MCA_RSP_TOUT_IND */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_IDLE_ST},
};

// SDP_OK stays in OPENING because it merely requests the channel; the connect indication is what
// moves the link to OPEN. A close request goes to CLOSING even if nothing is connected yet, and
// the pending search or connection then finishes it.
static const UINT8 bta_hl_cch_st_opening[BTA_HL_CCH_NUM_EVTS][2] = {
    /* CCH_OPEN */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_OPENING_ST},
    /* SDP_OK */ {BTA_HL_CCH_MCA_OPEN, BTA_HL_CCH_OPENING_ST},
    /* SDP_FAIL */ {BTA_HL_CCH_CLOSE_CMPL, BTA_HL_CCH_IDLE_ST},
    /* MCA_CONNECT_IND */ {BTA_HL_CCH_MCA_CONNECT, BTA_HL_CCH_OPEN_ST},
    /* MCA_DISCONNECT_IND */ {BTA_HL_CCH_MCA_DISCONNECT, BTA_HL_CCH_CLOSING_ST},
    /* CCH_CLOSE */ {BTA_HL_CCH_MCA_CLOSE, BTA_HL_CCH_CLOSING_ST},
    /* CCH_CLOSE_CMPL */ {BTA_HL_CCH_CLOSE_CMPL, BTA_HL_CCH_IDLE_ST},
    /* MCA_RSP_TOUT_IND */ {BTA_HL_CCH_MCA_RSP_TOUT, BTA_HL_CCH_CLOSING_ST},
};

static const UINT8 bta_hl_cch_st_open[BTA_HL_CCH_NUM_EVTS][2] = {
    /* CCH_OPEN */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_OPEN_ST},
    /* SDP_OK */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_OPEN_ST},
    /* SDP_FAIL */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_OPEN_ST},
    /* MCA_CONNECT_IND */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_OPEN_ST},
    /* MCA_DISCONNECT_IND */ {BTA_HL_CCH_MCA_DISCONNECT, BTA_HL_CCH_CLOSING_ST},
    /* CCH_CLOSE */ {BTA_HL_CCH_MCA_CLOSE, BTA_HL_CCH_CLOSING_ST},
    /* CCH_CLOSE_CMPL */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_OPEN_ST},
    /* MCA_RSP_TOUT_IND */ {BTA_HL_CCH_MCA_RSP_TOUT, BTA_HL_CCH_CLOSING_ST},
};

// A search that ends here, found or not, completes the closure, since no channel was requested
// after it. A channel that comes up late is disconnected again instead of being reported as open.
static const UINT8 bta_hl_cch_st_closing[BTA_HL_CCH_NUM_EVTS][2] = {
    /* CCH_OPEN */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_CLOSING_ST},
    /* SDP_OK */ {BTA_HL_CCH_CLOSE_CMPL, BTA_HL_CCH_IDLE_ST},
    /* SDP_FAIL */ {BTA_HL_CCH_CLOSE_CMPL, BTA_HL_CCH_IDLE_ST},
    /* MCA_CONNECT_IND */ {BTA_HL_CCH_MCA_DISC_OPEN, BTA_HL_CCH_CLOSING_ST},
    /* MCA_DISCONNECT_IND */ {BTA_HL_CCH_MCA_DISCONNECT, BTA_HL_CCH_CLOSING_ST},
    /* CCH_CLOSE */ {BTA_HL_CCH_MCA_CLOSE, BTA_HL_CCH_CLOSING_ST},
    /* CCH_CLOSE_CMPL */ {BTA_HL_CCH_CLOSE_CMPL, BTA_HL_CCH_IDLE_ST},
    /* MCA_RSP_TOUT_IND */ {BTA_HL_CCH_IGNORE, BTA_HL_CCH_CLOSING_ST},
};

typedef const UINT8 (*tBTA_HL_CCH_ST_TBL)[2];
// Indexed by cch_state, so the order idle, opening, open, closing must match the state values.
static const tBTA_HL_CCH_ST_TBL bta_hl_cch_st_tbl[] = {bta_hl_cch_st_idle, bta_hl_cch_st_opening,
                                                       bta_hl_cch_st_open, bta_hl_cch_st_closing};

void bta_hl_cch_sm_execute(UINT8 app_idx, UINT8 mcl_idx, UINT16 event, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_CCH_STATE in_state = p_mcb->cch_state;
  // Both table indexes are checked here, before the lookup below uses them.
  if (in_state > BTA_HL_CCH_CLOSING_ST || event < BTA_HL_CCH_OPEN_EVT ||
      event > BTA_HL_MCA_RSP_TOUT_IND_EVT) {
    APPL_TRACE_ERROR("bta_hl_cch_sm_execute: state %d event %d out of range", in_state, event);
    return;
  }
  APPL_TRACE_DEBUG("HDP CCH Event Handler: State 0x%02x [%s], Event [%s]", in_state,
                   bta_hl_cch_state_code(in_state), bta_hl_evt_code(event));

  const UINT8 *row = bta_hl_cch_st_tbl[in_state][event - BTA_HL_CCH_OPEN_EVT];
  // The next state is stored before the action runs because actions raise further events from
  // inside themselves. If a search cannot start from IDLE, the nested SDP_FAIL must already find
  // OPENING, whose row at offset 2 completes the failed open; the IDLE row would ignore it and the
  // requester would hear nothing.
  p_mcb->cch_state = row[1];
  if (row[0] != BTA_HL_CCH_IGNORE)
    bta_hl_cch_action[row[0]](app_idx, mcl_idx, p_data);
  else
    bta_hl_discard_data(event, p_data);

  // The state is read again rather than taken from the row: nested events may have moved it on,
  // and a completed closure has zeroed the link, which is the idle state.
  if (p_mcb->cch_state != in_state)
    APPL_TRACE_DEBUG("HL CCH State Change: [%s] -> [%s] after [%s]",
                     bta_hl_cch_state_code(in_state), bta_hl_cch_state_code(p_mcb->cch_state),
                     bta_hl_evt_code(event));
}

// Starts the search and returns with the link in OPENING; the result comes back later as SDP_OK or
// SDP_FAIL. If a search is already marked on this link, its mark is left alone and the open fails.
void bta_hl_cch_sdp_init(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  APPL_TRACE_DEBUG("bta_hl_cch_init_sdp");
  if (p_mcb->sdp_oper == BTA_HL_SDP_OP_NONE) {
    p_mcb->sdp_oper = BTA_HL_SDP_OP_CCH_INIT;
    p_mcb->app_id = p_data->api_cch_open.app_id;
    if (bta_hl_init_sdp(p_mcb->sdp_oper, app_idx, mcl_idx, BTA_HL_NO_MDL_IDX) == BTA_HL_STATUS_OK)
      return;
    // No search is running, so the mark has to go: bta_hl_clean_mcl_cb would otherwise keep the
    // database and marks for a search whose end never comes.
    p_mcb->sdp_oper = BTA_HL_SDP_OP_NONE;
  } else {
    APPL_TRACE_ERROR("SDP in use");
  }
  bta_hl_cch_sm_execute(app_idx, mcl_idx, BTA_HL_CCH_SDP_FAIL_EVT, p_data);
}

// Takes both PSMs from the record that matches the requested control PSM. On success the link
// waits in OPENING for the connect indication; with no matching record, or a refused request, it
// completes at once as a failed open.
void bta_hl_cch_mca_open(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  UINT8 sdp_idx;
  if (bta_hl_find_sdp_idx_using_ctrl_psm(&p_mcb->sdp, p_mcb->req_ctrl_psm, &sdp_idx)) {
    p_mcb->ctrl_psm = p_mcb->sdp.sdp_rec[sdp_idx].ctrl_psm;
    p_mcb->data_psm = p_mcb->sdp.sdp_rec[sdp_idx].data_psm;
    if (MCA_ConnectReq(p_acb->app_handle, p_mcb->bd_addr, p_mcb->ctrl_psm, p_mcb->sec_mask) ==
        MCA_SUCCESS)
      return;
  }
  bta_hl_cch_sm_execute(app_idx, mcl_idx, BTA_HL_CCH_CLOSE_CMPL_EVT, p_data);
}

void bta_hl_cch_mca_close(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  APPL_TRACE_DEBUG("bta_hl_cch_mca_close mcl_handle=%d", p_mcb->mcl_handle);
  // The link is already in CLOSING, where the search's SDP_OK or SDP_FAIL completes the closure.
  if (p_mcb->sdp_oper == BTA_HL_SDP_OP_CCH_INIT) {
    p_mcb->close_pending = TRUE;
    APPL_TRACE_DEBUG(
        "can not stop the CCH setup becasue SDP is in progress so wait until it is done");
    return;
  }
  if (p_mcb->mcl_handle != 0) {
    // An accepted request finishes through the disconnect indication. A refused one brings no such
    // indication, so completion is raised here.
    if (MCA_DisconnectReq(p_mcb->mcl_handle) != MCA_SUCCESS)
      bta_hl_cch_sm_execute(app_idx, mcl_idx, BTA_HL_CCH_CLOSE_CMPL_EVT, p_data);
    return;
  }
  p_mcb->close_pending = TRUE;
  APPL_TRACE_DEBUG(
      "No valid mcl_handle to stop the CCH setup now so wait until CCH is up then close it");
}

// The handle must be stored before bta_hl_cch_mca_close is called. With a zero handle that
// function would go back to waiting for a channel that is already up.
void bta_hl_cch_mca_disc_open(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  APPL_TRACE_DEBUG("bta_hl_cch_mca_disc_open mcl_handle=0x%x close_pending=%d",
                   p_data->mca_evt.mcl_handle, p_mcb->close_pending);
  p_mcb->close_pending = FALSE;
  p_mcb->mcl_handle = p_data->mca_evt.mcl_handle;
  bta_hl_cch_mca_close(app_idx, mcl_idx, p_data);
}

void bta_hl_cch_mca_connect(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL evt_data;
  tBTA_HL_EVT event;
  BOOLEAN send_event = TRUE;

  APPL_TRACE_DEBUG("bta_hl_cch_mca_connect mcl_handle=%d ", p_data->mca_evt.mcl_handle);
  p_mcb->mcl_handle = p_data->mca_evt.mcl_handle;
  bdcpy(p_mcb->bd_addr, p_data->mca_evt.mca_data.connect_ind.bd_addr);
  p_mcb->cch_mtu = p_data->mca_evt.mca_data.connect_ind.mtu;
  bta_sys_conn_open(BTA_ID_HL, p_acb->app_id, p_mcb->bd_addr);

  // A local open is confirmed to the requester's app_id kept in the link, which can differ from
  // the application's own because slot 0 also serves further clients. Other operations connect
  // without a report.
  switch (p_mcb->cch_oper) {
    case BTA_HL_CCH_OP_LOCAL_OPEN:
      bta_hl_build_cch_open_cfm(&evt_data, p_mcb->app_id, p_acb->app_handle, p_mcb->mcl_handle,
                                p_mcb->bd_addr, BTA_HL_STATUS_OK);
      event = BTA_HL_CCH_OPEN_CFM_EVT;
      break;
    case BTA_HL_CCH_OP_REMOTE_OPEN:
      bta_hl_build_cch_open_ind(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, p_mcb->bd_addr);
      event = BTA_HL_CCH_OPEN_IND_EVT;
      break;
    default:
      send_event = FALSE;
      event = 0;
      break;
  }
  // Cleared before the callback, so that a later closure is not mistaken for a failed open.
  p_mcb->cch_oper = BTA_HL_CCH_OP_NONE;
  if (send_event && p_acb->p_cback != NULL)
    p_acb->p_cback(event, &evt_data);
}

// Ends the data links first, then the control link. Data links see a completed close if this side
// asked for the closure, or a close indication if it did not.
void bta_hl_cch_mca_disconnect(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  p_mcb->intentional_close = p_data->mca_evt.mca_data.disconnect_ind.reason == 0;
  for (UINT8 i = 0; i < BTA_HL_NUM_MDLS_PER_MCL; i++) {
    tBTA_HL_MDL_CB *p_dcb = &p_mcb->mdl[i];
    if (!p_dcb->in_use || p_dcb->dch_state == BTA_HL_DCH_IDLE_ST)
      continue;
    bta_hl_dch_sm_execute(app_idx, mcl_idx, i,
                          p_mcb->cch_oper == BTA_HL_CCH_OP_LOCAL_CLOSE ? BTA_HL_DCH_CLOSE_CMPL_EVT
                                                                       : BTA_HL_MCA_CLOSE_IND_EVT,
                          p_data);
  }
  // Must follow the loop, because completion clears the link together with its data links.
  bta_hl_cch_sm_execute(app_idx, mcl_idx, BTA_HL_CCH_CLOSE_CMPL_EVT, p_data);
}

void bta_hl_cch_mca_rsp_tout(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  // Makes bta_hl_check_cch_close finish a data channel still being set up with a close completion
  // instead of an abort. That check returns at once unless cch_oper is already
  // BTA_HL_CCH_OP_LOCAL_CLOSE.
  p_mcb->rsp_tout = TRUE;
  bta_hl_check_cch_close(app_idx, mcl_idx, p_data, TRUE);
}

// Common end of failed opens and of closures from either side; cch_oper decides which event the
// application gets.
void bta_hl_cch_close_cmpl(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL evt_data;
  tBTA_HL_EVT event = 0;
  BOOLEAN send_evt = TRUE;

  bta_sys_conn_close(BTA_ID_HL, p_acb->app_id, p_mcb->bd_addr);
  // bta_hl_check_deregistration forces a close on a link that is still opening. The application is
  // still owed an answer to its open, so it gets an open confirmation with a failure status, not a
  // close confirmation.
  if (p_mcb->cch_oper == BTA_HL_CCH_OP_LOCAL_CLOSE && p_mcb->force_close_local_cch_opening) {
    p_mcb->cch_oper = BTA_HL_CCH_OP_LOCAL_OPEN;
    APPL_TRACE_DEBUG("change cch_oper from BTA_HL_CCH_OP_LOCAL_CLOSE to BTA_HL_CCH_OP_LOCAL_OPEN");
  }
  switch (p_mcb->cch_oper) {
    case BTA_HL_CCH_OP_LOCAL_OPEN:
      bta_hl_build_cch_open_cfm(&evt_data, p_mcb->app_id, p_acb->app_handle, p_mcb->mcl_handle,
                                p_mcb->bd_addr, BTA_HL_STATUS_FAIL);
      event = BTA_HL_CCH_OPEN_CFM_EVT;
      break;
    case BTA_HL_CCH_OP_LOCAL_CLOSE:
      bta_hl_build_cch_close_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, BTA_HL_STATUS_OK);
      event = BTA_HL_CCH_CLOSE_CFM_EVT;
      break;
    case BTA_HL_CCH_OP_REMOTE_CLOSE:
      bta_hl_build_cch_close_ind(&evt_data, p_acb->app_handle, p_mcb->mcl_handle,
                                 p_mcb->intentional_close);
      event = BTA_HL_CCH_CLOSE_IND_EVT;
      break;
    default:
      send_evt = FALSE;
      break;
  }

  // The event is built above because this call zeroes the handle and address it carries. The
  // callback then runs with the link already released.
  bta_hl_clean_mcl_cb(app_idx, mcl_idx);
  if (send_evt && p_acb->p_cback != NULL)
    p_acb->p_cback(event, &evt_data);
  // Comes last because it may move on to the next link or, with none left, clear the whole
  // application block, including the p_cback used just above.
  bta_hl_check_deregistration(app_idx, p_data);
}
