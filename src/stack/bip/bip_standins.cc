/* Stands in for the BIP layer until the real module lands. */
#include "server/sys/zivo_boot.h"

void BIP_Init(void) {}

static UINT8 bip_standin_trace_level = 0;

void BIP_SetTraceLevel(UINT8 level) {
  bip_standin_trace_level = level;
}

/* Stands in for the bip layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void bip_proc_btu_event(BT_HDR *p_msg) {}
