/* Stands in for L2CAP's LE link calls that GATT uses, until the L2CAP module provides them:
 * no link keeps a disconnect reason and the transmit data length stays as it is. */
#include "stack/l2cap/l2c_api.h"

UINT16 L2CA_GetDisconnectReason(BD_ADDR remote_bda, tBT_TRANSPORT transport) {
  return 0;
}

void l2cble_set_fix_chnl_tx_data_len(BD_ADDR remote_bda, UINT16 fix_cid, UINT16 tx_mtu) {}
