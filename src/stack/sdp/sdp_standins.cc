/* Stands in for the SDP layer until the real module lands. */
#include "server/sys/zivo_boot.h"
#include "include/bt_trace.h"

UINT8 SDP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    sdp_trace_level = new_level;
  }
  return sdp_trace_level;
}
