/* What the core offers the other mesh parts beside messages: its clock, its test signals and
 * the node's transmit settings. */
#ifndef MESH_CORE_H
#define MESH_CORE_H

#include "mesh/core/mesh_event.h"
#include "server/mesh/tavra_port.h"

/* The core's test signals see every host command first: 0 when taken, TAVRA_BT_ERROR for an
 * opcode they don't serve. */
tavra_result_t tavra_bt_mesh_core_test_mode_signal(UINT16 opcode, const UINT8 *p_data,
                                                   UINT16 data_len);

/* The mesh clock: milliseconds since the core was initialised. */
UINT64 tavra_bt_mesh_core_get_tick_count(void);
/* Core initialisation takes the clock's origin. */
void mesh_core_tick_count_init(void);

/* The node's Network Transmit state: count in bits 0-2, interval steps (10 ms) in bits 3-7. */
UINT8 mesh_core_net_trans_state(void);

/* Transmit power of the adverts, an index 0 to 4 into {-12, -8, -4, 0, +4} dBm. */
extern UINT8 tavra_bt_mesh_core_adv_tx_power;

/* A change of the node's SEQ or of a replay-list entry, as the application reports it to the
 * host: the address (0xFFFF: the whole list was cleared), its SEQ, whether that SEQ belongs to
 * the previous IV index, and the entry's index in the list. */
typedef struct {
  UINT16 addr;
  UINT32 seq;
  BOOLEAN previous_iv_idx;
  UINT16 rpl_entry_idx;
} tavra_bt_mesh_core_state_seq_t;

/* Kinds of lasting-state change the core reports to the application. */
typedef UINT8 tavra_bt_mesh_core_state_type_t;
enum {
  TAVRA_BT_MESH_CORE_STATE_TYPE_SEQ = 0,
  TAVRA_BT_MESH_CORE_STATE_DEFAULT_TTL = 1,
  TAVRA_BT_MESH_CORE_STATE_NET_TRANSMIT = 2,
  TAVRA_BT_MESH_CORE_STATE_NET_KEY_ADD = 3,
  TAVRA_BT_MESH_CORE_STATE_NET_KEY_DELETE = 4,
  TAVRA_BT_MESH_CORE_STATE_NET_KEY_UPDATE = 5,
  TAVRA_BT_MESH_CORE_STATE_APP_KEY_ADD = 6,
  TAVRA_BT_MESH_CORE_STATE_APP_KEY_DELETE = 7,
  TAVRA_BT_MESH_CORE_STATE_APP_KEY_UPDATE = 8,
  TAVRA_BT_MESH_CORE_STATE_MODEL_APP_BIND = 9,
  TAVRA_BT_MESH_CORE_STATE_MODEL_APP_UNBIND = 10,
  TAVRA_BT_MESH_CORE_STATE_IV = 11,
  TAVRA_BT_MESH_CORE_STATE_KR = 12,
  TAVRA_BT_MESH_CORE_STATE_NODE_STATE = 13,
  TAVRA_BT_MESH_CORE_STATE_LPN_FRIENDSHIP = 14,
  TAVRA_BT_MESH_CORE_STATE_LPN_SLEEP = 15,
  TAVRA_BT_MESH_CORE_STATE_LPN_SCAN = 16,
  TAVRA_BT_MESH_CORE_STATE_FRND_FRIENDSHIP = 17,
  TAVRA_BT_MESH_CORE_STATE_TYPE_CLR_RPL = 18
};

typedef struct {
  UINT16 index;
  const UINT8 *key; /* null for a delete */
} tavra_bt_mesh_core_state_net_key_t;
typedef struct {
  UINT16 net_key_index;
  UINT16 index;
  const UINT8 *key; /* null for a delete */
} tavra_bt_mesh_core_state_app_key_t;
typedef struct {
  UINT16 element_address;
  UINT16 app_key_index;
  UINT16 model_id;
  UINT16 vendor_id; /* the model's company */
} tavra_bt_mesh_core_state_model_app_t;
typedef struct {
  UINT32 index;
  UINT8 update_flag;
} tavra_bt_mesh_core_state_iv_t;
typedef struct {
  tavra_bool_t provisioned;
  tavra_bool_t proxy_on;
  tavra_bool_t pb_adv;
} tavra_bt_mesh_core_state_node_state_t;
typedef struct {
  tavra_bool_t established;
  UINT16 addr;
} tavra_bt_mesh_core_state_friendship_t;

typedef union {
  tavra_bt_mesh_core_state_seq_t seq;
  tavra_bt_mesh_core_state_net_key_t net_key;
  tavra_bt_mesh_core_state_app_key_t app_key;
  tavra_bt_mesh_core_state_model_app_t model_app;
  tavra_bt_mesh_core_state_iv_t iv;
  UINT8 kr_flag;
  tavra_bt_mesh_core_state_node_state_t node_state;
  tavra_bt_mesh_core_state_friendship_t lpn;
  UINT32 lpn_sleep;
  tavra_bool_t lpn_scan;
  tavra_bt_mesh_core_state_friendship_t frnd;
} tavra_bt_mesh_core_state_t;

typedef void (*tavra_bt_mesh_core_state_changed_cb_t)(tavra_bt_mesh_core_state_type_t type,
                                                      tavra_bt_mesh_core_state_t *p_state);
/* The application's state-change callback; null: nobody listens. */
extern tavra_bt_mesh_core_state_changed_cb_t mesh_core_state_changed_cb;

/* Runtime state of the core: the GATT connection (0: none), whether this node is the client of
 * a remote proxy, the address at the other end of the connection, whether the mesh runs. */
extern UINT16 mesh_core_conn_id;
extern BOOLEAN mesh_core_connected_to_proxy;
extern UINT16 mesh_core_connected_dev_id;
extern BOOLEAN mesh_core_mesh_started;
/* The advert identifiers of each network key's secure beacon and proxy service advert. */
#define MESH_CORE_ADV_INSTANCES 4
extern UINT32 mesh_core_beacon_instance[MESH_CORE_ADV_INSTANCES];
extern UINT32 mesh_core_proxy_adv_instance[MESH_CORE_ADV_INSTANCES];
/* While non-zero, the network ID advert answers proxy-on-demand requests only. */
extern UINT32 tavra_bt_mesh_core_proxy_on_demand_advert_to;
/* The proxy output filter of the GATT connection: 0 accept list, 1 reject list. */
typedef struct {
  UINT8 type;
  UINT8 cnt;
  UINT16 *addr;
} MeshProxyOutFlt;
extern MeshProxyOutFlt mesh_proxy_out_flt;
/* Time (mesh clock) of the last network PDU received. */
extern UINT64 mesh_core_receive_packet_time;

/* Sends one network PDU on the right bearer; msg has two free octets in front of it, where
 * the AD length and type go when it leaves as an advert. */
BOOLEAN mesh_send_message(UINT16 dst, UINT8 *msg, UINT8 msg_len, BOOLEAN from_gatt,
                          UINT8 tx_bearer_idx,
                          tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                          tavra_bt_mesh_event_t *p_event);
/* Queues a ready advert ([length][type][data]) on the advertising scheduler. */
BOOLEAN send_adv(const UINT8 *adv, UINT8 adv_len,
                 tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                 tavra_bt_mesh_event_t *p_event);
/* Proxy PDU types. */
#define MESH_PROXY_PDU_NETWORK 0
#define MESH_PROXY_PDU_BEACON 1
#define MESH_PROXY_PDU_CONFIG 2
#define MESH_PROXY_PDU_PROVISIONING 3
/* Sends a proxy PDU on the GATT connection, segmented to the connection's size. */
void split_proxy(UINT8 type, const UINT8 *msg, UINT16 msg_len);
/* Whether a PDU for dst_id may go out on the GATT connection. */
BOOLEAN mesh_core_can_send_notification(BOOLEAN from_gatt, UINT16 dst_id);
/* Stops the beacon and proxy-advert instances of every network key. */
void tavra_bt_mesh_core_stop_advert(void);

#endif /* MESH_CORE_H */
