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

/* A property of an element: id, kind (0 client, 1 admin, 2 manufacturer), user access (bit 0
 * readable, bit 1 writable), value length and the application's value buffer. */
typedef struct __attribute__((packed)) tavra_bt_mesh_core_config_property_t {
  UINT16 id;
  UINT8 type;
  UINT8 user_access;
  UINT8 max_len;
  UINT8 *value;
} tavra_bt_mesh_core_config_property_t;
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
typedef struct __attribute__((packed)) {
  UINT16 short_val;
  UINT8 long_val[16];
} tFOUNDATION_NVM_VIRT_ADDR;
typedef struct __attribute__((packed)) {
  UINT8 num;
  tFOUNDATION_NVM_VIRT_ADDR addr[FOUNDATION_VIRT_ADDR_MAX];
} tFOUNDATION_NVM_VIRT_ADDR_CB;
extern tFOUNDATION_NVM_VIRT_ADDR_CB foundation_virt_addr;

/* The run-time configuration of every model, and its stored image: per element a 4-byte
 * header and a 47-byte record per model, packed, little-endian. */
#define FOUNDATION_SUBS_MAX 8
#define FOUNDATION_BIND_MAX 8
typedef struct __attribute__((packed)) {
  UINT16 address;     /* 0: publication disabled */
  UINT16 app_key_idx; /* global index */
  UINT8 flags;        /* bit 0 friendship credentials; bit 1 the application publishes itself */
  UINT8 period;
  UINT8 ttl;
  UINT8 retransmit; /* bits 0-4 interval steps, bits 5-7 count */
} tFOUNDATION_NVM_MODEL_PUBLICATION;
typedef struct __attribute__((packed)) {
  UINT8 idx;
  UINT16 element_idx_or_company_id; /* in memory the element; stored, the row's company */
  UINT16 unused_or_model_id;        /* stored, the row's model */
  tFOUNDATION_NVM_MODEL_PUBLICATION publish;
  UINT8 subs_num;
  UINT8 app_bind_num;
  UINT16 subs_list[FOUNDATION_SUBS_MAX];
  UINT16 app_bind[FOUNDATION_BIND_MAX];
} tFOUNDATION_NVM_MODEL;
typedef struct __attribute__((packed)) {
  UINT8 idx;
  UINT16 location;
  UINT8 models_num;
  /* models_num tFOUNDATION_NVM_MODEL records follow */
} tFOUNDATION_NVM_ELEMENT;
#define FOUNDATION_PUB_FLAG_FRIEND_CRED 0x01
#define FOUNDATION_PUB_FLAG_APP_PERIOD 0x02

extern UINT8 *foundation_config;
extern UINT32 foundation_config_len;
/* The model records of an element of the image. */
tFOUNDATION_NVM_MODEL *foundation_element_models(tFOUNDATION_NVM_ELEMENT *p_element);

/* Static foundation data: bit 0 of state set once Composition Data was sent on the current
 * connection; the URI of the unprovisioned beacon, encoded, with its hash. */
typedef struct {
  UINT8 state;
  UINT8 uri_hash[4];
  UINT8 uri_len;
  char uri[29];
} tFOUNDATION_CONFIG;
extern tFOUNDATION_CONFIG foundation_static_config;

/* The application's message-handler lookup and publication callbacks. */
typedef tavra_bt_mesh_core_received_msg_handler_t (*tavra_bt_mesh_core_get_msg_handler_callback_t)(
    UINT16 company_id, UINT16 opcode, UINT16 *p_model_id, tavra_bool_t *p_dont_save_rpl);
typedef tavra_bool_t (*tavra_bt_mesh_core_publication_callback_t)(UINT8 element_idx,
                                                                 UINT16 company_id,
                                                                 UINT16 model_id, UINT16 period);
/* A health fault test: writes the test's fault codes into the array and returns their number,
 * or 0xFF when the test or company is not known. */
typedef UINT8 (*tavra_bt_mesh_core_fault_test_cb_t)(UINT8 element_idx, UINT8 test_id,
                                                   UINT16 company_id, UINT8 fault_array_size,
                                                   UINT8 *fault_array);
typedef void (*tavra_bt_mesh_core_attention_cb_t)(UINT8 element_idx, UINT8 seconds);
extern tavra_bt_mesh_core_get_msg_handler_callback_t foundation_get_msg_handler_callback;
extern tavra_bt_mesh_core_publication_callback_t foundation_pub_callback;
/* The credentials the last access message came under, for the foundation servers' replies. */
extern int foundation_rcv_sec_type;

tavra_bool_t foundation_init(const tavra_bt_mesh_core_config_t *config,
                             tavra_bt_mesh_core_get_msg_handler_callback_t callback,
                             tavra_bt_mesh_core_publication_callback_t pub_callback,
                             tavra_bt_mesh_core_fault_test_cb_t fault_test_cb,
                             tavra_bt_mesh_core_attention_cb_t attention_cb);
void foundation_reset(tavra_bool_t save);
int tavra_bt_mesh_get_node_config_size(const tavra_bt_mesh_core_config_t *config);
tavra_bool_t foundation_handle(UINT16 dst_id, UINT16 src_id, UINT8 local_app_key_idx, UINT8 ttl,
                               INT8 rssi, UINT16 opcode, UINT16 op_company_id,
                               tavra_bool_t dev_key_clnt, const UINT8 *params, UINT16 params_len,
                               int sec_type, UINT8 net_key_idx);
UINT16 foundation_opcode_to_model_(UINT16 opcode);
/* Visits every model: 0 continue, 1 stop (the scan gives FALSE), 2 next element. */
typedef int (*foundation_scan_cb_t)(tFOUNDATION_NVM_ELEMENT *p_element,
                                    tFOUNDATION_NVM_MODEL *p_model, void *p_context);
tavra_bool_t foundation_scan_models(foundation_scan_cb_t cb, void *p_context);
/* TRUE when any model of any element subscribes to dst_id. */
tavra_bool_t foundation_find_subs(UINT16 dst_id);
UINT8 foundation_get_subs_num(UINT16 *p_list, UINT8 size);
tavra_bool_t foundation_find_appkey_(UINT16 appkey_global_idx, UINT8 *p_local_app_idx,
                                     UINT8 *p_local_net_idx, UINT16 *p_net_global_idx);
UINT8 foundation_add_virt_addr(UINT16 virt_addr, const UINT8 *label_uuid);
UINT16 foundation_add_virt_addr_uuid(const UINT8 *label_uuid);
UINT8 foundation_find_virt_addr_uuid(const UINT8 *label_uuid);
UINT32 foundation_period_to_ms(UINT8 period);
tavra_bool_t foundation_pub_init(tavra_bool_t save);
UINT64 foundation_get_earliest_timer_end(void);
void foundation_add_addr_flt(void);
tavra_bool_t foundation_write_config_(void);
struct tavra_bt_mesh_event_t;
tavra_result_t tavra_bt_mesh_core_get_publication(struct tavra_bt_mesh_event_t *p_event);
extern UINT64 foundation_pub_timer_end;
/* A message of the core itself (a received heartbeat, a Filter Status) handed to the handler
 * the application's lookup gives for (lookup_company, 0xFFFF): an event of company 0xFFFE,
 * element 0, with the opcode, TTL, addresses and the network key's global index. The source's
 * replay entry is saved when the handler takes it. */
void foundation_handle_core_msg(UINT16 lookup_company, UINT16 opcode, UINT16 src, UINT16 dst,
                                UINT8 ttl, INT8 rssi, UINT8 net_key_idx, const UINT8 *params,
                                UINT16 params_len);

/* Neighbours of the foundation data: the configuration server's dispatcher (TRUE when the
 * opcode is one of its messages), heartbeat publication, node identity and the health server. */
tavra_bool_t foundation_handle_int(UINT16 src_id, UINT8 ttl, UINT16 opcode, const UINT8 *params,
                                   UINT16 params_len);
void foundation_heartbeat_publication_start(void);
void foundation_heartbeat_reset(void);
extern UINT64 foundation_heartbeat_publication_timer_end;
void foundation_node_identity_reset(void);
extern UINT64 foundation_node_identity_timer_end;
tavra_bool_t health_init(tavra_bt_mesh_core_fault_test_cb_t fault_test_cb,
                         tavra_bt_mesh_core_attention_cb_t attention_cb);
tavra_bool_t health_handle(struct tavra_bt_mesh_event_t *p_event, const UINT8 *params,
                           UINT16 params_len);
void health_reset(void);

/* The subnet whose node identity runs: a key slot, 253 the connection mode (slot 0), 254 every
 * slot, 255 none. */
extern UINT8 foundation_node_identity_timer_net_key_idx;

#endif /* MESH_FOUNDATION_H */
