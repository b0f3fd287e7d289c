/* The data-channel machine: one instance per data link (MDL) on its `dch_state`. It creates
 * data channels on a peer's endpoint, answers the peer's create and reconnect requests,
 * reconnects stored configurations, aborts set-ups, closes channels, moves application data
 * both ways through the call-outs and runs the echo test in both roles. Runs in the stack
 * task; packets handed to MCAP are MCAP's from then on. */
#include <string.h>

#include "bta/hl/bta_hl_co.h"
#include "bta/hl/bta_hl_int.h"
#include "gki/gki.h"

/* Received packets held behind the one lent to the receive call-out. */
#define BTA_HL_MAX_RX_QUEUED 8

// Each number is an index into the function table below and the first half of a state-table row.
// An event enters bta_hl_dch_sm_execute, which picks the row for the slot's state, stores the next
// state and calls the action. Actions raise follow-up events through the same function, and the
// ways a channel can end meet in bta_hl_dch_close_cmpl, which reports the outcome and cleans the
// slot. The order here must equal the order of the function table. BTA_HL_DCH_IGNORE stays last:
// it has no function, and its value is the number of real actions, 27.
enum {
  BTA_HL_DCH_MCA_CREATE,
  BTA_HL_DCH_MCA_CREATE_CFM,
  BTA_HL_DCH_MCA_CREATE_IND,
  BTA_HL_DCH_MCA_OPEN_CFM,
  BTA_HL_DCH_MCA_OPEN_IND,
  BTA_HL_DCH_MCA_CLOSE,
  BTA_HL_DCH_MCA_CLOSE_CFM,
  BTA_HL_DCH_MCA_CLOSE_IND,
  BTA_HL_DCH_CLOSE_CMPL,
  BTA_HL_DCH_MCA_RCV_DATA,
  BTA_HL_DCH_SDP_INIT,
  BTA_HL_DCH_MCA_RECONNECT,
  BTA_HL_DCH_MCA_RECONNECT_IND,
  BTA_HL_DCH_MCA_RECONNECT_CFM,
  BTA_HL_DCH_CLOSE_ECHO_TEST,
  BTA_HL_DCH_CREATE_RSP,
  BTA_HL_DCH_MCA_ABORT,
  BTA_HL_DCH_MCA_ABORT_IND,
  BTA_HL_DCH_MCA_ABORT_CFM,
  BTA_HL_DCH_MCA_CONG_CHANGE,
  BTA_HL_DCH_SDP_FAIL,
  BTA_HL_DCH_SEND_DATA,
  BTA_HL_DCH_CI_GET_TX_DATA,
  BTA_HL_DCH_CI_PUT_RX_DATA,
  BTA_HL_DCH_CI_GET_ECHO_DATA,
  BTA_HL_DCH_ECHO_TEST,
  BTA_HL_DCH_CI_PUT_ECHO_DATA,
  BTA_HL_DCH_IGNORE
};

// Actions get indices rather than pointers and look up the application, link and channel records
// themselves. p_data is the message behind the event and is passed on unchanged when one action
// raises another event, so its union member may belong to the first event, not to the current one.
typedef void (*tBTA_HL_DCH_ACTION)(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx,
                                   tBTA_HL_DATA *p_data);

// Indexed directly by the action number, so a function placed out of step with the enum would
// silently run for the wrong event.
static const tBTA_HL_DCH_ACTION bta_hl_dch_action[] = {
    bta_hl_dch_mca_create,        bta_hl_dch_mca_create_cfm,    bta_hl_dch_mca_create_ind,
    bta_hl_dch_mca_open_cfm,      bta_hl_dch_mca_open_ind,      bta_hl_dch_mca_close,
    bta_hl_dch_mca_close_cfm,     bta_hl_dch_mca_close_ind,     bta_hl_dch_close_cmpl,
    bta_hl_dch_mca_rcv_data,      bta_hl_dch_sdp_init,          bta_hl_dch_mca_reconnect,
    bta_hl_dch_mca_reconnect_ind, bta_hl_dch_mca_reconnect_cfm, bta_hl_dch_close_echo_test,
    bta_hl_dch_create_rsp,        bta_hl_dch_mca_abort,         bta_hl_dch_mca_abort_ind,
    bta_hl_dch_mca_abort_cfm,     bta_hl_dch_mca_cong_change,   bta_hl_dch_sdp_fail,
    bta_hl_dch_send_data,         bta_hl_dch_ci_get_tx_data,    bta_hl_dch_ci_put_rx_data,
    bta_hl_dch_ci_get_echo_data,  bta_hl_dch_echo_test,         bta_hl_dch_ci_put_echo_data,
};
// Catches an action added to the enum but not to the table, or the reverse. It compares only the
// counts, so two swapped entries still compile.
static_assert(sizeof(bta_hl_dch_action) / sizeof(bta_hl_dch_action[0]) == BTA_HL_DCH_IGNORE,
              "one function per action");

// Both ends are counted, hence the + 1. The event numbers from the first to the last must be
// contiguous and in row order, because a row is found by subtraction alone. An array with too few
// rows would be zero-filled, and a zero row means BTA_HL_DCH_MCA_CREATE with state 0, not ignore.
#define BTA_HL_DCH_NUM_EVTS (BTA_HL_CI_PUT_ECHO_DATA_EVT - BTA_HL_DCH_SDP_INIT_EVT + 1)
// Short names that keep the rows readable. They are undefined again after the last table so that
// they cannot leak into the code below.
#define I BTA_HL_DCH_IGNORE
#define ST_IDLE BTA_HL_DCH_IDLE_ST
#define ST_OPENING BTA_HL_DCH_OPENING_ST
#define ST_OPEN BTA_HL_DCH_OPEN_ST
#define ST_CLOSING BTA_HL_DCH_CLOSING_ST

/* {action, next state} per event, one table per state; rows in event order from
 * BTA_HL_DCH_SDP_INIT_EVT. */
static const UINT8 bta_hl_dch_st_idle[BTA_HL_DCH_NUM_EVTS][2] = {
    /* DCH_SDP_INIT */ {BTA_HL_DCH_SDP_INIT, ST_OPENING},
    /* DCH_OPEN */ {BTA_HL_DCH_MCA_CREATE, ST_OPENING},
    /* MCA_CREATE_IND */ {BTA_HL_DCH_MCA_CREATE_IND, ST_OPENING},
    /* MCA_CREATE_CFM */ {I, ST_IDLE},
    /* MCA_OPEN_IND */ {I, ST_IDLE},
    /* MCA_OPEN_CFM */ {I, ST_IDLE},
    /* DCH_CLOSE */ {I, ST_IDLE},
    /* MCA_CLOSE_IND */ {I, ST_IDLE},
    /* MCA_CLOSE_CFM */ {I, ST_IDLE},
    /* API_SEND_DATA */ {I, ST_IDLE},
    /* MCA_RCV_DATA */ {I, ST_IDLE},
    /* DCH_CLOSE_CMPL */ {I, ST_IDLE},
    /* DCH_RECONNECT */ {BTA_HL_DCH_MCA_RECONNECT, ST_OPENING},
    /* DCH_SDP_FAIL */ {I, ST_IDLE},
    /* MCA_RECONNECT_IND */ {BTA_HL_DCH_MCA_RECONNECT_IND, ST_OPENING},
    /* MCA_RECONNECT_CFM */ {I, ST_IDLE},
    /* DCH_CLOSE_ECHO_TEST */ {I, ST_IDLE},
    /* API_DCH_CREATE_RSP */ {I, ST_IDLE},
    /* DCH_ABORT */ {I, ST_IDLE},
    /* MCA_ABORT_IND */ {I, ST_IDLE},
    /* MCA_ABORT_CFM */ {I, ST_IDLE},
    /* MCA_CONG_CHG */ {I, ST_IDLE},
    /* CI_GET_TX_DATA */ {I, ST_IDLE},
    /* CI_PUT_RX_DATA */ {I, ST_IDLE},
    /* CI_GET_ECHO_DATA */ {I, ST_IDLE},
    /* DCH_ECHO_TEST */ {BTA_HL_DCH_ECHO_TEST, ST_OPENING},
    /* CI_PUT_ECHO_DATA */ {I, ST_IDLE},
};

// Set-up in progress, for either side's create or reconnect and for the echo test's data fetch.
// The machine stays here through the search, the request and its confirmation, until MCAP reports
// the channel open or the set-up ends with DCH_CLOSE_CMPL. Aborts are acted on in this state
// alone.
static const UINT8 bta_hl_dch_st_opening[BTA_HL_DCH_NUM_EVTS][2] = {
    /* DCH_SDP_INIT */ {BTA_HL_DCH_SDP_INIT, ST_OPENING},
    /* DCH_OPEN */ {BTA_HL_DCH_MCA_CREATE, ST_OPENING},
    /* MCA_CREATE_IND */ {I, ST_OPENING},
    /* MCA_CREATE_CFM */ {BTA_HL_DCH_MCA_CREATE_CFM, ST_OPENING},
    /* MCA_OPEN_IND */ {BTA_HL_DCH_MCA_OPEN_IND, ST_OPEN},
    /* MCA_OPEN_CFM */ {BTA_HL_DCH_MCA_OPEN_CFM, ST_OPEN},
    /* DCH_CLOSE */ {I, ST_OPENING},
    /* MCA_CLOSE_IND */ {BTA_HL_DCH_MCA_CLOSE_IND, ST_CLOSING},
    /* MCA_CLOSE_CFM */ {BTA_HL_DCH_MCA_CLOSE_CFM, ST_CLOSING},
    /* API_SEND_DATA */ {I, ST_OPEN},
    /* MCA_RCV_DATA */ {I, ST_OPEN},
    /* DCH_CLOSE_CMPL */ {BTA_HL_DCH_CLOSE_CMPL, ST_IDLE},
    /* DCH_RECONNECT */ {BTA_HL_DCH_MCA_RECONNECT, ST_OPENING},
    /* DCH_SDP_FAIL */ {BTA_HL_DCH_SDP_FAIL, ST_CLOSING},
    /* MCA_RECONNECT_IND */ {I, ST_IDLE},
    /* MCA_RECONNECT_CFM */ {BTA_HL_DCH_MCA_RECONNECT_CFM, ST_OPENING},
    /* DCH_CLOSE_ECHO_TEST */ {I, ST_OPENING},
    /* API_DCH_CREATE_RSP */ {BTA_HL_DCH_CREATE_RSP, ST_OPENING},
    /* DCH_ABORT */ {BTA_HL_DCH_MCA_ABORT, ST_OPENING},
    /* MCA_ABORT_IND */ {BTA_HL_DCH_MCA_ABORT_IND, ST_OPENING},
    /* MCA_ABORT_CFM */ {BTA_HL_DCH_MCA_ABORT_CFM, ST_OPENING},
    /* MCA_CONG_CHG */ {I, ST_OPENING},
    /* CI_GET_TX_DATA */ {I, ST_OPENING},
    /* CI_PUT_RX_DATA */ {I, ST_OPENING},
    /* CI_GET_ECHO_DATA */ {BTA_HL_DCH_CI_GET_ECHO_DATA, ST_OPENING},
    /* DCH_ECHO_TEST */ {BTA_HL_DCH_ECHO_TEST, ST_OPENING},
    /* CI_PUT_ECHO_DATA */ {I, ST_OPENING},
};

// The channel carries data. Set-up and abort events are ignored here, and an end, whether local,
// from the peer or from the echo test, leads to CLOSING first and reaches IDLE only through
// DCH_CLOSE_CMPL.
static const UINT8 bta_hl_dch_st_open[BTA_HL_DCH_NUM_EVTS][2] = {
    /* DCH_SDP_INIT */ {I, ST_OPEN},
    /* DCH_OPEN */ {I, ST_OPEN},
    /* MCA_CREATE_IND */ {I, ST_OPEN},
    /* MCA_CREATE_CFM */ {I, ST_OPEN},
    /* MCA_OPEN_IND */ {I, ST_OPEN},
    /* MCA_OPEN_CFM */ {I, ST_OPEN},
    /* DCH_CLOSE */ {BTA_HL_DCH_MCA_CLOSE, ST_CLOSING},
    /* MCA_CLOSE_IND */ {BTA_HL_DCH_MCA_CLOSE_IND, ST_CLOSING},
    /* MCA_CLOSE_CFM */ {BTA_HL_DCH_MCA_CLOSE_CFM, ST_CLOSING},
    /* API_SEND_DATA */ {BTA_HL_DCH_SEND_DATA, ST_OPEN},
    /* MCA_RCV_DATA */ {BTA_HL_DCH_MCA_RCV_DATA, ST_OPEN},
    /* DCH_CLOSE_CMPL */ {BTA_HL_DCH_CLOSE_CMPL, ST_IDLE},
    /* DCH_RECONNECT */ {I, ST_OPEN},
    /* DCH_SDP_FAIL */ {I, ST_OPEN},
    /* MCA_RECONNECT_IND */ {I, ST_OPEN},
    /* MCA_RECONNECT_CFM */ {I, ST_OPEN},
    /* DCH_CLOSE_ECHO_TEST */ {BTA_HL_DCH_CLOSE_ECHO_TEST, ST_CLOSING},
    /* API_DCH_CREATE_RSP */ {I, ST_OPEN},
    /* DCH_ABORT */ {I, ST_OPEN},
    /* MCA_ABORT_IND */ {I, ST_OPEN},
    /* MCA_ABORT_CFM */ {I, ST_OPEN},
    /* MCA_CONG_CHG */ {BTA_HL_DCH_MCA_CONG_CHANGE, ST_OPEN},
    /* CI_GET_TX_DATA */ {BTA_HL_DCH_CI_GET_TX_DATA, ST_OPEN},
    /* CI_PUT_RX_DATA */ {BTA_HL_DCH_CI_PUT_RX_DATA, ST_OPEN},
    /* CI_GET_ECHO_DATA */ {BTA_HL_DCH_CI_GET_ECHO_DATA, ST_OPEN},
    /* DCH_ECHO_TEST */ {I, ST_OPEN},
    /* CI_PUT_ECHO_DATA */ {BTA_HL_DCH_CI_PUT_ECHO_DATA, ST_OPEN},
};

// New data is ignored, but the call-ins are still taken, because a close may be waiting for them.
// DCH_CLOSE is accepted here as well: bta_hl_dch_resume_close raises it again in this state once
// the last call-out is answered, and without that row a held-back close would never go on.
static const UINT8 bta_hl_dch_st_closing[BTA_HL_DCH_NUM_EVTS][2] = {
    /* DCH_SDP_INIT */ {I, ST_CLOSING},
    /* DCH_OPEN */ {I, ST_CLOSING},
    /* MCA_CREATE_IND */ {I, ST_CLOSING},
    /* MCA_CREATE_CFM */ {I, ST_CLOSING},
    /* MCA_OPEN_IND */ {I, ST_CLOSING},
    /* MCA_OPEN_CFM */ {I, ST_CLOSING},
    /* DCH_CLOSE */ {BTA_HL_DCH_MCA_CLOSE, ST_CLOSING},
    /* MCA_CLOSE_IND */ {I, ST_CLOSING},
    /* MCA_CLOSE_CFM */ {BTA_HL_DCH_MCA_CLOSE_CFM, ST_CLOSING},
    /* API_SEND_DATA */ {I, ST_CLOSING},
    /* MCA_RCV_DATA */ {I, ST_CLOSING},
    /* DCH_CLOSE_CMPL */ {BTA_HL_DCH_CLOSE_CMPL, ST_IDLE},
    /* DCH_RECONNECT */ {I, ST_CLOSING},
    /* DCH_SDP_FAIL */ {I, ST_CLOSING},
    /* MCA_RECONNECT_IND */ {I, ST_CLOSING},
    /* MCA_RECONNECT_CFM */ {I, ST_CLOSING},
    /* DCH_CLOSE_ECHO_TEST */ {I, ST_CLOSING},
    /* API_DCH_CREATE_RSP */ {I, ST_CLOSING},
    /* DCH_ABORT */ {I, ST_CLOSING},
    /* MCA_ABORT_IND */ {I, ST_CLOSING},
    /* MCA_ABORT_CFM */ {I, ST_CLOSING},
    /* MCA_CONG_CHG */ {I, ST_CLOSING},
    /* CI_GET_TX_DATA */ {BTA_HL_DCH_CI_GET_TX_DATA, ST_CLOSING},
    /* CI_PUT_RX_DATA */ {BTA_HL_DCH_CI_PUT_RX_DATA, ST_CLOSING},
    /* CI_GET_ECHO_DATA */ {BTA_HL_DCH_CI_GET_ECHO_DATA, ST_CLOSING},
    /* DCH_ECHO_TEST */ {I, ST_CLOSING},
    /* CI_PUT_ECHO_DATA */ {BTA_HL_DCH_CI_PUT_ECHO_DATA, ST_CLOSING},
};

#undef I
#undef ST_IDLE
#undef ST_OPENING
#undef ST_OPEN
#undef ST_CLOSING

// Points at the first {action, next state} pair of a table, so that indexing it by an event offset
// yields one row of two bytes.
typedef const UINT8 (*tBTA_HL_DCH_ST_TBL)[2];
// Indexed by dch_state, so the order must follow the values of the state constants. Index 0 is the
// idle table, which is why a slot cleared with memset is an idle slot.
static const tBTA_HL_DCH_ST_TBL bta_hl_dch_st_tbl[] = {bta_hl_dch_st_idle, bta_hl_dch_st_opening,
                                                       bta_hl_dch_st_open, bta_hl_dch_st_closing};

// Runs one event on one channel. It is re-entered from inside actions: a failing
// bta_hl_dch_mca_create, for instance, raises DCH_CLOSE_CMPL before the outer call has returned.
// Code that follows such a nested call must expect the slot to be clean already.
void bta_hl_dch_sm_execute(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, UINT16 event,
                           tBTA_HL_DATA *p_data) {
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  tBTA_HL_DCH_STATE in_state = p_dcb->dch_state;
  // Both values index arrays, so they are checked first. The state check relies on CLOSING being
  // the highest state value, and the event check on the two events that also bound the row count.
  if (in_state > BTA_HL_DCH_CLOSING_ST || event < BTA_HL_DCH_SDP_INIT_EVT ||
      event > BTA_HL_CI_PUT_ECHO_DATA_EVT) {
    APPL_TRACE_ERROR("bta_hl_dch_sm_execute: state %d event %d out of range", in_state, event);
    bta_hl_discard_data(event, p_data);
    return;
  }
  APPL_TRACE_DEBUG("HDP DCH Event Handler: State 0x%02x [%s], Event [%s]", in_state,
                   bta_hl_dch_state_code(in_state), bta_hl_evt_code(event));

  // The first event gives offset 0 and so the first row; the API_SEND_DATA row, tenth in each
  // table, is reached with offset 9.
  const UINT8 *row = bta_hl_dch_st_tbl[in_state][event - BTA_HL_DCH_SDP_INIT_EVT];
  // The next state is stored before the action runs, since the action may raise further events
  // that must be judged in the new state. An idle slot whose create fails at once shows it:
  // DCH_OPEN sets OPENING, the action raises DCH_CLOSE_CMPL, and OPENING takes that to IDLE.
  // Stored afterwards, the nested event would meet the idle table and be ignored, and the slot
  // would then be stuck in OPENING.
  p_dcb->dch_state = row[1];
  if (row[0] != BTA_HL_DCH_IGNORE)
    bta_hl_dch_action[row[0]](app_idx, mcl_idx, mdl_idx, p_data);
  else
    bta_hl_discard_data(event, p_data);

  // Compares with the state as it is now, after any nested events, so the trace can show a change
  // that several events made together, or show none when they led back to the starting state.
  if (p_dcb->dch_state != in_state)
    APPL_TRACE_DEBUG("HL DCH State Change: [%s] -> [%s] after [%s]",
                     bta_hl_dch_state_code(in_state), bta_hl_dch_state_code(p_dcb->dch_state),
                     bta_hl_evt_code(event));
}

/* ---- helpers ---- */

static void bta_hl_dch_report(UINT8 app_idx, tBTA_HL_EVT event, tBTA_HL *p_evt) {
  // The callback is optional: without one the event is dropped. It is called directly, so p_evt
  // may live on the caller's stack and is valid only until the callback returns.
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  if (p_acb->p_cback != NULL)
    p_acb->p_cback(event, p_evt);
}

static void bta_hl_dch_close_complete(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx,
                                      tBTA_HL_DATA *p_data) {
  // Ends a channel through the machine instead of calling the action directly, so that the state
  // returns to IDLE along with the cleaning. In IDLE the event is ignored, so ending a slot that
  // has already ended does nothing.
  bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_CLOSE_CMPL_EVT, p_data);
}

static UINT8 *bta_hl_payload(BT_HDR *p_buf) {
  // The data starts offset bytes after the end of the BT_HDR, not after its start: with an offset
  // of 20, it is the 21st byte behind the header. The gap leaves room for lower layers to put
  // their headers in front.
  return (UINT8 *)(p_buf + 1) + p_buf->offset;
}

/* Hands *pp_pkt to MCAP. It is cleared once MCAP took it, also when L2CAP then refused and
 * dropped it (a failed write); otherwise it stays the caller's. */
static tMCA_RESULT bta_hl_mca_write(tMCA_DL mdl, BT_HDR **pp_pkt) {
  tMCA_RESULT result = MCA_WriteReq(mdl, *pp_pkt);
  // Results such as MCA_BUSY leave the pointer set, and the caller then has to free the packet or
  // lose it. Clearing it in the two cases here keeps the caller's cleanup from freeing a buffer it
  // no longer owns.
  if (result == MCA_SUCCESS || result == MCA_WRITE_FAIL)
    *pp_pkt = NULL;
  return result;
}

/* A close held back while call-outs were in flight goes on once the last call-in is in: a
 * channel the peer has already closed completes, any other is closed now. */
static void bta_hl_dch_resume_close(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx,
                                    tBTA_HL_DATA *p_data) {
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  // Each call-in clears its own bit in cout_oper before coming here. With a send and a receive
  // both in flight, the first answer finds the other bit still set and returns, and the second one
  // goes on.
  if (!p_dcb->close_pending || p_dcb->cout_oper != 0)
    return;
  // With the peer's close already recorded there is nothing left to request from MCAP. In the
  // other branch close_pending stays set for now, and bta_hl_dch_mca_close clears it when it runs.
  if (p_dcb->dch_oper == BTA_HL_DCH_OP_REMOTE_CLOSE) {
    p_dcb->close_pending = FALSE;
    bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
  } else {
    bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_CLOSE_EVT, p_data);
  }
}

/* ---- set-up ---- */

void bta_hl_dch_sdp_init(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  // One SDP search runs per link, and sdp_oper is its lock. Noting the channel in sdp_mdl_idx lets
  // bta_hl_dch_mca_abort tell whether the search under way is for the channel being aborted.
  if (p_mcb->sdp_oper == BTA_HL_SDP_OP_NONE) {
    p_mcb->sdp_mdl_idx = mdl_idx;
    p_mcb->sdp_oper = p_dcb->dch_oper == BTA_HL_DCH_OP_LOCAL_OPEN
                          ? BTA_HL_SDP_OP_DCH_OPEN_INIT
                          : BTA_HL_SDP_OP_DCH_RECONNECT_INIT;
    // On success the slot simply stays in OPENING until the search brings the next event.
    if (bta_hl_init_sdp(p_mcb->sdp_oper, app_idx, mcl_idx, mdl_idx) == BTA_HL_STATUS_OK)
      return;
    APPL_TRACE_ERROR("SDP INIT failed");
    // The lock is released only where this call took it. When another channel holds it, its value
    // is left alone, and this channel alone fails.
    p_mcb->sdp_oper = BTA_HL_SDP_OP_NONE;
  } else {
    APPL_TRACE_ERROR("SDP in use");
  }
  bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_SDP_FAIL_EVT, p_data);
}

void bta_hl_dch_sdp_fail(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  // The table has already set CLOSING, and this leads on to IDLE. dch_oper is still the open or
  // reconnect that wanted the search, so the application hears of it as a failed confirmation.
  bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
}

void bta_hl_dch_mca_create(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  UINT8 sdp_idx;
  // The peer may publish several records. The one whose control PSM is that of the existing link
  // is used, and the peer's endpoint is checked against that same record before the request goes
  // out.
  if (bta_hl_find_sdp_idx_using_ctrl_psm(&p_mcb->sdp, p_mcb->ctrl_psm, &sdp_idx) &&
      bta_hl_validate_peer_cfg(app_idx, mcl_idx, mdl_idx, p_dcb->peer_mdep_id,
                               p_dcb->peer_mdep_role, sdp_idx)) {
    p_mcb->data_psm = p_mcb->sdp.sdp_rec[sdp_idx].data_psm;
    // No channel configuration is given yet (NULL), because it depends on the peer's answer:
    // bta_hl_dch_mca_create_cfm supplies it through MCA_DataChnlCfg, and only then can the data
    // channel be opened.
    tMCA_RESULT result = MCA_CreateMdl(p_mcb->mcl_handle, p_dcb->local_mdep_id, p_mcb->data_psm,
                                       p_dcb->mdl_id, p_dcb->peer_mdep_id, p_dcb->local_cfg, NULL);
    if (result == MCA_SUCCESS)
      return;
    APPL_TRACE_ERROR("MCA_CreateMdl FAIL mca_result=%d", result);
  } else {
    APPL_TRACE_ERROR("MCA Create- SDP idx or peer MDEP cfg not found");
  }
  // Both failures end here. With dch_oper at LOCAL_OPEN and no abort noted, the application gets
  // an open confirmation with BTA_HL_STATUS_FAIL.
  bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
}

void bta_hl_dch_mca_create_cfm(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  const tMCA_CREATE_CFM *p_cfm = &p_data->mca_evt.mca_data.create_cfm;

  // An abort that found nothing to abort at MCAP was left pending and is carried out now. This
  // comes before the response code is looked at, and the confirmation itself is not used further.
  if (p_dcb->abort_oper & BTA_HL_ABORT_PENDING_MASK) {
    p_dcb->abort_oper &= (UINT8)~BTA_HL_ABORT_PENDING_MASK;
    bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_ABORT_EVT, p_data);
    return;
  }
  if (p_dcb->dch_oper != BTA_HL_DCH_OP_LOCAL_OPEN)
    return;
  // The peer refused, so it holds no set-up that would need an abort, and the slot can end
  // straight away.
  if (p_cfm->rsp_code != MCA_RSP_SUCCESS) {
    APPL_TRACE_ERROR("MCA Create- failed");
    bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
    return;
  }
  // The peer's choice of configuration is checked first, since the channel settings used for the
  // data channel are derived afterwards.
  if (bta_hl_validate_cfg(app_idx, mcl_idx, mdl_idx, p_cfm->cfg)) {
    bta_hl_set_dch_chan_cfg(app_idx, mcl_idx, mdl_idx, p_data);
    if (MCA_DataChnlCfg(p_mcb->mcl_handle, &p_dcb->chnl_cfg) == MCA_SUCCESS) {
      // Records how far the echo test got: should the set-up end now, bta_hl_dch_close_cmpl turns
      // this value into a failed echo confirmation.
      if (p_dcb->local_mdep_id == BTA_HL_ECHO_TEST_MDEP_ID)
        p_dcb->echo_oper = BTA_HL_ECHO_OP_CREATE_DONE;
      return;
    }
    APPL_TRACE_ERROR("Unable to create data channel");
  }
  // The peer accepted the create but this side cannot go on, so MCAP is told to abort before the
  // slot is released. Otherwise the peer would go on waiting for a data channel.
  MCA_Abort(p_mcb->mcl_handle);
  bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
}

// Answers a peer's create in one of three ways. An unknown endpoint is refused at once, an
// ordinary endpoint is put to the application and answered later by bta_hl_dch_create_rsp, and the
// echo endpoint is decided here without asking the application.
void bta_hl_dch_mca_create_ind(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  const tMCA_CREATE_IND *p_ind = &p_data->mca_evt.mca_data.create_ind;
  UINT8 mdep_cfg_idx, cfg_rsp = 0;
  UINT8 rsp_code = MCA_RSP_SUCCESS;
  BOOLEAN echo_accepted = FALSE;

  if (!bta_hl_find_mdep_cfg_idx(app_idx, p_ind->dep_id, &mdep_cfg_idx)) {
    rsp_code = MCA_RSP_BAD_MDEP;
  } else if (p_ind->dep_id != BTA_HL_ECHO_TEST_MDEP_ID) {
    p_dcb->in_use = TRUE;
    p_dcb->local_mdep_id = p_ind->dep_id;
    p_dcb->local_mdep_cfg_idx = mdep_cfg_idx;
    // Marks a request that still waits for the application. bta_hl_dch_create_rsp accepts an
    // answer only in this condition, and an end in it is not reported.
    p_dcb->dch_oper = BTA_HL_DCH_OP_REMOTE_CREATE;
    // This side's configuration stays unknown until the application's answer names it.
    p_dcb->local_cfg = BTA_HL_DCH_CFG_UNKNOWN;
    p_dcb->remote_cfg = p_ind->cfg;
    p_dcb->mdl_id = p_ind->mdl_id;
    p_dcb->mdl_cfg_idx_included = FALSE;
    bta_hl_find_rxtx_apdu_size(app_idx, mdep_cfg_idx, &p_dcb->max_rx_apdu_size,
                               &p_dcb->max_tx_apdu_size);
    tBTA_HL evt_data;
    evt_data.dch_create_ind.mcl_handle = p_mcb->mcl_handle;
    evt_data.dch_create_ind.app_handle = p_acb->app_handle;
    evt_data.dch_create_ind.local_mdep_id = p_dcb->local_mdep_id;
    evt_data.dch_create_ind.mdl_id = p_dcb->mdl_id;
    evt_data.dch_create_ind.cfg = p_dcb->remote_cfg;
    bdcpy(evt_data.dch_create_ind.bd_addr, p_mcb->bd_addr);
    bta_hl_dch_report(app_idx, BTA_HL_DCH_CREATE_IND_EVT, &evt_data);
    // No response has gone to the peer yet. Falling through would answer the request before the
    // application has decided.
    return;
  } else if (!bta_hl_find_echo_cfg_rsp(app_idx, mcl_idx, mdep_cfg_idx, p_ind->cfg, &cfg_rsp)) {
    rsp_code = MCA_RSP_CFG_REJ;
  } else {
    p_dcb->in_use = TRUE;
    p_dcb->dch_oper = BTA_HL_DCH_OP_REMOTE_OPEN;
    p_dcb->local_mdep_id = BTA_HL_ECHO_TEST_MDEP_ID;
    p_dcb->local_mdep_cfg_idx = mdep_cfg_idx;
    p_dcb->local_cfg = cfg_rsp;
    p_dcb->remote_cfg = p_ind->cfg;
    p_dcb->mdl_id = p_ind->mdl_id;
    p_dcb->mdl_cfg_idx_included = FALSE;
    p_dcb->max_rx_apdu_size = p_acb->sup_feature.echo_cfg.max_rx_apdu_size;
    p_dcb->max_tx_apdu_size = p_acb->sup_feature.echo_cfg.max_tx_apdu_size;
    // Must follow the fields set above and come before the response, which carries the resulting
    // chnl_cfg to MCAP.
    bta_hl_set_dch_chan_cfg(app_idx, mcl_idx, mdl_idx, p_data);
    echo_accepted = TRUE;
  }

  // Clearing the record also puts dch_state back to 0, the idle table, undoing the OPENING that
  // the machine set before this action.
  if (rsp_code != MCA_RSP_SUCCESS) {
    /* Nothing of a refused request stays in the slot. */
    memset(p_dcb, 0, sizeof(*p_dcb));
  }
  // The endpoint and channel ids come from the indication because the slot may just have been
  // wiped.
  if (MCA_CreateMdlRsp(p_mcb->mcl_handle, p_ind->dep_id, p_ind->mdl_id, p_dcb->local_cfg, rsp_code,
                       &p_dcb->chnl_cfg) != MCA_SUCCESS) {
    // in_use tells the two cases apart: a refused request has no slot left to end, while an
    // accepted echo request must give its slot back when the response could not be sent.
    if (p_dcb->in_use)
      bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
    return;
  }
  // The link counts as under echo test only once the acceptance has gone out.
  // bta_hl_dch_close_cmpl clears the flag again when the echo channel ends.
  if (echo_accepted) {
    p_mcb->echo_test = TRUE;
    p_dcb->echo_oper = BTA_HL_ECHO_OP_PEER_CREATED;
  }
}

void bta_hl_dch_create_rsp(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  const tBTA_HL_API_DCH_CREATE_RSP *p_rsp = &p_data->api_dch_create_rsp;
  // Refusal is the default, so any answer other than BTA_HL_DCH_CREATE_RSP_SUCCESS turns the
  // peer's request down.
  UINT8 mca_rsp_code = MCA_RSP_CFG_REJ;

  // Stops a second answer, or one that comes after the request has ended, from reaching MCAP.
  if (p_dcb->dch_oper != BTA_HL_DCH_OP_REMOTE_CREATE) {
    APPL_TRACE_ERROR("bta_hl_dch_create_rsp: no create of the peer awaits an answer");
    return;
  }
  if (p_rsp->rsp_code == BTA_HL_DCH_CREATE_RSP_SUCCESS) {
    p_dcb->dch_oper = BTA_HL_DCH_OP_REMOTE_OPEN;
    p_dcb->local_cfg = p_rsp->cfg_rsp;
    bta_hl_set_dch_chan_cfg(app_idx, mcl_idx, mdl_idx, p_data);
    mca_rsp_code = MCA_RSP_SUCCESS;
  }
  // The slot ends on a refusal even when the response was sent, and the two failures differ in
  // what is reported. A refusal leaves dch_oper at REMOTE_CREATE and is silent. An acceptance that
  // could not be sent has REMOTE_OPEN with mdl_handle 0, which bta_hl_dch_close_cmpl reports as an
  // abort indication.
  if (MCA_CreateMdlRsp(p_mcb->mcl_handle, p_dcb->local_mdep_id, p_dcb->mdl_id, p_dcb->local_cfg,
                       mca_rsp_code, &p_dcb->chnl_cfg) != MCA_SUCCESS ||
      mca_rsp_code != MCA_RSP_SUCCESS) {
    /* A refused create ends here: the slot is free again, with nothing to report. */
    bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
  }
}

/* Fills the open indication or confirmation record of a channel MCAP reports open, and
 * decides its mode and whether it is the link's first reliable channel. */
static void bta_hl_dch_opened(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx,
                              const tMCA_DL_OPEN *p_open, BOOLEAN decide_first,
                              tBTA_HL_DCH_MODE *p_mode) {
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  p_dcb->mdl_handle = p_open->mdl;
  p_dcb->mtu = p_open->mtu;
  // The mode follows from the L2CAP settings agreed during set-up: enhanced retransmission means
  // reliable, anything else counts as streaming.
  if (p_dcb->chnl_cfg.fcr_opt.mode == L2CAP_FCR_ERTM_MODE) {
    *p_mode = BTA_HL_DCH_MODE_RELIABLE;
    if (decide_first && !bta_hl_is_the_first_reliable_existed(app_idx, mcl_idx))
      p_dcb->is_the_first_reliable = TRUE;
  } else {
    *p_mode = BTA_HL_DCH_MODE_STREAMING;
  }
}

/* After a reconnect: the channel must match the stored configuration, else it is closed with
 * nothing reported. TRUE when it matches. */
static BOOLEAN bta_hl_dch_reconnect_matches(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx) {
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  if (bta_hl_validate_chan_cfg(app_idx, mcl_idx, mdl_idx))
    return TRUE;
  // With the operation recorded, the later close confirmation is recognised by
  // bta_hl_dch_mca_close_cfm and completes the slot. Both callers have set dch_oper to NONE
  // before, so a refused request leaves it there.
  if (MCA_CloseReq(p_dcb->mdl_handle) != MCA_SUCCESS)
    APPL_TRACE_ERROR("Unabel to close DCH for reconnect cfg mismatch");
  else
    p_dcb->dch_oper = BTA_HL_DCH_OP_CLOSE_CFG_MISMATCH;
  return FALSE;
}

void bta_hl_dch_mca_open_ind(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  tBTA_HL_DCH_OPER oper = p_dcb->dch_oper;
  tBTA_HL_DCH_MODE mode;
  tBTA_HL_EVT event = 0;
  BOOLEAN send_event = FALSE;

  // Only a set-up started by the peer can end in this indication. Channels opened from this side
  // are confirmed through bta_hl_dch_mca_open_cfm.
  if (oper != BTA_HL_DCH_OP_REMOTE_OPEN && oper != BTA_HL_DCH_OP_REMOTE_RECONNECT)
    return;
  bta_hl_dch_opened(app_idx, mcl_idx, mdl_idx, &p_data->mca_evt.mca_data.open_ind, TRUE, &mode);
  tBTA_HL evt_data;
  tBTA_HL_DCH_OPEN_IND *p_ind = &evt_data.dch_open_ind;
  p_ind->mdl_handle = p_dcb->mdl_handle;
  p_ind->mcl_handle = p_mcb->mcl_handle;
  p_ind->app_handle = p_acb->app_handle;
  p_ind->local_mdep_id = p_dcb->local_mdep_id;
  p_ind->mdl_id = p_dcb->mdl_id;
  p_ind->dch_mode = mode;
  p_ind->first_reliable = p_dcb->is_the_first_reliable;
  p_ind->mtu = p_dcb->mtu;
  // The set-up is over, so no operation may stay recorded. bta_hl_dch_mca_close_ind keeps
  // REMOTE_OPEN and REMOTE_RECONNECT when it finds them, and a later close by the peer would then
  // be taken for a set-up that ended.
  p_dcb->dch_oper = BTA_HL_DCH_OP_NONE;

  if (oper == BTA_HL_DCH_OP_REMOTE_OPEN) {
    // Only a new channel takes its mode from what was negotiated. A reconnected one keeps the mode
    // that bta_hl_dch_mca_reconnect_ind copied from the stored configuration.
    p_dcb->dch_mode = mode;
    // The peer runs an echo test: its channel is neither stored nor reported, and what arrives on
    // it is sent back.
    if (p_dcb->local_mdep_id == BTA_HL_ECHO_TEST_MDEP_ID) {
      p_dcb->echo_oper = BTA_HL_ECHO_OP_LOOP_BACK;
    } else {
      event = BTA_HL_DCH_OPEN_IND_EVT;
      send_event = TRUE;
    }
  } else if (bta_hl_dch_reconnect_matches(app_idx, mcl_idx, mdl_idx)) {
    event = BTA_HL_DCH_RECONNECT_IND_EVT;
    send_event = TRUE;
  }
  if (send_event) {
    // The configuration is saved before the application hears of the channel, so it is already in
    // place if the callback acts on it.
    bta_hl_save_mdl_cfg(app_idx, mcl_idx, mdl_idx);
    bta_hl_dch_report(app_idx, event, &evt_data);
  }
}

void bta_hl_dch_mca_open_cfm(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  tBTA_HL_DCH_OPER oper = p_dcb->dch_oper;
  tBTA_HL_DCH_MODE mode;
  tBTA_HL_EVT event = 0;
  BOOLEAN send_event = FALSE;

  if (oper != BTA_HL_DCH_OP_LOCAL_OPEN && oper != BTA_HL_DCH_OP_LOCAL_RECONNECT) {
    APPL_TRACE_ERROR("Error dch oper =%d", oper);
    return;
  }
  // An echo channel is short-lived and must not be counted as the link's first reliable channel,
  // so the decision is skipped for it.
  bta_hl_dch_opened(app_idx, mcl_idx, mdl_idx, &p_data->mca_evt.mca_data.open_cfm,
                    p_dcb->local_mdep_id != BTA_HL_ECHO_TEST_MDEP_ID, &mode);
  tBTA_HL evt_data;
  bta_hl_build_dch_open_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, p_dcb->mdl_handle,
                            p_dcb->local_mdep_id, p_dcb->mdl_id, mode, p_dcb->is_the_first_reliable,
                            p_dcb->mtu, BTA_HL_STATUS_OK);
  p_dcb->dch_oper = BTA_HL_DCH_OP_NONE;

  if (oper == BTA_HL_DCH_OP_LOCAL_OPEN) {
    p_dcb->dch_mode = mode;
    if (p_dcb->local_mdep_id == BTA_HL_ECHO_TEST_MDEP_ID) {
      // Set before the write, because a failed write is judged by it. CLOSE_ECHO_TEST is accepted
      // since the machine is already in OPEN; bta_hl_dch_close_echo_test leaves dch_oper at NONE
      // for AWAIT_REPLY, and bta_hl_dch_close_cmpl then confirms the echo test with
      // BTA_HL_STATUS_FAIL.
      p_dcb->echo_oper = BTA_HL_ECHO_OP_AWAIT_REPLY;
      if (p_dcb->p_echo_tx_pkt == NULL ||
          bta_hl_mca_write(p_dcb->mdl_handle, &p_dcb->p_echo_tx_pkt) != MCA_SUCCESS)
        bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_CLOSE_ECHO_TEST_EVT, p_data);
    } else {
      event = BTA_HL_DCH_OPEN_CFM_EVT;
      send_event = TRUE;
    }
  } else if (bta_hl_dch_reconnect_matches(app_idx, mcl_idx, mdl_idx)) {
    event = BTA_HL_DCH_RECONNECT_CFM_EVT;
    send_event = TRUE;
  }
  if (send_event) {
    bta_hl_save_mdl_cfg(app_idx, mcl_idx, mdl_idx);
    bta_hl_dch_report(app_idx, event, &evt_data);
  }
}

void bta_hl_dch_mca_reconnect(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  UINT8 sdp_idx;
  // The data PSM is taken afresh from the peer's record, as the stored channel is known to the
  // peer only by its id. A missing record and a refused request both end the slot, which confirms
  // the reconnect as failed.
  if (bta_hl_find_sdp_idx_using_ctrl_psm(&p_mcb->sdp, p_mcb->ctrl_psm, &sdp_idx)) {
    p_mcb->data_psm = p_mcb->sdp.sdp_rec[sdp_idx].data_psm;
    if (MCA_ReconnectMdl(p_mcb->mcl_handle, p_dcb->local_mdep_id, p_mcb->data_psm, p_dcb->mdl_id,
                         NULL) == MCA_SUCCESS)
      return;
  }
  bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
}

void bta_hl_dch_mca_reconnect_ind(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx,
                                  tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  UINT16 mdl_id = p_data->mca_evt.mca_data.reconnect_ind.mdl_id;
  UINT8 mdl_cfg_idx, in_use_mdl_idx, mdep_cfg_idx;
  UINT8 rsp_code = MCA_RSP_BAD_MDL;

  APPL_TRACE_DEBUG("bta_hl_dch_mca_reconnect_ind mdl_id=%d", mdl_id);
  // The order matters: the third test reads the stored entry whose index the first one finds. A
  // channel can come back only if its configuration is stored, no slot of the link uses the id
  // already, and its local endpoint still exists.
  if (bta_hl_find_mdl_cfg_idx(app_idx, mcl_idx, mdl_id, &mdl_cfg_idx) &&
      !bta_hl_find_mdl_idx(app_idx, mcl_idx, mdl_id, &in_use_mdl_idx) &&
      bta_hl_find_mdep_cfg_idx(app_idx, p_acb->mdl_cfg[mdl_cfg_idx].local_mdep_id, &mdep_cfg_idx)) {
    const tBTA_HL_MDL_CFG *p_cfg = &p_acb->mdl_cfg[mdl_cfg_idx];
    p_dcb->in_use = TRUE;
    p_dcb->mdl_id = mdl_id;
    p_dcb->local_cfg = BTA_HL_DCH_CFG_UNKNOWN;
    p_dcb->peer_mdep_id = 0xFF;
    p_dcb->local_mdep_id = p_cfg->local_mdep_id;
    p_dcb->dch_mode = p_cfg->dch_mode;
    p_dcb->local_mdep_cfg_idx = mdep_cfg_idx;
    // Ties the slot to the stored entry it came from, in contrast to a newly created channel,
    // which has none at this point.
    p_dcb->mdl_cfg_idx_included = TRUE;
    p_dcb->mdl_cfg_idx = mdl_cfg_idx;
    p_dcb->dch_oper = BTA_HL_DCH_OP_REMOTE_RECONNECT;
    p_dcb->sec_mask = BTA_HL_DEFAULT_SEC_MASK;
    bta_hl_find_rxtx_apdu_size(app_idx, mdep_cfg_idx, &p_dcb->max_rx_apdu_size,
                               &p_dcb->max_tx_apdu_size);
    bta_hl_set_dch_chan_cfg(app_idx, mcl_idx, mdl_idx, p_data);
    rsp_code = MCA_RSP_SUCCESS;
  } else {
    // As with a refused create, the slot goes back to all zeros and with that to the idle table,
    // and in_use below is then FALSE.
    memset(p_dcb, 0, sizeof(*p_dcb));
  }
  if (MCA_ReconnectMdlRsp(p_mcb->mcl_handle, p_dcb->local_mdep_id, mdl_id, rsp_code,
                          &p_dcb->chnl_cfg) != MCA_SUCCESS) {
    // The peer could not be answered, so the exchange is aborted at MCAP. An accepted slot ends
    // without a report, since REMOTE_RECONNECT is silent in bta_hl_dch_close_cmpl and the
    // application has not heard of this request.
    MCA_Abort(p_mcb->mcl_handle);
    if (p_dcb->in_use)
      bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
  }
}

void bta_hl_dch_mca_reconnect_cfm(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx,
                                  tBTA_HL_DATA *p_data) {
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  // The same deferred abort as in bta_hl_dch_mca_create_cfm: now that MCAP has an exchange under
  // way, it can be aborted.
  if (p_dcb->abort_oper & BTA_HL_ABORT_PENDING_MASK) {
    p_dcb->abort_oper &= (UINT8)~BTA_HL_ABORT_PENDING_MASK;
    bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_ABORT_EVT, p_data);
    return;
  }
  if (p_dcb->dch_oper != BTA_HL_DCH_OP_LOCAL_RECONNECT)
    return;
  if (p_data->mca_evt.mca_data.reconnect_cfm.rsp_code == MCA_RSP_SUCCESS) {
    bta_hl_set_dch_chan_cfg(app_idx, mcl_idx, mdl_idx, p_data);
    if (MCA_DataChnlCfg(p_mcb->mcl_handle, &p_dcb->chnl_cfg) == MCA_SUCCESS)
      return;
    // Needed only when the peer accepted and the channel could not be configured here. After a
    // refusal by the peer the slot just ends.
    MCA_Abort(p_mcb->mcl_handle);
  }
  bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
}

/* ---- abort ---- */

void bta_hl_dch_mca_abort(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);

  APPL_TRACE_DEBUG("bta_hl_dch_mca_abort abort_oper=0x%x", p_dcb->abort_oper);
  // During this channel's own SDP search, or while the platform still fills the echo packet, MCAP
  // has nothing to abort. The abort is only noted: bta_hl_dch_ci_get_echo_data looks at abort_oper
  // when the fetch is answered. A search for another channel of the link does not hold the abort
  // back.
  if (((p_mcb->sdp_oper == BTA_HL_SDP_OP_DCH_OPEN_INIT ||
        p_mcb->sdp_oper == BTA_HL_SDP_OP_DCH_RECONNECT_INIT) &&
       p_mcb->sdp_mdl_idx == mdl_idx) ||
      p_dcb->echo_oper == BTA_HL_ECHO_OP_FETCH_DATA) {
    p_dcb->abort_oper |= BTA_HL_ABORT_PENDING_MASK;
    return;
  }
  // The abort is tried now, so it no longer counts as pending. It is marked again below if MCAP
  // has nothing to abort yet.
  p_dcb->abort_oper &= (UINT8)~BTA_HL_ABORT_PENDING_MASK;
  tMCA_RESULT result = MCA_Abort(p_mcb->mcl_handle);
  // The slot stays in OPENING. The peer's answer comes as an abort confirmation, which ends it.
  if (result == MCA_SUCCESS)
    return;
  if (result == MCA_NO_RESOURCES) {
    /* Nothing of this side is at MCAP yet: the create or reconnect confirmation aborts. */
    p_dcb->abort_oper |= BTA_HL_ABORT_PENDING_MASK;
    return;
  }
  // MCAP refused for another reason. The application is told only if it asked for the abort
  // itself.
  if (p_dcb->abort_oper & BTA_HL_ABORT_LOCAL_MASK) {
    /* The set-up goes on: a later end of it is not this abort's. */
    p_dcb->abort_oper &= (UINT8)~BTA_HL_ABORT_LOCAL_MASK;
    tBTA_HL evt_data;
    bta_hl_build_abort_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, BTA_HL_STATUS_FAIL);
    bta_hl_dch_report(app_idx, BTA_HL_DCH_ABORT_CFM_EVT, &evt_data);
  }
  bta_hl_check_cch_close(app_idx, mcl_idx, p_data, FALSE);
}

void bta_hl_dch_mca_abort_ind(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  // The mark has to be set before the slot ends: it makes bta_hl_dch_close_cmpl report an abort by
  // the peer instead of a failed open. If a local abort is noted as well, that one takes
  // precedence there.
  BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx)->abort_oper |= BTA_HL_ABORT_REMOTE_MASK;
  bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
}

void bta_hl_dch_mca_abort_cfm(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  if (p_dcb->abort_oper == 0) {
    APPL_TRACE_ERROR("Not expecting Abort CFM ");
    return;
  }
  // Success ends the set-up, and the confirmation to the application comes from
  // bta_hl_dch_close_cmpl. Otherwise the channel goes on being set up, so only the local request
  // is cleared and reported as failed.
  if (p_data->mca_evt.mca_data.abort_cfm.rsp_code == MCA_RSP_SUCCESS) {
    bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
  } else if (p_dcb->abort_oper & BTA_HL_ABORT_LOCAL_MASK) {
    p_dcb->abort_oper &= (UINT8)~BTA_HL_ABORT_LOCAL_MASK;
    tBTA_HL evt_data;
    bta_hl_build_abort_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, BTA_HL_STATUS_FAIL);
    bta_hl_dch_report(app_idx, BTA_HL_DCH_ABORT_CFM_EVT, &evt_data);
  }
}

/* ---- closing ---- */

void bta_hl_dch_mca_close(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  // The platform still holds a pointer into one of the channel's packets, so the close waits. The
  // state is already CLOSING, which stops new data, and the last call-in raises DCH_CLOSE again
  // through bta_hl_dch_resume_close.
  if (p_dcb->cout_oper != 0) {
    p_dcb->close_pending = TRUE;
    return;
  }
  p_dcb->close_pending = FALSE;
  if (MCA_CloseReq(p_dcb->mdl_handle) == MCA_SUCCESS) {
    p_dcb->dch_oper = BTA_HL_DCH_OP_LOCAL_CLOSE;
  } else if (p_mcb->cch_close_dch_oper != BTA_HL_CCH_CLOSE_DCH_CLOSE) {
    tBTA_HL evt_data;
    bta_hl_build_dch_close_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, p_dcb->mdl_handle,
                               BTA_HL_STATUS_FAIL);
    bta_hl_dch_report(app_idx, BTA_HL_DCH_CLOSE_CFM_EVT, &evt_data);
  }
}

void bta_hl_dch_mca_close_ind(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  APPL_TRACE_DEBUG("bta_hl_dch_mca_close_ind dch oper=%d", p_dcb->dch_oper);
  /* Raised for each data channel by the control channel's disconnect, whose record differs. */
  if (p_data != NULL && p_data->hdr.event == BTA_HL_MCA_DISCONNECT_IND_EVT)
    p_dcb->intentional_close = p_data->mca_evt.mca_data.disconnect_ind.reason == 0;
  else if (p_data != NULL)
    p_dcb->intentional_close = p_data->mca_evt.mca_data.close_ind.reason == 0;
  // A set-up of the peer keeps its operation so that its end can be told from the close of a
  // working channel. Closed before opening, REMOTE_OPEN with mdl_handle 0 becomes an abort
  // indication; an open channel has NONE here, turns into REMOTE_CLOSE and gives a close
  // indication.
  if (p_dcb->dch_oper != BTA_HL_DCH_OP_REMOTE_OPEN &&
      p_dcb->dch_oper != BTA_HL_DCH_OP_REMOTE_RECONNECT)
    p_dcb->dch_oper = BTA_HL_DCH_OP_REMOTE_CLOSE;
  if (p_dcb->cout_oper != 0) {
    /* The call-ins in flight finish the close. */
    p_dcb->close_pending = TRUE;
    return;
  }
  bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
}

void bta_hl_dch_mca_close_cfm(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  APPL_TRACE_DEBUG("bta_hl_dch_mca_close_cfm dch_oper=%d", p_dcb->dch_oper);
  switch (p_dcb->dch_oper) {
    // Reached, for example, when an echo test failed while waiting for its reply:
    // bta_hl_dch_close_echo_test requests the close without recording an operation.
    case BTA_HL_DCH_OP_NONE:
    case BTA_HL_DCH_OP_LOCAL_OPEN:
    case BTA_HL_DCH_OP_LOCAL_CLOSE:
    case BTA_HL_DCH_OP_REMOTE_DELETE:
    case BTA_HL_DCH_OP_LOCAL_RECONNECT:
    case BTA_HL_DCH_OP_CLOSE_ECHO:
    case BTA_HL_DCH_OP_CLOSE_CFG_MISMATCH:
    /* The peer's set-up whose channel this side closed before it opened. */
    case BTA_HL_DCH_OP_REMOTE_OPEN:
    case BTA_HL_DCH_OP_REMOTE_RECONNECT:
      bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
      break;
    default:
      APPL_TRACE_ERROR("Invalid dch_oper=%d for close cfm", p_dcb->dch_oper);
      break;
  }
}

void bta_hl_dch_mca_cong_change(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  const tMCA_CONG_CHG *p_cong = &p_data->mca_evt.mca_data.cong_chg;
  APPL_TRACE_DEBUG("bta_hl_dch_mca_cong_change mdl_id=%d cong=%d", p_cong->mdl_id, p_cong->cong);
  // Kept in the slot and passed to the application, which can hold back its sending. The event is
  // handled only in OPEN, so changes during set-up or closing are not passed on.
  p_dcb->cong = p_cong->cong;
  tBTA_HL evt_data;
  evt_data.dch_cong_ind.mdl_handle = p_dcb->mdl_handle;
  evt_data.dch_cong_ind.mcl_handle = p_mcb->mcl_handle;
  evt_data.dch_cong_ind.app_handle = p_acb->app_handle;
  evt_data.dch_cong_ind.cong = p_dcb->cong;
  bta_hl_dch_report(app_idx, BTA_HL_CONG_CHG_IND_EVT, &evt_data);
}

// The single end of a channel. It derives the event to report from what was going on (dch_oper),
// who aborted (abort_oper) and how far an echo test had got (echo_oper), then cleans the slot,
// reports, and lets a waiting control-channel close go on. The record is filled first because
// cleaning wipes the fields it is built from.
void bta_hl_dch_close_cmpl(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  tBTA_HL evt_data;
  tBTA_HL_EVT event = 0;
  BOOLEAN send_evt = TRUE;

  APPL_TRACE_DEBUG("bta_hl_dch_close_cmpl dch oper=%d", p_dcb->dch_oper);
  switch (p_dcb->dch_oper) {
    case BTA_HL_DCH_OP_LOCAL_OPEN:
    case BTA_HL_DCH_OP_LOCAL_RECONNECT:
      // A local abort is looked at before one by the peer, so when both are noted the application
      // gets the confirmation it waits for.
      if (p_dcb->abort_oper & BTA_HL_ABORT_LOCAL_MASK) {
        bta_hl_build_abort_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, BTA_HL_STATUS_OK);
        event = BTA_HL_DCH_ABORT_CFM_EVT;
      } else if (p_dcb->abort_oper & BTA_HL_ABORT_REMOTE_MASK) {
        bta_hl_build_abort_ind(&evt_data, p_acb->app_handle, p_mcb->mcl_handle);
        event = BTA_HL_DCH_ABORT_IND_EVT;
      } else {
        // No channel came to be, so the record carries the invalid handle and zeros. The same
        // record serves a failed open and a failed reconnect, and only the event differs.
        bta_hl_build_dch_open_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle,
                                  BTA_HL_INVALID_MDL_HANDLE, 0, 0, 0, 0, 0, BTA_HL_STATUS_FAIL);
        event = p_dcb->dch_oper == BTA_HL_DCH_OP_LOCAL_OPEN ? BTA_HL_DCH_OPEN_CFM_EVT
                                                            : BTA_HL_DCH_RECONNECT_CFM_EVT;
      }
      break;
    case BTA_HL_DCH_OP_REMOTE_OPEN:
      if (p_dcb->abort_oper & BTA_HL_ABORT_LOCAL_MASK) {
        bta_hl_build_abort_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, BTA_HL_STATUS_OK);
        event = BTA_HL_DCH_ABORT_CFM_EVT;
      } else if ((p_dcb->abort_oper & BTA_HL_ABORT_REMOTE_MASK) || p_dcb->mdl_handle == 0) {
        /* The peer's set-up is over, aborted or its channel never opened. */
        bta_hl_build_abort_ind(&evt_data, p_acb->app_handle, p_mcb->mcl_handle);
        event = BTA_HL_DCH_ABORT_IND_EVT;
      } else {
        bta_hl_build_dch_close_ind(&evt_data, p_acb->app_handle, p_mcb->mcl_handle,
                                   p_dcb->mdl_handle, p_dcb->intentional_close);
        event = BTA_HL_DCH_CLOSE_IND_EVT;
      }
      break;
    case BTA_HL_DCH_OP_REMOTE_CLOSE:
      bta_hl_build_dch_close_ind(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, p_dcb->mdl_handle,
                                 p_dcb->intentional_close);
      event = BTA_HL_DCH_CLOSE_IND_EVT;
      break;
    case BTA_HL_DCH_OP_NONE:
    case BTA_HL_DCH_OP_LOCAL_CLOSE:
    case BTA_HL_DCH_OP_REMOTE_DELETE:
    case BTA_HL_DCH_OP_CLOSE_CFG_MISMATCH:
      bta_hl_build_dch_close_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, p_dcb->mdl_handle,
                                 BTA_HL_STATUS_OK);
      event = BTA_HL_DCH_CLOSE_CFM_EVT;
      break;
    // These ends are silent here: a create that was still awaiting its answer, a peer's reconnect
    // that was never reported, and an echo close, whose event is chosen below.
    case BTA_HL_DCH_OP_REMOTE_CREATE:
    case BTA_HL_DCH_OP_REMOTE_RECONNECT:
    case BTA_HL_DCH_OP_CLOSE_ECHO:
      send_evt = FALSE;
      break;
    default:
      APPL_TRACE_ERROR("DCH operation not found oper=%d", p_dcb->dch_oper);
      send_evt = FALSE;
      break;
  }

  // For the echo endpoint the choice made above is thrown away, because the application knows the
  // test, not its channel. Only an echo confirmation can still be sent from here on.
  if (p_dcb->local_mdep_id == BTA_HL_ECHO_TEST_MDEP_ID) {
    p_mcb->echo_test = FALSE;
    send_evt = FALSE;
    if (p_dcb->dch_oper == BTA_HL_DCH_OP_CLOSE_ECHO) {
      // The test ran to its end, so the status is the one the platform gave when it was handed the
      // reply, not merely that of the close.
      bta_hl_build_echo_test_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle,
                                 p_dcb->ci_put_echo_data_status);
      event = BTA_HL_DCH_ECHO_TEST_CFM_EVT;
      send_evt = TRUE;
    } else {
      switch (p_dcb->echo_oper) {
        case BTA_HL_ECHO_OP_FETCH_DATA:
        case 2:
        case BTA_HL_ECHO_OP_CREATE:
        case BTA_HL_ECHO_OP_CREATE_DONE:
        case BTA_HL_ECHO_OP_AWAIT_REPLY:
          bta_hl_build_echo_test_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle,
                                     BTA_HL_STATUS_FAIL);
          event = BTA_HL_DCH_ECHO_TEST_CFM_EVT;
          send_evt = TRUE;
          break;
        // The peer started this test, and the application was never told of it, so there is
        // nothing to confirm.
        case BTA_HL_ECHO_OP_PEER_CREATED:
        case BTA_HL_ECHO_OP_LOOP_BACK:
          break;
        default:
          APPL_TRACE_ERROR("Invalid echo_oper=%d", p_dcb->echo_oper);
          break;
      }
    }
  }

  // Cleaned before the callback runs, so the application hears of the end only when the slot has
  // been released. evt_data is a local copy and is not touched by the cleaning.
  bta_hl_clean_mdl_cb(app_idx, mcl_idx, mdl_idx);
  if (send_evt && p_acb->p_cback != NULL) {
    APPL_TRACE_DEBUG("Send Event: 0x%02x", event);
    p_acb->p_cback(event, &evt_data);
  }
  // Comes last, once this channel no longer occupies its slot, since the control channel's close
  // depends on the state of its data channels.
  bta_hl_check_cch_close(app_idx, mcl_idx, p_data, FALSE);
}

/* ---- data ---- */

void bta_hl_dch_send_data(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  APPL_TRACE_DEBUG("bta_hl_dch_send_data");
  /* An APDU travels as one L2CAP SDU: one longer than the peer takes could only be dropped. */
  if (p_data->api_send_data.pkt_size > p_dcb->mtu) {
    APPL_TRACE_ERROR("bta_hl_dch_send_data: APDU of %d bytes, the peer's MTU is %d",
                     p_data->api_send_data.pkt_size, p_dcb->mtu);
  } else if (!(p_dcb->cout_oper & BTA_HL_CO_GET_TX_DATA_MASK)) {
    BT_HDR *p_pkt = bta_hl_get_buf(p_data->api_send_data.pkt_size);
    if (p_pkt != NULL) {
      // The packet and the bit are recorded before the call-out, because the platform may answer
      // from another task at any moment and the call-in is accepted only if both are set.
      p_dcb->p_tx_pkt = p_pkt;
      p_dcb->cout_oper |= BTA_HL_CO_GET_TX_DATA_MASK;
      bta_hl_co_get_tx_data(p_acb->app_id, p_dcb->mdl_handle, p_pkt->len, bta_hl_payload(p_pkt),
                            BTA_HL_CI_GET_TX_DATA_EVT);
      return;
    }
  }
  // Reached for an APDU that is too long, a send already in flight or no buffer. With an MTU of
  // 672, a request for 700 bytes comes straight here without taking a buffer, and the application
  // hears BTA_HL_STATUS_FAIL in each case.
  tBTA_HL evt_data;
  bta_hl_build_send_data_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, p_dcb->mdl_handle,
                             BTA_HL_STATUS_FAIL);
  bta_hl_dch_report(app_idx, BTA_HL_DCH_SEND_DATA_CFM_EVT, &evt_data);
}

void bta_hl_dch_ci_get_tx_data(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  tBTA_HL_STATUS status = BTA_HL_STATUS_OK;

  // A late or repeated answer has no packet to send. Without this check it would confirm a send
  // that the application never made.
  if (!(p_dcb->cout_oper & BTA_HL_CO_GET_TX_DATA_MASK) || p_dcb->p_tx_pkt == NULL) {
    APPL_TRACE_ERROR("bta_hl_dch_ci_get_tx_data: no transmit call-out in flight");
    return;
  }
  p_dcb->cout_oper &= (UINT8)~BTA_HL_CO_GET_TX_DATA_MASK;
  // When a close waits for this answer, the data is dropped although it was fetched, and the send
  // is confirmed as failed.
  if (p_dcb->close_pending || p_data->ci_get_put_data.status != BTA_HL_STATUS_OK) {
    utl_freebuf((void **)&p_dcb->p_tx_pkt);
    status = BTA_HL_STATUS_FAIL;
  } else {
    tMCA_RESULT result = bta_hl_mca_write(p_dcb->mdl_handle, &p_dcb->p_tx_pkt);
    if (result != MCA_SUCCESS) {
      // After MCA_BUSY the packet is still owned here and is not kept for another try: the
      // application gets BTA_HL_STATUS_DCH_BUSY and has to send again. After MCA_WRITE_FAIL the
      // pointer is already NULL.
      utl_freebuf((void **)&p_dcb->p_tx_pkt);
      status = result == MCA_BUSY ? BTA_HL_STATUS_DCH_BUSY : BTA_HL_STATUS_FAIL;
    }
  }
  tBTA_HL evt_data;
  bta_hl_build_send_data_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, p_dcb->mdl_handle,
                             status);
  bta_hl_dch_report(app_idx, BTA_HL_DCH_SEND_DATA_CFM_EVT, &evt_data);
  // Comes after the send confirmation, so that the application sees the result of its send before
  // the channel's close.
  bta_hl_dch_resume_close(app_idx, mcl_idx, mdl_idx, p_data);
}

/* Lends a received packet to the receive call-out until its call-in. */
static void bta_hl_dch_lend_rx(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, BT_HDR *p_pkt) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  // The bit and the packet are stored first, as the answer may come from another task as soon as
  // the call-out has the data. Until then the packet must be neither freed nor replaced.
  p_dcb->cout_oper |= BTA_HL_CO_PUT_RX_DATA_MASK;
  p_dcb->p_rx_pkt = p_pkt;
  bta_hl_co_put_rx_data(p_acb->app_id, p_dcb->mdl_handle, p_pkt->len, bta_hl_payload(p_pkt),
                        BTA_HL_CI_PUT_RX_DATA_EVT);
}

void bta_hl_dch_mca_rcv_data(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  BT_HDR *p_pkt = p_data->mca_rcv_data_evt.p_pkt;
  UINT8 a, m, d;

  APPL_TRACE_DEBUG("bta_hl_dch_mca_rcv_data");
  // The message names the channel by handle, the machine by indices. If the two no longer point to
  // the same slot, the packet belongs to a channel that is gone and is freed.
  if (!bta_hl_find_mdl_idx_using_handle(p_data->mca_rcv_data_evt.mdl, &a, &m, &d) || a != app_idx ||
      m != mcl_idx || d != mdl_idx) {
    APPL_TRACE_WARNING("Cannot find mdl idx using handle");
    utl_freebuf((void **)&p_data->mca_rcv_data_evt.p_pkt);
    return;
  }
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  // The packet now belongs to this function. Clearing the message's pointer matters because p_data
  // is passed on to further events below, which must not find and free the same buffer.
  p_data->mca_rcv_data_evt.p_pkt = NULL;

  if (p_dcb->local_mdep_id != BTA_HL_ECHO_TEST_MDEP_ID) {
    if (p_dcb->cout_oper & BTA_HL_CO_PUT_RX_DATA_MASK) {
      /* The previous packet is still with the call-out: this one waits its turn. */
      if (p_dcb->rx_q.count < BTA_HL_MAX_RX_QUEUED) {
        // Packets are lent later in the order they came. With one lent and eight queued a channel
        // holds at most nine, and a tenth is dropped.
        GKI_enqueue(&p_dcb->rx_q, p_pkt);
      } else {
        APPL_TRACE_WARNING("bta_hl_dch_mca_rcv_data: %d packets wait, one dropped",
                           p_dcb->rx_q.count);
        GKI_freebuf(p_pkt);
      }
      return;
    }
    bta_hl_dch_lend_rx(app_idx, mcl_idx, mdl_idx, p_pkt);
    return;
  }

  switch (p_dcb->echo_oper) {
    case BTA_HL_ECHO_OP_AWAIT_REPLY:
      // The test waits for one reply only: moving on to DELIVER_REPLY sends any further packet to
      // the default case, where it is freed.
      p_dcb->echo_oper = BTA_HL_ECHO_OP_DELIVER_REPLY;
      p_dcb->cout_oper |= BTA_HL_CO_PUT_ECHO_DATA_MASK;
      p_dcb->p_echo_rx_pkt = p_pkt;
      // Failure is assumed until the platform's answer overwrites it in
      // bta_hl_dch_ci_put_echo_data.
      p_dcb->ci_put_echo_data_status = BTA_HL_STATUS_FAIL;
      bta_hl_co_put_echo_data(p_acb->app_id, p_mcb->mcl_handle, p_pkt->len, bta_hl_payload(p_pkt),
                              BTA_HL_CI_PUT_ECHO_DATA_EVT);
      break;
    case BTA_HL_ECHO_OP_LOOP_BACK:
      // The received buffer itself is sent back without copying. If MCAP did not take it, it is
      // freed here, and the test ends because the peer would wait for a reply in vain.
      if (bta_hl_mca_write(p_dcb->mdl_handle, &p_pkt) != MCA_SUCCESS) {
        utl_freebuf((void **)&p_pkt);
        bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_CLOSE_ECHO_TEST_EVT, p_data);
      }
      break;
    default:
      APPL_TRACE_ERROR("Unknonw echo_oper=%d", p_dcb->echo_oper);
      GKI_freebuf(p_pkt);
      break;
  }
}

void bta_hl_dch_ci_put_rx_data(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  if (!(p_dcb->cout_oper & BTA_HL_CO_PUT_RX_DATA_MASK)) {
    APPL_TRACE_ERROR("bta_hl_dch_ci_put_rx_data: no receive call-out in flight");
    return;
  }
  p_dcb->cout_oper &= (UINT8)~BTA_HL_CO_PUT_RX_DATA_MASK;
  // The platform is finished with the data once it answers, whatever the status, so the packet is
  // freed and the application told before the next one is lent.
  utl_freebuf((void **)&p_dcb->p_rx_pkt);
  tBTA_HL evt_data;
  bta_hl_build_rcv_data_ind(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, p_dcb->mdl_handle);
  bta_hl_dch_report(app_idx, BTA_HL_DCH_RCV_DATA_IND_EVT, &evt_data);

  // Queued packets go before a waiting close. With one packet lent and three queued when the close
  // is asked for, four call-ins are needed: the first three each lend the next packet and return,
  // the fourth finds the queue empty and resumes the close. The queue cannot grow meanwhile, as
  // CLOSING ignores received data.
  BT_HDR *p_next = (BT_HDR *)GKI_dequeue(&p_dcb->rx_q);
  if (p_next != NULL) {
    bta_hl_dch_lend_rx(app_idx, mcl_idx, mdl_idx, p_next);
    return;
  }
  bta_hl_dch_resume_close(app_idx, mcl_idx, mdl_idx, p_data);
}

/* ---- echo test ---- */

void bta_hl_dch_echo_test(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  APPL_TRACE_DEBUG("bta_hl_dch_echo_test");
  // The packet to be echoed must be in the slot before this event: its length tells the platform
  // how much to fill in. Without it the test ends before anything is sent to the peer.
  if (p_dcb->p_echo_tx_pkt == NULL) {
    bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
    return;
  }
  // While this value stands, bta_hl_dch_mca_abort only notes an abort, because the peer knows
  // nothing of the channel yet.
  p_dcb->echo_oper = BTA_HL_ECHO_OP_FETCH_DATA;
  p_dcb->cout_oper |= BTA_HL_CO_GET_ECHO_DATA_MASK;
  bta_hl_co_get_echo_data(p_acb->app_id, p_mcb->mcl_handle, p_dcb->p_echo_tx_pkt->len,
                          bta_hl_payload(p_dcb->p_echo_tx_pkt), BTA_HL_CI_GET_ECHO_DATA_EVT);
}

void bta_hl_dch_ci_get_echo_data(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx,
                                 tBTA_HL_DATA *p_data) {
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  if (!(p_dcb->cout_oper & BTA_HL_CO_GET_ECHO_DATA_MASK)) {
    APPL_TRACE_ERROR("bta_hl_dch_ci_get_echo_data: no echo call-out in flight");
    return;
  }
  p_dcb->cout_oper &= (UINT8)~BTA_HL_CO_GET_ECHO_DATA_MASK;
  // An abort noted during the fetch takes effect here, before any request to the peer. echo_oper
  // is still FETCH_DATA, so the application gets an echo confirmation with BTA_HL_STATUS_FAIL.
  if (p_dcb->abort_oper != 0 || p_data->ci_get_put_echo_data.status != BTA_HL_STATUS_OK) {
    bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
    return;
  }
  // Leaves the fetch stage first, so that an abort from now on goes to MCAP. The open event then
  // runs the same create as an ordinary channel, in the OPENING state.
  p_dcb->echo_oper = BTA_HL_ECHO_OP_CREATE;
  bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_OPEN_EVT, p_data);
}

void bta_hl_dch_ci_put_echo_data(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx,
                                 tBTA_HL_DATA *p_data) {
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  APPL_TRACE_DEBUG("bta_hl_dch_ci_put_echo_data");
  if (!(p_dcb->cout_oper & BTA_HL_CO_PUT_ECHO_DATA_MASK)) {
    APPL_TRACE_ERROR("bta_hl_dch_ci_put_echo_data: no echo call-out in flight");
    return;
  }
  p_dcb->cout_oper &= (UINT8)~BTA_HL_CO_PUT_ECHO_DATA_MASK;
  utl_freebuf((void **)&p_dcb->p_echo_rx_pkt);
  // Kept for bta_hl_dch_close_cmpl, which confirms the test with it only after the channel is
  // closed. The status and FINISHED have to be set before the close is raised, since
  // bta_hl_dch_close_echo_test decides by echo_oper.
  p_dcb->ci_put_echo_data_status = p_data->ci_get_put_echo_data.status;
  p_dcb->echo_oper = BTA_HL_ECHO_OP_FINISHED;
  // In OPEN the test now closes its own channel. Otherwise a close came in while the platform had
  // the reply, and that one is resumed instead of starting a second.
  if (p_dcb->dch_state == BTA_HL_DCH_OPEN_ST)
    bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_CLOSE_ECHO_TEST_EVT, p_data);
  else
    bta_hl_dch_resume_close(app_idx, mcl_idx, mdl_idx, p_data);
}

void bta_hl_dch_close_echo_test(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data) {
  tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
  APPL_TRACE_DEBUG("bta_hl_dch_close_echo_test");
  // Any other stage, such as AWAIT_REPLY, keeps dch_oper as it is, and bta_hl_dch_close_cmpl then
  // takes the result from echo_oper, which gives a failed confirmation.
  if (p_dcb->echo_oper == BTA_HL_ECHO_OP_FINISHED ||
      p_dcb->echo_oper == BTA_HL_ECHO_OP_PEER_CREATED ||
      p_dcb->echo_oper == BTA_HL_ECHO_OP_LOOP_BACK)
    p_dcb->dch_oper = BTA_HL_DCH_OP_CLOSE_ECHO;
  // A refused request brings no close confirmation, so the slot is completed at once instead of
  // staying in CLOSING.
  if (MCA_CloseReq(p_dcb->mdl_handle) != MCA_SUCCESS)
    bta_hl_dch_close_complete(app_idx, mcl_idx, mdl_idx, p_data);
}
