/* Stands in for the OPP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void OPP_Init(void) {}

static UINT8 opp_standin_trace_level = 0;

void OPP_SetTraceLevel(UINT8 level) {
  opp_standin_trace_level = level;
}
