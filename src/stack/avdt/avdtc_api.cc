/* AVDTP application-controlled signalling: the application answers the peer's commands that
 * AVDTP otherwise answers itself, and sends Open, Get Configuration and Abort itself. */
#include <string.h>

#include "stack/avdt/avdt_int.h"

// Hands AVDTP signalling events to one registered callback and turns the application's decisions
// back into state machine events. AVDTC_Init installs the callback and two action tables in
// avdt_cb; from then on the state machines reach the static handlers here through those tables.
// Link handlers report handle 0 with the peer's address, stream handlers report the stream's
// handle with a NULL address. The application replies later through an AVDTC_ function, giving the
// label of the command it answers. With no callback registered an event is dropped here and
// nothing is answered.
static void avdtc_cback(UINT8 handle, UINT8 *bd_addr, UINT8 event, tAVDT_MSG *p_msg) {
  if (avdt_cb.p_conf_cback != NULL)
    (*avdt_cb.p_conf_cback)(handle, bd_addr, event, (tAVDTC_CTRL *)p_msg);
}

// The address handed out is the link block's own storage and the message is the event's, so an
// application that needs either after its callback returns must copy it.
static void avdtc_api_hdl_discover_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdtc_cback(0, p_ccb->peer_addr, AVDTC_DISCOVER_IND_EVT, &p_data->msg);
}

// The application must answer with the function that fits the command, AVDTC_GetCapRsp or
// AVDTC_GetAllCapRsp, because both replies raise the same event and differ only in signal
// identifier.
static void avdtc_api_hdl_getcap_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdtc_cback(0, p_ccb->peer_addr, AVDTC_GETCAP_IND_EVT, &p_data->msg);
}

/* The peer's Start or Suspend after the state check. */
static void avdtc_api_hdl_multi_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data, UINT8 kind,
                                    UINT8 sig_id, UINT8 event) {
  UINT8 err_code = 0;
  // A single pass covers the whole list from the peer: a result of 0 means every listed stream
  // passed, any other value is the SEID to blame, with the reason left in err_code.
  UINT8 seid = avdt_scb_verify(p_ccb, kind, p_data->msg.multi.seid_list, p_data->msg.multi.num_seps,
                               &err_code);
  // A failed check is answered here and the application never hears of the command. If SEID 3 of a
  // list fails, the rejection carries 3 as its parameter and no indication is raised, even when
  // the other streams passed.
  if (seid != 0) {
    // Only the two error fields are overwritten in the received message; the rest of its header
    // goes back as it came, so the rejection keeps the label of the peer's command.
    p_data->msg.hdr.err_code = err_code;
    p_data->msg.hdr.err_param = seid;
    avdt_msg_send_rej(p_ccb, sig_id, &p_data->msg);
    return;
  }
  // Nothing has been sent to the peer at this point. The application owes an answer through
  // AVDTC_StartRsp, AVDTC_SuspendRsp or AVDTC_Rej.
  avdtc_cback(0, p_ccb->peer_addr, event, &p_data->msg);
}

// The check kind, the signal to reject and the event to report must be changed together: a
// mismatch would test for the wrong state or reject under another command's identifier.
static void avdtc_api_hdl_start_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdtc_api_hdl_multi_cmd(p_ccb, p_data, AVDT_VERIFY_OPEN, AVDT_SIG_START, AVDTC_START_IND_EVT);
}

static void avdtc_api_hdl_suspend_cmd(tAVDT_CCB *p_ccb, tAVDT_CCB_EVT *p_data) {
  avdtc_api_hdl_multi_cmd(p_ccb, p_data, AVDT_VERIFY_SUSPEND, AVDT_SIG_SUSPEND,
                          AVDTC_SUSPEND_IND_EVT);
}

// Stream events name no address, so the handle is the application's only key for its reply, here
// AVDTC_AbortRsp.
static void avdtc_api_hdl_abort_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdtc_cback(avdt_scb_to_hdl(p_scb), NULL, AVDTC_ABORT_IND_EVT, &p_data->msg);
}

// CFM events report the peer's answer to a request of ours and need no reply, unlike the IND
// events, which report a command of the peer.
static void avdtc_api_hdl_abort_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdtc_cback(avdt_scb_to_hdl(p_scb), NULL, AVDTC_ABORT_CFM_EVT, &p_data->msg);
}

static void avdtc_api_hdl_close_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdtc_cback(avdt_scb_to_hdl(p_scb), NULL, AVDTC_CLOSE_IND_EVT, &p_data->msg);
}

static void avdtc_api_hdl_getconfig_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdtc_cback(avdt_scb_to_hdl(p_scb), NULL, AVDTC_GETCONFIG_IND_EVT, &p_data->msg);
}

static void avdtc_api_hdl_getconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdtc_cback(avdt_scb_to_hdl(p_scb), NULL, AVDTC_GETCONFIG_CFM_EVT, &p_data->msg);
}

static void avdtc_api_hdl_open_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdtc_cback(avdt_scb_to_hdl(p_scb), NULL, AVDTC_OPEN_IND_EVT, &p_data->msg);
}

/* Our Set Configuration answered: reported, and the stream waits for AVDTC_OpenReq. */
static void avdtc_api_hdl_setconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // Without a link the stream has no peer left to configure, so a late answer neither changes the
  // configuration nor reaches the application.
  if (p_scb->p_ccb == NULL)
    return;
  // The requested configuration becomes the current one only on success; after a refusal curr_cfg
  // keeps its former value. The copy comes before the callback, so an application that calls
  // AVDTC_OpenReq from inside it already finds the new configuration in place.
  if (p_data->msg.hdr.err_code == 0)
    p_scb->curr_cfg = p_scb->req_cfg;
  // Acceptance and refusal arrive as the same event, so the application must look at err_code
  // before it opens the stream.
  avdtc_cback(avdt_scb_to_hdl(p_scb), NULL, AVDTC_SETCONFIG_CFM_EVT, &p_data->msg);
}

// Indexed by link action number, so the entries must stay in the order of those numbers; a swapped
// pair still compiles but runs the wrong action. The peer's Discover, Get Capabilities, Start and
// Suspend go to the handlers above, and sending Start and Suspend uses avdtc_ variants, while the
// remaining slots hold the avdt_ actions.
const tAVDT_CCB_ACTION avdtc_api_ccb_act[AVDT_CCB_NUM_ACTIONS] = {
    avdt_ccb_chan_open,         avdt_ccb_chan_close,       avdt_ccb_chk_close,
    avdtc_api_hdl_discover_cmd, avdt_ccb_hdl_discover_rsp, avdtc_api_hdl_getcap_cmd,
    avdt_ccb_hdl_getcap_rsp,    avdtc_api_hdl_start_cmd,   avdt_ccb_hdl_start_rsp,
    avdtc_api_hdl_suspend_cmd,  avdt_ccb_hdl_suspend_rsp,  avdt_ccb_snd_discover_cmd,
    avdt_ccb_snd_discover_rsp,  avdt_ccb_snd_getcap_cmd,   avdt_ccb_snd_getcap_rsp,
    avdtc_ccb_snd_start_cmd,    avdt_ccb_snd_start_rsp,    avdtc_ccb_snd_suspend_cmd,
    avdt_ccb_snd_suspend_rsp,   avdt_ccb_clear_cmds,       avdt_ccb_cmd_fail,
    avdt_ccb_free_cmd,          avdt_ccb_cong_state,       avdt_ccb_ret_cmd,
    avdt_ccb_snd_cmd,           avdt_ccb_snd_msg,          avdt_ccb_set_reconn,
    avdt_ccb_clr_reconn,        avdt_ccb_chk_reconn,       avdt_ccb_chk_timer,
    avdt_ccb_set_conn,          avdt_ccb_set_disconn,      avdt_ccb_do_disconn,
    avdt_ccb_ll_closed,         avdt_ccb_ll_opened,        avdt_ccb_dealloc};

// Indexed by stream action number under the same ordering rule. Set Configuration answers take two
// neighbouring slots with one handler, which tells the outcomes apart by err_code. The peer's own
// Set Configuration still goes to avdt_scb_hdl_setconfig_cmd and is not reported from here.
const tAVDT_SCB_ACTION avdtc_api_scb_act[AVDT_SCB_NUM_ACTIONS] = {avdtc_api_hdl_abort_cmd,
                                                                  avdtc_api_hdl_abort_rsp,
                                                                  avdtc_api_hdl_close_cmd,
                                                                  avdt_scb_hdl_close_rsp,
                                                                  avdtc_api_hdl_getconfig_cmd,
                                                                  avdtc_api_hdl_getconfig_rsp,
                                                                  avdtc_api_hdl_open_cmd,
                                                                  avdt_scb_hdl_open_rej,
                                                                  avdt_scb_hdl_open_rsp,
                                                                  avdt_scb_hdl_pkt,
                                                                  avdt_scb_drop_pkt,
                                                                  avdt_scb_hdl_reconfig_cmd,
                                                                  avdt_scb_hdl_reconfig_rsp,
                                                                  avdt_scb_hdl_security_cmd,
                                                                  avdt_scb_hdl_security_rsp,
                                                                  avdt_scb_hdl_setconfig_cmd,
                                                                  avdtc_api_hdl_setconfig_rsp,
                                                                  avdtc_api_hdl_setconfig_rsp,
                                                                  avdt_scb_hdl_start_cmd,
                                                                  avdt_scb_hdl_start_rsp,
                                                                  avdt_scb_hdl_suspend_cmd,
                                                                  avdt_scb_hdl_suspend_rsp,
                                                                  avdt_scb_hdl_tc_close,
                                                                  avdt_scb_hdl_tc_close_sto,
                                                                  avdt_scb_hdl_tc_open,
                                                                  avdt_scb_hdl_tc_open_sto,
                                                                  avdt_scb_snd_delay_rpt_req,
                                                                  avdt_scb_hdl_delay_rpt_cmd,
                                                                  avdt_scb_hdl_delay_rpt_rsp,
                                                                  avdt_scb_hdl_write_req,
                                                                  avdt_scb_snd_abort_req,
                                                                  avdt_scb_snd_abort_rsp,
                                                                  avdt_scb_snd_close_req,
                                                                  avdt_scb_snd_stream_close,
                                                                  avdt_scb_snd_close_rsp,
                                                                  avdt_scb_snd_getconfig_req,
                                                                  avdt_scb_snd_getconfig_rsp,
                                                                  avdt_scb_snd_open_req,
                                                                  avdt_scb_snd_open_rsp,
                                                                  avdt_scb_snd_reconfig_req,
                                                                  avdt_scb_snd_reconfig_rsp,
                                                                  avdt_scb_snd_security_req,
                                                                  avdt_scb_snd_security_rsp,
                                                                  avdt_scb_snd_setconfig_req,
                                                                  avdt_scb_snd_setconfig_rej,
                                                                  avdt_scb_snd_setconfig_rsp,
                                                                  avdt_scb_snd_tc_close,
                                                                  avdt_scb_cb_err,
                                                                  avdt_scb_cong_state,
                                                                  avdt_scb_rej_state,
                                                                  avdt_scb_rej_in_use,
                                                                  avdt_scb_rej_not_in_use,
                                                                  avdt_scb_set_remove,
                                                                  avdt_scb_free_pkt,
                                                                  avdt_scb_clr_pkt,
                                                                  avdt_scb_chk_snd_pkt,
                                                                  avdt_scb_tc_timer,
                                                                  avdt_scb_clr_vars,
                                                                  avdt_scb_dealloc,
                                                                  avdt_scb_set_scms,
                                                                  avdt_scb_sync_scms};

// The callback and both tables belong together: with a NULL callback the tables would still route
// the peer's commands to the handlers here, which would then report to nobody.
void AVDTC_Init(tAVDTC_CTRL_CBACK *p_cback) {
  avdt_cb.p_conf_cback = p_cback;
  avdt_cb.p_ccb_act = avdtc_api_ccb_act;
  avdt_cb.p_scb_act = avdtc_api_scb_act;
}

/* The peer's block, or NULL. */
static tAVDT_CCB *avdtc_ccb(BD_ADDR bd_addr) {
  return (bd_addr != NULL) ? avdt_ccb_by_bd(bd_addr) : NULL;
}

void AVDTC_DiscoverRsp(BD_ADDR bd_addr, UINT8 label, tAVDT_SEP_INFO sep_info[], UINT8 num_seps) {
  tAVDT_CCB *p_ccb = avdtc_ccb(bd_addr);
  if (p_ccb == NULL)
    return;
  tAVDT_CCB_EVT evt;
  // Clearing the event leaves err_code at 0, so the reply goes out as an acceptance; a refusal
  // goes through AVDTC_Rej instead.
  memset(&evt, 0, sizeof(evt));
  evt.msg.discover_rsp.hdr.label = label;
  // Only the pointer is stored here, so the caller's array must stay valid at least until this
  // call returns.
  evt.msg.discover_rsp.p_sep_info = sep_info;
  evt.msg.discover_rsp.num_seps = num_seps;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCOVER_RSP_EVT, &evt);
}

static void avdtc_getcap_rsp(BD_ADDR bd_addr, UINT8 label, tAVDT_CFG *p_cap, UINT8 sig_id) {
  tAVDT_CCB *p_ccb = avdtc_ccb(bd_addr);
  if (p_ccb == NULL)
    return;
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.svccap.hdr.label = label;
  // The event is the same for both capability replies, so this field alone tells the state machine
  // which command is being answered.
  evt.msg.svccap.hdr.sig_id = sig_id;
  evt.msg.svccap.p_cfg = p_cap;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_GETCAP_RSP_EVT, &evt);
}

void AVDTC_GetCapRsp(BD_ADDR bd_addr, UINT8 label, tAVDT_CFG *p_cap) {
  avdtc_getcap_rsp(bd_addr, label, p_cap, AVDT_SIG_GETCAP);
}

void AVDTC_GetAllCapRsp(BD_ADDR bd_addr, UINT8 label, tAVDT_CFG *p_cap) {
  avdtc_getcap_rsp(bd_addr, label, p_cap, AVDT_SIG_GET_ALLCAP);
}

/* A stream event with a label (and a configuration) for a known handle. */
static void avdtc_scb_event(UINT8 handle, UINT8 event, UINT8 label, tAVDT_CFG *p_cfg) {
  // An unknown handle ends the call silently; the functions built on this one return nothing, so
  // the caller gets no sign of it.
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  if (p_scb == NULL)
    return;
  tAVDT_SCB_EVT evt;
  // Requests pass label 0 and calls without a configuration pass NULL, so fields that do not apply
  // stay zero.
  memset(&evt, 0, sizeof(evt));
  evt.msg.hdr.label = label;
  evt.msg.svccap.p_cfg = p_cfg;
  avdt_scb_event(p_scb, event, &evt);
}

void AVDTC_GetConfigReq(UINT8 handle) {
  avdtc_scb_event(handle, AVDT_SCB_API_GETCONFIG_REQ_EVT, 0, NULL);
}

void AVDTC_GetConfigRsp(UINT8 handle, UINT8 label, tAVDT_CFG *p_cfg) {
  avdtc_scb_event(handle, AVDT_SCB_API_GETCONFIG_RSP_EVT, label, p_cfg);
}

// Meant to follow an AVDTC_SETCONFIG_CFM_EVT without error, since this table does not open the
// stream by itself after Set Configuration.
void AVDTC_OpenReq(UINT8 handle) {
  avdtc_scb_event(handle, AVDT_SCB_API_OPEN_REQ_EVT, 0, NULL);
}

void AVDTC_OpenRsp(UINT8 handle, UINT8 label) {
  avdtc_scb_event(handle, AVDT_SCB_API_OPEN_RSP_EVT, label, NULL);
}

void AVDTC_CloseRsp(UINT8 handle, UINT8 label) {
  avdtc_scb_event(handle, AVDT_SCB_API_CLOSE_RSP_EVT, label, NULL);
}

void AVDTC_AbortReq(UINT8 handle) {
  avdtc_scb_event(handle, AVDT_SCB_API_ABORT_REQ_EVT, 0, NULL);
}

void AVDTC_AbortRsp(UINT8 handle, UINT8 label) {
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  // The link is needed as well as the stream, because its index goes into the event below. That is
  // why this reply does not use avdtc_scb_event, which fills in no index.
  if (p_scb == NULL || p_scb->p_ccb == NULL)
    return;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.hdr.label = label;
  evt.msg.hdr.ccb_idx = avdt_ccb_to_idx(p_scb->p_ccb);
  avdt_scb_event(p_scb, AVDT_SCB_API_ABORT_RSP_EVT, &evt);
}

/* Start and Suspend answers: 1 to 6 handles, the first known and attached to a peer. */
static void avdtc_multi_rsp(UINT8 *p_handles, UINT8 num_handles, UINT8 label, UINT8 event) {
  // The upper bound keeps the copy below inside seid_list, and the lower one makes reading the
  // first handle valid.
  if (p_handles == NULL || num_handles == 0 || num_handles > AVDT_NUM_SEPS)
    return;
  // The first handle alone selects the link; the others are not checked here, so the caller must
  // pass streams of the same peer.
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_handles[0]);
  if (p_scb == NULL || p_scb->p_ccb == NULL)
    return;
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.multi.hdr.label = label;
  // The list carries stream handles here, not the SEIDs that the peer's command had in the same
  // field. Handles 2 and 5 give a list of 2, 5 with num_seps 2, raised on the link of handle 2.
  memcpy(evt.msg.multi.seid_list, p_handles, num_handles);
  evt.msg.multi.num_seps = num_handles;
  avdt_ccb_event(p_scb->p_ccb, event, &evt);
}

void AVDTC_StartRsp(UINT8 *p_handles, UINT8 num_handles, UINT8 label) {
  avdtc_multi_rsp(p_handles, num_handles, label, AVDT_CCB_API_START_RSP_EVT);
}

void AVDTC_SuspendRsp(UINT8 *p_handles, UINT8 num_handles, UINT8 label) {
  avdtc_multi_rsp(p_handles, num_handles, label, AVDT_CCB_API_SUSPEND_RSP_EVT);
}

void AVDTC_Rej(UINT8 handle, BD_ADDR bd_addr, UINT8 cmd, UINT8 label, UINT8 err_code,
               UINT8 err_param) {
  tAVDT_CCB *p_ccb = NULL;
  // Accepts what either kind of indication delivered: a Start indication came with handle 0 and an
  // address, a Close indication with a handle and a NULL address. A given address wins, and if it
  // matches no link the handle is not tried.
  if (bd_addr != NULL) {
    p_ccb = avdt_ccb_by_bd(bd_addr);
  } else {
    tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
    if (p_scb != NULL)
      p_ccb = p_scb->p_ccb;
  }
  if (p_ccb == NULL)
    return;
  tAVDT_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.label = label;
  msg.hdr.err_code = err_code;
  msg.hdr.err_param = err_param;
  // The rejection is sent directly, without raising a link or stream event here, and cmd must be
  // the signal identifier of the command being refused.
  avdt_msg_send_rej(p_ccb, cmd, &msg);
}
