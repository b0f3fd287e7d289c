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
#define BTM_BLE_AD_BIT_SERVICE_128 0x10000

/* AD types. */
#define BTM_BLE_AD_TYPE_FLAG 0x01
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
#define BTM_BLE_AD_TYPE_SERVICE_DATA 0x16
#define BTM_BLE_AD_TYPE_APPEARANCE 0x19
#define BTM_BLE_AD_TYPE_32SOL_SRV_UUID 0x1F
#define BTM_BLE_AD_TYPE_32SERVICE_DATA 0x20
#define BTM_BLE_AD_TYPE_128SERVICE_DATA 0x21
#define BTM_BLE_AD_TYPE_PB_ADV 0x29
#define BTM_BLE_AD_TYPE_MESH_MSG 0x2A
#define BTM_BLE_AD_TYPE_MESH_BEACON 0x2B
#define BTM_BLE_AD_TYPE_MANU 0xFF

/* Flags values. */
#define BTM_BLE_LIMIT_DISC_FLAG 0x01
#define BTM_BLE_GEN_DISC_FLAG 0x02
#define BTM_BLE_BREDR_NOT_SPT 0x04
#define BTM_BLE_DMT_CONTROLLER_SPT 0x08
#define BTM_BLE_DMT_HOST_SPT 0x10

/* LE bits of the combined discoverable and connectable modes. */
#define BTM_BLE_NON_DISCOVERABLE 0x0000
#define BTM_BLE_LIMITED_DISCOVERABLE 0x0100
#define BTM_BLE_GENERAL_DISCOVERABLE 0x0200
#define BTM_BLE_DISCOVERABLE_MASK 0x0300
#define BTM_BLE_CONNECTABLE 0x0100
#define BTM_BLE_CONNECTABLE_MASK 0x0100

/* Advertising event types. */
#define BTM_BLE_CONNECT_EVT 0
#define BTM_BLE_CONNECT_DIR_EVT 1
#define BTM_BLE_DISCOVER_EVT 2
#define BTM_BLE_NON_CONNECT_EVT 3
#define BTM_BLE_CONNECT_LO_DUTY_DIR_EVT 4
#define BTM_BLE_SCAN_RSP_EVT 4 /* in received reports */

/* Address types. */
typedef UINT8 tBLE_ADDR_TYPE;
#define BLE_ADDR_PUBLIC 0
#define BLE_ADDR_RANDOM 1

typedef struct {
  tBLE_ADDR_TYPE type;
  BD_ADDR bda;
} tBLE_BD_ADDR;

/* Advertising intervals (0.625 ms). */
#define BTM_BLE_ADV_INT_MIN 0x0020
#define BTM_BLE_ADV_INT_MAX 0x4000
#define BTM_BLE_GAP_ADV_FAST_INT 48
#define BTM_BLE_GAP_ADV_DIR_MIN_INT 400
#define BTM_BLE_GAP_ADV_DIR_MAX_INT 800
#define BTM_BLE_GAP_ADV_INT 160
#define BTM_BLE_GAP_ADV_SLOW_INT 2048

/* Scan intervals and windows (0.625 ms). */
#define BTM_BLE_SCAN_INT_MIN 0x0004
#define BTM_BLE_SCAN_INT_MAX 0x4000
#define BTM_BLE_SCAN_WIN_MIN 0x0004
#define BTM_BLE_SCAN_WIN_MAX 0x4000
#define BTM_BLE_SCAN_PARAM_UNDEF 0xFFFF
#define BTM_BLE_SCAN_FAST_INT 18
#define BTM_BLE_SCAN_FAST_WIN 18
#define BTM_BLE_OBS_OPT_WIN 48
#define BTM_BLE_SCAN_MODE_PASS 0
#define BTM_BLE_SCAN_MODE_ACTI 1
#define BTM_BLE_SCAN_MODE_NONE 0xFF

/* Connectable modes of BTM_BleSetConnMode. */
#define BTM_BLE_CONN_UNDIRECTED 0
#define BTM_BLE_CONN_DIRECTED_HIGH 1
#define BTM_BLE_CONN_DIRECTED_LOW 4

/* Privacy. */
typedef UINT8 tBTM_PRIVACY_MODE;
#define BTM_PRIVACY_NONE 0
#define BTM_PRIVACY_1_1 1

typedef UINT16 tBTM_BLE_STATE_MASK;

/* Item values for the builder. */
typedef struct {
  UINT16 low;
  UINT16 hi;
} tBTM_BLE_INT_RANGE;

typedef struct {
  UINT8 len;
  UINT8 *p_val;
} tBTM_BLE_MANU;

typedef struct {
  UINT8 num_service;
  BOOLEAN list_cmpl;
  UINT16 *p_uuid;
} tBTM_BLE_SERVICE;

typedef struct {
  UINT8 num_service;
  BOOLEAN list_cmpl;
  UINT32 *p_uuid;
} tBTM_BLE_32SERVICE;

typedef struct {
  BOOLEAN list_cmpl;
  UINT8 uuid128[MAX_UUID_SIZE];
} tBTM_BLE_128SERVICE;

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
  BD_ADDR remote_bd_addr;
  UINT8 ble_addr_type;
  UINT8 ble_evt_type;
  INT8 rssi;
  UINT8 flag;
} tBTM_BLE_SCAN_RESULT;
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

tBTM_STATUS BTM_SetDataChannelPDULength(BD_ADDR bd_addr, UINT16 tx_pdu_length);

#endif /* BTM_BLE_API_H */
