/* Stands in for the gatt layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void gatt_init(void) {}

void gatt_rsp_timeout(TIMER_LIST_ENT *p_tle) {}

void gatt_ind_ack_timeout(TIMER_LIST_ENT *p_tle) {}
