/* Stands in for the security manager's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void SMP_Init(void) {}

void smp_rsp_timeout(TIMER_LIST_ENT *p_tle) {}

/* Reports the level the layer starts with. */
UINT8 SMP_SetTraceLevel(UINT8 new_level) {
  return 6;
}
