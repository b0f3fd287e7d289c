/* The provision-client application: the node's configuration, its entry points in the
 * application library's table, and the host commands it serves. */
#ifndef MESH_PROVISION_CLIENT_H
#define MESH_PROVISION_CLIENT_H

#include "mesh/app/mesh_application.h"

/* The company identifier the node reports. */
#define MESH_NODE_COMPANY_ID 0x0FFF
/* Host command: the local device joins the client's network. */
#define MESH_HCI_CMD_LOCAL_DEVICE_SET 0x16E0
#define MESH_HCI_LOCAL_DEVICE_SET_LEN 43

void mesh_app_init(tavra_bool_t is_provisioned);
tavra_bool_t mesh_app_proc_rx_cmd(UINT16 opcode, UINT8 *p_data, UINT32 length);
tavra_bool_t mesh_model_raw_data_message_handler(tavra_bt_mesh_event_t *p_event,
                                                 const UINT8 *params, UINT16 params_len);
tavra_bool_t mesh_vendor_client_message_handler(tavra_bt_mesh_event_t *p_event, const UINT8 *p_data,
                                                UINT16 data_len);
/* Sends the command-status event with one status octet. */
void mesh_provisioner_hci_send_status(UINT8 status);

#endif /* MESH_PROVISION_CLIENT_H */
