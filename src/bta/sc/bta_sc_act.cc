/* SIM access server actions: enable and disable, the owner's requests, the SIM Access server's
 * events decided against the card's status, and the card's answers. */
#include <string.h>

#include "bta/sc/bta_sc_co.h"
#include "bta/sc/bta_sc_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btu/btu.h"
#include "stack/btm/btm_api.h"
#include "stack/sdp/sdp_api.h"

// Runs the server as message handlers around one control block, bta_sc_cb. bta_sc_sap_cback turns
// what the SIM Access layer reports into messages, or keeps it in a short list when no buffer is
// free, and bta_sc_hdl_event dispatches these along with the owner's requests and the card's
// answers. A client request is either refused at once from card_status or passed to a bta_sc_co
// call-out, whose answer returns later as a CI message and becomes the SAP response. Enable has to
// come first: while the enabled flag is FALSE other messages are dropped.
#define BTA_SC_MTU 127
#define BTA_SC_SEC_SERVICE_ID 30
#define UUID_SERVCLASS_SAP 0x112D

tBTA_SC_CB bta_sc_cb;

/* The ResultCode that refuses a request the card's status does not allow. */
static const UINT8 bta_sc_cardstatus_to_errorcode[] = {
    SAP_RESULT_ERROR,               /* unknown error */
    SAP_RESULT_CARD_ALREADY_ON,     /* reset */
    SAP_RESULT_CARD_NOT_ACCESSIBLE, /* not accessible */
    SAP_RESULT_CARD_REMOVED,        /* removed */
    SAP_RESULT_CARD_ALREADY_OFF,    /* inserted, powered off */
    SAP_RESULT_CARD_ALREADY_ON};    /* recovered */

// Indexes the table by card_status, so its rows must stay in the order of the BTA_SC_CARD values.
// An APDU sent while the card is INSERTED (4) is refused with SAP_RESULT_CARD_ALREADY_OFF.
static UINT8 bta_sc_error_code(void) {
  return bta_sc_cb.card_status <= BTA_SC_CARD_RECOVERED
             ? bta_sc_cardstatus_to_errorcode[bta_sc_cb.card_status]
             : SAP_RESULT_ERROR;
}

// Only a powered card answers APDU, ATR, power off and reset requests; RESET and RECOVERED are the
// two statuses that mean this.
static BOOLEAN bta_sc_card_can_serve(void) {
  return bta_sc_cb.card_status == BTA_SC_CARD_RESET ||
         bta_sc_cb.card_status == BTA_SC_CARD_RECOVERED;
}

static void bta_sc_report(tBTA_SC_EVT event, tBTA_SC *p_data) {
  if (bta_sc_cb.p_cback != NULL)
    bta_sc_cb.p_cback(event, p_data);
}

/* The SIM Access server's events that no buffer carried: kept in order and posted from the stack
 * task's settle run (lost, a client's request would never be answered, and the module would not
 * learn that a link opened or ended). Once one is kept the later ones wait behind it. A link's
 * end drops what was kept of its link: its requests (answered to nobody), and its opening when
 * the module never saw it, together with the end. So at most an end, an opening and the
 * requests the server hands on at once (four) are kept. */
#define BTA_SC_KEPT_MAX 8
// Entry 0 is the oldest. An entry owns its p_req buffer until it is posted or removed.
static tBTA_SC_SAP_CBACK bta_sc_kept[BTA_SC_KEPT_MAX];
static UINT8 bta_sc_kept_count;

// Needs i below the count. Removing entry 0 of 3 moves two records down; the APDU buffer is
// released first, as the move overwrites its pointer.
static void bta_sc_kept_remove(UINT8 i) {
  utl_freebuf((void **)&bta_sc_kept[i].p_req);
  memmove(&bta_sc_kept[i], &bta_sc_kept[i + 1],
          (size_t)(bta_sc_kept_count - i - 1) * sizeof(bta_sc_kept[0]));
  bta_sc_kept_count--;
}

// Works from the tail, so no record has to be moved.
static void bta_sc_kept_clear(void) {
  while (bta_sc_kept_count > 0)
    bta_sc_kept_remove((UINT8)(bta_sc_kept_count - 1));
}

// Posts the oldest entry first and stops at the first missing buffer. FALSE means that entries are
// still waiting, TRUE that the list is empty.
static BOOLEAN bta_sc_post_kept(void *) {
  while (bta_sc_kept_count > 0) {
    tBTA_SC_SAP_CBACK *p = (tBTA_SC_SAP_CBACK *)GKI_getbuf(sizeof(tBTA_SC_SAP_CBACK));
    if (p == NULL)
      return FALSE;
    *p = bta_sc_kept[0];
    // The posted copy owns the APDU now; without this the removal below would free it under the
    // message.
    bta_sc_kept[0].p_req = NULL;
    bta_sc_kept_remove(0);
    bta_sys_sendmsg(p);
  }
  return TRUE;
}

static void bta_sc_keep(const tBTA_SC_SAP_CBACK *p_msg) {
  if (p_msg->sap_event == SAP_RFC_CLOSE_EVT) {
    BOOLEAN open_unseen = FALSE;
    // Walks back from the newest entry to the previous link's end, which must survive. The last
    // entry removed is the oldest of this link, so it decides open_unseen: with OPEN, CONNECT_REQ
    // kept, CONNECT_REQ gives FALSE, then OPEN gives TRUE.
    while (bta_sc_kept_count > 0 &&
           bta_sc_kept[bta_sc_kept_count - 1].sap_event != SAP_RFC_CLOSE_EVT) {
      open_unseen = bta_sc_kept[bta_sc_kept_count - 1].sap_event == SAP_RFC_OPEN_EVT;
      bta_sc_kept_remove((UINT8)(bta_sc_kept_count - 1));
    }
    // The module never heard of this link, so reporting its end would produce a close without an
    // open.
    if (open_unseen)
      return;
  }
  if (bta_sc_kept_count >= BTA_SC_KEPT_MAX) {
    APPL_TRACE_ERROR("bta_sc_sap_cback: no room to keep event %d", p_msg->sap_event);
    // The caller's record is const, so the APDU is freed through a copy.
    tBTA_SC_SAP_CBACK lost = *p_msg;
    utl_freebuf((void **)&lost.p_req);
    return;
  }
  APPL_TRACE_WARNING("bta_sc_sap_cback: no buffer for event %d, kept", p_msg->sap_event);
  bta_sc_kept[bta_sc_kept_count++] = *p_msg;
}

/* The SIM Access server's callback: every event becomes a module message. */
void bta_sc_sap_cback(tSAP_EVT event, tSAP_EVT_DATA *p_data) {
  tBTA_SC_SAP_CBACK msg;
  // Fields that the event does not carry stay zero, p_req above all, since later code frees it by
  // its value.
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_SC_SAP_CBACK_EVT;
  msg.sap_event = event;
  if (p_data != NULL) {
    if (event == SAP_RFC_OPEN_EVT) {
      bdcpy(msg.bd_addr, p_data->rfc_open.peer_bda);
    } else if (event == SAP_CONNECT_REQ_EVT) {
      msg.msg_size = p_data->con_req.msg_size;
    } else if (event == SAP_TRANSFER_APDU_REQ_EVT) {
      // The message takes over the APDU buffer; from here on each path must store it, pass it on
      // or free it.
      msg.p_req = p_data->apdu_req.p_data;
      msg.is_apdu7816 = p_data->apdu_req.bIsApdu7816;
    }
  }
  // A buffer is asked for only when nothing is kept; otherwise this event would overtake older
  // ones.
  tBTA_SC_SAP_CBACK *p =
      bta_sc_kept_count == 0 ? (tBTA_SC_SAP_CBACK *)GKI_getbuf(sizeof(tBTA_SC_SAP_CBACK)) : NULL;
  if (p == NULL) {
    bta_sc_keep(&msg);
    btu_post_or_keep(bta_sc_post_kept, NULL);
    return;
  }
  *p = msg;
  bta_sys_sendmsg(p);
}

/* ---- owner's requests ---- */

static void bta_sc_act_api_enable(tBTA_SC_API_ENABLE *p_msg) {
  // A repeated enable is ignored without an event, so the running service keeps its first callback
  // and settings.
  if (bta_sc_cb.enabled)
    return;
  // Zero is also BTA_SC_CARD_UNKNOWN_ERROR, so card requests are refused until a status report or
  // a card answer sets another status.
  memset(&bta_sc_cb, 0, sizeof(bta_sc_cb));
  bta_sc_cb.enabled = TRUE;
  bta_sc_cb.msg_size_min = p_msg->msg_size_min;
  bta_sc_cb.msg_size_max = p_msg->msg_size_max;
  bta_sc_cb.reader_id = p_msg->reader_id;
  bta_sc_cb.reader_flags = p_msg->reader_flags;
  bta_sc_cb.p_cback = p_msg->p_cback;
  bta_sc_cb.scn = BTM_AllocateSCN();
  // Leaves at most 151 characters and a terminator, whatever the sender put in the field.
  p_msg->service_name[BTA_SC_SERVICE_NAME_LEN - 1] = 0;
  tSAP_SERVER_INFO info;
  memset(&info, 0, sizeof(info));
  info.p_server_cback = bta_sc_sap_cback;
  info.mtu = BTA_SC_MTU;
  info.scn = bta_sc_cb.scn;
  // The owner can add security bits but cannot take away the required ones: 0x00 becomes 0x36.
  info.security_mask = (UINT8)(p_msg->sec_mask | BTA_SC_SEC_REQUIRED);
  info.p_service_name = p_msg->service_name;
  // Channel 0 means none was allocated; SAP_ERR_PORT then sends this case down the same failure
  // path as a refused start.
  tSAP_STATUS status = bta_sc_cb.scn != 0 ? SAP_StartServer(&info) : SAP_ERR_PORT;
  tBTA_SC data;
  memset(&data, 0, sizeof(data));
  if (status != SAP_SUCCESS) {
    /* The owner hears of the failure, and nothing of the service is left behind. */
    APPL_TRACE_ERROR("BTA_SC: SAP_StartServer failed (0x%x)", status);
    if (bta_sc_cb.scn != 0)
      BTM_FreeSCN(bta_sc_cb.scn);
    BTM_SecClrService(BTA_SC_SEC_SERVICE_ID);
    bta_sc_cb.scn = 0;
    bta_sc_cb.enabled = FALSE;
    data.status = BTA_SC_FAILURE;
    bta_sc_report(BTA_SC_ENABLE_EVT, &data);
    return;
  }
  bta_sc_cb.sdp_handle = SDP_CreateRecord();
  // A missing record does not fail the enable. The UUID is added only along with a record, and
  // disable relies on the nonzero handle to undo both.
  if (bta_sc_cb.sdp_handle == 0) {
    APPL_TRACE_ERROR("BTA_SC: Unable to create SDP record for SAP.");
  } else {
    SAP_AddRecord(p_msg->service_name, bta_sc_cb.scn, bta_sc_cb.sdp_handle);
    bta_sys_add_uuid(UUID_SERVCLASS_SAP);
  }
  data.status = BTA_SC_SUCCESS;
  bta_sc_report(BTA_SC_ENABLE_EVT, &data);
}

static void bta_sc_act_api_disable(void) {
  if (!bta_sc_cb.enabled)
    return;
  // Cleared first, so that messages handled while the module is off are discarded by
  // bta_sc_hdl_event.
  bta_sc_cb.enabled = FALSE;
  SAP_StopServer();
  if (bta_sc_cb.sdp_handle != 0) {
    SDP_DeleteRecord(bta_sc_cb.sdp_handle);
    bta_sys_remove_uuid(UUID_SERVCLASS_SAP);
    bta_sc_cb.sdp_handle = 0;
  }
  BTM_FreeSCN(bta_sc_cb.scn);
  BTM_SecClrService(BTA_SC_SEC_SERVICE_ID);
  utl_freebuf((void **)&bta_sc_cb.p_apdu_req);
  /* The server's events kept for want of a buffer belong to the ended session. */
  bta_sc_kept_clear();
}

static void bta_sc_act_api_cardstatus(UINT8 status) {
  // Values above 5 become UNKNOWN_ERROR before they are stored or sent to the client.
  if (status > BTA_SC_CARD_RECOVERED) {
    APPL_TRACE_WARNING("BTA_SC: BTA_ScCardStatus called with invalid status (0x%x)", status);
    status = BTA_SC_CARD_UNKNOWN_ERROR;
  }
  bta_sc_cb.card_status = status;
  SAP_StatusInd(status);
}

static void bta_sc_act_api_readerstatus(UINT8 status) {
  bta_sc_cb.reader_status = status;
  // The card status changes through a posted message of its own, so card_status is still the old
  // one when this returns.
  if (status == BTA_SC_READER_STATUS_NOT_ACCESSIBLE)
    BTA_ScCardStatus(BTA_SC_CARD_NOT_ACCESSIBLE);
}

/* ---- the SIM Access server's events ---- */

static UINT8 bta_sc_reader_status_byte(UINT8 *p_result) {
  UINT8 status;
  // The low bits describe the reader, the high bits the card. With reader_id 2, flag bit 0 set and
  // a RESET card, 0x02 | 0x08 | 0xC0 gives 0xCA. With id 0, the flag clear and the card REMOVED,
  // it is 0x10 and the result is still OK.
  if (bta_sc_cb.reader_flags & 0x01)
    status = (UINT8)((bta_sc_cb.reader_id & 0x07) | 0x08);
  else
    status = (bta_sc_cb.reader_id & 0x07) != 0 ? (UINT8)(bta_sc_cb.reader_id & 0x07) : 0x10;
  *p_result = SAP_RESULT_OK;
  if (bta_sc_card_can_serve()) {
    status |= 0xC0;
  } else if (bta_sc_cb.card_status == BTA_SC_CARD_INSERTED) {
    status |= 0x40;
  } else if (bta_sc_cb.card_status == BTA_SC_CARD_UNKNOWN_ERROR ||
             bta_sc_cb.card_status == BTA_SC_CARD_NOT_ACCESSIBLE) {
    *p_result = SAP_RESULT_ERROR;
  }
  return status;
}

static void bta_sc_transfer_apdu_req(tBTA_SC_SAP_CBACK *p_msg) {
  // One request is held at a time; a new one replaces the one before it.
  utl_freebuf((void **)&bta_sc_cb.p_apdu_req);
  if (!bta_sc_card_can_serve()) {
    utl_freebuf((void **)&p_msg->p_req);
    SAP_TransferApduRsp(bta_sc_error_code(), NULL);
    return;
  }
  /* The card reads class and instruction: a request without them (or whose bytes found no
   * buffer) is an error without reason. */
  if (p_msg->p_req == NULL || p_msg->p_req->len < 2) {
    utl_freebuf((void **)&p_msg->p_req);
    SAP_TransferApduRsp(SAP_RESULT_ERROR, NULL);
    return;
  }
  // The card is given a pointer into this buffer and answers later, so the control block keeps it
  // until the answer, the next request, the link's end or a disable. Clearing p_req stops
  // bta_sc_act_sap_event from freeing it.
  bta_sc_cb.p_apdu_req = p_msg->p_req;
  p_msg->p_req = NULL;
  BT_HDR *p = bta_sc_cb.p_apdu_req;
  bta_sc_co_apdu((UINT8 *)(p + 1) + p->offset, p->len, bta_sc_cb.msg_size_client,
                 p_msg->is_apdu7816);
}

static void bta_sc_act_sap_event(tBTA_SC_SAP_CBACK *p_msg) {
  UINT8 result;
  tBTA_SC data;
  memset(&data, 0, sizeof(data));
  switch (p_msg->sap_event) {
    case SAP_RFC_OPEN_EVT:
      bdcpy(bta_sc_cb.peer_bdaddr, p_msg->bd_addr);
      bdcpy(data.open.bd_addr, p_msg->bd_addr);
      bta_sc_report(BTA_SC_OPEN_EVT, &data);
      bta_sc_co_sim_open();
      break;
    case SAP_RFC_CLOSE_EVT:
      // A reset answer that arrives after this is no longer taken for the answer to a connect
      // request.
      bta_sc_cb.connecting = FALSE;
      utl_freebuf((void **)&bta_sc_cb.p_apdu_req);
      bta_sc_report(BTA_SC_CLOSE_EVT, NULL);
      bta_sc_co_sim_close();
      break;
    case SAP_CONNECT_REQ_EVT:
      bta_sc_cb.msg_size_client = p_msg->msg_size;
      // A refusal carries the limit that was missed. With limits 100 and 200, a client asking for
      // 80 is told 100 and one asking for 250 is told 200, while 150 is accepted.
      if (p_msg->msg_size < bta_sc_cb.msg_size_min) {
        SAP_ConnectRsp(SAP_CONN_MSG_SIZE_TOO_SMALL, bta_sc_cb.msg_size_min, 0);
      } else if (p_msg->msg_size > bta_sc_cb.msg_size_max) {
        SAP_ConnectRsp(SAP_CONN_MSG_SIZE_NOT_SUPPORTED, bta_sc_cb.msg_size_max, 0);
      } else {
        // No connect response yet: the card is reset first, and bta_sc_act_ci_sim_reset answers
        // the connect because this flag is set.
        bta_sc_cb.connecting = TRUE;
        bta_sc_co_sim_reset();
      }
      break;
    case SAP_DISCONNECT_REQ_EVT:
      SAP_DisconnectRsp();
      break;
    case SAP_TRANSFER_APDU_REQ_EVT:
      bta_sc_transfer_apdu_req(p_msg);
      break;
    case SAP_TRANSFER_ATR_REQ_EVT:
      if (bta_sc_card_can_serve())
        bta_sc_co_atr();
      else
        SAP_TransferAtrRsp(bta_sc_error_code(), NULL);
      break;
    case SAP_POWER_SIM_ON_REQ_EVT:
      // Power on is the one request that needs INSERTED; a card that is already on yields
      // SAP_RESULT_CARD_ALREADY_ON.
      if (bta_sc_cb.card_status == BTA_SC_CARD_INSERTED)
        bta_sc_co_sim_on();
      else
        SAP_PowerSimOnRsp(bta_sc_error_code());
      break;
    case SAP_POWER_SIM_OFF_REQ_EVT:
      if (bta_sc_card_can_serve())
        bta_sc_co_sim_off();
      else
        SAP_PowerSimOffRsp(bta_sc_error_code());
      break;
    case SAP_RESET_SIM_REQ_EVT:
      if (bta_sc_card_can_serve())
        bta_sc_co_sim_reset();
      else
        SAP_ResetSimRsp(bta_sc_error_code());
      break;
    case SAP_TRANSFER_CARD_READER_STATUS_REQ_EVT: {
      UINT8 status = bta_sc_reader_status_byte(&result);
      SAP_CardReaderStatusRsp(result, status);
      break;
    }
    default:
      break;
  }
  // Frees an APDU that no handler took over.
  utl_freebuf((void **)&p_msg->p_req);
}

/* ---- the card's answers ---- */

/* Returns FALSE when the message buffer went to the SIM Access layer. */
static BOOLEAN bta_sc_act_ci_apdu(BT_HDR *p_msg) {
  // Splits what bta_sc_ci_apdu packed: 0x10A is result 10, BTA_SC_CO_APDU_TO_CLIENT, with the 7816
  // bit set. Both parts must be read before the fields are cleared, because the same buffer goes
  // on to the SIM Access layer.
  UINT8 result = (UINT8)(p_msg->layer_specific & 0xFF);
  BOOLEAN is_7816 = (p_msg->layer_specific & BTA_SC_CI_APDU_7816) != 0;
  p_msg->event = 0;
  p_msg->layer_specific = 0;
  // This is a command from the card and not the answer to the client's request, so p_apdu_req
  // stays held.
  if (result == BTA_SC_CO_APDU_TO_CLIENT) {
    SAP_TransferApduReq(p_msg, is_7816);
    return FALSE;
  }
  utl_freebuf((void **)&bta_sc_cb.p_apdu_req);
  if (result == SAP_RESULT_OK) {
    SAP_TransferApduRsp(result, p_msg);
    return FALSE;
  }
  // An error goes out without data, so the buffer stays with the caller.
  SAP_TransferApduRsp(result, NULL);
  return TRUE;
}

// Follows the same ownership rule as bta_sc_act_ci_apdu: only an OK result hands the buffer on.
static BOOLEAN bta_sc_act_ci_atr(BT_HDR *p_msg) {
  UINT8 result = (UINT8)(p_msg->layer_specific & 0xFF);
  p_msg->event = 0;
  p_msg->layer_specific = 0;
  if (result == SAP_RESULT_OK) {
    SAP_TransferAtrRsp(result, p_msg);
    return FALSE;
  }
  SAP_TransferAtrRsp(result, NULL);
  return TRUE;
}

// Works out two answers, since the reset may serve a connect or a client's own request:
// conn_status is used for the first, reset_result for the second. A card that is not accessible
// still allows the connect, as SAP_CONN_OK_ONGOING_CALL.
static void bta_sc_act_ci_sim_reset(UINT8 result) {
  UINT8 reset_result;
  tSAP_CONN_STATUS conn_status = SAP_CONN_OK;
  if (result == SAP_RESULT_OK) {
    bta_sc_cb.card_status = BTA_SC_CARD_RESET;
    reset_result = SAP_RESULT_OK;
  } else if (result == SAP_RESULT_CARD_NOT_ACCESSIBLE) {
    bta_sc_cb.card_status = BTA_SC_CARD_NOT_ACCESSIBLE;
    reset_result = SAP_RESULT_OK;
    conn_status = SAP_CONN_OK_ONGOING_CALL;
  } else {
    reset_result = SAP_RESULT_ERROR;
  }
  if (bta_sc_cb.connecting) {
    // Cleared so that the next reset answer goes to a reset request.
    bta_sc_cb.connecting = FALSE;
    SAP_ConnectRsp(conn_status, bta_sc_cb.msg_size_client, bta_sc_cb.card_status);
  } else {
    SAP_ResetSimRsp(reset_result);
  }
}

// TRUE leaves p_msg with the caller; FALSE means the buffer now belongs to the SIM Access layer
// and must not be touched again.
BOOLEAN bta_sc_hdl_event(BT_HDR *p_msg) {
  APPL_TRACE_EVENT("bta_sc_hdl_event event=0x%04x", p_msg->event);
  /* Requests of the owner and the card's answers count only while the module is enabled. */
  if (!bta_sc_cb.enabled && p_msg->event != BTA_SC_API_ENABLE) {
    // Releasing the message alone would leak the APDU buffer it points to.
    if (p_msg->event == BTA_SC_SAP_CBACK_EVT)
      utl_freebuf((void **)&((tBTA_SC_SAP_CBACK *)p_msg)->p_req);
    return TRUE;
  }
  switch (p_msg->event) {
    case BTA_SC_API_ENABLE:
      bta_sc_act_api_enable((tBTA_SC_API_ENABLE *)p_msg);
      break;
    case BTA_SC_API_DISABLE:
      bta_sc_act_api_disable();
      break;
    case BTA_SC_API_CLOSE:
      SAP_DisconnectInd(((tBTA_SC_API_CLOSE *)p_msg)->type);
      break;
    case BTA_SC_API_CARDSTATUS:
      bta_sc_act_api_cardstatus(((tBTA_SC_API_CARDSTATUS *)p_msg)->status);
      break;
    case BTA_SC_API_READERSTATUS:
      bta_sc_act_api_readerstatus(((tBTA_SC_API_READERSTATUS *)p_msg)->status);
      break;
    case BTA_SC_SAP_CBACK_EVT:
      bta_sc_act_sap_event((tBTA_SC_SAP_CBACK *)p_msg);
      break;
    case BTA_SC_CI_APDU_EVT:
      return bta_sc_act_ci_apdu(p_msg);
    case BTA_SC_CI_ATR_EVT:
      return bta_sc_act_ci_atr(p_msg);
    case BTA_SC_CI_SIM_ON_EVT: {
      UINT8 result = ((tBTA_SC_CI_SIM_CTRL *)p_msg)->result;
      // A failed power on or off leaves card_status as it was; the client gets the result either
      // way.
      if (result == SAP_RESULT_OK)
        bta_sc_cb.card_status = BTA_SC_CARD_RECOVERED;
      SAP_PowerSimOnRsp(result);
      break;
    }
    case BTA_SC_CI_SIM_OFF_EVT: {
      UINT8 result = ((tBTA_SC_CI_SIM_CTRL *)p_msg)->result;
      // From here APDU, ATR and reset requests are refused until a power on succeeds or another
      // status is set.
      if (result == SAP_RESULT_OK)
        bta_sc_cb.card_status = BTA_SC_CARD_INSERTED;
      SAP_PowerSimOffRsp(result);
      break;
    }
    case BTA_SC_CI_SIM_RESET_EVT:
      bta_sc_act_ci_sim_reset(((tBTA_SC_CI_SIM_CTRL *)p_msg)->result);
      break;
    default:
      break;
  }
  return TRUE;
}
