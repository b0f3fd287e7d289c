/* The mesh lower transport (lower_transport.h). Every received PDU passes the replay list
 * first; segmented messages in either direction each live in one heap block (fields and
 * message) listed in a small table, and one millisecond timer serves them all: it fires at the
 * earliest deadline of any block and takes one action per expiry. */
#include "mesh/core/lower_transport.h"

#include <string.h>

#include "mesh/core/access_layer.h"
#include "mesh/core/friend.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"

#define LT_ERR(...) MESH_CORE_TRACE(MESH_CORE_FID_LOWER_TRANSPORT, 2, __VA_ARGS__)
#define LT_DBG(...) MESH_CORE_TRACE(MESH_CORE_FID_LOWER_TRANSPORT, 4, __VA_ARGS__)

// Counts kept in RAM since start or the last reset. The receive and acknowledgment paths below add
// to them.
tavra_bt_mesh_core_transport_statistics_t transport_layers_stats;
// Total transmissions of a segmented message to a unicast address; each partial acknowledgment
// gives one back.
UINT8 tavra_bt_core_lower_transport_seg_trans_cnt = 3;
UINT8 tavra_bt_core_lower_transport_seg_trans_cnt_group = 1;
UINT32 tavra_bt_core_lower_transport_seg_trans_timeout_ms = 1000;
// Can be lowered at run time to save heap. A value above the table's size has no effect, see
// lt_max_blocks.
UINT8 tavra_bt_mesh_core_lower_transport_ctrl_blocks_max_num = LOWER_TRANSPORT_CB_MAX;

lower_transport_layer_cb_t *lower_transport_layer_cb[LOWER_TRANSPORT_CB_MAX];
UINT8 lower_transport_layer_cb_cnt;

static tavra_timer_t lt_timer;
static BOOLEAN lt_timer_ready;
// Lets lower_transport_layer_timer_restart see whether the running timer already fires early
// enough.
static UINT64 lt_timer_end; /* mesh time the timer expires at; 0 when stopped */

// A deadline further off than the maximum is reached in hops: 25000 ms takes expiries after 10000,
// 10000 and 5000 ms, and the early ones find nothing due and only arm the timer again.
#define LT_TIMER_MIN_MS 1
#define LT_TIMER_MAX_MS 10000
/* Advert parameters of an acknowledgment: random 20-52 ms, one transmission, segment kind. */
#define LT_ACK_ADV_TYPE (MESH_ADV_FLAG_SEG | MESH_ADV_FLAG_QUEUEABLE)

// The message octets start right behind the fields, in the same allocation, so they go when the
// block is freed.
static UINT8 *lt_msg(lower_transport_layer_cb_t *p_cb) {
  return (UINT8 *)(p_cb + 1);
}

// Sending always sets bit 7 of ctrl_or_0, and a receiving block keeps the 0 it was allocated with.
// The test decides how retrans_or_incompl_to is read: a count when outgoing, a time when incoming.
static BOOLEAN lt_is_outgoing(const lower_transport_layer_cb_t *p_cb) {
  return p_cb->ctrl_or_0 != 0;
}

// One bit per segment, SegN counting from 0: SegN 2 gives 0x7. SegN 31 is handled apart because
// shifting a 32-bit value by 32 is undefined.
static UINT32 lt_full_mask(UINT8 seg_n) {
  return seg_n >= 31 ? 0xFFFFFFFFu : (((UINT32)1 << (seg_n + 1)) - 1);
}

static UINT16 lt_be16(const UINT8 *p) {
  return (UINT16)((p[0] << 8) | p[1]);
}

// The smaller of the run-time limit and the array size, so a larger setting cannot index past the
// table.
static UINT8 lt_max_blocks(void) {
  return tavra_bt_mesh_core_lower_transport_ctrl_blocks_max_num < LOWER_TRANSPORT_CB_MAX
             ? tavra_bt_mesh_core_lower_transport_ctrl_blocks_max_num
             : LOWER_TRANSPORT_CB_MAX;
}

void tavra_bt_mesh_core_transport_statistics_get(
    tavra_bt_mesh_core_transport_statistics_t *p_data) {
  if (p_data != NULL)
    *p_data = transport_layers_stats;
}

void tavra_bt_mesh_core_transport_statistics_reset(void) {
  memset(&transport_layers_stats, 0, sizeof(transport_layers_stats));
}

/* ---- blocks ---- */

static int lower_transport_layer_alloc_cb(UINT16 seqZero, UINT16 node_id, UINT16 payload_len) {
  // Returns the table index, or -1 with nothing allocated. The index holds only until the next
  // deletion, which moves later blocks down.
  if (lower_transport_layer_cb_cnt >= lt_max_blocks()) {
    LT_ERR("!Lower Transport Layer Alloc ControlBlock: no available conn");
    return -1;
  }
  lower_transport_layer_cb_t *p = (lower_transport_layer_cb_t *)tavra_bt_get_buffer(
      (UINT16)(sizeof(lower_transport_layer_cb_t) + payload_len));
  if (p == NULL) {
    LT_ERR("!Lower Transport Layer Alloc ControlBlock: no memory");
    return -1;
  }
  // Zeroing leaves both deadlines unarmed and makes the block count as incoming until ctrl_or_0 is
  // set.
  memset(p, 0, sizeof(*p) + payload_len);
  p->seqZero = seqZero;
  p->node_id = node_id;
  // SegO never exceeds 31, so 255 matches no segment.
  p->lst_sent_seq = 255;
  lower_transport_layer_cb[lower_transport_layer_cb_cnt] = p;
  return lower_transport_layer_cb_cnt++;
}

// Compares addresses without reading through the pointer, so it may be asked about a block that
// was possibly freed in the meantime.
static int lower_transport_layer_find_cb_by_ptr(const lower_transport_layer_cb_t *p_cb) {
  for (int i = 0; i < lower_transport_layer_cb_cnt; i++) {
    if (lower_transport_layer_cb[i] == p_cb)
      return i;
  }
  return -1;
}

/* Frees the block and closes the table up; nothing is called. A reassembly that ends unfinished
 * (replaced, given up, forgotten) takes its segments out of the friend queue: they could never
 * be delivered, nor evicted. */
static void lower_transport_layer_del_cb_from_array(int cb_idx) {
  // The friend queue is told before the free, since the block's fields name the message to remove.
  const lower_transport_layer_cb_t *p = lower_transport_layer_cb[cb_idx];
  if (!lt_is_outgoing(p) && (p->blockAck & lt_full_mask(p->seg_n)) != lt_full_mask(p->seg_n))
    friend_cache_complete_msg(p->node_id, p->src, p->seq_auth, TRUE);
  tavra_bt_free_buffer(lower_transport_layer_cb[cb_idx]);
  // Later blocks move down by one and keep their order. A loop that deletes must not go on with
  // its old index or count.
  for (int i = cb_idx; i + 1 < lower_transport_layer_cb_cnt; i++)
    lower_transport_layer_cb[i] = lower_transport_layer_cb[i + 1];
  lower_transport_layer_cb[--lower_transport_layer_cb_cnt] = NULL;
}

/* Deletes a block and ends its transfer: the completion is called with its event. An outgoing
 * transfer to a unicast address that was not acknowledged in full reports the failure in the
 * event's tx_status. */
static void lower_transport_layer_del_cb(int cb_idx) {
  // Everything needed after the free is copied out first, because the block is gone when the
  // completion runs.
  lower_transport_layer_cb_t *p = lower_transport_layer_cb[cb_idx];
  const BOOLEAN outgoing = lt_is_outgoing(p);
  tavra_bt_mesh_core_send_complete_callback_t cb = p->complete_callback;
  tavra_bt_mesh_event_t *p_event = p->p_event;
  if (cb != NULL && MESH_EVENT_IS_REAL(p_event)) {
    p_event->friend_addr = p->frnd_addr;
    // Bits above SegN are masked off, so only this message's segments count. Group and virtual
    // destinations send no acknowledgments, and their missing bits are no failure.
    if (outgoing && MESH_ADDR_IS_UNICAST(p->node_id) &&
        (p->blockAck & lt_full_mask(p->seg_n)) != lt_full_mask(p->seg_n))
      p_event->tx_status = 1;
  }
  // The block leaves the table before the completion is called, so the completion may start a new
  // transfer to the same destination without being refused as already sending.
  lower_transport_layer_del_cb_from_array(cb_idx);
  if (cb != NULL)
    cb(p_event);
  // Tested after the completion, so a transfer that it started still counts as sending. The IV
  // update code hears of it only when no outgoing block is left.
  if (outgoing && !lower_transport_layer_is_sending_segments())
    iv_updt_segments_sent();
}

// A source has at most one receiving block, since lower_transport_layer_on_seg deletes the old one
// before it allocates another.
static lower_transport_layer_cb_t *lt_find_incoming(UINT16 src) {
  for (int i = 0; i < lower_transport_layer_cb_cnt; i++) {
    lower_transport_layer_cb_t *p = lower_transport_layer_cb[i];
    if (!lt_is_outgoing(p) && p->node_id == src)
      return p;
  }
  return NULL;
}

BOOLEAN lower_transport_layer_is_sending_segments(void) {
  for (int i = 0; i < lower_transport_layer_cb_cnt; i++) {
    if (lt_is_outgoing(lower_transport_layer_cb[i]))
      return TRUE;
  }
  return FALSE;
}

BOOLEAN lower_transpor_layer_is_idle(void) {
  return !lower_transport_layer_is_sending_segments();
}

/* ---- the shared timer ---- */

UINT64 lower_transport_layer_timer_get_to(UINT64 curr_time) {
  // Finds the earliest armed deadline, 0 when there is none. The second field is compared only for
  // incoming blocks, as in outgoing ones it is a small count that would look like a time long
  // past.
  UINT64 to = 0;
  for (int i = 0; i < lower_transport_layer_cb_cnt; i++) {
    const lower_transport_layer_cb_t *p = lower_transport_layer_cb[i];
    if (p->to != 0 && (to == 0 || p->to < to))
      to = p->to;
    if (!lt_is_outgoing(p) && p->retrans_or_incompl_to != 0 &&
        (to == 0 || p->retrans_or_incompl_to < to))
      to = p->retrans_or_incompl_to;
  }
  return to;
}

// The timer is initialised at its first start, so a stop before that, for instance from a reset,
// must not touch it.
static void lower_transport_layer_timer_stop(void) {
  if (lt_timer_ready)
    tavra_stop_timer(&lt_timer);
  lt_timer_end = 0;
}

static void lower_transport_layer_timer_start(UINT64 curr_time, UINT64 next_to) {
  if (!lt_timer_ready) {
    tavra_init_timer(&lt_timer, lower_transport_layer_timer_callback, 0, TAVRA_MILLI_SECONDS_TIMER);
    lt_timer_ready = TRUE;
  }
  // A deadline already reached still goes through the timer with the minimum delay, so its action
  // runs from the timer callback and not inside the caller.
  UINT64 delay = next_to > curr_time ? next_to - curr_time : LT_TIMER_MIN_MS;
  if (delay > LT_TIMER_MAX_MS)
    delay = LT_TIMER_MAX_MS;
  tavra_stop_timer(&lt_timer);
  lt_timer_end = curr_time + delay;
  tavra_start_timer(&lt_timer, (UINT32)delay);
}

static void lower_transport_layer_timer_restart(void) {
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  const UINT64 to = lower_transport_layer_timer_get_to(now);
  if (to == 0) {
    lower_transport_layer_timer_stop();
    return;
  }
  // A running timer that ends no later than the next deadline is left alone: with an end at 1000
  // and a deadline at 1500 it stays, with a deadline at 700 it is started anew. An expiry that
  // comes too early does no harm, as the callback finds nothing due and arms again.
  const UINT64 due = to > now ? to : now + LT_TIMER_MIN_MS;
  if (lt_timer_end != 0 && lt_timer_end <= due && tavra_is_timer_in_use(&lt_timer))
    return;
  lower_transport_layer_timer_start(now, to);
}

/* The block to act on: the first to delete, else the first whose time has come (-1: none);
 * *p_delete says which. */
static int lower_transport_layer_timer_get_action(UINT64 now, BOOLEAN *p_delete) {
  for (int i = 0; i < lower_transport_layer_cb_cnt; i++) {
    const lower_transport_layer_cb_t *p = lower_transport_layer_cb[i];
    // An outgoing block is dead when the wait after its last transmission has run out; with
    // transmissions left, the same expiry means send again. An incoming block is dead once its
    // incomplete deadline has passed, even if an acknowledgment is due as well.
    const BOOLEAN dead = lt_is_outgoing(p)
                             ? (p->to != 0 && p->to <= now && p->retrans_or_incompl_to == 0)
                             : (p->retrans_or_incompl_to != 0 && p->retrans_or_incompl_to <= now);
    if (dead) {
      *p_delete = TRUE;
      return i;
    }
  }
  for (int i = 0; i < lower_transport_layer_cb_cnt; i++) {
    if (lower_transport_layer_cb[i]->to != 0 && lower_transport_layer_cb[i]->to <= now) {
      *p_delete = FALSE;
      return i;
    }
  }
  return -1;
}

void lower_transport_layer_timer_callback(uintptr_t param) {
  // Cleared first, so that a restart made during the action does not take the expired timer for a
  // running one.
  lt_timer_end = 0;
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  BOOLEAN del = FALSE;
  const int idx = lower_transport_layer_timer_get_action(now, &del);
  if (idx >= 0) {
    lower_transport_layer_cb_t *p = lower_transport_layer_cb[idx];
    // Disarmed before the action: an acknowledgment goes out once per arming, while sending
    // segments sets its own next deadline. The block may be freed by the action and is not touched
    // after it.
    p->to = 0;
    if (del) {
      if (!lt_is_outgoing(p))
        LT_DBG("Lower Transport Layer timer: incomplete timer expired");
      lower_transport_layer_del_cb(idx);
    } else if (lt_is_outgoing(p)) {
      lower_transport_layer_send_segments(p);
    } else {
      lower_transport_layer_send_ack(p);
    }
  }
  // Other blocks that are due wait for the next expiry, which the restart places 1 ms ahead.
  lower_transport_layer_timer_restart();
}

/* ---- send ---- */

BOOLEAN lower_transport_layer_send_seg_msg(
    UINT32 delay_ms, UINT8 ctrl_msg, UINT8 ctrl, const UINT8 *payload, UINT16 payload_len,
    UINT8 szmic, UINT8 net_key_idx, int sec_type, UINT16 src, UINT16 dst, UINT8 ttl,
    UINT8 tx_bearer_idx, tavra_bt_mesh_core_send_complete_callback_t complete_callback,
    tavra_bt_mesh_event_t *p_event) {
  // A destination has one outgoing transfer at a time. On each FALSE return nothing is kept and
  // the completion is not called, so the event stays with the caller.
  for (int i = 0; i < lower_transport_layer_cb_cnt; i++) {
    const lower_transport_layer_cb_t *p = lower_transport_layer_cb[i];
    if (lt_is_outgoing(p) && p->node_id == dst) {
      LT_ERR("! Send segments: already sending to dst:%x", dst);
      return FALSE;
    }
  }
  const UINT16 seg_size =
      ctrl_msg ? LOWER_TRANSPORT_SEG_SIZE_CTRL : LOWER_TRANSPORT_SEG_SIZE_ACCESS;
  // At most 32 segments: 384 octets for access and 256 for control messages. With 385 access
  // octets, 384 / 12 is 32 and the message is refused. Length 0 is tested apart, as the division
  // would yield 0 and let it pass as one segment.
  if (payload_len == 0 || (payload_len - 1) / seg_size > LOWER_TRANSPORT_SEG_N_MAX) {
    LT_ERR("! Send segments: invalid len:%d", payload_len);
    return FALSE;
  }
  // SeqZero is the low 13 bits of the SEQ and is read before mesh_core_take_seq moves on, so that
  // it and seq_auth come from the same number. When no block is free, no SEQ is used up.
  const int idx = lower_transport_layer_alloc_cb((UINT16)(mesh_core_sequence_number & 0x1FFF), dst,
                                                 payload_len);
  if (idx < 0)
    return FALSE;
  lower_transport_layer_cb_t *p = lower_transport_layer_cb[idx];
  /* The message was encrypted under the node's current SEQ, its SeqAuth: that SEQ is taken
   * now, so that nothing sent before the first segment leaves uses it again; segment 0 goes
   * under it. */
  p->seq_auth = mesh_core_take_seq();
  memcpy(lt_msg(p), payload, payload_len);
  p->len = payload_len;
  // SegN is the number of the last segment: 30 access octets give 29 / 12 = 2, that is segments of
  // 12, 12 and 6 octets.
  p->seg_n = (UINT8)((payload_len - 1) / seg_size);
  p->src = src;
  // Bit 7 is the SEG bit of the header, and it also marks the block as outgoing.
  p->ctrl_or_0 = (UINT8)(ctrl | 0x80);
  p->ctrl_msg = ctrl_msg ? 1 : 0;
  p->szmic = szmic ? 1 : 0;
  p->net_key_idx = net_key_idx;
  p->sec_type = (INT8)sec_type;
  // The default TTL is resolved now, so retransmissions keep the same TTL if the setting changes
  // meanwhile. TTL has 7 bits, and a larger value is cut to 127.
  p->ttl = ttl == MESH_USE_DEFAULT_TTL ? node_nv_data.state.state_default_ttl : ttl;
  if (p->ttl & 0x80)
    p->ttl = 127;
  p->bearer = tx_bearer_idx;
  p->complete_callback = complete_callback;
  p->p_event = p_event;
  // A device connected directly gets a single transmission; lower_transport_layer_on_seg_ack makes
  // the same distinction and gives none back.
  if (mesh_core_conn_id != 0 && dst == mesh_core_connected_dev_id)
    p->retrans_or_incompl_to = 1;
  else
    p->retrans_or_incompl_to = MESH_ADDR_IS_GROUP_OR_VIRT(dst)
                                   ? tavra_bt_core_lower_transport_seg_trans_cnt_group
                                   : tavra_bt_core_lower_transport_seg_trans_cnt;
  p->blockAck = 0;
  // The first transmission also comes from the timer callback, after delay_ms and at least 1 ms,
  // so this function returns before any segment is sent. A time of 0 would mean not armed, hence
  // the 1.
  p->to = tavra_bt_mesh_core_get_tick_count() + delay_ms;
  if (p->to == 0)
    p->to = 1;
  LT_DBG("Send segments: dst:%x len:%d seqZero:%x", dst, payload_len, p->seqZero);
  lower_transport_layer_timer_restart();
  return TRUE;
}

void lower_transport_layer_send_segments(lower_transport_layer_cb_t *p_cb) {
  if (p_cb->retrans_or_incompl_to == 0)
    return;
  // The 13 bits of SeqZero are split 7 and 6 over octets 1 and 2: 0x1234 gives 0x48 (0xC8 with
  // SZMIC set) and 0xD0. The SegO bits stay 0, since this one header serves all segments.
  UINT8 hdr[4];
  hdr[0] = p_cb->ctrl_or_0;
  hdr[1] = (UINT8)((p_cb->szmic << 7) | ((p_cb->seqZero >> 6) & 0x7F));
  hdr[2] = (UINT8)((p_cb->seqZero & 0x3F) << 2);
  hdr[3] = p_cb->seg_n;
  // The transmission is counted and the wait for an acknowledgment armed before sending, because
  // the block may no longer exist when the send returns.
  p_cb->retrans_or_incompl_to--;
  p_cb->to =
      tavra_bt_mesh_core_get_tick_count() + tavra_bt_core_lower_transport_seg_trans_timeout_ms;
  /* What the sends set off may end the block: its fields are written back only while it is
   * still listed. */
  UINT32 seq_auth = p_cb->seq_auth;
  const UINT8 lst =
      network_layer_send_segments(hdr, lt_msg(p_cb), p_cb->len, p_cb->lst_sent_seq, p_cb->blockAck,
                                  &seq_auth, p_cb->net_key_idx, p_cb->sec_type, p_cb->ctrl_msg,
                                  p_cb->src, p_cb->node_id, p_cb->ttl, p_cb->bearer, NULL, NULL);
  if (lower_transport_layer_find_cb_by_ptr(p_cb) >= 0) {
    p_cb->lst_sent_seq = lst;
    p_cb->seq_auth = seq_auth;
  }
}

BOOLEAN lower_transport_layer_on_seg_ack(UINT8 obo, UINT16 seqZero, UINT16 src, UINT32 blockAck) {
  int idx = -1;
  for (int i = 0; i < lower_transport_layer_cb_cnt && idx < 0; i++) {
    lower_transport_layer_cb_t *p = lower_transport_layer_cb[i];
    // SeqZero ties an acknowledgment to one transfer; one for an earlier message to the same peer
    // finds no match.
    if (!lt_is_outgoing(p) || p->seqZero != seqZero)
      continue;
    // Without OBO the acknowledgment must come from the destination itself. With OBO it comes from
    // a friend under another address: the first friend to answer is noted in frnd_addr, and those
    // of any other friend are then ignored.
    if (!obo) {
      if (p->node_id == src)
        idx = i;
    } else if (p->node_id != src && (p->frnd_addr == 0 || p->frnd_addr == src)) {
      p->frnd_addr = src;
      idx = i;
    }
  }
  if (idx < 0) {
    LT_ERR("! Drop msg: no such ctrl block");
    return FALSE;
  }
  lower_transport_layer_cb_t *p = lower_transport_layer_cb[idx];
  if (blockAck != 0)
    mesh_stop_acked_seg(p->node_id, blockAck);
  // Stored before the block is deleted, as lower_transport_layer_del_cb judges success by it.
  p->blockAck = blockAck;
  const UINT32 full = lt_full_mask(p->seg_n);
  // A BlockAck of 0 means that the receiver refuses the message, so the transfer ends as failed.
  // For SegN 2 the full mask is 0x7: 0x7 ends it as delivered, while 0x5 leaves segment 1 to be
  // sent again.
  if (blockAck == 0 || (blockAck & full) == full) {
    lower_transport_layer_del_cb(idx);
    lower_transport_layer_timer_restart();
    return TRUE;
  }
  // A partial acknowledgment shows that the peer is receiving, so the transmission just spent is
  // given back: 3, down to 2 by sending, then 3 again. For the connected device the count stays at
  // 0, and the next expiry ends the transfer.
  if (!(mesh_core_conn_id != 0 && p->node_id == mesh_core_connected_dev_id))
    p->retrans_or_incompl_to++;
  // The missing segments go out after a random 20 to 52 ms instead of the full acknowledgment
  // time-out.
  p->to = tavra_bt_mesh_core_get_tick_count() + 20 + tavra_hal_rand_gen_num() % 33;
  lower_transport_layer_timer_restart();
  return TRUE;
}

// The caller takes the event back, so the completion is not called. The IV update code must still
// hear when this was the last outgoing transfer.
BOOLEAN lower_transport_layer_cancel_send(tavra_bt_mesh_event_t *p_event) {
  for (int i = 0; i < lower_transport_layer_cb_cnt; i++) {
    if (lt_is_outgoing(lower_transport_layer_cb[i]) &&
        lower_transport_layer_cb[i]->p_event == p_event) {
      lower_transport_layer_del_cb_from_array(i);
      if (!lower_transport_layer_is_sending_segments())
        iv_updt_segments_sent();
      lower_transport_layer_timer_restart();
      return TRUE;
    }
  }
  return FALSE;
}

/* ---- receive ---- */

void lower_transport_layer_send_ack(lower_transport_layer_cb_t *p_cb) {
  // Builds a Segment Acknowledgment: opcode 0, then OBO and SeqZero in two octets, then BlockAck
  // with the most significant octet first. The block stays as it is, so the same state can be
  // acknowledged again.
  const UINT8 obo = p_cb->flags & LOWER_TRANSPORT_CB_FLAG_OBO;
  const UINT16 seq_zero = p_cb->seqZero & 0x1FFF;
  UINT8 pdu[7];
  pdu[0] = 0x00;
  pdu[1] = (UINT8)((obo << 7) | (seq_zero >> 6));
  pdu[2] = (UINT8)((seq_zero & 0x3F) << 2);
  pdu[3] = (UINT8)(p_cb->blockAck >> 24);
  pdu[4] = (UINT8)(p_cb->blockAck >> 16);
  pdu[5] = (UINT8)(p_cb->blockAck >> 8);
  pdu[6] = (UINT8)p_cb->blockAck;
  // For a low power node the acknowledgment carries this node's own address with OBO set;
  // otherwise it comes from the address the message was sent to.
  const UINT16 src = obo ? node_nv_data.state.node_id : p_cb->src;
  transport_layers_stats.sent_ack_msg_cnt++;
  mesh_set_adv_params(MESH_ADV_DELAY_RANDOM_20_52, 1, 0, LT_ACK_ADV_TYPE, p_cb->node_id, 0);
  network_layer_send(pdu, 1, pdu + 1, 6, p_cb->net_key_idx, p_cb->sec_type, 1, src, p_cb->node_id,
                     MESH_USE_DEFAULT_TTL, 0xFFFFFFFF, p_cb->bearer == MESH_BEARER_GATT ? 1 : 0,
                     NULL, NULL);
}

UINT32 lower_transport_layer_calc_seq_auth(UINT32 seq, UINT16 seq_zero) {
  // SeqAuth is the highest number not above seq whose low 13 bits are SeqZero. With seq 0x4005 and
  // SeqZero 0x1FFE the first try is 0x5FFE, which is above seq, so it becomes 0x3FFE. The last
  // mask keeps a result that went below 0 in the SEQ's range.
  seq &= MESH_SEQ_MASK;
  UINT32 seq_auth = (seq & ~(UINT32)0x1FFF) | (seq_zero & 0x1FFF);
  if (seq_auth > seq)
    seq_auth -= 0x2000;
  return seq_auth & MESH_SEQ_MASK;
}

// Reverses the split made when sending: 0x48 and 0xD0 give 0x1234. Bit 7 of octet 1 (SZMIC or OBO)
// and the low two bits of octet 2 are left out.
UINT16 lower_transport_layer_get_seq_zero_from_pdu(const UINT8 *pdu) {
  return (UINT16)(((pdu[1] & 0x7F) << 6) | (pdu[2] >> 2));
}

// The last octet is enough to tell the current index from the one before it, as neighbouring
// indexes always differ there, even across a carry such as 0x1FF to 0x200.
static BOOLEAN lt_current_iv(const UINT8 *iv_index) {
  return iv_index[3] == node_nv_data.state.net_iv_index[3];
}

/* A replay entry keeps SeqAuth with the IV mark of its SEQ (bit 31: the current index), so that
 * one under the current index orders above every one under the previous index. */
static UINT32 lt_seq_auth_value(const UINT8 *iv_index, UINT32 seq_auth) {
  return (seq_auth & MESH_RPL_SEQ_MASK) | (lt_current_iv(iv_index) ? MESH_RPL_CURRENT_IV : 0);
}

static MeshRplItem *lt_rpl_entry(UINT16 src_id) {
  for (UINT8 i = 0; i < mesh_core_rpl_cnt; i++) {
    if (mesh_core_rpl[i].src == src_id)
      return &mesh_core_rpl[i];
  }
  return NULL;
}

int lower_transport_layer_check_seq_auth(const UINT8 *iv_index, UINT16 src_id, UINT32 seq_auth) {
  const MeshRplItem *e = lt_rpl_entry(src_id);
  // lower_transport_layer_handle enters a new source in the list before its segments get here. A
  // source without an entry has no replay protection, so its segments are refused.
  if (e == NULL)
    return -1;
  const UINT32 v = lt_seq_auth_value(iv_index, seq_auth);
  if (e->seq_auth == v)
    return 0;
  // 0xFFFFFFFF marks an entry without a SeqAuth so far, and any message is newer than that.
  if (e->seq_auth != 0xFFFFFFFF && e->seq_auth > v)
    return -1;
  return 1;
}

void lower_transport_layer_store_seq_auth(const UINT8 *iv_index, UINT16 src_id, UINT32 seq_auth) {
  MeshRplItem *e = lt_rpl_entry(src_id);
  if (e != NULL)
    e->seq_auth = lt_seq_auth_value(iv_index, seq_auth);
}

/* Hands a complete message up: control messages to their dispatch, access messages to the
 * access layer. seq_src_dst carries SeqAuth as the SEQ. */
static BOOLEAN lt_pass_up(UINT8 ctrl_msg, UINT8 hdr, UINT8 szmic, const UINT8 *msg, UINT16 len,
                          const UINT8 *iv_index, UINT8 net_key_idx, const UINT8 *seq_src_dst,
                          UINT8 ttl, INT8 rssi, int sec_type) {
  if (ctrl_msg)
    return lower_transport_layer_handle_control_message(hdr & 0x7F, msg, len, iv_index, net_key_idx,
                                                        seq_src_dst, ttl, rssi, sec_type);
  // Bit 6 of the header is AKF and the low 6 bits are AID: 0x66 is AKF 1 with AID 0x26.
  return access_layer_handle((hdr >> 6) & 1, hdr & 0x3F, szmic, msg, len, iv_index, net_key_idx,
                             seq_src_dst, ttl, rssi, sec_type);
}

static BOOLEAN lower_transport_layer_on_seg(UINT8 ctl, const UINT8 *tp, UINT8 tp_len,
                                            const UINT8 *seq_src_dst, const UINT8 *iv_index,
                                            UINT8 net_key_idx, UINT8 ttl, INT8 rssi, UINT8 res,
                                            int sec_type, UINT8 bearer) {
  const UINT16 seq_zero = lower_transport_layer_get_seq_zero_from_pdu(tp);
  // SegO lies across two octets, its upper 2 bits in octet 2 and its lower 3 in octet 3, with SegN
  // in the remaining 5. Octets 2 and 3 ending in binary 01 and being 0x34 give SegO 9 of SegN 20.
  const UINT8 seg_o = (UINT8)(((tp[2] & 0x03) << 3) | (tp[3] >> 5));
  const UINT8 seg_n = tp[3] & 0x1F;
  const UINT8 *seg = tp + 4;
  // Relies on tp_len being above 4, which lt_handle checks; a smaller value would wrap round.
  const UINT8 seg_len = (UINT8)(tp_len - 4);
  const UINT16 seg_size = ctl ? LOWER_TRANSPORT_SEG_SIZE_CTRL : LOWER_TRANSPORT_SEG_SIZE_ACCESS;
  // These limits, together with the SegN comparison below, keep the copy of the segment inside the
  // block.
  if (seg_o > seg_n || seg_len < 1 || seg_len > seg_size)
    return FALSE;
  const UINT32 seq =
      ((UINT32)seq_src_dst[0] << 16) | ((UINT32)seq_src_dst[1] << 8) | seq_src_dst[2];
  const UINT16 src = lt_be16(seq_src_dst + 3);
  const UINT16 dst = lt_be16(seq_src_dst + 5);
  const UINT32 seq_auth = lower_transport_layer_calc_seq_auth(seq, seq_zero);

  // Messages from the node's own addresses are not kept in the replay list, so their SeqAuth is
  // neither checked nor stored.
  const BOOLEAN own_src = mesh_core_is_own_addr(src);
  int auth = 1;
  if (!own_src) {
    auth = lower_transport_layer_check_seq_auth(iv_index, src, seq_auth);
    if (auth < 0) {
      LT_ERR("! Drop msg: old seqAuth");
      return FALSE;
    }
  }

  lower_transport_layer_cb_t *p = lt_find_incoming(src);
  BOOLEAN fresh = FALSE;
  /* The sender's block is this message's only when its SeqAuth and IV index are this
   * segment's: a later message that reuses the SeqZero (0x2000 SEQs on, or under the next IV
   * index) is a new one. */
  if (p != NULL && ((p->seqZero & 0x1FFF) != seq_zero || p->seq_auth != seq_auth ||
                    memcmp(p->iv_index, iv_index, 4) != 0)) {
    lower_transport_layer_del_cb_from_array(lower_transport_layer_find_cb_by_ptr(p));
    p = NULL;
  }
  if (p == NULL) {
    // This message already had a block that is gone, because it was delivered or given up. Taking
    // it again would deliver it twice.
    if (auth == 0) {
      LT_ERR("! Drop msg: same seqAuth");
      return FALSE;
    }
    // The block is sized for full segments, 36 octets for an access message with SegN 2, because
    // any segment can come first and only the last one tells the true length.
    const int idx = lower_transport_layer_alloc_cb(
        (UINT16)(seq_zero | LOWER_TRANSPORT_CB_RECEIVING), src, (UINT16)((seg_n + 1) * seg_size));
    /* Without a block the segment is dropped unseen: the sender's retransmission is taken
     * once a block is free. */
    if (idx < 0)
      return FALSE;
    // Stored with the first segment and not at completion, so a message whose block is later
    // dropped cannot start again.
    if (!own_src)
      lower_transport_layer_store_seq_auth(iv_index, src, seq_auth);
    p = lower_transport_layer_cb[idx];
    p->seg_n = seg_n;
    p->ctrl_msg = ctl ? 1 : 0;
    p->seq_auth = seq_auth;
    memcpy(p->iv_index, iv_index, 4);
    fresh = TRUE;
  } else if (p->seg_n != seg_n || p->ctrl_msg != (ctl ? 1 : 0)) {
    /* Its offset was planned with the first segment's SegN: nothing may land past the block. */
    LT_ERR("! Drop msg: SegN:%d differs from the message's:%d", seg_n, p->seg_n);
    return FALSE;
  } else if (p->src != dst) {
    /* Not a segment of this message: it would finish a message to one destination with a
     * segment to another. */
    LT_ERR("! Drop msg: DST:%x differs from the message's:%x", dst, p->src);
    return FALSE;
  }
  transport_layers_stats.received_seg_msg_cnt++;
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  // The first segment fixes the destination, key slot and credential kind. Later segments are held
  // to the same destination and credentials.
  if (fresh) {
    UINT8 lpn;
    p->src = dst;
    p->net_key_idx = net_key_idx;
    p->sec_type = (INT8)sec_type;
    p->to = 0;
    if (friend_find_lpn(dst, &lpn))
      p->flags |= LOWER_TRANSPORT_CB_FLAG_OBO;
  } else if (p->sec_type != sec_type) {
    LT_ERR("! Drop msg: wrong sec material");
    return FALSE;
  }
  // The acknowledgment leaves on the bearer the latest segment came by.
  p->bearer = bearer;
  p->hdr = tp[0] & 0x7F;
  p->szmic = ctl ? 0 : (tp[1] >> 7);

  const UINT32 bit = (UINT32)1 << seg_o;
  const UINT32 full = lt_full_mask(seg_n);
  // Segments out of a friend's queue are not acknowledged here; the others arm an acknowledgment
  // when sent to a unicast address.
  if (sec_type != MESH_SEC_TYPE_LPN) {
    // The delay runs from the first segment after the last acknowledgment. Further segments do not
    // push it back, so one acknowledgment covers all that arrive within 250 ms.
    if (p->to == 0 && MESH_ADDR_IS_UNICAST(dst))
      p->to = now + LOWER_TRANSPORT_ACK_DELAY_MS;
    // A repeat of a segment already held is not copied, and does not extend the incomplete
    // deadline. If the message is complete, the sender missed the acknowledgment, which is then
    // due at once.
    if (p->blockAck & bit) {
      if ((p->blockAck & full) == full && MESH_ADDR_IS_UNICAST(dst))
        p->to = now;
      lower_transport_layer_timer_restart();
      return TRUE;
    }
  } else if (p->blockAck & bit) {
    return FALSE;
  }

  // The segment is queued for the low power node as received, with its TTL lowered by one as for a
  // relayed PDU.
  if (res & MESH_NET_DELIVER_LPN)
    friend_cache_put_msg(ctl, src, dst, tp, tp_len, (UINT8)(ttl - 1), seq_src_dst, iv_index);
  // Each new segment restarts the 25 seconds. After completion the same deadline removes a block
  // that was kept to answer repeats.
  p->retrans_or_incompl_to = now + LOWER_TRANSPORT_INCOMPLETE_MS;
  p->blockAck |= bit;
  p->ttl = ttl;
  p->rssi = rssi;
  // Only the last segment may be short, so it alone gives the length: SegN 2 with 6 octets makes 2
  // * 12 + 6 = 30.
  if (seg_o == seg_n)
    p->len = (UINT16)(seg_o * seg_size + seg_len);
  memcpy(lt_msg(p) + seg_o * seg_size, seg, seg_len);
  LT_DBG(" new segment blockAck:%x", p->blockAck);

  if ((p->blockAck & full) != full) {
    lower_transport_layer_timer_restart();
    return TRUE;
  }
  if (res & MESH_NET_DELIVER_LPN)
    friend_cache_complete_msg(src, dst, seq_auth, FALSE);
  // Cancels the delayed acknowledgment, as the complete one is sent right away on the next lines.
  p->to = 0;
  if (sec_type != MESH_SEC_TYPE_LPN && MESH_ADDR_IS_UNICAST(dst))
    lower_transport_layer_send_ack(p);
  BOOLEAN handled = TRUE;
  // The upper layers decrypt with the SEQ the message was encrypted under. That is SeqAuth and not
  // the SEQ of whichever segment came last, so a header is built with it and the received SRC and
  // DST.
  if (res & MESH_NET_DELIVER_LOCAL) {
    UINT8 ssd[7];
    ssd[0] = (UINT8)(seq_auth >> 16);
    ssd[1] = (UINT8)(seq_auth >> 8);
    ssd[2] = (UINT8)seq_auth;
    memcpy(ssd + 3, seq_src_dst + 3, 4);
    handled = lt_pass_up(p->ctrl_msg, p->hdr, p->szmic, lt_msg(p), p->len, p->iv_index,
                         p->net_key_idx, ssd, p->ttl, p->rssi, sec_type);
  }
  /* Whatever ran above may have changed the table. */
  const int idx = lower_transport_layer_find_cb_by_ptr(p);
  // Group messages and the node's own need no further acknowledgment, so their blocks go now. A
  // block for a unicast message from another node stays, to acknowledge repeated segments until
  // its deadline.
  if (idx >= 0 && (MESH_ADDR_IS_GROUP_OR_VIRT(dst) || mesh_core_is_own_addr(src)))
    lower_transport_layer_del_cb_from_array(idx);
  lower_transport_layer_timer_restart();
  return handled;
}

BOOLEAN lower_transport_layer_handle_control_message(UINT8 op, const UINT8 *payload,
                                                     UINT16 payload_len, const UINT8 *iv_index,
                                                     UINT8 net_key_idx, const UINT8 *seq_src_dst,
                                                     UINT8 ttl, INT8 rssi, int sec_type) {
  const UINT16 src = lt_be16(seq_src_dst + 3);
  const UINT16 dst = lt_be16(seq_src_dst + 5);
  // Heartbeats are taken under every kind of credentials, before the friendship roles are asked.
  if (op == 0x0A) {
    upper_transport_layer_handle_heartbeat(payload, payload_len, src, dst, ttl, rssi, net_key_idx);
    return TRUE;
  }
  // The low power role is asked first, and what it does not use goes to the friend role. A PDU
  // under the low power node's friendship credentials stops here, as it cannot be meant for the
  // friend role.
  if (sec_type == MESH_SEC_TYPE_DF || sec_type == MESH_SEC_TYPE_NET ||
      sec_type == MESH_SEC_TYPE_LPN) {
    if (low_power_handle_ctrl(op, payload, payload_len, src, dst, ttl,
                              sec_type == MESH_SEC_TYPE_LPN))
      return TRUE;
  }
  if (sec_type == MESH_SEC_TYPE_LPN)
    return FALSE;
  return friend_handle_ctrl(op, payload, payload_len, src, dst, ttl, rssi, net_key_idx, sec_type);
}

static BOOLEAN lt_handle(UINT8 ctl, const UINT8 *msg, UINT8 msg_len, const UINT8 *iv_index,
                         UINT8 net_key_idx, UINT8 ttl, INT8 rssi, UINT8 res, int sec_type,
                         UINT8 bearer) {
  const UINT8 *tp = msg + MESH_NET_HDR_LEN;
  const UINT8 tp_len = (UINT8)(msg_len - MESH_NET_HDR_LEN);
  const UINT8 *seq_src_dst = msg + 2;
  const UINT16 src = lt_be16(msg + 5);
  const UINT16 dst = lt_be16(msg + 7);
  // Bit 7 marks a segment. Its header takes 4 octets, and at least one octet of data must follow.
  if (tp[0] & 0x80) {
    if (tp_len <= 4)
      return FALSE;
    return lower_transport_layer_on_seg(ctl, tp, tp_len, seq_src_dst, iv_index, net_key_idx, ttl,
                                        rssi, res, sec_type, bearer);
  }
  if (!ctl) {
    // One header octet with 5 to 15 octets of encrypted message, the least being a one-octet
    // message with its 4-octet MIC.
    if (tp_len < 6 || tp_len > 16)
      return FALSE;
    transport_layers_stats.received_unseg_msg_cnt++;
    // The queued copy carries TTL - 1, so a message that arrives with TTL 0 or 1 may not go on to
    // the low power node.
    if ((res & MESH_NET_DELIVER_LPN) && ttl >= 2)
      friend_cache_put_msg(0, src, dst, tp, tp_len, (UINT8)(ttl - 1), seq_src_dst, iv_index);
    // Taking a message for the low power node alone still counts as using it.
    if (!(res & MESH_NET_DELIVER_LOCAL))
      return TRUE;
    return access_layer_handle((tp[0] >> 6) & 1, tp[0] & 0x3F, 0, tp + 1, (UINT16)(tp_len - 1),
                               iv_index, net_key_idx, seq_src_dst, ttl, rssi, sec_type);
  }
  const UINT8 op = tp[0] & 0x7F;
  // Opcode 0 is the Segment Acknowledgment and is handled further down; the others carry up to 11
  // octets of parameters.
  if (op != 0) {
    if (tp_len < 1 || tp_len > 12)
      return FALSE;
    transport_layers_stats.received_unseg_msg_cnt++;
    if (res & MESH_NET_DELIVER_LPN)
      friend_cache_put_msg(1, src, dst, tp, tp_len, (UINT8)(ttl - 1), seq_src_dst, iv_index);
    if (!(res & MESH_NET_DELIVER_LOCAL))
      return TRUE;
    return lower_transport_layer_handle_control_message(
        op, tp + 1, (UINT16)(tp_len - 1), iv_index, net_key_idx, seq_src_dst, ttl, rssi, sec_type);
  }
  if (tp_len != 7)
    return FALSE;
  transport_layers_stats.received_ack_msg_cnt++;
  // An acknowledgment addressed to the low power node belongs to that node's transfer, so it is
  // queued and never matched against the outgoing blocks here.
  if (res & MESH_NET_DELIVER_LPN) {
    if (ttl >= 2)
      friend_cache_put_msg(1, src, dst, tp, tp_len, (UINT8)(ttl - 1), seq_src_dst, iv_index);
    return TRUE;
  }
  const UINT32 block_ack =
      ((UINT32)tp[3] << 24) | ((UINT32)tp[4] << 16) | ((UINT32)tp[5] << 8) | tp[6];
  return lower_transport_layer_on_seg_ack(
      tp[1] >> 7, lower_transport_layer_get_seq_zero_from_pdu(tp), src, block_ack);
}

BOOLEAN lower_transport_layer_handle(UINT8 ctl, const UINT8 *msg, UINT8 msg_len,
                                     const UINT8 *iv_index, UINT8 net_key_idx, UINT8 ttl, INT8 rssi,
                                     UINT8 res, int sec_type, UINT8 bearer) {
  // At least one transport octet must be present, since its first octet is read below before the
  // PDU is passed on.
  if (msg == NULL || msg_len <= MESH_NET_HDR_LEN)
    return FALSE;
  const UINT16 src = lt_be16(msg + 5);
  const BOOLEAN replay_checked = src != 0 && !mesh_core_is_own_addr(src);
  const UINT32 seq = ((UINT32)msg[2] << 16) | ((UINT32)msg[3] << 8) | msg[4];
  const BOOLEAN prev_iv = !lt_current_iv(iv_index);
  // This first check stores nothing. The one that enters the SEQ comes after the low power node's
  // refusal, and the order matters: a PDU refused in between must still pass when it is sent
  // again.
  if (replay_checked && !lower_transport_layer_replay_check(src, seq, prev_iv))
    return FALSE;
  /* The low power node takes a message of its friend's queue only in the window after a poll:
   * one it refuses is not entered in the replay list, so that the friend's resend is taken. */
  const UINT8 *tp = msg + MESH_NET_HDR_LEN;
  const BOOLEAN from_queue = sec_type == MESH_SEC_TYPE_LPN;
  // True for an unsegmented control message other than an acknowledgment: 0x0A qualifies, 0x00 and
  // any octet with bit 7 set do not. Such messages are let through without the poll window check.
  const BOOLEAN ctrl_not_ack = ctl && !(tp[0] & 0x80) && (tp[0] & 0x7F) != 0;
  if (from_queue && !ctrl_not_ack && !low_power_on_msg_from_queue())
    return FALSE;
  if (replay_checked) {
    // Tells the replay list whether the PDU came under the new key of a key refresh. The table and
    // the slot are checked before the entry is read.
    const BOOLEAN new_netkey =
        node_nv_net_key != NULL && net_key_idx < tavra_bt_mesh_core_net_key_max_num &&
        (node_nv_net_key[net_key_idx].global_idx & MESH_KEY_IDX_NEW_KEY) != 0;
    if (!lower_transport_layer_cache_valid(src, seq, prev_iv, new_netkey, FALSE))
      return FALSE;
  }
  const BOOLEAN r =
      lt_handle(ctl, msg, msg_len, iv_index, net_key_idx, ttl, rssi, res, sec_type, bearer);
  // Runs after the handling, whatever its result, so the low power node can go on with its
  // polling. After a control message it may sleep only when no advert is pending; otherwise
  // mesh_on_adv_idle makes the same call later.
  if (from_queue) {
    if (!ctrl_not_ack)
      low_power_on_after_handle_msg_from_queue();
    else if (mesh_is_adv_idle())
      low_power_sleep_if_idle();
  }
  return r;
}

/* ---- whole-layer operations ---- */

void lower_transport_layer_handle_kr_finish(UINT8 from_net_key_idx, UINT8 to_net_key_idx) {
  // Transfers in progress move to the slot the key now has, so that their later segments and
  // acknowledgments still go out under it.
  for (int i = 0; i < lower_transport_layer_cb_cnt; i++) {
    if (lower_transport_layer_cb[i]->net_key_idx == from_net_key_idx)
      lower_transport_layer_cb[i]->net_key_idx = to_net_key_idx;
  }
}

/* Every block goes; an event a block held stays with the access layer, which keeps every send
 * until it ends. */
void lower_transport_layer_reset(void) {
  // No completion is called for the blocks dropped here, and none of them reports to the IV update
  // code.
  lower_transport_layer_timer_stop();
  while (lower_transport_layer_cb_cnt > 0)
    lower_transport_layer_del_cb_from_array(0);
}

tavra_bool_t tavra_bt_mesh_core_del_seq(UINT16 addr) {
  // Forgets a peer: its transfers in both directions, then its replay entry. The result tells only
  // whether a replay entry was removed, so it is FALSE even if blocks were deleted.
  if (addr == 0)
    return FALSE;
  for (int i = 0; i < lower_transport_layer_cb_cnt;) {
    if (lower_transport_layer_cb[i]->node_id != addr) {
      i++;
      continue;
    }
    /* An outgoing transfer still ends with its completion. */
    if (lt_is_outgoing(lower_transport_layer_cb[i]))
      lower_transport_layer_del_cb(i);
    else
      lower_transport_layer_del_cb_from_array(i);
    // Starts over, because the deletion moved the blocks and a completion may have changed the
    // table further.
    i = 0;
  }
  lower_transport_layer_timer_restart();
  for (UINT8 i = 0; i < mesh_core_rpl_cnt; i++) {
    if (mesh_core_rpl[i].src != addr)
      continue;
    // Closes the gap and keeps the order of the remaining entries. The search ends with the first
    // match, as a source has one entry.
    for (UINT8 j = i; j + 1 < mesh_core_rpl_cnt; j++)
      mesh_core_rpl[j] = mesh_core_rpl[j + 1];
    mesh_core_rpl_cnt--;
    return TRUE;
  }
  return FALSE;
}

// The advertising queue has run empty, so a low power node that was kept awake by pending adverts
// may now sleep.
void mesh_on_adv_idle(void) {
  low_power_sleep_if_idle();
}
