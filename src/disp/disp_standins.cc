/* Stands in for the diagnostics decoder until the real module lands. */
#include "server/sys/zivo_boot.h"

static UINT8 disp_diag_standin_trace_level = 0;

void DispDiagSetStraceLevel(UINT8 trace_level) {
  disp_diag_standin_trace_level = trace_level;
}

/* Stands in for the HCI trace decoders until the decoder module lands: each records the packet
 * in the btsnoop capture (when the packet's own length fits the buffer) and prints nothing. */
#include "disp/hcidisp.h"
#include "server/sys/btsnoop_disp.h"

static UINT8 *disp_pkt(BT_HDR *p_buf) {
  return (UINT8 *)(p_buf + 1) + p_buf->offset;
}

void DispHciCmd(BT_HDR *p_buf) {
  UINT8 *p = disp_pkt(p_buf);
  if (p_buf->len >= 3 && 3u + p[2] <= p_buf->len)
    DispBtSnoopCmd(p);
}

void DispHciEvt(BT_HDR *p_buf) {
  UINT8 *p = disp_pkt(p_buf);
  if (p_buf->len >= 2 && 2u + p[1] <= p_buf->len)
    DispBtSnoopEvt(p);
}

void DispHciAclData(BT_HDR *p_buf, BOOLEAN is_rcvd) {
  UINT8 *p = disp_pkt(p_buf);
  if (p_buf->len >= 4 && 4u + (p[2] | (p[3] << 8)) <= p_buf->len)
    DispBtSnoopAclData(p, is_rcvd);
}

void DispHciScoData(BT_HDR *p_buf, BOOLEAN is_rcvd) {
  UINT8 *p = disp_pkt(p_buf);
  if (p_buf->len >= 3 && 3u + p[2] <= p_buf->len)
    DispBtSnoopScoData(p, is_rcvd);
}

void DispL2CCmd(BT_HDR *p_buf, BOOLEAN is_recv) {}

void DispRFCOMMFrame(BT_HDR *p_buf, BOOLEAN is_recv) {}
