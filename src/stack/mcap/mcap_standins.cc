/* Stands in for the MCAP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void MCA_Init(void) {}

static UINT8 mca_standin_trace_level = 0;

UINT8 MCA_SetTraceLevel(UINT8 level) {
  if (level != 0xFF) {
    mca_standin_trace_level = level;
  }
  return mca_standin_trace_level;
}
