/* The server task's forwarders as the application layer's call-outs see them in unit tests that
 * link no server: forwarded events reach nobody and no report is taken by the NFC relay. They
 * are weak, so a test that links the server's own forwarders gets those. */
#include "server/ble/zivo_sv_ble_int.h"
#include "server/hh/zivo_sv_hh.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_fs.h"
#include "server/sys/zivo_task.h"
#include "udrv/uipc.h"

__attribute__((weak)) void zivo_sv_cback_forward(tZIVO_MODULE_ID, UINT16, void *, UINT16) {}
__attribute__((weak)) BOOLEAN zivo_sv_co_forward(tZIVO_MODULE_ID, UINT16, void *, UINT16) {
  return TRUE;
}
__attribute__((weak)) void zivo_sv_ble_forward(tZIVO_MODULE_ID, UINT16, const void *, UINT16) {}
__attribute__((weak)) BOOLEAN zivo_sv_hh_nsa_received(BD_ADDR, UINT8 *, UINT16) {
  return FALSE;
}

/* Without the server's file calls and IPC paths, the LE HID report cache stays empty. */
__attribute__((weak)) tUIPC uipc_cb;
__attribute__((weak)) int zivo_sv_fs_open_private(const char *, int) {
  return -1;
}

/* The server task's kept posts (server/sys/zivo_sv_owner.cc), which the call-outs use too, answer
 * departed owners over the control socket: without a server nobody is connected. */
__attribute__((weak)) tZIVO_CONN_ID zivo_sv_client_conn_id(tZIVO_CLIENT_NB) {
  return ZIVO_CONN_ID_NONE;
}
__attribute__((weak)) tZIVO_STATUS zivo_sv_send_control_status_to_conn(tZIVO_CONN_ID, tZIVO_MSG_ID,
                                                                       tZIVO_STATUS) {
  return ZIVO_SUCCESS;
}
