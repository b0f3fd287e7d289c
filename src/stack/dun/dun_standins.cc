/* Stands in for the DUN layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void DUN_Init(void) {}

static UINT8 dun_standin_trace_level = 0;

UINT8 DUN_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    dun_standin_trace_level = new_level;
  }
  return dun_standin_trace_level;
}
