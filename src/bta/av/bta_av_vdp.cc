/* The video stream of the audio source service (channel 0x80): one VDP source end point, the
 * video sink search, the opened stream and the data path that cuts each frame from the
 * call-out into media packets, or hands it whole to AVDTP when the stream is multiplexed. */
#include <string.h>

#include "bta/ar/bta_ar_api.h"
#include "bta/av/bta_av_co.h"
#include "bta/av/bta_av_int.h"
#include "include/bt_trace.h"
#include "stack/avdt/avdt_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/vdp/vdp_api.h"

/* Media packets: data behind the AVDTP and L2CAP headers; at most 4065 bytes in 4096. */
#define BTA_AV_VDP_PKT_OFFSET 23
#define BTA_AV_VDP_MAX_PEER_MTU 4077
#define BTA_AV_VDP_MAX_STREAM_MTU 4065
#define BTA_AV_VDP_MAX_BUF_SIZE 4096
#define BTA_AV_VDP_MEDIA_HDR_LEN 12
#define BTA_AV_VDP_BUF_EXTRA 19
/* Payload type: dynamic, ORed with the codec type; the RTP marker ends a frame. */
#define BTA_AV_VDP_PT 0x60
#define BTA_AV_VDP_MARKER 0x80
/* A multiplexed frame AVDTP could not take is tried again after this. */
#define BTA_AV_VDP_BUSY_RETRY_MS 1000
/* A frame held for want of a media packet buffer is tried again after this. */
#define BTA_AV_VDP_NO_BUF_RETRY_MS 100
#define BTA_AV_VDP_MUX_TSID_MEDIA 1
#define BTA_AV_VDP_MUX_TSID_REPORT 2

/* ---- registration ---- */

static void bta_av_vdp_report_cback(UINT8 handle, AVDT_REPORT_TYPE type, tAVDT_REPORT_DATA *p_data) {
  if (type == AVDT_RTCP_PT_RR && p_data != NULL)
    bta_av_co_video_report_rr(p_data->rr.packet_lost);
}

void bta_av_reg_vdp(tAVDT_CS *p_cs, char *p_service_name, tBTA_AV_SCB *p_scb) {
  const tBTA_AV_CFG *p_cfg = p_bta_av_cfg;
  p_scb->p_act_tbl = p_cfg->p_act_tbl;
  p_scb->p_cos = &bta_av_vdp_cos;
  p_scb->media_type = AVDT_MEDIA_VIDEO;

  p_cs->cfg.mux_mask = AVDT_MUX_FRAG;
  p_cs->cfg.mux_tsid_media = BTA_AV_VDP_MUX_TSID_MEDIA;
  p_cs->cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_MUX;
  if (bta_av_cb.features & BTA_AV_FEAT_REPORT) {
    p_cs->cfg.psc_mask |= AVDT_PSC_REPORT;
    p_cs->cfg.mux_tsid_report = BTA_AV_VDP_MUX_TSID_REPORT;
    p_cs->p_report_cback = bta_av_vdp_report_cback;
  }
  if (bta_av_cb.features & BTA_AV_FEAT_DELAY_RPT)
    p_cs->cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
  p_cs->media_type = AVDT_MEDIA_VIDEO;
  p_cs->mtu = p_cfg->video_mtu;
  p_cs->flush_to = L2CAP_DEFAULT_FLUSH_TO;
  memcpy(&p_scb->cfg, &p_cs->cfg, sizeof(tAVDT_CFG));

  /* One end point: the call-out offers a codec for every index, and each end point taken
   * here is one that no audio stream can have. */
  tBTA_AV_CODEC codec_type = 0;
  UINT8 num_protect = 0;
  if (p_scb->p_cos->init(&codec_type, p_cs->cfg.codec_info, &num_protect, p_cs->cfg.protect_info,
                         0)) {
    UINT8 av_handle = 0;
    if (AVDT_CreateStream(&av_handle, p_cs) == AVDT_SUCCESS) {
      p_scb->seps[0].av_handle = av_handle;
      p_scb->seps[0].codec_type = codec_type;
      APPL_TRACE_DEBUG("video[%d] av_handle: %d codec_type: %d", 0, av_handle, codec_type);
    }
  }
  VDP_AddRecord(UUID_SERVCLASS_VIDEO_SOURCE, p_service_name, NULL, bta_av_cb.sdp_vdp_handle);
  bta_sys_add_uuid(UUID_SERVCLASS_VIDEO_SOURCE);
}

/* ---- opening ---- */

void bta_av_do_disc_vdp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  APPL_TRACE_DEBUG("bta_av_do_disc_vdp hndl:x%x", p_scb->hndl);
  bdcpy(p_scb->peer_addr, p_data->api_open.bd_addr);
  p_scb->sec_mask = p_data->api_open.sec_mask;
  p_scb->use_rc = p_data->api_open.use_rc;
  bta_sys_app_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  bta_av_start_sdp(p_scb, TRUE);
}

void bta_av_do_disc_as_acp_vdp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  bta_av_start_sdp(p_scb, TRUE);
}

void bta_av_vdp_str_opened(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  tBTA_AV_VF_INFO *p_vf = &p_scb->q_info.vdp;
  p_scb->l2c_cid = AVDT_GetL2CapChannel(p_scb->avdt_handle);
  bta_av_send_conn_chg(p_scb, TRUE);
  UINT16 peer_mtu = p_data != NULL ? p_data->str_msg.msg.open_ind.peer_mtu : 0;
  memset(p_vf, 0, sizeof(*p_vf));
  if (peer_mtu > BTA_AV_VDP_MAX_PEER_MTU) {
    p_scb->stream_mtu = BTA_AV_VDP_MAX_STREAM_MTU;
    p_vf->buf_size = BTA_AV_VDP_MAX_BUF_SIZE;
  } else {
    p_scb->stream_mtu =
        peer_mtu > BTA_AV_VDP_MEDIA_HDR_LEN ? (UINT16)(peer_mtu - BTA_AV_VDP_MEDIA_HDR_LEN) : 0;
    p_vf->buf_size = (UINT16)(peer_mtu + BTA_AV_VDP_BUF_EXTRA);
  }
  APPL_TRACE_DEBUG(
      "bta_av_vdp_str_opened l2c_cid: %d stream_mtu: %d,peer_mtu:%d, cur_psc_mask:x%x",
      p_scb->l2c_cid, p_scb->stream_mtu, peer_mtu, p_scb->cur_psc_mask);
  L2CA_SetTxPriority(p_scb->l2c_cid, L2CAP_CHNL_PRIORITY_HIGH);
  bta_sys_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  p_scb->l2c_bufs = 0;
  p_scb->p_cos->open(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, p_scb->stream_mtu);
  if (p_scb->cur_psc_mask & AVDT_PSC_MUX) {
    APPL_TRACE_DEBUG("use bta_av_vdp_use_mux");
    p_vf->p_act = bta_av_vdp_use_mux;
  } else if (p_scb->codec_type == VDP_CODEC_MPEG4_SP) {
    APPL_TRACE_DEBUG("use bta_av_vdp_no_mux_mpeg4");
    p_vf->p_act = bta_av_vdp_no_mux_mpeg4;
  } else {
    APPL_TRACE_DEBUG("use bta_av_vdp_no_mux_263");
    p_vf->p_act = bta_av_vdp_no_mux_263;
  }
  bta_ar_avdt_conn(BTA_ID_AV, p_scb->peer_addr);
  bta_av_report_open(p_scb, BTA_AV_SUCCESS, FALSE, bta_av_peer_edr(p_scb));
}

/* ---- data path ---- */

void bta_av_data_path_vdp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  if (!p_scb->cong && p_scb->q_info.vdp.p_act != NULL)
    p_scb->q_info.vdp.p_act(p_scb);
}

/* Takes a new frame from the call-out when none is in progress; FALSE without one. */
static BOOLEAN bta_av_vdp_frame(tBTA_AV_SCB *p_scb) {
  tBTA_AV_VF_INFO *p_vf = &p_scb->q_info.vdp;
  if (p_vf->offset != 0 || p_vf->p_frame != NULL)
    return TRUE;
  UINT32 len = 0, ts = 0;
  UINT8 *p_frame = (UINT8 *)p_scb->p_cos->data(p_scb->codec_type, &len, &ts);
  if (p_frame == NULL || len == 0) {
    APPL_TRACE_DEBUG("offset:%d", p_vf->offset);
    return FALSE;
  }
  p_vf->p_frame = p_frame;
  p_vf->len = len;
  p_vf->timestamp = ts;
  p_vf->offset = 0;
  return TRUE;
}

/* Sends the next packet of the frame in progress, with the H.263 payload header on every
 * packet after the first when `h263`. */
static void bta_av_vdp_no_mux(tBTA_AV_SCB *p_scb, BOOLEAN h263) {
  tBTA_AV_VF_INFO *p_vf = &p_scb->q_info.vdp;
  if (!bta_av_vdp_frame(p_scb))
    return;
  BT_HDR *p_pkt = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + p_vf->buf_size));
  if (p_pkt == NULL) {
    /* The frame and its position stay; the stream timer tries again. */
    bta_sys_start_timer(&p_scb->timer, BTA_AV_SRC_DATA_READY_EVT, BTA_AV_VDP_NO_BUF_RETRY_MS);
    return;
  }
  UINT8 *p = (UINT8 *)(p_pkt + 1) + BTA_AV_VDP_PKT_OFFSET;
  UINT16 hdr_len = 0;
  if (h263 && p_vf->offset != 0)
    hdr_len = VDP_BldH263MplHdr(p, FALSE, FALSE, 0, 0);
  UINT32 room = p_scb->stream_mtu > hdr_len ? (UINT32)(p_scb->stream_mtu - hdr_len) : 0;
  UINT32 left = p_vf->len - p_vf->offset;
  UINT32 n = left < room ? left : room;
  memcpy(p + hdr_len, p_vf->p_frame + p_vf->offset, n);
  p_pkt->offset = BTA_AV_VDP_PKT_OFFSET;
  p_pkt->len = (UINT16)(hdr_len + n);
  p_pkt->layer_specific = 0;
  p_pkt->event = 0;
  p_vf->offset += n;
  UINT8 pt = (UINT8)(BTA_AV_VDP_PT | p_scb->codec_type);
  APPL_TRACE_DEBUG("data_len: %d p_pkt->len:%d len:%d timestamp: %d offset:%d", p_vf->len,
                   p_pkt->len, n, p_vf->timestamp, p_vf->offset);
  if (p_vf->offset >= p_vf->len || n == 0) {
    pt |= BTA_AV_VDP_MARKER;
    p_vf->offset = 0;
    p_vf->p_frame = NULL;
  }
  p_scb->cong = TRUE;
  AVDT_WriteReq(p_scb->avdt_handle, p_pkt, p_vf->timestamp, pt);
}

void bta_av_vdp_no_mux_mpeg4(tBTA_AV_SCB *p_scb) {
  bta_av_vdp_no_mux(p_scb, FALSE);
}

void bta_av_vdp_no_mux_263(tBTA_AV_SCB *p_scb) {
  bta_av_vdp_no_mux(p_scb, TRUE);
}

void bta_av_vdp_use_mux(tBTA_AV_SCB *p_scb) {
  tBTA_AV_VF_INFO *p_vf = &p_scb->q_info.vdp;
  if (!bta_av_vdp_frame(p_scb))
    return;
  UINT16 result = AVDT_WriteDataReq(p_scb->avdt_handle, p_vf->p_frame, p_vf->len,
                                    p_vf->timestamp, (UINT8)(BTA_AV_VDP_PT | p_scb->codec_type), 0);
  if (result == AVDT_SUCCESS) {
    p_vf->p_frame = NULL;
    p_vf->offset = 0;
    p_scb->cong = TRUE;
  } else if (result == AVDT_WRITE_PENDING || result == AVDT_WRITE_NO_FRAG) {
    /* AVDTP is busy: the frame is kept and tried again. */
    bta_sys_start_timer(&p_scb->timer, BTA_AV_SRC_DATA_READY_EVT, BTA_AV_VDP_BUSY_RETRY_MS);
  } else {
    APPL_TRACE_ERROR("bta_av_vdp_use_mux: frame dropped, result %d", result);
    p_vf->p_frame = NULL;
    p_vf->offset = 0;
  }
}
