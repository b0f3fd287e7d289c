/* GAP: the LE GAP attributes and the peer device-name read that the device manager uses. */
#ifndef GAP_API_H
#define GAP_API_H

#include "include/bt_types.h"

/* A value of the built-in GAP service. */
typedef union {
  UINT16 icon;
  UINT8 *p_dev_name;
  UINT8 addr_resolution;
} tGAP_BLE_ATTR_VALUE;

/* Completion of a peer device-name read: status TRUE on success. */
typedef void(tGAP_BLE_CMPL_CBACK)(BOOLEAN status, BD_ADDR addr, UINT16 length, char *p_name);

#define GATT_UUID_GAP_CENTRAL_ADDR_RESOL 0x2AA6

void GAP_BleAttrDBUpdate(UINT16 attr_uuid, tGAP_BLE_ATTR_VALUE *p_value);
BOOLEAN GAP_BleReadPeerDevName(BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK *p_cback);
BOOLEAN GAP_BleCancelReadPeerDevName(BD_ADDR peer_bda);
BOOLEAN GAP_BleReadPeerPrefConnParams(BD_ADDR peer_bda);

#endif /* GAP_API_H */
