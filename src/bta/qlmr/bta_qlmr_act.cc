/* Vendor LE features: the vendor handler that the device manager's actions, the power
 * manager and the connection manager call with vendor events 1-15, in the stack task. */
#include <string.h>

#include "bta/qlmr/bta_qlmr_int.h"
#include "bta/sys/bta_sys_int.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_modules.h"
#include "stack/qlmr/qlmr_int.h"

/* Rows 1-2: audio gateway and hands-free unit, neither may suspend its link. */
static const tBTA_DM_PM_TBFC_CFG bta_dm_pm_tbfc_cfg[] = {
    {3, 0, FALSE}, {5, 0xFF, FALSE}, {25, 0xFF, FALSE}};
// The loop in bta_qlmr_tbfc_enb_check takes row 0's id as its bound, so a row added to the table
// needs that id raised with it: 3 covers the rows at index 1 and 2.
const tBTA_DM_PM_TBFC_CFG *p_bta_dm_pm_tbfc_cfg = bta_dm_pm_tbfc_cfg;

/* Completion of the one older-filter operation in progress. */
static tBTA_DM_ADV_PF_CBACK *bta_qlmr_ble_adv_pf_cmpl_cback;

#define BTA_QLMR_PF_ENABLE_KIND 2
#define BTA_QLMR_VORP_TBFC_BIT 0x02

void BTA_QlmrInit(void) {
  APPL_TRACE_API("BTA_QlmrInit");
  bta_sys_vs_register(bta_qlmr_evt_hdlr);
}

UINT8 *BTA_ReadQlmrFeatures(void) {
  APPL_TRACE_API("BTA_ReadQlmrFeatures");
  return BTM_ReadQlmrFeatures();
}

// Both older-filter steps below hand this to BTM as their completion. The status becomes a failed
// flag: 0 gives FALSE, any other value TRUE. The stored callback is not cleared afterwards; it
// stays until the next operation that starts replaces it.
void bta_qlmr_ble_adv_pf_cmpl(UINT8 action, UINT8 cfg_cond, UINT8 status) {
  if (bta_qlmr_ble_adv_pf_cmpl_cback)
    bta_qlmr_ble_adv_pf_cmpl_cback(action, cfg_cond, status != 0);
}

BOOLEAN bta_qlmr_set_def_codec(UINT16 *p_codec) {
  BTM_ConfigI2SPCM(*p_codec, 2, 3, 0);
  return TRUE;
}

BOOLEAN bta_qlmr_set_tbfc_scan_mode(tBTA_SYS_VS_TBFC_SCAN_MODE *p) {
  if (BTM_SetRemoteDevTBFCMode(p->bd_addr, p->mode) != BTM_SUCCESS)
    APPL_TRACE_ERROR("Set remode device TBFC mode failed");
  // A failure is only traced; the caller is still told that the event was handled.
  return TRUE;
}

BOOLEAN bta_qlmr_tbfc_suspend(tBTA_SYS_VS_TBFC_SUSPEND *p) {
  if (BTM_TBFCSuspend(p->pm_id, p->bd_addr) != BTM_CMD_STARTED)
    return FALSE;
  // The peer record is optional. It is marked only after the suspend command has started, so a
  // refused one leaves info and pm_mode_attempted as they were.
  if (p->p_peer_device) {
    p->p_peer_device->info |= BTA_DM_DI_TBFC_SUSPEND;
    p->p_peer_device->pm_mode_attempted = 0x04;
  }
  return TRUE;
}

// Decides in two stages whether a service may suspend its link: the table row first, then the
// peer's feature bits. With the table above, pm_id 25 matches the row at index 2 for any app_id,
// finds use_tbfc FALSE and returns before the peer's bits are read.
BOOLEAN bta_qlmr_tbfc_enb_check(tBTA_SYS_VS_TBFC_CHECK *p) {
  UINT8 count = p_bta_dm_pm_tbfc_cfg[0].id;
  // A count of 0 or 1 means that no row follows the counting one.
  if (count <= 1)
    return FALSE;
  const tBTA_DM_PM_TBFC_CFG *p_row = NULL;
  for (int i = 1; i < count; i++) {
    // The first match wins, so a row for one app_id must stand before a 0xFF row with the same id.
    if (p_bta_dm_pm_tbfc_cfg[i].id == p->pm_id &&
        (p_bta_dm_pm_tbfc_cfg[i].app_id == 0xFF || p_bta_dm_pm_tbfc_cfg[i].app_id == p->app_id)) {
      p_row = &p_bta_dm_pm_tbfc_cfg[i];
      break;
    }
  }
  if (p_row == NULL || !p_row->use_tbfc)
    return FALSE;
  if (!(BTM_ReadVORPFeatureBits(p->bd_addr) & BTA_QLMR_VORP_TBFC_BIT))
    return FALSE;
  if (bta_sys_cb.ppm_cb)
    bta_sys_cb.ppm_cb(BTA_SYS_CONN_SUSPEND, p->pm_id, p->app_id, p->bd_addr);
  return TRUE;
}

BOOLEAN bta_qlmr_ble_feature_enable(tBTA_SYS_VS_BLE_FEAT_ENABLE *p) {
  if (p->feature == BTA_BLE_FEAT_SCATTERNET) {
    BTM_BleScatternetEnable(p->enable);
  } else if (p->feature == BTA_BLE_FEAT_DYNAMIC_SCAN) {
    BTM_BleDynamicScanEnable(p->enable);
  } else {
    APPL_TRACE_ERROR("Unknown featuretype: %d", p->feature);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN bta_qlmr_ble_rssi_monitor(UINT16 event, tBTA_SYS_VS_BLE_RSSI_MONITOR *p) {
  if (event == BTA_VS_BLE_RSSI_CONN_EVT) {
    // Only BTM_NO_RESOURCES counts as a failure, here and in the advertising branch; any other
    // status returns TRUE. The address is used for the connection event alone.
    if (BTM_BleMonitorLinkRSSI(p->bd_addr, p->alert_mask, p->low_threshold, p->range,
                               p->hi_threshold, p->p_cback) == BTM_NO_RESOURCES) {
      APPL_TRACE_ERROR("BTM_BleMonitorLinkRSSI failed");
      return FALSE;
    }
  } else if (BTM_BleMonitorAdvRSSI(p->alert_mask, p->low_threshold, p->range, p->hi_threshold,
                                   p->p_cback) == BTM_NO_RESOURCES) {
    APPL_TRACE_ERROR("BTM_BleMonitorAdvRSSI failed");
    return FALSE;
  }
  return TRUE;
}

BOOLEAN bta_qlmr_ble_adv_pf_enable(tBTA_SYS_VS_BLE_ADV_PF_ENABLE *p) {
  tBTM_STATUS st = BTM_BleEnableFilterCondition(p->enable, p->p_target, bta_qlmr_ble_adv_pf_cmpl);
  // The callback is stored only when a completion is still to come. Any other status settles the
  // request here, and the callback runs at once, with failed FALSE for BTM_SUCCESS. The function
  // returns TRUE either way, because the outcome travels through the callback.
  if (st == BTM_CMD_STARTED)
    bta_qlmr_ble_adv_pf_cmpl_cback = p->p_cmpl_cback;
  else if (p->p_cmpl_cback)
    p->p_cmpl_cback(BTA_QLMR_PF_ENABLE_KIND, 0, st != BTM_SUCCESS);
  return TRUE;
}

BOOLEAN bta_qlmr_ble_adv_pf_condition(tBTA_SYS_VS_BLE_ADV_PF_COND *p) {
  tBTM_STATUS st = BTM_BleCfgFilterCondition(p->action, (UINT8)p->cond_type, p->p_cond,
                                             bta_qlmr_ble_adv_pf_cmpl);
  if (st == BTM_CMD_STARTED)
    bta_qlmr_ble_adv_pf_cmpl_cback = p->p_cmpl_cback;
  else if (p->p_cmpl_cback)
    p->p_cmpl_cback(BTA_QLMR_PF_ENABLE_KIND, (UINT8)p->cond_type, st != BTM_SUCCESS);
  return TRUE;
}

BOOLEAN bta_qlmr_ble_apcf_enable(tBTA_SYS_VS_BLE_APCF_ENABLE *p) {
  // The content filter gives the caller's callback straight to BTM, so it does not touch the slot
  // that the older filter shares. Only a request that did not start is answered here.
  tBTM_STATUS st = BTM_BleAPCFEnable(p->enable, p->p_cmpl_cback);
  if (st != BTM_CMD_STARTED && p->p_cmpl_cback)
    p->p_cmpl_cback(p->enable, st != BTM_SUCCESS);
  return TRUE;
}

BOOLEAN bta_qlmr_ble_apcf_cfg(tBTA_SYS_VS_BLE_APCF_COND *p) {
  tBTM_STATUS st = BTM_BleAPCFCfgFilter(p->action, (UINT8)p->cond_type, p->filter_index, p->p_cond,
                                        p->p_cmpl_cback);
  // The last argument, the entries available, is 0 because a request that did not start has no
  // figure to report.
  if (st != BTM_CMD_STARTED && p->p_cmpl_cback)
    p->p_cmpl_cback(p->action, (UINT8)p->cond_type, st != BTM_SUCCESS, 0);
  return TRUE;
}

BOOLEAN bta_qlmr_evt_hdlr(UINT16 event, void *p) {
  APPL_TRACE_DEBUG("bta_qlmr_evt_hdlr :0x%04x", event);
  if (p == NULL)
    return FALSE;
  // The event number alone fixes the record type behind p, and the casts check nothing, so the
  // caller must pair them correctly. The multi-advertising events 12 to 15 have no case and return
  // FALSE.
  switch (event) {
    case BTA_VS_CREATE_SCO_EVT:
      return bta_qlmr_set_def_codec((UINT16 *)p);
    case BTA_VS_SET_TBFC_MODE_EVT:
      return bta_qlmr_set_tbfc_scan_mode((tBTA_SYS_VS_TBFC_SCAN_MODE *)p);
    case BTA_VS_TBFC_SUSPEND_EVT:
      return bta_qlmr_tbfc_suspend((tBTA_SYS_VS_TBFC_SUSPEND *)p);
    case BTA_VS_TBFC_ENB_CHECK_EVT:
      return bta_qlmr_tbfc_enb_check((tBTA_SYS_VS_TBFC_CHECK *)p);
    case BTA_VS_BLE_FEAT_ENABLE_EVT:
      return bta_qlmr_ble_feature_enable((tBTA_SYS_VS_BLE_FEAT_ENABLE *)p);
    case BTA_VS_BLE_RSSI_CONN_EVT:
    case BTA_VS_BLE_RSSI_ADV_EVT:
      return bta_qlmr_ble_rssi_monitor(event, (tBTA_SYS_VS_BLE_RSSI_MONITOR *)p);
    case BTA_VS_BLE_ADV_PF_ENABLE_EVT:
      return bta_qlmr_ble_adv_pf_enable((tBTA_SYS_VS_BLE_ADV_PF_ENABLE *)p);
    case BTA_VS_BLE_ADV_PF_COND_EVT:
      return bta_qlmr_ble_adv_pf_condition((tBTA_SYS_VS_BLE_ADV_PF_COND *)p);
    case BTA_VS_BLE_APCF_ENABLE_EVT:
      return bta_qlmr_ble_apcf_enable((tBTA_SYS_VS_BLE_APCF_ENABLE *)p);
    case BTA_VS_BLE_APCF_COND_EVT:
      return bta_qlmr_ble_apcf_cfg((tBTA_SYS_VS_BLE_APCF_COND *)p);
    default:
      APPL_TRACE_DEBUG("Unknown BTA VS event: %d", event);
      return FALSE;
  }
}
