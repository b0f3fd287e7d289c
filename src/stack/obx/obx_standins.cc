/* Stands in for the OBEX parts that are not built yet (see obx_standins.h). */
#include "stack/obx/obx_standins.h"

#include <string.h>

#include "disp/hcidisp.h"

// The client-side entry points below put their call counts and arguments into this one record, and
// the two status fields are what a test or caller presets for them to return. The session actions
// do not use it: they work on the live session, answering through obx_sa_send or obx_sa_snd_rsp,
// and return the state obx_ssm_event then enters.
tOBX_STANDIN_LOG obx_standin_log;

void obx_standin_reset(void) {
  // Both packets go before the memset, which would otherwise wipe the last pointers to them and
  // leak the buffers. The statuses return to 0 as well, so presets must follow a reset.
  obx_free_pkt(&obx_standin_log.p_csm_pkt);
  obx_free_pkt(&obx_standin_log.p_api_pkt);
  memset(&obx_standin_log, 0, sizeof(obx_standin_log));
}

// The record takes over p_pkt, so the caller must not free it. It must not be the packet already
// kept, since that one is freed first.
static void obx_standin_keep(BT_HDR **pp_kept, BT_HDR *p_pkt) {
  obx_free_pkt(pp_kept);
  *pp_kept = p_pkt;
}

void obx_csm_event(tOBX_CL_CB *p_cb, tOBX_CL_EVENT event, BT_HDR *p_msg) {
  obx_standin_log.csm_calls++;
  obx_standin_log.p_ccb = p_cb;
  obx_standin_log.csm_event = event;
  obx_standin_keep(&obx_standin_log.p_csm_pkt, p_msg);
}

static tOBX_STATUS obx_standin_api(const char *p_name, tOBX_HANDLE handle, UINT8 arg,
                                   BT_HDR *p_pkt) {
  obx_standin_log.api_calls++;
  obx_standin_log.p_api = p_name;
  obx_standin_log.api_handle = handle;
  obx_standin_log.api_arg = arg;
  obx_standin_keep(&obx_standin_log.p_api_pkt, p_pkt);
  return obx_standin_log.api_status;
}

tOBX_STATUS OBX_ConnectReq(BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK *p_cback,
                           tOBX_HANDLE *p_handle, BT_HDR *p_pkt) {
  return obx_standin_api("OBX_ConnectReq", *p_handle, scn, p_pkt);
}

tOBX_STATUS OBX_PutReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt) {
  return obx_standin_api("OBX_PutReq", handle, final, p_pkt);
}

tOBX_STATUS OBX_GetReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR *p_pkt) {
  return obx_standin_api("OBX_GetReq", handle, final, p_pkt);
}

tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE handle, UINT8 flags, BT_HDR *p_pkt) {
  return obx_standin_api("OBX_SetPathReq", handle, flags, p_pkt);
}

tOBX_STATUS obx_l2c_sr_register(tOBX_SR_CB *p_cb) {
  obx_standin_log.l2c_reg_calls++;
  return obx_standin_log.l2c_reg_status;
}

void obx_cl_proc_l2c_evt(void *p_evt) {}

void obx_sr_proc_l2c_evt(void *p_evt) {}

/* Reliable sessions: no server offers them yet. A Session request is answered Not Implemented
 * and not reported; the session keeps the state the request found. */
static tOBX_SR_STATE obx_standin_refuse_session(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg,
                                                tOBX_SR_STATE state) {
  OBX_TRACE_ERROR("reliable session is not supported by this server");
  // With api_evt cleared, obx_ssm_event skips its reporting step, which would otherwise use p_msg
  // after it is freed here.
  p_scb->api_evt = OBX_NULL_EVT;
  obx_free_pkt(&p_msg);
  UINT8 rsp[3] = {OBX_RSP_NOT_IMPLEMENTED | OBX_FINAL, 0, 0};
  BT_HDR *p_rsp = obx_sr_prepend_msg(NULL, rsp, sizeof(rsp));
  if (p_rsp == NULL) {
    obx_sa_close_port(p_scb, NULL);
    return OBX_SS_NOT_CONNECTED;
  }
  p_rsp->event = OBX_SESSION_RSP_EVT;
  // The rest of the response is still to go out, so the state to settle in is left in next_state.
  if (obx_sa_send(p_scb, p_rsp, rsp[0]) == OBX_SS_PARTIAL_SENT) {
    p_scb->next_state = state;
    return OBX_SS_PARTIAL_SENT;
  }
  return state;
}

tOBX_SR_STATE obx_sa_session_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  // The row has already changed the state, so the one the request found comes from prev_state: a
  // request in CONNECTED returns CONNECTED, not SESS_INDICATED.
  return obx_standin_refuse_session(p_scb, p_msg, p_scb->prev_state);
}

tOBX_SR_STATE obx_sa_sess_conn_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  return obx_standin_refuse_session(p_scb, p_msg, OBX_SS_NOT_CONNECTED);
}

tOBX_SR_STATE obx_sa_wc_sess_ind(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  return obx_standin_refuse_session(p_scb, p_msg, OBX_SS_NOT_CONNECTED);
}

tOBX_SR_STATE obx_sa_session_rsp(tOBX_SR_SESS_CB *p_scb, BT_HDR *p_msg) {
  if (obx_sa_snd_rsp(p_scb, p_msg) == OBX_SS_PARTIAL_SENT) {
    p_scb->next_state = OBX_SS_NOT_CONNECTED;
    return OBX_SS_PARTIAL_SENT;
  }
  return OBX_SS_NOT_CONNECTED;
}
