// The lower and upper transport and the access layer on the test stack task: segmented
// transfers out (timing, acknowledgments, one per destination) and in (reassembly, the
// acknowledgment, drops), the replay list at the network entry, access messages sent under
// device, application and virtual-address keys (checked with the samples and the OpenSSL peer),
// access-level retransmission, replies and messages to the node's own elements.
#include <cstring>
#include <string>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core.h"
#include "mesh/core/mesh_core_aes_ccm.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh/core/mesh_util.h"
#include "mesh/core/network_layer.h"
#include "mesh_node_fixture.h"
#include "mesh_transport_peer.h"

namespace zivo::mesh_test {
namespace {

namespace peer = zivo::test::mesh;
using peer::Hex;
using peer::ToHex;
using namespace sample;

constexpr uint16_t kPeer = 0x0003;

// Completions: the event and its tx_status, with the mesh time.
struct Done {
  uint64_t at;
  tavra_bt_mesh_event_t *p_event;
  uint8_t tx_status;
};
std::vector<Done> g_done;
MeshStack *g_stack;
void TransportCompleted(tavra_bt_mesh_event_t *p_event) {
  g_done.push_back({g_stack->now(), p_event, uint8_t(p_event != nullptr ? p_event->tx_status : 0)});
  tavra_bt_mesh_release_event(p_event);
}

// What the models were handed.
struct Delivered {
  uint8_t element;
  uint16_t model;
  uint16_t opcode;
  uint16_t src, dst, app_key_idx;
  Bytes params;
};
std::vector<Delivered> g_delivered;
tavra_bool_t TakeAll(tavra_bt_mesh_event_t *p_event, const UINT8 *params, UINT16 len) {
  g_delivered.push_back({p_event->element_idx, p_event->model_id, p_event->opcode, p_event->src,
                         p_event->dst, p_event->app_key_idx, Bytes(params, params + len)});
  tavra_bt_mesh_release_event(p_event);
  return TRUE;
}
tavra_bt_mesh_core_received_msg_handler_t Lookup(UINT16 company, UINT16 opcode, UINT16 *p_model,
                                                 tavra_bool_t *p_dont_save) {
  *p_model = (opcode >> 8) == 0x82 ? 0x1000 : 0xFFFF;  // generic on/off
  *p_dont_save = FALSE;
  return TakeAll;
}

const UINT8 *g_remote_dev_key;
const UINT8 *RemoteDevKey(UINT16 addr, UINT16 *p_net_key_idx) {
  *p_net_key_idx = 0;
  return g_remote_dev_key;
}

tavra_bt_mesh_core_config_model_t g_models0[] = {{0xFFFF, 0x0000, nullptr, nullptr, nullptr},
                                                 {0xFFFF, 0x0001, nullptr, nullptr, nullptr},
                                                 {0xFFFF, 0x1000, nullptr, nullptr, nullptr}};
tavra_bt_mesh_core_config_model_t g_models1[] = {{0xFFFF, 0x1000, nullptr, nullptr, nullptr}};

class MeshTransport : public MeshNodeTest {
 protected:
  void SetUp() override {
    MeshNodeTest::SetUp();
    g_stack = &stack_;
    g_done.clear();
    g_delivered.clear();
    g_remote_dev_key = nullptr;
    elements_[0].models_num = 3;
    elements_[0].models = g_models0;
    elements_[1].models_num = 1;
    elements_[1].models = g_models1;
    cfg_.elements_num = 2;
    cfg_.elements = elements_;
    lower_transport_real() = true;
    SetUpNode(kNode);
  }
  void TearDown() override {
    lower_transport_layer_reset();
    access_layer_reset();
    foundation_reset(FALSE);
    tavra_bt_mesh_core_set_dev_key_callback(nullptr);
    tavra_bt_mesh_core_transport_statistics_reset();
    MeshNodeTest::TearDown();
  }
  void SetUpNode(uint16_t addr) {
    mesh_create_node(MESH_CREATE_NODE_MEMORY_ONLY, nullptr);
    Provision(addr, kIv, kNetKey);
    ASSERT_EQ(mesh_set_dev_key(kDevKey.data(), FALSE), 0);
    ASSERT_EQ(mesh_set_app_key(0, 0, kAppKey.data(), kAppKeyIdx), 0);
    ASSERT_TRUE(foundation_init(&cfg_, Lookup, nullptr, nullptr, nullptr));
    Bind(0, 2, kAppKeyIdx);
    Bind(1, 0, kAppKeyIdx);
    keys_ = peer::K2(kNetKey, {0x00});
    peer_ = {keys_, kIv, kPeer, 0x000100, 4};
    tavra_bt_mesh_core_transport_statistics_reset();
    sent().clear();
    submitted().clear();
  }
  // Binds model m of element e to an application key.
  static void Bind(uint8_t e, uint8_t m, uint16_t app_key_idx) {
    UINT8 *p = foundation_config;
    for (uint8_t i = 0; i < e; i++)
      p += 4 + 47 * p[3];
    tFOUNDATION_NVM_MODEL *md = foundation_element_models((tFOUNDATION_NVM_ELEMENT *)p) + m;
    md->app_bind[md->app_bind_num++] = app_key_idx;
  }
  bool Receive(const Bytes &pdu) {
    return network_layer_handle(pdu.data(), UINT8(pdu.size()), -40, MESH_BEARER_ADV);
  }
  // The network PDUs sent so far, opened with the peer's keys.
  std::vector<peer::NetPdu> Opened(size_t from = 0) {
    std::vector<peer::NetPdu> out;
    for (size_t i = from; i < sent().size(); i++) {
      auto p = peer::DecryptNetPdu(keys_, kIv, sent()[i].pdu);
      EXPECT_TRUE(p) << i;
      if (p)
        out.push_back(*p);
    }
    return out;
  }
  // Starts a segmented transfer of `len` octets from the node to dst.
  tavra_bt_mesh_event_t *SendSegmented(uint16_t dst, size_t len) {
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, dst, 0xFFFF);
    Bytes payload(len);
    for (size_t i = 0; i < len; i++)
      payload[i] = uint8_t(i);
    EXPECT_TRUE(lower_transport_layer_send_seg_msg(0, 0, 0x00, payload.data(), UINT16(len), 0, 0,
                                                   MESH_SEC_TYPE_NET, kNode, dst, 5, 0,
                                                   TransportCompleted, e));
    return e;
  }
  // The SegO of each segment sent from index `from` on.
  std::vector<int> SegOs(size_t from) {
    std::vector<int> out;
    for (const peer::NetPdu &p : Opened(from))
      out.push_back(peer::ParseLower(p.transport, p.ctl)->seg_o);
    return out;
  }
  tavra_bt_mesh_core_config_element_t elements_[3]{};
  peer::NetKeys keys_;
  peer::TransportPeer peer_;
};

// ---- segmented send ----

// Never acknowledged: three transmissions 1000 ms apart, the completion 1000 ms after the third
// with the failure in tx_status. A second transfer to the same destination is refused.
TEST_F(MeshTransport, UnacknowledgedUnicastTransfer) {
  const uint64_t t0 = stack_.now();
  tavra_bt_mesh_event_t *e = SendSegmented(0x0042, 20);
  std::string trace = MeshTraceOf([&] {
    Bytes p(5, 1);
    EXPECT_FALSE(lower_transport_layer_send_seg_msg(0, 0, 0, p.data(), 5, 0, 0, MESH_SEC_TYPE_NET,
                                                    kNode, 0x0042, 5, 0, TransportCompleted,
                                                    nullptr));
  });
  EXPECT_NE(trace.find("! Send segments: already sending to dst:42"), std::string::npos) << trace;
  stack_.Run(3500);
  ASSERT_EQ(sent().size(), 6u);
  for (size_t i = 0; i < 6; i++) {
    const uint64_t want = t0 + 1000 * (i / 2);
    EXPECT_GE(sent()[i].at, want) << i;
    EXPECT_LE(sent()[i].at, want + 10) << i;
  }
  EXPECT_EQ(SegOs(0), (std::vector<int>{0, 1, 0, 1, 0, 1}));
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_EQ(g_done[0].p_event, e);
  EXPECT_GE(g_done[0].at, sent()[4].at + 1000);
  EXPECT_LE(g_done[0].at, sent()[4].at + 1010);
  EXPECT_EQ(g_done[0].tx_status, 1);
  EXPECT_EQ(lower_transport_layer_cb_cnt, 0);
}

// A partial acknowledgment: only the missing segment, 20 to 52 ms later, and still two
// transmissions after that.
TEST_F(MeshTransport, PartialAcknowledgment) {
  SendSegmented(0x0042, 30);  // three segments
  stack_.Run(100);
  ASSERT_EQ(sent().size(), 3u);
  peer_.src = 0x0042;
  const uint16_t seq_zero = uint16_t(lower_transport_layer_cb[0]->seqZero);
  const uint64_t t_ack = stack_.now();
  ASSERT_TRUE(Receive(
      peer_.Control(kNode, 0x00, {uint8_t(seq_zero >> 6), uint8_t(seq_zero << 2), 0, 0, 0, 0x05})));
  stack_.Run(4000);
  ASSERT_EQ(sent().size(), 6u);
  EXPECT_EQ(SegOs(3), (std::vector<int>{1, 1, 1}));
  EXPECT_GE(sent()[3].at - t_ack, 20u);
  EXPECT_LE(sent()[3].at - t_ack, 52u + 10);
  EXPECT_NEAR(double(sent()[4].at - sent()[3].at), 1000, 10);
  EXPECT_NEAR(double(sent()[5].at - sent()[4].at), 1000, 10);
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_EQ(g_done[0].tx_status, 1);
}

// BlockAck 0 ends the transfer at once as a failure; a full one as a success; to a group the
// transfer goes once, unacknowledged, and completes 1000 ms later.
TEST_F(MeshTransport, TransferEnds) {
  const struct {
    uint16_t dst;
    int ack;  // -1: none
    uint8_t status;
    uint64_t after;
  } cases[] = {{0x0042, 0, 1, 0}, {0x0042, 3, 0, 0}, {0xC000, -1, 0, 1000}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.ack);
    g_done.clear();
    sent().clear();
    SendSegmented(c.dst, 20);
    stack_.Run(5);
    const uint64_t t = stack_.now();
    if (c.ack >= 0) {
      peer_.src = c.dst;
      const uint16_t sz = lower_transport_layer_cb[0]->seqZero;
      ASSERT_TRUE(Receive(peer_.Control(
          kNode, 0x00, {uint8_t(sz >> 6), uint8_t(sz << 2), 0, 0, 0, uint8_t(c.ack)})));
    }
    stack_.Run(3500);
    EXPECT_EQ(sent().size(), 2u);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].tx_status, c.status);
    EXPECT_NEAR(double(g_done[0].at - t), double(c.after), 10);
  }
}

// ---- segmented receive ----

// 8.3.6's two segments at node 0x1201: delivered once to the configuration server, the
// acknowledgment sent at once with the random short delay; the same segment again (a new SEQ)
// brings the full acknowledgment again, and nothing more up.
TEST_F(MeshTransport, ReceivesTheSampleMessage) {
  NEED_SAMPLES();
  ASSERT_TRUE(Receive(S("8.3.6", "NetworkPDU.0")));
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(Receive(S("8.3.6", "NetworkPDU.1")));
  ASSERT_EQ(config_msgs().size(), 1u);
  const Bytes access = S("8.3.6", "AccessPayload");
  EXPECT_EQ(config_msgs()[0].opcode, access[0]);
  EXPECT_EQ(ToHex(config_msgs()[0].params), ToHex(Bytes(access.begin() + 1, access.end())));
  EXPECT_EQ(config_msgs()[0].src, kPeer);
  ASSERT_EQ(submitted().size(), 1u);
  EXPECT_EQ(submitted()[0].delay, MESH_ADV_DELAY_RANDOM_20_52);
  EXPECT_EQ(submitted()[0].repeat_times, 1);
  auto acks = Opened();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].ctl, 1);
  EXPECT_EQ(acks[0].src, kNode);
  EXPECT_EQ(acks[0].dst, kPeer);
  EXPECT_EQ(ToHex(acks[0].transport), "0026ac00000003");

  const Bytes again =
      peer::EncryptNetPdu(keys_, kIv, {0, 4, 0x3129AD, kPeer, kNode, S("8.3.6", "TransportPDU.1")});
  ASSERT_TRUE(Receive(again));
  stack_.Run(20);
  auto acks2 = Opened();
  ASSERT_EQ(acks2.size(), 2u);
  EXPECT_EQ(ToHex(acks2[1].transport), "0026ac00000003");
  EXPECT_EQ(config_msgs().size(), 1u);
}

// Malformed segments are dropped; a new SeqZero replaces the unfinished message; an incomplete
// message is forgotten 25 s after its last new segment, with no word about it.
TEST_F(MeshTransport, SegmentsDroppedReplacedForgotten) {
  const Bytes upper = peer::EncryptAccess(kAppKey, true, 0x200, kPeer, kNode, kIv,
                                          Hex("8204"
                                              "0102030405060708090a0b0c0d0e0f10"));
  auto segs = peer::LowerPdus(upper, false, 0x66, 0x200);
  ASSERT_EQ(segs.size(), 2u);
  Bytes bad_o = segs[0];
  bad_o[3] = uint8_t((2 << 5) | 1);  // SegO 2 above SegN 1
  Bytes long_seg = segs[0];
  long_seg.push_back(0);  // 13 octets
  uint32_t seq = 0x200;
  for (const Bytes &b : {bad_o, long_seg})
    Receive(peer::EncryptNetPdu(keys_, kIv, {0, 4, seq++, kPeer, kNode, b}));
  EXPECT_EQ(lower_transport_layer_cb_cnt, 0);

  // The first segment of one message, then both of a newer one: the newer is delivered.
  ASSERT_TRUE(Receive(peer::EncryptNetPdu(keys_, kIv, {0, 4, seq++, kPeer, kNode, segs[0]})));
  const uint32_t seq2 = 0x300;
  const Bytes upper2 = peer::EncryptAccess(kAppKey, true, seq2, kPeer, kNode, kIv,
                                           Hex("8204"
                                               "1112131415161718191a1b1c1d1e1f20"));
  auto segs2 = peer::LowerPdus(upper2, false, 0x66, seq2);
  for (size_t i = 0; i < segs2.size(); i++)
    ASSERT_TRUE(Receive(
        peer::EncryptNetPdu(keys_, kIv, {0, 4, uint32_t(seq2 + i), kPeer, kNode, segs2[i]})));
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].opcode, 0x8204);
  EXPECT_EQ(ToHex(g_delivered[0].params), "1112131415161718191a1b1c1d1e1f20");

  // A lone first segment: one partial acknowledgment 250 ms later, then gone after 25 s.
  peer_.src = 0x0044;
  const Bytes upper3 = peer::EncryptAccess(kAppKey, true, 0x400, 0x0044, kNode, kIv,
                                           Hex("8204"
                                               "2122232425262728292a2b2c2d2e2f30"));
  sent().clear();
  ASSERT_TRUE(Receive(peer::EncryptNetPdu(
      keys_, kIv, {0, 4, 0x400, 0x0044, kNode, peer::LowerPdus(upper3, false, 0x66, 0x400)[0]})));
  stack_.Run(24900);
  EXPECT_EQ(lower_transport_layer_cb_cnt, 2);  // the delivered message waits out its time too
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(ToHex(Opened()[0].transport).substr(6), "00000001");
  stack_.Run(200);
  EXPECT_EQ(lower_transport_layer_cb_cnt, 0);
  EXPECT_EQ(sent().size(), 1u);
}

// A later segment whose SegN differs from its message's is dropped before it is copied.
TEST_F(MeshTransport, SegNMismatchDropped) {
  const Bytes upper = peer::EncryptAccess(kAppKey, true, 0x500, kPeer, kNode, kIv, Bytes(30, 7));
  auto segs = peer::LowerPdus(upper, false, 0x66, 0x500);  // SegN 2
  ASSERT_TRUE(Receive(peer::EncryptNetPdu(keys_, kIv, {0, 4, 0x500, kPeer, kNode, segs[0]})));
  Bytes far = segs[2];
  far[2] = uint8_t((far[2] & 0xFC) | 0x03);
  far[3] = uint8_t((31 & 7) << 5 | 31);  // SegO 31 of SegN 31
  std::string trace = MeshTraceOf([&] {
    Receive(peer::EncryptNetPdu(keys_, kIv, {0, 4, 0x501, kPeer, kNode, far}));
  });
  EXPECT_NE(trace.find("differs"), std::string::npos) << trace;
  ASSERT_EQ(lower_transport_layer_cb_cnt, 1);
  EXPECT_EQ(lower_transport_layer_cb[0]->blockAck, 1u);
}

// The network PDUs of a two-segment access message from src under the application key:
// SeqAuth seq_auth, the segments under SEQs from `seq` on, IV index iv.
std::vector<Bytes> TwoSegments(const peer::NetKeys &keys, uint16_t src, uint32_t seq_auth,
                               uint32_t seq, uint32_t iv) {
  const Bytes upper = peer::EncryptAccess(kAppKey, true, seq_auth, src, kNode, iv,
                                          Hex("8204"
                                              "0102030405060708090a0b0c0d0e0f10"));
  std::vector<Bytes> out;
  for (const Bytes &seg : peer::LowerPdus(upper, false, 0x66, seq_auth))
    out.push_back(peer::EncryptNetPdu(keys, iv, {0, 4, seq++, src, kNode, seg}));
  return out;
}

// All 8 blocks busy: a ninth source's message is dropped, and only counts as seen once it got
// a block: its retransmission after the blocks freed up is taken and acknowledged.
TEST_F(MeshTransport, MessageWithoutABlockIsNotSeen) {
  for (uint16_t i = 0; i < LOWER_TRANSPORT_CB_MAX; i++)
    ASSERT_TRUE(Receive(TwoSegments(keys_, uint16_t(0x0100 + i), 0x40, 0x40, kIv)[0]));
  ASSERT_EQ(lower_transport_layer_cb_cnt, LOWER_TRANSPORT_CB_MAX);
  const uint16_t ninth = 0x0108;
  for (const Bytes &pdu : TwoSegments(keys_, ninth, 0x40, 0x40, kIv))
    Receive(pdu);
  EXPECT_TRUE(g_delivered.empty());
  stack_.Run(LOWER_TRANSPORT_INCOMPLETE_MS + 100);
  ASSERT_EQ(lower_transport_layer_cb_cnt, 0);
  sent().clear();
  for (const Bytes &pdu : TwoSegments(keys_, ninth, 0x40, 0x42, kIv))
    ASSERT_TRUE(Receive(pdu));
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].src, ninth);
  auto acks = Opened();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].dst, ninth);
  EXPECT_EQ(ToHex(acks[0].transport).substr(6), "00000003");
}

// After an IV update a peer starts its SEQ again at 0: its segmented messages are taken although
// their SeqAuth is below the last one seen under the previous IV index.
TEST_F(MeshTransport, SegmentedAfterIvUpdate) {
  iv_real() = true;
  for (const Bytes &pdu : TwoSegments(keys_, kPeer, 0x500, 0x500, kIv))
    ASSERT_TRUE(Receive(pdu));
  ASSERT_EQ(g_delivered.size(), 1u);
  ASSERT_TRUE(iv_updt_handle(TRUE, kIv + 1, TRUE));
  ASSERT_TRUE(iv_updt_handle(FALSE, kIv + 1, TRUE));
  ASSERT_EQ(mesh_core_get_iv_index(), kIv + 1);
  for (const Bytes &pdu : TwoSegments(keys_, kPeer, 0x10, 0x10, kIv + 1))
    ASSERT_TRUE(Receive(pdu));
  EXPECT_EQ(g_delivered.size(), 2u);
  // An older message under the new index is still refused.
  for (const Bytes &pdu : TwoSegments(keys_, kPeer, 0x08, 0x12, kIv + 1))
    Receive(pdu);
  EXPECT_EQ(g_delivered.size(), 2u);
}

// A completed message's block is kept for repeats of its segments, but a later message that
// reuses its SeqZero is a new message: 0x2000 further on, or the same SeqAuth under the next IV
// index. Each is acknowledged and delivered.
TEST_F(MeshTransport, SeqZeroReusedByALaterMessage) {
  iv_real() = true;
  const struct {
    const char *what;
    uint32_t seq_auth, iv;
  } cases[] = {{"SEQ 0x1000", 0x1000, kIv},
               {"SEQ 0x3000, three seconds on", 0x3000, kIv},
               {"SEQ 0x3000 under the next IV index", 0x3000, kIv + 1}};
  size_t n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.iv != mesh_core_get_iv_index()) {
      ASSERT_TRUE(iv_updt_handle(TRUE, c.iv, TRUE));
      ASSERT_TRUE(iv_updt_handle(FALSE, c.iv, TRUE));
    }
    for (const Bytes &pdu : TwoSegments(keys_, kPeer, c.seq_auth, c.seq_auth, c.iv))
      ASSERT_TRUE(Receive(pdu));
    EXPECT_EQ(g_delivered.size(), ++n);
    stack_.Run(3000);
  }
}

// The replay list at the network entry: an old SEQ, and the 201st source.
TEST_F(MeshTransport, ReplayList) {
  const Bytes t = {0x00, 1, 2, 3, 4, 5};
  ASSERT_TRUE(Receive(peer::EncryptNetPdu(keys_, kIv, {0, 4, 10, kPeer, kNode, t})));
  std::string trace = MeshTraceOf([&] {
    Receive(peer::EncryptNetPdu(keys_, kIv, {0, 4, 9, kPeer, kNode, t}));
  });
  EXPECT_NE(trace.find("! RPL: drop msg. cache-SEQ:8000000a"), std::string::npos) << trace;
  for (uint16_t src = 0x0100; mesh_core_rpl_cnt < 200; src++)
    ASSERT_TRUE(lower_transport_layer_cache_valid(src, 1, FALSE, FALSE, FALSE));
  trace = MeshTraceOf([&] {
    Receive(peer::EncryptNetPdu(keys_, kIv, {0, 4, 1, 0x0999, kNode, t}));
  });
  EXPECT_NE(trace.find("! RPL: drop msg. RPL is full"), std::string::npos) << trace;
}

// ---- access send ----

// 8.3.6's message from node 0x0003 with the remote node's device key: exactly its two
// segments and network PDUs.
TEST_F(MeshTransport, SendsTheSampleMessage) {
  NEED_SAMPLES();
  SetUpNode(kPeer);
  g_remote_dev_key = kDevKey.data();
  tavra_bt_mesh_core_set_dev_key_callback(RemoteDevKey);
  mesh_core_sequence_number = 0x3129AB;
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x0001, kNode, 0xFFFF);
  ASSERT_NE(e, nullptr);
  e->opcode = 0x00;
  e->ttl = 4;
  const Bytes access = S("8.3.6", "AccessPayload");
  tavra_bt_mesh_core_send(e, access.data() + 1, UINT16(access.size() - 1), TransportCompleted);
  stack_.Run(20);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(ToHex(sent()[0].pdu), ToHex(S("8.3.6", "NetworkPDU.0")));
  EXPECT_EQ(ToHex(sent()[1].pdu), ToHex(S("8.3.6", "NetworkPDU.1")));
}

// Application-key messages to all nodes and to a virtual address open with the peer's OpenSSL
// (AKF 1, AID 0x26, the label as additional data); upper PDUs of 15 octets go unsegmented, 16
// segmented, and a 2-octet one segmented when asked; a vendor opcode goes as C1 34 12.
TEST_F(MeshTransport, AccessMessagesOnTheWire) {
  const Bytes label = Hex("0073e7e4d8b9440faf8415df4c56c0e1");
  const uint16_t virt = foundation_add_virt_addr_uuid(label.data());
  ASSERT_NE(virt, 0);
  const struct {
    uint16_t dst;
    uint16_t company, opcode;
    size_t params;
    bool force_seg;
    bool segmented;
    Bytes op;
  } cases[] = {{0xFFFF, 0xFFFF, 0x8204, 9, false, false, {0x82, 0x04}},  // 11 + 4 = 15
               {0xFFFF, 0xFFFF, 0x8204, 10, false, true, {0x82, 0x04}},  // 16
               {virt, 0xFFFF, 0x8201, 0, true, true, {0x82, 0x01}},      // 2 octets, asked
               {0xFFFF, 0x1234, 0x01, 1, false, false, {0xC1, 0x34, 0x12}}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.params);
    sent().clear();
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, c.company, 0x1000, c.dst, kAppKeyIdx);
    ASSERT_NE(e, nullptr);
    e->opcode = c.opcode;
    e->send_segmented = c.force_seg;
    const uint32_t seq = mesh_core_sequence_number;
    const Bytes params(c.params, 0x5A);
    tavra_bt_mesh_core_send(e, params.data(), UINT16(params.size()), TransportCompleted);
    stack_.Run(2500);
    auto pdus = Opened();
    ASSERT_FALSE(pdus.empty());
    peer::Reassembly r;
    Bytes upper;
    auto first = peer::ParseLower(pdus[0].transport, false);
    EXPECT_EQ(first->seg, c.segmented);
    EXPECT_EQ(first->hdr, 0x66);
    if (c.segmented) {
      for (auto &p : pdus)
        r.Add(*peer::ParseLower(p.transport, false), false);
      ASSERT_TRUE(r.complete());
      upper = r.upper();
    } else {
      upper = first->data;
    }
    auto plain = peer::DecryptAccess(kAppKey, true, seq, kNode, c.dst, kIv, upper,
                                     c.dst == virt ? label : Bytes{});
    ASSERT_TRUE(plain);
    Bytes want = c.op;
    want.insert(want.end(), params.begin(), params.end());
    EXPECT_EQ(ToHex(*plain), ToHex(want));
  }
}

// Two labels of one virtual address in the node's table: a message to that address under
// either label is opened and delivered to the model subscribed to it.
TEST_F(MeshTransport, LabelsSharingAnAddress) {
  const Bytes label = Hex("0073e7e4d8b9440faf8415df4c56c0e1");
  const uint16_t virt = foundation_add_virt_addr_uuid(label.data());
  ASSERT_NE(virt, 0);
  const Bytes twin = Hex("00112233445566778899aabbccddeeff");
  ASSERT_NE(foundation_add_virt_addr(virt, twin.data()), 0xFF);
  tFOUNDATION_NVM_MODEL *md =
      foundation_element_models((tFOUNDATION_NVM_ELEMENT *)foundation_config) + 2;
  md->subs_list[md->subs_num++] = virt;
  for (const Bytes *l : {&label, &twin}) {
    g_delivered.clear();
    for (const Bytes &pdu : peer_.Access(virt, Hex("820401"), kAppKey, true, 0x26, false, *l))
      ASSERT_TRUE(Receive(pdu));
    ASSERT_EQ(g_delivered.size(), 1u) << ToHex(*l);
    EXPECT_EQ(g_delivered[0].dst, virt);
  }
}

// Refusals end with the completion 1 ms later, tx_status 1, and nothing sent: an access PDU of
// 381 octets, a device key from a model that may not use it.
TEST_F(MeshTransport, RefusedSends) {
  const struct {
    uint16_t model;
    uint16_t key;
    size_t params;
    const char *trace;
  } cases[] = {{0x1000, kAppKeyIdx, 379, nullptr},
               {0x1000, 0xFFFF, 2, "Core Send: ignore dev key with Model:1000 opcode:8201"}};
  for (auto &c : cases) {
    g_done.clear();
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, c.model, 0x0042, c.key);
    ASSERT_NE(e, nullptr);
    e->opcode = 0x8201;
    const Bytes params(c.params, 1);
    const uint64_t t = stack_.now();
    std::string trace = MeshTraceOf([&] {
      tavra_bt_mesh_core_send(e, params.data(), UINT16(params.size()), TransportCompleted);
    });
    if (c.trace != nullptr) {
      EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
    }
    EXPECT_TRUE(g_done.empty());
    stack_.Run(30);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_LE(g_done[0].at - t, 10u);
    EXPECT_EQ(g_done[0].tx_status, 1);
    EXPECT_TRUE(sent().empty());
  }
  // 380 octets are taken: 384 with the TransMIC, 32 segments.
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, 0xC000, kAppKeyIdx);
  e->opcode = 0x8201;
  const Bytes params(378, 1);
  tavra_bt_mesh_core_send(e, params.data(), 378, TransportCompleted);
  stack_.Run(10);
  EXPECT_EQ(sent().size(), 32u);
}

// Retransmit count 2, steps 3: three sends, each 200 ms after the completion of the one
// before, then one completion.
TEST_F(MeshTransport, AccessRetransmissions) {
  node_nv_data.state.state_net_trans = 0;  // one transmission per send
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, 0x0042, kAppKeyIdx);
  e->opcode = 0x8201;
  e->retrans_cnt = 2;
  e->retrans_time = 3;
  tavra_bt_mesh_core_send(e, nullptr, 0, TransportCompleted);
  stack_.Run(1500);
  ASSERT_EQ(sent().size(), 3u);
  const auto &shots = stack_.one_shots();
  ASSERT_EQ(shots.size(), 3u);
  for (size_t i = 1; i < 3; i++)
    EXPECT_NEAR(double(sent()[i].at - shots[i - 1].at), 200, 10) << i;
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_EQ(g_done[0].tx_status, 0);
}

// A reply goes once, 20 to 52 ms after the send; to a request sent to a group, 20 to 501 ms
// and from the element's unicast address. A message to an own element is delivered inside,
// once, and nothing goes on air.
TEST_F(MeshTransport, RepliesAndOwnElements) {
  for (uint16_t request_dst : {kNode, uint16_t(0xC001)}) {
    sent().clear();
    g_done.clear();
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, 0x0042, kAppKeyIdx);
    e->src = 0x0042;
    e->dst = request_dst;
    e->opcode = 0x8204;
    e->retrans_cnt = 2;
    tavra_bt_mesh_create_reply_event(e);
    const uint64_t t = stack_.now();
    const Bytes params = {0x01};
    tavra_bt_mesh_core_send(e, params.data(), 1, TransportCompleted);
    stack_.Run(1000);
    ASSERT_EQ(sent().size(), 1u);
    auto pdus = Opened();
    EXPECT_EQ(pdus[0].src, kNode);
    EXPECT_EQ(pdus[0].dst, 0x0042);
    const uint64_t first_shot = stack_.one_shots()[stack_.one_shots().size() - 3].at;
    EXPECT_GE(first_shot - t, 20u);
    EXPECT_LE(first_shot - t, request_dst == kNode ? 52u + 5 : 501u + 5);
    ASSERT_EQ(g_done.size(), 1u);
  }

  g_done.clear();
  sent().clear();
  tavra_bt_mesh_event_t *e =
      tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, uint16_t(kNode + 1), kAppKeyIdx);
  e->opcode = 0x8201;
  e->retrans_cnt = 2;
  tavra_bt_mesh_core_send(e, nullptr, 0, TransportCompleted);
  stack_.Run(1000);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(g_done.size(), 1u);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].element, 1);
  EXPECT_EQ(g_delivered[0].src, kNode);
}

// An AID that two keys share: the lower slot that decrypts takes the message.
TEST_F(MeshTransport, AidSharedByTwoKeys) {
  const Bytes other = Hex("00112233445566778899aabbccddeeff");
  ASSERT_EQ(mesh_set_app_key_and_id(1, 0, other.data(), 0x26, 0x0100), 0);
  ASSERT_EQ(mesh_set_app_key_and_id(2, 0, kAppKey.data(), 0x26, 0x0200), 0);
  Bind(0, 2, 0x0100);
  Bind(0, 2, 0x0200);
  for (const Bytes *key : {&other, &kAppKey}) {
    g_delivered.clear();
    for (const Bytes &pdu : peer_.Access(kNode, Hex("820401"), *key, true, 0x26))
      ASSERT_TRUE(Receive(pdu));
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].app_key_idx, key == &other ? 0x0100 : kAppKeyIdx);
  }
}

// A received heartbeat counts for the subscription's source only, updates the hops and
// reaches the application; once the period has passed it is dropped and the period ends.
TEST_F(MeshTransport, HeartbeatsReceived) {
  mesh_heartbeat_subs_t &hs = node_nv_data.heartbeat_subs;
  hs = {};
  hs.src = 0x0042;
  hs.dst = kNode;
  hs.period_log = 3;  // 4 s
  hs.min_hops = 0x7F;
  hs.start_time = stack_.now() / 1000;
  peer_.src = 0x0042;
  peer_.ttl = 3;
  ASSERT_TRUE(Receive(peer_.Control(kNode, 0x0A, {0x05, 0x00, 0x03})));
  EXPECT_EQ(hs.count, 1);
  EXPECT_EQ(hs.min_hops, 3);
  EXPECT_EQ(hs.max_hops, 3);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].opcode, 0x0A);
  EXPECT_EQ(ToHex(g_delivered[0].params), "0003");
  peer_.src = 0x0043;
  std::string trace = MeshTraceOf([&] { Receive(peer_.Control(kNode, 0x0A, {0x05, 0x00, 0x03})); });
  EXPECT_NE(trace.find("Subs not configured to receive"), std::string::npos) << trace;
  EXPECT_EQ(hs.count, 1);
  stack_.Run(4000);
  peer_.src = 0x0042;
  trace = MeshTraceOf([&] { Receive(peer_.Control(kNode, 0x0A, {0x05, 0x00, 0x03})); });
  EXPECT_NE(trace.find("Period is passed"), std::string::npos) << trace;
  EXPECT_EQ(hs.period_log, 0);
  EXPECT_EQ(g_delivered.size(), 1u);
}

// Cancelling a send ends its transfer without the completion; the event stays with the caller.
TEST_F(MeshTransport, CancelledSend) {
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, 0x0042, kAppKeyIdx);
  e->opcode = 0x8202;
  const Bytes params(20, 3);
  tavra_bt_mesh_core_send(e, params.data(), UINT16(params.size()), TransportCompleted);
  stack_.Run(5);
  ASSERT_EQ(lower_transport_layer_cb_cnt, 1);
  tavra_bt_mesh_core_cancel_send(e);
  EXPECT_EQ(lower_transport_layer_cb_cnt, 0);
  stack_.Run(4000);
  EXPECT_TRUE(g_done.empty());
  tavra_bt_mesh_release_event(e);
}

// The core's reset ends every send it keeps exactly once, with the sender's completion and
// tx_status 1, wherever the send waits: refused (its completion due 1 ms later), its advert
// queued, its segments in flight, its next access-level retransmission timed. A send without
// a completion that waits for a retransmission is released (the leak check sees it).
TEST_F(MeshTransport, ResetEndsKeptSends) {
  const struct {
    const char *what;
    size_t params;
    uint8_t retrans_cnt;
    uint32_t run_ms;
  } cases[] = {{"refused", 379, 0, 0},
               {"advert queued", 1, 0, 0},
               {"segments in flight", 20, 0, 5},
               {"retransmission timed", 1, 2, 100}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_done.clear();
    tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, 0x0042, kAppKeyIdx);
    ASSERT_NE(e, nullptr);
    e->opcode = 0x8202;
    e->retrans_cnt = c.retrans_cnt;
    const Bytes params(c.params, 3);
    tavra_bt_mesh_core_send(e, params.data(), UINT16(params.size()), TransportCompleted);
    stack_.Run(c.run_ms);
    ASSERT_TRUE(g_done.empty());
    lower_transport_layer_reset();
    mesh_utils_reset();
    access_layer_reset();
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].p_event, e);
    EXPECT_EQ(g_done[0].tx_status, 1);
    stack_.Run(5000);
    EXPECT_EQ(g_done.size(), 1u) << "once";
    EXPECT_TRUE(access_layer_is_idle());
  }
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, 0x0042, kAppKeyIdx);
  e->opcode = 0x8202;
  e->retrans_cnt = 2;
  tavra_bt_mesh_core_send(e, nullptr, 0, nullptr);
  stack_.Run(100);
  ASSERT_FALSE(access_layer_is_idle());
  access_layer_reset();
  EXPECT_TRUE(access_layer_is_idle());

  // A sender that cancels (and releases) its other send from the first completion takes that
  // one out of the reset: one completion, no second end of a released event.
  g_done.clear();
  static tavra_bt_mesh_event_t *other;
  tavra_bt_mesh_event_t *sends[2];
  for (int i = 0; i < 2; i++) {
    sends[i] = tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, uint16_t(0x0042 + i), kAppKeyIdx);
    sends[i]->opcode = 0x8202;
    tavra_bt_mesh_core_send(sends[i], nullptr, 0, [](tavra_bt_mesh_event_t *p) {
      if (other != nullptr && other != p) {
        tavra_bt_mesh_core_cancel_send(other);
        tavra_bt_mesh_release_event(other);
      }
      other = nullptr;
      TransportCompleted(p);
    });
  }
  other = sends[0];
  access_layer_reset();
  EXPECT_EQ(g_done.size(), 1u);
  EXPECT_TRUE(access_layer_is_idle());
}

// A copy has a group list of its own: either event may be released first. A reply of an
// event with no opcode is the event unchanged.
TEST_F(MeshTransport, EventCopiesAndReplies) {
  tavra_bt_mesh_event_t *e = tavra_bt_mesh_create_event(1, 0xFFFF, 0x1000, 0x0042, kAppKeyIdx);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->src, kNode + 1);
  e->group_list = (UINT16 *)tavra_bt_get_buffer(4);
  e->group_list[0] = 0xC001;
  e->group_list[1] = 0xC002;
  e->num_in_group = 2;
  e->retrans_cnt = 3;
  tavra_bt_mesh_event_t *c = tavra_bt_mesh_copy_event(e);
  ASSERT_NE(c, nullptr);
  tavra_bt_mesh_release_event(e);
  EXPECT_EQ(c->retrans_cnt, 0);
  ASSERT_EQ(c->num_in_group, 2);
  EXPECT_EQ(c->group_list[1], 0xC002);
  EXPECT_EQ(tavra_bt_mesh_create_reply_event(c), c);
  EXPECT_EQ(c->dst, 0x0042);
  EXPECT_EQ(c->reply, 0);
  tavra_bt_mesh_release_event(c);
  EXPECT_EQ(tavra_bt_mesh_create_event(0, 0xFFFF, 0x1000, 0x0042, 0x0999), nullptr);
}

}  // namespace
}  // namespace zivo::mesh_test
