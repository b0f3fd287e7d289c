/* The generic on/off, level, power on/off, default transition time and scene servers as the
 * light servers use them. */
#ifndef MESH_LIGHT_GENERIC_STANDINS_H
#define MESH_LIGHT_GENERIC_STANDINS_H

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_event.h"

/* Lets a light server drive the generic servers bound to its elements. It starts one with a
   callback, pushes values into it through the setters along with the time left in a transition,
   and hears of changes through the callback as an event number with untyped data. The scene
   handlers append a bound state to the light server's own scene data and read it back. Servers are
   picked by element index. */
#define TAVRA_BT_MESH_ONOFF_STATUS 9
#define TAVRA_BT_MESH_LEVEL_STATUS 13

typedef struct {
  UINT8 present_onoff;
  UINT8 target_onoff;
  UINT32 remaining_time;
} tavra_bt_mesh_onoff_status_data_t;

/* The HSL server adds 32768 to present_level to get its own value, so level -32768 becomes 0 and
   32767 becomes 65535. It takes remaining_time 0 as the end of the movement and publishes then. */
typedef struct {
  INT16 present_level;
  INT16 target_level;
  UINT32 remaining_time;
} tavra_bt_mesh_level_status_data_t;

typedef struct {
  UINT8 onoff;
  UINT32 transition_time;
  UINT32 delay;
} tavra_bt_mesh_onoff_set_data_t;

typedef void (*tavra_bt_mesh_onoff_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                      void *p_data);
/* p_data carries no type, so the receiver must check the event number before casting it, as the
   HSL server does with TAVRA_BT_MESH_LEVEL_STATUS. */
typedef void (*tavra_bt_mesh_level_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                      void *p_data);
typedef void (*tavra_bt_mesh_power_onoff_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                            void *p_data);
typedef void (*tavra_bt_mesh_scene_server_callback_t)(UINT8 element_idx, UINT16 event,
                                                      void *p_data);

/* Packing removes the padding, so value lies at offset 5 and is not aligned. Read it through the
   struct; do not take its address as an ordinary UINT8 **. */
struct tavra_bt_mesh_core_config_property_t {
  UINT16 id;
  UINT8 type;
  UINT8 user_access;
  UINT8 max_len;
  UINT8 *value;
} __attribute__((packed));
typedef struct tavra_bt_mesh_core_config_property_t tavra_bt_mesh_core_config_property_t;

void tavra_bt_mesh_model_onoff_server_init(UINT8 element_idx,
                                           tavra_bt_mesh_onoff_server_callback_t p_callback,
                                           tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_level_server_init(UINT8 element_idx,
                                           tavra_bt_mesh_level_server_callback_t p_callback,
                                           tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_power_onoff_server_init(
    UINT8 element_idx, tavra_bt_mesh_power_onoff_server_callback_t p_callback,
    tavra_bool_t is_provisioned);
void tavra_bt_mesh_model_scene_server_init(tavra_bt_mesh_scene_server_callback_t p_callback,
                                           tavra_bool_t is_provisioned);

UINT8 mesh_onoff_server_get_onoff(UINT8 element_idx);
void mesh_onoff_server_onoff_set(UINT8 element_idx, UINT8 onoff, UINT32 remaining_time);
/* The level is signed: a light value of 40000 is passed as 40000 - 32768 = 7232. */
void mesh_level_server_level_set(UINT8 element_idx, INT16 level, UINT32 remaining_time);
INT16 mesh_level_server_level_get(UINT8 element_idx);
UINT32 mesh_default_transition_time_get(void);

UINT8 mesh_power_onoff_server_get_onoff(UINT8 element_idx);
UINT8 mesh_power_onoff_server_target_onoff_get(UINT8 element_idx);
void mesh_power_onoff_server_set_onoff(UINT8 element_idx, UINT8 onoff, UINT32 remaining_time);
void mesh_power_onoff_server_target_onoff_set(UINT8 element_idx, UINT8 onoff);
void mesh_power_onoff_server_present_onoff_set(UINT8 element_idx, UINT8 onoff);
UINT8 mesh_power_onoff_server_onpowerup_get(UINT8 element_idx);

UINT16 tavra_bt_mesh_model_onoff_server_scene_store_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                           UINT16 buffer_len);
UINT16 tavra_bt_mesh_model_onoff_server_scene_recall_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                            UINT16 buffer_len,
                                                            UINT32 transition_time, UINT32 delay);
/* The result is the number of bytes used, which the HSL server adds to its offset to place the
   next state. */
UINT16 tavra_bt_mesh_model_level_server_scene_store_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                           UINT16 buffer_len);
UINT16 tavra_bt_mesh_model_level_server_scene_recall_handler(UINT8 element_idx, UINT8 *p_buffer,
                                                            UINT16 buffer_len,
                                                            UINT32 transition_time, UINT32 delay);

#endif /* MESH_LIGHT_GENERIC_STANDINS_H */
