/* The node's lasting state: the node record, the network and application key tables with the
 * material derived from each network key, the replay protection list, and the storage records
 * all of it is saved as through the application's storage callback. */
#ifndef MESH_NODE_H
#define MESH_NODE_H

#include "mesh/core/mesh_core.h"

/* One set of network credentials: the 7-bit NID, the EncryptionKey and the PrivacyKey. */
typedef struct {
  UINT8 nid;
  UINT8 encr_key[16];
  UINT8 privacy_key[16];
} mesh_sec_material_t;

typedef struct {
  UINT8 directed_forwarding;
  UINT8 path_metric_type;
  UINT16 path_lifetime;
  UINT8 neigborhood;
  UINT8 neighbor_info_options;
  UINT8 concurrent_initialization;
  UINT8 path_request_interval;
} mesh_core_df_state_t;

/* The node state. */
typedef struct {
  UINT16 node_id; /* primary unicast address; 0 while unprovisioned */
  UINT64 net_key_bitmask;
  UINT8 net_iv_index[4]; /* most significant octet first */
  UINT8 state_gatt_proxy;
  UINT8 state_sec_net_beacon;
  UINT8 state_relay;
  UINT8 state_relay_retrans;
  UINT8 state_default_ttl;
  UINT8 state_net_trans;
  UINT8 iv_update_state;
  UINT8 state_friend;
  mesh_core_df_state_t df;
} mesh_core_node_state_t;

typedef struct {
  UINT16 dst;
  UINT16 count;
  UINT8 period_log;
  UINT8 ttl;
  UINT16 features;
  UINT16 net_key_idx;
} mesh_heartbeat_pub_t;

typedef struct {
  UINT16 src;
  UINT16 dst;
  UINT8 period_log;
  UINT16 count;
  UINT8 min_hops;
  UINT8 max_hops;
  UINT64 start_time;
} mesh_heartbeat_subs_t;

/* The node record, stored whole as one 128-byte record. */
typedef struct {
  mesh_core_node_state_t state;
  UINT64 app_key_bitmask;
  UINT8 dev_key[16];
  UINT8 dev_key_candidate[16];
  mesh_heartbeat_pub_t heartbeat_publication;
  mesh_heartbeat_subs_t heartbeat_subs;
  UINT8 state_mask; /* bit 0: dev_key_candidate holds a pending key */
} MeshNodeNvData;

#define MESH_NODE_STATE_MASK_DEV_KEY_CANDIDATE 0x01

/* One network key slot, stored as one 142-byte record. */
typedef struct {
  UINT8 key[16];
  mesh_sec_material_t sec_material;
  UINT8 network_id[8];
  UINT8 identity_key[16];
  UINT8 beacon_key[16];
  UINT8 proxy_key[16];
  UINT8 state; /* bits 0-1: node identity of the subnet, 0 stopped, 1 running, 2 unsupported */
  UINT16 global_idx;
  mesh_sec_material_t df_sec_material;
} MeshNvNetKey;

/* global_idx: the key index, the new key of a refresh pair, a key refresh in phase 2. */
#define MESH_KEY_IDX_MASK 0x0FFF
#define MESH_KEY_IDX_NEW_KEY 0x2000
#define MESH_KEY_IDX_KR_PHASE2 0x8000
#define MESH_NODE_IDENTITY_MASK 0x03
#define MESH_NODE_IDENTITY_STOPPED 0
#define MESH_NODE_IDENTITY_RUNNING 1
#define MESH_NODE_IDENTITY_NOT_SUPPORTED 2

/* One application key slot, stored as one 22-byte record. */
typedef struct {
  UINT8 key[16];
  UINT8 aid;
  UINT16 global_idx;
  UINT16 global_net_key_idx;
} MeshNvAppKey;

/* Feature states. */
#define MESH_STATE_OFF 0
#define MESH_STATE_ON 1
#define MESH_STATE_NOT_SUPPORTED 2

/* Results of the record operations. */
#define MESH_NODE_RES_OK 0
#define MESH_NODE_RES_SAVE_FAILED 133
#define MESH_NODE_RES_ADDRESSED 134
#define MESH_NODE_RES_BAD_SLOT 255

extern MeshNodeNvData node_nv_data;
extern MeshNvNetKey *node_nv_net_key; /* tavra_bt_mesh_core_net_key_max_num slots */
extern MeshNvAppKey *node_nv_app_key; /* tavra_bt_mesh_core_app_key_max_num slots */

/* The replay protection list. */
typedef struct {
  UINT32 seq;      /* bits 0-23 SEQ; bit 31 under the current IV index; bit 30 under a new key */
  UINT32 seq_auth; /* bits 0-23 SeqAuth, bit 31 under the current IV index; 0xFFFFFFFF unset */
  UINT16 src;
} MeshRplItem;
#define MESH_RPL_SEQ_MASK 0x00FFFFFFu
#define MESH_RPL_CURRENT_IV 0x80000000u
#define MESH_RPL_NEW_KEY 0x40000000u
extern MeshRplItem *mesh_core_rpl;
extern UINT8 mesh_core_rpl_cnt;

/* The node's own sequence number, 24 bits: the next one to use. */
extern UINT32 mesh_core_sequence_number;
#define MESH_SEQ_MASK 0x00FFFFFFu
/* Takes the next SEQ for one PDU (or one segmented message's SeqAuth): returns it and moves the
 * node's SEQ on, so that no two messages are encrypted under the same one. */
UINT32 mesh_core_take_seq(void);

/* The application's storage callback: writes (write TRUE) or reads record `id`; returns the
 * bytes written or read; *p_result 0 means success. */
typedef UINT16 (*tavra_bt_core_nvram_access_t)(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len,
                                               tavra_result_t *p_result);
extern tavra_bt_core_nvram_access_t mesh_core_nvram_access_cb;

/* Storage record ids. */
extern UINT16 tavra_bt_mesh_core_nvm_idx_node_data;
extern UINT16 tavra_bt_mesh_core_nvm_idx_net_key_begin;
extern UINT16 tavra_bt_mesh_core_nvm_idx_app_key_begin;
extern UINT16 tavra_bt_mesh_core_nvm_idx_cfg_data;
extern UINT16 tavra_bt_mesh_core_nvm_idx_virt_addr;
extern UINT16 tavra_bt_mesh_core_nvm_idx_frnd_state;
/* The low power node's record, apart from the friend feature's. */
extern UINT16 tavra_bt_mesh_core_nvm_idx_lpn_state;
extern UINT16 tavra_bt_mesh_core_nvm_idx_health_state;
extern UINT16 mesh_nvm_idx_seq;

/* Advert repetition intervals of the beacons and proxy adverts (0.625 ms units). */
extern UINT16 mesh_core_beacon_interval;
extern UINT16 mesh_core_proxy_adv_interval;

/* Allocates the key tables (once; a later call keeps them), zeroed. FALSE without memory. */
BOOLEAN mesh_node_alloc_key_tables(void);

/* Node record. */
BOOLEAN mesh_create_node(UINT8 mode, BOOLEAN *node_authenticated);
#define MESH_CREATE_NODE_LOAD 0
#define MESH_CREATE_NODE_WRITE_DEFAULTS 1
#define MESH_CREATE_NODE_MEMORY_ONLY 2
void mesh_clear_node_nv_data(void);
BOOLEAN mesh_save_node_nv_data(void);
UINT8 mesh_set_dev_addr(UINT16 node_id);
UINT8 mesh_set_iv_index(UINT32 iv_index);
UINT8 mesh_set_dev_key(const UINT8 *dev_key, BOOLEAN candidate);
UINT16 tavra_bt_mesh_core_get_local_addr(void);
tavra_bool_t tavra_bt_mesh_core_is_proxy_enabled(void);
/* The node's IV index as a number. */
UINT32 mesh_core_get_iv_index(void);
/* TRUE when addr is one of the node's element addresses. */
BOOLEAN mesh_core_is_own_addr(UINT16 addr);
/* The number of elements the node takes addresses for (at least 1). */
UINT16 mesh_core_elements_num(void);
/* TRUE when first and the count - 1 addresses after it are all unicast addresses. */
BOOLEAN mesh_core_unicast_range_fits(UINT16 first, UINT16 count);

/* Keys. */
UINT8 mesh_set_net_key(UINT8 netkey_local_idx, const UINT8 *net_key, UINT16 netkey_global_idx);
UINT8 mesh_set_net_security(UINT8 key_idx, const UINT8 *net_key, UINT8 nid, const UINT8 *encr_key,
                            const UINT8 *privacy_key, const UINT8 *network_id,
                            const UINT8 *identity_key, const UINT8 *beacon_key,
                            const UINT8 *proxy_key, UINT8 df_nid, const UINT8 *df_encr_key,
                            const UINT8 *df_privacy_key, UINT16 global_idx);
UINT8 mesh_set_app_key(UINT8 appkey_local_idx, UINT8 netkey_local_idx, const UINT8 *app_key,
                       UINT16 apkey_global_idx);
UINT8 mesh_set_app_key_and_id(UINT8 idx, UINT8 net_key_idx, const UINT8 *app_key, UINT8 aid,
                              UINT16 global_idx);
tavra_bool_t tavra_bt_mesh_core_is_valid_network_id(const UINT8 *p_network_id,
                                                    UINT16 *p_net_key_idx);
tavra_bool_t tavra_bt_mesh_core_get_network_id(UINT16 net_key_idx, UINT8 *network_id);

/* Storage. */
UINT16 mesh_read_node_info(UINT16 id, UINT8 *data, UINT16 len, tavra_result_t *p_result);
UINT16 mesh_write_node_info(UINT16 id, const UINT8 *data, UINT16 len, tavra_result_t *p_result);
UINT32 mesh_read_node_info2(UINT16 id, UINT8 *data, UINT32 len, tavra_result_t *p_result);
UINT32 mesh_write_node_info2(UINT16 id, const UINT8 *data, UINT32 len, tavra_result_t *p_result);
BOOLEAN saveNodeNvNetKey(UINT8 key_inx);
BOOLEAN saveNodeNvAppKey(UINT8 key_inx);

/* Replay list and SEQ. */
#define MESH_RPL_CLEAR_ALL 0
#define MESH_RPL_CLEAR_KEEP_CURRENT_IV 1
#define MESH_RPL_CLEAR_KEEP_NEW_KEY 2
void mesh_core_rpl_clear(UINT8 mode);
void mesh_core_rpl_save(UINT16 addr);
void mesh_core_seq_changed_callback(UINT16 addr, UINT32 seq, BOOLEAN prev_iv_idx,
                                    UINT16 rpl_entry_idx);
tavra_bool_t tavra_bt_mesh_core_set_seq(UINT16 addr, UINT32 seq, tavra_bool_t prev_iv_idx);

#endif /* MESH_NODE_H */
