/* Stand-ins for the server module(s) of this folder until the real modules land. */
#include "server/sys/zivo_sv_modules.h"

#include <string.h>

#include "bta/gatt/bta_gattc_ci.h"
#include "bta/gatt/bta_gattc_co.h"
#include "bta/gatt/bta_gattc_int.h"
#include "include/bt_trace.h"

/* No client application holds a stored attribute cache yet: a load request is answered at once
 * with a failure, so the GATT client discovers the peer; save records are dropped. */
void zivo_sv_bta_ble_cl_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_bta_ble_cl_evt_hdlr: e=%d", event);
  if (event != ZIVO_BLE_CL_CACHE_LOAD_EVT || p_data == NULL ||
      length < ZIVO_BLE_CL_CACHE_LOAD_MSG_SIZE)
    return;
  UINT8 *p = (UINT8 *)p_data;
  UINT16 conn_id = (UINT16)(p[0] | (p[1] << 8));
  BD_ADDR bda;
  memcpy(bda, p + 4, BD_ADDR_LEN);
  bta_gattc_ci_cache_load(bda, BTA_GATTC_CI_CACHE_LOAD_EVT, 0, NULL, BTA_GATT_ERROR, conn_id);
}
