/* Stands in for the HID layers until the real module lands. */
#include "server/sys/zivo_boot.h"

void HID_DevInit(void) {}

void HID_HostInit(void) {}

static UINT8 hidh_standin_trace_level = 0;

UINT8 HID_HostSetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    hidh_standin_trace_level = new_level;
  }
  return hidh_standin_trace_level;
}

/* Stands in for the hid layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void hidd_pm_proc_mode_change(UINT8 status, UINT8 mode, UINT16 interval) {}

void hidh_proc_repage_timeout(TIMER_LIST_ENT *p_tle) {}
