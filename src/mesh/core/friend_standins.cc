/* Stand-ins for the friend feature and the low power node until they are built: both features
 * are off, so there is no friendship, no low power node and nothing to tell them (every hook
 * returns at once). */
#include "mesh/core/friend.h"
#include "mesh/core/mesh_core_api.h"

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

/* Friend and low power features: off. */
tavra_bool_t friend_init(const tavra_bt_mesh_core_config_t *config) {
  return TRUE;
}

void friend_reset(BOOLEAN save) {}

UINT32 friend_get_poll_timeout(UINT16 lpn_addr) {
  return 0;
}

void friend_kr_set_phase_1(UINT8 net_key_idx) {}

tavra_bool_t low_power_init(const tavra_bt_mesh_core_config_t *config) {
  return TRUE;
}

void low_power_reset(BOOLEAN save) {}

void low_power_restart(void) {}

void low_power_kr_set_phase_1(UINT8 net_key_idx) {}

/* IV update and key refresh hooks, and the low power node requests of the test signals. */
void friend_on_updated_beacon(void) {}

void friend_kr_finish(void) {}

void low_power_kr_set_phase_2(void) {}

void low_power_kr_finish(void) {}

void low_power_send_friend_clear(void) {}

BOOLEAN low_power_send_subslist_update(BOOLEAN add, UINT16 addr) {
  return FALSE;
}
