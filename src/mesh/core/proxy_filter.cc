/* The proxy output filter of the GATT connection and the proxy configuration messages that set
 * it: as proxy server the node keeps the filter and answers with Filter Status; as proxy client
 * it hands received Filter Status messages to the application. The list keeps insertion order
 * without gaps. */
#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"

// Decides which outgoing messages reach the GATT peer and lets that peer change the choice. A
// configuration message is checked, applied to mesh_proxy_out_flt and, once a change of type or
// addresses has gone through, answered with a status built from the resulting state. The outgoing
// path asks mesh_core_can_send_notification, which reads the same state. The list is allocated on
// the first change, so a lookup may come before it exists.
#define FLT_ERR(...) MESH_CORE_TRACE(MESH_CORE_FID_NETWORK, 2, __VA_ARGS__)
#define FLT_DBG(...) MESH_CORE_TRACE(MESH_CORE_FID_NETWORK, 4, __VA_ARGS__)

UINT8 tavra_bt_mesh_core_proxy_out_flt_addr_max_num = 16;
// Fixed at allocation: raising the public maximum later does not enlarge the list, so the bounds
// tests use this value.
static UINT8 flt_cap; /* addresses the list was allocated for */

#define PROXY_CFG_SET_FILTER_TYPE 0x00
#define PROXY_CFG_ADD_ADDRESSES 0x01
#define PROXY_CFG_REMOVE_ADDRESSES 0x02
#define PROXY_CFG_FILTER_STATUS 0x03

static BOOLEAN flt_ready(void) {
  if (mesh_proxy_out_flt.addr == NULL) {
    mesh_proxy_out_flt.addr = (UINT16 *)tavra_memory_permanent_allocate(
        (UINT16)(tavra_bt_mesh_core_proxy_out_flt_addr_max_num * sizeof(UINT16)));
    if (mesh_proxy_out_flt.addr == NULL)
      return FALSE;
    flt_cap = tavra_bt_mesh_core_proxy_out_flt_addr_max_num;
    mesh_proxy_out_flt.cnt = 0;
  }
  // The count sits in a shared structure; pulling it back to the capacity keeps the append in
  // network_layer_add_filter inside the allocation.
  if (mesh_proxy_out_flt.cnt > flt_cap)
    mesh_proxy_out_flt.cnt = flt_cap;
  return TRUE;
}

BOOLEAN mesh_find_filter_addr(UINT16 addr, UINT8 *p_idx) {
  if (mesh_proxy_out_flt.addr == NULL)
    return FALSE;
  for (UINT8 i = 0; i < mesh_proxy_out_flt.cnt && i < flt_cap; i++) {
    if (mesh_proxy_out_flt.addr[i] == addr) {
      if (p_idx != NULL)
        *p_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN network_layer_add_filter(UINT16 addr) {
  if (!flt_ready())
    return FALSE;
  // A repeated add succeeds without taking a slot, even when the list is full, so a single delete
  // removes an address completely.
  if (mesh_find_filter_addr(addr, NULL))
    return TRUE;
  if (mesh_proxy_out_flt.cnt >= flt_cap) {
    FLT_ERR("!add_filter: failed - no room");
    return FALSE;
  }
  mesh_proxy_out_flt.addr[mesh_proxy_out_flt.cnt++] = addr;
  return TRUE;
}

void network_layer_del_filter(UINT16 addr) {
  UINT8 idx;
  if (!mesh_find_filter_addr(addr, &idx))
    return;
  // Closes the gap by moving the tail down one place: deleting 0x0005 from {0x0001, 0x0005,
  // 0xC000} moves 0xC000 to index 1 and the count drops from 3 to 2.
  for (UINT8 i = idx; i + 1 < mesh_proxy_out_flt.cnt; i++)
    mesh_proxy_out_flt.addr[i] = mesh_proxy_out_flt.addr[i + 1];
  mesh_proxy_out_flt.cnt--;
}

BOOLEAN mesh_core_can_send_notification(BOOLEAN from_gatt, UINT16 dst_id) {
  if (from_gatt || mesh_core_conn_id == 0)
    return FALSE;
  // Destinations 0xFFFB to 0xFFFF go out whatever the filter says.
  if (dst_id >= 0xFFFB)
    return TRUE;
  const BOOLEAN listed = mesh_find_filter_addr(dst_id, NULL);
  // Type 0 passes only listed addresses, type 1 everything but them. With an empty list, type 0
  // therefore blocks every destination below 0xFFFB and type 1 blocks none.
  return mesh_proxy_out_flt.type == 0 ? listed : !listed;
}

BOOLEAN network_layer_send_filter_status_(UINT8 net_key_idx) {
  const UINT8 op = PROXY_CFG_FILTER_STATUS;
  // The list size takes two octets, high one first; the count fits in one octet, so the high one
  // is zero.
  const UINT8 params[3] = {mesh_proxy_out_flt.type, 0x00, mesh_proxy_out_flt.cnt};
  return network_layer_send(&op, 1, params, sizeof(params), net_key_idx, MESH_SEC_TYPE_NET, 1,
                            node_nv_data.state.node_id, 0, 0, 0xFFFFFFFF, 0, NULL, NULL);
}

static BOOLEAN flt_handle_config_msg(UINT16 src, UINT8 opcode, const UINT8 *params,
                                     UINT8 params_len, UINT8 net_key_idx) {
  switch (opcode) {
    case PROXY_CFG_SET_FILTER_TYPE:
      // Checked before anything is touched, so a malformed message leaves type and list as they
      // were.
      if (params_len != 1 || params[0] > 1 || !flt_ready())
        return FALSE;
      mesh_proxy_out_flt.type = params[0];
      // A change of type always starts with an empty list, even when the same type is set again.
      mesh_proxy_out_flt.cnt = 0;
      network_layer_send_filter_status_(net_key_idx);
      return TRUE;
    case PROXY_CFG_ADD_ADDRESSES:
    case PROXY_CFG_REMOVE_ADDRESSES:
      if (params_len < 2 || (params_len & 1) != 0 || !flt_ready())
        return FALSE;
      for (UINT8 i = 0; i < params_len; i += 2) {
        // Addresses arrive high octet first: 0xC0 0x01 is 0xC001. The even length checked above
        // guarantees the second octet.
        const UINT16 addr = (UINT16)((params[i] << 8) | params[i + 1]);
        if (opcode == PROXY_CFG_REMOVE_ADDRESSES) {
          network_layer_del_filter(addr);
        } else if (addr != 0 && !network_layer_add_filter(addr)) {
          return FALSE; /* full: what was added stays, no status */
        }
      }
      network_layer_send_filter_status_(net_key_idx);
      return TRUE;
    case PROXY_CFG_FILTER_STATUS:
      if (params_len != 3)
        return FALSE;
      /* Received as proxy client: for the application. */
      foundation_handle_core_msg(MESH_COMPANY_ID_CORE, PROXY_CFG_FILTER_STATUS, src, 0, 255, 0,
                                 net_key_idx, params, params_len);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOLEAN network_layer_handle_proxy_config_msg_(UINT16 src, UINT8 opcode, const UINT8 *params,
                                               UINT8 params_len, UINT8 net_key_idx) {
  const BOOLEAN r = flt_handle_config_msg(src, opcode, params, params_len, net_key_idx);
  FLT_DBG("handle_config_msg_: returns %d", r);
  return r;
}
