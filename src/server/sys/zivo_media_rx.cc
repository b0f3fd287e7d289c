/* The media task's sink side: received packets queued from the stack task, decoded (or passed
 * on) into the FIFO "./bt-avk-fifo" by the task; and the repacking of received SBC packets
 * sent again toward a sink while the audio sink relays. */
#include <string.h>

#include "bta/av/bta_av_co.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/sys/zivo_boot.h"
#include "server/sys/zivo_media_int.h"
#include "udrv/uipc.h"

/* The SBC payload header: fragmented flag and frame count. */
#define ZIVO_MEDIA_SBC_HDR_FRAG 0x80
#define ZIVO_MEDIA_SBC_HDR_FRAMES 0x0F

/* A decoded block handed to the FIFO by address: the header, then the address. */
typedef struct {
  BT_HDR hdr;
  UINT8 *p_pcm;
} tZIVO_MEDIA_PCM_REF;

/* PCM came out of the decoder since the flag was cleared. */
static BOOLEAN zivo_media_rx_pcm_out;

/* ---- stack task: the receive queue ------------------------------------------------------- */

void zivo_media_aa_writebuf(BT_HDR *p_buf, UINT32 timestamp, UINT16 seq_num) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  if (p_buf == NULL) {
    APPL_TRACE_ERROR("ERROR zivo_media_aa_writebuf no buffer");
    return;
  }
  p_buf->layer_specific = (UINT16)timestamp;
  GKI_disable();
  UINT8 rx = p_cb->RxTranscoding;
  GKI_enable();
  if (rx == ZIVO_MEDIA_TRSCD_SBC_2_PCM) {
    if (p_buf->len == 0) {
      APPL_TRACE_ERROR("ERROR zivo_media_aa_writebuf empty buffer -> dropped");
      GKI_freebuf(p_buf);
      return;
    }
    /* The decoder takes frames only: the payload header goes. */
    p_buf->offset++;
    p_buf->len--;
  }
  if (p_cb->bDropBuffer) {
    APPL_TRACE_ERROR("ERROR zivo_media_aa_writebuf bDropBuffer is TRUE buffer -> dropped");
    GKI_freebuf(p_buf);
    return;
  }
  GKI_disable();
  p_buf->event = p_cb->RxSeq++;
  GKI_enqueue(&p_cb->RxAaQ, p_buf);
  UINT16 count = p_cb->RxAaQ.count;
  GKI_enable();
  if (count == 1)
    zivo_media_task_aa_rx_ready_req();
  if (count >= ZIVO_MEDIA_RXQ_FLUSH) {
    /* The decoder has fallen behind: what waits is dropped. */
    APPL_TRACE_WARNING("WARNING in zivo_media_aa_writebuf too many buffer in rxQ %d", count);
    zivo_media_task_aa_rx_flush_req();
  }
}

/* ---- other tasks: what the sink module asks ---------------------------------------------- */

void zivo_media_task_aa_rx_drop_buffer(BOOLEAN drop) {
  zivo_media_cb.bDropBuffer = drop;
}

void zivo_media_task_sbc_dec_init(void) {
  zivo_media_task_sbc_dec_init_req(NULL);
}

void zivo_media_task_audio_receiving_init(tZIVO_MEDIA_INIT_AUDIO_RECEIVING *p_msg) {
  zivo_media_task_audio_receiving_init_req(p_msg);
}

void zivo_media_task_aa_rx_flush(void) {
  zivo_media_task_aa_rx_flush_req();
}

/* ---- media task: decoding ---------------------------------------------------------------- */

/* The decoder pulls up to max bytes from the head of the receive queue. */
static UINT16 zivo_media_task_sbc_dec_fill(UINT8 *p_dst, UINT16 max) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  UINT16 copied = 0;
  while (copied < max) {
    GKI_disable();
    BT_HDR *p_buf = (BT_HDR *)GKI_getfirst(&p_cb->RxAaQ);
    GKI_enable();
    if (p_buf == NULL)
      break;
    UINT16 n = (UINT16)(max - copied);
    if (n > p_buf->len)
      n = p_buf->len;
    memcpy(p_dst + copied, (UINT8 *)(p_buf + 1) + p_buf->offset, n);
    copied = (UINT16)(copied + n);
    p_buf->offset = (UINT16)(p_buf->offset + n);
    p_buf->len = (UINT16)(p_buf->len - n);
    p_cb->p_rx_started = p_buf;
    if (p_buf->len == 0) {
      p_cb->p_rx_started = NULL;
      GKI_freebuf(GKI_dequeue(&p_cb->RxAaQ));
    }
  }
  return copied;
}

/* Decoded PCM goes to the FIFO by address. A partial write that ends inside a sample keeps
 * the sample's next byte back (counted as written) so that the FIFO stays sample aligned. */
static UINT16 zivo_media_task_sbc_dec_dump(SINT16 *p_pcm, UINT16 count) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  zivo_media_rx_pcm_out = TRUE;
  tZIVO_MEDIA_PCM_REF *p_ref = (tZIVO_MEDIA_PCM_REF *)GKI_getbuf(sizeof(tZIVO_MEDIA_PCM_REF));
  if (p_ref == NULL) {
    APPL_TRACE_ERROR("zivo_media_task_sbc_dec_dump can not allocate buffer");
    return 0;
  }
  if (p_cb->saved_byte_flag) {
    if (!UIPC_Send(UIPC_CH_ID_AVK_AUDIO, 0, &p_cb->saved_byte, 1)) {
      APPL_TRACE_ERROR("zivo_media_task_sbc_dec_dump could not send saved byte - retry");
      GKI_freebuf(p_ref);
      return 0;
    }
    p_cb->saved_byte_flag = FALSE;
  }
  UINT16 bytes = (UINT16)(count * 2);
  p_ref->hdr.event = 0;
  p_ref->hdr.offset = 0;
  p_ref->hdr.len = bytes;
  p_ref->hdr.layer_specific = 0;
  p_ref->p_pcm = (UINT8 *)p_pcm;
  if (UIPC_SendBuf(UIPC_CH_ID_AVK_AUDIO, &p_ref->hdr))
    return bytes;
  UINT16 written = bytes;
  if (p_ref->hdr.layer_specific == 1) {
    written = p_ref->hdr.offset;
    if ((written & 1) && written < bytes) {
      p_cb->saved_byte = ((UINT8 *)p_pcm)[written];
      p_cb->saved_byte_flag = TRUE;
      written++;
    }
  }
  /* On a write error the block is dropped: it counts as written. */
  GKI_freebuf(p_ref);
  return written;
}

void zivo_media_rx_dec_init(void) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  SBC_DEC_PARAMS *p_dec = &p_cb->decoder;
  memset(p_dec, 0, sizeof(*p_dec));
  p_dec->s32ScartchMem = p_cb->scratch_mem;
  p_dec->s32StaticMem = p_cb->static_mem;
  p_dec->FillBufferFP = zivo_media_task_sbc_dec_fill;
  p_dec->EmptyBufferFP = zivo_media_task_sbc_dec_dump;
  p_cb->RxDecoderInitDone = FALSE;
}

void zivo_media_rx_flush(UINT16 mark) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  for (;;) {
    GKI_disable();
    BT_HDR *p_buf = (BT_HDR *)GKI_getfirst(&p_cb->RxAaQ);
    /* A buffer the decoder has begun goes too: the decoder starts again below. */
    if (p_buf != NULL && ((SINT16)(UINT16)(mark - p_buf->event) > 0 || p_buf == p_cb->p_rx_started))
      p_buf = (BT_HDR *)GKI_dequeue(&p_cb->RxAaQ);
    else
      p_buf = NULL;
    GKI_enable();
    if (p_buf == NULL)
      break;
    if (p_buf == p_cb->p_rx_started)
      p_cb->p_rx_started = NULL;
    GKI_freebuf(p_buf);
  }
  p_cb->RxDecoderInitDone = FALSE;
}

static void zivo_media_rx_drop_head(void) {
  void *p_buf = GKI_dequeue(&zivo_media_cb.RxAaQ);
  if (p_buf == zivo_media_cb.p_rx_started)
    zivo_media_cb.p_rx_started = NULL;
  if (p_buf != NULL)
    GKI_freebuf(p_buf);
}

static BOOLEAN zivo_media_rxq_empty(void) {
  GKI_disable();
  BOOLEAN empty = GKI_queue_is_empty(&zivo_media_cb.RxAaQ);
  GKI_enable();
  return empty;
}

/* One step of SBC decoding; FALSE when processing must end. */
static BOOLEAN zivo_media_rx_decode_step(void) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  if (!p_cb->RxDecoderInitDone) {
    SINT16 status = SBC_Decoder_Init(&p_cb->decoder);
    if (status != SBC_SUCCESS) {
      APPL_TRACE_ERROR("ERROR zivo_media_task_aa_process_rx_frame could not init sbc dec %d",
                       status);
      zivo_media_rx_drop_head();
      return FALSE;
    }
    p_cb->RxDecoderInitDone = TRUE;
  }
  GKI_disable();
  BT_HDR *p_head = (BT_HDR *)GKI_getfirst(&p_cb->RxAaQ);
  UINT16 head_len = p_head != NULL ? p_head->len : 0;
  UINT16 count = p_cb->RxAaQ.count;
  GKI_enable();
  zivo_media_rx_pcm_out = FALSE;
  SINT16 status = SBC_Decoder(&p_cb->decoder);
  /* A frame that claims more than the decoder can hold never completes: start again. */
  if (status == SBC_SUCCESS && !zivo_media_rx_pcm_out && p_head != NULL &&
      p_cb->RxAaQ.count == count && GKI_getfirst(&p_cb->RxAaQ) == p_head && p_head->len == head_len)
    status = SBC_EMPTY_FAILURE;
  if (status != SBC_SUCCESS) {
    APPL_TRACE_ERROR("ERROR sbc decoder failure try init again %d", status);
    p_cb->RxDecoderInitDone = FALSE;
    zivo_media_rx_drop_head();
  }
  return TRUE;
}

void zivo_media_rx_ready(void) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  while (!zivo_media_rxq_empty()) {
    if (p_cb->bDropBuffer) {
      APPL_TRACE_ERROR(
          "ERROR zivo_media_aa_writebuf zivo_media_cb.bDropBuffer enabled; buffer -> dropped");
      zivo_media_rx_drop_head();
      continue;
    }
    switch (p_cb->RxTranscoding) {
      case ZIVO_MEDIA_TRSCD_SBC_2_PCM:
        if (!zivo_media_rx_decode_step())
          return;
        break;
      case ZIVO_MEDIA_TRSCD_SBC:
      case ZIVO_MEDIA_TRSCD_M12:
      case ZIVO_MEDIA_TRSCD_M24:
      case ZIVO_MEDIA_TRSCD_SEC: {
        BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_cb->RxAaQ);
        if (p_buf == NULL)
          return;
        if (p_buf == p_cb->p_rx_started)
          p_cb->p_rx_started = NULL;
        if (p_buf->len != 0)
          UIPC_Send(UIPC_CH_ID_AVK_AUDIO, 0, (UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len);
        GKI_freebuf(p_buf);
        break;
      }
      default:
        APPL_TRACE_ERROR("ERROR zivo_media_task_aa_process_rx_frame unknown transcoding %d",
                         p_cb->RxTranscoding);
        return;
    }
  }
  /* The last packets' frames may still wait inside the decoder. */
  if (p_cb->RxTranscoding == ZIVO_MEDIA_TRSCD_SBC_2_PCM && p_cb->RxDecoderInitDone) {
    for (int i = 0; i < SBC_DEC_PACKET_BUFFER_SIZE; i++) {
      zivo_media_rx_pcm_out = FALSE;
      if (SBC_Decoder(&p_cb->decoder) != SBC_SUCCESS || !zivo_media_rx_pcm_out)
        break;
    }
  }
}

/* ---- relay: received SBC packets repacked to the sink's MTU ------------------------------ */

/* The partly filled buffer that waits for more frames, and the MTU it was cut to. */
static struct {
  BT_HDR *p_buf;
  UINT16 mtu;
  UINT16 ts; /* the 16-bit time stamp of the relayed stream */
} zivo_media_relay;

/* The partly filled buffer, taken (under the lock: the stack task repacks, the media task
 * flushes). */
static BT_HDR *zivo_media_relay_take(void) {
  GKI_disable();
  BT_HDR *p_buf = zivo_media_relay.p_buf;
  zivo_media_relay.p_buf = NULL;
  GKI_enable();
  return p_buf;
}

void zivo_media_relay_reset(void) {
  BT_HDR *p_buf = zivo_media_relay_take();
  if (p_buf != NULL)
    GKI_freebuf(p_buf);
}

/* Onto the transmit queue, which relaying holds to 16 buffers like the task's own packet
 * building: while the sink's channel takes nothing, the oldest waiting buffer goes, so that
 * the delay stays bounded and the latest audio is what is sent. */
static void zivo_media_relay_enqueue(BT_HDR *p_buf) {
  BUFFER_Q *p_q = &zivo_media_cb.TxAaQ;
  GKI_disable();
  while (p_q->count >= ZIVO_MEDIA_TXQ_MAX) {
    void *p_old = GKI_dequeue(p_q);
    if (p_old == NULL)
      break;
    GKI_freebuf(p_old);
  }
  GKI_enqueue(p_q, p_buf);
  GKI_enable();
}

/* Closes a relay buffer: time stamp on, onto the transmit queue. */
static void zivo_media_relay_close(BT_HDR *p_buf) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  UINT8 frames = *((UINT8 *)(p_buf + 1) + p_buf->offset) & ZIVO_MEDIA_SBC_HDR_FRAMES;
  zivo_media_relay.ts = (UINT16)(zivo_media_relay.ts + p_cb->encoder.s16NumOfSubBands *
                                                           p_cb->encoder.s16NumOfBlocks * frames);
  p_buf->layer_specific = zivo_media_relay.ts;
  memcpy(p_buf + 1, &zivo_media_relay.ts, sizeof(zivo_media_relay.ts));
  zivo_media_relay_enqueue(p_buf);
}

/* A packet that goes as it is: a partly filled buffer that waits holds older frames, so it
 * is closed and sent first. */
static void zivo_media_relay_send_as_is(BT_HDR *p_pkt) {
  BT_HDR *p_waiting = zivo_media_relay_take();
  if (p_waiting != NULL)
    zivo_media_relay_close(p_waiting);
  zivo_media_relay_enqueue(p_pkt);
}

/* A relay buffer whose payload starts at `offset` holds a packet of the MTU. */
static BOOLEAN zivo_media_relay_fits(UINT16 offset, UINT16 mtu) {
  return (UINT32)offset + mtu <= GKI_get_pool_bufsize(GKI_POOL_ID_3) - sizeof(BT_HDR);
}

/* A waiting buffer cut to another MTU than the sink's now is taken off: it may not hold the
 * frames the new MTU allows at its offset. What it holds goes out first when it is within the
 * new MTU; otherwise its frames are dropped, as the sink would refuse the packet. */
static void zivo_media_relay_mtu_check(UINT16 mtu) {
  GKI_disable();
  BT_HDR *p_buf = zivo_media_relay.p_buf;
  if (p_buf != NULL && zivo_media_relay.mtu == mtu && zivo_media_relay_fits(p_buf->offset, mtu))
    p_buf = NULL;
  else
    zivo_media_relay.p_buf = NULL;
  GKI_enable();
  if (p_buf == NULL)
    return;
  if (p_buf->len <= mtu) {
    zivo_media_relay_close(p_buf);
  } else {
    APPL_TRACE_WARNING("zivo_media_relay: waiting frames dropped, MTU now %d", mtu);
    GKI_freebuf(p_buf);
  }
}

/* Repacks a received SBC packet (payload header, then frames) into buffers of at most the
 * sink's MTU. FALSE when the packet is better sent as it is: empty, already of that size,
 * short with nothing to join, fragmented, or of frames that no buffer holds. Each buffer that
 * closes goes onto the transmit queue, the oldest waiting buffer dropped when 16 wait. */
static BOOLEAN zivo_media_aa_relay_enqueue_sbc_buf(BT_HDR *p_pkt) {
  tZIVO_MEDIA_CB *p_cb = &zivo_media_cb;
  const UINT16 mtu = p_cb->TxAaMtuSize;
  zivo_media_relay_mtu_check(mtu);
  GKI_disable();
  BOOLEAN waiting = zivo_media_relay.p_buf != NULL;
  GKI_enable();
  if (p_pkt->len == 0 || p_pkt->len == mtu || (p_pkt->len < mtu && !waiting))
    return FALSE;
  const UINT8 *p_src = (UINT8 *)(p_pkt + 1) + p_pkt->offset;
  UINT8 hdr = p_src[0];
  UINT8 frames = hdr & ZIVO_MEDIA_SBC_HDR_FRAMES;
  if (frames == 0 || (hdr & ZIVO_MEDIA_SBC_HDR_FRAG))
    return FALSE;
  UINT16 frame_size = (UINT16)((p_pkt->len - 1) / frames);
  /* The time stamp goes in front of the payload; a frame must fit a buffer of the MTU. A
   * waiting buffer was checked at its own offset against the same MTU. */
  if (frame_size == 0 || p_pkt->offset < sizeof(UINT32) || 1 + frame_size >= mtu ||
      !zivo_media_relay_fits(p_pkt->offset, mtu))
    return FALSE;
  p_src++;

  while (frames > 0) {
    BT_HDR *p_buf = zivo_media_relay_take();
    BOOLEAN fresh = FALSE;
    if (p_buf == NULL) {
      p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
      if (p_buf == NULL) {
        APPL_TRACE_ERROR("ERROR zivo_media_aa_enqueue_sbc_buf no buffer TxCnt %d", zivo_txq_size());
        break;
      }
      p_buf->offset = p_pkt->offset;
      p_buf->len = 1;
      p_buf->layer_specific = 0;
      *((UINT8 *)(p_buf + 1) + p_buf->offset) = 0;
      fresh = TRUE;
    }
    UINT8 *p_count = (UINT8 *)(p_buf + 1) + p_buf->offset;
    while (frames > 0 && p_buf->len + frame_size <= mtu &&
           (*p_count & ZIVO_MEDIA_SBC_HDR_FRAMES) < ZIVO_MEDIA_SBC_HDR_FRAMES) {
      memcpy(p_count + p_buf->len, p_src, frame_size);
      p_src += frame_size;
      p_buf->len = (UINT16)(p_buf->len + frame_size);
      (*p_count)++;
      frames--;
    }
    BOOLEAN room = p_buf->len + frame_size <= mtu &&
                   (*p_count & ZIVO_MEDIA_SBC_HDR_FRAMES) < ZIVO_MEDIA_SBC_HDR_FRAMES;
    if (frames == 0 && fresh && room) {
      GKI_disable();
      zivo_media_relay.p_buf = p_buf; /* waits for the next packet's frames */
      zivo_media_relay.mtu = mtu;
      GKI_enable();
    } else
      zivo_media_relay_close(p_buf);
  }
  bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
  GKI_freebuf(p_pkt);
  return TRUE;
}

void zivo_media_aa_enqueue_sbc_buf(BT_HDR *p_buf) {
  if (p_buf == NULL)
    return;
  if (zivo_sv_avk_is_relay_audio_enabled()) {
    if (zivo_media_aa_relay_enqueue_sbc_buf(p_buf))
      return;
    zivo_media_relay_send_as_is(p_buf);
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
    return;
  }
  zivo_media_relay_send_as_is(p_buf);
}
