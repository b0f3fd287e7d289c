/* Stand-in for the security module's device-manager callback until it lands: the enable and
 * disable reports go to the device-management module; every other event is dropped. */
#include "server/dm/zivo_sv_dm.h"

#include "include/bt_trace.h"

void zivo_sv_dm_security_cback(tBTA_DM_SEC_EVT event, tBTA_DM_SEC *p_data) {
  if (event == BTA_DM_ENABLE_EVT || event == BTA_DM_DISABLE_EVT)
    zivo_sv_cback_forward(ZIVO_SV_MODULE_DM, event, p_data, p_data ? sizeof(*p_data) : 0);
  else
    APPL_TRACE_DEBUG("zivo_sv_dm_security_cback: e=%d", event);
}
