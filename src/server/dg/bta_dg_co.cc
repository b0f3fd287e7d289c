/* The data gateway service's call-outs (stack task): both directions use pull mode, and each
 * request for data is forwarded to the server task, which moves the bytes. */
#include "bta/dg/bta_dg_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/dg/zivo_sv_dg.h"

UINT8 bta_dg_co_init(UINT16 port_handle, UINT8 app_id) {
  if (zivo_sv_dg_get_con_by_app_id(app_id) == NULL)
    APPL_TRACE_ERROR("bta_dg_co_init not found");
  APPL_TRACE_DEBUG("bta_dg_co_init port:%d app_id:%d", port_handle, app_id);
  return BTA_DG_RX_PULL | BTA_DG_TX_PULL;
}

/* The opening and the data paths report whether they reached the server task: the service asks
 * again for one that did not, so that the link's socket is opened and its bytes move. */
BOOLEAN bta_dg_co_open(UINT32 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu) {
  tZIVO_SV_DG_CO_OPEN_MSG msg = {port_handle, app_id, service, mtu};
  return zivo_sv_co_forward(ZIVO_SV_MODULE_DG, ZIVO_SV_DG_CO_OPEN, &msg, sizeof(msg));
}

/* A close that does not reach the server task leaves nothing behind: the service's close event,
 * which follows, closes the connection's socket all the same. */
void bta_dg_co_close(UINT32 port_handle, UINT8 app_id) {
  tZIVO_SV_DG_CO_CLOSE_MSG msg = {port_handle, app_id};
  zivo_sv_co_forward(ZIVO_SV_MODULE_DG, ZIVO_SV_DG_CO_CLOSE, &msg, sizeof(msg));
}

BOOLEAN bta_dg_co_tx_path(UINT32 port_handle, UINT8 app_id) {
  tZIVO_SV_DG_CO_TX_PATH_MSG msg = {port_handle, app_id};
  return zivo_sv_co_forward(ZIVO_SV_MODULE_DG, ZIVO_SV_DG_CO_TX_PATH, &msg, sizeof(msg));
}

BOOLEAN bta_dg_co_rx_path(UINT32 port_handle, UINT8 app_id, UINT16 mtu) {
  tZIVO_SV_DG_CO_RX_PATH_MSG msg = {port_handle, app_id, mtu};
  return zivo_sv_co_forward(ZIVO_SV_MODULE_DG, ZIVO_SV_DG_CO_RX_PATH, &msg, sizeof(msg));
}

void bta_dg_co_tx_write(UINT32, UINT8, UINT8 *, UINT16) {
  APPL_TRACE_ERROR("bta_dg_co_tx_write not implemented");
}

void bta_dg_co_tx_writebuf(UINT32, UINT8, BT_HDR *p_buf) {
  APPL_TRACE_ERROR("bta_dg_co_tx_writebuf not implemented");
  GKI_freebuf(p_buf);
}

void bta_dg_co_rx_flow(UINT32, UINT8, BOOLEAN) {
  APPL_TRACE_ERROR("bta_dg_co_rx_flow not implemented");
}

void bta_dg_co_control(UINT32, UINT8, UINT8, UINT8) {
  APPL_TRACE_DEBUG("bta_dg_co_control not implemented");
}
