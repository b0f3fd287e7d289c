/* What the network layer asks of the friend feature and of the low power node. */
#ifndef MESH_FRIEND_H
#define MESH_FRIEND_H

#include "mesh/core/mesh_node.h"

/* Friendship control opcodes, sent and taken by the friend and the low power node. */
enum {
  FRND_OP_POLL = 0x01,
  FRND_OP_UPDATE = 0x02,
  FRND_OP_REQUEST = 0x03,
  FRND_OP_OFFER = 0x04,
  FRND_OP_CLEAR = 0x05,
  FRND_OP_CLEAR_CONFIRM = 0x06,
  FRND_OP_SUBS_ADD = 0x07,
  FRND_OP_SUBS_REMOVE = 0x08,
  FRND_OP_SUBS_CONFIRM = 0x09,
};

/* The friend feature's state. A queue record is a 17-octet header and the PDU: a lower
 * transport PDU, or for a Friend Update its opcode and 6 octets of parameters. */
#define FRND_CACHE_HDR_LEN 17
#define FRND_PDU_MAX 16
#define FRND_UPDATE_RECORD_LEN 7
#define FRND_SUBS_LIST_MAX 16
/* Record flags: the kind in bits 0-1, a segment still being reassembled, the record last handed
 * to the low power node. */
#define FRND_CACHE_KIND_MASK 0x03
#define FRND_CACHE_UPDATE 0
#define FRND_CACHE_UNSEGMENTED 1
#define FRND_CACHE_SEGMENT 2
#define FRND_CACHE_ACK 3
#define FRND_CACHE_INCOMPLETE 0x04
#define FRND_CACHE_SENT 0x08
typedef struct __attribute__((packed)) {
  UINT16 addr;
  UINT8 flags;
  UINT8 ctl_ttl;
  UINT16 src;
  UINT16 dst;
  UINT32 seq;
  UINT32 iv_index;
  UINT8 len;
  UINT8 pdu[FRND_PDU_MAX];
} tFRND_CACHE_MSG;

/* States of a low power node. */
enum {
  FRND_LPN_OFFER_PENDING = 0,
  FRND_LPN_OFFER_SENT = 1,
  FRND_LPN_SUBS_ADD = 2,
  FRND_LPN_SUBS_REMOVE = 3,
  FRND_LPN_POLL = 4,
  FRND_LPN_ESTABLISHED = 5,
  FRND_LPN_CLEARED = 6,
};

typedef struct {
  UINT64 delay_timer;
  UINT64 clear_repeat_timer;
  UINT64 clear_procedure_timer;
  UINT8 sent_clear_cnt;
  UINT8 state;
  UINT16 addr;
  UINT8 receive_delay;
  UINT16 friend_offer_delay;
  UINT32 poll_timeout;
  UINT16 lpn_counter;
  UINT16 friend_counter; /* of the offer this node was made */
  UINT8 num_elements;
  UINT8 rssi;
  UINT16 previous_address;
  UINT8 net_key_idx;
  mesh_sec_material_t sec_material;
  mesh_sec_material_t sec_material_kr;
  UINT8 fsn;
  UINT8 received_fsn;
  UINT8 transaction_number;
  UINT8 subs_list_num;
  UINT16 subs_list[FRND_SUBS_LIST_MAX];
} tFRND_PEER_LPN_STATE;

typedef struct {
  UINT8 state; /* 0 disabled, 1 enabled, 2 not supported */
  UINT16 friend_counter;
} tFRND_NVM_STATE;

typedef struct {
  UINT8 *cache_buf;
  UINT16 cache_buf_len;
  UINT16 msg_cache_len;
  UINT8 msg_cache_cnt;
  UINT64 timer_end;
  UINT8 peer_lpn_count;
  UINT16 max_lpn_num;
  UINT8 receive_window;
  tFRND_NVM_STATE nvm;
  tFRND_PEER_LPN_STATE *peer_lpn_state;
} tFRND_STATE;
/* Null while the feature is not set up. */
extern tFRND_STATE *frnd_state;

/* For a group address the first befriended low power node subscribed to it, for a unicast
 * address the node whose elements hold it (with its element count); 0 when none. */
UINT16 friend_get_lpn_addr(UINT16 addr, UINT8 *p_elements_num);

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
BOOLEAN low_power_net_decrypt(const UINT8 *adv_data, UINT8 adv_len, UINT8 *msg, UINT8 *p_iv_index,
                              UINT8 *p_net_key_idx);
UINT16 low_power_friendship_established(void);
const mesh_sec_material_t *low_power_get_sec_material(void);

/* What the lower transport hands the friend feature: received lower transport PDUs for its low
 * power nodes' queues (seq_src_dst and iv_index in PDU order), the end of a reassembly (remove:
 * given up or replaced), and control messages (friend_idx: the low power node whose credentials
 * decrypted it, negative for the network's). The end of a reassembly names the message by its
 * source, destination and SeqAuth. */
void friend_cache_put_msg(UINT8 ctl, UINT16 src, UINT16 dst, const UINT8 *tl_pdu, UINT8 tl_pdu_len,
                          UINT8 ttl, const UINT8 *seq_src_dst, const UINT8 *iv_index);
void friend_cache_complete_msg(UINT16 src, UINT16 dst, UINT32 seq_auth, BOOLEAN remove);
BOOLEAN friend_handle_ctrl(UINT8 op, const UINT8 *params, UINT16 params_len, UINT16 src, UINT16 dst,
                           UINT8 ttl, INT8 rssi, UINT8 net_key_idx, int friend_idx);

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
 * refresh ends; the low power node follows the refresh phases of its friendship's key. Each
 * acts only on friendships of the refreshed key (its old slot named). */
void friend_on_updated_beacon(void);
void friend_kr_finish(UINT8 old_slot);
void low_power_kr_set_phase_2(UINT8 old_slot);
void low_power_kr_finish(UINT8 old_slot);

/* What the test signals ask of the low power node: Friend Clear to its friend, and a Friend
 * Subscription List Add (add TRUE) or Remove of one address. */
void low_power_send_friend_clear(void);
BOOLEAN low_power_send_subslist_update(BOOLEAN add, UINT16 addr);

#endif /* MESH_FRIEND_H */
