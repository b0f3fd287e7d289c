/* The server's phonebook client module over a faked phonebook client service: the service's
 * API, the data channels and the control socket (sv_control_recorder.h) are recorders, so that a
 * test sees what the module asks of the service, what it answers its client and which channels it
 * holds, and feeds it the service's events. The service's requests can be made to find no buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bta/pb/bta_pbc_api.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "pool_drain.h"
#include "server/pb/zivo_sv_pbc.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_task.h"
#include "sv_module_test.h"
#include "udrv/uipc.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

struct Fakes {
  std::map<UINT8, bool> is_open;
  tBTA_PBC_CBACK *p_cback = nullptr; /* the module's callback, as the service got it */
};
Fakes f;

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_PbcEnable(tBTA_PBC_CBACK *p_cback, UINT8, UINT32) {
  f.p_cback = p_cback;
  return Call("Enable");
}
tBTA_STATUS BTA_PbcDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_PbcOpen(BD_ADDR, tBTA_SEC) {
  return Call("Open");
}
tBTA_STATUS BTA_PbcClose(BD_ADDR) {
  return Call("Close");
}
tBTA_STATUS BTA_PbcAbort(BD_ADDR) {
  return Call("Abort");
}
tBTA_STATUS BTA_PbcGetPhoneBook(BD_ADDR, const char *, const char *, UINT64, UINT8, UINT16, UINT16,
                                BOOLEAN, UINT64, UINT8) {
  return Call("GetPhoneBook");
}
tBTA_STATUS BTA_PbcGetCard(BD_ADDR, const char *, const char *, UINT64, UINT8) {
  return Call("GetCard");
}
tBTA_STATUS BTA_PbcListCards(BD_ADDR, const char *, UINT8, const char *, UINT8, UINT16, UINT16,
                             BOOLEAN, UINT64, UINT8) {
  return Call("ListCards");
}
tBTA_STATUS BTA_PbcChDir(BD_ADDR, const char *, UINT8) {
  return Call("ChDir");
}
tBTA_STATUS BTA_PbcAuthRsp(BD_ADDR, const char *, const char *) {
  return Call("AuthRsp");
}
void bta_pbc_ci_write(int, UINT8, UINT16, BD_ADDR) {}

/* ---- the data channels ---- */
BOOLEAN UIPC_Open(tUIPC_CH_ID ch, tUIPC_RCV_CBACK *) {
  f.is_open[ch] = true;
  return TRUE;
}
void UIPC_Close(tUIPC_CH_ID ch) {
  f.is_open[ch] = false;
}
BOOLEAN UIPC_Ioctl(tUIPC_CH_ID, UINT32, void *) {
  return TRUE;
}
BOOLEAN UIPC_Send(tUIPC_CH_ID, UINT16, UINT8 *, UINT16) {
  return TRUE;
}

namespace {

const BD_ADDR kPhone = {1, 2, 3, 4, 5, 6}, kTablet = {1, 2, 3, 4, 5, 7};

class SvPbc
    : public zivo::fake::SvModuleTest<zivo_sv_pbc_hdlr, zivo_sv_bta_pbc_evt_hdlr, tBTA_PBC> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    f = Fakes();
    zivo_sv_pbc_init();
    EnableReq();
    Evt(BTA_PBC_ENABLE_EVT, tBTA_PBC{});
    ASSERT_EQ(0, Status(ZIVO_PBC_MSGID_ENABLE_CMD));
    Forget();
  }
  void TearDown() override {
    zivo_sv_pbc_client_disconnected(kOwner);
    SvModuleTest::TearDown();
  }
  static std::vector<UINT8> Addr(const BD_ADDR a, size_t len, size_t at = 0) {
    std::vector<UINT8> v(len, 0);
    memcpy(v.data() + at, a, BD_ADDR_LEN);
    return v;
  }
  static int OpenChannels() {
    int n = 0;
    for (auto &[ch, open] : f.is_open)
      n += open;
    return n;
  }
  static void EnableReq(tZIVO_CLIENT_NB client = kOwner) {
    Req(ZIVO_PBC_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_PBC_ENABLE_LEN, 0), client);
  }
  static void OpenReq(const BD_ADDR a, tZIVO_CLIENT_NB client = kOwner) {
    Req(ZIVO_PBC_MSGID_OPEN_CMD, Addr(a, ZIVO_PBC_OPEN_LEN), client);
  }
  /* The service reports the link to `a` up, or its end. */
  static void OpenEvt(const BD_ADDR a) {
    tBTA_PBC open = {};
    bdcpy(open.open.bd_addr, a);
    open.open.service = 1;
    Evt(BTA_PBC_OPEN_EVT, open);
  }
  static void CloseEvt(const BD_ADDR a) {
    tBTA_PBC closed = {};
    bdcpy(closed.close.bd_addr, a);
    Evt(BTA_PBC_CLOSE_EVT, closed);
  }
  /* A slot connected to `a`, its open posted and answered. */
  void Connect(const BD_ADDR a) {
    OpenReq(a);
    ASSERT_EQ(0, Status(ZIVO_PBC_MSGID_OPEN_CMD));
    OpenEvt(a);
    Forget();
  }
  /* `client` opens `a` and cancels the open, which then comes up anyway. */
  static void CancelledOpenUp(const BD_ADDR a, tZIVO_CLIENT_NB client = kOwner) {
    OpenReq(a, client);
    Req(ZIVO_PBC_MSGID_CANCEL_CMD, Addr(a, ZIVO_PBC_ADDR_LEN), client);
    EXPECT_EQ(0, Status(ZIVO_PBC_MSGID_CANCEL_CMD, client));
    OpenEvt(a);
  }
  /* The owner disables, the service reports the module disabled. */
  static void Disabled() {
    Req(ZIVO_PBC_MSGID_DISABLE_CMD, {});
    Evt(BTA_PBC_DISABLE_EVT, tBTA_PBC{});
    zivo::fake::SvRecorderReset();
  }
};

// A request that no buffer carried is answered "no resources" and leaves no mark: the same
// request asked again is posted and answered 0, not refused as busy.
// A listing the service reports while the pools are dry goes to the server task whole, its
// record and its bytes: no buffer is taken to join them first (the client's listing request
// would otherwise never be answered).
TEST_F(SvPbc, AListingReportedWhileThePoolsAreDryIsForwardedWhole) {
  ASSERT_NE(nullptr, f.p_cback);
  UINT8 bytes[] = {'<', 'v', '/', '>'};
  tBTA_PBC ev = {};
  bdcpy(ev.list.bd_addr, kPhone);
  ev.list.data = bytes;
  ev.list.len = sizeof(bytes);
  ev.list.final = TRUE;
  zivo::fake::sv_forwarded.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    f.p_cback(BTA_PBC_LIST_EVT, &ev);
  }
  ASSERT_EQ(1u, zivo::fake::sv_forwarded.size());
  const std::vector<UINT8> &got = zivo::fake::sv_forwarded[0].data;
  ASSERT_EQ(sizeof(tZIVO_SV_PBC_LIST_FWD) + sizeof(bytes), got.size());
  tZIVO_SV_PBC_LIST_FWD head;
  memcpy(&head, got.data(), sizeof(head));
  EXPECT_EQ(sizeof(bytes), head.len);
  EXPECT_TRUE(head.final);
  EXPECT_EQ(0, memcmp(head.bd_addr, kPhone, BD_ADDR_LEN));
  EXPECT_EQ(0, memcmp(got.data() + sizeof(head), bytes, sizeof(bytes)));
  zivo::fake::sv_forwarded.clear();
}

TEST_F(SvPbc, ARequestNotPostedIsRefusedAndTheSameRequestAgainIsServed) {
  Connect(kPhone);
  std::vector<UINT8> get = Addr(kPhone, ZIVO_PBC_GET_LEN, ZIVO_PBC_GET_ADDR);
  std::vector<UINT8> set = Addr(kPhone, ZIVO_PBC_SET_LEN, ZIVO_PBC_SET_ADDR);
  struct Case {
    UINT16 id;
    UINT8 type;
    std::vector<UINT8> payload;
    std::string call;
  } cases[] = {
      {ZIVO_PBC_MSGID_GET_CMD, ZIVO_PBC_GET_CARD, get, "GetCard"},
      {ZIVO_PBC_MSGID_GET_CMD, ZIVO_PBC_GET_LIST_CARDS, get, "ListCards"},
      {ZIVO_PBC_MSGID_GET_CMD, ZIVO_PBC_GET_PHONEBOOK, get, "GetPhoneBook"},
      {ZIVO_PBC_MSGID_SET_CMD, ZIVO_PBC_SET_CHDIR, set, "ChDir"},
      {ZIVO_PBC_MSGID_AUTH_RSP_CMD, 0, Addr(kPhone, ZIVO_PBC_AUTH_RSP_LEN), "AuthRsp"},
      {ZIVO_PBC_MSGID_ABORT_CMD, 0, Addr(kPhone, ZIVO_PBC_ADDR_LEN), "Abort"},
      {ZIVO_PBC_MSGID_CLOSE_CMD, 0, Addr(kPhone, ZIVO_PBC_ADDR_LEN), "Close"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.call);
    if (c.id == ZIVO_PBC_MSGID_GET_CMD || c.id == ZIVO_PBC_MSGID_SET_CMD)
      c.payload[0] = c.type;
    RefusedThenServed(c.id, c.payload, ZIVO_PBC_NO_RESOURCES, c.call);
    /* The service's answer ends the request. */
    tBTA_PBC done = {};
    bdcpy(done.getfile.bd_addr, kPhone);
    if (c.call != "Close" && c.call != "Abort" && c.call != "AuthRsp")
      Evt(c.call == "ChDir" ? BTA_PBC_CHDIR_EVT : BTA_PBC_GETFILE_EVT, done);
  }
}

// An open that no buffer carried gives back its slot and closes the data channel it opened,
// once: the same address can be opened again, and both slots serve two other phones.
TEST_F(SvPbc, AnOpenNotPostedGivesBackItsSlotAndChannel) {
  ExpectRefused(ZIVO_PBC_MSGID_OPEN_CMD, Addr(kPhone, ZIVO_PBC_OPEN_LEN), ZIVO_PBC_NO_RESOURCES);
  ExpectRefused(ZIVO_PBC_MSGID_OPEN_CMD, Addr(kTablet, ZIVO_PBC_OPEN_LEN), ZIVO_PBC_NO_RESOURCES);
  EXPECT_EQ(0, OpenChannels());
  OpenReq(kPhone);
  EXPECT_EQ(0, Status(ZIVO_PBC_MSGID_OPEN_CMD));
  OpenReq(kTablet);
  EXPECT_EQ(0, Status(ZIVO_PBC_MSGID_OPEN_CMD));
  EXPECT_EQ((std::vector<std::string>{"Open", "Open"}), zivo::fake::sv_service.calls);
  EXPECT_EQ(2, OpenChannels());
}

// A disable whose close or own message no buffer carried is refused and the session stays as
// it was (owner, slot, channel); the disable asked again ends it.
TEST_F(SvPbc, ADisableNotPostedLeavesTheSessionHeld) {
  Connect(kPhone);
  ExpectRefused(ZIVO_PBC_MSGID_DISABLE_CMD, {}, ZIVO_PBC_NO_RESOURCES);
  EXPECT_EQ(1, OpenChannels());
  EnableReq(kOther);
  EXPECT_EQ(ZIVO_PBC_ALREADY_OWNED, Status(ZIVO_PBC_MSGID_ENABLE_CMD, kOther));
  Req(ZIVO_PBC_MSGID_GET_CMD, Addr(kPhone, ZIVO_PBC_GET_LEN, ZIVO_PBC_GET_ADDR));
  EXPECT_EQ(0, Status(ZIVO_PBC_MSGID_GET_CMD));
  Req(ZIVO_PBC_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_PBC_MSGID_DISABLE_CMD));
  CloseEvt(kPhone);
  EXPECT_EQ((std::vector<std::string>{"GetCard", "Close", "Disable"}),
            zivo::fake::sv_service.calls);
  EXPECT_EQ(0, OpenChannels());
  Evt(BTA_PBC_DISABLE_EVT, tBTA_PBC{});
  zivo::fake::SvRecorderReset();
  EnableReq(kOther);
  EXPECT_EQ(-1, Status(ZIVO_PBC_MSGID_ENABLE_CMD, kOther));  // taken: answered by the enable event
}

// An enable that no buffer carried is refused and takes no owner: another client may enable.
TEST_F(SvPbc, AnEnableNotPostedTakesNoOwner) {
  Disabled();
  ExpectRefused(ZIVO_PBC_MSGID_ENABLE_CMD, std::vector<UINT8>(ZIVO_PBC_ENABLE_LEN, 0),
                ZIVO_PBC_NO_RESOURCES, kOther);
  zivo::fake::SvRecorderReset();
  EnableReq(kOwner);
  EXPECT_EQ(-1, Status(ZIVO_PBC_MSGID_ENABLE_CMD));  // answered by the enable event
  Evt(BTA_PBC_ENABLE_EVT, tBTA_PBC{});
  EXPECT_EQ(0, Status(ZIVO_PBC_MSGID_ENABLE_CMD));
}

// The posts the module makes on its own while the pools are dry are kept and made once a buffer
// is free: the owner's disable that waited for the last close (else the module never disables
// and the next client's enable is refused for good), and the close of a cancelled open that
// came up anyway (else that link stays up for good).
TEST_F(SvPbc, APostOfItsOwnThatFindsTheServiceDryIsMadeOnceABufferIsFree) {
  Connect(kPhone);
  Req(ZIVO_PBC_MSGID_DISABLE_CMD, {});
  EXPECT_EQ(0, Status(ZIVO_PBC_MSGID_DISABLE_CMD));
  WhileDry([] { CloseEvt(kPhone); });
  EXPECT_EQ(std::vector<std::string>{"Close"}, zivo::fake::sv_service.calls);
  RetryKept();
  EXPECT_EQ((std::vector<std::string>{"Close", "Disable"}), zivo::fake::sv_service.calls);
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
  Evt(BTA_PBC_DISABLE_EVT, tBTA_PBC{});
  Forget();
  EnableReq(kOther);
  EXPECT_EQ(-1, Status(ZIVO_PBC_MSGID_ENABLE_CMD, kOther));  // taken: answered by the event
  Evt(BTA_PBC_ENABLE_EVT, tBTA_PBC{});
  EXPECT_EQ(0, Status(ZIVO_PBC_MSGID_ENABLE_CMD, kOther));

  /* The new owner cancels an open that then comes up: its close, 500 ms later, finds no buffer. */
  CancelledOpenUp(kTablet, kOther);
  Forget();
  MadeWhileDry([] { zivo_sv_pbc_cancel_timeout(); });
  RetryKept();
  EXPECT_EQ(std::vector<std::string>{"Close"}, zivo::fake::sv_service.calls);
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
  zivo_sv_pbc_client_disconnected(kOther);
}

// A departed owner's disable is kept however many of the modules' own posts wait for a buffer
// (the health module keeps one close per stray channel a peer opens): they must not crowd it out,
// else the module stays releasing for good and no client enables it again.
bool g_others_wait = false;
BOOLEAN OtherPost(void *) {
  return !g_others_wait;
}

TEST_F(SvPbc, ADepartedOwnersDisableIsKeptWhileOtherPostsFillTheTable) {
  static std::vector<char> others(zivo_sv_kept_max());
  g_others_wait = true;
  for (char &c : others)
    zivo_sv_post_or_keep(OtherPost, &c);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    zivo_sv_pbc_client_disconnected(kOwner);
  }
  zivo_sv_owner_retry_ends();
  EXPECT_EQ(std::vector<std::string>{"Disable"}, zivo::fake::sv_service.calls);
  g_others_wait = false;
  zivo_sv_owner_retry_ends();
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}

// A kept close whose link ended meanwhile (the peer closed it) is not made: the slot may serve
// another open by then.
TEST_F(SvPbc, AKeptCloseOfALinkThatEndedMeanwhileIsDropped) {
  CancelledOpenUp(kTablet);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    zivo_sv_pbc_cancel_timeout();
  }
  CloseEvt(kTablet);
  Forget();
  Connect(kTablet);
  zivo_sv_owner_retry_ends();
  EXPECT_TRUE(zivo::fake::sv_service.calls.empty());
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
}

}  // namespace
