/* The file transfer server's state machine: one table per state, indexed by the low byte of
 * the event, naming the action and the next state. The next state is stored before the action
 * runs, so an action may store another. */
#include <string.h>

#include "bta/ft/bta_fts_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// The server's single control block, so one peer's request is worked on at a time. Functions that
// take no p_cb reach it directly.
tBTA_FTS_CB bta_fts_cb;

// Indexes into bta_fts_action, not event numbers: OBX_CLOSE, OBX_ABORT and OBX_PASSWORD are 10, 11
// and 12 here, while their events have the low bytes 12, 10 and 11. The two orders must not be
// mixed.
enum {
  BTA_FTS_API_DISABLE,
  BTA_FTS_API_AUTHRSP,
  BTA_FTS_API_ACCESSRSP,
  BTA_FTS_API_CLOSE,
  BTA_FTS_CI_WRITE,
  BTA_FTS_CI_READ,
  BTA_FTS_CI_OPEN,
  BTA_FTS_CI_DIRENTRY,
  BTA_FTS_OBX_CONNECT,
  BTA_FTS_OBX_DISC,
  BTA_FTS_OBX_CLOSE,
  BTA_FTS_OBX_ABORT,
  BTA_FTS_OBX_PASSWORD,
  BTA_FTS_OBX_PUT,
  BTA_FTS_OBX_GET,
  BTA_FTS_OBX_SETPATH,
  BTA_FTS_CI_RESUME,
  BTA_FTS_OBX_ACTION,
  BTA_FTS_SESSION_REQ,
  BTA_FTS_APPL_TOUT,
  BTA_FTS_CONN_ERR_RSP,
  BTA_FTS_DISC_ERR_RSP,
  BTA_FTS_GASP_ERR_RSP,
  BTA_FTS_CLOSE_COMPLETE,
  BTA_FTS_DISABLE_CMPL,
  BTA_FTS_IGNORE
};

typedef void (*tBTA_FTS_ACTION)(tBTA_FTS_CB *p_cb, tBTA_FTS_DATA *p_data);

// Must stay in the order of the enum above, since a table row holds just the index. The last
// entry, bta_fts_discard_data, stands at BTA_FTS_IGNORE.
static const tBTA_FTS_ACTION bta_fts_action[] = {
    bta_fts_api_disable,   bta_fts_api_authrsp,  bta_fts_api_accessrsp, bta_fts_api_close,
    bta_fts_ci_write,      bta_fts_ci_read,      bta_fts_ci_open,       bta_fts_ci_direntry,
    bta_fts_obx_connect,   bta_fts_obx_disc,     bta_fts_obx_close,     bta_fts_obx_abort,
    bta_fts_obx_password,  bta_fts_obx_put,      bta_fts_obx_get,       bta_fts_obx_setpath,
    bta_fts_ci_resume,     bta_fts_obx_action,   bta_fts_session_req,   bta_fts_appl_tout,
    bta_fts_conn_err_rsp,  bta_fts_disc_err_rsp, bta_fts_gasp_err_rsp,  bta_fts_close_complete,
    bta_fts_disable_cmpl,  bta_fts_discard_data,
};
// Compares counts, 26 functions for the indexes 0 to 25; two functions swapped in the list would
// still pass, so the order has to be checked by eye.
static_assert(sizeof(bta_fts_action) / sizeof(bta_fts_action[0]) == BTA_FTS_IGNORE + 1,
              "one function per action index");

/* Row of a state table: action, next state. */
typedef UINT8 tBTA_FTS_ROW[2];

#define IGN BTA_FTS_IGNORE
/* The rows follow the event order: API_DISABLE, API_AUTHRSP, API_ACCESSRSP, API_CLOSE,
 * CI_WRITE, CI_READ, CI_OPEN, CI_DIRENTRY, OBX_CONN, OBX_DISC, OBX_ABORT, OBX_PASSWORD,
 * OBX_CLOSE, OBX_PUT, OBX_GET, OBX_SETPATH, CI_SESSION, OBX_ACTION, APPL_TOUT, DISC_ERR,
 * GASP_ERR, CLOSE_CMPL, DISABLE_CMPL. */
static const tBTA_FTS_ROW bta_fts_st_idle[BTA_FTS_NUM_SM_EVTS] = {
    {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST},
    {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST},
    {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST},
    {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST},
    {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST},
    {IGN, BTA_FTS_IDLE_ST}, {BTA_FTS_CI_RESUME, BTA_FTS_LISTEN_ST}, {IGN, BTA_FTS_IDLE_ST},
    {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST},
    {IGN, BTA_FTS_IDLE_ST}, {IGN, BTA_FTS_IDLE_ST},
};

// A connect request moves to connected before bta_fts_obx_connect runs. A password request leads
// to the wait for the owner's answer instead. File system answers are ignored here, as no transfer
// can be waiting for one.
static const tBTA_FTS_ROW bta_fts_st_listen[BTA_FTS_NUM_SM_EVTS] = {
    {BTA_FTS_API_DISABLE, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {BTA_FTS_API_CLOSE, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {BTA_FTS_OBX_CONNECT, BTA_FTS_CONN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {BTA_FTS_OBX_PASSWORD, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_LISTEN_ST},
    {BTA_FTS_DISABLE_CMPL, BTA_FTS_IDLE_ST},
};

// The owner's answer returns the server to listening, because the connection event that follows is
// taken by the listening table's row, which leads on to connected. A connection event that comes
// before the answer goes to bta_fts_conn_err_rsp and the wait goes on.
static const tBTA_FTS_ROW bta_fts_st_w4_auth[BTA_FTS_NUM_SM_EVTS] = {
    {BTA_FTS_API_DISABLE, BTA_FTS_W4_AUTH_ST},
    {BTA_FTS_API_AUTHRSP, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {BTA_FTS_API_CLOSE, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {BTA_FTS_CONN_ERR_RSP, BTA_FTS_W4_AUTH_ST},
    {BTA_FTS_OBX_DISC, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {BTA_FTS_OBX_CLOSE, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {BTA_FTS_APPL_TOUT, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {BTA_FTS_DISABLE_CMPL, BTA_FTS_IDLE_ST},
};

// Requests for files and folders are served in this state alone. A connection event here goes to
// bta_fts_session_req rather than bta_fts_obx_connect, as a connection already stands. A
// disconnect, a close from below and a close by the owner all pass through the closing state,
// which gives an outstanding file system call time to answer.
static const tBTA_FTS_ROW bta_fts_st_connected[BTA_FTS_NUM_SM_EVTS] = {
    {BTA_FTS_API_DISABLE, BTA_FTS_CONN_ST},
    {IGN, BTA_FTS_CONN_ST},
    {BTA_FTS_API_ACCESSRSP, BTA_FTS_CONN_ST},
    {BTA_FTS_API_CLOSE, BTA_FTS_CLOSING_ST},
    {BTA_FTS_CI_WRITE, BTA_FTS_CONN_ST},
    {BTA_FTS_CI_READ, BTA_FTS_CONN_ST},
    {BTA_FTS_CI_OPEN, BTA_FTS_CONN_ST},
    {BTA_FTS_CI_DIRENTRY, BTA_FTS_CONN_ST},
    {BTA_FTS_SESSION_REQ, BTA_FTS_CONN_ST},
    {BTA_FTS_OBX_DISC, BTA_FTS_CLOSING_ST},
    {BTA_FTS_OBX_ABORT, BTA_FTS_CONN_ST},
    {IGN, BTA_FTS_W4_AUTH_ST},
    {BTA_FTS_OBX_CLOSE, BTA_FTS_CLOSING_ST},
    {BTA_FTS_OBX_PUT, BTA_FTS_CONN_ST},
    {BTA_FTS_OBX_GET, BTA_FTS_CONN_ST},
    {BTA_FTS_OBX_SETPATH, BTA_FTS_CONN_ST},
    {IGN, BTA_FTS_CONN_ST},
    {BTA_FTS_OBX_ACTION, BTA_FTS_CONN_ST},
    {BTA_FTS_APPL_TOUT, BTA_FTS_LISTEN_ST},
    {IGN, BTA_FTS_CONN_ST},
    {BTA_FTS_GASP_ERR_RSP, BTA_FTS_CONN_ST},
    {IGN, BTA_FTS_CONN_ST},
    {BTA_FTS_DISABLE_CMPL, BTA_FTS_IDLE_ST},
};

// An answer to a write, read, open or directory call ends the closing just as
// BTA_FTS_CLOSE_CMPL_EVT does: each of the five runs bta_fts_close_complete and returns to
// listening. New GET, PUT, SETPATH and ACTION requests are ignored meanwhile. BTA_FTS_DISC_ERR_EVT
// leads back to connected.
static const tBTA_FTS_ROW bta_fts_st_closing[BTA_FTS_NUM_SM_EVTS] = {
    {BTA_FTS_API_DISABLE, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {BTA_FTS_CLOSE_COMPLETE, BTA_FTS_LISTEN_ST},
    {BTA_FTS_CLOSE_COMPLETE, BTA_FTS_LISTEN_ST},
    {BTA_FTS_CLOSE_COMPLETE, BTA_FTS_LISTEN_ST},
    {BTA_FTS_CLOSE_COMPLETE, BTA_FTS_LISTEN_ST},
    {BTA_FTS_SESSION_REQ, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {BTA_FTS_OBX_ABORT, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {BTA_FTS_OBX_CLOSE, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {IGN, BTA_FTS_CLOSING_ST},
    {BTA_FTS_DISC_ERR_RSP, BTA_FTS_CONN_ST},
    {BTA_FTS_GASP_ERR_RSP, BTA_FTS_CLOSING_ST},
    {BTA_FTS_CLOSE_COMPLETE, BTA_FTS_LISTEN_ST},
    {BTA_FTS_DISABLE_CMPL, BTA_FTS_IDLE_ST},
};
#undef IGN

// Indexed by state: BTA_FTS_CONN_ST is 3 and picks the fourth table.
static const tBTA_FTS_ROW *const bta_fts_st_tbl[] = {bta_fts_st_idle, bta_fts_st_listen,
                                                     bta_fts_st_w4_auth, bta_fts_st_connected,
                                                     bta_fts_st_closing};

static const char *bta_fts_evt_code(UINT16 evt) {
  // Follows the event enum, the enable event included, so it holds 24 names against 23 table rows.
  static const char *const names[] = {
      "BTA_FTS_API_DISABLE_EVT",  "BTA_FTS_API_AUTHRSP_EVT",  "BTA_FTS_API_ACCESSRSP_EVT",
      "BTA_FTS_API_CLOSE_EVT",    "BTA_FTS_CI_WRITE_EVT",     "BTA_FTS_CI_READ_EVT",
      "BTA_FTS_CI_OPEN_EVT",      "BTA_FTS_CI_DIRENTRY_EVT",  "BTA_FTS_OBX_CONN_EVT",
      "BTA_FTS_OBX_DISC_EVT",     "BTA_FTS_OBX_ABORT_EVT",    "BTA_FTS_OBX_PASSWORD_EVT",
      "BTA_FTS_OBX_CLOSE_EVT",    "BTA_FTS_OBX_PUT_EVT",      "BTA_FTS_OBX_GET_EVT",
      "BTA_FTS_OBX_SETPATH_EVT",  "BTA_FTS_CI_SESSION_EVT",   "BTA_FTS_OBX_ACTION_EVT",
      "BTA_FTS_APPL_TOUT_EVT",    "BTA_FTS_DISC_ERR_EVT",     "BTA_FTS_GASP_ERR_EVT",
      "BTA_FTS_CLOSE_CMPL_EVT",   "BTA_FTS_DISABLE_CMPL_EVT", "BTA_FTS_API_ENABLE_EVT"};
  // The module byte is dropped: 0x080E becomes 14, BTA_FTS_OBX_GET_EVT. A number past the list
  // gets the fixed text instead of a read beyond the array.
  UINT16 i = (UINT16)(evt & 0x00FF);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "unknown FTS event";
}

/* Idle and busy reports to the power manager while connected. */
static void bta_fts_pm_check(tBTA_FTS_CB *p_cb) {
  // The resumed flag is masked off, so 0x10 alone, with no operation under it, does not count as
  // busy.
  bta_obx_pm_check(BTA_ID_FTS, "FTS", p_cb->state == BTA_FTS_CONN_ST,
                   p_cb->state == BTA_FTS_LISTEN_ST, (p_cb->obx_oper & ~BTA_FTS_OP_RESUMED) != BTA_FTS_OP_NONE,
                   &p_cb->pm_state, p_cb->app_id, p_cb->bd_addr);
}

void bta_fts_sm_execute(tBTA_FTS_CB *p_cb, UINT16 event, tBTA_FTS_DATA *p_data) {
  UINT16 row = (UINT16)(event & 0x00FF);
  // Both indexes are checked before the tables are read. The enable event, low byte 23, would be
  // refused here, as 23 is not below the row count.
  if (row >= BTA_FTS_NUM_SM_EVTS || p_cb->state >= sizeof(bta_fts_st_tbl) / sizeof(void *)) {
    // The message still goes to the discard action, the same one that ignored rows use, so that
    // what it carries is not simply dropped.
    bta_fts_discard_data(p_cb, p_data);
    return;
  }
  const tBTA_FTS_ROW *p_tbl = bta_fts_st_tbl[p_cb->state];
  // Traced before the new state is stored, so the log shows the state in which the event arrived.
  APPL_TRACE_EVENT("FTS Event Handler: State 0x%02x [%d], event [%s]", event, p_cb->state,
                   bta_fts_evt_code(event));
  p_cb->state = p_tbl[row][1];
  bta_fts_action[p_tbl[row][0]](p_cb, p_data);
}

BOOLEAN bta_fts_hdl_event(BT_HDR *p_msg) {
  tBTA_FTS_CB *p_cb = &bta_fts_cb;
  // Enabling is taken before the state machine, whose tables have no row for it.
  if (p_msg->event == BTA_FTS_API_ENABLE_EVT) {
    bta_fts_api_enable(p_cb, (tBTA_FTS_DATA *)p_msg);
    return TRUE;
  }
  bta_fts_sm_execute(p_cb, p_msg->event, (tBTA_FTS_DATA *)p_msg);
  // Runs after the action, so the report rests on the state and operation the action left behind,
  // not on those the event found.
  bta_fts_pm_check(p_cb);
  return TRUE;
}

/* The OBEX server's callback: each event becomes a message to the stack task. */
void bta_fts_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                       BT_HDR *p_pkt) {
  // Stays 0 for a timeout and for an unknown event without a packet.
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT:
    case OBX_SESSION_REQ_EVT:
      event = BTA_FTS_OBX_CONN_EVT;
      break;
    case OBX_SESSION_INFO_EVT:
      // Three OBEX events share this message; obx_event is passed along below, so the action can
      // still tell them apart.
      event = BTA_FTS_OBX_CONN_EVT;
      break;
    case OBX_DISCONNECT_REQ_EVT:
      event = BTA_FTS_OBX_DISC_EVT;
      break;
    case OBX_PUT_REQ_EVT:
      event = BTA_FTS_OBX_PUT_EVT;
      break;
    case OBX_GET_REQ_EVT:
      event = BTA_FTS_OBX_GET_EVT;
      break;
    case OBX_SETPATH_REQ_EVT:
      event = BTA_FTS_OBX_SETPATH_EVT;
      break;
    case OBX_ABORT_REQ_EVT:
      event = BTA_FTS_OBX_ABORT_EVT;
      break;
    case OBX_ACTION_REQ_EVT:
      event = BTA_FTS_OBX_ACTION_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      event = BTA_FTS_OBX_CLOSE_EVT;
      break;
    case OBX_PASSWORD_EVT:
      event = BTA_FTS_OBX_PASSWORD_EVT;
      break;
    case OBX_TIMEOUT_EVT:
      break;
    default:
      // An event not listed above that carries a packet is handled as a disconnect request.
      if (p_pkt != NULL)
        event = BTA_FTS_OBX_DISC_EVT;
      break;
  }
  // The packet travels with the message. The request handlers take it out of the event and then
  // free it or hold it themselves.
  bta_obx_post_evt(event, handle, obx_event, 0, param, p_pkt);
}
