/* 3D synchronisation module: the public requests, the state table and the entry of the
 * broadcast events of the stack. */
#include <string.h>

#include "bta/3ds/bta_3ds_int.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Static storage starts as zero, which is BTA_3DS_INIT_ST. In that state only the enable request
// and the CSB registered event have an action.
tBTA_3DS_CB bta_3ds_cb;

// The hook returns nothing, so the status of BTA_3dsDisable is dropped.
static void bta_3ds_sys_disable(void) {
  BTA_3dsDisable();
}

static const tBTA_SYS_REG bta_3ds_reg = {bta_3ds_hdl_event, bta_3ds_sys_disable};

/* ---- requests ---- */

static void bta_3ds_post(UINT16 event, UINT16 size) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(size);
  // Without a buffer the request is lost silently, as the callers return void.
  if (p_msg == NULL)
    return;
  memset(p_msg, 0, size);
  p_msg->event = event;
  bta_sys_sendmsg(p_msg);
}

// The callback travels inside the message, and the control block is not touched here. A failed
// allocation is not handled on the spot: the NULL goes on to bta_sys_post_enable, whose status the
// caller receives.
tBTA_STATUS BTA_3dsEnable(tBTA_3DS_CBACK *p_cback) {
  tBTA_3DS_API_ENABLE *p_msg = (tBTA_3DS_API_ENABLE *)bta_sys_msg_alloc(
      BTA_3DS_API_ENABLE_EVT, 0, sizeof(tBTA_3DS_API_ENABLE));
  if (p_msg != NULL)
    p_msg->p_cback = p_cback;
  return bta_sys_post_enable(BTA_ID_3DS, &bta_3ds_reg, p_msg);
}

tBTA_STATUS BTA_3dsDisable(void) {
  return bta_sys_post_disable(BTA_ID_3DS, BTA_3DS_API_DISABLE_EVT);
}

void BTA_3dsTxStart(void) {
  bta_3ds_post(BTA_3DS_API_TX_START_EVT, sizeof(BT_HDR));
}

void BTA_3dsStop(void) {
  bta_3ds_post(BTA_3DS_API_STOP_EVT, sizeof(BT_HDR));
}

// The payload is copied right behind the header, so the caller may reuse its buffer on return.
// With length 10 the message takes sizeof(BT_HDR) + 10 bytes, len is 10 and offset 0 means that
// the data starts at p_msg + 1.
void BTA_3dsTxData(UINT8 *p_data, UINT8 length) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + length));
  if (p_msg == NULL)
    return;
  memset(p_msg, 0, sizeof(BT_HDR));
  p_msg->event = BTA_3DS_API_TX_DATA_EVT;
  p_msg->len = length;
  p_msg->offset = 0;
  // With length 0 the pointer is never read, so it may be NULL. The message is still sent, with
  // len 0.
  if (length)
    memcpy(p_msg + 1, p_data, length);
  bta_sys_sendmsg(p_msg);
}

// The address is copied into the message because an array parameter is only a pointer to the
// caller's storage.
void BTA_3dsRxStart(BD_ADDR bd_addr) {
  tBTA_3DS_API_RX_START *p_msg = (tBTA_3DS_API_RX_START *)GKI_getbuf(sizeof(tBTA_3DS_API_RX_START));
  if (p_msg == NULL)
    return;
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = BTA_3DS_API_RX_START_EVT;
  bdcpy(p_msg->bd_addr, bd_addr);
  bta_sys_sendmsg(p_msg);
}

/* ---- state machine ---- */

typedef void (*tBTA_3DS_ACTION)(UINT16 event, tBTA_3DS_DATA *p_data);

// These values index bta_3ds_action, so both lists must keep the same order. A_NONE is 14 while
// the array ends at index 13, so it must stay last and be tested before the lookup.
enum {
  A_ENABLE,
  A_DISABLE,
  A_TX_START,
  A_TX_DATA,
  A_RX_START,
  A_STOP,
  A_REJECT,
  A_CLB_REG,
  A_CLB_DEREG,
  A_CLB_TX_START,
  A_CLB_TX_STOP,
  A_CLB_RX_START,
  A_CLB_RX_STOP,
  A_CLB_RX_TIMEOUT,
  A_NONE
};

static const tBTA_3DS_ACTION bta_3ds_action[] = {
    bta_3ds_api_enable_act,   bta_3ds_api_disable_act,   bta_3ds_api_tx_start_act,
    bta_3ds_api_tx_data_act,  bta_3ds_api_rx_start_act,  bta_3ds_api_stop_act,
    bta_3ds_api_reject_act,   bta_3ds_clb_register_act,  bta_3ds_clb_deregister_act,
    bta_3ds_clb_tx_start_act, bta_3ds_clb_tx_stop_act,   bta_3ds_clb_rx_start_act,
    bta_3ds_clb_rx_stop_act,  bta_3ds_clb_rx_timeout_act};

/* One action per event (rows) and state (INIT, IDLE, TX, RX). */
static const UINT8 bta_3ds_st_tbl[BTA_3DS_NUM_EVT][4] = {
    /* API enable */ {A_ENABLE, A_REJECT, A_REJECT, A_REJECT},
    /* API disable */ {A_NONE, A_DISABLE, A_DISABLE, A_DISABLE},
    /* API transmit start */ {A_NONE, A_TX_START, A_REJECT, A_REJECT},
    /* API transmit data */ {A_NONE, A_TX_DATA, A_TX_DATA, A_TX_DATA},
    /* API receive start */ {A_NONE, A_RX_START, A_REJECT, A_REJECT},
    /* API stop */ {A_NONE, A_REJECT, A_STOP, A_STOP},
    /* CSB registered */ {A_CLB_REG, A_NONE, A_NONE, A_NONE},
    /* CSB deregistered */ {A_NONE, A_CLB_DEREG, A_CLB_DEREG, A_CLB_DEREG},
    /* CSB transmit started */ {A_NONE, A_CLB_TX_START, A_NONE, A_NONE},
    /* CSB transmit stopped */ {A_NONE, A_NONE, A_CLB_TX_STOP, A_NONE},
    /* CSB receive started */ {A_NONE, A_CLB_RX_START, A_NONE, A_NONE},
    /* CSB receive stopped */ {A_NONE, A_NONE, A_NONE, A_CLB_RX_STOP},
    /* CSB receive time-out */ {A_NONE, A_NONE, A_NONE, A_CLB_RX_TIMEOUT},
};

const char *bta_3ds_int_evt_code(UINT16 event) {
  static const char *const names[BTA_3DS_NUM_EVT] = {
      "BTA_3DS_API_ENABLE_EVT",    "BTA_3DS_API_DISABLE_EVT",    "BTA_3DS_API_TX_START_EVT",
      "BTA_3DS_API_TX_DATA_EVT",   "BTA_3DS_API_RX_START_EVT",   "BTA_3DS_API_STOP_EVT",
      "BTA_3DS_CLB_REGISTER_EVT",  "BTA_3DS_CLB_DEREGISTER_EVT", "BTA_3DS_CLB_TX_START_EVT",
      "BTA_3DS_CLB_TX_STOP_EVT",   "BTA_3DS_CLB_RX_START_EVT",   "BTA_3DS_CLB_RX_STOP_EVT",
      "BTA_3DS_CLB_RX_TIMEOUT_EVT"};
  // An event below the base wraps to a large unsigned value: one less than BTA_3DS_API_ENABLE_EVT
  // gives 65535. The single upper comparison therefore rejects both sides of the range.
  UINT16 i = (UINT16)(event - BTA_3DS_API_ENABLE_EVT);
  return i < BTA_3DS_NUM_EVT ? names[i] : "unknown 3DS event code";
}

const char *bta_3ds_state_code(tBTA_3DS_STATE state) {
  static const char *const names[] = {"BTA_3DS_INIT_ST", "BTA_3DS_IDLE_ST", "BTA_3DS_TX_ST",
                                      "BTA_3DS_RX_ST"};
  return state <= BTA_3DS_RX_ST ? names[state] : "unknown 3DS state";
}

const char *bta_3ds_btm_clb_evt_code(tBTM_CLB_EVENT event) {
  static const char *const names[] = {"BTM_CLB_REGISTER_EVT",      "BTM_CLB_DEREGISTER_EVT",
                                      "BTM_CLB_TX_START_EVT",      "BTM_CLB_TX_STOP_EVT",
                                      "BTM_CLB_RX_START_EVT",      "BTM_CLB_RX_STOP_EVT",
                                      "BTM_CLB_RX_TIMEOUT_EVT",    "BTM_CLB_RX_DATA_EVT",
                                      "BTM_CLB_STREAM_TX_CFM_EVT", "BTM_CLB_STREAM_TX_CFM_EVT"};
  // The stack counts from 1, so event 1 reads names[0] and event 0 falls to the unknown text.
  return (event >= 1 && event <= 10) ? names[event - 1] : "Unknown BTM CLB event code";
}

// Both inputs are range checked before they index the table, and p_data is passed to the action
// untouched. The state is copied first because the action may change it, and the copy is what the
// closing trace compares with.
void bta_3ds_sm_execute(UINT16 event, tBTA_3DS_DATA *p_data) {
  tBTA_3DS_STATE state = bta_3ds_cb.state;
  APPL_TRACE_DEBUG("bta_3ds_sm_execute: State 0x%02x [%s], Event [%s]", state,
                   bta_3ds_state_code(state), bta_3ds_int_evt_code(event));
  if (state > BTA_3DS_RX_ST) {
    APPL_TRACE_ERROR("bta_3ds_sm_execute: Bad State %d:", state);
    return;
  }
  UINT16 index = (UINT16)(event - BTA_3DS_API_ENABLE_EVT);
  if (index >= BTA_3DS_NUM_EVT) {
    APPL_TRACE_ERROR("bta_3ds_sm_execute bad event:%d", event);
    return;
  }
  // For example, the transmit start request is row 2. In IDLE (column 1) it yields A_TX_START, in
  // TX (column 2) A_REJECT, and in INIT (column 0) A_NONE.
  UINT8 action = bta_3ds_st_tbl[index][state];
  if (action == A_NONE) {
    APPL_TRACE_DEBUG("Event ignored");
    return;
  }
  bta_3ds_action[action](event, p_data);
  if (bta_3ds_cb.state != state)
    APPL_TRACE_DEBUG("bta 3ds State Change: [%s] -> [%s] after Event [%s]",
                     bta_3ds_state_code(state), bta_3ds_state_code(bta_3ds_cb.state),
                     bta_3ds_int_evt_code(event));
}

// The result is TRUE for ignored and out-of-range events too, and this function neither keeps nor
// frees the message.
BOOLEAN bta_3ds_hdl_event(BT_HDR *p_msg) {
  bta_3ds_sm_execute(p_msg->event, (tBTA_3DS_DATA *)p_msg);
  return TRUE;
}

// Events 1 to 7 are shifted onto the module's own: event 4 becomes BTA_3DS_CLB_REGISTER_EVT + 3,
// which is BTA_3DS_CLB_TX_STOP_EVT. The state machine runs directly inside this callback, without
// a posted message.
void bta_3ds_btm_clb_cback(tBTM_CLB_EVENT event, tBTM_CLB_EVENT_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_3ds_btm_clb_cback %s (%d) event received", bta_3ds_btm_clb_evt_code(event),
                   event);
  if (event >= 1 && event <= 7) {
    // The record lives on this function's stack, so an action must not keep a pointer to it after
    // returning.
    tBTA_3DS_DATA data;
    memset(&data, 0, sizeof(data));
    // A NULL record leaves the zeroed copy in place, so the actions still get a pointer they can
    // read.
    if (p_data != NULL)
      data.clb = *p_data;
    bta_3ds_sm_execute((UINT16)(BTA_3DS_CLB_REGISTER_EVT + event - 1), &data);
  } else if (event == 8) {
    APPL_TRACE_DEBUG("BTM_CLB_RX_DATA_EVT not handled/needed by 3DS");
  } else if (event == 9 || event == 10) {
    APPL_TRACE_DEBUG("BTM_CLB_STREAM_TX_CFM_EVT not handled/needed by 3DS");
  }
}
