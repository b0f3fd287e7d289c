/* Audio sink service: the dispatch of module 18's messages, the connection state machine and
 * its tables, the module-level handlers (enable, disable, registration, end-point
 * availability, signalling changes, the application timer) and the AVDTP callbacks. */
#include <string.h>

#include "bta/ar/bta_ar_api.h"
#include "bta/avk/bta_avk_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/vdp/vdp_api.h"

// The module's single control block: the connection blocks in ccb, the stream blocks in p_scb, the
// client's callback and features, the service record's handle and the application timers. The
// handlers and AVDTP callbacks below share it, and an enable clears it as a whole.
tBTA_AVK_CB bta_avk_cb;
// Backing store for bta_avk_kept, the list in which bta_avk_conn_cback and bta_avk_post_stream_evt
// leave events that cannot be handed on yet. One list serves both, so a signalling change and a
// stream's report keep their relative order.
static tBTA_AR_KEPT_REC bta_avk_kept_recs[BTU_PEND_MAX];
tBTA_SYS_KEPT bta_avk_kept = BTA_AR_KEPT_INIT(bta_avk_kept_recs);

/* ---- connection state machine ---- */

typedef struct {
  // One transition: on event the state becomes next, then act1 and act2 run in that order. An
  // action code not below BTA_AVK_NUM_ACTIONS runs nothing.
  UINT16 event;
  UINT8 act1;
  UINT8 act2;
  UINT8 next;
} tBTA_AVK_ROW;

#define N BTA_AVK_IGNORE
// No signalling channel yet. A local open starts with discovery, while a channel the peer brought
// up goes straight to SIG_OPEN. As in the other state tables, an event without a row is dropped
// and leaves the state alone.
static const tBTA_AVK_ROW bta_avk_init_rows[] = {
    {BTA_AVK_API_OPEN_SIG_EVT, BTA_AVK_DO_DISC, N, BTA_AVK_SIG_OPENING_SST},
    {BTA_AVK_API_CLOSE_SIG_EVT, BTA_AVK_CLEANUP, N, BTA_AVK_INIT_SST},
    {BTA_AVK_STR_CLOSE_OK_EVT, BTA_AVK_HDL_STR_CLOSE, N, BTA_AVK_INIT_SST},
    {BTA_AVK_STR_CONFIG_IND_EVT, BTA_AVK_CONFIG_IND, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_AVDT_CONNECT_EVT, BTA_AVK_SIG_OPENED, N, BTA_AVK_SIG_OPEN_SST},
};
// Discovery and the connect request share this state: a successful search issues the request and
// stays here, and only the AVDTP connect event moves on to SIG_OPEN. A close here cleans up at
// once instead of asking for a disconnect.
static const tBTA_AVK_ROW bta_avk_sig_opening_rows[] = {
    {BTA_AVK_API_CLOSE_SIG_EVT, BTA_AVK_CLEANUP, N, BTA_AVK_INIT_SST},
    {BTA_AVK_SDP_DISC_OK_EVT, BTA_AVK_CONNECT_REQ, N, BTA_AVK_SIG_OPENING_SST},
    {BTA_AVK_SDP_DISC_FAIL_EVT, BTA_AVK_SDP_FAILED, N, BTA_AVK_INIT_SST},
    {BTA_AVK_STR_CLOSE_OK_EVT, BTA_AVK_HDL_STR_CLOSE, N, BTA_AVK_SIG_OPENING_SST},
    {BTA_AVK_STR_CONFIG_IND_EVT, BTA_AVK_CONFIG_IND, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_AVDT_CONNECT_EVT, BTA_AVK_SIG_OPENED, N, BTA_AVK_SIG_OPEN_SST},
    {BTA_AVK_AVDT_DELAY_RPT_EVT, BTA_AVK_DELAY_CFM, N, BTA_AVK_SIG_OPENING_SST},
    {BTA_AVK_AVDT_DISCONNECT_EVT, BTA_AVK_SIG_OPEN_FAIL, N, BTA_AVK_INIT_SST},
};
// A close runs two actions and stays in SIG_OPEN; the move to INIT, with the cleanup, waits for
// AVDTP's disconnect event.
static const tBTA_AVK_ROW bta_avk_sig_open_rows[] = {
    {BTA_AVK_API_CLOSE_SIG_EVT, BTA_AVK_SIG_HDL_AP_CLOSE, BTA_AVK_DISCONNECT_REQ,
     BTA_AVK_SIG_OPEN_SST},
    {BTA_AVK_STR_CLOSE_OK_EVT, BTA_AVK_HDL_STR_CLOSE, N, BTA_AVK_SIG_OPEN_SST},
    {BTA_AVK_STR_CONFIG_IND_EVT, BTA_AVK_CONFIG_IND, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_AVDT_DISCONNECT_EVT, BTA_AVK_SIG_CLOSED, BTA_AVK_CLEANUP, BTA_AVK_INIT_SST},
};
// The peer has configured a stream that is not open yet. An accepted configuration stays here
// until the stream opens; a refused one is answered first and then treated as a failed open, which
// leads back to SIG_OPEN with the channel still up. The end of a search that was still running
// only frees its database.
static const tBTA_AVK_ROW bta_avk_incoming_rows[] = {
    {BTA_AVK_API_CLOSE_SIG_EVT, BTA_AVK_DISCONNECT_REQ, N, BTA_AVK_CLOSING_SST},
    {BTA_AVK_API_PROTECT_REQ_EVT, BTA_AVK_SECURITY_REQ, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_API_PROTECT_RSP_EVT, BTA_AVK_SECURITY_RSP, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_API_DELAY_RPT_EVT, BTA_AVK_DELAY_RPT, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_API_ABORT_REQ_EVT, BTA_AVK_ABORT_REQ, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_CI_SETCONFIG_OK_EVT, BTA_AVK_SETCONFIG_RSP, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_CI_SETCONFIG_FAIL_EVT, BTA_AVK_SETCONFIG_RSP, BTA_AVK_STR_OPEN_FAIL,
     BTA_AVK_SIG_OPEN_SST},
    {BTA_AVK_CI_CP_SCMS_EVT, BTA_AVK_CI_CP_SCMS, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_SDP_DISC_OK_EVT, BTA_AVK_FREE_SDB, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_SDP_DISC_FAIL_EVT, BTA_AVK_FREE_SDB, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_STR_OPEN_OK_EVT, BTA_AVK_STR_OPENED, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_STR_CLOSE_OK_EVT, BTA_AVK_STR_OPEN_FAIL, N, BTA_AVK_SIG_OPEN_SST},
    {BTA_AVK_STR_SECURITY_IND_EVT, BTA_AVK_SECURITY_IND, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_STR_SECURITY_CFM_EVT, BTA_AVK_SECURITY_CFM, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_AVDT_DELAY_RPT_EVT, BTA_AVK_DELAY_CFM, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_AVDT_DISCONNECT_EVT, BTA_AVK_SIG_CLOSED, BTA_AVK_CLEANUP, BTA_AVK_INIT_SST},
};
// A reconfiguration shares BTA_AVK_CONFIG_IND with a first configuration, but its verdict goes out
// through BTA_AVK_RECONFIG_RSP and the state stays OPEN. A fresh configuration request is rejected
// here, because the stream is already taken. Start, stop and suspend do not change the state
// either.
static const tBTA_AVK_ROW bta_avk_open_rows[] = {
    {BTA_AVK_API_CLOSE_SIG_EVT, BTA_AVK_DO_CLOSE, N, BTA_AVK_CLOSING_SST},
    {BTA_AVK_API_CLOSE_STR_EVT, BTA_AVK_CLOSE_STR, N, BTA_AVK_SIG_OPEN_SST},
    {BTA_AVK_API_START_EVT, BTA_AVK_DO_START, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_API_STOP_EVT, BTA_AVK_STR_STOPPED, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_API_PROTECT_REQ_EVT, BTA_AVK_SECURITY_REQ, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_API_PROTECT_RSP_EVT, BTA_AVK_SECURITY_RSP, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_API_DELAY_RPT_EVT, BTA_AVK_DELAY_RPT, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_API_ABORT_REQ_EVT, BTA_AVK_ABORT_REQ, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_CI_SETCONFIG_OK_EVT, BTA_AVK_RECONFIG_RSP, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_CI_SETCONFIG_FAIL_EVT, BTA_AVK_RECONFIG_RSP, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_CI_CP_SCMS_EVT, BTA_AVK_CI_CP_SCMS, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_SDP_DISC_OK_EVT, BTA_AVK_FREE_SDB, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_SDP_DISC_FAIL_EVT, BTA_AVK_FREE_SDB, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_STR_START_OK_EVT, BTA_AVK_START_OK, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_STR_START_FAIL_EVT, BTA_AVK_START_FAILED, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_STR_CLOSE_OK_EVT, BTA_AVK_HDL_STR_CLOSE, N, BTA_AVK_CLOSING_SST},
    {BTA_AVK_STR_CONFIG_IND_EVT, BTA_AVK_REJ_CONN, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_STR_SECURITY_IND_EVT, BTA_AVK_SECURITY_IND, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_STR_SECURITY_CFM_EVT, BTA_AVK_SECURITY_CFM, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_STR_SUSPEND_CFM_EVT, BTA_AVK_SUSPEND_CFM, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_STR_RECONFIG_IND_EVT, BTA_AVK_CONFIG_IND, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_AVDT_DELAY_RPT_EVT, BTA_AVK_DELAY_CFM, N, BTA_AVK_OPEN_SST},
    {BTA_AVK_AVDT_DISCONNECT_EVT, BTA_AVK_SIG_CLOSED, BTA_AVK_CLEANUP, BTA_AVK_INIT_SST},
};
// Waiting for the channel to go. A stream that opens late is closed again, a failed open asks for
// the disconnect, and a security request is rejected. A new configuration from the peer still
// moves to INCOMING; otherwise the disconnect event ends the state.
static const tBTA_AVK_ROW bta_avk_closing_rows[] = {
    {BTA_AVK_API_CLOSE_SIG_EVT, BTA_AVK_DISCONNECT_REQ, N, BTA_AVK_CLOSING_SST},
    {BTA_AVK_STR_OPEN_OK_EVT, BTA_AVK_DO_CLOSE, N, BTA_AVK_CLOSING_SST},
    {BTA_AVK_STR_OPEN_FAIL_EVT, BTA_AVK_DISCONNECT_REQ, N, BTA_AVK_CLOSING_SST},
    {BTA_AVK_STR_CLOSE_OK_EVT, BTA_AVK_HDL_STR_CLOSE, N, BTA_AVK_CLOSING_SST},
    {BTA_AVK_STR_CONFIG_IND_EVT, BTA_AVK_CONFIG_IND, N, BTA_AVK_INCOMING_SST},
    {BTA_AVK_STR_SECURITY_IND_EVT, BTA_AVK_SECURITY_REJ, N, BTA_AVK_CLOSING_SST},
    {BTA_AVK_AVDT_DELAY_RPT_EVT, BTA_AVK_DELAY_CFM, N, BTA_AVK_CLOSING_SST},
    {BTA_AVK_AVDT_DISCONNECT_EVT, BTA_AVK_SIG_CLOSED, BTA_AVK_CLEANUP, BTA_AVK_INIT_SST},
};
#undef N

// A state's rows with their count, since the row arrays differ in length.
typedef struct {
  const tBTA_AVK_ROW *p_rows;
  UINT8 count;
} tBTA_AVK_ST_TBL;

// The argument must be the array itself: with a pointer, sizeof would give a wrong count. The
// count is held in a UINT8, so a state can have at most 255 rows.
#define BTA_AVK_ROWS(t) \
  { t, (UINT8)(sizeof(t) / sizeof(t[0])) }
static const tBTA_AVK_ST_TBL bta_avk_st_tbl[BTA_AVK_NUM_SST] = {
    BTA_AVK_ROWS(bta_avk_init_rows),     BTA_AVK_ROWS(bta_avk_sig_opening_rows),
    BTA_AVK_ROWS(bta_avk_sig_open_rows), BTA_AVK_ROWS(bta_avk_incoming_rows),
    BTA_AVK_ROWS(bta_avk_open_rows),     BTA_AVK_ROWS(bta_avk_closing_rows)};

// Indexed by the action codes used in the rows above, so a new action needs its code and its entry
// at the same position. A configured p_audio_act_tbl replaces this table entirely and must follow
// the same order and length.
const tBTA_AVK_ACT bta_avk_a2dp_action[BTA_AVK_NUM_ACTIONS] = {
    bta_avk_do_disc,        bta_avk_cleanup,          bta_avk_free_sdb,      bta_avk_config_ind,
    bta_avk_disconnect_req, bta_avk_security_req,     bta_avk_security_rsp,  bta_avk_setconfig_rsp,
    bta_avk_ci_cp_scms_act, bta_avk_reconfig_rsp,     bta_avk_sig_opened,    bta_avk_sig_closed,
    bta_avk_sig_open_fail,  bta_avk_str_opened,       bta_avk_str_open_fail, bta_avk_security_ind,
    bta_avk_security_cfm,   bta_avk_do_close,         bta_avk_close_str,     bta_avk_connect_req,
    bta_avk_sdp_failed,     bta_avk_sig_hdl_ap_close, bta_avk_do_start,      bta_avk_str_stopped,
    bta_avk_start_ok,       bta_avk_start_failed,     bta_avk_suspend_cfm,   bta_avk_security_rej,
    bta_avk_hdl_str_close,  bta_avk_rej_conn,         bta_avk_delay_rpt,     bta_avk_delay_cfm,
    bta_avk_abort_req};

// Runs one event through a connection. The row is looked up by linear search in the current
// state's table; no match means no action and no state change. A connection without a registration
// takes no events, so actions can rely on p_scb being set when the first of them starts.
void bta_avk_csm_execute(tBTA_AVK_CCB *p_ccb, UINT16 event, tBTA_AVK_DATA *p_data) {
  if (p_ccb->p_scb == NULL) {
    APPL_TRACE_ERROR("AVK channel not registered");
    return;
  }
  // Guards the index into bta_avk_st_tbl, which has one entry for each valid state.
  if (p_ccb->state >= BTA_AVK_NUM_SST)
    return;
  APPL_TRACE_EVENT("AVK ccb %d event=0x%x state=%d", p_ccb->ccb_handle, event, p_ccb->state);
  const tBTA_AVK_ST_TBL *p_tbl = &bta_avk_st_tbl[p_ccb->state];
  for (UINT8 i = 0; i < p_tbl->count; i++) {
    const tBTA_AVK_ROW *p_row = &p_tbl->p_rows[i];
    if (p_row->event != event)
      continue;
    // The new state is stored before the actions run. An action that feeds another event to this
    // connection is thus matched against the new state, and a state set by an action is not
    // overwritten afterwards.
    p_ccb->state = p_row->next;
    // Enable copies the configured action table into the control block; with none configured the
    // A2DP actions above apply.
    const tBTA_AVK_ACT *p_act =
        bta_avk_cb.p_act_tbl != NULL ? bta_avk_cb.p_act_tbl : bta_avk_a2dp_action;
    // BTA_AVK_IGNORE marks an empty action slot, and this bound check is what skips it.
    if (p_row->act1 < BTA_AVK_NUM_ACTIONS)
      p_act[p_row->act1](p_ccb, p_data);
    if (p_row->act2 < BTA_AVK_NUM_ACTIONS)
      p_act[p_row->act2](p_ccb, p_data);
    // The first matching row wins, so a second row for the same event in one state would not run.
    return;
  }
}

/* ---- blocks ---- */

tBTA_AVK_CCB *bta_avk_alloc_ccb(BD_ADDR bd_addr) {
  // Takes the first block no peer holds and binds it to the address. in_use and p_scb are
  // independent: the first says that a peer holds the block, the second that a registration owns
  // it. The block's state and p_scb are left as they are.
  for (int i = 0; i < BTA_AVK_NUM_CONN; i++) {
    tBTA_AVK_CCB *p_ccb = &bta_avk_cb.ccb[i];
    if (!p_ccb->in_use) {
      p_ccb->in_use = TRUE;
      bdcpy(p_ccb->peer_addr, bd_addr);
      return p_ccb;
    }
  }
  APPL_TRACE_ERROR("bta_avk_alloc_ccb out of ccb");
  return NULL;
}

// Compares only blocks in use, so the zeroed address of a freed block cannot match. NULL is an
// ordinary result here, for instance for a peer whose channel has just come up, and the callers
// handle it.
tBTA_AVK_CCB *bta_avk_get_ccb_by_bd_addr(BD_ADDR bd_addr) {
  for (int i = 0; i < BTA_AVK_NUM_CONN; i++) {
    tBTA_AVK_CCB *p_ccb = &bta_avk_cb.ccb[i];
    if (p_ccb->in_use && bdcmp(p_ccb->peer_addr, bd_addr) == 0)
      return p_ccb;
  }
  return NULL;
}

void bta_avk_free_ccb(tBTA_AVK_CCB *p_ccb) {
  /* The next peer to take the block starts without the last one's guard. */
  bta_avk_stop_close_guard(p_ccb);
  // Only the peer's part of the block is released. p_scb, ccb_handle and state stay, so the
  // registration goes on and the same handle serves the next peer.
  p_ccb->in_use = FALSE;
  memset(p_ccb->peer_addr, 0, BD_ADDR_LEN);
  p_ccb->is_str_active = FALSE;
  // Both keys are built from the handle, which the next peer on this block will share. An answer
  // still pending for the old peer must therefore not survive under the same key.
  bta_sys_ci_drop(BTA_AVK_CI_KEY(p_ccb->ccb_handle, BTA_AVK_CI_SCMS));
  bta_sys_ci_drop(BTA_AVK_CI_KEY(p_ccb->ccb_handle, BTA_AVK_CI_CFG));
}

// Unlike the lookup by address, this one asks for a registration and not for a peer: a registered
// block that is idle is found as well.
static tBTA_AVK_CCB *bta_avk_get_ccb_by_ccb_handle(UINT16 handle) {
  for (int i = 0; i < BTA_AVK_NUM_CONN; i++)
    if (bta_avk_cb.ccb[i].ccb_handle == handle && bta_avk_cb.ccb[i].p_scb != NULL)
      return &bta_avk_cb.ccb[i];
  APPL_TRACE_ERROR("bta_avk_get_ccb_by_ccb_handle cannot find ccb");
  return NULL;
}

// Without a client callback the report is dropped. Disable leaves p_cback in place, so its own
// final report still reaches the client.
void bta_avk_report(tBTA_AVK_EVT event, tBTA_AVK *p_data) {
  if (bta_avk_cb.p_cback != NULL)
    bta_avk_cb.p_cback(event, p_data);
}

// VDP_GetVsInfo needs somewhere to put the media type, company and codec value, but only the codec
// id is used. The result is 0 if the call does not set it.
UINT16 bta_avk_vendor_codec_id(const UINT8 *p_codec_info) {
  UINT8 media_type = 0, value[AVDT_CODEC_SIZE], value_len = 0;
  UINT32 company = 0;
  UINT16 codec_id = 0;
  VDP_GetVsInfo(p_codec_info, AVDT_CODEC_SIZE, &media_type, &company, &codec_id, value,
                sizeof(value), &value_len);
  return codec_id;
}

/* ---- module-level handlers ---- */

static void bta_avk_api_enable(tBTA_AVK_DATA *p_data) {
  /* An enable may come while a disable still waits for connections to close (the server lets
   * a client enable again at once): the last enable's registrations end now (end points,
   * record, blocks, each reported before the new enable), and the timers leave the timer list
   * before the control block is cleared. */
  for (int hndl = 0; bta_avk_cb.is_enabled && hndl < BTA_AVK_NUM_CONN; hndl++) {
    // is_enabled is tested again on each pass. If a disable was pending, bta_avk_dereg_comp
    // completes it with the last registration, which reports BTA_AVK_DISABLE_EVT, clears
    // is_enabled and ends the loop.
    tBTA_AVK_SCB *p_scb = bta_avk_cb.ccb[hndl].p_scb;
    if (p_scb == NULL)
      continue;
    // The end points are removed first, because bta_avk_dereg_comp frees the stream block that
    // lists them.
    bta_avk_remove_seps(p_scb);
    bta_avk_dereg_comp((tBTA_AVK_HNDL)hndl);
  }
  // Must precede the memset below, which would lose the only pointer to this buffer held in the
  // control block.
  utl_freebuf((void **)&bta_avk_cb.p_disc_db);
  for (tBTA_AVK_CCB &ccb : bta_avk_cb.ccb)
    bta_sys_stop_timer(&ccb.close_guard);
  bta_avk_stop_app_timers();
  memset(&bta_avk_cb, 0, sizeof(bta_avk_cb));
  // Events kept for the previous enable are discarded; their handles would otherwise be read
  // against the new registrations.
  bta_ar_kept_clear(&bta_avk_kept);
  // The memset zeroed the handles as well. A handle is the block's index in ccb, and the
  // deregistration handlers rely on that when they index the array with it.
  for (int i = 0; i < BTA_AVK_NUM_CONN; i++)
    bta_avk_cb.ccb[i].ccb_handle = (tBTA_AVK_HNDL)i;
  bta_avk_cb.is_enabled = TRUE;
  bta_avk_cb.features = p_data->api_enable.features;
  bta_avk_cb.sec_mask = p_data->api_enable.sec_mask;
  bta_avk_cb.p_cback = p_data->api_enable.p_cback;
  // NULL here selects bta_avk_a2dp_action in bta_avk_csm_execute.
  bta_avk_cb.p_act_tbl = p_bta_avk_cfg->p_audio_act_tbl;
  bta_avk_report(BTA_AVK_ENABLE_EVT, NULL);
}

static void bta_avk_api_deregister(tBTA_AVK_DATA *p_data);

static BOOLEAN bta_avk_any_registered(void) {
  for (const tBTA_AVK_CCB &ccb : bta_avk_cb.ccb)
    if (ccb.p_scb != NULL)
      return TRUE;
  return FALSE;
}

// Completes a disable, either at once when nothing is registered or from bta_avk_dereg_comp when
// the last registration has gone. The flags are brought up to date before the report, so a client
// that acts from within its callback finds the module already disabled.
static void bta_avk_disable_done(void) {
  bta_avk_cb.features = 0;
  bta_avk_cb.flags &= (UINT8)~BTA_AVK_FLAG_DISABLING;
  bta_avk_cb.is_enabled = FALSE;
  bta_avk_report(BTA_AVK_DISABLE_EVT, NULL);
}

/* A disable takes every registration with it (its end points, the record, its block), each
 * reporting its deregistration, and is reported once the last is gone: a registration left
 * behind would stay for good, since its owner is forgotten, and the next enable would add a
 * second record. */
static void bta_avk_api_disable(tBTA_AVK_DATA *p_data) {
  if (!bta_avk_cb.is_enabled)
    return;
  // Has to be set before the first deregistration below: bta_avk_dereg_comp reads it to decide
  // whether the last registration to go also completes the disable.
  bta_avk_cb.flags |= BTA_AVK_FLAG_DISABLING;
  utl_freebuf((void **)&bta_avk_cb.p_disc_db);
  if (!bta_avk_any_registered()) {
    bta_avk_disable_done();
    return;
  }
  // Each registration goes through the same handler as a client's own request. Those with
  // connections to close finish later, through the state machine, so the disable may still be
  // pending when this returns.
  for (int hndl = 0; hndl < BTA_AVK_NUM_CONN; hndl++) {
    tBTA_AVK_SCB *p_scb = bta_avk_cb.ccb[hndl].p_scb;
    // One that is already deregistering has its close under way and will reach bta_avk_dereg_comp
    // by itself.
    if (p_scb == NULL || p_scb->deregistring)
      continue;
    // The message lives on the stack and is handled within the call, so nothing is posted or
    // freed. It is zeroed because the state machine passes it on to the actions.
    tBTA_AVK_DATA dereg;
    memset(&dereg, 0, sizeof(dereg));
    dereg.hdr.event = BTA_AVK_API_DEREGISTER_EVT;
    dereg.hdr.layer_specific = (UINT16)hndl;
    bta_avk_api_deregister(&dereg);
  }
}

/* A close guard that runs out closes its own connection at once, on the module's task: a
 * message would wait behind the connection's end, and the block could by then serve another
 * peer. */
static void bta_avk_close_guard_cback(void *p) {
  // The timer entry that ran out is p, and its owner is found by comparing addresses with each
  // block's guard.
  for (tBTA_AVK_CCB &ccb : bta_avk_cb.ccb) {
    if ((void *)&ccb.close_guard != p)
      continue;
    // The peer has already released the block, so there is nothing left to close.
    if (!ccb.in_use)
      return;
    // Only a bare header backs the event data here. Actions listed for BTA_AVK_API_CLOSE_SIG_EVT
    // must therefore not read past hdr.
    BT_HDR hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.event = BTA_AVK_API_CLOSE_SIG_EVT;
    hdr.layer_specific = ccb.ccb_handle;
    bta_avk_csm_execute(&ccb, BTA_AVK_API_CLOSE_SIG_EVT, (tBTA_AVK_DATA *)&hdr);
    return;
  }
}

// Arms the guard that closes a connection after BTA_AVK_CLOSE_GUARD_MS. A guard already running is
// stopped first, so calling this again gives the full period anew.
void bta_avk_start_close_guard(tBTA_AVK_CCB *p_ccb) {
  bta_sys_stop_timer(&p_ccb->close_guard);
  p_ccb->close_guard.p_cback = bta_avk_close_guard_cback;
  p_ccb->close_guard.param = p_ccb->ccb_handle;
  bta_sys_start_timer(&p_ccb->close_guard, BTA_AVK_TIMER_CLOSE, BTA_AVK_CLOSE_GUARD_MS);
}

void bta_avk_stop_close_guard(tBTA_AVK_CCB *p_ccb) {
  bta_sys_stop_timer(&p_ccb->close_guard);
}

// Called when the service record goes and before an enable clears the control block. A timer entry
// still linked in the timer list while its memory is zeroed would corrupt that list.
void bta_avk_stop_app_timers(void) {
  for (TIMER_LIST_ENT &t : bta_avk_cb.app_timer)
    bta_sys_stop_timer(&t);
}

/* The application timer's expiry is reported. */
static void bta_avk_timer_cback(void *p) {
  TIMER_LIST_ENT *p_tle = (TIMER_LIST_ENT *)p;
  // param holds the client's app_data, stored by bta_avk_api_app_timer; the report hands it back
  // so that the client can tell its timers apart.
  if (p_tle->event == BTA_AVK_TIMER_APP) {
    tBTA_AVK avk;
    memset(&avk, 0, sizeof(avk));
    avk.app_timer.app_data = (UINT32)p_tle->param;
    bta_avk_report(BTA_AVK_APP_TIMER_EVT, &avk);
  }
}

// A registration needs a stream block, held in a free p_scb slot, and a connection block without
// an owner. The two are searched separately, so the slot number and the handle may differ; the
// client gets the connection block's handle. The AVDTP and device class setup follows, and then
// the configured hook creates the end points.
static void bta_avk_api_register(tBTA_AVK_DATA *p_data) {
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  avk.reg.app_id = p_data->api_reg.app_id;
  tBTA_AVK_SCB *p_scb = NULL;
  int slot = 0;
  for (; slot < BTA_AVK_NUM_STRS; slot++) {
    if (bta_avk_cb.p_scb[slot] != NULL)
      continue;
    // The buffer is never smaller than the structure, whatever BTA_AVK_SCB_BUF_SIZE says. If no
    // buffer is to be had, the loop tries again at the next free slot and finally leaves p_scb
    // NULL.
    p_scb = (tBTA_AVK_SCB *)GKI_getbuf(
        BTA_AVK_SCB_BUF_SIZE > sizeof(tBTA_AVK_SCB) ? BTA_AVK_SCB_BUF_SIZE : sizeof(tBTA_AVK_SCB));
    if (p_scb != NULL)
      break;
  }
  tBTA_AVK_CCB *p_ccb = NULL;
  for (int i = 0; p_scb != NULL && i < BTA_AVK_NUM_CONN; i++) {
    if (bta_avk_cb.ccb[i].p_scb == NULL) {
      p_ccb = &bta_avk_cb.ccb[i];
      break;
    }
  }
  // Both blocks are needed. The stream block has not been entered in any table at this point, so
  // giving it back leaves no reference behind.
  if (p_scb == NULL || p_ccb == NULL) {
    if (p_scb != NULL)
      GKI_freebuf(p_scb);
    APPL_TRACE_ERROR("failed to alloc SCB");
    avk.reg.status = BTA_AVK_FAIL_RESOURCES;
    bta_avk_report(BTA_AVK_REGISTER_EVT, &avk);
    return;
  }
  memset(p_scb, 0, sizeof(tBTA_AVK_SCB));
  p_scb->app_id = p_data->api_reg.app_id;
  for (TIMER_LIST_ENT &t : bta_avk_cb.app_timer)
    t.p_cback = bta_avk_timer_cback;
  // From here the stream block is reachable both by slot and through its connection block;
  // bta_avk_dereg_comp has to clear both references before freeing it.
  bta_avk_cb.p_scb[slot] = p_scb;
  p_ccb->p_scb = p_scb;
  p_ccb->ccb_handle = (tBTA_AVK_HNDL)(p_ccb - bta_avk_cb.ccb);
  p_ccb->p_dt_cback = bta_avk_audio_ctrl_cback;
  avk.reg.ccb_handle = p_ccb->ccb_handle;

  // Signalling-level events come back through bta_avk_conn_cback. A stream's own events arrive
  // through the control callback placed in its tAVDT_CS.
  tAVDT_REG reg;
  memset(&reg, 0, sizeof(reg));
  reg.ctrl_mtu = p_bta_avk_cfg->sig_mtu;
  reg.ret_tout = 4;
  reg.sig_tout = 4;
  reg.idle_tout = 10;
  reg.sec_mask = bta_avk_cb.sec_mask;
  bta_ar_reg_avdt(&reg, bta_avk_conn_cback, BTA_ID_AVK);

  tBTA_UTL_COD cod;
  memset(&cod, 0, sizeof(cod));
  // bta_avk_dereg_comp clears the same bit, so the two values must be changed together.
  cod.service = 0x400; /* rendering */
  utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);

  tAVDT_CS cs;
  memset(&cs, 0, sizeof(cs));
  cs.cfg.num_codec = 1;
  cs.tsep = AVDT_TSEP_SNK;
  // Without BTA_AVK_FEAT_PROTECT the security command is declared unsupported; with the feature
  // the mask is empty.
  cs.nsc_mask = (bta_avk_cb.features & BTA_AVK_FEAT_PROTECT) ? 0 : AVDT_NSC_SECURITY;
  p_scb->recfg_sup = TRUE;
  p_scb->suspend_sup = TRUE;

  if (p_bta_avk_cfg->p_audio_reg == NULL) {
    APPL_TRACE_ERROR("No registration function");
    avk.reg.status = BTA_AVK_FAIL;
  } else {
    // An empty service name is passed on as NULL.
    char *p_name = p_data->api_reg.p_service_name[0] != 0 ? p_data->api_reg.p_service_name : NULL;
    p_bta_avk_cfg->p_audio_reg(p_ccb->ccb_handle, &cs, p_name, p_scb);
    avk.reg.status = BTA_AVK_SUCCESS;
  }
  bta_avk_report(BTA_AVK_REGISTER_EVT, &avk);
}

/* The report channel's reports are only traced. */
static void bta_avk_report_cback(UINT8 handle, AVDT_REPORT_TYPE type, tAVDT_REPORT_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_avk_report_cback handle:%d type:%d", handle, type);
}

// Creates the audio end points of one registration. The settings common to all are written to p_cs
// once; then the call-out's init fills in the codec for index 0, 1 and so on, with one AVDTP
// stream made for each, until it has no more or BTA_AVK_MAX_SEPS is reached. The module's service
// record follows.
void bta_avk_reg_a2dp(tBTA_AVK_HNDL hndl, tAVDT_CS *p_cs, char *p_service_name,
                      tBTA_AVK_SCB *p_scb) {
  const tBTA_AVK_CFG *p_cfg = p_bta_avk_cfg;
  // The loop below already calls init through this pointer.
  p_scb->p_cos = &bta_avk_a2d_cos;
  p_scb->media_type = AVDT_MEDIA_AUDIO;
  p_cs->media_type = AVDT_MEDIA_AUDIO;
  p_cs->mtu = p_cfg->audio_mtu;
  p_cs->flush_to = p_cfg->audio_flush_to;
  p_cs->p_ctrl_cback = bta_avk_audio_ctrl_cback;
  p_cs->p_data_cback = bta_avk_data_cback;
  p_cs->cfg.psc_mask = AVDT_PSC_TRANS;
  // Each optional service is advertised only when the client enabled the matching feature; the
  // transport service set above is unconditional.
  if (bta_avk_cb.features & BTA_AVK_FEAT_DELAY_RPT)
    p_cs->cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
  if (bta_avk_cb.features & BTA_AVK_FEAT_PROTECT) {
    p_cs->cfg.psc_mask |= AVDT_PSC_PROTECT;
    p_cs->cfg.num_protect = 1;
  }
  if (bta_avk_cb.features & BTA_AVK_FEAT_REPORT) {
    p_cs->cfg.psc_mask |= AVDT_PSC_REPORT;
    p_cs->cfg.mux_tsid_report = 2;
    p_cs->p_report_cback = bta_avk_report_cback;
  }
  // Taken before the loop, so the stream's copy holds the common capabilities but no codec yet.
  // Inside the loop p_cs->cfg is overwritten for each end point.
  p_scb->cfg = p_cs->cfg;

  for (UINT8 index = 0; index < BTA_AVK_MAX_SEPS; index++) {
    tBTA_AVK_CODEC codec_type = 0;
    if (!p_scb->p_cos->init(hndl, &codec_type, p_cs->cfg.codec_info, &p_cs->cfg.num_protect,
                            p_cs->cfg.protect_info, index))
      break;
    /* Only an end point that advertises content protection carries the entry. */
    if (!(bta_avk_cb.features & BTA_AVK_FEAT_PROTECT))
      p_cs->cfg.num_protect = 0;
    UINT8 avdt_handle = 0;
    // A failure ends the loop, but the end points made in earlier passes stay registered.
    if (AVDT_CreateStream(&avdt_handle, p_cs) != AVDT_SUCCESS)
      break;
    tBTA_AVK_SEP *p_sep = &p_scb->seps[index];
    // Both handles start out equal. avdt_scb_hdl keeps the one AVDTP gave at creation, while
    // av_handle is later replaced by bta_avk_config_seps when a configuration comes in.
    p_sep->avdt_scb_hdl = avdt_handle;
    p_sep->av_handle = avdt_handle;
    p_sep->codec_type = codec_type;
    // For other codecs codec_id stays 0, from the memset of the stream block.
    if (codec_type == BTA_AVK_CODEC_VEND)
      p_sep->codec_id = bta_avk_vendor_codec_id(p_cs->cfg.codec_info);
  }

  // The module has one service record: the first registration creates it, and later ones find the
  // handle set and skip this. The record thus carries the name given by that first registration.
  if (bta_avk_cb.sdp_a2d_handle == 0) {
    bta_avk_cb.sdp_a2d_handle = SDP_CreateRecord();
    A2D_AddRecord(UUID_SERVCLASS_AUDIO_SINK, p_service_name, NULL, A2D_SUPF_HEADPHONE,
                  bta_avk_cb.sdp_a2d_handle);
    bta_sys_add_uuid(UUID_SERVCLASS_AUDIO_SINK);
  }
}

// Marks the registration and sends a close through the state machine instead of freeing directly.
// In INIT the row runs BTA_AVK_CLEANUP at once; in OPEN it starts a close and moves to CLOSING,
// and the cleanup follows with the disconnect event.
static void bta_avk_api_deregister(tBTA_AVK_DATA *p_data) {
  tBTA_AVK_HNDL hndl = (tBTA_AVK_HNDL)p_data->hdr.layer_specific;
  tBTA_AVK_CCB *p_ccb = hndl < BTA_AVK_NUM_CONN ? &bta_avk_cb.ccb[hndl] : NULL;
  // With no registration behind the handle bta_avk_dereg_comp returns early, so no deregistration
  // is reported.
  if (p_ccb == NULL || p_ccb->p_scb == NULL) {
    bta_avk_dereg_comp(hndl);
    return;
  }
  // Set before the event goes in, since the actions may run within the call; bta_avk_api_disable
  // also reads it, so as not to close the same registration twice.
  p_ccb->p_scb->deregistring = TRUE;
  bta_avk_csm_execute(p_ccb, BTA_AVK_API_CLOSE_SIG_EVT, p_data);
}

void bta_avk_dereg_comp(tBTA_AVK_HNDL hndl) {
  tBTA_AVK_CCB *p_ccb = hndl < BTA_AVK_NUM_CONN ? &bta_avk_cb.ccb[hndl] : NULL;
  tBTA_AVK_SCB *p_scb = p_ccb != NULL ? p_ccb->p_scb : NULL;
  if (p_scb == NULL)
    return;
  // What was set up along with the record is undone with it: the UUID, the application timers, the
  // AVDTP registration and the device class bit. Zeroing the handle keeps this from running twice
  // and lets the next registration create a new record.
  if (bta_avk_cb.sdp_a2d_handle != 0) {
    SDP_DeleteRecord(bta_avk_cb.sdp_a2d_handle);
    bta_avk_cb.sdp_a2d_handle = 0;
    bta_sys_remove_uuid(UUID_SERVCLASS_AUDIO_SINK);
    bta_avk_stop_app_timers();
    bta_ar_dereg_avdt(BTA_ID_AVK);
    tBTA_UTL_COD cod;
    memset(&cod, 0, sizeof(cod));
    cod.service = 0x400;
    utl_set_device_class(&cod, BTA_UTL_CLR_COD_SERVICE_CLASS);
  }
  // Filled in while the stream block still exists, because app_id is read from it; it is sent only
  // after the block is gone.
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  avk.reg.app_id = p_scb->app_id;
  avk.reg.status = BTA_AVK_SUCCESS;
  avk.reg.ccb_handle = hndl;
  bta_avk_stop_close_guard(p_ccb);
  // Both references go before the buffer is freed; bta_avk_data_cback, for one, searches these
  // slots for each media packet.
  for (int i = 0; i < BTA_AVK_NUM_STRS; i++)
    if (bta_avk_cb.p_scb[i] == p_scb)
      bta_avk_cb.p_scb[i] = NULL;
  p_ccb->p_scb = NULL;
  // The search and the capability buffer belong to the stream block and have to be released before
  // it.
  bta_sdp_search_release(&p_scb->disc);
  utl_freebuf((void **)&p_scb->p_cap);
  GKI_freebuf(p_scb);
  bta_avk_report(BTA_AVK_DEREGISTER_EVT, &avk);
  // The client therefore sees each BTA_AVK_DEREGISTER_EVT before the BTA_AVK_DISABLE_EVT that
  // concludes the disable.
  if ((bta_avk_cb.flags & BTA_AVK_FLAG_DISABLING) && !bta_avk_any_registered())
    bta_avk_disable_done();
}

static void bta_avk_api_update_seps(tBTA_AVK_DATA *p_data) {
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  // The report repeats the requested availability together with AVDTP's result, so a failure
  // reaches the client as status.
  avk.update_seps.available = p_data->api_update_seps.available;
  avk.update_seps.status = AVDT_UpdateStream(AVDT_TSEP_SNK, p_data->api_update_seps.available);
  bta_avk_report(BTA_AVK_UPDATE_SEPS_EVT, &avk);
}

static void bta_avk_sig_chg(tBTA_AVK_DATA *p_data) {
  tBTA_AVK_STR_MSG *p_msg = &p_data->str_msg;
  // layer_specific holds the AVDTP event here, put there by bta_avk_conn_cback, and not a
  // connection handle.
  if (p_msg->hdr.layer_specific == AVDT_CONNECT_IND_EVT) {
    // Only a channel the peer opened is taken up here; any other connect indication is ignored.
    if (p_msg->acceptor != 1)
      return;
    APPL_TRACE_DEBUG("Incoming L2CAP acquired, set state as sig open");
    // The peer may already hold a block, for instance when both sides connect at once. Its
    // SIG_OPENING state has a row for the connect event too, so the block is reused and not
    // doubled.
    tBTA_AVK_CCB *p_ccb = bta_avk_get_ccb_by_bd_addr(p_msg->bd_addr);
    if (p_ccb == NULL)
      p_ccb = bta_avk_alloc_ccb(p_msg->bd_addr);
    if (p_ccb == NULL)
      return;
    bta_avk_csm_execute(p_ccb, BTA_AVK_AVDT_CONNECT_EVT, p_data);
  } else if (p_msg->hdr.layer_specific == AVDT_DISCONNECT_IND_EVT) {
    tBTA_AVK_CCB *p_ccb = bta_avk_get_ccb_by_bd_addr(p_msg->bd_addr);
    if (p_ccb == NULL) {
      APPL_TRACE_ERROR("bta_avk_get_ccb_by_bd_addr cannot find ccb");
      return;
    }
    // In INIT there is no row for this event, so a disconnect for a connection already cleaned up
    // does nothing.
    bta_avk_csm_execute(p_ccb, BTA_AVK_AVDT_DISCONNECT_EVT, p_data);
  }
}

// Empty, but it has to hold its place in bta_avk_nsm_act, which is indexed by event.
static void bta_avk_rpt_conn(tBTA_AVK_DATA *p_data) {}

/* A start restarts the timer running for the same app data, else takes a free one (the first
 * when all run). */
static void bta_avk_api_app_timer(tBTA_AVK_DATA *p_data) {
  uintptr_t data = p_data->app_timer.app_data;
  TIMER_LIST_ENT *p_tle = NULL;
  // With app data 7 already running, a new start for 7 finds that entry and restarts it. A start
  // for 8 passes this loop without a match and takes the first idle entry in the next one.
  for (TIMER_LIST_ENT &t : bta_avk_cb.app_timer)
    if (t.in_use && t.param == data)
      p_tle = &t;
  for (TIMER_LIST_ENT &t : bta_avk_cb.app_timer)
    if (p_tle == NULL && !t.in_use)
      p_tle = &t;
  // All entries are busy with other app data: the first is taken over, and its earlier owner gets
  // no expiry report.
  if (p_tle == NULL)
    p_tle = &bta_avk_cb.app_timer[0];
  // The entry may be running, so it is taken off the timer list before its fields change.
  bta_sys_stop_timer(p_tle);
  p_tle->p_cback = bta_avk_timer_cback;
  p_tle->param = data;
  bta_sys_start_timer(p_tle, BTA_AVK_TIMER_APP, (INT32)p_data->app_timer.timeout);
}

typedef void (*tBTA_AVK_NSM_ACT)(tBTA_AVK_DATA *p_data);
// Indexed by the event minus BTA_AVK_FIRST_NSM_EVT. The order must follow the event codes, and
// BTA_AVK_LAST_EVT must match the last entry, as that is the only upper bound checked.
static const tBTA_AVK_NSM_ACT bta_avk_nsm_act[] = {
    bta_avk_api_enable,      bta_avk_api_disable, bta_avk_api_register, bta_avk_api_deregister,
    bta_avk_api_update_seps, bta_avk_sig_chg,     bta_avk_rpt_conn,     bta_avk_api_app_timer};

static void bta_avk_config_seps(tBTA_AVK_SCB *p_scb, UINT8 handle, UINT8 codec_type);

// Sorts the module's messages three ways: module-level events go to bta_avk_nsm_act, an open takes
// a new connection block, and the rest go to the state machine of the block named by
// layer_specific. It returns TRUE in each case, also for events it drops.
BOOLEAN bta_avk_hdl_event(BT_HDR *p_msg) {
  UINT16 event = p_msg->event;
  tBTA_AVK_DATA *p_data = (tBTA_AVK_DATA *)p_msg;
  if (event < BTA_AVK_FIRST_SM_EVT || event > BTA_AVK_LAST_EVT)
    return TRUE;
  if (event >= BTA_AVK_FIRST_NSM_EVT) {
    bta_avk_nsm_act[event - BTA_AVK_FIRST_NSM_EVT](p_data);
  } else if (event == BTA_AVK_API_OPEN_SIG_EVT) {
    // An open names a peer and no handle yet, so the block is bound here. Out of blocks, the
    // request ends with the allocator's trace.
    tBTA_AVK_CCB *p_ccb = bta_avk_alloc_ccb(p_data->api_open.bd_addr);
    if (p_ccb != NULL)
      bta_avk_csm_execute(p_ccb, event, p_data);
  } else {
    if (p_msg->layer_specific == BTA_AVK_CCB_BY_ADDR) {
      /* A stream's report kept behind signalling changes: the peer's connection now. */
      tBTA_AVK_CCB *p_by_addr = bta_avk_get_ccb_by_bd_addr(p_data->str_msg.bd_addr);
      // The signalling changes handed on ahead of this report may have freed the connection, and
      // then the report has no receiver.
      if (p_by_addr == NULL || p_by_addr->p_scb == NULL)
        return TRUE;
      // When the event was posted no connection was known, so the end point is matched only now.
      // p_cfg serves merely as a sign that a configuration came with it; the codec type is read
      // from the copy in cfg.
      if (event == BTA_AVK_STR_CONFIG_IND_EVT && p_data->str_msg.msg.config_ind.p_cfg != NULL)
        bta_avk_config_seps(p_by_addr->p_scb, p_data->str_msg.handle,
                            p_data->str_msg.cfg.codec_info[2]);
      // From here the message looks like one posted with a handle, and the common lookup below
      // applies.
      p_msg->layer_specific = p_by_addr->ccb_handle;
    }
    tBTA_AVK_CCB *p_ccb = bta_avk_get_ccb_by_ccb_handle(p_msg->layer_specific);
    if (p_ccb == NULL)
      return TRUE;
    /* A report's security data follows its record, posted or kept. */
    if (event == BTA_AVK_STR_SECURITY_IND_EVT || event == BTA_AVK_STR_SECURITY_CFM_EVT)
      p_data->str_msg.msg.security_ind.p_data =
          p_data->str_msg.msg.security_ind.len != 0 ? (UINT8 *)(&p_data->str_msg + 1) : NULL;
    /* The end of a search the connection no longer waits for is dropped. */
    if ((event == BTA_AVK_SDP_DISC_OK_EVT || event == BTA_AVK_SDP_DISC_FAIL_EVT) &&
        !bta_avk_sdp_res_is_current(p_ccb, &p_data->sdp_res))
      return TRUE;
    bta_avk_csm_execute(p_ccb, event, p_data);
  }
  return TRUE;
}

/* ---- AVDTP callbacks ---- */

/* A request of the peer (ctx: its address) kept for its connection. */
static BOOLEAN bta_avk_kept_request_from(const BT_HDR *p_msg, const void *p_ctx) {
  const tBTA_AVK_STR_MSG *p_str = (const tBTA_AVK_STR_MSG *)p_msg;
  return (p_msg->event == BTA_AVK_STR_CONFIG_IND_EVT ||
          p_msg->event == BTA_AVK_STR_RECONFIG_IND_EVT ||
          p_msg->event == BTA_AVK_STR_SECURITY_IND_EVT) &&
         memcmp(p_str->bd_addr, p_ctx, BD_ADDR_LEN) == 0;
}

void bta_avk_conn_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  // Other AVDTP events reach the module through the stream's control callback instead.
  if (event != AVDT_CONNECT_IND_EVT && event != AVDT_DISCONNECT_IND_EVT)
    return;
  /* The peer's signalling channel came anew or went: what it asked and was kept is owed no
   * answer. */
  if (bd_addr != NULL)
    bta_sys_kept_forget(&bta_avk_kept, bta_avk_kept_request_from, bd_addr);
  tBTA_AVK_STR_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_AVK_SIG_CHG_EVT;
  // The AVDTP event travels in layer_specific and the message itself is always
  // BTA_AVK_SIG_CHG_EVT; bta_avk_sig_chg tells connect from disconnect by it.
  msg.hdr.layer_specific = event;
  // err_param tells who opened the channel: 1 means the peer did. Without control data 0 is
  // stored, and a connect is then not taken as incoming.
  msg.acceptor = (p_data != NULL) ? p_data->hdr.err_param : 0;
  msg.handle = handle;
  if (bd_addr != NULL)
    bdcpy(msg.bd_addr, bd_addr);
  bta_ar_post_evt(&bta_avk_kept, &msg.hdr, sizeof(msg), bta_ar_kept_key_peer(msg.bd_addr),
                  bta_ar_ind_kind(event));
}

/* AVDTP events to state-machine events, without and with an error. */
static const UINT16 bta_avk_stream_evt_ok[] = {BTA_AVK_STR_DISC_OK_EVT,
                                               BTA_AVK_STR_GETCAP_OK_EVT,
                                               BTA_AVK_STR_OPEN_OK_EVT,
                                               BTA_AVK_STR_OPEN_OK_EVT,
                                               BTA_AVK_STR_CONFIG_IND_EVT,
                                               BTA_AVK_STR_START_OK_EVT,
                                               BTA_AVK_STR_START_OK_EVT,
                                               BTA_AVK_STR_SUSPEND_CFM_EVT,
                                               BTA_AVK_STR_SUSPEND_CFM_EVT,
                                               BTA_AVK_STR_CLOSE_OK_EVT,
                                               BTA_AVK_STR_CLOSE_OK_EVT,
                                               BTA_AVK_STR_RECONFIG_CFM_EVT,
                                               BTA_AVK_STR_RECONFIG_IND_EVT,
                                               BTA_AVK_STR_SECURITY_CFM_EVT,
                                               BTA_AVK_STR_SECURITY_IND_EVT,
                                               0,
                                               BTA_AVK_AVDT_CONNECT_EVT,
                                               BTA_AVK_AVDT_DISCONNECT_EVT,
                                               BTA_AVK_AVDT_RPT_CONN_EVT,
                                               BTA_AVK_AVDT_RPT_CONN_EVT,
                                               0,
                                               BTA_AVK_AVDT_DELAY_RPT_EVT};
// Same index as the table above, so both need the same length; bta_avk_audio_ctrl_cback checks the
// event against the first only. Just four entries differ: discovery, capabilities, the first open
// entry and the first start entry. For the others the error stays readable in the copied err_code.
static const UINT16 bta_avk_stream_evt_fail[] = {BTA_AVK_STR_DISC_FAIL_EVT,
                                                 BTA_AVK_STR_GETCAP_FAIL_EVT,
                                                 BTA_AVK_STR_OPEN_FAIL_EVT,
                                                 BTA_AVK_STR_OPEN_OK_EVT,
                                                 BTA_AVK_STR_CONFIG_IND_EVT,
                                                 BTA_AVK_STR_START_FAIL_EVT,
                                                 BTA_AVK_STR_START_OK_EVT,
                                                 BTA_AVK_STR_SUSPEND_CFM_EVT,
                                                 BTA_AVK_STR_SUSPEND_CFM_EVT,
                                                 BTA_AVK_STR_CLOSE_OK_EVT,
                                                 BTA_AVK_STR_CLOSE_OK_EVT,
                                                 BTA_AVK_STR_RECONFIG_CFM_EVT,
                                                 BTA_AVK_STR_RECONFIG_IND_EVT,
                                                 BTA_AVK_STR_SECURITY_CFM_EVT,
                                                 BTA_AVK_STR_SECURITY_IND_EVT,
                                                 0,
                                                 BTA_AVK_AVDT_CONNECT_EVT,
                                                 BTA_AVK_AVDT_DISCONNECT_EVT,
                                                 BTA_AVK_AVDT_RPT_CONN_EVT,
                                                 BTA_AVK_AVDT_RPT_CONN_EVT,
                                                 0,
                                                 BTA_AVK_AVDT_DELAY_RPT_EVT};

/* The security data follows the record (the whole fits a kept message). */
static_assert(sizeof(tBTA_AVK_STR_MSG) + BTA_AVK_MAX_SECURITY_LEN <= sizeof(tBTA_AR_KEPT_REC),
              "a stream's report with its security data is kept whole");

/* The stream's end point of the configured codec is the one AVDTP reported it on. */
static void bta_avk_config_seps(tBTA_AVK_SCB *p_scb, UINT8 handle, UINT8 codec_type) {
  // Each end point of that codec type gets the handle, and with no match nothing changes.
  // avdt_scb_hdl is not touched.
  for (int i = 0; i < BTA_AVK_MAX_SEPS; i++)
    if (p_scb->seps[i].codec_type == codec_type)
      p_scb->seps[i].av_handle = handle;
}

/* Posts AVDTP's event to the connection's stream, or keeps it in order behind those kept.
 * p_ccb NULL: the peer's connection is found by its address as the report is handed on
 * (BTA_AVK_CCB_BY_ADDR), once the signalling changes kept ahead of it have taken or freed it. */
static void bta_avk_post_stream_evt(tBTA_AVK_CCB *p_ccb, UINT8 handle, BD_ADDR bd_addr, UINT8 event,
                                    tAVDT_CTRL *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb != NULL ? p_ccb->p_scb : NULL;
  /* An event that ends what a kept request of the peer was for forgets it. */
  if (bta_ar_ind_ends(event))
    bta_sys_kept_forget(&bta_avk_kept, bta_avk_kept_request_from, bd_addr);
  // A missing p_data counts as success. The caller has already checked event against the table's
  // size.
  UINT16 sm_evt = (p_data != NULL && p_data->hdr.err_code != 0) ? bta_avk_stream_evt_fail[event]
                                                                : bta_avk_stream_evt_ok[event];
  // Zero marks AVDTP events that have no counterpart in the state machine.
  if (sm_evt == 0)
    return;
  // A known connection is keyed by its handle, otherwise the key comes from the peer's address, as
  // it does for the signalling changes in bta_avk_conn_cback.
  UINT16 key =
      p_ccb != NULL ? BTA_AR_KEPT_KEY_STREAM(p_ccb->ccb_handle) : bta_ar_kept_key_peer(bd_addr);
  UINT8 kind = bta_ar_ind_kind(event);
  if (p_scb != NULL && event == AVDT_CONFIG_IND_EVT && p_data != NULL &&
      p_data->config_ind.p_cfg != NULL) {
    /* The connection takes the configured end point as the configuration is reported: the
     * configuration is then kept where the full list never gives it up, so it always follows. */
    bta_avk_config_seps(p_scb, handle, p_data->config_ind.p_cfg->codec_info[2]);
    key = BTA_AR_KEPT_KEY_ACTED(p_ccb->ccb_handle);
    kind = BTU_PEND_OPEN;
  }
  UINT16 sec_len = 0;
  // A failed confirmation carries no security data to copy, so its length stays 0.
  if (p_data != NULL && (event == AVDT_SECURITY_IND_EVT ||
                         (event == AVDT_SECURITY_CFM_EVT && p_data->hdr.err_code == 0))) {
    sec_len = p_data->security_ind.len;
    // Longer data is cut to the limit, which the static_assert above relies on for the record and
    // its data to fit one kept record.
    if (sec_len > BTA_AVK_MAX_SECURITY_LEN)
      sec_len = BTA_AVK_MAX_SECURITY_LEN;
    if (p_data->security_ind.p_data == NULL)
      sec_len = 0;
  }
  // A whole kept record is used as the buffer so that the security data has room behind the
  // message. Only the message part is zeroed.
  tBTA_AR_KEPT_REC rec;
  tBTA_AVK_STR_MSG *p_msg = (tBTA_AVK_STR_MSG *)&rec;
  memset(p_msg, 0, sizeof(tBTA_AVK_STR_MSG));
  p_msg->hdr.event = sm_evt;
  p_msg->hdr.layer_specific = p_ccb != NULL ? p_ccb->ccb_handle : BTA_AVK_CCB_BY_ADDR;
  p_msg->handle = handle;
  bdcpy(p_msg->bd_addr, bd_addr);
  if (p_data != NULL) {
    p_msg->msg = *p_data;
    // The copied control data holds only a pointer to the configuration; the contents go into cfg
    // so that the message carries them itself when handled later.
    if ((event == AVDT_CONFIG_IND_EVT || event == AVDT_RECONFIG_IND_EVT) &&
        p_data->config_ind.p_cfg != NULL)
      p_msg->cfg = *p_data->config_ind.p_cfg;
    // The peer's suspend and the answer to a local one both become BTA_AVK_STR_SUSPEND_CFM_EVT. An
    // indication has no result, so err_code is cleared to keep it from being read as a failed
    // suspend.
    if (event == AVDT_SUSPEND_IND_EVT)
      p_msg->msg.hdr.err_code = 0;
    if (event == AVDT_SECURITY_IND_EVT || event == AVDT_SECURITY_CFM_EVT) {
      /* The handler finds the data behind the record, wherever the record lies. */
      p_msg->msg.security_ind.p_data = NULL;
      // Placed directly behind the structure, where bta_avk_hdl_event looks for it. The posted
      // length below has to include these bytes.
      if (sec_len > 0)
        memcpy(p_msg + 1, p_data->security_ind.p_data, sec_len);
      p_msg->msg.security_ind.len = sec_len;
    }
  }
  bta_ar_post_evt(&bta_avk_kept, &p_msg->hdr, (UINT16)(sizeof(tBTA_AVK_STR_MSG) + sec_len), key,
                  kind);
}

void bta_avk_audio_ctrl_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  // The event indexes the two translation tables, so anything beyond them is dropped first.
  if (event >= sizeof(bta_avk_stream_evt_ok) / sizeof(bta_avk_stream_evt_ok[0]))
    return;
  static const BD_ADDR zero = {0};
  if (bd_addr == NULL || bdcmp(bd_addr, (UINT8 *)zero) == 0) {
    APPL_TRACE_ERROR("bta_avk_proc_stream_evt, no peer address");
    return;
  }
  /* While the module's list keeps earlier events (a signalling change of this peer among them,
   * maybe), the peer's connection is the one it holds when the report is handed on. */
  if (bta_sys_kept_waiting(&bta_avk_kept)) {
    bta_avk_post_stream_evt(NULL, handle, bd_addr, event, p_data);
    // The stream's report is posted before bta_ar is told, in this path as in the direct one
    // below.
    if (event == AVDT_DISCONNECT_IND_EVT && bta_avk_get_ccb_by_bd_addr(bd_addr) != NULL)
      bta_ar_avdt_cback(handle, bd_addr, event, p_data);
    return;
  }
  tBTA_AVK_CCB *p_ccb = bta_avk_get_ccb_by_bd_addr(bd_addr);
  if (p_ccb == NULL) {
    APPL_TRACE_ERROR("bta_avk_proc_stream_evt, no ccb found");
    return;
  }
  if (p_ccb->p_scb == NULL) {
    APPL_TRACE_ERROR("bta_avk_proc_stream_evt, p_scb is NULL");
    return;
  }
  bta_avk_post_stream_evt(p_ccb, handle, bd_addr, event, p_data);
  if (event == AVDT_DISCONNECT_IND_EVT) {
    APPL_TRACE_DEBUG("Notifying bta_ar of signalling channel close(locally initiated).");
    bta_ar_avdt_cback(handle, bd_addr, event, p_data);
  }
}

// Takes ownership of p_pkt: it is freed when no stream or connection is found, and otherwise
// handed on exactly once, to the relay or to the stream's data call-out.
void bta_avk_data_cback(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  tBTA_AVK_SCB *p_scb = NULL;
  for (int i = 0; i < BTA_AVK_NUM_STRS; i++) {
    if (bta_avk_cb.p_scb[i] != NULL && bta_avk_cb.p_scb[i]->avdt_handle == handle) {
      p_scb = bta_avk_cb.p_scb[i];
      break;
    }
  }
  if (p_scb == NULL) {
    APPL_TRACE_ERROR("bta_avk_get_scb_by_avdt_handle cannot find scb");
    APPL_TRACE_ERROR("bta_avk_data_cback, no scb found");
    GKI_freebuf(p_pkt);
    return;
  }
  // The stream block knows its peer only by address, while the data call-out wants the
  // connection's handle.
  tBTA_AVK_CCB *p_ccb = bta_avk_get_ccb_by_bd_addr(p_scb->peer_addr);
  if (p_ccb == NULL) {
    APPL_TRACE_ERROR("ERROR: bta_avk_data_cback avdt_handle = %d", handle);
    GKI_freebuf(p_pkt);
    return;
  }
  // The acquire load makes what a thread wrote before a releasing store of the flag visible here.
  // The call-out is asked only when the flag is set.
  if (__atomic_load_n(&bta_avk_cb.relay_audio, __ATOMIC_ACQUIRE) &&
      bta_avk_co_should_relay_audio()) {
    if (p_scb->codec_type == BTA_AVK_CODEC_SBC) {
      // The relay takes only the buffer, so the time stamp rides in layer_specific, cut to its low
      // 16 bits: 0x00012345 arrives as 0x2345.
      p_pkt->layer_specific = (UINT16)time_stamp;
      bta_avk_co_media_aa_sbc_buf_cb(p_pkt);
      return;
    }
    // An unsupported codec is not lost: the packet falls through to the normal data call-out.
    APPL_TRACE_WARNING("bta_avk_data_cback : AVK/AV Relay unsupported codec %d", p_scb->codec_type);
  }
  p_scb->p_cos->data(p_ccb->ccb_handle, p_scb->peer_addr, p_scb->codec_type, p_pkt, time_stamp,
                     p_pkt->layer_specific, m_pt);
}
