/* The server's audio sink module: the records its call-outs forward to it, the client records
 * of the sink that other modules share, and what it offers the call-outs and other modules. */
#ifndef ZIVO_SV_AVK_H
#define ZIVO_SV_AVK_H

#include "bta/avk/bta_avk_api.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_status.h"
#include "stack/avdt/avdt_api.h"

/* Content-protection ids and the SCMS-T flag of event 758. */
typedef UINT16 tZIVO_AVK_CP_ID;
#define ZIVO_AVK_CP_ID_NONE 0
#define ZIVO_AVK_CP_ID_SCMS 2
typedef UINT8 tZIVO_AVK_CP_SCMS_FLAG;
#define ZIVO_AVK_CP_SCMS_NONE 4 /* no SCMS-T header seen yet */

/* Call-out events forwarded as module 18. */
#define ZIVO_SV_AVK_A_CO_INIT 0
#define ZIVO_SV_AVK_A_CO_DISC 1
#define ZIVO_SV_AVK_A_CO_GET_CFG 2
#define ZIVO_SV_AVK_A_CO_SET_CFG 3
#define ZIVO_SV_AVK_A_CO_OPEN 4
#define ZIVO_SV_AVK_A_CO_CLOSE 5
#define ZIVO_SV_AVK_A_CO_DELAY 6
#define ZIVO_SV_AVK_A_CO_START 7
#define ZIVO_SV_AVK_A_CO_STOP 8
#define ZIVO_SV_AVK_A_CO_CP 9

typedef struct {
  UINT8 num_seps;
  UINT8 num_src;
  BD_ADDR bd_addr;
} tZIVO_SV_AVK_AA_CO_DISC_MSG;

typedef struct {
  tBTA_AVK_CODEC codec_type;
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT8 sep_info_idx;
  UINT8 seid;
} tZIVO_SV_AVK_AA_CO_GET_CFG_MSG;

typedef struct {
  tBTA_AVK_CODEC codec_type;
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT8 seid;
  BD_ADDR bd_addr;
  UINT8 status; /* 0: accepted; else the refusal's error */
} tZIVO_SV_AVK_AA_CO_SET_CFG_MSG;

typedef struct {
  tBTA_AVK_CODEC codec_type;
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT16 mtu;
  BD_ADDR bd_addr;
} tZIVO_SV_AVK_AA_CO_OPEN_MSG;

typedef struct {
  tBTA_AVK_HNDL hndl;
  UINT8 err;
} tZIVO_SV_AVK_AA_CO_DELAY_MSG;

typedef struct {
  tBTA_AVK_CODEC codec_type;
} tZIVO_SV_AVK_AA_CO_START_MSG;

typedef struct {
  tZIVO_AVK_CP_ID id;
  tZIVO_AVK_CP_SCMS_FLAG info;
} tZIVO_SV_AVK_AA_CO_CP_MSG;

/* What the call-outs and other modules ask of the module. */
/* Copies the streaming device's address out; FALSE (and zeros) when no device streams. */
BOOLEAN zivo_sv_avk_get_streaming_bda(BD_ADDR bda_out);
/* Offers a device as the streaming device (status 0 from every caller). */
void zivo_sv_avk_new_device_streaming(BD_ADDR bda, tZIVO_STATUS status);
/* TRUE while some device is the streaming device. */
BOOLEAN zivo_sv_avk_is_streaming(void);
/* TRUE once a registration request was accepted. */
BOOLEAN zivo_sv_avk_is_registered(void);
/* The SBC sampling frequency and channel count of an element's bits (0 when not one). */
UINT16 zivo_sv_avk_get_sbc_sampling_freq(UINT8 sbc_samp_freq);
UINT16 zivo_sv_avk_get_sbc_num_channel(UINT8 sbc_channel_mode);
/* Received audio is relayed while set and the audio source streams. */
BOOLEAN zivo_sv_avk_should_relay_audio(void);

#endif /* ZIVO_SV_AVK_H */
