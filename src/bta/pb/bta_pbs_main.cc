/* The phonebook server's state machine: one table per state, indexed by the low byte of the
 * event, naming the action and the next state. The next state is stored before the action runs,
 * so an action may store another. */
#include <string.h>

#include "bta/pb/bta_pbs_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// The one control block: bta_pbs_hdl_event passes it to the actions, so there is one server with
// one operation at a time.
tBTA_PBS_CB bta_pbs_cb;

// Indexes into bta_pbs_action, not event numbers: close stands before abort here but after
// password among the events. BTA_PBS_IGNORE must stay last, since it has no function and its value
// is the length of the array.
enum {
  BTA_PBS_API_DISABLE,
  BTA_PBS_API_AUTHRSP,
  BTA_PBS_API_ACCESSRSP,
  BTA_PBS_API_CLOSE,
  BTA_PBS_CI_READ,
  BTA_PBS_CI_OPEN,
  BTA_PBS_CI_VLIST,
  BTA_PBS_CI_PBINFO,
  BTA_PBS_OBX_CONNECT,
  BTA_PBS_OBX_DISC,
  BTA_PBS_OBX_CLOSE,
  BTA_PBS_OBX_ABORT,
  BTA_PBS_OBX_PASSWORD,
  BTA_PBS_OBX_GET,
  BTA_PBS_OBX_SETPATH,
  BTA_PBS_OBX_ACTION,
  BTA_PBS_APPL_TOUT,
  BTA_PBS_CONN_ERR_RSP,
  BTA_PBS_DISC_ERR_RSP,
  BTA_PBS_GASP_ERR_RSP,
  BTA_PBS_CLOSE_COMPLETE,
  BTA_PBS_IGNORE
};

typedef void (*tBTA_PBS_ACTION)(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data);

// The order must follow the enum above entry by entry. The assertion below checks only the number
// of functions, so two swapped entries would still build and run the wrong action.
static const tBTA_PBS_ACTION bta_pbs_action[] = {
    bta_pbs_api_disable,  bta_pbs_api_authrsp,  bta_pbs_api_accessrsp, bta_pbs_api_close,
    bta_pbs_ci_read_act,  bta_pbs_ci_open_act,  bta_pbs_ci_vlist_act,  bta_pbs_ci_pbinfo_act,
    bta_pbs_obx_connect,  bta_pbs_obx_disc,     bta_pbs_obx_close,     bta_pbs_obx_abort,
    bta_pbs_obx_password, bta_pbs_obx_get,      bta_pbs_obx_setpath,   bta_pbs_obx_action,
    bta_pbs_appl_tout,    bta_pbs_conn_err_rsp, bta_pbs_disc_err_rsp,  bta_pbs_gasp_err_rsp,
    bta_pbs_close_complete,
};
static_assert(sizeof(bta_pbs_action) / sizeof(bta_pbs_action[0]) == BTA_PBS_IGNORE,
              "one function per action index");

// Column 0 is the action index, column 1 the next state.
typedef UINT8 tBTA_PBS_ROW[2];

// Short names for the tables only; they are undefined again after the last one.
#define IGN BTA_PBS_IGNORE
#define L BTA_PBS_LISTEN_ST
#define A BTA_PBS_W4_AUTH_ST
#define C BTA_PBS_CONN_ST
#define X BTA_PBS_CLOSING_ST
#define I BTA_PBS_IDLE_ST
/* Rows in event order: API_DISABLE, API_AUTHRSP, API_ACCESSRSP, API_CLOSE, CI_READ, CI_OPEN,
 * CI_VLIST, CI_PBINFO, OBX_CONN, OBX_DISC, OBX_ABORT, OBX_PASSWORD, OBX_CLOSE, OBX_GET,
 * OBX_SETPATH, OBX_ACTION, APPL_TOUT, DISC_ERR, GASP_ERR, CLOSE_CMPL. */
static const tBTA_PBS_ROW bta_pbs_st_idle[BTA_PBS_NUM_SM_EVTS] = {
    {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I},
    {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I},
    {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I}, {IGN, I},
};

// Waiting for a peer. A connect request leads straight to connected, a password request to the
// wait for the owner's answer; stray answers and object requests are dropped without a change of
// state.
static const tBTA_PBS_ROW bta_pbs_st_listen[BTA_PBS_NUM_SM_EVTS] = {
    {BTA_PBS_API_DISABLE, I}, {IGN, L}, {IGN, L}, {BTA_PBS_API_CLOSE, L}, {IGN, L}, {IGN, L},
    {IGN, L}, {IGN, L}, {BTA_PBS_OBX_CONNECT, C}, {IGN, L}, {IGN, L},
    {BTA_PBS_OBX_PASSWORD, A}, {IGN, L}, {IGN, L}, {IGN, L}, {IGN, L}, {IGN, L}, {IGN, L},
    {IGN, L}, {IGN, L},
};

// Waiting for the owner's password. Its answer leads back to listening, the state in which a
// connect request is accepted; a connect request that arrives before the answer gets the error
// response instead.
static const tBTA_PBS_ROW bta_pbs_st_w4_auth[BTA_PBS_NUM_SM_EVTS] = {
    {BTA_PBS_API_DISABLE, I}, {BTA_PBS_API_AUTHRSP, L}, {IGN, A}, {BTA_PBS_API_CLOSE, X},
    {IGN, A}, {IGN, A}, {IGN, A}, {IGN, A}, {BTA_PBS_CONN_ERR_RSP, A}, {BTA_PBS_OBX_DISC, A},
    {IGN, A}, {IGN, A}, {BTA_PBS_OBX_CLOSE, X}, {IGN, A}, {IGN, A}, {IGN, A},
    {BTA_PBS_APPL_TOUT, A}, {IGN, A}, {IGN, A}, {IGN, A},
};

// The only state that serves GET, SetPath and Action requests and that hands the owner's answers
// to the operation under way. A second connect request is answered with an error and leaves the
// session as it is.
static const tBTA_PBS_ROW bta_pbs_st_connected[BTA_PBS_NUM_SM_EVTS] = {
    {BTA_PBS_API_DISABLE, I},    {IGN, C},
    {BTA_PBS_API_ACCESSRSP, C},  {BTA_PBS_API_CLOSE, X},
    {BTA_PBS_CI_READ, C},        {BTA_PBS_CI_OPEN, C},
    {BTA_PBS_CI_VLIST, C},       {BTA_PBS_CI_PBINFO, C},
    {BTA_PBS_CONN_ERR_RSP, C},   {BTA_PBS_OBX_DISC, X},
    {BTA_PBS_OBX_ABORT, C},      {IGN, A},
    {BTA_PBS_OBX_CLOSE, X},      {BTA_PBS_OBX_GET, C},
    {BTA_PBS_OBX_SETPATH, C},    {BTA_PBS_OBX_ACTION, C},
    {BTA_PBS_APPL_TOUT, L},      {IGN, C},
    {BTA_PBS_GASP_ERR_RSP, C},   {IGN, C},
};

// While closing, one of the four call-in answers completes the close just as the close-complete
// message does. New object requests are dropped together with their packets.
static const tBTA_PBS_ROW bta_pbs_st_closing[BTA_PBS_NUM_SM_EVTS] = {
    {BTA_PBS_API_DISABLE, I},    {IGN, X},
    {IGN, X},                    {IGN, X},
    {BTA_PBS_CLOSE_COMPLETE, L}, {BTA_PBS_CLOSE_COMPLETE, L},
    {BTA_PBS_CLOSE_COMPLETE, L}, {BTA_PBS_CLOSE_COMPLETE, L},
    {BTA_PBS_CONN_ERR_RSP, X},   {IGN, X},
    {BTA_PBS_OBX_ABORT, X},      {IGN, X},
    {BTA_PBS_OBX_CLOSE, X},      {IGN, X},
    {IGN, X},                    {IGN, X},
    {IGN, X},                    {BTA_PBS_DISC_ERR_RSP, C},
    {BTA_PBS_GASP_ERR_RSP, X},   {BTA_PBS_CLOSE_COMPLETE, L},
};
#undef IGN
#undef L
#undef A
#undef C
#undef X
#undef I

// Indexed by p_cb->state, so the order must be that of the BTA_PBS_*_ST values.
static const tBTA_PBS_ROW *const bta_pbs_st_tbl[] = {bta_pbs_st_idle, bta_pbs_st_listen,
                                                     bta_pbs_st_w4_auth, bta_pbs_st_connected,
                                                     bta_pbs_st_closing};

// Name of an event for the trace. The list follows the message enum and includes enable, although
// enable has no row in the tables; a low byte past the end gets a fixed text instead of a read
// beyond the array.
static const char *bta_pbs_evt_code(UINT16 evt) {
  static const char *const names[] = {
      "BTA_PBS_API_DISABLE_EVT",  "BTA_PBS_API_AUTHRSP_EVT", "BTA_PBS_API_ACCESSRSP_EVT",
      "BTA_PBS_API_CLOSE_EVT",    "BTA_PBS_CI_READ_EVT",     "BTA_PBS_CI_OPEN_EVT",
      "BTA_PBS_CI_VLIST_EVT",     "BTA_PBS_CI_PBINFO_EVT",   "BTA_PBS_OBX_CONN_EVT",
      "BTA_PBS_OBX_DISC_EVT",     "BTA_PBS_OBX_ABORT_EVT",   "BTA_PBS_OBX_PASSWORD_EVT",
      "BTA_PBS_OBX_CLOSE_EVT",    "BTA_PBS_OBX_GET_EVT",     "BTA_PBS_OBX_SETPATH_EVT",
      "BTA_PBS_OBX_ACTION_EVT",   "BTA_PBS_APPL_TOUT_EVT",   "BTA_PBS_DISC_ERR_EVT",
      "BTA_PBS_GASP_ERR_EVT",     "BTA_PBS_CLOSE_CMPL_EVT",  "BTA_PBS_API_ENABLE_EVT"};
  UINT16 i = (UINT16)(evt & 0x00FF);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "unknown PBS event";
}

// Runs after each message put through the state machine, so the power mode follows the state and
// operation that the action left behind. The flags passed are connected, listening and operation
// in progress.
static void bta_pbs_pm_check(tBTA_PBS_CB *p_cb) {
  bta_obx_pm_check(BTA_ID_PBS, "PBS", p_cb->state == BTA_PBS_CONN_ST,
                   p_cb->state == BTA_PBS_LISTEN_ST, p_cb->obx_oper != BTA_PBS_OPER_NONE,
                   &p_cb->pm_state, p_cb->app_id, p_cb->bd_addr);
}

// An event without a row, such as low byte 20, or a state outside the table changes nothing and
// only has its packet released. For the others the table gives the default next state, and the
// action has the last word on it.
void bta_pbs_sm_execute(tBTA_PBS_CB *p_cb, UINT16 event, tBTA_PBS_DATA *p_data) {
  UINT16 row = (UINT16)(event & 0x00FF);
  if (row >= BTA_PBS_NUM_SM_EVTS || p_cb->state >= sizeof(bta_pbs_st_tbl) / sizeof(void *)) {
    bta_pbs_discard_data(p_cb, p_data);
    return;
  }
  const tBTA_PBS_ROW *p_tbl = bta_pbs_st_tbl[p_cb->state];
  APPL_TRACE_EVENT("PBS Event Handler: State 0x%02x [%d], event [%s]", event, p_cb->state,
                   bta_pbs_evt_code(event));
  UINT8 action = p_tbl[row][0];
  // This has to come before the action: a store after it would overwrite a state that the action
  // chose itself.
  p_cb->state = p_tbl[row][1];
  if (action != BTA_PBS_IGNORE)
    bta_pbs_action[action](p_cb, p_data);
  else
    bta_pbs_discard_data(p_cb, p_data);
}

// Entry point for the module's messages. Enable is handled apart from the tables, since the idle
// state ignores all events and could never be left through them.
BOOLEAN bta_pbs_hdl_event(BT_HDR *p_msg) {
  tBTA_PBS_CB *p_cb = &bta_pbs_cb;
  if (p_msg->event == BTA_PBS_API_ENABLE_EVT) {
    bta_pbs_api_enable(p_cb, (tBTA_PBS_DATA *)p_msg);
    return TRUE;
  }
  // Read and listing call-outs give the owner a buffer of the server to fill. Once such an answer
  // is here the owner has finished writing, so what a disable kept back for it can go, whatever
  // the state machine makes of the message.
  if (p_msg->event == BTA_PBS_CI_READ_EVT || p_msg->event == BTA_PBS_CI_VLIST_EVT)
    bta_pbs_free_parked();
  bta_pbs_sm_execute(p_cb, p_msg->event, (tBTA_PBS_DATA *)p_msg);
  bta_pbs_pm_check(p_cb);
  return TRUE;
}

// Releases the packet of a message that no action consumes. Only the messages from connect to
// action carry one, so p_pkt is looked at for those alone; in others the same bytes belong to
// different fields. The pointer is cleared so that the packet cannot be freed a second time
// through the message.
void bta_pbs_discard_data(tBTA_PBS_CB *p_cb, tBTA_PBS_DATA *p_data) {
  if (p_data == NULL)
    return;
  UINT16 event = p_data->hdr.event;
  if (event >= BTA_PBS_OBX_CONN_EVT && event <= BTA_PBS_OBX_ACTION_EVT &&
      p_data->obx_evt.p_pkt != NULL) {
    GKI_freebuf(p_data->obx_evt.p_pkt);
    p_data->obx_evt.p_pkt = NULL;
  }
}

/* The OBEX server's callback: each event becomes a message to the stack task. A Put is never
 * served: it is refused here without reaching the module. */
void bta_pbs_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                       BT_HDR *p_pkt) {
  // Stays 0 for a Put and for a timeout, which have no message of this module.
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT:
      event = BTA_PBS_OBX_CONN_EVT;
      break;
    case OBX_DISCONNECT_REQ_EVT:
      event = BTA_PBS_OBX_DISC_EVT;
      break;
    case OBX_PUT_REQ_EVT:
      OBX_PutRsp(handle, OBX_RSP_BAD_REQUEST, NULL);
      break;
    case OBX_GET_REQ_EVT:
      event = BTA_PBS_OBX_GET_EVT;
      break;
    case OBX_SETPATH_REQ_EVT:
      event = BTA_PBS_OBX_SETPATH_EVT;
      break;
    case OBX_ABORT_REQ_EVT:
      event = BTA_PBS_OBX_ABORT_EVT;
      break;
    case OBX_ACTION_REQ_EVT:
      event = BTA_PBS_OBX_ACTION_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      event = BTA_PBS_OBX_CLOSE_EVT;
      break;
    case OBX_PASSWORD_EVT:
      event = BTA_PBS_OBX_PASSWORD_EVT;
      break;
    case OBX_TIMEOUT_EVT:
      break;
    default:
      if (p_pkt != NULL) {
        GKI_freebuf(p_pkt);
        p_pkt = NULL;
        event = BTA_PBS_OBX_DISC_EVT;
      }
      break;
  }
  // The handle, the parameter and the packet travel with the message, so the action works from
  // these and not from the state at the time of the callback.
  bta_obx_post_evt(event, handle, obx_event, 0, param, p_pkt);
}
