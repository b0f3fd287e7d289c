/* Audio routing of the application layer: a user registers, then sets the codec and the
 * route of the controller's audio path. Results reach the user's callback. */
#ifndef BTA_RT_API_H
#define BTA_RT_API_H

#include "include/bt_types.h"

/* Callback events. */
typedef UINT8 tBTA_RT_EVT;
#define BTA_RT_REGISTER_EVT 0
#define BTA_RT_SET_CODEC_EVT 1
#define BTA_RT_SET_ROUTE_EVT 2
#define BTA_RT_SET_MIXING_EVT 3
#define BTA_RT_BURST_FRAMES_IND_EVT 4
#define BTA_RT_BURST_END_EVT 5
#define BTA_RT_SET_SUB_ROUTE_EVT 6

#define BTA_RT_SUCCESS 0
#define BTA_RT_FAIL 1

typedef struct {
  UINT8 status;
  UINT16 rt_handle;
} tBTA_RT_REG;

typedef struct {
  UINT8 status;
  UINT32 param;
} tBTA_RT_SET;

typedef union {
  tBTA_RT_REG reg;
  tBTA_RT_SET set;
} tBTA_RT;

typedef void(tBTA_RT_CBACK)(tBTA_RT_EVT event, tBTA_RT *p_data);

/* Codec types (bit values). */
typedef UINT16 tAUDIO_CODEC_TYPE;
#define AUDIO_CODEC_NONE 0x0000
#define AUDIO_CODEC_SBC_ENC 0x0001

typedef struct {
  UINT8 sampling_freq;
  UINT8 channel_mode;
  UINT8 block_length;
  UINT8 num_subbands;
  UINT8 alloc_method;
  UINT8 bitpool_size;
} tCODEC_INFO_SBC;

typedef union {
  tCODEC_INFO_SBC sbc;
} tCODEC_INFO;

void BTA_RtRegister(tBTA_RT_CBACK *p_cback);
void BTA_RtDeregister(UINT16 rt_handle);
void BTA_RtSetAudioCodec(UINT16 rt_handle, tAUDIO_CODEC_TYPE codec_type, tCODEC_INFO *p_codec_info);
void BTA_RtSetAudioRoute(UINT16 rt_handle, UINT8 src, UINT8 src_sf, UINT8 out, UINT8 codec_sf,
                         UINT8 i2s_sf, UINT8 eq_mode);

#endif /* BTA_RT_API_H */
