/* Stands in for the device-management server module until the real module lands. */
#include "server/sys/zivo_boot.h"

#include <string.h>

/* Known 3D synchronisation types, compared over the given name's length. */
UINT8 zivo_sv_dm_set_3d_type(const char *p_3d_type) {
  static const char *const types[] = {"chip_id", "legacy", "3ds"};
  size_t len = strlen(p_3d_type);
  if (len > 0 && strncmp(p_3d_type, "auto", len) == 0) {
    return 204;
  }
  for (const char *p_type : types) {
    if (strncmp(p_3d_type, p_type, len) == 0) {
      return 0;
    }
  }
  return 200;
}

static UINT32 dm_standin_start_timeout = 0;

void zivo_sv_dm_set_start_timeout(UINT32 start_timeout) {
  dm_standin_start_timeout = start_timeout;
}
