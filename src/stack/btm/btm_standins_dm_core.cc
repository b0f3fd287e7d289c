/* Stand-ins for the security and LE-key functions the device manager calls, until those
 * modules land. */
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"

BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *) {
  return TRUE;
}
BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK *) {
  return TRUE;
}
void BTM_SetPairableMode(BOOLEAN, BOOLEAN) {}
void BTM_BleLoadLocalKeys(UINT8, tBTM_BLE_LOCAL_KEYS *) {}
