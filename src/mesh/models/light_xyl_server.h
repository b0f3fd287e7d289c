/* The light xyL server and its setup server (SIG models 0x130C and 0x130D): the CIE 1931 x and
 * y chromaticity of one element, which also carries the lightness server it drives. Lightness,
 * x and y move in one transition; the server takes part in the startup-master choice of the
 * CTL server. x and y have no generic level binding. Stack task only. */
#ifndef MESH_LIGHT_XYL_SERVER_H
#define MESH_LIGHT_XYL_SERVER_H

#include "mesh/core/mesh_event.h"
#include "mesh/models/light_server_common.h"

#define MESH_MODEL_ID_LIGHT_XYL_SRV 0x130C
#define MESH_MODEL_ID_LIGHT_XYL_SETUP_SRV 0x130D

#define MESH_OPCODE_LIGHT_XYL_GET 0x8283
#define MESH_OPCODE_LIGHT_XYL_SET 0x8284
#define MESH_OPCODE_LIGHT_XYL_SET_UNACKED 0x8285
#define MESH_OPCODE_LIGHT_XYL_STATUS 0x8286
#define MESH_OPCODE_LIGHT_XYL_TARGET_GET 0x8287
#define MESH_OPCODE_LIGHT_XYL_TARGET_STATUS 0x8288
#define MESH_OPCODE_LIGHT_XYL_DEFAULT_GET 0x8289
#define MESH_OPCODE_LIGHT_XYL_DEFAULT_STATUS 0x828A
#define MESH_OPCODE_LIGHT_XYL_RANGE_GET 0x828B
#define MESH_OPCODE_LIGHT_XYL_RANGE_STATUS 0x828C
#define MESH_OPCODE_LIGHT_XYL_DEFAULT_SET 0x828D
#define MESH_OPCODE_LIGHT_XYL_DEFAULT_SET_UNACKED 0x828E
#define MESH_OPCODE_LIGHT_XYL_RANGE_SET 0x828F
#define MESH_OPCODE_LIGHT_XYL_RANGE_SET_UNACKED 0x8290

/* The one event to the application (startup master only). */
#define TAVRA_BT_MESH_LIGHT_XYL_STATUS 77

typedef void (*tavra_bt_mesh_light_xyl_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                          void *p_data);

typedef struct {
  UINT16 lightness;
  UINT16 x;
  UINT16 y;
} tavra_bt_mesh_light_xyl_data_t;

typedef struct {
  tavra_bt_mesh_light_xyl_data_t present;
  UINT32 remaining_time;
} tavra_bt_mesh_light_xyl_status_data_t;

/* The application's defaults and ranges for fresh records. */
typedef struct {
  UINT16 x_default;
  UINT16 x_min;
  UINT16 x_max;
  UINT16 y_default;
  UINT16 y_min;
  UINT16 y_max;
} tavra_bt_mesh_light_xyl_xy_settings_t;

/* The stored record, 18 bytes little-endian. */
typedef struct {
  UINT16 light_xyl_x_last;
  UINT16 light_xyl_x_default;
  UINT16 light_xyl_x_min;
  UINT16 light_xyl_x_max;
  UINT16 light_xyl_y_last;
  UINT16 light_xyl_y_default;
  UINT16 light_xyl_y_min;
  UINT16 light_xyl_y_max;
  UINT8 startup_master;
  UINT8 pad;
} light_xyl_static_data;

typedef struct mesh_light_xyl_state_t {
  struct mesh_light_xyl_state_t *p_next;
  UINT8 element_idx;
  UINT8 transaction_id;
  UINT16 src;
  UINT16 dst;
  UINT32 time_stamp;
  UINT32 remaining_time;
  UINT16 present_x;
  UINT16 present_y;
  UINT8 ignore_startup_from_bound_models;
  light_xyl_static_data static_data;
  tavra_bt_mesh_light_xyl_server_callback_t p_parent_callback;
} mesh_light_xyl_state_t;

extern mesh_light_xyl_state_t *p_mesh_light_xyl_server_first_state;
/* The settings of the last initialisation, shared by every xyL server. */
extern const tavra_bt_mesh_light_xyl_xy_settings_t *p_mesh_light_xy_settings;
/* The record of a server is this id + its element. */
extern UINT16 tavra_bt_mesh_light_xyl_nvram_id_start;

void tavra_bt_mesh_model_light_xyl_server_init(UINT8 element_idx,
                                               tavra_bt_mesh_light_xyl_server_callback_t p_callback,
                                               const tavra_bt_mesh_light_xyl_xy_settings_t *p_xy,
                                               tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_light_xyl_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p_data,
                                                                  UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_light_xyl_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
UINT16 tavra_bt_mesh_model_light_xyl_server_scene_store_handler(UINT8 element_idx,
                                                               UINT8 *p_buffer,
                                                               UINT16 buffer_len);
UINT16 tavra_bt_mesh_model_light_xyl_server_scene_recall_handler(UINT8 element_idx,
                                                                UINT8 *p_buffer,
                                                                UINT16 buffer_len,
                                                                UINT32 transition_time,
                                                                UINT32 delay);
void tavra_bt_mesh_model_light_xyl_server_state_changed(
    UINT8 element_idx, const tavra_bt_mesh_light_xyl_status_data_t *p_data);
void tavra_bt_mesh_model_light_xyl_server_set_startup_master(UINT8 element_idx,
                                                             UINT8 startup_master);

#endif /* MESH_LIGHT_XYL_SERVER_H */
