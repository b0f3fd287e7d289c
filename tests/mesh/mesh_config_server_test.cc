// The node's Configuration Server on a provisioned node of two elements (configuration and
// health servers, generic on/off and level servers on the first, on/off on the second): each
// request goes to the dispatcher, each answer is read back as the network PDUs that leave,
// opened with the peer's keys and the node's device key. And the foundation message builders.
#include <cstring>
#include <map>
#include <set>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/foundation_crt_msg.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh_config_server_fixture.h"
#include "mesh_transport_peer.h"

namespace zivo::mesh_test {
namespace {

using namespace cfg_server;

// Network and application keys: adds, the same again, another key under a stored index, the
// only network key, a refresh begun twice with one key and then with another, deletes during
// the refresh, updates without a refresh and across network keys, and the key list.
TEST_F(MeshConfigServer, Keys) {
  EXPECT_EQ(Answer(0x00, KeyPair(0, 0x123, kKey1)), "800300003012");
  EXPECT_EQ(Answer(0x00, KeyPair(0, 0x123, kKey1)), "800300003012");
  EXPECT_EQ(Answer(0x00, KeyPair(0, 0x123, kKey2)), "800306003012");
  EXPECT_EQ(Answer(0x00, KeyPair(5, 0x124, kKey2)), "800304054012");
  EXPECT_EQ(Answer(0x8040, Cat({Le16(0), kNetKey})), "8044000000");
  EXPECT_EQ(Answer(0x8040, Cat({Le16(0), kKey1})), "8044060000");
  EXPECT_EQ(Answer(0x8041, Le16(0)), "80440c0000");
  EXPECT_EQ(Answer(0x8041, Le16(7)), "8044000700");
  EXPECT_EQ(Answer(0x01, KeyPair(0, 0x123, kKey2)), "80030b003012") << "no refresh running";

  EXPECT_EQ(Answer(0x8040, Cat({Le16(1), kKey2})), "8044000100");
  EXPECT_EQ(Answer(0x00, KeyPair(1, 0x456, kKey2)), "800300016045");
  EXPECT_EQ(Answer(0x01, KeyPair(0, 0x456, kKey1)), "800311006045") << "bound elsewhere";
  EXPECT_EQ(Answer(0x8001, Le16(0)), "80020000002301");

  const Bytes fresh = Hex("0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(Answer(0x8045, Cat({Le16(0), fresh})), "8044000000");
  EXPECT_EQ(Answer(0x8045, Cat({Le16(0), fresh})), "8044000000");
  EXPECT_EQ(NewKeys(), 1);
  EXPECT_EQ(Answer(0x8045, Cat({Le16(0), kKey1})), "80440b0000");
  EXPECT_EQ(Answer(0x8041, Le16(0)), "80440c0000");
  EXPECT_EQ(Answer(0x8042, {}), "8043001000") << "old key and the other; never the new one";
  EXPECT_EQ(Answer(0x01, KeyPair(0, 0x123, kKey2)), "800300003012");
  EXPECT_EQ(Answer(0x8000, KeyPair(0, 0x123)), "80030c003012");
}

// Node states: prohibited values and wrong lengths are consumed without an answer; a feature
// the node lacks stays unsupported; a Relay Set that only changes the retransmit value
// changes it.
TEST_F(MeshConfigServer, NodeStates) {
  EXPECT_TRUE(Ask(0x800D, {0x01}).empty());
  EXPECT_TRUE(Ask(0x800D, {0x80}).empty());
  EXPECT_TRUE(Ask(0x8009, {0x00}).empty());
  EXPECT_TRUE(Ask(0x800A, {0x02}).empty());
  EXPECT_EQ(Answer(0x800D, {0x05}), "800e05");
  EXPECT_EQ(node_nv_data.state.state_default_ttl, 5);
  EXPECT_EQ(Answer(0x8009, {}), "800b01");

  node_nv_data.state.state_gatt_proxy = MESH_STATE_NOT_SUPPORTED;
  EXPECT_EQ(Answer(0x8013, {0x01}), "801402");
  EXPECT_EQ(node_nv_data.state.state_gatt_proxy, MESH_STATE_NOT_SUPPORTED);

  ASSERT_EQ(node_nv_data.state.state_relay, MESH_STATE_ON);
  EXPECT_EQ(Answer(0x8027, {0x01, 0x23}), "80280123");
  EXPECT_EQ(node_nv_data.state.state_relay_retrans, 0x23);
  EXPECT_EQ(Answer(0x8027, {0x02, 0x11}), "80280123") << "unsupported asked: unchanged";
  EXPECT_TRUE(Ask(0x8027, {0x01}).empty());
  EXPECT_EQ(Answer(0x8024, {0x33}), "802533");
  EXPECT_TRUE(Ask(0x802D, Le16(0x8001)).empty());
  EXPECT_EQ(Answer(0x802D, Le16(0x0010)), "802e1000000000");
}

// The dispatcher: an opcode it does not serve is left to others (FALSE); a served one with a
// parameter length it does not accept is consumed without an answer; the one-byte state Gets
// answer the node's states; a feature Set the node lacks answers it unsupported.
TEST_F(MeshConfigServer, Dispatch) {
  for (uint16_t opcode : {0x02, 0x8002, 0x8015, 0x8016, 0x804E})
    EXPECT_FALSE(foundation_handle_int(kClient, 5, opcode, nullptr, 0)) << std::hex << opcode;
  const struct {
    uint16_t opcode;
    uint8_t longest;
  } fixed[] = {{0x00, 19},  {0x01, 19},   {0x03, 13},   {0x8000, 3},  {0x8001, 2},  {0x8008, 1},
               {0x8009, 0}, {0x800A, 1},  {0x800C, 0},  {0x800D, 1},  {0x800F, 0},  {0x8010, 1},
               {0x8012, 0}, {0x8013, 1},  {0x8018, 6},  {0x801A, 27}, {0x801B, 8},  {0x801C, 8},
               {0x801D, 6}, {0x801E, 8},  {0x8020, 22}, {0x8021, 22}, {0x8022, 22}, {0x8023, 0},
               {0x8024, 1}, {0x8026, 0},  {0x8029, 4},  {0x802B, 6},  {0x802D, 2},  {0x803D, 8},
               {0x803F, 8}, {0x8040, 18}, {0x8041, 2},  {0x8042, 0},  {0x8045, 18}, {0x8046, 2},
               {0x8047, 3}, {0x8049, 0},  {0x804B, 4},  {0x804D, 6}};
  for (const auto &f : fixed) {
    const Bytes params(f.longest + 1, 0x00);
    EXPECT_TRUE(foundation_handle_int(kClient, 5, f.opcode, params.data(), uint16_t(params.size())))
        << std::hex << f.opcode;
    EXPECT_TRUE(Replies().empty()) << std::hex << f.opcode;
  }
  EXPECT_EQ(node_nv_data.state.node_id, kNode);

  const mesh_core_node_state_t &st = node_nv_data.state;
  EXPECT_EQ(Answer(0x800C, {}), "800e" + ToHex(Bytes{st.state_default_ttl}));
  EXPECT_EQ(Answer(0x800F, {}), "8011" + ToHex(Bytes{st.state_friend}));
  EXPECT_EQ(Answer(0x8012, {}), "8014" + ToHex(Bytes{st.state_gatt_proxy}));
  EXPECT_EQ(Answer(0x8023, {}), "8025" + ToHex(Bytes{st.state_net_trans}));
  EXPECT_EQ(Answer(0x8026, {}), "8028" + ToHex(Bytes{st.state_relay, st.state_relay_retrans}));

  node_nv_data.state.state_friend = MESH_STATE_OFF;
  EXPECT_EQ(Answer(0x8010, {0x01}), "801101");
  EXPECT_EQ(Answer(0x8010, {0x02}), "801101") << "unsupported asked: unchanged";
  EXPECT_TRUE(Ask(0x8010, {0x03}).empty());
  node_nv_data.state.state_friend = MESH_STATE_NOT_SUPPORTED;
  EXPECT_EQ(Answer(0x8010, {0x00}), "801102");
  EXPECT_EQ(node_nv_data.state.state_friend, MESH_STATE_NOT_SUPPORTED);
}

// Composition Data: page 0 whatever page is asked, the configured features, the SIG models of
// each element in row order.
TEST_F(MeshConfigServer, CompositionData) {
  auto r = Ask(0x8008, {0xFF});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(ToHex(r[0]),
            "0200"
            "ff0f"
            "1d30"
            "0100"
            "c800"
            "0300"
            "0601"
            "0400"
            "0000"
            "0200"
            "0010"
            "0210"
            "0000"
            "0100"
            "0010");
  EXPECT_EQ(foundation_static_config.state & 1, 1);
}

// Two requests answered within the same 20 ms, the first answer segmented and the second not:
// each answer is encrypted under a SEQ of its own, so no two messages share a nonce.
TEST_F(MeshConfigServer, AnswersTakeSeparateSeqs) {
  foundation_handle_int(kClient, 5, 0x8008, Bytes{0xFF}.data(), 1);
  foundation_handle_int(kClient, 5, 0x800C, nullptr, 0);
  auto r = Replies();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(ToHex(r[0]).substr(0, 4), "800e") << "the unsegmented answer leaves first";
  EXPECT_EQ(ToHex(r[1]).substr(0, 4), "0200");
  EXPECT_NE(reply_seqs_[0], reply_seqs_[1]);
}

// Publication: a key the node lacks; a stored publication whose key is not bound reads
// address 0 with its other fields; bound, the address.
TEST_F(MeshConfigServer, Publication) {
  ASSERT_EQ(Answer(0x00, KeyPair(0, 0x123, kKey1)), "800300003012");
  const Bytes pub = Cat({Le16(kNode), Le16(0xC001), Le16(0x1456), {7, 0x41, 0x2A}, Le16(0x1000)});
  EXPECT_EQ(Answer(0x03, pub),
            "8019"
            "03"
            "0112"
            "00000000000000"
            "0010")
      << "0x456 not held";
  Bytes held = pub;
  held[4] = 0x23, held[5] = 0x11;  // 0x123 with the credential flag
  EXPECT_EQ(Answer(0x03, held),
            "8019000112"
            "01c0"
            "2311"
            "07412a"
            "0010");
  EXPECT_EQ(Answer(0x8018, Cat({Le16(kNode), Le16(0x1000)})),
            "8019000112"
            "0000"
            "2311"
            "07412a"
            "0010");
  Model(0, 2)->app_bind[Model(0, 2)->app_bind_num++] = 0x123;
  EXPECT_EQ(Answer(0x8018, Cat({Le16(kNode), Le16(0x1000)})),
            "8019000112"
            "01c0"
            "2311"
            "07412a"
            "0010");
  EXPECT_EQ(Answer(0x8018, Cat({Le16(0x8001), Le16(0x1000)})),
            "801901"
            "0180"
            "00000000000000"
            "0010");
  EXPECT_EQ(Answer(0x8018, Cat({Le16(kNode), Le16(0x1003)})),
            "801902"
            "0112"
            "00000000000000"
            "0310");
}

// Subscriptions: a group added to one non-foundation model reaches the others of its element
// only; a repeat is success; the 9th address is refused; Delete All empties the addressed
// model's list only; the reserved addresses are refused; the 9th label is a storage failure.
TEST_F(MeshConfigServer, Subscriptions) {
  auto add = [&](uint16_t opcode, uint16_t elem, const Bytes &addr, uint16_t model) {
    return Answer(opcode, Cat({Le16(elem), addr, Le16(model)}));
  };
  EXPECT_EQ(add(0x801B, kNode, Le16(0xC000), 0x1000), "801f00011200c00010");
  EXPECT_EQ(Answer(0x8029, Cat({Le16(kNode), Le16(0x1002)})),
            "802a0001120210"
            "00c0");
  EXPECT_EQ(Answer(0x8029, Cat({Le16(kNode), Le16(0x0002)})), "802a0001120200");
  EXPECT_EQ(Answer(0x8029, Cat({Le16(kNode + 1), Le16(0x1000)})), "802a0002120010");
  EXPECT_EQ(add(0x801B, kNode, Le16(0xC000), 0x1002), "801f00011200c00210");
  for (uint16_t g = 0xC001; g < 0xC008; g++)
    EXPECT_EQ(add(0x801B, kNode, Le16(g), 0x1000).substr(0, 6), "801f00");
  EXPECT_EQ(add(0x801B, kNode, Le16(0xC008), 0x1000), "801f05011208c00010");
  EXPECT_EQ(add(0x801B, kNode, Le16(0x0000), 0x1000), "801f01011200000010");
  EXPECT_EQ(add(0x801B, kNode, Le16(0x8001), 0x1000), "801f01011201800010");

  EXPECT_EQ(Answer(0x801D, Cat({Le16(kNode), Le16(0x1000)})), "801f00011200000010");
  EXPECT_EQ(Model(0, 2)->subs_num, 0);
  EXPECT_EQ(Model(0, 3)->subs_num, 8);
  EXPECT_EQ(add(0x801C, kNode, Le16(0xC003), 0x1002), "801f00011203c00210");
  EXPECT_EQ(Model(0, 3)->subs_num, 7);
  EXPECT_EQ(Model(0, 3)->subs_list[3], 0xC004);

  for (uint8_t i = 0; i < 8; i++)
    EXPECT_EQ(add(0x8020, kNode + 1, Bytes(16, uint8_t(i + 1)), 0x1000).substr(0, 6), "801f00");
  EXPECT_EQ(add(0x8020, kNode + 1, Bytes(16, 9), 0x1000), "801f09021200000010");
  EXPECT_EQ(add(0x8021, kNode + 1, Bytes(16, 9), 0x1000), "801f01021200000010");
}

// Lists that differ after a Delete All on one model: a Delete removes the named address from
// each model of the element where that model has it, and nothing else.
TEST_F(MeshConfigServer, SubscriptionDeleteByAddress) {
  auto subs = [&](uint16_t opcode, uint16_t addr, uint16_t model) {
    return Answer(opcode, Cat({Le16(kNode), Le16(addr), Le16(model)}));
  };
  EXPECT_EQ(subs(0x801B, 0xC001, 0x1000).substr(0, 6), "801f00");
  EXPECT_EQ(subs(0x801B, 0xC002, 0x1000).substr(0, 6), "801f00");
  EXPECT_EQ(Answer(0x801D, Cat({Le16(kNode), Le16(0x1000)})).substr(0, 6), "801f00");
  EXPECT_EQ(subs(0x801B, 0xC003, 0x1000).substr(0, 6), "801f00");
  EXPECT_EQ(subs(0x801C, 0xC003, 0x1000), "801f00011203c00010");
  EXPECT_EQ(Answer(0x8029, Cat({Le16(kNode), Le16(0x1002)})),
            "802a0001120210"
            "01c0"
            "02c0");
  EXPECT_EQ(Answer(0x8029, Cat({Le16(kNode), Le16(0x1000)})), "802a0001120010");
}

// Bindings: not the Configuration Server, not a key the node lacks; the list packs the indexes;
// an unbind of a key not bound is refused.
TEST_F(MeshConfigServer, Bindings) {
  ASSERT_EQ(Answer(0x00, KeyPair(0, 0x123, kKey1)), "800300003012");
  ASSERT_EQ(Answer(0x00, KeyPair(0, 0x456, kKey2)), "800300006045");
  auto bind = [&](uint16_t opcode, uint16_t key, uint16_t model) {
    return Answer(opcode, Cat({Le16(kNode), Le16(key), Le16(model)}));
  };
  EXPECT_EQ(bind(0x803D, 0x123, 0x0000), "803e0d011223010000");
  EXPECT_EQ(bind(0x803D, 0x789, 0x1000), "803e03011289070010");
  EXPECT_EQ(bind(0x803D, 0x123, 0x1000), "803e00011223010010");
  EXPECT_EQ(bind(0x803D, 0x123, 0x1000), "803e00011223010010");
  EXPECT_EQ(bind(0x803D, 0x456, 0x1000), "803e00011256040010");
  EXPECT_EQ(Answer(0x804B, Cat({Le16(kNode), Le16(0x1000)})),
            "804c0001120010"
            "236145");
  EXPECT_EQ(bind(0x803F, 0x456, 0x1002), "803e03011256040210");
  EXPECT_EQ(bind(0x803F, 0x123, 0x1000), "803e00011223010010");
  EXPECT_EQ(Answer(0x804B, Cat({Le16(kNode), Le16(0x1000)})),
            "804c0001120010"
            "5604");
}

// Models that took a message under an application key (element, model).
std::vector<std::pair<uint8_t, uint16_t>> g_config_delivered;
tavra_bool_t RecordDelivery(tavra_bt_mesh_event_t *p_event, const UINT8 *, UINT16) {
  g_config_delivered.push_back({p_event->element_idx, p_event->model_id});
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}
tavra_bt_mesh_core_received_msg_handler_t OnOffHandler(UINT16, UINT16, UINT16 *p_model_id,
                                                       tavra_bool_t *) {
  *p_model_id = 0x1000;
  return RecordDelivery;
}

// A deleted application key takes its bindings and the publications that used it: re-added
// under the same index with another key, it is bound to no model (the list is empty, a message
// under it reaches no model) until a new bind. A deleted network key takes the application keys
// bound to it: re-added at its index, it has none, and their indexes may be added again.
TEST_F(MeshConfigServer, KeyDeletesTakeWhatUsedThem) {
  foundation_get_msg_handler_callback = OnOffHandler;
  auto bind = [&](uint16_t key, uint16_t model) {
    return Answer(0x803D, Cat({Le16(kNode), Le16(key), Le16(model)}));
  };
  auto deliver = [&](uint16_t app_idx) {
    g_config_delivered.clear();
    UINT8 slot = 0, net = 0;
    UINT16 net_global = 0;
    EXPECT_TRUE(foundation_find_appkey_(app_idx, &slot, &net, &net_global));
    const UINT8 get[1] = {0};
    foundation_handle(kNode, kClient, slot, 5, -40, 0x8201, 0xFFFF, FALSE, get, 0, -2, 0);
    return g_config_delivered.size();
  };
  ASSERT_EQ(Answer(0x00, KeyPair(0, 0x123, kKey1)), "800300003012");
  ASSERT_EQ(bind(0x123, 0x1000), "803e00011223010010");
  const Bytes pub = Cat({Le16(kNode), Le16(0xC001), Le16(0x0123), {7, 0, 0}, Le16(0x1000)});
  ASSERT_EQ(Answer(0x03, pub).substr(0, 6), "801900");
  EXPECT_EQ(deliver(0x123), 1u);
  EXPECT_EQ(Answer(0x8000, KeyPair(0, 0x123)), "800300003012");
  EXPECT_EQ(Model(0, 2)->publish.address, 0) << "the publication went with the key";
  EXPECT_EQ(Answer(0x00, KeyPair(0, 0x123, kKey2)), "800300003012");
  EXPECT_EQ(Answer(0x804B, Cat({Le16(kNode), Le16(0x1000)})), "804c0001120010");
  EXPECT_EQ(deliver(0x123), 0u);
  ASSERT_EQ(bind(0x123, 0x1000), "803e00011223010010");
  EXPECT_EQ(deliver(0x123), 1u);

  ASSERT_EQ(Answer(0x8040, Cat({Le16(1), kKey2})), "8044000100");
  ASSERT_EQ(Answer(0x00, KeyPair(1, 0x456, kKey1)), "800300016045");
  ASSERT_EQ(bind(0x456, 0x1000), "803e00011256040010");
  EXPECT_EQ(Answer(0x8041, Le16(1)), "8044000100");
  EXPECT_EQ(Answer(0x8040, Cat({Le16(1), kKey1})), "8044000100");
  EXPECT_EQ(Answer(0x8001, Le16(1)), "8002000100") << "no application key of the old one";
  EXPECT_EQ(Answer(0x8000, KeyPair(1, 0x456)), "800300016045");
  EXPECT_EQ(Answer(0x00, KeyPair(1, 0x456, kKey2)), "800300016045");
  EXPECT_EQ(Answer(0x804B, Cat({Le16(kNode), Le16(0x1000)})),
            "804c0001120010"
            "2301");
  EXPECT_EQ(Answer(0x8001, Le16(0)), "80020000002301") << "the other network key keeps its own";
  foundation_get_msg_handler_callback = nullptr;
}

// Node Reset: the status at once; a second later the node has no address and no key.
TEST_F(MeshConfigServer, NodeReset) {
  EXPECT_EQ(Answer(0x8049, {}), "804a");
  EXPECT_EQ(node_nv_data.state.node_id, kNode);
  stack_.Run(500);
  EXPECT_EQ(node_nv_data.state.node_id, 0);
  EXPECT_EQ(node_nv_data.state.net_key_bitmask, 0u);
}

// The builders: opcode first, fields little-endian, the conversions of PublishRetransmit and
// CountLog, the SIG and vendor forms of a model identifier.
TEST(MeshConfigBuilders, Messages) {
  uint8_t m[32];
  auto hex = [&](uint16_t len) { return ToHex(Bytes(m, m + len)); };
  EXPECT_EQ(hex(foundation_crt_get_msg(m, 0x8009)), "8009");
  EXPECT_EQ(
      hex(foundation_crt_pub_set_msg(m, 0x0001, 0xC000, 0x123, 5, 0x41, 0xFFFF, 0x1000, 1, 0, 40)),
      "03"
      "0100"
      "00c0"
      "2311"
      "05"
      "41"
      "1f"
      "0010");
  EXPECT_EQ(m[9], 0x1F);
  foundation_crt_pub_set_msg(m, 1, 2, 0, 0, 0, 0xFFFF, 0x1000, 0, 9, 1);
  EXPECT_EQ(m[9], 0xE0);
  const std::pair<uint16_t, uint8_t> logs[] = {{0, 0},       {1, 1},       {3, 2},      {5, 3},
                                               {0x4000, 15}, {0x8000, 16}, {0xFFFF, 16}};
  for (auto [count, log] : logs) {
    EXPECT_EQ(foundation_heartbeat_crt_subs_status(m, 0, 1, 2, 3, count, 4, 5), 11);
    EXPECT_EQ(m[8], log) << count;
  }
  EXPECT_EQ(hex(foundation_crt_subs_get_msg(m, 0x0001, 0xFFFF, 0x1000)), "802901000010");
  EXPECT_EQ(hex(foundation_crt_subs_get_msg(m, 0x0001, 0x0FFF, 0x0001)), "802b0100ff0f0100");
  EXPECT_EQ(hex(foundation_crt_appkey_add_msg(m, 0x456, 0x123, kKey1.data())),
            "00563412" + ToHex(kKey1));
  EXPECT_EQ(hex(foundation_crt_appkey_del_msg(m, 0x456, 0x123)), "8000563412");
  EXPECT_EQ(hex(foundation_crt_netkey_del_msg(m, 0x0123)), "80412301");
}

}  // namespace
}  // namespace zivo::mesh_test
