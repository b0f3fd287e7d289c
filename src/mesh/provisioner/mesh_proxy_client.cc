/* The proxy client (mesh_proxy_client.h): filter requests as proxy configuration messages over
 * the proxy connection, and the Filter Status that answers them. */
#include "mesh/provisioner/mesh_proxy_client.h"

#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/models/mesh_models_utils.h"
#include "mesh/provisioner/mesh_config_client.h"

/* Proxy configuration opcodes. */
#define PROXY_OP_SET_FILTER_TYPE 0x00
#define PROXY_OP_ADD_ADDRESSES 0x01
#define PROXY_OP_REMOVE_ADDRESSES 0x02
#define PROXY_OP_FILTER_STATUS 0x03

typedef struct {
  tavra_bt_mesh_event_t *p_out_event;
  tavra_bt_mesh_provision_client_callback_t p_parent_callback;
} mesh_proxy_state_t;

static mesh_proxy_state_t mesh_proxy_state;

void tavra_bt_mesh_proxy_client_init(tavra_bt_mesh_provision_client_callback_t callback,
                                     tavra_bool_t is_provisioned) {
  /* Waiting requests are released with their sends and timers, as the other clients do. */
  tavra_bt_mesh_models_utils_cancel_all(&mesh_proxy_state.p_out_event);
  mesh_proxy_state.p_parent_callback = is_provisioned ? callback : NULL;
}

/* A finished request leaves the queue; a request still waiting for its status stays. */
static void mesh_proxy_client_send_complete_callback(tavra_bt_mesh_event_t *p_event) {
  if (p_event->tx_status == 0)
    return;
  tavra_bt_mesh_models_utils_send_complete(&mesh_proxy_state.p_out_event, p_event->dst);
  if (mesh_proxy_state.p_parent_callback != NULL)
    mesh_proxy_state.p_parent_callback(MESH_CFG_EVT_TX_COMPLETE, p_event, NULL);
  else
    tavra_bt_mesh_release_event(p_event);
}

/* The core sends messages of company 0xFFFE as proxy configuration messages. */
static tavra_bool_t mesh_proxy_send(tavra_bt_mesh_event_t *p_event, UINT16 opcode,
                                    const UINT8 *p_params, UINT16 len) {
  if (p_event == NULL)
    return FALSE;
  p_event->company_id = MESH_COMPANY_ID_CORE;
  return tavra_bt_mesh_models_utils_send(p_event, &mesh_proxy_state.p_out_event, TRUE, opcode,
                                         p_params, len,
                                         mesh_proxy_client_send_complete_callback) ==
         TAVRA_BT_SUCCESS;
}

tavra_bool_t tavra_bt_mesh_proxy_set_filter_type(
    tavra_bt_mesh_event_t *p_event, const tavra_bt_mesh_proxy_filter_set_type_data_t *p_data) {
  if (p_data == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  return mesh_proxy_send(p_event, PROXY_OP_SET_FILTER_TYPE, &p_data->type, 1);
}

tavra_bool_t tavra_bt_mesh_proxy_filter_change_addr(
    tavra_bt_mesh_event_t *p_event, tavra_bool_t is_add,
    const tavra_bt_mesh_proxy_filter_change_addr_data_t *p_data) {
  if (p_data == NULL || p_event == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  const UINT16 len = (UINT16)(2 * p_data->addr_num);
  UINT8 *p_buf = (UINT8 *)tavra_bt_get_buffer(len != 0 ? len : 1);
  if (p_buf == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return FALSE;
  }
  for (UINT8 i = 0; i < p_data->addr_num; i++) {
    UINT16 a;
    memcpy(&a, (const UINT8 *)p_data->addr + 2 * i, 2);
    p_buf[2 * i] = (UINT8)(a >> 8);
    p_buf[2 * i + 1] = (UINT8)a;
  }
  const tavra_bool_t ok = mesh_proxy_send(
      p_event, is_add ? PROXY_OP_ADD_ADDRESSES : PROXY_OP_REMOVE_ADDRESSES, p_buf, len);
  tavra_bt_free_buffer(p_buf);
  return ok;
}

/* Filter requests go to no address (the proxy itself answers), so a Filter Status ends the
 * oldest request waiting for one. */
tavra_bool_t mesh_proxy_client_process_filter_status(tavra_bt_mesh_event_t *p_event,
                                                     const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL)
    return TRUE;
  if (data_len != 3 || p_data == NULL || mesh_proxy_state.p_parent_callback == NULL) {
    tavra_bt_mesh_release_event(p_event);
    return TRUE;
  }
  if (mesh_proxy_state.p_out_event != NULL)
    tavra_bt_mesh_models_utils_ack_received(&mesh_proxy_state.p_out_event,
                                            mesh_proxy_state.p_out_event->dst);
  tavra_bt_mesh_proxy_filter_status_data_t d;
  d.type = p_data[0];
  d.list_size = (UINT16)((p_data[1] << 8) | p_data[2]);
  mesh_proxy_state.p_parent_callback(MESH_PROXY_EVT_FILTER_STATUS, p_event, &d);
  return TRUE;
}

tavra_bool_t tavra_bt_mesh_proxy_client_message_handler(tavra_bt_mesh_event_t *p_event,
                                                        const UINT8 *p_data, UINT16 data_len) {
  if (p_event == NULL || p_event->opcode != PROXY_OP_FILTER_STATUS)
    return FALSE;
  return mesh_proxy_client_process_filter_status(p_event, p_data, data_len);
}
