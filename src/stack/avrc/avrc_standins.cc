/* Stands in for the AVRCP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void AVRC_Init(void) {}

static UINT8 avrc_standin_trace_level = 0;

UINT8 AVRC_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    avrc_standin_trace_level = new_level;
  }
  return avrc_standin_trace_level;
}

/* Stands in for the avrc layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void avrc_process_timeout(TIMER_LIST_ENT *p_tle) {}
