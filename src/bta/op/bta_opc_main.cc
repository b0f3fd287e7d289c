/* The object push client's state machine: one table per state, indexed by the low byte of the
 * event, each row naming up to two actions and the next state. The next state is stored before
 * the actions run, so an action may store another. */
#include <string.h>

#include "bta/op/bta_opc_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// The one control block of the client. bta_opc_hdl_event passes it to the state machine for each
// message, the actions keep the running operation in it, and the power management check reads its
// state afterwards. There is a single block, so there is one connection and one set of paths at a
// time.
tBTA_OPC_CB bta_opc_cb;

// These values are stored in the state tables and index bta_opc_action, so a new action goes at
// the same place in both lists. BTA_OPC_IGNORE stays last: it has no function, and its value is
// the number of those that do.
enum {
  BTA_OPC_START_CLIENT,
  BTA_OPC_STOP_CLIENT,
  BTA_OPC_INIT_PULL,
  BTA_OPC_INIT_PUSH,
  BTA_OPC_INIT_EXCH,
  BTA_OPC_CI_WRITE,
  BTA_OPC_CI_READ,
  BTA_OPC_CI_OPEN,
  BTA_OPC_OBX_CONN_RSP,
  BTA_OPC_CLOSE,
  BTA_OPC_OBX_PUT_RSP,
  BTA_OPC_OBX_GET_RSP,
  BTA_OPC_TRANS_CMPL,
  BTA_OPC_FREE_DB,
  BTA_OPC_IGNORE_OBX,
  BTA_OPC_FIND_SERVICE,
  BTA_OPC_INITIALIZE,
  BTA_OPC_CLOSE_COMPLETE,
  BTA_OPC_SET_DISABLE,
  BTA_OPC_CHK_CLOSE,
  BTA_OPC_DO_PUSH,
  BTA_OPC_DO_PULL,
  BTA_OPC_ENABLE,
  BTA_OPC_IGNORE
};

typedef void (*tBTA_OPC_ACTION)(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);

static const tBTA_OPC_ACTION bta_opc_action[] = {
    bta_opc_start_client, bta_opc_stop_client,    bta_opc_init_pull,   bta_opc_init_push,
    bta_opc_init_exch,    bta_opc_ci_write,       bta_opc_ci_read,     bta_opc_ci_open,
    bta_opc_obx_conn_rsp, bta_opc_close,          bta_opc_obx_put_rsp, bta_opc_obx_get_rsp,
    bta_opc_trans_cmpl,   bta_opc_free_db,        bta_opc_ignore_obx,  bta_opc_find_service,
    bta_opc_initialize,   bta_opc_close_complete, bta_opc_set_disable, bta_opc_chk_close,
    bta_opc_do_push,      bta_opc_do_pull,        bta_opc_enable,
};
// This catches a missing or extra function, 23 being expected, but not two entries that have
// changed places.
static_assert(sizeof(bta_opc_action) / sizeof(bta_opc_action[0]) == BTA_OPC_IGNORE,
              "one function per action index");

/* Row: first action, second action, next state. */
typedef UINT8 tBTA_OPC_ROW[3];

// Short names keep the rows below in columns; they are undefined again after the last table.
#define IGN BTA_OPC_IGNORE
#define DIS BTA_OPC_DISABLED_ST
#define IDL BTA_OPC_IDLE_ST
#define W4C BTA_OPC_W4_CONN_ST
#define CON BTA_OPC_CONN_ST
#define CLS BTA_OPC_CLOSING_ST
/* The rows follow the event order: API_ENABLE, API_DISABLE, API_CLOSE, API_PUSH, API_PULL,
 * API_EXCH, SDP_OK, SDP_FAIL, CI_WRITE, CI_READ, CI_OPEN, OBX_CONN_RSP, OBX_PASSWORD,
 * OBX_CLOSE, OBX_PUT_RSP, OBX_GET_RSP, OBX_CMPL, CLOSE_CMPL, DISABLE_CMPL. */
static const tBTA_OPC_ROW bta_opc_st_disabled[BTA_OPC_NUM_SM_EVTS] = {
    {BTA_OPC_ENABLE, IGN, IDL},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
    {IGN, IGN, DIS},
};

// In idle a push, pull or exchange runs its init action first and the service search second, and
// moves on to wait for the connection. Late OBEX events get bta_opc_ignore_obx instead of an empty
// row, because such a message can carry a packet. A disable has no connection to end here, so it
// goes straight to disabled.
static const tBTA_OPC_ROW bta_opc_st_idle[BTA_OPC_NUM_SM_EVTS] = {
    {IGN, IGN, IDL},
    {BTA_OPC_INITIALIZE, IGN, DIS},
    {IGN, IGN, IDL},
    {BTA_OPC_INIT_PUSH, BTA_OPC_FIND_SERVICE, W4C},
    {BTA_OPC_INIT_PULL, BTA_OPC_FIND_SERVICE, W4C},
    {BTA_OPC_INIT_EXCH, BTA_OPC_FIND_SERVICE, W4C},
    {IGN, IGN, IDL},
    {IGN, IGN, IDL},
    {IGN, IGN, IDL},
    {IGN, IGN, IDL},
    {IGN, IGN, IDL},
    {BTA_OPC_IGNORE_OBX, IGN, IDL},
    {BTA_OPC_IGNORE_OBX, IGN, IDL},
    {BTA_OPC_IGNORE_OBX, IGN, IDL},
    {BTA_OPC_IGNORE_OBX, IGN, IDL},
    {BTA_OPC_IGNORE_OBX, IGN, IDL},
    {IGN, IGN, IDL},
    {IGN, IGN, IDL},
    {IGN, IGN, DIS},
};

// The state covers both the service search and the connection attempt. SDP_OK starts the client
// and stays here; only the connect response leads on to connected. A failed search completes the
// close at once and returns to idle. A second push, pull or exchange arriving meanwhile hits an
// empty row and is dropped.
static const tBTA_OPC_ROW bta_opc_st_w4_conn[BTA_OPC_NUM_SM_EVTS] = {
    {IGN, IGN, W4C},
    {BTA_OPC_SET_DISABLE, BTA_OPC_STOP_CLIENT, CLS},
    {BTA_OPC_STOP_CLIENT, IGN, CLS},
    {IGN, IGN, W4C},
    {IGN, IGN, W4C},
    {IGN, IGN, W4C},
    {BTA_OPC_FREE_DB, BTA_OPC_START_CLIENT, W4C},
    {BTA_OPC_FREE_DB, BTA_OPC_CLOSE_COMPLETE, IDL},
    {IGN, IGN, W4C},
    {IGN, IGN, W4C},
    {IGN, IGN, W4C},
    {BTA_OPC_OBX_CONN_RSP, IGN, CON},
    {BTA_OPC_IGNORE_OBX, BTA_OPC_STOP_CLIENT, W4C},
    {BTA_OPC_IGNORE_OBX, BTA_OPC_CLOSE, CLS},
    {BTA_OPC_IGNORE_OBX, IGN, W4C},
    {BTA_OPC_IGNORE_OBX, IGN, W4C},
    {BTA_OPC_TRANS_CMPL, BTA_OPC_STOP_CLIENT, CLS},
    {BTA_OPC_CLOSE_COMPLETE, IGN, IDL},
    {IGN, IGN, DIS},
};

// An operation that arrives on an open connection skips the service search: its init action is
// followed directly by the transfer. An exchange starts with its push half. When a transfer
// completes, bta_opc_chk_close runs second, with the connected state already stored.
static const tBTA_OPC_ROW bta_opc_st_connected[BTA_OPC_NUM_SM_EVTS] = {
    {IGN, IGN, CON},
    {BTA_OPC_SET_DISABLE, BTA_OPC_STOP_CLIENT, CLS},
    {BTA_OPC_STOP_CLIENT, IGN, CLS},
    {BTA_OPC_INIT_PUSH, BTA_OPC_DO_PUSH, CON},
    {BTA_OPC_INIT_PULL, BTA_OPC_DO_PULL, CON},
    {BTA_OPC_INIT_EXCH, BTA_OPC_DO_PUSH, CON},
    {IGN, IGN, CON},
    {IGN, IGN, CON},
    {BTA_OPC_CI_WRITE, IGN, CON},
    {BTA_OPC_CI_READ, IGN, CON},
    {BTA_OPC_CI_OPEN, IGN, CON},
    {BTA_OPC_IGNORE_OBX, IGN, CON},
    {BTA_OPC_IGNORE_OBX, BTA_OPC_STOP_CLIENT, CLS},
    {BTA_OPC_IGNORE_OBX, BTA_OPC_CLOSE, CLS},
    {BTA_OPC_OBX_PUT_RSP, IGN, CON},
    {BTA_OPC_OBX_GET_RSP, IGN, CON},
    {BTA_OPC_TRANS_CMPL, BTA_OPC_CHK_CLOSE, CON},
    {IGN, IGN, CON},
    {IGN, IGN, DIS},
};

// Closing waits for whatever is still outstanding. A search result, good or bad, frees the
// database and then closes, a call-out answer completes the close, and a connect response that
// comes too late stops the client again. A disable is only noted here, as the close is already
// under way.
static const tBTA_OPC_ROW bta_opc_st_closing[BTA_OPC_NUM_SM_EVTS] = {
    {IGN, IGN, CLS},
    {BTA_OPC_SET_DISABLE, IGN, CLS},
    {IGN, IGN, CLS},
    {IGN, IGN, CLS},
    {IGN, IGN, CLS},
    {IGN, IGN, CLS},
    {BTA_OPC_FREE_DB, BTA_OPC_CLOSE, CLS},
    {BTA_OPC_FREE_DB, BTA_OPC_CLOSE, CLS},
    {BTA_OPC_CLOSE_COMPLETE, IGN, IDL},
    {BTA_OPC_CLOSE_COMPLETE, IGN, IDL},
    {BTA_OPC_CLOSE_COMPLETE, IGN, IDL},
    {BTA_OPC_IGNORE_OBX, BTA_OPC_STOP_CLIENT, CLS},
    {BTA_OPC_IGNORE_OBX, IGN, CLS},
    {BTA_OPC_IGNORE_OBX, BTA_OPC_CLOSE, CLS},
    {BTA_OPC_IGNORE_OBX, IGN, CLS},
    {BTA_OPC_IGNORE_OBX, IGN, CLS},
    {IGN, IGN, CLS},
    {BTA_OPC_CLOSE_COMPLETE, IGN, IDL},
    {IGN, IGN, DIS},
};
#undef IGN
#undef DIS
#undef IDL
#undef W4C
#undef CON
#undef CLS

// Indexed by the state value, so the order has to be that of the state defines, from disabled (0)
// to closing (4).
static const tBTA_OPC_ROW *const bta_opc_st_tbl[] = {bta_opc_st_disabled, bta_opc_st_idle,
                                                     bta_opc_st_w4_conn, bta_opc_st_connected,
                                                     bta_opc_st_closing};

static const char *bta_opc_evt_code(UINT16 evt) {
  // Trace texts in event order; a new event needs its name at the same place as its row in the
  // tables.
  static const char *const names[] = {
      "BTA_OPC_API_ENABLE_EVT",   "BTA_OPC_API_DISABLE_EVT", "BTA_OPC_API_CLOSE_EVT",
      "BTA_OPC_API_PUSH_EVT",     "BTA_OPC_API_PULL_EVT",    "BTA_OPC_API_EXCH_EVT",
      "BTA_OPC_SDP_OK_EVT",       "BTA_OPC_SDP_FAIL_EVT",    "BTA_OPC_CI_WRITE_EVT",
      "BTA_OPC_CI_READ_EVT",      "BTA_OPC_CI_OPEN_EVT",     "BTA_OPC_OBX_CONN_RSP_EVT",
      "BTA_OPC_OBX_PASSWORD_EVT", "BTA_OPC_OBX_CLOSE_EVT",   "BTA_OPC_OBX_PUT_RSP_EVT",
      "BTA_OPC_OBX_GET_RSP_EVT",  "BTA_OPC_OBX_CMPL_EVT",    "BTA_OPC_CLOSE_CMPL_EVT",
      "BTA_OPC_DISABLE_CMPL_EVT"};
  // The high byte is the module, so with module 6 the event 0x0603 gives index 3, the push
  // request.
  UINT16 i = (UINT16)(evt & 0x00FF);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "unknown OPC event";
}

static void bta_opc_pm_check(tBTA_OPC_CB *p_cb) {
  // Waiting for a connection and closing count as neither connected nor idle. The last state
  // reported is kept in pm_state, which is passed by address.
  bta_obx_pm_check(BTA_ID_OPC, "OPC", p_cb->state == BTA_OPC_CONN_ST,
                   p_cb->state == BTA_OPC_IDLE_ST, p_cb->obx_oper != BTA_OP_OPER_NONE,
                   &p_cb->pm_state, p_cb->app_id, p_cb->bd_addr);
}

void bta_opc_sm_execute(tBTA_OPC_CB *p_cb, UINT16 event, tBTA_OPC_DATA *p_data) {
  UINT16 row = (UINT16)(event & 0x00FF);
  // Both indexes are checked before a table is read, since the event comes from a message and the
  // state from memory that actions write.
  if (row >= BTA_OPC_NUM_SM_EVTS || p_cb->state >= sizeof(bta_opc_st_tbl) / sizeof(void *)) {
    // The low bytes of these two events are 14 and 15, well inside the 19 rows, so they get here
    // only when the state is out of range. The packet they may carry is still handed to the
    // ignoring action.
    if (p_data != NULL && (event == BTA_OPC_OBX_PUT_RSP_EVT || event == BTA_OPC_OBX_GET_RSP_EVT))
      bta_opc_ignore_obx(p_cb, p_data);
    return;
  }
  const tBTA_OPC_ROW *p_tbl = bta_opc_st_tbl[p_cb->state];
  APPL_TRACE_EVENT("OPC Event Handler: State 0x%02x, event [%s]", p_cb->state,
                   bta_opc_evt_code(event));
  // Both actions are read before either runs. If the first one changes the state, the second is
  // still the one named in the row the event was found in.
  UINT8 a1 = p_tbl[row][0], a2 = p_tbl[row][1];
  p_cb->state = p_tbl[row][2];
  if (a1 != BTA_OPC_IGNORE)
    bta_opc_action[a1](p_cb, p_data);
  if (a2 != BTA_OPC_IGNORE)
    bta_opc_action[a2](p_cb, p_data);
}

BOOLEAN bta_opc_hdl_event(BT_HDR *p_msg) {
  tBTA_OPC_CB *p_cb = &bta_opc_cb;
  // Only an enable in the disabled state clears the block. In the other states the enable row is
  // empty, so a repeated enable leaves a running operation and its buffers untouched.
  if (p_msg->event == BTA_OPC_API_ENABLE_EVT && p_cb->state == BTA_OPC_DISABLED_ST) {
    /* Every enable starts from a cleared block. */
    memset(p_cb, 0, sizeof(tBTA_OPC_CB));
  }
  // Each message starts with a BT_HDR, which is what lets the union stand for all of them; the
  // event decides which member is valid.
  bta_opc_sm_execute(p_cb, p_msg->event, (tBTA_OPC_DATA *)p_msg);
  // Checked after the actions, so that it sees the state and the operation they left behind.
  bta_opc_pm_check(p_cb);
  return TRUE;
}

/* The OBEX client's callback: each event becomes a message to the stack task. */
void bta_opc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                       tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  // Zero stands for an event the state machine has no message for.
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_CONNECT_RSP_EVT:
      // A refused connection posts no connect response: event stays 0, and the state machine does
      // not move to connected.
      if (rsp_code == OBX_RSP_OK)
        event = BTA_OPC_OBX_CONN_RSP_EVT;
      else
        APPL_TRACE_WARNING("OPC_CBACK: Bad connect response 0x%02x", rsp_code);
      break;
    case OBX_PUT_RSP_EVT:
      event = BTA_OPC_OBX_PUT_RSP_EVT;
      break;
    case OBX_GET_RSP_EVT:
      event = BTA_OPC_OBX_GET_RSP_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      event = BTA_OPC_OBX_CLOSE_EVT;
      break;
    case OBX_PASSWORD_EVT:
      event = BTA_OPC_OBX_PASSWORD_EVT;
      break;
    default:
      break;
  }
  // Called for event 0 as well, so the packet is handed over in that case too.
  bta_obx_post_evt(event, handle, obx_event, rsp_code, param, p_pkt);
}
