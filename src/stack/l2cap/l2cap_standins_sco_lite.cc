/* Stands in for L2CAP's lite-stack synchronisation until the L2CAP module lands: a switch is
 * always allowed and there are no channels to move. */
#include "stack/l2cap/l2c_int.h"

BOOLEAN l2c_sync_notify(UINT8 code) {
  return TRUE;
}

void l2c_sync_rcv_sync_info(BT_HDR *p_msg) {}

void l2c_sync_request(tBTM_SYNC_INFO *p_sync_info, tBTM_SYNC_CPLT_CBACK *p_cback) {
  p_cback(BTM_SUCCESS);
}

void l2c_sync_reset(void) {}
