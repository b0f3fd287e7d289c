/* Device manager: public types and functions used by the stack task and the HCI layer. */
#ifndef BTM_API_H
#define BTM_API_H

#include "include/bt_types.h"
#include "stack/hcic/hcimsgs.h"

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

/* ---- SCO and eSCO links ---- */
#define BTM_MAX_SCO_LINKS 3
/* BTM_ReadEScoLinkParms: the first link that is up. */
#define BTM_FIRST_ACTIVE_SCO_INDEX BTM_MAX_SCO_LINKS
#define BTM_INVALID_SCO_INDEX 0xFFFF
#define BTM_INVALID_HCI_HANDLE 0xFFFF

#define BTM_LINK_TYPE_SCO 0x00
#define BTM_LINK_TYPE_ESCO 0x02

/* Synchronous packet types: the allowed basic types and the EDR types not to use. */
#define BTM_SCO_PKT_TYPES_MASK_HV1 0x0001
#define BTM_SCO_PKT_TYPES_MASK_HV2 0x0002
#define BTM_SCO_PKT_TYPES_MASK_HV3 0x0004
#define BTM_SCO_PKT_TYPES_MASK_EV3 0x0008
#define BTM_SCO_PKT_TYPES_MASK_EV4 0x0010
#define BTM_SCO_PKT_TYPES_MASK_EV5 0x0020
#define BTM_SCO_PKT_TYPES_MASK_NO_2_EV3 0x0040
#define BTM_SCO_PKT_TYPES_MASK_NO_3_EV3 0x0080
#define BTM_SCO_PKT_TYPES_MASK_NO_2_EV5 0x0100
#define BTM_SCO_PKT_TYPES_MASK_NO_3_EV5 0x0200
#define BTM_SCO_LINK_ONLY_MASK 0x0007
#define BTM_ESCO_LINK_ONLY_MASK 0x0038
#define BTM_SCO_EXCEPTION_PKTS_MASK 0x03C0

/* Status of received voice data (the packet status flag). */
#define BTM_SCO_DATA_CORRECT 0
#define BTM_SCO_DATA_PAR_ERR 1
#define BTM_SCO_DATA_NONE 2
#define BTM_SCO_DATA_PAR_LOST 3

/* The enhanced synchronous connection parameters. */
typedef tHCI_ENH_ESCO_PARAMS tBTM_ENH_ESCO_PARAMS;

/* What BTM_ChangeEScoLinkParms changes. */
typedef struct {
  UINT16 max_latency;
  UINT16 packet_types;
  UINT8 retrans_effort;
} tBTM_CHG_ESCO_PARAMS;

/* eSCO events. */
#define BTM_ESCO_CHG_EVT 1
#define BTM_ESCO_CONN_REQ_EVT 2

typedef struct {
  UINT16 sco_inx;
  UINT16 rx_pkt_len;
  UINT16 tx_pkt_len;
  BD_ADDR bd_addr;
  UINT8 hci_status;
  UINT8 tx_interval;
  UINT8 retrans_window;
} tBTM_CHG_ESCO_EVT_DATA;

typedef struct {
  UINT16 sco_inx;
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  UINT8 link_type;
} tBTM_ESCO_CONN_REQ_EVT_DATA;

typedef union {
  tBTM_CHG_ESCO_EVT_DATA chg_evt;
  tBTM_ESCO_CONN_REQ_EVT_DATA conn_evt;
} tBTM_ESCO_EVT_DATA;

typedef void(tBTM_ESCO_CBACK)(UINT8 event, tBTM_ESCO_EVT_DATA *p_data);
/* Connection and disconnection of a link, given its index. */
typedef void(tBTM_SCO_CB)(UINT16 sco_inx);
/* Received voice data: the buffer (header included) belongs to the callback. */
typedef void(tBTM_SCO_DATA_CB)(UINT16 sco_inx, BT_HDR *p_data, UINT8 status);

typedef struct {
  UINT8 pcm_intf_rate;
  UINT8 frame_type;
  UINT8 sync_mode;
  UINT8 clock_mode;
} tBTM_SCO_PCM_PARAM;

tBTM_STATUS BTM_CreateSco(BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16 *p_sco_inx,
                          tBTM_SCO_CB *p_conn_cb, tBTM_SCO_CB *p_disc_cb);
tBTM_STATUS BTM_RemoveSco(UINT16 sco_inx);
void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, tBTM_ENH_ESCO_PARAMS *p_parms);
tBTM_STATUS BTM_RegForEScoEvts(UINT16 sco_inx, tBTM_ESCO_CBACK *p_esco_cback);
tBTM_STATUS BTM_SetEScoMode(tBTM_ENH_ESCO_PARAMS *p_parms);
tBTM_STATUS BTM_ChangeEScoLinkParms(UINT16 sco_inx, tBTM_CHG_ESCO_PARAMS *p_parms);
tBTM_STATUS BTM_SetScoPacketTypes(UINT16 sco_inx, UINT16 pkt_types);
UINT16 BTM_ReadScoPacketTypes(UINT16 sco_inx);
UINT16 BTM_ReadDeviceScoPacketTypes(void);
UINT16 BTM_ReadScoDiscReason(void);
UINT16 BTM_ReadScoHandle(UINT16 sco_inx);
UINT8 *BTM_ReadScoBdAddr(UINT16 sco_inx);
tBTM_STATUS BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA *p_parms);
UINT8 BTM_GetNumScoLinks(void);
tBTM_STATUS BTM_WriteScoData(UINT16 sco_inx, BT_HDR *p_buf);
tBTM_STATUS BTM_ConfigScoPath(UINT8 path, tBTM_SCO_DATA_CB *p_sco_data_cb,
                              tBTM_SCO_PCM_PARAM *p_pcm_param, BOOLEAN err_data_rpt);
tBTM_STATUS BTM_ConfigI2SPCM(UINT16 codec_type, UINT8 role, UINT8 sample_rate, UINT8 clock_rate);
tBTM_STATUS BTM_SetWBSCodec(UINT16 codec_type);
tBTM_STATUS BTM_SetWBSCodec_Modified(UINT16 codec_type, UINT16 handle);
tBTM_STATUS BTM_SetSCOTimeSlot(UINT8 slot);

/* ---- Lite-stack handover and IPC ---- */
/* Direction of a handover: 0 to the multimedia peer, 2 resynchronise, 3 to the controller
 * peer, 4 back from the multimedia peer, 5 back from the controller peer. */
typedef UINT8 tBTM_SW_DIR;
#define BTM_SW_BB_TO_MM 0
#define BTM_SW_RESYNC 2
#define BTM_SW_BB_TO_BTC 3
#define BTM_SW_MM_TO_BB 4
#define BTM_SW_BTC_TO_BB 5

#define BTM_SYNC_INFO_NUM_STR 2
/* What is handed over: the L2CAP channels and the AVDTP streams. */
typedef struct {
  tBTM_SW_DIR dir;
  UINT16 lcid[BTM_SYNC_INFO_NUM_STR];
  UINT8 avdt_handle[BTM_SYNC_INFO_NUM_STR];
} tBTM_SYNC_INFO;

/* Events to the requester of a handover, with a status. */
#define BTM_SYNC_CPLT_EVT 0
#define BTM_SYNC_BTA_EVT 1
#define BTM_RESYNC_CPLT_EVT 2
#define BTM_UIPC_OPENED_EVT 3
#define BTM_UIPC_CLOSED_EVT 4
typedef void (*tBTM_SYNC_STACK_CBACK)(UINT8 event, UINT8 status);
/* A layer's completion of its synchronisation. */
typedef void(tBTM_SYNC_CPLT_CBACK)(tBTM_STATUS status);
/* An application message from the lite stack; the handler owns the buffer. */
typedef void(tBTM_IPC_EVT_CBACK)(UINT8 event, BT_HDR *p_msg);

tBTM_STATUS BTM_SyncStack(tBTM_SW_DIR sync_dir, tBTM_SYNC_STACK_CBACK p_sync_cback);
tBTM_STATUS BTM_SyncBtaRsp(UINT8 status, tBTM_SYNC_INFO *p_btm_sync_info);
tBTM_STATUS BTM_OpenUIPC(tBTM_SW_DIR sync_dir, tBTM_SYNC_STACK_CBACK p_sync_cback);
tBTM_STATUS BTM_CloseUIPC(tBTM_SYNC_STACK_CBACK p_sync_cback);
BOOLEAN BTM_IpcSend(UINT16 len, UINT8 *p_buf);
void BTM_IpcSendBuf(BT_HDR *p_buf);
void BTM_RegIpcEvtHandler(tBTM_IPC_EVT_CBACK *p_cback);
void BTM_RegRTIpcEvtHandler(tBTM_IPC_EVT_CBACK *p_cback);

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

#endif /* BTM_API_H */
