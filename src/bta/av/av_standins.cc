/* Stand-ins for the parts of the audio source service that are not built yet: the video
 * stream. Each only traces. Whoever builds it deletes its stand-ins here. */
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

/* ---- video stream ---- */
void bta_av_reg_vdp(tAVDT_CS *p_cs, char *p_service_name, tBTA_AV_SCB *p_scb) {
  p_scb->p_act_tbl = p_bta_av_cfg->p_act_tbl;
  p_scb->p_cos = &bta_av_vdp_cos;
  p_scb->media_type = AVDT_MEDIA_VIDEO;
}
