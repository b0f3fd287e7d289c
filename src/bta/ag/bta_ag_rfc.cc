/* Audio gateway RFCOMM: the server ports peers connect to, the outgoing connection, and the
 * port callbacks that become module messages. */
#include <string.h>

#include "bta/ag/bta_ag_int.h"
#include "bta/sys/bta_sys_port.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_int.h"
#include "stack/rfcomm/port_api.h"

// RFCOMM reports port events through plain callbacks, and this code ties each port to its control
// block and turns those events into messages for the state machine. Each block has its own set of
// callbacks, picked by its place in the array, since a callback is given only the port handle. The
// callbacks check that the port still belongs to the block and then post, so the actions run later
// from the module's message handler. Server ports are opened per service, while a block has one
// outgoing connection at a time in conn_handle, where 0 means none.
#define BTA_AG_SEC_PROTO_RFCOMM 3
#define BTA_AG_RFCOMM_PSM 3
/* Received data and transmit queue empty. */
#define BTA_AG_PORT_EV_MASK (PORT_EV_RX_DATA | PORT_EV_TX_EMPTY)

/* The block a callback of table entry n serves: handle n + 1, when in use. The third entry
 * belongs to no block. */
static tBTA_AG_SCB *bta_ag_cback_scb(int n) {
  // A callback can still arrive after its block was freed; it gets NULL then and does nothing.
  if (n >= BTA_AG_NUM_SCB || !bta_ag_cb.scb[n].in_use)
    return NULL;
  return &bta_ag_cb.scb[n];
}

/* A link's opening, end and data are never lost: without a buffer they wait in the block. */
static_assert(sizeof(tBTA_AG_RFC) == sizeof(tBTA_SYS_PORT_MSG), "port message layout");
static_assert(sizeof(tBTA_AG_DATA) <= BTA_SYS_LOCAL_MSG_MAX, "module message size");
/* Kept-list room: the block's ports (its servers and a connection of its own), each with its
 * opening, its end and one data notice; and under port handle 0 (no port's) its audio link's
 * opening and end and the close of an open without a connection. */
static_assert(3 * (BTA_AG_NUM_IDX + 1) + 3 <= BTU_PEND_MAX, "kept list size");
static void bta_ag_post_port(tBTA_AG_SCB *p_scb, UINT16 event, UINT16 port_handle) {
  // The kind decides how the event is kept when no buffer is free; whatever is neither opening nor
  // end counts as a data notice. With two services the room asserted above is 3 * (2 + 1) + 3 = 12
  // entries.
  UINT8 kind = event == BTA_AG_RFC_OPEN_EVT    ? BTU_PEND_OPEN
               : event == BTA_AG_RFC_CLOSE_EVT ? BTU_PEND_END
                                               : BTU_PEND_MARK;
  bta_sys_post_port(&p_scb->port_pend, event, bta_ag_scb_to_idx(p_scb), port_handle, kind);
}

void bta_ag_post(tBTA_AG_SCB *p_scb, UINT16 event) {
  // For events that belong to no port, hence port handle 0. Only the audio opening is marked as an
  // opening; anything else passed here is kept as an end.
  bta_sys_post_port(&p_scb->port_pend, event, bta_ag_scb_to_idx(p_scb), 0,
                    event == BTA_AG_SCO_OPEN_EVT ? BTU_PEND_OPEN : BTU_PEND_END);
}

void bta_ag_settle(void) {
  // Registered by bta_ag_api_enable. It goes through the blocks in use and offers their kept
  // events for posting again.
  for (tBTA_AG_SCB &scb : bta_ag_cb.scb)
    if (scb.in_use)
      bta_sys_settle_port(&scb.port_pend, bta_ag_scb_to_idx(&scb));
}

static void bta_ag_mgmt_cback(UINT32 code, UINT16 port_handle, int n) {
  tBTA_AG_SCB *p_scb = bta_ag_cback_scb(n);
  APPL_TRACE_DEBUG("ag_mgmt_cback : code = %d, port_handle = %d, handle = %d", (int)code,
                   port_handle, n + 1);
  if (p_scb == NULL)
    return;
  // Accepts only the block's own connection or one of its server ports, so a late callback for a
  // port already given up can't close a newer connection.
  if (!bta_sys_port_is_link(port_handle, p_scb->conn_handle, p_scb->serv_handle)) {
    APPL_TRACE_DEBUG("ag_mgmt_cback ignoring handle:%d", port_handle);
    return;
  }
  // Any code but success becomes a close, whether the connection failed to come up or ended later.
  // The block's state decides which of the two it was.
  bta_ag_post_port(p_scb, code == PORT_SUCCESS ? BTA_AG_RFC_OPEN_EVT : BTA_AG_RFC_CLOSE_EVT,
                   port_handle);
}

static void bta_ag_port_cback(UINT32 code, UINT16 port_handle, int n) {
  tBTA_AG_SCB *p_scb = bta_ag_cback_scb(n);
  if (p_scb == NULL)
    return;
  if (!bta_sys_port_is_link(port_handle, p_scb->conn_handle, p_scb->serv_handle)) {
    APPL_TRACE_DEBUG("ag_port_cback ignoring handle:%d conn_handle = %d other handle = %d",
                     port_handle, p_scb->conn_handle, n + 1);
    return;
  }
  // An empty transmit queue tells the system module that this link is idle.
  if (code & PORT_EV_TX_EMPTY)
    bta_sys_idle(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  // Posted for a transmit-empty event too, so the data event alone does not prove that bytes are
  // waiting.
  bta_ag_post_port(p_scb, BTA_AG_RFC_DATA_EVT, port_handle);
}

static int bta_ag_data_cback(UINT16 port_handle, void *p_data, UINT16 len, int n) {
  // Used in pass-through mode: the bytes go straight to the call-out under the block's handle, n +
  // 1, without passing the state machine.
  if (bta_ag_cback_scb(n) != NULL)
    bta_ag_co_tx_write((UINT16)(n + 1), (UINT8 *)p_data, len);
  return 0;
}

// The number in these wrappers' names is the block's handle, and the last argument its place in
// the array, one less.
static void bta_ag_mgmt_cback_1(UINT32 code, UINT16 h) {
  bta_ag_mgmt_cback(code, h, 0);
}
static void bta_ag_mgmt_cback_2(UINT32 code, UINT16 h) {
  bta_ag_mgmt_cback(code, h, 1);
}
static void bta_ag_mgmt_cback_3(UINT32 code, UINT16 h) {
  bta_ag_mgmt_cback(code, h, 2);
}
static void bta_ag_port_cback_1(UINT32 code, UINT16 h) {
  bta_ag_port_cback(code, h, 0);
}
static void bta_ag_port_cback_2(UINT32 code, UINT16 h) {
  bta_ag_port_cback(code, h, 1);
}
static void bta_ag_port_cback_3(UINT32 code, UINT16 h) {
  bta_ag_port_cback(code, h, 2);
}
static int bta_ag_data_cback_1(UINT16 h, void *p, UINT16 len) {
  return bta_ag_data_cback(h, p, len, 0);
}
static int bta_ag_data_cback_2(UINT16 h, void *p, UINT16 len) {
  return bta_ag_data_cback(h, p, len, 1);
}
static int bta_ag_data_cback_3(UINT16 h, void *p, UINT16 len) {
  return bta_ag_data_cback(h, p, len, 2);
}

// Indexed by handle minus 1, so entry n must be the wrapper that passes n.
static tPORT_CALLBACK *const bta_ag_mgmt_cback_tbl[] = {bta_ag_mgmt_cback_1, bta_ag_mgmt_cback_2,
                                                        bta_ag_mgmt_cback_3};
static tPORT_CALLBACK *const bta_ag_port_cback_tbl[] = {bta_ag_port_cback_1, bta_ag_port_cback_2,
                                                        bta_ag_port_cback_3};
static tPORT_DATA_CALLBACK *const bta_ag_data_cback_tbl[] = {
    bta_ag_data_cback_1, bta_ag_data_cback_2, bta_ag_data_cback_3};

void bta_ag_setup_port(tBTA_AG_SCB *p_scb, UINT16 handle) {
  UINT16 i = (UINT16)(bta_ag_scb_to_idx(p_scb) - 1);
  // Without pass-through no data callback is set, and received data is announced by the port event
  // alone.
  if (bta_ag_cb.parse_mode == BTA_AG_PASS_THROUGH)
    PORT_SetDataCallback(handle, bta_ag_data_cback_tbl[i]);
  PORT_SetEventMask(handle, BTA_AG_PORT_EV_MASK);
  PORT_SetEventCallback(handle, bta_ag_port_cback_tbl[i]);
}

void bta_ag_start_servers(tBTA_AG_SCB *p_scb, tBTA_SERVICE_MASK services) {
  UINT16 i = (UINT16)(bta_ag_scb_to_idx(p_scb) - 1);
  BD_ADDR any;
  // The zero address lets a server port accept any peer.
  memset(any, 0, sizeof(any));
  for (int xx = 0; xx < BTA_AG_NUM_IDX; xx++) {
    if (!(services & bta_ag_svc_mask[xx]))
      continue;
    // The security level is set before the port exists, so it already applies to the first peer
    // that connects.
    BTM_SetSecurityLevel(FALSE, "", bta_ag_sec_id[xx], p_scb->serv_sec_mask, BTA_AG_RFCOMM_PSM,
                         BTA_AG_SEC_PROTO_RFCOMM, bta_ag_cb.profile[xx].scn);
    int status =
        RFCOMM_CreateConnection(bta_ag_uuid[xx], bta_ag_cb.profile[xx].scn, TRUE, BTA_AG_MTU, any,
                                &p_scb->serv_handle[xx], bta_ag_mgmt_cback_tbl[i]);
    // A service whose port can't be created is only logged, and the loop goes on with the other
    // one.
    if (status == PORT_SUCCESS)
      bta_ag_setup_port(p_scb, p_scb->serv_handle[xx]);
    else
      APPL_TRACE_DEBUG("bta_ag_start_servers: RFCOMM_CreateConnection returned error:%d", status);
  }
}

void bta_ag_close_servers(tBTA_AG_SCB *p_scb, tBTA_SERVICE_MASK services) {
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    if (!(services & bta_ag_svc_mask[i]))
      continue;
    if (p_scb->serv_handle[i] != 0)
      RFCOMM_RemoveServer(p_scb->serv_handle[i]);
    // Zero marks the port as closed: a second call then removes nothing, and
    // bta_ag_is_server_closed relies on it.
    p_scb->serv_handle[i] = 0;
  }
}

BOOLEAN bta_ag_is_server_closed(tBTA_AG_SCB *p_scb) {
  return p_scb->serv_handle[0] == 0 && p_scb->serv_handle[1] == 0;
}

void bta_ag_rfc_do_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  UINT16 i = (UINT16)(bta_ag_scb_to_idx(p_scb) - 1);
  // The peer's address and channel number and conn_service must be set by now; the client security
  // mask is used here, not the server's.
  BTM_SetSecurityLevel(TRUE, "", bta_ag_sec_id[p_scb->conn_service], p_scb->cli_sec_mask,
                       BTA_AG_RFCOMM_PSM, BTA_AG_SEC_PROTO_RFCOMM, p_scb->peer_scn);
  if (RFCOMM_CreateConnection(bta_ag_uuid[p_scb->conn_service], p_scb->peer_scn, FALSE, BTA_AG_MTU,
                              p_scb->peer_addr, &p_scb->conn_handle,
                              bta_ag_mgmt_cback_tbl[i]) == PORT_SUCCESS) {
    bta_ag_setup_port(p_scb, p_scb->conn_handle);
    APPL_TRACE_DEBUG("bta_ag_rfc_do_open : conn_handle = %d", p_scb->conn_handle);
  } else {
    p_scb->conn_handle = 0;
    // No callback will report this failure, so the close event is run directly. The block is in
    // the opening state, whose row reports the failure and returns to the initial state.
    bta_ag_sm_execute(p_scb, BTA_AG_RFC_CLOSE_EVT, p_data);
  }
}

void bta_ag_rfc_do_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  // The close event is awaited in the closing state. Without a connection it is posted rather than
  // run at once, since on a deregistration the table still has bta_ag_start_dereg to run on this
  // block.
  if (p_scb->conn_handle != 0) {
    RFCOMM_RemoveConnection(p_scb->conn_handle);
    return;
  }
  /* No connection yet: close at once, and let a search under way go. */
  bta_ag_post(p_scb, BTA_AG_RFC_CLOSE_EVT);
  // The end of the abandoned search is dropped later by the search check in bta_ag_hdl_event.
  bta_ag_free_disc_db(p_scb);
}
