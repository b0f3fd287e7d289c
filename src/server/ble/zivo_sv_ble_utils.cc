/* The server's LE module: what its parts share to answer the client and to reach the stack
 * task. */
#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/ble/zivo_sv_ble_int.h"
#include "server/sys/zivo_sv_control.h"

void zivo_sv_ble_status_reply(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tZIVO_STATUS status) {
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY), status);
}

void zivo_sv_ble_send_evt(tZIVO_MSG_ID id, void *p_data, UINT16 length) {
  zivo_sv_send_control_data_to_client(zivo_sv_ble_cb.client_num,
                                      (tZIVO_MSG_ID)(id | ZIVO_MSGID_EVENT), p_data, length);
}

void zivo_sv_ble_exec(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, tBTA_DM_EXEC_CBACK *p_cback,
                      const UINT8 *p_rec, UINT16 len) {
  UINT8 *p_copy = (UINT8 *)GKI_getbuf(len);
  if (p_copy == NULL) {
    APPL_TRACE_ERROR("zivo_sv_ble_exec: msg=%d no buffer", id);
    zivo_sv_ble_status_reply(client, id, ZIVO_BLE_NO_RESOURCES);
    return;
  }
  memcpy(p_copy, p_rec, len);
  if (!bta_dmexecutecallback(p_cback, p_copy)) {
    APPL_TRACE_ERROR("zivo_sv_ble_exec: msg=%d not posted", id);
    GKI_freebuf(p_copy);
    zivo_sv_ble_status_reply(client, id, ZIVO_BLE_NO_RESOURCES);
  }
}
