/* The message notification server of the message access client: an OBEX server with the
 * notification target and its service record, two sessions (one per peer) accepted only from
 * peers with a message access session, and each event report's Put packets handed to the
 * application as they come. */
#include <string.h>

#include "bta/ma/bta_mce_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/goep/goep_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

// Both BTM_SetSecurityLevel calls in bta_mce_mn_start_service register under this one id, for the
// RFCOMM channel and for the L2CAP PSM, and bta_mce_mn_disable clears the service by it. The three
// uses must keep the same value.
#define BTA_MCE_MN_SEC_SERVICE_ID 35
#define BTA_MCE_RFCOMM_PSM 3
#define BTA_MCE_RFCOMM_PROTO 3
#define UUID_SERVCLASS_MESSAGE_NOTIFICATION 0x1133
#define UUID_SERVCLASS_MAP_PROFILE 0x1134
#define UUID_PUBLIC_BROWSE_ROOT 0x1002
// The major version sits in the high byte and the minor in the low one, so 0x0102 is announced as
// 1.2 in the profile descriptor of the record.
#define BTA_MCE_MN_MAP_VERSION 0x0102
#define ATTR_ID_MAP_SUPPORTED_FEATURES 0x0317
#define ATTR_ID_GOEP_L2CAP_PSM 0x0200
#define BTA_MCE_TYPE_EVENT_REPORT "x-bt/MAP-event-report"

// Given to OBX_StartServer as the target of the server. Its length is taken with sizeof, so the
// array must hold exactly the bytes of the identifier.
static const UINT8 bta_mce_mn_target[16] = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                                            0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// Indices into bta_mce_mn_action, in the same order as the functions there. BTA_MCE_MN_IGNORE
// stays last: it has no function, and its value doubles as the number of functions.
enum {
  BTA_MCE_MN_INT_CLOSE,
  BTA_MCE_MN_OBX_CONNECT,
  BTA_MCE_MN_OBX_DISC,
  BTA_MCE_MN_OBX_CLOSE,
  BTA_MCE_MN_OBX_ABORT,
  BTA_MCE_MN_OBX_PUT,
  BTA_MCE_MN_OBX_ACTION,
  BTA_MCE_MN_CONN_ERR_RSP,
  BTA_MCE_MN_IGNORE_OBX,
  BTA_MCE_MN_IGNORE
};

// An action runs after the block has already moved to its next state, so it must not expect
// mn_state to show where the event arrived.
typedef void (*tBTA_MCE_MN_ACTION)(UINT8 scb_idx, tBTA_MCE_DATA *p_data);

// Events are dropped when no application callback is registered. The structure lives on the
// caller's stack and a report's body lies in a packet freed after the call, so the application
// must copy whatever it wants to keep.
static void bta_mce_mn_cback(tBTA_MCE_EVT event, tBTA_MCE *p_data) {
  if (bta_mce_cb.p_cback != NULL)
    bta_mce_cb.p_cback(event, p_data);
}

static void bta_mce_mn_int_close(UINT8 scb_idx, tBTA_MCE_DATA *p_data);
static void bta_mce_mn_obx_close(UINT8 scb_idx, tBTA_MCE_DATA *p_data);

// Accepts or refuses a peer by one test: whether its address has a message access control block.
// Either way the application gets BTA_MCE_MN_OPEN_EVT, and status and response code tell the two
// apart. The state machine has already moved the block to CONN in both cases, so a refused session
// is recognised by in_use being FALSE there.
static void bta_mce_mn_obx_connect(UINT8 scb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MN_CB *p_scb = &bta_mce_cb.scb[scb_idx];
  tBTA_MCE_OBX_EVT *p_evt = &p_data->obx_evt;
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  tBTA_MCE_MA_CB *p_ccb = bta_mce_get_ma_cb_using_bd_addr(p_evt->param.conn.peer_addr);
  bdcpy(data.mn_open.bd_addr, p_evt->param.conn.peer_addr);
  data.mn_open.session_id = p_evt->handle;
  if (p_ccb != NULL) {
    bdcpy(p_scb->bd_addr, p_evt->param.conn.peer_addr);
    p_scb->mn_peer_mtu = p_evt->param.conn.mtu;
    APPL_TRACE_DEBUG("MCE MN Connect: peer mtu 0x%04x", p_scb->mn_peer_mtu);
    p_scb->obx_handle = p_evt->handle;
    // From here the handle lookup finds the block, so later Puts, Aborts and Actions of this
    // session are routed to it.
    p_scb->in_use = TRUE;
    p_scb->mn_oper = 0;
    OBX_ConnectRsp(p_evt->handle, OBX_RSP_OK, NULL);
    bta_mce_pm_conn_open(p_scb->bd_addr);
    // The pointer is taken over, not the text. The close handler reads the name through it again
    // for the close event.
    p_scb->p_devname = p_ccb->p_devname;
    if (p_scb->p_devname != NULL)
      strncpy(data.mn_open.dev_name, p_scb->p_devname, BTA_MCE_DEV_NAME_LEN);
    data.mn_open.status = BTA_MA_STATUS_OK;
    data.mn_open.obx_rsp_code = OBX_RSP_OK;
  } else {
    /* Refused: the block keeps the session's handle, not in use, until the session's channel
     * closes; the close indication finds it there and brings it back to listening. */
    bdcpy(p_scb->bd_addr, p_evt->param.conn.peer_addr);
    p_scb->obx_handle = p_evt->handle;
    p_scb->in_use = FALSE;
    p_scb->mn_oper = 0;
    p_scb->p_devname = NULL;
    OBX_ConnectRsp(p_evt->handle, OBX_RSP_FORBIDDEN, NULL);
    data.mn_open.status = BTA_MA_STATUS_FAIL;
    data.mn_open.obx_rsp_code = OBX_RSP_FORBIDDEN;
  }
  // Given back on both paths, once the Connect has been answered. The address and handle used
  // above come from the event itself, not from the packet.
  bta_mce_free_pkt(&p_evt->p_pkt);
  bta_mce_mn_cback(BTA_MCE_MN_OPEN_EVT, &data);
}

// Answers the Disconnect but does not release the block. The table has moved it to CLOSING, and
// the block is released when the channel closes or when a second Disconnect arrives there.
static void bta_mce_mn_obx_disc(UINT8 scb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_OBX_EVT *p_evt = &p_data->obx_evt;
  OBX_DisconnectRsp(p_evt->handle,
                    p_evt->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST,
                    NULL);
  bta_mce_free_pkt(&p_evt->p_pkt);
}

// Releases a session and returns it to listening. It is reached by a closed channel, by a
// Disconnect in CLOSING, or by the close event that bta_mce_mn_int_close makes up itself.
static void bta_mce_mn_obx_close(UINT8 scb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MN_CB *p_scb = &bta_mce_cb.scb[scb_idx];
  if (!p_scb->in_use) {
    /* a refused session's channel closed: the application was told it never opened */
    p_scb->obx_handle = OBX_HANDLE_NULL;
    bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
    return;
  }
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.mn_close.status = BTA_MA_STATUS_OK;
  if (p_scb->p_devname != NULL)
    strncpy(data.mn_close.dev_name, p_scb->p_devname, BTA_MCE_DEV_NAME_LEN);
  bdcpy(data.mn_close.bd_addr, p_scb->bd_addr);
  // The handle of the event wins. The block's own handle serves when the event carries none, and
  // it must be read before it is cleared below.
  data.mn_close.session_id =
      p_data->obx_evt.handle != OBX_HANDLE_NULL ? p_data->obx_evt.handle : p_scb->obx_handle;
  BD_ADDR bd_addr;
  bdcpy(bd_addr, p_scb->bd_addr);
  // The block is released before the application is told. As mn_state is already LISTEN by then, a
  // new Connect can take the block as soon as the event has been delivered.
  p_scb->in_use = FALSE;
  p_scb->mn_oper = 0;
  p_scb->obx_handle = OBX_HANDLE_NULL;
  bta_mce_pm_conn_close(bd_addr);
  bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
  bta_mce_mn_cback(BTA_MCE_MN_CLOSE_EVT, &data);
}

// The Abort is answered with OK whether or not a report is running. The application hears of it
// just when a report was under way, which mn_oper equal to 1 shows.
static void bta_mce_mn_obx_abort(UINT8 scb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MN_CB *p_scb = &bta_mce_cb.scb[scb_idx];
  OBX_AbortRsp(p_data->obx_evt.handle, OBX_RSP_OK, NULL);
  bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
  if (p_scb->mn_oper != 1)
    return;
  /* The report is over: a Put that follows begins a new one or is refused, and the owner
   * learns that the report it was given in part ends without the rest. */
  p_scb->mn_oper = 0;
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  // The closing event has no body: the zeroed structure leaves the object pointer null and the
  // length 0. Final is TRUE with status FAIL, so a receiver collecting pieces knows to give up the
  // ones it holds.
  data.notif.status = BTA_MA_STATUS_FAIL;
  data.notif.session_id = p_data->obx_evt.handle;
  data.notif.final = TRUE;
  data.notif.inst_id = p_scb->mn_inst_id;
  data.notif.obx_rsp_code = OBX_RSP_GONE;
  bta_mce_mn_cback(BTA_MCE_NOTIF_EVT, &data);
}

// Actions are not supported, but the request still gets a response, so the peer is not left
// waiting and the session goes on in CONN.
static void bta_mce_mn_obx_action(UINT8 scb_idx, tBTA_MCE_DATA *p_data) {
  OBX_ActionRsp(p_data->obx_evt.handle, OBX_RSP_NOT_IMPLEMENTED, NULL);
  bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
}

// Handles one packet of an event report. The packet with the Type header opens the report and must
// name the instance; the packets after it are recognised by mn_oper alone. A report in three Puts
// is answered Continue, Continue, OK, giving the application three events, the last with final
// set, after which mn_oper is back to 0.
static void bta_mce_mn_obx_put(UINT8 scb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MN_CB *p_scb = &bta_mce_cb.scb[scb_idx];
  tBTA_MCE_OBX_EVT *p_evt = &p_data->obx_evt;
  BT_HDR *p_pkt = p_evt->p_pkt;
  if (p_pkt != NULL && goep_type_hdr_is(p_pkt, BTA_MCE_TYPE_EVENT_REPORT, FALSE)) {
    /* a report begins */
    p_scb->mn_oper = 1;
    // Cleared for each new report, so an instance id received with an earlier one cannot make this
    // one acceptable.
    p_scb->mn_rcv_inst_id = FALSE;
    UINT8 *p_id = NULL;
    UINT8 len = 0;
    // The length is checked before the value is read, as a parameter of length 0 has no byte to
    // take.
    if (goep_find_app_param(p_pkt, BTA_MA_APH_MAS_INST_ID, &p_id, &len) && len >= 1) {
      p_scb->mn_inst_id = *p_id;
      p_scb->mn_rcv_inst_id = TRUE;
    }
  }
  if (p_scb->mn_oper != 1) {
    /* a Put that belongs to no report is refused rather than left hanging */
    OBX_PutRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
    bta_mce_free_pkt(&p_evt->p_pkt);
    return;
  }
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  UINT8 *p_body = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  // A Put without a packet still counts as part of the report: it is passed on with a null body
  // and length 0.
  if (p_pkt != NULL)
    OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end);
  // What ends the report is the final flag of the Put, not the end mark found while reading the
  // body.
  BOOLEAN final = p_evt->param.put.final;
  UINT8 rsp;
  if (p_scb->mn_rcv_inst_id) {
    data.notif.status = BTA_MA_STATUS_OK;
    rsp = final ? OBX_RSP_OK : OBX_RSP_CONTINUE;
    if (final)
      p_scb->mn_oper = 0;
  } else {
    // A report that names no instance is refused at its first packet and ended here. Its
    // application event has status FAIL, and any further Puts of it are refused above without
    // another event.
    p_scb->mn_oper = 0;
    data.notif.status = BTA_MA_STATUS_FAIL;
    rsp = OBX_RSP_BAD_REQUEST;
  }
  OBX_PutRsp(p_evt->handle, rsp, NULL);
  data.notif.p_object = p_body;
  data.notif.session_id = p_evt->handle;
  data.notif.len = len;
  data.notif.final = final;
  data.notif.inst_id = p_scb->mn_inst_id;
  data.notif.obx_rsp_code = rsp;
  bta_mce_mn_cback(BTA_MCE_NOTIF_EVT, &data);
  // Freed after the callback, because the object pointer in the event leads into this packet.
  bta_mce_free_pkt(&p_evt->p_pkt);
}

// A Connect on a block that already has a session. For a session in use it is refused with a bad
// request, and the block keeps its address, handle and running report.
static void bta_mce_mn_conn_err_rsp(UINT8 scb_idx, tBTA_MCE_DATA *p_data) {
  if (!bta_mce_cb.scb[scb_idx].in_use) {
    /* a refused session connects again: decided anew */
    bta_mce_mn_obx_connect(scb_idx, p_data);
    return;
  }
  OBX_ConnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, NULL);
  bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
}

// For OBEX events that mean nothing in the current state: no response is sent, but the packet has
// to be given back. BTA_MCE_MN_IGNORE is used where there is none to free.
static void bta_mce_mn_ignore_obx(UINT8 scb_idx, tBTA_MCE_DATA *p_data) {
  bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
}

// Closes a session from our side. With the peer still there, a Disconnect response with service
// unavailable goes out and the block waits in CLOSING for the channel to close.
static void bta_mce_mn_int_close(UINT8 scb_idx, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MN_CB *p_scb = &bta_mce_cb.scb[scb_idx];
  BD_ADDR peer;
  // A zero result is taken to mean that the session has no peer any more. No close indication can
  // be waited for then, so one is made up and run through the state machine, which takes the block
  // from CLOSING to LISTEN.
  if (OBX_GetPeerAddr(p_scb->obx_handle, peer) == 0) {
    tBTA_MCE_DATA close;
    memset(&close, 0, sizeof(close));
    close.obx_evt.hdr.event = BTA_MCE_MN_OBX_CLOSE_EVT;
    close.obx_evt.handle = p_scb->obx_handle;
    bta_mce_mn_sm_execute(scb_idx, BTA_MCE_MN_OBX_CLOSE_EVT, &close);
    return;
  }
  APPL_TRACE_DEBUG("Send Obx Discon rsp obx session id=%d", p_scb->obx_handle);
  OBX_DisconnectRsp(p_scb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
}

static const tBTA_MCE_MN_ACTION bta_mce_mn_action[] = {
    bta_mce_mn_int_close,  bta_mce_mn_obx_connect,  bta_mce_mn_obx_disc,
    bta_mce_mn_obx_close,  bta_mce_mn_obx_abort,    bta_mce_mn_obx_put,
    bta_mce_mn_obx_action, bta_mce_mn_conn_err_rsp, bta_mce_mn_ignore_obx,
};
// This catches an action added in one place and forgotten in the other. Two swapped entries pass
// unnoticed, so the order has to be compared with the enum by hand.
static_assert(sizeof(bta_mce_mn_action) / sizeof(bta_mce_mn_action[0]) == BTA_MCE_MN_IGNORE,
              "one function per action index");

typedef struct {
  UINT8 act, next;
} tBTA_MCE_MN_CELL;

// Short names to keep the table readable. They are undefined right after it so that names as
// common as these do not reach the code below.
#define X BTA_MCE_MN_IGNORE
#define IG BTA_MCE_MN_IGNORE_OBX
#define IDLE BTA_MCE_MN_IDLE_ST
#define LSN BTA_MCE_MN_LISTEN_ST
#define CONN BTA_MCE_MN_CONN_ST
#define CLS BTA_MCE_MN_CLOSING_ST
// Rows follow the event numbers counted from BTA_MCE_MN_INT_CLOSE_EVT, columns the states idle,
// listen, connected and closing. A Put in the connected state uses the third row and third column:
// run the Put action, stay connected. Each cell of the idle column leads back to idle, so a block
// leaves it just by bta_mce_mn_start_service setting LISTEN.
static const tBTA_MCE_MN_CELL bta_mce_mn_st_tbl[7][4] = {
    /* INT_CLOSE */ {{X, IDLE}, {X, LSN}, {BTA_MCE_MN_INT_CLOSE, CLS}, {X, CLS}},
    /* OBX_CONN_REQ */
    {{IG, IDLE},
     {BTA_MCE_MN_OBX_CONNECT, CONN},
     {BTA_MCE_MN_CONN_ERR_RSP, CONN},
     {BTA_MCE_MN_CONN_ERR_RSP, CLS}},
    /* OBX_PUT */ {{IG, IDLE}, {IG, LSN}, {BTA_MCE_MN_OBX_PUT, CONN}, {IG, CLS}},
    /* OBX_ACTION */ {{IG, IDLE}, {IG, LSN}, {BTA_MCE_MN_OBX_ACTION, CONN}, {IG, CLS}},
    /* OBX_ABORT */
    {{IG, IDLE}, {IG, LSN}, {BTA_MCE_MN_OBX_ABORT, CONN}, {BTA_MCE_MN_OBX_ABORT, CLS}},
    /* OBX_DISC: in CLOSING it ends the session once and the block listens again */
    {{IG, IDLE}, {IG, LSN}, {BTA_MCE_MN_OBX_DISC, CLS}, {BTA_MCE_MN_OBX_CLOSE, LSN}},
    /* OBX_CLOSE */
    {{IG, IDLE}, {IG, LSN}, {BTA_MCE_MN_OBX_CLOSE, LSN}, {BTA_MCE_MN_OBX_CLOSE, LSN}},
};
#undef X
#undef IG
#undef IDLE
#undef LSN
#undef CONN
#undef CLS

void bta_mce_mn_sm_execute(UINT8 scb_idx, UINT16 event, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_MN_CB *p_scb = &bta_mce_cb.scb[scb_idx];
  // The subtraction is unsigned, so an event below the first one wraps to a large row, for example
  // one below gives 0xFFFF. The single comparison with 7 thus rejects events on both sides of the
  // range.
  UINT16 row = (UINT16)(event - BTA_MCE_MN_INT_CLOSE_EVT);
  if (row >= 7 || p_scb->mn_state > BTA_MCE_MN_CLOSING_ST)
    return;
  const tBTA_MCE_MN_CELL &cell = bta_mce_mn_st_tbl[row][p_scb->mn_state];
  APPL_TRACE_EVENT("MCE MN: sess %d state %d event %d", scb_idx, p_scb->mn_state, event);
  // The state is stored before the action runs, because an action may enter this function again.
  // bta_mce_mn_int_close does so: its inner close event must see CLOSING, and the LISTEN it leaves
  // behind must not be overwritten afterwards.
  p_scb->mn_state = cell.next;
  if (cell.act != BTA_MCE_MN_IGNORE)
    bta_mce_mn_action[cell.act](scb_idx, p_data);
}

// Finds accepted sessions and skips refused ones, which keep a handle without being in use. The
// index is written just when TRUE is returned.
BOOLEAN bta_mce_find_obx_handle_match_mn_cb_index(tOBX_HANDLE handle, UINT8 *p_scb_idx) {
  for (UINT8 i = 0; i < BTA_MCE_MAX_MN_SESS; i++) {
    if (bta_mce_cb.scb[i].in_use && bta_mce_cb.scb[i].obx_handle == handle) {
      *p_scb_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

/* The block of a session whose Connect was refused and whose channel is still up. */
static BOOLEAN bta_mce_find_refused_mn_cb_index(tOBX_HANDLE handle, UINT8 *p_scb_idx) {
  for (UINT8 i = 0; i < BTA_MCE_MAX_MN_SESS; i++) {
    const tBTA_MCE_MN_CB *p_scb = &bta_mce_cb.scb[i];
    // A closed block has a null handle, so the null check stops an event without a handle from
    // matching it. The state check leaves out blocks that are merely listening.
    if (!p_scb->in_use && handle != OBX_HANDLE_NULL && p_scb->obx_handle == handle &&
        (p_scb->mn_state == BTA_MCE_MN_CONN_ST || p_scb->mn_state == BTA_MCE_MN_CLOSING_ST)) {
      *p_scb_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

// Chooses the block for an incoming event. A Connect tries, in this order, the block in use for
// the same peer, the refused block with the same handle, and then a listening one. When a Connect
// finds no block it has been answered and its packet freed here; for other events FALSE leaves the
// packet to the caller.
BOOLEAN bta_mce_find_mn_cb_index(tBTA_MCE_DATA *p_msg, UINT8 *p_scb_idx) {
  tBTA_MCE_OBX_EVT *p_evt = &p_msg->obx_evt;
  UINT16 event = p_msg->hdr.event;
  if (event != BTA_MCE_MN_OBX_CONN_REQ_EVT) {
    if (bta_mce_find_obx_handle_match_mn_cb_index(p_evt->handle, p_scb_idx))
      return TRUE;
    /* a refused session is only ended: by its Disconnect or its channel's close */
    return (event == BTA_MCE_MN_OBX_CLOSE_EVT || event == BTA_MCE_MN_OBX_DISC_EVT) &&
           bta_mce_find_refused_mn_cb_index(p_evt->handle, p_scb_idx);
  }
  // Compared by address and not by handle, since a second Connect of a connected peer may come on
  // another handle. This keeps each peer to one session; the state machine then refuses the
  // second.
  for (UINT8 i = 0; i < BTA_MCE_MAX_MN_SESS; i++) {
    if (bta_mce_cb.scb[i].in_use &&
        bdcmp(bta_mce_cb.scb[i].bd_addr, p_evt->param.conn.peer_addr) == 0) {
      *p_scb_idx = i;
      return TRUE;
    }
  }
  if (bta_mce_find_refused_mn_cb_index(p_evt->handle, p_scb_idx))
    return TRUE;
  for (UINT8 i = 0; i < BTA_MCE_MAX_MN_SESS; i++) {
    // Both conditions are needed: a refused session is not in use either, but its block is in CONN
    // or CLOSING until its channel has closed.
    if (!bta_mce_cb.scb[i].in_use && bta_mce_cb.scb[i].mn_state == BTA_MCE_MN_LISTEN_ST) {
      *p_scb_idx = i;
      return TRUE;
    }
  }
  /* both sessions busy with other peers: the Connect is refused, not left unanswered */
  APPL_TRACE_WARNING("MCE MN: no free session for a Connect");
  OBX_ConnectRsp(p_evt->handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
  bta_mce_free_pkt(&p_evt->p_pkt);
  return FALSE;
}

// Brings the power state of the peer in line with its session: busy while a report is running,
// idle between reports. The system is told just on a change, so repeated calls in the same
// situation do nothing.
void bta_mce_mn_update_pm_state(tBTA_MCE_CB *p_cb, UINT8 scb_idx) {
  tBTA_MCE_MN_CB *p_scb = &p_cb->scb[scb_idx];
  tBTA_MCE_PM_CB *p_pm = bta_mce_get_pm_cb(p_scb->bd_addr);
  if (p_pm == NULL)
    return;
  if (p_scb->mn_state == BTA_MCE_MN_CONN_ST) {
    if (p_scb->mn_oper == 0 && p_pm->pm_state == BTA_MCE_PM_BUSY) {
      p_pm->pm_state = BTA_MCE_PM_IDLE;
      bta_sys_idle(BTA_ID_MCE, p_cb->app_id, p_scb->bd_addr);
    } else if (p_scb->mn_oper == 1 && p_pm->pm_state == BTA_MCE_PM_IDLE) {
      p_pm->pm_state = BTA_MCE_PM_BUSY;
      bta_sys_busy(BTA_ID_MCE, p_cb->app_id, p_scb->bd_addr);
    }
  } else if (p_scb->mn_state == BTA_MCE_MN_LISTEN_ST) {
    // Sets the state without telling the system. If it is still so when a session connects with no
    // report running, the first update there finds busy and reports idle.
    p_pm->pm_state = BTA_MCE_PM_BUSY;
  }
}

/* ---- start, record, stop ---- */

static void bta_mce_mn_sdp_register(tBTA_MCE_CB *p_cb, const char *p_service_name) {
  // The service class and protocol lists decide whether the record is kept. The results of the
  // other attributes are not looked at.
  UINT32 h = SDP_CreateRecord();
  if (h == 0) {
    APPL_TRACE_ERROR("MAS SDP: Unable to register MAS Service");
    return;
  }
  UINT16 cls = UUID_SERVCLASS_MESSAGE_NOTIFICATION;
  BOOLEAN ok = SDP_AddServiceClassIdList(h, 1, &cls);
  tSDP_PROTOCOL_ELEM proto[3];
  // Zeroing leaves L2CAP and OBEX without parameters. RFCOMM alone gets one, the server channel a
  // peer must connect to.
  memset(proto, 0, sizeof(proto));
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = p_cb->mn_scn;
  proto[2].protocol_uuid = UUID_PROTOCOL_OBEX;
  ok = ok && SDP_AddProtocolList(h, 3, proto);
  if (ok) {
    // A missing or empty name leaves the attribute out. The length includes the terminator, so a
    // name of three letters is stored as 4 bytes.
    if (p_service_name != NULL && p_service_name[0] != 0)
      SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                       (UINT32)(strlen(p_service_name) + 1), (UINT8 *)p_service_name);
    SDP_AddProfileDescriptorList(h, UUID_SERVCLASS_MAP_PROFILE, BTA_MCE_MN_MAP_VERSION);
    UINT32 f = p_cb->mce_local_features;
    // SDP integers go out with the most significant byte first, whatever the byte order of the
    // host: 0x0000001F becomes 00 00 00 1F. The PSM below is split in the same way.
    UINT8 feat[4] = {(UINT8)(f >> 24), (UINT8)(f >> 16), (UINT8)(f >> 8), (UINT8)f};
    SDP_AddAttribute(h, ATTR_ID_MAP_SUPPORTED_FEATURES, UINT_DESC_TYPE, 4, feat);
    UINT8 psm[2] = {(UINT8)(p_cb->mn_psm >> 8), (UINT8)p_cb->mn_psm};
    SDP_AddAttribute(h, ATTR_ID_GOEP_L2CAP_PSM, UINT_DESC_TYPE, 2, psm);
  }
  UINT16 browse = UUID_PUBLIC_BROWSE_ROOT;
  SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  if (!ok) {
    SDP_DeleteRecord(h);
    APPL_TRACE_ERROR("bta_mas_sdp_register FAILED");
    return;
  }
  // Stored just for a complete record. bta_mce_mn_disable deletes a record when this is not 0.
  p_cb->mn_sdp_handle = h;
  bta_sys_add_uuid(UUID_SERVCLASS_MESSAGE_NOTIFICATION);
  APPL_TRACE_DEBUG("MCE MN:  SDP Registered (handle 0x%08x)", h);
}

// Sets up channel, security, server, session blocks and record, in that order, and answers with
// BTA_MCE_START_EVT on each path. A start while already running fails but reports the handle of
// the running server.
void bta_mce_mn_start_service(tBTA_MCE_CB *p_cb, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_API_MN_START *p_start = &p_data->api_start;
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  if (p_cb->mn_started) {
    data.mn_start.status = BTA_MA_STATUS_FAIL;
    data.mn_start.session_id = p_cb->mn_obx_handle;
    bta_mce_mn_cback(BTA_MCE_START_EVT, &data);
    return;
  }
  p_cb->mn_scn = BTM_AllocateSCN();
  // Security is set for the channel, and below for the PSM, before the server starts, so that the
  // requirement is in place when the first peer connects.
  BTM_SetSecurityLevel(FALSE, p_start->servicename, BTA_MCE_MN_SEC_SERVICE_ID, p_start->sec_mask,
                       BTA_MCE_RFCOMM_PSM, BTA_MCE_RFCOMM_PROTO, p_cb->mn_scn);
  // The PSM is allocated once and kept across stop and start, whereas the RFCOMM channel is
  // allocated at each start and freed by bta_mce_mn_disable.
  if (p_cb->mn_psm == 0)
    p_cb->mn_psm = L2CA_AllocatePSM();
  BTM_SetSecurityLevel(FALSE, p_start->servicename, BTA_MCE_MN_SEC_SERVICE_ID, p_start->sec_mask,
                       p_cb->mn_psm, 0, 0);
  // Must be stored before the record is registered, which reads the feature bits from the control
  // block.
  p_cb->mce_local_features = p_start->mce_local_features;
  tOBX_TARGET target;
  target.len = sizeof(bta_mce_mn_target);
  memcpy(target.target, bta_mce_mn_target, sizeof(bta_mce_mn_target));
  tOBX_StartParams params;
  memset(&params, 0, sizeof(params));
  params.p_target = &target;
  params.p_cback = bta_mce_mn_obx_cback;
  params.mtu = BTA_MCE_CONN_MTU;
  params.scn = p_cb->mn_scn;
  params.authenticate = FALSE;
  params.max_sessions = BTA_MCE_MAX_MN_SESS;
  params.psm = p_cb->mn_psm;
  params.nonce = 0;
  params.srm = TRUE;
  if (OBX_StartServer(&params, &p_cb->mn_obx_handle) != OBX_SUCCESS) {
    APPL_TRACE_ERROR("OBX_StartServer returns error");
    data.mn_start.status = BTA_MA_STATUS_FAIL;
  } else {
    // The blocks are cleared and set to listening once the server has started. Left in the idle
    // state they would ignore each Connect.
    for (int i = 0; i < BTA_MCE_MAX_MN_SESS; i++) {
      memset(&p_cb->scb[i], 0, sizeof(p_cb->scb[i]));
      p_cb->scb[i].mn_state = BTA_MCE_MN_LISTEN_ST;
    }
    bta_mce_mn_sdp_register(p_cb, p_start->servicename);
    p_cb->mn_started = TRUE;
    data.mn_start.status = BTA_MA_STATUS_OK;
  }
  data.mn_start.session_id = p_cb->mn_obx_handle;
  bta_mce_mn_cback(BTA_MCE_START_EVT, &data);
}

// Undoes bta_mce_mn_start_service. Without a running server it returns silently, so no
// BTA_MCE_STOP_EVT follows.
void bta_mce_mn_disable(tBTA_MCE_CB *p_cb, tBTA_MCE_DATA *p_data) {
  if (!p_cb->mn_started)
    return;
  // Kept for the stop event, as the control block's handle is cleared before the application is
  // told.
  tOBX_HANDLE old = p_cb->mn_obx_handle;
  bta_obx_stop_server(BTA_ID_MCE, p_cb->mn_obx_handle);
  if (p_cb->mn_sdp_handle != 0) {
    SDP_DeleteRecord(p_cb->mn_sdp_handle);
    p_cb->mn_sdp_handle = 0;
  }
  BTM_FreeSCN(p_cb->mn_scn);
  bta_sys_remove_uuid(UUID_SERVCLASS_MESSAGE_NOTIFICATION);
  BTM_SecClrService(BTA_MCE_MN_SEC_SERVICE_ID);
  p_cb->mn_started = FALSE;
  p_cb->mn_obx_handle = OBX_HANDLE_NULL;
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.mn_stop.status = BTA_MA_STATUS_OK;
  data.mn_stop.session_id = old;
  bta_mce_mn_cback(BTA_MCE_STOP_EVT, &data);
}

/* The OBEX server's callback (stack task): each event becomes a message. */
void bta_mce_mn_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                          BT_HDR *p_pkt) {
  // An event without a counterpart below is still posted, with number 0, so its packet is passed
  // on with it instead of being dropped here.
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT:
      event = BTA_MCE_MN_OBX_CONN_REQ_EVT;
      break;
    case OBX_DISCONNECT_REQ_EVT:
      event = BTA_MCE_MN_OBX_DISC_EVT;
      break;
    case OBX_PUT_REQ_EVT:
      event = BTA_MCE_MN_OBX_PUT_EVT;
      break;
    case OBX_ABORT_REQ_EVT:
      event = BTA_MCE_MN_OBX_ABORT_EVT;
      break;
    case OBX_ACTION_REQ_EVT:
      event = BTA_MCE_MN_OBX_ACTION_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      event = BTA_MCE_MN_OBX_CLOSE_EVT;
      break;
    default:
      break;
  }
  bta_obx_post_evt(event, handle, obx_event, 0, param, p_pkt);
}
