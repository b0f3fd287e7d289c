/* The client role's API: the RFCOMM channel to a server and the requests, each run through
 * the client machine in the caller's (stack) task. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/rfcomm/rfc_int.h"
#include "stack/sap/sap_int.h"

// Starts, uses and ends the client's one RFCOMM channel. Opening registers security, resets the
// client parser and stores the port handle, which each later call must present. Requests become a
// message on the caller's stack and pass through sap_capi_check to sap_csm_execute, which sends or
// drops them before returning, while disconnect and close enter the machine as events of their
// own. SAP_SUCCESS from a request therefore means that the handle matched, not that the server
// answered: results arrive through the callback given at opening.
tSAP_STATUS SAC_OpenRfcomm(BD_ADDR peer_bda, UINT8 sec_mask, UINT8 peer_scn, UINT16 mtu,
                           tSAP_CLIENT_CBACK *p_cback, UINT16 *p_handle) {
  tSAP_CCB *p_ccb = &sap_cb.ccb;
  // The handle is stored before is_connected turns TRUE, so a second open is also refused while
  // the first is still in progress.
  if (p_ccb->is_connected || p_ccb->port_handle != 0 || p_ccb->state != SAP_CSM_ST_INIT) {
    SAP_TRACE_API("There is already a connection!");
    return SAP_ERR_PORT;
  }
  p_ccb->p_cback = p_cback;
  p_ccb->peer_scn = peer_scn;
  p_ccb->local_mtu = mtu;
  if (!BTM_SetSecurityLevel(TRUE, "", SAP_CLIENT_SERVICE_ID, sec_mask, BT_PSM_RFCOMM,
                            SAP_SEC_PROTO_RFCOMM, peer_scn))
    return SAP_ERR_SECURITY;
  // Bytes of a message cut off on an earlier channel would otherwise be read as the start of this
  // one's first message.
  sap_util_parse_reset(&sap_cb.parser[SAP_ROLE_CLIENT]);
  UINT16 handle = 0;
  tSAP_STATUS status = sap_rfc_open(&handle, FALSE, peer_bda, peer_scn, mtu);
  if (status != SAP_SUCCESS)
    return status;
  p_ccb->port_handle = handle;
  *p_handle = handle;
  return SAP_SUCCESS;
}

static tSAP_STATUS sap_capi_check(UINT16 handle) {
  // With no channel port_handle is 0, so a handle of 0 would pass the comparison alone; it is
  // refused first.
  if (handle == 0 || handle != sap_cb.ccb.port_handle) {
    SAP_TRACE_DEBUG("Invalid handle=%d", handle);
    SAP_TRACE_DEBUG("port_handle=%d", sap_cb.ccb.port_handle);
    return SAP_ERR_HANDLE;
  }
  return SAP_SUCCESS;
}

tSAP_STATUS SAC_CloseRfcomm(UINT16 handle) {
  if (!sap_cb.ccb.is_connected) {
    SAP_TRACE_API("There is no connection!");
    return SAP_ERR_NO_CONN;
  }
  tSAP_STATUS status = sap_capi_check(handle);
  if (status != SAP_SUCCESS)
    return status;
  // The machine moves to CLOSING and keeps the handle until the port reports the close, so a new
  // open is refused until then.
  sap_csm_execute(SAP_CSM_API_CLOSE_RFC_EVT, NULL);
  return SAP_SUCCESS;
}

/* Sends a request through the machine; the buffer of a refused request is released. */
static tSAP_STATUS sap_capi_req(UINT16 handle, tSAP_MSG_DATA *p_msg) {
  // The message may live on the caller's stack because the machine runs to completion here. Its
  // buffer is released on both paths, so the caller must not touch it afterwards, whatever the
  // status.
  tSAP_STATUS status = sap_capi_check(handle);
  if (status != SAP_SUCCESS) {
    sap_util_free_msg_bufs(p_msg);
    return status;
  }
  tSAP_SM_DATA d = {NULL, NULL};
  d.p_msg = p_msg;
  sap_csm_execute(SAP_CSM_CLIENT_REQ_EVT, &d);
  return SAP_SUCCESS;
}

static tSAP_STATUS sap_capi_simple(UINT16 handle, tSAP_MSGID id, tSAP_PARAMID param, UINT32 val) {
  tSAP_MSG_DATA msg;
  sap_util_msg1(&msg, id, param, val);
  return sap_capi_req(handle, &msg);
}

tSAP_STATUS SAC_ConnectReq(UINT16 handle, UINT16 max_msg_size) {
  return sap_capi_simple(handle, SAP_CONNECT_REQ, SAP_PARAM_MAX_MSG_SIZE, max_msg_size);
}

// Has its own event because the state must change as well: from SAP_OPEN the machine goes to
// CLOSING and sends the request. In other states nothing is sent, yet a matching handle still
// gives SAP_SUCCESS.
tSAP_STATUS SAC_DisConnectReq(UINT16 handle) {
  tSAP_STATUS status = sap_capi_check(handle);
  if (status == SAP_SUCCESS)
    sap_csm_execute(SAP_CSM_API_DISCONNECT_EVT, NULL);
  return status;
}

tSAP_STATUS SAC_TransferAtrReq(UINT16 handle) {
  return sap_capi_simple(handle, SAP_TRANSFER_ATR_REQ, SAP_NO_PARAM, 0);
}

tSAP_STATUS SAC_PowerSimReq(UINT16 handle, BOOLEAN is_on) {
  return sap_capi_simple(handle, is_on ? SAP_POWER_SIM_ON_REQ : SAP_POWER_SIM_OFF_REQ,
                         SAP_NO_PARAM, 0);
}

tSAP_STATUS SAC_ResetSimReq(UINT16 handle) {
  return sap_capi_simple(handle, SAP_RESET_SIM_REQ, SAP_NO_PARAM, 0);
}

tSAP_STATUS SAC_TransReaderStatusReq(UINT16 handle) {
  return sap_capi_simple(handle, SAP_TRANSFER_CARD_READER_STATUS_REQ, SAP_NO_PARAM, 0);
}

tSAP_STATUS SAC_TransferApduReq(UINT16 handle, BT_HDR *p_buf) {
  tSAP_MSG_DATA msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_id = SAP_TRANSFER_APDU_REQ;
  // Without a buffer the request goes out with no parameter, num_params staying 0 from the memset.
  if (p_buf != NULL)
    sap_util_add_param(&msg, SAP_PARAM_COMMAND_APDU, 0, p_buf);
  return sap_capi_req(handle, &msg);
}

tSAP_STATUS SAC_SetTransportProtocolReq(UINT16 handle, UINT8 protocol) {
  return sap_capi_simple(handle, SAP_SET_TRANSPORT_PROTOCOL_REQ, SAP_PARAM_TRANSPORT_PROTOCOL,
                         protocol);
}
