/* Stands in for the GAP connection service until it lands; GAP_Init already builds the LE
 * attributes. */
#include "server/sys/zivo_boot.h"
#include "stack/gap/gap_int.h"

UINT8 gap_trace_level = 0;

void GAP_Init(void) {
  gap_attr_db_init();
}

UINT8 GAP_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    gap_trace_level = new_level;
  }
  return gap_trace_level;
}
