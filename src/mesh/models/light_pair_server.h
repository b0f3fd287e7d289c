/* The messages the HSL and xyL servers handle alike. Each drives the lightness server of its
 * main element and keeps two colour components (0 and 1), each with its last, default, min and
 * max values in the server's record (LIGHT_COMPONENT_*, light_server_common.h). A server
 * describes itself by a class C of static members:
 *   State                     its state type, with the transaction fields, remaining_time,
 *                             ignore_startup_from_bound_models and static_data.startup_master;
 *   kGet .. kRangeSetUnacked  its opcodes (LightPairOpcodes);
 *   find(element_idx)         the state whose main element that is;
 *   element(s)                the main element;
 *   fields(s, c), present(s, c)  the record fields and the present value of component c;
 *   clamp(s, c, v)            a Set's value of component c, within its range;
 *   claim_startup_master(element_idx)  this server the startup master, the other colour
 *                             servers of the element not;
 *   store(s), store_last(s, a, b), start_transition(s, transition_time, delay),
 *   notify_parent(s), send_pub(s);
 *   scene_store_bound(s, p_buffer, buffer_len, n), scene_recall_bound(s, p_buffer, buffer_len,
 *                             n, delay)  the scene data of the servers bound to the components,
 *                             stored between the lightness and the pair: the new n;
 *   present_changed_bound(s)  what follows new present values (the bound servers).
 * Stack task only. */
#ifndef MESH_LIGHT_PAIR_SERVER_H
#define MESH_LIGHT_PAIR_SERVER_H

#include "mesh/models/generic_servers.h"
#include "mesh/models/light_lightness_server.h"
#include "mesh/models/light_server_common.h"

/* A server's opcodes: Get, then from Set on thirteen that follow each other. */
template <UINT16 kGetOpcode, UINT16 kSetOpcode>
struct LightPairOpcodes {
  static constexpr UINT16 kGet = kGetOpcode;
  static constexpr UINT16 kSet = kSetOpcode;
  static constexpr UINT16 kSetUnacked = kSet + 1;
  static constexpr UINT16 kStatus = kSet + 2;
  static constexpr UINT16 kTargetGet = kSet + 3;
  static constexpr UINT16 kTargetStatus = kSet + 4;
  static constexpr UINT16 kDefaultGet = kSet + 5;
  static constexpr UINT16 kDefaultStatus = kSet + 6;
  static constexpr UINT16 kRangeGet = kSet + 7;
  static constexpr UINT16 kRangeStatus = kSet + 8;
  static constexpr UINT16 kDefaultSet = kSet + 9;
  static constexpr UINT16 kDefaultSetUnacked = kSet + 10;
  static constexpr UINT16 kRangeSet = kSet + 11;
  static constexpr UINT16 kRangeSetUnacked = kSet + 12;
};

/* The Status: lightness, the two present values, then the remaining time while it is not 0. */
template <class C>
UINT16 light_pair_status(typename C::State *s, UINT8 *buf) {
  return light_server_triple(buf, mesh_light_lightness_actual_get(C::element(s)),
                             *C::present(s, 0), *C::present(s, 1), s->remaining_time);
}

template <class C>
void light_pair_send_status(typename C::State *s, tavra_bt_mesh_event_t *p_event) {
  UINT8 buf[7];
  light_server_reply(p_event, C::kStatus, buf, light_pair_status<C>(s, buf));
}

/* Target and Default Status: a lightness and the components' field (last or default). */
template <class C>
void light_pair_send_triple(typename C::State *s, tavra_bt_mesh_event_t *p_event, UINT16 opcode,
                            UINT16 lightness, UINT8 field) {
  UINT8 buf[6];
  light_server_reply(p_event, opcode, buf,
                     light_server_triple(buf, lightness, C::fields(s, 0)[field],
                                         C::fields(s, 1)[field], 0));
}

template <class C>
void light_pair_send_range_status(typename C::State *s, tavra_bt_mesh_event_t *p_event) {
  UINT8 buf[9];
  light_server_reply(p_event, C::kRangeStatus, buf,
                     light_server_pair_range_status(buf, C::fields(s, 0), C::fields(s, 1)));
}

/* Set and Set Unacknowledged: lightness, the two components, TID, then an optional transition
 * time and delay. */
template <class C>
void light_pair_process_set(typename C::State *s, tavra_bt_mesh_event_t *p_event,
                            const UINT8 *p_data, UINT16 len) {
  const UINT8 e = C::element(s);
  if ((len != 7 && len != 9) || (len == 9 && LIGHT_TRANSTIME_UNDEFINED(p_data[7]))) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  /* Even a repeat makes this server the startup master. */
  C::claim_startup_master(e);
  const UINT8 tid = p_data[6];
  if (LIGHT_IS_REPEAT(s, p_event, tid)) {
    if (p_event->reply)
      light_pair_send_status<C>(s, p_event);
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
  const UINT16 a = C::clamp(s, 0, light_get16(p_data + 2));
  const UINT16 b = C::clamp(s, 1, light_get16(p_data + 4));
  C::store_last(s, a, b);
  if (p_event->reply) {
    if (s->remaining_time == 0) {
      mesh_power_onoff_server_present_onoff_set(e, lightness != 0);
      light_lightness_actual_set(e, lightness);
      *C::present(s, 0) = a;
      *C::present(s, 1) = b;
    }
    light_pair_send_status<C>(s, p_event);
  } else {
    tavra_bt_mesh_release_event(p_event);
  }
  C::start_transition(s, transition_time, delay);
}

/* Default Set (lightness and the two defaults) and Range Set (min and max of each component)
 * of the setup server. */
template <class C>
void light_pair_process_setup(typename C::State *s, tavra_bt_mesh_event_t *p_event,
                              const UINT8 *p_data, UINT16 len) {
  const UINT8 e = C::element(s);
  if (p_event->opcode <= C::kDefaultSetUnacked) {
    if (len != 6) {
      tavra_bt_mesh_release_event(p_event);
      return;
    }
    mesh_light_lightness_server_default_set(e, light_get16(p_data));
    if (light_server_pair_default_set(C::fields(s, 0), C::fields(s, 1), p_data + 2))
      C::store(s);
    if (p_event->reply)
      light_pair_send_triple<C>(s, p_event, C::kDefaultStatus,
                                mesh_light_lightness_server_default_get(e),
                                LIGHT_COMPONENT_DEFAULT);
    else
      tavra_bt_mesh_release_event(p_event);
    return;
  }
  tavra_bool_t changed;
  if (!light_server_pair_range_set(C::fields(s, 0), C::fields(s, 1), p_data, len, &changed)) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  if (changed)
    C::store(s);
  if (p_event->reply)
    light_pair_send_range_status<C>(s, p_event);
  else
    tavra_bt_mesh_release_event(p_event);
}

/* The server: Get, Set, Set Unacknowledged, Target Get, Default Get and Range Get. */
template <class C>
tavra_bool_t light_pair_message_handler(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                        UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 opcode = p_event->opcode;
  const tavra_bool_t mine = opcode == C::kGet || opcode == C::kSet ||
                            opcode == C::kSetUnacked || opcode == C::kTargetGet ||
                            opcode == C::kDefaultGet || opcode == C::kRangeGet;
  if (p_event->model_id == 0xFFFF)
    return mine;
  typename C::State *s = C::find(p_event->element_idx);
  if (s == NULL || (!mine && opcode != 0xFFFF))
    return FALSE;
  const UINT8 e = C::element(s);
  if (opcode == C::kSet || opcode == C::kSetUnacked) {
    p_event->reply = opcode == C::kSet;
    light_pair_process_set<C>(s, p_event, p_data, data_len);
  } else if (data_len != 0) {
    tavra_bt_mesh_release_event(p_event);
  } else if (opcode == C::kTargetGet) {
    light_pair_send_triple<C>(s, p_event, C::kTargetStatus,
                              mesh_light_lightness_actual_last_get(e), LIGHT_COMPONENT_LAST);
  } else if (opcode == C::kDefaultGet) {
    light_pair_send_triple<C>(s, p_event, C::kDefaultStatus,
                              mesh_light_lightness_server_default_get(e),
                              LIGHT_COMPONENT_DEFAULT);
  } else if (opcode == C::kRangeGet) {
    light_pair_send_range_status<C>(s, p_event);
  } else {
    light_pair_send_status<C>(s, p_event);
  }
  return TRUE;
}

/* The setup server: Default Set and Range Set, acknowledged or not. */
template <class C>
tavra_bool_t light_pair_setup_message_handler(tavra_bt_mesh_event_t *p_event,
                                              const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL)
    return FALSE;
  const UINT16 opcode = p_event->opcode;
  const tavra_bool_t mine = opcode >= C::kDefaultSet && opcode <= C::kRangeSetUnacked;
  if (p_event->model_id == 0xFFFF)
    return mine;
  typename C::State *s = C::find(p_event->element_idx);
  if (s == NULL || !mine)
    return FALSE;
  p_event->reply = opcode == C::kDefaultSet || opcode == C::kRangeSet;
  light_pair_process_setup<C>(s, p_event, p_data, data_len);
  return TRUE;
}

/* At initialisation the startup master takes its defaults (with OnPowerUp Off or Default) and
 * moves to its last values. */
template <class C>
void light_pair_power_up(typename C::State *s) {
  if (!s->static_data.startup_master)
    return;
  if (mesh_power_onoff_server_onpowerup_get(C::element(s)) <= 1)
    C::store_last(s, C::fields(s, 0)[LIGHT_COMPONENT_DEFAULT],
                  C::fields(s, 1)[LIGHT_COMPONENT_DEFAULT]);
  C::start_transition(s, 0, 0);
}

/* The bound lightness server's report: the parent hears of it, and the end of a move is
 * published; not while the server itself moves the lightness. */
template <class C>
void light_pair_lightness_report(UINT8 element_idx, UINT16 event, void *p_data) {
  typename C::State *s = C::find(element_idx);
  if (s == NULL || event != TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS || p_data == NULL ||
      s->ignore_startup_from_bound_models)
    return;
  C::notify_parent(s);
  if (((const tavra_bt_mesh_light_lightness_status_t *)p_data)->remaining_time == 0)
    C::send_pub(s);
}

/* A scene: the lightness, the bound servers' data, then the pair's last values when 4 bytes
 * are left. */
template <class C>
UINT16 light_pair_scene_store(UINT8 element_idx, UINT8 *p_buffer, UINT16 buffer_len) {
  typename C::State *s = C::find(element_idx);
  if (s == NULL)
    return 0;
  UINT16 n = tavra_bt_mesh_model_light_lightness_server_scene_store_handler(element_idx, p_buffer,
                                                                           buffer_len);
  n = C::scene_store_bound(s, p_buffer, buffer_len, n);
  if (buffer_len - n >= 4) {
    light_put16(light_put16(p_buffer + n, C::fields(s, 0)[LIGHT_COMPONENT_LAST]),
                C::fields(s, 1)[LIGHT_COMPONENT_LAST]);
    n = (UINT16)(n + 4);
  }
  return n;
}

/* A recall sets the lightness and the bound servers without a transition; the startup master
 * then moves all together. */
template <class C>
UINT16 light_pair_scene_recall(UINT8 element_idx, UINT8 *p_buffer, UINT16 buffer_len,
                               UINT32 transition_time, UINT32 delay) {
  typename C::State *s = C::find(element_idx);
  if (s == NULL)
    return 0;
  UINT16 n = tavra_bt_mesh_model_light_lightness_server_scene_recall_handler(
      element_idx, p_buffer, buffer_len, MESH_LIGHT_NO_TRANSITION, delay);
  n = C::scene_recall_bound(s, p_buffer, buffer_len, n, delay);
  if (buffer_len - n >= 4) {
    C::store_last(s, light_get16(p_buffer + n), light_get16(p_buffer + n + 2));
    n = (UINT16)(n + 4);
  }
  if (transition_time != MESH_LIGHT_NO_TRANSITION && s->static_data.startup_master) {
    s->remaining_time = transition_time + delay;
    C::start_transition(s, transition_time, delay);
  }
  return n;
}

/* The application changed the present state (after its own transition): the values become the
 * last ones and are published. */
template <class C>
void light_pair_state_changed(UINT8 element_idx, UINT16 lightness, UINT16 a, UINT16 b) {
  typename C::State *s = C::find(element_idx);
  if (s == NULL)
    return;
  tavra_bt_mesh_model_light_lightness_actual_changed(element_idx, lightness);
  *C::present(s, 0) = a;
  *C::present(s, 1) = b;
  C::present_changed_bound(s);
  C::store_last(s, a, b);
  C::send_pub(s);
}

#endif /* MESH_LIGHT_PAIR_SERVER_H */
