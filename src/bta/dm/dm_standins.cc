/* Stand-ins for the device manager's lite-stack actions until that part lands: each
 * request is accepted and dropped. */
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "gki/gki.h"

void bta_dm_switch_stack(tBTA_DM_MSG *) {}
void bta_dm_ipc_evt_hdlr(tBTA_DM_MSG *) {}

void bta_dm_hdl_ipc_evt(UINT8, BT_HDR *p_msg) {
  if (p_msg)
    GKI_freebuf(p_msg);
}
void bta_dm_proc_sync_result(UINT8, tBTA_SYS_SYNC_RESULT *) {}
void bta_dm_register_notify_cback(UINT8, tBTA_SYS_NOTIFY_CBACK *) {}
void bta_dm_register_ipc_cback(UINT8, tBTA_SYS_IPC_EVT_CBACK *) {}
tBTA_SYS_SWITCH_STATUS bta_dm_is_switched_to_lite(void) {
  return 0;
}
void bta_dm_register_sync_cback(UINT8, tBTA_SYS_SYNC_REQ_CBACK *) {}
