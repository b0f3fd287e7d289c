/* Stand-ins for the server module(s) of this folder until the real modules land. */
#include "server/sys/zivo_sv_modules.h"

#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"

// Gives the server a data gateway module that keeps no connections: a client's command is refused
// with a reply, while disconnects and events are only traced. The call-outs further down accept
// every call and move no bytes, so the one resource they handle is the buffer passed for writing.
void zivo_sv_dg_init(void) {}

void zivo_sv_dg_client_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                            UINT16 length) {
  APPL_TRACE_ERROR("zivo_sv_dg_client_hdlr: msg=%d unsupported", message_id);
  // The status goes out low byte first, whatever the host's byte order: a code of 0x0102 would be
  // sent as 0x02, 0x01.
  UINT8 status[2] = {ZIVO_MSG_ID_NOT_SUPPORTED & 0xFF, ZIVO_MSG_ID_NOT_SUPPORTED >> 8};
  // The reply carries the request's own identifier with the reply flag set, which ties it to the
  // command.
  zivo_sv_send_control_data_to_client(client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY),
                                      status, sizeof(status));
}

void zivo_sv_dg_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_dg_client_disconnected: c=%d", client_num);
}

void zivo_sv_bta_dg_evt_hdlr(UINT16 event, void *p_data, UINT16 length) {
  APPL_TRACE_DEBUG("zivo_sv_bta_dg_evt_hdlr: e=%d", event);
}

void zivo_sv_dg_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  APPL_TRACE_DEBUG("zivo_sv_dg_bta_co_evt_hdlr: e=%d", event);
}

void zivo_sv_dg_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg) {
  APPL_TRACE_DEBUG("zivo_sv_dg_uipc_evt_hdlr: e=%d", event);
}

/* The data gateway service's call-outs until the server's data path lands: pull mode both
 * ways, nothing moved. */
#include "bta/dg/bta_dg_api.h"
#include "gki/gki.h"

UINT8 bta_dg_co_init(UINT16, UINT8) {
  return BTA_DG_RX_PULL | BTA_DG_TX_PULL;
}
void bta_dg_co_open(UINT16, UINT8, UINT8, UINT16) {}
void bta_dg_co_close(UINT16, UINT8) {}
void bta_dg_co_tx_path(UINT16, UINT8) {}
void bta_dg_co_rx_path(UINT16, UINT8, UINT16) {}
void bta_dg_co_tx_write(UINT16, UINT8, UINT8 *, UINT16) {}
void bta_dg_co_tx_writebuf(UINT16, UINT8, BT_HDR *p_buf) {
  // The buffer is released here because nothing else in this path takes it on; without this each
  // write would leak one.
  GKI_freebuf(p_buf);
}
void bta_dg_co_rx_flow(UINT16, UINT8, BOOLEAN) {}
void bta_dg_co_control(UINT16, UINT8, UINT8, UINT8) {}
