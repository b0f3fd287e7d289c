/* Device manager: public types and functions used by the stack task and the HCI layer. */
#ifndef BTM_API_H
#define BTM_API_H

#include "include/bt_types.h"

typedef UINT8 tBTM_STATUS;
#define BTM_SUCCESS 0
#define BTM_CMD_STARTED 1
#define BTM_BUSY 2
#define BTM_NO_RESOURCES 3
#define BTM_MODE_UNSUPPORTED 4
#define BTM_ILLEGAL_VALUE 5
#define BTM_WRONG_MODE 6
#define BTM_UNKNOWN_ADDR 7
#define BTM_DEVICE_TIMEOUT 8
#define BTM_BAD_VALUE_RET 9
#define BTM_ERR_PROCESSING 10
#define BTM_NOT_AUTHORIZED 11
#define BTM_DEV_RESET 12
#define BTM_CMD_STORED 13
#define BTM_ILLEGAL_ACTION 14
#define BTM_DELAY_CHECK 15
#define BTM_SCO_BAD_LENGTH 16
#define BTM_SUCCESS_NO_SECURITY 17
#define BTM_FAILED_ON_SECURITY 18
#define BTM_REPEATED_ATTEMPTS 19

/* Device status reports. */
#define BTM_DEV_STATUS_UP 0
#define BTM_DEV_STATUS_DOWN 1
#define BTM_DEV_STATUS_CMD_TOUT 2

/* Simple pairing events given to btm_proc_sp_req_evt. */
#define BTM_SP_CFM_REQ_EVT 2
#define BTM_SP_KEY_NOTIF_EVT 3
#define BTM_SP_KEY_REQ_EVT 4
#define BTM_SP_RMT_OOB_EVT 7

/* Completion of an asynchronous request: a result record whose first byte is a status. */
typedef void(tBTM_CMPL_CB)(void *p1);

/* What the callback of a vendor-specific command receives. */
typedef struct {
  UINT16 opcode;
  UINT16 param_len;
  UINT8 *p_param_buf;
} tBTM_VSC_CMPL;
typedef void(tBTM_VSC_CMPL_CB)(tBTM_VSC_CMPL *p1);

/* Synchronous link parameters reported with a SCO/eSCO connection. */
typedef struct {
  UINT16 rx_pkt_len;
  UINT16 tx_pkt_len;
  BD_ADDR bd_addr;
  UINT8 link_type;
  UINT8 tx_interval;
  UINT8 retrans_window;
  UINT8 air_mode;
} tBTM_ESCO_DATA;

/* Return Link Keys, built in place over the HCI event: {event, num_keys, key pairs}. */
typedef struct {
  UINT8 event;
  UINT8 num_keys;
} tBTM_RETURN_LINK_KEYS_EVT;

BOOLEAN BTM_IsDeviceUp(void);
tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, UINT8 *p_param_buf,
                                      tBTM_VSC_CMPL_CB *p_cb);

/* Local information and settings. */
tBTM_STATUS BTM_SetLocalDeviceName(char *p_name);
tBTM_STATUS BTM_ReadLocalDeviceName(char **p_name);
tBTM_STATUS BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB *p_rln_cmpl_cback);
tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_SetDeviceClass(UINT8 *dev_class);
UINT8 *BTM_ReadDeviceClass(void);
tBTM_STATUS BTM_WritePageTimeout(UINT16 timeout);
tBTM_STATUS BTM_WriteVoiceSettings(UINT16 settings);
tBTM_STATUS BTM_SetAfhChannels(UINT8 first, UINT8 last);
tBTM_STATUS BTM_SetAfhChannelAssessment(BOOLEAN enable_or_disable);
tBTM_STATUS BTM_SetTriggeredClockCapture(UINT16 handle, UINT8 enable, UINT8 which_clock,
                                         UINT8 lpo_allowed, UINT8 num_clock_captures_to_filter);
tBTM_STATUS BTM_ReadStoredLinkKey(UINT8 *bd_addr, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_WriteStoredLinkKey(UINT8 num_keys, BD_ADDR *bd_addr, LINK_KEY *link_key,
                                   tBTM_CMPL_CB *p_cb);

/* ---- Security ---- */
/* Security modes. */
#define BTM_SEC_MODE_UNDEFINED 0
#define BTM_SEC_MODE_NONE 1
#define BTM_SEC_MODE_SERVICE 2
#define BTM_SEC_MODE_LINK 3
#define BTM_SEC_MODE_SP 4
#define BTM_SEC_MODE_SP_DEBUG 5

/* Service security bits (registration level, service records, device requirement). */
#define BTM_SEC_NONE 0x0000
#define BTM_SEC_LVL_IN_AUTHORIZE 0x0001
#define BTM_SEC_LVL_IN_AUTHENTICATE 0x0002
#define BTM_SEC_LVL_IN_ENCRYPT 0x0004
#define BTM_SEC_LVL_OUT_AUTHORIZE 0x0008
#define BTM_SEC_LVL_OUT_AUTHENTICATE 0x0010
#define BTM_SEC_LVL_OUT_ENCRYPT 0x0020
#define BTM_SEC_LVL_IN_USE 0x0080
#define BTM_SEC_LVL_IN_MITM 0x1000
#define BTM_SEC_LVL_OUT_MITM 0x2000

/* PIN types. */
#define HCI_PIN_TYPE_VARIABLE 0
#define HCI_PIN_TYPE_FIXED 1

/* Simple pairing: IO capabilities, authentication requirements, OOB data. */
typedef UINT8 tBTM_IO_CAP;
#define BTM_IO_CAP_OUT 0
#define BTM_IO_CAP_IO 1
#define BTM_IO_CAP_IN 2
#define BTM_IO_CAP_NONE 3
#define BTM_IO_CAP_KBDISP 4
#define BTM_IO_CAP_MAX 5
typedef UINT8 tBTM_AUTH_REQ;
#define BTM_AUTH_SP_NO 0
#define BTM_AUTH_SP_YES 1
#define BTM_AUTH_DD_BOND 2
#define BTM_AUTH_GEN_BOND 4
#define BTM_AUTH_YN_BIT 1
#define BTM_AUTH_BONDS 6
typedef UINT8 tBTM_OOB_DATA;
typedef UINT8 tBTM_SP_KEY_TYPE;

typedef UINT8 tBTM_SP_EVT;
#define BTM_SP_IO_REQ_EVT 0
#define BTM_SP_IO_RSP_EVT 1
#define BTM_SP_KEYPRESS_EVT 5
#define BTM_SP_LOC_OOB_EVT 6
#define BTM_SP_COMPLT_EVT 8
#define BTM_SP_UPGRADE_EVT 9

#define BTM_SEC_MAX_SP_NAME_LEN 100
typedef UINT8 tBTM_SP_BD_NAME[BTM_SEC_MAX_SP_NAME_LEN + 1];

typedef struct {
  BD_ADDR bd_addr;
  tBTM_IO_CAP io_cap;
  tBTM_OOB_DATA oob_data;
  tBTM_AUTH_REQ auth_req;
  BOOLEAN is_orig;
} tBTM_SP_IO_REQ;
typedef struct {
  BD_ADDR bd_addr;
  tBTM_IO_CAP io_cap;
  tBTM_OOB_DATA oob_data;
  tBTM_AUTH_REQ auth_req;
} tBTM_SP_IO_RSP;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  tBTM_SP_BD_NAME bd_name;
  UINT32 num_val;
  BOOLEAN just_works;
  tBTM_AUTH_REQ loc_auth_req;
  tBTM_AUTH_REQ rmt_auth_req;
} tBTM_SP_CFM_REQ;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  tBTM_SP_BD_NAME bd_name;
  UINT32 passkey;
} tBTM_SP_KEY_NOTIF;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  tBTM_SP_BD_NAME bd_name;
} tBTM_SP_KEY_REQ;
typedef struct {
  BD_ADDR bd_addr;
  tBTM_SP_KEY_TYPE notif_type;
} tBTM_SP_KEYPRESS;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  tBTM_SP_BD_NAME bd_name;
} tBTM_SP_RMT_OOB;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  tBTM_SP_BD_NAME bd_name;
  tBTM_STATUS status;
} tBTM_SP_COMPLT;
typedef struct {
  BD_ADDR bd_addr;
  BOOLEAN upgrade;
} tBTM_SP_UPGRADE;
typedef union {
  tBTM_SP_IO_REQ io_req;
  tBTM_SP_IO_RSP io_rsp;
  tBTM_SP_CFM_REQ cfm_req;
  tBTM_SP_KEY_NOTIF key_notif;
  tBTM_SP_KEY_REQ key_req;
  tBTM_SP_KEYPRESS key_press;
  tBTM_SP_RMT_OOB rmt_oob;
  tBTM_SP_COMPLT complt;
  tBTM_SP_UPGRADE upgrade;
} tBTM_SP_EVT_DATA;

/* The application layer's callback set (names are the records' terminated names). */
typedef UINT8(tBTM_AUTHORIZE_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8 *bd_name,
                                       UINT8 *service_name, UINT8 service_id,
                                       BOOLEAN is_originator);
typedef UINT8(tBTM_PIN_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8 *bd_name);
typedef UINT8(tBTM_LINK_KEY_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8 *bd_name,
                                      UINT8 *key, UINT8 key_type);
typedef UINT8(tBTM_LINK_KEY_REQ_CALLBACK)(BD_ADDR bd_addr, LINK_KEY key);
typedef UINT8(tBTM_AUTH_COMPLETE_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8 *bd_name,
                                           int result);
typedef UINT8(tBTM_ABORT_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8 *bd_name);
typedef void(tBTM_BOND_CANCEL_CMPL_CALLBACK)(tBTM_STATUS result);
typedef tBTM_STATUS(tBTM_SP_CALLBACK)(tBTM_SP_EVT event, tBTM_SP_EVT_DATA *p_data);
typedef UINT8(tBTM_LE_CALLBACK)(UINT8 event, BD_ADDR bd_addr, void *p_data);
typedef void(tBTM_LE_KEY_CALLBACK)(UINT8 key_type, void *p_key);

typedef struct {
  tBTM_AUTHORIZE_CALLBACK *p_authorize_callback;
  tBTM_PIN_CALLBACK *p_pin_callback;
  tBTM_LINK_KEY_CALLBACK *p_link_key_callback;
  tBTM_LINK_KEY_REQ_CALLBACK *p_link_key_req_callback;
  tBTM_AUTH_COMPLETE_CALLBACK *p_auth_complete_callback;
  tBTM_ABORT_CALLBACK *p_abort_callback;
  tBTM_BOND_CANCEL_CMPL_CALLBACK *p_bond_cancel_cmpl_callback;
  tBTM_SP_CALLBACK *p_sp_callback;
  tBTM_LE_CALLBACK *p_le_callback;
  tBTM_LE_KEY_CALLBACK *p_le_key_callback;
} tBTM_APPL_INFO;

/* Completion of a security request. */
typedef void(tBTM_SEC_CBACK)(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data,
                             tBTM_STATUS result);
typedef void(tBTM_RMT_NAME_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dc, UINT8 *bd_name);
typedef BOOLEAN(tBTM_FILTER_CB)(BD_ADDR bd_addr, DEV_CLASS dc);
typedef void(tBTM_MKEY_CALLBACK)(BD_ADDR bd_addr, UINT8 status, UINT8 key_flag);
#define BTM_SEC_MAX_RMT_NAME_CALLBACKS 2

BOOLEAN BTM_SecRegister(tBTM_APPL_INFO *p_cb_info);
BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK *p_callback);
BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *p_callback);
BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *p_callback);
void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB *p_callback);
UINT8 BTM_GetSecurityMode(void);
BOOLEAN BTM_GetSecurityFlags(BD_ADDR bd_addr, UINT8 *p_sec_flags);
BOOLEAN BTM_GetSecurityFlagsByTransport(BD_ADDR bd_addr, UINT8 *p_sec_flags, UINT8 transport);
void BTM_SetSecurityMode(UINT8 security_mode);
void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired);
BOOLEAN BTM_SecSetAuthPayloadTimeout(UINT16 handle, UINT16 timeout);
BOOLEAN BTM_SetUCDSecurityLevel(BOOLEAN is_originator, const char *p_name, UINT8 service_id,
                                UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id,
                                UINT32 mx_chan_id);
UINT8 BTM_SecClrService(UINT8 service_id);
UINT8 BTM_SecClrUCDService(UINT8 service_id);
tBTM_STATUS BTM_SecUseMasterLinkKey(BOOLEAN use_master_key);
void BTM_SetMasterKeyCompCback(tBTM_MKEY_CALLBACK *mkey_cback);
tBTM_STATUS BTM_SecGetDeviceLinkKey(BD_ADDR bd_addr, LINK_KEY link_key);
UINT8 BTM_SecGetDeviceLinkKeyType(BD_ADDR bd_addr);
UINT32 *BTM_ReadTrustedMask(BD_ADDR bd_addr);
void BTM_SetOutService(BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id);
tBTM_STATUS BTM_SecBond(BD_ADDR bd_addr, UINT8 pin_len, UINT8 *p_pin, UINT32 trusted_mask[]);
tBTM_STATUS BTM_SecBondByTransport(BD_ADDR bd_addr, UINT8 transport, UINT8 pin_len, UINT8 *p_pin,
                                   UINT32 trusted_mask[]);
tBTM_STATUS BTM_SecBondCancel(BD_ADDR bd_addr);
void BTM_PINCodeReply(BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, UINT8 *p_pin,
                      UINT32 trusted_mask[]);
void BTM_DeviceAuthorized(BD_ADDR bd_addr, UINT8 res, UINT32 trusted_mask[]);
tBTM_STATUS BTM_SetEncryption(BD_ADDR bd_addr, UINT8 transport, tBTM_SEC_CBACK *p_callback,
                              void *p_ref_data);
void BTM_ConfirmReqReply(tBTM_STATUS res, BD_ADDR bd_addr);
void BTM_PasskeyReqReply(tBTM_STATUS res, BD_ADDR bd_addr, UINT32 passkey);
void BTM_SendKeypressNotif(BD_ADDR bd_addr, tBTM_SP_KEY_TYPE type);

/* Remote names (read during bonding). */
tBTM_STATUS BTM_ReadRemoteDeviceName(BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb, UINT8 transport);
tBTM_STATUS BTM_CancelRemoteDeviceName(void);

#endif /* BTM_API_H */
