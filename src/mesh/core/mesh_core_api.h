/* The core's front: the init record the application fills, the node's lifecycle (init, start,
 * shutdown, reset), the entry points for what arrives (adverts, proxy PDU segments, GATT
 * connection changes) and the proxy PDU segmentation state. */
#ifndef MESH_CORE_API_H
#define MESH_CORE_API_H

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_node.h"
#include "stack/tavra/tavra_bt_api.h"

typedef void (*tavra_bt_mesh_core_scan_callback_t)(tavra_bool_t start, tavra_bool_t is_scan_active);
typedef void (*tavra_bt_mesh_core_proxy_send_callback_t)(UINT32 conn_id, UINT32 ref_data,
                                                         const UINT8 *p_data, UINT32 data_len);

typedef struct {
  UINT8 device_uuid[16];
  UINT8 non_provisioned_bda[6];
  UINT8 provisioned_bda[6];
  tavra_bt_mesh_core_config_t *p_config_data;
  tavra_bt_mesh_core_get_msg_handler_callback_t callback;
  tavra_bt_mesh_core_publication_callback_t pub_callback;
  tavra_bt_mesh_core_scan_callback_t scan_callback;
  tavra_bt_mesh_core_proxy_send_callback_t proxy_send_callback;
  tavra_bt_core_nvram_access_t nvram_access_callback;
  tavra_bt_mesh_core_fault_test_cb_t fault_test_cb;
  tavra_bt_mesh_core_attention_cb_t attention_cb;
  tavra_bt_mesh_core_state_changed_cb_t state_changed_cb;
} tavra_bt_mesh_core_init_t;

/* The reassembly of one segmented proxy PDU. */
#define MESH_PROXY_REASSEMBLY_MAX 66
typedef struct {
  UINT8 type;
  UINT8 len;
  UINT8 data[MESH_PROXY_REASSEMBLY_MAX];
} MeshProxyData;

typedef struct {
  UINT16 max_message_size; /* largest proxy PDU on the current connection */
  UINT32 ref_data;
  MeshProxyData proxy_data;
  BOOLEAN proxy_reassembly; /* a segmented PDU is being put together */
  void (*ivi_recovery_cb)(BOOLEAN set);
} MeshCtx;
extern MeshCtx mesh_core_ctx;
#define MESH_PROXY_PDU_SIZE_DEFAULT 20
#define MESH_PROXY_PDU_SIZE_MAX 75
/* Seconds a segmented proxy PDU may take before the connection is closed. */
#define MESH_PROXY_REASSEMBLY_TIMEOUT_S 20
extern tavra_timer_t mesh_core_proxy_timer;
/* The application's sender of proxy PDUs on the GATT connection. */
extern tavra_bt_mesh_core_proxy_send_callback_t mesh_core_proxy_send_cb;

/* SAR field of a proxy PDU header (bits 7-6). */
#define MESH_PROXY_SAR_COMPLETE 0x00
#define MESH_PROXY_SAR_FIRST 0x40
#define MESH_PROXY_SAR_CONTINUATION 0x80
#define MESH_PROXY_SAR_LAST 0xC0
#define MESH_PROXY_SAR_MASK 0xC0
#define MESH_PROXY_TYPE_MASK 0x3F

/* AD types of the mesh. */
#define MESH_AD_TYPE_PB_ADV 0x29
#define MESH_AD_TYPE_MESH_BEACON 0x2B
#define MESH_AD_TYPE_MANUFACTURER 0xFF

/* The addresses and UUID of the running node. */
extern UINT8 mesh_core_device_uuid[16];
extern UINT8 mesh_core_non_provisioned_bda[6];
extern UINT8 mesh_core_provisioned_bda[6];

tavra_result_t tavra_bt_mesh_core_init(const tavra_bt_mesh_core_init_t *p_init);
void tavra_bt_mesh_core_start(void);
void tavra_bt_mesh_core_shutdown(void);
void mesh_core_reset(BOOLEAN reboot, BOOLEAN save);
/* Makes the address the scheduler's advertising address and the controller's random address. */
void mesh_core_set_bdaddr(const UINT8 *bda);
tavra_result_t tavra_bt_mesh_core_adv_packet(INT8 rssi, const UINT8 *p_adv_data);
void tavra_bt_mesh_core_proxy_packet(const UINT8 *p_data, UINT32 data_len);
/* Puts a proxy PDU together from its segments: TRUE with the type and the PDU (at most
 * MESH_PROXY_REASSEMBLY_MAX octets) when the segment completed one. */
BOOLEAN handle_proxy_frag(const UINT8 *p_data, UINT32 data_len, UINT8 *p_type, UINT8 *pdu,
                          UINT8 *p_len);
void tavra_bt_mesh_core_connection_status(UINT32 conn_id, tavra_bool_t connected_to_proxy,
                                          UINT32 ref_data, UINT16 mtu);
void tavra_bt_mesh_core_set_gatt_mtu(UINT16 gatt_mtu);
void mesh_start_mesh(void);
void mesh_stop_mesh(void);
void mesh_core_start_stop_scan(tavra_bool_t start, tavra_bool_t is_scan_active);
/* How long the node may sleep: TRUE with the remaining time, or FALSE ("don't sleep"). */
tavra_bool_t mesh_core_update_sleep(UINT32 *p_sleep_time_ms);
tavra_bool_t tavra_bt_mesh_set_raw_scan_response_data(UINT8 num_elem,
                                                      const tavra_bt_ble_advert_elem_t *p_data);
/* Writes a one- or two-octet opcode most significant octet first; the position behind it. */
UINT8 *mesh_core_op2be(UINT8 *p, UINT16 op);
/* A received secure network beacon (22 octets from the beacon type on). */
BOOLEAN mesh_core_handle_sec_net_beacon(const UINT8 *p_beacon);

/* Provisions this node without any exchange: address, keys, indexes and flags. */
tavra_bool_t tavra_bt_mesh_core_provision_local(UINT16 addr, const UINT8 *dev_key,
                                                const UINT8 *net_key, UINT16 net_key_idx,
                                                UINT32 iv_idx, UINT8 key_refresh, UINT8 iv_update);

/* Neighbours the front calls: IV update and key refresh, provisioning and its bearers, the
 * discovery adverts, the friend and low power features and the health server. */
void iv_updt_init(void);
void iv_updt_reset(void);
BOOLEAN iv_updt_handle(BOOLEAN update_flag, UINT32 new_ivi, BOOLEAN test_mode);
BOOLEAN ivi_recovery_handle(UINT32 ivi);
void iv_updt_set_active_state(void);
BOOLEAN iv_updt_update_sleep(UINT64 *p_sleep_time_end);
extern BOOLEAN tavra_bt_core_iv_update_test_mode;
BOOLEAN key_refresh_handle_beacon(BOOLEAN kr, UINT8 net_key_idx);
BOOLEAN key_refresh_set_phase2(UINT8 net_key_idx);
void kr_reset(void);
void pb_transport_reset(void);
void provisioning_reset(void);
/* TRUE when provisioning took the loss of the connection as its own. */
BOOLEAN provisioning_on_gatt_disconnect(UINT16 conn_id);
void health_handle_attention_set(UINT8 element_idx, UINT8 attention);
tavra_bool_t set_node_identity_timer_state(UINT8 target);
void mesh_discovery_start(void);
void mesh_discovery_stop(void);
void mesh_discovery_connection_state(UINT32 conn_id);
/* The discovery adverts' state: the connection reported last, whether they are wanted, and
 * the scheduler identifiers of the beacon, the provisioning service advert and the URI
 * advert (0: none). */
typedef struct {
  UINT16 conn_id;
  UINT32 state;
  UINT32 beacon_instance;
  UINT32 adv_svc_instance;
  UINT32 adv_uri_instance;
} mesh_core_disc_ctx_t;
extern mesh_core_disc_ctx_t mesh_core_disc_ctx;
extern UINT16 tavra_bt_mesh_core_unprovisioned_beacon_interval;
extern UINT16 tavra_bt_mesh_core_provisioning_url_adv_interval;
extern UINT16 tavra_bt_mesh_core_provisioning_srv_adv_interval;
tavra_bool_t friend_init(const tavra_bt_mesh_core_config_t *config);
void friend_reset(BOOLEAN save);
UINT32 friend_get_poll_timeout(UINT16 lpn_addr);
void friend_kr_set_phase_1(UINT8 net_key_idx);
tavra_bool_t low_power_init(const tavra_bt_mesh_core_config_t *config);
void low_power_reset(BOOLEAN save);
void low_power_restart(void);
void low_power_kr_set_phase_1(UINT8 net_key_idx);
/* The friend of the low power node's friendship, 0 while none stands. */
UINT16 tavra_bt_mesh_core_lpn_get_friend_addr(void);
UINT64 health_get_earliest_timer_end(void);
void health_on_publication_change(UINT8 element_idx, UINT16 company_id, UINT16 model_id);
void foundation_heartbeat_relay_state_changed(void);
void foundation_heartbeat_proxy_state_changed(void);
void foundation_heartbeat_friend_state_changed(void);
void foundation_heartbeat_low_power_state_changed(void);
void foundation_heartbeat_df_state_changed(void);
void foundation_node_identity_stop(void);
/* The configuration server's state kept across its messages. */
void foundation_msg_handler_reset(void);

#endif /* MESH_CORE_API_H */
