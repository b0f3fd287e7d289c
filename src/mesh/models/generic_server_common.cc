/* What the model servers share: the transaction rule, the optional transition fields, status
 * sends, publications, stored records and the node configuration of an element. */
#include <string.h>

#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_node.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/mesh_model_server.h"
#include "mesh/models/mesh_models_utils.h"

// The division drops the fraction, so 5999 ms counts as 5 seconds. Times compared with this clock
// are therefore exact only to within a second.
UINT32 mesh_server_seconds(void) {
  return (UINT32)(tavra_bt_mesh_core_get_tick_count() / 1000);
}

// This only compares and stores nothing, so a caller that accepts a new message must call
// mesh_server_store_transaction itself. All three of TID, source and destination must match, since
// another sender may use the same TID.
tavra_bool_t mesh_server_is_repeated_transaction(UINT8 *p_tid, UINT16 *p_src, UINT16 *p_dst,
                                                 UINT32 *p_time_stamp,
                                                 const tavra_bt_mesh_event_t *p_event, UINT8 tid) {
  // The unsigned subtraction stays right when the seconds counter wraps. Whole seconds stretch the
  // window a little: stored at 10.0 s and repeated at 15.9 s gives 15 - 10 = 5, still a repeat.
  return *p_tid == tid && *p_src == p_event->src && *p_dst == p_event->dst &&
         mesh_server_seconds() - *p_time_stamp <= MESH_TRANSACTION_REPEAT_SECONDS;
}

void mesh_server_store_transaction(UINT8 *p_tid, UINT16 *p_src, UINT16 *p_dst,
                                   UINT32 *p_time_stamp, const tavra_bt_mesh_event_t *p_event,
                                   UINT8 tid) {
  *p_tid = tid;
  *p_src = p_event->src;
  *p_dst = p_event->dst;
  *p_time_stamp = mesh_server_seconds();
}

// When present, p_params must hold two octets, the time and then the delay. On FALSE neither
// output is written, so the caller must not use them.
tavra_bool_t mesh_server_transition_params(const UINT8 *p_params, UINT32 *p_time,
                                           UINT32 *p_delay) {
  if (p_params == NULL) {
    *p_time = mesh_default_transition_time_get();
    *p_delay = 0;
    return TRUE;
  }
  // The low six bits are the step count and the top two the resolution, so 0x3F, 0x7F, 0xBF and
  // 0xFF are all refused. The delay counts 5 ms units: 20 gives 100 ms, and 255 the longest, 1275
  // ms.
  if ((p_params[0] & 0x3F) == 0x3F)
    return FALSE;
  *p_time = get_transtime_in_ms(p_params[0]);
  *p_delay = (UINT32)p_params[1] * 5;
  return TRUE;
}

// The caller gives up the context here, as one branch releases it, and must not touch it
// afterwards. A null context is accepted, so the result of a create call can be passed straight
// in.
void mesh_server_send(tavra_bt_mesh_event_t *p_event, UINT16 opcode, const UINT8 *p_params,
                      UINT16 len) {
  if (p_event == NULL)
    return;
  if (p_event->dst == p_event->src) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  tavra_bt_mesh_models_utils_send(p_event, NULL, FALSE, opcode, p_params, len, NULL);
}

void mesh_server_send_msg(tavra_bt_mesh_event_t *p_event, UINT16 opcode, const UINT8 *p_params,
                          UINT16 len) {
  if (p_event != NULL)
    tavra_bt_mesh_models_utils_send(p_event, NULL, FALSE, opcode, p_params, len, NULL);
}

// The context may come back null when the model has no publication; the null test in
// mesh_server_send_msg then turns this into a no-op.
void mesh_server_publish(UINT8 element_idx, UINT16 model_id, UINT16 opcode, const UINT8 *p_params,
                         UINT16 len) {
  tavra_bt_mesh_event_t *p_event =
      tavra_bt_mesh_create_event(element_idx, MESH_COMPANY_ID_BT_SIG, model_id, 0, 0);
  mesh_server_send_msg(p_event, opcode, p_params, len);
}

void mesh_server_reply_or_release(tavra_bt_mesh_event_t *p_event, UINT16 opcode,
                                  const UINT8 *p_params, UINT16 len) {
  // The flag is read before the context is turned into a reply. Without one, the context still has
  // to be released here, or it would leak.
  if (!p_event->reply) {
    tavra_bt_mesh_release_event(p_event);
    return;
  }
  mesh_server_send(tavra_bt_mesh_create_reply_event(p_event), opcode, p_params, len);
}

// A zero length still reaches the storage call; only the hex dump is skipped.
void mesh_server_write_record(UINT16 id, const void *p_data, UINT16 len) {
  tavra_result_t result;
  mesh_write_node_info(id, (const UINT8 *)p_data, len, &result);
  if (tavra_bt_mesh_model_trace_enabled && len != 0) {
    MESH_MODELS_TRACE("record %04x:", id);
    mesh_dump_hex((const UINT8 *)p_data, len);
  }
}

// Compare the returned count with len to notice a missing or short record before using p_data.
UINT16 mesh_server_read_record(UINT16 id, void *p_data, UINT16 len) {
  tavra_result_t result;
  return mesh_read_node_info(id, (UINT8 *)p_data, len, &result);
}

// The result points into the live configuration, not a copy, so writes through it change the
// node's settings. With two elements, indexes 0 and 1 are valid and 2 gives null.
tavra_bt_mesh_core_config_element_t *mesh_server_element_config(UINT8 element_idx) {
  if (mesh_core_config == NULL || element_idx >= mesh_core_config->elements_num ||
      mesh_core_config->elements == NULL)
    return NULL;
  return &mesh_core_config->elements[element_idx];
}

UINT8 mesh_server_elements_num(void) {
  return mesh_core_config == NULL ? 0 : mesh_core_config->elements_num;
}

// The on/off data starts right after what the level server wrote: with 2 level octets in an 8
// octet buffer it gets offset 2 and 6 octets of room, and the total is 3.
UINT16 mesh_server_scene_store_level_onoff(UINT8 element_idx, UINT8 *p_buffer, UINT16 buffer_len) {
  const UINT16 n =
      tavra_bt_mesh_model_level_server_scene_store_handler(element_idx, p_buffer, buffer_len);
  return (UINT16)(n + tavra_bt_mesh_model_onoff_server_scene_store_handler(
                          element_idx, p_buffer + n, (UINT16)(buffer_len - n)));
}

// The order must mirror the store function, because the octets the level server reports as
// consumed decide where the on/off value is read. MESH_TRANSITION_STOP takes the place of a
// transition time, and only the delay is passed on.
UINT16 mesh_server_scene_recall_level_onoff(UINT8 element_idx, UINT8 *p_buffer, UINT16 buffer_len,
                                            UINT32 delay) {
  const UINT16 n = tavra_bt_mesh_model_level_server_scene_recall_handler(
      element_idx, p_buffer, buffer_len, MESH_TRANSITION_STOP, delay);
  return (UINT16)(n + tavra_bt_mesh_model_onoff_server_scene_recall_handler(
                          element_idx, p_buffer + n, (UINT16)(buffer_len - n),
                          MESH_TRANSITION_STOP, delay));
}
