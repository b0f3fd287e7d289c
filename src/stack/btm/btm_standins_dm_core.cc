/* Stand-in for the LE local-key loading the device manager calls, until that module lands. */
#include "stack/btm/btm_ble_api.h"

void BTM_BleLoadLocalKeys(UINT8, tBTM_BLE_LOCAL_KEYS *) {}
