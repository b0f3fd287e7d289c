/* Hands-free unit voice link: one listening, originated or accepted SCO/eSCO link per block,
 * the codec settings of the legacy setup, audio over HCI, and the device manager's callbacks. */
#include <string.h>

#include "bta/dm/bta_dm_sco_co.h"
#include "bta/dm/bta_dm_sco_setup.h"
#include "bta/hs/bta_hs_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"

/* Packet types always added to the configured ones: the EDR types are left out. */
#define BTA_HS_SCO_PKT_TYPES_NO_EDR 0x0380
/* Uplink audio moves in buffers of the largest SCO payload. */
#define BTA_HS_SCO_PKT_SIZE 240
/* The vendor handler's codec event. */
#define BTA_HS_VS_CODEC_EVT 1
/* The SCO path of the controller's PCM interface. */
#define BTA_HS_SCO_PATH_PCM 1

static void bta_hs_sco_conn_cback(UINT16 sco_idx);
static void bta_hs_sco_disc_cback(UINT16 sco_idx);
static void bta_hs_esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA *p_data);

static BOOLEAN bta_hs_use_enh_sco(void) {
  return bta_dm_sco_use_enh_setup(bta_hs_enh_sco_excluded_mfr, bta_hs_enh_sco_excluded_mfr_num);
}

static void bta_hs_sco_read_cback(UINT16 sco_idx, BT_HDR *p_buf, UINT8 status) {
  if (status != 0)
    APPL_TRACE_DEBUG("bta_hs_sco_read_cback: status %d", status);
  bta_dm_sco_co_in_data(p_buf, status);
}

/* Removes the block's SCO entry; the index stays while a link is being disconnected. */
static void bta_hs_remove_sco(tBTA_HS_SCB *p_scb) {
  if (p_scb->sco_idx == BTA_HS_INVALID_SCO_IDX)
    return;
  tBTM_STATUS status = BTM_RemoveSco(p_scb->sco_idx);
  APPL_TRACE_DEBUG("bta_hs_remove_sco: inx 0x%04x, status 0x%x", p_scb->sco_idx, status);
  if (status == BTM_SUCCESS || status == BTM_UNKNOWN_ADDR)
    p_scb->sco_idx = BTA_HS_INVALID_SCO_IDX;
}

void bta_hs_sco_listen(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  bta_hs_remove_sco(p_scb);
  p_scb->retry_with_sco_only = FALSE;
  p_scb->using_enh_sco = bta_hs_use_enh_sco();
  UINT16 pkt_types = bta_hs_cb.sco_param_updated
                         ? bta_hs_cb.sco_params.packet_types
                         : (UINT16)(p_bta_hs_cfg->sco_pkt_types | BTA_HS_SCO_PKT_TYPES_NO_EDR);
  tBTM_STATUS status = BTM_CreateSco(p_scb->peer_addr, FALSE, pkt_types, &p_scb->sco_idx,
                                     bta_hs_sco_conn_cback, bta_hs_sco_disc_cback);
  if (status == BTM_CMD_STARTED)
    BTM_RegForEScoEvts(p_scb->sco_idx, bta_hs_esco_connreq_cback);
  APPL_TRACE_DEBUG("bta_hs_sco_listen: inx 0x%04x, status 0x%x", p_scb->sco_idx, status);
}

/* Originates a link with the CVSD set or the application's parameters. */
static void bta_hs_create_sco(tBTA_HS_SCB *p_scb) {
  tBTM_ENH_ESCO_PARAMS params;
  if (bta_hs_cb.sco_param_updated) {
    params = bta_hs_cb.sco_params;
  } else {
    params = bta_dm_sco_esco_params[BTA_DM_SCO_ESCO_CVSD];
    params.packet_types = (UINT16)(p_bta_hs_cfg->sco_pkt_types | BTA_HS_SCO_PKT_TYPES_NO_EDR);
  }
  bta_hs_remove_sco(p_scb);
  p_scb->using_enh_sco = bta_hs_use_enh_sco();
  BTM_SetEScoMode(&params);
  if (p_scb->conn_service == BTA_HS_HFP && p_scb->peer_hf_version > BTA_HS_HFP_VERSION_1_4) {
    if (!p_scb->retry_with_sco_only) {
      if ((params.packet_types & BTM_ESCO_LINK_ONLY_MASK) ||
          (params.packet_types & ~(UINT16)0x003F) == BTM_SCO_EXCEPTION_PKTS_MASK) {
        APPL_TRACE_API("Setting retry_with_sco_only to TRUE");
        p_scb->retry_with_sco_only = TRUE;
      }
    } else {
      APPL_TRACE_API("retrying with SCO only");
      p_scb->retry_with_sco_only = FALSE;
    }
  } else {
    p_scb->retry_with_sco_only = FALSE;
  }
  UINT16 handle = bta_hs_scb_to_idx(p_scb);
  bta_hs_co_audio_state(handle, p_scb->app_id, BTA_HS_AUDIO_STATE_SETUP);
  UINT16 codec = BTA_HS_CODEC_CVSD;
  bta_sys_vs_hdl(BTA_HS_VS_CODEC_EVT, &codec);
  bta_dm_sco_co_init(&params, p_scb->app_id);
  BTM_ConfigScoPath(params.input_data_path, bta_hs_sco_read_cback, NULL, TRUE);
  tBTM_STATUS status = BTM_CreateSco(p_scb->peer_addr, TRUE, params.packet_types, &p_scb->sco_idx,
                                     bta_hs_sco_conn_cback, bta_hs_sco_disc_cback);
  if (status == BTM_CMD_STARTED)
    BTM_RegForEScoEvts(p_scb->sco_idx, bta_hs_esco_connreq_cback);
  APPL_TRACE_API("bta_hs_create_sco status:0x%x", status);
}

void bta_hs_sco_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  if (p_scb->sco_open) {
    /* The audio is open already: the request is answered so, and the link is left alone (a
     * second link set up over the block's index would leave the first one's end, and the
     * switch-off of the transport's routing, to nobody). */
    bta_hs_report_hdr(p_scb, BTA_HS_AUDIO_OPEN_EVT);
    return;
  }
  if ((p_scb->features & BTA_HS_FEAT_CODEC) && (p_scb->peer_features & BTA_HS_PEER_FEAT_CODEC)) {
    /* The gateway chooses the codec (+BCS) and opens the link itself. */
    APPL_TRACE_DEBUG("Sending AT+BCC to AG");
    bta_hs_at_send_cmd(p_scb, BTA_HS_CMD_BCC, 0, BTA_HS_AT_FMT_NONE, NULL, 0);
    return;
  }
  bta_hs_create_sco(p_scb);
}

void bta_hs_sco_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  if (p_scb->sco_idx != BTA_HS_INVALID_SCO_IDX && p_scb->sco_open)
    bta_hs_remove_sco(p_scb);
}

void bta_hs_sco_shutdown(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  bta_hs_remove_sco(p_scb);
}

void bta_hs_sco_conn_req(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  bta_hs_report_hdr(p_scb, BTA_HS_AUDIO_OPEN_REQ_EVT);
}

void bta_hs_sco_conn_rsp(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  if (!p_data->api_audio_open_rsp.accept) {
    BTM_EScoConnRsp(p_scb->sco_idx, HCI_ERR_HOST_REJECT_RESOURCES, NULL);
    return;
  }
  tBTM_ENH_ESCO_PARAMS params;
  if (bta_hs_cb.sco_param_updated)
    params = bta_hs_cb.sco_params;
  else if (p_scb->sco_codec == BTA_HS_CODEC_MSBC)
    params = bta_dm_sco_esco_params[BTA_DM_SCO_ESCO_MSBC_T2];
  else
    params = bta_dm_sco_esco_params[BTA_DM_SCO_ESCO_CVSD];
  p_scb->using_enh_sco = bta_hs_use_enh_sco();
  bta_hs_co_audio_state(bta_hs_scb_to_idx(p_scb), p_scb->app_id, BTA_HS_AUDIO_STATE_SETUP);
  bta_dm_sco_co_init(&params, p_scb->app_id);
  if (!p_scb->using_enh_sco) {
    BOOLEAN msbc = p_scb->sco_codec == BTA_HS_CODEC_MSBC;
    BTM_SetWBSCodec(msbc ? BTA_HS_CODEC_MSBC : BTA_HS_CODEC_CVSD);
    UINT16 codec = p_scb->sco_codec;
    bta_sys_vs_hdl(BTA_HS_VS_CODEC_EVT, &codec);
    BTM_WriteVoiceSettings(msbc ? BTA_DM_SCO_VOICE_SETTING_MSBC : BTA_DM_SCO_VOICE_SETTING_CVSD);
  }
  BTM_ConfigScoPath(params.input_data_path, bta_hs_sco_read_cback, NULL, TRUE);
  BTM_EScoConnRsp(p_scb->sco_idx, HCI_SUCCESS, &params);
}

void bta_hs_sco_conn_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  p_scb->sco_open = TRUE;
  bta_sys_sco_open(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  UINT16 handle = bta_hs_scb_to_idx(p_scb);
  bta_hs_co_audio_state(handle, p_scb->app_id, BTA_HS_AUDIO_STATE_OPEN);
  bta_dm_sco_co_open(handle, BTA_HS_SCO_PKT_SIZE, BTA_HS_CI_SCO_DATA_EVT);
  bta_hs_report_hdr(p_scb, BTA_HS_AUDIO_OPEN_EVT);
}

/* Audio that was open is reported closed, the transport's routing is switched off after the
 * settling delay, and the legacy codec settings go back to CVSD. */
static void bta_hs_sco_report_closed(tBTA_HS_SCB *p_scb) {
  if (!p_scb->sco_open)
    return;
  p_scb->sco_open = FALSE;
  bta_hs_co_audio_state(bta_hs_scb_to_idx(p_scb), p_scb->app_id, BTA_HS_AUDIO_STATE_CLOSE);
  bta_hs_report_hdr(p_scb, BTA_HS_AUDIO_CLOSE_EVT);
  if (p_scb->sco_codec == BTA_HS_CODEC_MSBC && !p_scb->using_enh_sco) {
    BTM_SetWBSCodec(BTA_HS_CODEC_CVSD);
    BTM_WriteVoiceSettings(BTA_DM_SCO_VOICE_SETTING_CVSD);
  }
}

/* The block lets go of a link that outlived its connection (its removal is under way), because
 * the block is freed or a new connection opens: the link's end will find no block, so what it
 * would do is done now, and the link's index and codec are forgotten with it. */
void bta_hs_sco_release(tBTA_HS_SCB *p_scb) {
  if (!p_scb->sco_open)
    return;
  BTM_ConfigScoPath(BTA_HS_SCO_PATH_PCM, NULL, NULL, TRUE);
  bta_dm_sco_co_close();
  bta_sys_sco_close(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  bta_hs_sco_report_closed(p_scb);
  p_scb->sco_idx = BTA_HS_INVALID_SCO_IDX;
  p_scb->sco_codec = BTA_HS_CODEC_NONE;
}

void bta_hs_sco_conn_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  p_scb->sco_idx = BTA_HS_INVALID_SCO_IDX;
  if (p_scb->retry_with_sco_only) {
    /* An eSCO attempt failed: one more attempt, with no report in between. */
    bta_hs_create_sco(p_scb);
    p_scb->retry_with_sco_only = FALSE;
    return;
  }
  /* Only a block still connected listens: one whose connection is gone or closing, for nobody. */
  if (p_scb->state == BTA_HS_OPEN_ST)
    bta_hs_sco_listen(p_scb, p_data);
  bta_sys_sco_close(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  bta_hs_sco_report_closed(p_scb);
  if (p_scb->state == BTA_HS_INIT_ST)
    p_scb->sco_codec = BTA_HS_CODEC_NONE;
  p_scb->retry_with_sco_only = FALSE;
}

void bta_hs_ci_sco_data(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data) {
  BT_HDR *p_buf;
  for (;;) {
    p_buf = NULL;
    bta_dm_sco_co_out_data(&p_buf);
    if (p_buf == NULL)
      break;
    if (p_scb->sco_open)
      BTM_WriteScoData(p_scb->sco_idx, p_buf);
    else
      GKI_freebuf(p_buf);
  }
}

/* ---- the device manager's callbacks ---- */
static void bta_hs_sco_conn_cback(UINT16 sco_idx) {
  UINT8 *addr = BTM_ReadScoBdAddr(sco_idx);
  tBTA_HS_SCB *p_scb = addr != NULL ? bta_hs_scb_by_idx(bta_hs_idx_by_bdaddr(addr)) : NULL;
  if (p_scb == NULL) {
    APPL_TRACE_WARNING("bta_hs_sco_conn_cback: no block for link 0x%04x", sco_idx);
    return;
  }
  p_scb->retry_with_sco_only = FALSE;
  bta_hs_post_audio(p_scb, BTA_HS_SCO_OPEN_EVT);
}

static void bta_hs_sco_disc_cback(UINT16 sco_idx) {
  for (int i = 0; i < BTA_HS_NUM_SCB; i++) {
    tBTA_HS_SCB *p_scb = &bta_hs_cb.scb[i];
    if (!p_scb->in_use || p_scb->sco_idx != sco_idx)
      continue;
    BTM_ConfigScoPath(BTA_HS_SCO_PATH_PCM, NULL, NULL, TRUE);
    bta_dm_sco_co_close();
    bta_hs_post_audio(p_scb, BTA_HS_SCO_CLOSE_EVT);
    return;
  }
  APPL_TRACE_DEBUG("bta_hs_sco_disc_cback: no block for link 0x%04x", sco_idx);
}

static void bta_hs_esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA *p_data) {
  if (event != BTM_ESCO_CONN_REQ_EVT) {
    APPL_TRACE_EVENT("bta_hs_esco_connreq_cback: event %d", event);
    return;
  }
  tBTA_HS_SCB *p_scb = bta_hs_scb_by_idx(bta_hs_idx_by_bdaddr(p_data->conn_evt.bd_addr));
  if (p_scb == NULL || p_scb->sco_open) {
    APPL_TRACE_WARNING("Rejecting secong SCO/eSCO conn req to same device");
    BTM_EScoConnRsp(p_data->conn_evt.sco_inx, HCI_ERR_HOST_REJECT_RESOURCES, NULL);
    return;
  }
  p_scb->sco_idx = p_data->conn_evt.sco_inx;
  APPL_TRACE_EVENT("bta_hs_esco_connreq_cback: sent event to app (sco_inx 0x%04x)", p_scb->sco_idx);
  bta_hs_post_audio(p_scb, BTA_HS_BTM_AUDIO_OPEN_REQ_EVT);
}
