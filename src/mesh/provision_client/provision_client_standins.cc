/* Stand-ins for the model clients' command and event translators until they are built: no
 * model client command is taken, and a received vendor message is released. */
#include "mesh/provision_client/mesh_provision_client.h"

// Refuses the model clients' commands: each translator here returns FALSE without looking at the
// opcode or the data, which by the header's contract means that the opcode is not its own. The one
// event function drops a received vendor message instead of passing it on to the host.
tavra_bool_t mesh_onoff_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return FALSE;
}

tavra_bool_t mesh_level_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return FALSE;
}

tavra_bool_t mesh_light_lightness_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return FALSE;
}

tavra_bool_t mesh_light_hsl_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return FALSE;
}

tavra_bool_t mesh_light_ctl_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return FALSE;
}

tavra_bool_t mesh_default_transition_time_proc_rx_cmd(UINT16 opcode, UINT8 *p_data,
                                                      UINT32 length) {
  return FALSE;
}

tavra_bool_t mesh_sensor_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return FALSE;
}

tavra_bool_t mesh_scene_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return FALSE;
}

tavra_bool_t mesh_vendor_client_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length) {
  return FALSE;
}

void mesh_vendor_client_process_data(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                     UINT16 data_len) {
  // This function takes the context over from its caller, so it has to release it; without this
  // call a received vendor message would leave its event held.
  tavra_bt_mesh_release_event(p_event);
}
