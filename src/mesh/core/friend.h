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

#endif /* MESH_FRIEND_H */
