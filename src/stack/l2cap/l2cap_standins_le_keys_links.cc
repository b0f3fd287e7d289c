/* Stands in for L2CAP's LE link code, which the L2CAP module provides: a new LE link gets its
 * ACL record as L2CAP makes it, and one made as master ends the connection attempt; a queued direct
 * connection takes the initiator as L2CAP's would (without a connection attempt of its own). */
#include "stack/btm/btm_int.h"
#include "include/hcidefs.h"
#include "stack/l2cap/l2c_int.h"

void l2cble_conn_comp(UINT16 handle, UINT8 role, BD_ADDR bda, UINT8 type, UINT16 conn_interval,
                      UINT16 conn_latency, UINT16 conn_timeout) {
  btm_acl_created(bda, NULL, NULL, handle, role, BT_TRANSPORT_LE);
  if (role == HCI_ROLE_MASTER)
    btm_ble_set_conn_st(BTM_BLE_CONN_IDLE);
}

BOOLEAN l2cble_init_direct_conn(struct t_l2c_lcb *p_lcb) {
  btm_ble_set_conn_st(BTM_BLE_DIR_CONN);
  return TRUE;
}
