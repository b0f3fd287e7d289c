// The core's front on a provisionable node: what each AD type reaches, secure network beacons
// (only the primary subnet may move the IV index), proxy PDUs cut to the connection's size and
// put together again, the reassembly timer, and the bearer of a PDU for the GATT bearer alone.
#include <cstring>

#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/network_layer.h"
#include "mesh_node_fixture.h"

namespace zivo::mesh_test {
namespace {

using namespace sample;

std::vector<Bytes> g_proxy_out;
void KeepProxyPdu(UINT32, UINT32, const UINT8 *p, UINT32 len) {
  g_proxy_out.push_back(Bytes(p, p + len));
}

class MeshCore : public MeshNodeTest {
 protected:
  void SetUp() override {
    MeshNodeTest::SetUp();
    g_proxy_out.clear();
    mesh_core_proxy_send_cb = KeepProxyPdu;
    mesh_core_ctx.proxy_reassembly = FALSE;
    mesh_core_ctx.proxy_data.len = 0;
  }
  void TearDown() override {
    if (tavra_is_timer_in_use(&mesh_core_proxy_timer))
      tavra_stop_timer(&mesh_core_proxy_timer);
    mesh_core_proxy_send_cb = nullptr;
    mesh_core_conn_id = 0;
    mesh_core_ctx.max_message_size = MESH_PROXY_PDU_SIZE_DEFAULT;
    mesh_proxy_out_flt.type = 0;
    mesh_proxy_out_flt.cnt = 0;
    MeshNodeTest::TearDown();
  }
  static tavra_result_t Adv(const Bytes &ad) {
    return tavra_bt_mesh_core_adv_packet(-40, ad.data());
  }
  // A secure network beacon AD structure of key slot `slot` with these flags and IV index.
  static Bytes Beacon(uint8_t slot, uint8_t flags, uint32_t iv) {
    Bytes b = {23, MESH_AD_TYPE_MESH_BEACON};
    const Bytes beacon = SecureBeacon(slot, flags, iv);
    b.insert(b.end(), beacon.begin(), beacon.end());
    return b;
  }
};

// By AD type: mesh messages and beacons only once provisioned, PB-ADV always, an empty
// structure or another type never; a mesh message reaches the network layer on the advertising
// bearer.
TEST_F(MeshCore, AdvertEntryByType) {
  const Bytes msg = {4, MESH_AD_TYPE_MESH_MESSAGE, 1, 2, 3};
  const Bytes beacon = {3, MESH_AD_TYPE_MESH_BEACON, 0x00, 0x01};
  EXPECT_EQ(Adv(msg), TAVRA_BT_ERROR);
  EXPECT_EQ(Adv(beacon), TAVRA_BT_ERROR);
  EXPECT_EQ(Adv({3, MESH_AD_TYPE_PB_ADV, 1, 2}), TAVRA_BT_SUCCESS);
  EXPECT_TRUE(network_rx().empty());

  Provision(kNode, kIv, kNetKey);
  EXPECT_EQ(Adv(msg), TAVRA_BT_SUCCESS);
  ASSERT_EQ(network_rx().size(), 1u);
  EXPECT_EQ(network_rx()[0].first, (Bytes{1, 2, 3}));
  EXPECT_EQ(network_rx()[0].second, MESH_BEARER_ADV);
  EXPECT_EQ(Adv(beacon), TAVRA_BT_SUCCESS);
  EXPECT_EQ(Adv({0, MESH_AD_TYPE_MESH_MESSAGE}), TAVRA_BT_ERROR);
  EXPECT_EQ(Adv({2, 0x09, 'x'}), TAVRA_BT_ERROR);
  EXPECT_TRUE(iv_calls().empty());
}

// A secure beacon (AD length 23, type 0x01) reaches IV update when it authenticates; one of
// another length, or with a wrong authentication value, does not. A non-primary subnet's beacon
// with a newer IV index never reaches IV update or recovery.
TEST_F(MeshCore, SecureBeaconsAndThePrimarySubnet) {
  Provision(kNode, kIv, kNetKey);
  const Bytes other_key(16, 0x5A);
  ASSERT_EQ(mesh_set_net_key(1, other_key.data(), 0x123), 0);

  EXPECT_EQ(Adv(Beacon(0, 0x02, kIv + 1)), TAVRA_BT_SUCCESS);
  ASSERT_EQ(iv_calls().size(), 2u) << "update, then recovery";
  EXPECT_EQ(iv_calls()[0], (std::pair<uint8_t, uint32_t>{1, kIv + 1}));
  EXPECT_EQ(iv_calls()[1].first, 0xFF);
  iv_calls().clear();

  Bytes bad = Beacon(0, 0x00, kIv);
  bad.back() ^= 1;
  EXPECT_EQ(Adv(bad), TAVRA_BT_SUCCESS);
  Bytes short_one = Beacon(0, 0x00, kIv);
  short_one.pop_back();
  short_one[0] = 22;
  EXPECT_EQ(Adv(short_one), TAVRA_BT_SUCCESS);
  EXPECT_EQ(Adv(Beacon(1, 0x00, kIv + 1)), TAVRA_BT_SUCCESS);
  EXPECT_TRUE(iv_calls().empty());
}

// Proxy PDUs leave in pieces of the connection's size less the header.
TEST_F(MeshCore, ProxySegmentation) {
  struct Case {
    uint16_t size;
    uint16_t len;
    std::vector<std::pair<uint8_t, size_t>> pieces;  // header, length with header
  } cases[] = {
      {20, 70, {{0x40, 20}, {0x80, 20}, {0x80, 20}, {0xC0, 14}}},
      {75, 74, {{0x00, 75}}},
      {20, 19, {{0x00, 20}}},
      {20, 20, {{0x40, 20}, {0xC0, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.len);
    g_proxy_out.clear();
    mesh_core_ctx.max_message_size = c.size;
    Bytes pdu(c.len);
    for (size_t i = 0; i < pdu.size(); i++)
      pdu[i] = uint8_t(i);
    split_proxy(MESH_PROXY_PDU_NETWORK, pdu.data(), c.len);
    ASSERT_EQ(g_proxy_out.size(), c.pieces.size());
    Bytes joined;
    for (size_t i = 0; i < c.pieces.size(); i++) {
      EXPECT_EQ(g_proxy_out[i][0], c.pieces[i].first) << i;
      EXPECT_EQ(g_proxy_out[i].size(), c.pieces[i].second) << i;
      joined.insert(joined.end(), g_proxy_out[i].begin() + 1, g_proxy_out[i].end());
    }
    EXPECT_EQ(joined, pdu);
  }
  tavra_bt_mesh_core_set_gatt_mtu(23);
  EXPECT_EQ(mesh_core_ctx.max_message_size, 20);
  tavra_bt_mesh_core_set_gatt_mtu(517);
  EXPECT_EQ(mesh_core_ctx.max_message_size, 75);
}

// Reassembly: a continuation without a first segment is dropped; 66 octets in two segments
// are delivered, 67 are dropped and abandon the reassembly; a segment of one octet is dropped.
TEST_F(MeshCore, ProxyReassembly) {
  Provision(kNode, kIv, kNetKey);
  auto seg = [](uint8_t hdr, size_t n, uint8_t fill) {
    Bytes b(n + 1, fill);
    b[0] = hdr;
    tavra_bt_mesh_core_proxy_packet(b.data(), UINT32(b.size()));
  };
  seg(0x80 | MESH_PROXY_PDU_CONFIG, 10, 1);
  seg(0xC0 | MESH_PROXY_PDU_CONFIG, 10, 1);
  EXPECT_TRUE(network_rx().empty());

  seg(0x40 | MESH_PROXY_PDU_CONFIG, 33, 2);
  EXPECT_TRUE(tavra_is_timer_in_use(&mesh_core_proxy_timer));
  EXPECT_EQ(mesh_core_proxy_timer.t.refresh_ticks, 20u);
  seg(0xC0 | MESH_PROXY_PDU_CONFIG, 33, 3);
  EXPECT_FALSE(tavra_is_timer_in_use(&mesh_core_proxy_timer));
  ASSERT_EQ(network_rx().size(), 1u);
  EXPECT_EQ(network_rx()[0].first.size(), 66u);
  EXPECT_EQ(network_rx()[0].first[33], 3);
  EXPECT_EQ(network_rx()[0].second, MESH_BEARER_PROXY_CFG);

  seg(0x40 | MESH_PROXY_PDU_CONFIG, 33, 2);
  seg(0xC0 | MESH_PROXY_PDU_CONFIG, 34, 3);
  EXPECT_FALSE(tavra_is_timer_in_use(&mesh_core_proxy_timer));
  seg(0xC0 | MESH_PROXY_PDU_CONFIG, 1, 3);
  const uint8_t one = MESH_PROXY_PDU_CONFIG;
  tavra_bt_mesh_core_proxy_packet(&one, 1);
  EXPECT_EQ(network_rx().size(), 1u);

  // A network PDU over GATT while the node is no proxy is refused after reassembly.
  node_nv_data.state.state_gatt_proxy = MESH_STATE_NOT_SUPPORTED;
  seg(MESH_PROXY_PDU_NETWORK, 20, 4);
  EXPECT_EQ(network_rx().size(), 1u);
}

// A reassembly that stalls for 20 s closes the connection.
TEST_F(MeshCore, StalledReassemblyClosesTheConnection) {
  mesh_core_conn_id = 7;
  const Bytes first = {0x40 | MESH_PROXY_PDU_NETWORK, 1, 2, 3};
  tavra_bt_mesh_core_proxy_packet(first.data(), UINT32(first.size()));
  ASSERT_TRUE(tavra_is_timer_in_use(&mesh_core_proxy_timer));
  EXPECT_EQ(mesh_core_proxy_timer.t.refresh_ticks, 20u);
  tavra_stop_timer(&mesh_core_proxy_timer);
  mesh_core_proxy_timer.t.tle.p_cback(&mesh_core_proxy_timer.t.tle);
  EXPECT_EQ(gatt_disconnects(), (std::vector<uint16_t>{7}));
  EXPECT_FALSE(mesh_core_ctx.proxy_reassembly);
}

int g_core_completions;
void CoreCompleted(tavra_bt_mesh_event_t *) {
  g_core_completions++;
}

// A PDU for the GATT bearer alone is done when it is on the connection: TRUE and one
// completion; one the output filter keeps back is not sent and not completed.
TEST_F(MeshCore, GattBearerSendCompletes) {
  mesh_core_conn_id = 3;
  mesh_proxy_out_flt.type = 1;  // an empty reject list lets everything through
  mesh_proxy_out_flt.cnt = 0;
  uint8_t buf[2 + 14] = {};
  g_core_completions = 0;
  EXPECT_TRUE(mesh_send_message(0x0005, buf + 2, 14, FALSE, 1, CoreCompleted, nullptr));
  EXPECT_EQ(g_core_completions, 1);
  ASSERT_EQ(g_proxy_out.size(), 1u);
  EXPECT_EQ(g_proxy_out[0][0], MESH_PROXY_PDU_NETWORK);

  mesh_proxy_out_flt.type = 0;  // an empty accept list lets nothing through
  EXPECT_FALSE(mesh_send_message(0x0005, buf + 2, 14, FALSE, 1, CoreCompleted, nullptr));
  EXPECT_EQ(g_core_completions, 1);
  EXPECT_EQ(g_proxy_out.size(), 1u);
}

}  // namespace
}  // namespace zivo::mesh_test
