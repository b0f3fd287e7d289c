/* The health module's control block, the names its traces print, the MCAP callbacks that turn
 * MCAP's reports into messages, and the event handler the system manager calls for every
 * message of the module: it carries out the module-level requests itself and hands the
 * channel requests, MCAP's reports and the call-ins to the two state machines. */
#include <string.h>

#include "bta/hl/bta_hl_int.h"
#include "gki/gki.h"

// Having static storage, the block starts zeroed, so before the first enable `enable` is FALSE and
// `p_ctrl_cback` is null. The functions below share it: the application slots with their links and
// data channels, the enable and disabling flags, and the list of kept MCAP reports.
tBTA_HL_CB bta_hl_cb;

// Gives the trace name of a status by using it as an index into the table, so the entries must
// stay in the numeric order of the status values. The two nullptr entries, 16 and 19, hold the
// place of values that have no name here; taking them out would shift the names after them.
const char *bta_hl_status_code(tBTA_HL_STATUS status) {
  static const char *const kNames[] = {
      "BTA_HL_STATUS_OK",
      "BTA_HL_STATUS_FAIL",
      "BTA_HL_STATUS_ABORTED",
      "BTA_HL_STATUS_NO_RESOURCE",
      "BTA_HL_STATUS_LAST_ITEM",
      "BTA_HL_STATUS_DUPLICATE_APP_ID",
      "BTA_HL_STATUS_INVALID_APP_HANDLE",
      "BTA_HL_STATUS_INVALID_MCL_HANDLE",
      "BTA_HL_STATUS_MCAP_REG_FAIL",
      "BTA_HL_STATUS_MDEP_CO_FAIL",
      "BTA_HL_STATUS_ECHO_CO_FAIL",
      "BTA_HL_STATUS_MDL_CFG_CO_FAIL",
      "BTA_HL_STATUS_SDP_NO_RESOURCE",
      "BTA_HL_STATUS_SDP_FAIL",
      "BTA_HL_STATUS_NO_CCH",
      "BTA_HL_STATUS_NO_MCL",
      nullptr,
      "BTA_HL_STATUS_NO_FIRST_RELIABLE",
      "BTA_HL_STATUS_INVALID_DCH_CFG",
      nullptr,
      "BTA_HL_STATUS_INVALID_BD_ADDR",
      "BTA_HL_STATUS_INVALID_RECONNECT_CFG",
      "BTA_HL_STATUS_ECHO_TEST_BUSY",
      "BTA_HL_STATUS_INVALID_LOCAL_MDEP_ID",
      "BTA_HL_STATUS_INVALID_MDL_ID",
      "BTA_HL_STATUS_NO_MDL_ID_FOUND",
      "BTA_HL_STATUS_DCH_BUSY",
  };
  // The range is tested before the table is read. Status 14 gives "BTA_HL_STATUS_NO_CCH", while 16
  // (a null entry) and 27 (one past the last entry) both fall through to the unknown text, so the
  // result can go straight to a %s.
  if (status < sizeof(kNames) / sizeof(kNames[0]) && kNames[status] != nullptr)
    return kNames[status];
  return "Unknown status code";
}

// Internal events are numbered from BTA_HL_FIRST_EVT, so the table is read at the event's offset
// from it: BTA_HL_FIRST_EVT + 8 gives "BTA_HL_DCH_SDP_INIT_EVT". A new event needs its name at the
// same position as in the enumeration.
const char *bta_hl_evt_code(tBTA_HL_INT_EVT evt_code) {
  static const char *const kNames[] = {
      "BTA_HL_CCH_OPEN_EVT",
      "BTA_HL_CCH_SDP_OK_EVT",
      "BTA_HL_CCH_SDP_FAIL_EVT",
      "BTA_HL_MCA_CONNECT_IND_EVT",
      "BTA_HL_MCA_DISCONNECT_IND_EVT",
      "BTA_HL_CCH_CLOSE_EVT",
      "BTA_HL_CCH_CLOSE_CMPL_EVT",
      "BTA_HL_MCA_RSP_TOUT_IND_EVT",
      "BTA_HL_DCH_SDP_INIT_EVT",
      "BTA_HL_DCH_OPEN_EVT",
      "BTA_HL_MCA_CREATE_IND_EVT",
      "BTA_HL_MCA_CREATE_CFM_EVT",
      "BTA_HL_MCA_OPEN_IND_EVT",
      "BTA_HL_MCA_OPEN_CFM_EVT",
      "BTA_HL_DCH_CLOSE_EVT",
      "BTA_HL_MCA_CLOSE_IND_EVT",
      "BTA_HL_MCA_CLOSE_CFM_EVT",
      "BTA_HL_API_SEND_DATA_EVT",
      "BTA_HL_MCA_RCV_DATA_EVT",
      "BTA_HL_DCH_CLOSE_CMPL_EVT",
      "BTA_HL_DCH_RECONNECT_EVT",
      "BTA_HL_DCH_SDP_FAIL_EVT",
      "BTA_HL_MCA_RECONNECT_IND_EVT",
      "BTA_HL_MCA_RECONNECT_CFM_EVT",
      "BTA_HL_DCH_CLOSE_ECHO_TEST_EVT",
      "BTA_HL_API_DCH_CREATE_RSP_EVT",
      "BTA_HL_DCH_ABORT_EVT",
      "BTA_HL_MCA_ABORT_IND_EVT",
      "BTA_HL_MCA_ABORT_CFM_EVT",
      "BTA_HL_MCA_CONG_CHG_EVT",
      "BTA_HL_CI_GET_TX_DATA_EVT",
      "BTA_HL_CI_PUT_RX_DATA_EVT",
      "BTA_HL_CI_GET_ECHO_DATA_EVT",
      "BTA_HL_DCH_ECHO_TEST_EVT",
      "BTA_HL_CI_PUT_ECHO_DATA_EVT",
      "BTA_HL_API_ENABLE_EVT",
      "BTA_HL_API_DISABLE_EVT",
      "BTA_HL_API_UPDATE_EVT",
      "BTA_HL_API_REGISTER_EVT",
      "BTA_HL_API_DEREGISTER_EVT",
      "BTA_HL_API_CCH_OPEN_EVT",
      "BTA_HL_API_CCH_CLOSE_EVT",
      "BTA_HL_API_DCH_OPEN_EVT",
      "BTA_HL_API_DCH_RECONNECT_EVT",
      "BTA_HL_API_DCH_CLOSE_EVT",
      "BTA_HL_API_DELETE_MDL_EVT",
      "BTA_HL_API_DCH_ABORT_EVT",
      "BTA_HL_API_DCH_ECHO_TEST_EVT",
      "BTA_HL_API_SDP_QUERY_EVT",
      "BTA_HL_SDP_QUERY_OK_EVT",
      "BTA_HL_SDP_QUERY_FAIL_EVT",
      "BTA_HL_MCA_DELETE_IND_EVT",
      "BTA_HL_MCA_DELETE_CFM_EVT",
  };
  // This catches a missing or surplus name at build time, but not two names in the wrong order.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == BTA_HL_LAST_EVT - BTA_HL_FIRST_EVT + 1,
                "one name per internal event");
  if (evt_code >= BTA_HL_FIRST_EVT && evt_code <= BTA_HL_LAST_EVT)
    return kNames[evt_code - BTA_HL_FIRST_EVT];
  return "Unknown HL event code";
}

const char *bta_hl_cch_state_code(tBTA_HL_CCH_STATE state_code) {
  switch (state_code) {
    case BTA_HL_CCH_IDLE_ST:
      return "BTA_HL_CCH_IDLE_ST";
    case BTA_HL_CCH_OPENING_ST:
      return "BTA_HL_CCH_OPENING_ST";
    case BTA_HL_CCH_OPEN_ST:
      return "BTA_HL_CCH_OPEN_ST";
    case BTA_HL_CCH_CLOSING_ST:
      return "BTA_HL_CCH_CLOSING_ST";
    default:
      return "Unknown CCH state code";
  }
}

const char *bta_hl_dch_state_code(tBTA_HL_DCH_STATE state_code) {
  switch (state_code) {
    case BTA_HL_DCH_IDLE_ST:
      return "BTA_HL_DCH_IDLE_ST";
    case BTA_HL_DCH_OPENING_ST:
      return "BTA_HL_DCH_OPENING_ST";
    case BTA_HL_DCH_OPEN_ST:
      return "BTA_HL_DCH_OPEN_ST";
    case BTA_HL_DCH_CLOSING_ST:
      return "BTA_HL_DCH_CLOSING_ST";
    default:
      return "Unknown DCH state code";
  }
}

/* ---- MCAP callbacks: each report becomes a message to the module ---- */

/* MCAP's error response answers the control message this side has outstanding on the link:
 * a delete, or the create, reconnect or abort of the data link in set-up. It is given to that
 * operation as a failed confirmation, so that the operation ends. FALSE when nothing waits. */
static BOOLEAN bta_hl_map_error_rsp(tMCA_CL mcl, tMCA_CTRL *p_data, UINT8 *p_event) {
  // On success the function rewrites both the caller's copy of the report and its event code, so
  // that the callback goes on as if MCAP had sent the matching confirmation. On FALSE the caller
  // drops the report.
  UINT8 app_idx, mcl_idx;
  if (!bta_hl_find_mcl_idx_using_handle(mcl, &app_idx, &mcl_idx))
    return FALSE;
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  // The code is saved first because the set-up path below clears the whole report. An error
  // response that carries the success code is turned into MCA_RSP_ERROR; otherwise the waiting
  // operation would take a failure for a success.
  UINT8 rsp_code = p_data->rsp.rsp_code != MCA_RSP_SUCCESS ? p_data->rsp.rsp_code : MCA_RSP_ERROR;
  // A pending delete is looked for before a set-up. It is recorded on the link itself, and its MDL
  // id comes from that record, not from the error response.
  if (p_mcb->delete_mdl.delete_req_pending) {
    p_data->rsp.mdl_id = p_mcb->delete_mdl.mdl_id;
    p_data->rsp.op_code = MCA_OP_MDL_DELETE_RSP;
    p_data->rsp.rsp_code = rsp_code;
    *p_event = MCA_DELETE_CFM_EVT;
    return TRUE;
  }
  UINT8 mdl_idx;
  if (!bta_hl_find_mca_setup_mdl_idx(app_idx, mcl_idx, BTA_HL_SETUP_LOCAL, &mdl_idx))
    return FALSE;
  const tBTA_HL_MDL_CB *p_dcb = &p_mcb->mdl[mdl_idx];
  // The report is rebuilt from zero, so no leftover of the error response can be read as a field
  // of the confirmation it becomes.
  memset(p_data, 0, sizeof(*p_data));
  p_data->rsp.mdl_id = p_dcb->mdl_id;
  p_data->rsp.rsp_code = rsp_code;
  // The abort has to be tested before `dch_oper`: bta_hl_api_dch_abort marks `abort_oper` and
  // leaves `dch_oper` at the open or reconnect being aborted. With the tests the other way round,
  // a failed abort of an opening channel would be reported as a failed create.
  if (p_dcb->abort_oper & (BTA_HL_ABORT_LOCAL_MASK | BTA_HL_ABORT_CCH_CLOSE_MASK)) {
    p_data->rsp.op_code = MCA_OP_MDL_ABORT_RSP;
    *p_event = MCA_ABORT_CFM_EVT;
  } else if (p_dcb->dch_oper == BTA_HL_DCH_OP_LOCAL_OPEN) {
    p_data->create_cfm.op_code = MCA_OP_MDL_CREATE_RSP;
    *p_event = MCA_CREATE_CFM_EVT;
  } else {
    p_data->rsp.op_code = MCA_OP_MDL_RECONNECT_RSP;
    *p_event = MCA_RECONNECT_CFM_EVT;
  }
  return TRUE;
}

/* A peer's request the module will not hear of is refused now: MCAP holds it until it is
 * answered, and the peer waits for the answer (which MCAP owes while no buffer is free). A
 * request whose control channel has ended since is refused by MCAP (its handle names no channel
 * any more), so the refusal never reaches the next peer's channel on the same slot. */
static void bta_hl_refuse_unheard(const tBTA_HL_MCA_EVT *p_evt) {
  tMCA_CL mcl = (tMCA_CL)p_evt->mcl_handle;
  const tMCA_CTRL *p = &p_evt->mca_data;
  // The list may give up a report of another kind too; nothing is sent for those. A refusal
  // repeats the request's own MDL id, and for a create its `dep_id`, so that it answers that very
  // request.
  if (p_evt->hdr.event == BTA_HL_MCA_CREATE_IND_EVT)
    MCA_CreateMdlRsp(mcl, p->create_ind.dep_id, p->create_ind.mdl_id, 0, MCA_RSP_NO_RESOURCE, NULL);
  else if (p_evt->hdr.event == BTA_HL_MCA_RECONNECT_IND_EVT)
    MCA_ReconnectMdlRsp(mcl, 0, p->reconnect_ind.mdl_id, MCA_RSP_NO_RESOURCE, NULL);
}

/* A kept report's key: its control channel's slot, whose opening and end are the list's links;
 * the rest (a data channel's opening, end or congestion, a request, an answer) are marks, equal
 * when of one kind and MDL id, which the control channel's end makes moot. The peer's deletes
 * of single MDL ids are equal whatever their id: they share their control channel's place for
 * them, so that past the list's bound the oldest of them goes, never an end or an answer. Its
 * delete of all MDL ids is a mark of its own (a later one makes an earlier one moot), so that no
 * flood of single deletes after it pushes it out. */
#define BTA_HL_KEPT_KEY 0x00FF0000u

/* Keeps a report no buffer carried (or that would overtake kept ones) for the settle run, in
 * order: lost, an opening, end, answer or request leaves the module's channels out of step with
 * MCAP's for good. The list is sized so that none of those is given up (BTA_HL_KEPT_MAX); a
 * peer's request given up is refused. */
static void bta_hl_keep_mca_evt(const tBTA_HL_MCA_EVT *p_evt) {
  UINT16 e = p_evt->hdr.event;
  // Opening and end of the control channel are the two link events. They get no MDL id in their
  // code, since they concern the control channel as a whole.
  BOOLEAN link = e == BTA_HL_MCA_CONNECT_IND_EVT || e == BTA_HL_MCA_DISCONNECT_IND_EVT;
  BOOLEAN by_id = !link && (e != BTA_HL_MCA_DELETE_IND_EVT ||
                            p_evt->mca_data.delete_ind.mdl_id == MCA_ALL_MDL_ID);
  // The code packs the event's low byte, the link handle's low byte and the MDL id. Event byte
  // 0x0A on handle 0x0203 with MDL id 5 gives 0x0A030005, and BTA_HL_KEPT_KEY picks 0x00030000 out
  // of it, the control channel's part. For the peer's single deletes the low 16 bits stay 0, so
  // deletes of ids 5 and 6 on one link get the same code.
  UINT32 code = ((UINT32)(e & 0xFF) << 24) | ((UINT32)(p_evt->mcl_handle & 0xFF) << 16) |
                (by_id ? p_evt->mca_data.hdr.mdl_id : 0u);
  UINT8 kind = !link                             ? BTU_PEND_MARK
               : e == BTA_HL_MCA_CONNECT_IND_EVT ? BTU_PEND_OPEN
                                                 : BTU_PEND_END;
  APPL_TRACE_WARNING("bta_hl: MCAP report 0x%x kept, no buffer", e);
  // The report is handed over by value, so the caller's stack copy may go out of scope afterwards.
  // The last argument is the function that gets a report the list gives up, which is how a dropped
  // create or reconnect request still gets its refusal.
  btu_pend_keep(&bta_hl_cb.kept, bta_hl_cb.kept_evt, *p_evt, code, kind, BTA_HL_KEPT_KEY,
                bta_hl_refuse_unheard);
}

// Hands the kept reports to the event handler in the list's order, by direct call and without a
// message buffer, since the lack of one is why they may have been kept. bta_hl_api_enable
// registers it as the settle function. It runs until the list is empty; until then the MCAP
// callbacks queue or drop newer traffic behind it.
void bta_hl_settle(void) {
  tBTA_HL_DATA data;
  memset(&data, 0, sizeof(data));
  while (btu_pend_pop_rec(&bta_hl_cb.kept, bta_hl_cb.kept_evt, &data.mca_evt)) {
    bta_hl_hdl_event(&data.hdr);
    // The union is cleared between rounds, so one report's fields can't show through in the next.
    memset(&data, 0, sizeof(data));
  }
}

// Turns one MCAP control report into one module message. The report is copied, an error response
// is first rewritten as the confirmation it stands for, the MCAP event is translated to the
// internal one, and the result is sent or, without a buffer, kept for bta_hl_settle.
void bta_hl_mcap_ctrl_cback(tMCA_HANDLE handle, tMCA_CL mcl, UINT8 event, tMCA_CTRL *p_data) {
  tMCA_CTRL data;
  // The copy is needed for two reasons: `p_data` may be null, in which case the report reads as
  // zeros, and bta_hl_map_error_rsp changes the report in place, which must not touch MCAP's own
  // data.
  memset(&data, 0, sizeof(data));
  if (p_data != NULL)
    data = *p_data;
  APPL_TRACE_EVENT("bta_hl_mcap_ctrl_cback event[0x%02x]", event);
  // `event` is passed by address and on success holds a delete, create, reconnect or abort
  // confirmation, so the switch below needs no case for the error response.
  if (event == MCA_ERROR_RSP_EVT && !bta_hl_map_error_rsp(mcl, &data, &event))
    return;

  UINT16 int_evt;
  switch (event) {
    case MCA_CREATE_IND_EVT:
      int_evt = BTA_HL_MCA_CREATE_IND_EVT;
      break;
    case MCA_CREATE_CFM_EVT:
      int_evt = BTA_HL_MCA_CREATE_CFM_EVT;
      break;
    case MCA_RECONNECT_IND_EVT:
      int_evt = BTA_HL_MCA_RECONNECT_IND_EVT;
      break;
    case MCA_RECONNECT_CFM_EVT:
      int_evt = BTA_HL_MCA_RECONNECT_CFM_EVT;
      break;
    case MCA_ABORT_IND_EVT:
      int_evt = BTA_HL_MCA_ABORT_IND_EVT;
      break;
    case MCA_ABORT_CFM_EVT:
      int_evt = BTA_HL_MCA_ABORT_CFM_EVT;
      break;
    case MCA_DELETE_IND_EVT:
      int_evt = BTA_HL_MCA_DELETE_IND_EVT;
      break;
    case MCA_DELETE_CFM_EVT:
      int_evt = BTA_HL_MCA_DELETE_CFM_EVT;
      break;
    case MCA_CONNECT_IND_EVT:
      int_evt = BTA_HL_MCA_CONNECT_IND_EVT;
      break;
    case MCA_DISCONNECT_IND_EVT:
      int_evt = BTA_HL_MCA_DISCONNECT_IND_EVT;
      break;
    case MCA_OPEN_IND_EVT:
      int_evt = BTA_HL_MCA_OPEN_IND_EVT;
      break;
    case MCA_OPEN_CFM_EVT:
      int_evt = BTA_HL_MCA_OPEN_CFM_EVT;
      break;
    case MCA_CLOSE_IND_EVT:
      int_evt = BTA_HL_MCA_CLOSE_IND_EVT;
      break;
    case MCA_CLOSE_CFM_EVT:
      int_evt = BTA_HL_MCA_CLOSE_CFM_EVT;
      break;
    case MCA_CONG_CHG_EVT:
      int_evt = BTA_HL_MCA_CONG_CHG_EVT;
      break;
    case MCA_RSP_TOUT_IND_EVT:
      int_evt = BTA_HL_MCA_RSP_TOUT_IND_EVT;
      break;
    default:
      // An MCAP event without an internal counterpart ends here, before a buffer is taken.
      return;
  }
  tBTA_HL_MCA_EVT evt;
  // The report is built on the stack first, so that the same record can be copied into a message
  // or into the kept list.
  memset(&evt, 0, sizeof(evt));
  evt.hdr.event = int_evt;
  evt.app_handle = handle;
  evt.mcl_handle = mcl;
  evt.mca_data = data;
  /* A report is never overtaken by a later one: while earlier ones are kept, it is kept too. */
  tBTA_HL_MCA_EVT *p_msg = NULL;
  // With reports waiting no buffer is even asked for, and `p_msg` stays NULL. Both cases, an
  // ordered wait and a failed allocation, then take the same path into the kept list.
  if (!btu_pend_waiting(&bta_hl_cb.kept))
    p_msg = (tBTA_HL_MCA_EVT *)GKI_getbuf(sizeof(tBTA_HL_MCA_EVT));
  if (p_msg == NULL) {
    bta_hl_keep_mca_evt(&evt);
    return;
  }
  *p_msg = evt;
  // The message belongs to the system manager from here on and must not be touched again.
  bta_sys_sendmsg(p_msg);
}

// Takes over `p_pkt` and has to pass it on or free it on each path: into a message for the event
// handler, back to MCAP as a looped echo, or to GKI_freebuf when it is dropped.
void bta_hl_mcap_data_cback(tMCA_DL mdl, BT_HDR *p_pkt) {
  /* Data that would overtake a kept report (its channel's opening, or the end of the channel
   * that had its handle before) is dropped like data no buffer carries. */
  if (btu_pend_waiting(&bta_hl_cb.kept)) {
    GKI_freebuf(p_pkt);
    return;
  }
  tBTA_HL_MCA_RCV_DATA_EVT *p_msg =
      (tBTA_HL_MCA_RCV_DATA_EVT *)GKI_getbuf(sizeof(tBTA_HL_MCA_RCV_DATA_EVT));
  if (p_msg == NULL) {
    /* The peer's echo is answered all the same: it is looped back as it came (the peer waits
     * for it and asks nothing again). Other data that no buffer carries is dropped. */
    UINT8 app_idx, mcl_idx, mdl_idx;
    // The loop-back is done here without the state machine, so it needs both marks: the channel
    // belongs to the echo MDEP and its echo role is to loop back. A channel on which this side
    // runs the test itself fails the second test, and its data is dropped.
    if (bta_hl_find_mdl_idx_using_handle(mdl, &app_idx, &mcl_idx, &mdl_idx)) {
      const tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
      if (p_dcb->local_mdep_id == BTA_HL_ECHO_TEST_MDEP_ID &&
          p_dcb->echo_oper == BTA_HL_ECHO_OP_LOOP_BACK) {
        // MCAP has taken the packet on success and on MCA_WRITE_FAIL alike, so freeing it after
        // either would be a double free. With other results the packet is still held here and
        // falls through to the free below.
        tMCA_RESULT result = MCA_WriteReq(mdl, p_pkt);
        if (result == MCA_SUCCESS || result == MCA_WRITE_FAIL)
          return; /* MCAP's now */
      }
    }
    GKI_freebuf(p_pkt);
    return;
  }
  p_msg->hdr.event = BTA_HL_MCA_RCV_DATA_EVT;
  p_msg->mdl = mdl;
  // The packet travels by pointer in the message. Whoever handles the event must free it, as
  // bta_hl_hdl_event does when it finds no channel for it.
  p_msg->p_pkt = p_pkt;
  bta_sys_sendmsg(p_msg);
}

/* ---- module-level requests ---- */

static void bta_hl_send_sdp_info(tBTA_HL_CBACK *p_cback, const tBTA_HL_APP_CB *p_acb) {
  // The event lives on this stack frame, so the application has to copy what it wants before its
  // callback returns. The callback must not be null here; the register and update paths test it
  // first.
  tBTA_HL evt_data;
  evt_data.sdp_info_ind.app_handle = p_acb->app_handle;
  evt_data.sdp_info_ind.ctrl_psm = p_acb->ctrl_psm;
  evt_data.sdp_info_ind.data_psm = p_acb->data_psm;
  evt_data.sdp_info_ind.data_x_spec = BTA_HL_DATA_EXCHANGE_11073;
  evt_data.sdp_info_ind.mcap_sup_procs = BTA_HL_MCAP_SUP_PROCS;
  p_cback(BTA_HL_SDP_INFO_IND_EVT, &evt_data);
}

static void bta_hl_send_reg_cfm(tBTA_HL_CBACK *p_cback, tBTA_HL_STATUS status, UINT8 app_id,
                                tBTA_HL_APP_HANDLE app_handle) {
  tBTA_HL evt_data;
  evt_data.reg_cfm.status = status;
  evt_data.reg_cfm.app_id = app_id;
  // A failed registration reports handle 0, whatever the caller passed. bta_hl_api_register relies
  // on this: after a failure it may read the handle from a slot that belongs to another
  // application.
  evt_data.reg_cfm.app_handle = status == BTA_HL_STATUS_OK ? app_handle : 0;
  p_cback(BTA_HL_REGISTER_CFM_EVT, &evt_data);
}

/* A slot whose registration failed part-way: what MCAP and SDP hold of it is released as
 * well once MCAP gave it a handle. */
static void bta_hl_drop_app(UINT8 app_idx) {
  // A nonzero `app_handle` is the sign that MCAP registration got through. Before that point the
  // slot holds nothing but local data, and clearing it is enough.
  if (BTA_HL_GET_APP_CB_PTR(app_idx)->app_handle != 0)
    bta_hl_clean_app(app_idx);
  else
    memset(BTA_HL_GET_APP_CB_PTR(app_idx), 0, sizeof(tBTA_HL_APP_CB));
}

// Brings the module up once. A second enable while it is up leaves the running state and the
// stored control callback alone, and reports failure to the callback given in that second request.
static void bta_hl_api_enable(tBTA_HL_DATA *p_data) {
  tBTA_HL_STATUS status = BTA_HL_STATUS_OK;
  if (bta_hl_cb.enable) {
    APPL_TRACE_ERROR("HL is already enabled");
    status = BTA_HL_STATUS_FAIL;
  } else {
    // The clearing comes first, so that the enable flag and the control callback set afterwards
    // survive it.
    bta_hl_clear_cb();
    bta_hl_cb.enable = TRUE;
    btu_register_settle(bta_hl_settle);
    bta_hl_cb.p_ctrl_cback = p_data->api_enable.p_cback;
  }
  if (p_data->api_enable.p_cback != NULL) {
    tBTA_HL_CTRL evt_data;
    evt_data.enable_cfm.status = status;
    p_data->api_enable.p_cback(BTA_HL_CTRL_ENABLE_CFM_EVT, &evt_data);
  }
}

// When the module is up, this marks it as disabling and leaves the rest to bta_hl_check_disable;
// no confirmation is sent here. When it is not up, the failure goes to the control callback still
// stored, if there is one, as the request's own data is not consulted.
static void bta_hl_api_disable(tBTA_HL_DATA *p_data) {
  if (bta_hl_cb.enable) {
    bta_hl_cb.disabling = TRUE;
    bta_hl_check_disable(p_data);
  } else if (bta_hl_cb.p_ctrl_cback != NULL) {
    tBTA_HL_CTRL evt_data;
    evt_data.disable_cfm.status = BTA_HL_STATUS_FAIL;
    bta_hl_cb.p_ctrl_cback(BTA_HL_CTRL_DISABLE_CFM_EVT, &evt_data);
  }
}

// strncpy writes no terminator when the source fills the whole length, so each copy is followed by
// an explicit zero at index LEN. The three arrays in the slot must therefore hold LEN + 1
// characters; longer names are cut to LEN.
static void bta_hl_fill_names(tBTA_HL_APP_CB *p_acb, const char *srv_name, const char *srv_desp,
                              const char *provider_name) {
  strncpy(p_acb->srv_name, srv_name, BTA_HL_SERVICE_NAME_LEN);
  p_acb->srv_name[BTA_HL_SERVICE_NAME_LEN] = 0;
  strncpy(p_acb->srv_desp, srv_desp, BTA_HL_SERVICE_DESP_LEN);
  p_acb->srv_desp[BTA_HL_SERVICE_DESP_LEN] = 0;
  strncpy(p_acb->provider_name, provider_name, BTA_HL_PROVIDER_NAME_LEN);
  p_acb->provider_name[BTA_HL_PROVIDER_NAME_LEN] = 0;
}

static void bta_hl_api_register(tBTA_HL_DATA *p_data) {
  tBTA_HL_API_REGISTER *p_reg = &p_data->api_reg;
  tBTA_HL_STATUS status;
  // The index starts at 0 because the tail of the function reads a slot even when none was chosen,
  // for instance for a duplicate id. The handle read there is then replaced by 0 in the
  // confirmation.
  UINT8 app_idx = 0;
  if (!bta_hl_cb.enable) {
    status = BTA_HL_STATUS_FAIL;
  } else if (bta_hl_is_a_duplicate_id(p_reg->app_id)) {
    status = BTA_HL_STATUS_DUPLICATE_APP_ID;
  } else if (!bta_hl_find_avail_app_idx(&app_idx)) {
    status = BTA_HL_STATUS_NO_RESOURCE;
  } else {
    tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
    // The slot is cleared before it is filled, so `app_handle` is 0 until MCAP registers the
    // application. bta_hl_drop_app depends on that to tell how far a failed registration got.
    memset(p_acb, 0, sizeof(*p_acb));
    p_acb->in_use = TRUE;
    p_acb->app_id = p_reg->app_id;
    p_acb->p_cback = p_reg->p_cback;
    p_acb->sec_mask = p_reg->sec_mask;
    p_acb->dev_type = p_reg->dev_type;
    bta_hl_fill_names(p_acb, p_reg->srv_name, p_reg->srv_desp, p_reg->provider_name);
    bta_hl_cb.p_alloc_psm = L2CA_AllocatePSM;
    // Two separate allocations, one PSM for the control channel and one for the data channels.
    // Both must be in the slot before bta_hl_app_registration runs on it.
    p_acb->ctrl_psm = bta_hl_cb.p_alloc_psm();
    p_acb->data_psm = bta_hl_cb.p_alloc_psm();
    p_acb->p_mcap_cback = bta_hl_mcap_ctrl_cback;
    status = bta_hl_app_registration(app_idx);
    if (status != BTA_HL_STATUS_OK)
      bta_hl_drop_app(app_idx);
  }
  APPL_TRACE_DEBUG("bta_hl_api_register status=%s", bta_hl_status_code(status));
  if (p_reg->p_cback == NULL)
    return;
  const tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  // The request's callback is used, not the slot's, because a failed registration has already
  // cleared the slot. The confirmation goes out before the SDP information, so the application
  // knows its handle when the PSMs arrive.
  bta_hl_send_reg_cfm(p_reg->p_cback, status, p_reg->app_id, p_acb->app_handle);
  if (status == BTA_HL_STATUS_OK)
    bta_hl_send_sdp_info(p_reg->p_cback, p_acb);
}

// Works on application slot 0 and takes no handle from the request. `is_register` selects between
// updating that application and deregistering it, and the two answer through different callbacks:
// the update through the request's, the deregistration through the one stored in the slot.
static void bta_hl_api_update(tBTA_HL_DATA *p_data) {
  tBTA_HL_API_UPDATE *p_upd = &p_data->api_update;
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(0);
  APPL_TRACE_DEBUG("bta_hl_api_update");
  if (!bta_hl_cb.enable) {
    memset(p_acb, 0, sizeof(*p_acb));
    if (p_upd->p_cback != NULL)
      bta_hl_send_reg_cfm(p_upd->p_cback, BTA_HL_STATUS_FAIL, p_upd->app_id, 0);
    return;
  }
  tBTA_HL_STATUS status = bta_hl_app_update(p_upd->app_id, p_upd->is_register);
  if (!p_upd->is_register) {
    APPL_TRACE_DEBUG("Deregister");
    if (p_acb->p_cback != NULL) {
      tBTA_HL evt_data;
      evt_data.dereg_cfm.status = status;
      evt_data.dereg_cfm.app_id = p_upd->app_id;
      evt_data.dereg_cfm.app_handle = status == BTA_HL_STATUS_OK ? p_acb->app_handle : 0;
      p_acb->p_cback(BTA_HL_DEREGISTER_CFM_EVT, &evt_data);
    }
    return;
  }
  /* A failed update leaves slot 0 registered: its application and links are not the failing
   * client's. */
  if (p_upd->p_cback == NULL)
    return;
  bta_hl_send_reg_cfm(p_upd->p_cback, status, p_upd->app_id, p_acb->app_handle);
  if (status == BTA_HL_STATUS_OK)
    bta_hl_send_sdp_info(p_upd->p_cback, p_acb);
}

static void bta_hl_api_deregister(tBTA_HL_DATA *p_data) {
  UINT8 app_idx;
  if (!bta_hl_find_app_idx_using_handle(p_data->api_dereg.app_handle, &app_idx)) {
    APPL_TRACE_ERROR("Invalid app_handle=%d", p_data->api_dereg.app_handle);
    return;
  }
  // The mark is set before the check, which is handed the application to carry the deregistration
  // on. No confirmation is sent from this function.
  BTA_HL_GET_APP_CB_PTR(app_idx)->deregistering = TRUE;
  bta_hl_check_deregistration(app_idx, p_data);
}

/* ---- channel requests ---- */

/* A request that names a channel no longer open (its link handle's generation is no channel's
 * now: the channel ended, and MCAP may have given its slot to the next one) reaches no channel.
 * One its requester waits on is answered as failed to the application whose MCAP registration
 * the handle was given under (`reg`: the one that held the channel and asked), or to nobody when
 * no application holds that registration any more. */
static void bta_hl_answer_gone(tMCA_HANDLE reg, tBTA_HL_EVT event, tBTA_HL *p_evt_data) {
  UINT8 app_idx;
  // 0 stands for no registration. A slot's `app_handle` is 0 until MCAP has registered it, so 0
  // must not be used as a search key.
  if (reg == 0 || !bta_hl_find_app_idx_using_handle(reg, &app_idx))
    return;
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  if (p_acb->p_cback == NULL)
    return;
  APPL_TRACE_WARNING("bta_hl: request for a channel that ended, answered %d", event);
  p_acb->p_cback(event, p_evt_data);
}

// Opens a control channel to a peer for one application. It reserves a link slot and starts the
// control channel state machine, which then owns the outcome; a request refused before that is
// confirmed from here. An unknown application handle is just traced, since there is no callback to
// answer through.
static void bta_hl_api_cch_open(tBTA_HL_DATA *p_data) {
  tBTA_HL_API_CCH_OPEN *p_req = &p_data->api_cch_open;
  UINT8 app_idx, mcl_idx;
  tBTA_HL_STATUS status = BTA_HL_STATUS_OK;
  tBTA_HL_MCL_HANDLE mcl_handle = 0;

  if (!bta_hl_find_app_idx_using_handle(p_req->app_handle, &app_idx)) {
    APPL_TRACE_ERROR("bta_hl_api_cch_open status=%d", BTA_HL_STATUS_INVALID_APP_HANDLE);
    return;
  }
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  if (bta_hl_find_mcl_idx(app_idx, p_req->bd_addr, &mcl_idx)) {
    // One application has at most one link to a given address. The failure carries the existing
    // link's handle, so the application learns which link it already has.
    status = BTA_HL_STATUS_FAIL;
    mcl_handle = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx)->mcl_handle;
    APPL_TRACE_DEBUG("bta_hl_api_cch_open: CCH already open: status =%d", status);
  } else if (!bta_hl_find_avail_mcl_idx(app_idx, &mcl_idx)) {
    status = BTA_HL_STATUS_NO_RESOURCE;
  } else {
    tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
    // The slot is filled in before the state machine runs: `p_data` lasts only as long as this
    // message is handled, and the later steps of the opening need the address, PSM and security
    // mask. `cch_oper` records that this side asked for the opening.
    p_mcb->in_use = TRUE;
    p_mcb->req_ctrl_psm = p_req->ctrl_psm;
    p_mcb->sec_mask = p_req->sec_mask;
    bdcpy(p_mcb->bd_addr, p_req->bd_addr);
    p_mcb->cch_oper = BTA_HL_CCH_OP_LOCAL_OPEN;
    bta_hl_cch_sm_execute(app_idx, mcl_idx, BTA_HL_CCH_OPEN_EVT, p_data);
    return;
  }
  if (p_acb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_hl_api_cch_open Null Callback");
    return;
  }
  tBTA_HL evt_data;
  bta_hl_build_cch_open_cfm(&evt_data, p_req->app_id, p_req->app_handle, mcl_handle, p_req->bd_addr,
                            status);
  p_acb->p_cback(BTA_HL_CCH_OPEN_CFM_EVT, &evt_data);
}

static void bta_hl_api_cch_close(tBTA_HL_DATA *p_data) {
  UINT8 app_idx, mcl_idx;
  if (!bta_hl_find_mcl_idx_using_handle(p_data->api_cch_close.mcl_handle, &app_idx, &mcl_idx)) {
    APPL_TRACE_ERROR("bta_hl_api_cch_close status=%d", BTA_HL_STATUS_INVALID_MCL_HANDLE);
    return;
  }
  // The operation is recorded first, so that the closing is known as a local one when
  // bta_hl_check_cch_close takes over.
  BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx)->cch_oper = BTA_HL_CCH_OP_LOCAL_CLOSE;
  bta_hl_check_cch_close(app_idx, mcl_idx, p_data, TRUE);
}

// Starts a new data channel on an open link. The checks run in order and the first that fails sets
// the status; with none failing, a data channel slot is filled and handed to the data channel
// state machine, which answers later. Otherwise the refusal is confirmed here with
// BTA_HL_INVALID_MDL_HANDLE.
static void bta_hl_api_dch_open(tBTA_HL_DATA *p_data) {
  tBTA_HL_API_DCH_OPEN *p_req = &p_data->api_dch_open;
  UINT8 app_idx = 0, mcl_idx = 0, mdl_idx = 0, mdep_cfg_idx = 0;
  tBTA_HL_STATUS status = BTA_HL_STATUS_OK;

  if (!bta_hl_find_mcl_idx_using_handle(p_req->mcl_handle, &app_idx, &mcl_idx)) {
    APPL_TRACE_ERROR("bta_hl_api_dch_open status=%d", BTA_HL_STATUS_INVALID_MCL_HANDLE);
    tBTA_HL evt_data;
    // The link is gone, so its slot can't tell whom to answer. MCAP is asked which registration
    // the old handle belonged to, and bta_hl_answer_gone turns that into an application, if it
    // still has one.
    tMCA_HANDLE reg = MCA_ClRegistration(p_req->mcl_handle);
    bta_hl_build_dch_open_cfm(&evt_data, reg, p_req->mcl_handle, BTA_HL_INVALID_MDL_HANDLE, 0, 0, 0,
                              0, 0, BTA_HL_STATUS_INVALID_MCL_HANDLE);
    bta_hl_answer_gone(reg, BTA_HL_DCH_OPEN_CFM_EVT, &evt_data);
    return;
  }
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  APPL_TRACE_DEBUG("bta_hl_api_dch_open: app_ix=%d, mcl_idx=%d, cch_state=%d, mcl_handle=%d",
                   app_idx, mcl_idx, p_mcb->cch_state, p_req->mcl_handle);
  if (p_mcb->cch_state != BTA_HL_CCH_OPEN_ST) {
    status = BTA_HL_STATUS_NO_CCH;
  } else if (!bta_hl_find_avail_mdl_idx(app_idx, mcl_idx, &mdl_idx)) {
    status = BTA_HL_STATUS_NO_RESOURCE;
  } else if (!bta_hl_find_mdep_cfg_idx(app_idx, p_req->local_mdep_id, &mdep_cfg_idx)) {
    status = BTA_HL_STATUS_INVALID_LOCAL_MDEP_ID;
  } else {
    // A sink states no preference, whatever the caller asked for. The value is overwritten in the
    // request itself, so the check below and the slot later both see the same one. The echo test's
    // configuration index is left out, as its role is not the one that counts here.
    if (mdep_cfg_idx != BTA_HL_ECHO_TEST_MDEP_CFG_IDX &&
        p_acb->sup_feature.mdep[mdep_cfg_idx].mdep_cfg.mdep_role == BTA_HL_MDEP_ROLE_SINK)
      p_req->local_cfg = BTA_HL_DCH_CFG_NO_PREF;
    status = bta_hl_chk_local_cfg(app_idx, mcl_idx, mdep_cfg_idx, p_req->local_cfg);
    // The echo MDEP can't be opened by this request. An echo channel needs the test packet and the
    // link's `echo_test` mark, which bta_hl_api_dch_echo_test sets up.
    if (status == BTA_HL_STATUS_OK && p_req->local_mdep_id == BTA_HL_ECHO_TEST_MDEP_ID)
      status = BTA_HL_STATUS_INVALID_LOCAL_MDEP_ID;
    // The control PSM is set last, so a request already refused does not get this far.
    if (status == BTA_HL_STATUS_OK &&
        !bta_hl_set_ctrl_psm_for_dch(app_idx, mcl_idx, mdl_idx, p_req->ctrl_psm))
      status = BTA_HL_STATUS_INVALID_CTRL_PSM;
  }

  if (status == BTA_HL_STATUS_OK) {
    tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
    p_dcb->in_use = TRUE;
    p_dcb->dch_oper = BTA_HL_DCH_OP_LOCAL_OPEN;
    p_dcb->sec_mask = p_req->sec_mask;
    p_dcb->local_mdep_id = p_req->local_mdep_id;
    p_dcb->local_mdep_cfg_idx = mdep_cfg_idx;
    p_dcb->peer_mdep_id = p_req->peer_mdep_id;
    // The peer takes the opposite role to the local MDEP: with a local SOURCE the peer is recorded
    // as SINK, and with any other local role as SOURCE.
    p_dcb->peer_mdep_role =
        p_acb->sup_feature.mdep[mdep_cfg_idx].mdep_cfg.mdep_role == BTA_HL_MDEP_ROLE_SOURCE
            ? BTA_HL_MDEP_ROLE_SINK
            : BTA_HL_MDEP_ROLE_SOURCE;
    p_dcb->local_cfg = p_req->local_cfg;
    bta_hl_find_rxtx_apdu_size(app_idx, mdep_cfg_idx, &p_dcb->max_rx_apdu_size,
                               &p_dcb->max_tx_apdu_size);
    p_dcb->mdl_id = bta_hl_allocate_mdl_id(app_idx, mcl_idx, mdl_idx);
    // A new channel has no stored configuration yet. The reconnect path sets this flag to TRUE and
    // adds the index of the stored one.
    p_dcb->mdl_cfg_idx_included = FALSE;
    // The peer's SDP records must be known before the channel can be asked for. With `num_recs` at
    // 0 the state machine starts with a search instead, and as open, reconnect and echo test share
    // that start event, the slot filled in above is what tells them apart.
    bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx,
                          p_mcb->sdp.num_recs ? BTA_HL_DCH_OPEN_EVT : BTA_HL_DCH_SDP_INIT_EVT,
                          p_data);
    return;
  }
  APPL_TRACE_DEBUG("bta_hl_api_dch_open status =%s", bta_hl_status_code(status));
  if (p_acb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_hl_api_dch_open Null Callback");
    return;
  }
  tBTA_HL evt_data;
  bta_hl_build_dch_open_cfm(&evt_data, p_acb->app_handle, p_req->mcl_handle,
                            BTA_HL_INVALID_MDL_HANDLE, 0, 0, 0, 0, 0, status);
  p_acb->p_cback(BTA_HL_DCH_OPEN_CFM_EVT, &evt_data);
}

// Takes up a data channel again from its stored configuration. It follows the shape of
// bta_hl_api_dch_open, but the MDEP, the channel mode and the MDL id come from the earlier channel
// and not from new parameters.
static void bta_hl_api_dch_reconnect(tBTA_HL_DATA *p_data) {
  tBTA_HL_API_DCH_RECONNECT *p_req = &p_data->api_dch_reconnect;
  UINT8 app_idx = 0, mcl_idx = 0, mdl_idx = 0, mdep_cfg_idx = 0, mdl_cfg_idx = 0;
  tBTA_HL_STATUS status = BTA_HL_STATUS_OK;

  if (!bta_hl_find_mcl_idx_using_handle(p_req->mcl_handle, &app_idx, &mcl_idx)) {
    APPL_TRACE_ERROR("bta_hl_api_dch_reconnect status=%d", BTA_HL_STATUS_INVALID_MCL_HANDLE);
    tBTA_HL evt_data;
    tMCA_HANDLE reg = MCA_ClRegistration(p_req->mcl_handle);
    bta_hl_build_dch_open_cfm(&evt_data, reg, p_req->mcl_handle, BTA_HL_INVALID_MDL_HANDLE, 0,
                              p_req->mdl_id, 0, 0, 0, BTA_HL_STATUS_INVALID_MCL_HANDLE);
    bta_hl_answer_gone(reg, BTA_HL_DCH_RECONNECT_CFM_EVT, &evt_data);
    return;
  }
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  if (p_mcb->cch_state != BTA_HL_CCH_OPEN_ST) {
    status = BTA_HL_STATUS_NO_CCH;
  } else if (!bta_hl_find_avail_mdl_idx(app_idx, mcl_idx, &mdl_idx)) {
    status = BTA_HL_STATUS_NO_RESOURCE;
  } else if (!bta_hl_validate_reconnect_params(app_idx, mcl_idx, p_req, &mdep_cfg_idx,
                                               &mdl_cfg_idx)) {
    // The validation also fills in `mdep_cfg_idx` and `mdl_cfg_idx`, so the checks and the set-up
    // after it may use the two indexes only once it has succeeded.
    status = BTA_HL_STATUS_INVALID_RECONNECT_CFG;
  } else if (p_acb->mdl_cfg[mdl_cfg_idx].dch_mode != BTA_HL_DCH_MODE_RELIABLE &&
             !bta_hl_is_the_first_reliable_existed(app_idx, mcl_idx)) {
    // A channel that is not reliable needs a reliable one on the link first. Reconnecting a stored
    // streaming channel on a link with no data channel is refused here, while a stored reliable
    // one passes without this test.
    status = BTA_HL_STATUS_NO_FIRST_RELIABLE;
  } else if (!bta_hl_set_ctrl_psm_for_dch(app_idx, mcl_idx, mdl_idx, p_req->ctrl_psm)) {
    status = BTA_HL_STATUS_INVALID_CTRL_PSM;
  }

  if (status == BTA_HL_STATUS_OK) {
    tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
    const tBTA_HL_MDL_CFG *p_cfg = &p_acb->mdl_cfg[mdl_cfg_idx];
    p_dcb->in_use = TRUE;
    p_dcb->dch_oper = BTA_HL_DCH_OP_LOCAL_RECONNECT;
    p_dcb->local_mdep_cfg_idx = mdep_cfg_idx;
    p_dcb->sec_mask = BTA_HL_DEFAULT_SEC_MASK;
    p_dcb->local_mdep_id = p_cfg->local_mdep_id;
    p_dcb->dch_mode = p_cfg->dch_mode;
    // No local preference applies to a reconnect: the mode was settled when the channel was first
    // made and is copied from the stored configuration just above.
    p_dcb->local_cfg = BTA_HL_DCH_CFG_UNKNOWN;
    p_dcb->mdl_id = p_req->mdl_id;
    p_dcb->mdl_cfg_idx_included = TRUE;
    p_dcb->mdl_cfg_idx = mdl_cfg_idx;
    if (p_acb->sup_feature.mdep[mdep_cfg_idx].mdep_cfg.mdep_role == BTA_HL_MDEP_ROLE_SINK) {
      p_dcb->peer_mdep_role = BTA_HL_MDEP_ROLE_SOURCE;
      APPL_TRACE_DEBUG("peer mdep role = SOURCE ");
    } else {
      p_dcb->peer_mdep_role = BTA_HL_MDEP_ROLE_SINK;
      APPL_TRACE_DEBUG("peer mdep role = SINK ");
    }
    bta_hl_find_rxtx_apdu_size(app_idx, mdep_cfg_idx, &p_dcb->max_rx_apdu_size,
                               &p_dcb->max_tx_apdu_size);
    bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx,
                          p_mcb->sdp.num_recs ? BTA_HL_DCH_RECONNECT_EVT : BTA_HL_DCH_SDP_INIT_EVT,
                          p_data);
    return;
  }
  APPL_TRACE_DEBUG("bta_hl_api_dch_reconnect status=%s", bta_hl_status_code(status));
  if (status == BTA_HL_STATUS_INVALID_CTRL_PSM)
    return;
  if (p_acb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_hl_api_dch_reconnect Null Callback");
    return;
  }
  tBTA_HL evt_data;
  bta_hl_build_dch_open_cfm(&evt_data, p_acb->app_handle, p_req->mcl_handle,
                            BTA_HL_INVALID_MDL_HANDLE, 0, p_req->mdl_id, 0, 0, 0, status);
  p_acb->p_cback(BTA_HL_DCH_RECONNECT_CFM_EVT, &evt_data);
}

// Closes a data channel that is open. In another state the request is confirmed as failed and the
// channel is left as it is; a set-up under way is ended through bta_hl_api_dch_abort instead.
static void bta_hl_api_dch_close(tBTA_HL_DATA *p_data) {
  UINT8 app_idx, mcl_idx, mdl_idx;
  if (!bta_hl_find_mdl_idx_using_handle(p_data->api_dch_close.mdl_handle, &app_idx, &mcl_idx,
                                        &mdl_idx)) {
    APPL_TRACE_ERROR("bta_hl_api_dch_close status=%d", BTA_HL_STATUS_INVALID_MDL_HANDLE);
    tBTA_HL evt_data;
    tMCA_HANDLE reg = MCA_DlRegistration(p_data->api_dch_close.mdl_handle);
    // The link handle is given as 0, because the ended data channel's handle no longer leads to a
    // link slot.
    bta_hl_build_dch_close_cfm(&evt_data, reg, 0, p_data->api_dch_close.mdl_handle,
                               BTA_HL_STATUS_INVALID_MDL_HANDLE);
    bta_hl_answer_gone(reg, BTA_HL_DCH_CLOSE_CFM_EVT, &evt_data);
    return;
  }
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  if (p_mcb->mdl[mdl_idx].dch_state == BTA_HL_DCH_OPEN_ST) {
    bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_CLOSE_EVT, p_data);
    return;
  }
  APPL_TRACE_DEBUG("bta_hl_api_dch_close status=%s", bta_hl_status_code(BTA_HL_STATUS_FAIL));
  if (p_acb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_hl_api_dch_close Null Callback");
    return;
  }
  tBTA_HL evt_data;
  bta_hl_build_dch_close_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle,
                             p_data->api_dch_close.mdl_handle, BTA_HL_STATUS_FAIL);
  p_acb->p_cback(BTA_HL_DCH_CLOSE_CFM_EVT, &evt_data);
}

// Asks the peer to forget a stored data channel. The id is checked for validity and for being
// stored for this peer, then the request is recorded on the link and sent. The confirmation comes
// from bta_hl_mca_delete_mdl_cfm once the peer has answered, or from here if nothing was sent.
static void bta_hl_api_delete_mdl(tBTA_HL_DATA *p_data) {
  tBTA_HL_API_DELETE_MDL *p_req = &p_data->api_delete_mdl;
  UINT8 app_idx, mcl_idx;
  tBTA_HL_STATUS status;
  if (!bta_hl_find_mcl_idx_using_handle(p_req->mcl_handle, &app_idx, &mcl_idx)) {
    APPL_TRACE_ERROR("bta_hl_api_delete_mdl status=%d", BTA_HL_STATUS_INVALID_MCL_HANDLE);
    tBTA_HL evt_data;
    tMCA_HANDLE reg = MCA_ClRegistration(p_req->mcl_handle);
    bta_hl_build_delete_mdl_cfm(&evt_data, reg, p_req->mcl_handle, p_req->mdl_id,
                                BTA_HL_STATUS_INVALID_MCL_HANDLE);
    bta_hl_answer_gone(reg, BTA_HL_DELETE_MDL_CFM_EVT, &evt_data);
    return;
  }
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  if (!bta_hl_is_mdl_value_valid(p_req->mdl_id)) {
    status = BTA_HL_STATUS_INVALID_MDL_ID;
  } else if (!bta_hl_is_mdl_exsit_in_mcl(app_idx, p_mcb->bd_addr, p_req->mdl_id)) {
    status = BTA_HL_STATUS_NO_MDL_ID_FOUND;
  } else if (p_mcb->delete_mdl.delete_req_pending) {
    /* One delete at a time on a link: the pending one's answer must find its own id. */
    status = BTA_HL_STATUS_FAIL;
  } else {
    // The request is recorded before MCA_Delete is called, so the record is in place whenever the
    // answer comes. bta_hl_map_error_rsp and bta_hl_mca_delete_mdl_cfm both go by it.
    p_mcb->delete_mdl.delete_req_pending = TRUE;
    p_mcb->delete_mdl.mdl_id = p_req->mdl_id;
    p_mcb->delete_mdl.mcl_handle = p_req->mcl_handle;
    if (MCA_Delete(p_mcb->mcl_handle, p_req->mdl_id) == MCA_SUCCESS)
      return;
    // Nothing was sent, so the record is withdrawn. Left pending, it would refuse later deletes on
    // this link and claim the next error response for itself.
    memset(&p_mcb->delete_mdl, 0, sizeof(p_mcb->delete_mdl));
    status = BTA_HL_STATUS_FAIL;
  }
  APPL_TRACE_DEBUG("bta_hl_api_delete_mdl status=%s", bta_hl_status_code(status));
  if (p_acb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_hl_api_delete_mdl Null Callback");
    return;
  }
  tBTA_HL evt_data;
  bta_hl_build_delete_mdl_cfm(&evt_data, p_acb->app_handle, p_req->mcl_handle, p_req->mdl_id,
                              status);
  p_acb->p_cback(BTA_HL_DELETE_MDL_CFM_EVT, &evt_data);
}

// Aborts the data channel being set up on a link. The request names the link alone, and the
// channel is found by its set-up state. When no channel is in set-up, or an abort is already
// marked, the request fails.
static void bta_hl_api_dch_abort(tBTA_HL_DATA *p_data) {
  UINT8 app_idx, mcl_idx, mdl_idx;
  tBTA_HL_STATUS status;
  if (!bta_hl_find_mcl_idx_using_handle(p_data->api_dch_abort.mcl_handle, &app_idx, &mcl_idx)) {
    APPL_TRACE_ERROR("bta_hl_api_dch_abort status=%d", BTA_HL_STATUS_INVALID_MCL_HANDLE);
    tBTA_HL evt_data;
    tMCA_HANDLE reg = MCA_ClRegistration(p_data->api_dch_abort.mcl_handle);
    bta_hl_build_abort_cfm(&evt_data, reg, p_data->api_dch_abort.mcl_handle,
                           BTA_HL_STATUS_INVALID_MCL_HANDLE);
    bta_hl_answer_gone(reg, BTA_HL_DCH_ABORT_CFM_EVT, &evt_data);
    return;
  }
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  if (!bta_hl_find_dch_setup_mdl_idx(app_idx, mcl_idx, &mdl_idx)) {
    status = BTA_HL_STATUS_NO_MDL_ID_FOUND;
  } else if (p_mcb->mdl[mdl_idx].abort_oper != 0) {
    status = BTA_HL_STATUS_FAIL;
  } else {
    // The mark has to be set before the state machine runs. It makes a second abort fail above,
    // and it lets an error response be taken as the end of the abort.
    p_mcb->mdl[mdl_idx].abort_oper = BTA_HL_ABORT_LOCAL_MASK;
    bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, BTA_HL_DCH_ABORT_EVT, p_data);
    return;
  }
  APPL_TRACE_DEBUG("bta_hl_api_dch_abort status=%s", bta_hl_status_code(status));
  if (p_acb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_hl_api_dch_abort Null Callback");
    return;
  }
  tBTA_HL evt_data;
  bta_hl_build_abort_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, BTA_HL_STATUS_FAIL);
  p_acb->p_cback(BTA_HL_DCH_ABORT_CFM_EVT, &evt_data);
}

// Runs an echo test on a link: it makes a data channel to the peer's echo MDEP with a packet ready
// to send. The packet is held locally until the slot takes it over, so a path that leaves in
// between has to free it.
static void bta_hl_api_dch_echo_test(tBTA_HL_DATA *p_data) {
  tBTA_HL_API_DCH_ECHO_TEST *p_req = &p_data->api_dch_echo_test;
  UINT8 app_idx, mcl_idx, mdl_idx = 0;
  tBTA_HL_STATUS status = BTA_HL_STATUS_OK;
  BT_HDR *p_pkt = NULL;

  if (!bta_hl_find_mcl_idx_using_handle(p_req->mcl_handle, &app_idx, &mcl_idx)) {
    APPL_TRACE_ERROR("bta_hl_api_dch_echo_test status=%d", BTA_HL_STATUS_NO_MCL);
    tBTA_HL evt_data;
    tMCA_HANDLE reg = MCA_ClRegistration(p_req->mcl_handle);
    bta_hl_build_echo_test_cfm(&evt_data, reg, p_req->mcl_handle, BTA_HL_STATUS_NO_MCL);
    bta_hl_answer_gone(reg, BTA_HL_DCH_ECHO_TEST_CFM_EVT, &evt_data);
    return;
  }
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  if (p_mcb->cch_state != BTA_HL_CCH_OPEN_ST) {
    APPL_TRACE_ERROR("bta_hl_api_dch_echo_test status=%d", BTA_HL_STATUS_NO_CCH);
    return;
  }
  // One echo test at a time on a link, since the link has a single `echo_mdl_idx` to say which
  // channel runs it.
  if (p_mcb->echo_test) {
    status = BTA_HL_STATUS_ECHO_TEST_BUSY;
  } else if (!bta_hl_find_avail_mdl_idx(app_idx, mcl_idx, &mdl_idx)) {
    status = BTA_HL_STATUS_NO_RESOURCE;
  } else if (p_req->local_cfg != BTA_HL_DCH_CFG_RELIABLE &&
             p_req->local_cfg != BTA_HL_DCH_CFG_STREAMING) {
    status = BTA_HL_STATUS_INVALID_DCH_CFG;
  } else if ((p_pkt = bta_hl_get_buf(p_req->pkt_size)) == NULL) {
    status = BTA_HL_STATUS_NO_RESOURCE;
  } else if (!bta_hl_set_ctrl_psm_for_dch(app_idx, mcl_idx, mdl_idx, p_req->ctrl_psm)) {
    // This is the one check that can fail with the packet already allocated, so it frees the
    // packet itself.
    GKI_freebuf(p_pkt);
    APPL_TRACE_ERROR("bta_hl_api_dch_echo_test status=%d", BTA_HL_STATUS_INVALID_CTRL_PSM);
    return;
  }

  if (status == BTA_HL_STATUS_OK) {
    tBTA_HL_MDL_CB *p_dcb = BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx);
    // From here the data channel slot owns the packet, and the local pointer must not be used to
    // free it.
    p_dcb->p_echo_tx_pkt = p_pkt;
    p_dcb->in_use = TRUE;
    p_dcb->dch_oper = BTA_HL_DCH_OP_LOCAL_OPEN;
    p_dcb->local_mdep_cfg_idx = BTA_HL_ECHO_TEST_MDEP_CFG_IDX;
    p_dcb->sec_mask = BTA_HL_DEFAULT_SEC_MASK;
    p_dcb->local_mdep_id = BTA_HL_ECHO_TEST_MDEP_ID;
    p_dcb->local_cfg = p_req->local_cfg;
    p_dcb->peer_mdep_id = BTA_HL_ECHO_TEST_MDEP_ID;
    p_dcb->mdl_id = bta_hl_allocate_mdl_id(app_idx, mcl_idx, mdl_idx);
    p_dcb->mdl_cfg_idx_included = FALSE;
    // The echo MDEP takes its APDU sizes from the application's echo configuration, not from a
    // lookup by MDEP index as the other data channels do.
    p_dcb->max_rx_apdu_size = p_acb->sup_feature.echo_cfg.max_rx_apdu_size;
    p_dcb->max_tx_apdu_size = p_acb->sup_feature.echo_cfg.max_tx_apdu_size;
    p_mcb->echo_test = TRUE;
    p_mcb->echo_mdl_idx = mdl_idx;
    bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx,
                          p_mcb->sdp.num_recs ? BTA_HL_DCH_ECHO_TEST_EVT : BTA_HL_DCH_SDP_INIT_EVT,
                          p_data);
    return;
  }
  APPL_TRACE_DEBUG("bta_hl_api_dch_echo_test status=%s", bta_hl_status_code(status));
  if (p_acb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_hl_api_dch_echo_test Null Callback");
    return;
  }
  tBTA_HL evt_data;
  bta_hl_build_echo_test_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle, status);
  p_acb->p_cback(BTA_HL_DCH_ECHO_TEST_CFM_EVT, &evt_data);
}

// Searches a peer's SDP records for an application. With a link to the peer its slot is used
// (SDP_QUERY_CURRENT); without one a free slot is borrowed for the search (SDP_QUERY_NEW). Once
// started, the answer comes from bta_hl_sdp_query_results.
static void bta_hl_api_sdp_query(tBTA_HL_DATA *p_data) {
  tBTA_HL_API_SDP_QUERY *p_req = &p_data->api_sdp_query;
  UINT8 app_idx, mcl_idx;
  tBTA_HL_STATUS status = BTA_HL_STATUS_OK;

  if (!bta_hl_find_app_idx_using_handle(p_req->app_handle, &app_idx)) {
    APPL_TRACE_ERROR("bta_hl_api_sdp_query status=%d", BTA_HL_STATUS_INVALID_APP_HANDLE);
    return;
  }
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = NULL;
  if (bta_hl_find_mcl_idx(app_idx, p_req->bd_addr, &mcl_idx)) {
    p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
    p_mcb->app_id = p_req->app_id;
    // A link runs one search at a time. A running one keeps its `sdp_oper`, and the new query is
    // refused.
    if (p_mcb->sdp_oper != BTA_HL_SDP_OP_NONE)
      status = BTA_HL_STATUS_SDP_NO_RESOURCE;
    else
      p_mcb->sdp_oper = BTA_HL_SDP_OP_SDP_QUERY_CURRENT;
  } else if (bta_hl_find_avail_mcl_idx(app_idx, &mcl_idx)) {
    p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
    /* A slot freed while its search ran is still owned by that search. */
    if (p_mcb->sdp_oper != BTA_HL_SDP_OP_NONE) {
      status = BTA_HL_STATUS_SDP_NO_RESOURCE;
    } else {
      p_mcb->in_use = TRUE;
      p_mcb->app_id = p_req->app_id;
      bdcpy(p_mcb->bd_addr, p_req->bd_addr);
      p_mcb->sdp_oper = BTA_HL_SDP_OP_SDP_QUERY_NEW;
    }
  } else {
    status = BTA_HL_STATUS_NO_RESOURCE;
  }
  if (status == BTA_HL_STATUS_OK) {
    // `p_mcb` is set whenever the status is still OK: both paths that leave it OK have chosen a
    // slot and written its `sdp_oper`.
    status = bta_hl_init_sdp(p_mcb->sdp_oper, app_idx, mcl_idx, BTA_HL_NO_MDL_IDX);
    if (status == BTA_HL_STATUS_OK)
      return;
    // The search did not start, so its claim is undone. A borrowed slot is cleared whole, which
    // frees it, while an existing link loses just its search mark and keeps its channels.
    if (p_mcb->sdp_oper == BTA_HL_SDP_OP_SDP_QUERY_NEW)
      memset(p_mcb, 0, sizeof(*p_mcb));
    else
      p_mcb->sdp_oper = BTA_HL_SDP_OP_NONE;
  }
  APPL_TRACE_DEBUG("bta_hl_api_sdp_query status=%s", bta_hl_status_code(status));
  if (status != BTA_HL_STATUS_FAIL && status != BTA_HL_STATUS_NO_RESOURCE &&
      status != BTA_HL_STATUS_SDP_NO_RESOURCE)
    return;
  if (p_acb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_hl_api_sdp_query Null Callback");
    return;
  }
  tBTA_HL evt_data;
  bta_hl_build_sdp_query_cfm(&evt_data, p_req->app_id, p_req->app_handle, p_req->bd_addr, NULL,
                             status);
  p_acb->p_cback(BTA_HL_SDP_QUERY_CFM_EVT, &evt_data);
}

// Reports a finished search to the application and then tidies the link slot. The message carries
// the indexes, the peer's address and the `app_id`, so the result can be checked against the slot
// and answered even when the slot has moved on.
static void bta_hl_sdp_query_results(tBTA_HL_DATA *p_data) {
  tBTA_HL_CCH_SDP *p_res = &p_data->cch_sdp;
  // The indexes are used to address the tables directly, so they are checked before the first
  // access.
  if (p_res->app_idx >= BTA_HL_NUM_APPS || p_res->mcl_idx >= BTA_HL_NUM_MCLS)
    return;
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(p_res->app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(p_res->app_idx, p_res->mcl_idx);
  tBTA_HL_STATUS status = BTA_HL_STATUS_SDP_FAIL;
  tBTA_HL_SDP *p_sdp = NULL;

  if (!p_acb->in_use) {
    APPL_TRACE_DEBUG("bta_hl_sdp_query_results: nobody waits");
    return;
  }
  // An index alone is not proof of the same link. If slot 2 was searching for one peer and now
  // holds another, the addresses differ and the other peer's records are not reported.
  if (!p_mcb->in_use || bdcmp(p_mcb->bd_addr, p_res->bd_addr) != 0) {
    /* The link went while the search ran (its slot may serve another peer by now): the query
     * failed. */
    APPL_TRACE_DEBUG("bta_hl_sdp_query_results: the link went");
    if (p_acb->p_cback != NULL) {
      tBTA_HL evt_data;
      bta_hl_build_sdp_query_cfm(&evt_data, p_res->app_id, p_acb->app_handle, p_res->bd_addr, NULL,
                                 BTA_HL_STATUS_SDP_FAIL);
      p_acb->p_cback(BTA_HL_SDP_QUERY_CFM_EVT, &evt_data);
    }
    return;
  }
  if (p_data->hdr.event == BTA_HL_SDP_QUERY_OK_EVT) {
    // The application gets a copy of the records, because the tidying below may clear the slot's
    // own. Without a buffer a successful search is still reported as failed, with no records.
    p_sdp = (tBTA_HL_SDP *)GKI_getbuf(sizeof(tBTA_HL_SDP));
    if (p_sdp != NULL) {
      *p_sdp = p_mcb->sdp;
      status = BTA_HL_STATUS_OK;
    } else {
      status = BTA_HL_STATUS_SDP_NO_RESOURCE;
    }
  }
  if (status != BTA_HL_STATUS_OK)
    APPL_TRACE_DEBUG("bta_hl_sdp_query_results status=%s", bta_hl_status_code(status));
  if (p_acb->p_cback != NULL) {
    tBTA_HL evt_data;
    bta_hl_build_sdp_query_cfm(&evt_data, p_mcb->app_id, p_acb->app_handle, p_mcb->bd_addr, p_sdp,
                               status);
    p_acb->p_cback(BTA_HL_SDP_QUERY_CFM_EVT, &evt_data);
  }
  // The copy is released as soon as the callback has returned, so the application must not keep
  // the pointer. `p_sdp` may be NULL here, which utl_freebuf accepts.
  utl_freebuf((void **)&p_sdp);

  if (p_res->release_mcl_cb) {
    bta_hl_clean_mcl_cb(p_res->app_idx, p_res->mcl_idx);
  } else {
    // A close that came during the search was put off and is taken up now that the search is over.
    if (p_mcb->close_pending)
      bta_hl_check_cch_close(p_res->app_idx, p_res->mcl_idx, p_data, TRUE);
    // `in_use` is read again because the close just above may have freed the slot. Clearing the
    // records also sets `num_recs` to 0, so a later data channel on this link starts with a new
    // search.
    if (p_mcb->in_use && p_mcb->ctrl_psm == 0)
      memset(&p_mcb->sdp, 0, sizeof(p_mcb->sdp));
  }
}

static void bta_hl_mca_delete_mdl_ind(tBTA_HL_DATA *p_data) {
  tBTA_HL_MCA_EVT *p_evt = &p_data->mca_evt;
  UINT8 app_idx, mcl_idx, mdl_idx;
  if (!bta_hl_find_mcl_idx_using_handle(p_evt->mcl_handle, &app_idx, &mcl_idx))
    return;
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  UINT16 mdl_id = p_evt->mca_data.delete_ind.mdl_id;
  /* A delete names stored or open data channels. A set-up of the same id is not the peer's to
   * delete: MCAP refuses or withdraws requests that cross it, so it goes on to its own end. */
  if (bta_hl_find_mdl_idx(app_idx, mcl_idx, mdl_id, &mdl_idx) &&
      p_mcb->mdl[mdl_idx].dch_state == BTA_HL_DCH_OPEN_ST)
    p_mcb->mdl[mdl_idx].dch_oper = BTA_HL_DCH_OP_REMOTE_DELETE;
  BOOLEAN send_ind_evt = bta_hl_delete_mdl_cfg(app_idx, p_mcb->bd_addr, mdl_id);
  // The application is told when a stored configuration was really removed. A delete for an id
  // that was not stored ends quietly.
  if (!send_ind_evt) {
    APPL_TRACE_DEBUG("bta_hl_mca_delete_mdl_ind is_send_ind_evt =%d", send_ind_evt);
    return;
  }
  if (p_acb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_hl_mca_delete_mdl_ind Null Callback");
    return;
  }
  tBTA_HL evt_data;
  evt_data.delete_mdl_ind.mcl_handle = p_mcb->mcl_handle;
  evt_data.delete_mdl_ind.app_handle = p_acb->app_handle;
  evt_data.delete_mdl_ind.mdl_id = mdl_id;
  p_acb->p_cback(BTA_HL_DELETE_MDL_IND_EVT, &evt_data);
}

static void bta_hl_mca_delete_mdl_cfm(tBTA_HL_DATA *p_data) {
  tBTA_HL_MCA_EVT *p_evt = &p_data->mca_evt;
  UINT8 app_idx, mcl_idx;
  if (!bta_hl_find_mcl_idx_using_handle(p_evt->mcl_handle, &app_idx, &mcl_idx))
    return;
  tBTA_HL_APP_CB *p_acb = BTA_HL_GET_APP_CB_PTR(app_idx);
  tBTA_HL_MCL_CB *p_mcb = BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx);
  // A confirmation with no delete pending belongs to no request of this side and must not remove a
  // stored configuration.
  if (!p_mcb->delete_mdl.delete_req_pending)
    return;
  tBTA_HL_STATUS status = BTA_HL_STATUS_FAIL;
  // The stored configuration is removed only after the peer has agreed, since the second test is
  // not run when the first fails. It goes by the id saved with the request, not by the id in the
  // answer, and OK needs both steps to succeed.
  if (p_evt->mca_data.delete_cfm.rsp_code == MCA_RSP_SUCCESS &&
      bta_hl_delete_mdl_cfg(app_idx, p_mcb->bd_addr, p_mcb->delete_mdl.mdl_id))
    status = BTA_HL_STATUS_OK;
  // Cleared on success and failure alike, so the link can take its next delete. The saved id is
  // gone afterwards, hence it is used above.
  memset(&p_mcb->delete_mdl, 0, sizeof(p_mcb->delete_mdl));
  if (p_acb->p_cback == NULL) {
    APPL_TRACE_ERROR("bta_hl_mca_delete_mdl_cfm Null Callback");
    return;
  }
  tBTA_HL evt_data;
  bta_hl_build_delete_mdl_cfm(&evt_data, p_acb->app_handle, p_mcb->mcl_handle,
                              p_evt->mca_data.delete_cfm.mdl_id, status);
  p_acb->p_cback(BTA_HL_DELETE_MDL_CFM_EVT, &evt_data);
}

/* ---- the event handler ---- */

BOOLEAN bta_hl_hdl_event(BT_HDR *p_msg) {
  // Messages reach this function through the system manager, and kept reports through
  // bta_hl_settle. The header's event decides which member of the union holds the data, so each
  // handler must read just the member that its event was sent with.
  tBTA_HL_DATA *p_data = (tBTA_HL_DATA *)p_msg;
  UINT8 app_idx, mcl_idx, mdl_idx;
  APPL_TRACE_DEBUG("BTA HL Event Handler: Event [%s]", bta_hl_evt_code(p_msg->event));

  switch (p_msg->event) {
    case BTA_HL_API_ENABLE_EVT:
      bta_hl_api_enable(p_data);
      break;
    case BTA_HL_API_DISABLE_EVT:
      bta_hl_api_disable(p_data);
      break;
    case BTA_HL_API_UPDATE_EVT:
      bta_hl_api_update(p_data);
      break;
    case BTA_HL_API_REGISTER_EVT:
      bta_hl_api_register(p_data);
      break;
    case BTA_HL_API_DEREGISTER_EVT:
      bta_hl_api_deregister(p_data);
      break;
    case BTA_HL_API_CCH_OPEN_EVT:
      bta_hl_api_cch_open(p_data);
      break;
    case BTA_HL_API_CCH_CLOSE_EVT:
      bta_hl_api_cch_close(p_data);
      break;
    case BTA_HL_API_DCH_OPEN_EVT:
      bta_hl_api_dch_open(p_data);
      break;
    case BTA_HL_API_DCH_RECONNECT_EVT:
      bta_hl_api_dch_reconnect(p_data);
      break;
    case BTA_HL_API_DCH_CLOSE_EVT:
      bta_hl_api_dch_close(p_data);
      break;
    case BTA_HL_API_DELETE_MDL_EVT:
      bta_hl_api_delete_mdl(p_data);
      break;
    case BTA_HL_API_DCH_ABORT_EVT:
      bta_hl_api_dch_abort(p_data);
      break;
    case BTA_HL_API_DCH_ECHO_TEST_EVT:
      bta_hl_api_dch_echo_test(p_data);
      break;
    case BTA_HL_API_SDP_QUERY_EVT:
      bta_hl_api_sdp_query(p_data);
      break;
    case BTA_HL_SDP_QUERY_OK_EVT:
    case BTA_HL_SDP_QUERY_FAIL_EVT:
      bta_hl_sdp_query_results(p_data);
      break;
    case BTA_HL_MCA_DELETE_IND_EVT:
      bta_hl_mca_delete_mdl_ind(p_data);
      break;
    case BTA_HL_MCA_DELETE_CFM_EVT:
      bta_hl_mca_delete_mdl_cfm(p_data);
      break;
    default:
      // The events left for this branch are ordered: those before BTA_HL_DCH_SDP_INIT_EVT belong
      // to the control channel machine, the rest to the data channel machine.
      // BTA_HL_MCA_RSP_TOUT_IND_EVT, the one just before the border, thus goes to the control
      // channel. A new event has to be numbered on the right side of it.
      if (p_msg->event < BTA_HL_DCH_SDP_INIT_EVT) {
        if (bta_hl_find_cch_cb_indexes(p_data, &app_idx, &mcl_idx))
          bta_hl_cch_sm_execute(app_idx, mcl_idx, p_msg->event, p_data);
        else
          APPL_TRACE_ERROR("unable to find control block indexes for CCH: [event=%s]",
                           bta_hl_evt_code(p_msg->event));
      } else if (bta_hl_find_dch_cb_indexes(p_data, &app_idx, &mcl_idx, &mdl_idx)) {
        bta_hl_dch_sm_execute(app_idx, mcl_idx, mdl_idx, p_msg->event, p_data);
      } else {
        APPL_TRACE_ERROR("unable to find control block indexes for DCH : [event=%s]",
                         bta_hl_evt_code(p_msg->event));
        // No state machine will see this packet, so it is freed here. Freeing the message does not
        // free what it points to.
        if (p_msg->event == BTA_HL_MCA_RCV_DATA_EVT)
          utl_freebuf((void **)&p_data->mca_rcv_data_evt.p_pkt);
        if (p_msg->event == BTA_HL_API_SEND_DATA_EVT) {
          /* The sender waits for the confirmation before its next frame. */
          tBTA_HL evt_data;
          // The data channel's slot is gone, so MCAP tells which registration its handle was given
          // under. The link handle in the confirmation is 0, as for a close of an ended channel.
          tMCA_HANDLE reg = MCA_DlRegistration(p_data->api_send_data.mdl_handle);
          bta_hl_build_send_data_cfm(&evt_data, reg, 0, p_data->api_send_data.mdl_handle,
                                     BTA_HL_STATUS_INVALID_MDL_HANDLE);
          bta_hl_answer_gone(reg, BTA_HL_DCH_SEND_DATA_CFM_EVT, &evt_data);
        }
      }
      break;
  }
  // TRUE tells the system manager to free the message, so the handlers must not free it or keep a
  // pointer into it. bta_hl_settle ignores the result, as its record lies on the stack.
  return TRUE;
}
