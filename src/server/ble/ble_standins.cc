/* Stand-ins for the server module(s) of this folder until the real modules land. */
#include "server/sys/zivo_sv_modules.h"

#include <string.h>

#include "bta/gatt/bta_gattc_ci.h"
#include "bta/gatt/bta_gattc_co.h"
#include "bta/gatt/bta_gattc_int.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"

void zivo_sv_ble_init(void) {}

void zivo_sv_ble_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_ERROR("zivo_sv_ble_hdlr: msg=%d unsupported", message_id);
  UINT8 status[2] = {ZIVO_MSG_ID_NOT_SUPPORTED & 0xFF, ZIVO_MSG_ID_NOT_SUPPORTED >> 8};
  zivo_sv_send_control_data_to_client(client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY),
                                      status, sizeof(status));
}

void zivo_sv_ble_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_ble_client_disconnected: c=%d", client_num);
}

/* No client application holds a stored attribute cache yet: a load request is answered at once
 * with a failure, so the GATT client discovers the peer; save records are dropped. */
void zivo_sv_bta_ble_cl_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_bta_ble_cl_evt_hdlr: e=%d", event);
  if (event != ZIVO_BLE_CL_CACHE_LOAD_EVT || p_data == NULL ||
      length < ZIVO_BLE_CL_CACHE_LOAD_MSG_SIZE)
    return;
  UINT8 *p = (UINT8 *)p_data;
  UINT16 conn_id = (UINT16)(p[0] | (p[1] << 8));
  BD_ADDR bda;
  memcpy(bda, p + 4, BD_ADDR_LEN);
  bta_gattc_ci_cache_load(bda, BTA_GATTC_CI_CACHE_LOAD_EVT, 0, NULL, BTA_GATT_ERROR, conn_id);
}

void zivo_sv_bta_ble_se_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_bta_ble_se_evt_hdlr: e=%d", event);
}
