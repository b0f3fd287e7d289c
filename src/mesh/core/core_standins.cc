/* Stand-ins for the parts of the mesh core not built yet: the message contexts of the access
 * layer, the test signals, the lower transport's entry and its statistics, IV update and key
 * refresh, the friend and low power features, the foundation's subscriptions, node identity
 * and virtual addresses, the provisioning bearers and key pair, the GATT proxy bearer with its
 * output filter and configuration messages. */
#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/core/friend.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_event.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"
#include "mesh/core/pb_transport.h"
#include "mesh/core/provisioning.h"

tavra_bt_mesh_event_t *tavra_bt_mesh_create_event(UINT8 element_idx, UINT16 company_id,
                                                  UINT16 model_id, UINT16 dst,
                                                  UINT16 app_key_idx) {
  tavra_bt_mesh_event_t *p = (tavra_bt_mesh_event_t *)tavra_bt_get_buffer(sizeof(*p));
  if (p == NULL)
    return NULL;
  memset(p, 0, sizeof(*p));
  p->element_idx = element_idx;
  p->company_id = company_id;
  p->model_id = model_id;
  p->opcode = 0xFFFF;
  p->ttl = MESH_USE_DEFAULT_TTL;
  p->dst = dst;
  p->app_key_idx = app_key_idx;
  tavra_init_timer(&p->timer, NULL, (uintptr_t)p, TAVRA_SECONDS_TIMER);
  return p;
}

tavra_bt_mesh_event_t *tavra_bt_mesh_create_reply_event(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return NULL;
  tavra_stop_timer(&p_event->timer);
  UINT16 src = p_event->src;
  p_event->src = p_event->dst;
  p_event->dst = src;
  p_event->reply = 1;
  return p_event;
}

tavra_bt_mesh_event_t *tavra_bt_mesh_copy_event(tavra_bt_mesh_event_t *p_event) {
  tavra_bt_mesh_event_t *p = tavra_bt_mesh_create_event(
      p_event->element_idx, p_event->company_id, p_event->model_id, p_event->dst,
      p_event->app_key_idx);
  if (p == NULL)
    return NULL;
  tavra_timer_t timer = p->timer;
  memcpy(p, p_event, sizeof(*p));
  p->timer = timer;
  p->p_next = NULL;
  p->retrans_cnt = 0;
  p->group_list = NULL;
  p->num_in_group = 0;
  if (p_event->num_in_group != 0 && p_event->group_list != NULL) {
    p->group_list = (UINT16 *)tavra_bt_get_buffer((UINT16)(p_event->num_in_group * 2));
    if (p->group_list == NULL) {
      tavra_bt_mesh_release_event(p);
      return NULL;
    }
    memcpy(p->group_list, p_event->group_list, p_event->num_in_group * 2u);
    p->num_in_group = p_event->num_in_group;
  }
  return p;
}

void tavra_bt_mesh_release_event(tavra_bt_mesh_event_t *p_event) {
  if (p_event == NULL)
    return;
  tavra_stop_timer(&p_event->timer);
  tavra_bt_free_buffer(p_event->group_list);
  tavra_bt_free_buffer(p_event);
}

tavra_result_t tavra_bt_mesh_core_test_mode_signal(UINT16 opcode, const UINT8 *p_data,
                                                   UINT16 data_len) {
  return TAVRA_BT_ERROR;
}

/* Lower transport: nothing is taken yet. */
tavra_bt_mesh_core_transport_statistics_t transport_layers_stats;

BOOLEAN lower_transport_layer_handle(UINT8 ctl, const UINT8 *msg, UINT8 msg_len,
                                     const UINT8 *iv_index, UINT8 net_key_idx, UINT8 ttl,
                                     INT8 rssi, UINT8 res, int sec_type, UINT8 bearer) {
  return FALSE;
}

/* IV update and key refresh: never needed, never in phase 2. */
void iv_updt_check(void) {}

BOOLEAN key_refresh_is_phase2(UINT8 net_key_idx) {
  return FALSE;
}

/* Friend and low power node: no friendship. */
BOOLEAN friend_has_nid(UINT8 nid) {
  return FALSE;
}

int friend_net_decrypt(const UINT8 *adv_data, UINT8 adv_len, UINT8 *msg, UINT8 *p_iv_index,
                       UINT8 *p_net_key_idx) {
  return -1;
}

BOOLEAN friend_find_lpn(UINT16 addr, UINT8 *p_lpn_idx) {
  return FALSE;
}

UINT16 friend_does_go_to_lpn(UINT16 src, UINT16 dst) {
  return 0;
}

UINT8 friend_get_state(void) {
  return 2;
}

const mesh_sec_material_t *friend_get_sec_material(int lpn_idx) {
  return NULL;
}

BOOLEAN low_power_has_nid(UINT8 nid) {
  return FALSE;
}

BOOLEAN low_power_net_decrypt(const UINT8 *adv_data, UINT8 adv_len, UINT8 *msg,
                              UINT8 *p_iv_index, UINT8 *p_net_key_idx) {
  return FALSE;
}

UINT16 low_power_friendship_established(void) {
  return 0;
}

const mesh_sec_material_t *low_power_get_sec_material(void) {
  return NULL;
}

/* Foundation: no subscriptions, no node identity running, no virtual addresses. */
tFOUNDATION_NVM_VIRT_ADDR_CB foundation_virt_addr;
UINT8 foundation_node_identity_timer_net_key_idx = 255;

tavra_bool_t foundation_find_subs(UINT16 dst_id) {
  return FALSE;
}

/* Provisioning: no link, no key pair. */
UINT8 *p_pb_public_key;
UINT8 *p_pb_priv_key;

void pb_transport_close(void) {}

/* GATT proxy bearer: no connection. */
void split_proxy(UINT8 type, const UINT8 *msg, UINT16 msg_len) {}

BOOLEAN mesh_core_can_send_notification(BOOLEAN from_gatt, UINT16 dst_id) {
  return FALSE;
}

void tavra_bt_mesh_core_stop_advert(void) {
  for (int i = 0; i < MESH_CORE_ADV_INSTANCES; i++) {
    mesh_stop_adv(mesh_core_beacon_instance[i]);
    mesh_stop_adv(mesh_core_proxy_adv_instance[i]);
    mesh_core_beacon_instance[i] = 0;
    mesh_core_proxy_adv_instance[i] = 0;
  }
}

BOOLEAN network_layer_handle_proxy_config_msg_(UINT16 src, UINT8 opcode, const UINT8 *params,
                                               UINT8 params_len, UINT8 net_key_idx) {
  return FALSE;
}

BOOLEAN network_layer_add_filter(UINT16 addr) {
  return FALSE;
}

void network_layer_del_filter(UINT16 addr) {}
