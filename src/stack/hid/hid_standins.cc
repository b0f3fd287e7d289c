/* Stands in for the hid layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void hidd_pm_proc_mode_change(UINT8 status, UINT8 mode, UINT16 interval) {}

void hidh_proc_repage_timeout(TIMER_LIST_ENT *p_tle) {}
