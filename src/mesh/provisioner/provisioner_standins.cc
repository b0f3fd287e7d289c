/* Stand-ins for the provisioner's libraries not built yet: the health client refuses every
 * request (the context given is released) and takes no message. */
#include "mesh/provisioner/mesh_config_client.h"
#include "mesh/provisioner/mesh_health_client.h"

static tavra_bool_t standin_refuse(tavra_bt_mesh_event_t *p_event) {
  tavra_bt_mesh_release_event(p_event);
  return FALSE;
}

void tavra_bt_mesh_health_client_init(tavra_bt_mesh_health_client_callback_t callback,
                                      tavra_bool_t is_provisioned) {}

tavra_bool_t tavra_bt_mesh_health_fault_get(tavra_bt_mesh_event_t *p_event,
                                            const tavra_bt_mesh_health_fault_get_data_t *p_data) {
  return standin_refuse(p_event);
}

tavra_bool_t tavra_bt_mesh_health_fault_clear(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_health_fault_clear_data_t *p_data) {
  return standin_refuse(p_event);
}

tavra_bool_t tavra_bt_mesh_health_fault_test(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_health_fault_test_data_t *p_data) {
  return standin_refuse(p_event);
}

tavra_bool_t tavra_bt_mesh_health_period_get(tavra_bt_mesh_event_t *p_event) {
  return standin_refuse(p_event);
}

tavra_bool_t tavra_bt_mesh_health_period_set(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_health_period_set_data_t *p_data) {
  return standin_refuse(p_event);
}

tavra_bool_t tavra_bt_mesh_health_attention_get(tavra_bt_mesh_event_t *p_event) {
  return standin_refuse(p_event);
}

tavra_bool_t tavra_bt_mesh_health_attention_set(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_health_attention_set_data_t *p_data) {
  return standin_refuse(p_event);
}

tavra_bool_t tavra_bt_mesh_model_health_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                               const UINT8 *p_data,
                                                               UINT16 data_len) {
  return FALSE;
}
