/* Entry of the daemon. */
#include "server/sys/zivo_boot.h"

#include "include/bt_trace.h"

#include <stdlib.h>
#include <string.h>

// Sets defaults in a zeroed boot record, lets the command line override them, then passes the
// record to ZIVO_Boot. The defaults must come first, or they would undo the options.
int main(int argc, char **argv) {
  tZIVO_SV_BOOT boot;
  memset(&boot, 0, sizeof(boot));
  ZEM_SetAllTrace(BT_TRACE_LEVEL_DEBUG, &boot.zivo_trace_level);
  zivo_sv_dm_set_3d_type("chip_id");

  int status = zem_parse_cmd_line(argc, argv, &boot);
  if (status != 0) {
    /* A refused option ends the process before anything has started. */
    exit(status);
  }
  // The parser has already held this string to 10000 to 100000, so the conversion needs no check.
  if (boot.p_start_timeout != NULL) {
    zivo_sv_dm_set_start_timeout((UINT32)strtoul(boot.p_start_timeout, NULL, 10));
  }

  APPL_TRACE_DEBUG("Starting Bluetooth Daemon");
  APPL_TRACE_DEBUG("ZIVO version:%s", ZIVO_VERSION_ID);
  APPL_TRACE_DEBUG("ZIVO server version info:%s\n", ZIVO_RELEASE_BANNER);

  boot.zivo_boot_return_flag = FALSE;
  ZIVO_Boot(&boot);
  return 0;
}
