/* Stand-ins for the application layer's multi-advertising instances until they land: the
 * requests are accepted within the instance range and go no further. */
#include "server/dm/zivo_sv_dm.h"

tBTA_STATUS BTA_BleEnableAdvInstance(tBTA_BLE_ADV_PARAMS *, tBTA_BLE_MULTI_ADV_CBACK *, void *) {
  return BTA_SUCCESS;
}

tBTA_STATUS BTA_BleCfgAdvInstData(UINT8 inst_id, BOOLEAN, tBTM_BLE_AD_MASK, tBTM_BLE_ADV_DATA *) {
  return (inst_id >= 1 && inst_id <= 4) ? BTA_SUCCESS : BTA_FAILURE;
}

tBTA_STATUS BTA_BleDisableAdvInstance(UINT8 inst_id) {
  return (inst_id >= 1 && inst_id <= 4) ? BTA_SUCCESS : BTA_FAILURE;
}
