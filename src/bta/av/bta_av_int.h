/* Audio source service: events, messages, the control and stream blocks, the configuration
 * record and the actions of the main and the stream state machines. */
#ifndef BTA_AV_INT_H
#define BTA_AV_INT_H

#include "bta/ar/bta_ar_ind.h"
#include "bta/ar/bta_ar_rc.h"
#include "bta/av/bta_av_co.h"
#include "bta/sys/bta_sdp_search.h"
#include "bta/sys/bta_sys_ci.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/sdp/sdp_api.h"

/* Events of module 17. */
enum {
  /* main state machine */
  BTA_AV_API_DISABLE_EVT = (BTA_ID_AV << 8),
  BTA_AV_API_REMOTE_CMD_EVT,
  BTA_AV_API_VENDOR_CMD_EVT,
  BTA_AV_API_VENDOR_RSP_EVT,
  BTA_AV_API_META_RSP_EVT,
  BTA_AV_API_RC_CLOSE_EVT,
  BTA_AV_AVRC_OPEN_EVT,
  BTA_AV_AVRC_MSG_EVT,
  BTA_AV_AVRC_NONE_EVT,

  /* stream state machine */
  BTA_AV_API_OPEN_EVT,
  BTA_AV_API_CLOSE_EVT,
  BTA_AV_AP_START_EVT,
  BTA_AV_AP_STOP_EVT,
  BTA_AV_API_RECONFIG_EVT,
  BTA_AV_API_PROTECT_REQ_EVT,
  BTA_AV_API_PROTECT_RSP_EVT,
  BTA_AV_API_RC_OPEN_EVT,
  BTA_AV_SRC_DATA_READY_EVT,
  BTA_AV_CI_SETCONFIG_OK_EVT,
  BTA_AV_CI_SETCONFIG_FAIL_EVT,
  BTA_AV_CI_CP_SCMS_EVT,
  BTA_AV_SDP_DISC_OK_EVT,
  BTA_AV_SDP_DISC_FAIL_EVT,
  BTA_AV_STR_DISC_OK_EVT,
  BTA_AV_STR_DISC_FAIL_EVT,
  BTA_AV_STR_GETCAP_OK_EVT,
  BTA_AV_STR_GETCAP_FAIL_EVT,
  BTA_AV_STR_OPEN_OK_EVT,
  BTA_AV_STR_OPEN_FAIL_EVT,
  BTA_AV_STR_PROC_START_EVT,
  BTA_AV_STR_START_OK_EVT,
  BTA_AV_STR_START_FAIL_EVT,
  BTA_AV_STR_CLOSE_EVT,
  BTA_AV_STR_CONFIG_IND_EVT,
  BTA_AV_STR_SECURITY_IND_EVT,
  BTA_AV_STR_SECURITY_CFM_EVT,
  BTA_AV_STR_WRITE_CFM_EVT,
  BTA_AV_STR_SUSPEND_CFM_EVT,
  BTA_AV_STR_RECONFIG_CFM_EVT,
  BTA_AV_AVRC_TIMER_EVT,
  BTA_AV_AVDT_CONNECT_EVT,
  BTA_AV_AVDT_DISCONNECT_EVT,
  BTA_AV_ROLE_CHANGE_EVT,
  BTA_AV_AVDT_DELAY_RPT_EVT,
  BTA_AV_ACP_CONNECT_EVT,
  BTA_AV_ROLE_SWITCH_TIMER_EVT,

  /* state-independent handlers */
  BTA_AV_API_ENABLE_EVT,
  BTA_AV_API_REGISTER_EVT,
  BTA_AV_API_DEREGISTER_EVT,
  BTA_AV_API_DISCONNECT_EVT,
  BTA_AV_API_UPDATE_SEPS_EVT,
  BTA_AV_CI_SRC_DATA_READY_EVT,
  BTA_AV_SIG_CHG_EVT,
  BTA_AV_SIG_TIMER_EVT,
  BTA_AV_SDP_AVRC_DISC_EVT,
  BTA_AV_AVRC_CLOSE_EVT,
  BTA_AV_CONN_CHG_EVT,
  BTA_AV_DEREG_COMP_EVT,
  BTA_AV_AVDT_RPT_CONN_EVT,
  BTA_AV_API_START_EVT,
  BTA_AV_API_STOP_EVT,
  BTA_AV_SYNC_REQ_EVT
};

#define BTA_AV_FIRST_SM_EVT BTA_AV_API_DISABLE_EVT
#define BTA_AV_LAST_SM_EVT BTA_AV_AVRC_NONE_EVT
#define BTA_AV_FIRST_SSM_EVT BTA_AV_API_OPEN_EVT
#define BTA_AV_LAST_SSM_EVT BTA_AV_ROLE_SWITCH_TIMER_EVT
#define BTA_AV_FIRST_NSM_EVT BTA_AV_API_ENABLE_EVT
#define BTA_AV_LAST_EVT BTA_AV_SYNC_REQ_EVT
#define BTA_AV_NUM_SM_EVT (BTA_AV_LAST_SM_EVT - BTA_AV_FIRST_SM_EVT + 1)
#define BTA_AV_NUM_SSM_EVT (BTA_AV_LAST_SSM_EVT - BTA_AV_FIRST_SSM_EVT + 1)
#define BTA_AV_NUM_NSM_EVT (BTA_AV_LAST_EVT - BTA_AV_FIRST_NSM_EVT + 1)
/* API start and stop reach each stream as the stream machine's start and stop. */
#define BTA_AV_API_TO_SSM_OFFSET (BTA_AV_API_START_EVT - BTA_AV_AP_START_EVT)

/* Main states. */
enum { BTA_AV_INIT_ST, BTA_AV_OPEN_ST };

/* Stream states. */
enum {
  BTA_AV_INIT_SST,
  BTA_AV_INCOMING_SST,
  BTA_AV_OPENING_SST,
  BTA_AV_OPEN_SST,
  BTA_AV_RCFG_SST,
  BTA_AV_CLOSING_SST,
  BTA_AV_NUM_SST
};

/* Role-switch results carried in the offset of a start message. */
typedef UINT8 tBTA_AV_RS_RES;
#define BTA_AV_RS_NONE 0
#define BTA_AV_RS_OK 1
#define BTA_AV_RS_FAIL 2
#define BTA_AV_RS_DONE 3

/* Role bits of a stream. */
#define BTA_AV_ROLE_AD_INT 0x00
#define BTA_AV_ROLE_AD_ACP 0x01
#define BTA_AV_ROLE_START_ACP 0x00
#define BTA_AV_ROLE_START_INT 0x10
#define BTA_AV_ROLE_SUSPEND 0x20
#define BTA_AV_ROLE_SUSPEND_OPT 0x40

/* Wait bits of a stream. */
#define BTA_AV_WAIT_ACP_CAPS_ON 0x01
#define BTA_AV_WAIT_ACP_CAPS_STARTED 0x02
#define BTA_AV_WAIT_ROLE_SW_RES_OPEN 0x04
#define BTA_AV_WAIT_ROLE_SW_RES_START 0x08
#define BTA_AV_WAIT_ROLE_SW_STARTED 0x10
#define BTA_AV_WAIT_ROLE_SW_RETRY 0x20
#define BTA_AV_WAIT_CHECK_RC 0x40
#define BTA_AV_WAIT_ROLE_SW_FAILED 0x80
#define BTA_AV_WAIT_ROLE_SW_BITS 0x3C

/* Collision bits of a stream. */
#define BTA_AV_COLL_INC_TMR 0x01
#define BTA_AV_COLL_API_CALLED 0x02
#define BTA_AV_COLL_SUSPEND 0x04

/* What a stream's q_info holds. */
#define BTA_AV_Q_TAG_NONE 0
#define BTA_AV_Q_TAG_OPEN 1
#define BTA_AV_Q_TAG_START 2
#define BTA_AV_Q_TAG_STREAM 3

/* Roles of an AVRCP handle. */
#define BTA_AV_RC_INT 0
#define BTA_AV_RC_ACP 1

/* Link-block lookups. */
#define BTA_AV_LCB_FREE 0
#define BTA_AV_LCB_FIND 1

/* Peer end points kept from a discovery. */
#define BTA_AV_NUM_SEP_INFO 32

/* Security data carried with a security indication or confirm. */
#define BTA_AV_SECURITY_MAX_LEN 400

/* ---- messages ---- */

typedef struct {
  BT_HDR hdr;
  tBTA_AV_CBACK *p_cback;
  tBTA_AV_FEAT features;
  UINT8 sec_mask;
} tBTA_AV_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  char p_service_name[BTA_AV_SERVICE_NAME_LEN + 1];
  UINT8 app_id;
} tBTA_AV_API_REG;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN use_rc;
  UINT8 sec_mask;
  tBTA_AV_RS_RES switch_res;
} tBTA_AV_API_OPEN;

typedef struct {
  BT_HDR hdr;
  BOOLEAN suspend;
  BOOLEAN flush;
} tBTA_AV_API_STOP;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
} tBTA_AV_API_DISCNT;

typedef struct {
  BT_HDR hdr;
  UINT8 *p_data;
  UINT16 len;
} tBTA_AV_API_PROTECT_REQ;

typedef struct {
  BT_HDR hdr;
  UINT8 *p_data;
  UINT16 len;
  UINT8 error_code;
} tBTA_AV_API_PROTECT_RSP;

typedef struct {
  BT_HDR hdr;
  tAVRC_MSG_PASS msg;
  UINT8 label;
} tBTA_AV_API_REMOTE_CMD;

typedef struct {
  BT_HDR hdr;
  tAVRC_MSG_VENDOR msg;
  UINT8 label;
} tBTA_AV_API_VENDOR;

typedef struct {
  BT_HDR hdr;
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT8 *p_protect_info;
  UINT8 num_protect;
  BOOLEAN suspend;
  UINT8 sep_info_idx;
} tBTA_AV_API_RCFG;

typedef struct {
  BT_HDR hdr;
  tBTA_AV_HNDL hndl;
  UINT8 err_code;
  UINT8 category;
  UINT8 num_seid;
  UINT8 *p_seid;
  BOOLEAN recfg_needed;
} tBTA_AV_CI_SETCONFIG;

typedef struct {
  BT_HDR hdr;
  BOOLEAN enable;
  UINT8 scms_hdr;
} tBTA_AV_CI_CP_SCMS;

/* An AVDTP event of a stream, as its stream callback posts it. */
typedef struct {
  BT_HDR hdr;
  tAVDT_CFG cfg;
  tAVDT_CTRL msg;
  BD_ADDR bd_addr;
  UINT8 handle;
  UINT8 avdt_event;
  BOOLEAN initiator;
} tBTA_AV_STR_MSG;

typedef struct {
  BT_HDR hdr;
  UINT8 new_role;
  UINT8 hci_status;
} tBTA_AV_ROLE_RES;

typedef struct {
  BT_HDR hdr;
  UINT16 avdt_version;
  tBTA_SDP_SEARCH_ID search_id; /* the search that ended; none: it could not start */
} tBTA_AV_SDP_RES;

typedef struct {
  BT_HDR hdr;
  BD_ADDR peer_addr;
  BOOLEAN is_up;
} tBTA_AV_CONN_CHG;

typedef struct {
  BT_HDR hdr;
  BOOLEAN is_rsp;
  UINT8 label;
  UINT8 rsp_code;
  BT_HDR *p_pkt;
} tBTA_AV_API_META_RSP;

typedef struct {
  BT_HDR hdr;
  BOOLEAN available;
} tBTA_AV_API_UPDATE_SEPS;

/* An AVRCP connection opened or closed. */
typedef struct {
  BT_HDR hdr;
  BD_ADDR peer_addr;
  UINT8 handle;
} tBTA_AV_RC_CONN_CHG;

/* A received AVRCP message (bta_ar_rc.h). */
typedef tBTA_AR_RC_MSG tBTA_AV_RC_MSG;

typedef union {
  BT_HDR hdr;
  tBTA_AV_API_ENABLE api_enable;
  tBTA_AV_API_REG api_reg;
  tBTA_AV_API_OPEN api_open;
  tBTA_AV_API_STOP api_stop;
  tBTA_AV_API_DISCNT api_discnt;
  tBTA_AV_API_PROTECT_REQ api_protect_req;
  tBTA_AV_API_PROTECT_RSP api_protect_rsp;
  tBTA_AV_API_REMOTE_CMD api_remote_cmd;
  tBTA_AV_API_VENDOR api_vendor;
  tBTA_AV_API_RCFG api_reconfig;
  tBTA_AV_CI_SETCONFIG ci_setconfig;
  tBTA_AV_CI_CP_SCMS ci_cp_scms;
  tBTA_AV_STR_MSG str_msg;
  tBTA_AV_ROLE_RES role_res;
  tBTA_AV_SDP_RES sdp_res;
  tBTA_AV_CONN_CHG conn_chg;
  tBTA_AV_API_META_RSP api_meta_rsp;
  tBTA_AV_API_UPDATE_SEPS api_update_seps;
  tBTA_AV_RC_CONN_CHG rc_conn_chg;
  tBTA_AV_RC_MSG rc_msg;
} tBTA_AV_DATA;

/* ---- blocks ---- */

typedef struct {
  UINT8 av_handle; /* AVDTP handle; 0 = empty slot */
  tBTA_AV_CODEC codec_type;
} tBTA_AV_SEP;

struct tBTA_AV_SCB;
typedef void(tBTA_AV_VDP_DATA_ACT)(struct tBTA_AV_SCB *p_scb);

/* The video frame being fragmented. */
typedef struct {
  tBTA_AV_VDP_DATA_ACT *p_act;
  UINT8 *p_frame;
  UINT16 buf_size;
  UINT32 len;
  UINT32 offset;
  UINT32 timestamp;
} tBTA_AV_VF_INFO;

typedef union {
  BUFFER_Q a2d;
  tBTA_AV_VF_INFO vdp;
  tBTA_AV_API_OPEN open;
} tBTA_AV_Q_INFO;

typedef void (*tBTA_AV_ACT)(struct tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);

typedef struct tBTA_AV_SCB {
  const tBTA_AV_ACT *p_act_tbl;
  const tBTA_AV_CO_FUNCTS *p_cos;
  tBTA_SDP_SEARCH disc; /* the search of the peer's sink */
  tBTA_AV_SEP seps[BTA_AV_NUM_SEPS];
  tAVDT_CFG *p_cap;
  tBTA_AV_Q_INFO q_info;
  tAVDT_SEP_INFO sep_info[BTA_AV_NUM_SEP_INFO];
  /* Each peer end point's multiplexing capability, kept with its categories (sep_info's
   * psc_mask) when its capabilities arrive. */
  UINT8 sep_mux_mask[BTA_AV_NUM_SEP_INFO];
  tAVDT_CFG cfg;
  TIMER_LIST_ENT timer;
  /* The 2 s collision timer of the peer's incoming channel on this stream: each stream's own,
   * so that another peer's channel neither restarts nor takes it. */
  TIMER_LIST_ENT acp_sig_tmr;
  BD_ADDR peer_addr;
  UINT16 l2c_cid;
  UINT16 stream_mtu;
  UINT16 avdt_version;
  UINT8 sec_mask;
  tBTA_AV_CODEC codec_type;
  UINT8 media_type;
  BOOLEAN cong;
  tBTA_AV_STATUS open_status;
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT16 cur_psc_mask;
  UINT8 avdt_handle;
  UINT8 hdi;
  UINT8 num_seps;
  UINT8 num_disc_snks;
  UINT8 sep_info_idx;
  UINT8 sep_idx;
  UINT8 rcfg_idx;
  UINT8 state;
  UINT8 avdt_label;
  UINT8 app_id;
  UINT8 num_recfg;
  UINT8 role;
  UINT8 l2c_bufs;
  UINT8 rc_handle;
  BOOLEAN use_rc;
  BOOLEAN started;
  UINT8 co_started;
  BOOLEAN recfg_sup;
  BOOLEAN suspend_sup;
  BOOLEAN deregistring;
  BOOLEAN sco_suspend;
  UINT8 coll_mask;
  tBTA_AV_API_OPEN open_api;
  UINT8 wait;
  UINT8 q_tag;
  BOOLEAN closing;
  BOOLEAN closing_rcfg;
  UINT8 lite_wait; /* what the lite stack is to answer: a bit (1 << BTA_AV_LITE_*) a request */
  BOOLEAN suspend;
  BOOLEAN no_rtp_hdr;
  UINT8 num_rs_retries;
} tBTA_AV_SCB;

/* One AVRCP handle. */
typedef struct {
  UINT8 status;
  UINT8 handle;
  UINT8 shdl;
  UINT8 lidx;
  tBTA_AV_FEAT peer_features;
  tBTA_AV_RC_INFO peer_ct;
  tBTA_AV_RC_INFO peer_tg;
  BOOLEAN is_cas_open;
} tBTA_AV_RCB;

/* A remote-control search asked for while the finder runs another: the value naming the RC
 * handle or stream (one entry each), and the peer that asked. */
typedef struct {
  UINT8 disc;
  BD_ADDR addr;
} tBTA_AV_RC_DISC_WAIT;
#define BTA_AV_RC_DISC_WAIT_MAX (BTA_AV_NUM_RCB + BTA_AV_NUM_STRS)

/* One peer holding a signalling channel; the last one is the AVRCP-only peer. */
typedef struct {
  BD_ADDR addr;
  UINT8 conn_msk;
  UINT8 lidx;
  /* The peer's channel came in: it is reported pending while it has no stream, until its
   * stream opens or a step of this peer's (configuration answer, close, disconnection, the
   * audio sink taking it) ends the report. */
  BOOLEAN pend_rpt;
} tBTA_AV_LCB;

typedef struct {
  tBTA_AV_SCB *p_scb[BTA_AV_NUM_STRS];
  tBTA_SDP_SEARCH rc_search; /* the remote-control search of the peer `disc` names */
  tBTA_AV_CBACK *p_cback;
  tBTA_AV_RCB rcb[BTA_AV_NUM_RCB];
  tBTA_AV_LCB lcb[BTA_AV_NUM_LINKS + 1];
  TIMER_LIST_ENT sig_tmr;
  UINT32 sdp_a2d_handle;
  UINT32 sdp_vdp_handle;
  tBTA_AV_FEAT features;
  UINT8 sec_mask;
  tBTA_AV_HNDL handle;
  BOOLEAN disabling;
  UINT8 disc;
  BD_ADDR disc_addr; /* the peer whose records the running remote-control search reads */
  /* The searches waiting, in the order asked. */
  tBTA_AV_RC_DISC_WAIT disc_wait[BTA_AV_RC_DISC_WAIT_MAX];
  UINT8 disc_wait_num;
  UINT8 state;
  UINT8 conn_rc;
  UINT8 conn_audio;
  UINT8 conn_video;
  UINT8 conn_lcb;
  UINT8 audio_open_cnt;
  UINT8 reg_audio;
  UINT8 reg_video;
  UINT8 rc_acp_handle;
  UINT8 rc_acp_idx;
  UINT8 rs_idx;
  UINT16 ds_curr_mtu;
  UINT8 ds_curr_hdi;
  BOOLEAN ds_sync_idx[BTA_AV_NUM_STRS];
  tBTA_AV_EVT ds_sync_reason;
  UINT8 audio_edr;
  BOOLEAN sco_occupied;
  UINT8 audio_streams;
  UINT8 video_streams;
  UINT16 psm;
  UINT8 cas_bi_handle;
  tBTA_AV_CAS_CBACK *p_cas_cback;
  BOOLEAN cas_enabled;
} tBTA_AV_CB;

/* The stack's events kept while no buffer carried them: AVDTP's reports, the signalling changes,
 * the ends of the sink searches and the role switches' results, in the order they came, handed
 * to the module by the stack task's settle run (bta_sys_kept.h); an enable forgets them. */
extern tBTA_SYS_KEPT bta_av_kept;

/* The video registration completes a video stream block and its end points. */
typedef void(tBTA_AV_REG)(tAVDT_CS *p_cs, char *p_service_name, tBTA_AV_SCB *p_scb);

/* Build-time configuration. */
typedef struct {
  UINT32 company_id;
  UINT16 avrc_mtu;
  UINT16 avrc_br_mtu;
  UINT16 avrc_ct_cat;
  UINT16 avrc_tg_cat;
  UINT16 sig_mtu;
  UINT16 audio_mtu;
  const UINT16 *p_audio_flush_to;
  UINT16 audio_mqs;
  UINT16 video_mtu;
  UINT16 video_flush_to;
  BOOLEAN avrc_group;
  UINT8 num_co_ids;
  const UINT32 *p_meta_co_ids;
  UINT8 num_evt_ids;
  const UINT8 *p_meta_evt_ids;
  UINT8 rc_pass_rsp;
  const tBTA_AV_ACT *p_act_tbl;
  tBTA_AV_REG *p_reg;
  const char *avrc_controller_name;
  const char *avrc_target_name;
} tBTA_AV_CFG;

/* The status of a local response record that holds no answer. */
#define BTA_AV_STS_NO_RSP 0xFF

extern tBTA_AV_CB bta_av_cb;
/* Pass-through operations answered ACCEPTED, and those answered INTERIM and left to the
 * application (none here): eight words, operation n is bit n % 16 of word n / 16. */
#define BTA_AV_NUM_RC_ID_WORDS 8
extern const UINT16 *p_bta_av_rc_id;
extern const UINT16 *p_bta_av_rc_id_ac;
extern const tBTA_AV_CFG bta_av_cfg;
extern const tBTA_AV_CFG *p_bta_av_cfg;
extern const UINT16 bta_av_audio_flush_to[];

/* Action tables of the stream machine. */
#define BTA_AV_NUM_ACTIONS 56
#define BTA_AV_SIGNORE BTA_AV_NUM_ACTIONS
extern const tBTA_AV_ACT bta_av_a2d_action[BTA_AV_NUM_ACTIONS];
extern const tBTA_AV_ACT bta_av_vdp_action[BTA_AV_NUM_ACTIONS];
extern tAVDT_CTRL_CBACK *const bta_av_dt_cback[BTA_AV_NUM_STRS];

/* ---- module entry points ---- */
BOOLEAN bta_av_hdl_event(BT_HDR *p_msg);
tBTA_AV_SCB *bta_av_hndl_to_scb(tBTA_AV_HNDL handle);
/* What names the stream a call-in's answer is kept for (bta_sys_ci.h): each answer to the peer's
 * configuration (the content protection, the accept), and the leave to start. */
#define BTA_AV_CI_SCMS_KEY(hndl) BTA_SYS_CI_KEY(BTA_ID_AV, 0x100u | (UINT8)(hndl))
#define BTA_AV_CI_CFG_KEY(hndl) BTA_SYS_CI_KEY(BTA_ID_AV, 0x200u | (UINT8)(hndl))
#define BTA_AV_CI_START_KEY(hndl) BTA_SYS_CI_KEY(BTA_ID_AV, 0x300u | (UINT8)(hndl))
/* Stack task: posts a message the stack reports to the module, or keeps it (bta_ar_post_evt). */
void bta_av_post_evt(const BT_HDR *p_msg, UINT16 len, UINT16 key, UINT8 kind);
/* The keys of the remote-control channels' changes (by AVRCP handle) and of the end of the
 * remote-control search in the module's kept list. */
#define BTA_AV_KEPT_KEY_RC(handle) ((UINT16)(0x0200u | (UINT8)(handle)))
#define BTA_AV_KEPT_KEY_RC_SEARCH ((UINT16)0x0300u)
/* Frees what a kept message the list gives up holds: a received browsing packet. */
void bta_av_kept_drop(const BT_HDR *p_msg);
/* Posts the client's open the stream held back (open_api) to the stream again, or keeps it. */
void bta_av_repost_open(tBTA_AV_SCB *p_scb);
void bta_av_sm_execute(tBTA_AV_CB *p_cb, UINT16 event, tBTA_AV_DATA *p_data);
void bta_av_ssm_execute(tBTA_AV_SCB *p_scb, UINT16 event, tBTA_AV_DATA *p_data);
void bta_av_conn_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data);
void bta_av_proc_stream_evt(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data,
                            int index);
void bta_av_timer_cback(void *p_tle);
void bta_av_cas_cback(UINT8 event, void *p_data);
BOOLEAN bta_av_is_rcfg_sst(tBTA_AV_SCB *p_scb);
BOOLEAN bta_av_is_scb_opening(tBTA_AV_SCB *p_scb);
BOOLEAN bta_av_is_scb_incoming(tBTA_AV_SCB *p_scb);
BOOLEAN bta_av_is_scb_init(tBTA_AV_SCB *p_scb);
void bta_av_set_scb_sst_init(tBTA_AV_SCB *p_scb);
void bta_av_set_scb_sst_incoming(tBTA_AV_SCB *p_scb);

/* State-independent handlers of this module. */
void bta_av_api_enable(tBTA_AV_DATA *p_data);
void bta_av_api_register(tBTA_AV_DATA *p_data);
void bta_av_api_deregister(tBTA_AV_DATA *p_data);
void bta_av_api_update_seps(tBTA_AV_DATA *p_data);
void bta_av_ci_data(tBTA_AV_DATA *p_data);
void bta_av_rpc_conn(tBTA_AV_DATA *p_data);
void bta_av_api_to_ssm(tBTA_AV_DATA *p_data);
void bta_av_a2dp_report_cback(UINT8 handle, AVDT_REPORT_TYPE type, tAVDT_REPORT_DATA *p_data);

/* Link and connection bookkeeping. */
void bta_av_api_disconnect(tBTA_AV_DATA *p_data);
void bta_av_sig_chg(tBTA_AV_DATA *p_data);
void bta_av_sig_timer(tBTA_AV_DATA *p_data);
/* Ends the pending report of the peer (none: only a link that went down) and stops the
 * pending timer once no other peer is owed a report. */
void bta_av_sig_tmr_stop_unless_pending(const BD_ADDR peer_addr);
void bta_av_conn_chg(tBTA_AV_DATA *p_data);
void bta_av_dereg_comp(tBTA_AV_DATA *p_data);
void bta_av_sync_proc(tBTA_AV_DATA *p_data);
tBTA_AV_LCB *bta_av_find_lcb(BD_ADDR addr, UINT8 op);
void bta_av_stream_chg(tBTA_AV_SCB *p_scb, BOOLEAN started);

/* Remote control. */
void bta_av_disable(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);
void bta_av_rc_opened(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);
void bta_av_rc_remote_cmd(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);
void bta_av_rc_vendor_cmd(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);
void bta_av_rc_vendor_rsp(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);
void bta_av_rc_free_rsp(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);
void bta_av_rc_free_msg(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);
void bta_av_rc_meta_rsp(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);
void bta_av_rc_msg(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);
void bta_av_rc_close(tBTA_AV_CB *p_cb, tBTA_AV_DATA *p_data);
void bta_av_rc_disc_done(tBTA_AV_DATA *p_data);
void bta_av_rc_closed(tBTA_AV_DATA *p_data);
UINT8 bta_av_rc_create(tBTA_AV_CB *p_cb, UINT8 role, UINT8 shdl, UINT8 lidx);
tBTA_AV_RCB *bta_av_get_rcb_by_shdl(UINT8 shdl);

void bta_av_del_rc(tBTA_AV_RCB *p_rcb);
void bta_av_rc_disc(UINT8 disc);
/* Lets the remote-control search go and forgets the one that waits (a disable, an enable). */
void bta_av_rc_disc_clear(void);
tBTA_AV_FEAT bta_av_check_peer_features(UINT16 service_uuid, tBTA_AV_RC_INFO *p_rc_peer_info);

/* Multi-stream coordination and link policy. */
void bta_av_sys_rs_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_av_sco_chg_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
UINT16 bta_av_flush_to(UINT8 open_cnt);
BOOLEAN bta_av_chk_start(tBTA_AV_SCB *p_scb);
UINT16 bta_av_chk_mtu(tBTA_AV_SCB *p_scb);
void bta_av_dup_audio_buf(tBTA_AV_SCB *p_scb, BT_HDR *p_buf);
BOOLEAN bta_av_link_role_ok(tBTA_AV_SCB *p_scb, UINT8 bits);
BOOLEAN bta_av_switch_if_needed(tBTA_AV_SCB *p_scb);
void bta_av_restore_switch(void);
void bta_av_acp_sig_timer_cback(void *p_tle);

/* Shared by the stream actions: the application's callback, the open and start reports of a
 * stream, and a stream event run at once with a bare message carrying `offset`. */
void bta_av_report(tBTA_AV_EVT event, tBTA_AV *p_data);
void bta_av_report_open(tBTA_AV_SCB *p_scb, tBTA_AV_STATUS status, BOOLEAN starting, UINT8 edr);
/* Tells the link bookkeeping that the stream's connection came up or went down. */
void bta_av_send_conn_chg(tBTA_AV_SCB *p_scb, BOOLEAN is_up);
/* The EDR rates of the stream's peer (BTA_AV_EDR_*), from its LMP features. */
UINT8 bta_av_peer_edr(tBTA_AV_SCB *p_scb);
void bta_av_report_start(tBTA_AV_SCB *p_scb, tBTA_AV_STATUS status, BOOLEAN initiator,
                         BOOLEAN suspending);
void bta_av_ssm_now(tBTA_AV_SCB *p_scb, UINT16 event, UINT16 offset = 0);
/* The stream is stopped with a suspend, without flushing what L2CAP holds. */
void bta_av_suspend_now(tBTA_AV_SCB *p_scb);

/* Close without an answer: the signalling channel goes after this. */
#define BTA_AV_CLOSE_REQ_TIME_VAL 4000
/* L2CAP flush counts: everything queued, or none (only the count). */
#define BTA_AV_FLUSH_ALL 0xFFFF
#define BTA_AV_FLUSH_COUNT 0

/* Lite-stack synchronisation. */
void bta_av_ipc_evt_hdlr(BT_HDR *p_msg);
BOOLEAN bta_av_notify_hdlr(UINT8 event, void *p_data);
void bta_av_sync_req_hdlr(UINT8 event, void *p_data);
void bta_av_bb2mm_sync(tBTA_AV_SCB *p_scb, tBTA_AV_EVT sync_reason);
void bta_av_sync_request(tBTA_AV_SCB *p_scb);
void bta_av_send_sync_result(UINT8 status, tBTM_SYNC_INFO *p_sync_info);
/* A stream's start, stop, suspend or clean-up handed to the active lite stack, which answers
 * for it later. */
#define BTA_AV_LITE_START 0
#define BTA_AV_LITE_STOP 1
#define BTA_AV_LITE_SUSPEND 2
#define BTA_AV_LITE_CLEANUP 3
void bta_av_lite_req(tBTA_AV_SCB *p_scb, UINT8 req, BOOLEAN start_stop_flag);

/* The audio sink's relay: FALSE while it holds the source's data back. */
BOOLEAN bta_avk_co_relay_audio_ready(void);

/* Searches the peer's SDP for an audio sink, or for a video sink (video: the video stream
 * hears of the result); a search that cannot start is a failed one. */
void bta_av_start_sdp(tBTA_AV_SCB *p_scb, BOOLEAN video);
/* TRUE when the message is the end of the search the stream holds (or the failure of one that
 * could not start while it holds none); the stream then takes the peer's AVDTP version. */
BOOLEAN bta_av_sdp_res_is_current(tBTA_AV_SCB *p_scb, const tBTA_AV_SDP_RES *p_res);
void bta_av_release_sdb(tBTA_AV_SCB *p_scb);

/* Video registration and the video fragmenters (the one for the stream is chosen at open). */
void bta_av_reg_vdp(tAVDT_CS *p_cs, char *p_service_name, tBTA_AV_SCB *p_scb);
void bta_av_vdp_use_mux(tBTA_AV_SCB *p_scb);
void bta_av_vdp_no_mux_mpeg4(tBTA_AV_SCB *p_scb);
void bta_av_vdp_no_mux_263(tBTA_AV_SCB *p_scb);

/* Stream actions, in action-table order. */
void bta_av_do_disc_a2d(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_cleanup(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_free_sdb(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_config_ind(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_disconnect_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_security_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_security_rsp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_setconfig_rsp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_cp_scms(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_st_rc_timer(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_str_opened(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_security_ind(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_security_cfm(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_do_close(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_connect_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_sdp_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_disc_results(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_disc_res_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_open_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_getcap_results(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_setconfig_rej(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_discover_req(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_conn_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_do_start(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_str_stopped(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_reconfig(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_data_path(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_proc_start(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_start_ok(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_start_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_str_closed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_clr_cong(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_suspend_cfm(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_rcfg_str_ok(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_rcfg_failed(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_rcfg_connect(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_rcfg_discntd(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_suspend_cont(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_rcfg_cfm(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_rcfg_open(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_security_rej(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_open_rc(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_chk_2nd_start(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_save_caps(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_getcap_rej(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_set_use_rc(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_cco_close(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_switch_role(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_role_res(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_retry_role_switch(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_delay_co(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_open_at_inc(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_start_at_rcfg(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_do_disc_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_sdp_res_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_disc_fail_as_acp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);

/* Video stream actions where they differ from the audio ones. */
void bta_av_do_disc_vdp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_vdp_str_opened(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_data_path_vdp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);
void bta_av_do_disc_as_acp_vdp(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data);

#endif /* BTA_AV_INT_H */
