/* Stands in for the A2DP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void A2D_Init(void) {}

static UINT8 a2d_standin_trace_level = 0;

UINT8 A2D_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    a2d_standin_trace_level = new_level;
  }
  return a2d_standin_trace_level;
}
