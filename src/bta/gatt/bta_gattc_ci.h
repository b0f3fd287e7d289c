/* Call-ins of the GATT client's attribute cache: the client application's answers to the
 * cache call-outs, posted to the stack task with the connection in layer_specific. */
#ifndef BTA_GATTC_CI_H
#define BTA_GATTC_CI_H

#include "bta/gatt/bta_gatt_api.h"

void bta_gattc_ci_cache_open(BD_ADDR server_bda, UINT16 evt, tBTA_GATT_STATUS status,
                             UINT16 conn_id);
void bta_gattc_ci_cache_load(BD_ADDR server_bda, UINT16 evt, UINT16 num_attr,
                             tBTA_GATTC_NV_ATTR *p_attr, tBTA_GATT_STATUS status, UINT16 conn_id);
void bta_gattc_ci_cache_save(BD_ADDR server_bda, UINT16 evt, tBTA_GATT_STATUS status,
                             UINT16 conn_id);

#endif /* BTA_GATTC_CI_H */
