/* The transition engine (mesh_model_server.h). */
#include "mesh/models/mesh_model_server.h"

#include <string.h>

#include "mesh/core/mesh_core.h"

// Drives value transitions from a linked list holding one state per element, added by the init
// function. A start copies the caller's arrays into buffers the state owns and arms the timer; the
// timer callback then moves the state from delay to running to idle. Each running step recomputes
// the present array from the start array and reports it, and the last step reports the targets
// with 0 ms remaining. A start or abort for an element that was never initialised does nothing.
static mesh_server_state_t *p_mesh_server_first_state;

static void mesh_server_timer_callback(uintptr_t param);

mesh_server_state_t *mesh_server_find_state(UINT8 element_idx) {
  for (mesh_server_state_t *p = p_mesh_server_first_state; p != NULL; p = p->p_next)
    if (p->element_idx == element_idx)
      return p;
  return NULL;
}

void mesh_model_transition_server_init(UINT8 element_idx, tavra_bool_t is_provisioned) {
  // A second call for the same element keeps its state, and with it a transition that is under
  // way.
  if (mesh_server_find_state(element_idx) != NULL)
    return;
  mesh_server_state_t *p =
      (mesh_server_state_t *)tavra_memory_permanent_allocate(sizeof(mesh_server_state_t));
  if (p == NULL)
    return;
  // Zero means idle with null arrays, the state a stop leaves behind as well.
  memset(p, 0, sizeof(*p));
  p->element_idx = element_idx;
  tavra_init_timer(&p->timer, mesh_server_timer_callback, (uintptr_t)p, TAVRA_MILLI_SECONDS_TIMER);
  mesh_server_state_t **pp = &p_mesh_server_first_state;
  while (*pp != NULL)
    pp = &(*pp)->p_next;
  *pp = p;
}

static void mesh_server_free_arrays(UINT32 *p_target, UINT32 *p_present, UINT32 *p_start) {
  tavra_bt_free_buffer(p_target);
  tavra_bt_free_buffer(p_present);
  tavra_bt_free_buffer(p_start);
}

/* Back to idle; the arrays are handed to the caller (or freed when it does not want them), so
 * that a callback may start the next transition while the last values are still in use. */
static void mesh_server_stop(mesh_server_state_t *p, UINT32 **pp_target, UINT32 **pp_present,
                             UINT32 **pp_start) {
  // The timer stops before the arrays go, so no later step works on released buffers.
  if (tavra_is_timer_in_use(&p->timer))
    tavra_stop_timer(&p->timer);
  p->transition_state = MESH_TRANSITION_IDLE;
  p->transition_remaining_time = 0;
  if (pp_target != NULL) {
    *pp_target = p->p_target;
    *pp_present = p->p_present;
    *pp_start = p->p_start;
  } else {
    mesh_server_free_arrays(p->p_target, p->p_present, p->p_start);
  }
  // Without the nulls the next stop would free the same buffers again, and the null test in the
  // start function would pass on stale pointers.
  p->p_target = p->p_present = p->p_start = NULL;
}

static void mesh_server_complete(mesh_server_state_t *p) {
  UINT32 *p_target, *p_present, *p_start;
  mesh_server_stop(p, &p_target, &p_present, &p_start);
  // The targets themselves are reported, not a computed step, so rounding cannot leave the final
  // values short.
  if (p->p_callback != NULL && p_target != NULL)
    p->p_callback(p_target, p->p_ref_data, 0);
  mesh_server_free_arrays(p_target, p_present, p_start);
}

void mesh_server_transition_abort(UINT8 element_idx) {
  mesh_server_state_t *p = mesh_server_find_state(element_idx);
  if (p != NULL)
    mesh_server_stop(p, NULL, NULL, NULL);
}

void mesh_server_transition_start(UINT8 element_idx, UINT32 transition_time, UINT32 delay,
                                  const UINT32 *p_target, const UINT32 *p_present,
                                  UINT8 num_entries, tavra_bt_mesh_transition_callback_t p_callback,
                                  void *p_ref_data) {
  mesh_server_state_t *p = mesh_server_find_state(element_idx);
  if (p == NULL)
    return;
  // This frees the arrays of the old transition, so p_target and p_present must not point into
  // them.
  mesh_server_stop(p, NULL, NULL, NULL);
  p->p_callback = p_callback;
  p->p_ref_data = p_ref_data;
  tavra_init_timer(&p->timer, mesh_server_timer_callback, (uintptr_t)p, TAVRA_MILLI_SECONDS_TIMER);

  if (transition_time == MESH_TRANSITION_STOP) {
    if (p_callback != NULL)
      p_callback((UINT32 *)p_present, p_ref_data, 0);
    return;
  }
  const UINT16 size = (UINT16)(num_entries * sizeof(UINT32));
  // With no time and no delay, or with no entries, the arrays stay null and the test below
  // completes the transition at once.
  if (!(transition_time == 0 && delay == 0) && num_entries != 0) {
    p->p_target = (UINT32 *)tavra_bt_get_buffer(size);
    p->p_present = (UINT32 *)tavra_bt_get_buffer(size);
    p->p_start = (UINT32 *)tavra_bt_get_buffer(size);
  }
  if (p->p_target == NULL || p->p_present == NULL || p->p_start == NULL) {
    // Frees whichever buffers were obtained when another allocation failed.
    mesh_server_stop(p, NULL, NULL, NULL);
    if (p_callback != NULL)
      p_callback((UINT32 *)p_target, p_ref_data, 0);
    return;
  }
  memcpy(p->p_target, p_target, size);
  memcpy(p->p_present, p_present, size);
  // The start values are kept apart because p_present is overwritten at each step.
  memcpy(p->p_start, p_present, size);
  p->num_entries = num_entries;
  p->transition_time = transition_time;
  p->delay = delay;
  p->transition_start_time = (UINT32)tavra_bt_mesh_core_get_tick_count();
  if (delay != 0) {
    p->transition_state = MESH_TRANSITION_DELAY;
    p->transition_remaining_time = delay + transition_time;
    tavra_start_timer(&p->timer, delay);
  } else {
    p->transition_state = MESH_TRANSITION_RUNNING;
    p->transition_remaining_time = transition_time;
    tavra_start_timer(&p->timer, MESH_TRANSITION_STEP_MS);
  }
}

static void mesh_server_timer_callback(uintptr_t param) {
  mesh_server_state_t *p = (mesh_server_state_t *)param;
  if (p->transition_state == MESH_TRANSITION_DELAY) {
    p->transition_state = MESH_TRANSITION_RUNNING;
    p->transition_remaining_time = p->transition_time;
    // A delay with no transition time jumps straight to the targets when the delay ends.
    if (p->transition_time == 0)
      mesh_server_complete(p);
    else
      tavra_start_timer(&p->timer, MESH_TRANSITION_STEP_MS);
    return;
  }
  if (p->transition_state != MESH_TRANSITION_RUNNING)
    return;
  // The length is in effect rounded up to whole steps: 250 ms leaves 150, then 50, and completes
  // on the third step at 300 ms.
  if (p->transition_remaining_time <= MESH_TRANSITION_STEP_MS) {
    mesh_server_complete(p);
    return;
  }
  p->transition_remaining_time -= MESH_TRANSITION_STEP_MS;
  // Rearmed before the callback runs, so a callback that aborts or restarts the transition also
  // stops this timer. Doing so frees p_present, the array passed to it.
  tavra_start_timer(&p->timer, MESH_TRANSITION_STEP_MS);
  const INT64 total = p->transition_time;
  const INT64 elapsed = total - p->transition_remaining_time;
  for (UINT8 i = 0; i < p->num_entries; i++) {
    const INT64 start = (INT32)p->p_start[i];
    const INT64 span = (INT64)(INT32)p->p_target[i] - start;
    // Values are treated as signed, and 64 bits give the product room. From 100 to 0 over 1000 ms,
    // the first step has elapsed 100 and gives 100 + (-100 * 100 / 1000) = 90.
    p->p_present[i] = (UINT32)(INT32)(start + span * elapsed / total);
  }
  if (p->p_callback != NULL)
    p->p_callback(p->p_present, p->p_ref_data, p->transition_remaining_time);
}
