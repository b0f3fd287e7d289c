/* Stand-ins for the cover-art client of the remote-control service until it is built: each
 * only traces. Whoever builds it deletes them here. */
#include "bta/rc/bta_rc_api.h"
#include "include/bt_trace.h"

void BTA_RcCoverArtEnableClient(tBTA_RC_CAC_CBACK *p_cback, UINT8 app_id) {
  (void)p_cback;
  APPL_TRACE_DEBUG("BTA_RcCoverArtEnableClient app_id:%d", app_id);
}

void BTA_RcCoverArtOpen(UINT8 rc_handle, UINT8 sec_mask) {
  APPL_TRACE_DEBUG("BTA_RcCoverArtOpen handle:%d sec_mask:%d", rc_handle, sec_mask);
}
