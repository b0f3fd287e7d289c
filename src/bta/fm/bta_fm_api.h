/* FM receiver module of the application layer: the public requests, the callback events and
 * their records. Every request but two only posts a message to the stack task; the module
 * reports each operation once through the callback given at enable. */
#ifndef BTA_FM_API_H
#define BTA_FM_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

/* Status of an operation. */
typedef UINT8 tBTA_FM_STATUS;
#define BTA_FM_OK 0
#define BTA_FM_SCAN_RSSI_LOW 1
#define BTA_FM_SCAN_FAIL 2
#define BTA_FM_SCAN_ABORT 3
#define BTA_FM_SCAN_NO_RES 4
#define BTA_FM_ERR 5
#define BTA_FM_UNSPT_ERR 6
#define BTA_FM_FLAG_TOUT_ERR 7
#define BTA_FM_FREQ_ERR 8
#define BTA_FM_VCMD_ERR 9
#define BTA_FM_BUSY 10

/* Function mask of the enable request: bits 0-2 region, bit 4 RDS, bit 5 RBDS. */
typedef UINT16 tBTA_FM_FUNC_MASK;
#define BTA_FM_REGION_MASK 0x07
#define BTA_FM_RDS_BIT 0x10
#define BTA_FM_RBDS_BIT 0x20

typedef UINT8 tBTA_FM_REGION_CODE;
#define BTA_FM_REGION_MAX 5

typedef UINT8 tBTA_FM_AUDIO_MODE;
#define BTA_FM_AUTO_MODE 0
#define BTA_FM_STEREO_MODE 1
#define BTA_FM_MONO_MODE 2
#define BTA_FM_SWITCH_MODE 3

/* Audio quality reported with the audio data: 1 stereo, 2 mono, plus 4 in the auto mode. */
typedef UINT8 tBTA_FM_AUDIO_QUALITY;
#define BTA_FM_STEREO_ACTIVE 1
#define BTA_FM_MONO_ACTIVE 2
#define BTA_FM_BLEND_ACTIVE 4

/* Audio path bits: output 1, output 2, FM audio on the PCM/I2S interface (implies output 2). */
typedef UINT8 tBTA_FM_AUDIO_PATH;
#define BTA_FM_AUDIO_PATH_OUT1 0x01
#define BTA_FM_AUDIO_PATH_OUT2 0x02
#define BTA_FM_AUDIO_PATH_PCM 0x04

/* De-emphasis time constant: 0 for 50 us, 0x40 for 75 us. */
typedef UINT8 tBTA_FM_DEEMPHA_TIME;
#define BTA_FM_DEEMPHA_50U 0
#define BTA_FM_DEEMPHA_75U 0x40

typedef UINT8 tBTA_FM_RDS_B;
#define BTA_FM_RDS 0
#define BTA_FM_RBDS 1

typedef UINT8 tBTA_FM_NFE_LEVL;
#define BTA_FM_NFL_LOW 0
#define BTA_FM_NFL_MED 1
#define BTA_FM_NFL_FINE 2

/* Search step: 100 kHz or 50 kHz. */
typedef UINT8 tBTA_FM_STEP_TYPE;
#define BTA_FM_STEP_100KHZ 0x00
#define BTA_FM_STEP_50KHZ 0x10

/* Search mode: bit 7 up; low nibble 0 single search, 0x81 whole band with the receiver's
 * multi-station list, 0x82 whole band station by station; 0xFF none. */
typedef UINT8 tBTA_FM_SCAN_MODE;
#define BTA_FM_SCAN_DOWN 0x00
#define BTA_FM_SCAN_UP 0x80
#define BTA_FM_SCAN_FULL 0x81
#define BTA_FM_FAST_SCAN 0x82
#define BTA_FM_SCAN_NONE 0xFF

/* RDS condition of a search. */
#define BTA_FM_SCH_RDS_NONE 0
#define BTA_FM_SCH_RDS_PTY 1
#define BTA_FM_SCH_RDS_TP 2
typedef struct {
  UINT8 cond_type;
  UINT8 cond_val;
} tBTA_FM_SCH_RDS_COND;

/* Search criteria set at once by BTA_FmSetSchCriteria. */
#define BTA_FM_CTYPE_SNR 1
#define BTA_FM_CTYPE_COS 2

/* Alternate-frequency entry types. */
#define BTA_FM_AF_FM 1
#define BTA_FM_AF_LF 2
#define BTA_FM_AF_MF 3
#define BTA_FM_MAX_AF_LIST 25

/* An alternate-frequency list: fixed layout, 78 bytes, little-endian. */
typedef struct {
  UINT16 num_af;
  UINT8 af_type[BTA_FM_MAX_AF_LIST];
  UINT16 af_list[BTA_FM_MAX_AF_LIST];
} tBTA_FM_AF_LIST;

/* What the RDS-mode request carries for alternate frequencies: 82 bytes. */
typedef struct {
  UINT16 pi_code;
  tBTA_FM_AF_LIST af_list;
  UINT8 af_thresh;
} tBTA_FM_AF_PARAM;
static_assert(sizeof(tBTA_FM_AF_LIST) == 78 && sizeof(tBTA_FM_AF_PARAM) == 82,
              "the layouts clients exchange");

/* Blend and soft-mute configuration, sent as it is to the receiver. */
typedef struct {
  UINT8 start_snr;
  UINT8 stop_snr;
  INT8 start_rssi;
  INT8 stop_rssi;
} tBTA_FM_BLEND_CFG;
typedef struct {
  UINT8 start_mute;
  INT8 stop_atten;
  UINT8 mute_rate;
  INT8 snr40;
} tBTA_FM_SOFT_MUTE_CFG;
typedef struct {
  tBTA_FM_BLEND_CFG blend;
  tBTA_FM_SOFT_MUTE_CFG soft_mute;
} tBTA_FM_BLEND_MUTE;

/* Callback events. */
typedef UINT8 tBTA_FM_EVT;
#define BTA_FM_ENABLE_EVT 0
#define BTA_FM_DISABLE_EVT 1
#define BTA_FM_RDS_UPD_EVT 2
#define BTA_FM_SEARCH_CMPL_EVT 3
#define BTA_FM_TUNE_EVT 4
#define BTA_FM_AUD_MODE_EVT 5
#define BTA_FM_MUTE_AUD_EVT 6
#define BTA_FM_SCAN_STEP_EVT 7
#define BTA_FM_RDS_MODE_EVT 8
#define BTA_FM_AUD_PATH_EVT 9
#define BTA_FM_AUD_DATA_EVT 10
#define BTA_FM_SET_DEEMPH_EVT 11
#define BTA_FM_SET_REGION_EVT 12
#define BTA_FM_NFL_EVT 13
#define BTA_FM_RDS_TYPE_EVT 14
#define BTA_FM_CFG_BLEND_MUTE_EVT 15
#define BTA_FM_VOLUME_EVT 16
#define BTA_FM_SEARCH_EVT 17
#define BTA_FM_AF_JMP_EVT 18

typedef struct {
  tBTA_FM_STATUS status;
  UINT8 rssi;
  UINT16 freq; /* 10 kHz units */
} tBTA_FM_CHNL_DATA;
typedef struct {
  tBTA_FM_STATUS status;
  tBTA_FM_AUDIO_MODE audio_mode;
} tBTA_FM_MODE_INFO;
typedef struct {
  tBTA_FM_STATUS status;
  UINT8 rssi;
  tBTA_FM_AUDIO_QUALITY audio_mode;
} tBTA_FM_AUD_DATA;
typedef struct {
  tBTA_FM_STATUS status;
  tBTA_FM_DEEMPHA_TIME time_const;
} tBTA_FM_DEEMPH_DATA;
typedef struct {
  tBTA_FM_STATUS status;
  BOOLEAN rds_on;
  BOOLEAN af_on;
} tBTA_FM_RDS_MODE_INFO;
typedef struct {
  UINT8 rssi;
  UINT16 freq;
  INT8 cos;
  INT8 snr;
} tBTA_FM_SCAN_DAT;
typedef struct {
  tBTA_FM_STATUS status;
  BOOLEAN is_mute;
} tBTA_FM_MUTE_STAT;
typedef struct {
  tBTA_FM_STATUS status;
  tBTA_FM_REGION_CODE region;
} tBTA_FM_REGION_INFO;
typedef struct {
  tBTA_FM_STATUS status;
  tBTA_FM_RDS_B type;
} tBTA_FM_RDS_CHG_TYPE;
typedef struct {
  tBTA_FM_STATUS status;
  UINT8 rssi;
} tBTA_FM_NFE;
typedef struct {
  tBTA_FM_STATUS status;
  UINT16 volume;
} tBTA_FM_VOLUME;

/* The 6-byte record of every event; bytes not filled are 0. */
typedef union {
  tBTA_FM_STATUS status;
  tBTA_FM_CHNL_DATA chnl_info;
  tBTA_FM_MODE_INFO mode_info;
  tBTA_FM_AUD_DATA audio_data;
  tBTA_FM_DEEMPH_DATA deemphasis;
  tBTA_FM_RDS_MODE_INFO rds_mode;
  tBTA_FM_SCAN_DAT scan_data;
  tBTA_FM_MUTE_STAT mute_stat;
  tBTA_FM_STEP_TYPE scan_step;
  tBTA_FM_REGION_INFO region_info;
  tBTA_FM_RDS_CHG_TYPE rds_type;
  tBTA_FM_NFE nfloor;
  tBTA_FM_VOLUME volume;
} tBTA_FM;
static_assert(sizeof(tBTA_FM) == 6, "the record clients receive");

typedef void(tBTA_FM_CBACK)(tBTA_FM_EVT event, tBTA_FM *p_data);

tBTA_STATUS BTA_FmEnable(tBTA_FM_FUNC_MASK func_mask, tBTA_FM_CBACK *p_cback, UINT8 app_id);
tBTA_STATUS BTA_FmDisable(void);
tBTA_STATUS BTA_FmReadRDS(void);
tBTA_FM_STATUS BTA_FmSetSchCriteria(UINT8 criteria_type, INT8 *p_value);
tBTA_STATUS BTA_FmSearchFreq(tBTA_FM_SCAN_MODE scn_mode, UINT8 rssi_thresh,
                             tBTA_FM_SCH_RDS_COND *p_rds_cond);
tBTA_STATUS BTA_FmTuneFreq(UINT16 freq);
tBTA_STATUS BTA_FmSearchAbort(void);
tBTA_STATUS BTA_FmSetAudioMode(tBTA_FM_AUDIO_MODE mode);
tBTA_STATUS BTA_FmSetRDSMode(BOOLEAN rds_on, BOOLEAN af_on, tBTA_FM_AF_PARAM *p_af_struct);
tBTA_STATUS BTA_FmConfigAudioPath(tBTA_FM_AUDIO_PATH audio_path);
tBTA_STATUS BTA_FmReadAudioQuality(BOOLEAN turn_on);
tBTA_STATUS BTA_FmConfigDeemphasis(tBTA_FM_DEEMPHA_TIME time_const);
tBTA_STATUS BTA_FmMute(BOOLEAN turn_on);
tBTA_STATUS BTA_FmSetScanStep(tBTA_FM_STEP_TYPE step);
tBTA_STATUS BTA_FmSetRegion(tBTA_FM_REGION_CODE region);
tBTA_STATUS BTA_FmEstNoiseFloor(tBTA_FM_NFE_LEVL level);
tBTA_STATUS BTA_FmComboSearch(UINT16 start_freq, UINT16 end_freq, UINT8 rssi, UINT8 direction,
                              UINT8 scn_method, BOOLEAN multi_chnl,
                              tBTA_FM_SCH_RDS_COND *p_rds_cond);
tBTA_STATUS BTA_FmSetRdsRbds(tBTA_FM_RDS_B rds_type);
tBTA_FM_STATUS BTA_FmSetSignalNotifSetting(INT32 poll_interval);
tBTA_STATUS BTA_FmConfigBlendSoftMuteParams(tBTA_FM_BLEND_MUTE *p_config);
tBTA_STATUS BTA_FmVolumeControl(UINT16 volume);

#endif /* BTA_FM_API_H */
