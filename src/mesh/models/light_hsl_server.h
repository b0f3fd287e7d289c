/* The light HSL server, its setup server and the HSL hue and saturation servers (SIG models
 * 0x1307, 0x1308, 0x130A and 0x130B). The HSL server sits on a main element, which carries the
 * lightness server it drives; the hue and saturation servers on the first elements from there
 * on that list 0x130A and 0x130B, whose generic levels are bound to hue and saturation
 * (level = value - 32768). Lightness, hue and saturation move in one transition; the server
 * takes part in the startup-master choice of the CTL server. Stack task only. */
#ifndef MESH_LIGHT_HSL_SERVER_H
#define MESH_LIGHT_HSL_SERVER_H

#include "mesh/core/mesh_event.h"
#include "mesh/models/light_server_common.h"

#define MESH_MODEL_ID_LIGHT_HSL_SRV 0x1307
#define MESH_MODEL_ID_LIGHT_HSL_SETUP_SRV 0x1308
#define MESH_MODEL_ID_LIGHT_HSL_HUE_SRV 0x130A
#define MESH_MODEL_ID_LIGHT_HSL_SATURATION_SRV 0x130B

#define MESH_OPCODE_LIGHT_HSL_GET 0x826D
#define MESH_OPCODE_LIGHT_HSL_HUE_GET 0x826E
#define MESH_OPCODE_LIGHT_HSL_HUE_SET 0x826F
#define MESH_OPCODE_LIGHT_HSL_HUE_SET_UNACKED 0x8270
#define MESH_OPCODE_LIGHT_HSL_HUE_STATUS 0x8271
#define MESH_OPCODE_LIGHT_HSL_SATURATION_GET 0x8272
#define MESH_OPCODE_LIGHT_HSL_SATURATION_SET 0x8273
#define MESH_OPCODE_LIGHT_HSL_SATURATION_SET_UNACKED 0x8274
#define MESH_OPCODE_LIGHT_HSL_SATURATION_STATUS 0x8275
#define MESH_OPCODE_LIGHT_HSL_SET 0x8276
#define MESH_OPCODE_LIGHT_HSL_SET_UNACKED 0x8277
#define MESH_OPCODE_LIGHT_HSL_STATUS 0x8278
#define MESH_OPCODE_LIGHT_HSL_TARGET_GET 0x8279
#define MESH_OPCODE_LIGHT_HSL_TARGET_STATUS 0x827A
#define MESH_OPCODE_LIGHT_HSL_DEFAULT_GET 0x827B
#define MESH_OPCODE_LIGHT_HSL_DEFAULT_STATUS 0x827C
#define MESH_OPCODE_LIGHT_HSL_RANGE_GET 0x827D
#define MESH_OPCODE_LIGHT_HSL_RANGE_STATUS 0x827E
#define MESH_OPCODE_LIGHT_HSL_DEFAULT_SET 0x827F
#define MESH_OPCODE_LIGHT_HSL_DEFAULT_SET_UNACKED 0x8280
#define MESH_OPCODE_LIGHT_HSL_RANGE_SET 0x8281
#define MESH_OPCODE_LIGHT_HSL_RANGE_SET_UNACKED 0x8282

/* The one event to the application (startup master only). */
#define TAVRA_BT_MESH_LIGHT_HSL_STATUS 65

typedef void (*tavra_bt_mesh_light_hsl_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                          void *p_data);

typedef struct {
  UINT16 lightness;
  UINT16 hue;
  UINT16 saturation;
} tavra_bt_mesh_light_hsl_data_t;

typedef struct {
  tavra_bt_mesh_light_hsl_data_t present;
  UINT32 remaining_time;
} tavra_bt_mesh_light_hsl_status_data_t;

/* Which element a state lookup matches. */
typedef enum {
  LIGHT_HSL_ELEMENT_TYPE_LIGHTNESS = 0,
  LIGHT_HSL_ELEMENT_TYPE_HUE = 1,
  LIGHT_HSL_ELEMENT_TYPE_SATURATION = 2
} light_hsl_element_type_t;

/* The stored record, 18 bytes little-endian; the last values are the targets of the running or
 * last transition. */
typedef struct {
  UINT16 light_hsl_hue_last;
  UINT16 light_hsl_hue_default;
  UINT16 light_hsl_hue_min;
  UINT16 light_hsl_hue_max;
  UINT16 light_hsl_saturation_last;
  UINT16 light_hsl_saturation_default;
  UINT16 light_hsl_saturation_min;
  UINT16 light_hsl_saturation_max;
  UINT8 startup_master;
  UINT8 pad;
} light_hsl_static_data;

typedef struct mesh_light_hsl_state_t {
  struct mesh_light_hsl_state_t *p_next;
  UINT8 lightness_element_idx;
  UINT8 hue_element_idx;
  UINT8 saturation_element_idx;
  UINT8 transaction_id; /* shared by HSL, Hue and Saturation Set */
  UINT16 src;
  UINT16 dst;
  UINT32 time_stamp;
  UINT32 remaining_time;
  UINT16 present_hue;
  UINT16 present_saturation;
  UINT8 ignore_startup_from_bound_models;
  light_hsl_static_data static_data;
  tavra_bt_mesh_light_hsl_server_callback_t p_parent_callback;
} mesh_light_hsl_state_t;

extern mesh_light_hsl_state_t *p_mesh_light_hsl_server_first_state;
/* The record of a server is this id + its main element. */
extern UINT16 tavra_bt_mesh_light_hsl_nvram_id_start;

void tavra_bt_mesh_model_light_hsl_server_init(
    UINT8 lightness_element_idx, tavra_bt_mesh_light_hsl_server_callback_t p_callback,
    tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_model_light_hsl_server_message_handler(tavra_bt_mesh_event_t *p_event,
                                                                  const UINT8 *p_data,
                                                                  UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_light_hsl_hue_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_light_hsl_saturation_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
tavra_bool_t tavra_bt_mesh_model_light_hsl_setup_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
UINT16 tavra_bt_mesh_model_light_hsl_server_scene_store_handler(UINT8 element_idx,
                                                               UINT8 *p_buffer,
                                                               UINT16 buffer_len);
UINT16 tavra_bt_mesh_model_light_hsl_server_scene_recall_handler(UINT8 element_idx,
                                                                UINT8 *p_buffer,
                                                                UINT16 buffer_len,
                                                                UINT32 transition_time,
                                                                UINT32 delay);
void tavra_bt_mesh_model_light_hsl_server_state_changed(
    UINT8 element_idx, const tavra_bt_mesh_light_hsl_status_data_t *p_data);
void tavra_bt_mesh_model_light_hsl_server_set_startup_master(UINT8 element_idx,
                                                             UINT8 startup_master);

#endif /* MESH_LIGHT_HSL_SERVER_H */
