/* The provisioner's own node joins the client's network with the address, keys and IV index
 * the client gives. */
#include "mesh/provisioner/mesh_provisioner_local.h"

#include "mesh/core/mesh_core_api.h"

tavra_bool_t tavra_bt_mesh_provision_local_device_set(
    const tavra_bt_mesh_local_device_set_data_t *p_data) {
  return tavra_bt_mesh_core_provision_local(p_data->addr, p_data->dev_key, p_data->network_key,
                                            p_data->net_key_idx, p_data->iv_idx,
                                            p_data->key_refresh, p_data->iv_update);
}
