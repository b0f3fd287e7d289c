/* The light CTL server, its setup server and the CTL temperature server (SIG models 0x1303,
 * 0x1304 and 0x1306). The CTL server sits on a main element, which carries the lightness server
 * it drives; the temperature server on the first element from there on that lists model 0x1306,
 * whose generic level is bound to the temperature. Lightness, temperature and delta UV move in
 * one transition. Of the CTL, HSL and xyL servers of one main element, only the one set last
 * (the startup master) reports to its application and restores its colour at power-up. Stack
 * task only. */
#ifndef MESH_LIGHT_CTL_SERVER_H
#define MESH_LIGHT_CTL_SERVER_H

#include "mesh/core/mesh_event.h"
#include "mesh/models/light_server_common.h"

#define MESH_MODEL_ID_LIGHT_CTL_SRV 0x1303
#define MESH_MODEL_ID_LIGHT_CTL_SETUP_SRV 0x1304
#define MESH_MODEL_ID_LIGHT_CTL_TEMPERATURE_SRV 0x1306

#define MESH_OPCODE_LIGHT_CTL_GET 0x825D
#define MESH_OPCODE_LIGHT_CTL_SET 0x825E
#define MESH_OPCODE_LIGHT_CTL_SET_UNACKED 0x825F
#define MESH_OPCODE_LIGHT_CTL_STATUS 0x8260
#define MESH_OPCODE_LIGHT_CTL_TEMPERATURE_GET 0x8261
#define MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_GET 0x8262
#define MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_STATUS 0x8263
#define MESH_OPCODE_LIGHT_CTL_TEMPERATURE_SET 0x8264
#define MESH_OPCODE_LIGHT_CTL_TEMPERATURE_SET_UNACKED 0x8265
#define MESH_OPCODE_LIGHT_CTL_TEMPERATURE_STATUS 0x8266
#define MESH_OPCODE_LIGHT_CTL_DEFAULT_GET 0x8267
#define MESH_OPCODE_LIGHT_CTL_DEFAULT_STATUS 0x8268
#define MESH_OPCODE_LIGHT_CTL_DEFAULT_SET 0x8269
#define MESH_OPCODE_LIGHT_CTL_DEFAULT_SET_UNACKED 0x826A
#define MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_SET 0x826B
#define MESH_OPCODE_LIGHT_CTL_TEMPERATURE_RANGE_SET_UNACKED 0x826C

/* The temperatures a message may carry, in kelvin. */
#define MESH_LIGHT_CTL_TEMPERATURE_MIN 800
#define MESH_LIGHT_CTL_TEMPERATURE_MAX 20000

/* The one event to the application (startup master only). */
#define TAVRA_BT_MESH_LIGHT_CTL_STATUS 51

typedef void (*tavra_bt_mesh_light_ctl_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                          void *p_data);

typedef struct {
  UINT16 lightness;
  UINT16 temperature;
  UINT16 delta_uv;
} tavra_bt_mesh_light_ctl_data_t;

typedef struct {
  tavra_bt_mesh_light_ctl_data_t present;
  tavra_bt_mesh_light_ctl_data_t target;
  UINT32 remaining_time;
} tavra_bt_mesh_light_ctl_status_data_t;

/* The stored record, 14 bytes little-endian. The last values are the targets of the running or
 * last transition. */
typedef struct {
  UINT16 light_ctl_temperature_last;
  UINT16 light_ctl_temperature_default;
  UINT16 light_ctl_temperature_min;
  UINT16 light_ctl_temperature_max;
  INT16 light_ctl_delta_uv_last;
  INT16 light_ctl_delta_uv_default;
  UINT8 startup_master;
  UINT8 pad;
} light_ctl_static_data;

typedef struct mesh_light_ctl_state_t {
  struct mesh_light_ctl_state_t *p_next;
  UINT8 lightness_element_idx;
  UINT8 temperature_element_idx;
  UINT8 transaction_id; /* shared by CTL Set and CTL Temperature Set */
  UINT16 src;
  UINT16 dst;
  UINT32 time_stamp;
  UINT32 remaining_time;
  UINT16 present_temperature;
  INT16 present_delta_uv;
  UINT8 ignore_startup_from_bound_models;
  light_ctl_static_data static_data;
  tavra_bt_mesh_light_ctl_server_callback_t p_parent_callback;
} mesh_light_ctl_state_t;

extern mesh_light_ctl_state_t *p_mesh_light_ctl_server_first_state;
/* The record of a server is this id + its main element. */
extern UINT16 tavra_bt_mesh_light_ctl_nvram_id_start;

/* Temperature and the bound generic level, over the range Tmin..Tmax. */
INT16 light_ctl_temperature_to_level(UINT16 temperature, UINT16 tmin, UINT16 tmax);
UINT16 light_ctl_level_to_temperature(INT16 level, UINT16 tmin, UINT16 tmax);

void tavra_bt_mesh_model_light_ctl_server_init(
    UINT8 lightness_element_idx, tavra_bt_mesh_light_ctl_server_callback_t p_callback,
    tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_light_ctl_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p_data,
                                                                  UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_light_ctl_temperature_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_light_ctl_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
UINT16 tavra_bt_mesh_model_light_ctl_server_scene_store_handler(UINT8 element_idx,
                                                               UINT8 *p_buffer,
                                                               UINT16 buffer_len);
UINT16 tavra_bt_mesh_model_light_ctl_server_scene_recall_handler(UINT8 element_idx,
                                                                UINT8 *p_buffer,
                                                                UINT16 buffer_len,
                                                                UINT32 transition_time,
                                                                UINT32 delay);
/* The application changed the state itself (ignored while it reports a remaining time). */
void tavra_bt_mesh_model_light_ctl_server_state_changed(
    UINT8 element_idx, const tavra_bt_mesh_light_ctl_status_data_t *p_data);
/* Makes the server of the main element the startup master or not (stored when it changes). */
void tavra_bt_mesh_model_light_ctl_server_set_startup_master(UINT8 element_idx,
                                                             UINT8 startup_master);

#endif /* MESH_LIGHT_CTL_SERVER_H */
