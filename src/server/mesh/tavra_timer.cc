/* The mesh timers on the stack task's timer lists: second timers on the one-second list,
 * millisecond timers on the 10 ms quick list, both with timer type 61, whose expiry the stack
 * task hands to the entry's own callback. */
#include <string.h>

#include "gki/gki.h"
#include "server/mesh/tavra_port.h"
#include "stack/btu/btu.h"

static BOOLEAN tavra_timer_in_seconds(tavra_timer_type_t type) {
  return type == TAVRA_SECONDS_TIMER || type == TAVRA_SECONDS_PERIODIC_TIMER;
}

/* Puts the entry on its list. Milliseconds become whole 10 ms ticks (a remainder is dropped);
 * a timeout of less than one tick runs on the stack task's next pass over its due timers,
 * which leaves the tick-based list (and every other timer on it) where it is. */
static void tavra_timer_arm(tTAVRA_TLE *p) {
  if (tavra_timer_in_seconds(p->ttype)) {
    btu_start_timer(&p->tle, BTU_TTYPE_MESH, p->refresh_ticks);
    return;
  }
  UINT32 ticks = (UINT32)((UINT64)p->refresh_ticks * 100 / 1000);
  if (ticks == 0)
    btu_start_quick_timer_now(&p->tle, BTU_TTYPE_MESH);
  else
    btu_start_quick_timer(&p->tle, BTU_TTYPE_MESH, ticks);
}

/* Expiry, on the stack task: a periodic timer is re-armed before its callback runs, so that
 * the callback may stop it for good. */
static void tavra_timer_expired(void *p_tle) {
  if (p_tle == NULL)
    return;
  tTAVRA_TLE *p = (tTAVRA_TLE *)p_tle;
  if (p->ttype == TAVRA_SECONDS_PERIODIC_TIMER || p->ttype == TAVRA_MILLI_SECONDS_PERIODIC_TIMER)
    tavra_timer_arm(p);
  if (p->appCb != NULL)
    p->appCb(p->tle.param);
}

tavra_result_t tavra_init_timer(tavra_timer_t *p_timer, tavra_timer_callback_t TimerCb,
                                uintptr_t cBackparam, tavra_timer_type_t type) {
  tTAVRA_TLE *p = &p_timer->t;
  memset(p, 0, sizeof(*p));
  GKI_init_timer_list_entry(&p->tle);
  p->tle.p_cback = tavra_timer_expired;
  p->tle.param = cBackparam;
  p->appCb = TimerCb;
  p->ttype = type;
  return TAVRA_BT_SUCCESS;
}

tavra_result_t tavra_start_timer(tavra_timer_t *p_timer, UINT32 timeout) {
  tTAVRA_TLE *p = &p_timer->t;
  p->refresh_ticks = timeout;
  tavra_timer_arm(p);
  return TAVRA_BT_SUCCESS;
}

tavra_result_t tavra_stop_timer(tavra_timer_t *p_timer) {
  tTAVRA_TLE *p = &p_timer->t;
  if (!p->tle.in_use)
    return TAVRA_BT_SUCCESS;
  if (tavra_timer_in_seconds(p->ttype))
    btu_stop_timer(&p->tle);
  else
    btu_stop_quick_timer(&p->tle);
  return TAVRA_BT_SUCCESS;
}

tavra_bool_t tavra_is_timer_in_use(tavra_timer_t *p_timer) {
  return p_timer->t.tle.in_use ? TAVRA_TRUE : TAVRA_FALSE;
}

tavra_result_t tavra_deinit_timer(tavra_timer_t *p_timer) {
  return TAVRA_BT_SUCCESS;
}

tavra_bool_t tavra_is_timer_created(tavra_timer_t *p_timer) {
  return TAVRA_TRUE;
}
