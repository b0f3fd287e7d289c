/* Call-outs of the GATT client's attribute cache: the daemon keeps no cache on disk; it hands
 * each discovered cache to the client application and asks it for a stored copy. */
#ifndef BTA_GATTC_CO_H
#define BTA_GATTC_CO_H

#include "bta/gatt/bta_gatt_api.h"

/* Load request, forwarded to the server's LE client module as event 50 (10 bytes). */
#define ZIVO_BLE_CL_CACHE_LOAD_EVT 50
#define ZIVO_BLE_CL_CACHE_LOAD_MSG_SIZE 10
/* Save record, forwarded as event 51 (300 bytes). */
#define ZIVO_BLE_CL_CACHE_SAVE_EVT 51
#define ZIVO_BLE_CL_CACHE_SAVE_MSG_SIZE 300

typedef struct {
  UINT16 conn_id;
  UINT16 status;
  BD_ADDR bd_addr;
} tZIVO_BLE_CL_CACHE_LOAD_MSG;

void bta_gattc_co_cache_open(BD_ADDR server_bda, UINT16 evt, UINT16 conn_id, BOOLEAN to_save);
void bta_gattc_co_cache_load(BD_ADDR server_bda, UINT16 evt, UINT16 start_index, UINT16 conn_id);
void bta_gattc_co_cache_save(BD_ADDR server_bda, UINT16 evt, UINT16 num_attr,
                             tBTA_GATTC_NV_ATTR *p_attr_list, UINT16 attr_index, UINT16 conn_id);
void bta_gattc_co_cache_close(BD_ADDR server_bda, UINT16 conn_id);
void bta_gattc_co_cache_reset(BD_ADDR server_bda);

#endif /* BTA_GATTC_CO_H */
