/* LE vendor set-up at start-up: the LE hardware set-up, the vendor capability read that sizes
 * the controller's resolving list, and the resolving-list clear. */
#include <string.h>

#include "stack/qlmr/qlmr_int.h"

#define BTM_BLE_HW_SETUP_LEN 42
#define BTM_BLE_VENDOR_CAP_RPA_SIZE_BYTE 5

typedef struct {
  UINT8 qlmr_feature_mask;
} tBTM_BLE_QLMR_CB;

static tBTM_BLE_QLMR_CB btm_ble_qlmr_cb;

/* 0xFD53 completion: byte 5 sizes the resolving list; a Command Status carries the status
 * alone and is not read further. */
static void btm_ble_vendor_capability_vsc_cmpl_cback(tBTM_VSC_CMPL *p) {
  if (p->opcode != HCI_VSC_BLE_VENDOR_CAP || p->param_len <= BTM_BLE_VENDOR_CAP_RPA_SIZE_BYTE ||
      p->p_param_buf[0] != 0)
    return;
  UINT8 rpa_size = p->p_param_buf[BTM_BLE_VENDOR_CAP_RPA_SIZE_BYTE];
  if (rpa_size != 0 && btm_cb.ble_ctr_cb.resolving_list_max_size == 0)
    btm_ble_resolving_list_init(rpa_size);
}

void btm_ble_vendor_capability_init(void) {
  if (BTM_VendorSpecificCommand(HCI_VSC_BLE_VENDOR_CAP, 0, NULL,
                                btm_ble_vendor_capability_vsc_cmpl_cback) != BTM_CMD_STARTED)
    BTM_TRACE_ERROR("LE Get_Vendor Capabilities Command Failed.");
}

void btm_ble_qlmr_init(void) {
  memset(&btm_ble_qlmr_cb, 0, sizeof(btm_ble_qlmr_cb));
  if (!HCI_LE_HOST_SUPPORTED(btm_cb.devcb.local_lmp_features[1]))
    return;
  UINT8 hw[BTM_BLE_HW_SETUP_LEN] = {0};
  hw[0] = 0x01;
  hw[1] = 0x04;
  hw[34] = 0x0A;
  hw[36] = 0x03;
  hw[38] = 0x65;
  hw[39] = 0x07;
  hw[40] = 0xFF;
  BTM_TRACE_DEBUG("btm_ble_hw_setup maxTxRxPair %d", hw[40]);
  if (BTM_VendorSpecificCommand(HCI_VSC_BLE_HW_SETUP, sizeof(hw), hw, NULL) != BTM_SUCCESS)
    BTM_TRACE_ERROR("get buffer failure for btm_ble_hw_setup");
  btm_ble_vendor_capability_init();
  btm_ble_clear_resolving_list();
}
