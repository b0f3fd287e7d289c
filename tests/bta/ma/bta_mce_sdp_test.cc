/* The message access server records of a peer, searched by the real SDP client with the test
 * as the peer's SDP server: the search's request, the record chosen for an instance and how
 * it is reached, and the list of a peer's instances. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/ma/bta_mce_int.h"
#include "fake_gki.h"
#include "sdp_fakes.h"
#include "sdp_peer.h"
#include "stack/sdp/sdp_int.h"

namespace {

namespace s = zivo::sdp;
using s::Bytes;

constexpr uint16_t kCid = 0x0040;
std::vector<UINT16> g_results;
void Cb(UINT16 result) { g_results.push_back(result); }

/* A MAS record: version 0 leaves the profile descriptor out; scn 0 the RFCOMM element; psm
 * bytes empty the PSM attribute; inst -1 the instance id. */
s::Record Mas(uint32_t handle, int inst, uint16_t version, uint8_t scn, Bytes psm = {},
              int features = -1, const std::string &name = "SMS/MMS") {
  s::Record r;
  r.handle = handle;
  r.attrs.push_back({0x0001, s::Seq({s::Uuid16(0x1132)})});
  if (scn != 0)
    r.attrs.push_back({0x0004, s::Seq({s::Seq({s::Uuid16(0x0100)}),
                                       s::Seq({s::Uuid16(0x0003), s::Uint8(scn)}),
                                       s::Seq({s::Uuid16(0x0008)})})});
  else
    r.attrs.push_back({0x0004, s::Seq({s::Seq({s::Uuid16(0x0100)}), s::Seq({s::Uuid16(0x0008)})})});
  if (version != 0)
    r.attrs.push_back({0x0009, s::Seq({s::Seq({s::Uuid16(0x1134), s::Uint16(version)})})});
  r.attrs.push_back({0x0100, s::Text(name)});
  if (!psm.empty())
    r.attrs.push_back({0x0200, psm});
  if (inst >= 0)
    r.attrs.push_back({0x0315, s::Uint8((uint8_t)inst)});
  r.attrs.push_back({0x0316, s::Uint8(0x0F)});
  if (features >= 0)
    r.attrs.push_back({0x0317, s::Uint32((uint32_t)features)});
  return r;
}

class MceSdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    sdpfake::Reset();
    sdp_init();
    g_results.clear();
    memset(mem_, 0, sizeof(mem_));
  }
  void TearDown() override {
    for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
      if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
        sdpu_release_ccb(&sdp_cb.ccb[i]);
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }
  tSDP_DISCOVERY_DB *Db() { return reinterpret_cast<tSDP_DISCOVERY_DB *>(mem_); }

  /* Runs the search against the records; returns the request the client sent first. */
  s::ParsedPdu Search(const std::vector<s::Record> &records) {
    EXPECT_TRUE(bta_mce_init_mas_db(Db(), sizeof(mem_)));
    EXPECT_TRUE(SDP_ServiceSearchAttributeRequest(peer_, Db(), Cb));
    sdpfake::g.reg.pL2CA_ConnectCfm_Cb(kCid, 0);
    tL2CAP_CFG_INFO peer = {}, ok = {};
    sdpfake::g.reg.pL2CA_ConfigInd_Cb(kCid, &peer);
    sdpfake::g.reg.pL2CA_ConfigCfm_Cb(kCid, &ok);
    Bytes first = sdpfake::TakeSent();
    Bytes req = first;
    for (int i = 0; i < 16 && !req.empty(); i++) {
      sdpfake::Receive(kCid, s::AnswerRequest(records, req));
      req = sdpfake::TakeSent();
    }
    sdpfake::g.reg.pL2CA_DisconnectCfm_Cb(kCid, 0);
    EXPECT_EQ(g_results, (std::vector<UINT16>{SDP_SUCCESS}));
    return s::ParsePdu(first);
  }

  alignas(8) UINT8 mem_[BTA_MCE_DISC_SIZE];
  BD_ADDR peer_ = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
};

TEST_F(MceSdpTest, RequestAsksTheMasClassAndItsAttributesInOrder) {
  s::ParsedPdu pdu = Search({Mas(0x10001, 0, 0x0101, 5)});
  ASSERT_EQ(0x06, pdu.id);
  Bytes want = s::Seq({s::Uuid16(0x1132)});
  ASSERT_GE(pdu.params.size(), want.size());
  EXPECT_EQ(want, Bytes(pdu.params.begin(), pdu.params.begin() + want.size()));
  // The SDP layer keeps the attribute ids in ascending order, as they go on the wire.
  EXPECT_EQ((std::vector<UINT16>{0x0001, 0x0004, 0x0009, 0x0100, 0x0200, 0x0315, 0x0316, 0x0317}),
            std::vector<UINT16>(Db()->attr_filters, Db()->attr_filters + Db()->num_attr_filters));
}

TEST_F(MceSdpTest, InstanceRecordAndHowItIsReached) {
  Search({
      Mas(0x10001, 1, 0x0100, 0),                              // 1.0 without RFCOMM: skipped
      Mas(0x10002, 1, 0x0102, 4, s::Uint16(0x1002)),           // even PSM: skipped
      Mas(0x10003, 1, 0x0102, 4, s::Uint16(0x1101)),           // bit 8 set: skipped
      Mas(0x10004, 1, 0x0102, 4, s::Uint8(0x03)),              // one byte: skipped
      Mas(0x10005, 1, 0x0102, 4, s::Uint16(0x1003), 0x7F),     // used over L2CAP
      Mas(0x10006, 2, 0x0101, 9),                              // RFCOMM, default features
      Mas(0x10007, -1, 0, 11),                                 // no id: instance 0
      Mas(0x10008, 3, 0x0102, 12, s::Uint16(0x1005)),          // no features: default
  });
  struct Case {
    int inst;
    bool found;
    UINT16 psm;
    UINT8 scn;
    UINT32 features;
  } cases[] = {
      {1, true, 0x1003, 0, 0x7F}, {2, true, 0, 9, 0x1F}, {0, true, 0, 11, 0x1F},
      {3, true, 0x1005, 0, 0x1F}, {4, false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inst);
    tBTA_MCE_SDP_EVT r;
    memset(&r, 0xEE, sizeof(r));
    ASSERT_EQ(c.found, (bool)bta_mce_find_mas_inst(Db(), (tBTA_MA_INST_ID)c.inst, &r));
    if (!c.found)
      continue;
    EXPECT_EQ(c.psm, r.psm);
    EXPECT_EQ(c.scn, r.scn);
    EXPECT_EQ(c.features, r.peer_features);
    EXPECT_EQ(c.inst, r.mas_instance_id);
  }
}

TEST_F(MceSdpTest, DiscoveryListsTheFirstFour) {
  std::vector<s::Record> recs;
  for (int i = 0; i < 6; i++)
    recs.push_back(Mas(0x10001 + i, i, i == 0 ? 0x0102 : 0x0101, (uint8_t)(2 + i),
                       i == 0 ? s::Uint16(0x1002) : Bytes{}, 0x3F,
                       i == 1 ? "A name of twenty chars" : "MAS"));
  Search(recs);
  tBTA_MCE_DISCOVER d;
  memset(&d, 0xEE, sizeof(d));
  bta_mce_read_mas_recs(Db(), &d);
  ASSERT_EQ(4, d.num_mas_srv);
  EXPECT_EQ(0x0102, d.rec[0].version);
  EXPECT_EQ(0u, d.rec[0].psm);  // 0x1002 fails the PSM test
  EXPECT_EQ(0x3Fu, d.rec[0].peer_features);
  EXPECT_EQ(2, d.rec[0].scn);
  EXPECT_EQ(0x1Fu, d.rec[1].peer_features);  // read only from version 1.2 on
  EXPECT_EQ(std::string("A name of twenty chars").substr(0, 17),
            std::string(d.rec[1].name, BTA_MCE_MAS_NAME_LEN));
  EXPECT_STREQ("MAS", d.rec[2].name);
  EXPECT_EQ(3, d.rec[3].mas_inst_id);
  EXPECT_EQ(0x0F, d.rec[3].supported_msg_type);
}

}  // namespace
