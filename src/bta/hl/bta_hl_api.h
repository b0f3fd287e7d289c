/* Health module of the application layer: the public types of the health device profile
 * (applications, control links, data links, their statuses and callback events) shared by the
 * module, its call-outs and the server's health module. */
#ifndef BTA_HL_API_H
#define BTA_HL_API_H

#include "bta/sys/bta_sys.h"
#include "include/bt_types.h"

/* Table sizes. */
#define BTA_HL_NUM_APPS 3
#define BTA_HL_NUM_MCLS 7          /* control links per application */
#define BTA_HL_NUM_MDLS_PER_MCL 10 /* data links per control link */
#define BTA_HL_NUM_MDEPS 5         /* endpoints per application, slot 0 the echo endpoint */
#define BTA_HL_NUM_DATA_TYPES 5    /* data types per endpoint */
#define BTA_HL_NUM_MDL_CFGS 16     /* stored data-link configurations per application */
#define BTA_HL_NUM_SDP_CBACKS 7    /* peer searches running at once */
#define BTA_HL_NUM_TIMERS 7
#define BTA_HL_NUM_SDP_RECS 3           /* peer records kept per control link */
#define BTA_HL_NUM_SDP_MDEPS 10         /* endpoints kept per peer record */
#define BTA_HL_NUM_SUP_FEATURE_ELEMS 13 /* entries of a parsed supported-features list */
#define BTA_HL_MAX_ADVERTISED_ELEMS 12  /* entries the local record can carry */

/* Names and descriptions: at most 35 characters and a NUL. */
#define BTA_HL_SERVICE_NAME_LEN 35
#define BTA_HL_SERVICE_DESP_LEN 35
#define BTA_HL_PROVIDER_NAME_LEN 35
#define BTA_HL_MDEP_DESP_LEN 35

#define BTA_HL_ECHO_TEST_MDEP_ID 0
#define BTA_HL_ECHO_TEST_MDEP_CFG_IDX 0
#define BTA_HL_INVALID_MDL_HANDLE 0xFFFF
#define BTA_HL_DELETE_ALL_MDL_IDS 0xFFFF
#define BTA_HL_MDL_ID_FIRST 0x0001
#define BTA_HL_MDL_ID_LAST 0xFEFF

typedef UINT8 tBTA_HL_APP_HANDLE;
/* A control or data channel's handle in events, requests and call-outs is its link handle
 * (bta/sys/bta_sys_link.h): MCAP's handle of the channel, its slot in the low byte and the
 * slot's generation in the 24 bits above. A request for a channel that ended reaches no channel
 * that MCAP opened on the same slot since, however many came and went there: MCAP refuses a
 * handle of an ended channel. Whoever keeps a handle keeps all 32 bits. */
typedef UINT32 tBTA_HL_MCL_HANDLE;
typedef UINT32 tBTA_HL_MDL_HANDLE;
typedef UINT16 tBTA_HL_MDL_ID;
typedef UINT8 tBTA_HL_MDEP_ID;

typedef UINT8 tBTA_HL_MDEP_ROLE;
#define BTA_HL_MDEP_ROLE_SOURCE 0x00
#define BTA_HL_MDEP_ROLE_SINK 0x01

typedef UINT8 tBTA_HL_MDEP_ROLE_MASK;
#define BTA_HL_MDEP_ROLE_MASK_SOURCE 0x01
#define BTA_HL_MDEP_ROLE_MASK_SINK 0x02

typedef UINT8 tBTA_HL_DCH_CFG;
#define BTA_HL_DCH_CFG_NO_PREF 0
#define BTA_HL_DCH_CFG_RELIABLE 1
#define BTA_HL_DCH_CFG_STREAMING 2
#define BTA_HL_DCH_CFG_UNKNOWN 0xFF

typedef UINT8 tBTA_HL_DCH_MODE;
#define BTA_HL_DCH_MODE_RELIABLE 0
#define BTA_HL_DCH_MODE_STREAMING 1

typedef UINT8 tBTA_HL_DEVICE_TYPE;
#define BTA_HL_DEVICE_TYPE_SINK 0
#define BTA_HL_DEVICE_TYPE_SOURCE 1
#define BTA_HL_DEVICE_TYPE_DUAL 2

/* Answer to a peer's create request: 0 accepts. */
typedef UINT8 tBTA_HL_DCH_CREATE_RSP;
#define BTA_HL_DCH_CREATE_RSP_SUCCESS 0

typedef UINT8 tBTA_HL_STATUS;
#define BTA_HL_STATUS_OK 0
#define BTA_HL_STATUS_FAIL 1
#define BTA_HL_STATUS_ABORTED 2
#define BTA_HL_STATUS_NO_RESOURCE 3
#define BTA_HL_STATUS_LAST_ITEM 4
#define BTA_HL_STATUS_DUPLICATE_APP_ID 5
#define BTA_HL_STATUS_INVALID_APP_HANDLE 6
#define BTA_HL_STATUS_INVALID_MCL_HANDLE 7
#define BTA_HL_STATUS_MCAP_REG_FAIL 8
#define BTA_HL_STATUS_MDEP_CO_FAIL 9
#define BTA_HL_STATUS_ECHO_CO_FAIL 10
#define BTA_HL_STATUS_MDL_CFG_CO_FAIL 11
#define BTA_HL_STATUS_SDP_NO_RESOURCE 12
#define BTA_HL_STATUS_SDP_FAIL 13
#define BTA_HL_STATUS_NO_CCH 14
#define BTA_HL_STATUS_NO_MCL 15
#define BTA_HL_STATUS_NO_FIRST_RELIABLE 17
#define BTA_HL_STATUS_INVALID_DCH_CFG 18
#define BTA_HL_STATUS_INVALID_MDL_HANDLE 19
#define BTA_HL_STATUS_INVALID_BD_ADDR 20
#define BTA_HL_STATUS_INVALID_RECONNECT_CFG 21
#define BTA_HL_STATUS_ECHO_TEST_BUSY 22
#define BTA_HL_STATUS_INVALID_LOCAL_MDEP_ID 23
#define BTA_HL_STATUS_INVALID_MDL_ID 24
#define BTA_HL_STATUS_NO_MDL_ID_FOUND 25
#define BTA_HL_STATUS_DCH_BUSY 26
#define BTA_HL_STATUS_INVALID_CTRL_PSM 27

/* One data type of an endpoint. */
typedef struct {
  UINT16 data_type; /* IEEE 11073 data type */
  UINT16 max_rx_apdu_size;
  UINT16 max_tx_apdu_size;
  char desp[BTA_HL_MDEP_DESP_LEN + 1];
} tBTA_HL_MDEP_DATA_TYPE_CFG;

typedef struct {
  tBTA_HL_MDEP_ROLE mdep_role;
  UINT8 num_of_mdep_data_types;
  tBTA_HL_MDEP_DATA_TYPE_CFG data_cfg[BTA_HL_NUM_DATA_TYPES];
} tBTA_HL_MDEP_CFG;

typedef struct {
  tBTA_HL_MDEP_ID mdep_id;
  tBTA_HL_MDEP_CFG mdep_cfg;
  UINT8 ori_app_id; /* the application whose call-outs described it */
} tBTA_HL_MDEP;

typedef struct {
  UINT16 max_rx_apdu_size;
  UINT16 max_tx_apdu_size;
} tBTA_HL_ECHO_CFG;

typedef struct {
  tBTA_HL_MDEP mdep[BTA_HL_NUM_MDEPS];
  tBTA_HL_ECHO_CFG echo_cfg;
  tBTA_HL_MDEP_ROLE_MASK app_role_mask;
  BOOLEAN advertize_source_sdp;
  UINT8 num_of_mdeps; /* the echo endpoint included */
} tBTA_HL_SUP_FEATURE;

/* One stored data-link configuration; its index in the application's table is its identity
 * toward the call-outs and the client. */
typedef struct {
  UINT8 time; /* age stamp 1 to 255, larger is newer */
  UINT16 mtu;
  tBTA_HL_MDL_ID mdl_id;
  tBTA_HL_MDEP_ID local_mdep_id;
  tBTA_HL_MDEP_ROLE local_mdep_role;
  BOOLEAN active;
  tBTA_HL_DCH_MODE dch_mode;
  UINT8 fcs; /* 0x11 the FCS is used, 0x10 it is not */
  BD_ADDR peer_bd_addr;
} tBTA_HL_MDL_CFG;

/* A peer's health service records. */
typedef struct {
  UINT16 data_type;
  UINT8 mdep_id;
  tBTA_HL_MDEP_ROLE mdep_role;
  char mdep_desp[BTA_HL_MDEP_DESP_LEN + 1];
} tBTA_HL_SDP_MDEP_CFG;

typedef struct {
  UINT16 ctrl_psm;
  UINT16 data_psm;
  UINT8 mcap_sup_proc;
  UINT8 num_mdeps;
  char srv_name[BTA_HL_SERVICE_NAME_LEN + 1];
  char srv_desp[BTA_HL_SERVICE_DESP_LEN + 1];
  char provider_name[BTA_HL_PROVIDER_NAME_LEN + 1];
  tBTA_HL_SDP_MDEP_CFG mdep_cfg[BTA_HL_NUM_SDP_MDEPS];
} tBTA_HL_SDP_REC;

typedef struct {
  UINT8 num_recs;
  tBTA_HL_SDP_REC sdp_rec[BTA_HL_NUM_SDP_RECS];
} tBTA_HL_SDP;

/* Control callback. */
typedef UINT8 tBTA_HL_CTRL_EVT;
#define BTA_HL_CTRL_ENABLE_CFM_EVT 0
#define BTA_HL_CTRL_DISABLE_CFM_EVT 1

typedef struct {
  tBTA_HL_STATUS status;
} tBTA_HL_CTRL_ENABLE_DISABLE;

typedef union {
  tBTA_HL_CTRL_ENABLE_DISABLE enable_cfm;
  tBTA_HL_CTRL_ENABLE_DISABLE disable_cfm;
} tBTA_HL_CTRL;

typedef void(tBTA_HL_CTRL_CBACK)(tBTA_HL_CTRL_EVT event, tBTA_HL_CTRL *p_data);

/* Application callback events. */
typedef UINT8 tBTA_HL_EVT;
#define BTA_HL_REGISTER_CFM_EVT 0
#define BTA_HL_DEREGISTER_CFM_EVT 1
#define BTA_HL_CCH_OPEN_IND_EVT 2
#define BTA_HL_CCH_OPEN_CFM_EVT 3
#define BTA_HL_CCH_CLOSE_IND_EVT 4
#define BTA_HL_CCH_CLOSE_CFM_EVT 5
#define BTA_HL_DCH_CREATE_IND_EVT 6
#define BTA_HL_DCH_OPEN_IND_EVT 7
#define BTA_HL_DCH_OPEN_CFM_EVT 8
#define BTA_HL_DCH_CLOSE_IND_EVT 9
#define BTA_HL_DCH_CLOSE_CFM_EVT 10
#define BTA_HL_DCH_RECONNECT_IND_EVT 11
#define BTA_HL_DCH_RECONNECT_CFM_EVT 12
#define BTA_HL_DCH_ABORT_IND_EVT 13
#define BTA_HL_DCH_ABORT_CFM_EVT 14
#define BTA_HL_DELETE_MDL_IND_EVT 15
#define BTA_HL_DELETE_MDL_CFM_EVT 16
#define BTA_HL_DCH_SEND_DATA_CFM_EVT 17
#define BTA_HL_DCH_RCV_DATA_IND_EVT 18
#define BTA_HL_CONG_CHG_IND_EVT 19
#define BTA_HL_DCH_ECHO_TEST_CFM_EVT 20
#define BTA_HL_SDP_QUERY_CFM_EVT 21
#define BTA_HL_SDP_INFO_IND_EVT 22

typedef struct {
  tBTA_HL_STATUS status;
  UINT8 app_id;
  tBTA_HL_APP_HANDLE app_handle;
} tBTA_HL_REGISTER_CFM;

typedef struct {
  tBTA_HL_STATUS status;
  UINT8 app_id;
  tBTA_HL_APP_HANDLE app_handle;
} tBTA_HL_DEREGISTER_CFM;

typedef struct {
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
  BD_ADDR bd_addr;
} tBTA_HL_CCH_OPEN_IND;

typedef struct {
  tBTA_HL_STATUS status;
  UINT8 app_id;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
  BD_ADDR bd_addr;
} tBTA_HL_CCH_OPEN_CFM;

typedef struct {
  BOOLEAN intentional;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
} tBTA_HL_CCH_CLOSE_IND;

typedef struct {
  tBTA_HL_STATUS status;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
} tBTA_HL_MCL_CFM;

typedef struct {
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
} tBTA_HL_MCL_IND;

typedef struct {
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
  tBTA_HL_MDEP_ID local_mdep_id;
  tBTA_HL_MDL_ID mdl_id;
  tBTA_HL_DCH_CFG cfg;
  BD_ADDR bd_addr;
} tBTA_HL_DCH_CREATE_IND;

typedef struct {
  tBTA_HL_MDL_HANDLE mdl_handle;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
  tBTA_HL_MDEP_ID local_mdep_id;
  tBTA_HL_MDL_ID mdl_id;
  tBTA_HL_DCH_MODE dch_mode;
  BOOLEAN first_reliable;
  UINT16 mtu;
} tBTA_HL_DCH_OPEN_IND;

typedef struct {
  tBTA_HL_STATUS status;
  tBTA_HL_MDL_HANDLE mdl_handle;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
  tBTA_HL_MDEP_ID local_mdep_id;
  tBTA_HL_MDL_ID mdl_id;
  tBTA_HL_DCH_MODE dch_mode;
  BOOLEAN first_reliable;
  UINT16 mtu;
} tBTA_HL_DCH_OPEN_CFM;

typedef struct {
  BOOLEAN intentional;
  tBTA_HL_MDL_HANDLE mdl_handle;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
} tBTA_HL_DCH_CLOSE_IND;

typedef struct {
  tBTA_HL_STATUS status;
  tBTA_HL_MDL_HANDLE mdl_handle;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
} tBTA_HL_MDL_CFM;

typedef struct {
  tBTA_HL_MDL_HANDLE mdl_handle;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
} tBTA_HL_MDL_IND;

typedef struct {
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
  tBTA_HL_MDL_ID mdl_id;
} tBTA_HL_DELETE_MDL_IND;

typedef struct {
  tBTA_HL_STATUS status;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
  tBTA_HL_MDL_ID mdl_id;
} tBTA_HL_DELETE_MDL_CFM;

typedef struct {
  tBTA_HL_MDL_HANDLE mdl_handle;
  tBTA_HL_MCL_HANDLE mcl_handle;
  tBTA_HL_APP_HANDLE app_handle;
  BOOLEAN cong;
} tBTA_HL_DCH_CONG_IND;

typedef struct {
  tBTA_HL_STATUS status;
  UINT8 app_id;
  tBTA_HL_APP_HANDLE app_handle;
  BD_ADDR bd_addr;
  tBTA_HL_SDP *p_sdp; /* valid during the call only; NULL on failure */
} tBTA_HL_SDP_QUERY_CFM;

typedef struct {
  tBTA_HL_APP_HANDLE app_handle;
  UINT16 ctrl_psm;
  UINT16 data_psm;
  UINT8 data_x_spec;
  UINT8 mcap_sup_procs;
} tBTA_HL_SDP_INFO_IND;

typedef union {
  tBTA_HL_REGISTER_CFM reg_cfm;
  tBTA_HL_DEREGISTER_CFM dereg_cfm;
  tBTA_HL_CCH_OPEN_IND cch_open_ind;
  tBTA_HL_CCH_OPEN_CFM cch_open_cfm;
  tBTA_HL_CCH_CLOSE_IND cch_close_ind;
  tBTA_HL_MCL_CFM cch_close_cfm;
  tBTA_HL_DCH_CREATE_IND dch_create_ind;
  tBTA_HL_DCH_OPEN_IND dch_open_ind;
  tBTA_HL_DCH_OPEN_CFM dch_open_cfm;
  tBTA_HL_DCH_CLOSE_IND dch_close_ind;
  tBTA_HL_MDL_CFM dch_close_cfm;
  tBTA_HL_DCH_OPEN_IND dch_reconnect_ind;
  tBTA_HL_DCH_OPEN_CFM dch_reconnect_cfm;
  tBTA_HL_MCL_IND dch_abort_ind;
  tBTA_HL_MCL_CFM dch_abort_cfm;
  tBTA_HL_DELETE_MDL_IND delete_mdl_ind;
  tBTA_HL_DELETE_MDL_CFM delete_mdl_cfm;
  tBTA_HL_MDL_CFM dch_send_data_cfm;
  tBTA_HL_MDL_IND dch_rcv_data_ind;
  tBTA_HL_DCH_CONG_IND dch_cong_ind;
  tBTA_HL_MCL_CFM echo_test_cfm;
  tBTA_HL_SDP_QUERY_CFM sdp_query_cfm;
  tBTA_HL_SDP_INFO_IND sdp_info_ind;
} tBTA_HL;

typedef void(tBTA_HL_CBACK)(tBTA_HL_EVT event, tBTA_HL *p_data);

/* Request parameters; strings may be NULL (posted empty) and are cut to 35 characters. */
typedef struct {
  tBTA_HL_DEVICE_TYPE dev_type;
  tBTA_SEC sec_mask;
  const char *p_srv_name;
  const char *p_srv_desp;
  const char *p_provider_name;
} tBTA_HL_REG_PARAM;

typedef struct {
  UINT16 ctrl_psm;
  BD_ADDR bd_addr;
  tBTA_SEC sec_mask;
} tBTA_HL_CCH_OPEN_PARAM;

typedef struct {
  UINT16 ctrl_psm;
  tBTA_HL_MDEP_ID local_mdep_id;
  tBTA_HL_MDEP_ID peer_mdep_id;
  tBTA_HL_DCH_CFG local_cfg;
  tBTA_SEC sec_mask;
} tBTA_HL_DCH_OPEN_PARAM;

typedef struct {
  UINT16 ctrl_psm;
  tBTA_HL_MDL_ID mdl_id;
} tBTA_HL_DCH_RECONNECT_PARAM;

typedef struct {
  tBTA_HL_MDEP_ID local_mdep_id;
  tBTA_HL_MDL_ID mdl_id;
  tBTA_HL_DCH_CREATE_RSP rsp_code;
  tBTA_HL_DCH_CFG cfg_rsp;
} tBTA_HL_DCH_CREATE_RSP_PARAM;

typedef struct {
  UINT16 ctrl_psm;
  UINT16 pkt_size;
  tBTA_HL_DCH_CFG local_cfg;
} tBTA_HL_DCH_ECHO_TEST_PARAM;

/* Requests: each posts a message to the module in the stack task and returns. */
/* Enable, disable and the requests a caller waits on return BTA_NO_RESOURCES when no buffer
 * carried the request (nothing was posted, so no event will answer it; a disable leaves the
 * module on). */
tBTA_STATUS BTA_HlEnable(tBTA_HL_CTRL_CBACK *p_ctrl_cback);
tBTA_STATUS BTA_HlDisable(void);
tBTA_STATUS BTA_HlRegister(UINT8 app_id, const tBTA_HL_REG_PARAM *p_reg_param,
                           tBTA_HL_CBACK *p_cback);
void BTA_HlUpdate(UINT8 app_id, const tBTA_HL_REG_PARAM *p_reg_param, BOOLEAN is_register,
                  tBTA_HL_CBACK *p_cback);
tBTA_STATUS BTA_HlDeregister(UINT8 app_id, tBTA_HL_APP_HANDLE app_handle);
tBTA_STATUS BTA_HlCchOpen(UINT8 app_id, tBTA_HL_APP_HANDLE app_handle,
                          const tBTA_HL_CCH_OPEN_PARAM *p_open_param);
tBTA_STATUS BTA_HlCchClose(tBTA_HL_MCL_HANDLE mcl_handle);
tBTA_STATUS BTA_HlDchOpen(tBTA_HL_MCL_HANDLE mcl_handle,
                          const tBTA_HL_DCH_OPEN_PARAM *p_open_param);
tBTA_STATUS BTA_HlDchReconnect(tBTA_HL_MCL_HANDLE mcl_handle,
                               const tBTA_HL_DCH_RECONNECT_PARAM *p_recon_param);
tBTA_STATUS BTA_HlDchClose(tBTA_HL_MDL_HANDLE mdl_handle);
void BTA_HlDchAbort(tBTA_HL_MCL_HANDLE mcl_handle);
void BTA_HlSendData(tBTA_HL_MDL_HANDLE mdl_handle, UINT16 pkt_size);
tBTA_STATUS BTA_HlDeleteMdl(tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_MDL_ID mdl_id);
void BTA_HlDchEchoTest(tBTA_HL_MCL_HANDLE mcl_handle,
                       const tBTA_HL_DCH_ECHO_TEST_PARAM *p_echo_test_param);
tBTA_STATUS BTA_HlSdpQuery(UINT8 app_id, tBTA_HL_APP_HANDLE app_handle, const BD_ADDR bd_addr);
tBTA_STATUS BTA_HlDchCreateRsp(tBTA_HL_MCL_HANDLE mcl_handle,
                               const tBTA_HL_DCH_CREATE_RSP_PARAM *p_rsp_param);

#endif /* BTA_HL_API_H */
