/* Stand-ins for the server module(s) of this folder until the real modules land. */
#include "server/sys/zivo_sv_modules.h"

#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"

void zivo_sv_sec_init(void) {}

void zivo_sv_sec_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  APPL_TRACE_ERROR("zivo_sv_sec_hdlr: msg=%d unsupported", message_id);
  UINT8 status[2] = {ZIVO_MSG_ID_NOT_SUPPORTED & 0xFF, ZIVO_MSG_ID_NOT_SUPPORTED >> 8};
  zivo_sv_send_control_data_to_client(client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY),
                                      status, sizeof(status));
}

void zivo_sv_sec_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_sec_client_disconnected: c=%d", client_num);
}

void zivo_sv_bta_sec_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_bta_sec_evt_hdlr: e=%d", event);
}

void zivo_sv_sec_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  APPL_TRACE_DEBUG("zivo_sv_sec_bta_co_evt_hdlr: e=%d", event);
}

/* No device is listed as having to authenticate before service discovery. */
BOOLEAN zivo_sv_check_auth_for_sdp(BD_ADDR bd_addr) {
  return FALSE;
}

#include "server/sec/zivo_sv_sec.h"

/* The module's defaults: no input and no output, and the matching authentication needs. */
tZIVO_SV_SEC_CB zivo_sv_sec_cb = {3, 3, 0x0D};

/* No key file is read yet: nothing is loaded. */
void zivo_sv_sec_load_ble_local_keys(tBTA_DM_BLE_LOCAL_KEY_MASK *, BT_OCTET16,
                                     tBTA_BLE_LOCAL_ID_KEYS *) {}
