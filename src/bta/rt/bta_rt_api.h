/* Audio routing of the application layer (module 47): a user registers, then steers the audio
 * paths of the controller-resident lite stack: the codec its audio processor runs, the route
 * from a source to outputs, mixing, equaliser and volume, and burst playback. Results reach
 * the user's callback; the API functions only post messages to the stack task. */
#ifndef BTA_RT_API_H
#define BTA_RT_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

#define BTA_ID_RT 47

/* Callback events. */
typedef UINT8 tBTA_RT_EVT;
#define BTA_RT_REGISTER_EVT 0
#define BTA_RT_SET_CODEC_EVT 1
#define BTA_RT_SET_ROUTE_EVT 2
#define BTA_RT_SET_MIXING_EVT 3
#define BTA_RT_BURST_FRAMES_IND_EVT 4
#define BTA_RT_BURST_END_EVT 5
#define BTA_RT_SET_SUB_ROUTE_EVT 6
#define BTA_RT_AUDIO_INFO_EVT 7

#define BTA_RT_SUCCESS 0
#define BTA_RT_FAIL 1

/* Sources and mixing sources of the path table, outputs of one entry. */
#define BTA_RT_NUM_SRC 6
#define BTA_RT_NUM_MIX 7
typedef UINT16 tAUDIO_MULTI_ROUTE_OUT;

/* The route source that means none. */
#define AUDIO_ROUTE_SRC_NONE 0x80
/* The source of burst playback. */
#define AUDIO_ROUTE_SRC_BURST 3

typedef struct {
  UINT8 status;
  UINT16 rt_handle;
} tBTA_RT_REG;

typedef struct {
  UINT8 status;
  UINT32 param;
} tBTA_RT_SET;

typedef struct {
  UINT8 status;
  UINT16 codec_info;
  tAUDIO_MULTI_ROUTE_OUT audio_path_table[BTA_RT_NUM_SRC][BTA_RT_NUM_MIX];
} tBTA_RT_AUDIO_INFO;

typedef union {
  tBTA_RT_REG reg;
  tBTA_RT_SET set;
  tBTA_RT_AUDIO_INFO info;
} tBTA_RT;

typedef void(tBTA_RT_CBACK)(tBTA_RT_EVT event, tBTA_RT *p_data);

/* Codec types (bit values). */
typedef UINT16 tAUDIO_CODEC_TYPE;
#define AUDIO_CODEC_NONE 0x0000
#define AUDIO_CODEC_SBC_ENC 0x0001
#define AUDIO_CODEC_SBC_DEC 0x0002
#define AUDIO_CODEC_MP3_ENC 0x0004
#define AUDIO_CODEC_MP3_DEC 0x0008
#define AUDIO_CODEC_AAC_ENC 0x0010
#define AUDIO_CODEC_AAC_DEC 0x0020
#define AUDIO_CODEC_AAC_PLUS_ENC 0x0040
#define AUDIO_CODEC_AAC_PLUS_DEC 0x0080
#define AUDIO_CODEC_MP2_ENC 0x0100
#define AUDIO_CODEC_MP2_DEC 0x0200
#define AUDIO_CODEC_MP2_5_ENC 0x0400
#define AUDIO_CODEC_MP2_5_DEC 0x0800

typedef struct {
  UINT8 sampling_freq;
  UINT8 channel_mode;
  UINT8 block_length;
  UINT8 num_subbands;
  UINT8 alloc_method;
  UINT8 bitpool_size;
} tCODEC_INFO_SBC;

typedef struct {
  UINT8 ch_mode;
  UINT8 sampling_freq;
  UINT8 bitrate_index;
} tCODEC_INFO_MP3;

typedef struct {
  UINT16 sampling_freq;
  UINT8 channel_mode;
  UINT32 bitrate;
  UINT32 sbr_profile;
} tCODEC_INFO_AAC;

typedef union {
  tCODEC_INFO_SBC sbc;
  tCODEC_INFO_MP3 mp3;
  tCODEC_INFO_AAC aac;
} tCODEC_INFO;

/* Scales of the primary and the mixed source, per side. */
typedef struct {
  UINT8 pri_l;
  UINT8 mix_l;
  UINT8 pri_r;
  UINT8 mix_r;
} tMIX_SCALE_CONFIG;

typedef struct {
  UINT16 amp[2];
  UINT16 tone[2];
  UINT16 mark[2];
  UINT16 space[2];
} tCHIRP_CONFIG;

/* Equaliser gains: left g0..g4 and gl, then right. */
#define BTA_RT_EQ_GAINS 12
typedef struct {
  UINT32 gain[BTA_RT_EQ_GAINS];
} tEQ_GAIN_CONFIG;

void bta_rt_init(void);
/* The registration and the deregistration return BTA_NO_RESOURCES when no buffer carried them. */
tBTA_STATUS BTA_RtRegister(tBTA_RT_CBACK *p_cback);
tBTA_STATUS BTA_RtDeregister(UINT16 rt_handle);
void BTA_RtSendBurstData(UINT16 length);
void BTA_RtFlushBurstBuffer(void);
/* The codec and route requests report their post: BTA_NO_RESOURCES when no buffer carried them. */
tBTA_STATUS BTA_RtSetAudioCodec(UINT16 rt_handle, tAUDIO_CODEC_TYPE codec_type,
                                tCODEC_INFO *p_codec_info);
void BTA_RtSetCodecBitRate(UINT16 rt_handle, tAUDIO_CODEC_TYPE codec_type, UINT32 param);
tBTA_STATUS BTA_RtSetAudioRoute(UINT16 rt_handle, UINT8 src, UINT8 src_sf, UINT8 out,
                                UINT8 codec_sf, UINT8 i2s_sf, UINT8 eq_mode);
void BTA_RtSetAudioMixing(UINT16 rt_handle, UINT8 mix_src, UINT8 mix_src_sf,
                          tMIX_SCALE_CONFIG *p_scale, tCHIRP_CONFIG *p_chirp);
void BTA_RtSetEQMode(UINT16 rt_handle, UINT8 eq_mode);
void BTA_RtSetEQGainConfig(UINT16 rt_handle, tEQ_GAIN_CONFIG *p_gain);
void BTA_RtSetDigitalVolume(UINT16 rt_handle, UINT8 volume);
void BTA_RtSetAudioScale(UINT16 rt_handle, tMIX_SCALE_CONFIG *p_scale);
void BTA_RtSetSubRoute(UINT16 rt_handle, UINT8 src, UINT8 src_sf, UINT8 out, UINT8 codec_sf,
                       UINT8 i2s_sf, UINT8 eq_mode);
void BTA_RtReadAudioInfo(UINT16 rt_handle);

/* Call-outs of burst playback: fill `length` bytes of burst data (TRUE when filled), and take
 * burst data from the controller (the call-out owns the buffer). */
BOOLEAN bta_rt_co_tx_burst_data(UINT8 *p_buf, UINT16 length);
void bta_rt_co_rx_burst_data(BT_HDR *p_buf);

#endif /* BTA_RT_API_H */
