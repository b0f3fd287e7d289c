// The node's mesh GATT server side: attribute requests of a peer at a provisioned node (the
// application's flag follows the input). The first octet of the input: bit 0 the node starts
// unprovisioned for the application. Each record of the rest is one event; its first octet
// chooses it:
//   0: a connection (octet 1 bit 0 up, bit 1 another connection id) or its end;
//   1: a read (octets 1-2 the handle, 3-4 the offset, 5 the room given);
//   2: a write (octets 1-2 the handle, octet 3 bit 0 from another connection, the rest the
//      value);
//   3: a prepared write (octets 1-2 the handle, 3-4 the offset, the rest the value);
//   4: an execute write (octet 1 the flag);
//   5: an MTU (octets 1-2) or a confirmation;
//   6: the peer's LE security (octet 1: bit 0 encrypted, bit 1 authenticated key) and the
//      application's provisioned flag (bit 2).
// Checked as it goes: a read never reports more octets than the room it was given, and no
// octet beyond that room is written.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "mesh/app/mesh_app_gatt.h"
#include "mesh/app/mesh_application.h"
#include "mesh_fuzz_node.h"

namespace {

constexpr uint16_t kNode = 0x1201;
constexpr uint16_t kConn = 0x0105;
const BD_ADDR kPeer = {0xC1, 0x22, 0x33, 0x44, 0x55, 0x66};

tavra_bt_mesh_core_config_t g_cfg;
tavra_bt_mesh_core_config_model_t g_models[] = {{0xFFFF, 0x0000, nullptr, nullptr, nullptr}};
tavra_bt_mesh_core_config_element_t g_element;

UINT16 KeepNothing(BOOLEAN write, UINT16, UINT8 *, UINT16 len, tavra_result_t *p_result) {
  *p_result = 0;
  return write ? len : 0;
}

void StartNode(bool provisioned) {
  zivo::fuzz::MeshStackStart();
  g_cfg.replay_cache_size = 20;
  g_cfg.features = MESH_FEATURE_RELAY | MESH_FEATURE_PROXY;
  g_cfg.elements_num = 1;
  g_element.models_num = 1;
  g_element.models = g_models;
  g_cfg.elements = &g_element;
  mesh_core_config = &g_cfg;
  mesh_core_nvram_access_cb = KeepNothing;
  zivo::fuzz::MeshFuzzProvision(kNode, 0x12345678);
  mesh_app_device_name = "fuzz node";
  mesh_app_appearance = 0x0200;
  node_authenticated = provisioned;
}

void StopNode() {
  /* The end of the connection forgets the peer's configurations and any prepared write. */
  tavra_bt_gatt_event_data_t d{};
  mesh_gatts_callback(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &d);
  node_authenticated = FALSE;
  zivo::fuzz::MeshStackStop();
}

uint16_t U16(const zivo::fuzz::Bytes &r, size_t i) {
  return uint16_t(i + 1 < r.size() ? r[i] | r[i + 1] << 8 : 0);
}

tGATT_STATUS Request(uint8_t type, tGATTS_DATA *p_req, uint16_t conn_id, uint8_t *p_val,
                     uint16_t *p_len) {
  tavra_bt_gatt_event_data_t d{};
  d.attribute_request.conn_id = conn_id;
  d.attribute_request.request_type = type;
  d.attribute_request.p_req = p_req;
  d.attribute_request.p_val = p_val;
  d.attribute_request.p_val_len = p_len;
  return mesh_gatts_callback(TAVRA_BT_GATT_ATTRIBUTE_REQUEST_EVT, &d);
}

void Read(const zivo::fuzz::Bytes &r) {
  tGATTS_DATA req{};
  req.read_req.handle = U16(r, 1);
  req.read_req.offset = U16(r, 3);
  const uint16_t room = r.size() > 5 ? r[5] : 0;
  uint8_t val[256 + 16];
  memset(val, 0xA5, sizeof(val));
  uint16_t len = room;
  if (Request(GATTS_REQ_TYPE_READ, &req, kConn, val, &len) == 0)
    ZIVO_FUZZ_CHECK(len <= room);
  for (size_t i = room; i < sizeof(val); i++)
    ZIVO_FUZZ_CHECK(val[i] == 0xA5);
}

void Write(const zivo::fuzz::Bytes &r, bool prep) {
  tGATTS_DATA req{};
  req.write_req.handle = U16(r, 1);
  const size_t at = prep ? 5 : 4;
  req.write_req.offset = prep ? U16(r, 3) : 0;
  const size_t n = r.size() > at ? r.size() - at : 0;
  /* A length beyond the value's room is given as it is: the server must refuse it. */
  req.write_req.len = uint16_t(n);
  if (n != 0)
    memcpy(req.write_req.value, r.data() + at, std::min(n, sizeof(req.write_req.value)));
  req.write_req.need_rsp = TRUE;
  req.write_req.is_prep = prep;
  const uint16_t conn = !prep && r.size() > 3 && (r[3] & 1) ? kConn + 0x100 : kConn;
  Request(GATTS_REQ_TYPE_WRITE, &req, conn, nullptr, nullptr);
}

void Security(uint8_t bits) {
  tBTM_SEC_DEV_REC *p = btm_find_dev(kPeer);
  if (p == nullptr)
    p = btm_sec_alloc_dev(kPeer);
  if (p != nullptr) {
    p->ble_hci_handle = 0x0040;
    p->sec_flags = 0;
    if (bits & 1)
      p->sec_flags |= BTM_SEC_FLAG_LE_ENCRYPTED;
    if (bits & 2)
      p->sec_flags |= BTM_SEC_FLAG_LE_AUTHENTICATED;
  }
  node_authenticated = (bits & 4) ? TRUE : FALSE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  Input in(data, size);
  StartNode((in.Byte() & 1) == 0);
  while (!in.Empty()) {
    Bytes r = in.Record(700);
    if (r.empty())
      continue;
    switch (r[0] % 7) {
      case 0: {
        tavra_bt_gatt_event_data_t d{};
        d.connection_status.bd_addr = kPeer;
        d.connection_status.connected = r.size() > 1 && (r[1] & 1);
        d.connection_status.conn_id = r.size() > 1 && (r[1] & 2) ? kConn + 0x100 : kConn;
        d.connection_status.reason = 0x13;
        mesh_gatts_callback(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &d);
        break;
      }
      case 1:
        Read(r);
        break;
      case 2:
        Write(r, false);
        break;
      case 3:
        Write(r, true);
        break;
      case 4: {
        tGATTS_DATA req{};
        req.exec_write = r.size() > 1 ? r[1] : 0;
        Request(GATTS_REQ_TYPE_WRITE_EXEC, &req, kConn, nullptr, nullptr);
        break;
      }
      case 5: {
        tGATTS_DATA req{};
        req.mtu = U16(r, 1);
        Request(r.size() > 3 ? GATTS_REQ_TYPE_CONF : GATTS_REQ_TYPE_MTU, &req, kConn, nullptr,
                nullptr);
        break;
      }
      default:
        Security(r.size() > 1 ? r[1] : 0);
        break;
    }
  }
  StopNode();
  return 0;
}
