// The node's Configuration Server as the tests of the configuration messages see it: a
// provisioned node of two elements (configuration and health servers, generic on/off and level
// servers on the first, on/off on the second); each request goes to the dispatcher, each answer
// is read back as the network PDUs that leave, opened with the peer's keys and the node's device
// key.
#ifndef ZIVO_TESTS_MESH_MESH_CONFIG_SERVER_FIXTURE_H
#define ZIVO_TESTS_MESH_MESH_CONFIG_SERVER_FIXTURE_H

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mesh/core/access_layer.h"
#include "mesh/core/foundation_cfg.h"
#include "mesh/core/lower_transport.h"
#include "mesh/core/mesh_core_api.h"
#include "mesh_node_fixture.h"
#include "mesh_transport_peer.h"

namespace zivo::mesh_test {
namespace cfg_server {

namespace peer = zivo::test::mesh;
using peer::Hex;
using peer::ToHex;
using namespace sample;

constexpr uint16_t kClient = 0x0042;
inline const Bytes kKey1 = Hex("00112233445566778899aabbccddeeff");
inline const Bytes kKey2 = Hex("ffeeddccbbaa99887766554433221100");

inline Bytes Le16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
// AppKey Add/Update parameters: the packed index pair, then the key.
inline Bytes KeyPair(uint16_t net, uint16_t app, const Bytes &key = {}) {
  return Cat({{uint8_t(net), uint8_t((net >> 8) | (app << 4)), uint8_t(app >> 4)}, key});
}

class MeshConfigServer : public MeshNodeTest {
 protected:
  void SetUp() override {
    MeshNodeTest::SetUp();
    models0_[0] = {0xFFFF, 0x0000, nullptr, nullptr, nullptr};
    models0_[1] = {0xFFFF, 0x0002, nullptr, nullptr, nullptr};
    models0_[2] = {0xFFFF, 0x1000, nullptr, nullptr, nullptr};
    models0_[3] = {0xFFFF, 0x1002, nullptr, nullptr, nullptr};
    models1_[0] = {0xFFFF, 0x1000, nullptr, nullptr, nullptr};
    elements_[0].location = 0x0106;
    elements_[0].models_num = 4;
    elements_[0].models = models0_;
    elements_[1].models_num = 1;
    elements_[1].models = models1_;
    cfg_.company_id = 0x0FFF;
    cfg_.product_id = 0x301D;
    cfg_.vendor_id = 0x0001;
    cfg_.elements_num = 2;
    cfg_.elements = elements_;
    Provision(kNode, kIv, kNetKey);
    ASSERT_EQ(mesh_set_dev_key(kDevKey.data(), FALSE), 0);
    ASSERT_TRUE(foundation_init(&cfg_, nullptr, nullptr, nullptr, nullptr));
    config_server_real() = true;
    foundation_rcv_sec_type = -2;  // the request came under the network's credentials
    keys_ = peer::K2(kNetKey, {0x00});
  }
  void TearDown() override {
    foundation_msg_handler_reset();
    lower_transport_layer_reset();
    access_layer_reset();
    foundation_reset(FALSE);
    mesh_core_use_one_net_key = FALSE;
    MeshNodeTest::TearDown();
  }
  // One request from the client; the access messages the node answered with.
  std::vector<Bytes> Ask(uint16_t opcode, const Bytes &params) {
    foundation_handle_int(kClient, 5, opcode, params.data(), uint16_t(params.size()));
    return Replies();
  }
  // One answer expected; its hex form ("" when none or several).
  std::string Answer(uint16_t opcode, const Bytes &params) {
    auto r = Ask(opcode, params);
    return r.size() == 1 ? ToHex(r[0]) : "";
  }
  // The answers sent since the last call, decrypted; reply_seqs_ gets the SEQ (SeqAuth) each
  // was encrypted under.
  std::vector<Bytes> Replies() {
    stack_.Run(600);
    std::vector<Bytes> out;
    std::map<uint16_t, peer::Reassembly> segmented;
    std::map<uint16_t, uint32_t> seq_auth;
    reply_seqs_.clear();
    for (; seen_ < sent().size(); seen_++) {
      auto net = peer::DecryptNetPdu(keys_, kIv, sent()[seen_].pdu);
      if (!net || net->ctl || !seqs_.insert(net->seq).second)
        continue;
      EXPECT_EQ(net->dst, kClient);
      EXPECT_EQ(net->ttl, node_nv_data.state.state_default_ttl);
      auto lower = peer::ParseLower(net->transport, false);
      if (!lower)
        continue;
      uint32_t seq = net->seq;
      Bytes upper = lower->data;
      if (lower->seg) {
        peer::Reassembly &r = segmented[lower->seq_zero];
        // SeqAuth: the SEQ of the segment with its low 13 bits replaced by SeqZero, one
        // 8192 step back when that lies above the segment's SEQ.
        if (!seq_auth.count(lower->seq_zero)) {
          uint32_t auth = (net->seq & ~0x1FFFu) | lower->seq_zero;
          if (auth > net->seq)
            auth -= 0x2000;
          seq_auth[lower->seq_zero] = auth;
        }
        if (r.complete() || !r.Add(*lower, false) || !r.complete())
          continue;
        seq = seq_auth[lower->seq_zero];
        upper = r.upper();
        // The client acknowledges every segment, so the next answer may be segmented too.
        lower_transport_layer_on_seg_ack(0, lower->seq_zero, kClient, r.block_ack());
      }
      auto access = peer::DecryptAccess(kDevKey, false, seq, kNode, kClient, kIv, upper);
      EXPECT_TRUE(access);
      if (access) {
        out.push_back(*access);
        reply_seqs_.push_back(seq);
      }
    }
    return out;
  }
  static tFOUNDATION_NVM_MODEL *Model(uint8_t e, uint8_t m) {
    UINT8 *p = foundation_config;
    for (uint8_t i = 0; i < e; i++)
      p += 4 + 47 * p[3];
    return foundation_element_models((tFOUNDATION_NVM_ELEMENT *)p) + m;
  }
  int NewKeys() {
    int n = 0;
    for (int i = 0; i < 4; i++)
      n += (node_nv_data.state.net_key_bitmask >> i & 1) &&
           (node_nv_net_key[i].global_idx & MESH_KEY_IDX_NEW_KEY);
    return n;
  }
  tavra_bt_mesh_core_config_model_t models0_[4], models1_[1];
  tavra_bt_mesh_core_config_element_t elements_[2]{};
  peer::NetKeys keys_;
  size_t seen_ = 0;
  std::set<uint32_t> seqs_;
  std::vector<uint32_t> reply_seqs_;
};

}  // namespace cfg_server
}  // namespace zivo::mesh_test

#endif
