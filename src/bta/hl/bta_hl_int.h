/* Health module internals: the internal events and their messages, the control block
 * `bta_hl_cb` (applications, control links, data links, search slots), the small codes the
 * actions keep in it, and the helpers shared by the module's files. Everything here runs in
 * the stack task. */
#ifndef BTA_HL_INT_H
#define BTA_HL_INT_H

#include "bta/hl/bta_hl_api.h"
#include "bta/sys/bta_sys_ci.h"
#include "bta/sys/bta_sys_link.h"
#include "include/bt_trace.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/mcap/mca_api.h"
#include "stack/sdp/sdp_api.h"

/* Internal events: module id << 8 | n. */
#define BTA_HL_EVT(n) (UINT16)((BTA_ID_HL << 8) | (n))
enum {
  BTA_HL_CCH_OPEN_EVT = BTA_HL_EVT(0),
  BTA_HL_CCH_SDP_OK_EVT,
  BTA_HL_CCH_SDP_FAIL_EVT,
  BTA_HL_MCA_CONNECT_IND_EVT,
  BTA_HL_MCA_DISCONNECT_IND_EVT,
  BTA_HL_CCH_CLOSE_EVT,
  BTA_HL_CCH_CLOSE_CMPL_EVT,
  BTA_HL_MCA_RSP_TOUT_IND_EVT,
  BTA_HL_DCH_SDP_INIT_EVT,
  BTA_HL_DCH_OPEN_EVT,
  BTA_HL_MCA_CREATE_IND_EVT,
  BTA_HL_MCA_CREATE_CFM_EVT,
  BTA_HL_MCA_OPEN_IND_EVT,
  BTA_HL_MCA_OPEN_CFM_EVT,
  BTA_HL_DCH_CLOSE_EVT,
  BTA_HL_MCA_CLOSE_IND_EVT,
  BTA_HL_MCA_CLOSE_CFM_EVT,
  BTA_HL_API_SEND_DATA_EVT,
  BTA_HL_MCA_RCV_DATA_EVT,
  BTA_HL_DCH_CLOSE_CMPL_EVT,
  BTA_HL_DCH_RECONNECT_EVT,
  BTA_HL_DCH_SDP_FAIL_EVT,
  BTA_HL_MCA_RECONNECT_IND_EVT,
  BTA_HL_MCA_RECONNECT_CFM_EVT,
  BTA_HL_DCH_CLOSE_ECHO_TEST_EVT,
  BTA_HL_API_DCH_CREATE_RSP_EVT,
  BTA_HL_DCH_ABORT_EVT,
  BTA_HL_MCA_ABORT_IND_EVT,
  BTA_HL_MCA_ABORT_CFM_EVT,
  BTA_HL_MCA_CONG_CHG_EVT,
  BTA_HL_CI_GET_TX_DATA_EVT,
  BTA_HL_CI_PUT_RX_DATA_EVT,
  BTA_HL_CI_GET_ECHO_DATA_EVT,
  BTA_HL_DCH_ECHO_TEST_EVT,
  BTA_HL_CI_PUT_ECHO_DATA_EVT,
  BTA_HL_API_ENABLE_EVT,
  BTA_HL_API_DISABLE_EVT,
  BTA_HL_API_UPDATE_EVT,
  BTA_HL_API_REGISTER_EVT,
  BTA_HL_API_DEREGISTER_EVT,
  BTA_HL_API_CCH_OPEN_EVT,
  BTA_HL_API_CCH_CLOSE_EVT,
  BTA_HL_API_DCH_OPEN_EVT,
  BTA_HL_API_DCH_RECONNECT_EVT,
  BTA_HL_API_DCH_CLOSE_EVT,
  BTA_HL_API_DELETE_MDL_EVT,
  BTA_HL_API_DCH_ABORT_EVT,
  BTA_HL_API_DCH_ECHO_TEST_EVT,
  BTA_HL_API_SDP_QUERY_EVT,
  BTA_HL_SDP_QUERY_OK_EVT,
  BTA_HL_SDP_QUERY_FAIL_EVT,
  BTA_HL_MCA_DELETE_IND_EVT,
  BTA_HL_MCA_DELETE_CFM_EVT,
};
#define BTA_HL_FIRST_EVT BTA_HL_CCH_OPEN_EVT
#define BTA_HL_LAST_EVT BTA_HL_MCA_DELETE_CFM_EVT
typedef UINT16 tBTA_HL_INT_EVT;

/* States of the two machines. */
typedef UINT8 tBTA_HL_CCH_STATE;
#define BTA_HL_CCH_IDLE_ST 0
#define BTA_HL_CCH_OPENING_ST 1
#define BTA_HL_CCH_OPEN_ST 2
#define BTA_HL_CCH_CLOSING_ST 3

typedef UINT8 tBTA_HL_DCH_STATE;
#define BTA_HL_DCH_IDLE_ST 0
#define BTA_HL_DCH_OPENING_ST 1
#define BTA_HL_DCH_OPEN_ST 2
#define BTA_HL_DCH_CLOSING_ST 3

/* Operation on a control channel (`cch_oper`). */
#define BTA_HL_CCH_OP_NONE 0
#define BTA_HL_CCH_OP_LOCAL_OPEN 1
#define BTA_HL_CCH_OP_REMOTE_OPEN 2
#define BTA_HL_CCH_OP_LOCAL_CLOSE 3
#define BTA_HL_CCH_OP_REMOTE_CLOSE 4

/* Why a peer search runs (`sdp_oper`). */
typedef UINT8 tBTA_HL_SDP_OPER;
#define BTA_HL_SDP_OP_NONE 0
#define BTA_HL_SDP_OP_CCH_INIT 1
#define BTA_HL_SDP_OP_DCH_OPEN_INIT 2
#define BTA_HL_SDP_OP_DCH_RECONNECT_INIT 3
#define BTA_HL_SDP_OP_SDP_QUERY_NEW 4
#define BTA_HL_SDP_OP_SDP_QUERY_CURRENT 5

/* Operation on a data channel (`dch_oper`). */
typedef UINT8 tBTA_HL_DCH_OPER;
#define BTA_HL_DCH_OP_NONE 0
#define BTA_HL_DCH_OP_REMOTE_CREATE 1
#define BTA_HL_DCH_OP_LOCAL_OPEN 2
#define BTA_HL_DCH_OP_REMOTE_OPEN 3
#define BTA_HL_DCH_OP_LOCAL_CLOSE 4
#define BTA_HL_DCH_OP_REMOTE_CLOSE 5
#define BTA_HL_DCH_OP_REMOTE_DELETE 7
#define BTA_HL_DCH_OP_LOCAL_RECONNECT 8
#define BTA_HL_DCH_OP_REMOTE_RECONNECT 9
#define BTA_HL_DCH_OP_CLOSE_ECHO 10
#define BTA_HL_DCH_OP_CLOSE_CFG_MISMATCH 11

/* Abort bits (`abort_oper`). */
#define BTA_HL_ABORT_PENDING_MASK 0x01
#define BTA_HL_ABORT_LOCAL_MASK 0x10
#define BTA_HL_ABORT_REMOTE_MASK 0x20
#define BTA_HL_ABORT_CCH_CLOSE_MASK 0x40

/* Call-outs in flight (`cout_oper`). */
#define BTA_HL_CO_GET_TX_DATA_MASK 0x01
#define BTA_HL_CO_PUT_RX_DATA_MASK 0x02
#define BTA_HL_CO_GET_ECHO_DATA_MASK 0x04
#define BTA_HL_CO_PUT_ECHO_DATA_MASK 0x08

/* Echo-test step (`echo_oper`). */
#define BTA_HL_ECHO_OP_NONE 0
#define BTA_HL_ECHO_OP_FETCH_DATA 1
#define BTA_HL_ECHO_OP_CREATE 3
#define BTA_HL_ECHO_OP_CREATE_DONE 4
#define BTA_HL_ECHO_OP_AWAIT_REPLY 5
#define BTA_HL_ECHO_OP_DELIVER_REPLY 6
#define BTA_HL_ECHO_OP_FINISHED 7
#define BTA_HL_ECHO_OP_PEER_CREATED 8
#define BTA_HL_ECHO_OP_LOOP_BACK 9

/* What a closing control channel does to its data channels. */
#define BTA_HL_CCH_CLOSE_DCH_NONE 0
#define BTA_HL_CCH_CLOSE_DCH_ABORT 1
#define BTA_HL_CCH_CLOSE_DCH_CLOSE 2

/* Security every request asks for at least; data links opened for a reconnect or an echo test
 * use it as it is. */
#define BTA_HL_DEFAULT_SEC_MASK 0x36

/* Seconds MCAP waits for a peer's response. */
#define BTA_HL_MCAP_RSP_TOUT 2
#define BTA_HL_MAX_MDLS_PER_MDEP 4

/* Index ranges; a lookup that fails reports the value one past. */
#define BTA_HL_INVALID_APP_IDX BTA_HL_NUM_APPS
#define BTA_HL_INVALID_MCL_IDX BTA_HL_NUM_MCLS
#define BTA_HL_INVALID_MDL_IDX BTA_HL_NUM_MDLS_PER_MCL
#define BTA_HL_NO_MDL_IDX 0xFF /* a search that concerns no data link */

/* Service classes and the record's fixed values. */
#define UUID_SERVCLASS_HDP_PROFILE 0x1400
#define UUID_SERVCLASS_HDP_SOURCE 0x1401
#define UUID_SERVCLASS_HDP_SINK 0x1402
#define UUID_PROTOCOL_MCAP_CTRL 0x001E
#define UUID_PROTOCOL_MCAP_DATA 0x001F
#define BTA_HL_VERSION 0x0100
#define BTA_HL_MCAP_VERSION 0x0100
#define ATTR_ID_HDP_SUP_FEAT_LIST 0x0200
#define ATTR_ID_HDP_DATA_EXCH_SPEC 0x0301
#define ATTR_ID_HDP_MCAP_SUP_PROC 0x0302
#define BTA_HL_DATA_EXCHANGE_11073 0x01
#define BTA_HL_MCAP_SUP_PROCS 0x06 /* reconnect initiation and acceptance */
#define BTA_HL_DISC_SIZE 3000
#define BTA_HL_SDP_TEXT_COPY_LEN 21 /* bytes of a peer's names kept */
#define BTA_HL_SUP_FEATURE_SDP_BUF_SIZE 512

/* Channel parameters. */
#define BTA_HL_L2C_MPS 1017
#define BTA_HL_L2C_TX_WIN_SIZE 10 /* when the MPS is zero */
#define BTA_HL_L2C_MAX_TRANSMIT 32
#define BTA_HL_L2C_RTRANS_TOUT 2000
#define BTA_HL_L2C_MON_TOUT 12000
#define BTA_HL_L2C_DEF_POOL_ID 3
#define BTA_HL_LRG_DATA_POOL_ID 7
#define BTA_HL_L2C_HDR_OFFSET 13
#define BTA_HL_BUF_OVERHEAD (sizeof(BT_HDR) + BTA_HL_L2C_HDR_OFFSET) /* 21 */
#define BTA_HL_MAX_PUBLIC_BUF_NEED 4095
#define BTA_HL_MCA_FCS_ECHO 0x11
#define BTA_HL_MCA_FCS_SOURCE 0x01
#define BTA_HL_MCA_FCS_SINK 0x10
#define BTA_HL_DEF_L2C_MTU 672

/* Places of the kept MCAP reports, reserved per control channel the applications' MCAP
 * registrations may hold at once: its opening and end, and the reports of its life that add
 * something, each kept once by its kind and MDL id: per data channel its opening, end and
 * congestion (the latest); this side's request's answer, the peer's request, the peer's abort,
 * the response time-out; the peer's deletes of single ids, which it may send without bound and
 * which share one place (past it the oldest goes first), and its delete of all ids (the latest).
 * The shared list's rules then never give up a data channel's end, an answer or a delete of
 * all. Answers to a second request of this side made before the first answer was heard find
 * room too: a control channel's answers are kept only while the module has heard its opening,
 * so its two link places are free until its end comes, and its end makes them moot. */
#define BTA_HL_KEPT_PER_MCL (2 + 3 * MCA_NUM_MDLS + 6)
#define BTA_HL_KEPT_MAX (BTA_HL_NUM_APPS * MCA_NUM_LINKS * BTA_HL_KEPT_PER_MCL)

/* The record a call-in's answer is kept for while no buffer carries it (bta/sys/bta_sys_ci.h):
 * the channel, by its whole handle (slot and generation), and the call-out it answers. Each
 * awaits one answer at a time; the keys of a data channel (send, receive) and of a control
 * channel's echo test (fetch, deliver) are dropped when the channel's record is freed. A
 * channel that ended keeps its record until its call-outs are answered, while MCAP may already
 * have given its slot to the next channel, whose record then awaits answers too: by the whole
 * handle their keys differ, so that neither the ended channel's answer nor its record's end
 * takes the place of, or forgets, the next channel's. */
#define BTA_HL_CI_KEY_DATA(mdl_handle, rx) BTA_SYS_CI_KEY_OF(BTA_ID_HL, (rx) ? 1 : 0, (mdl_handle))
#define BTA_HL_CI_KEY_ECHO(mcl_handle, put) \
  BTA_SYS_CI_KEY_OF(BTA_ID_HL, (put) ? 3 : 2, (mcl_handle))

/* ---- messages ---- */

typedef struct {
  BT_HDR hdr;
  tBTA_HL_CTRL_CBACK *p_cback;
} tBTA_HL_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  UINT8 app_id;
  tBTA_HL_CBACK *p_cback;
  tBTA_HL_DEVICE_TYPE dev_type;
  tBTA_SEC sec_mask;
  char srv_name[BTA_HL_SERVICE_NAME_LEN + 1];
  char srv_desp[BTA_HL_SERVICE_DESP_LEN + 1];
  char provider_name[BTA_HL_PROVIDER_NAME_LEN + 1];
} tBTA_HL_API_REGISTER;

typedef struct {
  BT_HDR hdr;
  UINT8 app_id;
  BOOLEAN is_register;
  tBTA_HL_CBACK *p_cback;
  tBTA_HL_DEVICE_TYPE dev_type;
  tBTA_SEC sec_mask;
  char srv_name[BTA_HL_SERVICE_NAME_LEN + 1];
  char srv_desp[BTA_HL_SERVICE_DESP_LEN + 1];
  char provider_name[BTA_HL_PROVIDER_NAME_LEN + 1];
} tBTA_HL_API_UPDATE;

typedef struct {
  BT_HDR hdr;
  UINT8 app_id;
  tBTA_HL_APP_HANDLE app_handle;
} tBTA_HL_API_DEREGISTER;

typedef struct {
  BT_HDR hdr;
  UINT8 app_id;
  tBTA_HL_APP_HANDLE app_handle;
  UINT16 ctrl_psm;
  BD_ADDR bd_addr;
  tBTA_SEC sec_mask;
} tBTA_HL_API_CCH_OPEN;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MCL_HANDLE mcl_handle;
} tBTA_HL_API_CCH_CLOSE;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MCL_HANDLE mcl_handle;
  UINT16 ctrl_psm;
  tBTA_HL_MDEP_ID local_mdep_id;
  tBTA_HL_MDEP_ID peer_mdep_id;
  tBTA_HL_DCH_CFG local_cfg;
  tBTA_SEC sec_mask;
} tBTA_HL_API_DCH_OPEN;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MCL_HANDLE mcl_handle;
  UINT16 ctrl_psm;
  tBTA_HL_MDL_ID mdl_id;
} tBTA_HL_API_DCH_RECONNECT;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MDL_HANDLE mdl_handle;
} tBTA_HL_API_DCH_CLOSE;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MCL_HANDLE mcl_handle;
} tBTA_HL_API_DCH_ABORT;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_MDL_ID mdl_id;
  tBTA_HL_MDEP_ID local_mdep_id;
  tBTA_HL_DCH_CREATE_RSP rsp_code;
  tBTA_HL_DCH_CFG cfg_rsp;
} tBTA_HL_API_DCH_CREATE_RSP;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MCL_HANDLE mcl_handle;
  UINT16 ctrl_psm;
  UINT16 pkt_size;
  tBTA_HL_DCH_CFG local_cfg;
} tBTA_HL_API_DCH_ECHO_TEST;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_MDL_ID mdl_id;
} tBTA_HL_API_DELETE_MDL;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MDL_HANDLE mdl_handle;
  UINT16 pkt_size;
} tBTA_HL_API_SEND_DATA;

typedef struct {
  BT_HDR hdr;
  UINT8 app_id;
  tBTA_HL_APP_HANDLE app_handle;
  BD_ADDR bd_addr;
} tBTA_HL_API_SDP_QUERY;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_APP_HANDLE app_handle;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tMCA_CTRL mca_data;
} tBTA_HL_MCA_EVT;

typedef struct {
  BT_HDR hdr;
  tMCA_DL mdl;
  BT_HDR *p_pkt;
} tBTA_HL_MCA_RCV_DATA_EVT;

typedef struct {
  BT_HDR hdr;
  UINT8 app_idx;
  UINT8 mcl_idx;
  BOOLEAN release_mcl_cb;
  /* A query's requester: its confirmation reaches it even when the link went meanwhile. */
  UINT8 app_id;
  BD_ADDR bd_addr;
} tBTA_HL_CCH_SDP;

typedef struct {
  BT_HDR hdr;
  UINT8 app_idx;
  UINT8 mcl_idx;
  UINT8 mdl_idx;
} tBTA_HL_DCH_SDP;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MDL_HANDLE mdl_handle;
  tBTA_HL_STATUS status;
} tBTA_HL_CI_GET_PUT_DATA;

typedef struct {
  BT_HDR hdr;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_STATUS status;
} tBTA_HL_CI_ECHO_DATA;

typedef union {
  BT_HDR hdr;
  tBTA_HL_API_ENABLE api_enable;
  tBTA_HL_API_REGISTER api_reg;
  tBTA_HL_API_UPDATE api_update;
  tBTA_HL_API_DEREGISTER api_dereg;
  tBTA_HL_API_CCH_OPEN api_cch_open;
  tBTA_HL_API_CCH_CLOSE api_cch_close;
  tBTA_HL_API_DCH_OPEN api_dch_open;
  tBTA_HL_API_DCH_RECONNECT api_dch_reconnect;
  tBTA_HL_API_DCH_CLOSE api_dch_close;
  tBTA_HL_API_DCH_ABORT api_dch_abort;
  tBTA_HL_API_DCH_CREATE_RSP api_dch_create_rsp;
  tBTA_HL_API_DCH_ECHO_TEST api_dch_echo_test;
  tBTA_HL_API_DELETE_MDL api_delete_mdl;
  tBTA_HL_API_SEND_DATA api_send_data;
  tBTA_HL_API_SDP_QUERY api_sdp_query;
  tBTA_HL_MCA_EVT mca_evt;
  tBTA_HL_MCA_RCV_DATA_EVT mca_rcv_data_evt;
  tBTA_HL_CCH_SDP cch_sdp;
  tBTA_HL_DCH_SDP dch_sdp;
  tBTA_HL_CI_GET_PUT_DATA ci_get_put_data;
  tBTA_HL_CI_ECHO_DATA ci_get_put_echo_data;
} tBTA_HL_DATA;

/* ---- control block ---- */

typedef struct {
  BOOLEAN delete_req_pending;
  tBTA_HL_MDL_ID mdl_id;
  tBTA_HL_MCL_HANDLE mcl_handle;
} tBTA_HL_DELETE_MDL;

typedef struct {
  BOOLEAN in_use;
  tBTA_HL_MDL_ID mdl_id;
  tBTA_HL_MDL_HANDLE mdl_handle;
  tBTA_HL_DCH_OPER dch_oper;
  BOOLEAN intentional_close;
  tBTA_HL_DCH_STATE dch_state;
  UINT8 abort_oper;
  UINT16 req_data_psm;
  UINT16 max_rx_apdu_size;
  UINT16 max_tx_apdu_size;
  BT_HDR *p_tx_pkt;
  BT_HDR *p_rx_pkt;
  tBTA_HL_MDEP_ID local_mdep_id;
  UINT8 local_mdep_cfg_idx;
  tBTA_HL_DCH_CFG local_cfg;
  tBTA_HL_DCH_CFG remote_cfg;
  tBTA_HL_MDEP_ID peer_mdep_id;
  UINT16 peer_data_type;
  tBTA_HL_MDEP_ROLE peer_mdep_role;
  tBTA_HL_DCH_MODE dch_mode;
  tBTA_SEC sec_mask;
  BOOLEAN is_the_first_reliable;
  BOOLEAN delete_mdl;
  UINT16 mtu;
  tMCA_CHNL_CFG chnl_cfg;
  BOOLEAN mdl_cfg_idx_included;
  UINT8 mdl_cfg_idx;
  UINT8 echo_oper;
  BOOLEAN cong;
  BOOLEAN close_pending;
  UINT8 cout_oper;
  BT_HDR *p_echo_tx_pkt;
  BT_HDR *p_echo_rx_pkt;
  tBTA_HL_STATUS ci_put_echo_data_status;
  BUFFER_Q rx_q; /* received packets waiting behind p_rx_pkt */
} tBTA_HL_MDL_CB;

typedef struct {
  tBTA_HL_MDL_CB mdl[BTA_HL_NUM_MDLS_PER_MCL];
  tBTA_HL_DELETE_MDL delete_mdl;
  BOOLEAN in_use;
  tBTA_HL_CCH_STATE cch_state;
  UINT16 req_ctrl_psm;
  UINT16 ctrl_psm;
  UINT16 data_psm;
  BD_ADDR bd_addr;
  UINT16 cch_mtu;
  UINT16 sec_mask;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tSDP_DISCOVERY_DB *p_db;
  tSDP_DISC_CMPL_CB *sdp_cback;
  tBTA_HL_SDP_OPER sdp_oper;
  BOOLEAN close_pending;
  UINT8 sdp_mdl_idx;
  tBTA_HL_SDP sdp;
  UINT8 cch_oper;
  UINT8 force_close_local_cch_opening;
  BOOLEAN intentional_close;
  BOOLEAN rsp_tout;
  UINT8 timer_oper;
  BOOLEAN echo_test;
  UINT8 echo_mdl_idx;
  UINT8 cch_close_dch_oper;
  UINT8 app_id;
} tBTA_HL_MCL_CB;

typedef struct {
  tBTA_HL_MCL_CB mcb[BTA_HL_NUM_MCLS];
  tBTA_HL_CBACK *p_cback;
  BOOLEAN in_use;
  BOOLEAN deregistering;
  UINT8 app_id;
  UINT32 sdp_handle;
  tBTA_HL_SUP_FEATURE sup_feature;
  tBTA_HL_MDL_CFG mdl_cfg[BTA_HL_NUM_MDL_CFGS];
  tBTA_HL_DEVICE_TYPE dev_type;
  tBTA_HL_APP_HANDLE app_handle;
  UINT16 ctrl_psm;
  UINT16 data_psm;
  UINT16 sec_mask;
  char srv_name[BTA_HL_SERVICE_NAME_LEN + 1];
  char srv_desp[BTA_HL_SERVICE_DESP_LEN + 1];
  char provider_name[BTA_HL_PROVIDER_NAME_LEN + 1];
  tMCA_CTRL_CBACK *p_mcap_cback;
  tMCA_DATA_CBACK *p_data_cback;
} tBTA_HL_APP_CB;

typedef struct {
  BOOLEAN in_use;
  tBTA_HL_SDP_OPER sdp_oper;
  UINT8 app_idx;
  UINT8 mcl_idx;
  UINT8 mdl_idx;
} tBTA_HL_SDP_CB;

typedef struct {
  BOOLEAN in_use;
  UINT8 app_idx;
  UINT8 mcl_idx;
} tBTA_HL_TIMER_CB;

typedef UINT16(tBTA_HL_ALLOCATE_PSM)(void);

typedef struct {
  tBTA_HL_APP_CB acb[BTA_HL_NUM_APPS];
  tBTA_HL_CTRL_CBACK *p_ctrl_cback;
  BOOLEAN enable;
  BOOLEAN disabling;
  tBTA_HL_SDP_CB scb[BTA_HL_NUM_SDP_CBACKS];
  tBTA_HL_TIMER_CB tcb[BTA_HL_NUM_TIMERS];
  BOOLEAN enable_random_psm;
  tBTA_HL_ALLOCATE_PSM *p_alloc_psm;
  /* MCAP's reports kept, oldest first, while no buffer carried them (or earlier ones waited),
   * handed on by bta_hl_settle: the reports, and beside them their kind and control channel in
   * the shared kept list, which says what a full list gives up (see BTA_HL_KEPT_MAX). */
  tBTA_HL_MCA_EVT kept_evt[BTA_HL_KEPT_MAX];
  tBTU_PEND_N<BTA_HL_KEPT_MAX> kept;
} tBTA_HL_CB;

extern tBTA_HL_CB bta_hl_cb;

#define BTA_HL_GET_APP_CB_PTR(app_idx) (&bta_hl_cb.acb[(app_idx)])
#define BTA_HL_GET_MCL_CB_PTR(app_idx, mcl_idx) (&bta_hl_cb.acb[(app_idx)].mcb[(mcl_idx)])
#define BTA_HL_GET_MDL_CB_PTR(app_idx, mcl_idx, mdl_idx) \
  (&bta_hl_cb.acb[(app_idx)].mcb[(mcl_idx)].mdl[(mdl_idx)])
#define BTA_HL_GET_MDL_CFG_PTR(app_idx, item_idx) (&bta_hl_cb.acb[(app_idx)].mdl_cfg[(item_idx)])
#define BTA_HL_GET_SDP_CB_PTR(sdp_idx) (&bta_hl_cb.scb[(sdp_idx)])

/* Supported-features lists: the local one being encoded and a peer's as parsed. */
typedef struct {
  UINT8 mdep_id;
  UINT16 data_type;
  tBTA_HL_MDEP_ROLE mdep_role;
  const char *p_mdep_desp; /* NUL-terminated, or NULL */
} tBTA_HL_SUP_FEATURE_ELEM;

typedef struct {
  UINT16 num_elems;
  tBTA_HL_SUP_FEATURE_ELEM list_elem[BTA_HL_NUM_SUP_FEATURE_ELEMS];
} tBTA_HL_SUP_FEATURE_LIST_ELEM;

/* A peer's supported-features entry with its description copied out of the database, so that
 * it is always terminated whatever the peer sent. */
typedef struct {
  tBTA_HL_SUP_FEATURE_LIST_ELEM list;
  char desp[BTA_HL_NUM_SUP_FEATURE_ELEMS][BTA_HL_MDEP_DESP_LEN + 1];
} tBTA_HL_PEER_SUP_FEATURE_LIST;

typedef struct {
  UINT16 mtu;
  UINT8 fcs;
} tBTA_HL_L2CAP_CFG_INFO;

/* ---- names (bta_hl_main.cc) ---- */
const char *bta_hl_status_code(tBTA_HL_STATUS status);
const char *bta_hl_evt_code(tBTA_HL_INT_EVT evt_code);
const char *bta_hl_cch_state_code(tBTA_HL_CCH_STATE state_code);
const char *bta_hl_dch_state_code(tBTA_HL_DCH_STATE state_code);

/* ---- lookups and event mapping (bta_hl_utils.cc) ---- */
BOOLEAN bta_hl_find_app_idx(UINT8 app_id, UINT8 *p_app_idx);
BOOLEAN bta_hl_find_app_idx_using_handle(tBTA_HL_APP_HANDLE app_handle, UINT8 *p_app_idx);
BOOLEAN bta_hl_find_an_in_use_app_idx(UINT8 *p_app_idx);
BOOLEAN bta_hl_find_avail_app_idx(UINT8 *p_idx);
BOOLEAN bta_hl_is_a_duplicate_id(UINT8 app_id);
BOOLEAN bta_hl_find_mcl_idx(UINT8 app_idx, const BD_ADDR p_bd_addr, UINT8 *p_mcl_idx);
BOOLEAN bta_hl_find_mcl_idx_using_handle(tBTA_HL_MCL_HANDLE mcl_handle, UINT8 *p_app_idx,
                                         UINT8 *p_mcl_idx);
BOOLEAN bta_hl_find_an_in_use_mcl_idx(UINT8 app_idx, UINT8 *p_mcl_idx);
BOOLEAN bta_hl_find_avail_mcl_idx(UINT8 app_idx, UINT8 *p_mcl_idx);
BOOLEAN bta_hl_find_mdl_idx(UINT8 app_idx, UINT8 mcl_idx, UINT16 mdl_id, UINT8 *p_mdl_idx);
BOOLEAN bta_hl_find_mdl_idx_using_handle(tBTA_HL_MDL_HANDLE mdl_handle, UINT8 *p_app_idx,
                                         UINT8 *p_mcl_idx, UINT8 *p_mdl_idx);
/* Hands the kept MCAP reports to the module (the stack task's settle run). */
void bta_hl_settle(void);
BOOLEAN bta_hl_find_an_active_mdl_idx(UINT8 app_idx, UINT8 mcl_idx, UINT8 *p_mdl_idx);
BOOLEAN bta_hl_find_dch_setup_mdl_idx(UINT8 app_idx, UINT8 mcl_idx, UINT8 *p_mdl_idx);
/* Whose data links in set-up a lookup considers. */
#define BTA_HL_SETUP_ANY 0
#define BTA_HL_SETUP_LOCAL 1  /* this side's creates and reconnects */
#define BTA_HL_SETUP_REMOTE 2 /* the peer's */
BOOLEAN bta_hl_find_setup_mdl_idx_by_id(UINT8 app_idx, UINT8 mcl_idx, UINT16 mdl_id, UINT8 side,
                                        UINT8 *p_mdl_idx);
BOOLEAN bta_hl_find_mca_setup_mdl_idx(UINT8 app_idx, UINT8 mcl_idx, UINT8 side, UINT8 *p_mdl_idx);
BOOLEAN bta_hl_find_avail_mdl_idx(UINT8 app_idx, UINT8 mcl_idx, UINT8 *p_mdl_idx);
BOOLEAN bta_hl_find_mdep_cfg_idx(UINT8 app_idx, tBTA_HL_MDEP_ID local_mdep_id,
                                 UINT8 *p_mdep_cfg_idx);
BOOLEAN bta_hl_find_cch_cb_indexes(tBTA_HL_DATA *p_msg, UINT8 *p_app_idx, UINT8 *p_mcl_idx);
BOOLEAN bta_hl_find_dch_cb_indexes(tBTA_HL_DATA *p_msg, UINT8 *p_app_idx, UINT8 *p_mcl_idx,
                                   UINT8 *p_mdl_idx);
void bta_hl_discard_data(UINT16 event, tBTA_HL_DATA *p_data);

/* ---- event records (bta_hl_utils.cc) ---- */
void bta_hl_build_abort_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                            tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status);
void bta_hl_build_abort_ind(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                            tBTA_HL_MCL_HANDLE mcl_handle);
void bta_hl_build_dch_close_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_HANDLE mdl_handle,
                                tBTA_HL_STATUS status);
void bta_hl_build_dch_close_ind(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_HANDLE mdl_handle,
                                BOOLEAN intentional);
void bta_hl_build_send_data_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_HANDLE mdl_handle,
                                tBTA_HL_STATUS status);
void bta_hl_build_rcv_data_ind(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                               tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_HANDLE mdl_handle);
void bta_hl_build_cch_open_cfm(tBTA_HL *p_evt_data, UINT8 app_id, tBTA_HL_APP_HANDLE app_handle,
                               tBTA_HL_MCL_HANDLE mcl_handle, const BD_ADDR bd_addr,
                               tBTA_HL_STATUS status);
void bta_hl_build_cch_open_ind(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                               tBTA_HL_MCL_HANDLE mcl_handle, const BD_ADDR bd_addr);
void bta_hl_build_cch_close_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status);
void bta_hl_build_cch_close_ind(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, BOOLEAN intentional);
void bta_hl_build_dch_open_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                               tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_HANDLE mdl_handle,
                               tBTA_HL_MDEP_ID local_mdep_id, tBTA_HL_MDL_ID mdl_id,
                               tBTA_HL_DCH_MODE dch_mode, BOOLEAN first_reliable, UINT16 mtu,
                               tBTA_HL_STATUS status);
void bta_hl_build_sdp_query_cfm(tBTA_HL *p_evt_data, UINT8 app_id, tBTA_HL_APP_HANDLE app_handle,
                                const BD_ADDR bd_addr, tBTA_HL_SDP *p_sdp, tBTA_HL_STATUS status);
void bta_hl_build_delete_mdl_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                 tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_ID mdl_id,
                                 tBTA_HL_STATUS status);
void bta_hl_build_echo_test_cfm(tBTA_HL *p_evt_data, tBTA_HL_APP_HANDLE app_handle,
                                tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status);

/* ---- stored configurations and MDL ids (bta_hl_mdl_cfg.cc) ---- */
void bta_hl_save_mdl_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx);
BOOLEAN bta_hl_delete_mdl_cfg(UINT8 app_idx, const BD_ADDR bd_addr, tBTA_HL_MDL_ID mdl_id);
BOOLEAN bta_hl_is_mdl_exsit_in_mcl(UINT8 app_idx, const BD_ADDR bd_addr, tBTA_HL_MDL_ID mdl_id);
BOOLEAN bta_hl_find_mdl_cfg_idx(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_MDL_ID mdl_id,
                                UINT8 *p_mdl_cfg_idx);
BOOLEAN bta_hl_find_avail_mdl_cfg_idx(UINT8 app_idx, UINT8 mcl_idx, UINT8 *p_mdl_cfg_idx);
BOOLEAN bta_hl_find_non_active_mdl_cfg(UINT8 app_idx, UINT8 start_mdl_cfg_idx,
                                       UINT8 *p_mdl_cfg_idx);
BOOLEAN bta_hl_get_cur_time(UINT8 app_idx, UINT8 *p_cur_time);
void bta_hl_sort_cfg_time_idx(UINT8 app_idx, UINT8 *a, UINT8 n);
void bta_hl_compact_mdl_cfg_time(UINT8 app_idx);
BOOLEAN bta_hl_get_l2cap_cfg(tBTA_HL_MDL_HANDLE mdl_hnd, tBTA_HL_L2CAP_CFG_INFO *p_cfg);
BOOLEAN bta_hl_validate_chan_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx);
BOOLEAN bta_hl_is_mdl_value_valid(tBTA_HL_MDL_ID mdl_id);
tBTA_HL_MDL_ID bta_hl_allocate_mdl_id(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx);
BOOLEAN bta_hl_validate_reconnect_params(UINT8 app_idx, UINT8 mcl_idx,
                                         tBTA_HL_API_DCH_RECONNECT *p_reconnect,
                                         UINT8 *p_mdep_cfg_idx, UINT8 *p_mdl_cfg_idx);

/* ---- channel configuration and checks (bta_hl_dch_cfg.cc) ---- */
BOOLEAN bta_hl_is_the_first_reliable_existed(UINT8 app_idx, UINT8 mcl_idx);
tBTA_HL_STATUS bta_hl_chk_local_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdep_cfg_idx,
                                    tBTA_HL_DCH_CFG local_cfg);
BOOLEAN bta_hl_validate_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, UINT8 cfg);
BOOLEAN bta_hl_find_echo_cfg_rsp(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdep_idx, UINT8 cfg,
                                 UINT8 *p_cfg_rsp);
BOOLEAN bta_hl_validate_peer_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx,
                                 tBTA_HL_MDEP_ID peer_mdep_id, tBTA_HL_MDEP_ROLE peer_mdep_role,
                                 UINT8 sdp_idx);
void bta_hl_find_rxtx_apdu_size(UINT8 app_idx, UINT8 mdep_cfg_idx, UINT16 *p_rx_apu_size,
                                UINT16 *p_tx_apu_size);
void bta_hl_set_dch_chan_cfg(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data);
UINT16 bta_hl_set_mps(UINT16 mtu);
UINT8 bta_hl_set_tx_win_size(UINT16 mtu, UINT16 mps);
UINT8 bta_hl_set_user_rx_pool_id(UINT16 mtu);
UINT8 bta_hl_set_user_tx_pool_id(UINT16 max_tx_size);
BOOLEAN bta_hl_set_ctrl_psm_for_dch(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, UINT16 ctrl_psm);
BOOLEAN bta_hl_find_sdp_idx_using_ctrl_psm(tBTA_HL_SDP *p_sdp, UINT16 ctrl_psm, UINT8 *p_sdp_idx);
BT_HDR *bta_hl_get_buf(UINT16 data_size);
BOOLEAN bta_hl_is_cong_on(UINT8 app_id, const BD_ADDR bd_addr, tBTA_HL_MDL_ID mdl_id);

/* ---- SDP record and peer search (bta_hl_sdp.cc) ---- */
tBTA_HL_STATUS bta_hl_sdp_register(UINT8 app_idx);
tBTA_HL_STATUS bta_hl_sdp_update(UINT8 app_id);
BOOLEAN bta_hl_add_sup_feature_list(UINT32 handle, UINT32 num_elem,
                                    const tBTA_HL_SUP_FEATURE_ELEM *p_elem_list);
/* Writes the encoded list into p (room for `size` bytes); the bytes written, or -1 when the
 * list does not fit. */
INT32 bta_hl_compose_supported_feature_list(UINT8 *p, UINT16 size, UINT32 num_elem,
                                            const tBTA_HL_SUP_FEATURE_ELEM *p_elem_list);
tBTA_HL_STATUS bta_hl_init_sdp(tBTA_HL_SDP_OPER sdp_oper, UINT8 app_idx, UINT8 mcl_idx,
                               UINT8 mdl_idx);
tSDP_DISC_CMPL_CB *bta_hl_allocate_spd_cback(tBTA_HL_SDP_OPER sdp_oper, UINT8 app_idx,
                                             UINT8 mcl_idx, UINT8 mdl_idx, UINT8 *p_sdp_cback_idx);
void bta_hl_deallocate_spd_cback(UINT8 sdp_cback_idx);
void bta_hl_sdp_cback(UINT8 sdp_oper, UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, UINT16 status);
UINT16 bta_hl_get_service_uuids(UINT8 sdp_oper, UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx);
BOOLEAN bta_hl_find_service_in_db(UINT8 app_idx, UINT8 mcl_idx, UINT16 service_uuid,
                                  tSDP_DISC_REC **pp_rec);
tSDP_DISC_REC *bta_hl_find_sink_or_src_srv_class_in_db(const tSDP_DISCOVERY_DB *p_db,
                                                       const tSDP_DISC_REC *p_start_rec);
BOOLEAN bta_hl_fill_sup_feature_list(const tSDP_DISC_ATTR *p_attr,
                                     tBTA_HL_PEER_SUP_FEATURE_LIST *p_list);
extern tSDP_DISC_CMPL_CB *const bta_hl_sdp_cback_arr[BTA_HL_NUM_SDP_CBACKS];

/* ---- event handler, MCAP callbacks (bta_hl_main.cc) ---- */
BOOLEAN bta_hl_hdl_event(BT_HDR *p_msg);
void bta_hl_mcap_ctrl_cback(tMCA_HANDLE handle, tMCA_CL mcl, UINT8 event, tMCA_CTRL *p_data);
void bta_hl_mcap_data_cback(tMCA_DL mdl, BT_HDR *p_pkt);

/* ---- control-channel machine (bta_hl_cch.cc) ---- */
void bta_hl_cch_sm_execute(UINT8 app_idx, UINT8 mcl_idx, UINT16 event, tBTA_HL_DATA *p_data);
void bta_hl_cch_sdp_init(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data);
void bta_hl_cch_mca_open(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data);
void bta_hl_cch_mca_close(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data);
void bta_hl_cch_close_cmpl(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data);
void bta_hl_cch_mca_connect(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data);
void bta_hl_cch_mca_disconnect(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data);
void bta_hl_cch_mca_rsp_tout(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data);
void bta_hl_cch_mca_disc_open(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data);

/* ---- data-channel machine (bta_hl_dch.cc) ---- */
void bta_hl_dch_sm_execute(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, UINT16 event,
                           tBTA_HL_DATA *p_data);
#define BTA_HL_DCH_ACTION_DECL(name) \
  void name(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx, tBTA_HL_DATA *p_data)
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_create);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_create_cfm);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_create_ind);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_open_cfm);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_open_ind);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_close);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_close_cfm);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_close_ind);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_close_cmpl);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_rcv_data);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_sdp_init);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_reconnect);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_reconnect_ind);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_reconnect_cfm);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_close_echo_test);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_create_rsp);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_abort);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_abort_ind);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_abort_cfm);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_mca_cong_change);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_sdp_fail);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_send_data);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_ci_get_tx_data);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_ci_put_rx_data);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_ci_get_echo_data);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_echo_test);
BTA_HL_DCH_ACTION_DECL(bta_hl_dch_ci_put_echo_data);
#undef BTA_HL_DCH_ACTION_DECL

/* ---- registration and teardown (bta_hl_app.cc) ---- */
tBTA_HL_STATUS bta_hl_app_registration(UINT8 app_idx);
tBTA_HL_STATUS bta_hl_app_update(UINT8 app_id, BOOLEAN is_register);
void bta_hl_check_cch_close(UINT8 app_idx, UINT8 mcl_idx, tBTA_HL_DATA *p_data,
                            BOOLEAN check_dch_setup);
void bta_hl_check_deregistration(UINT8 app_idx, tBTA_HL_DATA *p_data);
void bta_hl_check_disable(tBTA_HL_DATA *p_data);
void bta_hl_clean_app(UINT8 app_idx);
void bta_hl_clean_mdl_cb(UINT8 app_idx, UINT8 mcl_idx, UINT8 mdl_idx);
void bta_hl_clean_mcl_cb(UINT8 app_idx, UINT8 mcl_idx);
void bta_hl_clear_cb(void);

#endif /* BTA_HL_INT_H */
