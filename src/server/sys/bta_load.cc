/* Loading of the stack: it is linked into the daemon, so there is nothing to load. */
#include "server/sys/zivo_boot.h"

#include "include/bt_trace.h"

int ZEM_LoadStack(void) {
  APPL_TRACE_DEBUG("ZEM_LoadStack: %i bytes", 0);
  return 0;
}

void ZEM_UnloadStack(void) {}
