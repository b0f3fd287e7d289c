/* GAP: the LE GAP attributes and the peer device-name read that the device manager uses. */
#ifndef GAP_API_H
#define GAP_API_H

#include "include/bt_types.h"

/* A value of the built-in GAP service. */
typedef struct {
  UINT16 int_min;
  UINT16 int_max;
  UINT16 latency;
  UINT16 sp_tout;
} tGAP_BLE_PREF_PARAM;

typedef union {
  tGAP_BLE_PREF_PARAM conn_param;
  BD_ADDR reconn_bda;
  UINT16 icon;
  UINT8 *p_dev_name;
  UINT8 addr_resolution;
} tGAP_BLE_ATTR_VALUE;

/* Completion of a peer device-name read: status TRUE on success. */
typedef void(tGAP_BLE_CMPL_CBACK)(BOOLEAN status, BD_ADDR addr, UINT16 length, char *p_name);

#define GATT_UUID_GAP_DEVICE_NAME 0x2A00
#define GATT_UUID_GAP_ICON 0x2A01
#define GATT_UUID_GAP_PREF_CONN_PARAM 0x2A04
#define GATT_UUID_GAP_CENTRAL_ADDR_RESOL 0x2AA6

void GAP_BleAttrDBUpdate(UINT16 attr_uuid, tGAP_BLE_ATTR_VALUE *p_value);
BOOLEAN GAP_BleReadPeerDevName(BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK *p_cback);
BOOLEAN GAP_BleCancelReadPeerDevName(BD_ADDR peer_bda);
BOOLEAN GAP_BleReadPeerPrefConnParams(BD_ADDR peer_bda);
BOOLEAN GAP_BleReadPeerAddressResolutionCap(BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK *p_cback);

#endif /* GAP_API_H */
