/* Stand-ins for the parts of the mesh GATT client not built yet: no proxy search, no proxy
 * connection, connectable adverts are not looked at, and no mesh GATT connection comes up, so
 * the remote provisioning server's PB-GATT sender has nothing to send on. */
#include "mesh/models/mesh_gatt_client.h"
#include "mesh/models/remote_provision_server.h"

void tavra_gatt_client_timeout(uintptr_t param) {}

void tavra_bt_mesh_gatt_client_process_connectable_adv(const UINT8 *bd_addr, UINT8 addr_type,
                                                       INT8 rssi, const UINT8 *p_adv_data) {}

void tavra_bt_mesh_client_search_proxy(UINT8 start) {}

tavra_bool_t tavra_bt_mesh_client_proxy_connect(const tavra_bt_mesh_proxy_connect_data_t *p_data) {
  return FALSE;
}

tavra_bool_t tavra_bt_mesh_client_proxy_disconnect(void) {
  return FALSE;
}

void mesh_provision_gatt_send(UINT16 conn_id, const UINT8 *packet, UINT32 len) {}
