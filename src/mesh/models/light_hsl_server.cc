/* The light HSL server (light_hsl_server.h). Hue and saturation are handled alike: component 0
 * is the hue, 1 the saturation. Its messages, scenes and power-up are those the xyL server
 * shares (light_pair_server.h). */
#include "mesh/models/light_hsl_server.h"

#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/models/light_ctl_server.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh/models/light_lightness_server.h"
#include "mesh/models/light_pair_server.h"
#include "mesh/models/light_xyl_server.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"

// Keeps hue and saturation next to a lightness server and moves all of them in one transition. A
// set message writes the targets into the record's last values and starts the transition; its
// steps update the present values, push them to the lightness server and the two bound level
// servers, tell the application and publish at the end. Changes made on a bound level come back
// through the level reports. The flag ignore_startup_from_bound_models separates the two
// directions: while it is up, level reports are dropped. Init must have created the state before
// messages or reports can find it.
static_assert(sizeof(light_hsl_static_data) == 18, "the record is 18 bytes");

// Head of a list linked by p_next, searched by element index. The states hold both the stored
// record and the volatile present values.
mesh_light_hsl_state_t *p_mesh_light_hsl_server_first_state;

#define HSL_HUE 0
#define HSL_SATURATION 1
// Distance between an unsigned light value and a signed generic level: 0 maps to -32768, 32768 to
// 0 and 65535 to 32767.
#define HSL_LEVEL_OFFSET 32768

static void hsl_hue_level_report(UINT8 element_idx, UINT16 event, void *p_data);
static void hsl_saturation_level_report(UINT8 element_idx, UINT16 event, void *p_data);
static void light_hsl_server_transition_state(UINT32 *p_values, void *p_ref,
                                              UINT32 remaining_time);
static void light_hsl_server_start_transition(mesh_light_hsl_state_t *s, UINT32 transition_time,
                                              UINT32 delay);
static void light_hsl_server_send_pub(mesh_light_hsl_state_t *s);

// The same index can be looked up in three roles, so the type decides which element field is
// compared. Messages and reports for hue or saturation arrive on their own elements, everything
// else on the main one. The result is NULL if no state matches.
static mesh_light_hsl_state_t *light_hsl_server_find_state(UINT8 element_idx,
                                                           light_hsl_element_type_t type) {
  for (mesh_light_hsl_state_t *s = p_mesh_light_hsl_server_first_state; s != NULL; s = s->p_next) {
    const UINT8 e = type == LIGHT_HSL_ELEMENT_TYPE_HUE          ? s->hue_element_idx
                    : type == LIGHT_HSL_ELEMENT_TYPE_SATURATION ? s->saturation_element_idx
                                                                : s->lightness_element_idx;
    if (e == element_idx)
      return s;
  }
  return NULL;
}

/* The record fields of a component: last, default, min, max follow each other. */
static UINT16 *hsl_fields(mesh_light_hsl_state_t *s, UINT8 c) {
  // The address of the last value serves as the start of a four-entry array indexed by
  // LIGHT_COMPONENT_*, so these record fields must stay adjacent and in order. Writes through it
  // change only memory; hsl_store has to follow.
  return c == HSL_HUE ? &s->static_data.light_hsl_hue_last
                      : &s->static_data.light_hsl_saturation_last;
}

// The present value is not part of the record, so a change made through this pointer needs no
// store.
static UINT16 *hsl_present(mesh_light_hsl_state_t *s, UINT8 c) {
  return c == HSL_HUE ? &s->present_hue : &s->present_saturation;
}

static UINT8 hsl_element(const mesh_light_hsl_state_t *s, UINT8 c) {
  return c == HSL_HUE ? s->hue_element_idx : s->saturation_element_idx;
}

// Both limits are inclusive. With a range of 1000 to 50000, 500 gives 1000 and 60000 gives 50000.
// The maximum is tested last, so it wins if the limits are ever crossed.
static UINT16 hsl_clamp(mesh_light_hsl_state_t *s, UINT8 c, UINT16 v) {
  const UINT16 *f = hsl_fields(s, c);
  if (v < f[LIGHT_COMPONENT_MIN])
    v = f[LIGHT_COMPONENT_MIN];
  if (v > f[LIGHT_COMPONENT_MAX])
    v = f[LIGHT_COMPONENT_MAX];
  return v;
}

// The subtraction is done in 32 bits and its result always fits the signed level: 0 gives -32768,
// 40000 gives 7232.
static INT16 hsl_level_of(UINT16 v) {
  return (INT16)((INT32)v - HSL_LEVEL_OFFSET);
}

// Hue and saturation share one record, keyed by the main element. The whole record is written, so
// a store for one component also saves any pending change to the other.
static void hsl_store(const mesh_light_hsl_state_t *s) {
  mesh_server_write_record(
      (UINT16)(tavra_bt_mesh_light_hsl_nvram_id_start + s->lightness_element_idx),
      &s->static_data, sizeof(s->static_data));
}

// Both targets are set before the single store, and the record is written only when the helper
// says that something changed.
static void light_hsl_server_store_last(mesh_light_hsl_state_t *s, UINT16 hue, UINT16 sat) {
  if (light_server_pair_last_set(hsl_fields(s, HSL_HUE), hsl_fields(s, HSL_SATURATION), hue, sat))
    hsl_store(s);
}

// The lightness is read from the lightness server because this state keeps no copy. The status
// lives on the stack, so the application must copy what it wants to keep after the callback.
static void light_hsl_server_notify_parent(const mesh_light_hsl_state_t *s) {
  if (!s->static_data.startup_master || s->p_parent_callback == NULL)
    return;
  tavra_bt_mesh_light_hsl_status_data_t d;
  d.present.lightness = mesh_light_lightness_actual_get(s->lightness_element_idx);
  d.present.hue = s->present_hue;
  d.present.saturation = s->present_saturation;
  d.remaining_time = s->remaining_time;
  s->p_parent_callback(s->lightness_element_idx, TAVRA_BT_MESH_LIGHT_HSL_STATUS, &d);
}

/* What the shared pair code needs of this server. */
struct HslPair : LightPairOpcodes<MESH_OPCODE_LIGHT_HSL_GET, MESH_OPCODE_LIGHT_HSL_SET> {
  using State = mesh_light_hsl_state_t;
  static State *find(UINT8 element_idx) {
    return light_hsl_server_find_state(element_idx, LIGHT_HSL_ELEMENT_TYPE_LIGHTNESS);
  }
  static UINT8 element(const State *s) { return s->lightness_element_idx; }
  static UINT16 *fields(State *s, UINT8 c) { return hsl_fields(s, c); }
  static UINT16 *present(State *s, UINT8 c) { return hsl_present(s, c); }
  static UINT16 clamp(State *s, UINT8 c, UINT16 v) { return hsl_clamp(s, c, v); }
  // Moves the role to this server on one main element. The setter of this server ignores an
  // unknown element and skips the write if its flag already has the value, so repeated claims do
  // not rewrite its record.
  static void claim_startup_master(UINT8 e) {
    tavra_bt_mesh_model_light_hsl_server_set_startup_master(e, 1);
    tavra_bt_mesh_model_light_ctl_server_set_startup_master(e, 0);
    tavra_bt_mesh_model_light_xyl_server_set_startup_master(e, 0);
  }
  static void store(State *s) { hsl_store(s); }
  static void store_last(State *s, UINT16 hue, UINT16 sat) {
    light_hsl_server_store_last(s, hue, sat);
  }
  static void start_transition(State *s, UINT32 transition_time, UINT32 delay) {
    light_hsl_server_start_transition(s, transition_time, delay);
  }
  static void notify_parent(const State *s) { light_hsl_server_notify_parent(s); }
  static void send_pub(State *s) { light_hsl_server_send_pub(s); }
  /* The hue and saturation levels. */
  static UINT16 scene_store_bound(State *s, UINT8 *p_buffer, UINT16 buffer_len, UINT16 n) {
    // n is the running offset into the scene data and must not exceed buffer_len, as the remaining
    // length is computed unsigned. Hue comes before saturation, and recall relies on that order.
    for (UINT8 c = HSL_HUE; c <= HSL_SATURATION; c++)
      n = (UINT16)(n + tavra_bt_mesh_model_level_server_scene_store_handler(
                           hsl_element(s, c), p_buffer + n, (UINT16)(buffer_len - n)));
    return n;
  }
  static UINT16 scene_recall_bound(State *s, UINT8 *p_buffer, UINT16 buffer_len, UINT16 n,
                                   UINT32 delay) {
    // Reads in the order scene_store_bound wrote. The levels are recalled with
    // MESH_LIGHT_NO_TRANSITION instead of the scene's transition time; the delay is passed on.
    for (UINT8 c = HSL_HUE; c <= HSL_SATURATION; c++)
      n = (UINT16)(n + tavra_bt_mesh_model_level_server_scene_recall_handler(
                           hsl_element(s, c), p_buffer + n, (UINT16)(buffer_len - n),
                           MESH_LIGHT_NO_TRANSITION, delay));
    return n;
  }
  // Brings both levels in line with present values that have already settled, hence the remaining
  // time of 0. Unlike a transition step, it does not raise the ignore flag itself.
  static void present_changed_bound(State *s) {
    mesh_level_server_level_set(s->hue_element_idx, hsl_level_of(s->present_hue), 0);
    mesh_level_server_level_set(s->saturation_element_idx, hsl_level_of(s->present_saturation),
                                0);
  }
};

// The shared code computes opcodes from the two Get opcodes given to LightPairOpcodes. A constant
// that breaks the sequence stops the build here instead of misrouting messages.
static_assert(HslPair::kTargetStatus == MESH_OPCODE_LIGHT_HSL_TARGET_STATUS &&
                  HslPair::kDefaultSetUnacked == MESH_OPCODE_LIGHT_HSL_DEFAULT_SET_UNACKED &&
                  HslPair::kRangeSetUnacked == MESH_OPCODE_LIGHT_HSL_RANGE_SET_UNACKED,
              "the HSL opcodes follow each other");

/* ---- statuses ---- */

static UINT16 hsl_component_status(mesh_light_hsl_state_t *s, UINT8 c, UINT8 *buf) {
  // A settled component takes 2 bytes, just the present value. While time remains, the target and
  // one byte of encoded time follow, which makes 5, so buf must hold 5 bytes.
  UINT8 *p = light_put16(buf, *hsl_present(s, c));
  if (s->remaining_time != 0) {
    p = light_put16(p, hsl_fields(s, c)[LIGHT_COMPONENT_LAST]);
    *p++ = mesh_time_ms_to_transtime(s->remaining_time);
  }
  return (UINT16)(p - buf);
}

static UINT16 hsl_component_status_opcode(UINT8 c) {
  return c == HSL_HUE ? MESH_OPCODE_LIGHT_HSL_HUE_STATUS : MESH_OPCODE_LIGHT_HSL_SATURATION_STATUS;
}

static void hsl_send_component_status(mesh_light_hsl_state_t *s, UINT8 c,
                                      tavra_bt_mesh_event_t *p_event) {
  UINT8 buf[5];
  // The status is written into buf while the arguments are evaluated. This works in any evaluation
  // order, since only the address of buf is passed and the call starts after the bytes are in
  // place.
  light_server_reply(p_event, hsl_component_status_opcode(c), buf,
                          hsl_component_status(s, c, buf));
}

// Publishes for three models, each from its own element, even if only one component moved. The
// buffer is refilled between the calls, so a publication must be finished with it on return.
static void light_hsl_server_send_pub(mesh_light_hsl_state_t *s) {
  UINT8 buf[7];
  mesh_server_publish(s->lightness_element_idx, MESH_MODEL_ID_LIGHT_HSL_SRV,
                       MESH_OPCODE_LIGHT_HSL_STATUS, buf, light_pair_status<HslPair>(s, buf));
  mesh_server_publish(s->hue_element_idx, MESH_MODEL_ID_LIGHT_HSL_HUE_SRV,
                       MESH_OPCODE_LIGHT_HSL_HUE_STATUS, buf, hsl_component_status(s, HSL_HUE, buf));
  mesh_server_publish(s->saturation_element_idx, MESH_MODEL_ID_LIGHT_HSL_SATURATION_SRV,
                       MESH_OPCODE_LIGHT_HSL_SATURATION_STATUS, buf,
                       hsl_component_status(s, HSL_SATURATION, buf));
}

/* ---- transitions ---- */

static void light_hsl_server_start_transition(mesh_light_hsl_state_t *s, UINT32 transition_time,
                                              UINT32 delay) {
  const UINT8 e = s->lightness_element_idx;
  // The order is linear lightness, actual lightness, hue, saturation, and
  // light_hsl_server_transition_state unpacks by the same indexes. Starting from the present
  // values lets a new transition continue from wherever an earlier one had got to.
  const UINT32 present[4] = {mesh_light_lightness_linear_get(e), mesh_light_lightness_actual_get(e),
                             s->present_hue, s->present_saturation};
  // The targets are the stored last values, so a caller must set those before it starts the
  // transition. A Hue Set therefore keeps lightness and saturation heading for their own last
  // targets.
  const UINT32 target[4] = {mesh_light_lightness_linear_last_get(e),
                            mesh_light_lightness_actual_last_get(e),
                            s->static_data.light_hsl_hue_last,
                            s->static_data.light_hsl_saturation_last};
  // s returns as p_ref in each step, so it must stay valid for as long as the transition runs.
  mesh_server_transition_start(e, transition_time, delay, target, present, 4,
                               light_hsl_server_transition_state, s);
}

static void light_hsl_server_transition_state(UINT32 *p_values, void *p_ref,
                                              UINT32 remaining_time) {
  mesh_light_hsl_state_t *s = (mesh_light_hsl_state_t *)p_ref;
  // The own state is updated first, so that whatever the bound servers trigger below already sees
  // the new values.
  s->remaining_time = remaining_time;
  s->present_hue = (UINT16)p_values[2];
  s->present_saturation = (UINT16)p_values[3];
  // The values pushed below may come back as level reports. With the flag up hsl_level_report
  // drops them; otherwise one step could notify the application several times and publish
  // repeatedly at the end.
  s->ignore_startup_from_bound_models = 1;
  mesh_light_lightness_set(s->lightness_element_idx, (UINT16)p_values[0], (UINT16)p_values[1],
                           remaining_time);
  mesh_level_server_level_set(s->hue_element_idx, hsl_level_of(s->present_hue), remaining_time);
  mesh_level_server_level_set(s->saturation_element_idx, hsl_level_of(s->present_saturation),
                              remaining_time);
  s->ignore_startup_from_bound_models = 0;
  // The application hears of each step, but the network gets a publication only from the step with
  // no time left.
  light_hsl_server_notify_parent(s);
  if (remaining_time == 0)
    light_hsl_server_send_pub(s);
}

/* ---- initialisation ---- */

void tavra_bt_mesh_model_light_hsl_server_init(
    UINT8 lightness_element_idx, tavra_bt_mesh_light_hsl_server_callback_t p_callback,
    tavra_bool_t is_provisioned) {
  // The search for both elements is given the main element as its start. If either model is
  // absent, init ends before anything is created, and the lightness server is not started from
  // here either.
  const int hue_idx = mesh_model_find_element_idx(MESH_MODEL_ID_LIGHT_HSL_HUE_SRV,
                                                  lightness_element_idx);
  const int sat_idx = mesh_model_find_element_idx(MESH_MODEL_ID_LIGHT_HSL_SATURATION_SRV,
                                                  lightness_element_idx);
  if (hue_idx < 0 || sat_idx < 0)
    return;
  // Any state already listed for this element is handed over, so that a repeated init need not add
  // a second one. Without a state, no bound server is started.
  mesh_light_hsl_state_t *s = (mesh_light_hsl_state_t *)light_server_state_prepare(
      &p_mesh_light_hsl_server_first_state,
      light_hsl_server_find_state(lightness_element_idx, LIGHT_HSL_ELEMENT_TYPE_LIGHTNESS),
      sizeof(mesh_light_hsl_state_t));
  if (s == NULL)
    return;
  // The indexes and the callback must be in place before the bound servers start, because their
  // reports look the state up by element.
  s->lightness_element_idx = lightness_element_idx;
  s->hue_element_idx = (UINT8)hue_idx;
  s->saturation_element_idx = (UINT8)sat_idx;
  s->p_parent_callback = p_callback;

  const UINT16 id = (UINT16)(tavra_bt_mesh_light_hsl_nvram_id_start + lightness_element_idx);
  // An unprovisioned device takes the defaults without even reading the record. The memset clears
  // whatever a failed read may have left behind.
  if (!is_provisioned || !light_server_read_record(id, &s->static_data, sizeof(s->static_data))) {
    memset(&s->static_data, 0, sizeof(s->static_data));
    for (UINT8 c = HSL_HUE; c <= HSL_SATURATION; c++) {
      // Each component takes its default and range from the configuration of its own element, not
      // of the main one. The last value starts out equal to the default.
      const tavra_bt_mesh_core_config_element_t *el =
          &mesh_core_config->elements[hsl_element(s, c)];
      UINT16 *f = hsl_fields(s, c);
      f[LIGHT_COMPONENT_LAST] = f[LIGHT_COMPONENT_DEFAULT] = el->default_level;
      f[LIGHT_COMPONENT_MIN] = el->range_min;
      f[LIGHT_COMPONENT_MAX] = el->range_max;
    }
    s->static_data.startup_master = 1;
    hsl_store(s);
  }

  // Starting the bound servers and restoring the power-up state can produce level reports. They
  // are dropped until the end of init, so they neither overwrite the present values nor cause
  // publications.
  s->ignore_startup_from_bound_models = 1;
  tavra_bt_mesh_model_level_server_init(s->hue_element_idx, hsl_hue_level_report, is_provisioned);
  tavra_bt_mesh_model_level_server_init(s->saturation_element_idx, hsl_saturation_level_report,
                                        is_provisioned);
  tavra_bt_mesh_model_light_lightness_server_init(
      lightness_element_idx, light_pair_lightness_report<HslPair>, is_provisioned);
  // Comes after the level and lightness servers have been initialised, as the restored state
  // concerns them too.
  light_pair_power_up<HslPair>(s);
  s->ignore_startup_from_bound_models = 0;
}

// An element without an HSL server is ignored, so the role can be cleared without checking first.
// The value is compared as given, so pass 0 or 1; any other number counts as a change and is
// stored.
void tavra_bt_mesh_model_light_hsl_server_set_startup_master(UINT8 element_idx,
                                                             UINT8 startup_master) {
  mesh_light_hsl_state_t *s =
      light_hsl_server_find_state(element_idx, LIGHT_HSL_ELEMENT_TYPE_LIGHTNESS);
  if (s == NULL || s->static_data.startup_master == startup_master)
    return;
  s->static_data.startup_master = startup_master;
  hsl_store(s);
}

/* ---- reports of the bound servers ---- */

/* The bound level moved: the present value follows it (not clamped, the record untouched). */
static void hsl_level_report(UINT8 element_idx, UINT16 event, void *p_data, UINT8 c) {
  mesh_light_hsl_state_t *s = light_hsl_server_find_state(
      element_idx, c == HSL_HUE ? LIGHT_HSL_ELEMENT_TYPE_HUE : LIGHT_HSL_ELEMENT_TYPE_SATURATION);
  // The event number is checked before p_data is cast. The ignore flag filters out echoes of
  // values this server pushed itself.
  if (s == NULL || event != TAVRA_BT_MESH_LEVEL_STATUS || p_data == NULL ||
      s->ignore_startup_from_bound_models)
    return;
  // The sum is formed as int and then narrowed: level 7232 gives 40000, and -32768 gives 0.
  const tavra_bt_mesh_level_status_data_t *d = (const tavra_bt_mesh_level_status_data_t *)p_data;
  *hsl_present(s, c) = (UINT16)(d->present_level + HSL_LEVEL_OFFSET);
  // There is one remaining time for the whole server, so a report for hue also sets the time shown
  // in the saturation status.
  s->remaining_time = d->remaining_time;
  light_hsl_server_notify_parent(s);
  if (s->remaining_time == 0)
    light_hsl_server_send_pub(s);
}

// The level callback has no argument for the component, so each element is registered with its own
// function that supplies it.
static void hsl_hue_level_report(UINT8 element_idx, UINT16 event, void *p_data) {
  hsl_level_report(element_idx, event, p_data, HSL_HUE);
}

static void hsl_saturation_level_report(UINT8 element_idx, UINT16 event, void *p_data) {
  hsl_level_report(element_idx, event, p_data, HSL_SATURATION);
}

/* ---- messages ---- */

/* Hue Set or Saturation Set. */
static void hsl_process_component_set(mesh_light_hsl_state_t *s, UINT8 c,
                                      tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                      UINT16 len) {
  // A value of 2 bytes and a transaction id make 3; a transition time and a delay byte make 5. The
  // length is tested first, so p_data[3] is read only if it exists. Other messages are released
  // unanswered.
  if ((len != 3 && len != 5) || (len == 5 && LIGHT_TRANSTIME_UNDEFINED(p_data[3]))) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  const UINT8 tid = p_data[2];
  // A repeat changes nothing and restarts no transition, but an acknowledged one is answered again
  // with the current status, as the first answer may have been lost.
  if (LIGHT_IS_REPEAT(s, p_event, tid)) {
    if (p_event->reply)
      hsl_send_component_status(s, c, p_event);
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  LIGHT_STORE_TRANSACTION(s, p_event, tid);
  // An out-of-range value is limited, not rejected: with a maximum of 50000, a request for 60000
  // becomes 50000 and the bound level 17232.
  const UINT16 v = hsl_clamp(s, c, light_get16(p_data));
  mesh_level_server_level_set(hsl_element(s, c), hsl_level_of(v), 0);
  UINT32 transition_time, delay;
  // A 3-byte message carries no times, so NULL leaves the choice to mesh_server_transition_params.
  mesh_server_transition_params(len == 5 ? p_data + 3 : NULL, &transition_time, &delay);
  // Must be set before the reply, whose length and time depend on it. The delay counts as well:
  // 1000 ms after a delay of 500 ms is reported as 1500 ms remaining.
  s->remaining_time = transition_time + delay;
  UINT16 *f = hsl_fields(s, c);
  // The new target has to be in the record before the transition starts, because it is read from
  // there. An unchanged target saves the write.
  if (f[LIGHT_COMPONENT_LAST] != v) {
    f[LIGHT_COMPONENT_LAST] = v;
    hsl_store(s);
  }
  if (p_event->reply) {
    // The reply goes out before the transition runs, so an immediate change is entered here;
    // otherwise the status would still show the old value.
    if (s->remaining_time == 0)
      *hsl_present(s, c) = v;
    hsl_send_component_status(s, c, p_event);
  } else {
    tavra_bt_mesh_release_event(p_event);
  }
  // Started last, when the event has been answered or released and is no longer needed.
  light_hsl_server_start_transition(s, transition_time, delay);
}

tavra_bool_t tavra_bt_mesh_model_light_hsl_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p_data,
                                                                  UINT16 data_len) {
  return light_pair_message_handler<HslPair>(p_event, p_data, data_len);
}

/* The hue (c 0) or saturation (c 1) server: Get, Set, Set Unacknowledged at base, +1, +2. */
static tavra_bool_t hsl_component_handler(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                          UINT16 data_len, UINT8 c) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 get =
      c == HSL_HUE ? MESH_OPCODE_LIGHT_HSL_HUE_GET : MESH_OPCODE_LIGHT_HSL_SATURATION_GET;
  const UINT16 opcode = p_event->opcode;
  const tavra_bool_t mine = opcode >= get && opcode <= get + 2;
  // With this model id the caller only learns whether the opcode belongs to this server. The event
  // is neither changed nor released, and no state is needed.
  if (p_event->model_id == 0xFFFF)
    return mine;
  mesh_light_hsl_state_t *s = light_hsl_server_find_state(
      p_event->element_idx,
      c == HSL_HUE ? LIGHT_HSL_ELEMENT_TYPE_HUE : LIGHT_HSL_ELEMENT_TYPE_SATURATION);
  // FALSE leaves the event with the caller. Once past this point the handler has taken it and
  // either replies or releases it.
  if (s == NULL || !mine)
    return FALSE;
  if (opcode == get) {
    // A Get has no parameters, so one with data is dropped without a status.
    if (data_len != 0)
      tavra_bt_mesh_release_event(p_event);
    else
      hsl_send_component_status(s, c, p_event);
    return TRUE;
  }
  // The opcode alone decides whether a status is owed: base + 1 is acknowledged, base + 2 is not.
  // It must be set before the set is processed, which reads it on each valid path.
  p_event->reply = opcode == get + 1;
  hsl_process_component_set(s, c, p_event, p_data, data_len);
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_light_hsl_hue_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  return hsl_component_handler(p_event, p_data, data_len, HSL_HUE);
}

tavra_bool_t tavra_bt_mesh_model_light_hsl_saturation_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  return hsl_component_handler(p_event, p_data, data_len, HSL_SATURATION);
}

tavra_bool_t tavra_bt_mesh_model_light_hsl_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  return light_pair_setup_message_handler<HslPair>(p_event, p_data, data_len);
}

/* ---- scenes ---- */

UINT16 tavra_bt_mesh_model_light_hsl_server_scene_store_handler(UINT8 element_idx,
                                                               UINT8 *p_buffer,
                                                               UINT16 buffer_len) {
  return light_pair_scene_store<HslPair>(element_idx, p_buffer, buffer_len);
}

UINT16 tavra_bt_mesh_model_light_hsl_server_scene_recall_handler(UINT8 element_idx,
                                                                UINT8 *p_buffer,
                                                                UINT16 buffer_len,
                                                                UINT32 transition_time,
                                                                UINT32 delay) {
  return light_pair_scene_recall<HslPair>(element_idx, p_buffer, buffer_len, transition_time,
                                          delay);
}

// Only a settled change is accepted. The present values are passed on, and element_idx must be the
// main element, since HslPair looks the state up by it.
void tavra_bt_mesh_model_light_hsl_server_state_changed(
    UINT8 element_idx, const tavra_bt_mesh_light_hsl_status_data_t *p_data) {
  if (p_data == NULL || p_data->remaining_time != 0)
    return;
  light_pair_state_changed<HslPair>(element_idx, p_data->present.lightness, p_data->present.hue,
                                    p_data->present.saturation);
}
