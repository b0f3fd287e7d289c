/* Stands in for the GAP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void GAP_Init(void) {}

static UINT8 gap_standin_trace_level = 0;

UINT8 GAP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    gap_standin_trace_level = new_level;
  }
  return gap_standin_trace_level;
}
