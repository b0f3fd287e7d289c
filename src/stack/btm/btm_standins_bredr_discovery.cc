/* Stands in for the LE halves of scan modes, inquiry and remote names until LE advertising and
 * scanning land: the mode setters accept every mode (an LE failure would stop the BR/EDR
 * connectable path), an LE inquiry or LE name read cannot start. */
#include "stack/btm/btm_int.h"

tBTM_STATUS btm_ble_set_discoverability(UINT16 combined_mode) {
  return BTM_SUCCESS;
}

tBTM_STATUS btm_ble_set_connectability(UINT16 combined_mode) {
  return BTM_SUCCESS;
}

tBTM_STATUS btm_ble_start_inquiry(UINT8 mode, UINT8 duration, UINT8 filter_cond_type,
                                  tBTM_INQ_FILT_COND *p_filter_cond) {
  return BTM_NO_RESOURCES;
}

void btm_ble_stop_inquiry(void) {}

void btm_clear_all_pending_le_entry(void) {}

tBTM_STATUS btm_ble_read_remote_name(BD_ADDR remote_bda, tBTM_INQ_INFO *p_cur, tBTM_CMPL_CB *p_cb) {
  return BTM_ERR_PROCESSING;
}

BOOLEAN btm_ble_cancel_remote_name(BD_ADDR remote_bda) {
  return FALSE;
}
