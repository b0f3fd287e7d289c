/* Stands in for the avrc layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void avrc_process_timeout(TIMER_LIST_ENT *p_tle) {}
