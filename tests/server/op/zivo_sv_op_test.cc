/* The server's object push server and client modules over faked object push services: the
 * services' API and the control socket (sv_control_recorder.h) are recorders, so that a test
 * sees what a module asks of its service and what it answers its client, and feeds it the
 * service's events. The services' requests can be made to find no buffer. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta/op/bta_op_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/op/zivo_sv_op.h"
#include "server/sys/zivo_sv_modules.h"
#include "sv_module_test.h"
#include "udrv/uipc.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the services ---- */
tBTA_STATUS BTA_OpsEnable(tBTA_SEC, tBTA_OP_FMT_MASK, const char *, tBTA_OPS_CBACK *, BOOLEAN,
                          UINT8) {
  return Call("Enable");
}
tBTA_STATUS BTA_OpsDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_OpsClose(void) {
  return Call("Close");
}
tBTA_STATUS BTA_OpsAccessRsp(tBTA_OP_OPER, tBTA_OP_ACCESS, const char *) {
  return Call("AccessRsp");
}
tBTA_STATUS BTA_OpcEnable(tBTA_SEC, tBTA_OPC_CBACK *, BOOLEAN, BOOLEAN, UINT8) {
  return Call("Enable");
}
tBTA_STATUS BTA_OpcDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_OpcPush(BD_ADDR, tBTA_OP_FMT, const char *) {
  return Call("Push");
}
tBTA_STATUS BTA_OpcPullCard(BD_ADDR, const char *) {
  return Call("PullCard");
}
tBTA_STATUS BTA_OpcExchCard(BD_ADDR, const char *, const char *) {
  return Call("ExchCard");
}
tBTA_STATUS BTA_OpcClose(void) {
  return Call("Close");
}

/* ---- the data channels: no folder below them is used here ---- */
tUIPC uipc_cb;

namespace {

/* A forwarded event: the module's flat record. */
struct Rec {
  UINT8 b[ZIVO_OPS_EVT_LEN] = {};
};

class SvOps
    : public zivo::fake::SvModuleTest<zivo_sv_ops_client_hdlr, zivo_sv_bta_ops_evt_hdlr, Rec> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_ops_init();
    Enable(kOwner);
    Forget();
  }
  void TearDown() override {
    zivo_sv_ops_client_disconnected(kOwner);
    SvModuleTest::TearDown();
  }
  /* The client's enable, posted and confirmed. */
  static void Enable(tZIVO_CLIENT_NB client) {
    Req(ZIVO_OPS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_OPS_ENABLE_LEN, 0), client);
    Evt(BTA_OPS_ENABLE_EVT, Rec{});
    ASSERT_EQ(0, Status(ZIVO_OPS_MSGID_ENABLE_CMD, client));
  }
};

// A close or an access answer that no buffer carried is answered "no resources"; the access
// answer stays owed: the owner's answer asked again is passed on.
TEST_F(SvOps, ARequestNotPostedIsRefusedAndTheSameRequestAgainIsServed) {
  std::vector<UINT8> access(ZIVO_OPS_ACCESS_LEN, 0);
  access[ZIVO_OPS_ACC_OPER] = ZIVO_OP_OPER_PUSH;
  struct Case {
    UINT16 id;
    std::vector<UINT8> payload;
    std::string call;
  } cases[] = {
      {ZIVO_OPS_MSGID_CLOSE_CMD, {}, "Close"},
      {ZIVO_OPS_MSGID_ACCESS_CMD, access, "AccessRsp"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    if (c.id == ZIVO_OPS_MSGID_ACCESS_CMD) {
      Rec ask;
      ask.b[ZIVO_OPS_AC_OPER] = ZIVO_OP_OPER_PUSH;
      Evt(BTA_OPS_ACCESS_EVT, ask);
    }
    RefusedThenServed(c.id, c.payload, ZIVO_OP_NO_RESOURCES, c.call);
  }
}

// An automatic answer that no buffer carried is kept and posted once a buffer is free: the
// server's count of owed answers stays right. The owner's answer to a later request waits
// behind it; the session's end forgets it.
TEST_F(SvOps, AnAutomaticAnswerMadeWhileDryIsPostedLater) {
  using zivo::fake::sv_service;
  auto ask = [](UINT8 oper) {
    Rec r;
    r.b[ZIVO_OPS_AC_OPER] = oper;
    Evt(BTA_OPS_ACCESS_EVT, r);
  };
  std::vector<UINT8> pull_auto(ZIVO_OPS_ACCESS_LEN, 0);
  pull_auto[ZIVO_OPS_ACC_OPER] = ZIVO_OP_OPER_PULL;
  pull_auto[ZIVO_OPS_ACC_ACCESS] = ZIVO_OP_ACCESS_AUTO_ON;
  Req(ZIVO_OPS_MSGID_ACCESS_CMD, pull_auto);
  Forget();
  MadeWhileDry([&] { ask(ZIVO_OP_OPER_PULL); });
  zivo_sv_owner_retry_ends();
  EXPECT_EQ(std::vector<std::string>{"AccessRsp"}, sv_service.calls);
  Forget();
  MadeWhileDry([&] { ask(ZIVO_OP_OPER_PULL); });
  ask(ZIVO_OP_OPER_PUSH);  // the owner's to answer
  std::vector<UINT8> allow(ZIVO_OPS_ACCESS_LEN, 0);
  allow[ZIVO_OPS_ACC_OPER] = ZIVO_OP_OPER_PUSH;
  allow[ZIVO_OPS_ACC_ACCESS] = BTA_OP_ACCESS_ALLOW;
  Req(ZIVO_OPS_MSGID_ACCESS_CMD, allow);
  EXPECT_EQ(0, Status(ZIVO_OPS_MSGID_ACCESS_CMD));
  EXPECT_EQ((std::vector<std::string>{"AccessRsp", "AccessRsp"}), sv_service.calls);
  Forget();
  MadeWhileDry([&] { ask(ZIVO_OP_OPER_PULL); });
  Evt(BTA_OPS_DISABLE_EVT, Rec{});
  zivo_sv_owner_retry_ends();
  EXPECT_TRUE(sv_service.calls.empty());
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}

// A disable that no buffer carried is refused and the session stays held; the disable asked
// again ends it with the server's DISABLE event, and an enable that no buffer carried then
// takes no owner.
TEST_F(SvOps, ADisableOrEnableNotPostedLeavesTheOwnerAsItWas) {
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_OPS_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(ZIVO_OP_NO_RESOURCES, Status(ZIVO_OPS_MSGID_DISABLE_CMD));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_OPS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_OPS_ENABLE_LEN, 0), kOther);
  EXPECT_EQ(ZIVO_OP_ALREADY_OWNED, Status(ZIVO_OPS_MSGID_ENABLE_CMD, kOther));
  Req(ZIVO_OPS_MSGID_CLOSE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_OPS_MSGID_CLOSE_CMD));
  Req(ZIVO_OPS_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_OPS_MSGID_DISABLE_CMD));
  Evt(BTA_OPS_DISABLE_EVT, Rec{});
  zivo::fake::SvRecorderReset();
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_OPS_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_OPS_ENABLE_LEN, 0), kOther);
  EXPECT_EQ(ZIVO_OP_NO_RESOURCES, Status(ZIVO_OPS_MSGID_ENABLE_CMD, kOther));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  zivo::fake::SvRecorderReset();
  Enable(kOwner);
  EXPECT_EQ(-1, Status(ZIVO_OPS_MSGID_ENABLE_CMD, kOther));
  EXPECT_EQ((std::vector<std::string>{"Close", "Disable", "Enable"}), zivo::fake::sv_service.calls);
}

class SvOpc
    : public zivo::fake::SvModuleTest<zivo_sv_opc_client_hdlr, zivo_sv_bta_opc_evt_hdlr, Rec> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_opc_init();
    Enable(kOwner);
    Forget();
  }
  void TearDown() override {
    zivo_sv_opc_client_disconnected(kOwner);
    SvModuleTest::TearDown();
  }
  /* The client's enable, posted and confirmed. */
  static void Enable(tZIVO_CLIENT_NB client) {
    Req(ZIVO_OPC_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_OPC_ENABLE_LEN, 0), client);
    Evt(BTA_OPC_ENABLE_EVT, Rec{});
    ASSERT_EQ(0, Status(ZIVO_OPC_MSGID_ENABLE_CMD, client));
  }
};

// A push, pull, exchange or close that no buffer carried is answered "no resources" (no event
// will end it); the same request asked again is posted.
TEST_F(SvOpc, ARequestNotPostedIsRefusedAndTheSameRequestAgainIsServed) {
  struct Case {
    UINT16 id;
    std::vector<UINT8> payload;
    std::string call;
  } cases[] = {
      {ZIVO_OPC_MSGID_PUSH_CMD, std::vector<UINT8>(ZIVO_OPC_OP_LEN, 0), "Push"},
      {ZIVO_OPC_MSGID_PULL_CARD_CMD, std::vector<UINT8>(ZIVO_OPC_OP_LEN, 0), "PullCard"},
      {ZIVO_OPC_MSGID_EXCH_CARD_CMD, std::vector<UINT8>(ZIVO_OPC_EXCH_LEN, 0), "ExchCard"},
      {ZIVO_OPC_MSGID_CLOSE_CMD, {}, "Close"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    RefusedThenServed(c.id, c.payload, ZIVO_OP_NO_RESOURCES, c.call);
  }
}

// A disable that no buffer carried is refused and the owner keeps the module; the disable
// asked again frees it, and an enable that no buffer carried then takes no owner.
TEST_F(SvOpc, ADisableOrEnableNotPostedLeavesTheOwnerAsItWas) {
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_OPC_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(ZIVO_OP_NO_RESOURCES, Status(ZIVO_OPC_MSGID_DISABLE_CMD));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_OPC_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_OPC_ENABLE_LEN, 0), kOther);
  EXPECT_EQ(ZIVO_OP_ALREADY_OWNED, Status(ZIVO_OPC_MSGID_ENABLE_CMD, kOther));
  Req(ZIVO_OPC_MSGID_CLOSE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_OPC_MSGID_CLOSE_CMD));
  Req(ZIVO_OPC_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_OPC_MSGID_DISABLE_CMD));
  zivo::fake::SvRecorderReset();
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_OPC_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_OPC_ENABLE_LEN, 0), kOther);
  EXPECT_EQ(ZIVO_OP_NO_RESOURCES, Status(ZIVO_OPC_MSGID_ENABLE_CMD, kOther));
  /* No confirmation is owed for it: the next enable event is the new owner's. */
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  zivo::fake::SvRecorderReset();
  Enable(kOwner);
  EXPECT_EQ(-1, Status(ZIVO_OPC_MSGID_ENABLE_CMD, kOther));
  EXPECT_EQ((std::vector<std::string>{"Close", "Disable", "Enable"}), zivo::fake::sv_service.calls);
}

}  // namespace
