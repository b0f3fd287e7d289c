/* The client side of the OBEX engine for profiles: opening a connection over RFCOMM or L2CAP,
 * optionally in a reliable session, and the request functions. A request function puts the
 * opcode, length, fixed fields and the engine's headers in front of the caller's headers and
 * hands the request to the client machine, which decides whether and when it goes out. */
#include <string.h>

#include "stack/obx/obx_int.h"
#include "stack/rfcomm/port_api.h"

tOBX_CL_EVENT obx_cl_req_event(UINT16 kind) {
  switch (kind) {
    case OBX_CONNECT_REQ_EVT:
      return OBX_CONNECT_REQ_CEVT;
    case OBX_SESSION_REQ_EVT:
      return OBX_SESSION_REQ_CEVT;
    case OBX_DISCONNECT_REQ_EVT:
      return OBX_DISCNT_REQ_CEVT;
    case OBX_PUT_REQ_EVT:
      return OBX_PUT_REQ_CEVT;
    case OBX_GET_REQ_EVT:
      return OBX_GET_REQ_CEVT;
    case OBX_SETPATH_REQ_EVT:
      return OBX_SETPATH_REQ_CEVT;
    case OBX_ACTION_REQ_EVT:
      return OBX_ACTION_REQ_CEVT;
    default:
      return OBX_ABORT_REQ_CEVT;
  }
}

static tOBX_EVENT obx_cl_req_kind(tOBX_CL_EVENT event) {
  static const tOBX_EVENT kinds[] = {
      OBX_CONNECT_REQ_EVT, OBX_SESSION_REQ_EVT, OBX_DISCONNECT_REQ_EVT, OBX_PUT_REQ_EVT,
      OBX_GET_REQ_EVT,     OBX_SETPATH_REQ_EVT, OBX_ACTION_REQ_EVT,     OBX_ABORT_REQ_EVT,
  };
  return event <= OBX_ABORT_REQ_CEVT ? kinds[event] : OBX_NULL_EVT;
}

/* Whether the caller's headers already begin with a Session Sequence Number (a request repeated
 * after authentication carries its own). */
static BOOLEAN obx_starts_with_ssn(BT_HDR *p_pkt) {
  return p_pkt->len >= 2 && OBX_PKT_DATA(p_pkt)[0] == OBX_HI_SESSION_SN;
}

BT_HDR *obx_cl_build_connect(tOBX_CL_CB *p_cb, BT_HDR *p_pkt) {
  if (p_pkt == NULL) {
    p_pkt = OBX_HdrInit(p_cb->ll_cb.comm.handle, OBX_MIN_MTU);
    if (p_pkt == NULL)
      return NULL;
  }
  UINT8 hdr[12];
  UINT8 *p = hdr;
  *p++ = OBX_REQ_CONNECT | OBX_FINAL;
  p += 2;
  *p++ = OBX_VERSION;
  *p++ = 0; /* flags */
  UINT16_TO_BE_STREAM(p, p_cb->ll_cb.comm.rx_mtu);
  if (p_cb->sess_st == OBX_SESS_ACTIVE && !obx_starts_with_ssn(p_pkt)) {
    *p++ = OBX_HI_SESSION_SN;
    *p++ = p_cb->ssn;
  }
  p_pkt = obx_cl_prepend_msg(p_cb, p_pkt, hdr, (UINT16)(p - hdr));
  p_pkt->event = OBX_CONNECT_REQ_EVT;
  return p_pkt;
}

tOBX_STATUS obx_cl_send_req(tOBX_CL_CB *p_cb, tOBX_CL_EVENT event, UINT8 code, UINT8 arg,
                            BT_HDR *p_pkt) {
  if (p_cb->end_op) {
    if (event == OBX_DISCNT_REQ_CEVT) {
      /* The Disconnect ends everything: nothing waits for the Abort's answer any more. */
      p_cb->end_op = FALSE;
      p_cb->held = FALSE;
      obx_free_pkt(&p_cb->p_held_req);
    } else if (event == OBX_PUT_REQ_CEVT || event == OBX_GET_REQ_CEVT ||
               event == OBX_SETPATH_REQ_CEVT || event == OBX_ACTION_REQ_CEVT) {
      if (p_cb->held) {
        obx_free_pkt(&p_pkt);
        return OBX_BAD_HANDLE;
      }
      /* Sent once the operation has ended at the server, as the first of its own. */
      p_cb->held = TRUE;
      p_cb->held_event = event;
      p_cb->held_code = code;
      p_cb->held_arg = arg;
      p_cb->p_held_req = p_pkt;
      return OBX_SUCCESS;
    }
  }
  if (!obx_csm_accepts(p_cb, event)) {
    /* Freed here, and the caller learns that nothing will answer it. */
    obx_free_pkt(&p_pkt);
    return OBX_BAD_HANDLE;
  }
  if (p_pkt == NULL) {
    p_pkt = OBX_HdrInit(p_cb->ll_cb.comm.handle, OBX_MIN_MTU);
    if (p_pkt == NULL)
      return OBX_NO_RESOURCES;
  }
  UINT8 req = code & ~OBX_FINAL;
  UINT8 hdr[20];
  UINT8 *p = hdr;
  *p++ = code;
  p += 2;
  if (req == OBX_REQ_SETPATH) {
    /* The flags byte (the caller's flags in front of its headers) and the constants byte. */
    *p++ = arg;
    *p++ = 0;
  }
  if (p_cb->sess_st == OBX_SESS_ACTIVE && !obx_starts_with_ssn(p_pkt)) {
    *p++ = OBX_HI_SESSION_SN;
    *p++ = p_cb->ssn;
  }
  BOOLEAN op_start = p_cb->state == OBX_CS_CONNECTED || p_cb->state == OBX_CS_OP_UNAUTH;
  BOOLEAN with_cid =
      req == OBX_REQ_SETPATH || req == OBX_REQ_ABORT || req == OBX_REQ_DISCONNECT ||
      ((req == OBX_REQ_PUT || req == OBX_REQ_GET || req == OBX_REQ_ACTION) && op_start);
  if (with_cid && p_cb->conn_id != 0xFFFFFFFF) {
    *p++ = OBX_HI_CONN_ID;
    UINT32_TO_BE_STREAM(p, p_cb->conn_id);
  }
  if ((p_cb->srm & OBX_SRM_ENABLE) && p_cb->state == OBX_CS_CONNECTED &&
      (req == OBX_REQ_PUT || req == OBX_REQ_GET)) {
    if (req == OBX_REQ_PUT) {
      UINT8 num_body = 0;
      UINT8 num_hdrs = OBX_ReadNumHdrs(p_pkt, &num_body);
      OBX_TRACE_DEBUG("num_hdrs:%d num_body:%d", num_hdrs, num_body);
      if (num_hdrs == num_body) {
        /* Only body: the rest of a Put the server already ended. */
        OBX_TRACE_DEBUG("it is left-over, drop it");
        GKI_freebuf(p_pkt);
        return OBX_BAD_PARAMS;
      }
      p_cb->srm |= OBX_SRM_REQING | OBX_SRM_WAIT;
    } else {
      p_cb->srm |= OBX_SRM_REQING;
    }
    OBX_TRACE_DEBUG("cb srm: 0x%x/0x%x", p_cb->srm, p_cb->srmp);
    *p++ = OBX_HI_SRM;
    *p++ = OBX_HV_SRM_ENABLE;
  }
  if (req == OBX_REQ_ACTION) {
    *p++ = OBX_HI_ACTION_ID;
    *p++ = arg;
  }
  p_pkt = obx_cl_prepend_msg(p_cb, p_pkt, hdr, (UINT16)(p - hdr));
  p_pkt->event = obx_cl_req_kind(event);
  obx_csm_event(p_cb, event, p_pkt);
  return OBX_SUCCESS;
}

/* The request functions: the block of `handle` or OBX_BAD_HANDLE (the packet freed). */
static tOBX_STATUS obx_cl_api_req(tOBX_HANDLE handle, tOBX_CL_EVENT event, UINT8 code, UINT8 arg,
                                  BT_HDR *p_pkt) {
  tOBX_CL_CB *p_cb = obx_cl_get_cb(handle);
  if (p_cb == NULL) {
    obx_free_pkt(&p_pkt);
    return OBX_BAD_HANDLE;
  }
  return obx_cl_send_req(p_cb, event, code, arg, p_pkt);
}

void obx_prepend_req_msg(tOBX_HANDLE handle, tOBX_CL_EVENT event, UINT8 req_code, BT_HDR *p_pkt) {
  obx_cl_api_req(handle, event, req_code, 0, p_pkt);
}

tOBX_STATUS OBX_ConnectReq(BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK *p_cback,
                           tOBX_HANDLE *p_handle, BT_HDR *p_pkt) {
  tOBX_CL_CB *p_cb = obx_cl_get_cb(*p_handle);
  if (p_cb == NULL)
    p_cb = obx_cl_alloc_cb();
  if (p_cb == NULL) {
    obx_free_pkt(&p_pkt);
    return OBX_NO_RESOURCES;
  }
  if (p_cb->ll_cb.comm.id == 0) {
    p_cb->p_cback = p_cback;
    p_cb->ll_cb.comm.rx_mtu = mtu;
    p_cb->state = OBX_CS_NOT_CONNECTED;
    memcpy(p_cb->peer_addr, bd_addr, BD_ADDR_LEN);
    tOBX_STATUS status = obx_open_port(&p_cb->ll_cb.port, bd_addr, scn);
    if (status != OBX_SUCCESS) {
      OBX_TRACE_ERROR("Error opening port for scn: %d", scn);
      obx_cl_free_cb(p_cb);
      obx_free_pkt(&p_pkt);
      return status;
    }
    *p_handle = p_cb->ll_cb.comm.handle;
  }
  if (!obx_csm_accepts(p_cb, OBX_CONNECT_REQ_CEVT)) {
    obx_free_pkt(&p_pkt);
    return OBX_BAD_HANDLE;
  }
  p_pkt = obx_cl_build_connect(p_cb, p_pkt);
  if (p_pkt == NULL)
    return OBX_NO_RESOURCES;
  obx_csm_event(p_cb, OBX_CONNECT_REQ_CEVT, p_pkt);
  return OBX_SUCCESS;
}

static BOOLEAN obx_psm_ok(UINT16 psm) {
  return (psm & 0x0101) == 0x0001;
}

tOBX_STATUS OBX_AllocSession(UINT8 *p_session_info, UINT8 scn, UINT16 *p_psm,
                             tOBX_CL_CBACK *p_cback, tOBX_HANDLE *p_handle) {
  OBX_TRACE_API("OBX_AllocSession scn: %d, psm:0x%x", scn, p_psm != NULL ? *p_psm : 0);
  tOBX_CL_CB *p_cb;
  BOOLEAN fresh = FALSE;
  if (p_session_info != NULL) {
    tOBX_CL_CB *p_old = obx_cl_get_cb(*p_handle);
    p_cb = obx_cl_get_suspended_cb(p_handle, p_session_info);
    if (p_cb == NULL)
      return OBX_NO_RESOURCES;
    fresh = p_cb != p_old;
    p_cb->srm = p_cb->sess_info[31];
  } else {
    p_cb = obx_cl_get_cb(*p_handle);
    if (p_cb == NULL) {
      p_cb = obx_cl_alloc_cb();
      fresh = TRUE;
    }
    if (p_cb == NULL)
      return OBX_NO_RESOURCES;
    if (p_cb->sess_st != OBX_SESS_SUSPENDED)
      p_cb->sess_st = OBX_SESS_NONE;
  }
  if (p_cb->psm != 0) {
    L2CA_Deregister(p_cb->psm);
    p_cb->psm = 0;
  }
  if (p_psm != NULL && obx_psm_ok(*p_psm)) {
    obx_register_l2c(p_cb, *p_psm);
    *p_psm = p_cb->psm;
  }
  if (p_cb->psm == 0) {
    if (scn != 0) {
      p_cb->rsp_code = scn; /* the channel to open, until the transport is opened */
    } else {
      if (fresh)
        obx_cl_free_cb(p_cb);
      return OBX_NO_RESOURCES;
    }
  }
  *p_handle = p_cb->ll_cb.comm.handle;
  p_cb->p_cback = p_cback;
  p_cb->state = OBX_CS_NOT_CONNECTED;
  return OBX_SUCCESS;
}

/* Opens the transport of a prepared block: L2CAP on its PSM, else RFCOMM on the remembered
 * channel. */
static tOBX_STATUS obx_cl_open_transport(tOBX_CL_CB *p_cb, BD_ADDR bd_addr) {
  OBX_TRACE_DEBUG("scn: %d, psm:0x%x", p_cb->rsp_code, p_cb->psm);
  memcpy(p_cb->peer_addr, bd_addr, BD_ADDR_LEN);
  if (p_cb->psm != 0)
    return obx_open_l2c(p_cb, bd_addr);
  UINT8 scn = p_cb->rsp_code;
  p_cb->rsp_code = 0;
  if (scn == 0)
    return OBX_NO_RESOURCES;
  return obx_open_port(&p_cb->ll_cb.port, bd_addr, scn);
}

tOBX_STATUS OBX_CreateSession(BD_ADDR bd_addr, UINT16 mtu, BOOLEAN srm, UINT32 nonce,
                              tOBX_HANDLE handle, BT_HDR *p_pkt) {
  OBX_TRACE_API("OBX_CreateSession handle: 0x%x", handle);
  tOBX_CL_CB *p_cb = obx_cl_get_cb(handle);
  if (p_cb == NULL) {
    obx_free_pkt(&p_pkt);
    return OBX_NO_RESOURCES;
  }
  if (p_cb->state != OBX_CS_NOT_CONNECTED || p_cb->sess_st != OBX_SESS_NONE) {
    OBX_TRACE_ERROR("bad state: %d, or sess_st:%d", p_cb->state, p_cb->sess_st);
    obx_free_pkt(&p_pkt);
    return OBX_NO_RESOURCES;
  }
  if (p_cb->ll_cb.comm.id == 0) {
    p_cb->ll_cb.comm.rx_mtu = mtu;
    tOBX_STATUS status = obx_cl_open_transport(p_cb, bd_addr);
    if (status != OBX_SUCCESS) {
      obx_cl_free_cb(p_cb);
      obx_free_pkt(&p_pkt);
      return status;
    }
  }
  p_cb->nonce = nonce;
  p_cb->srm = srm ? OBX_SRM_ENABLE : 0;
  p_cb->sess_st = OBX_SESS_NONE;
  if (nonce == 0) {
    p_pkt = obx_cl_build_connect(p_cb, p_pkt);
    if (p_pkt == NULL)
      return OBX_NO_RESOURCES;
    obx_csm_event(p_cb, OBX_CONNECT_REQ_CEVT, p_pkt);
    return OBX_SUCCESS;
  }
  BT_HDR *p_req = obx_cl_sess_req(p_cb, OBX_SESS_OP_CREATE, 0, 0);
  if (p_pkt == NULL && p_req != NULL)
    p_pkt = OBX_HdrInit(handle, OBX_MIN_MTU);
  if (p_req == NULL || p_pkt == NULL) {
    obx_free_pkt(&p_req);
    obx_free_pkt(&p_pkt);
    if (p_cb->ll_cb.comm.p_close_fn != NULL && p_cb->ll_cb.comm.id != 0)
      p_cb->ll_cb.comm.p_close_fn(p_cb->ll_cb.comm.id);
    obx_cl_free_cb(p_cb);
    return OBX_NO_RESOURCES;
  }
  obx_free_pkt(&p_cb->p_next_req);
  p_cb->p_next_req = p_pkt;
  obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, p_req);
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_ResumeSession(BD_ADDR bd_addr, UINT8 ssn, UINT32 offset, tOBX_HANDLE handle) {
  OBX_TRACE_API("OBX_ResumeSession handle: 0x%x ssn:%d offset:%d", handle, ssn, offset);
  tOBX_CL_CB *p_cb = obx_cl_get_cb(handle);
  if (p_cb == NULL)
    return OBX_NO_RESOURCES;
  OBX_TRACE_DEBUG("OBX_ResumeSession, sess_st:%d srm:0x%x, saved state:0x%x", p_cb->sess_st,
                  p_cb->srm, p_cb->sess_info[30]);
  if (p_cb->sess_st != OBX_SESS_SUSPENDED) {
    OBX_TRACE_ERROR("Handle is not in a right state: %d for RESUME", p_cb->sess_st);
    return OBX_BAD_HANDLE;
  }
  BT_HDR *p_req = obx_cl_sess_req(p_cb, OBX_SESS_OP_RESUME, ssn, offset);
  if (p_req == NULL)
    return OBX_NO_RESOURCES;
  if (p_cb->ll_cb.comm.id == 0) {
    p_cb->ll_cb.comm.rx_mtu = OBX_MAX_MTU;
    tOBX_STATUS status = obx_cl_open_transport(p_cb, bd_addr);
    if (status != OBX_SUCCESS) {
      GKI_freebuf(p_req);
      p_cb->sess_st = OBX_SESS_SUSPENDED;
      return status;
    }
  }
  UINT8 *p = &p_cb->sess_info[20];
  BE_STREAM_TO_UINT32(p_cb->conn_id, p);
  p_cb->ssn = ssn;
  p_cb->state = OBX_CS_NOT_CONNECTED;
  obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, p_req);
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_SessionReq(tOBX_HANDLE handle, tOBX_SESS_OP opcode, UINT32 timeout) {
  tOBX_CL_CB *p_cb = obx_cl_get_cb(handle);
  if (p_cb == NULL)
    return OBX_NO_RESOURCES;
  OBX_TRACE_API("OBX_SessionReq st:%d opcode:%d", p_cb->sess_st, opcode);
  tOBX_SESS_ST old_st = p_cb->sess_st;
  tOBX_STATUS status = OBX_SUCCESS;
  switch (opcode) {
    case OBX_SESS_OP_SUSPEND:
      if (p_cb->sess_st != OBX_SESS_ACTIVE) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for SUSPEND", p_cb->sess_st);
        status = OBX_BAD_HANDLE;
      }
      break;
    case OBX_SESS_OP_SET_TIME:
      if (p_cb->sess_st != OBX_SESS_ACTIVE) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for SET_TIME", p_cb->sess_st);
        status = OBX_BAD_HANDLE;
      }
      break;
    case OBX_SESS_OP_CLOSE:
      if (p_cb->sess_st == OBX_SESS_NONE) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for CLOSE", p_cb->sess_st);
        status = OBX_BAD_HANDLE;
      }
      break;
    default:
      OBX_TRACE_ERROR("bad session opcode :%d", opcode);
      status = OBX_BAD_PARAMS;
      break;
  }
  BT_HDR *p_req = NULL;
  if (status == OBX_SUCCESS && !obx_csm_accepts(p_cb, OBX_SESSION_REQ_CEVT))
    status = OBX_BAD_HANDLE;
  if (status == OBX_SUCCESS) {
    p_req = obx_cl_sess_req(p_cb, opcode, timeout, 0);
    if (p_req == NULL)
      status = OBX_NO_RESOURCES;
  }
  OBX_TRACE_DEBUG("OBX_SessionReq, sess_st:%d->%d opcode:%d status:%d", old_st, p_cb->sess_st,
                  opcode, status);
  if (status != OBX_SUCCESS)
    return status;
  obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, p_req);
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_GetPortHandle(tOBX_HANDLE handle, UINT16 *port_handle) {
  tOBX_CL_CB *p_cb = obx_cl_get_cb(handle);
  if (p_cb == NULL)
    return OBX_BAD_HANDLE;
  BD_ADDR addr;
  if (!obx_is_rfc_link(&p_cb->ll_cb.comm) ||
      PORT_CheckConnection(p_cb->ll_cb.comm.id, addr, NULL) != PORT_SUCCESS)
    return OBX_NO_RESOURCES;
  *port_handle = p_cb->ll_cb.comm.id;
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE handle, UINT8 flags, BT_HDR *p_pkt) {
  return obx_cl_api_req(handle, OBX_SETPATH_REQ_CEVT, OBX_REQ_SETPATH | OBX_FINAL,
                        flags & (OBX_SPF_BACKUP | OBX_SPF_NO_CREATE), p_pkt);
}

tOBX_STATUS OBX_PutReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt) {
  return obx_cl_api_req(handle, OBX_PUT_REQ_CEVT, final ? OBX_REQ_PUT | OBX_FINAL : OBX_REQ_PUT, 0,
                        p_pkt);
}

tOBX_STATUS OBX_GetReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt) {
  OBX_TRACE_API("OBX_GetReq final: 0x%x", final);
  return obx_cl_api_req(handle, OBX_GET_REQ_CEVT, final ? OBX_REQ_GET | OBX_FINAL : OBX_REQ_GET, 0,
                        p_pkt);
}

tOBX_STATUS OBX_AbortReq(tOBX_HANDLE handle, BT_HDR *p_pkt) {
  return obx_cl_api_req(handle, OBX_ABORT_REQ_CEVT, OBX_REQ_ABORT | OBX_FINAL, 0, p_pkt);
}

tOBX_STATUS OBX_EndOperation(tOBX_HANDLE handle) {
  tOBX_CL_CB *p_cb = obx_cl_get_cb(handle);
  if (p_cb == NULL)
    return OBX_BAD_HANDLE;
  tOBX_CL_STATE state = p_cb->state == OBX_CS_PARTIAL_SENT ? p_cb->next_state : p_cb->state;
  if (p_cb->end_op || (state != OBX_CS_GET_TRANSACTION && state != OBX_CS_PUT_TRANSACTION &&
                       state != OBX_CS_GET_SRM && state != OBX_CS_PUT_SRM))
    return OBX_SUCCESS;
  OBX_TRACE_EVENT("OBX_EndOperation: the operation is aborted at the server");
  p_cb->end_op = TRUE;
  tOBX_STATUS status =
      obx_cl_send_req(p_cb, OBX_ABORT_REQ_CEVT, OBX_REQ_ABORT | OBX_FINAL, 0, NULL);
  if (status != OBX_SUCCESS)
    p_cb->end_op = FALSE;
  return status;
}

void obx_cl_end_op_done(tOBX_CL_CB *p_cb) {
  p_cb->end_op = FALSE;
  if (!p_cb->held)
    return;
  p_cb->held = FALSE;
  BT_HDR *p_req = p_cb->p_held_req;
  p_cb->p_held_req = NULL;
  if (obx_cl_send_req(p_cb, p_cb->held_event, p_cb->held_code, p_cb->held_arg, p_req) !=
      OBX_SUCCESS) {
    /* It cannot go: its answer is a failure, as the profile waits for one. */
    tOBX_EVT_PARAM param;
    memset(&param, 0, sizeof(param));
    static const tOBX_EVENT rsp_evt[] = {OBX_PUT_RSP_EVT, OBX_GET_RSP_EVT, OBX_SETPATH_RSP_EVT,
                                         OBX_ACTION_RSP_EVT};
    tOBX_EVENT event = p_cb->held_event == OBX_PUT_REQ_CEVT       ? rsp_evt[0]
                       : p_cb->held_event == OBX_GET_REQ_CEVT     ? rsp_evt[1]
                       : p_cb->held_event == OBX_SETPATH_REQ_CEVT ? rsp_evt[2]
                                                                  : rsp_evt[3];
    if (p_cb->p_cback != NULL)
      p_cb->p_cback(p_cb->ll_cb.comm.handle, event, OBX_RSP_FAILED, param, NULL);
  }
}

tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE handle, BT_HDR *p_pkt) {
  return obx_cl_api_req(handle, OBX_DISCNT_REQ_CEVT, OBX_REQ_DISCONNECT | OBX_FINAL, 0, p_pkt);
}

tOBX_STATUS OBX_ActionReq(tOBX_HANDLE handle, tOBX_ACTION action_id, BT_HDR *p_pkt) {
  if (p_pkt == NULL) {
    OBX_TRACE_ERROR("OBX_ActionReq must include Name & DestName Header for Copy/Move action");
    OBX_TRACE_ERROR(
        "OBX_ActionReq must include Name & Permission Header for Set Object Permission action");
    return OBX_BAD_PARAMS;
  }
  return obx_cl_api_req(handle, OBX_ACTION_REQ_CEVT, OBX_REQ_ACTION | OBX_FINAL, action_id, p_pkt);
}
