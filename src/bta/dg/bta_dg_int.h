/* Data gateway service internals: events, messages, connection blocks and actions. */
#ifndef BTA_DG_INT_H
#define BTA_DG_INT_H

#include "bta/dg/bta_dg_api.h"
#include "bta/sys/bta_sys_link.h"
#include "stack/btu/btu.h"
#include "include/bt_trace.h"
#include "stack/rfcomm/port_api.h"
#include "bta/sys/bta_sdp_search.h"
#include "stack/sdp/sdp_api.h"

#define BTA_DG_EVT(n) (UINT16)((BTA_ID_DG << 8) | (n))
enum {
  BTA_DG_API_CLOSE_EVT = BTA_DG_EVT(0),
  BTA_DG_API_SHUTDOWN_EVT,
  BTA_DG_API_LISTEN_EVT,
  BTA_DG_API_OPEN_EVT,
  BTA_DG_CI_TX_READY_EVT,
  BTA_DG_CI_RX_READY_EVT,
  BTA_DG_CI_TX_FLOW_EVT,
  BTA_DG_CI_RX_WRITEBUF_EVT,
  BTA_DG_CI_CONTROL_EVT,
  BTA_DG_RFC_OPEN_EVT,
  BTA_DG_RFC_CLOSE_EVT,
  BTA_DG_RFC_TX_READY_EVT,
  BTA_DG_RFC_RX_READY_EVT,
  BTA_DG_RFC_FC_EVT,
  BTA_DG_RFC_CONTROL_EVT,
  BTA_DG_DISC_RESULT_EVT,
  BTA_DG_DISC_OK_EVT,
  BTA_DG_DISC_FAIL_EVT,
  BTA_DG_API_DISABLE_EVT,
  BTA_DG_API_ENABLE_EVT,
  BTA_DG_RFC_PORT_EVT
};

/* States. */
#define BTA_DG_INIT_ST 0
#define BTA_DG_OPENING_ST 1
#define BTA_DG_OPEN_ST 2
#define BTA_DG_CLOSING_ST 3

#define BTA_DG_MTU_FAX 112
#define BTA_DG_DISC_BUF_SIZE 4096

typedef struct {
  BT_HDR hdr;
  tBTA_DG_CBACK *p_cback;
} tBTA_DG_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  char name[BTA_DG_SERVICE_NAME_LEN + 1];
  tBTA_SEC sec_mask;
  UINT8 service;
  UINT8 app_id;
  tBT_UUID uuid;
} tBTA_DG_API_LISTEN;

typedef struct {
  BT_HDR hdr;
  char name[BTA_DG_SERVICE_NAME_LEN + 1];
  BD_ADDR bd_addr;
  tBTA_SEC sec_mask;
  UINT8 service;
  UINT8 app_id;
  tBT_UUID uuid;
} tBTA_DG_API_OPEN;

typedef struct {
  BT_HDR hdr;
  BOOLEAN enable;
} tBTA_DG_CI_TX_FLOW;

typedef struct {
  BT_HDR hdr;
  UINT8 signals;
  UINT8 values;
} tBTA_DG_CI_CONTROL;

typedef struct {
  BT_HDR hdr;
  UINT32 code;
} tBTA_DG_RFC_PORT;

typedef struct {
  BT_HDR hdr;
  UINT16 status;
  tBTA_SDP_SEARCH_ID search_id; /* the search that ended */
} tBTA_DG_DISC_RESULT;

typedef union {
  BT_HDR hdr;
  tBTA_DG_API_ENABLE api_enable;
  tBTA_DG_API_LISTEN api_listen;
  tBTA_DG_API_OPEN api_open;
  tBTA_DG_CI_TX_FLOW ci_tx_flow;
  tBTA_DG_CI_CONTROL ci_control;
  tBTA_DG_RFC_PORT rfc_port;
  tBTA_DG_DISC_RESULT disc_result;
} tBTA_DG_DATA;

typedef struct {
  /* The registration that asked for the block: its reports go there, also when the block still
   * closes after that registration's disable and the next one's enable. */
  tBTA_DG_CBACK *p_cback;
  char name[BTA_DG_SERVICE_NAME_LEN + 1];
  BD_ADDR peer_addr;
  tBTA_SDP_SEARCH disc; /* the search of the peer's record */
  UINT32 sdp_handle;
  UINT16 port_handle;
  UINT32 link; /* the open connection's link handle; 0 while none is open */
  UINT16 mtu;
  UINT8 service_id;
  tBTA_SEC sec_mask;
  BOOLEAN rfc_enable;
  BOOLEAN app_enable;
  BOOLEAN in_use;
  BOOLEAN dealloc;
  BOOLEAN is_server;
  UINT8 state;
  UINT8 app_id;
  UINT8 scn;
  UINT8 flow_mask;
  tBT_UUID uuid;
  /* Port events kept while no buffer carried them: event bits, and BTA_DG_PEND_OPEN for the
   * connection's opening. */
  tBTU_PEND port_pend;
  /* The call-outs of the open link that did not reach the platform (BTA_DG_OWED_*), asked
   * again by the settle run; forgotten with the link. */
  UINT8 owed;
} tBTA_DG_SCB;
#define BTA_DG_PEND_OPEN 0x80000000u
#define BTA_DG_OWED_OPEN 0x01
#define BTA_DG_OWED_TX 0x02
#define BTA_DG_OWED_RX 0x04

typedef struct {
  tBTA_DG_SCB scb[BTA_DG_NUM_CONN];
  UINT8 hdl_to_scb[MAX_RFC_PORTS + 1]; /* RFCOMM port handle -> block handle */
  tBTA_DG_CBACK *p_cback;
  UINT32 link_serial; /* the last connection's serial, kept across enables */
} tBTA_DG_CB;

typedef struct {
  UINT16 mtu[BTA_DG_NUM_SERVICES];
} tBTA_DG_CFG;

extern tBTA_DG_CB bta_dg_cb;
extern const tBTA_DG_CFG *p_bta_dg_cfg;
extern const UINT16 bta_dg_uuid[BTA_DG_NUM_SERVICES];
extern const UINT8 bta_dg_sec_id[BTA_DG_NUM_SERVICES];

BOOLEAN bta_dg_hdl_event(BT_HDR *p_msg);
void bta_dg_sm_execute(tBTA_DG_SCB *p_scb, UINT16 event, tBTA_DG_DATA *p_data);
tBTA_DG_SCB *bta_dg_scb_by_idx(UINT16 idx);
tBTA_DG_SCB *bta_dg_scb_by_handle(UINT16 port_handle);
/* The block of an open connection's link handle; NULL once that connection ended. */
tBTA_DG_SCB *bta_dg_scb_by_link(UINT32 link);
/* Gives the block its open connection's link handle (0: none), under the lock
 * bta_dg_link_read reads it under. */
void bta_dg_set_link(tBTA_DG_SCB *p_scb, UINT32 link);
UINT16 bta_dg_scb_to_idx(tBTA_DG_SCB *p_scb);
tBTA_DG_SCB *bta_dg_server_match(tBTA_DG_SCB *p_srv, BOOLEAN incl_name);
void bta_dg_scb_dealloc(tBTA_DG_SCB *p_scb);
void bta_dg_setup_port(tBTA_DG_SCB *p_scb);
/* Reports a listen, opening or close to the registration `p_cback` (none: nobody hears it). */
void bta_dg_report(tBTA_DG_CBACK *p_cback, tBTA_DG_EVT event, UINT16 handle, UINT8 app_id);
/* Asks the platform for the open link's opening or a data path (BTA_DG_OWED_*); one that does
 * not reach it, or that would reach it ahead of the link's opening still owed, is owed and asked
 * again by the settle run. */
void bta_dg_ask(tBTA_DG_SCB *p_scb, UINT8 what);
void bta_dg_mgmt_cback(UINT32 code, UINT16 port_handle);
/* Hands on the port events the blocks kept, and asks again the call-outs they owe (the stack
 * task's settle run). */
void bta_dg_settle(void);
/* The end of a block's search (`user`: the block handle), posted or kept with its identity. */
void bta_dg_sdp_cback(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 user);

/* Actions. */
void bta_dg_del_record(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_shutdown(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_close(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_set_dealloc(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_rx_path(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_tx_path(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_fc_state(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_writebuf(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_control(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_rfc_control(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_rfc_open(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_rfc_close(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_dealloc(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_disc_result(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_do_disc(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_open(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_free_db(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);
void bta_dg_setup_server(tBTA_DG_SCB *p_scb, tBTA_DG_DATA *p_data);

#endif /* BTA_DG_INT_H */
