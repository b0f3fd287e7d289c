/* The HID host service's call-outs (stack task): each input report becomes a record on the
 * report FIFO, unless the NFC relay takes it; an open is told to the server task. */
#include <string.h>

#include "bta/hh/bta_hh_api.h"
#include "include/bt_trace.h"
#include "server/hh/zivo_sv_hh.h"
#include "udrv/uipc.h"

void bta_hh_co_data(UINT8 dev_handle, UINT8 *p_rpt, UINT16 len, tBTA_HH_PROTO_MODE mode,
                    UINT8 sub_class, UINT8 ctry_code, BD_ADDR peer_addr, UINT8 app_id) {
  if (mode == BTA_HH_PROTO_BOOT_MODE)
    APPL_TRACE_DEBUG("BTA_HH_PROTO_BOOT_MODE received");
  else if (mode == BTA_HH_PROTO_RPT_MODE)
    APPL_TRACE_DEBUG("BTA_HH_PROTO_RPT_MODE received");
  else
    APPL_TRACE_DEBUG("Unknown report mode:%d received", mode);
  /* Reports carry keystrokes: only their size and report id reach the trace. */
  APPL_TRACE_DEBUG("Report Data: handle %d length %d id %d", dev_handle, len,
                   len ? p_rpt[0] : 0);
  if (zivo_sv_hh_nsa_received(peer_addr, p_rpt, len))
    return;
  if (len > ZIVO_HH_REPORT_MAX) {
    APPL_TRACE_ERROR("bta_hh_co_data: report of %d bytes dropped", len);
    return;
  }
  tZIVO_HH_REPORT rec;
  memset(&rec, 0, sizeof(rec));
  UINT16 rec_len = (UINT16)(ZIVO_HH_REPORT_HDR_LEN + len + 1);
  rec.report_len = rec_len;
  rec.handle = dev_handle;
  bdcpy(rec.bd_addr, peer_addr);
  rec.mode = mode;
  rec.sub_class = sub_class;
  rec.ctry_code = ctry_code;
  rec.length = len;
  if (len)
    memcpy(rec.data, p_rpt, len);
  if (!UIPC_Send(UIPC_CH_ID_HH, 0, (UINT8 *)&rec, rec_len))
    APPL_TRACE_WARNING("bta_hh_co_data: report record of %d bytes dropped", rec_len);
}

void bta_hh_co_open(UINT8 dev_handle, UINT8 sub_class, tBTA_HH_ATTR_MASK attr_mask, UINT8 app_id,
                    BD_ADDR bd_addr) {
  tZIVO_SV_HH_CO_OPEN_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.handle = dev_handle;
  msg.sub_class = sub_class;
  msg.attr_mask = attr_mask;
  msg.app_id = app_id;
  bdcpy(msg.bd_addr, bd_addr);
  zivo_sv_co_forward(ZIVO_SV_MODULE_HH, ZIVO_SV_HH_CO_OPEN, &msg, sizeof(msg));
}

void bta_hh_co_close(UINT8 dev_handle, UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_hh_co_close: handle %d app_id %d", dev_handle, app_id);
}
