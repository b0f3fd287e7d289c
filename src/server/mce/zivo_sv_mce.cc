/* The server MCE module: requests 1950-1963 of one owning client become calls of the message
 * access client; its events become client events 1964-1986 for the owner. A got message's
 * pieces go to the client on the slot's receive FIFO; a pushed message's bytes come from the
 * slot's transmit FIFO, gathered in the server task up to what the application layer asked
 * for. */
#include "server/mce/zivo_sv_mce.h"

#include <stddef.h>
#include <string.h>

#include "bta/ma/bta_mce_api.h"
#include "bta/ma/bta_mce_ci.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_timer.h"
#include "server/sys/zivo_task.h"
#include "stack/btu/btu.h"

// Links one owning client to the message access client through a single control block of peer
// slots, each with several instance entries. Requests enter at zivo_sv_mce_hdlr, which posts calls
// and, except for a successful enable, answers at once with whether the post worked; the outcome
// comes later as an event. The stack's callback only copies and forwards events, and
// zivo_sv_bta_mce_evt_hdlr applies them to the slots and tells the owner. A slot's pending mark
// holds back overlapping requests until an event, an abort or a failed post clears it. A slot is
// given back once its last entry and its notification session have ended, which is also when a
// waiting disable is posted.
tZIVO_SV_MCE_CB zivo_sv_mce_cb;

/* Data-channel events. */
#define ZIVO_SV_MCE_UIPC_DATA_EVT 0

/* Forwarded listing head: the record, then its parameters (when any), then the data. */
typedef struct {
  // Once forwarded, both pointers in this record are NULL: the parameters travel in `param` and
  // the bytes start right after the whole head. A reader must therefore find the data at
  // sizeof(head), not through p_data.
  tBTA_MCE_LIST_DATA list;
  // When FALSE, `param` is all zero and is not copied into the client's event.
  BOOLEAN has_param;
  tBTA_MCE_LIST_APP_PARAM param;
} tZIVO_SV_MCE_LIST_FWD;

/* Forwarded event report head: the record, then the data. */
typedef struct {
  // p_object is NULL here as well. For a failed report without an object, len keeps the service's
  // value although no bytes follow, so only the failure branch of the handler may use it without
  // comparing it with what arrived.
  tBTA_MCE_NOTIF notif;
} tZIVO_SV_MCE_NOTIF_FWD;

/* Clears what a session kept; the owner record carries on. */
static void zivo_sv_mce_reset_cb(void) {
  // The owner record sits inside the block that is about to be cleared, so it is saved first and
  // put back afterwards. The embedded timers are wiped too, which is why the enable request and
  // the DISABLE event stop them before calling this.
  tZIVO_SV_OWNER owner = zivo_sv_mce_cb.owner;
  memset(&zivo_sv_mce_cb, 0, sizeof(zivo_sv_mce_cb));
  zivo_sv_mce_cb.owner = owner;
  for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++) {
    // Channel numbers follow from the slot index: slot 0 gets the first of each range, slot 1 the
    // next. They have to be set again after each clear, because incoming FIFO data is matched to
    // its slot by these values.
    zivo_sv_mce_cb.ccb[s].uipc_rx_channel = (UINT8)(UIPC_CH_ID_MCE_RX_FIRST + s);
    zivo_sv_mce_cb.ccb[s].uipc_tx_channel = (UINT8)(UIPC_CH_ID_MCE_TX_FIRST + s);
  }
}

/* Stops the module's timers before its block is cleared. */
static void zivo_sv_mce_stop_timers(void) {
  for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++) {
    tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
    btu_stop_quick_timer(&p->settle_timer);
    for (int i = 0; i < ZIVO_MCE_MAX_INST; i++)
      btu_stop_quick_timer(&p->cancel_timer[i]);
  }
}

// The owner record must be initialised first: the reset that follows copies it out of the block
// and back in, and would otherwise carry over an uninitialised record.
void zivo_sv_mce_init(void) {
  zivo_sv_owner_init(&zivo_sv_mce_cb.owner);
  zivo_sv_mce_reset_cb();
}

static BOOLEAN zivo_sv_mce_is_owner(tZIVO_CLIENT_NB client) {
  return zivo_sv_owner_is(&zivo_sv_mce_cb.owner, client);
}

// Sends a reply that holds a status and nothing else. The reply bit is added here, so callers pass
// the plain request id.
static void zivo_sv_mce_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

/* Every event but 1980 carries the whole union. */
static void zivo_sv_mce_event(tZIVO_MSG_ID id, tZIVO_MCE_MSG *p_msg) {
  zivo_sv_send_control_data_to_conn(zivo_sv_owner_conn(&zivo_sv_mce_cb.owner),
                                    (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p_msg, sizeof(*p_msg));
}

// Success maps to the client's own success value; each other service status is moved up by
// ZIVO_MCE_STATUS_BASE, so the client can still tell the service's failures apart.
static tZIVO_STATUS zivo_sv_mce_status(tBTA_MA_STATUS status) {
  return status == BTA_MA_STATUS_OK ? ZIVO_SUCCESS : (tZIVO_STATUS)(ZIVO_MCE_STATUS_BASE + status);
}

/* ---- slots ---- */

static BOOLEAN zivo_sv_mce_slot_free(const tZIVO_SV_MCE_CCB *p) {
  // A slot has no in-use flag: an all-zero peer address is what marks it free. Whoever releases a
  // slot must therefore zero the address, and whoever claims one must write it.
  static const BD_ADDR zero = {0};
  return bdcmp(p->peer_bda, zero) == 0;
}

static int zivo_sv_find_ccb_idx_using_bd_addr(const BD_ADDR bd_addr) {
  static const BD_ADDR zero = {0};
  // The zero address is never looked up, because it would match the first free slot and hand it
  // out as if a peer held it.
  if (bdcmp(bd_addr, zero) != 0) {
    for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++)
      if (bdcmp(zivo_sv_mce_cb.ccb[s].peer_bda, bd_addr) == 0)
        return s;
  }
  APPL_TRACE_DEBUG("zivo_sv_find_ccb_idx_using_bd_addr: cannot find bd_addr!!");
  return -1;
}

static int zivo_sv_find_available_ccb(void) {
  // The lowest free slot wins, so its index, and with it the pair of FIFO channels a peer gets,
  // depends on which slots are taken at that moment.
  for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++)
    if (zivo_sv_mce_slot_free(&zivo_sv_mce_cb.ccb[s]))
      return s;
  APPL_TRACE_ERROR("zivo_sv_find_available_ccb: cannot find empty ccb!!");
  return -1;
}

// Searches the entries of all slots. The state is tested as well as the handle, since a cleared
// entry holds handle 0 and would match a lookup of 0. An entry that is still opening also holds 0,
// so callers that need a usable session go on to zivo_sv_mce_session_open.
static int zivo_sv_find_ccb_idx_using_session_id(UINT16 session_handle) {
  for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++)
    for (int i = 0; i < ZIVO_MCE_MAX_INST; i++)
      if (zivo_sv_mce_cb.ccb[s].inst[i].session_handle == session_handle &&
          zivo_sv_mce_cb.ccb[s].inst[i].state_bitfield != ZIVO_MCE_ST_FREE)
        return s;
  APPL_TRACE_DEBUG("zivo_sv_find_ccb_idx_using_session_id: cannot find session_handle:%d !!",
                   session_handle);
  return -1;
}

// Finds the entry of an instance id within one slot. At most one entry can match, because an open
// is refused while its id is in use there. The state test is needed because an entry whose open
// could not be posted is marked free but keeps its old id.
static tZIVO_MCE_INSTANCE *zivo_mce_get_conn_by_inst_id(tZIVO_SV_MCE_CCB *p, UINT8 inst_id) {
  for (int i = 0; i < ZIVO_MCE_MAX_INST; i++)
    if (p->inst[i].state_bitfield != ZIVO_MCE_ST_FREE && p->inst[i].instance_id == inst_id)
      return &p->inst[i];
  APPL_TRACE_DEBUG("zivo_mce_get_conn_by_inst_id could not find connection \n");
  return NULL;
}

// A match may be opening, open, cancelled or closing: only free entries are passed over. Callers
// that need an open session must check the state themselves.
static tZIVO_MCE_INSTANCE *zivo_mce_get_conn_by_sess_id(tZIVO_SV_MCE_CCB *p, UINT16 handle) {
  for (int i = 0; i < ZIVO_MCE_MAX_INST; i++)
    if (p->inst[i].state_bitfield != ZIVO_MCE_ST_FREE && p->inst[i].session_handle == handle)
      return &p->inst[i];
  APPL_TRACE_DEBUG("zivo_mce_get_conn_by_sess_id could not find connection \n");
  return NULL;
}

/* Whether a session handle names an open session of the slot: a request on any other (one the
 * phone has closed, one still opening or closing) would never be answered. */
static BOOLEAN zivo_sv_mce_session_open(tZIVO_SV_MCE_CCB *p, UINT16 handle) {
  tZIVO_MCE_INSTANCE *e = zivo_mce_get_conn_by_sess_id(p, handle);
  return e != NULL && e->state_bitfield == ZIVO_MCE_ST_OPEN;
}

// Counts slots, not sessions: a slot with two open entries and a notification session adds 1.
// Entries that are opening, cancelled or closing count too, so a result of 0 means that no session
// end is still awaited and a disable may be posted.
int zivo_mce_num_of_act_conn(void) {
  int cnt = 0;
  for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++) {
    tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
    BOOLEAN act = p->is_mn_open;
    for (int i = 0; i < ZIVO_MCE_MAX_INST; i++)
      if (p->inst[i].state_bitfield != ZIVO_MCE_ST_FREE)
        act = TRUE;
    if (act)
      cnt++;
  }
  APPL_TRACE_DEBUG("zivo_mce_num_of_act_conn, cnt=%d", cnt);
  return cnt;
}

// Tests and takes the slot's pending mark in one step. TRUE means another request holds it and the
// caller must answer busy. FALSE means the caller now holds it, and each path on which no event
// will follow has to clear it again, or the slot stays busy.
static BOOLEAN zivo_sv_mce_check_set_pending_req(tZIVO_SV_MCE_CCB *p) {
  if (p->req_pending) {
    APPL_TRACE_WARNING("zivo_sv_mce_check_set_pending_req return true");
    return TRUE;
  }
  p->req_pending = TRUE;
  return FALSE;
}

static void zivo_sv_mce_clear_pending_req(tZIVO_SV_MCE_CCB *p) {
  APPL_TRACE_DEBUG("zivo_sv_mce_clear_pending_req");
  p->req_pending = FALSE;
}

/* The answer to a request whose message the message access client may not have got: a request
 * no buffer carried will never be answered by an event, so the pending mark it took on its slot
 * (when it took one: `p`) goes with it and the client may ask again. */
static tZIVO_STATUS zivo_sv_mce_posted(tZIVO_SV_MCE_CCB *p, tBTA_STATUS posted) {
  // A successful post leaves the mark in place; the event that answers the request clears it
  // later.
  if (posted == BTA_SUCCESS)
    return ZIVO_SUCCESS;
  APPL_TRACE_ERROR("zivo_sv_mce: the request could not be posted");
  if (p != NULL)
    zivo_sv_mce_clear_pending_req(p);
  // A lack of buffers gets its own status, so the client can tell a shortage from a refusal.
  return posted == BTA_NO_RESOURCES ? ZIVO_MCE_NO_RESOURCE : ZIVO_MCE_FAIL;
}

/* Bytes the transmit FIFO's reader forwarded before the close are of the closed session: they
 * reach none of the slot's next session's push requests. */
static void zivo_sv_mce_close_channels(tZIVO_SV_MCE_CCB *p) {
  // The flag makes repeated calls harmless. After a disable this may run up to three times for a
  // slot: from the disable request, from the slot's release and from the DISABLE event.
  if (p->uipc_open) {
    zivo_sv_uipc_close(p->uipc_rx_channel);
    zivo_sv_uipc_close(p->uipc_tx_channel);
    p->uipc_open = FALSE;
  }
}

/* The owner's disable that waits for the open sessions' ends, once none is left; TRUE when
 * nothing is left to post (posted, or a session is still open and its end will post it, or the
 * session ended meanwhile). Kept while it finds no buffer: the owner's disable was answered
 * already and the module stays releasing until the service reports its end. */
static BOOLEAN zivo_sv_mce_post_pending_disable(void *) {
  if (!zivo_sv_mce_cb.disable_pending || zivo_mce_num_of_act_conn() != 0)
    return TRUE;
  if (BTA_MceDisable() != BTA_SUCCESS)
    return FALSE;
  // Cleared only after the post succeeded. When the post fails the flag stays set, so the next try
  // passes the test above and posts again.
  zivo_sv_mce_cb.disable_pending = FALSE;
  return TRUE;
}

/* A slot with no instance entry and no notification session is released. */
static void zivo_sv_mce_release_slot_if_idle(tZIVO_SV_MCE_CCB *p) {
  // One entry in whatever state but free keeps the slot, and with it the FIFOs that all instances
  // of the peer share. Callers must clear the ended entry before they come here.
  for (int i = 0; i < ZIVO_MCE_MAX_INST; i++)
    if (p->inst[i].state_bitfield != ZIVO_MCE_ST_FREE)
      return;
  if (p->is_mn_open)
    return;
  // From here on the slot counts as free and the next open may take it for another peer.
  memset(p->peer_bda, 0, BD_ADDR_LEN);
  zivo_sv_mce_close_channels(p);
  btu_stop_quick_timer(&p->settle_timer);
  // A push still waiting for bytes is dropped without an answer, as its session is gone. Left set,
  // the flag would make the slot's next session look as if it already had a request outstanding.
  p->data_from_app_pending = FALSE;
  p->push_count = 0;
  // Runs on each release, not only during a disable. It does nothing unless a disable is waiting
  // and this was the last active slot.
  zivo_sv_post_or_keep(zivo_sv_mce_post_pending_disable, NULL);
}

/* ---- stack-task side: the application callback and the timers ---- */

static void zivo_sv_mce_cback(tBTA_MCE_EVT event, tBTA_MCE *p_data) {
  // An event without data goes on as a zeroed union. The event handler ignores a NULL payload, so
  // without this the event would be lost.
  if (p_data == NULL) {
    tBTA_MCE empty;
    memset(&empty, 0, sizeof(empty));
    zivo_sv_cback_forward(ZIVO_SV_MODULE_MCE, event, &empty, sizeof(empty));
    return;
  }
  /* listing and report bytes live in a packet freed when this returns: they travel with the
   * forwarded event */
  if (event == BTA_MCE_FOLDER_LIST_EVT || event == BTA_MCE_MSG_LIST_EVT) {
    tBTA_MCE_LIST_DATA *p_list = &p_data->list_data;
    // A listing without bytes gets length 0 whatever its record says, so the forwarding call is
    // never given a length together with a NULL pointer.
    UINT16 len = p_list->p_data != NULL ? p_list->len : 0;
    tZIVO_SV_MCE_LIST_FWD head;
    memset(&head, 0, sizeof(head));
    head.list = *p_list;
    head.list.len = len;
    // Both pointers lead into memory that does not outlive this callback. They are cleared so that
    // the server task cannot follow them; the parameters are copied by value just below.
    head.list.p_data = NULL;
    head.list.p_param = NULL;
    if (p_list->p_param != NULL) {
      head.has_param = TRUE;
      head.param = *p_list->p_param;
    }
    zivo_sv_cback_forward_rec(ZIVO_SV_MODULE_MCE, event, &head, sizeof(head), p_list->p_data, len);
    return;
  }
  if (event == BTA_MCE_NOTIF_EVT) {
    tBTA_MCE_NOTIF *p_notif = &p_data->notif;
    UINT16 len = p_notif->p_object != NULL ? p_notif->len : 0;
    tZIVO_SV_MCE_NOTIF_FWD head;
    memset(&head, 0, sizeof(head));
    head.notif = *p_notif;
    head.notif.p_object = NULL;
    // A good report without an object becomes an empty one. A failed report keeps its len, because
    // the handler passes that value on to the client along with the status.
    if (p_notif->p_object == NULL)
      head.notif.len = p_notif->status == BTA_MA_STATUS_OK ? 0 : p_notif->len;
    zivo_sv_cback_forward_rec(ZIVO_SV_MODULE_MCE, event, &head, sizeof(head), p_notif->p_object,
                              len);
    return;
  }
  zivo_sv_cback_forward(ZIVO_SV_MODULE_MCE, event, p_data, sizeof(tBTA_MCE));
}

// Declared ahead because zivo_sv_mce_entry_clear needs the function's address to drop its kept
// post.
static BOOLEAN zivo_sv_mce_post_cancel_close(void *p_ctx);

/* Clears an entry whose session ended or that a new open takes: a close kept for its cancelled
 * open is not the next session's. */
static void zivo_sv_mce_entry_clear(tZIVO_MCE_INSTANCE *e) {
  // A kept post is known by its function and its entry pointer, and entries are reused in place.
  // Dropped too late, it could close the session of the next open that takes the same entry. The
  // zeroed state left by the clear has to read as ZIVO_MCE_ST_FREE, since callers go on to test
  // the slot for idleness.
  zivo_sv_post_drop(zivo_sv_mce_post_cancel_close, e);
  memset(e, 0, sizeof(*e));
}

/* Quick-timer expiries (stack task): the server task acts on them. */
static void zivo_sv_mce_settle_tout(TIMER_LIST_ENT *p_tle) {
  // The timer's param holds this callback, not a slot number, so the slot is found by comparing
  // the address of the expired timer with that of each slot's own.
  for (UINT8 s = 0; s < ZIVO_MCE_NUM_SLOTS; s++)
    if (p_tle == &zivo_sv_mce_cb.ccb[s].settle_timer)
      zivo_sv_timer_report(p_tle, ZIVO_SV_MODULE_MCE, ZIVO_SV_MCE_SETTLE_TOUT_EVT, &s, sizeof(s));
}

/* The starts of each entry's cancel timer (zivo_sv_timer_counted_start), kept apart from the
 * block, which a new session clears: a report still on its way when the entry's open ended and
 * the next cancelled open came up in it does not close that one before its own delay. */
static UINT8 zivo_sv_mce_cancel_starts[ZIVO_MCE_NUM_SLOTS][ZIVO_MCE_MAX_INST];

static void zivo_sv_mce_cancel_tout(TIMER_LIST_ENT *p_tle) {
  for (UINT8 s = 0; s < ZIVO_MCE_NUM_SLOTS; s++)
    for (UINT8 i = 0; i < ZIVO_MCE_MAX_INST; i++)
      if (p_tle == &zivo_sv_mce_cb.ccb[s].cancel_timer[i]) {
        // The start count goes along so that the server task can tell an old expiry from a current
        // one: a report that carries 5 is ignored once the entry's count reads 6.
        UINT8 id[3] = {s, i, zivo_sv_timer_start_count(&zivo_sv_mce_cancel_starts[s][i])};
        zivo_sv_timer_report(p_tle, ZIVO_SV_MODULE_MCE, ZIVO_SV_MCE_CANCEL_TOUT_EVT, id,
                             sizeof(id));
      }
}

/* ---- requests ---- */

/* Copies a text field of a request, terminated within its field. */
static void zivo_sv_mce_str(char *p_out, const char *p_field, size_t field_len) {
  // The output needs field_len + 1 bytes. The request's field need not hold a terminator: the
  // whole field is copied and one is put after it, while a zero inside the field still ends the
  // text early.
  memcpy(p_out, p_field, field_len);
  p_out[field_len] = 0;
}

// Starts a session for the first client that asks. Only refusals are answered here; after a
// successful post the client hears nothing until the enable event arrives. The first byte of the
// request is passed to the service as it is.
static void zivo_sv_mce_enable_hdlr(tZIVO_CLIENT_NB client, UINT8 *p, UINT16 length) {
  if (zivo_sv_owner_taken(&zivo_sv_mce_cb.owner)) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_ENABLE_CMD, ZIVO_MCE_ALREADY_OWNED);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_MCE_MSGID_ENABLE_CMD, length,
                                sizeof(tZIVO_MCE_MSGID_ENABLE_CMD_REQ)))
    return;
  // Timers left from an earlier session go first: clearing the block under a running timer would
  // wipe an entry that is still in the timer list.
  zivo_sv_mce_stop_timers();
  zivo_sv_mce_reset_cb();
  tBTA_STATUS posted = BTA_MceEnable(zivo_sv_mce_cback, p[0]);
  // Ownership is taken only after a successful post, so a failed enable leaves the module free for
  // the next client.
  if (posted != BTA_SUCCESS) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_ENABLE_CMD, zivo_sv_mce_posted(NULL, posted));
    return;
  }
  /* the reply follows with the enable event */
  zivo_sv_owner_take(&zivo_sv_mce_cb.owner, client, TRUE);
}

// Ends the owner's session in two steps. Closes are posted for whatever is open; with nothing left
// active the service's disable is posted at once, otherwise it waits until the last slot is
// released. The client gets its reply as soon as the posts have worked, and the DISABLE event
// follows later.
static void zivo_sv_mce_disable_hdlr(tZIVO_CLIENT_NB client, UINT16 length) {
  if (!zivo_sv_mce_is_owner(client)) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_DISABLE_CMD, ZIVO_MCE_NOT_OWNER);
    return;
  }
  /* Open sessions and notification sessions are closed first and the disable waits for their
   * ends. A close or disable that could not be posted refuses the disable and leaves the
   * session as it was; a close that was posted ends its session as any close does. */
  BOOLEAN busy = FALSE;
  // Holds on to a failure while the loop carries on, so one close that cannot be posted does not
  // stop the others from being tried.
  tBTA_STATUS posted = BTA_SUCCESS;
  for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++) {
    tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
    for (int i = 0; i < ZIVO_MCE_MAX_INST; i++) {
      tZIVO_MCE_INSTANCE *e = &p->inst[i];
      // Only open entries can be closed here. An entry that is still opening has no session handle
      // yet; it counts as busy below and is marked cancelled once the disable is accepted.
      if (e->state_bitfield == ZIVO_MCE_ST_OPEN) {
        if (BTA_MceClose(e->session_handle) == BTA_SUCCESS)
          e->state_bitfield = ZIVO_MCE_ST_CLOSING;
        else
          posted = BTA_NO_RESOURCES;
      }
      // Tested after the close above, so an entry that has just turned to closing counts as well.
      // The disable must wait for each entry's end, not just for its close to be posted.
      if (e->state_bitfield != ZIVO_MCE_ST_FREE)
        busy = TRUE;
    }
    if (p->is_mn_open) {
      // A close already on its way is not posted a second time. This also lets the client repeat a
      // refused disable: only the closes that failed are tried again.
      if (!p->mn_close_pending) {
        if (BTA_MceMnClose(p->mn_session_handle) == BTA_SUCCESS)
          p->mn_close_pending = TRUE;
        else
          posted = BTA_NO_RESOURCES;
      }
      busy = TRUE;
    }
  }
  if (!busy)
    posted = BTA_MceDisable();
  // Returns before ownership or the slots' marks are touched, so the client is still the owner and
  // can ask again.
  if (posted != BTA_SUCCESS) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_DISABLE_CMD, zivo_sv_mce_posted(NULL, posted));
    return;
  }
  /* The session ends with the service's DISABLE event, which the owner hears. */
  zivo_sv_owner_release(&zivo_sv_mce_cb.owner, TRUE);
  // No event will now free the waiting requests for this client, so the marks are dropped. Opens
  // under way become cancelled and are closed once they come up, and the FIFOs close before the
  // sessions have ended.
  for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++) {
    tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
    zivo_sv_mce_clear_pending_req(p);
    for (int i = 0; i < ZIVO_MCE_MAX_INST; i++)
      if (p->inst[i].state_bitfield == ZIVO_MCE_ST_OPENING)
        p->inst[i].state_bitfield = ZIVO_MCE_ST_CANCELLED;
    zivo_sv_mce_close_channels(p);
  }
  // FALSE means that the disable has already been posted above. With one open session, busy is
  // TRUE and the disable is posted when the close event releases its slot.
  zivo_sv_mce_cb.disable_pending = busy;
  zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_DISABLE_CMD, ZIVO_SUCCESS);
}

// Claims an entry for one instance of a peer and starts its open. The steps are ordered so that
// each failure leaves the slot as it was: first the pending mark, then a free entry, then the
// FIFOs, and only after these the peer's address.
static void zivo_sv_mce_open_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buf, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_MCE_MSGID_OPEN_CMD, length, sizeof(tZIVO_MCE_OPEN)))
    return;
  tZIVO_MCE_OPEN req;
  memcpy(&req, p_buf, sizeof(req));
  // A peer that already has a slot keeps it, so several instances of one phone share a slot, its
  // two FIFOs and its single pending mark.
  int s = zivo_sv_find_ccb_idx_using_bd_addr(req.bd_addr);
  if (s < 0)
    s = zivo_sv_find_available_ccb();
  if (s < 0) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_OPEN_CMD, ZIVO_MCE_NO_RESOURCE);
    return;
  }
  tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
  if (!zivo_sv_mce_is_owner(client)) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_OPEN_CMD, ZIVO_MCE_NO_RESOURCE);
    return;
  }
  if (zivo_sv_mce_check_set_pending_req(p)) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_OPEN_CMD, ZIVO_MCE_BUSY);
    return;
  }
  // Stays NULL in two cases: the instance id is already in use on this slot, or all its entries
  // are taken. Both are answered with the same status.
  tZIVO_MCE_INSTANCE *e = NULL;
  if (zivo_mce_get_conn_by_inst_id(p, req.instance_id) == NULL) {
    for (int i = 0; i < ZIVO_MCE_MAX_INST && e == NULL; i++)
      if (p->inst[i].state_bitfield == ZIVO_MCE_ST_FREE)
        e = &p->inst[i];
  }
  if (e == NULL) {
    APPL_TRACE_ERROR("zivo_mce_new_connection could not find empty entry \n");
    zivo_sv_mce_clear_pending_req(p);
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_OPEN_CMD, ZIVO_MCE_NO_RESOURCE);
    return;
  }
  zivo_sv_mce_entry_clear(e);
  // The FIFOs are opened by the slot's first session and shared by later ones. It is both or
  // neither: when the second fails the first is closed again, so uipc_open always stands for the
  // pair.
  if (!p->uipc_open) {
    BOOLEAN ok = UIPC_Open(p->uipc_rx_channel, NULL);
    // Only the transmit FIFO gets a reader callback, since client bytes arrive there. The receive
    // FIFO is only written by the server.
    if (ok && !UIPC_Open(p->uipc_tx_channel, zivo_sv_mce_uipc_cback)) {
      UIPC_Close(p->uipc_rx_channel);
      ok = FALSE;
    }
    if (!ok) {
      zivo_sv_mce_clear_pending_req(p);
      zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_OPEN_CMD, ZIVO_MCE_NO_CHANNEL);
      return;
    }
    p->uipc_open = TRUE;
  }
  // Written only now that the FIFOs are open. On the failure return above, a newly chosen slot
  // still has the zero address and so is still free.
  bdcpy(p->peer_bda, req.bd_addr);
  // State and instance id are set before the post, because the open event finds its entry by the
  // id.
  e->state_bitfield = ZIVO_MCE_ST_OPENING;
  e->instance_id = req.instance_id;
  tBTA_STATUS posted = BTA_MceOpen(req.bd_addr, req.instance_id, req.sec_mask);
  if (posted != BTA_SUCCESS) {
    /* Nothing was started: the entry goes, and the slot with it when it holds nothing else. */
    e->state_bitfield = ZIVO_MCE_ST_FREE;
    zivo_sv_mce_release_slot_if_idle(p);
  }
  // When the post failed this also clears the pending mark; otherwise the open or close event does
  // so.
  zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_OPEN_CMD, zivo_sv_mce_posted(p, posted));
}

/* The slot a request of the owner names: -1 once the reply has been sent (104 no such slot,
 * 205 the sender does not own the module). Ownership is settled before the slot is touched. */
static int zivo_sv_mce_owner_slot(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, int s) {
  if (s < 0) {
    zivo_sv_mce_reply(client, id, ZIVO_MCE_NO_CONNECTION);
    return -1;
  }
  if (!zivo_sv_mce_is_owner(client)) {
    zivo_sv_mce_reply(client, id, ZIVO_MCE_NOT_OWNER);
    return -1;
  }
  return s;
}

/* Close (1956) and notification close (1954): both name the peer and a session handle. */
static void zivo_sv_mce_close_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p_buf,
                                   UINT16 length) {
  if (!zivo_sv_check_req_length(client, id, length, sizeof(tZIVO_MCE_CLOSE)))
    return;
  tZIVO_MCE_CLOSE req;
  memcpy(&req, p_buf, sizeof(req));
  int s = zivo_sv_find_ccb_idx_using_bd_addr(req.bd_addr);
  if (zivo_sv_mce_owner_slot(client, id, s) < 0)
    return;
  tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
  tBTA_STATUS posted;
  if (id == ZIVO_MCE_MSGID_MN_CLOSE_CMD) {
    // A notification close is accepted once: there must be a notification session, and no close of
    // it may be under way.
    if (!p->is_mn_open || p->mn_close_pending) {
      zivo_sv_mce_reply(client, id, ZIVO_MCE_NOT_OWNER);
      return;
    }
    // The mark is set without being tested, unlike in other requests: a close is accepted even
    // while the slot waits for another answer.
    p->req_pending = TRUE;
    APPL_TRACE_DEBUG("zivo_sv_mce_mn_close_hdlr Connection Close called handle:%d",
                     req.session_handle);
    posted = BTA_MceMnClose(req.session_handle);
    // Remembered only when the close was really posted; otherwise the client could not ask again,
    // and a disable would wait for an end nobody started.
    p->mn_close_pending = posted == BTA_SUCCESS;
  } else {
    // The entry need not be open: one in whatever state but free is found by its handle.
    tZIVO_MCE_INSTANCE *e = zivo_mce_get_conn_by_sess_id(p, req.session_handle);
    if (e == NULL) {
      zivo_sv_mce_reply(client, id, ZIVO_MCE_NOT_OWNER);
      return;
    }
    p->req_pending = TRUE;
    posted = BTA_MceClose(req.session_handle);
    // After a failed post the entry keeps its state, so the same close can be requested again.
    if (posted == BTA_SUCCESS)
      e->state_bitfield = ZIVO_MCE_ST_CLOSING;
  }
  zivo_sv_mce_reply(client, id, zivo_sv_mce_posted(p, posted));
}

static void zivo_sv_mce_cancel_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buf, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_MCE_MSGID_CANCEL_CMD, length,
                                sizeof(tZIVO_MCE_CANCEL)))
    return;
  tZIVO_MCE_CANCEL req;
  memcpy(&req, p_buf, sizeof(req));
  int s = zivo_sv_find_ccb_idx_using_bd_addr(req.bd_addr);
  // The tests run in a fixed order: a missing slot is caught before the slot array is indexed, and
  // ownership before an entry is looked up. What follows then depends on how far the open has got.
  tZIVO_STATUS status = ZIVO_SUCCESS;
  tZIVO_MCE_INSTANCE *e = NULL;
  if (s < 0)
    status = ZIVO_MCE_NO_CONNECTION;
  else if (!zivo_sv_mce_is_owner(client))
    status = ZIVO_MCE_NOT_OWNER;
  else if ((e = zivo_mce_get_conn_by_inst_id(&zivo_sv_mce_cb.ccb[s], req.instance_id)) == NULL)
    status = ZIVO_MCE_NOT_OWNER;
  else if (e->state_bitfield == ZIVO_MCE_ST_CANCELLED) {
    APPL_TRACE_WARNING("zivo_sv_mce_cancel_hdlr, already trying to cancel");
    status = ZIVO_MCE_NOT_OWNER;
  } else if (e->state_bitfield == ZIVO_MCE_ST_OPEN) {
    // The open had already finished, so the cancel turns into an ordinary close. This request took
    // no pending mark, hence the NULL.
    status = zivo_sv_mce_posted(NULL, BTA_MceClose(e->session_handle));
    if (status == ZIVO_SUCCESS)
      e->state_bitfield = ZIVO_MCE_ST_CLOSING;
  } else if (e->state_bitfield == ZIVO_MCE_ST_OPENING) {
    /* only this open is cancelled: it is closed once it has come up */
    e->state_bitfield = ZIVO_MCE_ST_CANCELLED;
  } else {
    // What is left is an entry that is already closing, where there is nothing to cancel.
    status = ZIVO_MCE_NOT_OWNER;
  }
  zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_CANCEL_CMD, status);
}

/* Requests addressed by session handle: update inbox, notification registration, push. */
static void zivo_sv_mce_session_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT8 *p_buf,
                                     UINT16 length) {
  // A notification registration needs 3 bytes: two for the session handle and one for the flag
  // read from p_buf[2]. The other two requests must bring their whole record.
  UINT16 need = id == ZIVO_MCE_MSGID_UPDATE_INBOX_CMD ? sizeof(tZIVO_MCE_UPDATEINBOX)
                : id == ZIVO_MCE_MSGID_NOTIFY_REG_CMD ? 3
                                                      : sizeof(tZIVO_MCE_PUSHMSG);
  if (!zivo_sv_check_req_length(client, id, length, need))
    return;
  // All three requests begin with the session handle, low byte first: the bytes 0x34 0x12 give
  // 0x1234.
  UINT16 handle = (UINT16)(p_buf[0] | p_buf[1] << 8);
  int s = zivo_sv_find_ccb_idx_using_session_id(handle);
  // A handle that is known but not open is treated like an unknown one, so the client gets the
  // no-connection answer.
  if (s >= 0 && !zivo_sv_mce_session_open(&zivo_sv_mce_cb.ccb[s], handle))
    s = -1;
  if (zivo_sv_mce_owner_slot(client, id, s) < 0)
    return;
  tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
  if (zivo_sv_mce_check_set_pending_req(p)) {
    zivo_sv_mce_reply(client, id, ZIVO_MCE_BUSY);
    return;
  }
  tBTA_STATUS posted;
  if (id == ZIVO_MCE_MSGID_UPDATE_INBOX_CMD) {
    posted = BTA_MceUpdateInbox(handle);
  } else if (id == ZIVO_MCE_MSGID_NOTIFY_REG_CMD) {
    posted = BTA_MceNotifReg(handle, p_buf[2]);
  } else {
    tZIVO_MCE_PUSHMSG req;
    memcpy(&req, p_buf, sizeof(req));
    // One byte longer than the request's field, to make room for the terminator.
    char folder[ZIVO_MCE_NAME_LEN + 1];
    zivo_sv_mce_str(folder, req.msg_param.folder, ZIVO_MCE_NAME_LEN);
    char name[1] = {0};
    tBTA_MA_PUSH_MSG_PARAM param;
    memset(&param, 0, sizeof(param));
    param.p_folder = folder;
    param.p_msg_name = name;
    param.transparent = req.msg_param.transparent;
    param.retry = req.msg_param.retry;
    param.charset = req.msg_param.charset;
    posted = BTA_McePushMsg(handle, &param);
  }
  zivo_sv_mce_reply(client, id, zivo_sv_mce_posted(p, posted));
}

// An abort is meant for a slot whose request is outstanding, so it neither tests nor takes the
// pending mark. It clears the mark as soon as it is posted, without waiting for the abort event.
static void zivo_sv_mce_abort_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buf, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_MCE_MSGID_ABORT_CMD, length, sizeof(tZIVO_MCE_ABORT)))
    return;
  tZIVO_MCE_ABORT req;
  memcpy(&req, p_buf, sizeof(req));
  int s = zivo_sv_find_ccb_idx_using_bd_addr(req.bd_addr);
  if (zivo_sv_mce_owner_slot(client, ZIVO_MCE_MSGID_ABORT_CMD, s) < 0)
    return;
  /* An abort that was not posted leaves the request it was to stop outstanding. */
  tBTA_STATUS posted = BTA_MceAbort(req.bd_addr, req.instance_id);
  if (posted == BTA_SUCCESS)
    zivo_sv_mce_clear_pending_req(&zivo_sv_mce_cb.ccb[s]);
  // NULL is passed so that a failed post does not clear the mark of the request that is still
  // running.
  zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_ABORT_CMD, zivo_sv_mce_posted(NULL, posted));
}

static void zivo_sv_mce_get_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buf, UINT16 length) {
  /* the record's size is that of its largest member; the type says how much is read */
  static const UINT16 need[] = {
      (UINT16)(offsetof(tZIVO_MCE_GET, param) + sizeof(tZIVO_MCE_GETMSG)),
      (UINT16)(offsetof(tZIVO_MCE_GET, param) + sizeof(tZIVO_MCE_GETFOLDERLIST)),
      (UINT16)(offsetof(tZIVO_MCE_GET, param) + sizeof(tZIVO_MCE_GETMSGLIST)),
      (UINT16)(offsetof(tZIVO_MCE_GET, param) + sizeof(tZIVO_MCE_GET_MAS_INFO)),
      (UINT16)(offsetof(tZIVO_MCE_GET, param) + sizeof(tZIVO_MCE_GET_MAS_INSTANCES))};
  // One byte is enough to read the type. The full length is checked in a second step, once the
  // type has picked the size.
  if (!zivo_sv_check_req_length(client, ZIVO_MCE_MSGID_GET_CMD, length, 1))
    return;
  UINT8 type = p_buf[0];
  // This must come before need[type]: the table has one row for each of the five types, in the
  // order of their values, and a larger type would read past its end.
  if (type > ZIVO_MCE_GET_MAS_INSTANCES) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_GET_CMD, ZIVO_MCE_FAIL);
    return;
  }
  if (!zivo_sv_check_req_length(client, ZIVO_MCE_MSGID_GET_CMD, length, need[type]))
    return;
  tZIVO_MCE_GET req;
  // Only need[type] bytes are copied below, so the rest of the record is zeroed first.
  memset(&req, 0, sizeof(req));
  memcpy(&req, p_buf, need[type]);
  int s = zivo_sv_find_ccb_idx_using_bd_addr(req.bd_addr);
  /* a discovery needs no slot: it waits on slot 0's flag */
  if (s < 0 && type == ZIVO_MCE_GET_MAS_INSTANCES)
    s = 0;
  if (zivo_sv_mce_owner_slot(client, ZIVO_MCE_MSGID_GET_CMD, s) < 0)
    return;
  tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
  // For a discovery this reads a field that means nothing for that type; the value goes unused,
  // because the next test leaves discoveries out.
  UINT16 session = type == ZIVO_MCE_GET_MSG           ? req.param.get_msg.session_handle
                   : type == ZIVO_MCE_GET_FOLDER_LIST ? req.param.get_folder_list.session_handle
                   : type == ZIVO_MCE_GET_MSG_LIST    ? req.param.get_msg_list.session_handle
                                                      : req.param.get_mas_info.session_handle;
  if (type != ZIVO_MCE_GET_MAS_INSTANCES && !zivo_sv_mce_session_open(p, session)) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_GET_CMD, ZIVO_MCE_NO_CONNECTION);
    return;
  }
  if (zivo_sv_mce_check_set_pending_req(p)) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_GET_CMD, ZIVO_MCE_BUSY);
    return;
  }
  tZIVO_STATUS status = ZIVO_SUCCESS;
  tBTA_STATUS posted = BTA_SUCCESS;
  switch (type) {
    case ZIVO_MCE_GET_MSG: {
      tBTA_MA_GET_MSG_PARAM param;
      memset(&param, 0, sizeof(param));
      param.attachment = req.param.get_msg.msg_param.attachment;
      // The size is that of the service's field, so the request's handle field must be at least as
      // long.
      memcpy(param.handle, req.param.get_msg.msg_param.handle, sizeof(param.handle));
      param.charset = req.param.get_msg.msg_param.charset;
      param.fraction_request = req.param.get_msg.msg_param.fraction_request;
      posted = BTA_MceGetMsg(req.param.get_msg.session_handle, &param);
      break;
    }
    case ZIVO_MCE_GET_FOLDER_LIST:
      posted = BTA_MceGetFolderList(req.param.get_folder_list.session_handle,
                                    req.param.get_folder_list.max_list_count,
                                    req.param.get_folder_list.start_offset);
      break;
    case ZIVO_MCE_GET_MSG_LIST: {
      tZIVO_MCE_GETMSGLIST *p_req = &req.param.get_msg_list;
      tBTA_MA_MSG_LIST_FILTER_PARAM filter;
      memset(&filter, 0, sizeof(filter));
      filter.parameter_mask = p_req->filter_param.parameter_mask;
      filter.max_list_cnt = p_req->filter_param.max_list_cnt;
      filter.list_start_offset = p_req->filter_param.list_start_offset;
      filter.subject_length = p_req->filter_param.subject_length;
      filter.msg_mask = p_req->filter_param.msg_mask;
      filter.read_status = p_req->filter_param.read_status;
      filter.pri_status = p_req->filter_param.pri_status;
      // The text fields of the request may fill their space without a terminator. Each target in
      // the filter needs room for one more byte than the length given here.
      zivo_sv_mce_str(filter.period_begin, p_req->filter_param.period_begin, BTA_MA_LTIME_LEN);
      zivo_sv_mce_str(filter.period_end, p_req->filter_param.period_end, BTA_MA_LTIME_LEN);
      zivo_sv_mce_str(filter.recipient, p_req->filter_param.recipient, BTA_MA_MAX_FILTER_TEXT_SIZE);
      zivo_sv_mce_str(filter.originator, p_req->filter_param.originator,
                      BTA_MA_MAX_FILTER_TEXT_SIZE);
      char folder[ZIVO_MCE_NAME_LEN + 1];
      zivo_sv_mce_str(folder, p_req->folder, ZIVO_MCE_NAME_LEN);
      posted = BTA_MceGetMsgList(p_req->session_handle, folder, &filter);
      break;
    }
    case ZIVO_MCE_GET_MAS_INST_INFO:
      posted = BTA_MceGetMASInstanceInfo(req.param.get_mas_info.session_handle,
                                         req.param.get_mas_info.instance_id);
      break;
    default:
      // Discoveries are limited to one at a time across the whole module, as their result belongs
      // to no session. sdp_pending stays set until the discover event.
      if (zivo_sv_mce_cb.sdp_pending) {
        status = ZIVO_MCE_BUSY;
      } else {
        posted = BTA_MceDiscover(req.param.get_mas_instances.bd_addr);
        zivo_sv_mce_cb.sdp_pending = posted == BTA_SUCCESS;
      }
      // The slot's mark is given back at once. It only served to refuse the discovery while the
      // slot was busy; from here on sdp_pending does the waiting, so other requests on the slot
      // are not held up.
      zivo_sv_mce_clear_pending_req(p);
      break;
  }
  // A busy status set in the switch is kept. With it nothing was posted, and `posted` still reads
  // as success, so mapping it would hide the refusal.
  if (status == ZIVO_SUCCESS)
    status = zivo_sv_mce_posted(p, posted);
  zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_GET_CMD, status);
}

static void zivo_sv_mce_set_hdlr(tZIVO_CLIENT_NB client, UINT8 *p_buf, UINT16 length) {
  if (!zivo_sv_check_req_length(client, ZIVO_MCE_MSGID_SET_CMD, length, sizeof(tZIVO_MCE_SET)))
    return;
  tZIVO_MCE_SET req;
  memcpy(&req, p_buf, sizeof(req));
  int s = zivo_sv_find_ccb_idx_using_bd_addr(req.bd_addr);
  if (zivo_sv_mce_owner_slot(client, ZIVO_MCE_MSGID_SET_CMD, s) < 0)
    return;
  tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
  // A type above the last one is acknowledged with nothing posted, and no event follows it.
  if (req.type > ZIVO_MCE_SET_FOLDER) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_SET_CMD, ZIVO_SUCCESS);
    return;
  }
  // Which member of the union is valid depends on the type, so the handle has to be read from the
  // matching one.
  UINT16 session = req.type == ZIVO_MCE_SET_MSG_STATUS ? req.param.set_msg_status.session_handle
                                                       : req.param.set_folder.session_handle;
  if (!zivo_sv_mce_session_open(p, session)) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_SET_CMD, ZIVO_MCE_NO_CONNECTION);
    return;
  }
  if (zivo_sv_mce_check_set_pending_req(p)) {
    zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_SET_CMD, ZIVO_MCE_BUSY);
    return;
  }
  tBTA_STATUS posted;
  if (req.type == ZIVO_MCE_SET_MSG_STATUS) {
    tZIVO_MCE_SETMSGSTATUS *p_s = &req.param.set_msg_status;
    // Each flag is reduced to 0 or 1: a request byte of 5 reaches the service as 1.
    posted = BTA_MceSetMsgStatus(p_s->session_handle, p_s->msg_handle,
                                 p_s->status_indicator ? 1 : 0, p_s->status_value ? 1 : 0);
  } else {
    tZIVO_MCE_SETFOLDER *p_f = &req.param.set_folder;
    char folder[ZIVO_MCE_NAME_LEN + 1];
    zivo_sv_mce_str(folder, p_f->folder, ZIVO_MCE_NAME_LEN);
    // Only the exact "up" value is passed on as such; whatever else the client sends is taken as
    // root or down one level.
    UINT8 flag = p_f->direction_flag == BTA_MA_DIR_NAV_UP_ONE_LVL
                     ? BTA_MA_DIR_NAV_UP_ONE_LVL
                     : BTA_MA_DIR_NAV_ROOT_OR_DOWN_ONE_LVL;
    APPL_TRACE_DEBUG("ZIVO_MCE_SET_FOLDER: flag %d folder entered:%s\n", flag, folder);
    posted = BTA_MceSetFolder(p_f->session_handle, flag, folder);
  }
  zivo_sv_mce_reply(client, ZIVO_MCE_MSGID_SET_CMD, zivo_sv_mce_posted(p, posted));
}

// Each supported request is answered by the branch or handler that takes it, apart from an enable,
// whose success is reported later. An unsupported id is only traced and gets no reply.
void zivo_sv_mce_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_mce_hdlr: msg=%d from %d", message_id, client_num);
  switch (message_id) {
    case ZIVO_MCE_MSGID_ENABLE_CMD:
      zivo_sv_mce_enable_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_MCE_MSGID_DISABLE_CMD:
      zivo_sv_mce_disable_hdlr(client_num, length);
      break;
    case ZIVO_MCE_MSGID_MN_START_CMD: {
      if (!zivo_sv_mce_is_owner(client_num)) {
        zivo_sv_mce_reply(client_num, message_id, ZIVO_MCE_NOT_OWNER);
        break;
      }
      if (!zivo_sv_check_req_length(client_num, message_id, length, sizeof(tZIVO_MCE_MN_START)))
        break;
      // The flag follows the service's START and STOP events, not the requests, so it tells
      // whether the notification server is known to be running.
      if (zivo_sv_mce_cb.mn_started) {
        APPL_TRACE_WARNING("MCE MNS was already started");
        zivo_sv_mce_reply(client_num, message_id, ZIVO_MCE_FAIL);
        break;
      }
      tZIVO_MCE_MN_START req;
      memcpy(&req, p_buffer, sizeof(req));
      char name[ZIVO_MCE_SERVICE_NAME_LEN + 1];
      zivo_sv_mce_str(name, req.service_name, ZIVO_MCE_SERVICE_NAME_LEN);
      zivo_sv_mce_reply(client_num, message_id,
                        zivo_sv_mce_posted(NULL, BTA_MceMnStart(req.sec_mask, name, req.features)));
      break;
    }
    case ZIVO_MCE_MSGID_MN_STOP_CMD:
      if (!zivo_sv_mce_is_owner(client_num)) {
        zivo_sv_mce_reply(client_num, message_id, ZIVO_MCE_NOT_OWNER);
      } else if (zivo_sv_mce_cb.mn_started) {
        // mn_started is left alone here: the STOP event clears it, and only if the stop succeeded.
        zivo_sv_mce_reply(client_num, message_id, zivo_sv_mce_posted(NULL, BTA_MceMnStop()));
      } else {
        APPL_TRACE_WARNING("MCE MNS is not started yet");
        zivo_sv_mce_reply(client_num, message_id, ZIVO_MCE_FAIL);
      }
      break;
    case ZIVO_MCE_MSGID_MN_CLOSE_CMD:
    case ZIVO_MCE_MSGID_CLOSE_CMD:
      zivo_sv_mce_close_hdlr(client_num, message_id, p_buffer, length);
      break;
    case ZIVO_MCE_MSGID_OPEN_CMD:
      zivo_sv_mce_open_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_MCE_MSGID_CANCEL_CMD:
      zivo_sv_mce_cancel_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_MCE_MSGID_UPDATE_INBOX_CMD:
    case ZIVO_MCE_MSGID_NOTIFY_REG_CMD:
    case ZIVO_MCE_MSGID_PUSH_MSG_CMD:
      zivo_sv_mce_session_hdlr(client_num, message_id, p_buffer, length);
      break;
    case ZIVO_MCE_MSGID_ABORT_CMD:
      zivo_sv_mce_abort_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_MCE_MSGID_GET_CMD:
      zivo_sv_mce_get_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_MCE_MSGID_SET_CMD:
      zivo_sv_mce_set_hdlr(client_num, p_buffer, length);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_mce_hdlr: msg=%d unsupported", message_id);
      break;
  }
}

// When the departing client held the module, its session ends without a request. Unlike in a
// disable request, the sessions are not closed one by one: the service's disable is handed over
// directly, and the DISABLE event then clears the slots.
void zivo_sv_mce_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_mce_client_disconnected: c=%d", client_num);
  if (zivo_sv_owner_depart(&zivo_sv_mce_cb.owner, client_num, TRUE))
    zivo_sv_owner_post_end(&zivo_sv_mce_cb.owner, BTA_MceDisable, TRUE);
}

/* ---- application events ---- */

/* The slot of a session, NULL when no slot holds it any more (its close came first): then the
 * event clears no slot's pending request, which may be another session's. */
static tZIVO_SV_MCE_CCB *zivo_sv_mce_slot_of_session(UINT16 handle) {
  int s = zivo_sv_find_ccb_idx_using_session_id(handle);
  return s < 0 ? NULL : &zivo_sv_mce_cb.ccb[s];
}

// Frees the slot of an answered request, found by its session handle. If the session has already
// gone, nothing is changed.
static void zivo_sv_mce_session_answered(UINT16 handle) {
  tZIVO_SV_MCE_CCB *p = zivo_sv_mce_slot_of_session(handle);
  if (p != NULL)
    zivo_sv_mce_clear_pending_req(p);
}

// Passes a folder or message listing to the client, cut into as many events as its data needs. The
// forwarded bytes hold the head first and the listing right after it; anything shorter than the
// head is dropped.
static void zivo_sv_mce_list_evt_handler(UINT16 event, UINT8 *p_fwd, UINT16 length) {
  tZIVO_SV_MCE_LIST_FWD head;
  if (length < sizeof(head))
    return;
  memcpy(&head, p_fwd, sizeof(head));
  UINT8 *p_data = p_fwd + sizeof(head);
  UINT16 len = head.list.len;
  // The record's length is not relied on beyond what really arrived behind the head.
  if (len > length - sizeof(head))
    len = (UINT16)(length - sizeof(head));
  // Done before the buffer is requested, so that running out of memory loses the listing but does
  // not leave the slot busy.
  zivo_sv_mce_session_answered(head.list.session_id);
  tZIVO_MSG_ID id = event == BTA_MCE_FOLDER_LIST_EVT ? ZIVO_MCE_MSGID_FOLDER_LIST_EVT
                                                     : ZIVO_MCE_MSGID_MSG_LIST_EVT;
  tZIVO_MCE_MSG *p_msg = (tZIVO_MCE_MSG *)GKI_getbuf(sizeof(tZIVO_MCE_MSG));
  if (p_msg == NULL) {
    APPL_TRACE_ERROR("zivo_sv_mce_list_evt_handler FAILED to allocate a buffer");
    return;
  }
  memset(p_msg, 0, sizeof(*p_msg));
  tZIVO_MCE_LIST_DATA_MSG *p_out = &p_msg->list_data;
  p_out->session_handle = head.list.session_id;
  p_out->is_final = head.list.is_final;
  if (head.list.status != BTA_MA_STATUS_OK)
    p_out->status = zivo_sv_mce_status(head.list.status);
  if (head.has_param) {
    memcpy(&p_out->param, &head.param, sizeof(p_out->param));
    APPL_TRACE_DEBUG("msg listing size = %d new_msg = %s", head.param.msg_list_param.msg_list_size,
                     head.param.msg_list_param.new_msg ? "yes" : "no");
  }
  // A failure or an empty listing still produces one event, without data, so the client learns
  // that its request has ended.
  if (head.list.status != BTA_MA_STATUS_OK || len == 0) {
    zivo_sv_mce_event(id, p_msg);
  } else {
    UINT16 off = 0;
    while (off < len) {
      // A piece fills at most ZIVO_MCE_LIST_DATA_LEN - 1 bytes; with the field zeroed before each
      // copy, the last byte always ends the text. If the field had 100 bytes, a listing of 250
      // would go out as 99, 99 and 52.
      UINT16 n =
          (UINT16)(len - off > ZIVO_MCE_LIST_DATA_LEN - 1 ? ZIVO_MCE_LIST_DATA_LEN - 1 : len - off);
      memset(p_out->data, 0, sizeof(p_out->data));
      memcpy(p_out->data, p_data + off, n);
      off = (UINT16)(off + n);
      p_out->len = n;
      p_out->num_entry = 1;
      // Only the last piece may carry the service's final flag. The earlier ones say FALSE, so the
      // client does not stop collecting too soon.
      p_out->is_final = off >= len ? head.list.is_final : FALSE;
      zivo_sv_mce_event(id, p_msg);
    }
  }
  GKI_freebuf(p_msg);
}

// Passes an event report to the client in pieces. A report is sent by the phone on its own and
// answers no request, so unlike the listing handler this one leaves the pending marks alone.
static void zivo_sv_mce_notif_evt_handler(UINT8 *p_fwd, UINT16 length) {
  tZIVO_SV_MCE_NOTIF_FWD head;
  if (length < sizeof(head))
    return;
  memcpy(&head, p_fwd, sizeof(head));
  UINT8 *p_data = p_fwd + sizeof(head);
  UINT16 avail = (UINT16)(length - sizeof(head));
  tZIVO_MCE_MSG *p_msg = (tZIVO_MCE_MSG *)GKI_getbuf(sizeof(tZIVO_MCE_MSG));
  if (p_msg == NULL) {
    APPL_TRACE_ERROR("zivo_sv_mce_notif_evt_handler FAILED to allocate a buffer");
    return;
  }
  memset(p_msg, 0, sizeof(*p_msg));
  tZIVO_MCE_NOTIF_MSG *p_out = &p_msg->notif;
  p_out->session_handle = head.notif.session_id;
  p_out->final = head.notif.final;
  p_out->instance_id = head.notif.inst_id;
  // A failed report goes out as a single event with the service's len but no data bytes.
  if (head.notif.status != BTA_MA_STATUS_OK) {
    p_out->status = zivo_sv_mce_status(head.notif.status);
    p_out->len = head.notif.len;
    zivo_sv_mce_event(ZIVO_MCE_MSGID_NOTIF_EVT, p_msg);
  } else if (avail == 0 || head.notif.len == 0) {
    // An empty report only matters as the end of a series; one that is not final is dropped
    // without an event.
    if (head.notif.final)
      zivo_sv_mce_event(ZIVO_MCE_MSGID_NOTIF_EVT, p_msg);
  } else {
    // The smaller of the stated and the arrived length, so the loop never reads past the forwarded
    // bytes.
    UINT16 len = head.notif.len < avail ? head.notif.len : avail;
    UINT16 off = 0;
    while (off < len) {
      UINT16 n = (UINT16)(len - off > ZIVO_MCE_NOTIF_DATA_LEN - 1 ? ZIVO_MCE_NOTIF_DATA_LEN - 1
                                                                  : len - off);
      memset(p_out->data, 0, sizeof(p_out->data));
      memcpy(p_out->data, p_data + off, n);
      off = (UINT16)(off + n);
      p_out->len = n;
      p_out->final = off >= len ? head.notif.final : FALSE;
      zivo_sv_mce_event(ZIVO_MCE_MSGID_NOTIF_EVT, p_msg);
    }
  }
  GKI_freebuf(p_msg);
}

static void zivo_sv_mce_open_evt(tBTA_MCE_MA_OPEN_CLOSE *p_open) {
  int s = zivo_sv_find_ccb_idx_using_bd_addr(p_open->bd_addr);
  tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s < 0 ? 0 : s];
  zivo_sv_mce_clear_pending_req(p);
  // Looked up by instance id, because the session handle becomes known only with this event.
  tZIVO_MCE_INSTANCE *e = zivo_mce_get_conn_by_inst_id(p, p_open->mas_inst_id);
  if (e == NULL) {
    APPL_TRACE_ERROR("zivo_sv_bta_mce_evt_hdlr: open of an unknown instance %d",
                     p_open->mas_inst_id);
    return;
  }
  tZIVO_MCE_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.open.session_handle = p_open->session_id;
  msg.open.instance_id = p_open->mas_inst_id;
  bdcpy(msg.open.bd_addr, p_open->bd_addr);
  if (e->state_bitfield == ZIVO_MCE_ST_CANCELLED) {
    if (p_open->status == BTA_MA_STATUS_OK) {
      /* closed a little later, from the timer, once the peer has settled */
      APPL_TRACE_DEBUG("ZIVO_SV_MCE_CANCEL cancel connection");
      // The entry stays cancelled, but the delayed close needs the handle to name the session.
      e->session_handle = p_open->session_id;
      // Tells a cancelled open that has come up from one still under way, which has no session to
      // close yet.
      e->close_due = TRUE;
      TIMER_LIST_ENT *p_tle = &p->cancel_timer[e - p->inst];
      // The param holds the function to run at expiry, and it has to be set before each start
      // because a reset of the block clears it.
      p_tle->param = (uintptr_t)zivo_sv_mce_cancel_tout;
      zivo_sv_timer_counted_start(p_tle,
                                  &zivo_sv_mce_cancel_starts[p - zivo_sv_mce_cb.ccb][e - p->inst],
                                  ZIVO_MCE_CANCEL_CLOSE_MS);
      // The client gets no open event for a session it cancelled; it hears of the end when the
      // close event arrives.
      return;
    }
    // The cancelled open failed by itself, so nothing has to be closed. The entry is cleared
    // before the slot is tested for idleness, and the client is told of a close, not of a failed
    // open.
    zivo_sv_mce_entry_clear(e);
    zivo_sv_mce_release_slot_if_idle(p);
    msg.close.uipc_mce_rx_channel = 255;
    msg.close.uipc_mce_tx_channel = 255;
    zivo_sv_mce_event(ZIVO_MCE_MSGID_CLOSE_EVT, &msg);
    return;
  }
  // Read before the branches below, since they clear or change the state it depends on.
  msg.open.initiator = e->state_bitfield == ZIVO_MCE_ST_OPENING;
  if (p_open->status != BTA_MA_STATUS_OK) {
    zivo_sv_mce_entry_clear(e);
    msg.open.status = ZIVO_MCE_FAIL;
    zivo_sv_mce_release_slot_if_idle(p);
  } else {
    e->state_bitfield = ZIVO_MCE_ST_OPEN;
    e->session_handle = p_open->session_id;
  }
  // Valid even after a failed open: releasing the slot closes the channels but keeps their
  // numbers.
  msg.open.uipc_mce_rx_channel = p->uipc_rx_channel;
  msg.open.uipc_mce_tx_channel = p->uipc_tx_channel;
  zivo_sv_mce_event(ZIVO_MCE_MSGID_OPEN_EVT, &msg);
}

static void zivo_sv_mce_close_evt(tBTA_MCE_MA_OPEN_CLOSE *p_close) {
  int s = zivo_sv_find_ccb_idx_using_bd_addr(p_close->bd_addr);
  tZIVO_MCE_INSTANCE *e = NULL;
  tZIVO_SV_MCE_CCB *p = NULL;
  if (s >= 0) {
    p = &zivo_sv_mce_cb.ccb[s];
    // The peer's address is enough to free the slot's request, even if the session handle below
    // turns out to be unknown.
    zivo_sv_mce_clear_pending_req(p);
    e = zivo_mce_get_conn_by_sess_id(p, p_close->session_id);
  }
  // A close may arrive for an open that never got a session handle. It is then matched to an entry
  // that is still opening or cancelled, searching from the last slot down, and p moves along to
  // that entry's slot.
  if (e == NULL) {
    for (int k = ZIVO_MCE_NUM_SLOTS - 1; k >= 0 && e == NULL; k--) {
      for (int i = 0; i < ZIVO_MCE_MAX_INST; i++) {
        tZIVO_MCE_INSTANCE *c = &zivo_sv_mce_cb.ccb[k].inst[i];
        if (c->state_bitfield == ZIVO_MCE_ST_OPENING ||
            c->state_bitfield == ZIVO_MCE_ST_CANCELLED) {
          e = c;
          p = &zivo_sv_mce_cb.ccb[k];
          break;
        }
      }
    }
  }
  if (e == NULL) {
    APPL_TRACE_ERROR("zivo_mce_find_open_pending_conn could not find open pending connection \n");
    return;
  }
  tZIVO_MCE_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.close.status = zivo_sv_mce_status(p_close->status);
  msg.close.session_handle = p_close->session_id;
  // Taken from the entry while it still exists; a successful close clears it further down.
  msg.close.instance_id = e->instance_id;
  bdcpy(msg.close.bd_addr, p_close->bd_addr);
  msg.close.uipc_mce_rx_channel = 255;
  msg.close.uipc_mce_tx_channel = 255;
  // A failed close is reported to the client, but the entry and the slot stay as they are.
  if (p_close->status == BTA_MA_STATUS_OK) {
    // The entry may be a cancelled open whose delayed close was still to come. The timer has to
    // stop before the entry is free for another open.
    btu_stop_quick_timer(&p->cancel_timer[e - p->inst]);
    zivo_sv_mce_entry_clear(e);
    zivo_sv_mce_release_slot_if_idle(p);
  }
  zivo_sv_mce_event(ZIVO_MCE_MSGID_CLOSE_EVT, &msg);
}

/* The client's bytes for a push-data request: gathered up to what was asked; the request is
 * answered when it is full, or when fewer came and the FIFO has stayed quiet a while. */
static void zivo_sv_mce_push_answer(tZIVO_SV_MCE_CCB *p, tBTA_MA_STATUS status) {
  btu_stop_quick_timer(&p->settle_timer);
  // The request is marked as finished before the service is called, because a new request for
  // bytes is ignored while this flag is set. Event code and session id stay in push_data and are
  // handed back as they came.
  p->data_from_app_pending = FALSE;
  UINT32 count = p->push_count;
  p->push_count = 0;
  if (status == BTA_MA_STATUS_FAIL)
    APPL_TRACE_WARNING("zivo_sv_mce_uipc_cback  - BTA_MA_STATUS_FAIL");
  bta_mce_ci_read_upload_msg(status, (UINT16)count, p->push_data.evt, p->push_data.session_id);
}

static void zivo_sv_mce_settle_evt(UINT8 s) {
  if (s >= ZIVO_MCE_NUM_SLOTS)
    return;
  tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
  // The request may have been answered while the expiry was on its way to this task; there is then
  // nothing left to finish.
  if (!p->data_from_app_pending)
    return;
  // Nothing received is a failure, a partial amount an end of data: 300 bytes of 1000 asked for
  // are reported as EOF with a count of 300.
  zivo_sv_mce_push_answer(p, p->push_count == 0 ? BTA_MA_STATUS_FAIL : BTA_MA_STATUS_EOF);
}

/* The close of a cancelled open that came up anyway, once its pause is over; TRUE when nothing
 * is left to post (posted, or the entry ended otherwise meanwhile). Kept while it finds no
 * buffer: nobody asks again, and a disable waits for the entry's end. */
static BOOLEAN zivo_sv_mce_post_cancel_close(void *p_ctx) {
  tZIVO_MCE_INSTANCE *e = (tZIVO_MCE_INSTANCE *)p_ctx;
  if (e->state_bitfield != ZIVO_MCE_ST_CANCELLED || !e->close_due)
    return TRUE;
  // On failure neither state nor close_due is changed, so a later try passes the same test and
  // posts the close then.
  if (BTA_MceClose(e->session_handle) != BTA_SUCCESS)
    return FALSE;
  e->state_bitfield = ZIVO_MCE_ST_CLOSING;
  e->close_due = FALSE;
  return TRUE;
}

static void zivo_sv_mce_cancel_evt(UINT8 s, UINT8 i, UINT8 start) {
  if (s >= ZIVO_MCE_NUM_SLOTS || i >= ZIVO_MCE_MAX_INST)
    return;
  /* Only the expiry of the entry's latest start is its open's. */
  if (start != zivo_sv_mce_cancel_starts[s][i])
    return;
  tZIVO_MCE_INSTANCE *e = &zivo_sv_mce_cb.ccb[s].inst[i];
  /* A report that was on its way when the entry ended names the next open that took it: one
   * that has not come up is left to its own timer. */
  if (e->state_bitfield != ZIVO_MCE_ST_CANCELLED || !e->close_due)
    return;
  // The entry pointer is the key under which the post is kept; zivo_sv_mce_entry_clear uses the
  // same pair to drop it.
  zivo_sv_post_or_keep(zivo_sv_mce_post_cancel_close, e);
}

// Applies the forwarded events in the server task. Timer reports come first, as they carry index
// bytes and not a service record; then the enable result, which decides whether there is a session
// at all. The remaining events count only within a confirmed session.
void zivo_sv_bta_mce_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_EVENT("zivo_sv_bta_mce_evt_hdlr event:%d", event);
  if (event == ZIVO_SV_MCE_SETTLE_TOUT_EVT) {
    if (p_data != NULL && length >= 1)
      zivo_sv_mce_settle_evt(((UINT8 *)p_data)[0]);
    return;
  }
  if (event == ZIVO_SV_MCE_CANCEL_TOUT_EVT) {
    if (p_data != NULL && length >= 3)
      zivo_sv_mce_cancel_evt(((UINT8 *)p_data)[0], ((UINT8 *)p_data)[1], ((UINT8 *)p_data)[2]);
    return;
  }
  if (p_data == NULL)
    return;
  if (event == BTA_MCE_ENABLE_EVT) {
    tZIVO_CONN_ID conn;
    // The enable's reply goes to the connection returned here. FALSE means there is none to
    // answer, and the event is dropped.
    if (!zivo_sv_owner_enabled(&zivo_sv_mce_cb.owner, &conn))
      return;
    tBTA_MCE en;
    memset(&en, 0, sizeof(en));
    // Copies no more than was sent and no more than the union holds; whatever is missing stays
    // zero. The later copy into `data` works the same way.
    memcpy(&en, p_data, length < sizeof(en) ? length : sizeof(en));
    /* a failed enable is answered too, so that the client is not left waiting; no disable
     * follows it */
    zivo_sv_send_control_status_to_conn(
        conn, ZIVO_MCE_MSGID_ENABLE_CMD | ZIVO_MSGID_REPLY,
        en.status == BTA_MA_STATUS_OK ? ZIVO_SUCCESS : ZIVO_MCE_FAIL);
    if (en.status != BTA_MA_STATUS_OK) {
      // The module becomes free again, so a client can try another enable.
      zivo_sv_owner_ended(&zivo_sv_mce_cb.owner);
      zivo_sv_mce_reset_cb();
    }
    return;
  }
  /* Outside a session, or before its enable is confirmed, what comes is not this session's. */
  if (!zivo_sv_owner_in_session(&zivo_sv_mce_cb.owner))
    return;
  if (event == BTA_MCE_FOLDER_LIST_EVT || event == BTA_MCE_MSG_LIST_EVT) {
    zivo_sv_mce_list_evt_handler(event, (UINT8 *)p_data, length);
    return;
  }
  if (event == BTA_MCE_NOTIF_EVT) {
    zivo_sv_mce_notif_evt_handler((UINT8 *)p_data, length);
    return;
  }
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  memcpy(&data, p_data, length < sizeof(data) ? length : sizeof(data));
  tZIVO_MCE_MSG msg;
  memset(&msg, 0, sizeof(msg));
  switch (event) {
    case BTA_MCE_START_EVT:
      // A failed start also sets the flag to FALSE, so the client may try again.
      zivo_sv_mce_cb.mn_started = data.mn_start.status == BTA_MA_STATUS_OK;
      msg.mn_start.status = data.mn_start.status == BTA_MA_STATUS_OK ? ZIVO_SUCCESS : ZIVO_MCE_FAIL;
      msg.mn_start.session_handle = data.mn_start.session_id;
      zivo_sv_mce_event(ZIVO_MCE_MSGID_START_EVT, &msg);
      break;
    case BTA_MCE_STOP_EVT:
      if (data.mn_stop.status == BTA_MA_STATUS_OK) {
        zivo_sv_mce_cb.mn_started = FALSE;
        for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++) {
          if (zivo_sv_mce_cb.ccb[s].is_mn_open) {
            zivo_sv_mce_cb.ccb[s].is_mn_open = FALSE;
            zivo_sv_mce_cb.ccb[s].mn_close_pending = FALSE;
          }
        }
      }
      msg.mn_stop.status = zivo_sv_mce_status(data.mn_stop.status);
      msg.mn_stop.session_handle = data.mn_stop.session_id;
      zivo_sv_mce_event(ZIVO_MCE_MSGID_STOP_EVT, &msg);
      break;
    case BTA_MCE_DISCOVER_EVT: {
      // Cleared whether or not the discovery succeeded, or no other discovery could ever be asked
      // for.
      zivo_sv_mce_cb.sdp_pending = FALSE;
      tZIVO_MCE_GET_MAS_INSTANCES_MSG *p_out = &msg.mas_instances;
      bdcpy(p_out->bd_addr, data.discover.bd_addr);
      if (data.discover.status != BTA_MA_STATUS_OK) {
        p_out->status = ZIVO_MCE_FAIL;
      } else {
        // The client's record takes at most four instances: of six found, the first four are
        // passed on and the count says 4.
        UINT8 n = data.discover.num_mas_srv > 4 ? 4 : data.discover.num_mas_srv;
        p_out->count = n;
        for (UINT8 i = 0; i < n; i++) {
          tBTA_MCE_MAS_REC *r = &data.discover.rec[i];
          p_out->mas_ins[i].instance_id = r->mas_inst_id;
          memcpy(p_out->mas_ins[i].instance_name, r->name, BTA_MCE_MAS_NAME_LEN);
          p_out->mas_ins[i].msg_type = r->supported_msg_type;
          p_out->mas_ins[i].version = r->version;
          p_out->mas_ins[i].peer_features = r->peer_features;
        }
      }
      zivo_sv_mce_event(ZIVO_MCE_MSGID_GET_MAS_INSTANCES_EVT, &msg);
      break;
    }
    case BTA_MCE_MA_OPEN_EVT:
      zivo_sv_mce_open_evt(&data.ma_open);
      break;
    case BTA_MCE_MA_CLOSE_EVT:
      zivo_sv_mce_close_evt(&data.ma_close);
      break;
    case BTA_MCE_MN_OPEN_EVT: {
      /* a refused Connect may come from a device that has no slot: it touches none */
      int s = zivo_sv_find_ccb_idx_using_bd_addr(data.mn_open.bd_addr);
      if (s >= 0) {
        tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
        zivo_sv_mce_clear_pending_req(p);
        if (data.mn_open.status == BTA_MA_STATUS_OK) {
          // Kept because a disable has to close this session by its handle without the client
          // naming it.
          p->mn_session_handle = data.mn_open.session_id;
          p->is_mn_open = TRUE;
        }
      }
      msg.mn_open.status = data.mn_open.status == BTA_MA_STATUS_OK ? ZIVO_SUCCESS : ZIVO_MCE_FAIL;
      bdcpy(msg.mn_open.bd_addr, data.mn_open.bd_addr);
      msg.mn_open.session_handle = data.mn_open.session_id;
      zivo_sv_mce_event(ZIVO_MCE_MSGID_MN_OPEN_EVT, &msg);
      break;
    }
    case BTA_MCE_MN_CLOSE_EVT: {
      int s = zivo_sv_find_ccb_idx_using_bd_addr(data.mn_close.bd_addr);
      if (s >= 0) {
        tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
        zivo_sv_mce_clear_pending_req(p);
        // Cleared even when the close failed, so that it can be requested again.
        p->mn_close_pending = FALSE;
        if (data.mn_close.status == BTA_MA_STATUS_OK) {
          p->is_mn_open = FALSE;
          // The notification session may have been the last thing holding the slot, for example
          // after all instances had closed.
          zivo_sv_mce_release_slot_if_idle(p);
        }
      }
      msg.mn_close.status = data.mn_close.status == BTA_MA_STATUS_OK ? ZIVO_SUCCESS : ZIVO_MCE_FAIL;
      bdcpy(msg.mn_close.bd_addr, data.mn_close.bd_addr);
      zivo_sv_mce_event(ZIVO_MCE_MSGID_MN_CLOSE_EVT, &msg);
      break;
    }
    case BTA_MCE_NOTIF_REG_EVT:
    case BTA_MCE_UPDATE_INBOX_EVT:
    case BTA_MCE_SET_MSG_STATUS_EVT:
    case BTA_MCE_SET_FOLDER_EVT: {
      // All four events are read through notif_reg, so their records must keep session id and
      // status in the same places in the union.
      zivo_sv_mce_session_answered(data.notif_reg.session_id);
      msg.notif_reg.session_handle = data.notif_reg.session_id;
      msg.notif_reg.status = zivo_sv_mce_status(data.notif_reg.status);
      tZIVO_MSG_ID id = event == BTA_MCE_NOTIF_REG_EVT        ? ZIVO_MCE_MSGID_NOTIF_REG_EVT
                        : event == BTA_MCE_UPDATE_INBOX_EVT   ? ZIVO_MCE_MSGID_UPDATE_INBOX_EVT
                        : event == BTA_MCE_SET_MSG_STATUS_EVT ? ZIVO_MCE_MSGID_SET_MSG_STATUS_EVT
                                                              : ZIVO_MCE_MSGID_SET_FOLDER_EVT;
      zivo_sv_mce_event(id, &msg);
      break;
    }
    case BTA_MCE_GET_MSG_EVT: {
      tZIVO_SV_MCE_CCB *p = zivo_sv_mce_slot_of_session(data.get_msg.session_id);
      zivo_sv_mce_session_answered(data.get_msg.session_id);
      msg.getmsg_msg.status = zivo_sv_mce_status(data.get_msg.status);
      msg.getmsg_msg.session_handle = data.get_msg.session_id;
      msg.getmsg_msg.frac_deliver = data.get_msg.frac_deliver;
      if (p != NULL)
        memcpy(msg.getmsg_msg.msg_name, p->msg_name, sizeof(msg.getmsg_msg.msg_name));
      zivo_sv_mce_event(ZIVO_MCE_MSGID_GET_MSG_EVT, &msg);
      break;
    }
    case BTA_MCE_GET_MAS_INS_INFO:
      zivo_sv_mce_session_answered(data.get_mas_ins_info.session_id);
      // Lack of support is reported separately, so the client can tell a phone without this
      // feature from a request that failed.
      msg.get_mas_ins_info.status = data.get_mas_ins_info.status == BTA_MA_STATUS_OK ? ZIVO_SUCCESS
                                    : data.get_mas_ins_info.status == BTA_MA_STATUS_NOT_SUPPORTED
                                        ? ZIVO_MCE_NOT_SUPPORTED
                                        : ZIVO_MCE_FAIL;
      msg.get_mas_ins_info.session_handle = data.get_mas_ins_info.session_id;
      msg.get_mas_ins_info.instance_id = data.get_mas_ins_info.mas_instance_id;
      memcpy(msg.get_mas_ins_info.mas_ins_info, data.get_mas_ins_info.mas_ins_info,
             sizeof(msg.get_mas_ins_info.mas_ins_info));
      // The service's text may fill the whole field, so its last byte is given up for a
      // terminator.
      msg.get_mas_ins_info.mas_ins_info[sizeof(msg.get_mas_ins_info.mas_ins_info) - 1] = 0;
      zivo_sv_mce_event(ZIVO_MCE_MSGID_GET_MAS_INS_INFO_EVT, &msg);
      break;
    case BTA_MCE_PUSH_MSG_EVT: {
      tZIVO_SV_MCE_CCB *p = zivo_sv_mce_slot_of_session(data.push_msg.session_id);
      zivo_sv_mce_session_answered(data.push_msg.session_id);
      /* a push that ended leaves no request for bytes behind */
      if (p != NULL && p->data_from_app_pending &&
          p->push_data.session_id == data.push_msg.session_id) {
        // Two sessions of one slot share this gathering state, hence the test of the session id
        // above: a push that ends must not drop the request of the other. If the flag stayed set,
        // the next push on the slot would find its request for bytes ignored.
        btu_stop_quick_timer(&p->settle_timer);
        p->data_from_app_pending = FALSE;
        p->push_count = 0;
      }
      msg.pushmsg_msg.session_handle = data.push_msg.session_id;
      msg.pushmsg_msg.status = zivo_sv_mce_status(data.push_msg.status);
      memcpy(msg.pushmsg_msg.msg_handle, data.push_msg.msg_handle, 8);
      zivo_sv_mce_event(ZIVO_MCE_MSGID_PUSH_MSG_EVT, &msg);
      break;
    }
    case BTA_MCE_MSG_PROG_EVT:
      // Progress is not an answer: the operation is still running, so the slot's pending mark
      // stays.
      msg.prog.read_size = data.prog.read_size;
      msg.prog.obj_size = data.prog.obj_size;
      msg.prog.session_handle = data.prog.handle;
      msg.prog.operation = data.prog.operation;
      zivo_sv_mce_event(ZIVO_MCE_MSGID_MSG_PROG_EVT, &msg);
      break;
    case BTA_MCE_ABORT_EVT:
      // No mark is cleared here, because the abort request did that when it was posted.
      msg.abort.status = data.abort.status;
      msg.abort.session_handle = data.abort.session_id;
      zivo_sv_mce_event(ZIVO_MCE_MSGID_ABORT_EVT, &msg);
      break;
    case BTA_MCE_OBEX_PUT_RSP_EVT:
    case BTA_MCE_OBEX_GET_RSP_EVT:
      // Both responses are read through ma_put_rsp, so the record of the get response must have
      // the same layout.
      msg.ma_put_rsp.session_handle = data.ma_put_rsp.session_id;
      msg.ma_put_rsp.instance_id = data.ma_put_rsp.mas_instance_id;
      msg.ma_put_rsp.rsp_code = data.ma_put_rsp.rsp_code;
      zivo_sv_mce_event(event == BTA_MCE_OBEX_PUT_RSP_EVT ? ZIVO_MCE_MSGID_OBEX_PUT_RSP_EVT
                                                          : ZIVO_MCE_MSGID_OBEX_GET_RSP_EVT,
                        &msg);
      break;
    case BTA_MCE_DISABLE_EVT:
      for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++) {
        zivo_sv_mce_clear_pending_req(&zivo_sv_mce_cb.ccb[s]);
        zivo_sv_mce_close_channels(&zivo_sv_mce_cb.ccb[s]);
      }
      if (data.status == BTA_MA_STATUS_OK) {
        msg.disable.status = ZIVO_SUCCESS;
        // Sent before the owner record is ended, since zivo_sv_mce_event takes the connection from
        // that record.
        zivo_sv_mce_event(ZIVO_MCE_MSGID_DISABLE_EVT, &msg);
      }
      zivo_sv_mce_stop_timers();
      zivo_sv_owner_ended(&zivo_sv_mce_cb.owner);
      zivo_sv_mce_reset_cb();
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_bta_mce_evt_hdlr: e=%d unsupported", event);
      break;
  }
}

/* ---- call-out events: message bodies ---- */

void zivo_sv_mce_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  // The message is copied into a local record, cut to what arrived or to the record's size;
  // missing fields read as zero and fail the tests below.
  tZIVO_SV_MCE_CO_MSG co;
  memset(&co, 0, sizeof(co));
  memcpy(&co, (UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE,
         p_msg->hdr.len < sizeof(co) ? p_msg->hdr.len : sizeof(co));
  if (event == ZIVO_SV_MCE_CO_WRITE_MSG) {
    tZIVO_SV_MCE_CO_WRITE_MSG *p_w = &co.write_msg;
    int s = zivo_sv_find_ccb_idx_using_session_id(p_w->session_id);
    tBTA_MA_STATUS status = BTA_MA_STATUS_OK;
    // The slot is tested before it is used as an index. Sizes above 0xFFFF are refused because the
    // send takes a 16-bit length: 65536 would be cut to 0.
    if (s < 0 || p_w->p_buf == NULL || p_w->msg_size == 0 || p_w->msg_size > 0xFFFF ||
        !UIPC_Send(zivo_sv_mce_cb.ccb[s].uipc_rx_channel, 0, p_w->p_buf, (UINT16)p_w->msg_size)) {
      APPL_TRACE_ERROR("Fail to send data to client via UIPC");
      status = BTA_MA_STATUS_FAIL;
    }
    // Answered on success and failure alike, so the service learns the fate of each piece it
    // handed over.
    bta_mce_ci_write_msg(status, p_w->evt, p_w->session_id);
    return;
  }
  if (event == ZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ) {
    tZIVO_SV_MCE_CO_PUSH_MSG_DATA_REQ_MSG *p_r = &co.push_data_req;
    int s = zivo_sv_find_ccb_idx_using_session_id(p_r->session_id);
    if (s < 0) {
      /* the session has gone: its push gets no bytes, and no other slot's state is touched */
      bta_mce_ci_read_upload_msg(BTA_MA_STATUS_FAIL, 0, p_r->evt, p_r->session_id);
      return;
    }
    tZIVO_SV_MCE_CCB *p = &zivo_sv_mce_cb.ccb[s];
    if (p->data_from_app_pending) {
      APPL_TRACE_WARNING(
          "zivo_sv_mce_bta_co_evt_hdlr  received next data request while pending waiting for "
          "application");
      return;
    }
    // Keeps the whole request, including the buffer to fill and the number of bytes wanted. Event
    // code and session id are needed again when it is answered.
    p->push_data = *p_r;
    p->push_count = 0;
    // Set before the client is asked, because bytes that arrive while no request is marked are
    // thrown away.
    p->data_from_app_pending = TRUE;
    tZIVO_CONN_ID conn = zivo_sv_owner_conn(&zivo_sv_mce_cb.owner);
    if (conn == ZIVO_CONN_ID_NONE)
      return;
    tZIVO_MCE_PUSH_MSG_DATA_REQ_MSG req;
    memset(&req, 0, sizeof(req));
    req.bytes_req = p_r->nbytes;
    req.session_handle = p_r->session_id;
    zivo_sv_send_control_data_to_conn(
        conn, (tZIVO_MSG_ID)(ZIVO_MCE_MSGID_PUSH_MSG_DATA_REQ_EVT | ZIVO_MSGID_EVENT), &req,
        sizeof(req));
    return;
  }
  APPL_TRACE_ERROR("zivo_sv_mce_bta_co_evt_hdlr: e=%d unsupported", event);
}

/* ---- the transmit FIFOs ---- */

/* Reader thread: the bytes go to the server task, which alone touches the slot. */
void zivo_sv_mce_uipc_cback(BT_HDR *p_msg) {
  // The channel number is carried in layer_specific, and the payload starts `offset` bytes after
  // the header. Other events and empty messages are not forwarded.
  if (p_msg->event == UIPC_EVT_RX_DATA && p_msg->len != 0)
    zivo_sv_uipc_forward(ZIVO_SV_MODULE_MCE, ZIVO_SV_MCE_UIPC_DATA_EVT,
                         (tUIPC_CH_ID)p_msg->layer_specific, (UINT8 *)(p_msg + 1) + p_msg->offset,
                         p_msg->len);
  // The callback owns the message, so it is freed whether or not its bytes were forwarded.
  GKI_freebuf(p_msg);
}

// Adds a piece from the client to the slot's push request. The channel leads to the slot, the
// piece is cut to the room that is left, and the request is answered once full; until then each
// piece restarts the settle timer.
void zivo_sv_mce_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg) {
  tZIVO_SV_MCE_CCB *p = NULL;
  for (int s = 0; s < ZIVO_MCE_NUM_SLOTS; s++)
    if (zivo_sv_mce_cb.ccb[s].uipc_tx_channel == p_msg->channel_id ||
        zivo_sv_mce_cb.ccb[s].uipc_rx_channel == p_msg->channel_id)
      p = &zivo_sv_mce_cb.ccb[s];
  if (p == NULL) {
    APPL_TRACE_ERROR("zivo_sv_mce_uipc_cback : cannot find uipc channel!!");
    return;
  }
  // Bytes without a request have no buffer to go to. Storing them would mix them into the next
  // push.
  if (event != ZIVO_SV_MCE_UIPC_DATA_EVT || !p->data_from_app_pending) {
    APPL_TRACE_DEBUG("zivo_sv_mce_uipc_evt_hdlr: %d bytes nobody asked for dropped",
                     p_msg->hdr.len);
    return;
  }
  const UINT8 *p_data = (const UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE;
  UINT32 want = p->push_data.nbytes;
  // With 1000 bytes wanted and 900 gathered, room is 100: of a piece of 300, 100 are stored and
  // 200 dropped, and the request is then complete. The comparison keeps the unsigned subtraction
  // from wrapping.
  UINT32 room = want > p->push_count ? want - p->push_count : 0;
  UINT32 n = p_msg->hdr.len < room ? p_msg->hdr.len : room;
  if (n < p_msg->hdr.len)
    APPL_TRACE_WARNING("zivo_sv_mce_uipc_evt_hdlr: %d bytes past the request dropped",
                       (int)(p_msg->hdr.len - n));
  // Without a target buffer nothing is stored, but the bytes still count towards the request
  // below.
  if (n != 0 && p->push_data.p_buf != NULL)
    memcpy(p->push_data.p_buf + p->push_count, p_data, n);
  p->push_count += n;
  if (p->push_count >= want) {
    zivo_sv_mce_push_answer(p, BTA_MA_STATUS_OK);
    return;
  }
  /* fewer than asked so far: more may follow */
  p->settle_timer.param = (uintptr_t)zivo_sv_mce_settle_tout;
  // Stopping before starting gives each piece a full quiet period of its own, so a slow but steady
  // client is not cut off between two pieces.
  btu_stop_quick_timer(&p->settle_timer);
  btu_start_quick_timer(&p->settle_timer, BTU_TTYPE_USER_FUNC,
                        GKI_MS_TO_TICKS(ZIVO_MCE_PUSH_SETTLE_MS));
}
