/* The MPEG-1,2 Audio codec information element. */
#include "stack/a2dp/a2d_api.h"

// Converts between tA2D_M12_CIE and the 7-byte MPEG-1,2 Audio element. Building refuses bits
// outside a field's mask, so the fields sharing a byte cannot overwrite each other, but it accepts
// several choices per field. Parsing fills the structure first and, unless for_caps is set, then
// requires a single choice.
tA2D_STATUS A2D_BldM12Info(UINT8 media_type, const tA2D_M12_CIE *p_ie, UINT8 *p_result) {
  if (p_ie == NULL || p_result == NULL || (p_ie->layer & ~A2D_M12_IE_LAYER_MSK) ||
      (p_ie->ch_mode & ~A2D_M12_IE_CH_MD_MSK) || (p_ie->samp_freq & ~A2D_M12_IE_SAMP_FREQ_MSK) ||
      (p_ie->bitrate & ~A2D_M12_IE_BITRATE_MSK))
    return A2D_INVALID_PARAMS;

  p_result[0] = A2D_M12_INFO_LEN;
  p_result[1] = media_type;
  p_result[2] = A2D_MEDIA_CT_M12;
  p_result[3] = (UINT8)(p_ie->layer | (p_ie->crc ? A2D_M12_IE_CRC_MSK : 0) | p_ie->ch_mode);
  p_result[4] = (UINT8)((p_ie->mpf ? A2D_M12_IE_MPF_MSK : 0) | p_ie->samp_freq);
  // With vbr set, bit rate 0x0120 is stored as 0x81 0x20.
  p_result[5] = (UINT8)((p_ie->vbr ? A2D_M12_IE_VBR_MSK : 0) | ((p_ie->bitrate >> 8) & 0x7F));
  p_result[6] = (UINT8)(p_ie->bitrate & 0xFF);
  return A2D_SUCCESS;
}

tA2D_STATUS A2D_ParsM12Info(tA2D_M12_CIE *p_ie, const UINT8 *p_info, BOOLEAN for_caps) {
  if (p_ie == NULL || p_info == NULL)
    return A2D_INVALID_PARAMS;
  if (p_info[0] != A2D_M12_INFO_LEN || p_info[2] != A2D_MEDIA_CT_M12)
    return A2D_WRONG_CODEC;

  p_ie->layer = p_info[3] & A2D_M12_IE_LAYER_MSK;
  p_ie->crc = (p_info[3] & A2D_M12_IE_CRC_MSK) ? TRUE : FALSE;
  p_ie->ch_mode = p_info[3] & A2D_M12_IE_CH_MD_MSK;
  p_ie->mpf = (p_info[4] & A2D_M12_IE_MPF_MSK) ? TRUE : FALSE;
  p_ie->samp_freq = p_info[4] & A2D_M12_IE_SAMP_FREQ_MSK;
  p_ie->vbr = (p_info[5] & A2D_M12_IE_VBR_MSK) ? TRUE : FALSE;
  p_ie->bitrate = (UINT16)(((p_info[5] & 0x7F) << 8) | p_info[6]);

  // Capabilities may offer several values per field, so the single-choice checks apply to a
  // configuration only.
  if (for_caps)
    return A2D_SUCCESS;

  tA2D_STATUS status = A2D_SUCCESS;
  if (A2D_BitsSet(p_ie->samp_freq) != 1)
    status = A2D_BAD_SAMP_FREQ;
  else if (A2D_BitsSet(p_ie->ch_mode) != 1)
    status = A2D_BAD_CH_MODE;
  else if (A2D_BitsSet(p_ie->layer) != 1)
    status = A2D_BAD_LAYER;
  /* A constant bit rate names exactly one bit-rate index over both bytes. */
  if (!p_ie->vbr) {
    // 0x0200 counts as 1 and 0 and passes; 0x0201 counts as 1 and 1 and fails, as does 0. This
    // failure replaces a status set above.
    const UINT8 hi = A2D_BitsSet((UINT8)(p_info[5] & 0x7F)), lo = A2D_BitsSet(p_info[6]);
    if (!((hi == 1 && lo == 0) || (hi == 0 && lo == 1)))
      status = A2D_BAD_BIT_RATE;
  }
  return status;
}
