/* The provisioner's own node: made a member of the client's network without any exchange. */
#ifndef MESH_PROVISIONER_LOCAL_H
#define MESH_PROVISIONER_LOCAL_H

#include "server/mesh/tavra_port.h"

typedef struct {
  UINT16 addr;
  UINT8 dev_key[16];
  UINT8 network_key[16];
  UINT16 net_key_idx;
  UINT32 iv_idx;
  UINT8 key_refresh;
  UINT8 iv_update;
  UINT8 model_level_access;
} tavra_bt_mesh_local_device_set_data_t;

tavra_bool_t tavra_bt_mesh_provision_local_device_set(
    const tavra_bt_mesh_local_device_set_data_t *p_data);

#endif /* MESH_PROVISIONER_LOCAL_H */
