/* The generic power level server and setup server (generic_servers.h): Generic Power Actual,
 * Last, Default and Range of an element, bound to its on/off and level states. */
#include <string.h>

#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh/models/scene_scheduler_server.h"

// Keeps a power level state per element and holds it in step with the element's on/off and level
// servers. Set messages and scene recalls start a transition, whose callback feeds
// power_level_server_apply; that function updates the bound states, tells the application and
// publishes at the end. Changes made on the bound servers come back through the two handlers
// registered at init. Level is power minus 32768, so power 0 is level -32768 and goes with off.
// Init must run before an element's messages can be handled, and last, default and range live in a
// stored record.
#define LEVEL_OFFSET 32768

mesh_power_level_state_t *p_mesh_power_level_server_states;

static void power_level_server_transition_state(UINT32 *p_values, void *p_ref,
                                                UINT32 remaining_time);

// Null until the first init has allocated the array, and for an index beyond the last element.
// Callers take null as "not served here" and do nothing.
mesh_power_level_state_t *mesh_power_level_server_find_state(UINT8 element_idx) {
  if (p_mesh_power_level_server_states == NULL || element_idx >= mesh_server_elements_num())
    return NULL;
  return &p_mesh_power_level_server_states[element_idx];
}

// Writes the low byte first, whatever the byte order of the host: 0x1234 becomes 34 12. Going byte
// by byte also lets p be unaligned, as in the range status.
static void put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

static BOOLEAN power_level_onoff_is_on(const mesh_power_level_state_t *p) {
  return mesh_onoff_server_get_onoff(p->element_idx) != 0;
}

// Zero passes through unclamped because it stands for off, not for a power below the range. With a
// range of 100 to 50000, 20 gives 100, 60000 gives 50000 and 0 stays 0.
static UINT16 power_level_limit(const mesh_power_level_state_t *p, UINT16 power) {
  if (power == 0)
    return 0;
  if (power < p->static_data.power_level_min)
    return p->static_data.power_level_min;
  if (power > p->static_data.power_level_max)
    return p->static_data.power_level_max;
  return power;
}

// Writes the whole record of the element, so last, default, min and max are saved together. The
// record id is the base id plus the element index, which gives each element its own record.
static void power_level_server_store_static_data(mesh_power_level_state_t *p) {
  mesh_server_write_record((UINT16)(tavra_bt_mesh_power_level_nvram_id_start + p->element_idx),
                           &p->static_data, sizeof(p->static_data));
}

// The stored record is used only on a provisioned node and only if it has exactly the expected
// size. Otherwise the values start from the element configuration and are written at once, which
// replaces whatever record was there.
static void power_level_server_init_static_data(mesh_power_level_state_t *p,
                                                tavra_bool_t is_provisioned) {
  if (is_provisioned &&
      mesh_server_read_record((UINT16)(tavra_bt_mesh_power_level_nvram_id_start + p->element_idx),
                              &p->static_data, sizeof(p->static_data)) == sizeof(p->static_data))
    return;
  const tavra_bt_mesh_core_config_element_t *cfg = mesh_server_element_config(p->element_idx);
  p->static_data.power_level_last = cfg->default_level;
  p->static_data.power_level_default = cfg->default_level;
  p->static_data.power_level_min = cfg->range_min;
  p->static_data.power_level_max = cfg->range_max;
  power_level_server_store_static_data(p);
}

// The stored actual power may still hold an old value while the element is off, so off is checked
// here and reported as 0. Status, publication and application reports use this getter rather than
// the field.
UINT16 mesh_power_level_actual_get(UINT8 element_idx) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  return p == NULL || !power_level_onoff_is_on(p) ? 0 : p->power_level_actual;
}

// Also masked by on/off. As this value serves as the target of a transition, on/off has to be set
// before the transition is started, or the target reads as 0.
UINT16 mesh_power_level_last_get(UINT8 element_idx) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  return p == NULL || !power_level_onoff_is_on(p) ? 0 : p->static_data.power_level_last;
}

// Stores the clamped value and nothing else: bound states, storage, application and publication
// are untouched. mesh_power_level_actual_set is the variant that does the full update.
void power_level_actual_set(UINT8 element_idx, UINT16 power) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  if (p != NULL)
    p->power_level_actual = power_level_limit(p, power);
}

// Zero is ignored so that the last non-zero power survives switching off and can be restored
// later. An accepted call writes storage even if the value is unchanged.
void mesh_power_level_server_last_set(UINT8 element_idx, UINT16 power) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  if (p == NULL || power == 0)
    return;
  p->static_data.power_level_last = power;
  power_level_server_store_static_data(p);
}

UINT16 mesh_power_level_server_default_get(UINT8 element_idx) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  return p == NULL ? 0 : p->static_data.power_level_default;
}

// An unchanged default returns early and saves a storage write. The value is kept as given, even
// outside the range; the limits are applied when the default becomes the actual power.
void mesh_power_level_server_default_set(UINT8 element_idx, UINT16 power) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  if (p == NULL || p->static_data.power_level_default == power)
    return;
  p->static_data.power_level_default = power;
  power_level_server_store_static_data(p);
}

// The status is 2 bytes long when idle and 5 during a transition, when the target power and the
// encoded remaining time follow. remaining_time must therefore be up to date before this is
// called.
static void power_level_server_send_status(mesh_power_level_state_t *p,
                                           tavra_bt_mesh_event_t *p_event) {
  UINT8 buf[5];
  UINT16 len = 2;
  put16(buf, mesh_power_level_actual_get(p->element_idx));
  if (p->remaining_time != 0) {
    put16(buf + 2, mesh_power_level_last_get(p->element_idx));
    buf[4] = mesh_time_ms_to_transtime(p->remaining_time);
    len = 5;
  }
  mesh_server_send(p_event, MESH_OPCODE_POWER_LEVEL_STATUS, buf, len);
}

// Sends the short form without target or remaining time, which fits because callers publish only
// once the remaining time is 0.
static void power_level_server_send_pub(mesh_power_level_state_t *p) {
  UINT8 buf[2];
  put16(buf, mesh_power_level_actual_get(p->element_idx));
  mesh_server_publish(p->element_idx, MESH_MODEL_ID_POWER_LEVEL_SRV,
                      MESH_OPCODE_POWER_LEVEL_STATUS, buf, 2);
}

static void power_level_server_notify_parent(mesh_power_level_state_t *p, UINT32 remaining_time) {
  if (p->p_parent_callback == NULL)
    return;
  // The report lives on the stack, so the callback has to copy what it wants to keep.
  tavra_bt_mesh_power_level_status_data_t d;
  d.present_power = mesh_power_level_actual_get(p->element_idx);
  d.target_power = mesh_power_level_last_get(p->element_idx);
  d.remaining_time = remaining_time;
  p->p_parent_callback(p->element_idx, TAVRA_BT_MESH_POWER_LEVEL_STATUS, &d);
}

// Start and target are not parameters: they are read through the getters, so callers must first
// set on/off and last power. The state pointer handed over as the callback reference stays valid,
// since the array is allocated permanently.
static void power_level_server_start_transition(mesh_power_level_state_t *p,
                                                UINT32 transition_time, UINT32 delay) {
  UINT32 present = mesh_power_level_actual_get(p->element_idx);
  UINT32 target = mesh_power_level_last_get(p->element_idx);
  mesh_server_transition_start(p->element_idx, transition_time, delay, &target, &present, 1,
                               power_level_server_transition_state, p);
}

/* A new actual power with the time still to go: the bound states follow, the actual power
 * (and at the end the last power) takes it, the application hears of it, and the end is
 * published. */
static void power_level_server_apply(mesh_power_level_state_t *p, UINT16 value,
                                     UINT32 remaining_time) {
  p->remaining_time = remaining_time;
  // On/off goes first because the code below asks for it again to decide whether the power is
  // stored. The level follows with the offset removed: power 0 becomes -32768, 32768 becomes 0 and
  // 65535 becomes 32767.
  mesh_power_onoff_server_set_onoff(p->element_idx, value != 0, remaining_time);
  mesh_level_server_level_set(p->element_idx, (INT16)((INT32)value - LEVEL_OFFSET),
                              remaining_time);
  // When the element is off the field keeps its old value, and the getter reports 0 instead.
  if (power_level_onoff_is_on(p)) {
    p->power_level_actual = power_level_limit(p, value);
    // Intermediate steps leave the last power alone, so a running transition keeps its target and
    // does not write storage at each step.
    if (remaining_time == 0 && p->power_level_actual != 0)
      mesh_power_level_server_last_set(p->element_idx, p->power_level_actual);
  }
  power_level_server_notify_parent(p, remaining_time);
  if (remaining_time == 0) {
    if (power_level_onoff_is_on(p) && p->power_level_actual != 0)
      mesh_power_level_server_last_set(p->element_idx, p->power_level_actual);
    power_level_server_send_pub(p);
  }
}

// Transition callback: p_ref is the state passed in power_level_server_start_transition, and the
// single value is the power reached at this step.
static void power_level_server_transition_state(UINT32 *p_values, void *p_ref,
                                                UINT32 remaining_time) {
  power_level_server_apply((mesh_power_level_state_t *)p_ref, (UINT16)p_values[0],
                           remaining_time);
}

// Full update on behalf of other code. A remaining time of 0 counts as the end of a change, so the
// last power is saved and a status is published; any other value reports a step.
void mesh_power_level_actual_set(UINT8 element_idx, UINT16 power, UINT32 remaining_time) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  if (p != NULL)
    power_level_server_apply(p, power, remaining_time);
}

// A change made at the device itself is taken as already complete, hence the remaining time of 0.
void tavra_bt_mesh_model_power_level_server_level_changed(UINT8 element_idx, UINT16 power) {
  mesh_power_level_actual_set(element_idx, power, 0);
}

/* The bound level changed. */
static void power_level_server_level_message_handler(UINT8 element_idx, UINT16 event,
                                                     void *p_data) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  // Reports raised while init is still bringing up the bound servers are dropped, as the state is
  // not settled yet and they would overwrite it.
  if (p == NULL || p->ignore_initialization_messages || event != TAVRA_BT_MESH_LEVEL_STATUS)
    return;
  const tavra_bt_mesh_level_status_data_t *d = (const tavra_bt_mesh_level_status_data_t *)p_data;
  mesh_power_onoff_server_set_onoff(element_idx, d->present_level != -32768, d->remaining_time);
  // The lowest level is off. Only the actual power is cleared, and the last power is kept for the
  // next switch-on.
  if (d->present_level == -32768) {
    p->power_level_actual = 0;
  } else {
    // Adding the offset turns level 0 into 32768 and -32767 into 1, which the limit then raises to
    // the range minimum if that is higher.
    const UINT16 power = power_level_limit(p, (UINT16)((INT32)d->present_level + LEVEL_OFFSET));
    p->power_level_actual = power;
    if (power != 0 && d->remaining_time == 0)
      mesh_power_level_server_last_set(element_idx, power);
  }
  // Must be stored before the report and the publication check, as both read it from the state.
  p->remaining_time = d->remaining_time;
  power_level_server_notify_parent(p, p->remaining_time);
  if (p->remaining_time == 0)
    power_level_server_send_pub(p);
}

/* The bound on/off changed. */
static void power_level_server_power_onoff_message_handler(UINT8 element_idx, UINT16 event,
                                                           void *p_data) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  if (p == NULL || p->ignore_initialization_messages || event != TAVRA_BT_MESH_ONOFF_STATUS)
    return;
  const tavra_bt_mesh_onoff_status_data_t *d = (const tavra_bt_mesh_onoff_status_data_t *)p_data;
  // Off maps to the lowest level, and this stands unless a non-zero power is found below.
  INT16 level = -32768;
  if (d->present_onoff) {
    // Switching on takes the default power, and a default of 0 means "use the last power". With
    // default 0 and last 40000 the element comes on at 40000; with default 20000 it comes on at
    // 20000.
    UINT16 power = p->static_data.power_level_default;
    if (power == 0 && power_level_onoff_is_on(p))
      power = p->static_data.power_level_last;
    if (power != 0) {
      p->power_level_actual = power_level_limit(p, power);
      level = (INT16)((INT32)power - LEVEL_OFFSET);
    } else {
      p->power_level_actual = 0;
    }
  }
  mesh_level_server_level_set(element_idx, level, d->remaining_time);
  power_level_server_notify_parent(p, p->remaining_time);
  p->remaining_time = d->remaining_time;
  if (p->remaining_time == 0)
    power_level_server_send_pub(p);
}

void tavra_bt_mesh_model_power_level_server_init(
    UINT8 element_idx, tavra_bt_mesh_power_level_server_callback_t p_callback,
    tavra_bool_t is_provisioned) {
  const UINT8 n = mesh_server_elements_num();
  if (element_idx >= n)
    return;
  // The first element to be initialised allocates the states of all elements. If that fails the
  // pointer stays null, and the handlers then decline their messages.
  if (p_mesh_power_level_server_states == NULL) {
    p_mesh_power_level_server_states = (mesh_power_level_state_t *)
        tavra_memory_permanent_allocate((UINT16)(n * sizeof(mesh_power_level_state_t)));
    if (p_mesh_power_level_server_states == NULL)
      return;
  }
  mesh_power_level_state_t *p = &p_mesh_power_level_server_states[element_idx];
  memset(p, 0, sizeof(*p));
  p->element_idx = element_idx;
  // Has to be set before the bound servers start: the power on/off init calls its parent callback
  // directly on a provisioned node, and that callback is the handler in this file.
  p->ignore_initialization_messages = 1;
  p->p_parent_callback = p_callback;
  // Loaded before the bound servers, and needed below for the power-up choice.
  power_level_server_init_static_data(p, is_provisioned);
  tavra_bt_mesh_model_power_onoff_server_init(
      element_idx, power_level_server_power_onoff_message_handler, is_provisioned);
  tavra_bt_mesh_model_level_server_init(element_idx, power_level_server_level_message_handler,
                                        is_provisioned);
  tavra_bt_mesh_model_scene_server_init(NULL, is_provisioned);

  const UINT8 onpowerup = mesh_power_onoff_server_onpowerup_get(element_idx);
  // A non-zero default wins under MESH_ONPOWERUP_DEFAULT. Otherwise, for default or restore with
  // the element on, the last power decides, and anything else ends in off. With default 0 and last
  // 30000, an element that is on stays on at 30000.
  if (onpowerup == MESH_ONPOWERUP_DEFAULT && p->static_data.power_level_default != 0) {
    mesh_power_onoff_server_set_onoff(element_idx, 1, 0);
    mesh_power_level_server_last_set(element_idx, p->static_data.power_level_default);
  } else if ((onpowerup == MESH_ONPOWERUP_DEFAULT || onpowerup == MESH_ONPOWERUP_RESTORE) &&
             power_level_onoff_is_on(p)) {
    const UINT8 on = p->static_data.power_level_last != 0;
    mesh_power_onoff_server_set_onoff(element_idx, on, 0);
    if (on)
      mesh_power_level_server_last_set(element_idx, p->static_data.power_level_last);
  } else {
    mesh_power_onoff_server_set_onoff(element_idx, 0, 0);
  }
  // Comes after the choice above because the transition reads its target from the on/off and last
  // power just set.
  power_level_server_start_transition(p, 0, 0);

  // The range may have come from storage, so it is copied back to keep the element configuration
  // in agreement with the record.
  tavra_bt_mesh_core_config_element_t *cfg = mesh_server_element_config(element_idx);
  cfg->range_min = p->static_data.power_level_min;
  cfg->range_max = p->static_data.power_level_max;
  // Cleared last, so that from here on changes of the bound states are followed.
  p->ignore_initialization_messages = 0;
}

static void power_level_server_process_set(mesh_power_level_state_t *p,
                                           tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                           UINT16 len) {
  UINT32 time, delay;
  // A Set is power and transaction id (3 bytes), optionally followed by transition time and delay
  // (5 bytes). The short form passes null for the timing. Every path through this function either
  // turns the event into a reply or releases it.
  if ((len != 3 && len != 5) ||
      !mesh_server_transition_params(len == 5 ? p_data + 3 : NULL, &time, &delay)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT16 power = (UINT16)(p_data[0] | p_data[1] << 8);
  const UINT8 tid = p_data[2];
  // A retransmitted Set must not restart the transition. An acknowledged one is still answered, as
  // the earlier status may have been lost.
  if (mesh_server_is_repeated_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp,
                                          p_event, tid)) {
    if (p_event->reply)
      power_level_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  mesh_server_store_transaction(&p->transaction_id, &p->src, &p->dst, &p->time_stamp, p_event,
                                tid);
  // The delay counts as time still to go: a transition of 1000 ms after a delay of 50 ms gives
  // 1050.
  p->remaining_time = time + delay;
  mesh_power_onoff_server_set_onoff(p->element_idx, power != 0, p->remaining_time);
  mesh_level_server_level_set(p->element_idx, (INT16)((INT32)power - LEVEL_OFFSET),
                              p->remaining_time);
  // The last power doubles as the transition target, so it is set before the transition starts.
  // For power 0 the target becomes 0 through the on/off state instead.
  if (power != 0)
    mesh_power_level_server_last_set(p->element_idx, power);
  if (p_event->reply) {
    // The reply goes out before the transition is started, so for an immediate change the new
    // power is put in place first; otherwise the status would carry the old one.
    if (p->remaining_time == 0)
      p->power_level_actual = power_level_limit(p, power);
    power_level_server_send_status(p, tavra_bt_mesh_create_reply_event(p_event));
  } else {
    tavra_bt_mesh_release_event(p_event);
  }
  power_level_server_start_transition(p, time, delay);
}

static void power_level_server_send_value(tavra_bt_mesh_event_t *p_event, UINT16 opcode,
                                          UINT16 value) {
  UINT8 buf[2];
  put16(buf, value);
  mesh_server_send(p_event, opcode, buf, 2);
}

// The first byte is always 0, then come min and max. A range of 100 to 50000 is sent as 00 64 00
// 50 C3.
static void power_level_server_send_range_status(mesh_power_level_state_t *p,
                                                 tavra_bt_mesh_event_t *p_event) {
  UINT8 buf[5];
  buf[0] = 0;
  put16(buf + 1, p->static_data.power_level_min);
  put16(buf + 3, p->static_data.power_level_max);
  mesh_server_send(p_event, MESH_OPCODE_POWER_RANGE_STATUS, buf, 5);
}

tavra_bool_t tavra_bt_mesh_model_power_level_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  const BOOLEAN own = op == MESH_OPCODE_POWER_LEVEL_GET || op == MESH_OPCODE_POWER_LEVEL_SET ||
                      op == MESH_OPCODE_POWER_LEVEL_SET_UNACKED || op == MESH_OPCODE_POWER_LAST_GET ||
                      op == MESH_OPCODE_POWER_DEFAULT_GET || op == MESH_OPCODE_POWER_RANGE_GET;
  // With this model id the call only asks whether the opcode belongs to this model. The event is
  // neither handled nor released.
  if (p_event->model_id == 0xFFFF)
    return own;
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(p_event->element_idx);
  // Returning FALSE leaves the event untouched for the caller. The local Get is accepted here
  // although it is not claimed in the query above.
  if (p == NULL || (!own && op != MESH_OPCODE_LOCAL_GET))
    return FALSE;
  if (op == MESH_OPCODE_POWER_LEVEL_SET || op == MESH_OPCODE_POWER_LEVEL_SET_UNACKED) {
    // Has to be set before processing, which uses it to choose between a reply and a release.
    p_event->reply = op == MESH_OPCODE_POWER_LEVEL_SET;
    power_level_server_process_set(p, p_event, p_data, data_len);
    return TRUE;
  }
  // A Get carries no parameters. A malformed one is dropped but still counts as handled, so the
  // caller must not touch the event again.
  if (op != MESH_OPCODE_LOCAL_GET && data_len != 0) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  tavra_bt_mesh_event_t *p_reply = tavra_bt_mesh_create_reply_event(p_event);
  switch (op) {
    case MESH_OPCODE_POWER_LAST_GET:
      power_level_server_send_value(p_reply, MESH_OPCODE_POWER_LAST_STATUS,
                                    mesh_power_level_last_get(p->element_idx));
      break;
    case MESH_OPCODE_POWER_DEFAULT_GET:
      // Read straight from the record, so unlike actual and last it is reported even while the
      // element is off.
      power_level_server_send_value(p_reply, MESH_OPCODE_POWER_DEFAULT_STATUS,
                                    p->static_data.power_level_default);
      break;
    case MESH_OPCODE_POWER_RANGE_GET:
      power_level_server_send_range_status(p, p_reply);
      break;
    // Covers the level Get and the local Get.
    default:
      power_level_server_send_status(p, p_reply);
      break;
  }
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_power_level_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  const UINT16 op = p_event->opcode;
  const BOOLEAN is_default =
      op == MESH_OPCODE_POWER_DEFAULT_SET || op == MESH_OPCODE_POWER_DEFAULT_SET_UNACKED;
  const BOOLEAN is_range =
      op == MESH_OPCODE_POWER_RANGE_SET || op == MESH_OPCODE_POWER_RANGE_SET_UNACKED;
  if (p_event->model_id == 0xFFFF)
    return is_default || is_range;
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(p_event->element_idx);
  if (p == NULL || (!is_default && !is_range))
    return FALSE;
  p_event->reply = op == MESH_OPCODE_POWER_DEFAULT_SET || op == MESH_OPCODE_POWER_RANGE_SET;
  if (is_default) {
    if (data_len != 2) {
      tavra_bt_mesh_release_event(p_event);
      return TRUE;
    }
    mesh_power_level_server_default_set(p->element_idx, (UINT16)(p_data[0] | p_data[1] << 8));
    if (p_event->reply)
      power_level_server_send_value(tavra_bt_mesh_create_reply_event(p_event),
                                    MESH_OPCODE_POWER_DEFAULT_STATUS,
                                    p->static_data.power_level_default);
    else
      tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  // The payload is read only if the length is right. With any other length both values are 0 and
  // the check below rejects the message.
  const UINT16 min = (UINT16)(data_len == 4 ? p_data[0] | p_data[1] << 8 : 0);
  const UINT16 max = (UINT16)(data_len == 4 ? p_data[2] | p_data[3] << 8 : 0);
  if (data_len != 4 || max < min) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  // The present power is not clamped again here; the new range takes effect the next time a power
  // passes through power_level_limit.
  p->static_data.power_level_min = min;
  p->static_data.power_level_max = max;
  power_level_server_store_static_data(p);
  if (p_event->reply)
    power_level_server_send_range_status(p, tavra_bt_mesh_create_reply_event(p_event));
  else
    tavra_bt_mesh_release_event(p_event);
  return TRUE;
}

// The level and on/off part is written first and the actual power is appended, if 2 bytes are
// left. The return value is the number of bytes used, so recall must read in the same order.
UINT16 tavra_bt_mesh_model_power_level_server_scene_store_handler(UINT8 element_idx,
                                                                  UINT8 *p_buffer,
                                                                  UINT16 buffer_len) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  if (p == NULL)
    return 0;
  UINT16 n = mesh_server_scene_store_level_onoff(element_idx, p_buffer, buffer_len);
  if (buffer_len - n >= 2) {
    put16(p_buffer + n, p->power_level_actual);
    n = (UINT16)(n + 2);
  }
  return n;
}

UINT16 tavra_bt_mesh_model_power_level_server_scene_recall_handler(UINT8 element_idx,
                                                                   UINT8 *p_buffer,
                                                                   UINT16 buffer_len,
                                                                   UINT32 transition_time,
                                                                   UINT32 delay) {
  mesh_power_level_state_t *p = mesh_power_level_server_find_state(element_idx);
  if (p == NULL)
    return 0;
  UINT16 n = mesh_server_scene_recall_level_onoff(element_idx, p_buffer, buffer_len, 0);
  // A buffer too short for the power restores only the level and on/off part.
  if (buffer_len - n >= 2) {
    const UINT16 power = (UINT16)(p_buffer[n] | p_buffer[n + 1] << 8);
    n = (UINT16)(n + 2);
    p->power_level_actual = power;
    mesh_power_level_server_last_set(element_idx, power);
  }
  // With MESH_TRANSITION_STOP the values are restored, but no transition is started and the
  // remaining time is left as it was.
  if (transition_time != MESH_TRANSITION_STOP) {
    p->remaining_time = transition_time + delay;
    power_level_server_start_transition(p, transition_time, delay);
  }
  return n;
}
