/* Stand-ins for the parts of the mesh core not built yet: the test signals, IV update and key
 * refresh, the low power feature, heartbeat publication, node identity, the health
 * server. */
#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/friend.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_event.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"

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

/* Low power node: no friendship. */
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

BOOLEAN low_power_on_msg_from_queue(void) {
  return TRUE;
}

void low_power_on_after_handle_msg_from_queue(void) {}

void low_power_sleep_if_idle(void) {}

BOOLEAN low_power_handle_ctrl(UINT8 op, const UINT8 *params, UINT16 params_len, UINT16 src,
                              UINT16 dst, UINT8 ttl, BOOLEAN lpn_sec) {
  return FALSE;
}

/* Heartbeat publication, node identity and health server: nothing is published, no identity
 * runs, no health server. */
UINT8 foundation_node_identity_timer_net_key_idx = 255;
UINT64 foundation_node_identity_timer_end;
UINT64 foundation_heartbeat_publication_timer_end;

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

/* IV update and key refresh: no beacon moves the IV index or the key refresh phase. */
BOOLEAN tavra_bt_core_iv_update_test_mode;

void iv_updt_init(void) {}

void iv_updt_reset(void) {}

BOOLEAN iv_updt_handle(BOOLEAN update_flag, UINT32 new_ivi, BOOLEAN test_mode) {
  return FALSE;
}

BOOLEAN ivi_recovery_handle(UINT32 ivi) {
  return FALSE;
}

void iv_updt_set_active_state(void) {}

BOOLEAN iv_updt_update_sleep(UINT64 *p_sleep_time_end) {
  return TRUE;
}

BOOLEAN key_refresh_handle_beacon(BOOLEAN kr, UINT8 net_key_idx) {
  return FALSE;
}

void key_refresh_set_phase2(UINT8 net_key_idx) {}

void kr_reset(void) {}

/* Health attention and node identity advertising: nothing to show, no identity advert. */
void health_handle_attention_set(UINT8 element_idx, UINT8 attention) {}

tavra_bool_t set_node_identity_timer_state(UINT8 target) {
  return FALSE;
}

/* Low power feature: off. */
tavra_bool_t low_power_init(const tavra_bt_mesh_core_config_t *config) {
  return TRUE;
}

void low_power_reset(BOOLEAN save) {}

void low_power_restart(void) {}

void low_power_kr_set_phase_1(UINT8 net_key_idx) {}

/* Health server and heartbeat triggers. */
UINT64 health_get_earliest_timer_end(void) {
  return 0;
}

void health_on_publication_change(UINT8 element_idx, UINT16 company_id, UINT16 model_id) {}

void foundation_heartbeat_relay_state_changed(void) {}

void foundation_heartbeat_proxy_state_changed(void) {}

void foundation_heartbeat_friend_state_changed(void) {}

void foundation_node_identity_stop(void) {}

/* Heartbeat and node identity configuration messages: consumed without an answer. */
void foundation_heartbeat_handle_publication_get(UINT16 src, const UINT8 *params, UINT16 len) {}

void foundation_heartbeat_handle_publication_set(UINT16 src, const UINT8 *params, UINT16 len) {}

void foundation_heartbeat_handle_subs_get(UINT16 src, const UINT8 *params, UINT16 len) {}

void foundation_heartbeat_handle_subs_set(UINT16 src, const UINT8 *params, UINT16 len) {}

void handle_node_identity_get_(UINT16 src, const UINT8 *params, UINT16 len) {}

void handle_node_identity_set_(UINT16 src, const UINT8 *params, UINT16 len) {}
