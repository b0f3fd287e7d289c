/* Device manager dispatchers: the stateless action table of module 1 and the search state
 * machine of module 2. */
#include "bta/dm/bta_dm_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Two dispatchers take a message whose event number carries the module in its high byte and an
// index in its low byte. The first calls one handler from a flat table and keeps no state between
// messages. The second looks up the current search state and the index in a table that yields up
// to two handlers and the next state, after checks that can drop the message. The control blocks
// defined here are shared with other device manager code; power management, for one, keeps its
// timers in bta_dm_cb. The returned value tells the caller whether it may release the message.
tBTA_DM_CB bta_dm_cb;
// Static storage starts this zeroed, so the state begins at 0, the first row of the state table.
// It also holds the request parked during a cancel, which decides the return value of
// bta_dm_search_sm_execute.
tBTA_DM_SEARCH_CB bta_dm_search_cb;
tBTA_DM_DI_CB bta_dm_di_cb;

/* Class of device 00 00 00, link policy 0x000F (role switch, hold, sniff and park), page
 * time-out 8192 slots, link supervision time-out 8000 slots, avoid scatternets. */
static const tBTA_DM_CFG bta_dm_cfg = {{0, 0, 0}, 0x000F, 0x2000, 0x1F40, TRUE};
// Readers go through this pointer rather than the table. Power management, for example, takes
// link_timeout from it to restore a link's supervision time-out: 0x1F40 is 8000 slots of 0.625 ms,
// or 5 seconds.
const tBTA_DM_CFG *p_bta_dm_cfg = &bta_dm_cfg;

/* Indexed by event - 256. */
const tBTA_DM_ACTION bta_dm_action[] = {
    bta_dm_enable,                   /* 256 */
    bta_dm_disable,                  /* 257 */
    bta_dm_set_dev_name,             /* 258 */
    bta_dm_set_visibility,           /* 259 */
    bta_dm_set_scan_config,          /* 260 */
    bta_dm_set_afhchannels,          /* 261 */
    bta_dm_signal_strength,          /* 262 */
    bta_dm_vendor_spec_command,      /* 263 */
    bta_dm_tx_inqpower,              /* 264 */
    bta_dm_acl_change,               /* 265 */
    bta_dm_add_device,               /* 266 */
    bta_dm_close_acl,                /* 267 */
    bta_dm_bond,                     /* 268 */
    bta_dm_bond_cancel,              /* 269 */
    bta_dm_pin_reply,                /* 270 */
    bta_dm_link_policy,              /* 271 */
    bta_dm_auth_reply,               /* 272 */
    bta_dm_pm_btm_status,            /* 273 */
    bta_dm_pm_timer,                 /* 274 */
    bta_dm_confirm,                  /* 275 */
    bta_dm_set_encryption,           /* 276 */
    bta_dm_read_remote_name,         /* 277 */
    bta_dm_set_local_device_addr,    /* 278 */
    bta_dm_passkey_cancel,           /* 279 */
    bta_dm_switch_stack,             /* 280 */
    bta_dm_ipc_evt_hdlr,             /* 281 */
    bta_dm_ble_enable,               /* 282 */
    bta_dm_add_blekey,               /* 283 */
    bta_dm_add_ble_device,           /* 284 */
    bta_dm_ble_passkey_reply,        /* 285 */
    bta_dm_ble_confirm_reply,        /* 286 */
    bta_dm_security_grant,           /* 287 */
    bta_dm_ble_set_bg_conn_type,     /* 288 */
    bta_dm_ble_set_conn_params,      /* 289 */
    bta_dm_ble_set_scan_params,      /* 290 */
    bta_dm_ble_update_conn_params,   /* 291 */
    bta_dm_ble_reg_cback,            /* 292 */
    bta_dm_ble_config_local_privacy, /* 293 */
    bta_dm_ble_set_adv_params,       /* 294 */
    bta_dm_ble_set_adv_config,       /* 295 */
    bta_dm_ble_set_data_len,         /* 296 */
    bta_dm_ble_rssi_monitor_link,    /* 297 */
    bta_dm_ble_rssi_monitor_adv,     /* 298 */
    bta_dm_cfg_filter_cond,          /* 299 */
    bta_dm_enable_adv_filter,        /* 300 */
    bta_dm_cfg_apcf_cond,            /* 301 */
    bta_dm_enable_apcf,              /* 302 */
    bta_dm_ble_qlmr_feat_enable,     /* 303 */
    bta_dm_ble_multi_adv_enb,        /* 304 */
    bta_dm_ble_multi_adv_param_upd,  /* 305 */
    bta_dm_ble_multi_adv_data,       /* 306 */
    btm_dm_ble_multi_adv_disable,    /* 307 */
    bta_dm_ble_reg_phy_cback,        /* 308 */
    bta_dm_ble_set_default_phy,      /* 309 */
    bta_dm_ble_set_phy,              /* 310 */
    bta_dm_ble_read_phy,             /* 311 */
    bta_dm_update_eir_uuid,          /* 312 */
    bta_dm_set_eir_config,           /* 313 */
    bta_dm_set_tbfc_scan_mode,       /* 314 */
    bta_dm_enable_test_mode,         /* 315 */
    bta_dm_disable_test_mode,        /* 316 */
    bta_dm_execute_callback,         /* 317 */
    bta_dm_coex_op,                  /* 318 */
    bta_dm_reg_coex_cback,           /* 319 */
    bta_dm_passkey_req_reply,        /* 320 */
};
// The dispatcher checks its index against BTA_DM_NUM_ACTIONS, so a shorter table would let it read
// past the end. This checks the length only: two swapped entries still compile, and each handler
// would then run for the other's event.
static_assert(sizeof(bta_dm_action) / sizeof(bta_dm_action[0]) == BTA_DM_NUM_ACTIONS,
              "one action per device-manager event");

// Runs the handler of one event. The low byte is the table index: event 280 is 0x118, which gives
// 0x18, or 24, and so bta_dm_switch_stack. An index beyond the table is ignored, yet still returns
// TRUE, so the message is given back to the caller in either case.
BOOLEAN bta_dm_sm_execute(BT_HDR *p_msg) {
  UINT16 event = p_msg->event & 0x00FF;
  APPL_TRACE_EVENT("bta_dm_sm_execute event:0x%x", event);
  if (event < BTA_DM_NUM_ACTIONS)
    bta_dm_action[event]((tBTA_DM_MSG *)p_msg);
  return TRUE;
}

// Takes module 1 off the system dispatcher; the control block is left as it is.
void bta_dm_sm_disable(void) {
  bta_sys_deregister(BTA_ID_DM);
}

/* Search state machine. */
enum {
  // These values are positions in bta_dm_search_action and are stored as bytes in the state table,
  // so a new one has to be added at the same place in both lists, ahead of
  // BTA_DM_SEARCH_NUM_ACTIONS.
  BTA_DM_API_SEARCH,
  BTA_DM_API_SEARCH_CANCEL,
  BTA_DM_API_DISCOVER,
  BTA_DM_INQUIRY_CMPL,
  BTA_DM_RMT_NAME,
  BTA_DM_SDP_RESULT,
  BTA_DM_SEARCH_CMPL,
  BTA_DM_FREE_SDP_DB,
  BTA_DM_DISC_RESULT,
  BTA_DM_SEARCH_RESULT,
  BTA_DM_QUEUE_SEARCH,
  BTA_DM_QUEUE_DISC,
  BTA_DM_SEARCH_CLEAR_QUEUE,
  BTA_DM_SEARCH_CANCEL_CMPL,
  BTA_DM_SEARCH_CANCEL_NOTIFY,
  BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL,
  BTA_DM_DISC_RMT_NAME,
  BTA_DM_API_DI_DISCOVER,
  BTA_DM_CLOSE_GATT_CONN,
  BTA_DM_SEARCH_NUM_ACTIONS
};

// Must follow the order of the enum above, entry for entry; no assertion checks this.
// BTA_DM_API_DI_DISCOVER, for example, is 17 and has to find bta_dm_di_disc at position 17.
static const tBTA_DM_ACTION bta_dm_search_action[] = {bta_dm_search_start,
                                                      bta_dm_search_cancel,
                                                      bta_dm_discover,
                                                      bta_dm_inq_cmpl,
                                                      bta_dm_rmt_name,
                                                      bta_dm_sdp_result,
                                                      bta_dm_search_cmpl,
                                                      bta_dm_free_sdp_db,
                                                      bta_dm_disc_result,
                                                      bta_dm_search_result,
                                                      bta_dm_queue_search,
                                                      bta_dm_queue_disc,
                                                      bta_dm_search_clear_queue,
                                                      bta_dm_search_cancel_cmpl,
                                                      bta_dm_search_cancel_notify,
                                                      bta_dm_search_cancel_transac_cmpl,
                                                      bta_dm_disc_rmt_name,
                                                      bta_dm_di_disc,
                                                      bta_dm_close_gatt_conn};

// One past the last valid action, 19 for the 19 handlers, so it can't be mistaken for a real one.
// The dispatcher stops at it before indexing the handler table.
#define BTA_DM_SEARCH_IGNORE BTA_DM_SEARCH_NUM_ACTIONS
// Columns 0 to 9 stand for events 512 to 521. A new event needs a column in all four state rows.
#define BTA_DM_SEARCH_NUM_COLS 10

/* {action 1, action 2, next state} per state and event 512 + column. */
static const UINT8 bta_dm_search_st_tbl[4][BTA_DM_SEARCH_NUM_COLS][3] = {
    /* IDLE */
    {{BTA_DM_API_SEARCH, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_ACTIVE},
     {BTA_DM_SEARCH_CANCEL_NOTIFY, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IDLE},
     {BTA_DM_API_DISCOVER, BTA_DM_SEARCH_IGNORE, BTA_DM_DISCOVER_ACTIVE},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IDLE},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IDLE},
     {BTA_DM_FREE_SDP_DB, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IDLE},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IDLE},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IDLE},
     {BTA_DM_API_DI_DISCOVER, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_ACTIVE},
     {BTA_DM_CLOSE_GATT_CONN, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IDLE}},
    /* ACTIVE */
    {{BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_ACTIVE},
     {BTA_DM_API_SEARCH_CANCEL, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_CANCELLING},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_ACTIVE},
     {BTA_DM_INQUIRY_CMPL, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_ACTIVE},
     {BTA_DM_RMT_NAME, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_ACTIVE},
     {BTA_DM_SDP_RESULT, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_ACTIVE},
     {BTA_DM_SEARCH_CMPL, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IDLE},
     {BTA_DM_SEARCH_RESULT, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_ACTIVE},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_ACTIVE},
     {BTA_DM_CLOSE_GATT_CONN, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_ACTIVE}},
    /* CANCELLING */
    {{BTA_DM_QUEUE_SEARCH, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_CANCELLING},
     {BTA_DM_SEARCH_CLEAR_QUEUE, BTA_DM_SEARCH_CANCEL_NOTIFY, BTA_DM_SEARCH_CANCELLING},
     {BTA_DM_QUEUE_DISC, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_CANCELLING},
     {BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL, BTA_DM_SEARCH_CANCEL_CMPL, BTA_DM_SEARCH_IDLE},
     {BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL, BTA_DM_SEARCH_CANCEL_CMPL, BTA_DM_SEARCH_IDLE},
     {BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL, BTA_DM_SEARCH_CANCEL_CMPL, BTA_DM_SEARCH_IDLE},
     {BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL, BTA_DM_SEARCH_CANCEL_CMPL, BTA_DM_SEARCH_IDLE},
     {BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL, BTA_DM_SEARCH_CANCEL_CMPL, BTA_DM_SEARCH_IDLE},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_CANCELLING},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_CANCELLING}},
    /* DISCOVER_ACTIVE */
    {{BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_DISCOVER_ACTIVE},
     {BTA_DM_SEARCH_CANCEL_NOTIFY, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_CANCELLING},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_DISCOVER_ACTIVE},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_DISCOVER_ACTIVE},
     {BTA_DM_DISC_RMT_NAME, BTA_DM_SEARCH_IGNORE, BTA_DM_DISCOVER_ACTIVE},
     {BTA_DM_SDP_RESULT, BTA_DM_SEARCH_IGNORE, BTA_DM_DISCOVER_ACTIVE},
     /* The end of a discovery is reported too, also when no result was (LE service only). */
     {BTA_DM_SEARCH_CMPL, BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IDLE},
     {BTA_DM_DISC_RESULT, BTA_DM_SEARCH_IGNORE, BTA_DM_DISCOVER_ACTIVE},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_DISCOVER_ACTIVE},
     {BTA_DM_SEARCH_IGNORE, BTA_DM_SEARCH_IGNORE, BTA_DM_DISCOVER_ACTIVE}},
};

// Runs one step of the search machine. Event 518, for example, is column 6: in the ACTIVE state it
// runs bta_dm_search_cmpl and goes to IDLE, while in CANCELLING it runs
// bta_dm_search_cancel_transac_cmpl, then bta_dm_search_cancel_cmpl, and goes to IDLE. A dropped
// message changes no state here and returns TRUE.
BOOLEAN bta_dm_search_sm_execute(BT_HDR *p_msg) {
  UINT16 col = p_msg->event & 0x00FF;
  APPL_TRACE_EVENT("bta_dm_search_sm_execute state:%d, event:0x%x", bta_dm_search_cb.state,
                   p_msg->event);
  // Both table indexes are bounded here. The state test relies on BTA_DM_DISCOVER_ACTIVE being the
  // last of the four rows.
  if (col >= BTA_DM_SEARCH_NUM_COLS || bta_dm_search_cb.state > BTA_DM_DISCOVER_ACTIVE)
    return TRUE;
  if (bta_dm_search_refused((tBTA_DM_MSG *)p_msg))
    return TRUE;
  // A message left over from an earlier search must not move the state of the current one, so this
  // test comes before the table is consulted.
  if (!bta_dm_search_step_current(p_msg)) {
    APPL_TRACE_DEBUG("bta_dm_search_sm_execute: step of a search that has ended");
    return TRUE;
  }
  // The row is fixed before the state changes, so both actions come from the state in which the
  // event arrived.
  const UINT8 *row = bta_dm_search_st_tbl[bta_dm_search_cb.state][col];
  // The new state is stored before the actions run: an action that reads the state sees the new
  // one, and an action that sets it is not overwritten afterwards.
  bta_dm_search_cb.state = row[2];
  for (int i = 0; i < 2; i++) {
    // The first ignored entry ends the step, so a single action has to stand in the first
    // position.
    if (row[i] == BTA_DM_SEARCH_IGNORE)
      break;
    bta_dm_search_action[row[i]]((tBTA_DM_MSG *)p_msg);
  }
  /* A request parked until a cancel completes keeps its buffer. */
  return bta_dm_search_cb.p_search_queue != (tBTA_DM_MSG *)p_msg;
}

// Takes module 2 off the system dispatcher; a parked request and the state are not touched here.
void bta_dm_search_sm_disable(void) {
  bta_sys_deregister(BTA_ID_DM_SEARCH);
}
