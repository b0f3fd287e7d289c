/* Stands in for the FTP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void FTP_Init(void) {}

static UINT8 ftp_standin_trace_level = 0;

void FTP_SetTraceLevel(UINT8 level) {
  ftp_standin_trace_level = level;
}

/* Stands in for the ftp layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void ftp_srvr_hdl_event(BT_HDR *p_msg) {}
