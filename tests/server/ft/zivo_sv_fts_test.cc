/* The server's file transfer server module over a faked file transfer server service: the
 * service's API, the file call-outs and the control socket (sv_control_recorder.h) are
 * recorders, so that a test sees what the module asks of the service and what it answers its
 * client, and feeds it the service's events. The service's requests can be made to find no
 * buffer. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta/fs/bta_fs_co.h"
#include "bta/ft/bta_ft_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/ft/zivo_sv_fts.h"
#include "server/sys/zivo_sv_modules.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_FtsEnable(tBTA_SEC, const char *, const char *, BOOLEAN, UINT8, const UINT8 *,
                          tBTA_FTS_CBACK *, UINT8) {
  return Call("Enable");
}
tBTA_STATUS BTA_FtsDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_FtsClose(void) {
  return Call("Close");
}
tBTA_STATUS BTA_FtsAuthRsp(const char *, const char *) {
  return Call("AuthRsp");
}
tBTA_STATUS BTA_FtsAccessRsp(tBTA_FT_OPER, tBTA_FT_ACCESS, const char *) {
  return Call("AccessRsp");
}

/* ---- the file call-outs: whether the root folder is there ---- */
namespace {
bool root_there = true;
}  // namespace
tBTA_FS_CO_STATUS bta_fs_co_access(const char *, int, BOOLEAN *p_is_dir, UINT8) {
  *p_is_dir = root_there;
  return root_there ? BTA_FS_CO_OK : BTA_FS_CO_FAIL;
}
tBTA_FS_CO_STATUS bta_fs_co_mkdir(const char *, UINT8) {
  root_there = true;
  return BTA_FS_CO_OK;
}
tBTA_FS_CO_STATUS bta_fs_co_rmdir(const char *, UINT8) {
  root_there = false;
  return BTA_FS_CO_OK;
}

namespace {

/* A forwarded event: the module's flat record. */
struct Rec {
  UINT8 b[ZIVO_FTS_ACCESS_EVT_LEN] = {};
};

class SvFts : public zivo::fake::SvModuleTest<zivo_sv_fts_hdlr, zivo_sv_bta_fts_evt_hdlr, Rec> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    root_there = true;
    zivo_sv_fts_init();
    Enable(kOwner);
    Forget();
  }
  void TearDown() override {
    zivo_sv_fts_client_disconnected(kOwner);
    SvModuleTest::TearDown();
  }
  /* The client's enable, posted and confirmed. */
  static void Enable(tZIVO_CLIENT_NB client) {
    Req(ZIVO_FTS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_FTS_ENABLE_LEN, 0), client);
    Evt(BTA_FTS_ENABLE_EVT, Rec{});
    ASSERT_EQ(0, Status(ZIVO_FTS_MSGID_ENABLE_CMD, client));
  }
  /* The server asks the owner about a put. */
  static void Ask() {
    Rec access;
    access.b[ZIVO_FTS_AC_OPER] = BTA_FT_OPER_PUT;
    Evt(BTA_FTS_ACCESS_EVT, access);
  }
};

// A close, an authentication answer, an access answer or an auto-accept mask whose answers
// no buffer carried is answered "no resources"; the access answer stays owed: the owner's
// answer, or the mask, asked again is passed on.
TEST_F(SvFts, ARequestNotPostedIsRefusedAndTheSameRequestAgainIsServed) {
  std::vector<UINT8> access(ZIVO_FTS_ACCESS_LEN, 0);
  access[ZIVO_FTS_ACC_OPER] = BTA_FT_OPER_PUT;
  std::vector<UINT8> mask = access;
  mask[ZIVO_FTS_ACC_MASK] = ZIVO_FT_ACCESS_MASK_SET | 1;
  struct Case {
    UINT16 id;
    std::vector<UINT8> payload;
    std::string call;
  } cases[] = {
      {ZIVO_FTS_MSGID_CLOSE_CMD, {}, "Close"},
      {ZIVO_FTS_MSGID_AUTH_RSP_CMD, std::vector<UINT8>(ZIVO_FTS_AUTH_RSP_LEN, 0), "AuthRsp"},
      {ZIVO_FTS_MSGID_ACCESS_CMD, access, "AccessRsp"},
      {ZIVO_FTS_MSGID_ACCESS_CMD, mask, "AccessRsp"},  // last: the mask then stays set
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    if (c.id == ZIVO_FTS_MSGID_ACCESS_CMD)
      Ask();
    RefusedThenServed(c.id, c.payload, ZIVO_FTS_NO_RESOURCES, c.call);
  }
}

// A disable that no buffer carried is refused and the session stays held: no other client
// takes the module and the owner is still served; the disable asked again ends the session.
TEST_F(SvFts, ADisableNotPostedLeavesTheSessionHeld) {
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_FTS_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(ZIVO_FTS_NO_RESOURCES, Status(ZIVO_FTS_MSGID_DISABLE_CMD));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_FTS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_FTS_ENABLE_LEN, 0), kOther);
  EXPECT_EQ(ZIVO_FTS_ALREADY_OWNED, Status(ZIVO_FTS_MSGID_ENABLE_CMD, kOther));
  Req(ZIVO_FTS_MSGID_CLOSE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_FTS_MSGID_CLOSE_CMD));
  Req(ZIVO_FTS_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_FTS_MSGID_DISABLE_CMD));
  EXPECT_EQ((std::vector<std::string>{"Close", "Disable"}), zivo::fake::sv_service.calls);
  /* The server's end answers the owner again and frees the module. */
  zivo::fake::SvRecorderReset();
  Evt(BTA_FTS_DISABLE_EVT, Rec{});
  EXPECT_EQ(0, Status(ZIVO_FTS_MSGID_DISABLE_CMD));
  Enable(kOther);
  zivo_sv_fts_client_disconnected(kOther);
}

// An enable that no buffer carried is refused, takes no owner and removes the root folder it
// made: another client may enable, and the next enable event is its own.
TEST_F(SvFts, AnEnableNotPostedTakesNoOwner) {
  Req(ZIVO_FTS_MSGID_DISABLE_CMD, {});
  Evt(BTA_FTS_DISABLE_EVT, Rec{});
  zivo::fake::SvRecorderReset();
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  root_there = false;
  Req(ZIVO_FTS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_FTS_ENABLE_LEN, 0), kOther);
  EXPECT_EQ(ZIVO_FTS_NO_RESOURCES, Status(ZIVO_FTS_MSGID_ENABLE_CMD, kOther));
  EXPECT_FALSE(root_there);
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  zivo::fake::SvRecorderReset();
  Req(ZIVO_FTS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_FTS_ENABLE_LEN, 0), kOwner);
  EXPECT_EQ(-1, Status(ZIVO_FTS_MSGID_ENABLE_CMD));  // answered by the enable event
  Evt(BTA_FTS_ENABLE_EVT, Rec{});
  EXPECT_EQ(0, Status(ZIVO_FTS_MSGID_ENABLE_CMD));
  EXPECT_EQ(-1, Status(ZIVO_FTS_MSGID_ENABLE_CMD, kOther));
}

// An enable the server reports it could not start removes the root folder it made, as one no
// buffer carried does; a folder that was there before stays.
TEST_F(SvFts, AnEnableThatFailsRemovesTheRootFolderItMade) {
  Rec failed;
  failed.b[0] = BTA_FTS_FAIL;
  for (bool there_before : {false, true}) {
    SCOPED_TRACE(there_before);
    Req(ZIVO_FTS_MSGID_DISABLE_CMD, {});
    Evt(BTA_FTS_DISABLE_EVT, Rec{});
    zivo::fake::SvRecorderReset();
    root_there = there_before;
    Req(ZIVO_FTS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_FTS_ENABLE_LEN, 0));
    EXPECT_TRUE(root_there);
    Evt(BTA_FTS_ENABLE_EVT, failed);
    EXPECT_EQ(ZIVO_SEND_FAIL, Status(ZIVO_FTS_MSGID_ENABLE_CMD));
    EXPECT_EQ(there_before, root_there);
    /* The next enable starts a session and keeps its folder. */
    Enable(kOwner);
    EXPECT_TRUE(root_there);
  }
}

}  // namespace

// An automatic answer (and the refusal given for the owner before it) that no buffer carried
// is kept and posted once a buffer is free: the server's count of owed answers stays right.
// The owner's own answer to a later request waits behind it; a disable forgets it.
TEST_F(SvFts, AnAutomaticAnswerMadeWhileDryIsPostedLater) {
  Ask();  // owed by the owner, then answered by the mask: refused for it
  std::vector<UINT8> mask(ZIVO_FTS_ACCESS_LEN, 0);
  mask[ZIVO_FTS_ACC_MASK] = ZIVO_FT_ACCESS_MASK_SET | 1;
  Req(ZIVO_FTS_MSGID_ACCESS_CMD, mask);
  Forget();
  MadeWhileDry([] { Ask(); });
  EXPECT_EQ(std::vector<std::string>{}, zivo::fake::sv_service.calls);
  zivo_sv_owner_retry_ends();
  EXPECT_EQ(std::vector<std::string>{"AccessRsp"}, zivo::fake::sv_service.calls);
  Forget();
  // Kept while dry, then the mask goes off and the owner answers the next request: the kept
  // answer goes first.
  MadeWhileDry([] { Ask(); });
  std::vector<UINT8> off(ZIVO_FTS_ACCESS_LEN, 0);
  off[ZIVO_FTS_ACC_OPER] = BTA_FT_OPER_PUT;
  Req(ZIVO_FTS_MSGID_ACCESS_CMD, off);  // turns the mask off; nothing owed by the owner
  Ask();
  Req(ZIVO_FTS_MSGID_ACCESS_CMD, off);
  EXPECT_EQ(0, Status(ZIVO_FTS_MSGID_ACCESS_CMD));
  EXPECT_EQ((std::vector<std::string>{"AccessRsp", "AccessRsp"}), zivo::fake::sv_service.calls);
  Forget();
  // A disable's end forgets what is still kept.
  Req(ZIVO_FTS_MSGID_ACCESS_CMD, mask);
  MadeWhileDry([] { Ask(); });
  Evt(BTA_FTS_DISABLE_EVT, Rec{});
  zivo_sv_owner_retry_ends();
  EXPECT_TRUE(zivo::fake::sv_service.calls.empty());
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}
