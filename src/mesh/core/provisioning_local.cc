/* Local provisioning: the node becomes a member of a network without any exchange (the
 * provisioner's own node). */
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/network_layer.h"

#define PROV_TRACE(d, ...) MESH_CORE_TRACE(MESH_CORE_FID_PROVISIONING, d, __VA_ARGS__)

tavra_bool_t tavra_bt_mesh_core_provision_local(UINT16 addr, const UINT8 *dev_key,
                                                const UINT8 *net_key, UINT16 net_key_idx,
                                                UINT32 iv_idx, UINT8 key_refresh, UINT8 iv_update) {
  /* An address that leaves an element outside the unicast range or an index with reserved bits
   * would make a node nobody can reach: refused before anything changes. */
  if (!mesh_core_unicast_range_fits(addr, mesh_core_elements_num()) ||
      net_key_idx > MESH_KEY_IDX_MASK || dev_key == NULL || net_key == NULL) {
    PROV_TRACE(1, "!provision_local: invalid addr:%x net_key_idx:%x\n", addr, net_key_idx);
    return FALSE;
  }
  mesh_core_reset(FALSE, TRUE);
  if (mesh_set_dev_key(dev_key, FALSE) != MESH_NODE_RES_OK ||
      mesh_set_net_key(0, net_key, net_key_idx) != MESH_NODE_RES_OK ||
      mesh_set_iv_index(iv_idx) != MESH_NODE_RES_OK) {
    PROV_TRACE(1, "!provision_local: storing the node failed\n");
    return FALSE;
  }
  if (iv_update)
    iv_updt_set_active_state();
  /* The core reset stopped the IV update period: the new member starts the period of its
   * state as a node does at start, so a beacon alone does not move its IV index at once. */
  iv_updt_init();
  if (key_refresh)
    key_refresh_set_phase2(0);
  mesh_core_rpl_clear(MESH_RPL_CLEAR_ALL);
  if (mesh_set_dev_addr(addr) != MESH_NODE_RES_OK)
    return FALSE;
  mesh_discovery_stop();
  mesh_start_mesh();
  PROV_TRACE(2, "provision_local: addr:%x net_key_idx:%x\n", addr, net_key_idx);
  return TRUE;
}
