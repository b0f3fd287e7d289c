/* GATT client of the application layer: the connection state machine and the dispatch of the
 * module's messages. */
#include "bta/gatt/bta_gattc_int.h"
#include "include/bt_trace.h"

// Static storage, so it starts as all zeros: module disabled, every slot free, every block idle.
tBTA_GATTC_CB bta_gattc_cb;

/* Actions, in table order; BTA_GATTC_IGNORE means none. */
enum {
  // Each value is the position of its function in bta_gattc_action: BTA_GATTC_OPEN_ERROR is 2 and
  // calls the third entry. A new action goes before BTA_GATTC_IGNORE and at the same place in the
  // array.
  BTA_GATTC_OPEN,
  BTA_GATTC_OPEN_FAIL,
  BTA_GATTC_OPEN_ERROR,
  BTA_GATTC_CANCEL_OPEN,
  BTA_GATTC_CANCEL_OPEN_OK,
  BTA_GATTC_CANCEL_OPEN_ERROR,
  BTA_GATTC_CONN,
  BTA_GATTC_START_DISCOVER,
  BTA_GATTC_DISC_CMPL,
  BTA_GATTC_Q_CMD,
  BTA_GATTC_CLOSE,
  BTA_GATTC_CLOSE_FAIL,
  BTA_GATTC_READ,
  BTA_GATTC_WRITE,
  BTA_GATTC_OP_CMPL,
  BTA_GATTC_SEARCH,
  BTA_GATTC_FAIL,
  BTA_GATTC_CONFIRM,
  BTA_GATTC_EXEC,
  BTA_GATTC_READ_MULTI,
  BTA_GATTC_CI_OPEN,
  BTA_GATTC_CI_LOAD,
  BTA_GATTC_CI_SAVE,
  BTA_GATTC_CACHE_OPEN,
  BTA_GATTC_IGNORE_OP_CMPL,
  BTA_GATTC_DISC_CLOSE,
  BTA_GATTC_RESTART_DISCOVER,
  BTA_GATTC_CFG_MTU,
  BTA_GATTC_IGNORE
};

// Indexed by the values above. The check below compares only the count, 28 on both sides, so two
// swapped entries would still compile and run the wrong action.
static const tBTA_GATTC_ACTION bta_gattc_action[] = {
    bta_gattc_open,           bta_gattc_open_fail,      bta_gattc_open_error,
    bta_gattc_cancel_open,    bta_gattc_cancel_open_ok, bta_gattc_cancel_open_error,
    bta_gattc_conn,           bta_gattc_start_discover, bta_gattc_disc_cmpl,
    bta_gattc_q_cmd,          bta_gattc_close,          bta_gattc_close_fail,
    bta_gattc_read,           bta_gattc_write,          bta_gattc_op_cmpl,
    bta_gattc_search,         bta_gattc_fail,           bta_gattc_confirm,
    bta_gattc_execute,        bta_gattc_read_multi,     bta_gattc_ci_open,
    bta_gattc_ci_load,        bta_gattc_ci_save,        bta_gattc_cache_open,
    bta_gattc_ignore_op_cmpl, bta_gattc_disc_close,     bta_gattc_restart_discover,
    bta_gattc_cfg_mtu};
static_assert(sizeof(bta_gattc_action) / sizeof(bta_gattc_action[0]) == BTA_GATTC_IGNORE,
              "one function per action");

#define BTA_GATTC_ACTIONS 0
#define BTA_GATTC_NEXT_STATE 1
// One row for each event, holding the action and the next state. A row left out at the end would
// be filled with zeros, and that means BTA_GATTC_OPEN and idle, not an ignored event.
typedef const UINT8 tBTA_GATTC_ST_TBL[BTA_GATTC_NUM_SM_EVT][2];

// Short names for the tables only, undefined again after the last one so that they can't clash
// with other code.
#define I BTA_GATTC_IGNORE
#define IDLE BTA_GATTC_IDLE_ST
#define W4 BTA_GATTC_W4_CONN_ST
#define CONN BTA_GATTC_CONN_ST
#define DISC BTA_GATTC_DISCOVER_ST

// No connection and no open under way. A connection may arrive here without an open, for a block
// that bta_gattc_find_int_conn_clcb has just made for a background or listening client, and leads
// straight to connected. Requests that need a link are failed rather than dropped.
static tBTA_GATTC_ST_TBL bta_gattc_st_idle = {
    /* API_OPEN */ {BTA_GATTC_OPEN, W4},
    /* INT_OPEN_FAIL */ {I, IDLE},
    /* API_CANCEL_OPEN */ {I, IDLE},
    /* INT_CANCEL_OPEN_OK */ {I, IDLE},
    /* API_READ */ {BTA_GATTC_FAIL, IDLE},
    /* API_WRITE */ {BTA_GATTC_FAIL, IDLE},
    /* API_EXEC */ {BTA_GATTC_FAIL, IDLE},
    /* API_CFG_MTU */ {BTA_GATTC_FAIL, IDLE},
    /* API_CLOSE */ {BTA_GATTC_CLOSE_FAIL, IDLE},
    /* API_SEARCH */ {BTA_GATTC_FAIL, IDLE},
    /* API_CONFIRM */ {BTA_GATTC_FAIL, IDLE},
    /* API_READ_MULTI */ {BTA_GATTC_FAIL, IDLE},
    /* API_REFRESH */ {I, IDLE},
    /* INT_CONN */ {BTA_GATTC_CONN, CONN},
    /* INT_DISCOVER */ {I, IDLE},
    /* DISCOVER_CMPL */ {I, IDLE},
    /* OP_CMPL */ {I, IDLE},
    /* INT_DISCONN */ {I, IDLE},
    /* START_CACHE */ {I, IDLE},
    /* CI_CACHE_OPEN */ {I, IDLE},
    /* CI_CACHE_LOAD */ {I, IDLE},
    /* CI_CACHE_SAVE */ {I, IDLE}};

// An open is waiting for its link. A close is handled as a cancel, and the block stays here until
// the cancel is confirmed or the open fails. A disconnection counts as a failed open, so the
// client still gets its answer.
static tBTA_GATTC_ST_TBL bta_gattc_st_w4_conn = {
    /* API_OPEN */ {BTA_GATTC_OPEN, W4},
    /* INT_OPEN_FAIL */ {BTA_GATTC_OPEN_FAIL, IDLE},
    /* API_CANCEL_OPEN */ {BTA_GATTC_CANCEL_OPEN, W4},
    /* INT_CANCEL_OPEN_OK */ {BTA_GATTC_CANCEL_OPEN_OK, IDLE},
    /* API_READ */ {BTA_GATTC_FAIL, W4},
    /* API_WRITE */ {BTA_GATTC_FAIL, W4},
    /* API_EXEC */ {BTA_GATTC_FAIL, W4},
    /* API_CFG_MTU */ {BTA_GATTC_FAIL, W4},
    /* API_CLOSE */ {BTA_GATTC_CANCEL_OPEN, W4},
    /* API_SEARCH */ {BTA_GATTC_FAIL, W4},
    /* API_CONFIRM */ {BTA_GATTC_FAIL, W4},
    /* API_READ_MULTI */ {BTA_GATTC_FAIL, W4},
    /* API_REFRESH */ {I, W4},
    /* INT_CONN */ {BTA_GATTC_CONN, CONN},
    /* INT_DISCOVER */ {I, W4},
    /* DISCOVER_CMPL */ {I, W4},
    /* OP_CMPL */ {I, W4},
    /* INT_DISCONN */ {BTA_GATTC_OPEN_FAIL, IDLE},
    /* START_CACHE */ {I, W4},
    /* CI_CACHE_OPEN */ {I, W4},
    /* CI_CACHE_LOAD */ {I, W4},
    /* CI_CACHE_SAVE */ {I, W4}};

// Requests run at once. A close by the client and a lost link share one action, which gets the
// event's message to tell them apart. Either way of starting discovery moves to the discover
// state, where later requests are held back.
static tBTA_GATTC_ST_TBL bta_gattc_st_connected = {
    /* API_OPEN */ {BTA_GATTC_OPEN_ERROR, CONN},
    /* INT_OPEN_FAIL */ {I, CONN},
    /* API_CANCEL_OPEN */ {BTA_GATTC_CANCEL_OPEN_ERROR, CONN},
    /* INT_CANCEL_OPEN_OK */ {I, CONN},
    /* API_READ */ {BTA_GATTC_READ, CONN},
    /* API_WRITE */ {BTA_GATTC_WRITE, CONN},
    /* API_EXEC */ {BTA_GATTC_EXEC, CONN},
    /* API_CFG_MTU */ {BTA_GATTC_CFG_MTU, CONN},
    /* API_CLOSE */ {BTA_GATTC_CLOSE, IDLE},
    /* API_SEARCH */ {BTA_GATTC_SEARCH, CONN},
    /* API_CONFIRM */ {BTA_GATTC_CONFIRM, CONN},
    /* API_READ_MULTI */ {BTA_GATTC_READ_MULTI, CONN},
    /* API_REFRESH */ {I, CONN},
    /* INT_CONN */ {I, CONN},
    /* INT_DISCOVER */ {BTA_GATTC_START_DISCOVER, DISC},
    /* DISCOVER_CMPL */ {I, CONN},
    /* OP_CMPL */ {BTA_GATTC_OP_CMPL, CONN},
    /* INT_DISCONN */ {BTA_GATTC_CLOSE, IDLE},
    /* START_CACHE */ {BTA_GATTC_CACHE_OPEN, DISC},
    /* CI_CACHE_OPEN */ {I, CONN},
    /* CI_CACHE_LOAD */ {I, CONN},
    /* CI_CACHE_SAVE */ {I, CONN}};

// Requests that depend on the cache or the link's free use are queued, one at most, while a
// confirmation still goes out at once. A close does not leave this state by itself; the end of
// discovery leads to connected, and a disconnection to idle.
static tBTA_GATTC_ST_TBL bta_gattc_st_discover = {
    /* API_OPEN */ {BTA_GATTC_OPEN_ERROR, DISC},
    /* INT_OPEN_FAIL */ {I, DISC},
    /* API_CANCEL_OPEN */ {BTA_GATTC_CANCEL_OPEN_ERROR, DISC},
    /* INT_CANCEL_OPEN_OK */ {BTA_GATTC_FAIL, DISC},
    /* API_READ */ {BTA_GATTC_Q_CMD, DISC},
    /* API_WRITE */ {BTA_GATTC_Q_CMD, DISC},
    /* API_EXEC */ {BTA_GATTC_Q_CMD, DISC},
    /* API_CFG_MTU */ {BTA_GATTC_Q_CMD, DISC},
    /* API_CLOSE */ {BTA_GATTC_DISC_CLOSE, DISC},
    /* API_SEARCH */ {BTA_GATTC_Q_CMD, DISC},
    /* API_CONFIRM */ {BTA_GATTC_CONFIRM, DISC},
    /* API_READ_MULTI */ {BTA_GATTC_Q_CMD, DISC},
    /* API_REFRESH */ {I, DISC},
    /* INT_CONN */ {BTA_GATTC_CONN, DISC},
    /* INT_DISCOVER */ {BTA_GATTC_RESTART_DISCOVER, DISC},
    /* DISCOVER_CMPL */ {BTA_GATTC_DISC_CMPL, CONN},
    /* OP_CMPL */ {BTA_GATTC_IGNORE_OP_CMPL, DISC},
    /* INT_DISCONN */ {BTA_GATTC_CLOSE, IDLE},
    /* START_CACHE */ {I, DISC},
    /* CI_CACHE_OPEN */ {BTA_GATTC_CI_OPEN, DISC},
    /* CI_CACHE_LOAD */ {BTA_GATTC_CI_LOAD, DISC},
    /* CI_CACHE_SAVE */ {BTA_GATTC_CI_SAVE, DISC}};

#undef I
#undef IDLE
#undef W4
#undef CONN
#undef DISC

// In the order of the state values 0 to 3, since the block's state is the index.
static tBTA_GATTC_ST_TBL *const bta_gattc_st_tbl[] = {
    &bta_gattc_st_idle, &bta_gattc_st_w4_conn, &bta_gattc_st_connected, &bta_gattc_st_discover};

/* Runs one event on one block. FALSE: the block kept the message as its pending command. */
BOOLEAN bta_gattc_sm_execute(tBTA_GATTC_CLCB *p_clcb, UINT16 event, tBTA_GATTC_DATA *p_data) {
  // The module's byte is cut off: event 0x1D04 gives row 4, API_READ.
  UINT8 row = (UINT8)(event & 0x00FF);
  // Guards both table indexes. Events from 0x16 up have no row, and TRUE tells the caller that the
  // message was not kept.
  if (row >= BTA_GATTC_NUM_SM_EVT || p_clcb->state > BTA_GATTC_DISCOVER_ST) {
    APPL_TRACE_ERROR("bta_gattc_sm_execute: bad event 0x%04x in state %d", event, p_clcb->state);
    return TRUE;
  }
  APPL_TRACE_EVENT("bta_gattc_sm_execute: conn_id=%d state=%d event=0x%04x", p_clcb->bta_conn_id,
                   p_clcb->state, event);
  const UINT8 *p_row = (*bta_gattc_st_tbl[p_clcb->state])[row];
  // The state is set before the action runs, because an action may run a further event on the same
  // block or free it. Setting it afterwards would overwrite what the action left behind.
  p_clcb->state = p_row[BTA_GATTC_NEXT_STATE];
  UINT8 action = p_row[BTA_GATTC_ACTIONS];
  // The state change above holds even when there is nothing to run.
  if (action == BTA_GATTC_IGNORE)
    return TRUE;
  (*bta_gattc_action[action])(p_clcb, p_data);
  // Still valid if the action freed the block: blocks lie in a static array and are zeroed on
  // release, so the flag reads as clear. The flag is taken back here so that the next event on the
  // block does not report its message as kept.
  if (p_clcb->op_flag & BTA_GATTC_OP_PENDING) {
    p_clcb->op_flag &= ~BTA_GATTC_OP_PENDING;
    return FALSE;
  }
  return TRUE;
}

/* The module's handler in the system manager. */
BOOLEAN bta_gattc_hdl_event(BT_HDR *p_msg) {
  tBTA_GATTC_DATA *p_data = (tBTA_GATTC_DATA *)p_msg;
  tBTA_GATTC_CLCB *p_clcb = NULL;
  tBTA_GATTC_RCB *p_clreg;
  APPL_TRACE_DEBUG("bta_gattc_hdl_event: event 0x%04x", p_msg->event);
  switch (p_msg->event) {
    // This and the cases that return at once concern the module, a client or a device for which
    // there may be no connection id yet, so they are served without finding a block.
    case BTA_GATTC_API_DISABLE_EVT:
      bta_gattc_disable();
      return TRUE;
    case BTA_GATTC_API_REG_EVT:
      bta_gattc_register(p_data);
      return TRUE;
    case BTA_GATTC_INT_START_IF_EVT:
      bta_gattc_start_if(p_data);
      return TRUE;
    case BTA_GATTC_API_DEREG_EVT:
      // The result is passed on even if the client is not registered, in which case it is NULL.
      p_clreg = bta_gattc_cl_get_regcb(p_data->api_dereg.client_if);
      bta_gattc_deregister(p_clreg);
      return TRUE;
    case BTA_GATTC_API_OPEN_EVT:
      bta_gattc_process_api_open(p_data);
      return TRUE;
    case BTA_GATTC_API_CANCEL_OPEN_EVT:
      bta_gattc_process_api_open_cancel(p_data);
      return TRUE;
    case BTA_GATTC_API_REFRESH_EVT:
      bta_gattc_process_api_refresh(p_data);
      return TRUE;
    case BTA_GATTC_API_LISTEN_EVT:
      bta_gattc_listen(p_data);
      return TRUE;
    case BTA_GATTC_INT_CONN_EVT:
      // This lookup may create a block, for a client that asked for the device in the background
      // or by listening.
      p_clcb = bta_gattc_find_int_conn_clcb(p_data);
      break;
    case BTA_GATTC_INT_DISCONN_EVT:
      p_clcb = bta_gattc_find_int_disconn_clcb(p_data);
      break;
    default:
      // All other events belong to an existing connection and carry its id in the header.
      p_clcb = bta_gattc_find_clcb_by_conn_id(p_msg->layer_specific);
      break;
  }
  // Also reached in ordinary use, when a device connects that this client did not ask for or when
  // an answer comes in after its block was freed. The message is not kept.
  if (p_clcb == NULL) {
    APPL_TRACE_ERROR("Ignore unknown conn ID: %d", p_msg->layer_specific);
    return TRUE;
  }
  return bta_gattc_sm_execute(p_clcb, p_msg->event, p_data);
}
