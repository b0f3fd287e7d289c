/* The server's audio source module: the service's and the call-outs' events turned into
 * client events 620 to 633, the connection records and the stream state machine that decides
 * when the media task encodes, and audio routing while the dual-stack mode routes the audio. */
#include <string.h>

#include "bta/av/bta_av_co.h"
#include "bta/rt/bta_rt_api.h"
#include "embdrv/sbc/sbc_encoder.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av_int.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/dm/zivo_sv_dm.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "stack/btu/btu.h"

/* Start attempts beyond the first before the start is given up. */
#define ZIVO_SV_AV_START_RETRIES 2

void zivo_sv_av_send_evt(tZIVO_MSG_ID msg_id, void *p_data, UINT16 len) {
  zivo_sv_send_control_data_to_conn(zivo_sv_owner_conn(&zivo_sv_av_cb.owner),
                                    (tZIVO_MSG_ID)(msg_id | ZIVO_MSGID_EVENT), p_data, len);
}

/* ---- connection records ------------------------------------------------------------------ */

tZIVO_SV_AV_AA_CON *zivo_sv_av_cb_get_aa_con(tZIVO_AV_HNDL handle) {
  UINT8 index = (UINT8)((handle & BTA_AV_HNDL_MSK) - 1);
  if (index >= ZIVO_SV_AV_NUM_CON) {
    APPL_TRACE_ERROR("zivo_sv_av_cb_get_aa_con index out of bounds:%d", (INT8)index);
    return NULL;
  }
  return &zivo_sv_av_cb.audio_con[index];
}

static void zivo_sv_av_free_con(tZIVO_SV_AV_AA_CON *p_con) {
  memset(p_con, 0, sizeof(*p_con));
  p_con->state = ZIVO_SV_AV_CON_FREE;
  p_con->rc_handle = BTA_AV_RC_HANDLE_NONE;
  p_con->rc_svc_handle = BTA_AV_RC_HANDLE_NONE;
  p_con->events_forwarded_from_avk = FALSE;
}

void zivo_sv_av_update_con(tZIVO_AV_HNDL handle, tZIVO_AV_CON_STATE state) {
  tZIVO_SV_AV_AA_CON *p_con = zivo_sv_av_cb_get_aa_con(handle);
  if (p_con == NULL || p_con->state == state)
    return;
  if (state == ZIVO_SV_AV_CON_FREE)
    zivo_sv_av_free_con(p_con);
  else
    p_con->state = state;
  zivo_sv_av_sm_update();
}

BOOLEAN zivo_sv_av_any_con(tZIVO_AV_CON_STATE state) {
  for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++)
    if (zivo_sv_av_cb.audio_con[i].state == state)
      return TRUE;
  return FALSE;
}

static BOOLEAN zivo_sv_av_any_busy(void) {
  return zivo_sv_av_any_con(ZIVO_SV_AV_CON_CHANGING) || zivo_sv_av_any_con(ZIVO_SV_AV_CON_STARTED);
}

/* ---- audio routing ----------------------------------------------------------------------- */

static BOOLEAN zivo_sv_av_routed(void) {
  return zivo_sv_av_cb.current_stack_mode == ZIVO_SV_AV_DUAL_STACK_ROUTE;
}

/* The routing codec of the stream's SBC configuration: FALSE when no buffer carried it (TRUE
 * also when there is none to set). */
static BOOLEAN zivo_sv_av_rt_set_codec(void) {
  tA2D_SBC_CIE sbc;
  UINT16 min_mtu;
  if (!bta_av_co_audio_get_sbc_config(&sbc, &min_mtu)) {
    APPL_TRACE_ERROR("Current Encoder is not SBC");
    return TRUE;
  }
  tCODEC_INFO info;
  memset(&info, 0, sizeof(info));
  switch (sbc.samp_freq) {
    case A2D_SBC_IE_SAMP_FREQ_16:
      info.sbc.sampling_freq = 0;
      break;
    case A2D_SBC_IE_SAMP_FREQ_32:
      info.sbc.sampling_freq = 1;
      break;
    case A2D_SBC_IE_SAMP_FREQ_44:
      info.sbc.sampling_freq = 2;
      break;
    case A2D_SBC_IE_SAMP_FREQ_48:
      info.sbc.sampling_freq = 3;
      break;
    default:
      APPL_TRACE_ERROR("Bad SBC Frequency=%d", sbc.samp_freq);
      return TRUE;
  }
  switch (sbc.ch_mode) {
    case A2D_SBC_IE_CH_MD_MONO:
      info.sbc.channel_mode = 0;
      break;
    case A2D_SBC_IE_CH_MD_DUAL:
      info.sbc.channel_mode = 1;
      break;
    case A2D_SBC_IE_CH_MD_STEREO:
      info.sbc.channel_mode = 2;
      break;
    case A2D_SBC_IE_CH_MD_JOINT:
      info.sbc.channel_mode = 3;
      break;
    default:
      APPL_TRACE_ERROR("Bad SBC Channel mode=%d", sbc.ch_mode);
      return TRUE;
  }
  switch (sbc.block_len) {
    case A2D_SBC_IE_BLOCKS_4:
      info.sbc.block_length = 0;
      break;
    case A2D_SBC_IE_BLOCKS_8:
      info.sbc.block_length = 1;
      break;
    case A2D_SBC_IE_BLOCKS_12:
      info.sbc.block_length = 2;
      break;
    case A2D_SBC_IE_BLOCKS_16:
      info.sbc.block_length = 3;
      break;
    default:
      APPL_TRACE_ERROR("Bad SBC NbBlock=%d", sbc.block_len);
      return TRUE;
  }
  switch (sbc.num_subbands) {
    case A2D_SBC_IE_SUBBAND_8:
      info.sbc.num_subbands = 0;
      break;
    case A2D_SBC_IE_SUBBAND_4:
      info.sbc.num_subbands = 1;
      break;
    default:
      APPL_TRACE_ERROR("Bad SBC NbSubBand=%d", sbc.num_subbands);
      return TRUE;
  }
  switch (sbc.alloc_mthd) {
    case A2D_SBC_IE_ALLOC_MD_L:
      info.sbc.alloc_method = 0;
      break;
    case A2D_SBC_IE_ALLOC_MD_S:
      info.sbc.alloc_method = 1;
      break;
    default:
      APPL_TRACE_ERROR("Bad SBC AllocationMethod=%d", sbc.alloc_mthd);
      return TRUE;
  }
  info.sbc.bitpool_size = zivo_media_task_aa_get_sbc_bitpool();
  return BTA_RtSetAudioCodec(zivo_sv_av_cb.rt_handle, AUDIO_CODEC_SBC_ENC, &info) == BTA_SUCCESS;
}

/* The route of the started stream, or none: FALSE when no buffer carried a part of it. */
static BOOLEAN zivo_sv_av_rt_start(void) {
  APPL_TRACE_DEBUG("zivo_sv_av_rt_start");
  tA2D_SBC_CIE sbc;
  UINT16 min_mtu;
  bta_av_co_audio_get_sbc_config(&sbc, &min_mtu);
  UINT8 rate = 4;
  if (sbc.samp_freq == A2D_SBC_IE_SAMP_FREQ_16)
    rate = 1;
  else if (sbc.samp_freq == A2D_SBC_IE_SAMP_FREQ_32)
    rate = 2;
  else if (sbc.samp_freq == A2D_SBC_IE_SAMP_FREQ_44)
    rate = 3;
  return BTA_RtSetAudioRoute(zivo_sv_av_cb.rt_handle, 1, rate, 1, rate, 0xFF, 6) == BTA_SUCCESS;
}

/* The route owed is written by the stack task (a start or stop of the stream) and by the server
 * task (the kept post's retry, the block's clear at a departure or disable): read and written
 * under the process-wide lock, never across a post. */
static UINT8 zivo_sv_av_rt_owed(void) {
  GKI_disable();
  UINT8 owed = zivo_sv_av_cb.rt_route_owed;
  GKI_enable();
  return owed;
}

/* Moves the route owed from `from` to `to`: FALSE (nothing changed) when another task wrote a
 * newer one meanwhile, which its writer posts or keeps itself. */
static BOOLEAN zivo_sv_av_rt_owed_move(UINT8 from, UINT8 to) {
  GKI_disable();
  BOOLEAN moved = zivo_sv_av_cb.rt_route_owed == from;
  if (moved)
    zivo_sv_av_cb.rt_route_owed = to;
  GKI_enable();
  return moved;
}

/* The route the stream owes audio routing, made on the module's own once the stream started or
 * stopped: TRUE when nothing is left to post. Kept while no buffer carries it (the audio would
 * go nowhere, or stay routed after the stop); the latest owed wins, and leaving the routed mode
 * ends it. */
static BOOLEAN zivo_sv_av_post_rt(void *) {
  UINT8 owed = zivo_sv_av_rt_owed();
  if (!zivo_sv_av_routed()) {
    zivo_sv_av_rt_owed_move(owed, ZIVO_SV_AV_RT_NONE);
    return TRUE;
  }
  switch (owed) {
    case ZIVO_SV_AV_RT_ON:
      if (!zivo_sv_av_rt_start())
        return FALSE;
      break;
    case ZIVO_SV_AV_RT_OFF_CODEC: {
      APPL_TRACE_DEBUG("zivo_sv_av_rt_stop");
      tCODEC_INFO info;
      memset(&info, 0, sizeof(info));
      if (BTA_RtSetAudioCodec(zivo_sv_av_cb.rt_handle, AUDIO_CODEC_NONE, &info) != BTA_SUCCESS)
        return FALSE;
      if (!zivo_sv_av_rt_owed_move(owed, ZIVO_SV_AV_RT_OFF_ROUTE))
        return TRUE;
      owed = ZIVO_SV_AV_RT_OFF_ROUTE;
    }
      [[fallthrough]];
    case ZIVO_SV_AV_RT_OFF_ROUTE:
      if (BTA_RtSetAudioRoute(zivo_sv_av_cb.rt_handle, 0x80, 0xFF, 0x80, 0xFF, 0xFF, 6) !=
          BTA_SUCCESS)
        return FALSE;
      break;
    default:
      break;
  }
  zivo_sv_av_rt_owed_move(owed, ZIVO_SV_AV_RT_NONE);
  return TRUE;
}

static void zivo_sv_av_rt_route(UINT8 owed) {
  GKI_disable();
  zivo_sv_av_cb.rt_route_owed = owed;
  GKI_enable();
  zivo_sv_post_or_keep(zivo_sv_av_post_rt, NULL);
}

/* The routing codec of a start, behind the clearing a stop still owes routing (made after the
 * codec, the clearing would leave the new stream with none): FALSE when no buffer carried
 * either. */
static BOOLEAN zivo_sv_av_rt_start_codec(void) {
  UINT8 owed = zivo_sv_av_rt_owed();
  if ((owed == ZIVO_SV_AV_RT_OFF_CODEC || owed == ZIVO_SV_AV_RT_OFF_ROUTE) &&
      !zivo_sv_av_post_rt(NULL))
    return FALSE;
  return zivo_sv_av_rt_set_codec();
}

/* Audio routing's answers. */
static void zivo_sv_av_rt_cback(tBTA_RT_EVT event, tBTA_RT *p_data) {
  switch (event) {
    case BTA_RT_REGISTER_EVT:
      /* Under the process-wide lock: the server task's clear of the block keeps it. */
      if (p_data->reg.status == BTA_RT_SUCCESS) {
        GKI_disable();
        zivo_sv_av_cb.rt_handle = p_data->reg.rt_handle;
        GKI_enable();
      }
      break;
    case BTA_RT_SET_CODEC_EVT:
      APPL_TRACE_DEBUG("RT codec set status=%d param=%d", p_data->set.status,
                       (int)p_data->set.param);
      break;
    case BTA_RT_SET_ROUTE_EVT:
      APPL_TRACE_DEBUG("RT route set status=%d param=%d", p_data->set.status,
                       (int)p_data->set.param);
      break;
    case BTA_RT_SET_MIXING_EVT:
    case BTA_RT_BURST_FRAMES_IND_EVT:
    case BTA_RT_BURST_END_EVT:
    case BTA_RT_SET_SUB_ROUTE_EVT:
      APPL_TRACE_DEBUG("Unhandled RT Event=%d status=%d param=%d (0x%04X)", event,
                       p_data->set.status, (int)p_data->set.param, (unsigned)p_data->set.param);
      break;
    default:
      APPL_TRACE_ERROR("Unknown RT Event=%d", event);
      break;
  }
}

/* Brings the routing registration in line with the dual-stack mode: TRUE when nothing is left to
 * post (it is, or its registration or deregistration was posted), FALSE when no buffer carried
 * it. */
static BOOLEAN zivo_sv_av_rt_post_reg(void *) {
  BOOLEAN want = zivo_sv_av_routed();
  if (want == zivo_sv_av_cb.rt_registered)
    return TRUE;
  APPL_TRACE_DEBUG("Call BTA_Rt%sregister(%d)", want ? "R" : "De", zivo_sv_av_cb.rt_handle);
  if ((want ? BTA_RtRegister(zivo_sv_av_rt_cback) : BTA_RtDeregister(zivo_sv_av_cb.rt_handle)) !=
      BTA_SUCCESS)
    return FALSE;
  GKI_disable();
  zivo_sv_av_cb.rt_registered = want;
  GKI_enable();
  return TRUE;
}

/* Stack task. The mode is the device manager's: the routing registration follows it, once a
 * buffer carries it when none is free now (the mode may change back meanwhile). */
void zivo_sv_av_dual_stack_changed_ind(tZIVO_DM_DUAL_STACK_MODE mode) {
  GKI_disable();
  zivo_sv_av_cb.current_stack_mode = mode;
  GKI_enable();
  btu_post_or_keep(zivo_sv_av_rt_post_reg, NULL);
}

/* ---- stream state machine ---------------------------------------------------------------- */

void zivo_sv_av_encoder_update(void) {
  tA2D_SBC_CIE sbc;
  UINT16 min_mtu = 0;
  bta_av_co_audio_get_sbc_config(&sbc, &min_mtu);
  if (sbc.min_bitpool > sbc.max_bitpool)
    APPL_TRACE_ERROR(
        "zivo_av_encoder_update: ERROR zivo_av_encoder_update min_bitpool > max_bitpool");
  tZIVO_MEDIA_UPDATE_AUDIO msg;
  memset(&msg, 0, sizeof(msg));
  msg.MinMtuSize = min_mtu;
  msg.MaxBitPool = sbc.max_bitpool;
  msg.MinBitPool = sbc.min_bitpool;
  msg.BusyLevel = zivo_sv_av_cb.busy_level;
  msg.cp_id = bta_av_co_cp_get_configured_id();
  zivo_media_task_enc_update_req(&msg);
}

/* The service starts every opened record at once, and they become CHANGING: TRUE when its start
 * was posted, FALSE (nothing changed) when no buffer carried it. */
BOOLEAN zivo_sv_av_start_all(void) {
  /* In the routed mode the routing codec goes first, long before the sinks answer the start:
   * one that no buffer carried refuses the start, which then leaves the stream as it was. */
  if (zivo_sv_av_routed() && !zivo_sv_av_rt_start_codec())
    return FALSE;
  if (BTA_AvStart() != BTA_SUCCESS)
    return FALSE;
  for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++)
    if (zivo_sv_av_cb.audio_con[i].state == ZIVO_SV_AV_CON_OPENED)
      zivo_sv_av_cb.audio_con[i].state = ZIVO_SV_AV_CON_CHANGING;
  return TRUE;
}

/* The service stops (suspends) every started record, and they become CHANGING until it reports
 * their stop or suspend: TRUE when posted, FALSE (nothing changed) when no buffer carried it. */
BOOLEAN zivo_sv_av_stop_all(void) {
  if (BTA_AvStop(TRUE) != BTA_SUCCESS)
    return FALSE;
  for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++)
    if (zivo_sv_av_cb.audio_con[i].state == ZIVO_SV_AV_CON_STARTED)
      zivo_sv_av_cb.audio_con[i].state = ZIVO_SV_AV_CON_CHANGING;
  return TRUE;
}

/* The starts and stops the module makes on its own, as the stream's state asks: TRUE when nothing
 * is left to post (posted, or the stream no longer asks for it). Kept while they find no buffer:
 * the stream would wait for the service's report for good. */
static BOOLEAN zivo_sv_av_post_start(void *) {
  tZIVO_AV_STREAM_STATE st = zivo_sv_av_cb.stream_state;
  if ((st != ZIVO_SV_AV_STREAM_STARTING && st != ZIVO_SV_AV_STREAM_STARTED) ||
      !zivo_sv_av_any_con(ZIVO_SV_AV_CON_OPENED))
    return TRUE;
  return zivo_sv_av_start_all();
}

static BOOLEAN zivo_sv_av_post_stop(void *) {
  tZIVO_AV_STREAM_STATE st = zivo_sv_av_cb.stream_state;
  if ((st != ZIVO_SV_AV_STREAM_PAUSING && st != ZIVO_SV_AV_STREAM_STOPPING) ||
      !zivo_sv_av_any_con(ZIVO_SV_AV_CON_STARTED))
    return TRUE;
  return zivo_sv_av_stop_all();
}

/* After a reconfiguration: the stream goes on (restart) or is suspended. */
static BOOLEAN zivo_sv_av_post_restart(void *) {
  if (zivo_sv_av_cb.reconfig_owed == ZIVO_SV_AV_RECONFIG_NONE)
    return TRUE;
  tZIVO_AV_STREAM_STATE st = zivo_sv_av_cb.stream_state;
  if (st != ZIVO_SV_AV_STREAM_STARTING && st != ZIVO_SV_AV_STREAM_STARTED) {
    zivo_sv_av_cb.reconfig_owed = ZIVO_SV_AV_RECONFIG_NONE;
    return TRUE;
  }
  BOOLEAN start = zivo_sv_av_cb.reconfig_owed == ZIVO_SV_AV_RECONFIG_START;
  if (start && zivo_sv_av_routed() && !zivo_sv_av_rt_start_codec())
    return FALSE;
  if ((start ? BTA_AvStart() : BTA_AvStop(TRUE)) != BTA_SUCCESS)
    return FALSE;
  zivo_sv_av_cb.reconfig_owed = ZIVO_SV_AV_RECONFIG_NONE;
  return TRUE;
}

/* Back to IDLE: nothing is queued for the peers and the client's configuration goes. */
static void zivo_sv_av_stream_idle(void) {
  zivo_sv_av_cb.stream_state = ZIVO_SV_AV_STREAM_IDLE;
  /* A restart or suspend still kept was the ended stream's: the next start is not its. */
  zivo_sv_av_cb.reconfig_owed = ZIVO_SV_AV_RECONFIG_NONE;
  zivo_sv_post_drop(zivo_sv_av_post_restart, NULL);
  zivo_media_task_aa_tx_flush_req();
  bta_av_co_audio_cfg_reset();
}

static void zivo_sv_av_start_failed(void) {
  tZIVO_AV_START_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.status = ZIVO_AV_FAIL;
  msg.channel = BTA_AV_CHNL_AUDIO;
  msg.uipc_channel = UIPC_CH_ID_AV_AUDIO;
  zivo_sv_av_send_evt(ZIVO_AV_MSGID_START_EVT, &msg, sizeof(msg));
  zivo_sv_av_stream_idle();
}

static void zivo_sv_av_stop_report(void) {
  tZIVO_AV_STOP_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.status = ZIVO_SUCCESS;
  msg.channel = BTA_AV_CHNL_AUDIO;
  msg.pause = (zivo_sv_av_cb.stream_state == ZIVO_SV_AV_STREAM_PAUSING);
  msg.uipc_channel = UIPC_CH_ID_AV_AUDIO;
  zivo_sv_av_send_evt(ZIVO_AV_MSGID_STOP_EVT, &msg, sizeof(msg));
  if (zivo_sv_av_routed())
    zivo_sv_av_rt_route(ZIVO_SV_AV_RT_OFF_CODEC);
  else if (zivo_sv_av_cb.current_stack_mode == 0)
    zivo_media_task_stop_aa_req();
}

void zivo_sv_av_sm_update(void) {
  tZIVO_SV_AV_CB *p_cb = &zivo_sv_av_cb;
  switch (p_cb->stream_state) {
    case ZIVO_SV_AV_STREAM_IDLE:
      zivo_sv_av_stream_idle();
      break;
    case ZIVO_SV_AV_STREAM_TRY_START:
      if (zivo_sv_av_any_con(ZIVO_SV_AV_CON_OPENED)) {
        p_cb->start_tries = 0;
        p_cb->stream_state = ZIVO_SV_AV_STREAM_STARTING;
        zivo_sv_post_or_keep(zivo_sv_av_post_start, NULL);
      } else {
        zivo_sv_av_start_failed();
      }
      break;
    case ZIVO_SV_AV_STREAM_STARTING:
      if (zivo_sv_av_any_con(ZIVO_SV_AV_CON_CHANGING))
        break;
      if (zivo_sv_av_any_con(ZIVO_SV_AV_CON_STARTED)) {
        tZIVO_AV_START_MSG msg;
        memset(&msg, 0, sizeof(msg));
        msg.status = ZIVO_SUCCESS;
        msg.channel = BTA_AV_CHNL_AUDIO;
        msg.uipc_channel = UIPC_CH_ID_AV_AUDIO;
        msg.media_feeding = p_cb->feeding;
        msg.cp_enabled = bta_av_co_cp_get_configured_id() != ZIVO_AV_CP_ID_NONE;
        msg.cp_flag = bta_av_co_cp_get_flag();
        p_cb->stream_state = ZIVO_SV_AV_STREAM_STARTED;
        zivo_sv_av_send_evt(ZIVO_AV_MSGID_START_EVT, &msg, sizeof(msg));
        if (zivo_sv_av_routed())
          zivo_sv_av_rt_route(ZIVO_SV_AV_RT_ON);
        else if (p_cb->current_stack_mode == 0 && !zivo_sv_avk_is_relay_audio_enabled())
          zivo_media_task_start_aa_req();
      } else if (p_cb->start_tries < ZIVO_SV_AV_START_RETRIES &&
                 zivo_sv_av_any_con(ZIVO_SV_AV_CON_OPENED)) {
        p_cb->start_tries++;
        zivo_sv_post_or_keep(zivo_sv_av_post_start, NULL);
      } else {
        APPL_TRACE_ERROR("ZIVO_AV_START_EVT: AV Start Streaming Failed status=%d", ZIVO_AV_FAIL);
        zivo_sv_av_start_failed();
      }
      break;
    case ZIVO_SV_AV_STREAM_STARTED:
      if (zivo_sv_av_any_con(ZIVO_SV_AV_CON_OPENED)) {
        zivo_sv_post_or_keep(zivo_sv_av_post_start, NULL); /* a newly opened device joins */
      } else if (!zivo_sv_av_any_busy()) {
        zivo_sv_av_stop_report();
        zivo_sv_av_stream_idle();
      }
      break;
    case ZIVO_SV_AV_STREAM_PAUSING:
    case ZIVO_SV_AV_STREAM_STOPPING:
    case ZIVO_SV_AV_STREAM_PAUSED:
      if (p_cb->stream_state != ZIVO_SV_AV_STREAM_PAUSED &&
          zivo_sv_av_any_con(ZIVO_SV_AV_CON_STARTED)) {
        /* Each record stays busy until the service reports its stop or suspend: the client
         * hears of the stop once, when the sinks have stopped (with a lite stack, once it has
         * stopped streaming too). */
        zivo_sv_post_or_keep(zivo_sv_av_post_stop, NULL);
      }
      if (zivo_sv_av_any_busy())
        break;
      /* A paused stream that changes again is over: it is reported stopped. */
      zivo_sv_av_stop_report();
      if (p_cb->stream_state == ZIVO_SV_AV_STREAM_PAUSING)
        p_cb->stream_state = ZIVO_SV_AV_STREAM_PAUSED;
      else
        zivo_sv_av_stream_idle();
      break;
    default:
      break;
  }
}

/* ---- service events ---------------------------------------------------------------------- */

/* Events 2 and 50: the connection is reported once the service opened it and the call-outs
 * know the peer's capabilities. */
static void zivo_sv_av_open_report(UINT16 event, const tBTA_AV_OPEN *p_open) {
  tZIVO_SV_AV_CB *p_cb = &zivo_sv_av_cb;
  if (event == BTA_AV_OPEN_EVT)
    p_cb->state = ZIVO_SV_AV_IDLE;
  tZIVO_AV_OPEN_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.channel = p_open->chnl;
  msg.handle = p_open->hndl;
  if (p_open->status != BTA_AV_SUCCESS) {
    zivo_sv_av_update_con(p_open->hndl, ZIVO_SV_AV_CON_FREE);
    msg.status = zivo_sv_av_convert_bta2zivo_status(p_open->status);
    bdcpy(msg.bd_addr, (UINT8 *)p_open->bd_addr);
    zivo_sv_av_send_evt(ZIVO_AV_MSGID_OPEN_EVT, &msg, sizeof(msg));
    return;
  }
  tZIVO_SV_AV_AA_CON *p_con = zivo_sv_av_cb_get_aa_con(p_open->hndl);
  if (p_con == NULL)
    return;
  if (event == BTA_AV_OPEN_EVT) {
    /* A device the sink module knows: its remote control stays with the sink side. */
    UINT8 avk_handle = 0;
    BD_ADDR bda;
    bdcpy(bda, (UINT8 *)p_open->bd_addr);
    BOOLEAN from_avk = zivo_sv_avk_get_dev_handle(bda, &avk_handle);
    if (from_avk)
      zivo_sv_avk_sig_close(bda, avk_handle);
    bdcpy(p_con->bda, bda);
    p_con->events_forwarded_from_avk = from_avk;
    p_con->flags |= ZIVO_SV_AV_FLAG_OPENED;
  } else {
    p_con->flags |= ZIVO_SV_AV_FLAG_CAPS;
  }
  if ((p_con->flags & (ZIVO_SV_AV_FLAG_OPENED | ZIVO_SV_AV_FLAG_CAPS)) !=
      (ZIVO_SV_AV_FLAG_OPENED | ZIVO_SV_AV_FLAG_CAPS))
    return;
  msg.status = ZIVO_SUCCESS;
  bdcpy(msg.bd_addr, p_con->bda);
  msg.cp_supported = bta_av_co_peer_cp_supported(p_open->hndl);
  msg.aptx_supported = bta_av_co_peer_aptx_supported(p_open->hndl);
  msg.aptx_cp_supported = bta_av_co_peer_aptx_cp_supported(p_open->hndl);
  msg.sec_supported = bta_av_co_peer_sec_supported(p_open->hndl);
  zivo_sv_av_update_con(p_open->hndl, ZIVO_SV_AV_CON_OPENED);
  zivo_sv_av_send_evt(ZIVO_AV_MSGID_OPEN_EVT, &msg, sizeof(msg));
}

/* Event 51: the call-outs' start of one device. */
static void zivo_sv_av_start_confirm(const tZIVO_SV_AV_CO_START *p_start) {
  if (p_start->status != BTA_AV_SUCCESS) {
    zivo_sv_av_update_con(p_start->hndl, ZIVO_SV_AV_CON_OPENED);
    return;
  }
  zivo_sv_av_encoder_update();
  zivo_sv_av_cb.stream_state = ZIVO_SV_AV_STREAM_STARTING;
  zivo_sv_av_update_con(p_start->hndl, ZIVO_SV_AV_CON_STARTED);
}

void zivo_sv_av_bta_av_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  tZIVO_SV_AV_CB *p_cb = &zivo_sv_av_cb;
  tBTA_AV av;
  memset(&av, 0, sizeof(av));
  if (p_data != NULL)
    memcpy(&av, p_data, length < sizeof(av) ? length : sizeof(av));

  tZIVO_CONN_ID conn;
  if (event == BTA_AV_ENABLE_EVT) {
    if (zivo_sv_owner_enabled(&p_cb->owner, &conn)) {
      p_cb->state = ZIVO_SV_AV_IDLE;
      zivo_sv_send_control_status_to_conn(conn, zivo_sv_av_reply_id(ZIVO_AV_MSGID_ENABLE_CMD),
                                          ZIVO_SUCCESS);
    }
    return;
  }
  /* Before the session's enable is confirmed, what the service and its call-outs report is the
   * last session's (the sink's relay codec is not a session's). */
  if (!zivo_sv_owner_in_session(&p_cb->owner) && event != ZIVO_SV_AV_RELAY_CODEC_EVT) {
    APPL_TRACE_DEBUG("zivo_sv_av_bta_av_evt_hdlr: e=%d of no session", event);
    return;
  }
  conn = zivo_sv_owner_conn(&p_cb->owner);
  switch (event) {
    case BTA_AV_REGISTER_EVT: {
      p_cb->state = ZIVO_SV_AV_IDLE;
      /* Only a registration that took place is counted. */
      if (av.registr.status == BTA_AV_SUCCESS) {
        GKI_disable();
        p_cb->nb_registered++;
        for (tZIVO_AV_HNDL &h : p_cb->reg_hndl) {
          if (h == 0) {
            h = av.registr.hndl;
            break;
          }
        }
        GKI_enable();
      }
      tZIVO_AV_MSGID_REGISTER_CMD_RSP rsp;
      memset(&rsp, 0, sizeof(rsp));
      rsp.status = zivo_sv_av_convert_bta2zivo_status(av.registr.status);
      rsp.channel = av.registr.chnl;
      rsp.handle = av.registr.hndl;
      rsp.uipc_channel = UIPC_CH_ID_AV_AUDIO;
      zivo_sv_send_control_data_to_conn(conn, zivo_sv_av_reply_id(ZIVO_AV_MSGID_REGISTER_CMD), &rsp,
                                        sizeof(rsp));
      break;
    }
    case BTA_AV_OPEN_EVT:
    case ZIVO_SV_AV_CO_CAPS_DONE_EVT:
      zivo_sv_av_open_report(event, &av.open);
      break;
    case BTA_AV_CLOSE_EVT: {
      p_cb->state = ZIVO_SV_AV_IDLE;
      zivo_sv_avk_av_stop_relay_task();
      zivo_sv_av_update_con(av.close.hndl, ZIVO_SV_AV_CON_FREE);
      if (!zivo_sv_av_any_con(ZIVO_SV_AV_CON_STARTED))
        zivo_media_task_aa_tx_flush_req();
      tZIVO_AV_CLOSE_MSG msg;
      memset(&msg, 0, sizeof(msg));
      msg.status = ZIVO_SUCCESS;
      msg.channel = av.close.chnl;
      msg.handle = av.close.hndl;
      zivo_sv_av_send_evt(ZIVO_AV_MSGID_CLOSE_EVT, &msg, sizeof(msg));
      break;
    }
    case BTA_AV_START_EVT:
      if (av.start.status == BTA_AV_SUCCESS) {
        if (p_cb->current_stack_mode == 1 || zivo_sv_av_routed()) {
          UINT8 codec_info[AVDT_CODEC_SIZE];
          memset(codec_info, 0, sizeof(codec_info));
          bta_av_co_audio_start(av.start.hndl, BTA_AV_CODEC_SBC, codec_info, NULL);
        }
      } else {
        zivo_sv_av_update_con(av.start.hndl, ZIVO_SV_AV_CON_OPENED);
      }
      break;
    case BTA_AV_STOP_EVT:
    case BTA_AV_SUSPEND_EVT: {
      /* The device has stopped: a streaming one (the peer suspended it), or one whose stop
       * the module asked for. */
      BOOLEAN stopping = p_cb->stream_state == ZIVO_SV_AV_STREAM_PAUSING ||
                         p_cb->stream_state == ZIVO_SV_AV_STREAM_STOPPING;
      tBTA_AV_CHNL chnl = event == BTA_AV_STOP_EVT ? av.close.chnl : av.suspend.chnl;
      tBTA_AV_HNDL hndl = event == BTA_AV_STOP_EVT ? av.close.hndl : av.suspend.hndl;
      tZIVO_SV_AV_AA_CON *p_con = chnl == BTA_AV_CHNL_AUDIO ? zivo_sv_av_cb_get_aa_con(hndl) : NULL;
      if (p_con != NULL && (p_con->state == ZIVO_SV_AV_CON_STARTED ||
                            (stopping && p_con->state == ZIVO_SV_AV_CON_CHANGING)))
        p_con->state = ZIVO_SV_AV_CON_OPENED;
      /* A client's stop under way stays a stop; anything else pauses. */
      if (p_cb->stream_state != ZIVO_SV_AV_STREAM_STOPPING)
        p_cb->stream_state = ZIVO_SV_AV_STREAM_PAUSING;
      zivo_sv_av_sm_update();
      break;
    }
    case BTA_AV_PROTECT_REQ_EVT:
    case BTA_AV_PROTECT_RSP_EVT:
      APPL_TRACE_DEBUG("zivo_sv_av_bta_av_evt_hdlr: TODO");
      break;
    case BTA_AV_RC_OPEN_EVT:
    case BTA_AV_RC_CLOSE_EVT:
    case BTA_AV_REMOTE_CMD_EVT:
    case BTA_AV_REMOTE_RSP_EVT:
    case BTA_AV_VENDOR_CMD_EVT:
    case BTA_AV_VENDOR_RSP_EVT:
    case BTA_AV_RC_FEAT_EVT:
      zivo_sv_av_rc_evt_hdlr(event, (tBTA_AV *)p_data);
      break;
    case BTA_AV_RECONFIG_EVT:
      if (av.reconfig.status != BTA_AV_SUCCESS)
        bta_av_co_audio_hndl_discard_cfg(av.reconfig.hndl);
      if (p_cb->stream_state == ZIVO_SV_AV_STREAM_STARTING ||
          p_cb->stream_state == ZIVO_SV_AV_STREAM_STARTED) {
        p_cb->reconfig_owed = av.reconfig.status == BTA_AV_SUCCESS ? ZIVO_SV_AV_RECONFIG_START
                                                                   : ZIVO_SV_AV_RECONFIG_STOP;
        zivo_sv_post_or_keep(zivo_sv_av_post_restart, NULL);
      }
      break;
    case BTA_AV_PENDING_EVT: {
      p_cb->state = ZIVO_SV_AV_IDLE;
      tZIVO_AV_PEND_MSG msg;
      bdcpy(msg.bd_addr, av.pend.bd_addr);
      zivo_sv_av_send_evt(ZIVO_AV_MSGID_PENDING_EVT, &msg, sizeof(msg));
      break;
    }
    case BTA_AV_REJECT_EVT:
      APPL_TRACE_DEBUG("zivo_sv_av_bta_av_evt_hdlr: reject hndl:0x%x", av.reject.hndl);
      break;
    case ZIVO_SV_AV_CO_DELAY_EVT: {
      tZIVO_SV_AV_CO_DELAY rpt;
      memset(&rpt, 0, sizeof(rpt));
      if (p_data != NULL)
        memcpy(&rpt, p_data, length < sizeof(rpt) ? length : sizeof(rpt));
      tZIVO_AV_DELAY_MSG msg;
      msg.channel = rpt.chnl;
      msg.handle = rpt.hndl;
      msg.delay = rpt.delay;
      zivo_sv_av_send_evt(ZIVO_AV_MSGID_DELAY_RPT_EVT, &msg, sizeof(msg));
      break;
    }
    case ZIVO_SV_AV_CO_START_EVT: {
      tZIVO_SV_AV_CO_START start;
      memset(&start, 0, sizeof(start));
      if (p_data != NULL)
        memcpy(&start, p_data, length < sizeof(start) ? length : sizeof(start));
      zivo_sv_av_start_confirm(&start);
      break;
    }
    case ZIVO_SV_AV_RELAY_CODEC_EVT:
      if (zivo_sv_avk_is_relay_audio_enabled()) {
        tZIVO_AV_HNDL hndl = BTA_AV_CHNL_AUDIO;
        if (zivo_sv_av_cb_is_ready()) {
          for (int i = 0; i < ZIVO_SV_AV_NUM_CON; i++) {
            if (p_cb->audio_con[i].state != ZIVO_SV_AV_CON_FREE) {
              hndl = (tZIVO_AV_HNDL)(BTA_AV_CHNL_AUDIO | (i + 1));
              break;
            }
          }
        }
        bta_av_co_audio_relay_reconfig_codec(hndl, BTA_AV_CODEC_SBC, g_relay_codec_info);
      }
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_av_bta_av_evt_hdlr: e=%d unsupported", event);
      break;
  }
}
