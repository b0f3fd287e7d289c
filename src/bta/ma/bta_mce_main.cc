/* The message access client's event handler: module-wide requests, the instance machine (four
 * states, one row per event, the next state stored before the action runs), the routing of
 * posted messages to an instance, the OBEX client callback, the response timer and the power
 * manager reports. */
#include <string.h>

#include "bta/ma/bta_mce_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// The module's whole state, zeroed at enable and again when a disable completes. What must outlive
// the clearing has to be copied out first, as bta_mce_disable_complete does with the callback
// pointer.
tBTA_MCE_CB bta_mce_cb;

/* The OBEX events kept for want of a buffer (bta_obx_utl.h): the instance sessions share the
 * module's client list and the notification sessions its server list, each session within the
 * places its list reserves for it. */
static_assert(BTA_MCE_MAX_DEV * BTA_MCE_MAX_INST <= BTA_OBX_KEPT_SESSIONS,
              "every instance session keeps its places");
static_assert(BTA_MCE_MAX_MN_SESS <= BTA_OBX_KEPT_SESSIONS,
              "every notification session keeps its places");

// These values index bta_mce_ma_action, so both lists must keep the same order. BTA_MCE_MA_IGNORE
// stays last: it has no function, and its value is the number of real actions.
enum {
  BTA_MCE_MA_INIT_SDP,
  BTA_MCE_MA_START_CLIENT,
  BTA_MCE_MA_STOP_CLIENT,
  BTA_MCE_MA_OBX_CONN_RSP,
  BTA_MCE_MA_CLOSE,
  BTA_MCE_MA_ABORT,
  BTA_MCE_MA_PUSH_MSG,
  BTA_MCE_MA_PUT_RSP,
  BTA_MCE_MA_CLOSE_COMPL,
  BTA_MCE_MA_IGNORE_OBX,
  BTA_MCE_MA_FREE_DB,
  BTA_MCE_MA_NOTIF_REG,
  BTA_MCE_MA_RSP_TOUT,
  BTA_MCE_MA_UPD_INBOX,
  BTA_MCE_MA_CHDIR,
  BTA_MCE_MA_LIST,
  BTA_MCE_MA_GET_MSG,
  BTA_MCE_MA_GET_MAS_INS_INFO,
  BTA_MCE_MA_SET_STS,
  BTA_MCE_MA_TRANS_CMPL,
  BTA_MCE_MA_CI_WRITE,
  BTA_MCE_MA_CI_READ,
  BTA_MCE_MA_CI_OPEN,
  BTA_MCE_OBX_ABORT_RSP,
  BTA_MCE_MA_OBX_SETPATH_RSP,
  BTA_MCE_MA_OBX_GET_RSP,
  BTA_MCE_MA_IGNORE
};

// The data pointer may be NULL: bta_mce_ma_disable calls bta_mce_ma_close_compl directly, without
// a message.
typedef void (*tBTA_MCE_MA_ACTION)(UINT8 ccb_idx, UINT8 icb_idx, tBTA_MCE_DATA *p_data);

static const tBTA_MCE_MA_ACTION bta_mce_ma_action[] = {
    bta_mce_ma_init_sdp,   bta_mce_ma_start_client,     bta_mce_ma_stop_client,
    bta_mce_ma_obx_conn_rsp, bta_mce_ma_close,          bta_mce_ma_abort,
    bta_mce_ma_push_msg,   bta_mce_ma_put_rsp,          bta_mce_ma_close_compl,
    bta_mce_ma_ignore_obx, bta_mce_ma_free_db,          bta_mce_ma_notif_reg,
    bta_mce_ma_rsp_tout,   bta_mce_ma_upd_inbox,        bta_mce_ma_chdir,
    bta_mce_ma_list,       bta_mce_ma_get_msg,          bta_mce_ma_get_mas_ins_info,
    bta_mce_ma_set_sts,    bta_mce_ma_trans_cmpl,       bta_mce_ma_ci_write,
    bta_mce_ma_ci_read,    bta_mce_ma_ci_open,          bta_mce_obx_abort_rsp,
    bta_mce_ma_obx_setpath_rsp, bta_mce_ma_obx_get_rsp,
};
// This catches a missing or surplus function, but not two that are swapped; the order has to be
// checked by hand when an action is added.
static_assert(sizeof(bta_mce_ma_action) / sizeof(bta_mce_ma_action[0]) == BTA_MCE_MA_IGNORE,
              "one function per action index");

/* A cell: the action and the next state. */
typedef struct {
  // The next state is stored even when the action is BTA_MCE_MA_IGNORE, so a cell that is to
  // change nothing must name the state of its own column.
  UINT8 act, next;
} tBTA_MCE_MA_CELL;

// Short names that keep the table readable; they are undefined right after it so that they cannot
// clash with other code.
#define X BTA_MCE_MA_IGNORE
#define IDLE BTA_MCE_MA_IDLE_ST
#define W4 BTA_MCE_MA_W4_CONN_ST
#define CONN BTA_MCE_MA_CONN_ST
#define CLS BTA_MCE_MA_CLOSING_ST

/* One row per event (event - 6912), one column per state. */
static const tBTA_MCE_MA_CELL bta_mce_ma_st_tbl[BTA_MCE_MA_NUM_EVTS][4] = {
    /* API_OPEN */ {{BTA_MCE_MA_INIT_SDP, W4}, {X, W4}, {X, CONN}, {X, CLS}},
    /* API_CLOSE */
    {{X, IDLE}, {BTA_MCE_MA_STOP_CLIENT, CLS}, {BTA_MCE_MA_STOP_CLIENT, CLS}, {X, CLS}},
    /* API_NOTIF_REG */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_NOTIF_REG, CONN}, {X, CLS}},
    /* API_UPD_INBOX */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_UPD_INBOX, CONN}, {X, CLS}},
    /* API_CHDIR */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_CHDIR, CONN}, {X, CLS}},
    /* API_LIST */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_LIST, CONN}, {X, CLS}},
    /* API_GET_MSG */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_GET_MSG, CONN}, {X, CLS}},
    /* API_GET_MAS_INS_INFO */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_GET_MAS_INS_INFO, CONN}, {X, CLS}},
    /* API_SET_STS */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_SET_STS, CONN}, {X, CLS}},
    /* API_PUSH */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_PUSH_MSG, CONN}, {X, CLS}},
    /* API_ABORT */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_ABORT, CONN}, {X, CLS}},
    /* SDP_FAIL */ {{X, IDLE}, {BTA_MCE_MA_FREE_DB, CLS}, {X, CONN}, {BTA_MCE_MA_FREE_DB, CLS}},
    /* SDP_OK */ {{X, IDLE}, {BTA_MCE_MA_START_CLIENT, W4}, {X, CONN}, {BTA_MCE_MA_FREE_DB, CLS}},
    /* CI_WRITE */
    {{X, IDLE}, {X, W4}, {BTA_MCE_MA_CI_WRITE, CONN}, {BTA_MCE_MA_CLOSE_COMPL, IDLE}},
    /* CI_READ */
    {{X, IDLE}, {X, W4}, {BTA_MCE_MA_CI_READ, CONN}, {BTA_MCE_MA_CLOSE_COMPL, IDLE}},
    /* CI_OPEN */
    {{X, IDLE}, {X, W4}, {BTA_MCE_MA_CI_OPEN, CONN}, {BTA_MCE_MA_CLOSE_COMPL, IDLE}},
    /* OBX_CONN_RSP */
    {{BTA_MCE_MA_IGNORE_OBX, IDLE},
     {BTA_MCE_MA_OBX_CONN_RSP, CONN},
     {BTA_MCE_MA_IGNORE_OBX, CONN},
     {BTA_MCE_MA_IGNORE_OBX, CLS}},
    /* OBX_PUT_RSP */
    {{BTA_MCE_MA_IGNORE_OBX, IDLE},
     {BTA_MCE_MA_IGNORE_OBX, W4},
     {BTA_MCE_MA_PUT_RSP, CONN},
     {BTA_MCE_MA_IGNORE_OBX, CLS}},
    /* OBX_GET_RSP */
    {{BTA_MCE_MA_IGNORE_OBX, IDLE},
     {BTA_MCE_MA_IGNORE_OBX, W4},
     {BTA_MCE_MA_OBX_GET_RSP, CONN},
     {BTA_MCE_MA_IGNORE_OBX, CLS}},
    /* OBX_SETPATH_RSP */
    {{BTA_MCE_MA_IGNORE_OBX, IDLE},
     {BTA_MCE_MA_IGNORE_OBX, W4},
     {BTA_MCE_MA_OBX_SETPATH_RSP, CONN},
     {BTA_MCE_MA_IGNORE_OBX, CLS}},
    /* OBX_TOUT */
    {{BTA_MCE_MA_IGNORE_OBX, IDLE},
     {BTA_MCE_MA_IGNORE_OBX, W4},
     {BTA_MCE_MA_IGNORE_OBX, CONN},
     {BTA_MCE_MA_IGNORE_OBX, CLS}},
    /* OBX_CLOSE */
    {{BTA_MCE_MA_IGNORE_OBX, IDLE},
     {BTA_MCE_MA_CLOSE, CLS},
     {BTA_MCE_MA_CLOSE, CLS},
     {BTA_MCE_MA_CLOSE, CLS}},
    /* OBX_ABORT_RSP */
    {{BTA_MCE_MA_IGNORE_OBX, IDLE},
     {BTA_MCE_MA_IGNORE_OBX, W4},
     {BTA_MCE_OBX_ABORT_RSP, CONN},
     {BTA_MCE_MA_IGNORE_OBX, CLS}},
    /* OBX_CMPL */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_TRANS_CMPL, CONN}, {X, CLS}},
    /* CLOSE_CMPL */
    {{X, IDLE}, {BTA_MCE_MA_CLOSE_COMPL, W4}, {X, CONN}, {BTA_MCE_MA_CLOSE_COMPL, IDLE}},
    /* RSP_TOUT */ {{X, IDLE}, {X, W4}, {BTA_MCE_MA_RSP_TOUT, CLS}, {BTA_MCE_MA_RSP_TOUT, CLS}},
};
#undef X
#undef IDLE
#undef W4
#undef CONN
#undef CLS

// The test relies on the enum order, from the connect response to the abort response. The
// completion events BTA_MCE_MA_OBX_CMPL_EVT and BTA_MCE_MA_CLOSE_CMPL_EVT lie outside it, so
// bta_mce_find_ma_cb_indexes finds no instance for them; they have to be run on an instance
// directly.
static BOOLEAN bta_mce_is_ma_obx_evt(UINT16 event) {
  return event >= BTA_MCE_MA_OBX_CONN_RSP_EVT && event <= BTA_MCE_MA_OBX_ABORT_RSP_EVT;
}

// Takes the address of the holder's pointer so that it can be cleared with the free; a second call
// on the same holder then does nothing.
void bta_mce_free_pkt(BT_HDR **pp_pkt) {
  if (*pp_pkt != NULL) {
    GKI_freebuf(*pp_pkt);
    *pp_pkt = NULL;
  }
}

// Looks up the cell for the event and the instance's current state, stores the next state and
// calls the action. The caller must pass indexes within range, since only the event and the state
// are checked here.
void bta_mce_ma_sm_execute(UINT8 ccb_idx, UINT8 icb_idx, UINT16 event, tBTA_MCE_DATA *p_data) {
  tBTA_MCE_INST_CB *p_icb = &bta_mce_cb.ccb[ccb_idx].icb[icb_idx];
  // The unsigned subtraction lets one comparison reject both sides: event 6911 wraps to 65535 and
  // event 6938 gives 26, both outside the 26 rows, while 6937 gives 25, the last row.
  UINT16 row = (UINT16)(event - BTA_MCE_API_OPEN_EVT);
  if (row >= BTA_MCE_MA_NUM_EVTS || p_icb->ma_state > BTA_MCE_MA_CLOSING_ST)
    return;
  // The cell is a reference into the constant table, so it stays valid even if the action clears
  // the instance block.
  const tBTA_MCE_MA_CELL &cell = bta_mce_ma_st_tbl[row][p_icb->ma_state];
  APPL_TRACE_EVENT("MCE MA: dev %d inst %d state %d event %d", ccb_idx, icb_idx, p_icb->ma_state,
                   event);
  // Stored first so that an action which runs the machine again starts from the new state, and the
  // state it reaches is not overwritten on return.
  p_icb->ma_state = cell.next;
  if (cell.act != BTA_MCE_MA_IGNORE)
    bta_mce_ma_action[cell.act](ccb_idx, icb_idx, p_data);
}

// Builds the message on the stack, so an action must not keep a pointer to it. The clearing leaves
// the packet pointer NULL, and the handle is the one the instance holds at the time of the call.
void bta_mce_ma_sm_obx(UINT8 ccb_idx, UINT8 icb_idx, UINT16 event, UINT8 rsp_code) {
  tBTA_MCE_DATA data;
  memset(&data, 0, sizeof(data));
  data.obx_evt.hdr.event = event;
  data.obx_evt.handle = bta_mce_cb.ccb[ccb_idx].icb[icb_idx].obx_handle;
  data.obx_evt.rsp_code = rsp_code;
  bta_mce_ma_sm_execute(ccb_idx, icb_idx, event, &data);
}

/* ---- lookups ---- */

static int bta_mce_find_available_ma_cb_index(const BD_ADDR bd_addr) {
  // The peer's own block is looked for before a free one, so that all instances of a peer share
  // one block and its record search. Taking the first free block at once could give a peer two.
  for (int i = 0; i < BTA_MCE_MAX_DEV; i++)
    if (bta_mce_cb.ccb[i].in_use && bdcmp(bta_mce_cb.ccb[i].bd_addr, bd_addr) == 0)
      return i;
  for (int i = 0; i < BTA_MCE_MAX_DEV; i++)
    if (!bta_mce_cb.ccb[i].in_use)
      return i;
  // Every block belongs to another peer; bta_mce_api_open turns this into a failed open.
  return -1;
}

// Returns NULL for a peer without a block in use. The result points into the ccb array, so a
// caller can get the index by subtracting the start of the array.
tBTA_MCE_MA_CB *bta_mce_get_ma_cb_using_bd_addr(const BD_ADDR bd_addr) {
  for (int i = 0; i < BTA_MCE_MAX_DEV; i++)
    if (bta_mce_cb.ccb[i].in_use && bdcmp(bta_mce_cb.ccb[i].bd_addr, bd_addr) == 0)
      return &bta_mce_cb.ccb[i];
  return NULL;
}

static BOOLEAN bta_mce_find_obx_handle_match_ma_cb_indexes(tOBX_HANDLE handle, UINT8 *p_ccb,
                                                            UINT8 *p_icb) {
  for (UINT8 c = 0; c < BTA_MCE_MAX_DEV; c++) {
    if (!bta_mce_cb.ccb[c].in_use)
      continue;
    for (UINT8 i = 0; i < BTA_MCE_MAX_INST; i++) {
      tBTA_MCE_INST_CB *p_icb_ = &bta_mce_cb.ccb[c].icb[i];
      // An instance still without an OBEX session holds OBX_HANDLE_NULL. Without the last test, a
      // search for that value would match the first such instance instead of failing.
      if (p_icb_->in_use && p_icb_->obx_handle == handle && handle != OBX_HANDLE_NULL) {
        *p_ccb = c;
        *p_icb = i;
        return TRUE;
      }
    }
  }
  APPL_TRACE_ERROR("Cannot find the control block using obex handle obx_handle = %x", handle);
  return FALSE;
}

/* The in-use instance of a device with an instance id (the highest index wins). */
static BOOLEAN bta_mce_find_inst(UINT8 c, tBTA_MA_INST_ID inst_id, UINT8 *p_icb) {
  BOOLEAN found = FALSE;
  for (UINT8 i = 0; i < BTA_MCE_MAX_INST; i++) {
    // The in_use test matters because a cleared block has instance id 0 and would otherwise match
    // a search for instance 0.
    if (bta_mce_cb.ccb[c].icb[i].in_use && bta_mce_cb.ccb[c].icb[i].inst_id == inst_id) {
      *p_icb = i;
      found = TRUE;
    }
  }
  if (!found)
    APPL_TRACE_ERROR("Cannot find control block using instance id inst_id = %d", inst_id);
  return found;
}

// Finds the instance a posted message is meant for, by whichever key that kind of message carries:
// an OBEX handle, a peer address, a device index with an instance id, or the timer's packed
// indexes. On FALSE the device index may already have been written, so the outputs count only on
// TRUE.
static BOOLEAN bta_mce_find_ma_cb_indexes(tBTA_MCE_DATA *p_msg, UINT8 *p_ccb, UINT8 *p_icb) {
  UINT16 event = p_msg->hdr.event;
  // Requests and the write and read call-ins carry the session handle in layer_specific. The open
  // call-in puts 0 there and is matched further down by its device index and instance id.
  if ((event >= BTA_MCE_API_NOTIF_REG_EVT && event <= BTA_MCE_API_PUSH_EVT) ||
      event == BTA_MCE_CI_WRITE_EVT || event == BTA_MCE_CI_READ_EVT)
    return bta_mce_find_obx_handle_match_ma_cb_indexes(p_msg->hdr.layer_specific, p_ccb, p_icb);
  if (bta_mce_is_ma_obx_evt(event))
    return bta_mce_find_obx_handle_match_ma_cb_indexes(p_msg->obx_evt.handle, p_ccb, p_icb);
  // An abort names the peer and the instance id rather than a session handle, so it takes two
  // lookups.
  if (event == BTA_MCE_API_ABORT_EVT) {
    tBTA_MCE_MA_CB *p_ccb_ = bta_mce_get_ma_cb_using_bd_addr(p_msg->api_abort.bd_addr);
    if (p_ccb_ == NULL)
      return FALSE;
    *p_ccb = (UINT8)(p_ccb_ - bta_mce_cb.ccb);
    return bta_mce_find_inst(*p_ccb, p_msg->api_abort.mas_inst_id, p_icb);
  }
  if (event == BTA_MCE_SDP_FAIL_EVT || event == BTA_MCE_SDP_OK_EVT) {
    // The index comes out of the message and is about to select an array element, so it is checked
    // before any use.
    if (p_msg->sdp_evt.ccb_idx >= BTA_MCE_MAX_DEV)
      return FALSE;
    *p_ccb = p_msg->sdp_evt.ccb_idx;
    /* The end of a search the device let go reaches nobody, not its next search's instances. */
    if (!bta_sdp_search_is_current(&bta_mce_cb.ccb[*p_ccb].disc, p_msg->sdp_evt.search_id))
      return FALSE;
    return bta_mce_find_inst(*p_ccb, p_msg->sdp_evt.mas_instance_id, p_icb);
  }
  if (event == BTA_MCE_CI_OPEN_EVT) {
    if (p_msg->ci_open.ccb_idx >= BTA_MCE_MAX_DEV)
      return FALSE;
    *p_ccb = p_msg->ci_open.ccb_idx;
    return bta_mce_find_inst(*p_ccb, p_msg->ci_open.inst_id, p_icb);
  }
  if (event == BTA_MCE_RSP_TOUT_EVT) {
    /* the timer names the instance block itself */
    UINT8 c = (UINT8)((p_msg->hdr.layer_specific >> 8) & 0x0F);
    UINT8 i = (UINT8)(p_msg->hdr.layer_specific & 0x0F);
    // An expiry posted just before its instance was released still arrives; the in_use test keeps
    // it from running on a free block.
    if (c >= BTA_MCE_MAX_DEV || i >= BTA_MCE_MAX_INST || !bta_mce_cb.ccb[c].icb[i].in_use)
      return FALSE;
    *p_ccb = c;
    *p_icb = i;
    return TRUE;
  }
  return FALSE;
}

// Counts devices, not sessions: a peer with three counted sessions adds one. The disable only
// needs to know whether the result is zero.
static int bta_mce_ma_get_num_of_act_conn(void) {
  int n = 0;
  for (int i = 0; i < BTA_MCE_MAX_DEV; i++)
    if (bta_mce_cb.ccb[i].active_count != 0)
      n++;
  return n;
}

/* ---- response timer ---- */

/* The session waits on this expiry to end: one that finds no buffer comes again a period
 * later. */
static void bta_mce_rsp_timer_cback(void *p) {
  TIMER_LIST_ENT *p_tle = (TIMER_LIST_ENT *)p;
  bta_sys_timer_post(p_tle, (UINT16)p_tle->param, NULL);
}

/* ---- power manager ---- */

tBTA_MCE_PM_CB *bta_mce_get_pm_cb(const BD_ADDR bd_addr) {
  for (int i = 0; i < BTA_MCE_MAX_DEV; i++)
    if (bta_mce_cb.pcb[i].in_use && bdcmp(bta_mce_cb.pcb[i].bd_addr, bd_addr) == 0)
      return &bta_mce_cb.pcb[i];
  return NULL;
}

// Reports a peer to the system manager once, however many sessions it has; later calls find its
// entry and return. With no entry free, nothing is reported.
void bta_mce_pm_conn_open(BD_ADDR bd_addr) {
  if (bta_mce_get_pm_cb(bd_addr) != NULL)
    return;
  for (int i = 0; i < BTA_MCE_MAX_DEV; i++) {
    tBTA_MCE_PM_CB *p = &bta_mce_cb.pcb[i];
    if (!p->in_use) {
      // The clearing also sets pm_state to BTA_MCE_PM_BUSY, which is 0, so the first event that
      // leaves an open session without an operation reports idle.
      memset(p, 0, sizeof(*p));
      p->in_use = TRUE;
      p->opened = TRUE;
      bdcpy(p->bd_addr, bd_addr);
      bta_sys_conn_open(BTA_ID_MCE, bta_mce_cb.app_id, bd_addr);
      return;
    }
  }
}

// Reports the link closed only when its last user is gone. The caller must release its own control
// block first, or the searches below find that block and keep the link reported as open.
void bta_mce_pm_conn_close(BD_ADDR bd_addr) {
  tBTA_MCE_PM_CB *p = bta_mce_get_pm_cb(bd_addr);
  if (p == NULL || !p->opened)
    return;
  for (int i = 0; i < BTA_MCE_MAX_MN_SESS; i++) {
    if (bta_mce_cb.scb[i].in_use && bdcmp(bta_mce_cb.scb[i].bd_addr, bd_addr) == 0) {
      APPL_TRACE_DEBUG("bta_mce_pm_conn_close: a notification session still uses the link");
      return;
    }
  }
  if (bta_mce_get_ma_cb_using_bd_addr(bd_addr) != NULL) {
    APPL_TRACE_DEBUG("bta_mce_pm_conn_close: a message access session still uses the link");
    return;
  }
  // This also wipes the address held in the entry, and bd_addr is read again on the next line, so
  // a caller must not pass a pointer into the entry itself.
  memset(p, 0, sizeof(*p));
  bta_sys_conn_close(BTA_ID_MCE, bta_mce_cb.app_id, bd_addr);
}

// Run after an event has been through the machine, so it sees the resulting state. It reports only
// a change between busy and idle, and a session that is connecting or closing leaves the recorded
// state alone.
static void bta_mce_ma_update_pm_state(UINT8 ccb_idx, UINT8 icb_idx) {
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[ccb_idx];
  tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[icb_idx];
  tBTA_MCE_PM_CB *p_pm = bta_mce_get_pm_cb(p_ccb->bd_addr);
  // There is no entry before the link is reported open or after it is reported closed. The same
  // holds if the event just handled ended in clearing the whole control block.
  if (p_pm == NULL)
    return;
  if (p_icb->ma_state == BTA_MCE_MA_CONN_ST) {
    BOOLEAN in_op = p_icb->obx_oper != BTA_MCE_OP_NONE;
    if (!in_op && p_pm->pm_state == BTA_MCE_PM_BUSY) {
      p_pm->pm_state = BTA_MCE_PM_IDLE;
      APPL_TRACE_DEBUG("BTA MCE informs DM/PM idle state");
      bta_sys_idle(BTA_ID_MCE, bta_mce_cb.app_id, p_pm->bd_addr);
    } else if (in_op && p_pm->pm_state == BTA_MCE_PM_IDLE) {
      p_pm->pm_state = BTA_MCE_PM_BUSY;
      APPL_TRACE_DEBUG("BTA MCE informs DM/PM busy state");
      bta_sys_busy(BTA_ID_MCE, bta_mce_cb.app_id, p_pm->bd_addr);
    }
  } else if (p_icb->ma_state == BTA_MCE_MA_IDLE_ST) {
    // Only the record is set back, with no report, so that the next open session of this peer
    // again begins from busy.
    p_pm->pm_state = BTA_MCE_PM_BUSY;
  }
}

/* ---- module-wide requests ---- */

static void bta_mce_api_open(tBTA_MCE_DATA *p_data) {
  tBTA_MCE_API_OPEN *p_open = &p_data->api_open;
  // The result is the block the peer already has, a free one, or -1. A free instance is then
  // needed within that one block, so a peer whose instances are all taken is refused even if other
  // device blocks are free.
  int c = bta_mce_find_available_ma_cb_index(p_open->bd_addr);
  int free_i = -1;
  if (c >= 0) {
    for (int i = 0; i < BTA_MCE_MAX_INST; i++) {
      if (!bta_mce_cb.ccb[c].icb[i].in_use) {
        free_i = i;
        break;
      }
    }
  }
  /* An open while the disable ends the sessions fails: nothing would end it. */
  if (c < 0 || free_i < 0 || bta_mce_cb.disabling) {
    APPL_TRACE_ERROR("Cannot find an empty control");
    tBTA_MCE data;
    memset(&data, 0, sizeof(data));
    // A disable under way takes precedence over a lack of room, so the client can tell the two
    // refusals apart.
    data.ma_open.status = bta_mce_cb.disabling ? BTA_MA_STATUS_FAIL : BTA_MA_STATUS_NO_RESOURCE;
    data.ma_open.mas_inst_id = p_open->mas_inst_id;
    bdcpy(data.ma_open.bd_addr, p_open->bd_addr);
    if (bta_mce_cb.p_cback != NULL)
      bta_mce_cb.p_cback(BTA_MCE_MA_OPEN_EVT, &data);
    return;
  }
  tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[c];
  tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[free_i];
  // A block in use was found by this same address, so only a newly taken one needs it copied. This
  // has to come before in_use is set on the next line.
  if (!p_ccb->in_use)
    bdcpy(p_ccb->bd_addr, p_open->bd_addr);
  p_ccb->in_use = TRUE;
  // Clears what an earlier session left behind and sets the state to BTA_MCE_MA_IDLE_ST, which is
  // 0. The fields set below must therefore follow it.
  memset(p_icb, 0, sizeof(*p_icb));
  p_icb->in_use = TRUE;
  // Zero is a valid file descriptor, so the cleared value could be mistaken for an open file.
  p_icb->fd = -1;
  p_icb->rsp_timer.p_cback = bta_mce_rsp_timer_cback;
  // Packs the position so that the expiry can find the block: device 1 with instance 2 gives
  // 0x0102, which bta_mce_find_ma_cb_indexes splits into 1 and 2 again. It reads four bits for
  // each index.
  p_icb->rsp_timer.param = (uintptr_t)((c << 8) | free_i);
  // From the idle state, the open row runs bta_mce_ma_init_sdp and moves the instance to waiting
  // for its connection.
  bta_mce_ma_sm_execute((UINT8)c, (UINT8)free_i, BTA_MCE_API_OPEN_EVT, p_data);
}

static void bta_mce_api_enable(tBTA_MCE_DATA *p_data) {
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  // A second enable leaves the running module as it is. The failure goes to the callback already
  // registered, not to the one in the new request.
  if (bta_mce_cb.is_enabled) {
    data.status = BTA_MA_STATUS_FAIL;
    if (bta_mce_cb.p_cback != NULL)
      bta_mce_cb.p_cback(BTA_MCE_ENABLE_EVT, &data);
    return;
  }
  memset(&bta_mce_cb, 0, sizeof(bta_mce_cb));
  bta_mce_cb.p_cback = p_data->api_enable.p_cback;
  bta_mce_cb.app_id = p_data->api_enable.app_id;
  bta_mce_cb.is_enabled = TRUE;
  data.status = BTA_MA_STATUS_OK;
  if (bta_mce_cb.p_cback != NULL)
    bta_mce_cb.p_cback(BTA_MCE_ENABLE_EVT, &data);
}

// Ends the module once no session is left to wait for. The order matters: the service record and
// the unanswered discovery are dealt with while their fields still exist, then searches and timers
// are let go, then the block is cleared, and the client hears of the disable last.
void bta_mce_disable_complete(void) {
  // A handle of 0 means no record is registered; the UUID is removed only together with a record.
  if (bta_mce_cb.mn_sdp_handle != 0) {
    SDP_DeleteRecord(bta_mce_cb.mn_sdp_handle);
    bta_mce_cb.mn_sdp_handle = 0;
    bta_sys_remove_uuid(0x1133);
  }
  bta_mce_cb.is_enabled = FALSE;
  // Copied out because the clearing below wipes it, and the final report still needs it.
  tBTA_MCE_CBACK *p_cback = bta_mce_cb.p_cback;
  /* A discovery still searching is let go: its end will reach nobody, so it is answered failed
   * here, before the disable's end, or the client that asked would wait for it for good. */
  if (bta_mce_cb.dis_search.p_db != NULL && p_cback != NULL) {
    tBTA_MCE disc;
    memset(&disc, 0, sizeof(disc));
    disc.discover.status = BTA_MA_STATUS_FAIL;
    bdcpy(disc.discover.bd_addr, bta_mce_cb.api_dis_bd_addr);
    p_cback(BTA_MCE_DISCOVER_EVT, &disc);
  }
  bta_sdp_search_release(&bta_mce_cb.dis_search);
  /* A search still running keeps its database until it ends; its end reaches nobody. */
  for (int c = 0; c < BTA_MCE_MAX_DEV; c++)
    bta_sdp_search_release(&bta_mce_cb.ccb[c].disc);
  /* A session that never counted as open (its close waits on an unanswered Connect) may still
   * have its response timer on the list: it leaves the list before the block is cleared, or the
   * cleared entry would cut off every timer behind it. */
  for (tBTA_MCE_MA_CB &ccb : bta_mce_cb.ccb)
    for (tBTA_MCE_INST_CB &icb : ccb.icb)
      bta_sys_stop_timer(&icb.rsp_timer);
  memset(&bta_mce_cb, 0, sizeof(bta_mce_cb));
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.status = BTA_MA_STATUS_OK;
  if (p_cback != NULL)
    p_cback(BTA_MCE_DISABLE_EVT, &data);
}

/* Every instance hears its end at the disable. The devices' searches are let go (their late ends
 * reach nobody): an instance still waiting for one, or for its result, has no OBEX session yet
 * and ends now, its open failed. An instance with an OBEX session, open or still connecting, is
 * counted, so that the disable waits for its end, and closed unless it closes already. */
static void bta_mce_ma_disable(void) {
  for (UINT8 c = 0; c < BTA_MCE_MAX_DEV; c++) {
    tBTA_MCE_MA_CB *p_ccb = &bta_mce_cb.ccb[c];
    if (!p_ccb->in_use)
      continue;
    // Done before the instances are looked at: a result already posted then fails the search id
    // test in bta_mce_find_ma_cb_indexes and cannot start a client on a block that has been given
    // up.
    bta_sdp_search_release(&p_ccb->disc);
    p_ccb->sdp_pending = FALSE;
    p_ccb->sdp_ended = FALSE;
    for (UINT8 i = 0; i < BTA_MCE_MAX_INST; i++) {
      tBTA_MCE_INST_CB *p_icb = &p_ccb->icb[i];
      if (!p_icb->in_use)
        continue;
      if (p_icb->obx_handle == OBX_HANDLE_NULL) {
        bta_mce_ma_close_compl(c, i, NULL);
      } else if (!p_icb->counted) {
        // The counted flag keeps a session from being added twice. With one session open and
        // counted and one still connecting, the count goes from 1 to 2, and the disable waits for
        // both.
        p_ccb->active_count++;
        p_icb->counted = TRUE;
      }
    }
  }
}

// Ends the module in one of two ways: at once when no OBEX session remains, or else by closing the
// sessions and leaving the completion to the end of the last one.
static void bta_mce_api_disable(tBTA_MCE_DATA *p_data) {
  if (!bta_mce_cb.is_enabled) {
    APPL_TRACE_WARNING("MAP is not enabled");
    return;
  }
  if (bta_mce_cb.disabling)
    return; /* the disable under way ends everything already */
  bta_mce_mn_disable(&bta_mce_cb, p_data);
  bta_mce_ma_disable();
  // This holds only after bta_mce_ma_disable, which has counted the connecting sessions too;
  // before it, a session still connecting could be missed.
  if (bta_mce_ma_get_num_of_act_conn() == 0) {
    bta_mce_disable_complete();
    return;
  }
  // Set before the sessions are closed, so that anything a close runs already sees the disable
  // under way.
  bta_mce_cb.disabling = TRUE;
  for (UINT8 c = 0; c < BTA_MCE_MAX_DEV; c++) {
    for (UINT8 i = 0; i < BTA_MCE_MAX_INST; i++) {
      tBTA_MCE_INST_CB *p_icb = &bta_mce_cb.ccb[c].icb[i];
      // An instance in the closing state is left out, since its end is already on its way and it
      // has been counted above.
      if (p_icb->in_use &&
          (p_icb->ma_state == BTA_MCE_MA_CONN_ST || p_icb->ma_state == BTA_MCE_MA_W4_CONN_ST)) {
        // The close is run through the machine directly instead of being posted, so it needs no
        // message buffer; it carries the handle in layer_specific as a posted close would.
        tBTA_MCE_DATA close;
        memset(&close, 0, sizeof(close));
        close.hdr.event = BTA_MCE_API_CLOSE_EVT;
        close.hdr.layer_specific = p_icb->obx_handle;
        bta_mce_ma_sm_execute(c, i, BTA_MCE_API_CLOSE_EVT, &close);
        bta_mce_ma_update_pm_state(c, i);
      }
    }
  }
}

static void bta_mce_api_close_all(void) {
  for (UINT8 c = 0; c < BTA_MCE_MAX_DEV; c++) {
    for (UINT8 i = 0; i < BTA_MCE_MAX_INST; i++) {
      tBTA_MCE_INST_CB *p_icb = &bta_mce_cb.ccb[c].icb[i];
      if (!p_icb->in_use)
        continue;
      // An instance in the closing state matches neither branch, as its close is already under
      // way.
      if (p_icb->ma_state == BTA_MCE_MA_W4_CONN_ST) {
        /* the connecting session is counted so that its close completion balances it */
        if (!p_icb->counted) {
          bta_mce_cb.ccb[c].active_count++;
          p_icb->counted = TRUE;
        }
        BTA_MceClose(p_icb->obx_handle);
      } else if (p_icb->ma_state == BTA_MCE_MA_CONN_ST) {
        BTA_MceClose(p_icb->obx_handle);
      }
    }
  }
}

static void bta_mce_api_close(tBTA_MCE_DATA *p_data) {
  UINT8 c, i;
  if (p_data->hdr.layer_specific != OBX_HANDLE_NULL &&
      bta_mce_find_obx_handle_match_ma_cb_indexes(p_data->hdr.layer_specific, &c, &i)) {
    bta_mce_ma_sm_execute(c, i, BTA_MCE_API_CLOSE_EVT, p_data);
    bta_mce_ma_update_pm_state(c, i);
    return;
  }
  // No session has this handle, so the client gets a failed close carrying the handle it gave,
  // rather than no answer.
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.ma_close.status = BTA_MA_STATUS_FAIL;
  data.ma_close.session_id = p_data->hdr.layer_specific;
  if (bta_mce_cb.p_cback != NULL)
    bta_mce_cb.p_cback(BTA_MCE_MA_CLOSE_EVT, &data);
}

static void bta_mce_api_mn_close(tBTA_MCE_DATA *p_data) {
  UINT8 s;
  // Notification sessions have their own handle lookup and their own machine, so this close never
  // touches the client instances.
  if (bta_mce_find_obx_handle_match_mn_cb_index(p_data->api_mn_close.session_id, &s)) {
    bta_mce_mn_sm_execute(s, BTA_MCE_MN_INT_CLOSE_EVT, p_data);
    bta_mce_mn_update_pm_state(&bta_mce_cb, s);
    return;
  }
  tBTA_MCE data;
  memset(&data, 0, sizeof(data));
  data.mn_close.status = BTA_MA_STATUS_FAIL;
  data.mn_close.session_id = p_data->api_mn_close.session_id;
  if (bta_mce_cb.p_cback != NULL)
    bta_mce_cb.p_cback(BTA_MCE_MN_CLOSE_EVT, &data);
}

/* Frees the packet an OBEX event message carries that no one takes. */
static void bta_mce_drop(tBTA_MCE_DATA *p_data) {
  UINT16 e = p_data->hdr.event;
  // Only these two ranges have the OBEX layout. For another message, the bytes at p_pkt belong to
  // other fields, and freeing them as a packet would corrupt memory. A new OBEX event must fall
  // inside one of the ranges, or its packet is not freed here.
  if (bta_mce_is_ma_obx_evt(e) || (e >= BTA_MCE_MN_OBX_CONN_REQ_EVT && e <= BTA_MCE_MN_OBX_CLOSE_EVT))
    bta_mce_free_pkt(&p_data->obx_evt.p_pkt);
}

// Takes each message through the same steps: enable, the check that the module runs, the
// module-wide requests, the notification machine, and last the instance machine. A message that
// finds no session passes through bta_mce_drop, so a packet it carries is freed.
BOOLEAN bta_mce_hdl_event(BT_HDR *p_msg) {
  tBTA_MCE_DATA *p_data = (tBTA_MCE_DATA *)p_msg;
  UINT16 event = p_msg->event;
  // Handled before the is_enabled test, because it is the one event that can set that flag.
  if (event == BTA_MCE_API_ENABLE_EVT) {
    bta_mce_api_enable(p_data);
    return TRUE;
  }
  // This covers messages still queued when a disable completed. The requests among them get no
  // answer, since the callback was cleared with the block.
  if (!bta_mce_cb.is_enabled) {
    bta_mce_drop(p_data);
    return TRUE;
  }
  switch (event) {
    case BTA_MCE_API_DISABLE_EVT:
      bta_mce_api_disable(p_data);
      return TRUE;
    case BTA_MCE_API_START_EVT:
      bta_mce_mn_start_service(&bta_mce_cb, p_data);
      return TRUE;
    case BTA_MCE_API_STOP_EVT:
      bta_mce_mn_disable(&bta_mce_cb, p_data);
      return TRUE;
    case BTA_MCE_API_MN_CLOSE_EVT:
      bta_mce_api_mn_close(p_data);
      return TRUE;
    case BTA_MCE_API_DISCOVER_EVT:
      bta_mce_discover(p_data);
      return TRUE;
    case BTA_MCE_API_CLOSE_ALL_EVT:
      bta_mce_api_close_all();
      return TRUE;
    case BTA_MCE_API_OPEN_EVT:
      bta_mce_api_open(p_data);
      return TRUE;
    case BTA_MCE_API_CLOSE_EVT:
      bta_mce_api_close(p_data);
      return TRUE;
    default:
      break;
  }
  // The requests numbered above the notification events were all taken by the switch, so what gets
  // here is meant for the notification server's machine, 6938 to 6944.
  if (event > BTA_MCE_RSP_TOUT_EVT) {
    UINT8 s;
    if (bta_mce_find_mn_cb_index(p_data, &s)) {
      bta_mce_mn_sm_execute(s, event, p_data);
      bta_mce_mn_update_pm_state(&bta_mce_cb, s);
    } else {
      bta_mce_drop(p_data);
    }
    return TRUE;
  }
  UINT8 c, i;
  BOOLEAN found = bta_mce_find_ma_cb_indexes(p_data, &c, &i);
  // The test of found must come first, as c and i are set only when the lookup succeeds. An abort
  // lies just past this range, so an abort without a matching instance is dropped without an
  // answer.
  if (event >= BTA_MCE_API_NOTIF_REG_EVT && event <= BTA_MCE_API_PUSH_EVT &&
      (!found || bta_mce_cb.ccb[c].icb[i].ma_state != BTA_MCE_MA_CONN_ST)) {
    /* a request on a session that is not open is answered, not dropped */
    bta_mce_refuse_api(p_data);
  } else if (found) {
    bta_mce_ma_sm_execute(c, i, event, p_data);
    // The machine may have released the instance by now; this call uses the indexes again and
    // reads the state the event left behind.
    bta_mce_ma_update_pm_state(c, i);
  } else {
    bta_mce_drop(p_data);
  }
  return TRUE;
}

/* ---- OBEX callbacks (stack task): each event becomes a message ---- */

void bta_mce_ma_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                          tOBX_EVT_PARAM param, BT_HDR *p_pkt) {
  // Stays 0 for a refused connect and for an event not listed below. bta_obx_post_evt is called
  // even then, with the packet and the original OBEX event.
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_CONNECT_RSP_EVT:
      // Only an accepted connect may become this event, because its row moves a waiting instance
      // to the connected state whatever response code it carries.
      if (rsp_code == OBX_RSP_OK)
        event = BTA_MCE_MA_OBX_CONN_RSP_EVT;
      else
        APPL_TRACE_WARNING("MCE_CBACK: Bad connect response 0x%02x", rsp_code);
      break;
    case OBX_PUT_RSP_EVT:
    case OBX_GET_RSP_EVT: {
      event = obx_event == OBX_PUT_RSP_EVT ? BTA_MCE_MA_OBX_PUT_RSP_EVT
                                           : BTA_MCE_MA_OBX_GET_RSP_EVT;
      UINT8 c, i;
      // The client hears the response code here, before the message is posted and so before the
      // machine acts on it. An unknown handle only skips this report; the message is still posted.
      if (bta_mce_find_obx_handle_match_ma_cb_indexes(handle, &c, &i) &&
          bta_mce_cb.p_cback != NULL) {
        tBTA_MCE data;
        memset(&data, 0, sizeof(data));
        // The put response record is filled for a get response as well; the event passed to the
        // callback tells the two apart.
        data.ma_put_rsp.session_id = handle;
        data.ma_put_rsp.mas_instance_id = bta_mce_cb.ccb[c].icb[i].inst_id;
        data.ma_put_rsp.rsp_code = rsp_code;
        bta_mce_cb.p_cback(obx_event == OBX_PUT_RSP_EVT ? BTA_MCE_OBEX_PUT_RSP_EVT
                                                        : BTA_MCE_OBEX_GET_RSP_EVT,
                           &data);
      }
      break;
    }
    case OBX_SETPATH_RSP_EVT:
      event = BTA_MCE_MA_OBX_SETPATH_RSP_EVT;
      break;
    case OBX_ABORT_RSP_EVT:
      event = BTA_MCE_MA_OBX_ABORT_RSP_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      event = BTA_MCE_MA_OBX_CLOSE_EVT;
      break;
    case OBX_TIMEOUT_EVT:
      event = BTA_MCE_MA_OBX_TOUT_EVT;
      break;
    default:
      break;
  }
  bta_obx_post_evt(event, handle, obx_event, rsp_code, param, p_pkt);
}
