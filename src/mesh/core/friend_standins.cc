/* Stand-ins for the low power node until it is built: the feature is off, so there is no
 * friendship and nothing to tell it (every hook returns at once). */
#include "mesh/core/friend.h"
#include "mesh/core/mesh_core_api.h"

/* No friendship. */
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

/* The feature is off. */
tavra_bool_t low_power_init(const tavra_bt_mesh_core_config_t *config) {
  return TRUE;
}

void low_power_reset(BOOLEAN save) {}

void low_power_restart(void) {}

void low_power_kr_set_phase_1(UINT8 net_key_idx) {}

/* Key refresh hooks, and the requests of the test signals. */
void low_power_kr_set_phase_2(void) {}

void low_power_kr_finish(void) {}

void low_power_send_friend_clear(void) {}

BOOLEAN low_power_send_subslist_update(BOOLEAN add, UINT16 addr) {
  return FALSE;
}
