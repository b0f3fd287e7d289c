/* Link-manager diagnostics: the commands that ask the controller for statistics, and the
 * forwarding of its statistics reports to the test-mode server module. */
#include <string.h>

#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_task.h"

#define DIAG_TRACE_LINE (TRACE_LAYER_LM | TRACE_ORG_PROTO_DISP | TRACE_TYPE_DEBUG)
#define DIAG_TRACE_ERROR (TRACE_LAYER_LM | TRACE_ORG_PROTO_DISP | TRACE_TYPE_ERROR)

/* Statistics reports: packet ids 22, 23, 24 are forwarded as events 0, 1, 2. */
#define DIAG_STATS_FIRST_ID 22
#define DIAG_STATS_LAST_ID 24
/* The module's record holds 64 bytes of statistics; the controller's diagnostic packet is 63
 * bytes with the id, so 62 of them are the report and the rest stays zero. */
#define DIAG_STATS_LEN 64

void DispSendDiagCmd(UINT8 request) {
  static const UINT8 codes[] = {0xB9, 0xC1, 0xC2, 0xC3};
  UINT8 code;
  if (request < sizeof(codes)) {
    code = codes[request];
  } else {
    LogMsg(DIAG_TRACE_ERROR, "DIAG error invalid diag command %d", request);
    code = 0xFF;
  }
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (p_buf == NULL)
    return;
  p_buf->offset = 0;
  p_buf->len = 1;
  p_buf->layer_specific = 0;
  *(UINT8 *)(p_buf + 1) = code;
  zem_hcisu_send(p_buf, BT_EVT_TO_LM_DIAG);
}

void DispLMDiagEvent(BT_HDR *p_buf) {
  if (p_buf == NULL || p_buf->len < 1)
    return;
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT8 id = p[0];
  LogMsg(DIAG_TRACE_LINE, "--");
  if (id >= DIAG_STATS_FIRST_ID && id <= DIAG_STATS_LAST_ID) {
    UINT8 stats[DIAG_STATS_LEN];
    memset(stats, 0, sizeof(stats));
    UINT16 n = (UINT16)(p_buf->len - 1);
    if (n > DIAG_STATS_LEN)
      n = DIAG_STATS_LEN;
    memcpy(stats, p + 1, n);
    zivo_sv_cback_forward(ZIVO_SV_MODULE_TM, (UINT16)(id - DIAG_STATS_FIRST_ID), stats,
                          DIAG_STATS_LEN);
  }
}
