/* Stands in for the device manager until the real module lands. */
#include "server/sys/zivo_boot.h"

static UINT8 btm_standin_trace_level = 0;

UINT8 BTM_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    btm_standin_trace_level = new_level;
  }
  return btm_standin_trace_level;
}

/* Reports the device up at once, so that the server side runs before the bring-up exists. */
BOOLEAN BTM_IsDeviceUp(void) {
  return TRUE;
}
