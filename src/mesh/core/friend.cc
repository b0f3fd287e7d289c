/* The friend side of friendship: Friend Requests and Offers, the friend queue of each low power
 * node, Friend Polls answered after the node's receive delay, subscription lists, Friend Clear
 * in both directions. One milliseconds timer serves every node's three timers. Stack task
 * only. */
#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/core/friend.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"

// Control messages enter at friend_handle_ctrl; they change a node's state and, where an answer is
// due later, start its delay timer, whose expiry in friend_timer_callback_ sends the Offer, the
// poll answer or the subscription confirm. Messages for the nodes enter through
// friend_cache_put_msg, wait in one byte buffer shared by the nodes, and leave one record per poll
// in frnd_reply_to_poll. A node is named by its index in peer_lpn_state, which also selects the
// credentials for sending, so an index holds only until a node is deleted. friend_init must run
// first: while frnd_state is NULL the entry points do no work.
tFRND_STATE *frnd_state;
static tavra_timer_t frnd_timer;
// Set once the timer has been initialized. frnd_stop_timer tests it because friend_init clears the
// state before the first tavra_init_timer call.
static BOOLEAN frnd_timer_ready;
// Sizes of the blocks really allocated, kept apart from the configured sizes in frnd_state. A
// later, smaller configuration reuses the larger block, and growing back up to this size needs no
// new one.
static UINT16 frnd_cache_alloc_len;
static UINT16 frnd_lpn_alloc_num;

#define FRND_TRACE(...) tavra_printf(NULL, 0, __VA_ARGS__)
#define FRND_NVM_LEN 4
#define FRND_MIN_CACHE 128
#define FRND_TIMER_MIN_MS 10
#define FRND_TIMER_MAX_MS 0x7FFFFFFFu
#define FRND_RECORD_UNIT 33 /* a queue record of a whole network PDU */
// An offered node that sends no Poll within this time is deleted when its delay timer ends.
#define FRND_OFFER_WAIT_MS 1000

static UINT16 frnd_own_addr(void) {
  return node_nv_data.state.node_id;
}

static UINT16 frnd_be16(const UINT8 *p) {
  return (UINT16)((p[0] << 8) | p[1]);
}

static tFRND_PEER_LPN_STATE *frnd_lpn(int i) {
  return &frnd_state->peer_lpn_state[i];
}

/* ---- persistent record ---- */

static BOOLEAN frnd_write_nvm(void) {
  // The counter is stored low octet first and friend_init reads it back the same way: counter
  // 0x0123 gives octets 2 and 3 as 0x23, 0x01.
  UINT8 b[FRND_NVM_LEN] = {frnd_state->nvm.state, 0, (UINT8)frnd_state->nvm.friend_counter,
                           (UINT8)(frnd_state->nvm.friend_counter >> 8)};
  tavra_result_t res = TAVRA_BT_ERROR;
  mesh_write_node_info(tavra_bt_mesh_core_nvm_idx_frnd_state, b, FRND_NVM_LEN, &res);
  if (res != TAVRA_BT_SUCCESS) {
    FRND_TRACE("!Write Friend config: NVEAM failed for frnd_state\n");
    return FALSE;
  }
  return TRUE;
}

static void frnd_report(UINT16 addr, BOOLEAN established) {
  if (mesh_core_state_changed_cb == NULL)
    return;
  tavra_bt_mesh_core_state_t st;
  memset(&st, 0, sizeof(st));
  st.frnd.established = established;
  st.frnd.addr = addr;
  mesh_core_state_changed_cb(TAVRA_BT_MESH_CORE_STATE_FRND_FRIENDSHIP, &st);
}

/* ---- timers ---- */

static void frnd_start_timer_raw(UINT32 ms) {
  if (ms < FRND_TIMER_MIN_MS)
    ms = FRND_TIMER_MIN_MS;
  if (ms > FRND_TIMER_MAX_MS)
    ms = FRND_TIMER_MAX_MS;
  if (tavra_is_timer_in_use(&frnd_timer))
    tavra_stop_timer(&frnd_timer);
  tavra_start_timer(&frnd_timer, ms);
  frnd_state->timer_end = tavra_bt_mesh_core_get_tick_count() + ms;
}

/* Starts one of a node's timers: the single friend timer is moved earlier when needed. */
static void frnd_start_lpn_timer(UINT64 *p_end, UINT32 ms) {
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  *p_end = now + ms;
  // A timer_end of 0 means nothing is running. When the new end is later than the running one,
  // nothing is restarted: the callback finds this end in the node's record and arms the timer for
  // it then.
  if (frnd_state->timer_end == 0 || *p_end < frnd_state->timer_end)
    frnd_start_timer_raw(ms);
}

static void frnd_stop_timer(void) {
  if (frnd_timer_ready && tavra_is_timer_in_use(&frnd_timer))
    tavra_stop_timer(&frnd_timer);
  if (frnd_state != NULL)
    frnd_state->timer_end = 0;
}

/* ---- the queue ---- */

static tFRND_CACHE_MSG *frnd_rec_at(UINT16 off) {
  return (tFRND_CACHE_MSG *)(frnd_state->cache_buf + off);
}

static UINT16 frnd_rec_size(const tFRND_CACHE_MSG *r) {
  return (UINT16)(FRND_CACHE_HDR_LEN + r->len);
}

// Closes the gap by moving the later records down, so any record pointer at or after this offset
// is stale afterwards. Loops that remove must stay at the same offset, where the next record now
// starts.
static void frnd_remove_at(UINT16 off) {
  const UINT16 n = frnd_rec_size(frnd_rec_at(off));
  memmove(frnd_state->cache_buf + off, frnd_state->cache_buf + off + n,
          frnd_state->msg_cache_len - off - n);
  frnd_state->msg_cache_len = (UINT16)(frnd_state->msg_cache_len - n);
  frnd_state->msg_cache_cnt--;
}

/* Removes every record of the node with any of the given flag bits (all when 0). */
static void frnd_remove_records(UINT16 lpn_addr, UINT8 flags) {
  for (UINT16 off = 0; off < frnd_state->msg_cache_len;) {
    const tFRND_CACHE_MSG *r = frnd_rec_at(off);
    if (r->addr == lpn_addr && (flags == 0 || (r->flags & flags)))
      frnd_remove_at(off);
    else
      off = (UINT16)(off + frnd_rec_size(r));
  }
}

// Rebuilds the 13-bit SeqZero from the transport header and combines it with the record's sequence
// number to identify the segmented message. The top bit of octet 1 is not part of it: octets 0x81,
// 0x04 give (1 << 6) | 1 = 65. It reads seq and the first three PDU octets, so it suits segments
// and acknowledgments only.
static UINT32 frnd_rec_seq_auth(const tFRND_CACHE_MSG *r) {
  const UINT16 seq_zero = (UINT16)(((r->pdu[1] & 0x7F) << 6) | (r->pdu[2] >> 2));
  return lower_transport_layer_calc_seq_auth(r->seq, seq_zero);
}

/* Evicts the oldest complete PDU record (a segment with all segments of its message); FALSE
 * when nothing can go. */
static BOOLEAN frnd_evict_oldest(void) {
  for (UINT16 off = 0; off < frnd_state->msg_cache_len;
       off = (UINT16)(off + frnd_rec_size(frnd_rec_at(off)))) {
    const tFRND_CACHE_MSG *r = frnd_rec_at(off);
    const UINT8 kind = r->flags & FRND_CACHE_KIND_MASK;
    // Friend Updates are kept, and so are segments still being received, since
    // friend_cache_complete_msg has yet to settle them.
    if (kind == FRND_CACHE_UPDATE || (r->flags & FRND_CACHE_INCOMPLETE))
      continue;
    if (kind != FRND_CACHE_SEGMENT) {
      frnd_remove_at(off);
      return TRUE;
    }
    // The identifying values are copied out first, because the first removal moves other data over
    // the record r points to.
    const UINT16 addr = r->addr, src = r->src, dst = r->dst;
    const UINT32 seq_auth = frnd_rec_seq_auth(r);
    // Earlier records need no look: had one been a complete segment of this message, the outer
    // loop would have stopped there. Leaving some segments behind would waste room on a message
    // that can no longer be put together.
    for (UINT16 o = off; o < frnd_state->msg_cache_len;) {
      const tFRND_CACHE_MSG *q = frnd_rec_at(o);
      if ((q->flags & FRND_CACHE_KIND_MASK) == FRND_CACHE_SEGMENT && q->addr == addr &&
          q->src == src && q->dst == dst && frnd_rec_seq_auth(q) == seq_auth)
        frnd_remove_at(o);
      else
        o = (UINT16)(o + frnd_rec_size(q));
    }
    return TRUE;
  }
  return FALSE;
}

/* Appends a record; FALSE when it does not fit even after evictions. */
static BOOLEAN friend_cache_put_(UINT16 lpn_addr, UINT8 flags, UINT8 ctl_ttl, UINT16 src,
                                 UINT16 dst, UINT32 seq, UINT32 iv_index, const UINT8 *pdu,
                                 UINT8 len) {
  const UINT8 kind = flags & FRND_CACHE_KIND_MASK;
  // Segments may enter only as incomplete; friend_cache_complete_msg clears that flag later, which
  // makes them visible to polls.
  if (kind == FRND_CACHE_SEGMENT && !(flags & FRND_CACHE_INCOMPLETE))
    return FALSE;
  if (kind == FRND_CACHE_ACK && len >= 3) {
    // The probe is filled only with what frnd_rec_seq_auth reads, the sequence number and three
    // PDU octets; its other fields stay unset.
    tFRND_CACHE_MSG probe;
    probe.seq = seq;
    memcpy(probe.pdu, pdu, 3);
    const UINT32 seq_auth = frnd_rec_seq_auth(&probe);
    for (UINT16 off = 0; off < frnd_state->msg_cache_len;) {
      const tFRND_CACHE_MSG *r = frnd_rec_at(off);
      if ((r->flags & FRND_CACHE_KIND_MASK) == FRND_CACHE_ACK && r->addr == lpn_addr &&
          r->src == src && r->dst == dst && r->len >= 3 && frnd_rec_seq_auth(r) == seq_auth) {
        if (r->seq >= seq && r->iv_index >= iv_index)
          return TRUE; /* the stored acknowledgment is as new */
        // An older acknowledgment of the same message is dropped in favour of the new one, so the
        // node does not spend polls on outdated ones.
        frnd_remove_at(off);
        continue;
      }
      off = (UINT16)(off + frnd_rec_size(r));
    }
  }
  const UINT16 need = (UINT16)(FRND_CACHE_HDR_LEN + len);
  const UINT16 max_cnt = (UINT16)(frnd_state->cache_buf_len / FRND_RECORD_UNIT);
  // Two limits apply: the free bytes, and a record count of one per 33 bytes of buffer, the same
  // number the Friend Offer announces. A 330-byte buffer holds at most 10 records, however short
  // they are. The loop ends when both are met or when only Updates and incomplete segments remain.
  while (need > frnd_state->cache_buf_len - frnd_state->msg_cache_len ||
         frnd_state->msg_cache_cnt >= max_cnt) {
    if (!frnd_evict_oldest())
      return FALSE;
  }
  tFRND_CACHE_MSG *r = frnd_rec_at(frnd_state->msg_cache_len);
  r->addr = lpn_addr;
  r->flags = flags;
  r->ctl_ttl = ctl_ttl;
  r->src = src;
  r->dst = dst;
  r->seq = seq;
  r->iv_index = iv_index;
  r->len = len;
  memcpy(r->pdu, pdu, len);
  frnd_state->msg_cache_len = (UINT16)(frnd_state->msg_cache_len + need);
  frnd_state->msg_cache_cnt++;
  return TRUE;
}

/* A Friend Update for the node: Flags (key refresh phase 2, IV update), IV Index, MD 0. */
static BOOLEAN frnd_queue_update(const tFRND_PEER_LPN_STATE *p) {
  // MD is stored as 0 because it depends on what else is queued at the time of the poll;
  // frnd_reply_to_poll sets it in a copy just before sending.
  const UINT32 iv = mesh_core_get_iv_index();
  const UINT8 b[7] = {FRND_OP_UPDATE,
                      (UINT8)((key_refresh_is_phase2(p->net_key_idx) ? 0x01 : 0) |
                              (node_nv_data.state.iv_update_state == 1 ? 0x02 : 0)),
                      (UINT8)(iv >> 24),
                      (UINT8)(iv >> 16),
                      (UINT8)(iv >> 8),
                      (UINT8)iv,
                      0};
  return friend_cache_put_(p->addr, FRND_CACHE_UPDATE, 0x80, frnd_own_addr(), p->addr, 0, iv, b,
                           sizeof(b));
}

static BOOLEAN frnd_in_subs(const tFRND_PEER_LPN_STATE *p, UINT16 addr) {
  for (UINT8 i = 0; i < p->subs_list_num; i++)
    if (p->subs_list[i] == addr)
      return TRUE;
  return FALSE;
}

/* ---- sending ---- */

/* A friendship control message: on the friendship credentials of node lpn_idx, or on the
 * network credentials (lpn_idx negative). */
static void frnd_send_ctrl(int lpn_idx, UINT8 net_key_idx, UINT8 op, const UINT8 *params, UINT8 len,
                           UINT16 dst, UINT8 ttl) {
  // The index doubles as the security selector of network_layer_send: a node index picks that
  // node's friendship credentials, MESH_SEC_TYPE_NET the network's own.
  mesh_set_adv_params(0, 1, 16, MESH_ADV_FLAG_QUEUEABLE, dst, 0);
  network_layer_send(&op, 1, params, len, net_key_idx, lpn_idx >= 0 ? lpn_idx : MESH_SEC_TYPE_NET,
                     1, frnd_own_addr(), dst, ttl, 0xFFFFFFFF, 0, NULL, NULL);
}

/* The node's friendship credentials under the key of a slot, with the node's LPNCounter and the
 * FriendCounter of the offer it was made. */
static void frnd_derive(tFRND_PEER_LPN_STATE *p, UINT8 slot, mesh_sec_material_t *m) {
  mesh_core_calc_net_security_friend(p->addr, frnd_own_addr(), p->lpn_counter, p->friend_counter,
                                     node_nv_net_key[slot].key, &m->nid, m->encr_key,
                                     m->privacy_key);
}

/* The node's key is being refreshed: its credentials of the new key count too. */
static BOOLEAN frnd_in_refresh(const tFRND_PEER_LPN_STATE *p) {
  return key_refresh_get_phase(p->net_key_idx) != 0;
}

/* The node's credentials once its offer names the FriendCounter: of its key, and during a
 * refresh of the new key too, with the same counters. */
static void frnd_derive_all(tFRND_PEER_LPN_STATE *p) {
  // Both sets use p->friend_counter, so the caller must have stored the offer's counter there
  // before.
  frnd_derive(p, p->net_key_idx, &p->sec_material);
  UINT8 new_slot;
  if (key_refresh_new_key_slot(p->net_key_idx, &new_slot))
    frnd_derive(p, new_slot, &p->sec_material_kr);
}

static void frnd_send_offer(int i) {
  tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
  const UINT16 fc = frnd_state->nvm.friend_counter;
  const UINT8 b[6] = {
      frnd_state->receive_window, (UINT8)(frnd_state->cache_buf_len / FRND_RECORD_UNIT),
      FRND_SUBS_LIST_MAX,         p->rssi,
      (UINT8)(fc >> 8),           (UINT8)fc};
  // The counter goes into the node's record before the shared one is advanced, since the
  // credentials must be derived from the same value that the Offer carries. Advancing and saving
  // it before sending gives the next offer a different counter even after a restart.
  p->friend_counter = fc;
  frnd_derive_all(p);
  frnd_state->nvm.friend_counter++;
  frnd_write_nvm();
  frnd_send_ctrl(-1, p->net_key_idx, FRND_OP_OFFER, b, sizeof(b), p->addr, 0);
  p->state = FRND_LPN_OFFER_SENT;
  // The delay timer now limits the wait for the first Poll; if it ends in this state the node is
  // deleted.
  frnd_start_lpn_timer(&p->delay_timer, FRND_OFFER_WAIT_MS);
}

// Tells the node's previous friend that the friendship has moved, and arms the repetition. The
// call comes first from the poll that establishes the friendship and then from the repeat timer,
// until a confirm arrives or the procedure timer ends.
static void frnd_send_clear(int i) {
  tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
  // poll_timeout counts 100 ms steps, so this is twice the poll timeout. It is started with the
  // first Clear only, which puts an end to the repeats as a whole.
  if (p->sent_clear_cnt == 0)
    frnd_start_lpn_timer(&p->clear_procedure_timer, p->poll_timeout * 200);
  // The gap doubles with each Clear: 1 s, 2 s, 4 s and so on, giving sends at 0, 1, 3 and 7 s. The
  // shift stops at 20, where 1000 << 20 still fits in 32 bits.
  frnd_start_lpn_timer(&p->clear_repeat_timer,
                       (UINT32)1000 << (p->sent_clear_cnt < 20 ? p->sent_clear_cnt : 20));
  p->sent_clear_cnt++;
  frnd_write_nvm();
  const UINT8 b[4] = {(UINT8)(p->addr >> 8), (UINT8)p->addr, (UINT8)(p->lpn_counter >> 8),
                      (UINT8)p->lpn_counter};
  frnd_send_ctrl(-1, p->net_key_idx, FRND_OP_CLEAR, b, sizeof(b), p->previous_address, 127);
}

// Answers a poll with the oldest deliverable record of the node, or with a fresh Friend Update
// when there is none. The record stays queued and marked as sent until a later poll shows that it
// arrived.
static void frnd_reply_to_poll(int i) {
  tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
  // p->fsn holds the sequence bit expected next. After a poll with 0 it is 1; a poll with 1 then
  // acknowledges the last answer and its record is removed. A second poll with 1 finds 0 expected,
  // so nothing is removed and the same record, still the oldest, is sent again.
  if (p->fsn == p->received_fsn)
    frnd_remove_records(p->addr, FRND_CACHE_SENT);
  tFRND_CACHE_MSG *taken = NULL;
  BOOLEAN more = FALSE;
  for (UINT16 off = 0; off < frnd_state->msg_cache_len;
       off = (UINT16)(off + frnd_rec_size(frnd_rec_at(off)))) {
    tFRND_CACHE_MSG *r = frnd_rec_at(off);
    if (r->addr != p->addr || (r->flags & FRND_CACHE_INCOMPLETE))
      continue;
    if (taken == NULL) {
      taken = r;
    } else {
      // A second deliverable record is enough to know that more data waits, so the search ends
      // here.
      more = TRUE;
      break;
    }
  }
  p->fsn = p->received_fsn ^ 1;
  if (taken == NULL) {
    if (!frnd_queue_update(p))
      return;
    // The Update was just appended, so it is the last record. It is found by counting back from
    // the end because evictions made while appending may have moved everything else.
    taken = frnd_rec_at(
        (UINT16)(frnd_state->msg_cache_len - (FRND_CACHE_HDR_LEN + FRND_UPDATE_RECORD_LEN)));
  }
  taken->flags |= FRND_CACHE_SENT;
  mesh_set_adv_params(0, 1, 16, MESH_ADV_FLAG_QUEUEABLE, p->addr, 0);
  if ((taken->flags & FRND_CACHE_KIND_MASK) == FRND_CACHE_UPDATE) {
    UINT8 b[FRND_UPDATE_RECORD_LEN];
    memcpy(b, taken->pdu, sizeof(b));
    // The MD bit is put into the copy, so a repeated Update gets a value that fits the queue at
    // that time.
    b[6] = more ? 1 : 0;
    network_layer_send(b, 1, b + 1, 6, p->net_key_idx, i, 1, frnd_own_addr(), p->addr, 0,
                       0xFFFFFFFF, 0, NULL, NULL);
  } else if (taken->len >= 1) {
    // A stored message goes out with its original source, destination, TTL and sequence number,
    // under the friendship credentials. Bit 7 of ctl_ttl tells control from access messages and
    // the low seven bits are the TTL.
    network_layer_send(taken->pdu, 1, taken->pdu + 1, (UINT8)(taken->len - 1), p->net_key_idx, i,
                       (taken->ctl_ttl & 0x80) ? 1 : 0, taken->src, taken->dst,
                       (UINT8)(taken->ctl_ttl & 0x7F), taken->seq, 0, NULL, NULL);
  }
  p->state = FRND_LPN_ESTABLISHED;
  // The same timer now watches the poll timeout, in 100 ms steps: 0x0A gives 1000 ms. A node that
  // neither polls nor changes its subscriptions in that time is deleted.
  frnd_start_lpn_timer(&p->delay_timer, p->poll_timeout * 100);
}

static void frnd_send_subs_confirm(int i) {
  tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
  frnd_send_ctrl(i, p->net_key_idx, FRND_OP_SUBS_CONFIRM, &p->transaction_number, 1, p->addr, 0);
  p->state = FRND_LPN_ESTABLISHED;
  // A subscription change counts as a sign of life, so the poll timeout starts afresh here too.
  frnd_start_lpn_timer(&p->delay_timer, p->poll_timeout * 100);
}

/* Runs the answer once the node's receive delay, counted from the poll's reception, is over. */
static void frnd_after_receive_delay(int i) {
  tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
  const UINT64 due = mesh_core_receive_packet_time + p->receive_delay;
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  // Less than 10 ms ahead is below what the timer can wait, so the answer is sent now. With a poll
  // received at 1000, a delay of 100 and now at 1095, it goes out at once; at 1050 the timer is
  // set for 50 ms.
  if (due < now + FRND_TIMER_MIN_MS) {
    if (p->state == FRND_LPN_POLL)
      frnd_reply_to_poll(i);
    else
      frnd_send_subs_confirm(i);
    return;
  }
  frnd_start_lpn_timer(&p->delay_timer, (UINT32)(due - now));
}

/* ---- low power nodes ---- */

static void frnd_delete_lpn(int i) {
  // The address and state are copied out because the move below overwrites this entry. Nodes
  // behind it get an index one lower and take their timers along, as the end times live in their
  // records.
  tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
  const UINT16 addr = p->addr;
  const UINT8 state = p->state;
  frnd_remove_records(addr, 0);
  memmove(p, p + 1, (frnd_state->peer_lpn_count - i - 1) * sizeof(*p));
  frnd_state->peer_lpn_count--;
  // The freed last entry is zeroed so that no credentials or end times of a node remain in it.
  memset(frnd_lpn(frnd_state->peer_lpn_count), 0, sizeof(*p));
  frnd_write_nvm();
  // The end is reported only for a friendship whose start was reported. The range relies on the
  // order of the state values; a node in FRND_LPN_CLEARED had its end reported by
  // frnd_handle_clear.
  if (state >= FRND_LPN_SUBS_ADD && state <= FRND_LPN_ESTABLISHED)
    frnd_report(addr, FALSE);
}

static int frnd_find(UINT16 addr) {
  for (int i = 0; frnd_state != NULL && i < frnd_state->peer_lpn_count; i++)
    if (frnd_lpn(i)->addr == addr)
      return i;
  return -1;
}

// Handles at most one expired end time per run, then leaves the rest to the next run. A handler
// may delete a node and shift the array, which would upset a scan still in progress.
static void friend_timer_callback_(uintptr_t param) {
  if (frnd_state == NULL)
    return;
  frnd_state->timer_end = 0;
  const UINT64 now = tavra_bt_mesh_core_get_tick_count();
  int taken_lpn = -1, taken_kind = -1;
  UINT64 earliest = 0;
  for (int i = 0; i < frnd_state->peer_lpn_count; i++) {
    UINT64 *ends[3] = {&frnd_lpn(i)->delay_timer, &frnd_lpn(i)->clear_repeat_timer,
                       &frnd_lpn(i)->clear_procedure_timer};
    for (int k = 0; k < 3; k++) {
      if (*ends[k] == 0)
        continue;
      // The first expired end is taken and zeroed. Further expired ones fall through to the search
      // for the earliest, so they cause another run soon.
      if (taken_lpn < 0 && *ends[k] <= now) {
        taken_lpn = i;
        taken_kind = k;
        *ends[k] = 0;
        continue;
      }
      if (earliest == 0 || *ends[k] < earliest)
        earliest = *ends[k];
    }
  }
  // The timer is armed again before the handler runs, so a handler that starts a shorter wait can
  // still move it earlier. For an end already past, the 1 ms asked for becomes 10 ms.
  if (earliest != 0)
    frnd_start_timer_raw(earliest > now ? (UINT32)(earliest - now) : 1);
  if (taken_lpn < 0 || frnd_own_addr() == 0)
    return;
  tFRND_PEER_LPN_STATE *p = frnd_lpn(taken_lpn);
  if (taken_kind == 1) {
    frnd_send_clear(taken_lpn);
    return;
  }
  // The Clear procedure has run its full time without a confirm: the repeats stop, and a count of
  // 0 makes a late confirm be dropped as not active.
  if (taken_kind == 2) {
    p->clear_repeat_timer = 0;
    p->sent_clear_cnt = 0;
    return;
  }
  // The delay timer has one meaning per state: offer delay, receive delay, or a time limit whose
  // end removes the node.
  switch (p->state) {
    case FRND_LPN_OFFER_PENDING:
      frnd_send_offer(taken_lpn);
      break;
    case FRND_LPN_SUBS_ADD:
    case FRND_LPN_SUBS_REMOVE:
      frnd_send_subs_confirm(taken_lpn);
      break;
    case FRND_LPN_POLL:
      frnd_reply_to_poll(taken_lpn);
      break;
    case FRND_LPN_OFFER_SENT:
    case FRND_LPN_ESTABLISHED:
    case FRND_LPN_CLEARED:
      frnd_delete_lpn(taken_lpn);
      break;
    default:
      break;
  }
}

/* ---- control messages ---- */

static BOOLEAN frnd_handle_request(const UINT8 *params, UINT16 len, UINT16 src, UINT8 ttl,
                                   INT8 rssi, UINT8 net_key_idx, int friend_idx) {
  // A request must come on the network credentials and with TTL 0, that is, directly from the
  // node. As in the other handlers, TRUE means the message was dealt with, even when it was
  // dropped.
  if (friend_idx >= 0 || ttl != 0 || frnd_state->nvm.state != 1 ||
      frnd_state->peer_lpn_count >= frnd_state->max_lpn_num || len != 10) {
    FRND_TRACE(
        "!Received Friend Request: Drop invalid param or state. ttl:%d friend_idx:%d "
        "state:%d params_len:%d\n",
        ttl, friend_idx, frnd_state->nvm.state, len);
    return TRUE;
  }
  // A node asking again starts over: its queue, subscriptions and old friendship are dropped, so
  // an address appears in the table only once.
  const int old = frnd_find(src);
  if (old >= 0)
    frnd_delete_lpn(old);
  const UINT8 criteria = params[0];
  const UINT8 min_cache_log = criteria & 0x07;
  if (min_cache_log == 0) {
    FRND_TRACE("!Received Friend Request: Drop invalid MinCacheSizeLog:%x\n", min_cache_log);
    return TRUE;
  }
  // The node's wish is counted in 33-byte records: a log of 4 asks for 16 of them, 528 bytes. A
  // smaller buffer is only traced, and the Offer tells the node the real size.
  if (frnd_state->cache_buf_len < (UINT32)FRND_RECORD_UNIT << min_cache_log)
    FRND_TRACE("!Received Friend Request: proceed with not suficient cache size:%x requested:%x\n",
               frnd_state->cache_buf_len, (UINT32)FRND_RECORD_UNIT << min_cache_log);
  const UINT8 receive_delay = params[1];
  const UINT32 poll_timeout = ((UINT32)params[2] << 16) | ((UINT32)params[3] << 8) | params[4];
  const UINT16 prev = frnd_be16(params + 5);
  const UINT8 num_elements = params[7];
  const UINT16 lpn_counter = frnd_be16(params + 8);
  if (receive_delay < 10) {
    FRND_TRACE("!Received Friend Request: Drop invalid ReceiveDelay:%x\n", receive_delay);
    return TRUE;
  }
  // In 100 ms steps the range runs from 1 s to just under 96 hours.
  if (poll_timeout < 0x0A || poll_timeout > 0x34BBFF) {
    FRND_TRACE("!Received Friend Request: Drop invalid PollTimeout:%x\n", poll_timeout);
    return TRUE;
  }
  if (num_elements == 0) {
    FRND_TRACE("!Received Friend Request: Drop invalid NumElements:%x\n", num_elements);
    return TRUE;
  }
  // The previous friend must be a unicast address, or 0 when there was none; frnd_handle_poll
  // sends no Clear for 0.
  if (prev & 0x8000) {
    FRND_TRACE("!Received Friend Request: Drop invalid PreviousAddress:%x\n", prev);
    return TRUE;
  }
  /* The friendship belongs to the key, not to one of its slots: a request under a refresh's new
   * key names the key's own slot, which stays when the refresh ends. */
  UINT8 slot = net_key_idx;
  if ((node_nv_net_key[slot].global_idx & MESH_KEY_IDX_NEW_KEY) &&
      !find_netkey_((UINT16)(node_nv_net_key[slot].global_idx & MESH_KEY_IDX_MASK), &slot)) {
    FRND_TRACE("!Received Friend Request: Drop no key for net_key_idx:%x\n", net_key_idx);
    return TRUE;
  }
  tFRND_PEER_LPN_STATE *p = frnd_lpn(frnd_state->peer_lpn_count);
  memset(p, 0, sizeof(*p));
  p->addr = src;
  p->receive_delay = receive_delay;
  p->poll_timeout = poll_timeout;
  p->num_elements = num_elements;
  p->rssi = (UINT8)rssi;
  p->previous_address = prev;
  p->net_key_idx = slot;
  p->lpn_counter = lpn_counter;
  frnd_state->peer_lpn_count++;
  const INT32 rwf = (criteria >> 3) & 0x03, rssif = (criteria >> 5) & 0x03;
  // The factors 0 to 3 stand for 1, 1.5, 2 and 2.5. With a receive window of 100, an RSSI of -60
  // and both factors 0 the delay is (1000 + 600) / 10 = 160 ms. A weaker signal gives a longer
  // delay, so better placed friends offer first.
  INT32 delay = ((rwf * 5 + 10) * (INT32)frnd_state->receive_window - (rssif * 5 + 10) * rssi) / 10;
  if (delay < 100)
    delay = 100;
  p->friend_offer_delay = (UINT16)delay;
  p->state = FRND_LPN_OFFER_PENDING;
  frnd_write_nvm();
  frnd_start_lpn_timer(&p->delay_timer, (UINT32)delay);
  return TRUE;
}

static BOOLEAN frnd_handle_poll(const UINT8 *params, UINT16 len, UINT16 src, UINT16 dst, UINT8 ttl,
                                int friend_idx) {
  tFRND_PEER_LPN_STATE *p =
      friend_idx >= 0 && friend_idx < frnd_state->peer_lpn_count ? frnd_lpn(friend_idx) : NULL;
  // A poll counts only on the node's own friendship credentials, with TTL 0, and while no other
  // answer to the node is pending.
  if (p == NULL || frnd_state->nvm.state != 1 || ttl != 0 ||
      (p->state != FRND_LPN_OFFER_SENT && p->state != FRND_LPN_ESTABLISHED) ||
      dst != frnd_own_addr() || src != p->addr || len != 1 || params[0] > 1) {
    FRND_TRACE(
        "!Received Friend Poll: Drop invalid param or state. ttl:%d state:%d params_len:%d "
        "lpn_state:%d\n",
        ttl, frnd_state->nvm.state, len, p != NULL ? p->state : 0xFF);
    return TRUE;
  }
  p->received_fsn = params[0];
  // The first Poll after the Offer is what establishes the friendship, so it is reported here and
  // the previous friend is told. A previous address equal to our own needs no Clear.
  if (p->state == FRND_LPN_OFFER_SENT) {
    p->transaction_number = 0;
    frnd_report(p->addr, TRUE);
    if (p->previous_address != 0 && p->previous_address != frnd_own_addr())
      frnd_send_clear(friend_idx);
  }
  p->state = FRND_LPN_POLL;
  frnd_after_receive_delay(friend_idx);
  return TRUE;
}

static BOOLEAN frnd_handle_subs(BOOLEAN add, const UINT8 *params, UINT16 len, UINT16 src,
                                UINT16 dst, UINT8 ttl, int friend_idx) {
  tFRND_PEER_LPN_STATE *p =
      friend_idx >= 0 && friend_idx < frnd_state->peer_lpn_count ? frnd_lpn(friend_idx) : NULL;
  if (p == NULL) {
    if (add)
      FRND_TRACE(
          "friend_handle_subslist_add_: message has been encrypted by master security "
          "credentials\n");
    return TRUE;
  }
  // One transaction octet followed by two-octet addresses makes a valid length odd and at least 3:
  // a length of 5 carries two addresses.
  if (frnd_state->nvm.state != 1 || ttl != 0 || p->state != FRND_LPN_ESTABLISHED ||
      dst != frnd_own_addr() || src != p->addr || len < 3 || (len & 1) == 0)
    return TRUE;
  for (UINT16 off = 1; off + 1 < len; off = (UINT16)(off + 2)) {
    const UINT16 a = frnd_be16(params + off);
    if (add) {
      // A repeated address is skipped and removing an unknown one does nothing, so a node that
      // missed the confirm can send the same request again and get it confirmed.
      if (frnd_in_subs(p, a))
        continue;
      if (p->subs_list_num >= FRND_SUBS_LIST_MAX)
        return TRUE; /* the list is full: the rest is not added and nothing is confirmed */
      p->subs_list[p->subs_list_num++] = a;
    } else {
      for (UINT8 i = 0; i < p->subs_list_num; i++) {
        if (p->subs_list[i] != a)
          continue;
        memmove(&p->subs_list[i], &p->subs_list[i + 1],
                (p->subs_list_num - i - 1) * sizeof(p->subs_list[0]));
        p->subs_list_num--;
        break;
      }
    }
  }
  p->transaction_number = params[0];
  p->state = add ? FRND_LPN_SUBS_ADD : FRND_LPN_SUBS_REMOVE;
  frnd_after_receive_delay(friend_idx);
  return TRUE;
}

static BOOLEAN frnd_handle_clear(const UINT8 *params, UINT16 len, UINT16 src, UINT16 dst,
                                 UINT8 net_key_idx, int friend_idx) {
  if (friend_idx >= 0 || dst != frnd_own_addr() || len != 4)
    return TRUE;
  const UINT16 lpn_addr = frnd_be16(params), counter = frnd_be16(params + 2);
  const int i = frnd_find(lpn_addr);
  if (i < 0) {
    FRND_TRACE("!Received Friend Clear: Drop not found addr:%x\n", lpn_addr);
    return TRUE;
  }
  tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
  if (p->state != FRND_LPN_ESTABLISHED && p->state != FRND_LPN_CLEARED) {
    FRND_TRACE("!Received Friend Clear: Drop wrong state:%d\n", p->state);
    return TRUE;
  }
  // The difference is taken modulo 65536, so a wrapped counter still works: 0x0005 against a
  // stored 0xFFF0 gives 21 and is accepted. A counter one lower than the stored one gives 0xFFFF
  // and is dropped as old.
  if ((UINT16)(counter - p->lpn_counter) > 255) {
    FRND_TRACE("!Received Friend Clear: Drop wrong p_lpn->lpn_counter:%x lpn_counter\n",
               p->lpn_counter);
    return TRUE;
  }
  const BOOLEAN established = p->state == FRND_LPN_ESTABLISHED;
  // The node is not deleted yet: it stays until the delay timer already running ends, so a
  // repeated Clear can be confirmed again. Its polls are dropped from now on.
  p->state = FRND_LPN_CLEARED;
  frnd_send_ctrl(-1, net_key_idx, FRND_OP_CLEAR_CONFIRM, params, 4, src, 127);
  if (established)
    frnd_report(lpn_addr, FALSE);
  return TRUE;
}

static BOOLEAN frnd_handle_clear_confirm(const UINT8 *params, UINT16 len, UINT16 src, UINT16 dst,
                                         int friend_idx) {
  if (friend_idx >= 0 || dst != frnd_own_addr() || len != 4) {
    FRND_TRACE(
        "!Received Friend Clear Conf: Drop invalid param or state. friend_idx:%d state:%d "
        "params_len:%d\n",
        friend_idx, frnd_state->nvm.state, len);
    return TRUE;
  }
  const UINT16 lpn_addr = frnd_be16(params), counter = frnd_be16(params + 2);
  const int i = frnd_find(lpn_addr);
  if (i < 0) {
    FRND_TRACE("!Received Friend Clear Conf: Drop not found addr:%x\n", lpn_addr);
    return TRUE;
  }
  tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
  // Only a running Clear procedure can be confirmed, and only by the previous friend that was
  // asked.
  if (p->sent_clear_cnt == 0 || src != p->previous_address) {
    FRND_TRACE("!Received Friend Clear Conf: Drop not active\n");
    return TRUE;
  }
  if (counter != p->lpn_counter) {
    FRND_TRACE("!Received Friend Clear Conf: Drop invalid lpn_counter:%x expected lpn_counter:%x\n",
               counter, p->lpn_counter);
    return TRUE;
  }
  p->sent_clear_cnt = 0;
  frnd_write_nvm();
  p->clear_repeat_timer = 0;
  p->clear_procedure_timer = 0;
  return TRUE;
}

// FALSE means there is no friend state, the parameters are missing, or the opcode is not one of
// the friend's; the handlers themselves return TRUE. friend_idx is the node whose credentials the
// message came under, negative for the network credentials.
BOOLEAN friend_handle_ctrl(UINT8 op, const UINT8 *params, UINT16 params_len, UINT16 src, UINT16 dst,
                           UINT8 ttl, INT8 rssi, UINT8 net_key_idx, int friend_idx) {
  if (frnd_state == NULL || (params == NULL && params_len != 0))
    return FALSE;
  switch (op) {
    case FRND_OP_POLL:
      return frnd_handle_poll(params, params_len, src, dst, ttl, friend_idx);
    case FRND_OP_REQUEST:
      return frnd_handle_request(params, params_len, src, ttl, rssi, net_key_idx, friend_idx);
    case FRND_OP_CLEAR:
      return frnd_handle_clear(params, params_len, src, dst, net_key_idx, friend_idx);
    case FRND_OP_CLEAR_CONFIRM:
      return frnd_handle_clear_confirm(params, params_len, src, dst, friend_idx);
    case FRND_OP_SUBS_ADD:
    case FRND_OP_SUBS_REMOVE:
      return frnd_handle_subs(op == FRND_OP_SUBS_ADD, params, params_len, src, dst, ttl,
                              friend_idx);
    default:
      return FALSE;
  }
}

/* ---- storing received PDUs ---- */

void friend_cache_put_msg(UINT8 ctl, UINT16 src, UINT16 dst, const UINT8 *tl_pdu, UINT8 tl_pdu_len,
                          UINT8 ttl, const UINT8 *seq_src_dst, const UINT8 *iv_index) {
  if (frnd_state == NULL || tl_pdu == NULL || tl_pdu_len == 0 || tl_pdu_len > FRND_PDU_MAX)
    return;
  UINT8 flags;
  // A control PDU starting with octet 0 is a segment acknowledgment, which needs its own kind so
  // that a newer one can replace it. Otherwise the top bit marks a segment, stored as incomplete
  // until the whole message is in.
  if (ctl)
    flags = tl_pdu[0] == 0       ? FRND_CACHE_ACK
            : (tl_pdu[0] & 0x80) ? (UINT8)(FRND_CACHE_INCOMPLETE | FRND_CACHE_SEGMENT)
                                 : FRND_CACHE_UNSEGMENTED;
  else
    flags = (tl_pdu[0] & 0x80) ? (UINT8)(FRND_CACHE_INCOMPLETE | FRND_CACHE_SEGMENT)
                               : FRND_CACHE_UNSEGMENTED;
  const UINT32 seq =
      ((UINT32)seq_src_dst[0] << 16) | ((UINT32)seq_src_dst[1] << 8) | seq_src_dst[2];
  const UINT32 iv = ((UINT32)iv_index[0] << 24) | ((UINT32)iv_index[1] << 16) |
                    ((UINT32)iv_index[2] << 8) | iv_index[3];
  for (int i = 0; i < frnd_state->peer_lpn_count; i++) {
    const tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
    // A node does not get its own messages back. One copy is stored for each node that is
    // addressed or subscribed, as each polls at its own pace.
    if (src == p->addr || (dst != p->addr && !frnd_in_subs(p, dst)))
      continue;
    if (!friend_cache_put_(p->addr, flags, (UINT8)((ctl ? 0x80 : 0) | (ttl & 0x7F)), src, dst, seq,
                           iv, tl_pdu, tl_pdu_len))
      return;
  }
}

// Settles the stored segments once the fate of their message is known: remove drops them,
// otherwise they lose the incomplete flag and polls can deliver them. Copies for several nodes are
// handled in the same pass.
void friend_cache_complete_msg(UINT16 src, UINT16 dst, UINT32 seq_auth, BOOLEAN remove) {
  if (frnd_state == NULL)
    return;
  /* Only the segments of that one message: another sender's, or another message of the same
   * sender, stay as they are. */
  for (UINT16 off = 0; off < frnd_state->msg_cache_len;) {
    tFRND_CACHE_MSG *r = frnd_rec_at(off);
    const BOOLEAN match = (r->flags & FRND_CACHE_INCOMPLETE) &&
                          (r->flags & FRND_CACHE_KIND_MASK) == FRND_CACHE_SEGMENT &&
                          r->src == src && r->dst == dst && frnd_rec_seq_auth(r) == seq_auth;
    if (match && remove) {
      frnd_remove_at(off);
      continue;
    }
    if (match)
      r->flags &= (UINT8)~FRND_CACHE_INCOMPLETE;
    off = (UINT16)(off + frnd_rec_size(r));
  }
}

/* ---- what the network layer asks ---- */

BOOLEAN friend_has_nid(UINT8 nid) {
  if (frnd_state == NULL || frnd_state->nvm.state != 1)
    return FALSE;
  for (int i = 0; i < frnd_state->peer_lpn_count; i++) {
    const tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
    if (p->sec_material.nid == nid || (frnd_in_refresh(p) && p->sec_material_kr.nid == nid))
      return TRUE;
  }
  return FALSE;
}

// Tries the nodes' credentials in turn and returns the index of the matching node, or -1. That
// index is what friend_handle_ctrl takes as friend_idx.
int friend_net_decrypt(const UINT8 *adv_data, UINT8 adv_len, UINT8 *msg, UINT8 *p_iv_index,
                       UINT8 *p_net_key_idx) {
  if (frnd_state == NULL || frnd_state->nvm.state != 1)
    return -1;
  for (int i = 0; i < frnd_state->peer_lpn_count; i++) {
    const tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
    /* The other set only during a refresh: after it that set is the retired key's. */
    const mesh_sec_material_t *mats[2] = {&p->sec_material,
                                          frnd_in_refresh(p) ? &p->sec_material_kr : NULL};
    for (const mesh_sec_material_t *m : mats) {
      if (m == NULL)
        break;
      if (!mesh_core_sec_material_decrypt(FALSE, m, adv_data, adv_len, msg, p_iv_index))
        continue;
      // The decrypted network PDU has the source at octets 5 and 6 and the destination at 7 and 8.
      // A PDU that decrypts but does not concern this node is not accepted for it, and the search
      // goes on with the next node.
      const UINT16 src = frnd_be16(msg + 5), dst = frnd_be16(msg + 7);
      if (src == p->addr || dst == p->addr || frnd_in_subs(p, dst)) {
        *p_net_key_idx = p->net_key_idx;
        return i;
      }
      break;
    }
  }
  return -1;
}

BOOLEAN friend_find_lpn(UINT16 addr, UINT8 *p_lpn_idx) {
  const int i = frnd_find(addr);
  if (i < 0)
    return FALSE;
  if (p_lpn_idx != NULL)
    *p_lpn_idx = (UINT8)i;
  return TRUE;
}

UINT16 friend_does_go_to_lpn(UINT16 src, UINT16 dst) {
  for (int i = 0; frnd_state != NULL && i < frnd_state->peer_lpn_count; i++) {
    const tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
    // A node owns a run of addresses, one per element: address 0x0100 with 3 elements ends at
    // 0x0102. The sum is 32 bits wide so that it cannot wrap.
    const UINT32 last = (UINT32)p->addr + p->num_elements - 1;
    if (src >= p->addr && src <= last)
      continue;
    if ((dst >= p->addr && dst <= last) || frnd_in_subs(p, dst))
      return p->addr;
  }
  return 0;
}

UINT8 friend_get_state(void) {
  // Without any state the answer is 2, the value friend_reset also sets; requests and polls are
  // served only in state 1.
  return frnd_state != NULL ? frnd_state->nvm.state : 2;
}

const mesh_sec_material_t *friend_get_sec_material(int lpn_idx) {
  if (frnd_state == NULL || lpn_idx < 0 || lpn_idx >= frnd_state->peer_lpn_count)
    return NULL;
  const tFRND_PEER_LPN_STATE *p = frnd_lpn(lpn_idx);
  // From key refresh phase 2 on, sending uses the new key's credentials, while receiving accepts
  // both sets during the whole refresh.
  return key_refresh_is_phase2(p->net_key_idx) ? &p->sec_material_kr : &p->sec_material;
}

UINT32 friend_get_poll_timeout(UINT16 lpn_addr) {
  const int i = frnd_find(lpn_addr);
  // The value is in 100 ms steps. 0 can only mean an unknown node, since requests below 0x0A are
  // refused.
  return i < 0 ? 0 : frnd_lpn(i)->poll_timeout;
}

UINT16 friend_get_lpn_addr(UINT16 addr, UINT8 *p_elements_num) {
  for (int i = 0; frnd_state != NULL && i < frnd_state->peer_lpn_count; i++) {
    const tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
    BOOLEAN match;
    // For a group or virtual address the subscriptions count, and only while the friendship is in
    // use; a unicast address is matched against the node's element range in any state.
    if (MESH_ADDR_IS_GROUP_OR_VIRT(addr))
      match = p->state >= FRND_LPN_SUBS_ADD && p->state <= FRND_LPN_ESTABLISHED &&
              frnd_in_subs(p, addr);
    else
      match = addr >= p->addr && addr < (UINT32)p->addr + p->num_elements;
    if (match) {
      if (p_elements_num != NULL)
        *p_elements_num = p->num_elements;
      return p->addr;
    }
  }
  return 0;
}

void friend_on_updated_beacon(void) {
  // Queues the new flags and IV Index for the nodes, which learn of them at a later poll because
  // they do not listen to beacons while asleep.
  for (int i = 0; frnd_state != NULL && i < frnd_state->peer_lpn_count; i++)
    frnd_queue_update(frnd_lpn(i));
}

/* Each offered node of the refreshed key gets its credentials of the new key (in slot
 * net_key_idx), with the FriendCounter of that node's own offer; nodes of other keys keep
 * theirs, and a node not offered yet derives both sets with its offer. */
void friend_kr_set_phase_1(UINT8 net_key_idx) {
  if (node_nv_net_key == NULL || net_key_idx >= tavra_bt_mesh_core_net_key_max_num)
    return;
  // The mask removes the new-key flag, so the old and new slots of one key compare as equal.
  const UINT16 key = (UINT16)(node_nv_net_key[net_key_idx].global_idx & MESH_KEY_IDX_MASK);
  for (int i = 0; frnd_state != NULL && i < frnd_state->peer_lpn_count; i++) {
    tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
    if (p->state != FRND_LPN_OFFER_PENDING &&
        (node_nv_net_key[p->net_key_idx].global_idx & MESH_KEY_IDX_MASK) == key)
      frnd_derive(p, net_key_idx, &p->sec_material_kr);
  }
}

void friend_kr_finish(UINT8 old_slot) {
  for (int i = 0; frnd_state != NULL && i < frnd_state->peer_lpn_count; i++) {
    tFRND_PEER_LPN_STATE *p = frnd_lpn(i);
    if (p->net_key_idx != old_slot)
      continue;
    // The new key's credentials become the main ones without being derived again. The node keeps
    // its slot number, and the old set is no longer consulted once the refresh phase is back at 0.
    const mesh_sec_material_t t = p->sec_material;
    p->sec_material = p->sec_material_kr;
    p->sec_material_kr = t;
  }
}

/* ---- start and reset ---- */

static void frnd_clear_state(void) {
  frnd_stop_timer();
  frnd_state->msg_cache_len = 0;
  frnd_state->msg_cache_cnt = 0;
  frnd_state->peer_lpn_count = 0;
  memset(frnd_state->peer_lpn_state, 0, frnd_state->max_lpn_num * sizeof(tFRND_PEER_LPN_STATE));
}

// With a configuration it sets up memory, sizes and timer and then loads the record; with NULL it
// keeps the present buffers, clears the nodes and only loads the record again. A device without
// the friend feature gets TRUE and no state.
tavra_bool_t friend_init(const tavra_bt_mesh_core_config_t *config) {
  const tavra_bt_mesh_core_config_t *cfg = config != NULL ? config : mesh_core_config;
  if (cfg == NULL || !(cfg->features & MESH_FEATURE_FRIEND))
    return TRUE;
  if (frnd_state != NULL) {
    frnd_clear_state();
    // The friend stops serving before the new configuration is checked, so a refused one leaves it
    // stopped.
    frnd_state->nvm.state = 2;
  }
  if (config != NULL) {
    const tavra_bt_mesh_core_config_friend_t *fc = &config->friend_cfg;
    if (fc->cache_buf_len < FRND_MIN_CACHE || fc->receive_window == 0 || fc->max_lpn_num == 0) {
      FRND_TRACE("!Init Friend: invalid arg\n");
      return FALSE;
    }
    /* The state and queue are kept for the life of the process; a larger configuration gets
     * larger ones. */
    if (frnd_state == NULL)
      frnd_state = (tFRND_STATE *)tavra_memory_permanent_allocate(sizeof(tFRND_STATE));
    if (frnd_state == NULL)
      return FALSE;
    if (frnd_state->cache_buf == NULL || frnd_cache_alloc_len < fc->cache_buf_len) {
      frnd_state->cache_buf = (UINT8 *)tavra_memory_permanent_allocate(fc->cache_buf_len);
      frnd_cache_alloc_len = fc->cache_buf_len;
    }
    if (frnd_state->peer_lpn_state == NULL || frnd_lpn_alloc_num < fc->max_lpn_num) {
      frnd_state->peer_lpn_state = (tFRND_PEER_LPN_STATE *)tavra_memory_permanent_allocate(
          (UINT16)(fc->max_lpn_num * sizeof(tFRND_PEER_LPN_STATE)));
      frnd_lpn_alloc_num = fc->max_lpn_num;
    }
    if (frnd_state->cache_buf == NULL || frnd_state->peer_lpn_state == NULL)
      return FALSE;
    frnd_state->cache_buf_len = fc->cache_buf_len;
    frnd_state->max_lpn_num = fc->max_lpn_num;
    frnd_state->receive_window = fc->receive_window;
    frnd_clear_state();
    memset(frnd_state->cache_buf, 0, frnd_state->cache_buf_len);
    frnd_state->nvm.state = 2;
    tavra_init_timer(&frnd_timer, friend_timer_callback_, 0, TAVRA_MILLI_SECONDS_TIMER);
    frnd_timer_ready = TRUE;
  }
  if (frnd_state == NULL)
    return TRUE;
  /* One octet more than the record is read: a longer record under the id (the low power node's,
   * written when both features shared it) is not the friend's. */
  UINT8 b[FRND_NVM_LEN + 1];
  tavra_result_t res = TAVRA_BT_ERROR;
  const UINT16 n = mesh_read_node_info(tavra_bt_mesh_core_nvm_idx_frnd_state, b, sizeof(b), &res);
  if (res != TAVRA_BT_SUCCESS || n != FRND_NVM_LEN) {
    FRND_TRACE("!Init Friend: NVRAM failed for frnd_state\n");
    // Without a usable record the friend starts in state 1 with counter 0, and that is saved at
    // once; init fails if it cannot be written.
    frnd_state->nvm.state = 1;
    frnd_state->nvm.friend_counter = 0;
    if (!frnd_write_nvm())
      return FALSE;
  } else {
    frnd_state->nvm.state = b[0];
    frnd_state->nvm.friend_counter = (UINT16)(b[2] | (b[3] << 8));
  }
  if (frnd_own_addr() == 0)
    frnd_write_nvm();
  return TRUE;
}

// Stops serving and forgets the nodes. Without save the stored record is left alone, so the next
// friend_init brings back its state and counter; with save it loads state 2 and counter 0.
void friend_reset(BOOLEAN save) {
  if (frnd_state == NULL)
    return;
  frnd_clear_state();
  frnd_state->nvm.state = 2;
  frnd_state->nvm.friend_counter = 0;
  if (save)
    frnd_write_nvm();
}
