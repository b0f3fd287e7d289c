/* Hands-free unit RFCOMM: the server ports a gateway connects to, the outgoing connection, and
 * the port callbacks that become module messages. */
#include <string.h>

#include "bta/hs/bta_hs_int.h"
#include "bta/sys/bta_sys_port.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"
#include "stack/rfcomm/port_api.h"

#define BTA_HS_SEC_PROTO_RFCOMM 3
#define BTA_HS_RFCOMM_PSM 3

/* The block a callback of table entry n serves: handle n + 1, when in use. The third entry
 * belongs to no block. */
static tBTA_HS_SCB *bta_hs_cback_scb(int n) {
  if (n >= BTA_HS_NUM_SCB || !bta_hs_cb.scb[n].in_use)
    return NULL;
  return &bta_hs_cb.scb[n];
}

/* A link's opening, loss, end and data are never lost: without a buffer they wait in the
 * block. */
static_assert(sizeof(tBTA_HS_RFC) == sizeof(tBTA_SYS_PORT_MSG), "port message layout");
static_assert(sizeof(tBTA_HS_DATA) <= BTA_SYS_LOCAL_MSG_MAX, "module message size");
/* Kept-list room: the block's ports (its servers and a connection of its own), each with its
 * opening, its end, one data notice and the loss report in front of its end (so that a full
 * list never gives up that report); and its audio link, under port handle 0 (no port's), with
 * its opening, its end and the peer's request. */
static_assert(4 * (BTA_HS_NUM_IDX + 1) + 3 <= BTU_PEND_MAX, "kept list size");
static void bta_hs_post_port(tBTA_HS_SCB *p_scb, UINT16 event, UINT16 port_handle) {
  /* The loss report only names the cause of the close that follows it. */
  UINT8 kind = event == BTA_HS_RFC_OPEN_EVT    ? BTU_PEND_OPEN
               : event == BTA_HS_RFC_CLOSE_EVT ? BTU_PEND_END
                                               : BTU_PEND_MARK;
  bta_sys_post_port(&p_scb->port_pend, event, bta_hs_scb_to_idx(p_scb), port_handle, kind);
}

void bta_hs_post_audio(tBTA_HS_SCB *p_scb, UINT16 event) {
  UINT8 kind = event == BTA_HS_SCO_OPEN_EVT    ? BTU_PEND_OPEN
               : event == BTA_HS_SCO_CLOSE_EVT ? BTU_PEND_END
                                               : BTU_PEND_MARK;
  bta_sys_post_port(&p_scb->port_pend, event, bta_hs_scb_to_idx(p_scb), 0, kind);
}

void bta_hs_settle(void) {
  for (tBTA_HS_SCB &scb : bta_hs_cb.scb)
    if (scb.in_use)
      bta_sys_settle_port(&scb.port_pend, bta_hs_scb_to_idx(&scb));
}

static void bta_hs_mgmt_cback(UINT32 code, UINT16 port_handle, int n) {
  tBTA_HS_SCB *p_scb = bta_hs_cback_scb(n);
  APPL_TRACE_DEBUG("bta_hs_mgmt_cback: code = %d, port_handle = %d, handle = %d", (int)code,
                   port_handle, n + 1);
  if (p_scb == NULL)
    return;
  if (!bta_sys_port_is_link(port_handle, p_scb->conn_handle, p_scb->serv_handle)) {
    APPL_TRACE_DEBUG("hs_mgmt_cback ignoring handle:%d", port_handle);
    return;
  }
  if (code == PORT_SUCCESS) {
    bta_hs_post_port(p_scb, BTA_HS_RFC_OPEN_EVT, port_handle);
    return;
  }
  /* A link lost by supervision time-out is reported as such before the close. */
  if (btm_get_acl_disc_reason_code(p_scb->peer_addr) == HCI_ERR_CONNECTION_TOUT)
    bta_hs_post_port(p_scb, BTA_HS_RFC_CONN_LOSS_EVT, port_handle);
  bta_hs_post_port(p_scb, BTA_HS_RFC_CLOSE_EVT, port_handle);
}

static void bta_hs_port_cback(UINT32 code, UINT16 port_handle, int n) {
  tBTA_HS_SCB *p_scb = bta_hs_cback_scb(n);
  if (p_scb == NULL || !bta_sys_port_is_link(port_handle, p_scb->conn_handle, p_scb->serv_handle))
    return;
  bta_hs_post_port(p_scb, BTA_HS_RFC_DATA_EVT, port_handle);
}

static void bta_hs_mgmt_cback_1(UINT32 code, UINT16 h) {
  bta_hs_mgmt_cback(code, h, 0);
}
static void bta_hs_mgmt_cback_2(UINT32 code, UINT16 h) {
  bta_hs_mgmt_cback(code, h, 1);
}
static void bta_hs_mgmt_cback_3(UINT32 code, UINT16 h) {
  bta_hs_mgmt_cback(code, h, 2);
}
static void bta_hs_port_cback_1(UINT32 code, UINT16 h) {
  bta_hs_port_cback(code, h, 0);
}
static void bta_hs_port_cback_2(UINT32 code, UINT16 h) {
  bta_hs_port_cback(code, h, 1);
}
static void bta_hs_port_cback_3(UINT32 code, UINT16 h) {
  bta_hs_port_cback(code, h, 2);
}

static tPORT_CALLBACK *const bta_hs_mgmt_cback_tbl[] = {bta_hs_mgmt_cback_1, bta_hs_mgmt_cback_2,
                                                        bta_hs_mgmt_cback_3};
static tPORT_CALLBACK *const bta_hs_port_cback_tbl[] = {bta_hs_port_cback_1, bta_hs_port_cback_2,
                                                        bta_hs_port_cback_3};

void bta_hs_setup_port(tBTA_HS_SCB *p_scb, UINT16 handle) {
  UINT16 i = (UINT16)(bta_hs_scb_to_idx(p_scb) - 1);
  PORT_SetEventMask(handle, PORT_EV_RX_DATA);
  PORT_SetEventCallback(handle, bta_hs_port_cback_tbl[i]);
}

void bta_hs_start_servers(tBTA_HS_SCB *p_scb, tBTA_SERVICE_MASK services) {
  UINT16 i = (UINT16)(bta_hs_scb_to_idx(p_scb) - 1);
  BD_ADDR any;
  memset(any, 0, sizeof(any));
  for (int xx = 0; xx < BTA_HS_NUM_IDX; xx++) {
    if (!(services & bta_hs_svc_mask[xx]))
      continue;
    BTM_SetSecurityLevel(FALSE, "", bta_hs_sec_id[xx], p_scb->serv_sec_mask, BTA_HS_RFCOMM_PSM,
                         BTA_HS_SEC_PROTO_RFCOMM, bta_hs_cb.profile[xx].scn);
    if (RFCOMM_CreateConnection(bta_hs_uuid[xx], bta_hs_cb.profile[xx].scn, TRUE, BTA_HS_MTU, any,
                                &p_scb->serv_handle[xx],
                                bta_hs_mgmt_cback_tbl[i]) == PORT_SUCCESS) {
      bta_hs_setup_port(p_scb, p_scb->serv_handle[xx]);
    } else {
      p_scb->serv_handle[xx] = 0;
      APPL_TRACE_ERROR("bta_hs_start_servers: RFCOMM_CreateConnection Failed");
    }
  }
}

void bta_hs_close_servers(tBTA_HS_SCB *p_scb, tBTA_SERVICE_MASK services) {
  for (int i = 0; i < BTA_HS_NUM_IDX; i++) {
    if (!(services & bta_hs_svc_mask[i]))
      continue;
    if (p_scb->serv_handle[i] != 0)
      RFCOMM_RemoveServer(p_scb->serv_handle[i]);
    p_scb->serv_handle[i] = 0;
  }
}

void bta_hs_rfc_do_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  UINT16 i = (UINT16)(bta_hs_scb_to_idx(p_scb) - 1);
  BTM_SetSecurityLevel(TRUE, "", bta_hs_sec_id[p_scb->conn_service], p_scb->cli_sec_mask,
                       BTA_HS_RFCOMM_PSM, BTA_HS_SEC_PROTO_RFCOMM, p_scb->peer_scn);
  if (RFCOMM_CreateConnection(bta_hs_uuid[p_scb->conn_service], p_scb->peer_scn, FALSE, BTA_HS_MTU,
                              p_scb->peer_addr, &p_scb->conn_handle,
                              bta_hs_mgmt_cback_tbl[i]) == PORT_SUCCESS) {
    bta_hs_setup_port(p_scb, p_scb->conn_handle);
    return;
  }
  p_scb->conn_handle = 0;
  bta_hs_sm_execute(p_scb, BTA_HS_RFC_CLOSE_EVT, p_data);
}
