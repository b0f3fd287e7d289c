/* The mesh network layer (network_layer.h). Received PDUs are screened by NID before any
 * decryption, so that foreign traffic costs one compare per key slot; every PDU that passes
 * decryption and the source checks enters the network message cache, which then answers for
 * every copy that other relays repeat (a PDU from a low power node's friend only once the lower
 * transport took it). Sends and receives work in stack buffers. */
#include "mesh/core/network_layer.h"

#include <string.h>

#include "mesh/core/foundation.h"
#include "mesh/core/friend.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/pb_transport.h"

#define NET_ERR(...) MESH_CORE_TRACE(MESH_CORE_FID_NETWORK, 2, __VA_ARGS__)
#define NET_DBG(...) MESH_CORE_TRACE(MESH_CORE_FID_NETWORK, 4, __VA_ARGS__)

tavra_bt_mesh_core_statistics_t network_layer_stats;
// Read by network_layer_cache_init at the first allocation; a later change has no effect on the
// cache, whose real length is kept in network_layer_cache_len.
UINT8 tavra_bt_mesh_core_net_cache_size = MESH_NET_CACHE_SIZE;
NetworkLayerCacheItem *network_layer_cache;
// Next entry to overwrite. The cache is a ring, so the oldest entry goes first.
UINT8 network_layer_cache_pos;
static UINT8 network_layer_cache_len; /* entries allocated */

/* Relay transmissions: count in bits 0-2, interval steps in bits 3-7, each step 16 scheduler
 * units (10 ms). */
#define NET_RELAY_INTERVAL_UNITS 16
#define NET_ADV_TYPE_RELAY MESH_ADV_FLAG_RELAY
// Segments are marked queueable as well, so that one per destination is on the air at a time and
// they keep their order.
#define NET_ADV_TYPE_SEGMENT (MESH_ADV_FLAG_SEG | MESH_ADV_FLAG_QUEUEABLE)

// A slot counts as used when its bit in net_key_bitmask is set. The limit of 64 keeps the shift
// within the 64-bit mask; a larger shift would be undefined.
static BOOLEAN net_slot_in_use(UINT8 i) {
  return node_nv_net_key != NULL && i < tavra_bt_mesh_core_net_key_max_num && i < 64 &&
         (node_nv_data.state.net_key_bitmask & ((UINT64)1 << i)) != 0;
}

static void net_put_be32(UINT8 *p, UINT32 v) {
  p[0] = (UINT8)(v >> 24);
  p[1] = (UINT8)(v >> 16);
  p[2] = (UINT8)(v >> 8);
  p[3] = (UINT8)v;
}

/* ---- cache and look-ups ---- */

void network_layer_cache_init(void) {
  // The block is allocated once and kept; a repeated call just empties it. If the allocation fails
  // the pointer stays null, and network_layer_handle then drops what it receives.
  if (network_layer_cache == NULL) {
    UINT16 size = (UINT16)(tavra_bt_mesh_core_net_cache_size * sizeof(NetworkLayerCacheItem));
    network_layer_cache = (NetworkLayerCacheItem *)tavra_memory_permanent_allocate(size);
    if (network_layer_cache == NULL) {
      NET_ERR("!Network Layer init: malloc(%d) failed", size);
      return;
    }
    network_layer_cache_len = tavra_bt_mesh_core_net_cache_size;
  }
  // A zeroed entry has source 0, which network_layer_handle refuses before it looks in the cache,
  // so empty entries cannot pass for a duplicate.
  memset(network_layer_cache, 0, network_layer_cache_len * sizeof(NetworkLayerCacheItem));
  network_layer_cache_pos = 0;
}

// Looks without recording. The IV index is cut to its low octet on both sides, here and in
// network_layer_cache_add, so a caller may pass the full index or just ivb[3].
static BOOLEAN network_layer_cache_has(UINT16 src_id, UINT32 seq, UINT32 iv_idx) {
  iv_idx &= 0xFF;
  for (UINT8 i = 0; i < network_layer_cache_len; i++) {
    const NetworkLayerCacheItem *e = &network_layer_cache[i];
    if (e->src == src_id && e->seq == seq && e->iv_idx == iv_idx)
      return TRUE;
  }
  return FALSE;
}

static void network_layer_cache_add(UINT16 src_id, UINT32 seq, UINT32 iv_idx) {
  iv_idx &= 0xFF;
  if (network_layer_cache_pos >= network_layer_cache_len)
    network_layer_cache_pos = 0;
  NetworkLayerCacheItem *e = &network_layer_cache[network_layer_cache_pos];
  e->src = src_id;
  e->seq = seq;
  e->iv_idx = iv_idx;
  // Wraps at the allocated length: with 20 entries, position 19 is followed by 0.
  network_layer_cache_pos = (UINT8)((network_layer_cache_pos + 1) % network_layer_cache_len);
}

// Test and insert in one call: TRUE means the PDU was new and is now recorded, so asking twice
// about the same PDU gives TRUE, then FALSE. It also returns FALSE when there is no cache.
BOOLEAN network_layer_cache_valid(UINT16 src_id, UINT32 seq, UINT32 iv_idx) {
  if (network_layer_cache == NULL || network_layer_cache_len == 0 ||
      network_layer_cache_has(src_id, seq, iv_idx))
    return FALSE;
  network_layer_cache_add(src_id, seq, iv_idx);
  return TRUE;
}

// One search with three modes: the first free slot, the first used slot, or the used slot holding
// a given key index. *p_idx is written only on success, so callers must test the result before
// using it.
BOOLEAN find_netkey_(UINT16 global_idx, UINT8 *p_idx) {
  for (UINT8 i = 0; i < tavra_bt_mesh_core_net_key_max_num && i < 64; i++) {
    BOOLEAN used = net_slot_in_use(i);
    // The stored index is compared without bits 12, 14 and 15: a stored 0x8005 is found by a
    // search for 0x0005. Bit 13 does take part, so 0x2005 is a different key to this search.
    if (global_idx == MESH_NETKEY_FIND_FREE ? !used
        : global_idx == MESH_NETKEY_FIND_FIRST
            ? used
            : used && (node_nv_net_key[i].global_idx & 0x2FFF) == global_idx) {
      *p_idx = i;
      return TRUE;
    }
  }
  if (global_idx == MESH_NETKEY_FIND_FREE)
    NET_ERR(" No room for new net_key");
  return FALSE;
}

// A hit says only that decryption is worth trying. A NID has 7 bits, so unrelated keys can share
// one.
BOOLEAN network_layer_has_nid(UINT8 nid) {
  for (UINT8 i = 0; i < tavra_bt_mesh_core_net_key_max_num && i < 64; i++) {
    if (net_slot_in_use(i) && (node_nv_net_key[i].sec_material.nid == nid ||
                               node_nv_net_key[i].df_sec_material.nid == nid))
      return TRUE;
  }
  return FALSE;
}

void tavra_bt_mesh_core_statistics_get(tavra_bt_mesh_core_statistics_t *p_data) {
  if (p_data != NULL)
    *p_data = network_layer_stats;
}

void tavra_bt_mesh_core_statistics_reset(void) {
  memset(&network_layer_stats, 0, sizeof(network_layer_stats));
}

/* ---- send ---- */

/* The credentials of a credential kind on a key slot; null when there are none. */
static const mesh_sec_material_t *net_sec_material(UINT8 slot, int sec_type) {
  // Non-negative kinds are friendship numbers and must be tested first; the named kinds are told
  // apart after that, and whatever is left gets the slot's ordinary network credentials.
  if (sec_type >= 0)
    return friend_get_sec_material(sec_type);
  if (sec_type == MESH_SEC_TYPE_LPN)
    return low_power_get_sec_material();
  if (sec_type == MESH_SEC_TYPE_DF)
    return &node_nv_net_key[slot].df_sec_material;
  return &node_nv_net_key[slot].sec_material;
}

// Builds the PDU in plain form, works out who is to get it, hands it to the lower transport for
// this node or a low power node, and then encrypts it for the air if the mask asks for that. TRUE
// for a PDU that stays inside the node does not depend on what the lower transport did with it.
BOOLEAN network_layer_send(const UINT8 *ctrl_field, UINT8 ctrl_field_len, const UINT8 *payload,
                           UINT8 payload_len, UINT8 net_key_idx, int sec_type, UINT8 ctl,
                           UINT16 src, UINT16 dst, UINT8 ttl, UINT32 seq, UINT8 tx_bearer_idx,
                           tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                           tavra_bt_mesh_event_t *p_event) {
  UINT32 iv = mesh_core_get_iv_index();
  // While an IV update is in progress the node still sends under the previous index: with index
  // 0x12345678 the PDU goes out under 0x12345677, and its IVI bit is 1.
  if (node_nv_data.state.iv_update_state == 1)
    iv -= 1;
  UINT8 ivb[4];
  // Big-endian, so ivb[3] is the low octet, the one the message cache compares.
  net_put_be32(ivb, iv);

  const UINT16 tlen = (UINT16)(ctrl_field_len + payload_len);
  if (tlen < 1 || tlen > MESH_NET_TRANSPORT_MAX) {
    NET_ERR("! Network Layer send: invalid length:%d", tlen);
    return FALSE;
  }
  if (!net_slot_in_use(net_key_idx)) {
    NET_ERR("! Network Layer send: invalid net_key_idx:%x net_key_bitmask:%x", net_key_idx,
            (UINT32)node_nv_data.state.net_key_bitmask);
    return FALSE;
  }
  UINT8 slot = net_key_idx;
  const UINT16 gi = node_nv_net_key[slot].global_idx;
  // A key in this index range may have a successor in another slot. If there is one, the PDU is
  // encrypted under it and the lower transport is given that slot too; if not, the old key stays
  // in use.
  if (gi >= 0x8000 && gi <= 0xBFFF) {
    UINT8 new_slot;
    if (find_netkey_((UINT16)((gi & MESH_KEY_IDX_MASK) | MESH_KEY_IDX_NEW_KEY), &new_slot))
      slot = new_slot;
  }

  // Holds the largest case, 2 + 9 + 16 + 8 = 35 octets. The PDU starts after the two spare octets,
  // so the AD length and type can be put in front without moving it.
  UINT8 buf[MESH_NET_ADV_HDR_LEN + MESH_NET_PDU_MAX];
  UINT8 *pdu = buf + MESH_NET_ADV_HDR_LEN;
  UINT8 t = ttl == MESH_USE_DEFAULT_TTL ? node_nv_data.state.state_default_ttl : ttl;
  // TTL has 7 bits. Without this cap the top bit would land in the CTL bit of pdu[1] and turn an
  // access message into a control message.
  if (t & 0x80)
    t = 127;
  // Taken after the length and key checks, so a send refused by those does not use up a SEQ.
  const UINT32 s = (seq == 0xFFFFFFFF ? mesh_core_take_seq() : seq) & MESH_SEQ_MASK;
  // Just the IVI bit for now; the NID is merged in once the credentials are known.
  pdu[0] = (UINT8)((iv & 1) << 7);
  pdu[1] = (UINT8)((ctl ? 0x80 : 0x00) | t);
  pdu[2] = (UINT8)(s >> 16);
  pdu[3] = (UINT8)(s >> 8);
  pdu[4] = (UINT8)s;
  pdu[5] = (UINT8)(src >> 8);
  pdu[6] = (UINT8)src;
  pdu[7] = (UINT8)(dst >> 8);
  pdu[8] = (UINT8)dst;
  if (ctrl_field_len)
    memcpy(pdu + MESH_NET_HDR_LEN, ctrl_field, ctrl_field_len);
  if (payload_len)
    memcpy(pdu + MESH_NET_HDR_LEN + ctrl_field_len, payload, payload_len);

  UINT8 mask;
  BOOLEAN complete_now = FALSE;
  if (mesh_core_is_own_addr(dst)) {
    // For one of the node's own addresses nothing goes on the air, so the send is complete at
    // once.
    mask = MESH_NET_DELIVER_LOCAL;
    complete_now = TRUE;
  } else if (MESH_ADDR_IS_GROUP_OR_VIRT(dst)) {
    const UINT8 fp = friend_does_go_to_lpn(src, dst) != 0 ? MESH_NET_DELIVER_LPN : 0;
    const mesh_core_node_state_t *st = &node_nv_data.state;
    // The fixed group addresses count as local only while the matching feature is on; other groups
    // need a subscription. A group PDU goes on the air in either case.
    BOOLEAN local = dst == MESH_ADDR_ALL_NODES ||
                    (dst == MESH_ADDR_ALL_PROXIES && st->state_gatt_proxy == MESH_STATE_ON) ||
                    (dst == MESH_ADDR_ALL_FRIENDS && friend_get_state() == MESH_STATE_ON) ||
                    (dst == MESH_ADDR_ALL_RELAYS && st->state_relay == MESH_STATE_ON) ||
                    foundation_find_subs(dst);
    mask = (UINT8)(MESH_NET_DELIVER_RELAY | fp | (local ? MESH_NET_DELIVER_LOCAL : 0));
  } else if (sec_type == MESH_SEC_TYPE_NET || sec_type == MESH_SEC_TYPE_DF) {
    UINT8 lpn;
    // A PDU for a befriended low power node is queued rather than sent. Control messages from the
    // node's own primary address are the exception and go straight on the air.
    if ((!ctl || src != node_nv_data.state.node_id) && friend_find_lpn(dst, &lpn)) {
      mask = MESH_NET_DELIVER_LPN;
      complete_now = TRUE;
    } else {
      mask = MESH_NET_DELIVER_RELAY;
    }
  } else {
    // Friendship credentials skip the low power node look-up, so such a PDU is sent and not queued
    // again.
    mask = MESH_NET_DELIVER_RELAY;
  }

  const mesh_sec_material_t *creds = net_sec_material(slot, sec_type);
  // Checked before the callback and any delivery, so a send that fails here has done neither.
  if (creds == NULL) {
    NET_ERR("! Network Layer send: no credentials sec_type:%d", sec_type);
    return FALSE;
  }
  pdu[0] |= creds->nid & 0x7F;
  NET_DBG("Network Layer send: ctl:%d ttl:%x src:%x dst:%x len:%d dst_type:%x", ctl, t, src, dst,
          tlen, mask);

  // These PDUs never reach mesh_send_message, which is otherwise given the callback, so it has to
  // be called here. It runs before the lower transport sees the PDU.
  if (complete_now && complete_callback != NULL)
    complete_callback(p_event);
  // Must come before the encryption below, which works on the same buffer: the lower transport
  // needs the plain PDU.
  if (mask & (MESH_NET_DELIVER_LOCAL | MESH_NET_DELIVER_LPN))
    lower_transport_layer_handle(ctl ? 1 : 0, pdu, (UINT8)(MESH_NET_HDR_LEN + tlen), ivb, slot, t,
                                 127, mask, sec_type, MESH_BEARER_ADV);
  if (!(mask & MESH_NET_DELIVER_RELAY))
    return TRUE;

  // A control PDU with destination 0 and TTL 0 under network credentials is a proxy configuration
  // message and needs the proxy nonce; network_layer_handle tests for the same shape on reception.
  // The TTL compared is the one after the default was filled in.
  const BOOLEAN proxy_cfg = ctl && dst == 0 && sec_type == MESH_SEC_TYPE_NET && t == 0;
  if (!mesh_core_ccm_encrypt_net(creds, proxy_cfg ? MESH_NONCE_PROXY : MESH_NONCE_NETWORK, ivb,
                                 pdu, (UINT8)(MESH_NET_HDR_LEN + tlen)))
    return FALSE;
  // For example, an access PDU with 16 transport octets is 9 + 16 + 4 = 29 long, a control PDU
  // with 11 is 9 + 11 + 8 = 28.
  const UINT8 len =
      (UINT8)(MESH_NET_HDR_LEN + tlen + (ctl ? MESH_NET_MIC_LEN_CTL : MESH_NET_MIC_LEN_ACCESS));
  if (sec_type == MESH_SEC_TYPE_NET || sec_type == MESH_SEC_TYPE_DF)
    network_layer_stats.sent_net_credentials_msg_cnt++;
  else
    network_layer_stats.sent_frnd_credentials_msg_cnt++;
  return mesh_send_message(dst, pdu, len, FALSE, tx_bearer_idx, complete_callback, p_event);
}

// Goes once round the segments, starting after segLst and skipping those set in blockAck.
// ctrl_field is the caller's four-octet header and is changed in place. If nothing is sent, segLst
// comes back unchanged.
UINT8 network_layer_send_segments(UINT8 *ctrl_field, const UINT8 *app_payload,
                                  UINT16 app_payload_len, UINT8 segLst, UINT32 blockAck,
                                  UINT32 *p_seq_auth, UINT8 net_key_idx, int sec_type, UINT8 ctl,
                                  UINT16 src, UINT16 dst, UINT8 ttl, UINT8 bearer,
                                  tavra_bt_mesh_core_send_complete_callback_t complete_callback,
                                  tavra_bt_mesh_event_t *p_event) {
  const UINT16 seg_size = ctl ? 8 : 12;
  if (app_payload_len == 0)
    return segLst;
  // The number of the last segment, not the count: 25 access octets give 24 / 12 = 2, so segments
  // 0, 1 and 2. Above 31 a segment would have no bit in the 32-bit blockAck.
  const UINT16 seg_n = (UINT16)((app_payload_len - 1) / seg_size);
  if (seg_n > 31)
    return segLst;
  const UINT16 count = (UINT16)(seg_n + 1);
  // With segLst 1 and seg_n 2 the order is 2, 0, 1. A segLst of seg_n or more starts at segment 0,
  // which is how a first round can be asked for.
  const UINT16 start = segLst < seg_n ? (UINT16)(segLst + 1) : 0;
  UINT8 last = segLst;
  for (UINT16 n = 0; n < count; n++) {
    const UINT8 i = (UINT8)((start + n) % count);
    if (blockAck & ((UINT32)1 << i))
      continue;
    // The segment number is split over two octets: 13 puts 1 in the low two bits of octet 2 and 5
    // in the top three of octet 3 (0xA0). The masks keep the other fields of the header.
    ctrl_field[2] = (UINT8)((ctrl_field[2] & 0xFC) | (i >> 3));
    ctrl_field[3] = (UINT8)((ctrl_field[3] & 0x1F) | ((i & 0x07) << 5));
    transport_layers_stats.sent_seg_msg_cnt++;
    // These settings hold for the next advert, so they are made anew before each segment. A
    // unicast segment is sent once, since acknowledgements drive its repeats; a group gets the
    // Network Transmit count. The last argument marks which segment the advert carries.
    mesh_set_adv_params(0, MESH_ADDR_IS_UNICAST(dst) ? 1 : 0, 0, NET_ADV_TYPE_SEGMENT, dst,
                        (UINT32)1 << i);
    const UINT16 off = (UINT16)(i * seg_size);
    // The last segment takes the rest: of 25 octets, segment 2 starts at 24 and has 1.
    const UINT8 len = (UINT8)(i == seg_n ? app_payload_len - off : seg_size);
    const UINT32 seq = i == 0 && p_seq_auth != NULL ? *p_seq_auth : 0xFFFFFFFF;
    // On failure last still names the segment before, so the next call starts again with the one
    // that failed.
    if (!network_layer_send(ctrl_field, 4, app_payload + off, len, net_key_idx, sec_type, ctl, src,
                            dst, ttl, seq, bearer, complete_callback, p_event))
      break;
    // SeqAuth is used up by the first sending of segment 0. A repeat under the same SEQ would be
    // dropped by receivers as a copy they already have in their message cache.
    if (i == 0 && p_seq_auth != NULL)
      *p_seq_auth = 0xFFFFFFFF;
    last = i;
  }
  return last;
}

/* ---- receive ---- */

/* The relay part of a received PDU's delivery mask. */
static UINT8 network_layer_relay_part(UINT8 bearer, int sec_type) {
  const mesh_core_node_state_t *st = &node_nv_data.state;
  if (bearer == MESH_BEARER_ADV) {
    // A PDU under a friendship's credentials comes from a low power node that relies on this one,
    // so it is passed on even with the relay feature off. Other adverts then go to the proxy
    // connection at most.
    if (st->state_relay == MESH_STATE_ON || sec_type >= 0)
      return MESH_NET_DELIVER_RELAY;
    return st->state_gatt_proxy == MESH_STATE_ON ? MESH_NET_DELIVER_GATT : 0;
  }
  if (bearer == MESH_BEARER_GATT && st->state_gatt_proxy == MESH_STATE_ON)
    return MESH_NET_DELIVER_RELAY;
  return sec_type >= 0 ? MESH_NET_DELIVER_RELAY : 0;
}

// Turns the destination, TTL and bearer into a delivery mask and keeps the matching counters. msg
// is the decrypted PDU and msg_len leaves out the MIC. A mask of 0 means nobody gets it.
static UINT8 network_layer_handle_parse_(const UINT8 *msg, UINT8 msg_len, UINT8 bearer,
                                         int sec_type, UINT8 mic_len, UINT16 src_id,
                                         UINT16 dst_id, UINT8 ctl, UINT8 ttl) {
  tavra_bt_mesh_core_statistics_t *stats = &network_layer_stats;
  const mesh_core_node_state_t *st = &node_nv_data.state;
  if (ctl && MESH_ADDR_IS_VIRTUAL(dst_id)) {
    NET_ERR("! Drop msg: controll message with virtual DST");
    stats->dropped_invalid_msg_cnt++;
    return 0;
  }
  // 0xFFFB and up pass this test; the fixed group addresses are sorted out further down.
  if (dst_id >= 0xFF00 && dst_id <= 0xFFFA) {
    NET_ERR("! Drop msg: prohibited DST");
    stats->dropped_invalid_msg_cnt++;
    return 0;
  }
  if ((bearer == MESH_BEARER_GATT || bearer == MESH_BEARER_PROXY_CFG) && mesh_core_conn_id != 0)
    mesh_core_connected_dev_id = src_id;

  UINT8 mask = 0;
  if (mesh_core_is_own_addr(dst_id)) {
    stats->accepted_unicast_msg_cnt++;
    mask = MESH_NET_DELIVER_LOCAL;
  } else if (!MESH_ADDR_IS_GROUP_OR_VIRT(dst_id)) {
    UINT8 lpn;
    // The relay code sends ttl - 1, so it relies on the mask having no relay bits for a TTL of 0
    // or 1. A low power node's queue is closed to such PDUs too.
    if (ttl <= 1) {
      stats->not_relayed_by_ttl_msg_cnt++;
    } else if (friend_find_lpn(dst_id, &lpn)) {
      stats->received_for_lpn_msg_cnt++;
      // The friend queue replaces relaying here, while a group PDU below can get both.
      mask = MESH_NET_DELIVER_LPN;
    } else {
      mask = network_layer_relay_part(bearer, sec_type);
    }
  } else {
    if (ttl <= 1) {
      stats->not_relayed_by_ttl_msg_cnt++;
    } else {
      mask = network_layer_relay_part(bearer, sec_type);
      if (friend_does_go_to_lpn(src_id, dst_id) != 0) {
        stats->received_for_lpn_msg_cnt++;
        mask |= MESH_NET_DELIVER_LPN;
      }
    }
    // Independent of the TTL, so a group PDU with TTL 0 or 1 still reaches this node. Control
    // messages to a group are taken without a subscription.
    const BOOLEAN local =
        dst_id == MESH_ADDR_ALL_NODES ||
        (dst_id == MESH_ADDR_ALL_PROXIES && st->state_gatt_proxy == MESH_STATE_ON) ||
        (dst_id == MESH_ADDR_ALL_FRIENDS && friend_get_state() == MESH_STATE_ON) ||
        (dst_id == MESH_ADDR_ALL_RELAYS && st->state_relay == MESH_STATE_ON) || ctl ||
        foundation_find_subs(dst_id);
    if (local) {
      stats->accepted_group_msg_cnt++;
      mask |= MESH_NET_DELIVER_LOCAL;
    } else {
      stats->dropped_group_msg_cnt++;
    }
  }

  /* A message under a device key is only for the unicast address it was sent to. */
  if (!ctl && (mask & MESH_NET_DELIVER_LOCAL) && msg_len > MESH_NET_HDR_LEN) {
    // First transport octet: bit 6 set means an application key, the low six bits are the AID.
    // 0x00 to a unicast address is a valid device key message; 0x05, or 0x00 to a group, is not.
    const UINT8 t0 = msg[MESH_NET_HDR_LEN];
    if ((t0 & 0x40) == 0 && (MESH_ADDR_IS_GROUP_OR_VIRT(dst_id) || (t0 & 0x3F) != 0) &&
        sec_type != MESH_SEC_TYPE_LPN) {
      // Clears the local bit (0x04) and keeps relay and low power node delivery (0x03 and 0x08).
      mask &= 0x0B;
      NET_ERR("! only retransmit packet encrypted by device key with non-unicast dst or with "
              "non-0 AID");
    }
  }
  NET_DBG("network_layer_handle_parse_: returns:%x conn_id:%x transport PDU:", mask,
          mesh_core_conn_id);
  return mask;
}

// Checks run from cheap to costly: length, NID, decryption, source, cache. What passes is relayed
// first and then given to the lower transport. TRUE means the PDU was accepted at this layer, even
// if the relay or the lower transport did not take it.
BOOLEAN network_layer_handle(const UINT8 *msg_data, UINT8 msg_len, INT8 rssi, UINT8 bearer) {
  tavra_bt_mesh_core_statistics_t *stats = &network_layer_stats;
  /* Shorter than header, one transport octet and a NetMIC, or longer than any network PDU. */
  if (msg_data == NULL || msg_len < MESH_NET_MIN_PDU_LEN || msg_len > MESH_NET_PDU_MAX) {
    stats->dropped_invalid_msg_cnt++;
    return FALSE;
  }
  stats->received_msg_cnt++;
  const UINT8 nid = msg_data[0] & 0x7F;
  if (!network_layer_has_nid(nid) && !friend_has_nid(nid) && !low_power_has_nid(nid)) {
    stats->dropped_by_nid_msg_cnt++;
    return FALSE;
  }
  mesh_core_receive_packet_time = tavra_bt_mesh_core_get_tick_count();

  UINT8 pdu[MESH_NET_PDU_MAX];
  UINT8 ivb[4];
  UINT8 slot = 0;
  int sec_type = MESH_SEC_TYPE_NET;
  if (!mesh_core_net_decrypt(bearer == MESH_BEARER_PROXY_CFG, msg_data, msg_len, pdu, ivb, &slot,
                             &sec_type)) {
    BOOLEAN ok = FALSE;
    // Friendship credentials are tried only for adverts, after the network keys have failed.
    // sec_type then tells the later steps which credentials fitted.
    if (bearer == MESH_BEARER_ADV) {
      sec_type = friend_net_decrypt(msg_data, msg_len, pdu, ivb, &slot);
      ok = sec_type >= 0;
      if (!ok && low_power_net_decrypt(msg_data, msg_len, pdu, ivb, &slot)) {
        sec_type = MESH_SEC_TYPE_LPN;
        ok = TRUE;
      }
    }
    if (!ok) {
      stats->dropped_not_decrypted_msg_cnt++;
      return FALSE;
    }
  }

  const UINT8 ctl = pdu[1] >> 7;
  const UINT8 ttl = pdu[1] & 0x7F;
  const UINT32 seq = ((UINT32)pdu[2] << 16) | ((UINT32)pdu[3] << 8) | pdu[4];
  const UINT16 src = (UINT16)((pdu[5] << 8) | pdu[6]);
  const UINT16 dst = (UINT16)((pdu[7] << 8) | pdu[8]);
  const UINT8 mic_len = ctl ? MESH_NET_MIC_LEN_CTL : MESH_NET_MIC_LEN_ACCESS;
  const UINT8 plain_len = (UINT8)(msg_len - mic_len);
  NET_DBG("Received Network PDU: IVI:%d NID:%x CTL:%d TTL:%x", pdu[0] >> 7, pdu[0] & 0x7F, ctl,
          ttl);
  pb_transport_close();

  // The node's own PDUs come back from nearby relays; they are dropped here, before they can take
  // up cache entries.
  if (src == 0 || (src & 0x8000) || mesh_core_is_own_addr(src)) {
    stats->dropped_invalid_msg_cnt++;
    NET_ERR("! Drop msg: Invalid src:%x", src);
    return FALSE;
  }
  // A low power node in a friendship listens to its friend alone. A copy heard directly is dropped
  // before the cache, so the same message can still arrive through the friend.
  if (low_power_friendship_established() != 0 && sec_type != MESH_SEC_TYPE_LPN) {
    stats->dropped_invalid_msg_cnt++;
    NET_ERR("! Drop msg: not from friend");
    return FALSE;
  }
  if (network_layer_cache == NULL) {
    /* Without a cache no copy could be told from the first: nothing is taken. */
    stats->dropped_by_net_cache_msg_cnt++;
    NET_ERR("! Drop msg: no network cache");
    return FALSE;
  }
  /* A PDU from a low power node's friend enters the cache only once the lower transport took
   * it: one refused outside the poll window comes again, unchanged. */
  const BOOLEAN from_friend = sec_type == MESH_SEC_TYPE_LPN;
  // The two calls answer in opposite senses: has is TRUE for a duplicate, valid is FALSE for one.
  // valid also records the PDU at once, so one that is refused further down is not processed
  // again.
  if (from_friend ? network_layer_cache_has(src, seq, ivb[3])
                  : !network_layer_cache_valid(src, seq, ivb[3])) {
    stats->dropped_by_net_cache_msg_cnt++;
    NET_ERR("! Drop msg: network cache");
    return FALSE;
  }

  const UINT8 mask =
      network_layer_handle_parse_(pdu, plain_len, bearer, sec_type, mic_len, src, dst, ctl, ttl);

  // Either list type ends up letting PDUs for this sender through: type 0 gets the address added,
  // the other has it removed.
  if (bearer == MESH_BEARER_GATT && !mesh_core_connected_to_proxy) {
    if (mesh_proxy_out_flt.type == 0)
      network_layer_add_filter(src);
    else
      network_layer_del_filter(src);
  }

  if (bearer == MESH_BEARER_PROXY_CFG) {
    // The transport part is one opcode octet and then the parameters: a plain length of 12 gives
    // the opcode at 9 and two parameter octets. Nothing from this bearer goes past this block, so
    // it is neither relayed nor given to the lower transport.
    if (ctl && ttl == 0 && dst == 0 && plain_len > MESH_NET_HDR_LEN) {
      network_layer_handle_proxy_config_msg_(src, pdu[MESH_NET_HDR_LEN],
                                             pdu + MESH_NET_HDR_LEN + 1,
                                             (UINT8)(plain_len - MESH_NET_HDR_LEN - 1), slot);
      stats->received_proxy_cfg_msg_cnt++;
      return TRUE;
    }
    NET_ERR("! Drop msg: invalid proxy config message. ctl:%x ttl:%x msg_len:%d dst_id:%x", ctl,
            ttl, plain_len, dst);
    stats->dropped_invalid_msg_cnt++;
    return FALSE;
  }
  // Destination 0 is valid in proxy configuration messages alone, and those have been dealt with
  // above.
  if (dst == 0) {
    NET_ERR("! Drop msg: non-assigned DST");
    stats->dropped_invalid_msg_cnt++;
    return FALSE;
  }

  // True for either bit, so also when the PDU is meant for the proxy connection only. The TTL is
  // at least 2 here.
  if (mask & MESH_NET_DELIVER_RELAY) {
    stats->relayed_msg_cnt++;
    UINT8 buf[MESH_NET_ADV_HDR_LEN + MESH_NET_PDU_MAX];
    UINT8 *rel = buf + MESH_NET_ADV_HDR_LEN;
    const mesh_sec_material_t *creds = &node_nv_net_key[slot].sec_material;
    // Works on a copy, because the lower transport still needs the plain PDU with its original
    // TTL.
    memcpy(rel, pdu, plain_len);
    // The PDU leaves under the slot's network key even if it came under friendship credentials. IV
    // index, source and SEQ stay as they were, so other nodes can still recognise copies.
    rel[0] = (UINT8)((pdu[0] & 0x80) | (creds->nid & 0x7F));
    rel[1] = (UINT8)((ctl << 7) | (ttl - 1));
    if (mesh_core_ccm_encrypt_net(creds, MESH_NONCE_NETWORK, ivb, rel, plain_len)) {
      // For example, 0x0A gives (2 + 1) = 3 transmissions at (1 + 1) * 16 = 32 units, that is 20
      // ms.
      const UINT8 rt = node_nv_data.state.state_relay_retrans;
      // Must come right before mesh_send_message, as the settings apply to the next advert. The
      // random delay keeps nodes that relay the same PDU from all sending at once.
      mesh_set_adv_params(MESH_ADV_DELAY_RANDOM_20_52, (UINT8)((rt & 0x07) + 1),
                          (UINT16)(((rt >> 3) + 1) * NET_RELAY_INTERVAL_UNITS), NET_ADV_TYPE_RELAY,
                          dst, 0);
      mesh_send_message(dst, rel, msg_len, bearer != MESH_BEARER_ADV,
                        (mask & MESH_NET_DELIVER_RELAY) == MESH_NET_DELIVER_GATT ? 1 : 0, NULL,
                        NULL);
    }
  }
  // The order of the conditions matters: the lower transport must be called for every PDU with one
  // of these bits, so from_friend comes last and decides only about the cache entry.
  if ((mask & (MESH_NET_DELIVER_LOCAL | MESH_NET_DELIVER_LPN)) &&
      lower_transport_layer_handle(ctl, pdu, plain_len, ivb, slot, ttl, rssi, mask, sec_type,
                                   bearer) &&
      from_friend)
    network_layer_cache_add(src, seq, ivb[3]);
  return TRUE;
}
