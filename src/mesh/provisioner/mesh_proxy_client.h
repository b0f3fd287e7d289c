/* The proxy client: the proxy configuration messages that set the filter of the proxy the node
 * is connected to, and the Filter Status each one brings. Stack task only. */
#ifndef MESH_PROXY_CLIENT_H
#define MESH_PROXY_CLIENT_H

#include "mesh/provisioner/mesh_provisioner.h"

#define MESH_PROXY_EVT_FILTER_STATUS 237

typedef struct {
  UINT8 type;
} tavra_bt_mesh_proxy_filter_set_type_data_t;
typedef struct __attribute__((packed)) {
  UINT8 addr_num;
  UINT16 addr[];
} tavra_bt_mesh_proxy_filter_change_addr_data_t;
typedef struct {
  UINT8 type;
  UINT16 list_size;
} tavra_bt_mesh_proxy_filter_status_data_t;

void tavra_bt_mesh_proxy_client_init(tavra_bt_mesh_provision_client_callback_t callback,
                                     tavra_bool_t is_provisioned);
tavra_bool_t tavra_bt_mesh_proxy_set_filter_type(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_proxy_filter_set_type_data_t *p_data);
tavra_bool_t tavra_bt_mesh_proxy_filter_change_addr(
    tavra_bt_mesh_event_t *p_event, tavra_bool_t is_add,
    const tavra_bt_mesh_proxy_filter_change_addr_data_t *p_data);
tavra_bool_t mesh_proxy_client_process_filter_status(tavra_bt_mesh_event_t *p_event,
                                                     const UINT8 *p_data, UINT16 data_len);
/* FALSE when the context's opcode is not a Filter Status. */
tavra_bool_t tavra_bt_mesh_proxy_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                        const UINT8 *p_data, UINT16 data_len);

#endif /* MESH_PROXY_CLIENT_H */
