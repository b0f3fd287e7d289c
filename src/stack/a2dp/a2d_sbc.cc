/* The SBC codec information element and the SBC media payload header. */
#include "stack/a2dp/a2d_api.h"

// Packs SBC codec parameters into a seven-byte element, unpacks them again, and does the same for
// the one-byte header in front of SBC frames. The builder checks everything before its first
// write, so a refused call leaves the output untouched. The parser fills the caller's structure
// first and judges it afterwards, so the fields are readable even with a bad status. No buffer
// length is passed: callers must supply all seven bytes.
tA2D_STATUS A2D_BldSbcInfo(UINT8 media_type, const tA2D_SBC_CIE *p_ie, UINT8 *p_result) {
  if (p_ie == NULL || p_result == NULL || (p_ie->samp_freq & ~A2D_SBC_IE_SAMP_FREQ_MSK) ||
      (p_ie->ch_mode & ~A2D_SBC_IE_CH_MD_MSK) || (p_ie->block_len & ~A2D_SBC_IE_BLOCKS_MSK) ||
      (p_ie->num_subbands & ~A2D_SBC_IE_SUBBAND_MSK) ||
      (p_ie->alloc_mthd & ~A2D_SBC_IE_ALLOC_MD_MSK) || p_ie->max_bitpool < A2D_SBC_IE_MIN_BITPOOL ||
      p_ie->max_bitpool > A2D_SBC_IE_MAX_BITPOOL || p_ie->min_bitpool < A2D_SBC_IE_MIN_BITPOOL ||
      p_ie->min_bitpool > A2D_SBC_IE_MAX_BITPOOL || p_ie->max_bitpool < p_ie->min_bitpool)
    return A2D_INVALID_PARAMS;

  p_result[0] = A2D_SBC_INFO_LEN;
  p_result[1] = media_type;
  p_result[2] = A2D_MEDIA_CT_SBC;
  // Two fields share this byte. The mask checks above keep each in its own bits, so the parser can
  // split them with the same masks.
  p_result[3] = (UINT8)(p_ie->samp_freq | p_ie->ch_mode);
  p_result[4] = (UINT8)(p_ie->block_len | p_ie->num_subbands | p_ie->alloc_mthd);
  p_result[5] = p_ie->min_bitpool;
  p_result[6] = p_ie->max_bitpool;
  return A2D_SUCCESS;
}

tA2D_STATUS A2D_ParsSbcInfo(tA2D_SBC_CIE *p_ie, const UINT8 *p_info, BOOLEAN for_caps) {
  if (p_ie == NULL || p_info == NULL)
    return A2D_INVALID_PARAMS;
  if (p_info[0] != A2D_SBC_INFO_LEN || p_info[2] != A2D_MEDIA_CT_SBC)
    return A2D_WRONG_CODEC;

  p_ie->samp_freq = p_info[3] & A2D_SBC_IE_SAMP_FREQ_MSK;
  p_ie->ch_mode = p_info[3] & A2D_SBC_IE_CH_MD_MSK;
  p_ie->block_len = p_info[4] & A2D_SBC_IE_BLOCKS_MSK;
  p_ie->num_subbands = p_info[4] & A2D_SBC_IE_SUBBAND_MSK;
  p_ie->alloc_mthd = p_info[4] & A2D_SBC_IE_ALLOC_MD_MSK;
  p_ie->min_bitpool = p_info[5];
  p_ie->max_bitpool = p_info[6];

  tA2D_STATUS status = A2D_SUCCESS;
  // The maximum is judged first and also against the minimum, so min 40 with max 30, both in
  // range, gives A2D_BAD_MAX_BITPOOL.
  if (p_ie->max_bitpool < A2D_SBC_IE_MIN_BITPOOL || p_ie->max_bitpool > A2D_SBC_IE_MAX_BITPOOL ||
      p_ie->max_bitpool < p_ie->min_bitpool)
    status = A2D_BAD_MAX_BITPOOL;
  else if (p_ie->min_bitpool < A2D_SBC_IE_MIN_BITPOOL || p_ie->min_bitpool > A2D_SBC_IE_MAX_BITPOOL)
    status = A2D_BAD_MIN_BITPOOL;

  // Capabilities may offer several values per field, so only the bitpool range is judged for them.
  if (for_caps)
    return status;

  /* A configuration names exactly one value per field; the last failing check decides. */
  if (A2D_BitsSet(p_ie->samp_freq) != 1)
    status = A2D_BAD_SAMP_FREQ;
  if (A2D_BitsSet(p_ie->ch_mode) != 1)
    status = A2D_BAD_CH_MODE;
  if (A2D_BitsSet(p_ie->block_len) != 1)
    status = A2D_BAD_BLOCK_LEN;
  if (A2D_BitsSet(p_ie->num_subbands) != 1)
    status = A2D_BAD_SUBBANDS;
  // A bitpool error from above survives only when all five counts are one.
  if (A2D_BitsSet(p_ie->alloc_mthd) != 1)
    status = A2D_BAD_ALLOC_MTHD;
  return status;
}

// The count is masked, not checked: excess bits are dropped instead of spilling into the flags.
void A2D_BldSbcMplHdr(UINT8 *p_dst, BOOLEAN frag, BOOLEAN start, BOOLEAN last, UINT8 num) {
  if (p_dst == NULL)
    return;
  *p_dst = (UINT8)((frag ? A2D_SBC_HDR_F_MSK : 0) | (start ? A2D_SBC_HDR_S_MSK : 0) |
                   (last ? A2D_SBC_HDR_L_MSK : 0) | (num & A2D_SBC_HDR_NUM_MSK));
}

void A2D_ParsSbcMplHdr(const UINT8 *p_src, BOOLEAN *p_frag, BOOLEAN *p_start, BOOLEAN *p_last,
                       UINT8 *p_num) {
  // A single null output pointer leaves all the others unwritten.
  if (p_src == NULL || p_frag == NULL || p_start == NULL || p_last == NULL || p_num == NULL)
    return;
  *p_frag = (*p_src & A2D_SBC_HDR_F_MSK) ? TRUE : FALSE;
  *p_start = (*p_src & A2D_SBC_HDR_S_MSK) ? TRUE : FALSE;
  *p_last = (*p_src & A2D_SBC_HDR_L_MSK) ? TRUE : FALSE;
  *p_num = *p_src & A2D_SBC_HDR_NUM_MSK;
}
