/* The PAN service's call-outs (stack task): frames, flow and filter indications go to the
 * server PAN module in the server task. */
#include <string.h>

#include "bta/pan/bta_pan_ci.h"
#include "bta/pan/bta_pan_co.h"
#include "bta/sys/bta_sys_link.h"
#include "include/bt_trace.h"
#include "server/pan/zivo_pan_util.h"
#include "server/pan/zivo_sv_pan.h"

#define ZIVO_PAN_Q_LEVEL 20

UINT8 bta_pan_co_init(UINT8 *q_level) {
  *q_level = ZIVO_PAN_Q_LEVEL;
  return BTA_PAN_RX_PUSH_BUF | BTA_PAN_TX_PUSH_BUF;
}

void bta_pan_co_open(UINT32 handle, UINT8 app_id, tBTA_PAN_ROLE local_role, tBTA_PAN_ROLE peer_role,
                     BD_ADDR peer_addr) {
  APPL_TRACE_DEBUG("bta_pan_co_open handle:0x%08x app_id:%d roles %d/%d", handle, app_id,
                   local_role, peer_role);
}

void bta_pan_co_close(UINT32 handle, UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_pan_co_close handle:0x%08x app_id:%d", handle, app_id);
}

void bta_pan_co_tx_path(UINT32 handle, UINT8 app_id) {
  APPL_TRACE_ERROR("bta_pan_co_tx_path handle:0x%08x not implemented in ZIVO", handle);
}

void bta_pan_co_rx_path(UINT32 handle, UINT8 app_id) {
  APPL_TRACE_ERROR("bta_pan_co_rx_path handle:0x%08x not implemented in ZIVO", handle);
}

void bta_pan_co_tx_writebuf(UINT32 handle, UINT8 app_id, BD_ADDR src, BD_ADDR dst, UINT16 protocol,
                            BT_HDR *p_buf, BOOLEAN ext, BOOLEAN forward) {
  /* One frame at a time: the server lets the next come once the socket has taken this one. */
  bta_pan_ci_tx_flow(handle, FALSE);
  UINT8 hdr[ZIVO_PAN_UIPC_DATA_MSG_SIZE];
  memset(hdr, 0, sizeof(hdr));
  /* The client knows the connection by its PAN handle; the module, by the link handle. */
  UINT16 pan_handle = bta_sys_link_lower(handle);
  hdr[0] = (UINT8)pan_handle;
  hdr[1] = (UINT8)(pan_handle >> 8);
  hdr[2] = app_id;
  memcpy(hdr + 3, src, BD_ADDR_LEN);
  memcpy(hdr + 9, dst, BD_ADDR_LEN);
  hdr[16] = (UINT8)protocol;
  hdr[17] = (UINT8)(protocol >> 8);
  hdr[18] = ext ? 1 : 0;
  hdr[19] = forward ? 1 : 0;
  tZIVO_SV_PAN_CO_TX_WRITEBUF_MSG msg = {handle, p_buf};
  if (zivo_pan_util_add_header(&msg.p_buf, hdr, sizeof(hdr), ZIVO_PAN_UIPC_HDR_SIZE, 0) == NULL) {
    APPL_TRACE_ERROR("bta_pan_co_tx_writebuf no memory");
    GKI_freebuf(msg.p_buf);
    msg.p_buf = NULL;
  }
  /* A frame the server task will never see is dropped here, and the flow stopped for it let
   * go: nothing else would free it or let the next frame come. */
  if (!zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, ZIVO_SV_PAN_CO_TX_WRITEBUF, &msg, sizeof(msg))) {
    if (msg.p_buf != NULL)
      GKI_freebuf(msg.p_buf);
    bta_pan_ci_tx_flow(handle, TRUE);
  }
}

/* A flow-on that does not reach the server task would leave the socket unread for good: the
 * service gives the flow again. */
BOOLEAN bta_pan_co_rx_flow(UINT32 handle, UINT8 app_id, BOOLEAN enable) {
  zivo_sv_pan_co_rx_flow_notify(handle, enable);
  tZIVO_SV_PAN_CO_RX_FLOW_MSG msg = {handle, enable};
  return zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, ZIVO_SV_PAN_CO_RX_FLOW, &msg, sizeof(msg));
}

/* A filter indication as the client's record; a list longer than the record's data area is
 * reported as failed, without bytes. */
static void bta_pan_co_filt_ind(UINT16 event, UINT32 handle, BOOLEAN indication, BOOLEAN result,
                                UINT16 len, UINT8 *p_filters) {
  tZIVO_PAN_MFILT_MSG msg; /* the protocol record is its first 48 bytes */
  memset(&msg, 0, sizeof(msg));
  UINT16 room =
      event == ZIVO_SV_PAN_CO_PFILT_IND ? ZIVO_PAN_PFILT_DATA_LEN : ZIVO_PAN_MFILT_DATA_LEN;
  msg.handle = bta_sys_link_lower(handle);
  msg.indication = indication;
  msg.status = result ? ZIVO_PAN_FAIL : 0;
  if (len > room) {
    msg.status = ZIVO_PAN_FAIL;
    len = 0;
  }
  msg.len = len;
  if (len && p_filters != NULL)
    memcpy(msg.data, p_filters, len);
  zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, event, &msg,
                     event == ZIVO_SV_PAN_CO_PFILT_IND ? sizeof(tZIVO_PAN_PFILT_MSG)
                                                       : sizeof(tZIVO_PAN_MFILT_MSG));
}

void bta_pan_co_pfilt_ind(UINT32 handle, BOOLEAN indication, BOOLEAN result, UINT16 len,
                          UINT8 *p_filters) {
  bta_pan_co_filt_ind(ZIVO_SV_PAN_CO_PFILT_IND, handle, indication, result, len, p_filters);
}

void bta_pan_co_mfilt_ind(UINT32 handle, BOOLEAN indication, BOOLEAN result, UINT16 len,
                          UINT8 *p_filters) {
  bta_pan_co_filt_ind(ZIVO_SV_PAN_CO_MFILT_IND, handle, indication, result, len, p_filters);
}
