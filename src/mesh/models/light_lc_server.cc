/* The light controller (light_lc_server.h). */
#include "mesh/models/light_lc_server.h"

#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/models/mesh_models_utils.h"

// Runs a lighting controller as a state machine that fades a light on, holds it, dims it and
// returns it to standby. Mesh messages, sensor reports, application calls and reports of the bound
// OnOff and lightness servers become events for light_lc_process_event, whose state handlers pick
// the next state. light_lc_set_state then starts a lightness drive, and the report that this drive
// has run out comes back as the Timeout event, so no timer is kept here. Durations and levels come
// from the element's property list, with copies in a record that is written and read whole, hence
// the size check.
static_assert(sizeof(light_lc_static_data_t) == 64, "the record is 64 bytes");

// Head of the linked list of controllers that light_lc_server_find_state walks; it is NULL until
// an init has succeeded.
mesh_light_lc_state_t *p_mesh_light_lc_server_first_state;

static void light_lc_process_event(mesh_light_lc_state_t *s, UINT8 event,
                                   const tavra_bt_mesh_onoff_set_data_t *p_req);

// A controller spans two elements, so the caller must say which index it holds. Lightness reports
// and the stored record go by the main element; mesh messages, scenes and application calls go by
// the LC element. With the wrong type the lookup returns NULL or another controller.
static mesh_light_lc_state_t *light_lc_server_find_state(UINT8 element_idx,
                                                         light_lc_element_type_t type) {
  for (mesh_light_lc_state_t *s = p_mesh_light_lc_server_first_state; s != NULL; s = s->p_next)
    if ((type == LIGHT_LC_ELEMENT_TYPE_MAIN ? s->element_idx : s->light_lc_element_idx) ==
        element_idx)
      return s;
  return NULL;
}

/* ---- the property list ---- */

static const tavra_bt_mesh_core_config_element_t *lc_element(const mesh_light_lc_state_t *s) {
  // This points into the live configuration, not at a copy, so a write through a property's value
  // changes what the next lc_prop call reads.
  return &mesh_core_config->elements[s->light_lc_element_idx];
}

/* The property at a position as an unsigned little-endian number of at most max_bytes, never
 * read past the property's own length. */
static UINT32 lc_prop(const mesh_light_lc_state_t *s, UINT8 pos, UINT8 max_bytes) {
  const tavra_bt_mesh_core_config_property_t *p = &lc_element(s)->properties[pos];
  // The cap also keeps the shift below 32 bits, since callers ask for at most 4 bytes. A
  // three-byte value 10 27 00 gives 0x10 + 0x2700 = 0x2710, or 10000; a property without a value
  // buffer reads as 0.
  const UINT8 n = p->max_len < max_bytes ? p->max_len : max_bytes;
  UINT32 v = 0;
  for (UINT8 i = 0; p->value != NULL && i < n; i++)
    v |= (UINT32)p->value[i] << (8 * i);
  return v;
}

static UINT32 lc_prop32(const mesh_light_lc_state_t *s, UINT8 pos) {
  return lc_prop(s, pos, 4);
}

// If the property is longer than two bytes, the low 16 bits are what is returned.
static UINT16 lc_prop16(const mesh_light_lc_state_t *s, UINT8 pos) {
  return (UINT16)lc_prop(s, pos, 2);
}

static const tavra_bt_mesh_core_config_property_t *lc_find_property(const mesh_light_lc_state_t *s,
                                                                  UINT16 id) {
  // Messages name a property by id, while the controller itself reads by position, so the two
  // lookups agree only while the list keeps the order of the position constants. If an id is
  // listed twice, the first entry wins.
  const tavra_bt_mesh_core_config_element_t *el = lc_element(s);
  for (UINT8 i = 0; i < el->properties_num; i++)
    if (el->properties[i].id == id)
      return &el->properties[i];
  return NULL;
}

/* Refreshes the copies of the property list and writes the record. */
static void light_lc_server_store_static_data(mesh_light_lc_state_t *s) {
  // Just the property copies are overwritten; modes and targets in the record stay as the caller
  // left them and are saved along with it. That is why the mode and OnOff setters change their
  // field first and then call this.
  light_lc_static_data_t *d = &s->static_data;
  d->ambient_lux_level_on = lc_prop32(s, MESH_LIGHT_LC_PROP_AMBIENT_LUX_ON);
  d->ambient_lux_level_prolong = lc_prop32(s, MESH_LIGHT_LC_PROP_AMBIENT_LUX_PROLONG);
  d->ambient_lux_level_standby = lc_prop32(s, MESH_LIGHT_LC_PROP_AMBIENT_LUX_STANDBY);
  d->lightness_level_on = lc_prop16(s, MESH_LIGHT_LC_PROP_LIGHTNESS_ON);
  d->lightness_level_prolong = lc_prop16(s, MESH_LIGHT_LC_PROP_LIGHTNESS_PROLONG);
  d->lightness_level_standby = lc_prop16(s, MESH_LIGHT_LC_PROP_LIGHTNESS_STANDBY);
  d->time_fade = lc_prop32(s, MESH_LIGHT_LC_PROP_TIME_FADE);
  d->time_fade_on = lc_prop32(s, MESH_LIGHT_LC_PROP_TIME_FADE_ON);
  d->time_fade_standby_auto = lc_prop32(s, MESH_LIGHT_LC_PROP_TIME_FADE_STANDBY_AUTO);
  d->time_fade_standby_manual = lc_prop32(s, MESH_LIGHT_LC_PROP_TIME_FADE_STANDBY_MANUAL);
  d->time_occupancy_delay = lc_prop32(s, MESH_LIGHT_LC_PROP_TIME_OCCUPANCY_DELAY);
  d->time_prolong = lc_prop32(s, MESH_LIGHT_LC_PROP_TIME_PROLONG);
  d->time_run_on = lc_prop32(s, MESH_LIGHT_LC_PROP_TIME_RUN_ON);
  // The record id is the start id plus the main element, the same sum that init uses to read it
  // back.
  mesh_server_write_record((UINT16)(tavra_bt_mesh_light_lc_nvram_id_start + s->element_idx), d,
                            sizeof(*d));
}

/* ---- statuses ---- */

static UINT16 lc_onoff_status(const mesh_light_lc_state_t *s, UINT8 *buf) {
  const UINT8 target = s->static_data.light_onoff_target;
  // With no change pending the status is one byte. Otherwise it carries present, target and
  // remaining time in three bytes, so the caller's buffer must hold three.
  if (target == s->light_onoff || s->remaining_time == 0) {
    buf[0] = target;
    return 1;
  }
  // Remaining time includes the delay, so a value below the transition time means the delay has
  // passed and the light is already coming on. With transition 1000 and delay 500 it starts at
  // 1500 and reports present 0; at 900 it reports 1, although light_onoff changes only when Run is
  // entered. On the way off, the present value stays at light_onoff until the fade ends.
  buf[0] = (s->remaining_time < s->transition_time && target == 1) ? 1 : s->light_onoff;
  buf[1] = target;
  buf[2] = mesh_time_ms_to_transtime(s->remaining_time);
  return 3;
}

static void lc_publish_onoff(const mesh_light_lc_state_t *s, UINT8 onoff) {
  mesh_server_publish(s->light_lc_element_idx, MESH_MODEL_ID_LIGHT_LC_SRV,
                       MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_STATUS, &onoff, 1);
}

static void lc_send_byte(tavra_bt_mesh_event_t *p_event, UINT16 opcode, UINT8 value) {
  light_server_reply(p_event, opcode, &value, 1);
}

static void lc_send_property_status(tavra_bt_mesh_event_t *p_event,
                                    const tavra_bt_mesh_core_config_property_t *p) {
  UINT8 buf[2 + MESH_LIGHT_LC_PROPERTY_VALUE_MAX];
  // The length is capped to the local buffer. A property without a value is sent as zeros of the
  // same length, so the receiver still sees its full size.
  const UINT8 n = p->max_len < MESH_LIGHT_LC_PROPERTY_VALUE_MAX ? p->max_len
                                                                : MESH_LIGHT_LC_PROPERTY_VALUE_MAX;
  light_put16(buf, p->id);
  if (p->value != NULL)
    memcpy(buf + 2, p->value, n);
  else
    memset(buf + 2, 0, n);
  light_server_reply(p_event, MESH_OPCODE_LIGHT_LC_PROPERTY_STATUS, buf, (UINT16)(2 + n));
}

/* ---- the state machine ---- */

static tavra_bool_t lc_is_idle(UINT8 state) {
  // These are the two states in which the controller holds the light off; crossing this border is
  // what light_lc_set_state publishes.
  return state == LIGHT_LC_STATE_OFF || state == LIGHT_LC_STATE_STANDBY;
}

/* Enters a state: its targets, the lightness drive over T after D, the present outputs, and the
 * Light LC Light OnOff when the light leaves or reaches Off or Standby. Run is entered twice: the
 * second time with time Run On, so that the Run period ends with that drive. */
static void light_lc_set_state(mesh_light_lc_state_t *s, UINT8 new_state, UINT32 t, UINT32 d) {
  light_lc_static_data_t *sd = &s->static_data;
  const UINT8 old_state = s->state;
  // This must be set before the drive starts. The lightness handler raises Timeout when a report
  // differs from this value and is 0, so a first report that matches it does not count as an end.
  // For t = 2000 and d = 500 it holds 2500.
  s->remaining_time = t + d;
  switch (new_state) {
    case LIGHT_LC_STATE_OFF:
      sd->light_onoff_target = 0;
      break;
    case LIGHT_LC_STATE_STANDBY:
    case LIGHT_LC_STATE_FADE_STANDBY_AUTO:
    case LIGHT_LC_STATE_FADE_STANDBY_MANUAL:
      sd->light_onoff_target = 0;
      sd->lightness_out_target = sd->lightness_level_standby;
      sd->lux_level_out_target = sd->ambient_lux_level_standby;
      break;
    case LIGHT_LC_STATE_FADE_ON:
    case LIGHT_LC_STATE_RUN:
      sd->light_onoff_target = 1;
      sd->lightness_out_target = sd->lightness_level_on;
      sd->lux_level_out_target = sd->ambient_lux_level_on;
      break;
    default: /* Fade, Prolong */
      sd->light_onoff_target = 1;
      sd->lightness_out_target = sd->lightness_level_prolong;
      sd->lux_level_out_target = sd->ambient_lux_level_prolong;
      break;
  }
  // The linear target is derived from the actual one, so both forms handed to the lightness server
  // describe the same level.
  sd->linear_output_target = light_lightness_actual_to_linear(sd->lightness_out_target);
  mesh_light_lightness_server_lc_transition_start(s->element_idx, sd->lightness_out_target,
                                                  sd->linear_output_target, t, d);
  // Present outputs take over the targets only in the settled states. In Fade On, Fade and the two
  // standby fades they keep their old values, which lets lc_onoff_status report a present value
  // that differs from the target.
  if (new_state == LIGHT_LC_STATE_OFF || new_state == LIGHT_LC_STATE_STANDBY ||
      new_state == LIGHT_LC_STATE_RUN || new_state == LIGHT_LC_STATE_PROLONG) {
    s->light_onoff = sd->light_onoff_target;
    s->lightness_out = sd->lightness_out_target;
    s->lux_level_out = sd->lux_level_out_target;
    s->linear_output = sd->linear_output_target;
  }
  // The test uses the state before and after, so Off to Standby or Fade On to Run publishes
  // nothing here, while Standby to Fade On publishes 1 and a standby fade ending in Standby
  // publishes 0.
  if (lc_is_idle(old_state) && !lc_is_idle(new_state)) {
    mesh_onoff_server_onoff_set(s->light_lc_element_idx, 1, 0);
    lc_publish_onoff(s, 1);
  } else if (!lc_is_idle(old_state) && lc_is_idle(new_state)) {
    mesh_onoff_server_onoff_set(s->light_lc_element_idx, 0, 0);
    lc_publish_onoff(s, 0);
  }
  if (new_state == LIGHT_LC_STATE_RUN && old_state != LIGHT_LC_STATE_RUN) {
    // The state is set ahead of the nested call so that the call sees Run as its old state and
    // does not nest again. The outer pass has put the light at the On level with the caller's
    // times; the nested one drives to the same level over time Run On, say 60000 ms, and the end
    // of that drive is the Timeout that leaves Run.
    s->state = LIGHT_LC_STATE_RUN;
    light_lc_set_state(s, LIGHT_LC_STATE_RUN, lc_prop32(s, MESH_LIGHT_LC_PROP_TIME_RUN_ON), 0);
    lc_publish_onoff(s, 1);
  }
  s->state = new_state;
}

static void light_lc_start_standby_auto(mesh_light_lc_state_t *s) {
  // A zero duration skips the fade state. Entering it with 0 would leave remaining_time at 0, a
  // report of 0 would be no change, and the Timeout that leaves the state would not come. The
  // Prolong and Fade starters below skip for the same reason.
  const UINT32 t = lc_prop32(s, MESH_LIGHT_LC_PROP_TIME_FADE_STANDBY_AUTO);
  if (t != 0)
    light_lc_set_state(s, LIGHT_LC_STATE_FADE_STANDBY_AUTO, t, 0);
  else
    light_lc_set_state(s, LIGHT_LC_STATE_STANDBY, 0, 0);
}

static void light_lc_start_prolong(mesh_light_lc_state_t *s) {
  // With time Prolong at 0 the controller goes on to the automatic standby fade, and from there
  // straight to Standby if that time is 0 as well.
  if (s->static_data.time_prolong != 0)
    light_lc_set_state(s, LIGHT_LC_STATE_PROLONG, s->static_data.time_prolong, 0);
  else
    light_lc_start_standby_auto(s);
}

static void light_lc_start_fade(mesh_light_lc_state_t *s) {
  // The three starters chain: with Fade and Prolong both 0 and a standby fade of 4000 ms, the end
  // of Run leads directly to Fade Standby Auto over 4000 ms.
  if (s->static_data.time_fade != 0)
    light_lc_set_state(s, LIGHT_LC_STATE_FADE, s->static_data.time_fade, 0);
  else
    light_lc_start_prolong(s);
}

/* Light on: the request's time, or time Fade On. */
static void light_lc_start_fade_on(mesh_light_lc_state_t *s,
                                   const tavra_bt_mesh_onoff_set_data_t *p_req) {
  // A transition time of 0 in the request counts as not given and is replaced by the property
  // copy, so a request cannot force an instant change while that copy is non-zero. With time Fade
  // On 2000 and a request of t = 0, d = 100, Fade On is entered with 2100 ms remaining.
  UINT32 t = p_req != NULL ? p_req->transition_time : 0;
  const UINT32 d = p_req != NULL ? p_req->delay : 0;
  if (t == 0)
    t = s->static_data.time_fade_on;
  // A delay without a fade still passes through Fade On, because the delay has to run out as a
  // drive before its Timeout leads to Run.
  if (t != 0 || d != 0)
    light_lc_set_state(s, LIGHT_LC_STATE_FADE_ON, t, d);
  else
    light_lc_set_state(s, LIGHT_LC_STATE_RUN, 0, 0);
}

/* Light off: the request's time, or time Fade Standby Manual; a delay alone changes nothing. */
static void light_lc_start_standby_manual(mesh_light_lc_state_t *s,
                                          const tavra_bt_mesh_onoff_set_data_t *p_req) {
  UINT32 t = p_req != NULL ? p_req->transition_time : 0;
  const UINT32 d = p_req != NULL ? p_req->delay : 0;
  if (t == 0)
    t = s->static_data.time_fade_standby_manual;
  if (t == 0 && d == 0)
    light_lc_set_state(s, LIGHT_LC_STATE_STANDBY, 0, 0);
  else if (t != 0)
    light_lc_set_state(s, LIGHT_LC_STATE_FADE_STANDBY_MANUAL, t, d);
}

static void light_lc_start_occupancy(mesh_light_lc_state_t *s) {
  // Occupancy carries no request, so the fade time comes from the property copy and there is no
  // delay.
  if (s->static_data.time_fade_on != 0)
    light_lc_set_state(s, LIGHT_LC_STATE_FADE_ON, s->static_data.time_fade_on, 0);
  else
    light_lc_set_state(s, LIGHT_LC_STATE_RUN, 0, 0);
}

/* Occupancy is taken in Standby only in occupancy mode and while the ambient light is below the
 * On level. */
static tavra_bool_t light_lc_auto_occupancy(const mesh_light_lc_state_t *s) {
  // The comparison is strict: with an On level of 500, an ambient level of 499 lets occupancy
  // through and 500 does not. An On level of 0 therefore blocks occupancy in Standby altogether,
  // since the unsigned level cannot be below it.
  return s->static_data.lc_occupancy_mode == 1 &&
         s->ambient_lux_level < lc_prop32(s, MESH_LIGHT_LC_PROP_AMBIENT_LUX_ON);
}

static void light_lc_state_off(mesh_light_lc_state_t *s, UINT8 event,
                               const tavra_bt_mesh_onoff_set_data_t *p_req) {
  // While the mode is off, Light on, occupancy and late Timeouts from a drive still running are
  // ignored; Mode on is the sole way out and leads to Standby, not to a lit state.
  if (event == LIGHT_LC_EVENT_MODE_ON)
    light_lc_set_state(s, LIGHT_LC_STATE_STANDBY, 0, 0);
}

static void light_lc_state_standby(mesh_light_lc_state_t *s, UINT8 event,
                                   const tavra_bt_mesh_onoff_set_data_t *p_req) {
  // The occupancy mode and ambient check apply here and not in the other states, so once the light
  // is on or fading, occupancy extends it whatever the ambient level.
  if (event == LIGHT_LC_EVENT_OCCUPANCY_ON && light_lc_auto_occupancy(s))
    light_lc_start_occupancy(s);
  else if (event == LIGHT_LC_EVENT_LIGHT_ON)
    light_lc_start_fade_on(s, p_req);
}

static void light_lc_state_fade_on(mesh_light_lc_state_t *s, UINT8 event,
                                   const tavra_bt_mesh_onoff_set_data_t *p_req) {
  // Occupancy and Light on are ignored here because the light is already on its way up; acting on
  // them would restart the fade.
  if (event == LIGHT_LC_EVENT_LIGHT_OFF)
    light_lc_start_standby_manual(s, p_req);
  else if (event == LIGHT_LC_EVENT_TIMEOUT)
    light_lc_set_state(s, LIGHT_LC_STATE_RUN, 0, 0);
}

static void light_lc_state_run(mesh_light_lc_state_t *s, UINT8 event,
                               const tavra_bt_mesh_onoff_set_data_t *p_req) {
  // Entering Run from Run restarts the hold with the full time Run On. Since the old state is
  // already Run, nothing is published and no nested entry follows. The time is read from the live
  // property, so a changed value applies from the next trigger.
  if (event == LIGHT_LC_EVENT_OCCUPANCY_ON || event == LIGHT_LC_EVENT_LIGHT_ON)
    light_lc_set_state(s, LIGHT_LC_STATE_RUN, lc_prop32(s, MESH_LIGHT_LC_PROP_TIME_RUN_ON), 0);
  else if (event == LIGHT_LC_EVENT_LIGHT_OFF)
    light_lc_start_standby_manual(s, p_req);
  else if (event == LIGHT_LC_EVENT_TIMEOUT)
    light_lc_start_fade(s);
}

/* Fade, Prolong and the two fade-standby states: occupancy and Light on bring the light back;
 * their own timeouts differ. */
static void light_lc_state_fading(mesh_light_lc_state_t *s, UINT8 event,
                                  const tavra_bt_mesh_onoff_set_data_t *p_req) {
  switch (event) {
    case LIGHT_LC_EVENT_OCCUPANCY_ON:
      light_lc_start_occupancy(s);
      break;
    case LIGHT_LC_EVENT_LIGHT_ON:
      light_lc_start_fade_on(s, p_req);
      break;
    case LIGHT_LC_EVENT_LIGHT_OFF:
      // In the manual standby fade a further Light off is dropped, as it would restart the fade
      // with a new time. In the automatic one it is accepted and switches to the manual time.
      if (s->state != LIGHT_LC_STATE_FADE_STANDBY_MANUAL)
        light_lc_start_standby_manual(s, p_req);
      break;
    case LIGHT_LC_EVENT_TIMEOUT:
      // Both standby fades end in Standby through the last branch, while Fade and Prolong go
      // through their starters so that zero durations are skipped.
      if (s->state == LIGHT_LC_STATE_FADE)
        light_lc_start_prolong(s);
      else if (s->state == LIGHT_LC_STATE_PROLONG)
        light_lc_start_standby_auto(s);
      else
        light_lc_set_state(s, LIGHT_LC_STATE_STANDBY, 0, 0);
      break;
    default:
      break;
  }
}

static void light_lc_process_event(mesh_light_lc_state_t *s, UINT8 event,
                                   const tavra_bt_mesh_onoff_set_data_t *p_req) {
  MESH_MODELS_TRACE("light_lc: state %u event %u", s->state, event);
  // Mode off is handled ahead of the state handlers, so they need no case for it. In Off it falls
  // through to light_lc_state_off, which ignores it.
  if (event == LIGHT_LC_EVENT_MODE_OFF && s->state != LIGHT_LC_STATE_OFF) {
    light_lc_set_state(s, LIGHT_LC_STATE_OFF, 0, 0);
    return;
  }
  switch (s->state) {
    case LIGHT_LC_STATE_OFF:
      light_lc_state_off(s, event, p_req);
      break;
    case LIGHT_LC_STATE_STANDBY:
      light_lc_state_standby(s, event, p_req);
      break;
    case LIGHT_LC_STATE_FADE_ON:
      light_lc_state_fade_on(s, event, p_req);
      break;
    case LIGHT_LC_STATE_RUN:
      light_lc_state_run(s, event, p_req);
      break;
    default:
      light_lc_state_fading(s, event, p_req);
      break;
  }
}

/* ---- reports of the bound servers ---- */

/* The lightness drive: each report carries its remaining time; the drive's end is the
 * controller's Timeout. A change of the lightness by others ends LC mode. */
static void light_lc_server_lightness_message_handler(UINT8 element_idx, UINT16 event,
                                                      void *p_data) {
  mesh_light_lc_state_t *s = light_lc_server_find_state(element_idx, LIGHT_LC_ELEMENT_TYPE_MAIN);
  if (s == NULL)
    return;
  if (event == TAVRA_BT_MESH_LIGHT_LIGHTNESS_SET) {
    // The mode is cleared and saved before the event runs, so a further Set report finds lc_mode
    // at 0 and does nothing. Set reports are not passed on to the parent callback.
    if (s->static_data.lc_mode == 1) {
      s->static_data.lc_mode = 0;
      light_lc_server_store_static_data(s);
      light_lc_process_event(s, LIGHT_LC_EVENT_MODE_OFF, NULL);
    }
    return;
  }
  if (event != TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS || p_data == NULL)
    return;
  const tavra_bt_mesh_light_lightness_status_t *st =
      (const tavra_bt_mesh_light_lightness_status_t *)p_data;
  s->lightness_present = st->lightness_linear_present;
  // Timeout needs a change to 0, so repeated reports of 0 raise it once: from 100 to 0 fires, from
  // 0 to 0 does not. The event may start the next state, which gives remaining_time a new value
  // before the parent is called with the original report.
  if (st->remaining_time != s->remaining_time) {
    s->remaining_time = st->remaining_time;
    if (s->remaining_time == 0)
      light_lc_process_event(s, LIGHT_LC_EVENT_TIMEOUT, NULL);
  }
  if (s->p_parent_callback != NULL)
    s->p_parent_callback(element_idx, event, p_data);
}

/* A Generic OnOff change on the LC element is a Light on or Light off. */
static void light_lc_server_onoff_message_handler(UINT8 element_idx, UINT16 event, void *p_data) {
  mesh_light_lc_state_t *s =
      light_lc_server_find_state(element_idx, LIGHT_LC_ELEMENT_TYPE_LIGHT_LC);
  if (s == NULL || event != TAVRA_BT_MESH_ONOFF_STATUS || p_data == NULL)
    return;
  const tavra_bt_mesh_onoff_status_data_t *d = (const tavra_bt_mesh_onoff_status_data_t *)p_data;
  s->static_data.light_onoff_target = d->target_onoff;
  // The remaining time of the OnOff server's transition serves as the fade time with no delay. If
  // it is 0, the starters fall back to the fade properties.
  const tavra_bt_mesh_onoff_set_data_t req = {d->target_onoff, d->remaining_time, 0};
  light_lc_process_event(s, d->target_onoff ? LIGHT_LC_EVENT_LIGHT_ON : LIGHT_LC_EVENT_LIGHT_OFF,
                         &req);
}

/* ---- initialisation ---- */

void tavra_bt_mesh_model_light_lc_server_init(
    UINT8 element_idx, tavra_bt_mesh_light_lightness_server_callback_t p_callback,
    tavra_bool_t is_provisioned) {
  const int lc_idx = mesh_model_find_element_idx(MESH_MODEL_ID_LIGHT_LC_SRV, element_idx);
  if (lc_idx < 0)
    return;
  const tavra_bt_mesh_core_config_element_t *el = &mesh_core_config->elements[lc_idx];
  // Properties are read by position without a further bounds check, so a shorter list would be
  // read past its end. The controller is not created in that case, and later lookups find nothing.
  if (el->properties == NULL || el->properties_num < MESH_LIGHT_LC_PROPERTIES_NUM) {
    MESH_MODELS_TRACE("light_lc: element %d lacks the %d controller properties", lc_idx,
                      MESH_LIGHT_LC_PROPERTIES_NUM);
    return;
  }
  mesh_light_lc_state_t *s = (mesh_light_lc_state_t *)light_server_state_prepare(
      &p_mesh_light_lc_server_first_state,
      light_lc_server_find_state(element_idx, LIGHT_LC_ELEMENT_TYPE_MAIN),
      sizeof(mesh_light_lc_state_t));
  if (s == NULL)
    return;
  // Both indexes must be in place before the record is stored, since storing reads the properties
  // through the LC element and derives the record id from the main one.
  s->element_idx = element_idx;
  s->light_lc_element_idx = (UINT8)lc_idx;
  s->p_parent_callback = p_callback;

  const UINT16 id = (UINT16)(tavra_bt_mesh_light_lc_nvram_id_start + element_idx);
  // An unprovisioned device does not try to read a record. It starts, as after a failed read, from
  // a cleared record with both modes on, and the store fills in the property copies.
  if (!is_provisioned || !light_server_read_record(id, &s->static_data, sizeof(s->static_data))) {
    memset(&s->static_data, 0, sizeof(s->static_data));
    s->static_data.lc_mode = 1;
    s->static_data.lc_occupancy_mode = 1;
    mesh_onoff_server_onoff_set(element_idx, 0, 0);
    light_lc_server_store_static_data(s);
  }
  tavra_bt_mesh_model_light_lightness_server_init(element_idx,
                                                  light_lc_server_lightness_message_handler,
                                                  is_provisioned);
  tavra_bt_mesh_model_onoff_server_init(s->light_lc_element_idx,
                                        light_lc_server_onoff_message_handler, is_provisioned);
  tavra_bt_mesh_model_scene_server_init(NULL, is_provisioned);
  // A restored record with the mode off leaves the controller in Off. The state check keeps one
  // that has already left Off from being thrown back to Standby.
  if (s->static_data.lc_mode == 1 && s->state == LIGHT_LC_STATE_OFF)
    light_lc_set_state(s, LIGHT_LC_STATE_STANDBY, 0, 0);
}

/* ---- messages ---- */

/* The Sensor Status fields: format A {bit 0 = 0, 4 bits length - 1, 11 bits id} or format B
 * {bit 0 = 1, 7 bits length - 1 (0x7F: no value), 16 bits id}, each followed by its value. */
UINT16 light_lc_count_occupancy(const UINT8 *p_data, UINT16 len) {
  UINT16 count = 0;
  UINT16 i = 0;
  while (i < len) {
    UINT16 id, vlen, hdr;
    if ((p_data[i] & 0x01) == 0) {
      if (len - i < 2)
        break;
      const UINT16 h = light_get16(p_data + i);
      // For the bytes A0 09 the header is 0x09A0: bit 0 is 0, the length bits are 0 and give one
      // byte, and 0x09A0 >> 5 is id 0x004D. A following 01 then counts as one occupancy.
      vlen = (UINT16)(((h >> 1) & 0x0F) + 1);
      id = (UINT16)(h >> 5);
      hdr = 2;
    } else {
      if (len - i < 3)
        break;
      const UINT8 l = (UINT8)(p_data[i] >> 1);
      vlen = l == 0x7F ? 0 : (UINT16)(l + 1);
      id = light_get16(p_data + i + 1);
      hdr = 3;
    }
    // A field whose value runs past the end stops the walk, as a cut-off header does above; fields
    // counted before it still stand.
    if (len - i - hdr < vlen)
      break;
    const UINT8 *v = p_data + i + hdr;
    // The length must match as well as the id. For 0x004D the value must be exactly 1, while the
    // other two accept a non-zero value, so 2 counts for 0x0042 but not for 0x004D. Other ids are
    // stepped over by their length.
    if ((id == 0x004D && vlen == 1 && v[0] == 1) || (id == 0x0042 && vlen == 1 && v[0] != 0) ||
        (id == 0x004C && vlen == 2 && light_get16(v) != 0))
      count++;
    i = (UINT16)(i + hdr + vlen);
  }
  return count;
}

static void light_lc_server_process_sensor_status(mesh_light_lc_state_t *s, const UINT8 *p_data,
                                                  UINT16 len) {
  // Each counted field is a separate event. From Standby the first may start Fade On, where the
  // next ones are ignored; if it leads straight to Run, they restart the Run time.
  for (UINT16 n = light_lc_count_occupancy(p_data, len); n != 0; n--)
    light_lc_process_event(s, LIGHT_LC_EVENT_OCCUPANCY_ON, NULL);
}

static void lc_process_light_onoff_set(mesh_light_lc_state_t *s, tavra_bt_mesh_event_t *p_event,
                                       const UINT8 *p_data, UINT16 len) {
  // The length is tested first so that the bytes read after it exist. Two bytes are the value and
  // transaction number; four add the transition time and delay.
  if ((len != 2 && len != 4) || p_data[0] > 1 ||
      (len == 4 && LIGHT_TRANSTIME_UNDEFINED(p_data[2]))) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 onoff = p_data[0];
  const UINT8 tid = p_data[1];
  // A repeated transaction changes nothing but is still answered with the current status, so a
  // sender whose reply was lost gets one without restarting the fade.
  if (!LIGHT_IS_REPEAT(s, p_event, tid)) {
    LIGHT_STORE_TRANSACTION(s, p_event, tid);
    tavra_bt_mesh_onoff_set_data_t req;
    req.onoff = onoff;
    mesh_server_transition_params(len == 4 ? p_data + 2 : NULL, &req.transition_time, &req.delay);
    if (s->static_data.light_onoff_target != onoff) {
      s->static_data.light_onoff_target = onoff;
      light_lc_server_store_static_data(s);
    }
    // This is set before the event so that the reply below and later status requests can compare
    // the remaining time with it.
    s->transition_time = req.transition_time;
    light_lc_process_event(s, onoff ? LIGHT_LC_EVENT_LIGHT_ON : LIGHT_LC_EVENT_LIGHT_OFF, &req);
  }
  if (p_event->reply) {
    UINT8 buf[3];
    light_server_reply(p_event, MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_STATUS, buf,
                            lc_onoff_status(s, buf));
  } else {
    tavra_bt_mesh_release_event(p_event);
  }
}

/* Mode Set and Occupancy Mode Set: one byte, 0 or 1. */
static void lc_process_mode_set(mesh_light_lc_state_t *s, tavra_bt_mesh_event_t *p_event,
                                const UINT8 *p_data, UINT16 len, tavra_bool_t occupancy) {
  if (len != 1 || p_data[0] > 1) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  // The pointer lets both modes share the check, the store and the reply. The record is written
  // only when the value changes, which spares writes on repeated messages.
  UINT8 *p_mode = occupancy ? &s->static_data.lc_occupancy_mode : &s->static_data.lc_mode;
  if (*p_mode != p_data[0]) {
    *p_mode = p_data[0];
    light_lc_server_store_static_data(s);
  }
  // The occupancy mode needs no event, because light_lc_auto_occupancy reads it when the next
  // occupancy arrives. For the LC mode the event is sent even if the value was unchanged; the
  // state machine ignores a mode it is already in.
  if (!occupancy)
    light_lc_process_event(s, p_data[0] ? LIGHT_LC_EVENT_MODE_ON : LIGHT_LC_EVENT_MODE_OFF, NULL);
  if (p_event->reply)
    lc_send_byte(p_event, occupancy ? MESH_OPCODE_LIGHT_LC_OM_STATUS : MESH_OPCODE_LIGHT_LC_MODE_STATUS,
                 *p_mode);
  else
    tavra_bt_mesh_release_event(p_event);
}

static tavra_bool_t lc_is_server_opcode(UINT16 opcode) {
  // The range test relies on the numbering of the LC opcodes. What it lets through without a case
  // of its own in the message handler is answered there as a Light OnOff Get, so a new opcode in
  // the range needs its own case.
  return opcode == MESH_OPCODE_SENSOR_STATUS ||
         (opcode >= MESH_OPCODE_LIGHT_LC_MODE_GET && opcode <= MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET_UNACKED &&
          opcode != MESH_OPCODE_LIGHT_LC_MODE_STATUS && opcode != MESH_OPCODE_LIGHT_LC_OM_STATUS);
}

tavra_bool_t tavra_bt_mesh_model_light_lc_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                 const UINT8 *p_data,
                                                                 UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 opcode = p_event->opcode;
  // Model id 0xFFFF asks only whether the opcode belongs here; the event is neither handled nor
  // released. In the normal path TRUE means the event was answered or released, while FALSE leaves
  // it with the caller.
  if (p_event->model_id == 0xFFFF)
    return lc_is_server_opcode(opcode);
  mesh_light_lc_state_t *s =
      light_lc_server_find_state(p_event->element_idx, LIGHT_LC_ELEMENT_TYPE_LIGHT_LC);
  if (s == NULL || !lc_is_server_opcode(opcode))
    return FALSE;
  switch (opcode) {
    case MESH_OPCODE_SENSOR_STATUS:
      light_lc_server_process_sensor_status(s, p_data, data_len);
      tavra_bt_mesh_release_event(p_event);
      break;
    case MESH_OPCODE_LIGHT_LC_MODE_SET:
    case MESH_OPCODE_LIGHT_LC_MODE_SET_UNACKED:
    case MESH_OPCODE_LIGHT_LC_OM_SET:
    case MESH_OPCODE_LIGHT_LC_OM_SET_UNACKED:
      p_event->reply = opcode == MESH_OPCODE_LIGHT_LC_MODE_SET || opcode == MESH_OPCODE_LIGHT_LC_OM_SET;
      // The comparison picks the occupancy variant and holds because the Occupancy Mode opcodes
      // are numbered above the Mode ones.
      lc_process_mode_set(s, p_event, p_data, data_len, opcode >= MESH_OPCODE_LIGHT_LC_OM_SET);
      break;
    case MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET:
    case MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET_UNACKED:
      p_event->reply = opcode == MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET;
      lc_process_light_onoff_set(s, p_event, p_data, data_len);
      break;
    default:
      if (data_len != 0) {
        tavra_bt_mesh_release_event(p_event);
      } else if (opcode == MESH_OPCODE_LIGHT_LC_MODE_GET) {
        lc_send_byte(p_event, MESH_OPCODE_LIGHT_LC_MODE_STATUS, s->static_data.lc_mode);
      } else if (opcode == MESH_OPCODE_LIGHT_LC_OM_GET) {
        lc_send_byte(p_event, MESH_OPCODE_LIGHT_LC_OM_STATUS, s->static_data.lc_occupancy_mode);
      } else {
        UINT8 buf[3];
        light_server_reply(p_event, MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_STATUS, buf,
                                lc_onoff_status(s, buf));
      }
      break;
  }
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_light_lc_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 opcode = p_event->opcode;
  const tavra_bool_t mine = opcode == MESH_OPCODE_LIGHT_LC_PROPERTY_GET ||
                            opcode == MESH_OPCODE_LIGHT_LC_PROPERTY_SET ||
                            opcode == MESH_OPCODE_LIGHT_LC_PROPERTY_SET_UNACKED;
  if (p_event->model_id == 0xFFFF)
    return mine;
  mesh_light_lc_state_t *s =
      light_lc_server_find_state(p_event->element_idx, LIGHT_LC_ELEMENT_TYPE_LIGHT_LC);
  if (s == NULL || !mine)
    return FALSE;
  // A message too short to hold an id yields NULL, which the Get and Set paths below both reject
  // by releasing the event without an answer.
  const tavra_bt_mesh_core_config_property_t *p =
      data_len >= 2 ? lc_find_property(s, light_get16(p_data)) : NULL;
  if (opcode == MESH_OPCODE_LIGHT_LC_PROPERTY_GET) {
    if (data_len != 2 || p == NULL || (p->user_access & 0x01) == 0)
      tavra_bt_mesh_release_event(p_event);
    else
      lc_send_property_status(p_event, p);
    return TRUE;
  }
  p_event->reply = opcode == MESH_OPCODE_LIGHT_LC_PROPERTY_SET;
  // Bit 1 of user_access permits writing, as bit 0 permits reading above. The value must have
  // exactly the property's length, so a three-byte property needs a message of 5 bytes, and must
  // fit the status buffer so that the reply is not cut short.
  if (p == NULL || (p->user_access & 0x02) == 0 || p->value == NULL ||
      data_len - 2 != p->max_len || p->max_len > MESH_LIGHT_LC_PROPERTY_VALUE_MAX) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  memcpy(p->value, p_data + 2, p->max_len);
  if (p_event->reply)
    lc_send_property_status(p_event, p);
  else
    tavra_bt_mesh_release_event(p_event);
  // The store must follow the copy into the property, as it takes the new value into the fields
  // the starters use. A drive already running keeps its old time; the new one applies when a state
  // is next entered.
  light_lc_server_store_static_data(s);
  return TRUE;
}

/* ---- scenes: the mode, then every property value ---- */

static UINT16 lc_scene_len(const mesh_light_lc_state_t *s) {
  const tavra_bt_mesh_core_config_element_t *el = lc_element(s);
  // One byte for the mode plus the full length of each property, with or without a value: lengths
  // 3, 3 and 2 give 9.
  UINT16 n = 1;
  for (UINT8 i = 0; i < el->properties_num; i++)
    n = (UINT16)(n + el->properties[i].max_len);
  return n;
}

UINT16 tavra_bt_mesh_model_light_lc_server_scene_store_handler(UINT8 element_idx,
                                                              UINT8 *p_buffer,
                                                              UINT16 buffer_len) {
  mesh_light_lc_state_t *s =
      light_lc_server_find_state(element_idx, LIGHT_LC_ELEMENT_TYPE_LIGHT_LC);
  // The full size is checked before anything is written, so a small buffer gives 0 and stays
  // untouched.
  if (s == NULL || buffer_len < lc_scene_len(s))
    return 0;
  const tavra_bt_mesh_core_config_element_t *el = lc_element(s);
  UINT16 n = 0;
  p_buffer[n++] = s->static_data.lc_mode;
  for (UINT8 i = 0; i < el->properties_num; i++) {
    const tavra_bt_mesh_core_config_property_t *p = &el->properties[i];
    // A property without a value still takes up its length as zeros. The data holds no ids or
    // lengths, so recall finds each value purely by its offset.
    if (p->value != NULL)
      memcpy(p_buffer + n, p->value, p->max_len);
    else
      memset(p_buffer + n, 0, p->max_len);
    n = (UINT16)(n + p->max_len);
  }
  return n;
}

UINT16 tavra_bt_mesh_model_light_lc_server_scene_recall_handler(UINT8 element_idx,
                                                               UINT8 *p_buffer,
                                                               UINT16 buffer_len) {
  mesh_light_lc_state_t *s =
      light_lc_server_find_state(element_idx, LIGHT_LC_ELEMENT_TYPE_LIGHT_LC);
  if (s == NULL || buffer_len < lc_scene_len(s))
    return 0;
  const tavra_bt_mesh_core_config_element_t *el = lc_element(s);
  UINT16 n = 0;
  s->static_data.lc_mode = p_buffer[n++];
  // This walk must match the one in the store handler step for step, including the advance over
  // properties without a value; a scene stored with a different property list would put values in
  // the wrong places.
  for (UINT8 i = 0; i < el->properties_num; i++) {
    const tavra_bt_mesh_core_config_property_t *p = &el->properties[i];
    if (p->value != NULL)
      memcpy(p->value, p_buffer + n, p->max_len);
    n = (UINT16)(n + p->max_len);
  }
  return n;
}

/* ---- the application's calls ---- */

void tavra_bt_mesh_model_light_lc_mode_changed(UINT8 element_idx, const UINT8 *p_status) {
  mesh_light_lc_state_t *s =
      light_lc_server_find_state(element_idx, LIGHT_LC_ELEMENT_TYPE_LIGHT_LC);
  if (s != NULL && p_status != NULL)
    light_lc_process_event(s, *p_status ? LIGHT_LC_EVENT_MODE_ON : LIGHT_LC_EVENT_MODE_OFF, NULL);
}

void tavra_bt_mesh_model_light_lc_occupancy_mode_changed(UINT8 element_idx, const UINT8 *p_status) {
  mesh_light_lc_state_t *s =
      light_lc_server_find_state(element_idx, LIGHT_LC_ELEMENT_TYPE_LIGHT_LC);
  // The value is changed in memory without writing the record, and it takes effect at the next
  // occupancy seen in Standby.
  if (s != NULL && p_status != NULL)
    s->static_data.lc_occupancy_mode = *p_status;
}

void tavra_bt_mesh_model_light_lc_onoff_changed(UINT8 element_idx,
                                                const tavra_bt_mesh_onoff_set_data_t *p_status) {
  mesh_light_lc_state_t *s =
      light_lc_server_find_state(element_idx, LIGHT_LC_ELEMENT_TYPE_LIGHT_LC);
  // The caller's structure serves as the request, so its transition time and delay are used, and a
  // time of 0 falls back to the fade property.
  if (s != NULL && p_status != NULL)
    light_lc_process_event(s, p_status->onoff ? LIGHT_LC_EVENT_LIGHT_ON : LIGHT_LC_EVENT_LIGHT_OFF,
                           p_status);
}

void tavra_bt_mesh_model_light_lc_occupancy_detected(UINT8 element_idx) {
  mesh_light_lc_state_t *s =
      light_lc_server_find_state(element_idx, LIGHT_LC_ELEMENT_TYPE_LIGHT_LC);
  // This is the same event that a counted sensor field raises, so in Standby it is subject to the
  // same mode and ambient check.
  if (s != NULL)
    light_lc_process_event(s, LIGHT_LC_EVENT_OCCUPANCY_ON, NULL);
}
