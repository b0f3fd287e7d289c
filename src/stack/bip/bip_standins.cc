/* Stands in for the bip layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void bip_proc_btu_event(BT_HDR *p_msg) {}
