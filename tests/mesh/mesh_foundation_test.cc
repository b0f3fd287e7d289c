// The foundation data on a node of three elements: which models a received access message
// reaches, periodic publication, the stored image and its restoration, virtual labels, the URI
// of the unprovisioned beacon; and the proxy output filter with its configuration messages,
// on both sides of a proxy connection.
#include <cstring>
#include <string>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/network_layer.h"
#include "mesh_node_fixture.h"
#include "mesh_transport_peer.h"

namespace zivo::mesh_test {
namespace {

namespace peer = zivo::test::mesh;
using peer::Hex;
using peer::ToHex;
using namespace sample;

constexpr uint16_t kCfgRecord = 0x3F00, kVirtRecord = 0x3EF0;

struct FoundationDelivered {
  uint8_t element;
  uint16_t model;
};
std::vector<FoundationDelivered> g_foundation_delivered;
int g_lookups;
tavra_bool_t FoundationTakeAll(tavra_bt_mesh_event_t *p_event, const UINT8 *, UINT16) {
  g_foundation_delivered.push_back({p_event->element_idx, p_event->model_id});
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}
// Generic on/off opcodes belong to 0x1000; 0x5C to the time setup server; the other time
// opcodes to the time client.
tavra_bt_mesh_core_received_msg_handler_t FoundationLookup(UINT16 company, UINT16 opcode,
                                                           UINT16 *p_model,
                                                           tavra_bool_t *p_dont_save) {
  g_lookups++;
  *p_model = (opcode >> 8) == 0x82 && opcode < 0x8230 ? 0x1000 : opcode == 0x5C ? 0x1201 : 0x1202;
  *p_dont_save = FALSE;
  return FoundationTakeAll;
}

struct Published {
  uint64_t at;
  uint8_t element;
  uint16_t model;
  uint16_t period;
};
std::vector<Published> g_published;
MeshStack *g_foundation_stack;
tavra_bool_t Publish(UINT8 element_idx, UINT16 company_id, UINT16 model_id, UINT16 period) {
  g_published.push_back({g_foundation_stack->now(), element_idx, model_id, period});
  return FALSE;
}

class MeshFoundation : public MeshNodeTest {
 protected:
  void SetUp() override {
    MeshNodeTest::SetUp();
    g_foundation_stack = &stack_;
    g_foundation_delivered.clear();
    g_published.clear();
    g_lookups = 0;
    models0_[0] = {0xFFFF, 0x0000, nullptr, nullptr, nullptr};
    models0_[1] = {0xFFFF, 0x0001, nullptr, nullptr, nullptr};
    models0_[2] = {0xFFFF, 0x1000, nullptr, nullptr, nullptr};
    models0_[3] = {0xFFFF, 0x1201, nullptr, nullptr, nullptr};
    models0_[4] = {0xFFFF, 0x1202, nullptr, nullptr, nullptr};
    models1_[0] = {0xFFFF, 0x1000, nullptr, nullptr, nullptr};
    models2_[0] = {0xFFFF, 0x1000, nullptr, nullptr, nullptr};
    elements_[0].models_num = 5;
    elements_[0].models = models0_;
    elements_[1].models_num = 1;
    elements_[1].models = models1_;
    elements_[2].models_num = 1;
    elements_[2].models = models2_;
    cfg_.elements_num = 3;
    cfg_.elements = elements_;
    tavra_bt_mesh_core_nvm_idx_cfg_data = kCfgRecord;
    tavra_bt_mesh_core_nvm_idx_virt_addr = kVirtRecord;
    Provision(kNode, kIv, kNetKey);
    ASSERT_EQ(mesh_set_app_key(0, 0, kAppKey.data(), kAppKeyIdx), 0);
    ASSERT_TRUE(foundation_init(&cfg_, FoundationLookup, Publish, nullptr, nullptr));
    keys_ = peer::K2(kNetKey, {0x00});
  }
  void TearDown() override {
    foundation_reset(FALSE);
    mesh_core_conn_id = 0;
    mesh_core_connected_to_proxy = FALSE;
    mesh_proxy_out_flt.type = 0;
    mesh_proxy_out_flt.cnt = 0;
    tavra_bt_mesh_core_nvm_idx_cfg_data = 0;
    tavra_bt_mesh_core_nvm_idx_virt_addr = 0;
    MeshNodeTest::TearDown();
  }
  static tFOUNDATION_NVM_MODEL *Model(uint8_t e, uint8_t m) {
    UINT8 *p = foundation_config;
    for (uint8_t i = 0; i < e; i++)
      p += 4 + 47 * p[3];
    return foundation_element_models((tFOUNDATION_NVM_ELEMENT *)p) + m;
  }
  static void Bind(uint8_t e, uint8_t m, uint16_t key) {
    tFOUNDATION_NVM_MODEL *md = Model(e, m);
    md->app_bind[md->app_bind_num++] = key;
  }
  static void Subscribe(uint8_t e, uint8_t m, uint16_t addr) {
    tFOUNDATION_NVM_MODEL *md = Model(e, m);
    md->subs_list[md->subs_num++] = addr;
  }
  tavra_bt_mesh_core_config_model_t models0_[5], models1_[1], models2_[1];
  tavra_bt_mesh_core_config_element_t elements_[3]{};
  peer::NetKeys keys_;
};

// Delivery: fixed group addresses by the node's states, element 0 only for all-nodes, a group
// on the elements that subscribe, application keys to bound models only, device keys to the
// time setup server and, for four opcodes, the time client.
TEST_F(MeshFoundation, Delivery) {
  for (uint8_t e = 0; e < 3; e++)
    Bind(e, e == 0 ? 2 : 0, kAppKeyIdx);
  Subscribe(0, 2, 0xC001);
  Subscribe(2, 0, 0xC001);
  const struct {
    uint16_t dst;
    uint8_t key;  // local slot, 0xFF device key
    uint16_t opcode;
    std::vector<std::pair<int, int>> want;
    bool asked;
  } cases[] = {
      {0xFFFD, 0, 0x8201, {}, false},
      {0xFFFF, 0, 0x8201, {{0, 0x1000}}, true},
      {0xC001, 0, 0x8201, {{0, 0x1000}, {2, 0x1000}}, true},
      {0xC002, 0, 0x8201, {}, true},
      {kNode + 1, 0, 0x8201, {{1, 0x1000}}, true},
      {kNode, 0xFF, 0x8201, {}, true},
      {kNode, 0xFF, 0x5C, {{0, 0x1201}}, true},
      {kNode, 0xFF, 0x5D, {{0, 0x1202}}, true},
      {kNode, 0xFF, 0x8240, {{0, 0x1202}}, true},
      {kNode, 0xFF, 0x8237, {}, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.dst << " " << c.opcode);
    g_foundation_delivered.clear();
    g_lookups = 0;
    const UINT8 params[] = {1};
    const BOOLEAN r = foundation_handle(c.dst, 0x0042, c.key, 5, -30, c.opcode, 0xFFFF, FALSE,
                                        params, 1, MESH_SEC_TYPE_NET, 0);
    EXPECT_EQ(r, !c.want.empty());
    EXPECT_EQ(g_lookups != 0, c.asked);
    ASSERT_EQ(g_foundation_delivered.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(g_foundation_delivered[i].element, c.want[i].first);
      EXPECT_EQ(g_foundation_delivered[i].model, c.want[i].second);
    }
  }
  // A key the models are not bound to reaches none.
  ASSERT_EQ(mesh_set_app_key(1, 0, kNetKey.data(), 0x0777), 0);
  EXPECT_FALSE(foundation_handle(0xFFFF, 0x0042, 1, 5, -30, 0x8201, 0xFFFF, FALSE, nullptr, 0,
                                 MESH_SEC_TYPE_NET, 0));
}

// Two publications due together go 1 ms apart, each with the "publish now" period.
TEST_F(MeshFoundation, PublicationsDueTogether) {
  for (uint8_t e : {1, 2}) {
    tFOUNDATION_NVM_MODEL *md = Model(e, 0);
    md->publish.address = 0xC000;
    md->publish.app_key_idx = kAppKeyIdx;
    md->publish.period = 0x01;  // 100 ms
  }
  stack_.Run(5);  // the start-up announcement of each model's period, 1 ms after the start
  EXPECT_EQ(g_published.size(), 5u);
  EXPECT_EQ(g_published[0].period, 0);
  g_published.clear();
  const uint64_t t0 = stack_.now();
  ASSERT_TRUE(foundation_pub_init(TRUE));
  stack_.Run(150);
  ASSERT_EQ(g_published.size(), 2u);
  EXPECT_EQ(g_published[0].element, 1);
  EXPECT_EQ(g_published[1].element, 2);
  EXPECT_EQ(g_published[0].period, 0xFFFF);
  EXPECT_NEAR(double(g_published[0].at - t0), 100, 10);
  EXPECT_EQ(g_published[1].at - g_published[0].at, 1u);
}

// The stored image: 4 + 47 per model; written and read back in two records; a model whose row
// changed loses its state, the others keep theirs.
TEST_F(MeshFoundation, StoredImageRestored) {
  EXPECT_EQ(tavra_bt_mesh_get_node_config_size(&cfg_), 3 * 4 + 7 * 47);
  Bind(0, 1, kAppKeyIdx);
  Bind(0, 2, kAppKeyIdx);
  Subscribe(0, 2, 0xC005);
  Model(0, 2)->publish.address = 0xC006;
  ASSERT_NE(foundation_add_virt_addr_uuid(Hex("0073e7e4d8b9440faf8415df4c56c0e1").data()), 0);
  ASSERT_TRUE(foundation_init(nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(storage().written[kCfgRecord].size(), 255u);
  ASSERT_EQ(storage().written[kCfgRecord + 1].size(), size_t(3 * 4 + 7 * 47 - 255));
  const Bytes &img = storage().written[kCfgRecord];
  EXPECT_EQ(ToHex(Bytes(img.begin(), img.begin() + 4)), "00000005");
  // Model 2 of element 0 at 4 + 2 * 47: its index, company, model, publication address.
  EXPECT_EQ(ToHex(Bytes(img.begin() + 98, img.begin() + 105)), "02ffff001006c0");
  EXPECT_EQ(storage().written[kVirtRecord].size(), 145u);

  storage().readable = storage().written;
  models0_[1].model_id = 0x1003;  // the second model's row changed
  foundation_reset(FALSE);
  ASSERT_TRUE(foundation_init(&cfg_, FoundationLookup, nullptr, nullptr, nullptr));
  EXPECT_EQ(Model(0, 1)->app_bind_num, 0);
  EXPECT_EQ(Model(0, 2)->app_bind_num, 1);
  EXPECT_EQ(Model(0, 2)->app_bind[0], kAppKeyIdx);
  EXPECT_EQ(Model(0, 2)->subs_list[0], 0xC005);
  EXPECT_EQ(Model(0, 2)->publish.address, 0xC006);
  EXPECT_EQ(Model(0, 2)->element_idx_or_company_id, 0);
  EXPECT_EQ(foundation_virt_addr.num, 1);
  EXPECT_TRUE(foundation_find_subs(0xC005));
}

// The virtual-address table holds 8 labels.
TEST_F(MeshFoundation, NinthLabelRefused) {
  Bytes label(16, 0);
  for (uint8_t i = 0; i < 8; i++) {
    label[0] = i;
    ASSERT_EQ(foundation_add_virt_addr(UINT16(0x8000 | i), label.data()), i);
  }
  label[0] = 8;
  EXPECT_EQ(foundation_add_virt_addr(0x8008, label.data()), 0xFF);
  EXPECT_EQ(foundation_add_virt_addr_uuid(label.data()), 0);
  EXPECT_EQ(foundation_virt_addr.num, 8);
  label[0] = 3;
  EXPECT_EQ(foundation_find_virt_addr_uuid(label.data()), 3);
}

// The beacon's URI: encoded with its scheme code and hashed; a short or unknown one fails.
TEST_F(MeshFoundation, Uri) {
  cfg_.uri = "https://www.example.com/meshuri";
  ASSERT_TRUE(foundation_init(&cfg_, FoundationLookup, nullptr, nullptr, nullptr));
  const Bytes enc((const UINT8 *)foundation_static_config.uri,
                  (const UINT8 *)foundation_static_config.uri + foundation_static_config.uri_len);
  EXPECT_EQ(ToHex(enc), "17" + ToHex(Bytes((const UINT8 *)"//www.example.com/meshuri",
                                           (const UINT8 *)"//www.example.com/meshuri" + 25)));
  EXPECT_EQ(ToHex(Bytes(foundation_static_config.uri_hash, foundation_static_config.uri_hash + 4)),
            "d36b25b8");
  for (const char *bad : {"http://a", "ftp://www.example.com"}) {
    cfg_.uri = bad;
    std::string trace = MeshTraceOf(
        [&] { EXPECT_FALSE(foundation_init(&cfg_, FoundationLookup, nullptr, nullptr, nullptr)); });
    EXPECT_NE(trace.find("!foundation_init: invalid URI\n"), std::string::npos) << bad;
  }
  cfg_.uri = nullptr;
}

// ---- proxy filter ----

class MeshProxyFilter : public MeshFoundation {
 protected:
  void SetUp() override {
    MeshFoundation::SetUp();
    mesh_core_conn_id = 1;
  }
  bool Config(uint8_t opcode, const Bytes &params) {
    return network_layer_handle_proxy_config_msg_(0x0042, opcode, params.data(),
                                                  UINT8(params.size()), 0);
  }
  // The Filter Status messages sent, as transport PDUs.
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    for (const SentPdu &s : sent()) {
      EXPECT_EQ(s.dst, 0);
      auto p = peer::DecryptNetPdu(keys_, kIv, s.pdu, /*proxy_nonce=*/true);
      EXPECT_TRUE(p);
      if (p) {
        EXPECT_EQ(p->ctl, 1);
        EXPECT_EQ(p->ttl, 0);
        EXPECT_EQ(p->src, kNode);
        out.push_back(ToHex(p->transport));
      }
    }
    sent().clear();
    return out;
  }
  static Bytes Addrs(uint16_t first, int n) {
    Bytes b;
    for (int i = 0; i < n; i++) {
      b.push_back(uint8_t((first + i) >> 8));
      b.push_back(uint8_t(first + i));
    }
    return b;
  }
  static std::vector<uint16_t> List() {
    return std::vector<uint16_t>(mesh_proxy_out_flt.addr,
                                 mesh_proxy_out_flt.addr + mesh_proxy_out_flt.cnt);
  }
};

TEST_F(MeshProxyFilter, ConfigurationMessages) {
  EXPECT_FALSE(Config(0x00, {0x02}));
  EXPECT_FALSE(Config(0x00, {0x01, 0x00}));
  EXPECT_FALSE(Config(0x01, {0x00, 0x05, 0x06}));
  EXPECT_FALSE(Config(0x04, {0x00}));
  EXPECT_TRUE(Statuses().empty());
  EXPECT_EQ(mesh_proxy_out_flt.type, 0);

  EXPECT_FALSE(Config(0x01, Addrs(0x0100, 17)));
  EXPECT_EQ(mesh_proxy_out_flt.cnt, 16);
  EXPECT_TRUE(Statuses().empty());

  ASSERT_TRUE(Config(0x00, {0x00}));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"03000000"}));
  ASSERT_TRUE(Config(0x01, Addrs(0x0100, 16)));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"03000010"}));

  ASSERT_TRUE(Config(0x00, {0x00}));
  ASSERT_TRUE(Config(0x01, {0x00, 0x07, 0x00, 0x00, 0x00, 0x07, 0x00, 0x08, 0x00, 0x09}));
  EXPECT_EQ(List(), (std::vector<uint16_t>{0x0007, 0x0008, 0x0009}));
  ASSERT_TRUE(Config(0x02, {0x00, 0x07, 0x00, 0x33}));
  EXPECT_EQ(List(), (std::vector<uint16_t>{0x0008, 0x0009}));
  EXPECT_EQ(Statuses().back(), "03000002");
}

// Which PDUs reach the client: an empty accept list lets only 0xFFFB-0xFFFF through, an empty
// reject list everything, a listed address by the type; nothing that came from the client.
TEST_F(MeshProxyFilter, FilterDecision) {
  for (uint16_t dst : {0xFFFBu, 0xFFFFu})
    EXPECT_TRUE(mesh_core_can_send_notification(FALSE, uint16_t(dst)));
  EXPECT_FALSE(mesh_core_can_send_notification(FALSE, 0xFFFA));
  EXPECT_FALSE(mesh_core_can_send_notification(FALSE, 0x0005));
  ASSERT_TRUE(network_layer_add_filter(0x0005));
  EXPECT_TRUE(mesh_core_can_send_notification(FALSE, 0x0005));
  EXPECT_FALSE(mesh_core_can_send_notification(TRUE, 0x0005));
  ASSERT_TRUE(Config(0x00, {0x01}));
  EXPECT_TRUE(mesh_core_can_send_notification(FALSE, 0x0005));
  EXPECT_TRUE(mesh_core_can_send_notification(FALSE, 0xC000));
  EXPECT_FALSE(mesh_core_can_send_notification(TRUE, 0xC000));
  ASSERT_TRUE(Config(0x01, {0xC0, 0x00}));
  EXPECT_FALSE(mesh_core_can_send_notification(FALSE, 0xC000));
  mesh_core_conn_id = 0;
  EXPECT_FALSE(mesh_core_can_send_notification(FALSE, 0xFFFF));
}

// As proxy client: Set Filter Type 0 with SEQ 1 is handed to the bearer choice as the known
// PDU (proxy nonce 03 00 000001 1201 0000 12345678), and the completion follows.
TEST_F(MeshProxyFilter, ProxyClientSetFilterType) {
  mesh_core_connected_to_proxy = TRUE;
  mesh_core_sequence_number = 1;
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFE, 0xFFFF, 0, 0);
  ASSERT_NE(e, nullptr);
  e->opcode = 0x00;
  static int done;
  done = 0;
  const UINT8 type = 0x00;
  tavra_bt_mesh_core_send(e, &type, 1, [](tavra_bt_mesh_event_t *p) {
    done++;
    tavra_bt_mesh_release_event(p);
  });
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(ToHex(sent()[0].pdu), "68fd29465d2a26ef9a3d8c5c7e90e86e34e401");
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace zivo::mesh_test
