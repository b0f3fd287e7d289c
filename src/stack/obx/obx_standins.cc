/* Stands in for the OBEX layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void OBX_Init(void) {}

static UINT8 obx_standin_trace_level = 0;

UINT8 OBX_SetTraceLevel(UINT8 level) {
  if (level != 0xFF) {
    obx_standin_trace_level = level;
  }
  return obx_standin_trace_level;
}
