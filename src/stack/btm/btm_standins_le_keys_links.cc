/* Stands in for the security manager's registration and its security-callback report, which the
 * BR/EDR security module provides: the registration keeps the application's callbacks and, on an
 * LE host, hands LE pairing events to the LE part and makes the local LE identity when there is
 * none; the report calls the record's pending callback once. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/smp/smp_api.h"

BOOLEAN BTM_SecRegister(tBTM_APPL_INFO *p_cb_info) {
  if (HCI_LE_HOST_SUPPORTED(btm_cb.devcb.local_lmp_features[1]) && p_cb_info->p_le_callback) {
    SMP_Register(btm_proc_smp_cback);
    static const BT_OCTET16 zero = {0};
    if (memcmp(btm_cb.devcb.id_keys.ir, zero, sizeof(BT_OCTET16)) == 0)
      btm_ble_reset_id();
  }
  btm_cb.api = *p_cb_info;
  return TRUE;
}

void btm_sec_dev_rec_cback_event(tBTM_SEC_DEV_REC *p_dev_rec, UINT8 res, BOOLEAN is_le_transport) {
  tBTM_SEC_CALLBACK *p_callback = p_dev_rec->p_callback;
  if (p_callback == NULL)
    return;
  p_dev_rec->p_callback = NULL;
  p_callback(p_dev_rec->bd_addr, is_le_transport ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR,
             p_dev_rec->p_ref_data, res);
}
