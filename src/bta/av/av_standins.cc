/* Stand-ins for the parts of the audio source service that are not built yet: the stream
 * actions of opening, closing, starting, suspending, reconfiguring and the data path, the
 * multi-stream and link-policy hooks, the link and connection bookkeeping, remote control,
 * the video stream and the lite-stack synchronisation. Each only traces, except the lookups,
 * which answer from the control block, and the few that free what they are handed. Whoever
 * builds a part deletes its stand-ins here. */
#include "bta/av/bta_av_int.h"
#include "include/bt_trace.h"

void bta_av_do_disc_a2d(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_do_disc_a2d hndl:x%x", p_scb->hndl);
}
void bta_av_cleanup(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_cleanup hndl:x%x", p_scb->hndl);
}
void bta_av_free_sdb(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_free_sdb hndl:x%x", p_scb->hndl);
}
void bta_av_config_ind(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_config_ind hndl:x%x", p_scb->hndl);
}
void bta_av_disconnect_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_disconnect_req hndl:x%x", p_scb->hndl);
}
void bta_av_security_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_security_req hndl:x%x", p_scb->hndl);
}
void bta_av_security_rsp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_security_rsp hndl:x%x", p_scb->hndl);
}
void bta_av_setconfig_rsp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_setconfig_rsp hndl:x%x", p_scb->hndl);
}
void bta_av_cp_scms(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_cp_scms hndl:x%x", p_scb->hndl);
}
void bta_av_st_rc_timer(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_st_rc_timer hndl:x%x", p_scb->hndl);
}
void bta_av_str_opened(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_str_opened hndl:x%x", p_scb->hndl);
}
void bta_av_security_ind(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_security_ind hndl:x%x", p_scb->hndl);
}
void bta_av_security_cfm(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_security_cfm hndl:x%x", p_scb->hndl);
}
void bta_av_do_close(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_do_close hndl:x%x", p_scb->hndl);
}
void bta_av_connect_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_connect_req hndl:x%x", p_scb->hndl);
}
void bta_av_sdp_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_sdp_failed hndl:x%x", p_scb->hndl);
}
void bta_av_disc_results(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_disc_results hndl:x%x", p_scb->hndl);
}
void bta_av_disc_res_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_disc_res_as_acp hndl:x%x", p_scb->hndl);
}
void bta_av_open_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_open_failed hndl:x%x", p_scb->hndl);
}
void bta_av_getcap_results(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_getcap_results hndl:x%x", p_scb->hndl);
}
void bta_av_setconfig_rej(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_setconfig_rej hndl:x%x", p_scb->hndl);
}
void bta_av_discover_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_discover_req hndl:x%x", p_scb->hndl);
}
void bta_av_conn_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_conn_failed hndl:x%x", p_scb->hndl);
}
void bta_av_do_start(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_do_start hndl:x%x", p_scb->hndl);
}
void bta_av_str_stopped(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_str_stopped hndl:x%x", p_scb->hndl);
}
void bta_av_reconfig(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_reconfig hndl:x%x", p_scb->hndl);
}
void bta_av_data_path(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_data_path hndl:x%x", p_scb->hndl);
}
void bta_av_proc_start(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_proc_start hndl:x%x", p_scb->hndl);
}
void bta_av_start_ok(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_start_ok hndl:x%x", p_scb->hndl);
}
void bta_av_start_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_start_failed hndl:x%x", p_scb->hndl);
}
void bta_av_str_closed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_str_closed hndl:x%x", p_scb->hndl);
}
void bta_av_clr_cong(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_clr_cong hndl:x%x", p_scb->hndl);
}
void bta_av_suspend_cfm(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_suspend_cfm hndl:x%x", p_scb->hndl);
}
void bta_av_rcfg_str_ok(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_str_ok hndl:x%x", p_scb->hndl);
}
void bta_av_rcfg_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_failed hndl:x%x", p_scb->hndl);
}
void bta_av_rcfg_connect(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_connect hndl:x%x", p_scb->hndl);
}
void bta_av_rcfg_discntd(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_discntd hndl:x%x", p_scb->hndl);
}
void bta_av_suspend_cont(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_suspend_cont hndl:x%x", p_scb->hndl);
}
void bta_av_rcfg_cfm(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_cfm hndl:x%x", p_scb->hndl);
}
void bta_av_rcfg_open(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_open hndl:x%x", p_scb->hndl);
}
void bta_av_security_rej(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_security_rej hndl:x%x", p_scb->hndl);
}
void bta_av_open_rc(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_open_rc hndl:x%x", p_scb->hndl);
}
void bta_av_chk_2nd_start(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_chk_2nd_start hndl:x%x", p_scb->hndl);
}
void bta_av_save_caps(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_save_caps hndl:x%x", p_scb->hndl);
}
void bta_av_getcap_rej(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_getcap_rej hndl:x%x", p_scb->hndl);
}
void bta_av_set_use_rc(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_set_use_rc hndl:x%x", p_scb->hndl);
}
void bta_av_cco_close(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_cco_close hndl:x%x", p_scb->hndl);
}
void bta_av_switch_role(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_switch_role hndl:x%x", p_scb->hndl);
}
void bta_av_role_res(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_role_res hndl:x%x", p_scb->hndl);
}
void bta_av_retry_role_switch(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_retry_role_switch hndl:x%x", p_scb->hndl);
}
void bta_av_delay_co(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_delay_co hndl:x%x", p_scb->hndl);
}
void bta_av_open_at_inc(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_open_at_inc hndl:x%x", p_scb->hndl);
}
void bta_av_start_at_rcfg(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_start_at_rcfg hndl:x%x", p_scb->hndl);
}
void bta_av_do_disc_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_do_disc_as_acp hndl:x%x", p_scb->hndl);
}
void bta_av_sdp_res_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_sdp_res_as_acp hndl:x%x", p_scb->hndl);
}
void bta_av_disc_fail_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_disc_fail_as_acp hndl:x%x", p_scb->hndl);
}
void bta_av_do_disc_vdp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_do_disc_vdp hndl:x%x", p_scb->hndl);
}
void bta_av_vdp_str_opened(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_vdp_str_opened hndl:x%x", p_scb->hndl);
}
void bta_av_data_path_vdp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_data_path_vdp hndl:x%x", p_scb->hndl);
}
void bta_av_do_disc_as_acp_vdp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_do_disc_as_acp_vdp hndl:x%x", p_scb->hndl);
}

/* ---- link and connection bookkeeping ---- */
void bta_av_api_disconnect(tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_api_disconnect");
}
void bta_av_sig_chg(tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_sig_chg event:%d", p_data->hdr.layer_specific);
}
void bta_av_sig_timer(tBTA_AV_DATA *p_data) {}
void bta_av_conn_chg(tBTA_AV_DATA *p_data) {}
void bta_av_dereg_comp(tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_dereg_comp h:x%x", p_data->hdr.layer_specific);
}
void bta_av_sync_proc(tBTA_AV_DATA *p_data) {}
void bta_av_stream_chg(tBTA_AV_SCB *p_scb, BOOLEAN started) {}

/* The link block of a peer (blocks 0..4 in use). */
tBTA_AV_LCB *bta_av_find_lcb(BD_ADDR addr, UINT8 op) {
  for (int i = 0; i < BTA_AV_NUM_LINKS; i++) {
    if ((bta_av_cb.conn_lcb & (1 << i)) && bdcmp(bta_av_cb.lcb[i].addr, addr) == 0) {
      if (op == BTA_AV_LCB_FREE)
        bta_av_cb.conn_lcb &= (UINT8)~(1 << i);
      return &bta_av_cb.lcb[i];
    }
  }
  return NULL;
}

/* ---- remote control ---- */
void bta_av_disable(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {}
void bta_av_rc_opened(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {}
void bta_av_rc_remote_cmd(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {}
void bta_av_rc_vendor_cmd(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {}
void bta_av_rc_vendor_rsp(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {}
void bta_av_rc_free_rsp(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  if (p_data->api_meta_rsp.p_pkt != NULL)
    GKI_freebuf(p_data->api_meta_rsp.p_pkt);
}
void bta_av_rc_free_msg(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {}
void bta_av_rc_meta_rsp(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {
  if (p_data->api_meta_rsp.p_pkt != NULL)
    GKI_freebuf(p_data->api_meta_rsp.p_pkt);
}
void bta_av_rc_msg(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {}
void bta_av_rc_close(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data) {}
void bta_av_rc_disc_done(tBTA_AV_DATA *p_data) {}
void bta_av_rc_closed(tBTA_AV_DATA *p_data) {}
UINT8 bta_av_rc_create(tBTA_AV_CB *p_cb, UINT8 role, UINT8 shdl, UINT8 lidx) {
  APPL_TRACE_DEBUG("bta_av_rc_create role:%d shdl:%d lidx:%d", role, shdl, lidx);
  return BTA_AV_RC_HANDLE_NONE;
}
tBTA_AV_RCB *bta_av_get_rcb_by_shdl(UINT8 shdl) {
  for (int i = 0; i < BTA_AV_NUM_RCB; i++)
    if (bta_av_cb.rcb[i].shdl == shdl && bta_av_cb.rcb[i].handle != BTA_AV_RC_HANDLE_NONE)
      return &bta_av_cb.rcb[i];
  return NULL;
}

/* ---- multi-stream coordination ---- */
void bta_av_sys_rs_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {}
void bta_av_sco_chg_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {}

/* ---- lite-stack synchronisation ---- */
void bta_av_ipc_evt_hdlr(BT_HDR *p_msg) {}
BOOLEAN bta_av_notify_hdlr(UINT8 event, void *p_data) {
  return TRUE;
}
void bta_av_sync_req_hdlr(UINT8 event, void *p_data) {}

/* ---- video stream ---- */
void bta_av_reg_vdp(tAVDT_CS *p_cs, char *p_service_name, tBTA_AV_SCB *p_scb) {
  p_scb->p_act_tbl = p_bta_av_cfg->p_act_tbl;
  p_scb->p_cos = &bta_av_vdp_cos;
  p_scb->media_type = AVDT_MEDIA_VIDEO;
}
