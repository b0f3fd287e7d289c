/* The core's runtime state and the bearer choice of every network PDU that leaves the node:
 * as a proxy PDU when this node is a proxy client or the PDU is a proxy configuration message,
 * on the GATT connection alone when asked or when the destination is the device at its other
 * end, else as an advert on the advertising scheduler, and also on the GATT connection when
 * the proxy output filter lets it through. Every path that sends calls the completion once. */
#include "mesh/core/mesh_core.h"

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"

#define CORE_DBG(...) MESH_CORE_TRACE(MESH_CORE_FID_CORE, 4, __VA_ARGS__)

const tavra_bt_mesh_core_config_t *mesh_core_config;
tavra_bt_mesh_core_state_changed_cb_t mesh_core_state_changed_cb;
UINT16 mesh_core_conn_id;
BOOLEAN mesh_core_connected_to_proxy;
UINT16 mesh_core_connected_dev_id;
BOOLEAN mesh_core_mesh_started;
UINT32 mesh_core_beacon_instance[MESH_CORE_ADV_INSTANCES];
UINT32 mesh_core_proxy_adv_instance[MESH_CORE_ADV_INSTANCES];
UINT32 tavra_bt_mesh_core_proxy_on_demand_advert_to;
MeshProxyOutFlt mesh_proxy_out_flt;
UINT64 mesh_core_receive_packet_time;

BOOLEAN send_adv(const UINT8 *adv, UINT8 adv_len,
                 tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                 tavra_bt_mesh_event_t *p_event) {
  UINT32 id =
      mesh_start_adv(adv, adv_len, BTM_BLE_ADVERT_NONCONN_HIGH, FALSE, complete_callback, p_event);
  CORE_DBG("send_adv: started id:%d\n", id);
  return id != 0;
}

BOOLEAN mesh_send_message(UINT16 dst, UINT8 *msg, UINT8 msg_len, BOOLEAN from_gatt,
                          UINT8 tx_bearer_idx,
                          tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                          tavra_bt_mesh_event_t *p_event) {
  if (mesh_core_connected_to_proxy) {
    split_proxy(dst == 0 ? MESH_PROXY_PDU_CONFIG : MESH_PROXY_PDU_NETWORK, msg, msg_len);
    network_layer_stats.sent_proxy_clnt_msg_cnt++;
    if (complete_callback != NULL)
      complete_callback(p_event);
    return TRUE;
  }
  if (dst == 0) {
    split_proxy(MESH_PROXY_PDU_CONFIG, msg, msg_len);
    network_layer_stats.sent_proxy_cfg_msg_cnt++;
    if (complete_callback != NULL)
      complete_callback(p_event);
    return TRUE;
  }
  if (tx_bearer_idx > 1)
    return FALSE;
  const BOOLEAN no_adv = mesh_core_config != NULL &&
                         (mesh_core_config->features & MESH_FEATURE_NO_ADV_BEARER) != 0;
  if (tx_bearer_idx == 1 || no_adv ||
      (mesh_core_connected_dev_id != 0 && dst == mesh_core_connected_dev_id)) {
    const BOOLEAN sent = mesh_core_can_send_notification(from_gatt, dst);
    if (sent) {
      split_proxy(MESH_PROXY_PDU_NETWORK, msg, msg_len);
      network_layer_stats.sent_gatt_msg_cnt++;
    }
    /* A PDU for the GATT bearer alone is done once it is on the connection; one the filter
     * keeps back is not sent at all. */
    if (tx_bearer_idx == 1 && !sent)
      return FALSE;
    if (complete_callback != NULL)
      complete_callback(p_event);
    return TRUE;
  }
  if (msg_len > MESH_NET_PDU_MAX)
    return FALSE;
  msg[-2] = (UINT8)(msg_len + 1);
  msg[-1] = MESH_AD_TYPE_MESH_MESSAGE;
  BOOLEAN queued = send_adv(msg - 2, (UINT8)(msg_len + 2), complete_callback, p_event);
  if (queued) {
    network_layer_stats.sent_adv_msg_cnt++;
    if (MESH_ADDR_IS_GROUP_OR_VIRT(dst))
      network_layer_stats.sent_adv_group_msg_cnt++;
    else
      network_layer_stats.sent_adv_unicast_msg_cnt++;
  }
  if (mesh_core_can_send_notification(from_gatt, dst)) {
    split_proxy(MESH_PROXY_PDU_NETWORK, msg, msg_len);
    network_layer_stats.sent_gatt_msg_cnt++;
  }
  return queued;
}
