// The node's mesh GATT server side (mesh_app_gatt.h) on the provisioned test node: attribute
// reads, writes by provisioning state, prepared writes, the vendor reset and the connection and
// MTU handling. What the server hands the core's proxy and PB-GATT entries is recorded (both
// wrapped at link level), and the LE security state of the peer is the test's (its read is
// wrapped likewise); connections, MTU and the reset reach the real core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "mesh/app/mesh_app_gatt.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_node.h"
#include "mesh_client_fixture.h"

namespace {

using zivo::mesh_test::CorePacket;
std::vector<CorePacket> g_core_packets;
// While set (in these tests only), the core's entries are recorded instead of run, and the
// security state read answers g_sec_flags for every address (the address asked is kept).
bool g_server_recorded = false;
uint8_t g_sec_flags = 0;
zivo::test::mesh::Bytes g_sec_addr;

}  // namespace

extern "C" void __real__Z31tavra_bt_mesh_core_proxy_packetPKhj(const UINT8 *, UINT32);
extern "C" void __wrap__Z31tavra_bt_mesh_core_proxy_packetPKhj(const UINT8 *p, UINT32 len) {
  if (!g_server_recorded)
    return __real__Z31tavra_bt_mesh_core_proxy_packetPKhj(p, len);
  g_core_packets.push_back({"proxy", 0, false, zivo::test::mesh::Bytes(p, p + len)});
}
extern "C" void __real__Z40tavra_bt_mesh_core_provision_gatt_packetjjPKhj(UINT32, UINT32,
                                                                          const UINT8 *, UINT32);
extern "C" void __wrap__Z40tavra_bt_mesh_core_provision_gatt_packetjjPKhj(UINT32 is_notification,
                                                                          UINT32 conn_id,
                                                                          const UINT8 *p,
                                                                          UINT32 len) {
  if (!g_server_recorded)
    return __real__Z40tavra_bt_mesh_core_provision_gatt_packetjjPKhj(is_notification, conn_id, p,
                                                                     len);
  g_core_packets.push_back(
      {"provisioning", conn_id, is_notification != 0, zivo::test::mesh::Bytes(p, p + len)});
}
extern "C" BOOLEAN __real__Z31tavra_bt_ble_get_security_statePhS_S_(UINT8 *, UINT8 *, UINT8 *);
extern "C" BOOLEAN __wrap__Z31tavra_bt_ble_get_security_statePhS_S_(UINT8 *bda, UINT8 *p_flags,
                                                                    UINT8 *p_key_size) {
  if (!g_server_recorded)
    return __real__Z31tavra_bt_ble_get_security_statePhS_S_(bda, p_flags, p_key_size);
  g_sec_addr.assign(bda, bda + 6);
  *p_flags = g_sec_flags;
  *p_key_size = 16;
  return TRUE;
}

std::vector<CorePacket> &zivo::mesh_test::CorePackets() {
  return g_core_packets;
}
bool &zivo::mesh_test::CoreEntriesRecorded() {
  return g_server_recorded;
}

namespace zivo::mesh_test {
namespace {

using zivo::test::mesh::Hex;

const uint8_t kPeer[6] = {0xC1, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr uint8_t kEncrypted = BTM_SEC_LE_LINK_ENCRYPTED;
constexpr uint8_t kMitm = BTM_SEC_LE_LINK_PAIRED_WITH_MITM;
constexpr uint8_t kNoMitm = BTM_SEC_LE_LINK_PAIRED_WITHOUT_MITM;

class MeshGattServerTest : public MeshClientTest {
 protected:
  void SetUp() override {
    MeshClientTest::SetUp();
    g_core_packets.clear();
    g_sec_flags = 0;
    g_sec_addr.clear();
    g_server_recorded = true;
    saved_provisioned_ = node_authenticated;
    node_authenticated = TRUE;
  }
  void TearDown() override {
    if (mesh_app_gatt_conn_id != 0)
      Connection(mesh_app_gatt_conn_id, false);
    node_authenticated = saved_provisioned_;
    g_server_recorded = false;
    g_core_packets.clear();
    MeshClientTest::TearDown();
  }

  static tGATT_STATUS Request(uint8_t type, tGATTS_DATA *p_req, uint16_t conn_id = kConn,
                              uint8_t *p_val = nullptr, uint16_t *p_len = nullptr) {
    tavra_bt_gatt_event_data_t d{};
    d.attribute_request.conn_id = conn_id;
    d.attribute_request.request_type = type;
    d.attribute_request.p_req = p_req;
    d.attribute_request.p_val = p_val;
    d.attribute_request.p_val_len = p_len;
    return mesh_gatts_callback(TAVRA_BT_GATT_ATTRIBUTE_REQUEST_EVT, &d);
  }
  // A read: its status and the octets given, with `room` octets to fill.
  static std::pair<tGATT_STATUS, Bytes> Read(uint16_t handle, uint16_t offset = 0,
                                             uint16_t room = 100) {
    tGATTS_DATA req{};
    req.read_req.handle = handle;
    req.read_req.offset = offset;
    Bytes val(room + 8, 0xEE);
    uint16_t len = room;
    const tGATT_STATUS st = Request(GATTS_REQ_TYPE_READ, &req, kConn, val.data(), &len);
    val.resize(st == 0 ? len : 0);
    return {st, val};
  }
  static tGATT_STATUS Write(uint16_t handle, const Bytes &value, uint16_t conn_id = kConn,
                            bool prep = false, uint16_t offset = 0) {
    tGATTS_DATA req{};
    req.write_req.handle = handle;
    req.write_req.offset = offset;
    req.write_req.len = uint16_t(value.size());
    std::copy(value.begin(), value.end(), req.write_req.value);
    req.write_req.need_rsp = TRUE;
    req.write_req.is_prep = prep;
    return Request(GATTS_REQ_TYPE_WRITE, &req, conn_id);
  }
  static tGATT_STATUS Prepare(uint16_t handle, uint16_t offset, const Bytes &value) {
    return Write(handle, value, kConn, true, offset);
  }
  static tGATT_STATUS Execute(uint8_t flag) {
    tGATTS_DATA req{};
    req.exec_write = flag;
    return Request(GATTS_REQ_TYPE_WRITE_EXEC, &req);
  }
  static void Connection(uint16_t conn_id, bool up, uint16_t reason = 0x13) {
    tavra_bt_gatt_event_data_t d{};
    d.connection_status.bd_addr = kPeer;
    d.connection_status.conn_id = conn_id;
    d.connection_status.connected = up;
    d.connection_status.reason = up ? 0 : reason;
    EXPECT_EQ(mesh_gatts_callback(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &d), 0);
  }
  static std::string Str(const Bytes &b) { return std::string(b.begin(), b.end()); }

  static constexpr uint16_t kConn = 0x0105;
  tavra_bool_t saved_provisioned_ = FALSE;
};

// The read table: the device name and appearance come from the application's configuration,
// as much of a value as fits is given from the offset; an offset past the value and a handle
// not in the table are refused.
TEST_F(MeshGattServerTest, Reads) {
  ASSERT_EQ(Str(Read(MESH_APP_GAP_DEVICE_NAME_HANDLE).second), mesh_app_device_name);
  EXPECT_EQ(Str(Read(MESH_APP_GAP_DEVICE_NAME_HANDLE).second), "Provisioner Client");
  struct {
    const char *name;
    uint16_t handle, offset, room;
    tGATT_STATUS status;
    Bytes value;
  } cases[] = {
      {"name from offset", MESH_APP_GAP_DEVICE_NAME_HANDLE, 12, 100, 0,
       Bytes{'C', 'l', 'i', 'e', 'n', 't'}},
      {"name cut to the room", MESH_APP_GAP_DEVICE_NAME_HANDLE, 0, 5, 0,
       Bytes{'P', 'r', 'o', 'v', 'i'}},
      {"offset at the end", MESH_APP_GAP_DEVICE_NAME_HANDLE, 18, 100, 0, Bytes{}},
      {"offset past the end", MESH_APP_GAP_DEVICE_NAME_HANDLE, 19, 100,
       TAVRA_BT_GATT_INVALID_OFFSET, Bytes{}},
      {"appearance", MESH_APP_GAP_APPEARANCE_HANDLE, 0, 100, 0, Hex("0002")},
      {"model number", MESH_APP_DIS_MODEL_NUMBER_HANDLE, 0, 100, 0, Bytes{'1', '2', '3', '4'}},
      {"proxy configuration", MESH_APP_PROXY_DATA_OUT_CCCD_HANDLE, 0, 100, 0, Hex("0000")},
      {"proxy Data In", MESH_APP_PROXY_DATA_IN_HANDLE, 0, 100, TAVRA_BT_GATT_INVALID_HANDLE,
       Bytes{}},
      {"unknown handle", 0x0099, 0, 100, TAVRA_BT_GATT_INVALID_HANDLE, Bytes{}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Read(c.handle, c.offset, c.room);
    EXPECT_EQ(r.first, c.status);
    EXPECT_EQ(r.second, c.value);
  }
  tGATTS_DATA req{};
  EXPECT_EQ(Request(GATTS_REQ_TYPE_READ, &req), TAVRA_BT_GATT_INVALID_PDU) << "no room given";
}

// Writes: each Data In only in its provisioning state, to its core entry; the configurations
// are replaced (zeroed, then at most two octets); the vendor command only while provisioned;
// any other handle is refused.
TEST_F(MeshGattServerTest, WritesByProvisioningState) {
  struct {
    const char *name;
    bool provisioned;
    uint16_t handle;
    tGATT_STATUS status;
    const char *entry;  // the core entry it reaches, or none
  } cases[] = {
      {"provisioning Data In unprovisioned", false, MESH_APP_PROVISIONING_DATA_IN_HANDLE, 0,
       "provisioning"},
      {"provisioning Data In provisioned", true, MESH_APP_PROVISIONING_DATA_IN_HANDLE,
       TAVRA_BT_GATT_WRONG_STATE, nullptr},
      {"proxy Data In provisioned", true, MESH_APP_PROXY_DATA_IN_HANDLE, 0, "proxy"},
      {"proxy Data In unprovisioned", false, MESH_APP_PROXY_DATA_IN_HANDLE,
       TAVRA_BT_GATT_WRONG_STATE, nullptr},
      {"vendor command unprovisioned", false, MESH_APP_COMMAND_HANDLE, TAVRA_BT_GATT_INVALID_HANDLE,
       nullptr},
      {"proxy Data Out", true, MESH_APP_PROXY_DATA_OUT_HANDLE, TAVRA_BT_GATT_INVALID_HANDLE,
       nullptr},
      {"firmware data", true, MESH_APP_OTA_DATA_HANDLE, TAVRA_BT_GATT_INVALID_HANDLE, nullptr},
  };
  const Bytes pdu = Hex("0001020304");
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    node_authenticated = c.provisioned;
    g_core_packets.clear();
    EXPECT_EQ(Write(c.handle, pdu), c.status);
    if (c.entry == nullptr) {
      EXPECT_TRUE(g_core_packets.empty());
      continue;
    }
    ASSERT_EQ(g_core_packets.size(), 1u);
    EXPECT_EQ(g_core_packets[0].entry, c.entry);
    EXPECT_EQ(g_core_packets[0].data, pdu);
    if (std::string(c.entry) == "provisioning") {
      EXPECT_EQ(g_core_packets[0].conn_id, kConn);
      EXPECT_FALSE(g_core_packets[0].is_notification);
    }
  }

  node_authenticated = TRUE;
  EXPECT_EQ(Write(MESH_APP_PROXY_DATA_OUT_CCCD_HANDLE, Hex("0100ff")), 0);
  EXPECT_EQ(Read(MESH_APP_PROXY_DATA_OUT_CCCD_HANDLE).second, Hex("0100"));
  EXPECT_EQ(mesh_proxy_client_config[0], 1);
  EXPECT_EQ(Write(MESH_APP_COMMAND_CCCD_HANDLE, Hex("0201")), 0);
  EXPECT_EQ(Write(MESH_APP_COMMAND_CCCD_HANDLE, Hex("03")), 0);
  EXPECT_EQ(Read(MESH_APP_COMMAND_CCCD_HANDLE).second, Hex("0300")) << "zeroed, then filled";
  EXPECT_EQ(Write(MESH_APP_PROVISIONING_DATA_OUT_CCCD_HANDLE, Bytes{}), 0);
  EXPECT_EQ(Read(MESH_APP_PROVISIONING_DATA_OUT_CCCD_HANDLE).second, Hex("0000"));
  EXPECT_EQ(Write(MESH_APP_PROXY_DATA_OUT_CCCD_HANDLE, Hex("0000")), 0);
}

// The vendor reset (a 1-octet value 4) wipes the node only for the connected peer over an
// encrypted link whose key was paired with authentication; value 4 of another length is
// refused as such, and other values do nothing.
TEST_F(MeshGattServerTest, VendorResetNeedsAnAuthenticatedLink) {
  // The node's elements as the application configures them: the reset goes through them.
  cfg_.elements_num = mesh_config.elements_num;
  cfg_.elements = mesh_config.elements;
  ASSERT_TRUE(foundation_init(&cfg_, nullptr, nullptr, nullptr, nullptr));
  Connection(kConn, true);
  ASSERT_EQ(mesh_core_conn_id, kConn);
  struct {
    const char *name;
    Bytes value;
    uint8_t flags;
    uint16_t conn_id;
    tGATT_STATUS status;
  } refused[] = {
      {"value 4 of 2 octets", Hex("0400"), kEncrypted | kMitm, kConn,
       TAVRA_BT_GATT_INVALID_ATTR_LEN},
      {"link not encrypted", Hex("04"), 0, kConn, TAVRA_BT_GATT_INSUF_AUTHENTICATION},
      {"key paired without authentication", Hex("04"), kEncrypted | kNoMitm, kConn,
       TAVRA_BT_GATT_INSUF_AUTHENTICATION},
      {"bonded but not encrypted now", Hex("04"), kMitm, kConn, TAVRA_BT_GATT_INSUF_AUTHENTICATION},
      {"another connection", Hex("04"), kEncrypted | kMitm, kConn + 0x100,
       TAVRA_BT_GATT_INSUF_AUTHENTICATION},
      {"another value", Hex("03"), kEncrypted | kMitm, kConn, 0},
      {"empty", Bytes{}, kEncrypted | kMitm, kConn, 0},
  };
  for (auto &c : refused) {
    SCOPED_TRACE(c.name);
    g_sec_flags = c.flags;
    EXPECT_EQ(Write(MESH_APP_COMMAND_HANDLE, c.value, c.conn_id), c.status);
    EXPECT_TRUE(node_authenticated);
    EXPECT_EQ(node_nv_data.state.node_id, kOwn);
    EXPECT_TRUE(gatt_disconnects().empty());
  }

  g_sec_flags = kEncrypted | kMitm;
  g_sec_addr.clear();
  submitted().clear();
  EXPECT_EQ(Write(MESH_APP_COMMAND_HANDLE, Hex("04")), 0);
  EXPECT_EQ(g_sec_addr, Bytes(kPeer, kPeer + 6)) << "the connected peer's security";
  EXPECT_FALSE(node_authenticated);
  EXPECT_EQ(node_nv_data.state.node_id, 0) << "the node is unprovisioned";
  ASSERT_FALSE(submitted().empty());
  EXPECT_EQ(Bytes(submitted()[0].data.begin(), submitted()[0].data.begin() + 3),
            (Bytes{20, 0x2B, 0x00}))
      << "and advertises itself as one";
  EXPECT_EQ(gatt_disconnects(), std::vector<uint16_t>{kConn}) << "the peer is let go";
  EXPECT_EQ(Write(MESH_APP_COMMAND_HANDLE, Hex("04")), TAVRA_BT_GATT_INVALID_HANDLE)
      << "the command service is gone with the provisioned database";
}

// Prepared writes collect into one buffer (gaps read as 0) and reach the write handler of the
// last handle on execute; a value beyond the buffer, an execute without a prepare and a cancel
// deliver nothing; a disconnection forgets what was prepared.
TEST_F(MeshGattServerTest, PreparedWrites) {
  EXPECT_EQ(Execute(GATT_PREP_WRITE_EXEC), TAVRA_BT_GATT_INSUF_RESOURCE) << "nothing prepared";
  EXPECT_EQ(Prepare(MESH_APP_PROXY_DATA_IN_HANDLE, 0, Hex("0102")), 0);
  EXPECT_EQ(Prepare(MESH_APP_PROXY_DATA_IN_HANDLE, 4, Hex("05")), 0);
  EXPECT_EQ(Prepare(MESH_APP_PROXY_DATA_IN_HANDLE, 2, Hex("03")), 0);
  EXPECT_EQ(Prepare(MESH_APP_PROXY_DATA_IN_HANDLE, 510, Hex("aabbcc")),
            TAVRA_BT_GATT_INSUF_RESOURCE);
  EXPECT_TRUE(g_core_packets.empty()) << "nothing before the execute";
  EXPECT_EQ(Execute(GATT_PREP_WRITE_EXEC), 0);
  ASSERT_EQ(g_core_packets.size(), 1u);
  EXPECT_EQ(g_core_packets[0].entry, "proxy");
  EXPECT_EQ(g_core_packets[0].data, Hex("0102030005"));
  EXPECT_EQ(Execute(GATT_PREP_WRITE_EXEC), TAVRA_BT_GATT_INSUF_RESOURCE) << "the buffer is gone";

  // The whole buffer, then the status of the handler it reaches.
  EXPECT_EQ(Prepare(MESH_APP_PROXY_DATA_IN_HANDLE, 0, Bytes(256, 0x11)), 0);
  EXPECT_EQ(Prepare(MESH_APP_PROVISIONING_DATA_IN_HANDLE, 256, Bytes(256, 0x22)), 0);
  EXPECT_EQ(Execute(GATT_PREP_WRITE_EXEC), TAVRA_BT_GATT_WRONG_STATE) << "the last handle";

  g_core_packets.clear();
  EXPECT_EQ(Prepare(MESH_APP_PROXY_DATA_IN_HANDLE, 0, Hex("01")), 0);
  EXPECT_EQ(Execute(GATT_PREP_WRITE_CANCEL), 0);
  EXPECT_EQ(Execute(GATT_PREP_WRITE_EXEC), TAVRA_BT_GATT_INSUF_RESOURCE);
  Connection(kConn, true);
  EXPECT_EQ(Prepare(MESH_APP_PROXY_DATA_IN_HANDLE, 0, Hex("01")), 0);
  Connection(kConn, false);
  EXPECT_EQ(Execute(GATT_PREP_WRITE_EXEC), TAVRA_BT_GATT_INSUF_RESOURCE);
  EXPECT_TRUE(g_core_packets.empty());
}

// A connection is the core's proxy server connection of 20-octet PDUs until the peer's MTU
// sets the size; its end tells the core with the reason and turns the peer's notifications
// off. Confirmations and events other than connections and requests are refused.
TEST_F(MeshGattServerTest, ConnectionAndMtu) {
  Connection(kConn, true);
  EXPECT_TRUE(mesh_app_gatt_is_connected());
  EXPECT_EQ(mesh_core_conn_id, kConn);
  EXPECT_EQ(mesh_core_ctx.max_message_size, MESH_APP_GATT_DEFAULT_PDU_SIZE);
  EXPECT_EQ(mesh_core_ctx.ref_data, 0u) << "no remote Data In: the node is the server";
  tGATTS_DATA mtu{};
  mtu.mtu = 75;
  EXPECT_EQ(Request(GATTS_REQ_TYPE_MTU, &mtu), 0);
  EXPECT_EQ(mesh_core_ctx.max_message_size, 72);
  EXPECT_EQ(Request(GATTS_REQ_TYPE_CONF, nullptr), TAVRA_BT_GATT_INVALID_HANDLE);

  ASSERT_EQ(Write(MESH_APP_PROXY_DATA_OUT_CCCD_HANDLE, Hex("0100")), 0);
  Connection(kConn, false, 0x08);
  EXPECT_FALSE(mesh_app_gatt_is_connected());
  EXPECT_EQ(mesh_core_conn_id, 0);
  EXPECT_EQ(mesh_core_ctx.ref_data, 0x08u) << "the disconnection reason";
  EXPECT_EQ(mesh_proxy_client_config[0], 0);
  EXPECT_EQ(Read(MESH_APP_PROXY_DATA_OUT_CCCD_HANDLE).second, Hex("0000"));

  tavra_bt_gatt_event_data_t d{};
  EXPECT_EQ(mesh_gatts_callback(TAVRA_BT_GATT_OPERATION_CPLT_EVT, &d), TAVRA_BT_GATT_INVALID_PDU);
  EXPECT_EQ(mesh_gatts_callback(TAVRA_BT_GATT_DISCOVERY_CPLT_EVT, &d), TAVRA_BT_GATT_INVALID_PDU);
}

}  // namespace
}  // namespace zivo::mesh_test
