/* Stands in for the OPP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void OPP_Init(void) {}

static UINT8 opp_standin_trace_level = 0;

void OPP_SetTraceLevel(UINT8 level) {
  opp_standin_trace_level = level;
}

/* Stands in for the opp layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void opp_srvr_hdl_event(BT_HDR *p_msg) {}
