/* Hardware timer: none on this platform. */
#include "udrv/utimer.h"

void UTIMER_Init(void *p_cfg) {}

void UTIMER_Start(tUTIMER_ID timer, tUTIMER_CFG *p_cfg, tUTIMER_CBACK *p_cback) {}

void UTIMER_Stop(tUTIMER_ID timer) {}

// Reports zero because no timer counts here, so the caller's variable ends up defined; a null
// p_time is accepted.
void UTIMER_Read(tUTIMER_ID timer, UINT32 *p_time) {
  if (p_time != NULL) {
    *p_time = 0;
  }
}

BOOLEAN UTIMER_Feature(tUTIMER_FEATURE feature) {
  return FALSE;
}
