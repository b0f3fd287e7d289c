/* HID host service: event routing, the per-device state table, enable and disable. */
#include <string.h>

#include "bta/hh/bta_hh_int.h"
#include "gki/gki.h"

// Routes HID host events to per-device state machines and handles enabling and disabling of the
// service. The protocol layer's callback wraps each open, close, handshake or data report in a
// message and hands it to the post-or-keep queue; bta_hh_hdl_event takes messages, finds the
// device block by address or handle, and passes it to bta_hh_sm_execute, which looks up action and
// next state in constant tables. Everything shares bta_hh_cb, whose p_cback doubles as the enabled
// flag: while it is NULL, only enable is acted on. Disabling closes busy devices first, then
// deregisters, wipes the shared block and reports to the client.
tBTA_HH_CB bta_hh_cb;
// Kept outside bta_hh_cb because the disable zeroes that structure, while a cancelled search still
// needs its database until its completion arrives.
tSDP_DISCOVERY_DB *bta_hh_orphan_db;

typedef void (*tBTA_HH_ACTION)(tBTA_HH_DEV_CB *p_cb, tBTA_HH_DATA *p_data);

// These values index bta_hh_action, so both lists must keep the same order. The static_assert
// compares only the counts; two swapped entries would still compile and run the wrong handler.
enum {
  BTA_HH_API_DISC_ACT,
  BTA_HH_OPEN_ACT,
  BTA_HH_CLOSE_ACT,
  BTA_HH_DATA_ACT,
  BTA_HH_CTRL_DAT_ACT,
  BTA_HH_HANDSK_ACT,
  BTA_HH_START_SDP,
  BTA_HH_SDP_CMPL,
  BTA_HH_WRITE_DEV_ACT,
  BTA_HH_GET_DSCP_ACT,
  BTA_HH_MAINT_DEV_ACT,
  BTA_HH_OPEN_CMPL_ACT,
  BTA_HH_OPEN_FAILURE,
  BTA_HH_GATT_CLOSE,
  BTA_HH_LE_OPEN_FAIL,
  BTA_HH_GATT_OPEN,
  BTA_HH_W4_LE_READ_CHAR,
  BTA_HH_LE_READ_CHAR,
  BTA_HH_W4_LE_READ_DESCR,
  BTA_HH_LE_READ_DESCR,
  BTA_HH_W4_LE_WRITE,
  BTA_HH_LE_WRITE,
  BTA_HH_WRITE_DESCR,
  BTA_HH_START_SEC,
  BTA_HH_SEC_CMPL,
  BTA_HH_LE_UPDATE_SCPP,
  BTA_HH_NUM_ACTIONS
};
// One past the last valid index, so it must be tested before bta_hh_action is indexed, as
// bta_hh_sm_execute does.
#define BTA_HH_IGNORE BTA_HH_NUM_ACTIONS

static const tBTA_HH_ACTION bta_hh_action[] = {
    bta_hh_api_disc_act,         bta_hh_open_act,          bta_hh_close_act,
    bta_hh_data_act,             bta_hh_ctrl_dat_act,      bta_hh_handsk_act,
    bta_hh_start_sdp,            bta_hh_sdp_cmpl,          bta_hh_write_dev_act,
    bta_hh_get_dscp_act,         bta_hh_maint_dev_act,     bta_hh_open_cmpl_act,
    bta_hh_open_failure,         bta_hh_gatt_close,        bta_hh_le_open_fail,
    bta_hh_gatt_open,            bta_hh_w4_le_read_char_cmpl, bta_hh_le_read_char_cmpl,
    bta_hh_w4_le_read_descr_cmpl, bta_hh_le_read_descr_cmpl, bta_hh_w4_le_write_cmpl,
    bta_hh_le_write_cmpl,        bta_hh_le_write_char_descr_cmpl, bta_hh_start_security,
    bta_hh_security_cmpl,        bta_hh_le_update_scpp};
static_assert(sizeof(bta_hh_action) / sizeof(bta_hh_action[0]) == BTA_HH_NUM_ACTIONS,
              "action table");

/* One row per event, in event order: the action and the next state. */
typedef struct {
  // Index into bta_hh_action, or BTA_HH_IGNORE for no handler.
  UINT8 action;
  // Stored in the block before the action runs, so the action already sees the new state and may
  // overwrite it.
  UINT8 next;
} tBTA_HH_ST_ENTRY;

#define I BTA_HH_IGNORE
// Idle still runs the close, data, control and handshake actions without leaving idle. When a row
// is added, add it to all four tables: an omitted trailing row is zero-filled without a compile
// error, and zero means action BTA_HH_API_DISC_ACT with next state BTA_HH_NULL_ST, after which the
// block ignores its events.
static const tBTA_HH_ST_ENTRY bta_hh_st_idle[BTA_HH_NUM_SM_EVTS] = {
    {BTA_HH_START_SDP, BTA_HH_W4_CONN_ST},     {I, BTA_HH_IDLE_ST},
    {BTA_HH_OPEN_ACT, BTA_HH_W4_CONN_ST},      {BTA_HH_CLOSE_ACT, BTA_HH_IDLE_ST},
    {BTA_HH_DATA_ACT, BTA_HH_IDLE_ST},         {BTA_HH_CTRL_DAT_ACT, BTA_HH_IDLE_ST},
    {BTA_HH_HANDSK_ACT, BTA_HH_IDLE_ST},       {I, BTA_HH_IDLE_ST},
    {BTA_HH_WRITE_DEV_ACT, BTA_HH_IDLE_ST},    {I, BTA_HH_IDLE_ST},
    {BTA_HH_MAINT_DEV_ACT, BTA_HH_IDLE_ST},    {BTA_HH_OPEN_CMPL_ACT, BTA_HH_CONN_ST},
    {I, BTA_HH_IDLE_ST},                       {BTA_HH_GATT_OPEN, BTA_HH_W4_CONN_ST},
    {I, BTA_HH_IDLE_ST},                       {I, BTA_HH_IDLE_ST},
    {I, BTA_HH_IDLE_ST},                       {I, BTA_HH_IDLE_ST},
    {I, BTA_HH_IDLE_ST},                       {I, BTA_HH_IDLE_ST},
    {I, BTA_HH_IDLE_ST}};
// The second row, the client's close, goes to idle with no action, so nothing is reported from
// here; bta_hh_api_disable has to count again because of it. A close from the link instead runs
// the open failure action. Incoming data is ignored in this state, and bta_hh_sm_execute frees its
// buffer.
static const tBTA_HH_ST_ENTRY bta_hh_st_w4_conn[BTA_HH_NUM_SM_EVTS] = {
    {I, BTA_HH_W4_CONN_ST},                    {I, BTA_HH_IDLE_ST},
    {BTA_HH_OPEN_ACT, BTA_HH_W4_CONN_ST},      {BTA_HH_OPEN_FAILURE, BTA_HH_IDLE_ST},
    {I, BTA_HH_W4_CONN_ST},                    {I, BTA_HH_W4_CONN_ST},
    {I, BTA_HH_W4_CONN_ST},                    {BTA_HH_SDP_CMPL, BTA_HH_W4_CONN_ST},
    {BTA_HH_WRITE_DEV_ACT, BTA_HH_W4_CONN_ST}, {I, BTA_HH_W4_CONN_ST},
    {BTA_HH_MAINT_DEV_ACT, BTA_HH_IDLE_ST},    {BTA_HH_OPEN_CMPL_ACT, BTA_HH_CONN_ST},
    {BTA_HH_LE_OPEN_FAIL, BTA_HH_IDLE_ST},     {BTA_HH_GATT_OPEN, BTA_HH_W4_CONN_ST},
    {BTA_HH_START_SEC, BTA_HH_W4_SEC},         {I, BTA_HH_W4_CONN_ST},
    {BTA_HH_W4_LE_READ_CHAR, BTA_HH_W4_CONN_ST}, {BTA_HH_W4_LE_WRITE, BTA_HH_W4_CONN_ST},
    {BTA_HH_W4_LE_READ_DESCR, BTA_HH_W4_CONN_ST}, {BTA_HH_WRITE_DESCR, BTA_HH_W4_CONN_ST},
    {I, BTA_HH_W4_CONN_ST}};
// A client close only starts the disconnect and stays connected; the move to idle comes with the
// later link close (BTA_HH_CLOSE_ACT) or GATT close (BTA_HH_GATT_CLOSE).
static const tBTA_HH_ST_ENTRY bta_hh_st_connected[BTA_HH_NUM_SM_EVTS] = {
    {I, BTA_HH_CONN_ST},                       {BTA_HH_API_DISC_ACT, BTA_HH_CONN_ST},
    {BTA_HH_OPEN_ACT, BTA_HH_CONN_ST},         {BTA_HH_CLOSE_ACT, BTA_HH_IDLE_ST},
    {BTA_HH_DATA_ACT, BTA_HH_CONN_ST},         {BTA_HH_CTRL_DAT_ACT, BTA_HH_CONN_ST},
    {BTA_HH_HANDSK_ACT, BTA_HH_CONN_ST},       {I, BTA_HH_CONN_ST},
    {BTA_HH_WRITE_DEV_ACT, BTA_HH_CONN_ST},    {BTA_HH_GET_DSCP_ACT, BTA_HH_CONN_ST},
    {BTA_HH_MAINT_DEV_ACT, BTA_HH_CONN_ST},    {I, BTA_HH_CONN_ST},
    {BTA_HH_GATT_CLOSE, BTA_HH_IDLE_ST},       {I, BTA_HH_CONN_ST},
    {I, BTA_HH_CONN_ST},                       {I, BTA_HH_CONN_ST},
    {BTA_HH_LE_READ_CHAR, BTA_HH_CONN_ST},     {BTA_HH_LE_WRITE, BTA_HH_CONN_ST},
    {BTA_HH_LE_READ_DESCR, BTA_HH_CONN_ST},    {BTA_HH_WRITE_DESCR, BTA_HH_CONN_ST},
    {BTA_HH_LE_UPDATE_SCPP, BTA_HH_CONN_ST}};
// Entered from the waiting-for-connection table through BTA_HH_START_SEC. Completed security goes
// back to BTA_HH_W4_CONN_ST rather than straight to connected, so the opening continues there; a
// link close or GATT close fails the open and ends in idle.
static const tBTA_HH_ST_ENTRY bta_hh_st_w4_sec[BTA_HH_NUM_SM_EVTS] = {
    {I, BTA_HH_W4_SEC},                        {BTA_HH_API_DISC_ACT, BTA_HH_W4_SEC},
    {I, BTA_HH_W4_SEC},                        {BTA_HH_OPEN_FAILURE, BTA_HH_IDLE_ST},
    {I, BTA_HH_W4_SEC},                        {I, BTA_HH_W4_SEC},
    {I, BTA_HH_W4_SEC},                        {I, BTA_HH_W4_SEC},
    {I, BTA_HH_W4_SEC},                        {I, BTA_HH_W4_SEC},
    {BTA_HH_MAINT_DEV_ACT, BTA_HH_W4_SEC},     {I, BTA_HH_W4_SEC},
    {BTA_HH_LE_OPEN_FAIL, BTA_HH_IDLE_ST},     {I, BTA_HH_W4_SEC},
    {I, BTA_HH_W4_SEC},                        {BTA_HH_SEC_CMPL, BTA_HH_W4_CONN_ST},
    {I, BTA_HH_W4_SEC},                        {I, BTA_HH_W4_SEC},
    {I, BTA_HH_W4_SEC},                        {I, BTA_HH_W4_SEC},
    {I, BTA_HH_W4_SEC}};
#undef I

// Indexed by state number. The null state has no table, so callers must reject it before the
// lookup.
static const tBTA_HH_ST_ENTRY *const bta_hh_st_tbl[BTA_HH_NUM_ST] = {
    NULL, bta_hh_st_idle, bta_hh_st_w4_conn, bta_hh_st_connected, bta_hh_st_w4_sec};

// Names for the trace only; their order must follow the state numbers, and the range check keeps
// an unexpected value from reading past the array.
static const char *bta_hh_state_code(tBTA_HH_STATE state) {
  static const char *const names[] = {"BTA_HH_NULL_ST", "BTA_HH_IDLE_ST", "BTA_HH_W4_CONN_ST",
                                      "BTA_HH_CONN_ST", "BTA_HH_W4_SEC"};
  return state < BTA_HH_NUM_ST ? names[state] : "unknown HID Host state";
}

/* The immediate answer to an event that found no block. */
static void bta_hh_no_block(UINT16 event, tBTA_HH_DATA *p_data) {
  tBTA_HH cback_data;
  memset(&cback_data, 0, sizeof(cback_data));
  // Zero means nothing to report; the final check skips the callback when no case has set an
  // event.
  tBTA_HH_EVT cback_event = 0;
  switch (event) {
    case BTA_HH_API_OPEN_EVT:
      cback_event = BTA_HH_OPEN_EVT;
      bdcpy(cback_data.conn.bda, p_data->api_conn.bd_addr);
      // An open is looked up by address, not by an existing handle, so finding no block is
      // reported as a full table rather than as a bad handle.
      cback_data.conn.status = BTA_HH_ERR_DB_FULL;
      cback_data.conn.handle = BTA_HH_INVALID_HANDLE;
      break;
    case BTA_HH_API_CLOSE_EVT:
      cback_event = BTA_HH_CLOSE_EVT;
      cback_data.dev_status.status = BTA_HH_ERR_HDL;
      cback_data.dev_status.handle = (UINT8)p_data->hdr.layer_specific;
      break;
    case BTA_HH_API_WRITE_DEV_EVT:
      // No action will run for this command, so its payload has to be released here; clearing the
      // pointer afterwards keeps the message from naming a freed buffer.
      if (p_data->api_sndcmd.p_data != NULL)
        GKI_freebuf(p_data->api_sndcmd.p_data);
      p_data->api_sndcmd.p_data = NULL;
      cback_data.dev_status.status = BTA_HH_ERR_HDL;
      cback_data.dev_status.handle = (UINT8)p_data->hdr.layer_specific;
      // For this range the transaction type itself is used as the callback event, so the two
      // numberings must stay aligned. Outside it, only a virtual cable unplug gets an answer;
      // other control or data sends leave the event at 0 and end silently.
      if (p_data->api_sndcmd.t_type >= HID_TRANS_GET_REPORT &&
          p_data->api_sndcmd.t_type <= HID_TRANS_SET_IDLE) {
        cback_event = p_data->api_sndcmd.t_type;
      } else if ((p_data->api_sndcmd.t_type == HID_TRANS_CONTROL ||
                  p_data->api_sndcmd.t_type == HID_TRANS_DATA) &&
                 p_data->api_sndcmd.param == BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG) {
        cback_event = BTA_HH_VC_UNPLUG_EVT;
      }
      break;
    case BTA_HH_API_MAINT_DEV_EVT:
      cback_event = p_data->api_maintdev.sub_event;
      // Adding is keyed by address and fails for lack of room; the other maintenance requests name
      // a handle, so for them the handle is what was wrong.
      if (cback_event == BTA_HH_ADD_DEV_EVT) {
        bdcpy(cback_data.dev_info.bda, p_data->api_maintdev.bda);
        cback_data.dev_info.status = BTA_HH_ERR_DB_FULL;
        cback_data.dev_info.handle = BTA_HH_INVALID_HANDLE;
      } else {
        cback_data.dev_info.status = BTA_HH_ERR_HDL;
        cback_data.dev_info.handle = (UINT8)p_data->hdr.layer_specific;
      }
      break;
    default:
      APPL_TRACE_DEBUG("wrong device handle: [%d]", p_data->hdr.layer_specific);
      if (event == BTA_HH_INT_DATA_EVT || event == BTA_HH_INT_CTRL_DATA) {
        if (p_data->hid_cback.p_data != NULL)
          GKI_freebuf(p_data->hid_cback.p_data);
        p_data->hid_cback.p_data = NULL;
      }
      return;
  }
  if (cback_event && bta_hh_cb.p_cback != NULL)
    bta_hh_cb.p_cback(cback_event, &cback_data);
}

// Runs one event on one block: it picks the row, stores the next state, then calls the action.
// Actions may call back into this function for the same block, because the state is not written
// again after the action returns and a nested change therefore stands.
void bta_hh_sm_execute(tBTA_HH_DEV_CB *p_cb, UINT16 event, tBTA_HH_DATA *p_data) {
  if (p_cb == NULL) {
    bta_hh_no_block(event, p_data);
    return;
  }
  // The null state's table pointer is NULL and larger values lie beyond the table, so both must be
  // stopped before the lookup.
  if (p_cb->state == BTA_HH_NULL_ST || p_cb->state >= BTA_HH_NUM_ST)
    return;
  // The low byte of the event code is the row number: a code ending in 0x03 picks the fourth row,
  // which for a connected device is BTA_HH_CLOSE_ACT with idle next.
  UINT16 idx = (UINT16)(event & 0xFF);
  if (idx >= BTA_HH_NUM_SM_EVTS)
    return;
  tBTA_HH_STATE in_state = p_cb->state;
  const tBTA_HH_ST_ENTRY &e = bta_hh_st_tbl[in_state][idx];
  // Must come before the action: writing it afterwards would undo any state set by an event the
  // action raises itself.
  p_cb->state = e.next;
  if (e.action != BTA_HH_IGNORE) {
    bta_hh_action[e.action](p_cb, p_data);
  } else if ((event == BTA_HH_INT_DATA_EVT || event == BTA_HH_INT_CTRL_DATA) &&
             p_data != NULL && p_data->hid_cback.p_data != NULL) {
    // With no action to take over the report, its buffer would leak if it were not freed here.
    GKI_freebuf(p_data->hid_cback.p_data);
    p_data->hid_cback.p_data = NULL;
  }
  if (in_state != p_cb->state)
    APPL_TRACE_DEBUG("HH State Change: [%s] -> [%s] after Event [0x%04x]",
                     bta_hh_state_code(in_state), bta_hh_state_code(p_cb->state), event);
}

// Entry point for queued messages. Enable and disable are handled before the enabled check, since
// enable has to work while p_cback is still NULL. Every path returns TRUE, ignored events
// included.
BOOLEAN bta_hh_hdl_event(BT_HDR *p_msg) {
  tBTA_HH_DATA *p_data = (tBTA_HH_DATA *)p_msg;
  switch (p_msg->event) {
    case BTA_HH_API_ENABLE_EVT:
      bta_hh_api_enable(p_data);
      return TRUE;
    case BTA_HH_API_DISABLE_EVT:
      bta_hh_api_disable();
      return TRUE;
    default:
      break;
  }
  if (bta_hh_cb.p_cback == NULL) {
    APPL_TRACE_WARNING("HH not enabled. event: %04x ignored", p_msg->event);
    // The message is dropped before it reaches a block, so a data report's or write command's
    // separate payload must be freed here.
    if ((p_msg->event == BTA_HH_INT_DATA_EVT || p_msg->event == BTA_HH_INT_CTRL_DATA) &&
        p_data->hid_cback.p_data != NULL)
      GKI_freebuf(p_data->hid_cback.p_data);
    else if (p_msg->event == BTA_HH_API_WRITE_DEV_EVT && p_data->api_sndcmd.p_data != NULL)
      GKI_freebuf(p_data->api_sndcmd.p_data);
    return TRUE;
  }
  // Handled before the block lookup, because this message has its own layout and is not sent
  // through the state table from here.
  if (p_msg->event == BTA_HH_GATT_OPEN_EVT) {
    bta_hh_le_kept_open((const tBTA_HH_LE_OPEN_MSG *)p_msg);
    return TRUE;
  }
  UINT8 index = BTA_HH_IDX_INVALID;
  // Opens and device additions are found by address, as they may precede a usable handle; the
  // remaining events carry the handle in layer_specific.
  if (p_msg->event == BTA_HH_API_OPEN_EVT)
    index = bta_hh_find_cb(p_data->api_conn.bd_addr);
  else if (p_msg->event == BTA_HH_INT_OPEN_EVT)
    index = bta_hh_find_cb(p_data->hid_cback.addr);
  else if (p_msg->event == BTA_HH_API_MAINT_DEV_EVT &&
           p_data->api_maintdev.sub_event == BTA_HH_ADD_DEV_EVT)
    index = bta_hh_find_cb(p_data->api_maintdev.bda);
  else
    index = bta_hh_dev_handle_to_cb_idx((UINT8)p_msg->layer_specific);
  // An index out of range, BTA_HH_IDX_INVALID included, becomes NULL, which makes
  // bta_hh_sm_execute answer through bta_hh_no_block.
  tBTA_HH_DEV_CB *p_cb = index < BTA_HH_MAX_DEVICE ? &bta_hh_cb.kdev[index] : NULL;
  /* A GATT close ends its connection in the block: the close cleared it when it came, but a
   * kept open handed on ahead of it (the link came back meanwhile) set it again. */
  if (p_msg->event == BTA_HH_GATT_CLOSE_EVT && p_cb != NULL &&
      p_cb->conn_id == p_data->le_close.conn_id)
    p_cb->conn_id = BTA_HH_LE_INVALID_CONN_ID;
  bta_hh_sm_execute(p_cb, p_msg->event, p_data);
  return TRUE;
}

/* ---- enable and disable ---- */

static void bta_hh_cback(UINT8 dev_handle, BD_ADDR addr, UINT8 event, UINT32 data, BT_HDR *pdata);

// Brings the module up from a zeroed control block. p_cback is stored only after registration
// succeeds, so a failed attempt leaves the module disabled and enable can be tried again. With no
// callback in the request nothing is done, as there is nobody to report to.
void bta_hh_api_enable(tBTA_HH_DATA *p_data) {
  tBTA_HH_CBACK *p_cback = p_data->api_enable.p_cback;
  if (p_cback == NULL)
    return;
  tBTA_HH status;
  memset(&status, 0, sizeof(status));
  status.status = BTA_HH_ERR;
  if (bta_hh_cb.p_cback != NULL) {
    APPL_TRACE_ERROR("BTA HH already enabled. bta_hh_api_enable() failed. ");
    p_cback(BTA_HH_ENABLE_EVT, &status);
    return;
  }
  /* What the list still keeps was reported to an earlier registration, whose devices and links
   * ended with it: none of it reaches this one's blocks. */
  bta_sys_kept_clear(&bta_hh_kept);
  HID_HostInit();
  memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
  HID_HostSetSecurityLevel("", p_data->api_enable.sec_mask);
  if (HID_HostRegister(bta_hh_cback) != HID_SUCCESS) {
    p_cback(BTA_HH_ENABLE_EVT, &status);
    return;
  }
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++) {
    // The zeroed state is BTA_HH_NULL_ST, in which events are dropped; idle is what makes a block
    // usable.
    bta_hh_cb.kdev[i].state = BTA_HH_IDLE_ST;
    bta_hh_cb.kdev[i].hid_handle = BTA_HH_INVALID_HANDLE;
    bta_hh_cb.kdev[i].index = i;
  }
  // Zero is a valid block index, so a merely zeroed map would send unknown handles to block 0.
  memset(bta_hh_cb.cb_index, BTA_HH_IDX_INVALID, sizeof(bta_hh_cb.cb_index));
  memset(bta_hh_cb.le_cb_index, BTA_HH_IDX_INVALID, sizeof(bta_hh_cb.le_cb_index));
  bta_hh_cb.p_cback = p_cback;
  // Has to come after p_cback is set, since the enable event is reported through it.
  bta_hh_le_enable();
}

/* Blocks whose devices are not idle; with `close` each gets API_CLOSE. */
static UINT8 bta_hh_count_busy(BOOLEAN close) {
  UINT8 count = 0;
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++) {
    tBTA_HH_DEV_CB *p_cb = &bta_hh_cb.kdev[i];
    if (p_cb->state == BTA_HH_IDLE_ST || p_cb->state == BTA_HH_NULL_ST)
      continue;
    count++;
    if (close) {
      tBTA_HH_DATA data;
      memset(&data, 0, sizeof(data));
      data.hdr.event = BTA_HH_API_CLOSE_EVT;
      // Handlers read the handle from the message header, as they would for a close requested by
      // the client.
      data.hdr.layer_specific = p_cb->hid_handle;
      bta_hh_sm_execute(p_cb, BTA_HH_API_CLOSE_EVT, &data);
    }
  }
  return count;
}

// Finishes at once when nothing is busy, otherwise closes the devices and waits. With one block in
// BTA_HH_W4_CONN_ST the first count is 1, the close moves it to idle, the recount is 0 and
// deregistration follows. A connected block stays counted, so the disable remains pending with
// w4_disable set.
void bta_hh_api_disable(void) {
  if (bta_hh_cb.p_cback == NULL)
    return;
  if (bta_hh_count_busy(FALSE) == 0) {
    bta_hh_disc_cmpl();
    return;
  }
  // A repeated disable while devices are still closing must not send them a second round of
  // closes.
  if (!bta_hh_cb.w4_disable) {
    bta_hh_cb.w4_disable = TRUE;
    bta_hh_count_busy(TRUE);
    /* A device still being discovered returns to idle at once and reports no close. */
    if (bta_hh_count_busy(FALSE) == 0)
      bta_hh_disc_cmpl();
  }
}

/* Deregistration once no device is up; the GATT side's completion ends the disable. */
void bta_hh_disc_cmpl(void) {
  HID_HostDeregister();
  bta_hh_le_deregister();
}

// Final step of the disable. Whatever the blocks own is released first, because the memset below
// erases the only pointers to it.
void bta_hh_cleanup_disable(tBTA_HH_STATUS status) {
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++) {
    bta_hh_le_release(&bta_hh_cb.kdev[i]);
    if (bta_hh_cb.kdev[i].dscp_info.descriptor.dsc_list != NULL)
      GKI_freebuf(bta_hh_cb.kdev[i].dscp_info.descriptor.dsc_list);
    bta_hh_cb.kdev[i].dscp_info.descriptor.dsc_list = NULL;
  }
  if (bta_hh_cb.p_disc_db != NULL) {
    /* The search still holds the database: it is cancelled and its completion, which finds
     * the module reset, releases it. */
    bta_hh_orphan_db = bta_hh_cb.p_disc_db;
    SDP_CancelServiceSearch(bta_hh_orphan_db);
  }
  bta_hh_cb.p_disc_db = NULL;
  // Saved before the wipe and called after it, so the client hears of the disable when p_cback is
  // already NULL and a new enable is accepted.
  tBTA_HH_CBACK *p_cback = bta_hh_cb.p_cback;
  memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
  if (p_cback != NULL) {
    tBTA_HH d;
    memset(&d, 0, sizeof(d));
    d.status = status;
    p_cback(BTA_HH_DISABLE_EVT, &d);
  }
}

/* ---- the protocol layer's callback ---- */

/* What a report the full list gives up holds. */
static void bta_hh_kept_drop(const BT_HDR *p_msg) {
  const tBTA_HH_DATA *p_data = (const tBTA_HH_DATA *)p_msg;
  if ((p_msg->event == BTA_HH_INT_DATA_EVT || p_msg->event == BTA_HH_INT_CTRL_DATA ||
       p_msg->event == BTA_HH_INT_HANDSK_EVT) &&
      p_data->hid_cback.p_data != NULL)
    GKI_freebuf(p_data->hid_cback.p_data);
}
/* Records of the largest message kept: the layer's report, a GATT open or close. */
static tBTA_SYS_KEPT_REC<BTA_HH_KEPT_MSG_MAX> bta_hh_kept_recs[BTU_PEND_MAX];
// The mask selects the upper 16 bits of the key, where bta_hh_cback puts the device handle; a key
// for handle 3 masks to 0x00030000.
tBTA_SYS_KEPT bta_hh_kept =
    BTA_SYS_KEPT_INIT(bta_hh_kept_recs, 0xFFFF0000u, NULL, bta_hh_kept_drop);
static_assert(sizeof(tBTA_HH_CBACK_DATA) <= BTA_HH_KEPT_MSG_MAX &&
                  sizeof(tBTA_HH_LE_OPEN_MSG) <= BTA_HH_KEPT_MSG_MAX &&
                  sizeof(tBTA_HH_LE_CLOSE) <= BTA_HH_KEPT_MSG_MAX,
              "the layer's reports and the GATT opens and closes are kept");

// Turns a protocol layer event into a message for bta_hh_hdl_event. The report buffer pdata is
// either freed here or travels on in the message, never both.
static void bta_hh_cback(UINT8 dev_handle, BD_ADDR addr, UINT8 event, UINT32 data, BT_HDR *pdata) {
  UINT16 sm_event = 0;
  switch (event) {
    case HID_HDEV_EVT_OPEN:
      sm_event = BTA_HH_INT_OPEN_EVT;
      break;
    case HID_HDEV_EVT_CLOSE:
      sm_event = BTA_HH_INT_CLOSE_EVT;
      break;
    case HID_HDEV_EVT_VC_UNPLUG:
      for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; i++)
        if (bta_hh_cb.kdev[i].hid_handle == dev_handle) {
          // Only marks the block; sm_event stays 0, so no message is posted for the unplug itself.
          bta_hh_cb.kdev[i].vp = TRUE;
          break;
        }
      break;
    case HID_HDEV_EVT_HANDSHAKE:
      sm_event = BTA_HH_INT_HANDSK_EVT;
      break;
    case HID_HDEV_EVT_CTRL_DATA:
      sm_event = BTA_HH_INT_CTRL_DATA;
      break;
    case HID_HDEV_EVT_INTR_DATA:
      sm_event = BTA_HH_INT_DATA_EVT;
      break;
    case HID_HDEV_EVT_INTR_DATC:
    case HID_HDEV_EVT_CTRL_DATC:
      /* Continuations are not reassembled. */
      break;
    default:
      break;
  }
  // No message will carry the buffer onward, so events without a state machine counterpart,
  // continuations included, release it here.
  if (sm_event == 0) {
    if (pdata != NULL)
      GKI_freebuf(pdata);
    return;
  }
  tBTA_HH_CBACK_DATA msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = sm_event;
  // bta_hh_hdl_event finds the block by this handle, except for an open, where it uses the address
  // copied below.
  msg.hdr.layer_specific = dev_handle;
  msg.data = data;
  bdcpy(msg.addr, addr);
  msg.p_data = pdata;
  UINT8 kind = BTU_PEND_MARK;
  if (event == HID_HDEV_EVT_OPEN)
    kind = BTU_PEND_OPEN;
  else if (event == HID_HDEV_EVT_CLOSE)
    kind = BTU_PEND_END;
  // The key holds the handle above the event code, so entries can be told apart by device as well
  // as by event; the cast keeps the shift in unsigned 32-bit arithmetic.
  bta_sys_post_or_keep(&bta_hh_kept, &msg.hdr, sizeof(msg), ((UINT32)dev_handle << 16) | sm_event,
                       kind);
}
