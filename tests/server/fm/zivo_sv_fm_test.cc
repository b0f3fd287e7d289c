/* The server's FM receiver module over a faked FM receiver service: the service's API, the
 * stack task's callback post and the control socket (sv_control_recorder.h) are recorders, so
 * that a test sees what the module asks of the service and what it answers its client, and
 * feeds it the service's events. The service's requests can be made to find no buffer. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta/dm/bta_dm_api.h"
#include "bta/fm/bta_fm_api.h"
#include "bta/fm/bta_rds_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/fm/zivo_sv_fm.h"
#include "server/sys/zivo_sv_modules.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_FmEnable(tBTA_FM_FUNC_MASK, tBTA_FM_CBACK *, UINT8) {
  return Call("Enable");
}
tBTA_STATUS BTA_FmDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_FmReadRDS(void) {
  return Call("ReadRDS");
}
tBTA_FM_STATUS BTA_FmSetSchCriteria(UINT8, INT8 *) {
  return BTA_FM_OK;
}
tBTA_STATUS BTA_FmSearchFreq(tBTA_FM_SCAN_MODE, UINT8, tBTA_FM_SCH_RDS_COND *) {
  return Call("SearchFreq");
}
tBTA_STATUS BTA_FmTuneFreq(UINT16) {
  return Call("TuneFreq");
}
tBTA_STATUS BTA_FmSearchAbort(void) {
  return Call("SearchAbort");
}
tBTA_STATUS BTA_FmSetAudioMode(tBTA_FM_AUDIO_MODE) {
  return Call("SetAudioMode");
}
tBTA_STATUS BTA_FmSetRDSMode(BOOLEAN, BOOLEAN, tBTA_FM_AF_PARAM *) {
  return Call("SetRDSMode");
}
tBTA_STATUS BTA_FmConfigAudioPath(tBTA_FM_AUDIO_PATH) {
  return Call("ConfigAudioPath");
}
tBTA_STATUS BTA_FmReadAudioQuality(BOOLEAN) {
  return Call("ReadAudioQuality");
}
tBTA_STATUS BTA_FmConfigDeemphasis(tBTA_FM_DEEMPHA_TIME) {
  return Call("ConfigDeemphasis");
}
tBTA_STATUS BTA_FmMute(BOOLEAN) {
  return Call("Mute");
}
tBTA_STATUS BTA_FmSetScanStep(tBTA_FM_STEP_TYPE) {
  return Call("SetScanStep");
}
tBTA_STATUS BTA_FmSetRegion(tBTA_FM_REGION_CODE) {
  return Call("SetRegion");
}
tBTA_STATUS BTA_FmEstNoiseFloor(tBTA_FM_NFE_LEVL) {
  return Call("EstNoiseFloor");
}
tBTA_STATUS BTA_FmComboSearch(UINT16, UINT16, UINT8, UINT8, UINT8, BOOLEAN,
                              tBTA_FM_SCH_RDS_COND *) {
  return Call("ComboSearch");
}
tBTA_STATUS BTA_FmSetRdsRbds(tBTA_FM_RDS_B) {
  return Call("SetRdsRbds");
}
tBTA_FM_STATUS BTA_FmSetSignalNotifSetting(INT32) {
  return BTA_FM_OK;
}
tBTA_STATUS BTA_FmConfigBlendSoftMuteParams(tBTA_FM_BLEND_MUTE *) {
  return Call("ConfigBlendSoftMuteParams");
}
tBTA_STATUS BTA_FmVolumeControl(UINT16) {
  return Call("VolumeControl");
}
/* The decoder runs in the stack task: what the module posts there is recorded, not run. */
BOOLEAN bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *, void *) {
  return Call("Execute") == BTA_SUCCESS;
}
void BTA_FmRDSInitDecoder(void) {}
tBTA_RDS_STATUS BTA_FmRDSRegister(tBTA_FM_RDS_B, tBTA_RDS_FEATURE, tBTA_RDS_CBACK *, UINT8) {
  return 0;
}
tBTA_RDS_STATUS BTA_FmRDSResetDecoder(UINT8) {
  return 0;
}

namespace {

class SvFm
    : public zivo::fake::SvModuleTest<zivo_sv_fm_client_hdlr, zivo_sv_bta_fm_evt_hdlr, tBTA_FM> {
 protected:
  static constexpr size_t kRoom = 512; /* more than any request record */
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_fm_init();
    Enable(kOwner);
    Forget();
  }
  void TearDown() override {
    zivo_sv_fm_client_disconnected(kOwner);
    SvModuleTest::TearDown();
  }
  /* The client's enable, posted and answered on; the receiver comes on. */
  static void Enable(tZIVO_CLIENT_NB client) {
    Req(ZIVO_FM_MSGID_ENABLE_CMD, std::vector<UINT8>(kRoom, 0), client);
    ASSERT_EQ(0, Status(ZIVO_FM_MSGID_ENABLE_CMD, client));
    Evt(BTA_FM_ENABLE_EVT, tBTA_FM{});
    ASSERT_TRUE(zivo::fake::SvGotEvent(client, ZIVO_FM_MSGID_ENABLE_EVT));
  }
};

// Every request that no buffer carried is answered "no resources" (no event would answer it);
// the same request asked again is posted.
TEST_F(SvFm, ARequestNotPostedIsRefusedAndTheSameRequestAgainIsServed) {
  const struct {
    UINT16 id;
    std::string call;
  } cases[] = {
      {ZIVO_FM_MSGID_CONFIG_AUDIO_PATH_CMD, "ConfigAudioPath"},
      {ZIVO_FM_MSGID_SET_AUDIO_MODE_CMD, "SetAudioMode"},
      {ZIVO_FM_MSGID_SET_MUTE_CMD, "Mute"},
      {ZIVO_FM_MSGID_TUNE_CMD, "TuneFreq"},
      {ZIVO_FM_MSGID_SRCH_CMD, "SearchFreq"},
      {ZIVO_FM_MSGID_SET_RDS_CMD, "SetRDSMode"},
      {ZIVO_FM_MSGID_READ_RDS_CMD, "ReadRDS"},
      {ZIVO_FM_MSGID_VOLUME_CMD, "VolumeControl"},
      {ZIVO_FM_MSGID_CONF_BLEND_CMD, "ConfigBlendSoftMuteParams"},
      {ZIVO_FM_MSGID_SET_RDS_RDBS_CMD, "SetRdsRbds"},
      {ZIVO_FM_MSGID_COMBO_SRCH_CMD, "ComboSearch"},
      {ZIVO_FM_MSGID_NOISE_FLR_CMD, "EstNoiseFloor"},
      {ZIVO_FM_MSGID_SET_REGION_CMD, "SetRegion"},
      {ZIVO_FM_MSGID_SCAN_STEP_CMD, "SetScanStep"},
      {ZIVO_FM_MSGID_CONF_DEEMP_CMD, "ConfigDeemphasis"},
      {ZIVO_FM_MSGID_READ_QUAL_CMD, "ReadAudioQuality"},
      {ZIVO_FM_MSGID_ABORT_SRCH_CMD, "SearchAbort"},
      {ZIVO_FM_MSGID_RDS_RESET_CMD, "Execute"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    RefusedThenServed(c.id, std::vector<UINT8>(kRoom, 0), ZIVO_FM_NO_RESOURCES, c.call);
  }
}

// A switch-off that no buffer carried is refused and the holder keeps the receiver; the
// switch-off asked again ends the session once reported, and an enable that no buffer carried
// then takes no holder.
TEST_F(SvFm, ADisableOrEnableNotPostedLeavesTheHolderAsItWas) {
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_FM_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(ZIVO_FM_NO_RESOURCES, Status(ZIVO_FM_MSGID_DISABLE_CMD));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_FM_MSGID_ENABLE_CMD, std::vector<UINT8>(kRoom, 0), kOther);
  EXPECT_EQ(ZIVO_NO_CLIENT, Status(ZIVO_FM_MSGID_ENABLE_CMD, kOther));
  Req(ZIVO_FM_MSGID_TUNE_CMD, std::vector<UINT8>(kRoom, 0));
  EXPECT_EQ(0, Status(ZIVO_FM_MSGID_TUNE_CMD));
  Req(ZIVO_FM_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_FM_MSGID_DISABLE_CMD));
  Evt(BTA_FM_DISABLE_EVT, tBTA_FM{});
  EXPECT_TRUE(zivo::fake::SvGotEvent(kOwner, ZIVO_FM_MSGID_DISABLE_EVT));
  zivo::fake::SvRecorderReset();
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_FM_MSGID_ENABLE_CMD, std::vector<UINT8>(kRoom, 0), kOther);
  EXPECT_EQ(ZIVO_FM_NO_RESOURCES, Status(ZIVO_FM_MSGID_ENABLE_CMD, kOther));
  /* No answer is owed for it: the next enable event is the new holder's. */
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  zivo::fake::SvRecorderReset();
  Enable(kOwner);
  EXPECT_FALSE(zivo::fake::SvGotEvent(kOther, ZIVO_FM_MSGID_ENABLE_EVT));
  EXPECT_EQ((std::vector<std::string>{"TuneFreq", "Disable", "Enable"}),
            zivo::fake::sv_service.calls);
}

// The RDS decoder's set-up that the module posts to the stack task when RDS starts is made
// once a buffer is free (else the holder never hears an RDS item); not once the session ended.
TEST_F(SvFm, TheRdsDecodersSetUpWhileDryIsPostedOnceABufferIsFree) {
  std::vector<UINT8> buf(ZIVO_SV_FWD_HDR_SIZE + sizeof(tZIVO_SV_FM_CO_INIT_MSG), 0);
  tZIVO_BTA_CO_MSG *p_msg = (tZIVO_BTA_CO_MSG *)buf.data();
  p_msg->hdr.len = sizeof(tZIVO_SV_FM_CO_INIT_MSG);
  for (bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "the session ended first" : "still wanted");
    MadeWhileDry([&] { zivo_sv_fm_bta_co_evt_hdlr(ZIVO_SV_FM_CO_INIT, p_msg); });
    if (ended) {
      Req(ZIVO_FM_MSGID_DISABLE_CMD, {});
      Evt(BTA_FM_DISABLE_EVT, tBTA_FM{});
      Forget();
    }
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(ended ? std::vector<std::string>{} : std::vector<std::string>{"Execute"},
              zivo::fake::sv_service.calls);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
    Forget();
  }
}

}  // namespace
