/* The audio sink's codec helpers. The choices never name a value that either side lacks: a
 * field without a common value fails with its A2DP error. */
#include "bta/avk/bta_avk_sbc.h"

#include "bta/av/bta_av_sbc.h"
#include "include/bt_trace.h"
#include "stack/avdt/avdt_api.h"

/* The up-sampler and the payload header are the audio source's own: the sink's received audio
 * reaches the media task at the stream's rate, so nothing on the sink side converts, and the
 * one converter state serves whoever does. */
void bta_avk_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels) {
  bta_av_sbc_init_up_sample(src_sps, dst_sps, bits, n_channels);
}

int bta_avk_sbc_up_sample(void *p_src, void *p_dst, UINT32 src_samples, UINT32 dst_samples,
                          UINT32 *p_ret) {
  return bta_av_sbc_up_sample(p_src, p_dst, src_samples, dst_samples, p_ret);
}

void bta_avk_sbc_bld_hdr(BT_HDR *p_buf, UINT16 fr_per_pkt) {
  bta_av_sbc_bld_hdr(p_buf, fr_per_pkt);
}

/* The same check, field for field and with the same errors, as the source's. */
UINT8 bta_avk_sbc_cfg_in_cap(UINT8 *p_cfg, UINT8 *p_cap) {
  return bta_av_sbc_cfg_in_cap(p_cfg, p_cap);
}

/* The value of one field of a choice: the preference's when both sides take it, else the first
 * of `order` both take; 0 when none is common. */
static UINT16 bta_avk_pick(UINT16 peer, UINT16 cap, UINT16 pref, const UINT16 *p_order, size_t n) {
  UINT16 common = (UINT16)(peer & cap);
  for (int pass = 0; pass < 2; pass++) {
    UINT16 allowed = pass == 0 ? (UINT16)(common & pref) : common;
    for (size_t i = 0; i < n; i++)
      if (p_order[i] & allowed)
        return p_order[i];
  }
  return 0;
}

UINT8 bta_avk_sbc_cfg_for_cap(UINT8 *p_peer, UINT8 *p_cap, tA2D_SBC_CIE *p_pref) {
  tA2D_SBC_CIE peer, cap;
  UINT8 status = A2D_ParsSbcInfo(&peer, p_peer, TRUE);
  if (status != A2D_SUCCESS)
    return status;
  status = A2D_ParsSbcInfo(&cap, p_cap, TRUE);
  if (status != A2D_SUCCESS)
    return status;

  static const UINT16 ch_modes[] = {A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_CH_MD_STEREO,
                                    A2D_SBC_IE_CH_MD_DUAL, A2D_SBC_IE_CH_MD_MONO};
  static const UINT16 freqs[] = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_SAMP_FREQ_48,
                                 A2D_SBC_IE_SAMP_FREQ_32, A2D_SBC_IE_SAMP_FREQ_16};
  static const UINT16 blocks[] = {A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_BLOCKS_12, A2D_SBC_IE_BLOCKS_8,
                                  A2D_SBC_IE_BLOCKS_4};
  static const UINT16 subbands[] = {A2D_SBC_IE_SUBBAND_8, A2D_SBC_IE_SUBBAND_4};
  static const UINT16 allocs[] = {A2D_SBC_IE_ALLOC_MD_L, A2D_SBC_IE_ALLOC_MD_S};
  struct {
    UINT8 *p_field;
    UINT8 cap, pref;
    const UINT16 *p_order;
    size_t n;
    UINT8 none;
    const char *name;
  } fields[] = {
      {&peer.ch_mode, cap.ch_mode, p_pref->ch_mode, ch_modes, 4, A2D_NS_CH_MODE, "ch_mode"},
      {&peer.samp_freq, cap.samp_freq, p_pref->samp_freq, freqs, 4, A2D_NS_SAMP_FREQ, "samp_freq"},
      {&peer.block_len, cap.block_len, p_pref->block_len, blocks, 4, A2D_BAD_BLOCK_LEN,
       "block_len"},
      {&peer.num_subbands, cap.num_subbands, p_pref->num_subbands, subbands, 2, A2D_NS_SUBBANDS,
       "num_subbands"},
      {&peer.alloc_mthd, cap.alloc_mthd, p_pref->alloc_mthd, allocs, 2, A2D_NS_ALLOC_MTHD,
       "alloc_mthd"},
  };
  for (const auto &f : fields) {
    UINT16 v = bta_avk_pick(*f.p_field, f.cap, f.pref, f.p_order, f.n);
    if (v == 0) {
      APPL_TRACE_ERROR("bta_avk_sbc_cfg_for_cap: no common %s (peer 0x%02X)", f.name, *f.p_field);
      return f.none;
    }
    *f.p_field = (UINT8)v;
  }

  /* The bit pools both take, narrowed to the preference's limits where they leave some. */
  if (peer.max_bitpool < cap.min_bitpool)
    return A2D_NS_MAX_BITPOOL;
  if (peer.min_bitpool > cap.max_bitpool)
    return A2D_NS_MIN_BITPOOL;
  if (cap.max_bitpool < peer.max_bitpool)
    peer.max_bitpool = cap.max_bitpool;
  if (cap.min_bitpool > peer.min_bitpool)
    peer.min_bitpool = cap.min_bitpool;
  if (p_pref->max_bitpool != 0 && p_pref->max_bitpool < peer.max_bitpool &&
      p_pref->max_bitpool >= peer.min_bitpool)
    peer.max_bitpool = p_pref->max_bitpool;
  if (p_pref->min_bitpool != 0 && p_pref->min_bitpool > peer.min_bitpool &&
      p_pref->min_bitpool <= peer.max_bitpool)
    peer.min_bitpool = p_pref->min_bitpool;

  return A2D_BldSbcInfo((UINT8)(AVDT_MEDIA_AUDIO << 4), &peer, p_peer);
}

UINT8 bta_avk_m24_cfg_in_cap(UINT8 *p_cfg, UINT8 *p_cap) {
  tA2D_M24_CIE cfg, cap;
  UINT8 status = A2D_ParsM24Info(&cfg, p_cfg, FALSE);
  if (status != A2D_SUCCESS)
    return status;
  status = A2D_ParsM24Info(&cap, p_cap, TRUE);
  if (status != A2D_SUCCESS)
    return status;
  if ((cfg.obj_type & cap.obj_type) == 0)
    return A2D_NS_OBJ_TYPE;
  if ((cfg.samp_freq & cap.samp_freq) == 0)
    return A2D_NS_SAMP_FREQ;
  if ((cfg.chnl & cap.chnl) == 0)
    return A2D_NS_CH_MODE;
  if (cfg.vbr && !cap.vbr)
    return A2D_NS_VBR;
  return A2D_SUCCESS;
}

UINT8 bta_avk_m24_cfg_for_cap(UINT8 *p_peer, UINT8 *p_cap, tA2D_M24_CIE *p_pref) {
  tA2D_M24_CIE peer, cap;
  UINT8 status = A2D_ParsM24Info(&peer, p_peer, TRUE);
  if (status != A2D_SUCCESS)
    return status;
  status = A2D_ParsM24Info(&cap, p_cap, TRUE);
  if (status != A2D_SUCCESS)
    return status;

  static const UINT16 objs[] = {A2D_M24_IE_OBJ_4S, A2D_M24_IE_OBJ_4LTP, A2D_M24_IE_OBJ_4LC,
                                A2D_M24_IE_OBJ_2LC};
  UINT16 obj = bta_avk_pick(peer.obj_type, cap.obj_type, 0, objs, 4);
  if (obj == 0)
    return A2D_NS_OBJ_TYPE;
  /* The rates from 96 kHz down to 8 kHz, one bit each. */
  UINT16 freqs[12];
  for (int i = 0; i < 12; i++)
    freqs[i] = (UINT16)(A2D_M24_IE_SAMP_FREQ_96 << i);
  UINT16 freq = bta_avk_pick(peer.samp_freq, cap.samp_freq, 0, freqs, 12);
  if (freq == 0)
    return A2D_NS_SAMP_FREQ;
  static const UINT16 chnls[] = {A2D_M24_IE_CHNL_2, A2D_M24_IE_CHNL_1};
  UINT16 chnl = bta_avk_pick(peer.chnl, cap.chnl, p_pref->chnl, chnls, 2);
  if (chnl == 0)
    return A2D_NS_CH_MODE;

  peer.obj_type = (UINT8)obj;
  peer.samp_freq = freq;
  peer.chnl = (UINT8)chnl;
  /* Variable bit rate only when asked and both take it; the bit rate asked, at most the
   * peer's when it names one. */
  peer.vbr = p_pref->vbr && peer.vbr && cap.vbr;
  UINT32 rate = p_pref->bitrate;
  if (peer.bitrate != 0 && peer.bitrate < rate)
    rate = peer.bitrate;
  peer.bitrate = rate;
  return A2D_BldM24Info((UINT8)(AVDT_MEDIA_AUDIO << 4), &peer, p_peer);
}
