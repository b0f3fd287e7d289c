/* The MPEG-2,4 AAC codec information element. */
#include "stack/a2dp/a2d_api.h"

// Converts between tA2D_M24_CIE and the 9-byte MPEG-2,4 AAC element. Sampling rates span one byte
// and the upper half of the next, which also holds the channels. Parsing stores the fields before
// it checks them, so the structure is filled even when a configuration is refused.
tA2D_STATUS A2D_BldM24Info(UINT8 media_type, const tA2D_M24_CIE *p_ie, UINT8 *p_result) {
  if (p_ie == NULL || p_result == NULL || (p_ie->obj_type & ~A2D_M24_IE_OBJ_MSK) ||
      (p_ie->samp_freq & ~A2D_M24_IE_SAMP_FREQ_MSK) || (p_ie->chnl & ~A2D_M24_IE_CHNL_MSK) ||
      p_ie->bitrate > A2D_M24_IE_BITRATE_MSK)
    return A2D_INVALID_PARAMS;

  p_result[0] = A2D_M24_INFO_LEN;
  p_result[1] = media_type;
  p_result[2] = A2D_MEDIA_CT_M24;
  p_result[3] = p_ie->obj_type;
  p_result[4] = (UINT8)(p_ie->samp_freq >> 8);
  // Sampling mask 0x0080 with channel bit 0x04 gives bytes 0x00 0x84.
  p_result[5] = (UINT8)((p_ie->samp_freq & 0xF0) | p_ie->chnl);
  // The bit rate has 23 bits below the vbr flag: 0x012345 with vbr becomes 0x81 0x23 0x45.
  p_result[6] = (UINT8)((p_ie->vbr ? A2D_M24_IE_VBR_MSK : 0) | ((p_ie->bitrate >> 16) & 0x7F));
  p_result[7] = (UINT8)(p_ie->bitrate >> 8);
  p_result[8] = (UINT8)p_ie->bitrate;
  return A2D_SUCCESS;
}

tA2D_STATUS A2D_ParsM24Info(tA2D_M24_CIE *p_ie, const UINT8 *p_info, BOOLEAN for_caps) {
  if (p_ie == NULL || p_info == NULL)
    return A2D_INVALID_PARAMS;
  if (p_info[0] != A2D_M24_INFO_LEN || p_info[2] != A2D_MEDIA_CT_M24)
    return A2D_WRONG_CODEC;

  p_ie->obj_type = p_info[3];
  p_ie->samp_freq = (UINT16)((p_info[4] << 8) | (p_info[5] & 0xF0));
  p_ie->chnl = p_info[5] & A2D_M24_IE_CHNL_MSK;
  p_ie->vbr = (p_info[6] & A2D_M24_IE_VBR_MSK) ? TRUE : FALSE;
  p_ie->bitrate = ((UINT32)(p_info[6] & 0x7F) << 16) | ((UINT32)p_info[7] << 8) | p_info[8];

  if (for_caps)
    return A2D_SUCCESS;

  /* The bit rate is not checked. */
  const UINT8 hi = A2D_BitsSet(p_info[4]), lo = A2D_BitsSet((UINT8)(p_info[5] & 0xF0));
  if (A2D_BitsSet(p_ie->chnl) != 1)
    return A2D_BAD_CHANNEL;
  // A2D_BitsSet takes 8 bits, so the 12-bit mask is counted in two parts. 0x0100 gives 1 and 0 and
  // passes; 0x0180 gives 1 and 1 and is refused.
  if (!((hi == 1 && lo == 0) || (hi == 0 && lo == 1)))
    return A2D_BAD_SAMP_FREQ;
  if (A2D_BitsSet(p_ie->obj_type) != 1)
    return A2D_BAD_OBJ_TYPE;
  return A2D_SUCCESS;
}
