/* Stand-ins for the provision-client application's parts not built yet: its start (here only
 * the remote provisioning server's; the clients and the scan response of the mesh adverts are
 * not built), the raw-data handler and the vendor slots. Messages they are given are
 * released. */
#include "mesh/models/remote_provision_server.h"
#include "mesh/provision_client/mesh_provision_client.h"

void mesh_app_init(tavra_bool_t is_provisioned) {
  tavra_bt_mesh_remote_provisioning_server_init();
}

tavra_bool_t mesh_model_raw_data_message_handler(tavra_bt_mesh_event_t *p_event,
                                                 const UINT8 *params, UINT16 params_len) {
  if (p_event == NULL || p_event->model_id == 0xFFFF)
    return FALSE;
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}

tavra_bool_t mesh_vendor_client_message_handler(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                                UINT16 data_len) {
  return FALSE;
}
