/* The light servers' shared rules (light_server_common.h). */
#include "mesh/models/light_server_common.h"

#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_node.h"
#include "mesh/models/light_generic_standins.h"
#include "mesh/models/mesh_models_utils.h"

UINT32 light_server_now_s(void) {
  return (UINT32)(tavra_bt_mesh_core_get_tick_count() / 1000);
}

tavra_bool_t light_server_is_repeat(const mesh_light_transaction_t *p_t,
                                    const tavra_bt_mesh_event_t *p_event, UINT8 tid) {
  return p_t->transaction_id == tid && p_t->src == p_event->src && p_t->dst == p_event->dst &&
         light_server_now_s() - p_t->time_stamp <= MESH_LIGHT_TRANSACTION_WINDOW_S;
}

void light_server_store_transaction(mesh_light_transaction_t *p_t,
                                    const tavra_bt_mesh_event_t *p_event, UINT8 tid) {
  p_t->transaction_id = tid;
  p_t->src = p_event->src;
  p_t->dst = p_event->dst;
  p_t->time_stamp = light_server_now_s();
}

tavra_bool_t light_server_transtime_invalid(UINT8 transtime) {
  return (transtime & 0x3F) == 0x3F;
}

void light_server_timing(const UINT8 *p_opt, tavra_bool_t present, UINT32 *p_transition,
                         UINT32 *p_delay) {
  if (present) {
    *p_transition = get_transtime_in_ms(p_opt[0]);
    *p_delay = (UINT32)p_opt[1] * MESH_LIGHT_DELAY_STEP_MS;
  } else {
    *p_transition = mesh_default_transition_time_get();
    *p_delay = 0;
  }
}

void light_server_send_reply(tavra_bt_mesh_event_t *p_event, UINT16 opcode, const UINT8 *p_data,
                             UINT16 len, tavra_bool_t not_to_self) {
  tavra_bt_mesh_event_t *p_reply = tavra_bt_mesh_create_reply_event(p_event);
  if (p_reply == NULL)
    return;
  if (not_to_self && p_reply->src == p_reply->dst) {
    tavra_bt_mesh_release_event(p_reply);
    return;
  }
  tavra_bt_mesh_models_utils_send(p_reply, NULL, FALSE, opcode, p_data, len, NULL);
}

void light_server_publish(UINT8 element_idx, UINT16 model_id, UINT16 opcode,
                          const UINT8 *p_data, UINT16 len) {
  tavra_bt_mesh_event_t *p_event =
      tavra_bt_mesh_create_event(element_idx, MESH_COMPANY_ID_BT_SIG, model_id, 0, 0);
  if (p_event == NULL)
    return;
  tavra_bt_mesh_models_utils_send(p_event, NULL, FALSE, opcode, p_data, len, NULL);
}

void light_server_write_record(UINT16 id, const void *p_data, UINT16 len) {
  tavra_result_t result;
  mesh_write_node_info(id, (const UINT8 *)p_data, len, &result);
  if (tavra_bt_mesh_model_trace_enabled)
    mesh_dump_hex((const UINT8 *)p_data, len);
}

tavra_bool_t light_server_read_record(UINT16 id, void *p_data, UINT16 len) {
  tavra_result_t result;
  return mesh_read_node_info(id, (UINT8 *)p_data, len, &result) == len;
}

UINT8 *light_put16(UINT8 *p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  return p + 2;
}

UINT16 light_get16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}
