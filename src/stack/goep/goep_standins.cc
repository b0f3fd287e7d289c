/* Stands in for the GOEP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void GOEP_Init(void) {}

static UINT8 goep_standin_trace_level = 0;

void GOEP_SetTraceLevel(UINT8 level) {
  goep_standin_trace_level = level;
}
