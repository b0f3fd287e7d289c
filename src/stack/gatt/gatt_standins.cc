/* Stands in for the GATT layer until the real module lands. */
#include "server/sys/zivo_boot.h"

static UINT8 gatt_standin_trace_level = 0;

UINT8 GATT_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) {
    gatt_standin_trace_level = new_level;
  }
  return gatt_standin_trace_level;
}

/* Stands in for the gatt layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void gatt_init(void) {}

void gatt_rsp_timeout(TIMER_LIST_ENT *p_tle) {}

void gatt_ind_ack_timeout(TIMER_LIST_ENT *p_tle) {}

/* Stands in for GATT's background-connection list until the GATT module lands. */
void gatt_reset_bgdev_list(void) {}

/* Stands in for GATT's restart of the security checks queued on a link. */
#include "stack/btm/btm_int.h"

void gatt_notify_enc_cmpl(BD_ADDR bd_addr) {}
