/* The server's audio source module: the client records it shares with the audio source
 * call-outs, the call-outs' functions it calls, and what it offers other modules. */
#ifndef ZIVO_SV_AV_H
#define ZIVO_SV_AV_H

#include "bta/av/bta_av_api.h"
#include "bta/rc/bta_rc_api.h"
#include "server/sys/zivo_status.h"
#include "stack/a2dp/a2d_api.h"

/* Codec ids of the client records (feeding formats and offered vendor codecs). */
typedef UINT8 tZIVO_AV_CODEC_ID;
#define ZIVO_AV_CODEC_SBC 0
#define ZIVO_AV_CODEC_M12 1
#define ZIVO_AV_CODEC_M24 2
#define ZIVO_AV_CODEC_PCM 5
#define ZIVO_AV_CODEC_APTX 6
#define ZIVO_AV_CODEC_SEC 7

/* Content-protection ids. */
typedef UINT16 tZIVO_AV_CP_ID;
#define ZIVO_AV_CP_ID_NONE 0
#define ZIVO_AV_CP_ID_SCMS 2
#define ZIVO_AV_CP_SCMS_COPY_FREE 2

/* A codec id with its 10-byte codec information element (11 bytes). */
typedef struct {
  tZIVO_AV_CODEC_ID id;
  UINT8 info[AVDT_CODEC_SIZE];
} tZIVO_AV_CODEC_INFO;
static_assert(sizeof(tZIVO_AV_CODEC_INFO) == 11, "client record layout");

/* The format of the audio the client feeds (16 bytes). */
typedef struct {
  UINT16 sampling_freq;
  UINT16 num_channel;
  UINT8 bit_per_sample;
} tZIVO_AV_MEDIA_FEED_CFG_PCM;

typedef struct {
  UINT16 sampling_freq;
  UINT8 ch_mode; /* 8 mono, 4 dual, 2 stereo, 1 joint stereo */
} tZIVO_AV_MEDIA_FEED_CFG_VENDOR;

typedef union {
  tZIVO_AV_MEDIA_FEED_CFG_PCM pcm;
  tZIVO_AV_MEDIA_FEED_CFG_VENDOR aptx;
  tZIVO_AV_MEDIA_FEED_CFG_VENDOR sec;
  tA2D_SBC_CIE sbc;
  tA2D_M12_CIE mp3;
  tA2D_M24_CIE aac;
} tZIVO_AV_MEDIA_FEED_CFG;

typedef struct {
  tZIVO_AV_CODEC_ID format;
  tZIVO_AV_MEDIA_FEED_CFG cfg;
} tZIVO_AV_MEDIA_FEEDINGS;
static_assert(sizeof(tZIVO_AV_MEDIA_FEEDINGS) == 16, "client record layout");

/* Events the call-outs forward to this module (module 15), beside the service's own. */
#define ZIVO_SV_AV_CO_DELAY_EVT 22
#define ZIVO_SV_AV_CO_CAPS_DONE_EVT 50
#define ZIVO_SV_AV_CO_START_EVT 51

/* Event 22: a delay report of the sink. */
typedef struct {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT16 delay;
} tZIVO_SV_AV_CO_DELAY;

/* Event 51: the call-out start's outcome. */
typedef struct {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  tBTA_AV_STATUS status;
} tZIVO_SV_AV_CO_START;

/* The call-outs' functions the module calls (server/call-out/bta_av_co.cc). */
void bta_av_co_init(void);
tZIVO_STATUS bta_av_co_set_aptx_caps(const tZIVO_AV_CODEC_INFO *p_caps);
tZIVO_STATUS bta_av_co_set_sec_caps(const tZIVO_AV_CODEC_INFO *p_caps);
BOOLEAN bta_av_co_audio_cfg_set(const tZIVO_AV_MEDIA_FEEDINGS *p_feeding, tZIVO_AV_CP_ID cp_id,
                                UINT8 scms_flag, tZIVO_STATUS *p_status);
BOOLEAN bta_av_co_audio_cfg_supported(tZIVO_STATUS *p_status);
void bta_av_co_audio_cfg_reset(void);
BOOLEAN bta_av_co_audio_get_sbc_config(tA2D_SBC_CIE *p_sbc_config, UINT16 *p_minmtu);
void bta_av_co_audio_hndl_discard_cfg(tBTA_AV_HNDL hndl);
void bta_av_co_audio_relay_reconfig_codec(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type,
                                          UINT8 *p_codec_info);
BOOLEAN bta_av_co_peer_cp_supported(tBTA_AV_HNDL hndl);
BOOLEAN bta_av_co_peer_aptx_supported(tBTA_AV_HNDL hndl);
BOOLEAN bta_av_co_peer_aptx_cp_supported(tBTA_AV_HNDL hndl);
BOOLEAN bta_av_co_peer_sec_supported(tBTA_AV_HNDL hndl);
tZIVO_AV_CP_ID bta_av_co_cp_get_configured_id(void);
UINT8 bta_av_co_cp_get_flag(void);

/* The SBC sampling frequency a PCM feeding rate is encoded at (A2D_SBC_IE_SAMP_FREQ_44 or
 * _48): the rates of the 44.1 kHz family and those of the 48 kHz family; 0 for any other. */
inline UINT8 zivo_av_pcm_sbc_freq(UINT16 rate) {
  switch (rate) {
    case 11025:
    case 22050:
    case 44100:
      return A2D_SBC_IE_SAMP_FREQ_44;
    case 8000:
    case 12000:
    case 16000:
    case 24000:
    case 32000:
    case 48000:
      return A2D_SBC_IE_SAMP_FREQ_48;
    default:
      return 0;
  }
}

/* Event 52: the sink's relayed stream changed its codec. */
#define ZIVO_SV_AV_RELAY_CODEC_EVT 52

/* The highest busy level. */
#define ZIVO_SV_AV_MAX_BUSY_LEVEL 5

/* What the module offers other modules. */
UINT8 zivo_sv_av_get_busy_level(void);
/* TRUE while the stream is started. */
BOOLEAN zivo_sv_av_is_streaming(void);
/* TRUE while the service is enabled and registered. */
BOOLEAN zivo_sv_av_cb_is_ready(void);
/* Whether a connection record holds the device, or the remote-control handle (whose device is
 * copied out). */
BOOLEAN zivo_sv_av_cb_is_connected_by_bda(BD_ADDR bda);
BOOLEAN zivo_sv_av_cb_is_connected_by_rc_handle(UINT8 rc_handle, BD_ADDR bda_out);
/* An event of the standalone remote-control module for a device this module holds (stack
 * task): `bda` is the device's address as this module knows it. */
void zivo_sv_av_rc_handle_event(UINT8 event, UINT8 rc_handle, BD_ADDR bda, tBTA_RC *p_data);

/* The posts the module may keep (zivo_sv_post_or_keep) at once: the stream's start, its stop,
 * the restart or suspend after a reconfiguration, the call-outs' reconfigurations of the
 * peers' streams that the relay's codec change or a start event asked for (one post for every
 * peer), the route the stream owes audio routing, and the answers to the peer kept by each
 * connection record (two). */
#define ZIVO_SV_AV_KEPT_POSTS 7

#endif /* ZIVO_SV_AV_H */
