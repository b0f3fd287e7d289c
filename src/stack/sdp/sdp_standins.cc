/* Stands in for the SDP layer until the real module lands. */
#include "server/sys/zivo_boot.h"
#include "include/bt_trace.h"

UINT8 SDP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    sdp_trace_level = new_level;
  }
  return sdp_trace_level;
}

/* Stands in for the sdp layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void sdp_init(void) {}

void sdp_conn_timeout(void *p_ccb) {}
