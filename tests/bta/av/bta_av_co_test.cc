// The audio source call-outs: the client's codec choice, the sink choice from a peer's
// capabilities, the judgement of a peer's configuration, the start check, the common SBC
// configuration and the data slot. Their answers to the service are read as the messages they
// post; what they forward to the server module is recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "av_links.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/sys/zivo_sv_owner.h"
#include "stack/btu/btu.h"

using avtest::calls;

namespace {

constexpr tBTA_AV_HNDL kH1 = 0x41, kH2 = 0x42;
BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};

tZIVO_AV_MEDIA_FEEDINGS Pcm(UINT16 rate) {
  tZIVO_AV_MEDIA_FEEDINGS f = {};
  f.format = ZIVO_AV_CODEC_PCM;
  f.cfg.pcm.sampling_freq = rate;
  f.cfg.pcm.num_channel = 2;
  f.cfg.pcm.bit_per_sample = 16;
  return f;
}
tZIVO_AV_MEDIA_FEEDINGS Aptx(UINT16 rate, UINT8 mode) {
  tZIVO_AV_MEDIA_FEEDINGS f = {};
  f.format = ZIVO_AV_CODEC_APTX;
  f.cfg.aptx.sampling_freq = rate;
  f.cfg.aptx.ch_mode = mode;
  return f;
}
const tZIVO_AV_CODEC_INFO kAptxCaps = {6, {0x09, 0x00, 0xFF, 0x4F, 0, 0, 0, 0x01, 0x00, 0x32}};

// An SBC capability element with its bit pools.
std::vector<UINT8> SbcCaps(UINT8 min, UINT8 max) {
  return {6, 0, 0, 0x3F, 0xFF, min, max, 0, 0, 0};
}
// An SBC configuration: 44.1 kHz joint stereo, 16 blocks, 8 sub-bands, loudness.
std::vector<UINT8> SbcCfg(UINT8 min, UINT8 max) {
  return {6, 0, 0, 0x21, 0x15, min, max, 0, 0, 0};
}
std::vector<UINT8> Protect(std::vector<UINT8> elem) {
  elem.resize(AVDT_PROTECT_SIZE, 0);
  return elem;
}

class CoTest : public ::testing::Test {
 protected:
  void SetUp() override { avtest::Start(); }
  void TearDown() override {
    for (BT_HDR *p : posted_)
      GKI_freebuf(p);
    posted_.clear();
    avtest::Stop();
  }
  // The messages the call-outs posted to the service, in order (the test owns them).
  std::vector<BT_HDR *> Posted() {
    std::vector<BT_HDR *> out;
    while (BT_HDR *p = avtest::TakeMsg())
      out.push_back(p);
    posted_.insert(posted_.end(), out.begin(), out.end());
    return out;
  }
  void Choose(const tZIVO_AV_MEDIA_FEEDINGS &f, tZIVO_AV_CP_ID cp = 0) {
    tZIVO_STATUS status = 99;
    ASSERT_TRUE(bta_av_co_audio_cfg_set(&f, cp, 0, &status));
    ASSERT_EQ(status, 0);
  }
  // One sink end point's capabilities handed to the sink choice.
  UINT8 Sink(tBTA_AV_HNDL h, UINT8 idx, UINT8 seid, std::vector<UINT8> caps,
             std::vector<UINT8> protect = {}, UINT8 *p_idx_out = nullptr,
             std::vector<UINT8> *p_cfg = nullptr, std::vector<UINT8> *p_prot = nullptr) {
    UINT8 num_protect = protect.empty() ? 0 : 1;
    protect = Protect(protect);
    caps.resize(AVDT_CODEC_SIZE, 0);
    UINT8 type = caps[2];
    UINT8 r =
        bta_av_co_audio_getconfig(h, type, caps.data(), &idx, seid, &num_protect, protect.data());
    if (p_idx_out)
      *p_idx_out = idx;
    if (p_cfg)
      *p_cfg = caps;
    if (p_prot)
      *p_prot = std::vector<UINT8>(protect.begin(), protect.begin() + (num_protect ? 3 : 0));
    return r;
  }
  std::vector<BT_HDR *> posted_;
};

// The client's choice, one row per case: PCM rates map to 44.1 or 48 kHz SBC, other rates
// and vendor feedings without their capabilities are refused, and so is a CP id not known.
TEST_F(CoTest, CodecChoice) {
  struct {
    tZIVO_AV_MEDIA_FEEDINGS feeding;
    tZIVO_AV_CP_ID cp;
    bool ok;
    tZIVO_STATUS status;
    UINT8 freq;
  } cases[] = {
      {Pcm(22050), 0, true, 0, 0x20},     {Pcm(8000), 0, true, 0, 0x10},
      {Pcm(64000), 0, false, 701, 0}, /* not a listed rate (96 kHz does not fit the field) */
      {Aptx(44100, 2), 0, false, 701, 0}, {Pcm(44100), 1, false, 200, 0},
  };
  for (const auto &c : cases) {
    tZIVO_STATUS status = 99;
    EXPECT_EQ(bool(bta_av_co_audio_cfg_set(&c.feeding, c.cp, 0, &status)), c.ok);
    EXPECT_EQ(status, c.status);
    tA2D_SBC_CIE sbc;
    UINT16 mtu = 0;
    ASSERT_TRUE(bta_av_co_audio_get_sbc_config(&sbc, &mtu));
    EXPECT_EQ(sbc.samp_freq, c.ok ? c.freq : 0x10) << c.feeding.cfg.pcm.sampling_freq;
    EXPECT_EQ(sbc.ch_mode, 0x01);
  }
}

// Capabilities that do not match the codec's element are refused; valid aptX ones add the
// second end point, with one SCMS-T element.
TEST_F(CoTest, VendorCapabilitiesAndEndPoints) {
  tZIVO_AV_CODEC_INFO bad = kAptxCaps;
  bad.info[3] = 0x50;
  EXPECT_EQ(bta_av_co_set_aptx_caps(&bad), 709);
  tBTA_AV_CODEC type;
  UINT8 info[AVDT_CODEC_SIZE], num_protect = 0, protect[AVDT_PROTECT_SIZE];
  EXPECT_FALSE(bta_av_co_audio_init(&type, info, &num_protect, protect, 1));
  ASSERT_EQ(bta_av_co_set_aptx_caps(&kAptxCaps), 0);
  ASSERT_TRUE(bta_av_co_audio_init(&type, info, &num_protect, protect, 1));
  EXPECT_EQ(type, BTA_AV_CODEC_VENDOR);
  EXPECT_EQ(memcmp(info, kAptxCaps.info, AVDT_CODEC_SIZE), 0);
  EXPECT_EQ(num_protect, 1);
  EXPECT_EQ(std::vector<UINT8>(protect, protect + 3), (std::vector<UINT8>{2, 2, 0}));
  EXPECT_FALSE(bta_av_co_audio_init(&type, info, &num_protect, protect, 2));
}

// Four SBC sinks: three are kept and the choice is made with the third.
TEST_F(CoTest, FourSinksThreeKept) {
  Choose(Pcm(44100));
  bta_av_co_audio_disc_res(kH1, 4, 4, kPeer);
  EXPECT_EQ(Sink(kH1, 0, 1, SbcCaps(2, 53)), 10);
  EXPECT_EQ(Sink(kH1, 1, 2, SbcCaps(2, 53)), 10);
  EXPECT_TRUE(calls.fwd.empty());
  UINT8 idx = 0xFF;
  std::vector<UINT8> cfg;
  EXPECT_EQ(Sink(kH1, 2, 3, SbcCaps(2, 40), {}, &idx, &cfg), 0);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(cfg, (std::vector<UINT8>{6, 0, 0, 0x21, 0x15, 2, 53, 0, 0, 0}));
  ASSERT_EQ(calls.fwd.size(), 1u);
  EXPECT_EQ(calls.fwd[0].event, ZIVO_SV_AV_CO_CAPS_DONE_EVT);
}

// With SCMS-T configured the sink that has it is chosen, and the configuration carries it.
TEST_F(CoTest, ContentProtectionPicksTheScmsSink) {
  Choose(Pcm(44100), ZIVO_AV_CP_ID_SCMS);
  bta_av_co_audio_disc_res(kH1, 2, 2, kPeer);
  EXPECT_EQ(Sink(kH1, 0, 1, SbcCaps(2, 53)), 10);
  UINT8 idx = 0xFF;
  std::vector<UINT8> prot;
  EXPECT_EQ(Sink(kH1, 1, 2, SbcCaps(2, 53), {2, 2, 0}, &idx, nullptr, &prot), 0);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(prot, (std::vector<UINT8>{2, 2, 0}));
  bool scms_on = false;
  for (BT_HDR *p : Posted())
    if (p->event == BTA_AV_CI_CP_SCMS_EVT)
      scms_on = ((tBTA_AV_CI_CP_SCMS *)p)->enable;
  EXPECT_TRUE(scms_on);
  EXPECT_TRUE(bta_av_co_peer_cp_supported(kH1));
}

// A peer's configuration judged: protection must be SCMS-T, the codec within what we offer.
TEST_F(CoTest, PeerConfigurationJudged) {
  struct {
    std::vector<UINT8> codec;
    std::vector<UINT8> protect;
    UINT8 err, category;
  } cases[] = {
      {SbcCfg(2, 53), {}, 0, 0},
      {SbcCfg(2, 53), {2, 2, 0}, 0, 0},
      {SbcCfg(2, 53), {2, 1, 0}, 0xE0, 4},
      {SbcCfg(2, 60), {}, 13, 7},
      {{6, 0, 0, 0x81, 0x15, 2, 53, 0, 0, 0}, {}, 13, 7},   /* 16 kHz */
      {{9, 0, 0xFF, 0x4F, 0, 0, 0, 1, 0, 0x22}, {}, 13, 7}, /* aptX not offered */
  };
  for (const auto &c : cases) {
    std::vector<UINT8> codec = c.codec, protect = Protect(c.protect);
    bta_av_co_audio_setconfig(kH1, codec[2], codec.data(), 1, kPeer, c.protect.empty() ? 0 : 1,
                              protect.data());
    const tBTA_AV_CI_SETCONFIG *p_rsp = nullptr;
    for (BT_HDR *p : Posted())
      if (p->event == BTA_AV_CI_SETCONFIG_OK_EVT || p->event == BTA_AV_CI_SETCONFIG_FAIL_EVT)
        p_rsp = (tBTA_AV_CI_SETCONFIG *)p;
    ASSERT_NE(p_rsp, nullptr);
    EXPECT_EQ(p_rsp->err_code, c.err) << int(codec[3]);
    EXPECT_EQ(p_rsp->category, c.category) << int(codec[3]);
    EXPECT_EQ(p_rsp->hdr.event, c.err ? BTA_AV_CI_SETCONFIG_FAIL_EVT : BTA_AV_CI_SETCONFIG_OK_EVT);
  }
}

// Two opened peers configured 2..35 and 10..53: frames must fit both; the smaller MTU.
TEST_F(CoTest, CommonSbcConfigurationFitsEveryPeer) {
  Choose(Pcm(44100));
  std::vector<UINT8> a = SbcCfg(2, 35), b = SbcCfg(10, 53);
  bta_av_co_audio_setconfig(kH1, 0, a.data(), 1, kPeer, 0, Protect({}).data());
  bta_av_co_audio_setconfig(kH2, 0, b.data(), 2, kPeer, 0, Protect({}).data());
  bta_av_co_audio_open(kH1, 0, a.data(), 800);
  bta_av_co_audio_open(kH2, 0, b.data(), 600);
  tA2D_SBC_CIE sbc;
  UINT16 mtu = 0;
  ASSERT_TRUE(bta_av_co_audio_get_sbc_config(&sbc, &mtu));
  EXPECT_EQ(sbc.min_bitpool, 10);
  EXPECT_EQ(sbc.max_bitpool, 35);
  EXPECT_EQ(mtu, 600);
}

// One encoder feeds every stream: a second peer that configures us with bit pools apart from
// those an opened peer was configured with (36..53 beside 2..35) is refused, one that overlaps
// is taken.
TEST_F(CoTest, PeerConfigurationApartFromAnOpenPeerRefused) {
  Choose(Pcm(44100));
  std::vector<UINT8> a = SbcCfg(2, 35);
  bta_av_co_audio_setconfig(kH1, 0, a.data(), 1, kPeer, 0, Protect({}).data());
  bta_av_co_audio_open(kH1, 0, a.data(), 800);
  Posted();
  for (UINT8 min : {UINT8(36), UINT8(35)}) {
    std::vector<UINT8> b = SbcCfg(min, 53);
    bta_av_co_audio_setconfig(kH2, 0, b.data(), 2, kPeer, 0, Protect({}).data());
    std::vector<BT_HDR *> posted = Posted();
    ASSERT_FALSE(posted.empty());
    const auto *p_rsp = (const tBTA_AV_CI_SETCONFIG *)posted.back();
    EXPECT_EQ(p_rsp->hdr.event,
              min == 36 ? BTA_AV_CI_SETCONFIG_FAIL_EVT : BTA_AV_CI_SETCONFIG_OK_EVT);
    EXPECT_EQ(p_rsp->err_code, min == 36 ? 13 : 0);
  }
}

// The sink choice names only values a sink offers, each field on its own, and the bit pools
// both ends take; a sink with no common value is declined.
TEST_F(CoTest, SinkChoiceNamesOnlyOfferedValues) {
  struct {
    const char *name;
    std::vector<UINT8> caps;
    UINT8 result, min, max;
  } cases[] = {
      {"44.1 kHz only", {6, 0, 0, 0x2F, 0xFF, 2, 53}, 10, 0, 0},
      {"mono only", {6, 0, 0, 0x38, 0xFF, 2, 53}, 10, 0, 0},
      {"4 sub-bands only", {6, 0, 0, 0x3F, 0xFB, 2, 53}, 10, 0, 0},
      {"16 blocks missing", {6, 0, 0, 0x3F, 0xEF, 2, 53}, 10, 0, 0},
      {"bit pool 54..64", {6, 0, 0, 0x3F, 0xFF, 54, 64}, 10, 0, 0},
      {"bit pool 40..64", {6, 0, 0, 0x3F, 0xFF, 40, 64}, 0, 40, 53},
      {"bit pool 2..30", {6, 0, 0, 0x3F, 0xFF, 2, 30}, 0, 2, 30},
  };
  Choose(Pcm(48000));
  for (const auto &c : cases) {
    bta_av_co_audio_disc_res(kH1, 1, 1, kPeer);
    std::vector<UINT8> cfg;
    EXPECT_EQ(Sink(kH1, 0, 1, c.caps, {}, nullptr, &cfg), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(cfg, (std::vector<UINT8>{6, 0, 0, 0x11, 0x15, c.min, c.max, 0, 0, 0})) << c.name;
    }
    bta_av_co_audio_close(kH1, 0, 0);
  }
}

// A client's choice that an open sink cannot carry field by field is refused with 701; a
// second sink whose bit pools lie apart from those the first was configured with is declined,
// and the common range is the configured sink's, not another kept sink's.
TEST_F(CoTest, OpenSinksBoundTheChoice) {
  Choose(Pcm(48000));
  bta_av_co_audio_disc_res(kH1, 2, 2, kPeer);
  EXPECT_EQ(Sink(kH1, 0, 1, {6, 0, 0, 0x28, 0xFF, 2, 53}), 10); /* 44.1 kHz mono: not taken */
  std::vector<UINT8> cfg;
  ASSERT_EQ(Sink(kH1, 1, 2, {6, 0, 0, 0x1F, 0xFF, 30, 53}, {}, nullptr, &cfg), 0);
  EXPECT_EQ(cfg, (std::vector<UINT8>{6, 0, 0, 0x11, 0x15, 30, 53, 0, 0, 0}));
  bta_av_co_audio_open(kH1, 0, cfg.data(), 600);
  tA2D_SBC_CIE sbc;
  UINT16 mtu = 0;
  ASSERT_TRUE(bta_av_co_audio_get_sbc_config(&sbc, &mtu));
  EXPECT_EQ(sbc.min_bitpool, 30);
  EXPECT_EQ(sbc.max_bitpool, 53);

  tZIVO_AV_MEDIA_FEEDINGS f = Pcm(44100);
  tZIVO_STATUS status = 0;
  EXPECT_FALSE(bta_av_co_audio_cfg_set(&f, 0, 0, &status));
  EXPECT_EQ(status, 701);

  Choose(Pcm(48000));
  bta_av_co_audio_disc_res(kH2, 1, 1, kPeer);
  EXPECT_EQ(Sink(kH2, 0, 1, {6, 0, 0, 0x3F, 0xFF, 2, 20}), 10);
  bta_av_co_audio_disc_res(kH2, 1, 1, kPeer);
  ASSERT_EQ(Sink(kH2, 0, 1, {6, 0, 0, 0x3F, 0xFF, 2, 40}, {}, nullptr, &cfg), 0);
  EXPECT_EQ(cfg[5], 30);
  EXPECT_EQ(cfg[6], 40);
}

// The start check of a peer that configured us: the same end point with other bit pools is
// started as it is (event 51, status 0); another end point is reconfigured with a suspend.
TEST_F(CoTest, StartCheckReconfiguresOnlyAnotherEndPoint) {
  struct {
    UINT8 configured_seid;
    bool reconfig;
  } cases[] = {{1, false}, {2, true}};
  for (const auto &c : cases) {
    Choose(Pcm(44100));
    std::vector<UINT8> cfg = SbcCfg(2, 35);
    bta_av_co_audio_setconfig(kH1, 0, cfg.data(), c.configured_seid, kPeer, 0, Protect({}).data());
    bta_av_co_audio_disc_res(kH1, 2, 1, kPeer);
    EXPECT_EQ(Sink(kH1, 0, 1, SbcCaps(2, 53)), 10);
    Posted();
    calls.fwd.clear();
    BOOLEAN no_rtp = FALSE;
    bta_av_co_audio_start(kH1, 0, cfg.data(), &no_rtp);
    const tBTA_AV_API_RCFG *p_rcfg = nullptr;
    for (BT_HDR *p : Posted())
      if (p->event == BTA_AV_API_RECONFIG_EVT)
        p_rcfg = (tBTA_AV_API_RCFG *)p;
    if (c.reconfig) {
      ASSERT_NE(p_rcfg, nullptr);
      EXPECT_TRUE(p_rcfg->suspend);
      EXPECT_EQ(p_rcfg->hdr.layer_specific, kH1);
      EXPECT_EQ(p_rcfg->sep_info_idx, 0);
      EXPECT_TRUE(calls.fwd.empty());
    } else {
      EXPECT_EQ(p_rcfg, nullptr);
      ASSERT_EQ(calls.fwd.size(), 1u);
      EXPECT_EQ(calls.fwd[0].event, ZIVO_SV_AV_CO_START_EVT);
      tZIVO_SV_AV_CO_START start;
      memcpy(&start, calls.fwd[0].data.data(), sizeof(start));
      EXPECT_EQ(start.hndl, kH1);
      EXPECT_EQ(start.status, 0);
    }
    EXPECT_FALSE(no_rtp);
  }
}

// A peer configured us at 44.1 kHz on its one sink (seid 1), open with its capabilities known;
// the sink relays a 48 kHz stream, so the start check or the relay's codec change asks for a
// reconfiguration toward it.
class RelayTest : public CoTest {
 protected:
  void SetUp() override {
    CoTest::SetUp();
    OpenPeer();
    calls.relay = true;
    const std::vector<UINT8> relayed = {6, 0, 0, 0x11, 0x15, 2, 53, 0, 0, 0};
    memcpy(g_relay_codec_info, relayed.data(), AVDT_CODEC_SIZE);
    g_bRelaySBCCIESet = TRUE;
  }
  void TearDown() override {
    calls.relay = false;
    g_bRelaySBCCIESet = FALSE;
    zivo::fake::SetCurrentTask(BTU_TASK);
    CoTest::TearDown();
  }
  void OpenPeer() {
    Choose(Pcm(44100));
    std::vector<UINT8> cfg = SbcCfg(2, 35);
    bta_av_co_audio_setconfig(kH1, 0, cfg.data(), 1, kPeer, 0, Protect({}).data());
    bta_av_co_audio_disc_res(kH1, 1, 1, kPeer);
    ASSERT_EQ(Sink(kH1, 0, 1, SbcCaps(2, 53)), 10); /* the peer configured us: none sent */
    bta_av_co_audio_open(kH1, 0, cfg.data(), 800);
    Posted();
    calls.fwd.clear();
  }
  // The reconfigurations posted since the last look, by the stream they name and the sampling
  // frequency byte they ask for.
  std::vector<std::pair<UINT16, UINT8>> Reconfigs() {
    std::vector<std::pair<UINT16, UINT8>> out;
    for (BT_HDR *p : Posted())
      if (p->event == BTA_AV_API_RECONFIG_EVT)
        out.push_back({p->layer_specific, ((tBTA_AV_API_RCFG *)p)->codec_info[3]});
    return out;
  }
  // The kept posts of the server task and of the stack task are tried again.
  static void Retry() {
    zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
    zivo_sv_owner_retry_ends();
    zivo::fake::SetCurrentTask(BTU_TASK);
    btu_process_pend();
  }
  void RelayCodecChanged() {
    zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
    bta_av_co_audio_relay_reconfig_codec(kH1, BTA_AV_CODEC_SBC, g_relay_codec_info);
    zivo::fake::SetCurrentTask(BTU_TASK);
  }
  void StartCheck() {
    BOOLEAN no_rtp = FALSE;
    std::vector<UINT8> cfg = SbcCfg(2, 35);
    bta_av_co_audio_start(kH1, 0, cfg.data(), &no_rtp);
  }
};

// The reconfiguration that the relay's codec change (server task) or the start check (stack
// task) asks for finds the pools dry: it reaches the stream once buffers are free, once, and a
// start waiting on it is told by the reconfiguration, not by a start event.
TEST_F(RelayTest, ReconfigurationNoBufferCarriedReachesTheStreamLater) {
  for (bool relay_path : {true, false}) {
    SCOPED_TRACE(relay_path ? "relay codec change" : "start check");
    if (!relay_path) {
      TearDown();
      SetUp();
    }
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      if (relay_path)
        RelayCodecChanged();
      else
        StartCheck();
    }
    EXPECT_TRUE(Reconfigs().empty());
    Retry();
    EXPECT_EQ(Reconfigs(), (std::vector<std::pair<UINT16, UINT8>>{{kH1, 0x11}}));
    /* The record now says what the stream is being reconfigured to: nothing more is asked. */
    RelayCodecChanged();
    Retry();
    EXPECT_TRUE(Reconfigs().empty());
    EXPECT_TRUE(calls.fwd.empty());
  }
}

// A kept reconfiguration goes with its stream: the stream closes and the next peer is configured
// on the same handle before buffers are free, and nothing reconfigures that peer's stream. A start
// that waited on a kept reconfiguration no longer needed (the relay stopped) is forwarded as
// started.
TEST_F(RelayTest, KeptReconfigurationGoesWithItsStreamOrItsNeed) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    RelayCodecChanged();
  }
  bta_av_co_audio_close(kH1, 0, 0);
  OpenPeer();
  Retry();
  EXPECT_TRUE(Reconfigs().empty());

  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    StartCheck();
  }
  EXPECT_TRUE(calls.fwd.empty());
  calls.relay = false;
  Retry();
  EXPECT_TRUE(Reconfigs().empty());
  ASSERT_EQ(calls.fwd.size(), 1u);
  EXPECT_EQ(calls.fwd[0].event, ZIVO_SV_AV_CO_START_EVT);
  tZIVO_SV_AV_CO_START start;
  memcpy(&start, calls.fwd[0].data.data(), sizeof(start));
  EXPECT_EQ(start.hndl, kH1);
  EXPECT_EQ(start.status, 0);
}

// A start that waited on a kept reconfiguration ends with the stream's stop: the stream no longer
// needing the reconfiguration afterwards forwards no start (the module would take the stopped
// stream for started), while one still needed is still made.
TEST_F(RelayTest, StartWaitingOnAKeptReconfigurationEndsWithTheStop) {
  for (bool still_needed : {false, true}) {
    SCOPED_TRACE(still_needed ? "still needed" : "no longer needed");
    if (still_needed) {
      TearDown();
      SetUp();
    }
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      StartCheck();
    }
    bta_av_co_audio_stop(kH1, 0);
    calls.relay = still_needed;
    Retry();
    EXPECT_EQ(Reconfigs().size(), still_needed ? 1u : 0u);
    EXPECT_TRUE(calls.fwd.empty());
  }
}

// The server task tries the reconfiguration its relay's codec change kept, and finds that the
// start the stack task's start check left waiting on it is to be forwarded (the relay stopped:
// nothing to reconfigure). The client's stop reaches the stack task right then: its stop event
// never goes to the module ahead of that start, which would leave the module taking the stopped
// stream for started. Either the start goes first, or the stop ends its wait and none goes.
TEST_F(RelayTest, StartForwardedByTheServerTaskNeverFollowsTheStop) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    RelayCodecChanged();
    StartCheck();
  }
  calls.relay = false;
  std::thread stack_task;
  std::atomic<bool> stop_done{false};
  calls.before_fwd = [&](UINT16 event) {
    if (event != ZIVO_SV_AV_CO_START_EVT || stack_task.joinable())
      return;
    /* The stack task runs the stop now; the forward goes on once the stop is done or waits for
     * the lock the server task holds. */
    unsigned waits = zivo::fake::LockWaits();
    stack_task = std::thread([&] {
      zivo::fake::SetThreadTask(BTU_TASK);
      bta_av_co_audio_stop(kH1, 0);
      zivo_sv_cback_forward(ZIVO_SV_MODULE_AV, BTA_AV_STOP_EVT, nullptr, 0);
      stop_done = true;
    });
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop_done && zivo::fake::LockWaits() == waits &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
  };
  std::thread server_task([] {
    zivo::fake::SetThreadTask(ZIVO_SV_TASK);
    zivo_sv_owner_retry_ends();
  });
  server_task.join();
  ASSERT_TRUE(stack_task.joinable()) << "the waiting start was forwarded";
  stack_task.join();
  calls.before_fwd = nullptr;
  std::vector<UINT16> order;
  for (const auto &f : calls.fwd)
    order.push_back(f.event);
  EXPECT_EQ(order, (std::vector<UINT16>{ZIVO_SV_AV_CO_START_EVT, BTA_AV_STOP_EVT}));
  EXPECT_TRUE(Reconfigs().empty());
  btu_process_pend(); /* the start check's kept post finds nothing owed */
  EXPECT_TRUE(Reconfigs().empty());
  EXPECT_EQ(calls.fwd.size(), 2u);
}

// aptX travels without the media header unless content protection is on.
TEST_F(CoTest, AptxWithoutProtectionHasNoMediaHeader) {
  ASSERT_EQ(bta_av_co_set_aptx_caps(&kAptxCaps), 0);
  Choose(Aptx(44100, 2));
  for (bool cp : {false, true}) {
    std::vector<UINT8> cfg(kAptxCaps.info, kAptxCaps.info + AVDT_CODEC_SIZE);
    cfg[9] = 0x22;
    std::vector<UINT8> prot = Protect(cp ? std::vector<UINT8>{2, 2, 0} : std::vector<UINT8>{});
    bta_av_co_audio_setconfig(kH1, BTA_AV_CODEC_VENDOR, cfg.data(), 1, kPeer, cp ? 1 : 0,
                              prot.data());
    BOOLEAN no_rtp = FALSE;
    bta_av_co_audio_start(kH1, BTA_AV_CODEC_VENDOR, cfg.data(), &no_rtp);
    EXPECT_EQ(bool(no_rtp), !cp);
  }
}

// The data slot: the media task's time stamp, and the SBC payload header with the frame count
// in front of the frames (unless the sink relays, which gives its own time stamp).
TEST_F(CoTest, DataSlotAddsThePayloadHeader) {
  for (bool relay : {false, true}) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 64);
    memset(p, 0, sizeof(BT_HDR) + 64);
    UINT32 ts = 0x11223344;
    memcpy(p + 1, &ts, sizeof(ts));
    p->offset = 12;
    p->len = 40;
    p->layer_specific = 7;
    calls.media.push_back(p);
    calls.relay = relay;
    UINT32 len = 0, stamp = 0;
    BT_HDR *q = (BT_HDR *)bta_av_co_audio_src_data_path(BTA_AV_CODEC_SBC, &len, &stamp);
    ASSERT_EQ(q, p);
    if (relay) {
      EXPECT_EQ(stamp, 7u);
      EXPECT_EQ(q->offset, 12);
    } else {
      EXPECT_EQ(stamp, ts);
      EXPECT_EQ(q->offset, 11);
      EXPECT_EQ(q->len, 41);
      EXPECT_EQ(((UINT8 *)(q + 1))[11], 0x07);
    }
    GKI_freebuf(q);
  }
  UINT32 len = 0, stamp = 0;
  EXPECT_EQ(bta_av_co_audio_src_data_path(BTA_AV_CODEC_SBC, &len, &stamp), nullptr);
}

}  // namespace
