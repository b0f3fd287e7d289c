/* Stands in for the opp layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void opp_srvr_hdl_event(BT_HDR *p_msg) {}
