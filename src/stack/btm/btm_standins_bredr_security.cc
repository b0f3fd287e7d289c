/* Stands in for the LE functions that the security manager calls while LE keys, LE encryption
 * and the resolving list are being built: no LE keys, no LE encryption, every device reached
 * over BR/EDR. */
#include "stack/btm/btm_int.h"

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
