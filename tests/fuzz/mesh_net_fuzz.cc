// Received mesh network PDUs at a provisioned relay node with two network keys: each record of
// the input is one PDU or one piece of outside data for the security toolbox. Its first octet
// chooses what it is:
//   0: a network PDU as it arrives (octet 1 the bearer: advertising, GATT or proxy
//      configuration), the rest taken as it stands;
//   1: a network PDU in the clear (octet 1 the bearer, octet 2 bit 0 the key slot, bit 1 the
//      previous IV index, bit 2 the proxy nonce), encrypted and obfuscated here, so that every
//      header and transport PDU reaches the checks behind decryption;
//   2: proxy service data for the node identity check (octets 1 and 2 the address);
//   3: a data block for the application's cipher to open (octet 1 the output room);
//   4: a decrypted network PDU for the lower transport (octet 1: bit 0 CTL, bit 1 the previous
//      IV index, bit 2 the low power node's credentials, bit 3 the index after the node's
//      first; octet 2 the delivery mask), header and transport PDU as they stand: segments
//      (from as many sources as fill the block table), acknowledgments, control messages;
//   5: an access PDU (octet 1: bit 0 the device key, bits 1-2 the destination: the node, its
//      second element, all nodes, a subscribed group; octet 2 the source's low octet),
//      encrypted here with the node's key and SEQ from a counter, so that the opcode parse and
//      the delivery to the models run on outside bytes;
//   6: a proxy configuration message (octet 1 the opcode) on the node's GATT connection;
//   7: an advertising report for the application library's observer (octet 1 the event type),
//      its data in the observer's 62-octet cache: AD structures of every type reach the core;
//   8: a proxy PDU segment from the GATT connection (octet 1 the node's GATT proxy state), so
//      that segments are put together and finished PDUs handed on;
//   9: a configuration message for the Configuration Server (octet 1 bit 7: a two-octet opcode
//      0x80 and octet 2, else octet 2's low two bits), its parameters as they stand;
//  10: an IV update step in test mode (octet 1 bit 0 the update flag, bit 1 one index more;
//      octet 2, when there, the number of indexes more instead), so that replay entries and
//      SeqAuths move to the previous index, and beacons far ahead meet the update's bound.
// The scheduler takes whatever is relayed and sent; the node's models take every message.
// Checked as it goes: the lower transport never holds more control blocks than its table, an
// IV update step moves the IV index by 42 at most, the proxy filter never holds more addresses
// than its room, the proxy reassembly never more octets than its buffer; no binding or publication
// names an application key the node does not hold, and no application key a network key it does not
// hold.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "mesh_fuzz_node.h"
#include "mesh/app/mesh_application.h"
#include "mesh/core/access_layer.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/foundation.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_node.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

namespace {

constexpr uint16_t kNode = 0x1201;
constexpr uint32_t kIv = 0x12345678;

const uint8_t *const kAppKey = zivo::fuzz::kMeshFuzzAppKey;
const uint8_t *const kDevKey = zivo::fuzz::kMeshFuzzDevKey;
constexpr uint16_t kAppKeyIdx = 0x0456;
constexpr uint16_t kGroup = 0xC001;

tavra_bt_mesh_core_config_t g_cfg;
tavra_bt_mesh_core_config_model_t g_models0[] = {{0xFFFF, 0x0000, nullptr, nullptr, nullptr},
                                                 {0xFFFF, 0x0001, nullptr, nullptr, nullptr},
                                                 {0xFFFF, 0x1000, nullptr, nullptr, nullptr},
                                                 {0xFFFE, 0x0001, nullptr, nullptr, nullptr}};
tavra_bt_mesh_core_config_model_t g_models1[] = {{0xFFFF, 0x1000, nullptr, nullptr, nullptr},
                                                 {0xFFFF, 0x1202, nullptr, nullptr, nullptr}};
tavra_bt_mesh_core_config_element_t g_elements[2];

/* Every model takes every message and drops it at once. */
tavra_bool_t TakeMessage(tavra_bt_mesh_event_t *p_event, const UINT8 *params, UINT16 len) {
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}
tavra_bt_mesh_core_received_msg_handler_t Lookup(UINT16 company, UINT16 opcode, UINT16 *p_model,
                                                 tavra_bool_t *p_dont_save) {
  *p_model = 0xFFFF;
  *p_dont_save = FALSE;
  return TakeMessage;
}

uint32_t g_access_seq;

/* Sets the node's models up: bound to the application key, subscribed to the group. */
void StartModels() {
  g_elements[0].models_num = 4;
  g_elements[0].models = g_models0;
  g_elements[1].models_num = 2;
  g_elements[1].models = g_models1;
  g_cfg.elements = g_elements;
  mesh_set_dev_key(kDevKey, FALSE);
  mesh_set_app_key_and_id(0, 0, kAppKey, 0x26, kAppKeyIdx);
  foundation_init(&g_cfg, Lookup, nullptr, nullptr, nullptr);
  UINT8 *p = foundation_config;
  for (int e = 0; e < 2; e++) {
    tFOUNDATION_NVM_ELEMENT *el = (tFOUNDATION_NVM_ELEMENT *)p;
    tFOUNDATION_NVM_MODEL *m = foundation_element_models(el);
    for (int i = 0; i < el->models_num; i++) {
      m[i].app_bind[m[i].app_bind_num++] = kAppKeyIdx;
      m[i].subs_list[m[i].subs_num++] = kGroup;
    }
    p += sizeof(tFOUNDATION_NVM_ELEMENT) + sizeof(tFOUNDATION_NVM_MODEL) * el->models_num;
  }
  g_access_seq = 0x100;
}

/* No model stays bound to, and no publication uses, an application key the node does not
 * hold, and every application key's network key is held: key deletions take what used the
 * key with them. */
int KeysOfModelsHeld(tFOUNDATION_NVM_ELEMENT *, tFOUNDATION_NVM_MODEL *p_model, void *p_ok) {
  UINT8 app, net;
  UINT16 net_global;
  for (UINT8 i = 0; i < p_model->app_bind_num && i < FOUNDATION_BIND_MAX; i++)
    if (!foundation_find_appkey_(p_model->app_bind[i] & MESH_KEY_IDX_MASK, &app, &net, &net_global))
      *(bool *)p_ok = false;
  if (p_model->publish.address != 0 &&
      !foundation_find_appkey_(p_model->publish.app_key_idx & MESH_KEY_IDX_MASK, &app, &net,
                               &net_global))
    *(bool *)p_ok = false;
  return 0;
}
bool KeysHeld() {
  bool ok = true;
  foundation_scan_models(KeysOfModelsHeld, &ok);
  for (UINT8 i = 0; i < tavra_bt_mesh_core_app_key_max_num && i < 64; i++) {
    UINT8 slot;
    if ((node_nv_data.app_key_bitmask >> i & 1) &&
        !find_netkey_(node_nv_app_key[i].global_net_key_idx, &slot))
      ok = false;
  }
  return ok;
}

UINT16 KeepNothing(BOOLEAN write, UINT16 id, UINT8 *data, UINT16 len, tavra_result_t *p_result) {
  *p_result = 0;
  return write ? len : 0;
}

void StartNode() {
  zivo::fuzz::MeshStackStart();
  g_cfg.replay_cache_size = 200;
  g_cfg.features = MESH_FEATURE_RELAY | MESH_FEATURE_PROXY;
  g_cfg.elements_num = 2;
  mesh_core_config = &g_cfg;
  mesh_core_nvram_access_cb = KeepNothing;
  zivo::fuzz::MeshFuzzProvision(kNode, kIv);
  StartModels();
}

void StopNode() {
  zivo::fuzz::MeshStackStop();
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
    switch (r[0] % 11) {
      case 0:
        network_layer_handle(r.data() + 2, UINT8(std::min<size_t>(r.size() - 2, 255)), -60,
                             r[1] % 3 == 2 ? MESH_BEARER_PROXY_CFG : r[1] % 3);
        break;
      case 1: {
        if (r.size() < 4)
          break;
        const uint8_t flags = r[2];
        const MeshNvNetKey &k = node_nv_net_key[flags & 1];
        const uint32_t iv = (flags & 2) ? kIv - 1 : kIv;
        const uint8_t ivb[4] = {uint8_t(iv >> 24), uint8_t(iv >> 16), uint8_t(iv >> 8),
                                uint8_t(iv)};
        uint8_t pdu[MESH_NET_PDU_MAX] = {0};
        size_t len = std::min<size_t>(r.size() - 3, MESH_NET_HDR_LEN + MESH_NET_TRANSPORT_MAX);
        if (len < MESH_NET_HDR_LEN + 1)
          break;
        memcpy(pdu, r.data() + 3, len);
        pdu[0] = uint8_t((iv & 1) << 7 | k.sec_material.nid);
        if (!mesh_core_ccm_encrypt_net(&k.sec_material,
                                       (flags & 4) ? MESH_NONCE_PROXY : MESH_NONCE_NETWORK, ivb,
                                       pdu, uint8_t(len)))
          break;
        len += (pdu[1] & 0x80) ? MESH_NET_MIC_LEN_CTL : MESH_NET_MIC_LEN_ACCESS;
        if (len > MESH_NET_PDU_MAX)
          len = MESH_NET_PDU_MAX;
        network_layer_handle(pdu, uint8_t(len), -60,
                             r[1] % 3 == 2 ? MESH_BEARER_PROXY_CFG : r[1] % 3);
        break;
      }
      case 2: {
        if (r.size() < 3)
          break;
        UINT16 idx;
        tavra_bt_mesh_core_check_node_identity(UINT16(r[1] << 8 | r[2]), r.data() + 3,
                                               UINT8(r.size() - 3), &idx);
        break;
      }
      case 4: {
        if (r.size() < 3 + MESH_NET_HDR_LEN + 1)
          break;
        const uint32_t iv = (r[1] & 8) ? kIv + 1 : (r[1] & 2) ? kIv - 1 : kIv;
        const uint8_t ivb[4] = {uint8_t(iv >> 24), uint8_t(iv >> 16), uint8_t(iv >> 8),
                                uint8_t(iv)};
        const size_t len =
            std::min<size_t>(r.size() - 3, MESH_NET_HDR_LEN + MESH_NET_TRANSPORT_MAX);
        lower_transport_layer_handle(r[1] & 1, r.data() + 3, uint8_t(len), ivb, 0, r[4] & 0x7F, -60,
                                     r[2], (r[1] & 4) ? -1 : -2, 0);
        break;
      }
      case 5: {
        if (r.size() < 4)
          break;
        static const uint16_t kDsts[] = {kNode, kNode + 1, 0xFFFF, kGroup};
        const bool dev = r[1] & 1;
        const uint16_t dst = kDsts[(r[1] >> 1) & 3];
        const uint16_t src = uint16_t(0x0100 | r[2]);
        const uint32_t seq = g_access_seq++;
        const uint8_t ssd[7] = {uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq),
                                uint8_t(src >> 8),  uint8_t(src),      uint8_t(dst >> 8),
                                uint8_t(dst)};
        const uint8_t ivb[4] = {uint8_t(kIv >> 24), uint8_t(kIv >> 16), uint8_t(kIv >> 8),
                                uint8_t(kIv)};
        uint8_t upper[80 + 4];
        const size_t len = r.size() - 3;
        memcpy(upper, r.data() + 3, len);
        if (!mesh_core_ccm_crypt(TRUE, dev ? MESH_NONCE_DEVICE : MESH_NONCE_APPLICATION, ivb, ssd,
                                 0, 0, FALSE, dev ? kDevKey : kAppKey, upper, UINT16(len)))
          break;
        access_layer_handle(dev ? 0 : 1, 0x26, 0, upper, UINT16(len + 4), ivb, 0, ssd, 5, -60, -2);
        break;
      }
      case 6:
        mesh_core_conn_id = 1;
        network_layer_handle_proxy_config_msg_(0x0042, r[1], r.data() + 2, UINT8(r.size() - 2), 0);
        break;
      case 7: {
        UINT8 cache[BTM_BLE_CACHE_ADV_DATA_MAX] = {0};
        memcpy(cache, r.data() + 2, std::min<size_t>(r.size() - 2, sizeof(cache)));
        tBTM_BLE_SCAN_RESULT result = {};
        result.ble_evt_type = r[1] & 0x03;
        result.rssi = -60;
        mesh_adv_report(&result, cache);
        break;
      }
      case 8:
        mesh_core_conn_id = 1;
        node_nv_data.state.state_gatt_proxy = r[1] % 3;
        tavra_bt_mesh_core_proxy_packet(r.data() + 2, UINT32(r.size() - 2));
        break;
      case 10: {
        const uint32_t before = mesh_core_get_iv_index();
        iv_updt_handle(r[1] & 1, before + (r.size() > 2 ? r[2] : (r[1] >> 1) & 1), TRUE);
        ZIVO_FUZZ_CHECK(mesh_core_get_iv_index() - before <= 42);
        break;
      }
      case 9: {
        if (r.size() < 3)
          break;
        const UINT16 opcode = (r[1] & 0x80) ? UINT16(0x8000 | r[2]) : UINT16(r[2] & 0x03);
        foundation_handle_int(0x0042, 5, opcode, r.data() + 3, UINT16(r.size() - 3));
        break;
      }
      default: {
        Bytes out(r[1]);
        tavra_bt_mesh_core_crypt(FALSE, r.data() + 2, UINT16(r.size() - 2), out.data(),
                                 UINT16(out.size()));
        break;
      }
    }
    ZIVO_FUZZ_CHECK(lower_transport_layer_cb_cnt <= LOWER_TRANSPORT_CB_MAX);
    ZIVO_FUZZ_CHECK(mesh_proxy_out_flt.cnt <= tavra_bt_mesh_core_proxy_out_flt_addr_max_num);
    ZIVO_FUZZ_CHECK(mesh_core_ctx.proxy_data.len <= MESH_PROXY_REASSEMBLY_MAX);
    ZIVO_FUZZ_CHECK(KeysHeld());
  }
  StopNode();
  return 0;
}
