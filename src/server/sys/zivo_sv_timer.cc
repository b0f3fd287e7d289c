/* Timer reports of the server modules (see zivo_sv_timer.h). */
#include "server/sys/zivo_sv_timer.h"

#include "include/bt_trace.h"
#include "server/sys/zivo_task.h"
#include "stack/btu/btu.h"

void zivo_sv_timer_report(TIMER_LIST_ENT *p_tle, tZIVO_MODULE_ID module, UINT16 event, void *p_data,
                          UINT16 length) {
  if (zivo_sv_timer_forward(module, event, p_data, length))
    return;
  // Only the timer is restarted; the event and its bytes are not saved, so the expiry function
  // must report them again.
  btu_start_quick_timer(p_tle, BTU_TTYPE_USER_FUNC, GKI_MS_TO_TICKS(ZIVO_SV_TIMER_RETRY_MS));
}

void zivo_sv_timer_counted_start(TIMER_LIST_ENT *p_tle, UINT8 *p_starts, UINT32 timeout_ms) {
  // Counted before the timer starts, so this run's expiry cannot read the previous count; 255
  // wraps to 0.
  __atomic_add_fetch(p_starts, 1, __ATOMIC_RELEASE);
  btu_start_quick_timer(p_tle, BTU_TTYPE_USER_FUNC, GKI_MS_TO_TICKS(timeout_ms));
}

UINT8 zivo_sv_timer_start_count(const UINT8 *p_starts) {
  // Pairs with the release increment, made on the server task.
  return __atomic_load_n(p_starts, __ATOMIC_ACQUIRE);
}
