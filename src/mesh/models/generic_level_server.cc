/* The generic level server (generic_servers.h). */
#include <string.h>

#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh/models/scene_scheduler_server.h"

// Runs a signed 16-bit level for each element, changed by set, delta and move messages, by scene
// recall and by local calls. A message handler records the target and times, answers, and then
// calls mesh_server_transition_start, which reports back through level_server_transition_state.
// That callback updates the present level, notifies the parent and, once the level has come to
// rest, publishes it. A move is a chain of such transitions, with the callback starting the next
// step until the end of the range is reached. The handlers and the callback share the element's
// entry in p_mesh_level_server_states, so its fields must be set before a transition starts.
#define LEVEL_MAX 32767
#define LEVEL_MIN (-32768)

// Array indexed by element, NULL until the first successful init.
mesh_level_state_t *p_mesh_level_server_states;

static void level_server_transition_state(UINT32 *p_values, void *p_ref, UINT32 remaining_time);

// Gives NULL before init and for an index outside the node's elements, so callers must test the
// result.
mesh_level_state_t *mesh_level_server_find_state(UINT8 element_idx) {
  if (p_mesh_level_server_states == NULL || element_idx >= mesh_server_elements_num())
    return NULL;
  return &p_mesh_level_server_states[element_idx];
}

// The first call allocates entries for the whole node, whichever element it names; later calls
// reset just their own entry. The models that the level server relies on are set up here as well,
// without callbacks of their own.
void tavra_bt_mesh_model_level_server_init(UINT8 element_idx,
                                           tavra_bt_mesh_level_server_callback_t p_callback,
                                           tavra_bool_t is_provisioned) {
  const UINT8 n = mesh_server_elements_num();
  if (element_idx >= n)
    return;
  if (p_mesh_level_server_states == NULL) {
    p_mesh_level_server_states = (mesh_level_state_t *)tavra_memory_permanent_allocate(
        (UINT16)(n * sizeof(mesh_level_state_t)));
    if (p_mesh_level_server_states == NULL)
      return;
  }
  mesh_level_state_t *p = &p_mesh_level_server_states[element_idx];
  memset(p, 0, sizeof(*p));
  p->element_idx = element_idx;
  p->p_parent_callback = p_callback;
  tavra_bt_mesh_model_default_transition_time_server_init(element_idx, NULL, is_provisioned);
  tavra_bt_mesh_model_scene_server_init(NULL, is_provisioned);
  mesh_model_transition_server_init(element_idx, is_provisioned);
}

// Little-endian, as mesh messages carry it: 0x1234 becomes 0x34, 0x12.
static void put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

void level_server_send_status(mesh_level_state_t *p_state, tavra_bt_mesh_event_t *p_event) {
  UINT8 buf[5];
  UINT16 len = 2;
  put16(buf, (UINT16)p_state->present_level);
  // Tested before remaining_time, because a running move has a remaining time too, but that covers
  // just its current step. The end of the move is not known, hence the time octet 0xFF, whose step
  // bits 0x3F mean unknown.
  if (p_state->move_delta != 0) {
    put16(buf + 2, 0x7FFF);
    buf[4] = 0xFF;
    len = 5;
  } else if (p_state->remaining_time != 0) {
    put16(buf + 2, (UINT16)p_state->target_level);
    buf[4] = mesh_time_ms_to_transtime(p_state->remaining_time);
    len = 5;
  }
  mesh_server_send(p_event, MESH_OPCODE_LEVEL_STATUS, buf, len);
}

void level_server_send_pub(mesh_level_state_t *p_state) {
  tavra_bt_mesh_event_t *p_event = tavra_bt_mesh_create_event(
      p_state->element_idx, MESH_COMPANY_ID_BT_SIG, MESH_MODEL_ID_LEVEL_SRV, 0, 0);
  if (p_event != NULL)
    level_server_send_status(p_state, p_event);
}

// The data lives on this stack frame, so the callback must copy what it wants to keep.
void level_server_notify_parent(mesh_level_state_t *p_state) {
  if (p_state->p_parent_callback == NULL)
    return;
  tavra_bt_mesh_level_status_data_t data;
  data.present_level = p_state->present_level;
  data.target_level = p_state->target_level;
  data.remaining_time = p_state->remaining_time;
  p_state->p_parent_callback(p_state->element_idx, TAVRA_BT_MESH_LEVEL_STATUS, &data);
}

void level_server_start_transition(mesh_level_state_t *p_state, UINT32 transition_time,
                                   UINT32 delay) {
  // Widened through INT32 to keep the sign: level -1 travels as 0xFFFFFFFF, and the callback's
  // cast back through INT32 gives -1 again.
  UINT32 target = (UINT32)(INT32)p_state->target_level;
  UINT32 present = (UINT32)(INT32)p_state->present_level;
  mesh_server_transition_start(p_state->element_idx, transition_time, delay, &target, &present, 1,
                               level_server_transition_state, p_state);
}

// A nonzero move_transition_time is what marks a move as running, while move_delta selects the
// move form of the status, so both are cleared together.
static void level_server_end_move(mesh_level_state_t *p) {
  p->move_delta = 0;
  p->move_transition_time = 0;
}

/* A move stops at the end of the range it moves toward. */
static BOOLEAN level_server_move_at_limit(const mesh_level_state_t *p) {
  return p->move_delta > 0 ? p->present_level == LEVEL_MAX : p->present_level == LEVEL_MIN;
}

// Called with the current value and the time left; zero time left means that a transition, or one
// step of a move, has ended.
static void level_server_transition_state(UINT32 *p_values, void *p_ref, UINT32 remaining_time) {
  mesh_level_state_t *p = (mesh_level_state_t *)p_ref;
  p->remaining_time = remaining_time;
  p->present_level = (INT16)(INT32)p_values[0];
  // Must come before moving is computed: a move that has reached its limit then counts as
  // finished, so its level is settled and published below and no further step starts.
  if (remaining_time == 0 && p->move_transition_time != 0 && level_server_move_at_limit(p))
    level_server_end_move(p);
  const BOOLEAN moving = p->move_transition_time != 0;
  if (remaining_time == 0 && !moving) {
    p->target_level = p->present_level;
    level_server_send_pub(p);
  }
  // The parent hears of the finished step before the next one changes target_level and
  // remaining_time.
  level_server_notify_parent(p);
  if (remaining_time == 0 && moving) {
    // Summed in 32 bits, since the result can leave the INT16 range. At level 32000 with delta
    // 1000 the sum 33000 is cut to 32767; when that step ends, the limit test above stops the
    // move.
    INT32 next = (INT32)p->present_level + p->move_delta;
    if (next > LEVEL_MAX)
      next = LEVEL_MAX;
    if (next < LEVEL_MIN)
      next = LEVEL_MIN;
    p->target_level = (INT16)next;
    p->remaining_time = p->move_transition_time;
    // Later steps have no delay; the message's delay applies to the first one.
    level_server_start_transition(p, p->move_transition_time, 0);
  }
}

// Returns TRUE for a message to drop. base is the length without the optional transition time and
// delay octets, so base 3 admits 3 or 5 bytes. A transition time with step count 0x3F, meaning
// unknown, is refused.
static BOOLEAN level_server_bad_length(const UINT8 *p_data, UINT16 len, UINT16 base) {
  if (len != base && len != base + 2)
    return TRUE;
  return len == base + 2 && (p_data[base] & 0x3F) == 0x3F;
}

// Ends the handling of the event either way, so callers must not use it afterwards.
static void level_server_answer(mesh_level_state_t *p, tavra_bt_mesh_event_t *p_event) {
  if (p_event->reply)
    level_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
  else
    tavra_bt_mesh_release_event(p_event);
}

/* A new target with the message's (or the default) transition. */
static void level_server_go(mesh_level_state_t *p, tavra_bt_mesh_event_t *p_event,
                            const UINT8 *p_trans, INT16 target) {
  UINT32 time, delay;
  mesh_server_transition_params(p_trans, &time, &delay);
  // The time and target are set before the answer so that the status already describes the coming
  // transition, delay included.
  p->remaining_time = time + delay;
  p->target_level = target;
  // An immediate change must show in the reply, which goes out before the transition call.
  if (p->remaining_time == 0)
    p->present_level = target;
  level_server_answer(p, p_event);
  // Called for a zero time as well, because publishing and notifying the parent are left to the
  // callback.
  level_server_start_transition(p, time, delay);
}

static void level_server_process_set(mesh_level_state_t *p, tavra_bt_mesh_event_t *p_event,
                                     const UINT8 *p_data, UINT16 len) {
  if (level_server_bad_length(p_data, len, 3)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // Without this the callback would take the end of the new transition for the end of a move step
  // and carry on moving.
  level_server_end_move(p);
  const INT16 level = (INT16)(p_data[0] | p_data[1] << 8);
  const UINT8 tid = p_data[2];
  // A repeat of the last transaction is answered but starts no second transition.
  if (mesh_server_is_repeated_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp,
                                          p_event, tid)) {
    p->remaining_time = 0;
    level_server_answer(p, p_event);
    return;
  }
  mesh_server_store_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp, p_event,
                                tid);
  level_server_go(p, p_event, len == 5 ? p_data + 3 : NULL, level);
}

static void level_server_process_delta_set(mesh_level_state_t *p, tavra_bt_mesh_event_t *p_event,
                                           const UINT8 *p_data, UINT16 len) {
  if (level_server_bad_length(p_data, len, 5)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  level_server_end_move(p);
  const INT32 delta =
      (INT32)((UINT32)p_data[0] | (UINT32)p_data[1] << 8 | (UINT32)p_data[2] << 16 |
              (UINT32)p_data[3] << 24);
  const UINT8 tid = p_data[4];
  // Deltas of one transaction count from the level at its start, not from each other. From level
  // 100, delta 50 gives 150; a further message of the same transaction with delta 80 gives 180,
  // not 230.
  if (!mesh_server_is_repeated_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp,
                                           p_event, tid))
    p->level_start = p->present_level;
  // Done for repeats as well, unlike in the plain set, because each one is acted on.
  mesh_server_store_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp, p_event,
                                tid);
  // The delta spans 32 bits, so the sum needs 64 to avoid overflow. Clamping keeps the later cast
  // to INT16 exact: 30000 plus 5000 ends at 32767.
  INT64 target = (INT64)p->level_start + delta;
  if (delta > 0 && target > LEVEL_MAX)
    target = LEVEL_MAX;
  if (delta < 0 && target < LEVEL_MIN)
    target = LEVEL_MIN;
  level_server_go(p, p_event, len == 7 ? p_data + 5 : NULL, (INT16)target);
}

static void level_server_process_move_set(mesh_level_state_t *p, tavra_bt_mesh_event_t *p_event,
                                          const UINT8 *p_data, UINT16 len) {
  if (level_server_bad_length(p_data, len, 3)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const INT16 delta = (INT16)(p_data[0] | p_data[1] << 8);
  const UINT8 tid = p_data[2];
  // Tested before any move field is touched, so a repeated message leaves the running move as it
  // is.
  if (mesh_server_is_repeated_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp,
                                          p_event, tid)) {
    level_server_answer(p, p_event);
    return;
  }
  mesh_server_store_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp, p_event,
                                tid);
  const UINT32 def = mesh_default_transition_time_get();
  // A step of 0 means stop. An explicit transition time of 0 therefore stops the move and does not
  // fall back to the default, which applies just to the short message.
  UINT32 step = 0, delay = 0;
  if (len == 5 && p_data[3] != 0) {
    step = get_transtime_in_ms(p_data[3]);
    // The delay octet counts units of 5 ms: 20 gives 100 ms.
    delay = (UINT32)p_data[4] * 5;
  } else if (len == 3 && def != 0 && def != 0xFFFFFFFF) {
    step = def;
  }
  p->target_level = p->present_level;
  if (step != 0) {
    p->remaining_time = step;
    // Both fields must be in place before the start, since the callback reads them to work out the
    // next step.
    p->move_delta = delta;
    p->move_transition_time = step;
    level_server_answer(p, p_event);
    level_server_start_transition(p, step, delay);
    return;
  }
  level_server_end_move(p);
  p->remaining_time = 0;
  level_server_answer(p, p_event);
  // The present level is passed as target and as current value, so stopping leaves the level where
  // it is.
  UINT32 present = (UINT32)(INT32)p->present_level;
  mesh_server_transition_start(p->element_idx, MESH_TRANSITION_STOP, 0, &present, &present, 1,
                               level_server_transition_state, p);
}

tavra_bool_t tavra_bt_mesh_model_level_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                              const UINT8 *p_data,
                                                              UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  // A query about the opcode alone; the event stays with the caller. The status opcode lies inside
  // the numeric range but is not a request, so it is left out.
  if (p_event->model_id == 0xFFFF)
    return op >= MESH_OPCODE_LEVEL_GET && op <= MESH_OPCODE_LEVEL_MOVE_SET_UNACKED &&
           op != MESH_OPCODE_LEVEL_STATUS;
  mesh_level_state_t *p = mesh_level_server_find_state(p_event->element_idx);
  if (p == NULL)
    return FALSE;
  switch (op) {
    case MESH_OPCODE_LEVEL_GET:
    case MESH_OPCODE_LOCAL_GET:
      // A get carries no parameters, so one with data is dropped. A local get is exempt from this
      // test.
      if (op == MESH_OPCODE_LEVEL_GET && data_len != 0)
        tavra_bt_mesh_release_event(p_event);
      else
        level_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
      return TRUE;
    case MESH_OPCODE_LEVEL_SET:
    case MESH_OPCODE_LEVEL_SET_UNACKED:
      // Set from the opcode here, because level_server_answer later decides by this flag between
      // reply and release.
      p_event->reply = op == MESH_OPCODE_LEVEL_SET;
      level_server_process_set(p, p_event, p_data, data_len);
      return TRUE;
    case MESH_OPCODE_LEVEL_DELTA_SET:
    case MESH_OPCODE_LEVEL_DELTA_SET_UNACKED:
      p_event->reply = op == MESH_OPCODE_LEVEL_DELTA_SET;
      level_server_process_delta_set(p, p_event, p_data, data_len);
      return TRUE;
    case MESH_OPCODE_LEVEL_MOVE_SET:
    case MESH_OPCODE_LEVEL_MOVE_SET_UNACKED:
      p_event->reply = op == MESH_OPCODE_LEVEL_MOVE_SET;
      level_server_process_move_set(p, p_event, p_data, data_len);
      return TRUE;
    // FALSE leaves the event unreleased for the caller.
    default:
      return FALSE;
  }
}

// Writes the present level in two little-endian bytes, the layout the recall handler reads. A
// return of 0 means nothing was stored.
UINT16 tavra_bt_mesh_model_level_server_scene_store_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                            UINT16 buffer_len) {
  mesh_level_state_t *p = mesh_level_server_find_state(element_idx);
  if (p == NULL || buffer_len < 2)
    return 0;
  put16(p_buffer, (UINT16)p->present_level);
  return 2;
}

// Returns the number of bytes taken from the scene data, or 0 when there is no state or too little
// data.
UINT16 tavra_bt_mesh_model_level_server_scene_recall_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                             UINT16 buffer_len,
                                                             UINT32 transition_time,
                                                             UINT32 delay) {
  mesh_level_state_t *p = mesh_level_server_find_state(element_idx);
  if (p == NULL || buffer_len < 2)
    return 0;
  p->target_level = (INT16)(p_buffer[0] | p_buffer[1] << 8);
  if (transition_time == MESH_TRANSITION_STOP)
    return 2;
  p->remaining_time = transition_time + delay;
  level_server_start_transition(p, transition_time, delay);
  return 2;
}

// For a level changed locally. The running transition is aborted first, so that it does not go on
// to overwrite the new level, and then both the parent and the network are told.
void tavra_bt_mesh_model_level_changed(UINT8 element_idx, INT16 level) {
  mesh_level_state_t *p = mesh_level_server_find_state(element_idx);
  if (p == NULL)
    return;
  mesh_server_transition_abort(element_idx);
  level_server_end_move(p);
  p->remaining_time = 0;
  p->present_level = p->target_level = level;
  level_server_notify_parent(p);
  level_server_send_pub(p);
}

// Unlike the function above, this neither aborts a transition nor notifies the parent.
// Intermediate values change just the present level; the target and the publication wait for the
// final one, and a running move holds them back too.
void mesh_level_server_level_set(UINT8 element_idx, INT16 level, UINT32 remaining_time) {
  mesh_level_state_t *p = mesh_level_server_find_state(element_idx);
  if (p == NULL)
    return;
  p->present_level = level;
  if (remaining_time == 0 && p->move_transition_time == 0) {
    p->target_level = level;
    level_server_send_pub(p);
  }
}

// Returns 0 when there is no state, which cannot be told from a real level of 0.
INT16 mesh_level_server_level_get(UINT8 element_idx) {
  mesh_level_state_t *p = mesh_level_server_find_state(element_idx);
  return p == NULL ? 0 : p->present_level;
}
