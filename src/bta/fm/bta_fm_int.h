/* FM receiver module, inside: the events, the request messages, the control block, the
 * register command queue and the actions of the state machine. Everything here runs in the
 * stack task. */
#ifndef BTA_FM_INT_H
#define BTA_FM_INT_H

#include "bta/fm/bta_fm_api.h"
#include "bta/sys/bta_sys.h"
#include "include/gki_types.h"
#include "stack/hcic/hcimsgs.h"

/* Events: module id << 8 | n. */
#define BTA_FM_EVT_BASE (BTA_ID_FM << 8)
enum {
  BTA_FM_API_ENABLE_EVT = BTA_FM_EVT_BASE, /* 9728 */
  BTA_FM_API_DISABLE_EVT,
  BTA_FM_API_READ_RDS_EVT,
  BTA_FM_API_SFREQ_EVT,
  BTA_FM_API_TFREQ_EVT,
  BTA_FM_API_AUD_MODE_EVT,
  BTA_FM_API_MUTE_EVT,
  BTA_FM_API_SCANSTEP_EVT,
  BTA_FM_API_RDS_MODE_EVT,
  BTA_FM_API_AUD_PATH_EVT,
  BTA_FM_API_AUD_DATA_EVT,
  BTA_FM_API_DEEMPHA_EVT,
  BTA_FM_API_SET_REG_EVT,
  BTA_FM_API_NFE_EVT,
  BTA_FM_API_RDS_TYPE_EVT,
  BTA_FM_API_BLEND_MUTE_EVT,
  BTA_FM_API_VOLUME_EVT,
  BTA_FM_API_COMBO_SFREQ_EVT, /* 9745 */
  BTA_FM_INT_ENABLE_EVT,      /* 9746 */
  BTA_FM_VSC_CMPL_EVT,
  BTA_FM_INT_DISABLE_EVT,
  BTA_FM_INT_CMPL_EVT,
  BTA_FM_RDS_FLAG_TOUT_EVT, /* 9750 */
  BTA_FM_UPD_TOUT_EVT,
  BTA_FM_RDS_READ_TOUT_EVT,
  BTA_FM_INTRP_EVT,
  BTA_FM_RDS_CHK_TOUT_EVT,
  BTA_FM_RDS_SCAN_EVT,
  BTA_FM_SCAN_CMPL,
  BTA_FM_API_ABORT_EVT, /* 9757 */
  BTA_FM_INT_AF_JUMP_EVT,
  BTA_FM_AUD_PAUSE_EVT,
  BTA_FM_AF_NEXT_ATMP_EVT, /* 9760 */
  BTA_FM_AF_JUMP_CMPL_EVT,
  BTA_FM_ENABLE_TOUT_EVT,
  BTA_FM_VSE_EVT,
  BTA_FM_VSC_EVT, /* 9764 */
  BTA_FM_MAX_EVT
};
#define BTA_FM_NUM_EVTS (BTA_FM_MAX_EVT - BTA_FM_EVT_BASE)

/* States. */
typedef UINT8 tBTA_FM_STATE;
enum {
  BTA_FM_IDLE_ST,
  BTA_FM_ACTIVE_ST,
  BTA_FM_BUSY_ST,
  BTA_FM_MAINT_ST,
  BTA_FM_QUEUE_ST,
  BTA_FM_JUMP_ST,
  BTA_FM_SEARCH_ST,
  BTA_FM_NUM_STATES
};

/* Every message of the module is taken at this size, so that a saved request can be copied
 * whole whatever its kind. */
#define BTA_FM_MSG_SIZE 272

typedef struct {
  BT_HDR hdr;
  UINT8 app_id;
  tBTA_FM_CBACK *p_cback;
  tBTA_FM_FUNC_MASK func_mask;
} tBTA_FM_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  tBTA_FM_SCAN_MODE sch_mode;
  UINT8 rssi_thresh;
  tBTA_FM_SCH_RDS_COND *p_rds_cond; /* points at rds_cond below, or null */
  tBTA_FM_SCH_RDS_COND rds_cond;
} tBTA_FM_API_SEARCH;

typedef struct {
  BT_HDR hdr;
  UINT16 freq;
} tBTA_FM_API_TUNE;

typedef struct {
  BT_HDR hdr;
  BOOLEAN turn_on;
} tBTA_FM_BOOL_DATA;

typedef struct {
  BT_HDR hdr;
  BOOLEAN rds_on;
  BOOLEAN af_on;
  tBTA_FM_AF_PARAM af_param;
} tBTA_FM_RDS_MODE;

typedef struct {
  BT_HDR hdr;
  tBTA_FM_BLEND_MUTE config;
} tBTA_FM_API_BLEND_MUTE;

typedef struct {
  BT_HDR hdr;
  UINT16 s_freq;
  UINT16 e_freq;
  UINT8 rssi_thresh;
  UINT8 direction;
  UINT8 scn_method;
  BOOLEAN multi_chnl;
  tBTA_FM_SCH_RDS_COND *p_rds_cond;
  tBTA_FM_SCH_RDS_COND rds_cond;
} tBTA_FM_API_COMBO_SEARCH;

/* A register command's completion as the module receives it. */
#define BTA_FM_VSC_PARAM_MAX 255
typedef struct {
  UINT16 opcode;
  UINT16 param_len;
  UINT8 param_buf[BTA_FM_VSC_PARAM_MAX];
} tBTA_FM_VSC_DATA;
typedef struct {
  BT_HDR hdr;
  tBTA_FM_VSC_DATA vsc_data;
} tBTA_FM_VSC_CMPL;

typedef union {
  BT_HDR hdr;
  tBTA_FM_API_ENABLE enable;
  tBTA_FM_API_SEARCH search;
  tBTA_FM_API_TUNE tune;
  tBTA_FM_BOOL_DATA bool_data;
  tBTA_FM_RDS_MODE rds_mode;
  tBTA_FM_API_BLEND_MUTE blend_mute;
  tBTA_FM_API_COMBO_SEARCH combo_search;
  tBTA_FM_VSC_CMPL vsc_cmpl;
  UINT8 raw[BTA_FM_MSG_SIZE];
} tBTA_FM_DATA;
static_assert(sizeof(tBTA_FM_DATA) == BTA_FM_MSG_SIZE, "FM messages are one size");

/* The register command queue: a ring of 15 slots holding at most 14 commands. */
#define BTA_FM_VCMD_Q_SIZE 15
typedef struct {
  UINT8 data[4];
  UINT8 i2c_addr;
  UINT8 chk_type;
} tBTA_FM_VCMD_DATA;
typedef struct {
  tBTA_FM_VCMD_DATA cmd[BTA_FM_VCMD_Q_SIZE];
  UINT8 rear;
  UINT8 head;
  UINT8 next;
} tBTA_FM_VCMD_Q;

/* chk_type bits and the param values of the queueing functions. */
#define BTA_FM_CHK_READ 0x01
#define BTA_FM_CHK_CHECK 0x08
#define BTA_FM_CHK_END 0x80
#define BTA_FM_PARAM_CHK 0x08
#define BTA_FM_PARAM_END 0x80
#define BTA_FM_PARAM_CHK_END 0x88

/* Registers. */
#define BTA_FM_REG_SYS_CTRL 0x00
#define BTA_FM_REG_AUD_CTRL0 0x01
#define BTA_FM_REG_RDS_CTRL0 0x02
#define BTA_FM_REG_AF_MODE 0x04
#define BTA_FM_REG_AUD_CTRL 0x05
#define BTA_FM_REG_SRCH_CTRL 0x07
#define BTA_FM_REG_SNR_THRESH 0x08
#define BTA_FM_REG_SRCH_TUNE 0x09
#define BTA_FM_REG_FREQ 0x0A
#define BTA_FM_REG_AF_FREQ 0x0C
#define BTA_FM_REG_RSSI 0x0F
#define BTA_FM_REG_MASK 0x10
#define BTA_FM_REG_FLAG 0x12
#define BTA_FM_REG_RDS_WLINE 0x14
#define BTA_FM_REG_BLKB_MATCH 0x16
#define BTA_FM_REG_BLKB_MASK 0x18
#define BTA_FM_REG_PI 0x1A
#define BTA_FM_REG_PI_MASK 0x1C
#define BTA_FM_REG_PCM_ROUTE 0x4D
#define BTA_FM_REG_RDS_DATA 0x80
#define BTA_FM_REG_AF_RESULT 0x90
#define BTA_FM_REG_STARTUP 0xAB
#define BTA_FM_REG_COS_THRESH 0xDE
#define BTA_FM_REG_SNR 0xDF
#define BTA_FM_REG_VOLUME 0xF8
#define BTA_FM_REG_BLEND_MUTE 0xF9
#define BTA_FM_REG_SRCH_BOUND 0xFB
#define BTA_FM_REG_PRESET_MODE 0xFC
#define BTA_FM_REG_SRCH_STEP 0xFD
#define BTA_FM_REG_MAX_PRESET 0xFE
#define BTA_FM_REG_PRESET_LIST 0xFF

#define BTA_FM_VSC_OPCODE 0xFC15
#define BTA_FM_VSE_SUBCODE 8
#define BTA_FM_HCI_CMD_TOUT 0x1F

/* Interrupt bits of the mask and status registers. */
#define BTA_FM_INT_SCH_CMPL 0x0001
#define BTA_FM_INT_SCH_FAIL 0x0002
#define BTA_FM_INT_AUD_PAUSE 0x0010
#define BTA_FM_INT_STEREO 0x0020
#define BTA_FM_INT_RDS 0x0200
#define BTA_FM_INT_BLKB_MATCH 0x0800

/* fm_rds_flag bits. */
#define BTA_FM_FLAG_DISCARD 0x01
#define BTA_FM_FLAG_MASK_WAIT 0x02
#define BTA_FM_FLAG_CMD_RUNNING 0x04

/* live_upd_on bits. */
#define BTA_FM_LIVE_CLIENT 0x01
#define BTA_FM_LIVE_AF 0x02
#define BTA_FM_LIVE_TUNED 0x10

#define BTA_FM_RDS_UNIT 3
#define BTA_FM_RDS_READ_LEN 240
#define BTA_FM_NFE_READ_LEN 200
#define BTA_FM_MAX_STATIONS 48
#define BTA_FM_FLAG_TOUT_MS 15000
#define BTA_FM_PAUSE_TOUT_MS 3000
#define BTA_FM_RDS_CHK_TOUT_MS 700
#define BTA_FM_JUMP_RETRY_MS 100
#define BTA_FM_BER_TOUT_MS 10000
#define BTA_FM_DEFAULT_NFL 93

/* Controllers without the search-boundary register (and, the first, without the step one). */
#define BTA_FM_LMP_NO_BOUNDS_1 0x2222
#define BTA_FM_LMP_NO_BOUNDS_2 0x410B

/* Alternate-frequency state. */
typedef UINT8 tBTA_FM_AF_STATUS;
#define BTA_FM_AF_ABORTED 16
typedef struct {
  tBTA_FM_AF_STATUS jump_status;
  UINT16 pi_code;
  tBTA_FM_AF_LIST af_list;
  UINT16 last_unsorted;
  UINT16 last_oshi_idx;
  UINT16 last_rssi_idx;
  UINT32 filter_rssi;
  UINT32 filter_snr;
  BOOLEAN snr_valid;
  UINT8 rssi_thresh;
  UINT8 snr_thresh;
  UINT8 rssi_low_timer;
  UINT8 jump_cmpl;
  UINT32 filter_ber;
  TIMER_LIST_ENT ber_low_timer;
} tBTA_FM_AF_CB;

/* jump_cmpl bits. */
#define BTA_FM_JUMP_NO_MORE 0x01
#define BTA_FM_JUMP_RETRY_WAIT 0x20
#define BTA_FM_JUMP_RUNNING 0x40
#define BTA_FM_JUMP_DONE 0x80

#define BTA_FM_BER_FULL 8192000u
#define BTA_FM_BER_START 2457600u
#define BTA_FM_BER_HIGH 4915200u

/* Noise-floor estimation. */
typedef struct {
  INT32 rssi[3];
  INT32 sample_num;
  INT32 noisefloor;
  BOOLEAN n_plateau;
  BOOLEAN n_hole;
} tBTA_FM_NF_CB;

/* Configuration. */
typedef struct {
  UINT16 low_bound;
  UINT16 high_bound;
  UINT8 deemphasis;
  UINT8 scan_step;
} tBTA_FM_CFG_ENTY;
typedef struct {
  tBTA_FM_CFG_ENTY reg_cfg_tbl[BTA_FM_REGION_MAX];
  INT32 aud_timer_value; /* the default; the period in force is bta_fm_aud_timer_value */
  INT32 rds_timer_value;
  INT32 enable_delay_val;
  UINT8 rds_read_size;
  UINT8 max_station;
} tBTA_FM_CFG;

extern const tBTA_FM_CFG *p_bta_fm_cfg;
extern const UINT16 bta_fm_sch_step_size[2];
/* The audio-quality poll period, ms: written by BTA_FmSetSignalNotifSetting from any task. */
extern INT32 bta_fm_aud_timer_value;

typedef struct {
  tBTA_FM_AF_CB af_cb;
  UINT8 blend_mute_cfg[8];
  UINT16 freq;
  tBTA_FM_FUNC_MASK func_mask;
  tBTA_FM_CBACK *p_cback;
  tBTA_FM_STATE state;
  UINT8 status;
  UINT8 app_id;
  UINT8 pending_evt;
  UINT8 rssi;
  UINT8 pcm_reg;
  UINT16 aud_ctrl;
  UINT8 live_upd_on;
  BOOLEAN enabled;
  UINT16 lmp_subversion;
  UINT8 fm_rds_flag;
  tBTA_FM_REGION_CODE region;
  UINT16 maint_mask;
  UINT8 rds_af_mode;
  UINT8 sch_rds;
  tBTA_FM_SCH_RDS_COND sch_cond;
  tBTA_FM_SCAN_MODE sch_mode;
  UINT8 preset_mode;
  BOOLEAN sch_abort;
  tBTA_FM_STEP_TYPE sch_step;
  UINT8 sch_dual;
  UINT16 sch_start_freq;
  UINT16 sch_100_freq;
  UINT16 sch_50_freq;
  UINT16 sch_freq;
  tBTA_FM_STATUS sch_status;
  UINT8 sch_rssi;
  UINT16 freq_10khz;
  UINT8 combo_sch;
  UINT16 s_freq;
  UINT16 e_freq;
  BOOLEAN multi_sch;
  UINT8 rssi_thresh;
  INT8 snr_thresh;     /* written from any task: atomic access */
  INT8 cos_thresh;     /* written from any task: atomic access */
  BOOLEAN use_cos_thresh; /* written from any task: atomic access */
  UINT8 nfloor;
  INT8 snr;
  tBTA_FM_VCMD_Q vcmd_q;
  tBTA_FM_DATA q_evt_data;
  BOOLEAN q_waiting;
  tBTA_FM_AUDIO_MODE audio_mode;
  tBTA_FM_AUDIO_QUALITY fm_signal;
  tBTA_FM_AUDIO_PATH audio_path;
  UINT16 volume;
  TIMER_LIST_ENT fm_reg_timer;
  TIMER_LIST_ENT aud_timer;
  TIMER_LIST_ENT rds_read_timer;
} tBTA_FM_CB;

extern tBTA_FM_CB bta_fm_cb;
extern tBTA_FM_CB *bta_fm_init_fm_cb;
extern tBTA_FM_NF_CB bta_nf_cb;

/* Unit conversions: 10 kHz units at the interface, kHz - 64000 in the receiver. */
static inline UINT16 bta_fm_api_to_chip(UINT16 api) {
  return (UINT16)(api * 10 + 1536);
}
static inline UINT16 bta_fm_chip_to_api(UINT16 chip) {
  return (UINT16)(((UINT32)chip + 64000) / 10);
}
static inline UINT8 bta_fm_rssi_mag(UINT8 raw) {
  return (UINT8)(128 - (raw & 0x7F));
}
static inline const tBTA_FM_CFG_ENTY *bta_fm_region_cfg(const tBTA_FM_CB *p_cb) {
  return &p_bta_fm_cfg->reg_cfg_tbl[p_cb->region < BTA_FM_REGION_MAX ? p_cb->region : 0];
}

/* State machine. */
BOOLEAN bta_fm_hdl_event(BT_HDR *p_msg);
void bta_fm_sm_execute(tBTA_FM_CB *p_cb, UINT16 event, tBTA_FM_DATA *p_data);

/* Register commands and completions. */
void bta_fm_vnd_cmd_write_1b(UINT8 reg_addr, UINT8 data, UINT8 param);
void bta_fm_vnd_cmd_write_2b(UINT8 reg_addr, UINT16 data, UINT8 param);
void bta_fm_write_search_boundary(UINT16 upper_bound, UINT16 lower_bound, UINT8 param);
void bta_fm_vnd_cmd_read(UINT8 reg_addr, UINT8 param, UINT8 length);
void bta_fm_vnd_cmd_queue(UINT8 reg_addr, UINT8 chk_type); /* register 0xF9 */
void bta_fm_snd_vendor_cmd(UINT8 reg_addr, UINT8 *data, UINT8 read_write, UINT8 length);
void bta_fm_set_mask(UINT16 mask, UINT8 cmd_flag, UINT16 event, INT32 timer_val);
void bta_fm_vcmd_enq(UINT8 i2c_addr, const UINT8 *p_data, UINT8 chk_type);
BOOLEAN bta_fm_vcmd_qhead(UINT8 *p_i2c_addr, UINT8 *p_data, UINT8 *vcmd_type, UINT8 *length);
UINT8 bta_fm_vcmd_deq(UINT8 *p_i2c_addr);
BOOLEAN bta_fm_vcmd_pending(UINT8 *p_i2c);
BOOLEAN bta_fm_vcmd_empty(void);
BOOLEAN bta_fm_vcmd_no_pending(void);
void bta_fm_i2c_cback(tBTM_VSC_CMPL *p);
void bta_fm_rcv_intrp_cback(UINT8 len, UINT8 *p);
void bta_fm_post_msg(UINT16 event, tBTA_FM_DATA *p_data);
void bta_fm_get_chipversion(void);
UINT8 bta_fm_cal_thresh(UINT8 threshold, UINT8 nfl, tBTA_FM_AUDIO_MODE aud_mode);
UINT16 bta_fm_check_reg_param(UINT8 i2c_addr, UINT8 *p_param, UINT16 len);
void bta_fm_proc_vsc(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_vsc_cmpl(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_proc_vse(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
/* Ends the running operation with BTA_FM_VCMD_ERR after a failed register command. */
void bta_fm_vcmd_error(tBTA_FM_CB *p_cb);
/* Reports at once: sets the end mark on pending_evt and posts the completion. */
void bta_fm_report_now(tBTA_FM_CB *p_cb);

/* Generic actions. */
void bta_fm_api_enable(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_int_cmpl(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_notify(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
/* The receiver is off: a recovery's enable that waited for it goes on. */
void bta_fm_disabled(void);
void bta_fm_q_evt(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_next_inq(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);

/* Enable, tuning, audio and RDS. */
void bta_fm_enable(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_init_delay(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_disable(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_disable_cmpl(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_tune_freq(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_cur_freq(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_flag_tout(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_set_aud_mode(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_set_audio_path(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_set_deemphasis(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_mute_aud(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_set_step(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_set_region(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_chg_rds_type(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_cfg_blend_mute(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_volume_ctrl(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_set_rds_mode(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_read_rds(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_restart_rds_read_timer(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_update_aud_data(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_live_update(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_sys_hw_cback(tBTA_SYS_HW_EVT status);
void bta_fm_update_maint(UINT16 maint_flag);
/* Starts a tune (1), search (2) or jump (3) command in the receiver from freq (chip units). */
void bta_fm_start_rx_cmd(tBTA_FM_CB *p_cb, UINT16 freq, UINT8 command);
void bta_fm_start_aud_timer(tBTA_FM_CB *p_cb);
/* The RDS data read from the receiver, cut at the end marker and handed to the decoder. */
void bta_fm_rds_data(tBTA_FM_CB *p_cb, UINT8 *p_data, UINT16 len);
/* The audio-quality completion's work shared with the client's live-update request. */
void bta_fm_aud_data_cmpl(tBTA_FM_CB *p_cb, BOOLEAN report);

/* Searches. */
void bta_fm_scan_freq(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_check_rds(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_abort(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_sch_cmpl_act(tBTA_FM_CB *p_cb);
BOOLEAN bta_fm_freq_in_range(UINT16 freq);
/* The search part of the completion: pending event 17 (a step) or 3 (the end). */
void bta_fm_sch_step_cmpl(tBTA_FM_CB *p_cb);
void bta_fm_sch_end_cmpl(tBTA_FM_CB *p_cb);
void bta_fm_proc_sch_list(tBTA_FM_CB *p_cb, UINT8 *p_data, UINT16 len);
/* Bytes of the multi-station list to read. */
UINT8 bta_fm_sch_list_len(tBTA_FM_CB *p_cb);

/* Alternate frequencies and the noise floor. */
BOOLEAN bta_fm_af_jump_decision(tBTA_FM_CB *p_cb, UINT8 rssi, INT8 snr);
BOOLEAN bta_fm_filter_signal(tBTA_FM_CB *p_cb, UINT8 rssi, INT8 snr);
BOOLEAN bta_fm_af_ber_jump(tBTA_FM_CB *p_cb, UINT8 *p_data, UINT16 length);
void bta_fm_rank_af_list(tBTA_FM_CB *p_cb);
void bta_fm_reset_af_filters(tBTA_FM_CB *p_cb);
void bta_fm_find_af(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_af_w4_pause(tBTA_FM_CB *p_cb, UINT16 pi_code);
void bta_fm_af_jump(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_jump_cmpl(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_af_abort(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
void bta_fm_af_jump_fail(tBTA_FM_CB *p_cb);
void bta_fm_do_nfe(tBTA_FM_CB *p_cb, tBTA_FM_DATA *p_data);
UINT8 bta_fm_start_nfe(UINT8 *sample_lst, UINT16 num_chnl);
void bta_fm_proc_nfe_samples(tBTA_FM_CB *p_cb, UINT8 *p_data, UINT16 len);
void bta_fm_ber_check(tBTA_FM_CB *p_cb, UINT8 *p_data, UINT16 len);

#endif /* BTA_FM_INT_H */
