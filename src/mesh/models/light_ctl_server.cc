/* The light CTL server (light_ctl_server.h). */
#include "mesh/models/light_ctl_server.h"

#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh/models/light_hsl_server.h"
#include "mesh/models/light_lightness_server.h"
#include "mesh/models/light_xyl_server.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"

// The struct is written to and read from NVRAM as raw bytes with its sizeof. A new or reordered
// field changes the stored format, and records already saved would no longer fit.
static_assert(sizeof(light_ctl_static_data) == 14, "the record is 14 bytes");

// Head of a singly linked list with one state per main element. Both of its element indexes lead
// to the same state, which is how the CTL, setup and temperature handlers share it.
mesh_light_ctl_state_t *p_mesh_light_ctl_server_first_state;

static void ctl_lightness_report(UINT8 element_idx, UINT16 event, void *p_data);
static void ctl_level_report(UINT8 element_idx, UINT16 event, void *p_data);
static void light_ctl_server_transition_state(UINT32 *p_values, void *p_ref,
                                              UINT32 remaining_time);

/* By main element (temperature FALSE) or by temperature element. */
static mesh_light_ctl_state_t *light_ctl_server_find_state(UINT8 element_idx,
                                                           tavra_bool_t temperature) {
  // The flag chooses which index is compared. Without a match the result is NULL, which callers
  // take as "no CTL server on this element".
  for (mesh_light_ctl_state_t *s = p_mesh_light_ctl_server_first_state; s != NULL; s = s->p_next)
    if ((temperature ? s->temperature_element_idx : s->lightness_element_idx) == element_idx)
      return s;
  return NULL;
}

// Maps tmin..tmax linearly onto -32768..32767. The temperature must lie within the range, or the
// result does not fit INT16. For 1000..3000, a temperature of 2000 gives (1000 * 65535 + 1000) /
// 2000 = 32768, less 32768 = level 0.
INT16 light_ctl_temperature_to_level(UINT16 temperature, UINT16 tmin, UINT16 tmax) {
  // A range of one temperature is allowed by ctl_process_range_set and would divide by zero below.
  if (tmax == tmin)
    return -32768;
  // 64 bits are needed because the product with 65535 can exceed 32 signed bits. Adding half the
  // span rounds to the nearest level.
  const INT64 span = (INT64)tmax - tmin;
  return (INT16)((((INT64)temperature - tmin) * 65535 + span / 2) / span - 32768);
}

// The inverse mapping, with 32767 added to round to nearest. For 1000..3000, level 0 gives (32768
// * 2000 + 32767) / 65535 = 1000, so 2000; -32768 gives 1000 and 32767 gives 3000. An empty span
// simply returns tmin.
UINT16 light_ctl_level_to_temperature(INT16 level, UINT16 tmin, UINT16 tmax) {
  return (UINT16)(tmin + (((INT64)level + 32768) * ((INT64)tmax - tmin) + 32767) / 65535);
}

// Tests the fixed limits of the model, ends included. A value outside them gets the message
// dropped, while one merely outside the configured range is moved into it by ctl_clamp.
static tavra_bool_t ctl_temperature_valid(UINT16 t) {
  return t >= MESH_LIGHT_CTL_TEMPERATURE_MIN && t <= MESH_LIGHT_CTL_TEMPERATURE_MAX;
}

// With a stored range of 2700..6500, a request for 2000 becomes 2700 and one for 7000 becomes
// 6500. Both set handlers clamp before computing a level, which keeps the level conversion in
// range.
static UINT16 ctl_clamp(const mesh_light_ctl_state_t *s, UINT16 t) {
  if (t < s->static_data.light_ctl_temperature_min)
    t = s->static_data.light_ctl_temperature_min;
  if (t > s->static_data.light_ctl_temperature_max)
    t = s->static_data.light_ctl_temperature_max;
  return t;
}

// The level is relative to the stored range, so the same temperature has another level once the
// range changes.
static INT16 ctl_level(const mesh_light_ctl_state_t *s, UINT16 t) {
  return light_ctl_temperature_to_level(t, s->static_data.light_ctl_temperature_min,
                                        s->static_data.light_ctl_temperature_max);
}

// The record number is the start id plus the main element index, which gives each CTL server its
// own record. The whole record is written, whichever field changed.
static void ctl_store(const mesh_light_ctl_state_t *s) {
  mesh_server_write_record(
      (UINT16)(tavra_bt_mesh_light_ctl_nvram_id_start + s->lightness_element_idx),
      &s->static_data, sizeof(s->static_data));
}

/* Stores the last temperature and delta UV when they changed. */
static void light_ctl_server_store_last(mesh_light_ctl_state_t *s, UINT16 t, INT16 duv) {
  // An unchanged pair skips the write, so repeated sets to the same colour do not store the record
  // again.
  if (s->static_data.light_ctl_temperature_last == t && s->static_data.light_ctl_delta_uv_last == duv)
    return;
  s->static_data.light_ctl_temperature_last = t;
  s->static_data.light_ctl_delta_uv_last = duv;
  ctl_store(s);
}

static void light_ctl_server_notify_parent(const mesh_light_ctl_state_t *s) {
  // When HSL or xyL has become the startup master, CTL stays silent towards the application,
  // although its own values still follow.
  if (!s->static_data.startup_master || s->p_parent_callback == NULL)
    return;
  tavra_bt_mesh_light_ctl_status_data_t d;
  const UINT8 e = s->lightness_element_idx;
  // Lightness is owned by the lightness server and fetched from it; this state holds only
  // temperature and delta UV. The "last" values double as targets, since they are stored before a
  // transition starts.
  d.present.lightness = mesh_light_lightness_actual_get(e);
  d.present.temperature = s->present_temperature;
  d.present.delta_uv = (UINT16)s->present_delta_uv;
  d.target.lightness = mesh_light_lightness_actual_last_get(e);
  d.target.temperature = s->static_data.light_ctl_temperature_last;
  d.target.delta_uv = (UINT16)s->static_data.light_ctl_delta_uv_last;
  d.remaining_time = s->remaining_time;
  s->p_parent_callback(e, TAVRA_BT_MESH_LIGHT_CTL_STATUS, &d);
}

/* CTL Status: present lightness and temperature; targets and the remaining time while a
 * transition runs. */
static UINT16 ctl_status(const mesh_light_ctl_state_t *s, UINT8 *buf) {
  const UINT8 e = s->lightness_element_idx;
  UINT8 *p = light_put16(light_put16(buf, mesh_light_lightness_actual_get(e)),
                         s->present_temperature);
  // remaining_time alone selects the form: 4 bytes when it is 0, otherwise 4 + 4 + 1 = 9. It must
  // therefore be up to date before a status is built.
  if (s->remaining_time != 0) {
    p = light_put16(light_put16(p, mesh_light_lightness_actual_last_get(e)),
                    s->static_data.light_ctl_temperature_last);
    *p++ = mesh_time_ms_to_transtime(s->remaining_time);
  }
  return (UINT16)(p - buf);
}

/* Temperature Status: present temperature and delta UV; the last ones and the remaining time
 * while a transition runs. */
static UINT16 ctl_temperature_status(const mesh_light_ctl_state_t *s, UINT8 *buf) {
  // Follows the same rule as ctl_status, 4 or 9 bytes. Delta UV is signed in the state and is sent
  // as its 16-bit pattern.
  UINT8 *p = light_put16(light_put16(buf, s->present_temperature), (UINT16)s->present_delta_uv);
  if (s->remaining_time != 0) {
    p = light_put16(light_put16(p, s->static_data.light_ctl_temperature_last),
                    (UINT16)s->static_data.light_ctl_delta_uv_last);
    *p++ = mesh_time_ms_to_transtime(s->remaining_time);
  }
  return (UINT16)(p - buf);
}

static void light_ctl_server_send_status(const mesh_light_ctl_state_t *s,
                                         tavra_bt_mesh_event_t *p_event) {
  // Nine bytes hold the long form of the status. ctl_status fills the buffer while the arguments
  // are evaluated, so its contents are ready when light_server_reply runs.
  UINT8 buf[9];
  light_server_reply(p_event, MESH_OPCODE_LIGHT_CTL_STATUS, buf, ctl_status(s, buf));
}

static void light_ctl_server_send_temperature_status(const mesh_light_ctl_state_t *s,
                                                     tavra_bt_mesh_event_t *p_event) {
  // The size is again that of the long form, two values, two targets and the time byte.
  UINT8 buf[9];
  light_server_reply(p_event, MESH_OPCODE_LIGHT_CTL_TEMPERATURE_STATUS, buf,
                          ctl_temperature_status(s, buf));
}

static void light_ctl_server_send_default_status(const mesh_light_ctl_state_t *s,
                                                 tavra_bt_mesh_event_t *p_event) {
  UINT8 buf[6];
  // The default lightness comes from the lightness server, which also receives it in
  // ctl_process_default_set; the other two are in the CTL record.
  light_put16(light_put16(light_put16(buf, mesh_light_lightness_server_default_get(
                                                s->lightness_element_idx)),
                          s->static_data.light_ctl_temperature_default),
              (UINT16)s->static_data.light_ctl_delta_uv_default);
  light_server_reply(p_event, MESH_OPCODE_LIGHT_CTL_DEFAULT_STATUS, buf, sizeof(buf));
}

static void light_ctl_server_send_temperature_range_status(const mesh_light_ctl_state_t *s,
                                                           tavra_bt_mesh_event_t *p_event,
                                                           UINT8 status) {
  // The status code takes the first byte and the range the next four, so the values start at buf +
  // 1.
  UINT8 buf[5] = {status};
  light_put16(light_put16(buf + 1, s->static_data.light_ctl_temperature_min),
              s->static_data.light_ctl_temperature_max);
  light_server_reply(p_event, MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_STATUS, buf,
                          sizeof(buf));
}

// One change is published twice, as CTL Status from the main element and as Temperature Status
// from the temperature element, because they are separate models with their own publication.
static void light_ctl_server_send_pub(const mesh_light_ctl_state_t *s) {
  UINT8 buf[9];
  mesh_server_publish(s->lightness_element_idx, MESH_MODEL_ID_LIGHT_CTL_SRV,
                       MESH_OPCODE_LIGHT_CTL_STATUS, buf, ctl_status(s, buf));
  mesh_server_publish(s->temperature_element_idx, MESH_MODEL_ID_LIGHT_CTL_TEMPERATURE_SRV,
                       MESH_OPCODE_LIGHT_CTL_TEMPERATURE_STATUS, buf,
                       ctl_temperature_status(s, buf));
}

/* Moves lightness Linear and Actual, temperature and delta UV from the present values to the
 * targets. */
static void light_ctl_server_start_transition(mesh_light_ctl_state_t *s, UINT32 transition_time,
                                              UINT32 delay) {
  // The targets are read from the "last" values, so callers store those first. The array order,
  // Linear, Actual, temperature, delta UV, is the one light_ctl_server_transition_state expects
  // back.
  const UINT8 e = s->lightness_element_idx;
  const UINT32 present[4] = {mesh_light_lightness_linear_get(e), mesh_light_lightness_actual_get(e),
                             s->present_temperature, (UINT32)(INT32)s->present_delta_uv};
  // Going through INT32 extends the sign: -100 becomes 0xFFFFFF9C, and the cast to INT16 in the
  // callback gives -100 again.
  const UINT32 target[4] = {mesh_light_lightness_linear_last_get(e),
                            mesh_light_lightness_actual_last_get(e),
                            s->static_data.light_ctl_temperature_last,
                            (UINT32)(INT32)s->static_data.light_ctl_delta_uv_last};
  mesh_server_transition_start(e, transition_time, delay, target, present, 4,
                               light_ctl_server_transition_state, s);
}

static void light_ctl_server_transition_state(UINT32 *p_values, void *p_ref,
                                              UINT32 remaining_time) {
  // Called with interpolated values while the transition runs. p_ref is the state passed to
  // mesh_server_transition_start, so the state must outlive the transition.
  mesh_light_ctl_state_t *s = (mesh_light_ctl_state_t *)p_ref;
  s->remaining_time = remaining_time;
  // Makes ctl_lightness_report return early for the change made in the next call. Otherwise it
  // could notify and publish before temperature and delta UV are updated.
  s->ignore_startup_from_bound_models = 1;
  mesh_light_lightness_set(s->lightness_element_idx, (UINT16)p_values[0], (UINT16)p_values[1],
                           remaining_time);
  s->ignore_startup_from_bound_models = 0;
  s->present_temperature = (UINT16)p_values[2];
  s->present_delta_uv = (INT16)p_values[3];
  // Keeps the bound level in step with the temperature, so a level get on that element agrees with
  // the CTL status.
  mesh_level_server_level_set(s->temperature_element_idx, ctl_level(s, s->present_temperature),
                              remaining_time);
  light_ctl_server_notify_parent(s);
  // Intermediate steps go to the application only; the mesh gets a publication when the final
  // values are in place.
  if (remaining_time == 0)
    light_ctl_server_send_pub(s);
}

void tavra_bt_mesh_model_light_ctl_server_init(
    UINT8 lightness_element_idx, tavra_bt_mesh_light_ctl_server_callback_t p_callback,
    tavra_bool_t is_provisioned) {
  // CTL needs a second element with the temperature server. If none is found, no state is created,
  // and the handlers later return FALSE for this element.
  const int temperature_idx =
      mesh_model_find_element_idx(MESH_MODEL_ID_LIGHT_CTL_TEMPERATURE_SRV, lightness_element_idx);
  if (temperature_idx < 0)
    return;
  // A state found for this element is passed in, so initialising again can use it and need not add
  // a second one to the list.
  mesh_light_ctl_state_t *s = (mesh_light_ctl_state_t *)light_server_state_prepare(
      &p_mesh_light_ctl_server_first_state,
      light_ctl_server_find_state(lightness_element_idx, FALSE), sizeof(mesh_light_ctl_state_t));
  if (s == NULL)
    return;
  s->lightness_element_idx = lightness_element_idx;
  s->temperature_element_idx = (UINT8)temperature_idx;
  s->p_parent_callback = p_callback;

  const UINT16 id = (UINT16)(tavra_bt_mesh_light_ctl_nvram_id_start + lightness_element_idx);
  // An unprovisioned device ignores what is stored. It then starts from the configuration of the
  // temperature element, as does a provisioned one without a readable record. Delta UV values
  // become 0 through the memset, and CTL starts out as startup master.
  if (!is_provisioned || !light_server_read_record(id, &s->static_data, sizeof(s->static_data))) {
    const tavra_bt_mesh_core_config_element_t *el = &mesh_core_config->elements[temperature_idx];
    memset(&s->static_data, 0, sizeof(s->static_data));
    s->static_data.light_ctl_temperature_last = el->default_level;
    s->static_data.light_ctl_temperature_default = el->default_level;
    s->static_data.light_ctl_temperature_min = el->range_min;
    s->static_data.light_ctl_temperature_max = el->range_max;
    s->static_data.startup_master = 1;
    ctl_store(s);
  }

  // Keeps the two report functions quiet while the bound servers start, as their reports would
  // otherwise change or publish CTL values that are not yet settled.
  s->ignore_startup_from_bound_models = 1;
  tavra_bt_mesh_model_level_server_init(s->temperature_element_idx, ctl_level_report,
                                        is_provisioned);
  tavra_bt_mesh_model_light_lightness_server_init(lightness_element_idx, ctl_lightness_report,
                                                  is_provisioned);
  // Only the startup master sets the light at power-up; otherwise another colour server is in
  // charge and CTL just keeps its record.
  if (s->static_data.startup_master) {
    // Power-up settings 0 and 1 load the default temperature. Higher ones keep the last
    // temperature and delta UV from the record as the target.
    if (mesh_power_onoff_server_onpowerup_get(lightness_element_idx) <= 1) {
      mesh_level_server_level_set(s->temperature_element_idx,
                                  ctl_level(s, s->static_data.light_ctl_temperature_default), 0);
      // Has to precede the transition below, which takes its targets from the stored last values.
      light_ctl_server_store_last(s, s->static_data.light_ctl_temperature_default,
                                  s->static_data.light_ctl_delta_uv_default);
    }
    light_ctl_server_start_transition(s, 0, 0);
  }
  // From here on, changes made through the bound lightness and level servers are taken over by the
  // report functions.
  s->ignore_startup_from_bound_models = 0;
}

void tavra_bt_mesh_model_light_ctl_server_set_startup_master(UINT8 element_idx,
                                                             UINT8 startup_master) {
  mesh_light_ctl_state_t *s = light_ctl_server_find_state(element_idx, FALSE);
  // An element without CTL is silently ignored, and an unchanged flag costs no write. The flag of
  // the other colour servers is not touched; ctl_process_set clears those itself.
  if (s == NULL || s->static_data.startup_master == startup_master)
    return;
  s->static_data.startup_master = startup_master;
  ctl_store(s);
}

/* ---- reports of the bound servers ---- */

static void ctl_lightness_report(UINT8 element_idx, UINT16 event, void *p_data) {
  // Runs when lightness changes through its own server. No CTL field needs updating, since the
  // status functions fetch lightness from there.
  mesh_light_ctl_state_t *s = light_ctl_server_find_state(element_idx, FALSE);
  if (s == NULL || event != TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS || p_data == NULL ||
      s->ignore_startup_from_bound_models)
    return;
  light_ctl_server_notify_parent(s);
  // Changes still in progress are passed to the application but not published.
  if (((const tavra_bt_mesh_light_lightness_status_t *)p_data)->remaining_time == 0)
    light_ctl_server_send_pub(s);
}

static void ctl_level_report(UINT8 element_idx, UINT16 event, void *p_data) {
  mesh_light_ctl_state_t *s = light_ctl_server_find_state(element_idx, TRUE);
  if (s == NULL || event != TAVRA_BT_MESH_LEVEL_STATUS || p_data == NULL ||
      s->ignore_startup_from_bound_models)
    return;
  const tavra_bt_mesh_level_status_data_t *d = (const tavra_bt_mesh_level_status_data_t *)p_data;
  // A level set on the temperature element is a temperature change in disguise, so the level is
  // converted back using the stored range. Delta UV has no counterpart in the level and stays as
  // it was.
  s->present_temperature =
      light_ctl_level_to_temperature(d->present_level, s->static_data.light_ctl_temperature_min,
                                     s->static_data.light_ctl_temperature_max);
  // The last temperature is stored once the level has settled, so the steps of a moving level do
  // not write the record.
  if (d->remaining_time == 0)
    light_ctl_server_store_last(s, s->present_temperature, s->present_delta_uv);
  // Must come before the notification, which copies remaining_time from the state.
  s->remaining_time = d->remaining_time;
  light_ctl_server_notify_parent(s);
  if (s->remaining_time == 0)
    light_ctl_server_send_pub(s);
}

/* ---- messages ---- */

static void ctl_release(tavra_bt_mesh_event_t *p_event) {
  // An event ends either here or in a status reply. The set handlers work on with the state alone
  // after either one.
  tavra_bt_mesh_release_event(p_event);
}

static void ctl_process_set(mesh_light_ctl_state_t *s, tavra_bt_mesh_event_t *p_event,
                            const UINT8 *p_data, UINT16 len) {
  const UINT8 e = s->lightness_element_idx;
  UINT32 transition_time, delay;
  // The payload is lightness, temperature, delta UV and a transaction id, 7 bytes, with transition
  // time and delay optional as bytes 7 and 8. The length is tested first, so the later reads stay
  // inside the payload.
  if ((len != 7 && len != 9) || (len == 9 && LIGHT_TRANSTIME_UNDEFINED(p_data[7])) ||
      !ctl_temperature_valid(light_get16(p_data + 2))) {
    ctl_release(p_event);
    return;
  }
  const UINT16 lightness = light_get16(p_data);
  const INT16 duv = (INT16)light_get16(p_data + 4);
  const UINT8 tid = p_data[6];
  // A retransmission with a known transaction id is answered again if it wants a reply, but does
  // not restart the transition or change any value.
  if (LIGHT_IS_REPEAT(s, p_event, tid)) {
    if (p_event->reply)
      light_ctl_server_send_status(s, p_event);
    else
      ctl_release(p_event);
    return;
  }
  // The model that was set last takes over the light, so CTL becomes startup master and HSL and
  // xyL give it up. This follows the repeat check, so an old copy of a message cannot take control
  // back.
  tavra_bt_mesh_model_light_ctl_server_set_startup_master(e, 1);
  tavra_bt_mesh_model_light_hsl_server_set_startup_master(e, 0);
  tavra_bt_mesh_model_light_xyl_server_set_startup_master(e, 0);
  LIGHT_STORE_TRANSACTION(s, p_event, tid);
  mesh_server_transition_params(len == 9 ? p_data + 7 : NULL, &transition_time, &delay);
  // Set ahead of the reply because ctl_status uses it to choose the form. A transition of 1000 ms
  // with a delay of 50 gives 1050 and a 9-byte status.
  s->remaining_time = transition_time + delay;

  mesh_power_onoff_server_target_onoff_set(e, lightness != 0);
  // Stores the lightness target that light_ctl_server_start_transition reads at the end of this
  // function.
  mesh_light_lightness_server_last_set(e, lightness);
  const UINT16 t = ctl_clamp(s, light_get16(p_data + 2));
  mesh_level_server_level_set(s->temperature_element_idx, ctl_level(s, t), 0);
  // Stores the clamped temperature, not the requested one, so the target in the status is a value
  // the light can reach.
  light_ctl_server_store_last(s, t, duv);

  if (p_event->reply) {
    // The reply goes out before the transition starts. For an immediate change the present values
    // are therefore updated first, or the status would report the old ones.
    if (s->remaining_time == 0) {
      mesh_power_onoff_server_present_onoff_set(e, lightness != 0);
      light_lightness_actual_set(e, lightness);
      s->present_temperature = t;
      s->present_delta_uv = duv;
    }
    light_ctl_server_send_status(s, p_event);
  } else {
    ctl_release(p_event);
  }
  // Also called for zero times and for unacknowledged sets, where the present values have not been
  // changed above.
  light_ctl_server_start_transition(s, transition_time, delay);
}

// Like ctl_process_set without lightness: temperature, delta UV and transaction id are 5 bytes, or
// 7 with transition time and delay.
static void ctl_process_temperature_set(mesh_light_ctl_state_t *s, tavra_bt_mesh_event_t *p_event,
                                        const UINT8 *p_data, UINT16 len) {
  UINT32 transition_time, delay;
  if ((len != 5 && len != 7) || (len == 7 && LIGHT_TRANSTIME_UNDEFINED(p_data[5])) ||
      !ctl_temperature_valid(light_get16(p_data))) {
    ctl_release(p_event);
    return;
  }
  const INT16 duv = (INT16)light_get16(p_data + 2);
  const UINT8 tid = p_data[4];
  if (LIGHT_IS_REPEAT(s, p_event, tid)) {
    if (p_event->reply)
      light_ctl_server_send_temperature_status(s, p_event);
    else
      ctl_release(p_event);
    return;
  }
  LIGHT_STORE_TRANSACTION(s, p_event, tid);
  const UINT16 t = ctl_clamp(s, light_get16(p_data));
  mesh_level_server_level_set(s->temperature_element_idx, ctl_level(s, t), 0);
  // Replaces the target pair. The lightness targets stay as they are, and the transition below
  // carries them along.
  light_ctl_server_store_last(s, t, duv);
  mesh_server_transition_params(len == 7 ? p_data + 5 : NULL, &transition_time, &delay);
  s->remaining_time = transition_time + delay;
  if (p_event->reply) {
    // As in the CTL set, an immediate change must be visible in the status that is sent before the
    // transition starts.
    if (s->remaining_time == 0) {
      s->present_temperature = t;
      s->present_delta_uv = duv;
    }
    light_ctl_server_send_temperature_status(s, p_event);
  } else {
    ctl_release(p_event);
  }
  light_ctl_server_start_transition(s, transition_time, delay);
}

static void ctl_process_default_set(mesh_light_ctl_state_t *s, tavra_bt_mesh_event_t *p_event,
                                    const UINT8 *p_data, UINT16 len) {
  // The default is held to the fixed limits and is not clamped to the configured range.
  if (len != 6 || !ctl_temperature_valid(light_get16(p_data + 2))) {
    ctl_release(p_event);
    return;
  }
  // The message covers two servers: the lightness default goes to the lightness server, the rest
  // into the CTL record if it differs.
  mesh_light_lightness_server_default_set(s->lightness_element_idx, light_get16(p_data));
  const UINT16 t = light_get16(p_data + 2);
  const INT16 duv = (INT16)light_get16(p_data + 4);
  if (s->static_data.light_ctl_temperature_default != t ||
      s->static_data.light_ctl_delta_uv_default != duv) {
    s->static_data.light_ctl_temperature_default = t;
    s->static_data.light_ctl_delta_uv_default = duv;
    ctl_store(s);
  }
  if (p_event->reply)
    light_ctl_server_send_default_status(s, p_event);
  else
    ctl_release(p_event);
}

static void ctl_process_range_set(mesh_light_ctl_state_t *s, tavra_bt_mesh_event_t *p_event,
                                  const UINT8 *p_data, UINT16 len) {
  // With a wrong length the payload is not read; the zeros are placeholders, as the test below
  // rejects the message on its length.
  const UINT16 tmin = len == 4 ? light_get16(p_data) : 0;
  const UINT16 tmax = len == 4 ? light_get16(p_data + 2) : 0;
  // Equal limits are accepted and fix the temperature to one value.
  if (len != 4 || !ctl_temperature_valid(tmin) || !ctl_temperature_valid(tmax) || tmin > tmax) {
    ctl_release(p_event);
    return;
  }
  if (s->static_data.light_ctl_temperature_min != tmin ||
      s->static_data.light_ctl_temperature_max != tmax) {
    s->static_data.light_ctl_temperature_min = tmin;
    s->static_data.light_ctl_temperature_max = tmax;
    ctl_store(s);
  }
  if (p_event->reply)
    light_ctl_server_send_temperature_range_status(s, p_event, 0x00);
  else
    ctl_release(p_event);
  const UINT16 last = s->static_data.light_ctl_temperature_last;
  // A last temperature outside the new range moves to the nearer limit: 5000 with a new range of
  // 2700..4000 becomes 4000. The transition with zero times then applies it to the light. A
  // temperature still inside the range starts nothing.
  if (last > tmax || last < tmin) {
    s->static_data.light_ctl_temperature_last = last > tmax ? tmax : tmin;
    ctl_store(s);
    s->remaining_time = 0;
    light_ctl_server_start_transition(s, 0, 0);
  }
}

tavra_bool_t tavra_bt_mesh_model_light_ctl_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p_data,
                                                                  UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 opcode = p_event->opcode;
  const tavra_bool_t mine =
      opcode == MESH_OPCODE_LIGHT_CTL_GET || opcode == MESH_OPCODE_LIGHT_CTL_SET ||
      opcode == MESH_OPCODE_LIGHT_CTL_SET_UNACKED ||
      opcode == MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_GET ||
      opcode == MESH_OPCODE_LIGHT_CTL_DEFAULT_GET;
  // For model id 0xFFFF the caller only learns whether the opcode belongs to this model; the event
  // and payload stay untouched.
  if (p_event->model_id == 0xFFFF)
    return mine;
  mesh_light_ctl_state_t *s = light_ctl_server_find_state(p_event->element_idx, FALSE);
  // Returning FALSE leaves the event to the caller. Opcode 0xFFFF is let through for an element
  // with CTL and, with an empty payload, ends in the CTL status below.
  if (s == NULL || (!mine && opcode != 0xFFFF))
    return FALSE;
  if (opcode == MESH_OPCODE_LIGHT_CTL_SET || opcode == MESH_OPCODE_LIGHT_CTL_SET_UNACKED) {
    // ctl_process_set relies on this flag to choose between a status and a plain release, so it is
    // set first.
    p_event->reply = opcode == MESH_OPCODE_LIGHT_CTL_SET;
    ctl_process_set(s, p_event, p_data, data_len);
  } else if (data_len != 0) {
    // The gets have no payload; one that has is released unanswered, yet counts as handled.
    ctl_release(p_event);
  } else if (opcode == MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_GET) {
    light_ctl_server_send_temperature_range_status(s, p_event, 0x00);
  } else if (opcode == MESH_OPCODE_LIGHT_CTL_DEFAULT_GET) {
    light_ctl_server_send_default_status(s, p_event);
  } else {
    light_ctl_server_send_status(s, p_event);
  }
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_light_ctl_temperature_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 opcode = p_event->opcode;
  const tavra_bool_t mine = opcode == MESH_OPCODE_LIGHT_CTL_TEMPERATURE_GET ||
                            opcode == MESH_OPCODE_LIGHT_CTL_TEMPERATURE_SET ||
                            opcode == MESH_OPCODE_LIGHT_CTL_TEMPERATURE_SET_UNACKED;
  if (p_event->model_id == 0xFFFF)
    return mine;
  // The event names the temperature element here, so the lookup uses that index and still finds
  // the state shared with the main element.
  mesh_light_ctl_state_t *s = light_ctl_server_find_state(p_event->element_idx, TRUE);
  if (s == NULL || !mine)
    return FALSE;
  if (opcode == MESH_OPCODE_LIGHT_CTL_TEMPERATURE_GET) {
    if (data_len != 0)
      ctl_release(p_event);
    else
      light_ctl_server_send_temperature_status(s, p_event);
    return TRUE;
  }
  // Set for both set opcodes after the get has returned; the unacknowledged form gets no status.
  p_event->reply = opcode == MESH_OPCODE_LIGHT_CTL_TEMPERATURE_SET;
  ctl_process_temperature_set(s, p_event, p_data, data_len);
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_light_ctl_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 opcode = p_event->opcode;
  // Relies on the four setup opcodes being consecutive, default set pair first and range set pair
  // second. The comparison that picks the handler depends on the same order.
  const tavra_bool_t mine = opcode >= MESH_OPCODE_LIGHT_CTL_DEFAULT_SET &&
                            opcode <= MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_SET_UNACKED;
  if (p_event->model_id == 0xFFFF)
    return mine;
  mesh_light_ctl_state_t *s = light_ctl_server_find_state(p_event->element_idx, FALSE);
  if (s == NULL || !mine)
    return FALSE;
  p_event->reply = opcode == MESH_OPCODE_LIGHT_CTL_DEFAULT_SET ||
                   opcode == MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_SET;
  if (opcode <= MESH_OPCODE_LIGHT_CTL_DEFAULT_SET_UNACKED)
    ctl_process_default_set(s, p_event, p_data, data_len);
  else
    ctl_process_range_set(s, p_event, p_data, data_len);
  return TRUE;
}

/* ---- scenes ---- */

UINT16 tavra_bt_mesh_model_light_ctl_server_scene_store_handler(UINT8 element_idx,
                                                               UINT8 *p_buffer,
                                                               UINT16 buffer_len) {
  mesh_light_ctl_state_t *s = light_ctl_server_find_state(element_idx, FALSE);
  if (s == NULL)
    return 0;
  // A CTL scene is the lightness data, then the level data of the temperature element, then 4
  // bytes of its own. The recall handler reads the parts in this order, so both must change
  // together.
  UINT16 n = tavra_bt_mesh_model_light_lightness_server_scene_store_handler(element_idx, p_buffer,
                                                                           buffer_len);
  n = (UINT16)(n + tavra_bt_mesh_model_level_server_scene_store_handler(
                       s->temperature_element_idx, p_buffer + n, (UINT16)(buffer_len - n)));
  // The last values are stored, so a scene saved during a transition keeps its targets. With fewer
  // than 4 bytes left they are omitted, and the returned length shows it.
  if (buffer_len - n >= 4) {
    light_put16(light_put16(p_buffer + n, s->static_data.light_ctl_temperature_last),
                (UINT16)s->static_data.light_ctl_delta_uv_last);
    n = (UINT16)(n + 4);
  }
  return n;
}

UINT16 tavra_bt_mesh_model_light_ctl_server_scene_recall_handler(UINT8 element_idx,
                                                                UINT8 *p_buffer,
                                                                UINT16 buffer_len,
                                                                UINT32 transition_time,
                                                                UINT32 delay) {
  mesh_light_ctl_state_t *s = light_ctl_server_find_state(element_idx, FALSE);
  if (s == NULL)
    return 0;
  // The bound servers are told not to run transitions of their own; they restore their values, and
  // CTL then moves lightness and temperature together.
  UINT16 n = tavra_bt_mesh_model_light_lightness_server_scene_recall_handler(
      element_idx, p_buffer, buffer_len, MESH_LIGHT_NO_TRANSITION, delay);
  n = (UINT16)(n + tavra_bt_mesh_model_level_server_scene_recall_handler(
                       s->temperature_element_idx, p_buffer + n, (UINT16)(buffer_len - n),
                       MESH_LIGHT_NO_TRANSITION, delay));
  if (buffer_len - n >= 4) {
    // The restored pair becomes the target of the transition below.
    light_ctl_server_store_last(s, light_get16(p_buffer + n), (INT16)light_get16(p_buffer + n + 2));
    n = (UINT16)(n + 4);
  }
  // A caller that passes MESH_LIGHT_NO_TRANSITION, as this function does for its bound servers,
  // gets the values restored without movement. The same holds if CTL is not the startup master.
  if (transition_time != MESH_LIGHT_NO_TRANSITION && s->static_data.startup_master) {
    s->remaining_time = transition_time + delay;
    light_ctl_server_start_transition(s, transition_time, delay);
  }
  return n;
}

void tavra_bt_mesh_model_light_ctl_server_state_changed(
    UINT8 element_idx, const tavra_bt_mesh_light_ctl_status_data_t *p_data) {
  mesh_light_ctl_state_t *s = light_ctl_server_find_state(element_idx, FALSE);
  // Takes over a change made by the application itself, once it is complete; reports with time
  // remaining are ignored.
  if (s == NULL || p_data == NULL || p_data->remaining_time != 0)
    return;
  tavra_bt_mesh_model_light_lightness_actual_changed(element_idx, p_data->present.lightness);
  s->present_temperature = p_data->present.temperature;
  s->present_delta_uv = (INT16)p_data->present.delta_uv;
  mesh_level_server_level_set(s->temperature_element_idx, ctl_level(s, s->present_temperature),
                              0);
  // Present and last values become equal, so a later transition does not head back to an old
  // target.
  light_ctl_server_store_last(s, s->present_temperature, s->present_delta_uv);
  // Comes last so that both published statuses contain the new lightness, temperature and delta
  // UV.
  light_ctl_server_send_pub(s);
}
