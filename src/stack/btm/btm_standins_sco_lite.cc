/* Stands in for the power manager's mode request until that module lands: the one use the SCO
 * links make of it, a one-shot wish for the active mode, leaves sniff or park. */
#include "stack/btm/btm_int.h"
#include "stack/hcic/hcimsgs.h"

tBTM_STATUS BTM_SetPowerMode(UINT8 pm_id, BD_ADDR remote_bda, void *p_mode) {
  if (p_mode == NULL)
    return BTM_ILLEGAL_VALUE;
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  switch (btm_cb.pm_mode_db[p - btm_cb.acl_db].state) {
    case BTM_PM_ST_ACTIVE:
      return BTM_SUCCESS;
    case 2 /* sniff */:
      return btsnd_hcic_exit_sniff_mode(p->hci_handle) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
    case 3 /* park */:
      return btsnd_hcic_exit_park_mode(p->hci_handle) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
    default:
      return BTM_MODE_UNSUPPORTED;
  }
}
