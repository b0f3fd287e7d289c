/* SIM access client actions: enable and disable, the server's channel found by service
 * discovery, the connection negotiated through the client machine, the owner's requests, and
 * the server's answers reported to the owner. */
#include <string.h>

#include "bta/sc/bta_sac_int.h"
#include "bta/sc/bta_sc_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Drives a single client connection as a state machine held in one control block. A connect
// request starts a service search, the end of the search opens an RFCOMM channel, the opened
// channel sends the SIM Access connect request, and the answer completes the connection, retries
// with a smaller message size or closes the channel. Requests and protocol events both arrive as
// messages at bta_sac_hdl_event, while the search reports straight to its own callback. Enable has
// to come first because it stores the owner's callback, and a disable during channel setup or use
// is confirmed only when the channel has closed or failed to open.
#define BTA_SAC_MTU 255
#define BTA_SAC_APP_ID 0xFF
#define UUID_SERVCLASS_SAP 0x112D

// Shared by every function here. While conn_state is BTA_SAC_CONN_SDP, conn_handle tells two
// phases apart: zero means the search is still running, non-zero means the channel is being
// opened. Code that changes one of the two fields must keep this pairing true.
tBTA_SAC_CB bta_sac_cb;

// Events are dropped silently while no callback is stored. The data lives on the sender's stack,
// so it is valid only during the callback.
static void bta_sac_report(tBTA_SAC_EVT event, tBTA_SAC *p_data) {
  if (bta_sac_cb.p_cback != NULL)
    bta_sac_cb.p_cback(event, p_data);
}

// For events that carry nothing beyond a status and a handle; the response part is zeroed so the
// owner never reads stack leftovers.
static void bta_sac_report_status(tBTA_SAC_EVT event, tBTA_SAC_STATUS status, UINT16 handle) {
  tBTA_SAC data;
  memset(&data, 0, sizeof(data));
  data.status = status;
  data.handle = handle;
  bta_sac_report(event, &data);
}

/* CONNECT_EVT of a failed attempt: status 0, no handle, `conn_status` and the reason. */
static void bta_sac_connect_failed(UINT8 conn_status, tBTA_SAC_FAIL_REASON reason) {
  tBTA_SAC data;
  memset(&data, 0, sizeof(data));
  data.handle = BTA_SAC_NO_HANDLE;
  data.rsp.connect.conn_status = conn_status;
  data.rsp.connect.fail_reason = reason;
  // The address comes from the control block, so this helper fits only an attempt whose peer has
  // already been stored there.
  bdcpy(data.rsp.connect.bd_addr, bta_sac_cb.peer_bdaddr);
  bta_sac_report(BTA_SAC_CONNECT_EVT, &data);
}

// Marks the peer busy and at once idle again, so activity is signalled without leaving a busy mark
// that some later step would have to clear.
static void bta_sac_busy_idle(void) {
  bta_sys_busy(BTA_ID_SAC, BTA_SAC_APP_ID, bta_sac_cb.peer_bdaddr);
  bta_sys_idle(BTA_ID_SAC, BTA_SAC_APP_ID, bta_sac_cb.peer_bdaddr);
}

// The state goes to negotiating, not to none, because the channel still exists until
// SAP_RFC_CLOSE_EVT arrives. Until then a new connect request is refused, and a disconnect request
// closes the channel without a SIM Access exchange.
static void bta_sac_close_channel(void) {
  bta_sac_cb.conn_state = BTA_SAC_CONN_NEGOTIATING;
  SAC_CloseRfcomm(bta_sac_cb.conn_handle);
}

/* The client machine's callback: every event becomes a module message. */
void bta_sac_sap_cback(tSAP_EVT event, tSAP_EVT_DATA *p_data) {
  APPL_TRACE_EVENT("BTA SAC callback event=0x%04x", event);
  BT_HDR *p_owned = NULL;
  // Only these two events bring a buffer that this callback must pass on or free. It is picked out
  // before the allocation so that the failure path can release it.
  if (p_data != NULL && event == SAP_TRANSFER_APDU_RESP_EVT)
    p_owned = p_data->apdu_resp.p_buf;
  else if (p_data != NULL && event == SAP_TRANSFER_ATR_RESP_EVT)
    p_owned = p_data->atr_resp.p_buf;
  tBTA_SAC_SAP_CBACK *p = (tBTA_SAC_SAP_CBACK *)GKI_getbuf(sizeof(tBTA_SAC_SAP_CBACK));
  // Without a message the event is lost to the module, and an attached response buffer has to be
  // freed here because nothing else will carry it.
  if (p == NULL) {
    if (p_owned != NULL)
      GKI_freebuf(p_owned);
    return;
  }
  // Zeroing leaves both response pointers NULL for the other events, which the handler relies on
  // when it frees whatever is still attached at the end.
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_SAC_SAP_CBACK_EVT;
  p->sap_event = event;
  if (p_data != NULL) {
    switch (event) {
      case SAP_RFC_OPEN_EVT:
        p->sap_status = p_data->rfc_open.status;
        bdcpy(p->bd_addr, p_data->rfc_open.peer_bda);
        break;
      case SAP_CONNECT_RESP_EVT:
        p->conn_status = p_data->con_resp.conn_status;
        // The size the server is willing to accept; it matters when the answer rejects the
        // requested size.
        p->msg_size = p_data->con_resp.max_msg_size;
        break;
      case SAP_TRANSFER_APDU_RESP_EVT:
        p->result_code = p_data->apdu_resp.result;
        p->p_apdu_resp = p_owned;
        break;
      case SAP_TRANSFER_ATR_RESP_EVT:
        p->result_code = p_data->atr_resp.result;
        p->p_atr_resp = p_owned;
        break;
      case SAP_POWER_SIM_ON_RESP_EVT:
      case SAP_POWER_SIM_OFF_RESP_EVT:
        p->result_code = p_data->power_resp.result;
        // Two protocol events share one result path from here on, and this flag keeps which of
        // them it was.
        p->is_on = event == SAP_POWER_SIM_ON_RESP_EVT;
        break;
      case SAP_RESET_SIM_RESP_EVT:
        p->result_code = p_data->reset_sim.result;
        break;
      case SAP_TRANSFER_CARD_READER_STATUS_RESP_EVT:
        p->result_code = p_data->reader_status.result;
        p->reader_status = p_data->reader_status.reader_status;
        break;
      case SAP_STATUS_IND_EVT:
        p->change_status = p_data->status_ind.status_change;
        break;
      case SAP_DISCONNECT_IND_EVT:
        p->disconn_type = p_data->disconn_ind.type;
        break;
      case SAP_SET_TRANSPORT_PROTOCOL_RESP_EVT:
        p->result_code = p_data->set_trans_protocol.result;
        break;
      default:
        break;
    }
  }
  bta_sys_sendmsg(p);
}

/* ---- service discovery ---- */

/* The end of the search the block waits for: the database is the block's to read, then to
 * let go. */
static void bta_sac_sdp_cback(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16) {
  APPL_TRACE_DEBUG("bta_sac_sdp_cback:%d", status);
  // A search that was released or replaced can still report its end; its id no longer matches, so
  // it must not touch the state of the current attempt.
  if (!bta_sdp_search_is_current(&bta_sac_cb.disc, id))
    return;
  UINT8 scn = 0;
  tSDP_DISCOVERY_DB *p_db = bta_sac_cb.disc.p_db;
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && p_db != NULL) {
    tSDP_DISC_REC *p_rec = NULL;
    // Walks the matching records until one lists RFCOMM with a parameter, which is the server's
    // channel number. Records without it are passed over, and scn stays 0 if none qualifies.
    while ((p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_SAP, p_rec)) != NULL) {
      tSDP_PROTOCOL_ELEM pe;
      if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe) && pe.num_params > 0) {
        scn = (UINT8)pe.params[0];
        SDP_FindProfileVersionInRec(p_rec, UUID_SERVCLASS_SAP, &bta_sac_cb.peer_version);
        break;
      }
    }
  }
  // The channel number and version have been copied out by now, so the database can go. Releasing
  // it before the state check means the early return leaves nothing held.
  bta_sdp_search_release(&bta_sac_cb.disc);
  if (bta_sac_cb.conn_state != BTA_SAC_CONN_SDP)
    return;
  if (scn == 0) {
    bta_sac_cb.conn_state = BTA_SAC_CONN_NONE;
    bta_sac_connect_failed(SAP_CONN_UNABLE, BTA_SAC_FAIL_NO_SERVICE);
    return;
  }
  bta_sac_cb.peer_scn = scn;
  bta_sac_busy_idle();
  UINT16 handle = 0;
  // Success only means that the opening has begun. The state stays at BTA_SAC_CONN_SDP until
  // SAP_RFC_OPEN_EVT tells how it went.
  if (SAC_OpenRfcomm(bta_sac_cb.peer_bdaddr, bta_sac_cb.local_sec_mask, scn, BTA_SAC_MTU,
                     bta_sac_sap_cback, &handle) != SAP_SUCCESS) {
    bta_sac_cb.conn_state = BTA_SAC_CONN_NONE;
    bta_sac_connect_failed(SAP_CONN_UNABLE, BTA_SAC_FAIL_RFCOMM);
    return;
  }
  // Stored only after a successful start, so a non-zero handle in the search state reliably means
  // a channel is on its way, which is what the disable path tests.
  bta_sac_cb.conn_handle = handle;
}

/* ---- owner's requests ---- */

static void bta_sac_act_api_enable(tBTA_SAC_API_ENABLE *p_msg) {
  // A second enable is ignored without an event, and the first owner's callback stays in place.
  if (bta_sac_cb.is_enabled)
    return;
  // Must precede the memset, which would wipe the block's reference to a search database still
  // held.
  bta_sdp_search_release(&bta_sac_cb.disc);
  memset(&bta_sac_cb, 0, sizeof(bta_sac_cb));
  bta_sac_cb.p_cback = p_msg->p_cback;
  bta_sac_cb.is_enabled = TRUE;
  bta_sac_report_status(BTA_SAC_ENABLE_EVT, BTA_SAC_SUCCESS, 0);
}

static void bta_sac_act_api_disable(void) {
  if (!bta_sac_cb.is_enabled)
    return;
  bta_sac_cb.is_enabled = FALSE;
  if (bta_sac_cb.conn_state == BTA_SAC_CONN_SDP && bta_sac_cb.conn_handle != 0) {
    /* The search is over and the channel to the peer's server is being opened: it is closed
     * as soon as it opens (or reported failed), and the disable is confirmed then. */
    bta_sac_cb.is_disabling = TRUE;
    return;
  }
  // Here conn_handle is zero, so only the search is pending and there is no channel to wait for.
  // The state returns to none and the disable is confirmed at the bottom of this function.
  if (bta_sac_cb.conn_state == BTA_SAC_CONN_SDP) {
    /* The search's end, when it comes, reaches nobody and frees its own database. */
    bta_sdp_search_release(&bta_sac_cb.disc);
    bta_sac_cb.conn_state = BTA_SAC_CONN_NONE;
  }
  // Relies on the order of the state constants: negotiating and connected both rank above the
  // search state. The confirmation then comes from the SAP_RFC_CLOSE_EVT branch, not from here.
  if (bta_sac_cb.conn_state > BTA_SAC_CONN_SDP) {
    bta_sac_cb.is_disabling = TRUE;
    bta_sac_busy_idle();
    bta_sac_close_channel();
    return;
  }
  bta_sac_report_status(BTA_SAC_DISABLE_EVT, BTA_SAC_SUCCESS, 0);
}

static void bta_sac_act_api_connect(tBTA_SAC_API_CONNECT *p_msg) {
  if (bta_sac_cb.conn_state != BTA_SAC_CONN_NONE) {
    APPL_TRACE_WARNING("There is already a connection!");
    // Filled by hand instead of through bta_sac_connect_failed, which would report the address of
    // the existing connection's peer. The address stays zero here.
    tBTA_SAC data;
    memset(&data, 0, sizeof(data));
    data.handle = BTA_SAC_NO_HANDLE;
    data.rsp.connect.conn_status = SAP_CONN_UNABLE;
    data.rsp.connect.fail_reason = BTA_SAC_FAIL_ALREADY_CONNECTED;
    bta_sac_report(BTA_SAC_CONNECT_EVT, &data);
    return;
  }
  // The required security bits are always added, so the owner can ask for more but cannot go below
  // them.
  bta_sac_cb.local_sec_mask = (tBTA_SEC)(p_msg->sec_mask | BTA_SC_SEC_REQUIRED);
  bdcpy(bta_sac_cb.peer_bdaddr, p_msg->bd_addr);
  bta_sac_cb.msg_size_max = p_msg->msg_size_max;
  // Set before the search starts, because the search callback gives up unless it finds this state.
  bta_sac_cb.conn_state = BTA_SAC_CONN_SDP;
  bta_sac_busy_idle();
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_SAP;
  UINT16 attrs[3] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                     ATTR_ID_BT_PROFILE_DESC_LIST};
  if (bta_sdp_search_start(&bta_sac_cb.disc, bta_sac_cb.peer_bdaddr, BTA_SAC_DISC_DB_SIZE, 1, &uuid,
                           3, attrs, bta_sac_sdp_cback, 0))
    return;
  // The search did not start, so no callback will follow. Going back to none lets the owner try
  // again.
  bta_sac_cb.conn_state = BTA_SAC_CONN_NONE;
  bta_sac_connect_failed(SAP_CONN_UNABLE, BTA_SAC_FAIL_SDP_START);
}

static void bta_sac_act_api_disconnect(void) {
  // Answers with a failed DISCONNECT_EVT, so the owner gets an event even when there is nothing to
  // end.
  if (bta_sac_cb.conn_state == BTA_SAC_CONN_NONE) {
    APPL_TRACE_WARNING("Make a connection first!");
    tBTA_SAC data;
    memset(&data, 0, sizeof(data));
    data.status = BTA_SAC_FAILURE;
    data.handle = BTA_SAC_NO_HANDLE;
    data.rsp.disconn.fail_reason = BTA_SAC_FAIL_NOT_CONNECTED;
    bta_sac_report(BTA_SAC_DISCONNECT_EVT, &data);
    return;
  }
  bta_sac_busy_idle();
  if (bta_sac_cb.disconn_type == SAP_DISC_IMMEDIATE ||
      bta_sac_cb.conn_state == BTA_SAC_CONN_NEGOTIATING) {
    /* After an immediate DISCONNECT_IND, or before the connection was accepted, there is no
     * SIM Access connection to end gracefully: the channel closes at once. */
    bta_sac_cb.disconn_type = SAP_DISC_GRACEFUL;
    bta_sac_close_channel();
    return;
  }
  // The graceful way: the server's SAP_DISCONNECT_RESP_EVT closes the channel, and the close event
  // in turn reports DISCONNECT_EVT to the owner.
  SAC_DisConnectReq(bta_sac_cb.conn_handle);
}

/* A request that needs the connection it names; FALSE (and the request's own event with
 * status 1) when it is not up or the handle is another. */
static BOOLEAN bta_sac_check_connected(tBTA_SAC_EVT event, UINT16 handle) {
  // Comparing the handle as well as the state stops a request queued for an earlier connection
  // from acting on the present one when their handles differ.
  if (bta_sac_cb.conn_state == BTA_SAC_CONN_CONNECTED && handle == bta_sac_cb.conn_handle) {
    bta_sac_busy_idle();
    return TRUE;
  }
  APPL_TRACE_WARNING("SAP is not connected, or handle %d is not the connection's", handle);
  bta_sac_report_status(event, BTA_SAC_FAILURE, BTA_SAC_NO_HANDLE);
  return FALSE;
}

/* ---- the server's answers ---- */

static void bta_sac_connect_resp(tBTA_SAC_SAP_CBACK *p_msg) {
  APPL_TRACE_DEBUG("bta_sac_connect_resp conn_status=%d", p_msg->conn_status);
  tBTA_SAC data;
  memset(&data, 0, sizeof(data));
  switch (p_msg->conn_status) {
    case SAP_CONN_OK:
    case SAP_CONN_OK_ONGOING_CALL:
      data.handle = bta_sac_cb.conn_handle;
      data.rsp.connect.conn_status = p_msg->conn_status;
      data.rsp.connect.fail_reason = BTA_SAC_FAIL_NONE;
      // The size finally agreed, which is lower than the owner asked for if the server made the
      // client retry.
      data.rsp.connect.max_msg_size = bta_sac_cb.msg_size_max;
      bdcpy(data.rsp.connect.bd_addr, bta_sac_cb.peer_bdaddr);
      bta_sys_conn_open(BTA_ID_SAC, BTA_SAC_APP_ID, bta_sac_cb.peer_bdaddr);
      bta_sac_cb.conn_state = BTA_SAC_CONN_CONNECTED;
      bta_sac_report(BTA_SAC_CONNECT_EVT, &data);
      break;
    case SAP_CONN_MSG_SIZE_NOT_SUPPORTED:
      // Retries only when the server's size is strictly smaller, so each round lowers the value
      // and the exchange must end. With 300 requested and 200 answered, 200 is requested next; if
      // the server rejects that with 200 again, the test fails and the channel is closed.
      if (p_msg->msg_size < bta_sac_cb.msg_size_max) {
        bta_sac_cb.msg_size_max = p_msg->msg_size;
        SAC_ConnectReq(bta_sac_cb.conn_handle, bta_sac_cb.msg_size_max);
        break;
      }
      APPL_TRACE_WARNING(
          "bta_sac_connect_resp conn resp error local_msg_size_max %d peer__msg_size_max %d",
          bta_sac_cb.msg_size_max, p_msg->msg_size);
      bta_sac_connect_failed(SAP_CONN_UNABLE, BTA_SAC_FAIL_NONE);
      bta_sac_close_channel();
      break;
    case SAP_CONN_MSG_SIZE_TOO_SMALL:
      // The owner first hears of the failed connect; a DISCONNECT_EVT follows once the channel has
      // closed, unless a disable is pending.
      bta_sac_connect_failed(SAP_CONN_MSG_SIZE_TOO_SMALL, BTA_SAC_FAIL_NONE);
      APPL_TRACE_DEBUG("bta_sac_connect_resp Closing RFCOMM due to conn resp error");
      bta_sac_close_channel();
      break;
    default:
      APPL_TRACE_DEBUG("bta_sac_connect_resp Closing RFCOMM due to conn resp error %x",
                       p_msg->conn_status);
      bta_sac_close_channel();
      break;
  }
}

static void bta_sac_act_sap_event(tBTA_SAC_SAP_CBACK *p_msg) {
  APPL_TRACE_DEBUG("bta_sac_act_sap_event sap_event=0x%02x", p_msg->sap_event);
  tBTA_SAC data;
  memset(&data, 0, sizeof(data));
  // Copied before the switch because the close branch zeroes conn_handle, yet its DISCONNECT_EVT
  // still has to name the connection that ended.
  data.handle = bta_sac_cb.conn_handle;
  switch (p_msg->sap_event) {
    case SAP_RFC_OPEN_EVT:
      if (p_msg->sap_status != SAP_SUCCESS) {
        bta_sac_cb.conn_state = BTA_SAC_CONN_NONE;
        bta_sac_cb.conn_handle = 0;
        // A failed opening also completes a pending disable: no channel is left, so the owner gets
        // DISABLE_EVT in place of a failed connect.
        if (bta_sac_cb.is_disabling) {
          bta_sac_cb.is_disabling = FALSE;
          bta_sac_report_status(BTA_SAC_DISABLE_EVT, BTA_SAC_SUCCESS, 0);
        } else {
          bta_sac_connect_failed(SAP_CONN_UNABLE, BTA_SAC_FAIL_RFCOMM);
        }
        break;
      }
      if (bta_sac_cb.is_disabling) {
        /* Disabled while the channel opened: no connection is asked for. */
        bta_sac_close_channel();
        break;
      }
      bta_sac_cb.conn_state = BTA_SAC_CONN_NEGOTIATING;
      SAC_ConnectReq(bta_sac_cb.conn_handle, bta_sac_cb.msg_size_max);
      break;
    case SAP_RFC_CLOSE_EVT:
      bta_sac_cb.conn_state = BTA_SAC_CONN_NONE;
      bta_sac_cb.conn_handle = 0;
      // Forgets an immediate disconnect indication, so that it cannot cut short the graceful
      // ending of the next connection.
      bta_sac_cb.disconn_type = SAP_DISC_GRACEFUL;
      // A close brought about by a disable is reported as DISABLE_EVT alone, without a
      // DISCONNECT_EVT.
      if (bta_sac_cb.is_disabling) {
        bta_sac_cb.is_disabling = FALSE;
        bta_sac_report_status(BTA_SAC_DISABLE_EVT, BTA_SAC_SUCCESS, 0);
      } else {
        data.rsp.disconn.fail_reason = BTA_SAC_FAIL_NONE;
        bta_sac_report(BTA_SAC_DISCONNECT_EVT, &data);
        bta_sys_conn_close(BTA_ID_SAC, BTA_SAC_APP_ID, bta_sac_cb.peer_bdaddr);
      }
      break;
    case SAP_CONNECT_RESP_EVT:
      bta_sac_connect_resp(p_msg);
      break;
    case SAP_DISCONNECT_RESP_EVT:
      bta_sac_close_channel();
      break;
    case SAP_TRANSFER_APDU_RESP_EVT:
      APPL_TRACE_DEBUG("bta_sac_apdu_resp result_code=%d", p_msg->result_code);
      data.rsp.apdu_resp.result_code = p_msg->result_code;
      // The response buffer passes to the owner only with a good result. Clearing the message's
      // pointer keeps the cleanup below from freeing it; with any other result the owner sees a
      // NULL pointer and length 0, and the cleanup frees the buffer.
      if (p_msg->result_code == SAP_RESULT_OK && p_msg->p_apdu_resp != NULL) {
        data.rsp.apdu_resp.p_apdu_resp = p_msg->p_apdu_resp;
        data.rsp.apdu_resp.apdu_len = p_msg->p_apdu_resp->len;
        p_msg->p_apdu_resp = NULL;
      }
      bta_sac_report(BTA_SAC_TRANSFER_APDU_EVT, &data);
      break;
    case SAP_TRANSFER_ATR_RESP_EVT:
      data.rsp.atr_resp.result_code = p_msg->result_code;
      // Same handover as for the APDU: the cleared pointer marks the buffer as no longer the
      // message's.
      if (p_msg->result_code == SAP_RESULT_OK && p_msg->p_atr_resp != NULL) {
        data.rsp.atr_resp.p_atr_resp = p_msg->p_atr_resp;
        data.rsp.atr_resp.atr_len = p_msg->p_atr_resp->len;
        p_msg->p_atr_resp = NULL;
      }
      bta_sac_report(BTA_SAC_TRANSFER_ATR_EVT, &data);
      break;
    case SAP_POWER_SIM_ON_RESP_EVT:
    case SAP_POWER_SIM_OFF_RESP_EVT:
      data.rsp.power_sim_resp.is_on = p_msg->is_on;
      data.rsp.power_sim_resp.result_code = p_msg->result_code;
      bta_sac_report(BTA_SAC_POWER_SIM_EVT, &data);
      break;
    case SAP_RESET_SIM_RESP_EVT:
      data.rsp.reset_sim_resp.result_code = p_msg->result_code;
      bta_sac_report(BTA_SAC_RESET_SIM_EVT, &data);
      break;
    case SAP_TRANSFER_CARD_READER_STATUS_RESP_EVT:
      data.rsp.reader_status_resp.result_code = p_msg->result_code;
      data.rsp.reader_status_resp.reader_status = p_msg->reader_status;
      bta_sac_report(BTA_SAC_TRANSFER_READER_STATUS_EVT, &data);
      break;
    case SAP_STATUS_IND_EVT:
      data.rsp.status_ind.status = p_msg->change_status;
      bta_sac_report(BTA_SAC_STATUS_IND_EVT, &data);
      break;
    case SAP_DISCONNECT_IND_EVT:
      // Remembered for the owner's later disconnect request, which skips the SIM Access exchange
      // if the type was immediate. The channel is not closed here.
      bta_sac_cb.disconn_type = p_msg->disconn_type;
      data.rsp.disconn_ind.disc_type = p_msg->disconn_type;
      bta_sac_report(BTA_SAC_DISCONNECT_IND_EVT, &data);
      break;
    case SAP_ERROR_RESP_EVT:
      bta_sac_report(BTA_SAC_ERROR_RESP_EVT, &data);
      break;
    case SAP_SET_TRANSPORT_PROTOCOL_RESP_EVT:
      data.rsp.set_protocol_resp.result_code = p_msg->result_code;
      bta_sac_report(BTA_SAC_SET_TRANS_PROTOCOL_EVT, &data);
      break;
    default:
      break;
  }
  // Frees what no branch handed over, including responses with a bad result.
  utl_freebuf((void **)&p_msg->p_apdu_resp);
  utl_freebuf((void **)&p_msg->p_atr_resp);
  bta_sys_idle(BTA_ID_SAC, BTA_SAC_APP_ID, bta_sac_cb.peer_bdaddr);
}

// The return value settles who owns the message: TRUE leaves it with the caller, FALSE means it
// has been passed on. Only an accepted APDU gives FALSE, because there the message buffer itself
// is the APDU.
BOOLEAN bta_sac_hdl_event(BT_HDR *p_msg) {
  APPL_TRACE_EVENT("BTA SAC event=0x%04x", p_msg->event);
  tBTA_SAC_API_REQ *p_req = (tBTA_SAC_API_REQ *)p_msg;
  switch (p_msg->event) {
    case BTA_SAC_API_ENABLE_EVT:
      bta_sac_act_api_enable((tBTA_SAC_API_ENABLE *)p_msg);
      break;
    case BTA_SAC_API_DISABLE_EVT:
      bta_sac_act_api_disable();
      break;
    case BTA_SAC_API_CONNECT_EVT:
      bta_sac_act_api_connect((tBTA_SAC_API_CONNECT *)p_msg);
      break;
    case BTA_SAC_API_DISCONNECT_EVT:
      bta_sac_act_api_disconnect();
      break;
    case BTA_SAC_API_ATR_EVT:
      if (bta_sac_check_connected(BTA_SAC_TRANSFER_ATR_EVT, p_req->conn_handle))
        SAC_TransferAtrReq(p_req->conn_handle);
      break;
    case BTA_SAC_API_POWER_SIM_EVT:
      if (bta_sac_check_connected(BTA_SAC_POWER_SIM_EVT, p_req->conn_handle))
        SAC_PowerSimReq(p_req->conn_handle, p_req->is_on);
      break;
    case BTA_SAC_API_RESET_EVT:
      if (bta_sac_check_connected(BTA_SAC_RESET_SIM_EVT, p_req->conn_handle))
        SAC_ResetSimReq(p_req->conn_handle);
      break;
    case BTA_SAC_API_TRANS_READER_STATUS_EVT:
      if (bta_sac_check_connected(BTA_SAC_TRANSFER_READER_STATUS_EVT, p_req->conn_handle))
        SAC_TransReaderStatusReq(p_req->conn_handle);
      break;
    case BTA_SAC_API_SET_TRANS_PROTOCOL_EVT:
      if (bta_sac_check_connected(BTA_SAC_SET_TRANS_PROTOCOL_EVT, p_req->conn_handle))
        SAC_SetTransportProtocolReq(p_req->conn_handle, p_req->protocol);
      break;
    case BTA_SAC_API_TRANSFER_APDU_EVT:
      // The handle travels in layer_specific, as an APDU message has no request structure. A
      // refused APDU returns TRUE, so its buffer stays with the caller.
      if (!bta_sac_check_connected(BTA_SAC_TRANSFER_APDU_EVT, p_msg->layer_specific))
        return TRUE;
      /* The buffer goes to the SIM Access layer, which releases it in every case. */
      p_msg->event = 0;
      SAC_TransferApduReq(p_msg->layer_specific, p_msg);
      return FALSE;
    case BTA_SAC_SAP_CBACK_EVT:
      bta_sac_act_sap_event((tBTA_SAC_SAP_CBACK *)p_msg);
      break;
    default:
      break;
  }
  return TRUE;
}
