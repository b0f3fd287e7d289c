/* The server session machine: one instance per session of a registered server. An entry map
 * (event x state) names for each pair either a row of the state's own table or a row shared by
 * every state; each row gives an action and the state to enter before it runs. After the
 * action the machine reports the request to the profile, unless the action consumed it, or
 * answers Bad Request itself when a request other than Connect carries an authentication
 * challenge. */
#include <string.h>

#include "stack/obx/obx_int.h"

/* One row: the action (OBX_SA_NONE: none) and the state to enter (0: unchanged). */
typedef struct {
  UINT8 action;
  tOBX_SR_STATE next_state;
} tOBX_SR_ROW;

/* Rows shared by every state; the entry map names them with bit 7 set. */
#define OBX_SA_ALL(row) (0x80 | (row))
static const tOBX_SR_ROW obx_sr_all_table[] = {
    /* 1 */ {OBX_SA_NONE, OBX_SS_ABORT_INDICATED},
    /* 2 */ {OBX_SA_CLOSE_PORT, OBX_SS_NOT_CONNECTED},
    /* 3 */ {OBX_SA_CONNECTION_ERROR, OBX_SS_NOT_CONNECTED},
    /* 4 */ {OBX_SA_STATE, 0},
    /* 5 */ {OBX_SA_NONE, OBX_SS_DISCNT_INDICATED},
    /* 6 */ {OBX_SA_REJ_REQ, 0},
    /* 7 */ {OBX_SA_CLEAN_PORT, OBX_SS_NOT_CONNECTED},
    /* 8 */ {OBX_SA_SESSION_IND, OBX_SS_SESS_INDICATED},
};

/* The states' own rows, counted from 1 in the entry map. */
static const tOBX_SR_ROW obx_sr_not_conn_table[] = {
    {OBX_SA_CONNECT_IND, OBX_SS_CONN_INDICATED},
    {OBX_SA_SESS_CONN_IND, OBX_SS_SESS_INDICATED},
    {OBX_SA_NC_TO, OBX_SS_NOT_CONNECTED},
};
static const tOBX_SR_ROW obx_sr_sess_ind_table[] = {
    {OBX_SA_SESSION_RSP, OBX_SS_NOT_CONNECTED},
};
/* CONN_INDICATED and AUTH_INDICATED. */
static const tOBX_SR_ROW obx_sr_conn_ind_table[] = {
    {OBX_SA_CONNECT_RSP, OBX_SS_CONNECTED},
};
static const tOBX_SR_ROW obx_sr_wait_auth_table[] = {
    {OBX_SA_AUTH_IND, OBX_SS_AUTH_INDICATED},
};
static const tOBX_SR_ROW obx_sr_connected_table[] = {
    {OBX_SA_PUT_IND, OBX_SS_PUT_INDICATED},
    {OBX_SA_GET_IND, OBX_SS_GET_INDICATED},
    {OBX_SA_NONE, OBX_SS_SETPATH_INDICATED},
    {OBX_SA_NONE, OBX_SS_ACTION_INDICATED},
};
static const tOBX_SR_ROW obx_sr_discnt_ind_table[] = {
    {OBX_SA_SESSION_IND, OBX_SS_DISCNT_INDICATED},
    {OBX_SA_SND_RSP, OBX_SS_WAIT_CLOSE},
};
/* SETPATH_INDICATED and ACTION_INDICATED. */
static const tOBX_SR_ROW obx_sr_op_ind_table[] = {
    {OBX_SA_SND_RSP, OBX_SS_CONNECTED},
};
static const tOBX_SR_ROW obx_sr_abort_ind_table[] = {
    {OBX_SA_OP_RSP, OBX_SS_ABORT_INDICATED},
    {OBX_SA_ABORT_RSP, OBX_SS_CONNECTED},
};
static const tOBX_SR_ROW obx_sr_put_ind_table[] = {
    {OBX_SA_SND_RSP, OBX_SS_PUT_TRANSACTION},
};
static const tOBX_SR_ROW obx_sr_get_ind_table[] = {
    {OBX_SA_SND_RSP, OBX_SS_GET_TRANSACTION},
};
static const tOBX_SR_ROW obx_sr_put_table[] = {
    {OBX_SA_NONE, OBX_SS_PUT_INDICATED},
};
static const tOBX_SR_ROW obx_sr_get_table[] = {
    {OBX_SA_GET_REQ, OBX_SS_GET_INDICATED},
};
static const tOBX_SR_ROW obx_sr_put_srm_table[] = {
    {OBX_SA_SRM_PUT_REQ, OBX_SS_PUT_SRM},
    {OBX_SA_SRM_PUT_RSP, OBX_SS_PUT_SRM},
};
static const tOBX_SR_ROW obx_sr_get_srm_table[] = {
    {OBX_SA_SRM_GET_REQ, OBX_SS_GET_SRM},
    {OBX_SA_SRM_GET_RSP, OBX_SS_GET_SRM},
    {OBX_SA_SRM_GET_FCS, OBX_SS_GET_SRM},
};
static const tOBX_SR_ROW obx_sr_part_table[] = {
    {OBX_SA_SAVE_REQ, 0},
    {OBX_SA_SND_PART, 0},
};
static const tOBX_SR_ROW obx_sr_wait_close_table[] = {
    {OBX_SA_WC_CONN_IND, OBX_SS_CONN_INDICATED},
    {OBX_SA_WC_SESS_IND, OBX_SS_SESS_INDICATED},
    {OBX_SA_NC_TO, OBX_SS_NOT_CONNECTED},
};

/* A state's own table by state - 1. */
static const tOBX_SR_ROW *const obx_sr_main_state_table[OBX_SS_MAX - 1] = {
    obx_sr_not_conn_table, obx_sr_sess_ind_table,   obx_sr_conn_ind_table,   obx_sr_wait_auth_table,
    obx_sr_conn_ind_table, obx_sr_connected_table,  obx_sr_discnt_ind_table, obx_sr_op_ind_table,
    obx_sr_op_ind_table,   obx_sr_abort_ind_table,  obx_sr_put_ind_table,    obx_sr_get_ind_table,
    obx_sr_put_table,      obx_sr_get_table,        obx_sr_put_srm_table,    obx_sr_get_srm_table,
    obx_sr_part_table,     obx_sr_wait_close_table,
};

/* Entry map [event][state - 1]: 0 not handled; bit 7 set: a shared row; else a row of the
 * state's own table. States in order: NOT_CONN SESS_I CONN_I WAIT_AUTH AUTH_I CONN DISCNT_I
 * SETPATH_I ACT_I ABORT_I PUT_I GET_I PUT GET PUT_S GET_S PART WAIT_CLS. */
static const UINT8 obx_ssm_entry_map[OBX_MAX_SEVT + 1][OBX_SS_MAX - 1] = {
    /* CONN_R    */ {1, OBX_SA_ALL(2), OBX_SA_ALL(2), 1, OBX_SA_ALL(2), OBX_SA_ALL(6),
                     OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2),
                     OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2),
                     OBX_SA_ALL(2), 1},
    /* SESS_R    */
    {2, OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(8), 1, OBX_SA_ALL(5),
     OBX_SA_ALL(5), OBX_SA_ALL(5), OBX_SA_ALL(8), OBX_SA_ALL(8), OBX_SA_ALL(8), OBX_SA_ALL(8),
     OBX_SA_ALL(8), OBX_SA_ALL(8), 1, 2},
    /* DISCNT_R  */
    {OBX_SA_ALL(6), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(5),
     OBX_SA_ALL(2), OBX_SA_ALL(5), OBX_SA_ALL(5), OBX_SA_ALL(5), OBX_SA_ALL(5), OBX_SA_ALL(5),
     OBX_SA_ALL(5), OBX_SA_ALL(5), OBX_SA_ALL(5), OBX_SA_ALL(5), 1, OBX_SA_ALL(6)},
    /* PUT_R     */
    {OBX_SA_ALL(6), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), 1, OBX_SA_ALL(7),
     OBX_SA_ALL(7), OBX_SA_ALL(7), OBX_SA_ALL(2), OBX_SA_ALL(7), OBX_SA_ALL(7), 1, OBX_SA_ALL(2), 1,
     OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(6)},
    /* GET_R     */
    {OBX_SA_ALL(6), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), 2, OBX_SA_ALL(7),
     OBX_SA_ALL(7), OBX_SA_ALL(7), OBX_SA_ALL(2), OBX_SA_ALL(7), OBX_SA_ALL(7), OBX_SA_ALL(2), 1,
     OBX_SA_ALL(2), 1, OBX_SA_ALL(2), OBX_SA_ALL(6)},
    /* SETPATH_R */
    {OBX_SA_ALL(6), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), 3, OBX_SA_ALL(7),
     OBX_SA_ALL(7), OBX_SA_ALL(7), OBX_SA_ALL(2), OBX_SA_ALL(7), OBX_SA_ALL(7), OBX_SA_ALL(2),
     OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(6)},
    /* ACT_R     */
    {OBX_SA_ALL(6), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), 4, OBX_SA_ALL(7),
     OBX_SA_ALL(7), OBX_SA_ALL(7), OBX_SA_ALL(2), OBX_SA_ALL(7), OBX_SA_ALL(7), OBX_SA_ALL(2),
     OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(6)},
    /* ABORT_R   */
    {OBX_SA_ALL(6), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(6),
     OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(1), OBX_SA_ALL(1),
     OBX_SA_ALL(1), OBX_SA_ALL(1), OBX_SA_ALL(1), OBX_SA_ALL(1), 1, OBX_SA_ALL(6)},
    /* CONN_C    */ {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* SESS_C    */ {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* DISCNT_C  */
    {0, OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), 2, OBX_SA_ALL(2),
     OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2),
     OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), 0},
    /* PUT_C     */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 2, 0, 0, 0},
    /* GET_C     */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 2, 0, 0},
    /* SETPATH_C */ {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* ACT_C     */ {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* ABORT_C   */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0},
    /* PORT_CLS  */
    {OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3),
     OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3),
     OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3), OBX_SA_ALL(3)},
    /* FCS_SET   */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 0},
    /* STATE     */
    {OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4),
     OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4),
     OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4), OBX_SA_ALL(4)},
    /* TIMEOUT   */ {3, 0, 0, OBX_SA_ALL(2), 0, 0, OBX_SA_ALL(2), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3},
    /* BAD_REQ   */
    {OBX_SA_ALL(6), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(6),
     OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2),
     OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(2), OBX_SA_ALL(6)},
    /* TX_EMPTY  */ {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

typedef tOBX_SR_STATE (*tOBX_SR_ACT)(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg);
static const tOBX_SR_ACT obx_sr_action[OBX_SA_MAX] = {
    obx_sa_close_port,  obx_sa_connection_error, obx_sa_state,
    obx_sa_connect_ind, obx_sa_wc_conn_ind,      obx_sa_nc_to,
    obx_sa_connect_rsp, obx_sa_auth_ind,         obx_sa_snd_rsp,
    obx_sa_save_req,    obx_sa_snd_part,         obx_sa_rej_req,
    obx_sa_abort_rsp,   obx_sa_op_rsp,           obx_sa_get_ind,
    obx_sa_get_req,     obx_sa_session_ind,      obx_sa_sess_conn_ind,
    obx_sa_wc_sess_ind, obx_sa_session_rsp,      obx_sa_put_ind,
    obx_sa_srm_put_req, obx_sa_srm_put_rsp,      obx_sa_srm_get_fcs,
    obx_sa_srm_get_rsp, obx_sa_srm_get_req,      obx_sa_clean_port,
};

/* The confirmation that answers a request event, or OBX_MAX_SEVT + 1 when the request is not
 * one whose authentication challenge is refused. */
static tOBX_SR_EVENT obx_challenge_cfm(tOBX_SR_EVENT event) {
  switch (event) {
    case OBX_SESSION_REQ_SEVT:
      return OBX_SESSION_CFM_SEVT;
    case OBX_DISCNT_REQ_SEVT:
      return OBX_DISCNT_CFM_SEVT;
    case OBX_PUT_REQ_SEVT:
      return OBX_PUT_CFM_SEVT;
    case OBX_GET_REQ_SEVT:
      return OBX_GET_CFM_SEVT;
    case OBX_SETPATH_REQ_SEVT:
      return OBX_SETPATH_CFM_SEVT;
    case OBX_ACTION_REQ_SEVT:
      return OBX_ACTION_CFM_SEVT;
    default:
      return OBX_MAX_SEVT + 1;
  }
}

void obx_ssm_event(tOBX_SR_SESS_CB *p_scb, tOBX_SR_EVENT event, BT_HDR *p_msg) {
  tOBX_SR_STATE curr = p_scb->state;
  if (curr == OBX_SS_NULL || curr >= OBX_SS_MAX || event > OBX_MAX_SEVT) {
    OBX_TRACE_WARNING("Invalid state: %d", curr);
    obx_free_pkt(&p_msg);
    return;
  }
  tOBX_HANDLE shandle = p_scb->ll_cb.comm.handle;
  OBX_TRACE_DEBUG("For Server SHandle 0x%x, State: %s, Event: %s/%d srm:0x%x ssn:%d", shandle,
                  obx_sr_get_state_name(curr), obx_sr_get_event_name(event), event, p_scb->srm,
                  p_scb->ssn);
  UINT8 entry = obx_ssm_entry_map[event][curr - 1];
  if (entry == 0) {
    OBX_TRACE_WARNING("Ignore event %d in state %d", event, curr);
    obx_free_pkt(&p_msg);
    return;
  }
  const tOBX_SR_ROW *p_row = (entry & 0x80) ? &obx_sr_all_table[(entry & 0x7F) - 1]
                                            : &obx_sr_main_state_table[curr - 1][entry - 1];
  p_scb->prev_state = curr;
  if (p_row->next_state != 0)
    p_scb->state = p_row->next_state;
  OBX_TRACE_DEBUG("possible new state = %s/%s/%d", obx_sr_get_state_name(p_scb->state),
                  obx_sr_get_state_name(p_scb->prev_state), p_scb->prev_state);

  p_scb->rpt_no_pkt = FALSE;
  if (p_row->action == OBX_SA_NONE) {
    if (p_scb->api_evt == OBX_NULL_EVT)
      obx_free_pkt(&p_msg);
  } else {
    tOBX_SR_STATE next = obx_sr_action[p_row->action](p_scb, p_msg);
    if (next != 0) {
      p_scb->state = next;
      OBX_TRACE_DEBUG("new state = %s (action)", obx_sr_get_state_name(next));
    }
  }

  if (p_scb->api_evt != OBX_NULL_EVT) {
    tOBX_EVENT api_evt = p_scb->api_evt;
    p_scb->api_evt = OBX_NULL_EVT;
    tOBX_SR_EVENT cfm = obx_challenge_cfm(event);
    if (p_scb->rpt_no_pkt) {
      /* The action sent the event's packet. */
      p_scb->rpt_no_pkt = FALSE;
      p_msg = NULL;
      cfm = OBX_MAX_SEVT + 1;
    }
    if (cfm <= OBX_MAX_SEVT && p_msg != NULL && OBX_CheckHdr(p_msg, OBX_HI_CHALLENGE) != NULL) {
      /* Only a Connect may challenge: the request is answered Bad Request, never reported. */
      GKI_freebuf(p_msg);
      memset(&p_scb->param, 0, sizeof(p_scb->param));
      BT_HDR *p_rsp = obx_build_dummy_rsp(p_scb, OBX_RSP_BAD_REQUEST);
      if (p_rsp != NULL) {
        p_rsp->event = (UINT16)(cfm + 1);
        obx_ssm_event(p_scb, cfm, p_rsp);
      } else {
        /* Without a buffer the request would stay unanswered: the link goes instead. */
        OBX_TRACE_ERROR("no buffer to refuse a challenge - Disconnecting");
        obx_sa_close_port(p_scb, NULL);
        p_scb->state = OBX_SS_NOT_CONNECTED;
      }
    } else {
      tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
      tOBX_EVT_PARAM param = p_scb->param;
      memset(&p_scb->param, 0, sizeof(p_scb->param));
      if (p_cb != NULL && p_cb->p_cback != NULL)
        p_cb->p_cback(shandle, api_evt, param, p_msg);
      else
        obx_free_pkt(&p_msg);
    }
  }
  OBX_TRACE_DEBUG("result state = %s ssn:%d", obx_sr_get_state_name(p_scb->state), p_scb->ssn);
}
