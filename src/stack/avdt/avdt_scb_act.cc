/* AVDTP stream actions: configuring, opening, starting, suspending, reconfiguring, protecting,
 * closing and aborting a stream, and the reports of each step to the end point's callback.
 * The media actions are in avdt_media.cc. */
#include <string.h>

#include "stack/avdt/avdt_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

/* The end point's control callback with its handle. */
static void avdt_scb_cback(tAVDT_SCB *p_scb, UINT8 *bd_addr, UINT8 event, tAVDT_CTRL *p_data) {
  // An end point registered without a control callback gets no reports; the stream actions still
  // run in full.
  if (p_scb->cs.p_ctrl_cback != NULL)
    (*p_scb->cs.p_ctrl_cback)(avdt_scb_to_hdl(p_scb), bd_addr, event, p_data);
}

// Yields NULL while the stream has no connection block, so a callback handed this result must
// accept a missing address. The pointer leads into the connection block itself and is not a copy.
static UINT8 *avdt_scb_peer_bda(tAVDT_SCB *p_scb) {
  return (p_scb->p_ccb != NULL) ? p_scb->p_ccb->peer_addr : NULL;
}

/* Queues a command about this stream to its peer's SEID. */
static void avdt_scb_send_single(tAVDT_SCB *p_scb, UINT8 sig_id) {
  // With no connection block there is no peer to address, so the command is dropped and the caller
  // gets no sign of it.
  if (p_scb->p_ccb == NULL)
    return;
  tAVDT_MSG msg;
  // Zeroing the whole message first means that fields this command does not set go down as zero
  // instead of stack contents.
  memset(&msg, 0, sizeof(msg));
  msg.single.seid = p_scb->peer_seid;
  avdt_msg_send_cmd(p_scb->p_ccb, p_scb, sig_id, &msg);
}

// Returns the stream to the unclaimed state: with in_use FALSE, avdt_scb_hdl_setconfig_cmd can
// accept a new peer. Anything that still needs the connection block or the address must copy it
// before this call. The configurations, role and timer are left alone.
static void avdt_scb_clr_peer(tAVDT_SCB *p_scb) {
  memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
  p_scb->p_ccb = NULL;
  p_scb->in_use = FALSE;
  p_scb->peer_seid = 0;
}

/* Rejects the received command in p_data with this error, to the peer that sent it. */
static void avdt_scb_rej(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data, UINT8 err_code) {
  (void)p_scb;
  // The received message doubles as the reject: its header already carries the connection index
  // and signal id, so adding the error is enough to answer the right command.
  p_data->msg.hdr.err_code = err_code;
  p_data->msg.hdr.err_param = 0;
  // The connection comes from the message and not from p_scb->p_ccb, because the stream may belong
  // to another peer, or to none, when the command is refused.
  tAVDT_CCB *p_ccb = avdt_ccb_by_idx(p_data->msg.hdr.ccb_idx);
  if (p_ccb != NULL)
    avdt_msg_send_rej(p_ccb, p_data->msg.hdr.sig_id, &p_data->msg);
}

// The peer started this close, so the role is set to acceptor before the response goes out;
// avdt_scb_hdl_tc_close later reads it and reports an indication instead of a confirm. The same
// event data is passed on because the response is built from the command's header.
void avdt_scb_hdl_abort_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  p_scb->role = AVDT_CLOSE_ACP;
  avdt_scb_event(p_scb, AVDT_SCB_API_ABORT_RSP_EVT, p_data);
}

void avdt_scb_hdl_abort_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_scb;
  (void)p_data;
}

void avdt_scb_hdl_close_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  p_scb->role = AVDT_CLOSE_ACP;
  avdt_scb_event(p_scb, AVDT_SCB_API_CLOSE_RSP_EVT, p_data);
}

// The result is kept in the stream because the user is not told yet: avdt_scb_hdl_tc_close puts
// close_code into the close report once the channel is gone.
void avdt_scb_hdl_close_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  p_scb->close_code = p_data->msg.hdr.err_code;
}

void avdt_scb_hdl_getconfig_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // The answer points at the live configuration, not at a copy, so it reflects curr_cfg as it
  // stands when the response is built.
  p_data->msg.svccap.p_cfg = &p_scb->curr_cfg;
  avdt_scb_event(p_scb, AVDT_SCB_API_GETCONFIG_RSP_EVT, p_data);
}

void avdt_scb_hdl_getconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_scb;
  (void)p_data;
}

void avdt_scb_hdl_open_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdt_scb_event(p_scb, AVDT_SCB_API_OPEN_RSP_EVT, p_data);
}

void avdt_scb_hdl_open_rej(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // Shared with a rejected Set Configuration. The stream is released first, so the connection has
  // to be found through the index in the message, p_ccb being NULL by now. The user sees the
  // failure as an open confirm that carries the peer's error header.
  avdt_scb_clr_peer(p_scb);
  avdt_ccb_event(avdt_ccb_by_idx(p_data->msg.hdr.ccb_idx), AVDT_CCB_UL_CLOSE_EVT, NULL);
  avdt_scb_cback(p_scb, NULL, AVDT_OPEN_CFM_EVT, (tAVDT_CTRL *)&p_data->msg.hdr);
}

void avdt_scb_hdl_open_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  // The role decides later behaviour: avdt_scb_hdl_tc_open reports a confirm and opens any
  // reporting channel as initiator, and avdt_scb_hdl_tc_close signals the connection block if the
  // channel drops.
  p_scb->role = AVDT_OPEN_INT;
  /* The timer runs before the channel is asked for: a connect that fails at once stops it. */
  btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_SCB_TC_TOUT_SECS);
  avdt_ad_open_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, AVDT_INT);
}

/* Codec and content protection of an accepted Reconfigure take effect. */
static void avdt_scb_apply_reconfig(tAVDT_SCB *p_scb, const tAVDT_CFG *p_cfg) {
  // A count of zero means that the Reconfigure did not carry that part, so the current value
  // stays. With num_codec 1 and num_protect 0, the codec bytes are replaced and the content
  // protection is kept. Other fields, such as psc_mask, are not touched.
  if (p_cfg->num_codec != 0) {
    p_scb->curr_cfg.num_codec = p_cfg->num_codec;
    memcpy(p_scb->curr_cfg.codec_info, p_cfg->codec_info, AVDT_CODEC_SIZE);
  }
  if (p_cfg->num_protect != 0) {
    p_scb->curr_cfg.num_protect = p_cfg->num_protect;
    memcpy(p_scb->curr_cfg.protect_info, p_cfg->protect_info, AVDT_PROTECT_SIZE);
  }
}

void avdt_scb_hdl_reconfig_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // When the end point is marked as not supporting Reconfigure, the user is not asked: the error
  // is written into the command and sent through the response event, where a nonzero err_code
  // becomes a reject in avdt_scb_snd_reconfig_rsp.
  if (p_scb->cs.nsc_mask & AVDT_NSC_RECONFIG) {
    p_data->msg.hdr.err_code = AVDT_ERR_NSC;
    p_data->msg.hdr.err_param = 0;
    avdt_scb_event(p_scb, AVDT_SCB_API_RECONFIG_RSP_EVT, p_data);
    return;
  }
  /* Kept apart from req_cfg, which holds our own Reconfigure while it is outstanding. */
  p_scb->peer_req_cfg = *p_data->msg.reconfig_cmd.p_cfg;
  // Nothing is applied yet. curr_cfg changes in avdt_scb_snd_reconfig_rsp, and just when the
  // answer carries no error.
  avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_RECONFIG_IND_EVT,
                 (tAVDT_CTRL *)&p_data->msg.reconfig_cmd);
}

void avdt_scb_hdl_reconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // req_cfg was filled by avdt_scb_snd_reconfig_req. On an error it is ignored, and the confirm
  // below then shows the unchanged current configuration.
  if (p_data->msg.hdr.err_code == 0)
    avdt_scb_apply_reconfig(p_scb, &p_scb->req_cfg);
  p_data->msg.svccap.p_cfg = &p_scb->curr_cfg;
  avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_RECONFIG_CFM_EVT,
                 (tAVDT_CTRL *)&p_data->msg.svccap);
}

void avdt_scb_hdl_security_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // As with Reconfigure, an unsupported command is answered with an error through the response
  // event and never reaches the user's callback.
  if (p_scb->cs.nsc_mask & AVDT_NSC_SECURITY) {
    p_data->msg.hdr.err_code = AVDT_ERR_NSC;
    avdt_scb_event(p_scb, AVDT_SCB_API_SECURITY_RSP_EVT, p_data);
    return;
  }
  avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_SECURITY_IND_EVT,
                 (tAVDT_CTRL *)&p_data->msg.security_cmd);
}

void avdt_scb_hdl_security_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_SECURITY_CFM_EVT,
                 (tAVDT_CTRL *)&p_data->msg.security_rsp);
}

void avdt_scb_hdl_setconfig_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  tAVDT_CFG *p_cfg = p_data->msg.config_cmd.p_cfg;
  // Two conditions must hold: the stream is free, and byte 2 of the peer's codec information
  // equals the same byte of the end point's own configuration. The remaining codec bytes are not
  // compared here; the user gets the full request in the indication.
  if (!p_scb->in_use && p_cfg->codec_info[2] == p_scb->cs.cfg.codec_info[2]) {
    // The stream is claimed before the user is told, so a second Set Configuration arriving before
    // the answer is refused as in use. The wanted configuration waits in req_cfg until
    // avdt_scb_snd_setconfig_rsp makes it current.
    p_scb->in_use = TRUE;
    p_scb->p_ccb = avdt_ccb_by_idx(p_data->msg.config_cmd.hdr.ccb_idx);
    p_scb->peer_seid = p_data->msg.config_cmd.int_seid;
    p_scb->req_cfg = *p_cfg;
    avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_CONFIG_IND_EVT,
                   (tAVDT_CTRL *)&p_data->msg.config_cmd);
  } else {
    // in_use is tested first, so a busy stream answers "in use" even if the codec would not have
    // matched either.
    avdt_scb_rej(p_scb, p_data, p_scb->in_use ? AVDT_ERR_IN_USE : AVDT_ERR_UNSUP_CFG);
  }
}

void avdt_scb_hdl_setconfig_rej(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdt_scb_hdl_open_rej(p_scb, p_data);
}

void avdt_scb_hdl_setconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  // The stream may have lost its connection while the answer was on its way; there is then nobody
  // to send an Open to.
  if (p_scb->p_ccb == NULL)
    return;
  // The peer has accepted, so the requested configuration becomes the current one before the Open
  // is raised. Later steps rely on it: avdt_scb_hdl_tc_open reads psc_mask from curr_cfg to decide
  // on a reporting channel.
  p_scb->curr_cfg = p_scb->req_cfg;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.single.seid = p_scb->peer_seid;
  avdt_scb_event(p_scb, AVDT_SCB_API_OPEN_REQ_EVT, &evt);
}

void avdt_scb_hdl_start_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  // The user is told that the peer wants to start; no response is sent from here.
  avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_START_IND_EVT, NULL);
}

void avdt_scb_hdl_start_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_START_CFM_EVT,
                 (tAVDT_CTRL *)&p_data->msg.hdr);
}

void avdt_scb_hdl_suspend_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_SUSPEND_IND_EVT, NULL);
}

void avdt_scb_hdl_suspend_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_SUSPEND_CFM_EVT,
                 (tAVDT_CTRL *)&p_data->msg.hdr);
}

void avdt_scb_hdl_tc_close(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  // Handle, callback and connection block are copied up front, because the stream is cleared and
  // possibly deallocated below, before the callback runs.
  UINT8 hdl = avdt_scb_to_hdl(p_scb);
  tAVDT_CTRL_CBACK *p_cback = p_scb->cs.p_ctrl_cback;
  tAVDT_CCB *p_ccb = p_scb->p_ccb;
  static const BD_ADDR zero = {0, 0, 0, 0, 0, 0};
  BD_ADDR bd_addr;
  // peer_addr is filled when the media channel opens. If the stream ends before that, it is still
  // zero and the address is taken from the connection block; with neither, the user gets a zero
  // address.
  if (memcmp(p_scb->peer_addr, zero, BD_ADDR_LEN) != 0)
    memcpy(bd_addr, p_scb->peer_addr, BD_ADDR_LEN);
  else if (p_ccb != NULL)
    memcpy(bd_addr, p_ccb->peer_addr, BD_ADDR_LEN);
  else
    memset(bd_addr, 0, BD_ADDR_LEN);

  tAVDT_CTRL avdt_ctrl;
  memset(&avdt_ctrl, 0, sizeof(avdt_ctrl));
  avdt_ctrl.close_cfm.err_code = p_scb->close_code;

  // With the transport switched and a peer of the MM type, the other side is told which handle
  // closed. One stream is concerned, so the second slot stays 0.
  if (BTU_ReadTransportState() == BTU_TRANSPORT_SWITCHED &&
      btm_get_peer_type() == BTM_SYNC_PEER_TYPE_MM) {
    UINT8 handles[2] = {hdl, 0};
    avdt_send_sync_request(AVDT_SYNC_CLOSE_MM_IND, handles);
  }

  // From here on p_scb->p_ccb is NULL; the connection event further down uses the saved p_ccb.
  avdt_scb_clr_peer(p_scb);
  p_scb->media_seq = 0;
  p_scb->cong = FALSE;
  // The stream owns a packet still waiting to be sent, so it is freed here and the pointer reset
  // to prevent a second free.
  if (p_scb->p_pkt != NULL) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = NULL;
  }
  /* Fragments of a frame cut for the channel that is gone go with it. */
  void *p_frag;
  while ((p_frag = GKI_dequeue(&p_scb->frag_q)) != NULL)
    GKI_freebuf(p_frag);
  p_scb->frag_off = 0;
  btu_stop_timer(&p_scb->timer_entry);
  /* Its other channel (reporting or media), waiting or open, goes with the stream. */
  avdt_ad_release_scb(p_scb);

  // The connection block is told when our side closed the stream or had opened it. A stream with
  // the acceptor role raises no such event.
  if (p_ccb != NULL && (p_scb->role == AVDT_CLOSE_INT || p_scb->role == AVDT_OPEN_INT))
    avdt_ccb_event(p_ccb, AVDT_CCB_UL_CLOSE_EVT, NULL);

  // A close we asked for is confirmed; anything else is an indication. A channel lost while the
  // role is still AVDT_OPEN_INT therefore gives AVDT_CLOSE_IND_EVT, although the connection event
  // above was raised too.
  UINT8 event = (p_scb->role == AVDT_CLOSE_INT) ? AVDT_CLOSE_CFM_EVT : AVDT_CLOSE_IND_EVT;
  p_scb->role = AVDT_CLOSE_ACP;

  // Removal requested through avdt_scb_set_remove is carried out here. The role and the event have
  // been read by now, and p_scb must not be used after this point.
  if (p_scb->remove)
    avdt_scb_dealloc(p_scb, NULL);

  // The callback comes last and uses just the saved values, so it finds the stream already cleared
  // and may not find it allocated at all.
  if (p_cback != NULL)
    (*p_cback)(hdl, bd_addr, event, &avdt_ctrl);
}

/* A channel closed while OPEN or STREAM: the reporting channel's end leaves the stream as it
 * is; the media channel's ends it. */
void avdt_scb_hdl_tc_close_sto(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // Missing event data counts as the media channel's end. A reporting channel that was not yet
  // open ends without a report, since the user never heard that it was connected.
  if (p_data != NULL && p_data->close.type == AVDT_CHAN_REPORT) {
    if (p_data->close.old_tc_state == AVDT_AD_ST_OPEN) {
      tAVDT_CTRL avdt_ctrl;
      memset(&avdt_ctrl, 0, sizeof(avdt_ctrl));
      avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_REPORT_DISCONN_EVT, &avdt_ctrl);
    }
    return;
  }
  /* The media channel went away: the stream ends. */
  AVDT_TRACE_EVENT("AVDT_SCB new_state=%s", "SCB_IDLE_ST");
  // The state is set before the cleanup, so the user's callback, called at the end of it, already
  // sees an idle stream.
  p_scb->state = AVDT_SCB_IDLE_ST;
  avdt_scb_hdl_tc_close(p_scb, p_data);
}

void avdt_scb_hdl_tc_open(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // The media channel is up in time, so the timer that guarded its setup must not fire any more.
  btu_stop_timer(&p_scb->timer_entry);
  p_data->open.hdr.err_code = 0;
  AVDT_TRACE_DEBUG("psc_mask: cfg: 0x%x, req:0x%x, cur: 0x%x", p_scb->cs.cfg.psc_mask,
                   p_scb->req_cfg.psc_mask, p_scb->curr_cfg.psc_mask);
  // The reporting channel is asked for after the media channel has opened, and just if the agreed
  // configuration includes reporting. It takes the same side, initiator or acceptor, as the media
  // channel did.
  if (p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT)
    avdt_ad_open_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb,
                     p_scb->role == AVDT_OPEN_INT ? AVDT_INT : AVDT_ACP);
  // A copy of the address is kept in the stream so that avdt_scb_hdl_tc_close can still name the
  // peer once the connection block is gone.
  if (p_scb->p_ccb != NULL)
    memcpy(p_scb->peer_addr, p_scb->p_ccb->peer_addr, BD_ADDR_LEN);
  UINT8 event = (p_scb->role == AVDT_OPEN_INT) ? AVDT_OPEN_CFM_EVT : AVDT_OPEN_IND_EVT;
  avdt_scb_cback(p_scb, p_scb->peer_addr, event, (tAVDT_CTRL *)&p_data->open);
}

void avdt_scb_hdl_tc_open_sto(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // For this event the err_code field holds the channel type, not an error. The media channel
  // needs nothing here; the reporting channel is announced to the user.
  if (p_data->open.hdr.err_code == AVDT_CHAN_REPORT) {
    tAVDT_CTRL avdt_ctrl;
    memset(&avdt_ctrl, 0, sizeof(avdt_ctrl));
    avdt_ctrl.report_conn.err_param = 1;
    avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_REPORT_CONN_EVT, &avdt_ctrl);
  }
}

void avdt_scb_snd_delay_rpt_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  if (p_scb->p_ccb == NULL)
    return;
  tAVDT_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.delay_rpt_cmd.hdr.seid = p_data->apidelay.hdr.seid;
  msg.delay_rpt_cmd.delay = p_data->apidelay.delay;
  avdt_msg_send_cmd(p_scb->p_ccb, p_scb, AVDT_SIG_DELAY_RPT, &msg);
}

void avdt_scb_hdl_delay_rpt_cmd(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_DELAY_REPORT_EVT,
                 (tAVDT_CTRL *)&p_data->msg.delay_rpt_cmd);
  // The callback has run by now, so p_ccb is looked at afresh. Without a connection block the
  // command is rejected through the index in its own header.
  if (p_scb->p_ccb != NULL)
    avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_DELAY_RPT, &p_data->msg);
  else
    avdt_scb_rej(p_scb, p_data, AVDT_ERR_NOT_IN_USE);
}

void avdt_scb_hdl_delay_rpt_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdt_scb_cback(p_scb, avdt_scb_peer_bda(p_scb), AVDT_DELAY_REPORT_CFM_EVT,
                 (tAVDT_CTRL *)&p_data->msg.hdr);
}

void avdt_scb_snd_abort_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  // Without a connection the role stays as it was; otherwise it becomes initiator, so the later
  // channel close is reported as a confirm.
  if (p_scb->p_ccb == NULL)
    return;
  p_scb->role = AVDT_CLOSE_INT;
  avdt_scb_send_single(p_scb, AVDT_SIG_ABORT);
}

void avdt_scb_snd_abort_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_scb;
  // The connection is looked up from the command, so an Abort can be answered even when the stream
  // has no connection block of its own.
  tAVDT_CCB *p_ccb = avdt_ccb_by_idx(p_data->msg.hdr.ccb_idx);
  if (p_ccb != NULL)
    avdt_msg_send_rsp(p_ccb, AVDT_SIG_ABORT, &p_data->msg);
}

void avdt_scb_snd_close_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  p_scb->role = AVDT_CLOSE_INT;
  avdt_scb_send_single(p_scb, AVDT_SIG_CLOSE);
}

void avdt_scb_snd_stream_close(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  AVDT_TRACE_WARNING("avdt_scb_snd_stream_close c:%d, off:%d", p_scb->frag_q.count,
                     (int)p_scb->frag_off);
  void *p_frag;
  // Media not yet sent is thrown away before the Close goes out: first the queued fragments, with
  // their offset reset, then the pending packet. Nothing stale is left to follow the Close.
  while ((p_frag = GKI_dequeue(&p_scb->frag_q)) != NULL)
    GKI_freebuf(p_frag);
  p_scb->frag_off = 0;
  if (p_scb->p_pkt != NULL) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = NULL;
  }
  avdt_scb_snd_close_req(p_scb, p_data);
}

void avdt_scb_snd_close_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  if (p_scb->p_ccb != NULL)
    avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_CLOSE, &p_data->msg);
}

void avdt_scb_snd_getconfig_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  avdt_scb_send_single(p_scb, AVDT_SIG_GETCONFIG);
}

void avdt_scb_snd_getconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  if (p_scb->p_ccb == NULL)
    return;
  // avdt_scb_hdl_getconfig_cmd has normally set this pointer already; the current configuration
  // stands in for a missing one.
  if (p_data->msg.svccap.p_cfg == NULL)
    p_data->msg.svccap.p_cfg = &p_scb->curr_cfg;
  avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_GETCONFIG, &p_data->msg);
}

void avdt_scb_snd_open_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  avdt_scb_send_single(p_scb, AVDT_SIG_OPEN);
}

void avdt_scb_snd_open_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  tAVDT_CCB *p_ccb = p_scb->p_ccb;
  if (p_ccb == NULL)
    return;
  if (!avdt_ad_tc_tbl_avail()) {
    /* No channel entry is left for the media channel: the Open is refused on the peer's own
     * channel and the stream stays configured. */
    AVDT_TRACE_WARNING("avdt_scb_snd_open_rsp: no channel entry, Open refused");
    // The state is written directly, which overrides the one the stream was given for an accepted
    // Open, so the peer may try the Open again.
    p_scb->state = AVDT_SCB_CONF_ST;
    p_data->msg.hdr.err_code = AVDT_ERR_BAD_STATE;
    p_data->msg.hdr.err_param = 0;
    avdt_msg_send_rej(p_ccb, AVDT_SIG_OPEN, &p_data->msg);
    return;
  }
  p_scb->role = AVDT_OPEN_ACP;
  // The channel entry is registered before the response is sent, because the peer may connect the
  // media channel as soon as it reads the acceptance. The timer then limits the wait for that
  // connection.
  avdt_ad_open_req(AVDT_CHAN_MEDIA, p_ccb, p_scb, AVDT_ACP);
  avdt_msg_send_rsp(p_ccb, AVDT_SIG_OPEN, &p_data->msg);
  btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_SCB_TC_TOUT_SECS);
}

void avdt_scb_snd_reconfig_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  if (p_scb->p_ccb == NULL)
    return;
  // The proposal is remembered because the peer's acceptance does not repeat it;
  // avdt_scb_hdl_reconfig_rsp applies it from req_cfg.
  p_scb->req_cfg = *p_data->msg.reconfig_cmd.p_cfg;
  tAVDT_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.reconfig_cmd.hdr.seid = p_scb->peer_seid;
  msg.reconfig_cmd.p_cfg = p_data->msg.reconfig_cmd.p_cfg;
  avdt_msg_send_cmd(p_scb->p_ccb, p_scb, AVDT_SIG_RECONFIG, &msg);
}

void avdt_scb_snd_reconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  if (p_scb->p_ccb == NULL)
    return;
  // On a refusal curr_cfg is left as it was. On acceptance the peer's stored proposal is applied
  // before the response is sent.
  if (p_data->msg.hdr.err_code != 0) {
    avdt_msg_send_rej(p_scb->p_ccb, AVDT_SIG_RECONFIG, &p_data->msg);
  } else {
    avdt_scb_apply_reconfig(p_scb, &p_scb->peer_req_cfg);
    avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_RECONFIG, &p_data->msg);
  }
}

void avdt_scb_snd_security_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  if (p_scb->p_ccb == NULL)
    return;
  tAVDT_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.security_cmd.hdr.seid = p_scb->peer_seid;
  msg.security_cmd.p_data = p_data->msg.security_cmd.p_data;
  msg.security_cmd.len = p_data->msg.security_cmd.len;
  avdt_msg_send_cmd(p_scb->p_ccb, p_scb, AVDT_SIG_SECURITY, &msg);
}

void avdt_scb_snd_security_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  if (p_scb->p_ccb == NULL)
    return;
  if (p_data->msg.hdr.err_code == 0)
    avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_SECURITY, &p_data->msg);
  else
    avdt_msg_send_rej(p_scb->p_ccb, AVDT_SIG_SECURITY, &p_data->msg);
}

void avdt_scb_snd_setconfig_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  tAVDT_CCB *p_ccb = avdt_ccb_by_idx(p_data->msg.config_cmd.hdr.ccb_idx);
  tAVDT_CFG *p_cfg = p_data->msg.config_cmd.p_cfg;
  if (p_ccb == NULL || p_cfg == NULL)
    return;
  p_scb->in_use = TRUE;
  p_scb->p_ccb = p_ccb;
  p_scb->peer_seid = p_data->msg.config_cmd.hdr.seid;
  // The multiplexing ids come from the end point's own configuration. They are written into the
  // caller's structure, so the caller's copy changes too; the reporting ids are filled in just
  // when reporting is requested.
  p_cfg->mux_tsid_media = p_scb->cs.cfg.mux_tsid_media;
  p_cfg->mux_tcid_media = p_scb->cs.cfg.mux_tcid_media;
  if (p_cfg->psc_mask & AVDT_PSC_REPORT) {
    p_cfg->mux_tsid_report = p_scb->cs.cfg.mux_tsid_report;
    p_cfg->mux_tcid_report = p_scb->cs.cfg.mux_tcid_report;
  }
  p_scb->req_cfg = *p_cfg;

  tAVDT_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.config_cmd.hdr.seid = p_scb->peer_seid;
  // The peer learns our handle as the initiator's SEID, and the stream keeps the peer's SEID for
  // the commands that follow.
  msg.config_cmd.int_seid = avdt_scb_to_hdl(p_scb);
  msg.config_cmd.p_cfg = &p_scb->req_cfg;
  avdt_msg_send_cmd(p_ccb, p_scb, AVDT_SIG_SETCONFIG, &msg);
  avdt_ccb_event(p_ccb, AVDT_CCB_UL_OPEN_EVT, NULL);
}

void avdt_scb_snd_setconfig_rej(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  if (p_scb->p_ccb == NULL)
    return;
  // The reject must go first: clearing the peer drops the connection block that it is sent
  // through.
  avdt_msg_send_rej(p_scb->p_ccb, AVDT_SIG_SETCONFIG, &p_data->msg);
  avdt_scb_clr_peer(p_scb);
}

void avdt_scb_snd_setconfig_rsp(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  if (p_scb->p_ccb == NULL)
    return;
  p_scb->curr_cfg = p_scb->req_cfg;
  avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_SETCONFIG, &p_data->msg);
}

void avdt_scb_snd_tc_close(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  // The reporting channel is closed before the media channel, whose end finishes the stream in
  // avdt_scb_hdl_tc_close.
  if (p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT)
    avdt_ad_close_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb);
  avdt_ad_close_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
}

void avdt_scb_cb_err(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  UINT8 event;
  // A request made in the wrong state is answered with the confirm the user is waiting for, marked
  // AVDT_ERR_BAD_STATE. A failed Set Configuration shows up as an open confirm, as the two form
  // one operation for the user. Requests not listed produce no callback.
  switch (p_scb->curr_evt) {
    case AVDT_SCB_API_WRITE_REQ_EVT:
      event = AVDT_WRITE_CFM_EVT;
      break;
    case AVDT_SCB_API_SETCONFIG_REQ_EVT:
    case AVDT_SCB_API_OPEN_REQ_EVT:
      event = AVDT_OPEN_CFM_EVT;
      break;
    case AVDT_SCB_API_CLOSE_REQ_EVT:
      event = AVDT_CLOSE_CFM_EVT;
      break;
    case AVDT_SCB_API_RECONFIG_REQ_EVT:
      event = AVDT_RECONFIG_CFM_EVT;
      break;
    case AVDT_SCB_API_SECURITY_REQ_EVT:
      event = AVDT_SECURITY_CFM_EVT;
      break;
    default:
      return;
  }
  tAVDT_CTRL avdt_ctrl;
  memset(&avdt_ctrl, 0, sizeof(avdt_ctrl));
  avdt_ctrl.hdr.err_code = AVDT_ERR_BAD_STATE;
  avdt_scb_cback(p_scb, NULL, event, &avdt_ctrl);
}

void avdt_scb_cong_state(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  p_scb->cong = p_data->llcong;
}

void avdt_scb_rej_state(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdt_scb_rej(p_scb, p_data, AVDT_ERR_BAD_STATE);
}

void avdt_scb_rej_in_use(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdt_scb_rej(p_scb, p_data, AVDT_ERR_IN_USE);
}

void avdt_scb_rej_not_in_use(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  avdt_scb_rej(p_scb, p_data, AVDT_ERR_NOT_IN_USE);
}

void avdt_scb_set_remove(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  // This just marks the stream; the deallocation happens at the end of avdt_scb_hdl_tc_close.
  p_scb->remove = TRUE;
}

void avdt_scb_tc_timer(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_SCB_TC_TOUT_SECS);
}

void avdt_scb_clr_vars(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  avdt_scb_clr_peer(p_scb);
}

void avdt_scb_set_scms(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  p_scb->cp_scms = p_data->api_scms;
  AVDT_TRACE_DEBUG("avdt_scb_set_scms enable=%d scms_hdr=%d\n", p_scb->cp_scms.enable,
                   p_scb->cp_scms.scms_hdr);
}

void avdt_scb_sync_scms(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  AVDT_TRACE_DEBUG("avdt_scb_sync_scms enable=%d scms_hdr=%d\n", p_scb->cp_scms.enable,
                   p_scb->cp_scms.scms_hdr);
  // The settings are passed on just while the transport is switched. The peer type then selects
  // the request: BTC gets the BTC Lite one, any other type the MM one.
  if (BTU_ReadTransportState() != BTU_TRANSPORT_SWITCHED)
    return;
  UINT8 handles[2] = {avdt_scb_to_hdl(p_scb), 0};
  avdt_send_sync_request(btm_get_peer_type() == BTM_SYNC_PEER_TYPE_BTC
                             ? AVDT_SYNC_CP_TO_BTC_LITE_REQ
                             : AVDT_SYNC_CP_TO_MM_REQ,
                         handles);
}
