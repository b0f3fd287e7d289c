/* Stands in for the sdp layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void sdp_init(void) {}

void sdp_conn_timeout(void *p_ccb) {}
