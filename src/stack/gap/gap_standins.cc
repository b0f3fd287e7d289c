/* Stands in for the GAP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void GAP_Init(void) {}

static UINT8 gap_standin_trace_level = 0;

UINT8 GAP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    gap_standin_trace_level = new_level;
  }
  return gap_standin_trace_level;
}

#include "stack/gap/gap_api.h"

void GAP_BleAttrDBUpdate(UINT16 attr_uuid, tGAP_BLE_ATTR_VALUE *p_value) {}

/* No GATT client yet: a name read cannot be started. */
BOOLEAN GAP_BleReadPeerDevName(BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK *p_cback) {
  return FALSE;
}

BOOLEAN GAP_BleCancelReadPeerDevName(BD_ADDR peer_bda) {
  return FALSE;
}

/* No GATT client yet: the peer's preferred connection parameters cannot be read. */
BOOLEAN GAP_BleReadPeerPrefConnParams(BD_ADDR) {
  return FALSE;
}
