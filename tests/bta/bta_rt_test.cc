// Audio routing against the recording device manager and L2CAP: registrations and the hardware
// module, both forms of the controller's route information, the bytes of each request, the IPC
// link opened on demand, and burst playback.
#include "bta/rt/bta_rt_int.h"
#include "bta_link_fakes.h"
#include "bta_test_util.h"
#include "pool_drain.h"

using namespace btatest;
using btafake::g;

namespace {

struct RtEvt {
  tBTA_RT_EVT event;
  tBTA_RT data;
};
std::vector<RtEvt> g_rt;

void RtCback(tBTA_RT_EVT event, tBTA_RT *p_data) {
  g_rt.push_back({event, *p_data});
}

using Bytes = std::vector<uint8_t>;

}  // namespace

/* The burst call-outs: the data is a pattern. */
BOOLEAN bta_rt_co_tx_burst_data(UINT8 *p_buf, UINT16 length) {
  memset(p_buf, 0xAB, length);
  return TRUE;
}
void bta_rt_co_rx_burst_data(BT_HDR *p_buf) {
  GKI_freebuf(p_buf);
}

namespace {

// Route information, old form: codec byte, six rows of six outputs.
Bytes OldInfo(UINT8 codec, UINT16 row1col0) {
  Bytes b(74, 0);
  b[1] = codec;
  b[2 + 12 * 1] = (UINT8)row1col0;
  b[2 + 12 * 1 + 1] = (UINT8)(row1col0 >> 8);
  return b;
}
// New form: version, codec mask, the 6 x 7 table.
Bytes NewInfo(UINT16 maj, UINT16 codec, int src, int mix, UINT16 mask) {
  Bytes b(92, 0);
  b[1] = 0xFF;
  b[2] = (UINT8)maj;
  b[4] = 1;
  b[6] = (UINT8)codec;
  b[7] = (UINT8)(codec >> 8);
  size_t at = 8 + 2 * (src * 7 + mix);
  b[at] = (UINT8)mask;
  b[at + 1] = (UINT8)(mask >> 8);
  return b;
}

Bytes Short(Bytes b) {
  b.pop_back();
  return b;
}

class RtTest : public BtaTest {
 protected:
  void SetUp() override {
    BtaTest::SetUp();
    Enable();
    g_rt.clear();
    linkfake::s.qlmr_features[0] = 0x08;
  }
  void TearDown() override {
    for (int i = 0; i < BTA_RT_NUM_SCB; i++)
      if (bta_rt_cb.p_scb[i] != NULL)
        GKI_freebuf(bta_rt_cb.p_scb[i]);
    while (void *p = GKI_dequeue(&bta_rt_cb.pending_ipc_msg))
      GKI_freebuf(p);
    memset(&bta_rt_cb, 0, sizeof(bta_rt_cb));
    linkfake::s.qlmr_features[0] = 1;
    BtaTest::TearDown();
  }
  // Registers and answers the route-information read with `info`; the handle.
  UINT16 Register(const Bytes &info) {
    BTA_RtRegister(RtCback);
    Run();
    for (size_t i = 0; i < g.vsc_opcodes.size(); i++) {
      if (g.vsc_opcodes[i] != BTA_RT_VSC_ROUTE_INFO)
        continue;
      Bytes copy = info;
      tBTM_VSC_CMPL c = {BTA_RT_VSC_ROUTE_INFO, (UINT16)copy.size(), copy.data()};
      g.vsc_cbs[i](&c);
    }
    return g_rt.empty() ? 0 : g_rt.back().data.reg.rt_handle;
  }
  // An answer of the controller on the lite stack's IPC.
  void Answer(Bytes msg) {
    ASSERT_NE(nullptr, g.rt_ipc_cb);
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + msg.size()));
    p->event = BT_EVT_BTU_IPC_BTM_EVT;
    p->offset = 0;
    p->len = (UINT16)msg.size();
    memcpy(p + 1, msg.data(), msg.size());
    g.rt_ipc_cb(0, p);
    Run();
  }
  // The link is open: requests go out at once.
  void OpenLink() {
    bta_rt_cb.btc_uipc_state = BTA_RT_UIPC_OPEN;
  }
  std::vector<tBTA_RT_EVT> Events() {
    std::vector<tBTA_RT_EVT> v;
    for (auto &e : g_rt)
      v.push_back(e.event);
    return v;
  }
};

// Five registrations at most; without the controller's routing feature every waiting one is
// refused.
TEST_F(RtTest, RegistrationsAndTheHardwareModule) {
  linkfake::s.qlmr_features[0] = 0x01;
  BTA_RtRegister(RtCback);
  BTA_RtRegister(RtCback);
  Run();
  ASSERT_EQ(2u, g_rt.size());
  for (auto &e : g_rt)
    EXPECT_EQ(BTA_RT_FAIL, e.data.reg.status);
  EXPECT_TRUE(g.vsc_opcodes.empty());

  g_rt.clear();
  linkfake::s.qlmr_features[0] = 0x08;
  for (int i = 0; i < 6; i++)
    BTA_RtRegister(RtCback);
  Run();
  ASSERT_EQ(6u, g_rt.size());
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(BTA_RT_SUCCESS, g_rt[i].data.reg.status);
    EXPECT_EQ(i + 1, g_rt[i].data.reg.rt_handle);
  }
  EXPECT_EQ(BTA_RT_FAIL, g_rt[5].data.reg.status);
  ASSERT_EQ(1u, std::count(g.vsc_opcodes.begin(), g.vsc_opcodes.end(), BTA_RT_VSC_ROUTE_INFO));
  EXPECT_NE(nullptr, g.rt_ipc_cb);
}

// Both forms of the route information; a short one is ignored. The IPC version decides the
// width of the codec type in the codec request.
TEST_F(RtTest, RouteInformationForms) {
  struct Case {
    const char *name;
    Bytes info;
    UINT16 codec_info, path_1_0;
    Bytes codec_msg;  // the codec request's first bytes
  } cases[] = {
      {"old form", OldInfo(0x03, 0x0401), 0x03, 0x0401, {0x13, 0x01, 44}},
      {"new form", NewInfo(2, 0x0011, 1, 0, 0x0001), 0x0011, 0x0001, {0x13, 0x01, 0x00, 44}},
      {"old form short", Short(OldInfo(0x03, 1)), 0, 0, {}},
      {"new form short", Short(NewInfo(2, 1, 1, 0, 1)), 0, 0, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UINT16 h = Register(c.info);
    ASSERT_EQ(1, h);
    BTA_RtReadAudioInfo(h);
    Run();
    ASSERT_EQ(BTA_RT_AUDIO_INFO_EVT, g_rt.back().event);
    EXPECT_EQ(c.codec_info, g_rt.back().data.info.codec_info);
    EXPECT_EQ(c.path_1_0, g_rt.back().data.info.audio_path_table[1][0]);
    EXPECT_EQ(0, g_rt.back().data.info.audio_path_table[1][6]);
    OpenLink();
    tCODEC_INFO ci = {};
    ci.sbc.sampling_freq = 44;
    g.ipc_sent.clear();
    BTA_RtSetAudioCodec(h, AUDIO_CODEC_SBC_ENC, &ci);
    Run();
    if (c.codec_msg.empty()) {
      EXPECT_TRUE(g.ipc_sent.empty());
      EXPECT_EQ(BTA_RT_FAIL, g_rt.back().data.set.status);
    } else {
      ASSERT_EQ(1u, g.ipc_sent.size());
      EXPECT_EQ(c.codec_msg, Bytes(g.ipc_sent[0].begin(), g.ipc_sent[0].begin() + c.codec_msg.size()));
    }
  }
}

// The requests' bytes and their refusals.
TEST_F(RtTest, RequestBytesAndRefusals) {
  UINT16 h = Register(NewInfo(2, 0x0001, 1, 0, 0x0001));
  OpenLink();
  g.ipc_sent.clear();
  // Output 9 needs 0x0400 in the entry: refused, nothing sent.
  BTA_RtSetAudioRoute(h, 1, 3, 9, 3, 0xFF, 6);
  Run();
  EXPECT_TRUE(g.ipc_sent.empty());
  ASSERT_EQ(BTA_RT_SET_ROUTE_EVT, g_rt.back().event);
  EXPECT_EQ(BTA_RT_FAIL, g_rt.back().data.set.status);
  // Volume 16 is out of range; 15 goes as EQ mode 7.
  BTA_RtSetDigitalVolume(h, 16);
  Run();
  EXPECT_TRUE(g.ipc_sent.empty());
  BTA_RtSetDigitalVolume(h, 15);
  tEQ_GAIN_CONFIG gains = {};
  gains.gain[11] = 0x01020304;
  BTA_RtSetEQGainConfig(h, &gains);
  BTA_RtSetEQMode(h, 3);
  BTA_RtSetAudioRoute(h, 1, 3, 1, 3, 0xFF, 6);
  Run();
  ASSERT_EQ(4u, g.ipc_sent.size());
  EXPECT_EQ((Bytes{0x1D, 0x07, 0x0F, 0, 0, 0}), g.ipc_sent[0]);
  ASSERT_EQ(50u, g.ipc_sent[1].size());
  EXPECT_EQ((Bytes{0x1D, 0xFF}), Bytes(g.ipc_sent[1].begin(), g.ipc_sent[1].begin() + 2));
  EXPECT_EQ((Bytes{4, 3, 2, 1}), Bytes(g.ipc_sent[1].end() - 4, g.ipc_sent[1].end()));
  EXPECT_EQ((Bytes{0x1D, 0x03}), g.ipc_sent[2]);
  EXPECT_EQ((Bytes{0x17, 1, 3, 1, 3, 0xFF, 6}), g.ipc_sent[3]);
  // Mixing source 0 over route 1 -> 1: the entry has the output's bit.
  tMIX_SCALE_CONFIG scale = {1, 2, 3, 4};
  tCHIRP_CONFIG chirp = {{0x0102, 0}, {0, 0}, {0, 0}, {0, 0x0A0B}};
  BTA_RtSetAudioMixing(h, 0, 5, &scale, &chirp);
  Run();
  ASSERT_EQ(5u, g.ipc_sent.size());
  EXPECT_EQ((Bytes{0x19, 0, 5, 1, 2, 3, 4, 0x02, 0x01}),
            Bytes(g.ipc_sent[4].begin(), g.ipc_sent[4].begin() + 9));
  EXPECT_EQ(23u, g.ipc_sent[4].size());
  EXPECT_EQ(0x0B, g.ipc_sent[4][21]);
  // A mixing source whose entry lacks the output: refused.
  BTA_RtSetAudioMixing(h, 2, 5, &scale, NULL);
  Run();
  EXPECT_EQ(5u, g.ipc_sent.size());
  EXPECT_EQ(BTA_RT_SET_MIXING_EVT, g_rt.back().event);
  EXPECT_EQ(BTA_RT_FAIL, g_rt.back().data.set.status);
  // The route answer; clearing the route closes the idle link after its answer.
  Answer({0x18, 0});
  EXPECT_EQ(BTA_RT_SET_ROUTE_EVT, g_rt.back().event);
  EXPECT_EQ((1u << 16) | 1u, g_rt.back().data.set.param);
  BTA_RtSetAudioRoute(h, 0x80, 0xFF, 0x80, 0xFF, 0xFF, 6);
  Run();
  EXPECT_EQ((Bytes{0x17, 0x80, 0xFF, 0x80, 0xFF, 0xFF, 6}), g.ipc_sent.back());
  Answer({0x18, 0});
  EXPECT_EQ(1, g.uipc_closes);
  // An unknown handle is refused before anything.
  BTA_RtSetEQMode(9, 1);
  Run();
  EXPECT_EQ(6u, g.ipc_sent.size());
}

// A codec request while the link is closed and no lite stack runs waits for the link; a failed
// open refuses it and the next request opens the link again.
TEST_F(RtTest, CodecRequestWaitsForTheLink) {
  UINT16 h = Register(OldInfo(0x01, 0x0001));
  tCODEC_INFO ci = {};
  BTA_RtSetAudioCodec(h, AUDIO_CODEC_SBC_ENC, &ci);
  Run();
  EXPECT_TRUE(g.ipc_sent.empty());
  ASSERT_EQ(1, g.uipc_opens);
  g.uipc_cb(BTM_UIPC_OPENED_EVT, 1);
  EXPECT_EQ(BTA_RT_SET_CODEC_EVT, g_rt.back().event);
  EXPECT_EQ(BTA_RT_FAIL, g_rt.back().data.set.status);
  EXPECT_EQ(BTA_RT_UIPC_CLOSED, bta_rt_cb.btc_uipc_state);

  BTA_RtSetAudioCodec(h, AUDIO_CODEC_SBC_ENC, &ci);
  Run();
  ASSERT_EQ(2, g.uipc_opens);
  EXPECT_TRUE(g.ipc_sent.empty());
  g.uipc_cb(BTM_UIPC_OPENED_EVT, 0);
  ASSERT_EQ(1u, g.ipc_sent.size());
  EXPECT_EQ((Bytes{0x13, 0x01, 0, 0, 0, 0, 0, 0}), g.ipc_sent[0]);
  Answer({0x14, 0});
  EXPECT_EQ(BTA_RT_SET_CODEC_EVT, g_rt.back().event);
  EXPECT_EQ(BTA_RT_SUCCESS, g_rt.back().data.set.status);
}

// Burst playback: the route from source 3 waits for an ACL buffer, indications reach the
// owner, a repeated end is ignored, and burst data waits while pool 3 is short.
TEST_F(RtTest, BurstPlayback) {
  UINT16 h = Register(NewInfo(2, 0x0001, 3, 0, 0x0008));
  OpenLink();
  g.reserve_result = L2CAP_RESERVE_PENDING;
  BTA_RtSetAudioRoute(h, 3, 3, 8, 3, 0xFF, 6);
  Run();
  Answer({0x18, 0});
  EXPECT_NE(BTA_RT_SET_ROUTE_EVT, g_rt.back().event);
  ASSERT_NE(nullptr, g.reserve_cb);
  g.reserve_cb();
  Run();
  EXPECT_EQ(BTA_RT_SET_ROUTE_EVT, g_rt.back().event);
  EXPECT_EQ(BTA_RT_SUCCESS, g_rt.back().data.set.status);
  EXPECT_EQ((3u << 16) | 8u, g_rt.back().data.set.param);

  g_rt.clear();
  Answer({0x1B, 0x00, 0x10, 0, 0x80});  // a flush acknowledgement from IPC version 2 on
  Answer({0x1B, 0x00, 0x10});           // short: dropped
  Answer({0x1C});
  Answer({0x1C});
  EXPECT_EQ((std::vector<tBTA_RT_EVT>{BTA_RT_BURST_FRAMES_IND_EVT, BTA_RT_BURST_END_EVT}),
            Events());
  EXPECT_EQ(0x1000u, g_rt[0].data.set.param);

  // 39 free pool-3 buffers: retried on the timer; then sent.
  zivo::fake::SetPoolLimit(3, 39);
  BTA_RtSendBurstData(100);
  Run();
  EXPECT_TRUE(g.ipc_buf_events.empty());
  EXPECT_TRUE(zivo::fake::TimerRunning(kStackTask, TIMER_1));
  zivo::fake::SetPoolLimit(3, -1);
  Seconds(1);
  ASSERT_EQ((std::vector<uint16_t>{BT_EVT_BTU_IPC_BURST_EVT}), g.ipc_buf_events);
  Bytes burst = g.ipc_sent.back();
  ASSERT_EQ(104u, burst.size());
  EXPECT_EQ((Bytes{0xBB, 0x0B, 100, 0, 0xAB}), Bytes(burst.begin(), burst.begin() + 5));
}

// A burst retry whose expiry finds no buffer is not lost: the timer runs on and the burst goes
// once buffers return.
TEST_F(RtTest, BurstRetryThatFindsNoBufferComesLater) {
  UINT16 h = Register(NewInfo(2, 0x0001, 3, 0, 0x0008));
  OpenLink();
  BTA_RtSetAudioRoute(h, 3, 3, 8, 3, 0xFF, 6);
  Run();
  Answer({0x18, 0});
  ASSERT_EQ(BTA_RT_SET_ROUTE_EVT, g_rt.back().event);
  zivo::fake::SetPoolLimit(3, 39);
  BTA_RtSendBurstData(50);
  Run();
  zivo::fake::SetPoolLimit(3, -1);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Seconds(1);
  }
  EXPECT_TRUE(g.ipc_buf_events.empty());
  EXPECT_TRUE(zivo::fake::TimerRunning(kStackTask, TIMER_1)) << "the retry waits on the list";
  Seconds(1);
  ASSERT_EQ((std::vector<uint16_t>{BT_EVT_BTU_IPC_BURST_EVT}), g.ipc_buf_events);
  EXPECT_EQ(50, g.ipc_sent.back()[2]);
}

}  // namespace
