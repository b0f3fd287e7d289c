// The audio source service over the real stack: registration and what it registers below,
// the dispatch of handles, the posting of vendor commands, audio registration shared with the
// sink, and the stream state machine run through a recording action table.
#include <gtest/gtest.h>

#include <cstring>

#include "av_links.h"
#include "bta/ar/bta_ar_api.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "include/bt_target.h"
#include "stack/btm/btm_api.h"
#include "stack/sdp/sdp_int.h"

using avtest::calls;

namespace {

struct Evt {
  tBTA_AV_EVT event;
  tBTA_AV data;
};
std::vector<Evt> evts;

void Cback(tBTA_AV_EVT event, tBTA_AV *p_data) {
  evts.push_back({event, *p_data});
}

class AvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    avtest::Start();
    evts.clear();
  }
  void TearDown() override {
    p_bta_av_cfg = &bta_av_cfg;
    avtest::Stop();
  }
  void Enable(tBTA_AV_FEAT features, UINT8 sec_mask = 0x12) {
    BTA_AvEnable(sec_mask, features, Cback);
    avtest::Run();
    ASSERT_FALSE(evts.empty());
    ASSERT_EQ(evts.back().event, BTA_AV_ENABLE_EVT);
  }
  tBTA_AV_REGISTER Register(tBTA_AV_CHNL chnl) {
    evts.clear();
    BTA_AvRegister(chnl, "src", 1);
    avtest::Run();
    EXPECT_EQ(evts.size(), 1u);
    EXPECT_EQ(evts.back().event, BTA_AV_REGISTER_EVT);
    return evts.back().data.registr;
  }
};

// Six streams take slots 0..5 (handles 0x41..0x46); the seventh finds no slot.
TEST_F(AvTest, SeventhRegistrationFindsNoSlot) {
  Enable(0);
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_REGISTER r = Register(BTA_AV_CHNL_AUDIO);
    EXPECT_EQ(r.status, BTA_AV_SUCCESS);
    EXPECT_EQ(r.hndl, 0x41 + i);
  }
  zivo::fake::ClearTraces();
  tBTA_AV_REGISTER r = Register(BTA_AV_CHNL_AUDIO);
  EXPECT_EQ(r.status, BTA_AV_FAIL_RESOURCES);
  EXPECT_EQ(r.chnl, BTA_AV_CHNL_AUDIO);
  EXPECT_TRUE(zivo::fake::HasTrace("failed to alloc SCB"));
}

// A request that no buffer carried says so and reaches nothing: no event answers it, an enable
// leaves the service unregistered with the system manager, and a disable leaves it enabled and
// registered. Once buffers return, the service serves the next requests.
TEST_F(AvTest, ARequestThatFindsNoBufferSaysSoAndStartsNothing) {
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_AvEnable(0x12, 0, Cback), BTA_NO_RESOURCES);
  }
  avtest::Run();
  EXPECT_TRUE(evts.empty());
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_AV));
  Enable(0);
  tBTA_AV_REGISTER r = Register(BTA_AV_CHNL_AUDIO);
  ASSERT_EQ(r.status, BTA_AV_SUCCESS);
  evts.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_AvOpen(peer, r.hndl, FALSE, 0), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_AvClose(r.hndl), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_AvDisable(), BTA_NO_RESOURCES);
  }
  avtest::Run();
  EXPECT_TRUE(evts.empty());
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_AV));
  EXPECT_EQ(bta_av_cb.p_scb[1], nullptr);
  EXPECT_EQ(Register(BTA_AV_CHNL_AUDIO).status, BTA_AV_SUCCESS);
  EXPECT_EQ(BTA_AvDisable(), BTA_SUCCESS);
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_AV));
  avtest::Run();
}

// Channels the module does not take: video without a video registration function, and a
// channel that is neither audio nor video. Nothing is registered below.
TEST_F(AvTest, ChannelsRefused) {
  tBTA_AV_CFG no_video = bta_av_cfg;
  no_video.p_reg = NULL;
  struct {
    tBTA_AV_CHNL chnl;
    const char *trace;
  } cases[] = {{BTA_AV_CHNL_VIDEO, "Video streaming not supported"}, {0x20, "bad channel: 32"}};
  Enable(0);
  p_bta_av_cfg = &no_video;
  for (const auto &c : cases) {
    zivo::fake::ClearTraces();
    tBTA_AV_REGISTER r = Register(c.chnl);
    EXPECT_EQ(r.status, BTA_AV_FAIL_RESOURCES) << c.trace;
    EXPECT_TRUE(zivo::fake::HasTrace(c.trace)) << c.trace;
    EXPECT_TRUE(zivo::fake::HasTrace("failed to alloc SCB")) << c.trace;
  }
  EXPECT_TRUE(calls.avdt_reg.empty());
  for (int i = 0; i < BTA_AV_NUM_STRS; i++)
    EXPECT_EQ(bta_av_cb.p_scb[i], nullptr);
}

// The first registration registers AVDTP once, with the module's security mask; the target
// feature brings AVCTP (without the authorisation bit) and the target record with the cover-art
// category and a PSM of L2CAP's; the device class gets the capturing service bit.
TEST_F(AvTest, FirstRegistrationRegistersBelowOnce) {
  Enable(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_COVER_ART, 0x13);
  ASSERT_EQ(Register(BTA_AV_CHNL_AUDIO).status, BTA_AV_SUCCESS);
  ASSERT_EQ(Register(BTA_AV_CHNL_AUDIO).status, BTA_AV_SUCCESS);

  ASSERT_EQ(calls.avdt_reg.size(), 1u);
  const tAVDT_REG &reg = calls.avdt_reg[0].reg;
  EXPECT_EQ(reg.ctrl_mtu, 672);
  EXPECT_EQ(reg.ret_tout, 4);
  EXPECT_EQ(reg.sig_tout, 4);
  EXPECT_EQ(reg.idle_tout, 10);
  EXPECT_EQ(reg.sec_mask, 0x13);
  ASSERT_EQ(calls.avct_reg.size(), 1u);
  EXPECT_EQ(calls.avct_reg[0].mtu, 512);
  EXPECT_EQ(calls.avct_reg[0].mtu_br, 1008);
  EXPECT_EQ(calls.avct_reg[0].sec_mask, 0x12);
  ASSERT_EQ(calls.avrc_records.size(), 1u);
  EXPECT_EQ(calls.avrc_records[0].uuid, 0x110C);
  EXPECT_EQ(calls.avrc_records[0].name, "AVRC Target");
  EXPECT_EQ(calls.avrc_records[0].categories, 0x01F1 | 0x0100);
  ASSERT_EQ(calls.psms.size(), 1u);
  EXPECT_EQ(calls.avrc_records[0].psm, calls.psms[0]);
  EXPECT_EQ(bta_av_cb.psm, calls.psms[0]);
  EXPECT_TRUE(BTM_ReadDeviceClass()[0] & 0x08);
  EXPECT_NE(bta_av_cb.sdp_a2d_handle, 0u);
  EXPECT_EQ(bta_av_cb.reg_audio, 0x03);
}

// Handles: the low six bits name the slot (1..6); the channel bits do not matter.
TEST_F(AvTest, HandlesAddressSlots) {
  Enable(0);
  ASSERT_EQ(Register(BTA_AV_CHNL_AUDIO).status, BTA_AV_SUCCESS);
  EXPECT_EQ(bta_av_hndl_to_scb(0x81), bta_av_cb.p_scb[0]);
  for (tBTA_AV_HNDL h : {0x40, 0x47}) {
    zivo::fake::ClearTraces();
    EXPECT_EQ(bta_av_hndl_to_scb(h), nullptr);
    BTA_AvClose(h);
    avtest::Run();
    EXPECT_TRUE(zivo::fake::HasTrace("AV channel not registered")) << std::hex << int(h);
  }
}

// A vendor command without a company id carries the configured one; a given one is kept.
TEST_F(AvTest, VendorCommandCompanyId) {
  UINT8 data[] = {1, 2, 3};
  for (UINT32 given : {0u, 0x001958u}) {
    BTA_AvVendorCmd(3, 5, AVRC_CMD_CTRL, data, sizeof(data), given);
    BT_HDR *p = avtest::TakeMsg();
    ASSERT_NE(p, nullptr);
    tBTA_AV_API_VENDOR *v = (tBTA_AV_API_VENDOR *)p;
    EXPECT_EQ(p->event, BTA_AV_API_VENDOR_CMD_EVT);
    EXPECT_EQ(p->layer_specific, 3);
    EXPECT_EQ(v->msg.company_id, given ? given : (UINT32)AV_VENDOR_COMPANY_ID);
    EXPECT_EQ(v->msg.hdr.subunit_type, AVRC_SUB_PANEL);
    ASSERT_EQ(v->msg.vendor_len, 3);
    EXPECT_EQ(memcmp(v->msg.p_vendor_data, data, 3), 0);
    GKI_freebuf(p);
  }
}

// Cover art: the imaging server is started with the PSM of the target record; its events reach
// the client's callback, marking the remote control of the peer's stream while a session is
// open; the client's image properties travel with their arrays behind them.
std::vector<UINT8> cas_events;
void CasCback(UINT8 event, void *) {
  cas_events.push_back(event);
}

TEST_F(AvTest, CoverArtPassThrough) {
  Enable(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_COVER_ART);
  ASSERT_EQ(Register(BTA_AV_CHNL_AUDIO).status, BTA_AV_SUCCESS);
  cas_events.clear();
  BTA_AvCoverArtEnableServer(0, CasCback, 1);
  BT_HDR *p = avtest::TakeMsg();
  ASSERT_NE(p, nullptr);
  tBTA_BIS_API_REQ *req = (tBTA_BIS_API_REQ *)p;
  EXPECT_EQ(p->event, BTA_BIS_API_ENABLE_EVT);
  EXPECT_EQ(req->param.enable.sdp.psm, bta_av_cb.psm);
  EXPECT_NE(bta_av_cb.psm, 0);
  EXPECT_EQ(req->param.enable.sdp.functions, 0x01C0);
  EXPECT_TRUE(req->param.enable.sdp.skip_sdp);
  EXPECT_EQ(req->param.enable.p_cback, bta_av_cas_cback);
  GKI_freebuf(p);

  UINT8 server = 3;
  bta_av_cas_cback(BTA_AV_CAS_ENABLE_EVT, &server);
  EXPECT_EQ(bta_av_cb.cas_bi_handle, 3);
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
  bdcpy(bta_av_cb.p_scb[0]->peer_addr, peer);
  bta_av_cb.rcb[2].handle = 2;
  bta_av_cb.rcb[2].shdl = 1;
  bta_av_cas_cback(BTA_AV_CAS_OPEN_EVT, peer);
  EXPECT_TRUE(bta_av_cb.rcb[2].is_cas_open);
  bta_av_cas_cback(BTA_AV_CAS_DISC_EVT, NULL);
  EXPECT_FALSE(bta_av_cb.rcb[2].is_cas_open);
  EXPECT_EQ(cas_events, (std::vector<UINT8>{16, 17, 18}));

  tBIP_IMAGE_DESC variants[2] = {};
  variants[1].size = 1234;
  tBIP_IMAGE_PROPERTIES prop = {};
  prop.variant = variants;
  prop.num_variant = 2;
  prop.num_attach = 5; /* no array given: none travels */
  BTA_AvCoverArtImagePropertiesRsp(0xA0, &prop);
  p = avtest::TakeMsg();
  ASSERT_NE(p, nullptr);
  req = (tBTA_BIS_API_REQ *)p;
  EXPECT_EQ(p->event, BTA_BIS_API_RSP_EVT);
  EXPECT_EQ(req->bic_handle, 3);
  EXPECT_EQ(req->param.prop.rsp_code, 0xA0);
  EXPECT_EQ(req->param.prop.prop.num_attach, 0);
  EXPECT_EQ(req->param.prop.prop.attach, nullptr);
  ASSERT_EQ(req->param.prop.prop.variant, (tBIP_IMAGE_DESC *)(req + 1));
  EXPECT_EQ(req->param.prop.prop.variant[1].size, 1234u);
  GKI_freebuf(p);
}

// A cover-art enable that no buffer carried leaves the imaging server unregistered and the
// client's callback as it was; a disable that no buffer carried leaves a started server
// registered, so still the system manager's to disable.
void OtherCasCback(UINT8, void *) {}

TEST_F(AvTest, ACoverArtRequestThatFindsNoBufferChangesNothing) {
  Enable(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_COVER_ART);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    BTA_AvCoverArtEnableServer(0, CasCback, 1);
  }
  EXPECT_EQ(avtest::TakeMsg(), nullptr);
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_BIS));
  EXPECT_EQ(bta_av_cb.p_cas_cback, nullptr);

  BTA_AvCoverArtEnableServer(0, CasCback, 1);
  BT_HDR *p = avtest::TakeMsg();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->event, BTA_BIS_API_ENABLE_EVT);
  GKI_freebuf(p);
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_BIS));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    BTA_AvCoverArtEnableServer(0, OtherCasCback, 1);
    BTA_AvCoverArtDisableServer();
  }
  EXPECT_EQ(avtest::TakeMsg(), nullptr);
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_BIS));
  EXPECT_EQ(bta_av_cb.p_cas_cback, CasCback);
  BTA_AvCoverArtDisableServer();
  p = avtest::TakeMsg();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->event, BTA_BIS_API_DISABLE_EVT);
  GKI_freebuf(p);
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_BIS));
}

// ---- audio registration ----

int g_src_events = 0, g_snk_events = 0, g_order = 0, g_src_seen = 0, g_snk_seen = 0;
void SrcCback(UINT8, BD_ADDR, UINT8, tAVDT_CTRL *) {
  g_src_events++;
  g_src_seen = ++g_order;
}
void SnkCback(UINT8, BD_ADDR, UINT8, tAVDT_CTRL *) {
  g_snk_events++;
  g_snk_seen = ++g_order;
}

UINT16 SupportedFeatures(UINT32 handle) {
  tSDP_RECORD *p_rec = sdp_db_find_record(handle);
  if (p_rec == NULL)
    return 0;
  tSDP_ATTRIBUTE *p_attr = sdp_db_find_attr_in_rec(p_rec, 0x0311, 0x0311);
  if (p_attr == NULL || p_attr->len != 2)
    return 0;
  return UINT16(p_attr->value_ptr[0] << 8 | p_attr->value_ptr[1]);
}

// AVDTP is registered by the first module and deregistered by the last; both callbacks get
// every control event, the source's first.
TEST_F(AvTest, AudioRegistrationSharesAvdtp) {
  bta_ar_init();
  tAVDT_REG reg = {672, 4, 4, 10, 0};
  bta_ar_reg_avdt(&reg, SrcCback, BTA_ID_AV);
  bta_ar_reg_avdt(&reg, SnkCback, BTA_ID_AVK);
  EXPECT_EQ(calls.avdt_reg.size(), 1u);
  BD_ADDR addr = {1, 2, 3, 4, 5, 6};
  bta_ar_avdt_cback(0, addr, AVDT_CONNECT_IND_EVT, NULL);
  EXPECT_EQ(g_src_seen, 1);
  EXPECT_EQ(g_snk_seen, 2);
  bta_ar_dereg_avdt(BTA_ID_AV);
  EXPECT_EQ(calls.avdt_dereg, 0);
  bta_ar_dereg_avdt(BTA_ID_AVK);
  EXPECT_EQ(calls.avdt_dereg, 1);
}

// One controller record carries both modules' categories; it follows what is left.
TEST_F(AvTest, AudioRegistrationSharesTheControllerRecord) {
  bta_ar_init();
  bta_ar_reg_avrc(UUID_SERVCLASS_AV_REMOTE_CONTROL, "ct", NULL, 0x0001, 0, BTA_ID_AV);
  bta_ar_reg_avrc(UUID_SERVCLASS_AV_REMOTE_CONTROL, "ct", NULL, 0x0002, 0, BTA_ID_AVK);
  ASSERT_EQ(calls.avrc_records.size(), 1u);
  UINT32 handle = calls.avrc_records[0].handle;
  EXPECT_EQ(SupportedFeatures(handle), 0x0003);
  bta_ar_dereg_avrc(UUID_SERVCLASS_AV_REMOTE_CONTROL, BTA_ID_AVK);
  EXPECT_EQ(SupportedFeatures(handle), 0x0001);
  bta_ar_dereg_avrc(UUID_SERVCLASS_AV_REMOTE_CONTROL, BTA_ID_AV);
  EXPECT_EQ(sdp_db_find_record(handle), nullptr);
}

// The target record belongs to the module that made it.
TEST_F(AvTest, AudioRegistrationTargetRecordBelongsToItsCreator) {
  bta_ar_init();
  bta_ar_reg_avrc(UUID_SERVCLASS_AV_REM_CTRL_TARGET, "tg", NULL, 0x01F1, 0, BTA_ID_AV);
  ASSERT_EQ(calls.avrc_records.size(), 1u);
  UINT32 handle = calls.avrc_records[0].handle;
  bta_ar_dereg_avrc(UUID_SERVCLASS_AV_REM_CTRL_TARGET, BTA_ID_AVK);
  EXPECT_NE(sdp_db_find_record(handle), nullptr);
  bta_ar_dereg_avrc(UUID_SERVCLASS_AV_REM_CTRL_TARGET, BTA_ID_AV);
  EXPECT_EQ(sdp_db_find_record(handle), nullptr);
}

// ---- the stream state machine, through a recording action table ----

struct Act {
  int slot;
  int action;
  UINT8 state_seen;
};
std::vector<Act> acts;
// Run by a recorded action once, when set: an event to run on the same stream.
UINT16 g_inner_event = 0;

template <int A>
void Rec(tBTA_AV_SCB *p_scb, tBTA_AV_DATA *p_data) {
  acts.push_back({p_scb->hdi, A, p_scb->state});
  if (g_inner_event != 0) {
    UINT16 e = g_inner_event;
    g_inner_event = 0;
    bta_av_ssm_execute(p_scb, e, p_data);
  }
}
template <int... I>
constexpr std::array<tBTA_AV_ACT, sizeof...(I)> RecTable(std::integer_sequence<int, I...>) {
  return {Rec<I>...};
}
const auto kRecTable = RecTable(std::make_integer_sequence<int, BTA_AV_NUM_ACTIONS>());

constexpr int kConfigInd = 3, kSetconfigRej = 20, kDoStart = 23, kDoDisc = 0, kOpenFailed = 18;

class SsmTest : public AvTest {
 protected:
  void SetUp() override {
    AvTest::SetUp();
    acts.clear();
    g_inner_event = 0;
    Enable(0);
    for (int i = 0; i < 3; i++)
      ASSERT_EQ(Register(BTA_AV_CHNL_AUDIO).status, BTA_AV_SUCCESS);
    for (int i = 0; i < 3; i++)
      bta_av_cb.p_scb[i]->p_act_tbl = kRecTable.data();
  }
  tBTA_AV_SCB *scb(int i) { return bta_av_cb.p_scb[i]; }
  // The peer's set-configuration indication through slot i's AVDTP callback.
  void ConfigInd(int i, BD_ADDR addr) {
    tAVDT_CFG cfg = {};
    cfg.num_codec = 1;
    tAVDT_CTRL ctrl = {};
    ctrl.config_ind.p_cfg = &cfg;
    bta_av_dt_cback[i](scb(i)->seps[0].av_handle, addr, AVDT_CONFIG_IND_EVT, &ctrl);
  }
};

// An idle stream the peer configures takes over from the stream holding the peer's incoming
// connection: that one goes back to idle with its collision bits cleared.
TEST_F(SsmTest, ConfigurationOfAnIdleStreamTakesOverTheIncomingOne) {
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
  bdcpy(bta_av_cb.lcb[2].addr, peer);
  bta_av_cb.conn_lcb |= 1 << 2;
  bdcpy(scb(2)->peer_addr, peer);
  scb(2)->state = BTA_AV_INCOMING_SST;
  scb(2)->coll_mask = BTA_AV_COLL_INC_TMR;
  tBTA_AV_STR_MSG msg = {};
  bdcpy(msg.bd_addr, peer);
  bta_av_ssm_execute(scb(0), BTA_AV_STR_CONFIG_IND_EVT, (tBTA_AV_DATA *)&msg);
  EXPECT_EQ(scb(2)->state, BTA_AV_INIT_SST);
  EXPECT_EQ(scb(2)->coll_mask, 0);
  EXPECT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].slot, 0);
  EXPECT_EQ(acts[0].action, kConfigInd);
}

// Through the stream callback: a peer without a link block and no incoming stream is refused
// and the stream stays idle; a peer with a link block is taken at once.
TEST_F(SsmTest, ConfigurationIndicationByLinkBlock) {
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
  ConfigInd(0, peer);
  avtest::Run();
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].action, kSetconfigRej);
  EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);

  acts.clear();
  bdcpy(bta_av_cb.lcb[1].addr, peer);
  bta_av_cb.conn_lcb = 0x02;
  ConfigInd(1, peer);
  EXPECT_EQ(scb(1)->state, BTA_AV_INCOMING_SST); /* before the message runs */
  avtest::Run();
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].slot, 1);
  EXPECT_EQ(acts[0].action, kConfigInd);
}

// A peer's security data is carried up to 400 bytes, and the record says what was carried.
TEST_F(SsmTest, SecurityIndicationCutTo400Bytes) {
  std::vector<UINT8> data(1000);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = UINT8(i);
  tAVDT_CTRL ctrl = {};
  ctrl.security_ind.p_data = data.data();
  ctrl.security_ind.len = 1000;
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  bta_av_dt_cback[0](scb(0)->seps[0].av_handle, peer, AVDT_SECURITY_IND_EVT, &ctrl);
  BT_HDR *p = avtest::TakeMsg();
  ASSERT_NE(p, nullptr);
  tBTA_AV_STR_MSG *m = (tBTA_AV_STR_MSG *)p;
  EXPECT_EQ(p->event, BTA_AV_STR_SECURITY_IND_EVT);
  EXPECT_EQ(p->layer_specific, scb(0)->hndl);
  ASSERT_EQ(m->msg.security_ind.len, BTA_AV_SECURITY_MAX_LEN);
  /* The data follows the record; the handler points at it wherever the record lies. */
  EXPECT_EQ(memcmp(m + 1, data.data(), BTA_AV_SECURITY_MAX_LEN), 0);
  GKI_freebuf(p);
}

// A start runs only on an open stream; in every other state it does nothing.
TEST_F(SsmTest, StartOnlyWhenOpen) {
  for (UINT8 st = BTA_AV_INIT_SST; st < BTA_AV_NUM_SST; st++) {
    acts.clear();
    scb(0)->state = st;
    bta_av_ssm_execute(scb(0), BTA_AV_AP_START_EVT, NULL);
    EXPECT_EQ(scb(0)->state, st);
    if (st == BTA_AV_OPEN_SST) {
      ASSERT_EQ(acts.size(), 1u);
      EXPECT_EQ(acts[0].action, kDoStart);
    } else {
      EXPECT_TRUE(acts.empty()) << int(st);
    }
  }
}

// The next state is stored before the actions: an event an action runs itself sees it, and the
// inner event's next state is the one that stays.
TEST_F(SsmTest, InnerEventSeesTheStoredStateAndWins) {
  g_inner_event = BTA_AV_STR_DISC_FAIL_EVT;
  tBTA_AV_API_OPEN open = {};
  bta_av_ssm_execute(scb(0), BTA_AV_API_OPEN_EVT, (tBTA_AV_DATA *)&open);
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(acts[0].action, kDoDisc);
  EXPECT_EQ(acts[0].state_seen, BTA_AV_OPENING_SST);
  EXPECT_EQ(acts[1].action, kOpenFailed);
  EXPECT_EQ(acts[1].state_seen, BTA_AV_CLOSING_SST);
  EXPECT_EQ(scb(0)->state, BTA_AV_CLOSING_SST);
}

// Start and stop reach every registered stream, data-ready every stream of its channel.
TEST_F(SsmTest, StartReachesEveryStream) {
  for (int i = 0; i < 3; i++)
    scb(i)->state = BTA_AV_OPEN_SST;
  BTA_AvStart();
  avtest::Run();
  ASSERT_EQ(acts.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(acts[i].slot, i);
    EXPECT_EQ(acts[i].action, kDoStart);
  }
}

}  // namespace
