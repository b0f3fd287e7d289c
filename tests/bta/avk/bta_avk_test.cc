// The audio sink service with its real call-outs: AVDTP's requests and the A2DP search are
// recorded at link level; AVDTP's events enter through the service's callbacks; the media task,
// the server module's streaming address and the forwarder are the test's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/avk/bta_avk_int.h"
#include "bta/avk/bta_avk_sbc.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "server/avk/zivo_sv_avk.h"
#include "server/sys/zivo_media.h"
#include "server/sys/zivo_task.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_int.h"
#include "stack/avrc/avrc_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/sdp/sdp_int.h"

namespace {

struct Below {
  std::vector<std::string> avdt;
  std::vector<UINT8> disconnected;                  // last address byte of each disconnect request
  std::vector<std::pair<UINT8, UINT8>> config_rsp;  // (error, category)
  std::vector<std::pair<UINT8, UINT8>> reconfig_rsp;
  std::vector<std::pair<UINT8, UINT16>> delay;  // (seid, delay)
  int searches = 0;
  tA2D_FIND_CBACK *sdp_cb = nullptr;  // the search running (the finder runs one at a time)
  tSDP_DISCOVERY_DB *sdp_db = nullptr;
  UINT32 sdp_db_len = 0;
  int dec_inits = 0, rx_flushes = 0;
  std::vector<UINT16> co_events;
  std::vector<std::vector<UINT8>> co_records;
  std::vector<std::vector<UINT8>> media;  // payloads handed to the media task
  BD_ADDR streaming = {};
  std::vector<std::string> elected;
};
Below below;

struct Evt {
  tBTA_AVK_EVT event;
  tBTA_AVK data;
};
std::vector<Evt> evts;

void Cback(tBTA_AVK_EVT event, tBTA_AVK *p_data) {
  Evt e{event, {}};
  if (p_data != NULL)
    e.data = *p_data;
  evts.push_back(e);
}

}  // namespace

// ---- link-level replacements ----
extern "C" {
UINT16 __wrap__Z15AVDT_ConnectReqPhhPFvhS_hP10tAVDT_CTRLE(BD_ADDR, UINT8, tAVDT_CTRL_CBACK *) {
  below.avdt.push_back("connect");
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z18AVDT_DisconnectReqPhPFvhS_hP10tAVDT_CTRLE(BD_ADDR bd_addr, tAVDT_CTRL_CBACK *) {
  below.avdt.push_back("disconnect");
  below.disconnected.push_back(bd_addr[5]);
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z14AVDT_ConfigRsphhhh(UINT8, UINT8, UINT8 err, UINT8 cat) {
  below.avdt.push_back("config_rsp");
  below.config_rsp.push_back({err, cat});
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z16AVDT_ReconfigRsphhhh(UINT8, UINT8, UINT8 err, UINT8 cat) {
  below.avdt.push_back("reconfig_rsp");
  below.reconfig_rsp.push_back({err, cat});
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z13AVDT_StartReqPhh(UINT8 *, UINT8) {
  below.avdt.push_back("start");
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z15AVDT_SuspendReqPhh(UINT8 *, UINT8) {
  below.avdt.push_back("suspend");
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z13AVDT_CloseReqh(UINT8) {
  below.avdt.push_back("close");
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z16AVDT_DelayReporthht(UINT8, UINT8 seid, UINT16 delay) {
  below.avdt.push_back("delay");
  below.delay.push_back({seid, delay});
  return AVDT_SUCCESS;
}
tA2D_STATUS __wrap__Z15A2D_FindServicetPhP18tA2D_SDP_DB_PARAMSPFvhP12tA2D_ServiceE(
    UINT16, BD_ADDR, tA2D_SDP_DB_PARAMS *p_db, tA2D_FIND_CBACK *p_cback) {
  if (below.sdp_cb != nullptr)
    return A2D_BUSY;
  below.searches++;
  below.sdp_cb = p_cback;
  below.sdp_db = p_db->p_db;
  below.sdp_db_len = p_db->db_len;
  return A2D_SUCCESS;
}
/* The SDP client holds the running search's database until that search ends (a cancel ends it
 * later, through the same completion). */
BOOLEAN __real__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(tSDP_DISCOVERY_DB *);
BOOLEAN __wrap__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(tSDP_DISCOVERY_DB *p_db) {
  if (below.sdp_cb != nullptr && p_db == below.sdp_db)
    return TRUE;
  return __real__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(p_db);
}
BOOLEAN __wrap__Z18zivo_sv_co_forwardjtPvt(tZIVO_MODULE_ID module, UINT16 event, void *p_data,
                                           UINT16 length) {
  if (module != ZIVO_SV_MODULE_AVK)
    return TRUE;
  below.co_events.push_back(event);
  const UINT8 *p = (const UINT8 *)p_data;
  below.co_records.push_back(std::vector<UINT8>(p, p + length));
  return TRUE;
}
}

// ---- the call-outs' neighbours: the media task and the server module ----
BOOLEAN zivo_media_task_sbc_dec_init_req(tZIVO_MEDIA_INIT_AUDIO *) {
  below.dec_inits++;
  return TRUE;
}
BOOLEAN zivo_media_task_aa_rx_flush_req(void) {
  below.rx_flushes++;
  return TRUE;
}
void zivo_media_aa_writebuf(BT_HDR *p_buf, UINT32, UINT16) {
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  below.media.push_back(std::vector<UINT8>(p, p + p_buf->len));
  GKI_freebuf(p_buf);
}
void zivo_media_aa_enqueue_sbc_buf(BT_HDR *p_buf) {
  GKI_freebuf(p_buf);
}
UINT16 zivo_txq_size(void) {
  return 0;
}
BOOLEAN zivo_sv_avk_get_streaming_bda(BD_ADDR bda_out) {
  bdcpy(bda_out, below.streaming);
  static const BD_ADDR zero = {};
  return bdcmp(bda_out, (UINT8 *)zero) != 0;
}
BOOLEAN zivo_sv_avk_is_streaming(void) {
  BD_ADDR b;
  return zivo_sv_avk_get_streaming_bda(b);
}
void zivo_sv_avk_new_device_streaming(BD_ADDR bda, tZIVO_STATUS) {
  bdcpy(below.streaming, bda);
  below.elected.push_back(std::to_string(bda[5]));
}
BOOLEAN zivo_sv_avk_should_relay_audio(void) {
  return FALSE;
}
BOOLEAN zivo_sv_avk_is_relay_audio_enabled(void) {
  return FALSE;
}
BOOLEAN zivo_sv_av_is_streaming(void) {
  return FALSE;
}

namespace {

const BD_ADDR kPeerA = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x0A};
const BD_ADDR kPeerB = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x0B};
// SBC 44.1 kHz, joint stereo, 16 blocks, 8 sub-bands, loudness, bit pool 2..53.
const UINT8 kSbc[AVDT_CODEC_SIZE] = {6, 0, 0, 0x21, 0x15, 2, 53};

class AvkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    below = Below();
    evts.clear();
    ZEM_Init();
    btm_init();
    l2c_init();
    sdp_init();
    A2D_Init();
    AVRC_Init();
    bta_sys_init();
    memset(&bta_avk_cb, 0, sizeof(bta_avk_cb));
    bta_ar_kept_clear(&bta_avk_kept);
  }
  void TearDown() override {
    if (below.sdp_cb != nullptr) /* a search the test left running ends */
      SdpDone(false);
    for (int i = 0; i < BTA_AVK_NUM_STRS; i++)
      if (bta_avk_cb.p_scb[i] != NULL) {
        bta_sdp_search_release(&bta_avk_cb.p_scb[i]->disc);
        GKI_freebuf(bta_avk_cb.p_scb[i]);
      }
    memset(&bta_avk_cb, 0, sizeof(bta_avk_cb));
    bta_ar_kept_clear(&bta_avk_kept);
    zivo::fake::Reset();
  }
  static void Run() {
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
      bta_sys_event(p);
  }
  // The running search ends; the SDP client writes the answer into its database first.
  static void SdpDone(bool found) {
    ASSERT_NE(below.sdp_cb, nullptr);
    tA2D_FIND_CBACK *cb = below.sdp_cb;
    below.sdp_cb = nullptr;
    memset(below.sdp_db, 0x5A, below.sdp_db_len);
    tA2D_Service svc = {};
    svc.avdt_version = 0x0103;
    cb(found, found ? &svc : nullptr);
    Run();
  }
  // Lets seconds pass on the application timer list, running what they post.
  static void Seconds(int n) {
    for (int s = 0; s < n; s++) {
      for (int k = 0; k < 99; k++)
        GKI_get_tick_count();
      if (zivo::fake::TimerRunning(BTU_TASK, TIMER_1))
        bta_sys_timer_update();
      Run();
    }
  }
  void Enable(tBTA_AVK_FEAT features, int registrations = 1) {
    BTA_AvkEnable(0, features, Cback);
    Run();
    for (int i = 0; i < registrations; i++)
      BTA_AvkRegister("sink", 1);
    Run();
    ASSERT_EQ(Count(BTA_AVK_REGISTER_EVT), registrations);
  }
  int Count(tBTA_AVK_EVT e) const {
    int n = 0;
    for (const Evt &x : evts)
      n += x.event == e;
    return n;
  }
  const Evt *Last(tBTA_AVK_EVT e) const {
    for (auto it = evts.rbegin(); it != evts.rend(); ++it)
      if (it->event == e)
        return &*it;
    return nullptr;
  }
  int Avdt(const std::string &what) const {
    int n = 0;
    for (const std::string &s : below.avdt)
      n += s == what;
    return n;
  }
  int CoEvents(UINT16 e) const {
    int n = 0;
    for (UINT16 x : below.co_events)
      n += x == e;
    return n;
  }
  static UINT8 AvdtHandle() { return bta_avk_cb.p_scb[0]->seps[0].av_handle; }
  // When every public pool buffer is held while the sink takes a peer's event: from AVDTP's
  // report on (kReport), or while the sink handles it and the call-out answers (kAnswer). A
  // report is kept until the stack task's next settle run.
  enum class Dry { kNo, kReport, kAnswer };
  // An AVDTP event of the peer's on the sink's end point.
  static void Stream(const BD_ADDR peer, UINT8 event, tAVDT_CTRL *p = nullptr, Dry dry = Dry::kNo) {
    tAVDT_CTRL ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    zivo::fake::PoolDrain drain;
    if (dry == Dry::kReport)
      drain.Hold();
    bta_avk_audio_ctrl_cback(AvdtHandle(), (UINT8 *)peer, event, p != nullptr ? p : &ctrl);
    if (dry == Dry::kAnswer)
      drain.Hold();
    Run();
  }
  // The stack task's settle run, with buffers free, and what it posted.
  static void Settle() {
    btu_process_pend();
    Run();
  }
  // The peer connects the signalling channel.
  static void Connect(const BD_ADDR peer) {
    tAVDT_CTRL ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.hdr.err_param = 1;
    bta_avk_conn_cback(0, (UINT8 *)peer, AVDT_CONNECT_IND_EVT, &ctrl);
    Run();
  }
  // The peer proposes a configuration (or a reconfiguration): codec element, categories,
  // protection entries.
  static void Configure(const BD_ADDR peer, const UINT8 *codec, UINT16 psc_mask,
                        const std::vector<UINT8> &protect = {}, UINT8 event = AVDT_CONFIG_IND_EVT,
                        Dry dry = Dry::kNo) {
    tAVDT_CFG cfg;
    memset(&cfg, 0, sizeof(cfg));
    if (codec != nullptr) {
      memcpy(cfg.codec_info, codec, AVDT_CODEC_SIZE);
      cfg.num_codec = 1;
    }
    cfg.psc_mask = psc_mask;
    if (!protect.empty()) {
      cfg.num_protect = 1;
      memcpy(cfg.protect_info, protect.data(), protect.size());
      cfg.psc_mask |= AVDT_PSC_PROTECT;
    }
    tAVDT_CTRL ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.config_ind.p_cfg = &cfg;
    ctrl.config_ind.int_seid = 5;
    ctrl.hdr.label = 3;
    Stream(peer, event, &ctrl, dry);
  }
  // Connected, configured (with these protection entries) and opened by the peer, on
  // connection block `ccb`.
  void Open(const BD_ADDR peer, UINT16 psc_mask = AVDT_PSC_TRANS,
            const std::vector<UINT8> &protect = {}, int ccb = 0) {
    Connect(peer);
    Configure(peer, kSbc, psc_mask, protect);
    tAVDT_CTRL ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.open_ind.peer_mtu = 895;
    Stream(peer, AVDT_OPEN_IND_EVT, &ctrl);
    ASSERT_EQ(bta_avk_cb.ccb[ccb].state, BTA_AVK_OPEN_SST);
  }
  // A media packet as AVDTP hands it to the service, on the stream of connection `ccb`.
  static void StreamMedia(int ccb, std::vector<UINT8> bytes) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 20 + bytes.size()));
    p->offset = 20;
    p->len = (UINT16)bytes.size();
    p->layer_specific = 7;
    memcpy((UINT8 *)(p + 1) + 20, bytes.data(), bytes.size());
    bta_avk_data_cback(bta_avk_cb.ccb[ccb].p_scb->avdt_handle, p, 0, 0x60);
  }
  // A media packet of `len` bytes, the first ones given.
  static void Media(const BD_ADDR peer, std::vector<UINT8> bytes) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 20 + bytes.size()));
    p->offset = 20;
    p->len = (UINT16)bytes.size();
    p->layer_specific = 7;
    memcpy((UINT8 *)(p + 1) + 20, bytes.data(), bytes.size());
    bta_avk_a2d_cos.data(0, (UINT8 *)peer, BTA_AVK_CODEC_SBC, p, 0, 7, 0x60);
  }
};

// A disable takes every registration with it, as the source's does: the end points, the
// record and the blocks go, each registration reports its end and the disable is reported
// last; without a registration the disable is reported at once. A new enable and registration
// then start from nothing (one record, not two).
TEST_F(AvkTest, DisableDeregistersEveryRegistration) {
  for (int registrations : {2, 0}) {
    SCOPED_TRACE(registrations);
    evts.clear();
    Enable(0, registrations);
    const int outstanding = zivo::fake::Outstanding();
    BTA_AvkDisable();
    Run();
    EXPECT_EQ(Count(BTA_AVK_DEREGISTER_EVT), registrations);
    ASSERT_FALSE(evts.empty());
    EXPECT_EQ(evts.back().event, BTA_AVK_DISABLE_EVT);
    EXPECT_EQ(Count(BTA_AVK_DISABLE_EVT), 1);
    EXPECT_EQ(bta_avk_cb.sdp_a2d_handle, 0u);
    for (int i = 0; i < BTA_AVK_NUM_STRS; i++)
      EXPECT_EQ(bta_avk_cb.p_scb[i], nullptr) << i;
    EXPECT_FALSE(bta_avk_cb.is_enabled);
    EXPECT_EQ(zivo::fake::Outstanding(), outstanding - registrations);
    for (int i = 0; i < AVDT_NUM_SEPS; i++)
      EXPECT_FALSE(avdt_cb.scb[i].allocated) << i;
  }
}

// The initial delay report that finds the pools dry as the configuration is accepted is kept
// and reaches the peer once a buffer is free; one kept for a stream that closed meanwhile is
// not sent.
TEST_F(AvkTest, AnInitialDelayReportWhileDryIsSentOnceABufferIsFree) {
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "the stream closes first" : "kept");
    TearDown();
    SetUp();
    Enable(BTA_AVK_FEAT_DELAY_RPT);
    Connect(kPeerA);
    Configure(kPeerA, kSbc, AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT, {}, AVDT_CONFIG_IND_EVT,
              Dry::kAnswer);
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      btu_process_pend(); /* the kept answer accepts the configuration while the pools are dry */
      Run();
    }
    ASSERT_EQ(below.config_rsp.size(), 1u);
    EXPECT_TRUE(below.delay.empty());
    if (closes)
      Stream(kPeerA, AVDT_CLOSE_IND_EVT);
    Settle();
    if (closes) {
      EXPECT_TRUE(below.delay.empty());
    } else {
      ASSERT_EQ(below.delay.size(), 1u);
      EXPECT_EQ(below.delay[0], (std::pair<UINT8, UINT16>{5, 5000}));
    }
  }
}

// A peer's configuration with delay reporting is accepted and the initial delay of 5000 is
// reported to it at once; opened, the stream reports its categories and the call-out's MTU.
TEST_F(AvkTest, AcceptedConfigurationReportsTheInitialDelay) {
  Enable(BTA_AVK_FEAT_DELAY_RPT);
  Connect(kPeerA);
  ASSERT_EQ(Count(BTA_AVK_SIG_OPEN_EVT), 1);
  Configure(kPeerA, kSbc, AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT);
  ASSERT_EQ(below.config_rsp.size(), 1u);
  EXPECT_EQ(below.config_rsp[0], (std::pair<UINT8, UINT8>{0, 0}));
  ASSERT_EQ(below.delay.size(), 1u);
  EXPECT_EQ(below.delay[0], (std::pair<UINT8, UINT16>{5, 5000}));
  tAVDT_CTRL ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.open_ind.peer_mtu = 895;
  Stream(kPeerA, AVDT_OPEN_IND_EVT, &ctrl);
  const Evt *open = Last(BTA_AVK_STR_OPEN_EVT);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->data.str_open.status, BTA_AVK_SUCCESS);
  EXPECT_EQ(open->data.str_open.cur_psc_mask, AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT);
  EXPECT_EQ(below.delay.size(), 1u);  // not a second time at open
  ASSERT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_OPEN), 1);
  tZIVO_SV_AVK_AA_CO_OPEN_MSG rec;
  memcpy(&rec, below.co_records.back().data(), sizeof(rec));
  EXPECT_EQ(rec.mtu, 883);
}

// The codec and protection policy: each refused configuration is answered with its error and
// category, the application hears of a failed stream open, and the server still gets event 3.
TEST_F(AvkTest, SetConfigurationPolicy) {
  const UINT8 mpeg[AVDT_CODEC_SIZE] = {6, 0, 1, 0x3C, 0x03, 0x00, 0x00};
  UINT8 big_pool[AVDT_CODEC_SIZE];
  memcpy(big_pool, kSbc, sizeof(big_pool));
  big_pool[6] = 90;
  struct Case {
    const char *name;
    const UINT8 *codec;
    std::vector<UINT8> protect;
    UINT8 err, cat;
  } cases[] = {
      {"mpeg", mpeg, {}, 0x0D, 7},
      {"bit pool 90", big_pool, {}, 0xCE, 7},
      {"protection type 1", kSbc, {2, 1, 0}, 0xE0, 4},
      {"scms-t", kSbc, {2, 2, 0}, 0, 0},
  };
  Enable(BTA_AVK_FEAT_PROTECT);
  Connect(kPeerA);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    below.config_rsp.clear();
    below.co_events.clear();
    int fails = Count(BTA_AVK_STR_OPEN_EVT);
    Configure(kPeerA, c.codec, AVDT_PSC_TRANS, c.protect);
    ASSERT_EQ(below.config_rsp.size(), 1u);
    EXPECT_EQ(below.config_rsp[0], (std::pair<UINT8, UINT8>{c.err, c.cat}));
    EXPECT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_SET_CFG), 1);
    EXPECT_EQ(Count(BTA_AVK_STR_OPEN_EVT), fails + (c.err != 0 ? 1 : 0));
    if (c.err != 0) {
      EXPECT_EQ(Last(BTA_AVK_STR_OPEN_EVT)->data.str_open.status, BTA_AVK_FAIL_STREAM);
    }
  }
}

// A peer's configuration and reconfiguration find no buffer, either as AVDTP reports them to the
// sink or as the call-out answers them: kept, each reaches the sink, or AVDTP, once buffers are
// free, and the peer is answered. What is kept for a peer that has left reaches nothing.
TEST_F(AvkTest, ConfigurationNoBufferCarriedIsAnsweredOnceBuffersReturn) {
  for (Dry dry : {Dry::kReport, Dry::kAnswer}) {
    SCOPED_TRACE(dry == Dry::kReport ? "reported" : "answered");
    TearDown();
    SetUp();
    Enable(0);
    Connect(kPeerA);
    Configure(kPeerA, kSbc, AVDT_PSC_TRANS, {}, AVDT_CONFIG_IND_EVT, dry);
    EXPECT_TRUE(below.config_rsp.empty());
    Settle();
    ASSERT_EQ(below.config_rsp.size(), 1u);
    EXPECT_EQ(below.config_rsp[0], (std::pair<UINT8, UINT8>{0, 0}));
    tAVDT_CTRL ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.open_ind.peer_mtu = 895;
    Stream(kPeerA, AVDT_OPEN_IND_EVT, &ctrl);
    ASSERT_EQ(bta_avk_cb.ccb[0].state, BTA_AVK_OPEN_SST);
    const UINT8 mpeg[AVDT_CODEC_SIZE] = {6, 0, 1, 0x3C, 0x03, 0x00, 0x00};
    Configure(kPeerA, mpeg, 0, {}, AVDT_RECONFIG_IND_EVT, dry);
    EXPECT_TRUE(below.reconfig_rsp.empty());
    Settle();
    ASSERT_EQ(below.reconfig_rsp.size(), 1u);
    EXPECT_EQ(below.reconfig_rsp[0], (std::pair<UINT8, UINT8>{0x0D, 7}));

    // B's configuration is kept; B leaves.
    Connect(kPeerB);
    Configure(kPeerB, kSbc, AVDT_PSC_TRANS, {}, AVDT_CONFIG_IND_EVT, dry);
    bta_avk_conn_cback(0, (UINT8 *)kPeerB, AVDT_DISCONNECT_IND_EVT, nullptr);
    Stream(kPeerB, AVDT_DISCONNECT_IND_EVT);
    below.config_rsp.clear();
    below.co_events.clear();
    Settle();
    EXPECT_TRUE(below.config_rsp.empty());
    EXPECT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_SET_CFG), 0);
  }
}

// A peer configures, while no buffer is free and nothing else is kept, the end point of the sink's
// second registration: its connection takes that end point as the configuration is reported.
// Then 32 other peers' signalling ends, still dry: past the list's places ordinary reports make
// room for them, but the configuration the connection's end points were changed for is not one
// of those given up: it is answered at the settle run.
TEST_F(AvkTest, ConfigurationTheEndPointsChangedForIsNeverGivenUp) {
  Enable(0, 2);
  Connect(kPeerA);
  const UINT8 other_handle = bta_avk_cb.p_scb[1]->seps[0].av_handle;
  ASSERT_NE(other_handle, AvdtHandle());
  tAVDT_CFG cfg;
  memset(&cfg, 0, sizeof(cfg));
  memcpy(cfg.codec_info, kSbc, AVDT_CODEC_SIZE);
  cfg.num_codec = 1;
  cfg.psc_mask = AVDT_PSC_TRANS;
  tAVDT_CTRL ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.config_ind.p_cfg = &cfg;
  ctrl.config_ind.int_seid = 5;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_avk_audio_ctrl_cback(other_handle, (UINT8 *)kPeerA, AVDT_CONFIG_IND_EVT, &ctrl);
    ASSERT_EQ(AvdtHandle(), other_handle);
    for (UINT8 i = 0; i < BTU_PEND_MAX; i++) {
      BD_ADDR other = {0x0D, 0x1B, 0xDC, 0x0F, 0x01, i};
      bta_avk_conn_cback(0, other, AVDT_DISCONNECT_IND_EVT, nullptr);
    }
  }
  Settle();
  ASSERT_EQ(below.config_rsp.size(), 1u);
  EXPECT_EQ(below.config_rsp[0], (std::pair<UINT8, UINT8>{0, 0}));
  EXPECT_EQ(bta_avk_cb.ccb[0].state, BTA_AVK_INCOMING_SST);
}

// A peer's open, and its signalling's end, reported while no buffer is free are kept in order
// and reach the connection at the stack task's next settle run: it opens, then ends.
TEST_F(AvkTest, ReportsFindingNoBufferReachTheConnectionInOrder) {
  Enable(0);
  Connect(kPeerA);
  Configure(kPeerA, kSbc, AVDT_PSC_TRANS);
  tAVDT_CTRL ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.open_ind.peer_mtu = 895;
  Stream(kPeerA, AVDT_OPEN_IND_EVT, &ctrl, Dry::kReport);
  EXPECT_NE(bta_avk_cb.ccb[0].state, BTA_AVK_OPEN_SST);
  Settle();
  EXPECT_EQ(bta_avk_cb.ccb[0].state, BTA_AVK_OPEN_SST);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_avk_audio_ctrl_cback(AvdtHandle(), (UINT8 *)kPeerA, AVDT_DISCONNECT_IND_EVT, &ctrl);
    bta_avk_conn_cback(0, (UINT8 *)kPeerA, AVDT_DISCONNECT_IND_EVT, nullptr);
    Run();
    btu_process_pend();
    Run();
  }
  EXPECT_EQ(bta_avk_cb.ccb[0].state, BTA_AVK_INIT_SST);
}

// The stack's reports about a peer whose signalling change is still kept reach the connection
// the peer holds once that change is handed on: a new peer's configuration reported behind its
// kept connect is answered (not dropped for want of a connection); a peer that left and came
// back while the pools were dry has its configuration reach the block it takes anew, not the
// block it left.
TEST_F(AvkTest, ReportsBehindAKeptSignallingChangeReachThePeersConnection) {
  for (bool back : {false, true}) {
    SCOPED_TRACE(back ? "left and came back" : "new peer");
    TearDown();
    SetUp();
    Enable(0, 2);
    if (back) {
      Connect(kPeerA);
      Connect(kPeerB);
      ASSERT_EQ(bta_avk_get_ccb_by_bd_addr((UINT8 *)kPeerB), &bta_avk_cb.ccb[1]);
      bta_avk_conn_cback(0, (UINT8 *)kPeerA, AVDT_DISCONNECT_IND_EVT, nullptr);
      Run();
      ASSERT_FALSE(bta_avk_cb.ccb[0].in_use);
    }
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      if (back) {
        bta_avk_conn_cback(0, (UINT8 *)kPeerB, AVDT_DISCONNECT_IND_EVT, nullptr);
        Stream(kPeerB, AVDT_DISCONNECT_IND_EVT);
      }
      Connect(kPeerB);
    }
    Configure(kPeerB, kSbc, AVDT_PSC_TRANS);
    Settle();
    ASSERT_EQ(below.config_rsp.size(), 1u);
    EXPECT_EQ(below.config_rsp[0], (std::pair<UINT8, UINT8>{0, 0}));
    tBTA_AVK_CCB *p_ccb = bta_avk_get_ccb_by_bd_addr((UINT8 *)kPeerB);
    ASSERT_EQ(p_ccb, &bta_avk_cb.ccb[0]);
    EXPECT_EQ(p_ccb->state, BTA_AVK_INCOMING_SST);
    EXPECT_EQ(bta_avk_cb.ccb[1].state, BTA_AVK_INIT_SST);
  }
}

// The decoder is told the configuration at configuration and at open only while no device
// streams.
TEST_F(AvkTest, DecoderInitOnlyWhileNoDeviceStreams) {
  Enable(0);
  Open(kPeerA);
  EXPECT_EQ(below.dec_inits, 2);
  Stream(kPeerA, AVDT_CLOSE_IND_EVT);
  bdcpy(below.streaming, (UINT8 *)kPeerB);
  Configure(kPeerA, kSbc, AVDT_PSC_TRANS);
  tAVDT_CTRL ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.open_ind.peer_mtu = 895;
  Stream(kPeerA, AVDT_OPEN_IND_EVT, &ctrl);
  EXPECT_EQ(bta_avk_cb.ccb[0].state, BTA_AVK_OPEN_SST);
  EXPECT_EQ(below.dec_inits, 2);
}

// A close in OPEN that the peer never confirms ends 4000 ms later in a signalling disconnect.
TEST_F(AvkTest, UnconfirmedCloseDisconnectsAfterTheGuard) {
  Enable(0);
  Open(kPeerA);
  BTA_AvkCloseSig(0);
  Run();
  EXPECT_EQ(Avdt("close"), 1);
  Seconds(3);
  EXPECT_EQ(Avdt("disconnect"), 0);
  Seconds(2);
  EXPECT_EQ(Avdt("disconnect"), 1);
}

// Source A's close is guarded; source B's signalling channel then goes down: A's guard still
// ends A's unconfirmed close in a disconnection.
TEST_F(AvkTest, AnotherSourceLeavingKeepsTheCloseGuard) {
  Enable(0, 2);
  Open(kPeerA);
  Open(kPeerB, AVDT_PSC_TRANS, {}, 1);
  BTA_AvkCloseSig(bta_avk_cb.ccb[0].ccb_handle);
  Run();
  ASSERT_EQ(Avdt("close"), 1);
  tAVDT_CTRL ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  bta_avk_conn_cback(0, (UINT8 *)kPeerB, AVDT_DISCONNECT_IND_EVT, &ctrl);
  Run();
  Seconds(5);
  EXPECT_EQ(Avdt("disconnect"), 1);
}

// Two sources close one after the other and neither confirms: each close has its own guard,
// so both links are disconnected 4000 ms after their own close, and both blocks are free once
// the links are down.
TEST_F(AvkTest, TwoUnconfirmedClosesEachEndAfterTheirGuard) {
  Enable(0, 2);
  Open(kPeerA);
  Open(kPeerB, AVDT_PSC_TRANS, {}, 1);
  BTA_AvkCloseSig(bta_avk_cb.ccb[0].ccb_handle);
  Run();
  Seconds(2);
  BTA_AvkCloseSig(bta_avk_cb.ccb[1].ccb_handle);
  Run();
  ASSERT_EQ(Avdt("close"), 2);
  Seconds(3);
  EXPECT_EQ(below.disconnected, (std::vector<UINT8>{0x0A}));
  Seconds(2);
  EXPECT_EQ(below.disconnected, (std::vector<UINT8>{0x0A, 0x0B}));
  tAVDT_CTRL ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  for (const BD_ADDR *peer : {&kPeerA, &kPeerB})
    bta_avk_conn_cback(0, (UINT8 *)*peer, AVDT_DISCONNECT_IND_EVT, &ctrl);
  Run();
  Stream(kPeerA, AVDT_CLOSE_IND_EVT);
  Stream(kPeerB, AVDT_CLOSE_IND_EVT);
  for (const tBTA_AVK_CCB &ccb : bta_avk_cb.ccb) {
    EXPECT_FALSE(ccb.in_use) << (int)ccb.ccb_handle;
    EXPECT_EQ(ccb.state, BTA_AVK_INIT_SST) << (int)ccb.ccb_handle;
  }
  const size_t disconnects = below.disconnected.size();
  Seconds(5);
  EXPECT_EQ(below.disconnected.size(), disconnects);
}

// Source A's close is guarded; A's stream closes, A's link goes down and source C connects on
// A's block just as the guard runs out: the guard was A's, and C's new connection is left alone.
TEST_F(AvkTest, BlockTakenByTheNextSourceDoesNotInheritTheCloseGuard) {
  const BD_ADDR kPeerC = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x0C};
  Enable(0, 1);
  Open(kPeerA);
  BTA_AvkCloseSig(bta_avk_cb.ccb[0].ccb_handle);
  Run();
  Seconds(3);
  ASSERT_TRUE(below.disconnected.empty());
  /* A's stream and link end and C's connection wait in the mailbox while the guard runs out. */
  tAVDT_CTRL ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  bta_avk_audio_ctrl_cback(AvdtHandle(), (UINT8 *)kPeerA, AVDT_CLOSE_IND_EVT, &ctrl);
  bta_avk_conn_cback(0, (UINT8 *)kPeerA, AVDT_DISCONNECT_IND_EVT, &ctrl);
  ctrl.hdr.err_param = 1;
  bta_avk_conn_cback(0, (UINT8 *)kPeerC, AVDT_CONNECT_IND_EVT, &ctrl);
  Seconds(1);
  ASSERT_EQ(bdcmp(bta_avk_cb.ccb[0].peer_addr, (UINT8 *)kPeerC), 0);
  EXPECT_EQ(bta_avk_cb.ccb[0].state, BTA_AVK_SIG_OPEN_SST);
  for (UINT8 peer : below.disconnected)
    EXPECT_NE(peer, 0x0C);
  Seconds(5);
  for (UINT8 peer : below.disconnected)
    EXPECT_NE(peer, 0x0C);
}

// An enable arriving while a disable still waits for a source's close to end (the server lets a
// client enable again at once) first ends the last enable's registration (its end points,
// record and block, reported before the new enable) and starts afresh without its close guard:
// another module's timer queued behind that guard still runs out.
TEST_F(AvkTest, EnableDuringADisableLeavesTheTimerListWhole) {
  Enable(0);
  Open(kPeerA);
  BTA_AvkDisable();
  Run();
  ASSERT_EQ(bta_avk_cb.ccb[0].state, BTA_AVK_CLOSING_SST);
  static int fired;
  fired = 0;
  TIMER_LIST_ENT other;
  memset(&other, 0, sizeof(other));
  other.p_cback = [](void *) { fired++; };
  bta_sys_start_timer(&other, 1, 6000);
  evts.clear();
  BTA_AvkEnable(0, 0, Cback);
  Run();
  ASSERT_EQ(evts.size(), 3u);
  EXPECT_EQ(evts[0].event, BTA_AVK_DEREGISTER_EVT);
  EXPECT_EQ(evts[1].event, BTA_AVK_DISABLE_EVT);
  EXPECT_EQ(evts[2].event, BTA_AVK_ENABLE_EVT);
  for (int i = 0; i < AVDT_NUM_SEPS; i++)
    EXPECT_FALSE(avdt_cb.scb[i].allocated) << i;
  Seconds(7);
  EXPECT_EQ(fired, 1);
  bta_sys_stop_timer(&other);
  BTA_AvkRegister("sink", 1);
  Run();
  EXPECT_NE(bta_avk_cb.sdp_a2d_handle, 0u);
}

// A suspend refused with AVDTP error 8 keeps suspend support; any other refusal clears it, and
// a suspend request then only stops the call-out.
TEST_F(AvkTest, SuspendFailureKeepsSupportOnlyForTimeouts) {
  for (UINT8 err : {UINT8(8), UINT8(0x31)}) {
    SCOPED_TRACE(err);
    TearDown();
    SetUp();
    Enable(0);
    Open(kPeerA);
    Stream(kPeerA, AVDT_START_IND_EVT);
    ASSERT_EQ(Count(BTA_AVK_START_EVT), 1);
    BTA_AvkStop(0, TRUE);
    Run();
    ASSERT_EQ(Avdt("suspend"), 1);
    tAVDT_CTRL ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.hdr.err_code = err;
    Stream(kPeerA, AVDT_SUSPEND_CFM_EVT, &ctrl);
    ASSERT_EQ(Last(BTA_AVK_SUSPEND_EVT)->data.suspend.status, BTA_AVK_FAIL);
    EXPECT_EQ(bta_avk_cb.p_scb[0]->suspend_sup, err == 8);
    Stream(kPeerA, AVDT_START_IND_EVT);
    BTA_AvkStop(0, TRUE);
    Run();
    EXPECT_EQ(Avdt("suspend"), err == 8 ? 2 : 1);
    if (err != 8) {
      EXPECT_EQ(Last(BTA_AVK_SUSPEND_EVT)->data.suspend.status, BTA_AVK_SUCCESS);
    }
  }
}

// A start while started reports a second start and calls the call-out again; a stop without
// suspend sends nothing to the peer.
TEST_F(AvkTest, StartWhileStartedAndStopWithoutSuspend) {
  Enable(0);
  Open(kPeerA);
  BTA_AvkStart(0);
  Run();
  EXPECT_EQ(Avdt("start"), 1);
  Stream(kPeerA, AVDT_START_CFM_EVT);
  BTA_AvkStart(0);
  Run();
  EXPECT_EQ(Avdt("start"), 1);
  EXPECT_EQ(Count(BTA_AVK_START_EVT), 2);
  EXPECT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_START), 2);
  BTA_AvkStop(0, FALSE);
  Run();
  EXPECT_EQ(Avdt("suspend"), 0);
  EXPECT_EQ(Count(BTA_AVK_STOP_EVT), 1);
  EXPECT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_STOP), 1);
}

// Three connection blocks: a fourth open request is dropped without an event.
TEST_F(AvkTest, FourthOpenIsDropped) {
  Enable(0, 3);
  BD_ADDR peers[4] = {
      {0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 2}, {0, 0, 0, 0, 0, 3}, {0, 0, 0, 0, 0, 4}};
  for (BD_ADDR &p : peers) {
    BTA_AvkOpenSig(p, 0);
    Run();
    if (below.sdp_cb != nullptr)
      SdpDone(true);
  }
  EXPECT_EQ(below.searches, 3);
  EXPECT_TRUE(zivo::fake::HasTrace("bta_avk_alloc_ccb out of ccb"));
  EXPECT_EQ(Count(BTA_AVK_SIG_OPEN_EVT), 0);
}

// Source A's search runs when the client opens source B: B's search cannot start and fails B
// alone, A's answer reaches A (its signalling channel is asked for). Or A is given up before
// its answer: its database stays the search's until the answer, which then reaches nobody.
TEST_F(AvkTest, SearchThatCannotStartLeavesTheRunningOne) {
  for (bool give_up : {false, true}) {
    SCOPED_TRACE(give_up);
    SetUp();
    Enable(0, 2);
    BTA_AvkOpenSig((UINT8 *)kPeerA, 0);
    BTA_AvkOpenSig((UINT8 *)kPeerB, 0);
    Run();
    EXPECT_EQ(below.searches, 1);
    const Evt *e = Last(BTA_AVK_SIG_OPEN_EVT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data.sig_open.status, BTA_AVK_FAIL_SDP);
    EXPECT_EQ(bdcmp(e->data.sig_open.bd_addr, (UINT8 *)kPeerB), 0);
    EXPECT_EQ(bta_avk_cb.ccb[0].state, BTA_AVK_SIG_OPENING_SST);
    evts.clear();
    if (give_up) {
      BTA_AvkCloseSig(bta_avk_cb.ccb[0].ccb_handle);
      Run();
      EXPECT_EQ(bta_avk_cb.ccb[0].state, BTA_AVK_INIT_SST);
    }
    SdpDone(true);
    EXPECT_EQ(Avdt("connect"), give_up ? 0 : 1);
    EXPECT_EQ(bta_avk_cb.ccb[0].state, give_up ? BTA_AVK_INIT_SST : BTA_AVK_SIG_OPENING_SST);
    EXPECT_EQ(Count(BTA_AVK_SIG_OPEN_EVT), 0);
    TearDown();
  }
}

// Received media: the first source takes the stream, another one's packets are dropped before
// protection is looked at; with SCMS-T the header byte is reported and taken off; after a start
// the first packet reports the protection state, also without protection.
TEST_F(AvkTest, MediaOfTheStreamingDeviceWithProtection) {
  Enable(BTA_AVK_FEAT_PROTECT);
  Connect(kPeerA);
  Configure(kPeerA, kSbc, AVDT_PSC_TRANS, {2, 2, 0});
  tAVDT_CTRL ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.open_ind.peer_mtu = 895;
  Stream(kPeerA, AVDT_OPEN_IND_EVT, &ctrl);
  Stream(kPeerA, AVDT_START_IND_EVT);
  below.co_events.clear();
  below.co_records.clear();
  Media(kPeerA, {0x00, 0x01, 0x9C});
  ASSERT_EQ(below.elected.size(), 1u);
  ASSERT_EQ(below.media.size(), 1u);
  EXPECT_EQ(below.media[0], (std::vector<UINT8>{0x01, 0x9C}));
  ASSERT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_CP), 1);
  tZIVO_SV_AVK_AA_CO_CP_MSG cp;
  memcpy(&cp, below.co_records.back().data(), sizeof(cp));
  EXPECT_EQ(cp.id, ZIVO_AVK_CP_ID_SCMS);
  EXPECT_EQ(cp.info, 0);
  Media(kPeerA, {0x00, 0x01, 0x9C});
  EXPECT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_CP), 1);  // same flag: no new report
  Media(kPeerB, {0x02, 0x01});
  EXPECT_EQ(below.media.size(), 2u);
  EXPECT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_CP), 1);

  // Without protection the first packet after a start reports id 0, flag 4.
  UINT8 sbc[AVDT_CODEC_SIZE];
  memcpy(sbc, kSbc, sizeof(sbc));
  bta_avk_a2d_cos.setcfg(0, BTA_AVK_CODEC_SBC, sbc, 5, (UINT8 *)kPeerA, 0, NULL);
  Run();
  bta_avk_a2d_cos.start(0, BTA_AVK_CODEC_SBC);
  Media(kPeerA, {0x01, 0x9C});
  ASSERT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_CP), 2);
  memcpy(&cp, below.co_records.back().data(), sizeof(cp));
  EXPECT_EQ(cp.id, ZIVO_AVK_CP_ID_NONE);
  EXPECT_EQ(cp.info, ZIVO_AVK_CP_SCMS_NONE);
  EXPECT_EQ(below.media.back(), (std::vector<UINT8>{0x01, 0x9C}));
}

// A suspended SBC stream is reconfigured by its source, then started again and its media
// arrive: a refused Reconfigure changes nothing (the packets still reach the media task, no
// protection switched on), an accepted one without the protection category leaves SCMS-T as
// it was (the byte still taken off, the protection still reported), and one naming the
// protection alone is answered and switches SCMS-T on with the codec as it was.
TEST_F(AvkTest, ReconfigureChangesOnlyWhatIsAccepted) {
  const UINT8 mpeg[AVDT_CODEC_SIZE] = {6, 0, 1, 0x3C, 0x03, 0x00, 0x00};
  const UINT8 sbc48[AVDT_CODEC_SIZE] = {6, 0, 0, 0x11, 0x15, 2, 53};
  const std::vector<UINT8> kScms = {2, 2, 0};
  struct Case {
    const char *name;
    std::vector<UINT8> protect;  // of the stream
    const UINT8 *codec;          // of the Reconfigure
    std::vector<UINT8> re_protect;
    UINT8 err;
    std::vector<UINT8> sent, delivered;
  } cases[] = {
      {"another codec refused", {}, mpeg, {}, 0x0D, {0x01, 0x9C}, {0x01, 0x9C}},
      {"codec only, protected", kScms, sbc48, {}, 0, {0x00, 0x01, 0x9C}, {0x01, 0x9C}},
      {"SCMS-T proposed, refused", {}, mpeg, kScms, 0x0D, {0x01, 0x9C}, {0x01, 0x9C}},
      {"protection only", {}, nullptr, kScms, 0, {0x00, 0x01, 0x9C}, {0x01, 0x9C}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Enable(BTA_AVK_FEAT_PROTECT);
    Open(kPeerA, AVDT_PSC_TRANS, c.protect);
    Stream(kPeerA, AVDT_START_IND_EVT);
    Stream(kPeerA, AVDT_SUSPEND_IND_EVT);
    Configure(kPeerA, c.codec, 0, c.re_protect, AVDT_RECONFIG_IND_EVT);
    ASSERT_EQ(below.reconfig_rsp.size(), 1u);
    EXPECT_EQ(below.reconfig_rsp[0].first, c.err);
    Stream(kPeerA, AVDT_START_IND_EVT);
    below.media.clear();
    below.co_events.clear();
    below.co_records.clear();
    StreamMedia(0, c.sent);
    ASSERT_EQ(below.media.size(), 1u);
    EXPECT_EQ(below.media[0], c.delivered);
    ASSERT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_CP), 1);
    tZIVO_SV_AVK_AA_CO_CP_MSG cp;
    memcpy(&cp, below.co_records.back().data(), sizeof(cp));
    const bool protect =
        c.err == 0 ? !(c.protect.empty() && c.re_protect.empty()) : !c.protect.empty();
    EXPECT_EQ(cp.id, protect ? ZIVO_AVK_CP_ID_SCMS : ZIVO_AVK_CP_ID_NONE);
  }
}

// Source A streams; source B starts and suspends, then closes: A's received audio is not
// flushed for B, nor A's decoder reset.
TEST_F(AvkTest, AnotherSourcesSuspendAndCloseLeaveTheStreamingOnesAudio) {
  Enable(0, 2);
  Open(kPeerA);
  Stream(kPeerA, AVDT_START_IND_EVT);
  StreamMedia(0, {0x01, 0x9C});
  ASSERT_EQ(below.elected, std::vector<std::string>{"10"});
  Open(kPeerB, AVDT_PSC_TRANS, {}, 1);
  const int flushes = below.rx_flushes;
  Stream(kPeerB, AVDT_START_IND_EVT);
  Stream(kPeerB, AVDT_SUSPEND_IND_EVT);
  Stream(kPeerB, AVDT_CLOSE_IND_EVT);
  EXPECT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_STOP), 1);
  EXPECT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_CLOSE), 1);
  EXPECT_EQ(below.rx_flushes, flushes);
  // A's own suspend does flush.
  Stream(kPeerA, AVDT_SUSPEND_IND_EVT);
  EXPECT_EQ(below.rx_flushes, flushes + 1);
}

// ---- the sink's codec helpers ----

// The sink's capability: every SBC mode, bit pool 2 to 89.
const UINT8 kSinkCap[AVDT_CODEC_SIZE] = {6, 0, 0, 0xFF, 0xFF, 2, 89};

// The SBC choice for a source's capabilities: the preference (44.1 kHz, joint stereo, 16
// blocks, 8 sub-bands, loudness) where the source has it, else each field's fallback once; a
// field without a common value fails with its error; the bit pools are those both take.
TEST(AvkSbc, ChoiceFallsBackFieldByField) {
  struct {
    const char *name;
    std::vector<UINT8> peer; /* bytes 3 to 6 of the source's capabilities */
    UINT8 result;
    std::vector<UINT8> cfg; /* bytes 3 to 6 of the choice */
  } cases[] = {
      {"preference", {0xFF, 0xFF, 2, 53}, 0, {0x21, 0x15, 2, 53}},
      {"48 kHz only", {0x1F, 0xFF, 2, 53}, 0, {0x11, 0x15, 2, 53}},
      {"32 kHz", {0xCF, 0xFF, 2, 53}, 0, {0x41, 0x15, 2, 53}},
      {"16 kHz", {0x8F, 0xFF, 2, 53}, 0, {0x81, 0x15, 2, 53}},
      {"stereo", {0x2E, 0xFF, 2, 53}, 0, {0x22, 0x15, 2, 53}},
      {"dual", {0x2C, 0xFF, 2, 53}, 0, {0x24, 0x15, 2, 53}},
      {"mono", {0x28, 0xFF, 2, 53}, 0, {0x28, 0x15, 2, 53}},
      {"12 blocks", {0x21, 0xEF, 2, 53}, 0, {0x21, 0x25, 2, 53}},
      {"8 blocks", {0x21, 0xCF, 2, 53}, 0, {0x21, 0x45, 2, 53}},
      {"4 blocks", {0x21, 0x8F, 2, 53}, 0, {0x21, 0x85, 2, 53}},
      {"4 sub-bands", {0x21, 0x1B, 2, 53}, 0, {0x21, 0x19, 2, 53}},
      {"SNR", {0x21, 0x16, 2, 53}, 0, {0x21, 0x16, 2, 53}},
      {"bit pool beyond the sink's", {0x21, 0x15, 40, 250}, 0, {0x21, 0x15, 40, 89}},
      {"no channel mode", {0x20, 0x15, 2, 53}, 0xC6, {}},
      {"no sampling frequency", {0x01, 0x15, 2, 53}, 0xC4, {}},
      {"no block length", {0x21, 0x05, 2, 53}, 0xDD, {}},
      {"no sub-bands", {0x21, 0x11, 2, 53}, 0xC8, {}},
      {"no allocation", {0x21, 0x14, 2, 53}, 0xCA, {}},
      {"bit pools above the sink's", {0x21, 0x15, 90, 120}, 0xCC, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    UINT8 peer[AVDT_CODEC_SIZE] = {6, 0, 0, c.peer[0], c.peer[1], c.peer[2], c.peer[3]};
    UINT8 cap[AVDT_CODEC_SIZE];
    memcpy(cap, kSinkCap, sizeof(cap));
    tA2D_SBC_CIE pref = {A2D_SBC_IE_SAMP_FREQ_44,
                         A2D_SBC_IE_CH_MD_JOINT,
                         A2D_SBC_IE_BLOCKS_16,
                         A2D_SBC_IE_SUBBAND_8,
                         A2D_SBC_IE_ALLOC_MD_L,
                         0,
                         0};
    ASSERT_EQ(bta_avk_sbc_cfg_for_cap(peer, cap, &pref), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::vector<UINT8>(peer + 3, peer + 7), c.cfg);
      EXPECT_EQ(bta_avk_sbc_cfg_in_cap(peer, cap), 0);
    }
  }
}

// Through the call-outs' configuration choice: a source offering 48 kHz only is configured at
// 48 kHz, and the server hears of the choice.
TEST_F(AvkTest, SourceOf48kHzOnlyIsConfigured) {
  bta_avk_a2d_cos.disc_res(0, 1, 1, (UINT8 *)kPeerA);
  UINT8 codec[AVDT_CODEC_SIZE] = {6, 0, 0, 0x1F, 0xFF, 2, 53};
  UINT8 idx = 4, num_protect = 0;
  UINT8 protect[AVDT_PROTECT_SIZE] = {};
  ASSERT_EQ(bta_avk_a2d_cos.getcfg(0, BTA_AVK_CODEC_SBC, codec, &idx, 3, &num_protect, protect), 0);
  EXPECT_EQ(std::vector<UINT8>(codec, codec + 7), (std::vector<UINT8>{6, 0, 0, 0x11, 0x15, 2, 53}));
  EXPECT_EQ(idx, 4);
  EXPECT_EQ(CoEvents(ZIVO_SV_AVK_A_CO_GET_CFG), 1);
}

// AAC: the first common object type in the order scalable, LTP, MPEG-4 LC, MPEG-2 LC, the
// highest common rate, the preferred channels, variable bit rate and bit rate (at most the
// source's); a configuration with what the capability lacks is judged field by field.
TEST(AvkSbc, AacChoiceAndCheck) {
  tA2D_M24_CIE all = {0xF0, 0xFFF0, 0x0C, TRUE, 0};
  UINT8 cap[AVDT_CODEC_SIZE];
  ASSERT_EQ(A2D_BldM24Info(0, &all, cap), 0);
  tA2D_M24_CIE src = {A2D_M24_IE_OBJ_2LC | A2D_M24_IE_OBJ_4LC, 0x0180, 0x0C, TRUE, 256000};
  UINT8 peer[AVDT_CODEC_SIZE];
  ASSERT_EQ(A2D_BldM24Info(0, &src, peer), 0);
  tA2D_M24_CIE pref = {0, 0, A2D_M24_IE_CHNL_2, TRUE, 320000};
  ASSERT_EQ(bta_avk_m24_cfg_for_cap(peer, cap, &pref), 0);
  tA2D_M24_CIE got;
  ASSERT_EQ(A2D_ParsM24Info(&got, peer, FALSE), 0);
  EXPECT_EQ(got.obj_type, A2D_M24_IE_OBJ_4LC);
  EXPECT_EQ(got.samp_freq, 0x0080); /* 48 kHz before 44.1 kHz */
  EXPECT_EQ(got.chnl, A2D_M24_IE_CHNL_2);
  EXPECT_TRUE(got.vbr);
  EXPECT_EQ(got.bitrate, 256000u);
  EXPECT_EQ(bta_avk_m24_cfg_in_cap(peer, cap), 0);

  tA2D_M24_CIE cbr_only = all;
  cbr_only.vbr = FALSE;
  ASSERT_EQ(A2D_BldM24Info(0, &cbr_only, cap), 0);
  EXPECT_EQ(bta_avk_m24_cfg_in_cap(peer, cap), A2D_NS_VBR);
  tA2D_M24_CIE mpeg2_only = all;
  mpeg2_only.obj_type = A2D_M24_IE_OBJ_2LC;
  ASSERT_EQ(A2D_BldM24Info(0, &mpeg2_only, cap), 0);
  EXPECT_EQ(bta_avk_m24_cfg_in_cap(peer, cap), A2D_NS_OBJ_TYPE);
  UINT8 scalable[AVDT_CODEC_SIZE];
  tA2D_M24_CIE s4 = {A2D_M24_IE_OBJ_4S, 0x0180, 0x0C, FALSE, 0};
  ASSERT_EQ(A2D_BldM24Info(0, &s4, scalable), 0);
  EXPECT_EQ(bta_avk_m24_cfg_for_cap(scalable, cap, &pref), A2D_NS_OBJ_TYPE);
}

}  // namespace

// Two phones' signalling come up a second apart and the sink starts the application timer for
// each (its remote control follows): each start runs out and is reported with its own data, the
// second does not take the first's place.
TEST_F(AvkTest, EachApplicationTimerStartIsReported) {
  Enable(0, 2);
  ASSERT_EQ(BTA_AvkAppTimer(bta_avk_cb.ccb[0].ccb_handle, 3000), BTA_SUCCESS);
  Run();
  Seconds(1);
  ASSERT_EQ(BTA_AvkAppTimer(bta_avk_cb.ccb[1].ccb_handle, 3000), BTA_SUCCESS);
  Run();
  Seconds(5);
  std::vector<UINT32> fired;
  for (const Evt &x : evts)
    if (x.event == BTA_AVK_APP_TIMER_EVT)
      fired.push_back(x.data.app_timer.app_data);
  EXPECT_EQ(fired,
            (std::vector<UINT32>{bta_avk_cb.ccb[0].ccb_handle, bta_avk_cb.ccb[1].ccb_handle}));
}
