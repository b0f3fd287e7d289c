/* AVDTP stream state machine: the driver, its state tables and the stream control blocks, one
 * per local stream end point. */
#include <string.h>

#include "stack/avdt/avdt_int.h"
#include "stack/btu/btu.h"

// Runs each local stream end point through its states. avdt_scb_event takes a control block, an
// event and its data, uses the block's state to pick one of six tables, and uses the event to pick
// a row that names up to two actions and the next state. The blocks sit in the fixed array
// avdt_cb.scb, and their 1-based position is the handle used elsewhere. A block is claimed with
// avdt_scb_alloc, driven by events, and given back by avdt_scb_dealloc, which only the idle table
// runs. The remaining functions translate handles, find a block by peer address, or check lists of
// handles before a command.
static const char *const avdt_scb_st_str[] = {"SCB_IDLE_ST", "SCB_CONF_ST",   "SCB_OPENING_ST",
                                              "SCB_OPEN_ST", "SCB_STREAM_ST", "SCB_CLOSING_ST"};

// Indexed by event number for the trace in avdt_scb_event, so the order must match the row order
// of every state table: entry 0 is API_REMOVE_EVT, entry 22 is MSG_START_CMD_EVT and entry 48 is
// CC_CLOSE_EVT. The array takes its size from its list, so a new event needs a name here at the
// same position, or the trace would read past the end.
static const char *const avdt_scb_evt_str[] = {
    "API_REMOVE_EVT",        "API_WRITE_REQ_EVT",     "API_GETCONFIG_REQ_EVT",
    "API_DELAY_RPT_REQ",     "API_SETCONFIG_REQ_EVT", "API_OPEN_REQ_EVT",
    "API_CLOSE_REQ_EVT",     "API_RECONFIG_REQ_EVT",  "API_SECURITY_REQ_EVT",
    "API_ABORT_REQ_EVT",     "API_GETCONFIG_RSP_EVT", "API_SETCONFIG_RSP_EVT",
    "API_SETCONFIG_REJ_EVT", "API_OPEN_RSP_EVT",      "API_CLOSE_RSP_EVT",
    "API_RECONFIG_RSP_EVT",  "API_SECURITY_RSP_EVT",  "API_ABORT_RSP_EVT",
    "API_SET_SCMS_EVT",      "MSG_SETCONFIG_CMD_EVT", "MSG_GETCONFIG_CMD_EVT",
    "MSG_OPEN_CMD_EVT",      "MSG_START_CMD_EVT",     "MSG_SUSPEND_CMD_EVT",
    "MSG_CLOSE_CMD_EVT",     "MSG_ABORT_CMD_EVT",     "MSG_RECONFIG_CMD_EVT",
    "MSG_SECURITY_CMD_EVT",  "MSG_DELAY_RPT_CMD_EVT", "MSG_DELAY_RPT_RSP_EVT",
    "MSG_SETCONFIG_RSP_EVT", "MSG_GETCONFIG_RSP_EVT", "MSG_OPEN_RSP_EVT",
    "MSG_START_RSP_EVT",     "MSG_SUSPEND_RSP_EVT",   "MSG_CLOSE_RSP_EVT",
    "MSG_ABORT_RSP_EVT",     "MSG_RECONFIG_RSP_EVT",  "MSG_SECURITY_RSP_EVT",
    "MSG_SETCONFIG_REJ_EVT", "MSG_OPEN_REJ_EVT",      "MSG_START_REJ_EVT",
    "MSG_SUSPEND_REJ_EVT",   "TC_TOUT_EVT",           "TC_OPEN_EVT",
    "TC_CLOSE_EVT",          "TC_CONG_EVT",           "TC_DATA_EVT",
    "CC_CLOSE_EVT"};

// Trace names that run parallel to avdt_scb_action: entry 9 is "scb_hdl_pkt" here and
// avdt_scb_hdl_pkt there. An action added, removed or moved in one list has to change in the other
// too, otherwise the trace names the wrong function.
static const char *const avdt_scb_act_str[] = {
    "scb_hdl_abort_cmd",     "scb_hdl_abort_rsp",     "scb_hdl_close_cmd",
    "scb_hdl_close_rsp",     "scb_hdl_getconfig_cmd", "scb_hdl_getconfig_rsp",
    "scb_hdl_open_cmd",      "scb_hdl_open_rej",      "scb_hdl_open_rsp",
    "scb_hdl_pkt",           "scb_drop_pkt",          "scb_hdl_reconfig_cmd",
    "scb_hdl_reconfig_rsp",  "scb_hdl_security_cmd",  "scb_hdl_security_rsp",
    "scb_hdl_setconfig_cmd", "scb_hdl_setconfig_rej", "scb_hdl_setconfig_rsp",
    "scb_hdl_start_cmd",     "scb_hdl_start_rsp",     "scb_hdl_suspend_cmd",
    "scb_hdl_suspend_rsp",   "scb_hdl_tc_close",      "scb_hdl_tc_close_sto",
    "scb_hdl_tc_open",       "scb_hdl_tc_open_sto",   "scb_snd_delay_rpt_req",
    "scb_hdl_delay_rpt_cmd", "scb_hdl_delay_rpt_rsp", "scb_hdl_write_req",
    "scb_snd_abort_req",     "scb_snd_abort_rsp",     "scb_snd_close_req",
    "scb_snd_stream_close",  "scb_snd_close_rsp",     "scb_snd_getconfig_req",
    "scb_snd_getconfig_rsp", "scb_snd_open_req",      "scb_snd_open_rsp",
    "scb_snd_reconfig_req",  "scb_snd_reconfig_rsp",  "scb_snd_security_req",
    "scb_snd_security_rsp",  "scb_snd_setconfig_req", "scb_snd_setconfig_rej",
    "scb_snd_setconfig_rsp", "scb_snd_tc_close",      "scb_cb_err",
    "scb_cong_state",        "scb_rej_state",         "scb_rej_in_use",
    "scb_rej_not_in_use",    "scb_set_remove",        "scb_free_pkt",
    "scb_clr_pkt",           "scb_chk_snd_pkt",       "scb_tc_timer",
    "scb_clr_vars",          "scb_dealloc",           "scb_set_scms",
    "scb_sync_scms"};

// Indexed by the action codes stored in the state tables, so the position of each function is its
// meaning. avdt_scb_event calls through avdt_cb.p_scb_act, which therefore has to be set before
// the first event that runs an action. The array has a declared size: a list that is too short
// still compiles and leaves null pointers at the end.
const tAVDT_SCB_ACTION avdt_scb_action[AVDT_SCB_NUM_ACTIONS] = {
    avdt_scb_hdl_abort_cmd,     avdt_scb_hdl_abort_rsp,     avdt_scb_hdl_close_cmd,
    avdt_scb_hdl_close_rsp,     avdt_scb_hdl_getconfig_cmd, avdt_scb_hdl_getconfig_rsp,
    avdt_scb_hdl_open_cmd,      avdt_scb_hdl_open_rej,      avdt_scb_hdl_open_rsp,
    avdt_scb_hdl_pkt,           avdt_scb_drop_pkt,          avdt_scb_hdl_reconfig_cmd,
    avdt_scb_hdl_reconfig_rsp,  avdt_scb_hdl_security_cmd,  avdt_scb_hdl_security_rsp,
    avdt_scb_hdl_setconfig_cmd, avdt_scb_hdl_setconfig_rej, avdt_scb_hdl_setconfig_rsp,
    avdt_scb_hdl_start_cmd,     avdt_scb_hdl_start_rsp,     avdt_scb_hdl_suspend_cmd,
    avdt_scb_hdl_suspend_rsp,   avdt_scb_hdl_tc_close,      avdt_scb_hdl_tc_close_sto,
    avdt_scb_hdl_tc_open,       avdt_scb_hdl_tc_open_sto,   avdt_scb_snd_delay_rpt_req,
    avdt_scb_hdl_delay_rpt_cmd, avdt_scb_hdl_delay_rpt_rsp, avdt_scb_hdl_write_req,
    avdt_scb_snd_abort_req,     avdt_scb_snd_abort_rsp,     avdt_scb_snd_close_req,
    avdt_scb_snd_stream_close,  avdt_scb_snd_close_rsp,     avdt_scb_snd_getconfig_req,
    avdt_scb_snd_getconfig_rsp, avdt_scb_snd_open_req,      avdt_scb_snd_open_rsp,
    avdt_scb_snd_reconfig_req,  avdt_scb_snd_reconfig_rsp,  avdt_scb_snd_security_req,
    avdt_scb_snd_security_rsp,  avdt_scb_snd_setconfig_req, avdt_scb_snd_setconfig_rej,
    avdt_scb_snd_setconfig_rsp, avdt_scb_snd_tc_close,      avdt_scb_cb_err,
    avdt_scb_cong_state,        avdt_scb_rej_state,         avdt_scb_rej_in_use,
    avdt_scb_rej_not_in_use,    avdt_scb_set_remove,        avdt_scb_free_pkt,
    avdt_scb_clr_pkt,           avdt_scb_chk_snd_pkt,       avdt_scb_tc_timer,
    avdt_scb_clr_vars,          avdt_scb_dealloc,           avdt_scb_set_scms,
    avdt_scb_sync_scms};

// Marks an empty action slot. avdt_scb_event stops at the first one, so a row with a single action
// must keep it in the first slot; {X, action, state} would run nothing. The short name is
// undefined again after the last table so that it cannot replace an X in later code.
#define X AVDT_SCB_IGNORE
// Must be 0, since a zeroed block counts as idle and the idle table is entry 0 of avdt_scb_st_tbl.
// Just two rows leave idle, both for an accepted configuration: SETCONFIG_RSP when this side
// accepts the peer's request, and MSG_SETCONFIG_RSP when the peer accepts ours. Sending
// SETCONFIG_REQ does not change the state by itself. Idle is also the one state where REMOVE frees
// the block at once.
#define ST_IDLE AVDT_SCB_IDLE_ST
// A configuration is agreed but the open exchange is not finished. Further SETCONFIG commands from
// the peer get the "in use" rejection here, while the later states use the general state
// rejection.
#define ST_CONF AVDT_SCB_CONF_ST
// Both sides have agreed to open, and the block waits for TC_OPEN.
#define ST_OPENING AVDT_SCB_OPENING_ST
// The channel is up but no media flows: WRITE_REQ still goes to FREE_PKT and TC_DATA to DROP_PKT,
// as in each state other than streaming.
#define ST_OPEN AVDT_SCB_OPEN_ST
// The one state in which WRITE_REQ and TC_DATA reach the handling actions instead of having their
// packets freed or dropped.
#define ST_STREAM AVDT_SCB_STREAM_ST
// The highest state value; avdt_scb_event ignores a block whose state is above it. A new state
// placed after this one needs that check changed, as well as a table and a trace name.
#define ST_CLOSING AVDT_SCB_CLOSING_ST

/* Each row: first action, second action, next state. */
static const UINT8 avdt_scb_st_idle[AVDT_SCB_NUM_EVTS][3] = {
    {AVDT_SCB_DEALLOC, X, ST_IDLE},           /* REMOVE */
    {AVDT_SCB_FREE_PKT, X, ST_IDLE},          /* WRITE_REQ */
    {X, X, ST_IDLE},                          /* GETCONFIG_REQ */
    {X, X, ST_IDLE},                          /* DELAY_RPT_REQ */
    {AVDT_SCB_SND_SETCONFIG_REQ, X, ST_IDLE}, /* SETCONFIG_REQ */
    {X, X, ST_IDLE},                          /* OPEN_REQ */
    {X, X, ST_IDLE},                          /* CLOSE_REQ */
    {AVDT_SCB_CB_ERR, X, ST_IDLE},            /* RECONFIG_REQ */
    {AVDT_SCB_CB_ERR, X, ST_IDLE},            /* SECURITY_REQ */
    {X, X, ST_IDLE},                          /* ABORT_REQ */
    {X, X, ST_IDLE},                          /* GETCONFIG_RSP */
    {AVDT_SCB_SND_SETCONFIG_RSP, X, ST_CONF}, /* SETCONFIG_RSP */
    {AVDT_SCB_SND_SETCONFIG_REJ, X, ST_IDLE}, /* SETCONFIG_REJ */
    {X, X, ST_IDLE},                          /* OPEN_RSP */
    {X, X, ST_IDLE},                          /* CLOSE_RSP */
    {X, X, ST_IDLE},                          /* RECONFIG_RSP */
    {X, X, ST_IDLE},                          /* SECURITY_RSP */
    {AVDT_SCB_SND_ABORT_RSP, X, ST_IDLE},     /* ABORT_RSP */
    {AVDT_SCB_SET_SCMS, X, ST_IDLE},          /* SET_SCMS */
    {AVDT_SCB_HDL_SETCONFIG_CMD, X, ST_IDLE}, /* MSG_SETCONFIG_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_IDLE},         /* MSG_GETCONFIG_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_IDLE},         /* MSG_OPEN_CMD */
    {X, X, ST_IDLE},                          /* MSG_START_CMD */
    {X, X, ST_IDLE},                          /* MSG_SUSPEND_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_IDLE},         /* MSG_CLOSE_CMD */
    {AVDT_SCB_HDL_ABORT_CMD, X, ST_IDLE},     /* MSG_ABORT_CMD */
    {AVDT_SCB_REJ_NOT_IN_USE, X, ST_IDLE},    /* MSG_RECONFIG_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_IDLE},         /* MSG_SECURITY_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_IDLE},         /* MSG_DELAY_RPT_CMD */
    {AVDT_SCB_HDL_DELAY_RPT_RSP, X, ST_IDLE}, /* MSG_DELAY_RPT_RSP */
    {AVDT_SCB_HDL_SETCONFIG_RSP, X, ST_CONF}, /* MSG_SETCONFIG_RSP */
    {X, X, ST_IDLE},                          /* MSG_GETCONFIG_RSP */
    {X, X, ST_IDLE},                          /* MSG_OPEN_RSP */
    {X, X, ST_IDLE},                          /* MSG_START_RSP */
    {X, X, ST_IDLE},                          /* MSG_SUSPEND_RSP */
    {X, X, ST_IDLE},                          /* MSG_CLOSE_RSP */
    {X, X, ST_IDLE},                          /* MSG_ABORT_RSP */
    {X, X, ST_IDLE},                          /* MSG_RECONFIG_RSP */
    {X, X, ST_IDLE},                          /* MSG_SECURITY_RSP */
    {AVDT_SCB_HDL_SETCONFIG_REJ, X, ST_IDLE}, /* MSG_SETCONFIG_REJ */
    {X, X, ST_IDLE},                          /* MSG_OPEN_REJ */
    {AVDT_SCB_HDL_START_RSP, X, ST_IDLE},     /* MSG_START_REJ */
    {AVDT_SCB_HDL_SUSPEND_RSP, X, ST_IDLE},   /* MSG_SUSPEND_REJ */
    {X, X, ST_IDLE},                          /* TC_TOUT */
    {X, X, ST_IDLE},                          /* TC_OPEN */
    {X, X, ST_IDLE},                          /* TC_CLOSE */
    {X, X, ST_IDLE},                          /* TC_CONG */
    {AVDT_SCB_DROP_PKT, X, ST_IDLE},          /* TC_DATA */
    {AVDT_SCB_CLR_VARS, X, ST_IDLE},          /* CC_CLOSE */
};

// Configured. Both OPEN_RSP, our answer to the peer, and MSG_OPEN_RSP, the peer's answer to us,
// lead to opening, while MSG_OPEN_REJ falls back to idle. CLOSE_REQ sends an abort, as ABORT_REQ
// does, and a peer's close command is rejected for its state. The block stays here until the abort
// response is sent or received, and that row runs HDL_TC_CLOSE and goes to idle. REMOVE also sends
// an abort and pairs it with SET_REMOVE, because DEALLOC runs from idle alone. CC_CLOSE goes
// straight to idle without passing through closing.
static const UINT8 avdt_scb_st_conf[AVDT_SCB_NUM_EVTS][3] = {
    {AVDT_SCB_SND_ABORT_REQ, AVDT_SCB_SET_REMOVE, ST_CONF},   /* REMOVE */
    {AVDT_SCB_FREE_PKT, X, ST_CONF},                          /* WRITE_REQ */
    {AVDT_SCB_SND_GETCONFIG_REQ, X, ST_CONF},                 /* GETCONFIG_REQ */
    {AVDT_SCB_SND_DELAY_RPT_REQ, X, ST_CONF},                 /* DELAY_RPT_REQ */
    {AVDT_SCB_CB_ERR, X, ST_CONF},                            /* SETCONFIG_REQ */
    {AVDT_SCB_SND_OPEN_REQ, X, ST_CONF},                      /* OPEN_REQ */
    {AVDT_SCB_SND_ABORT_REQ, X, ST_CONF},                     /* CLOSE_REQ */
    {AVDT_SCB_CB_ERR, X, ST_CONF},                            /* RECONFIG_REQ */
    {AVDT_SCB_SND_SECURITY_REQ, X, ST_CONF},                  /* SECURITY_REQ */
    {AVDT_SCB_SND_ABORT_REQ, X, ST_CONF},                     /* ABORT_REQ */
    {AVDT_SCB_SND_GETCONFIG_RSP, X, ST_CONF},                 /* GETCONFIG_RSP */
    {X, X, ST_CONF},                                          /* SETCONFIG_RSP */
    {X, X, ST_CONF},                                          /* SETCONFIG_REJ */
    {AVDT_SCB_SND_OPEN_RSP, X, ST_OPENING},                   /* OPEN_RSP */
    {X, X, ST_CONF},                                          /* CLOSE_RSP */
    {X, X, ST_CONF},                                          /* RECONFIG_RSP */
    {AVDT_SCB_SND_SECURITY_RSP, X, ST_CONF},                  /* SECURITY_RSP */
    {AVDT_SCB_SND_ABORT_RSP, AVDT_SCB_HDL_TC_CLOSE, ST_IDLE}, /* ABORT_RSP */
    {AVDT_SCB_SET_SCMS, AVDT_SCB_SYNC_SCMS, ST_CONF},         /* SET_SCMS */
    {AVDT_SCB_REJ_IN_USE, X, ST_CONF},                        /* MSG_SETCONFIG_CMD */
    {AVDT_SCB_HDL_GETCONFIG_CMD, X, ST_CONF},                 /* MSG_GETCONFIG_CMD */
    {AVDT_SCB_HDL_OPEN_CMD, X, ST_CONF},                      /* MSG_OPEN_CMD */
    {X, X, ST_CONF},                                          /* MSG_START_CMD */
    {X, X, ST_CONF},                                          /* MSG_SUSPEND_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_CONF},                         /* MSG_CLOSE_CMD */
    {AVDT_SCB_HDL_ABORT_CMD, X, ST_CONF},                     /* MSG_ABORT_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_CONF},                         /* MSG_RECONFIG_CMD */
    {AVDT_SCB_HDL_SECURITY_CMD, X, ST_CONF},                  /* MSG_SECURITY_CMD */
    {AVDT_SCB_HDL_DELAY_RPT_CMD, X, ST_CONF},                 /* MSG_DELAY_RPT_CMD */
    {AVDT_SCB_HDL_DELAY_RPT_RSP, X, ST_CONF},                 /* MSG_DELAY_RPT_RSP */
    {X, X, ST_CONF},                                          /* MSG_SETCONFIG_RSP */
    {AVDT_SCB_HDL_GETCONFIG_RSP, X, ST_CONF},                 /* MSG_GETCONFIG_RSP */
    {AVDT_SCB_HDL_OPEN_RSP, X, ST_OPENING},                   /* MSG_OPEN_RSP */
    {X, X, ST_CONF},                                          /* MSG_START_RSP */
    {X, X, ST_CONF},                                          /* MSG_SUSPEND_RSP */
    {X, X, ST_CONF},                                          /* MSG_CLOSE_RSP */
    {AVDT_SCB_HDL_ABORT_RSP, AVDT_SCB_HDL_TC_CLOSE, ST_IDLE}, /* MSG_ABORT_RSP */
    {X, X, ST_CONF},                                          /* MSG_RECONFIG_RSP */
    {AVDT_SCB_HDL_SECURITY_RSP, X, ST_CONF},                  /* MSG_SECURITY_RSP */
    {X, X, ST_CONF},                                          /* MSG_SETCONFIG_REJ */
    {AVDT_SCB_HDL_OPEN_REJ, X, ST_IDLE},                      /* MSG_OPEN_REJ */
    {AVDT_SCB_HDL_START_RSP, X, ST_CONF},                     /* MSG_START_REJ */
    {AVDT_SCB_HDL_SUSPEND_RSP, X, ST_CONF},                   /* MSG_SUSPEND_REJ */
    {X, X, ST_CONF},                                          /* TC_TOUT */
    {X, X, ST_CONF},                                          /* TC_OPEN */
    {X, X, ST_CONF},                                          /* TC_CLOSE */
    {X, X, ST_CONF},                                          /* TC_CONG */
    {AVDT_SCB_DROP_PKT, X, ST_CONF},                          /* TC_DATA */
    {AVDT_SCB_HDL_TC_CLOSE, X, ST_IDLE},                      /* CC_CLOSE */
};

// Waiting for the transport channel. TC_OPEN moves on to open, TC_CLOSE drops back to idle, and
// TC_TOUT gives up by sending an abort and entering closing. CLOSE_RSP and ABORT_RSP send their
// answer first and then close the channel at once with SND_TC_CLOSE; the open and streaming tables
// run TC_TIMER at that point instead. The peer's close and abort commands leave the state alone,
// since the change comes with our response.
static const UINT8 avdt_scb_st_opening[AVDT_SCB_NUM_EVTS][3] = {
    {AVDT_SCB_SND_CLOSE_REQ, AVDT_SCB_SET_REMOVE, ST_CLOSING},   /* REMOVE */
    {AVDT_SCB_FREE_PKT, X, ST_OPENING},                          /* WRITE_REQ */
    {AVDT_SCB_SND_GETCONFIG_REQ, X, ST_OPENING},                 /* GETCONFIG_REQ */
    {AVDT_SCB_SND_DELAY_RPT_REQ, X, ST_OPENING},                 /* DELAY_RPT_REQ */
    {AVDT_SCB_CB_ERR, X, ST_OPENING},                            /* SETCONFIG_REQ */
    {AVDT_SCB_CB_ERR, X, ST_OPENING},                            /* OPEN_REQ */
    {AVDT_SCB_SND_CLOSE_REQ, X, ST_CLOSING},                     /* CLOSE_REQ */
    {AVDT_SCB_CB_ERR, X, ST_OPENING},                            /* RECONFIG_REQ */
    {AVDT_SCB_SND_SECURITY_REQ, X, ST_OPENING},                  /* SECURITY_REQ */
    {AVDT_SCB_SND_ABORT_REQ, X, ST_CLOSING},                     /* ABORT_REQ */
    {AVDT_SCB_SND_GETCONFIG_RSP, X, ST_OPENING},                 /* GETCONFIG_RSP */
    {X, X, ST_OPENING},                                          /* SETCONFIG_RSP */
    {X, X, ST_OPENING},                                          /* SETCONFIG_REJ */
    {X, X, ST_OPENING},                                          /* OPEN_RSP */
    {AVDT_SCB_SND_CLOSE_RSP, AVDT_SCB_SND_TC_CLOSE, ST_CLOSING}, /* CLOSE_RSP */
    {X, X, ST_OPENING},                                          /* RECONFIG_RSP */
    {AVDT_SCB_SND_SECURITY_RSP, X, ST_OPENING},                  /* SECURITY_RSP */
    {AVDT_SCB_SND_ABORT_RSP, AVDT_SCB_SND_TC_CLOSE, ST_CLOSING}, /* ABORT_RSP */
    {AVDT_SCB_SET_SCMS, AVDT_SCB_SYNC_SCMS, ST_OPENING},         /* SET_SCMS */
    {AVDT_SCB_REJ_STATE, X, ST_OPENING},                         /* MSG_SETCONFIG_CMD */
    {AVDT_SCB_HDL_GETCONFIG_CMD, X, ST_OPENING},                 /* MSG_GETCONFIG_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_OPENING},                         /* MSG_OPEN_CMD */
    {X, X, ST_OPENING},                                          /* MSG_START_CMD */
    {X, X, ST_OPENING},                                          /* MSG_SUSPEND_CMD */
    {AVDT_SCB_HDL_CLOSE_CMD, X, ST_OPENING},                     /* MSG_CLOSE_CMD */
    {AVDT_SCB_HDL_ABORT_CMD, X, ST_OPENING},                     /* MSG_ABORT_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_OPENING},                         /* MSG_RECONFIG_CMD */
    {AVDT_SCB_HDL_SECURITY_CMD, X, ST_OPENING},                  /* MSG_SECURITY_CMD */
    {AVDT_SCB_HDL_DELAY_RPT_CMD, X, ST_OPENING},                 /* MSG_DELAY_RPT_CMD */
    {AVDT_SCB_HDL_DELAY_RPT_RSP, X, ST_OPENING},                 /* MSG_DELAY_RPT_RSP */
    {X, X, ST_OPENING},                                          /* MSG_SETCONFIG_RSP */
    {AVDT_SCB_HDL_GETCONFIG_RSP, X, ST_OPENING},                 /* MSG_GETCONFIG_RSP */
    {X, X, ST_OPENING},                                          /* MSG_OPEN_RSP */
    {X, X, ST_OPENING},                                          /* MSG_START_RSP */
    {X, X, ST_OPENING},                                          /* MSG_SUSPEND_RSP */
    {X, X, ST_OPENING},                                          /* MSG_CLOSE_RSP */
    {AVDT_SCB_SND_TC_CLOSE, AVDT_SCB_HDL_ABORT_RSP, ST_CLOSING}, /* MSG_ABORT_RSP */
    {X, X, ST_OPENING},                                          /* MSG_RECONFIG_RSP */
    {AVDT_SCB_HDL_SECURITY_RSP, X, ST_OPENING},                  /* MSG_SECURITY_RSP */
    {X, X, ST_OPENING},                                          /* MSG_SETCONFIG_REJ */
    {X, X, ST_OPENING},                                          /* MSG_OPEN_REJ */
    {AVDT_SCB_HDL_START_RSP, X, ST_OPENING},                     /* MSG_START_REJ */
    {AVDT_SCB_HDL_SUSPEND_RSP, X, ST_OPENING},                   /* MSG_SUSPEND_REJ */
    {AVDT_SCB_SND_ABORT_REQ, X, ST_CLOSING},                     /* TC_TOUT */
    {AVDT_SCB_HDL_TC_OPEN, X, ST_OPEN},                          /* TC_OPEN */
    {AVDT_SCB_HDL_TC_CLOSE, X, ST_IDLE},                         /* TC_CLOSE */
    {AVDT_SCB_CONG_STATE, X, ST_OPENING},                        /* TC_CONG */
    {AVDT_SCB_DROP_PKT, X, ST_OPENING},                          /* TC_DATA */
    {AVDT_SCB_SND_TC_CLOSE, X, ST_CLOSING},                      /* CC_CLOSE */
};

// Open but not streaming. MSG_START_CMD and MSG_START_RSP lead to streaming, while MSG_START_REJ
// runs the same HDL_START_RSP action and stays here. This is the only table that sends or accepts
// a reconfiguration; the others report an error to the caller or reject the peer. TC_OPEN and
// TC_CLOSE keep the state and use the _STO actions, unlike opening, where the same events change
// it. After CLOSE_RSP or ABORT_RSP the block enters closing with TC_TIMER run, so that a TC_TOUT
// there can close the channel if no TC_CLOSE comes first.
static const UINT8 avdt_scb_st_open[AVDT_SCB_NUM_EVTS][3] = {
    {AVDT_SCB_SND_CLOSE_REQ, AVDT_SCB_SET_REMOVE, ST_CLOSING},   /* REMOVE */
    {AVDT_SCB_FREE_PKT, X, ST_OPEN},                             /* WRITE_REQ */
    {AVDT_SCB_SND_GETCONFIG_REQ, X, ST_OPEN},                    /* GETCONFIG_REQ */
    {AVDT_SCB_SND_DELAY_RPT_REQ, X, ST_OPEN},                    /* DELAY_RPT_REQ */
    {AVDT_SCB_CB_ERR, X, ST_OPEN},                               /* SETCONFIG_REQ */
    {AVDT_SCB_CB_ERR, X, ST_OPEN},                               /* OPEN_REQ */
    {AVDT_SCB_SND_CLOSE_REQ, X, ST_CLOSING},                     /* CLOSE_REQ */
    {AVDT_SCB_SND_RECONFIG_REQ, X, ST_OPEN},                     /* RECONFIG_REQ */
    {AVDT_SCB_SND_SECURITY_REQ, X, ST_OPEN},                     /* SECURITY_REQ */
    {AVDT_SCB_SND_ABORT_REQ, X, ST_CLOSING},                     /* ABORT_REQ */
    {AVDT_SCB_SND_GETCONFIG_RSP, X, ST_OPEN},                    /* GETCONFIG_RSP */
    {X, X, ST_OPEN},                                             /* SETCONFIG_RSP */
    {X, X, ST_OPEN},                                             /* SETCONFIG_REJ */
    {X, X, ST_OPEN},                                             /* OPEN_RSP */
    {AVDT_SCB_SND_CLOSE_RSP, AVDT_SCB_TC_TIMER, ST_CLOSING},     /* CLOSE_RSP */
    {AVDT_SCB_SND_RECONFIG_RSP, X, ST_OPEN},                     /* RECONFIG_RSP */
    {AVDT_SCB_SND_SECURITY_RSP, X, ST_OPEN},                     /* SECURITY_RSP */
    {AVDT_SCB_SND_ABORT_RSP, AVDT_SCB_TC_TIMER, ST_CLOSING},     /* ABORT_RSP */
    {AVDT_SCB_SET_SCMS, AVDT_SCB_SYNC_SCMS, ST_OPEN},            /* SET_SCMS */
    {AVDT_SCB_REJ_STATE, X, ST_OPEN},                            /* MSG_SETCONFIG_CMD */
    {AVDT_SCB_HDL_GETCONFIG_CMD, X, ST_OPEN},                    /* MSG_GETCONFIG_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_OPEN},                            /* MSG_OPEN_CMD */
    {AVDT_SCB_HDL_START_CMD, X, ST_STREAM},                      /* MSG_START_CMD */
    {X, X, ST_OPEN},                                             /* MSG_SUSPEND_CMD */
    {AVDT_SCB_HDL_CLOSE_CMD, X, ST_OPEN},                        /* MSG_CLOSE_CMD */
    {AVDT_SCB_HDL_ABORT_CMD, X, ST_OPEN},                        /* MSG_ABORT_CMD */
    {AVDT_SCB_HDL_RECONFIG_CMD, X, ST_OPEN},                     /* MSG_RECONFIG_CMD */
    {AVDT_SCB_HDL_SECURITY_CMD, X, ST_OPEN},                     /* MSG_SECURITY_CMD */
    {AVDT_SCB_HDL_DELAY_RPT_CMD, X, ST_OPEN},                    /* MSG_DELAY_RPT_CMD */
    {AVDT_SCB_HDL_DELAY_RPT_RSP, X, ST_OPEN},                    /* MSG_DELAY_RPT_RSP */
    {X, X, ST_OPEN},                                             /* MSG_SETCONFIG_RSP */
    {AVDT_SCB_HDL_GETCONFIG_RSP, X, ST_OPEN},                    /* MSG_GETCONFIG_RSP */
    {X, X, ST_OPEN},                                             /* MSG_OPEN_RSP */
    {AVDT_SCB_HDL_START_RSP, X, ST_STREAM},                      /* MSG_START_RSP */
    {X, X, ST_OPEN},                                             /* MSG_SUSPEND_RSP */
    {X, X, ST_OPEN},                                             /* MSG_CLOSE_RSP */
    {AVDT_SCB_SND_TC_CLOSE, AVDT_SCB_HDL_ABORT_RSP, ST_CLOSING}, /* MSG_ABORT_RSP */
    {AVDT_SCB_HDL_RECONFIG_RSP, X, ST_OPEN},                     /* MSG_RECONFIG_RSP */
    {AVDT_SCB_HDL_SECURITY_RSP, X, ST_OPEN},                     /* MSG_SECURITY_RSP */
    {X, X, ST_OPEN},                                             /* MSG_SETCONFIG_REJ */
    {X, X, ST_OPEN},                                             /* MSG_OPEN_REJ */
    {AVDT_SCB_HDL_START_RSP, X, ST_OPEN},                        /* MSG_START_REJ */
    {AVDT_SCB_HDL_SUSPEND_RSP, X, ST_OPEN},                      /* MSG_SUSPEND_REJ */
    {X, X, ST_OPEN},                                             /* TC_TOUT */
    {AVDT_SCB_HDL_TC_OPEN_STO, X, ST_OPEN},                      /* TC_OPEN */
    {AVDT_SCB_HDL_TC_CLOSE_STO, X, ST_OPEN},                     /* TC_CLOSE */
    {AVDT_SCB_CONG_STATE, X, ST_OPEN},                           /* TC_CONG */
    {AVDT_SCB_DROP_PKT, X, ST_OPEN},                             /* TC_DATA */
    {AVDT_SCB_SND_TC_CLOSE, X, ST_CLOSING},                      /* CC_CLOSE */
};

// Media flows. WRITE_REQ runs HDL_WRITE_REQ and then CHK_SND_PKT, and TC_CONG runs CONG_STATE and
// then CHK_SND_PKT. The order matters in both rows: the new packet or the new congestion state has
// to be recorded before the check whether something can be sent. A suspend command or response
// returns to open and runs CLR_PKT, while a rejected suspend keeps streaming. ABORT_REQ and
// MSG_ABORT_CMD also run CLR_PKT, but the peer's abort leaves the state unchanged until ABORT_RSP.
// Closing from here uses SND_STREAM_CLOSE in place of SND_CLOSE_REQ.
static const UINT8 avdt_scb_st_stream[AVDT_SCB_NUM_EVTS][3] = {
    {AVDT_SCB_SND_STREAM_CLOSE, AVDT_SCB_SET_REMOVE, ST_CLOSING}, /* REMOVE */
    {AVDT_SCB_HDL_WRITE_REQ, AVDT_SCB_CHK_SND_PKT, ST_STREAM},    /* WRITE_REQ */
    {AVDT_SCB_SND_GETCONFIG_REQ, X, ST_STREAM},                   /* GETCONFIG_REQ */
    {AVDT_SCB_SND_DELAY_RPT_REQ, X, ST_STREAM},                   /* DELAY_RPT_REQ */
    {AVDT_SCB_CB_ERR, X, ST_STREAM},                              /* SETCONFIG_REQ */
    {AVDT_SCB_CB_ERR, X, ST_STREAM},                              /* OPEN_REQ */
    {AVDT_SCB_SND_STREAM_CLOSE, X, ST_CLOSING},                   /* CLOSE_REQ */
    {AVDT_SCB_CB_ERR, X, ST_STREAM},                              /* RECONFIG_REQ */
    {AVDT_SCB_SND_SECURITY_REQ, X, ST_STREAM},                    /* SECURITY_REQ */
    {AVDT_SCB_SND_ABORT_REQ, AVDT_SCB_CLR_PKT, ST_CLOSING},       /* ABORT_REQ */
    {AVDT_SCB_SND_GETCONFIG_RSP, X, ST_STREAM},                   /* GETCONFIG_RSP */
    {X, X, ST_STREAM},                                            /* SETCONFIG_RSP */
    {X, X, ST_STREAM},                                            /* SETCONFIG_REJ */
    {X, X, ST_STREAM},                                            /* OPEN_RSP */
    {AVDT_SCB_SND_CLOSE_RSP, AVDT_SCB_TC_TIMER, ST_CLOSING},      /* CLOSE_RSP */
    {X, X, ST_STREAM},                                            /* RECONFIG_RSP */
    {AVDT_SCB_SND_SECURITY_RSP, X, ST_STREAM},                    /* SECURITY_RSP */
    {AVDT_SCB_SND_ABORT_RSP, AVDT_SCB_TC_TIMER, ST_CLOSING},      /* ABORT_RSP */
    {AVDT_SCB_SET_SCMS, AVDT_SCB_SYNC_SCMS, ST_STREAM},           /* SET_SCMS */
    {AVDT_SCB_REJ_STATE, X, ST_STREAM},                           /* MSG_SETCONFIG_CMD */
    {AVDT_SCB_HDL_GETCONFIG_CMD, X, ST_STREAM},                   /* MSG_GETCONFIG_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_STREAM},                           /* MSG_OPEN_CMD */
    {X, X, ST_STREAM},                                            /* MSG_START_CMD */
    {AVDT_SCB_HDL_SUSPEND_CMD, AVDT_SCB_CLR_PKT, ST_OPEN},        /* MSG_SUSPEND_CMD */
    {AVDT_SCB_HDL_CLOSE_CMD, X, ST_STREAM},                       /* MSG_CLOSE_CMD */
    {AVDT_SCB_HDL_ABORT_CMD, AVDT_SCB_CLR_PKT, ST_STREAM},        /* MSG_ABORT_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_STREAM},                           /* MSG_RECONFIG_CMD */
    {AVDT_SCB_HDL_SECURITY_CMD, X, ST_STREAM},                    /* MSG_SECURITY_CMD */
    {AVDT_SCB_HDL_DELAY_RPT_CMD, X, ST_STREAM},                   /* MSG_DELAY_RPT_CMD */
    {AVDT_SCB_HDL_DELAY_RPT_RSP, X, ST_STREAM},                   /* MSG_DELAY_RPT_RSP */
    {X, X, ST_STREAM},                                            /* MSG_SETCONFIG_RSP */
    {AVDT_SCB_HDL_GETCONFIG_RSP, X, ST_STREAM},                   /* MSG_GETCONFIG_RSP */
    {X, X, ST_STREAM},                                            /* MSG_OPEN_RSP */
    {X, X, ST_STREAM},                                            /* MSG_START_RSP */
    {AVDT_SCB_HDL_SUSPEND_RSP, AVDT_SCB_CLR_PKT, ST_OPEN},        /* MSG_SUSPEND_RSP */
    {X, X, ST_STREAM},                                            /* MSG_CLOSE_RSP */
    {X, X, ST_STREAM},                                            /* MSG_ABORT_RSP */
    {AVDT_SCB_HDL_RECONFIG_RSP, X, ST_STREAM},                    /* MSG_RECONFIG_RSP */
    {AVDT_SCB_HDL_SECURITY_RSP, X, ST_STREAM},                    /* MSG_SECURITY_RSP */
    {X, X, ST_STREAM},                                            /* MSG_SETCONFIG_REJ */
    {X, X, ST_STREAM},                                            /* MSG_OPEN_REJ */
    {AVDT_SCB_HDL_START_RSP, X, ST_STREAM},                       /* MSG_START_REJ */
    {AVDT_SCB_HDL_SUSPEND_RSP, X, ST_STREAM},                     /* MSG_SUSPEND_REJ */
    {X, X, ST_STREAM},                                            /* TC_TOUT */
    {X, X, ST_STREAM},                                            /* TC_OPEN */
    {AVDT_SCB_HDL_TC_CLOSE_STO, X, ST_STREAM},                    /* TC_CLOSE */
    {AVDT_SCB_CONG_STATE, AVDT_SCB_CHK_SND_PKT, ST_STREAM},       /* TC_CONG */
    {AVDT_SCB_HDL_PKT, X, ST_STREAM},                             /* TC_DATA */
    {AVDT_SCB_SND_TC_CLOSE, X, ST_CLOSING},                       /* CC_CLOSE */
};

// Waiting for the channel to go down. TC_CLOSE is the only row that leaves, and it goes to idle. A
// close or abort response from the peer, TC_TOUT and a late TC_OPEN all run SND_TC_CLOSE, which
// leads towards that event. Repeated CLOSE_REQ and ABORT_REQ are ignored, and so is CC_CLOSE,
// because closing is already under way. REMOVE runs only SET_REMOVE here, with no further message
// to the peer.
static const UINT8 avdt_scb_st_closing[AVDT_SCB_NUM_EVTS][3] = {
    {AVDT_SCB_SET_REMOVE, X, ST_CLOSING},                        /* REMOVE */
    {AVDT_SCB_FREE_PKT, X, ST_CLOSING},                          /* WRITE_REQ */
    {X, X, ST_CLOSING},                                          /* GETCONFIG_REQ */
    {X, X, ST_CLOSING},                                          /* DELAY_RPT_REQ */
    {AVDT_SCB_CB_ERR, X, ST_CLOSING},                            /* SETCONFIG_REQ */
    {X, X, ST_CLOSING},                                          /* OPEN_REQ */
    {X, X, ST_CLOSING},                                          /* CLOSE_REQ */
    {AVDT_SCB_CB_ERR, X, ST_CLOSING},                            /* RECONFIG_REQ */
    {AVDT_SCB_CB_ERR, X, ST_CLOSING},                            /* SECURITY_REQ */
    {X, X, ST_CLOSING},                                          /* ABORT_REQ */
    {X, X, ST_CLOSING},                                          /* GETCONFIG_RSP */
    {X, X, ST_CLOSING},                                          /* SETCONFIG_RSP */
    {X, X, ST_CLOSING},                                          /* SETCONFIG_REJ */
    {X, X, ST_CLOSING},                                          /* OPEN_RSP */
    {X, X, ST_CLOSING},                                          /* CLOSE_RSP */
    {X, X, ST_CLOSING},                                          /* RECONFIG_RSP */
    {X, X, ST_CLOSING},                                          /* SECURITY_RSP */
    {AVDT_SCB_SND_ABORT_RSP, X, ST_CLOSING},                     /* ABORT_RSP */
    {AVDT_SCB_SET_SCMS, AVDT_SCB_SYNC_SCMS, ST_CLOSING},         /* SET_SCMS */
    {AVDT_SCB_REJ_STATE, X, ST_CLOSING},                         /* MSG_SETCONFIG_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_CLOSING},                         /* MSG_GETCONFIG_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_CLOSING},                         /* MSG_OPEN_CMD */
    {X, X, ST_CLOSING},                                          /* MSG_START_CMD */
    {X, X, ST_CLOSING},                                          /* MSG_SUSPEND_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_CLOSING},                         /* MSG_CLOSE_CMD */
    {AVDT_SCB_HDL_ABORT_CMD, X, ST_CLOSING},                     /* MSG_ABORT_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_CLOSING},                         /* MSG_RECONFIG_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_CLOSING},                         /* MSG_SECURITY_CMD */
    {AVDT_SCB_REJ_STATE, X, ST_CLOSING},                         /* MSG_DELAY_RPT_CMD */
    {AVDT_SCB_HDL_DELAY_RPT_RSP, X, ST_CLOSING},                 /* MSG_DELAY_RPT_RSP */
    {X, X, ST_CLOSING},                                          /* MSG_SETCONFIG_RSP */
    {X, X, ST_CLOSING},                                          /* MSG_GETCONFIG_RSP */
    {X, X, ST_CLOSING},                                          /* MSG_OPEN_RSP */
    {X, X, ST_CLOSING},                                          /* MSG_START_RSP */
    {X, X, ST_CLOSING},                                          /* MSG_SUSPEND_RSP */
    {AVDT_SCB_SND_TC_CLOSE, AVDT_SCB_HDL_CLOSE_RSP, ST_CLOSING}, /* MSG_CLOSE_RSP */
    {AVDT_SCB_SND_TC_CLOSE, AVDT_SCB_HDL_ABORT_RSP, ST_CLOSING}, /* MSG_ABORT_RSP */
    {X, X, ST_CLOSING},                                          /* MSG_RECONFIG_RSP */
    {X, X, ST_CLOSING},                                          /* MSG_SECURITY_RSP */
    {X, X, ST_CLOSING},                                          /* MSG_SETCONFIG_REJ */
    {X, X, ST_CLOSING},                                          /* MSG_OPEN_REJ */
    {AVDT_SCB_HDL_START_RSP, X, ST_CLOSING},                     /* MSG_START_REJ */
    {AVDT_SCB_HDL_SUSPEND_RSP, X, ST_CLOSING},                   /* MSG_SUSPEND_REJ */
    {AVDT_SCB_SND_TC_CLOSE, X, ST_CLOSING},                      /* TC_TOUT */
    {AVDT_SCB_SND_TC_CLOSE, X, ST_CLOSING},                      /* TC_OPEN */
    {AVDT_SCB_HDL_TC_CLOSE, X, ST_IDLE},                         /* TC_CLOSE */
    {X, X, ST_CLOSING},                                          /* TC_CONG */
    {AVDT_SCB_DROP_PKT, X, ST_CLOSING},                          /* TC_DATA */
    {X, X, ST_CLOSING},                                          /* CC_CLOSE */
};

#undef X

// Points to rows of three bytes, so table[event] is a row, [0] and [1] are its actions and [2] is
// the next state. The tables themselves have AVDT_SCB_NUM_EVTS rows. A row left out at the end
// would be filled with zeros, which is not an empty row: it means action 0,
// avdt_scb_hdl_abort_cmd, twice and a move to idle.
typedef const UINT8 (*tAVDT_SCB_ST_TBL)[3];
// Indexed by p_scb->state, so the order has to follow the state values and agree with
// avdt_scb_st_str: 0 idle, 1 configured, 2 opening, 3 open, 4 streaming, 5 closing.
static const tAVDT_SCB_ST_TBL avdt_scb_st_tbl[] = {avdt_scb_st_idle,    avdt_scb_st_conf,
                                                   avdt_scb_st_opening, avdt_scb_st_open,
                                                   avdt_scb_st_stream,  avdt_scb_st_closing};

// Drives one block through one event. With state 3 (open) and MSG_START_CMD_EVT (22), the row is
// {HDL_START_CMD, X, STREAM}: the state becomes 4, avdt_scb_hdl_start_cmd runs, and the loop ends
// at X. p_data is passed to the actions unchecked, so its content has to fit the event.
void avdt_scb_event(tAVDT_SCB *p_scb, UINT8 event, tAVDT_SCB_EVT *p_data) {
  // The event and the state are both used as array indexes below, for the tables and for the trace
  // names, so a value out of range is dropped here without a trace. The null test has to come
  // first because the last test reads the block.
  if (p_scb == NULL || event >= AVDT_SCB_NUM_EVTS || p_scb->state > AVDT_SCB_CLOSING_ST)
    return;
  AVDT_TRACE_EVENT("SCB hdl=%d event=%d/%s state=%s", avdt_scb_to_hdl(p_scb), event,
                   avdt_scb_evt_str[event], avdt_scb_st_str[p_scb->state]);
  // Actions receive only the block and the data, not the event. One action can serve several
  // events, such as HDL_START_RSP for both MSG_START_RSP and MSG_START_REJ, and this field is how
  // it can tell them apart.
  p_scb->curr_evt = event;

  // Kept in a local variable so that both actions come from the row of the state in which the
  // event arrived. Looking the table up again through p_scb->state after the assignment below
  // would pick a row from the new state's table.
  tAVDT_SCB_ST_TBL state_table = avdt_scb_st_tbl[p_scb->state];
  if (p_scb->state != state_table[event][2])
    AVDT_TRACE_EVENT("AVDT_SCB new_state=%s", avdt_scb_st_str[state_table[event][2]]);
  // The state changes before the actions run. An action therefore sees the new state, and an event
  // it raises for the same block is looked up in the new state's table. Moving this line after the
  // loop would overwrite the result of such a nested event.
  p_scb->state = state_table[event][2];

  // Only columns 0 and 1 hold actions; column 2 is the next state and must not be used as an
  // action code.
  for (int i = 0; i < 2; i++) {
    UINT8 action = state_table[event][i];
    // An empty slot ends the row, so the second action depends on the first being present. The
    // test also keeps the ignore code from being used as an index into the names and functions
    // below.
    if (action == AVDT_SCB_IGNORE)
      break;
    AVDT_TRACE_EVENT("AVDT_SCB act=%s", avdt_scb_act_str[action]);
    (*avdt_cb.p_scb_act[action])(p_scb, p_data);
  }
}

// Marks every slot as free and idle by zeroing it. No timer is stopped and no buffer is freed, so
// this belongs at start-up, before any block is in use; a block in use goes back through
// avdt_scb_dealloc.
void avdt_scb_init(void) {
  memset(avdt_cb.scb, 0, sizeof(avdt_cb.scb));
}

// Claims the first free slot and returns its block, set up from p_cs, which must not be null. The
// lowest free slot wins, so the handle of a removed stream is soon given out again: with slots 0
// and 2 taken, the next block is slot 1 with handle 2.
tAVDT_SCB *avdt_scb_alloc(tAVDT_CS *p_cs) {
  for (int i = 0; i < AVDT_NUM_SEPS; i++) {
    tAVDT_SCB *p_scb = &avdt_cb.scb[i];
    if (p_scb->allocated)
      continue;
    // Clears what the last user left, which also puts the state back to idle. It has to come
    // before the assignments below, as it would wipe them.
    memset(p_scb, 0, sizeof(tAVDT_SCB));
    p_scb->allocated = TRUE;
    // Copies the whole structure, so later changes to the block's configuration, such as the
    // channel ids set below, do not reach the caller's p_cs. Pointers or callbacks inside it are
    // copied as values and must stay valid as long as the block uses them.
    p_scb->cs = *p_cs;
    // Has to follow the memset and come before any use of the queue; avdt_scb_dealloc drains this
    // queue until it is empty.
    GKI_init_q(&p_scb->frag_q);
    // Ties the timer to its block, so that an expiry can be traced back to the stream. The address
    // stays valid because blocks never move within avdt_cb.scb.
    p_scb->timer_entry.param = (uintptr_t)p_scb;
    // Gives the same value as avdt_scb_to_hdl for this slot.
    UINT8 hdl = (UINT8)(i + 1);
    // Channel ids are handed out only when multiplexing is asked for; without it, both fields keep
    // what was copied from p_cs. The report id also needs the reporting bit.
    if (p_cs->cfg.psc_mask & AVDT_PSC_MUX) {
      // Each handle owns two neighbouring ids, the odd one for media and the even one for reports:
      // handle 1 gets 1 and 2, handle 3 gets 5 and 6. No two blocks share an id while 2 *
      // AVDT_NUM_SEPS fits in a UINT8.
      p_scb->cs.cfg.mux_tcid_media = (UINT8)(2 * hdl - 1);
      if (p_cs->cfg.psc_mask & AVDT_PSC_REPORT)
        p_scb->cs.cfg.mux_tcid_report = (UINT8)(2 * hdl);
    }
    AVDT_TRACE_DEBUG("avdt_scb_alloc hdl=%d, psc_mask:0x%x", hdl, p_cs->cfg.psc_mask);
    return p_scb;
  }
  // Reached only when every slot is allocated. Callers have to be ready for the NULL result.
  AVDT_TRACE_WARNING("Out of scbs");
  return NULL;
}

// Gives the slot back together with all the block holds. It has the signature of an action because
// the idle table runs it for REMOVE; p_data is not used. After the call the handle no longer
// resolves through avdt_scb_by_hdl until the slot is allocated again.
void avdt_scb_dealloc(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  AVDT_TRACE_DEBUG("avdt_scb_dealloc hdl=%d", avdt_scb_to_hdl(p_scb));
  // Comes first because the timer entry is part of the block: it must not still be running when
  // its memory is zeroed or handed to a new stream.
  btu_stop_timer(&p_scb->timer_entry);
  void *p_buf;
  // Frees the queued buffers one by one until GKI_dequeue returns NULL. This has to happen before
  // the memset, which would erase the only links to them here and leak the memory.
  while ((p_buf = GKI_dequeue(&p_scb->frag_q)) != NULL)
    GKI_freebuf(p_buf);
  // The pending packet is held outside the queue, so it needs its own release. NULL means that
  // none is waiting.
  if (p_scb->p_pkt != NULL)
    GKI_freebuf(p_scb->p_pkt);
  // Clears allocated, so avdt_scb_alloc can take the slot, and sets the state to 0, idle.
  // p_scb->p_ccb is cleared too, which ends the block's link to its connection.
  memset(p_scb, 0, sizeof(tAVDT_SCB));
}

// Pointer subtraction counts whole blocks, so &avdt_cb.scb[0] gives 1 and &avdt_cb.scb[3] gives 4.
// The pointer must lie inside avdt_cb.scb; nothing here checks it. Starting at 1 leaves 0 free to
// mean "no handle".
UINT8 avdt_scb_to_hdl(tAVDT_SCB *p_scb) {
  return (UINT8)(p_scb - avdt_cb.scb + 1);
}

// The reverse of avdt_scb_to_hdl, for handles that may be stale or wrong. It returns NULL for
// these, so callers test the result instead of the handle.
tAVDT_SCB *avdt_scb_by_hdl(UINT8 hdl) {
  // Must come before the array access: handle 0 would index -1, and a handle above AVDT_NUM_SEPS
  // would read past the last block.
  if (hdl < 1 || hdl > AVDT_NUM_SEPS) {
    AVDT_TRACE_DEBUG("scb hdl %d out of range", hdl);
    return NULL;
  }
  tAVDT_SCB *p_scb = &avdt_cb.scb[hdl - 1];
  // A handle in range can still belong to a free slot, whose zeroed content would otherwise pass
  // for an idle stream.
  if (!p_scb->allocated) {
    AVDT_TRACE_DEBUG("scb hdl %d not allocated", hdl);
    return NULL;
  }
  return p_scb;
}

// Checks that each listed stream belongs to p_ccb and is in the state that the planned operation
// needs. It stops at the first failure, returns that handle and sets *p_err_code; when no entry
// fails, both are 0, as they are for an empty list. For handles {1, 2} with stream 1 open and
// stream 2 streaming, a check that needs open returns 2 with AVDT_ERR_BAD_STATE. No stream is
// changed.
UINT8 avdt_scb_verify(tAVDT_CCB *p_ccb, UINT8 state, UINT8 *p_seid, UINT16 num_seid,
                      UINT8 *p_err_code) {
  // Maps the caller's verify code to the block state it requires: codes 0 and 3 need open, 1 and 2
  // need streaming. The code is used directly as the index, so callers must pass 0 to 3, and the
  // order here must follow the AVDT_VERIFY values.
  static const UINT8 needed[] = {AVDT_SCB_OPEN_ST, AVDT_SCB_STREAM_ST, AVDT_SCB_STREAM_ST,
                                 AVDT_SCB_OPEN_ST};
  UINT8 ret = 0;
  UINT16 nsc_mask = 0;
  *p_err_code = 0;
  // Stops at the end of the list or after AVDT_NUM_SEPS entries, whichever comes first.
  for (int i = 0; i < num_seid && i < AVDT_NUM_SEPS; i++) {
    tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_seid[i]);
    // The null test has to stay first, since the other two read the block. An unknown handle, a
    // wrong state and a stream on another connection are all reported with the same error code.
    if (p_scb == NULL || p_scb->state != needed[state] || p_scb->p_ccb != p_ccb) {
      *p_err_code = AVDT_ERR_BAD_STATE;
      ret = p_seid[i];
      break;
    }
    // Reached only by a stream that is in the right state. Suspend can still fail if the end point
    // was registered as not supporting that command, and this gets its own error code so that
    // callers can tell it from a wrong state.
    if (state == AVDT_VERIFY_SUSPEND && (p_scb->cs.nsc_mask & AVDT_NSC_SUSPEND)) {
      // Kept only for the trace below, where 0 means that the check did not fail for this reason.
      nsc_mask = p_scb->cs.nsc_mask;
      *p_err_code = AVDT_ERR_NSC;
      ret = p_seid[i];
      break;
    }
  }
  AVDT_TRACE_DEBUG("avdt_scb_verify state %d, nsc_mask0x%x, ret: %d", state, nsc_mask, ret);
  return ret;
}

// Replaces local handles with the peer's stream ids, in the caller's own list. Run it once per
// list: a second pass would take the peer's ids for local handles and translate them again. An
// entry with no allocated block stays as it is.
void avdt_scb_peer_seid_list(tAVDT_MULTI *p_multi) {
  for (int i = 0; i < p_multi->num_seps && i < AVDT_NUM_SEPS; i++) {
    tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_multi->seid_list[i]);
    if (p_scb != NULL)
      p_multi->seid_list[i] = p_scb->peer_seid;
  }
}

// Derives the value from two bytes of the stored codec information, so the same configuration
// gives the same result each time. The bytes are combined with OR, not placed side by side: 0x01
// and 0x02 give 0x03, in either order.
UINT32 avdt_scb_gen_ssrc(tAVDT_SCB *p_scb) {
  return (UINT32)(p_scb->cs.cfg.codec_info[1] | p_scb->cs.cfg.codec_info[2]);
}

// Returns the first allocated block whose connection has this peer address, or NULL. If a peer has
// several streams, the one with the lowest handle is returned, so the result identifies the peer
// rather than one particular stream.
tAVDT_SCB *avdt_find_scb_by_addr(BD_ADDR bd_addr) {
  for (int i = 0; i < AVDT_NUM_SEPS; i++) {
    tAVDT_SCB *p_scb = &avdt_cb.scb[i];
    // A block can be allocated before it has a connection, so p_ccb must be tested before its
    // address is read. Such blocks are skipped.
    if (p_scb->allocated && p_scb->p_ccb != NULL &&
        memcmp(p_scb->p_ccb->peer_addr, bd_addr, BD_ADDR_LEN) == 0)
      return p_scb;
  }
  return NULL;
}
