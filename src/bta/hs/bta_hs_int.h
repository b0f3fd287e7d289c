/* Hands-free unit internals: messages, the connection blocks, the AT result parser and command
 * queue, and the functions the module's files share. Everything here runs in the stack task. */
#ifndef BTA_HS_INT_H
#define BTA_HS_INT_H

#include "bta/hs/bta_hs_api.h"
#include "bta/sys/bta_sdp_search.h"
#include "bta/sys/bta_sys_link.h"
#include "stack/btu/btu.h"
#include "stack/sdp/sdp_api.h"

/* ---- messages ---- */
enum {
  BTA_HS_API_REGISTER_EVT = (BTA_ID_HS << 8),
  BTA_HS_API_DEREGISTER_EVT,
  BTA_HS_API_OPEN_EVT,
  BTA_HS_API_CLOSE_EVT,
  BTA_HS_API_AUDIO_OPEN_EVT,
  BTA_HS_API_AUDIO_CLOSE_EVT,
  BTA_HS_API_AUDIO_OPEN_RSP_EVT,
  BTA_HS_API_AUDIO_SET_PRIO_EVT,
  BTA_HS_API_CMD_EVT,
  BTA_HS_RFC_OPEN_EVT,
  BTA_HS_RFC_CLOSE_EVT,
  BTA_HS_RFC_CONN_LOSS_EVT,
  BTA_HS_RFC_SRV_CLOSE_EVT,
  BTA_HS_RFC_DATA_EVT,
  BTA_HS_SCO_OPEN_EVT,
  BTA_HS_SCO_CLOSE_EVT,
  BTA_HS_DISC_ACP_RES_EVT,
  BTA_HS_DISC_INT_RES_EVT,
  BTA_HS_DISC_OK_EVT,
  BTA_HS_DISC_FAIL_EVT,
  BTA_HS_BTM_AUDIO_OPEN_REQ_EVT,
  BTA_HS_CMD_TIMEOUT_EVT,
  BTA_HS_CI_SCO_DATA_EVT,
  BTA_HS_API_ENABLE_EVT,
  BTA_HS_API_DISABLE_EVT,
  BTA_HS_AUDIO_STATE_OPEN_EVT,
  BTA_HS_AUDIO_STATE_CLOSE_EVT
};
/* Events that index the state tables. */
#define BTA_HS_NUM_SM_EVT ((BTA_HS_CI_SCO_DATA_EVT & 0x00FF) + 1)

/* Profile index of a connection. */
#define BTA_HS_HSP 0
#define BTA_HS_HFP 1
#define BTA_HS_NUM_IDX 2

/* Roles. */
#define BTA_HS_ACP 0
#define BTA_HS_INT 1

/* What happens once the audio link has closed. */
#define BTA_HS_POST_SCO_NONE 0
#define BTA_HS_POST_SCO_CLOSE_RFC 1

#define BTA_HS_INVALID_SCO_IDX 0xFFFF
#define BTA_HS_MTU 255
#define BTA_HS_DISC_BUF_SIZE 1000
#define BTA_HS_AT_RES_MAX_LEN 255
#define BTA_HS_CMD_TIMEOUT_MS 5000
#define BTA_HS_MAX_PEER_HF_IND 20

/* Versions. */
#define BTA_HS_HSP_VERSION_1_2 0x0102
#define BTA_HS_HFP_VERSION_1_4 0x0104
#define BTA_HS_HFP_VERSION_1_5 0x0105
#define BTA_HS_HFP_VERSION_1_7 0x0107

typedef struct {
  BT_HDR hdr;
  tBTA_HS_CBACK *p_cback;
} tBTA_HS_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  tBTA_SERVICE_MASK services;
  UINT8 sec_mask;
  tBTA_HS_FEAT features;
  tBTA_HS_SETTINGS settings;
  char p_name[BTA_HS_NUM_IDX][BTA_HS_SERVICE_NAME_LEN + 1];
  UINT8 app_id;
} tBTA_HS_API_REGISTER;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  tBTA_SERVICE_MASK services;
} tBTA_HS_API_OPEN;

typedef struct {
  BT_HDR hdr;
  tBTA_HS_CMD command;
  tBTA_HS_CMD_DATA data;
} tBTA_HS_API_CMD;

typedef struct {
  BT_HDR hdr;
  BOOLEAN accept;
} tBTA_HS_API_AUDIO_OPEN_RSP;

typedef struct {
  BT_HDR hdr;
  UINT16 port_handle;
} tBTA_HS_RFC;

typedef struct {
  BT_HDR hdr;
  UINT16 status;
  tBTA_SDP_SEARCH_ID search_id; /* the search that ended */
} tBTA_HS_DISC_RESULT;

typedef union {
  BT_HDR hdr;
  tBTA_HS_API_ENABLE api_enable;
  tBTA_HS_API_REGISTER api_register;
  tBTA_HS_API_OPEN api_open;
  tBTA_HS_API_CMD api_cmd;
  tBTA_HS_API_AUDIO_OPEN_RSP api_audio_open_rsp;
  tBTA_HS_RFC rfc;
  tBTA_HS_DISC_RESULT disc_result;
} tBTA_HS_DATA;

/* ---- AT results ---- */
#define BTA_HS_AT_ARG_NONE 0
#define BTA_HS_AT_ARG_STR 1
#define BTA_HS_AT_ARG_INT 2
/* A result that is no application event. */
#define BTA_HS_AT_NO_EVT 0xFF

typedef struct {
  const char *p_res;
  UINT8 arg_type;
  UINT8 app_evt;
} tBTA_HS_AT_RES;

typedef void(tBTA_HS_AT_RES_CBACK)(void *p_user, UINT16 res, char *p_arg);
typedef void(tBTA_HS_AT_ERR_CBACK)(void *p_user, BOOLEAN unknown, char *p_arg);
typedef void(tBTA_HS_AT_TIMEOUT_CBACK)(void *p_user, UINT8 cmd);

/* Parser states. */
#define BTA_HS_PARSE_INIT_ST 0
#define BTA_HS_PARSE_CMD_ST 1
#define BTA_HS_PARSE_ERR_ST 2

typedef struct {
  const tBTA_HS_AT_RES *p_at_res_tbl;
  tBTA_HS_AT_RES_CBACK *p_res_cback;
  tBTA_HS_AT_ERR_CBACK *p_err_cback;
  tBTA_HS_AT_TIMEOUT_CBACK *p_timeout_cback;
  void *p_user;
  char *p_res_buf;
  UINT16 res_pos;
  UINT16 res_max_len;
  UINT8 state;
} tBTA_HS_AT_CB;

/* AT command ids (index into the command texts). */
enum {
  BTA_HS_CMD_VGS,
  BTA_HS_CMD_VGM,
  BTA_HS_CMD_CKPD,
  BTA_HS_CMD_A,
  BTA_HS_CMD_D,
  BTA_HS_CMD_CCWA,
  BTA_HS_CMD_CHLD,
  BTA_HS_CMD_CHUP,
  BTA_HS_CMD_CIND,
  BTA_HS_CMD_CLIP,
  BTA_HS_CMD_CMER,
  BTA_HS_CMD_VTS,
  BTA_HS_CMD_BINP,
  BTA_HS_CMD_BLDN,
  BTA_HS_CMD_BVRA,
  BTA_HS_CMD_BRSF,
  BTA_HS_CMD_NREC,
  BTA_HS_CMD_CNUM,
  BTA_HS_CMD_BTRH,
  BTA_HS_CMD_COPS,
  BTA_HS_CMD_CMEE,
  BTA_HS_CMD_CLCC,
  BTA_HS_CMD_BCC,
  BTA_HS_CMD_BCS,
  BTA_HS_CMD_BAC,
  BTA_HS_CMD_BIA,
  BTA_HS_CMD_BIND,
  BTA_HS_CMD_BIEV,
  BTA_HS_CMD_UNAT,
  BTA_HS_NUM_AT_CMD
};

/* Suffixes and argument formats of bta_hs_at_send_cmd. */
#define BTA_HS_AT_SET 2
#define BTA_HS_AT_READ 4
#define BTA_HS_AT_TEST 8
#define BTA_HS_AT_FMT_NONE 0
#define BTA_HS_AT_FMT_STR 1
#define BTA_HS_AT_FMT_INT 2

/* SLC steps: the SLC command whose answer is awaited. */
enum {
  BTA_HF_AT_SLC_STATE_INIT,
  BTA_HF_AT_SLC_STATE_BRSF,
  BTA_HF_AT_SLC_STATE_BAC,
  BTA_HF_AT_SLC_STATE_CIND_TEST,
  BTA_HF_AT_SLC_STATE_CIND_READ,
  BTA_HF_AT_SLC_STATE_CMER,
  BTA_HF_AT_SLC_STATE_CHLD,
  BTA_HF_AT_SLC_STATE_BIND_SET,
  BTA_HF_AT_SLC_STATE_BIND_TEST,
  BTA_HF_AT_SLC_STATE_BIND_READ,
  BTA_HF_AT_SLC_STATE_VGM,
  BTA_HF_AT_SLC_STATE_VGS,
  BTA_HF_AT_SLC_STATE_CLIP,
  BTA_HF_AT_SLC_STATE_CCWA,
  BTA_HF_AT_SLC_STATE_COPS,
  BTA_HF_AT_SLC_STATE_CMEE,
  BTA_HF_AT_SLC_STATE_DONE
};

/* ---- blocks ---- */
typedef struct {
  UINT16 ind_id; /* 0: free entry */
  BOOLEAN is_enable;
  UINT32 ind_val;
} tBTA_HS_PEER_HF_IND;

typedef struct {
  UINT16 serv_handle[BTA_HS_NUM_IDX];
  BD_ADDR peer_addr;
  tBTA_HS_AT_CB at_cb;
  tBTA_SDP_SEARCH disc; /* the search of the gateway's record */
  tBTA_SERVICE_MASK reg_services;
  tBTA_SERVICE_MASK open_services;
  BUFFER_Q bta_at_cmd_queue;
  TIMER_LIST_ENT bta_at_cmd_queue_timer;
  UINT8 bta_at_cmd_queue_depth;
  UINT16 conn_handle;
  UINT16 sco_idx;
  UINT8 serv_sec_mask;
  UINT8 cli_sec_mask;
  tBTA_HS_FEAT features;
  UINT16 peer_features;
  UINT16 peer_hf_version;
  UINT16 sco_codec;
  BOOLEAN in_use;
  BOOLEAN dealloc;
  tBTA_HS_SETTINGS settings;
  BOOLEAN svc_conn;
  BOOLEAN sco_open;
  UINT8 state;
  UINT8 conn_service;
  UINT8 peer_scn;
  UINT8 app_id;
  UINT8 role;
  UINT8 slc_at_init_state;
  UINT8 post_sco;
  BOOLEAN retry_with_sco_only;
  BOOLEAN using_enh_sco;
  tBTA_HS_PEER_HF_IND peer_hf_ind[BTA_HS_MAX_PEER_HF_IND];
  TIMER_LIST_ENT bta_sco_control_timer;
  tBTU_PEND port_pend; /* port messages kept while no buffer carried them */
  UINT32 link;         /* the open connection's link handle; 0 while none is open */
} tBTA_HS_SCB;

typedef struct {
  UINT32 sdp_handle;
  UINT8 scn;
} tBTA_HS_PROFILE;

typedef struct {
  tBTA_HS_SCB scb[BTA_HS_NUM_SCB];
  tBTA_HS_PROFILE profile[BTA_HS_NUM_IDX];
  tBTA_HS_CBACK *p_cback;
  BOOLEAN sco_param_updated;
  tBTM_ENH_ESCO_PARAMS sco_params;
  UINT32 link_serial; /* the last connection's serial, kept across enables */
} tBTA_HS_CB;

/* Build-time configuration. */
typedef struct {
  UINT16 sco_pkt_types;
  UINT32 hf_ind_eds;
  const char *p_hf_ind_info;
} tBTA_HS_CFG;

extern tBTA_HS_CB bta_hs_cb;
extern const tBTA_HS_CFG *p_bta_hs_cfg;
/* Makers whose controllers are set up with the legacy synchronous commands. */
extern const UINT16 bta_hs_enh_sco_excluded_mfr[];
extern const UINT8 bta_hs_enh_sco_excluded_mfr_num;

extern const tBTA_SERVICE_MASK bta_hs_svc_mask[BTA_HS_NUM_IDX];
extern const UINT8 bta_hs_svc_id[BTA_HS_NUM_IDX];
extern const UINT8 bta_hs_sec_id[BTA_HS_NUM_IDX];
extern const UINT16 bta_hs_uuid[BTA_HS_NUM_IDX];
extern const tBTA_HS_AT_RES *const bta_hs_res_tbl[BTA_HS_NUM_IDX];
extern tBTA_HS_AT_RES_CBACK *const bta_hs_at_cback_tbl[BTA_HS_NUM_IDX];

/* Main states. */
enum { BTA_HS_INIT_ST, BTA_HS_OPENING_ST, BTA_HS_OPEN_ST, BTA_HS_CLOSING_ST };

/* ---- main (bta_hs_main.cc) ---- */
BOOLEAN bta_hs_hdl_event(BT_HDR *p_msg);
void bta_hs_sm_execute(tBTA_HS_SCB *p_scb, UINT16 event, tBTA_HS_DATA *p_data);
tBTA_HS_SCB *bta_hs_scb_by_idx(UINT16 idx);
UINT16 bta_hs_scb_to_idx(tBTA_HS_SCB *p_scb);
UINT16 bta_hs_idx_by_bdaddr(BD_ADDR peer_addr);
UINT8 bta_hs_service_to_idx(tBTA_SERVICE_MASK services);
void bta_hs_scb_dealloc(tBTA_HS_SCB *p_scb);
void bta_hs_report(tBTA_HS_EVT event, tBTA_HS *p_data);
void bta_hs_report_hdr(tBTA_HS_SCB *p_scb, tBTA_HS_EVT event);
/* An audio link's event from the stack (its opening, its end, the peer's request for one): kept
 * in the block's list, in order with its port events, while no buffer carries it. */
void bta_hs_post_audio(tBTA_HS_SCB *p_scb, UINT16 event);
/* Hands on the port messages the blocks kept (the stack task's settle run). */
void bta_hs_settle(void);

/* ---- actions (bta_hs_act.cc) ---- */
void bta_hs_register(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_deregister(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_start_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_rfc_do_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_start_dereg(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_start_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_rfc_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_rfc_acp_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_rfc_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_rfc_conn_loss(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_rfc_fail(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_rfc_data(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_disc_fail(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_post_sco_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_post_sco_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_svc_conn_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_closed_search(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_start_servers_all(tBTA_HS_SCB *p_scb);

/* ---- AT commands and results (bta_hs_at.cc) ---- */
void bta_hs_at_init(tBTA_HS_AT_CB *p_cb);
void bta_hs_at_reinit(tBTA_HS_AT_CB *p_cb);
BOOLEAN bta_hs_at_parse(tBTA_HS_AT_CB *p_cb, char *p_buf, UINT16 len);
void bta_hs_at_hsp_cback(void *p_user, UINT16 res, char *p_arg);
void bta_hs_at_hfp_cback(void *p_user, UINT16 res, char *p_arg);
void bta_hs_at_err_cback(void *p_user, BOOLEAN unknown, char *p_arg);
void bta_hs_at_timeout(void *p_user, UINT8 cmd);
void bta_hs_at_send_cmd(tBTA_HS_SCB *p_scb, UINT8 cmd, UINT8 arg_type, UINT8 arg_format,
                        const char *p_arg, INT16 int_arg);
void bta_hs_at_slc_hsp_conn(tBTA_HS_SCB *p_scb);
void bta_hs_at_slc_hfp_conn(tBTA_HS_SCB *p_scb);
void bta_hs_at_setup(tBTA_HS_SCB *p_scb);
void bta_at_cmd_queue_init(tBTA_HS_SCB *p_scb);
void bta_at_cmd_queue_free(tBTA_HS_SCB *p_scb);
void bta_at_cmd_queue_flush(tBTA_HS_SCB *p_scb);
/* slc: the command is the service-level connection's own (its answer moves the handshake on
 * and is reported to nobody). */
void bta_at_cmd_queue_enqueue(tBTA_HS_SCB *p_scb, UINT8 cmd, const char *buf, UINT16 len,
                              BOOLEAN slc);
void bta_at_cmd_queue_send(tBTA_HS_SCB *p_scb);
/* The command in flight is answered: its application code; *p_slc tells whether it was the
 * service-level connection's own. */
UINT8 bta_at_cmd_queue_handle_res(tBTA_HS_SCB *p_scb, BOOLEAN *p_slc);
void bta_at_cmd_queue_timeout(tBTA_HS_SCB *p_scb);
void bta_at_cmd_flush_cmd_in_queue(tBTA_HS_SCB *p_scb, UINT8 cmd);
void bta_hs_cmd(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_cmd_timeout(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);

/* ---- RFCOMM (bta_hs_rfc.cc) ---- */
void bta_hs_start_servers(tBTA_HS_SCB *p_scb, tBTA_SERVICE_MASK services);
void bta_hs_close_servers(tBTA_HS_SCB *p_scb, tBTA_SERVICE_MASK services);
void bta_hs_setup_port(tBTA_HS_SCB *p_scb, UINT16 handle);
void bta_hs_rfc_do_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);

/* ---- SDP (bta_hs_sdp.cc) ---- */
void bta_hs_create_records(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_del_records(tBTA_HS_SCB *p_scb);
BOOLEAN bta_hs_add_record(UINT16 service_uuid, const char *p_service_name, UINT8 scn,
                          tBTA_HS_FEAT features, UINT32 sdp_handle);
void bta_hs_do_disc(tBTA_HS_SCB *p_scb, tBTA_SERVICE_MASK services);
BOOLEAN bta_hs_sdp_find_attr(tBTA_HS_SCB *p_scb, tBTA_SERVICE_MASK service);
void bta_hs_free_disc_db(tBTA_HS_SCB *p_scb);
void bta_hs_disc_int_res(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_disc_acp_res(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_free_db(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);

/* ---- SCO (bta_hs_sco.cc) ---- */
void bta_hs_sco_listen(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_sco_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_sco_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_sco_shutdown(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_sco_conn_req(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_sco_conn_rsp(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_sco_conn_open(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
void bta_hs_sco_conn_close(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);
/* The block is freed, or a new connection opens, with the last connection's link still up or
 * closing: the audio is reported closed now and the link forgotten. */
void bta_hs_sco_release(tBTA_HS_SCB *p_scb);
void bta_hs_ci_sco_data(tBTA_HS_SCB *p_scb, tBTA_HS_DATA *p_data);

#endif /* BTA_HS_INT_H */
