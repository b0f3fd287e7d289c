/* The actions of the client machine: sending requests (whole or in parts, with the one request
 * and the responses that arrive meanwhile kept), reporting responses and checking them against
 * the request's final bit, the server's challenge, Abort, single response mode for Put and Get,
 * and the end of the transport. */
#include <string.h>

#include "disp/hcidisp.h"
#include "stack/obx/obx_int.h"

/* The response event reported in each state (0: none). */
static const tOBX_EVENT obx_cl_state_2_event_map[OBX_CS_MAX - 1] = {
    OBX_DISCONNECT_RSP_EVT, /* NOT_CONN */
    OBX_SESSION_RSP_EVT,    /* SESS_RS */
    OBX_CONNECT_RSP_EVT,    /* CONN_RS */
    OBX_NULL_EVT,           /* UNAUTH */
    OBX_ABORT_RSP_EVT,      /* CONN */
    OBX_DISCONNECT_RSP_EVT, /* DISCNT_RS */
    OBX_NULL_EVT,           /* OP_UNAUTH */
    OBX_SETPATH_RSP_EVT,    /* SETPATH_RS */
    OBX_ACTION_RSP_EVT,     /* ACT_RS */
    OBX_ABORT_RSP_EVT,      /* ABORT_RS */
    OBX_PUT_RSP_EVT,        /* PUT_RS */
    OBX_GET_RSP_EVT,        /* GET_RS */
    OBX_PUT_RSP_EVT,        /* PUT */
    OBX_GET_RSP_EVT,        /* GET */
    OBX_PUT_RSP_EVT,        /* PUT_S */
    OBX_GET_RSP_EVT,        /* GET_S */
    OBX_NULL_EVT,           /* PART */
};

static tOBX_EVENT obx_cl_state_event(tOBX_CL_STATE state) {
  return state >= 1 && state < OBX_CS_MAX ? obx_cl_state_2_event_map[state - 1] : OBX_NULL_EVT;
}

static BOOLEAN obx_cl_alive(tOBX_CL_CB *p_cb, tOBX_HANDLE handle) {
  return p_cb->ll_cb.comm.handle == handle;
}

/* Calls the client callback at once. */
static void obx_cl_report(tOBX_CL_CB *p_cb, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                          BT_HDR *p_pkt) {
  if (p_cb->p_cback != NULL)
    p_cb->p_cback(p_cb->ll_cb.comm.handle, event, rsp_code, param, p_pkt);
  else
    obx_free_pkt(&p_pkt);
}

/* The engine answers the application itself (a streamed Put that needs no response, a local
 * Abort): the report goes after the action, without a packet. */
static void obx_cl_local_rsp(tOBX_CL_CB *p_cb, tOBX_EVENT event, UINT8 rsp_code) {
  p_cb->param.ssn = 0;
  p_cb->param.sess.sess_op = 0;
  p_cb->param.sess.sess_st = 0;
  p_cb->rsp_code = rsp_code;
  p_cb->api_evt = event;
  p_cb->rpt_no_pkt = TRUE;
}

static void obx_cl_close_transport(tOBX_CL_CB *p_cb) {
  tOBX_COMM_CB *p_comm = &p_cb->ll_cb.comm;
  if (p_comm->p_close_fn != NULL && p_comm->id != 0)
    p_comm->p_close_fn(p_comm->id);
}

/* Takes one waiting response and processes it as received. */
static void obx_cl_next_rsp(tOBX_CL_CB *p_cb) {
  tOBX_COMM_CB *p_comm = &p_cb->ll_cb.comm;
  BT_HDR *p_rsp = (BT_HDR *)GKI_dequeue(&p_comm->rx_q);
  if (p_rsp == NULL)
    return;
  tOBX_HANDLE handle = p_comm->handle;
  obx_cl_proc_pkt(p_cb, p_rsp);
  if (obx_cl_alive(p_cb, handle))
    obx_flow_control(p_comm);
}

/* The operation has ended: responses still queued for it (a stray one the server sent after
 * its last) are dropped, so that they hold back no answer to a later request, and a peer
 * stopped for them may send again. */
static void obx_cl_drop_rx(tOBX_CL_CB *p_cb) {
  tOBX_COMM_CB *p_comm = &p_cb->ll_cb.comm;
  void *p;
  while ((p = GKI_dequeue(&p_comm->rx_q)) != NULL) {
    OBX_TRACE_WARNING("obx_cl_drop_rx: a response after the operation's end dropped");
    GKI_freebuf(p);
  }
  obx_flow_control(p_comm);
}

/* ---- sending ---- */

/* A request of the engine's own with no headers of the caller: the opcode, the sequence number
 * in an active session and the connection id when one is known. NULL without a buffer. */
static BT_HDR *obx_cl_own_req(tOBX_CL_CB *p_cb, UINT8 code, tOBX_EVENT kind) {
  BT_HDR *p_req = OBX_HdrInit(p_cb->ll_cb.comm.handle, OBX_MIN_MTU);
  if (p_req == NULL)
    return NULL;
  UINT8 hdr[10];
  UINT8 *p = hdr;
  *p++ = code;
  p += 2;
  if (p_cb->sess_st == OBX_SESS_ACTIVE) {
    *p++ = OBX_HI_SESSION_SN;
    *p++ = p_cb->ssn;
  }
  if (p_cb->conn_id != 0xFFFFFFFF) {
    *p++ = OBX_HI_CONN_ID;
    UINT32_TO_BE_STREAM(p, p_cb->conn_id);
  }
  p_req = obx_cl_prepend_msg(p_cb, p_req, hdr, (UINT16)(p - hdr));
  p_req->event = kind;
  return p_req;
}

/* Sends a request: the state after it, OBX_CS_PARTIAL_SENT while a rest waits (next_state then
 * the state to enter once it has gone), else 0. */
static tOBX_CL_STATE obx_cl_send(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  UINT8 code = OBX_PKT_DATA(p_msg)[0];
  p_cb->final = (code & OBX_FINAL) != 0;
  OBX_TRACE_DEBUG("obx_ca_snd_req rsp_code: 0x%x final:%d", code, p_cb->final);
  obx_free_pkt(&p_cb->p_saved_req);
  p_cb->p_saved_req = obx_dup_pkt(p_msg);
  OBX_TRACE_DEBUG("event p_saved_req:%d, pkt:%d, final: %d", p_msg->event, p_msg->len, p_cb->final);
  tOBX_COMM_CB *p_comm = &p_cb->ll_cb.comm;
  if (code == (OBX_REQ_ABORT | OBX_FINAL))
    obx_cl_drop_rx(p_cb);
  obx_free_pkt(&p_comm->p_txmsg);
  p_comm->p_txmsg = p_msg;
  DispObxMsg(p_msg, (BOOLEAN)obx_api_evt_to_disp_type((tOBX_EVENT)p_msg->event));
  p_cb->srmp &= ~OBX_SRMP_SESS_FST;
  if (p_cb->sess_st == OBX_SESS_ACTIVE)
    p_cb->ssn++;
  if (p_comm->p_send_fn == NULL || !p_comm->p_send_fn(&p_cb->ll_cb)) {
    p_cb->next_state = p_cb->state;
    return OBX_CS_PARTIAL_SENT;
  }
  return 0;
}

tOBX_CL_STATE obx_ca_snd_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  return obx_cl_send(p_cb, p_msg);
}

tOBX_CL_STATE obx_ca_snd_put_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_ca_snd_put_req, srm:0x%x", p_cb->srm);
  tOBX_CL_STATE state = obx_cl_send(p_cb, p_msg);
  if (p_cb->srm & OBX_SRM_ENGAGE) {
    if (state == OBX_CS_PARTIAL_SENT)
      p_cb->next_state = OBX_CS_PUT_SRM;
    else
      state = OBX_CS_PUT_SRM;
    if (!(p_cb->srm & OBX_SRM_WAIT))
      obx_cl_local_rsp(p_cb, OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
  }
  return state;
}

tOBX_CL_STATE obx_ca_snd_get_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_ca_snd_get_req srm:0x%x", p_cb->srm);
  tOBX_CL_STATE state = obx_cl_send(p_cb, p_msg);
  if (p_cb->srm & OBX_SRM_ENABLE) {
    if (state == OBX_CS_PARTIAL_SENT)
      p_cb->next_state = OBX_CS_GET_SRM;
    else
      state = OBX_CS_GET_SRM;
    p_cb->srm &= ~OBX_SRM_WAIT_UL;
  }
  return state;
}

tOBX_CL_STATE obx_ca_srm_put_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  tOBX_CL_STATE state = obx_cl_send(p_cb, p_msg);
  if (state == OBX_CS_PARTIAL_SENT) {
    p_cb->next_state = OBX_CS_PUT_SRM;
    return state;
  }
  OBX_TRACE_DEBUG("obx_ca_srm_put_req state:%d srm:0x%x, final:%d rsp_code:0x%x", p_cb->state,
                  p_cb->srm, p_cb->final, p_cb->rsp_code);
  if (!p_cb->final && !(p_cb->srm & OBX_SRM_WAIT))
    obx_cl_local_rsp(p_cb, OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
  return 0;
}

tOBX_CL_STATE obx_ca_srm_get_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  tOBX_COMM_CB *p_comm = &p_cb->ll_cb.comm;
  OBX_TRACE_DEBUG("obx_ca_srm_get_req sess_st: %d, rx_q.count: %d, srm:0x%x", p_cb->sess_st,
                  p_comm->rx_q.count, p_cb->srm);
  obx_start_timer(p_comm);
  p_cb->srm &= ~OBX_SRM_WAIT_UL;
  if (p_cb->sess_st == OBX_SESS_ACTIVE)
    p_cb->ssn++;
  obx_free_pkt(&p_msg);
  OBX_TRACE_DEBUG("obx_ca_srm_get_req rx_q.count: %d", p_comm->rx_q.count);
  obx_cl_next_rsp(p_cb);
  return 0;
}

tOBX_CL_STATE obx_ca_srm_snd_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  tOBX_COMM_CB *p_comm = &p_cb->ll_cb.comm;
  OBX_TRACE_DEBUG("obx_ca_srm_snd_req rx_q.count: %d, srm:0x%x", p_comm->rx_q.count, p_cb->srm);
  p_cb->srm &= ~OBX_SRM_WAIT_UL;
  tOBX_CL_STATE state = obx_cl_send(p_cb, p_msg);
  BT_HDR *p_rsp = (BT_HDR *)GKI_dequeue(&p_comm->rx_q);
  obx_free_pkt(&p_rsp);
  OBX_TRACE_DEBUG("                   rx_q.count: %d, srm:0x%x", p_comm->rx_q.count, p_cb->srm);
  return state;
}

tOBX_CL_STATE obx_ca_save_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  if (p_cb->p_next_req != NULL) {
    OBX_TRACE_WARNING("free next req: 0x%x", (unsigned)(uintptr_t)p_cb->p_next_req);
    obx_free_pkt(&p_cb->p_next_req);
  }
  p_cb->p_next_req = p_msg;
  return 0;
}

tOBX_CL_STATE obx_ca_save_rsp(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  if (p_msg != NULL)
    GKI_enqueue(&p_cb->ll_cb.comm.rx_q, p_msg);
  return 0;
}

tOBX_CL_STATE obx_ca_snd_part(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  obx_free_pkt(&p_msg);
  tOBX_HANDLE handle = p_cb->ll_cb.comm.handle;
  OBX_TRACE_DEBUG("obx_ca_snd_part sess_st:%d", p_cb->sess_st);
  tOBX_COMM_CB *p_comm = &p_cb->ll_cb.comm;
  if (p_comm->p_send_fn == NULL || !p_comm->p_send_fn(&p_cb->ll_cb))
    return 0;
  obx_csm_event(p_cb, OBX_STATE_CEVT, NULL);
  if (p_cb->p_next_req != NULL && p_cb->sess_st != OBX_SESS_CREATE) {
    BT_HDR *p_req = p_cb->p_next_req;
    p_cb->p_next_req = NULL;
    obx_csm_event(p_cb, obx_cl_req_event(p_req->event), p_req);
    if (!obx_cl_alive(p_cb, handle))
      return 0;
  }
  OBX_TRACE_DEBUG("obx_ca_snd_part state:%d, srm:0x%x", p_cb->state, p_cb->srm);
  if (!GKI_queue_is_empty(&p_comm->rx_q)) {
    obx_cl_next_rsp(p_cb);
  } else if (p_cb->state == OBX_CS_PUT_SRM && !(p_cb->srm & OBX_SRM_WAIT) && !p_cb->final) {
    obx_cl_local_rsp(p_cb, OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
  }
  return 0;
}

/* ---- responses ---- */

tOBX_CL_STATE obx_ca_notify(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  tOBX_CL_STATE state = p_cb->state;
  tOBX_EVENT event = obx_cl_state_event(state);
  tOBX_HANDLE handle = p_cb->ll_cb.comm.handle;
  OBX_TRACE_DEBUG(
      "obx_ca_notify state: %s, prev_state: %s, rsp:0x%x, sess_st:%d, event:%d srm:0x%x",
      obx_cl_get_state_name(state), obx_cl_get_state_name(p_cb->prev_state), p_cb->rsp_code,
      p_cb->sess_st, event, p_cb->srm);
  OBX_TRACE_DEBUG("ssn:0x%x/0x%x", p_cb->ssn, p_cb->param.ssn);
  BOOLEAN cont = p_cb->rsp_code == OBX_RSP_CONTINUE;
  if (p_cb->end_op && (state == OBX_CS_ABORT_REQ_SENT ||
                       (state == OBX_CS_CONNECTED && p_cb->prev_state == OBX_CS_ABORT_REQ_SENT))) {
    /* The answer to the engine's own Abort (OK or a failure) is nobody's: the operation has
     * ended and the request held meanwhile goes. */
    obx_free_pkt(&p_msg);
    p_cb->srm &= OBX_SRM_ENABLE;
    memset(&p_cb->param, 0, sizeof(p_cb->param));
    p_cb->rsp_code = 0;
    obx_cl_drop_rx(p_cb);
    if (p_cb->state != OBX_CS_CONNECTED) {
      p_cb->prev_state = p_cb->state;
      p_cb->state = OBX_CS_CONNECTED;
    }
    obx_cl_end_op_done(p_cb);
    return 0;
  }
  if (p_msg != NULL &&
      ((p_cb->final && cont && state == OBX_CS_PUT_TRANSACTION) || (!p_cb->final && !cont))) {
    /* The response contradicts the request: it is reported, then the transport closes. */
    OBX_TRACE_ERROR("final:%d on the request mismatch the responde code:0x%x", p_cb->final,
                    p_cb->rsp_code);
    p_cb->next_state = OBX_CS_NOT_CONNECTED;
    obx_csm_event(p_cb, OBX_STATE_CEVT, NULL);
    tOBX_EVT_PARAM param = p_cb->param;
    UINT8 rsp_code = p_cb->rsp_code;
    memset(&p_cb->param, 0, sizeof(p_cb->param));
    p_cb->rsp_code = 0;
    if (event == OBX_NULL_EVT)
      obx_free_pkt(&p_msg);
    else
      obx_cl_report(p_cb, event, rsp_code, param, p_msg);
    if (obx_cl_alive(p_cb, handle) && p_cb->state == OBX_CS_NOT_CONNECTED)
      obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, NULL);
    return 0;
  }
  if (event == OBX_NULL_EVT) {
    obx_free_pkt(&p_msg);
    return 0;
  }
  tOBX_CL_STATE next = 0;
  switch (state) {
    case OBX_CS_NOT_CONNECTED:
      if (p_cb->sess_st == OBX_SESS_ACTIVE && p_cb->prev_state == OBX_CS_DISCNT_REQ_SENT) {
        obx_ca_close_sess_req(p_cb);
        p_cb->api_evt = event;
      } else {
        UINT8 rsp_code = p_cb->rsp_code;
        tOBX_EVT_PARAM param = p_cb->param;
        memset(&p_cb->param, 0, sizeof(p_cb->param));
        p_cb->rsp_code = 0;
        obx_cl_report(p_cb, event, rsp_code, param, p_msg);
        if (obx_cl_alive(p_cb, handle) && p_cb->state == OBX_CS_NOT_CONNECTED)
          obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, NULL);
        return 0;
      }
      break;
    case OBX_CS_CONNECT_REQ_SENT:
      if (p_cb->rsp_code == OBX_RSP_FAILED) {
        /* The server's digest was wrong: reported, then the connection is taken down. */
        tOBX_EVT_PARAM param = p_cb->param;
        memset(&p_cb->param, 0, sizeof(p_cb->param));
        p_cb->rsp_code = 0;
        obx_cl_report(p_cb, OBX_CONNECT_RSP_EVT, OBX_RSP_FAILED, param, p_msg);
        if (obx_cl_alive(p_cb, handle))
          obx_csm_event(p_cb, OBX_DISCNT_REQ_CEVT, NULL);
        return 0;
      }
      p_cb->api_evt = event;
      next = OBX_CS_CONNECTED;
      break;
    case OBX_CS_ABORT_REQ_SENT:
      OBX_TRACE_DEBUG("(ab) disengage srm:0x%x", p_cb->srm);
      p_cb->srm &= OBX_SRM_ENABLE;
      p_cb->api_evt = event;
      next = OBX_CS_CONNECTED;
      break;
    case OBX_CS_PUT_REQ_SENT:
    case OBX_CS_GET_REQ_SENT:
    case OBX_CS_PUT_TRANSACTION:
    case OBX_CS_GET_TRANSACTION:
    case OBX_CS_PUT_SRM:
    case OBX_CS_GET_SRM:
      if (cont) {
        if (p_cb->srm & OBX_SRM_ENGAGE) {
          if (state == OBX_CS_PUT_TRANSACTION)
            next = state = OBX_CS_PUT_SRM;
          else if (state == OBX_CS_GET_TRANSACTION)
            next = state = OBX_CS_GET_SRM;
        }
        if (state == OBX_CS_PUT_SRM && !(p_cb->srm & OBX_SRM_WAIT)) {
          OBX_TRACE_ERROR("unexpected PUT response. disconnect now!!");
          obx_free_pkt(&p_msg);
          obx_cl_close_transport(p_cb);
          return next;
        }
        p_cb->srm &= ~OBX_SRM_WAIT;
        if (p_cb->srmp & OBX_SRMP_WAIT) {
          p_cb->srm |= OBX_SRM_WAIT;
          p_cb->srmp = 0;
        }
        p_cb->api_evt = event;
      } else {
        OBX_TRACE_DEBUG("disengage srm:0x%x", p_cb->srm);
        p_cb->srm &= OBX_SRM_ENABLE;
        p_cb->api_evt = event;
        next = OBX_CS_CONNECTED;
      }
      break;
    default:
      p_cb->api_evt = event;
      next = OBX_CS_CONNECTED;
      break;
  }
  if (p_cb->api_evt != OBX_NULL_EVT) {
    p_cb->ssn = p_cb->param.ssn;
    OBX_TRACE_DEBUG("ssn:0x%x", p_cb->ssn);
  }
  if (next == OBX_CS_CONNECTED)
    obx_cl_drop_rx(p_cb);
  return next;
}

tOBX_CL_STATE obx_ca_srm_put_notify(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_ca_srm_put_notify srm: 0x%x, srmp: 0x%x", p_cb->srm, p_cb->srmp);
  return obx_ca_notify(p_cb, p_msg);
}

tOBX_CL_STATE obx_ca_srm_get_notify(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_ca_srm_get_notify srm: 0x%x", p_cb->srm);
  p_cb->srm &= ~OBX_SRM_WAIT;
  if (!(p_cb->srm & OBX_SRM_ENGAGE)) {
    tOBX_CL_STATE next = obx_ca_notify(p_cb, p_msg);
    return next == 0 ? (tOBX_CL_STATE)OBX_CS_GET_TRANSACTION : next;
  }
  if (p_cb->srm & OBX_SRM_WAIT_UL) {
    /* The application has one part already: this one waits for its next Get. */
    GKI_enqueue_head(&p_cb->ll_cb.comm.rx_q, p_msg);
    OBX_TRACE_DEBUG("obx_ca_srm_get_notify rx_q.count:%d", p_cb->ll_cb.comm.rx_q.count);
    return 0;
  }
  if ((p_cb->srmp & OBX_SRMP_WAIT) && p_msg != NULL &&
      OBX_CheckHdr(p_msg, OBX_HI_BODY_END) == NULL) {
    OBX_TRACE_DEBUG("obx_ca_srm_get_notify - Resending Get Request (SRMP=1), hdl %x",
                    p_cb->ll_cb.comm.handle);
    OBX_TRACE_DEBUG("obx_resend_get_req_msg (hdl %x)", p_cb->ll_cb.comm.handle);
    BT_HDR *p_get = obx_cl_own_req(p_cb, OBX_REQ_GET | OBX_FINAL, OBX_GET_REQ_EVT);
    if (p_get != NULL) {
      obx_free_pkt(&p_cb->ll_cb.comm.p_txmsg);
      p_cb->ll_cb.comm.p_txmsg = p_get;
      DispObxMsg(p_get, (BOOLEAN)OBX_GET_REQ_EVT);
      if (p_cb->sess_st == OBX_SESS_ACTIVE)
        p_cb->ssn++;
      if (p_cb->ll_cb.comm.p_send_fn != NULL)
        p_cb->ll_cb.comm.p_send_fn(&p_cb->ll_cb);
    }
    p_cb->srmp &= ~OBX_SRMP_WAIT;
  }
  p_cb->srm |= OBX_SRM_WAIT_UL;
  OBX_TRACE_DEBUG("obx_ca_srm_get_notify srm: 0x%x(e) state:%s", p_cb->srm,
                  obx_cl_get_state_name(p_cb->state));
  return obx_ca_notify(p_cb, p_msg);
}

tOBX_CL_STATE obx_ca_fail_rsp(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  p_cb->srm &= OBX_SRM_ENABLE;
  if (p_cb->rsp_code == OBX_RSP_UNAUTHORIZED && p_msg != NULL &&
      OBX_CheckHdr(p_msg, OBX_HI_CHALLENGE) != NULL) {
    obx_free_pkt(&p_cb->p_auth);
    p_cb->p_auth = obx_dup_pkt(p_msg);
    p_cb->api_evt = OBX_PASSWORD_EVT;
    return OBX_CS_OP_UNAUTH;
  }
  tOBX_EVENT event = obx_cl_state_event(p_cb->state);
  if (event == OBX_NULL_EVT)
    obx_free_pkt(&p_msg);
  p_cb->api_evt = event;
  obx_cl_drop_rx(p_cb);
  return OBX_CS_CONNECTED;
}

tOBX_CL_STATE obx_ca_connect_ok(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  if (p_cb->sess_st == OBX_SESS_ACTIVE) {
    UINT8 *p = &p_cb->sess_info[20];
    UINT32_TO_BE_STREAM(p, p_cb->conn_id);
    p = &p_cb->sess_info[28];
    UINT16_TO_BE_STREAM(p, p_cb->ll_cb.comm.tx_mtu);
    tOBX_EVT_PARAM param;
    memset(&param, 0, sizeof(param));
    param.sess.sess_op = OBX_SESS_OP_CREATE;
    param.sess.sess_st = OBX_SESS_ACTIVE;
    param.sess.p_sess_info = p_cb->sess_info;
    param.sess.nssn = p_cb->ssn;
    tOBX_HANDLE handle = p_cb->ll_cb.comm.handle;
    obx_cl_report(p_cb, OBX_SESSION_RSP_EVT, OBX_RSP_OK, param, NULL);
    if (!obx_cl_alive(p_cb, handle)) {
      obx_free_pkt(&p_msg);
      return 0;
    }
  }
  return obx_ca_notify(p_cb, p_msg);
}

tOBX_CL_STATE obx_ca_connect_fail(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  if (p_cb->rsp_code == OBX_RSP_UNAUTHORIZED && p_msg != NULL &&
      OBX_CheckHdr(p_msg, OBX_HI_CHALLENGE) != NULL) {
    obx_free_pkt(&p_cb->p_auth);
    p_cb->p_auth = obx_dup_pkt(p_msg);
    p_cb->api_evt = OBX_PASSWORD_EVT;
    return 0;
  }
  OBX_TRACE_CUSTOM("OBEX Connect failed. Response Code: 0x%02x", p_cb->rsp_code);
  tOBX_HANDLE handle = p_cb->ll_cb.comm.handle;
  tOBX_EVT_PARAM param = p_cb->param;
  UINT8 rsp_code = p_cb->rsp_code;
  memset(&p_cb->param, 0, sizeof(p_cb->param));
  p_cb->rsp_code = 0;
  obx_cl_report(p_cb, OBX_CONNECT_RSP_EVT, rsp_code, param, p_msg);
  if (obx_cl_alive(p_cb, handle) && p_cb->state == OBX_CS_UNAUTH)
    obx_csm_event(p_cb, OBX_DISCNT_REQ_CEVT, NULL);
  return 0;
}

tOBX_CL_STATE obx_ca_discnt_req(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  obx_free_pkt(&p_msg);
  UINT8 wait_auth = p_cb->wait_auth;
  p_cb->wait_auth = 0;
  if (wait_auth != 2) {
    obx_cl_close_transport(p_cb);
    return OBX_CS_NOT_CONNECTED;
  }
  BT_HDR *p_req = obx_cl_own_req(p_cb, OBX_REQ_DISCONNECT | OBX_FINAL, OBX_DISCONNECT_REQ_EVT);
  if (p_req == NULL) {
    obx_cl_close_transport(p_cb);
    return OBX_CS_NOT_CONNECTED;
  }
  p_cb->state = OBX_CS_DISCNT_REQ_SENT;
  tOBX_CL_STATE state = obx_cl_send(p_cb, p_req);
  return state != 0 ? state : (tOBX_CL_STATE)OBX_CS_DISCNT_REQ_SENT;
}

tOBX_CL_STATE obx_ca_abort(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  OBX_TRACE_DEBUG("obx_ca_abort srm:0x%x srmp:0x%x", p_cb->srm, p_cb->srmp);
  if ((p_cb->srmp & OBX_SRMP_SESS_FST) && p_cb->sess_info[30] != OBX_CS_CONNECTED) {
    /* Resumed in the middle of an operation: the server still has it open. */
    p_cb->state = OBX_CS_ABORT_REQ_SENT;
    tOBX_CL_STATE state = obx_cl_send(p_cb, p_msg);
    return state != 0 ? state : (tOBX_CL_STATE)OBX_CS_ABORT_REQ_SENT;
  }
  p_cb->srmp &= ~OBX_SRMP_SESS_FST;
  obx_free_pkt(&p_msg);
  obx_cl_local_rsp(p_cb, OBX_ABORT_RSP_EVT, OBX_RSP_OK);
  return 0;
}

tOBX_CL_STATE obx_ca_start_timer(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  obx_free_pkt(&p_msg);
  obx_start_timer(&p_cb->ll_cb.comm);
  return 0;
}

tOBX_CL_STATE obx_ca_close_port(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  obx_free_pkt(&p_msg);
  obx_cl_close_transport(p_cb);
  return 0;
}

tOBX_CL_STATE obx_ca_state(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  obx_free_pkt(&p_msg);
  return p_cb->next_state;
}

tOBX_CL_STATE obx_ca_connect_error(tOBX_CL_CB *p_cb, BT_HDR *p_msg) {
  if (p_cb->sess_st == OBX_SESS_ACTIVE)
    obx_cl_implicit_suspend(p_cb);
  tOBX_HANDLE handle = p_cb->ll_cb.comm.handle;
  tOBX_CL_CBACK *p_cback = p_cb->p_cback;
  tOBX_EVT_PARAM param = p_cb->param;
  obx_cl_free_cb(p_cb);
  OBX_TRACE_CUSTOM("OBX Closed send indication to callback");
  if (p_cback != NULL)
    p_cback(handle, OBX_CLOSE_IND_EVT, OBX_RSP_DEFAULT, param, p_msg);
  else
    obx_free_pkt(&p_msg);
  return 0;
}
