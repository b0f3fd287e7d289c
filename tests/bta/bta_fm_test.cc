// The FM receiver module over the link-level fakes: register commands are read back as the
// parameters of vendor command 0xFC15 and answered through the completion function they carry;
// receiver interrupts come through the vendor-event callback the module registered. A small
// register map stands for the receiver's values read back.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bta/fm/bta_fm_int.h"
#include "bta_link_fakes.h"
#include "bta_test_util.h"
#include "pool_drain.h"
#include "bta/fm/bta_rds_api.h"
#include "server/fm/zivo_sv_fm.h"
#include "server/sys/zivo_task.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Evt {
  tBTA_FM_EVT event;
  tBTA_FM data;
};
std::vector<Evt> evts;

void FmCback(tBTA_FM_EVT event, tBTA_FM *p_data) {
  Evt e{event, {}};
  if (p_data)
    e.data = *p_data;
  evts.push_back(e);
}

// What reaches the server through the call-outs: the RDS switch-on, and the decoder's
// statistics after each run of RDS data it was handed (application 0).
struct CoLog {
  int init_calls = 0;
  tBTA_FM_RDS_B init_mode = 0;
  std::vector<std::vector<UINT32>> stats;
} co;

void RdsCback(tBTA_RDS_EVT event, tBTA_FM_RDS *p, UINT8) {
  if (event == BTA_RDS_STATS_EVT)
    co.stats.push_back({p->stats[0], p->stats[1], p->stats[2], p->stats[3]});
}

}  // namespace

BOOLEAN zivo_sv_co_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  if (module == ZIVO_SV_MODULE_FM && event == ZIVO_SV_FM_CO_INIT &&
      length == sizeof(tZIVO_SV_FM_CO_INIT_MSG)) {
    co.init_calls++;
    co.init_mode = static_cast<tZIVO_SV_FM_CO_INIT_MSG *>(p_data)->rds_mode;
  }
  return TRUE;
}

namespace {

std::string Hex(const Bytes &b) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < b.size(); i++) {
    snprintf(t, sizeof(t), i ? " %02x" : "%02x", b[i]);
    s += t;
  }
  return s;
}

class FmTest : public btatest::BtaTest {
 protected:
  void SetUp() override {
    BtaTest::SetUp();
    linkfake::Reset();
    memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    bta_fm_init_fm_cb = nullptr;
    co = CoLog();
    BTA_FmRDSInitDecoder();
    BTA_FmRDSRegister(BTA_FM_RDS, BTA_RDS_FEAT_ALL, RdsCback, 0);
    BTA_FmRDSResetDecoder(0);
    bta_fm_aud_timer_value = 3000;
    evts.clear();
    regs.clear();
    answered = mark = 0;
  }

  // Register values read back (little-endian); reads past them give zeros.
  std::map<uint8_t, Bytes> regs;
  size_t answered = 0;  // commands answered so far
  size_t mark = 0;      // Since() counts from here

  const std::vector<Bytes> &Sent() { return btafake::g.vsc_params; }
  bool Outstanding() { return answered < Sent().size(); }
  // The commands sent since the last mark, as hex strings; moves the mark.
  std::vector<std::string> Since() {
    std::vector<std::string> out;
    for (size_t i = mark; i < Sent().size(); i++)
      out.push_back(Hex(Sent()[i]));
    mark = Sent().size();
    return out;
  }
  void Mark() { mark = Sent().size(); }

  // Answers the oldest outstanding command with these return parameters.
  void AnswerRaw(Bytes rp) {
    ASSERT_TRUE(Outstanding());
    tBTM_VSC_CMPL_CB *cb = btafake::g.vsc_cbs[answered++];
    tBTM_VSC_CMPL m = {0xFC15, (UINT16)rp.size(), rp.data()};
    cb(&m);
    Run();
  }
  // Answers it as the receiver does: the echo, and for a read the register's bytes.
  void Answer(uint8_t status = 0) {
    ASSERT_TRUE(Outstanding());
    Bytes c = Sent()[answered];
    Bytes rp = {status, c[0], c[1]};
    if (c[1] == 1) {
      Bytes v = regs[c[0]];
      v.resize(c[2]);
      rp.insert(rp.end(), v.begin(), v.end());
    }
    AnswerRaw(rp);
  }
  void Drain() {
    for (int i = 0; i < 200 && Outstanding(); i++)
      Answer();
  }
  // The receiver's interrupt with these status bits.
  void Interrupt(uint16_t bits) {
    regs[0x12] = {uint8_t(bits), uint8_t(bits >> 8)};
    uint8_t ev[] = {8};
    for (tBTM_VS_EVT_CB *cb : btafake::g.vse_cbs)
      cb(1, ev);
    Run();
  }
  void EnableFm(uint16_t mask = 0) {
    BTA_FmEnable(mask, FmCback, 1);
    Run();
    Drain();
    Seconds(1);
    Drain();
    ASSERT_FALSE(evts.empty());
    ASSERT_EQ(evts.back().event, BTA_FM_ENABLE_EVT);
    ASSERT_EQ(evts.back().data.status, BTA_FM_OK);
    evts.clear();
    Mark();
  }
  // Tunes and lets the receiver report the station.
  void TuneTo(uint16_t api, uint8_t raw_rssi = 0xA5) {
    BTA_FmTuneFreq(api);
    Run();
    Drain();
    uint16_t chip = uint16_t(api * 10 + 1536);
    regs[0x0A] = {uint8_t(chip), uint8_t(chip >> 8)};
    regs[0x0F] = {raw_rssi};
    Interrupt(0x0001);
    Drain();
    ASSERT_FALSE(evts.empty());
    ASSERT_EQ(evts.back().event, BTA_FM_TUNE_EVT);
    evts.clear();
    Mark();
  }
  void SetFreq(uint16_t chip) { regs[0x0A] = {uint8_t(chip), uint8_t(chip >> 8)}; }
  // Events of one kind, in order.
  std::vector<Evt> Of(tBTA_FM_EVT e) {
    std::vector<Evt> out;
    for (const Evt &x : evts)
      if (x.event == e)
        out.push_back(x);
    return out;
  }
};

// ---- The register command queue ----

// A module in the middle of an operation that reports a mute result.
class FmQueueTest : public FmTest {
 protected:
  void SetUp() override {
    FmTest::SetUp();
    static const tBTA_SYS_REG reg = {bta_fm_hdl_event, nullptr};
    bta_sys_register(BTA_ID_FM, &reg);
    bta_fm_cb.state = BTA_FM_BUSY_ST;
    bta_fm_cb.enabled = TRUE;
    bta_fm_cb.p_cback = FmCback;
    bta_fm_cb.pending_evt = BTA_FM_MUTE_AUD_EVT;
  }
};

TEST_F(FmQueueTest, CommandsGoOutOneAtATimeInOrder) {
  bta_fm_vnd_cmd_write_1b(0x01, 0x11, 0);
  bta_fm_vnd_cmd_write_2b(0x05, 0x2233, BTA_FM_PARAM_CHK);
  bta_fm_vnd_cmd_write_1b(0x07, 0x44, BTA_FM_PARAM_END);
  EXPECT_EQ(Since(), (std::vector<std::string>{"01 00 11"}));
  Answer();
  EXPECT_EQ(Since(), (std::vector<std::string>{"05 00 33 22"}));
  Answer();
  EXPECT_EQ(Since(), (std::vector<std::string>{"07 00 44"}));
  EXPECT_TRUE(evts.empty());
  Answer();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].event, BTA_FM_MUTE_AUD_EVT);
  EXPECT_EQ(evts[0].data.status, BTA_FM_OK);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

TEST_F(FmQueueTest, FailedOrMismatchedCompletionEndsTheOperation) {
  struct Case {
    const char *name;
    Bytes answer;
  } cases[] = {
      {"another register", {0x00, 0x33, 0x00}},
      {"command timed out", {0x1F, 0x01, 0x00}},
      {"checked write failed", {0x0C, 0x01, 0x00}},
      {"direction not echoed", {0x00, 0x01, 0x01}},
      {"too short", {0x00, 0x01}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    bta_fm_vnd_cmd_write_1b(0x01, 0x11, BTA_FM_PARAM_CHK);
    bta_fm_vnd_cmd_write_1b(0x02, 0x22, 0);
    bta_fm_vnd_cmd_write_1b(0x07, 0x44, BTA_FM_PARAM_END);
    Since();
    AnswerRaw(c.answer);
    EXPECT_TRUE(Since().empty());
    EXPECT_TRUE(bta_fm_vcmd_empty());
    ASSERT_EQ(evts.size(), 1u);
    EXPECT_EQ(evts[0].data.status, BTA_FM_VCMD_ERR);
  }
}

TEST_F(FmQueueTest, FailedPresetModeWriteGoesOn) {
  bta_fm_vnd_cmd_write_1b(0xFC, 1, BTA_FM_PARAM_CHK);
  bta_fm_vnd_cmd_write_1b(0x07, 0x44, BTA_FM_PARAM_END);
  Answer(0x01);
  EXPECT_EQ(Since(), (std::vector<std::string>{"fc 00 01", "07 00 44"}));
  Answer();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].data.status, BTA_FM_OK);
}

TEST_F(FmQueueTest, BlendConfigurationIsTakenWhenSent) {
  bta_fm_vnd_cmd_write_1b(0x01, 0x11, 0);
  memset(bta_fm_cb.blend_mute_cfg, 0x0A, 8);
  bta_fm_vnd_cmd_queue(0xF9, BTA_FM_CHK_END);
  memset(bta_fm_cb.blend_mute_cfg, 0x0B, 8);
  Answer();
  EXPECT_EQ(Since(), (std::vector<std::string>{"01 00 11", "f9 00 0b 0b 0b 0b 0b 0b 0b 0b"}));
}

TEST_F(FmQueueTest, InterruptWaitsForTheMaskWrite) {
  BTM_RegisterForVSEvents(bta_fm_rcv_intrp_cback, TRUE);
  bta_fm_cb.fm_rds_flag = BTA_FM_FLAG_MASK_WAIT;
  Interrupt(0x0001);
  EXPECT_TRUE(Since().empty());
  bta_fm_cb.fm_rds_flag = 0;
  Interrupt(0x0001);
  EXPECT_EQ(Since(), (std::vector<std::string>{"12 01 02"}));
}

TEST_F(FmQueueTest, FifteenthCommandTakesTheErrorPath) {
  for (int i = 0; i < 14; i++)
    bta_fm_vnd_cmd_write_1b(uint8_t(0x20 + i), uint8_t(i), 0);
  EXPECT_TRUE(evts.empty());
  bta_fm_vnd_cmd_write_1b(0x40, 0x40, 0);
  Run();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].data.status, BTA_FM_VCMD_ERR);
  EXPECT_TRUE(bta_fm_vcmd_empty());
  EXPECT_EQ(Sent().size(), 1u);  // only the first went out
}

TEST_F(FmQueueTest, CommandWithoutBufferEndsTheOperation) {
  btafake::g.vsc_status = BTM_NO_RESOURCES;
  bta_fm_vnd_cmd_write_1b(0x01, 0x11, BTA_FM_PARAM_END);
  Run();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].data.status, BTA_FM_VCMD_ERR);
}

// ---- Enable and tune ----

// An enable that no buffer carried registers nothing with the system manager, which then has
// nothing to disable for it; the next enable switches the receiver on.
TEST_F(FmTest, AnEnableNoBufferCarriedRegistersNothing) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_NO_RESOURCES, BTA_FmEnable(0, FmCback, 1));
  }
  Run();
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_FM));
  EnableFm();
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_FM));
}

TEST_F(FmTest, EnableProgramsTheReceiver) {
  BTA_FmEnable(0, FmCback, 1);
  Run();
  EXPECT_EQ(Since(), (std::vector<std::string>{"00 00 01"}));
  Drain();
  EXPECT_TRUE(Since().empty());  // waits 300 ms
  Seconds(1);
  Drain();
  EXPECT_EQ(Since(), (std::vector<std::string>{"ab 00 00", "02 00 02", "fb 00 00 00 00 00",
                                               "01 00 02", "4d 01 01", "f8 00 32 00",
                                               "05 00 5d 00"}));
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].event, BTA_FM_ENABLE_EVT);
  EXPECT_EQ(evts[0].data.status, BTA_FM_OK);
  EXPECT_EQ(btafake::g.vse_cbs.size(), 1u);
}

TEST_F(FmTest, EnableByRegionAndController) {
  struct Case {
    uint16_t mask;
    uint16_t lmp;
    std::vector<std::string> band;  // the band commands after 0x02
  } cases[] = {
      {2, 0, {"fb 00 00 00 00 00", "01 00 03"}},
      {3, 0x2222, {"01 00 02"}},
      {3, 0, {"fb 00 e0 ab 08 07"}},
      {0x20, 0, {"fb 00 00 00 00 00", "01 00 02"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mask);
    SetUp();
    linkfake::s.lmp_subversion = c.lmp;
    BTA_FmEnable(c.mask, FmCback, 1);
    Run();
    Drain();
    Seconds(1);
    Drain();
    std::vector<std::string> s = Since();
    ASSERT_GE(s.size(), 3u + c.band.size());
    EXPECT_EQ(s[0], (c.mask & 0x30) ? "00 00 03" : "00 00 01");
    EXPECT_EQ(s[2], (c.mask & 0x20) ? "02 00 03" : "02 00 02");
    EXPECT_EQ(std::vector<std::string>(s.begin() + 3, s.begin() + 3 + c.band.size()), c.band);
    EXPECT_EQ(s[3 + c.band.size()], "4d 01 01");
  }
}

// The recovery after a controller error enables without arguments: the last enable is repeated.
TEST_F(FmTest, EnableWithoutCallbackRepeatsTheLastEnable) {
  EnableFm(0x12);
  BTA_FmDisable();
  Run();
  Drain();
  ASSERT_EQ(Of(BTA_FM_DISABLE_EVT).size(), 1u);
  Mark();
  evts.clear();
  BTA_FmEnable(0, nullptr, 0);
  Run();
  Drain();
  Seconds(1);
  Drain();
  std::vector<std::string> s = Since();
  ASSERT_GE(s.size(), 6u);
  EXPECT_EQ(s[0], "00 00 03");   // RDS kept
  EXPECT_EQ(s[4], "01 00 03");   // region 2 kept
  ASSERT_EQ(evts.size(), 1u);    // reported to the last client
  EXPECT_EQ(evts[0].event, BTA_FM_ENABLE_EVT);
}

// The recovery's enable that waited for its own disable to end is posted once a buffer is
// free when the receiver's switch-off finds the pools dry (else the receiver stays off).
TEST_F(FmTest, ARecoveryEnableThatWaitedAndFindsThePoolsDryIsPostedLater) {
  EnableFm(0x12);
  BTA_FmDisable();
  BTA_FmEnable(0, nullptr, 0); /* the recovery's, behind the disable under way */
  Run();
  auto EnablePosted = [] {
    bool found = false;
    while (BT_HDR *q = zivo::fake::ReadMbox(btatest::kStackTask, TASK_MBOX_2)) {
      found = found || q->event == BTA_FM_API_ENABLE_EVT;
      GKI_freebuf(q);
    }
    return found;
  };
  auto Tick = [] {
    for (int i = 0; i < 99; i++)
      GKI_get_tick_count();
    if (zivo::fake::TimerRunning(btatest::kStackTask, TIMER_1))
      bta_sys_timer_update();
  };
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_fm_sys_hw_cback(BTA_SYS_HW_OFF_EVT); /* the switch-off ends */
    Tick();
  }
  EXPECT_FALSE(EnablePosted());
  Tick();
  Tick();
  EXPECT_TRUE(EnablePosted());
}

// A client's disable that follows the recovery's deferred enable is the last word: the receiver
// stays off once the switch-off ends.
TEST_F(FmTest, AClientsDisableAfterTheRecoverysDeferredEnableKeepsTheReceiverOff) {
  EnableFm(0x12);
  BTA_FmDisable();
  BTA_FmEnable(0, nullptr, 0); /* the recovery's, behind the disable under way */
  Run();
  ASSERT_EQ(BTA_FmDisable(), BTA_SUCCESS); /* the client's */
  Run();
  bta_fm_sys_hw_cback(BTA_SYS_HW_OFF_EVT); /* the switch-off ends */
  bool enabled = false;
  for (int t = 0; t < 3; t++) {
    for (int i = 0; i < 99; i++)
      GKI_get_tick_count();
    if (zivo::fake::TimerRunning(btatest::kStackTask, TIMER_1))
      bta_sys_timer_update();
    while (BT_HDR *q = zivo::fake::ReadMbox(btatest::kStackTask, TASK_MBOX_2)) {
      enabled = enabled || q->event == BTA_FM_API_ENABLE_EVT;
      GKI_freebuf(q);
    }
  }
  EXPECT_FALSE(enabled);
}

TEST_F(FmTest, EnableWithUnknownRegionIsRefused) {
  BTA_FmEnable(5, FmCback, 1);
  Run();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].data.status, BTA_FM_ERR);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_IDLE_ST);
}

TEST_F(FmTest, TuneWritesFrequencyMaskAndCommand) {
  EnableFm();
  BTA_FmTuneFreq(8750);
  Run();
  Drain();
  EXPECT_EQ(Since(), (std::vector<std::string>{"0a 00 cc 5b", "12 01 02", "10 00 03 00",
                                               "09 00 01"}));
  SetFreq(23500);
  regs[0x0F] = {0xA5};
  Interrupt(0x0001);
  Drain();
  EXPECT_EQ(Since(), (std::vector<std::string>{"12 01 02", "0f 01 01", "0a 01 02"}));
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].event, BTA_FM_TUNE_EVT);
  EXPECT_EQ(evts[0].data.chnl_info.status, BTA_FM_OK);
  EXPECT_EQ(evts[0].data.chnl_info.rssi, 91);
  EXPECT_EQ(evts[0].data.chnl_info.freq, 8750);
}

TEST_F(FmTest, TuneOutsideTheBandIsRefused) {
  EnableFm();
  for (uint16_t f : {8740, 10810, 6300}) {
    BTA_FmTuneFreq(f);
    Run();
  }
  EXPECT_TRUE(Since().empty());
  ASSERT_EQ(evts.size(), 3u);
  for (const Evt &e : evts) {
    EXPECT_EQ(e.event, BTA_FM_TUNE_EVT);
    EXPECT_EQ(e.data.chnl_info.status, BTA_FM_FREQ_ERR);
  }
}

TEST_F(FmTest, TuneWithoutInterruptTimesOut) {
  EnableFm();
  BTA_FmTuneFreq(9000);
  Run();
  Drain();
  SetFreq(25000);
  regs[0x0F] = {0xB0};
  Seconds(14);
  EXPECT_TRUE(evts.empty());
  Seconds(1);
  Drain();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].data.chnl_info.status, BTA_FM_FLAG_TOUT_ERR);
  EXPECT_EQ(evts[0].data.chnl_info.rssi, 80);
  EXPECT_EQ(evts[0].data.chnl_info.freq, 8900);
}

TEST_F(FmTest, TuneFailureIsReported) {
  EnableFm();
  BTA_FmTuneFreq(9000);
  Run();
  Drain();
  SetFreq(25464);
  Interrupt(0x0002);
  Drain();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].data.chnl_info.status, BTA_FM_SCAN_FAIL);
}

// ---- Settings ----

TEST_F(FmTest, SettingsAnsweredAtOnceOrRefused) {
  EnableFm();
  tBTA_FM_BLEND_MUTE blend = {{64, 1, 0, 0}, {1, 0, 1, 0}};
  struct Case {
    const char *name;
    void (*request)(tBTA_FM_BLEND_MUTE *);
    tBTA_FM_EVT event;
    uint8_t status;
  } cases[] = {
      {"same audio mode", [](tBTA_FM_BLEND_MUTE *) { BTA_FmSetAudioMode(BTA_FM_AUTO_MODE); },
       BTA_FM_AUD_MODE_EVT, BTA_FM_OK},
      {"volume 256", [](tBTA_FM_BLEND_MUTE *) { BTA_FmVolumeControl(256); }, BTA_FM_VOLUME_EVT,
       BTA_FM_ERR},
      {"blend 64", [](tBTA_FM_BLEND_MUTE *b) { BTA_FmConfigBlendSoftMuteParams(b); },
       BTA_FM_CFG_BLEND_MUTE_EVT, BTA_FM_ERR},
      {"region 5", [](tBTA_FM_BLEND_MUTE *) { BTA_FmSetRegion(5); }, BTA_FM_SET_REGION_EVT,
       BTA_FM_ERR},
      {"same region", [](tBTA_FM_BLEND_MUTE *) { BTA_FmSetRegion(0); }, BTA_FM_SET_REGION_EVT,
       BTA_FM_OK},
      {"RDS not enabled", [](tBTA_FM_BLEND_MUTE *) { BTA_FmSetRDSMode(TRUE, FALSE, nullptr); },
       BTA_FM_RDS_MODE_EVT, BTA_FM_UNSPT_ERR},
      {"same de-emphasis", [](tBTA_FM_BLEND_MUTE *) { BTA_FmConfigDeemphasis(0x40); },
       BTA_FM_SET_DEEMPH_EVT, BTA_FM_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    evts.clear();
    c.request(&blend);
    Run();
    EXPECT_TRUE(Since().empty());
    ASSERT_EQ(evts.size(), 1u);
    EXPECT_EQ(evts[0].event, c.event);
    EXPECT_EQ(evts[0].data.status, c.status);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  }
  linkfake::s.qlmr_features[0] = 0x08;
  evts.clear();
  BTA_FmConfigAudioPath(BTA_FM_AUDIO_PATH_OUT1);
  Run();
  EXPECT_TRUE(Since().empty());
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].event, BTA_FM_AUD_PATH_EVT);
  EXPECT_EQ(evts[0].data.status, BTA_FM_ERR);
}

TEST_F(FmTest, SettingsWriteTheirRegisters) {
  EnableFm();
  struct Case {
    const char *name;
    void (*request)();
    std::vector<std::string> cmds;
    tBTA_FM_EVT event;
    uint8_t byte1;  // second byte of the event record
  } cases[] = {
      {"volume 255", [] { BTA_FmVolumeControl(255); }, {"f8 00 ff 00", "f8 01 02"},
       BTA_FM_VOLUME_EVT, 0},
      {"stereo", [] { BTA_FmSetAudioMode(BTA_FM_STEREO_MODE); }, {"01 00 0c"},
       BTA_FM_AUD_MODE_EVT, 1},
      {"mute", [] { BTA_FmMute(TRUE); }, {"05 00 5f 00"}, BTA_FM_MUTE_AUD_EVT, 1},
      {"50 us", [] { BTA_FmConfigDeemphasis(0); }, {"05 00 1f 00"}, BTA_FM_SET_DEEMPH_EVT, 0},
      {"region 2", [] { BTA_FmSetRegion(2); }, {"fb 00 00 00 00 00", "01 00 03"},
       BTA_FM_SET_REGION_EVT, 2},
      {"50 kHz step", [] { BTA_FmSetScanStep(BTA_FM_STEP_50KHZ); }, {"fd 00 32 00"},
       BTA_FM_SCAN_STEP_EVT, 0},
      {"PCM path", [] { BTA_FmConfigAudioPath(BTA_FM_AUDIO_PATH_PCM); },
       {"4d 00 80", "05 00 2f 00"}, BTA_FM_AUD_PATH_EVT, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    evts.clear();
    regs[0xF8] = {0xFF, 0x00};
    c.request();
    Run();
    Drain();
    EXPECT_EQ(Since(), c.cmds);
    ASSERT_EQ(evts.size(), 1u);
    EXPECT_EQ(evts[0].event, c.event);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&evts[0].data)[1], c.byte1);
  }
  EXPECT_EQ(bta_fm_cb.volume, 255);
}

TEST_F(FmTest, BlendConfigurationIsSent) {
  EnableFm();
  tBTA_FM_BLEND_MUTE blend = {{10, 20, -30, -40}, {5, -6, 7, 8}};
  BTA_FmConfigBlendSoftMuteParams(&blend);
  Run();
  Drain();
  EXPECT_EQ(Since(), (std::vector<std::string>{"f9 00 0a 14 e2 d8 05 fa 07 08"}));
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].event, BTA_FM_CFG_BLEND_MUTE_EVT);
}

TEST_F(FmTest, RdsOnReadsPeriodicallyAndCutsAtTheEndMark) {
  EnableFm(0x20);
  TuneTo(9000);
  BTA_FmSetRDSMode(TRUE, FALSE, nullptr);
  Run();
  regs[0x80] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  Drain();
  EXPECT_EQ(co.init_calls, 1);
  EXPECT_EQ(co.init_mode, BTA_FM_RBDS);
  EXPECT_TRUE(co.stats.empty());  // the flushing read is discarded
  std::vector<std::string> s = Since();
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0], "14 00 08");
  EXPECT_EQ(s[1], "80 01 f0");
  ASSERT_EQ(Of(BTA_FM_RDS_MODE_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_FM_RDS_MODE_EVT)[0].data.rds_mode.rds_on, TRUE);

  // A group (one block at correction state 1), the end mark, then a group that is not read.
  Bytes group = {0x00, 0x12, 0x34, 0x10, 0x00, 0x00, 0x24, 0x00, 0x00, 0x30, 0x00, 0x00};
  regs[0x80] = group;
  regs[0x80].insert(regs[0x80].end(), {0x7C, 0xFF, 0xFF});
  regs[0x80].insert(regs[0x80].end(), group.begin(), group.end());
  Seconds(10);
  Drain();
  ASSERT_EQ(co.stats.size(), 1u);
  EXPECT_EQ(co.stats[0], (std::vector<UINT32>{3, 1, 0, 0}));
  EXPECT_TRUE(Of(BTA_FM_RDS_UPD_EVT).empty());  // timer reads report nothing
  Seconds(10);
  Drain();
  ASSERT_EQ(co.stats.size(), 2u);
  EXPECT_EQ(co.stats[1], (std::vector<UINT32>{6, 2, 0, 0}));

  // RDS off resets the decoder: its counters start again.
  BTA_FmSetRDSMode(FALSE, FALSE, nullptr);
  Run();
  Drain();
  Seconds(10);
  EXPECT_EQ(co.stats.size(), 2u);
  BTA_FmRDSDecode(0, group.data(), uint16_t(group.size()));
  ASSERT_EQ(co.stats.size(), 3u);
  EXPECT_EQ(co.stats[2], (std::vector<UINT32>{3, 1, 0, 0}));
}

TEST_F(FmTest, ImmediateSettings) {
  INT8 v = 32;
  EXPECT_EQ(BTA_FmSetSchCriteria(BTA_FM_CTYPE_SNR, &v), BTA_FM_ERR);
  EXPECT_EQ(BTA_FmSetSchCriteria(BTA_FM_CTYPE_SNR, nullptr), BTA_FM_ERR);
  EXPECT_EQ(BTA_FmSetSchCriteria(3, &v), BTA_FM_ERR);
  v = 12;
  EXPECT_EQ(BTA_FmSetSchCriteria(BTA_FM_CTYPE_SNR, &v), BTA_FM_OK);
  EXPECT_EQ(bta_fm_cb.snr_thresh, 12);
  v = -3;
  EXPECT_EQ(BTA_FmSetSchCriteria(BTA_FM_CTYPE_COS, &v), BTA_FM_OK);
  EXPECT_EQ(bta_fm_cb.cos_thresh, -3);
  EXPECT_TRUE(bta_fm_cb.use_cos_thresh);
  EXPECT_EQ(BTA_FmSetSignalNotifSetting(0), BTA_FM_ERR);
  EXPECT_EQ(bta_fm_aud_timer_value, 3000);
  EXPECT_EQ(BTA_FmSetSignalNotifSetting(5000), BTA_FM_OK);
  EXPECT_EQ(bta_fm_aud_timer_value, 5000);
}

// ---- Busy ----

TEST_F(FmTest, DuringATuneOneRequestIsSavedAndReplayed) {
  EnableFm();
  BTA_FmTuneFreq(9000);
  Run();
  BTA_FmMute(TRUE);
  BTA_FmVolumeControl(10);
  Run();
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_QUEUE_ST);
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].event, BTA_FM_VOLUME_EVT);
  EXPECT_EQ(evts[0].data.status, BTA_FM_BUSY);
  Drain();
  SetFreq(25464);
  Interrupt(0x0001);
  Drain();
  ASSERT_EQ(evts.size(), 3u);
  EXPECT_EQ(evts[1].event, BTA_FM_TUNE_EVT);
  EXPECT_EQ(evts[2].event, BTA_FM_MUTE_AUD_EVT);
  EXPECT_EQ(evts[2].data.mute_stat.is_mute, TRUE);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

TEST_F(FmTest, DisableReplacesTheSavedRequestWhichIsAnsweredBusy) {
  EnableFm();
  BTA_FmTuneFreq(9000);
  Run();
  BTA_FmMute(TRUE);
  BTA_FmDisable();
  Run();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].event, BTA_FM_MUTE_AUD_EVT);
  EXPECT_EQ(evts[0].data.status, BTA_FM_BUSY);
  Drain();
  Interrupt(0x0001);
  Drain();
  ASSERT_EQ(evts.size(), 3u);
  EXPECT_EQ(evts[1].event, BTA_FM_TUNE_EVT);
  EXPECT_EQ(evts[2].event, BTA_FM_DISABLE_EVT);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_IDLE_ST);
  EXPECT_TRUE(btafake::g.vse_cbs.empty());
}

TEST_F(FmTest, EnableWhileEnabledAndRequestsWhileIdle) {
  BTA_FmTuneFreq(9000);
  BTA_FmMute(TRUE);
  BTA_FmSearchAbort();
  Run();
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(evts.empty());
  EnableFm();
  BTA_FmEnable(0, FmCback, 1);
  Run();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].event, BTA_FM_ENABLE_EVT);
  EXPECT_EQ(evts[0].data.status, BTA_FM_BUSY);
}

TEST_F(FmTest, RequestsDuringASearch) {
  EnableFm();
  TuneTo(9000);
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
  Run();
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_SEARCH_ST);
  BTA_FmTuneFreq(9500);
  Run();
  ASSERT_EQ(evts.size(), 1u);
  EXPECT_EQ(evts[0].event, BTA_FM_TUNE_EVT);
  EXPECT_EQ(evts[0].data.status, BTA_FM_BUSY);
  BTA_FmMute(TRUE);
  BTA_FmSetAudioMode(BTA_FM_MONO_MODE);  // refused in a search
  BTA_FmMute(FALSE);                     // replaces the first mute, which is answered busy
  Run();
  ASSERT_EQ(evts.size(), 3u);
  EXPECT_EQ(evts[1].event, BTA_FM_AUD_MODE_EVT);
  EXPECT_EQ(evts[2].event, BTA_FM_MUTE_AUD_EVT);
  EXPECT_EQ(evts[2].data.status, BTA_FM_BUSY);
  Drain();
  SetFreq(27000);
  Interrupt(0x0001);
  Drain();
  std::vector<Evt> cmpl = Of(BTA_FM_SEARCH_CMPL_EVT);
  ASSERT_EQ(cmpl.size(), 1u);
  EXPECT_EQ(cmpl[0].data.chnl_info.status, BTA_FM_OK);
  EXPECT_EQ(cmpl[0].data.chnl_info.freq, 9100);
  ASSERT_EQ(Of(BTA_FM_MUTE_AUD_EVT).size(), 2u);
  EXPECT_EQ(Of(BTA_FM_MUTE_AUD_EVT)[1].data.status, BTA_FM_OK);
  EXPECT_EQ(Of(BTA_FM_MUTE_AUD_EVT)[1].data.mute_stat.is_mute, FALSE);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

TEST_F(FmTest, DisableDuringASearchAbortsItFirst) {
  EnableFm();
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
  Run();
  Drain();
  Mark();
  BTA_FmDisable();
  Run();
  // The search command still runs in the receiver: the stop carries no end mark.
  EXPECT_EQ(Since(), (std::vector<std::string>{"09 00 00"}));
  Drain();
  SetFreq(26000);
  Interrupt(0x0001);
  Drain();
  std::vector<Evt> cmpl = Of(BTA_FM_SEARCH_CMPL_EVT);
  ASSERT_EQ(cmpl.size(), 1u);
  EXPECT_EQ(cmpl[0].data.chnl_info.status, BTA_FM_SCAN_ABORT);
  ASSERT_EQ(Of(BTA_FM_DISABLE_EVT).size(), 1u);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_IDLE_ST);
}

TEST_F(FmTest, AbortEndsTheSearch) {
  EnableFm(0x10);
  tBTA_FM_SCH_RDS_COND cond = {BTA_FM_SCH_RDS_TP, 0};
  BTA_FmSearchFreq(BTA_FM_SCAN_DOWN, 0, &cond);
  Run();
  Drain();
  SetFreq(26000);
  Interrupt(0x0001);  // a station: its RDS is being checked, no command runs in the receiver
  Drain();
  Mark();
  BTA_FmSearchAbort();
  Run();
  EXPECT_EQ(Since(), (std::vector<std::string>{"09 00 00"}));
  Drain();
  std::vector<Evt> cmpl = Of(BTA_FM_SEARCH_CMPL_EVT);
  ASSERT_EQ(cmpl.size(), 1u);
  EXPECT_EQ(cmpl[0].data.chnl_info.status, BTA_FM_SCAN_ABORT);
  EXPECT_TRUE(Of(BTA_FM_SEARCH_EVT).empty());
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  Seconds(1);  // the RDS check's timer finds the search gone
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

// ---- Searches ----

// The search command's start frequency, taken from the 0x0A write before the command.
std::string StartOf(const std::vector<std::string> &cmds) {
  for (size_t i = 0; i + 3 < cmds.size(); i++)
    if (cmds[i].rfind("0a 00", 0) == 0 && cmds[i + 3] == "09 00 02")
      return cmds[i];
  return "";
}

TEST_F(FmTest, SingleSearchWrapsAtTheBandEdges) {
  struct Case {
    uint16_t tune;
    uint8_t mode;
    const char *start;
  } cases[] = {
      {10800, BTA_FM_SCAN_UP, "0a 00 cc 5b"},    // 108.0 MHz up: from 87.5 MHz
      {8750, BTA_FM_SCAN_DOWN, "0a 00 e0 ab"},   // 87.5 MHz down: from 108.0 MHz
      {9000, BTA_FM_SCAN_UP, "0a 00 f4 65"},     // 90.0 MHz up: from 90.1 MHz
  };
  EnableFm();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tune);
    TuneTo(c.tune);
    BTA_FmSearchFreq(c.mode, 0, nullptr);
    Run();
    Drain();
    std::vector<std::string> s = Since();
    EXPECT_EQ(StartOf(s), c.start);
    // Level from the noise floor (93 - 10), direction bit.
    EXPECT_NE(std::find(s.begin(), s.end(), c.mode ? "07 00 d3" : "07 00 53"), s.end());
    SetFreq(26000);
    Interrupt(0x0001);
    Drain();
    ASSERT_EQ(Of(BTA_FM_SEARCH_CMPL_EVT).size(), 1u);
    EXPECT_EQ(Of(BTA_FM_SEARCH_EVT).size(), 1u);
    evts.clear();
    Mark();
  }
}

// A receiver that steps only in 100 kHz searches twice, 50 kHz apart: the first pass's station
// is remembered, the second pass's wrap lands 50 kHz inside the band, and the nearer station is
// reported and tuned back to.
TEST_F(FmTest, TwoPassSearch) {
  linkfake::s.lmp_subversion = 0x2222;
  EnableFm();
  BTA_FmSetScanStep(BTA_FM_STEP_50KHZ);
  Run();
  EXPECT_TRUE(Since().empty());  // no step register on this receiver
  TuneTo(10800);
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, nullptr);
  Run();
  Drain();
  EXPECT_EQ(StartOf(Since()), "0a 00 cc 5b");  // first pass wraps to the low bound
  SetFreq(24050);                             // 88.05 MHz
  regs[0x0F] = {0xB0};
  Interrupt(0x0001);
  Drain();
  EXPECT_EQ(StartOf(Since()), "0a 00 fe 5b");  // second pass: 50 kHz inside
  EXPECT_TRUE(Of(BTA_FM_SEARCH_EVT).empty());
  SetFreq(24100);
  Interrupt(0x0001);
  Drain();
  std::vector<Evt> found = Of(BTA_FM_SEARCH_EVT);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data.scan_data.freq, 8805);
  std::vector<std::string> s = Since();
  EXPECT_NE(std::find(s.begin(), s.end(), "0a 00 f2 5d"), s.end());  // back to 88.05 MHz
  SetFreq(24050);
  Interrupt(0x0001);
  Drain();
  std::vector<Evt> cmpl = Of(BTA_FM_SEARCH_CMPL_EVT);
  ASSERT_EQ(cmpl.size(), 1u);
  EXPECT_EQ(cmpl[0].data.chnl_info.status, BTA_FM_OK);
  EXPECT_EQ(cmpl[0].data.chnl_info.freq, 8805);
}

TEST_F(FmTest, WholeBandStationByStationEndsAtTheTop) {
  EnableFm();
  BTA_FmSearchFreq(BTA_FM_FAST_SCAN, 0, nullptr);
  Run();
  Drain();
  EXPECT_EQ(StartOf(Since()), "0a 00 cc 5b");
  for (uint16_t f : {30000, 43950}) {
    SetFreq(f);
    Interrupt(0x0001);
    Drain();
  }
  // 43950 + 100 lies above the band: the search ends with a tune to the band top, reported as
  // a success.
  std::vector<Evt> found = Of(BTA_FM_SEARCH_EVT);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].data.scan_data.freq, 9400);
  EXPECT_EQ(found[1].data.scan_data.freq, 10795);
  std::vector<std::string> s = Since();
  EXPECT_NE(std::find(s.begin(), s.end(), "0a 00 e0 ab"), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), "09 00 01"), s.end());
  SetFreq(44000);
  Interrupt(0x0001);
  Drain();
  std::vector<Evt> cmpl = Of(BTA_FM_SEARCH_CMPL_EVT);
  ASSERT_EQ(cmpl.size(), 1u);
  EXPECT_EQ(cmpl[0].data.chnl_info.status, BTA_FM_OK);
  EXPECT_EQ(cmpl[0].data.chnl_info.freq, 10800);
}

TEST_F(FmTest, MultiStationListIsReadAndReported) {
  for (uint8_t preset : {1, 3}) {
    SCOPED_TRACE(preset);
    SetUp();
    EnableFm();
    regs[0xFC] = {preset};
    BTA_FmSearchFreq(BTA_FM_SCAN_FULL, 0, nullptr);
    Run();
    Drain();
    std::vector<std::string> s = Since();
    EXPECT_NE(std::find(s.begin(), s.end(), "fe 00 1e"), s.end());  // 30 stations
    // A list of 50 entries: only 48 are reported; the last is at 10950 with COS 3.
    size_t entry = preset == 3 ? 5 : 4;
    Bytes list;
    for (int i = 0; i < 50; i++) {
      uint16_t f = uint16_t(i == 49 ? 10950 : 20000 + 100 * i);
      Bytes e = {uint8_t(f), uint8_t(f >> 8), 0xB0, uint8_t(i == 49 ? 3 : 0)};
      if (entry == 5)
        e.push_back(7);
      list.insert(list.end(), e.begin(), e.end());
    }
    regs[0xFF] = list;
    SetFreq(30000);
    Interrupt(0x0001);
    std::vector<std::string> after = Since();
    Drain();
    after = Since();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0], preset == 3 ? "ff 01 96" : "ff 01 78");
    std::vector<Evt> found = Of(BTA_FM_SEARCH_EVT);
    // The list is read at most 120 or 150 bytes: 30 entries.
    ASSERT_EQ(found.size(), 30u);
    EXPECT_EQ(found[0].data.scan_data.rssi, 80);
    EXPECT_EQ(found[0].data.scan_data.freq, 8400);
    EXPECT_EQ(found[0].data.scan_data.snr, preset == 3 ? 7 : 0);
  }
}

TEST_F(FmTest, ListEntryBelowSeventyFiveMegahertzIsCorrectedAndTunedBack) {
  EnableFm(3);  // 65.8-108 MHz: the receiver's list is used
  evts.clear();
  BTA_FmSearchFreq(BTA_FM_SCAN_FULL, 0, nullptr);
  Run();
  Drain();
  Mark();
  regs[0xFF] = {0xC6, 0x2A, 0xB0, 0x03, 0, 0, 0, 0};  // 10950, COS 3, then the end
  SetFreq(10950);
  Interrupt(0x0001);
  Drain();
  std::vector<Evt> found = Of(BTA_FM_SEARCH_EVT);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data.scan_data.freq, 7495);
  EXPECT_EQ(found[0].data.scan_data.cos, 3);
  EXPECT_EQ(bta_fm_cb.freq_10khz, 10953);
  // The next step finds nothing in the middle of the band: tune back to the corrected station.
  regs[0xFF] = {};
  SetFreq(30000);
  Mark();
  Interrupt(0x0002);
  Drain();
  std::vector<std::string> s = Since();
  EXPECT_NE(std::find(s.begin(), s.end(), "0a 00 c9 2a"), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), "09 00 01"), s.end());
  SetFreq(10953);
  Interrupt(0x0001);
  Drain();
  std::vector<Evt> cmpl = Of(BTA_FM_SEARCH_CMPL_EVT);
  ASSERT_EQ(cmpl.size(), 1u);
  EXPECT_EQ(cmpl[0].data.chnl_info.status, BTA_FM_OK);
  EXPECT_EQ(cmpl[0].data.chnl_info.freq, 7495);
}

TEST_F(FmTest, RdsConditionedSearchSkipsStationsWithoutAMatch) {
  EnableFm(0x10);
  TuneTo(9000);
  tBTA_FM_SCH_RDS_COND cond = {BTA_FM_SCH_RDS_PTY, 10};
  BTA_FmSearchFreq(BTA_FM_SCAN_UP, 0, &cond);
  Run();
  Drain();
  std::vector<std::string> s = Since();
  EXPECT_EQ(s[0], "16 00 40 01");
  EXPECT_EQ(s[1], "18 00 e0 03");
  // A station: its RDS is checked, none matches within 700 ms, the search goes on.
  SetFreq(26000);
  Interrupt(0x0001);
  Drain();
  s = Since();
  EXPECT_NE(std::find(s.begin(), s.end(), "00 00 03"), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), "10 00 00 08"), s.end());
  Seconds(1);
  Drain();
  EXPECT_EQ(StartOf(Since()), "0a 00 f4 65");  // from 26000 + 100
  EXPECT_TRUE(Of(BTA_FM_SEARCH_EVT).empty());
  // The next station matches: reported, matching switched off, the search ends.
  SetFreq(27000);
  Interrupt(0x0001);
  Drain();
  Interrupt(0x0800);
  Drain();
  s = Since();
  EXPECT_NE(std::find(s.begin(), s.end(), "18 00 00 00"), s.end());
  std::vector<Evt> found = Of(BTA_FM_SEARCH_EVT);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data.scan_data.freq, 9100);
  ASSERT_EQ(Of(BTA_FM_SEARCH_CMPL_EVT).size(), 1u);
  EXPECT_TRUE(co.stats.empty());  // the flushing read is not decoded
}

TEST_F(FmTest, CombinedSearchWrapsAndEndsWithATuneToTheEnd) {
  EnableFm();
  // Multi-station method, upward from 100.0 to 90.0 MHz.
  BTA_FmComboSearch(10000, 9000, 0, 0x80, 1, TRUE, nullptr);
  Run();
  Drain();
  std::vector<std::string> s = Since();
  EXPECT_EQ(StartOf(s), "0a 00 a0 8c");  // 100.0 MHz
  struct Step {
    uint16_t stop;  // where the receiver ends the step
    Bytes list;
  } steps[] = {
      {40000, {0x40, 0x9C, 0xB0, 0, 0, 0, 0, 0}},  // 104.0 MHz
      {44000, {}},                                 // to the top: wraps
      {24000, {0xC0, 0x5D, 0xB0, 0, 0, 0, 0, 0}},  // 88.0 MHz
      {27000, {0x78, 0x69, 0xB0, 0, 0, 0, 0, 0}},  // 91.0 MHz: past the end
  };
  for (const Step &st : steps) {
    regs[0xFF] = st.list;
    regs[0xFC] = {1};
    SetFreq(st.stop);
    Interrupt(0x0001);
    Drain();
  }
  std::vector<Evt> found = Of(BTA_FM_SEARCH_EVT);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].data.scan_data.freq, 10400);
  EXPECT_EQ(found[1].data.scan_data.freq, 8800);
  s = Since();
  EXPECT_NE(std::find(s.begin(), s.end(), "0a 00 90 65"), s.end());  // tune to 90.0 MHz
  SetFreq(26000);
  Interrupt(0x0001);
  Drain();
  std::vector<Evt> cmpl = Of(BTA_FM_SEARCH_CMPL_EVT);
  ASSERT_EQ(cmpl.size(), 1u);
  EXPECT_EQ(cmpl[0].data.chnl_info.status, BTA_FM_OK);
  EXPECT_EQ(cmpl[0].data.chnl_info.freq, 9000);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

// ---- Alternate frequencies and the noise floor ----

class FmAfTest : public FmTest {
 protected:
  // Tuned to 90.0 MHz with RDS and alternate frequencies on.
  void StartAf(std::vector<uint16_t> afs, uint8_t thresh = 70) {
    EnableFm(0x10);
    TuneTo(9000);
    tBTA_FM_AF_PARAM af = {};
    af.pi_code = 0x1234;
    af.af_thresh = thresh;
    af.af_list.num_af = uint16_t(afs.size() + 1);
    for (size_t i = 0; i < afs.size(); i++) {
      af.af_list.af_type[i] = BTA_FM_AF_FM;
      af.af_list.af_list[i] = afs[i];
    }
    af.af_list.af_type[afs.size()] = BTA_FM_AF_LF;  // not an FM entry: left out
    af.af_list.af_list[afs.size()] = 153;
    BTA_FmSetRDSMode(TRUE, TRUE, &af);
    Run();
    Drain();
    ASSERT_EQ(Of(BTA_FM_RDS_MODE_EVT).size(), 1u);
    EXPECT_EQ(Of(BTA_FM_RDS_MODE_EVT)[0].data.rds_mode.af_on, TRUE);
    EXPECT_EQ(bta_fm_cb.af_cb.af_list.num_af, afs.size());
    evts.clear();
    Mark();
  }
  // One audio-quality poll with these readings.
  void Poll(uint8_t raw_rssi, uint8_t snr) {
    regs[0x0F] = {raw_rssi};
    regs[0xDF] = {snr};
    Seconds(3);
    Drain();
  }
};

TEST_F(FmAfTest, JumpDecisionCountsPoorReadings) {
  struct Case {
    const char *name;
    uint8_t rssi;
    INT8 snr;
    int polls;  // poll on which the jump starts
    uint8_t good_rssi;
    INT8 good_snr;
  } cases[] = {
      {"RSSI", 100, 0, 10, 40, 0},
      {"SNR", 90, 2, 5, 90, 30},
      {"negative SNR", 90, -4, 5, 90, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memset(&bta_fm_cb.af_cb, 0, sizeof(bta_fm_cb.af_cb));
    bta_fm_cb.af_cb.rssi_thresh = 70;
    bta_fm_cb.af_cb.snr_thresh = 8;
    for (int i = 1; i <= c.polls; i++)
      EXPECT_EQ(bta_fm_af_jump_decision(&bta_fm_cb, c.rssi, c.snr), i == c.polls) << i;
    // Once the filtered value is back under the threshold the count starts again.
    bool reset = false;
    for (int i = 0; i < 30 && !reset; i++)
      reset = !bta_fm_af_jump_decision(&bta_fm_cb, c.good_rssi, c.good_snr);
    EXPECT_TRUE(reset);
    EXPECT_EQ(bta_fm_cb.af_cb.rssi_low_timer, 0);
    EXPECT_FALSE(bta_fm_af_jump_decision(&bta_fm_cb, c.rssi, c.snr));
  }
  // The count does not start over at 256.
  bta_fm_cb.af_cb.snr_valid = FALSE;
  bta_fm_cb.af_cb.filter_rssi = 0;
  bta_fm_cb.af_cb.rssi_low_timer = 0xFF;
  EXPECT_TRUE(bta_fm_af_jump_decision(&bta_fm_cb, 120, 0));
  EXPECT_EQ(bta_fm_cb.af_cb.rssi_low_timer, 0xFF);
}

TEST_F(FmAfTest, PoorPollsStartAJumpToTheCandidate) {
  StartAf({9000, 9500});  // the first equals the tuned frequency
  // Weak readings (-100 dBm against a -70 dBm threshold): the tenth poll starts the jump.
  for (int i = 0; i < 9; i++)
    Poll(0x9C, 0);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  Mark();
  Poll(0x9C, 0);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_JUMP_ST);
  std::vector<std::string> s = Since();
  EXPECT_NE(std::find(s.begin(), s.end(), "1a 00 34 12"), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), "1c 00 ff ff"), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), "04 00 03"), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), "10 00 10 00"), s.end());
  Interrupt(0x0010);  // audio paused
  Drain();
  s = Since();
  EXPECT_NE(std::find(s.begin(), s.end(), "0c 00 18 79"), s.end());  // 95.0 MHz, duplicate skipped
  EXPECT_NE(std::find(s.begin(), s.end(), "09 00 03"), s.end());
  SetFreq(31000);
  regs[0x0F] = {0xC0};
  Interrupt(0x0001);
  Drain();
  std::vector<Evt> j = Of(BTA_FM_AF_JMP_EVT);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].data.chnl_info.status, BTA_FM_OK);
  EXPECT_EQ(j[0].data.chnl_info.freq, 9500);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
}

TEST_F(FmAfTest, FailingCandidateWithPoorSignalEndsTheRoundSilently) {
  StartAf({9500});
  for (int i = 0; i < 10; i++)
    Poll(0x9C, 0);
  ASSERT_EQ(bta_fm_cb.state, BTA_FM_JUMP_ST);
  Interrupt(0x0010);
  Drain();
  regs[0x90] = {0x20};
  Interrupt(0x0002);  // the jump failed
  Drain();
  Seconds(1);  // the result is read 100 ms later
  Drain();
  Drain();
  EXPECT_TRUE(Of(BTA_FM_AF_JMP_EVT).empty());
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  EXPECT_EQ(bta_fm_cb.af_cb.last_unsorted, 1);  // the next round has the whole list again
}

TEST_F(FmAfTest, RdsErrorsStartTheTimerCleanDataStopsIt) {
  StartAf({9500});
  Bytes bad, good;
  for (int i = 0; i < 80; i++) {
    Bytes bu = {0x0C, 0x12, 0x34}, gu = {0x00, 0x12, 0x34};
    bad.insert(bad.end(), bu.begin(), bu.end());
    good.insert(good.end(), gu.begin(), gu.end());
  }
  regs[0x80] = bad;
  BTA_FmReadRDS();
  Run();
  Drain();
  EXPECT_TRUE(bta_fm_cb.af_cb.ber_low_timer.in_use);
  regs[0x80] = good;
  BTA_FmReadRDS();
  Run();
  Drain();
  EXPECT_FALSE(bta_fm_cb.af_cb.ber_low_timer.in_use);
  regs[0x80] = bad;
  BTA_FmReadRDS();
  Run();
  Drain();
  ASSERT_TRUE(bta_fm_cb.af_cb.ber_low_timer.in_use);
  Mark();
  Seconds(10);
  Drain();
  std::vector<std::string> s = Since();
  EXPECT_NE(std::find(s.begin(), s.end(), "1c 00 ff ff"), s.end());  // the jump is prepared
  EXPECT_EQ(bta_fm_cb.pending_evt, BTA_FM_AF_JMP_EVT);
}

TEST_F(FmTest, NoiseFloorFromSamples) {
  // Magnitudes: a sample s is 128 - (s & 0x7F).
  Bytes flat(60, 0xB0);  // -80 dBm everywhere: no plateau start, no dip
  EXPECT_EQ(bta_fm_start_nfe(flat.data(), uint16_t(flat.size())), 93);
  EXPECT_EQ(bta_fm_start_nfe(nullptr, 0), 93);
  // Strong, then a weak flat stretch at -95 dBm, then strong again: the plateau counts.
  Bytes plateau;
  for (int r = 0; r < 10; r++) {
    Bytes part = {0xC0, 0xC0, 0xA1, 0xA1, 0xA1, 0xC0};
    plateau.insert(plateau.end(), part.begin(), part.end());
  }
  EXPECT_EQ(bta_fm_start_nfe(plateau.data(), uint16_t(plateau.size())), 95);
  // Single weak dips at -90 dBm.
  Bytes dips;
  for (int r = 0; r < 20; r++) {
    Bytes part = {0xC0, 0xA6, 0xC0};
    dips.insert(dips.end(), part.begin(), part.end());
  }
  EXPECT_EQ(bta_fm_start_nfe(dips.data(), uint16_t(dips.size())), 90);
}

TEST_F(FmTest, NoiseFloorSweep) {
  EnableFm();
  BTA_FmEstNoiseFloor(BTA_FM_NFL_MED);
  Run();
  Drain();
  std::vector<std::string> s = Since();
  EXPECT_EQ(s[0], "fc 00 02");
  EXPECT_NE(std::find(s.begin(), s.end(), "07 00 b2"), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), "0a 00 d6 83"), s.end());  // 97.75 MHz
  // Fewer than 50 samples: unchanged.
  regs[0xFF] = Bytes(49, 0xA1);
  Interrupt(0x0001);
  Drain();
  ASSERT_EQ(Of(BTA_FM_NFL_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_FM_NFL_EVT)[0].data.nfloor.rssi, 93);
  // Dips at -90 dBm: the floor and the search level follow.
  Bytes dips;
  for (int r = 0; r < 20; r++) {
    Bytes part = {0xC0, 0xA6, 0xC0};
    dips.insert(dips.end(), part.begin(), part.end());
  }
  regs[0xFF] = dips;
  BTA_FmEstNoiseFloor(BTA_FM_NFL_FINE);
  Run();
  Drain();
  Interrupt(0x0001);
  Drain();
  ASSERT_EQ(Of(BTA_FM_NFL_EVT).size(), 2u);
  EXPECT_EQ(Of(BTA_FM_NFL_EVT)[1].data.nfloor.rssi, 90);
  EXPECT_EQ(bta_fm_cb.rssi_thresh, 80);
}

// ---- Malformed controller input ----

TEST_F(FmTest, MalformedControllerInputIsReadWithinItsLength) {
  EnableFm(0x10);
  TuneTo(9000);
  struct Case {
    const char *name;
    void (*request)();
    Bytes answer;  // to the first read of the request
    uint8_t status;
  } cases[] = {
      {"volume read of one byte", [] { BTA_FmVolumeControl(5); }, {0, 0xF8, 1, 5}, 9},
      {"RDS read of odd length", [] { BTA_FmReadRDS(); }, {0, 0x80, 1, 1, 2, 3, 4, 5}, 0},
      {"completion of two bytes", [] { BTA_FmVolumeControl(5); }, {0, 0xF8}, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    evts.clear();
    c.request();
    Run();
    // Answer up to the first read, then the malformed answer.
    while (Outstanding() && Sent()[answered][1] == 0)
      Answer();
    if (!c.answer.empty() && Outstanding()) {
      AnswerRaw(c.answer);
      Drain();
      ASSERT_FALSE(evts.empty());
      EXPECT_EQ(evts.back().data.status, c.status);
    }
    Drain();
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  }
  EXPECT_EQ(co.stats.size(), 1u);  // the odd-length read reached the decoder
  // Vendor events of length 0 and of another sub-code are ignored.
  uint8_t other[] = {9};
  Mark();
  for (tBTM_VS_EVT_CB *cb : btafake::g.vse_cbs) {
    cb(0, other);
    cb(1, other);
  }
  Run();
  EXPECT_TRUE(Since().empty());
  // A list of an odd length: only whole entries are read.
  bta_fm_cb.pending_evt = BTA_FM_SEARCH_EVT;
  bta_fm_cb.preset_mode = 1;
  evts.clear();
  Bytes list = {0x40, 0x9C, 0xB0, 0, 0x50, 0x9C, 0xB0};
  bta_fm_proc_sch_list(&bta_fm_cb, list.data(), uint16_t(list.size()));
  EXPECT_EQ(evts.size(), 1u);
  bta_fm_cb.pending_evt = 0xFF;
}

}  // namespace
