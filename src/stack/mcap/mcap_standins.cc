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

/* Stands in for the mcap layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void mca_process_timeout(TIMER_LIST_ENT *p_tle) {}
