/* Stand-ins for the provisioner's libraries not built yet: the proxy client refuses every
 * request (the context given is released) and takes no message; the firmware update provider
 * runs no distribution, so subscription results concern nothing. */
#include "mesh/provisioner/mesh_config_client.h"
#include "mesh/provisioner/mesh_proxy_client.h"

static tavra_bool_t standin_refuse(tavra_bt_mesh_event_t *p_event) {
  tavra_bt_mesh_release_event(p_event);
  return FALSE;
}

void tavra_bt_mesh_proxy_client_init(tavra_bt_mesh_provision_client_callback_t callback,
                                     tavra_bool_t is_provisioned) {}

tavra_bool_t tavra_bt_mesh_proxy_set_filter_type(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_proxy_filter_set_type_data_t *p_data) {
  return standin_refuse(p_event);
}

tavra_bool_t tavra_bt_mesh_proxy_filter_change_addr(
    tavra_bt_mesh_event_t *p_event, tavra_bool_t is_add,
    const tavra_bt_mesh_proxy_filter_change_addr_data_t *p_data) {
  return standin_refuse(p_event);
}

tavra_bool_t mesh_proxy_client_process_filter_status(tavra_bt_mesh_event_t *p_event,
                                                     const UINT8 *p_data, UINT16 data_len) {
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}

void mesh_fw_provider_process_sub_status(
    tavra_bt_mesh_event_t *p_event,
    const tavra_bt_mesh_config_model_subscription_status_data_t *p_status) {}
