/* Task timers, the common tick countdown and timer lists. The tick thread calls
 * GKI_timer_update every 10 ms; each task's three timers post event bits when they expire.
 * Timer lists keep their entries as differences to the predecessor's expiry. */
#include <limits.h>
#include <string.h>

#include "gki/gki_int.h"
#include "include/bt_trace.h"

void gki_timers_init(void) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  gki_store(p_cb->OSTicks, (UINT32)0);
  p_cb->OSTicksTilExp = 0;
  p_cb->OSNumOrigTicks = 0;
  p_cb->OSTicksTilStop = 0;
  for (UINT8 t = 0; t < GKI_MAX_TASKS; t++) {
    p_cb->OSWaitTmr[t] = 0;
    p_cb->OSTaskTmr0[t] = 0;
    p_cb->OSTaskTmr0R[t] = 0;
    p_cb->OSTaskTmr1[t] = 0;
    p_cb->OSTaskTmr1R[t] = 0;
    p_cb->OSTaskTmr2[t] = 0;
    p_cb->OSTaskTmr2R[t] = 0;
    for (int n = 0; n < 3; n++)
      p_cb->OSTaskTmrExp[t][n] = 0;
  }
  for (int i = 0; i < GKI_NUM_TIMER_QUEUES; i++)
    p_cb->timer_queues[i] = NULL;
  p_cb->timer_nesting = FALSE;
  p_cb->p_tick_cb = NULL;
  p_cb->system_tick_running = FALSE;
}

/* TRUE when any task timer of any task runs. */
BOOLEAN gki_timers_is_timer_running(void) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  BOOLEAN running = FALSE;
  GKI_disable();
  for (UINT8 t = 0; t < GKI_MAX_TASKS && !running; t++) {
    if (p_cb->OSTaskTmr0[t] || p_cb->OSTaskTmr1[t] || p_cb->OSTaskTmr2[t])
      running = TRUE;
  }
  GKI_enable();
  return running;
}

UINT32 GKI_get_tick_count(void) {
  return gki_load(gki_cb.com.OSTicks);
}

UINT32 GKI_timer_expiries(UINT8 task_id, UINT8 tnum) {
  if (task_id >= GKI_MAX_TASKS || tnum > TIMER_2)
    return 0;
  GKI_disable();
  UINT32 n = gki_cb.com.OSTaskTmrExp[task_id][tnum];
  gki_cb.com.OSTaskTmrExp[task_id][tnum] = 0;
  GKI_enable();
  return n;
}

INT32 GKI_ready_to_sleep(void) {
  GKI_disable();
  INT32 n = gki_cb.com.OSTicksTilExp;
  GKI_enable();
  return n;
}

/* Shortens the common countdown so that it runs out after `ticks`. */
static void gki_shorten_countdown(INT32 ticks) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  if (p_cb->OSNumOrigTicks == 0 || ticks < p_cb->OSTicksTilExp) {
    p_cb->OSNumOrigTicks += ticks - p_cb->OSTicksTilExp;
    p_cb->OSTicksTilExp = ticks;
  }
}

void gki_adjust_timer_count(INT32 ticks) {
  if (ticks <= 0)
    return;
  GKI_disable();
  gki_shorten_countdown(ticks);
  GKI_enable();
}

void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  UINT8 task_id = GKI_get_taskid();
  /* Only tasks own timers. */
  if (task_id >= GKI_MAX_TASKS)
    return;

  GKI_disable();
  if (!gki_timers_is_timer_running()) {
    if (p_cb->OSTicksTilStop != 0) {
      /* A stop is pending: the tick thread still runs, just cancel the stop. */
      p_cb->OSTicksTilStop = 0;
    } else if (p_cb->p_tick_cb != NULL) {
      p_cb->system_tick_running = TRUE;
      p_cb->p_tick_cb(TRUE);
    }
  }

  if (ticks <= 0)
    ticks = 1;
  INT32 reload = is_continuous ? ticks : 0;

  /* Stored relative to the start of the current countdown. */
  INT64 elapsed = (INT64)p_cb->OSNumOrigTicks - p_cb->OSTicksTilExp;
  INT64 stored = (INT64)ticks + elapsed;
  INT32 value = stored > INT_MAX ? INT_MAX : (INT32)stored;

  if (tnum <= TIMER_2)
    p_cb->OSTaskTmrExp[task_id][tnum] = 0;
  switch (tnum) {
    case TIMER_0:
      p_cb->OSTaskTmr0R[task_id] = reload;
      p_cb->OSTaskTmr0[task_id] = value;
      break;
    case TIMER_1:
      p_cb->OSTaskTmr1R[task_id] = reload;
      p_cb->OSTaskTmr1[task_id] = value;
      break;
    case TIMER_2:
      p_cb->OSTaskTmr2R[task_id] = reload;
      p_cb->OSTaskTmr2[task_id] = value;
      break;
    default:
      break;
  }

  gki_shorten_countdown(ticks);
  GKI_enable();
}

void GKI_stop_timer(UINT8 tnum) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  UINT8 task_id = GKI_get_taskid();
  if (task_id >= GKI_MAX_TASKS)
    return;

  GKI_disable();
  switch (tnum) {
    case TIMER_0:
      p_cb->OSTaskTmr0R[task_id] = 0;
      p_cb->OSTaskTmr0[task_id] = 0;
      break;
    case TIMER_1:
      p_cb->OSTaskTmr1R[task_id] = 0;
      p_cb->OSTaskTmr1[task_id] = 0;
      break;
    case TIMER_2:
      p_cb->OSTaskTmr2R[task_id] = 0;
      p_cb->OSTaskTmr2[task_id] = 0;
      break;
    default:
      break;
  }

  /* The last timer stopped: let the tick thread park 10 ticks later. */
  if (!gki_timers_is_timer_running() && p_cb->p_tick_cb != NULL && p_cb->system_tick_running &&
      p_cb->OSTicksTilStop == 0) {
    p_cb->OSTicksTilStop = 10;
  }
  GKI_enable();
}

/* Subtracts `elapsed` from one task timer; posts `evt` and reloads it when it runs out, and
 * counts the periods that ran out (a periodic timer overrun by a late update counts each).
 * Returns the timer's new value. */
static INT32 gki_run_down(UINT8 task_id, INT32 *p_tmr, INT32 reload, INT32 elapsed, UINT16 evt,
                          UINT32 *p_expiries) {
  if (*p_tmr <= 0)
    return *p_tmr;
  *p_tmr -= elapsed;
  if (*p_tmr <= 0) {
    UINT32 periods = 1;
    if (reload > 0)
      periods += (UINT32)(-*p_tmr) / (UINT32)reload;
    *p_expiries += periods;
    *p_tmr = reload;
    GKI_send_event(task_id, evt);
  }
  return *p_tmr;
}

void GKI_timer_update(INT32 ticks_since_last_update) {
  tGKI_COM_CB *p_cb = &gki_cb.com;

  GKI_disable();
  gki_store(p_cb->OSTicks, gki_load(p_cb->OSTicks) + (UINT32)ticks_since_last_update);
  p_cb->OSTicksTilExp -= ticks_since_last_update;
  if (p_cb->timer_nesting) {
    GKI_enable();
    return;
  }
  p_cb->timer_nesting = TRUE;

  /* A pending stop of the tick thread. */
  if (p_cb->OSTicksTilStop != 0) {
    if ((UINT32)ticks_since_last_update >= p_cb->OSTicksTilStop) {
      if (p_cb->p_tick_cb != NULL) {
        p_cb->system_tick_running = FALSE;
        p_cb->p_tick_cb(FALSE);
      }
      p_cb->OSTicksTilStop = 0;
      p_cb->timer_nesting = FALSE;
      GKI_enable();
      return;
    }
    p_cb->OSTicksTilStop -= (UINT32)ticks_since_last_update;
  }

  if (p_cb->OSTicksTilExp > 0) {
    p_cb->timer_nesting = FALSE;
    GKI_enable();
    return;
  }

  /* The countdown ran out (plus any overshoot): run every timer down by its length. */
  p_cb->OSNumOrigTicks -= p_cb->OSTicksTilExp;
  INT32 elapsed = p_cb->OSNumOrigTicks;
  INT32 next_expiration = INT_MAX;
  for (UINT8 t = 0; t < GKI_MAX_TASKS; t++) {
    if (p_cb->OSWaitTmr[t] > 0) {
      p_cb->OSWaitTmr[t] -= elapsed;
      if (p_cb->OSWaitTmr[t] <= 0) {
        p_cb->OSWaitTmr[t] = 0;
        gki_store(p_cb->OSRdyTbl[t], (UINT8)1);
      }
    }
    INT32 v;
    v = gki_run_down(t, &p_cb->OSTaskTmr0[t], p_cb->OSTaskTmr0R[t], elapsed, TIMER_0_EVT_MASK,
                     &p_cb->OSTaskTmrExp[t][TIMER_0]);
    if (v > 0 && v < next_expiration)
      next_expiration = v;
    v = gki_run_down(t, &p_cb->OSTaskTmr1[t], p_cb->OSTaskTmr1R[t], elapsed, TIMER_1_EVT_MASK,
                     &p_cb->OSTaskTmrExp[t][TIMER_1]);
    if (v > 0 && v < next_expiration)
      next_expiration = v;
    v = gki_run_down(t, &p_cb->OSTaskTmr2[t], p_cb->OSTaskTmr2R[t], elapsed, TIMER_2_EVT_MASK,
                     &p_cb->OSTaskTmrExp[t][TIMER_2]);
    if (v > 0 && v < next_expiration)
      next_expiration = v;
  }

  p_cb->OSTicksTilExp = p_cb->OSNumOrigTicks = (next_expiration != INT_MAX) ? next_expiration : 0;
  p_cb->timer_nesting = FALSE;
  GKI_enable();
}

BOOLEAN GKI_timer_queue_empty(void) {
  BOOLEAN empty = TRUE;
  GKI_disable();
  for (int i = 0; i < GKI_NUM_TIMER_QUEUES; i++) {
    if (gki_cb.com.timer_queues[i] != NULL)
      empty = FALSE;
  }
  GKI_enable();
  return empty;
}

void GKI_timer_queue_register_callback(SYSTEM_TICK_CBACK *p_callback) {
  GKI_disable();
  gki_cb.com.p_tick_cb = p_callback;
  GKI_enable();
}

/* Timer lists. No locking here: callers lock when a list is shared between threads. */

void GKI_init_timer_list(TIMER_LIST_Q *p_timer_listq) {
  p_timer_listq->p_first = NULL;
  p_timer_listq->p_last = NULL;
  p_timer_listq->last_ticks = 0;
}

void GKI_init_timer_list_entry(TIMER_LIST_ENT *p_tle) {
  p_tle->p_next = NULL;
  p_tle->p_prev = NULL;
  p_tle->ticks = INT_MIN;
  p_tle->in_use = FALSE;
}

UINT16 GKI_update_timer_list(TIMER_LIST_Q *p_timer_listq, INT32 num_units_since_last_update) {
  TIMER_LIST_ENT *p_tle = p_timer_listq->p_first;
  UINT16 num_time_out = 0;

  /* Entries already expired and not yet taken off. */
  while (p_tle != NULL && p_tle->ticks <= 0) {
    num_time_out++;
    p_tle = p_tle->p_next;
  }

  INT32 rem_ticks = num_units_since_last_update;
  while (p_tle != NULL && rem_ticks > 0) {
    INT32 temp_ticks = p_tle->ticks;
    p_tle->ticks -= rem_ticks;
    if (p_tle->ticks <= 0) {
      p_tle->ticks = 0;
      num_time_out++;
    }
    rem_ticks -= temp_ticks;
    p_tle = p_tle->p_next;
  }

  if (p_timer_listq->last_ticks > 0) {
    p_timer_listq->last_ticks -= num_units_since_last_update;
    if (p_timer_listq->last_ticks < 0)
      p_timer_listq->last_ticks = 0;
  }
  return num_time_out;
}

UINT32 GKI_get_remaining_ticks(TIMER_LIST_Q *p_timer_listq, TIMER_LIST_ENT *p_target_tle) {
  if (!p_target_tle->in_use)
    return 0;
  UINT32 rem_ticks = 0;
  for (TIMER_LIST_ENT *p_tle = p_timer_listq->p_first; p_tle != NULL; p_tle = p_tle->p_next) {
    if (p_tle->ticks > 0)
      rem_ticks += (UINT32)p_tle->ticks;
    if (p_tle == p_target_tle)
      return rem_ticks;
  }
  LogMsg_0(TRACE_LAYER_GKI | TRACE_ORG_GKI | TRACE_TYPE_ERROR,
           "GKI_get_remaining_ticks: No timer entry in the list");
  return 0;
}

/* Records a list in the first free slot of timer_queues (a fourth list is not recorded). */
static void gki_record_timer_queue(TIMER_LIST_Q *p_timer_listq) {
  tGKI_COM_CB *p_cb = &gki_cb.com;
  GKI_disable();
  BOOLEAN found = FALSE;
  for (int i = 0; i < GKI_NUM_TIMER_QUEUES && !found; i++) {
    if (p_cb->timer_queues[i] == p_timer_listq)
      found = TRUE;
  }
  for (int i = 0; i < GKI_NUM_TIMER_QUEUES && !found; i++) {
    if (p_cb->timer_queues[i] == NULL) {
      p_cb->timer_queues[i] = p_timer_listq;
      found = TRUE;
    }
  }
  GKI_enable();
}

void GKI_add_to_timer_list(TIMER_LIST_Q *p_timer_listq, TIMER_LIST_ENT *p_tle) {
  if (p_tle->ticks < 0)
    return;

  if (p_tle->ticks >= p_timer_listq->last_ticks) {
    /* Expires with or after the last entry: append. */
    if (p_timer_listq->p_first == NULL) {
      p_timer_listq->p_first = p_tle;
    } else if (p_timer_listq->p_last != NULL) {
      p_timer_listq->p_last->p_next = p_tle;
      p_tle->p_prev = p_timer_listq->p_last;
    }
    p_tle->p_next = NULL;
    p_timer_listq->p_last = p_tle;
    INT32 nr_ticks_total = p_tle->ticks;
    p_tle->ticks -= p_timer_listq->last_ticks;
    p_timer_listq->last_ticks = nr_ticks_total;
  } else {
    /* Walk to the first entry that expires on or after the new one. */
    TIMER_LIST_ENT *p_temp = p_timer_listq->p_first;
    while (p_temp != NULL && p_tle->ticks > p_temp->ticks) {
      if (p_temp->ticks > 0)
        p_tle->ticks -= p_temp->ticks;
      p_temp = p_temp->p_next;
    }
    if (p_temp == NULL) {
      /* The deltas add up to less than last_ticks: the list was left inconsistent by its
       * owner. Append rather than walk off its end. */
      if (p_timer_listq->p_last != NULL)
        p_timer_listq->p_last->p_next = p_tle;
      else
        p_timer_listq->p_first = p_tle;
      p_tle->p_prev = p_timer_listq->p_last;
      p_tle->p_next = NULL;
      p_timer_listq->p_last = p_tle;
    } else if (p_temp == p_timer_listq->p_first) {
      p_tle->p_next = p_timer_listq->p_first;
      p_timer_listq->p_first->p_prev = p_tle;
      p_tle->p_prev = NULL;
      p_timer_listq->p_first = p_tle;
    } else {
      p_temp->p_prev->p_next = p_tle;
      p_tle->p_prev = p_temp->p_prev;
      p_temp->p_prev = p_tle;
      p_tle->p_next = p_temp;
    }
    if (p_temp != NULL)
      p_temp->ticks -= p_tle->ticks;
  }

  p_tle->in_use = TRUE;
  gki_record_timer_queue(p_timer_listq);
}

void GKI_remove_from_timer_list(TIMER_LIST_Q *p_timer_listq, TIMER_LIST_ENT *p_tle) {
  if (p_tle == NULL || p_timer_listq->p_first == NULL)
    return;

  BOOLEAN is_first = (p_timer_listq->p_first == p_tle);
  BOOLEAN is_last = (p_timer_listq->p_last == p_tle);
  /* A middle entry must be linked both ways; otherwise it is not in this list and nothing
   * (not even a neighbour's delta) is touched. */
  if (!is_first && !is_last &&
      (p_tle->p_next == NULL || p_tle->p_next->p_prev != p_tle || p_tle->p_prev == NULL ||
       p_tle->p_prev->p_next != p_tle)) {
    return;
  }

  /* Hand the entry's delta on, so that the entries after it keep their expiry. */
  if (p_tle->in_use && p_tle->ticks > 0) {
    if (p_tle->p_next != NULL)
      p_tle->p_next->ticks += p_tle->ticks;
    else
      p_timer_listq->last_ticks -= p_tle->ticks;
  }

  if (is_first) {
    p_timer_listq->p_first = p_tle->p_next;
    if (p_timer_listq->p_first != NULL)
      p_timer_listq->p_first->p_prev = NULL;
    if (is_last)
      p_timer_listq->p_last = NULL;
  } else if (is_last) {
    p_timer_listq->p_last = p_tle->p_prev;
    if (p_timer_listq->p_last != NULL)
      p_timer_listq->p_last->p_next = NULL;
  } else {
    p_tle->p_next->p_prev = p_tle->p_prev;
    p_tle->p_prev->p_next = p_tle->p_next;
  }

  p_tle->p_next = p_tle->p_prev = NULL;
  p_tle->ticks = INT_MIN;
  p_tle->in_use = FALSE;

  if (p_timer_listq->p_first == NULL) {
    p_timer_listq->last_ticks = 0;
    tGKI_COM_CB *p_cb = &gki_cb.com;
    GKI_disable();
    for (int i = 0; i < GKI_NUM_TIMER_QUEUES; i++) {
      if (p_cb->timer_queues[i] == p_timer_listq)
        p_cb->timer_queues[i] = NULL;
    }
    GKI_enable();
  }
}
