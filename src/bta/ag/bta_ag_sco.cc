/* Audio gateway voice link: one SCO or eSCO link shared by both blocks, its state machine
 * (listening, codec negotiation, opening, transfers, closing, shutdown), the choice of the
 * parameter set with the mSBC to CVSD fall-backs, and the device manager's callbacks. */
#include <string.h>

#include "bta/ag/bta_ag_int.h"
#include "bta/dm/bta_dm_sco_co.h"
#include "bta/dm/bta_dm_sco_setup.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"

/* Uplink audio moves in buffers of the largest SCO payload the device manager sends. */
#define BTA_AG_SCO_PKT_SIZE 240

static const char *const bta_ag_sco_state_name[] = {
    "BTA_AG_SCO_SHUTDOWN_ST",   "BTA_AG_SCO_LISTEN_ST",  "BTA_AG_SCO_CODEC_ST",
    "BTA_AG_SCO_OPENING_ST",    "BTA_AG_SCO_OPEN_CL_ST", "BTA_AG_SCO_OPEN_XFER_ST",
    "BTA_AG_SCO_OPEN_ST",       "BTA_AG_SCO_CLOSING_ST", "BTA_AG_SCO_CLOSE_OP_ST",
    "BTA_AG_SCO_CLOSE_XFER_ST", "BTA_AG_SCO_SHUTTING_ST"};

static void bta_ag_sco_conn_cback(UINT16 sco_idx);
static void bta_ag_sco_disc_cback(UINT16 sco_idx);
static void bta_ag_esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA *p_data);

/* ---- procedures ---- */

/* The enhanced synchronous commands are used when the controller lists Enhanced Setup
 * Synchronous Connection and its maker is not on the avoid list. */
static BOOLEAN bta_ag_use_enh_sco(void) {
  return bta_dm_sco_use_enh_setup(bta_ag_enh_sco_excluded_mfr, bta_ag_enh_sco_excluded_mfr_num);
}

static void bta_ag_create_sco(tBTA_AG_SCB *p_scb, BOOLEAN is_orig) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  if (p_scb->sco_idx != BTA_AG_INVALID_SCO_IDX) {
    APPL_TRACE_WARNING("bta_ag_create_sco: Index 0x%04x Already In Use!", p_scb->sco_idx);
    return;
  }
  p_sco->using_enh_sco = bta_ag_use_enh_sco();
  APPL_TRACE_DEBUG("** using_enh_sco %d **)", p_sco->using_enh_sco);

  tBTM_ENH_ESCO_PARAMS params;
  tBTA_AG_PEER_CODEC codec;
  if (p_scb->sco_codec == BTA_AG_CODEC_MSBC && !p_scb->codec_fallback &&
      !p_scb->retry_with_sco_only) {
    codec = BTA_AG_CODEC_MSBC;
    params = bta_dm_sco_esco_params[p_scb->codec_msbc_settings == BTA_AG_SCO_MSBC_SETTINGS_T1
                                        ? BTA_DM_SCO_ESCO_MSBC_T1
                                        : BTA_DM_SCO_ESCO_MSBC_T2];
  } else {
    codec = BTA_AG_CODEC_CVSD;
    params = bta_dm_sco_esco_params[BTA_DM_SCO_ESCO_CVSD];
    if (p_scb->codec_fallback) {
      /* The next audio starts with mSBC again. */
      p_scb->codec_fallback = FALSE;
      p_scb->codec_updated = TRUE;
    }
    if (!p_sco->test_param_updated)
      params.packet_types = p_bta_ag_cfg->sco_pkt_types | BTM_SCO_PKT_TYPES_MASK_NO_3_EV3;
  }
  if (p_sco->test_param_updated)
    params = p_sco->test_params;

  UINT16 handle = bta_ag_scb_to_idx(p_scb);
  tBTM_STATUS status;
  if (!is_orig) {
    p_scb->retry_with_sco_only = FALSE;
    status = BTM_CreateSco(p_scb->peer_addr, FALSE, params.packet_types, &p_scb->sco_idx,
                           bta_ag_sco_conn_cback, bta_ag_sco_disc_cback);
    if (status == BTM_CMD_STARTED)
      BTM_RegForEScoEvts(p_scb->sco_idx, bta_ag_esco_connreq_cback);
  } else {
    if (p_scb->conn_service == BTA_AG_HFP && p_scb->peer_version > 0x0104 &&
        !p_scb->retry_with_sco_only) {
      BTM_SetEScoMode(&params);
      if ((params.packet_types & BTM_ESCO_LINK_ONLY_MASK) ||
          (params.packet_types & ~(UINT16)0x003F) == BTM_SCO_EXCEPTION_PKTS_MASK) {
        if (codec == BTA_AG_CODEC_MSBC) {
          p_scb->retry_with_sco_only = FALSE;
          APPL_TRACE_API("Setting retry_with_sco_only to FALSE");
        } else {
          p_scb->retry_with_sco_only = TRUE;
          APPL_TRACE_API("Setting retry_with_sco_only to TRUE");
        }
      }
    } else {
      if (p_scb->retry_with_sco_only)
        APPL_TRACE_API("retrying with SCO only");
      p_scb->retry_with_sco_only = FALSE;
      BTM_SetEScoMode(&params);
    }
    p_sco->p_curr_scb = p_scb;
    bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    bta_ag_co_audio_state(handle, p_scb->app_id, SCO_STATE_SETUP);
    bta_dm_sco_co_init(&params, p_scb->app_id);
    if (!p_sco->using_enh_sco) {
      if (codec == BTA_AG_CODEC_MSBC)
        BTM_SetWBSCodec(BTA_AG_CODEC_MSBC);
      UINT16 vs_codec = p_scb->sco_codec;
      bta_sys_vs_hdl(1, &vs_codec);
      BTM_WriteVoiceSettings(codec == BTA_AG_CODEC_MSBC ? BTA_DM_SCO_VOICE_SETTING_MSBC
                                                        : BTA_DM_SCO_VOICE_SETTING_CVSD);
    }
    p_scb->inuse_codec = codec;
    BTM_ConfigScoPath(params.input_data_path, bta_ag_sco_read_cback, NULL, TRUE);
    p_sco->cur_idx = p_scb->sco_idx;
    status = BTM_CreateSco(p_scb->peer_addr, TRUE, params.packet_types, &p_scb->sco_idx,
                           bta_ag_sco_conn_cback, bta_ag_sco_disc_cback);
    if (status == BTM_CMD_STARTED)
      p_sco->cur_idx = p_scb->sco_idx;
  }
  APPL_TRACE_API("ag create sco: orig %d, inx 0x%04x, status 0x%x, pkt types 0x%04x", is_orig,
                 p_scb->sco_idx, status, params.packet_types);
}

/* Only a block connected to its unit listens for the unit's link. */
static void bta_ag_listen(tBTA_AG_SCB *p_scb) {
  if (p_scb->state == BTA_AG_OPEN_ST)
    bta_ag_create_sco(p_scb, FALSE);
}

/* TRUE when a link is being disconnected. */
static BOOLEAN bta_ag_remove_sco(tBTA_AG_SCB *p_scb, BOOLEAN only_active) {
  if (p_scb == NULL || p_scb->sco_idx == BTA_AG_INVALID_SCO_IDX)
    return FALSE;
  if (only_active && p_scb->sco_idx != bta_ag_cb.sco.cur_idx)
    return FALSE;
  tBTM_STATUS status = BTM_RemoveSco(p_scb->sco_idx);
  APPL_TRACE_DEBUG("ag remove sco: inx 0x%04x, status:0x%x", p_scb->sco_idx, status);
  if (status == BTM_CMD_STARTED) {
    bta_ag_cb.sco.p_curr_scb = p_scb;
    return TRUE;
  }
  if (status == BTM_SUCCESS || status == BTM_UNKNOWN_ADDR)
    p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
  return FALSE;
}

static void bta_ag_cn_timer_cback(void *p) {
  TIMER_LIST_ENT *p_tle = (TIMER_LIST_ENT *)p;
  tBTA_AG_SCB *p_scb = (tBTA_AG_SCB *)p_tle->param;
  if (p_scb == NULL || !p_scb->in_use)
    return;
  APPL_TRACE_DEBUG("bta_ag_cn_timer_cback: no codec answer");
  bta_ag_sco_event(p_scb, BTA_AG_SCO_CLOSE_E);
}

void bta_ag_codec_negotiate(tBTA_AG_SCB *p_scb) {
  bta_ag_cb.sco.p_curr_scb = p_scb;
  if ((p_scb->codec_updated || p_scb->codec_fallback) &&
      (p_scb->peer_features & BTA_AG_PEER_FEAT_CODEC)) {
    bta_sys_busy(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    bta_ag_send_bcs(p_scb);
    p_scb->cn_timer.p_cback = bta_ag_cn_timer_cback;
    p_scb->cn_timer.param = (uintptr_t)p_scb;
    bta_sys_start_timer(&p_scb->cn_timer, 0, BTA_AG_CODEC_NEGO_TOUT);
  } else {
    p_scb->codec_updated = FALSE;
    bta_ag_sco_event(p_scb, BTA_AG_SCO_CN_DONE_E);
  }
}

void bta_ag_sco_codec_nego(tBTA_AG_SCB *p_scb, BOOLEAN result) {
  if (result) {
    p_scb->codec_updated = FALSE;
    bta_ag_sco_event(p_scb, BTA_AG_SCO_CN_DONE_E);
  } else {
    bta_ag_sco_event(p_scb, BTA_AG_SCO_CLOSE_E);
  }
}

/* ---- the state machine ---- */

/* The block's audio request ends without a link (its negotiation failed, timed out or was
 * cancelled, or another unit's request took the link first): its unit is listened for again
 * and the client hears the audio closed. The caller has given up the block's ownership.
 * The audio state call-out hears the audio off: when the last link closed for a hand-over to
 * this block, the transport's routing was kept on for it, and no link's end would switch it
 * off now. */
static void bta_ag_sco_end_request(tBTA_AG_SCB *p_scb) {
  bta_sys_stop_timer(&p_scb->cn_timer);
  bta_ag_listen(p_scb);
  bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, SCO_STATE_OFF);
  bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_SUCCESS);
}

/* Shutdown while listening or negotiating. */
static void bta_ag_sco_shutdown_idle(tBTA_AG_SCB *p_scb) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  BOOLEAN negotiating = p_sco->state == BTA_AG_SCO_CODEC_ST && p_sco->p_curr_scb == p_scb;
  if (bta_ag_remove_sco(p_scb, FALSE) || p_sco->p_curr_scb == p_scb)
    p_sco->p_curr_scb = NULL;
  if (negotiating) {
    /* The negotiation ends with its block: the machine listens for the others. */
    p_sco->state = BTA_AG_SCO_LISTEN_ST;
    bta_ag_sco_end_request(p_scb);
  }
  if (!bta_ag_other_scb_open(p_scb))
    p_sco->state = BTA_AG_SCO_SHUTDOWN_ST;
}

/* Shutdown while a link is being set up or closed: the owner waits for it, another block
 * only gives up its listening. */
static void bta_ag_sco_shutdown_busy(tBTA_AG_SCB *p_scb) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  if (p_scb == p_sco->p_curr_scb)
    p_sco->state = BTA_AG_SCO_SHUTTING_ST;
  else
    bta_ag_remove_sco(p_scb, FALSE);
}

static void bta_ag_listen_unless_owner(tBTA_AG_SCB *p_scb) {
  if (p_scb != bta_ag_cb.sco.p_curr_scb)
    bta_ag_listen(p_scb);
}

/* No link and no owner: the machine listens while any block is connected to its unit. */
static void bta_ag_sco_idle(void) {
  bta_ag_cb.sco.state = BTA_AG_SCO_SHUTDOWN_ST;
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    if (bta_ag_cb.scb[i].in_use && bta_ag_cb.scb[i].state == BTA_AG_OPEN_ST)
      bta_ag_cb.sco.state = BTA_AG_SCO_LISTEN_ST;
  }
}

/* The link is down or was never up: listen again. */
static void bta_ag_sco_relisten(tBTA_AG_SCB *p_scb) {
  bta_ag_listen(p_scb);
  bta_ag_cb.sco.state = BTA_AG_SCO_LISTEN_ST;
}

/* `p_scb` takes the link over once the one in progress has closed. */
static void bta_ag_sco_start_xfer(tBTA_AG_SCB *p_scb) {
  bta_ag_cb.sco.p_xfer_scb = p_scb;
  bta_ag_cb.sco.state = BTA_AG_SCO_CLOSE_XFER_ST;
}

/* A new link for `p_scb` starts with the codec negotiation. */
static void bta_ag_sco_renegotiate(tBTA_AG_SCB *p_scb) {
  bta_ag_cb.sco.state = BTA_AG_SCO_CODEC_ST;
  bta_ag_codec_negotiate(p_scb);
}

/* No link is up or being set up: `p_scb` stops listening and negotiates its own. */
static void bta_ag_sco_start_open(tBTA_AG_SCB *p_scb) {
  bta_ag_remove_sco(p_scb, FALSE);
  bta_ag_sco_renegotiate(p_scb);
}

/* An audio close while the owner's link goes (or is to go) for a hand-over. The block that was
 * to take the link over gives its request up (an accepted unit request is refused and the
 * unit listened for again) and hears its audio closed; the owner's close is under way already
 * (its link's end reports it); another block has no audio to close. The state stays: with no
 * hand-over left the link's end leaves the machine listening. */
static void bta_ag_sco_close_in_xfer(tBTA_AG_SCB *p_scb) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  if (p_scb == p_sco->p_curr_scb)
    return;
  if (p_scb != p_sco->p_xfer_scb) {
    bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_FAIL_RESOURCES);
    return;
  }
  p_sco->p_xfer_scb = NULL;
  if (p_sco->state == BTA_AG_SCO_OPEN_XFER_ST) {
    bta_ag_remove_sco(p_scb, FALSE);
    bta_ag_listen(p_scb);
  }
  bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_SUCCESS);
}

static void bta_ag_sco_ignore(UINT8 state, UINT8 event) {
  APPL_TRACE_WARNING("%s: Ignoring event %d", bta_ag_sco_state_name[state], event);
}

/* Each state returns on the events it handles; the others fall through to the warning. */
void bta_ag_sco_event(tBTA_AG_SCB *p_scb, UINT8 event) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  if (event == BTA_AG_SCO_CI_DATA_E) {
    BT_HDR *p_buf;
    for (;;) {
      p_buf = NULL;
      bta_dm_sco_co_out_data(&p_buf);
      if (p_buf == NULL)
        break;
      if (p_sco->state == BTA_AG_SCO_OPEN_ST && p_sco->p_curr_scb != NULL)
        BTM_WriteScoData(p_sco->p_curr_scb->sco_idx, p_buf);
      else
        GKI_freebuf(p_buf);
    }
    return;
  }
  APPL_TRACE_EVENT("BTA ag sco evt (hdl 0x%04x): State %d, Event %d", bta_ag_scb_to_idx(p_scb),
                   p_sco->state, event);
  UINT8 state = p_sco->state;
  if (event == BTA_AG_SCO_SHUTDOWN_E && p_scb != p_sco->p_curr_scb &&
      state != BTA_AG_SCO_LISTEN_ST && state != BTA_AG_SCO_CODEC_ST &&
      state != BTA_AG_SCO_SHUTDOWN_ST) {
    /* A block that owns no link shuts down while the owner's link is set up, up or closing:
     * it stops listening, and a hand-over to it is cancelled (the owner's link closes and the
     * machine then listens). The owner's link goes on. */
    bta_ag_remove_sco(p_scb, FALSE);
    if (p_scb == p_sco->p_xfer_scb) {
      p_sco->p_xfer_scb = NULL;
      if (state == BTA_AG_SCO_OPEN_XFER_ST)
        p_sco->state = BTA_AG_SCO_CLOSING_ST;
    }
    return;
  }
  switch (state) {
    case BTA_AG_SCO_SHUTDOWN_ST:
      if (event == BTA_AG_SCO_LISTEN_E) {
        bta_ag_sco_relisten(p_scb);
        return;
      }
      break;

    case BTA_AG_SCO_LISTEN_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
        case BTA_AG_SCO_CONN_CLOSE_E:
          bta_ag_listen(p_scb);
          return;
        case BTA_AG_SCO_OPEN_E:
        case BTA_AG_SCO_XFER_E:
          /* No link to hand over: the request is served at once. */
          p_sco->p_curr_scb = NULL;
          bta_ag_sco_start_open(p_scb);
          return;
        case BTA_AG_SCO_CLOSE_E:
          bta_ag_sco_ignore(state, event);
          bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_FAIL_RESOURCES);
          return;
        case BTA_AG_SCO_SHUTDOWN_E:
          bta_ag_sco_shutdown_idle(p_scb);
          return;
      }
      break;

    case BTA_AG_SCO_CODEC_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          bta_ag_listen(p_scb);
          return;
        case BTA_AG_SCO_XFER_E: {
          tBTA_AG_SCB *p_owner = p_sco->p_curr_scb;
          if (p_owner != NULL && p_owner->sco_idx != BTA_AG_INVALID_SCO_IDX) {
            bta_ag_sco_start_xfer(p_scb);
            return;
          }
          /* The negotiating block has no link to close: the hand-over is at once. */
          p_sco->p_curr_scb = NULL;
          if (p_owner != NULL && p_owner != p_scb)
            bta_ag_sco_end_request(p_owner);
          bta_ag_sco_start_open(p_scb);
          return;
        }
        case BTA_AG_SCO_CN_DONE_E:
          bta_ag_create_sco(p_scb, TRUE);
          p_sco->state = BTA_AG_SCO_OPENING_ST;
          return;
        case BTA_AG_SCO_CLOSE_E:
          if (p_scb != p_sco->p_curr_scb) {
            /* Not the negotiating block: it has no audio to close. */
            bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_FAIL_RESOURCES);
            return;
          }
          p_sco->p_curr_scb = NULL;
          p_sco->state = BTA_AG_SCO_LISTEN_ST;
          bta_ag_sco_end_request(p_scb);
          return;
        case BTA_AG_SCO_SHUTDOWN_E:
          bta_ag_sco_shutdown_idle(p_scb);
          return;
        case BTA_AG_SCO_CONN_CLOSE_E:
          bta_ag_sco_relisten(p_scb);
          return;
      }
      break;

    case BTA_AG_SCO_OPENING_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          bta_ag_listen_unless_owner(p_scb);
          return;
        case BTA_AG_SCO_XFER_E:
          bta_ag_sco_start_xfer(p_scb);
          return;
        case BTA_AG_SCO_REOPEN_E:
          bta_ag_sco_renegotiate(p_scb);
          return;
        case BTA_AG_SCO_CLOSE_E:
          p_sco->state = BTA_AG_SCO_OPEN_CL_ST;
          return;
        case BTA_AG_SCO_SHUTDOWN_E:
          bta_ag_sco_shutdown_busy(p_scb);
          return;
        case BTA_AG_SCO_CONN_OPEN_E:
          p_sco->state = BTA_AG_SCO_OPEN_ST;
          return;
        case BTA_AG_SCO_CONN_CLOSE_E:
          bta_ag_sco_relisten(p_scb);
          return;
      }
      break;

    case BTA_AG_SCO_OPEN_CL_ST:
      switch (event) {
        case BTA_AG_SCO_OPEN_E:
          p_sco->state = BTA_AG_SCO_OPENING_ST;
          return;
        case BTA_AG_SCO_XFER_E:
          bta_ag_sco_start_xfer(p_scb);
          return;
        case BTA_AG_SCO_SHUTDOWN_E:
          bta_ag_sco_shutdown_busy(p_scb);
          return;
        case BTA_AG_SCO_CONN_OPEN_E:
          bta_ag_remove_sco(p_scb, TRUE);
          p_sco->state = BTA_AG_SCO_CLOSING_ST;
          return;
        case BTA_AG_SCO_CONN_CLOSE_E:
          /* The link failed after the client's close: its unit is listened for again, as after
           * any link's end. */
          bta_ag_sco_relisten(p_scb);
          return;
      }
      break;

    case BTA_AG_SCO_OPEN_XFER_ST:
      switch (event) {
        case BTA_AG_SCO_CLOSE_E:
          bta_ag_sco_close_in_xfer(p_scb);
          return;
        case BTA_AG_SCO_SHUTDOWN_E:
          /* The owner's link is already being removed: the hand-over follows its close. */
          return;
        case BTA_AG_SCO_CONN_CLOSE_E: {
          bta_ag_listen(p_scb);
          tBTA_AG_SCB *p_xfer = p_sco->p_xfer_scb;
          p_sco->p_xfer_scb = NULL;
          if (p_xfer == NULL) {
            p_sco->state = BTA_AG_SCO_LISTEN_ST;
            return;
          }
          /* The unit's request is answered now (accepted in the listening state). */
          p_sco->state = BTA_AG_SCO_LISTEN_ST;
          bta_ag_sco_conn_rsp(p_xfer, &p_sco->conn_data);
          p_sco->p_curr_scb = p_xfer;
          p_sco->cur_idx = p_xfer->sco_idx;
          p_sco->state = BTA_AG_SCO_OPENING_ST;
          return;
        }
      }
      break;

    case BTA_AG_SCO_OPEN_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          bta_ag_listen_unless_owner(p_scb);
          return;
        case BTA_AG_SCO_OPEN_E:
          bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_OPEN_EVT, BTA_AG_FAIL_RESOURCES);
          return;
        case BTA_AG_SCO_XFER_E:
          bta_ag_remove_sco(p_sco->p_curr_scb, TRUE);
          bta_ag_sco_start_xfer(p_scb);
          return;
        case BTA_AG_SCO_CLOSE_E:
          if (bta_ag_remove_sco(p_scb, TRUE))
            p_sco->state = BTA_AG_SCO_CLOSING_ST;
          return;
        case BTA_AG_SCO_SHUTDOWN_E:
          if (bta_ag_remove_sco(p_scb, FALSE) || p_scb == p_sco->p_curr_scb)
            p_sco->state = BTA_AG_SCO_SHUTTING_ST;
          return;
        case BTA_AG_SCO_CONN_CLOSE_E:
          bta_ag_sco_relisten(p_scb);
          return;
      }
      break;

    case BTA_AG_SCO_CLOSING_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          bta_ag_listen_unless_owner(p_scb);
          return;
        case BTA_AG_SCO_OPEN_E:
          p_sco->state = BTA_AG_SCO_CLOSE_OP_ST;
          return;
        case BTA_AG_SCO_XFER_E:
          bta_ag_sco_start_xfer(p_scb);
          return;
        case BTA_AG_SCO_SHUTDOWN_E:
          bta_ag_sco_shutdown_busy(p_scb);
          return;
        case BTA_AG_SCO_CONN_CLOSE_E:
          bta_ag_sco_relisten(p_scb);
          return;
      }
      break;

    case BTA_AG_SCO_CLOSE_OP_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          bta_ag_listen_unless_owner(p_scb);
          return;
        case BTA_AG_SCO_CLOSE_E:
          p_sco->state = BTA_AG_SCO_CLOSING_ST;
          return;
        case BTA_AG_SCO_SHUTDOWN_E:
          p_sco->state = BTA_AG_SCO_SHUTTING_ST;
          return;
        case BTA_AG_SCO_CONN_CLOSE_E:
          bta_ag_sco_renegotiate(p_scb);
          return;
      }
      break;

    case BTA_AG_SCO_CLOSE_XFER_ST:
      switch (event) {
        case BTA_AG_SCO_CLOSE_E:
          bta_ag_sco_close_in_xfer(p_scb);
          return;
        case BTA_AG_SCO_SHUTDOWN_E:
          /* The owner's link closes (or is refused when it comes up): then the hand-over. */
          return;
        case BTA_AG_SCO_CONN_OPEN_E:
          bta_ag_remove_sco(p_scb, TRUE);
          return;
        case BTA_AG_SCO_CONN_CLOSE_E: {
          bta_ag_listen(p_scb);
          tBTA_AG_SCB *p_xfer = p_sco->p_xfer_scb;
          p_sco->p_xfer_scb = NULL;
          if (p_xfer == NULL) {
            p_sco->state = BTA_AG_SCO_LISTEN_ST;
            return;
          }
          bta_ag_remove_sco(p_xfer, FALSE);
          bta_ag_sco_renegotiate(p_xfer);
          return;
        }
      }
      break;

    case BTA_AG_SCO_SHUTTING_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          bta_ag_listen_unless_owner(p_scb);
          return;
        case BTA_AG_SCO_SHUTDOWN_E:
          /* The owner waits for its link's end. */
          return;
        case BTA_AG_SCO_CONN_CLOSE_E:
          if (p_scb == p_sco->p_curr_scb) {
            p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
            p_sco->p_curr_scb = NULL;
          }
          /* The owner's unit may have connected again meanwhile: it is listened for now. */
          bta_ag_sco_idle();
          bta_ag_listen(p_scb);
          return;
        case BTA_AG_SCO_CONN_OPEN_E:
          bta_ag_remove_sco(p_scb, TRUE);
          return;
      }
      break;

    default:
      /* No state of this machine: nothing to do or to report. */
      return;
  }
  bta_ag_sco_ignore(state, event);
}

BOOLEAN bta_ag_sco_is_open(tBTA_AG_SCB *p_scb) {
  return bta_ag_cb.sco.state == BTA_AG_SCO_OPEN_ST && bta_ag_cb.sco.p_curr_scb == p_scb;
}

BOOLEAN bta_ag_sco_is_opening(tBTA_AG_SCB *p_scb) {
  return bta_ag_cb.sco.state == BTA_AG_SCO_OPENING_ST && bta_ag_cb.sco.p_curr_scb == p_scb;
}

void bta_ag_set_esco_param(BOOLEAN set_reset, tBTM_ENH_ESCO_PARAMS *p_param) {
  if (set_reset && p_param != NULL) {
    bta_ag_cb.sco.test_params = *p_param;
    bta_ag_cb.sco.test_param_updated = TRUE;
    APPL_TRACE_DEBUG("bta_ag_set_esco_param: Setting ESCO parameters");
  } else {
    bta_ag_cb.sco.test_param_updated = FALSE;
    APPL_TRACE_DEBUG("bta_ag_set_esco_param: Resetting ESCO parameters to default");
  }
}

BOOLEAN bta_ag_attempt_msbc_safe_settings(tBTA_AG_SCB *p_scb) {
  return p_scb->svc_conn && p_scb->sco_codec == BTA_AG_CODEC_MSBC &&
         p_scb->codec_msbc_settings == BTA_AG_SCO_MSBC_SETTINGS_T1;
}

/* ---- the device manager's callbacks ---- */
/* The block a link of the device manager belongs to: the one that holds its index, else the
 * one connected to its peer. */
static tBTA_AG_SCB *bta_ag_sco_link_scb(UINT16 sco_idx) {
  tBTA_AG_SCB *p_owner = bta_ag_cb.sco.p_curr_scb;
  if (p_owner != NULL && p_owner->in_use && p_owner->sco_idx == sco_idx)
    return p_owner;
  for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
    tBTA_AG_SCB *p_scb = &bta_ag_cb.scb[i];
    if (p_scb->in_use && p_scb->sco_idx == sco_idx)
      return p_scb;
  }
  UINT8 *addr = BTM_ReadScoBdAddr(sco_idx);
  return addr != NULL ? bta_ag_scb_by_idx(bta_ag_idx_by_bdaddr(addr)) : NULL;
}

static void bta_ag_sco_conn_cback(UINT16 sco_idx) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  if (sco_idx == p_sco->freed_idx) {
    /* The link of a freed owner is nobody's audio (the block that took its slot, or its peer's
     * next connection, never asked for it): it is removed, and its end moves the machine on. */
    BTM_RemoveSco(sco_idx);
    return;
  }
  tBTA_AG_SCB *p_scb = bta_ag_sco_link_scb(sco_idx);
  if (p_scb != NULL && p_scb->svc_conn) {
    bta_ag_post(p_scb, BTA_AG_SCO_OPEN_EVT);
    return;
  }
  /* No service-level connection (the unit left while the link was set up): the link is
   * refused. Its block lets go of the index and of the ownership; the machine listens again
   * while any block is connected, and a block still connected listens for its unit. The
   * owner's audio request ends without its link, as any such end does: the client hears the
   * audio closed, and the audio state call-out hears it off (when the last link closed for a
   * hand-over to this block the transport's routing was kept on for it, and the refused link's
   * end reaches nobody). */
  BTM_RemoveSco(sco_idx);
  if (p_scb == NULL)
    return;
  if (p_scb == p_sco->p_curr_scb && p_scb->sco_idx == sco_idx && p_sco->p_xfer_scb != NULL) {
    /* A hand-over waits for this link: it follows the link's end. */
    return;
  }
  if (p_scb->sco_idx == sco_idx)
    p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;
  if (p_sco->p_xfer_scb == p_scb)
    p_sco->p_xfer_scb = NULL;
  if (p_sco->p_curr_scb != NULL && p_sco->p_curr_scb != p_scb)
    return;
  BOOLEAN owner = p_sco->p_curr_scb == p_scb;
  p_sco->p_curr_scb = NULL;
  bta_ag_sco_idle();
  if (owner)
    bta_ag_sco_end_request(p_scb);
  else
    bta_ag_listen(p_scb);
}

/* The link of an owner already freed has ended: the machine moves on as for any owner's link (a
 * waiting hand-over goes ahead, else the machine listens while a block is connected). */
static void bta_ag_sco_freed_link_ended(void) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  tBTA_AG_SCB *p_xfer = p_sco->p_xfer_scb;
  if (p_xfer != NULL &&
      (p_sco->state == BTA_AG_SCO_CLOSE_XFER_ST || p_sco->state == BTA_AG_SCO_OPEN_XFER_ST)) {
    bta_ag_sco_event(p_xfer, BTA_AG_SCO_CONN_CLOSE_E);
    return;
  }
  p_sco->p_xfer_scb = NULL;
  bta_ag_sco_idle();
}

static void bta_ag_sco_disc_cback(UINT16 sco_idx) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  tBTA_AG_SCB *p_scb = p_sco->p_curr_scb;
  APPL_TRACE_DEBUG("bta_ag_sco_disc_cback(): sco_idx: 0x%x state: %d", sco_idx, p_sco->state);
  if (sco_idx == p_sco->freed_idx) {
    /* The link of an owner freed before its end (its unit left after a deregistration): its
     * end moves the machine on as it would for any owner (a waiting hand-over goes ahead, else
     * the machine listens while a block is connected). The audio was switched off when the
     * block was freed. */
    p_sco->freed_idx = BTA_AG_INVALID_SCO_IDX;
    BTM_ConfigScoPath(1, NULL, NULL, TRUE);
    bta_dm_sco_co_close();
    bta_ag_sco_freed_link_ended();
    return;
  }
  if (p_scb == NULL) {
    APPL_TRACE_DEBUG("no scb for ag_sco_disc_cback");
    return;
  }
  /* Only the owner's own link: the end of a link refused or let go reaches nobody. */
  if (p_scb->sco_idx != sco_idx)
    return;
  BTM_ConfigScoPath(1, NULL, NULL, TRUE);
  bta_dm_sco_co_close();
  if (p_scb->inuse_codec == BTA_AG_CODEC_MSBC) {
    if (!p_sco->using_enh_sco) {
      BTM_SetWBSCodec(0);
      BTM_WriteVoiceSettings(BTA_DM_SCO_VOICE_SETTING_CVSD);
    }
    if (p_sco->state == BTA_AG_SCO_OPENING_ST) {
      if (p_scb->codec_msbc_settings == BTA_AG_SCO_MSBC_SETTINGS_T1) {
        APPL_TRACE_WARNING("Fallback to CVSD");
        p_scb->codec_fallback = TRUE;
      } else {
        APPL_TRACE_WARNING("Fallback to mSBC T1 settings");
        p_scb->codec_msbc_settings = BTA_AG_SCO_MSBC_SETTINGS_T1;
      }
    }
  } else if (p_scb->inuse_codec == BTA_AG_CODEC_CVSD && p_sco->state == BTA_AG_SCO_OPENING_ST) {
    /* The CVSD link after the mSBC fall-backs failed too: they are spent, no link is tried
     * again for this request. */
    p_scb->codec_msbc_settings = BTA_AG_SCO_MSBC_SETTINGS_T2;
  }
  p_scb->inuse_codec = BTA_AG_CODEC_NONE;
  p_scb->sco_end_posted = TRUE;
  bta_ag_post(p_scb, BTA_AG_SCO_CLOSE_EVT);
}

void bta_ag_sco_read_cback(UINT16 sco_inx, BT_HDR *p_data, UINT8 status) {
  if (status != 0)
    APPL_TRACE_DEBUG("bta_ag_sco_read_cback: status(%d)", status);
  bta_dm_sco_co_in_data(p_data, status);
}

void bta_ag_sco_conn_rsp(tBTA_AG_SCB *p_scb, tBTM_ESCO_CONN_REQ_EVT_DATA *p_data) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  p_sco->using_enh_sco = bta_ag_use_enh_sco();
  APPL_TRACE_DEBUG("** using enh sco %d **)", p_sco->using_enh_sco);
  UINT8 hci_status = HCI_ERR_HOST_REJECT_DEVICE;
  tBTM_ENH_ESCO_PARAMS params =
      p_sco->test_param_updated ? p_sco->test_params : bta_dm_sco_esco_params[BTA_DM_SCO_ESCO_CVSD];
  if (p_sco->state == BTA_AG_SCO_LISTEN_ST || p_sco->state == BTA_AG_SCO_OPEN_XFER_ST ||
      p_sco->state == BTA_AG_SCO_CLOSE_XFER_ST) {
    hci_status = HCI_SUCCESS;
    bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, SCO_STATE_SETUP);
    if (!p_sco->using_enh_sco) {
      UINT16 vs_codec = BTA_AG_CODEC_CVSD;
      bta_sys_vs_hdl(1, &vs_codec);
    }
    bta_dm_sco_co_init(&params, p_scb->app_id);
    BTM_ConfigScoPath(params.input_data_path, bta_ag_sco_read_cback, NULL, TRUE);
  }
  p_scb->inuse_codec = BTA_AG_CODEC_NONE;
  BTM_EScoConnRsp(p_data->sco_inx, hci_status, &params);
}

static void bta_ag_esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA *p_data) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  if (event != BTM_ESCO_CONN_REQ_EVT) {
    if (event == BTM_ESCO_CHG_EVT)
      APPL_TRACE_EVENT("eSCO change event (inx %d): rtrans %d, rxlen %d, txlen %d, txint %d",
                       p_data->chg_evt.sco_inx, p_data->chg_evt.retrans_window,
                       p_data->chg_evt.rx_pkt_len, p_data->chg_evt.tx_pkt_len,
                       p_data->chg_evt.tx_interval);
    return;
  }
  tBTA_AG_SCB *p_scb = bta_ag_scb_by_idx(bta_ag_idx_by_bdaddr(p_data->conn_evt.bd_addr));
  if (p_scb == NULL || !p_scb->svc_conn) {
    APPL_TRACE_WARNING(
        "bta_ag_esco_connreq_cback: no scb for bta_ag_esco_connreq_cback or no "
        "resources");
    BTM_EScoConnRsp(p_data->conn_evt.sco_inx, HCI_ERR_HOST_REJECT_RESOURCES, NULL);
    return;
  }
  p_scb->sco_idx = p_data->conn_evt.sco_inx;
  tBTA_AG_SCB *p_prev = p_sco->p_curr_scb;
  if (p_prev == p_scb && p_sco->state == BTA_AG_SCO_CODEC_ST) {
    /* The negotiating unit opens the link itself. */
    bta_sys_stop_timer(&p_scb->cn_timer);
    p_sco->state = BTA_AG_SCO_LISTEN_ST;
  } else if (p_prev != NULL || p_sco->freed_idx != BTA_AG_INVALID_SCO_IDX) {
    APPL_TRACE_EVENT("bta_ag_esco_connreq_cback: Begin XFER");
    p_sco->p_xfer_scb = p_scb;
    p_sco->conn_data = p_data->conn_evt;
    p_sco->state = BTA_AG_SCO_OPEN_XFER_ST;
    /* A freed owner's link is being removed (or is refused when it comes up): the request is
     * answered at its end. */
    if (p_prev == NULL || bta_ag_remove_sco(p_prev, TRUE))
      return;
    /* No link to close: the link is this unit's at once; the request of the block that
     * owned the machine (a negotiation, say) ends. */
    APPL_TRACE_EVENT("Nothing to remove so accept Conn Request (sco_inx 0x%04x)", p_scb->sco_idx);
    p_sco->state = BTA_AG_SCO_LISTEN_ST;
    p_sco->p_xfer_scb = NULL;
    p_sco->p_curr_scb = NULL;
    if (p_prev != p_scb && p_prev->in_use)
      bta_ag_sco_end_request(p_prev);
    p_scb->sco_idx = p_data->conn_evt.sco_inx;
  }
  APPL_TRACE_EVENT("Accept Conn Request (sco_inx 0x%04x)", p_scb->sco_idx);
  bta_ag_sco_conn_rsp(p_scb, &p_data->conn_evt);
  p_sco->state = BTA_AG_SCO_OPENING_ST;
  p_sco->p_curr_scb = p_scb;
  p_sco->cur_idx = p_scb->sco_idx;
}

/* The block is freed: a hand-over to it is cancelled, and when it owns a link (its removal
 * under way since its connection ended, or its set-up, refused when it comes up) the audio state
 * call-out hears the audio off now, while the block can still be named. The machine lets go of
 * the block, whose slot the next registration may take, and keeps only the link's index: the
 * link, and its end, belong to no block. */
void bta_ag_sco_release(tBTA_AG_SCB *p_scb) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  if (p_sco->p_xfer_scb == p_scb)
    p_sco->p_xfer_scb = NULL;
  if (p_sco->p_curr_scb != p_scb)
    return;
  p_sco->p_curr_scb = NULL;
  if (p_scb->sco_idx == BTA_AG_INVALID_SCO_IDX)
    return;
  bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, SCO_STATE_OFF);
  if (p_scb->sco_end_posted) {
    /* The link has ended already; its end, posted to the block, will find it gone. */
    bta_ag_sco_freed_link_ended();
    return;
  }
  p_sco->freed_idx = p_scb->sco_idx;
}

/* ---- the state-machine actions for link up and link down ---- */
void bta_ag_sco_conn_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  bta_ag_sco_event(p_scb, BTA_AG_SCO_CONN_OPEN_E);
  bta_sys_sco_open(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  UINT16 handle = bta_ag_scb_to_idx(p_scb);
  bta_ag_co_audio_state(handle, p_scb->app_id, SCO_STATE_ON);
  bta_dm_sco_co_open(handle, BTA_AG_SCO_PKT_SIZE, BTA_AG_CI_SCO_DATA_EVT);
  p_scb->codec_msbc_settings = BTA_AG_SCO_MSBC_SETTINGS_T2;
  bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_OPEN_EVT, BTA_AG_SUCCESS);
  p_scb->retry_with_sco_only = FALSE;
}

void bta_ag_sco_conn_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data) {
  tBTA_AG_SCO_CB *p_sco = &bta_ag_cb.sco;
  /* Only the end of the block's own link: one posted to a block since freed finds the block
   * that took the slot without it. */
  if (!p_scb->sco_end_posted)
    return;
  p_scb->sco_end_posted = FALSE;
  /* A failed link is tried again (fall-back settings, SCO only) only while its request stands:
   * once the client closed the audio or asked for another block's, the link's end is the end
   * of the request, and a waiting hand-over goes ahead. */
  BOOLEAN retry = p_scb->svc_conn && p_sco->state == BTA_AG_SCO_OPENING_ST;
  p_sco->p_curr_scb = NULL;
  p_scb->sco_idx = BTA_AG_INVALID_SCO_IDX;

  if (retry && (p_scb->codec_fallback || bta_ag_attempt_msbc_safe_settings(p_scb))) {
    bta_ag_sco_event(p_scb, BTA_AG_SCO_REOPEN_E);
    p_scb->retry_with_sco_only = FALSE;
    return;
  }
  if (retry && p_scb->retry_with_sco_only) {
    APPL_TRACE_DEBUG("bta_ag_sco_conn_close: retrying with SCO only");
    bta_ag_create_sco(p_scb, TRUE);
    p_scb->retry_with_sco_only = FALSE;
    return;
  }
  bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id,
                        p_sco->p_xfer_scb != NULL ? SCO_STATE_OFF_TRANSFER : SCO_STATE_OFF);
  bta_ag_sco_event(p_scb, BTA_AG_SCO_CONN_CLOSE_E);
  bta_sys_sco_close(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  if ((p_scb->call_ind == 0 && p_scb->callsetup_ind == 0) ||
      p_scb->post_sco == BTA_AG_POST_SCO_CALL_END)
    bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  p_scb->codec_msbc_settings = BTA_AG_SCO_MSBC_SETTINGS_T2;
  bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_SUCCESS);
  p_scb->retry_with_sco_only = FALSE;
}
