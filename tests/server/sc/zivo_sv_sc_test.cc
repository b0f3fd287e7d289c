/* The server's SIM access server module over a faked SIM access server service: the service's
 * API and the control socket are recorders, so that a test sees what the module asks of the
 * service and what it answers its client, and feeds it the service's events. The service's
 * requests can be made to find no buffer. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/sc/bta_sc_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/sc/zivo_sv_sc.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_task.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_ScEnable(tBTA_SEC, const char *, UINT8, UINT16, UINT16, UINT16, tBTA_SC_CBACK *) {
  return Call("Enable");
}
tBTA_STATUS BTA_ScDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_ScClose(tBTA_SC_DISC_TYPE) {
  return Call("Close");
}
tBTA_STATUS BTA_ScCardStatus(tBTA_SC_CARD_STATUS) {
  return Call("CardStatus");
}
tBTA_STATUS BTA_ScReaderStatus(tBTA_SC_READER_STATUS) {
  return Call("ReaderStatus");
}

namespace {

class SvSc : public zivo::fake::SvModuleTest<zivo_sv_sc_hdlr, zivo_sv_bta_sc_evt_hdlr, tBTA_SC> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_sc_init();
    Req(ZIVO_SC_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_SC_ENABLE_LEN, 0));
    ASSERT_EQ(0, Status(ZIVO_SC_MSGID_ENABLE_CMD));
    Evt(BTA_SC_ENABLE_EVT, tBTA_SC{});
    tBTA_SC open = {};
    open.open.bd_addr[0] = 1;
    Evt(BTA_SC_OPEN_EVT, open);
    Forget();
  }
  void TearDown() override {
    zivo_sv_sc_client_disconnected(kOwner);
    SvModuleTest::TearDown();
  }
  size_t Events(UINT16 id) {
    size_t n = 0;
    for (const zivo::fake::SvSent &s : zivo::fake::sv_sent)
      n += s.id == (id | 0x4000);
    return n;
  }
};

// A close or status change that no buffer carried is answered "no resources": no SET event
// says the status changed, and the close asked again is posted, not refused as pending.
TEST_F(SvSc, ARequestNotPostedIsRefusedAndTheSameRequestAgainIsServed) {
  struct Case {
    UINT16 id;
    std::vector<UINT8> payload;
    std::string call;
  } cases[] = {
      {ZIVO_SC_MSGID_SET_CMD, {ZIVO_SC_SET_CARD_STATUS, 1, 0}, "CardStatus"},
      {ZIVO_SC_MSGID_SET_CMD, {ZIVO_SC_SET_READER_STATUS, 0, 1}, "ReaderStatus"},
      {ZIVO_SC_MSGID_CLOSE_CMD, {1}, "Close"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
    Req(c.id, c.payload);
    EXPECT_EQ(ZIVO_SC_NO_RESOURCES, Status(c.id));
    EXPECT_EQ(0u, Events(ZIVO_SC_MSGID_SET_EVT));
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    Req(c.id, c.payload);
    EXPECT_EQ(0, Status(c.id));
    EXPECT_EQ(std::vector<std::string>{c.call}, zivo::fake::sv_service.calls);
    EXPECT_EQ(c.id == ZIVO_SC_MSGID_SET_CMD ? 1u : 0u, Events(ZIVO_SC_MSGID_SET_EVT));
    Forget();
  }
}

// A disable that no buffer carried is refused and the session stays held; the disable asked
// again ends it, and an enable that no buffer carried then takes no owner.
TEST_F(SvSc, ADisableOrEnableNotPostedLeavesTheOwnerAsItWas) {
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_SC_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(ZIVO_SC_NO_RESOURCES, Status(ZIVO_SC_MSGID_DISABLE_CMD));
  EXPECT_EQ(0u, Events(ZIVO_SC_MSGID_DISABLE_EVT));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_SC_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_SC_ENABLE_LEN, 0), kOther);
  EXPECT_EQ(ZIVO_SC_ALREADY_OWNED, Status(ZIVO_SC_MSGID_ENABLE_CMD, kOther));
  Req(ZIVO_SC_MSGID_CLOSE_CMD, {1});
  EXPECT_EQ(0, Status(ZIVO_SC_MSGID_CLOSE_CMD));
  Req(ZIVO_SC_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_SC_MSGID_DISABLE_CMD));
  EXPECT_EQ(1u, Events(ZIVO_SC_MSGID_DISABLE_EVT));
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  zivo::fake::SvRecorderReset();
  Req(ZIVO_SC_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_SC_ENABLE_LEN, 0), kOther);
  EXPECT_EQ(ZIVO_SC_NO_RESOURCES, Status(ZIVO_SC_MSGID_ENABLE_CMD, kOther));
  /* No confirmation is owed for it: the next owner's enable event is its own. */
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  zivo::fake::SvRecorderReset();
  Req(ZIVO_SC_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_SC_ENABLE_LEN, 0), kOwner);
  EXPECT_EQ(0, Status(ZIVO_SC_MSGID_ENABLE_CMD));
  Evt(BTA_SC_ENABLE_EVT, tBTA_SC{});
  EXPECT_EQ(1u, Events(ZIVO_SC_MSGID_ENABLE_EVT));
  EXPECT_EQ((std::vector<std::string>{"Close", "Disable", "Enable"}), zivo::fake::sv_service.calls);
}

}  // namespace
