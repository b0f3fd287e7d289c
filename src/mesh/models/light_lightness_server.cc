/* The light lightness server (light_lightness_server.h). */
#include "mesh/models/light_lightness_server.h"

#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"

// Keeps the lightness of each element in two scales, Actual and Linear, in step with the generic
// on/off and level servers bound to it. Set messages, scene recalls and light controller drives
// first settle the target, which is Last gated by the target on/off, and a transition then moves
// the present values there through ll_step. Reports of the bound servers and calls of the
// application store the present value at once. The present views read 0 while the on/off is off,
// whatever lightness is stored. An element must be initialised first, since ll_find turns away the
// others and calls for them do nothing.
static_assert(sizeof(light_lightness_static_data_t) == 16, "the record is 16 bytes");
// ll_store hands the struct itself over as the bytes of the record, so its field order, size and
// byte order are the stored format.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are stored as they lie");

// One entry per element, indexed by element; allocated by the first init and kept for good, so
// pointers into it may be handed to transitions.
mesh_light_lightness_state_t *p_mesh_light_lightness_server_states;
UINT8 mesh_light_lightness_server_states_num;

// The distance between a lightness (0..65535) and the signed generic level (-32768..32767) bound
// to it.
#define LL_LEVEL_OFFSET 32768

static void ll_onoff_report(UINT8 element_idx, UINT16 event, void *p_data);
static void ll_level_report(UINT8 element_idx, UINT16 event, void *p_data);
static void ll_transition_state(UINT32 *p_values, void *p_ref, UINT32 remaining_time);

// Gives NULL before the first init, for an index out of range and for an element that was never
// initialised. The entry points rely on this as their only check of the element.
static mesh_light_lightness_state_t *ll_find(UINT8 element_idx) {
  if (p_mesh_light_lightness_server_states == NULL ||
      element_idx >= mesh_light_lightness_server_states_num)
    return NULL;
  mesh_light_lightness_state_t *s = &p_mesh_light_lightness_server_states[element_idx];
  return s->initialized ? s : NULL;
}

/* ---- conversions ---- */

UINT16 light_lightness_actual_to_linear(UINT16 actual) {
  // Linear is Actual squared over 65535, rounded to nearest by the added half. The largest sum,
  // 65535 * 65535 + 32767 = 4294868992, still fits 32 bits unsigned. An Actual of 32768 gives
  // 16384, and a non-zero Actual up to 181 gives 0, so a Linear of 0 does not prove that the light
  // is off.
  return (UINT16)(((UINT32)actual * actual + 32767u) / 65535u);
}

// The inverse, the root of Linear * 65535. The product fits 32 bits unsigned even for 65535, and
// any non-zero Linear gives a non-zero root, since 1 already means the root of 65535, about 255.
UINT16 light_lightness_linear_to_actual(UINT16 linear) {
  return (UINT16)utl_sqrt((UINT32)linear * 65535u);
}

// Shifts the range down by half: 0 becomes -32768, 32768 becomes 0 and 65535 becomes 32767. The
// subtraction is done in 32 bits so that it cannot wrap.
static INT16 ll_level_of(UINT16 lightness) {
  return (INT16)((INT32)lightness - LL_LEVEL_OFFSET);
}

/* A non-zero Actual is raised to Min and then lowered to Max; 0 stays 0. */
static UINT16 ll_clamp(const mesh_light_lightness_state_t *s, UINT16 actual) {
  // 0 means off and must not be lifted to Min, or the light could never be turned off.
  if (actual == 0)
    return 0;
  if (actual < s->static_data.light_lightness_min)
    actual = s->static_data.light_lightness_min;
  if (actual > s->static_data.light_lightness_max)
    actual = s->static_data.light_lightness_max;
  return actual;
}

/* Actual given: the clamped Actual and the Linear computed from it. */
static void ll_store_actual(mesh_light_lightness_state_t *s, UINT16 actual) {
  s->lightness_actual = ll_clamp(s, actual);
  s->lightness_linear = light_lightness_actual_to_linear(s->lightness_actual);
}

/* Linear given: the clamped root; the given Linear is kept when the clamp left the root alone. */
static void ll_store_linear(mesh_light_lightness_state_t *s, UINT16 linear) {
  const UINT16 root = light_lightness_linear_to_actual(linear);
  // Only a Linear of 0 has a root of 0; it bypasses the range just as in ll_clamp.
  if (root == 0) {
    s->lightness_actual = 0;
    s->lightness_linear = linear;
    return;
  }
  const UINT16 actual = ll_clamp(s, root);
  s->lightness_actual = actual;
  // Recomputing an untouched Linear from its rounded root could change it, so the given value is
  // kept where possible. With a Min of 1000, a Linear of 1 has a root near 255; the Actual becomes
  // 1000 and the Linear (1000000 + 32767) / 65535 = 15.
  s->lightness_linear = actual == root ? linear : light_lightness_actual_to_linear(actual);
}

/* ---- views ---- */

static UINT16 ll_present_actual(const mesh_light_lightness_state_t *s) {
  // The stored lightness is not cleared by every switch to off, so it must be read through this
  // view wherever the present state is reported.
  return mesh_power_onoff_server_get_onoff(s->element_idx) ? s->lightness_actual : 0;
}

static UINT16 ll_present_linear(const mesh_light_lightness_state_t *s) {
  return mesh_power_onoff_server_get_onoff(s->element_idx) ? s->lightness_linear : 0;
}

// There is no separate target field: Last serves as the target while the target on/off is on. Code
// that changes the target therefore sets both before it reports or starts a transition.
static UINT16 ll_target_actual(const mesh_light_lightness_state_t *s) {
  return mesh_power_onoff_server_target_onoff_get(s->element_idx)
             ? s->static_data.light_lightness_last
             : 0;
}

static UINT16 ll_target_linear(const mesh_light_lightness_state_t *s) {
  return mesh_power_onoff_server_target_onoff_get(s->element_idx)
             ? s->static_data.light_lightness_linear_last
             : 0;
}

/* ---- record, reports, statuses ---- */

static void ll_store(const mesh_light_lightness_state_t *s) {
  // Each element has its own record, at the start id plus its index.
  mesh_server_write_record((UINT16)(tavra_bt_mesh_light_lightness_nvram_id_start + s->element_idx),
                            &s->static_data, sizeof(s->static_data));
}

// Writes the record on every call, even when nothing changed, so it belongs at the end of a
// movement and not in each step. Callers pass a non-zero Last only; that way turning off does not
// erase the level to come back to.
static void ll_set_last(mesh_light_lightness_state_t *s, UINT16 last, UINT16 linear_last) {
  s->static_data.light_lightness_last = last;
  s->static_data.light_lightness_linear_last = linear_last;
  ll_store(s);
}

// Tells all registered parents. The SET event goes out before a change and carries no data; the
// STATUS event follows it with the present and target views. The status is a snapshot taken before
// the first callback, so all parents see the same values even if one of them changes the state.
static void ll_notify(const mesh_light_lightness_state_t *s, UINT16 event) {
  tavra_bt_mesh_light_lightness_status_t status;
  status.lightness_actual_present = ll_present_actual(s);
  status.lightness_linear_present = ll_present_linear(s);
  status.lightness_actual_target = ll_target_actual(s);
  status.lightness_linear_target = ll_target_linear(s);
  status.remaining_time = s->remaining_time;
  /* Copied first: a parent may register or drive from its callback. */
  tavra_bt_mesh_light_lightness_server_callback_t cbs[MESH_LIGHT_LIGHTNESS_MAX_PARENTS];
  memcpy(cbs, s->p_parent_callback, sizeof(cbs));
  const UINT8 element_idx = s->element_idx;
  for (UINT8 i = 0; i < MESH_LIGHT_LIGHTNESS_MAX_PARENTS; i++)
    if (cbs[i] != NULL)
      cbs[i](element_idx, event, event == TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS ? &status : NULL);
}

// Publishes the present Actual in the Lightness Status form, also when the change was requested as
// Linear.
static void ll_publish(const mesh_light_lightness_state_t *s) {
  UINT8 buf[2];
  light_put16(buf, ll_present_actual(s));
  mesh_server_publish(s->element_idx, MESH_MODEL_ID_LIGHT_LIGHTNESS_SRV,
                       MESH_OPCODE_LIGHT_LIGHTNESS_STATUS, buf, sizeof(buf));
}

// Answers in the scale of the last request, so last_request_linear must be set before this call.
// The status has 2 bytes at rest and 5 while remaining_time is non-zero, when the target and the
// encoded remaining time follow. The reply uses up the event.
static void ll_send_status(const mesh_light_lightness_state_t *s, tavra_bt_mesh_event_t *p_event) {
  const tavra_bool_t linear = s->last_request_linear;
  UINT8 buf[5];
  UINT8 *p = light_put16(buf, linear ? ll_present_linear(s) : ll_present_actual(s));
  if (s->remaining_time != 0) {
    p = light_put16(p, linear ? ll_target_linear(s) : ll_target_actual(s));
    *p++ = mesh_time_ms_to_transtime(s->remaining_time);
  }
  light_server_reply(p_event,
                          linear ? MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_STATUS
                                 : MESH_OPCODE_LIGHT_LIGHTNESS_STATUS,
                          buf, (UINT16)(p - buf));
}

static void ll_send_u16(tavra_bt_mesh_event_t *p_event, UINT16 opcode, UINT16 value) {
  UINT8 buf[2];
  light_put16(buf, value);
  light_server_reply(p_event, opcode, buf, sizeof(buf));
}

static void ll_send_range_status(const mesh_light_lightness_state_t *s,
                                 tavra_bt_mesh_event_t *p_event) {
  // The first byte is the status code, 0 for success; Min and Max follow as 16-bit values.
  UINT8 buf[5] = {0x00};
  light_put16(light_put16(buf + 1, s->static_data.light_lightness_min),
              s->static_data.light_lightness_max);
  light_server_reply(p_event, MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_STATUS, buf, sizeof(buf));
}

/* ---- transitions ---- */

/* Moves Linear (index 0) and Actual (index 1) from the present to the target view. */
static void light_lightness_server_start_transition(mesh_light_lightness_state_t *s,
                                                    UINT32 transition_time, UINT32 delay) {
  // Both views are read here, so the caller must have set Last and the target on/off already. The
  // order of the pair has to match the indexes read in ll_transition_state.
  const UINT32 present[2] = {ll_present_linear(s), ll_present_actual(s)};
  const UINT32 target[2] = {ll_target_linear(s), ll_target_actual(s)};
  mesh_server_transition_start(s->element_idx, transition_time, delay, target, present, 2,
                               ll_transition_state, s);
}

/* One step: the bound on/off and level follow the Actual; the present state changes only while
 * the light is on; at the end Last takes the step's Actual as requested (a Set below the range
 * keeps its Last though the present Actual is clamped) and the Status is published. */
static void ll_step(mesh_light_lightness_state_t *s, UINT16 linear, UINT16 actual,
                    UINT32 remaining_time) {
  const UINT8 e = s->element_idx;
  // Stored before anything is reported, because ll_notify copies it into the status.
  s->remaining_time = remaining_time;
  // The on/off goes first, since the test below and the present views read it back.
  mesh_power_onoff_server_set_onoff(e, actual != 0, remaining_time);
  mesh_level_server_level_set(e, ll_level_of(actual), remaining_time);
  if (mesh_power_onoff_server_get_onoff(e)) {
    const UINT16 clamped = ll_clamp(s, actual);
    s->lightness_actual = clamped;
    // The step's own Linear is kept unless the clamp moved the Actual. With a Min of 1000, a final
    // step to 500 leaves a present Actual of 1000 with a Linear of 15, while Last becomes 500 with
    // a Linear of 4.
    s->lightness_linear = clamped == actual ? linear : light_lightness_actual_to_linear(clamped);
    if (remaining_time == 0 && actual != 0)
      ll_set_last(s, actual, light_lightness_actual_to_linear(actual));
  }
  ll_notify(s, TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS);
  if (remaining_time == 0)
    ll_publish(s);
}

static void ll_transition_state(UINT32 *p_values, void *p_ref, UINT32 remaining_time) {
  ll_step((mesh_light_lightness_state_t *)p_ref, (UINT16)p_values[0], (UINT16)p_values[1],
          remaining_time);
}

/* ---- initialisation ---- */

static void ll_register_parent(mesh_light_lightness_state_t *s,
                               tavra_bt_mesh_light_lightness_server_callback_t p_callback) {
  for (UINT8 i = 1; i < MESH_LIGHT_LIGHTNESS_MAX_PARENTS; i++) {
    // Comparing the slot before the free one as the walk goes on keeps a parent from being listed
    // twice. Slot 0 was filled by the first init. A NULL callback leaves the list as it was, and
    // so does a new one when no slot is free.
    if (s->p_parent_callback[i - 1] == p_callback)
      return;
    if (s->p_parent_callback[i] == NULL) {
      s->p_parent_callback[i] = p_callback;
      return;
    }
  }
}

// Takes the stored record only on a provisioned node. Otherwise, or when the record cannot be
// read, the values come from the element's configuration and replace the record.
static void ll_init_static_data(mesh_light_lightness_state_t *s, tavra_bool_t is_provisioned) {
  const UINT16 id = (UINT16)(tavra_bt_mesh_light_lightness_nvram_id_start + s->element_idx);
  if (is_provisioned && light_server_read_record(id, &s->static_data, sizeof(s->static_data)))
    return;
  const tavra_bt_mesh_core_config_element_t *el = &mesh_core_config->elements[s->element_idx];
  memset(&s->static_data, 0, sizeof(s->static_data));
  s->static_data.light_lightness_default = el->default_level;
  // A Default of 0 is no level to turn on to, so Last starts at the top of the range instead.
  s->static_data.light_lightness_last = el->default_level != 0 ? el->default_level : el->range_max;
  s->static_data.light_lightness_min = el->range_min;
  s->static_data.light_lightness_max = el->range_max;
  ll_store(s);
}

/* Applies the element's OnPowerUp to the on/off and Last. */
static void ll_power_up(mesh_light_lightness_state_t *s) {
  const UINT8 e = s->element_idx;
  const UINT8 onpowerup = mesh_power_onoff_server_onpowerup_get(e);
  const UINT16 dflt = s->static_data.light_lightness_default;
  // With OnPowerUp 1 a non-zero Default wins over whatever was on before. With a Default of 0 it
  // is handled like OnPowerUp 2 with the on/off on: Last is taken up if the target on/off is on.
  // Everything else starts off, and Last stays as stored.
  if (onpowerup == 1 && dflt != 0) {
    mesh_power_onoff_server_set_onoff(e, 1, 0);
    ll_set_last(s, dflt, light_lightness_actual_to_linear(dflt));
  } else if (onpowerup == 1 || (onpowerup == 2 && mesh_power_onoff_server_get_onoff(e))) {
    if (mesh_power_onoff_server_target_onoff_get(e)) {
      const UINT16 last = s->static_data.light_lightness_last;
      mesh_power_onoff_server_set_onoff(e, last != 0, 0);
      if (last != 0)
        ll_set_last(s, last, light_lightness_actual_to_linear(last));
    } else {
      mesh_power_onoff_server_set_onoff(e, 0, 0);
    }
  } else {
    mesh_power_onoff_server_set_onoff(e, 0, 0);
  }
}

// Sets up one element, together with the generic and scene servers below it. A further call for an
// element that already has a parent only adds the new callback and leaves the running state alone,
// so several embedding servers can share one lightness server. Without a core configuration or
// memory it does nothing.
void tavra_bt_mesh_model_light_lightness_server_init(
    UINT8 element_idx, tavra_bt_mesh_light_lightness_server_callback_t p_callback,
    tavra_bool_t is_provisioned) {
  if (mesh_core_config == NULL)
    return;
  if (p_mesh_light_lightness_server_states == NULL) {
    const UINT8 n = mesh_core_config->elements_num;
    p_mesh_light_lightness_server_states = (mesh_light_lightness_state_t *)
        tavra_memory_permanent_allocate((UINT16)(n * sizeof(mesh_light_lightness_state_t)));
    if (p_mesh_light_lightness_server_states == NULL)
      return;
    // Zeroed so that initialized reads 0 for elements whose own init has not run yet; ll_find
    // depends on it.
    memset(p_mesh_light_lightness_server_states, 0, n * sizeof(mesh_light_lightness_state_t));
    mesh_light_lightness_server_states_num = n;
  }
  if (element_idx >= mesh_light_lightness_server_states_num ||
      element_idx >= mesh_core_config->elements_num)
    return;
  mesh_light_lightness_state_t *s = &p_mesh_light_lightness_server_states[element_idx];
  if (s->initialized && s->p_parent_callback[0] != NULL) {
    ll_register_parent(s, p_callback);
    return;
  }
  memset(s, 0, sizeof(*s));
  s->element_idx = element_idx;
  s->initialized = 1;
  // The servers started below may report while they initialise. Until the flag is cleared those
  // reports are dropped, as they would otherwise overwrite the lightness, notify parents and
  // publish a half-built state.
  s->ignore_initialization_messages = 1;
  s->p_parent_callback[0] = p_callback;
  // Comes before the power-up step, which reads Default and Last from the record.
  ll_init_static_data(s, is_provisioned);

  tavra_bt_mesh_model_power_onoff_server_init(element_idx, ll_onoff_report, is_provisioned);
  tavra_bt_mesh_model_level_server_init(element_idx, ll_level_report, is_provisioned);
  tavra_bt_mesh_model_scene_server_init(NULL, is_provisioned);
  // Needs the on/off server initialised, since it reads OnPowerUp and the restored on/off from it.
  ll_power_up(s);
  light_lightness_server_start_transition(s, 0, 0);

  tavra_bt_mesh_core_config_element_t *el = &mesh_core_config->elements[element_idx];
  // The range may have come from the stored record, so the configuration is brought in line with
  // it.
  el->range_min = s->static_data.light_lightness_min;
  el->range_max = s->static_data.light_lightness_max;
  s->ignore_initialization_messages = 0;
}

/* ---- reports of the bound generic servers ---- */

static void ll_onoff_report(UINT8 element_idx, UINT16 event, void *p_data) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s == NULL || event != TAVRA_BT_MESH_ONOFF_STATUS || p_data == NULL ||
      s->ignore_initialization_messages)
    return;
  // The fields are copied out before the parents are called, so nothing a callback does can change
  // the values used below.
  const tavra_bt_mesh_onoff_status_data_t *d = (const tavra_bt_mesh_onoff_status_data_t *)p_data;
  const UINT8 present = d->present_onoff;
  const UINT32 remaining = d->remaining_time;
  ll_notify(s, TAVRA_BT_MESH_LIGHT_LIGHTNESS_SET);
  // When the report says off, only the level drops to -32768; the stored lightness stays and the
  // present view hides it.
  INT16 level = ll_level_of(0);
  if (present) {
    // Turning on goes to Default when there is one, else back to Last if the target on/off is on,
    // else to 0. With Default 0 and Last 20000 the light comes on at 20000 and the level becomes
    // -12768.
    UINT16 lightness = s->static_data.light_lightness_default;
    if (lightness == 0)
      lightness = mesh_power_onoff_server_target_onoff_get(element_idx)
                      ? s->static_data.light_lightness_last
                      : 0;
    if (lightness != 0) {
      ll_store_actual(s, lightness);
      // The level takes the lightness before the clamp, while the stored Actual is clamped.
      level = ll_level_of(lightness);
    } else {
      s->lightness_actual = 0;
      s->lightness_linear = 0;
    }
  }
  mesh_level_server_level_set(element_idx, level, remaining);
  s->remaining_time = remaining;
  ll_notify(s, TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS);
  if (remaining == 0)
    ll_publish(s);
}

// The level server moved: its level becomes the lightness and the on/off follows. A level of
// -32768 is lightness 0 and turns the light off, and 0 is lightness 32768. During a transition
// this runs with a non-zero remaining time.
static void ll_level_report(UINT8 element_idx, UINT16 event, void *p_data) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s == NULL || event != TAVRA_BT_MESH_LEVEL_STATUS || p_data == NULL ||
      s->ignore_initialization_messages)
    return;
  const tavra_bt_mesh_level_status_data_t *d = (const tavra_bt_mesh_level_status_data_t *)p_data;
  const UINT16 lightness = (UINT16)(d->present_level + LL_LEVEL_OFFSET);
  const UINT32 remaining = d->remaining_time;
  ll_notify(s, TAVRA_BT_MESH_LIGHT_LIGHTNESS_SET);
  mesh_power_onoff_server_set_onoff(element_idx, lightness != 0, remaining);
  if (lightness == 0) {
    s->lightness_actual = 0;
    s->lightness_linear = 0;
  } else {
    ll_store_actual(s, lightness);
    // Last is written only when the movement has ended, which spares a record write per step. It
    // takes the clamped Actual here.
    if (remaining == 0 && s->lightness_actual != 0)
      ll_set_last(s, s->lightness_actual, s->lightness_linear);
  }
  s->remaining_time = remaining;
  ll_notify(s, TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS);
  if (remaining == 0)
    ll_publish(s);
}

/* ---- messages ---- */

static tavra_bool_t ll_is_server_opcode(UINT16 opcode) {
  switch (opcode) {
    case MESH_OPCODE_LIGHT_LIGHTNESS_GET:
    case MESH_OPCODE_LIGHT_LIGHTNESS_SET:
    case MESH_OPCODE_LIGHT_LIGHTNESS_SET_UNACKED:
    case MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_GET:
    case MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_SET:
    case MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_SET_UNACKED:
    case MESH_OPCODE_LIGHT_LIGHTNESS_LAST_GET:
    case MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_GET:
    case MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_GET:
      return TRUE;
    default:
      return FALSE;
  }
}

// Relies on the Default Set and Range Set opcodes being consecutive, with nothing foreign between
// them.
static tavra_bool_t ll_is_setup_opcode(UINT16 opcode) {
  return opcode >= MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_SET &&
         opcode <= MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_SET_UNACKED;
}

// Handles the four Set messages. The payload is a 16-bit value and a transaction id, optionally
// followed by transition time and delay, so 3 or 5 bytes. Each path either answers or releases the
// event exactly once, and the event must not be used after that.
static void ll_process_set(mesh_light_lightness_state_t *s, tavra_bt_mesh_event_t *p_event,
                           const UINT8 *p_data, UINT16 len, tavra_bool_t linear) {
  // The length is tested before any byte is read. A transition time marked undefined is dropped
  // without an answer.
  if ((len != 3 && len != 5) || (len == 5 && LIGHT_TRANSTIME_UNDEFINED(p_data[3]))) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 e = s->element_idx;
  // Set before the repeat check, so that a repeated message is also answered in its own scale.
  s->last_request_linear = linear;
  const UINT16 value = light_get16(p_data);
  const UINT8 tid = p_data[2];
  // A retransmission is answered again but not applied again; otherwise it would restart a
  // transition that is already running.
  if (LIGHT_IS_REPEAT(s, p_event, tid)) {
    if (p_event->reply)
      ll_send_status(s, p_event);
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  LIGHT_STORE_TRANSACTION(s, p_event, tid);
  UINT32 transition_time, delay;
  mesh_server_transition_params(len == 5 ? p_data + 3 : NULL, &transition_time, &delay);

  // Parents hear of the Set before any value moves.
  ll_notify(s, TAVRA_BT_MESH_LIGHT_LIGHTNESS_SET);
  s->remaining_time = transition_time + delay;
  // The target on/off and Last together form the target that the reply and the transition read
  // below. For a value of 0 only the on/off changes, and Last keeps the level to return to.
  mesh_power_onoff_server_target_onoff_set(e, value != 0);
  mesh_power_onoff_server_set_onoff(e, value != 0, s->remaining_time);
  mesh_level_server_level_set(e, ll_level_of(value), s->remaining_time);
  if (value != 0) {
    if (linear)
      ll_set_last(s, light_lightness_linear_to_actual(value), value);
    else
      ll_set_last(s, value, light_lightness_actual_to_linear(value));
  }
  // The transition starts after the reply, so for an immediate change the present value is stored
  // here first; without this the Status would still show the old lightness. Without a reply the
  // transition alone does it.
  if (s->remaining_time == 0 && p_event->reply) {
    if (linear)
      light_lightness_linear_set(e, value);
    else
      ll_store_actual(s, value);
  }
  if (p_event->reply)
    ll_send_status(s, p_event);
  else
    tavra_bt_mesh_release_event(p_event);
  light_lightness_server_start_transition(s, transition_time, delay);
}

tavra_bool_t tavra_bt_mesh_model_light_lightness_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  // A model id of 0xFFFF only asks whether the opcode belongs to this model; the event is neither
  // answered nor released.
  if (p_event->model_id == 0xFFFF)
    return ll_is_server_opcode(p_event->opcode);
  mesh_light_lightness_state_t *s = ll_find(p_event->element_idx);
  // Opcode 0xFFFF is let through as the application's local request and ends in the default case
  // of the last switch. FALSE leaves the event with the caller, TRUE means it was used up here.
  if (s == NULL || (p_event->opcode != 0xFFFF && !ll_is_server_opcode(p_event->opcode)))
    return FALSE;
  switch (p_event->opcode) {
    case MESH_OPCODE_LIGHT_LIGHTNESS_SET:
    case MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_SET:
      p_event->reply = 1;
      ll_process_set(s, p_event, p_data, data_len,
                     p_event->opcode == MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_SET);
      return TRUE;
    case MESH_OPCODE_LIGHT_LIGHTNESS_SET_UNACKED:
    case MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_SET_UNACKED:
      p_event->reply = 0;
      ll_process_set(s, p_event, p_data, data_len,
                     p_event->opcode == MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_SET_UNACKED);
      return TRUE;
    default:
      break;
  }
  // What is left takes no parameters, so a message with any payload is malformed and is dropped.
  if (data_len != 0) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  switch (p_event->opcode) {
    case MESH_OPCODE_LIGHT_LIGHTNESS_LAST_GET:
      ll_send_u16(p_event, MESH_OPCODE_LIGHT_LIGHTNESS_LAST_STATUS, ll_target_actual(s));
      break;
    case MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_GET:
      ll_send_u16(p_event, MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_STATUS,
                  s->static_data.light_lightness_default);
      break;
    case MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_GET:
      ll_send_range_status(s, p_event);
      break;
    default: /* Get, Linear Get and the application's local request */
      s->last_request_linear = p_event->opcode == MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_GET;
      ll_send_status(s, p_event);
      break;
  }
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_light_lightness_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  if (p_event->model_id == 0xFFFF)
    return ll_is_setup_opcode(p_event->opcode);
  mesh_light_lightness_state_t *s = ll_find(p_event->element_idx);
  if (s == NULL || !ll_is_setup_opcode(p_event->opcode))
    return FALSE;
  const UINT16 opcode = p_event->opcode;
  // Only the acknowledged forms are answered; reply is fixed here before any branch reads it.
  p_event->reply = opcode == MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_SET ||
                   opcode == MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_SET;
  if (opcode == MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_SET ||
      opcode == MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_SET_UNACKED) {
    if (data_len != 2) {
      tavra_bt_mesh_release_event(p_event);
      return TRUE;
    }
    mesh_light_lightness_server_default_set(s->element_idx, light_get16(p_data));
    if (p_event->reply)
      ll_send_u16(p_event, MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_STATUS,
                  s->static_data.light_lightness_default);
    else
      tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  // What remains is a Range Set with Min and Max of 2 bytes each. A Min above Max is refused,
  // because ll_clamp could not satisfy both. The length test stands first and guards the reads.
  if (data_len != 4 || light_get16(p_data) > light_get16(p_data + 2)) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  // Only the stored range changes here; ll_clamp applies it from the next value stored.
  s->static_data.light_lightness_min = light_get16(p_data);
  s->static_data.light_lightness_max = light_get16(p_data + 2);
  ll_store(s);
  if (p_event->reply)
    ll_send_range_status(s, p_event);
  else
    tavra_bt_mesh_release_event(p_event);
  return TRUE;
}

/* ---- scenes ---- */

UINT16 tavra_bt_mesh_model_light_lightness_server_scene_store_handler(UINT8 element_idx,
                                                                     UINT8 *p_buffer,
                                                                     UINT16 buffer_len) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s == NULL)
    return 0;
  UINT16 n = mesh_server_scene_store_level_onoff(element_idx, p_buffer, buffer_len);
  // The pair is added only if its 4 bytes fit behind the on/off and level data. The stored values
  // are saved, not the present views, so a scene taken while the light is off can still hold a
  // lightness.
  if (buffer_len - n >= 4) {
    light_put16(light_put16(p_buffer + n, s->lightness_actual), s->lightness_linear);
    n = (UINT16)(n + 4);
  }
  return n;
}

/* Returns the bytes actually used: the lightness pair only when it was there. */
UINT16 tavra_bt_mesh_model_light_lightness_server_scene_recall_handler(
    UINT8 element_idx, UINT8 *p_buffer, UINT16 buffer_len, UINT32 transition_time, UINT32 delay) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s == NULL)
    return 0;
  UINT16 n = mesh_server_scene_recall_level_onoff(element_idx, p_buffer, buffer_len, delay);
  if (buffer_len - n >= 4) {
    // Only the Actual is read back; the Linear beside it is skipped and computed anew. An Actual
    // of 0 leaves Last alone.
    const UINT16 actual = light_get16(p_buffer + n);
    if (actual != 0)
      ll_set_last(s, actual, light_lightness_actual_to_linear(actual));
    n = (UINT16)(n + 4);
  }
  // With MESH_LIGHT_NO_TRANSITION only the target is prepared and no movement starts here, which
  // leaves that to the caller.
  if (transition_time != MESH_LIGHT_NO_TRANSITION) {
    s->remaining_time = transition_time + delay;
    light_lightness_server_start_transition(s, transition_time, delay);
  }
  return n;
}

/* ---- the application's reports ---- */

void tavra_bt_mesh_model_light_lightness_actual_changed(UINT8 element_idx, UINT16 value) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s == NULL)
    return;
  // The application reports a change already made, so nothing remains to run. The bound servers
  // and the record follow and the Status is published, but the parents are not notified.
  s->remaining_time = 0;
  mesh_power_onoff_server_set_onoff(element_idx, value != 0, 0);
  mesh_level_server_level_set(element_idx, ll_level_of(value), 0);
  ll_store_actual(s, value);
  if (mesh_power_onoff_server_get_onoff(element_idx) && s->lightness_actual != 0)
    ll_set_last(s, s->lightness_actual, s->lightness_linear);
  ll_publish(s);
}

void tavra_bt_mesh_model_light_lightness_linear_changed(UINT8 element_idx, UINT16 value) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s == NULL)
    return;
  mesh_power_onoff_server_set_onoff(element_idx, value != 0, 0);
  if (mesh_power_onoff_server_get_onoff(element_idx)) {
    // The value is stored before the level is set, since the level is derived from the clamped
    // Actual.
    ll_store_linear(s, value);
    if (value != 0)
      mesh_level_server_level_set(element_idx, ll_level_of(s->lightness_actual), 0);
    if (s->lightness_actual != 0)
      ll_set_last(s, s->lightness_actual, s->lightness_linear);
  }
  ll_publish(s);
}

/* ---- services for the embedding servers ---- */

UINT16 mesh_light_lightness_actual_get(UINT8 element_idx) {
  const mesh_light_lightness_state_t *s = ll_find(element_idx);
  // An element without a server reads as 0, the same as a light that is off; the other getters
  // below do likewise.
  return s != NULL ? ll_present_actual(s) : 0;
}

UINT16 mesh_light_lightness_linear_get(UINT8 element_idx) {
  const mesh_light_lightness_state_t *s = ll_find(element_idx);
  return s != NULL ? ll_present_linear(s) : 0;
}

UINT16 mesh_light_lightness_actual_last_get(UINT8 element_idx) {
  const mesh_light_lightness_state_t *s = ll_find(element_idx);
  return s != NULL ? ll_target_actual(s) : 0;
}

UINT16 mesh_light_lightness_linear_last_get(UINT8 element_idx) {
  const mesh_light_lightness_state_t *s = ll_find(element_idx);
  return s != NULL ? ll_target_linear(s) : 0;
}

UINT16 mesh_light_lightness_server_default_get(UINT8 element_idx) {
  const mesh_light_lightness_state_t *s = ll_find(element_idx);
  return s != NULL ? s->static_data.light_lightness_default : 0;
}

// An unchanged value returns early and spares the record write. Default is kept as given, outside
// the range too; the clamp acts when it is used as a present value.
void mesh_light_lightness_server_default_set(UINT8 element_idx, UINT16 default_value) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s == NULL || s->static_data.light_lightness_default == default_value)
    return;
  s->static_data.light_lightness_default = default_value;
  s->static_data.light_lightness_linear_default = light_lightness_actual_to_linear(default_value);
  ll_store(s);
}

void mesh_light_lightness_server_last_set(UINT8 element_idx, UINT16 value) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s != NULL && value != 0)
    ll_set_last(s, value, light_lightness_actual_to_linear(value));
}

// Keeps the given Linear exactly and derives the Actual from it. A value of 0 is ignored, as in
// the Actual variant above.
void mesh_light_lightness_server_linear_last_set(UINT8 element_idx, UINT16 value) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s != NULL && value != 0)
    ll_set_last(s, light_lightness_linear_to_actual(value), value);
}

void light_lightness_actual_set(UINT8 element_idx, UINT16 value) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s != NULL)
    ll_store_actual(s, value);
}

// Changes only the present state in memory: no record, level, report or publication.
// ll_process_set uses it so that its reply shows the new value. The present on/off is set too, as
// the present views would read 0 without it.
void light_lightness_linear_set(UINT8 element_idx, UINT16 value) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s == NULL)
    return;
  mesh_power_onoff_server_present_onoff_set(element_idx, value != 0);
  ll_store_linear(s, value);
}

// Lets an embedding server that runs its own transition feed in each step, with the same effects
// as a step of this server, including the notification of parents and the final publication.
void mesh_light_lightness_set(UINT8 element_idx, UINT16 linear, UINT16 actual,
                              UINT32 remaining_time) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s != NULL)
    ll_step(s, linear, actual, remaining_time);
}

/* A step from outside: the bound states and the present state follow; at the end Last is
 * stored and the Status published. linear_given: the value is a Linear. */
static void ll_external_step(UINT8 element_idx, UINT16 value, UINT32 remaining_time,
                             tavra_bool_t linear_given) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s == NULL)
    return;
  s->remaining_time = remaining_time;
  if (linear_given)
    ll_store_linear(s, value);
  else
    ll_store_actual(s, value);
  mesh_power_onoff_server_set_onoff(element_idx, value != 0, remaining_time);
  // The level follows the clamped Actual, so the store above has to come first. Unlike ll_step
  // this path does not notify the parents.
  mesh_level_server_level_set(element_idx, ll_level_of(s->lightness_actual), remaining_time);
  if (remaining_time == 0) {
    if (s->lightness_actual != 0)
      ll_set_last(s, s->lightness_actual, s->lightness_linear);
    ll_publish(s);
  }
}

void mesh_light_lightness_actual_set(UINT8 element_idx, UINT16 value, UINT32 remaining_time) {
  ll_external_step(element_idx, value, remaining_time, FALSE);
}

void mesh_light_lightness_linear_set(UINT8 element_idx, UINT16 value, UINT32 remaining_time) {
  ll_external_step(element_idx, value, remaining_time, TRUE);
}

// Drives the lightness for the light controller. The Linear target alone decides between on and
// off; a non-zero Actual target replaces the Actual that was derived from the Linear one.
void mesh_light_lightness_server_lc_transition_start(UINT8 element_idx, UINT16 actual_target,
                                                     UINT16 linear_target,
                                                     UINT32 transition_time, UINT32 delay) {
  mesh_light_lightness_state_t *s = ll_find(element_idx);
  if (s == NULL)
    return;
  s->remaining_time = transition_time + delay;
  if (linear_target != 0)
    ll_set_last(s, light_lightness_linear_to_actual(linear_target), linear_target);
  if (actual_target != 0)
    ll_set_last(s, actual_target, linear_target);
  mesh_power_onoff_server_target_onoff_set(element_idx, linear_target != 0);
  mesh_power_onoff_server_set_onoff(element_idx, linear_target != 0, s->remaining_time);
  // Reads Last, so it must follow the writes above. With an Actual target of 0 and a Linear target
  // of 65535, Last becomes 65535 and the level 32767.
  mesh_level_server_level_set(
      element_idx, linear_target != 0 ? ll_level_of(s->static_data.light_lightness_last) : ll_level_of(0),
      s->remaining_time);
  light_lightness_server_start_transition(s, transition_time, delay);
}
