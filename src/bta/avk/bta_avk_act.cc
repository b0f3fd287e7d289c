/* Audio sink service: the actions of the connection state machine. */
#include <string.h>

#include "bta/ar/bta_ar_api.h"
#include "bta/avk/bta_avk_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "include/hcidefs.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"

/* The ACL priority direction of a stream the sink receives. */
#define BTA_AVK_ACL_PRIORITY_DIR 2

// Reports the outcome of opening the stream. The protocol service mask and AVDTP version are
// filled in only on success; on failure they stay zero from the memset, so a receiver must check
// status before reading them.
static void bta_avk_report_str_open(tBTA_AVK_CCB *p_ccb, tBTA_AVK_STATUS status) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  bdcpy(avk.str_open.bd_addr, p_ccb->peer_addr);
  avk.str_open.status = status;
  avk.str_open.starting = FALSE;
  avk.str_open.ccb_handle = p_ccb->ccb_handle;
  if (status == BTA_AVK_SUCCESS) {
    avk.str_open.cur_psc_mask = p_scb->cur_psc_mask;
    avk.str_open.avdt_version = p_scb->avdt_version;
  }
  bta_avk_report(BTA_AVK_STR_OPEN_EVT, &avk);
}

// Takes the address apart from p_ccb because the failure paths free the connection before they
// report, and pass a copy made beforehand.
static void bta_avk_report_sig_open(tBTA_AVK_CCB *p_ccb, BD_ADDR bd_addr, tBTA_AVK_STATUS status) {
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  bdcpy(avk.sig_open.bd_addr, bd_addr);
  avk.sig_open.status = status;
  avk.sig_open.ccb_handle = p_ccb->ccb_handle;
  bta_avk_report(BTA_AVK_SIG_OPEN_EVT, &avk);
}

/* Stops the call-out of a started stream; with `report`, the application hears of it. */
static void bta_avk_stop_co(tBTA_AVK_CCB *p_ccb, BOOLEAN report) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  // co_started makes this safe to repeat: only the first call after a start lowers the ACL
  // priority and stops the call-out. A caller may therefore run it without knowing whether media
  // was flowing, and at most one BTA_AVK_STOP_EVT follows each start.
  if (!p_scb->co_started)
    return;
  L2CA_SetAclPriorityExt(p_ccb->peer_addr, L2CAP_PRIORITY_NORMAL, BTA_AVK_ACL_PRIORITY_DIR);
  p_scb->co_started = FALSE;
  p_scb->p_cos->stop(p_ccb->ccb_handle);
  if (report) {
    tBTA_AVK avk;
    memset(&avk, 0, sizeof(avk));
    bdcpy(avk.suspend.bd_addr, p_ccb->peer_addr);
    avk.suspend.ccb_handle = p_ccb->ccb_handle;
    avk.suspend.status = BTA_AVK_SUCCESS;
    bta_avk_report(BTA_AVK_STOP_EVT, &avk);
  }
}

/* ---- opening ---- */

/* The end of a search its connection still holds: the connection hears of it by message. */
static void bta_avk_sdp_ended(UINT16 status, tBTA_SDP_SEARCH_ID id, UINT16 ccb_handle) {
  // The outcome is posted rather than acted on here, so by the time it is handled the connection
  // may have been freed or have begun another search. The search id travels with it so that
  // bta_avk_sdp_res_is_current can tell.
  tBTA_AVK_SDP_RES msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = status == SDP_SUCCESS ? BTA_AVK_SDP_DISC_OK_EVT : BTA_AVK_SDP_DISC_FAIL_EVT;
  msg.hdr.layer_specific = ccb_handle;
  msg.avdt_version = bta_sdp_search_avdt_version();
  msg.search_id = id;
  bta_ar_post_evt(&bta_avk_kept, &msg.hdr, sizeof(msg), BTA_AR_KEPT_KEY_STREAM(ccb_handle),
                  BTU_PEND_MARK);
}

// A result counts only while the connection still has a stream block and that block's search
// carries the same id. A result left over from an earlier search fails the comparison and must not
// drive the state machine.
BOOLEAN bta_avk_sdp_res_is_current(tBTA_AVK_CCB *p_ccb, const tBTA_AVK_SDP_RES *p_res) {
  return p_ccb->p_scb != NULL && bta_sdp_search_is_current(&p_ccb->p_scb->disc, p_res->search_id);
}

// Starts an outgoing connection by looking for the peer's audio source service. The address goes
// into both the stream and the connection block, since later steps read one or the other. The
// result arrives through bta_avk_sdp_ended.
void bta_avk_do_disc(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  bdcpy(p_scb->peer_addr, p_data->api_open.bd_addr);
  bdcpy(p_ccb->peer_addr, p_data->api_open.bd_addr);
  p_scb->sec_mask = p_data->api_open.sec_mask;
  bta_sys_app_open(BTA_ID_AVK, p_scb->app_id, p_ccb->peer_addr);

  static UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                           ATTR_ID_BT_PROFILE_DESC_LIST};
  /* A search that cannot start (another connection's or module's runs) fails this connection
   * alone. */
  if (!bta_sdp_search_avdt_service(&p_scb->disc, UUID_SERVCLASS_AUDIO_SOURCE, p_ccb->peer_addr,
                                   BTA_AVK_DISC_BUF_SIZE, 3, attrs, bta_avk_sdp_ended,
                                   p_ccb->ccb_handle)) {
    // The failure is run through the state machine at once, with no message posted. A bare header
    // is enough, because bta_avk_sdp_failed takes nothing from its event data. That handler frees
    // the connection, so p_ccb's streams must not be touched after this call.
    BT_HDR hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.event = BTA_AVK_SDP_DISC_FAIL_EVT;
    hdr.layer_specific = p_ccb->ccb_handle;
    bta_avk_csm_execute(p_ccb, BTA_AVK_SDP_DISC_FAIL_EVT, (tBTA_AVK_DATA *)&hdr);
  }
}

// Continues after a successful search: the peer's AVDTP version is kept for the later stream open
// report, the search is given up, and signalling is requested with the security mask saved by
// bta_avk_do_disc.
void bta_avk_connect_req(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  p_scb->avdt_version = p_data->sdp_res.avdt_version;
  bta_sdp_search_release(&p_scb->disc);
  AVDT_ConnectReq(p_ccb->peer_addr, p_scb->sec_mask, p_ccb->p_dt_cback);
}

// The order matters: the address is copied and the search released while the connection still has
// its stream block, then the block is freed, and only then does the application hear of it.
void bta_avk_sdp_failed(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  BD_ADDR bd_addr;
  bdcpy(bd_addr, p_ccb->peer_addr);
  bta_sdp_search_release(&p_ccb->p_scb->disc);
  bta_avk_free_ccb(p_ccb);
  bta_avk_report_sig_open(p_ccb, bd_addr, BTA_AVK_FAIL_SDP);
}

void bta_avk_free_sdb(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  bta_sdp_search_release(&p_ccb->p_scb->disc);
}

// The delay starts from its initial value on each new signalling channel, so a value reported to
// an earlier peer is not carried over to this one.
void bta_avk_sig_opened(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  p_ccb->p_scb->audio_delay = BTA_AVK_INITIAL_DELAY;
  bta_avk_report_sig_open(p_ccb, p_ccb->peer_addr, BTA_AVK_SUCCESS);
}

void bta_avk_sig_open_fail(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  BD_ADDR bd_addr;
  bdcpy(bd_addr, p_ccb->peer_addr);
  bta_avk_free_ccb(p_ccb);
  bta_avk_report_sig_open(p_ccb, bd_addr, BTA_AVK_FAIL_SIG);
}

// Signalling is gone. The report is built in full before anything is freed, as its address and
// handle come from the connection block.
void bta_avk_sig_closed(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  bta_avk_stop_close_guard(p_ccb);
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  bdcpy(avk.sig_close.bd_addr, p_ccb->peer_addr);
  avk.sig_close.ccb_handle = p_ccb->ccb_handle;
  avk.sig_close.reason = BTA_AVK_CLOSE_NORMAL;
  // Both conditions are needed for a link loss: the last disconnect reason is a connection timeout
  // and the ACL is really down. A timeout code with the link still up is reported as a normal
  // close.
  if (btm_get_acl_disc_reason_code(p_ccb->peer_addr) == HCI_ERR_CONNECTION_TOUT &&
      !BTM_IsAclConnectionUp(p_ccb->peer_addr, BT_TRANSPORT_BR_EDR))
    avk.sig_close.reason = BTA_AVK_CLOSE_LINK_LOST;
  // With the stream still active the blocks must survive, because bta_avk_hdl_str_close needs the
  // address and the stream block. It then does this same release itself once it finds the state
  // machine in BTA_AVK_INIT_SST.
  if (!p_ccb->is_str_active) {
    memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
    p_scb->avdt_handle = 0;
    bta_avk_free_ccb(p_ccb);
  }
  bta_avk_report(BTA_AVK_SIG_CLOSE_EVT, &avk);
}

void bta_avk_sig_hdl_ap_close(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_avk_sig_hdl_ap_close ccb %d", p_ccb->ccb_handle);
}

// The guard exists to force a disconnection, so it is stopped before one is requested here.
void bta_avk_disconnect_req(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  bta_avk_stop_close_guard(p_ccb);
  AVDT_DisconnectReq(p_ccb->peer_addr, p_ccb->p_dt_cback);
}

void bta_avk_remove_seps(tBTA_AVK_SCB *p_scb) {
  for (int s = 0; s < BTA_AVK_MAX_SEPS; s++) {
    if (p_scb->seps[s].avdt_scb_hdl != 0)
      AVDT_RemoveStream(p_scb->seps[s].avdt_scb_hdl);
    memset(&p_scb->seps[s], 0, sizeof(p_scb->seps[s]));
  }
}

// Works on all connections together: if even one is outside BTA_AVK_INIT_SST nothing is touched,
// and the pass is left to a later call. With one connection idle and another open, for example,
// the idle one's capabilities and flags stay as they are.
void bta_avk_cleanup(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  for (int i = 0; i < BTA_AVK_NUM_CONN; i++)
    if (bta_avk_cb.ccb[i].state != BTA_AVK_INIT_SST)
      return;
  for (int i = 0; i < BTA_AVK_NUM_CONN; i++) {
    tBTA_AVK_SCB *p_scb = bta_avk_cb.ccb[i].p_scb;
    if (p_scb == NULL)
      continue;
    utl_freebuf((void **)&p_scb->p_cap);
    bta_sdp_search_release(&p_scb->disc);
    p_scb->avdt_version = 0;
    p_scb->open_status = BTA_AVK_SUCCESS;
    p_scb->cur_psc_mask = 0;
    p_scb->role = 0;
    p_scb->started = FALSE;
    p_scb->co_delay = FALSE;
    p_scb->recfg_ind = FALSE;
    // A deregistration requested earlier is finished here, once no connection is in use. The end
    // points are removed before the component is reported as gone.
    if (p_scb->deregistring) {
      bta_avk_remove_seps(p_scb);
      bta_avk_dereg_comp(bta_avk_cb.ccb[i].ccb_handle);
    }
  }
}

/* ---- configuration ---- */

void bta_avk_config_ind(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  // Handles both a first configuration and a Reconfigure from the peer. The proposal is completed
  // in new_cfg and handed to the call-out through setcfg; the answer comes back later to
  // bta_avk_setconfig_rsp or bta_avk_reconfig_rsp, which use the label saved here.
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  tBTA_AVK_STR_MSG *p_msg = &p_data->str_msg;
  /* A new proposal: what the call-out still owed an earlier one answers nothing now. */
  bta_sys_ci_drop(BTA_AVK_CI_KEY(p_ccb->ccb_handle, BTA_AVK_CI_SCMS));
  bta_sys_ci_drop(BTA_AVK_CI_KEY(p_ccb->ccb_handle, BTA_AVK_CI_CFG));
  p_scb->avdt_label = p_msg->msg.hdr.label;
  /* The proposal waits apart: only the call-out's accept puts it in force. */
  p_scb->new_cfg = p_msg->cfg;
  BOOLEAN reconfig = p_ccb->state == BTA_AVK_OPEN_SST;
  if (reconfig) {
    /* A Reconfigure leaves what it does not name as it is: the codec, or the protection. */
    p_scb->recfg_ind = TRUE;
    // For example, a Reconfigure that names only content protection arrives with num_codec 0. The
    // codec in force is copied in and the count set to 1, so the call-out sees a whole
    // configuration and the missing codec check below lets it pass.
    if (p_msg->cfg.num_codec == 0) {
      p_scb->new_cfg.num_codec = 1;
      memcpy(p_scb->new_cfg.codec_info, p_scb->cfg.codec_info, AVDT_CODEC_SIZE);
    }
    if (p_msg->cfg.num_protect == 0) {
      p_scb->new_cfg.num_protect = p_scb->cfg.num_protect;
      memcpy(p_scb->new_cfg.protect_info, p_scb->cfg.protect_info, AVDT_PROTECT_SIZE);
    }
  }
  // What was learned about suspend and reconfigure support belongs to one peer. A different
  // address makes both optimistic again, until a refusal such as the one in bta_avk_suspend_cfm
  // proves otherwise.
  if (bdcmp(p_scb->peer_addr, p_msg->bd_addr) != 0) {
    APPL_TRACE_DEBUG("reset flags");
    p_scb->recfg_sup = TRUE;
    p_scb->suspend_sup = TRUE;
  }
  bdcpy(p_scb->peer_addr, p_msg->bd_addr);

  // Only a first configuration can get here, since a Reconfigure had its codec filled in above.
  // The call-out is not asked; a refusal of the same form as its own goes through the state
  // machine, naming the codec category as the cause.
  if (p_scb->new_cfg.num_codec == 0) {
    tBTA_AVK_CI_SETCONFIG ci;
    memset(&ci, 0, sizeof(ci));
    ci.hdr.event = BTA_AVK_CI_SETCONFIG_FAIL_EVT;
    ci.hdr.layer_specific = p_ccb->ccb_handle;
    ci.hndl = p_ccb->ccb_handle;
    ci.err_code = AVDT_ERR_UNSUP_CFG;
    ci.category = BTA_AVK_CAT_CODEC;
    bdcpy(ci.bd_addr, p_msg->bd_addr);
    bta_avk_csm_execute(p_ccb, BTA_AVK_CI_SETCONFIG_FAIL_EVT, (tBTA_AVK_DATA *)&ci);
    return;
  }
  // The peer's end point id comes only with a configuration indication. For other events the id
  // already held is saved across the memset, because bta_avk_delay_rpt addresses its report with
  // it.
  UINT8 seid = p_scb->sep_info[0].seid;
  if (p_msg->hdr.event == BTA_AVK_STR_CONFIG_IND_EVT)
    seid = p_msg->msg.config_ind.int_seid;
  memset(&p_scb->sep_info[0], 0, sizeof(p_scb->sep_info[0]));
  p_scb->sep_info[0].in_use = FALSE;
  p_scb->sep_info[0].seid = seid;
  p_scb->sep_info[0].media_type = AVDT_MEDIA_AUDIO;
  p_scb->sep_info[0].tsep = AVDT_TSEP_SRC;
  p_scb->num_seps = 1;
  p_scb->sep_info_idx = 0;
  // The services agreed at the first configuration, delay reporting among them, stay in force
  // through a Reconfigure, so its mask is not taken over.
  if (!reconfig)
    p_scb->cur_psc_mask = p_msg->cfg.psc_mask;
  tAVDT_CFG *p_new = &p_scb->new_cfg;
  p_scb->p_cos->setcfg(p_ccb->ccb_handle, p_new->codec_info[2], p_new->codec_info, seid,
                       p_scb->peer_addr, p_new->num_protect, p_new->protect_info);
}

/* The codec id of a vendor codec element, 0 for the others. */
static UINT16 bta_avk_codec_id_of(const UINT8 *p_codec_info) {
  // Only vendor codecs share one codec type and need an id to tell them apart; byte 2 of the
  // element holds the type.
  return p_codec_info[2] == BTA_AVK_CODEC_VEND ? bta_avk_vendor_codec_id(p_codec_info) : 0;
}

/* The accepted proposal goes in force: its codec, and its content protection. */
static void bta_avk_apply_new_cfg(tBTA_AVK_SCB *p_scb) {
  // Copies only the codec and protection parts, and derives codec_type and codec_id from the same
  // element so that they cannot disagree with it. Must run only for an accepted proposal.
  const tAVDT_CFG *p_new = &p_scb->new_cfg;
  memcpy(p_scb->cfg.codec_info, p_new->codec_info, AVDT_CODEC_SIZE);
  p_scb->cfg.num_protect = p_new->num_protect;
  memcpy(p_scb->cfg.protect_info, p_new->protect_info, AVDT_PROTECT_SIZE);
  p_scb->codec_type = p_new->codec_info[2];
  p_scb->codec_id = bta_avk_codec_id_of(p_new->codec_info);
}

/* The local end point of a codec: the one a configuration of that codec came to. */
static void bta_avk_choose_sep(tBTA_AVK_SCB *p_scb, tBTA_AVK_CODEC codec_type, UINT16 codec_id) {
  // Index 0 is the fallback when no end point matches. Empty slots have handle 0 and are skipped;
  // two vendor end points differ only by codec id, so the id is compared for that type alone.
  UINT8 idx = 0;
  for (UINT8 i = 0; i < BTA_AVK_MAX_SEPS; i++) {
    const tBTA_AVK_SEP *p_sep = &p_scb->seps[i];
    if (p_sep->av_handle != 0 && p_sep->codec_type == codec_type &&
        (codec_type != BTA_AVK_CODEC_VEND || p_sep->codec_id == codec_id)) {
      idx = i;
      break;
    }
  }
  p_scb->sep_idx = idx;
  p_scb->avdt_handle = p_scb->seps[idx].av_handle;
}

void bta_avk_setconfig_rsp(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  const UINT8 *p_codec = p_scb->new_cfg.codec_info;
  // The end point is chosen before the answer, even for a refusal, because AVDT_ConfigRsp is sent
  // on the handle this sets.
  bta_avk_choose_sep(p_scb, p_codec[2], bta_avk_codec_id_of(p_codec));
  UINT8 err = p_data->ci_setconfig.err_code;
  if (err == 0)
    bta_avk_apply_new_cfg(p_scb);
  AVDT_ConfigRsp(p_scb->avdt_handle, p_scb->avdt_label, err, p_data->ci_setconfig.category);
  // The call-out is asked about delay at once when the peer takes delay reports. co_delay records
  // this so that bta_avk_str_opened does not do it a second time.
  if (err == 0 && (p_scb->cur_psc_mask & AVDT_PSC_DELAY_RPT)) {
    p_scb->co_delay = TRUE;
    p_scb->p_cos->delay(p_ccb->ccb_handle, p_scb->audio_delay, 0);
  }
}

void bta_avk_reconfig_rsp(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  // Without a Reconfigure waiting there is no request to answer, so a late or repeated reply from
  // the call-out sends nothing.
  if (!p_scb->recfg_ind)
    return;
  p_scb->recfg_ind = FALSE;
  /* The answer goes on the stream's own end point, which a Reconfigure never changes; a
   * refused one leaves the stream's configuration as it was. */
  if (p_data->ci_setconfig.err_code == 0)
    bta_avk_apply_new_cfg(p_scb);
  AVDT_ReconfigRsp(p_scb->avdt_handle, p_scb->avdt_label, p_data->ci_setconfig.err_code,
                   p_data->ci_setconfig.category);
}

void bta_avk_ci_cp_scms_act(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  // Acts on the end point last picked by bta_avk_choose_sep, found by index in the local table.
  AVDT_SecuritySetScms(p_scb->seps[p_scb->sep_idx].av_handle, p_data->ci_cp_scms.enable,
                       p_data->ci_cp_scms.scms_hdr);
}

void bta_avk_rej_conn(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  p_ccb->is_str_active = FALSE;
  // Handle and label come from the incoming message, not from the stream block, so the refusal
  // goes to the request that caused it.
  AVDT_ConfigRsp(p_data->str_msg.handle, p_data->str_msg.msg.hdr.label, AVDT_ERR_BAD_STATE, 0);
}

/* ---- stream open and close ---- */

void bta_avk_str_opened(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  p_ccb->is_str_active = TRUE;
  p_scb->l2c_cid = AVDT_GetL2CapChannel(p_scb->avdt_handle);
  UINT16 peer_mtu = p_data->str_msg.msg.open_ind.peer_mtu;
  // Takes off 12 bytes, the media packet header length: a peer MTU of 672 leaves 660. An MTU of 12
  // or less gives 0, as the subtraction would otherwise wrap in 16 bits.
  p_scb->stream_mtu = peer_mtu > 12 ? (UINT16)(peer_mtu - 12) : 0;
  bta_sys_conn_open(BTA_ID_AVK, p_scb->app_id, p_ccb->peer_addr);
  // The call-out hears about delay on both paths: with AVDT_ERR_NSC when the peer does not take
  // reports, else with 0, unless bta_avk_setconfig_rsp has already done so.
  if (!(p_scb->cur_psc_mask & AVDT_PSC_DELAY_RPT)) {
    p_scb->p_cos->delay(p_ccb->ccb_handle, p_scb->audio_delay, AVDT_ERR_NSC);
  } else if (!p_scb->co_delay) {
    p_scb->co_delay = TRUE;
    p_scb->p_cos->delay(p_ccb->ccb_handle, p_scb->audio_delay, 0);
  }
  p_scb->l2c_bufs = 0;
  p_scb->role &= (UINT8)~BTA_AVK_ROLE_AD_ACP;
  p_scb->p_cos->open(p_ccb->ccb_handle, p_scb->codec_type, p_scb->cfg.codec_info,
                     p_scb->stream_mtu);
  bta_ar_avdt_conn(BTA_ID_AVK, p_ccb->peer_addr);
  bta_avk_report_str_open(p_ccb, BTA_AVK_SUCCESS);
}

void bta_avk_str_open_fail(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  p_ccb->is_str_active = FALSE;
  bta_avk_report_str_open(p_ccb, BTA_AVK_FAIL_STREAM);
}

void bta_avk_do_close(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  bta_avk_stop_co(p_ccb, TRUE);
  p_scb->started = FALSE;
  // Marks the close as the application's own, so that bta_avk_hdl_str_close goes on to disconnect
  // signalling once the stream has closed.
  p_scb->is_api_close = TRUE;
  AVDT_CloseReq(p_scb->avdt_handle);
  /* A close the peer never confirms ends in a disconnection. */
  bta_avk_start_close_guard(p_ccb);
}

// Closes the stream alone: unlike bta_avk_do_close it neither sets is_api_close nor starts the
// guard, so no signalling disconnection follows from it.
void bta_avk_close_str(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  if (p_scb->co_started) {
    bta_sys_idle(BTA_ID_AVK, p_scb->app_id, p_ccb->peer_addr);
    bta_avk_stop_co(p_ccb, TRUE);
  }
  p_scb->started = FALSE;
  AVDT_CloseReq(p_scb->avdt_handle);
}

void bta_avk_hdl_str_close(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  p_ccb->is_str_active = FALSE;
  /* The peer confirmed the close: the guard has nothing left to end. */
  bta_avk_stop_close_guard(p_ccb);
  // No separate stop report here, since the stream close report below already tells the
  // application that media has ended.
  bta_avk_stop_co(p_ccb, FALSE);
  p_scb->p_cos->close(p_ccb->ccb_handle);
  bta_sys_conn_close(BTA_ID_AVK, p_scb->app_id, p_ccb->peer_addr);
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  bdcpy(avk.str_close.bd_addr, p_ccb->peer_addr);
  avk.str_close.ccb_handle = p_ccb->ccb_handle;
  bta_avk_report(BTA_AVK_STR_CLOSE_EVT, &avk);
  if (p_scb->is_api_close) {
    AVDT_DisconnectReq(p_ccb->peer_addr, p_ccb->p_dt_cback);
    p_scb->is_api_close = FALSE;
  }
  // Signalling ended first and bta_avk_sig_closed left the blocks for the stream, so they are
  // released here. This comes last because everything above still uses them.
  if (p_ccb->state == BTA_AVK_INIT_SST) {
    memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
    p_scb->avdt_handle = 0;
    bta_avk_free_ccb(p_ccb);
  }
}

/* ---- start, stop, suspend ---- */

void bta_avk_do_start(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  // A stream can be started in AVDTP while its call-out is stopped: bta_avk_str_stopped without
  // suspend leaves started TRUE. No start request is sent then; bta_avk_start_ok just restarts the
  // call-out and reports success.
  if (p_scb->started) {
    bta_avk_start_ok(p_ccb, p_data);
    return;
  }
  p_scb->role |= BTA_AVK_ROLE_START_INT;
  bta_sys_busy(BTA_ID_AVK, p_scb->app_id, p_ccb->peer_addr);
  AVDT_StartReq(&p_scb->avdt_handle, 1);
}

void bta_avk_start_ok(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  p_scb->started = TRUE;
  bta_sys_busy(BTA_ID_AVK, p_scb->app_id, p_ccb->peer_addr);
  p_scb->role &= (UINT8)~BTA_AVK_ROLE_START_INT;
  // Priority is raised before the call-out starts, and co_started is what later lets
  // bta_avk_stop_co undo both.
  L2CA_SetAclPriorityExt(p_ccb->peer_addr, L2CAP_PRIORITY_HIGH, BTA_AVK_ACL_PRIORITY_DIR);
  p_scb->p_cos->start(p_ccb->ccb_handle, p_scb->codec_type);
  p_scb->co_started = TRUE;
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  avk.start.status = BTA_AVK_SUCCESS;
  bdcpy(avk.start.bd_addr, p_ccb->peer_addr);
  bta_avk_report(BTA_AVK_START_EVT, &avk);
}

void bta_avk_start_failed(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  // A failure that arrives while the stream or its call-out is already running is ignored, so the
  // application is not told that a working stream failed.
  if (p_scb->started || p_scb->co_started)
    return;
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  avk.start.status = BTA_AVK_FAIL;
  bdcpy(avk.start.bd_addr, p_ccb->peer_addr);
  bta_avk_report(BTA_AVK_START_EVT, &avk);
}

static void bta_avk_report_suspend(tBTA_AVK_CCB *p_ccb, tBTA_AVK_STATUS status) {
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  bdcpy(avk.suspend.bd_addr, p_ccb->peer_addr);
  avk.suspend.ccb_handle = p_ccb->ccb_handle;
  avk.suspend.status = status;
  bta_avk_report(BTA_AVK_SUSPEND_EVT, &avk);
}

void bta_avk_str_stopped(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  bta_sys_idle(BTA_ID_AVK, p_scb->app_id, p_ccb->peer_addr);
  if (p_data->api_stop.suspend) {
    // A suspend goes to the peer only if the stream is started and the peer has not refused one
    // before; bta_avk_suspend_cfm then reports. Otherwise the call-out is stopped locally and
    // success is reported at once.
    if (p_scb->started && p_scb->suspend_sup) {
      p_scb->l2c_bufs = 0;
      AVDT_SuspendReq(&p_scb->avdt_handle, 1);
    } else {
      bta_avk_stop_co(p_ccb, FALSE);
      bta_avk_report_suspend(p_ccb, BTA_AVK_SUCCESS);
    }
  } else {
    bta_avk_stop_co(p_ccb, TRUE);
  }
}

// The call-out stops whatever the peer answered. Only a success clears started; after a refusal it
// stays TRUE, so the next bta_avk_do_start resumes without a new start request.
void bta_avk_suspend_cfm(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  bta_sys_idle(BTA_ID_AVK, p_scb->app_id, p_ccb->peer_addr);
  UINT8 err = p_data->str_msg.msg.hdr.err_code;
  tBTA_AVK_STATUS status = BTA_AVK_SUCCESS;
  if (err != 0) {
    status = BTA_AVK_FAIL;
    /* A timed-out suspend may work later; any other refusal means the peer won't. */
    if (err != AVDT_ERR_TIMEOUT)
      p_scb->suspend_sup = FALSE;
  } else {
    p_scb->started = FALSE;
  }
  bta_avk_stop_co(p_ccb, FALSE);
  bta_avk_report_suspend(p_ccb, status);
}

/* ---- content protection ---- */

void bta_avk_security_ind(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  // The label is kept because the application answers later, through bta_avk_security_rsp, and the
  // reply must carry the label of this request.
  p_scb->avdt_label = p_data->str_msg.msg.hdr.label;
  if (bta_avk_cb.features & BTA_AVK_FEAT_PROTECT) {
    tBTA_AVK avk;
    memset(&avk, 0, sizeof(avk));
    avk.protect_req.p_data = p_data->str_msg.msg.security_ind.p_data;
    avk.protect_req.len = p_data->str_msg.msg.security_ind.len;
    bta_avk_report(BTA_AVK_PROTECT_REQ_EVT, &avk);
  } else {
    AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, NULL, 0);
  }
}

void bta_avk_security_cfm(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  if (!(bta_avk_cb.features & BTA_AVK_FEAT_PROTECT))
    return;
  tBTA_AVK avk;
  memset(&avk, 0, sizeof(avk));
  avk.protect_rsp.p_data = p_data->str_msg.msg.security_cfm.p_data;
  avk.protect_rsp.len = p_data->str_msg.msg.security_cfm.len;
  avk.protect_rsp.err_code = p_data->str_msg.msg.hdr.err_code;
  bta_avk_report(BTA_AVK_PROTECT_RSP_EVT, &avk);
}

void bta_avk_security_req(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  if (bta_avk_cb.features & BTA_AVK_FEAT_PROTECT)
    AVDT_SecurityReq(p_ccb->p_scb->avdt_handle, p_data->api_protect_req.p_data,
                     p_data->api_protect_req.len);
}

// The peer gets an answer either way: the application's result and data when content protection is
// enabled, or AVDT_ERR_NSC with no data when it is not.
void bta_avk_security_rsp(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  if (bta_avk_cb.features & BTA_AVK_FEAT_PROTECT)
    AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, p_data->api_protect_rsp.error_code,
                     p_data->api_protect_rsp.p_data, p_data->api_protect_rsp.len);
  else
    AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, NULL, 0);
}

void bta_avk_security_rej(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  AVDT_SecurityRsp(p_ccb->p_scb->avdt_handle, p_data->str_msg.msg.hdr.label, AVDT_ERR_BAD_STATE,
                   NULL, 0);
}

/* ---- delay reports and abort ---- */

void bta_avk_delay_rpt(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  tBTA_AVK_SCB *p_scb = p_ccb->p_scb;
  if (!(bta_avk_cb.features & BTA_AVK_FEAT_DELAY_RPT)) {
    APPL_TRACE_WARNING("bta_avk_delay_rpt: Delay Report Not supported = 0x%04x",
                       bta_avk_cb.features);
    return;
  }
  // The value is kept as well as sent, so that bta_avk_delay_cfm can name the delay the peer
  // refused.
  p_scb->audio_delay = p_data->api_delay_rpt.delay;
  AVDT_DelayReport(p_scb->avdt_handle, p_scb->sep_info[p_scb->sep_info_idx].seid,
                   p_scb->audio_delay);
}

// Only a failed report goes back to the call-out; a successful one needs no action.
void bta_avk_delay_cfm(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  UINT8 err = p_data->str_msg.msg.hdr.err_code;
  if (err != 0)
    p_ccb->p_scb->p_cos->delay(p_ccb->ccb_handle, p_ccb->p_scb->audio_delay, err);
}

void bta_avk_abort_req(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data) {
  AVDT_AbortReq(p_ccb->p_scb->avdt_handle);
}
