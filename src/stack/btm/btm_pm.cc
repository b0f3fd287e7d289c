/* Power modes: the per-link state allocated with a link, the reset step of the bring-up and
 * the mode query of the role switch. */
#include <string.h>

#include "stack/btm/btm_int.h"

#define BTM_PM_SET_ONLY_ID_NONE 0xFF

void btm_pm_reset(void) {
  UINT8 pend_id = btm_cb.pm_pend_id;
  tBTM_PM_STATUS_CBACK *cb = NULL;
  if (pend_id <= 1 && (btm_cb.pm_reg_db[pend_id].mask & BTM_PM_REG_NOTIF))
    cb = btm_cb.pm_reg_db[pend_id].cback;
  btm_cb.pm_reg_db[0].mask = BTM_PM_REC_NOT_USED;
  btm_cb.pm_reg_db[1].mask = BTM_PM_REC_NOT_USED;
  if (cb != NULL) {
    BD_ADDR bda = {0};
    if (btm_cb.pm_pend_link < MAX_L2CAP_LINKS)
      memcpy(bda, btm_cb.acl_db[btm_cb.pm_pend_link].remote_addr, BD_ADDR_LEN);
    cb(bda, BTM_PM_STS_ERROR, BTM_DEV_RESET, 0);
  }
  btm_cb.pm_pend_link = MAX_L2CAP_LINKS;
}

void btm_pm_sm_alloc(UINT8 ind) {
  if (ind >= MAX_L2CAP_LINKS)
    return;
  tBTM_PM_MCB *p = &btm_cb.pm_mode_db[ind];
  memset(p, 0, sizeof(*p));
  p->state = BTM_PM_ST_ACTIVE;
  BTM_TRACE_DEBUG("btm_pm_sm_alloc ind:%d st:%d", ind, p->state);
}

tBTM_STATUS BTM_ReadPowerMode(BD_ADDR remote_bda, UINT8 *p_mode) {
  tACL_CONN *p = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
  if (p == NULL)
    return BTM_UNKNOWN_ADDR;
  *p_mode = btm_cb.pm_mode_db[p - btm_cb.acl_db].state;
  return BTM_SUCCESS;
}
