/* What every mesh model shares: the queue of a client model's outstanding requests with their
 * reply timers, the codecs of the transition-time octet, the log fields and the heartbeat log
 * fields, an integer square root, the element lookup by model id, the firmware identifier and
 * opcode names for the trace. Stack task only. */
#ifndef MESH_MODELS_UTILS_H
#define MESH_MODELS_UTILS_H

#include "mesh/core/mesh_event.h"

/* When set, the models trace what they do (stored records as hex dumps included). */
extern tavra_bool_t tavra_bt_mesh_model_trace_enabled;
#define MESH_MODELS_TRACE(fmt, ...)                           \
  do {                                                        \
    if (tavra_bt_mesh_model_trace_enabled)                    \
      tavra_printf(NULL, 0, fmt "\n" __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

/* Reply time-outs count in steps of this many milliseconds. */
#define MESH_MODELS_REPLY_TIMEOUT_UNIT_MS 50
/* Destinations from here on are group or virtual addresses. */
#define MESH_GROUP_ADDR_MIN 0xC000

/* Sends the message the context describes (opcode, parameters). A request that wants an answer
 * (is_command with `reply` set) is queued until its answer, its reply timer or a newer request
 * to the same node; an older request to the same node (or a group request listing it) is ended
 * first with transmit status 2. Returns the core send's result, TAVRA_BT_ERROR for a null
 * context. */
tavra_result_t tavra_bt_mesh_models_utils_send(
    tavra_bt_mesh_event_t *p_event, tavra_bt_mesh_event_t **p_queue, tavra_bool_t is_command,
    UINT16 opcode, const UINT8 *p_params, UINT16 params_len,
    tavra_bt_mesh_core_send_complete_callback_t complete_callback);
/* A status from src arrived: ends the request it answers, its completion called (status 2). */
void tavra_bt_mesh_models_utils_ack_received(tavra_bt_mesh_event_t **p_queue, UINT16 src);
/* The same match, without the completion: the request is released. */
void tavra_bt_mesh_models_utils_cancel_send(tavra_bt_mesh_event_t **p_queue, UINT16 addr);
/* Unlinks the first queued request to dst, its reply timer stopped. TRUE always. */
tavra_bool_t tavra_bt_mesh_models_utils_send_complete(tavra_bt_mesh_event_t **p_queue,
                                                      UINT16 dst);
/* Drops every queued request: core send cancelled, reply timer stopped, context released. */
void tavra_bt_mesh_models_utils_cancel_all(tavra_bt_mesh_event_t **p_queue);
/* TRUE when a request to dst carrying one of the opcodes is queued. */
tavra_bool_t tavra_bt_mesh_models_utils_opcode_queued(tavra_bt_mesh_event_t **p_queue, UINT16 dst,
                                                      const UINT16 *p_opcodes, UINT8 count);
/* Reply timer expiry; the parameter is the context. */
void tavra_bt_mesh_models_utils_timer_callback(uintptr_t param);

/* The transition-time octet: 6 bits of steps, 2 bits of resolution (100 ms, 1 s, 10 s,
 * 10 min); 0 and 0x3F steps are 0 ms. Encoding truncates and saturates at 0xFE; 0xFFFFFFFF
 * (unknown) is 0x3F. */
UINT32 get_transtime_in_ms(UINT8 transtime);
UINT8 mesh_time_ms_to_transtime(UINT32 time_ms);
/* The smallest n with 2^n at least the value (0 for 0 and 1), and 2^n. */
UINT8 uint32_to_log(UINT32 value);
UINT32 uint32_from_log(UINT8 n);
/* Heartbeat logs: 0 and 1 as they are, 0xFF for 0xFFFF and above, else 1 + the smallest n with
 * 2^n at least the value; back: 0 for 0, 0xFFFF for 0xFF, else 2^(n-1). */
UINT8 uint32_to_log_heartbeat(UINT32 value);
UINT32 uint32_from_log_heartbeat(UINT8 n);
/* The largest r with r * r not above the value. */
UINT32 utl_sqrt(UINT32 value);
/* The first element from start_idx on whose models include model_id; -1 when none. */
int mesh_model_find_element_idx(UINT16 model_id, UINT8 start_idx);

/* A firmware identifier: company, length and up to 16 id octets. In messages: company
 * (little-endian), length, the id octets. */
#define MESH_DFU_FW_ID_MAX 16
typedef struct {
  UINT16 company_id;
  UINT8 fw_id_len;
  UINT8 fw_id[MESH_DFU_FW_ID_MAX];
} mesh_dfu_fw_id_t;
/* Reads one identifier at *pp_data; FALSE (nothing moved) when it is not all there. */
tavra_bool_t mesh_dfu_fw_id_from_data(mesh_dfu_fw_id_t *p_id, const UINT8 **pp_data,
                                      UINT16 *p_len);
void mesh_dfu_fw_id_to_data(const mesh_dfu_fw_id_t *p_id, UINT8 **pp_data);
tavra_bool_t mesh_dfu_compare_fw_id(const mesh_dfu_fw_id_t *p_a, const mesh_dfu_fw_id_t *p_b);
/* The node's own firmware identifier from its configuration; FALSE when it has none. */
tavra_bool_t mesh_dfu_get_active_fw_id(mesh_dfu_fw_id_t *p_id);
const char *mesh_dfu_opcode_to_string(UINT16 opcode);
const char *mesh_obj_opcode_to_string(UINT16 opcode);

#endif /* MESH_MODELS_UTILS_H */
