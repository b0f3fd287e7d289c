/* The mesh GATT client of the provisioner node: the LE observation callback once the node is
 * provisioned (reports to the remote provisioning server, to the core, or to the proxy logic),
 * the proxy search and the proxy connection. Stack task only. */
#ifndef MESH_GATT_CLIENT_H
#define MESH_GATT_CLIENT_H

#include "mesh/provisioner/mesh_provisioner.h"
#include "stack/btm/btm_ble_api.h"

/* Events to the application. */
#define MESH_GATT_CLIENT_EVT_PROXY_DEVICE_FOUND 207
#define MESH_GATT_CLIENT_EVT_CONNECTION_STATUS 254

/* Connect request: 0 by node identity, 1 by network ID, 2 by device address. */
typedef struct {
  UINT8 connect_type;
  UINT16 node_id;
  UINT8 bd_addr[6];
  UINT8 bd_addr_type;
  UINT8 uuid[16];
  UINT8 scan_duration;
} tavra_bt_mesh_proxy_connect_data_t;

typedef struct {
  UINT8 bd_addr[6];
  UINT8 bd_addr_type;
  INT8 rssi;
  UINT16 net_key_idx;
} tavra_bt_mesh_proxy_device_network_data_t;

typedef struct {
  UINT16 provisioner_addr;
  UINT16 addr;
  UINT8 connected;
  UINT8 over_gatt;
} tavra_bt_mesh_connect_status_data_t;

typedef struct {
  UINT8 state;
  UINT8 scan_state;
  UINT8 discovery_state;
  UINT8 num_retries;
  UINT16 conn_id;
  UINT16 mtu;
  UINT16 start_handle;
  UINT16 end_handle;
  UINT16 data_out_handle;
  UINT16 data_out_value_handle;
  UINT16 data_in_handle;
  UINT16 data_in_value_handle;
  UINT16 data_out_cccd_handle;
  UINT16 connecting_addr;
  UINT8 connecting_bdaddr[6];
  tavra_bt_mesh_provision_client_callback_t p_parent_callback;
  tavra_timer_t timer;
} mesh_gatt_client_state_t;
extern mesh_gatt_client_state_t mesh_gatt_client_state;

void tavra_bt_mesh_client_init(tavra_bt_mesh_provision_client_callback_t callback,
                               tavra_bool_t is_provisioned);
/* The search time-out. */
void tavra_gatt_client_timeout(uintptr_t param);
void tavra_bt_mesh_gatt_client_process_connectable_adv(const UINT8 *bd_addr, UINT8 addr_type,
                                                       INT8 rssi, const UINT8 *p_adv_data);
void tavra_bt_mesh_client_search_proxy(UINT8 start);
tavra_bool_t tavra_bt_mesh_client_proxy_connect(const tavra_bt_mesh_proxy_connect_data_t *p_data);
tavra_bool_t tavra_bt_mesh_client_proxy_disconnect(void);

#endif /* MESH_GATT_CLIENT_H */
