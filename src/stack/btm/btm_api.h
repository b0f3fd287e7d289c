/* Device manager: public types and functions used by the stack task and the HCI layer. */
#ifndef BTM_API_H
#define BTM_API_H

#include "include/bt_types.h"
#include "stack/hcic/hcimsgs.h"

/* A status is one byte, returned by the request functions and repeated in result records. A return
   value describes only the request itself. When a function also takes a callback, the outcome of
   the operation arrives later through that callback. */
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
/* A second, non-zero success code. A caller that compares with BTM_SUCCESS alone takes the failure
   branch for it, so code handling security results must decide on this value explicitly. */
#define BTM_SUCCESS_NO_SECURITY 17
#define BTM_FAILED_ON_SECURITY 18
#define BTM_REPEATED_ATTEMPTS 19

/* Device status reports. */
#define BTM_DEV_STATUS_UP 0
/* Up is 0 and down is 1, so compare with the names and never use the report as a truth value. */
#define BTM_DEV_STATUS_DOWN 1
#define BTM_DEV_STATUS_CMD_TOUT 2

/* Simple pairing events given to btm_proc_sp_req_evt. */
#define BTM_SP_CFM_REQ_EVT 2
/* These events share one number range with the tBTM_SP_EVT values defined further down: 2, 3, 4
   and 7 are taken here, and 0, 1, 5, 6, 8 and 9 there. A new event must avoid both groups. */
#define BTM_SP_KEY_NOTIF_EVT 3
#define BTM_SP_KEY_REQ_EVT 4
#define BTM_SP_RMT_OOB_EVT 7

/* Completion of an asynchronous request: a result record whose first byte is a status. */
typedef void(tBTM_CMPL_CB)(void *p1);

/* The callback of a vendor-specific command, tBTM_VSC_CMPL_CB, is declared with the command
 * builders (stack/hcic/hcimsgs.h), which keep it in the command. */

/* Synchronous link parameters reported with a SCO/eSCO connection. */
typedef struct {
  /* Packet lengths are in bytes. The interval and retransmission window count baseband slots of
     0.625 ms, so an interval of 12 is 7.5 ms, and both are 0 on a plain SCO link. */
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
/* Link indices run from 0 to 2. BTM_FIRST_ACTIVE_SCO_INDEX is 3, one past the last, so a range
   check has to treat it separately. This value lies far outside both. */
#define BTM_INVALID_SCO_INDEX 0xFFFF
/* HCI connection handles have only 12 bits, so 0xFFFF can't collide with a real one. */
#define BTM_INVALID_HCI_HANDLE 0xFFFF

#define BTM_LINK_TYPE_SCO 0x00
/* Not a boolean: in the HCI numbering the value 1 between these two stands for an ACL link. */
#define BTM_LINK_TYPE_ESCO 0x02

/* Synchronous packet types: the allowed basic types and the EDR types not to use. */
#define BTM_SCO_PKT_TYPES_MASK_HV1 0x0001
#define BTM_SCO_PKT_TYPES_MASK_HV2 0x0002
#define BTM_SCO_PKT_TYPES_MASK_HV3 0x0004
#define BTM_SCO_PKT_TYPES_MASK_EV3 0x0008
#define BTM_SCO_PKT_TYPES_MASK_EV4 0x0010
#define BTM_SCO_PKT_TYPES_MASK_EV5 0x0020
/* From here the sense is reversed: a set bit forbids the packet type. For example 0x0388 is EV3
   allowed (0x0008) with 3-EV3, 2-EV5 and 3-EV5 forbidden, which leaves 2-EV3 usable because its
   bit 0x0040 is clear. */
#define BTM_SCO_PKT_TYPES_MASK_NO_2_EV3 0x0040
#define BTM_SCO_PKT_TYPES_MASK_NO_3_EV3 0x0080
#define BTM_SCO_PKT_TYPES_MASK_NO_2_EV5 0x0100
#define BTM_SCO_PKT_TYPES_MASK_NO_3_EV5 0x0200
/* HV1, HV2 and HV3 together: 0x0001 + 0x0002 + 0x0004. */
#define BTM_SCO_LINK_ONLY_MASK 0x0007
/* EV3, EV4 and EV5 together: 0x0008 + 0x0010 + 0x0020. It leaves out the EDR types, whose bits
   have the opposite meaning. */
#define BTM_ESCO_LINK_ONLY_MASK 0x0038
/* The four "do not use" bits, 0x0040 to 0x0200. Clearing them in a packet type value permits the
   EDR types rather than removing them, so mask with care. */
#define BTM_SCO_EXCEPTION_PKTS_MASK 0x03C0

/* Status of received voice data (the packet status flag). */
#define BTM_SCO_DATA_CORRECT 0
/* The four values fill the two-bit flag in bits 12 and 13 of the handle field of an HCI
   synchronous data packet. A field of 0x2001 thus means handle 1 with status 2, BTM_SCO_DATA_NONE. */
#define BTM_SCO_DATA_PAR_ERR 1
#define BTM_SCO_DATA_NONE 2
#define BTM_SCO_DATA_PAR_LOST 3

/* The enhanced synchronous connection parameters. */
typedef tHCI_ENH_ESCO_PARAMS tBTM_ENH_ESCO_PARAMS;

/* What BTM_ChangeEScoLinkParms changes. */
typedef struct {
  /* Latency is in milliseconds, unlike the slot-based intervals reported back in the change event.
     packet_types uses the BTM_SCO_PKT_TYPES_MASK bits, including the reversed EDR ones. */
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
  /* A raw HCI code, not a tBTM_STATUS. The two agree only on 0 for success, so don't compare it
     with the BTM_ names. */
  UINT8 hci_status;
  UINT8 tx_interval;
  UINT8 retrans_window;
} tBTM_CHG_ESCO_EVT_DATA;

typedef struct {
  /* The index to pass to BTM_EScoConnRsp when answering this request. */
  UINT16 sco_inx;
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  UINT8 link_type;
} tBTM_ESCO_CONN_REQ_EVT_DATA;

/* The event argument of tBTM_ESCO_CBACK tells which member is valid. Only sco_inx sits at the same
   place in both; bd_addr does not, so read it only after checking the event. */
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

/* The index written through p_sco_inx is the key for the other per-link SCO functions and the
   argument of both callbacks. It is not the HCI handle, which BTM_ReadScoHandle gives. */
tBTM_STATUS BTM_CreateSco(BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16 *p_sco_inx,
                          tBTM_SCO_CB *p_conn_cb, tBTM_SCO_CB *p_disc_cb);
tBTM_STATUS BTM_RemoveSco(UINT16 sco_inx);
/* Takes an HCI status, not a tBTM_STATUS: BTM_NO_RESOURCES (3), for instance, would be read as an
   unrelated HCI error. */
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
/* When called with BTM_FIRST_ACTIVE_SCO_INDEX the caller doesn't know which link was chosen;
   bd_addr in the result identifies the peer. */
tBTM_STATUS BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA *p_parms);
UINT8 BTM_GetNumScoLinks(void);
tBTM_STATUS BTM_WriteScoData(UINT16 sco_inx, BT_HDR *p_buf);
tBTM_STATUS BTM_ConfigScoPath(UINT8 path, tBTM_SCO_DATA_CB *p_sco_data_cb,
                              tBTM_SCO_PCM_PARAM *p_pcm_param, BOOLEAN err_data_rpt);
tBTM_STATUS BTM_ConfigI2SPCM(UINT16 codec_type, UINT8 role, UINT8 sample_rate, UINT8 clock_rate);
tBTM_STATUS BTM_SetWBSCodec(UINT16 codec_type);
/* The second argument is a connection handle, not a SCO index. Both arguments are UINT16, so the
   compiler can't catch a swap or an index passed by mistake. */
tBTM_STATUS BTM_SetWBSCodec_Modified(UINT16 codec_type, UINT16 handle);
tBTM_STATUS BTM_SetSCOTimeSlot(UINT8 slot);

/* ---- Lite-stack handover and IPC ---- */
/* Direction of a handover: 0 to the multimedia peer, 2 resynchronise, 3 to the controller
 * peer, 4 back from the multimedia peer, 5 back from the controller peer. */
typedef UINT8 tBTM_SW_DIR;
#define BTM_SW_BB_TO_MM 0
#define BTM_SW_RESYNC 2
#define BTM_SW_BB_TO_BTC 3
/* Each way back has its own code: 4 undoes direction 0 and 5 undoes direction 3. The value 1 is
   not defined. */
#define BTM_SW_MM_TO_BB 4
#define BTM_SW_BTC_TO_BB 5

/* Sizes both arrays of tBTM_SYNC_INFO, so changing it changes the record's layout for everyone who
   builds or reads one. */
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
/* Unlike tBTM_CMPL_CB and the other function types in this header, this is already a pointer type,
   so parameters are declared without a star. The handover and UIPC events share one numbering,
   which lets one callback serve BTM_SyncStack, BTM_OpenUIPC and BTM_CloseUIPC. */
typedef void (*tBTM_SYNC_STACK_CBACK)(UINT8 event, UINT8 status);
/* A layer's completion of its synchronisation. */
typedef void(tBTM_SYNC_CPLT_CBACK)(tBTM_STATUS status);
/* An application message from the lite stack; the handler owns the buffer. */
typedef void(tBTM_IPC_EVT_CBACK)(UINT8 event, BT_HDR *p_msg);

tBTM_STATUS BTM_SyncStack(tBTM_SW_DIR sync_dir, tBTM_SYNC_STACK_CBACK p_sync_cback);
/* Brings in the channel ids and stream handles, which the arguments of BTM_SyncStack don't
   include. */
tBTM_STATUS BTM_SyncBtaRsp(UINT8 status, tBTM_SYNC_INFO *p_btm_sync_info);
tBTM_STATUS BTM_OpenUIPC(tBTM_SW_DIR sync_dir, tBTM_SYNC_STACK_CBACK p_sync_cback);
tBTM_STATUS BTM_CloseUIPC(tBTM_SYNC_STACK_CBACK p_sync_cback);
BOOLEAN BTM_IpcSend(UINT16 len, UINT8 *p_buf);
void BTM_IpcSendBuf(BT_HDR *p_buf);
void BTM_RegIpcEvtHandler(tBTM_IPC_EVT_CBACK *p_cback);
void BTM_RegRTIpcEvtHandler(tBTM_IPC_EVT_CBACK *p_cback);

/* Return Link Keys, built in place over the HCI event: {event, num_keys, key pairs}. */
typedef struct {
  /* The key pairs start right after these two bytes. A pair is a 6-byte address and a 16-byte key,
     so the second starts at offset 2 + 22 = 24. Because the record lies over the event buffer,
     adding a field would shift the pairs, and a receiver must copy what it wants to keep. */
  UINT8 event;
  UINT8 num_keys;
} tBTM_RETURN_LINK_KEYS_EVT;

BOOLEAN BTM_IsDeviceUp(void);
tBTM_STATUS BTM_DeviceReset(tBTM_CMPL_CB *p_cb);
/* param_len is one byte, which matches the HCI limit of 255 parameter bytes in a command. */
tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, UINT8 *p_param_buf,
                                      tBTM_VSC_CMPL_CB *p_cb);

/* Local information and settings. */
tBTM_STATUS BTM_SetLocalDeviceName(char *p_name);
/* Hands back a pointer to a name instead of filling a caller's buffer. The FromController variant
   takes a completion callback because it has to wait for an HCI answer. */
tBTM_STATUS BTM_ReadLocalDeviceName(char **p_name);
tBTM_STATUS BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB *p_rln_cmpl_cback);
tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_SetDeviceClass(UINT8 *dev_class);
UINT8 *BTM_ReadDeviceClass(void);
/* HCI counts the page timeout in slots of 0.625 ms: 0x2000 is 8192 slots, or 5.12 s. */
tBTM_STATUS BTM_WritePageTimeout(UINT16 timeout);
tBTM_STATUS BTM_WriteVoiceSettings(UINT16 settings);
tBTM_STATUS BTM_SetAfhChannels(UINT8 first, UINT8 last);
tBTM_STATUS BTM_SetAfhChannelAssessment(BOOLEAN enable_or_disable);
tBTM_STATUS BTM_SetTriggeredClockCapture(UINT16 handle, UINT8 enable, UINT8 which_clock,
                                         UINT8 lpo_allowed, UINT8 num_clock_captures_to_filter);
tBTM_STATUS BTM_ReadStoredLinkKey(UINT8 *bd_addr, tBTM_CMPL_CB *p_cb);
/* bd_addr and link_key are parallel arrays of num_keys elements: link_key[i] belongs to
   bd_addr[i], so both must be filled in the same order. */
tBTM_STATUS BTM_WriteStoredLinkKey(UINT8 num_keys, BD_ADDR *bd_addr, LINK_KEY *link_key,
                                   tBTM_CMPL_CB *p_cb);

/* ---- Security ---- */
/* Security modes. */
#define BTM_SEC_MODE_UNDEFINED 0
/* Values 1 to 4 line up with Bluetooth security modes 1 to 4; 0 and 5 are this stack's own
   additions. */
#define BTM_SEC_MODE_NONE 1
#define BTM_SEC_MODE_SERVICE 2
#define BTM_SEC_MODE_LINK 3
#define BTM_SEC_MODE_SP 4
#define BTM_SEC_MODE_SP_DEBUG 5

/* Service security bits (registration level, service records, device requirement). */
#define BTM_SEC_NONE 0x0000
/* For authorize, authenticate and encrypt, the outgoing bit is the incoming bit shifted left by 3
   (0x0002 becomes 0x0010). The MITM bits break the pattern, with 0x1000 and 0x2000 one place
   apart, so they can't be derived by the same shift. */
#define BTM_SEC_LVL_IN_AUTHORIZE 0x0001
#define BTM_SEC_LVL_IN_AUTHENTICATE 0x0002
#define BTM_SEC_LVL_IN_ENCRYPT 0x0004
#define BTM_SEC_LVL_OUT_AUTHORIZE 0x0008
#define BTM_SEC_LVL_OUT_AUTHENTICATE 0x0010
#define BTM_SEC_LVL_OUT_ENCRYPT 0x0020
#define BTM_SEC_LVL_IN_USE 0x0080
/* The MITM bits don't fit in 8 bits, so a security level must be kept in at least a UINT16.
   Incoming authentication, encryption and MITM together are 0x1006. */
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
/* Keyboard plus display is an LE pairing value; BR/EDR simple pairing over HCI knows only 0 to 3,
   so it must be mapped to one of those before use there. */
#define BTM_IO_CAP_KBDISP 4
/* The first value out of range, not a capability. */
#define BTM_IO_CAP_MAX 5
typedef UINT8 tBTM_AUTH_REQ;
#define BTM_AUTH_SP_NO 0
#define BTM_AUTH_SP_YES 1
#define BTM_AUTH_DD_BOND 2
#define BTM_AUTH_GEN_BOND 4
/* Bit 0 asks for MITM protection and bits 1 and 2 hold the kind of bonding, so test them
   separately. The value 5 gives 5 & 1 = 1 (MITM) and 5 & 6 = 4 (general bonding). */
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

/* The array type below adds one byte for the terminator. HCI names can be up to 248 bytes, so a
   longer one has to be cut to fit. */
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
  /* A six-digit number from 0 to 999999. It must be shown with leading zeros to match the peer's
     display: 1234 appears as 001234. */
  UINT32 num_val;
  /* TRUE means the pairing has no number for the user to compare, so num_val gives no protection
     against a man in the middle. */
  BOOLEAN just_works;
  tBTM_AUTH_REQ loc_auth_req;
  tBTM_AUTH_REQ rmt_auth_req;
} tBTM_SP_CFM_REQ;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  tBTM_SP_BD_NAME bd_name;
  /* To be displayed here and typed on the peer, in the same six-digit form as num_val. */
  UINT32 passkey;
} tBTM_SP_KEY_NOTIF;
/* Unlike the notification above, it has no passkey: the user types the one shown by the peer, and
   BTM_PasskeyReqReply returns it. */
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
/* No tag is stored, so the tBTM_SP_EVT passed with the union selects the member. bd_addr comes
   first in each member, so the peer can be read before the event is decoded. BTM_SP_LOC_OOB_EVT
   has no member here. */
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
/* LINK_KEY is an array type, so the callback receives a pointer to the caller's storage and can
   write the key there. */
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
/* With two slots an add can fail, so check the BOOLEAN result of BTM_SecAddRmtNameNotifyCallback
   and delete a callback that is no longer needed. */
#define BTM_SEC_MAX_RMT_NAME_CALLBACKS 2

BOOLEAN BTM_SecRegister(tBTM_APPL_INFO *p_cb_info);
BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK *p_callback);
BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *p_callback);
BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *p_callback);
void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB *p_callback);
UINT8 BTM_GetSecurityMode(void);
/* The result is one byte and so can't hold the 16-bit service bits such as BTM_SEC_LVL_IN_MITM. */
BOOLEAN BTM_GetSecurityFlags(BD_ADDR bd_addr, UINT8 *p_sec_flags);
BOOLEAN BTM_GetSecurityFlagsByTransport(BD_ADDR bd_addr, UINT8 *p_sec_flags, UINT8 transport);
void BTM_SetSecurityMode(UINT8 security_mode);
void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired);
BOOLEAN BTM_SecSetAuthPayloadTimeout(UINT16 handle, UINT16 timeout);
/* The psm alone may not identify a service: several can share one and differ only in the mx ids,
   as RFCOMM server channels do on PSM 3. */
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
/* Adds the transport to BTM_SecBond, for peers that can pair over both BR/EDR and LE. */
tBTM_STATUS BTM_SecBondByTransport(BD_ADDR bd_addr, UINT8 transport, UINT8 pin_len, UINT8 *p_pin,
                                   UINT32 trusted_mask[]);
tBTM_STATUS BTM_SecBondCancel(BD_ADDR bd_addr);
/* The length has to be passed because a PIN is 1 to 16 raw bytes, not a terminated string. */
void BTM_PINCodeReply(BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, UINT8 *p_pin,
                      UINT32 trusted_mask[]);
void BTM_DeviceAuthorized(BD_ADDR bd_addr, UINT8 res, UINT32 trusted_mask[]);
/* TRUE while the device waits for the user's authorization of this security service. */
BOOLEAN BTM_SecIsAuthorizing(BD_ADDR bd_addr, UINT8 service_id);
/* p_ref_data is the caller's own context for p_callback, so whatever it points to must live until
   the callback has run. */
tBTM_STATUS BTM_SetEncryption(BD_ADDR bd_addr, UINT8 transport, tBTM_SEC_CBACK *p_callback,
                              void *p_ref_data);
/* The result comes first and the address second, the reverse of BTM_PINCodeReply and
   BTM_DeviceAuthorized. */
void BTM_ConfirmReqReply(tBTM_STATUS res, BD_ADDR bd_addr);
void BTM_PasskeyReqReply(tBTM_STATUS res, BD_ADDR bd_addr, UINT32 passkey);
void BTM_SendKeypressNotif(BD_ADDR bd_addr, tBTM_SP_KEY_TYPE type);
/* ---- Inquiry, scan modes and remote names ---- */
/* Discoverable modes (BR/EDR in bits 0-1, LE in bits 8-9) and connectable modes. */
#define BTM_NON_DISCOVERABLE 0
#define BTM_LIMITED_DISCOVERABLE 1
#define BTM_GENERAL_DISCOVERABLE 2
#define BTM_DISCOVERABLE_MASK 0x03
#define BTM_BLE_LIMITED_DISCOVERABLE 0x0100
/* LE modes are the BR/EDR modes shifted left by 8, so one UINT16 carries both. The value 0x0202 is
   general discoverable on both: & 0x03 gives 2 and & 0x0300 gives 0x0200. Compare the masked field
   as a whole, since each is a small number, not a set of flags. */
#define BTM_BLE_GENERAL_DISCOVERABLE 0x0200
#define BTM_BLE_DISCOVERABLE_MASK 0x0300
#define BTM_NON_CONNECTABLE 0
#define BTM_CONNECTABLE 1
#define BTM_CONNECTABLE_MASK 0x01
#define BTM_BLE_CONNECTABLE 0x0100
#define BTM_BLE_CONNECTABLE_MASK 0x0100

/* Inquiry modes (BR/EDR in bits 0-1, LE in bits 4-5) and the inquiry-active flags. */
#define BTM_GENERAL_INQUIRY 0x01
/* Inquiry numbers general as 1 and limited as 2, the opposite of the discoverable modes above, so
   the two sets of names must not be mixed. */
#define BTM_LIMITED_INQUIRY 0x02
#define BTM_BR_INQUIRY_MASK 0x03
#define BTM_BLE_GENERAL_INQUIRY 0x10
/* LE inquiry modes are the BR/EDR ones shifted left by 4: 0x11 requests a general inquiry on both
   transports. */
#define BTM_BLE_LIMITED_INQUIRY 0x20
#define BTM_BLE_INQUIRY_MASK 0x30
#define BTM_SSP_INQUIRY_ACTIVE 0x04
#define BTM_PERIODIC_INQUIRY_ACTIVE 0x08
#define BTM_GENERAL_INQUIRY_ACTIVE 0x01
#define BTM_LIMITED_INQUIRY_ACTIVE 0x02
/* 0x0B (general, limited, periodic) plus 0x30 (LE). BTM_SSP_INQUIRY_ACTIVE, 0x04, is left out, so
   a test with this mask doesn't see it. */
#define BTM_INQUIRY_ACTIVE_MASK 0x3B
#define BTM_BR_INQ_ACTIVE_MASK 0x0B
#define BTM_BLE_INQ_ACTIVE_MASK 0x30

/* Inquiry filter condition types. */
#define BTM_CLR_INQUIRY_FILTER 0
#define BTM_FILTER_COND_DEVICE_CLASS 1
#define BTM_FILTER_COND_BD_ADDR 2

/* Result modes of btm_process_inq_results. */
#define BTM_INQ_RESULT_STANDARD 0
#define BTM_INQ_RESULT_WITH_RSSI 1
#define BTM_INQ_RESULT_EXTENDED 2
/* In HCI, 127 means that no RSSI is available. It is the largest INT8 value and above any real
   reading, so it can't be mistaken for one. */
#define BTM_INQ_RES_IGNORE_RSSI 127
#define BTM_INQ_RESULT_BR 0x01

/* Limited discoverable bit of the class of device (middle byte) and its format bits. */
#define BTM_COD_SERVICE_LMTD_DISCOVER 0x20
/* The format type is the low two bits of the last class byte. The limited discoverable bit, 0x20
   in the middle byte, is bit 5 + 8 = 13 of the 24-bit class. */
#define BTM_COD_FORMAT_TYPE_MASK 0x03

/* Only bits set in the mask are compared. With class 00 02 00 and mask 00 1F 00, any device of
   major class 2 (phone) matches, whatever its services and minor class. */
typedef struct {
  DEV_CLASS dev_class;
  DEV_CLASS dev_class_mask;
} tBTM_COD_COND;

typedef union {
  BD_ADDR bdaddr_cond;
  tBTM_COD_COND cod_cond;
} tBTM_INQ_FILT_COND;

/* mode may combine one BR/EDR and one LE inquiry bit. HCI counts duration in units of 1.28 s, so 8
   is 10.24 s. filter_cond_type must agree with the union member filled in, and with
   BTM_CLR_INQUIRY_FILTER neither is needed. */
typedef struct {
  UINT8 mode;
  UINT8 duration;
  UINT8 max_resps;
  BOOLEAN report_dup;
  UINT8 filter_cond_type;
  tBTM_INQ_FILT_COND filter_cond;
} tBTM_INQ_PARMS;

/* Inquiry completion record. */
typedef struct {
  tBTM_STATUS status;
  UINT8 num_resp;
} tBTM_INQUIRY_CMPL;

/* What a remote-name requester receives. */
typedef struct {
  /* Sixteen bits wide, unlike the status of the other result records. On a little-endian machine
     its low byte comes first, so it still reads as the leading status byte described for
     tBTM_CMPL_CB. */
  UINT16 status;
  BD_ADDR bd_addr;
  UINT16 length;
  BD_NAME remote_bd_name;
} tBTM_REMOTE_DEV_NAME;

typedef struct {
  tBTM_STATUS status;
  /* The controller's own code, kept beside the translated status so that the precise cause isn't
     lost. */
  UINT8 hci_status;
  INT8 tx_power;
} tBTM_INQ_TXPWR_RESULTS;

/* Window and interval are in slots of 0.625 ms, and the window can't exceed the interval. A window
   of 18 in an interval of 2048 listens for 11.25 ms in each 1.28 s. */
tBTM_STATUS BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval);
UINT16 BTM_ReadDiscoverability(UINT16 *p_window, UINT16 *p_interval);
tBTM_STATUS BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval);
UINT16 BTM_ReadConnectability(UINT16 *p_window, UINT16 *p_interval);
/* Here each interval comes before its window, the opposite of BTM_SetDiscoverability and
   BTM_SetConnectability. All four are UINT16, so a swapped pair compiles silently. */
tBTM_STATUS BTM_SetScanConfig(UINT16 inquiry_scan_interval, UINT16 inquiry_scan_window,
                              UINT16 page_scan_interval, UINT16 page_scan_window);
tBTM_STATUS BTM_CancelInquiry(void);
tBTM_STATUS BTM_CancelPeriodicInquiry(void);
/* Returns activity flags rather than TRUE or FALSE; mask with BTM_BR_INQ_ACTIVE_MASK or
   BTM_BLE_INQ_ACTIVE_MASK to learn which transport is busy. */
UINT16 BTM_IsInquiryActive(void);
tBTM_STATUS BTM_ReadRemoteDeviceName(BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb, UINT8 transport);
/* Takes no address: it applies to the name request in progress, not to a chosen device. */
tBTM_STATUS BTM_CancelRemoteDeviceName(void);
tBTM_STATUS BTM_ClearInqDb(BD_ADDR p_bda);
UINT8 BTM_ReadNumInqDbEntries(void);
tBTM_STATUS BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_WriteInquiryTxPower(INT8 tx_power);

/* ---- Extended inquiry response ---- */
#define BTM_EIR_MAX_SERVICES 43
/* Number of 32-bit words in a service bit map: 43 services need two, which have room for indices
   up to 63. */
#define BTM_EIR_SERVICE_ARRAY_SIZE 2
#define BTM_EIR_DEFAULT_FEC_REQUIRED 1
#define BTM_EIR_MAX_LEN 240
/* EIR structure types. */
#define BTM_EIR_MORE_16BITS_UUID_TYPE 0x02
/* Each size has an even type for a partial list and the next odd type for a complete one, so
   complete is the partial type plus 1. */
#define BTM_EIR_COMPLETE_16BITS_UUID_TYPE 0x03
#define BTM_EIR_MORE_32BITS_UUID_TYPE 0x04
#define BTM_EIR_COMPLETE_32BITS_UUID_TYPE 0x05
#define BTM_EIR_MORE_128BITS_UUID_TYPE 0x06
#define BTM_EIR_COMPLETE_128BITS_UUID_TYPE 0x07
/* BTM_HasInquiryEirService results. */
#define BTM_EIR_FOUND 0
/* Found is 0, so the result is not a truth value. A partial UUID list can lack a service without
   proving it absent, hence the separate unknown result. */
#define BTM_EIR_NOT_FOUND 1
#define BTM_EIR_UNKNOWN 2

/* Indices of the service table: a service's bit in a service bit map. */
#define BTM_EIR_UUID_SERVCLASS_SERVICE_DISCOVERY_SERVER 0
#define BTM_EIR_UUID_SERVCLASS_SERIAL_PORT 1
#define BTM_EIR_UUID_SERVCLASS_LAN_ACCESS_USING_PPP 2
#define BTM_EIR_UUID_SERVCLASS_DIALUP_NETWORKING 3
#define BTM_EIR_UUID_SERVCLASS_IRMC_SYNC 4
#define BTM_EIR_UUID_SERVCLASS_OBEX_OBJECT_PUSH 5
#define BTM_EIR_UUID_SERVCLASS_OBEX_FILE_TRANSFER 6
#define BTM_EIR_UUID_SERVCLASS_IRMC_SYNC_COMMAND 7
#define BTM_EIR_UUID_SERVCLASS_HEADSET 8
#define BTM_EIR_UUID_SERVCLASS_AUDIO_SOURCE 9
/* Shares index 9 with AUDIO_SOURCE. Indices 14, 31, 32 and 33 are also used by two names each; a
   table entry holds a single UUID, so the two names of a pair can't both be represented in one bit
   map. */
#define BTM_EIR_UUID_SERVCLASS_CORDLESS_TELEPHONY 9
#define BTM_EIR_UUID_SERVCLASS_AUDIO_SINK 10
#define BTM_EIR_UUID_SERVCLASS_BAV_SOURCE 11
#define BTM_EIR_UUID_SERVCLASS_AV_REM_CTRL_TARGET 12
#define BTM_EIR_UUID_SERVCLASS_AV_REMOTE_CONTROL 13
#define BTM_EIR_UUID_SERVCLASS_FAX 14
#define BTM_EIR_UUID_SERVCLASS_INTERCOM 14
#define BTM_EIR_UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY 15
#define BTM_EIR_UUID_SERVCLASS_PANU 16
#define BTM_EIR_UUID_SERVCLASS_NAP 17
#define BTM_EIR_UUID_SERVCLASS_GN 18
#define BTM_EIR_UUID_SERVCLASS_DIRECT_PRINTING 19
#define BTM_EIR_UUID_SERVCLASS_IMAGING 20
#define BTM_EIR_UUID_SERVCLASS_IMAGING_RESPONDER 21
#define BTM_EIR_UUID_SERVCLASS_IMAGING_AUTO_ARCHIVE 22
#define BTM_EIR_UUID_SERVCLASS_IMAGING_REF_OBJECTS 23
#define BTM_EIR_UUID_SERVCLASS_HF_HANDSFREE 24
#define BTM_EIR_UUID_SERVCLASS_AG_HANDSFREE 25
#define BTM_EIR_UUID_SERVCLASS_DIR_PRT_REF_OBJ_SERVICE 26
#define BTM_EIR_UUID_SERVCLASS_BASIC_PRINTING 27
#define BTM_EIR_UUID_SERVCLASS_PRINTING_STATUS 28
#define BTM_EIR_UUID_SERVCLASS_HUMAN_INTERFACE 29
#define BTM_EIR_UUID_SERVCLASS_SAP 30
#define BTM_EIR_UUID_SERVCLASS_CABLE_REPLACEMENT 31
#define BTM_EIR_UUID_SERVCLASS_PBAP_PCE 31
#define BTM_EIR_UUID_SERVCLASS_HCRP_PRINT 32
#define BTM_EIR_UUID_SERVCLASS_PBAP_PSE 32
#define BTM_EIR_UUID_SERVCLASS_HCRP_SCAN 33
#define BTM_EIR_UUID_SERVCLASS_PHONE_ACCESS 33
#define BTM_EIR_UUID_SERVCLASS_HEADSET_HS 34
/* Falls in the second word of a bit map: 35 - 32 = bit 3. */
#define BTM_EIR_UUID_SERVCLASS_PNP_INFORMATION 35
#define BTM_EIR_UUID_SERVCLASS_VIDEO_SOURCE 36
#define BTM_EIR_UUID_SERVCLASS_VIDEO_SINK 37
#define BTM_EIR_UUID_SERVCLASS_MESSAGE_ACCESS 38
#define BTM_EIR_UUID_SERVCLASS_MESSAGE_NOTIFICATION 39
#define BTM_EIR_UUID_SERVCLASS_HDP_SOURCE 40
#define BTM_EIR_UUID_SERVCLASS_HDP_SINK 41
/* The last index, BTM_EIR_MAX_SERVICES - 1. Adding a service means raising that count and
   extending the lookup table together. */
#define BTM_EIR_UUID_SERVCLASS_MPS 42

/* A UUID's position here is its bit number in every service bit map, so entries must stay in the
   order of the indices above. */
extern const UINT16 BTM_EIR_UUID_LKUP_TBL[BTM_EIR_MAX_SERVICES];

tBTM_STATUS BTM_WriteEIR(BT_HDR *p_buff);
/* An EIR block is a chain of length, type and data, where the length counts the type byte too. The
   bytes 03 03 0B 11 are a complete 16-bit list with two data bytes, holding the UUID 0x110B. */
UINT8 *BTM_CheckEirData(UINT8 *p_eir, UINT8 type, UINT8 *p_length);
BOOLEAN BTM_HasEirService(UINT32 *p_eir_uuid, UINT16 uuid16);
/* Only UUIDs in the lookup table have a bit, so others can't be recorded in the map. */
void BTM_AddEirService(UINT32 *p_eir_uuid, UINT16 uuid16);
void BTM_RemoveEirService(UINT32 *p_eir_uuid, UINT16 uuid16);
/* p is the address of the write position, so the function can move it past what it wrote. The
   buffer needs 2 bytes for each of max_num_uuid16 entries. */
UINT8 BTM_GetEirSupportedServices(UINT32 *p_eir_uuid, UINT8 **p, UINT8 max_num_uuid16,
                                  UINT8 *p_num_uuid16);
/* p_uuid_list must have room for max_num_uuid entries of the requested UUID size. */
UINT8 BTM_GetEirUuidList(UINT8 *p_eir, UINT8 uuid_size, UINT8 *p_num_uuid, UINT8 *p_uuid_list,
                         UINT8 max_num_uuid);

/* ---- ACL link settings and queries ---- */
/* Link policy bits. */
#define HCI_ENABLE_MASTER_SLAVE_SWITCH 0x0001
/* The policy bits combine: role switch with sniff is 0x0001 + 0x0004 = 0x0005. */
#define HCI_ENABLE_HOLD_MODE 0x0002
#define HCI_ENABLE_SNIFF_MODE 0x0004
#define HCI_ENABLE_PARK_MODE 0x0008

/* ACL packet types, and the EDR types' "not allowed" bits. */
#define BTM_ACL_PKT_TYPES_MASK_DM1 0x0008
#define BTM_ACL_PKT_TYPES_MASK_DH1 0x0010
#define BTM_ACL_PKT_TYPES_MASK_DM3 0x0400
#define BTM_ACL_PKT_TYPES_MASK_DH3 0x0800
#define BTM_ACL_PKT_TYPES_MASK_DM5 0x4000
#define BTM_ACL_PKT_TYPES_MASK_DH5 0x8000
/* From here a set bit forbids the type. 0xCC18 allows all six basic types and, with these bits
   clear, the EDR ones as well; adding all six forbidding bits (0x3306) gives 0xFF1E, basic rate
   only. */
#define BTM_ACL_PKT_TYPES_MASK_NO_2_DH1 0x0002
#define BTM_ACL_PKT_TYPES_MASK_NO_3_DH1 0x0004
#define BTM_ACL_PKT_TYPES_MASK_NO_2_DH3 0x0100
#define BTM_ACL_PKT_TYPES_MASK_NO_3_DH3 0x0200
#define BTM_ACL_PKT_TYPES_MASK_NO_2_DH5 0x1000
#define BTM_ACL_PKT_TYPES_MASK_NO_3_DH5 0x2000

typedef struct {
  tBTM_STATUS status;
  UINT8 hci_status;
  BD_ADDR rem_bda;
  UINT16 settings;
} tBTM_LNK_POLICY_RESULTS;

typedef struct {
  tBTM_STATUS status;
  UINT8 hci_status;
  /* On BR/EDR this is the distance in dB from the ideal receive range, with 0 inside it; on LE it
     is an absolute level in dBm. The two can't be compared. */
  INT8 rssi;
  BD_ADDR rem_bda;
} tBTM_RSSI_RESULTS;

typedef struct {
  tBTM_STATUS status;
  UINT8 hci_status;
  UINT8 link_quality;
  BD_ADDR rem_bda;
} tBTM_LINK_QUALITY_RESULTS;

typedef struct {
  tBTM_STATUS status;
  UINT8 hci_status;
  INT8 tx_power;
  BD_ADDR rem_bda;
} tBTM_TX_POWER_RESULTS;

/* The status is the last member, so a handler must cast to this type instead of reading the first
   byte. */
typedef struct {
  FLOW_SPEC flow;
  UINT16 handle;
  UINT8 status;
} tBTM_QOS_SETUP_CMPL;

/* Listener of Link Supervision Timeout Changed. */
typedef void(tBTM_LSTO_CBACK)(BD_ADDR remote_bda, UINT16 timeout);

tBTM_STATUS BTM_SetDefaultLinkPolicy(UINT16 settings);
tBTM_STATUS BTM_ReadLinkPolicy(BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb);
void BTM_SetDefaultLinkSuperTout(UINT16 timeout);
/* Counted in slots of 0.625 ms: 0x7D00 is 32000 slots, or 20 s. In HCI, 0 turns supervision off,
   and a lost link is then not detected by timeout. */
tBTM_STATUS BTM_SetLinkSuperTout(BD_ADDR remote_bda, UINT16 timeout);
tBTM_STATUS BTM_GetLinkSuperTout(BD_ADDR remote_bda, UINT16 *p_timeout);
tBTM_STATUS BTM_RegForLstoEvt(tBTM_LSTO_CBACK *p_cback);
tBTM_STATUS BTM_SetPacketTypes(BD_ADDR remote_bda, UINT16 pkt_types);
UINT16 BTM_ReadPacketTypes(BD_ADDR remote_bda);
UINT16 BTM_ReadClockOffset(BD_ADDR remote_bda);
UINT16 BTM_GetNumAclLinks(void);
UINT16 btm_get_acl_disc_reason_code(BD_ADDR remote_bda);
tBTM_STATUS BTM_ReadRemoteVersion(BD_ADDR addr, UINT8 *lmp_version, UINT16 *manufacturer,
                                  UINT16 *lmp_sub_version);
UINT8 *BTM_ReadRemoteFeatures(BD_ADDR addr);
UINT8 *BTM_ReadAllRemoteFeatures(BD_ADDR addr);
/* Features come in pages of 8 bytes numbered from 0, so page_number must be below the count from
   BTM_ReadNumberRemoteFeaturesPages. */
UINT8 *BTM_ReadRemoteExtendedFeatures(BD_ADDR addr, UINT8 page_number);
UINT8 BTM_ReadNumberRemoteFeaturesPages(BD_ADDR addr);
tBTM_STATUS BTM_SetQoS(BD_ADDR bd, FLOW_SPEC *p_flow, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_ReadRSSI(BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_ReadLinkQuality(BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb);
tBTM_STATUS BTM_ReadTxPower(BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB *p_cb);
/* RFCOMM server channels run from 1 to 30, so 0 is never a real channel. Give the number back with
   BTM_FreeSCN. */
UINT8 BTM_AllocateSCN(void);
BOOLEAN BTM_FreeSCN(UINT8 scn);
tBTM_STATUS BTM_SetUCDAllowed(void);
UINT8 BTM_SetTraceLevel(UINT8 new_level);

/* ---- Power modes ---- */
#define BTM_PM_MD_ACTIVE 0x00
#define BTM_PM_MD_HOLD 0x01
#define BTM_PM_MD_SNIFF 0x02
#define BTM_PM_MD_PARK 0x03
#define BTM_PM_MD_SUSPEND 0x07
/* A flag added to a mode, not a mode: forced sniff is 0x12. It must be masked off before the value
   is compared with the modes above. */
#define BTM_PM_MD_FORCE 0x10

#define BTM_PM_ST_ACTIVE 0
#define BTM_PM_ST_HOLD 1
#define BTM_PM_ST_SNIFF 2
#define BTM_PM_ST_PARK 3
#define BTM_PM_ST_PENDING 5
#define BTM_PM_ST_SUSPENDED 7

#define BTM_PM_STS_ACTIVE 0
#define BTM_PM_STS_HOLD 1
#define BTM_PM_STS_SNIFF 2
/* Statuses 0 to 3, 5 and 7 equal the matching BTM_PM_ST states; 4 (subrating) and 6 (error) are
   reports only and have no state. */
#define BTM_PM_STS_PARK 3
#define BTM_PM_STS_SSR 4
#define BTM_PM_STS_PENDING 5
#define BTM_PM_STS_ERROR 6
#define BTM_PM_STS_SUSPENDED 7

/* BTM_PmRegister mask bits. */
#define BTM_PM_REG_SET 0x01
#define BTM_PM_REG_NOTIF 0x02
#define BTM_PM_DEREG 0x04
/* The id of unregistered, one-shot callers. */
#define BTM_PM_SET_ONLY_ID 0x80

typedef UINT8 tBTM_PM_MODE;

/* A wanted mode: interval bounds in slots (hold period and beacon interval for hold and park),
 * sniff attempt and timeout. */
typedef struct {
  /* The maximum comes before the minimum, which matters for positional initialisers. An interval
     of 800 slots is 500 ms. */
  UINT16 max;
  UINT16 min;
  UINT16 attempt;
  UINT16 timeout;
  tBTM_PM_MODE mode;
} tBTM_PM_PWR_MD;

/* value: the interval for mode changes, the subrating flag for BTM_PM_STS_SSR, else 0. */
typedef void(tBTM_PM_STATUS_CBACK)(BD_ADDR p_bda, UINT8 status, UINT16 value, UINT8 hci_status);

/* The id comes back through p_pm_id and identifies the client in later calls such as
   BTM_TBFCSuspend. The mask bits can be combined. */
tBTM_STATUS BTM_PmRegister(UINT8 mask, UINT8 *p_pm_id, tBTM_PM_STATUS_CBACK *p_cb);
/* The three values are in slots, and the remote timeout precedes the local one. */
tBTM_STATUS BTM_SetSsrParams(BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to,
                             UINT16 min_loc_to);

/* ---- Link suspend and triggered fast connection ---- */
/* A peer's scan mode: 1 connects it by triggered fast connection instead of a page. */
typedef UINT8 tBTM_SCAN_MODE;
#define BTM_SCAN_MODE_TBFC 1

tBTM_STATUS BTM_TBFCSuspend(UINT8 pm_id, BD_ADDR remote_bda);
tBTM_STATUS BTM_SetRemoteDevTBFCMode(BD_ADDR bd_addr, tBTM_SCAN_MODE scan_mode);
tBTM_STATUS BTM_TBFCCreateConnection(BD_ADDR bd_addr, UINT16 packet_types);
tBTM_STATUS BTM_WriteTBFCScanEnable(BOOLEAN enable);
void btcm_tbfc_test_auto_scan(BOOLEAN enable);

/* ---- Test mode ---- */
tBTM_STATUS BTM_EnableTestMode(void);

/* Coexistence: AFH and LE host channel classification, MWS coexistence. */
#define BTM_AFH_CHANNEL_MAP_LEN 10
/* Channels 0 to 78 need 79 bits, hence the 10-byte map, whose top bit is spare. */
#define BTM_AFH_LAST_CHANNEL 78
/* The 37 LE data channels fit in 5 bytes with three bits spare. */
#define BTM_BLE_CHANNEL_MAP_LEN 5

/* Values count up from 0, so BTM_COEX_INVALD_EVT is 9, the first unused one. New events belong
   just before it. */
enum {
  BTM_COEX_SET_AFH_CHANNELS_EVT,
  BTM_COEX_SET_BLE_CHNL_CLASS_EVT,
  BTM_COEX_SET_MWS_CHAN_PARAMS_EVT,
  BTM_COEX_SET_EXTRN_FRAME_CFG_EVT,
  BTM_COEX_SET_MWS_SIGNALING_EVT,
  BTM_COEX_SET_MWS_TRANS_LAYER_EVT,
  BTM_COEX_SET_MWS_SCAN_FREQ_TABLE_EVT,
  BTM_COEX_SET_MWS_PATTERN_CFG_EVT,
  BTM_COEX_GET_MWS_TRANS_LAYER_EVT,
  BTM_COEX_INVALD_EVT
};
typedef UINT8 tBTM_COEX_EVT;

typedef struct {
  UINT8 status;
} tBTM_COEX_STATUS_PARAM;

typedef struct {
  UINT8 status;
  /* Four signals, each with an assert offset and jitter followed by a deassert offset and jitter. */
  UINT16 bl_rx_pri_assert_offset;
  UINT16 bl_rx_pri_assert_jitter;
  UINT16 bl_rx_pri_deassert_offset;
  UINT16 bl_rx_pri_deassert_jitter;
  UINT16 p802_rx_pri_assert_offset;
  UINT16 p802_rx_pri_assert_jitter;
  UINT16 p802_rx_pri_deassert_offset;
  UINT16 p802_rx_pri_deassert_jitter;
  UINT16 bl_tx_on_assert_offset;
  UINT16 bl_tx_on_assert_jitter;
  UINT16 bl_tx_on_deassert_offset;
  UINT16 bl_tx_on_deassert_jitter;
  UINT16 p802_tx_on_assert_offset;
  UINT16 p802_tx_on_assert_jitter;
  UINT16 p802_tx_on_deassert_offset;
  UINT16 p802_tx_on_deassert_jitter;
} tBTM_COEX_SET_MWS_SIGNALING_EVT_PARAMS;

#define BTM_COEX_MAX_TRANSPS 10
#define BTM_COEX_MAX_BAUD_RATES 20
typedef struct {
  UINT8 status;
  UINT8 num_transps;
  UINT8 transp_layer[BTM_COEX_MAX_TRANSPS];
  /* num_baud_rates[i] belongs to transp_layer[i], and only the first num_transps entries count. */
  UINT8 num_baud_rates[BTM_COEX_MAX_TRANSPS];
  /* Each rate array has 10 * 20 = 200 entries of 4 bytes, so the two make this record, and the
     event union holding it, over 1600 bytes. Keep that in mind before placing one on a small task
     stack. */
  UINT32 to_mws_baud_rate[BTM_COEX_MAX_TRANSPS * BTM_COEX_MAX_BAUD_RATES];
  UINT32 from_mws_baud_rate[BTM_COEX_MAX_TRANSPS * BTM_COEX_MAX_BAUD_RATES];
} tBTM_COEX_GET_MWS_TRANS_LAYER_EVT_PARAMS;

/* Each member starts with a status byte, so success can be checked before the event selects the
   member. */
typedef union {
  tBTM_COEX_STATUS_PARAM status;
  tBTM_COEX_SET_MWS_SIGNALING_EVT_PARAMS signaling;
  tBTM_COEX_GET_MWS_TRANS_LAYER_EVT_PARAMS transport;
} tBTM_COEX_EVT_PARAMS;

typedef void(tBTM_COEX_CBACK)(tBTM_COEX_EVT event, UINT8 ctr_id, tBTM_COEX_EVT_PARAMS *p_params);

void BTM_RegisterCoexCback(tBTM_COEX_CBACK *p_callback);
/* class_map must hold BTM_AFH_CHANNEL_MAP_LEN bytes. In the HCI map channel n is bit n % 8 of byte
   n / 8, so channel 78 is bit 6 of byte 9. */
BOOLEAN BTM_BuildAfhChannelClass(UINT8 *class_map, UINT8 first, UINT8 last);
tBTM_STATUS BTM_SetAfhChannelClass(UINT8 *afh_channel_map);
tBTM_STATUS BTM_BuildAndSetAfhChannelClass(UINT8 first, UINT8 last);
tBTM_STATUS BTM_SetBleChannelClass(UINT8 *ble_channel_map);
tBTM_STATUS BTM_SetMwsChannParam(UINT8 local_controller_id, tHCI_SET_MWS_CHAN_CMD_PARAMS *p_params);
tBTM_STATUS BTM_SetExtFrameConfig(UINT8 local_controller_id,
                                  tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS *p_params);
tBTM_STATUS BTM_SetMwsSignaling(UINT8 local_controller_id,
                                tHCI_SET_MWS_SIGNALING_CMD_PARAMS *p_params);
tBTM_STATUS BTM_SetMwsTransportLayer(UINT8 local_controller_id,
                                     tHCI_SET_MWS_TRANSP_LAYER_CMD_PARAMS *p_params);
tBTM_STATUS BTM_SetMwsScanFrequencyTable(UINT8 local_controller_id,
                                         tHCI_SET_MWS_SCAN_FREQ_TABLE_CMD_PARAMS *p_params);
tBTM_STATUS BTM_SetMwsPatternConfiguration(UINT8 local_controller_id,
                                           tHCI_SET_MWS_PATTERN_CMD_PARAMS *p_params);
tBTM_STATUS BTM_GetMwsTransportLayerConfiguration(UINT8 local_controller_id);

/* Connectionless slave broadcast (transmitting side). */
#define BTM_CLB_MAX_CHANNELS 4
/* Mode bits combine: a streaming transmitter is 0x01 + 0x04 = 0x05. */
#define BTM_CLB_MODE_TX 0x01
#define BTM_CLB_MODE_RX 0x02
#define BTM_CLB_MODE_STREAM 0x04
typedef UINT8 tBTM_CLB_MODE;
typedef UINT8 tBTM_CLB_HANDLE;

#define BTM_CLB_REGISTER_EVT 1
#define BTM_CLB_DEREGISTER_EVT 2
#define BTM_CLB_TX_START_EVT 3
#define BTM_CLB_TX_STOP_EVT 4
#define BTM_CLB_STREAM_TX_CFM_EVT 10
typedef UINT8 tBTM_CLB_EVENT;

/* Event statuses: 0 success, 4 command unknown to the controller, 5 any other failure. */
#define BTM_CLB_STATUS_SUCCESS 0
/* Not the tBTM_STATUS numbering, where 4 is BTM_MODE_UNSUPPORTED and 5 is BTM_ILLEGAL_VALUE. */
#define BTM_CLB_STATUS_ILLEGAL_CMD 4
#define BTM_CLB_STATUS_FAIL 5

typedef struct {
  tBTM_STATUS status;
  tBTM_CLB_HANDLE handle;
  UINT8 lt_addr;
  tBTM_CLB_MODE mode;
} tBTM_CLB_REGISTER_DATA;

typedef struct {
  tBTM_STATUS status;
  tBTM_CLB_HANDLE handle;
  UINT8 lt_addr;
} tBTM_CLB_DEREGISTER_DATA;

typedef struct {
  UINT8 status;
  tBTM_CLB_HANDLE handle;
  UINT8 lt_addr;
  /* The interval the controller settled on, within the minimum and maximum given to
     BTM_ClbTxStart. */
  UINT16 interval;
} tBTM_CLB_TX_START_DATA;

typedef struct {
  UINT8 status;
  tBTM_CLB_HANDLE handle;
  UINT8 lt_addr;
} tBTM_CLB_TX_STOP_DATA;

typedef struct {
  UINT8 status;
  tBTM_CLB_HANDLE handle;
  UINT8 lt_addr;
} tBTM_CLB_STREAM_TX_CFM_DATA;

/* Status, handle and lt_addr lead all five members in the same order, so they can be read before
   the event is decoded; mode and interval can't. */
typedef union {
  tBTM_CLB_REGISTER_DATA reg;
  tBTM_CLB_DEREGISTER_DATA dereg;
  tBTM_CLB_TX_START_DATA tx_start;
  tBTM_CLB_TX_STOP_DATA tx_stop;
  tBTM_CLB_STREAM_TX_CFM_DATA stream_tx_cfm;
} tBTM_CLB_EVENT_DATA;

typedef void(tBTM_CLB_EVENTS_CB)(tBTM_CLB_EVENT event, tBTM_CLB_EVENT_DATA *p_data);

/* There is no output parameter for the handle: it arrives in the BTM_CLB_REGISTER_EVT record, and
   the other calls need it. A logical transport address has 3 bits, and 0 is reserved for ordinary
   broadcast. */
tBTM_STATUS BTM_ClbRegister(tBTM_CLB_MODE mode, UINT8 lt_addr, tBTM_CLB_EVENTS_CB *p_callback);
tBTM_STATUS BTM_ClbDeregister(tBTM_CLB_HANDLE handle);
tBTM_STATUS BTM_ClbTxStart(tBTM_CLB_HANDLE handle, UINT8 lpo_allowed, UINT16 packet_type,
                           UINT16 interval_min, UINT16 interval_max, UINT8 nb_retransmission);
tBTM_STATUS BTM_ClbTxStop(tBTM_CLB_HANDLE handle);
tBTM_STATUS BTM_ClbTxData(tBTM_CLB_HANDLE handle, UINT8 *p_data, UINT16 length);
/* No length argument, unlike BTM_ClbTxData, because a BT_HDR buffer carries its own. */
tBTM_STATUS BTM_ClbTxBuf(tBTM_CLB_HANDLE handle, BT_HDR *p_buf);
/* Receivers use the synchronization train to find the timing of the broadcast. It takes no handle,
   so it isn't tied to one registered channel. */
tBTM_STATUS BTM_ClbSyncTrainStart(void);

#endif /* BTM_API_H */
