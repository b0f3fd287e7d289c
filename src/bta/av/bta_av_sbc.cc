/* SBC helpers of the audio source: up-sampler, configuration checks and payload header. */
#include "bta/av/bta_av_sbc.h"

#include <string.h>

#include "include/bt_trace.h"
#include "stack/avdt/avdt_api.h"

// Both size arguments and *p_ret count units of `div` bytes, while the return value counts bytes.
typedef int(tBTA_AV_SBC_ACT)(UINT8 *p_src, UINT8 *p_dst, UINT32 src_units, UINT32 dst_units,
                             UINT32 *p_ret);

/* The up-sampler's state: one conversion stream at a time (the media task's). */
typedef struct {
  INT32 cur_pos; /* -1 after initialisation, 0 when no repetition is pending */
  UINT32 src_sps;
  UINT32 dst_sps;
  tBTA_AV_SBC_ACT *p_act;
  UINT16 bits;
  UINT16 n_channels;
  // The workers keep the last source frame across calls, so a repetition can be written after the
  // caller's source buffer has gone. The mono holds set only worker1.
  INT16 worker1;
  INT16 worker2;
  // Bytes in one source frame, 1, 2 or 4. It stays 0 until bta_av_sbc_init_up_sample() runs.
  UINT8 div;
} tBTA_AV_SBC_UPS_CB;

static tBTA_AV_SBC_UPS_CB bta_av_sbc_ups_cb;

/* Reading and writing samples little-endian, whatever the buffers' alignment. */
static INT16 bta_av_sbc_rd16(const UINT8 *p) {
  // The cast through UINT16 restores the sign: bytes 00 80 give 0x8000, which is -32768.
  return (INT16)(UINT16)(p[0] | (p[1] << 8));
}
static UINT8 *bta_av_sbc_wr_frame(UINT8 *p, INT16 left, INT16 right) {
  p[0] = (UINT8)left;
  p[1] = (UINT8)((UINT16)left >> 8);
  p[2] = (UINT8)right;
  p[3] = (UINT8)((UINT16)right >> 8);
  return p + 4;
}
static INT16 bta_av_sbc_8bit(UINT8 x) {
  // Unsigned 8-bit samples are centred on 128, so 0 becomes -32768, 128 becomes 0 and 255 becomes
  // 32512.
  return (INT16)((x - 128) * 256);
}

/* The conversion all converters share. Sizes are in units of `div` bytes: one source frame is
 * one unit, one output frame `out` units; `hold` takes the next source frame into the workers.
 * Returns the bytes written; *p_ret gets the source units consumed. */
static int bta_av_sbc_convert(UINT8 *p_src, UINT8 *p_dst, UINT32 src_units, UINT32 dst_units,
                              UINT32 *p_ret, UINT32 out, void (*hold)(const UINT8 *p)) {
  tBTA_AV_SBC_UPS_CB *p_cb = &bta_av_sbc_ups_cb;
  BOOLEAN mono = (p_cb->n_channels == 1);
  UINT8 *p_out = p_dst;
  UINT32 consumed = 0;
  INT32 src_sps = (INT32)p_cb->src_sps, dst_sps = (INT32)p_cb->dst_sps;

  /* The repetition left over from the previous call. */
  while (p_cb->cur_pos > 0 && dst_units >= out) {
    p_out = bta_av_sbc_wr_frame(p_out, p_cb->worker1, mono ? p_cb->worker1 : p_cb->worker2);
    dst_units -= out;
    p_cb->cur_pos -= src_sps;
  }

  // cur_pos decides how often a frame is repeated: each output frame subtracts src_sps, each
  // source frame adds dst_sps. From 44100 to 48000 the first frame leaves 3900, is written again
  // and leaves -40200; adding 48000 gives 7800, so the second frame is written once.
  p_cb->cur_pos = dst_sps;
  while (src_units > 0 && dst_units >= out) {
    hold(p_src);
    p_src += p_cb->div;
    src_units--;
    consumed++;
    // A source frame that is taken is written at least once, so this loop can repeat frames but
    // not drop them.
    do {
      p_out = bta_av_sbc_wr_frame(p_out, p_cb->worker1, mono ? p_cb->worker1 : p_cb->worker2);
      dst_units -= out;
      p_cb->cur_pos -= src_sps;
    } while (p_cb->cur_pos > 0 && dst_units >= out);
    p_cb->cur_pos += dst_sps;
  }
  // Equality means that no frame was taken or that the last one came out even. From 24000 to 48000
  // each frame goes 48000, 24000, 0 and back to 48000; storing 0 keeps the next call from
  // repeating it.
  if (p_cb->cur_pos == dst_sps)
    p_cb->cur_pos = 0;

  *p_ret = consumed;
  return (int)(p_out - p_dst);
}

static void bta_av_sbc_hold_16s(const UINT8 *p) {
  bta_av_sbc_ups_cb.worker1 = bta_av_sbc_rd16(p);
  bta_av_sbc_ups_cb.worker2 = bta_av_sbc_rd16(p + 2);
}
static void bta_av_sbc_hold_16m(const UINT8 *p) {
  bta_av_sbc_ups_cb.worker1 = bta_av_sbc_rd16(p);
}
static void bta_av_sbc_hold_8s(const UINT8 *p) {
  bta_av_sbc_ups_cb.worker1 = bta_av_sbc_8bit(p[0]);
  bta_av_sbc_ups_cb.worker2 = bta_av_sbc_8bit(p[1]);
}
static void bta_av_sbc_hold_8m(const UINT8 *p) {
  bta_av_sbc_ups_cb.worker1 = bta_av_sbc_8bit(p[0]);
}

static int bta_av_sbc_up_sample_16s(UINT8 *p_src, UINT8 *p_dst, UINT32 src, UINT32 dst,
                                    UINT32 *p_ret) {
  return bta_av_sbc_convert(p_src, p_dst, src, dst, p_ret, 1, bta_av_sbc_hold_16s);
}
// An output frame is always 4 bytes of 16-bit stereo, so `out` times `div` must be 4; here that is
// 2 times 2.
static int bta_av_sbc_up_sample_16m(UINT8 *p_src, UINT8 *p_dst, UINT32 src, UINT32 dst,
                                    UINT32 *p_ret) {
  return bta_av_sbc_convert(p_src, p_dst, src, dst, p_ret, 2, bta_av_sbc_hold_16m);
}
static int bta_av_sbc_up_sample_8s(UINT8 *p_src, UINT8 *p_dst, UINT32 src, UINT32 dst,
                                   UINT32 *p_ret) {
  return bta_av_sbc_convert(p_src, p_dst, src, dst, p_ret, 2, bta_av_sbc_hold_8s);
}
static int bta_av_sbc_up_sample_8m(UINT8 *p_src, UINT8 *p_dst, UINT32 src, UINT32 dst,
                                   UINT32 *p_ret) {
  return bta_av_sbc_convert(p_src, p_dst, src, dst, p_ret, 4, bta_av_sbc_hold_8m);
}

// Call this before the first bta_av_sbc_up_sample() and whenever the format changes. Any `bits`
// other than 8 is handled as 16, and any channel count other than 1 as stereo.
void bta_av_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels) {
  tBTA_AV_SBC_UPS_CB *p_cb = &bta_av_sbc_ups_cb;
  // A value that is not positive makes the first conversion skip the leftover loop, as the workers
  // hold nothing of this stream yet.
  p_cb->cur_pos = -1;
  p_cb->src_sps = src_sps;
  p_cb->dst_sps = dst_sps;
  p_cb->bits = bits;
  p_cb->n_channels = n_channels;
  if (n_channels == 1) {
    p_cb->p_act = (bits == 8) ? bta_av_sbc_up_sample_8m : bta_av_sbc_up_sample_16m;
    p_cb->div = (bits == 8) ? 1 : 2;
  } else {
    p_cb->p_act = (bits == 8) ? bta_av_sbc_up_sample_8s : bta_av_sbc_up_sample_16s;
    p_cb->div = (bits == 8) ? 2 : 4;
  }
}

// Despite their names, src_samples and dst_samples are byte counts, as are *p_ret and the return
// value.
int bta_av_sbc_up_sample(void *p_src, void *p_dst, UINT32 src_samples, UINT32 dst_samples,
                         UINT32 *p_ret) {
  tBTA_AV_SBC_UPS_CB *p_cb = &bta_av_sbc_ups_cb;
  *p_ret = 0;
  if (p_cb->p_act == NULL || p_cb->div == 0)
    return 0;
  UINT32 consumed = 0;
  // The division drops a partial frame: 1027 source bytes of 16-bit stereo give 256 frames, and
  // *p_ret reports at most 1024.
  int written = p_cb->p_act((UINT8 *)p_src, (UINT8 *)p_dst, src_samples / p_cb->div,
                            dst_samples / p_cb->div, &consumed);
  *p_ret = consumed * p_cb->div;
  return written;
}

// Returns A2D_SUCCESS when the configuration fits the capability, otherwise the status of the
// first check that fails. The capability fields are bit masks, so one shared bit is enough.
UINT8 bta_av_sbc_cfg_in_cap(UINT8 *p_cfg, UINT8 *p_cap) {
  tA2D_SBC_CIE cfg, cap;
  memset(&cfg, 0, sizeof(cfg));
  memset(&cap, 0, sizeof(cap));
  UINT8 status = A2D_ParsSbcInfo(&cfg, p_cfg, FALSE);
  if (status != A2D_SUCCESS)
    return status;
  status = A2D_ParsSbcInfo(&cap, p_cap, TRUE);
  if (status != A2D_SUCCESS)
    return status;
  if ((cfg.samp_freq & cap.samp_freq) == 0)
    return A2D_NS_SAMP_FREQ;
  if ((cfg.ch_mode & cap.ch_mode) == 0)
    return A2D_NS_CH_MODE;
  if ((cfg.block_len & cap.block_len) == 0)
    return A2D_BAD_BLOCK_LEN;
  if ((cfg.num_subbands & cap.num_subbands) == 0)
    return A2D_NS_SUBBANDS;
  if ((cfg.alloc_mthd & cap.alloc_mthd) == 0)
    return A2D_NS_ALLOC_MTHD;
  // The configured bitpool range must lie inside the capability's: with 2 to 53 allowed, 2 to 35
  // passes and a maximum of 60 is refused.
  if (cfg.max_bitpool > cap.max_bitpool)
    return A2D_NS_MAX_BITPOOL;
  if (cfg.min_bitpool < cap.min_bitpool)
    return A2D_NS_MIN_BITPOOL;
  return A2D_SUCCESS;
}

// p_peer is both input and output: it brings the peer's capability and receives the chosen
// configuration. The choice is made in a local copy, so a parse failure or an unsupported
// preference returns before the configuration is built.
UINT8 bta_av_sbc_cfg_for_cap(UINT8 *p_peer, UINT8 *p_cap, tA2D_SBC_CIE *p_pref) {
  (void)p_cap;
  tA2D_SBC_CIE peer;
  memset(&peer, 0, sizeof(peer));
  UINT8 status = A2D_ParsSbcInfo(&peer, p_peer, TRUE);
  if (status != A2D_SUCCESS)
    return status;

  /* Each field, in this order, takes the preferred value when the peer has it. */
  struct {
    UINT8 *p_peer;
    UINT8 pref;
    const char *name;
  } fields[] = {
      {&peer.ch_mode, p_pref->ch_mode, "ch_mode"},
      {&peer.samp_freq, p_pref->samp_freq, "samp_freq"},
      {&peer.block_len, p_pref->block_len, "block_len"},
      {&peer.num_subbands, p_pref->num_subbands, "num_subbands"},
      {&peer.alloc_mthd, p_pref->alloc_mthd, "alloc_mthd"},
  };
  for (const auto &f : fields) {
    // One common bit passes the test, but the whole preference is then stored, so each preferred
    // field must have a single bit set.
    if ((*f.p_peer & f.pref) == 0) {
      APPL_TRACE_ERROR("bta_av_sbc_cfg_for_cap: %s(0x%02X) not supported", f.name, f.pref);
      return A2D_FAIL;
    }
    *f.p_peer = f.pref;
  }
  // Preferences can only narrow the peer's bitpool range, and 0 means no preference. With a peer
  // maximum of 53, a preferred 35 is taken and a preferred 60 leaves 53.
  if (p_pref->max_bitpool != 0 && p_pref->max_bitpool < peer.max_bitpool)
    peer.max_bitpool = p_pref->max_bitpool;
  if (p_pref->min_bitpool != 0 && p_pref->min_bitpool > peer.min_bitpool)
    peer.min_bitpool = p_pref->min_bitpool;

  status = A2D_BldSbcInfo((UINT8)(AVDT_MEDIA_AUDIO << 4), &peer, p_peer);
  return status;
}

// Puts the one-byte SBC payload header directly before the frames. The caller must have left at
// least one byte of offset: offset 16 and length 600 become 15 and 601.
void bta_av_sbc_bld_hdr(BT_HDR *p_buf, UINT16 fr_per_pkt) {
  p_buf->offset--;
  p_buf->len++;
  // The data area starts right after the BT_HDR, hence p_buf + 1. The frame count is narrowed to 8
  // bits.
  A2D_BldSbcMplHdr((UINT8 *)(p_buf + 1) + p_buf->offset, FALSE, FALSE, FALSE, (UINT8)fr_per_pkt);
}
