/* The server's audio sink module: which source is the streaming device whose audio the client
 * receives on IPC channel 7, in what format that audio is delivered, and the relay of received
 * audio to the audio source. The streaming address is read by the stack task's media path, so
 * it is kept under the process-wide lock; everything else runs in the server task. */
#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk_int.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_task.h"
#include "stack/a2dp/a2d_api.h"

// These three belong together and are written in one locked section of
// zivo_sv_avk_set_relay_codec. A reader that takes the same lock never sees the raw bytes of one
// device beside the parsed configuration of another.
UINT8 g_relay_codec_info[AVDT_CODEC_SIZE];
tA2D_SBC_CIE g_relay_sbc_cie;
BOOLEAN g_bRelaySBCCIESet = FALSE;

// The all-zero address means that no device streams. The casts at its uses only drop the const for
// bdcmp; nothing may write to it.
static const BD_ADDR zivo_sv_avk_zero_bda = {0, 0, 0, 0, 0, 0};

#define ZIVO_SV_AVK_BDA_FMT "%02X:%02X:%02X:%02X:%02X:%02X"
// The argument is evaluated six times, once for each conversion in the format above, so it must be
// a plain array or pointer without side effects.
#define ZIVO_SV_AVK_BDA(a) (a)[0], (a)[1], (a)[2], (a)[3], (a)[4], (a)[5]

// The answer is worked out from the caller's copy, not from the shared field, so the result and
// the address agree even if the stack task changes the field right after the lock is released.
// With no streaming device the copy is all zero and the result FALSE.
BOOLEAN zivo_sv_avk_get_streaming_bda(BD_ADDR bda_out) {
  GKI_disable();
  bdcpy(bda_out, zivo_sv_avk_cb.streaming_bda);
  GKI_enable();
  return bdcmp(bda_out, (UINT8 *)zivo_sv_avk_zero_bda) != 0;
}

BOOLEAN zivo_sv_avk_is_streaming(void) {
  BD_ADDR bda;
  return zivo_sv_avk_get_streaming_bda(bda);
}

void zivo_sv_avk_clear_streaming(void) {
  GKI_disable();
  memset(zivo_sv_avk_cb.streaming_bda, 0, BD_ADDR_LEN);
  GKI_enable();
}

// Asking first whether anything streams keeps a zero address from matching the empty field: for an
// all-zero bda the result is FALSE, not TRUE.
static BOOLEAN zivo_sv_avk_is_streaming_bda(BD_ADDR bda) {
  BD_ADDR cur;
  return zivo_sv_avk_get_streaming_bda(cur) && bdcmp(cur, bda) == 0;
}

// The frequencies are single bits, so the argument must come from a configuration with one bit
// set. A capability offering 44.1 and 48 kHz together, 0x20 | 0x10 = 0x30, matches no case and
// gives 0. The largest result, 48000, fits UINT16 but would not fit a signed 16-bit value.
UINT16 zivo_sv_avk_get_sbc_sampling_freq(UINT8 sbc_samp_freq) {
  switch (sbc_samp_freq) {
    case A2D_SBC_IE_SAMP_FREQ_48: return 48000;
    case A2D_SBC_IE_SAMP_FREQ_44: return 44100;
    case A2D_SBC_IE_SAMP_FREQ_32: return 32000;
    case A2D_SBC_IE_SAMP_FREQ_16: return 16000;
    default:
      APPL_TRACE_ERROR("zivo_sv_avk_get_sbc_sampling_freq error bad sbc_samp_freq:%d",
                       sbc_samp_freq);
      return 0;
  }
}

UINT16 zivo_sv_avk_get_sbc_num_channel(UINT8 sbc_channel_mode) {
  switch (sbc_channel_mode) {
    case A2D_SBC_IE_CH_MD_JOINT:
    case A2D_SBC_IE_CH_MD_STEREO:
    case A2D_SBC_IE_CH_MD_DUAL:
      return 2;
    case A2D_SBC_IE_CH_MD_MONO:
      return 1;
    default:
      APPL_TRACE_ERROR("zivo_sv_avk_get_sbc_num_channel error bad sbc_channel_mode:%d",
                       sbc_channel_mode);
      return 0;
  }
}

/* ---- relay ---- */

BOOLEAN zivo_sv_avk_is_relay_audio_enabled(void) {
  // The acquire load pairs with the release store in zivo_sv_avk_stop_relay, so other tasks can
  // ask without taking the lock.
  return __atomic_load_n(&zivo_sv_avk_cb.audio_relay, __ATOMIC_ACQUIRE);
}

BOOLEAN zivo_sv_avk_should_relay_audio(void) {
  return zivo_sv_avk_is_relay_audio_enabled() && zivo_sv_av_is_streaming();
}

void zivo_sv_avk_stop_relay(void) {
  if (!zivo_sv_avk_is_relay_audio_enabled())
    return;
  // The flag goes down before the stack and the media task are told, so a task that asks meanwhile
  // already sees the relay as ended. It also makes a second call return at the test above, without
  // sending the stop requests again.
  __atomic_store_n(&zivo_sv_avk_cb.audio_relay, FALSE, __ATOMIC_RELEASE);
  BTA_AvkRelayAudio(FALSE);
  if (zivo_sv_av_is_streaming())
    zivo_media_task_stop_aa_req();
}

void zivo_sv_avk_av_stop_relay_task(void) {
  zivo_sv_avk_stop_relay();
}

/* ---- delivered format ---- */

/* The SBC configuration the relay repacks and announces: the streaming device's. */
static void zivo_sv_avk_set_relay_codec(const UINT8 *p_codec_info, const tA2D_SBC_CIE *p_sbc) {
  GKI_disable();
  memcpy(g_relay_codec_info, p_codec_info, AVDT_CODEC_SIZE);
  g_relay_sbc_cie = *p_sbc;
  g_bRelaySBCCIESet = TRUE;
  GKI_enable();
}

// Everything is built in a local request first. Each error returns before the caller's format, the
// device record and the media task are touched, so a refused configuration leaves those as they
// were. p_codec_info must have AVDT_CODEC_SIZE readable bytes, because the whole array is copied
// whatever length it announces.
tZIVO_STATUS zivo_sv_avk_configure_transcoding(BD_ADDR bda,
                                               tZIVO_AVK_MEDIA_RECEIVING *p_media_receiving,
                                               tBTA_AVK_CODEC codec_type, UINT8 *p_codec_info) {
  const tZIVO_AVK_MEDIA_AUDIO_RX_SUP_FORMAT *p_sup = &zivo_sv_avk_cb.sup_rx_audio_format;
  tZIVO_MEDIA_INIT_AUDIO_RECEIVING rx;
  memset(&rx, 0, sizeof(rx));
  /* Only the streaming device (or any while none streams) sets what the media task and the
   * relay use; another device's format waits in its record for its election. */
  BD_ADDR cur;
  // Read once, so that the relay and the media task get the same decision even if the stack task
  // claims the stream while this runs.
  const BOOLEAN delivers = !zivo_sv_avk_get_streaming_bda(cur) || bdcmp(cur, bda) == 0;
  switch (codec_type) {
    case BTA_AVK_CODEC_SBC: {
      tA2D_SBC_CIE sbc;
      memset(&sbc, 0, sizeof(sbc));
      // FALSE asks for a configuration, not a capability: each field must have exactly one bit
      // set, or the parse fails. The frequency and channel lookups for PCM rely on that.
      tA2D_STATUS a2d = A2D_ParsSbcInfo(&sbc, p_codec_info, FALSE);
      if (a2d != A2D_SUCCESS) {
        APPL_TRACE_ERROR("zivo_sv_avk_configure_transcoding error A2D_ParsSbcInfo failed %d", a2d);
        return ZIVO_ERROR_SRV_AVK_BAD_CONFIG;
      }
      if (delivers)
        zivo_sv_avk_set_relay_codec(p_codec_info, &sbc);
      // SBC comes first: a client that takes both SBC and PCM gets the frames as they are, and
      // decoding is chosen only when SBC is not supported.
      if (p_sup->sbc_supported) {
        APPL_TRACE_DEBUG("zivo_sv_avk_configure_transcoding SBC selected");
        rx.RxTranscoding = ZIVO_MEDIA_TRSCD_SBC;
        rx.media_receiving.format = BTA_AVK_CODEC_SBC;
      } else if (p_sup->pcm_supported) {
        APPL_TRACE_DEBUG("zivo_sv_avk_configure_transcoding PCM selected");
        rx.RxTranscoding = ZIVO_MEDIA_TRSCD_SBC_2_PCM;
        rx.media_receiving.format = BTA_AVK_CODEC_PCM;
        // For a 44.1 kHz joint stereo stream this gives 44100, 2 channels and 16 bits, which is
        // 44100 * 2 * 2 = 176400 bytes of PCM a second.
        rx.media_receiving.cfg.pcm.sampling_freq = zivo_sv_avk_get_sbc_sampling_freq(sbc.samp_freq);
        rx.media_receiving.cfg.pcm.num_channel = sbc.ch_mode == A2D_SBC_IE_CH_MD_MONO ? 1 : 2;
        rx.media_receiving.cfg.pcm.bit_per_sample = 16;
      } else {
        APPL_TRACE_ERROR("zivo_sv_avk_configure_transcoding error neither PCM nor SBC");
        return ZIVO_ERROR_SRV_AVK_BAD_CONFIG;
      }
      break;
    }
    case BTA_AVK_CODEC_M12:
      if (!p_sup->mp3_supported) {
        APPL_TRACE_ERROR("zivo_sv_avk_configure_transcoding error app does not support MP3");
        return ZIVO_ERROR_SRV_AVK_BAD_CONFIG;
      }
      APPL_TRACE_DEBUG("zivo_sv_avk_configure_transcoding MP3 selected");
      rx.RxTranscoding = ZIVO_MEDIA_TRSCD_M12;
      rx.media_receiving.format = BTA_AVK_CODEC_SBC;
      break;
    case BTA_AVK_CODEC_M24: {
      if (!p_sup->aac_supported) {
        APPL_TRACE_ERROR("zivo_sv_avk_configure_transcoding error app does not support AAC");
        return ZIVO_ERROR_SRV_AVK_BAD_CONFIG;
      }
      tA2D_M24_CIE aac;
      memset(&aac, 0, sizeof(aac));
      tA2D_STATUS a2d = A2D_ParsM24Info(&aac, p_codec_info, FALSE);
      if (a2d != A2D_SUCCESS) {
        APPL_TRACE_ERROR("zivo_sv_avk_configure_transcoding error A2D_ParsM24Info failed %d", a2d);
        return ZIVO_ERROR_SRV_AVK_BAD_CONFIG;
      }
      APPL_TRACE_DEBUG("zivo_sv_avk_configure_transcoding AAC selected");
      rx.RxTranscoding = ZIVO_MEDIA_TRSCD_M24;
      rx.media_receiving.format = BTA_AVK_CODEC_M24;
      rx.media_receiving.cfg.aac.obj_type = aac.obj_type;
      rx.media_receiving.cfg.aac.samp_freq = aac.samp_freq;
      rx.media_receiving.cfg.aac.chnl = aac.chnl;
      break;
    }
    case BTA_AVK_CODEC_VEND:
      if (!p_sup->sec_supported) {
        APPL_TRACE_ERROR("zivo_sv_avk_configure_transcoding error app does not support SEC");
        return ZIVO_ERROR_SRV_AVK_BAD_CONFIG;
      }
      APPL_TRACE_DEBUG("zivo_sv_avk_configure_transcoding SEC selected");
      rx.RxTranscoding = ZIVO_MEDIA_TRSCD_SEC;
      rx.media_receiving.format = BTA_AVK_CODEC_SEC;
      break;
    default:
      APPL_TRACE_ERROR(
          "zivo_sv_avk_configure_transcoding error current AV connection is not supported:%d",
          codec_type);
      return ZIVO_AVK_UNSUPPORTED_CODEC;
  }
  *p_media_receiving = rx.media_receiving;
  // The raw codec bytes are kept so that zivo_sv_avk_media_for can parse them again when the
  // device is elected later. A device without a record is still configured successfully, only
  // nothing is remembered for it.
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(bda);
  if (p_dev != NULL)
    memcpy(p_dev->codec_info, p_codec_info, AVDT_CODEC_SIZE);
  if (delivers)
    zivo_media_task_audio_receiving_init_req(&rx);
  return ZIVO_SUCCESS;
}

/* ---- election ---- */

/* Tells the media task how to deliver the new streaming device's audio. */
static void zivo_sv_avk_media_for(tZIVO_SV_AVK_DEV_CB *p_dev) {
  const tZIVO_AVK_MEDIA_AUDIO_RX_SUP_FORMAT *p_sup = &zivo_sv_avk_cb.sup_rx_audio_format;
  tZIVO_MEDIA_INIT_AUDIO_RECEIVING rx;
  memset(&rx, 0, sizeof(rx));
  rx.media_receiving = p_dev->media_receiving;
  BOOLEAN dec_reset = FALSE;
  // The choice is made again from the stored format and what the client supports now. A format
  // without support leaves RxTranscoding at 0, and the media task then keeps its earlier setup.
  switch (p_dev->media_receiving.format) {
    case BTA_AVK_CODEC_PCM:
      if (p_sup->pcm_supported) {
        dec_reset = TRUE;
        rx.RxTranscoding = ZIVO_MEDIA_TRSCD_SBC_2_PCM;
      }
      break;
    case BTA_AVK_CODEC_M24:
      if (p_sup->aac_supported)
        rx.RxTranscoding = ZIVO_MEDIA_TRSCD_M24;
      break;
    default:
      if (p_sup->sbc_supported) {
        dec_reset = TRUE;
        rx.RxTranscoding = ZIVO_MEDIA_TRSCD_SBC;
      }
      break;
  }
  /* The relay carries the new streaming device's SBC configuration. */
  tA2D_SBC_CIE sbc;
  memset(&sbc, 0, sizeof(sbc));
  // Codec bytes that are not a valid SBC configuration, such as those of an AAC stream, fail the
  // parse, and the relay keeps the settings it had.
  if (A2D_ParsSbcInfo(&sbc, p_dev->codec_info, FALSE) == A2D_SUCCESS)
    zivo_sv_avk_set_relay_codec(p_dev->codec_info, &sbc);
  // Received buffers are dropped while the decoder and the delivery are set up again, so none is
  // handled with half of the old settings. The call with FALSE at the end has to be reached, so no
  // return may be put between the two.
  zivo_media_task_aa_rx_drop_buffer(TRUE);
  if (dec_reset)
    zivo_media_task_sbc_dec_init();
  if (rx.RxTranscoding != 0)
    zivo_media_task_audio_receiving_init(&rx);
  else
    APPL_TRACE_WARNING("zivo_sv_avk new streaming device: no delivery for format %d, media "
                       "task left as it is", p_dev->media_receiving.format);
  zivo_media_task_aa_rx_drop_buffer(FALSE);
}

/* The election in the server task; `claimed`: the media path already made the device the
 * streaming device by its first packet. */
static void zivo_sv_avk_elect(BD_ADDR bda, tZIVO_STATUS status, BOOLEAN claimed) {
  BOOLEAN discarded = FALSE, took = FALSE;
  GKI_disable();
  // The test and the taking of the free stream share one locked section, or the stack task could
  // claim it in between. A free stream is taken; one held by another device makes this one
  // discarded; one held by the same device ends here without an event, unless it was just claimed
  // and the election still has to be completed. Each way out must call GKI_enable.
  if (bdcmp(zivo_sv_avk_cb.streaming_bda, (UINT8 *)zivo_sv_avk_zero_bda) == 0) {
    bdcpy(zivo_sv_avk_cb.streaming_bda, bda);
    took = TRUE;
  } else if (bdcmp(zivo_sv_avk_cb.streaming_bda, bda) != 0) {
    discarded = TRUE;
  } else if (!claimed) {
    GKI_enable();
    APPL_TRACE_DEBUG("already streaming " ZIVO_SV_AVK_BDA_FMT, ZIVO_SV_AVK_BDA(bda));
    return;
  }
  GKI_enable();
  if (discarded)
    APPL_TRACE_DEBUG("discard streaming " ZIVO_SV_AVK_BDA_FMT, ZIVO_SV_AVK_BDA(bda));
  else
    APPL_TRACE_DEBUG("now streaming " ZIVO_SV_AVK_BDA_FMT, ZIVO_SV_AVK_BDA(bda));

  tZIVO_AVK_START_MSG msg;
  memset(&msg, 0, sizeof(msg));
  bdcpy(msg.bd_addr, bda);
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(bda);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_avk_new_device_streaming error no dev CB");
    /* A device without a record streams nothing: it would silence every other one. */
    if (took || claimed)
      zivo_sv_avk_clear_streaming();
    msg.status = ZIVO_AVK_NO_RESOURCES;
    zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_START_EVT, &msg, sizeof(msg));
    return;
  }
  p_dev->state_bitfield |= ZIVO_SV_AVK_ST_STARTED;
  // A discarded device gets its place in the order too, so that it can follow when the current one
  // stops. With the counter at 7 it becomes number 8; a device that has a number keeps it. Zero
  // means not started, so after 0xFFFFFFFE the counter restarts and the next number is 1.
  if (p_dev->is_streaming == 0) {
    if (zivo_sv_avk_cb.streaming_index >= 0xFFFFFFFEu)
      zivo_sv_avk_cb.streaming_index = 0;
    p_dev->is_streaming = ++zivo_sv_avk_cb.streaming_index;
    APPL_TRACE_DEBUG("streaming index %u", p_dev->is_streaming);
  }
  // Only the winner may change what the media task does. A discarded device is told so by the flag
  // in its start event, whose status can still be success.
  if (!discarded && status == ZIVO_SUCCESS)
    zivo_sv_avk_media_for(p_dev);
  msg.status = status == ZIVO_SUCCESS ? ZIVO_SUCCESS
                                      : (UINT16)(ZIVO_ERROR_SRV_AVK_BTA_BASE + status);
  msg.media_receiving = p_dev->media_receiving;
  msg.discarded = discarded;
  APPL_TRACE_DEBUG("start evt format:%d format req:%d", p_dev->media_receiving.format,
                   zivo_sv_avk_cb.sup_rx_audio_format.pcm_supported);
  zivo_sv_avk_send_evt(ZIVO_AVK_MSGID_START_EVT, &msg, sizeof(msg));
  UINT8 zero[2] = {0, 0};
  zivo_sv_cback_forward(ZIVO_SV_MODULE_AV, ZIVO_SV_AV_RELAY_CODEC_EVT, zero, sizeof(zero));
}

// The calling task decides the way. In the server task the election runs at once with the given
// status. Elsewhere only the address is posted, and zivo_sv_avk_stream_claimed finishes with
// success; when a device already holds the stream, nothing is posted, which keeps the cost for
// later packets low.
void zivo_sv_avk_new_device_streaming(BD_ADDR bda, tZIVO_STATUS status) {
  if (GKI_get_taskid() == ZIVO_SV_TASK) {
    zivo_sv_avk_elect(bda, status, FALSE);
    return;
  }
  /* The media path (stack task): the first packet takes the free stream at once, so that no
   * other source's packets pass meanwhile; the server task completes the election. */
  BOOLEAN took = FALSE;
  GKI_disable();
  if (bdcmp(zivo_sv_avk_cb.streaming_bda, (UINT8 *)zivo_sv_avk_zero_bda) == 0) {
    bdcpy(zivo_sv_avk_cb.streaming_bda, bda);
    took = TRUE;
  }
  GKI_enable();
  if (took)
    zivo_sv_cback_forward(ZIVO_SV_MODULE_AVK, ZIVO_SV_AVK_STREAM_CLAIM_EVT, bda, BD_ADDR_LEN);
}

void zivo_sv_avk_stream_claimed(BD_ADDR bda) {
  // The device may have stopped between its claim and this event, and must not be elected then.
  // Passing TRUE below keeps zivo_sv_avk_elect from taking the claimed address for a stream
  // already announced.
  if (!zivo_sv_avk_is_streaming_bda(bda))
    return; /* cleared meanwhile */
  zivo_sv_avk_elect(bda, ZIVO_SUCCESS, TRUE);
}

/* The earliest-started in-use record other than `p_skip`, or NULL. */
static tZIVO_SV_AVK_DEV_CB *zivo_sv_avk_earliest_other(const tZIVO_SV_AVK_DEV_CB *p_skip) {
  // The lowest nonzero number wins: among 4, 2 and 0 the record with 2 is returned, as 0 marks a
  // device that is not started. p_skip matters when a pause looks for a successor, because the
  // paused device still has its own number then.
  tZIVO_SV_AVK_DEV_CB *p_best = NULL;
  for (int i = 0; i < ZIVO_SV_AVK_NUM_DEV; i++) {
    tZIVO_SV_AVK_DEV_CB *p_dev = &zivo_sv_avk_cb.dev_cb[i];
    if (p_dev == p_skip || !p_dev->in_use || p_dev->is_streaming == 0)
      continue;
    if (p_best == NULL || p_dev->is_streaming < p_best->is_streaming)
      p_best = p_dev;
  }
  return p_best;
}

void zivo_sv_switch_to_available_stream(BD_ADDR bda) {
  if (bdcmp(bda, (UINT8 *)zivo_sv_avk_zero_bda) == 0)
    return;
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_bda(bda);
  if (p_dev == NULL)
    return;
  // The number goes first, whichever device streams, so a stopped device cannot be picked later.
  // If it was a discarded one, the current stream is left alone.
  p_dev->is_streaming = 0;
  if (!zivo_sv_avk_is_streaming_bda(bda)) {
    APPL_TRACE_DEBUG("stopped discarded streaming " ZIVO_SV_AVK_BDA_FMT, ZIVO_SV_AVK_BDA(bda));
    return;
  }
  APPL_TRACE_DEBUG("stopped streaming " ZIVO_SV_AVK_BDA_FMT, ZIVO_SV_AVK_BDA(bda));
  // The old address has to be cleared before the election, or zivo_sv_avk_elect would find the
  // stream taken and discard the successor. With no other started device the stream simply stays
  // free for the next claim.
  zivo_sv_avk_clear_streaming();
  tZIVO_SV_AVK_DEV_CB *p_next = zivo_sv_avk_earliest_other(p_dev);
  if (p_next != NULL) {
    BD_ADDR next;
    bdcpy(next, p_next->bd_addr);
    zivo_sv_avk_elect(next, ZIVO_SUCCESS, FALSE);
  }
}

void zivo_sv_avk_reset_streaming_on_playstate_change(UINT8 rc_handle, UINT8 play_status) {
  APPL_TRACE_DEBUG("zivo_sv_avk_reset_streaming_on_playstate_change %d", play_status);
  tZIVO_SV_AVK_DEV_CB *p_dev = zivo_sv_avk_find_dev_cb_by_rc_handle(rc_handle);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("no dev_cb handle %d", rc_handle);
    return;
  }
  switch (play_status) {
    case 1: /* playing */
      // Play does not take the stream from another device: if one holds it, the election only
      // numbers this device and reports it as discarded.
      if (p_dev->media_receiving.format != 0)
        zivo_sv_avk_elect(p_dev->bd_addr, ZIVO_SUCCESS, FALSE);
      break;
    case 0: /* stopped */
    case 2: /* paused */ {
      if (!zivo_sv_avk_is_streaming_bda(p_dev->bd_addr)) {
        // Pausing gives up the place in the order; on its next play the device gets a new, later
        // number.
        p_dev->is_streaming = 0;
        APPL_TRACE_DEBUG("stopped discarded streaming " ZIVO_SV_AVK_BDA_FMT,
                         ZIVO_SV_AVK_BDA(p_dev->bd_addr));
        break;
      }
      tZIVO_SV_AVK_DEV_CB *p_next = zivo_sv_avk_earliest_other(p_dev);
      // With nobody waiting, the paused device keeps the stream and its number, so it can go on
      // without a new election. Only when there is a successor is the stream cleared and handed
      // over.
      if (p_next == NULL)
        break;
      zivo_sv_avk_clear_streaming();
      p_dev->is_streaming = 0;
      APPL_TRACE_DEBUG("stopped streaming " ZIVO_SV_AVK_BDA_FMT, ZIVO_SV_AVK_BDA(p_dev->bd_addr));
      BD_ADDR next;
      bdcpy(next, p_next->bd_addr);
      zivo_sv_avk_elect(next, ZIVO_SUCCESS, FALSE);
      break;
    }
    default:
      APPL_TRACE_ERROR("zivo_sv_avk_reset_streaming_on_playstate_change !!! INVALID PLAY STATUS "
                       "!!! %d", play_status);
      break;
  }
}
