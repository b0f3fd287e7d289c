/* Stands in for the smp layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void SMP_Init(void) {}

void smp_rsp_timeout(TIMER_LIST_ENT *p_tle) {}
