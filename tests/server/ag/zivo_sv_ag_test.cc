/* The server's audio gateway module over a faked gateway service: the service's requests are
 * recorded and posted, or not, as the test says (a request that is not posted is what the
 * service's API does when no buffer can be had); the control socket is the shared recorder. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta/ag/bta_ag_api.h"
#include "bta/dm/bta_dm_sco_co.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/ag/zivo_sv_ag.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

/* The link and codec the module's last codec setting named. */
UINT32 codec_link;
tBTA_AG_PEER_CODEC codec_set;

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_AgEnable(tBTA_AG_PARSE_MODE, tBTA_AG_CBACK *) {
  return Call("Enable");
}
tBTA_STATUS BTA_AgDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_AgRegister(tBTA_SERVICE_MASK, UINT8, tBTA_AG_FEAT, const char *[], UINT8) {
  return Call("Register");
}
tBTA_STATUS BTA_AgDeregister(UINT32) {
  return Call("Deregister");
}
tBTA_STATUS BTA_AgOpen(UINT32, BD_ADDR, UINT8, tBTA_SERVICE_MASK) {
  return Call("Open");
}
tBTA_STATUS BTA_AgClose(UINT32) {
  return Call("Close");
}
tBTA_STATUS BTA_AgAudioOpen(UINT32) {
  return Call("AudioOpen");
}
tBTA_STATUS BTA_AgAudioClose(UINT32) {
  return Call("AudioClose");
}
tBTA_STATUS BTA_AgResult(UINT32, tBTA_AG_RES, const tBTA_AG_RES_DATA *) {
  return Call("Result");
}
tBTA_STATUS BTA_AgSetCodec(UINT32 link, tBTA_AG_PEER_CODEC codec) {
  tBTA_STATUS posted = Call("SetCodec");
  if (posted == BTA_SUCCESS) {
    codec_link = link;
    codec_set = codec;
  }
  return posted;
}
/* The SCO data path's call-in: not reached by these tests. */
void bta_dm_sco_ci_data_ready(UINT16, UINT16) {}

namespace {

class SvAg
    : public zivo::fake::SvModuleTest<zivo_sv_ag_client_hdlr, zivo_sv_bta_ag_evt_hdlr, tBTA_AG> {
 protected:
  static constexpr UINT16 kHandle = 1;
  static constexpr UINT32 kLink = 0x010201;
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_ag_init();
    Req(ZIVO_AG_MSGID_ENABLE_CMD, {});
    Evt(BTA_AG_ENABLE_EVT, tBTA_AG{});
    std::vector<UINT8> reg(ZIVO_AG_REGISTER_LEN, 0);
    reg[ZIVO_AG_REG_FEATURES] = (UINT8)BTA_AG_FEAT_CODEC;
    reg[ZIVO_AG_REG_FEATURES + 1] = (UINT8)(BTA_AG_FEAT_CODEC >> 8);
    Req(ZIVO_AG_MSGID_REGISTER_CMD, reg);
    tBTA_AG e = {};
    e.reg.hdr.handle = kHandle;
    Evt(BTA_AG_REGISTER_EVT, e);
    codec_link = 0;
    codec_set = 0;
    Forget();
  }
  void TearDown() override {
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    zivo_sv_ag_client_disconnected(kOwner);
    zivo_sv_owner_retry_ends();
    Evt(BTA_AG_DISABLE_EVT, tBTA_AG{});
    zivo_sv_ag_init();
    SvModuleTest::TearDown();
  }
  /* The hands-free unit's service level connection on the link, with codec negotiation. */
  static void Conn(UINT32 link) {
    tBTA_AG e = {};
    e.conn.hdr.handle = kHandle;
    e.conn.hdr.link = link;
    e.conn.peer_feat = BTA_AG_PEER_FEAT_CODEC;
    e.conn.peer_codec = BTA_AG_CODEC_CVSD | BTA_AG_CODEC_MSBC;
    Evt(BTA_AG_CONN_EVT, e);
  }
};

// A request of the owner that no buffer carried is answered "no resources" and takes no mark
// (asked again, it is posted and answered 0): a result the gateway never got is not reported
// sent.
TEST_F(SvAg, ARequestNotPostedIsRefusedAndTakesNoMark) {
  const int refused = ZIVO_AG_BTA_STATUS_BASE + BTA_AG_FAIL_RESOURCES;
  std::vector<UINT8> open(ZIVO_AG_OPEN_LEN, 0);
  open[6] = kHandle;
  const Posted cases[] = {
      {ZIVO_AG_MSGID_RESULT_CMD, std::vector<UINT8>(ZIVO_AG_RESULT_LEN, 0), "Result"},
      {ZIVO_AG_MSGID_OPEN_CMD, open, "Open"},
      {ZIVO_AG_MSGID_CLOSE_CMD, {kHandle, 0}, "Close"},
      {ZIVO_AG_MSGID_AUDIO_OPEN_CMD, {kHandle, 0, 0}, "AudioOpen"},
      {ZIVO_AG_MSGID_AUDIO_CLOSE_CMD, {kHandle, 0}, "AudioClose"},
  };
  for (const Posted &c : cases) {
    ExpectRefusedThenPosted(c, refused);
    tBTA_AG e = {};
    e.hdr.handle = kHandle;
    Evt(BTA_AG_AUDIO_CLOSE_EVT, e); /* the service's answer ends the request's mark */
  }
}

// The codec the module sets for a connection that negotiates codecs reaches that connection's
// link; one that finds the pools dry is set once a buffer is free, and dropped when the link
// ended meanwhile (by its next try the block may hold the next link).
TEST_F(SvAg, TheCodecSettingReachesItsLinkOnceABufferIsFreeUnlessTheLinkEnded) {
  Conn(kLink);
  EXPECT_EQ(std::vector<std::string>{"SetCodec"}, zivo::fake::sv_service.calls);
  EXPECT_EQ(kLink, codec_link);
  EXPECT_EQ(BTA_AG_CODEC_MSBC, codec_set);
  for (bool link_gone : {false, true}) {
    SCOPED_TRACE(link_gone ? "link gone meanwhile" : "link up");
    Forget();
    codec_link = 0;
    MadeWhileDry([] { Conn(kLink); });
    if (link_gone) {
      tBTA_AG e = {};
      e.hdr.handle = kHandle;
      e.hdr.link = kLink;
      Evt(BTA_AG_CLOSE_EVT, e);
    }
    RetryKept();
    EXPECT_EQ(link_gone ? std::vector<std::string>{} : std::vector<std::string>{"SetCodec"},
              zivo::fake::sv_service.calls);
    EXPECT_EQ(link_gone ? 0 : kLink, codec_link);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
  }
}

}  // namespace
