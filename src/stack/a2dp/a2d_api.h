/* A2DP: the local source and sink service records, the search of a peer's records, and the
 * codec information elements of SBC, MPEG-1,2 Audio and MPEG-2,4 AAC with the SBC media
 * payload header (Bluetooth A2DP specification). */
#ifndef A2D_API_H
#define A2D_API_H

#include "include/bt_types.h"
#include "stack/sdp/sdp_api.h"

/* Results. */
typedef UINT8 tA2D_STATUS;
#define A2D_SUCCESS 0
#define A2D_FAIL 0x0A
#define A2D_BUSY 0x0B
#define A2D_INVALID_PARAMS 0x0C
#define A2D_WRONG_CODEC 0x0D
#define A2D_BAD_CODEC_TYPE 0xC1
#define A2D_NS_CODEC_TYPE 0xC2
#define A2D_BAD_SAMP_FREQ 0xC3
#define A2D_NS_SAMP_FREQ 0xC4
#define A2D_BAD_CH_MODE 0xC5
#define A2D_NS_CH_MODE 0xC6
#define A2D_BAD_SUBBANDS 0xC7
#define A2D_NS_SUBBANDS 0xC8
#define A2D_BAD_ALLOC_MTHD 0xC9
#define A2D_NS_ALLOC_MTHD 0xCA
#define A2D_BAD_MIN_BITPOOL 0xCB
#define A2D_NS_MIN_BITPOOL 0xCC
#define A2D_BAD_MAX_BITPOOL 0xCD
#define A2D_NS_MAX_BITPOOL 0xCE
#define A2D_BAD_LAYER 0xCF
#define A2D_NS_VBR 0xD3
#define A2D_BAD_BIT_RATE 0xD4
#define A2D_BAD_OBJ_TYPE 0xD6
#define A2D_NS_OBJ_TYPE 0xD7
#define A2D_BAD_CHANNEL 0xD8
#define A2D_BAD_BLOCK_LEN 0xDD

/* Codec types. */
#define A2D_MEDIA_CT_SBC 0x00
#define A2D_MEDIA_CT_M12 0x01
#define A2D_MEDIA_CT_M24 0x02

/* AVDTP version written into service records unless changed. */
#define A2D_AVDT_SDP_VERSION 0x0103
#define A2D_VERSION 0x0103

/* The 16-bit value of the A2DP supported-features attribute. */
#define A2D_SUPF_PLAYER 0x0001
#define A2D_SUPF_MIC 0x0002
#define A2D_SUPF_TUNER 0x0004
#define A2D_SUPF_MIXER 0x0008
#define A2D_SUPF_HEADPHONE 0x0001
#define A2D_SUPF_SPEAKER 0x0002
#define A2D_SUPF_RECORDER 0x0004
#define A2D_SUPF_AMP 0x0008

/* SBC element. */
#define A2D_SBC_INFO_LEN 6 /* the length byte: 7 bytes in all */
#define A2D_SBC_IE_SAMP_FREQ_MSK 0xF0
#define A2D_SBC_IE_SAMP_FREQ_16 0x80
#define A2D_SBC_IE_SAMP_FREQ_32 0x40
#define A2D_SBC_IE_SAMP_FREQ_44 0x20
#define A2D_SBC_IE_SAMP_FREQ_48 0x10
#define A2D_SBC_IE_CH_MD_MSK 0x0F
#define A2D_SBC_IE_CH_MD_MONO 0x08
#define A2D_SBC_IE_CH_MD_DUAL 0x04
#define A2D_SBC_IE_CH_MD_STEREO 0x02
#define A2D_SBC_IE_CH_MD_JOINT 0x01
#define A2D_SBC_IE_BLOCKS_MSK 0xF0
#define A2D_SBC_IE_BLOCKS_4 0x80
#define A2D_SBC_IE_BLOCKS_8 0x40
#define A2D_SBC_IE_BLOCKS_12 0x20
#define A2D_SBC_IE_BLOCKS_16 0x10
#define A2D_SBC_IE_SUBBAND_MSK 0x0C
#define A2D_SBC_IE_SUBBAND_4 0x08
#define A2D_SBC_IE_SUBBAND_8 0x04
#define A2D_SBC_IE_ALLOC_MD_MSK 0x03
#define A2D_SBC_IE_ALLOC_MD_S 0x02 /* SNR */
#define A2D_SBC_IE_ALLOC_MD_L 0x01 /* loudness */
#define A2D_SBC_IE_MIN_BITPOOL 2
#define A2D_SBC_IE_MAX_BITPOOL 250

/* SBC media payload header. */
#define A2D_SBC_HDR_F_MSK 0x80
#define A2D_SBC_HDR_S_MSK 0x40
#define A2D_SBC_HDR_L_MSK 0x20
#define A2D_SBC_HDR_NUM_MSK 0x0F

/* MPEG-1,2 Audio element. */
#define A2D_M12_INFO_LEN 6
#define A2D_M12_IE_LAYER_MSK 0xE0
#define A2D_M12_IE_LAYER1 0x80
#define A2D_M12_IE_LAYER2 0x40
#define A2D_M12_IE_LAYER3 0x20
#define A2D_M12_IE_CRC_MSK 0x10
#define A2D_M12_IE_CH_MD_MSK 0x0F
#define A2D_M12_IE_MPF_MSK 0x40
#define A2D_M12_IE_SAMP_FREQ_MSK 0x3F
#define A2D_M12_IE_VBR_MSK 0x80
#define A2D_M12_IE_BITRATE_MSK 0x7FFF

/* MPEG-2,4 AAC element. */
#define A2D_M24_INFO_LEN 8
#define A2D_M24_IE_OBJ_MSK 0xF0
#define A2D_M24_IE_OBJ_2LC 0x80
#define A2D_M24_IE_OBJ_4LC 0x40
#define A2D_M24_IE_OBJ_4LTP 0x20
#define A2D_M24_IE_OBJ_4S 0x10
#define A2D_M24_IE_SAMP_FREQ_96 0x0010 /* the highest; each lower rate one bit further up */
#define A2D_M24_IE_CHNL_1 0x08
#define A2D_M24_IE_CHNL_2 0x04
#define A2D_M24_IE_SAMP_FREQ_MSK 0xFFF0
#define A2D_M24_IE_CHNL_MSK 0x0C
#define A2D_M24_IE_VBR_MSK 0x80
#define A2D_M24_IE_BITRATE_MSK 0x7FFFFF

/* Search request and result. */
typedef struct {
  UINT32 db_len;
  UINT16 num_attr;
  tSDP_DISCOVERY_DB *p_db;
  UINT16 *p_attrs;
} tA2D_SDP_DB_PARAMS;

typedef struct {
  UINT16 service_len;
  UINT16 provider_len;
  char *p_service_name;  /* into the discovery database, not terminated */
  char *p_provider_name; /* into the discovery database, not terminated */
  UINT16 features;
  UINT16 avdt_version;
} tA2D_Service;

typedef void(tA2D_FIND_CBACK)(BOOLEAN found, tA2D_Service *p_service);

/* What the records and searches of the audio and the video distribution profiles share: the
 * record (the features attribute only when not 0), the start of a search (the defaults used
 * when the caller names no attributes) and the reading of the found record. */
BOOLEAN a2d_add_av_record(UINT32 sdp_handle, UINT16 service_uuid, UINT16 avdt_version,
                          UINT16 profile_uuid, UINT16 profile_version, UINT16 features,
                          const char *p_service_name, const char *p_provider_name);
BOOLEAN a2d_start_search(UINT16 service_uuid, BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS *p_db,
                         UINT16 *p_default_attrs, UINT16 num_default_attrs,
                         tSDP_DISC_CMPL_CB *p_sdp_cback);
BOOLEAN a2d_read_service(tSDP_DISCOVERY_DB *p_db, UINT16 service_uuid, tA2D_Service *p_service);

/* Codec structures: each field a bit mask in its place in the element. */
typedef struct {
  UINT8 samp_freq;
  UINT8 ch_mode;
  UINT8 block_len;
  UINT8 num_subbands;
  UINT8 alloc_mthd;
  UINT8 max_bitpool;
  UINT8 min_bitpool;
} tA2D_SBC_CIE;

typedef struct {
  UINT8 layer;
  BOOLEAN crc;
  UINT8 ch_mode;
  UINT8 mpf;
  UINT8 samp_freq;
  BOOLEAN vbr;
  UINT16 bitrate;
} tA2D_M12_CIE;

typedef struct {
  UINT8 obj_type;
  UINT16 samp_freq;
  UINT8 chnl;
  BOOLEAN vbr;
  UINT32 bitrate;
} tA2D_M24_CIE;

void A2D_Init(void);
void a2d_set_avdt_sdp_ver(UINT16 avdt_sdp_ver);
UINT8 A2D_SetTraceLevel(UINT8 new_level);
tA2D_STATUS A2D_AddRecord(UINT16 service_uuid, const char *p_service_name,
                          const char *p_provider_name, UINT16 features, UINT32 sdp_handle);
tA2D_STATUS A2D_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS *p_db,
                            tA2D_FIND_CBACK *p_cback);
/* How many bits of a mask are set: none, one, or several. */
#define A2D_SET_ZERO_BIT 0
#define A2D_SET_ONE_BIT 1
#define A2D_SET_MULTL_BIT 2
UINT8 A2D_BitsSet(UINT8 num);

tA2D_STATUS A2D_BldSbcInfo(UINT8 media_type, const tA2D_SBC_CIE *p_ie, UINT8 *p_result);
tA2D_STATUS A2D_ParsSbcInfo(tA2D_SBC_CIE *p_ie, const UINT8 *p_info, BOOLEAN for_caps);
void A2D_BldSbcMplHdr(UINT8 *p_dst, BOOLEAN frag, BOOLEAN start, BOOLEAN last, UINT8 num);
void A2D_ParsSbcMplHdr(const UINT8 *p_src, BOOLEAN *p_frag, BOOLEAN *p_start, BOOLEAN *p_last,
                       UINT8 *p_num);

tA2D_STATUS A2D_BldM12Info(UINT8 media_type, const tA2D_M12_CIE *p_ie, UINT8 *p_result);
tA2D_STATUS A2D_ParsM12Info(tA2D_M12_CIE *p_ie, const UINT8 *p_info, BOOLEAN for_caps);
tA2D_STATUS A2D_BldM24Info(UINT8 media_type, const tA2D_M24_CIE *p_ie, UINT8 *p_result);
tA2D_STATUS A2D_ParsM24Info(tA2D_M24_CIE *p_ie, const UINT8 *p_info, BOOLEAN for_caps);

#endif /* A2D_API_H */
