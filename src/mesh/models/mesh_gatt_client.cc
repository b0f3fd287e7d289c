/* The mesh GATT client (mesh_gatt_client.h): its start and the routing of advertising reports. */
#include "mesh/models/mesh_gatt_client.h"

#include <string.h>

#include "mesh/app/mesh_application.h"
#include "mesh/models/remote_provision_server.h"
#include "stack/tavra/tavra_bt_api.h"

mesh_gatt_client_state_t mesh_gatt_client_state;

void tavra_bt_mesh_client_init(tavra_bt_mesh_provision_client_callback_t callback,
                               tavra_bool_t is_provisioned) {
  if (tavra_is_timer_in_use(&mesh_gatt_client_state.timer))
    tavra_stop_timer(&mesh_gatt_client_state.timer);
  memset(&mesh_gatt_client_state, 0, sizeof(mesh_gatt_client_state));
  if (!is_provisioned)
    return;
  mesh_gatt_client_state.p_parent_callback = callback;
  tavra_init_timer(&mesh_gatt_client_state.timer, tavra_gatt_client_timeout, 0,
                   TAVRA_SECONDS_TIMER);
  if (!mesh_config.gatt_client_only) {
    tavra_bt_ble_observe(FALSE, 0, NULL);
    tavra_bt_ble_observe(TRUE, 0, mesh_adv_report);
  }
}

/* Every report goes to the remote provisioning server first; what it does not keep goes to the
 * core (non-connectable adverts: network PDUs, beacons, PB-ADV) or to the proxy logic. */
void mesh_adv_report(tBTM_BLE_SCAN_RESULT *p_scan_result, UINT8 *p_adv_data) {
  if (p_scan_result == NULL || p_adv_data == NULL)
    return;
  /* The report's data lies in the observer's cache: a structure claiming more is not read. */
  if (p_adv_data[0] == 0 || p_adv_data[0] >= BTM_BLE_CACHE_ADV_DATA_MAX)
    return;
  if (tavra_bt_mesh_remote_provisioning_adv_packet(p_scan_result, p_adv_data))
    return;
  if (p_scan_result->ble_evt_type != BTM_BLE_NON_CONNECT_EVT) {
    tavra_bt_mesh_gatt_client_process_connectable_adv(
        p_scan_result->remote_bd_addr, p_scan_result->ble_addr_type, p_scan_result->rssi,
        p_adv_data);
    return;
  }
  tavra_bt_mesh_core_adv_packet(p_scan_result->rssi, p_adv_data);
}
