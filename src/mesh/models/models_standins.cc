/* Stand-ins for the model libraries' parts not built yet: the model utilities' send (here: the
 * core send with the reply flag the utilities would set, no request queue) and the GATT
 * client's provisioning sender (no mesh GATT connection comes up, nothing to send on). */
#include "mesh/core/access_layer.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh/models/remote_provision_server.h"

tavra_result_t tavra_bt_mesh_models_utils_send(
    tavra_bt_mesh_event_t *p_event, tavra_bt_mesh_event_t **p_queue, tavra_bool_t is_command,
    UINT16 opcode, const UINT8 *p_params, UINT16 params_len,
    tavra_bt_mesh_core_send_complete_callback_t complete_callback) {
  if (p_event == NULL)
    return TAVRA_BT_ERROR;
  p_event->opcode = opcode;
  p_event->complete_callback = complete_callback;
  if (is_command && p_event->reply) {
    p_event->reply = 0;
  } else {
    p_event->reply = is_command ? 0 : 1;
    p_event->reply_timeout = 0;
  }
  return tavra_bt_mesh_core_send(p_event, p_params, params_len, complete_callback);
}

void mesh_provision_gatt_send(UINT16 conn_id, const UINT8 *packet, UINT32 len) {}
