// Provisioning at a node that is provisioned or not as the input says: each record of the input
// is one piece of outside data. Its first octet chooses what it is:
//   0: a PB-ADV message as it arrives (Link ID onward), taken as it stands;
//   1: a provisioning PDU (the rest) cut here into a transaction of the link named by octet 1,
//      with a good FCS and the next transaction number, so that the device side's PDU checks
//      run on outside bytes;
//   2: bearer control for the link of octet 1 (low 2 bits): Link Open for this node's UUID,
//      Link Ack, or Link Close (octet 1 bits 2-3 choose, the rest of octet 1 the reason);
//   3: a remote provisioning message to the server (octet 1 chooses one of the nine client
//      opcodes, octet 2 the source's low octet), its parameters as they stand;
//   4: an advertising report for the server (octet 1 the event type, octet 2 the address's low
//      octet), its data in a 62-octet cache;
//   5: the node's address: provisioned (octet 1 odd) or not;
//   6: time: octet 1 seconds pass on the one-second list, the quick list ticks;
//   7: a PB-GATT proxy segment from connection 1 (octet 1 bit 0: a notification);
//   8: the application's OOB value (the rest) or, with octet 1 bit 0, its capabilities; with
//      octet 1 bit 1 the provisioner's next step played with real keys on the device context's
//      bearer (the device's waiting transaction acknowledged, then by the context's state:
//      Invite, Start (octet 4 bit 0: the device's key out of band), the provisioner's valid
//      public key, Confirmation, Random, or the Data for the address of octets 2-3), so that
//      the device side's checks run to their end.
// Checked as it goes: at most one PB-ADV link, a context's state within its table; a device run
// that ends without success leaves an unprovisioned node whose discovery adverts run, and one
// that succeeds an address for each of the node's two elements, all unicast.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "mesh_fuzz_node.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/ecdh.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/pb_transport.h"
#include "mesh/core/provisioning.h"
#include "mesh/models/remote_provision_server.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

namespace {

const uint8_t kNetKey[16] = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18,
                             0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
const uint8_t kDevKey[16] = {0x9d, 0x6d, 0xd0, 0xe9, 0x6e, 0xb2, 0x5d, 0xc1,
                             0x9a, 0x40, 0xed, 0x99, 0x14, 0xf8, 0xf0, 0x3f};
const uint8_t kUuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr uint16_t kNode = 0x0001;
const uint16_t kOpcodes[9] = {0x804F, 0x8051, 0x8052, 0x8053, 0x8056,
                              0x8058, 0x8059, 0x805A, 0x805D};

tavra_bt_mesh_core_config_t g_cfg;
tavra_bt_mesh_core_config_model_t g_models[] = {{0xFFFF, 0x0000, nullptr, nullptr, nullptr},
                                                {0xFFFF, 0x0004, nullptr, nullptr, nullptr}};
tavra_bt_mesh_core_config_model_t g_models2[] = {{0xFFFF, 0x1001, nullptr, nullptr, nullptr}};
tavra_bt_mesh_core_config_element_t g_elements[2];
const tavra_bt_mesh_core_provision_capabilities_t kCaps = {1, 0x0001, 1, 1, 8, 0xFFFF, 8, 0xFFFF};
tavra_bt_mesh_core_provision_capabilities_t g_caps;
uint8_t g_trans;

UINT16 KeepNothing(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len, tavra_result_t *p_result) {
  *p_result = 0;
  return write ? len : 0;
}

void Started(UINT32) {}
void Ended(UINT32, UINT16 addr, UINT16, UINT8 result, const UINT8 *) {
  if (result != 0) {
    ZIVO_FUZZ_CHECK(node_nv_data.state.node_id == 0);
    ZIVO_FUZZ_CHECK(mesh_core_disc_ctx.state == 1);
  } else {
    ZIVO_FUZZ_CHECK(node_nv_data.state.node_id == addr);
    ZIVO_FUZZ_CHECK(mesh_core_unicast_range_fits(addr, 2));
  }
}
tavra_bool_t GetCapabilities(UINT32 conn_id) {
  tavra_bt_mesh_core_provision_set_capabilities(conn_id, &g_caps);
  return TRUE;
}
tavra_bool_t GetOob(UINT32, UINT8, UINT8, UINT16) {
  return TRUE;
}
void GattSend(UINT16, const UINT8 *, UINT32) {}

void SetProvisioned(bool on) {
  node_nv_data.state.node_id = on ? kNode : 0;
}

void StartNode() {
  zivo::fuzz::MeshStackStart();
  g_cfg.replay_cache_size = 200;
  g_elements[0].models_num = 2;
  g_elements[0].models = g_models;
  g_elements[1].models_num = 1;
  g_elements[1].models = g_models2;
  g_cfg.elements_num = 2;
  g_cfg.elements = g_elements;
  mesh_core_config = &g_cfg;
  mesh_core_nvram_access_cb = KeepNothing;
  zivo::fuzz::MeshFuzzNode(0, 0, kNetKey);
  mesh_set_dev_key(kDevKey, FALSE);
  foundation_init(&g_cfg, nullptr, nullptr, nullptr, nullptr);
  memcpy(mesh_core_device_uuid, kUuid, 16);
  provisioning_use_own_keys();
  /* The private key whose public key the device publishes out of band. */
  static const UINT8 kOobPrivKey[32] = {0x52, 0x9a, 0xa0, 0x67, 0x0d, 0x72, 0xcd, 0x64,
                                        0x97, 0x50, 0x2e, 0xd4, 0x73, 0x50, 0x2b, 0x03,
                                        0x7e, 0x88, 0x03, 0xb5, 0xc6, 0x08, 0x29, 0xa5,
                                        0xa3, 0xca, 0xa2, 0x19, 0x50, 0x55, 0x30, 0xba};
  tavra_bt_mesh_core_provision_server_init(kOobPrivKey, Started, Ended, GetCapabilities, GetOob,
                                           GattSend);
  tavra_bt_mesh_remote_provisioning_server_init();
  tavra_bt_mesh_remote_provisioning_server_init();
  g_trans = 0;
  g_caps = kCaps;  // every input starts from the same capabilities
}

void StopNode() {
  /* Sends the core refused end on the next quick tick: their completions release their
   * contexts before the layers are reset. */
  for (int t = 0; t < 3; t++) {
    btu_process_quick_due();
    btu_process_quick_timer_evt();
  }
  tavra_bt_mesh_remote_provisioning_server_init();
  provisioning_reset();
  pb_transport_reset();
  zivo::fuzz::MeshStackStop();
}

void In(const zivo::fuzz::Bytes &m) {
  pb_adv_handle_packet(m.data(), uint8_t(std::min<size_t>(m.size(), 255)));
}

zivo::fuzz::Bytes Header(uint32_t link, uint8_t trans) {
  return {uint8_t(link), uint8_t(link >> 8), uint8_t(link >> 16), uint8_t(link >> 24), trans};
}

/* A provisioning PDU as one transaction of link, with a good FCS and the next number. */
void Transaction(uint32_t link, const zivo::fuzz::Bytes &pdu) {
  using zivo::fuzz::Bytes;
  const size_t seg_n = (pdu.size() + 25) / 23 - 1;
  const uint8_t trans = g_trans++;
  Bytes start = Header(link, trans);
  const size_t first = std::min<size_t>(pdu.size(), 20);
  start.insert(start.end(), {uint8_t(seg_n << 2), 0, uint8_t(pdu.size()),
                             pb_adv_fcs(pdu.data(), UINT16(pdu.size()))});
  start.insert(start.end(), pdu.begin(), pdu.begin() + first);
  In(start);
  size_t off = first;
  for (size_t i = 1; i <= seg_n; i++) {
    const size_t n = std::min<size_t>(pdu.size() - off, 23);
    Bytes cont = Header(link, trans);
    cont.push_back(uint8_t((i << 2) | 0x02));
    cont.insert(cont.end(), pdu.begin() + off, pdu.begin() + off + n);
    In(cont);
    off += n;
  }
}

/* The provisioner played with real keys: a fixed key pair, and its side of the exchange. */
struct Provisioner {
  UINT8 priv[32], pub[64];
  mesh_core_provision_cb_t cb;
};
Provisioner &Prov() {
  static Provisioner p;
  static bool made;
  if (!made) {
    for (int i = 0; i < 32; i++)
      p.priv[i] = uint8_t(0x22 * (i + 1) + 3);
    ecdh_create_pub_key(p.priv, p.pub);
    made = true;
  }
  return p;
}

/* The provisioner's next PDU for the device context as it stands (empty: none). */
zivo::fuzz::Bytes ProvisionerPdu(const mesh_core_provision_cb_t *d, uint16_t addr, bool oob_key) {
  using zivo::fuzz::Bytes;
  static const UINT8 prsn[] = {'p', 'r', 's', 'n'};
  Provisioner &p = Prov();
  switch (d->state) {
    case MESH_PROVISION_STATE_LINK_OPEN:
      return {0x00, 0x00};
    case MESH_PROVISION_STATE_CAPABILITIES:
      return {0x02, 0x00, uint8_t(oob_key ? 1 : 0), 0x00, 0x00, 0x00};
    case MESH_PROVISION_STATE_START: {
      Bytes pdu = {0x03};
      pdu.insert(pdu.end(), p.pub, p.pub + 64);
      return pdu;
    }
    case MESH_PROVISION_STATE_CONFIRMATION: {
      memset(&p.cb, 0, sizeof(p.cb));
      p.cb.identify_duration = d->identify_duration;
      memcpy(p.cb.capabilities, d->capabilities, 11);
      memcpy(p.cb.start, d->start, 5);
      memcpy(p.cb.peer_public_key_or_ecdh_secret, p_pb_public_key, 64);
      memcpy(p.cb.oob_value, d->oob_value, sizeof(p.cb.oob_value));
      p.cb.oob_value_len = d->oob_value_len;
      UINT8 *const own_priv = p_pb_priv_key, *const own_pub = p_pb_public_key;
      p_pb_priv_key = p.priv;
      p_pb_public_key = p.pub;
      const bool ok = mesh_core_pb_calc_authentication(&p.cb, TRUE);
      p_pb_priv_key = own_priv;
      p_pb_public_key = own_pub;
      if (!ok)
        return {};
      Bytes pdu = {0x05};
      pdu.insert(pdu.end(), p.cb.confirmation, p.cb.confirmation + 16);
      return pdu;
    }
    case MESH_PROVISION_STATE_CONFIRMATION_SENT: {
      Bytes pdu = {0x06};
      pdu.insert(pdu.end(), p.cb.random, p.cb.random + 16);
      return pdu;
    }
    case MESH_PROVISION_STATE_RANDOM_SENT: {
      UINT8 data[33] = {0}, nonce[16];
      memcpy(data, kNetKey, 16);
      data[23] = uint8_t(addr >> 8);
      data[24] = uint8_t(addr);
      if (!mesh_core_pb_calc_session_key(&p.cb, d->random, TRUE) ||
          !mesh_core_k1(p.cb.peer_public_key_or_ecdh_secret, 32, p.cb.prov_salt, 16, prsn,
                        sizeof(prsn), nonce) ||
          !mesh_core_ccm_crypt_nonce(TRUE, p.cb.session_key, nonce + 3, data, 25, 8, nullptr))
        return {};
      Bytes pdu = {0x07};
      pdu.insert(pdu.end(), data, data + 33);
      return pdu;
    }
    default:
      return {};
  }
}

/* One step of the provisioner: the device's waiting PB-ADV transaction acknowledged (every
 * number in turn: only the waiting one is taken), then its next PDU on the context's bearer. */
void ProvisionerStep(uint16_t addr, bool oob_key) {
  using zivo::fuzz::Bytes;
  const mesh_core_provision_cb_t *d = p_provisioning_cb;
  if (d == nullptr || d->type != MESH_PROVISION_TYPE_DEVICE)
    return;
  const uint32_t conn_id = d->conn_id;
  if (d->pb_type == MESH_PROVISION_PB_ADV) {
    for (int t = 0x80; t <= 0xFF && p_provisioning_cb == d; t++) {
      Bytes ack = Header(conn_id, uint8_t(t));
      ack.push_back(0x01);
      In(ack);
    }
  }
  d = p_provisioning_cb;
  if (d == nullptr)
    return;
  const Bytes pdu = ProvisionerPdu(d, addr, oob_key);
  if (pdu.empty())
    return;
  if (d->pb_type == MESH_PROVISION_PB_ADV) {
    Transaction(conn_id, pdu);
    return;
  }
  for (size_t off = 0; off < pdu.size(); off += 19) {
    const size_t n = std::min<size_t>(19, pdu.size() - off);
    const uint8_t sar = pdu.size() <= 19        ? 0x00
                        : off == 0              ? 0x40
                        : off + n == pdu.size() ? 0xC0
                                                : 0x80;
    Bytes seg = {uint8_t(sar | 0x03)};
    seg.insert(seg.end(), pdu.begin() + off, pdu.begin() + off + n);
    tavra_bt_mesh_core_provision_gatt_packet(FALSE, conn_id, seg.data(), UINT32(seg.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  StartNode();
  Input in(data, size);
  while (!in.Empty()) {
    Bytes r = in.Record(80);
    if (r.size() < 2)
      continue;
    const uint32_t link = uint32_t(r[1] & 0x03) + 1;
    switch (r[0] % 9) {
      case 0:
        In(Bytes(r.begin() + 1, r.end()));
        break;
      case 1: {
        const Bytes pdu(r.begin() + 2, r.begin() + std::min<size_t>(r.size(), 2 + 66));
        if (!pdu.empty())
          Transaction(link, pdu);
        break;
      }
      case 2: {
        Bytes m = Header(link, 0);
        switch ((r[1] >> 2) & 0x03) {
          case 0:
            m.push_back(0x03);
            m.insert(m.end(), kUuid, kUuid + 16);
            g_trans = 0;
            break;
          case 1:
            m.push_back(0x07);
            break;
          default:
            m.insert(m.end(), {0x0B, uint8_t(r[1] >> 4)});
            break;
        }
        In(m);
        break;
      }
      case 3: {
        if (r.size() < 3)
          break;
        tavra_bt_mesh_event_t *ev =
            tavra_bt_mesh_create_event(0, 0xFFFF, 0x0004, kNode, MESH_APP_KEY_IDX_DEV_KEY);
        if (ev == nullptr)
          break;
        ev->src = uint16_t(0x0100 | r[2]);
        ev->dst = kNode;
        ev->opcode = kOpcodes[r[1] % 9];
        if (!tavra_bt_mesh_remote_provisioning_server_message_handler(ev, r.data() + 3,
                                                                      UINT16(r.size() - 3)))
          tavra_bt_mesh_release_event(ev);
        break;
      }
      case 4: {
        if (r.size() < 3)
          break;
        UINT8 cache[BTM_BLE_CACHE_ADV_DATA_MAX] = {0};
        memcpy(cache, r.data() + 3, std::min<size_t>(r.size() - 3, sizeof(cache)));
        tBTM_BLE_SCAN_RESULT result = {};
        result.ble_evt_type = r[1] % 5;
        result.remote_bd_addr[5] = r[2];
        result.rssi = -60;
        tavra_bt_mesh_remote_provisioning_adv_packet(&result, cache);
        break;
      }
      case 5:
        SetProvisioned(r[1] & 1);
        break;
      case 6:
        for (int s = 0; s < (r[1] % 40); s++) {
          process_quick_timer_evt(&btu_cb.timer_queue);
          for (int t = 0; t < 100; t++) {
            btu_process_quick_due();
            btu_process_quick_timer_evt();
          }
        }
        break;
      case 7:
        tavra_bt_mesh_core_provision_gatt_packet(r[1] & 1, 1, r.data() + 2, UINT32(r.size() - 2));
        break;
      default:
        if (r[1] & 2) {
          ProvisionerStep(r.size() >= 4 ? uint16_t(r[2] << 8 | r[3]) : 0x0002,
                          r.size() >= 5 && (r[4] & 1) != 0);
        } else if (r[1] & 1) {
          if (r.size() >= 13) {
            g_caps = {r[2], UINT16(r[3] << 8 | r[4]), r[5],  r[6],
                      r[7], UINT16(r[8] << 8 | r[9]), r[10], UINT16(r[11] << 8 | r[12])};
          }
        } else {
          tavra_bt_mesh_core_provision_set_oob(r.data() + 2,
                                               UINT8(std::min<size_t>(r.size() - 2, 255)));
        }
        break;
    }
    ZIVO_FUZZ_CHECK(p_provisioning_cb == nullptr ||
                    p_provisioning_cb->state <= MESH_PROVISION_STATE_FAILED);
  }
  StopNode();
  return 0;
}
