/* The lower transport's entry from the network layer. */
#ifndef MESH_LOWER_TRANSPORT_H
#define MESH_LOWER_TRANSPORT_H

#include "server/mesh/tavra_port.h"

/* A decrypted network PDU (header included, NetMIC excluded) with its IV index (4 octets, most
 * significant first), key slot, TTL, RSSI, delivery mask, credential kind and bearer; TRUE
 * when it was used. */
BOOLEAN lower_transport_layer_handle(UINT8 ctl, const UINT8 *msg, UINT8 msg_len,
                                     const UINT8 *iv_index, UINT8 net_key_idx, UINT8 ttl,
                                     INT8 rssi, UINT8 res, int sec_type, UINT8 bearer);

/* The replay check of one message from src_id: its SEQ (bit 31 added when it came under the
 * current IV index, that is when prev_iv_idx is FALSE) must be above the entry's, unless
 * set_seq; a new source is added while the list has room. TRUE when the message is taken. */
BOOLEAN lower_transport_layer_cache_valid(UINT16 src_id, UINT32 seq, BOOLEAN prev_iv_idx,
                                          BOOLEAN new_netkey, BOOLEAN set_seq);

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

#endif /* MESH_LOWER_TRANSPORT_H */
