/* The data path beside a server module, for module tests that drive its requests and the
 * service's events but none of its data: the IPC channels open and take whatever is sent
 * (freed, and counted in zivo_test_uipc_sent; the receive notices armed are counted in
 * zivo_test_uipc_rx_armed), closes and client resets are recorded, reads take what a test put in
 * zivo_test_uipc_to_read (nothing by default) as read from connection zivo_test_uipc_read_conn,
 * and the server
 * task's data forwarders reach nobody; they report the event posted unless a test clears
 * zivo_test_sv_forward_posted (the event lost). */
#include "gki/gki.h"
#include "server/sys/zivo_sv_rx_wait.h"
#include "server/sys/zivo_task.h"
#include "udrv/uipc.h"

#include <string.h>

#include <vector>

BOOLEAN zivo_test_sv_forward_posted = TRUE;
int zivo_test_uipc_sent = 0;
int zivo_test_uipc_rx_armed = 0;
/* The channels closed, in order. */
int zivo_test_uipc_closes = 0;
tUIPC_CH_ID zivo_test_uipc_closed[16];
std::vector<UINT8> zivo_test_uipc_to_read;
UINT16 zivo_test_uipc_read_conn = 0;
/* Resets asked for, and the connection the last one named (0: none named). */
int zivo_test_uipc_resets = 0;
UINT16 zivo_test_uipc_reset_conn = 0;

BOOLEAN UIPC_Open(tUIPC_CH_ID, tUIPC_RCV_CBACK *) {
  return TRUE;
}
void UIPC_Close(tUIPC_CH_ID channel_id) {
  zivo_test_uipc_closed[zivo_test_uipc_closes++ % 16] = channel_id;
}
BOOLEAN UIPC_SendBuf(tUIPC_CH_ID, BT_HDR *p_msg) {
  zivo_test_uipc_sent++;
  GKI_freebuf(p_msg);
  return TRUE;
}
UINT32 UIPC_Read(tUIPC_CH_ID, UINT16 *p_conn, UINT8 *p_buf, UINT32 len) {
  if (p_conn != NULL)
    *p_conn = zivo_test_uipc_read_conn;
  size_t n = zivo_test_uipc_to_read.size() < len ? zivo_test_uipc_to_read.size() : len;
  if (n != 0)
    memcpy(p_buf, zivo_test_uipc_to_read.data(), n);
  zivo_test_uipc_to_read.erase(zivo_test_uipc_to_read.begin(),
                               zivo_test_uipc_to_read.begin() + (long)n);
  return (UINT32)n;
}
BOOLEAN UIPC_Ioctl(tUIPC_CH_ID, UINT32 request, void *param) {
  if (request == UIPC_REQ_RX_READY)
    zivo_test_uipc_rx_armed++;
  if (request == UIPC_RESET) {
    zivo_test_uipc_resets++;
    zivo_test_uipc_reset_conn = param != NULL ? *(const UINT16 *)param : 0;
  }
  return TRUE;
}
BOOLEAN zivo_sv_co_forward(tZIVO_MODULE_ID, UINT16, void *, UINT16) {
  return zivo_test_sv_forward_posted;
}
BOOLEAN zivo_sv_uipc_forward(tZIVO_MODULE_ID, UINT16, tUIPC_CH_ID, void *, UINT16) {
  return zivo_test_sv_forward_posted;
}
void zivo_sv_uipc_forget(tUIPC_CH_ID) {}
void zivo_sv_uipc_close(tUIPC_CH_ID channel_id) {
  UIPC_Close(channel_id);
  zivo_sv_rx_wait_drop(channel_id);
}
