/* Video codec information elements of AVDTP (H.263, MPEG-4 Visual, vendor-specific) and the
 * H.263 payload header of RFC 4629. */
#include <string.h>

#include "include/bt_target.h"
#include "stack/vdp/vdp_int.h"

/* Offsets in a codec element. */
#define VDP_IE_LEN 0
#define VDP_IE_MEDIA 1
#define VDP_IE_CODEC 2
#define VDP_IE_LEVELS 3
#define VDP_IE_CO_ID 3
#define VDP_IE_CODEC_ID 7
#define VDP_IE_VALUE 9

/* H.263 payload header: reserved bits of the first byte, and the first byte of a picture
 * start code once its two zero bytes are left out (100000xx). */
#define VDP_H263_RESERVED_MSK 0xF8
#define VDP_H263_PSC_MSK 0xFC
#define VDP_H263_PSC_BYTE 0x80

/* The levels bits of a codec type, or 0 for a type that is not a standard video codec. */
static UINT8 vdp_levels_mask(UINT8 codec_type) {
  switch (codec_type) {
    case VDP_CODEC_H263_BASELINE:
    case VDP_CODEC_H263_P3:
    case VDP_CODEC_H263_P8:
      return VDP_H263_LEVELS_MSK;
    case VDP_CODEC_MPEG4_SP:
      return VDP_MPEG4_LEVELS_MSK;
    default:
      return 0;
  }
}

tVDP_STATUS VDP_SetCodecInfo(UINT8 *p_codec_info, UINT8 media_type, UINT8 codec_type,
                             UINT8 levels_mask) {
  UINT8 allowed = vdp_levels_mask(codec_type);
  if (p_codec_info == NULL || media_type > VDP_MEDIA_TYPE_MAX || allowed == 0 ||
      (levels_mask & (UINT8)~allowed) != 0)
    return VDP_INVALID_PARAMS;
  p_codec_info[VDP_IE_LEN] = VDP_INFO_LEN;
  p_codec_info[VDP_IE_MEDIA] = (UINT8)(media_type << 4);
  p_codec_info[VDP_IE_CODEC] = codec_type;
  p_codec_info[VDP_IE_LEVELS] = (UINT8)(levels_mask | VDP_LEVEL_FIRST);
  return VDP_SUCCESS;
}

tVDP_STATUS VDP_GetCodecInfo(const UINT8 *p_codec_info, UINT8 *p_media_type, UINT8 *p_codec_type,
                             UINT8 *p_levels_mask) {
  if (p_codec_info == NULL)
    return VDP_INVALID_PARAMS;
  UINT8 media_type = (UINT8)(p_codec_info[VDP_IE_MEDIA] >> 4);
  UINT8 codec_type = p_codec_info[VDP_IE_CODEC];
  UINT8 levels = p_codec_info[VDP_IE_LEVELS];
  UINT8 allowed = vdp_levels_mask(codec_type);
  if (p_codec_info[VDP_IE_LEN] != VDP_INFO_LEN || media_type > VDP_MEDIA_TYPE_MAX || allowed == 0 ||
      (levels & VDP_LEVEL_FIRST) == 0 || (levels & (UINT8)~allowed) != 0)
    return VDP_INVALID_ELEMENT;
  if (p_media_type != NULL)
    *p_media_type = media_type;
  if (p_codec_type != NULL)
    *p_codec_type = codec_type;
  if (p_levels_mask != NULL)
    *p_levels_mask = levels;
  return VDP_SUCCESS;
}

tVDP_STATUS VDP_SetVsInfo(UINT8 *p_codec_info, UINT16 info_size, UINT8 media_type, UINT16 codec_id,
                          const UINT8 *p_value, UINT8 value_len) {
  if (p_value == NULL)
    value_len = 0;
  /* The element must fit the buffer, and its length byte must hold 8 + the value length. */
  if (p_codec_info == NULL || (UINT32)VDP_IE_VALUE + value_len > info_size ||
      (UINT32)VDP_VS_HDR_LEN + value_len > 0xFF)
    return VDP_INVALID_PARAMS;
  UINT32 co_id = VDP_VENDOR_COMPANY_ID;
  p_codec_info[VDP_IE_LEN] = (UINT8)(VDP_VS_HDR_LEN + value_len);
  p_codec_info[VDP_IE_MEDIA] = (UINT8)(media_type << 4);
  p_codec_info[VDP_IE_CODEC] = VDP_CODEC_VENDOR;
  p_codec_info[VDP_IE_CO_ID] = (UINT8)(co_id >> 24);
  p_codec_info[VDP_IE_CO_ID + 1] = (UINT8)(co_id >> 16);
  p_codec_info[VDP_IE_CO_ID + 2] = (UINT8)(co_id >> 8);
  p_codec_info[VDP_IE_CO_ID + 3] = (UINT8)co_id;
  p_codec_info[VDP_IE_CODEC_ID] = (UINT8)(codec_id >> 8);
  p_codec_info[VDP_IE_CODEC_ID + 1] = (UINT8)codec_id;
  if (value_len > 0)
    memcpy(p_codec_info + VDP_IE_VALUE, p_value, value_len);
  return VDP_SUCCESS;
}

tVDP_STATUS VDP_GetVsInfo(const UINT8 *p_codec_info, UINT16 info_size, UINT8 *p_media_type,
                          UINT32 *p_co_id, UINT16 *p_codec_id, UINT8 *p_value, UINT8 value_size,
                          UINT8 *p_value_len) {
  if (p_codec_info == NULL || p_co_id == NULL || p_codec_id == NULL)
    return VDP_INVALID_PARAMS;
  /* The fixed part must be in the buffer, and the length byte may promise no more than it
   * holds. */
  if (info_size < VDP_IE_VALUE)
    return VDP_INVALID_ELEMENT;
  UINT8 len = p_codec_info[VDP_IE_LEN];
  UINT8 media_type = (UINT8)(p_codec_info[VDP_IE_MEDIA] >> 4);
  if (len < VDP_VS_HDR_LEN || (UINT32)len + 1 > info_size || media_type < VDP_MEDIA_TYPE_VIDEO ||
      media_type > VDP_MEDIA_TYPE_MAX || p_codec_info[VDP_IE_CODEC] != VDP_CODEC_VENDOR)
    return VDP_INVALID_ELEMENT;
  UINT8 value_len = (UINT8)(len - VDP_VS_HDR_LEN);
  BOOLEAN copy = p_value_len != NULL && value_len != 0 && p_value != NULL;
  if (copy && value_len > value_size)
    return VDP_INVALID_ELEMENT;

  if (p_media_type != NULL)
    *p_media_type = media_type;
  const UINT8 *p = p_codec_info + VDP_IE_CO_ID;
  *p_co_id = ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
  *p_codec_id = (UINT16)((p_codec_info[VDP_IE_CODEC_ID] << 8) | p_codec_info[VDP_IE_CODEC_ID + 1]);
  if (p_value_len != NULL) {
    *p_value_len = value_len;
    if (copy)
      memcpy(p_value, p_codec_info + VDP_IE_VALUE, value_len);
  }
  return VDP_SUCCESS;
}

UINT8 VDP_BldH263MplHdr(UINT8 *p_data, BOOLEAN p, BOOLEAN v, UINT8 plen, UINT8 pebit) {
  if (p_data == NULL || plen > VDP_H263_MAX_PLEN || pebit > VDP_H263_MAX_PEBIT)
    return 0;
  UINT16 hdr = (UINT16)((p ? 1 << 10 : 0) | (v ? 1 << 9 : 0));
  if (plen != 0)
    hdr = (UINT16)(hdr | (plen << 3) | pebit);
  p_data[0] = (UINT8)(hdr >> 8);
  p_data[1] = (UINT8)hdr;
  return VDP_H263_HDR_LEN;
}

UINT8 VDP_PrsH263MplHdr(UINT8 *p_data, UINT16 len, BOOLEAN *p_p, BOOLEAN *p_v, UINT8 *p_plen,
                        UINT8 *p_pebit) {
  if (p_data == NULL || len < VDP_H263_HDR_LEN || (p_data[0] & VDP_H263_RESERVED_MSK) != 0)
    return 0;
  UINT16 hdr = (UINT16)((p_data[0] << 8) | p_data[1]);
  BOOLEAN p = (hdr >> 10) & 1;
  BOOLEAN v = (hdr >> 9) & 1;
  UINT8 plen = (UINT8)((hdr >> 3) & 0x3F);
  UINT8 pebit = (UINT8)(hdr & 0x07);
  if (p_p != NULL)
    *p_p = p;
  if (p_v != NULL)
    *p_v = v;
  if (p_plen != NULL)
    *p_plen = plen;
  if (p_pebit != NULL)
    *p_pebit = pebit;

  UINT16 hdr_len = (UINT16)(VDP_H263_HDR_LEN + (v ? 1 : 0) + plen);
  if (hdr_len > len)
    return 0;
  if (p) {
    /* The byte looked at must be in the payload too. */
    if (hdr_len >= len)
      return 0;
    if ((p_data[hdr_len] & VDP_H263_PSC_MSK) == VDP_H263_PSC_BYTE) {
      /* The sender left out the two zero bytes of the picture start code: put them back in
       * front of the payload, over the end of the header. */
      p_data[hdr_len - 2] = 0;
      p_data[hdr_len - 1] = 0;
      return (UINT8)(hdr_len - 2);
    }
  }
  return (UINT8)hdr_len;
}
