/* The node's Configuration Server: the dispatcher of configuration messages, the way every
 * configuration status leaves, and the model-level handlers (publication, subscription,
 * binding) it calls. */
#ifndef MESH_FOUNDATION_CFG_H
#define MESH_FOUNDATION_CFG_H

#include "mesh/core/mesh_core_api.h"

/* Configuration status codes. */
#define FND_STATUS_SUCCESS 0x00
#define FND_STATUS_INVALID_ADDRESS 0x01
#define FND_STATUS_INVALID_MODEL 0x02
#define FND_STATUS_INVALID_APPKEY 0x03
#define FND_STATUS_INVALID_NETKEY 0x04
#define FND_STATUS_INSUFFICIENT_RESOURCES 0x05
#define FND_STATUS_KEY_INDEX_STORED 0x06
#define FND_STATUS_INVALID_PUBLISH_PARAMS 0x07
#define FND_STATUS_STORAGE_FAILURE 0x09
#define FND_STATUS_CANNOT_UPDATE 0x0B
#define FND_STATUS_CANNOT_REMOVE 0x0C
#define FND_STATUS_CANNOT_BIND 0x0D
#define FND_STATUS_INVALID_BINDING 0x11

/* Limits the node to one network key (a test signal sets it). */
extern BOOLEAN mesh_core_use_one_net_key;
/* Delay between Config Node Reset Status and the reset itself. */
#define FND_NODE_RESET_DELAY_MS 1000
extern tavra_timer_t foundation_reset_timer;

/* Sends a configuration status under the node's device key from element 0 to dst, at the
 * node's default TTL, mirroring the request's credentials. */
BOOLEAN foundation_send_status_(UINT16 dst, const UINT8 *msg, UINT16 len);

/* Model-level handlers; params start at the ElementAddress. */
void handle_config_publication_get_(const UINT8 *params, UINT16 len, UINT16 src);
void handle_config_publication_set_(BOOLEAN virt, const UINT8 *params, UINT16 len, UINT16 src);
void handle_config_subs_add_del_ovr_(UINT16 opcode, UINT16 src, const UINT8 *params, UINT16 len);
void handle_config_subs_del_all_(UINT16 src, const UINT8 *params, UINT16 len);
void handle_config_subs_get_(const UINT8 *params, UINT16 len, UINT16 src);
void handle_provis_model_app_bind_(UINT16 src, const UINT8 *params, UINT16 len);
void handle_provis_model_app_unbind_(UINT16 src, const UINT8 *params, UINT16 len);
void handle_provis_model_app_get_(UINT16 src, const UINT8 *params, UINT16 len);
/* An application key index left the node: every model's binding to it and every publication
 * under it are removed, and the configuration image written. */
void foundation_appkey_deleted(UINT16 app_key_idx);

/* The model of an element address and model identifier: 0 found, 0x01 not an element of the
 * node, 0x02 no such model on it. */
UINT8 foundation_find_model_(UINT16 elem_addr, UINT16 company_id, UINT16 model_id,
                             tFOUNDATION_NVM_MODEL **pp_model, tFOUNDATION_NVM_ELEMENT **pp_elem);

/* Heartbeat and node identity messages, served by their own modules. */
void foundation_heartbeat_handle_publication_get(UINT16 src, const UINT8 *params, UINT16 len);
void foundation_heartbeat_handle_publication_set(UINT16 src, const UINT8 *params, UINT16 len);
void foundation_heartbeat_handle_subs_get(UINT16 src, const UINT8 *params, UINT16 len);
void foundation_heartbeat_handle_subs_set(UINT16 src, const UINT8 *params, UINT16 len);
void handle_node_identity_get_(UINT16 src, const UINT8 *params, UINT16 len);
void handle_node_identity_set_(UINT16 src, const UINT8 *params, UINT16 len);


/* Heartbeat publication: the log encodings of counts and periods (a count of 0xFFFF is
 * endless), the features a heartbeat shows now, the start at foundation initialisation, the
 * statuses (with mirror_credentials the request's credentials, else managed flooding), and a
 * deleted network key that the publication used. */
UINT16 foundation_heartbeat_count_from_log(UINT8 log);
UINT8 foundation_heartbeat_publication_count_to_log(UINT16 count);
UINT32 foundation_heartbeat_period_from_log(UINT8 log);
UINT8 foundation_heartbeat_period_to_log(UINT32 period);
UINT16 foundation_heartbeat_publication_get_active_features(void);
void foundation_heartbeat_publication_init(void);
void foundation_heartbeat_publication_send_status(UINT8 status, UINT16 src, UINT16 features,
                                                  BOOLEAN mirror_credentials);
void foundation_heartbeat_send_subs_status(UINT8 status, UINT16 src);
void foundation_hearbeat_netkey_deleted(UINT16 net_key_idx);

/* Node identity timer targets beside a key slot (0-62): proxy-on-demand for a slot (0x80 +
 * slot), the primary subnet after provisioning, every subnet, none; and their durations. */
#define FND_NODE_IDENTITY_PROXY_ON_DEMAND 0x80
#define FND_NODE_IDENTITY_AFTER_PROV 253
#define FND_NODE_IDENTITY_ALL 254
#define FND_NODE_IDENTITY_NONE 255
#define FND_NODE_IDENTITY_S 60
#define FND_NODE_IDENTITY_ON_DEMAND_S 5
/* Node identity on every subnet for its period. */
void tavra_bt_mesh_core_set_node_identity(void);
/* TRUE while a subnet, the primary subnet after provisioning or every subnet shows identity. */
tavra_bool_t foundation_node_identity_is_active(void);
/* Config Node Identity Status to src (none to address 0, a local caller). */
void foundation_send_node_identity_status_(UINT16 src, UINT8 status, UINT16 net_key_idx,
                                           UINT8 identity);

#endif /* MESH_FOUNDATION_CFG_H */
