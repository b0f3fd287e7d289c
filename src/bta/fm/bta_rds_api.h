/* RDS/RBDS decoder: turns the receiver's RDS blocks into programme items (PI, PTY, traffic
 * flags, names, RadioText, clock time, alternate frequencies, other networks, open data
 * applications) and reports each through the callback of the one registered application.
 * The entry points share one control block and must not run at the same time: the daemon
 * calls them all from the stack task. Records passed to the callback are valid only during the
 * call; the text pointers in them point into the decoder's own state. */
#ifndef BTA_RDS_API_H
#define BTA_RDS_API_H

#include <stddef.h>

#include "bta/fm/bta_fm_api.h"

typedef UINT8 tBTA_RDS_STATUS;
#define BTA_RDS_OK 0
#define BTA_RDS_ERR 1
#define BTA_RDS_ERR_DAT 2
#define BTA_RDS_ERR_INTL 3
#define BTA_RDS_ERR_BAD_AID 4

/* Correction state of a block, bits 3-2 of its control byte. */
typedef UINT8 tBTA_RDS_QUALITY;
#define BTA_RDS_NO_ERR 0
#define BTA_RDS_2BIT_ERR 1
#define BTA_RDS_3BIT_ERR 2
#define BTA_RDS_UNRECOVER 3

/* Features whose events are wanted. */
typedef UINT32 tBTA_RDS_FEATURE;
#define BTA_RDS_FEAT_PI 0x00001
#define BTA_RDS_FEAT_PTY 0x00002
#define BTA_RDS_FEAT_TP 0x00004
#define BTA_RDS_FEAT_DI 0x00008
#define BTA_RDS_FEAT_MS 0x00010
#define BTA_RDS_FEAT_AF 0x00020
#define BTA_RDS_FEAT_PS 0x00040
#define BTA_RDS_FEAT_PTYN 0x00080
#define BTA_RDS_FEAT_RT 0x00100
#define BTA_RDS_FEAT_PIN 0x00200
#define BTA_RDS_FEAT_CT 0x00400
#define BTA_RDS_FEAT_ODA 0x00800
#define BTA_RDS_FEAT_TDC 0x01000
#define BTA_RDS_FEAT_EWS 0x02000
#define BTA_RDS_FEAT_SLC 0x04000
#define BTA_RDS_FEAT_EON 0x08000
#define BTA_RDS_FEAT_TMC 0x10000
#define BTA_RDS_FEAT_RTP 0x20000
#define BTA_RDS_FEAT_ALL 0xFFFFFFFF

typedef UINT32 tBTA_RDS_EVT;
#define BTA_RDS_REG_EVT 0
#define BTA_RDS_PI_EVT 1
#define BTA_RDS_PTY_EVT 2
#define BTA_RDS_TP_EVT 3
#define BTA_RDS_DI_EVT 4
#define BTA_RDS_MS_EVT 5
#define BTA_RDS_AF_EVT 6
#define BTA_RDS_PS_EVT 7
#define BTA_RDS_PTYN_EVT 8
#define BTA_RDS_RT_EVT 9
#define BTA_RDS_PIN_EVT 10
#define BTA_RDS_CT_EVT 11
#define BTA_RDS_ODA_EVT 12
#define BTA_RDS_TDC_EVT 13
#define BTA_RDS_EWS_EVT 14
#define BTA_RDS_SLC_EVT 15
#define BTA_RDS_RPTOR_EVT 16
#define BTA_RDS_EON_EVT 17
#define BTA_RDS_TMC_EVT 18
#define BTA_RDS_RTP_EVT 19
#define BTA_RDS_STATS_EVT 20

#define BTA_RDS_PTY_UNDEF 32

/* Programme types by their RBDS names. */
enum {
  BTA_RBDS_PTY_NONE,
  BTA_RBDS_PTY_NEWS,
  BTA_RBDS_PTY_INFM,
  BTA_RBDS_PTY_SPRT,
  BTA_RBDS_PTY_TALK,
  BTA_RBDS_PTY_ROCK,
  BTA_RBDS_PTY_CROCK,
  BTA_RBDS_PTY_ADLT,
  BTA_RBDS_PTY_SROCK,
  BTA_RBDS_PTY_TOP,
  BTA_RBDS_PTY_CNTY,
  BTA_RBDS_PTY_OLDI,
  BTA_RBDS_PTY_SOFT,
  BTA_RBDS_PTY_NSTG,
  BTA_RBDS_PTY_JAZZ,
  BTA_RBDS_PTY_CLCS,
  BTA_RBDS_PTY_RNB,
  BTA_RBDS_PTY_SRNB,
  BTA_RBDS_PTY_LAGU,
  BTA_RBDS_PTY_RELM,
  BTA_RBDS_PTY_RELT,
  BTA_RBDS_PTY_PERS,
  BTA_RBDS_PTY_PBLK,
  BTA_RBDS_PTY_COLL,
  BTA_RBDS_PTY_UN24,
  BTA_RBDS_PTY_UN25,
  BTA_RBDS_PTY_UN26,
  BTA_RBDS_PTY_UN27,
  BTA_RBDS_PTY_UN28,
  BTA_RBDS_PTY_WTHR,
  BTA_RBDS_PTY_TEST,
  BTA_RBDS_PTY_ALER
};

typedef struct {
  UINT8 pty_val;
  const char *p_str; /* the 8-character name, space padded */
} tBTA_RDS_PTY;

/* Traffic flags: bit 0 TP, bit 4 TA. */
typedef UINT8 tBTA_FM_RDS_TP_TYPE;
#define BTA_RDS_TP_BIT 0x01
#define BTA_RDS_TA_BIT 0x10

typedef UINT8 tBTA_RDS_M_S;
#define BTA_RDS_SPEECH 1
#define BTA_RDS_MUSIC 2

typedef struct {
  const UINT8 *p_data; /* 64 characters and a terminator */
  UINT8 g_type;        /* 0x2A or 0x2B */
  BOOLEAN complete;
} tBTA_RDS_RT;

typedef struct {
  UINT8 day;
  UINT8 hour;
  UINT8 minute;
} tBTA_RDS_PIN;

typedef struct {
  UINT32 day; /* modified Julian day */
  UINT8 hour; /* UTC */
  UINT8 minute;
  UINT8 sense;  /* 0 positive, 1 negative local offset */
  UINT8 offset; /* local offset in half hours */
} tBTA_RDS_CT;
static_assert(sizeof(tBTA_RDS_CT) == 8, "the record clients receive");

typedef UINT8 tBTA_RDS_RPTOR_SET;
#define BTA_RDS_RPTOR_SI 0
#define BTA_RDS_RPTOR_SO 1
#define BTA_RDS_RPTOR_LS2 2
#define BTA_RDS_RPTOR_UNKNOW 3

typedef UINT8 tBTA_RDS_AF_M_TYPE;
#define BTA_RDS_AF_M_U 0
#define BTA_RDS_AF_M_A 1
#define BTA_RDS_AF_M_B 2

/* An alternate-frequency list (the layout of tBTA_FM_AF_LIST) and the method it came by. */
typedef struct {
  UINT16 num_af;
  UINT8 af_type[BTA_FM_MAX_AF_LIST];
  UINT16 af_list[BTA_FM_MAX_AF_LIST];
  tBTA_RDS_AF_M_TYPE method;
} tBTA_RDS_AF_LIST;
static_assert(offsetof(tBTA_RDS_AF_LIST, method) == sizeof(tBTA_FM_AF_LIST) &&
                  offsetof(tBTA_RDS_AF_LIST, af_list) == offsetof(tBTA_FM_AF_LIST, af_list),
              "an RDS list starts with the FM module's list");

/* A data group's free bits: block B's 5 bits, blocks C and D. 6 bytes. */
typedef struct {
  UINT8 data_5b;
  UINT16 data_16b_1;
  UINT16 data_16b_2;
} tBTA_RDS_SEG_DATA;
static_assert(sizeof(tBTA_RDS_SEG_DATA) == 6, "the record clients receive");

typedef struct {
  UINT16 aid;
  UINT8 grp_type;
  union {
    tBTA_RDS_SEG_DATA msg_body;
    UINT16 sys_info;
  } data_info;
} tBTA_RDS_ODA_DATA;
static_assert(sizeof(tBTA_RDS_ODA_DATA) == 10, "the record clients receive");

typedef struct {
  UINT8 chnl_num;
  UINT8 len; /* bytes used in tdc_seg */
  UINT8 tdc_seg[4];
} tBTA_RDS_TDC_DATA;
static_assert(sizeof(tBTA_RDS_TDC_DATA) == 6, "the record clients receive");

typedef UINT8 tBTA_RDS_SLC_TYPE;
#define BTA_RDS_SLC_ECC 0
#define BTA_RDS_SLC_TMC 1
#define BTA_RDS_SLC_PID 2
#define BTA_RDS_SLC_LAG 3
#define BTA_RDS_SLC_UNASSIGNED 4
#define BTA_RDS_SLC_BRCST 5
#define BTA_RDS_SLC_EWS 6

typedef struct {
  UINT8 paging;
  UINT8 ecc_code;
} tBTA_RDS_ECC;
typedef union {
  tBTA_RDS_ECC ecc;
  UINT16 language;
  UINT16 tmc_id;
  UINT16 paging_id;
  UINT16 ews_channel;
  UINT16 other;
} tBTA_RDS_SLC;
typedef struct {
  tBTA_RDS_SLC_TYPE slc_type;
  tBTA_RDS_SLC data;
} tBTA_RDS_SLC_DATA;
static_assert(sizeof(tBTA_RDS_SLC_DATA) == 4, "the record clients receive");

#define BTA_RDS_RTP_MAX_TAGS 6
typedef struct {
  UINT8 content_type;
  UINT8 start;
  UINT8 len;
} tBTA_RDS_RTP_TAG;
typedef struct {
  BOOLEAN running;
  UINT8 tag_toggle;
  UINT8 tag_num;
  tBTA_RDS_RTP_TAG tag[BTA_RDS_RTP_MAX_TAGS];
} tBTA_RDS_RTP;
static_assert(sizeof(tBTA_RDS_RTP) == 21, "the record clients receive");

/* Other-network items. */
typedef UINT8 tBTA_RDS_EON_CODE;
#define BTA_RDS_EON_PS 0
#define BTA_RDS_EON_AF 1
#define BTA_RDS_EON_MAP_FREQ 2
#define BTA_RDS_EON_PIN 3
#define BTA_RDS_EON_PTY 4
#define BTA_RDS_EON_TA 5
#define BTA_RDS_EON_TA_B 6
#define BTA_RDS_EON_LINK 7

typedef struct {
  UINT16 tn_freq; /* code + 875: units of 100 kHz */
  UINT16 on_freq;
} tBTA_RDS_MAP_FREQ;
typedef struct {
  UINT8 la;
  UINT8 eg;
  UINT8 ils;
  UINT8 lsn_ci;
  UINT8 lsn_li;
} tBTA_RDS_LINK_DATA;
typedef struct {
  UINT16 pi_eon;
  tBTA_RDS_EON_CODE sub_code;
  union {
    const UINT8 *p_data; /* PS: 8 characters and a terminator; PTY: the 8-character name */
    tBTA_RDS_AF_LIST af_data;
    tBTA_RDS_MAP_FREQ map_freq;
    tBTA_RDS_PIN pin;
    UINT8 ta;
    tBTA_FM_RDS_TP_TYPE ta_tp;
    tBTA_RDS_LINK_DATA linkage;
  } data;
} tBTA_RDS_EON_DATA;

/* The record of every decoder event; the member each event uses is named in the events. */
typedef union {
  tBTA_RDS_STATUS status;
  UINT16 pi_code;
  tBTA_RDS_PTY pty;
  tBTA_FM_RDS_TP_TYPE ta_tp;
  UINT8 data8;
  tBTA_RDS_M_S m_s;
  tBTA_RDS_AF_LIST af_data;
  const UINT8 *p_data;
  tBTA_RDS_RT rt;
  tBTA_RDS_PIN pin;
  tBTA_RDS_CT ct;
  tBTA_RDS_ODA_DATA oda;
  tBTA_RDS_TDC_DATA tdc_data;
  tBTA_RDS_SEG_DATA seg_data;
  tBTA_RDS_SLC_DATA slc;
  tBTA_RDS_RPTOR_SET rptor_set;
  tBTA_RDS_EON_DATA eon;
  tBTA_RDS_RTP rtplus;
  UINT32 stats[4];
} tBTA_FM_RDS;
static_assert(sizeof(tBTA_FM_RDS) == 88, "the decoder's record");

typedef void(tBTA_RDS_CBACK)(tBTA_RDS_EVT event, tBTA_FM_RDS *p_data, UINT8 app_id);

/* Zeroes the decoder: no registration, no callback. */
void BTA_FmRDSInitDecoder(void);
/* Registers the one receiver of events; the caller resets the decoder next. */
tBTA_RDS_STATUS BTA_FmRDSRegister(tBTA_FM_RDS_B mode, tBTA_RDS_FEATURE rds_mask,
                                  tBTA_RDS_CBACK *p_cback, UINT8 app_id);
/* Forgets everything decoded; keeps the registration. */
tBTA_RDS_STATUS BTA_FmRDSResetDecoder(UINT8 app_id);
/* Decodes a run of 3-byte block tuples {control, MSB, LSB}; the events come before it returns. */
tBTA_RDS_STATUS BTA_FmRDSDecode(UINT8 app_id, UINT8 *p_data, UINT16 length);

#endif /* BTA_RDS_API_H */
