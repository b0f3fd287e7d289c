/* The media task: commands, the transmit tick, packet building from the client's feeding and
 * the encoder's set-up and bit-pool fit. The sink side (received packets, decoding, relaying)
 * is in zivo_media_rx.cc. */
#include <stdint.h>
#include <string.h>

#include "bta/av/bta_av_co.h"
#include "bta/av/bta_av_sbc.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/sys/zivo_boot.h"
#include "server/sys/zivo_media_int.h"
#include "udrv/uipc.h"
#include "udrv/uipc_audio.h"

tZIVO_MEDIA_CB zivo_media_cb;

const UINT16 zivo_media_sbc_bitrates[ZIVO_MEDIA_NUM_BUSY_LEVELS] = {250, 250, 220, 180, 180, 100};

/* SBC sampling rates by index. */
static const UINT32 zivo_media_sbc_rates[4] = {16000, 32000, 44100, 48000};

/* Frame sizes of the vendor codecs passed on. */
#define ZIVO_MEDIA_APTX_FRAME 668
#define ZIVO_MEDIA_APTX_CP_FRAME 655
#define ZIVO_MEDIA_SEC_FRAME_44 496
#define ZIVO_MEDIA_SEC_FRAME_48 464
#define ZIVO_MEDIA_SEC_FRAME_32 528

/* Ticks of the transmit timer (10 ms each). */
#define ZIVO_MEDIA_TICK_PERIOD 4

/* Source PCM of one frame, and up-sampled PCM (16-bit stereo) waiting for the encoder. */
static UINT8 zivo_media_read_buf[ZIVO_MEDIA_UPSAMPLE_BUF_SIZE + 4]; /* + a partial sample */
static UINT8 zivo_media_up_buf[ZIVO_MEDIA_UPSAMPLE_BUF_SIZE];
/* Source bytes the up-sampler had no room for: they are converted first next time. */
static UINT32 zivo_media_src_carry;

/* ---- requests ---------------------------------------------------------------------------- */

/* Copies the record (header first) into a buffer and posts it to the task's mailbox 0. */
static BOOLEAN zivo_media_post(UINT16 event, const void *p_rec, UINT16 size) {
  if (size < sizeof(BT_HDR))
    size = sizeof(BT_HDR);
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(size);
  if (p_buf == NULL)
    return FALSE;
  memset(p_buf, 0, size);
  if (p_rec != NULL)
    memcpy(p_buf, p_rec, size);
  p_buf->event = event;
  p_buf->len = 0;
  p_buf->offset = 0;
  p_buf->layer_specific = 0;
  GKI_send_msg(MEDIA_TASK, TASK_MBOX_0, p_buf);
  return TRUE;
}

BOOLEAN zivo_media_task_send_cmd_evt(UINT16 evt) {
  return zivo_media_post(evt, NULL, sizeof(BT_HDR));
}
BOOLEAN zivo_media_task_start_aa_req(void) {
  return zivo_media_task_send_cmd_evt(ZIVO_MEDIA_START_AA_TX);
}
BOOLEAN zivo_media_task_stop_aa_req(void) {
  return zivo_media_task_send_cmd_evt(ZIVO_MEDIA_STOP_AA_TX);
}
BOOLEAN zivo_media_task_aa_rx_ready_req(void) {
  return zivo_media_task_send_cmd_evt(ZIVO_MEDIA_AA_RX_RDY);
}
BOOLEAN zivo_media_task_aa_rx_flush_req(void) {
  /* The task runs the flush later: it drops what is queued now, by the stamp the next
   * received buffer gets, and keeps what is queued meanwhile (a new streaming device's). */
  GKI_disable();
  UINT16 mark = zivo_media_cb.RxSeq;
  GKI_enable();
  tZIVO_MEDIA_RX_FLUSH rec;
  memset(&rec, 0, sizeof(rec));
  rec.mark = mark;
  return zivo_media_post(ZIVO_MEDIA_FLUSH_AA_RX, &rec, sizeof(rec));
}
BOOLEAN zivo_media_task_aa_tx_flush_req(void) {
  return zivo_media_task_send_cmd_evt(ZIVO_MEDIA_FLUSH_AA_TX);
}
BOOLEAN zivo_media_task_video_dec_init_req(void) {
  return zivo_media_task_send_cmd_evt(ZIVO_MEDIA_VIDEO_DEC_INIT);
}
BOOLEAN zivo_media_task_enc_init_req(tZIVO_MEDIA_INIT_AUDIO *p_msg) {
  return zivo_media_post(ZIVO_MEDIA_SBC_ENC_INIT, p_msg, sizeof(*p_msg));
}
BOOLEAN zivo_media_task_enc_update_req(tZIVO_MEDIA_UPDATE_AUDIO *p_msg) {
  return zivo_media_post(ZIVO_MEDIA_SBC_ENC_UPDATE, p_msg, sizeof(*p_msg));
}
BOOLEAN zivo_media_task_sbc_dec_init_req(tZIVO_MEDIA_INIT_AUDIO *p_msg) {
  return zivo_media_post(ZIVO_MEDIA_SBC_DEC_INIT, p_msg, sizeof(*p_msg));
}
BOOLEAN zivo_media_task_audio_feeding_init_req(tZIVO_MEDIA_INIT_AUDIO_FEEDING *p_msg) {
  return zivo_media_post(ZIVO_MEDIA_AUDIO_FEEDING_INIT, p_msg, sizeof(*p_msg));
}
BOOLEAN zivo_media_task_audio_receiving_init_req(tZIVO_MEDIA_INIT_AUDIO_RECEIVING *p_msg) {
  return zivo_media_post(ZIVO_MEDIA_AUDIO_RECEIVING_INIT, p_msg, sizeof(*p_msg));
}

/* The ring's reader thread reports data: the same buffer becomes the command. */
void zivo_media_task_uipc_cback(BT_HDR *p_msg) {
  if (p_msg == NULL)
    return;
  if (p_msg->event != UIPC_EVT_RX_DATA) {
    GKI_freebuf(p_msg);
    return;
  }
  p_msg->event = ZIVO_MEDIA_UIPC_RX_RDY;
  GKI_send_msg(MEDIA_TASK, TASK_MBOX_0, p_msg);
}

/* ---- transmit queue ---------------------------------------------------------------------- */

BT_HDR *zivo_media_aa_readbuf(void) {
  return (BT_HDR *)GKI_dequeue(&zivo_media_cb.TxAaQ);
}

UINT16 zivo_txq_size(void) {
  GKI_disable();
  UINT16 n = zivo_media_cb.TxAaQ.count;
  GKI_enable();
  return n;
}

UINT8 zivo_media_task_aa_get_sbc_bitpool(void) {
  GKI_disable();
  UINT8 bitpool = (UINT8)zivo_media_cb.encoder.s16BitPool;
  GKI_enable();
  return bitpool;
}

static void zivo_media_flush_q(BUFFER_Q *p_q) {
  void *p_buf;
  while ((p_buf = GKI_dequeue(p_q)) != NULL)
    GKI_freebuf(p_buf);
}

/* ---- encoder ----------------------------------------------------------------------------- */

static UINT16 zivo_media_mtu(UINT16 mtu) {
  return mtu > ZIVO_MEDIA_MAX_MTU ? ZIVO_MEDIA_MAX_MTU : mtu;
}

/* Channels of the client's vendor-codec feeding: 1 for mono, else 2. */
static UINT32 zivo_media_vendor_channels(void) {
  const tZIVO_AV_MEDIA_FEED_CFG_VENDOR *p_v = &zivo_media_cb.media_feeding.cfg.aptx;
  return p_v->ch_mode == 8 ? 1 : 2;
}

/* Clears the pacing state; for the vendor codecs the bytes one tick brings are set again. */
static void zivo_media_pacing_reset(void) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  memset(&p_cb->media_feeding_state, 0, sizeof(p_cb->media_feeding_state));
  zivo_media_src_carry = 0;
  if (p_cb->TxTranscoding == ZIVO_MEDIA_TRSCD_APTX || p_cb->TxTranscoding == ZIVO_MEDIA_TRSCD_SEC) {
    UINT32 fs = p_cb->media_feeding.cfg.aptx.sampling_freq;
    p_cb->media_feeding_state.vendor.bytes_per_tick =
        ((fs * 80 * zivo_media_vendor_channels()) >> 5) / 125;
  }
}

static BOOLEAN zivo_media_enc_params_ok(const tZIVO_MEDIA_INIT_AUDIO *p_msg) {
  return p_msg->SamplingFreq <= SBC_SF48000 && p_msg->ChannelMode <= SBC_JOINT_STEREO &&
         (p_msg->NumOfSubBands == 4 || p_msg->NumOfSubBands == 8) &&
         (p_msg->NumOfBlocks == 4 || p_msg->NumOfBlocks == 8 || p_msg->NumOfBlocks == 12 ||
          p_msg->NumOfBlocks == 16) &&
         p_msg->AllocationMethod <= SBC_SNR;
}

/* The encoder is initialised; the bit pool derived from the bit rate is published. */
static void zivo_media_encoder_init(void) {
  SBC_ENC_PARAMS *p_enc = &zivo_media_cb.encoder;
  GKI_disable();
  SBC_Encoder_Init(p_enc);
  GKI_enable();
}

static void zivo_media_task_enc_init(const tZIVO_MEDIA_INIT_AUDIO *p_msg) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  if (!zivo_media_enc_params_ok(p_msg)) {
    APPL_TRACE_ERROR("zivo_media_task_enc_init bad parameters freq:%d mode:%d sb:%d bl:%d",
                     p_msg->SamplingFreq, p_msg->ChannelMode, p_msg->NumOfSubBands,
                     p_msg->NumOfBlocks);
    return;
  }
  p_cb->timestamp = 0;
  SBC_ENC_PARAMS *p_enc = &p_cb->encoder;
  p_enc->s16ChannelMode = p_msg->ChannelMode;
  p_enc->s16NumOfSubBands = p_msg->NumOfSubBands;
  p_enc->s16NumOfBlocks = p_msg->NumOfBlocks;
  p_enc->s16AllocationMethod = p_msg->AllocationMethod;
  p_enc->s16SamplingFreq = (SINT16)p_msg->SamplingFreq;
  p_cb->TxTranscoding = ZIVO_MEDIA_TRSCD_PCM_2_SBC;
  p_enc->u16BitRate = zivo_media_sbc_bitrates[p_cb->busy_level];
  p_cb->TxAaMtuSize = zivo_media_mtu(p_msg->MtuSize);
  zivo_media_encoder_init();
  APPL_TRACE_DEBUG("zivo_media_task_enc_init freq:%d mode:%d sb:%d bl:%d rate:%d bitpool:%d mtu:%d",
                   p_enc->s16SamplingFreq, p_enc->s16ChannelMode, p_enc->s16NumOfSubBands,
                   p_enc->s16NumOfBlocks, p_enc->u16BitRate, p_enc->s16BitPool, p_cb->TxAaMtuSize);
}

/* The bit pool the encoder's settings give at `rate` kbit/s. */
static SINT32 zivo_media_bitpool_for_rate(const SBC_ENC_PARAMS *p_enc, SINT32 rate) {
  const SINT32 fs = (SINT32)zivo_media_sbc_rates[p_enc->s16SamplingFreq & 3];
  const SINT32 sb = p_enc->s16NumOfSubBands, bl = p_enc->s16NumOfBlocks;
  SINT32 bitpool;
  if (p_enc->s16ChannelMode == SBC_STEREO || p_enc->s16ChannelMode == SBC_JOINT_STEREO) {
    const SINT32 ch = 2;
    const SINT32 j = (p_enc->s16ChannelMode == SBC_JOINT_STEREO) ? sb : 0;
    bitpool = sb * rate * 1000 / fs - (4 * sb * ch + j + 32) / bl;
    SINT32 frame_len = 4 + (4 * sb * ch) / 8 + (j + bl * bitpool) / 8;
    SINT32 real_rate = 8 * frame_len * fs / (sb * bl * 1000);
    if (real_rate > rate)
      bitpool--;
    SINT32 top = (sb == 8) ? 255 : 128;
    if (bitpool > top)
      bitpool = top;
  } else {
    const SINT32 ch = (p_enc->s16ChannelMode == SBC_MONO) ? 1 : 2;
    bitpool = sb * rate * 1000 / (fs * ch) - (32 / ch + 4 * sb) / bl;
    if (bitpool > 16 * sb)
      bitpool = 16 * sb;
  }
  return bitpool < 0 ? 0 : bitpool;
}

/* Moves the bit rate in steps of 10 kbit/s until the bit pool lies in the peers' range. A
 * search that turns back, or runs away, ends with the last bit pool brought into the range. */
static void zivo_media_fit_bitpool(UINT8 min_bitpool, UINT8 max_bitpool) {
  SBC_ENC_PARAMS *p_enc = &zivo_media_cb.encoder;
  SINT32 rate = p_enc->u16BitRate;
  SINT32 bitpool = 0;
  BOOLEAN lowered = FALSE, raised = FALSE;
  for (int tries = 0;; tries++) {
    bitpool = zivo_media_bitpool_for_rate(p_enc, rate);
    SINT32 next = rate;
    if (bitpool > max_bitpool) {
      APPL_TRACE_DEBUG("zivo_media_task_enc_update computed bitpool too large (%d)", (int)bitpool);
      next = rate - 10;
      lowered = TRUE;
    } else if (bitpool < min_bitpool) {
      APPL_TRACE_DEBUG("zivo_media_task_enc_update computed bitpool too small (%d)", (int)bitpool);
      next = rate + 10;
      raised = TRUE;
    } else {
      break;
    }
    if ((lowered && raised) || next < 10 || next > 0xFFFF || tries >= 100) {
      APPL_TRACE_WARNING("zivo_media_task_enc_update could not find bitpool in range");
      break;
    }
    rate = next;
  }
  /* Frames outside the range the peers configured would be refused by them. */
  if (min_bitpool > max_bitpool || bitpool > max_bitpool)
    bitpool = max_bitpool;
  else if (bitpool < min_bitpool)
    bitpool = min_bitpool;
  GKI_disable();
  p_enc->s16BitPool = (SINT16)bitpool;
  p_enc->u16BitRate = (UINT16)rate;
  GKI_enable();
  APPL_TRACE_DEBUG("zivo_media_task_enc_update bitpool:%d rate:%d range %d..%d", (int)bitpool,
                   (int)rate, min_bitpool, max_bitpool);
}

static void zivo_media_task_enc_update(const tZIVO_MEDIA_UPDATE_AUDIO *p_msg) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  UINT8 level = p_msg->BusyLevel;
  if (level >= ZIVO_MEDIA_NUM_BUSY_LEVELS)
    level = ZIVO_MEDIA_NUM_BUSY_LEVELS - 1;
  p_cb->busy_level = level;
  p_cb->encoder.u16BitRate = zivo_media_sbc_bitrates[level];
  p_cb->cp_id = p_msg->cp_id;
  p_cb->TxAaMtuSize = zivo_media_mtu(p_msg->MinMtuSize);
  zivo_media_fit_bitpool(p_msg->MinBitPool, p_msg->MaxBitPool);
}

/* ---- feeding ----------------------------------------------------------------------------- */

static void zivo_media_set_rx_wm(UINT64 wm) {
  /* A ring holds one byte less than its size: a larger mark would never be reached. */
  if (wm > UIPC_AV_RB_SIZE - 1)
    wm = UIPC_AV_RB_SIZE - 1;
  UIPC_Ioctl(UIPC_CH_ID_AV_AUDIO, UIPC_SET_RX_WM, (void *)(uintptr_t)wm);
}

static void zivo_media_task_feeding_init(const tZIVO_MEDIA_INIT_AUDIO_FEEDING *p_msg) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  p_cb->feeding_mode = p_msg->feeding_mode;
  p_cb->media_feeding = p_msg->feeding;
  switch (p_msg->feeding.format) {
    case ZIVO_AV_CODEC_PCM: {
      const tZIVO_AV_MEDIA_FEED_CFG_PCM *p_pcm = &p_msg->feeding.cfg.pcm;
      p_cb->TxTranscoding = ZIVO_MEDIA_TRSCD_PCM_2_SBC;
      zivo_media_set_rx_wm((UINT64)p_msg->latency * p_pcm->bit_per_sample * p_pcm->num_channel *
                           p_pcm->sampling_freq / 8000);
      UINT8 family = zivo_av_pcm_sbc_freq(p_pcm->sampling_freq);
      if (family == 0) {
        APPL_TRACE_ERROR("Feeding PCM sampling_freq unsupported");
        return;
      }
      SINT16 need = family == A2D_SBC_IE_SAMP_FREQ_48 ? SBC_SF48000 : SBC_SF44100;
      if (p_cb->encoder.s16SamplingFreq != need) {
        APPL_TRACE_DEBUG(need == SBC_SF48000 ? "SBC Reconfiguration needed at 48000"
                                             : "SBC Reconfiguration needed at 44100");
        p_cb->encoder.s16SamplingFreq = need;
        zivo_media_encoder_init();
      }
      break;
    }
    case ZIVO_AV_CODEC_APTX:
    case ZIVO_AV_CODEC_SEC:
      p_cb->TxTranscoding = p_msg->feeding.format == ZIVO_AV_CODEC_APTX ? ZIVO_MEDIA_TRSCD_APTX
                                                                         : ZIVO_MEDIA_TRSCD_SEC;
      zivo_media_set_rx_wm((UINT64)p_msg->feeding.cfg.aptx.sampling_freq * p_msg->latency *
                           zivo_media_vendor_channels() / 2000);
      break;
    case ZIVO_AV_CODEC_M12:
    case ZIVO_AV_CODEC_M24:
    case 4:
      APPL_TRACE_ERROR("feeding format %d not yet implemented", p_msg->feeding.format);
      break;
    default:
      APPL_TRACE_ERROR("unknown feeding format %d", p_msg->feeding.format);
      break;
  }
}

/* ---- packet building --------------------------------------------------------------------- */

static BOOLEAN zivo_media_txq_full(void) {
  return zivo_txq_size() >= ZIVO_MEDIA_TXQ_MAX;
}

/* The up-sampler is set for the client's PCM toward the encoder's rate. */
static void zivo_media_upsample_init(void) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  const tZIVO_AV_MEDIA_FEED_CFG_PCM *p_pcm = &p_cb->media_feeding.cfg.pcm;
  bta_av_sbc_init_up_sample(p_pcm->sampling_freq,
                            zivo_media_sbc_rates[p_cb->encoder.s16SamplingFreq & 3],
                            p_pcm->bit_per_sample, p_pcm->num_channel);
}

/* TRUE when the client's PCM is what the encoder takes as it stands: 16-bit stereo at the
 * encoder's rate, in the machine's byte order, for a two-channel encoder. */
static BOOLEAN zivo_media_pcm_as_is(void) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  const tZIVO_AV_MEDIA_FEED_CFG_PCM *p_pcm = &p_cb->media_feeding.cfg.pcm;
  const SBC_ENC_PARAMS *p_enc = &p_cb->encoder;
  return p_pcm->bit_per_sample == 16 && p_pcm->num_channel == 2 &&
         p_pcm->sampling_freq == zivo_media_sbc_rates[p_enc->s16SamplingFreq & 3] &&
         p_enc->s16ChannelMode != SBC_MONO;
#else
  return FALSE;
#endif
}

/* Reads one frame's worth of the client's PCM and up-samples it behind what waits, until a
 * whole frame of up-sampled PCM (16-bit stereo) waits; rates that do not divide evenly give a
 * little less than a frame per read now and then. PCM taken as it stands reads just what
 * completes the frame, so that nothing waits once it is complete. FALSE when the ring ran
 * short first. */
static BOOLEAN zivo_media_aa_read_feeding(UINT32 frame_bytes, BOOLEAN as_is) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  const tZIVO_AV_MEDIA_FEED_CFG_PCM *p_pcm = &p_cb->media_feeding.cfg.pcm;
  const SBC_ENC_PARAMS *p_enc = &p_cb->encoder;
  UINT32 sbc_rate = zivo_media_sbc_rates[p_enc->s16SamplingFreq & 3];
  UINT32 feed_rate = p_pcm->sampling_freq;
  INT32 *p_counter = &p_cb->media_feeding_state.pcm.aa_feed_counter;
  INT32 *p_residue = &p_cb->media_feeding_state.pcm.aa_feed_residue;

  for (int reads = 0; (UINT32)*p_residue < frame_bytes; reads++) {
    if (reads == 4)
      return FALSE; /* a feeding that gives no PCM */
    UINT32 samples =
        (UINT32)(p_enc->s16NumOfSubBands * p_enc->s16NumOfBlocks) * feed_rate / sbc_rate;
    /* Rates that do not divide evenly take the missing third of a sample in turn. */
    if ((feed_rate == 8000 || feed_rate == 32000) && *p_counter == 2)
      samples++;
    else if (feed_rate == 16000 && *p_counter != 0)
      samples++;
    *p_counter = (*p_counter + 1) % 3;

    UINT32 bytes = as_is ? frame_bytes - (UINT32)*p_residue
                         : samples * (p_pcm->bit_per_sample / 8) * p_pcm->num_channel;
    if (bytes > ZIVO_MEDIA_UPSAMPLE_BUF_SIZE)
      bytes = ZIVO_MEDIA_UPSAMPLE_BUF_SIZE;
    UINT32 carry = zivo_media_src_carry < bytes ? zivo_media_src_carry : bytes;
    UINT32 ask = bytes - carry;
    UINT32 got = ask == 0 ? 0 : UIPC_Read(UIPC_CH_ID_AV_AUDIO, NULL, zivo_media_read_buf + carry, ask);
    if (got > ask)
      got = 0;
    /* Bytes of a sample the ring gave only in part: they belong after the silence. */
    UINT8 part[4];
    UINT32 part_len = 0;
    if (got < ask) {
      APPL_TRACE_DEBUG("zivo_media_aa_read_feeding UIPC empty UIPC_Read returns:%d asked:%d",
                       (int)got, (int)ask);
      if (p_cb->feeding_mode != ZIVO_MEDIA_FEEDING_TIMER) {
        ask = got;
      } else {
        /* The timer keeps the pace: what the client did not give is silence, in whole
         * samples, so that the client's samples stay aligned. */
        UINT32 sample_bytes = (UINT32)(p_pcm->bit_per_sample / 8) * p_pcm->num_channel;
        if (sample_bytes != 0 && sample_bytes <= sizeof(part))
          part_len = (carry + got) % sample_bytes;
        memcpy(part, zivo_media_read_buf + carry + got - part_len, part_len);
        memset(zivo_media_read_buf + carry + got - part_len,
               p_pcm->bit_per_sample == 8 ? 0x80 : 0, ask - got + part_len);
      }
    }
    UINT32 have = carry + ask;
    UINT32 room = sizeof(zivo_media_up_buf) - (UINT32)*p_residue;
    UINT32 consumed = 0;
    int produced = bta_av_sbc_up_sample(zivo_media_read_buf, zivo_media_up_buf + *p_residue, have,
                                        room, &consumed);
    if (produced > 0)
      *p_residue += produced;
    if (consumed > have)
      consumed = have;
    zivo_media_src_carry = have - consumed;
    memmove(zivo_media_read_buf, zivo_media_read_buf + consumed, zivo_media_src_carry);
    memcpy(zivo_media_read_buf + zivo_media_src_carry, part, part_len);
    zivo_media_src_carry += part_len;
    if (ask < bytes - carry)
      break; /* the client paces and gave less */
  }
  return (UINT32)*p_residue >= frame_bytes;
}

/* Moves one frame of up-sampled PCM to the encoder's input; the rest moves to the front. */
static void zivo_media_aa_take_frame(UINT32 frame_bytes) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  SBC_ENC_PARAMS *p_enc = &p_cb->encoder;
  INT32 *p_residue = &p_cb->media_feeding_state.pcm.aa_feed_residue;
  UINT32 pairs = frame_bytes / 4;
  const UINT8 *p = zivo_media_up_buf;
  for (UINT32 i = 0; i < pairs; i++, p += 4) {
    SINT16 left = (SINT16)(UINT16)(p[0] | (p[1] << 8));
    SINT16 right = (SINT16)(UINT16)(p[2] | (p[3] << 8));
    if (p_enc->s16ChannelMode == SBC_MONO) {
      /* The up-sampler gives stereo: a mono encoder takes both channels mixed. */
      p_enc->as16PcmBuffer[i] = (SINT16)(((SINT32)left + right) / 2);
    } else {
      p_enc->as16PcmBuffer[2 * i] = left;
      p_enc->as16PcmBuffer[2 * i + 1] = right;
    }
  }
  memmove(zivo_media_up_buf, zivo_media_up_buf + frame_bytes, (size_t)*p_residue - frame_bytes);
  *p_residue -= (INT32)frame_bytes;
}

/* Puts the next frame of PCM into the encoder's input. PCM taken as it stands is read from
 * the ring straight into that input while nothing waits from an earlier read; a short read
 * leaves its bytes to the converting path, which goes on from them. FALSE when the ring ran
 * short. */
static BOOLEAN zivo_media_aa_next_frame(UINT32 frame_bytes) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  const BOOLEAN as_is = zivo_media_pcm_as_is();
  if (as_is && p_cb->media_feeding_state.pcm.aa_feed_residue == 0 && zivo_media_src_carry == 0) {
    UINT8 *p_in = (UINT8 *)p_cb->encoder.as16PcmBuffer;
    UINT32 got = UIPC_Read(UIPC_CH_ID_AV_AUDIO, NULL, p_in, frame_bytes);
    if (got == frame_bytes)
      return TRUE;
    if (got > frame_bytes)
      got = 0;
    memcpy(zivo_media_read_buf, p_in, got);
    zivo_media_src_carry = got;
  }
  if (!zivo_media_aa_read_feeding(frame_bytes, as_is))
    return FALSE;
  zivo_media_aa_take_frame(frame_bytes);
  return TRUE;
}

/* A finished media buffer goes to the transmit queue; while the sink relays, the source is
 * told at once. Our own buffers carry no payload header yet, so they are not repacked. */
static void zivo_media_aa_send_buf(BT_HDR *p_buf) {
  GKI_enqueue(&zivo_media_cb.TxAaQ, p_buf);
  if (zivo_sv_avk_is_relay_audio_enabled())
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
}

static void zivo_media_aa_prep_sbc_2_send(UINT8 nb_frame) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  SBC_ENC_PARAMS *p_enc = &p_cb->encoder;
  const UINT32 sb_x_bl = (UINT32)(p_enc->s16NumOfSubBands * p_enc->s16NumOfBlocks);
  /* One frame of up-sampled PCM: sub-bands x blocks samples, 16-bit stereo. */
  const UINT32 frame_bytes = sb_x_bl * 4;
  while (nb_frame > 0 && !zivo_media_txq_full()) {
    BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
    if (p_buf == NULL) {
      APPL_TRACE_ERROR("ERROR zivo_media_aa_get_sbc_buf no buffer TxCnt %d", zivo_txq_size());
      return;
    }
    p_buf->offset = ZIVO_MEDIA_SBC_OFFSET;
    p_buf->len = 0;
    p_buf->layer_specific = 0;
    UINT16 frame_len = 0;
    do {
      if (!zivo_media_aa_next_frame(frame_bytes)) {
        nb_frame = 0;
        break;
      }
      p_enc->pu8Packet = (UINT8 *)(p_buf + 1) + p_buf->offset + p_buf->len;
      SBC_Encoder(p_enc);
      frame_len = p_enc->u16PacketLength;
      if (frame_len == 0) {
        APPL_TRACE_ERROR("zivo_media_aa_prep_sbc_2_send encoder refused its settings");
        nb_frame = 0;
        break;
      }
      p_buf->len = (UINT16)(p_buf->len + frame_len);
      p_buf->layer_specific++;
      nb_frame--;
    } while (nb_frame > 0 && p_buf->layer_specific < ZIVO_MEDIA_MAX_FRAMES_PER_PKT &&
             p_buf->len + frame_len < p_cb->TxAaMtuSize);

    if (p_buf->layer_specific == 0) {
      /* A packet without frames is not worth sending. */
      GKI_freebuf(p_buf);
      return;
    }
    p_cb->timestamp += sb_x_bl * p_buf->layer_specific;
    memcpy(p_buf + 1, &p_cb->timestamp, sizeof(p_cb->timestamp));
    zivo_media_aa_send_buf(p_buf);
  }
}

/* The frame size of the vendor codec fed, 0 when the feeding rate has none. */
static UINT16 zivo_media_vendor_frame_size(void) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  if (p_cb->TxTranscoding == ZIVO_MEDIA_TRSCD_APTX)
    return p_cb->cp_id == ZIVO_AV_CP_ID_SCMS ? ZIVO_MEDIA_APTX_CP_FRAME : ZIVO_MEDIA_APTX_FRAME;
  switch (p_cb->media_feeding.cfg.sec.sampling_freq) {
    case 44100:
      return ZIVO_MEDIA_SEC_FRAME_44;
    case 48000:
      return ZIVO_MEDIA_SEC_FRAME_48;
    case 32000:
      return ZIVO_MEDIA_SEC_FRAME_32;
    default:
      return 0;
  }
}

/* aptX and SEC frames are read as they are, one per buffer. */
static void zivo_media_aa_prep_vendor_2_send(UINT8 nb_frame) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  BOOLEAN aptx = (p_cb->TxTranscoding == ZIVO_MEDIA_TRSCD_APTX);
  UINT16 frame_size = zivo_media_vendor_frame_size();
  if (frame_size == 0)
    return;
  for (; nb_frame > 0 && !zivo_media_txq_full(); nb_frame--) {
    BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
    if (p_buf == NULL) {
      if (aptx)
        APPL_TRACE_ERROR("ERROR zivo_media_aa_prep_aptx_2_send no buffer TxCnt %d ",
                         zivo_txq_size());
      else
        APPL_TRACE_ERROR("ERROR zivo_media_aa_prep_sec_2_send no buffer TxCnt %d ",
                         zivo_txq_size());
      return;
    }
    p_buf->offset = ZIVO_MEDIA_VENDOR_OFFSET;
    UINT8 *p_data = (UINT8 *)(p_buf + 1);
    UINT32 got = UIPC_Read(UIPC_CH_ID_AV_AUDIO, NULL, p_data + p_buf->offset, frame_size);
    if (got == 0 || got > frame_size) {
      GKI_freebuf(p_buf);
      return;
    }
    p_buf->len = (UINT16)got;
    p_buf->layer_specific = p_cb->TxTranscoding;
    /* The running time stamp in bytes, where the source's data path reads it. */
    p_cb->timestamp += got;
    memcpy(p_data, &p_cb->timestamp, sizeof(p_cb->timestamp));
    zivo_media_aa_send_buf(p_buf);
  }
}

void zivo_media_aa_prep_2_send(UINT8 nb_frame) {
  if (nb_frame == 0 || zivo_media_txq_full())
    return;
  switch (zivo_media_cb.TxTranscoding) {
    case ZIVO_MEDIA_TRSCD_PCM_2_SBC:
      zivo_media_aa_prep_sbc_2_send(nb_frame);
      break;
    case ZIVO_MEDIA_TRSCD_APTX:
    case ZIVO_MEDIA_TRSCD_SEC:
      zivo_media_aa_prep_vendor_2_send(nb_frame);
      break;
    default:
      break;
  }
}

/* The frames one tick brings. */
static UINT8 zivo_get_num_aa_frame(void) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  switch (p_cb->TxTranscoding) {
    case ZIVO_MEDIA_TRSCD_PCM_2_SBC:
      switch (p_cb->encoder.s16SamplingFreq) {
        case SBC_SF16000:
          return 5;
        case SBC_SF32000:
          return 10;
        case SBC_SF48000:
          return 15;
        case SBC_SF44100:
        default: {
          /* 441 frames every 32 ticks: 7 ticks of 13 frames, 25 of 14. */
          UINT32 prev = p_cb->media_feeding_state.pcm.aa_frame_counter++;
          return (prev % 32) < 7 ? 13 : 14;
        }
      }
    case ZIVO_MEDIA_TRSCD_APTX:
    case ZIVO_MEDIA_TRSCD_SEC: {
      UINT16 frame_size = zivo_media_vendor_frame_size();
      if (frame_size == 0) {
        APPL_TRACE_ERROR("ERROR zivo_get_num_aa_frame unsupported sampling freq 0x%x",
                         p_cb->media_feeding.cfg.sec.sampling_freq);
        return 0;
      }
      UINT32 *p_counter = &p_cb->media_feeding_state.vendor.counter;
      *p_counter += p_cb->media_feeding_state.vendor.bytes_per_tick;
      UINT32 n = *p_counter / frame_size;
      if (n > 255)
        n = 255;
      *p_counter -= n * frame_size;
      return (UINT8)n;
    }
    default:
      APPL_TRACE_ERROR("ERROR zivo_get_num_aa_frame Unsupported transcoding format 0x%x",
                       p_cb->TxTranscoding);
      return 0;
  }
}

void zivo_media_task_handle_timer(void) {
  if (!zivo_media_cb.is_tx_started)
    return;
  zivo_media_aa_prep_2_send(zivo_get_num_aa_frame());
  bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
}

/* ---- commands ---------------------------------------------------------------------------- */

static void zivo_media_task_aa_start_tx(void) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  if (p_cb->is_tx_started)
    return;
  p_cb->is_tx_started = TRUE;
  zivo_media_pacing_reset();
  zivo_media_upsample_init();
  if (p_cb->feeding_mode == ZIVO_MEDIA_FEEDING_CLIENT) {
    UIPC_Ioctl(UIPC_CH_ID_AV_AUDIO, UIPC_REG_CBACK, (void *)zivo_media_task_uipc_cback);
  } else {
    UIPC_Ioctl(UIPC_CH_ID_AV_AUDIO, UIPC_REG_CBACK, NULL);
    GKI_start_timer(TIMER_0, ZIVO_MEDIA_TICK_PERIOD, TRUE);
  }
}

static void zivo_media_task_aa_stop_tx(void) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  GKI_stop_timer(TIMER_0);
  if (p_cb->is_tx_started && p_cb->feeding_mode == ZIVO_MEDIA_FEEDING_CLIENT)
    UIPC_Ioctl(UIPC_CH_ID_AV_AUDIO, UIPC_REG_CBACK, NULL);
  p_cb->is_tx_started = FALSE;
  zivo_media_pacing_reset();
}

void zivo_media_task_handle_cmd(BT_HDR *p_msg) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  switch (p_msg->event) {
    case ZIVO_MEDIA_START_AA_TX:
      zivo_media_task_aa_start_tx();
      break;
    case ZIVO_MEDIA_STOP_AA_TX:
      zivo_media_task_aa_stop_tx();
      break;
    case ZIVO_MEDIA_AA_RX_RDY:
      zivo_media_rx_ready();
      break;
    case ZIVO_MEDIA_UIPC_RX_RDY:
      if (p_cb->is_tx_started) {
        zivo_media_aa_prep_2_send(ZIVO_MEDIA_CLIENT_BUDGET);
        bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
      }
      break;
    case ZIVO_MEDIA_SBC_ENC_INIT:
      zivo_media_task_enc_init((tZIVO_MEDIA_INIT_AUDIO *)p_msg);
      break;
    case ZIVO_MEDIA_SBC_ENC_UPDATE:
      zivo_media_task_enc_update((tZIVO_MEDIA_UPDATE_AUDIO *)p_msg);
      break;
    case ZIVO_MEDIA_SBC_DEC_INIT:
      zivo_media_rx_dec_init();
      break;
    case ZIVO_MEDIA_FLUSH_AA_TX:
      zivo_media_flush_q(&p_cb->TxAaQ);
      zivo_media_relay_reset();
      UIPC_Ioctl(UIPC_CH_ID_AV_AUDIO, UIPC_REQ_RX_FLUSH, NULL);
      break;
    case ZIVO_MEDIA_FLUSH_AA_RX:
      zivo_media_rx_flush(((tZIVO_MEDIA_RX_FLUSH *)p_msg)->mark);
      /* The writer asks for processing only when the queue was empty: what the flush kept
       * is processed now. */
      zivo_media_rx_ready();
      break;
    case ZIVO_MEDIA_AUDIO_FEEDING_INIT:
      zivo_media_task_feeding_init((tZIVO_MEDIA_INIT_AUDIO_FEEDING *)p_msg);
      break;
    case ZIVO_MEDIA_AUDIO_RECEIVING_INIT: {
      const tZIVO_MEDIA_INIT_AUDIO_RECEIVING *p_rcv = (tZIVO_MEDIA_INIT_AUDIO_RECEIVING *)p_msg;
      p_cb->RxTranscoding = p_rcv->RxTranscoding;
      p_cb->media_receiving = p_rcv->media_receiving;
      break;
    }
    default:
      APPL_TRACE_ERROR("ERROR in zivo_media_task_handle_cmd unknown event %d", p_msg->event);
      break;
  }
}

void zivo_media_task_handle_media(BT_HDR *p_msg) {
  APPL_TRACE_ERROR("ERROR in zivo_media_task_handle_media unknown event %d", p_msg->event);
  GKI_freebuf(p_msg);
}

void zivo_media_task_init(void) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  GKI_disable();
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&p_cb->TxAaQ)) != NULL)
    GKI_freebuf(p_buf);
  while ((p_buf = (BT_HDR *)GKI_dequeue(&p_cb->RxAaQ)) != NULL)
    GKI_freebuf(p_buf);
  /* Every field is plain data but the drop flag. */
  memset((void *)p_cb, 0, sizeof(*p_cb));
  p_cb->bDropBuffer = FALSE;
  GKI_init_q(&p_cb->TxAaQ);
  GKI_init_q(&p_cb->RxAaQ);
  GKI_enable();
  zivo_media_relay_reset();
  p_cb->TxTranscoding = ZIVO_MEDIA_TRSCD_PCM_2_SBC;
  p_cb->TxAaMtuSize = ZIVO_MEDIA_MAX_MTU;
  SBC_ENC_PARAMS *p_enc = &p_cb->encoder;
  p_enc->s16SamplingFreq = SBC_SF48000;
  p_enc->s16ChannelMode = SBC_JOINT_STEREO;
  p_enc->s16NumOfSubBands = 8;
  p_enc->s16NumOfBlocks = 16;
  p_enc->s16AllocationMethod = SBC_LOUDNESS;
  p_enc->u16BitRate = zivo_media_sbc_bitrates[0];
  zivo_media_encoder_init();
  zivo_media_rx_dec_init();
  UIPC_Open(UIPC_CH_ID_AVK_AUDIO, NULL);
}

void zivo_media_task(UINT32 param) {
  zivo_media_task_init();
  for (;;) {
    UINT16 event = GKI_wait(0xFFFF, 0);
    if (event & TASK_MBOX_0_EVT_MASK) {
      /* One command per wake-up: the event comes back while the mailbox holds more. */
      BT_HDR *p_msg = (BT_HDR *)GKI_read_mbox(TASK_MBOX_0);
      if (p_msg != NULL) {
        zivo_media_task_handle_cmd(p_msg);
        GKI_freebuf(p_msg);
      }
    }
    if (event & TASK_MBOX_1_EVT_MASK) {
      BT_HDR *p_msg;
      while ((p_msg = (BT_HDR *)GKI_read_mbox(TASK_MBOX_1)) != NULL)
        zivo_media_task_handle_media(p_msg);
    }
    if (event & TIMER_0_EVT_MASK)
      zivo_media_task_handle_timer();
    if (event & TASK_MBOX_3_EVT_MASK)
      return;
  }
}

BOOLEAN zivo_media_av_writebuf(UINT8 *p_media, UINT32 media_len, UINT32 timestamp,
                               UINT16 seq_num) {
  return TRUE;
}

void dump_codec_info(UINT8 *p_codec) {
  tA2D_SBC_CIE sbc;
  tA2D_STATUS status = A2D_ParsSbcInfo(&sbc, p_codec, FALSE);
  if (status != A2D_SUCCESS) {
    APPL_TRACE_ERROR("ERROR dump_codec_info A2D_ParsSbcInfo fail:%d", status);
    return;
  }
  APPL_TRACE_DEBUG("\tsamp_freq:0x%x ch_mode:0x%x block_len:0x%x num_subbands:0x%x", sbc.samp_freq,
                   sbc.ch_mode, sbc.block_len, sbc.num_subbands);
  APPL_TRACE_DEBUG("\talloc_mthd:0x%x bit pool %d..%d", sbc.alloc_mthd, sbc.min_bitpool,
                   sbc.max_bitpool);
}
