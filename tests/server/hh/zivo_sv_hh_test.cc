/* The server's HID host module's requests over a faked HID host service: the service's requests
 * are recorded and posted, or not, as the test says (a request that is not posted is what the
 * service's API does when no buffer can be had); the control socket is the shared recorder. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bta/dm/bta_dm_api.h"
#include "bta/hh/bta_hh_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/hh/zivo_sv_hh.h"
#include "server/nsa/zivo_sv_nsa.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/l2cap/l2c_api.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name, BT_HDR *p_buf = nullptr) {
  if (p_buf != nullptr)
    GKI_freebuf(p_buf);
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_HhEnable(tBTA_SEC, tBTA_HH_CBACK *) {
  return Call("Enable");
}
tBTA_STATUS BTA_HhDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_HhOpen(BD_ADDR, tBTA_HH_PROTO_MODE, tBTA_SEC) {
  return Call("Open");
}
tBTA_STATUS BTA_HhClose(UINT8) {
  return Call("Close");
}
tBTA_STATUS BTA_HhSetReport(UINT8, UINT8, BT_HDR *p_data) {
  return Call("SetReport", p_data);
}
tBTA_STATUS BTA_HhGetReport(UINT8, UINT8, UINT8, UINT16) {
  return Call("GetReport");
}
tBTA_STATUS BTA_HhSetProtoMode(UINT8, tBTA_HH_PROTO_MODE) {
  return Call("SetProtoMode");
}
tBTA_STATUS BTA_HhGetProtoMode(UINT8) {
  return Call("GetProtoMode");
}
tBTA_STATUS BTA_HhSetIdle(UINT8, UINT16) {
  return Call("SetIdle");
}
tBTA_STATUS BTA_HhGetIdle(UINT8) {
  return Call("GetIdle");
}
tBTA_STATUS BTA_HhSendCtrl(UINT8, UINT8) {
  return Call("SendCtrl");
}
tBTA_STATUS BTA_HhSendData(UINT8, BD_ADDR, BT_HDR *p_data) {
  return Call("SendData", p_data);
}
tBTA_STATUS BTA_HhGetDscpInfo(UINT8) {
  return Call("GetDscpInfo");
}
tBTA_STATUS BTA_HhAddDev(BD_ADDR, tBTA_HH_ATTR_MASK, UINT8, UINT8, tBTA_HH_DEV_DSCP_INFO) {
  return Call("AddDev");
}
tBTA_STATUS BTA_HhRemoveDev(UINT8) {
  return Call("RemoveDev");
}

/* ---- the server ---- */
BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return TRUE;
}
BOOLEAN zivo_sv_hd_is_taken(void) {
  return FALSE;
}
void zivo_sv_nsa_uipc_nci_send(tZIVO_CLIENT_NB, UINT16, UINT8 *, UINT16) {}

/* ---- the device manager and the link below: only the link policy changes are counted ---- */
static int link_policy_changes;
/* The page modes set, in order; the sets that find a buffer, -1: no limit. */
static std::vector<int> page_modes;
/* The same sets as (first address byte, mode). */
static std::vector<std::pair<int, int>> page_mode_sets;
static int page_mode_budget = -1;
tBTA_STATUS BTA_DmSetRemoteTBFCMode(BD_ADDR bd_addr, UINT8 mode) {
  if (page_mode_budget == 0)
    return BTA_NO_RESOURCES;
  void *p_msg = GKI_getbuf(sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  GKI_freebuf(p_msg);
  if (page_mode_budget > 0)
    page_mode_budget--;
  page_modes.push_back(mode);
  page_mode_sets.push_back({bd_addr[0], mode});
  return BTA_SUCCESS;
}
tBTA_STATUS BTA_DmLinkPolicy(BD_ADDR, UINT16, BOOLEAN) {
  link_policy_changes++;
  return BTA_SUCCESS;
}
BOOLEAN bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *, void *p_param) {
  GKI_freebuf(p_param);
  return TRUE;
}
tBTM_STATUS BTM_SetPowerMode(UINT8, BD_ADDR, tBTM_PM_PWR_MD *) {
  return BTM_SUCCESS;
}
BOOLEAN L2CA_SetAclPriorityExt(BD_ADDR, UINT8, UINT8) {
  return TRUE;
}

namespace {

constexpr UINT8 kHandle = 3;

class SvHh : public zivo::fake::SvModuleTest<zivo_sv_hh_hdlr, zivo_sv_bta_hh_evt_hdlr, tBTA_HH> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_hh_init();
    Req(ZIVO_HH_MSGID_ENABLE_CMD, {0});
    Evt(BTA_HH_ENABLE_EVT, tBTA_HH{});
    ASSERT_EQ(0, Status(ZIVO_HH_MSGID_ENABLE_CMD));
    Req(ZIVO_HH_MSGID_OPEN_CMD, Open(1));
    tBTA_HH open = {};
    open.conn.bda[0] = 1;
    open.conn.handle = kHandle;
    Evt(BTA_HH_OPEN_EVT, open);
    Forget();
  }
  void TearDown() override {
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    zivo_sv_hh_client_disconnected(kOwner);
    zivo_sv_owner_retry_ends();
    zivo_sv_hh_init();
    SvModuleTest::TearDown();
  }
  /* An open of the device whose address starts with `first`. */
  static std::vector<UINT8> Open(UINT8 first) {
    std::vector<UINT8> req(9, 0);
    req[0] = first;
    return req;
  }
};

// A request that no buffer carried is answered "no resources" and nothing of it stays: every
// request asked again is served (a descriptor request is not taken as outstanding, a removal or
// device entry is not kept).
TEST_F(SvHh, ARequestNotPostedIsRefusedAndLeavesNothingBehind) {
  const Posted cases[] = {
      {ZIVO_HH_MSGID_GET_REPORT_CMD, {kHandle, 1, 0}, "GetReport"},
      {ZIVO_HH_MSGID_SET_REPORT_CMD, {kHandle, 2, 1, 0, 0xAA}, "SetReport"},
      {ZIVO_HH_MSGID_GET_PROTO_CMD, {kHandle}, "GetProtoMode"},
      {ZIVO_HH_MSGID_SET_PROTO_CMD, {kHandle, 0}, "SetProtoMode"},
      {ZIVO_HH_MSGID_GET_IDLE_CMD, {kHandle}, "GetIdle"},
      {ZIVO_HH_MSGID_SET_IDLE_CMD, {kHandle, 0, 0, 0}, "SetIdle"},
      {ZIVO_HH_MSGID_SEND_CTRL_CMD, {kHandle, 1}, "SendCtrl"},
      {ZIVO_HH_MSGID_SEND_DATA_CMD, {kHandle, 2, 1, 0, 0xAA}, "SendData"},
      {ZIVO_HH_MSGID_GET_DSCPINFO_CMD, {kHandle}, "GetDscpInfo"},
      {ZIVO_HH_MSGID_CLOSE_CMD, {kHandle}, "Close"},
  };
  for (const Posted &c : cases)
    ExpectRefusedThenPosted(c, ZIVO_HH_NO_RESOURCES);
  /* Opens of more new devices than there are entries keep none of them. */
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  for (UINT8 i = 0; i < 2 * ZIVO_HH_MAX_DEVICES; i++) {
    Req(ZIVO_HH_MSGID_OPEN_CMD, Open((UINT8)(0x10 + i)));
    ASSERT_EQ(ZIVO_HH_NO_RESOURCES, Status(ZIVO_HH_MSGID_OPEN_CMD));
  }
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_HH_MSGID_OPEN_CMD, Open(0x40));
  EXPECT_EQ(0, Status(ZIVO_HH_MSGID_OPEN_CMD));
  EXPECT_EQ(std::vector<std::string>{"Open"}, zivo::fake::sv_service.calls);
  Forget();
  /* A removal is answered when the service reports it, or at once when not posted. */
  ExpectRefusedThenPosted({ZIVO_HH_MSGID_REMOVE_DEV_CMD, {1, 0, 0, 0, 0, 0, 0}, "RemoveDev"},
                          ZIVO_HH_NO_RESOURCES, -1);
}

// A feature report that forces the link active, refused because no buffer carried it, leaves
// the link's policy as it was; asked again, it is posted and the link is forced active.
TEST_F(SvHh, AForcingReportNotPostedLeavesTheLinkPolicy) {
  link_policy_changes = 0;
  ExpectRefusedThenPosted({ZIVO_HH_MSGID_SET_CMD,
                           {ZIVO_HH_SET_REPORT_REQ, kHandle, BTA_HH_RPTT_FEATURE, 0, 1, 0, 0x70},
                           "SetReport"},
                          ZIVO_HH_NO_RESOURCES, [] { EXPECT_EQ(0, link_policy_changes); });
  EXPECT_EQ(1, link_policy_changes);
}

// An open that asks the device's page mode sets it before the open and undoes it when the open
// is refused or fails, after the open (an undo that finds no buffer is made once one is free);
// an open whose page mode no buffer carried is refused and asks nothing of the service.
TEST_F(SvHh, ARefusedOrFailedOpenUndoesThePageModeItSet) {
  std::vector<UINT8> open = Open(0x20);
  open[8] = 0x01; /* page mode */
  struct Case {
    const char *name;
    tBTA_STATUS open_posted;
    int budget; /* page mode sets that find a buffer */
    bool fails; /* the service reports the open failed */
    int status;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"open not posted", BTA_NO_RESOURCES, -1, false, ZIVO_HH_NO_RESOURCES, {}},
      {"open not posted, undo kept", BTA_NO_RESOURCES, 1, false, ZIVO_HH_NO_RESOURCES, {}},
      {"open failed", BTA_SUCCESS, -1, true, 0, {"Open"}},
      {"open failed, undo kept", BTA_SUCCESS, 1, true, 0, {"Open"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    page_modes.clear();
    page_mode_budget = c.budget;
    zivo::fake::sv_service.posted = c.open_posted;
    Req(ZIVO_HH_MSGID_OPEN_CMD, open);
    EXPECT_EQ(c.status, Status(ZIVO_HH_MSGID_OPEN_CMD));
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    if (c.fails) {
      tBTA_HH failed = {};
      failed.conn.bda[0] = 0x20;
      failed.conn.status = BTA_HH_ERR;
      failed.conn.handle = BTA_HH_INVALID_HANDLE;
      Evt(BTA_HH_OPEN_EVT, failed);
    }
    page_mode_budget = -1;
    RetryKept();
    EXPECT_EQ(c.calls, zivo::fake::sv_service.calls);
    EXPECT_EQ((std::vector<int>{1, 0}), page_modes);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
  }
  /* No buffer for the page mode: nothing is asked of the service. */
  Forget();
  page_modes.clear();
  page_mode_budget = 0;
  Req(ZIVO_HH_MSGID_OPEN_CMD, open);
  EXPECT_EQ(ZIVO_HH_NO_RESOURCES, Status(ZIVO_HH_MSGID_OPEN_CMD));
  page_mode_budget = -1;
  RetryKept();
  EXPECT_TRUE(zivo::fake::sv_service.calls.empty());
  EXPECT_TRUE(page_modes.empty());
}

// The page mode an open set is undone for that device whatever happens meanwhile: a second open
// of another device before the first one's outcome, the session's end with the open pending, or
// the session's end while the undo waits for a buffer.
TEST_F(SvHh, ThePageModeAnOpenSetIsUndoneForItsDevice) {
  auto open = [](UINT8 first) {
    std::vector<UINT8> req = Open(first);
    req[8] = 0x01; /* page mode */
    Req(ZIVO_HH_MSGID_OPEN_CMD, req);
    EXPECT_EQ(0, Status(ZIVO_HH_MSGID_OPEN_CMD));
  };
  auto failed = [](UINT8 first) {
    tBTA_HH evt = {};
    evt.conn.bda[0] = first;
    evt.conn.status = BTA_HH_ERR;
    evt.conn.handle = BTA_HH_INVALID_HANDLE;
    Evt(BTA_HH_OPEN_EVT, evt);
  };
  using Sets = std::vector<std::pair<int, int>>;
  {
    SCOPED_TRACE("a second device's open meanwhile");
    page_mode_sets.clear();
    open(0x20);
    open(0x30);
    failed(0x20);
    failed(0x30);
    RetryKept();
    EXPECT_EQ((Sets{{0x20, 1}, {0x30, 1}, {0x20, 0}, {0x30, 0}}), page_mode_sets);
  }
  {
    SCOPED_TRACE("the session ends with the open pending");
    page_mode_sets.clear();
    open(0x20);
    Req(ZIVO_HH_MSGID_DISABLE_CMD, {});
    Evt(BTA_HH_DISABLE_EVT, tBTA_HH{});
    RetryKept();
    EXPECT_EQ((Sets{{0x20, 1}, {0x20, 0}}), page_mode_sets);
  }
  {
    SCOPED_TRACE("the session ends while the undo waits");
    Req(ZIVO_HH_MSGID_ENABLE_CMD, {0});
    Evt(BTA_HH_ENABLE_EVT, tBTA_HH{});
    page_mode_sets.clear();
    open(0x20);
    page_mode_budget = 0;
    failed(0x20);
    zivo_sv_hh_client_disconnected(kOwner);
    Evt(BTA_HH_DISABLE_EVT, tBTA_HH{});
    page_mode_budget = -1;
    RetryKept();
    EXPECT_EQ((Sets{{0x20, 1}, {0x20, 0}}), page_mode_sets);
  }
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}

// A disable that no buffer carried is refused and the session stays held (another client's
// enable is refused, the disable asked again is posted and its end answers it); an enable that
// no buffer carried takes no owner.
TEST_F(SvHh, ADisableOrEnableNotPostedLeavesTheOwnerAsItWas) {
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_HH_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(ZIVO_HH_NO_RESOURCES, Status(ZIVO_HH_MSGID_DISABLE_CMD));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_HH_MSGID_ENABLE_CMD, {0}, kOther);
  EXPECT_EQ(ZIVO_HH_ALREADY_ENABLED, Status(ZIVO_HH_MSGID_ENABLE_CMD, kOther));
  zivo::fake::SvRecorderReset();
  Req(ZIVO_HH_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(-1, Status(ZIVO_HH_MSGID_DISABLE_CMD));
  Evt(BTA_HH_DISABLE_EVT, tBTA_HH{});
  EXPECT_EQ(0, Status(ZIVO_HH_MSGID_DISABLE_CMD));
  ASSERT_FALSE(zivo_sv_hh_is_taken());
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_HH_MSGID_ENABLE_CMD, {0}, kOther);
  EXPECT_EQ(ZIVO_HH_NO_RESOURCES, Status(ZIVO_HH_MSGID_ENABLE_CMD, kOther));
  EXPECT_FALSE(zivo_sv_hh_is_taken());
  EXPECT_EQ(std::vector<std::string>{"Disable"}, zivo::fake::sv_service.calls);
}

// The close of a link that an unknown device opened is made once a buffer is free when the
// pools were dry at the open (else the link stays up for good), and dropped when by then a
// device entry holds that handle (it is that device's link) or the link was heard to close (the
// handle may name the next device's link, whose open is not heard yet).
TEST_F(SvHh, AnUnknownDevicesCloseThatFindsThePoolsDryIsMadeOnceABufferIsFree) {
  for (const std::string meanwhile : {"nothing", "link closed", "handle taken"}) {
    SCOPED_TRACE(meanwhile);
    Forget();
    tBTA_HH open = {};
    open.conn.bda[0] = 9;
    open.conn.handle = 7;
    MadeWhileDry([&] { Evt(BTA_HH_OPEN_EVT, open); });
    if (meanwhile == "handle taken") {
      Req(ZIVO_HH_MSGID_OPEN_CMD, Open(9));
      Evt(BTA_HH_OPEN_EVT, open);
      Forget();
    }
    if (meanwhile == "link closed") {
      tBTA_HH close = {};
      close.dev_status.handle = 7;
      Evt(BTA_HH_CLOSE_EVT, close);
    }
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(
        meanwhile == "nothing" ? std::vector<std::string>{"Close"} : std::vector<std::string>{},
        zivo::fake::sv_service.calls);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
  }
}

// A device add that no buffer carried, or that the service reports failed, leaves the module
// not knowing the device: its removal is refused as for any unknown device, and adds of more
// new devices than there are entries keep none, so the next add still finds an entry.
TEST_F(SvHh, AnAddNotPostedOrFailedLeavesNoDeviceKnown) {
  auto Add = [](UINT8 first) {
    std::vector<UINT8> req(sizeof(tZIVO_HH_ADD_DEV), 0);
    req[0] = first;
    return req;
  };
  for (bool posted : {false, true}) {
    SCOPED_TRACE(posted ? "the service reports it failed" : "not posted");
    for (UINT8 i = 0; i < 2 * ZIVO_HH_MAX_DEVICES; i++) {
      Forget();
      zivo::fake::sv_service.posted = posted ? BTA_SUCCESS : BTA_NO_RESOURCES;
      Req(ZIVO_HH_MSGID_ADD_DEV_CMD, Add((UINT8)(0x20 + i)));
      zivo::fake::sv_service.posted = BTA_SUCCESS;
      if (posted) {
        tBTA_HH added = {};
        added.dev_info.bda[0] = (UINT8)(0x20 + i);
        added.dev_info.status = BTA_HH_ERR;
        Evt(BTA_HH_ADD_DEV_EVT, added);
      }
      ASSERT_NE(0, Status(ZIVO_HH_MSGID_ADD_DEV_CMD));
      Req(ZIVO_HH_MSGID_REMOVE_DEV_CMD, {(UINT8)(0x20 + i), 0, 0, 0, 0, 0, 0});
      ASSERT_EQ(ZIVO_HH_DEV_NOT_FOUND, Status(ZIVO_HH_MSGID_REMOVE_DEV_CMD));
    }
    Forget();
    Req(ZIVO_HH_MSGID_ADD_DEV_CMD, Add(0x40));
    EXPECT_EQ(std::vector<std::string>{"AddDev"}, zivo::fake::sv_service.calls);
    tBTA_HH added = {};
    added.dev_info.bda[0] = 0x40;
    added.dev_info.handle = 5;
    Evt(BTA_HH_ADD_DEV_EVT, added);
    EXPECT_EQ(0, Status(ZIVO_HH_MSGID_ADD_DEV_CMD));
    Req(ZIVO_HH_MSGID_REMOVE_DEV_CMD, {0x40, 0, 0, 0, 0, 0, 0});
    tBTA_HH removed = {};
    removed.dev_info.bda[0] = 0x40;
    Evt(BTA_HH_RMV_DEV_EVT, removed);
  }
}

// An entry a request still waits on stays: with a second add of the device (or an add beside
// the device's open) still to be reported, the first add failing (or the open failing) keeps
// the entry, so that the add the service reports done leaves the device known (removed when
// asked), not added below and unknown here.
TEST_F(SvHh, AFailureKeepsAnEntryAnotherAddStillWaitsOn) {
  std::vector<UINT8> add(sizeof(tZIVO_HH_ADD_DEV), 0);
  add[0] = 0x30;
  tBTA_HH failed = {}, added = {}, open_failed = {};
  failed.dev_info.bda[0] = added.dev_info.bda[0] = open_failed.conn.bda[0] = 0x30;
  failed.dev_info.status = BTA_HH_ERR;
  added.dev_info.handle = 5;
  open_failed.conn.status = BTA_HH_ERR;
  for (bool by_open : {false, true}) {
    SCOPED_TRACE(by_open ? "the open fails" : "the first add fails");
    Forget();
    if (by_open)
      Req(ZIVO_HH_MSGID_OPEN_CMD, Open(0x30));
    else
      Req(ZIVO_HH_MSGID_ADD_DEV_CMD, add);
    Req(ZIVO_HH_MSGID_ADD_DEV_CMD, add);
    if (by_open)
      Evt(BTA_HH_OPEN_EVT, open_failed);
    else
      Evt(BTA_HH_ADD_DEV_EVT, failed);
    Evt(BTA_HH_ADD_DEV_EVT, added);
    EXPECT_EQ(0, Status(ZIVO_HH_MSGID_ADD_DEV_CMD));
    Forget();
    Req(ZIVO_HH_MSGID_REMOVE_DEV_CMD, {0x30, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(std::vector<std::string>{"RemoveDev"}, zivo::fake::sv_service.calls);
    tBTA_HH removed = {};
    removed.dev_info.bda[0] = 0x30;
    Evt(BTA_HH_RMV_DEV_EVT, removed);
  }
}

}  // namespace

// A close the service could not make (the LE link's close found no buffer) is reported with
// "no resources" while the device stays open: the device stays connected here, so that the
// close asked again reaches the service, and only the close that ends the link ends it.
TEST_F(SvHh, ACloseTheServiceCouldNotMakeLeavesTheDeviceConnected) {
  Req(ZIVO_HH_MSGID_CLOSE_CMD, {kHandle});
  EXPECT_EQ(0, Status(ZIVO_HH_MSGID_CLOSE_CMD));
  tBTA_HH close = {};
  close.dev_status.handle = kHandle;
  close.dev_status.status = BTA_HH_ERR_NO_RES;
  Evt(BTA_HH_CLOSE_EVT, close);
  Forget();
  Req(ZIVO_HH_MSGID_CLOSE_CMD, {kHandle});
  EXPECT_EQ(0, Status(ZIVO_HH_MSGID_CLOSE_CMD));
  EXPECT_EQ(std::vector<std::string>{"Close"}, zivo::fake::sv_service.calls);
  close.dev_status.status = BTA_HH_OK;
  Evt(BTA_HH_CLOSE_EVT, close);
  Forget();
  Req(ZIVO_HH_MSGID_CLOSE_CMD, {kHandle});
  EXPECT_EQ(ZIVO_HH_NOT_CONNECTED, Status(ZIVO_HH_MSGID_CLOSE_CMD));
}
