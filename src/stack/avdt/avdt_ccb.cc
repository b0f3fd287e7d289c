/* AVDTP signalling channel state machine: the driver, its state tables and the signalling
 * control blocks, one per peer. */
#include <string.h>

#include "stack/avdt/avdt_int.h"
#include "stack/btu/btu.h"

// Drives each peer's signalling channel through four states by table lookup, and hands out the
// control blocks that hold that state. avdt_ccb_event picks a table by the block's state and a row
// by the event, stores the next state, then runs up to two actions through avdt_cb.p_ccb_act; an
// action may raise a further event on the same block. The blocks live in the fixed array
// avdt_cb.ccb, which avdt_ccb_init zeroes. avdt_ccb_alloc takes a block for a peer, lookups find
// it by address or index, and avdt_ccb_dealloc zeroes it for the next peer.
static const char *const avdt_ccb_st_str[] = {"CCB_IDLE_ST", "CCB_OPENING_ST", "CCB_OPEN_ST",
                                              "CCB_CLOSING_ST"};

// Indexed by event number, so the order has to match the event constants and the rows of the four
// state tables. A new event needs an entry at the same position in each of them.
static const char *const avdt_ccb_evt_str[] = {"API_DISCOVER_REQ_EVT", "API_GETCAP_REQ_EVT",
                                               "API_START_REQ_EVT",    "API_SUSPEND_REQ_EVT",
                                               "API_DISCOVER_RSP_EVT", "API_GETCAP_RSP_EVT",
                                               "API_START_RSP_EVT",    "API_SUSPEND_RSP_EVT",
                                               "API_CONNECT_REQ_EVT",  "API_DISCONNECT_REQ_EVT",
                                               "MSG_DISCOVER_CMD_EVT", "MSG_GETCAP_CMD_EVT",
                                               "MSG_START_CMD_EVT",    "MSG_SUSPEND_CMD_EVT",
                                               "MSG_DISCOVER_RSP_EVT", "MSG_GETCAP_RSP_EVT",
                                               "MSG_START_RSP_EVT",    "MSG_SUSPEND_RSP_EVT",
                                               "RCVRSP_EVT",           "SENDMSG_EVT",
                                               "RET_TOUT_EVT",         "RSP_TOUT_EVT",
                                               "IDLE_TOUT_EVT",        "UL_OPEN_EVT",
                                               "UL_CLOSE_EVT",         "LL_OPEN_EVT",
                                               "LL_CLOSE_EVT",         "LL_CONG_EVT"};

// Parallel to avdt_ccb_action: entry 0 names avdt_ccb_chan_open and entry 35 names
// avdt_ccb_dealloc. If the two lists fall out of step, the channel behaves the same but the trace
// names the wrong action.
static const char *const avdt_ccb_act_str[] = {
    "ccb_chan_open",        "ccb_chan_close",      "ccb_chk_close",       "ccb_hdl_discover_cmd",
    "ccb_hdl_discover_rsp", "ccb_hdl_getcap_cmd",  "ccb_hdl_getcap_rsp",  "ccb_hdl_start_cmd",
    "ccb_hdl_start_rsp",    "ccb_hdl_suspend_cmd", "ccb_hdl_suspend_rsp", "ccb_snd_discover_cmd",
    "ccb_snd_discover_rsp", "ccb_snd_getcap_cmd",  "ccb_snd_getcap_rsp",  "ccb_snd_start_cmd",
    "ccb_snd_start_rsp",    "ccb_snd_suspend_cmd", "ccb_snd_suspend_rsp", "ccb_clear_cmds",
    "ccb_cmd_fail",         "ccb_free_cmd",        "ccb_cong_state",      "ccb_ret_cmd",
    "ccb_snd_cmd",          "ccb_snd_msg",         "ccb_set_reconn",      "ccb_clr_reconn",
    "ccb_chk_reconn",       "ccb_chk_timer",       "ccb_set_conn",        "ccb_set_disconn",
    "ccb_do_disconn",       "ccb_ll_closed",       "ccb_ll_opened",       "ccb_dealloc"};

// The position of a function here is its action number in the state tables. The driver calls
// through avdt_cb.p_ccb_act, not through this array directly, so a table with the same layout can
// take its place. That is why each action has the same two parameters, even where it ignores one.
const tAVDT_CCB_ACTION avdt_ccb_action[AVDT_CCB_NUM_ACTIONS] = {
    avdt_ccb_chan_open,        avdt_ccb_chan_close,       avdt_ccb_chk_close,
    avdt_ccb_hdl_discover_cmd, avdt_ccb_hdl_discover_rsp, avdt_ccb_hdl_getcap_cmd,
    avdt_ccb_hdl_getcap_rsp,   avdt_ccb_hdl_start_cmd,    avdt_ccb_hdl_start_rsp,
    avdt_ccb_hdl_suspend_cmd,  avdt_ccb_hdl_suspend_rsp,  avdt_ccb_snd_discover_cmd,
    avdt_ccb_snd_discover_rsp, avdt_ccb_snd_getcap_cmd,   avdt_ccb_snd_getcap_rsp,
    avdt_ccb_snd_start_cmd,    avdt_ccb_snd_start_rsp,    avdt_ccb_snd_suspend_cmd,
    avdt_ccb_snd_suspend_rsp,  avdt_ccb_clear_cmds,       avdt_ccb_cmd_fail,
    avdt_ccb_free_cmd,         avdt_ccb_cong_state,       avdt_ccb_ret_cmd,
    avdt_ccb_snd_cmd,          avdt_ccb_snd_msg,          avdt_ccb_set_reconn,
    avdt_ccb_clr_reconn,       avdt_ccb_chk_reconn,       avdt_ccb_chk_timer,
    avdt_ccb_set_conn,         avdt_ccb_set_disconn,      avdt_ccb_do_disconn,
    avdt_ccb_ll_closed,        avdt_ccb_ll_opened,        avdt_ccb_dealloc};

// Short names that keep a table row on one line; they are undefined after the last table because
// names as plain as X and OPEN could clash with later code.
#define X AVDT_CCB_IGNORE
#define IDLE AVDT_CCB_IDLE_ST
#define OPENING AVDT_CCB_OPENING_ST
#define OPEN AVDT_CCB_OPEN_ST
#define CLOSING AVDT_CCB_CLOSING_ST

/* Each row: first action, second action, next state. */
static const UINT8 avdt_ccb_st_idle[AVDT_CCB_NUM_EVTS][3] = {
    {AVDT_CCB_SND_DISCOVER_CMD, AVDT_CCB_CHAN_OPEN, OPENING},
    {AVDT_CCB_SND_GETCAP_CMD, AVDT_CCB_CHAN_OPEN, OPENING},
    {X, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {AVDT_CCB_SET_CONN, AVDT_CCB_CHAN_OPEN, OPENING},
    {X, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {AVDT_CCB_HDL_DISCOVER_RSP, X, IDLE},
    {AVDT_CCB_HDL_GETCAP_RSP, X, IDLE},
    {AVDT_CCB_HDL_START_RSP, X, IDLE},
    {AVDT_CCB_HDL_SUSPEND_RSP, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {X, X, IDLE},
    {AVDT_CCB_CHAN_OPEN, X, OPENING},
    {X, X, IDLE},
    {AVDT_CCB_LL_OPENED, X, OPEN},
    {AVDT_CCB_LL_CLOSED, X, IDLE},
    {X, X, IDLE},
};

// Requests made while the channel is still opening are only prepared here, without the SND_CMD
// that follows them in the open state. The LL_OPEN row then sends the first waiting command and
// reports the connection. Congestion is recorded but triggers no sending yet.
static const UINT8 avdt_ccb_st_opening[AVDT_CCB_NUM_EVTS][3] = {
    {AVDT_CCB_SND_DISCOVER_CMD, X, OPENING},
    {AVDT_CCB_SND_GETCAP_CMD, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {AVDT_CCB_SET_CONN, X, OPENING},
    {AVDT_CCB_SET_DISCONN, AVDT_CCB_DO_DISCONN, CLOSING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {X, X, OPENING},
    {AVDT_CCB_CLEAR_CMDS, AVDT_CCB_CHAN_CLOSE, CLOSING},
    {AVDT_CCB_SND_CMD, AVDT_CCB_LL_OPENED, OPEN},
    {AVDT_CCB_LL_CLOSED, X, IDLE},
    {AVDT_CCB_CONG_STATE, X, OPENING},
};

// Request rows prepare a message first and then let SND_CMD start the next command if none is
// outstanding. RCVRSP frees the answered command before SND_CMD, since an outstanding one would
// block the next. In the congestion row the flag has to be updated before SND_MSG tests it.
static const UINT8 avdt_ccb_st_open[AVDT_CCB_NUM_EVTS][3] = {
    {AVDT_CCB_SND_DISCOVER_CMD, AVDT_CCB_SND_CMD, OPEN},
    {AVDT_CCB_SND_GETCAP_CMD, AVDT_CCB_SND_CMD, OPEN},
    {AVDT_CCB_SND_START_CMD, AVDT_CCB_SND_CMD, OPEN},
    {AVDT_CCB_SND_SUSPEND_CMD, AVDT_CCB_SND_CMD, OPEN},
    {AVDT_CCB_SND_DISCOVER_RSP, AVDT_CCB_SND_CMD, OPEN},
    {AVDT_CCB_SND_GETCAP_RSP, AVDT_CCB_SND_CMD, OPEN},
    {AVDT_CCB_SND_START_RSP, AVDT_CCB_SND_CMD, OPEN},
    {AVDT_CCB_SND_SUSPEND_RSP, AVDT_CCB_SND_CMD, OPEN},
    {AVDT_CCB_SET_CONN, AVDT_CCB_LL_OPENED, OPEN},
    {AVDT_CCB_SET_DISCONN, AVDT_CCB_DO_DISCONN, CLOSING},
    {AVDT_CCB_HDL_DISCOVER_CMD, X, OPEN},
    {AVDT_CCB_HDL_GETCAP_CMD, X, OPEN},
    {AVDT_CCB_HDL_START_CMD, X, OPEN},
    {AVDT_CCB_HDL_SUSPEND_CMD, X, OPEN},
    {AVDT_CCB_CHK_CLOSE, AVDT_CCB_HDL_DISCOVER_RSP, OPEN},
    {AVDT_CCB_CHK_CLOSE, AVDT_CCB_HDL_GETCAP_RSP, OPEN},
    {AVDT_CCB_HDL_START_RSP, X, OPEN},
    {AVDT_CCB_HDL_SUSPEND_RSP, X, OPEN},
    {AVDT_CCB_FREE_CMD, AVDT_CCB_SND_CMD, OPEN},
    {AVDT_CCB_SND_MSG, X, OPEN},
    {AVDT_CCB_RET_CMD, X, OPEN},
    {AVDT_CCB_CMD_FAIL, AVDT_CCB_SND_CMD, OPEN},
    {AVDT_CCB_CLEAR_CMDS, AVDT_CCB_CHAN_CLOSE, CLOSING},
    {AVDT_CCB_CHK_TIMER, X, OPEN},
    {AVDT_CCB_CHK_CLOSE, X, OPEN},
    {X, X, OPEN},
    {AVDT_CCB_LL_CLOSED, X, IDLE},
    {AVDT_CCB_CONG_STATE, AVDT_CCB_SND_MSG, OPEN},
};

// A request that arrives during closing cannot use the old channel, so it sets the reconnect flag
// and waits. Example: a Discover request here stays in CLOSING; LL_CLOSE then stores IDLE and runs
// CHK_RECONN, which raises UL_OPEN, and the idle row for that event moves on to OPENING. A
// disconnect request clears the flag again.
static const UINT8 avdt_ccb_st_closing[AVDT_CCB_NUM_EVTS][3] = {
    {AVDT_CCB_SET_RECONN, AVDT_CCB_SND_DISCOVER_CMD, CLOSING},
    {AVDT_CCB_SET_RECONN, AVDT_CCB_SND_GETCAP_CMD, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {AVDT_CCB_SET_RECONN, AVDT_CCB_SET_CONN, CLOSING},
    {AVDT_CCB_CLR_RECONN, AVDT_CCB_SET_DISCONN, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {AVDT_CCB_HDL_DISCOVER_RSP, X, CLOSING},
    {AVDT_CCB_HDL_GETCAP_RSP, X, CLOSING},
    {AVDT_CCB_HDL_START_RSP, X, CLOSING},
    {AVDT_CCB_HDL_SUSPEND_RSP, X, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {X, X, CLOSING},
    {AVDT_CCB_SET_RECONN, X, CLOSING},
    {AVDT_CCB_CLR_RECONN, X, CLOSING},
    {X, X, CLOSING},
    {AVDT_CCB_CHK_RECONN, X, IDLE},
    {X, X, CLOSING},
};

#undef X
#undef IDLE
#undef OPENING
#undef OPEN
#undef CLOSING

// Points to rows of three bytes, so that table[event][column] works on whichever state table is
// selected.
typedef const UINT8 (*tAVDT_CCB_ST_TBL)[3];
// Indexed by the block's state, so the order must follow the state constants. Entry 0 is idle,
// which makes a zeroed block start in the idle state.
static const tAVDT_CCB_ST_TBL avdt_ccb_st_tbl[] = {avdt_ccb_st_idle, avdt_ccb_st_opening,
                                                   avdt_ccb_st_open, avdt_ccb_st_closing};

// Zeroing leaves each block unallocated, idle and without callbacks, which avdt_ccb_alloc relies
// on because it fills in just a few fields.
void avdt_ccb_init(void) {
  memset(avdt_cb.ccb, 0, sizeof(avdt_cb.ccb));
}

void avdt_ccb_event(tAVDT_CCB *p_ccb, UINT8 event, tAVDT_CCB_EVT *p_data) {
  // The state and event are used as array indexes below, so anything out of range is dropped
  // before the first lookup, including the one in the trace.
  if (p_ccb == NULL || event >= AVDT_CCB_NUM_EVTS || p_ccb->state > AVDT_CCB_CLOSING_ST)
    return;
  AVDT_TRACE_EVENT("CCB ccb=%d event=%s state=%s", avdt_ccb_to_idx(p_ccb), avdt_ccb_evt_str[event],
                   avdt_ccb_st_str[p_ccb->state]);

  // Kept in a local so that both actions come from the row chosen at entry, even if the first one
  // raises an event that changes the state.
  tAVDT_CCB_ST_TBL state_table = avdt_ccb_st_tbl[p_ccb->state];
  if (p_ccb->state != state_table[event][2])
    AVDT_TRACE_EVENT("AVDT_CCB new_state=%s", avdt_ccb_st_str[state_table[event][2]]);
  // Stored before the actions run, so an event raised inside an action is looked up in the new
  // state. Nothing writes the state afterwards; a write after the loop would overwrite what such a
  // nested event had set.
  p_ccb->state = state_table[event][2];

  for (int i = 0; i < 2; i++) {
    UINT8 action = state_table[event][i];
    // An ignored first column ends the row, so a lone action must stand in the first column.
    if (action == AVDT_CCB_IGNORE)
      break;
    AVDT_TRACE_EVENT("AVDT_CCB act=%s", avdt_ccb_act_str[action]);
    (*avdt_cb.p_ccb_act[action])(p_ccb, p_data);
  }
}

// Free blocks are skipped, so a leftover or zeroed address is not compared. Returns NULL when the
// peer has no block.
tAVDT_CCB *avdt_ccb_by_bd(BD_ADDR bd_addr) {
  for (int i = 0; i < AVDT_NUM_LINKS; i++) {
    tAVDT_CCB *p_ccb = &avdt_cb.ccb[i];
    if (p_ccb->allocated && memcmp(p_ccb->peer_addr, bd_addr, BD_ADDR_LEN) == 0)
      return p_ccb;
  }
  AVDT_TRACE_DEBUG("No ccb for addr %02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1],
                   bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  return NULL;
}

// Takes the first free block, or returns NULL when all AVDT_NUM_LINKS are in use. It does not
// check whether the peer already has one, so callers look with avdt_ccb_by_bd first.
tAVDT_CCB *avdt_ccb_alloc(BD_ADDR bd_addr) {
  for (int i = 0; i < AVDT_NUM_LINKS; i++) {
    tAVDT_CCB *p_ccb = &avdt_cb.ccb[i];
    if (!p_ccb->allocated) {
      p_ccb->allocated = TRUE;
      memcpy(p_ccb->peer_addr, bd_addr, BD_ADDR_LEN);
      GKI_init_q(&p_ccb->cmd_q);
      GKI_init_q(&p_ccb->rsp_q);
      // Lets a timer expiry be traced back to its block.
      p_ccb->timer_entry.param = (uintptr_t)p_ccb;
      AVDT_TRACE_DEBUG("avdt_ccb_alloc %d", i);
      return p_ccb;
    }
  }
  AVDT_TRACE_WARNING("Out of ccbs");
  return NULL;
}

void avdt_ccb_dealloc(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  (void)p_data;
  AVDT_TRACE_DEBUG("avdt_ccb_dealloc %d", avdt_ccb_to_idx(p_ccb));
  // The timer entry lies inside the block, so it has to be stopped before the memset below wipes
  // it.
  btu_stop_timer(&p_ccb->timer_entry);
  /* The block goes to the next peer: streams still closing toward this one forget it, so that
   * nothing of theirs reaches that peer; they keep the address for their close report. */
  static const BD_ADDR zero = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < AVDT_NUM_SEPS; i++) {
    tAVDT_SCB *p_scb = &avdt_cb.scb[i];
    if (!p_scb->allocated || p_scb->p_ccb != p_ccb)
      continue;
    // An all-zero address means none was recorded yet; an address the stream already holds is
    // kept.
    if (memcmp(p_scb->peer_addr, zero, BD_ADDR_LEN) == 0)
      memcpy(p_scb->peer_addr, p_ccb->peer_addr, BD_ADDR_LEN);
    p_scb->p_ccb = NULL;
  }
  // This drops pointers without freeing buffers, so messages and queues must be emptied
  // beforehand, as avdt_ccb_ll_closed does through avdt_ccb_clear_cmds.
  memset(p_ccb, 0, sizeof(tAVDT_CCB));
}

// Pointer subtraction counts whole blocks, so the argument must point into avdt_cb.ccb.
UINT8 avdt_ccb_to_idx(tAVDT_CCB *p_ccb) {
  return (UINT8)(p_ccb - avdt_cb.ccb);
}

// The inverse of avdt_ccb_to_idx; it checks the range but not whether the block is allocated.
tAVDT_CCB *avdt_ccb_by_idx(UINT8 idx) {
  if (idx < AVDT_NUM_LINKS)
    return &avdt_cb.ccb[idx];
  AVDT_TRACE_WARNING("No ccb for idx %d", idx);
  return NULL;
}
