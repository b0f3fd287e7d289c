/* Stands in for the RFCOMM layer until the real module lands. */
#include "server/sys/zivo_boot.h"
#include "include/bt_trace.h"

void RFCOMM_Init(void) {}

UINT8 PORT_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    rfc_trace_level = new_level;
  }
  return rfc_trace_level;
}

/* Stands in for the rfcomm layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void rfcomm_process_timeout(TIMER_LIST_ENT *p_tle) {}
