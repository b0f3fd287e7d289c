/* Device manager of the application layer: the public interface. Almost every function posts
 * a request to the stack task, where the device manager (module 1) or its search module
 * (module 2) acts on it. */
#ifndef BTA_DM_API_H
#define BTA_DM_API_H

#include "bta/sys/bta_sys.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/sdp/sdp_api.h"

/* Service ids: bit numbers in a service mask. */
typedef UINT8 tBTA_SERVICE_ID;
typedef UINT32 tBTA_SERVICE_MASK;
#define BTA_RES_SERVICE_ID 0
#define BTA_HSP_SERVICE_ID 5
#define BTA_BLE_SERVICE_ID 30
#define BTA_USER_SERVICE_ID 31
#define BTA_MAX_SERVICE_ID 32
#define BTA_RES_SERVICE_MASK 0x00000001
#define BTA_BLE_SERVICE_MASK 0x40000000
#define BTA_USER_SERVICE_MASK 0x80000000
#define BTA_ALL_SERVICE_MASK 0x7FFFFFFF

extern const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID];

typedef UINT8 tBTA_TRANSPORT;
#define BTA_TRANSPORT_UNKNOWN 0
#define BTA_TRANSPORT_BR_EDR 1
#define BTA_TRANSPORT_LE 2

/* Security callback events and data. */
typedef UINT8 tBTA_DM_SEC_EVT;
#define BTA_DM_ENABLE_EVT 0
#define BTA_DM_DISABLE_EVT 1
#define BTA_DM_PIN_REQ_EVT 2
#define BTA_DM_AUTH_CMPL_EVT 3
#define BTA_DM_AUTHORIZE_EVT 4
#define BTA_DM_LINK_UP_EVT 5
#define BTA_DM_LINK_DOWN_EVT 6
#define BTA_DM_SIG_STRENGTH_EVT 7
#define BTA_DM_BUSY_LEVEL_EVT 8
#define BTA_DM_BOND_CANCEL_CMPL_EVT 9
#define BTA_DM_SP_CFM_REQ_EVT 10
#define BTA_DM_SP_KEY_NOTIF_EVT 11
#define BTA_DM_SP_RMT_OOB_EVT 12
#define BTA_DM_SP_KEYPRESS_EVT 13
#define BTA_DM_ROLE_CHG_EVT 14
#define BTA_DM_BLE_KEY_EVT 15
#define BTA_DM_BLE_SEC_REQ_EVT 16
#define BTA_DM_BLE_PASSKEY_NOTIF_EVT 17
#define BTA_DM_BLE_PASSKEY_REQ_EVT 18
#define BTA_DM_BLE_OOB_REQ_EVT 19
#define BTA_DM_BLE_LOCAL_IR_EVT 20
#define BTA_DM_BLE_LOCAL_ER_EVT 21
#define BTA_DM_BLE_NC_REQ_EVT 22
#define BTA_DM_LINK_SUSPEND_EVT 23
#define BTA_DM_LINK_RESUME_EVT 24
#define BTA_DM_SP_KEY_REQ_EVT 26

typedef struct {
  BD_ADDR bd_addr;
  tBTA_STATUS status;
} tBTA_DM_ENABLE;

typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  BD_NAME bd_name;
} tBTA_DM_PIN_REQ;

typedef struct {
  BD_ADDR bd_addr;
  BD_NAME bd_name;
  BOOLEAN key_present;
  LINK_KEY key;
  UINT8 key_type;
  BOOLEAN success;
  UINT8 fail_reason;
  UINT8 addr_type;
  UINT8 dev_type;
} tBTA_DM_AUTH_CMPL;

typedef struct {
  BD_ADDR bd_addr;
  BD_NAME bd_name;
  tBTA_SERVICE_ID service;
} tBTA_DM_AUTHORIZE;

typedef struct {
  BD_ADDR bd_addr;
  tBTA_TRANSPORT link_type;
} tBTA_DM_LINK_UP;

typedef struct {
  BD_ADDR bd_addr;
  UINT8 status;
  BOOLEAN is_removed;
  tBTA_TRANSPORT link_type;
} tBTA_DM_LINK_DOWN;

/* Which values a signal-strength report carries. */
#define BTA_SIG_STRENGTH_RSSI_MASK 0x01
#define BTA_SIG_STRENGTH_LINK_QUALITY_MASK 0x02
typedef struct {
  BD_ADDR bd_addr;
  UINT8 mask;
  INT8 rssi_value;
  UINT8 link_quality_value;
} tBTA_DM_SIG_STRENGTH;

typedef struct {
  UINT8 level;
} tBTA_DM_BUSY_LEVEL;

typedef struct {
  tBTA_STATUS result;
} tBTA_DM_BOND_CANCEL_CMPL;

typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  BD_NAME bd_name;
  UINT32 num_val;
  BOOLEAN just_works;
  UINT8 loc_auth_req;
  UINT8 rmt_auth_req;
} tBTA_DM_SP_CFM_REQ;

/* Passkey notifications; the LE numeric comparison carries its number in `passkey`. */
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  BD_NAME bd_name;
  UINT32 passkey;
} tBTA_DM_SP_KEY_NOTIF;

typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  BD_NAME bd_name;
} tBTA_DM_SP_RMT_OOB;

typedef tBTA_DM_SP_RMT_OOB tBTA_DM_SP_KEY_REQ;

typedef struct {
  BD_ADDR bd_addr;
  UINT8 notif_type;
} tBTA_DM_SP_KEY_PRESS;

typedef struct {
  BD_ADDR bd_addr;
  UINT8 new_role;
} tBTA_DM_ROLE_CHG;

/* An LE key being distributed; the value is valid during the callback only. */
typedef struct {
  BD_ADDR bd_addr;
  UINT8 key_type;
  tBTM_LE_KEY_VALUE *p_key_value;
} tBTA_DM_BLE_KEY;

/* LE security request; also the record of the events that carry an address only. */
typedef struct {
  BD_ADDR bd_addr;
  BD_NAME bd_name;
} tBTA_DM_BLE_SEC_REQ;

typedef struct {
  BT_OCTET16 ir;
  BT_OCTET16 irk;
  BT_OCTET16 dhk;
} tBTA_BLE_LOCAL_ID_KEYS;

typedef union {
  tBTA_DM_ENABLE enable;
  tBTA_DM_PIN_REQ pin_req;
  tBTA_DM_AUTH_CMPL auth_cmpl;
  tBTA_DM_AUTHORIZE authorize;
  tBTA_DM_LINK_UP link_up;
  tBTA_DM_LINK_DOWN link_down;
  tBTA_DM_SIG_STRENGTH sig_strength;
  tBTA_DM_BUSY_LEVEL busy_level;
  tBTA_DM_BOND_CANCEL_CMPL bond_cancel_cmpl;
  tBTA_DM_SP_CFM_REQ cfm_req;
  tBTA_DM_SP_KEY_NOTIF key_notif;
  tBTA_DM_SP_RMT_OOB rmt_oob;
  tBTA_DM_SP_KEY_REQ key_req;
  tBTA_DM_SP_KEY_PRESS key_press;
  tBTA_DM_ROLE_CHG role_chg;
  tBTA_DM_BLE_KEY ble_key;
  tBTA_DM_BLE_SEC_REQ ble_req;
  tBTA_BLE_LOCAL_ID_KEYS ble_id_keys;
  BT_OCTET16 ble_er;
  BD_ADDR bd_addr;
  UINT8 raw[300];
} tBTA_DM_SEC;

typedef void(tBTA_DM_SEC_CBACK)(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data);

/* Search and discovery. */
typedef struct {
  UINT8 mode;
  UINT8 duration;
  UINT8 max_resps;
  BOOLEAN report_dup;
  UINT8 filter_type;
  tBTM_INQ_FILT_COND filter_cond;
} tBTA_DM_INQ;

typedef struct {
  tBTA_SERVICE_MASK srvc_mask;
  UINT8 num_uuid;
  tBT_UUID *p_uuid;
} tBTA_SERVICE_MASK_EXT;

typedef UINT8 tBTA_DM_SEARCH_EVT;
#define BTA_DM_INQ_RES_EVT 0
#define BTA_DM_INQ_CMPL_EVT 1
#define BTA_DM_DISC_RES_EVT 2
#define BTA_DM_DISC_UUID_RES_EVT 3
#define BTA_DM_DISC_CMPL_EVT 4
#define BTA_DM_DI_DISC_CMPL_EVT 5
#define BTA_DM_SEARCH_CANCEL_CMPL_EVT 6

typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  BOOLEAN remt_name_not_required;
  BOOLEAN is_limited;
  INT8 rssi;
  UINT8 *p_eir;
  UINT8 inq_result_type;
  UINT8 ble_addr_type;
  UINT16 ble_evt_type;
  UINT8 device_type;
} tBTA_DM_INQ_RES;

typedef struct {
  UINT8 num_resps;
} tBTA_DM_INQ_CMPL;

typedef struct {
  BD_ADDR bd_addr;
  BD_NAME bd_name;
  tBTA_SERVICE_MASK services;
  tBTA_STATUS result;
} tBTA_DM_DISC_RES;

typedef struct {
  BD_ADDR bd_addr;
  BD_NAME bd_name;
  tBT_UUID service;
} tBTA_DM_DISC_BLE_RES;

typedef struct {
  BD_ADDR bd_addr;
  UINT8 num_record;
  tBTA_STATUS result;
} tBTA_DM_DI_DISC_CMPL;

typedef union {
  tBTA_DM_INQ_RES inq_res;
  tBTA_DM_INQ_CMPL inq_cmpl;
  tBTA_DM_DISC_RES disc_res;
  tBTA_DM_DISC_BLE_RES disc_ble_res;
  tBTA_DM_DI_DISC_CMPL di_disc;
} tBTA_DM_SEARCH;

typedef void(tBTA_DM_SEARCH_CBACK)(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data);

/* Other completions. */
typedef void(tBTA_DM_EXEC_CBACK)(void *p_param);
typedef void(tBTA_SET_ADDR_CMPL_CBACK)(tBTA_STATUS status);
typedef void(tBTA_VENDOR_CMPL_CBACK)(tBTM_VSC_CMPL *p_result);
typedef void(tBTA_REMNAME_CMPL_CBACK)(void *p_result);

/* Device-identification record of the local device. */
typedef tSDP_DI_RECORD tBTA_DI_RECORD;
typedef tSDP_DI_GET_RECORD tBTA_DI_GET_RECORD;
#define BTA_DI_NUM_MAX 3

/* Requests of module 1. */
tBTA_STATUS BTA_EnableBluetooth(tBTA_DM_SEC_CBACK *p_cback);
tBTA_STATUS BTA_DisableBluetooth(void);
BOOLEAN BTA_DmIsDeviceUp(void);
BOOLEAN BTA_DmIsMaster(BD_ADDR bd_addr);
/* The settings a client's configuration hands down report their post (the name, visibility,
 * scan parameters, channel map, local address, the LE and EIR settings below, the link policy,
 * signal strength and the stack switch): BTA_NO_RESOURCES when no buffer carried it, and then
 * no callback given with it is called. */
tBTA_STATUS BTA_DmSetDeviceName(const char *p_name);
tBTA_STATUS BTA_DmSetVisibility(UINT16 disc_mode, UINT16 conn_mode, UINT8 pairable_mode,
                                UINT8 conn_filter);
tBTA_STATUS BTA_DmSetScanParam(UINT16 page_scan_interval, UINT16 page_scan_window,
                               UINT16 inquiry_scan_interval, UINT16 inquiry_scan_window);
tBTA_STATUS BTA_DmSetAfhChannels(UINT8 first, UINT8 last);
tBTA_STATUS BTA_DmVendorSpecificCommand(UINT16 opcode, UINT8 param_len, UINT8 *p_param_buf,
                                        tBTA_VENDOR_CMPL_CBACK *p_cback);
void BTA_DmWriteInqTxPower(INT8 tx_power);
tBTA_STATUS BTA_DmSetLocalDeviceAddr(BD_ADDR bd_addr, tBTA_SET_ADDR_CMPL_CBACK *p_cback);
void BTA_DmReadRemoteDeviceName(BD_ADDR remote_bda, tBTA_REMNAME_CMPL_CBACK *p_cback,
                                tBTA_TRANSPORT transport);
tBTA_STATUS BTA_EnableTestMode(void);
void BTA_DisableTestMode(void);
tBTA_STATUS BTA_DmSignalStrength(UINT8 mask, UINT16 period, BOOLEAN start);
/* The device adds, the ACL close, the bond requests and the answers to the security prompts
 * report their post: BTA_SUCCESS when posted, BTA_NO_RESOURCES when no buffer carried it
 * (nothing reaches the device manager). */
tBTA_STATUS BTA_DmAddDevice(BD_ADDR bd_addr, DEV_CLASS dev_class, LINK_KEY link_key,
                            tBTA_SERVICE_MASK trusted_mask, BOOLEAN is_trusted, UINT8 key_type,
                            UINT8 io_cap);
tBTA_STATUS BTA_DmAddDevWithName(BD_ADDR bd_addr, DEV_CLASS dev_class, BD_NAME bd_name,
                                 UINT8 *features, LINK_KEY link_key, tBTA_SERVICE_MASK trusted_mask,
                                 BOOLEAN is_trusted, UINT8 key_type, UINT8 io_cap);
tBTA_STATUS BTA_DmCloseACL(BD_ADDR bd_addr, BOOLEAN remove_dev, tBTA_TRANSPORT transport);
tBTA_STATUS BTA_DmBond(BD_ADDR bd_addr);
tBTA_STATUS BTA_DmBondByTransport(BD_ADDR bd_addr, tBTA_TRANSPORT transport);
tBTA_STATUS BTA_DmBondCancel(BD_ADDR bd_addr);
tBTA_STATUS BTA_DmLinkPolicy(BD_ADDR bd_addr, UINT16 policy_mask, BOOLEAN set);
tBTA_STATUS BTA_DmAuthorizeReply(BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 response);
tBTA_STATUS BTA_DmConfirm(BD_ADDR bd_addr, BOOLEAN accept);
typedef void(tBTA_DM_ENCRYPT_CBACK)(BD_ADDR bd_addr, tBTA_TRANSPORT transport, tBTA_STATUS result);
void BTA_DmSetEncryption(BD_ADDR bd_addr, tBTA_TRANSPORT transport,
                         tBTA_DM_ENCRYPT_CBACK *p_callback, UINT8 sec_act);
void BTA_DmPasskeyCancel(BD_ADDR bd_addr);
/* LE connection-update and PHY reports to the callbacks registered with requests 292, 308. */
#define BTA_DM_BLE_CONN_UPDATE_EVT 0
typedef struct {
  BD_ADDR bd_addr;
  tBTA_STATUS status;
  UINT16 conn_interval;
  UINT16 conn_latency;
  UINT16 conn_timeout;
} tBTA_DM_BLE_CONN_UPDATE;
typedef union {
  tBTA_DM_BLE_CONN_UPDATE conn_update;
} tBTA_DM_BLE;
typedef void(tBTA_DM_BLE_CBACK)(UINT8 event, tBTA_DM_BLE *p_data);

#define BTA_DM_BLE_READ_PHY_EVT 0
#define BTA_DM_BLE_SET_DEFAULT_PHY_EVT 1
#define BTA_DM_BLE_PHY_UPDATE_EVT 2
typedef struct {
  tBTA_STATUS status;
  BD_ADDR bd_addr;
  UINT8 tx_phy;
  UINT8 rx_phy;
} tBTA_DM_BLE_PHY_INFO;
typedef struct {
  tBTA_STATUS status;
} tBTA_DM_BLE_DEFAULT_PHY;
typedef union {
  tBTA_DM_BLE_PHY_INFO read_phy;
  tBTA_DM_BLE_DEFAULT_PHY set_default_phy;
  tBTA_DM_BLE_PHY_INFO phy_update;
} tBTA_DM_BLE_PHY;
typedef void(tBTA_DM_BLE_PHY_CBACK)(UINT8 event, tBTA_DM_BLE_PHY *p_data);
typedef void(tBTA_SET_ADV_DATA_CMPL_CBACK)(tBTA_STATUS status);

void BTA_DmBleStackEnable(BOOLEAN enable);
typedef struct {
  UINT8 raw[28];
} tBTA_LE_KEY_VALUE;
tBTA_STATUS BTA_DmAddBleKey(BD_ADDR bd_addr, tBTA_LE_KEY_VALUE *p_le_key, UINT8 key_type);
tBTA_STATUS BTA_DmAddBleDevice(BD_ADDR bd_addr, UINT8 addr_type, UINT8 dev_type);
tBTA_STATUS BTA_DmBlePasskeyReply(BD_ADDR bd_addr, BOOLEAN accept, UINT32 passkey);
tBTA_STATUS BTA_DmBleConfirmReply(BD_ADDR bd_addr, BOOLEAN accept);
tBTA_STATUS BTA_DmBleSecurityGrant(BD_ADDR bd_addr, UINT8 res);
tBTA_STATUS BTA_DmBleSetBgConnType(UINT8 bg_conn_type, tBTM_BLE_SEL_CBACK *p_select_cback);
tBTA_STATUS BTA_DmSetBlePrefConnParams(BD_ADDR bd_addr, UINT16 min_conn_int, UINT16 max_conn_int,
                                       UINT16 slave_latency, UINT16 supervision_tout);
void BTA_DmSetBleConnScanParams(UINT16 scan_interval, UINT16 scan_window);
tBTA_STATUS BTA_DmBleUpdateConnectionParam(BD_ADDR bd_addr, UINT16 min_int, UINT16 max_int,
                                           UINT16 latency, UINT16 timeout);
tBTA_STATUS BTA_DmBleRegCback(tBTA_DM_BLE_CBACK *p_cback);
tBTA_STATUS BTA_DmBleConfigLocalPrivacy(BOOLEAN privacy_enable);
tBTA_STATUS BTA_DmSetBleAdvParams(UINT16 adv_int_min, UINT16 adv_int_max, tBLE_BD_ADDR *p_dir_bda);
tBTA_STATUS BTA_DmBleSetAdvConfig(UINT32 data_mask, void *p_adv_cfg,
                                  tBTA_SET_ADV_DATA_CMPL_CBACK *p_adv_data_cback);
tBTA_STATUS BTA_DmBleSetScanRspConfig(UINT32 data_mask, void *p_scan_rsp_cfg,
                                      tBTA_SET_ADV_DATA_CMPL_CBACK *p_scan_rsp_cback);
void BTA_DmBleSetDataChannelPDULength(BD_ADDR remote_device, UINT16 tx_data_length);
tBTA_STATUS BTA_DmBleRegPhyCback(tBTA_DM_BLE_PHY_CBACK *p_cback);
tBTA_STATUS BTA_DmBleSetDefaultPhy(UINT8 tx_phy, UINT8 rx_phy);
tBTA_STATUS BTA_DmBleSetPhy(BD_ADDR bd_addr, UINT8 tx_phy, UINT8 rx_phy, UINT16 phy_opt);
tBTA_STATUS BTA_DmBleReadPhy(BD_ADDR bd_addr);
tBTA_STATUS BTA_DmEirAddUUID(tBT_UUID *p_uuid);
tBTA_STATUS BTA_DmEirRemoveUUID(tBT_UUID *p_uuid);
tBTA_STATUS BTA_DmSetEIRConfig(void *p_eir_cfg);
/* BTA_NO_RESOURCES when no buffer carried it. */
tBTA_STATUS BTA_DmSetRemoteTBFCMode(BD_ADDR bd_addr, UINT8 tbfc_scan);
/* Coexistence operations and their results; the result events equal the stack's coexistence
 * events. The parameters of BTA_DmCoexOp are the operation's HCI parameter record. */
enum {
  BTA_DM_COEX_SET_AFH_CHAN,
  BTA_DM_COEX_SET_BLE_CHAN,
  BTA_DM_COEX_SET_MWS_CHAN,
  BTA_DM_COEX_SET_EXT_FRAME_CFG,
  BTA_DM_COEX_SET_MWS_SIGNALING,
  BTA_DM_COEX_SET_MWS_TRANSP_LAYER,
  BTA_DM_COEX_SET_MWS_SCAN_FREQ_TABLE,
  BTA_DM_COEX_SET_MWS_PATTERN,
  BTA_DM_COEX_GET_MWS_TRANSP_LAYER_CFG
};
typedef UINT8 tBTA_DM_COEX_OP;
enum {
  BTA_DM_COEX_SET_AFH_CHAN_RES = BTM_COEX_SET_AFH_CHANNELS_EVT,
  BTA_DM_COEX_SET_BLE_CHAN_RES = BTM_COEX_SET_BLE_CHNL_CLASS_EVT,
  BTA_DM_COEX_SET_MWS_CHAN_RES = BTM_COEX_SET_MWS_CHAN_PARAMS_EVT,
  BTA_DM_COEX_SET_EXT_FRAME_CFG_RES = BTM_COEX_SET_EXTRN_FRAME_CFG_EVT,
  BTA_DM_COEX_SET_MWS_SIGNALING_RES = BTM_COEX_SET_MWS_SIGNALING_EVT,
  BTA_DM_COEX_SET_MWS_TRANSP_LAYER_RES = BTM_COEX_SET_MWS_TRANS_LAYER_EVT,
  BTA_DM_COEX_SET_MWS_SCAN_FREQ_TABLE_RES = BTM_COEX_SET_MWS_SCAN_FREQ_TABLE_EVT,
  BTA_DM_COEX_SET_MWS_PATTERN_RES = BTM_COEX_SET_MWS_PATTERN_CFG_EVT,
  BTA_DM_COEX_GET_MWS_TRANSP_LAYER_CFG_RES = BTM_COEX_GET_MWS_TRANS_LAYER_EVT
};
typedef UINT8 tBTA_DM_COEX_RES;
#define BTA_DM_COEX_MAX_TRANSPS BTM_COEX_MAX_TRANSPS
#define BTA_DM_COEX_MAX_BAUD_RATES (BTM_COEX_MAX_TRANSPS * BTM_COEX_MAX_BAUD_RATES)
typedef tBTM_COEX_STATUS_PARAM tBTA_DM_COEX_STATUS_RES;
typedef tBTM_COEX_SET_MWS_SIGNALING_EVT_PARAMS tBTA_DM_COEX_SET_MWS_SIGNALING_RES_PARAMS;
typedef tBTM_COEX_GET_MWS_TRANS_LAYER_EVT_PARAMS tBTA_DM_COEX_GET_MWS_TRANSP_LAYER_CFG_RES_PARAMS;
typedef union {
  tBTA_DM_COEX_STATUS_RES status;
  tBTA_DM_COEX_SET_MWS_SIGNALING_RES_PARAMS set_mws_signaling;
  tBTA_DM_COEX_GET_MWS_TRANSP_LAYER_CFG_RES_PARAMS get_mws_transp_layer_cfg;
} tBTA_DM_COEX_RES_PARAMS;
typedef void(tBTA_DM_COEX_CBACK)(tBTA_DM_COEX_RES event, UINT8 ctr_id,
                                 tBTA_DM_COEX_RES_PARAMS *p_params);
/* The stack's coexistence callback, registered when the controller comes up: 0, or 11 when no
 * callback is registered or the event is unknown. */
tBTA_STATUS bta_dm_coex_cback(tBTM_COEX_EVT event, UINT8 ctr_id, tBTM_COEX_EVT_PARAMS *p_data);
tBTA_STATUS BTA_DmCoexOp(UINT8 op, UINT8 ctr_id, UINT8 *coex_op_params);
tBTA_STATUS BTA_DmRegCoexCback(tBTA_DM_COEX_CBACK *p_cback);
tBTA_STATUS BTA_DmPasskeyReqReply(UINT8 res, BD_ADDR bd_addr, UINT32 passkey);
BOOLEAN BTA_DmUseSsr(BD_ADDR bd_addr);
/* Runs p_callback(p_param) in the stack task; FALSE when there was no buffer to post it (the
 * callback will not run and the caller still owns p_param). */
BOOLEAN bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *p_callback, void *p_param);
typedef void(tBTA_DM_SWITCH_CBACK)(UINT8 event, UINT8 status);
tBTA_STATUS BTA_DmSwitchStack(UINT8 dir, tBTA_DM_SWITCH_CBACK *p_cback);
tBTA_STATUS BTA_DmPinReply(BD_ADDR bd_addr, BOOLEAN accept, UINT8 pin_len, UINT8 *p_pin);
tBTA_STATUS BTA_DmRemoveDevice(BD_ADDR bd_addr);
void BTA_SysFeatures(UINT16 sys_features);

/* Requests of module 2. */
/* BTA_DmSearch and BTA_DmDiscover: BTA_NO_RESOURCES when the request could not be posted (the
 * callback then hears nothing of it). */
tBTA_STATUS BTA_DmSearch(tBTA_DM_INQ *p_dm_inq, tBTA_SERVICE_MASK services,
                         tBTA_DM_SEARCH_CBACK *p_cback);
void BTA_DmSearchExt(tBTA_DM_INQ *p_dm_inq, tBTA_SERVICE_MASK_EXT *p_services,
                     tBTA_DM_SEARCH_CBACK *p_cback);
void BTA_DmSearchCancel(void);
tBTA_STATUS BTA_DmDiscover(BD_ADDR bd_addr, tBTA_SERVICE_MASK services,
                           tBTA_DM_SEARCH_CBACK *p_cback, BOOLEAN sdp_search, BOOLEAN skip_rnr);
void BTA_DmDiscoverByTransport(BD_ADDR bd_addr, tBTA_SERVICE_MASK_EXT *p_services,
                               tBTA_DM_SEARCH_CBACK *p_cback, BOOLEAN sdp_search,
                               tBTA_TRANSPORT transport);
void BTA_DmDiscoverExt(BD_ADDR bd_addr, tBTA_SERVICE_MASK_EXT *p_services,
                       tBTA_DM_SEARCH_CBACK *p_cback, BOOLEAN sdp_search);
tBTA_STATUS BTA_DmDiDiscover(BD_ADDR remote_device, tSDP_DISCOVERY_DB *p_db, UINT32 len,
                             tBTA_DM_SEARCH_CBACK *p_cback);

/* Acting at once in the caller's task. */
UINT8 *BTA_CheckEirData(UINT8 *p_eir, UINT8 type, UINT8 *p_length);
void BTA_GetEirService(UINT8 *p_eir, tBTA_SERVICE_MASK *p_services);
tBTA_STATUS BTA_DmSetLocalDiRecord(tBTA_DI_RECORD *p_device_info, UINT32 *p_handle);
tBTA_STATUS BTA_DmGetLocalDiRecord(tBTA_DI_GET_RECORD *p_device_info, UINT32 *p_handle);
tBTA_STATUS BTA_DmGetDiRecord(UINT8 get_record_index, tBTA_DI_GET_RECORD *p_device_info,
                              tSDP_DISCOVERY_DB *p_db);
void BTA_DmBleAdvAddUUID(void);
void BTA_DmBleAdvRemoveUUID(void);
void BTA_DmSetMpsRecord(void);
void BTA_DmMpsDiscover(void);

/* Start and stop of the whole application layer for the server task. */
void BTA_SysStart(tBTA_DM_SEC_CBACK *p_cback);
void BTA_SysStop(void);

/* The extended inquiry response's configuration: the shortest name kept, which announced
 * services may be listed, and the fixed elements (a null pointer or length 0 leaves one out).
 * The device manager keeps the pointer it is given: the record must stay valid. */
typedef struct {
  UINT8 bta_dm_eir_min_name_len;
  UINT32 uuid_mask[2];
  INT8 *bta_dm_eir_inq_tx_power;
  UINT8 bta_dm_eir_flag_len;
  UINT8 *bta_dm_eir_flags;
  UINT8 bta_dm_eir_3ds_len;
  UINT8 *bta_dm_eir_3ds;
  UINT8 bta_dm_eir_manufac_spec_len;
  UINT8 *bta_dm_eir_manufac_spec;
  UINT8 bta_dm_eir_additional_len;
  UINT8 *bta_dm_eir_additional;
} tBTA_DM_EIR_CONF;

#endif /* BTA_DM_API_H */
