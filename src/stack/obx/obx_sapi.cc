/* The server side of the OBEX engine for profiles: registering a service on an RFCOMM channel
 * and/or an L2CAP PSM, removing it, and the response functions. A response function only puts
 * the response code, length and the engine's own headers in front of the profile's headers
 * (in the room the packet keeps there) and hands the packet to the session's machine, which
 * decides whether and when it goes out. */
#include <string.h>

#include "stack/l2cap/l2c_api.h"
#include "stack/obx/obx_int.h"
#include "stack/rfcomm/port_api.h"

// The wildcard peer address handed to obx_open_port, so the server's port is not tied to one
// client.
static BD_ADDR obx_sr_bd_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The lowest bit of the low byte must be set and the lowest bit of the high byte clear, as L2CAP
// requires. 0x1001 passes, 0x0101 fails, and 0 fails too, which lets 0 stand for "no PSM".
static BOOLEAN obx_psm_valid(UINT16 psm) {
  return (psm & 0x0101) == 0x0001;
}

// Checks the parameters, claims a control block with its sessions, then opens the channel and
// stores the authentication data and target. Each later failure undoes what the earlier steps
// took. *p_handle is written only on success.
tOBX_STATUS OBX_StartServer(tOBX_StartParams *p_params, tOBX_HANDLE *p_handle) {
  if (p_params->max_sessions > OBX_MAX_SR_SESSION) {
    OBX_TRACE_ERROR("OBX_StartServer bad max_sessions:%d (1-%d)", p_params->max_sessions,
                    OBX_MAX_SR_SESSION);
    return OBX_BAD_PARAMS;
  }
  // One usable transport is enough: a bad PSM is an error only when there is no channel either.
  if (p_params->scn == 0 && !obx_psm_valid(p_params->psm)) {
    OBX_TRACE_ERROR("OBX_StartServer bad scn:%d and psm:0x%x", p_params->scn, p_params->psm);
    return OBX_BAD_PARAMS;
  }
  if (p_params->p_target != NULL && p_params->p_target->len > OBX_MAX_TARGET_LEN) {
    OBX_TRACE_ERROR("OBX_StartServer bad target len:%d (0-%d)", p_params->p_target->len,
                    OBX_MAX_TARGET_LEN);
    return OBX_BAD_PARAMS;
  }
  // Zero sessions means one. This is written into the caller's structure, while the PSM correction
  // below touches only the local copy.
  if (p_params->max_sessions == 0)
    p_params->max_sessions = 1;

  /* An invalid PSM next to a channel is no PSM. */
  tOBX_StartParams params = *p_params;
  if (!obx_psm_valid(params.psm))
    params.psm = 0;
  tOBX_HANDLE handle = obx_sr_alloc_cb(&params);
  if (handle == OBX_HANDLE_NULL)
    return OBX_NO_RESOURCES;
  // Handles and the entries of sess[] count from 1, so that 0 can mean "none". A sess[0] of 3
  // selects sr_sess[2].
  tOBX_SR_CB *p_cb = &obx_cb.server[(handle & OBX_HANDLE_MASK) - 1];
  tOBX_SR_SESS_CB *p_first = &obx_cb.sr_sess[p_cb->sess[0] - 1];

  if (params.scn != 0) {
    tOBX_STATUS status = obx_open_port(&p_first->ll_cb.port, obx_sr_bd_any, params.scn);
    if (status != OBX_SUCCESS) {
      if (p_cb->psm != 0)
        L2CA_Deregister(p_cb->psm);
      // p_cb->psm has to be read before this call, because the control block is given up here.
      obx_sr_free_cb(handle);
      return status;
    }
  }
  if (params.authenticate) {
    tOBX_AUTH_PARAMS *p_auth = (tOBX_AUTH_PARAMS *)GKI_getbuf(sizeof(tOBX_AUTH_PARAMS));
    if (p_auth == NULL) {
      if (p_first->ll_cb.comm.id != 0)
        RFCOMM_RemoveServer(p_first->ll_cb.comm.id);
      if (p_cb->psm != 0)
        L2CA_Deregister(p_cb->psm);
      obx_sr_free_cb(handle);
      return OBX_NO_RESOURCES;
    }
    // realm[0] holds the character set and the text starts at realm[1]. realm_len counts the text
    // alone, cut to OBX_MAX_REALM_LEN.
    memset(p_auth, 0, sizeof(*p_auth));
    p_auth->auth_option = params.auth_option;
    UINT8 realm_len = params.p_realm != NULL ? params.realm_len : 0;
    if (realm_len > OBX_MAX_REALM_LEN)
      realm_len = OBX_MAX_REALM_LEN;
    p_auth->realm_len = realm_len;
    p_auth->realm[0] = params.realm_charset;
    if (realm_len != 0)
      memcpy(&p_auth->realm[1], params.p_realm, realm_len);
    p_cb->p_auth = p_auth;
  }
  // target.len has three meanings: 0 is no target, 0xFF is any target, and other values are the
  // length of the exact target. A NULL p_target therefore differs from one of length 0.
  memset(&p_cb->target, 0, sizeof(p_cb->target));
  if (params.p_target != NULL) {
    if (params.p_target->len == 0) {
      p_cb->target.len = 0xFF; /* any target */
    } else {
      p_cb->target.len = params.p_target->len;
      memcpy(p_cb->target.target, params.p_target->target, params.p_target->len);
    }
  }
  OBX_TRACE_API("OBX_StartServer target len:%d, authenticate:%d handle:0x%x", p_cb->target.len,
                params.authenticate, handle);
  p_cb->p_cback = params.p_cback;
  p_first->state = OBX_SS_NOT_CONNECTED;
  *p_handle = handle;
  return OBX_SUCCESS;
}

// Suspended sessions go first, then the live ones with their RFCOMM servers, then the PSM, and
// last the control block that all these steps read.
tOBX_STATUS OBX_StopServer(tOBX_HANDLE handle) {
  tOBX_SR_CB *p_cb = obx_sr_get_cb(handle);
  if (p_cb == NULL)
    return OBX_BAD_HANDLE;
  if (p_cb->p_suspend != NULL) {
    // The timer entries lie inside the p_suspend array, so they must be stopped before the array
    // is freed.
    for (UINT8 i = 0; i < p_cb->max_suspend; i++) {
      if (p_cb->p_suspend[i].state != OBX_SS_NULL)
        obx_stop_timer(&p_cb->p_suspend[i].stle);
    }
    obx_free_pkt(&p_cb->p_suspend);
  }
  UINT8 num = p_cb->num_sess > OBX_MAX_SR_SESSION ? OBX_MAX_SR_SESSION : p_cb->num_sess;
  for (UINT8 i = 0; i < num; i++) {
    if (p_cb->sess[i] == 0)
      continue;
    tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[p_cb->sess[i] - 1];
    tOBX_COMM_CB *p_comm = &p_scb->ll_cb.comm;
    if (p_comm->id == 0)
      continue;
    OBX_DisconnectRsp(p_comm->handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
    // The id is tested again because the disconnect response has just run the session's machine,
    // which works on the same session block.
    if (p_comm->id != 0 && obx_is_rfc_link(p_comm)) {
      // The map is indexed by id - 1, so its entry must be cleared before the id is zeroed.
      obx_cb.hdl_map[p_comm->id - 1] = 0;
      RFCOMM_RemoveServer(p_comm->id);
      p_comm->id = 0;
    }
  }
  if (p_cb->psm != 0)
    L2CA_Deregister(p_cb->psm);
  obx_sr_free_cb(handle);
  return OBX_SUCCESS;
}

/* Puts the response code, the length and the engine's headers in front of the profile's
 * headers and feeds the confirmation `event` to the session. */
static tOBX_STATUS obx_sr_rsp(tOBX_SR_SESS_CB *p_scb, tOBX_SR_EVENT event, UINT8 rsp_code,
                              BT_HDR *p_pkt) {
  UINT8 msg[12];
  UINT8 *p = msg;
  // The final bit is set whether or not the caller included it: 0x10 and 0x90 both go out as 0x90.
  UINT8 code = (UINT8)((rsp_code & ~OBX_FINAL) | OBX_FINAL);
  *p++ = code;
  p += 2; /* the length, filled when prepended */
  if (p_scb->sess_st == OBX_SESS_ACTIVE || p_scb->sess_st == OBX_SESS_SUSPENDING) {
    *p++ = OBX_HI_SESSION_SN;
    *p++ = (UINT8)(p_scb->ssn + 1);
  }
  if (event == OBX_DISCNT_CFM_SEVT)
    p_scb->conn_id = 0;
  BOOLEAN deferred = FALSE;
  // The client's request for single response mode is answered once, by the first response after
  // it. CONTINUE and OK carry the enabling header, but only CONTINUE engages the mode; any other
  // code drops the request without a header.
  if (p_scb->srm & OBX_SRM_REQING) {
    p_scb->srm &= ~OBX_SRM_REQING;
    UINT8 rsp = code & ~OBX_FINAL;
    if (rsp == OBX_RSP_CONTINUE) {
      if (event == OBX_PUT_CFM_SEVT)
        p_scb->srm |= OBX_SRM_NEXT;
      // The client asked the server to wait, so the header is sent now but engaging is put off.
      // OBX_SRMP_NONF remembers that it is still due.
      if (p_scb->srmp & OBX_SRMP_PARAM_WAIT) {
        p_scb->srmp |= OBX_SRMP_NONF;
        deferred = TRUE;
      } else {
        p_scb->srm |= OBX_SRM_ENGAGE;
      }
      *p++ = OBX_HI_SRM;
      *p++ = OBX_HV_SRM_ENABLE;
    } else if (rsp == OBX_RSP_OK) {
      *p++ = OBX_HI_SRM;
      *p++ = OBX_HV_SRM_ENABLE;
    }
  }
  // Makes up for a postponed engagement, on the first response that finds the wait flag gone.
  if (!deferred && (p_scb->srmp & OBX_SRMP_NONF) && !(p_scb->srmp & OBX_SRMP_PARAM_WAIT)) {
    OBX_TRACE_DEBUG("SRM is engaged after peer cleared wait flag");
    p_scb->srmp &= ~OBX_SRMP_NONF;
    p_scb->srm |= OBX_SRM_ENGAGE;
  }
  // The length is 3 bytes for a plain response and 7 with both the sequence number and the SRM
  // header. The returned pointer replaces the old one.
  p_pkt = obx_sr_prepend_msg(p_pkt, msg, (UINT16)(p - msg));
  if (p_pkt == NULL)
    return OBX_NO_RESOURCES;
  // The packet's event is derived by adding 1 to the confirmation event, so the numbering of
  // tOBX_SR_EVENT must not be changed on its own.
  p_pkt->event = (UINT16)(event + 1);
  obx_ssm_event(p_scb, event, p_pkt);
  return OBX_SUCCESS;
}

// Unlike the OBX_ response functions, this one frees the packet when the handle names no session,
// since its caller gets no status back.
void obx_prepend_rsp_msg(tOBX_HANDLE shandle, tOBX_SR_EVENT event, UINT8 rsp_code, BT_HDR *p_pkt) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  if (p_scb == NULL) {
    obx_free_pkt(&p_pkt);
    return;
  }
  obx_sr_rsp(p_scb, event, rsp_code, p_pkt);
}

// Does not use obx_sr_rsp because a connect response has version, flags and packet size between
// the length and the headers.
tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  tOBX_SR_CB *p_cb = obx_sr_get_cb(shandle);
  if (p_scb == NULL || p_cb == NULL) {
    OBX_TRACE_ERROR("OBX_ConnectRsp Bad Handle: 0x%x", shandle);
    return OBX_BAD_HANDLE;
  }
  UINT8 msg[16];
  UINT8 *p = msg;
  UINT8 code = (UINT8)((rsp_code & ~OBX_FINAL) | OBX_FINAL);
  *p++ = code;
  p += 2;
  *p++ = OBX_VERSION;
  *p++ = 0; /* flags */
  // Tells the client the receive size of this link, high byte first: 0x0400 is sent as 04 00.
  UINT16_TO_BE_STREAM(p, p_scb->ll_cb.comm.rx_mtu);
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    *p++ = OBX_HI_SESSION_SN;
    *p++ = (UINT8)(p_scb->ssn + 1);
  }
  // The connection id is sent only with an OK, and only if the session has one.
  if (code == (OBX_RSP_OK | OBX_FINAL) && p_scb->conn_id != 0) {
    *p++ = OBX_HI_CONN_ID;
    UINT32_TO_BE_STREAM(p, p_scb->conn_id);
  }
  p_pkt = obx_sr_prepend_msg(p_pkt, msg, (UINT16)(p - msg));
  if (p_pkt == NULL)
    return OBX_NO_RESOURCES;
  p_pkt->event = OBX_CONNECT_RSP_EVT;
  /* A server with a target names itself, unless the profile did. An OK the name does not fit
   * into is refused instead: without it the client would take the session for another. */
  if (p_cb->target.len != 0 && p_cb->target.len != 0xFF &&
      OBX_CheckHdr(p_pkt, OBX_HI_WHO) == NULL) {
    BOOLEAN named = OBX_AddByteStrHdr(p_pkt, OBX_HI_WHO, p_cb->target.target, p_cb->target.len);
    // The length was filled in when the message was prepended, so it must be updated after Who is
    // added.
    obx_adjust_packet_len(p_pkt);
    if (!named && code == (OBX_RSP_OK | OBX_FINAL)) {
      OBX_TRACE_WARNING("OBX_ConnectRsp: the Who does not fit the client's packet - refused");
      GKI_freebuf(p_pkt);
      // This nests only once: the code is no longer OK, so a Who that does not fit is tolerated
      // there. The caller still gets OBX_NO_RESOURCES, although the refusal was handed to the
      // session.
      OBX_ConnectRsp(shandle, OBX_RSP_FORBIDDEN, NULL);
      return OBX_NO_RESOURCES;
    }
  }
  obx_ssm_event(p_scb, OBX_CONNECT_CFM_SEVT, p_pkt);
  return OBX_SUCCESS;
}

/* The response functions whose handle must name a session. */
static tOBX_STATUS obx_sr_api_rsp(tOBX_HANDLE shandle, tOBX_SR_EVENT event, UINT8 rsp_code,
                                  BT_HDR *p_pkt) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  // The packet is not freed here, so it stays with the caller on a bad handle.
  if (p_scb == NULL)
    return OBX_BAD_HANDLE;
  return obx_sr_rsp(p_scb, event, rsp_code, p_pkt);
}

// Drops the status, so a bad handle goes unreported. Whatever the response code, obx_sr_rsp clears
// the session's connection id for this event.
void OBX_DisconnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt) {
  obx_sr_api_rsp(shandle, OBX_DISCNT_CFM_SEVT, rsp_code, p_pkt);
}

tOBX_STATUS OBX_SetPathRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt) {
  return obx_sr_api_rsp(shandle, OBX_SETPATH_CFM_SEVT, rsp_code, p_pkt);
}

// The put event is the one for which obx_sr_rsp also sets OBX_SRM_NEXT, when it answers an SRM
// request with CONTINUE.
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt) {
  return obx_sr_api_rsp(shandle, OBX_PUT_CFM_SEVT, rsp_code, p_pkt);
}

tOBX_STATUS OBX_GetRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt) {
  return obx_sr_api_rsp(shandle, OBX_GET_CFM_SEVT, rsp_code, p_pkt);
}

tOBX_STATUS OBX_ActionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt) {
  return obx_sr_api_rsp(shandle, OBX_ACTION_CFM_SEVT, rsp_code, p_pkt);
}

tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR *p_pkt) {
  return obx_sr_api_rsp(shandle, OBX_ABORT_CFM_SEVT, rsp_code, p_pkt);
}
