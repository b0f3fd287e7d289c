/* The client machine: one instance per client block. An entry map (event x state) names for
 * each pair either a row of the state's own table or a row shared by every state; each row
 * gives an action and the state to enter before it runs. After the action the machine reports
 * the response the action prepared to the client callback. */
#include <string.h>

#include "stack/obx/obx_int.h"

// One step of the machine. `action` is an index into obx_cl_action, or OBX_CA_NONE. Because
// `next_state` is entered first, an action already sees the new state in `state` and, if it
// changed, the one left in `prev_state`; a non-zero state returned by the action then replaces the
// row's.
typedef struct {
  UINT8 action;
  tOBX_CL_STATE next_state; /* 0: unchanged */
} tOBX_CL_ROW;

// Bit 7 marks an entry as a shared row and the low seven bits hold its number, counted from 1:
// OBX_CA_ALL(7) is 0x87. A state's own table must therefore stay below 128 rows.
#define OBX_CA_ALL(row) (0x80 | (row))
/* Rows shared by every state. */
static const tOBX_CL_ROW obx_cl_all_table[] = {
    /* 1 */ {OBX_CA_SND_REQ, OBX_CS_DISCNT_REQ_SENT},
    /* 2 */ {OBX_CA_SND_REQ, OBX_CS_ABORT_REQ_SENT},
    /* 3 */ {OBX_CA_NOTIFY, 0},
    /* 4 */ {OBX_CA_CONNECT_ERROR, OBX_CS_NOT_CONNECTED},
    /* 5 */ {OBX_CA_STATE, 0},
    /* 6 */ {OBX_CA_FAIL_RSP, 0},
    /* 7 */ {OBX_CA_CLOSE_PORT, OBX_CS_NOT_CONNECTED},
};

// The entry map refers to rows by position, counted from 1, so in this and the following tables a
// new row goes at the end; inserting one earlier would silently redirect the entries behind it.
static const tOBX_CL_ROW obx_cl_not_conn_table[] = {
    {OBX_CA_SND_REQ, OBX_CS_CONNECT_REQ_SENT},
    {OBX_CA_SND_REQ, OBX_CS_SESSION_REQ_SENT},
    {OBX_CA_SESSION_FAIL, OBX_CS_NOT_CONNECTED},
};
static const tOBX_CL_ROW obx_cl_sess_rs_table[] = {
    {OBX_CA_SESSION_GET, OBX_CS_SESSION_REQ_SENT},
    {OBX_CA_SESSION_OK, OBX_CS_NOT_CONNECTED},
    {OBX_CA_SESSION_CONT, OBX_CS_SESSION_REQ_SENT},
    {OBX_CA_SESSION_FAIL, OBX_CS_NOT_CONNECTED},
};
// Rows 1 and 2 name no state, so what follows a Disconnect request or an OK here depends on the
// action's return value. A failure enters UNAUTH before its action runs.
static const tOBX_CL_ROW obx_cl_conn_rs_table[] = {
    {OBX_CA_DISCNT_REQ, 0},
    {OBX_CA_CONNECT_OK, 0},
    {OBX_CA_CONNECT_FAIL, OBX_CS_UNAUTH},
};
static const tOBX_CL_ROW obx_cl_unauth_table[] = {
    {OBX_CA_SND_REQ, OBX_CS_CONNECT_REQ_SENT},
};
// Rows count left to right, then down: 1 Session, 2 Put, 3 Get, 4 SetPath, 5 Action, 6 Abort. The
// Abort row names the state it starts from, so entering it changes nothing.
static const tOBX_CL_ROW obx_cl_conn_table[] = {
    {OBX_CA_SND_REQ, OBX_CS_SESSION_REQ_SENT},  {OBX_CA_SND_PUT_REQ, OBX_CS_PUT_REQ_SENT},
    {OBX_CA_SND_GET_REQ, OBX_CS_GET_REQ_SENT},  {OBX_CA_SND_REQ, OBX_CS_SETPATH_REQ_SENT},
    {OBX_CA_SND_REQ, OBX_CS_ACTION_REQ_SENT},   {OBX_CA_ABORT, OBX_CS_CONNECTED},
};
// An OK takes row 1; a Continue takes row 2 and goes on waiting. A failure uses shared row 7
// instead, which closes the port.
static const tOBX_CL_ROW obx_cl_discnt_rs_table[] = {
    {OBX_CA_NOTIFY, OBX_CS_NOT_CONNECTED},
    {OBX_CA_START_TIMER, OBX_CS_DISCNT_REQ_SENT},
};
static const tOBX_CL_ROW obx_cl_op_unauth_table[] = {
    {OBX_CA_SND_REQ, OBX_CS_PUT_REQ_SENT},     {OBX_CA_SND_REQ, OBX_CS_GET_REQ_SENT},
    {OBX_CA_SND_REQ, OBX_CS_SETPATH_REQ_SENT}, {OBX_CA_SND_REQ, OBX_CS_ACTION_REQ_SENT},
    {OBX_CA_NONE, OBX_CS_CONNECTED},
};
// A Continue keeps the wait going through row 1. A failure takes row 2 and is in CONNECTED before
// the action runs, while an OK uses shared row 3, which leaves the state to the action.
static const tOBX_CL_ROW obx_cl_abort_rs_table[] = {
    {OBX_CA_START_TIMER, OBX_CS_ABORT_REQ_SENT},
    {OBX_CA_NOTIFY, OBX_CS_CONNECTED},
};
// A Continue moves to PUT_TRANSACTION, and the next Put request leads back here through row 2 of
// obx_cl_put_table. The map has no entry for a Put while the response is awaited, so requests and
// responses alternate. Get works the same way.
static const tOBX_CL_ROW obx_cl_put_rs_table[] = {
    {OBX_CA_SND_REQ, OBX_CS_SESSION_REQ_SENT},
    {OBX_CA_NOTIFY, OBX_CS_PUT_TRANSACTION},
};
static const tOBX_CL_ROW obx_cl_get_rs_table[] = {
    {OBX_CA_SND_REQ, OBX_CS_SESSION_REQ_SENT},
    {OBX_CA_NOTIFY, OBX_CS_GET_TRANSACTION},
};
static const tOBX_CL_ROW obx_cl_put_table[] = {
    {OBX_CA_SND_REQ, OBX_CS_SESSION_REQ_SENT},
    {OBX_CA_SND_REQ, OBX_CS_PUT_REQ_SENT},
};
static const tOBX_CL_ROW obx_cl_get_table[] = {
    {OBX_CA_SND_REQ, OBX_CS_SESSION_REQ_SENT},
    {OBX_CA_SND_REQ, OBX_CS_GET_REQ_SENT},
};
// Unlike the plain Put states, Put requests (row 2) and Continue responses (row 4) are both
// accepted here and name the same state, so neither has to wait for the other.
static const tOBX_CL_ROW obx_cl_put_s_table[] = {
    {OBX_CA_SND_REQ, OBX_CS_SESSION_REQ_SENT},
    {OBX_CA_SRM_PUT_REQ, OBX_CS_PUT_SRM},
    {OBX_CA_SRM_SND_REQ, OBX_CS_ABORT_REQ_SENT},
    {OBX_CA_SRM_PUT_NOTIFY, OBX_CS_PUT_SRM},
};
static const tOBX_CL_ROW obx_cl_get_s_table[] = {
    {OBX_CA_SND_REQ, OBX_CS_SESSION_REQ_SENT},
    {OBX_CA_SRM_GET_REQ, OBX_CS_GET_SRM},
    {OBX_CA_SRM_SND_REQ, OBX_CS_ABORT_REQ_SENT},
    {OBX_CA_SRM_GET_NOTIFY, OBX_CS_GET_SRM},
};
// Row 1 takes requests and row 2 the OK, Continue and failure responses that arrive in this state;
// row 3 runs on the FCS_SET event. Rows 2 and 3 leave the next state to their actions.
static const tOBX_CL_ROW obx_cl_part_table[] = {
    {OBX_CA_SAVE_REQ, OBX_CS_PARTIAL_SENT},
    {OBX_CA_SAVE_RSP, 0},
    {OBX_CA_SND_PART, 0},
};

/* A state's own table by state - 1; SETPATH_RS and ACT_RS use only shared rows. */
static const tOBX_CL_ROW *const obx_cl_main_state_table[OBX_CS_MAX - 1] = {
    obx_cl_not_conn_table,  obx_cl_sess_rs_table, obx_cl_conn_rs_table,   obx_cl_unauth_table,
    obx_cl_conn_table,      obx_cl_discnt_rs_table, obx_cl_op_unauth_table, NULL,
    NULL,                   obx_cl_abort_rs_table, obx_cl_put_rs_table,   obx_cl_get_rs_table,
    obx_cl_put_table,       obx_cl_get_table,     obx_cl_put_s_table,     obx_cl_get_s_table,
    obx_cl_part_table,
};

// In the map 0 means the event is ignored in that state, a plain number is a row of the state's
// own table and A(n) is shared row n.
#define A OBX_CA_ALL
/* Entry map [event][state - 1]. States in order: NOT_CONN SESS_RS CONN_RS UNAUTH CONN
 * DISCNT_RS OP_UNAUTH SETPATH_RS ACT_RS ABORT_RS PUT_RS GET_RS PUT GET PUT_S GET_S PART. */
static const UINT8 obx_csm_entry_map[OBX_MAX_CEVT + 1][OBX_CS_MAX - 1] = {
    /* CONN_R    */ {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* SESS_R    */ {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1},
    /* DISCNT_R  */
    {0, A(7), 1, A(7), A(1), A(7), A(7), A(1), A(1), A(1), A(7), A(7), A(7), A(7), A(7), A(7), A(7)},
    /* PUT_R     */ {0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0},
    /* GET_R     */ {0, 1, 0, 0, 3, 0, 2, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0},
    /* SETPATH_R */ {0, 0, 0, 0, 4, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* ACT_R     */ {0, 0, 0, 0, 5, 0, 4, 0, 0, 0, A(2), A(2), A(2), A(2), 3, 3, 1},
    /* ABORT_R   */ {0, 0, 0, 0, 6, 0, 5, 0, 0, 0, A(2), A(2), A(2), A(2), 3, 3, 1},
    /* OK_C      */ {0, 2, 2, 0, 0, 1, 0, A(3), A(3), A(3), A(3), A(3), 0, 0, A(3), A(3), 2},
    /* CONT_C    */ {0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 2, 2, 0, 0, 4, 4, 2},
    /* FAIL_C    */ {0, 4, 3, 0, 0, A(7), 0, A(6), A(6), 2, A(6), A(6), 0, 0, A(6), A(6), 2},
    /* PORT_CLS  */
    {A(4), A(4), A(4), A(4), A(4), A(4), A(4), A(4), A(4), A(4), A(4), A(4), A(4), A(4), A(4), A(4),
     A(4)},
    /* TX_EMPTY  */ {A(7), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* FCS_SET   */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3},
    /* STATE     */
    {A(5), A(5), A(5), A(5), A(5), A(5), A(5), A(5), A(5), A(5), A(5), A(5), A(5), A(5), A(5), A(5),
     A(5)},
    /* TIMEOUT   */ {3, 3, A(7), 0, 0, A(7), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
#undef A

// The order must match the OBX_CA_ values, since the machine indexes this table directly with a
// row's action.
typedef tOBX_CL_STATE (*tOBX_CL_ACT)(tOBX_CL_CB *p_cb, BT_HDR *p_msg);
static const tOBX_CL_ACT obx_cl_action[OBX_CA_MAX] = {
    obx_ca_snd_req,      obx_ca_notify,         obx_ca_connect_error,  obx_ca_state,
    obx_ca_close_port,   obx_ca_connect_fail,   obx_ca_discnt_req,     obx_ca_start_timer,
    obx_ca_fail_rsp,     obx_ca_snd_part,       obx_ca_connect_ok,     obx_ca_session_ok,
    obx_ca_session_cont, obx_ca_session_get,    obx_ca_session_fail,   obx_ca_abort,
    obx_ca_snd_put_req,  obx_ca_snd_get_req,    obx_ca_srm_snd_req,    obx_ca_srm_put_req,
    obx_ca_srm_get_req,  obx_ca_srm_put_notify, obx_ca_srm_get_notify, obx_ca_save_rsp,
    obx_ca_save_req,
};

/* The row of an event in a state, or NULL when the state does not handle it. */
static const tOBX_CL_ROW *obx_csm_row(tOBX_CL_STATE state, tOBX_CL_EVENT event) {
  // Keeps both map indexes in range: states 1 to 17 become columns 0 to 16, and events run from 0
  // to 15.
  if (state == OBX_CS_NULL || state >= OBX_CS_MAX || event > OBX_MAX_CEVT)
    return NULL;
  UINT8 entry = obx_csm_entry_map[event][state - 1];
  // Example: a Disconnect request in CONNECTED reads 0x81, which gives index 0 of the shared
  // table: send the request and enter DISCNT_REQ_SENT.
  if (entry & 0x80)
    return &obx_cl_all_table[(entry & 0x7F) - 1];
  // Example: a Put request in CONNECTED reads 2, which gives index 1 of obx_cl_conn_table:
  // OBX_CA_SND_PUT_REQ with PUT_REQ_SENT.
  if (entry != 0 && obx_cl_main_state_table[state - 1] != NULL)
    return &obx_cl_main_state_table[state - 1][entry - 1];
  return NULL;
}

// Uses the same lookup as obx_csm_event but runs nothing and leaves the block unchanged, apart
// from logging a refusal.
BOOLEAN obx_csm_accepts(tOBX_CL_CB *p_cb, tOBX_CL_EVENT event) {
  if (obx_csm_row(p_cb->state, event) != NULL)
    return TRUE;
  OBX_TRACE_WARNING("Ignore event %s(%d) in state %s(%d)", obx_cl_get_event_name(event), event,
                    obx_cl_get_state_name(p_cb->state), p_cb->state);
  return FALSE;
}

// `prev_state` moves only on a real change, so re-entering the current state keeps it. When both
// the row and the action change the state, it ends as the row's state, not the one the event
// arrived in.
static void obx_cl_enter(tOBX_CL_CB *p_cb, tOBX_CL_STATE state, const char *p_what) {
  if (state != p_cb->state) {
    p_cb->prev_state = p_cb->state;
    OBX_TRACE_DEBUG("%s:%s", p_what, obx_cl_get_state_name(p_cb->prev_state));
  }
  p_cb->state = state;
}

// Takes over `p_msg`, which may be NULL: it is freed when the event is ignored, otherwise passed
// to the action and, if a report is due, to the client callback.
void obx_csm_event(tOBX_CL_CB *p_cb, tOBX_CL_EVENT event, BT_HDR *p_msg) {
  tOBX_CL_STATE curr = p_cb->state;
  if (curr == OBX_CS_NULL || curr >= OBX_CS_MAX || event > OBX_MAX_CEVT) {
    OBX_TRACE_WARNING("Invalid state: %d", curr);
    obx_free_pkt(&p_msg);
    return;
  }
  // Kept from before the action, which may free the block; a different handle afterwards shows
  // that the block is no longer this client's.
  tOBX_HANDLE handle = p_cb->ll_cb.comm.handle;
  OBX_TRACE_DEBUG("Client Handle 0x%x, State: %s, event: %s srm:0x%x", handle,
                  obx_cl_get_state_name(curr), obx_cl_get_event_name(event), p_cb->srm);
  OBX_TRACE_DEBUG("obx_csm_event csm offset:%d", p_msg != NULL ? p_msg->offset : 0);
  const tOBX_CL_ROW *p_row = obx_csm_row(curr, event);
  if (p_row == NULL) {
    OBX_TRACE_WARNING("Ignore event %s(%d) in state %s(%d)", obx_cl_get_event_name(event), event,
                      obx_cl_get_state_name(curr), curr);
    obx_free_pkt(&p_msg);
    return;
  }
  if (p_row->next_state != 0)
    obx_cl_enter(p_cb, p_row->next_state, "saved state1");
  OBX_TRACE_DEBUG("possible new state = %s", obx_cl_get_state_name(p_cb->state));

  // Cleared first so that only this event's action can withhold the packet from the report.
  p_cb->rpt_no_pkt = FALSE;
  // OBX_CA_NONE is 255, far past the end of obx_cl_action, so it must be caught before the table
  // is indexed. With no action to take the packet, it is freed here unless a pending report will
  // carry it.
  if (p_row->action == OBX_CA_NONE) {
    if (p_cb->api_evt == OBX_NULL_EVT)
      obx_free_pkt(&p_msg);
  } else {
    tOBX_CL_STATE next = obx_cl_action[p_row->action](p_cb, p_msg);
    // Without the handle check, a returned state would be written into a block the action had
    // already freed.
    if (next != 0 && p_cb->ll_cb.comm.handle == handle) {
      obx_cl_enter(p_cb, next, "saved state2");
      OBX_TRACE_DEBUG("new state = %s (action)", obx_cl_get_state_name(next));
    }
  }

  /* A block freed by the action reports nothing more here. */
  if (p_cb->ll_cb.comm.handle == handle && p_cb->api_evt != OBX_NULL_EVT) {
    // The report is copied out and the fields cleared before the callback runs. A callback that
    // feeds the machine another event would otherwise have this report delivered again, or have
    // its own wiped by the clearing.
    tOBX_EVENT api_evt = p_cb->api_evt;
    UINT8 rsp_code = p_cb->rsp_code;
    tOBX_EVT_PARAM param = p_cb->param;
    // When the action sets `rpt_no_pkt` the packet is neither reported nor freed here, so the
    // action must have disposed of it.
    BT_HDR *p_rpt = p_cb->rpt_no_pkt ? NULL : p_msg;
    p_cb->api_evt = OBX_NULL_EVT;
    p_cb->rsp_code = 0;
    p_cb->rpt_no_pkt = FALSE;
    memset(&p_cb->param, 0, sizeof(p_cb->param));
    if (p_cb->p_cback != NULL)
      p_cb->p_cback(handle, api_evt, rsp_code, param, p_rpt);
    else
      obx_free_pkt(&p_rpt);
  }
  // This shows the state after the callback, which may already differ from the one this event led
  // to.
  OBX_TRACE_DEBUG("result state = %s/%d", obx_cl_get_state_name(p_cb->state), p_cb->state);
}
