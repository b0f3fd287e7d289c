/* Stand-ins for the parts of the mesh core not built yet: the test signals, IV update and key
 * refresh, the friend and low power features, the configuration server's dispatcher, heartbeat
 * publication, node identity, the health server, the provisioning bearers and key pair, and
 * the GATT proxy bearer. */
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

tavra_result_t tavra_bt_mesh_core_test_mode_signal(UINT16 opcode, const UINT8 *p_data,
                                                   UINT16 data_len) {
  return TAVRA_BT_ERROR;
}

/* IV update and key refresh: never needed, never in phase 2, no configuration messages. */
void iv_updt_check(void) {}

void iv_updt_segments_sent(void) {}

BOOLEAN key_refresh_handle(UINT16 src_id, UINT8 ttl, UINT16 opcode, const UINT8 *params,
                           UINT16 params_len, BOOLEAN *update_beacon) {
  return FALSE;
}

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

void friend_cache_put_msg(UINT8 ctl, UINT16 src, UINT16 dst, const UINT8 *tl_pdu,
                          UINT8 tl_pdu_len, UINT8 ttl, const UINT8 *seq_src_dst,
                          const UINT8 *iv_index) {}

void friend_cache_complete_msg(UINT16 dst, BOOLEAN remove) {}

BOOLEAN friend_handle_ctrl(UINT8 op, const UINT8 *params, UINT16 params_len, UINT16 src,
                           UINT16 dst, UINT8 ttl, INT8 rssi, UINT8 net_key_idx, int friend_idx) {
  return FALSE;
}

BOOLEAN low_power_on_msg_from_queue(void) {
  return TRUE;
}

void low_power_on_after_handle_msg_from_queue(void) {}

void low_power_sleep_if_idle(void) {}

BOOLEAN low_power_handle_ctrl(UINT8 op, const UINT8 *params, UINT16 params_len, UINT16 src,
                              UINT16 dst, UINT8 ttl, BOOLEAN lpn_sec) {
  return FALSE;
}

/* Configuration server, heartbeat publication, node identity and health server: no
 * configuration message is served, nothing is published, no identity runs, no health server. */
UINT8 foundation_node_identity_timer_net_key_idx = 255;
UINT64 foundation_node_identity_timer_end;
UINT64 foundation_heartbeat_publication_timer_end;

tavra_bool_t foundation_handle_int(UINT16 src_id, UINT8 ttl, UINT16 opcode, const UINT8 *params,
                                   UINT16 params_len) {
  return FALSE;
}

void foundation_heartbeat_publication_start(void) {}

void foundation_heartbeat_reset(void) {}

void foundation_node_identity_reset(void) {}

tavra_bool_t health_init(tavra_bt_mesh_core_fault_test_cb_t fault_test_cb,
                         tavra_bt_mesh_core_attention_cb_t attention_cb) {
  return FALSE;
}

tavra_bool_t health_handle(tavra_bt_mesh_event_t *p_event, const UINT8 *params,
                           UINT16 params_len) {
  return FALSE;
}

void health_reset(void) {}

/* Provisioning: no link, no key pair. */
UINT8 *p_pb_public_key;
UINT8 *p_pb_priv_key;

void pb_transport_close(void) {}

/* GATT proxy bearer: no connection. */
void split_proxy(UINT8 type, const UINT8 *msg, UINT16 msg_len) {}

void tavra_bt_mesh_core_stop_advert(void) {
  for (int i = 0; i < MESH_CORE_ADV_INSTANCES; i++) {
    mesh_stop_adv(mesh_core_beacon_instance[i]);
    mesh_stop_adv(mesh_core_proxy_adv_instance[i]);
    mesh_core_beacon_instance[i] = 0;
    mesh_core_proxy_adv_instance[i] = 0;
  }
}
