// The proxy client, the friend feature, the low power node and the firmware update provider at a
// provisioned node with the friend feature (two low power nodes, 1000 octets of queue) and the
// low power feature on: each record of the input is one piece of outside data. Its first octet
// chooses what it is:
//   0: a connectable advert (octets 2 on, within 62 octets) while the GATT client is in the
//      search or connection state octet 1 picks;
//   1: a GATT event of the client's connection (octet 1 the event, octets 2 on its data:
//      discovery results with 16-bit UUIDs and handles, an MTU, a notification, a write);
//   2: a Filter Status for the proxy client, its parameters as they stand;
//   3: a friendship control message (octet 1 the opcode, octets 2-3 the source, octet 4 the
//      low power node whose credentials decrypted it or none, octet 5 the TTL and in bit 7 the
//      key refresh's new key as the key that decrypted it), its parameters as they stand;
//   4: a lower transport PDU for the friend queue (octet 1 CTL, octets 2-3 the destination,
//      octets 4-6 the SEQ), then the end of a reassembly to that destination; with octet 1
//      bit 3, an access PDU through the lower transport for a befriended node instead (octet 1
//      bits 4-5 the source, 0x0050 on), so that segments are reassembled, replaced by a new
//      SeqZero or SeqAuth, and queued for the node as the friend feature receives them;
//   5: a distribution message from the distributor (octet 1 picks status or details list), its
//      parameters as they stand;
//   6: timer passes (octet 1 the count) of the 10 ms list and of the one-second list; with
//      octet 1 bit 6 the low power nodes' waits (offer delay, receive delay, poll time-out)
//      are over first, as the mesh clock, the real one, hardly moves during an input;
//   7: for the low power node (octet 1 bits 0-1 pick): 0 a control message from its friend
//      (octet 2 the opcode, octets 3-4 the source, octet 5 bit 0 on friendship credentials and
//      bits 1-7 the TTL), its parameters as they stand; 1 a PDU from the friend's queue as the
//      network layer hands it over (octet 2 bit 0 CTL, bit 1 the friend's resend of the last
//      one under the same SEQ, octets 3-4 the source, then the lower transport PDU); 2 its
//      timer runs until its search opens the offer window; 3 a restart from the record it
//      wrote last, then key refresh steps of the node's key 0 (octet 2 bit 0 the NetKey Update:
//      a new key and phase 1, bit 1 phase 2 by the new key's beacon, bit 2 the end by it), so
//      that friendships are made and served in each phase.
// Checked as it goes: the friend queue stays within its buffer and record count and holds
// unfinished segments only of a reassembly still under way; a friendship of either side names
// its key's own slot and, while that key is refreshed, holds the new key's credentials of its
// counters (and on the low power node the key's phase); the low power nodes within their
// table and their subscription lists within 16, the low power node within
// its states and its retries, and the GATT client's state within its table.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "mesh/core/friend.h"
#include "mesh/core/iv_updt.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/low_power.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/network_layer.h"
#include "mesh/models/mesh_gatt_client.h"
#include "mesh/provisioner/mesh_fw_provider.h"
#include "mesh/provisioner/mesh_proxy_client.h"
#include "mesh_fuzz_node.h"
#include "stack/btu/btu.h"

namespace {

constexpr uint16_t kNode = 0x1201;
constexpr uint32_t kIv = 0x12345678;
constexpr uint16_t kDistributor = 0x0100;

tavra_bt_mesh_core_config_t g_cfg;
tavra_bt_mesh_core_config_model_t g_models[] = {{0xFFFF, 0x0000, nullptr, nullptr, nullptr},
                                                {0xFFFF, 0x0001, nullptr, nullptr, nullptr}};
tavra_bt_mesh_core_config_element_t g_element;

/* Keeps only the low power node's last record; while the node starts, its record reads as that
 * one, or as a fresh one (no friend). */
bool g_lpn_record_readable;
UINT8 g_lpn_record[LPN_NVM_LEN];
UINT16 KeepNothing(BOOLEAN write, UINT16, UINT8 *data, UINT16 len, tavra_result_t *p_result) {
  *p_result = 0;
  if (write && len == LPN_NVM_LEN)
    memcpy(g_lpn_record, data, LPN_NVM_LEN);
  if (!write && g_lpn_record_readable && len >= LPN_NVM_LEN) {
    memcpy(data, g_lpn_record, LPN_NVM_LEN);
    return LPN_NVM_LEN;
  }
  return write ? len : 0;
}

uint32_t g_queue_seq;

// Every event the clients report: its context is released, as the application does.
void ClientEvent(UINT16, tavra_bt_mesh_event_t *p_event, void *) {
  if (p_event != nullptr)
    tavra_bt_mesh_release_event(p_event);
}

void StartNode() {
  zivo::fuzz::MeshStackStart();
  g_cfg.replay_cache_size = 20;
  g_cfg.features =
      MESH_FEATURE_RELAY | MESH_FEATURE_PROXY | MESH_FEATURE_FRIEND | MESH_FEATURE_LOW_POWER;
  g_cfg.friend_cfg = {100, 1000, 2};
  g_cfg.low_power = {1, 1, 2, 20, 30, 0};
  g_cfg.elements_num = 1;
  g_element.models_num = 2;
  g_element.models = g_models;
  g_cfg.elements = &g_element;
  mesh_core_config = &g_cfg;
  mesh_core_nvram_access_cb = KeepNothing;
  zivo::fuzz::MeshFuzzProvision(kNode, kIv);
  friend_init(&g_cfg);
  memset(g_lpn_record, 0, sizeof(g_lpn_record));
  g_lpn_record_readable = true;
  low_power_init(&g_cfg);
  g_lpn_record_readable = false;
  g_queue_seq = 0x100;
  tavra_bt_mesh_config_client_init(ClientEvent, TRUE);
  tavra_bt_mesh_client_init(ClientEvent, TRUE);
  tavra_bt_mesh_proxy_client_init(ClientEvent, TRUE);
  tavra_bt_mesh_fw_distribution_start_data_t d{};
  d.firmware_id = {0x0131, 2, {1, 2}};
  d.group_addr = 0xC001;
  d.group_size = 2;
  d.update_nodes_list[0] = 0x0002;
  d.update_nodes_list[1] = 0x0003;
  tavra_bt_mesh_fw_provider_start(
      tavra_bt_mesh_create_event(0, 0xFFFF, 0xFE03, kDistributor, 0xFFFF), &d);
}

void StopNode() {
  friend_reset(FALSE);
  low_power_reset(FALSE);
  while (mesh_fw_provider_states != nullptr)
    mesh_fw_provider_free_state(mesh_fw_provider_states);
  /* The configuration client's requests (the subscriptions) leave the core before it is
   * reset. */
  tavra_bt_mesh_config_client_init(nullptr, FALSE);
  tavra_bt_mesh_client_init(nullptr, FALSE);
  tavra_bt_mesh_proxy_client_init(nullptr, FALSE);
  zivo::fuzz::MeshStackStop();
}

void Advert(const zivo::fuzz::Bytes &r) {
  tavra_bt_mesh_proxy_connect_data_t c{};
  switch (r[1] % 4) {
    case 0:
      tavra_bt_mesh_client_search_proxy(0);
      tavra_bt_mesh_client_search_proxy(1);
      break;
    case 1:
      c.connect_type = 0;
      c.node_id = 0x0005;
      tavra_bt_mesh_client_proxy_connect(&c);
      break;
    case 2:
      c.connect_type = 1;
      tavra_bt_mesh_client_proxy_connect(&c);
      break;
    default:
      break;
  }
  UINT8 adv[62] = {0};
  memcpy(adv, r.data() + 2, std::min<size_t>(r.size() - 2, sizeof(adv)));
  const BD_ADDR a = {0xC1, 2, 3, 4, 5, 6};
  tavra_bt_mesh_gatt_client_process_connectable_adv(a, 1, -50, adv);
}

void GattEvent(const zivo::fuzz::Bytes &r) {
  auto u16 = [&](size_t i) { return uint16_t(i + 1 < r.size() ? r[i] | r[i + 1] << 8 : 0); };
  const uint16_t conn = mesh_gatt_client_state.conn_id != 0 ? mesh_gatt_client_state.conn_id : 4;
  tavra_bt_gatt_event_data_t d{};
  tGATT_DISC_RES res{};
  tGATT_CL_COMPLETE done{};
  const BD_ADDR a = {0xC1, 2, 3, 4, 5, 6};
  const uint8_t ev = r[1] % 5;
  switch (ev) {
    case TAVRA_BT_GATT_CONNECTION_STATUS_EVT:
      d.connection_status.bd_addr = a;
      d.connection_status.conn_id = conn;
      d.connection_status.connected = r.size() > 2 && (r[2] & 1);
      break;
    case TAVRA_BT_GATT_OPERATION_CPLT_EVT: {
      d.operation_complete.conn_id = conn;
      d.operation_complete.op = r.size() > 2 ? r[2] % 8 : 0;
      d.operation_complete.status = r.size() > 3 ? r[3] & 1 : 0;
      done.mtu = u16(4);
      done.att_value.handle = u16(4);
      const size_t n = r.size() > 6 ? std::min<size_t>(r.size() - 6, 100) : 0;
      done.att_value.len = uint16_t(n);
      if (n)
        memcpy(done.att_value.value, r.data() + 6, n);
      d.operation_complete.p_data = &done;
      break;
    }
    case TAVRA_BT_GATT_DISCOVERY_RESULT_EVT:
      d.discovery_result.conn_id = conn;
      d.discovery_result.discovery_type = r.size() > 2 ? r[2] % 6 : 0;
      res.group_value.service_type.len = 2;
      res.group_value.service_type.uu.uuid16 = u16(3);
      res.group_value.s_handle = u16(5);
      res.group_value.e_handle = u16(7);
      if (d.discovery_result.discovery_type == GATT_DISC_CHAR) {
        res.dclr_value.char_uuid.len = 2;
        res.dclr_value.char_uuid.uu.uuid16 = u16(3);
        res.dclr_value.handle = u16(5);
        res.dclr_value.val_handle = u16(7);
      } else if (d.discovery_result.discovery_type == GATT_DISC_CHAR_DSCPT) {
        res.char_descr_info.type.len = 2;
        res.char_descr_info.type.uu.uuid16 = u16(3);
        res.char_descr_info.handle = u16(5);
      }
      d.discovery_result.p_data = &res;
      break;
    case TAVRA_BT_GATT_DISCOVERY_CPLT_EVT:
      d.discovery_complete.conn_id = conn;
      d.discovery_complete.discovery_type = r.size() > 2 ? r[2] % 6 : 0;
      break;
    default:
      d.attribute_request.conn_id = conn;
      break;
  }
  mesh_gatt_client_event(ev, &d);
}

/* The key refresh of key 0: its NetKey Update (the new key in slot 2, phase 1, both features
 * told), then phase 2 and the end as the new key's beacons bring them. */
constexpr UINT8 kNewKeySlot = 2;
void KeyRefreshSteps(uint8_t steps) {
  if ((steps & 1) && key_refresh_get_phase(0) == 0) {
    if (mesh_set_net_key(kNewKeySlot, zivo::fuzz::kMeshFuzzAppKey, MESH_KEY_IDX_NEW_KEY) ==
        MESH_NODE_RES_OK) {
      node_nv_net_key[0].global_idx = UINT16(node_nv_net_key[0].global_idx | 0x4000);
      low_power_kr_set_phase_1(kNewKeySlot);
      friend_kr_set_phase_1(kNewKeySlot);
    }
  }
  if (steps & 2)
    key_refresh_handle_beacon(TRUE, kNewKeySlot);
  if (steps & 4)
    key_refresh_handle_beacon(FALSE, kNewKeySlot);
}

/* Credentials equal to the ones derived from a key slot's key with these addresses and
 * counters. */
bool SameAs(const mesh_sec_material_t &m, UINT8 slot, UINT16 lpn, UINT16 frnd, UINT16 lpn_counter,
            UINT16 friend_counter) {
  mesh_sec_material_t d{};
  mesh_core_calc_net_security_friend(lpn, frnd, lpn_counter, friend_counter,
                                     node_nv_net_key[slot].key, &d.nid, d.encr_key, d.privacy_key);
  return d.nid == m.nid && memcmp(d.encr_key, m.encr_key, 16) == 0 &&
         memcmp(d.privacy_key, m.privacy_key, 16) == 0;
}

void LowPower(const zivo::fuzz::Bytes &r) {
  const uint16_t src = r.size() > 4 ? uint16_t(r[3] << 8 | r[4]) : 0;
  switch (r[1] & 3) {
    case 0:
      if (r.size() >= 6)
        low_power_handle_ctrl(r[2], r.data() + 6, UINT16(r.size() - 6), src, kNode,
                              uint8_t(r[5] >> 1), (r[5] & 1) != 0);
      break;
    case 1: {
      /* The network header in the clear (IVI/NID, CTL/TTL, SEQ, SRC, DST), then the PDU. */
      if (r.size() < 6)
        break;
      const uint8_t ctl = r[2] & 1;
      if (!(r[2] & 2))
        g_queue_seq++;
      zivo::fuzz::Bytes msg = {0x00,
                               uint8_t(ctl << 7),
                               uint8_t(g_queue_seq >> 16),
                               uint8_t(g_queue_seq >> 8),
                               uint8_t(g_queue_seq),
                               r[3],
                               r[4],
                               uint8_t(kNode >> 8),
                               uint8_t(kNode)};
      msg.insert(msg.end(), r.begin() + 5, r.begin() + std::min<size_t>(r.size(), 5 + 16));
      const uint8_t iv[4] = {0x12, 0x34, 0x56, 0x78};
      lower_transport_layer_handle(ctl, msg.data(), uint8_t(msg.size()), iv, 0, 0, -50,
                                   MESH_NET_DELIVER_LOCAL, MESH_SEC_TYPE_LPN, 0);
      break;
    }
    case 2:
      for (int i = 0; i < 400 && lpn_state.state != LPN_STATE_OFFER_WINDOW; i++) {
        btu_process_quick_due();
        btu_process_quick_timer_evt();
      }
      break;
    default:
      low_power_reset(FALSE);
      g_lpn_record_readable = true;
      low_power_init(&g_cfg);
      g_lpn_record_readable = false;
      if (r.size() > 2)
        KeyRefreshSteps(r[2]);
      break;
  }
}

/* An access PDU from source 0x0050 + (octet 1 bits 4-5) through the lower transport, with the
 * friend part of the delivery mask. */
void ThroughTransport(const zivo::fuzz::Bytes &r) {
  if (r.size() < 8)
    return;
  const uint16_t src = uint16_t(0x0050 + ((r[1] >> 4) & 3));
  zivo::fuzz::Bytes msg = {0x00,         0x05, r[4], r[5], r[6], uint8_t(src >> 8),
                           uint8_t(src), r[2], r[3]};
  msg.insert(msg.end(), r.begin() + 7, r.begin() + std::min<size_t>(r.size(), 7 + 16));
  const uint8_t iv[4] = {0x12, 0x34, 0x56, 0x78};
  lower_transport_layer_handle(0, msg.data(), uint8_t(msg.size()), iv, 0, 5, -50,
                               MESH_NET_DELIVER_LPN, MESH_SEC_TYPE_NET, 0);
}

/* An unfinished segment in the queue from the sources of ThroughTransport belongs to a
 * reassembly still under way. */
bool SegmentHasItsReassembly(const tFRND_CACHE_MSG *q) {
  if ((q->flags & (FRND_CACHE_INCOMPLETE | FRND_CACHE_KIND_MASK)) !=
          (FRND_CACHE_INCOMPLETE | FRND_CACHE_SEGMENT) ||
      q->src < 0x0050 || q->src > 0x0053 || q->len < 3)
    return true;
  const uint32_t seq_auth = lower_transport_layer_calc_seq_auth(
      q->seq, lower_transport_layer_get_seq_zero_from_pdu(q->pdu));
  for (int i = 0; i < lower_transport_layer_cb_cnt; i++) {
    const lower_transport_layer_cb_t *b = lower_transport_layer_cb[i];
    if (b->ctrl_or_0 == 0 && b->node_id == q->src && b->src == q->dst && b->seq_auth == seq_auth)
      return true;
  }
  return false;
}

void CheckState() {
  ZIVO_FUZZ_CHECK(lpn_state.state <= LPN_STATE_IDLE);
  UINT8 ns;
  if (lpn_state.state >= LPN_STATE_ASLEEP &&
      key_refresh_new_key_slot(lpn_state.nvm.net_key_idx, &ns)) {
    ZIVO_FUZZ_CHECK(lpn_state.nvm.kr_phase == key_refresh_get_phase(lpn_state.nvm.net_key_idx));
    ZIVO_FUZZ_CHECK(SameAs(lpn_state.nvm.sec_material_kr, ns, kNode, lpn_state.nvm.addr,
                           UINT16(lpn_state.nvm.lpn_counter - 1), lpn_state.nvm.friend_counter));
  }
  ZIVO_FUZZ_CHECK(lpn_state.repeats <= 10 && lpn_state.establishments_repeats <= 6);
  if (frnd_state != nullptr) {
    ZIVO_FUZZ_CHECK(frnd_state->msg_cache_len <= frnd_state->cache_buf_len);
    ZIVO_FUZZ_CHECK(frnd_state->msg_cache_cnt <= frnd_state->cache_buf_len / 33);
    ZIVO_FUZZ_CHECK(frnd_state->peer_lpn_count <= frnd_state->max_lpn_num);
    for (int i = 0; i < frnd_state->peer_lpn_count; i++) {
      const tFRND_PEER_LPN_STATE &p = frnd_state->peer_lpn_state[i];
      ZIVO_FUZZ_CHECK(!(node_nv_net_key[p.net_key_idx].global_idx & MESH_KEY_IDX_NEW_KEY));
      UINT8 ns;
      if (p.state != FRND_LPN_OFFER_PENDING && key_refresh_new_key_slot(p.net_key_idx, &ns))
        ZIVO_FUZZ_CHECK(
            SameAs(p.sec_material_kr, ns, p.addr, kNode, p.lpn_counter, p.friend_counter));
    }
    for (UINT16 off = 0; off < frnd_state->msg_cache_len;) {
      const tFRND_CACHE_MSG *q = (const tFRND_CACHE_MSG *)(frnd_state->cache_buf + off);
      ZIVO_FUZZ_CHECK(SegmentHasItsReassembly(q));
      off = UINT16(off + FRND_CACHE_HDR_LEN + q->len);
    }
    for (int i = 0; i < frnd_state->peer_lpn_count; i++)
      ZIVO_FUZZ_CHECK(frnd_state->peer_lpn_state[i].subs_list_num <= FRND_SUBS_LIST_MAX);
  }
  const uint8_t s = mesh_gatt_client_state.state;
  ZIVO_FUZZ_CHECK(s <= 8 && s != 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  StartNode();
  Input in(data, size);
  while (!in.Empty()) {
    Bytes r = in.Record(120);
    if (r.size() < 2)
      continue;
    switch (r[0] % 8) {
      case 0:
        Advert(r);
        break;
      case 1:
        GattEvent(r);
        break;
      case 2: {
        tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFE, 0, kNode, 0xFFFF);
        if (e != nullptr) {
          e->src = 0x0002;
          mesh_proxy_client_process_filter_status(e, r.data() + 1, UINT16(r.size() - 1));
        }
        break;
      }
      case 3:
        if (r.size() >= 6) {
          const int idx = r[4] < 0x80 ? r[4] % 3 : -1;
          const UINT8 slot = (r[5] & 0x80) && key_refresh_get_phase(0) != 0 ? kNewKeySlot : 0;
          friend_handle_ctrl(r[1] & 0x7F, r.data() + 6, UINT16(r.size() - 6),
                             UINT16(r[2] << 8 | r[3]), kNode, r[5] & 0x7F, -60, slot, idx);
        }
        break;
      case 4:
        if (r[1] & 8) {
          ThroughTransport(r);
        } else if (r.size() >= 8) {
          const UINT16 dst = UINT16(r[2] << 8 | r[3]);
          const uint8_t ssd[7] = {r[4], r[5], r[6], 0x00, 0x42, uint8_t(dst >> 8), uint8_t(dst)};
          const uint8_t iv[4] = {0x12, 0x34, 0x56, 0x78};
          const size_t n = std::min<size_t>(r.size() - 7, 16);
          friend_cache_put_msg(r[1] & 1, 0x0042, dst, r.data() + 7, uint8_t(n), 3, ssd, iv);
          if ((r[1] & 2) && n >= 3) {
            const uint32_t seq = uint32_t(r[4] << 16 | r[5] << 8 | r[6]);
            friend_cache_complete_msg(
                0x0042, dst,
                lower_transport_layer_calc_seq_auth(
                    seq, lower_transport_layer_get_seq_zero_from_pdu(r.data() + 7)),
                (r[1] & 4) != 0);
          }
        }
        break;
      case 5: {
        tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0xFE03, kNode, 0xFFFF);
        if (e != nullptr) {
          e->src = kDistributor;
          e->opcode = (r[1] & 1) ? MESH_FW_DISTRIBUTION_DETAILS_LIST : MESH_FW_DISTRIBUTION_STATUS;
          if (!tavra_bt_mesh_model_fw_provider_message_handler(e, r.data() + 2,
                                                               UINT16(r.size() - 2)))
            tavra_bt_mesh_release_event(e);
        }
        break;
      }
      case 7:
        LowPower(r);
        break;
      default:
        for (int i = 0; (r[1] & 0x40) && frnd_state != nullptr && i < frnd_state->peer_lpn_count;
             i++) {
          if (frnd_state->peer_lpn_state[i].delay_timer != 0)
            frnd_state->peer_lpn_state[i].delay_timer = 1;
        }
        for (uint8_t i = 0; i < (r[1] & 0x3F); i++) {
          btu_process_quick_timer_evt();
          process_quick_timer_evt(&btu_cb.timer_queue);
        }
        break;
    }
    CheckState();
  }
  StopNode();
  return 0;
}
