/* What the network layer asks of the friend feature and of the low power node. */
#ifndef MESH_FRIEND_H
#define MESH_FRIEND_H

#include "mesh/core/mesh_node.h"

/* Friend: whether a friendship's credentials have this NID; decryption with the low power
 * nodes' credentials (the node's number, -1 when none); the low power node with this primary
 * address; the first low power node a PDU from src to dst goes to (0: none); the friend state;
 * the credentials to send with to low power node lpn_idx. */
BOOLEAN friend_has_nid(UINT8 nid);
int friend_net_decrypt(const UINT8 *adv_data, UINT8 adv_len, UINT8 *msg, UINT8 *p_iv_index,
                       UINT8 *p_net_key_idx);
BOOLEAN friend_find_lpn(UINT16 addr, UINT8 *p_lpn_idx);
UINT16 friend_does_go_to_lpn(UINT16 src, UINT16 dst);
UINT8 friend_get_state(void);
const mesh_sec_material_t *friend_get_sec_material(int lpn_idx);

/* Low power node: the same for its one friendship; the friend's address while a friendship
 * stands, else 0. */
BOOLEAN low_power_has_nid(UINT8 nid);
BOOLEAN low_power_net_decrypt(const UINT8 *adv_data, UINT8 adv_len, UINT8 *msg,
                              UINT8 *p_iv_index, UINT8 *p_net_key_idx);
UINT16 low_power_friendship_established(void);
const mesh_sec_material_t *low_power_get_sec_material(void);

/* What the lower transport hands the friend feature: received lower transport PDUs for its low
 * power nodes' queues (seq_src_dst and iv_index in PDU order), the end of a reassembly to dst
 * (remove: given up), and control messages (friend_idx: the low power node whose credentials
 * decrypted it, negative for the network's). */
void friend_cache_put_msg(UINT8 ctl, UINT16 src, UINT16 dst, const UINT8 *tl_pdu,
                          UINT8 tl_pdu_len, UINT8 ttl, const UINT8 *seq_src_dst,
                          const UINT8 *iv_index);
void friend_cache_complete_msg(UINT16 dst, BOOLEAN remove);
BOOLEAN friend_handle_ctrl(UINT8 op, const UINT8 *params, UINT16 params_len, UINT16 src,
                           UINT16 dst, UINT8 ttl, INT8 rssi, UINT8 net_key_idx, int friend_idx);

/* What it hands the low power node: whether a PDU from the friend's queue may be handled, the
 * step after it was, sleep when nothing is left to do, and control messages (lpn_sec: under
 * the friendship's credentials; TRUE when taken). */
BOOLEAN low_power_on_msg_from_queue(void);
void low_power_on_after_handle_msg_from_queue(void);
void low_power_sleep_if_idle(void);
BOOLEAN low_power_handle_ctrl(UINT8 op, const UINT8 *params, UINT16 params_len, UINT16 src,
                              UINT16 dst, UINT8 ttl, BOOLEAN lpn_sec);

/* Hooks of IV update and key refresh: the friend queues a Friend Update for every low power node
 * after an IV index, IV update or key refresh change and swaps to the new credentials when a
 * refresh ends; the low power node follows the refresh phases of its friendship's key. */
void friend_on_updated_beacon(void);
void friend_kr_finish(void);
void low_power_kr_set_phase_2(void);
void low_power_kr_finish(void);

/* What the test signals ask of the low power node: Friend Clear to its friend, and a Friend
 * Subscription List Add (add TRUE) or Remove of one address. */
void low_power_send_friend_clear(void);
BOOLEAN low_power_send_subslist_update(BOOLEAN add, UINT16 addr);

#endif /* MESH_FRIEND_H */
