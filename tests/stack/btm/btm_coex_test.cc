// Coexistence: AFH channel maps, the MWS commands' parameter bytes and the answers that reach
// the coexistence callback, short and oversized ones included.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "btm_test_util.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_api.h"

namespace {

// Feeds the stack made-up command completions and failed statuses and compares what the
// coexistence callback was told; it also reads back the HCI commands that the AFH and frame calls
// queue. Each callback is stored as a copied CoexReport in the global g_reports, in arrival order,
// so tests find a report by the position of the call that caused it. SetUp clears that list before
// it registers CoexCback. TransportAnswer builds the long answer that two tests overfill or cut
// short.
struct CoexReport {
  tBTM_COEX_EVT event;
  UINT8 ctr_id;
  tBTM_COEX_EVT_PARAMS params;
};
std::vector<CoexReport> g_reports;
void CoexCback(tBTM_COEX_EVT event, UINT8 ctr_id, tBTM_COEX_EVT_PARAMS *p) {
  g_reports.push_back({event, ctr_id, *p});
}

class BtmCoex : public ::testing::Test {
 protected:
  void SetUp() override {
    StartStack();
    g_reports.clear();
    BTM_RegisterCoexCback(CoexCback);
  }
  void TearDown() override { EndStack(); }
  // Takes rp by value, so a caller can pass a brace list or go on shortening its own vector
  // between calls.
  void Complete(UINT16 opcode, std::vector<UINT8> rp, UINT8 ctr_id = 0) {
    btu_hcif_hdl_command_complete(opcode, rp.data(), (UINT16)rp.size(), NULL, ctr_id, FALSE);
  }
};

TEST_F(BtmCoex, BuildAfhChannelClassRanges) {
  // Channel c is bit c % 8 of byte c / 8, and a cleared bit disables it. Channel 20 is bit 4 of
  // byte 2, hence 0xEF there. There are 79 channels, so the top bit of the last byte stays 0, and
  // disabling channel 78 turns 0x7F into 0x3F.
  const struct {
    UINT8 first, last;
    bool ok;
    std::vector<UINT8> map;
  } cases[] = {
      {0, 78, true, std::vector<UINT8>(10, 0x00)},
      {20, 20, true, {0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {78, 78, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}},
      {10, 9, false, {}},
      {0, 79, false, {}},
  };
  for (const auto &c : cases) {
    UINT8 map[10];
    EXPECT_EQ(BTM_BuildAfhChannelClass(map, c.first, c.last), c.ok) << int(c.first);
    if (c.ok) {
      EXPECT_EQ(std::vector<UINT8>(map, map + 10), c.map) << int(c.first);
    }
  }
}

TEST_F(BtmCoex, BuildAndSetAfhNeedsFeatureAndStoresRange) {
  // 0xFF marks both bounds as untouched, so the checks below can tell that a refused range was not
  // stored.
  btm_cb.first_disabled_channel = btm_cb.last_disabled_channel = 0xFF;
  EXPECT_EQ(BTM_BuildAndSetAfhChannelClass(0, 78), BTM_MODE_UNSUPPORTED);
  EXPECT_TRUE(TakeCommands().empty());
  btm_cb.devcb.local_lmp_features[0][4] |= 0x10; /* AFH classification slave */
  EXPECT_EQ(BTM_BuildAndSetAfhChannelClass(30, 10), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(btm_cb.last_disabled_channel, 0xFF);
  EXPECT_EQ(BTM_BuildAndSetAfhChannelClass(0, 7), BTM_SUCCESS);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, HCI_SET_AFH_CHANNELS);
  EXPECT_EQ(cmds[0].params,
            (std::vector<UINT8>{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(btm_cb.first_disabled_channel, 0);
  EXPECT_EQ(btm_cb.last_disabled_channel, 7);
}

TEST_F(BtmCoex, ExtFrameConfigCutsACopy) {
  tHCI_SET_EXT_FRAME_CFG_CMD_PARAMS p;
  memset(&p, 0, sizeof(p));
  p.ext_frame_duration = 0x1234;
  p.ext_num_periods = 40;
  // Forty periods are announced but 32 are filled in. The command must carry 32 periods of three
  // bytes, 7 + 96 = 103 bytes in all, while the caller's own count stays 40.
  for (int i = 0; i < 32; i++) {
    p.duration_array[i] = (UINT16)(0x100 + i);
    p.type_array[i] = (UINT8)(i & 3);
  }
  EXPECT_EQ(BTM_SetExtFrameConfig(0, &p), BTM_SUCCESS);
  EXPECT_EQ(p.ext_num_periods, 40);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, HCI_SET_EXTERNAL_FRAME_CONFIGURATION);
  ASSERT_EQ(cmds[0].params.size(), 7u + 32 * 3);
  EXPECT_EQ(cmds[0].params[0], 0x34);
  EXPECT_EQ(cmds[0].params[6], 32);
}

TEST_F(BtmCoex, StatusCompletionsAndFailedStatus) {
  Complete(HCI_SET_MWS_CHANNEL_PARAMETERS, {0x00}, 2);
  btm_coexist_status_fail(HCI_BLE_SET_HOST_CHNL_CLASS, 0x0C, 1);
  btm_coexist_status_fail(HCI_GET_MWS_TRANS_LAYER_CFG, 0x12, 0);
  // HCI_RESET has no coexistence event, so four calls leave three reports.
  btm_coexist_status_fail(HCI_RESET, 0x12, 0);
  ASSERT_EQ(g_reports.size(), 3u);
  EXPECT_EQ(g_reports[0].event, BTM_COEX_SET_MWS_CHAN_PARAMS_EVT);
  EXPECT_EQ(g_reports[0].ctr_id, 2);
  EXPECT_EQ(g_reports[0].params.status.status, 0);
  EXPECT_EQ(g_reports[1].event, BTM_COEX_SET_BLE_CHNL_CLASS_EVT);
  EXPECT_EQ(g_reports[1].params.status.status, 0x0C);
  EXPECT_EQ(g_reports[2].event, BTM_COEX_GET_MWS_TRANS_LAYER_EVT);
  EXPECT_EQ(g_reports[2].params.transport.status, 0x12);
  EXPECT_EQ(g_reports[2].params.transport.num_transps, 0);
}

TEST_F(BtmCoex, SignalingValuesOnlyWhenWholeAndSuccessful) {
  std::vector<UINT8> rp = {0x00};
  // One status byte and 16 little endian values of 0x1000 + i make 33 bytes, and the last value is
  // 0x100F. With 32 bytes the answer counts as failed and that last value reads zero.
  for (int i = 0; i < 16; i++) {
    rp.push_back((UINT8)i);
    rp.push_back(0x10);
  }
  Complete(HCI_SET_MWS_SIGNALING, rp);
  rp.pop_back();
  Complete(HCI_SET_MWS_SIGNALING, rp); /* one byte short */
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[0].params.signaling.status, 0);
  EXPECT_EQ(g_reports[0].params.signaling.bl_rx_pri_assert_offset, 0x1000);
  EXPECT_EQ(g_reports[0].params.signaling.p802_tx_on_deassert_jitter, 0x100F);
  EXPECT_NE(g_reports[1].params.signaling.status, 0);
  EXPECT_EQ(g_reports[1].params.signaling.p802_tx_on_deassert_jitter, 0);
}

// 12 transports of 25 rates each: 10 transports of 20 rates kept, packed.
std::vector<UINT8> TransportAnswer(int n, int rates) {
  std::vector<UINT8> rp = {0x00, (UINT8)n};
  for (int t = 0; t < n; t++)
    rp.push_back((UINT8)(0x40 + t));
  for (int t = 0; t < n; t++)
    rp.push_back((UINT8)rates);
  for (int dir = 0; dir < 2; dir++)
    for (int t = 0; t < n; t++)
      for (int r = 0; r < rates; r++) {
        // Each rate spells out its own direction, transport and index, so a misplaced read shows
        // in the value: 0x01000913 is the second direction, transport 9, rate 19.
        UINT32 v = (UINT32)(dir << 24 | t << 8 | r);
        for (int b = 0; b < 4; b++)
          rp.push_back((UINT8)(v >> (8 * b)));
      }
  return rp;
}

TEST_F(BtmCoex, TransportAnswerKeepsTenOfTwenty) {
  btu_hcif_hdl_command_complete(HCI_GET_MWS_TRANS_LAYER_CFG, TransportAnswer(12, 25).data(), 0,
                                NULL, 0, FALSE); /* no status at all: a failure */
  auto rp = TransportAnswer(12, 25);
  /* The dispatcher holds at most 255 parameter bytes; feed the walk directly. */
  btm_get_mws_trans_layer_cmplt(rp.data(), (UINT16)rp.size(), 3);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_NE(g_reports[0].params.transport.status, 0);
  const auto &t = g_reports[1].params.transport;
  EXPECT_EQ(g_reports[1].ctr_id, 3);
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.num_transps, 10);
  EXPECT_EQ(t.transp_layer[9], 0x49);
  // Rates 20 to 24 of each transport, and transports 10 and 11, are not stored but must still be
  // stepped over, or the second direction would be read from the wrong byte. Stored index 199 is
  // transport 9, rate 19: 9 * 20 + 19.
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(t.num_baud_rates[i], 20);
  EXPECT_EQ(t.to_mws_baud_rate[0], 0x000u);
  EXPECT_EQ(t.to_mws_baud_rate[19], 0x013u);
  EXPECT_EQ(t.to_mws_baud_rate[20], 0x100u); /* transport 1 right after transport 0's 20 */
  EXPECT_EQ(t.to_mws_baud_rate[199], 0x913u);
  EXPECT_EQ(t.from_mws_baud_rate[0], 0x01000000u);
  EXPECT_EQ(t.from_mws_baud_rate[199], 0x01000913u);
}

TEST_F(BtmCoex, ShortTransportAnswerIsDropped) {
  auto rp = TransportAnswer(2, 3);
  Complete(HCI_GET_MWS_TRANS_LAYER_CFG, rp);
  rp.pop_back();
  Complete(HCI_GET_MWS_TRANS_LAYER_CFG, rp);
  Complete(HCI_GET_MWS_TRANS_LAYER_CFG, {0x00, 0x05, 0x01}); /* counts past the end */
  ASSERT_EQ(g_reports.size(), 3u);
  EXPECT_EQ(g_reports[0].params.transport.num_transps, 2);
  // Index 5 is transport 1, rate 2, as each transport has three rates.
  EXPECT_EQ(g_reports[0].params.transport.from_mws_baud_rate[5], 0x01000102u);
  for (int i = 1; i < 3; i++) {
    EXPECT_NE(g_reports[i].params.transport.status, 0);
    EXPECT_EQ(g_reports[i].params.transport.num_transps, 0);
  }
}

}  // namespace
