/* The actions of the server session machine: the Connect with its target and connection-id
 * checks and the authentication exchange, sending responses (whole or in parts, with the
 * requests that arrive meanwhile kept), refusing requests the state does not allow, Abort with
 * the response still owed, multi-packet Get requests collected into one, single response mode
 * for Put and Get, and the end of the transport. */
#include <string.h>

#include "disp/hcidisp.h"
#include "stack/obx/obx_int.h"

/* A Connect's opcode, length, version, flags and MTU. */
#define OBX_CONN_FIXED_LEN 7

/* The largest Get request collected from several packets. */
#define OBX_MAX_MERGED_GET 8191

static BOOLEAN obx_sr_is_op_state(tOBX_SR_STATE state) {
  return state == OBX_SS_PUT_TRANSACTION || state == OBX_SS_GET_TRANSACTION ||
         state == OBX_SS_PUT_SRM || state == OBX_SS_GET_SRM;
}

static BOOLEAN obx_sr_l2c_congested(tOBX_SR_SESS_CB *p_scb) {
  return !obx_is_rfc_link(&p_scb->ll_cb.comm) && p_scb->ll_cb.l2c.cong;
}

void obx_sr_report(tOBX_SR_SESS_CB *p_scb, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  if (p_cb != NULL && p_cb->p_cback != NULL)
    p_cb->p_cback(p_scb->ll_cb.comm.handle, event, param, p_pkt);
  else
    obx_free_pkt(&p_pkt);
}

/* After a streamed Get's Continue has gone out whole: the profile is asked for the next part,
 * once, unless the client waits for its next request; on a congested channel the ask is held
 * until the congestion ends. The state must already be the one after the send: the profile
 * may answer at once. Returns TRUE when the profile was asked. */
static BOOLEAN obx_sa_ask_next(tOBX_SR_SESS_CB *p_scb) {
  BOOLEAN wait = (p_scb->srmp & OBX_SRMP_PARAM_WAIT) != 0;
  p_scb->srmp &= ~OBX_SRMP_PARAM_WAIT;
  if (wait)
    return FALSE;
  if (obx_sr_l2c_congested(p_scb)) {
    OBX_TRACE_DEBUG("obx_sa_snd_rsp cong:%d", p_scb->ll_cb.l2c.cong);
    p_scb->ask_held = TRUE;
    return FALSE;
  }
  obx_sr_report(p_scb, OBX_GET_REQ_EVT, p_scb->param, NULL);
  return TRUE;
}

tOBX_SR_STATE obx_sa_send(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg, UINT8 rsp_code) {
  p_scb->cur_op = OBX_CUR_OP_NONE;
  /* A response answers whatever ask was held back. */
  p_scb->ask_held = FALSE;
  p_scb->rsp_code = rsp_code;
  DispObxMsg(p_msg, (BOOLEAN)obx_api_evt_to_disp_type((tOBX_EVENT)p_msg->event));
  obx_free_pkt(&p_scb->ll_cb.comm.p_txmsg);
  p_scb->ll_cb.comm.p_txmsg = p_msg;
  tOBX_SR_STATE state = p_scb->state;
  BOOLEAN cont = (rsp_code & ~OBX_FINAL) == OBX_RSP_CONTINUE;
  if (!cont && obx_sr_is_op_state(state)) {
    /* A final response ends the operation. */
    state = OBX_SS_CONNECTED;
    if (!(p_scb->srm & OBX_SRM_ABORT))
      p_scb->srm &= OBX_SRM_ENABLE;
  }
  OBX_TRACE_DEBUG("obx_sa_snd_rsp sess_st:%d, event:%d", p_scb->sess_st, p_msg->event);
  /* The send may free the packet. */
  BOOLEAN sess_rsp = p_msg->event == OBX_SESSION_RSP_EVT;
  if (p_scb->sess_st == OBX_SESS_ACTIVE && !sess_rsp)
    p_scb->ssn++;
  /* A held Suspend is reported once the response the profile owed has gone: that response
   * is the event's packet, so the report goes without it. The engine's own answer to a
   * Session request that came meanwhile is not that response and leaves the Suspend waiting
   * (the request it refused is reported with its packet). */
  BOOLEAN ends_spnd = p_scb->sess_st == OBX_SESS_SUSPENDING && !sess_rsp &&
                      (state != OBX_SS_GET_SRM || !cont || (p_scb->srmp & OBX_SRMP_PARAM_WAIT));
  if (!p_scb->ll_cb.comm.p_send_fn(&p_scb->ll_cb)) {
    p_scb->next_state = state;
    p_scb->spnd_after_tx = ends_spnd;
    return OBX_SS_PARTIAL_SENT;
  }
  if (state != OBX_SS_GET_SRM || !cont || (p_scb->srmp & OBX_SRMP_PARAM_WAIT)) {
    p_scb->srmp &= ~OBX_SRMP_PARAM_WAIT;
    if (ends_spnd)
      return obx_sa_suspend_done(p_scb, state);
    return state;
  }
  /* Single response mode: the client waits for no request before the next part. The profile
   * may answer at once: its response moves the machine on from this state. */
  p_scb->state = state;
  return obx_sa_ask_next(p_scb) ? 0 : state;
}

tOBX_SR_STATE obx_sa_snd_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  return obx_sa_send(p_scb, p_msg, OBX_PKT_DATA(p_msg)[0]);
}

/* Sends and, when only a part went out, enters `state` once the rest has gone. */
static tOBX_SR_STATE obx_sa_send_then(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg, UINT8 rsp_code,
                                      tOBX_SR_STATE state) {
  if (obx_sa_send(p_scb, p_msg, rsp_code) == OBX_SS_PARTIAL_SENT) {
    p_scb->next_state = state;
    return OBX_SS_PARTIAL_SENT;
  }
  return state;
}

/* ---- end of the transport ---- */

tOBX_SR_STATE obx_sa_close_port(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  /* A request that ends here is not reported. */
  p_scb->api_evt = OBX_NULL_EVT;
  obx_free_pkt(&p_msg);
  tOBX_COMM_CB *p_comm = &p_scb->ll_cb.comm;
  if (p_comm->p_close_fn != NULL && p_comm->id != 0)
    p_comm->p_close_fn(p_comm->id);
  obx_sr_free_scb(p_scb);
  p_scb->srmp &= ~OBX_SRMP_GET_NONF;
  /* A transport that does not close is closed by the timeout in NOT_CONNECTED. */
  obx_start_timer(p_comm);
  return 0;
}

tOBX_SR_STATE obx_sa_clean_port(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  return obx_sa_close_port(p_scb, p_msg);
}

tOBX_SR_STATE obx_sa_nc_to(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  obx_free_pkt(&p_msg);
  obx_stop_timer(&p_scb->ll_cb.comm.tle);
  BD_ADDR addr;
  if (OBX_GetPeerAddr(p_scb->ll_cb.comm.handle, addr) != 0) {
    if (p_scb->ll_cb.comm.p_close_fn != NULL)
      p_scb->ll_cb.comm.p_close_fn(p_scb->ll_cb.comm.id);
    p_scb->conn_id = 0;
  }
  return 0;
}

tOBX_SR_STATE obx_sa_connection_error(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  tOBX_COMM_CB *p_comm = &p_scb->ll_cb.comm;
  OBX_TRACE_DEBUG("obx_sa_connection_error tx_mtu: %d, sess_st:%d state:%d, prev_state:%d",
                  p_comm->tx_mtu, p_scb->sess_st, p_scb->state, p_scb->prev_state);
  obx_free_buf(p_comm);
  p_scb->ask_held = FALSE;
  p_scb->spnd_after_tx = FALSE;
  /* Nothing of this client is carried over to the next one. */
  obx_free_pkt(&p_scb->p_saved_msg);
  obx_free_pkt(&p_scb->p_next_req);
  p_scb->srmp &= ~OBX_SRMP_GET_NONF;
  tOBX_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    /* The session is kept, suspended, for a resume on another transport. */
    tOBX_SR_STATE saved =
        p_scb->prev_state == OBX_SS_PARTIAL_SENT ? p_scb->next_state : p_scb->prev_state;
    if (!(p_scb->srm & OBX_SRM_ENGAGE)) {
      if (saved == OBX_SS_PUT_INDICATED)
        saved = OBX_SS_PUT_TRANSACTION;
      else if (saved == OBX_SS_GET_INDICATED)
        saved = OBX_SS_GET_TRANSACTION;
    }
    p_scb->sess_info[31] = p_scb->srm;
    p_scb->sess_info[30] = saved;
    OBX_TRACE_DEBUG("saved state:0x%x, srm:0x%x", saved, p_scb->srm);
    p_scb->sess_st = OBX_SESS_NONE;
    param.sess.ssn = p_scb->ssn;
    param.sess.sess_op = 0xFF;
    param.sess.sess_st = OBX_SESS_ACTIVE;
    memcpy(param.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    param.sess.p_sess_info = p_scb->sess_info;
    param.sess.timeout = OBX_SESS_TIMEOUT_VALUE;
    param.sess.nssn = p_scb->ssn;
    obx_sr_report(p_scb, OBX_SESSION_INFO_EVT, param, NULL);
  } else {
    p_scb->sess_st = OBX_SESS_NONE;
  }
  if (p_comm->tx_mtu != 0) {
    p_comm->tx_mtu = 0;
    obx_stop_timer(&p_comm->tle);
    p_scb->conn_id = 0;
    obx_sr_report(p_scb, OBX_CLOSE_IND_EVT, param, p_msg);
  } else {
    obx_free_pkt(&p_msg);
  }
  if (!obx_is_rfc_link(p_comm) && p_comm->p_send_fn != NULL) {
    if (p_comm->id >= 0x40 && p_comm->id < 0x40 + OBX_NUM_L2C_CHNLS &&
        obx_cb.l2c_map[p_comm->id - 0x40] == p_comm->handle)
      obx_cb.l2c_map[p_comm->id - 0x40] = 0;
    p_comm->id = 0;
    p_scb->ll_cb.l2c.ch_state = 0;
    p_scb->ll_cb.l2c.ch_flags = 0;
    p_scb->ll_cb.l2c.cong = FALSE;
    p_scb->srm &= OBX_SRM_ENABLE;
    obx_add_port(p_scb->handle);
  }
  return 0;
}

tOBX_SR_STATE obx_sa_state(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  obx_free_pkt(&p_msg);
  BOOLEAN ends_spnd = p_scb->spnd_after_tx;
  p_scb->spnd_after_tx = FALSE;
  if (ends_spnd && p_scb->sess_st == OBX_SESS_SUSPENDING) {
    p_scb->srmp &= ~OBX_SRMP_PARAM_WAIT;
    return obx_sa_suspend_done(p_scb, p_scb->next_state);
  }
  return p_scb->next_state;
}

/* ---- Connect ---- */

/* Whether the Connect's Target and Connection Id headers name this server: OBX_RSP_OK or the
 * refusal's code. */
static UINT8 obx_verify_target(tOBX_SR_CB *p_cb, tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  UINT32 cid = 0;
  BOOLEAN has_cid = OBX_Read4ByteHdr(p_msg, OBX_HI_CONN_ID, &cid);
  UINT8 *p_target = NULL;
  UINT16 target_len = 0;
  BOOLEAN has_target = OBX_ReadTargetHdr(p_msg, &p_target, &target_len, 0);
  UINT8 rsp;
  if (has_cid && has_target) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else if (p_cb->target.len == 0) {
    if (has_cid || has_target)
      rsp = OBX_RSP_SERVICE_UNAVAILABLE;
    else
      rsp = p_scb->ll_cb.comm.tx_mtu < OBX_MIN_MTU ? OBX_RSP_FORBIDDEN : OBX_RSP_OK;
  } else if (has_cid) {
    rsp = cid == p_scb->conn_id ? OBX_RSP_OK : OBX_RSP_SERVICE_UNAVAILABLE;
  } else if (p_cb->target.len == 0xFF) {
    rsp = OBX_RSP_OK;
  } else {
    rsp = has_target && target_len == p_cb->target.len &&
                  memcmp(p_target, p_cb->target.target, target_len) == 0
              ? OBX_RSP_OK
              : OBX_RSP_SERVICE_UNAVAILABLE;
  }
  OBX_TRACE_DEBUG("obx_verify_target rsp: %x, id:%x, code:%x", rsp, cid, has_target);
  return rsp;
}

/* A refused Connect is answered with the request itself, its first byte the refusal; of its
 * headers those go back that fit what the peer takes, the client's authentication left out. */
static tOBX_SR_STATE obx_sa_refuse_connect(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg, UINT8 rsp) {
  UINT8 code = (UINT8)(rsp | OBX_FINAL);
  UINT8 *p = OBX_PKT_DATA(p_msg);
  p[0] = code;
  obx_trim_echo(p_msg, OBX_HandleToMtu(p_scb->ll_cb.comm.handle), 0);
  p_msg->event = OBX_CONNECT_RSP_EVT;
  return obx_sa_send_then(p_scb, p_msg, code, OBX_SS_NOT_CONNECTED);
}

/* Sends the Unauthorized answer that challenges the client; `state` follows. A link too small
 * for a challenge gets a refusal instead, and the session stays unconnected. */
static tOBX_SR_STATE obx_sa_challenge(tOBX_SR_CB *p_cb, tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg,
                                      tOBX_SR_STATE state) {
  BT_HDR *p_rsp = obx_unauthorize_rsp(p_cb, p_scb, p_msg);
  UINT8 code = OBX_PKT_DATA(p_rsp)[0];
  if (code != (OBX_RSP_UNAUTHORIZED | OBX_FINAL))
    state = OBX_SS_NOT_CONNECTED;
  return obx_sa_send_then(p_scb, p_rsp, code, state);
}

/* The server a Connect names; NULL when the Connect has been refused (answered and consumed),
 * `*p_state` then the state to enter. */
static tOBX_SR_CB *obx_sa_accept_connect(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg,
                                         tOBX_SR_STATE *p_state) {
  p_scb->api_evt = OBX_NULL_EVT;
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  if (p_cb == NULL) {
    obx_free_pkt(&p_msg);
    *p_state = OBX_SS_NOT_CONNECTED;
    return NULL;
  }
  UINT8 rsp = obx_verify_target(p_cb, p_scb, p_msg);
  if (rsp != OBX_RSP_OK) {
    *p_state = obx_sa_refuse_connect(p_scb, p_msg, rsp);
    return NULL;
  }
  return p_cb;
}

/* Keeps the Connect, and the parameters its event carries, for the profile's password (the
 * password event is reported with the packet); FALSE, with the link closed, without a buffer. */
static BOOLEAN obx_sa_save_for_password(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  obx_free_pkt(&p_scb->p_saved_msg);
  p_scb->p_saved_msg = obx_dup_pkt(p_msg);
  if (p_scb->p_saved_msg == NULL) {
    obx_sa_close_port(p_scb, p_msg);
    return FALSE;
  }
  p_scb->saved_conn = p_scb->param.conn;
  p_scb->api_evt = OBX_PASSWORD_EVT;
  return TRUE;
}

tOBX_SR_STATE obx_sa_connect_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  p_scb->srm &= OBX_SRM_ENABLE;
  tOBX_SR_STATE state;
  tOBX_SR_CB *p_cb = obx_sa_accept_connect(p_scb, p_msg, &state);
  if (p_cb == NULL)
    return state;
  if (p_cb->target.len != 0 && p_scb->conn_id == 0) {
    p_scb->conn_id = obx_sr_get_next_conn_id();
    OBX_TRACE_DEBUG(" **** obx_sr_get_next_conn_id (0x%08x)", p_scb->conn_id);
  }
  if (p_cb->p_auth != NULL)
    return obx_sa_challenge(p_cb, p_scb, p_msg, OBX_SS_WAIT_AUTH);
  if (OBX_CheckHdr(p_msg, OBX_HI_CHALLENGE) != NULL) {
    /* The client challenges: the profile gives the password first. */
    if (!obx_sa_save_for_password(p_scb, p_msg))
      return OBX_SS_NOT_CONNECTED;
    return OBX_SS_AUTH_INDICATED;
  }
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    /* A reliable session made before this Connect learns the connection's values. */
    UINT8 *p = &p_scb->sess_info[28];
    UINT16_TO_BE_STREAM(p, p_scb->ll_cb.comm.tx_mtu);
    p = &p_scb->sess_info[20];
    UINT32_TO_BE_STREAM(p, p_scb->conn_id);
    tOBX_EVT_PARAM param;
    memset(&param, 0, sizeof(param));
    param.sess.ssn = p_scb->ssn;
    param.sess.sess_op = 0;
    param.sess.sess_st = OBX_SESS_ACTIVE;
    memcpy(param.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    param.sess.p_sess_info = p_scb->sess_info;
    obx_sr_report(p_scb, OBX_SESSION_REQ_EVT, param, NULL);
  }
  p_scb->api_evt = OBX_CONNECT_REQ_EVT;
  return 0;
}

tOBX_SR_STATE obx_sa_wc_conn_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  obx_stop_timer(&p_scb->ll_cb.comm.tle);
  tOBX_EVT_PARAM param;
  memset(&param, 0, sizeof(param));
  obx_sr_report(p_scb, OBX_CLOSE_IND_EVT, param, NULL);
  return obx_sa_connect_ind(p_scb, p_msg);
}

tOBX_SR_STATE obx_sa_auth_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  /* No answer counts as a wrong one, and so does a Connect refused for its target, whose
   * answer is never looked at: refused, the session is unconnected and the client's next
   * Connect is challenged afresh, so without the count a client could be challenged (and
   * could try) without end on one link. */
  p_scb->api_evt = OBX_NULL_EVT; /* nothing reported but the close, when it comes */
  tOBX_SR_CB *p_named = obx_sr_get_cb(p_scb->handle);
  BOOLEAN answered = OBX_CheckHdr(p_msg, OBX_HI_AUTH_RSP) != NULL;
  if (p_named != NULL && (!answered || obx_verify_target(p_named, p_scb, p_msg) != OBX_RSP_OK) &&
      obx_sr_auth_failed(p_scb)) {
    obx_free_pkt(&p_msg);
    return 0;
  }
  tOBX_SR_STATE state;
  tOBX_SR_CB *p_cb = obx_sa_accept_connect(p_scb, p_msg, &state);
  if (p_cb == NULL)
    return state;
  if (!answered) /* the session goes on waiting, for the answer to a fresh challenge */
    return obx_sa_challenge(p_cb, p_scb, p_msg, OBX_SS_WAIT_AUTH);
  if (!obx_sa_save_for_password(p_scb, p_msg))
    return OBX_SS_NOT_CONNECTED;
  return 0;
}

tOBX_SR_STATE obx_sa_connect_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  obx_free_pkt(&p_scb->p_saved_msg);
  UINT8 code = OBX_PKT_DATA(p_msg)[0];
  tOBX_SR_STATE state = OBX_SS_NOT_CONNECTED;
  if (code == (OBX_RSP_OK | OBX_FINAL))
    state = OBX_SS_CONNECTED;
  else if (code == (OBX_RSP_UNAUTHORIZED | OBX_FINAL) &&
           OBX_CheckHdr(p_msg, OBX_HI_CHALLENGE) != NULL)
    state = OBX_SS_WAIT_AUTH;
  /* A Connect response sent in parts enters its state once the rest has gone. */
  return obx_sa_send_then(p_scb, p_msg, code, state);
}

/* ---- responses and requests meanwhile ---- */

tOBX_SR_STATE obx_sa_save_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  obx_free_pkt(&p_scb->p_next_req);
  p_scb->p_next_req = p_msg;
  p_scb->api_evt = OBX_NULL_EVT;
  return 0;
}

tOBX_SR_STATE obx_sa_snd_part(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  obx_free_pkt(&p_msg);
  if (!p_scb->ll_cb.comm.p_send_fn(&p_scb->ll_cb))
    return 0;
  obx_ssm_event(p_scb, OBX_STATE_SEVT, NULL);
  if (p_scb->p_next_req != NULL) {
    BT_HDR *p_req = p_scb->p_next_req;
    p_scb->p_next_req = NULL;
    tOBX_SR_EVENT sevt = OBX_ABORT_REQ_SEVT;
    if (p_req->event == OBX_SESSION_REQ_EVT)
      sevt = OBX_SESSION_REQ_SEVT;
    else if (p_req->event == OBX_DISCONNECT_REQ_EVT)
      sevt = OBX_DISCNT_REQ_SEVT;
    p_scb->api_evt = (tOBX_EVENT)p_req->event;
    obx_ssm_event(p_scb, sevt, p_req);
  }
  OBX_TRACE_DEBUG("obx_sa_snd_part state:%d, srm:0x%x, rsp_code:0x%x", p_scb->state, p_scb->srm,
                  p_scb->rsp_code);
  if (p_scb->state == OBX_SS_GET_SRM && (p_scb->rsp_code & ~OBX_FINAL) == OBX_RSP_CONTINUE)
    obx_sa_ask_next(p_scb);
  return 0;
}

tOBX_SR_STATE obx_sa_rej_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_sa_rej_req");
  p_scb->api_evt = OBX_NULL_EVT;
  BOOLEAN disc = p_msg != NULL && p_msg->len > 0 &&
                 (OBX_PKT_DATA(p_msg)[0] & ~OBX_FINAL) == OBX_REQ_DISCONNECT;
  UINT8 code = (UINT8)((disc ? OBX_RSP_OK : OBX_RSP_SERVICE_UNAVAILABLE) | OBX_FINAL);
  UINT8 rsp[10];
  UINT8 *p = rsp;
  *p++ = code;
  p += 2;
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    *p++ = OBX_HI_SESSION_SN;
    *p++ = (UINT8)(p_scb->ssn + 1);
  }
  if (p_scb->conn_id != 0) {
    UINT32 cid = p_scb->conn_id;
    BOOLEAN add = TRUE;
    if (disc)
      add = p_msg != NULL && OBX_Read4ByteHdr(p_msg, OBX_HI_CONN_ID, &cid);
    if (add) {
      *p++ = OBX_HI_CONN_ID;
      UINT32_TO_BE_STREAM(p, cid);
    }
  }
  obx_free_pkt(&p_msg);
  tOBX_SR_STATE state = disc ? OBX_SS_DISCNT_INDICATED : p_scb->state;
  BT_HDR *p_rsp = obx_sr_prepend_msg(NULL, rsp, (UINT16)(p - rsp));
  if (p_rsp == NULL) {
    /* Without a buffer the request would stay unanswered: the link goes instead. */
    OBX_TRACE_ERROR("no buffer to refuse a request - Disconnecting");
    obx_sa_close_port(p_scb, NULL);
    return OBX_SS_NOT_CONNECTED;
  }
  p_rsp->event = OBX_PUT_RSP_EVT;
  return obx_sa_send_then(p_scb, p_rsp, code, state);
}

/* ---- Abort ---- */

tOBX_SR_STATE obx_sa_op_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  if (p_scb->cur_op == OBX_CUR_OP_NONE) {
    OBX_TRACE_WARNING("OBX is not waiting for a rsp API!!");
    obx_free_pkt(&p_msg);
    return 0;
  }
  return obx_sa_send_then(p_scb, p_msg, OBX_PKT_DATA(p_msg)[0], OBX_SS_ABORT_INDICATED);
}

tOBX_SR_STATE obx_sa_abort_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  UINT8 code = OBX_PKT_DATA(p_msg)[0];
  if (p_scb->cur_op != OBX_CUR_OP_NONE && !(p_scb->srm & OBX_SRM_ENGAGE)) {
    /* The aborted operation's last request is answered first; both go out in this buffer, the
     * Continue in front, so that their order holds however the transport takes them. */
    UINT8 cont[8];
    UINT8 *p = cont;
    *p++ = OBX_RSP_CONTINUE | OBX_FINAL;
    UINT16 n = p_scb->conn_id != 0 ? 8 : 3;
    UINT16_TO_BE_STREAM(p, n);
    if (p_scb->conn_id != 0) {
      *p++ = OBX_HI_CONN_ID;
      UINT32_TO_BE_STREAM(p, p_scb->conn_id);
    }
    if (p_msg->offset >= n) {
      p_msg->offset -= n;
      p_msg->len += n;
      memcpy(OBX_PKT_DATA(p_msg), cont, n);
      if (p_scb->sess_st == OBX_SESS_ACTIVE)
        p_scb->ssn++;
    }
  }
  p_scb->srm &= OBX_SRM_ENABLE;
  return obx_sa_send_then(p_scb, p_msg, code, OBX_SS_CONNECTED);
}

/* ---- Get ---- */

/* Appends the headers of `p_next` (after its Connection Id) to `p_first`; frees `p_next`.
 * Returns the merged request, or NULL with `*p_rsp` the refusal: the two together too large
 * for one request, or no buffer to hold them. */
static BT_HDR *obx_merge_get_req(BT_HDR *p_first, BT_HDR *p_next, UINT8 *p_rsp) {
  UINT16 start = OBX_STD_HDR_START;
  UINT8 *p_n = OBX_PKT_DATA(p_next);
  if (p_next->len > start && p_n[start] == OBX_HI_CONN_ID)
    start += 5;
  if (p_first == NULL) {
    /* The collected packets were lost: nothing is appended to a missing request. */
    GKI_freebuf(p_next);
    *p_rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
    return NULL;
  }
  if (p_next->len <= start) {
    GKI_freebuf(p_next);
    return p_first;
  }
  UINT16 add = (UINT16)(p_next->len - start);
  UINT32 total = (UINT32)p_first->len + add;
  UINT32 largest = (UINT32)GKI_BUF4_SIZE - BT_HDR_SIZE - p_first->offset;
  if (total > OBX_MAX_MERGED_GET || total > largest) {
    GKI_freebuf(p_next);
    GKI_freebuf(p_first);
    *p_rsp = OBX_RSP_REQUESTED_ENTITY_TOO_LARGE;
    return NULL;
  }
  UINT32 need = (UINT32)BT_HDR_SIZE + p_first->offset + total;
  if (need > GKI_get_buf_size(p_first)) {
    BT_HDR *p_new = need > OBX_LRG_DATA_POOL_SIZE - 1 ? (BT_HDR *)GKI_getpoolbuf(OBX_LARGE_POOL_ID)
                                                      : (BT_HDR *)GKI_getbuf(OBX_CMD_POOL_SIZE);
    if (p_new != NULL && need > GKI_get_buf_size(p_new))
      obx_free_pkt(&p_new);
    if (p_new == NULL) {
      GKI_freebuf(p_next);
      GKI_freebuf(p_first);
      *p_rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
      return NULL;
    }
    memcpy(p_new, p_first, BT_HDR_SIZE + p_first->offset + p_first->len);
    GKI_freebuf(p_first);
    p_first = p_new;
  }
  memcpy(OBX_PKT_DATA(p_first) + p_first->len, p_n + start, add);
  p_first->len = (UINT16)total;
  obx_adjust_packet_len(p_first);
  GKI_freebuf(p_next);
  return p_first;
}

/* Takes a packet of a Get request being collected. A final one reports the whole request. */
static tOBX_SR_STATE obx_sa_collect_get(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg, BOOLEAN answer) {
  BOOLEAN final = (OBX_PKT_DATA(p_msg)[0] & OBX_FINAL) != 0;
  p_scb->api_evt = OBX_NULL_EVT;
  if (final)
    p_scb->srmp &= ~OBX_SRMP_GET_NONF;
  UINT8 rsp = 0;
  BT_HDR *p_merged = obx_merge_get_req(p_scb->p_saved_msg, p_msg, &rsp);
  p_scb->p_saved_msg = NULL;
  if (p_merged == NULL) {
    /* The request cannot be held whole: refused, and the operation ends. */
    p_scb->srmp &= ~OBX_SRMP_GET_NONF;
    memset(&p_scb->param, 0, sizeof(p_scb->param));
    OBX_GetRsp(p_scb->ll_cb.comm.handle, rsp, NULL);
    return 0;
  }
  if (!final) {
    p_scb->p_saved_msg = p_merged;
    if (answer)
      OBX_GetRsp(p_scb->ll_cb.comm.handle, OBX_RSP_CONTINUE, NULL);
    return 0;
  }
  DispObxMsg(p_merged, (BOOLEAN)(OBX_GET_REQ_EVT | 0x80));
  tOBX_EVT_PARAM param = p_scb->param;
  memset(&p_scb->param, 0, sizeof(p_scb->param));
  obx_sr_report(p_scb, OBX_GET_REQ_EVT, param, p_merged);
  return 0;
}

tOBX_SR_STATE obx_sa_get_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  BOOLEAN srm =
      (p_scb->srm & (OBX_SRM_ENABLE | OBX_SRM_REQING)) == (OBX_SRM_ENABLE | OBX_SRM_REQING);
  BOOLEAN final = (OBX_PKT_DATA(p_msg)[0] & OBX_FINAL) != 0;
  if (!final && !(p_scb->srmp & OBX_SRMP_NONF_EVT)) {
    /* The rest of the request is asked for; the profile sees it whole. */
    p_scb->srmp |= OBX_SRMP_GET_NONF;
    obx_free_pkt(&p_scb->p_saved_msg);
    p_scb->p_saved_msg = p_msg;
    p_scb->api_evt = OBX_NULL_EVT;
    OBX_GetRsp(p_scb->ll_cb.comm.handle, OBX_RSP_CONTINUE, NULL);
  }
  if (!srm)
    return 0;
  if (p_scb->state == OBX_SS_PARTIAL_SENT) {
    p_scb->next_state = OBX_SS_GET_SRM;
    return 0;
  }
  return OBX_SS_GET_SRM;
}

tOBX_SR_STATE obx_sa_get_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_sa_get_req srmp:0x%x final:%d", p_scb->srmp,
                  (OBX_PKT_DATA(p_msg)[0] & OBX_FINAL) != 0);
  if (!(p_scb->srmp & OBX_SRMP_GET_NONF))
    return 0;
  return obx_sa_collect_get(p_scb, p_msg, TRUE);
}

tOBX_SR_STATE obx_sa_srm_get_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_sa_srm_get_req srm:0x%x srmp:0x%x final:%d", p_scb->srm, p_scb->srmp,
                  (OBX_PKT_DATA(p_msg)[0] & OBX_FINAL) != 0);
  if (!(p_scb->srmp & OBX_SRMP_GET_NONF))
    return 0;
  return obx_sa_collect_get(p_scb, p_msg, FALSE);
}

tOBX_SR_STATE obx_sa_srm_get_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_sa_srm_get_rsp srm:0x%x", p_scb->srm);
  return obx_sa_snd_rsp(p_scb, p_msg);
}

tOBX_SR_STATE obx_sa_srm_get_fcs(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  obx_free_pkt(&p_msg);
  /* Only an ask held back by the congestion is made now: one made after the last Continue is
   * still being answered, and a client that waits asks with its next request. */
  if (!p_scb->ask_held || obx_sr_l2c_congested(p_scb)) {
    OBX_TRACE_DEBUG("obx_sa_srm_get_fcs cong:%d held:%d", p_scb->ll_cb.l2c.cong, p_scb->ask_held);
    return 0;
  }
  p_scb->ask_held = FALSE;
  p_scb->api_evt = OBX_GET_REQ_EVT;
  return 0;
}

/* ---- Put ---- */

tOBX_SR_STATE obx_sa_put_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  if ((p_scb->srm & (OBX_SRM_ENABLE | OBX_SRM_REQING)) == (OBX_SRM_ENABLE | OBX_SRM_REQING))
    return OBX_SS_PUT_SRM;
  return 0;
}

tOBX_SR_STATE obx_sa_srm_put_req(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  if (!(OBX_PKT_DATA(p_msg)[0] & OBX_FINAL))
    p_scb->srm |= OBX_SRM_WAIT_UL;
  return 0;
}

tOBX_SR_STATE obx_sa_srm_put_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  UINT8 code = OBX_PKT_DATA(p_msg)[0];
  UINT8 rsp = code & ~OBX_FINAL;
  if (rsp != OBX_RSP_CONTINUE) {
    p_scb->srm |= OBX_SRM_NEXT;
    if (rsp != OBX_RSP_OK)
      p_scb->srm |= OBX_SRM_ABORT; /* the rest of the stream is dropped */
  }
  p_scb->srm &= ~OBX_SRM_WAIT_UL;
  OBX_TRACE_DEBUG("obx_sa_srm_put_rsp srm:0x%x rsp_code:0x%x", p_scb->srm, code);
  tOBX_SR_STATE state = 0;
  if (p_scb->srm & OBX_SRM_NEXT) {
    p_scb->srm &= ~OBX_SRM_NEXT;
    state = obx_sa_send(p_scb, p_msg, code);
  } else {
    /* Engaged: the client does not wait for this answer. */
    if (p_scb->sess_st == OBX_SESS_ACTIVE)
      p_scb->ssn++;
    p_scb->cur_op = OBX_CUR_OP_NONE;
    obx_start_timer(&p_scb->ll_cb.comm);
    GKI_freebuf(p_msg);
  }
  tOBX_COMM_CB *p_comm = &p_scb->ll_cb.comm;
  if (GKI_queue_is_empty(&p_comm->rx_q))
    return state;
  if (state != 0)
    p_scb->state = state;
  BOOLEAN dropped;
  do {
    BT_HDR *p_req = (BT_HDR *)GKI_dequeue(&p_comm->rx_q);
    dropped = obx_sr_proc_pkt(p_scb, p_req);
    obx_flow_control(p_comm);
    OBX_TRACE_DEBUG("obx_sa_srm_put_rsp rx_q.count: %d srm:0x%x, ret:%d", p_comm->rx_q.count,
                    p_scb->srm, dropped);
  } while (dropped && (p_scb->srm & OBX_SRM_ABORT) && !GKI_queue_is_empty(&p_comm->rx_q));
  return 0;
}
