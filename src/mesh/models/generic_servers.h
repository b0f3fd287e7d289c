/* The generic state servers of an element: on/off, level, default transition time, power
 * on/off (OnPowerUp) and power level. Each keeps one state per element, answers its Get and Set
 * messages, runs changes as transitions of the element's transition engine, publishes its
 * status when a change completes and reports every change to the application. The bound
 * servers (power, the light servers, the scheduler) drive the on/off and level states through
 * the set and get operations below. Stack task only. */
#ifndef MESH_GENERIC_SERVERS_H
#define MESH_GENERIC_SERVERS_H

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_event.h"

/* Model identifiers. */
#define MESH_MODEL_ID_ONOFF_SRV 0x1000
#define MESH_MODEL_ID_LEVEL_SRV 0x1002
#define MESH_MODEL_ID_DEFAULT_TRANSITION_TIME_SRV 0x1004
#define MESH_MODEL_ID_POWER_ONOFF_SRV 0x1006
#define MESH_MODEL_ID_POWER_ONOFF_SETUP_SRV 0x1007
#define MESH_MODEL_ID_POWER_LEVEL_SRV 0x1009
#define MESH_MODEL_ID_POWER_LEVEL_SETUP_SRV 0x100A

/* Opcodes. */
#define MESH_OPCODE_ONOFF_GET 0x8201
#define MESH_OPCODE_ONOFF_SET 0x8202
#define MESH_OPCODE_ONOFF_SET_UNACKED 0x8203
#define MESH_OPCODE_ONOFF_STATUS 0x8204
#define MESH_OPCODE_LEVEL_GET 0x8205
#define MESH_OPCODE_LEVEL_SET 0x8206
#define MESH_OPCODE_LEVEL_SET_UNACKED 0x8207
#define MESH_OPCODE_LEVEL_STATUS 0x8208
#define MESH_OPCODE_LEVEL_DELTA_SET 0x8209
#define MESH_OPCODE_LEVEL_DELTA_SET_UNACKED 0x820A
#define MESH_OPCODE_LEVEL_MOVE_SET 0x820B
#define MESH_OPCODE_LEVEL_MOVE_SET_UNACKED 0x820C
#define MESH_OPCODE_DEF_TRANS_TIME_GET 0x820D
#define MESH_OPCODE_DEF_TRANS_TIME_SET 0x820E
#define MESH_OPCODE_DEF_TRANS_TIME_SET_UNACKED 0x820F
#define MESH_OPCODE_DEF_TRANS_TIME_STATUS 0x8210
#define MESH_OPCODE_ONPOWERUP_GET 0x8211
#define MESH_OPCODE_ONPOWERUP_STATUS 0x8212
#define MESH_OPCODE_ONPOWERUP_SET 0x8213
#define MESH_OPCODE_ONPOWERUP_SET_UNACKED 0x8214
#define MESH_OPCODE_POWER_LEVEL_GET 0x8215
#define MESH_OPCODE_POWER_LEVEL_SET 0x8216
#define MESH_OPCODE_POWER_LEVEL_SET_UNACKED 0x8217
#define MESH_OPCODE_POWER_LEVEL_STATUS 0x8218
#define MESH_OPCODE_POWER_LAST_GET 0x8219
#define MESH_OPCODE_POWER_LAST_STATUS 0x821A
#define MESH_OPCODE_POWER_DEFAULT_GET 0x821B
#define MESH_OPCODE_POWER_DEFAULT_STATUS 0x821C
#define MESH_OPCODE_POWER_RANGE_GET 0x821D
#define MESH_OPCODE_POWER_RANGE_STATUS 0x821E
#define MESH_OPCODE_POWER_DEFAULT_SET 0x821F
#define MESH_OPCODE_POWER_DEFAULT_SET_UNACKED 0x8220
#define MESH_OPCODE_POWER_RANGE_SET 0x8221
#define MESH_OPCODE_POWER_RANGE_SET_UNACKED 0x8222

/* The application's request for a server's status on a context it built itself. */
#define MESH_OPCODE_LOCAL_GET 0xFFFF

/* Application events and their data. */
#define TAVRA_BT_MESH_ONOFF_STATUS 9
#define TAVRA_BT_MESH_LEVEL_STATUS 13
#define TAVRA_BT_MESH_POWER_LEVEL_STATUS 25

/* A Set with the same TID, source and destination within this many seconds repeats the last. */
#define MESH_TRANSACTION_REPEAT_SECONDS 5

typedef struct {
  UINT8 present_onoff;
  UINT8 target_onoff;
  UINT32 remaining_time; /* ms */
} tavra_bt_mesh_onoff_status_data_t;

typedef struct {
  INT16 present_level;
  INT16 target_level;
  UINT32 remaining_time; /* ms */
} tavra_bt_mesh_level_status_data_t;

typedef struct {
  UINT16 present_power;
  UINT16 target_power;
  UINT32 remaining_time; /* ms */
} tavra_bt_mesh_power_level_status_data_t;

/* Element index, event, event data. */
typedef void (*tavra_bt_mesh_onoff_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                      void *p_data);
typedef void (*tavra_bt_mesh_level_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                      void *p_data);
typedef void (*tavra_bt_mesh_default_transition_time_server_callback_t)(UINT8 element_idx,
                                                                        UINT16 event,
                                                                        void *p_data);
typedef void (*tavra_bt_mesh_power_onoff_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                            void *p_data);
typedef void (*tavra_bt_mesh_power_level_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                            void *p_data);

/* ---- on/off ---- */

typedef struct {
  UINT8 element_idx;
  UINT8 transaction_id;
  UINT16 src;
  UINT16 dst;
  UINT32 time_stamp;      /* seconds of the mesh clock at the last accepted Set */
  UINT32 remaining_time;  /* ms, delay included; 0 when idle */
  UINT32 transition_time; /* ms, without the delay */
  UINT8 present_onoff;
  UINT8 target_onoff;
  tavra_bt_mesh_onoff_server_callback_t p_parent_callback;
} mesh_onoff_state_t;

/* One state per element of the node configuration, allocated at the first init. */
extern mesh_onoff_state_t *p_mesh_onoff_server_states;

/* Also initialises the element's default transition time, scene, scheduler and time servers
 * and its transition engine state. */
void tavra_bt_mesh_model_onoff_server_init(UINT8 element_idx,
                                           tavra_bt_mesh_onoff_server_callback_t p_callback,
                                           tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_onoff_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                              const UINT8 *p_data,
                                                              UINT16 data_len);
/* Scene hooks: the target on/off (1 octet). */
UINT16 tavra_bt_mesh_model_onoff_server_scene_store_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                            UINT16 buffer_len);
UINT16 tavra_bt_mesh_model_onoff_server_scene_recall_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                             UINT16 buffer_len,
                                                             UINT32 transition_time,
                                                             UINT32 delay);
/* The application changed the on/off itself: transition aborted, event 9, status published. */
void tavra_bt_mesh_model_onoff_changed(UINT8 element_idx, UINT8 onoff);
/* For bound servers and the scheduler: the present on/off; with no remaining time also the
 * target, and the status is published. */
void mesh_onoff_server_onoff_set(UINT8 element_idx, UINT8 onoff, UINT32 remaining_time);
UINT8 mesh_onoff_server_get_onoff(UINT8 element_idx);
UINT8 mesh_onoff_server_target_onoff_get(UINT8 element_idx);
void mesh_onoff_server_target_onoff_set(UINT8 element_idx, UINT8 onoff);
void mesh_onoff_server_present_onoff_set(UINT8 element_idx, UINT8 onoff);
mesh_onoff_state_t *mesh_onoff_server_find_state(UINT8 element_idx);
void onoff_server_send_status(mesh_onoff_state_t *p_state, tavra_bt_mesh_event_t *p_event);
void onoff_server_send_pub(mesh_onoff_state_t *p_state);
void onoff_server_notify_parent(mesh_onoff_state_t *p_state);
void onoff_server_start_transition(mesh_onoff_state_t *p_state, UINT32 transition_time,
                                   UINT32 delay);

/* ---- level ---- */

typedef struct {
  UINT8 element_idx;
  UINT8 transaction_id;
  UINT16 src;
  UINT16 dst;
  UINT32 time_stamp;
  INT16 target_level;
  INT16 present_level;
  UINT32 remaining_time;
  INT16 level_start;           /* the level at the first message of the Delta Set transaction */
  INT16 move_delta;            /* Delta Level of a running move, 0 when none */
  UINT32 move_transition_time; /* step time of a running move in ms, 0 when none */
  tavra_bt_mesh_level_server_callback_t p_parent_callback;
} mesh_level_state_t;

extern mesh_level_state_t *p_mesh_level_server_states;

/* Also initialises the element's default transition time and scene servers and its transition
 * engine state. */
void tavra_bt_mesh_model_level_server_init(UINT8 element_idx,
                                           tavra_bt_mesh_level_server_callback_t p_callback,
                                           tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_level_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                              const UINT8 *p_data,
                                                              UINT16 data_len);
/* Scene hooks: the present level (2 octets, little-endian). */
UINT16 tavra_bt_mesh_model_level_server_scene_store_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                            UINT16 buffer_len);
UINT16 tavra_bt_mesh_model_level_server_scene_recall_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                             UINT16 buffer_len,
                                                             UINT32 transition_time,
                                                             UINT32 delay);
void tavra_bt_mesh_model_level_changed(UINT8 element_idx, INT16 level);
/* For bound servers: the present level; with no remaining time and no move also the target,
 * and the status is published. */
void mesh_level_server_level_set(UINT8 element_idx, INT16 level, UINT32 remaining_time);
INT16 mesh_level_server_level_get(UINT8 element_idx);
mesh_level_state_t *mesh_level_server_find_state(UINT8 element_idx);
void level_server_send_status(mesh_level_state_t *p_state, tavra_bt_mesh_event_t *p_event);
void level_server_send_pub(mesh_level_state_t *p_state);
void level_server_notify_parent(mesh_level_state_t *p_state);
void level_server_start_transition(mesh_level_state_t *p_state, UINT32 transition_time,
                                   UINT32 delay);

/* ---- default transition time (element 0 only, one per node) ---- */

typedef struct {
  UINT32 time; /* ms */
} mesh_default_transition_time_static_data_t;

typedef struct {
  UINT8 element_idx;
  mesh_default_transition_time_static_data_t static_data;
  tavra_bt_mesh_default_transition_time_server_callback_t p_parent_callback;
} mesh_default_transition_time_state_t;

extern mesh_default_transition_time_state_t *p_mesh_def_trans_time_server_state;

void tavra_bt_mesh_model_default_transition_time_server_init(
    UINT8 element_idx, tavra_bt_mesh_default_transition_time_server_callback_t p_callback,
    tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_default_transition_time_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
/* The node's default transition time in ms; 0 without the server. */
UINT32 mesh_default_transition_time_get(void);
void default_transition_time_server_send_status(mesh_default_transition_time_state_t *p_state,
                                                tavra_bt_mesh_event_t *p_event);

/* ---- power on/off (OnPowerUp) ---- */

#define MESH_ONPOWERUP_OFF 0
#define MESH_ONPOWERUP_DEFAULT 1
#define MESH_ONPOWERUP_RESTORE 2

typedef struct {
  UINT8 onoff_last; /* the last on/off target */
  UINT8 onpowerup;
} mesh_power_onoff_static_data_t;

typedef struct {
  UINT8 element_idx;
  mesh_power_onoff_static_data_t static_data;
  tavra_bt_mesh_power_onoff_server_callback_t p_parent_callback;
} mesh_power_onoff_state_t;

extern mesh_power_onoff_state_t *p_mesh_power_onoff_server_states;

/* Loads or creates the element's record, initialises its on/off server and, on a provisioned
 * node, applies OnPowerUp. */
void tavra_bt_mesh_model_power_onoff_server_init(
    UINT8 element_idx, tavra_bt_mesh_power_onoff_server_callback_t p_callback,
    tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_power_onoff_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_power_onoff_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
void tavra_bt_mesh_model_power_onoff_server_onoff_changed(UINT8 element_idx, UINT8 onoff);
/* For the power level and light servers: the on/off, the last on/off kept. */
void mesh_power_onoff_server_set_onoff(UINT8 element_idx, UINT8 onoff, UINT32 remaining_time);
UINT8 mesh_power_onoff_server_get_onoff(UINT8 element_idx);
UINT8 mesh_power_onoff_server_target_onoff_get(UINT8 element_idx);
void mesh_power_onoff_server_present_onoff_set(UINT8 element_idx, UINT8 onoff);
void mesh_power_onoff_server_target_onoff_set(UINT8 element_idx, UINT8 onoff);
UINT8 mesh_power_onoff_server_onpowerup_get(UINT8 element_idx);
void mesh_power_onoff_server_onpowerup_set(UINT8 element_idx, UINT8 onpowerup);
mesh_power_onoff_state_t *mesh_power_onoff_server_find_state(UINT8 element_idx);

/* ---- power level ---- */

typedef struct {
  UINT16 power_level_last;
  UINT16 power_level_default;
  UINT16 power_level_min;
  UINT16 power_level_max;
} mesh_power_level_static_data_t;

typedef struct {
  UINT8 element_idx;
  UINT8 transaction_id;
  UINT16 src;
  UINT16 dst;
  UINT32 time_stamp;
  UINT16 power_level_actual;
  UINT32 remaining_time;
  UINT8 ignore_initialization_messages;
  mesh_power_level_static_data_t static_data;
  tavra_bt_mesh_power_level_server_callback_t p_parent_callback;
} mesh_power_level_state_t;

extern mesh_power_level_state_t *p_mesh_power_level_server_states;

void tavra_bt_mesh_model_power_level_server_init(
    UINT8 element_idx, tavra_bt_mesh_power_level_server_callback_t p_callback,
    tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_power_level_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_power_level_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
void tavra_bt_mesh_model_power_level_server_level_changed(UINT8 element_idx, UINT16 power);
/* For bound light servers: the actual power with a remaining time; last power and publication
 * only when nothing remains. */
void mesh_power_level_actual_set(UINT8 element_idx, UINT16 power, UINT32 remaining_time);
/* The actual power limited to the range (0 stays 0), nothing else. */
void power_level_actual_set(UINT8 element_idx, UINT16 power);
/* The reported values: 0 while the element's on/off is off. */
UINT16 mesh_power_level_actual_get(UINT8 element_idx);
UINT16 mesh_power_level_last_get(UINT8 element_idx);
/* A non-zero power becomes the last power, stored. */
void mesh_power_level_server_last_set(UINT8 element_idx, UINT16 power);
UINT16 mesh_power_level_server_default_get(UINT8 element_idx);
void mesh_power_level_server_default_set(UINT8 element_idx, UINT16 power);
mesh_power_level_state_t *mesh_power_level_server_find_state(UINT8 element_idx);
/* Scene hooks: the level, the on/off and the actual power. */
UINT16 tavra_bt_mesh_model_power_level_server_scene_store_handler(UINT8 element_idx,
                                                                  UINT8 *p_buffer,
                                                                  UINT16 buffer_len);
UINT16 tavra_bt_mesh_model_power_level_server_scene_recall_handler(UINT8 element_idx,
                                                                   UINT8 *p_buffer,
                                                                   UINT16 buffer_len,
                                                                   UINT32 transition_time,
                                                                   UINT32 delay);

/* ---- storage record ids (the application library's plan; 0 when it runs none) ---- */
extern UINT16 tavra_bt_mesh_default_trans_time_nvram_id_start;
extern UINT16 tavra_bt_mesh_power_onoff_nvram_id_start;
extern UINT16 tavra_bt_mesh_power_level_nvram_id_start;

/* ---- what the servers share ---- */

/* The transaction rule: TRUE when (tid, src, dst) equal the stored ones within 5 s. Otherwise,
 * with `store`, the new transaction is stored. */
tavra_bool_t mesh_server_is_repeated_transaction(UINT8 *p_tid, UINT16 *p_src, UINT16 *p_dst,
                                                 UINT32 *p_time_stamp,
                                                 const tavra_bt_mesh_event_t *p_event, UINT8 tid);
void mesh_server_store_transaction(UINT8 *p_tid, UINT16 *p_src, UINT16 *p_dst,
                                   UINT32 *p_time_stamp, const tavra_bt_mesh_event_t *p_event,
                                   UINT8 tid);
/* The optional Transition Time and Delay octets: FALSE when the time has 0x3F steps; without
 * them (p_params null) the default transition time and no delay. */
tavra_bool_t mesh_server_transition_params(const UINT8 *p_params, UINT32 *p_time,
                                           UINT32 *p_delay);
/* Sends a server's status on the context, or releases it when it would go to the node itself
 * (destination equal to source). */
void mesh_server_send(tavra_bt_mesh_event_t *p_event, UINT16 opcode, const UINT8 *p_params,
                      UINT16 len);
/* Sends a server's message on the context as it stands. */
void mesh_server_send_msg(tavra_bt_mesh_event_t *p_event, UINT16 opcode, const UINT8 *p_params,
                          UINT16 len);
/* Publishes a status through the model's publication; nothing when it has none. */
void mesh_server_publish(UINT8 element_idx, UINT16 model_id, UINT16 opcode, const UINT8 *p_params,
                         UINT16 len);
/* Answers on the context (turned into the reply) when its reply flag is set, else releases it. */
void mesh_server_reply_or_release(tavra_bt_mesh_event_t *p_event, UINT16 opcode,
                                  const UINT8 *p_params, UINT16 len);
/* The scene data of an element's level and on/off servers, in that order: the octets used. A
 * recall hands them their stored values without a transition of their own. */
UINT16 mesh_server_scene_store_level_onoff(UINT8 element_idx, UINT8 *p_buffer, UINT16 buffer_len);
UINT16 mesh_server_scene_recall_level_onoff(UINT8 element_idx, UINT8 *p_buffer, UINT16 buffer_len,
                                            UINT32 delay);
/* The mesh clock in whole seconds. */
UINT32 mesh_server_seconds(void);
/* A stored record of a server, traced as a hex dump when model tracing is on. */
void mesh_server_write_record(UINT16 id, const void *p_data, UINT16 len);
/* Reads a record; the octets read. */
UINT16 mesh_server_read_record(UINT16 id, void *p_data, UINT16 len);
/* The node configuration of an element, or null. */
tavra_bt_mesh_core_config_element_t *mesh_server_element_config(UINT8 element_idx);
/* The number of elements of the node configuration. */
UINT8 mesh_server_elements_num(void);

#endif /* MESH_GENERIC_SERVERS_H */
