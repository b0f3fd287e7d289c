/* Stands in for the BNEP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void BNEP_Init(void) {}

static UINT8 bnep_standin_trace_level = 0;

UINT8 BNEP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    bnep_standin_trace_level = new_level;
  }
  return bnep_standin_trace_level;
}

/* Stands in for the bnep layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void bnep_process_timeout(TIMER_LIST_ENT *p_tle) {}
