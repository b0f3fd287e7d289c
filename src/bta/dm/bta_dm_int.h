/* Device manager of the application layer: request records, control blocks and actions. */
#ifndef BTA_DM_INT_H
#define BTA_DM_INT_H

#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gatt_api.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"

/* Events of module 1 (device manager). */
enum {
  BTA_DM_API_ENABLE_EVT = (BTA_ID_DM << 8),
  BTA_DM_API_DISABLE_EVT,
  BTA_DM_API_SET_NAME_EVT,
  BTA_DM_API_SET_VISIBILITY_EVT,
  BTA_DM_API_SET_SCAN_CONFIG,
  BTA_DM_API_SET_AFH_CHANNELS_EVT,
  BTA_API_DM_SIG_STRENGTH_EVT,
  BTA_DM_API_VENDOR_SPECIFIC_COMMAND_EVT,
  BTA_DM_API_TX_INQPWR_EVT,
  BTA_DM_ACL_CHANGE_EVT,
  BTA_DM_API_ADD_DEVICE_EVT,
  BTA_DM_API_REMOVE_ACL_EVT,
  BTA_DM_API_BOND_EVT,
  BTA_DM_API_BOND_CANCEL_EVT,
  BTA_DM_API_PIN_REPLY_EVT,
  BTA_DM_API_LINK_POLICY_EVT,
  BTA_DM_API_AUTH_REPLY_EVT,
  BTA_DM_PM_BTM_STATUS_EVT,
  BTA_DM_PM_TIMER_EVT,
  BTA_DM_API_CONFIRM_EVT,
  BTA_DM_API_SET_ENCRYPTION_EVT,
  BTA_DM_API_READ_REMOTE_NAME_EVT,
  BTA_DM_API_SET_LOCAL_DEV_ADDR_EVT,
  BTA_DM_API_PASKY_CANCEL_EVT,
  BTA_DM_API_SWITCH_STACK_EVT,
  BTA_DM_IPC_EVT,
  BTA_DM_API_BLE_ENABLE_EVT,
  BTA_DM_API_ADD_BLEKEY_EVT,
  BTA_DM_API_ADD_BLEDEVICE_EVT,
  BTA_DM_API_BLE_PASSKEY_REPLY_EVT,
  BTA_DM_API_BLE_CONFIRM_REPLY_EVT,
  BTA_DM_API_BLE_SEC_GRANT_EVT,
  BTA_DM_API_BLE_SET_BG_CONN_TYPE,
  BTA_DM_API_BLE_CONN_PARAM_EVT,
  BTA_DM_API_BLE_SCAN_PARAM_EVT,
  BTA_DM_API_UPDATE_CONN_PARAM_EVT,
  BTA_DM_API_BLE_REG_CBACK_EVT,
  BTA_DM_API_LOCAL_PRIVACY_EVT,
  BTA_DM_API_BLE_ADV_PARAM_EVT,
  BTA_DM_API_BLE_SET_ADV_CONFIG_EVT,
  BTA_DM_API_SET_DATA_LEN_EVT,
  BTA_DM_API_RSSI_LINK_EVT,
  BTA_DM_API_RSSI_ADV_EVT,
  BTA_DM_API_CFG_FILTER_COND_EVT,
  BTA_DM_API_ENABLE_ADV_FILTER_EVT,
  BTA_DM_API_CFG_APCF_COND_EVT,
  BTA_DM_API_ENABLE_APCF_EVT,
  BTA_DM_API_BLE_FEATURE_EVT,
  BTA_DM_API_BLE_MULTI_ADV_ENB_EVT,
  BTA_DM_API_BLE_MULTI_ADV_PARAM_UPD_EVT,
  BTA_DM_API_BLE_MULTI_ADV_DATA_EVT,
  BTA_DM_API_BLE_MULTI_ADV_DISABLE_EVT,
  BTA_DM_API_BLE_REG_PHY_CBACK_EVT,
  BTA_DM_API_BLE_SET_DEFAULT_PHY_EVT,
  BTA_DM_API_BLE_SET_PHY_EVT,
  BTA_DM_API_BLE_READ_PHY_EVT,
  BTA_DM_API_UPDATE_EIR_UUID_EVT,
  BTA_DM_API_SET_EIR_CONFIG_EVT,
  BTA_DM_API_SET_TBFC_MODE_EVT,
  BTA_DM_API_ENABLE_TEST_MODE_EVT,
  BTA_DM_API_DISABLE_TEST_MODE_EVT,
  BTA_DM_API_EXECUTE_CBACK_EVT,
  BTA_DM_API_COEX_OP_EVT,
  BTA_DM_API_REG_COEX_CBACK_EVT,
  BTA_DM_API_PASSKEY_REQ_REPLY_EVT,
  BTA_DM_MAX_EVT
};

/* Events of module 2 (search). */
enum {
  BTA_DM_API_SEARCH_EVT = (BTA_ID_DM_SEARCH << 8),
  BTA_DM_API_SEARCH_CANCEL_EVT,
  BTA_DM_API_DISCOVER_EVT,
  BTA_DM_INQUIRY_CMPL_EVT,
  BTA_DM_REMT_NAME_EVT,
  BTA_DM_SDP_RESULT_EVT,
  BTA_DM_SEARCH_CMPL_EVT,
  BTA_DM_DISCOVERY_RESULT_EVT,
  BTA_DM_API_DI_DISCOVER_EVT,
  BTA_DM_DISC_CLOSE_TOUT_EVT
};

/* Request records. */
typedef struct {
  BT_HDR hdr;
  tBTA_DM_SEC_CBACK *p_sec_cback;
} tBTA_DM_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  BD_NAME name;
} tBTA_DM_API_SET_NAME;

typedef struct {
  BT_HDR hdr;
  UINT16 disc_mode;
  UINT16 conn_mode;
  UINT8 pair_mode;
  UINT8 conn_paired_only;
} tBTA_DM_API_SET_VISIBILITY;

typedef struct {
  BT_HDR hdr;
  UINT16 page_scan_interval;
  UINT16 page_scan_window;
  UINT16 inquiry_scan_interval;
  UINT16 inquiry_scan_window;
} tBTA_DM_API_SET_SCAN_CONFIG;

typedef struct {
  BT_HDR hdr;
  UINT8 first;
  UINT8 last;
} tBTA_DM_API_SET_AFH_CHANNELS_EVT;

typedef struct {
  BT_HDR hdr;
  UINT16 opcode;
  UINT8 param_len;
  UINT8 *p_param_buf;
  tBTA_VENDOR_CMPL_CBACK *p_cback;
} tBTA_DM_API_VENDOR_SPECIFIC_COMMAND;

typedef struct {
  BT_HDR hdr;
  INT8 tx_power;
} tBTA_API_DM_TX_INQPWR;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_SET_ADDR_CMPL_CBACK *p_cback;
} tBTA_DM_API_SET_LOCAL_ADDR;

typedef struct {
  BT_HDR hdr;
  void *p_param;
  tBTA_DM_EXEC_CBACK *p_exec_cback;
} tBTA_DM_API_EXECUTE_CBACK;

#define BTA_DM_MAX_PIN_LEN 16
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN accept;
  UINT8 pin_len;
  UINT8 p_pin[BTA_DM_MAX_PIN_LEN];
} tBTA_DM_API_PIN_REPLY;

typedef struct {
  BT_HDR hdr;
  tBTA_DM_INQ inq_params;
  tBTA_SERVICE_MASK services;
  tBTA_DM_SEARCH_CBACK *p_cback;
  UINT8 rs_res;
  UINT8 num_uuid;
  tBT_UUID *p_uuid;
} tBTA_DM_API_SEARCH;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_SERVICE_MASK services;
  tBTA_DM_SEARCH_CBACK *p_cback;
  BOOLEAN sdp_search;
  tBTA_TRANSPORT transport;
  UINT8 num_uuid;
  tBT_UUID *p_uuid;
  BOOLEAN skip_rnr;
} tBTA_DM_API_DISCOVER;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tSDP_DISCOVERY_DB *p_sdp_db;
  UINT32 len;
  tBTA_DM_SEARCH_CBACK *p_cback;
} tBTA_DM_API_DI_DISC;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_TRANSPORT transport;
  tBTA_REMNAME_CMPL_CBACK *p_cback;
} tBTA_DM_API_READ_REMOTE_NAME;

/* A step of a search (the inquiry's end, a name, an SDP result, a device's result, the search's
 * end) carries the identity of the search that made it: a step of a search that has ended since
 * reaches no later one. The end's hdr.layer_specific says whether it ends a device-identification
 * discovery, and its hdr.offset carries that discovery's SDP result. */
typedef struct {
  BT_HDR hdr;
  UINT16 search_id;
} tBTA_DM_SEARCH_STEP;

typedef struct {
  BT_HDR hdr;
  UINT16 search_id;
  UINT8 num;
} tBTA_DM_INQUIRY_CMPL;

typedef struct {
  BT_HDR hdr;
  UINT16 search_id;
  tBTA_DM_SEARCH result;
} tBTA_DM_REM_NAME;

typedef struct {
  BT_HDR hdr;
  UINT16 search_id;
  tBTA_DM_SEARCH result;
} tBTA_DM_DISC_RESULT;

typedef struct {
  BT_HDR hdr;
  UINT16 search_id;
  UINT16 sdp_result;
} tBTA_DM_SDP_RESULT;

/* Records of the requests whose actions belong to the security, link, LE, EIR and
 * coexistence parts. */
typedef struct {
  BT_HDR hdr;
  UINT8 mask;
  UINT16 period;
  BOOLEAN start;
} tBTA_API_DM_SIG_STRENGTH;

#define BTA_DM_FEATURES_LEN 24
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  DEV_CLASS dc;
  LINK_KEY link_key;
  tBTA_SERVICE_MASK tm;
  BOOLEAN is_trusted;
  UINT8 key_type;
  UINT8 io_cap;
  BOOLEAN link_key_known;
  BOOLEAN dc_known;
  BD_NAME bd_name;
  UINT8 features[BTA_DM_FEATURES_LEN];
} tBTA_DM_API_ADD_DEVICE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN remove_dev;
  tBTA_TRANSPORT transport;
} tBTA_DM_API_REMOVE_ACL;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_TRANSPORT transport;
} tBTA_DM_API_BOND;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_TRANSPORT transport;
} tBTA_DM_API_BOND_CANCEL;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT16 policy_mask;
  BOOLEAN set;
} tBTA_DM_API_LINK_POLICY;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_SERVICE_ID service;
  UINT8 response;
} tBTA_DM_API_AUTH_REPLY;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN accept;
} tBTA_DM_API_CONFIRM;

typedef struct {
  BT_HDR hdr;
  tBTA_TRANSPORT transport;
  tBTA_DM_ENCRYPT_CBACK *p_callback;
  UINT8 sec_act;
  BD_ADDR bd_addr;
} tBTA_DM_API_SET_ENCRYPTION;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
} tBTA_DM_API_PASKY_CANCEL;

typedef struct {
  BT_HDR hdr;
  UINT8 dir;
  tBTA_DM_SWITCH_CBACK *p_cback;
} tBTA_DM_API_SWITCH_STACK;

typedef struct {
  BT_HDR hdr;
  BOOLEAN enable;
} tBTA_DM_API_BLE_ENABLE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_LE_KEY_VALUE blekey;
  UINT8 key_type;
} tBTA_DM_API_ADD_BLEKEY;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 dev_type;
  UINT8 addr_type;
} tBTA_DM_API_ADD_BLE_DEVICE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BOOLEAN accept;
  UINT32 passkey;
} tBTA_DM_API_PASSKEY_REPLY;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 res;
} tBTA_DM_API_BLE_SEC_GRANT;

typedef struct {
  BT_HDR hdr;
  UINT8 bg_conn_type;
  tBTM_BLE_SEL_CBACK *p_select_cback;
} tBTA_DM_API_BLE_SET_BG_CONN_TYPE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR peer_bda;
  UINT16 conn_int_min;
  UINT16 conn_int_max;
  UINT16 supervision_tout;
  UINT16 slave_latency;
} tBTA_DM_API_BLE_CONN_PARAMS;

typedef struct {
  BT_HDR hdr;
  UINT16 scan_int;
  UINT16 scan_window;
} tBTA_DM_API_BLE_SCAN_PARAMS;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT16 min_int;
  UINT16 max_int;
  UINT16 latency;
  UINT16 timeout;
} tBTA_DM_API_UPDATE_CONN_PARAM;

typedef struct {
  BT_HDR hdr;
  tBTA_DM_BLE_CBACK *p_cback;
} tBTA_DM_API_BLE_REG_CBACK;

typedef struct {
  BT_HDR hdr;
  tBTA_DM_BLE_PHY_CBACK *p_cback;
} tBTA_DM_API_BLE_REG_PHY;

typedef struct {
  BT_HDR hdr;
  BOOLEAN privacy_enable;
} tBTA_DM_API_LOCAL_PRIVACY;

typedef struct {
  BT_HDR hdr;
  UINT16 adv_int_min;
  UINT16 adv_int_max;
  tBLE_BD_ADDR *p_dir_bda;
} tBTA_DM_API_BLE_ADV_PARAMS;

typedef struct {
  BT_HDR hdr;
  UINT32 data_mask;
  void *p_adv_cfg;
  tBTA_SET_ADV_DATA_CMPL_CBACK *p_adv_data_cback;
  BOOLEAN is_scan_rsp;
} tBTA_DM_API_SET_ADV_CONFIG;

typedef struct {
  BT_HDR hdr;
  BD_ADDR remote_bda;
  UINT16 tx_data_length;
} tBTA_DM_API_BLE_SET_DATA_LEN;

typedef struct {
  BT_HDR hdr;
  UINT8 tx_phy;
  UINT8 rx_phy;
} tBTA_DM_API_BLE_SET_DEFAULT_PHY;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 tx_phy;
  UINT8 rx_phy;
  UINT16 phy_opt;
} tBTA_DM_API_BLE_SET_PHY;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
} tBTA_DM_API_BLE_READ_PHY;

typedef struct {
  BT_HDR hdr;
  BOOLEAN is_add;
  tBT_UUID uuid;
} tBTA_DM_API_UPDATE_EIR_UUID;

typedef struct {
  BT_HDR hdr;
  void *p_eir_cfg;
} tBTA_DM_API_SET_EIR_CONFIG;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 mode;
} tBTA_DM_API_SET_TBFC_MODE;

/* A change of the busy level, a link coming up or going down, a role change. */
typedef struct {
  BT_HDR hdr;
  UINT8 event; /* tBTM_BL_EVENT */
  UINT8 busy_level;
  BOOLEAN is_new;
  UINT8 new_role;
  BD_ADDR bd_addr;
  UINT8 hci_status;
  UINT16 handle;
  tBTA_TRANSPORT transport;
} tBTA_DM_ACL_CHANGE;

/* A mode report of the device manager below, and a power timer that ran out. */
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 status; /* tBTM_PM_STATUS */
  UINT16 value;
  UINT8 hci_status;
} tBTA_DM_PM_BTM_STATUS;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 pm_request;
} tBTA_DM_PM_TIMER;

extern tBTA_DM_EIR_CONF *p_bta_dm_eir_cfg;
BOOLEAN bta_dm_eir_add_qlmr_spec(UINT8 type, UINT8 length, UINT8 *p_data);
BOOLEAN bta_dm_eir_remove_qlmr_spec(UINT8 type, UINT8 length, UINT8 *p_data);

/* One row of the role-manager table: which role a module's connections want. */
typedef struct {
  UINT8 id;
  UINT8 app_id;
  UINT8 cfg;
} tBTA_DM_RM;
#define BTA_DM_NO_SCATTERNET 0
#define BTA_DM_PARTIAL_SCATTERNET 1
#define BTA_DM_FULL_SCATTERNET 2
#define BTA_ANY_ROLE 0
#define BTA_MASTER_ROLE_PREF 1
#define BTA_MASTER_ROLE_ONLY 2
extern const tBTA_DM_RM *p_bta_dm_rm_cfg;

#define BTA_DM_COEX_PARAMS_LEN 104
typedef struct {
  BT_HDR hdr;
  UINT8 coex_op;
  UINT8 ctr_id;
  UINT8 coex_op_params[BTA_DM_COEX_PARAMS_LEN];
} tBTA_DM_API_COEX_OP;

typedef struct {
  BT_HDR hdr;
  tBTA_DM_COEX_CBACK *p_coex_cback;
} tBTA_DM_API_REG_COEX_CBACK;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 res;
  UINT32 passkey;
} tBTA_DM_API_PASSKEY_REQ_REPLY;

typedef union {
  BT_HDR hdr;
  tBTA_DM_API_ENABLE enable;
  tBTA_DM_API_SET_NAME set_name;
  tBTA_DM_API_SET_VISIBILITY set_visibility;
  tBTA_DM_API_SET_SCAN_CONFIG set_scan_config;
  tBTA_DM_API_SET_AFH_CHANNELS_EVT set_afhchannels;
  tBTA_DM_API_VENDOR_SPECIFIC_COMMAND vendor_command;
  tBTA_API_DM_TX_INQPWR tx_inq_pwr;
  tBTA_DM_API_SET_LOCAL_ADDR set_local_addr;
  tBTA_DM_API_EXECUTE_CBACK exec_cback;
  tBTA_DM_API_PIN_REPLY pin_reply;
  tBTA_DM_API_SEARCH search;
  tBTA_DM_API_DISCOVER discover;
  tBTA_DM_API_DI_DISC di_disc;
  tBTA_DM_API_READ_REMOTE_NAME read_remote_name;
  tBTA_DM_SEARCH_STEP step;
  tBTA_DM_INQUIRY_CMPL inq_cmpl;
  tBTA_DM_REM_NAME rem_name;
  tBTA_DM_DISC_RESULT disc_result;
  tBTA_DM_SDP_RESULT sdp_event;
  tBTA_API_DM_SIG_STRENGTH sig_strength;
  tBTA_DM_ACL_CHANGE acl_change;
  tBTA_DM_API_REMOVE_ACL remove_acl;
  tBTA_DM_API_LINK_POLICY link_policy;
  tBTA_DM_PM_BTM_STATUS pm_status;
  tBTA_DM_PM_TIMER pm_timer;
  tBTA_DM_API_UPDATE_EIR_UUID update_eir_uuid;
  tBTA_DM_API_SET_EIR_CONFIG set_eir_cfg;
} tBTA_DM_MSG;

/* Peers with an ACL link. */
#define BTA_DM_NUM_PEER_DEVICE 7
typedef struct {
  BD_ADDR peer_bdaddr;
  UINT16 link_policy;
  UINT8 conn_state;
  UINT8 pref_role;
  BOOLEAN in_use;
  UINT8 info;
  UINT8 init_pm;
  UINT8 transport;
  UINT8 prev_low;
  UINT8 pm_mode_attempted;
  UINT8 pm_mode_failed;
  BOOLEAN remove_dev_pending;
  UINT16 conn_handle;
  BUFFER_Q enc_req_q; /* pending encryption requests, oldest first */
} tBTA_DM_PEER_DEVICE;

#define BTA_DM_CONNECTED 1

typedef struct {
  tBTA_DM_PEER_DEVICE peer_device[BTA_DM_NUM_PEER_DEVICE];
  UINT8 count;
  UINT8 le_count;
} tBTA_DM_ACTIVE_LINK;

#define BTA_DM_DI_USE_SSR 0x10

/* Bits of a peer's info: sniff asked by this host, sniff in force asked by this host or by
 * the peer, suspend asked, subrating in use, an audio stream busy. */
#define BTA_DM_DI_SET_SNIFF 0x01
#define BTA_DM_DI_INT_SNIFF 0x02
#define BTA_DM_DI_ACP_SNIFF 0x04
#define BTA_DM_DI_TBFC_SUSPEND 0x08
#define BTA_DM_DI_AV_ACTIVE 0x20

/* Pending power-mode timers of one peer: index 0 sniff, 1 park, 2 suspend. */
#define BTA_DM_PM_MODE_TIMER_MAX 3
#define BTA_DM_PM_SNIFF_TIMER_IDX 0
#define BTA_DM_PM_PARK_TIMER_IDX 1
#define BTA_DM_PM_SUSPEND_TIMER_IDX 2
#define BTA_DM_PM_SRVC_NONE 50
typedef struct {
  TIMER_LIST_ENT timer[BTA_DM_PM_MODE_TIMER_MAX];
  UINT8 srvc_id[BTA_DM_PM_MODE_TIMER_MAX];
  UINT8 app_id[BTA_DM_PM_MODE_TIMER_MAX];
  UINT8 pm_action[BTA_DM_PM_MODE_TIMER_MAX];
  UINT8 active;
  BD_ADDR peer_bdaddr;
  BOOLEAN in_use;
} tBTA_PM_TIMER;

/* A (module, application, peer) whose connection reports the power manager combines. */
typedef struct {
  BD_ADDR peer_bdaddr;
  UINT8 id;
  UINT8 app_id;
  tBTA_SYS_CONN_STATUS state;
  BOOLEAN new_request;
} tBTA_DM_SRVCS;

#define BTA_DM_NUM_CONN_SRVS 10
typedef struct {
  UINT8 count;
  tBTA_DM_SRVCS conn_srvc[BTA_DM_NUM_CONN_SRVS];
} tBTA_DM_CONNECTED_SRVCS;

extern tBTA_DM_CONNECTED_SRVCS bta_dm_conn_srvcs;

typedef struct {
  BOOLEAN is_bta_dm_active;
  tBTA_DM_ACTIVE_LINK device_list;
  tBTA_DM_SEC_CBACK *p_sec_cback;
  TIMER_LIST_ENT signal_strength_timer;
  UINT8 signal_strength_mask;
  UINT16 state;
  UINT16 signal_strength_period;
  BOOLEAN disabling;
  /* A disable is under way, from its request until the hardware is off: no enable is taken, no
   * search starts, and a late switch-on brings nothing up. */
  BOOLEAN disable_asked;
  TIMER_LIST_ENT disable_timer;
  UINT32 kbt_sdp_handle;
  UINT8 kbt_scn;
  UINT8 num_master_only;
  UINT8 pm_id;
  tBTA_PM_TIMER pm_timer[BTA_DM_NUM_PEER_DEVICE];
  UINT32 role_policy_mask;
  UINT16 cur_policy;
  UINT16 rs_event;
  UINT8 cur_av_count;
  BOOLEAN disable_pair_mode;
  BOOLEAN conn_paired_only;
  tBTA_DM_API_SEARCH search_msg;
  UINT16 page_scan_interval;
  UINT16 page_scan_window;
  UINT16 inquiry_scan_interval;
  UINT16 inquiry_scan_window;
  /* A PIN or simple-pairing prompt that waits for its peer's name (pin_evt 0: none). */
  UINT8 pin_evt;
  tBTA_DM_SEC pin_sec;
  TIMER_LIST_ENT app_ready_timer;
  UINT32 eir_uuid[2];
  tBT_UUID custom_uuid[8];
  UINT8 *p_eir_dyn_qlmr_aware;
  UINT8 switch_dir;
  UINT8 switched_to_lite;
  tBTA_DM_SWITCH_CBACK *p_switch_stack_cback;
  tBTA_SYS_IPC_EVT_CBACK *p_bta_av_ipc_evt_cback;
  tBTA_SYS_NOTIFY_CBACK *p_bta_av_notify_cback;
  tBTA_SYS_SYNC_REQ_CBACK *p_bta_av_sync_req_cback;
  tBTA_DM_COEX_CBACK *p_coex_cback;
  tBTA_SET_ADDR_CMPL_CBACK *p_set_local_addr_cback;
  tBTA_DM_BLE_PHY_CBACK *p_ble_phy_cback;
  tBTA_DM_BLE_CBACK *p_ble_cback;
} tBTA_DM_CB;

/* Search states. */
#define BTA_DM_SEARCH_IDLE 0
#define BTA_DM_SEARCH_ACTIVE 1
#define BTA_DM_SEARCH_CANCELLING 2
#define BTA_DM_DISCOVER_ACTIVE 3

#define BTA_GATTC_INVALID_CONN_ID 0xFFFF

typedef struct {
  tBTA_DM_SEARCH_CBACK *p_search_cback;
  tBTM_INQ_INFO *p_btm_inq_info;
  tBTA_SERVICE_MASK services;
  tBTA_SERVICE_MASK services_to_search;
  tBTA_SERVICE_MASK services_found;
  tSDP_DISCOVERY_DB *p_sdp_db;
  UINT16 state;
  BD_ADDR peer_bdaddr;
  BOOLEAN name_discover_done;
  BD_NAME peer_name;
  TIMER_LIST_ENT search_timer;
  UINT8 service_index;
  tBTA_DM_MSG *p_search_queue;
  BOOLEAN wait_disc;
  BOOLEAN sdp_results;
  BOOLEAN sdp_search;
  BOOLEAN cancel_pending;
  tBTA_TRANSPORT transport;
  UINT8 client_if;
  UINT8 num_uuid;
  tBT_UUID *p_srvc_uuid;
  UINT8 uuid_to_search;
  BOOLEAN gatt_disc_active;
  UINT16 conn_id;
  TIMER_LIST_ENT gatt_close_timer;
  BD_ADDR pending_close_bda;
  BOOLEAN skip_rnr;
  /* The search's wait for its current peer's name: none, its own request running, or queued
   * behind another name request. A name request's end counts only while it is awaited. */
  UINT8 name_wait;
} tBTA_DM_SEARCH_CB;

#define BTA_DM_NAME_NONE 0
#define BTA_DM_NAME_RUNNING 1
#define BTA_DM_NAME_QUEUED 2

typedef struct {
  tSDP_DISCOVERY_DB *p_di_db;
  UINT8 di_num;
  UINT32 di_handle[BTA_DI_NUM_MAX];
} tBTA_DM_DI_CB;

typedef struct {
  DEV_CLASS dev_class;
  UINT16 policy_settings;
  UINT16 page_timeout;
  UINT16 link_timeout;
  BOOLEAN avoid_scatter;
} tBTA_DM_CFG;

extern tBTA_DM_CB bta_dm_cb;
extern tBTA_DM_SEARCH_CB bta_dm_search_cb;
extern tBTA_DM_DI_CB bta_dm_di_cb;
extern const tBTA_DM_CFG *p_bta_dm_cfg;

#define BTA_DM_SDP_DB_SIZE 1000
#define BTA_DM_NUM_ACTIONS (BTA_DM_MAX_EVT & 0x00FF)

typedef void (*tBTA_DM_ACTION)(tBTA_DM_MSG *p_data);
extern const tBTA_DM_ACTION bta_dm_action[];

/* A zeroed request buffer with its event set, or null when no buffer can be had. */
void *bta_dm_msg(UINT16 event, UINT16 size);

BOOLEAN bta_dm_sm_execute(BT_HDR *p_msg);
void bta_dm_sm_disable(void);
BOOLEAN bta_dm_search_sm_execute(BT_HDR *p_msg);
void bta_dm_search_sm_disable(void);

/* Enable, disable and local configuration. */
void bta_dm_enable(tBTA_DM_MSG *p_data);
void bta_dm_disable(tBTA_DM_MSG *p_data);
void bta_dm_set_dev_name(tBTA_DM_MSG *p_data);
void bta_dm_set_visibility(tBTA_DM_MSG *p_data);
void bta_dm_set_scan_config(tBTA_DM_MSG *p_data);
void bta_dm_set_afhchannels(tBTA_DM_MSG *p_data);
void bta_dm_vendor_spec_command(tBTA_DM_MSG *p_data);
void bta_dm_tx_inqpower(tBTA_DM_MSG *p_data);
void bta_dm_set_local_device_addr(tBTA_DM_MSG *p_data);
void bta_dm_enable_test_mode(tBTA_DM_MSG *p_data);
void bta_dm_disable_test_mode(tBTA_DM_MSG *p_data);
void bta_dm_execute_callback(tBTA_DM_MSG *p_data);
void bta_dm_read_remote_name(tBTA_DM_MSG *p_data);
void bta_dm_sys_hw_cback(tBTA_SYS_HW_EVT status);
void bta_dm_disable_timer_cback(void *p_tle);
void bta_dm_disable_conn_down_timer_cback(void *p_tle);
void bta_dm_local_addr_cback(void *p);
void bta_dm_set_local_dev_addr(tBTM_VSC_CMPL *p_cmpl);

/* Search. */
void bta_dm_search_start(tBTA_DM_MSG *p_data);
void bta_dm_search_cancel(tBTA_DM_MSG *p_data);
void bta_dm_discover(tBTA_DM_MSG *p_data);
void bta_dm_inq_cmpl(tBTA_DM_MSG *p_data);
void bta_dm_rmt_name(tBTA_DM_MSG *p_data);
void bta_dm_sdp_result(tBTA_DM_MSG *p_data);
void bta_dm_search_cmpl(tBTA_DM_MSG *p_data);
void bta_dm_free_sdp_db(tBTA_DM_MSG *p_data);
void bta_dm_disc_result(tBTA_DM_MSG *p_data);
void bta_dm_search_result(tBTA_DM_MSG *p_data);
void bta_dm_queue_search(tBTA_DM_MSG *p_data);
void bta_dm_queue_disc(tBTA_DM_MSG *p_data);
void bta_dm_search_clear_queue(tBTA_DM_MSG *p_data);
void bta_dm_search_cancel_cmpl(tBTA_DM_MSG *p_data);
void bta_dm_search_cancel_notify(tBTA_DM_MSG *p_data);
void bta_dm_search_cancel_transac_cmpl(tBTA_DM_MSG *p_data);
void bta_dm_disc_rmt_name(tBTA_DM_MSG *p_data);
void bta_dm_di_disc(tBTA_DM_MSG *p_data);
void bta_dm_close_gatt_conn(tBTA_DM_MSG *p_data);
void bta_dm_di_disc_cmpl(tBTA_DM_MSG *p_data);
void bta_dm_gattc_callback(tBTA_GATTC_EVT event, tBTA_GATTC *p_data);
/* The search step is of the running search (or is no step: the requests and the close of the
 * discovery's GATT connection); a step of a search that ended since reaches nobody. */
BOOLEAN bta_dm_search_step_current(const BT_HDR *p_msg);

/* The search block starts afresh (at enable): what a search left when a disable ended it
 * without its cancel completing (a parked request, its UUID list, its SDP database, its timers)
 * is released first. */
void bta_dm_search_reset(void);

/* A disable ends the search at once, in place (no buffer needed): a request parked behind an
 * earlier cancel is dropped and answered to its requester, the running search is cancelled, and
 * no search starts until the next enable. */
void bta_dm_search_disable(void);
/* A search, discovery or device-identification request that comes while a disable is under way
 * is answered at once as ended and never runs: TRUE when it was. */
BOOLEAN bta_dm_search_refused(tBTA_DM_MSG *p_data);

/* The ACL link to the peer went down: a search waiting for it moves on. */
void bta_dm_search_link_down(BD_ADDR bd_addr);

/* Actions of other device-manager parts (security, links, LE, EIR, power, lite stack). */
void bta_dm_signal_strength(tBTA_DM_MSG *p_data);
void bta_dm_acl_change(tBTA_DM_MSG *p_data);
void bta_dm_add_device(tBTA_DM_MSG *p_data);
void bta_dm_close_acl(tBTA_DM_MSG *p_data);
void bta_dm_bond(tBTA_DM_MSG *p_data);
void bta_dm_bond_cancel(tBTA_DM_MSG *p_data);
void bta_dm_pin_reply(tBTA_DM_MSG *p_data);
void bta_dm_link_policy(tBTA_DM_MSG *p_data);
void bta_dm_auth_reply(tBTA_DM_MSG *p_data);
void bta_dm_pm_btm_status(tBTA_DM_MSG *p_data);
void bta_dm_pm_timer(tBTA_DM_MSG *p_data);
void bta_dm_confirm(tBTA_DM_MSG *p_data);
void bta_dm_set_encryption(tBTA_DM_MSG *p_data);
void bta_dm_passkey_cancel(tBTA_DM_MSG *p_data);
void bta_dm_switch_stack(tBTA_DM_MSG *p_data);
void bta_dm_ipc_evt_hdlr(tBTA_DM_MSG *p_data);
void bta_dm_ble_enable(tBTA_DM_MSG *p_data);
void bta_dm_add_blekey(tBTA_DM_MSG *p_data);
void bta_dm_add_ble_device(tBTA_DM_MSG *p_data);
void bta_dm_ble_passkey_reply(tBTA_DM_MSG *p_data);
void bta_dm_ble_confirm_reply(tBTA_DM_MSG *p_data);
void bta_dm_security_grant(tBTA_DM_MSG *p_data);
void bta_dm_ble_set_bg_conn_type(tBTA_DM_MSG *p_data);
void bta_dm_ble_set_conn_params(tBTA_DM_MSG *p_data);
void bta_dm_ble_set_scan_params(tBTA_DM_MSG *p_data);
void bta_dm_ble_update_conn_params(tBTA_DM_MSG *p_data);
void bta_dm_ble_reg_cback(tBTA_DM_MSG *p_data);
void bta_dm_ble_config_local_privacy(tBTA_DM_MSG *p_data);
void bta_dm_ble_set_adv_params(tBTA_DM_MSG *p_data);
void bta_dm_ble_set_adv_config(tBTA_DM_MSG *p_data);
void bta_dm_ble_set_data_len(tBTA_DM_MSG *p_data);
void bta_dm_ble_rssi_monitor_link(tBTA_DM_MSG *p_data);
void bta_dm_ble_rssi_monitor_adv(tBTA_DM_MSG *p_data);
void bta_dm_cfg_filter_cond(tBTA_DM_MSG *p_data);
void bta_dm_enable_adv_filter(tBTA_DM_MSG *p_data);
void bta_dm_cfg_apcf_cond(tBTA_DM_MSG *p_data);
void bta_dm_enable_apcf(tBTA_DM_MSG *p_data);
void bta_dm_ble_qlmr_feat_enable(tBTA_DM_MSG *p_data);
void bta_dm_ble_multi_adv_enb(tBTA_DM_MSG *p_data);
void bta_dm_ble_multi_adv_param_upd(tBTA_DM_MSG *p_data);
void bta_dm_ble_multi_adv_data(tBTA_DM_MSG *p_data);
void btm_dm_ble_multi_adv_disable(tBTA_DM_MSG *p_data);
void bta_dm_ble_reg_phy_cback(tBTA_DM_MSG *p_data);
void bta_dm_ble_set_default_phy(tBTA_DM_MSG *p_data);
void bta_dm_ble_set_phy(tBTA_DM_MSG *p_data);
void bta_dm_ble_read_phy(tBTA_DM_MSG *p_data);
void bta_dm_update_eir_uuid(tBTA_DM_MSG *p_data);
void bta_dm_set_eir_config(tBTA_DM_MSG *p_data);
void bta_dm_set_tbfc_scan_mode(tBTA_DM_MSG *p_data);
void bta_dm_coex_op(tBTA_DM_MSG *p_data);
void bta_dm_reg_coex_cback(tBTA_DM_MSG *p_data);
void bta_dm_passkey_req_reply(tBTA_DM_MSG *p_data);

/* Callbacks and helpers of those parts that enable and disable install or call. */
void bta_dm_ble_cback(UINT8 event, void *p_data);
void bta_dm_ble_phy_cback(UINT8 event, tBTM_BLE_PHY_DATA *p_data);
void bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding);
void bta_dm_set_eir(char *local_name);
void bta_dm_app_ready_timer_cback(void *p_tle);
void bta_dm_bl_change_cback(tBTM_BL_EVENT_DATA *p_data);
/* Posts a report of a peer's link (its coming or going, a change, a power mode report) to the
 * device manager, or keeps it in order behind those kept before it (bta_sys_kept.h), keyed by
 * the peer's whole address and transport: `code` tells the reports of one peer apart, `kind` is
 * the link's opening (BTU_PEND_OPEN), its end (BTU_PEND_END) or a mark. Stack task only. */
void bta_dm_link_post(const BT_HDR *p_msg, UINT16 len, UINT16 code, UINT8 kind);
void bta_dm_rm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_dm_policy_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_dm_init_pm(void);
void bta_dm_pm_active(BD_ADDR peer_addr);
UINT8 bta_dm_get_av_count(void);
void bta_dm_rs_cback(void *p1);
void bta_dm_adjust_roles(void);
void bta_dm_signal_strength_timer_cback(void *p_tle);
void bta_dm_rssi_cback(void *p_result);
void bta_dm_link_quality_cback(void *p_result);
void bta_dm_pm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_dm_pm_btm_cback(BD_ADDR bd_addr, UINT8 status, UINT16 value, UINT8 hci_status);
void bta_dm_pm_timer_cback(void *p_tle);
void bta_dm_disable_pm(void);
BOOLEAN bta_dm_check_av(UINT16 event);
tBTA_DM_PEER_DEVICE *bta_dm_find_peer_device(BD_ADDR peer_addr);
void bta_dm_hdl_ipc_evt(UINT8 status, BT_HDR *p_msg);
void bta_dm_hdl_sync_stack_btm_evt_cback(UINT8 evt, UINT8 status);
void bta_dm_proc_sync_result(UINT8 subsys_id, tBTA_SYS_SYNC_RESULT *p_data);
void bta_dm_register_notify_cback(UINT8 subsys_id, tBTA_SYS_NOTIFY_CBACK *p_cback);
void bta_dm_register_ipc_cback(UINT8 subsys_id, tBTA_SYS_IPC_EVT_CBACK *p_cback);
tBTA_SYS_SWITCH_STATUS bta_dm_is_switched_to_lite(void);
void bta_dm_register_sync_cback(UINT8 subsys_id, tBTA_SYS_SYNC_REQ_CBACK *p_cback);

/* Security and pairing: the callback set registered with the device manager below when the
 * controller comes up, and the service-id mapping of authorisations and trusted masks. */
extern const tBTM_APPL_INFO bta_security;
extern const UINT32 bta_service_id_to_btm_srv_id_lkup_tbl[BTA_MAX_SERVICE_ID];
/* tBTA_AUTH_RESP: grant and trust from now on, grant this time, refuse. */
#define BTA_DM_AUTH_PERM 0
#define BTA_DM_AUTH_TEMP 1
#define BTA_DM_AUTH_REFUSED 2
UINT8 bta_dm_authorize_cback(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8 *bd_name,
                             UINT8 *service_name, UINT8 service_id, BOOLEAN is_originator);
UINT8 bta_dm_pin_cback(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8 *bd_name);
UINT8 bta_dm_new_link_key_cback(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8 *bd_name, UINT8 *key,
                                UINT8 key_type);
UINT8 bta_dm_link_key_request_cback(BD_ADDR bd_addr, LINK_KEY key);
UINT8 bta_dm_authentication_complete_cback(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8 *bd_name,
                                           int result);
void bta_dm_bond_cancel_complete_cback(tBTM_STATUS result);
tBTM_STATUS bta_dm_sp_cback(tBTM_SP_EVT event, tBTM_SP_EVT_DATA *p_data);
UINT8 bta_dm_ble_smp_cback(UINT8 event, BD_ADDR bda, void *p_data);
void bta_dm_ble_id_key_cback(UINT8 key_type, void *p_key);
void bta_dm_pinname_cback(void *p_data);
void bta_dm_encrypt_cback(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, tBTM_STATUS result);
/* The search module's peer name for a report: the one read, else the stored one, else empty. */
void bta_dm_copy_peer_name(BD_NAME name);

/* LE pairing and local-key call-outs (answers from the server's security module). */
typedef UINT8 tBTA_IO_CAP;
typedef UINT8 tBTA_AUTH_REQ;
typedef UINT8 tBTA_LE_AUTH_REQ;
typedef UINT8 tBTA_LE_KEY_TYPE;
typedef UINT8 tBTA_DM_BLE_LOCAL_KEY_MASK;
#define BTA_BLE_LOCAL_KEY_TYPE_ID 0x01
#define BTA_BLE_LOCAL_KEY_TYPE_ER 0x02

void bta_dm_co_io_req(BD_ADDR bd_addr, tBTA_IO_CAP *p_io_cap, BOOLEAN *p_oob_data,
                      tBTA_AUTH_REQ *p_auth_req, BOOLEAN is_orig);
void bta_dm_co_io_rsp(BD_ADDR bd_addr, tBTA_IO_CAP io_cap, BOOLEAN oob_data,
                      tBTA_AUTH_REQ auth_req);
void bta_dm_co_lk_upgrade(BD_ADDR bd_addr, BOOLEAN *p_upgrade);
void bta_dm_co_ble_io_req(BD_ADDR bd_addr, tBTA_IO_CAP *p_io_cap, BOOLEAN *p_oob_data,
                          tBTA_LE_AUTH_REQ *p_auth_req, UINT8 *p_max_key_size,
                          tBTA_LE_KEY_TYPE *p_init_key, tBTA_LE_KEY_TYPE *p_resp_key);
void bta_dm_co_ble_load_local_keys(tBTA_DM_BLE_LOCAL_KEY_MASK *p_key_mask, BT_OCTET16 er,
                                   tBTA_BLE_LOCAL_ID_KEYS *p_id_keys);

#endif /* BTA_DM_INT_H */
