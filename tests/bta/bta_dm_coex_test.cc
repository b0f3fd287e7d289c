// Coexistence operations of the device manager: requests reach the stack's functions with their
// parameter records, results reach the registered callback cut to the sizes of its arrays.
#include <memory>

#include "bta_test_util.h"

using namespace btatest;
using btafake::g;

namespace {

// One delivered result, held so that a test can look at it after the callback has returned.
struct CoexRes {
  tBTA_DM_COEX_RES event;
  UINT8 ctr_id;
  tBTA_DM_COEX_RES_PARAMS params;
};
// Shared by the whole file and so outlives a single test; SetUp empties it, which lets each test
// count results from zero.
std::vector<std::unique_ptr<CoexRes>> coex_res;

void CoexCback(tBTA_DM_COEX_RES event, UINT8 ctr_id, tBTA_DM_COEX_RES_PARAMS *p) {
  auto r = std::make_unique<CoexRes>();
  r->event = event;
  r->ctr_id = ctr_id;
  // Copies the full record by value, so p must not be null, and later changes to the sender's
  // record do not show in earlier results.
  r->params = *p;
  coex_res.push_back(std::move(r));
}

class CoexTest : public BtaTest {
 protected:
  void SetUp() override {
    BtaTest::SetUp();
    coex_res.clear();
    Enable();
  }
  // A failed ASSERT here leaves only this helper, not the test that called it.
  void Register() {
    ASSERT_EQ(BTA_DmRegCoexCback(CoexCback), BTA_SUCCESS);
    Run();
  }
};

TEST_F(CoexTest, ResultsBeforeRegistrationAreRefused) {
  ASSERT_NE(g.coex_cb, nullptr);  // registered with the stack when the controller came up
  tBTM_COEX_EVT_PARAMS p{};
  EXPECT_EQ(bta_dm_coex_cback(BTM_COEX_SET_MWS_CHAN_PARAMS_EVT, 0, &p), 11);
  Register();
  // With a callback registered the event code alone decides. Neither refused call may add a
  // result, so the size checked below is 1, not 3.
  EXPECT_EQ(bta_dm_coex_cback(BTM_COEX_INVALD_EVT, 0, &p), 11);
  EXPECT_EQ(bta_dm_coex_cback(BTM_COEX_SET_MWS_CHAN_PARAMS_EVT, 0, &p), 0);
  ASSERT_EQ(coex_res.size(), 1u);
  EXPECT_EQ(coex_res[0]->event, BTA_DM_COEX_SET_MWS_CHAN_RES);
}

// Twelve transports are cut to ten; baud-rate counts of the ten adding to 250 deliver the
// first 200 pairs and nothing after them.
TEST_F(CoexTest, TransportLayerResultIsCutToItsArrays) {
  Register();
  auto p = std::make_unique<tBTM_COEX_EVT_PARAMS>();
  memset(p.get(), 0, sizeof(*p));
  tBTM_COEX_GET_MWS_TRANS_LAYER_EVT_PARAMS &t = p->transport;
  t.status = 0;
  t.num_transps = 12;
  for (int i = 0; i < 10; i++) {
    t.transp_layer[i] = (UINT8)(i + 1);
    t.num_baud_rates[i] = 25;
  }
  for (int i = 0; i < 200; i++) {
    t.to_mws_baud_rate[i] = 1000u + i;
    t.from_mws_baud_rate[i] = 5000u + i;
  }
  // The result arrives inside this call, so no Run is needed before looking at coex_res.
  g.coex_cb(BTM_COEX_GET_MWS_TRANS_LAYER_EVT, 0, p.get());
  ASSERT_EQ(coex_res.size(), 1u);
  const auto &r = coex_res[0]->params.get_mws_transp_layer_cfg;
  EXPECT_EQ(coex_res[0]->event, BTA_DM_COEX_GET_MWS_TRANSP_LAYER_CFG_RES);
  EXPECT_EQ(r.num_transps, 10);
  EXPECT_EQ(r.transp_layer[9], 10);
  // The counts are not reduced along with the pairs: the first eight transports use up 8 * 25 =
  // 200 pairs, yet the tenth still says 25. Adding up the counts gives 250, beyond the pairs
  // delivered.
  EXPECT_EQ(r.num_baud_rates[9], 25);
  EXPECT_EQ(r.to_mws_baud_rate[199], 1199u);
  EXPECT_EQ(r.from_mws_baud_rate[0], 5000u);

  // A failed read delivers its status and nothing else.
  t.status = 0x0C;
  // Counts and rates from the first read are still in the record, so the zeros below show that
  // they were held back.
  g.coex_cb(BTM_COEX_GET_MWS_TRANS_LAYER_EVT, 0, p.get());
  ASSERT_EQ(coex_res.size(), 2u);
  EXPECT_EQ(coex_res[1]->params.get_mws_transp_layer_cfg.status, 0x0C);
  EXPECT_EQ(coex_res[1]->params.get_mws_transp_layer_cfg.num_transps, 0);
  EXPECT_EQ(coex_res[1]->params.get_mws_transp_layer_cfg.to_mws_baud_rate[0], 0u);
}

TEST_F(CoexTest, SignalingResultCarriesValuesOnlyOnSuccess) {
  Register();
  tBTM_COEX_EVT_PARAMS p{};
  p.signaling.status = 0;
  p.signaling.bl_rx_pri_assert_offset = 0x1234;
  p.signaling.p802_tx_on_deassert_jitter = 0x5678;
  g.coex_cb(BTM_COEX_SET_MWS_SIGNALING_EVT, 1, &p);
  // Only the status changes; the offsets keep their values, so zeros in the second result cannot
  // come from the input.
  p.signaling.status = 0x12;
  g.coex_cb(BTM_COEX_SET_MWS_SIGNALING_EVT, 1, &p);
  ASSERT_EQ(coex_res.size(), 2u);
  EXPECT_EQ(coex_res[0]->ctr_id, 1);
  EXPECT_EQ(coex_res[0]->params.set_mws_signaling.bl_rx_pri_assert_offset, 0x1234);
  EXPECT_EQ(coex_res[0]->params.set_mws_signaling.p802_tx_on_deassert_jitter, 0x5678);
  EXPECT_EQ(coex_res[1]->params.set_mws_signaling.status, 0x12);
  EXPECT_EQ(coex_res[1]->params.set_mws_signaling.bl_rx_pri_assert_offset, 0);
  EXPECT_EQ(coex_res[1]->params.set_mws_signaling.p802_tx_on_deassert_jitter, 0);
}

TEST_F(CoexTest, OperationsReachTheStackWithTheirRecords) {
  tHCI_SET_MWS_CHAN_CMD_PARAMS chan{1, 0x0902, 0x0A28, 0x0014, 0x0015, 2};
  UINT8 raw[BTA_DM_COEX_PARAMS_LEN] = {};
  memcpy(raw, &chan, sizeof(chan));
  BTA_DmCoexOp(BTA_DM_COEX_SET_MWS_CHAN, 0, raw);
  tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS ext{};
  ext.ext_frame_duration = 0x1388;
  ext.ext_num_periods = 32;
  ext.duration_array[31] = 0x0BB8;
  ext.type_array[31] = 3;
  // Overwrites raw before Run. The channel values expected below are found only if BTA_DmCoexOp
  // took them from raw during the call.
  memcpy(raw, &ext, sizeof(ext));
  BTA_DmCoexOp(BTA_DM_COEX_SET_EXT_FRAME_CFG, 0, raw);
  BTA_DmCoexOp(BTA_DM_COEX_GET_MWS_TRANSP_LAYER_CFG, 0, raw);
  BTA_DmCoexOp(9, 0, raw);  // unknown: nothing reaches the stack
  Run();
  // Shows the controller, then the first, second, fifth and sixth values of chan.
  EXPECT_TRUE(btafake::Called("SetMwsChannParam 0 1 0902 0015 2"));
  EXPECT_TRUE(btafake::Called("SetExtFrameConfig 0 1388 32 0bb8 3"));
  EXPECT_TRUE(btafake::Called("GetMwsTransportLayerConfiguration 0"));
  // Counts logged calls that start with Set and also contain Mws. SetExtFrameConfig lacks Mws and
  // the transport read starts with Get, so only the channel request counts.
  size_t coex_calls = 0;
  for (const auto &c : g.calls)
    if (c.rfind("Set", 0) == 0 && c.find("Mws") != std::string::npos)
      coex_calls++;
  EXPECT_EQ(coex_calls, 1u);
}

}  // namespace
