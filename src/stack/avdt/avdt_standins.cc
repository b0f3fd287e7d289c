/* Stands in for the AVDTP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

static UINT8 avdt_standin_trace_level = 0;

UINT8 AVDT_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    avdt_standin_trace_level = new_level;
  }
  return avdt_standin_trace_level;
}

/* Stands in for the avdt layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void avdt_process_timeout(TIMER_LIST_ENT *p_tle) {}

/* Stands in for AVDTP's lite-stack synchronisation until that module lands: a switch is always
 * allowed and there are no streams to move. */
#include "stack/avdt/avdt_int.h"

BOOLEAN avdt_sync_notify(UINT8 code) {
  return TRUE;
}

void avdt_rcv_sync_info(BT_HDR *p_msg) {}

void avdt_sync_request(tBTM_SYNC_INFO *p_sync_info, tBTM_SYNC_CPLT_CBACK *p_cback) {
  p_cback(BTM_SUCCESS);
}

void avdt_sync_reset(void) {}
