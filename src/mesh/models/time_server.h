/* The time server: one set of time states for the node (Time, Time Zone, TAI-UTC Delta, Time
 * Role) on the platform's real-time clock, read and written as local calendar time, with the
 * scheduled zone and delta changes applied by two timers. Stack task only. */
#ifndef MESH_TIME_SERVER_H
#define MESH_TIME_SERVER_H

#include "mesh/core/mesh_event.h"

#define MESH_MODEL_ID_TIME_SRV 0x1200
#define MESH_MODEL_ID_TIME_SETUP_SRV 0x1201

#define MESH_OPCODE_TIME_GET 0x8237
#define MESH_OPCODE_TIME_SET 0x5C
#define MESH_OPCODE_TIME_STATUS 0x5D
#define MESH_OPCODE_TIME_ROLE_GET 0x8238
#define MESH_OPCODE_TIME_ROLE_SET 0x8239
#define MESH_OPCODE_TIME_ROLE_STATUS 0x823A
#define MESH_OPCODE_TIME_ZONE_GET 0x823B
#define MESH_OPCODE_TIME_ZONE_SET 0x823C
#define MESH_OPCODE_TIME_ZONE_STATUS 0x823D
#define MESH_OPCODE_TAI_UTC_DELTA_GET 0x823E
#define MESH_OPCODE_TAI_UTC_DELTA_SET 0x823F
#define MESH_OPCODE_TAI_UTC_DELTA_STATUS 0x8240

#define MESH_TIME_ROLE_NONE 0
#define MESH_TIME_ROLE_AUTHORITY 1
#define MESH_TIME_ROLE_RELAY 2
#define MESH_TIME_ROLE_CLIENT 3

/* The application event of a new calendar time (RtcTime). */
#define TAVRA_BT_MESH_TIME_CHANGED 141

/* The encodings' zero points: zone offset 64 is UTC, TAI-UTC delta 255 is 0 s. */
#define MESH_TIME_ZONE_OFFSET_ZERO 64
#define MESH_TAI_UTC_DELTA_ZERO 255
/* A pending change is looked at again at least this often (seconds). */
#define MESH_TIME_CHANGE_CHECK_MAX_S 3600

typedef struct {
  UINT64 tai_seconds; /* 40 bits */
  UINT8 subsecond;
  UINT8 uncertainty;
  UINT8 time_authority;
  UINT16 tai_utc_delta_current;
  UINT8 time_zone_offset_current;
} tavra_bt_mesh_time_state_msg_t;

typedef struct {
  UINT8 time_zone_offset_current;
  UINT8 time_zone_offset_new;
  UINT64 tai_of_zone_change;
} tavra_bt_mesh_time_zone_status_t;

typedef struct {
  UINT16 tai_utc_delta_current;
  UINT16 tai_utc_delta_new;
  UINT64 tai_of_delta_change;
} tavra_bt_mesh_time_tai_utc_delta_status_t;

typedef struct {
  tavra_bt_mesh_time_state_msg_t time_state;
  tavra_bt_mesh_time_zone_status_t zone_state;
  tavra_bt_mesh_time_tai_utc_delta_status_t utc_delta;
} mesh_time_t;

/* Event, context (or null), data. */
typedef void (*tavra_bt_mesh_time_server_callback_t)(UINT16 event, tavra_bt_mesh_event_t *p_event,
                                                     void *p_data);

typedef struct {
  mesh_time_t time;
  UINT8 role;
  tavra_timer_t utc_delta_timer;
  tavra_timer_t zone_change_timer;
  tavra_bt_mesh_time_server_callback_t p_parent_callback;
} mesh_time_state_t;

extern mesh_time_state_t *p_mesh_time_server_state;

void tavra_bt_mesh_model_time_server_init(tavra_bt_mesh_time_server_callback_t p_callback,
                                          tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_time_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                             const UINT8 *p_data, UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_time_setup_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                   const UINT8 *p_data,
                                                                   UINT16 data_len);
/* Time Status with TTL 0 for roles 1 and 2; otherwise the context is released and
 * TAVRA_BADARG returned. */
tavra_result_t tavra_bt_mesh_model_time_server_status_send(tavra_bt_mesh_event_t *p_event,
                                                           const tavra_bt_mesh_time_state_msg_t *p_state);
void tavra_bt_mesh_model_time_server_zone_status_send(tavra_bt_mesh_event_t *p_event,
                                                      const tavra_bt_mesh_time_zone_status_t *p_state);
void tavra_bt_mesh_model_time_server_tai_utc_delta_status_send(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_time_tai_utc_delta_status_t *p_state);

/* The scheduled change checks (timer expiries; also run after each Zone or Delta Set): the
 * change is applied once the clock has reached its change point, else the timer waits for it
 * (at most an hour at a time). */
void timer_server_zone_change_timeout(uintptr_t param);
void timer_server_tai_utc_delta_change_timeout(uintptr_t param);

/* Local calendar time (year in full, month 1-12, day 1-31) and TAI seconds, with the node's zone offset and TAI-UTC delta (the
 * pending delta change taken into account). */
UINT64 local_utc_to_tai(const RtcTime *p_time, const mesh_time_t *p_state);
void tai_to_utc_local_time(UINT64 tai_seconds, const mesh_time_t *p_state, RtcTime *p_time);

#endif /* MESH_TIME_SERVER_H */
