/*
 * Link-time replacements for the calls that the GATT client makes outside GATT. They share one
 * global state: some calls record their arguments there, some answer from values a test has set,
 * and the rest return constants. An SDP search only stores its callback; the test fills in the
 * records and runs that callback itself, and the lookups then walk those records.
 */
#include "bta_gattc_fakes.h"

#include <cstring>

#include "bta/ar/bta_ar_api.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/fm/bta_fm_api.h"
#include "bta/gps/bta_gps_api.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_task.h"
#include "stack/btm/btm_int.h"

namespace fgattc {
State g;
void Reset() {
  // Assigning a fresh State also restores the non-zero default, sdp_ok = true, and drops a
  // callback kept from an earlier search.
  g = State();
}
}  // namespace fgattc

using fgattc::g;

UINT8 L2CA_GetBleConnRole(BD_ADDR) {
  return g.role;
}
BOOLEAN L2CA_EnableUpdateBleConnParams(BD_ADDR, BOOLEAN enable) {
  g.conn_param_updates.push_back(enable != FALSE);
  return TRUE;
}

void zivo_sv_cback_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  const uint8_t *p = (const uint8_t *)p_data;
  // The bytes are copied, so a test can inspect them after the caller's buffer is gone. The module
  // is not kept; records differ by event alone.
  g.forwarded.push_back({event, fgattc::Bytes(p, p + length)});
}

/* The LE module's forward, for the tests that do not link the module (a test that does uses the
 * module's own, which puts the owner's connection in front): the record as the call-out made
 * it. */
__attribute__((weak)) void zivo_sv_ble_forward(tZIVO_MODULE_ID module, UINT16 event,
                                               const void *p_data, UINT16 length) {
  zivo_sv_cback_forward(module, event, const_cast<void *>(p_data), length);
}

BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB *, UINT32, UINT16 num_uuid, tBT_UUID *p_uuid_list,
                            UINT16 num_attr, UINT16 *p_attr_list) {
  g.sdp_uuids.assign(p_uuid_list, p_uuid_list + num_uuid);
  g.sdp_attrs.assign(p_attr_list, p_attr_list + num_attr);
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(UINT8 *, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *p_cb) {
  // Counted before the refusal check, so refused searches count too.
  g.sdp_searches++;
  if (!g.sdp_ok)
    return FALSE;
  g.sdp_cb = p_cb;
  return TRUE;
}
// Records of the fake database stand for themselves.
tSDP_DISC_REC *SDP_FindServiceInDb(tSDP_DISCOVERY_DB *, UINT16, tSDP_DISC_REC *p_start_rec) {
  if (g.sdp_recs.empty())
    return nullptr;
  // A null start yields the first record, any other the one after it. With two records the third
  // call reaches data() + 2 and returns null. The vector must not be resized during a walk.
  fgattc::SdpRec *p = (fgattc::SdpRec *)p_start_rec;
  p = p ? p + 1 : &g.sdp_recs[0];
  return p < g.sdp_recs.data() + g.sdp_recs.size() ? (tSDP_DISC_REC *)p : nullptr;
}
BOOLEAN SDP_FindServiceUUIDInRec(tSDP_DISC_REC *p_rec, tBT_UUID *p_uuid) {
  *p_uuid = ((fgattc::SdpRec *)p_rec)->uuid;
  return TRUE;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC *p_rec, UINT16 layer_uuid,
                                      tSDP_PROTOCOL_ELEM *p_elem) {
  if (layer_uuid != 0x0007)
    return FALSE;
  p_elem->protocol_uuid = layer_uuid;
  p_elem->num_params = 2;
  // The handle range travels as the two parameters: a record of 0x10 to 0x12 gives params 0x10 and
  // 0x12.
  p_elem->params[0] = ((fgattc::SdpRec *)p_rec)->s_handle;
  p_elem->params[1] = ((fgattc::SdpRec *)p_rec)->e_handle;
  return TRUE;
}

// The rest of what the system manager calls: nothing of it runs in these tests.
UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 BTM_GetNumScoLinks(void) {
  return 0;
}
tBTM_STATUS BTM_SetDeviceClass(UINT8 *) {
  return BTM_SUCCESS;
}
UINT8 *BTM_ReadDeviceClass(void) {
  // Static, so the returned pointer outlives the call.
  static DEV_CLASS dev_class;
  return dev_class;
}
tBTM_DEV_STATUS_CB *BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB *) {
  return nullptr;
}
// The callback is ignored here, as in the other enable calls below, so nothing that waits for it
// would proceed.
tBTA_STATUS BTA_FmEnable(tBTA_FM_FUNC_MASK, tBTA_FM_CBACK *, UINT8) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_FmDisable(void) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_GpsEnable(tBTA_GPS_CBACK *) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_GpsDisable(void) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_EnableBluetooth(tBTA_DM_SEC_CBACK *) {
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_DisableBluetooth(void) {
  return BTA_SUCCESS;
}
BOOLEAN BTA_DmIsDeviceUp(void) {
  return TRUE;
}
void bta_ar_init(void) {}
void bta_rt_init(void) {}
void bta_sys_hw_co_enable(tBTA_SYS_HW_MODULE) {}
void bta_sys_hw_co_disable(tBTA_SYS_HW_MODULE) {}
