/* PAN service internals: events, messages, blocks and the functions its files share. */
#ifndef BTA_PAN_INT_H
#define BTA_PAN_INT_H

#include "bta/pan/bta_pan_api.h"
#include "bta/pan/bta_pan_ci.h"
#include "bta/pan/bta_pan_co.h"
#include "bta/sys/bta_sys_link.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btu/btu.h"

#define BTA_PAN_EVT(n) (UINT16)((BTA_ID_PAN << 8) | (n))
enum {
  BTA_PAN_API_CLOSE_EVT = BTA_PAN_EVT(0),
  BTA_PAN_CI_TX_READY_EVT,
  BTA_PAN_CI_RX_READY_EVT,
  BTA_PAN_CI_TX_FLOW_EVT,
  BTA_PAN_CI_RX_WRITE_EVT,
  BTA_PAN_CI_RX_WRITEBUF_EVT,
  BTA_PAN_CONN_OPEN_EVT,
  BTA_PAN_CONN_CLOSE_EVT,
  BTA_PAN_BNEP_FLOW_ENABLE_EVT,
  BTA_PAN_RX_FROM_BNEP_READY_EVT,
  /* not handled by the state machine */
  BTA_PAN_API_ENABLE_EVT,
  BTA_PAN_API_DISABLE_EVT,
  BTA_PAN_API_SET_ROLE_EVT,
  BTA_PAN_API_OPEN_EVT,
  BTA_PAN_CI_SET_PFILT_EVT,
  BTA_PAN_CI_SET_MFILT_EVT,
};
#define BTA_PAN_NUM_SM_EVTS (BTA_PAN_API_ENABLE_EVT - BTA_PAN_API_CLOSE_EVT)

#define BTA_PAN_IDLE_ST 0
#define BTA_PAN_OPEN_ST 1
#define BTA_PAN_CLOSING_ST 2

#define BTA_PAN_NUM_CONN 4

typedef struct {
  BT_HDR hdr;
  tBTA_PAN_CBACK *p_cback;
} tBTA_PAN_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  char user_name[BTA_SERVICE_NAME_LEN + 1];
  char gn_name[BTA_SERVICE_NAME_LEN + 1];
  char nap_name[BTA_SERVICE_NAME_LEN + 1];
  tBTA_PAN_ROLE role;
  UINT8 user_app_id;
  UINT8 gn_app_id;
  UINT8 nap_app_id;
  tBTA_SEC user_sec_mask;
  tBTA_SEC gn_sec_mask;
  tBTA_SEC nap_sec_mask;
} tBTA_PAN_API_SET_ROLE;

typedef struct {
  BT_HDR hdr;
  tBTA_PAN_ROLE local_role;
  tBTA_PAN_ROLE peer_role;
  BD_ADDR bd_addr;
} tBTA_PAN_API_OPEN;

typedef struct {
  BT_HDR hdr;
  BOOLEAN enable;
} tBTA_PAN_CI_TX_FLOW;

/* A connection's opening or end, or a notice of data or flow, from the PAN layer: the block it
 * belongs to by index (in the place of a kept port message's handle, bta_sys_post_port). */
typedef struct {
  BT_HDR hdr;
  UINT16 scb_idx;
} tBTA_PAN_CONN;

/* A filter setting posted by the server task, link in the header (bta_sys_link_to_msg). */
typedef struct {
  BT_HDR hdr;
  UINT16 num;
  UINT16 start[BTA_PAN_MAX_FILTERS];
  UINT16 end[BTA_PAN_MAX_FILTERS];
} tBTA_PAN_CI_PFILT;

typedef struct {
  BT_HDR hdr;
  UINT16 num;
  UINT8 start[BTA_PAN_MAX_FILTERS * BD_ADDR_LEN];
  UINT8 end[BTA_PAN_MAX_FILTERS * BD_ADDR_LEN];
} tBTA_PAN_CI_MFILT;

typedef union {
  BT_HDR hdr;
  tBTA_PAN_API_ENABLE api_enable;
  tBTA_PAN_API_SET_ROLE api_set_role;
  tBTA_PAN_API_OPEN api_open;
  tBTA_PAN_CI_TX_FLOW ci_tx_flow;
  tBTA_PAN_CONN conn;
  tBTA_PAN_CI_PFILT ci_pfilt;
  tBTA_PAN_CI_MFILT ci_mfilt;
} tBTA_PAN_DATA;

typedef struct {
  BD_ADDR bd_addr;
  BUFFER_Q data_queue;
  UINT16 handle; /* the PAN layer's */
  UINT32 link;   /* the link handle the application knows (bta_sys_link.h) */
  BOOLEAN in_use;
  tBTA_SEC sec_mask;
  BOOLEAN pan_flow_enable;
  BOOLEAN app_flow_enable;
  UINT8 state;
  tBTA_PAN_ROLE local_role;
  tBTA_PAN_ROLE peer_role;
  UINT8 app_id;
  /* Nonzero once the PAN layer reported the link's end: the order of that end among the ends
   * not yet handled. Such a block waits for its end to be handled; a new link on its handle
   * takes a block of its own, and the application's requests for this link still reach this
   * one (neither writing nor closing) until the end reaches it. */
  UINT16 end_seq;
  /* What the application's call-ins said for the link `owed_link` that no buffer carried: its
   * latest flow word (BTA_PAN_FLOW_OWED_*) and its ready notices (BTA_PAN_READY_OWED_*);
   * bta_pan_settle hands them on. Set from any task, under the lock. */
  UINT8 flow_owed;
  UINT8 ready_owed;
  UINT32 owed_link;
  /* The link's flow toward the peer (pan_flow_enable) that did not reach the application: given
   * again by bta_pan_settle (stack task). */
  BOOLEAN rx_flow_owed;
} tBTA_PAN_SCB;
#define BTA_PAN_FLOW_OWED_NONE 0
#define BTA_PAN_FLOW_OWED_OFF 1
#define BTA_PAN_FLOW_OWED_ON 2
#define BTA_PAN_READY_OWED_TX 0x01
#define BTA_PAN_READY_OWED_RX 0x02

typedef struct {
  tBTA_PAN_SCB scb[BTA_PAN_NUM_CONN];
  tBTA_PAN_CBACK *p_cback;
  UINT8 app_id[3];
  UINT8 flow_mask;
  UINT8 q_level;
  /* Connection events and data notices of every block, in the order they came, kept while no
   * buffer carried them; keyed by block, so that a handle taken by the next link while the last
   * one's end still waits never mixes the two. */
  tBTU_PEND conn_pend;
  UINT16 end_seq;    /* the last end's order (tBTA_PAN_SCB::end_seq) */
  UINT32 link_serial; /* the last link's serial, kept across enables */
} tBTA_PAN_CB;

extern tBTA_PAN_CB bta_pan_cb;

BOOLEAN bta_pan_hdl_event(BT_HDR *p_msg);
/* Posts a header-only message (handle in layer_specific) to the stack task. */
tBTA_PAN_SCB *bta_pan_scb_alloc(void);
/* Posts a connection event or notice of the block (kept in order while no buffer is free). */
void bta_pan_post_scb(tBTA_PAN_SCB *p_scb, UINT16 event);
void bta_pan_scb_dealloc(tBTA_PAN_SCB *p_scb);
/* Hands on what the blocks kept (the stack task's settle run). */
void bta_pan_settle(void);
/* The block of the link a request names by its link handle; NULL once that link is gone. */
tBTA_PAN_SCB *bta_pan_scb_by_link(UINT32 link);
UINT8 bta_pan_scb_to_idx(tBTA_PAN_SCB *p_scb);

/* Actions and module-level handlers (bta_pan_act.cc). */
void bta_pan_enable(tBTA_PAN_DATA *p_data);
void bta_pan_set_role(tBTA_PAN_DATA *p_data);
void bta_pan_disable(void);
void bta_pan_open(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data);
void bta_pan_set_filters(tBTA_PAN_DATA *p_data);
void bta_pan_api_close(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data);
void bta_pan_tx_path(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data);
void bta_pan_rx_path(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data);
void bta_pan_tx_flow(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data);
void bta_pan_write_buf(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data);
void bta_pan_free_buf(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data);
void bta_pan_conn_open(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data);
void bta_pan_conn_close(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data);

#endif /* BTA_PAN_INT_H */
