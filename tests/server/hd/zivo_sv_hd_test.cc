/* The server's HID device module over a faked HID device service: the service's requests are
 * recorded and posted, or not, as the test says (a request that is not posted is what the
 * service's API does when no buffer can be had); the control socket is the shared recorder. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bta/hd/bta_hd_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "sv_control_recorder.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_HdEnable(BD_ADDR, tBTA_SEC, const char *, tBTA_HD_CBACK *, UINT8) {
  return Call("BTA_HdEnable");
}
tBTA_STATUS BTA_HdDisable(void) {
  return Call("BTA_HdDisable");
}
tBTA_STATUS BTA_HdOpen(tBTA_SEC) {
  return Call("BTA_HdOpen");
}
tBTA_STATUS BTA_HdClose(void) {
  return Call("BTA_HdClose");
}
tBTA_STATUS BTA_HdSendRegularKey(UINT8, UINT8, BOOLEAN) {
  return Call("BTA_HdSendRegularKey");
}
tBTA_STATUS BTA_HdSendSpecialKey(UINT8, UINT8 *, BOOLEAN) {
  return Call("BTA_HdSendSpecialKey");
}
tBTA_STATUS BTA_HdSendMouseReport(BOOLEAN, BOOLEAN, BOOLEAN, INT8, INT8, INT8) {
  return Call("BTA_HdSendMouseReport");
}
tBTA_STATUS BTA_HdSendCustomerReport(UINT8, UINT8 *) {
  return Call("BTA_HdSendCustomerReport");
}

/* ---- the server ---- */
BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return TRUE;
}
BOOLEAN zivo_sv_hh_is_taken(void) {
  return FALSE;
}
namespace {

constexpr UINT16 kEnable = 1800, kDisable = 1801, kOpen = 1802, kClose = 1803, kSend = 1804;

class SvHd : public zivo::fake::SvModuleTest<zivo_sv_hd_hdlr, zivo_sv_bta_hd_evt_hdlr, tBTA_HD> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_hd_init();
    Enable(kOwner);
    Evt(BTA_HD_ENABLE_EVT);
    Forget();
  }
  void TearDown() override {
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    zivo_sv_owner_retry_ends();
    zivo_sv_hd_init();
    SvModuleTest::TearDown();
  }
  void Enable(tZIVO_CLIENT_NB client) {
    std::vector<UINT8> req(1 + BD_ADDR_LEN, 0);
    zivo_sv_hd_hdlr(client, kEnable, req.data(), (UINT16)req.size());
  }
  static void Evt(UINT16 event) { SvModuleTest::Evt(event, tBTA_HD{}); }
  static size_t Count(const std::string &call) {
    const std::vector<std::string> &c = zivo::fake::sv_service.calls;
    return std::count(c.begin(), c.end(), call);
  }
  /* The status of the last reply to `client`'s request `id`. */
  static int Status(tZIVO_CLIENT_NB client, UINT16 id) { return zivo::fake::SvReply(client, id); }
};

/* The owner leaves while no buffer can be had: its disable is kept, not lost. The module stays
 * taken (an enable from another client is refused and reaches nothing) until a retry posts the
 * disable, once, and the service's DISABLE event ends the session, reaching nobody. */
TEST_F(SvHd, ADepartureDisableThatFindsNoBufferIsTriedAgainUntilPosted) {
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  zivo_sv_hd_client_disconnected(kOwner);
  EXPECT_TRUE(zivo_sv_hd_is_taken());
  EXPECT_TRUE(zivo_sv_owner_ends_owed());
  Enable(kOther);
  EXPECT_EQ(Status(kOther, kEnable), 203);
  zivo_sv_owner_retry_ends();
  EXPECT_TRUE(zivo_sv_owner_ends_owed());
  EXPECT_EQ(Count("BTA_HdDisable"), 0u);

  zivo::fake::sv_service.posted = BTA_SUCCESS;
  zivo_sv_owner_retry_ends();
  zivo_sv_owner_retry_ends();
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
  EXPECT_EQ(Count("BTA_HdDisable"), 1u);
  EXPECT_TRUE(zivo_sv_hd_is_taken()); /* until the service reports the end */
  Enable(kOther);
  EXPECT_EQ(Status(kOther, kEnable), 203);

  zivo::fake::sv_sent.clear();
  Evt(BTA_HD_DISABLE_EVT);
  EXPECT_FALSE(zivo_sv_hd_is_taken());
  /* Reaches nobody: nothing went to a client's connection. */
  EXPECT_TRUE(
      std::none_of(zivo::fake::sv_sent.begin(), zivo::fake::sv_sent.end(),
                   [](const zivo::fake::SvSent &x) { return x.conn != ZIVO_CONN_ID_NONE; }));
  Enable(kOther);
  EXPECT_EQ(Count("BTA_HdEnable"), 1u);
  EXPECT_TRUE(zivo_sv_hd_is_taken());
}

/* A request that no buffer carried is answered "no resources" and nothing of it stays: the
 * owner's disable leaves the session held (another client's enable is still refused, and the
 * disable asked again ends it), and every other request, asked again, is served. */
TEST_F(SvHd, ARequestNotPostedIsRefusedAndLeavesTheSessionAsItWas) {
  const Posted cases[] = {
      {kOpen, {0}, "BTA_HdOpen"},
      {kClose, {}, "BTA_HdClose"},
      {kSend, {0, 1, 4, 1}, "BTA_HdSendRegularKey"},
      {kSend, {1, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "BTA_HdSendSpecialKey"},
      {kSend, {2, 1, 0, 0, 5, 5, 0}, "BTA_HdSendMouseReport"},
      {kSend, {3, 2, 0xE9, 0}, "BTA_HdSendCustomerReport"},
      {kDisable, {}, "BTA_HdDisable"},
  };
  for (const Posted &c : cases)
    ExpectRefusedThenPosted(
        c, ZIVO_SEND_FAIL,
        [this] {
          Enable(kOther);
          EXPECT_EQ(203, Status(kOther, kEnable));
          zivo::fake::sv_service.calls.clear();
        },
        c.id == kDisable ? -1 : 0);
  /* The disable posted at last is answered by the service's DISABLE event. */
  Evt(BTA_HD_DISABLE_EVT);
  EXPECT_EQ(0, Status(kOwner, kDisable));
  EXPECT_FALSE(zivo_sv_hd_is_taken());
}

/* An enable that no buffer carried is refused "no resources" and takes nobody's module: the
 * next enable is posted and its confirmation answers it. */
TEST_F(SvHd, AnEnableNotPostedTakesNoOwner) {
  Req(kDisable, {});
  Evt(BTA_HD_DISABLE_EVT);
  ASSERT_FALSE(zivo_sv_hd_is_taken());
  Forget();
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Enable(kOther);
  EXPECT_EQ(ZIVO_SEND_FAIL, Status(kOther, kEnable));
  EXPECT_FALSE(zivo_sv_hd_is_taken());
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Enable(kOwner);
  EXPECT_EQ(-1, Status(kOwner, kEnable));
  Evt(BTA_HD_ENABLE_EVT);
  EXPECT_EQ(0, Status(kOwner, kEnable));
  EXPECT_EQ(std::vector<std::string>{"BTA_HdEnable"}, zivo::fake::sv_service.calls);
}

}  // namespace
