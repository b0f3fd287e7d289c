/* The remote provisioning server of the node: what the application and the GATT client ask of
 * it. */
#ifndef MESH_REMOTE_PROVISIONING_SERVER_H
#define MESH_REMOTE_PROVISIONING_SERVER_H

#include "mesh/core/mesh_event.h"
#include "stack/btm/btm_ble_api.h"

void tavra_bt_mesh_remote_provisioning_server_init(void);
tavra_bool_t tavra_bt_mesh_remote_provisioning_server_message_handler(
    tavra_bt_mesh_event_t *p_event, const UINT8 *p_data, UINT16 data_len);
/* Every LE advertising report; TRUE when the server used it and nobody else should see it. */
tavra_bool_t tavra_bt_mesh_remote_provisioning_adv_packet(tBTM_BLE_SCAN_RESULT *p_adv_report,
                                                          UINT8 *p_adv_data);

#endif /* MESH_REMOTE_PROVISIONING_SERVER_H */
