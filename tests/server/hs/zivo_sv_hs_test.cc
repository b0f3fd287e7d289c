/* The server's headset module over a faked headset service: the service's requests are
 * recorded and posted, or not, as the test says (a request that is not posted is what the
 * service's API does when no buffer can be had); the control socket is the shared recorder. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_sco_co.h"
#include "bta/hs/bta_hs_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/hs/zivo_sv_hs.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_media_sco.h"
#include "server/sys/zivo_sv_owner.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

/* The handle the module's last command and audio answer named. */
UINT32 command_handle, audio_resp_handle;

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_HsEnable(tBTA_HS_CBACK *) {
  return Call("Enable");
}
tBTA_STATUS BTA_HsDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_HsRegister(tBTA_SERVICE_MASK, UINT8, tBTA_HS_FEAT, const tBTA_HS_SETTINGS *,
                           const char *[], UINT8) {
  return Call("Register");
}
tBTA_STATUS BTA_HsDeregister(UINT32) {
  return Call("Deregister");
}
tBTA_STATUS BTA_HsOpen(UINT32, BD_ADDR, UINT8, tBTA_SERVICE_MASK) {
  return Call("Open");
}
tBTA_STATUS BTA_HsClose(UINT32) {
  return Call("Close");
}
tBTA_STATUS BTA_HsAudioOpen(UINT32) {
  return Call("AudioOpen");
}
tBTA_STATUS BTA_HsAudioClose(UINT32) {
  return Call("AudioClose");
}
tBTA_STATUS BTA_HsCommand(UINT32 handle, tBTA_HS_CMD, const tBTA_HS_CMD_DATA *) {
  command_handle = handle;
  return Call("Command");
}
tBTA_STATUS BTA_HsAudioOpenResp(UINT32 handle, BOOLEAN) {
  audio_resp_handle = handle;
  return Call("AudioOpenResp");
}
tBTA_STATUS BTA_HsSetAudioConnPriority(UINT32) {
  return BTA_SUCCESS;
}
BOOLEAN bta_hs_cmd_text_ok(tBTA_HS_CMD, const tBTA_HS_CMD_DATA *) {
  return TRUE;
}
/* The SCO data path's call-in: not reached by these tests. */
void bta_dm_sco_ci_data_ready(UINT16, UINT16) {}

namespace {

class SvHs
    : public zivo::fake::SvModuleTest<zivo_sv_hs_client_hdlr, zivo_sv_bta_hs_evt_hdlr, tBTA_HS> {
 protected:
  static constexpr UINT8 kGateway[BD_ADDR_LEN] = {1, 2, 3, 4, 5, 6};
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_hs_init();
    Req(ZIVO_HS_MSGID_ENABLE_CMD, {});
    Evt(BTA_HS_ENABLE_EVT, tBTA_HS{});
    tBTA_HS reg = {};
    reg.hdr.handle = 1;
    Evt(BTA_HS_REGISTER_EVT, reg);
    Forget();
  }
  void TearDown() override {
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    zivo_sv_hs_client_disconnected(kOwner);
    zivo_sv_owner_retry_ends();
    zivo_sv_hs_init();
    SvModuleTest::TearDown();
  }
  static std::vector<UINT8> Open() {
    std::vector<UINT8> req(ZIVO_HS_OPEN_LEN, 0);
    memcpy(req.data(), kGateway, BD_ADDR_LEN);
    return req;
  }
};

// A request that no buffer carried is answered "no resources" and nothing of it stays: an open
// keeps no device entry (the open asked again is posted, not refused as busy), and every
// request asked again is served.
TEST_F(SvHs, ARequestNotPostedIsRefusedAndLeavesNothingBehind) {
  const Posted cases[] = {
      {ZIVO_HS_MSGID_REGISTER_CMD, std::vector<UINT8>(ZIVO_HS_REGISTER_LEN, 0), "Register"},
      {ZIVO_HS_MSGID_DEREGISTER_CMD, {1, 0}, "Deregister"},
      {ZIVO_HS_MSGID_CLOSE_CMD, {1, 0}, "Close"},
      {ZIVO_HS_MSGID_COMMAND_CMD, std::vector<UINT8>(ZIVO_HS_COMMAND_LEN, 0), "Command"},
      {ZIVO_HS_MSGID_AUDIO_OPEN_CMD, {1, 0, 0, 0}, "AudioOpen"},
      {ZIVO_HS_MSGID_AUDIO_CLOSE_CMD, {1, 0}, "AudioClose"},
      {ZIVO_HS_MSGID_OPEN_CMD, Open(), "Open"},
  };
  for (const Posted &c : cases)
    ExpectRefusedThenPosted(c, ZIVO_HS_NO_RESOURCES, [] {
      EXPECT_EQ(nullptr, zivo_sv_hs_find_dev_cb_by_bda((UINT8 *)kGateway));
    });
}

// A registration or an audio open that no buffer carried leaves the SCO route as it was: the
// route is the audio path every SCO link takes.
TEST_F(SvHs, ARefusedRegisterOrAudioOpenKeepsTheScoRoute) {
  std::vector<UINT8> reg(ZIVO_HS_REGISTER_LEN, 0);
  reg[ZIVO_HS_REG_SCO_ROUTE] = ZIVO_SCO_ROUTE_HCI;
  const Posted cases[] = {
      {ZIVO_HS_MSGID_REGISTER_CMD, reg, "Register"},
      {ZIVO_HS_MSGID_AUDIO_OPEN_CMD, {1, 0, ZIVO_SCO_ROUTE_HCI, 0}, "AudioOpen"},
  };
  for (const Posted &c : cases) {
    zivo_sco_set_route(ZIVO_SCO_ROUTE_PCM);
    ExpectRefusedThenPosted(c, ZIVO_HS_NO_RESOURCES,
                            [] { EXPECT_EQ(ZIVO_SCO_ROUTE_PCM, zivo_sco_get_route()); });
    EXPECT_EQ(ZIVO_SCO_ROUTE_HCI, zivo_sco_get_route());
  }
  zivo_sco_set_route(ZIVO_SCO_ROUTE_PCM);
}

// A disable that no buffer carried is refused and the session stays held (another client's
// enable is refused, the owner's requests are served); an enable that no buffer carried takes
// no owner.
TEST_F(SvHs, ADisableOrEnableNotPostedLeavesTheOwnerAsItWas) {
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_HS_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(ZIVO_HS_NO_RESOURCES, Status(ZIVO_HS_MSGID_DISABLE_CMD));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_HS_MSGID_ENABLE_CMD, {}, kOther);
  EXPECT_EQ(ZIVO_HS_ALREADY_OWNED, Status(ZIVO_HS_MSGID_ENABLE_CMD, kOther));
  Req(ZIVO_HS_MSGID_CLOSE_CMD, {1, 0});
  EXPECT_EQ(0, Status(ZIVO_HS_MSGID_CLOSE_CMD));
  Req(ZIVO_HS_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_HS_MSGID_DISABLE_CMD));
  Evt(BTA_HS_DISABLE_EVT, tBTA_HS{});
  ASSERT_FALSE(zivo_sv_owner_taken(&zivo_sv_hs_cb.owner));
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_HS_MSGID_ENABLE_CMD, {}, kOther);
  EXPECT_EQ(ZIVO_HS_NO_RESOURCES, Status(ZIVO_HS_MSGID_ENABLE_CMD, kOther));
  EXPECT_FALSE(zivo_sv_owner_taken(&zivo_sv_hs_cb.owner));
  EXPECT_EQ((std::vector<std::string>{"Close", "Disable"}), zivo::fake::sv_service.calls);
}

// The close of a cancelled open that came up, 500 ms later, is made once a buffer is free when
// the pools were dry at the timer (else the link stays up for good), and dropped when the link
// went meanwhile (the entry may serve the next open by then).
TEST_F(SvHs, ACancelledOpensCloseThatFindsThePoolsDryIsMadeOnceABufferIsFree) {
  for (bool link_gone : {false, true}) {
    SCOPED_TRACE(link_gone ? "link gone meanwhile" : "link up");
    Req(ZIVO_HS_MSGID_OPEN_CMD, Open());
    Req(ZIVO_HS_MSGID_CANCEL_CMD, std::vector<UINT8>(kGateway, kGateway + BD_ADDR_LEN));
    tBTA_HS open = {};
    open.open.hdr.handle = 1;
    memcpy(open.open.bd_addr, kGateway, BD_ADDR_LEN);
    Evt(BTA_HS_OPEN_EVT, open);
    Forget();
    MadeWhileDry(zivo_sv_hs_cancel_timeout);
    tBTA_HS closed = {};
    closed.hdr.handle = 1;
    if (link_gone)
      Evt(BTA_HS_CLOSE_EVT, closed);
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(link_gone ? std::vector<std::string>{} : std::vector<std::string>{"Close"},
              zivo::fake::sv_service.calls);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
    if (!link_gone)
      Evt(BTA_HS_CLOSE_EVT, closed);
    EXPECT_EQ(nullptr, zivo_sv_hs_find_dev_cb_by_bda((UINT8 *)kGateway));
  }
}

// The module answers a gateway's codec choice and audio request itself: each answer names the
// link of the event it answers (not the block), so that it reaches nobody once that link ended,
// even when the block holds the next link.
TEST_F(SvHs, AnswersOfTheModuleNameTheLinkOfTheEventTheyAnswer) {
  tBTA_HS e = {};
  e.hdr.handle = 1;
  e.hdr.link = 0x010301;
  command_handle = audio_resp_handle = 0;
  e.val.num = BTA_HS_CODEC_MSBC;
  Evt(BTA_HS_BCS_EVT, e);
  EXPECT_EQ(0x010301, command_handle);
  Evt(BTA_HS_AUDIO_OPEN_REQ_EVT, e);
  EXPECT_EQ(0x010301, audio_resp_handle);
}

// The module's answers to a gateway's codec choice and audio request that find the pools dry
// are made once a buffer is free (the gateway waits for them), for the link they answer; once
// that link has ended they are dropped, even when the block holds the next link.
TEST_F(SvHs, AnswersThatFindThePoolsDryAreMadeOnceABufferIsFreeUnlessTheirLinkEnded) {
  for (bool link_gone : {false, true}) {
    SCOPED_TRACE(link_gone ? "link gone meanwhile" : "link up");
    tBTA_HS e = {};
    e.hdr.handle = 1;
    e.hdr.link = 0x010301;
    e.val.num = BTA_HS_CODEC_CVSD;
    command_handle = audio_resp_handle = 0;
    MadeWhileDry([&] {
      Evt(BTA_HS_BCS_EVT, e);
      Evt(BTA_HS_AUDIO_OPEN_REQ_EVT, e);
    });
    if (link_gone) {
      Evt(BTA_HS_CLOSE_EVT, e);
      e.hdr.link = 0x020301; /* the block's next link, on the same port */
      Evt(BTA_HS_CONN_EVT, e);
    }
    RetryKept();
    if (link_gone) {
      EXPECT_TRUE(zivo::fake::sv_service.calls.empty());
    } else {
      EXPECT_EQ((std::vector<std::string>{"Command", "AudioOpenResp"}),
                zivo::fake::sv_service.calls);
      EXPECT_EQ(0x010301, command_handle);
      EXPECT_EQ(0x010301, audio_resp_handle);
    }
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
    Forget();
  }
}

TEST_F(SvHs, AnswersKeptForBothLinksAreEachMade) {
  /* Both gateways choose a codec and ask for audio while the pools are dry: neither answer
   * takes the other's place. */
  tBTA_HS a = {}, b = {};
  a.hdr.handle = 1;
  a.hdr.link = 0x010301;
  a.val.num = BTA_HS_CODEC_CVSD;
  b = a;
  b.hdr.handle = 2;
  b.hdr.link = 0x010302;
  MadeWhileDry([&] {
    Evt(BTA_HS_BCS_EVT, a);
    Evt(BTA_HS_AUDIO_OPEN_REQ_EVT, a);
    Evt(BTA_HS_BCS_EVT, b);
    Evt(BTA_HS_AUDIO_OPEN_REQ_EVT, b);
  });
  RetryKept();
  const auto &calls = zivo::fake::sv_service.calls;
  EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "Command"));
  EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "AudioOpenResp"));
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
  Forget();
}

}  // namespace
