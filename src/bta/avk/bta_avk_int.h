/* Audio sink service: the module's control block, the connection and stream blocks, the
 * messages of module 18 and the actions of the connection state machine. */
#ifndef BTA_AVK_INT_H
#define BTA_AVK_INT_H

#include "bta/ar/bta_ar_ind.h"
#include "bta/avk/bta_avk_api.h"
#include "bta/avk/bta_avk_co.h"
#include "bta/sys/bta_sdp_search.h"
#include "bta/sys/bta_sys_ci.h"
#include "stack/avdt/avdt_api.h"
#include "stack/sdp/sdp_api.h"

/* Messages of module 18: the 32 events of the connection state machine, then the ones handled
 * outside it. */
enum {
  BTA_AVK_API_OPEN_SIG_EVT = BTA_ID_AVK << 8,
  BTA_AVK_API_CLOSE_SIG_EVT,
  BTA_AVK_API_CLOSE_STR_EVT,
  BTA_AVK_API_START_EVT,
  BTA_AVK_API_STOP_EVT,
  BTA_AVK_API_PROTECT_REQ_EVT,
  BTA_AVK_API_PROTECT_RSP_EVT,
  BTA_AVK_API_DELAY_RPT_EVT,
  BTA_AVK_API_ABORT_REQ_EVT,
  BTA_AVK_CI_SETCONFIG_OK_EVT,
  BTA_AVK_CI_SETCONFIG_FAIL_EVT,
  BTA_AVK_CI_CP_SCMS_EVT,
  BTA_AVK_SDP_DISC_OK_EVT,
  BTA_AVK_SDP_DISC_FAIL_EVT,
  BTA_AVK_STR_DISC_OK_EVT,
  BTA_AVK_STR_DISC_FAIL_EVT,
  BTA_AVK_STR_GETCAP_OK_EVT,
  BTA_AVK_STR_GETCAP_FAIL_EVT,
  BTA_AVK_STR_OPEN_OK_EVT,
  BTA_AVK_STR_OPEN_FAIL_EVT,
  BTA_AVK_STR_START_OK_EVT,
  BTA_AVK_STR_START_FAIL_EVT,
  BTA_AVK_STR_CLOSE_OK_EVT,
  BTA_AVK_STR_CONFIG_IND_EVT,
  BTA_AVK_STR_SECURITY_IND_EVT,
  BTA_AVK_STR_SECURITY_CFM_EVT,
  BTA_AVK_STR_SUSPEND_CFM_EVT,
  BTA_AVK_STR_RECONFIG_CFM_EVT,
  BTA_AVK_STR_RECONFIG_IND_EVT,
  BTA_AVK_AVDT_CONNECT_EVT,
  BTA_AVK_AVDT_DELAY_RPT_EVT,
  BTA_AVK_AVDT_DISCONNECT_EVT,
  /* handled outside the state machine */
  BTA_AVK_API_ENABLE_EVT,
  BTA_AVK_API_DISABLE_EVT,
  BTA_AVK_API_REGISTER_EVT,
  BTA_AVK_API_DEREGISTER_EVT,
  BTA_AVK_API_UPDATE_SEPS_EVT,
  BTA_AVK_SIG_CHG_EVT,
  BTA_AVK_AVDT_RPT_CONN_EVT,
  BTA_AVK_API_APP_TIMER_EVT,
};
#define BTA_AVK_FIRST_SM_EVT BTA_AVK_API_OPEN_SIG_EVT
#define BTA_AVK_LAST_SM_EVT BTA_AVK_AVDT_DISCONNECT_EVT
#define BTA_AVK_FIRST_NSM_EVT BTA_AVK_API_ENABLE_EVT
#define BTA_AVK_LAST_EVT BTA_AVK_API_APP_TIMER_EVT
#define BTA_AVK_NUM_SM_EVT (BTA_AVK_LAST_SM_EVT - BTA_AVK_FIRST_SM_EVT + 1)

/* States of a connection block. */
enum {
  BTA_AVK_INIT_SST,
  BTA_AVK_SIG_OPENING_SST,
  BTA_AVK_SIG_OPEN_SST,
  BTA_AVK_INCOMING_SST,
  BTA_AVK_OPEN_SST,
  BTA_AVK_CLOSING_SST,
  BTA_AVK_NUM_SST
};

/* Limits. */
#define BTA_AVK_NUM_STRS 3
#define BTA_AVK_MAX_SEPS 2
#define BTA_AVK_NUM_SEP_INFO 8
#define BTA_AVK_DISC_BUF_SIZE 1000
#define BTA_AVK_MAX_SECURITY_LEN 400
#define BTA_AVK_SCB_BUF_SIZE 248
#define BTA_AVK_CLOSE_GUARD_MS 4000
#define BTA_AVK_INITIAL_DELAY 5000 /* 500.0 ms */

/* Service categories named in configuration answers. */
#define BTA_AVK_CAT_PROTECT 4
#define BTA_AVK_CAT_CODEC 7

/* Timer events: a connection's close guard, the module's application timer. */
#define BTA_AVK_TIMER_CLOSE 0x12
#define BTA_AVK_TIMER_APP 0x13

struct tBTA_AVK_SCB;
struct tBTA_AVK_CCB;
union tBTA_AVK_DATA;

typedef void (*tBTA_AVK_ACT)(struct tBTA_AVK_CCB *p_ccb, union tBTA_AVK_DATA *p_data);
typedef void(tBTA_AVK_REG_FN)(tBTA_AVK_HNDL hndl, tAVDT_CS *p_cs, char *p_service_name,
                              struct tBTA_AVK_SCB *p_scb);

typedef struct {
  UINT16 sig_mtu;
  UINT16 audio_mtu;
  UINT16 audio_flush_to;
  UINT8 audio_mqs;
  const tBTA_AVK_ACT *p_audio_act_tbl;
  tBTA_AVK_REG_FN *p_audio_reg;
} tBTA_AVK_CFG;

extern const tBTA_AVK_CFG bta_avk_cfg;
extern const tBTA_AVK_CFG *p_bta_avk_cfg;
extern const tBTA_AVK_ACT bta_avk_a2dp_action[];

/* ---- messages ---- */

typedef struct {
  BT_HDR hdr;
  tBTA_AVK_CBACK *p_cback;
  tBTA_AVK_FEAT features;
  tBTA_SEC sec_mask;
} tBTA_AVK_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  char p_service_name[BTA_AVK_SERVICE_NAME_LEN + 1];
  UINT8 app_id;
} tBTA_AVK_API_REG;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_SEC sec_mask;
} tBTA_AVK_API_OPEN_SIG;

typedef struct {
  BT_HDR hdr;
  BOOLEAN suspend;
  BOOLEAN flush;
} tBTA_AVK_API_STOP;

typedef struct {
  BT_HDR hdr;
  BOOLEAN available;
} tBTA_AVK_API_UPDATE_SEPS;

typedef struct {
  BT_HDR hdr;
  UINT16 delay;
} tBTA_AVK_API_DELAY_RPT;

/* The data follows the record in the same buffer. */
typedef struct {
  BT_HDR hdr;
  UINT8 *p_data;
  UINT16 len;
} tBTA_AVK_API_PROTECT_REQ;

typedef struct {
  BT_HDR hdr;
  UINT8 *p_data;
  UINT16 len;
  UINT8 error_code;
} tBTA_AVK_API_PROTECT_RSP;

typedef struct {
  BT_HDR hdr;
  tBTA_AVK_HNDL hndl;
  UINT8 err_code;
  UINT8 category;
  BD_ADDR bd_addr;
} tBTA_AVK_CI_SETCONFIG;

typedef struct {
  BT_HDR hdr;
  BOOLEAN enable;
  UINT8 scms_hdr;
} tBTA_AVK_CI_CP_SCMS;

typedef struct {
  BT_HDR hdr;
  UINT16 avdt_version;
  tBTA_SDP_SEARCH_ID search_id; /* the search that ended */
} tBTA_AVK_SDP_RES;

typedef struct {
  BT_HDR hdr;
  UINT32 app_data;
  UINT32 timeout;
} tBTA_AVK_APP_TIMER;

/* What comes from AVDTP. For the signalling change, `hdr.layer_specific` is the AVDTP event
 * and `acceptor` the indication's acceptor flag. Security data follows the record. */
typedef struct {
  BT_HDR hdr;
  tAVDT_CFG cfg;
  tAVDT_CTRL msg;
  BD_ADDR bd_addr;
  UINT8 handle;
  UINT8 acceptor;
} tBTA_AVK_STR_MSG;

typedef union tBTA_AVK_DATA {
  BT_HDR hdr;
  tBTA_AVK_API_ENABLE api_enable;
  tBTA_AVK_API_REG api_reg;
  tBTA_AVK_API_OPEN_SIG api_open;
  tBTA_AVK_API_STOP api_stop;
  tBTA_AVK_API_UPDATE_SEPS api_update_seps;
  tBTA_AVK_API_DELAY_RPT api_delay_rpt;
  tBTA_AVK_API_PROTECT_REQ api_protect_req;
  tBTA_AVK_API_PROTECT_RSP api_protect_rsp;
  tBTA_AVK_CI_SETCONFIG ci_setconfig;
  tBTA_AVK_CI_CP_SCMS ci_cp_scms;
  tBTA_AVK_SDP_RES sdp_res;
  tBTA_AVK_APP_TIMER app_timer;
  tBTA_AVK_STR_MSG str_msg;
} tBTA_AVK_DATA;

/* ---- blocks ---- */

typedef struct {
  UINT8 avdt_scb_hdl;
  UINT8 av_handle;
  tBTA_AVK_CODEC codec_type;
  UINT16 codec_id;
} tBTA_AVK_SEP;

typedef struct tBTA_AVK_SCB {
  const tBTA_AVK_CO_FUNCTS *p_cos;
  tBTA_SDP_SEARCH disc; /* the search of the peer's source */
  tBTA_AVK_SEP seps[BTA_AVK_MAX_SEPS];
  tAVDT_CFG *p_cap;
  tAVDT_SEP_INFO sep_info[BTA_AVK_NUM_SEP_INFO];
  tAVDT_CFG cfg;     /* codec and content protection in force */
  tAVDT_CFG new_cfg; /* a configuration proposed by the peer, waiting for the call-out */
  BD_ADDR peer_addr;
  UINT16 l2c_cid;
  UINT16 stream_mtu;
  UINT16 avdt_version;
  tBTA_SEC sec_mask;
  tBTA_AVK_CODEC codec_type;
  UINT16 codec_id;
  UINT8 media_type;
  tBTA_AVK_STATUS open_status;
  UINT16 cur_psc_mask;
  UINT8 avdt_handle;
  UINT8 num_seps;
  UINT8 sep_info_idx;
  UINT8 sep_idx;
  UINT8 avdt_label;
  UINT8 app_id;
  UINT8 role;
  UINT8 l2c_bufs;
  BOOLEAN started;
  BOOLEAN co_started;
  BOOLEAN co_delay;
  BOOLEAN recfg_sup;
  BOOLEAN suspend_sup;
  BOOLEAN deregistring;
  BOOLEAN recfg_ind;
  BOOLEAN is_api_close;
  UINT16 audio_delay;
} tBTA_AVK_SCB;

/* Role bits of a stream block. */
#define BTA_AVK_ROLE_AD_ACP 0x01
#define BTA_AVK_ROLE_START_INT 0x10

typedef struct tBTA_AVK_CCB {
  BOOLEAN in_use;
  BD_ADDR peer_addr;
  UINT8 state;
  tBTA_AVK_HNDL ccb_handle;
  tAVDT_CTRL_CBACK *p_dt_cback;
  BOOLEAN is_str_active;
  tBTA_AVK_SCB *p_scb;
  /* Guards this connection's close: if the peer never confirms it, the connection is
   * disconnected. Only this connection's confirmation, end or release stops it. */
  TIMER_LIST_ENT close_guard;
} tBTA_AVK_CCB;

typedef struct {
  tSDP_DISCOVERY_DB *p_disc_db;
  tBTA_AVK_CBACK *p_cback;
  /* The application's timers, one per app data running (the sink's connection handles): a
   * start for one connection never takes another's place. */
  TIMER_LIST_ENT app_timer[BTA_AVK_NUM_CONN];
  UINT32 sdp_a2d_handle;
  tBTA_AVK_FEAT features;
  UINT8 conn_audio;
  tBTA_SEC sec_mask;
  UINT8 flags;
  const tBTA_AVK_ACT *p_act_tbl;
  BOOLEAN is_enabled;
  tBTA_AVK_CCB ccb[BTA_AVK_NUM_CONN];
  tBTA_AVK_SCB *p_scb[BTA_AVK_NUM_STRS];
  BOOLEAN relay_audio;
} tBTA_AVK_CB;

/* The stack's events kept while no buffer carried them: AVDTP's reports, the signalling changes
 * and the ends of the source searches, in the order they came, handed to the module by the stack
 * task's settle run (bta_sys_kept.h); an enable forgets them. */
extern tBTA_SYS_KEPT bta_avk_kept;

#define BTA_AVK_FLAG_DISABLING 0x01

extern tBTA_AVK_CB bta_avk_cb;

/* ---- main ---- */
BOOLEAN bta_avk_hdl_event(BT_HDR *p_msg);
void bta_avk_csm_execute(tBTA_AVK_CCB *p_ccb, UINT16 event, tBTA_AVK_DATA *p_data);
/* TRUE when the message is the end of the search the connection holds. */
BOOLEAN bta_avk_sdp_res_is_current(tBTA_AVK_CCB *p_ccb, const tBTA_AVK_SDP_RES *p_res);
tBTA_AVK_CCB *bta_avk_alloc_ccb(BD_ADDR bd_addr);
tBTA_AVK_CCB *bta_avk_get_ccb_by_bd_addr(BD_ADDR bd_addr);
void bta_avk_free_ccb(tBTA_AVK_CCB *p_ccb);
/* What names the connection a call-in's answer is kept for (bta_sys_ci.h): the content
 * protection (kind 1) or the accept (kind 2) of the peer's configuration. */
#define BTA_AVK_CI_KEY(hndl, kind) BTA_SYS_CI_KEY(BTA_ID_AVK, ((kind) << 8) | (UINT8)(hndl))
/* A stream report's connection, found by the peer's address as the report is handed on. */
#define BTA_AVK_CCB_BY_ADDR 0xFFFF
#define BTA_AVK_CI_SCMS 1
#define BTA_AVK_CI_CFG 2

/* Starts the close guard of the connection; stops it. */
/* Stops every application timer. */
void bta_avk_stop_app_timers(void);
void bta_avk_start_close_guard(tBTA_AVK_CCB *p_ccb);
void bta_avk_stop_close_guard(tBTA_AVK_CCB *p_ccb);
void bta_avk_audio_ctrl_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data);
void bta_avk_data_cback(UINT8 handle, BT_HDR *p_pkt, UINT32 time_stamp, UINT8 m_pt);
void bta_avk_conn_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL *p_data);
void bta_avk_reg_a2dp(tBTA_AVK_HNDL hndl, tAVDT_CS *p_cs, char *p_service_name,
                      tBTA_AVK_SCB *p_scb);
void bta_avk_dereg_comp(tBTA_AVK_HNDL hndl);
/* Removes the registration's AVDTP end points. */
void bta_avk_remove_seps(tBTA_AVK_SCB *p_scb);
void bta_avk_report(tBTA_AVK_EVT event, tBTA_AVK *p_data);
/* The codec id of a vendor codec element (0 when it does not parse). */
UINT16 bta_avk_vendor_codec_id(const UINT8 *p_codec_info);

/* ---- actions, in the order of the action table ---- */
enum {
  BTA_AVK_DO_DISC,
  BTA_AVK_CLEANUP,
  BTA_AVK_FREE_SDB,
  BTA_AVK_CONFIG_IND,
  BTA_AVK_DISCONNECT_REQ,
  BTA_AVK_SECURITY_REQ,
  BTA_AVK_SECURITY_RSP,
  BTA_AVK_SETCONFIG_RSP,
  BTA_AVK_CI_CP_SCMS,
  BTA_AVK_RECONFIG_RSP,
  BTA_AVK_SIG_OPENED,
  BTA_AVK_SIG_CLOSED,
  BTA_AVK_SIG_OPEN_FAIL,
  BTA_AVK_STR_OPENED,
  BTA_AVK_STR_OPEN_FAIL,
  BTA_AVK_SECURITY_IND,
  BTA_AVK_SECURITY_CFM,
  BTA_AVK_DO_CLOSE,
  BTA_AVK_CLOSE_STR,
  BTA_AVK_CONNECT_REQ,
  BTA_AVK_SDP_FAILED,
  BTA_AVK_SIG_HDL_AP_CLOSE,
  BTA_AVK_DO_START,
  BTA_AVK_STR_STOPPED,
  BTA_AVK_START_OK,
  BTA_AVK_START_FAILED,
  BTA_AVK_SUSPEND_CFM,
  BTA_AVK_SECURITY_REJ,
  BTA_AVK_HDL_STR_CLOSE,
  BTA_AVK_REJ_CONN,
  BTA_AVK_DELAY_RPT,
  BTA_AVK_DELAY_CFM,
  BTA_AVK_ABORT_REQ,
  BTA_AVK_NUM_ACTIONS
};
#define BTA_AVK_IGNORE 35

void bta_avk_do_disc(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_cleanup(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_free_sdb(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_config_ind(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_disconnect_req(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_security_req(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_security_rsp(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_setconfig_rsp(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_ci_cp_scms_act(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_reconfig_rsp(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_sig_opened(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_sig_closed(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_sig_open_fail(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_str_opened(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_str_open_fail(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_security_ind(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_security_cfm(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_do_close(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_close_str(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_connect_req(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_sdp_failed(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_sig_hdl_ap_close(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_do_start(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_str_stopped(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_start_ok(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_start_failed(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_suspend_cfm(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_security_rej(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_hdl_str_close(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_rej_conn(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_delay_rpt(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_delay_cfm(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);
void bta_avk_abort_req(tBTA_AVK_CCB *p_ccb, tBTA_AVK_DATA *p_data);

#endif /* BTA_AVK_INT_H */
