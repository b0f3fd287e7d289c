/* Call-outs of the GATT server module: the daemon keeps no GATT server data across power
 * cycles, so no handle range is stored or restored and no peer is remembered as needing a
 * service-changed indication. */
#include <string.h>

#include "bta/gatt/bta_gatts_int.h"
#include "include/bt_trace.h"

void bta_gatts_co_update_handle_range(BOOLEAN is_add, tBTA_GATTS_HNDL_RANGE *p_hndl_range) {
  (void)p_hndl_range;
  APPL_TRACE_DEBUG("bta_gatts_co_update_handle_range: is_add=%d", is_add);
}

BOOLEAN bta_gatts_co_srv_chg(tGATTS_SRV_CHG_CMD cmd, tGATTS_SRV_CHG_REQ *p_req,
                             tGATTS_SRV_CHG_RSP *p_rsp) {
  (void)cmd;
  (void)p_req;
  if (p_rsp != NULL)
    memset(p_rsp, 0, sizeof(*p_rsp));
  return TRUE;
}

BOOLEAN bta_gatts_co_load_handle_range(UINT8 index, tBTA_GATTS_HNDL_RANGE *p_handle_range) {
  (void)index;
  (void)p_handle_range;
  return FALSE;
}
