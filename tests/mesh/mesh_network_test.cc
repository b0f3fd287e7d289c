// The network layer on the test stack task: PDUs sent (their adverts as the one-shot commands
// carry them, checked with the sample data and the OpenSSL mesh peer), PDUs received (what the
// lower transport is handed, the counters), and relaying.
#include <cstring>
#include <string>

#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/network_layer.h"
#include "mesh_node_fixture.h"

namespace zivo::mesh_test {
namespace {

namespace peer = zivo::test::mesh;
using peer::ToHex;

constexpr uint16_t kNetNode = 0x1201;
constexpr uint32_t kNetIv = 0x12345678;

int g_completions;
void Completed(tavra_bt_mesh_event_t *) {
  g_completions++;
}

class MeshNetwork : public MeshNodeTest {
 protected:
  void SetUp() override {
    MeshNodeTest::SetUp();
    g_completions = 0;
    net_key_ = peer::Hex("7dd7364cd842ad18c17c2b820c84c3d6");
    keys_ = peer::K2(net_key_, {0x00});
    Provision(kNetNode, kNetIv, net_key_);
    tavra_bt_mesh_core_statistics_reset();
  }
  Bytes PeerPdu(uint8_t ctl, uint8_t ttl, uint32_t seq, uint16_t src, uint16_t dst,
                const Bytes &transport, uint32_t iv = kNetIv) {
    peer::NetPdu p{ctl, ttl, seq, src, dst, transport};
    return peer::EncryptNetPdu(keys_, iv, p);
  }
  static bool Receive(const Bytes &pdu, uint8_t bearer = MESH_BEARER_ADV) {
    return network_layer_handle(pdu.data(), UINT8(pdu.size()), -40, bearer);
  }
  static tavra_bt_mesh_core_statistics_t Stats() {
    tavra_bt_mesh_core_statistics_t s;
    tavra_bt_mesh_core_statistics_get(&s);
    return s;
  }
  // The network PDUs of the one-shot commands sent so far (their AD length and type checked).
  std::vector<Bytes> SentPdus() {
    std::vector<Bytes> out;
    for (const OneShot &o : stack_.one_shots()) {
      Bytes d = o.data();
      EXPECT_EQ(d.size(), size_t(d[0]) + 1);
      EXPECT_EQ(d[1], 0x2A);
      out.emplace_back(d.begin() + 2, d.end());
    }
    return out;
  }
  Bytes net_key_;
  peer::NetKeys keys_;
};

// SEQ 1, SRC 0x1201, TTL 0, CTL 1 to 0xFFFD: the advert carries 8.3.1's network PDU; the node's
// SEQ moves on and is reported for address 0.
TEST_F(MeshNetwork, SendsTheSampleMessage) {
  NEED_SAMPLES();
  mesh_core_sequence_number = 1;
  const Bytes transport = S("8.3.1", "TransportPDU");
  ASSERT_TRUE(network_layer_send(transport.data(), 1, transport.data() + 1,
                                 UINT8(transport.size() - 1), 0, MESH_SEC_TYPE_NET, 1, kNetNode,
                                 0xFFFD, 0, 0xFFFFFFFF, 0, Completed, nullptr));
  stack_.RunUntilIdle();
  std::vector<Bytes> sent = SentPdus();
  ASSERT_EQ(sent.size(), 3u);  // the Network Transmit default: three transmissions
  EXPECT_EQ(ToHex(sent[0]), ToHex(S("8.3.1", "NetworkPDU")));
  EXPECT_EQ(g_completions, 1);
  EXPECT_EQ(mesh_core_sequence_number, 2u);
  ASSERT_EQ(seq_reports().size(), 1u);
  EXPECT_EQ(seq_reports()[0].addr, 0);
  EXPECT_EQ(seq_reports()[0].seq, 2u);
  EXPECT_TRUE(deliveries().empty());
  EXPECT_EQ(Stats().sent_net_credentials_msg_cnt, 1u);
  EXPECT_EQ(Stats().sent_adv_group_msg_cnt, 1u);
}

TEST_F(MeshNetwork, SendRefusals) {
  const Bytes t(17, 0x01);
  std::string trace = MeshTraceOf([&] {
    EXPECT_FALSE(network_layer_send(t.data(), 1, t.data() + 1, 16, 0, MESH_SEC_TYPE_NET, 0,
                                    kNetNode, 0x0002, 5, 0xFFFFFFFF, 0, Completed, nullptr));
    EXPECT_FALSE(network_layer_send(t.data(), 1, nullptr, 0, 1, MESH_SEC_TYPE_NET, 0, kNetNode,
                                    0x0002, 5, 0xFFFFFFFF, 0, Completed, nullptr));
  });
  EXPECT_NE(trace.find("! Network Layer send: invalid length:17"), std::string::npos) << trace;
  EXPECT_NE(trace.find("! Network Layer send: invalid net_key_idx:1 net_key_bitmask:1"),
            std::string::npos);
  stack_.Run(100);
  EXPECT_TRUE(stack_.one_shots().empty());
  EXPECT_EQ(g_completions, 0);
}

// A PDU to the node's own address never goes on air; it reaches the lower transport and is
// complete before the send returns.
TEST_F(MeshNetwork, SendToItself) {
  const Bytes t = {0x02, 0xAA, 0xBB};
  ASSERT_TRUE(network_layer_send(t.data(), 1, t.data() + 1, 2, 0, MESH_SEC_TYPE_NET, 0, kNetNode,
                                 kNetNode, 255, 0xFFFFFFFF, 0, Completed, nullptr));
  EXPECT_EQ(g_completions, 1);
  ASSERT_EQ(deliveries().size(), 1u);
  const Delivery &d = deliveries()[0];
  EXPECT_EQ(d.res, MESH_NET_DELIVER_LOCAL);
  EXPECT_EQ(d.rssi, 127);
  EXPECT_EQ(d.ttl, 7);  // the default TTL
  EXPECT_EQ(ToHex(Bytes(d.pdu.begin() + 9, d.pdu.end())), "02aabb");
  stack_.Run(200);
  EXPECT_TRUE(stack_.one_shots().empty());
}

// During an IV update the PDU carries IVI of the index before and is encrypted under it; SEQ
// wraps at 2^24.
TEST_F(MeshNetwork, IvUpdateAndSeqWrap) {
  node_nv_data.state.iv_update_state = 1;
  mesh_core_sequence_number = 0xFFFFFF;
  const Bytes t = {0x40, 0x01, 0x02, 0x03, 0x04, 0x05};
  ASSERT_TRUE(network_layer_send(t.data(), 1, t.data() + 1, 5, 0, MESH_SEC_TYPE_NET, 0, kNetNode,
                                 0x0042, 3, 0xFFFFFFFF, 0, nullptr, nullptr));
  EXPECT_EQ(mesh_core_sequence_number, 0u);
  ASSERT_EQ(seq_reports().size(), 1u);
  EXPECT_EQ(seq_reports()[0].seq, 0u);
  stack_.Run(5);
  std::vector<Bytes> sent = SentPdus();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0][0] >> 7, int((kNetIv - 1) & 1));
  EXPECT_FALSE(peer::DecryptNetPdu(keys_, kNetIv, sent[0]));
  auto p = peer::DecryptNetPdu(keys_, kNetIv - 1, sent[0]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->seq, 0xFFFFFFu);
  EXPECT_EQ(p->ttl, 3);
  EXPECT_EQ(p->dst, 0x0042);
  EXPECT_EQ(ToHex(p->transport), ToHex(t));
}

// Too short: dropped before anything else; the same PDU twice: taken once.
TEST_F(MeshNetwork, ShortAndRepeatedPdus) {
  const Bytes pdu = PeerPdu(0, 5, 0x10, 0x0003, kNetNode, {0x42, 0x01, 0x02, 0x03, 0x04});
  EXPECT_FALSE(Receive(Bytes(pdu.begin(), pdu.begin() + 13)));
  tavra_bt_mesh_core_statistics_t only_invalid{};
  only_invalid.dropped_invalid_msg_cnt = 1;
  EXPECT_EQ(memcmp(&only_invalid, &network_layer_stats, sizeof(only_invalid)), 0);

  EXPECT_TRUE(Receive(pdu));
  std::string trace = MeshTraceOf([&] { EXPECT_FALSE(Receive(pdu)); });
  EXPECT_NE(trace.find("! Drop msg: network cache"), std::string::npos);
  EXPECT_EQ(Stats().dropped_by_net_cache_msg_cnt, 1u);
  EXPECT_EQ(Stats().accepted_unicast_msg_cnt, 1u);
  EXPECT_EQ(Stats().received_msg_cnt, 2u);
  ASSERT_EQ(deliveries().size(), 1u);
  EXPECT_EQ(deliveries()[0].res, MESH_NET_DELIVER_LOCAL);
  EXPECT_EQ(deliveries()[0].rssi, -40);
  EXPECT_EQ(deliveries()[0].ttl, 5);
  EXPECT_EQ(ToHex(deliveries()[0].pdu),
            "680500001000031201" + ToHex(Bytes{0x42, 0x01, 0x02, 0x03, 0x04}));
}

// The cache holds 20: the 21st distinct PDU pushes the oldest out, which is then taken again.
TEST_F(MeshNetwork, CacheEvictsTheOldest) {
  std::vector<Bytes> pdus;
  for (uint32_t seq = 1; seq <= 21; seq++)
    pdus.push_back(PeerPdu(0, 5, seq, 0x0003, kNetNode, {0x42, UINT8(seq)}));
  for (int i = 0; i < 20; i++)
    ASSERT_TRUE(Receive(pdus[size_t(i)])) << i;
  EXPECT_FALSE(Receive(pdus[0]));
  EXPECT_FALSE(Receive(pdus[19]));
  ASSERT_TRUE(Receive(pdus[20]));
  EXPECT_TRUE(Receive(pdus[0]));
  EXPECT_EQ(deliveries().size(), 22u);
}

// IVI of the previous index: decrypted under index - 1 (0xFFFFFFFF at index 0).
TEST_F(MeshNetwork, PreviousIvIndex) {
  for (uint32_t iv : {kNetIv, 0u}) {
    mesh_set_iv_index(iv);
    deliveries().clear();
    const uint32_t prev = iv - 1;
    ASSERT_TRUE(Receive(PeerPdu(0, 5, 0x20 + iv % 7, 0x0003, kNetNode, {0x42, 0x09}, prev)));
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(ToHex(deliveries()[0].iv_index),
              ToHex(Bytes{UINT8(prev >> 24), UINT8(prev >> 16), UINT8(prev >> 8), UINT8(prev)}));
  }
}

// Two slots with one NID: the lower one is tried first and the higher one when it fails; a
// PDU that only the second credential set opens is reported as such.
TEST_F(MeshNetwork, CredentialChoice) {
  const Bytes other(16, 0x31);
  ASSERT_EQ(mesh_set_net_security(0, other.data(), keys_.nid, other.data(), other.data(),
                                  other.data(), other.data(), other.data(), other.data(), 0x11,
                                  other.data(), other.data(), 0),
            0);
  ASSERT_EQ(mesh_set_net_key(1, net_key_.data(), 0x0010), 0);
  ASSERT_TRUE(Receive(PeerPdu(0, 5, 0x30, 0x0003, kNetNode, {0x42, 0x01})));
  ASSERT_EQ(deliveries().size(), 1u);
  EXPECT_EQ(deliveries()[0].net_key_idx, 1);
  EXPECT_EQ(deliveries()[0].sec_type, -2);

  const Bytes enc(keys_.encryption_key), priv(keys_.privacy_key);
  ASSERT_EQ(mesh_set_net_security(1, other.data(), 0x12, other.data(), other.data(), other.data(),
                                  other.data(), other.data(), other.data(), keys_.nid, enc.data(),
                                  priv.data(), 0x0010),
            0);
  ASSERT_TRUE(Receive(PeerPdu(0, 5, 0x31, 0x0003, kNetNode, {0x42, 0x01})));
  ASSERT_EQ(deliveries().size(), 2u);
  EXPECT_EQ(deliveries()[1].net_key_idx, 1);
  EXPECT_EQ(deliveries()[1].sec_type, -3);
  // Foreign NIDs are dropped before any decryption.
  peer::NetKeys foreign = peer::K2(Bytes(16, 0x99), {0x00});
  if (foreign.nid != keys_.nid && foreign.nid != 0x11 && foreign.nid != 0x12) {
    EXPECT_FALSE(
        Receive(peer::EncryptNetPdu(foreign, kNetIv, {0, 5, 0x40, 0x0003, kNetNode, {0x02}})));
    EXPECT_EQ(Stats().dropped_by_nid_msg_cnt, 1u);
  }
}

// Without a network message cache no PDU is taken: a repeat could not be told from the first.
TEST_F(MeshNetwork, NoCacheNoPdu) {
  NetworkLayerCacheItem *cache = network_layer_cache;
  network_layer_cache = nullptr;
  std::string trace = MeshTraceOf([&] {
    EXPECT_FALSE(Receive(PeerPdu(0, 5, 0x60, 0x0003, kNetNode, {0x42, 0x01})));
  });
  network_layer_cache = cache;
  EXPECT_NE(trace.find("! Drop msg: no network cache"), std::string::npos);
  EXPECT_TRUE(deliveries().empty());
  EXPECT_TRUE(Receive(PeerPdu(0, 5, 0x60, 0x0003, kNetNode, {0x42, 0x01})));
}

// The node's own PDUs coming back are dropped by their source.
TEST_F(MeshNetwork, OwnSourceDropped) {
  std::string trace = MeshTraceOf([&] {
    EXPECT_FALSE(Receive(PeerPdu(0, 5, 0x50, kNetNode, 0x0004, {0x02, 0x01})));
  });
  EXPECT_NE(trace.find("! Drop msg: Invalid src:1201"), std::string::npos) << trace;
  EXPECT_EQ(Stats().dropped_invalid_msg_cnt, 1u);
  EXPECT_TRUE(deliveries().empty());
}

// Relay: TTL 0x0B in, TTL 0x0A out under the same keys, three transmissions 100 ms apart, the
// first 20 to 52 ms after reception; TTL 1 is not relayed; a device-key message to a group is
// relayed but not taken.
TEST_F(MeshNetwork, Relays) {
  NEED_SAMPLES();
  const uint64_t t0 = stack_.now();
  const Bytes transport = {0x42, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  ASSERT_TRUE(Receive(PeerPdu(0, 0x0B, 0x000123, 0x0003, 0x0777, transport)));
  EXPECT_TRUE(deliveries().empty());
  stack_.RunUntilIdle();
  const std::vector<OneShot> &shots = stack_.one_shots();
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_GE(shots[0].at - t0, 20u);
  EXPECT_LE(shots[0].at - t0, 52u);
  for (size_t i = 1; i < 3; i++) {
    EXPECT_GE(shots[i].at - shots[i - 1].at, 95u) << i;
    EXPECT_LE(shots[i].at - shots[i - 1].at, 110u) << i;
  }
  std::vector<Bytes> sent = SentPdus();
  auto p = peer::DecryptNetPdu(keys_, kNetIv, sent[0]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ttl, 0x0A);
  EXPECT_EQ(p->seq, 0x000123u);
  EXPECT_EQ(p->src, 0x0003);
  EXPECT_EQ(p->dst, 0x0777);
  EXPECT_EQ(ToHex(p->transport), ToHex(transport));
  EXPECT_EQ(Stats().relayed_msg_cnt, 1u);

  ASSERT_TRUE(Receive(PeerPdu(0, 1, 0x000124, 0x0003, 0x0777, transport)));
  EXPECT_EQ(Stats().not_relayed_by_ttl_msg_cnt, 1u);
  ASSERT_TRUE(Receive(PeerPdu(0, 5, 0x000125, 0x0003, 0xFFFF, {0x00, 0x01, 0x02})));
  stack_.RunUntilIdle();
  EXPECT_EQ(Stats().relayed_msg_cnt, 2u);
  EXPECT_EQ(stack_.one_shots().size(), 6u);
  EXPECT_TRUE(deliveries().empty());
}

}  // namespace
}  // namespace zivo::mesh_test
