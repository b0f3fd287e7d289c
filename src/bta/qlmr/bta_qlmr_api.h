/* Vendor LE features of the application layer: packet filters, content filters, RSSI
 * monitoring, scatternet and dynamic-scan switches. The functions post requests to the
 * device manager in the stack task. */
#ifndef BTA_QLMR_API_H
#define BTA_QLMR_API_H

#include "bta/sys/bta_sys.h"
#include "stack/btm/btm_ble_api.h"

/* Conditions as the device manager below takes them. */
typedef tBTM_BLE_PF_COND_PARAM tBTA_DM_BLE_PF_COND_PARAM;
typedef tBTM_BLE_APCF_COND_PARAM tBTA_BLE_APCF_COND_PARAM;

/* Completions: older filter (action, condition type, failed), content-filter enable (enable,
 * failed), content-filter condition (action, condition type, failed, entries available). */
typedef void(tBTA_DM_ADV_PF_CBACK)(UINT8 action, UINT8 cond_type, BOOLEAN failed);
typedef tBTM_BLE_APCF_ENABLE_CMPL_CBACK tBTA_DM_APCF_ENABLE_CBACK;
typedef tBTM_BLE_APCF_CFG_CMPL_CBACK tBTA_DM_APCF_CFG_CBACK;
typedef tBTM_BLE_RSSI_CBACK tBTA_DM_BLE_RSSI_CBACK;

/* Parameters of an advertising instance. */
typedef struct {
  UINT16 adv_int_min;
  UINT16 adv_int_max;
  UINT8 adv_type;
  UINT8 channel_map;
  UINT8 adv_filter_policy;
  UINT8 tx_power;
} tBTA_BLE_ADV_PARAMS;
typedef void(tBTA_BLE_MULTI_ADV_CBACK)(UINT8 event, UINT8 inst_id, void *p_ref, UINT8 status);

#define BTA_BLE_MULTI_ADV_MIN 1
#define BTA_BLE_MULTI_ADV_MAX 4
#define BTA_BLE_FEAT_SCATTERNET 1
#define BTA_BLE_FEAT_DYNAMIC_SCAN 2

void BTA_DmBleMonitorLinkRSSI(BD_ADDR conn_addr, UINT8 alert_mask, INT8 low_threshold, INT8 range,
                              INT8 hi_threshold, tBTA_DM_BLE_RSSI_CBACK *p_cback);
void BTA_DmBleMonitorAdvRSSI(UINT8 alert_mask, INT8 low_threshold, INT8 range, INT8 hi_threshold,
                             tBTA_DM_BLE_RSSI_CBACK *p_cback);
void BTA_DmBleCfgFilterCondition(UINT8 action, UINT8 cond_type, tBTA_DM_BLE_PF_COND_PARAM *p_cond,
                                 tBTA_DM_ADV_PF_CBACK *p_cmpl_cback);
void BTA_DmBleEnableFilterCondition(BOOLEAN enable, tBLE_BD_ADDR *p_target,
                                    tBTA_DM_ADV_PF_CBACK *p_cmpl_cback);
void BTA_DmBleCfgAPCFCondition(UINT8 action, UINT8 cond_type, UINT8 filter_index,
                               tBTA_BLE_APCF_COND_PARAM *p_cond,
                               tBTA_DM_APCF_CFG_CBACK *p_cmpl_cback);
void BTA_DmBleEnableAPCF(BOOLEAN enable, tBTA_DM_APCF_ENABLE_CBACK *p_cmpl_cback);
void BTA_DmBleScatternetEnable(BOOLEAN enable);
void BTA_DmBleDynamicScanEnable(BOOLEAN enable);
tBTA_STATUS BTA_BleEnableAdvInstance(tBTA_BLE_ADV_PARAMS *p_params,
                                     tBTA_BLE_MULTI_ADV_CBACK *p_cback, void *p_ref);
tBTA_STATUS BTA_BleUpdateAdvInstParam(UINT8 inst_id, tBTA_BLE_ADV_PARAMS *p_params);
tBTA_STATUS BTA_BleCfgAdvInstData(UINT8 inst_id, BOOLEAN is_scan_rsp, tBTM_BLE_AD_MASK data_mask,
                                  tBTM_BLE_ADV_DATA *p_data);
tBTA_STATUS BTA_BleDisableAdvInstance(UINT8 inst_id);

UINT8 *BTA_ReadQlmrFeatures(void);

#endif /* BTA_QLMR_API_H */
