/* The lower transport's entry from the network layer. */
#ifndef MESH_LOWER_TRANSPORT_H
#define MESH_LOWER_TRANSPORT_H

#include "mesh/core/mesh_event.h"
#include "server/mesh/tavra_port.h"

/* A decrypted network PDU (header included, NetMIC excluded) with its IV index (4 octets, most
 * significant first), key slot, TTL, RSSI, delivery mask, credential kind and bearer; TRUE
 * when it was used. */
BOOLEAN lower_transport_layer_handle(UINT8 ctl, const UINT8 *msg, UINT8 msg_len,
                                     const UINT8 *iv_index, UINT8 net_key_idx, UINT8 ttl, INT8 rssi,
                                     UINT8 res, int sec_type, UINT8 bearer);

/* The replay check of one message from src_id: its SEQ (bit 31 added when it came under the
 * current IV index, that is when prev_iv_idx is FALSE) must be above the entry's, unless
 * set_seq; a new source is added while the list has room. TRUE when the message is taken. */
BOOLEAN lower_transport_layer_cache_valid(UINT16 src_id, UINT32 seq, BOOLEAN prev_iv_idx,
                                          BOOLEAN new_netkey, BOOLEAN set_seq);
/* The same check without a change to the list: TRUE when the message would be taken. */
BOOLEAN lower_transport_layer_replay_check(UINT16 src_id, UINT32 seq, BOOLEAN prev_iv_idx);

typedef struct {
  UINT32 sent_access_layer_msg_cnt;
  UINT32 sent_unseg_msg_cnt;
  UINT32 sent_seg_msg_cnt;
  UINT32 sent_ack_msg_cnt;
  UINT32 received_access_layer_msg_cnt;
  UINT32 received_unseg_msg_cnt;
  UINT32 received_seg_msg_cnt;
  UINT32 received_ack_msg_cnt;
  UINT32 dropped_access_layer_msg_cnt;
  UINT32 df_not_relayed_msg_cnt;
  UINT32 df_relayed_msg_cnt;
  UINT32 df_sent_ack_msg_cnt;
  UINT32 df_sent_msg_cnt;
} tavra_bt_mesh_core_transport_statistics_t;
extern tavra_bt_mesh_core_transport_statistics_t transport_layers_stats;

void tavra_bt_mesh_core_transport_statistics_get(tavra_bt_mesh_core_transport_statistics_t *p_data);
void tavra_bt_mesh_core_transport_statistics_reset(void);

/* Segment sizes, transfer limits and timings. */
#define LOWER_TRANSPORT_SEG_SIZE_ACCESS 12
#define LOWER_TRANSPORT_SEG_SIZE_CTRL 8
#define LOWER_TRANSPORT_SEG_N_MAX 31
#define LOWER_TRANSPORT_CB_MAX 8
#define LOWER_TRANSPORT_ACK_DELAY_MS 250
#define LOWER_TRANSPORT_INCOMPLETE_MS 25000
extern UINT8 tavra_bt_core_lower_transport_seg_trans_cnt;
extern UINT8 tavra_bt_core_lower_transport_seg_trans_cnt_group;
extern UINT32 tavra_bt_core_lower_transport_seg_trans_timeout_ms;
extern UINT8 tavra_bt_mesh_core_lower_transport_ctrl_blocks_max_num;

/* One segmented message in progress, in either direction; its octets follow it in the same
 * heap block. */
typedef struct {
  UINT16 seqZero; /* bit 15: a receiving block */
  UINT16 node_id; /* the peer: DST of an outgoing message, SRC of an incoming one */
  UINT16 src;     /* SRC of an outgoing message; the address an incoming one was sent to */
  UINT32 blockAck;
  UINT16 len;
  UINT64 to; /* next transmission, acknowledgment time-out or acknowledgment due; 0: not armed */
  UINT64 retrans_or_incompl_to; /* transmissions left (outgoing), incomplete deadline (incoming) */
  UINT8 ctrl_or_0;              /* octet 0 of the segment header (outgoing), 0 (incoming) */
  UINT8 lst_sent_seq;
  tavra_bt_mesh_core_send_complete_callback_t complete_callback;
  tavra_bt_mesh_event_t *p_event;
  UINT8 net_key_idx;
  INT8 sec_type;
  UINT8 ttl;
  UINT8 szmic;
  UINT8 ctrl_msg;
  UINT8 flags; /* bit 0: acknowledged on behalf of a low power node of this friend */
  UINT16 frnd_addr;
  UINT8 bearer;
  UINT8 seg_n;       /* SegN of the message */
  UINT8 hdr;         /* incoming: AKF and AID, or the control opcode */
  INT8 rssi;         /* incoming: of the last new segment */
  UINT8 iv_index[4]; /* incoming: the message's IV index */
  UINT32 seq_auth;   /* outgoing: the SEQ the message was encrypted under, reserved for segment
                      * 0's first transmission; 0xFFFFFFFF once that went. Incoming: the
                      * message's SeqAuth */
} lower_transport_layer_cb_t;

#define LOWER_TRANSPORT_CB_RECEIVING 0x8000
#define LOWER_TRANSPORT_CB_FLAG_OBO 0x01

extern lower_transport_layer_cb_t *lower_transport_layer_cb[LOWER_TRANSPORT_CB_MAX];
extern UINT8 lower_transport_layer_cb_cnt;

BOOLEAN lower_transport_layer_send_seg_msg(
    UINT32 delay_ms, UINT8 ctrl_msg, UINT8 ctrl, const UINT8 *payload, UINT16 payload_len,
    UINT8 szmic, UINT8 net_key_idx, int sec_type, UINT16 src, UINT16 dst, UINT8 ttl,
    UINT8 tx_bearer_idx, tavra_bt_mesh_core_send_complete_callback_t complete_callback,
    tavra_bt_mesh_event_t *p_event);
void lower_transport_layer_send_segments(lower_transport_layer_cb_t *p_cb);
BOOLEAN lower_transport_layer_on_seg_ack(UINT8 obo, UINT16 seqZero, UINT16 src, UINT32 blockAck);
void lower_transport_layer_send_ack(lower_transport_layer_cb_t *p_cb);
BOOLEAN lower_transport_layer_handle_control_message(UINT8 op, const UINT8 *payload,
                                                     UINT16 payload_len, const UINT8 *iv_index,
                                                     UINT8 net_key_idx, const UINT8 *seq_src_dst,
                                                     UINT8 ttl, INT8 rssi, int sec_type);
/* SeqAuth against the source's replay entry, ordered with the IV index it came under: 1 a newer
 * one, 0 the one stored, -1 an older one or no entry. Nothing is stored. */
int lower_transport_layer_check_seq_auth(const UINT8 *iv_index, UINT16 src_id, UINT32 seq_auth);
/* Stores SeqAuth in the source's replay entry: its message got a block. */
void lower_transport_layer_store_seq_auth(const UINT8 *iv_index, UINT16 src_id, UINT32 seq_auth);
UINT32 lower_transport_layer_calc_seq_auth(UINT32 seq, UINT16 seq_zero);
UINT16 lower_transport_layer_get_seq_zero_from_pdu(const UINT8 *pdu);
BOOLEAN lower_transport_layer_cancel_send(tavra_bt_mesh_event_t *p_event);
BOOLEAN lower_transport_layer_is_sending_segments(void);
BOOLEAN lower_transpor_layer_is_idle(void);
void lower_transport_layer_handle_kr_finish(UINT8 from_net_key_idx, UINT8 to_net_key_idx);
void lower_transport_layer_reset(void);
tavra_bool_t tavra_bt_mesh_core_del_seq(UINT16 addr);
void mesh_on_adv_idle(void);
UINT64 lower_transport_layer_timer_get_to(UINT64 curr_time);
void lower_transport_layer_timer_callback(uintptr_t param);

#endif /* MESH_LOWER_TRANSPORT_H */
