/* The light controller: Light LC Server and Light LC Setup Server (SIG models 0x130F and
 * 0x1310). A controller drives the lightness server of a main element; its own models and its
 * Light LC Light OnOff (the generic on/off server there) sit on the LC element, the first
 * element from the main one on that lists model 0x130F. It runs the controller state machine
 * (Off, Standby, Fade On, Run, Fade, Prolong, Fade Standby Auto, Fade Standby Manual) from
 * occupancy reports, Light LC Light OnOff requests and the end of its own lightness drives, and
 * moves the lightness to the On, Prolong or Standby level of the LC element's eighteen
 * light-control properties (read by position). There is no illuminance regulator. Stack task
 * only. */
#ifndef MESH_LIGHT_LC_SERVER_H
#define MESH_LIGHT_LC_SERVER_H

#include "mesh/core/mesh_event.h"
#include "mesh/models/generic_servers.h"
#include "mesh/models/scene_scheduler_server.h"
#include "mesh/models/light_lightness_server.h"
#include "mesh/models/light_server_common.h"

#define MESH_MODEL_ID_LIGHT_LC_SRV 0x130F
#define MESH_MODEL_ID_LIGHT_LC_SETUP_SRV 0x1310

#define MESH_OPCODE_SENSOR_STATUS 0x52
#define MESH_OPCODE_LIGHT_LC_MODE_GET 0x8291
#define MESH_OPCODE_LIGHT_LC_MODE_SET 0x8292
#define MESH_OPCODE_LIGHT_LC_MODE_SET_UNACKED 0x8293
#define MESH_OPCODE_LIGHT_LC_MODE_STATUS 0x8294
#define MESH_OPCODE_LIGHT_LC_OM_GET 0x8295
#define MESH_OPCODE_LIGHT_LC_OM_SET 0x8296
#define MESH_OPCODE_LIGHT_LC_OM_SET_UNACKED 0x8297
#define MESH_OPCODE_LIGHT_LC_OM_STATUS 0x8298
#define MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_GET 0x8299
#define MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET 0x829A
#define MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_SET_UNACKED 0x829B
#define MESH_OPCODE_LIGHT_LC_LIGHT_ONOFF_STATUS 0x829C
#define MESH_OPCODE_LIGHT_LC_PROPERTY_GET 0x829D
#define MESH_OPCODE_LIGHT_LC_PROPERTY_SET 0x62
#define MESH_OPCODE_LIGHT_LC_PROPERTY_SET_UNACKED 0x63
#define MESH_OPCODE_LIGHT_LC_PROPERTY_STATUS 0x64

/* The controller needs this many properties on its LC element, at these positions. */
#define MESH_LIGHT_LC_PROPERTIES_NUM 18
#define MESH_LIGHT_LC_PROP_AMBIENT_LUX_ON 0
#define MESH_LIGHT_LC_PROP_AMBIENT_LUX_PROLONG 1
#define MESH_LIGHT_LC_PROP_AMBIENT_LUX_STANDBY 2
#define MESH_LIGHT_LC_PROP_LIGHTNESS_ON 3
#define MESH_LIGHT_LC_PROP_LIGHTNESS_PROLONG 4
#define MESH_LIGHT_LC_PROP_LIGHTNESS_STANDBY 5
#define MESH_LIGHT_LC_PROP_TIME_FADE 11
#define MESH_LIGHT_LC_PROP_TIME_FADE_ON 12
#define MESH_LIGHT_LC_PROP_TIME_FADE_STANDBY_AUTO 13
#define MESH_LIGHT_LC_PROP_TIME_FADE_STANDBY_MANUAL 14
#define MESH_LIGHT_LC_PROP_TIME_OCCUPANCY_DELAY 15
#define MESH_LIGHT_LC_PROP_TIME_PROLONG 16
#define MESH_LIGHT_LC_PROP_TIME_RUN_ON 17
/* Property values longer than this are never answered or taken. */
#define MESH_LIGHT_LC_PROPERTY_VALUE_MAX 10

/* Controller states. */
#define LIGHT_LC_STATE_OFF 0
#define LIGHT_LC_STATE_STANDBY 1
#define LIGHT_LC_STATE_FADE_ON 2
#define LIGHT_LC_STATE_RUN 3
#define LIGHT_LC_STATE_FADE 4
#define LIGHT_LC_STATE_PROLONG 5
#define LIGHT_LC_STATE_FADE_STANDBY_AUTO 6
#define LIGHT_LC_STATE_FADE_STANDBY_MANUAL 7

/* Events of the state machine. */
#define LIGHT_LC_EVENT_MODE_ON 0
#define LIGHT_LC_EVENT_MODE_OFF 1
#define LIGHT_LC_EVENT_OCCUPANCY_ON 2
#define LIGHT_LC_EVENT_LIGHT_ON 3
#define LIGHT_LC_EVENT_LIGHT_OFF 4
#define LIGHT_LC_EVENT_TIMEOUT 5

/* A Light on or Light off request: the value and its transition time and delay in ms. */
typedef struct {
  UINT8 onoff;
  UINT32 transition_time;
  UINT32 delay;
} tavra_bt_mesh_onoff_set_data_t;

typedef enum {
  LIGHT_LC_ELEMENT_TYPE_MAIN = 0,
  LIGHT_LC_ELEMENT_TYPE_LIGHT_LC = 1
} light_lc_element_type_t;

/* The stored record, 64 bytes little-endian: the modes, the targets of the current state and
 * copies of the property list. */
typedef struct {
  UINT8 lc_mode;
  UINT8 lc_occupancy_mode;
  UINT8 light_onoff_target;
  UINT8 pad0;
  UINT16 linear_output_target;
  UINT16 actual_output_target;
  UINT16 lightness_out_target;
  UINT16 pad1;
  UINT32 lux_level_out_target;
  UINT32 ambient_lux_level_on;
  UINT32 ambient_lux_level_prolong;
  UINT32 ambient_lux_level_standby;
  UINT16 lightness_level_on;
  UINT16 lightness_level_prolong;
  UINT16 lightness_level_standby;
  UINT16 pad2;
  UINT32 time_fade;
  UINT32 time_fade_on;
  UINT32 time_fade_standby_auto;
  UINT32 time_fade_standby_manual;
  UINT32 time_occupancy_delay;
  UINT32 time_prolong;
  UINT32 time_run_on;
} light_lc_static_data_t;

typedef struct mesh_light_lc_state_t {
  struct mesh_light_lc_state_t *p_next;
  UINT8 element_idx;
  UINT8 light_lc_element_idx;
  UINT8 transaction_id; /* the last accepted Light LC Light OnOff Set */
  UINT16 src;
  UINT16 dst;
  UINT32 time_stamp;
  UINT8 state;
  int lightness_present;
  UINT32 remaining_time;
  UINT32 transition_time;
  UINT32 ambient_lux_level;
  UINT16 lightness_out;
  UINT32 lux_level_out;
  UINT16 linear_output;
  UINT8 light_onoff;
  light_lc_static_data_t static_data;
  tavra_bt_mesh_light_lightness_server_callback_t p_parent_callback;
} mesh_light_lc_state_t;

extern mesh_light_lc_state_t *p_mesh_light_lc_server_first_state;
/* The record of a controller is this id + its main element. */
extern UINT16 tavra_bt_mesh_light_lc_nvram_id_start;

void tavra_bt_mesh_model_light_lc_server_init(
    UINT8 element_idx, tavra_bt_mesh_light_lightness_server_callback_t p_callback,
    tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_light_lc_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                 const UINT8 *p_data,
                                                                 UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_light_lc_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
UINT16 tavra_bt_mesh_model_light_lc_server_scene_store_handler(UINT8 element_idx,
                                                              UINT8 *p_buffer,
                                                              UINT16 buffer_len);
UINT16 tavra_bt_mesh_model_light_lc_server_scene_recall_handler(UINT8 element_idx,
                                                               UINT8 *p_buffer,
                                                               UINT16 buffer_len);

/* The application's calls, with the LC element. */
void tavra_bt_mesh_model_light_lc_mode_changed(UINT8 element_idx, const UINT8 *p_status);
void tavra_bt_mesh_model_light_lc_occupancy_mode_changed(UINT8 element_idx, const UINT8 *p_status);
void tavra_bt_mesh_model_light_lc_onoff_changed(UINT8 element_idx,
                                                const tavra_bt_mesh_onoff_set_data_t *p_status);
void tavra_bt_mesh_model_light_lc_occupancy_detected(UINT8 element_idx);

/* The number of occupancy reports in marshalled sensor data (a Sensor Status): 0x004D of
 * length 1 with value 1, 0x0042 of length 1 and 0x004C of length 2 with a non-zero value. The
 * walk ends at the first property that is not all there. */
UINT16 light_lc_count_occupancy(const UINT8 *p_data, UINT16 len);

#endif /* MESH_LIGHT_LC_SERVER_H */
