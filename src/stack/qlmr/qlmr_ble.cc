/* LE vendor set-up at start-up: the LE hardware set-up, the vendor capability read that sizes
 * the controller's resolving list, and the resolving-list clear. */
#include <string.h>

#include "stack/qlmr/qlmr_int.h"

#define BTM_BLE_HW_SETUP_LEN 42
#define BTM_BLE_VENDOR_CAP_RPA_SIZE_BYTE 5

typedef struct {
  UINT8 qlmr_feature_mask;
  UINT32 cs_feature; /* the vendor feature word as last written */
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

/* Completion of the feature word and white-list attribute writes. */
static void btm_ble_qlmr_vsc_cmpl_cback(tBTM_VSC_CMPL *p_params) {
  if (p_params->param_len < 2) {
    BTM_TRACE_ERROR("wrong length for btm_ble_qlmr_vsc_cmpl_cback");
    return;
  }
  UINT8 status = p_params->p_param_buf[0];
  switch (p_params->p_param_buf[1]) {
    case BTM_BLE_META_FEATURE_SUBCODE:
      BTM_TRACE_DEBUG("QLMR feature enabling status = %d", status);
      break;
    case BTM_BLE_META_WL_ATTR_SUBCODE:
      BTM_TRACE_DEBUG("Add white list entry with attrubute status = %d", status);
      btm_ble_add_2_white_list_complete(status);
      break;
    default:
      break;
  }
}

/* The word keeps the new bit even when its write cannot be queued. */
tBTM_STATUS btm_ble_enable_qlmr_feature(BOOLEAN enable, UINT16 feature_bit) {
  UINT32 feature = enable ? (btm_ble_qlmr_cb.cs_feature | feature_bit)
                          : (btm_ble_qlmr_cb.cs_feature & ~(UINT32)feature_bit);
  if (feature == btm_ble_qlmr_cb.cs_feature) {
    BTM_TRACE_WARNING("feature already enabled/disabled");
    return BTM_SUCCESS;
  }
  btm_ble_qlmr_cb.cs_feature = feature;
  UINT8 param[5];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, BTM_BLE_META_FEATURE_SUBCODE);
  UINT32_TO_STREAM(p, feature);
  return BTM_VendorSpecificCommand(HCI_VSC_BLE_META, sizeof(param), param,
                                   btm_ble_qlmr_vsc_cmpl_cback);
}

BOOLEAN btm_ble_qlmr_write_device_wl_attribute(UINT8 addr_type, BD_ADDR bd_addr, UINT8 attr_tag) {
  UINT8 param[9];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, BTM_BLE_META_WL_ATTR_SUBCODE);
  UINT8_TO_STREAM(p, addr_type);
  BDADDR_TO_STREAM(p, bd_addr);
  UINT8_TO_STREAM(p, attr_tag);
  if (BTM_VendorSpecificCommand(HCI_VSC_BLE_META, sizeof(param), param,
                                btm_ble_qlmr_vsc_cmpl_cback) != BTM_CMD_STARTED) {
    BTM_TRACE_ERROR("Add white list entry with attribute failed");
    return FALSE;
  }
  return TRUE;
}
