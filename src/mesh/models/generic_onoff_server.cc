/* The generic on/off server (generic_servers.h). */
#include <string.h>

#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh/models/time_server.h"

// Keeps a present and a target on/off value per element and moves from one to the other through
// mesh_server_transition_start. A set message is checked, recorded and answered before the
// transition starts; onoff_server_transition_state then follows its progress, publishes at the end
// and notifies the parent. Scene recall takes the same path without a message to answer. The
// functions at the end let other code read or change the values directly. All of them work on one
// array, allocated by the first init call and indexed by element.
mesh_onoff_state_t *p_mesh_onoff_server_states;

static void onoff_server_transition_state(UINT32 *p_values, void *p_ref, UINT32 remaining_time);

// Gives NULL before the array exists or for an index past the last element; callers rely on this
// as their one validity test.
mesh_onoff_state_t *mesh_onoff_server_find_state(UINT8 element_idx) {
  if (p_mesh_onoff_server_states == NULL || element_idx >= mesh_server_elements_num())
    return NULL;
  return &p_mesh_onoff_server_states[element_idx];
}

// The first call makes room for the whole node's elements, and later ones clear just their own
// entry. It also brings up the scene, scheduler, time and default transition time servers, with no
// callbacks.
void tavra_bt_mesh_model_onoff_server_init(UINT8 element_idx,
                                           tavra_bt_mesh_onoff_server_callback_t p_callback,
                                           tavra_bool_t is_provisioned) {
  const UINT8 n = mesh_server_elements_num();
  if (element_idx >= n)
    return;
  if (p_mesh_onoff_server_states == NULL) {
    p_mesh_onoff_server_states = (mesh_onoff_state_t *)tavra_memory_permanent_allocate(
        (UINT16)(n * sizeof(mesh_onoff_state_t)));
    if (p_mesh_onoff_server_states == NULL)
      return;
  }
  mesh_onoff_state_t *p = &p_mesh_onoff_server_states[element_idx];
  memset(p, 0, sizeof(*p));
  p->element_idx = element_idx;
  p->p_parent_callback = p_callback;
  tavra_bt_mesh_model_default_transition_time_server_init(element_idx, NULL, is_provisioned);
  tavra_bt_mesh_model_scene_server_init(NULL, is_provisioned);
  tavra_bt_mesh_model_scheduler_server_init(NULL, is_provisioned);
  tavra_bt_mesh_model_time_server_init(NULL, is_provisioned);
  mesh_model_transition_server_init(element_idx, is_provisioned);
}

// Sends one byte at rest and three during a transition. The early report of on changes just the
// message, not present_onoff. With a transition time of 1000 ms and a delay of 200, remaining_time
// starts at 1200, so the stored value is sent; at 800 the delay is over and the status says on.
void onoff_server_send_status(mesh_onoff_state_t *p_state, tavra_bt_mesh_event_t *p_event) {
  UINT8 buf[3];
  UINT16 len = 1;
  buf[0] = p_state->present_onoff;
  /* Past its delay, a transition to on reports on at once. */
  if (p_state->remaining_time != 0 && p_state->remaining_time < p_state->transition_time &&
      p_state->target_onoff == 1)
    buf[0] = 1;
  if (p_state->remaining_time != 0) {
    buf[1] = p_state->target_onoff;
    buf[2] = mesh_time_ms_to_transtime(p_state->remaining_time);
    len = 3;
  }
  mesh_server_send(p_event, MESH_OPCODE_ONOFF_STATUS, buf, len);
}

void onoff_server_send_pub(mesh_onoff_state_t *p_state) {
  tavra_bt_mesh_event_t *p_event = tavra_bt_mesh_create_event(
      p_state->element_idx, MESH_COMPANY_ID_BT_SIG, MESH_MODEL_ID_ONOFF_SRV, 0, 0);
  if (p_event != NULL)
    onoff_server_send_status(p_state, p_event);
}

// Passes present_onoff as stored, without the adjustment made for the status, so the parent can
// see 0 while a status already says on.
void onoff_server_notify_parent(mesh_onoff_state_t *p_state) {
  if (p_state->p_parent_callback == NULL)
    return;
  tavra_bt_mesh_onoff_status_data_t data;
  data.present_onoff = p_state->present_onoff;
  data.target_onoff = p_state->target_onoff;
  data.remaining_time = p_state->remaining_time;
  p_state->p_parent_callback(p_state->element_idx, TAVRA_BT_MESH_ONOFF_STATUS, &data);
}

void onoff_server_start_transition(mesh_onoff_state_t *p_state, UINT32 transition_time,
                                   UINT32 delay) {
  UINT32 target = p_state->target_onoff;
  UINT32 present = p_state->present_onoff;
  mesh_server_transition_start(p_state->element_idx, transition_time, delay, &target, &present, 1,
                               onoff_server_transition_state, p_state);
}

// Stores the new value before anything is sent. At the end the target is brought into line with
// the present value, then the status is published, and the parent is told last.
static void onoff_server_transition_state(UINT32 *p_values, void *p_ref, UINT32 remaining_time) {
  mesh_onoff_state_t *p = (mesh_onoff_state_t *)p_ref;
  p->remaining_time = remaining_time;
  p->present_onoff = (UINT8)p_values[0];
  if (remaining_time == 0) {
    p->target_onoff = p->present_onoff;
    onoff_server_send_pub(p);
  }
  onoff_server_notify_parent(p);
}

static void onoff_server_process_set(mesh_onoff_state_t *p, tavra_bt_mesh_event_t *p_event,
                                     const UINT8 *p_data, UINT16 len) {
  // The length is tested first so that p_data[0] is not read from an empty message. Valid forms
  // are value and transaction number, optionally followed by transition time and delay; a step
  // count of 0x3F, unknown, is refused.
  if ((len != 2 && len != 4) || p_data[0] > 1 || (len == 4 && (p_data[2] & 0x3F) == 0x3F)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 value = p_data[0], tid = p_data[1];
  // Compared with the target, not the present value: a second on during a transition to on gets a
  // status, but does not restart the transition or store its transaction.
  if (value == p->target_onoff ||
      mesh_server_is_repeated_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp,
                                          p_event, tid)) {
    if (p_event->reply)
      onoff_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  mesh_server_store_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp, p_event,
                                tid);
  UINT32 time, delay;
  mesh_server_transition_params(len == 4 ? p_data + 2 : NULL, &time, &delay);
  // Kept without the delay, because the status compares it with remaining_time to tell whether the
  // delay has passed.
  p->transition_time = time;
  p->remaining_time = time + delay;
  p->target_onoff = value;
  // With neither time nor delay the change is immediate, and the reply below must already show it.
  if (p->remaining_time == 0)
    p->present_onoff = value;
  if (p_event->reply)
    onoff_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
  else
    tavra_bt_mesh_release_event(p_event);
  // Needed for a zero time too, since the publication and the parent's notice come from the
  // callback and not from here.
  onoff_server_start_transition(p, time, delay);
}

tavra_bool_t tavra_bt_mesh_model_onoff_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                              const UINT8 *p_data,
                                                              UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  // Answers whether this model takes the opcode, before any state is looked up, so it works
  // without an init.
  if (p_event->model_id == 0xFFFF)
    return op >= MESH_OPCODE_ONOFF_GET && op <= MESH_OPCODE_ONOFF_SET_UNACKED;
  mesh_onoff_state_t *p = mesh_onoff_server_find_state(p_event->element_idx);
  if (p == NULL)
    return FALSE;
  switch (op) {
    case MESH_OPCODE_ONOFF_GET:
    case MESH_OPCODE_LOCAL_GET:
      // Drops a get that carries data; a local get is answered whatever its length.
      if (op == MESH_OPCODE_ONOFF_GET && data_len != 0)
        tavra_bt_mesh_release_event(p_event);
      else
        onoff_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
      return TRUE;
    case MESH_OPCODE_ONOFF_SET:
    case MESH_OPCODE_ONOFF_SET_UNACKED:
      // The opcode decides whether a status goes back; the set code reads this flag.
      p_event->reply = op == MESH_OPCODE_ONOFF_SET;
      onoff_server_process_set(p, p_event, p_data, data_len);
      return TRUE;
    default:
      return FALSE;
  }
}

// Stores the target, so a scene saved during a transition records the value being moved to. The
// level server stores its present level instead.
UINT16 tavra_bt_mesh_model_onoff_server_scene_store_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                            UINT16 buffer_len) {
  mesh_onoff_state_t *p = mesh_onoff_server_find_state(element_idx);
  if (p == NULL || buffer_len < 1)
    return 0;
  p_buffer[0] = p->target_onoff;
  return 1;
}

// Takes the one byte written by the store handler and returns the count used, 0 on failure.
UINT16 tavra_bt_mesh_model_onoff_server_scene_recall_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                             UINT16 buffer_len,
                                                             UINT32 transition_time,
                                                             UINT32 delay) {
  mesh_onoff_state_t *p = mesh_onoff_server_find_state(element_idx);
  if (p == NULL || buffer_len < 1)
    return 0;
  p->target_onoff = p_buffer[0];
  // Here the value is applied at once and no transition is started.
  if (transition_time == MESH_TRANSITION_STOP) {
    p->present_onoff = p->target_onoff;
    return 1;
  }
  if (transition_time == 0 && delay == 0) {
    p->present_onoff = p->target_onoff;
  } else {
    // Both times are recorded before the start, as in a set, so that a status sent meanwhile can
    // tell the delay from the transition.
    p->remaining_time = transition_time + delay;
    p->transition_time = transition_time;
  }
  onoff_server_start_transition(p, transition_time, delay);
  return 1;
}

// Aborting first keeps a running transition from replacing the new value later. Present and target
// are then equal and the time left is 0, so the published status has the one-byte form.
void tavra_bt_mesh_model_onoff_changed(UINT8 element_idx, UINT8 onoff) {
  mesh_onoff_state_t *p = mesh_onoff_server_find_state(element_idx);
  if (p == NULL)
    return;
  mesh_server_transition_abort(element_idx);
  p->remaining_time = 0;
  p->present_onoff = p->target_onoff = onoff;
  onoff_server_notify_parent(p);
  onoff_server_send_pub(p);
}

// Leaves transitions and the parent alone. While time remains, just the present value follows; the
// final call also settles the target and publishes.
void mesh_onoff_server_onoff_set(UINT8 element_idx, UINT8 onoff, UINT32 remaining_time) {
  mesh_onoff_state_t *p = mesh_onoff_server_find_state(element_idx);
  if (p == NULL)
    return;
  p->present_onoff = onoff;
  if (remaining_time == 0) {
    p->target_onoff = onoff;
    onoff_server_send_pub(p);
  }
}

// Without state this returns 0, the same as off.
UINT8 mesh_onoff_server_get_onoff(UINT8 element_idx) {
  mesh_onoff_state_t *p = mesh_onoff_server_find_state(element_idx);
  return p == NULL ? 0 : p->present_onoff;
}

UINT8 mesh_onoff_server_target_onoff_get(UINT8 element_idx) {
  mesh_onoff_state_t *p = mesh_onoff_server_find_state(element_idx);
  return p == NULL ? 0 : p->target_onoff;
}

// Changes the target alone: no transition, notice or publication follows, so the caller must see
// to those.
void mesh_onoff_server_target_onoff_set(UINT8 element_idx, UINT8 onoff) {
  mesh_onoff_state_t *p = mesh_onoff_server_find_state(element_idx);
  if (p != NULL)
    p->target_onoff = onoff;
}

// The counterpart for the present value, equally silent; the target may then differ from it with
// no transition running.
void mesh_onoff_server_present_onoff_set(UINT8 element_idx, UINT8 onoff) {
  mesh_onoff_state_t *p = mesh_onoff_server_find_state(element_idx);
  if (p != NULL)
    p->present_onoff = onoff;
}
