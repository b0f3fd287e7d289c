/* The file transfer client's state machine: per state the events it takes, with up to two
 * actions and the next state; an event a state does not list changes nothing (a packet it
 * carries is freed). The next state is stored before the actions run, so an action may store
 * another. */
#include <string.h>

#include "bta/ft/bta_ftc_int.h"
#include "include/bt_trace.h"

// The one control block, so the client handles one connection at a time; bta_ftc_hdl_event and the
// imaging callback bta_ftc_bic_cback both work on it directly. Static storage starts it zeroed,
// which means BTA_FTC_IDLE_ST with is_enabled FALSE, so messages other than an enable are dropped
// until one has been handled.
tBTA_FTC_CB bta_ftc_cb;

// Indexes into bta_ftc_action, kept in the same order as that table. A new action goes at the same
// position in both lists, ahead of BTA_FTC_IGNORE. That last value does two jobs: it is the number
// of actions (40 here) and the mark for an empty action slot in a row, so it must not be used as
// an index.
enum {
  BTA_FTC_INIT_OPEN,
  BTA_FTC_START_CLIENT,
  BTA_FTC_STOP_CLIENT,
  BTA_FTC_INIT_GETFILE,
  BTA_FTC_INIT_PUTFILE,
  BTA_FTC_LISTDIR,
  BTA_FTC_CHDIR,
  BTA_FTC_MKDIR,
  BTA_FTC_REMOVE,
  BTA_FTC_SEND_AUTHRSP,
  BTA_FTC_CI_WRITE,
  BTA_FTC_CI_READ,
  BTA_FTC_CI_OPEN,
  BTA_FTC_CI_RESUME,
  BTA_FTC_OBX_SESS_RSP,
  BTA_FTC_OBX_GET_SRM_RSP,
  BTA_FTC_CI_WRITE_SRM,
  BTA_FTC_SUSPENDED,
  BTA_FTC_OBX_CONN_RSP,
  BTA_FTC_CLOSE,
  BTA_FTC_OPEN_FAIL,
  BTA_FTC_OBX_ABORT_RSP,
  BTA_FTC_OBX_PASSWORD,
  BTA_FTC_OBX_TIMEOUT,
  BTA_FTC_OBX_PUT_RSP,
  BTA_FTC_OBX_GET_RSP,
  BTA_FTC_OBX_SETPATH_RSP,
  BTA_FTC_TRANS_CMPL,
  BTA_FTC_FREE_DB,
  BTA_FTC_IGNORE_OBX,
  BTA_FTC_FIND_SERVICE,
  BTA_FTC_INITIALIZE,
  BTA_FTC_CLOSE_COMPLETE,
  BTA_FTC_BIC_PUT,
  BTA_FTC_BIC_ABORT,
  BTA_FTC_SET_DISABLE,
  BTA_FTC_ABORT,
  BTA_FTC_API_ACTION,
  BTA_FTC_OBX_ACTION_RSP,
  BTA_FTC_RSP_TIMEOUT,
  BTA_FTC_IGNORE
};

typedef void (*tBTA_FTC_ACTION)(tBTA_FTC_CB *p_cb, tBTA_FTC_DATA *p_data);

static const tBTA_FTC_ACTION bta_ftc_action[] = {
    bta_ftc_init_open,       bta_ftc_start_client,   bta_ftc_stop_client,
    bta_ftc_init_getfile,    bta_ftc_init_putfile,   bta_ftc_listdir,
    bta_ftc_chdir,           bta_ftc_mkdir,          bta_ftc_remove,
    bta_ftc_send_authrsp,    bta_ftc_ci_write,       bta_ftc_ci_read,
    bta_ftc_ci_open,         bta_ftc_ci_resume,      bta_ftc_obx_sess_rsp,
    bta_ftc_obx_get_srm_rsp, bta_ftc_ci_write_srm,   bta_ftc_suspended,
    bta_ftc_obx_conn_rsp,    bta_ftc_close,          bta_ftc_open_fail,
    bta_ftc_obx_abort_rsp,   bta_ftc_obx_password,   bta_ftc_obx_timeout,
    bta_ftc_obx_put_rsp,     bta_ftc_obx_get_rsp,    bta_ftc_obx_setpath_rsp,
    bta_ftc_trans_cmpl,      bta_ftc_free_db,        bta_ftc_ignore_obx,
    bta_ftc_find_service,    bta_ftc_initialize,     bta_ftc_close_complete,
    bta_ftc_bic_put,         bta_ftc_bic_abort,      bta_ftc_set_disable,
    bta_ftc_abort,           bta_ftc_api_action,     bta_ftc_obx_action_rsp,
    bta_ftc_rsp_timeout,
};
// Catches an entry added to one list and not the other. It compares counts alone: two functions
// swapped in the table still compile and would run for each other's events.
static_assert(sizeof(bta_ftc_action) / sizeof(bta_ftc_action[0]) == BTA_FTC_IGNORE,
              "one function per action index");

/* A row: the event's low byte, two actions, the next state. */
typedef struct {
  // One byte per field keeps the tables small. The event is stored without its module id, and next
  // must be given even when the state stays the same, because it is stored on every match.
  UINT8 event, act1, act2, next;
} tBTA_FTC_ROW;

// Strips the module id from the message code: BTA_FTC_API_OPEN_EVT is (BTA_ID_FTC << 8) + 1, so
// E(API_OPEN) is 1. The state machine masks the incoming event the same way before comparing.
#define E(x) ((UINT8)(BTA_FTC_##x##_EVT & 0xFF))
#define N BTA_FTC_IGNORE

// An open is the one event that leaves idle. OBEX events that arrive after a connection has ended
// are listed so that they go to the ignore action. A close completion is not listed, so a second
// one arriving here has no effect.
static const tBTA_FTC_ROW bta_ftc_st_idle[] = {
    {E(API_DISABLE), BTA_FTC_SET_DISABLE, BTA_FTC_INITIALIZE, BTA_FTC_IDLE_ST},
    {E(API_OPEN), BTA_FTC_INIT_OPEN, BTA_FTC_FIND_SERVICE, BTA_FTC_W4_CONN_ST},
    {E(OBX_ACTION_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_IDLE_ST},
    {E(OBX_CONN_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_IDLE_ST},
    {E(OBX_ABORT_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_IDLE_ST},
    {E(OBX_TOUT), BTA_FTC_IGNORE_OBX, N, BTA_FTC_IDLE_ST},
    {E(OBX_PASSWORD), BTA_FTC_IGNORE_OBX, N, BTA_FTC_IDLE_ST},
    {E(OBX_CLOSE), BTA_FTC_IGNORE_OBX, N, BTA_FTC_IDLE_ST},
    {E(OBX_PUT_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_IDLE_ST},
    {E(OBX_GET_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_IDLE_ST},
    {E(OBX_SETPATH_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_IDLE_ST},
};

// Covers discovery, the OBEX connect and the whole life of an imaging connection, which is why
// put, abort and authentication answers are taken here while get and list are not. SDP_NEXT runs
// FIND_SERVICE again without leaving the state. CLOSE_CMPL leads straight to idle:
// bta_ftc_bi_close_cmpl raises it when an imaging open fails or its connection ends, with no pass
// through closing.
static const tBTA_FTC_ROW bta_ftc_st_w4_conn[] = {
    {E(API_DISABLE), BTA_FTC_SET_DISABLE, BTA_FTC_STOP_CLIENT, BTA_FTC_CLOSING_ST},
    {E(API_CLOSE), BTA_FTC_STOP_CLIENT, N, BTA_FTC_CLOSING_ST},
    {E(API_PUTFILE), BTA_FTC_BIC_PUT, N, BTA_FTC_W4_CONN_ST},
    {E(API_AUTHRSP), BTA_FTC_SEND_AUTHRSP, N, BTA_FTC_W4_CONN_ST},
    {E(API_ABORT), BTA_FTC_BIC_ABORT, N, BTA_FTC_W4_CONN_ST},
    {E(CI_SESSION), BTA_FTC_CI_RESUME, N, BTA_FTC_W4_CONN_ST},
    {E(SDP_OK), BTA_FTC_FREE_DB, BTA_FTC_START_CLIENT, BTA_FTC_W4_CONN_ST},
    {E(SDP_FAIL), BTA_FTC_FREE_DB, BTA_FTC_CLOSE, BTA_FTC_CLOSING_ST},
    {E(SDP_NEXT), BTA_FTC_FREE_DB, BTA_FTC_FIND_SERVICE, BTA_FTC_W4_CONN_ST},
    {E(OBX_CONN_RSP), BTA_FTC_OBX_CONN_RSP, N, BTA_FTC_CONN_ST},
    {E(OBX_TOUT), BTA_FTC_OBX_TIMEOUT, N, BTA_FTC_W4_CONN_ST},
    {E(OBX_PASSWORD), BTA_FTC_OBX_PASSWORD, N, BTA_FTC_W4_CONN_ST},
    {E(OBX_CLOSE), BTA_FTC_OPEN_FAIL, N, BTA_FTC_CLOSING_ST},
    {E(OBX_ACTION_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_W4_CONN_ST},
    {E(OBX_ABORT_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_W4_CONN_ST},
    {E(OBX_PUT_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_W4_CONN_ST},
    {E(OBX_GET_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_W4_CONN_ST},
    {E(OBX_SETPATH_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_W4_CONN_ST},
    {E(CLOSE_CMPL), BTA_FTC_CLOSE_COMPLETE, N, BTA_FTC_IDLE_ST},
    {E(DISABLE_CMPL), N, N, BTA_FTC_IDLE_ST},
    {E(RSP_TOUT), N, N, BTA_FTC_IDLE_ST},
};

// The state for file operations over OBEX. OBX_CONN_RSP here does not answer a connect:
// bta_ftc_obx_cback folds session events into the same message, so it goes to BTA_FTC_SUSPENDED.
// On disable, SET_DISABLE runs ahead of STOP_CLIENT, so a close that completes inside the stop
// still comes after it.
static const tBTA_FTC_ROW bta_ftc_st_connected[] = {
    {E(API_DISABLE), BTA_FTC_SET_DISABLE, BTA_FTC_STOP_CLIENT, BTA_FTC_CLOSING_ST},
    {E(API_CLOSE), BTA_FTC_STOP_CLIENT, N, BTA_FTC_CLOSING_ST},
    {E(API_PUTFILE), BTA_FTC_INIT_PUTFILE, N, BTA_FTC_CONN_ST},
    {E(API_GETFILE), BTA_FTC_INIT_GETFILE, N, BTA_FTC_CONN_ST},
    {E(API_LISTDIR), BTA_FTC_LISTDIR, N, BTA_FTC_CONN_ST},
    {E(API_CHDIR), BTA_FTC_CHDIR, N, BTA_FTC_CONN_ST},
    {E(API_MKDIR), BTA_FTC_MKDIR, N, BTA_FTC_CONN_ST},
    {E(API_REMOVE), BTA_FTC_REMOVE, N, BTA_FTC_CONN_ST},
    {E(API_AUTHRSP), BTA_FTC_SEND_AUTHRSP, N, BTA_FTC_CONN_ST},
    {E(API_ABORT), BTA_FTC_ABORT, N, BTA_FTC_CONN_ST},
    {E(API_ACTION), BTA_FTC_API_ACTION, N, BTA_FTC_CONN_ST},
    {E(OBX_ACTION_RSP), BTA_FTC_OBX_ACTION_RSP, N, BTA_FTC_CONN_ST},
    {E(CI_WRITE), BTA_FTC_CI_WRITE, N, BTA_FTC_CONN_ST},
    {E(CI_READ), BTA_FTC_CI_READ, N, BTA_FTC_CONN_ST},
    {E(CI_OPEN), BTA_FTC_CI_OPEN, N, BTA_FTC_CONN_ST},
    {E(OBX_CONN_RSP), BTA_FTC_SUSPENDED, N, BTA_FTC_CONN_ST},
    {E(OBX_ABORT_RSP), BTA_FTC_OBX_ABORT_RSP, N, BTA_FTC_CONN_ST},
    {E(OBX_TOUT), BTA_FTC_OBX_TIMEOUT, N, BTA_FTC_CONN_ST},
    {E(OBX_PASSWORD), BTA_FTC_OBX_PASSWORD, N, BTA_FTC_CONN_ST},
    {E(OBX_CLOSE), BTA_FTC_CLOSE, N, BTA_FTC_CLOSING_ST},
    {E(OBX_PUT_RSP), BTA_FTC_OBX_PUT_RSP, N, BTA_FTC_CONN_ST},
    {E(OBX_GET_RSP), BTA_FTC_OBX_GET_RSP, N, BTA_FTC_CONN_ST},
    {E(OBX_SETPATH_RSP), BTA_FTC_OBX_SETPATH_RSP, N, BTA_FTC_CONN_ST},
    {E(OBX_CMPL), BTA_FTC_TRANS_CMPL, N, BTA_FTC_CONN_ST},
    {E(DISABLE_CMPL), N, N, BTA_FTC_IDLE_ST},
    {E(RSP_TOUT), BTA_FTC_RSP_TIMEOUT, N, BTA_FTC_CONN_ST},
};

// Of the user's requests, this state takes just disable and close; a new put, get or listing
// changes nothing. File events and responses still in flight are handled, with writes and get
// responses sent to their own SRM actions. The session response moves on to closing, and so does
// the response timer if it runs out first.
static const tBTA_FTC_ROW bta_ftc_st_suspending[] = {
    {E(API_DISABLE), BTA_FTC_SET_DISABLE, BTA_FTC_STOP_CLIENT, BTA_FTC_CLOSING_ST},
    {E(API_CLOSE), BTA_FTC_STOP_CLIENT, N, BTA_FTC_CLOSING_ST},
    {E(CI_WRITE), BTA_FTC_CI_WRITE_SRM, N, BTA_FTC_SUSPENDING_ST},
    {E(CI_READ), BTA_FTC_CI_READ, N, BTA_FTC_SUSPENDING_ST},
    {E(CI_OPEN), BTA_FTC_CI_OPEN, N, BTA_FTC_SUSPENDING_ST},
    {E(OBX_CONN_RSP), BTA_FTC_OBX_SESS_RSP, N, BTA_FTC_CLOSING_ST},
    {E(OBX_ABORT_RSP), BTA_FTC_OBX_ABORT_RSP, N, BTA_FTC_SUSPENDING_ST},
    {E(OBX_TOUT), BTA_FTC_OBX_TIMEOUT, N, BTA_FTC_SUSPENDING_ST},
    {E(OBX_PASSWORD), BTA_FTC_IGNORE_OBX, N, BTA_FTC_SUSPENDING_ST},
    {E(OBX_SETPATH_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_SUSPENDING_ST},
    {E(OBX_CLOSE), BTA_FTC_CLOSE, N, BTA_FTC_CLOSING_ST},
    {E(OBX_PUT_RSP), BTA_FTC_OBX_PUT_RSP, N, BTA_FTC_SUSPENDING_ST},
    {E(OBX_GET_RSP), BTA_FTC_OBX_GET_SRM_RSP, N, BTA_FTC_SUSPENDING_ST},
    {E(DISABLE_CMPL), N, N, BTA_FTC_IDLE_ST},
    {E(RSP_TOUT), BTA_FTC_RSP_TIMEOUT, N, BTA_FTC_CLOSING_ST},
};

// Waits for whatever was outstanding when the close began. A pending file event (CI_WRITE, CI_READ
// or CI_OPEN) completes the close, as does CLOSE_CMPL, and the response timer does so if neither
// comes. Each discovery result, even a successful one, frees the database and closes instead of
// connecting. An open is not listed, so one requested before idle is reached is not acted on.
static const tBTA_FTC_ROW bta_ftc_st_closing[] = {
    {E(API_DISABLE), BTA_FTC_SET_DISABLE, N, BTA_FTC_CLOSING_ST},
    {E(OBX_ACTION_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_CLOSING_ST},
    {E(OBX_CONN_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_CLOSING_ST},
    {E(OBX_PASSWORD), BTA_FTC_IGNORE_OBX, N, BTA_FTC_CLOSING_ST},
    {E(OBX_PUT_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_CLOSING_ST},
    {E(OBX_GET_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_CLOSING_ST},
    {E(OBX_SETPATH_RSP), BTA_FTC_IGNORE_OBX, N, BTA_FTC_CLOSING_ST},
    {E(SDP_OK), BTA_FTC_FREE_DB, BTA_FTC_CLOSE, BTA_FTC_CLOSING_ST},
    {E(SDP_FAIL), BTA_FTC_FREE_DB, BTA_FTC_CLOSE, BTA_FTC_CLOSING_ST},
    {E(SDP_NEXT), BTA_FTC_FREE_DB, BTA_FTC_CLOSE, BTA_FTC_CLOSING_ST},
    {E(CI_WRITE), BTA_FTC_CLOSE_COMPLETE, N, BTA_FTC_IDLE_ST},
    {E(CI_READ), BTA_FTC_CLOSE_COMPLETE, N, BTA_FTC_IDLE_ST},
    {E(CI_OPEN), BTA_FTC_CLOSE_COMPLETE, N, BTA_FTC_IDLE_ST},
    {E(OBX_ABORT_RSP), BTA_FTC_OBX_ABORT_RSP, N, BTA_FTC_CLOSING_ST},
    {E(OBX_TOUT), BTA_FTC_OBX_TIMEOUT, N, BTA_FTC_CLOSING_ST},
    {E(OBX_CLOSE), BTA_FTC_CLOSE, N, BTA_FTC_CLOSING_ST},
    {E(CLOSE_CMPL), BTA_FTC_CLOSE_COMPLETE, N, BTA_FTC_IDLE_ST},
    {E(DISABLE_CMPL), N, N, BTA_FTC_IDLE_ST},
    {E(RSP_TOUT), BTA_FTC_RSP_TIMEOUT, BTA_FTC_CLOSE_COMPLETE, BTA_FTC_IDLE_ST},
};
#undef E
#undef N

typedef struct {
  const tBTA_FTC_ROW *rows;
  // Rows in the table, held in a byte, so a state can list at most 255 events; the longest table,
  // connected, has 26.
  UINT8 num;
} tBTA_FTC_ST_TBL;

#define ROWS(t) {t, (UINT8)(sizeof(t) / sizeof(t[0]))}
// Indexed by p_cb->state, so the order must follow the state numbers: idle 0, waiting for the
// connection 1, connected 2, suspending 3, closing 4. No compile-time check guards this order.
static const tBTA_FTC_ST_TBL bta_ftc_st_tbl[] = {ROWS(bta_ftc_st_idle), ROWS(bta_ftc_st_w4_conn),
                                                 ROWS(bta_ftc_st_connected),
                                                 ROWS(bta_ftc_st_suspending),
                                                 ROWS(bta_ftc_st_closing)};
#undef ROWS

// Names for the trace line, looked up by the event's low byte. The order must follow the message
// enum in bta_ftc_int.h: low byte 20 gives "OBX_CONN_RSP". A message inserted there needs its name
// at the same place here, or the later names shift. Values past the end get a fixed text.
static const char *bta_ftc_evt_code(UINT16 evt) {
  static const char *const names[] = {
      "API_DISABLE", "API_OPEN",      "API_CLOSE",      "API_PUTFILE",    "API_GETFILE",
      "API_LISTDIR", "API_CHDIR",     "API_MKDIR",      "API_REMOVE",     "API_AUTHRSP",
      "API_ABORT",   "API_ACTION",    "OBX_ACTION_RSP", "CI_SESSION",     "SDP_OK",
      "SDP_FAIL",    "SDP_NEXT",      "CI_WRITE",       "CI_READ",        "CI_OPEN",
      "OBX_CONN_RSP", "OBX_ABORT_RSP", "OBX_TOUT",      "OBX_PASSWORD",   "OBX_CLOSE",
      "OBX_PUT_RSP", "OBX_GET_RSP",   "OBX_SETPATH_RSP", "OBX_CMPL",      "CLOSE_CMPL",
      "DISABLE_CMPL", "RSP_TOUT",     "API_ENABLE"};
  UINT16 i = (UINT16)(evt & 0x00FF);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "unknown FTC event";
}

// Tells which messages have the OBEX layout, and so a packet pointer to release when the message
// is dropped. The range test relies on the enum keeping OBX_CONN_RSP to OBX_SETPATH_RSP (low bytes
// 20 to 27) together; OBX_ACTION_RSP sits apart at 12 and is tested by itself.
static BOOLEAN bta_ftc_is_obx_evt(UINT16 event) {
  return event == BTA_FTC_OBX_ACTION_RSP_EVT ||
         (event >= BTA_FTC_OBX_CONN_RSP_EVT && event <= BTA_FTC_OBX_SETPATH_RSP_EVT);
}

// Runs on the caller's stack and can be entered again from an action. If an action reaches
// bta_ftc_bic_deregister while closing is stored, bta_ftc_bi_end raises CLOSE_CMPL through this
// function, which stores idle. The outer call does not write the state again, so idle stands when
// it returns.
void bta_ftc_sm_execute(tBTA_FTC_CB *p_cb, UINT16 event, tBTA_FTC_DATA *p_data) {
  if (p_cb->state >= sizeof(bta_ftc_st_tbl) / sizeof(bta_ftc_st_tbl[0]))
    return;
  const tBTA_FTC_ST_TBL &tbl = bta_ftc_st_tbl[p_cb->state];
  UINT8 low = (UINT8)(event & 0xFF);
  APPL_TRACE_EVENT("FTC Event Handler: State %d, event [%s]", p_cb->state,
                   bta_ftc_evt_code(event));
  for (UINT8 i = 0; i < tbl.num; i++) {
    const tBTA_FTC_ROW &row = tbl.rows[i];
    if (row.event != low)
      continue;
    p_cb->state = row.next;
    if (row.act1 != BTA_FTC_IGNORE)
      bta_ftc_action[row.act1](p_cb, p_data);
    // row refers to the constant table, so this is still the second action of the matched row even
    // if the first one changed the state.
    if (row.act2 != BTA_FTC_IGNORE)
      bta_ftc_action[row.act2](p_cb, p_data);
    return;
  }
  /* not taken in this state: a received packet it carries is let go */
  if (bta_ftc_is_obx_evt(event) && p_data != NULL)
    goep_free_pkt(&p_data->obx_evt.p_pkt);
}

/* Idle and busy reports to the power manager while connected. */
static void bta_ftc_pm_check(tBTA_FTC_CB *p_cb) {
  // The first two flags are both FALSE while connecting, suspending or closing. An imaging
  // connection stays in W4_CONN, so it is reported here as neither connected nor idle, and
  // obx_oper supplies the busy flag.
  bta_obx_pm_check(BTA_ID_FTC, "FTC", p_cb->state == BTA_FTC_CONN_ST,
                   p_cb->state == BTA_FTC_IDLE_ST, p_cb->obx_oper != BTA_FTC_OP_NONE,
                   &p_cb->pm_state, p_cb->app_id, p_cb->bd_addr);
}

BOOLEAN bta_ftc_hdl_event(BT_HDR *p_msg) {
  tBTA_FTC_CB *p_cb = &bta_ftc_cb;
  // Tested ahead of is_enabled, since an enable has to get through while the module is down. It
  // has no row in the state tables.
  if (p_msg->event == BTA_FTC_API_ENABLE_EVT) {
    bta_ftc_api_enable(p_cb, (tBTA_FTC_DATA *)p_msg);
    return TRUE;
  }
  // With the module down no action may run, but a received packet is a buffer apart from the
  // message and still has to be released.
  if (!p_cb->is_enabled) {
    if (bta_ftc_is_obx_evt(p_msg->event))
      goep_free_pkt(&((tBTA_FTC_DATA *)p_msg)->obx_evt.p_pkt);
    return TRUE;
  }
  bta_ftc_sm_execute(p_cb, p_msg->event, (tBTA_FTC_DATA *)p_msg);
  // Comes after the state machine so that the report reflects the state and operation the event
  // left behind.
  bta_ftc_pm_check(p_cb);
  // True once this very event has finished the disable; the enable that had to wait is then
  // replayed from the callback and application id saved for it.
  if (!p_cb->is_enabled && p_cb->reenable) {
    /* an enable that came while the module went down */
    tBTA_FTC_DATA en;
    memset(&en, 0, sizeof(en));
    en.api_enable.hdr.event = BTA_FTC_API_ENABLE_EVT;
    en.api_enable.p_cback = p_cb->p_reenable_cback;
    en.api_enable.app_id = p_cb->reenable_app_id;
    // Cleared before the call, so the request runs once and one recorded during the call would not
    // be wiped.
    p_cb->reenable = FALSE;
    bta_ftc_api_enable(p_cb, &en);
  }
  return TRUE;
}

/* The OBEX client's callback: each event becomes a message to the stack task. */
void bta_ftc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                       tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  // Zero stands for no message of this client, whose codes start at BTA_ID_FTC << 8. It remains
  // for unknown events and for a refused connect.
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_SESSION_INFO_EVT:
      [[fallthrough]];
    case OBX_CONNECT_RSP_EVT:
    case OBX_SESSION_RSP_EVT:
      // The three events share one message, and the state it arrives in decides its meaning:
      // connect answer in W4_CONN, BTA_FTC_SUSPENDED in connected, session answer in suspending.
      // With any other response code no connection response is sent, so the state does not advance
      // on a refusal.
      if (rsp_code == OBX_RSP_OK)
        event = BTA_FTC_OBX_CONN_RSP_EVT;
      else
        APPL_TRACE_WARNING("FTC_CBACK: Bad connect response 0x%02x", rsp_code);
      break;
    case OBX_PUT_RSP_EVT:
      event = BTA_FTC_OBX_PUT_RSP_EVT;
      break;
    case OBX_GET_RSP_EVT:
      event = BTA_FTC_OBX_GET_RSP_EVT;
      break;
    case OBX_SETPATH_RSP_EVT:
      event = BTA_FTC_OBX_SETPATH_RSP_EVT;
      break;
    case OBX_ABORT_RSP_EVT:
      event = BTA_FTC_OBX_ABORT_RSP_EVT;
      break;
    case OBX_ACTION_RSP_EVT:
      event = BTA_FTC_OBX_ACTION_RSP_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      event = BTA_FTC_OBX_CLOSE_EVT;
      break;
    case OBX_TIMEOUT_EVT:
      event = BTA_FTC_OBX_TOUT_EVT;
      break;
    case OBX_PASSWORD_EVT:
      event = BTA_FTC_OBX_PASSWORD_EVT;
      break;
    default:
      break;
  }
  // Called on every path, even with event 0, so the packet is handed on whatever the event was.
  // The original obx_event goes along, because the message code alone no longer separates the
  // three connect and session events.
  bta_obx_post_evt(event, handle, obx_event, rsp_code, param, p_pkt);
}
