/* The transition engine of the model servers: one transition per element, stepped every
 * 100 ms, moving an array of values linearly from their present to their target values after
 * an optional delay, each step reported to the server that started it. Stack task only. */
#ifndef MESH_MODEL_SERVER_H
#define MESH_MODEL_SERVER_H

#include "server/mesh/tavra_port.h"

/* The step period of a running transition. */
#define MESH_TRANSITION_STEP_MS 100
/* A transition time that stops the element's transition at its present values. */
#define MESH_TRANSITION_STOP 0xFFFFFFFFu

/* Current values, the starting server's reference, milliseconds still to go. */
typedef void (*tavra_bt_mesh_transition_callback_t)(UINT32 *p_values, void *p_ref_data,
                                                    UINT32 remaining_time);

typedef struct mesh_server_state_t {
  struct mesh_server_state_t *p_next;
  UINT8 element_idx;
  UINT8 transition_state; /* 0 idle, 1 waiting for the delay, 2 running */
  UINT8 num_entries;
  void *p_ref_data;
  UINT32 transition_time;
  UINT32 transition_remaining_time;
  UINT32 delay;
  UINT32 transition_start_time;
  UINT32 *p_target;
  UINT32 *p_present;
  UINT32 *p_start;
  tavra_timer_t timer;
  tavra_bt_mesh_transition_callback_t p_callback;
} mesh_server_state_t;

#define MESH_TRANSITION_IDLE 0
#define MESH_TRANSITION_DELAY 1
#define MESH_TRANSITION_RUNNING 2

/* Creates the element's engine state once (kept for the life of the process). */
void mesh_model_transition_server_init(UINT8 element_idx, tavra_bool_t is_provisioned);
/* Starts a transition of the element, replacing a running one without its final report. Time
 * and delay 0 (or no memory) complete at once with the targets, MESH_TRANSITION_STOP at once
 * with the present values. Nothing when the element has no engine state. */
void mesh_server_transition_start(UINT8 element_idx, UINT32 transition_time, UINT32 delay,
                                  const UINT32 *p_target, const UINT32 *p_present,
                                  UINT8 num_entries, tavra_bt_mesh_transition_callback_t p_callback,
                                  void *p_ref_data);
/* Stops the element's transition without a report. */
void mesh_server_transition_abort(UINT8 element_idx);
/* The element's engine state, or null. */
mesh_server_state_t *mesh_server_find_state(UINT8 element_idx);

#endif /* MESH_MODEL_SERVER_H */
