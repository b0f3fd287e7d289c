/* VDP: the local video source and sink service records, the search of a peer's records, the
 * video codec information elements of AVDTP (H.263, MPEG-4 Visual and the vendor-specific
 * form) and the H.263 payload header of RFC 4629 that precedes video data in a media packet. */
#ifndef VDP_API_H
#define VDP_API_H

#include "include/bt_types.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/sdp/sdp_api.h"

/* Results. */
typedef UINT8 tVDP_STATUS;
#define VDP_SUCCESS 0
#define VDP_FAIL 0x0A
#define VDP_BUSY 0x0B
#define VDP_INVALID_PARAMS 0x0C
#define VDP_INVALID_ELEMENT 0x0D

/* Service classes and the profile. */
#define UUID_SERVCLASS_VIDEO_SOURCE 0x1303
#define UUID_SERVCLASS_VIDEO_SINK 0x1304
#define UUID_SERVCLASS_VIDEO_DISTRIBUTION 0x1305
#define VDP_VERSION 0x0100
#define VDP_AVDT_SDP_VERSION 0x0103

/* Media types and codec types of a video codec element. */
#define VDP_MEDIA_TYPE_VIDEO 1
#define VDP_MEDIA_TYPE_MAX 2
#define VDP_CODEC_H263_BASELINE 1
#define VDP_CODEC_MPEG4_SP 2
#define VDP_CODEC_H263_P3 3
#define VDP_CODEC_H263_P8 4
#define VDP_CODEC_VENDOR 0xFF

/* Element lengths: the length byte of a standard element, the fixed part of a vendor one. */
#define VDP_INFO_LEN 3
#define VDP_VS_HDR_LEN 8

/* Levels masks: bit 7 is the first level and is always set. */
#define VDP_H263_LEVELS_MSK 0xE0
#define VDP_MPEG4_LEVELS_MSK 0xF0
#define VDP_LEVEL_FIRST 0x80

/* H.263 payload header. */
#define VDP_H263_HDR_LEN 2
#define VDP_H263_MAX_PLEN 63
#define VDP_H263_MAX_PEBIT 7

/* Search request (as A2DP's) and result. */
typedef tA2D_SDP_DB_PARAMS tVDP_SDP_DB_PARAMS;

typedef struct {
  UINT16 service_len;
  UINT16 provider_len;
  char *p_service_name;  /* into the discovery database, not terminated */
  char *p_provider_name; /* into the discovery database, not terminated */
  UINT16 avdt_version;
} tVDP_Service;

typedef void(tVDP_FIND_CBACK)(BOOLEAN found, tVDP_Service *p_service);

void VDP_Init(void);
UINT8 VDP_SetTraceLevel(UINT8 new_level);
tVDP_STATUS VDP_AddRecord(UINT16 service_uuid, const char *p_service_name,
                          const char *p_provider_name, UINT32 sdp_handle);
tVDP_STATUS VDP_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tVDP_SDP_DB_PARAMS *p_db,
                            tVDP_FIND_CBACK *p_cback);

/* A standard video codec element (4 bytes). */
tVDP_STATUS VDP_SetCodecInfo(UINT8 *p_codec_info, UINT8 media_type, UINT8 codec_type,
                             UINT8 levels_mask);
tVDP_STATUS VDP_GetCodecInfo(const UINT8 *p_codec_info, UINT8 *p_media_type, UINT8 *p_codec_type,
                             UINT8 *p_levels_mask);

/* A vendor-specific video codec element in a buffer of info_size bytes: 9 bytes and the
 * value. Getting copies at most value_size value bytes. */
tVDP_STATUS VDP_SetVsInfo(UINT8 *p_codec_info, UINT16 info_size, UINT8 media_type, UINT16 codec_id,
                          const UINT8 *p_value, UINT8 value_len);
tVDP_STATUS VDP_GetVsInfo(const UINT8 *p_codec_info, UINT16 info_size, UINT8 *p_media_type,
                          UINT32 *p_co_id, UINT16 *p_codec_id, UINT8 *p_value, UINT8 value_size,
                          UINT8 *p_value_len);

/* The H.263 payload header: builds 2 bytes (0 when refused); parses the header of a payload
 * of len bytes and returns the bytes before the video data (0 when malformed). */
UINT8 VDP_BldH263MplHdr(UINT8 *p_data, BOOLEAN p, BOOLEAN v, UINT8 plen, UINT8 pebit);
UINT8 VDP_PrsH263MplHdr(UINT8 *p_data, UINT16 len, BOOLEAN *p_p, BOOLEAN *p_v, UINT8 *p_plen,
                        UINT8 *p_pebit);

#endif /* VDP_API_H */
