/* Stands in for the FTP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void FTP_Init(void) {}

static UINT8 ftp_standin_trace_level = 0;

void FTP_SetTraceLevel(UINT8 level) {
  ftp_standin_trace_level = level;
}
