/* The light xyL server (light_xyl_server.h). Its messages, scenes and power-up are those the
 * HSL server shares (light_pair_server.h): component 0 is x, 1 is y. */
#include "mesh/models/light_xyl_server.h"

#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/models/light_ctl_server.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh/models/light_hsl_server.h"
#include "mesh/models/light_lightness_server.h"
#include "mesh/models/light_pair_server.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"

// Runs the xyL state of each element by plugging this server's storage, lookup and transitions
// into the shared pair templates. Messages, scenes and settled state changes enter through the
// exported functions and go straight to the light_pair_ templates, which reach back through
// XylPair. A transition started here returns step by step to light_xyl_server_transition_state,
// which drives the lightness server, updates the present x and y, tells the application and
// publishes at the end. The last values in the record serve as transition targets, so they must be
// set before a transition starts.
static_assert(sizeof(light_xyl_static_data) == 18, "the record is 18 bytes");

mesh_light_xyl_state_t *p_mesh_light_xyl_server_first_state;
const tavra_bt_mesh_light_xyl_xy_settings_t *p_mesh_light_xy_settings;

static void light_xyl_server_transition_state(UINT32 *p_values, void *p_ref,
                                              UINT32 remaining_time);
static void light_xyl_server_start_transition(mesh_light_xyl_state_t *s, UINT32 transition_time,
                                              UINT32 delay);
static void light_xyl_server_send_pub(mesh_light_xyl_state_t *s);

// An element has at most one state, because initialisation looks it up here before a new one is
// appended. NULL means that the element has no xyL server.
static mesh_light_xyl_state_t *light_xyl_server_find_state(UINT8 element_idx) {
  for (mesh_light_xyl_state_t *s = p_mesh_light_xyl_server_first_state; s != NULL; s = s->p_next)
    if (s->element_idx == element_idx)
      return s;
  return NULL;
}

// The record id is the start id plus the element index, so with a start id of 0x100 element 2
// would use 0x102. The whole structure is written, whichever field changed.
static void xyl_store(const mesh_light_xyl_state_t *s) {
  mesh_server_write_record((UINT16)(tavra_bt_mesh_light_xyl_nvram_id_start + s->element_idx),
                            &s->static_data, sizeof(s->static_data));
}

/* The record fields of x and y: last, default, min, max each. */
static UINT16 *xyl_x(mesh_light_xyl_state_t *s) {
  // The pointer is indexed with the LIGHT_COMPONENT_ constants to reach the fields behind it, for
  // example [2] for light_xyl_x_min. Reordering the fields of light_xyl_static_data would silently
  // break every such access, here and for y.
  return &s->static_data.light_xyl_x_last;
}

static UINT16 *xyl_y(mesh_light_xyl_state_t *s) {
  return &s->static_data.light_xyl_y_last;
}

static void light_xyl_server_store_last(mesh_light_xyl_state_t *s, UINT16 x, UINT16 y) {
  // The record is written only when x or y differs from the stored last value, which spares
  // storage writes for repeated values.
  if (light_server_pair_last_set(xyl_x(s), xyl_y(s), x, y))
    xyl_store(s);
}

static void light_xyl_server_notify_parent(const mesh_light_xyl_state_t *s) {
  if (!s->static_data.startup_master || s->p_parent_callback == NULL)
    return;
  tavra_bt_mesh_light_xyl_status_data_t d;
  // Lightness is read from the lightness server at the moment of the report; this state keeps no
  // copy of it.
  d.present.lightness = mesh_light_lightness_actual_get(s->element_idx);
  d.present.x = s->present_x;
  d.present.y = s->present_y;
  d.remaining_time = s->remaining_time;
  s->p_parent_callback(s->element_idx, TAVRA_BT_MESH_LIGHT_XYL_STATUS, &d);
}

/* What the shared pair code needs of this server. */
struct XylPair : LightPairOpcodes<MESH_OPCODE_LIGHT_XYL_GET, MESH_OPCODE_LIGHT_XYL_SET> {
  using State = mesh_light_xyl_state_t;
  static State *find(UINT8 element_idx) { return light_xyl_server_find_state(element_idx); }
  static UINT8 element(const State *s) { return s->element_idx; }
  static UINT16 *fields(State *s, UINT8 c) { return c == 0 ? xyl_x(s) : xyl_y(s); }
  static UINT16 *present(State *s, UINT8 c) { return c == 0 ? &s->present_x : &s->present_y; }
  /* A non-zero value is raised to min and lowered to max; 0 is taken as it is. */
  static UINT16 clamp(State *s, UINT8 c, UINT16 v) {
    // With min 0x2000 and max 0x8000, 0x1000 becomes 0x2000, 0x9000 becomes 0x8000, and 0 stays 0
    // although it lies below min.
    const UINT16 *f = fields(s, c);
    if (v == 0)
      return 0;
    if (v < f[LIGHT_COMPONENT_MIN])
      v = f[LIGHT_COMPONENT_MIN];
    if (v > f[LIGHT_COMPONENT_MAX])
      v = f[LIGHT_COMPONENT_MAX];
    return v;
  }
  // Makes xyL the startup master of the element and takes the role from the HSL and CTL servers,
  // so that one of the three holds it. The role is part of the stored record and also decides
  // whether the application gets status events.
  static void claim_startup_master(UINT8 e) {
    tavra_bt_mesh_model_light_xyl_server_set_startup_master(e, 1);
    tavra_bt_mesh_model_light_hsl_server_set_startup_master(e, 0);
    tavra_bt_mesh_model_light_ctl_server_set_startup_master(e, 0);
  }
  static void store(State *s) { xyl_store(s); }
  static void store_last(State *s, UINT16 x, UINT16 y) { light_xyl_server_store_last(s, x, y); }
  static void start_transition(State *s, UINT32 transition_time, UINT32 delay) {
    light_xyl_server_start_transition(s, transition_time, delay);
  }
  static void notify_parent(const State *s) { light_xyl_server_notify_parent(s); }
  static void send_pub(State *s) { light_xyl_server_send_pub(s); }
  /* x and y have no bound servers. */
  static UINT16 scene_store_bound(State *, UINT8 *, UINT16, UINT16 n) { return n; }
  // Returning n unchanged leaves the caller's count as it was, as there is nothing bound to
  // recall.
  static UINT16 scene_recall_bound(State *, UINT8 *, UINT16, UINT16 n, UINT32) { return n; }
  static void present_changed_bound(State *) {}
};

// LightPairOpcodes is given only the Get and Set opcodes, so these checks tie its other values to
// the header. Target Status, for instance, must be 0x8288, five above Get at 0x8283.
static_assert(XylPair::kTargetStatus == MESH_OPCODE_LIGHT_XYL_TARGET_STATUS &&
                  XylPair::kDefaultSetUnacked == MESH_OPCODE_LIGHT_XYL_DEFAULT_SET_UNACKED &&
                  XylPair::kRangeSetUnacked == MESH_OPCODE_LIGHT_XYL_RANGE_SET_UNACKED,
              "the xyL opcodes follow each other");

static void light_xyl_server_send_pub(mesh_light_xyl_state_t *s) {
  UINT8 buf[7];
  // The status is built while the arguments are evaluated, so buf is filled and its length known
  // before the publish call begins.
  mesh_server_publish(s->element_idx, MESH_MODEL_ID_LIGHT_XYL_SRV, MESH_OPCODE_LIGHT_XYL_STATUS,
                       buf, light_pair_status<XylPair>(s, buf));
}

/* ---- transitions ---- */

static void light_xyl_server_start_transition(mesh_light_xyl_state_t *s, UINT32 transition_time,
                                              UINT32 delay) {
  const UINT8 e = s->element_idx;
  // Both arrays hold linear lightness, actual lightness, x and y in this order.
  // light_xyl_server_transition_state reads its values by the same indices, so the order must
  // change in all three places together.
  const UINT32 present[4] = {mesh_light_lightness_linear_get(e), mesh_light_lightness_actual_get(e),
                             s->present_x, s->present_y};
  const UINT32 target[4] = {mesh_light_lightness_linear_last_get(e),
                            mesh_light_lightness_actual_last_get(e),
                            s->static_data.light_xyl_x_last, s->static_data.light_xyl_y_last};
  // s comes back as p_ref on each step. It stays valid because states are allocated permanently
  // and are never taken off the list here.
  mesh_server_transition_start(e, transition_time, delay, target, present, 4,
                               light_xyl_server_transition_state, s);
}

static void light_xyl_server_transition_state(UINT32 *p_values, void *p_ref,
                                              UINT32 remaining_time) {
  mesh_light_xyl_state_t *s = (mesh_light_xyl_state_t *)p_ref;
  s->remaining_time = remaining_time;
  // The flag is up only while this server itself drives the lightness server, which marks
  // lightness changes made during the call as its own.
  s->ignore_startup_from_bound_models = 1;
  mesh_light_lightness_set(s->element_idx, (UINT16)p_values[0], (UINT16)p_values[1],
                           remaining_time);
  s->ignore_startup_from_bound_models = 0;
  // x and y follow lightness, and the application is told only after all three are set, so it
  // never receives a mix of two steps.
  s->present_x = (UINT16)p_values[2];
  s->present_y = (UINT16)p_values[3];
  light_xyl_server_notify_parent(s);
  // Intermediate steps reach the application but not the network; a transition is published once,
  // with its final values.
  if (remaining_time == 0)
    light_xyl_server_send_pub(s);
}

/* ---- initialisation ---- */

void tavra_bt_mesh_model_light_xyl_server_init(UINT8 element_idx,
                                               tavra_bt_mesh_light_xyl_server_callback_t p_callback,
                                               const tavra_bt_mesh_light_xyl_xy_settings_t *p_xy,
                                               tavra_bool_t is_provisioned) {
  // The pointer itself is kept, so the settings must outlive this call for anyone who reads them
  // through it.
  p_mesh_light_xy_settings = p_xy;
  mesh_light_xyl_state_t *s = (mesh_light_xyl_state_t *)light_server_state_prepare(
      &p_mesh_light_xyl_server_first_state, light_xyl_server_find_state(element_idx),
      sizeof(mesh_light_xyl_state_t));
  if (s == NULL)
    return;
  s->element_idx = element_idx;
  s->p_parent_callback = p_callback;

  const UINT16 id = (UINT16)(tavra_bt_mesh_light_xyl_nvram_id_start + element_idx);
  // An unprovisioned start skips the read, so a leftover record is ignored. A record of the wrong
  // length counts as missing, and the memset clears whatever a partial read left behind.
  if (!is_provisioned || !light_server_read_record(id, &s->static_data, sizeof(s->static_data))) {
    /* Without settings: defaults 0, full ranges. The last values stay 0. */
    memset(&s->static_data, 0, sizeof(s->static_data));
    s->static_data.light_xyl_x_max = 0xFFFF;
    s->static_data.light_xyl_y_max = 0xFFFF;
    if (p_xy != NULL) {
      s->static_data.light_xyl_x_default = p_xy->x_default;
      s->static_data.light_xyl_x_min = p_xy->x_min;
      s->static_data.light_xyl_x_max = p_xy->x_max;
      s->static_data.light_xyl_y_default = p_xy->y_default;
      s->static_data.light_xyl_y_min = p_xy->y_min;
      s->static_data.light_xyl_y_max = p_xy->y_max;
    }
    // A fresh server begins as startup master, and the record is stored at once so that the next
    // provisioned start can find it.
    s->static_data.startup_master = 1;
    xyl_store(s);
  }

  // The record must be complete by now, because the lightness server is handed a report callback
  // that works on this state. The flag covers both the lightness start and the power-up that
  // follows it.
  s->ignore_startup_from_bound_models = 1;
  tavra_bt_mesh_model_light_lightness_server_init(
      element_idx, light_pair_lightness_report<XylPair>, is_provisioned);
  light_pair_power_up<XylPair>(s);
  s->ignore_startup_from_bound_models = 0;
}

void tavra_bt_mesh_model_light_xyl_server_set_startup_master(UINT8 element_idx,
                                                             UINT8 startup_master) {
  mesh_light_xyl_state_t *s = light_xyl_server_find_state(element_idx);
  // An element without an xyL server is skipped, so other servers may call this for any element.
  // An unchanged role causes no write.
  if (s == NULL || s->static_data.startup_master == startup_master)
    return;
  s->static_data.startup_master = startup_master;
  xyl_store(s);
}

/* ---- messages ---- */

tavra_bool_t tavra_bt_mesh_model_light_xyl_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p_data,
                                                                  UINT16 data_len) {
  return light_pair_message_handler<XylPair>(p_event, p_data, data_len);
}

tavra_bool_t tavra_bt_mesh_model_light_xyl_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  return light_pair_setup_message_handler<XylPair>(p_event, p_data, data_len);
}

/* ---- scenes ---- */

UINT16 tavra_bt_mesh_model_light_xyl_server_scene_store_handler(UINT8 element_idx,
                                                               UINT8 *p_buffer,
                                                               UINT16 buffer_len) {
  return light_pair_scene_store<XylPair>(element_idx, p_buffer, buffer_len);
}

UINT16 tavra_bt_mesh_model_light_xyl_server_scene_recall_handler(UINT8 element_idx,
                                                                UINT8 *p_buffer,
                                                                UINT16 buffer_len,
                                                                UINT32 transition_time,
                                                                UINT32 delay) {
  return light_pair_scene_recall<XylPair>(element_idx, p_buffer, buffer_len, transition_time,
                                          delay);
}

void tavra_bt_mesh_model_light_xyl_server_state_changed(
    UINT8 element_idx, const tavra_bt_mesh_light_xyl_status_data_t *p_data) {
  // Only a settled state is passed on: a report with 500 left in remaining_time is dropped, and
  // the one with 0 goes through.
  if (p_data == NULL || p_data->remaining_time != 0)
    return;
  light_pair_state_changed<XylPair>(element_idx, p_data->present.lightness, p_data->present.x,
                                    p_data->present.y);
}
