/* Stands in for the application layer's timer service until the system manager's timers land. */
#include "stack/btu/btu_int.h"

void bta_sys_timer_update(void) {}
