/* LE vendor extensions beside the filters: the set-up at start-up (LE hardware set-up, the
 * capability read that sizes the controller's resolving list, the resolving-list clear), the
 * controller's LE feature word, RSSI alerts of links and advertisers, scatternet and dynamic
 * scan, LE burst data, the address filter of an LE inquiry, white-list attributes, and the
 * topology check over the controller's supported LE states. */
#include <string.h>

#include "stack/qlmr/qlmr_int.h"

#define BTM_BLE_HW_SETUP_LEN 42
#define BTM_BLE_VENDOR_CAP_RPA_SIZE_BYTE 5
#define BTM_BLE_RSSI_MONITOR_LEN 8
#define BTM_VSE_BLE_SUBCODE 0xE9
#define BTM_VSE_BLE_RSSI_LINK 2
#define BTM_VSE_BLE_RSSI_ADV 3
/* HCI status "remote user terminated": an inquiry filter change that the controller reports
 * this way still went through. */
#define BTM_BLE_PF_STATUS_TERMINATED 0x13

tBTM_BLE_QLMR_CB btm_ble_qlmr_cb;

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

/* ---- The feature word ---- */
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

tBTM_STATUS btm_ble_write_qlmr_feature(tBTM_VSC_CMPL_CB *p_cback) {
  UINT8 param[5];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, BTM_BLE_META_FEATURE_SUBCODE);
  UINT32_TO_STREAM(p, btm_ble_qlmr_cb.cs_feature);
  return BTM_VendorSpecificCommand(HCI_VSC_BLE_META, sizeof(param), param, p_cback);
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
  return btm_ble_write_qlmr_feature(btm_ble_qlmr_vsc_cmpl_cback);
}

/* Completion of an attribute write for a device already in the controller's list: it takes no
 * entry. */
static void btm_ble_qlmr_wl_rewrite_cmpl_cback(tBTM_VSC_CMPL *p_params) {
  BTM_TRACE_DEBUG("Rewrite of a white list entry's attribute, answer length %d",
                  p_params->param_len);
}

BOOLEAN btm_ble_qlmr_write_device_wl_attribute(UINT8 addr_type, BD_ADDR bd_addr, UINT8 attr_tag,
                                               BOOLEAN new_entry) {
  UINT8 param[9];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, BTM_BLE_META_WL_ATTR_SUBCODE);
  UINT8_TO_STREAM(p, addr_type);
  BDADDR_TO_STREAM(p, bd_addr);
  UINT8_TO_STREAM(p, attr_tag);
  if (BTM_VendorSpecificCommand(
          HCI_VSC_BLE_META, sizeof(param), param,
          new_entry ? btm_ble_qlmr_vsc_cmpl_cback : btm_ble_qlmr_wl_rewrite_cmpl_cback) !=
      BTM_CMD_STARTED) {
    BTM_TRACE_ERROR("Add white list entry with attribute failed");
    return FALSE;
  }
  return TRUE;
}

/* ---- RSSI monitoring ---- */
/* Alerts: {E9, 2, handle (2), alert, rssi} for a link, {E9, 3, address (6), -, alert, rssi} for
 * an advertiser. Anything shorter or of another kind is left alone. */
static void btm_ble_rssi_vse_cback(UINT8 len, UINT8 *p) {
  if (len < 3 || p[0] != BTM_VSE_BLE_SUBCODE)
    return;
  if (p[1] == BTM_VSE_BLE_RSSI_ADV) {
    if (len < 11)
      return;
    BD_ADDR bda;
    UINT8 *pp = p + 2;
    STREAM_TO_BDADDR(bda, pp);
    if (btm_ble_qlmr_cb.p_adv_rssi_cback)
      btm_ble_qlmr_cb.p_adv_rssi_cback(bda, p[9], (INT8)p[10]);
    else
      BTM_TRACE_ERROR("ADV RSSI monitoring is not registered");
  } else if (p[1] == BTM_VSE_BLE_RSSI_LINK) {
    if (len < 6)
      return;
    UINT16 handle = (UINT16)(p[2] | (p[3] << 8));
    UINT8 idx = btm_handle_to_acl_index(handle);
    if (idx >= MAX_L2CAP_LINKS)
      return;
    tACL_CONN *p_acl = &btm_cb.acl_db[idx];
    tBTM_BLE_RSSI_CBACK *p_cback = p_acl->p_rssi_cback;
    if (p_cback)
      p_cback(p_acl->remote_addr, p[4], (INT8)p[5]);
    else
      BTM_TRACE_ERROR("Link RSSI monitoring is not registered");
  }
}

static void btm_ble_qlmr_rssi_vsc_op_cmpl(tBTM_VSC_CMPL *p_params) {
  if (p_params->param_len < 1 || p_params->p_param_buf[0] != 0)
    BTM_TRACE_ERROR("RSSI monitoring starting failed");
}

/* The RSSI feature is on while a link or the advertiser monitor has a callback. */
static tBTM_STATUS btm_ble_update_rssi_feature(void) {
  BOOLEAN wanted = btm_ble_qlmr_cb.p_adv_rssi_cback != NULL;
  for (int i = 0; i < MAX_L2CAP_LINKS && !wanted; i++)
    wanted = btm_cb.acl_db[i].in_use && btm_cb.acl_db[i].p_rssi_cback != NULL;
  return btm_ble_enable_qlmr_feature(wanted, BTM_BLE_QLMR_FEAT_RSSI_MONITOR);
}

/* The monitor of a link that went down ends with it; the controller's RSSI feature goes off
 * once nothing is monitored. The block is out of use already. */
void btm_ble_qlmr_link_down(tACL_CONN *p_acl) {
  p_acl->p_rssi_cback = NULL;
  btm_ble_update_rssi_feature();
}

static tBTM_STATUS btm_ble_send_rssi_monitor(UINT16 handle, UINT8 alert_mask, INT8 low_threshold,
                                             INT8 range, INT8 hi_threshold) {
  BTM_RegisterForVSEvents(btm_ble_rssi_vse_cback, TRUE);
  UINT8 param[BTM_BLE_RSSI_MONITOR_LEN];
  UINT8 *p = param;
  UINT8_TO_STREAM(p, BTM_BLE_META_RSSI_MONITOR);
  UINT8_TO_STREAM(p, 1);
  UINT16_TO_STREAM(p, handle);
  UINT8_TO_STREAM(p, alert_mask);
  UINT8_TO_STREAM(p, (UINT8)low_threshold);
  UINT8_TO_STREAM(p, (UINT8)range);
  UINT8_TO_STREAM(p, (UINT8)hi_threshold);
  return BTM_VendorSpecificCommand(HCI_VSC_BLE_META, sizeof(param), param,
                                   btm_ble_qlmr_rssi_vsc_op_cmpl);
}

tBTM_STATUS BTM_BleMonitorLinkRSSI(BD_ADDR conn_addr, UINT8 alert_mask, INT8 low_threshold,
                                   INT8 range, INT8 hi_threshold,
                                   tBTM_BLE_RSSI_CBACK *p_rssi_cback) {
  tACL_CONN *p_acl = btm_bda_to_acl(conn_addr, BT_TRANSPORT_LE);
  if (p_acl == NULL) {
    BTM_TRACE_ERROR("Unknown LE connection, RSSI monitor fail");
    return BTM_UNKNOWN_ADDR;
  }
  if (alert_mask != 0 && p_rssi_cback == NULL) {
    BTM_TRACE_ERROR("RSSI callback can not be NULL");
    return BTM_ILLEGAL_VALUE;
  }
  p_acl->p_rssi_cback = alert_mask != 0 ? p_rssi_cback : NULL;
  if (btm_ble_update_rssi_feature() == BTM_NO_RESOURCES)
    return BTM_NO_RESOURCES;
  if (alert_mask > BTM_BLE_RSSI_ALERT_MASK_ALL) {
    BTM_TRACE_ERROR("Illegal alert mask, RSSI monitor fail");
    return BTM_ILLEGAL_VALUE;
  }
  return btm_ble_send_rssi_monitor(p_acl->hci_handle, alert_mask, low_threshold, range,
                                   hi_threshold);
}

tBTM_STATUS BTM_BleMonitorAdvRSSI(UINT8 alert_mask, INT8 low_threshold, INT8 range,
                                  INT8 hi_threshold, tBTM_BLE_RSSI_CBACK *p_cback) {
  btm_ble_qlmr_cb.p_adv_rssi_cback = alert_mask != 0 ? p_cback : NULL;
  if (btm_ble_update_rssi_feature() == BTM_NO_RESOURCES)
    return BTM_NO_RESOURCES;
  if (alert_mask > BTM_BLE_RSSI_ALERT_MASK_ALL) {
    BTM_TRACE_ERROR("Illegal alert mask, RSSI monitor fail");
    return BTM_ILLEGAL_VALUE;
  }
  return btm_ble_send_rssi_monitor(0, alert_mask, low_threshold, range, hi_threshold);
}

/* ---- Scatternet and dynamic scan ---- */
/* A switch that is sent or already in place is done as far as the caller is concerned: nobody
 * waits for its completion. */
static tBTM_STATUS btm_ble_switch_feature(BOOLEAN enable, UINT16 feature_bit) {
  tBTM_STATUS st = btm_ble_enable_qlmr_feature(enable, feature_bit);
  return st == BTM_CMD_STARTED ? BTM_SUCCESS : st;
}

tBTM_STATUS BTM_BleScatternetEnable(BOOLEAN enable) {
  tBTM_STATUS st = btm_ble_switch_feature(enable, BTM_BLE_QLMR_FEAT_SCATTERNET);
  if (st != BTM_NO_RESOURCES)
    btm_cb.ble_ctr_cb.scatternet_enable = enable;
  return st;
}

tBTM_STATUS BTM_BleDynamicScanEnable(BOOLEAN enable) {
  return btm_ble_switch_feature(enable, BTM_BLE_QLMR_FEAT_DYNAMIC_SCAN);
}

/* ---- Burst data ---- */
void BTM_RegisterForBurstData(tBTM_BURST_CBACK *p_cback) {
  btm_ble_qlmr_cb.p_burst_cback = p_cback;
}

/* The burst opcode goes in front of the data, in the buffer's headroom; GATT sends the PDU and
 * owns the buffer from here on. */
BOOLEAN BTM_BleSendBurstData(BD_ADDR remote_bda, BT_HDR *p_buf) {
  if (p_buf->offset == 0) {
    BTM_TRACE_ERROR("BTM_BleSendBurstData: no room for the opcode");
    GKI_freebuf(p_buf);
    return FALSE;
  }
  p_buf->offset--;
  p_buf->len++;
  *((UINT8 *)(p_buf + 1) + p_buf->offset) = GATT_OP_BURST_DATA;
  return gatt_send_ble_burst_data(remote_bda, p_buf);
}

/* An ATT PDU with the burst opcode is ours, even when nobody listens for it. */
BOOLEAN btm_process_le_burst_data(tBTU_BURST_DATA_PARAM *p_param) {
  if (p_param->op_code != GATT_OP_BURST_DATA)
    return FALSE;
  if (btm_ble_qlmr_cb.p_burst_cback)
    btm_ble_qlmr_cb.p_burst_cback(p_param->remote_bda, p_param->msg_len, p_param->p_data);
  return TRUE;
}

/* ---- The address filter of an LE inquiry ---- */
static BOOLEAN btm_ble_inq_filter_status_ok(UINT8 status) {
  return status == 0 || status == BTM_BLE_PF_STATUS_TERMINATED;
}

/* Once the address is in the filter, the filter is switched on for every broadcaster. */
static void btm_ble_qlmr_inq_filter_cback(UINT8 action, tBTM_BLE_PF_COND_TYPE cond_type,
                                          tBTM_STATUS status) {
  if (action == BTM_BLE_PF_ENABLE) {
    BTM_TRACE_DEBUG("scan inquiry filter has been enabled: %d", status);
    return;
  }
  if (btm_ble_inq_filter_status_ok(status))
    BTM_BleEnableFilterCondition(TRUE, NULL, btm_ble_qlmr_inq_filter_cback);
}

static void btm_ble_qlmr_clear_inq_filter_cback(UINT8 action, tBTM_BLE_PF_COND_TYPE cond_type,
                                                tBTM_STATUS status) {
  if (action == BTM_BLE_PF_ENABLE) {
    BTM_TRACE_DEBUG("scan inquiry filter has been cleared: %d", status);
    return;
  }
  if (btm_ble_inq_filter_status_ok(status))
    BTM_BleEnableFilterCondition(FALSE, NULL, btm_ble_qlmr_clear_inq_filter_cback);
}

void btm_ble_qlmr_set_inq_filter(UINT8 action, BD_ADDR inq_filter_addr) {
  tBLE_BD_ADDR target;
  UINT8 dev_type;
  bdcpy(target.bda, inq_filter_addr);
  BTM_ReadDevInfo(inq_filter_addr, &dev_type, &target.type);
  if (btm_ble_qlmr_cb.p_adv_pf_cback != NULL)
    return;
  if (btm_ble_update_addr_filter(action, &target) != BTM_CMD_STARTED)
    return;
  btm_ble_qlmr_cb.op_type = (BTM_BLE_PF_ADDR_FILTER << 4) | BTM_BLE_PF_CONFIG;
  btm_ble_qlmr_cb.p_adv_pf_cback = action == BTM_BLE_SCAN_COND_ADD
                                       ? btm_ble_qlmr_inq_filter_cback
                                       : btm_ble_qlmr_clear_inq_filter_cback;
  memset(&btm_ble_qlmr_cb.cur_filter_target, 0, sizeof(btm_ble_qlmr_cb.cur_filter_target));
}

/* ---- Topology check ---- */
#define BTM_BLE_STATE_MAX 10
#define BTM_BLE_STATE_NONE (-1)
/* Row 0, column s - 1: the bit of the controller's supported LE states that says state s may
 * run alone; row r, column c - 1: the bit that says state r may be added while state c runs.
 * Values are bit numbers of the 8-byte supported-states mask (byte * 8 + bit); none: no
 * restriction. States in bit order: connectable adv, initiating, master, slave, low-duty
 * directed adv, high-duty directed adv, non-connectable adv, passive scan, active scan,
 * scannable adv. */
#define N BTM_BLE_STATE_NONE
static const INT8 btm_le_state_combo_tbl[BTM_BLE_STATE_MAX + 1][BTM_BLE_STATE_MAX] = {
    {2, 6, 6, 7, 29, 3, 0, 4, 5, 1},          {N, 32, 35, 38, N, N, N, 10, 14, N},
    {32, N, 28, 41, 34, 33, 16, 22, 23, 17},  {35, 28, 28, 32, 37, 36, 18, 24, 25, 19},
    {38, 41, 41, 38, 40, 39, 20, 26, 27, 21}, {N, 34, 37, 40, N, N, N, N, N, N},
    {N, 33, 36, 39, N, N, N, 11, 15, N},      {N, 16, 18, 20, N, N, N, 8, 12, N},
    {10, 22, 24, 26, 30, 11, 8, N, N, 9},     {14, 23, 25, 27, 31, 15, 12, N, N, 13},
    {N, 17, 19, 21, N, N, N, 9, 13, N},
};
#undef N

static BOOLEAN btm_ble_state_bit_supported(INT8 bit) {
  if (bit == BTM_BLE_STATE_NONE)
    return TRUE;
  return (btm_cb.devcb.le_supported_states[bit / 8] & (1 << (bit % 8))) != 0;
}

BOOLEAN btm_qlmr_ble_topology_check(tBTU_TOPOLOGY_CHECK *p_param) {
  UINT16 mask = p_param->request_state_mask;
  if (mask == 0 || mask > BTM_BLE_STATE_SCAN_ADV_BIT || (mask & (mask - 1)) != 0) {
    BTM_TRACE_ERROR("illegal state requested: %d", mask);
    return FALSE;
  }
  int r = 1;
  while ((mask >> (r - 1)) != 1)
    r++;
  if (!btm_ble_state_bit_supported(btm_le_state_combo_tbl[0][r - 1])) {
    BTM_TRACE_ERROR("state requested not supported: %d", mask);
    return FALSE;
  }
  tBTM_BLE_STATE_MASK cur = btm_cb.ble_ctr_cb.cur_states;
  for (int c = 1; c <= BTM_BLE_STATE_MAX; c++) {
    if (!(cur & (1 << (c - 1))) || btm_ble_state_bit_supported(btm_le_state_combo_tbl[r][c - 1]))
      continue;
    /* A controller that reports the upper half of the table is taken at its word; with only
     * the lower half known the combination is left to the scatternet setting. */
    const UINT8 *s = btm_cb.devcb.le_supported_states;
    if (s[4] | s[5] | s[6] | s[7])
      return FALSE;
    return btm_cb.ble_ctr_cb.scatternet_enable;
  }
  return TRUE;
}
