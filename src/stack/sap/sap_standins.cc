/* Stands in for the SAP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void SAP_Init(void) {}

/* Stands in for the sap layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void sap_proc_btu_event(BT_HDR *p_msg) {}

void sap_process_timeout(TIMER_LIST_ENT *p_tle) {}
