/* Stands in for the L2CAP layer until the real module lands. */
#include "server/sys/zivo_boot.h"
#include "include/bt_trace.h"

UINT8 L2CA_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    l2c_trace_level = new_level;
  }
  return l2c_trace_level;
}
