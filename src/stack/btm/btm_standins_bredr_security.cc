/* Stands in for the remote-name, inquiry and LE private-address functions that the security
 * manager calls while those are being built: a name request goes straight to the controller,
 * whose Remote Name Request Complete reaches the security manager through the dispatcher. */
#include "stack/btm/btm_int.h"
#include "stack/hcic/hcimsgs.h"

tBTM_STATUS btm_initiate_rem_name(BD_ADDR remote_bda, tBTM_INQ_INFO *p_cur, UINT8 origin,
                                  UINT32 timeout, tBTM_CMPL_CB *p_cb) {
  if (origin != BTM_RMT_NAME_SEC)
    return BTM_ILLEGAL_VALUE;
  return btsnd_hcic_rmt_name_req(remote_bda, 1, 0, 0) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_ReadRemoteDeviceName(BD_ADDR remote_bda, tBTM_CMPL_CB *p_cb, UINT8 transport) {
  return btsnd_hcic_rmt_name_req(remote_bda, 1, 0, 0) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_CancelRemoteDeviceName(void) {
  return BTM_WRONG_MODE;
}

void btm_inq_stop_on_ssp(void) {}

void btm_inq_clear_ssp(void) {}

BOOLEAN BTM_UseLeLink(BD_ADDR bd_addr) {
  return FALSE;
}

BOOLEAN btm_ble_init_pseudo_addr(tBTM_SEC_DEV_REC *p_dev_rec, BD_ADDR new_pseudo_addr) {
  return FALSE;
}
