/* AVCTP state machine shared by control links and browsing records, and the lookups and
 * life cycle of link, browsing and connection records. */
#include <string.h>

#include "stack/avct/avct_int.h"

/* Action indices of a state-table row. */
enum {
  // The values index both action tables below, so an entry added or moved here needs the same
  // change in avct_lcb_action and avct_bcb_action. AVCT_IGNORE comes last with value 16, one past
  // the 16 functions of either table; it marks an empty slot and must never be used as an index.
  AVCT_CHNL_OPEN,
  AVCT_CHNL_DISC,
  AVCT_SEND_MSG,
  AVCT_OPEN_IND,
  AVCT_OPEN_FAIL,
  AVCT_CLOSE_IND,
  AVCT_CLOSE_CFM,
  AVCT_MSG_IND,
  AVCT_CONG_IND,
  AVCT_BIND_CONN,
  AVCT_BIND_FAIL,
  AVCT_UNBIND_DISC,
  AVCT_CHK_DISC,
  AVCT_DISCARD_MSG,
  AVCT_DEALLOC,
  AVCT_FREE_MSG_IND,
  AVCT_IGNORE
};

// A row holds two action slots followed by the next state in column 2. The actions run from left
// to right, so a row that ends a channel lists the reporting action first and AVCT_DEALLOC second.
#define AVCT_LCB_ACTIONS 2
#define AVCT_LCB_NEXT_STATE 2
#define AVCT_LCB_NUM_COLS 3
// Rows are picked by the event's number, so the numeric order of the events has to match the row
// order given below.
#define AVCT_LCB_NUM_EVTS 8

// Pointer to one row, which lets the four tables be stored in one array and read as
// tbl[event][column].
typedef const UINT8 (*tAVCT_LCB_ST_TBL)[AVCT_LCB_NUM_COLS];

/* Rows: bind, unbind, send, internal close, channel open, channel close, data, congestion. */
static const UINT8 avct_lcb_st_idle[AVCT_LCB_NUM_EVTS][AVCT_LCB_NUM_COLS] = {
    {AVCT_CHNL_OPEN, AVCT_IGNORE, AVCT_LCB_OPENING_ST},
    {AVCT_UNBIND_DISC, AVCT_IGNORE, AVCT_LCB_IDLE_ST},
    {AVCT_DISCARD_MSG, AVCT_IGNORE, AVCT_LCB_IDLE_ST},
    {AVCT_IGNORE, AVCT_IGNORE, AVCT_LCB_IDLE_ST},
    {AVCT_OPEN_IND, AVCT_IGNORE, AVCT_LCB_OPEN_ST},
    {AVCT_CLOSE_IND, AVCT_DEALLOC, AVCT_LCB_IDLE_ST},
    {AVCT_FREE_MSG_IND, AVCT_IGNORE, AVCT_LCB_IDLE_ST},
    {AVCT_IGNORE, AVCT_IGNORE, AVCT_LCB_IDLE_ST}};

// A bind that arrives while the channel is still opening does nothing here: avct_lcb_open_ind
// later confirms the connections whose p_lcb already names this link. An unbind frees its
// connection at once but lets the opening go on; if nobody is left when the channel opens,
// avct_lcb_open_ind closes it.
static const UINT8 avct_lcb_st_opening[AVCT_LCB_NUM_EVTS][AVCT_LCB_NUM_COLS] = {
    {AVCT_IGNORE, AVCT_IGNORE, AVCT_LCB_OPENING_ST},
    {AVCT_UNBIND_DISC, AVCT_IGNORE, AVCT_LCB_OPENING_ST},
    {AVCT_DISCARD_MSG, AVCT_IGNORE, AVCT_LCB_OPENING_ST},
    {AVCT_CHNL_DISC, AVCT_IGNORE, AVCT_LCB_CLOSING_ST},
    {AVCT_OPEN_IND, AVCT_IGNORE, AVCT_LCB_OPEN_ST},
    {AVCT_OPEN_FAIL, AVCT_DEALLOC, AVCT_LCB_IDLE_ST},
    {AVCT_FREE_MSG_IND, AVCT_IGNORE, AVCT_LCB_OPENING_ST},
    {AVCT_CONG_IND, AVCT_IGNORE, AVCT_LCB_OPENING_ST}};

// Unbinding leaves the state at open in this table. When the leaving connection is the last one,
// avct_lcb_chk_disc raises the internal close itself, and that nested event moves the link to
// closing.
static const UINT8 avct_lcb_st_open[AVCT_LCB_NUM_EVTS][AVCT_LCB_NUM_COLS] = {
    {AVCT_BIND_CONN, AVCT_IGNORE, AVCT_LCB_OPEN_ST},
    {AVCT_CHK_DISC, AVCT_IGNORE, AVCT_LCB_OPEN_ST},
    {AVCT_SEND_MSG, AVCT_IGNORE, AVCT_LCB_OPEN_ST},
    {AVCT_CHNL_DISC, AVCT_IGNORE, AVCT_LCB_CLOSING_ST},
    {AVCT_IGNORE, AVCT_IGNORE, AVCT_LCB_OPEN_ST},
    {AVCT_CLOSE_IND, AVCT_DEALLOC, AVCT_LCB_IDLE_ST},
    {AVCT_MSG_IND, AVCT_IGNORE, AVCT_LCB_OPEN_ST},
    {AVCT_CONG_IND, AVCT_IGNORE, AVCT_LCB_OPEN_ST}};

// A link that is going down takes no new users, so a bind fails at once instead of waiting. Only
// the channel close event leaves this state.
static const UINT8 avct_lcb_st_closing[AVCT_LCB_NUM_EVTS][AVCT_LCB_NUM_COLS] = {
    {AVCT_BIND_FAIL, AVCT_IGNORE, AVCT_LCB_CLOSING_ST},
    {AVCT_IGNORE, AVCT_IGNORE, AVCT_LCB_CLOSING_ST},
    {AVCT_DISCARD_MSG, AVCT_IGNORE, AVCT_LCB_CLOSING_ST},
    {AVCT_IGNORE, AVCT_IGNORE, AVCT_LCB_CLOSING_ST},
    {AVCT_IGNORE, AVCT_IGNORE, AVCT_LCB_CLOSING_ST},
    {AVCT_CLOSE_CFM, AVCT_DEALLOC, AVCT_LCB_IDLE_ST},
    {AVCT_FREE_MSG_IND, AVCT_IGNORE, AVCT_LCB_CLOSING_ST},
    {AVCT_IGNORE, AVCT_IGNORE, AVCT_LCB_CLOSING_ST}};

// Indexed by the record's state, so idle, opening, open and closing must keep the values 0 to 3.
// The limit of 4 in the two event functions is the length of this array.
static const tAVCT_LCB_ST_TBL avct_lcb_st_tbl[] = {avct_lcb_st_idle, avct_lcb_st_opening,
                                                   avct_lcb_st_open, avct_lcb_st_closing};

/* Actions of the control channel (avct_lcb_act.cc). */
void avct_lcb_chnl_open(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_chnl_disc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_send_msg(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_open_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_open_fail(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_close_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_close_cfm(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_msg_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_cong_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_bind_conn(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_bind_fail(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_unbind_disc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_chk_disc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_discard_msg(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
void avct_lcb_free_msg_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);

typedef void (*tAVCT_LCB_ACTION)(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data);
// Sorted by the action indices above: avct_lcb_dealloc, for example, has to stay at position 14,
// the value of AVCT_DEALLOC.
static const tAVCT_LCB_ACTION avct_lcb_action[] = {
    avct_lcb_chnl_open, avct_lcb_chnl_disc,   avct_lcb_send_msg,  avct_lcb_open_ind,
    avct_lcb_open_fail, avct_lcb_close_ind,   avct_lcb_close_cfm, avct_lcb_msg_ind,
    avct_lcb_cong_ind,  avct_lcb_bind_conn,   avct_lcb_bind_fail, avct_lcb_unbind_disc,
    avct_lcb_chk_disc,  avct_lcb_discard_msg, avct_lcb_dealloc,   avct_lcb_free_msg_ind};

/* Actions of the browsing channel (avct_bcb_act.cc). */
void avct_bcb_chnl_open(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_chnl_disc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_send_msg(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_open_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_open_fail(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_close_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_close_cfm(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_msg_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_cong_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_bind_conn(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_bind_fail(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_unbind_disc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_chk_disc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_discard_msg(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
void avct_bcb_free_msg_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);

typedef void (*tAVCT_BCB_ACTION)(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data);
// Same positions as avct_lcb_action, which is what lets one set of state tables drive both kinds
// of record.
static const tAVCT_BCB_ACTION avct_bcb_action[] = {
    avct_bcb_chnl_open, avct_bcb_chnl_disc,   avct_bcb_send_msg,  avct_bcb_open_ind,
    avct_bcb_open_fail, avct_bcb_close_ind,   avct_bcb_close_cfm, avct_bcb_msg_ind,
    avct_bcb_cong_ind,  avct_bcb_bind_conn,   avct_bcb_bind_fail, avct_bcb_unbind_disc,
    avct_bcb_chk_disc,  avct_bcb_discard_msg, avct_bcb_dealloc,   avct_bcb_free_msg_ind};

// Looks up the row for the current state and event, stores the next state, then runs the row's
// actions. Actions may raise further events on the same record, so this function is re-entered.
void avct_lcb_event(tAVCT_LCB *p_lcb, UINT8 event, tAVCT_LCB_EVT *p_data) {
  // Both values index tables, so anything out of range is dropped before the first lookup. Buffers
  // in a dropped event are not freed here.
  if (event >= AVCT_LCB_NUM_EVTS || p_lcb->state >= 4)
    return;
  AVCT_TRACE_EVENT("LCB lcb=%d event=%d state=%d", p_lcb->allocated, event, p_lcb->state);
  tAVCT_LCB_ST_TBL tbl = avct_lcb_st_tbl[p_lcb->state];
  // The new state is stored before the actions run because they can raise nested events. On a bind
  // in idle the state becomes opening; if L2CA_ConnectReq then returns 0, avct_lcb_chnl_open
  // raises a close that must find the opening row. Storing it afterwards would overwrite the state
  // the nested event left.
  p_lcb->state = tbl[event][AVCT_LCB_NEXT_STATE];
  for (int i = 0; i < AVCT_LCB_ACTIONS; i++) {
    // Read through the local table pointer, not through p_lcb->state, which the first action may
    // have changed or cleared.
    UINT8 action = tbl[event][i];
    if (action == AVCT_IGNORE)
      break;
    (*avct_lcb_action[action])(p_lcb, p_data);
  }
}

// Browsing counterpart of avct_lcb_event, with the same tables and the same rule that the state
// changes before the actions run.
void avct_bcb_event(tAVCT_BCB *p_bcb, UINT8 event, tAVCT_LCB_EVT *p_data) {
  if (event >= AVCT_LCB_NUM_EVTS || p_bcb->state >= 4)
    return;
  AVCT_TRACE_EVENT("BCB bcb=%d event=%d state=%d", p_bcb->allocated, event, p_bcb->state);
  tAVCT_LCB_ST_TBL tbl = avct_lcb_st_tbl[p_bcb->state];
  p_bcb->state = tbl[event][AVCT_LCB_NEXT_STATE];
  for (int i = 0; i < AVCT_LCB_ACTIONS; i++) {
    UINT8 action = tbl[event][i];
    if (action == AVCT_IGNORE)
      break;
    (*avct_bcb_action[action])(p_bcb, p_data);
  }
}

tAVCT_LCB *avct_lcb_by_bd(BD_ADDR bd_addr) {
  for (int i = 0; i < AVCT_NUM_LINKS; i++) {
    tAVCT_LCB *p_lcb = &avct_cb.lcb[i];
    if (p_lcb->allocated && memcmp(p_lcb->peer_addr, bd_addr, BD_ADDR_LEN) == 0)
      return p_lcb;
  }
  return NULL;
}

// Takes the first free record without checking whether the peer already has one, so a caller that
// wants one link per peer asks avct_lcb_by_bd first. Fields not set here rely on the zeroing in
// avct_lcb_dealloc.
tAVCT_LCB *avct_lcb_alloc(BD_ADDR bd_addr) {
  for (int i = 0; i < AVCT_NUM_LINKS; i++) {
    tAVCT_LCB *p_lcb = &avct_cb.lcb[i];
    if (!p_lcb->allocated) {
      // The slot number plus one, so that 0 can mean free: slot 0 stores 1.
      p_lcb->allocated = (UINT8)(i + 1);
      memcpy(p_lcb->peer_addr, bd_addr, BD_ADDR_LEN);
      p_lcb->peer_mtu = L2CAP_DEFAULT_MTU;
      GKI_init_q(&p_lcb->tx_q);
      AVCT_TRACE_DEBUG("avct_lcb_alloc %d", p_lcb->allocated);
      return p_lcb;
    }
  }
  AVCT_TRACE_WARNING("Out of lcbs");
  return NULL;
}

// Runs as the second action of a close, after the first has detached or freed the connections of
// the link. If a connection is bound to the record even so, the record is kept.
void avct_lcb_dealloc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if ((p_ccb->allocated & AVCT_ALOC_LCB) && p_ccb->p_lcb == p_lcb) {
      AVCT_TRACE_DEBUG("avct_lcb_dealloc used by ccb: %d", i);
      return;
    }
  }
  AVCT_TRACE_DEBUG("avct_lcb_dealloc now");
  /* The browsing channel beside the link goes with it: the next peer on this record finds a
   * browsing record of its own. */
  avct_bcb_release(avct_bcb_by_lcb(p_lcb));
  // A half-assembled message and the packets held back by congestion belong to the record; they
  // are freed before the memset wipes the only pointers to them.
  if (p_lcb->p_rx_msg != NULL)
    GKI_freebuf(p_lcb->p_rx_msg);
  while (void *p = GKI_dequeue(&p_lcb->tx_q))
    GKI_freebuf(p);
  // Zeroing marks the slot free and also sets state 0, the idle table, for the next user.
  memset(p_lcb, 0, sizeof(tAVCT_LCB));
}

// Matches either of the two channel ids a record can carry, so events for the conflicting channel
// reach the same link.
tAVCT_LCB *avct_lcb_by_lcid(UINT16 lcid) {
  for (int i = 0; i < AVCT_NUM_LINKS; i++) {
    tAVCT_LCB *p_lcb = &avct_cb.lcb[i];
    if (p_lcb->allocated && (p_lcb->ch_lcid == lcid || p_lcb->conflict_lcid == lcid))
      return p_lcb;
  }
  AVCT_TRACE_WARNING("No lcb for lcid %x", lcid);
  return NULL;
}

// Serves avct_lcb_msg_ind in finding the receiver of a message, and avct_lcb_open_ind in keeping a
// second acceptor of the same profile identifier off a link.
tAVCT_CCB *avct_lcb_has_pid(tAVCT_LCB *p_lcb, UINT16 pid) {
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if ((p_ccb->allocated & AVCT_ALOC_LCB) && p_ccb->p_lcb == p_lcb && p_ccb->cc.pid == pid)
      return p_ccb;
  }
  return NULL;
}

// TRUE when no connection other than p_ccb_last uses the link, which includes the case of no
// connection at all. With connections 0 and 2 on the link, asking for 0 finds 2 and gives FALSE.
BOOLEAN avct_lcb_last_ccb(tAVCT_LCB *p_lcb, tAVCT_CCB *p_ccb_last) {
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if ((p_ccb->allocated & AVCT_ALOC_LCB) && p_ccb->p_lcb == p_lcb && p_ccb != p_ccb_last)
      return FALSE;
  }
  return TRUE;
}

tAVCT_BCB *avct_bcb_by_lcid(UINT16 lcid) {
  for (int i = 0; i < AVCT_NUM_LINKS; i++) {
    tAVCT_BCB *p_bcb = &avct_cb.bcb[i];
    if (p_bcb->allocated && p_bcb->ch_lcid == lcid)
      return p_bcb;
  }
  AVCT_TRACE_WARNING("No bcb for lcid %x", lcid);
  return NULL;
}

// Link and browsing records are paired by position: &bcb[1] minus the array start is 1, which
// gives &lcb[1]. The pointer must therefore point into avct_cb.bcb.
tAVCT_LCB *avct_lcb_by_bcb(tAVCT_BCB *p_bcb) {
  return &avct_cb.lcb[p_bcb - avct_cb.bcb];
}

// Gives the paired record whether or not it is in use; avct_close_bcb, for one, tests allocated
// afterwards.
tAVCT_BCB *avct_bcb_by_lcb(tAVCT_LCB *p_lcb) {
  return &avct_cb.bcb[p_lcb - avct_cb.lcb];
}

// Like avct_lcb_last_ccb, but counts by the browsing bit and p_bcb, since a connection can hold
// either side without the other.
BOOLEAN avct_bcb_last_ccb(tAVCT_BCB *p_bcb, tAVCT_CCB *p_ccb_last) {
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if ((p_ccb->allocated & AVCT_ALOC_BCB) && p_ccb->p_bcb == p_bcb && p_ccb != p_ccb_last)
      return FALSE;
  }
  return TRUE;
}

// Unbinds the browsing side only if the connection in the event is bound to this very link's
// browsing record; otherwise nothing happens.
void avct_close_bcb(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  tAVCT_BCB *p_bcb = avct_bcb_by_lcb(p_lcb);
  if (p_bcb->allocated && p_data != NULL && p_data->p_ccb->p_bcb == p_bcb)
    avct_bcb_event(p_bcb, AVCT_LCB_UL_UNBIND_EVT, p_data);
}

tAVCT_CCB *avct_ccb_alloc(tAVCT_CC *p_cc) {
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    // Both ownership bits must be clear. A record whose control side has gone but whose browsing
    // channel is still closing is not reused.
    if (p_ccb->allocated == 0) {
      p_ccb->allocated = AVCT_ALOC_LCB;
      p_ccb->cc = *p_cc;
      AVCT_TRACE_DEBUG("avct_ccb_alloc %d", i);
      return p_ccb;
    }
  }
  AVCT_TRACE_WARNING("Out of ccbs");
  return NULL;
}

// Frees the connection, or only its control half while browsing still needs it, and then reports
// the event to the user.
void avct_ccb_dealloc(tAVCT_CCB *p_ccb, UINT8 event, UINT16 result, BD_ADDR bd_addr) {
  // Saved first because the memset below erases it.
  tAVCT_CTRL_CBACK *p_cback = p_ccb->cc.p_ctrl_cback;
  AVCT_TRACE_DEBUG("avct_ccb_dealloc %d", avct_ccb_to_idx(p_ccb));
  if (p_ccb->p_bcb == NULL) {
    memset(p_ccb, 0, sizeof(tAVCT_CCB));
  } else {
    /* The browsing side keeps the record until its channel has closed. */
    tAVCT_LCB_EVT evt;
    evt.p_ccb = p_ccb;
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_UNBIND_EVT, &evt);
    p_ccb->allocated &= (UINT8)~AVCT_ALOC_LCB;
    p_ccb->p_lcb = NULL;
    // If the unbind event has already cleared p_bcb, nothing holds the record any more and it is
    // freed now; otherwise it stays with its remaining bit set.
    if (p_ccb->p_bcb == NULL)
      memset(p_ccb, 0, sizeof(tAVCT_CCB));
  }
  // Called last, when the record is already released, so the user may ask for a new connection
  // from inside the callback. The index comes from the pointer's position and survives the
  // zeroing; AVCT_NO_EVT frees without a report.
  if (event != AVCT_NO_EVT && p_cback != NULL)
    (*p_cback)(avct_ccb_to_idx(p_ccb), event, result, bd_addr);
}

UINT8 avct_ccb_to_idx(tAVCT_CCB *p_ccb) {
  return (UINT8)(p_ccb - avct_cb.ccb);
}

// Rejects an index past the table as well as a free record, so a handle kept after its connection
// was freed gives NULL until the slot is taken again.
tAVCT_CCB *avct_ccb_by_idx(UINT8 idx) {
  if (idx >= AVCT_NUM_CONN) {
    AVCT_TRACE_WARNING("No ccb for idx %d", idx);
    return NULL;
  }
  tAVCT_CCB *p_ccb = &avct_cb.ccb[idx];
  if (p_ccb->allocated == 0) {
    AVCT_TRACE_WARNING("ccb %d not allocated", idx);
    return NULL;
  }
  return p_ccb;
}
