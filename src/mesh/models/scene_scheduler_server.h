/* The scene server (a scene is the concatenated state of every model with a scene store hook,
 * kept in one storage record, recalled through the recall hooks with a transition) and the
 * scheduler server (up to 16 stored actions run when the application's seconds-to-event
 * function says they are due). One state each for the node. Stack task only. */
#ifndef MESH_SCENE_SCHEDULER_SERVER_H
#define MESH_SCENE_SCHEDULER_SERVER_H

#include "mesh/core/mesh_event.h"

#define MESH_MODEL_ID_SCENE_SRV 0x1203
#define MESH_MODEL_ID_SCENE_SETUP_SRV 0x1204
#define MESH_MODEL_ID_SCHEDULER_SRV 0x1206
#define MESH_MODEL_ID_SCHEDULER_SETUP_SRV 0x1207

#define MESH_OPCODE_SCENE_GET 0x8241
#define MESH_OPCODE_SCENE_RECALL 0x8242
#define MESH_OPCODE_SCENE_RECALL_UNACKED 0x8243
#define MESH_OPCODE_SCENE_STATUS 0x5E
#define MESH_OPCODE_SCENE_REGISTER_GET 0x8244
#define MESH_OPCODE_SCENE_REGISTER_STATUS 0x8245
#define MESH_OPCODE_SCENE_STORE 0x8246
#define MESH_OPCODE_SCENE_STORE_UNACKED 0x8247
#define MESH_OPCODE_SCENE_DELETE 0x829E
#define MESH_OPCODE_SCENE_DELETE_UNACKED 0x829F
#define MESH_OPCODE_SCHEDULER_ACTION_GET 0x8248
#define MESH_OPCODE_SCHEDULER_ACTION_STATUS 0x5F
#define MESH_OPCODE_SCHEDULER_GET 0x8249
#define MESH_OPCODE_SCHEDULER_STATUS 0x824A
#define MESH_OPCODE_SCHEDULER_ACTION_SET 0x60
#define MESH_OPCODE_SCHEDULER_ACTION_SET_UNACKED 0x61

#define MESH_SCENE_STATUS_SUCCESS 0
#define MESH_SCENE_STATUS_REGISTER_FULL 1
#define MESH_SCENE_STATUS_NOT_FOUND 2

/* A scene record holds at most this many octets; the register stops growing at 252. */
#define MESH_SCENE_RECORD_MAX 255
#define MESH_SCENE_REGISTER_MAX 252

typedef void (*tavra_bt_mesh_scene_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                      void *p_data);
typedef void (*tavra_bt_mesh_scheduler_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                          void *p_data);

typedef struct {
  UINT8 transaction_id;
  UINT16 src;
  UINT16 dst;
  UINT32 time_stamp;
  UINT16 current_scene; /* 0 none */
  UINT16 target_scene;  /* the scene being recalled with a transition */
  UINT64 recall_complete_time;
  tavra_timer_t timer;
  tavra_bt_mesh_scene_server_callback_t p_parent_callback;
} mesh_scene_state_t;

typedef struct __attribute__((packed)) {
  UINT16 scene_number;
  UINT16 nvram_id;
} scene_register_entry_t;

extern mesh_scene_state_t mesh_scene_server_state;

void tavra_bt_mesh_model_scene_server_init(tavra_bt_mesh_scene_server_callback_t p_callback,
                                           tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_scene_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                              const UINT8 *p_data,
                                                              UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_scene_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
/* The application changed stored states: no scene is current any more. */
void tavra_bt_mesh_model_scene_data_changed(void);
/* Recalls a stored scene and answers on the context (also used by the scheduler). */
void mesh_scene_server_execute_recall(tavra_bt_mesh_event_t *p_event, UINT16 scene_number,
                                      UINT32 transition_time, UINT32 delay);
void scene_server_delete_all(void);
/* The register: a stored scene's record id; a new scene's (FALSE when the register or the
 * range is full); a scene taken out (FALSE when it was not stored). */
tavra_bool_t scene_server_find_nvram_id(UINT16 scene_number, UINT16 *p_id);
tavra_bool_t scene_server_allocate_nvram_id(UINT16 scene_number, UINT16 *p_id);
tavra_bool_t scene_server_free_nvram_id(UINT16 scene_number);
void scene_server_send_status(tavra_bt_mesh_event_t *p_event, UINT8 status);
void scene_server_register_status_send(tavra_bt_mesh_event_t *p_event, UINT8 status);

/* A scheduled action as stored (20 octets). */
#define MESH_SCHEDULER_ACTION_OFF 0
#define MESH_SCHEDULER_ACTION_ON 1
#define MESH_SCHEDULER_ACTION_SCENE_RECALL 2
#define MESH_SCHEDULER_ACTION_NONE 15
typedef struct {
  UINT16 month; /* 12-bit month mask */
  UINT8 year;
  UINT8 day;
  UINT8 hour;
  UINT8 minute;
  UINT8 second;
  UINT8 day_of_week; /* 7-bit mask */
  UINT8 action;
  UINT16 scene_number;
  UINT32 transition_time; /* ms */
  UINT32 timestamp;
} scheduler_event_t;
static_assert(sizeof(scheduler_event_t) == 20, "a scheduler record is 20 octets");

typedef struct {
  tavra_timer_t timer;
  tavra_bt_mesh_scheduler_server_callback_t p_parent_callback;
} mesh_scheduler_state_t;

extern mesh_scheduler_state_t mesh_scheduler_server_state;

/* Seconds until the entry is next due (0: now). */
typedef UINT32 (*tavra_bt_mesh_scheduler_seconds_to_event_t)(const scheduler_event_t *p_entry);
extern tavra_bt_mesh_scheduler_seconds_to_event_t p_mesh_scheduler_seconds_to_event;

/* The calendar the application's seconds-to-event function may step. */
typedef struct {
  UINT16 year;
  UINT8 month; /* 0-11 */
  UINT8 day;   /* from 0 */
  UINT8 hour;
  UINT8 minute;
  UINT8 second;
  UINT8 days_in_month;
  UINT8 day_of_week;
} tavra_bt_mesh_time_t;
void next_second(tavra_bt_mesh_time_t *p_time);
void next_minute(tavra_bt_mesh_time_t *p_time);
void next_hour(tavra_bt_mesh_time_t *p_time);
void next_day(tavra_bt_mesh_time_t *p_time);
void next_month(tavra_bt_mesh_time_t *p_time);

void tavra_bt_mesh_model_scheduler_server_init(
    tavra_bt_mesh_scheduler_server_callback_t p_callback, tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_scheduler_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p_data,
                                                                  UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_scheduler_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
/* One schedule pass: runs what is due, arms the timer for the nearest entry. */
void scheduler_process_schedule(mesh_scheduler_state_t *p_state);
void scheduler_execute_event(UINT8 index);
void scheduler_delete_all(void);
/* The application function's answer for an entry; 0 without one. */
UINT32 scheduler_get_seconds_to_event(const scheduler_event_t *p_entry);

/* Storage record ids (the application library's plan; 0 when it runs none) and sizes. */
extern UINT16 tavra_bt_mesh_scene_register_nvram_id;
extern UINT16 tavra_bt_mesh_scene_nvram_id_start;
extern UINT16 tavra_bt_mesh_scene_nvram_id_end;
extern UINT16 tavra_bt_mesh_scheduler_nvram_id_start;
extern UINT8 tavra_bt_mesh_scheduler_events_max_num;

#endif /* MESH_SCENE_SCHEDULER_SERVER_H */
