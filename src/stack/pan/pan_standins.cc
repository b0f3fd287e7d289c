/* Stands in for the PAN layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void PAN_Init(void) {}

static UINT8 pan_standin_trace_level = 0;

UINT8 PAN_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    pan_standin_trace_level = new_level;
  }
  return pan_standin_trace_level;
}
