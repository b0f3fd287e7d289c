/* Hands-free unit: the event dispatcher, the per-block state machine, block look-ups, enable
 * and disable. */
#include <string.h>

#include "bta/hs/bta_hs_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Takes each module message to the block it names and moves that block through four states: init,
// opening, open and closing. bta_hs_hdl_event handles enable, disable and the choice of a block
// for a registration, and passes other messages to bta_hs_sm_execute, which looks up the event's
// row in the table of the current state and runs its actions. All of it shares bta_hs_cb, where a
// block's place in the scb array plus one is its handle. Enable has to come first, as it clears
// bta_hs_cb and stores the callback that reports go through. After a disable, the last block to be
// freed sends the closing report.
tBTA_HS_CB bta_hs_cb;

// These four arrays run in parallel, headset role first and hands-free role second. The RFCOMM
// code reads them with one shared index, so their order must stay the same in all four.
const tBTA_SERVICE_MASK bta_hs_svc_mask[BTA_HS_NUM_IDX] = {BTA_HSP_HS_SERVICE_MASK,
                                                           BTA_HFP_HS_SERVICE_MASK};
const UINT8 bta_hs_svc_id[BTA_HS_NUM_IDX] = {BTA_HSP_HS_SERVICE_ID, BTA_HFP_HS_SERVICE_ID};
const UINT8 bta_hs_sec_id[BTA_HS_NUM_IDX] = {8, 18};
const UINT16 bta_hs_uuid[BTA_HS_NUM_IDX] = {UUID_SERVCLASS_HEADSET_HS, UUID_SERVCLASS_HF_HANDSFREE};

/* ---- the state machine ---- */
enum {
  BTA_HS_REGISTER,
  BTA_HS_DEREGISTER,
  BTA_HS_START_OPEN,
  BTA_HS_RFC_DO_OPEN,
  BTA_HS_RFC_DO_CLOSE,
  BTA_HS_START_DEREG,
  BTA_HS_START_CLOSE,
  BTA_HS_RFC_OPEN,
  BTA_HS_RFC_ACP_OPEN,
  BTA_HS_RFC_CLOSE,
  BTA_HS_RFC_CONN_LOSS,
  BTA_HS_RFC_FAIL,
  BTA_HS_RFC_DATA,
  BTA_HS_DISC_INT_RES,
  BTA_HS_DISC_FAIL,
  BTA_HS_DISC_ACP_RES,
  BTA_HS_FREE_DB,
  BTA_HS_SCO_CONN_OPEN,
  BTA_HS_SCO_CONN_CLOSE,
  BTA_HS_SCO_LISTEN,
  BTA_HS_SCO_OPEN,
  BTA_HS_SCO_CLOSE,
  BTA_HS_SCO_SHUTDOWN,
  BTA_HS_POST_SCO_OPEN,
  BTA_HS_POST_SCO_CLOSE,
  BTA_HS_SVC_CONN_OPEN,
  BTA_HS_CMD,
  BTA_HS_CMD_TIMEOUT,
  BTA_HS_SCO_CONN_REQ,
  BTA_HS_SCO_CONN_RSP,
  BTA_HS_CI_SCO_DATA,
  BTA_HS_CLOSED_SEARCH,
  BTA_HS_NUM_ACTIONS
};
// One past the last valid index of bta_hs_action, so it must be tested for before the array is
// read.
#define BTA_HS_IGNORE BTA_HS_NUM_ACTIONS

typedef void (*tBTA_HS_ACTION)(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);

// Indexed by the enum above, so both lists must keep the same order. A new action goes at the same
// place in each, before BTA_HS_NUM_ACTIONS.
static const tBTA_HS_ACTION bta_hs_action[BTA_HS_NUM_ACTIONS] = {
    bta_hs_register,       bta_hs_deregister,    bta_hs_start_open,
    bta_hs_rfc_do_open,    bta_hs_rfc_do_close,  bta_hs_start_dereg,
    bta_hs_start_close,    bta_hs_rfc_open,      bta_hs_rfc_acp_open,
    bta_hs_rfc_close,      bta_hs_rfc_conn_loss, bta_hs_rfc_fail,
    bta_hs_rfc_data,       bta_hs_disc_int_res,  bta_hs_disc_fail,
    bta_hs_disc_acp_res,   bta_hs_free_db,       bta_hs_sco_conn_open,
    bta_hs_sco_conn_close, bta_hs_sco_listen,    bta_hs_sco_open,
    bta_hs_sco_close,      bta_hs_sco_shutdown,  bta_hs_post_sco_open,
    bta_hs_post_sco_close, bta_hs_svc_conn_open, bta_hs_cmd,
    bta_hs_cmd_timeout,    bta_hs_sco_conn_req,  bta_hs_sco_conn_rsp,
    bta_hs_ci_sco_data,    bta_hs_closed_search};

/* One row per event: first action, second action, next state. Events a table leaves out are
 * ignored in that state. */
typedef UINT8 tBTA_HS_ROW[3];

#define X BTA_HS_IGNORE

// The full tables stay zeroed until bta_hs_build_tables runs. A zeroed row would read as action 0,
// BTA_HS_REGISTER, not as an ignored event.
static tBTA_HS_ROW bta_hs_st_init[BTA_HS_NUM_SM_EVT];
static tBTA_HS_ROW bta_hs_st_opening[BTA_HS_NUM_SM_EVT];
static tBTA_HS_ROW bta_hs_st_open[BTA_HS_NUM_SM_EVT];
static tBTA_HS_ROW bta_hs_st_closing[BTA_HS_NUM_SM_EVT];

struct tBTA_HS_ROW_INIT {
  UINT16 event;
  UINT8 a1, a2, next;
};

// A gateway that connects to a server port takes the block straight from init to open, without the
// opening state. Audio events are still handled here because a voice link can outlive its
// connection.
static const tBTA_HS_ROW_INIT bta_hs_rows_init[] = {
    {BTA_HS_API_REGISTER_EVT, BTA_HS_REGISTER, X, BTA_HS_INIT_ST},
    {BTA_HS_API_DEREGISTER_EVT, BTA_HS_DEREGISTER, X, BTA_HS_INIT_ST},
    {BTA_HS_API_OPEN_EVT, BTA_HS_START_OPEN, X, BTA_HS_OPENING_ST},
    {BTA_HS_RFC_OPEN_EVT, BTA_HS_RFC_ACP_OPEN, BTA_HS_SCO_LISTEN, BTA_HS_OPEN_ST},
    {BTA_HS_SCO_OPEN_EVT, BTA_HS_SCO_CONN_OPEN, X, BTA_HS_INIT_ST},
    {BTA_HS_SCO_CLOSE_EVT, BTA_HS_SCO_CONN_CLOSE, X, BTA_HS_INIT_ST},
    {BTA_HS_DISC_ACP_RES_EVT, BTA_HS_FREE_DB, X, BTA_HS_INIT_ST}};

// Search results leave the block in this state; BTA_HS_DISC_OK_EVT then starts the RFCOMM
// connection. If that fails at once, bta_hs_rfc_do_open feeds BTA_HS_RFC_CLOSE_EVT back in, and
// that row ends the attempt in init.
static const tBTA_HS_ROW_INIT bta_hs_rows_opening[] = {
    {BTA_HS_API_DEREGISTER_EVT, BTA_HS_RFC_DO_CLOSE, BTA_HS_START_DEREG, BTA_HS_CLOSING_ST},
    {BTA_HS_API_CLOSE_EVT, BTA_HS_RFC_DO_CLOSE, X, BTA_HS_CLOSING_ST},
    {BTA_HS_RFC_OPEN_EVT, BTA_HS_RFC_OPEN, BTA_HS_SCO_LISTEN, BTA_HS_OPEN_ST},
    {BTA_HS_RFC_CLOSE_EVT, BTA_HS_RFC_FAIL, X, BTA_HS_INIT_ST},
    {BTA_HS_SCO_OPEN_EVT, BTA_HS_SCO_CONN_OPEN, X, BTA_HS_OPENING_ST},
    {BTA_HS_SCO_CLOSE_EVT, BTA_HS_SCO_CONN_CLOSE, X, BTA_HS_OPENING_ST},
    {BTA_HS_DISC_INT_RES_EVT, BTA_HS_DISC_INT_RES, X, BTA_HS_OPENING_ST},
    {BTA_HS_DISC_OK_EVT, BTA_HS_RFC_DO_OPEN, X, BTA_HS_OPENING_ST},
    {BTA_HS_DISC_FAIL_EVT, BTA_HS_DISC_FAIL, X, BTA_HS_INIT_ST}};

// A connection loss leaves the state alone, since the close event posted right after it makes the
// move to init. On that close the second action removes the audio entry, including one that was
// only listening.
static const tBTA_HS_ROW_INIT bta_hs_rows_open[] = {
    {BTA_HS_API_DEREGISTER_EVT, BTA_HS_START_CLOSE, BTA_HS_START_DEREG, BTA_HS_CLOSING_ST},
    {BTA_HS_API_CLOSE_EVT, BTA_HS_START_CLOSE, X, BTA_HS_CLOSING_ST},
    {BTA_HS_API_AUDIO_OPEN_EVT, BTA_HS_SCO_OPEN, X, BTA_HS_OPEN_ST},
    {BTA_HS_API_AUDIO_CLOSE_EVT, BTA_HS_SCO_CLOSE, X, BTA_HS_OPEN_ST},
    {BTA_HS_API_AUDIO_OPEN_RSP_EVT, BTA_HS_SCO_CONN_RSP, X, BTA_HS_OPEN_ST},
    {BTA_HS_API_CMD_EVT, BTA_HS_CMD, X, BTA_HS_OPEN_ST},
    {BTA_HS_RFC_CLOSE_EVT, BTA_HS_RFC_CLOSE, BTA_HS_SCO_SHUTDOWN, BTA_HS_INIT_ST},
    {BTA_HS_RFC_CONN_LOSS_EVT, BTA_HS_RFC_CONN_LOSS, X, BTA_HS_OPEN_ST},
    {BTA_HS_RFC_DATA_EVT, BTA_HS_RFC_DATA, X, BTA_HS_OPEN_ST},
    {BTA_HS_SCO_OPEN_EVT, BTA_HS_SCO_CONN_OPEN, BTA_HS_POST_SCO_OPEN, BTA_HS_OPEN_ST},
    {BTA_HS_SCO_CLOSE_EVT, BTA_HS_SCO_CONN_CLOSE, BTA_HS_POST_SCO_CLOSE, BTA_HS_OPEN_ST},
    {BTA_HS_DISC_ACP_RES_EVT, BTA_HS_DISC_ACP_RES, X, BTA_HS_OPEN_ST},
    {BTA_HS_BTM_AUDIO_OPEN_REQ_EVT, BTA_HS_SCO_CONN_REQ, X, BTA_HS_OPEN_ST},
    {BTA_HS_CMD_TIMEOUT_EVT, BTA_HS_CMD_TIMEOUT, X, BTA_HS_OPEN_ST},
    {BTA_HS_CI_SCO_DATA_EVT, BTA_HS_CI_SCO_DATA, X, BTA_HS_OPEN_ST}};

/* A search that ends after the open was closed restarts the servers and reports the open
 * failed, so that whoever asked for it hears the end of it. */
static const tBTA_HS_ROW_INIT bta_hs_rows_closing[] = {
    {BTA_HS_API_DEREGISTER_EVT, BTA_HS_START_DEREG, X, BTA_HS_CLOSING_ST},
    {BTA_HS_RFC_CLOSE_EVT, BTA_HS_RFC_CLOSE, X, BTA_HS_INIT_ST},
    {BTA_HS_SCO_OPEN_EVT, BTA_HS_SCO_CONN_OPEN, X, BTA_HS_CLOSING_ST},
    {BTA_HS_SCO_CLOSE_EVT, BTA_HS_SCO_CONN_CLOSE, BTA_HS_POST_SCO_CLOSE, BTA_HS_CLOSING_ST},
    {BTA_HS_DISC_ACP_RES_EVT, BTA_HS_FREE_DB, X, BTA_HS_CLOSING_ST},
    {BTA_HS_DISC_INT_RES_EVT, BTA_HS_CLOSED_SEARCH, X, BTA_HS_INIT_ST}};

// Gives each event a default row that does nothing and stays in the given state, then overwrites
// the listed ones. If an event were listed twice, the later row would win.
static void bta_hs_fill_table(tBTA_HS_ROW *p_tbl, UINT8 state, const tBTA_HS_ROW_INIT *p_rows,
                              size_t n) {
  for (int e = 0; e < BTA_HS_NUM_SM_EVT; e++) {
    p_tbl[e][0] = X;
    p_tbl[e][1] = X;
    p_tbl[e][2] = state;
  }
  for (size_t i = 0; i < n; i++) {
    // The low byte is the row number, cut down just as bta_hs_sm_execute does it. A listed event
    // must have a low byte below BTA_HS_NUM_SM_EVT, or the write lands outside the table.
    UINT8 e = (UINT8)(p_rows[i].event & 0x00FF);
    p_tbl[e][0] = p_rows[i].a1;
    p_tbl[e][1] = p_rows[i].a2;
    p_tbl[e][2] = p_rows[i].next;
  }
}

// Indexed by p_scb->state, so the order must follow the state values. A zeroed block has state 0
// and therefore starts with the init table.
static tBTA_HS_ROW *const bta_hs_st_tbl[] = {bta_hs_st_init, bta_hs_st_opening, bta_hs_st_open,
                                             bta_hs_st_closing};

static void bta_hs_build_tables(void) {
  static BOOLEAN built = FALSE;
  if (built)
    return;
// The row count comes from sizeof, which works only while rows names an array and not a pointer.
#define FILL(tbl, st, rows) bta_hs_fill_table(tbl, st, rows, sizeof(rows) / sizeof(rows[0]))
  FILL(bta_hs_st_init, BTA_HS_INIT_ST, bta_hs_rows_init);
  FILL(bta_hs_st_opening, BTA_HS_OPENING_ST, bta_hs_rows_opening);
  FILL(bta_hs_st_open, BTA_HS_OPEN_ST, bta_hs_rows_open);
  FILL(bta_hs_st_closing, BTA_HS_CLOSING_ST, bta_hs_rows_closing);
#undef FILL
  built = TRUE;
}
#undef X

// The next state is stored before the actions run, and actions depend on that.
// bta_hs_sco_conn_close listens again only if it finds the open state. An action may also call
// back in here: for BTA_HS_DISC_OK_EVT the state is set to opening, bta_hs_rfc_do_open fails, and
// the nested close event sets init. Storing the state last would put the block back to opening.
void bta_hs_sm_execute(tBTA_HS_SCB *p_scb, UINT16 event, tBTA_HS_DATA *p_data) {
  UINT8 e = (UINT8)(event & 0x00FF);
  if (e >= BTA_HS_NUM_SM_EVT) {
    APPL_TRACE_ERROR("HS evt out of range, ignoring...");
    return;
  }
  bta_hs_build_tables();
  if (event != BTA_HS_CI_SCO_DATA_EVT)
    APPL_TRACE_EVENT("HS evt (hdl 0x%04x): State %d, Event 0x%04x", bta_hs_scb_to_idx(p_scb),
                     p_scb->state, event);
  // Kept in a local because the next line changes the state, while both actions must still come
  // from the row of the old one.
  const tBTA_HS_ROW *p_tbl = bta_hs_st_tbl[p_scb->state];
  p_scb->state = p_tbl[e][2];
  for (int i = 0; i < 2; i++) {
    UINT8 action = p_tbl[e][i];
    // An ignored first action ends the row, so a second action can't stand alone.
    if (action == BTA_HS_IGNORE)
      break;
    bta_hs_action[action](p_scb, p_data);
  }
}

/* ---- look-ups ---- */
tBTA_HS_SCB *bta_hs_scb_by_idx(UINT16 idx) {
  // Handles run from 1 to BTA_HS_NUM_SCB. Handle 0 means no block, so a failed
  // bta_hs_idx_by_bdaddr can be passed straight in and gives NULL.
  if (idx > 0 && idx <= BTA_HS_NUM_SCB) {
    tBTA_HS_SCB *p_scb = &bta_hs_cb.scb[idx - 1];
    if (p_scb->in_use)
      return p_scb;
    APPL_TRACE_WARNING("hs scb idx %d not allocated", idx);
  } else {
    APPL_TRACE_DEBUG("hs scb idx %d out of range", idx);
  }
  return NULL;
}

// The pointer must lie inside bta_hs_cb.scb: &scb[0] gives 1 and &scb[1] gives 2. The block need
// not be in use.
UINT16 bta_hs_scb_to_idx(tBTA_HS_SCB *p_scb) {
  return (UINT16)((p_scb - bta_hs_cb.scb) + 1);
}

// Returns the handle of the first block in use with this address, or 0 for a null address or no
// match.
UINT16 bta_hs_idx_by_bdaddr(BD_ADDR peer_addr) {
  if (peer_addr != NULL) {
    for (UINT16 i = 0; i < BTA_HS_NUM_SCB; i++) {
      tBTA_HS_SCB *p_scb = &bta_hs_cb.scb[i];
      if (p_scb->in_use && bdcmp(peer_addr, p_scb->peer_addr) == 0)
        return (UINT16)(i + 1);
    }
  }
  APPL_TRACE_DEBUG("No hs scb for peer addr");
  return 0;
}

// Hands-free wins when both services are asked for; a mask without its bit, even an empty one,
// gives the headset index.
UINT8 bta_hs_service_to_idx(tBTA_SERVICE_MASK services) {
  return (services & BTA_HFP_HS_SERVICE_MASK) ? BTA_HS_HFP : BTA_HS_HSP;
}

/* ---- reports ---- */
void bta_hs_report(tBTA_HS_EVT event, tBTA_HS *p_data) {
  if (bta_hs_cb.p_cback != NULL)
    bta_hs_cb.p_cback(event, p_data);
}

// The report lives on this stack frame, so the receiver has to copy whatever it wants to keep
// after the callback returns.
void bta_hs_report_hdr(tBTA_HS_SCB *p_scb, tBTA_HS_EVT event) {
  tBTA_HS evt;
  memset(&evt, 0, sizeof(evt));
  evt.hdr.handle = bta_hs_scb_to_idx(p_scb);
  evt.hdr.app_id = p_scb->app_id;
  evt.hdr.link = p_scb->link;
  bta_hs_report(event, &evt);
}

/* Posts a header-only message to the block. */
/* Stops the block's timers and releases what it holds. */
static void bta_hs_scb_release(tBTA_HS_SCB *p_scb) {
  // This comes first because it reports open audio as closed, which needs the handle, app id and
  // peer address, and may leave a delayed routing switch-off for the timer check below.
  bta_hs_sco_release(p_scb);
  /* A switch-off of the transport's SCO routing still to come is done now: once the block is
   * gone nothing would do it. */
  TIMER_LIST_ENT *p_tle = &p_scb->bta_sco_control_timer;
  // Read before the timer is stopped, because a stopped entry no longer shows that something was
  // pending.
  BOOLEAN routing_off =
      p_tle->in_use && p_tle->event == BTA_HS_AUDIO_STATE_CLOSE_EVT && p_tle->p_cback != NULL;
  bta_sys_stop_timer(p_tle);
  if (routing_off)
    p_tle->p_cback(p_tle);
  bta_at_cmd_queue_free(p_scb);
  bta_hs_at_reinit(&p_scb->at_cb);
  bta_hs_free_disc_db(p_scb);
}

// Frees one block. If the module is no longer registered and no other block is in use, it also
// reports the disable as finished. With two blocks, the first call finds the second still in use
// and returns, and the second call sends the report.
void bta_hs_scb_dealloc(tBTA_HS_SCB *p_scb) {
  UINT16 handle = bta_hs_scb_to_idx(p_scb);
  APPL_TRACE_DEBUG("bta_hs_scb_dealloc %d", handle);
  bta_hs_scb_release(p_scb);
  memset(p_scb, 0, sizeof(*p_scb));
  // The memset leaves 0 here, which bta_hs_remove_sco would take for a real entry. The invalid
  // mark makes a later action on the freed block, such as the second of a row, return without
  // touching a link.
  p_scb->sco_idx = BTA_HS_INVALID_SCO_IDX;
  if (bta_sys_is_register(BTA_ID_HS))
    return;
  for (int i = 0; i < BTA_HS_NUM_SCB; i++) {
    if (bta_hs_cb.scb[i].in_use)
      return;
  }
  tBTA_HS evt;
  memset(&evt, 0, sizeof(evt));
  evt.hdr.handle = handle;
  bta_hs_report(BTA_HS_DISABLE_EVT, &evt);
}

/* ---- dispatcher ---- */
static void bta_hs_api_enable(tBTA_HS_DATA *p_data) {
  btu_register_settle(bta_hs_settle);
  /* Whatever a block still holds belongs to a module that was never disabled cleanly. */
  for (int i = 0; i < BTA_HS_NUM_SCB; i++) {
    // Has to happen before the memset below, which would wipe the pointers the release needs.
    // Reports made on the way still go to the callback of the earlier session.
    if (bta_hs_cb.scb[i].in_use)
      bta_hs_scb_release(&bta_hs_cb.scb[i]);
  }
  /* A request of the last session still on its way names none of the next session's links. */
  UINT32 link_serial = bta_hs_cb.link_serial;
  memset(&bta_hs_cb, 0, sizeof(bta_hs_cb));
  bta_hs_cb.link_serial = link_serial;
  for (int i = 0; i < BTA_HS_NUM_SCB; i++)
    bta_hs_cb.scb[i].sco_idx = BTA_HS_INVALID_SCO_IDX;
  bta_hs_cb.p_cback = p_data->api_enable.p_cback;
  bta_hs_co_init();
  bta_hs_report(BTA_HS_ENABLE_EVT, NULL);
}

// Deregisters the module first, then sends each block in use a deregister event. The order
// matters: a block may be freed inside the loop, and bta_hs_scb_dealloc sends the disable report
// only once the module is deregistered.
static void bta_hs_api_disable(tBTA_HS_DATA *p_data) {
  if (!bta_sys_is_register(BTA_ID_HS)) {
    APPL_TRACE_ERROR("BTA HS is already disabled, ignoring ...");
    return;
  }
  GKI_sched_lock();
  bta_sys_deregister(BTA_ID_HS);
  GKI_sched_unlock();
  BOOLEAN any = FALSE;
  for (int i = 0; i < BTA_HS_NUM_SCB; i++) {
    tBTA_HS_SCB *p_scb = &bta_hs_cb.scb[i];
    if (p_scb->in_use) {
      any = TRUE;
      bta_hs_sm_execute(p_scb, BTA_HS_API_DEREGISTER_EVT, p_data);
    }
  }
  // With no block in use, no bta_hs_scb_dealloc call will follow to report the end, so it is
  // reported here. The flag is set before the event is run, so a block freed in the loop doesn't
  // cause a second report.
  if (!any) {
    tBTA_HS evt;
    memset(&evt, 0, sizeof(evt));
    bta_hs_report(BTA_HS_DISABLE_EVT, &evt);
  }
}

static void bta_hs_api_register(tBTA_HS_DATA *p_data) {
  for (int i = 0; i < BTA_HS_NUM_SCB; i++) {
    tBTA_HS_SCB *p_scb = &bta_hs_cb.scb[i];
    if (p_scb->in_use)
      continue;
    memset(p_scb, 0, sizeof(*p_scb));
    p_scb->in_use = TRUE;
    p_scb->sco_idx = BTA_HS_INVALID_SCO_IDX;
    // The block was just zeroed, so this event is looked up in the init table and runs
    // bta_hs_register.
    bta_hs_sm_execute(p_scb, p_data->hdr.event, p_data);
    return;
  }
  /* No block: the registration is refused with handle 0, so the requester hears of it. */
  APPL_TRACE_WARNING("Out of hs scbs");
  tBTA_HS evt;
  memset(&evt, 0, sizeof(evt));
  // The app id is all the requester has to match the refusal to its request, as the handle stays
  // 0.
  evt.hdr.app_id = p_data->api_register.app_id;
  bta_hs_report(BTA_HS_REGISTER_EVT, &evt);
}

// Returns TRUE on every path, also when the message was dropped because no block fits it.
BOOLEAN bta_hs_hdl_event(BT_HDR *p_msg) {
  tBTA_HS_DATA *p_data = (tBTA_HS_DATA *)p_msg;
  switch (p_msg->event) {
    case BTA_HS_API_ENABLE_EVT:
      bta_hs_api_enable(p_data);
      break;
    case BTA_HS_API_DISABLE_EVT:
      bta_hs_api_disable(p_data);
      break;
    case BTA_HS_API_REGISTER_EVT:
      bta_hs_api_register(p_data);
      break;
    case BTA_HS_DISC_ACP_RES_EVT:
    case BTA_HS_DISC_INT_RES_EVT: {
      /* Only the end of the search the block waits for: a late end of an earlier one (the
       * block searched again since) is dropped. */
      tBTA_HS_SCB *p_scb = bta_hs_scb_by_idx(p_msg->layer_specific);
      if (p_scb != NULL && bta_sdp_search_is_current(&p_scb->disc, p_data->disc_result.search_id))
        bta_hs_sm_execute(p_scb, p_msg->event, p_data);
      else
        APPL_TRACE_DEBUG("bta_hs_hdl_event: end of a search given up");
      break;
    }
    case BTA_HS_API_CMD_EVT:
      // A command for all handles goes to each block in use, but only those in the open state act
      // on it, as the other tables have no row for it. A command for one handle falls through to
      // the default case.
      if (bta_sys_link_of_msg(p_msg) == BTA_HS_ALL_HANDLES) {
        for (int i = 0; i < BTA_HS_NUM_SCB; i++) {
          if (bta_hs_cb.scb[i].in_use)
            bta_hs_sm_execute(&bta_hs_cb.scb[i], p_msg->event, p_data);
        }
        break;
      }
      /* fall through */
    default: {
      /* A block's handle, or a connection's link handle: a connection that ended has no
       * block any more, even when the block holds the next connection. */
      UINT32 handle = bta_sys_link_of_msg(p_msg);
      tBTA_HS_SCB *p_scb = bta_hs_scb_by_idx(bta_sys_link_lower(handle));
      // A plain block handle equals its own lower part and skips the link comparison. A link
      // handle differs from its lower part, so it must equal the link the block holds now.
      if (p_scb != NULL && handle != bta_sys_link_lower(handle) && p_scb->link != handle) {
        APPL_TRACE_DEBUG("bta_hs_hdl_event: event 0x%04x for link 0x%08x that ended", p_msg->event,
                         handle);
        p_scb = NULL;
      }
      if (p_scb != NULL)
        bta_hs_sm_execute(p_scb, p_msg->event, p_data);
      break;
    }
  }
  return TRUE;
}
