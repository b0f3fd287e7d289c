/* Stands in for the L2CAP link functions that the security manager calls while L2CAP is being
 * built: an admitted incoming connection is accepted (the local side stays slave), no link can
 * be made for a bonding, and the bonding mark and the link timer do nothing. */
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

BOOLEAN l2c_link_hci_conn_req(BD_ADDR bd_addr) {
  return btsnd_hcic_accept_conn(bd_addr, 1);
}

void l2cu_update_lcb_4_bonding(BD_ADDR p_bd_addr, BOOLEAN is_bonding) {}

BOOLEAN l2cu_start_post_bond_timer(UINT16 handle) {
  return FALSE;
}

tL2C_LCB *l2cu_allocate_lcb(BD_ADDR p_bd_addr, BOOLEAN is_bonding, tBT_TRANSPORT transport) {
  return NULL;
}

void l2cu_release_lcb(tL2C_LCB *p_lcb) {}

BOOLEAN l2cu_create_conn(tL2C_LCB *p_lcb, tBT_TRANSPORT transport) {
  return FALSE;
}
