/* The light xyL server (light_xyl_server.h). */
#include "mesh/models/light_xyl_server.h"

#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/models/light_ctl_server.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh/models/light_hsl_server.h"
#include "mesh/models/light_lightness_server.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"

static_assert(sizeof(light_xyl_static_data) == 18, "the record is 18 bytes");

mesh_light_xyl_state_t *p_mesh_light_xyl_server_first_state;
const tavra_bt_mesh_light_xyl_xy_settings_t *p_mesh_light_xy_settings;

static void xyl_lightness_report(UINT8 element_idx, UINT16 event, void *p_data);
static void light_xyl_server_transition_state(UINT32 *p_values, void *p_ref,
                                              UINT32 remaining_time);

static mesh_light_xyl_state_t *light_xyl_server_find_state(UINT8 element_idx) {
  for (mesh_light_xyl_state_t *s = p_mesh_light_xyl_server_first_state; s != NULL; s = s->p_next)
    if (s->element_idx == element_idx)
      return s;
  return NULL;
}

/* A non-zero value is raised to min and lowered to max; 0 is taken as it is. */
static UINT16 xyl_clamp(UINT16 v, UINT16 min, UINT16 max) {
  if (v == 0)
    return 0;
  if (v < min)
    v = min;
  if (v > max)
    v = max;
  return v;
}

/* The record fields of x and y: last, default, min, max each. */
static UINT16 *xyl_x(mesh_light_xyl_state_t *s) {
  return &s->static_data.light_xyl_x_last;
}

static UINT16 *xyl_y(mesh_light_xyl_state_t *s) {
  return &s->static_data.light_xyl_y_last;
}

static void xyl_store(const mesh_light_xyl_state_t *s) {
  mesh_server_write_record((UINT16)(tavra_bt_mesh_light_xyl_nvram_id_start + s->element_idx),
                            &s->static_data, sizeof(s->static_data));
}

static void light_xyl_server_store_last(mesh_light_xyl_state_t *s, UINT16 x, UINT16 y) {
  if (light_server_pair_last_set(xyl_x(s), xyl_y(s), x, y))
    xyl_store(s);
}

static void light_xyl_server_notify_parent(const mesh_light_xyl_state_t *s) {
  if (!s->static_data.startup_master || s->p_parent_callback == NULL)
    return;
  tavra_bt_mesh_light_xyl_status_data_t d;
  d.present.lightness = mesh_light_lightness_actual_get(s->element_idx);
  d.present.x = s->present_x;
  d.present.y = s->present_y;
  d.remaining_time = s->remaining_time;
  s->p_parent_callback(s->element_idx, TAVRA_BT_MESH_LIGHT_XYL_STATUS, &d);
}

/* ---- statuses ---- */

static UINT16 xyl_status(const mesh_light_xyl_state_t *s, UINT8 *buf) {
  return light_server_triple(buf, mesh_light_lightness_actual_get(s->element_idx), s->present_x,
                             s->present_y, s->remaining_time);
}

static void xyl_send_status(const mesh_light_xyl_state_t *s, tavra_bt_mesh_event_t *p_event) {
  UINT8 buf[7];
  light_server_reply(p_event, MESH_OPCODE_LIGHT_XYL_STATUS, buf, xyl_status(s, buf));
}

/* Target and Default Status: lightness, x, y. */
static void xyl_send_triple(tavra_bt_mesh_event_t *p_event, UINT16 opcode, UINT16 lightness,
                            UINT16 x, UINT16 y) {
  UINT8 buf[6];
  light_server_reply(p_event, opcode, buf, light_server_triple(buf, lightness, x, y, 0));
}

static void xyl_send_range_status(mesh_light_xyl_state_t *s, tavra_bt_mesh_event_t *p_event) {
  UINT8 buf[9];
  light_server_reply(p_event, MESH_OPCODE_LIGHT_XYL_RANGE_STATUS, buf,
                     light_server_pair_range_status(buf, xyl_x(s), xyl_y(s)));
}

static void light_xyl_server_send_pub(const mesh_light_xyl_state_t *s) {
  UINT8 buf[7];
  mesh_server_publish(s->element_idx, MESH_MODEL_ID_LIGHT_XYL_SRV, MESH_OPCODE_LIGHT_XYL_STATUS,
                       buf, xyl_status(s, buf));
}

/* ---- transitions ---- */

static void light_xyl_server_start_transition(mesh_light_xyl_state_t *s, UINT32 transition_time,
                                              UINT32 delay) {
  const UINT8 e = s->element_idx;
  const UINT32 present[4] = {mesh_light_lightness_linear_get(e), mesh_light_lightness_actual_get(e),
                             s->present_x, s->present_y};
  const UINT32 target[4] = {mesh_light_lightness_linear_last_get(e),
                            mesh_light_lightness_actual_last_get(e),
                            s->static_data.light_xyl_x_last, s->static_data.light_xyl_y_last};
  mesh_server_transition_start(e, transition_time, delay, target, present, 4,
                               light_xyl_server_transition_state, s);
}

static void light_xyl_server_transition_state(UINT32 *p_values, void *p_ref,
                                              UINT32 remaining_time) {
  mesh_light_xyl_state_t *s = (mesh_light_xyl_state_t *)p_ref;
  s->remaining_time = remaining_time;
  s->ignore_startup_from_bound_models = 1;
  mesh_light_lightness_set(s->element_idx, (UINT16)p_values[0], (UINT16)p_values[1],
                           remaining_time);
  s->ignore_startup_from_bound_models = 0;
  s->present_x = (UINT16)p_values[2];
  s->present_y = (UINT16)p_values[3];
  light_xyl_server_notify_parent(s);
  if (remaining_time == 0)
    light_xyl_server_send_pub(s);
}

/* ---- initialisation ---- */

void tavra_bt_mesh_model_light_xyl_server_init(UINT8 element_idx,
                                               tavra_bt_mesh_light_xyl_server_callback_t p_callback,
                                               const tavra_bt_mesh_light_xyl_xy_settings_t *p_xy,
                                               tavra_bool_t is_provisioned) {
  p_mesh_light_xy_settings = p_xy;
  mesh_light_xyl_state_t *s = (mesh_light_xyl_state_t *)light_server_state_prepare(
      &p_mesh_light_xyl_server_first_state, light_xyl_server_find_state(element_idx),
      sizeof(mesh_light_xyl_state_t));
  if (s == NULL)
    return;
  s->element_idx = element_idx;
  s->p_parent_callback = p_callback;

  const UINT16 id = (UINT16)(tavra_bt_mesh_light_xyl_nvram_id_start + element_idx);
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
    s->static_data.startup_master = 1;
    xyl_store(s);
  }

  s->ignore_startup_from_bound_models = 1;
  tavra_bt_mesh_model_light_lightness_server_init(element_idx, xyl_lightness_report,
                                                  is_provisioned);
  if (s->static_data.startup_master) {
    if (mesh_power_onoff_server_onpowerup_get(element_idx) <= 1)
      light_xyl_server_store_last(s, s->static_data.light_xyl_x_default,
                                  s->static_data.light_xyl_y_default);
    light_xyl_server_start_transition(s, 0, 0);
  }
  s->ignore_startup_from_bound_models = 0;
}

void tavra_bt_mesh_model_light_xyl_server_set_startup_master(UINT8 element_idx,
                                                             UINT8 startup_master) {
  mesh_light_xyl_state_t *s = light_xyl_server_find_state(element_idx);
  if (s == NULL || s->static_data.startup_master == startup_master)
    return;
  s->static_data.startup_master = startup_master;
  xyl_store(s);
}

static void xyl_lightness_report(UINT8 element_idx, UINT16 event, void *p_data) {
  mesh_light_xyl_state_t *s = light_xyl_server_find_state(element_idx);
  if (s == NULL || event != TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS || p_data == NULL ||
      s->ignore_startup_from_bound_models)
    return;
  light_xyl_server_notify_parent(s);
  if (((const tavra_bt_mesh_light_lightness_status_t *)p_data)->remaining_time == 0)
    light_xyl_server_send_pub(s);
}

/* ---- messages ---- */

static void xyl_process_set(mesh_light_xyl_state_t *s, tavra_bt_mesh_event_t *p_event,
                            const UINT8 *p_data, UINT16 len) {
  const UINT8 e = s->element_idx;
  if ((len != 7 && len != 9) || (len == 9 && LIGHT_TRANSTIME_UNDEFINED(p_data[7]))) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  /* Even a repeat makes this server the startup master. */
  tavra_bt_mesh_model_light_xyl_server_set_startup_master(e, 1);
  tavra_bt_mesh_model_light_hsl_server_set_startup_master(e, 0);
  tavra_bt_mesh_model_light_ctl_server_set_startup_master(e, 0);
  const UINT8 tid = p_data[6];
  if (LIGHT_IS_REPEAT(s, p_event, tid)) {
    if (p_event->reply)
      xyl_send_status(s, p_event);
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  LIGHT_STORE_TRANSACTION(s, p_event, tid);
  UINT32 transition_time, delay;
  mesh_server_transition_params(len == 9 ? p_data + 7 : NULL, &transition_time, &delay);
  s->remaining_time = transition_time + delay;

  const UINT16 lightness = light_get16(p_data);
  mesh_power_onoff_server_target_onoff_set(e, lightness != 0);
  mesh_light_lightness_server_last_set(e, lightness);
  const UINT16 x = xyl_clamp(light_get16(p_data + 2), s->static_data.light_xyl_x_min,
                             s->static_data.light_xyl_x_max);
  const UINT16 y = xyl_clamp(light_get16(p_data + 4), s->static_data.light_xyl_y_min,
                             s->static_data.light_xyl_y_max);
  light_xyl_server_store_last(s, x, y);
  if (p_event->reply) {
    if (s->remaining_time == 0) {
      mesh_power_onoff_server_present_onoff_set(e, lightness != 0);
      light_lightness_actual_set(e, lightness);
      s->present_x = x;
      s->present_y = y;
    }
    xyl_send_status(s, p_event);
  } else {
    tavra_bt_mesh_release_event(p_event);
  }
  light_xyl_server_start_transition(s, transition_time, delay);
}

static void xyl_process_setup(mesh_light_xyl_state_t *s, tavra_bt_mesh_event_t *p_event,
                              const UINT8 *p_data, UINT16 len) {
  light_xyl_static_data *d = &s->static_data;
  if (p_event->opcode <= MESH_OPCODE_LIGHT_XYL_DEFAULT_SET_UNACKED) {
    if (len != 6) {
      tavra_bt_mesh_release_event(p_event);
      return;
    }
    mesh_light_lightness_server_default_set(s->element_idx, light_get16(p_data));
    if (light_server_pair_default_set(xyl_x(s), xyl_y(s), p_data + 2))
      xyl_store(s);
    if (p_event->reply)
      xyl_send_triple(p_event, MESH_OPCODE_LIGHT_XYL_DEFAULT_STATUS,
                      mesh_light_lightness_server_default_get(s->element_idx),
                      d->light_xyl_x_default, d->light_xyl_y_default);
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  tavra_bool_t changed;
  if (!light_server_pair_range_set(xyl_x(s), xyl_y(s), p_data, len, &changed)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  if (changed)
    xyl_store(s);
  if (p_event->reply)
    xyl_send_range_status(s, p_event);
  else
    tavra_bt_mesh_release_event(p_event);
}

tavra_bool_t tavra_bt_mesh_model_light_xyl_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p_data,
                                                                  UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 opcode = p_event->opcode;
  const tavra_bool_t mine = opcode == MESH_OPCODE_LIGHT_XYL_GET ||
                            opcode == MESH_OPCODE_LIGHT_XYL_SET ||
                            opcode == MESH_OPCODE_LIGHT_XYL_SET_UNACKED ||
                            opcode == MESH_OPCODE_LIGHT_XYL_TARGET_GET ||
                            opcode == MESH_OPCODE_LIGHT_XYL_DEFAULT_GET ||
                            opcode == MESH_OPCODE_LIGHT_XYL_RANGE_GET;
  if (p_event->model_id == 0xFFFF)
    return mine;
  mesh_light_xyl_state_t *s = light_xyl_server_find_state(p_event->element_idx);
  if (s == NULL || (!mine && opcode != 0xFFFF))
    return FALSE;
  if (opcode == MESH_OPCODE_LIGHT_XYL_SET || opcode == MESH_OPCODE_LIGHT_XYL_SET_UNACKED) {
    p_event->reply = opcode == MESH_OPCODE_LIGHT_XYL_SET;
    xyl_process_set(s, p_event, p_data, data_len);
  } else if (data_len != 0) {
    tavra_bt_mesh_release_event(p_event);
  } else if (opcode == MESH_OPCODE_LIGHT_XYL_TARGET_GET) {
    xyl_send_triple(p_event, MESH_OPCODE_LIGHT_XYL_TARGET_STATUS,
                    mesh_light_lightness_actual_last_get(s->element_idx),
                    s->static_data.light_xyl_x_last, s->static_data.light_xyl_y_last);
  } else if (opcode == MESH_OPCODE_LIGHT_XYL_DEFAULT_GET) {
    xyl_send_triple(p_event, MESH_OPCODE_LIGHT_XYL_DEFAULT_STATUS,
                    mesh_light_lightness_server_default_get(s->element_idx),
                    s->static_data.light_xyl_x_default, s->static_data.light_xyl_y_default);
  } else if (opcode == MESH_OPCODE_LIGHT_XYL_RANGE_GET) {
    xyl_send_range_status(s, p_event);
  } else {
    xyl_send_status(s, p_event);
  }
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_model_light_xyl_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 opcode = p_event->opcode;
  const tavra_bool_t mine = opcode >= MESH_OPCODE_LIGHT_XYL_DEFAULT_SET &&
                            opcode <= MESH_OPCODE_LIGHT_XYL_RANGE_SET_UNACKED;
  if (p_event->model_id == 0xFFFF)
    return mine;
  mesh_light_xyl_state_t *s = light_xyl_server_find_state(p_event->element_idx);
  if (s == NULL || !mine)
    return FALSE;
  p_event->reply =
      opcode == MESH_OPCODE_LIGHT_XYL_DEFAULT_SET || opcode == MESH_OPCODE_LIGHT_XYL_RANGE_SET;
  xyl_process_setup(s, p_event, p_data, data_len);
  return TRUE;
}

/* ---- scenes ---- */

UINT16 tavra_bt_mesh_model_light_xyl_server_scene_store_handler(UINT8 element_idx,
                                                               UINT8 *p_buffer,
                                                               UINT16 buffer_len) {
  mesh_light_xyl_state_t *s = light_xyl_server_find_state(element_idx);
  if (s == NULL)
    return 0;
  UINT16 n = tavra_bt_mesh_model_light_lightness_server_scene_store_handler(element_idx, p_buffer,
                                                                           buffer_len);
  if (buffer_len - n >= 4) {
    light_put16(light_put16(p_buffer + n, s->static_data.light_xyl_x_last),
                s->static_data.light_xyl_y_last);
    n = (UINT16)(n + 4);
  }
  return n;
}

UINT16 tavra_bt_mesh_model_light_xyl_server_scene_recall_handler(UINT8 element_idx,
                                                                UINT8 *p_buffer,
                                                                UINT16 buffer_len,
                                                                UINT32 transition_time,
                                                                UINT32 delay) {
  mesh_light_xyl_state_t *s = light_xyl_server_find_state(element_idx);
  if (s == NULL)
    return 0;
  UINT16 n = tavra_bt_mesh_model_light_lightness_server_scene_recall_handler(
      element_idx, p_buffer, buffer_len, MESH_LIGHT_NO_TRANSITION, delay);
  if (buffer_len - n >= 4) {
    light_xyl_server_store_last(s, light_get16(p_buffer + n), light_get16(p_buffer + n + 2));
    n = (UINT16)(n + 4);
  }
  if (transition_time != MESH_LIGHT_NO_TRANSITION && s->static_data.startup_master) {
    s->remaining_time = transition_time + delay;
    light_xyl_server_start_transition(s, transition_time, delay);
  }
  return n;
}

void tavra_bt_mesh_model_light_xyl_server_state_changed(
    UINT8 element_idx, const tavra_bt_mesh_light_xyl_status_data_t *p_data) {
  mesh_light_xyl_state_t *s = light_xyl_server_find_state(element_idx);
  if (s == NULL || p_data == NULL || p_data->remaining_time != 0)
    return;
  tavra_bt_mesh_model_light_lightness_actual_changed(element_idx, p_data->present.lightness);
  s->present_x = p_data->present.x;
  s->present_y = p_data->present.y;
  light_xyl_server_store_last(s, s->present_x, s->present_y);
  light_xyl_server_send_pub(s);
}
