/* The server role's API: start and stop, and the application's responses and indications,
 * each run through the server machine in the caller's (stack) task. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/rfcomm/rfc_int.h"
#include "stack/sap/sap_int.h"

// Turns each application call into a tSAP_MSG_DATA on the stack and runs it through
// sap_ssm_execute, which decides from the connection's state whether it is sent. Responses must
// answer a request still open in the machine, or they are dropped; indications need only a
// connection that is not being ended. A buffer passed in belongs to this layer from then on. The
// server must be started first, since in_use gates the rest.
tSAP_STATUS SAP_StartServer(const tSAP_SERVER_INFO *p_info) {
  tSAP_SCB *p_scb = &sap_cb.scb;
  SAP_TRACE_API("SAP_StartServer scn=%d", p_info->scn);
  if (p_scb->in_use)
    return SAP_ERR_STARTED;
  p_scb->scn = p_info->scn;
  p_scb->mtu = p_info->mtu;
  p_scb->p_callback = p_info->p_server_cback;
  if (!BTM_SetSecurityLevel(FALSE, p_info->p_service_name != NULL ? p_info->p_service_name : "",
                            SAP_SERVICE_ID, p_info->security_mask, BT_PSM_RFCOMM,
                            SAP_SEC_PROTO_RFCOMM, p_info->scn))
    return SAP_ERR_SECURITY;
  BD_ADDR any = {0, 0, 0, 0, 0, 0};
  tSAP_STATUS status = sap_rfc_open(&p_scb->port_handle, TRUE, any, p_info->scn, p_info->mtu);
  if (status != SAP_SUCCESS)
    return status;
  // Set only after the security record and the port are in place, so a failed start can simply be
  // tried again.
  p_scb->in_use = TRUE;
  p_scb->state = SAP_SSM_ST_NOT_CONN;
  p_scb->substate = SAP_SSM_SUBSTATE_NEGOTIATING;
  p_scb->open_reqs = 0;
  sap_util_parse_reset(&sap_cb.parser[SAP_ROLE_SERVER]);
  return SAP_SUCCESS;
}

// Works in any connection state: the machine drops what it keeps, removes the RFCOMM server and
// ends in NOT_CONN without calling the application.
void SAP_StopServer(void) {
  SAP_TRACE_API("SAP_StopServer");
  if (sap_cb.scb.in_use)
    sap_ssm_execute(SAP_SSM_STOP_SERVER_EVT, NULL);
}

/* Runs a response or an indication; a server that is not started releases its buffers. */
static void sap_sapi_run(UINT8 event, tSAP_MSG_DATA *p_msg) {
  if (!sap_cb.scb.in_use) {
    // The machine frees leftover buffers at the end of sap_ssm_execute, which this path does not
    // reach.
    sap_util_free_msg_bufs(p_msg);
    return;
  }
  tSAP_SM_DATA data = {NULL, NULL};
  data.p_msg = p_msg;
  sap_ssm_execute(event, &data);
}

static void sap_sapi_result(tSAP_MSGID id, tSAP_RESULT_CODE result) {
  tSAP_MSG_DATA msg;
  sap_util_msg1(&msg, id, SAP_PARAM_RESULT_CODE, result);
  sap_sapi_run(SAP_SSM_SERVER_RESP_EVT, &msg);
}

void SAP_ConnectRsp(tSAP_CONN_STATUS status, UINT16 msg_size, tSAP_CARD_STATUS card_status) {
  // Stored before the machine runs, because SAP_CONN_OK makes it send a STATUS_IND with this value
  // right after the response.
  sap_cb.scb.card_status = card_status;
  tSAP_MSG_DATA msg;
  sap_util_msg1(&msg, SAP_CONNECT_RESP, SAP_PARAM_CONN_STATUS, status);
  if (status == SAP_CONN_MSG_SIZE_NOT_SUPPORTED || status == SAP_CONN_MSG_SIZE_TOO_SMALL)
    sap_util_add_param(&msg, SAP_PARAM_MAX_MSG_SIZE, msg_size, NULL);
  sap_sapi_run(SAP_SSM_SERVER_RESP_EVT, &msg);
}

void SAP_DisconnectRsp(void) {
  tSAP_MSG_DATA msg;
  sap_util_msg1(&msg, SAP_DISCONNECT_RESP, SAP_NO_PARAM, 0);
  sap_sapi_run(SAP_SSM_SERVER_RESP_EVT, &msg);
}

// The buffer goes out only with SAP_RESULT_OK and is freed with any other result; OK without a
// buffer sends the ResultCode alone.
static void sap_sapi_buf_rsp(tSAP_MSGID id, tSAP_PARAMID param, tSAP_RESULT_CODE result,
                             BT_HDR *p_buf) {
  tSAP_MSG_DATA msg;
  sap_util_msg1(&msg, id, SAP_PARAM_RESULT_CODE, result);
  if (result == SAP_RESULT_OK && p_buf != NULL)
    sap_util_add_param(&msg, param, 0, p_buf);
  else if (p_buf != NULL)
    GKI_freebuf(p_buf);
  sap_sapi_run(SAP_SSM_SERVER_RESP_EVT, &msg);
}

void SAP_TransferApduRsp(tSAP_RESULT_CODE result, BT_HDR *p_buf) {
  sap_sapi_buf_rsp(SAP_TRANSFER_APDU_RESP, SAP_PARAM_RESPONSE_APDU, result, p_buf);
}

void SAP_TransferAtrRsp(tSAP_RESULT_CODE result, BT_HDR *p_buf) {
  sap_sapi_buf_rsp(SAP_TRANSFER_ATR_RESP, SAP_PARAM_ATR, result, p_buf);
}

void SAP_PowerSimOnRsp(tSAP_RESULT_CODE result) {
  sap_sapi_result(SAP_POWER_SIM_ON_RESP, result);
}

void SAP_PowerSimOffRsp(tSAP_RESULT_CODE result) {
  sap_sapi_result(SAP_POWER_SIM_OFF_RESP, result);
}

void SAP_ResetSimRsp(tSAP_RESULT_CODE result) {
  sap_sapi_result(SAP_RESET_SIM_RESP, result);
}

void SAP_CardReaderStatusRsp(tSAP_RESULT_CODE result, UINT8 reader_status) {
  tSAP_MSG_DATA msg;
  sap_util_msg1(&msg, SAP_TRANSFER_CARD_READER_STATUS_RESP, SAP_PARAM_RESULT_CODE, result);
  // Added whatever the result is, unlike the data in sap_sapi_buf_rsp.
  sap_util_add_param(&msg, SAP_PARAM_CARD_READER_STATUS, reader_status, NULL);
  sap_sapi_run(SAP_SSM_SERVER_RESP_EVT, &msg);
}

void SAP_StatusInd(tSAP_CARD_STATUS status) {
  tSAP_MSG_DATA msg;
  sap_util_msg1(&msg, SAP_STATUS_IND, SAP_PARAM_STATUS_CHANGE, status);
  sap_sapi_run(SAP_SSM_SERVER_IND_EVT, &msg);
}

// SAP_DISC_IMMEDIATE also moves the machine to DISCONNECTING and starts the timer that closes the
// port; another type only sends the indication.
void SAP_DisconnectInd(tSAP_DISCONNECT_TYPE type) {
  tSAP_MSG_DATA msg;
  sap_util_msg1(&msg, SAP_DISCONNECT_IND, SAP_PARAM_DISCONNECT_TYPE, type);
  sap_sapi_run(SAP_SSM_SERVER_IND_EVT, &msg);
}

// Runs as an indication because it answers no open request; as a response the machine would drop
// it.
void SAP_TransferApduReq(BT_HDR *p_buf, BOOLEAN is_apdu_7816) {
  if (p_buf == NULL)
    return;
  tSAP_MSG_DATA msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_id = SAP_TRANSFER_APDU_REQ;
  sap_util_add_param(&msg, is_apdu_7816 ? SAP_PARAM_COMMAND_APDU_7816 : SAP_PARAM_COMMAND_APDU,
                     0, p_buf);
  sap_sapi_run(SAP_SSM_SERVER_IND_EVT, &msg);
}

void SAP_TransferApdu7816Req(BT_HDR *p_buf) {
  SAP_TransferApduReq(p_buf, TRUE);
}
