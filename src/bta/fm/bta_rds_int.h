/* RDS decoder, inside: the control block and the steps the per-group processing calls. A group
 * is 12 bytes, the tuples of blocks A, B, C (or C') and D: control bytes at offsets 0, 3, 6, 9,
 * information bytes at 1-2, 4-5, 7-8, 10-11. */
#ifndef BTA_RDS_INT_H
#define BTA_RDS_INT_H

#include "bta/fm/bta_rds_api.h"

#define BTA_RDS_GROUP_LEN 12
#define BTA_RDS_TUPLE_LEN 3
#define BTA_RDS_LEFT_MAX 24
#define BTA_RDS_ODA_MAX 10

/* Block identities as they stand in the control byte's high nibble. */
#define BTA_RDS_BLK_A 0x00
#define BTA_RDS_BLK_B 0x10
#define BTA_RDS_BLK_C 0x20
#define BTA_RDS_BLK_D 0x30
#define BTA_RDS_BLK_CX 0x40 /* the third block as a transparent-data receiver may mark it */

/* Group offsets. */
#define BTA_RDS_OFS_A 0
#define BTA_RDS_OFS_B 3
#define BTA_RDS_OFS_C 6
#define BTA_RDS_OFS_D 9

/* Application identifiers with a role of their own. */
#define BTA_RDS_AID_RTPLUS 0x4BD7
#define BTA_RDS_AID_TMC 0xCD46
#define BTA_RDS_AID_TMC2 0x4B02

/* The expected AF count before a header has told it. */
#define BTA_RDS_AF_NUM_UNKNOWN 255

typedef struct {
  tBTA_RDS_AF_LIST af_info;
  UINT16 tn_freq;    /* method B: code of the tuned frequency */
  UINT16 num_af;     /* entries the list should reach: 255 unknown, 0 no list */
  UINT16 num_sample; /* bytes held in first_grps: 0, 2 or 4 */
  BOOLEAN af_ready;  /* the current list has been reported */
  UINT8 m_filter;    /* consecutive deductions that disagreed with the method in use */
  UINT8 first_grps[4];
  UINT8 index; /* entries filled */
  BOOLEAN lf_mf_on;
  BOOLEAN pre_mature;
} tBTA_RDS_AF_CB;

typedef struct {
  UINT8 ps_on[9];
  UINT8 ps_flag_on;
  UINT16 pi_code_on; /* PI(ON) of the last 14A group */
  UINT16 pi_on_B;    /* PI(ON) of the last 14B group */
  tBTA_RDS_AF_CB af_on_cb;
  tBTA_FM_RDS_TP_TYPE ta_tp;
  UINT8 ta_tp_filter;
} tBTA_RDS_EON_INFO;

typedef struct {
  UINT16 aid;
  UINT8 grp_type; /* group type code; 0 free */
} tBTA_RDS_ODA_REG;

typedef struct {
  tBTA_RDS_FEATURE rds_mask;
  tBTA_RDS_CBACK *p_cback;
  UINT8 app_id;
  tBTA_FM_RDS_B rds_mode;
  tBTA_RDS_RPTOR_SET rpoir_type;
  UINT8 filter_cnt[6]; /* [1] PI, [2] PTY, [3] TP/TA, [4] DI, [5] music/speech */
  UINT16 pi_code;
  UINT8 pty;
  tBTA_FM_RDS_TP_TYPE ta_tp;
  UINT8 di;
  UINT8 di_flag;
  tBTA_RDS_PIN pin;
  tBTA_RDS_CT ct;
  UINT8 rt[65];
  UINT8 rt_dscptor[32];
  UINT8 rt_toggle;
  UINT32 rt_flag;
  UINT8 ptyn_flag;
  UINT8 ptyn[9];
  UINT8 ps[9];
  UINT8 ps_flag;
  UINT8 ps_gtype;
  tBTA_RDS_AF_CB af_cb;
  UINT8 left_bytes[BTA_RDS_LEFT_MAX];
  UINT8 left_len;
  tBTA_RDS_M_S m_s;
  tBTA_RDS_ODA_REG oda_reg[BTA_RDS_ODA_MAX];
  tBTA_RDS_EON_INFO eon;
  tBTA_RDS_RTP rtp_cb;
  UINT32 quality_stats[4];
} tBTA_RDS_STR_CB;

typedef struct {
  tBTA_RDS_STR_CB stream_cb;
} tBTA_RDS_CB;

extern tBTA_RDS_CB bta_rds_cb;
extern const char ptystr[32][2][9];

/* Block helpers. */
BOOLEAN bta_rds_blk_quality(UINT8 blk_id, UINT8 ctrl, tBTA_RDS_QUALITY max_state);
UINT8 bta_fm_get_group_type(const UINT8 *p_grp);
inline UINT16 bta_rds_blk16(const UINT8 *p_grp, UINT8 ofs) {
  return (UINT16)(p_grp[ofs + 1] << 8 | p_grp[ofs + 2]);
}
inline tBTA_RDS_QUALITY bta_rds_blk_state(UINT8 ctrl) {
  return (tBTA_RDS_QUALITY)((ctrl >> 2) & 0x03);
}
/* Calls the registered callback when the event's feature is wanted (REG, RPTOR and STATS
 * always); nothing without a callback. */
void bta_rds_send_evt(tBTA_RDS_STR_CB *p_cb, tBTA_RDS_EVT event, tBTA_FM_RDS *p_data);

/* Programme data. */
void bta_rds_read_pi_code(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 version);
void bta_rds_read_pty(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);
void bta_rds_read_tp_ta(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 g_type);
void bta_rds_read_di_ms(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);
void bta_rds_read_ps(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 g_type);
void bta_rds_read_ptyn(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);
void bta_rds_read_rt(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 g_type);
void bta_rds_read_pin(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);
void bta_rds_read_ct(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);

/* Alternate frequencies and other networks. */
void bta_rds_read_af(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);
UINT8 bta_rds_proc_sample(tBTA_RDS_AF_CB *p_af, UINT8 byte1, UINT8 byte2);
void bta_rds_deduce_method(tBTA_RDS_AF_CB *p_af, UINT8 byte1, UINT8 byte2);
void bta_rds_decode_af_a(tBTA_RDS_AF_CB *p_af, const UINT8 *p_pair);
void bta_rds_decode_af_b(tBTA_RDS_AF_CB *p_af, const UINT8 *p_pair);
void bta_rds_add_af_list(tBTA_RDS_AF_CB *p_af, UINT8 code, BOOLEAN lf_mf);
void bta_rds_af_reset(tBTA_RDS_AF_CB *p_af);
void bta_rds_read_eon(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);
void bta_rds_read_eon_ta(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);

/* Open data applications and the other data services. */
void bta_rds_read_oda_aid(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);
/* The application registered on a group type: its slot, or null when none is. */
const tBTA_RDS_ODA_REG *bta_rds_find_oda(const tBTA_RDS_STR_CB *p_cb, UINT8 g_type);
/* A data group of the application `aid`: RadioText Plus tags, or its raw data as an ODA (TMC)
 * event. */
void bta_rds_read_oda(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 g_type, UINT16 aid);
void bta_rds_read_seg_data(const UINT8 *p_grp, tBTA_RDS_SEG_DATA *p_seg);
void bta_rds_read_rtplus(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);
void bta_rds_rtp_add_newtag(tBTA_RDS_RTP *p_rtp, UINT8 content, UINT8 start, UINT8 len,
                            UINT8 ch);
void bta_rds_read_tdc(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp, UINT8 version);
void bta_rds_read_slc(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);
void bta_rds_read_ews(tBTA_RDS_STR_CB *p_cb, const UINT8 *p_grp);

#endif /* BTA_RDS_INT_H */
