/* The node configuration the application hands the core, the table of virtual-address label
 * UUIDs, and the foundation lookups the lower layers use. */
#ifndef MESH_FOUNDATION_H
#define MESH_FOUNDATION_H

#include "mesh/core/mesh_core.h"

/* Feature bits of the node configuration. */
#define MESH_FEATURE_RELAY 0x01
#define MESH_FEATURE_FRIEND 0x02
#define MESH_FEATURE_LOW_POWER 0x04
#define MESH_FEATURE_PROXY 0x08
#define MESH_FEATURE_PB_GATT 0x10
#define MESH_FEATURE_NO_ADV_BEARER 0x20

struct tavra_bt_mesh_event_t;
typedef tavra_bool_t (*tavra_bt_mesh_core_received_msg_handler_t)(
    struct tavra_bt_mesh_event_t *p_event, const UINT8 *params, UINT16 params_len);
typedef void (*tavra_bt_mesh_core_scene_store_handler_t)(UINT8 element_idx, UINT16 nvm_idx);
typedef void (*tavra_bt_mesh_core_scene_recall_handler_t)(UINT8 element_idx, UINT16 nvm_idx,
                                                           UINT32 transition_time,
                                                           UINT32 delay);

typedef struct __attribute__((packed)) {
  UINT16 company_id;
  UINT16 model_id;
  tavra_bt_mesh_core_received_msg_handler_t p_message_handler;
  tavra_bt_mesh_core_scene_store_handler_t p_scene_store_handler;
  tavra_bt_mesh_core_scene_recall_handler_t p_scene_recall_handler;
} tavra_bt_mesh_core_config_model_t;

struct tavra_bt_mesh_core_config_property_t;
struct tavra_bt_mesh_core_config_sensor_t;

typedef struct __attribute__((packed)) {
  UINT16 location;
  UINT32 default_transition_time;
  UINT8 onpowerup_state;
  UINT16 default_level;
  UINT16 range_min;
  UINT16 range_max;
  UINT8 move_rollover;
  UINT8 properties_num;
  struct tavra_bt_mesh_core_config_property_t *properties;
  UINT8 sensors_num;
  struct tavra_bt_mesh_core_config_sensor_t *sensors;
  UINT8 models_num;
  tavra_bt_mesh_core_config_model_t *models;
} tavra_bt_mesh_core_config_element_t;

typedef struct __attribute__((packed)) {
  UINT8 receive_window;
  UINT16 cache_buf_len;
  UINT16 max_lpn_num;
} tavra_bt_mesh_core_config_friend_t;

typedef struct __attribute__((packed)) {
  UINT8 rssi_factor;
  UINT8 receive_window_factor;
  UINT8 min_cache_size_log;
  UINT8 receive_delay;
  UINT32 poll_timeout;
  UINT8 startup_unprovisioned_adv_to;
} tavra_bt_mesh_core_config_low_power_t;

typedef struct __attribute__((packed)) {
  UINT16 ptreq_delay_timer_sec;
  UINT8 flags;
  INT8 wanted_rssi;
} tavra_bt_mesh_core_config_directed_forwarding_t;

typedef struct __attribute__((packed)) {
  UINT16 company_id;
  UINT16 product_id;
  UINT16 vendor_id;
  UINT64 firmware_id;
  UINT16 replay_cache_size;
  UINT16 features;
  UINT16 oob;
  const char *uri;
  tavra_bt_mesh_core_config_friend_t friend_cfg;
  tavra_bt_mesh_core_config_low_power_t low_power;
  tavra_bt_mesh_core_config_directed_forwarding_t directed_forward;
  tavra_bool_t gatt_client_only;
  UINT8 elements_num;
  tavra_bt_mesh_core_config_element_t *elements;
} tavra_bt_mesh_core_config_t;

/* The configuration of the running core, read only; null before initialisation. */
extern const tavra_bt_mesh_core_config_t *mesh_core_config;

/* Label UUIDs of the virtual addresses the node uses. */
#define FOUNDATION_VIRT_ADDR_MAX 8
typedef struct {
  UINT16 short_val;
  UINT8 long_val[16];
} tFOUNDATION_NVM_VIRT_ADDR;
typedef struct {
  UINT8 num;
  tFOUNDATION_NVM_VIRT_ADDR addr[FOUNDATION_VIRT_ADDR_MAX];
} tFOUNDATION_NVM_VIRT_ADDR_CB;
extern tFOUNDATION_NVM_VIRT_ADDR_CB foundation_virt_addr;

/* TRUE when any model of any element subscribes to dst_id. */
tavra_bool_t foundation_find_subs(UINT16 dst_id);

/* The subnet whose node identity runs: a key slot, 253 the connection mode (slot 0), 254 every
 * slot, 255 none. */
extern UINT8 foundation_node_identity_timer_net_key_idx;

#endif /* MESH_FOUNDATION_H */
