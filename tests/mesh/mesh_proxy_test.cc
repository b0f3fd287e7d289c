// The mesh GATT client and proxy client, the GATT helpers, the discovery adverts and the
// firmware update provider on the test node. The GATT operations the client calls are wrapped at
// link level: recorded, with the result a test chooses for a connection start.
#include <gtest/gtest.h>

#include <cstring>

#include "mesh/app/mesh_app_gatt.h"
#include "mesh/core/foundation.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/models/mesh_gatt_client.h"
#include "mesh/models/remote_provision_server.h"
#include "mesh/provisioner/mesh_fw_provider.h"
#include "mesh/provisioner/mesh_proxy_client.h"
#include "mesh/provision_client/mesh_provision_client.h"
#include "mesh_client_fixture.h"

namespace {

struct GattCall {
  std::string op;
  uint16_t conn_id = 0;
  uint16_t handle = 0;  // write handle, MTU, or discovery start
  uint8_t type = 0;     // write type, discovery type, or address type
  zivo::test::mesh::Bytes value;
};
std::vector<GattCall> g_gatt;
// While set (in these tests only), the GATT operations are recorded instead of run, and a
// connection start gives this result.
bool g_gatt_recorded = false;
bool g_connect_ok = true;

}  // namespace

extern "C" BOOLEAN __real__Z24tavra_bt_gatt_le_connectPhhhh(BD_ADDR, UINT8, UINT8, BOOLEAN);
extern "C" BOOLEAN __wrap__Z24tavra_bt_gatt_le_connectPhhhh(BD_ADDR bd_addr, UINT8 type, UINT8 mode,
                                                            BOOLEAN direct) {
  if (!g_gatt_recorded)
    return __real__Z24tavra_bt_gatt_le_connectPhhhh(bd_addr, type, mode, direct);
  g_gatt.push_back({"connect", 0, 0, type, zivo::test::mesh::Bytes(bd_addr, bd_addr + 6)});
  return g_connect_ok;
}
extern "C" BOOLEAN __real__Z28tavra_bt_gatt_cancel_connectPhh(BD_ADDR, BOOLEAN);
extern "C" BOOLEAN __wrap__Z28tavra_bt_gatt_cancel_connectPhh(BD_ADDR bd_addr, BOOLEAN direct) {
  if (!g_gatt_recorded)
    return __real__Z28tavra_bt_gatt_cancel_connectPhh(bd_addr, direct);
  g_gatt.push_back({"cancel", 0, 0, 0, zivo::test::mesh::Bytes(bd_addr, bd_addr + 6)});
  return TRUE;
}
extern "C" tGATT_STATUS __real__Z24tavra_bt_gatt_send_writethP21tavra_bt_gatt_value_t(
    UINT16, UINT8, tavra_bt_gatt_value_t *);
extern "C" tGATT_STATUS __wrap__Z24tavra_bt_gatt_send_writethP21tavra_bt_gatt_value_t(
    UINT16 conn_id, UINT8 type, tavra_bt_gatt_value_t *p) {
  if (!g_gatt_recorded)
    return __real__Z24tavra_bt_gatt_send_writethP21tavra_bt_gatt_value_t(conn_id, type, p);
  g_gatt.push_back(
      {"write", conn_id, p->handle, type, zivo::test::mesh::Bytes(p->value, p->value + p->len)});
  return 0;
}
extern "C" tGATT_STATUS __real__Z27tavra_bt_gatt_configure_mtutt(UINT16, UINT16);
extern "C" tGATT_STATUS __wrap__Z27tavra_bt_gatt_configure_mtutt(UINT16 conn_id, UINT16 mtu) {
  if (!g_gatt_recorded)
    return __real__Z27tavra_bt_gatt_configure_mtutt(conn_id, mtu);
  g_gatt.push_back({"mtu", conn_id, mtu, 0, {}});
  return 0;
}
extern "C" tGATT_STATUS __real__Z27tavra_bt_gatt_send_discoverthP16tGATT_DISC_PARAM(
    UINT16, UINT8, tGATT_DISC_PARAM *);
extern "C" tGATT_STATUS __wrap__Z27tavra_bt_gatt_send_discoverthP16tGATT_DISC_PARAM(
    UINT16 conn_id, UINT8 type, tGATT_DISC_PARAM *p) {
  if (!g_gatt_recorded)
    return __real__Z27tavra_bt_gatt_send_discoverthP16tGATT_DISC_PARAM(conn_id, type, p);
  g_gatt.push_back(
      {"discover", conn_id, p->s_handle, type, {uint8_t(p->e_handle), uint8_t(p->e_handle >> 8)}});
  // The GATT layer refuses a range with a zero handle.
  return p->s_handle == 0 || p->e_handle == 0 ? GATT_ILLEGAL_PARAMETER : GATT_SUCCESS;
}
extern "C" tGATT_STATUS __real__Z31tavra_bt_gatt_send_notificationtttPh(UINT16, UINT16, UINT16,
                                                                        UINT8 *);
extern "C" tGATT_STATUS __wrap__Z31tavra_bt_gatt_send_notificationtttPh(UINT16 conn_id,
                                                                        UINT16 handle, UINT16 len,
                                                                        UINT8 *p) {
  if (!g_gatt_recorded)
    return __real__Z31tavra_bt_gatt_send_notificationtttPh(conn_id, handle, len, p);
  g_gatt.push_back({"notify", conn_id, handle, 0, zivo::test::mesh::Bytes(p, p + len)});
  return 0;
}

namespace zivo::mesh_test {
namespace {

using zivo::test::mesh::Hex;

const Bytes kNetworkId = Hex("3ecaff672f673370");  // of sample::kNetKey
const BD_ADDR kProxy = {0xC1, 0x22, 0x33, 0x44, 0x55, 0x66};

Bytes Ad(uint8_t type, const Bytes &data) {
  Bytes b = {uint8_t(data.size() + 1), type};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Bytes kFlags = Ad(0x01, {0x06});
const Bytes kList = Ad(0x03, {0x28, 0x18});
Bytes NetworkIdData(const Bytes &id = kNetworkId) {
  return Ad(0x16, Cat({{0x28, 0x18, 0x00}, id}));
}
// Node identity service data of `addr` under the sample network key.
Bytes NodeIdentityData(uint16_t addr) {
  namespace m = zivo::test::mesh;
  const Bytes p = Cat({Bytes{'i', 'd', '1', '2', '8'}, Bytes{0x01}});
  const Bytes ik = m::K1(sample::kNetKey, m::S1(Bytes{'n', 'k', 'i', 'k'}), p);
  const Bytes random = Hex("34ae608fbbc1f2c6");
  const Bytes h = m::Aes(ik, Cat({Bytes(6, 0), random, Bytes{uint8_t(addr >> 8), uint8_t(addr)}}));
  return Ad(0x16, Cat({{0x28, 0x18, 0x01}, Bytes(h.begin() + 8, h.end()), random}));
}
// The advertising data as the observer's cache holds it: 62 octets, zero padded.
Bytes Cache(const Bytes &data) {
  Bytes c = data;
  c.resize(std::max<size_t>(c.size(), 62), 0);
  return c;
}

class MeshProxyTest : public MeshClientTest {
 protected:
  void SetUp() override {
    g_gatt.clear();
    g_connect_ok = true;
    g_gatt_recorded = true;
    MeshClientTest::SetUp();
  }
  void TearDown() override {
    MeshClientTest::TearDown();
    g_gatt.clear();
    g_gatt_recorded = false;
  }
  static void Adv(const Bytes &data) {
    Bytes c = Cache(data);
    tavra_bt_mesh_gatt_client_process_connectable_adv(kProxy, 1, -60, c.data());
  }
  // Host events of one opcode, taken with the others.
  std::vector<Bytes> Events(uint16_t opcode) {
    std::vector<Bytes> out;
    for (const HostEvent &e : TakeEvents())
      if (e.opcode == opcode)
        out.push_back(e.params.size() >= 13 ? Bytes(e.params.begin() + 13, e.params.end())
                                            : e.params);
    return out;
  }
  size_t Connects() {
    size_t n = 0;
    for (const GattCall &c : g_gatt)
      n += c.op == "connect";
    return n;
  }
  static tavra_bt_gatt_event_data_t Conn(uint16_t conn_id, bool up) {
    tavra_bt_gatt_event_data_t d{};
    d.connection_status.bd_addr = kProxy;
    d.connection_status.conn_id = conn_id;
    d.connection_status.connected = up;
    return d;
  }
};

// Which adverts a proxy search reports: Flags, the proxy service first in the list, then its
// service data with one of the node's network IDs, all within the first 62 octets.
TEST_F(MeshProxyTest, SearchLooksOnlyAtWellFormedProxyAdverts) {
  const Bytes filler = Ad(0xFF, Bytes(27, 0xAA));  // 29 octets of manufacturer data
  struct {
    const char *name;
    Bytes data;
    size_t events;
  } cases[] = {
      {"proxy advert", Cat({kFlags, kList, NetworkIdData()}), 1},
      {"no Flags", Cat({kList, NetworkIdData()}), 0},
      {"list starts with another UUID",
       Cat({kFlags, Ad(0x03, {0x0F, 0x18, 0x28, 0x18}), NetworkIdData()}), 0},
      {"service data before the list", Cat({kFlags, NetworkIdData(), kList}), 0},
      {"another network", Cat({kFlags, kList, NetworkIdData(Hex("0001020304050607"))}), 0},
      {"provisioning service",
       Cat({kFlags, Ad(0x03, {0x27, 0x18}), Ad(0x16, Cat({{0x27, 0x18, 0x00}, kNetworkId}))}), 0},
      {"within 62 octets", Cat({kFlags, kList, filler, NetworkIdData()}), 1},
      {"past octet 62", Cat({kFlags, kList, filler, filler, NetworkIdData()}), 0},
      {"first length 0", Cat({Bytes{0x00}, kFlags, kList, NetworkIdData()}), 0},
  };
  tavra_bt_mesh_client_search_proxy(1);
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.data.size(), 80u);
    Adv(c.data);
    auto ev = Events(0x16B8);
    ASSERT_EQ(ev.size(), c.events);
    if (c.events) {
      EXPECT_EQ(zivo::test::mesh::ToHex(ev[0]),
                "6655443322c1"
                "01"
                "c4"
                "0000");
    }
  }
  EXPECT_EQ(Connects(), 0u) << "a search only reports";
  tavra_bt_mesh_client_search_proxy(0);
  Adv(Cat({kFlags, kList, NetworkIdData()}));
  EXPECT_TRUE(Events(0x16B8).empty());
}

// A node identity advert of the node looked for connects while looking for it (state 5) and
// during a search (state 1); a network ID advert connects a search by network ID (state 6) but
// not one by node identity.
TEST_F(MeshProxyTest, WhichAdvertStartsAConnection) {
  const Bytes identity = Cat({kFlags, kList, NodeIdentityData(0x0005)});
  const Bytes other_node = Cat({kFlags, kList, NodeIdentityData(0x0006)});
  const Bytes network = Cat({kFlags, kList, NetworkIdData()});
  tavra_bt_mesh_proxy_connect_data_t by_node{};
  by_node.connect_type = 0;
  by_node.node_id = 0x0005;
  ASSERT_TRUE(tavra_bt_mesh_client_proxy_connect(&by_node));
  Adv(network);
  Adv(other_node);
  EXPECT_EQ(Connects(), 0u);
  Adv(identity);
  ASSERT_EQ(Connects(), 1u);
  EXPECT_EQ(g_gatt.back().type, 1) << "the advert's address type";
  EXPECT_EQ(g_gatt.back().value, Bytes(kProxy, kProxy + 6));
  EXPECT_EQ(mesh_gatt_client_state.state, 7);

  mesh_app_init(TRUE);
  mesh_gatt_client_state.connecting_addr = 0x0005;
  tavra_bt_mesh_client_search_proxy(1);
  Adv(identity);
  EXPECT_EQ(Connects(), 2u) << "during a search";

  tavra_bt_mesh_proxy_connect_data_t by_net{};
  by_net.connect_type = 1;
  ASSERT_TRUE(tavra_bt_mesh_client_proxy_connect(&by_net));
  EXPECT_EQ(mesh_gatt_client_state.state, 6);
  Adv(network);
  EXPECT_EQ(Connects(), 3u);

  tavra_bt_mesh_proxy_connect_data_t other{};
  other.connect_type = 3;
  EXPECT_TRUE(tavra_bt_mesh_client_proxy_connect(&other));
  EXPECT_EQ(mesh_gatt_client_state.state, 7) << "type 3 changes nothing";
}

// Three failed connection starts end the request; so does the search time-out, with the
// attempt cancelled. A disconnect request while searching by network ID ends the search.
TEST_F(MeshProxyTest, FailedStartsAndTimeOut) {
  g_connect_ok = false;
  tavra_bt_mesh_proxy_connect_data_t by_node{};
  by_node.node_id = 0x0005;
  ASSERT_TRUE(tavra_bt_mesh_client_proxy_connect(&by_node));
  const Bytes identity = Cat({kFlags, kList, NodeIdentityData(0x0005)});
  for (int i = 0; i < 2; i++) {
    Adv(identity);
    EXPECT_EQ(mesh_gatt_client_state.state, 5) << "restored for the next advert";
    EXPECT_TRUE(Events(0x16E0).empty());
  }
  Adv(identity);
  EXPECT_EQ(Connects(), 3u);
  EXPECT_EQ(mesh_gatt_client_state.state, 0);
  EXPECT_EQ(Events(0x16E0), (std::vector<Bytes>{{0, 0, 5, 0, 0, 1}}));

  g_connect_ok = true;
  by_node.scan_duration = 5;
  ASSERT_TRUE(tavra_bt_mesh_client_proxy_connect(&by_node));
  tavra_gatt_client_timeout(0);
  EXPECT_EQ(mesh_gatt_client_state.state, 0);
  EXPECT_EQ(g_gatt.back().op, "cancel");
  EXPECT_EQ(Events(0x16E0), (std::vector<Bytes>{{0, 0, 5, 0, 0, 1}}));

  tavra_bt_mesh_proxy_connect_data_t by_net{};
  by_net.connect_type = 1;
  ASSERT_TRUE(tavra_bt_mesh_client_proxy_connect(&by_net));
  EXPECT_TRUE(tavra_bt_mesh_client_proxy_disconnect());
  EXPECT_EQ(mesh_gatt_client_state.state, 0);
  EXPECT_EQ(g_gatt.back().op, "cancel");

  by_net.connect_type = 2;
  g_connect_ok = false;
  EXPECT_FALSE(tavra_bt_mesh_client_proxy_connect(&by_net)) << "a direct start that fails";
  EXPECT_EQ(mesh_gatt_client_state.state, 0);
  EXPECT_TRUE(Events(0x16E0).empty());
}

// The connection: MTU exchange (23 gives writes of 20, 75 of 72), then service discovery. A peer
// without the proxy's characteristics is disconnected.
TEST_F(MeshProxyTest, MtuAndDiscovery) {
  for (uint16_t mtu : {23, 75}) {
    SCOPED_TRACE(mtu);
    mesh_app_init(TRUE);
    tavra_bt_mesh_proxy_connect_data_t d{};
    d.connect_type = 2;
    memcpy(d.bd_addr, kProxy, 6);
    ASSERT_TRUE(tavra_bt_mesh_client_proxy_connect(&d));
    auto up = Conn(4, true);
    mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &up);
    EXPECT_EQ(g_gatt.back().op, "mtu");
    EXPECT_EQ(g_gatt.back().handle, 75);
    EXPECT_EQ(mesh_gatt_client_state.mtu, 20);
    tGATT_CL_COMPLETE done{};
    done.mtu = mtu;
    tavra_bt_gatt_event_data_t e{};
    e.operation_complete.conn_id = 4;
    e.operation_complete.op = GATTC_OPTYPE_CONFIG;
    e.operation_complete.p_data = &done;
    mesh_gatt_client_event(TAVRA_BT_GATT_OPERATION_CPLT_EVT, &e);
    EXPECT_EQ(mesh_gatt_client_state.mtu, mtu - 3);
    EXPECT_EQ(g_gatt.back().op, "discover");
    EXPECT_EQ(g_gatt.back().type, GATT_DISC_SRVC_ALL);
  }
  tGATT_DISC_RES r{};
  r.group_value.service_type.len = 2;
  r.group_value.service_type.uu.uuid16 = 0x1828;
  r.group_value.s_handle = 0x10;
  r.group_value.e_handle = 0x15;
  tavra_bt_gatt_event_data_t e{};
  e.discovery_result.conn_id = 4;
  e.discovery_result.discovery_type = GATT_DISC_SRVC_ALL;
  e.discovery_result.p_data = &r;
  mesh_gatt_client_event(TAVRA_BT_GATT_DISCOVERY_RESULT_EVT, &e);
  tavra_bt_gatt_event_data_t c{};
  c.discovery_complete.conn_id = 4;
  c.discovery_complete.discovery_type = GATT_DISC_SRVC_ALL;
  mesh_gatt_client_event(TAVRA_BT_GATT_DISCOVERY_CPLT_EVT, &c);
  EXPECT_EQ(g_gatt.back().op, "discover");
  EXPECT_EQ(g_gatt.back().type, GATT_DISC_CHAR);
  EXPECT_EQ(g_gatt.back().handle, 0x10);
  gatt_disconnects().clear();
  c.discovery_complete.discovery_type = GATT_DISC_CHAR;
  mesh_gatt_client_event(TAVRA_BT_GATT_DISCOVERY_CPLT_EVT, &c);
  EXPECT_EQ(gatt_disconnects(), (std::vector<uint16_t>{4})) << "no characteristics found";
  auto down = Conn(4, false);
  mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &down);
  EXPECT_EQ(Events(0x16E0), (std::vector<Bytes>{{0, 0, 0, 0, 0, 1}}));
}

// While the client connects to a proxy, a phone's link to the node's own GATT server comes up:
// it is neither taken nor disconnected, before and after the proxy's link failed (which ends
// the request: event 254 connected 0, the client idle); the proxy's own link is taken on the
// next request, and the phone's going down does not touch it.
TEST_F(MeshProxyTest, OnlyTheProxysLinkIsTaken) {
  const BD_ADDR kPhone = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
  tavra_bt_mesh_proxy_connect_data_t d{};
  d.connect_type = 2;
  memcpy(d.bd_addr, kProxy, 6);
  ASSERT_TRUE(tavra_bt_mesh_client_proxy_connect(&d));
  auto phone_up = Conn(9, true), phone_down = Conn(9, false);
  phone_up.connection_status.bd_addr = phone_down.connection_status.bd_addr = kPhone;
  auto phone_sees_nothing = [&] {
    g_gatt.clear();
    mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &phone_up);
    EXPECT_TRUE(g_gatt.empty()) << "no MTU exchange on the phone's link";
    EXPECT_EQ(mesh_gatt_client_state.conn_id, 0);
    // The phone's MTU exchange and a discovery of its own that finds no proxy service.
    tGATT_CL_COMPLETE mtu{};
    mtu.mtu = 23;
    tavra_bt_gatt_event_data_t e{};
    e.operation_complete.conn_id = 9;
    e.operation_complete.op = GATTC_OPTYPE_CONFIG;
    e.operation_complete.p_data = &mtu;
    mesh_gatt_client_event(TAVRA_BT_GATT_OPERATION_CPLT_EVT, &e);
    tavra_bt_gatt_event_data_t c{};
    c.discovery_complete.conn_id = 9;
    mesh_gatt_client_event(TAVRA_BT_GATT_DISCOVERY_CPLT_EVT, &c);
    mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &phone_down);
    EXPECT_TRUE(gatt_disconnects().empty());
    EXPECT_TRUE(Events(0x16E0).empty());
  };
  phone_sees_nothing();
  EXPECT_EQ(mesh_gatt_client_state.state, 7);

  auto failed = Conn(0, false);
  mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &failed);
  EXPECT_EQ(Events(0x16E0), (std::vector<Bytes>{{0, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(mesh_gatt_client_state.state, 0);
  phone_sees_nothing();

  ASSERT_TRUE(tavra_bt_mesh_client_proxy_connect(&d));
  g_gatt.clear();
  auto up = Conn(4, true);
  mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &up);
  ASSERT_EQ(g_gatt.size(), 1u);
  EXPECT_EQ(g_gatt[0].op, "mtu");
  EXPECT_EQ(g_gatt[0].conn_id, 4);
  mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &phone_up);
  mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &phone_down);
  EXPECT_EQ(mesh_gatt_client_state.conn_id, 4);
  EXPECT_TRUE(Events(0x16E0).empty());
}

// A proxy search started while the proxy connection is up, then the proxy's link goes down:
// the core hears that its proxy connection is gone, and the search goes on.
TEST_F(MeshProxyTest, ProxyDownDuringASearch) {
  mesh_gatt_client_state.state = 8;
  mesh_gatt_client_state.conn_id = 4;
  tavra_bt_mesh_core_connection_status(4, TRUE, 0x0012, 72);
  ASSERT_EQ(mesh_core_conn_id, 4);
  tavra_bt_mesh_client_search_proxy(1);
  auto down = Conn(4, false);
  mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &down);
  EXPECT_EQ(mesh_core_conn_id, 0);
  EXPECT_EQ(mesh_gatt_client_state.state, 1);
  EXPECT_EQ(Events(0x16E0), (std::vector<Bytes>{{0, 0, 0, 0, 0, 1}}));
}

// The remote provisioning server's PB-GATT link on a GATT-client-only node: while its
// connection to the device starts, a phone's link is not taken; the device's is.
TEST_F(MeshProxyTest, PbGattTakesOnlyTheDevicesLink) {
  const BD_ADDR kDevice = {0xC5, 0x01, 0x02, 0x03, 0x04, 0x05};
  const BD_ADDR kPhone = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
  const Bytes uuid = Hex("00112233445566778899aabbccddeeff");
  cfg_.gatt_client_only = TRUE;
  tavra_bt_mesh_remote_provisioning_server_init();
  tavra_bt_mesh_event_t *open = tavra_bt_mesh_create_event(0, 0xFFFF, 0x0004, kOwn, 0xFFFF);
  open->src = 0x0100;
  open->dst = kOwn;
  open->opcode = MESH_RPR_LINK_OPEN;
  EXPECT_TRUE(tavra_bt_mesh_remote_provisioning_server_message_handler(open, uuid.data(), 16));
  tBTM_BLE_SCAN_RESULT r{};
  memcpy(r.remote_bd_addr, kDevice, 6);
  r.ble_evt_type = BTM_BLE_CONNECT_EVT;
  Bytes adv =
      Cache(Cat({kFlags, Ad(0x03, {0x27, 0x18}), Ad(0x16, Cat({{0x27, 0x18}, uuid, {0, 0}}))}));
  tavra_bt_mesh_remote_provisioning_adv_packet(&r, adv.data());
  ASSERT_EQ(Connects(), 1u);
  g_gatt.clear();
  auto phone = Conn(9, true);
  phone.connection_status.bd_addr = kPhone;
  mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &phone);
  EXPECT_TRUE(g_gatt.empty());
  EXPECT_EQ(mesh_gatt_client_state.state, 0);
  auto device = Conn(6, true);
  device.connection_status.bd_addr = kDevice;
  mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &device);
  EXPECT_EQ(mesh_gatt_client_state.state, 3);
  ASSERT_EQ(g_gatt.size(), 1u);
  EXPECT_EQ(g_gatt[0].op, "mtu");
  EXPECT_EQ(g_gatt[0].conn_id, 6);
  // The server's statuses are sent and done with.
  for (size_t i = 0; i < core_sends().size(); i++)
    if (core_sends()[i].held)
      Complete(i, 0);
  tavra_bt_mesh_remote_provisioning_server_init();
}

// Discovery requests the GATT layer refuses end the connection (event 254 connected 0 once it
// is down) instead of leaving the client waiting: a Data Out value at handle 0xFFFF leaves no
// room for its descriptor.
TEST_F(MeshProxyTest, RefusedDiscoveryGivesUp) {
  tavra_bt_mesh_proxy_connect_data_t d{};
  d.connect_type = 2;
  memcpy(d.bd_addr, kProxy, 6);
  ASSERT_TRUE(tavra_bt_mesh_client_proxy_connect(&d));
  auto up = Conn(4, true);
  mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &up);
  tGATT_CL_COMPLETE done{};
  done.mtu = 75;
  tavra_bt_gatt_event_data_t e{};
  e.operation_complete.conn_id = 4;
  e.operation_complete.op = GATTC_OPTYPE_CONFIG;
  e.operation_complete.p_data = &done;
  mesh_gatt_client_event(TAVRA_BT_GATT_OPERATION_CPLT_EVT, &e);
  tGATT_DISC_RES r{};
  r.group_value.service_type.len = 2;
  r.group_value.service_type.uu.uuid16 = 0x1828;
  r.group_value.s_handle = 0xFFF0;
  r.group_value.e_handle = 0xFFFF;
  tavra_bt_gatt_event_data_t res{};
  res.discovery_result.conn_id = 4;
  res.discovery_result.discovery_type = GATT_DISC_SRVC_ALL;
  res.discovery_result.p_data = &r;
  mesh_gatt_client_event(TAVRA_BT_GATT_DISCOVERY_RESULT_EVT, &res);
  tavra_bt_gatt_event_data_t c{};
  c.discovery_complete.conn_id = 4;
  mesh_gatt_client_event(TAVRA_BT_GATT_DISCOVERY_CPLT_EVT, &c);
  res.discovery_result.discovery_type = GATT_DISC_CHAR;
  for (auto [uuid, handle] : {std::pair<uint16_t, uint16_t>{0x2ADD, 0xFFF1}, {0x2ADE, 0xFFFE}}) {
    r = {};
    r.dclr_value.char_uuid.len = 2;
    r.dclr_value.char_uuid.uu.uuid16 = uuid;
    r.dclr_value.handle = handle;
    r.dclr_value.val_handle = uint16_t(handle + 1);
    mesh_gatt_client_event(TAVRA_BT_GATT_DISCOVERY_RESULT_EVT, &res);
  }
  gatt_disconnects().clear();
  mesh_gatt_client_event(TAVRA_BT_GATT_DISCOVERY_CPLT_EVT, &c);
  EXPECT_EQ(gatt_disconnects(), (std::vector<uint16_t>{4}));
  auto down = Conn(4, false);
  mesh_gatt_client_event(TAVRA_BT_GATT_CONNECTION_STATUS_EVT, &down);
  EXPECT_EQ(Events(0x16E0), (std::vector<Bytes>{{0, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(mesh_gatt_client_state.state, 0);
}

// Filter requests are proxy configuration messages (company 0xFFFE); a Filter Status of 3
// octets ends the oldest waiting request and is reported; one of 2 or 4 octets is not.
TEST_F(MeshProxyTest, FilterRequestsAndStatus) {
  Command(0x1611, Cat({Header(0x0000), Bytes{0x01, 0x00, 0x00, 0xC0}}));
  auto sends = TakeSends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].company_id, 0xFFFE);
  EXPECT_EQ(sends[0].opcode, 0x01);
  EXPECT_EQ(sends[0].params, Hex("0001c000"));
  TakeEvents();
  for (size_t len : {2u, 4u}) {
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFE, 0, 0x0001, 0xFFFF);
    e->src = 0x0002;
    const Bytes st = Hex("00000201");
    mesh_proxy_client_process_filter_status(e, st.data(), uint16_t(len));
    EXPECT_TRUE(TakeEvents().empty()) << len;
  }
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFE, 0, 0x0001, 0xFFFF);
  e->src = 0x0002;
  mesh_proxy_client_process_filter_status(e, Hex("000002").data(), 3);
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].opcode, 0x1601);
  EXPECT_EQ(events[0].params[13 + 2], 2) << "answered";
  EXPECT_EQ(events[1].opcode, 0x16FB);
  EXPECT_EQ(Bytes(events[1].params.begin() + 13, events[1].params.end()), Hex("000200"));
}

// Proxy PDUs as client are written without response to the handle given as ref_data; as
// server they are notified only once the peer enabled notifications.
TEST_F(MeshProxyTest, ProxyPduSender) {
  const Bytes pdu = Hex("0102030405");
  mesh_app_proxy_gatt_send_cb(4, 0x0012, pdu.data(), uint32_t(pdu.size()));
  ASSERT_EQ(g_gatt.size(), 1u);
  EXPECT_EQ(g_gatt[0].op, "write");
  EXPECT_EQ(g_gatt[0].handle, 0x0012);
  EXPECT_EQ(g_gatt[0].type, GATT_WRITE_NO_RSP);
  EXPECT_EQ(g_gatt[0].value, pdu);
  g_gatt.clear();
  mesh_proxy_client_config[0] = 0;
  mesh_app_proxy_gatt_send_cb(4, 0, pdu.data(), uint32_t(pdu.size()));
  EXPECT_TRUE(g_gatt.empty());
  mesh_proxy_client_config[0] = 1;
  mesh_app_proxy_gatt_send_cb(4, 0, pdu.data(), uint32_t(pdu.size()));
  ASSERT_EQ(g_gatt.size(), 1u);
  EXPECT_EQ(g_gatt[0].op, "notify");
  EXPECT_EQ(g_gatt[0].handle, 52);
  mesh_proxy_client_config[0] = 0;

  tavra_bt_uuid_t a{2, {}}, b{16, {}};
  EXPECT_EQ(tavra_bt_util_uuid_cmp(&a, &b), -1);
  EXPECT_EQ(tavra_bt_util_uuid_cmp(&a, &a), 0);
}

// ---- discovery adverts ----

class MeshDiscoveryTest : public MeshNodeTest {
 protected:
  void SetUp() override {
    MeshNodeTest::SetUp();
    saved_ = mesh_core_config;
    cfg_ = *mesh_core_config;
    cfg_.features = MESH_FEATURE_PB_GATT;
    cfg_.oob = 0x1234;
    mesh_core_config = &cfg_;
    saved_uri_ = foundation_static_config;
    submitted().clear();
  }
  void TearDown() override {
    mesh_discovery_stop();
    foundation_static_config = saved_uri_;
    mesh_core_config = saved_;
    MeshNodeTest::TearDown();
  }
  const tavra_bt_mesh_core_config_t *saved_ = nullptr;
  tavra_bt_mesh_core_config_t cfg_{};
  tFOUNDATION_CONFIG saved_uri_{};
};

// Without a URI: the beacon (21 octets) and the provisioning service advert (29 octets), both
// endless and so refused by the scheduler (identifier 0). With a URI of n octets: a beacon of
// 25 octets ending with the URI hash and a URI advert of n + 2.
TEST_F(MeshDiscoveryTest, AdvertsOfAnUnprovisionedNode) {
  mesh_discovery_start();
  ASSERT_EQ(submitted().size(), 2u);
  const Submitted &beacon = submitted()[0];
  EXPECT_EQ(beacon.data.size(), 21u);
  EXPECT_EQ(Bytes(beacon.data.begin(), beacon.data.begin() + 3), (Bytes{20, 0x2B, 0x00}));
  EXPECT_EQ(Bytes(beacon.data.begin() + 3, beacon.data.begin() + 19),
            Bytes(mesh_core_device_uuid, mesh_core_device_uuid + 16));
  EXPECT_EQ(Bytes(beacon.data.end() - 2, beacon.data.end()), (Bytes{0x12, 0x34}));
  EXPECT_EQ(beacon.interval, 8000);
  EXPECT_EQ(beacon.adv_type, BTM_BLE_ADVERT_NONCONN_HIGH);
  const Submitted &svc = submitted()[1];
  EXPECT_EQ(svc.data.size(), 29u);
  EXPECT_EQ(Bytes(svc.data.begin(), svc.data.begin() + 11), Hex("0201060303271815162718"));
  EXPECT_EQ(svc.adv_type, BTM_BLE_ADVERT_UNDIRECTED_HIGH);
  EXPECT_TRUE(svc.scan_rsp);
  EXPECT_EQ(beacon.id, 0u);
  EXPECT_EQ(svc.id, 0u);

  submitted().clear();
  const Bytes uri =
      Hex("17"
          "2f2f7777772e6578616d706c652e636f6d");
  foundation_static_config.uri_len = uint8_t(uri.size());
  memcpy(foundation_static_config.uri, uri.data(), uri.size());
  memcpy(foundation_static_config.uri_hash, Hex("d97478b3").data(), 4);
  cfg_.features = 0;
  mesh_discovery_start();
  ASSERT_EQ(submitted().size(), 2u);
  EXPECT_EQ(submitted()[0].data.size(), 25u);
  EXPECT_EQ(Bytes(submitted()[0].data.end() - 4, submitted()[0].data.end()), Hex("d97478b3"));
  EXPECT_EQ(submitted()[1].data, Cat({Bytes{uint8_t(uri.size() + 1), 0x24}, uri}));
}

// A reported connection stops the adverts; its end restarts them while discovery is wanted.
TEST_F(MeshDiscoveryTest, ConnectionsStopAndRestart) {
  mesh_discovery_start();
  submitted().clear();
  mesh_discovery_connection_state(7);
  EXPECT_TRUE(submitted().empty());
  mesh_discovery_connection_state(0);
  EXPECT_EQ(submitted().size(), 2u);
  mesh_discovery_connection_state(7);
  mesh_discovery_start();
  EXPECT_EQ(submitted().size(), 4u) << "a start forgets the connection";
  mesh_discovery_stop();
  submitted().clear();
  mesh_discovery_connection_state(0);
  EXPECT_TRUE(submitted().empty()) << "not wanted";
}

// ---- firmware update provider ----

class MeshFwProviderTest : public MeshClientTest {
 protected:
  static constexpr uint16_t kDistributor = 0x0100, kGroup = 0xC005;
  void SetUp() override {
    MeshClientTest::SetUp();
    NodeAppKey();
  }
  void TearDown() override {
    while (mesh_fw_provider_states != nullptr)
      mesh_fw_provider_free_state(mesh_fw_provider_states);
    MeshClientTest::TearDown();
  }
  static tavra_bt_mesh_event_t *Ev(uint16_t dst) {
    return tavra_bt_mesh_create_event(0, 0xFFFF, 0xFE03, dst, 0);
  }
  // A start for the nodes; group_size the number of nodes unless given.
  bool Start(std::vector<uint16_t> nodes, int group_size = -1) {
    tavra_bt_mesh_fw_distribution_start_data_t d{};
    d.firmware_id = {0x0131, 4, {1, 2, 3, 4}};
    d.group_addr = kGroup;
    d.group_size = uint16_t(group_size < 0 ? nodes.size() : size_t(group_size));
    for (size_t i = 0; i < nodes.size(); i++)
      d.update_nodes_list[i] = nodes[i];
    return tavra_bt_mesh_fw_provider_start(Ev(kDistributor), &d);
  }
  // The subscription status of node (success or refusal), or its failed request.
  static void Sub(uint16_t node, int status) {
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x0001, node, 0xFFFF);
    if (status < 0) {
      mesh_fw_provider_process_sub_status(e, nullptr);
    } else {
      e->src = node;
      tavra_bt_mesh_config_model_subscription_status_data_t st{};
      st.status = uint8_t(status);
      mesh_fw_provider_process_sub_status(e, &st);
    }
    tavra_bt_mesh_release_event(e);
  }
  std::vector<CoreSend> Sends(uint16_t opcode) {
    std::vector<CoreSend> out;
    for (const CoreSend &s : core_sends())
      if (s.opcode == opcode)
        out.push_back(s);
    return out;
  }
};

TEST_F(MeshFwProviderTest, RefusedStarts) {
  EXPECT_FALSE(Start({}));
  EXPECT_FALSE(Start(std::vector<uint16_t>(128, 0x0002), 129)) << "more than the list holds";
  EXPECT_EQ(mesh_fw_provider_states, nullptr);
  EXPECT_TRUE(core_sends().empty());
}

// Every subscription add failing finishes the distribution without a start; otherwise the
// start lists only the nodes that subscribed, after the group address.
TEST_F(MeshFwProviderTest, StartListsSubscribedNodes) {
  ASSERT_TRUE(Start({0x0002, 0x0003}));
  Sub(0x0002, -1);
  Sub(0x0003, 1);
  EXPECT_EQ(Sends(0x801B).size(), 2u);
  EXPECT_TRUE(Sends(0xB60A).empty());
  ASSERT_NE(mesh_fw_provider_states, nullptr);
  EXPECT_EQ(mesh_fw_provider_states->distributor_state, FW_DIST_FINISHED);
  mesh_fw_provider_free_state(mesh_fw_provider_states);
  core_sends().clear();

  ASSERT_TRUE(Start({0x0002, 0x0003, 0x0004}));
  Sub(0x0002, 0);
  Sub(0x0003, -1);
  Sub(0x0004, 0);
  auto start = Sends(0xB60A);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].dst, kDistributor);
  EXPECT_EQ(start[0].params, Hex("3101"
                                 "04"
                                 "01020304"
                                 "05c0"
                                 "0200"
                                 "0400"));
  EXPECT_EQ(mesh_fw_provider_states->distributor_state, FW_DIST_DISTRIBUTING);
}

// A status with an identifier of 4 octets has 12 parameter octets; 13 is dropped. Stop is
// refused while idle and while unsubscribing.
TEST_F(MeshFwProviderTest, StatusLengthAndStop) {
  ASSERT_TRUE(Start({0x0002}));
  Sub(0x0002, 0);
  mesh_fw_provider_state_t *s = mesh_fw_provider_states;
  for (size_t len : {13u, 12u}) {
    tavra_bt_mesh_event_t *e = Ev(0x0001);
    e->src = kDistributor;
    e->opcode = 0xB60C;
    Bytes p =
        Hex("01"
            "0500"
            "0a00"
            "3101"
            "04"
            "01020304"
            "00");
    EXPECT_TRUE(tavra_bt_mesh_model_fw_provider_message_handler(e, p.data(), uint16_t(len)));
    EXPECT_EQ(s->block_num, len == 12 ? 5 : 0) << len;
  }
  EXPECT_TRUE(tavra_bt_mesh_fw_provider_stop(Ev(kDistributor)));
  EXPECT_EQ(s->distributor_state, FW_DIST_UNSUBSCRIBING);
  EXPECT_FALSE(tavra_bt_mesh_fw_provider_stop(Ev(kDistributor))) << "unsubscribing";
  Sub(0x0002, 0);
  EXPECT_EQ(Sends(0xB60B).size(), 1u);

  tavra_bt_mesh_event_t *get = Ev(0x0200);
  EXPECT_TRUE(tavra_bt_mesh_fw_provider_get_status(get, nullptr, nullptr));
  EXPECT_FALSE(tavra_bt_mesh_fw_provider_stop(Ev(0x0200))) << "idle";
}

}  // namespace
}  // namespace zivo::mesh_test
