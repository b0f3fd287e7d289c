/* The server security module as the device manager's call-outs see it: its defaults, and no
 * LE local keys stored. */
#include "server/sec/zivo_sv_sec.h"

tZIVO_SV_SEC_CB zivo_sv_sec_cb = {3, 3, 0x0D, ZIVO_CLIENT_NONE, ZIVO_CLIENT_NONE, {0}, 0, 0, 0, {}};

void zivo_sv_sec_load_ble_local_keys(tBTA_DM_BLE_LOCAL_KEY_MASK *, BT_OCTET16,
                                     tBTA_BLE_LOCAL_ID_KEYS *) {}
