/* The object push server's state machine: one table per state, indexed by the low byte of the
 * event, naming the action and the next state. The next state is stored before the action
 * runs, so an action may store another. */
#include <string.h>

#include "bta/op/bta_ops_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

tBTA_OPS_CB bta_ops_cb;

enum {
  BTA_OPS_API_DISABLE,
  BTA_OPS_API_ACCESSRSP,
  BTA_OPS_API_CLOSE,
  BTA_OPS_CI_WRITE,
  BTA_OPS_CI_READ,
  BTA_OPS_CI_OPEN,
  BTA_OPS_OBX_CONNECT,
  BTA_OPS_OBX_DISC,
  BTA_OPS_OBX_CLOSE,
  BTA_OPS_OBX_ABORT,
  BTA_OPS_OBX_PUT,
  BTA_OPS_OBX_GET,
  BTA_OPS_OBX_ACTION,
  BTA_OPS_CLOSE_COMPLETE,
  BTA_OPS_IGNORE
};

typedef void (*tBTA_OPS_ACTION)(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);

static const tBTA_OPS_ACTION bta_ops_action[] = {
    bta_ops_api_disable, bta_ops_api_accessrsp,  bta_ops_api_close,    bta_ops_ci_write,
    bta_ops_ci_read,     bta_ops_ci_open,        bta_ops_obx_connect,  bta_ops_obx_disc,
    bta_ops_obx_close,   bta_ops_obx_abort,      bta_ops_obx_put,      bta_ops_obx_get,
    bta_ops_obx_action,  bta_ops_close_complete, bta_ops_discard_data,
};
static_assert(sizeof(bta_ops_action) / sizeof(bta_ops_action[0]) == BTA_OPS_IGNORE + 1,
              "one function per action index");

typedef UINT8 tBTA_OPS_ROW[2];

#define IGN BTA_OPS_IGNORE
/* The rows follow the event order: API_DISABLE, API_ACCESSRSP, API_CLOSE, CI_OPEN, CI_WRITE,
 * CI_READ, OBX_CONN, OBX_DISC, OBX_ABORT, OBX_CLOSE, OBX_PUT, OBX_GET, OBX_ACTION,
 * CLOSE_CMPL. */
static const tBTA_OPS_ROW bta_ops_st_idle[BTA_OPS_NUM_SM_EVTS] = {
    {IGN, BTA_OPS_IDLE_ST}, {IGN, BTA_OPS_IDLE_ST}, {IGN, BTA_OPS_IDLE_ST}, {IGN, BTA_OPS_IDLE_ST},
    {IGN, BTA_OPS_IDLE_ST}, {IGN, BTA_OPS_IDLE_ST}, {IGN, BTA_OPS_IDLE_ST}, {IGN, BTA_OPS_IDLE_ST},
    {IGN, BTA_OPS_IDLE_ST}, {IGN, BTA_OPS_IDLE_ST}, {IGN, BTA_OPS_IDLE_ST}, {IGN, BTA_OPS_IDLE_ST},
    {IGN, BTA_OPS_IDLE_ST}, {IGN, BTA_OPS_IDLE_ST},
};

static const tBTA_OPS_ROW bta_ops_st_listen[BTA_OPS_NUM_SM_EVTS] = {
    {BTA_OPS_API_DISABLE, BTA_OPS_IDLE_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {BTA_OPS_OBX_CONNECT, BTA_OPS_CONN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_LISTEN_ST},
};

static const tBTA_OPS_ROW bta_ops_st_connected[BTA_OPS_NUM_SM_EVTS] = {
    {BTA_OPS_API_DISABLE, BTA_OPS_IDLE_ST},
    {BTA_OPS_API_ACCESSRSP, BTA_OPS_CONN_ST},
    {BTA_OPS_API_CLOSE, BTA_OPS_CLOSING_ST},
    {BTA_OPS_CI_OPEN, BTA_OPS_CONN_ST},
    {BTA_OPS_CI_WRITE, BTA_OPS_CONN_ST},
    {BTA_OPS_CI_READ, BTA_OPS_CONN_ST},
    {IGN, BTA_OPS_CONN_ST},
    {BTA_OPS_OBX_DISC, BTA_OPS_CLOSING_ST},
    {BTA_OPS_OBX_ABORT, BTA_OPS_CONN_ST},
    {BTA_OPS_OBX_CLOSE, BTA_OPS_CLOSING_ST},
    {BTA_OPS_OBX_PUT, BTA_OPS_CONN_ST},
    {BTA_OPS_OBX_GET, BTA_OPS_CONN_ST},
    {BTA_OPS_OBX_ACTION, BTA_OPS_CONN_ST},
    {IGN, BTA_OPS_CONN_ST},
};

static const tBTA_OPS_ROW bta_ops_st_closing[BTA_OPS_NUM_SM_EVTS] = {
    {BTA_OPS_API_DISABLE, BTA_OPS_IDLE_ST},
    {IGN, BTA_OPS_CLOSING_ST},
    {IGN, BTA_OPS_CLOSING_ST},
    {BTA_OPS_CLOSE_COMPLETE, BTA_OPS_LISTEN_ST},
    {BTA_OPS_CLOSE_COMPLETE, BTA_OPS_LISTEN_ST},
    {BTA_OPS_CLOSE_COMPLETE, BTA_OPS_LISTEN_ST},
    {IGN, BTA_OPS_CLOSING_ST},
    {IGN, BTA_OPS_CLOSING_ST},
    {BTA_OPS_OBX_ABORT, BTA_OPS_CLOSING_ST},
    {BTA_OPS_OBX_CLOSE, BTA_OPS_CLOSING_ST},
    {IGN, BTA_OPS_CLOSING_ST},
    {IGN, BTA_OPS_CLOSING_ST},
    {IGN, BTA_OPS_CLOSING_ST},
    {BTA_OPS_CLOSE_COMPLETE, BTA_OPS_LISTEN_ST},
};
#undef IGN

static const tBTA_OPS_ROW *const bta_ops_st_tbl[] = {bta_ops_st_idle, bta_ops_st_listen,
                                                     bta_ops_st_connected, bta_ops_st_closing};

static const char *bta_ops_evt_code(UINT16 evt) {
  static const char *const names[] = {
      "BTA_OPS_API_DISABLE_EVT", "BTA_OPS_API_ACCESSRSP_EVT", "BTA_OPS_API_CLOSE_EVT",
      "BTA_OPS_CI_OPEN_EVT",     "BTA_OPS_CI_WRITE_EVT",      "BTA_OPS_CI_READ_EVT",
      "BTA_OPS_OBX_CONN_EVT",    "BTA_OPS_OBX_DISC_EVT",      "BTA_OPS_OBX_ABORT_EVT",
      "BTA_OPS_OBX_CLOSE_EVT",   "BTA_OPS_OBX_PUT_EVT",       "BTA_OPS_OBX_GET_EVT",
      "BTA_OPS_OBX_ACTION_EVT",  "BTA_OPS_CLOSE_CMPL_EVT",    "BTA_OPS_API_ENABLE_EVT"};
  UINT16 i = (UINT16)(evt & 0x00FF);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "unknown OPS event";
}

/* Idle and busy reports to the power manager while connected. */
static void bta_ops_pm_check(tBTA_OPS_CB *p_cb) {
  bta_obx_pm_check(BTA_ID_OPS, "OPS", p_cb->state == BTA_OPS_CONN_ST,
                   p_cb->state == BTA_OPS_LISTEN_ST, p_cb->obx_oper != BTA_OP_OPER_NONE,
                   &p_cb->pm_state, p_cb->app_id, p_cb->bd_addr);
}

void bta_ops_sm_execute(tBTA_OPS_CB *p_cb, UINT16 event, tBTA_OPS_DATA *p_data) {
  UINT16 row = (UINT16)(event & 0x00FF);
  /* While a push's open owed from before a disable is outstanding, the next open answer is that
   * one (the call-outs answer in order): it ends the departed push, whatever the server does now,
   * and is never taken for an open of the present session. */
  if (row >= BTA_OPS_NUM_SM_EVTS || p_cb->state >= sizeof(bta_ops_st_tbl) / sizeof(void *) ||
      (event == BTA_OPS_CI_OPEN_EVT && p_cb->p_made != NULL)) {
    bta_ops_discard_data(p_cb, p_data);
    return;
  }
  const tBTA_OPS_ROW *p_tbl = bta_ops_st_tbl[p_cb->state];
  APPL_TRACE_EVENT("OPS Event Handler: State 0x%02x, event [%s]", p_cb->state,
                   bta_ops_evt_code(event));
  p_cb->state = p_tbl[row][1];
  bta_ops_action[p_tbl[row][0]](p_cb, p_data);
}

BOOLEAN bta_ops_hdl_event(BT_HDR *p_msg) {
  tBTA_OPS_CB *p_cb = &bta_ops_cb;
  if (p_msg->event == BTA_OPS_API_ENABLE_EVT) {
    bta_ops_enable(p_cb, (tBTA_OPS_API_ENABLE *)p_msg);
    return TRUE;
  }
  bta_ops_sm_execute(p_cb, p_msg->event, (tBTA_OPS_DATA *)p_msg);
  bta_ops_pm_check(p_cb);
  return TRUE;
}

/* The OBEX server's callback: each event becomes a message to the stack task. */
void bta_ops_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                       BT_HDR *p_pkt) {
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT:
      event = BTA_OPS_OBX_CONN_EVT;
      break;
    case OBX_DISCONNECT_REQ_EVT:
      event = BTA_OPS_OBX_DISC_EVT;
      break;
    case OBX_PUT_REQ_EVT:
      event = BTA_OPS_OBX_PUT_EVT;
      break;
    case OBX_GET_REQ_EVT:
      event = BTA_OPS_OBX_GET_EVT;
      break;
    case OBX_ABORT_REQ_EVT:
      event = BTA_OPS_OBX_ABORT_EVT;
      break;
    case OBX_ACTION_REQ_EVT:
      event = BTA_OPS_OBX_ACTION_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      event = BTA_OPS_OBX_CLOSE_EVT;
      break;
    case OBX_TIMEOUT_EVT:
      break;
    default:
      /* An unrecognised request ends the session. */
      if (p_pkt != NULL)
        event = BTA_OPS_OBX_DISC_EVT;
      break;
  }
  bta_obx_post_evt(event, handle, obx_event, 0, param, p_pkt);
}
