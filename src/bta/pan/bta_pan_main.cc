/* PAN service: the requests, the per-connection state table and event routing. */
#include <string.h>

#include "bta/pan/bta_pan_int.h"
#include "bta/sys/bta_sys_msg.h"

// Turns the application's PAN requests into messages and, when they come back through
// bta_pan_hdl_event, runs them against a fixed set of connection blocks in bta_pan_cb. Module-wide
// events go straight to their handlers. The rest are matched to a block, by link handle or by
// block index, and pass through a table that gives the next state and the action for the block's
// present state. A block is taken when an open request is handled, and an event whose block is no
// longer in use is dropped.
tBTA_PAN_CB bta_pan_cb;

/* The system manager's disable hook. */
static void bta_pan_sys_disable(void) {
  BTA_PanDisable();
}

static const tBTA_SYS_REG bta_pan_reg = {bta_pan_hdl_event, bta_pan_sys_disable};

/* ---- requests ---- */

tBTA_STATUS BTA_PanEnable(tBTA_PAN_CBACK *p_cback) {
  tBTA_PAN_API_ENABLE *p = (tBTA_PAN_API_ENABLE *)bta_sys_msg_alloc(BTA_PAN_API_ENABLE_EVT, 0,
                                                                    sizeof(tBTA_PAN_API_ENABLE));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  p->p_cback = p_cback;
  return bta_sys_post_enable(BTA_ID_PAN, &bta_pan_reg, p);
}

tBTA_STATUS BTA_PanDisable(void) {
  return bta_sys_post_disable(BTA_ID_PAN, BTA_PAN_API_DISABLE_EVT);
}

// The caller has zeroed the message, so a NULL service name leaves an empty string. A name of 35
// characters or more is cut to 35, and the terminator then goes into the last of the array's 36
// bytes.
static void bta_pan_copy_info(tBTA_PAN_ROLE_INFO *p_info, char *p_name, UINT8 *p_app_id,
                              tBTA_SEC *p_sec) {
  if (p_info->p_srv_name != NULL)
    strncpy(p_name, p_info->p_srv_name, BTA_SERVICE_NAME_LEN);
  p_name[BTA_SERVICE_NAME_LEN] = 0;
  *p_app_id = p_info->app_id;
  *p_sec = p_info->sec_mask;
}

tBTA_STATUS BTA_PanSetRole(tBTA_PAN_ROLE role, tBTA_PAN_ROLE_INFO *p_user_info,
                           tBTA_PAN_ROLE_INFO *p_gn_info, tBTA_PAN_ROLE_INFO *p_nap_info) {
  tBTA_PAN_API_SET_ROLE *p = (tBTA_PAN_API_SET_ROLE *)GKI_getbuf(sizeof(tBTA_PAN_API_SET_ROLE));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_PAN_API_SET_ROLE_EVT;
  p->role = role;
  // Details are copied only for a role that is both requested and described. With role 0x05 the
  // PANU and NAP details are taken and p_gn_info is ignored; a requested role with a NULL pointer
  // keeps its zeroed name, app id and security mask.
  if ((role & BTA_PAN_ROLE_PANU) && p_user_info)
    bta_pan_copy_info(p_user_info, p->user_name, &p->user_app_id, &p->user_sec_mask);
  if ((role & BTA_PAN_ROLE_GN) && p_gn_info)
    bta_pan_copy_info(p_gn_info, p->gn_name, &p->gn_app_id, &p->gn_sec_mask);
  if ((role & BTA_PAN_ROLE_NAP) && p_nap_info)
    bta_pan_copy_info(p_nap_info, p->nap_name, &p->nap_app_id, &p->nap_sec_mask);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_PanOpen(BD_ADDR bd_addr, tBTA_PAN_ROLE local_role, tBTA_PAN_ROLE peer_role) {
  tBTA_PAN_API_OPEN *p = (tBTA_PAN_API_OPEN *)GKI_getbuf(sizeof(tBTA_PAN_API_OPEN));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_PAN_API_OPEN_EVT;
  p->local_role = local_role;
  p->peer_role = peer_role;
  bdcpy(p->bd_addr, bd_addr);
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

// Success means only that the request was posted. The link is looked up when the message is
// handled, and a close for a link that has gone by then is dropped.
tBTA_STATUS BTA_PanClose(UINT32 handle) {
  return bta_sys_link_post(BTA_PAN_API_CLOSE_EVT, handle);
}

/* ---- blocks ---- */

tBTA_PAN_SCB *bta_pan_scb_alloc(void) {
  for (auto &s : bta_pan_cb.scb) {
    if (!s.in_use) {
      // Clearing also puts the block in the idle state, which is 0, and drops whatever its last
      // connection left behind.
      memset(&s, 0, sizeof(s));
      s.in_use = TRUE;
      return &s;
    }
  }
  return NULL;
}

// Queued frames are freed first, because the memset wipes the queue that leads to them. It also
// clears in_use, so lookups by link or by index stop finding the block.
void bta_pan_scb_dealloc(tBTA_PAN_SCB *p_scb) {
  while (!GKI_IS_QUEUE_EMPTY(&p_scb->data_queue))
    GKI_freebuf(GKI_dequeue(&p_scb->data_queue));
  memset(p_scb, 0, sizeof(*p_scb));
}

tBTA_PAN_SCB *bta_pan_scb_by_link(UINT32 link) {
  for (auto &s : bta_pan_cb.scb)
    if (s.in_use && s.link == link)
      return &s;
  APPL_TRACE_WARNING("No scb for link 0x%08x", link);
  return NULL;
}

// p_scb must point into bta_pan_cb.scb, as the result is its distance from the array's start:
// &scb[2] gives 2.
UINT8 bta_pan_scb_to_idx(tBTA_PAN_SCB *p_scb) {
  return (UINT8)(p_scb - bta_pan_cb.scb);
}

/* ---- state table ---- */

typedef void (*tBTA_PAN_ACTION)(tBTA_PAN_SCB *p_scb, tBTA_PAN_DATA *p_data);
typedef struct {
  tBTA_PAN_ACTION action;
  UINT8 next;
} tBTA_PAN_ST_ENTRY;

#define IDLE BTA_PAN_IDLE_ST
#define OPEN BTA_PAN_OPEN_ST
#define CLOSING BTA_PAN_CLOSING_ST
/* One row per event from API_CLOSE to RX_FROM_BNEP_READY: {IDLE, OPEN, CLOSING}. */
static const tBTA_PAN_ST_ENTRY bta_pan_st_tbl[BTA_PAN_NUM_SM_EVTS][3] = {
    /* API_CLOSE */ {{bta_pan_api_close, IDLE}, {bta_pan_api_close, OPEN}, {NULL, CLOSING}},
    /* CI_TX_READY */ {{NULL, IDLE}, {bta_pan_tx_path, OPEN}, {bta_pan_tx_path, CLOSING}},
    /* CI_RX_READY */ {{NULL, IDLE}, {bta_pan_rx_path, OPEN}, {bta_pan_rx_path, CLOSING}},
    /* CI_TX_FLOW */ {{NULL, IDLE}, {bta_pan_tx_flow, OPEN}, {bta_pan_tx_flow, CLOSING}},
    /* CI_RX_WRITE */ {{NULL, IDLE}, {NULL, OPEN}, {NULL, CLOSING}},
    /* CI_RX_WRITEBUF: the action always takes the buffer */
    {{bta_pan_free_buf, IDLE}, {bta_pan_write_buf, OPEN}, {bta_pan_free_buf, CLOSING}},
    /* CONN_OPEN */ {{bta_pan_conn_open, OPEN}, {NULL, OPEN}, {NULL, CLOSING}},
    /* CONN_CLOSE */
    {{bta_pan_conn_open, IDLE}, {bta_pan_conn_close, IDLE}, {bta_pan_conn_close, IDLE}},
    /* BNEP_FLOW_ENABLE */ {{NULL, IDLE}, {bta_pan_rx_path, OPEN}, {bta_pan_rx_path, CLOSING}},
    /* RX_FROM_BNEP_READY */
    {{NULL, IDLE}, {bta_pan_tx_path, OPEN}, {bta_pan_tx_path, CLOSING}},
};
#undef IDLE
#undef OPEN
#undef CLOSING

// The next state is stored before the action runs, so the action sees the new state, may replace
// it, and may release the block without a later write touching it. For example, CONN_CLOSE in the
// open state selects row 7, column 1: the state becomes idle, then bta_pan_conn_close runs.
static void bta_pan_sm_execute(tBTA_PAN_SCB *p_scb, UINT16 event, tBTA_PAN_DATA *p_data) {
  const tBTA_PAN_ST_ENTRY *e = &bta_pan_st_tbl[event - BTA_PAN_API_CLOSE_EVT][p_scb->state];
  p_scb->state = e->next;
  if (e->action)
    e->action(p_scb, p_data);
}

// The result tells the caller whether the message buffer is still its to free: FALSE is returned
// only for a frame, whose buffer has been handed on or freed here.
BOOLEAN bta_pan_hdl_event(BT_HDR *p_msg) {
  tBTA_PAN_DATA *p_data = (tBTA_PAN_DATA *)p_msg;
  switch (p_msg->event) {
    case BTA_PAN_API_ENABLE_EVT:
      bta_pan_enable(p_data);
      return TRUE;
    case BTA_PAN_API_DISABLE_EVT:
      bta_pan_disable();
      return TRUE;
    case BTA_PAN_API_SET_ROLE_EVT:
      bta_pan_set_role(p_data);
      return TRUE;
    case BTA_PAN_API_OPEN_EVT: {
      tBTA_PAN_SCB *p_scb = bta_pan_scb_alloc();
      // With all four blocks taken, the application still gets an open event, with a failed
      // status, the requested address and a handle of 0.
      if (p_scb == NULL) {
        APPL_TRACE_WARNING("Out of scbs");
        tBTA_PAN data;
        memset(&data, 0, sizeof(data));
        bdcpy(data.open.bd_addr, p_data->api_open.bd_addr);
        data.open.status = BTA_PAN_FAIL;
        if (bta_pan_cb.p_cback)
          bta_pan_cb.p_cback(BTA_PAN_OPEN_EVT, &data);
      } else {
        bta_pan_open(p_scb, p_data);
      }
      return TRUE;
    }
    case BTA_PAN_CI_SET_PFILT_EVT:
    case BTA_PAN_CI_SET_MFILT_EVT:
      bta_pan_set_filters(p_data);
      return TRUE;
    case BTA_PAN_CI_RX_WRITEBUF_EVT: {
      // A frame's link is read from the parameters written over the start of its buffer, not from
      // the message header as for other call-ins.
      tBTA_PAN_SCB *p_scb = bta_pan_scb_by_link(((tBTA_PAN_DATA_PARAMS *)p_msg)->link);
      if (p_scb == NULL)
        GKI_freebuf(p_msg); /* nobody else would */
      else
        bta_pan_sm_execute(p_scb, p_msg->event, p_data);
      return FALSE;
    }
    default:
      break;
  }
  // Keeps the table index within its ten rows; other events are ignored. It relies on the state
  // machine's events standing together in the enum, ahead of API_ENABLE.
  if (p_msg->event < BTA_PAN_API_CLOSE_EVT || p_msg->event >= BTA_PAN_API_ENABLE_EVT)
    return TRUE;
  tBTA_PAN_SCB *p_scb;
  if (p_msg->event >= BTA_PAN_CONN_OPEN_EVT && p_msg->event <= BTA_PAN_RX_FROM_BNEP_READY_EVT) {
    /* The PAN layer's events name their block. */
    UINT16 idx = p_data->conn.scb_idx;
    p_scb = idx < BTA_PAN_NUM_CONN && bta_pan_cb.scb[idx].in_use ? &bta_pan_cb.scb[idx] : NULL;
  } else {
    p_scb = bta_pan_scb_by_link(bta_sys_link_of_msg(p_msg));
  }
  if (p_scb == NULL)
    return TRUE;
  bta_pan_sm_execute(p_scb, p_msg->event, p_data);
  // The action may have released the block, so in_use is tested again before its app id and
  // address are used. Frames toward the peer returned earlier and never get here.
  if (p_scb->in_use && p_scb->state == BTA_PAN_OPEN_ST) {
    bta_sys_busy(BTA_ID_PAN, p_scb->app_id, p_scb->bd_addr);
    bta_sys_idle(BTA_ID_PAN, p_scb->app_id, p_scb->bd_addr);
  }
  return TRUE;
}
