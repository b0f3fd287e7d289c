/* The light lightness server and its setup server (SIG models 0x1300 and 0x1301): Lightness
 * Actual, Linear, Last, Default and Range of each element that carries it, bound to the
 * element's generic on/off, level and power on/off servers, which it initialises. The CTL, HSL,
 * xyL and light controller servers embed it and drive it through the services below. Every
 * value that leaves the server is gated by the element's generic on/off. Stack task only. */
#ifndef MESH_LIGHT_LIGHTNESS_SERVER_H
#define MESH_LIGHT_LIGHTNESS_SERVER_H

#include "mesh/core/mesh_event.h"
#include "mesh/models/light_server_common.h"

#define MESH_MODEL_ID_LIGHT_LIGHTNESS_SRV 0x1300
#define MESH_MODEL_ID_LIGHT_LIGHTNESS_SETUP_SRV 0x1301

#define MESH_OPCODE_LIGHT_LIGHTNESS_GET 0x824B
#define MESH_OPCODE_LIGHT_LIGHTNESS_SET 0x824C
#define MESH_OPCODE_LIGHT_LIGHTNESS_SET_UNACKED 0x824D
#define MESH_OPCODE_LIGHT_LIGHTNESS_STATUS 0x824E
#define MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_GET 0x824F
#define MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_SET 0x8250
#define MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_SET_UNACKED 0x8251
#define MESH_OPCODE_LIGHT_LIGHTNESS_LINEAR_STATUS 0x8252
#define MESH_OPCODE_LIGHT_LIGHTNESS_LAST_GET 0x8253
#define MESH_OPCODE_LIGHT_LIGHTNESS_LAST_STATUS 0x8254
#define MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_GET 0x8255
#define MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_STATUS 0x8256
#define MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_GET 0x8257
#define MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_STATUS 0x8258
#define MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_SET 0x8259
#define MESH_OPCODE_LIGHT_LIGHTNESS_DEFAULT_SET_UNACKED 0x825A
#define MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_SET 0x825B
#define MESH_OPCODE_LIGHT_LIGHTNESS_RANGE_SET_UNACKED 0x825C

/* Events to the parent callbacks: the present state changed (data: the status below); the
 * lightness is about to be changed by a Set or a bound generic server (no data). */
#define TAVRA_BT_MESH_LIGHT_LIGHTNESS_STATUS 37
#define TAVRA_BT_MESH_LIGHT_LIGHTNESS_SET 38

typedef void (*tavra_bt_mesh_light_lightness_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                                void *p_data);

typedef struct {
  UINT16 lightness_actual_present;
  UINT16 lightness_linear_present;
  UINT16 lightness_actual_target;
  UINT16 lightness_linear_target;
  UINT32 remaining_time;
} tavra_bt_mesh_light_lightness_status_t;

/* The stored record of an element, 16 bytes little-endian. Last doubles as the Actual target of
 * the running transition. */
typedef struct {
  UINT16 light_lightness_last;
  UINT16 light_lightness_linear_last;
  UINT16 light_lightness_default;
  UINT16 light_lightness_linear_default;
  UINT16 light_lightness_min;
  UINT16 light_lightness_linear_min;
  UINT16 light_lightness_max;
  UINT16 light_lightness_linear_max;
} light_lightness_static_data_t;

#define MESH_LIGHT_LIGHTNESS_MAX_PARENTS 3

typedef struct {
  UINT8 element_idx;
  UINT8 transaction_id; /* the last accepted Set: TID, source, destination, second */
  UINT16 src;
  UINT16 dst;
  UINT32 time_stamp;
  UINT16 lightness_actual;
  UINT16 lightness_linear;
  UINT32 remaining_time;
  tavra_bool_t last_request_linear;
  UINT8 ignore_initialization_messages;
  light_lightness_static_data_t static_data;
  tavra_bt_mesh_light_lightness_server_callback_t p_parent_callback[MESH_LIGHT_LIGHTNESS_MAX_PARENTS];
  UINT8 initialized; /* the element's server was initialised */
} mesh_light_lightness_state_t;

/* One entry per element of the node configuration, made at the first initialisation. */
extern mesh_light_lightness_state_t *p_mesh_light_lightness_server_states;
extern UINT8 mesh_light_lightness_server_states_num;
/* The record of element e is this id + e. */
extern UINT16 tavra_bt_mesh_light_lightness_nvram_id_start;

/* Conversions: Linear = (Actual^2 + 32767) / 65535 (rounded), Actual = floor(sqrt(Linear *
 * 65535)). */
UINT16 light_lightness_actual_to_linear(UINT16 actual);
UINT16 light_lightness_linear_to_actual(UINT16 linear);

void tavra_bt_mesh_model_light_lightness_server_init(
    UINT8 element_idx, tavra_bt_mesh_light_lightness_server_callback_t p_callback,
    tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_light_lightness_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_light_lightness_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
UINT16 tavra_bt_mesh_model_light_lightness_server_scene_store_handler(UINT8 element_idx,
                                                                     UINT8 *p_buffer,
                                                                     UINT16 buffer_len);
UINT16 tavra_bt_mesh_model_light_lightness_server_scene_recall_handler(
    UINT8 element_idx, UINT8 *p_buffer, UINT16 buffer_len, UINT32 transition_time, UINT32 delay);

/* The application changed the lightness itself: state, bound states, record, publication. */
void tavra_bt_mesh_model_light_lightness_actual_changed(UINT8 element_idx, UINT16 value);
void tavra_bt_mesh_model_light_lightness_linear_changed(UINT8 element_idx, UINT16 value);

/* Views for the embedding servers: present Actual / Linear, target (Last, 0 while the target
 * on/off is off). */
UINT16 mesh_light_lightness_actual_get(UINT8 element_idx);
UINT16 mesh_light_lightness_linear_get(UINT8 element_idx);
UINT16 mesh_light_lightness_actual_last_get(UINT8 element_idx);
UINT16 mesh_light_lightness_linear_last_get(UINT8 element_idx);
UINT16 mesh_light_lightness_server_default_get(UINT8 element_idx);
void mesh_light_lightness_server_default_set(UINT8 element_idx, UINT16 default_value);
void mesh_light_lightness_server_last_set(UINT8 element_idx, UINT16 value);
void mesh_light_lightness_server_linear_last_set(UINT8 element_idx, UINT16 value);
/* Present state only: no record, report or publication. */
void light_lightness_actual_set(UINT8 element_idx, UINT16 value);
void light_lightness_linear_set(UINT8 element_idx, UINT16 value);
/* One transition step driven by another server. */
void mesh_light_lightness_set(UINT8 element_idx, UINT16 linear, UINT16 actual,
                              UINT32 remaining_time);
/* A step in Actual or Linear terms: bound states follow; at the end Last is stored and a Status
 * published (no report to the parents). */
void mesh_light_lightness_actual_set(UINT8 element_idx, UINT16 value, UINT32 remaining_time);
void mesh_light_lightness_linear_set(UINT8 element_idx, UINT16 value, UINT32 remaining_time);
/* The light controller moves the lightness to a target over a transition. */
void mesh_light_lightness_server_lc_transition_start(UINT8 element_idx, UINT16 actual_target,
                                                     UINT16 linear_target,
                                                     UINT32 transition_time, UINT32 delay);

#endif /* MESH_LIGHT_LIGHTNESS_SERVER_H */
