/* Stands in for the diagnostics decoder until the real module lands. */
#include "server/sys/zivo_boot.h"

static UINT8 disp_diag_standin_trace_level = 0;

void DispDiagSetStraceLevel(UINT8 trace_level) {
  disp_diag_standin_trace_level = trace_level;
}

