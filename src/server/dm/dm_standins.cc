/* Stand-ins for the server module(s) of this folder until the real modules land. */
#include "server/sys/zivo_sv_modules.h"

#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"

#include "gki/gki.h"
#include "server/sys/zivo_boot.h"

#include <string.h>

#include "bta/dm/bta_dm_api.h"
#include "server/sec/zivo_sv_sec.h"

void zivo_sv_dm_init(void) {}

void zivo_sv_dm_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                     UINT16 length) {
  APPL_TRACE_ERROR("zivo_sv_dm_hdlr: msg=%d unsupported", message_id);
  UINT8 status[2] = {ZIVO_MSG_ID_NOT_SUPPORTED & 0xFF, ZIVO_MSG_ID_NOT_SUPPORTED >> 8};
  zivo_sv_send_control_data_to_client(client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY),
                                      status, sizeof(status));
}

void zivo_sv_dm_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_dm_client_disconnected: c=%d", client_num);
}

void zivo_sv_bta_dm_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_bta_dm_evt_hdlr: e=%d", event);
}

void zivo_sv_dm_3ds_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_dm_3ds_evt_hdlr: e=%d", event);
}

void zivo_sv_dm_ble_phy_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_dm_ble_phy_evt_hdlr: e=%d", event);
}

void zivo_sv_dm_ble_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_dm_ble_evt_hdlr: e=%d", event);
}

/* Start time-out in milliseconds; 0 = the default of 20 s. */
static UINT32 zivo_sv_dm_start_timeout;

void zivo_sv_dm_set_start_timeout(UINT32 start_timeout) {
  zivo_sv_dm_start_timeout = start_timeout;
}

/* Waits for the device to come up, polling every 5 ms, at most the start time-out; then
 * enables the device manager. */
tZIVO_STATUS zivo_sv_dm_start_bt(void) {
  UINT32 timeout_ms = zivo_sv_dm_start_timeout ? zivo_sv_dm_start_timeout : 20000;
  UINT32 rounds = timeout_ms / 5;
  for (UINT32 i = 0; !BTM_IsDeviceUp(); i++) {
    if (i >= rounds)
      return ZIVO_START_TIMEOUT;
    GKI_delay(5);
  }
  APPL_TRACE_DEBUG("Bluetooth core initialized!");
  BTA_EnableBluetooth(zivo_sv_dm_security_cback);
  return ZIVO_SUCCESS;
}

/* Known 3D synchronisation types, compared over the given name's length. */
UINT8 zivo_sv_dm_set_3d_type(const char *p_3d_type) {
  static const char *const types[] = {"chip_id", "legacy", "3ds"};
  size_t len = strlen(p_3d_type);
  if (len > 0 && strncmp(p_3d_type, "auto", len) == 0) {
    return 204;
  }
  for (const char *p_type : types) {
    if (strncmp(p_3d_type, p_type, len) == 0) {
      return 0;
    }
  }
  return 200;
}
