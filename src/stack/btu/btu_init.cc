/* Start-up of the stack: the control block at boot and the core protocol layers in the
 * stack task. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/l2cap/l2c_int.h"

tBTU_CB btu_cb;

BOOLEAN ZEM_Init(void) {
  memset(&btu_cb, 0, sizeof(btu_cb));
  btu_cb.hcit_acl_pkt_size = HCI_ACL_PKT_SIZE_DEFAULT;
  btu_cb.hcit_ble_acl_pkt_size = HCI_BLE_ACL_PKT_SIZE_DEFAULT;
  btu_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID].cmd_window = 1;
  return TRUE;
}

void btu_init_core(void) {
  btm_init();
  l2c_init();
  sdp_init();
  gatt_init();
  srvc_eng_init();
  SMP_Init();
  btm_ble_init();
}

UINT16 BTU_AclPktSize(void) {
  return btu_cb.hcit_acl_pkt_size;
}

UINT16 BTU_BleAclPktSize(void) {
  return btu_cb.hcit_ble_acl_pkt_size;
}
