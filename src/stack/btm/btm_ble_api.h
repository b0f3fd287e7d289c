/* LE part of the device manager: advertising, scanning and observation, private addresses. The
 * types and functions that the application layer, GATT, the SDK layer and L2CAP use. */
#ifndef BTM_BLE_API_H
#define BTM_BLE_API_H

#include "include/bt_types.h"
#include "stack/btm/btm_api.h"

/* Largest advertising data or scan response. */
#define BTM_BLE_AD_DATA_LEN 31
/* Room of the received-report cache (advertising data and scan response together). */
#define BTM_BLE_CACHE_ADV_DATA_MAX 62

/* Items of built advertising data (tBTM_BLE_AD_MASK). */
typedef UINT32 tBTM_BLE_AD_MASK;
/* The bits are joined with OR, for example 0x0003 for name and flags. They are not AD type
   numbers: the name is bit 0x0001 here but type 0x08 or 0x09 on the air. */
#define BTM_BLE_AD_BIT_DEV_NAME 0x0001
#define BTM_BLE_AD_BIT_FLAGS 0x0002
#define BTM_BLE_AD_BIT_MANU 0x0004
#define BTM_BLE_AD_BIT_TX_PWR 0x0008
#define BTM_BLE_AD_BIT_SERVICE_32 0x0010
#define BTM_BLE_AD_BIT_INT_RANGE 0x0020
#define BTM_BLE_AD_BIT_SERVICE 0x0040
#define BTM_BLE_AD_BIT_SERVICE_DATA 0x0100
#define BTM_BLE_AD_BIT_SERVICE_128SOL 0x0400
#define BTM_BLE_AD_BIT_APPEARANCE 0x0800
#define BTM_BLE_AD_BIT_SERVICE_32SOL 0x4000
#define BTM_BLE_AD_BIT_PROPRIETARY 0x8000
/* This bit lies above the low 16, so a mask held in a UINT16 would lose it. */
#define BTM_BLE_AD_BIT_SERVICE_128 0x10000

/* AD types. */
#define BTM_BLE_AD_TYPE_FLAG 0x01
/* UUID lists come in pairs, the complete type being the partial one plus 1: 0x02 and 0x03, 0x04
   and 0x05, 0x06 and 0x07. The name types 0x08 and 0x09 follow the same pattern. */
#define BTM_BLE_AD_TYPE_16SRV_PART 0x02
#define BTM_BLE_AD_TYPE_16SRV_CMPL 0x03
#define BTM_BLE_AD_TYPE_32SRV_PART 0x04
#define BTM_BLE_AD_TYPE_32SRV_CMPL 0x05
#define BTM_BLE_AD_TYPE_128SRV_PART 0x06
#define BTM_BLE_AD_TYPE_128SRV_CMPL 0x07
#define BTM_BLE_AD_TYPE_NAME_SHORT 0x08
#define BTM_BLE_AD_TYPE_NAME_CMPL 0x09
#define BTM_BLE_AD_TYPE_TX_PWR 0x0A
#define BTM_BLE_AD_TYPE_INT_RANGE 0x12
#define BTM_BLE_AD_TYPE_128SOL_SRV_UUID 0x15
/* The service data type depends on the UUID size, and the three values are not consecutive: 0x16
   for 16 bits, 0x20 for 32, 0x21 for 128. */
#define BTM_BLE_AD_TYPE_SERVICE_DATA 0x16
#define BTM_BLE_AD_TYPE_APPEARANCE 0x19
#define BTM_BLE_AD_TYPE_32SOL_SRV_UUID 0x1F
#define BTM_BLE_AD_TYPE_32SERVICE_DATA 0x20
#define BTM_BLE_AD_TYPE_128SERVICE_DATA 0x21
/* The types 0x29 to 0x2B have no bit of their own in tBTM_BLE_AD_MASK. */
#define BTM_BLE_AD_TYPE_PB_ADV 0x29
#define BTM_BLE_AD_TYPE_MESH_MSG 0x2A
#define BTM_BLE_AD_TYPE_MESH_BEACON 0x2B
#define BTM_BLE_AD_TYPE_MANU 0xFF

/* Flags values. */
#define BTM_BLE_LIMIT_DISC_FLAG 0x01
/* Flags are combined with OR: a general discoverable device without BR/EDR sends 0x02 | 0x04 =
   0x06. The limited and general bits exclude each other. */
#define BTM_BLE_GEN_DISC_FLAG 0x02
#define BTM_BLE_BREDR_NOT_SPT 0x04
#define BTM_BLE_DMT_CONTROLLER_SPT 0x08
#define BTM_BLE_DMT_HOST_SPT 0x10

/* LE bits of the combined discoverable and connectable modes. */
#define BTM_BLE_NON_DISCOVERABLE 0x0000
#define BTM_BLE_LIMITED_DISCOVERABLE 0x0100
#define BTM_BLE_GENERAL_DISCOVERABLE 0x0200
/* Mask first, then compare: 0x0201 & 0x0300 gives 0x0200, general discoverable, whatever the low
   byte holds. */
#define BTM_BLE_DISCOVERABLE_MASK 0x0300
/* Same value as BTM_BLE_LIMITED_DISCOVERABLE, so the meaning of 0x0100 depends on whether the word
   is a connectable or a discoverable mode. The two must not be merged into one word. */
#define BTM_BLE_CONNECTABLE 0x0100
#define BTM_BLE_CONNECTABLE_MASK 0x0100

/* Advertising event types. */
#define BTM_BLE_CONNECT_EVT 0
#define BTM_BLE_CONNECT_DIR_EVT 1
#define BTM_BLE_DISCOVER_EVT 2
#define BTM_BLE_NON_CONNECT_EVT 3
/* The value 4 has two meanings: low duty directed advertising when this device advertises, a scan
   response in a received report. */
#define BTM_BLE_CONNECT_LO_DUTY_DIR_EVT 4
#define BTM_BLE_SCAN_RSP_EVT 4 /* in received reports */

/* Address types. */
typedef UINT8 tBLE_ADDR_TYPE;
#define BLE_ADDR_PUBLIC 0
/* An address type can also carry bit 0x02, which btm_identity_addr_to_random_pseudo leaves out
   when it compares types. A plain test for equality with this value misses 3. */
#define BLE_ADDR_RANDOM 1

/* Type and address identify a device only together: the same six bytes with the other type are
   another address. */
typedef struct {
  tBLE_ADDR_TYPE type;
  BD_ADDR bda;
} tBLE_BD_ADDR;

/* Advertising intervals (0.625 ms). */
#define BTM_BLE_ADV_INT_MIN 0x0020
/* Times are in steps of 0.625 ms: 0x0020 is 32 steps or 20 ms, 0x4000 is 16384 steps or 10.24 s. */
#define BTM_BLE_ADV_INT_MAX 0x4000
#define BTM_BLE_GAP_ADV_FAST_INT 48
/* 400 and 800 steps are 250 ms and 500 ms. The fast interval of 48 is 30 ms, the normal one of 160
   is 100 ms, the slow one of 2048 is 1.28 s. */
#define BTM_BLE_GAP_ADV_DIR_MIN_INT 400
#define BTM_BLE_GAP_ADV_DIR_MAX_INT 800
#define BTM_BLE_GAP_ADV_INT 160
#define BTM_BLE_GAP_ADV_SLOW_INT 2048

/* Scan intervals and windows (0.625 ms). */
#define BTM_BLE_SCAN_INT_MIN 0x0004
#define BTM_BLE_SCAN_INT_MAX 0x4000
#define BTM_BLE_SCAN_WIN_MIN 0x0004
#define BTM_BLE_SCAN_WIN_MAX 0x4000
/* Lies outside the valid range of 0x0004 to 0x4000, so it can mark a value as not set. */
#define BTM_BLE_SCAN_PARAM_UNDEF 0xFFFF
#define BTM_BLE_SCAN_FAST_INT 18
/* The window equals the interval (18 steps, 11.25 ms), which means scanning without a pause. A
   window may never be longer than its interval. */
#define BTM_BLE_SCAN_FAST_WIN 18
#define BTM_BLE_OBS_OPT_WIN 48
#define BTM_BLE_SCAN_MODE_PASS 0
#define BTM_BLE_SCAN_MODE_ACTI 1
/* Passive scanning is 0, so "no mode" needs a value of its own and zero cannot be used for it. */
#define BTM_BLE_SCAN_MODE_NONE 0xFF

/* Connectable modes of BTM_BleSetConnMode. */
#define BTM_BLE_CONN_UNDIRECTED 0
/* The three modes have the numbers of the matching advertising event types (0, 1 and 4), hence the
   gap. */
#define BTM_BLE_CONN_DIRECTED_HIGH 1
#define BTM_BLE_CONN_DIRECTED_LOW 4

/* Privacy. */
typedef UINT8 tBTM_PRIVACY_MODE;
#define BTM_PRIVACY_NONE 0
#define BTM_PRIVACY_1_1 1

typedef UINT16 tBTM_BLE_STATE_MASK;

/* Item values for the builder. */
typedef struct {
  /* Shortest and longest preferred connection interval, in steps of 1.25 ms: 24 to 40 means 30 to
     50 ms. */
  UINT16 low;
  UINT16 hi;
} tBTM_BLE_INT_RANGE;

/* len counts the bytes at p_val. Each AD structure spends two bytes on its length and type, so at
   most 29 of the 31 bytes are left for the value. */
typedef struct {
  UINT8 len;
  UINT8 *p_val;
} tBTM_BLE_MANU;

/* num_service counts UUIDs, not bytes: three 16-bit UUIDs take 6 bytes, 8 with length and type.
   list_cmpl makes the difference between the complete and the partial list type. */
typedef struct {
  UINT8 num_service;
  BOOLEAN list_cmpl;
  UINT16 *p_uuid;
} tBTM_BLE_SERVICE;

/* Four bytes for each UUID: seven take 28 bytes, 30 with length and type, and an eighth no longer
   fits in 31. */
typedef struct {
  UINT8 num_service;
  BOOLEAN list_cmpl;
  UINT32 *p_uuid;
} tBTM_BLE_32SERVICE;

/* Holds a single UUID inside the struct and needs no count: one takes 18 bytes with length and
   type, and two would need 34. */
typedef struct {
  BOOLEAN list_cmpl;
  UINT8 uuid128[MAX_UUID_SIZE];
} tBTM_BLE_128SERVICE;

/* The caller picks the AD type in adv_type, which makes room for types without a field of their
   own in tBTM_BLE_ADV_DATA. */
typedef struct {
  UINT8 adv_type;
  UINT8 len;
  UINT8 *p_val;
} tBTM_BLE_PROP_ELEM;

typedef struct {
  UINT8 num_elem;
  tBTM_BLE_PROP_ELEM *p_elem;
} tBTM_BLE_PROPRIETARY;

typedef struct {
  tBT_UUID service_uuid;
  UINT8 len;
  UINT8 *p_val;
} tBTM_BLE_SERVICE_DATA;

/* The data_mask passed along with this struct tells which items are wanted. For items held by
   value, such as appearance, flag and tx_power, zero is a valid value, so only the mask can say
   that one is absent. The device name has a mask bit but no field here. */
typedef struct {
  tBTM_BLE_INT_RANGE int_range;
  tBTM_BLE_MANU *p_manu;
  tBTM_BLE_SERVICE *p_services;
  tBTM_BLE_128SERVICE *p_services_128b;
  tBTM_BLE_32SERVICE *p_service_32b;
  tBTM_BLE_SERVICE *p_sol_services;
  tBTM_BLE_32SERVICE *p_sol_service_32b;
  tBTM_BLE_128SERVICE *p_sol_service_128b;
  tBTM_BLE_PROPRIETARY *p_proprietary;
  tBTM_BLE_SERVICE_DATA *p_service_data;
  UINT16 appearance;
  /* An OR of the flags values above, not one of the mask bits. */
  UINT8 flag;
  UINT8 tx_power;
} tBTM_BLE_ADV_DATA;

/* One raw AD element. */
typedef struct {
  UINT8 *p_ad_data;
  UINT16 len;
  UINT8 ad_type;
} tBTM_BLE_ADV_ELEM;

/* What an SDK-layer observer receives with the report's AD structures. */
typedef struct {
  /* The address is to be read together with ble_addr_type. ble_evt_type uses the numbering of
     received reports, where 4 is a scan response, and rssi is signed because its values are
     negative in practice. */
  BD_ADDR remote_bd_addr;
  UINT8 ble_addr_type;
  UINT8 ble_evt_type;
  INT8 rssi;
  UINT8 flag;
} tBTM_BLE_SCAN_RESULT;
/* The data comes without a total length, as it does for BTM_CheckAdvData: a reader steps from one
   AD structure to the next by their length bytes. */
typedef void(tBTM_BLE_SCAN_RESULT_CBACK)(tBTM_BLE_SCAN_RESULT *p_result, UINT8 *p_adv_data);

/* Number of additional advertising instances the controller offers. */
extern UINT8 rmulp_multiAdvMaxNumAdditionalInstances;

/* Advertising. */
tBTM_STATUS BTM_BleWriteAdvData(tBTM_BLE_AD_MASK data_mask, tBTM_BLE_ADV_DATA *p_data);
tBTM_STATUS BTM_BleWriteScanRsp(tBTM_BLE_AD_MASK data_mask, tBTM_BLE_ADV_DATA *p_data);
tBTM_STATUS BTM_BleWriteAdvRawData(UINT8 num_elem, tBTM_BLE_ADV_ELEM *p_elem);
tBTM_STATUS BTM_BleWriteRawScanRsp(UINT8 num_elem, tBTM_BLE_ADV_ELEM *p_elem);
UINT8 *BTM_CheckAdvData(UINT8 *p_adv, UINT8 type, UINT8 *p_length);
tBTM_STATUS BTM_BleSetAdvParams(UINT16 adv_int_min, UINT16 adv_int_max, tBLE_BD_ADDR *p_dir_bda,
                                UINT8 chnl_map);
void BTM_BleReadAdvParams(UINT16 *adv_int_min, UINT16 *adv_int_max, tBLE_BD_ADDR *p_dir_bda,
                          UINT8 *p_chnl_map);
BOOLEAN BTM_BleUpdateAdvFilterPolicy(UINT8 adv_policy);
tBTM_STATUS BTM_BleBroadcast(BOOLEAN start);
tBTM_STATUS BTM_BleSetConnMode(UINT8 conn_mode);

/* Scanning and observation. */
void BTM_BleSetScanParams(UINT16 scan_interval, UINT16 scan_window, UINT8 scan_mode);
tBTM_STATUS BTM_BleObserve_Tavra(BOOLEAN start, UINT8 duration,
                                 tBTM_BLE_SCAN_RESULT_CBACK *p_results_cb);
tBTM_STATUS BTM_BleObserve(BOOLEAN start, UINT8 duration, tBTM_BLE_SCAN_RESULT_CBACK *p_results_cb,
                           tBTM_CMPL_CB *p_cmpl_cb);

/* Privacy. */
tBTM_STATUS BTM_BleConfigPrivacy(BOOLEAN privacy_mode);

/* ---- LE keys, encryption and pairing ---- */
/* Local keys. */
#define BTM_BLE_KEY_TYPE_ID 1
#define BTM_BLE_KEY_TYPE_ER 2

/* Peer key types (bit set). */
typedef UINT8 tBTM_LE_KEY_TYPE;
/* The distributed keys form a bit set. The three local bits are the peer bits shifted left by
   four: 0x01 and 0x10, 0x02 and 0x20, 0x04 and 0x40. */
#define BTM_LE_KEY_PENC 0x01
#define BTM_LE_KEY_PID 0x02
#define BTM_LE_KEY_PCSRK 0x04
#define BTM_LE_KEY_LENC 0x10
#define BTM_LE_KEY_LID 0x20
#define BTM_LE_KEY_LCSRK 0x40

/* Key security levels. */
#define SMP_SEC_UNAUTHENTICATE 1
#define SMP_SEC_AUTHENTICATED 4

/* rand and ediv belong to this ltk: they are sent with the encryption request so that the peer can
   find the same key. Replacing one without the others breaks encryption after a reconnection. */
typedef struct {
  BT_OCTET16 ltk;
  BT_OCTET8 rand;
  UINT16 ediv;
  UINT8 sec_level;
  UINT8 key_size;
} tBTM_LE_PENC_KEYS;

/* The irk resolves the peer's private addresses, while addr_type and static_addr give the identity
   behind them. btm_ble_addr.cc works with the same values in the device record. */
typedef struct {
  BT_OCTET16 irk;
  tBLE_ADDR_TYPE addr_type;
  BD_ADDR static_addr;
} tBTM_LE_PID_KEYS;

/* The counter belongs to the csrk: it grows with each signed message, so an old value shows a
   repeated one. */
typedef struct {
  UINT32 counter;
  BT_OCTET16 csrk;
  UINT8 sec_level;
} tBTM_LE_PCSRK_KEYS;

typedef struct {
  BT_OCTET16 ltk;
  UINT16 div;
  UINT8 key_size;
  UINT8 sec_level;
} tBTM_LE_LENC_KEYS;

/* Not the layout of tBTM_LE_PCSRK_KEYS: div comes in between and csrk is last, so the two structs
   cannot stand in for each other. */
typedef struct {
  UINT32 counter;
  UINT16 div;
  UINT8 sec_level;
  BT_OCTET16 csrk;
} tBTM_LE_LCSRK_KEYS;

/* The union does not record which member it holds. The key type passed next to it decides, so that
   type must be a single bit here, not a set: BTM_LE_KEY_PID goes with pid_key. */
typedef union {
  tBTM_LE_PENC_KEYS penc_key;
  tBTM_LE_PID_KEYS pid_key;
  tBTM_LE_PCSRK_KEYS pcsrk_key;
  tBTM_LE_LENC_KEYS lenc_key;
  tBTM_LE_LCSRK_KEYS lcsrk_key;
} tBTM_LE_KEY_VALUE;

/* Events to the application layer's LE callback. */
typedef UINT8 tBTM_LE_EVT;
/* The event number tells which member of tBTM_LE_EVT_DATA is valid. The numbers jump from 8 to 12,
   so a table indexed by them needs room for the gap. */
#define BTM_LE_IO_REQ_EVT 1
#define BTM_LE_SEC_REQUEST_EVT 2
#define BTM_LE_KEY_NOTIF_EVT 3
#define BTM_LE_KEY_REQ_EVT 4
#define BTM_LE_OOB_REQ_EVT 5
#define BTM_LE_NC_REQ_EVT 6
#define BTM_LE_COMPLT_EVT 7
#define BTM_LE_PR_KEYPR_NOT_EVT 8
#define BTM_LE_BR_KEYS_REQ_EVT 12
#define BTM_LE_KEY_EVT 13

/* Authentication requirements and key distribution. */
typedef UINT8 tBTM_LE_AUTH_REQ;
#define BTM_LE_AUTH_REQ_BOND 0x01
#define BTM_LE_AUTH_REQ_MITM 0x04
#define BTM_LE_AUTH_REQ_SC_ONLY 0x08
#define BTM_LE_AUTH_REQ_KP_SUPP 0x10
/* The OR of the four bits above: 0x01 + 0x04 + 0x08 + 0x10 = 0x1D. Bit 0x02 is left out, so 0x07 &
   0x1D gives 0x05. A new requirement bit has to be added here too. */
#define BTM_LE_AUTH_REQ_MASK 0x1D
/* A key distribution bit, although it has the value of BTM_LE_AUTH_REQ_SC_ONLY. The two belong in
   different fields. */
#define BTM_LE_KEY_LINK_DERIVE 0x08

/* init_keys are the keys that the initiator of the pairing hands out, resp_keys those of the
   responder. Which of them are this device's own depends on its role. */
typedef struct {
  UINT8 io_cap;
  UINT8 oob_data;
  tBTM_LE_AUTH_REQ auth_req;
  UINT8 max_key_size;
  tBTM_LE_KEY_TYPE init_keys;
  tBTM_LE_KEY_TYPE resp_keys;
} tBTM_LE_IO_REQ;

typedef struct {
  UINT8 reason;
  UINT8 sec_level;
  BOOLEAN is_pair_cancel;
  BOOLEAN smp_over_br;
} tBTM_LE_COMPLT;

typedef struct {
  tBTM_LE_KEY_TYPE key_type;
  tBTM_LE_KEY_VALUE *p_key_value;
} tBTM_LE_KEY;

typedef struct {
  BD_ADDR bd_addr;
  UINT8 notif_type;
} tBTM_LE_PEER_KEYPR_NOTIF;

typedef union {
  tBTM_LE_IO_REQ io_req;
  UINT32 key_notif;
  tBTM_LE_COMPLT complt;
  tBTM_LE_PEER_KEYPR_NOTIF peer_keypr_notif;
  tBTM_LE_KEY key;
} tBTM_LE_EVT_DATA;

/* Local keys as they travel to and from the application layer. */
typedef union {
  /* The two members share memory: id_keys takes 48 bytes, and er lies over ir. Identity keys and
     encryption root therefore travel in separate calls, told apart by BTM_BLE_KEY_TYPE_ID and
     BTM_BLE_KEY_TYPE_ER. */
  struct {
    BT_OCTET16 ir;
    BT_OCTET16 irk;
    BT_OCTET16 dhk;
  } id_keys;
  BT_OCTET16 er;
} tBTM_BLE_LOCAL_KEYS;

/* What to do on a security request. */
typedef UINT8 tBTM_BLE_SEC_REQ_ACT;
#define BTM_BLE_SEC_REQ_ACT_ENCRYPT 1
#define BTM_BLE_SEC_REQ_ACT_PAIR 2
#define BTM_BLE_SEC_REQ_ACT_DISCARD 3

/* First byte of the reference data of an LE encryption request. */
typedef UINT8 tBTM_BLE_SEC_ACT;
#define BTM_BLE_SEC_ENCRYPT 1
#define BTM_BLE_SEC_ENCRYPT_NO_MITM 2
#define BTM_BLE_SEC_ENCRYPT_MITM 3

/* Security state flags of BTM_GetLeSecurityState. */
#define BTM_SEC_LE_LINK_ENCRYPTED 0x01
/* Encryption and pairing are separate bits: 0x05 is an encrypted link with a key paired with MITM
   protection, 0x04 alone the same key on a link not encrypted now. */
#define BTM_SEC_LE_LINK_PAIRED_WITHOUT_MITM 0x02
#define BTM_SEC_LE_LINK_PAIRED_WITH_MITM 0x04

/* The local irk has to be in place before privacy is turned on: btm_gen_resolve_paddr_low hashes
   with it, and bonded peers can resolve the address only with the same key. */
void BTM_BleLoadLocalKeys(UINT8 key_type, tBTM_BLE_LOCAL_KEYS *p_key);
/* The array parameters of these three getters are plain pointers in C, so the caller has to
   provide 16 bytes for each result. */
void BTM_GetDeviceEncRoot(BT_OCTET16 er);
void BTM_GetDeviceIDRoot(BT_OCTET16 irk);
void BTM_GetDeviceDHK(BT_OCTET16 dhk);
tBTM_STATUS BTM_BleStackEnable(BOOLEAN enable);
BOOLEAN BTM_SecAddBleDevice(BD_ADDR bd_addr, BD_NAME bd_name, UINT8 dev_type,
                            tBLE_ADDR_TYPE addr_type);
BOOLEAN BTM_SecAddBleKey(BD_ADDR bd_addr, tBTM_LE_KEY_VALUE *p_le_key, tBTM_LE_KEY_TYPE key_type);
void BTM_BleUpdateLtkSize(BD_ADDR bd_addr, UINT8 enc_key_size);
UINT8 BTM_BleReadSecKeySize(BD_ADDR bd_addr, UINT8 transport);
UINT8 BTM_BleGetSupportedKeySize(BD_ADDR bd_addr);
void BTM_SecurityGrant(BD_ADDR bd_addr, UINT8 res);
void BTM_BlePasskeyReply(BD_ADDR bd_addr, UINT8 res, UINT32 passkey);
void BTM_BleConfirmReply(BD_ADDR bd_addr, UINT8 res);
void BTM_BleOobDataReply(BD_ADDR bd_addr, UINT8 res, UINT8 len, UINT8 *p_data);
BOOLEAN BTM_BleKeyprNotif(BD_ADDR bd_addr, UINT8 kp_val);
BOOLEAN BTM_GetLeSecurityState(BD_ADDR bd_addr, UINT8 *p_le_dev_sec_flags, UINT8 *p_le_key_size);
BOOLEAN BTM_BleSecurityProcIsRunning(BD_ADDR bd_addr);

/* ---- LE links, signing, PHY and parameters ---- */
#define BTM_BLE_SIGNATURE_LEN 12
/* The 12 bytes are a 4-byte sign counter followed by an 8-byte authentication code. */
typedef UINT8 BLE_SIGNATURE[BTM_BLE_SIGNATURE_LEN];

/* Connection-parameter update report (event 0 of the LE callback). */
typedef struct {
  BD_ADDR bd_addr;
  tBTM_STATUS status;
  /* Interval in steps of 1.25 ms, latency in connection events that may be skipped, timeout in
     steps of 10 ms: 24 is 30 ms, and a timeout of 200 is 2 s. */
  UINT16 conn_interval;
  UINT16 conn_latency;
  UINT16 conn_timeout;
} tBTM_BLE_CONN_UPDATE;
#define BTM_BLE_CONN_UPDATE_EVT 0
typedef void(tBTM_BLE_CBACK)(UINT8 event, void *p_data);

/* PHY reports. */
#define BTM_BLE_READ_PHY_EVT 0
#define BTM_BLE_SET_DEFAULT_PHY_EVT 1
#define BTM_BLE_PHY_UPDATE_EVT 2
typedef struct {
  tBTM_STATUS status;
  UINT8 hci_status;
  BD_ADDR bd_addr;
  UINT8 tx_phy;
  UINT8 rx_phy;
} tBTM_BLE_READ_PHY;
typedef struct {
  tBTM_STATUS status;
  UINT8 hci_status;
} tBTM_BLE_SET_DEFAULT_PHY;
/* The event number selects the member: 0 read_phy, 1 set_default_phy, 2 phy_update. The first and
   the last have the same type, so one handler can serve both. */
typedef union {
  tBTM_BLE_READ_PHY read_phy;
  tBTM_BLE_SET_DEFAULT_PHY set_default_phy;
  tBTM_BLE_READ_PHY phy_update;
} tBTM_BLE_PHY_DATA;
typedef void(tBTM_BLE_PHY_CBACK)(UINT8 event, tBTM_BLE_PHY_DATA *p_data);

/* The address in use on a link can differ from the identity address on either side.
   btm_ble_refresh_local_rpa and btm_ble_refresh_peer_rpa keep both addresses in the link's record. */
void BTM_ReadConnectionAddr(BD_ADDR remote_bda, BD_ADDR local_conn_addr,
                            tBLE_ADDR_TYPE *p_addr_type);
BOOLEAN BTM_ReadRemoteConnectionAddr(BD_ADDR pseudo_addr, BD_ADDR conn_addr,
                                     tBLE_ADDR_TYPE *p_addr_type);
BOOLEAN BTM_IsBleConnection(UINT16 conn_handle);
void BTM_ReadDevInfo(BD_ADDR remote_bda, UINT8 *p_dev_type, UINT8 *p_addr_type);
BOOLEAN BTM_UseLeLink(BD_ADDR bd_addr);
BOOLEAN BTM_BleDataSignature(BD_ADDR bd_addr, UINT8 *p_text, UINT16 len, BLE_SIGNATURE signature);
BOOLEAN BTM_BleVerifySignature(BD_ADDR bd_addr, UINT8 *p_orig, UINT16 len, UINT32 counter,
                               UINT8 *p_comp);
void BTM_BleRegPhyCback(tBTM_BLE_PHY_CBACK *p_cback);
void BTM_BleRegCback(tBTM_BLE_CBACK *p_cback);
tBTM_STATUS BTM_BleReadPhy(BD_ADDR remote_bda);
tBTM_STATUS BTM_BleSetDefaultPhy(UINT8 all_phys, UINT8 tx_phy, UINT8 rx_phy);
tBTM_STATUS BTM_BleSetPhy(BD_ADDR remote_bda, UINT8 all_phys, UINT8 tx_phy, UINT8 rx_phy,
                          UINT16 phy_opt);
void BTM_BleSetConnScanParams(UINT16 scan_interval, UINT16 scan_window);
/* The timeout must be longer than 2 * (1 + latency) * interval: with 30 ms and a latency of 4 that
   is 300 ms, so supervision_tout (10 ms steps) has to be above 30. */
void BTM_BleSetPrefConnParams(BD_ADDR bd_addr, UINT16 min_conn_int, UINT16 max_conn_int,
                              UINT16 slave_latency, UINT16 supervision_tout);
tBTM_STATUS BTM_SetDataChannelPDULength(BD_ADDR bd_addr, UINT16 tx_pdu_length);

/* ---- Background connection and white list ---- */
typedef UINT8 tBTM_BLE_CONN_TYPE;
typedef BOOLEAN(tBTM_BLE_SEL_CBACK)(BD_ADDR random_bda, UINT8 *p_remote_name);
BOOLEAN BTM_BleUpdateBgConnDev(BOOLEAN add_remove, BD_ADDR remote_bda);
BOOLEAN BTM_BleUpdateAdvWhitelist(BOOLEAN add_remove, BD_ADDR remote_bda);
BOOLEAN BTM_BleSetBgConnType(tBTM_BLE_CONN_TYPE bg_conn_type, tBTM_BLE_SEL_CBACK *p_select_cback);

/* ---- Vendor LE extensions: packet filters, content filters, RSSI alerts, burst data ---- */
/* Advertising packet filter condition types. */
typedef UINT8 tBTM_BLE_PF_COND_TYPE;
/* These numbers are not those of the content filter further down: manufacturer data is 5 here and
   BTM_BLE_APCF_MANU_DATA is 6, service UUID is 2 here and 3 there. */
#define BTM_BLE_PF_ADDR_FILTER 0
#define BTM_BLE_PF_SRVC_DATA 1
#define BTM_BLE_PF_SRVC_UUID 2
#define BTM_BLE_PF_SRVC_SOL_UUID 3
#define BTM_BLE_PF_LOCAL_NAME 4
#define BTM_BLE_PF_MANU_DATA 5
#define BTM_BLE_PF_TYPE_ALL 6
#define BTM_BLE_PF_TYPE_MAX 7

/* Packet filter actions. */
typedef UINT8 tBTM_BLE_PF_ACTION;
#define BTM_BLE_SCAN_COND_ADD 0
#define BTM_BLE_SCAN_COND_DELETE 1
#define BTM_BLE_SCAN_COND_CLEAR 2

/* Kinds of packet filter operation reported to the completion callback. */
#define BTM_BLE_PF_ENABLE 1
/* Reported as the first argument of tBTM_BLE_PF_CMPL_CBACK. That argument is called action but
   does not hold a tBTM_BLE_PF_ACTION, where 1 and 2 mean delete and clear. */
#define BTM_BLE_PF_CONFIG 2

/* How several UUID conditions combine. */
typedef UINT8 tBTM_BLE_PF_LOGIC_TYPE;
#define BTM_BLE_PF_LOGIC_OR 0
#define BTM_BLE_PF_LOGIC_AND 1

/* data_len is the only length given, so it has to hold for the pattern and its mask alike. The
   company identifier is kept apart and is not part of the pattern. */
typedef struct {
  UINT16 company_id;
  UINT8 data_len;
  UINT8 *p_pattern;
  UINT16 company_id_mask;
  UINT8 *p_pattern_mask;
} tBTM_BLE_PF_MANU_COND;

typedef struct {
  UINT8 data_len;
  UINT8 *p_data;
} tBTM_BLE_PF_LOCAL_NAME_COND;

/* Service data: counted by the host only. */
typedef struct {
  tBT_UUID uuid;
  UINT8 data_len;
  UINT8 *p_pattern;
  UINT8 *p_pattern_mask;
} tBTM_BLE_PF_SRVC_PATTERN_COND;

/* The UUID mask (16 bytes) is not sent to the controller. */
typedef struct {
  tBLE_BD_ADDR *p_target_addr; /* null: any broadcaster */
  tBT_UUID uuid;
  tBTM_BLE_PF_LOGIC_TYPE cond_logic;
  UINT8 *p_uuid_mask;
} tBTM_BLE_PF_UUID_COND;

/* The condition type passed along with the union says which member is filled in. */
typedef union {
  tBLE_BD_ADDR target_addr;
  tBTM_BLE_PF_LOCAL_NAME_COND local_name;
  tBTM_BLE_PF_MANU_COND manu_data;
  tBTM_BLE_PF_UUID_COND srvc_uuid;
  tBTM_BLE_PF_UUID_COND solicitate_uuid;
  tBTM_BLE_PF_SRVC_PATTERN_COND srvc_data;
} tBTM_BLE_PF_COND_PARAM;

/* (kind 1 enable or 2 configure, condition type, status). */
typedef void(tBTM_BLE_PF_CMPL_CBACK)(UINT8 action, tBTM_BLE_PF_COND_TYPE cond_type,
                                     tBTM_STATUS status);

/* Advertising packet content filter: condition types (also the command's first byte),
 * actions and filter index. */
typedef UINT8 tBTM_BLE_APCF_COND_TYPE;
#define BTM_BLE_APCF_ENABLE 0
#define BTM_BLE_APCF_FILTER_SETTING 1
#define BTM_BLE_APCF_ADDR_FILTER 2
#define BTM_BLE_APCF_SRVC_UUID 3
#define BTM_BLE_APCF_SRVC_SOL_UUID 4
#define BTM_BLE_APCF_LOCAL_NAME 5
#define BTM_BLE_APCF_MANU_DATA 6
#define BTM_BLE_APCF_SRVC_DATA 7
/* One more than the last type, usable as a count or an exclusive limit: the valid values are 0 to
   7. */
#define BTM_BLE_APCF_TYPE_MAX 8

typedef UINT8 tBTM_BLE_APCF_COND_OP;
#define BTM_BLE_APCF_COND_ADD 0
#define BTM_BLE_APCF_COND_DELETE 1
#define BTM_BLE_APCF_COND_CLEAR 2

typedef UINT8 tBTM_BLE_APCF_FILT_INDEX;
/* An inclusive limit: indexes 0 to 15 make sixteen filters. */
#define BTM_BLE_APCF_MAX_FILT_INDEX 15

typedef struct {
  UINT8 data_len;
  UINT8 *p_data;
  UINT8 *p_data_mask;
} tBTM_BLE_APCF_DATA_COND;

/* The length of the UUID next to it decides which member applies. */
typedef union {
  UINT16 uuid16_mask;
  UINT32 uuid32_mask;
  UINT8 uuid128_mask[LEN_UUID_128];
} tBTM_BLE_APCF_COND_MASK;

typedef struct {
  tBT_UUID uuid;
  /* Despite its prefix this is no pointer: the mask lies inside the struct and cannot be null. */
  tBTM_BLE_APCF_COND_MASK p_uuid_mask;
} tBTM_BLE_APCF_UUID_COND;

typedef struct {
  UINT16 feat_seln;
  UINT16 logic_type;
  UINT8 filt_logic_type;
  /* Unsigned, while RSSI is an INT8 elsewhere in this header: a threshold of -70 dBm is stored
     here as 186 (0xBA). */
  UINT8 rssi_high_thres;
} tBTM_BLE_APCF_FILT_PARAMS;

/* local_name reuses the packet filter's struct, which has no mask, whereas tBTM_BLE_APCF_DATA_COND
   has one of the same length as its data. */
typedef union {
  tBLE_BD_ADDR target_addr;
  tBTM_BLE_PF_LOCAL_NAME_COND local_name;
  tBTM_BLE_APCF_DATA_COND data;
  tBTM_BLE_APCF_UUID_COND uuid;
  tBTM_BLE_APCF_FILT_PARAMS filter_setting;
} tBTM_BLE_APCF_COND_PARAM;

/* (action, condition type, status, entries still available). */
typedef void(tBTM_BLE_APCF_CFG_CMPL_CBACK)(tBTM_BLE_APCF_COND_OP action,
                                           tBTM_BLE_APCF_COND_TYPE cond_type, UINT8 status,
                                           UINT8 num_avail);
/* (enable, status). */
typedef void(tBTM_BLE_APCF_ENABLE_CMPL_CBACK)(UINT8 enable, UINT8 status);

/* RSSI alerts: (address, alert type, RSSI). */
typedef void(tBTM_BLE_RSSI_CBACK)(BD_ADDR bd_addr, UINT8 alert_type, INT8 rssi);
/* Three alert bits set together: 0x01 | 0x02 | 0x04. */
#define BTM_BLE_RSSI_ALERT_MASK_ALL 0x07

/* Burst data received from a peer: (address, length, data after the opcode). */
typedef void(tBTM_BURST_CBACK)(BD_ADDR bd_addr, UINT16 len, UINT8 *p_data);

tBTM_STATUS BTM_BleEnableFilterCondition(BOOLEAN enable, tBLE_BD_ADDR *p_target,
                                         tBTM_BLE_PF_CMPL_CBACK *p_cmpl_cback);
tBTM_STATUS BTM_BleCfgFilterCondition(tBTM_BLE_PF_ACTION action, tBTM_BLE_PF_COND_TYPE cond_type,
                                      tBTM_BLE_PF_COND_PARAM *p_cond,
                                      tBTM_BLE_PF_CMPL_CBACK *p_cmpl_cback);
tBTM_STATUS BTM_BleAPCFEnable(BOOLEAN enable, tBTM_BLE_APCF_ENABLE_CMPL_CBACK *p_cmpl_cback);
tBTM_STATUS BTM_BleAPCFCfgFilter(tBTM_BLE_APCF_COND_OP action, tBTM_BLE_APCF_COND_TYPE cond_type,
                                 tBTM_BLE_APCF_FILT_INDEX filter_index,
                                 tBTM_BLE_APCF_COND_PARAM *p_cond,
                                 tBTM_BLE_APCF_CFG_CMPL_CBACK *p_cmpl_cback);
tBTM_STATUS BTM_BleMonitorLinkRSSI(BD_ADDR conn_addr, UINT8 alert_mask, INT8 low_threshold,
                                   INT8 range, INT8 hi_threshold,
                                   tBTM_BLE_RSSI_CBACK *p_rssi_cback);
tBTM_STATUS BTM_BleMonitorAdvRSSI(UINT8 alert_mask, INT8 low_threshold, INT8 range,
                                  INT8 hi_threshold, tBTM_BLE_RSSI_CBACK *p_cback);
tBTM_STATUS BTM_BleScatternetEnable(BOOLEAN enable);
tBTM_STATUS BTM_BleDynamicScanEnable(BOOLEAN enable);
void BTM_RegisterForBurstData(tBTM_BURST_CBACK *p_cback);
BOOLEAN BTM_BleSendBurstData(BD_ADDR remote_bda, BT_HDR *p_buf);

#endif /* BTM_BLE_API_H */
