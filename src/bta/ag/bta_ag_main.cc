/* Audio gateway: the event dispatcher, the per-block state machine, block look-ups, collision
 * handling and the block timers. */
#include <string.h>

#include "bta/ag/bta_ag_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/rfcomm/port_api.h"

// Module messages enter through bta_ag_hdl_event, which finds the control block a message names
// and hands it to bta_ag_sm_execute; there the block's state picks a table, and the event picks a
// row with up to two actions and the next state. The blocks live in bta_ag_cb, beside the shared
// voice link state and the client callback that bta_ag_report calls. Outside the array a block is
// known by a handle counted from 1, and 0 means no block. Enabling has to come first, because it
// clears bta_ag_cb and stores the callback; registering then takes a free block, and a disable is
// complete only once the last block is freed. An outgoing connection that collides falls back to
// the initial state and is tried again from a timer.
tBTA_AG_CB bta_ag_cb;

// The four tables here share one index, headset first and hands-free second, which BTA_AG_HSP and
// BTA_AG_HFP must match. The profile and serv_handle arrays and conn_service use it too, so
// reordering one table alone would pair a service with the other's mask, UUID or security id.
const tBTA_SERVICE_MASK bta_ag_svc_mask[BTA_AG_NUM_IDX] = {BTA_HSP_SERVICE_MASK,
                                                           BTA_HFP_SERVICE_MASK};
const UINT8 bta_ag_svc_id[BTA_AG_NUM_IDX] = {BTA_HSP_SERVICE_ID, BTA_HFP_SERVICE_ID};
// Given to BTM_SetSecurityLevel for the server ports as well as for the outgoing connection, so
// both directions of a service use one id.
const UINT8 bta_ag_sec_id[BTA_AG_NUM_IDX] = {10, 19};
const UINT16 bta_ag_uuid[BTA_AG_NUM_IDX] = {UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY,
                                            UUID_SERVCLASS_AG_HANDSFREE};

/* ---- the state machine ---- */
enum {
  // Each value is an index into bta_ag_action, so both lists must keep the same order. A new
  // action goes in at the same place in both, ahead of BTA_AG_NUM_ACTIONS; a swapped pair would
  // still compile and call the wrong function.
  BTA_AG_REGISTER,
  BTA_AG_DEREGISTER,
  BTA_AG_START_OPEN,
  BTA_AG_RFC_DO_OPEN,
  BTA_AG_RFC_DO_CLOSE,
  BTA_AG_START_DEREG,
  BTA_AG_START_CLOSE,
  BTA_AG_RFC_OPEN,
  BTA_AG_OPEN_FAIL,
  BTA_AG_RFC_ACP_OPEN,
  BTA_AG_RFC_CLOSE,
  BTA_AG_RFC_FAIL,
  BTA_AG_RFC_DATA,
  BTA_AG_DISC_INT_RES,
  BTA_AG_DISC_FAIL,
  BTA_AG_DISC_ACP_RES,
  BTA_AG_FREE_DB,
  BTA_AG_SCO_CONN_OPEN,
  BTA_AG_SCO_CONN_CLOSE,
  BTA_AG_SCO_LISTEN,
  BTA_AG_SCO_OPEN,
  BTA_AG_SCO_CLOSE,
  BTA_AG_SCO_SHUTDOWN,
  BTA_AG_POST_SCO_OPEN,
  BTA_AG_POST_SCO_CLOSE,
  BTA_AG_SVC_CONN_OPEN,
  BTA_AG_RESULT,
  BTA_AG_SETCODEC,
  BTA_AG_SEND_RING,
  BTA_AG_CI_SCO_DATA,
  BTA_AG_CI_RX_DATA,
  BTA_AG_RCVD_SLC_READY,
  BTA_AG_AUDIO_OPEN_FAIL,
  BTA_AG_AUDIO_CLOSE_FAIL,
  BTA_AG_CLOSE_FAIL,
  BTA_AG_NUM_ACTIONS
};
// One past the last valid index, so it can't clash with a real action. It also ends a row: an
// action placed after it in the second column would not run.
#define BTA_AG_IGNORE BTA_AG_NUM_ACTIONS

typedef void (*tBTA_AG_ACTION)(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);

static void bta_ag_audio_open_fail(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  // The report comes from bta_ag_api_error, so it carries handle 0 and BTA_ID_AG as app id, not
  // the values of this block.
  bta_ag_api_error(BTA_AG_API_AUDIO_OPEN_EVT);
}

static void bta_ag_audio_close_fail(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  bta_ag_api_error(BTA_AG_API_AUDIO_CLOSE_EVT);
}

/* Nothing is open on the handle: the close is answered at once, failed, so that its caller
 * waits for no event that would never come. */
static void bta_ag_close_fail(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  // Unlike the two audio failures above, this report names the block's own handle, app id and
  // link.
  bta_ag_report_hdr(p_scb, BTA_AG_CLOSE_EVT, BTA_AG_FAIL_RESOURCES);
}

// The size is fixed by the enumeration, so an entry forgotten at the end would be a null pointer
// and not a compile error.
static const tBTA_AG_ACTION bta_ag_action[BTA_AG_NUM_ACTIONS] = {
    bta_ag_register,        bta_ag_deregister,       bta_ag_start_open,     bta_ag_rfc_do_open,
    bta_ag_rfc_do_close,    bta_ag_start_dereg,      bta_ag_start_close,    bta_ag_rfc_open,
    bta_ag_open_fail,       bta_ag_rfc_acp_open,     bta_ag_rfc_close,      bta_ag_rfc_fail,
    bta_ag_rfc_data,        bta_ag_disc_int_res,     bta_ag_disc_fail,      bta_ag_disc_acp_res,
    bta_ag_free_db,         bta_ag_sco_conn_open,    bta_ag_sco_conn_close, bta_ag_sco_listen,
    bta_ag_sco_open,        bta_ag_sco_close,        bta_ag_sco_shutdown,   bta_ag_post_sco_open,
    bta_ag_post_sco_close,  bta_ag_svc_conn_open,    bta_ag_result,         bta_ag_setcodec,
    bta_ag_send_ring,       bta_ag_ci_sco_data,      bta_ag_ci_rx_data,     bta_ag_rcvd_slc_ready,
    bta_ag_audio_open_fail, bta_ag_audio_close_fail, bta_ag_close_fail};

/* One row per event: first action, second action, next state. */
#define BTA_AG_NUM_EVT (BTA_AG_MAX_EVT & 0x00FF)
// Rows are found by the low byte of the event number, so each table must list the events in their
// numeric order without a gap. A new event needs a row in all four tables, even where it is
// ignored.
typedef UINT8 tBTA_AG_ROW[3];

#define X BTA_AG_IGNORE
// Not connected. A peer's connection arrives as RFC_OPEN and goes straight to the open state
// through the accepting action, while a client's open passes through the opening state. The voice
// link events are still handled here, since a link's end can arrive after the RFCOMM connection
// has gone.
static const tBTA_AG_ROW bta_ag_st_init[BTA_AG_NUM_EVT] = {
    /* API_REGISTER */ {BTA_AG_REGISTER, X, BTA_AG_INIT_ST},
    /* API_DEREGISTER */ {BTA_AG_DEREGISTER, X, BTA_AG_INIT_ST},
    /* API_OPEN */ {BTA_AG_START_OPEN, X, BTA_AG_OPENING_ST},
    /* API_CLOSE */ {BTA_AG_CLOSE_FAIL, X, BTA_AG_INIT_ST},
    /* API_AUDIO_OPEN */ {BTA_AG_AUDIO_OPEN_FAIL, X, BTA_AG_INIT_ST},
    /* API_AUDIO_CLOSE */ {BTA_AG_AUDIO_CLOSE_FAIL, X, BTA_AG_INIT_ST},
    /* API_RESULT */ {X, X, BTA_AG_INIT_ST},
    /* API_SETCODEC */ {X, X, BTA_AG_INIT_ST},
    /* RFC_OPEN */ {BTA_AG_RFC_ACP_OPEN, BTA_AG_SCO_LISTEN, BTA_AG_OPEN_ST},
    /* RFC_CLOSE */ {X, X, BTA_AG_INIT_ST},
    /* RFC_SRV_CLOSE */ {X, X, BTA_AG_INIT_ST},
    /* RFC_DATA */ {X, X, BTA_AG_INIT_ST},
    /* SCO_OPEN */ {BTA_AG_SCO_CONN_OPEN, X, BTA_AG_INIT_ST},
    /* SCO_CLOSE */ {BTA_AG_SCO_CONN_CLOSE, X, BTA_AG_INIT_ST},
    /* DISC_ACP_RES */ {BTA_AG_FREE_DB, X, BTA_AG_INIT_ST},
    /* DISC_INT_RES */ {X, X, BTA_AG_INIT_ST},
    /* DISC_OK */ {X, X, BTA_AG_INIT_ST},
    /* DISC_FAIL */ {X, X, BTA_AG_INIT_ST},
    /* CI_RX_WRITE */ {X, X, BTA_AG_INIT_ST},
    /* RING_TOUT */ {X, X, BTA_AG_INIT_ST},
    /* SVC_TOUT */ {X, X, BTA_AG_INIT_ST},
    /* CI_SCO_DATA */ {X, X, BTA_AG_INIT_ST},
    /* CI_SLC_READY */ {X, X, BTA_AG_INIT_ST}};

// An outgoing connection is on its way: the search result comes first, then DISC_OK starts the
// RFCOMM connection and RFC_OPEN completes it. A failed search or an RFC_CLOSE leads back to the
// initial state. A second open is refused without disturbing the one in progress.
static const tBTA_AG_ROW bta_ag_st_opening[BTA_AG_NUM_EVT] = {
    /* API_REGISTER */ {X, X, BTA_AG_OPENING_ST},
    /* API_DEREGISTER */ {BTA_AG_RFC_DO_CLOSE, BTA_AG_START_DEREG, BTA_AG_CLOSING_ST},
    /* API_OPEN */ {BTA_AG_OPEN_FAIL, X, BTA_AG_OPENING_ST},
    /* API_CLOSE */ {BTA_AG_RFC_DO_CLOSE, X, BTA_AG_CLOSING_ST},
    /* API_AUDIO_OPEN */ {BTA_AG_AUDIO_OPEN_FAIL, X, BTA_AG_OPENING_ST},
    /* API_AUDIO_CLOSE */ {BTA_AG_AUDIO_CLOSE_FAIL, X, BTA_AG_OPENING_ST},
    /* API_RESULT */ {X, X, BTA_AG_OPENING_ST},
    /* API_SETCODEC */ {X, X, BTA_AG_OPENING_ST},
    /* RFC_OPEN */ {BTA_AG_RFC_OPEN, BTA_AG_SCO_LISTEN, BTA_AG_OPEN_ST},
    /* RFC_CLOSE */ {BTA_AG_RFC_FAIL, X, BTA_AG_INIT_ST},
    /* RFC_SRV_CLOSE */ {X, X, BTA_AG_OPENING_ST},
    /* RFC_DATA */ {X, X, BTA_AG_OPENING_ST},
    /* SCO_OPEN */ {BTA_AG_SCO_CONN_OPEN, X, BTA_AG_OPENING_ST},
    /* SCO_CLOSE */ {BTA_AG_SCO_CONN_CLOSE, X, BTA_AG_OPENING_ST},
    /* DISC_ACP_RES */ {X, X, BTA_AG_OPENING_ST},
    /* DISC_INT_RES */ {BTA_AG_DISC_INT_RES, X, BTA_AG_OPENING_ST},
    /* DISC_OK */ {BTA_AG_RFC_DO_OPEN, X, BTA_AG_OPENING_ST},
    /* DISC_FAIL */ {BTA_AG_DISC_FAIL, X, BTA_AG_INIT_ST},
    /* CI_RX_WRITE */ {X, X, BTA_AG_OPENING_ST},
    /* RING_TOUT */ {X, X, BTA_AG_OPENING_ST},
    /* SVC_TOUT */ {X, X, BTA_AG_OPENING_ST},
    /* CI_SCO_DATA */ {X, X, BTA_AG_OPENING_ST},
    /* CI_SLC_READY */ {X, X, BTA_AG_OPENING_ST}};

// Connected. For SCO_OPEN the link is recorded before the follow-up action runs, but for SCO_CLOSE
// the follow-up runs first, because bta_ag_sco_conn_close clears sco_idx and may already start
// another link.
static const tBTA_AG_ROW bta_ag_st_open[BTA_AG_NUM_EVT] = {
    /* API_REGISTER */ {X, X, BTA_AG_OPEN_ST},
    /* API_DEREGISTER */ {BTA_AG_START_CLOSE, BTA_AG_START_DEREG, BTA_AG_CLOSING_ST},
    /* API_OPEN */ {BTA_AG_OPEN_FAIL, X, BTA_AG_OPEN_ST},
    /* API_CLOSE */ {BTA_AG_START_CLOSE, X, BTA_AG_CLOSING_ST},
    /* API_AUDIO_OPEN */ {BTA_AG_SCO_OPEN, X, BTA_AG_OPEN_ST},
    /* API_AUDIO_CLOSE */ {BTA_AG_SCO_CLOSE, X, BTA_AG_OPEN_ST},
    /* API_RESULT */ {BTA_AG_RESULT, X, BTA_AG_OPEN_ST},
    /* API_SETCODEC */ {BTA_AG_SETCODEC, X, BTA_AG_OPEN_ST},
    /* RFC_OPEN */ {X, X, BTA_AG_OPEN_ST},
    /* RFC_CLOSE */ {BTA_AG_RFC_CLOSE, X, BTA_AG_INIT_ST},
    /* RFC_SRV_CLOSE */ {X, X, BTA_AG_OPEN_ST},
    /* RFC_DATA */ {BTA_AG_RFC_DATA, X, BTA_AG_OPEN_ST},
    /* SCO_OPEN */ {BTA_AG_SCO_CONN_OPEN, BTA_AG_POST_SCO_OPEN, BTA_AG_OPEN_ST},
    /* SCO_CLOSE */ {BTA_AG_POST_SCO_CLOSE, BTA_AG_SCO_CONN_CLOSE, BTA_AG_OPEN_ST},
    /* DISC_ACP_RES */ {BTA_AG_DISC_ACP_RES, X, BTA_AG_OPEN_ST},
    /* DISC_INT_RES */ {X, X, BTA_AG_OPEN_ST},
    /* DISC_OK */ {X, X, BTA_AG_OPEN_ST},
    /* DISC_FAIL */ {X, X, BTA_AG_OPEN_ST},
    /* CI_RX_WRITE */ {BTA_AG_CI_RX_DATA, X, BTA_AG_OPEN_ST},
    /* RING_TOUT */ {BTA_AG_SEND_RING, X, BTA_AG_OPEN_ST},
    /* SVC_TOUT */ {BTA_AG_SVC_CONN_OPEN, X, BTA_AG_OPEN_ST},
    /* CI_SCO_DATA */ {BTA_AG_CI_SCO_DATA, X, BTA_AG_OPEN_ST},
    /* CI_SLC_READY */ {BTA_AG_RCVD_SLC_READY, X, BTA_AG_OPEN_ST}};

// Waiting for the connection's end, which RFC_CLOSE brings. A further close is ignored because one
// is already under way, whereas a deregistration is still noted by its action. Opens and audio
// requests are answered as failed so that the client is not left waiting.
static const tBTA_AG_ROW bta_ag_st_closing[BTA_AG_NUM_EVT] = {
    /* API_REGISTER */ {X, X, BTA_AG_CLOSING_ST},
    /* API_DEREGISTER */ {BTA_AG_START_DEREG, X, BTA_AG_CLOSING_ST},
    /* API_OPEN */ {BTA_AG_OPEN_FAIL, X, BTA_AG_CLOSING_ST},
    /* API_CLOSE */ {X, X, BTA_AG_CLOSING_ST},
    /* API_AUDIO_OPEN */ {BTA_AG_AUDIO_OPEN_FAIL, X, BTA_AG_CLOSING_ST},
    /* API_AUDIO_CLOSE */ {BTA_AG_AUDIO_CLOSE_FAIL, X, BTA_AG_CLOSING_ST},
    /* API_RESULT */ {X, X, BTA_AG_CLOSING_ST},
    /* API_SETCODEC */ {X, X, BTA_AG_CLOSING_ST},
    /* RFC_OPEN */ {X, X, BTA_AG_CLOSING_ST},
    /* RFC_CLOSE */ {BTA_AG_RFC_CLOSE, X, BTA_AG_INIT_ST},
    /* RFC_SRV_CLOSE */ {X, X, BTA_AG_CLOSING_ST},
    /* RFC_DATA */ {X, X, BTA_AG_CLOSING_ST},
    /* SCO_OPEN */ {BTA_AG_SCO_CONN_OPEN, X, BTA_AG_CLOSING_ST},
    /* SCO_CLOSE */ {BTA_AG_POST_SCO_CLOSE, BTA_AG_SCO_CONN_CLOSE, BTA_AG_CLOSING_ST},
    /* DISC_ACP_RES */ {BTA_AG_FREE_DB, X, BTA_AG_CLOSING_ST},
    /* DISC_INT_RES */ {BTA_AG_FREE_DB, X, BTA_AG_INIT_ST},
    /* DISC_OK */ {X, X, BTA_AG_CLOSING_ST},
    /* DISC_FAIL */ {X, X, BTA_AG_CLOSING_ST},
    /* CI_RX_WRITE */ {X, X, BTA_AG_CLOSING_ST},
    /* RING_TOUT */ {X, X, BTA_AG_CLOSING_ST},
    /* SVC_TOUT */ {X, X, BTA_AG_CLOSING_ST},
    /* CI_SCO_DATA */ {X, X, BTA_AG_CLOSING_ST},
    /* CI_SLC_READY */ {X, X, BTA_AG_CLOSING_ST}};
#undef X

// Indexed by the block's state, so the order must follow the state constants: initial, opening,
// open, closing. The initial table has to stay first, as a block cleared with memset has state 0.
static const tBTA_AG_ROW *const bta_ag_st_tbl[] = {bta_ag_st_init, bta_ag_st_opening,
                                                   bta_ag_st_open, bta_ag_st_closing};

void bta_ag_sm_execute(tBTA_AG_SCB *p_scb, UINT16 event, tBTA_AG_DATA *p_data) {
  UINT16 in_event = event;
  // Both constants are reduced to the low byte that the general branch would give as well; only
  // the range test is spared, as these two are known to have a row.
  if (event == BTA_AG_API_RESULT_EVT) {
    event = BTA_AG_API_RESULT_EVT & 0x00FF;
  } else if (event == BTA_AG_CI_SCO_DATA_EVT) {
    event = BTA_AG_CI_SCO_DATA_EVT & 0x00FF;
  } else {
    // The high byte, which names the module, is dropped. An event beyond the tables is refused
    // here, before it can index past their end.
    event &= 0x00FF;
    if (event >= BTA_AG_NUM_EVT) {
      APPL_TRACE_ERROR("AG evt out of range, ignoring...");
      return;
    }
  }
  // Audio data is never traced, and a call result only for a connected block. A result sent to all
  // handles also reaches blocks whose table ignores it, and those stay quiet.
  if (in_event != BTA_AG_CI_SCO_DATA_EVT &&
      (in_event != BTA_AG_API_RESULT_EVT || p_scb->state == BTA_AG_OPEN_ST))
    APPL_TRACE_EVENT("AG evt (hdl 0x%04x): State %d, Event 0x%04x", bta_ag_scb_to_idx(p_scb),
                     p_scb->state, in_event);
  const tBTA_AG_ROW *p_tbl = bta_ag_st_tbl[p_scb->state];
  // The next state is stored before the actions run, because an action may raise another event on
  // the same block. When bta_ag_rfc_do_open fails, for instance, it runs RFC_CLOSE from within
  // DISC_OK, and that must be looked up in the opening table. Storing the state afterwards would
  // overwrite the initial state which the inner event had set.
  p_scb->state = p_tbl[event][2];
  for (int i = 0; i < 2; i++) {
    UINT8 action = p_tbl[event][i];
    if (action == BTA_AG_IGNORE)
      break;
    // The row pointer stays that of the old state, so a second action still comes from the event
    // being served even when the first one changed the state.
    bta_ag_action[action](p_scb, p_data);
  }
}

/* ---- look-ups ---- */
tBTA_AG_SCB *bta_ag_scb_by_idx(UINT16 idx) {
  // Handles start at 1, so handle 1 is scb[0] and handle BTA_AG_NUM_SCB is the last block. Zero, a
  // value beyond the end and a block not in use all give NULL.
  if (idx > 0 && idx <= BTA_AG_NUM_SCB) {
    tBTA_AG_SCB *p_scb = &bta_ag_cb.scb[idx - 1];
    if (p_scb->in_use)
      return p_scb;
    APPL_TRACE_WARNING("ag scb idx %d not allocated", idx);
  } else {
    APPL_TRACE_DEBUG("ag scb idx %d out of range", idx);
  }
  return NULL;
}

UINT16 bta_ag_scb_to_idx(tBTA_AG_SCB *p_scb) {
  // The inverse of bta_ag_scb_by_idx: scb[0] gives 1. The pointer must point into bta_ag_cb.scb;
  // nothing here checks it.
  return (UINT16)((p_scb - bta_ag_cb.scb) + 1);
}

UINT8 bta_ag_service_to_idx(tBTA_SERVICE_MASK services) {
  // With both services in the mask hands-free wins; anything without the hands-free bit counts as
  // headset.
  return (services & BTA_HFP_SERVICE_MASK) ? BTA_AG_HFP : BTA_AG_HSP;
}

UINT16 bta_ag_idx_by_bdaddr(BD_ADDR peer_addr) {
  // A missing address and an unknown peer both give 0, which bta_ag_scb_by_idx turns into NULL, so
  // callers can chain the two.
  if (peer_addr == NULL)
    return 0;
  for (UINT16 i = 0; i < BTA_AG_NUM_SCB; i++) {
    tBTA_AG_SCB *p_scb = &bta_ag_cb.scb[i];
    // The use flag is tested first because a freed block is all zeros and would otherwise match an
    // all-zero address.
    if (p_scb->in_use && bdcmp(peer_addr, p_scb->peer_addr) == 0)
      return (UINT16)(i + 1);
  }
  return 0;
}

BOOLEAN bta_ag_other_scb_open(tBTA_AG_SCB *p_curr_scb) {
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    tBTA_AG_SCB *p_scb = &bta_ag_cb.scb[i];
    // The caller's own block is left out, so the voice link code can ask whether anyone else still
    // needs it to listen while this block shuts down.
    if (p_scb->in_use && p_scb != p_curr_scb && p_scb->state == BTA_AG_OPEN_ST)
      return TRUE;
  }
  return FALSE;
}

tBTA_AG_SCB *bta_ag_get_other_idle_scb(tBTA_AG_SCB *p_curr_scb) {
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    tBTA_AG_SCB *p_scb = &bta_ag_cb.scb[i];
    // Idle means registered but unconnected; a free slot does not count.
    if (p_scb->in_use && p_scb != p_curr_scb && p_scb->state == BTA_AG_INIT_ST)
      return p_scb;
  }
  APPL_TRACE_DEBUG("bta_ag_get_other_idle_scb: No idle AG scb");
  return NULL;
}

/* ---- reports ---- */
void bta_ag_report(tBTA_AG_EVT event, tBTA_AG *p_data) {
  // Before the first enable there is no callback and the report is dropped. The data may be NULL,
  // as for enable and disable, and otherwise often lies on the sender's stack, so a client must
  // copy what it wants to keep.
  if (bta_ag_cb.p_cback != NULL)
    bta_ag_cb.p_cback(event, p_data);
}

void bta_ag_report_hdr(tBTA_AG_SCB *p_scb, tBTA_AG_EVT event, tBTA_AG_STATUS status) {
  tBTA_AG evt;
  // Clearing the whole union keeps stack leftovers out of the fields that a header-only report
  // does not fill.
  memset(&evt, 0, sizeof(evt));
  evt.hdr.handle = bta_ag_scb_to_idx(p_scb);
  evt.hdr.app_id = p_scb->app_id;
  evt.hdr.status = status;
  evt.hdr.link = p_scb->link;
  bta_ag_report(event, &evt);
}

// Answers a request for which no block could be found, so the handle stays 0. Only the four open
// and close requests have a matching report; any other event is just logged.
void bta_ag_api_error(UINT16 event) {
  tBTA_AG evt;
  memset(&evt, 0, sizeof(evt));
  evt.hdr.app_id = BTA_ID_AG;
  evt.hdr.status = BTA_AG_FAIL_RESOURCES;
  switch (event) {
    case BTA_AG_API_OPEN_EVT:
      bta_ag_report(BTA_AG_OPEN_EVT, &evt);
      break;
    case BTA_AG_API_CLOSE_EVT:
      bta_ag_report(BTA_AG_CLOSE_EVT, &evt);
      break;
    case BTA_AG_API_AUDIO_OPEN_EVT:
      bta_ag_report(BTA_AG_AUDIO_OPEN_EVT, &evt);
      break;
    case BTA_AG_API_AUDIO_CLOSE_EVT:
      bta_ag_report(BTA_AG_AUDIO_CLOSE_EVT, &evt);
      break;
    default:
      APPL_TRACE_ERROR("No callback event for this AG API Event");
      break;
  }
}

/* ---- timers ---- */
/* The block waits on its handshake and ring time-outs: one that finds no buffer, or whose
 * block still keeps port events, comes again a period later. It names the connection it runs
 * for, so that one still on its way when that connection ends reaches none. */
static void bta_ag_timer_cback(void *p) {
  TIMER_LIST_ENT *p_tle = (TIMER_LIST_ENT *)p;
  tBTA_AG_SCB *p_scb = (tBTA_AG_SCB *)p_tle->param;
  // Without a connection link is 0 and the block's handle is sent instead. bta_ag_hdl_event
  // accepts either form.
  bta_sys_timer_post(p_tle, p_scb->link != 0 ? p_scb->link : bta_ag_scb_to_idx(p_scb),
                     &p_scb->port_pend);
}

static void bta_ag_colli_timer_cback(void *p) {
  TIMER_LIST_ENT *p_tle = (TIMER_LIST_ENT *)p;
  tBTA_AG_SCB *p_scb = (tBTA_AG_SCB *)p_tle->param;
  APPL_TRACE_DEBUG("bta_ag_colli_timer_cback");
  if (p_scb != NULL && p_scb->in_use) {
    // Cleared before the retry because the timer has run out; bta_ag_scb_dealloc stops the timer
    // only while this flag is set.
    p_scb->colli_tmr_on = FALSE;
    bta_ag_resume_open(p_scb);
  }
}

void bta_ag_resume_open(tBTA_AG_SCB *p_scb) {
  if (p_scb == NULL)
    return;
  APPL_TRACE_DEBUG("bta_ag_resume_open, Handle(%d)", bta_ag_scb_to_idx(p_scb));
  // If the peer connected during the wait the block is no longer in the initial state, and that
  // connection is left alone. Otherwise the state is set by hand, as the retry does not go through
  // the tables, and bta_ag_start_open gets NULL for its message.
  if (p_scb->state == BTA_AG_INIT_ST) {
    p_scb->state = BTA_AG_OPENING_ST;
    bta_ag_start_open(p_scb, NULL);
  } else {
    APPL_TRACE_ERROR("bta_ag_resume_open, Handle(%d) attempt to resume in state %d",
                     bta_ag_scb_to_idx(p_scb), p_scb->state);
  }
}

void bta_ag_collision_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id,
                            BD_ADDR peer_addr) {
  UINT16 handle = bta_ag_idx_by_bdaddr(peer_addr);
  tBTA_AG_SCB *p_scb = handle ? &bta_ag_cb.scb[handle - 1] : NULL;
  if (p_scb == NULL) {
    APPL_TRACE_WARNING("No ag scb for peer addr");
    return;
  }
  // Only an outgoing attempt can be put off; in any other state there is nothing to retry.
  if (p_scb->state != BTA_AG_OPENING_ST)
    return;
  if (id == BTA_ID_SYS)
    APPL_TRACE_WARNING("AG found collision (ACL) ...");
  else if (id == BTA_ID_AG)
    APPL_TRACE_WARNING("AG found collision (RFCOMM) ...");
  else
    APPL_TRACE_WARNING("AG found collision (\?\?\?) ...");
  // Back in the initial state the block can take the peer's connection through the accepting row
  // while the timer runs.
  p_scb->state = BTA_AG_INIT_ST;
  /* The search is cancelled; its database goes with its end, which reaches nobody. */
  bta_ag_free_disc_db(p_scb);
  // Both server ports being closed would leave the peer nothing to connect to, so they are opened
  // again for the registered services.
  if (bta_ag_is_server_closed(p_scb))
    bta_ag_start_servers(p_scb, p_scb->reg_services);
  p_scb->colli_timer.p_cback = bta_ag_colli_timer_cback;
  p_scb->colli_timer.param = (uintptr_t)p_scb;
  bta_sys_start_timer(&p_scb->colli_timer, 0, BTA_AG_COLLISION_TIMER);
  p_scb->colli_tmr_on = TRUE;
}

void bta_ag_scb_dealloc(tBTA_AG_SCB *p_scb) {
  APPL_TRACE_DEBUG("bta_ag_scb_dealloc %d", bta_ag_scb_to_idx(p_scb));
  // The timer entries are part of the block, so they must be off the timer list before the memset
  // wipes them.
  bta_sys_stop_timer(&p_scb->act_timer);
  bta_sys_stop_timer(&p_scb->ring_timer);
  bta_sys_stop_timer(&p_scb->cn_timer);
  if (p_scb->colli_tmr_on)
    bta_sys_stop_timer(&p_scb->colli_timer);
  bta_ag_at_reinit(&p_scb->at_cb);
  bta_ag_free_disc_db(p_scb);
  // Must come before the memset: it still reads the block's sco_idx, app id and sco_end_posted.
  bta_ag_sco_release(p_scb);
  memset(p_scb, 0, sizeof(*p_scb));
  // Zero left by the memset would read as a link index, so the no-link value is put back.
  p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
  // After a disable the module is no longer registered, and the block freed last reports it. With
  // two blocks, freeing the first finds the second in use and returns; freeing the second sends
  // the one report.
  if (!bta_sys_is_register(BTA_ID_AG)) {
    for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
      if (bta_ag_cb.scb[i].in_use)
        return;
    }
    bta_ag_report(BTA_AG_DISABLE_EVT, NULL);
  }
}

/* ---- dispatcher ---- */
static void bta_ag_api_enable(tBTA_AG_DATA *p_data) {
  btu_register_settle(bta_ag_settle);
  /* Anything a block still holds belongs to a module that was never disabled cleanly. */
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    bta_sys_stop_timer(&bta_ag_cb.scb[i].act_timer);
    bta_sys_stop_timer(&bta_ag_cb.scb[i].ring_timer);
    bta_sys_stop_timer(&bta_ag_cb.scb[i].cn_timer);
    bta_sys_stop_timer(&bta_ag_cb.scb[i].colli_timer);
    bta_ag_at_reinit(&bta_ag_cb.scb[i].at_cb);
    bta_ag_free_disc_db(&bta_ag_cb.scb[i]);
  }
  /* A request of the last session still on its way names none of the next session's links. */
  UINT32 link_serial = bta_ag_cb.link_serial;
  // Comes after the clean-up above, which needs the old contents, and before the fields below,
  // which it would wipe.
  memset(&bta_ag_cb, 0, sizeof(bta_ag_cb));
  bta_ag_cb.link_serial = link_serial;
  for (int i = 0; i < BTA_AG_NUM_SCB; i++)
    bta_ag_cb.scb[i].sco_idx = BTA_AG_INVALID_SCO_IDX;
  bta_ag_cb.sco.freed_idx = BTA_AG_INVALID_SCO_IDX;
  bta_ag_cb.p_cback = p_data->api_enable.p_cback;
  bta_ag_cb.parse_mode = p_data->api_enable.parse_mode;
  bta_ag_co_init();
  bta_sys_collision_register(BTA_ID_AG, bta_ag_collision_cback);
  // Sent last, when the callback is stored and the module is ready for requests.
  bta_ag_report(BTA_AG_ENABLE_EVT, NULL);
}

static void bta_ag_api_disable(tBTA_AG_DATA *p_data) {
  if (!bta_sys_is_register(BTA_ID_AG)) {
    APPL_TRACE_ERROR("BTA AG is already disabled, ignoring ...");
    return;
  }
  GKI_sched_lock();
  // Has to precede the deregistrations below, since bta_ag_scb_dealloc reports the disable only
  // when the module is already unregistered.
  bta_sys_deregister(BTA_ID_AG);
  GKI_sched_unlock();
  BOOLEAN any = FALSE;
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    tBTA_AG_SCB *p_scb = &bta_ag_cb.scb[i];
    if (p_scb->in_use) {
      any = TRUE;
      bta_ag_sm_execute(p_scb, BTA_AG_API_DEREGISTER_EVT, p_data);
    }
  }
  // With no block in use nothing will be freed later, so the report is sent here; otherwise it is
  // left to the last bta_ag_scb_dealloc.
  if (!any)
    bta_ag_report(BTA_AG_DISABLE_EVT, NULL);
  bta_sys_collision_register(BTA_ID_AG, NULL);
}

static void bta_ag_api_register(tBTA_AG_DATA *p_data) {
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    tBTA_AG_SCB *p_scb = &bta_ag_cb.scb[i];
    if (p_scb->in_use)
      continue;
    // Also puts the block in the initial state, whose value is 0. The timer callbacks are set
    // after it for the same reason.
    memset(p_scb, 0, sizeof(*p_scb));
    p_scb->act_timer.p_cback = bta_ag_timer_cback;
    p_scb->act_timer.param = (uintptr_t)p_scb;
    p_scb->ring_timer.p_cback = bta_ag_timer_cback;
    p_scb->ring_timer.param = (uintptr_t)p_scb;
    p_scb->codec_updated = FALSE;
    p_scb->codec_msbc_settings = BTA_AG_SCO_MSBC_SETTINGS_T2;
    p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
    // Set before the event runs, as look-ups by handle only find blocks in use.
    p_scb->in_use = TRUE;
    bta_ag_sm_execute(p_scb, p_data->hdr.event, p_data);
    return;
  }
  APPL_TRACE_ERROR("Out of ag scbs");
  tBTA_AG evt;
  memset(&evt, 0, sizeof(evt));
  // There is no block to take the app id from, so it comes from the request; the handle stays 0.
  evt.hdr.app_id = p_data->api_register.app_id;
  evt.hdr.status = BTA_AG_FAIL_RESOURCES;
  bta_ag_report(BTA_AG_REGISTER_EVT, &evt);
}

static void bta_ag_api_result(tBTA_AG_DATA *p_data) {
  // 0xFFFF addresses every registered block; any other value is one handle, and a result for an
  // unknown handle is dropped without a report.
  if (p_data->hdr.layer_specific != 0xFFFF) {
    tBTA_AG_SCB *p_scb = bta_ag_scb_by_idx(p_data->hdr.layer_specific);
    if (p_scb != NULL)
      bta_ag_sm_execute(p_scb, BTA_AG_API_RESULT_EVT, p_data);
    return;
  }
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    if (bta_ag_cb.scb[i].in_use)
      bta_ag_sm_execute(&bta_ag_cb.scb[i], BTA_AG_API_RESULT_EVT, p_data);
  }
}

BOOLEAN bta_ag_hdl_event(BT_HDR *p_msg) {
  tBTA_AG_DATA *p_data = (tBTA_AG_DATA *)p_msg;
  switch (p_msg->event) {
    case BTA_AG_API_ENABLE_EVT:
      bta_ag_api_enable(p_data);
      break;
    case BTA_AG_API_DISABLE_EVT:
      bta_ag_api_disable(p_data);
      break;
    case BTA_AG_API_REGISTER_EVT:
      bta_ag_api_register(p_data);
      break;
    case BTA_AG_API_RESULT_EVT:
      bta_ag_api_result(p_data);
      break;
    case BTA_AG_DISC_ACP_RES_EVT:
    case BTA_AG_DISC_INT_RES_EVT: {
      /* Only the end of the search the block waits for: a late end of an earlier one (the
       * block searched again since) is dropped. */
      tBTA_AG_SCB *p_scb = bta_ag_scb_by_idx(p_msg->layer_specific);
      // Here layer_specific is the block's handle, and search_id tells one search of that block
      // from the next.
      if (p_scb != NULL && bta_sdp_search_is_current(&p_scb->disc, p_data->disc_result.search_id))
        bta_ag_sm_execute(p_scb, p_msg->event, p_data);
      else
        APPL_TRACE_DEBUG("bta_ag_hdl_event: end of a search given up");
      break;
    }
    default: {
      /* A block's handle, or a connection's link handle: a connection that ended has no
       * block any more, even when the block holds the next connection. */
      UINT32 handle = bta_sys_link_of_msg(p_msg);
      tBTA_AG_SCB *p_scb = bta_ag_scb_by_idx(bta_sys_link_lower(handle));
      // A value equal to its own lower part is a plain block handle and passes for any block in
      // use. Otherwise it is a link handle and must equal the block's current link: one whose
      // lower part is 2 finds block 2, but is dropped if that block has since connected again.
      if (p_scb != NULL && handle != bta_sys_link_lower(handle) && p_scb->link != handle) {
        APPL_TRACE_DEBUG("bta_ag_hdl_event: event 0x%04x for link 0x%08x that ended", p_msg->event,
                         handle);
      } else if (p_scb != NULL) {
        bta_ag_sm_execute(p_scb, p_msg->event, p_data);
      } else {
        // The client still gets a failed answer for an open or close request on an unknown handle.
        bta_ag_api_error(p_msg->event);
      }
      break;
    }
  }
  return TRUE;
}
