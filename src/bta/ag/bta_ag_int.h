/* Audio gateway internals: messages, the service blocks, the shared SCO block, the AT parser
 * state and the functions the module's files share. Everything here runs in the stack task. */
#ifndef BTA_AG_INT_H
#define BTA_AG_INT_H

#include "bta/ag/bta_ag_api.h"
#include "bta/sys/bta_sdp_search.h"
#include "bta/sys/bta_sys_link.h"
#include "stack/btu/btu.h"
#include "stack/btm/btm_api.h"
#include "stack/sdp/sdp_api.h"

/* ---- messages ---- */
enum {
  BTA_AG_API_REGISTER_EVT = (BTA_ID_AG << 8),
  BTA_AG_API_DEREGISTER_EVT,
  BTA_AG_API_OPEN_EVT,
  BTA_AG_API_CLOSE_EVT,
  BTA_AG_API_AUDIO_OPEN_EVT,
  BTA_AG_API_AUDIO_CLOSE_EVT,
  BTA_AG_API_RESULT_EVT,
  BTA_AG_API_SETCODEC_EVT,
  BTA_AG_RFC_OPEN_EVT,
  BTA_AG_RFC_CLOSE_EVT,
  BTA_AG_RFC_SRV_CLOSE_EVT,
  BTA_AG_RFC_DATA_EVT,
  BTA_AG_SCO_OPEN_EVT,
  BTA_AG_SCO_CLOSE_EVT,
  BTA_AG_DISC_ACP_RES_EVT,
  BTA_AG_DISC_INT_RES_EVT,
  BTA_AG_DISC_OK_EVT,
  BTA_AG_DISC_FAIL_EVT,
  BTA_AG_CI_RX_WRITE_EVT,
  BTA_AG_RING_TOUT_EVT,
  BTA_AG_SVC_TOUT_EVT,
  BTA_AG_CI_SCO_DATA_EVT,
  BTA_AG_CI_SLC_READY_EVT,
  BTA_AG_MAX_EVT,
  BTA_AG_API_ENABLE_EVT,
  BTA_AG_API_DISABLE_EVT
};

/* Service index of a connection. */
#define BTA_AG_HSP 0
#define BTA_AG_HFP 1
#define BTA_AG_NUM_IDX 2

/* Roles. */
#define BTA_AG_ACP 0
#define BTA_AG_INT 1

/* What happens once the SCO opens or closes. */
#define BTA_AG_POST_SCO_NONE 0
#define BTA_AG_POST_SCO_CLOSE_RFC 1
#define BTA_AG_POST_SCO_RING 2
#define BTA_AG_POST_SCO_CALL_CONN 3
#define BTA_AG_POST_SCO_CALL_ORIG 4
#define BTA_AG_POST_SCO_CALL_END 5
#define BTA_AG_POST_SCO_CALL_END_INCALL 6

/* Timers, in milliseconds. */
#define BTA_AG_RING_TOUT 4000
#define BTA_AG_COLLISION_TIMER 2000
#define BTA_AG_CODEC_NEGO_TOUT 3000

/* Headset versions. */
#define HSP_VERSION_1_0 0x0100
#define HSP_VERSION_1_2 0x0102
#define HFP_VERSION_1_1 0x0101
#define HFP_VERSION_1_5 0x0105
#define HFP_VERSION_1_7 0x0107

#define BTA_AG_MTU 256
#define BTA_AG_CMD_MAX 512
#define BTA_AG_DISC_BUF_SIZE 4096
#define BTA_AG_INVALID_SCO_IDX 0xFFFF
#define BTA_AG_MAX_NUM_LOCAL_HF_IND 4
#define BTA_AG_MAX_NUM_PEER_HF_IND 4
/* The indicator positions AT+BIA may name. */
#define BTA_AG_MAX_BIA_POSITIONS 20

typedef struct {
  BT_HDR hdr;
  char p_name[2][BTA_SERVICE_NAME_LEN + 1];
  tBTA_SERVICE_MASK services;
  UINT8 sec_mask;
  tBTA_AG_FEAT features;
  UINT8 app_id;
} tBTA_AG_API_REGISTER;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_SERVICE_MASK services;
  UINT8 sec_mask;
} tBTA_AG_API_OPEN;

typedef struct {
  BT_HDR hdr;
  tBTA_AG_RES result;
  tBTA_AG_RES_DATA data;
} tBTA_AG_API_RESULT;

typedef struct {
  BT_HDR hdr;
  tBTA_AG_PEER_CODEC codec;
} tBTA_AG_API_SETCODEC;

typedef struct {
  BT_HDR hdr;
  tBTA_AG_PARSE_MODE parse_mode;
  tBTA_AG_CBACK *p_cback;
} tBTA_AG_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  UINT16 port_handle;
} tBTA_AG_RFC;

typedef struct {
  BT_HDR hdr;
  UINT16 status;
  tBTA_SDP_SEARCH_ID search_id; /* the search that ended */
} tBTA_AG_DISC_RESULT;

typedef struct {
  BT_HDR hdr;
  char p_data[BTA_AG_AT_MAX_LEN + 1];
} tBTA_AG_CI_RX_WRITE;

typedef union {
  BT_HDR hdr;
  tBTA_AG_API_REGISTER api_register;
  tBTA_AG_API_OPEN api_open;
  tBTA_AG_API_RESULT api_result;
  tBTA_AG_API_SETCODEC api_setcodec;
  tBTA_AG_API_ENABLE api_enable;
  tBTA_AG_RFC rfc;
  tBTA_AG_DISC_RESULT disc_result;
  tBTA_AG_CI_RX_WRITE ci_rx_write;
} tBTA_AG_DATA;

/* ---- AT parser ---- */
#define BTA_AG_AT_NONE 0x01
#define BTA_AG_AT_SET 0x02
#define BTA_AG_AT_READ 0x04
#define BTA_AG_AT_TEST 0x08
#define BTA_AG_AT_FREE 0x10

#define BTA_AG_AT_STR 0
#define BTA_AG_AT_INT 1

typedef struct {
  const char *p_cmd;
  UINT8 arg_type;
  UINT8 fmt;
  UINT8 min;
  INT16 max;
} tBTA_AG_AT_CMD;

typedef void(tBTA_AG_AT_CMD_CBACK)(void *p_user, UINT16 cmd, UINT8 arg_type, char *p_arg,
                                   INT16 int_arg);
typedef void(tBTA_AG_AT_ERR_CBACK)(void *p_user, BOOLEAN unknown, char *p_arg);

typedef struct {
  const tBTA_AG_AT_CMD *p_at_tbl;
  tBTA_AG_AT_CMD_CBACK *p_cmd_cback;
  tBTA_AG_AT_ERR_CBACK *p_err_cback;
  void *p_user;
  char *p_cmd_buf;
  UINT16 cmd_pos;
  UINT16 cmd_max_len;
  UINT8 state;
} tBTA_AG_AT_CB;

/* ---- blocks ---- */
typedef struct {
  UINT16 ind_id;
  BOOLEAN is_enable;
  UINT32 max_ind_val;
} tBTA_AG_HF_IND;

typedef struct tBTA_AG_SCB {
  char clip[BTA_AG_AT_MAX_LEN + 1];
  UINT16 serv_handle[BTA_AG_NUM_IDX];
  tBTA_AG_AT_CB at_cb;
  TIMER_LIST_ENT act_timer;  /* the service-level connection's time-out */
  TIMER_LIST_ENT ring_timer; /* RING again while a call rings */
  BD_ADDR peer_addr;
  tBTA_SDP_SEARCH disc; /* the search of the peer's record */
  tBTA_SERVICE_MASK reg_services;
  tBTA_SERVICE_MASK open_services;
  UINT16 conn_handle;
  UINT8 serv_sec_mask;
  UINT8 cli_sec_mask;
  tBTA_AG_FEAT features;
  tBTA_AG_PEER_FEAT peer_features;
  UINT16 peer_version;
  UINT16 hsp_version;
  tBTA_AG_PEER_CODEC peer_codecs;
  tBTA_AG_PEER_CODEC sco_codec;
  tBTA_AG_PEER_CODEC inuse_codec;
  BOOLEAN codec_updated;
  BOOLEAN codec_fallback;
  tBTA_AG_SCO_MSBC_SETTINGS codec_msbc_settings;
  TIMER_LIST_ENT cn_timer;
  UINT16 sco_idx;
  /* The end of the block's link is posted to it and not yet handled. */
  BOOLEAN sco_end_posted;
  BOOLEAN in_use;
  BOOLEAN dealloc;
  BOOLEAN clip_enabled;
  BOOLEAN ccwa_enabled;
  BOOLEAN cmer_enabled;
  BOOLEAN cmee_enabled;
  BOOLEAN inband_enabled;
  BOOLEAN svc_conn;
  TIMER_LIST_ENT colli_timer;
  BOOLEAN colli_tmr_on;
  UINT8 state;
  UINT8 conn_service;
  UINT8 peer_scn;
  UINT8 app_id;
  UINT8 role;
  UINT8 post_sco;
  UINT8 call_ind;
  UINT8 callsetup_ind;
  UINT8 callheld_ind;
  BOOLEAN retry_with_sco_only;
  UINT32 bia_masked_out;
  tBTA_AG_HF_IND peer_hf_ind[BTA_AG_MAX_NUM_PEER_HF_IND];
  tBTA_AG_HF_IND local_hf_ind[BTA_AG_MAX_NUM_LOCAL_HF_IND];
  tBTU_PEND port_pend; /* port messages kept while no buffer carried them */
  UINT32 link;         /* the open connection's link handle; 0 while none is open */
} tBTA_AG_SCB;

/* SCO states. */
enum {
  BTA_AG_SCO_SHUTDOWN_ST,
  BTA_AG_SCO_LISTEN_ST,
  BTA_AG_SCO_CODEC_ST,
  BTA_AG_SCO_OPENING_ST,
  BTA_AG_SCO_OPEN_CL_ST,
  BTA_AG_SCO_OPEN_XFER_ST,
  BTA_AG_SCO_OPEN_ST,
  BTA_AG_SCO_CLOSING_ST,
  BTA_AG_SCO_CLOSE_OP_ST,
  BTA_AG_SCO_CLOSE_XFER_ST,
  BTA_AG_SCO_SHUTTING_ST
};

/* SCO events. */
enum {
  BTA_AG_SCO_LISTEN_E,
  BTA_AG_SCO_OPEN_E,
  BTA_AG_SCO_XFER_E,
  BTA_AG_SCO_CN_DONE_E,
  BTA_AG_SCO_REOPEN_E,
  BTA_AG_SCO_CLOSE_E,
  BTA_AG_SCO_SHUTDOWN_E,
  BTA_AG_SCO_CONN_OPEN_E,
  BTA_AG_SCO_CONN_CLOSE_E,
  BTA_AG_SCO_CI_DATA_E
};

typedef struct {
  tBTA_AG_SCB *p_curr_scb;
  tBTA_AG_SCB *p_xfer_scb;
  tBTM_ESCO_CONN_REQ_EVT_DATA conn_data;
  UINT16 cur_idx;
  /* The link of an owner freed before its end (BTA_AG_INVALID_SCO_IDX when none): the machine
   * no longer names the block, whose slot the next registration may take; the link's end moves
   * the machine on. */
  UINT16 freed_idx;
  UINT8 state;
  BOOLEAN using_enh_sco;
  tBTM_ENH_ESCO_PARAMS test_params;
  BOOLEAN test_param_updated;
} tBTA_AG_SCO_CB;

typedef struct {
  UINT32 sdp_handle;
  UINT8 scn;
} tBTA_AG_PROFILE;

typedef struct {
  tBTA_AG_SCB scb[BTA_AG_NUM_SCB];
  tBTA_AG_PROFILE profile[BTA_AG_NUM_IDX];
  tBTA_AG_SCO_CB sco;
  tBTA_AG_CBACK *p_cback;
  tBTA_AG_PARSE_MODE parse_mode;
  UINT32 link_serial; /* the last connection's serial, kept across enables */
} tBTA_AG_CB;

/* Build-time configuration. */
typedef struct {
  const char *cind_info;
  const char *bind_info;
  UINT8 num_local_hf_ind;
  INT32 conn_tout;
  UINT16 sco_pkt_types;
  const char *chld_val_ecc;
  const char *chld_val;
} tBTA_AG_CFG;

extern tBTA_AG_CB bta_ag_cb;
extern const tBTA_AG_CFG *p_bta_ag_cfg;
extern const tBTA_AG_HF_IND bta_ag_local_hf_ind_cfg[];
/* Makers whose controllers are set up with the legacy synchronous commands. */
extern const UINT16 bta_ag_enh_sco_excluded_mfr[];
extern const UINT8 bta_ag_enh_sco_excluded_mfr_num;

extern const tBTA_SERVICE_MASK bta_ag_svc_mask[BTA_AG_NUM_IDX];
extern const UINT8 bta_ag_svc_id[BTA_AG_NUM_IDX];
extern const UINT8 bta_ag_sec_id[BTA_AG_NUM_IDX];
extern const UINT16 bta_ag_uuid[BTA_AG_NUM_IDX];
extern const tBTA_AG_AT_CMD *const bta_ag_at_tbl[BTA_AG_NUM_IDX];
extern tBTA_AG_AT_CMD_CBACK *const bta_ag_at_cback_tbl[BTA_AG_NUM_IDX];

/* Main states. */
enum { BTA_AG_INIT_ST, BTA_AG_OPENING_ST, BTA_AG_OPEN_ST, BTA_AG_CLOSING_ST };

/* ---- main ---- */
BOOLEAN bta_ag_hdl_event(BT_HDR *p_msg);
void bta_ag_sm_execute(tBTA_AG_SCB *p_scb, UINT16 event, tBTA_AG_DATA *p_data);
tBTA_AG_SCB *bta_ag_scb_by_idx(UINT16 idx);
UINT16 bta_ag_scb_to_idx(tBTA_AG_SCB *p_scb);
UINT8 bta_ag_service_to_idx(tBTA_SERVICE_MASK services);
UINT16 bta_ag_idx_by_bdaddr(BD_ADDR peer_addr);
BOOLEAN bta_ag_other_scb_open(tBTA_AG_SCB *p_curr_scb);
tBTA_AG_SCB *bta_ag_get_other_idle_scb(tBTA_AG_SCB *p_curr_scb);
void bta_ag_scb_dealloc(tBTA_AG_SCB *p_scb);
void bta_ag_collision_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_ag_resume_open(tBTA_AG_SCB *p_scb);
void bta_ag_api_error(UINT16 event);
/* A block's event that is no port's (its audio link's opening and end, the close of an open
 * that has no connection yet): kept in the block's list, in order with its port events, while no
 * buffer carries it. */
void bta_ag_post(tBTA_AG_SCB *p_scb, UINT16 event);
/* Hands on the port messages the blocks kept (the stack task's settle run). */
void bta_ag_settle(void);
void bta_ag_report(tBTA_AG_EVT event, tBTA_AG *p_data);
void bta_ag_report_hdr(tBTA_AG_SCB *p_scb, tBTA_AG_EVT event, tBTA_AG_STATUS status);

/* ---- actions ---- */
void bta_ag_register(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_deregister(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_start_dereg(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_start_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_start_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_disc_int_res(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_disc_fail(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_open_fail(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_rfc_fail(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_rfc_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_rfc_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_rfc_acp_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_rfc_data(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_disc_acp_res(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_free_db(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_sco_conn_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_sco_conn_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_sco_listen(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_sco_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_sco_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_sco_shutdown(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
/* The block is freed: a hand-over to it is cancelled and the audio of a link it owns is
 * switched off. */
void bta_ag_sco_release(tBTA_AG_SCB *p_scb);
void bta_ag_post_sco_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_post_sco_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_svc_conn_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_result(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_setcodec(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_send_ring(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_ci_sco_data(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_ci_rx_data(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_rcvd_slc_ready(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);

/* ---- AT parser (bta_ag_at.cc) ---- */
void bta_ag_at_init(tBTA_AG_AT_CB *p_cb);
void bta_ag_at_reinit(tBTA_AG_AT_CB *p_cb);
void bta_ag_at_parse(tBTA_AG_AT_CB *p_cb, char *p_buf, UINT16 len);

/* ---- AT commands and results (bta_ag_cmd.cc) ---- */
void bta_ag_at_hsp_cback(void *p_user, UINT16 cmd, UINT8 arg_type, char *p_arg, INT16 int_arg);
void bta_ag_at_hfp_cback(void *p_user, UINT16 cmd, UINT8 arg_type, char *p_arg, INT16 int_arg);
void bta_ag_at_err_cback(void *p_user, BOOLEAN unknown, char *p_arg);
void bta_ag_send_result(tBTA_AG_SCB *p_scb, UINT8 code, const char *p_arg, UINT16 int_arg);
void bta_ag_send_error(tBTA_AG_SCB *p_scb, UINT16 errcode);
void bta_ag_send_bcs(tBTA_AG_SCB *p_scb);
void bta_ag_send_call_inds(tBTA_AG_SCB *p_scb, tBTA_AG_RES result);
BOOLEAN bta_ag_inband_enabled(tBTA_AG_SCB *p_scb);
void bta_ag_ring(tBTA_AG_SCB *p_scb);

/* ---- SCO (bta_ag_sco.cc) ---- */
void bta_ag_sco_event(tBTA_AG_SCB *p_scb, UINT8 event);
BOOLEAN bta_ag_sco_is_open(tBTA_AG_SCB *p_scb);
BOOLEAN bta_ag_sco_is_opening(tBTA_AG_SCB *p_scb);
void bta_ag_codec_negotiate(tBTA_AG_SCB *p_scb);
void bta_ag_sco_codec_nego(tBTA_AG_SCB *p_scb, BOOLEAN result);
void bta_ag_set_esco_param(BOOLEAN set_reset, tBTM_ENH_ESCO_PARAMS *p_param);
BOOLEAN bta_ag_attempt_msbc_safe_settings(tBTA_AG_SCB *p_scb);
void bta_ag_sco_conn_rsp(tBTA_AG_SCB *p_scb, tBTM_ESCO_CONN_REQ_EVT_DATA *p_data);
void bta_ag_sco_read_cback(UINT16 sco_inx, BT_HDR *p_data, UINT8 status);

/* ---- RFCOMM (bta_ag_rfc.cc) ---- */
void bta_ag_start_servers(tBTA_AG_SCB *p_scb, tBTA_SERVICE_MASK services);
void bta_ag_close_servers(tBTA_AG_SCB *p_scb, tBTA_SERVICE_MASK services);
BOOLEAN bta_ag_is_server_closed(tBTA_AG_SCB *p_scb);
void bta_ag_setup_port(tBTA_AG_SCB *p_scb, UINT16 handle);
void bta_ag_rfc_do_open(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_rfc_do_close(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);

/* ---- SDP (bta_ag_sdp.cc) ---- */
void bta_ag_create_records(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
BOOLEAN bta_ag_add_record(UINT16 service_uuid, const char *p_service_name, UINT8 scn,
                          tBTA_AG_FEAT features, UINT32 sdp_handle);
void bta_ag_del_records(tBTA_AG_SCB *p_scb, tBTA_AG_DATA *p_data);
void bta_ag_do_disc(tBTA_AG_SCB *p_scb, tBTA_SERVICE_MASK service);
BOOLEAN bta_ag_sdp_find_attr(tBTA_AG_SCB *p_scb, tBTA_SERVICE_MASK service);
void bta_ag_free_disc_db(tBTA_AG_SCB *p_scb);

#endif /* BTA_AG_INT_H */
