/* The client role's machine: INIT, RFC_OPEN, SAP_OPEN and CLOSING, its actions, and the map
 * from the server's messages to the application's events. */
#include <string.h>

#include "stack/rfcomm/port_api.h"
#include "stack/sap/sap_int.h"

// Drives the client's connection from a table indexed by event and current state, each entry
// naming an action and the next state. API calls and port events enter sap_csm_execute directly,
// while parsed server messages come through sap_csm_rcv_msg, which lets only responses and
// indications in. The next state is stored before the action runs, because actions and application
// callbacks can raise further events from inside it. The control block sap_cb.ccb holds the state,
// handle and callback, and a message's buffers are released at the end of the run unless the
// application took them.
#define SAP_CACT_RFC_OPEN 0
#define SAP_CACT_RFC_OPEN_FAIL 1
#define SAP_CACT_RFC_CLOSE 2
#define SAP_CACT_SEND_REQ 3
#define SAP_CACT_PROC_RSP 4
#define SAP_CACT_DISCONNECT_REQ 5
#define SAP_CACT_API_RFC_CLOSE 6
// Lies outside the seven named actions, so it falls to the default branch of sap_csm_execute: the
// event is traced and its message released, with no other effect.
#define SAP_CACT_IGNORE 8

typedef struct {
  UINT8 action;
  UINT8 next;
} tSAP_CSM_ENTRY;

#define IN SAP_CSM_ST_INIT
#define RO SAP_CSM_ST_RFC_OPEN
#define SO SAP_CSM_ST_SAP_OPEN
#define CL SAP_CSM_ST_CLOSING
#define X SAP_CACT_IGNORE
/* By event, then by state INIT, RFC_OPEN, SAP_OPEN, CLOSING. */
static const tSAP_CSM_ENTRY sap_csm_tbl[SAP_CSM_EVT_MAX][4] = {
    /* RFC_OPEN */ {{SAP_CACT_RFC_OPEN, RO}, {X, RO}, {X, SO}, {X, CL}},
    /* RFC_CLOSE */
    {{SAP_CACT_RFC_OPEN_FAIL, IN},
     {SAP_CACT_RFC_CLOSE, IN},
     {SAP_CACT_RFC_CLOSE, IN},
     {SAP_CACT_RFC_CLOSE, IN}},
    /* CLIENT_REQ */ {{X, IN}, {SAP_CACT_SEND_REQ, RO}, {SAP_CACT_SEND_REQ, SO}, {SAP_CACT_SEND_REQ, CL}},
    /* SERVER_RSP */ {{X, IN}, {SAP_CACT_PROC_RSP, RO}, {SAP_CACT_PROC_RSP, SO}, {SAP_CACT_PROC_RSP, CL}},
    /* CONN_RSP */ {{X, IN}, {X, SO}, {X, SO}, {X, CL}},
    /* API_DISCONNECT */ {{X, IN}, {X, RO}, {SAP_CACT_DISCONNECT_REQ, CL}, {X, CL}},
    /* API_CLOSE_RFC */
    {{X, IN}, {SAP_CACT_API_RFC_CLOSE, CL}, {SAP_CACT_API_RFC_CLOSE, CL}, {SAP_CACT_API_RFC_CLOSE, CL}},
};
#undef IN
#undef RO
#undef SO
#undef CL
#undef X

// The name tables are indexed by the numeric values, so a new state, event or action needs its
// name at the same position, and the bounds in the lookups below must follow.
static const char *const sap_csm_st_str_tbl[] = {"INIT", "RFC_OPEN", "SAP_OPEN", "CLOSING"};
static const char *const sap_csm_execute_str_tbl[] = {
    "RFC_OPEN_EVT", "RFC_CLOSE_EVT",      "CLIENT_REQ_EVT",   "SERVER_RSP_EVT",
    "CONN_RSP_EVT", "API_DISCONNECT_EVT", "API_CLOSE_RFC_EVT"};
static const char *const sap_csm_act_str_tbl[] = {
    "RFC_OPEN",       "RFC_OPEN_FAIL", "RFC_CLOSE", "SEND_REQ", "PROC_RSP",
    "DISCONNECT_REQ", "API_RFC_CLOSE"};

const char *sap_csm_st_str(UINT8 state) {
  return state < 4 ? sap_csm_st_str_tbl[state] : "UNKNOWN";
}
const char *sap_csm_execute_str(UINT8 event) {
  return event < SAP_CSM_EVT_MAX ? sap_csm_execute_str_tbl[event] : "UNKNOWN";
}
static const char *sap_csm_act_str(UINT8 action) {
  return action < 7 ? sap_csm_act_str_tbl[action] : "UNKNOWN";
}

void sap_csm_setstate(tSAP_CSM_STATE state) {
  if (state != sap_cb.ccb.state)
    SAP_TRACE_DEBUG("sap_csm state change: from %s to %s", sap_csm_st_str(sap_cb.ccb.state),
                    sap_csm_st_str(state));
  sap_cb.ccb.state = state;
}

static void sap_csm_cback(tSAP_EVT event, tSAP_EVT_DATA *p_data) {
  if (sap_cb.ccb.p_cback != NULL)
    sap_cb.ccb.p_cback(event, p_data);
}

/* The value of a parsed message's parameter, or 0 when it is absent. */
static UINT32 sap_csm_param(const tSAP_MSG_DATA *p_msg, tSAP_PARAMID id) {
  // The second bound keeps the scan inside the array of two, whatever num_params says. The first
  // parameter with the id wins.
  for (int i = 0; i < p_msg->num_params && i < SAP_MAX_PARAMS; i++)
    if (p_msg->param[i].id == id)
      return p_msg->param[i].val;
  return 0;
}

/* The buffer of a parsed message's parameter, taken out of the message. */
static BT_HDR *sap_csm_take_buf(tSAP_MSG_DATA *p_msg, tSAP_PARAMID id) {
  for (int i = 0; i < p_msg->num_params && i < SAP_MAX_PARAMS; i++) {
    if (p_msg->param[i].id == id) {
      BT_HDR *p = p_msg->param[i].p_buf;
      // Clearing the pointer passes ownership to the caller; otherwise the release at the end of
      // sap_csm_execute would free a buffer the application now holds.
      p_msg->param[i].p_buf = NULL;
      return p;
    }
  }
  return NULL;
}

/* A response or indication of the server in SAP_OPEN: its event with its data. */
static void sap_csm_report(tSAP_MSG_DATA *p_msg) {
  tSAP_EVT_DATA data;
  // Fields a message does not fill stay 0, so a failed APDU or ATR response reports no buffer.
  memset(&data, 0, sizeof(data));
  UINT8 result = (UINT8)sap_csm_param(p_msg, SAP_PARAM_RESULT_CODE);
  tSAP_EVT evt;
  switch (p_msg->msg_id) {
    case SAP_TRANSFER_APDU_RESP:
      evt = SAP_TRANSFER_APDU_RESP_EVT;
      data.apdu_resp.result = result;
      // With any other result a buffer the server sent stays in the message and is released by
      // sap_csm_execute.
      if (result == SAP_RESULT_OK)
        data.apdu_resp.p_buf = sap_csm_take_buf(p_msg, SAP_PARAM_RESPONSE_APDU);
      break;
    case SAP_TRANSFER_ATR_RESP:
      evt = SAP_TRANSFER_ATR_RESP_EVT;
      data.atr_resp.result = result;
      if (result == SAP_RESULT_OK)
        data.atr_resp.p_buf = sap_csm_take_buf(p_msg, SAP_PARAM_ATR);
      break;
    case SAP_POWER_SIM_ON_RESP:
      evt = SAP_POWER_SIM_ON_RESP_EVT;
      data.power_resp.result = result;
      break;
    case SAP_POWER_SIM_OFF_RESP:
      evt = SAP_POWER_SIM_OFF_RESP_EVT;
      data.power_resp.result = result;
      break;
    case SAP_RESET_SIM_RESP:
      evt = SAP_RESET_SIM_RESP_EVT;
      data.reset_sim.result = result;
      break;
    case SAP_TRANSFER_CARD_READER_STATUS_RESP:
      evt = SAP_TRANSFER_CARD_READER_STATUS_RESP_EVT;
      data.reader_status.result = result;
      data.reader_status.reader_status =
          (UINT8)sap_csm_param(p_msg, SAP_PARAM_CARD_READER_STATUS);
      break;
    case SAP_STATUS_IND:
      evt = SAP_STATUS_IND_EVT;
      data.status_ind.status_change = (UINT8)sap_csm_param(p_msg, SAP_PARAM_STATUS_CHANGE);
      break;
    case SAP_DISCONNECT_IND:
      evt = SAP_DISCONNECT_IND_EVT;
      data.disconn_ind.type = (UINT8)sap_csm_param(p_msg, SAP_PARAM_DISCONNECT_TYPE);
      break;
    case SAP_ERROR_RESP:
      evt = SAP_ERROR_RESP_EVT;
      break;
    case SAP_SET_TRANSPORT_PROTOCOL_RESP:
      evt = SAP_SET_TRANSPORT_PROTOCOL_RESP_EVT;
      data.set_trans_protocol.result = result;
      break;
    default:
      SAP_TRACE_DEBUG("Client received invalid message (MsgID=0x%02x) while in SAP OPEN state.",
                      p_msg->msg_id);
      return;
  }
  sap_csm_cback(evt, &data);
}

// Filters the server's message by state, since the same id may be valid in one and out of place in
// another. Table entries with this action keep the state unchanged, so the state read here is the
// one the message arrived in.
static void sap_cact_proc_rsp(tSAP_MSG_DATA *p_msg) {
  SAP_TRACE_DEBUG("sap_cact_proc_rsp msg_id=0x%02x", p_msg->msg_id);
  tSAP_EVT_DATA data;
  memset(&data, 0, sizeof(data));
  switch (sap_cb.ccb.state) {
    case SAP_CSM_ST_RFC_OPEN:
      if (p_msg->msg_id == SAP_DISCONNECT_IND) {
        data.disconn_ind.type = (UINT8)sap_csm_param(p_msg, SAP_PARAM_DISCONNECT_TYPE);
        sap_csm_cback(SAP_DISCONNECT_IND_EVT, &data);
      } else if (p_msg->msg_id == SAP_ERROR_RESP) {
        sap_csm_cback(SAP_ERROR_RESP_EVT, &data);
      } else if (p_msg->msg_id == SAP_CONNECT_RESP) {
        data.con_resp.conn_status = (UINT8)sap_csm_param(p_msg, SAP_PARAM_CONN_STATUS);
        data.con_resp.max_msg_size = (UINT16)sap_csm_param(p_msg, SAP_PARAM_MAX_MSG_SIZE);
        sap_csm_cback(SAP_CONNECT_RESP_EVT, &data);
        // Status 0 or 4 moves the machine to SAP_OPEN, after the callback has run. A refusal such
        // as 2 leaves it in RFC_OPEN, where the application can send another connect request with
        // a different size.
        if (data.con_resp.conn_status == SAP_CONN_OK ||
            data.con_resp.conn_status == SAP_CONN_OK_ONGOING_CALL)
          sap_csm_execute(SAP_CSM_CONN_RSP_EVT, NULL);
      } else {
        SAP_TRACE_DEBUG("Client received invalid message (MsgID=0x%02x) while in RFC OPEN state.",
                        p_msg->msg_id);
      }
      break;
    case SAP_CSM_ST_SAP_OPEN:
      // A repeated connect response changes nothing and is not reported.
      if (p_msg->msg_id == SAP_CONNECT_RESP)
        break;
      if (p_msg->msg_id == SAP_DISCONNECT_RESP) {
        SAP_TRACE_DEBUG("Client received invalid message (MsgID=0x%02x) while in SAP OPEN state.",
                        p_msg->msg_id);
        break;
      }
      sap_csm_report(p_msg);
      break;
    // Answers to earlier requests can still arrive after the disconnect request; they are dropped
    // here and their buffers released. The disconnect response is reported but does not end this
    // state: only the channel's close does.
    case SAP_CSM_ST_CLOSING:
      if (p_msg->msg_id == SAP_DISCONNECT_RESP)
        sap_csm_cback(SAP_DISCONNECT_RESP_EVT, &data);
      else if (p_msg->msg_id == SAP_ERROR_RESP)
        sap_csm_cback(SAP_ERROR_RESP_EVT, &data);
      else
        SAP_TRACE_ERROR("Client received invalid message (MsgID=0x%02x) while in CLOSING state.",
                        p_msg->msg_id);
      break;
    default:
      break;
  }
}

// Runs before the application is told, so that its callback finds the handle 0, the state INIT and
// no old bytes queued or half parsed, and may call SAC_OpenRfcomm at once.
static void sap_csm_connection_gone(void) {
  sap_cb.ccb.is_connected = FALSE;
  sap_cb.ccb.port_handle = 0;
  sap_rfc_flush_tx(SAP_ROLE_CLIENT);
  sap_util_parse_reset(&sap_cb.parser[SAP_ROLE_CLIENT]);
}

// Runs one event to completion and may be entered again from its own actions. For example,
// API_DISCONNECT in SAP_OPEN stores CLOSING, then raises CLIENT_REQ, whose CLOSING entry sends the
// message and stays in CLOSING.
void sap_csm_execute(UINT8 event, tSAP_SM_DATA *p_data) {
  tSAP_CCB *p_ccb = &sap_cb.ccb;
  if (event >= SAP_CSM_EVT_MAX) {
    SAP_TRACE_DEBUG("sap_csm ignoring evt %s", sap_csm_execute_str(event));
    return;
  }
  SAP_TRACE_DEBUG("sap_csm evt=%s st=%s", sap_csm_execute_str(event),
                  sap_csm_st_str(p_ccb->state));
  const tSAP_CSM_ENTRY *p_entry = &sap_csm_tbl[event][p_ccb->state < 4 ? p_ccb->state : 0];
  // Must come before the action. An accepted connect response stores RFC_OPEN here, then the
  // nested CONN_RSP stores SAP_OPEN; storing the outer state last would undo that.
  sap_csm_setstate(p_entry->next);
  tSAP_MSG_DATA *p_msg = p_data != NULL ? p_data->p_msg : NULL;
  if (p_entry->action != SAP_CACT_IGNORE)
    SAP_TRACE_DEBUG("sap_csm action %s", sap_csm_act_str(p_entry->action));
  tSAP_EVT_DATA data;
  memset(&data, 0, sizeof(data));
  switch (p_entry->action) {
    case SAP_CACT_RFC_OPEN:
      p_ccb->is_connected = TRUE;
      if (p_data != NULL && p_data->p_peer != NULL)
        bdcpy(data.rfc_open.peer_bda, *p_data->p_peer);
      sap_csm_cback(SAP_RFC_OPEN_EVT, &data);
      break;
    // A close while still in INIT means the channel never opened, so it is reported as an open
    // event with an error status instead of a close event.
    case SAP_CACT_RFC_OPEN_FAIL:
      sap_csm_connection_gone();
      data.rfc_open.status = SAP_ERR_NO_CONN;
      sap_csm_cback(SAP_RFC_OPEN_EVT, &data);
      break;
    case SAP_CACT_RFC_CLOSE:
      sap_csm_connection_gone();
      sap_csm_cback(SAP_RFC_CLOSE_EVT, NULL);
      break;
    case SAP_CACT_SEND_REQ:
      SAP_TRACE_DEBUG("sap_cact_send_req msg_id=%d", p_msg->msg_id);
      // If no buffer was free for formatting, the APDU is still in the message and is released
      // below.
      sap_util_fmt_and_send_msg(p_ccb->port_handle, p_msg);
      break;
    case SAP_CACT_PROC_RSP:
      sap_cact_proc_rsp(p_msg);
      break;
    case SAP_CACT_DISCONNECT_REQ: {
      // A local message is enough, as the nested run finishes with it before returning.
      tSAP_MSG_DATA req;
      sap_util_msg1(&req, SAP_DISCONNECT_REQ, SAP_NO_PARAM, 0);
      tSAP_SM_DATA d = {NULL, NULL};
      d.p_msg = &req;
      sap_csm_execute(SAP_CSM_CLIENT_REQ_EVT, &d);
      break;
    }
    case SAP_CACT_API_RFC_CLOSE:
      // The handle is not cleared here: the RFC_CLOSE event does that and returns the machine to
      // INIT.
      RFCOMM_RemoveConnection(p_ccb->port_handle);
      break;
    default:
      SAP_TRACE_DEBUG("sap_csm ignoring evt %s", sap_csm_execute_str(event));
      break;
  }
  /* A request dropped or a buffer the application did not take is released here. */
  if (p_msg != NULL)
    sap_util_free_msg_bufs(p_msg);
}

// Takes over the message's buffers on both paths: the machine releases what the application did
// not take, and an id that only a client would send, such as SAP_CONNECT_REQ, is dropped here
// without reaching the machine.
void sap_csm_rcv_msg(tSAP_MSG_DATA *p_msg) {
  switch (p_msg->msg_id) {
    case SAP_CONNECT_RESP:
    case SAP_DISCONNECT_RESP:
    case SAP_DISCONNECT_IND:
    case SAP_TRANSFER_APDU_RESP:
    case SAP_TRANSFER_ATR_RESP:
    case SAP_POWER_SIM_OFF_RESP:
    case SAP_POWER_SIM_ON_RESP:
    case SAP_RESET_SIM_RESP:
    case SAP_TRANSFER_CARD_READER_STATUS_RESP:
    case SAP_STATUS_IND:
    case SAP_ERROR_RESP:
    case SAP_SET_TRANSPORT_PROTOCOL_RESP: {
      tSAP_SM_DATA d = {NULL, NULL};
      d.p_msg = p_msg;
      sap_csm_execute(SAP_CSM_SERVER_RSP_EVT, &d);
      break;
    }
    default:
      SAP_TRACE_DEBUG("Received invalid message (MsgID %i)", p_msg->msg_id);
      sap_util_free_msg_bufs(p_msg);
      break;
  }
}
