/* The server role's machine: states NOT_CONN, IDLE and BUSY with the sub-states of the SIM
 * Access connection (negotiating, active, disconnecting), its actions, and the requests that
 * are answered at once because the sub-state does not allow them. */
#include <string.h>

#include "stack/rfcomm/port_api.h"
#include "stack/sap/sap_int.h"

#define SAP_SACT_RFC_OPEN 0
#define SAP_SACT_RFC_CLOSE 1
#define SAP_SACT_SERVER_STOP 2
#define SAP_SACT_IND 3
#define SAP_SACT_RESP 4
#define SAP_SACT_IDLE_REQ 5
#define SAP_SACT_BUSY_REQ 6
#define SAP_SACT_TIMEOUT 7
#define SAP_SACT_IGNORE 8

typedef struct {
  UINT8 action;
  UINT8 next;
} tSAP_SSM_ENTRY;

#define NC SAP_SSM_ST_NOT_CONN
#define ID SAP_SSM_ST_IDLE
#define BU SAP_SSM_ST_BUSY
/* By event, then by state NOT_CONN, IDLE, BUSY. */
static const tSAP_SSM_ENTRY sap_ssm_tbl[SAP_SSM_EVT_MAX][3] = {
    /* RFC_OPEN */ {{SAP_SACT_RFC_OPEN, ID}, {SAP_SACT_IGNORE, ID}, {SAP_SACT_IGNORE, BU}},
    /* RFC_CLOSE */ {{SAP_SACT_IGNORE, NC}, {SAP_SACT_RFC_CLOSE, NC}, {SAP_SACT_RFC_CLOSE, NC}},
    /* STOP_SERVER */
    {{SAP_SACT_SERVER_STOP, NC}, {SAP_SACT_SERVER_STOP, ID}, {SAP_SACT_SERVER_STOP, BU}},
    /* SERVER_IND */ {{SAP_SACT_IGNORE, NC}, {SAP_SACT_IND, ID}, {SAP_SACT_IND, BU}},
    /* SERVER_RESP */ {{SAP_SACT_IGNORE, NC}, {SAP_SACT_IGNORE, ID}, {SAP_SACT_RESP, ID}},
    /* CLIENT_REQ */ {{SAP_SACT_IGNORE, NC}, {SAP_SACT_IDLE_REQ, BU}, {SAP_SACT_BUSY_REQ, BU}},
    /* INVALID_REQ */ {{SAP_SACT_IGNORE, NC}, {SAP_SACT_IGNORE, ID}, {SAP_SACT_IGNORE, ID}},
    /* TIMEOUT */ {{SAP_SACT_IGNORE, NC}, {SAP_SACT_TIMEOUT, ID}, {SAP_SACT_TIMEOUT, BU}},
};
#undef NC
#undef ID
#undef BU

static const char *const sap_ssm_st_str_tbl[] = {"NOT_CONN", "IDLE", "BUSY"};
static const char *const sap_ssm_substate_str_tbl[] = {"NEGOTIATING", "ACTIVE", "DISCONNECTING"};
static const char *const sap_ssm_execute_str_tbl[] = {
    "RFC_OPEN_EVT",    "RFC_CLOSE_EVT",  "STOP_SERVER_EVT", "SERVER_IND_EVT",
    "SERVER_RESP_EVT", "CLIENT_REQ_EVT", "INVALID_REQ_EVT", "TIMEOUT_EVT"};

const char *sap_ssm_st_str(UINT8 state) {
  return state < 3 ? sap_ssm_st_str_tbl[state] : "UNKNOWN";
}
const char *sap_ssm_substate_str(UINT8 substate) {
  return substate < 3 ? sap_ssm_substate_str_tbl[substate] : "UNKNOWN";
}
const char *sap_ssm_execute_str(UINT8 event) {
  return event < SAP_SSM_EVT_MAX ? sap_ssm_execute_str_tbl[event] : "UNKNOWN";
}

void sap_ssm_setstate(tSAP_SSM_STATE state) {
  if (state != sap_cb.scb.state)
    SAP_TRACE_DEBUG("sap_ssm state change: from %s to %s", sap_ssm_st_str(sap_cb.scb.state),
                    sap_ssm_st_str(state));
  sap_cb.scb.state = state;
}

/* Request id to the event the application gets, and to its response id. */
static BOOLEAN sap_ssm_req_info(tSAP_MSGID req, tSAP_EVT *p_evt, tSAP_MSGID *p_rsp) {
  switch (req) {
    case SAP_CONNECT_REQ:
      *p_evt = SAP_CONNECT_REQ_EVT;
      break;
    case SAP_DISCONNECT_REQ:
      *p_evt = SAP_DISCONNECT_REQ_EVT;
      break;
    case SAP_TRANSFER_APDU_REQ:
      *p_evt = SAP_TRANSFER_APDU_REQ_EVT;
      break;
    case SAP_TRANSFER_ATR_REQ:
      *p_evt = SAP_TRANSFER_ATR_REQ_EVT;
      break;
    case SAP_POWER_SIM_OFF_REQ:
      *p_evt = SAP_POWER_SIM_OFF_REQ_EVT;
      break;
    case SAP_POWER_SIM_ON_REQ:
      *p_evt = SAP_POWER_SIM_ON_REQ_EVT;
      break;
    case SAP_RESET_SIM_REQ:
      *p_evt = SAP_RESET_SIM_REQ_EVT;
      break;
    case SAP_TRANSFER_CARD_READER_STATUS_REQ:
      *p_evt = SAP_TRANSFER_CARD_READER_STATUS_REQ_EVT;
      break;
    default:
      return FALSE;
  }
  *p_rsp = (tSAP_MSGID)(req + 1);
  return TRUE;
}

/* Forgets a kept message, with its buffer. */
static void sap_ssm_owed_remove(UINT8 i) {
  tSAP_SCB *p_scb = &sap_cb.scb;
  sap_util_free_msg_bufs(&p_scb->owed[i]);
  memmove(&p_scb->owed[i], &p_scb->owed[i + 1],
          (size_t)(p_scb->owed_count - i - 1) * sizeof(p_scb->owed[0]));
  p_scb->owed_count--;
}

/* Forgets every kept message of the given id. */
static void sap_ssm_owed_drop(tSAP_MSGID msg_id) {
  tSAP_SCB *p_scb = &sap_cb.scb;
  for (UINT8 i = p_scb->owed_count; i > 0; i--)
    if (p_scb->owed[i - 1].msg_id == msg_id)
      sap_ssm_owed_remove((UINT8)(i - 1));
}

/* Keeps a message for the settle run, with its buffer. A later card status replaces one kept:
 * only the card's latest status matters, and it takes its place behind what was given before
 * it. */
static void sap_ssm_keep(tSAP_MSG_DATA *p_msg) {
  tSAP_SCB *p_scb = &sap_cb.scb;
  if (p_msg->msg_id == SAP_STATUS_IND)
    sap_ssm_owed_drop(SAP_STATUS_IND);
  if (!sap_util_msg_can_send(p_msg)) {
    SAP_TRACE_ERROR("SIM Access %s dropped: too long for any buffer",
                    sap_util_msgid_str(p_msg->msg_id));
    return;
  }
  if (p_scb->owed_count >= SAP_OWED_MAX) {
    SAP_TRACE_ERROR("SIM Access %s dropped: no room to keep it", sap_util_msgid_str(p_msg->msg_id));
    return;
  }
  SAP_TRACE_WARNING("SIM Access %s kept: no buffer", sap_util_msgid_str(p_msg->msg_id));
  p_scb->owed[p_scb->owed_count++] = *p_msg;
  for (tSAP_MSGPARAM &param : p_msg->param)
    param.p_buf = NULL;
  btu_pend_retry();
}

/* Sends a message to the client: a response, an indication or a request of the application's.
 * One that finds no buffer is not lost: the client would wait for the answer for good, would
 * not learn that the card changed, nor answer a graceful disconnect (whose close would then stay
 * pending). It is kept and sent from the settle run; so is every one given while another is
 * kept, so that none passes another. */
static void sap_ssm_send(tSAP_MSG_DATA *p_msg) {
  if (sap_cb.scb.owed_count == 0 && sap_util_fmt_and_send_msg(sap_cb.scb.port_handle, p_msg))
    return;
  sap_ssm_keep(p_msg);
}

void sap_ssm_settle(void) {
  tSAP_SCB *p_scb = &sap_cb.scb;
  while (p_scb->owed_count > 0) {
    if (!sap_util_fmt_and_send_msg(p_scb->port_handle, &p_scb->owed[0])) {
      btu_pend_retry();
      return;
    }
    sap_ssm_owed_remove(0);
  }
}

/* A request the sub-state does not allow: its response with ResultCode "error, no reason". */
static void sap_ssm_answer_now(tSAP_MSGID req) {
  tSAP_EVT evt;
  tSAP_MSGID rsp;
  if (!sap_ssm_req_info(req, &evt, &rsp))
    return;
  tSAP_MSG_DATA msg;
  sap_util_msg1(&msg, rsp, SAP_PARAM_RESULT_CODE, SAP_RESULT_ERROR);
  sap_ssm_send(&msg);
}

/* Gives a request to the application; the command APDU's buffer goes with it. */
static void sap_ssm_to_app(tSAP_MSG_DATA *p_msg) {
  tSAP_EVT evt;
  tSAP_MSGID rsp;
  if (!sap_ssm_req_info(p_msg->msg_id, &evt, &rsp))
    return;
  if (sap_cb.scb.open_reqs >= SAP_MAX_OPEN_REQS) {
    SAP_TRACE_WARNING("Client sent MsgID %i with %d requests open: dropped", p_msg->msg_id,
                      sap_cb.scb.open_reqs);
    return;
  }
  tSAP_EVT_DATA data;
  memset(&data, 0, sizeof(data));
  if (evt == SAP_CONNECT_REQ_EVT) {
    data.con_req.msg_size = (UINT16)p_msg->param[0].val;
  } else if (evt == SAP_TRANSFER_APDU_REQ_EVT) {
    data.apdu_req.p_data = p_msg->param[0].p_buf;
    data.apdu_req.bIsApdu7816 = p_msg->param[0].id == SAP_PARAM_COMMAND_APDU_7816;
    p_msg->param[0].p_buf = NULL;
  }
  sap_cb.scb.open_rsp[sap_cb.scb.open_reqs++] = rsp;
  if (sap_cb.scb.p_callback != NULL)
    sap_cb.scb.p_callback(evt, &data);
  else if (data.apdu_req.p_data != NULL)
    GKI_freebuf(data.apdu_req.p_data);
}

static void sap_ssm_negotiating_req(tSAP_MSG_DATA *p_msg) {
  if (p_msg->msg_id == SAP_CONNECT_REQ || p_msg->msg_id == SAP_DISCONNECT_REQ) {
    sap_ssm_to_app(p_msg);
    return;
  }
  SAP_TRACE_DEBUG("Client sent invalid message (MsgID=%i) while in negotiating state.",
                  p_msg->msg_id);
  sap_ssm_answer_now(p_msg->msg_id);
}

static void sap_sact_idle_req(tSAP_MSG_DATA *p_msg) {
  switch (sap_cb.scb.substate) {
    case SAP_SSM_SUBSTATE_NEGOTIATING:
      sap_ssm_negotiating_req(p_msg);
      break;
    case SAP_SSM_SUBSTATE_ACTIVE:
      if (p_msg->msg_id == SAP_CONNECT_REQ) {
        SAP_TRACE_DEBUG("Client sent CONNECT_REQ in active sub-state.");
        break;
      }
      sap_ssm_to_app(p_msg);
      break;
    default:
      SAP_TRACE_DEBUG("Client sent invalid message (MsgID %i) in disconnecting state.",
                      p_msg->msg_id);
      break;
  }
}

static void sap_sact_busy_req(tSAP_MSG_DATA *p_msg) {
  switch (sap_cb.scb.substate) {
    case SAP_SSM_SUBSTATE_ACTIVE:
      switch (p_msg->msg_id) {
        case SAP_DISCONNECT_REQ:
        case SAP_POWER_SIM_OFF_REQ:
        case SAP_RESET_SIM_REQ:
          sap_ssm_to_app(p_msg);
          break;
        case SAP_CONNECT_REQ:
          /* An active connection is not negotiated again, busy or not. */
          SAP_TRACE_DEBUG("Client sent CONNECT_REQ in active sub-state.");
          break;
        default:
          sap_ssm_answer_now(p_msg->msg_id);
          break;
      }
      break;
    default:
      sap_sact_idle_req(p_msg);
      break;
  }
}

/* Answers the client's disconnect: nothing follows the response. A disconnect indication still
 * kept is dropped, since the client asked already (sent, it would make the client ask again of
 * a server that takes no more requests); what else is kept was given first and goes first. */
static void sap_ssm_disconnect_resp(tSAP_MSG_DATA *p_msg) {
  sap_ssm_owed_drop(SAP_DISCONNECT_IND);
  sap_ssm_send(p_msg);
  sap_cb.scb.substate = SAP_SSM_SUBSTATE_DISCONNECTING;
  sap_util_start_disc_timer();
}

/* Takes the open request the response answers; FALSE when none awaits it. */
static BOOLEAN sap_ssm_take_open_req(tSAP_MSGID rsp) {
  tSAP_SCB *p_scb = &sap_cb.scb;
  for (UINT8 i = 0; i < p_scb->open_reqs; i++) {
    if (p_scb->open_rsp[i] == rsp) {
      memmove(&p_scb->open_rsp[i], &p_scb->open_rsp[i + 1],
              (size_t)(p_scb->open_reqs - i - 1) * sizeof(p_scb->open_rsp[0]));
      p_scb->open_reqs--;
      return TRUE;
    }
  }
  return FALSE;
}

static void sap_sact_resp(tSAP_MSG_DATA *p_msg) {
  tSAP_SCB *p_scb = &sap_cb.scb;
  if (!sap_ssm_take_open_req(p_msg->msg_id)) {
    SAP_TRACE_WARNING("MsgID %i answers no open request: dropped", p_msg->msg_id);
    return;
  }
  switch (p_scb->substate) {
    case SAP_SSM_SUBSTATE_NEGOTIATING:
      if (p_msg->msg_id == SAP_CONNECT_RESP) {
        UINT8 status = (UINT8)p_msg->param[0].val;
        sap_ssm_send(p_msg);
        if (status == SAP_CONN_OK || status == SAP_CONN_OK_ONGOING_CALL)
          p_scb->substate = SAP_SSM_SUBSTATE_ACTIVE;
        if (status == SAP_CONN_OK) {
          tSAP_MSG_DATA ind;
          sap_util_msg1(&ind, SAP_STATUS_IND, SAP_PARAM_STATUS_CHANGE, p_scb->card_status);
          sap_ssm_send(&ind);
        }
      } else if (p_msg->msg_id == SAP_DISCONNECT_RESP) {
        sap_ssm_disconnect_resp(p_msg);
      } else {
        SAP_TRACE_ERROR("Sending MsgID %i not permitted in negotiating state.", p_msg->msg_id);
      }
      break;
    case SAP_SSM_SUBSTATE_ACTIVE:
      if (p_msg->msg_id == SAP_DISCONNECT_RESP)
        sap_ssm_disconnect_resp(p_msg);
      else
        sap_ssm_send(p_msg);
      break;
    default:
      SAP_TRACE_ERROR("Sending MsgID %i not permitted in disconnecting state.", p_msg->msg_id);
      break;
  }
}

static void sap_sact_ind(tSAP_MSG_DATA *p_msg) {
  BOOLEAN immediate =
      p_msg->msg_id == SAP_DISCONNECT_IND && p_msg->param[0].val == SAP_DISC_IMMEDIATE;
  /* Once the connection is being ended (the client's disconnect answered, or an immediate
   * disconnect given) nothing more goes to the client. */
  if (sap_cb.scb.substate == SAP_SSM_SUBSTATE_DISCONNECTING)
    SAP_TRACE_DEBUG("MsgID %i not sent in disconnecting state.", p_msg->msg_id);
  else
    sap_ssm_send(p_msg);
  /* An immediate disconnect ends the link when the timer runs out, even when no buffer carried
   * its indication: the owner's close waits for that end. */
  if (immediate) {
    sap_cb.scb.substate = SAP_SSM_SUBSTATE_DISCONNECTING;
    sap_util_start_disc_timer();
  }
}

static void sap_ssm_connection_gone(void) {
  sap_util_stop_disc_timer();
  while (sap_cb.scb.owed_count > 0)
    sap_ssm_owed_remove(0);
  sap_cb.scb.read_held = FALSE;
  sap_cb.scb.substate = SAP_SSM_SUBSTATE_NEGOTIATING;
  sap_cb.scb.open_reqs = 0;
  sap_rfc_flush_tx(SAP_ROLE_SERVER);
  sap_util_parse_reset(&sap_cb.parser[SAP_ROLE_SERVER]);
}

void sap_ssm_execute(UINT8 event, tSAP_SM_DATA *p_data) {
  tSAP_SCB *p_scb = &sap_cb.scb;
  if (event >= SAP_SSM_EVT_MAX) {
    SAP_TRACE_DEBUG("sap_ssm unknown evt 0x%x", event);
    return;
  }
  if (p_scb->state == SAP_SSM_ST_NOT_CONN)
    SAP_TRACE_DEBUG("sap_ssm evt=%s st=%s", sap_ssm_execute_str(event),
                    sap_ssm_st_str(p_scb->state));
  else
    SAP_TRACE_DEBUG("sap_ssm evt=%s st=%s substate=%s", sap_ssm_execute_str(event),
                    sap_ssm_st_str(p_scb->state), sap_ssm_substate_str(p_scb->substate));
  const tSAP_SSM_ENTRY *p_entry = &sap_ssm_tbl[event][p_scb->state < 3 ? p_scb->state : 0];
  sap_ssm_setstate(p_entry->next);
  tSAP_MSG_DATA *p_msg = p_data != NULL ? p_data->p_msg : NULL;
  switch (p_entry->action) {
    case SAP_SACT_RFC_OPEN: {
      p_scb->substate = SAP_SSM_SUBSTATE_NEGOTIATING;
      p_scb->open_reqs = 0;
      tSAP_EVT_DATA data;
      memset(&data, 0, sizeof(data));
      if (p_data != NULL && p_data->p_peer != NULL)
        bdcpy(data.rfc_open.peer_bda, *p_data->p_peer);
      if (p_scb->p_callback != NULL)
        p_scb->p_callback(SAP_RFC_OPEN_EVT, &data);
      break;
    }
    case SAP_SACT_RFC_CLOSE:
      sap_ssm_connection_gone();
      if (p_scb->p_callback != NULL)
        p_scb->p_callback(SAP_RFC_CLOSE_EVT, NULL);
      break;
    case SAP_SACT_SERVER_STOP:
      p_scb->in_use = FALSE;
      sap_ssm_connection_gone();
      RFCOMM_RemoveServer(p_scb->port_handle);
      sap_ssm_setstate(SAP_SSM_ST_NOT_CONN);
      break;
    case SAP_SACT_IND:
      sap_sact_ind(p_msg);
      break;
    case SAP_SACT_RESP:
      sap_sact_resp(p_msg);
      break;
    case SAP_SACT_IDLE_REQ:
      sap_sact_idle_req(p_msg);
      break;
    case SAP_SACT_BUSY_REQ:
      sap_sact_busy_req(p_msg);
      break;
    case SAP_SACT_TIMEOUT:
      sap_rfc_close(p_scb->port_handle);
      break;
    default:
      SAP_TRACE_DEBUG("sap_ssm ignoring evt %s", sap_ssm_execute_str(event));
      break;
  }
  /* Connected, the machine is BUSY exactly while a request is with the application. */
  if (p_scb->state == SAP_SSM_ST_IDLE || p_scb->state == SAP_SSM_ST_BUSY)
    sap_ssm_setstate(p_scb->open_reqs > 0 ? SAP_SSM_ST_BUSY : SAP_SSM_ST_IDLE);
  /* A message the machine did not send keeps no buffer. */
  if (p_msg != NULL)
    sap_util_free_msg_bufs(p_msg);
}

void sap_ssm_rcv_msg(tSAP_MSG_DATA *p_msg) {
  tSAP_EVT evt;
  tSAP_MSGID rsp;
  if (sap_ssm_req_info(p_msg->msg_id, &evt, &rsp)) {
    tSAP_SM_DATA data = {NULL, NULL};
    data.p_msg = p_msg;
    sap_ssm_execute(SAP_SSM_CLIENT_REQ_EVT, &data);
    return;
  }
  SAP_TRACE_DEBUG("Received invalid message (MsgID %i)", p_msg->msg_id);
  sap_util_free_msg_bufs(p_msg);
  tSAP_MSG_DATA err;
  sap_util_msg1(&err, SAP_ERROR_RESP, SAP_NO_PARAM, 0);
  sap_ssm_send(&err);
}
