/* The server's data gateway module's requests over a faked data gateway service: the service's
 * requests are recorded and posted, or not, as the test says (a request that is not posted is
 * what the service's API does when no buffer can be had); the control socket is the shared
 * recorder. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/dg/bta_dg_api.h"
#include "bta/dm/bta_dm_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/dg/zivo_sv_dg.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "stack/rfcomm/port_api.h"
#include "stack/sdp/sdp_api.h"
#include "sv_module_test.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_DgEnable(tBTA_DG_CBACK *) {
  return Call("Enable");
}
tBTA_STATUS BTA_DgDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_DgListen(UINT8, tBTA_SEC, const char *, UINT8, const tBT_UUID *) {
  return Call("Listen");
}
tBTA_STATUS BTA_DgOpen(BD_ADDR, UINT8, tBTA_SEC, const char *, UINT8, const tBT_UUID *) {
  return Call("Open");
}
tBTA_STATUS BTA_DgClose(UINT16) {
  return Call("Close");
}
tBTA_STATUS BTA_DgShutdown(UINT16) {
  return Call("Shutdown");
}
BOOLEAN bta_dg_ci_rx_ready(UINT32) {
  return TRUE;
}
UINT16 bta_dg_link_port(UINT32) {
  return 0;
}
int bta_dg_link_read(UINT32, BT_HDR **pp_buf) {
  *pp_buf = NULL;
  return PORT_SUCCESS;
}

/* ---- the port and the service discovery below the module: not reached by these tests ---- */
int PORT_Read(UINT16, BT_HDR **pp_buf) {
  *pp_buf = NULL;
  return PORT_SUCCESS;
}
int PORT_Write(UINT16, BT_HDR *p_buf) {
  GKI_freebuf(p_buf);
  return PORT_SUCCESS;
}
int PORT_ClearError(UINT16, UINT16 *p_errors, tPORT_STATUS *) {
  *p_errors = 0;
  return PORT_SUCCESS;
}
BOOLEAN bta_dmexecutecallback(tBTA_DM_EXEC_CBACK *, void *p_param) {
  GKI_freebuf(p_param);
  return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB *, UINT32, UINT16, tBT_UUID *, UINT16, UINT16 *) {
  return FALSE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(UINT8 *, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *) {
  return FALSE;
}
tSDP_DISC_REC *SDP_FindServiceInDb(tSDP_DISCOVERY_DB *, UINT16, tSDP_DISC_REC *) {
  return NULL;
}
tSDP_DISC_REC *SDP_FindServiceUUIDInDb(tSDP_DISCOVERY_DB *, tBT_UUID *, tSDP_DISC_REC *) {
  return NULL;
}
tSDP_DISC_ATTR *SDP_FindAttributeInRec(tSDP_DISC_REC *, UINT16) {
  return NULL;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC *, UINT16, tSDP_PROTOCOL_ELEM *) {
  return FALSE;
}

/* ---- the server ---- */
BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return TRUE;
}

namespace {

class SvDg
    : public zivo::fake::SvModuleTest<zivo_sv_dg_client_hdlr, zivo_sv_bta_dg_evt_hdlr, tBTA_DG> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    zivo_sv_dg_init();
    Req(ZIVO_DG_MSGID_ENABLE_CMD, {});
    Evt(BTA_DG_ENABLE_EVT, tBTA_DG{});
    ASSERT_EQ(0, Status(ZIVO_DG_MSGID_ENABLE_CMD));
    Forget();
  }
  void TearDown() override {
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    zivo_sv_dg_client_disconnected(kOwner);
    zivo_sv_owner_retry_ends();
    zivo_sv_dg_init();
    SvModuleTest::TearDown();
  }
  static std::vector<UINT8> Listen() {
    std::vector<UINT8> req(ZIVO_DG_LISTEN_LEN, 0);
    req[ZIVO_DG_LISTEN_SERVICE] = ZIVO_DG_SERVICE_SPP;
    return req;
  }
  static std::vector<UINT8> Open() {
    std::vector<UINT8> req(ZIVO_DG_OPEN_LEN, 0);
    req[ZIVO_DG_OPEN_SERVICE] = ZIVO_DG_SERVICE_SPP;
    req[0] = 1;
    return req;
  }
};

// A listen or open that no buffer carried is refused "no resources" and keeps no connection:
// more of them than there are connections leave the next one posted. A close or shutdown of a
// server that no buffer carried keeps its connection, which the request asked again ends.
TEST_F(SvDg, ARequestNotPostedIsRefusedAndKeepsNoConnection) {
  struct Case {
    UINT16 id;
    std::vector<UINT8> payload;
    std::string call;
  } cases[] = {
      {ZIVO_DG_MSGID_LISTEN_CMD, Listen(), "Listen"},
      {ZIVO_DG_MSGID_OPEN_CMD, Open(), "Open"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
    for (int i = 0; i < 3 * ZIVO_SV_DG_NUM_CON; i++) {
      Req(c.id, c.payload);
      ASSERT_EQ(ZIVO_DG_NO_RESOURCES, Status(c.id));
    }
    zivo::fake::sv_service.posted = BTA_SUCCESS;
    zivo::fake::SvRecorderReset();
    Req(c.id, c.payload);
    EXPECT_EQ(std::vector<std::string>{c.call}, zivo::fake::sv_service.calls);
    /* The listen is answered when the service reports it, the open at once. */
    EXPECT_EQ(c.id == ZIVO_DG_MSGID_LISTEN_CMD ? -1 : 0, Status(c.id));
    zivo_sv_dg_init();
    Req(ZIVO_DG_MSGID_ENABLE_CMD, {});
    Evt(BTA_DG_ENABLE_EVT, tBTA_DG{});
    Forget();
  }

  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_configure_connection(ZIVO_SV_DG_ROLE_SERVER, 1);
  ASSERT_NE(nullptr, p_con);
  UINT8 app_id = p_con->app_id;
  p_con->handle = 7;
  p_con->state = ZIVO_SV_DG_CON_STATE_OPENED;
  ExpectRefusedThenPosted({ZIVO_DG_MSGID_CLOSE_CMD, {7, 0}, "Close"}, ZIVO_DG_NO_RESOURCES,
                          [&] { EXPECT_EQ(p_con, zivo_sv_dg_get_con_by_app_id(app_id)); });
  p_con->state = ZIVO_SV_DG_CON_STATE_CLOSED;
  ExpectRefusedThenPosted({ZIVO_DG_MSGID_SHUTDOWN_CMD, {7, 0}, "Shutdown"}, ZIVO_DG_NO_RESOURCES,
                          [&] { EXPECT_EQ(p_con, zivo_sv_dg_get_con_by_app_id(app_id)); });
  EXPECT_EQ(nullptr, zivo_sv_dg_get_con_by_app_id(app_id));
}

// A disable that no buffer carried is refused and the session stays held; an enable that no
// buffer carried takes no owner, and the next enable is answered by its own confirmation.
TEST_F(SvDg, ADisableOrEnableNotPostedLeavesTheOwnerAsItWas) {
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_DG_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(ZIVO_DG_NO_RESOURCES, Status(ZIVO_DG_MSGID_DISABLE_CMD));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  Req(ZIVO_DG_MSGID_ENABLE_CMD, {}, kOther);
  EXPECT_EQ(ZIVO_DG_NOT_OWNER, Status(ZIVO_DG_MSGID_ENABLE_CMD, kOther));
  Req(ZIVO_DG_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_DG_MSGID_DISABLE_CMD));
  zivo::fake::sv_service.posted = BTA_NO_RESOURCES;
  Req(ZIVO_DG_MSGID_ENABLE_CMD, {}, kOther);
  EXPECT_EQ(ZIVO_DG_NO_RESOURCES, Status(ZIVO_DG_MSGID_ENABLE_CMD, kOther));
  zivo::fake::sv_service.posted = BTA_SUCCESS;
  zivo::fake::SvRecorderReset();
  Req(ZIVO_DG_MSGID_ENABLE_CMD, {});
  EXPECT_EQ(-1, Status(ZIVO_DG_MSGID_ENABLE_CMD));
  Evt(BTA_DG_ENABLE_EVT, tBTA_DG{});
  EXPECT_EQ(0, Status(ZIVO_DG_MSGID_ENABLE_CMD));
  EXPECT_EQ((std::vector<std::string>{"Disable", "Enable"}), zivo::fake::sv_service.calls);
}

// The close of a link that opened for no connection (its listen given up meanwhile) is made once
// a buffer is free when the pools were dry at the open (else the link stays up for good), and
// dropped when by then a connection holds that handle (it is that connection's link) or the link
// was heard to close (the handle may name the next link, whose open is not heard yet).
TEST_F(SvDg, AStrayLinksCloseThatFindsThePoolsDryIsMadeOnceABufferIsFree) {
  for (const std::string meanwhile : {"nothing", "link closed", "handle taken"}) {
    SCOPED_TRACE(meanwhile);
    Forget();
    tBTA_DG open = {};
    open.open.handle = 9;
    open.open.app_id = 0xEE;
    MadeWhileDry([&] { Evt(BTA_DG_OPEN_EVT, open); });
    EXPECT_TRUE(zivo_sv_owner_ends_owed());
    if (meanwhile == "handle taken") {
      tZIVO_SV_DG_CON *p_con = zivo_sv_dg_configure_connection(ZIVO_SV_DG_ROLE_SERVER, 1);
      ASSERT_NE(nullptr, p_con);
      p_con->handle = 9;
    }
    if (meanwhile == "link closed") {
      tBTA_DG close = {};
      close.close.handle = 9;
      close.close.app_id = 0xEE;
      Evt(BTA_DG_CLOSE_EVT, close);
    }
    zivo_sv_owner_retry_ends();
    EXPECT_EQ(
        meanwhile == "nothing" ? std::vector<std::string>{"Close"} : std::vector<std::string>{},
        zivo::fake::sv_service.calls);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
  }
}

// A client's open still closing at the service when the module is disabled is reported closed
// only later, after as many sessions as bring its application id round again, when a connection
// of the current session holds that id (asked, opening on another block, or open): the close is
// of the earlier session's block and ends none of them, nor is any client told of it.
TEST_F(SvDg, AnEarlierSessionsLateCloseEndsNoConnectionOfTheNext) {
  for (const std::string now : {"asked", "opening", "open"}) {
    SCOPED_TRACE(now);
    auto opened = [] {
      for (tZIVO_SV_DG_CON &c : zivo_sv_dg_cb.connection)
        if (c.in_use)
          return &c;
      return (tZIVO_SV_DG_CON *)nullptr;
    };
    Req(ZIVO_DG_MSGID_OPEN_CMD, Open());
    ASSERT_EQ(0, Status(ZIVO_DG_MSGID_OPEN_CMD));
    ASSERT_NE(nullptr, opened());
    const UINT8 app_id = opened()->app_id;
    tBTA_DG opening = {};
    opening.opening.handle = 4;
    opening.opening.app_id = app_id;
    Evt(BTA_DG_OPENING_EVT, opening);
    tZIVO_SV_DG_CON *p_new = nullptr;
    for (int i = 0; i < 256 && p_new == nullptr; i++) {
      Req(ZIVO_DG_MSGID_DISABLE_CMD, {});
      ASSERT_EQ(0, Status(ZIVO_DG_MSGID_DISABLE_CMD));
      Req(ZIVO_DG_MSGID_ENABLE_CMD, {});
      Evt(BTA_DG_ENABLE_EVT, tBTA_DG{});
      Forget();
      Req(ZIVO_DG_MSGID_OPEN_CMD, Open());
      ASSERT_NE(nullptr, opened());
      if (opened()->app_id == app_id)
        p_new = opened();
    }
    ASSERT_NE(nullptr, p_new) << "the application id never came round";
    if (now != "asked") {
      opening.opening.handle = 2;
      Evt(BTA_DG_OPENING_EVT, opening);
    }
    if (now == "open") {
      tBTA_DG open = {};
      open.open.handle = 2;
      open.open.app_id = app_id;
      Evt(BTA_DG_OPEN_EVT, open);
    }
    Forget();
    const tZIVO_SV_DG_CON before = *p_new;
    tBTA_DG close = {};
    close.close.handle = 4;
    close.close.app_id = app_id;
    Evt(BTA_DG_CLOSE_EVT, close);
    EXPECT_EQ(p_new, zivo_sv_dg_get_con_by_app_id(app_id)) << "the next session's connection ended";
    EXPECT_EQ(before.state, p_new->state);
    EXPECT_TRUE(zivo::fake::sv_sent.empty()) << "a client heard of the earlier session's close";
    /* Its own close still ends it. */
    close.close.handle = now == "asked" ? 0 : 2;
    Evt(BTA_DG_CLOSE_EVT, close);
    EXPECT_EQ(nullptr, zivo_sv_dg_get_con_by_app_id(app_id));
    EXPECT_FALSE(zivo::fake::sv_sent.empty());
    Forget();
  }
}

}  // namespace
