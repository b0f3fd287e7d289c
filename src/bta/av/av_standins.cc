/* Stand-ins for the parts of the audio source service that are not built yet: the video
 * stream and the lite-stack synchronisation. Each only traces, except the synchronisation
 * result, which reports what it is given. Whoever builds a part deletes its
 * stand-ins here. */
#include <string.h>

#include "bta/av/bta_av_int.h"
#include "include/bt_trace.h"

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

/* ---- lite-stack synchronisation ---- */
void bta_av_ipc_evt_hdlr(BT_HDR *p_msg) {}
BOOLEAN bta_av_notify_hdlr(UINT8 event, void *p_data) {
  return TRUE;
}
void bta_av_sync_req_hdlr(UINT8 event, void *p_data) {}
void bta_av_bb2mm_sync(tBTA_AV_SCB *p_scb, tBTA_AV_EVT sync_reason) {
  APPL_TRACE_DEBUG("bta_av_bb2mm_sync hndl:x%x reason:%d", p_scb->hndl, sync_reason);
}
void bta_av_sync_request(tBTA_AV_SCB *p_scb) {
  APPL_TRACE_DEBUG("bta_av_sync_request hndl:x%x", p_scb->hndl);
}
void bta_av_send_sync_result(UINT8 status, tBTM_SYNC_INFO *p_sync_info) {
  tBTA_SYS_SYNC_RESULT result;
  memset(&result, 0, sizeof(result));
  result.status = status;
  memcpy(result.sync_info, p_sync_info,
         sizeof(*p_sync_info) < sizeof(result.sync_info) ? sizeof(*p_sync_info)
                                                         : sizeof(result.sync_info));
  bta_av_cb.ds_sync_idx[0] = FALSE;
  bta_av_cb.ds_sync_idx[1] = FALSE;
  bta_sys_sync_result(BTA_ID_AV, &result);
}
void bta_av_lite_req(tBTA_AV_SCB *p_scb, UINT8 req, BOOLEAN start_stop_flag) {
  APPL_TRACE_DEBUG("bta_av_lite_req hndl:x%x req:%d flag:%d", p_scb->hndl, req, start_stop_flag);
}

/* ---- video stream ---- */
void bta_av_reg_vdp(tAVDT_CS *p_cs, char *p_service_name, tBTA_AV_SCB *p_scb) {
  p_scb->p_act_tbl = p_bta_av_cfg->p_act_tbl;
  p_scb->p_cos = &bta_av_vdp_cos;
  p_scb->media_type = AVDT_MEDIA_VIDEO;
}
