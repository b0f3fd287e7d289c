/* Audio source service: the stream state machine (one copy per registered stream; six states,
 * 37 events, 56 actions), its action tables and the per-slot AVDTP callbacks. */
#include <string.h>

#include "bta/ar/bta_ar_api.h"
#include "bta/av/bta_av_int.h"
#include "include/bt_trace.h"

/* Action indices, in table order. */
enum {
  BTA_AV_DO_DISC,
  BTA_AV_CLEANUP,
  BTA_AV_FREE_SDB,
  BTA_AV_CONFIG_IND,
  BTA_AV_DISCONNECT_REQ,
  BTA_AV_SECURITY_REQ,
  BTA_AV_SECURITY_RSP,
  BTA_AV_SETCONFIG_RSP,
  BTA_AV_CI_CP_SCMS,
  BTA_AV_ST_RC_TIMER,
  BTA_AV_STR_OPENED,
  BTA_AV_SECURITY_IND,
  BTA_AV_SECURITY_CFM,
  BTA_AV_DO_CLOSE,
  BTA_AV_CONNECT_REQ,
  BTA_AV_SDP_FAILED,
  BTA_AV_DISC_RESULTS,
  BTA_AV_DISC_RES_AS_ACP,
  BTA_AV_OPEN_FAILED,
  BTA_AV_GETCAP_RESULTS,
  BTA_AV_SETCONFIG_REJ,
  BTA_AV_DISCOVER_REQ,
  BTA_AV_CONN_FAILED,
  BTA_AV_DO_START,
  BTA_AV_STR_STOPPED,
  BTA_AV_RECONFIG,
  BTA_AV_DATA_PATH,
  BTA_AV_PROC_START,
  BTA_AV_START_OK,
  BTA_AV_START_FAILED,
  BTA_AV_STR_CLOSED,
  BTA_AV_CLR_CONG,
  BTA_AV_SUSPEND_CFM,
  BTA_AV_RCFG_STR_OK,
  BTA_AV_RCFG_FAILED,
  BTA_AV_RCFG_CONNECT,
  BTA_AV_RCFG_DISCNTD,
  BTA_AV_SUSPEND_CONT,
  BTA_AV_RCFG_CFM,
  BTA_AV_RCFG_OPEN,
  BTA_AV_SECURITY_REJ,
  BTA_AV_OPEN_RC,
  BTA_AV_CHK_2ND_START,
  BTA_AV_SAVE_CAPS,
  BTA_AV_GETCAP_REJ,
  BTA_AV_SET_USE_RC,
  BTA_AV_CCO_CLOSE,
  BTA_AV_SWITCH_ROLE,
  BTA_AV_ROLE_RES,
  BTA_AV_RETRY_ROLE_SWITCH,
  BTA_AV_DELAY_CO,
  BTA_AV_OPEN_AT_INC,
  BTA_AV_START_AT_RCFG,
  BTA_AV_DO_DISC_AS_ACP,
  BTA_AV_SDP_RES_AS_ACP,
  BTA_AV_DISC_FAIL_AS_ACP
};
static_assert(BTA_AV_DISC_FAIL_AS_ACP + 1 == BTA_AV_NUM_ACTIONS, "one index per action");

const tBTA_AV_ACT bta_av_a2d_action[BTA_AV_NUM_ACTIONS] = {
    bta_av_do_disc_a2d,    bta_av_cleanup,           bta_av_free_sdb,
    bta_av_config_ind,     bta_av_disconnect_req,    bta_av_security_req,
    bta_av_security_rsp,   bta_av_setconfig_rsp,     bta_av_cp_scms,
    bta_av_st_rc_timer,    bta_av_str_opened,        bta_av_security_ind,
    bta_av_security_cfm,   bta_av_do_close,          bta_av_connect_req,
    bta_av_sdp_failed,     bta_av_disc_results,      bta_av_disc_res_as_acp,
    bta_av_open_failed,    bta_av_getcap_results,    bta_av_setconfig_rej,
    bta_av_discover_req,   bta_av_conn_failed,       bta_av_do_start,
    bta_av_str_stopped,    bta_av_reconfig,          bta_av_data_path,
    bta_av_proc_start,     bta_av_start_ok,          bta_av_start_failed,
    bta_av_str_closed,     bta_av_clr_cong,          bta_av_suspend_cfm,
    bta_av_rcfg_str_ok,    bta_av_rcfg_failed,       bta_av_rcfg_connect,
    bta_av_rcfg_discntd,   bta_av_suspend_cont,      bta_av_rcfg_cfm,
    bta_av_rcfg_open,      bta_av_security_rej,      bta_av_open_rc,
    bta_av_chk_2nd_start,  bta_av_save_caps,         bta_av_getcap_rej,
    bta_av_set_use_rc,     bta_av_cco_close,         bta_av_switch_role,
    bta_av_role_res,       bta_av_retry_role_switch, bta_av_delay_co,
    bta_av_open_at_inc,    bta_av_start_at_rcfg,     bta_av_do_disc_as_acp,
    bta_av_sdp_res_as_acp, bta_av_disc_fail_as_acp};

/* The video stream differs in discovery, opening, data path and a peer's start. */
const tBTA_AV_ACT bta_av_vdp_action[BTA_AV_NUM_ACTIONS] = {
    bta_av_do_disc_vdp,    bta_av_cleanup,           bta_av_free_sdb,
    bta_av_config_ind,     bta_av_disconnect_req,    bta_av_security_req,
    bta_av_security_rsp,   bta_av_setconfig_rsp,     bta_av_cp_scms,
    bta_av_st_rc_timer,    bta_av_vdp_str_opened,    bta_av_security_ind,
    bta_av_security_cfm,   bta_av_do_close,          bta_av_connect_req,
    bta_av_sdp_failed,     bta_av_disc_results,      bta_av_disc_res_as_acp,
    bta_av_open_failed,    bta_av_getcap_results,    bta_av_setconfig_rej,
    bta_av_discover_req,   bta_av_conn_failed,       bta_av_do_start,
    bta_av_str_stopped,    bta_av_reconfig,          bta_av_data_path_vdp,
    bta_av_start_ok,       bta_av_start_ok,          bta_av_start_failed,
    bta_av_str_closed,     bta_av_clr_cong,          bta_av_suspend_cfm,
    bta_av_rcfg_str_ok,    bta_av_rcfg_failed,       bta_av_rcfg_connect,
    bta_av_rcfg_discntd,   bta_av_suspend_cont,      bta_av_rcfg_cfm,
    bta_av_rcfg_open,      bta_av_security_rej,      bta_av_open_rc,
    bta_av_chk_2nd_start,  bta_av_save_caps,         bta_av_getcap_rej,
    bta_av_set_use_rc,     bta_av_cco_close,         bta_av_switch_role,
    bta_av_role_res,       bta_av_retry_role_switch, bta_av_delay_co,
    bta_av_open_at_inc,    bta_av_start_at_rcfg,     bta_av_do_disc_as_acp_vdp,
    bta_av_sdp_res_as_acp, bta_av_disc_fail_as_acp};

/* ---- state tables: {first action, second action, next state} per event ---- */

#define BTA_AV_SACTION_1 0
#define BTA_AV_SACTION_2 1
#define BTA_AV_SNEXT_STATE 2
#define BTA_AV_SNUM_COLS 3

typedef UINT8 tBTA_AV_SST_TBL[BTA_AV_NUM_SSM_EVT][BTA_AV_SNUM_COLS];

/* A row of a state's table; an event not listed leaves the state and does nothing. */
struct tBTA_AV_SROW {
  UINT16 event;
  UINT8 act1, act2, next;
};

#define X BTA_AV_SIGNORE
static constexpr tBTA_AV_SROW bta_av_sst_init_rows[] = {
    {BTA_AV_API_OPEN_EVT, BTA_AV_DO_DISC, X, BTA_AV_OPENING_SST},
    {BTA_AV_API_CLOSE_EVT, BTA_AV_CLEANUP, X, BTA_AV_INIT_SST},
    {BTA_AV_SDP_DISC_OK_EVT, BTA_AV_FREE_SDB, X, BTA_AV_INIT_SST},
    {BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_FREE_SDB, X, BTA_AV_INIT_SST},
    {BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_SETCONFIG_REJ, X, BTA_AV_INIT_SST},
    {BTA_AV_ACP_CONNECT_EVT, X, X, BTA_AV_INCOMING_SST},
};

static constexpr tBTA_AV_SROW bta_av_sst_incoming_rows[] = {
    {BTA_AV_API_OPEN_EVT, BTA_AV_OPEN_AT_INC, X, BTA_AV_INCOMING_SST},
    {BTA_AV_API_CLOSE_EVT, BTA_AV_CCO_CLOSE, BTA_AV_DISCONNECT_REQ, BTA_AV_CLOSING_SST},
    {BTA_AV_API_PROTECT_REQ_EVT, BTA_AV_SECURITY_REQ, X, BTA_AV_INCOMING_SST},
    {BTA_AV_API_PROTECT_RSP_EVT, BTA_AV_SECURITY_RSP, X, BTA_AV_INCOMING_SST},
    {BTA_AV_CI_SETCONFIG_OK_EVT, BTA_AV_SETCONFIG_RSP, BTA_AV_ST_RC_TIMER, BTA_AV_INCOMING_SST},
    {BTA_AV_CI_SETCONFIG_FAIL_EVT, BTA_AV_SETCONFIG_RSP, BTA_AV_CLEANUP, BTA_AV_INIT_SST},
    {BTA_AV_CI_CP_SCMS_EVT, BTA_AV_CI_CP_SCMS, X, BTA_AV_INCOMING_SST},
    {BTA_AV_SDP_DISC_OK_EVT, BTA_AV_SDP_RES_AS_ACP, X, BTA_AV_INCOMING_SST},
    {BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_SDP_RES_AS_ACP, X, BTA_AV_INCOMING_SST},
    {BTA_AV_STR_DISC_OK_EVT, BTA_AV_DISC_RES_AS_ACP, X, BTA_AV_INCOMING_SST},
    {BTA_AV_STR_DISC_FAIL_EVT, BTA_AV_DISC_FAIL_AS_ACP, X, BTA_AV_INCOMING_SST},
    {BTA_AV_STR_GETCAP_OK_EVT, BTA_AV_SAVE_CAPS, X, BTA_AV_INCOMING_SST},
    {BTA_AV_STR_GETCAP_FAIL_EVT, BTA_AV_GETCAP_REJ, X, BTA_AV_INCOMING_SST},
    {BTA_AV_STR_OPEN_OK_EVT, BTA_AV_STR_OPENED, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_CLOSE_EVT, BTA_AV_CCO_CLOSE, BTA_AV_CLEANUP, BTA_AV_INIT_SST},
    {BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_CONFIG_IND, X, BTA_AV_INCOMING_SST},
    {BTA_AV_STR_SECURITY_IND_EVT, BTA_AV_SECURITY_IND, X, BTA_AV_INCOMING_SST},
    {BTA_AV_STR_SECURITY_CFM_EVT, BTA_AV_SECURITY_CFM, X, BTA_AV_INCOMING_SST},
    {BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_CCO_CLOSE, BTA_AV_CLEANUP, BTA_AV_INIT_SST},
    {BTA_AV_AVDT_DELAY_RPT_EVT, BTA_AV_DELAY_CO, X, BTA_AV_INCOMING_SST},
};

static constexpr tBTA_AV_SROW bta_av_sst_opening_rows[] = {
    {BTA_AV_API_CLOSE_EVT, BTA_AV_DO_CLOSE, X, BTA_AV_CLOSING_SST},
    {BTA_AV_API_PROTECT_REQ_EVT, BTA_AV_SECURITY_REQ, X, BTA_AV_OPENING_SST},
    {BTA_AV_API_PROTECT_RSP_EVT, BTA_AV_SECURITY_RSP, X, BTA_AV_OPENING_SST},
    {BTA_AV_CI_CP_SCMS_EVT, BTA_AV_CI_CP_SCMS, X, BTA_AV_OPENING_SST},
    {BTA_AV_SDP_DISC_OK_EVT, BTA_AV_CONNECT_REQ, X, BTA_AV_OPENING_SST},
    {BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_SDP_FAILED, X, BTA_AV_INIT_SST},
    {BTA_AV_STR_DISC_OK_EVT, BTA_AV_DISC_RESULTS, X, BTA_AV_OPENING_SST},
    {BTA_AV_STR_DISC_FAIL_EVT, BTA_AV_OPEN_FAILED, X, BTA_AV_CLOSING_SST},
    {BTA_AV_STR_GETCAP_OK_EVT, BTA_AV_GETCAP_RESULTS, X, BTA_AV_OPENING_SST},
    {BTA_AV_STR_GETCAP_FAIL_EVT, BTA_AV_OPEN_FAILED, X, BTA_AV_CLOSING_SST},
    {BTA_AV_STR_OPEN_OK_EVT, BTA_AV_ST_RC_TIMER, BTA_AV_STR_OPENED, BTA_AV_OPEN_SST},
    {BTA_AV_STR_OPEN_FAIL_EVT, BTA_AV_OPEN_FAILED, X, BTA_AV_CLOSING_SST},
    {BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_CONFIG_IND, X, BTA_AV_INCOMING_SST},
    {BTA_AV_STR_SECURITY_IND_EVT, BTA_AV_SECURITY_IND, X, BTA_AV_OPENING_SST},
    {BTA_AV_STR_SECURITY_CFM_EVT, BTA_AV_SECURITY_CFM, X, BTA_AV_OPENING_SST},
    {BTA_AV_AVRC_TIMER_EVT, BTA_AV_SWITCH_ROLE, X, BTA_AV_OPENING_SST},
    {BTA_AV_AVDT_CONNECT_EVT, BTA_AV_DISCOVER_REQ, X, BTA_AV_OPENING_SST},
    {BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_CONN_FAILED, X, BTA_AV_INIT_SST},
    {BTA_AV_ROLE_CHANGE_EVT, BTA_AV_ROLE_RES, X, BTA_AV_OPENING_SST},
    {BTA_AV_AVDT_DELAY_RPT_EVT, BTA_AV_DELAY_CO, X, BTA_AV_OPENING_SST},
};

static constexpr tBTA_AV_SROW bta_av_sst_open_rows[] = {
    {BTA_AV_API_CLOSE_EVT, BTA_AV_DO_CLOSE, X, BTA_AV_CLOSING_SST},
    {BTA_AV_AP_START_EVT, BTA_AV_DO_START, X, BTA_AV_OPEN_SST},
    {BTA_AV_AP_STOP_EVT, BTA_AV_STR_STOPPED, X, BTA_AV_OPEN_SST},
    {BTA_AV_API_RECONFIG_EVT, BTA_AV_RECONFIG, X, BTA_AV_RCFG_SST},
    {BTA_AV_API_PROTECT_REQ_EVT, BTA_AV_SECURITY_REQ, X, BTA_AV_OPEN_SST},
    {BTA_AV_API_PROTECT_RSP_EVT, BTA_AV_SECURITY_RSP, X, BTA_AV_OPEN_SST},
    {BTA_AV_API_RC_OPEN_EVT, BTA_AV_SET_USE_RC, BTA_AV_OPEN_RC, BTA_AV_OPEN_SST},
    {BTA_AV_SRC_DATA_READY_EVT, BTA_AV_DATA_PATH, X, BTA_AV_OPEN_SST},
    {BTA_AV_CI_CP_SCMS_EVT, BTA_AV_CI_CP_SCMS, X, BTA_AV_OPEN_SST},
    {BTA_AV_SDP_DISC_OK_EVT, BTA_AV_SDP_RES_AS_ACP, X, BTA_AV_OPEN_SST},
    {BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_SDP_RES_AS_ACP, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_DISC_OK_EVT, BTA_AV_DISC_RES_AS_ACP, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_DISC_FAIL_EVT, BTA_AV_DISC_FAIL_AS_ACP, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_GETCAP_OK_EVT, BTA_AV_SAVE_CAPS, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_GETCAP_FAIL_EVT, BTA_AV_GETCAP_REJ, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_PROC_START_EVT, BTA_AV_PROC_START, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_START_OK_EVT, BTA_AV_START_OK, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_START_FAIL_EVT, BTA_AV_START_FAILED, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_CLOSE_EVT, BTA_AV_STR_CLOSED, X, BTA_AV_INIT_SST},
    {BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_SETCONFIG_REJ, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_SECURITY_IND_EVT, BTA_AV_SECURITY_IND, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_SECURITY_CFM_EVT, BTA_AV_SECURITY_CFM, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_WRITE_CFM_EVT, BTA_AV_CLR_CONG, BTA_AV_DATA_PATH, BTA_AV_OPEN_SST},
    {BTA_AV_STR_SUSPEND_CFM_EVT, BTA_AV_SUSPEND_CFM, X, BTA_AV_OPEN_SST},
    {BTA_AV_AVRC_TIMER_EVT, BTA_AV_OPEN_RC, BTA_AV_CHK_2ND_START, BTA_AV_OPEN_SST},
    {BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_STR_CLOSED, X, BTA_AV_INIT_SST},
    {BTA_AV_ROLE_CHANGE_EVT, BTA_AV_ROLE_RES, X, BTA_AV_OPEN_SST},
    {BTA_AV_AVDT_DELAY_RPT_EVT, BTA_AV_DELAY_CO, X, BTA_AV_OPEN_SST},
    {BTA_AV_ROLE_SWITCH_TIMER_EVT, BTA_AV_RETRY_ROLE_SWITCH, X, BTA_AV_OPEN_SST},
};

static constexpr tBTA_AV_SROW bta_av_sst_rcfg_rows[] = {
    {BTA_AV_API_CLOSE_EVT, BTA_AV_DISCONNECT_REQ, X, BTA_AV_CLOSING_SST},
    {BTA_AV_CI_CP_SCMS_EVT, BTA_AV_CI_CP_SCMS, X, BTA_AV_RCFG_SST},
    {BTA_AV_SDP_DISC_OK_EVT, BTA_AV_FREE_SDB, X, BTA_AV_RCFG_SST},
    {BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_FREE_SDB, X, BTA_AV_RCFG_SST},
    {BTA_AV_STR_DISC_OK_EVT, BTA_AV_DISC_RESULTS, X, BTA_AV_RCFG_SST},
    {BTA_AV_STR_DISC_FAIL_EVT, BTA_AV_STR_CLOSED, X, BTA_AV_INIT_SST},
    {BTA_AV_STR_GETCAP_OK_EVT, BTA_AV_GETCAP_RESULTS, X, BTA_AV_RCFG_SST},
    {BTA_AV_STR_GETCAP_FAIL_EVT, BTA_AV_STR_CLOSED, X, BTA_AV_INIT_SST},
    {BTA_AV_STR_OPEN_OK_EVT, BTA_AV_RCFG_STR_OK, X, BTA_AV_OPEN_SST},
    {BTA_AV_STR_OPEN_FAIL_EVT, BTA_AV_RCFG_FAILED, X, BTA_AV_RCFG_SST},
    {BTA_AV_STR_START_OK_EVT, BTA_AV_START_AT_RCFG, X, BTA_AV_RCFG_SST},
    {BTA_AV_STR_CLOSE_EVT, BTA_AV_RCFG_CONNECT, X, BTA_AV_RCFG_SST},
    {BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_SETCONFIG_REJ, X, BTA_AV_RCFG_SST},
    {BTA_AV_STR_SUSPEND_CFM_EVT, BTA_AV_SUSPEND_CONT, X, BTA_AV_RCFG_SST},
    {BTA_AV_STR_RECONFIG_CFM_EVT, BTA_AV_RCFG_CFM, X, BTA_AV_RCFG_SST},
    {BTA_AV_AVDT_CONNECT_EVT, BTA_AV_RCFG_OPEN, X, BTA_AV_RCFG_SST},
    {BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_RCFG_DISCNTD, X, BTA_AV_RCFG_SST},
    {BTA_AV_AVDT_DELAY_RPT_EVT, BTA_AV_DELAY_CO, X, BTA_AV_RCFG_SST},
};

static constexpr tBTA_AV_SROW bta_av_sst_closing_rows[] = {
    {BTA_AV_API_CLOSE_EVT, BTA_AV_DISCONNECT_REQ, X, BTA_AV_CLOSING_SST},
    {BTA_AV_SDP_DISC_OK_EVT, BTA_AV_SDP_FAILED, X, BTA_AV_INIT_SST},
    {BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_SDP_FAILED, X, BTA_AV_INIT_SST},
    {BTA_AV_STR_OPEN_OK_EVT, BTA_AV_DO_CLOSE, X, BTA_AV_CLOSING_SST},
    {BTA_AV_STR_OPEN_FAIL_EVT, BTA_AV_DISCONNECT_REQ, X, BTA_AV_CLOSING_SST},
    {BTA_AV_STR_CLOSE_EVT, BTA_AV_DISCONNECT_REQ, X, BTA_AV_CLOSING_SST},
    {BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_SETCONFIG_REJ, X, BTA_AV_CLOSING_SST},
    {BTA_AV_STR_SECURITY_IND_EVT, BTA_AV_SECURITY_REJ, X, BTA_AV_CLOSING_SST},
    {BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_STR_CLOSED, X, BTA_AV_INIT_SST},
};
#undef X

/* The six tables, generated at compile time from the rows above: every event of a state that
 * no row lists keeps the state and runs nothing. */
struct tBTA_AV_SST_TBLS {
  tBTA_AV_SST_TBL tbl[BTA_AV_NUM_SST];
};

template <size_t N>
static constexpr void bta_av_fill_sst(tBTA_AV_SST_TBLS &t, UINT8 state,
                                      const tBTA_AV_SROW (&rows)[N]) {
  for (int e = 0; e < BTA_AV_NUM_SSM_EVT; e++) {
    t.tbl[state][e][BTA_AV_SACTION_1] = BTA_AV_SIGNORE;
    t.tbl[state][e][BTA_AV_SACTION_2] = BTA_AV_SIGNORE;
    t.tbl[state][e][BTA_AV_SNEXT_STATE] = state;
  }
  for (size_t i = 0; i < N; i++) {
    UINT8 *p_row = t.tbl[state][rows[i].event - BTA_AV_FIRST_SSM_EVT];
    p_row[BTA_AV_SACTION_1] = rows[i].act1;
    p_row[BTA_AV_SACTION_2] = rows[i].act2;
    p_row[BTA_AV_SNEXT_STATE] = rows[i].next;
  }
}

static constexpr tBTA_AV_SST_TBLS bta_av_build_sst() {
  tBTA_AV_SST_TBLS t = {};
  bta_av_fill_sst(t, BTA_AV_INIT_SST, bta_av_sst_init_rows);
  bta_av_fill_sst(t, BTA_AV_INCOMING_SST, bta_av_sst_incoming_rows);
  bta_av_fill_sst(t, BTA_AV_OPENING_SST, bta_av_sst_opening_rows);
  bta_av_fill_sst(t, BTA_AV_OPEN_SST, bta_av_sst_open_rows);
  bta_av_fill_sst(t, BTA_AV_RCFG_SST, bta_av_sst_rcfg_rows);
  bta_av_fill_sst(t, BTA_AV_CLOSING_SST, bta_av_sst_closing_rows);
  return t;
}

static constexpr tBTA_AV_SST_TBLS bta_av_sst = bta_av_build_sst();

/* ---- running an event ---- */

/* The stream other than p_skip that holds the peer's incoming connection, or NULL. */
static tBTA_AV_SCB *bta_av_peers_incoming(tBTA_AV_SCB *p_skip, const BD_ADDR bd_addr) {
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    if (p != NULL && p != p_skip && p->state == BTA_AV_INCOMING_SST &&
        bdcmp(p->peer_addr, bd_addr) == 0)
      return p;
  }
  return NULL;
}

/* The peer configured this idle stream's end point while its signalling channel is up: the
 * stream takes over the incoming connection that another stream was holding for that peer (and
 * only that peer: another peer's incoming stream stays as it is). Made as the configuration is
 * reported (bta_av_post_stream_evt), or as it is handed on when events kept ahead of it may
 * still change the links. TRUE when the stream took the peer. */
static BOOLEAN bta_av_config_tie_break(tBTA_AV_SCB *p_scb, const BD_ADDR bd_addr) {
  if (p_scb->state != BTA_AV_INIT_SST || bta_av_find_lcb((UINT8 *)bd_addr, BTA_AV_LCB_FIND) == NULL)
    return FALSE;
  tBTA_AV_SCB *p_other = bta_av_peers_incoming(p_scb, bd_addr);
  p_scb->state = BTA_AV_INCOMING_SST;
  if (p_other != NULL) {
    p_other->state = BTA_AV_INIT_SST;
    p_other->coll_mask = 0;
  }
  return TRUE;
}

void bta_av_ssm_execute(tBTA_AV_SCB *p_scb, UINT16 event, tBTA_AV_DATA *p_data) {
  if (p_scb == NULL) {
    APPL_TRACE_ERROR("AV channel not registered");
    return;
  }
  if (event < BTA_AV_FIRST_SSM_EVT || event > BTA_AV_LAST_SSM_EVT || p_scb->state >= BTA_AV_NUM_SST)
    return;

  /* A configuration whose tie-break was not made as it was reported makes it now. */
  if (event == BTA_AV_STR_CONFIG_IND_EVT && p_data != NULL)
    bta_av_config_tie_break(p_scb, p_data->str_msg.bd_addr);

  APPL_TRACE_EVENT("AV Sevent=0x%x state=%d", event, p_scb->state);
  const UINT8 *p_row = bta_av_sst.tbl[p_scb->state][event - BTA_AV_FIRST_SSM_EVT];
  UINT8 act1 = p_row[BTA_AV_SACTION_1], act2 = p_row[BTA_AV_SACTION_2];
  /* Set before the actions: an event an action runs on this stream sees the new state, and
   * its own next state wins. */
  p_scb->state = p_row[BTA_AV_SNEXT_STATE];
  if (act1 != BTA_AV_SIGNORE)
    p_scb->p_act_tbl[act1](p_scb, p_data);
  if (act2 != BTA_AV_SIGNORE)
    p_scb->p_act_tbl[act2](p_scb, p_data);
}

BOOLEAN bta_av_is_rcfg_sst(tBTA_AV_SCB *p_scb) {
  return p_scb != NULL && p_scb->state == BTA_AV_RCFG_SST;
}
BOOLEAN bta_av_is_scb_opening(tBTA_AV_SCB *p_scb) {
  return p_scb != NULL && p_scb->state == BTA_AV_OPENING_SST;
}
BOOLEAN bta_av_is_scb_incoming(tBTA_AV_SCB *p_scb) {
  return p_scb != NULL && p_scb->state == BTA_AV_INCOMING_SST;
}
BOOLEAN bta_av_is_scb_init(tBTA_AV_SCB *p_scb) {
  return p_scb != NULL && p_scb->state == BTA_AV_INIT_SST;
}
void bta_av_set_scb_sst_init(tBTA_AV_SCB *p_scb) {
  if (p_scb != NULL)
    p_scb->state = BTA_AV_INIT_SST;
}
void bta_av_set_scb_sst_incoming(tBTA_AV_SCB *p_scb) {
  if (p_scb != NULL)
    p_scb->state = BTA_AV_INCOMING_SST;
}

/* ---- the stream callbacks ---- */

/* Stream events by AVDTP event, on success and with an error; 0 means not forwarded. */
static const UINT16 bta_av_stream_evt_ok[] = {
    BTA_AV_STR_DISC_OK_EVT,      /* 0 discover confirm */
    BTA_AV_STR_GETCAP_OK_EVT,    /* 1 get capabilities confirm */
    BTA_AV_STR_OPEN_OK_EVT,      /* 2 open confirm */
    BTA_AV_STR_OPEN_OK_EVT,      /* 3 open indication */
    BTA_AV_STR_CONFIG_IND_EVT,   /* 4 set-configuration indication */
    BTA_AV_STR_START_OK_EVT,     /* 5 start confirm */
    BTA_AV_STR_PROC_START_EVT,   /* 6 start indication */
    BTA_AV_STR_SUSPEND_CFM_EVT,  /* 7 suspend confirm */
    BTA_AV_STR_SUSPEND_CFM_EVT,  /* 8 suspend indication */
    BTA_AV_STR_CLOSE_EVT,        /* 9 close confirm */
    BTA_AV_STR_CLOSE_EVT,        /* 10 close indication */
    BTA_AV_STR_RECONFIG_CFM_EVT, /* 11 reconfigure confirm */
    0,                           /* 12 reconfigure indication: our end points refuse it */
    BTA_AV_STR_SECURITY_CFM_EVT, /* 13 security confirm */
    BTA_AV_STR_SECURITY_IND_EVT, /* 14 security indication */
    BTA_AV_STR_WRITE_CFM_EVT,    /* 15 write confirm */
    BTA_AV_AVDT_CONNECT_EVT,     /* 16 signalling connected */
    BTA_AV_AVDT_DISCONNECT_EVT,  /* 17 signalling disconnected */
    BTA_AV_AVDT_RPT_CONN_EVT,    /* 18 report channel connected */
    BTA_AV_AVDT_RPT_CONN_EVT,    /* 19 report channel disconnected */
    BTA_AV_AVDT_DELAY_RPT_EVT,   /* 20 delay report */
    0,                           /* 21 */
};
static const UINT16 bta_av_stream_evt_fail[] = {
    BTA_AV_STR_DISC_FAIL_EVT,
    BTA_AV_STR_GETCAP_FAIL_EVT,
    BTA_AV_STR_OPEN_FAIL_EVT,
    BTA_AV_STR_OPEN_OK_EVT,
    BTA_AV_STR_CONFIG_IND_EVT,
    BTA_AV_STR_START_FAIL_EVT,
    BTA_AV_STR_PROC_START_EVT,
    BTA_AV_STR_SUSPEND_CFM_EVT,
    BTA_AV_STR_SUSPEND_CFM_EVT,
    BTA_AV_STR_CLOSE_EVT,
    BTA_AV_STR_CLOSE_EVT,
    BTA_AV_STR_RECONFIG_CFM_EVT,
    0,
    BTA_AV_STR_SECURITY_CFM_EVT,
    BTA_AV_STR_SECURITY_IND_EVT,
    BTA_AV_STR_WRITE_CFM_EVT,
    BTA_AV_AVDT_CONNECT_EVT,
    BTA_AV_AVDT_DISCONNECT_EVT,
    BTA_AV_AVDT_RPT_CONN_EVT,
    BTA_AV_AVDT_RPT_CONN_EVT,
    BTA_AV_AVDT_DELAY_RPT_EVT,
    0,
};
#define BTA_AV_NUM_AVDT_EVT (sizeof(bta_av_stream_evt_ok) / sizeof(bta_av_stream_evt_ok[0]))
static_assert(sizeof(bta_av_stream_evt_ok) == sizeof(bta_av_stream_evt_fail), "two tables");

/* A request of the peer kept for the stream (ctx: the stream's handle). */
static BOOLEAN bta_av_kept_request_of(const BT_HDR *p_msg, const void *p_ctx) {
  return (p_msg->event == BTA_AV_STR_CONFIG_IND_EVT ||
          p_msg->event == BTA_AV_STR_SECURITY_IND_EVT) &&
         p_msg->layer_specific == *(const tBTA_AV_HNDL *)p_ctx;
}

/* The security data follows the record (the whole fits a kept message). */
static_assert(sizeof(tBTA_AV_STR_MSG) + BTA_AV_SECURITY_MAX_LEN <= sizeof(tBTA_AR_KEPT_REC),
              "a stream's report with its security data is kept whole");

/* Posts AVDTP's event to its stream, or keeps it in order behind those kept. */
static void bta_av_post_stream_evt(tBTA_AV_SCB *p_scb, UINT8 handle, BD_ADDR bd_addr, UINT8 event,
                                   tAVDT_CTRL *p_data) {
  UINT8 err_code = (p_data != NULL) ? p_data->hdr.err_code : 0;
  UINT16 msg_event = err_code ? bta_av_stream_evt_fail[event] : bta_av_stream_evt_ok[event];

  /* An event that ends what a kept request of the peer was for forgets it. */
  if (bta_ar_ind_ends(event))
    bta_sys_kept_forget(&bta_av_kept, bta_av_kept_request_of, &p_scb->hndl);
  if (msg_event == 0)
    return;

  /* The security data travels behind the message, cut to what the message carries. */
  UINT16 sec_len = 0;
  if (p_data != NULL &&
      (event == AVDT_SECURITY_IND_EVT || (event == AVDT_SECURITY_CFM_EVT && err_code == 0))) {
    sec_len = p_data->security_ind.len;
    if (sec_len > BTA_AV_SECURITY_MAX_LEN)
      sec_len = BTA_AV_SECURITY_MAX_LEN;
    if (p_data->security_ind.p_data == NULL)
      sec_len = 0;
  }

  UINT16 key = BTA_AR_KEPT_KEY_STREAM(p_scb->hdi);
  UINT8 kind = bta_ar_ind_kind(event);
  tBTA_AR_KEPT_REC rec;
  tBTA_AV_STR_MSG *p_msg = (tBTA_AV_STR_MSG *)&rec;
  memset(p_msg, 0, sizeof(tBTA_AV_STR_MSG));
  if (bd_addr != NULL) {
    bdcpy(p_msg->bd_addr, bd_addr);
    APPL_TRACE_EVENT("  bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1], bd_addr[2],
                     bd_addr[3], bd_addr[4], bd_addr[5]);
  }
  if (p_data != NULL)
    memcpy(&p_msg->msg, p_data, sizeof(tAVDT_CTRL));
  p_msg->initiator = (event == AVDT_SUSPEND_CFM_EVT);

  switch (event) {
    case AVDT_CONFIG_IND_EVT:
      /* The tie-break is made as the configuration is reported, posted or kept, so that what
       * reaches the module meanwhile (the client's open) finds the stream the peer configured
       * incoming and the stream that held the channel free; unless events kept ahead of it (the
       * peer's channel going or coming anew) change the links it would be made against: then
       * the stream makes it as the configuration is handed on. A configuration the streams
       * were changed for is kept where the list never gives it up, so that it always follows. */
      if (bd_addr != NULL && !bta_sys_kept_waiting(&bta_av_kept) &&
          bta_av_config_tie_break(p_scb, bd_addr)) {
        key = BTA_AR_KEPT_KEY_ACTED(p_scb->hdi);
        kind = BTU_PEND_OPEN;
      }
      if (p_data != NULL && p_data->config_ind.p_cfg != NULL)
        memcpy(&p_msg->cfg, p_data->config_ind.p_cfg, sizeof(tAVDT_CFG));
      p_msg->msg.config_ind.p_cfg = NULL; /* the copy in cfg is what the stream reads */
      break;
    case AVDT_SUSPEND_IND_EVT:
      p_msg->msg.hdr.err_code = 0;
      break;
    case AVDT_RECONFIG_CFM_EVT:
      if (p_data != NULL && p_data->reconfig_cfm.p_cfg != NULL) {
        const UINT8 *c = p_data->reconfig_cfm.p_cfg->codec_info;
        APPL_TRACE_DEBUG("reconfig cfm event codec info = 0x%06x-%06x-%06x-%02x",
                         (c[0] << 16) | (c[1] << 8) | c[2], (c[3] << 16) | (c[4] << 8) | c[5],
                         (c[6] << 16) | (c[7] << 8) | c[8], c[9]);
      }
      break;
    case AVDT_SECURITY_CFM_EVT:
    case AVDT_SECURITY_IND_EVT:
      /* The record says what was copied, not what the peer sent; the handler finds the data
       * behind the record, wherever the record lies. */
      p_msg->msg.security_ind.len = sec_len;
      p_msg->msg.security_ind.p_data = NULL;
      if (sec_len != 0)
        memcpy(p_msg + 1, p_data->security_ind.p_data, sec_len);
      break;
    default:
      break;
  }

  p_msg->hdr.event = msg_event;
  p_msg->hdr.layer_specific = p_scb->hndl;
  p_msg->handle = handle;
  p_msg->avdt_event = event;
  APPL_TRACE_EVENT("hndl:x%x", p_scb->hndl);
  bta_av_post_evt(&p_msg->hdr, (UINT16)(sizeof(tBTA_AV_STR_MSG) + sec_len), key, kind);
}

void bta_av_proc_stream_evt(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data,
                            int index) {
  tBTA_AV_SCB *p_scb = (index >= 0 && index < BTA_AV_NUM_STRS) ? bta_av_cb.p_scb[index] : NULL;
  APPL_TRACE_EVENT("bta_av_stream%d_cback avdt_handle: %d event=0x%x", index, handle, event);

  if (p_scb != NULL && event < BTA_AV_NUM_AVDT_EVT)
    bta_av_post_stream_evt(p_scb, handle, bd_addr, event, p_data);

  bta_av_conn_cback(handle, bd_addr, event, p_data);
  if (event == AVDT_DISCONNECT_IND_EVT) {
    APPL_TRACE_EVENT("Notifying bta_ar of signalling channel close(locally initiated).");
    bta_ar_avdt_cback(handle, bd_addr, event, p_data);
  }
}

static void bta_av_stream0_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 0);
}
static void bta_av_stream1_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 1);
}
static void bta_av_stream2_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 2);
}
static void bta_av_stream3_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 3);
}
static void bta_av_stream4_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 4);
}
static void bta_av_stream5_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 5);
}

tAVDT_CTRL_CBACK *const bta_av_dt_cback[BTA_AV_NUM_STRS] = {
    bta_av_stream0_cback, bta_av_stream1_cback, bta_av_stream2_cback,
    bta_av_stream3_cback, bta_av_stream4_cback, bta_av_stream5_cback};
