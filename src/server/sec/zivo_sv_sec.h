/* Server security module: the pairing policy the device manager's call-outs answer with. */
#ifndef ZIVO_SV_SEC_H
#define ZIVO_SV_SEC_H

#include "bta/dm/bta_dm_int.h"

typedef struct {
  tBTA_IO_CAP io_cap;
  tBTA_AUTH_REQ auth_req;
  tBTA_LE_AUTH_REQ le_auth_req;
} tZIVO_SV_SEC_CB;

extern tZIVO_SV_SEC_CB zivo_sv_sec_cb;

void zivo_sv_sec_load_ble_local_keys(tBTA_DM_BLE_LOCAL_KEY_MASK *p_key_mask, BT_OCTET16 er,
                                     tBTA_BLE_LOCAL_ID_KEYS *p_id_keys);

#endif /* ZIVO_SV_SEC_H */
