/* Stand-ins for the vendor LE functions of the device manager until they land: no vendor
 * command is sent, so each request is refused as if no command could be queued. */
#include "stack/btm/btm_ble_api.h"

tBTM_STATUS BTM_BleEnableFilterCondition(BOOLEAN, tBLE_BD_ADDR *, tBTM_BLE_PF_CMPL_CBACK *) {
  return BTM_NO_RESOURCES;
}
tBTM_STATUS BTM_BleCfgFilterCondition(tBTM_BLE_PF_ACTION, tBTM_BLE_PF_COND_TYPE,
                                      tBTM_BLE_PF_COND_PARAM *, tBTM_BLE_PF_CMPL_CBACK *) {
  return BTM_NO_RESOURCES;
}
tBTM_STATUS BTM_BleAPCFEnable(BOOLEAN, tBTM_BLE_APCF_ENABLE_CMPL_CBACK *) {
  return BTM_NO_RESOURCES;
}
tBTM_STATUS BTM_BleAPCFCfgFilter(tBTM_BLE_APCF_COND_OP, tBTM_BLE_APCF_COND_TYPE,
                                 tBTM_BLE_APCF_FILT_INDEX, tBTM_BLE_APCF_COND_PARAM *,
                                 tBTM_BLE_APCF_CFG_CMPL_CBACK *) {
  return BTM_NO_RESOURCES;
}
tBTM_STATUS BTM_BleMonitorLinkRSSI(BD_ADDR, UINT8, INT8, INT8, INT8, tBTM_BLE_RSSI_CBACK *) {
  return BTM_NO_RESOURCES;
}
tBTM_STATUS BTM_BleMonitorAdvRSSI(UINT8, INT8, INT8, INT8, tBTM_BLE_RSSI_CBACK *) {
  return BTM_NO_RESOURCES;
}
tBTM_STATUS BTM_BleScatternetEnable(BOOLEAN) {
  return BTM_NO_RESOURCES;
}
tBTM_STATUS BTM_BleDynamicScanEnable(BOOLEAN) {
  return BTM_NO_RESOURCES;
}
tBTM_STATUS BTM_TBFCSuspend(UINT8, BD_ADDR) {
  return BTM_ERR_PROCESSING;
}
tBTM_STATUS BTM_SetRemoteDevTBFCMode(BD_ADDR, UINT8) {
  return BTM_UNKNOWN_ADDR;
}
