/* Stands in for the remote-name, inquiry and LE functions that the security manager calls
 * while those are being built: a name request goes straight to the controller,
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

BOOLEAN btm_ble_init_pseudo_addr(tBTM_SEC_DEV_REC *p_dev_rec, BD_ADDR new_pseudo_addr) {
  return FALSE;
}

/* LE keys, LE encryption and the resolving list: no LE keys, no LE encryption, every device
 * reached over BR/EDR. */
BOOLEAN BTM_UseLeLink(BD_ADDR bd_addr) {
  return FALSE;
}

void BTM_ReadDevInfo(BD_ADDR remote_bda, UINT8 *p_dev_type, UINT8 *p_addr_type) {
  *p_dev_type = BT_DEVICE_TYPE_BREDR;
  *p_addr_type = 0;
}

void btm_ble_reset_id(void) {}

tBTM_STATUS btm_ble_set_encryption(BD_ADDR bd_addr, void *p_ref_data, UINT8 link_role) {
  return BTM_WRONG_MODE;
}

void btm_ble_link_encrypted(BD_ADDR bd_addr, UINT8 encr_enable) {}

UINT8 btm_proc_smp_cback(UINT8 event, BD_ADDR bd_addr, void *p_data) {
  return BTM_SUCCESS;
}

BOOLEAN btm_ble_resolving_list_remove_dev(tBTM_SEC_DEV_REC *p_dev_rec) {
  return FALSE;
}
