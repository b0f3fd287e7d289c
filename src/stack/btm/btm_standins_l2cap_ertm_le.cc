/* Stands in for the device manager's LE connection state, its queue of pending direct
 * connections, the parameter-update report and the data length request until the LE link code
 * of the device manager lands: the state lives in the LE control block, nothing is queued and
 * the data length goes straight to the controller. */
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/hcic/hcimsgs.h"

BOOLEAN btm_ble_suspend_bg_conn(void) {
  return FALSE;
}

UINT8 btm_ble_get_conn_st(void) {
  return btm_cb.ble_ctr_cb.conn_state;
}

void btm_ble_set_conn_st(UINT8 new_st) {
  btm_cb.ble_ctr_cb.conn_state = new_st;
}

void btm_ble_enqueue_direct_conn_req(void *p_param) {}

void btm_ble_conn_param_update(BD_ADDR bd_addr, UINT8 status, UINT16 conn_interval,
                               UINT16 conn_latency, UINT16 conn_timeout) {}

tBTM_STATUS BTM_SetDataChannelPDULength(BD_ADDR bd_addr, UINT16 tx_pdu_length) {
  tACL_CONN *p_acl = btm_bda_to_acl(bd_addr, BT_TRANSPORT_LE);
  if (p_acl == NULL)
    return BTM_WRONG_MODE;
  return btsnd_hcic_ble_set_data_length(p_acl->hci_handle, tx_pdu_length, 2120) ? BTM_SUCCESS
                                                                                : BTM_NO_RESOURCES;
}
