/* The server's PAN module's requests over a faked PAN service: the service's requests are
 * recorded and posted, or not, as the test says (a request that is not posted is what the
 * service's API does when no buffer can be had); the control socket is the shared recorder. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/pan/bta_pan_api.h"
#include "bta/pan/bta_pan_ci.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/pan/zivo_sv_pan.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_PanEnable(tBTA_PAN_CBACK *) {
  return Call("Enable");
}
tBTA_STATUS BTA_PanDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_PanSetRole(tBTA_PAN_ROLE, tBTA_PAN_ROLE_INFO *, tBTA_PAN_ROLE_INFO *,
                           tBTA_PAN_ROLE_INFO *) {
  return Call("SetRole");
}
tBTA_STATUS BTA_PanOpen(BD_ADDR, tBTA_PAN_ROLE, tBTA_PAN_ROLE) {
  return Call("Open");
}
tBTA_STATUS BTA_PanClose(UINT16) {
  return Call("Close");
}
/* The filters' call-ins, and the data path's (not reached by these tests). */
tBTA_STATUS bta_pan_ci_set_pfilters(UINT16, UINT16, UINT16 *, UINT16 *) {
  return Call("SetPFilters");
}
tBTA_STATUS bta_pan_ci_set_mfilters(UINT16, UINT16, UINT8 *, UINT8 *) {
  return Call("SetMFilters");
}
void bta_pan_ci_tx_flow(UINT16, BOOLEAN) {}
void bta_pan_ci_rx_writebuf(UINT16, BD_ADDR, BD_ADDR, UINT16, BT_HDR *p_buf, BOOLEAN) {
  GKI_freebuf(p_buf);
}

/* ---- the server ---- */
BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return TRUE;
}

namespace {

class SvPan
    : public zivo::fake::SvModuleTest<zivo_sv_pan_client_hdlr, zivo_sv_bta_pan_evt_hdlr, tBTA_PAN> {
 protected:
  static constexpr UINT16 kHandle = 5;
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_pan_init();
    Req(ZIVO_PAN_MSGID_ENABLE_CMD, {});
    Evt(BTA_PAN_ENABLE_EVT, tBTA_PAN{});
    ASSERT_EQ(0, Status(ZIVO_PAN_MSGID_ENABLE_CMD));
    tBTA_PAN open = {};
    open.open.handle = kHandle;
    open.open.bd_addr[0] = 1;
    Evt(BTA_PAN_OPEN_EVT, open);
    Forget();
  }
  /* A filter request of `size` bytes for the connection: one range. */
  static std::vector<UINT8> Filters(size_t size) {
    std::vector<UINT8> req(size, 0);
    req[0] = kHandle;
    req[2] = 1;
    return req;
  }
  void TearDown() override {
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    zivo_sv_pan_client_disconnected(kOwner);
    zivo_sv_owner_retry_ends();
    zivo_sv_pan_init();
    SvModuleTest::TearDown();
  }
};

// A request that no buffer carried is answered "no resources" and nothing of it stays: the
// disable leaves the session and its connection held (another client's enable is refused), and
// every request asked again is served.
TEST_F(SvPan, ARequestNotPostedIsRefusedAndLeavesTheSessionAsItWas) {
  const Posted cases[] = {
      {ZIVO_PAN_MSGID_SET_ROLE_CMD, std::vector<UINT8>(sizeof(tZIVO_PAN_SET_ROLE), 0), "SetRole"},
      {ZIVO_PAN_MSGID_OPEN_CMD, {2, 0, 0, 0, 0, 0, BTA_PAN_ROLE_PANU, BTA_PAN_ROLE_NAP}, "Open"},
      {ZIVO_PAN_MSGID_CLOSE_CMD, {kHandle, 0}, "Close"},
      {ZIVO_PAN_MSGID_PFILT_CMD, Filters(sizeof(tZIVO_PAN_PFILT)), "SetPFilters"},
      {ZIVO_PAN_MSGID_MFILT_CMD, Filters(sizeof(tZIVO_PAN_MFILT)), "SetMFilters"},
      {ZIVO_PAN_MSGID_DISABLE_CMD, {}, "Disable"},
  };
  for (const Posted &c : cases)
    ExpectRefusedThenPosted(
        c, ZIVO_PAN_NO_RESOURCES,
        [] {
          EXPECT_NE(nullptr, zivo_sv_pan_con_by_handle(kHandle));
          Req(ZIVO_PAN_MSGID_ENABLE_CMD, {}, kOther);
          EXPECT_EQ(ZIVO_PAN_BAD_CLIENT, Status(ZIVO_PAN_MSGID_ENABLE_CMD, kOther));
        },
        /* The roles are answered when the service reports them set, the others at once. */
        c.id == ZIVO_PAN_MSGID_SET_ROLE_CMD ? -1 : 0);
  EXPECT_FALSE(zivo_sv_owner_taken(&zivo_sv_pan_cb.owner));
}

// An enable that no buffer carried takes no owner: the next enable is answered by its own
// confirmation.
TEST_F(SvPan, AnEnableNotPostedTakesNoOwner) {
  Req(ZIVO_PAN_MSGID_DISABLE_CMD, {});
  ASSERT_EQ(0, Status(ZIVO_PAN_MSGID_DISABLE_CMD));
  Forget();
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_PAN_MSGID_ENABLE_CMD, {}, kOther);
  EXPECT_EQ(ZIVO_PAN_NO_RESOURCES, Status(ZIVO_PAN_MSGID_ENABLE_CMD, kOther));
  EXPECT_FALSE(zivo_sv_owner_taken(&zivo_sv_pan_cb.owner));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_PAN_MSGID_ENABLE_CMD, {});
  EXPECT_EQ(-1, Status(ZIVO_PAN_MSGID_ENABLE_CMD));
  Evt(BTA_PAN_ENABLE_EVT, tBTA_PAN{});
  EXPECT_EQ(0, Status(ZIVO_PAN_MSGID_ENABLE_CMD));
  EXPECT_EQ(std::vector<std::string>{"Enable"}, zivo::fake::sv_service.calls);
}

}  // namespace
