/* The mesh clock: milliseconds of the monotonic clock since the core was initialised. Every
 * timed part of the mesh keeps absolute end times on it. */
#include "mesh/core/mesh_core.h"

static UINT64 mesh_core_tick_origin_ms;

void mesh_core_tick_count_init(void) {
  mesh_core_tick_origin_ms = clock_SystemTimeMicroseconds64() / 1000;
}

UINT64 tavra_bt_mesh_core_get_tick_count(void) {
  return clock_SystemTimeMicroseconds64() / 1000 - mesh_core_tick_origin_ms;
}
