/* The firmware update provider: has a distributor node hand a firmware image, named by its
 * identifier, to a group of nodes. It subscribes each target node's update model to the group
 * through the configuration client, starts the distribution with the nodes that subscribed,
 * follows the distributor's status, and on stop unsubscribes the nodes and stops the
 * distributor. Stack task only. */
#ifndef MESH_FW_PROVIDER_H
#define MESH_FW_PROVIDER_H

#include "mesh/models/mesh_models_utils.h"
#include "mesh/provisioner/mesh_config_client.h"

/* Distribution messages. */
#define MESH_FW_DISTRIBUTION_GET 0xB609
#define MESH_FW_DISTRIBUTION_START 0xB60A
#define MESH_FW_DISTRIBUTION_STOP 0xB60B
#define MESH_FW_DISTRIBUTION_STATUS 0xB60C
#define MESH_FW_DISTRIBUTION_DETAILS_GET 0xB60D
#define MESH_FW_DISTRIBUTION_DETAILS_LIST 0xB60E
/* The event the application callback is given. */
#define MESH_FW_PROVIDER_EVT_DISTRIBUTION_STATUS 153
/* The most target nodes of one distribution. */
#define MESH_FW_PROVIDER_MAX_NODES 128

/* Node states: to be subscribed, subscription add sent, subscribed, subscription delete sent,
 * failed or finished. */
enum { FW_NODE_TO_SUBSCRIBE, FW_NODE_ADD_SENT, FW_NODE_SUBSCRIBED, FW_NODE_DELETE_SENT,
       FW_NODE_DONE };
/* Distributor states. */
enum { FW_DIST_IDLE, FW_DIST_SUBSCRIBING, FW_DIST_START_SENT, FW_DIST_DISTRIBUTING,
       FW_DIST_STOP_SENT, FW_DIST_UNSUBSCRIBING, FW_DIST_FINISHED };

typedef struct {
  UINT8 state;
  UINT16 addr;
} mesh_fw_provider_node_t;

typedef struct mesh_fw_provider_state_t {
  struct mesh_fw_provider_state_t *p_next;
  UINT8 distributor_state;
  UINT16 distributor_addr;
  UINT16 app_key_idx;
  UINT16 group_addr;
  UINT16 group_size;
  mesh_dfu_fw_id_t firmware_id;
  UINT8 status;
  UINT16 block_num;
  UINT16 total_blocks;
  mesh_fw_provider_node_t *p_updating_node;
  tavra_bt_mesh_event_t *p_out_event;
} mesh_fw_provider_state_t;

typedef struct {
  mesh_dfu_fw_id_t firmware_id;
  UINT16 group_addr;
  UINT16 group_size;
  UINT16 update_nodes_list[MESH_FW_PROVIDER_MAX_NODES];
} tavra_bt_mesh_fw_distribution_start_data_t;

typedef struct {
  UINT16 unicast_address;
  UINT8 status;
} tavra_bt_mesh_fw_distribution_details_t;

typedef struct {
  UINT8 status;
  mesh_dfu_fw_id_t firmware_id;
  UINT16 block_num;
  UINT16 total_blocks;
  UINT8 num_nodes;
  tavra_bt_mesh_fw_distribution_details_t node[];
} tavra_bt_mesh_fw_distribution_status_data_t;

typedef void (*tavra_bt_mesh_fw_provider_callback_t)(
    UINT16 event, tavra_bt_mesh_event_t *p_event,
    tavra_bt_mesh_fw_distribution_status_data_t *p_data);

/* The distributions, newest first. */
extern mesh_fw_provider_state_t *mesh_fw_provider_states;

void tavra_bt_mesh_model_fw_provider_init(void);
tavra_bool_t tavra_bt_mesh_fw_provider_start(tavra_bt_mesh_event_t *p_event,
                                             const tavra_bt_mesh_fw_distribution_start_data_t *p_data);
tavra_bool_t tavra_bt_mesh_fw_provider_stop(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_fw_provider_get_status(tavra_bt_mesh_event_t *p_event,
                                                  const mesh_dfu_fw_id_t *p_fw_id,
                                                  tavra_bt_mesh_fw_provider_callback_t p_callback);
tavra_result_t tavra_bt_mesh_model_fw_provider_details_list_get(tavra_bt_mesh_event_t *p_event);
tavra_bool_t tavra_bt_mesh_model_fw_provider_message_handler(tavra_bt_mesh_event_t *p_event,
                                                             const UINT8 *p_data, UINT16 data_len);
/* The step: 0 when nothing was sent and the caller should step again. */
UINT8 mesh_provider_send_next(mesh_fw_provider_state_t *p_state);
void mesh_fw_provider_free_state(mesh_fw_provider_state_t *p_state);

#endif /* MESH_FW_PROVIDER_H */
