/* The server's message access client module over a faked message access client service: the
 * service's API, the data channels, the stack's timers and the control socket are recorders,
 * so that a test sees what the module asks of the service, what it answers its client and which
 * channels it holds, and feeds it the service's events. The service's requests can be made to
 * find no buffer. */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bta/ma/bta_mce_api.h"
#include "bta/ma/bta_mce_ci.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "pool_drain.h"
#include "server/mce/zivo_sv_mce.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_task.h"
#include "sv_module_test.h"
#include "stack/btu/btu.h"
#include "udrv/uipc.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

struct Fakes {
  std::map<UINT8, bool> is_open;
  /* Transmit FIFOs (read by their thread) closed past the server task's close: data of the closed
   * opening that waits in its mailbox or room would then reach the channel's next opening. */
  int closes_past_task = 0;
  std::vector<TIMER_LIST_ENT *> started; /* the stack's quick timers started, in order */
  struct Report {
    UINT16 event;
    std::vector<UINT8> data;
  };
  std::vector<Report> timer_reports; /* what the timers reported to the server task */
};
Fakes f;

tBTA_STATUS Call(const std::string &name) {
  return zivo::fake::sv_service.Call(name);
}

}  // namespace

/* ---- the service ---- */
tBTA_STATUS BTA_MceEnable(tBTA_MCE_CBACK *, UINT8) {
  return Call("Enable");
}
tBTA_STATUS BTA_MceDisable(void) {
  return Call("Disable");
}
tBTA_STATUS BTA_MceMnStart(UINT8, const char *, tBTA_MA_SUPPORTED_FEATURES) {
  return Call("MnStart");
}
tBTA_STATUS BTA_MceMnStop(void) {
  return Call("MnStop");
}
tBTA_STATUS BTA_MceMnClose(tBTA_MA_SESS_HANDLE) {
  return Call("MnClose");
}
tBTA_STATUS BTA_MceDiscover(BD_ADDR) {
  return Call("Discover");
}
tBTA_STATUS BTA_MceOpen(BD_ADDR, tBTA_MA_INST_ID, UINT8) {
  return Call("Open");
}
tBTA_STATUS BTA_MceClose(tBTA_MA_SESS_HANDLE) {
  return Call("Close");
}
tBTA_STATUS BTA_MceAbort(BD_ADDR, tBTA_MA_INST_ID) {
  return Call("Abort");
}
tBTA_STATUS BTA_MceNotifReg(tBTA_MA_SESS_HANDLE, tBTA_MA_NOTIF_STATUS) {
  return Call("NotifReg");
}
tBTA_STATUS BTA_MceUpdateInbox(tBTA_MA_SESS_HANDLE) {
  return Call("UpdateInbox");
}
tBTA_STATUS BTA_MceSetFolder(tBTA_MA_SESS_HANDLE, tBTA_MA_DIR_NAV, const char *) {
  return Call("SetFolder");
}
tBTA_STATUS BTA_MceGetFolderList(tBTA_MA_SESS_HANDLE, UINT16, UINT16) {
  return Call("GetFolderList");
}
tBTA_STATUS BTA_MceGetMsgList(tBTA_MA_SESS_HANDLE, const char *,
                              const tBTA_MA_MSG_LIST_FILTER_PARAM *) {
  return Call("GetMsgList");
}
tBTA_STATUS BTA_MceGetMsg(tBTA_MA_SESS_HANDLE, const tBTA_MA_GET_MSG_PARAM *) {
  return Call("GetMsg");
}
tBTA_STATUS BTA_MceGetMASInstanceInfo(tBTA_MA_SESS_HANDLE, tBTA_MA_INST_ID) {
  return Call("GetMASInstanceInfo");
}
tBTA_STATUS BTA_MceSetMsgStatus(tBTA_MA_SESS_HANDLE, const tBTA_MA_MSG_HANDLE, tBTA_MA_STS_INDTR,
                                tBTA_MA_STS_VALUE) {
  return Call("SetMsgStatus");
}
tBTA_STATUS BTA_McePushMsg(tBTA_MA_SESS_HANDLE, const tBTA_MA_PUSH_MSG_PARAM *) {
  return Call("PushMsg");
}
void bta_mce_ci_write_msg(tBTA_MA_STATUS, UINT16, tBTA_MA_SESS_HANDLE) {}
void bta_mce_ci_read_upload_msg(tBTA_MA_STATUS, UINT16, UINT16, tBTA_MA_SESS_HANDLE) {}
void btu_start_quick_timer(TIMER_LIST_ENT *p_tle, UINT16, UINT32) {
  f.started.push_back(p_tle);
}
void btu_stop_quick_timer(TIMER_LIST_ENT *) {}

/* ---- the data channels ---- */
BOOLEAN UIPC_Open(tUIPC_CH_ID ch, tUIPC_RCV_CBACK *) {
  f.is_open[ch] = true;
  return TRUE;
}
void UIPC_Close(tUIPC_CH_ID ch) {
  f.is_open[ch] = false;
  if (ch >= UIPC_CH_ID_MCE_TX_FIRST && ch <= UIPC_CH_ID_MCE_TX_LAST)
    f.closes_past_task++;
}
BOOLEAN UIPC_Send(tUIPC_CH_ID, UINT16, UINT8 *, UINT16) {
  return TRUE;
}

/* ---- the server task ---- */
void zivo_sv_uipc_close(tUIPC_CH_ID ch) {
  f.is_open[ch] = false;
}
BOOLEAN zivo_sv_uipc_forward(tZIVO_MODULE_ID, UINT16, tUIPC_CH_ID, void *, UINT16) {
  return TRUE;
}
/* A timer's report takes a buffer to reach the server task: none while the pools are held. */
BOOLEAN zivo_sv_timer_forward(tZIVO_MODULE_ID, UINT16 event, void *p_data, UINT16 length) {
  void *p_msg = GKI_getbuf(length);
  if (p_msg == NULL)
    return FALSE;
  GKI_freebuf(p_msg);
  f.timer_reports.push_back({event, std::vector<UINT8>((UINT8 *)p_data, (UINT8 *)p_data + length)});
  return TRUE;
}

namespace {

const BD_ADDR kPhone = {1, 2, 3, 4, 5, 6};
constexpr UINT8 kInst = 3;
constexpr UINT16 kSession = 0x31;

template <class T>
std::vector<UINT8> Bytes(const T &rec) {
  return std::vector<UINT8>((const UINT8 *)&rec, (const UINT8 *)&rec + sizeof(rec));
}

class SvMce
    : public zivo::fake::SvModuleTest<zivo_sv_mce_hdlr, zivo_sv_bta_mce_evt_hdlr, tBTA_MCE> {
 protected:
  void SetUp() override {
    SvModuleTest::SetUp();
    f = Fakes();
    zivo_sv_mce_init();
    EnableReq();
    Evt(BTA_MCE_ENABLE_EVT, tBTA_MCE{});
    ASSERT_EQ(0, Status(ZIVO_MCE_MSGID_ENABLE_CMD));
    Forget();
  }
  void TearDown() override {
    zivo_sv_mce_client_disconnected(kOwner);
    EXPECT_EQ(0, f.closes_past_task) << "a transmit FIFO closed past the server task";
    SvModuleTest::TearDown();
  }
  static int OpenChannels() {
    int n = 0;
    for (auto &[ch, open] : f.is_open)
      n += open;
    return n;
  }
  static void EnableReq(tZIVO_CLIENT_NB client = kOwner) {
    Req(ZIVO_MCE_MSGID_ENABLE_CMD, std::vector<UINT8>(1, 0), client);
  }
  static void DisableReq() {
    Req(ZIVO_MCE_MSGID_DISABLE_CMD, std::vector<UINT8>(sizeof(tZIVO_MCE_DISABLE), 0));
  }
  static std::vector<UINT8> OpenReq(UINT8 inst = kInst) {
    tZIVO_MCE_OPEN req = {};
    bdcpy(req.bd_addr, kPhone);
    req.instance_id = inst;
    return Bytes(req);
  }
  static std::vector<UINT8> CancelReq(UINT8 inst = kInst) {
    tZIVO_MCE_CANCEL req = {};
    bdcpy(req.bd_addr, kPhone);
    req.instance_id = inst;
    return Bytes(req);
  }
  /* The service reports the session of instance `inst` of kPhone up, or its end. */
  static void OpenEvt(UINT16 session = kSession, UINT8 inst = kInst) {
    tBTA_MCE up = {};
    up.ma_open.session_id = session;
    up.ma_open.mas_inst_id = inst;
    bdcpy(up.ma_open.bd_addr, kPhone);
    Evt(BTA_MCE_MA_OPEN_EVT, up);
  }
  static void CloseEvt(UINT16 session = kSession, UINT8 inst = kInst) {
    tBTA_MCE closed = {};
    closed.ma_close.session_id = session;
    closed.ma_close.mas_inst_id = inst;
    bdcpy(closed.ma_close.bd_addr, kPhone);
    Evt(BTA_MCE_MA_CLOSE_EVT, closed);
  }
  /* The open of instance `inst`, asked and cancelled. */
  static void CancelledOpen(UINT8 inst = kInst) {
    Req(ZIVO_MCE_MSGID_OPEN_CMD, OpenReq(inst));
    Req(ZIVO_MCE_MSGID_CANCEL_CMD, CancelReq(inst));
  }
  /* The module's cancel timer: the one started, which is then forgotten. */
  static TIMER_LIST_ENT *TakeTimer() {
    EXPECT_EQ(1u, f.started.size());
    TIMER_LIST_ENT *p_tle = f.started.empty() ? nullptr : f.started[0];
    f.started.clear();
    return p_tle;
  }
  static void Fire(TIMER_LIST_ENT *p_tle) { ((tBTU_TIMER_CALLBACK *)p_tle->param)(p_tle); }
  /* The server task handles the first report of the module's timer. */
  static void HandleTimerReport() {
    zivo_sv_bta_mce_evt_hdlr(f.timer_reports[0].event, f.timer_reports[0].data.data(),
                             (UINT16)f.timer_reports[0].data.size());
  }
  /* The owner opens instance `inst` of the phone and cancels it (then `between` runs); the open
   * comes up anyway as `session`. The entry's close is then due from its timer. */
  static void CancelledOpenUp(UINT8 inst, UINT16 session, void (*between)() = [] {}) {
    CancelledOpen(inst);
    EXPECT_EQ(0, Status(ZIVO_MCE_MSGID_CANCEL_CMD));
    between();
    OpenEvt(session, inst);
  }
  /* Runs out the quick timer started last: its report. */
  static std::vector<UINT8> FireLastTimer() {
    EXPECT_FALSE(f.started.empty());
    if (f.started.empty())
      return {};
    TIMER_LIST_ENT *p_tle = f.started.back();
    f.started.clear();
    f.timer_reports.clear();
    Fire(p_tle);
    EXPECT_EQ(1u, f.timer_reports.size());
    return f.timer_reports.empty() ? std::vector<UINT8>{} : f.timer_reports.back().data;
  }
  static std::vector<UINT8> CloseReq() {
    tZIVO_MCE_CLOSE req = {};
    bdcpy(req.bd_addr, kPhone);
    req.session_handle = kSession;
    return Bytes(req);
  }
  static std::vector<UINT8> GetReq(UINT8 type) {
    tZIVO_MCE_GET req = {};
    req.type = type;
    bdcpy(req.bd_addr, kPhone);
    if (type == ZIVO_MCE_GET_MAS_INSTANCES)
      bdcpy(req.param.get_mas_instances.bd_addr, kPhone);
    else
      req.param.get_msg.session_handle = kSession; /* first in every session record */
    return Bytes(req);
  }
  static std::vector<UINT8> SetReq(UINT8 type) {
    tZIVO_MCE_SET req = {};
    req.type = type;
    bdcpy(req.bd_addr, kPhone);
    req.param.set_folder.session_handle = kSession;
    return Bytes(req);
  }
  /* The instance of kPhone open as kSession, its open posted and answered. */
  void Connect() {
    Req(ZIVO_MCE_MSGID_OPEN_CMD, OpenReq());
    ASSERT_EQ(0, Status(ZIVO_MCE_MSGID_OPEN_CMD));
    OpenEvt();
    Forget();
  }
  /* The service's answer to the request of a session, which ends it. */
  void Answered() {
    tBTA_MCE done = {};
    done.upd_ibx.session_id = kSession;
    Evt(BTA_MCE_UPDATE_INBOX_EVT, done);
  }
};

// A request that no buffer carried is answered "no resources" and leaves no mark: the same
// request asked again is posted and answered 0, not refused as pending.
TEST_F(SvMce, ARequestNotPostedIsRefusedAndTheSameRequestAgainIsServed) {
  Connect();
  UINT8 session[3] = {(UINT8)kSession, (UINT8)(kSession >> 8), 1};
  tZIVO_MCE_PUSHMSG push = {};
  push.session_handle = kSession;
  tZIVO_MCE_ABORT abort = {};
  bdcpy(abort.bd_addr, kPhone);
  abort.instance_id = kInst;
  struct Case {
    UINT16 id;
    std::vector<UINT8> payload;
    std::string call;
  } cases[] = {
      {ZIVO_MCE_MSGID_GET_CMD, GetReq(ZIVO_MCE_GET_MSG), "GetMsg"},
      {ZIVO_MCE_MSGID_GET_CMD, GetReq(ZIVO_MCE_GET_FOLDER_LIST), "GetFolderList"},
      {ZIVO_MCE_MSGID_GET_CMD, GetReq(ZIVO_MCE_GET_MSG_LIST), "GetMsgList"},
      {ZIVO_MCE_MSGID_GET_CMD, GetReq(ZIVO_MCE_GET_MAS_INST_INFO), "GetMASInstanceInfo"},
      {ZIVO_MCE_MSGID_GET_CMD, GetReq(ZIVO_MCE_GET_MAS_INSTANCES), "Discover"},
      {ZIVO_MCE_MSGID_SET_CMD, SetReq(ZIVO_MCE_SET_MSG_STATUS), "SetMsgStatus"},
      {ZIVO_MCE_MSGID_SET_CMD, SetReq(ZIVO_MCE_SET_FOLDER), "SetFolder"},
      {ZIVO_MCE_MSGID_UPDATE_INBOX_CMD, {session, session + 2}, "UpdateInbox"},
      {ZIVO_MCE_MSGID_NOTIFY_REG_CMD, {session, session + 3}, "NotifReg"},
      {ZIVO_MCE_MSGID_PUSH_MSG_CMD, Bytes(push), "PushMsg"},
      {ZIVO_MCE_MSGID_ABORT_CMD, Bytes(abort), "Abort"},
      {ZIVO_MCE_MSGID_CLOSE_CMD, CloseReq(), "Close"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    RefusedThenServed(c.id, c.payload, ZIVO_MCE_NO_RESOURCE, c.call);
    if (c.call == "Discover") {
      tBTA_MCE found = {};
      bdcpy(found.discover.bd_addr, kPhone);
      Evt(BTA_MCE_DISCOVER_EVT, found);
    } else if (c.call != "Abort" && c.call != "Close") {
      Answered();
    }
  }
}

// An open that no buffer carried gives back its entry, its slot and the slot's two data
// channels: the same open asked again is posted and answered 0.
TEST_F(SvMce, AnOpenNotPostedGivesBackItsEntrySlotAndChannels) {
  ExpectRefused(ZIVO_MCE_MSGID_OPEN_CMD, OpenReq(), ZIVO_MCE_NO_RESOURCE);
  EXPECT_EQ(0, OpenChannels());
  Req(ZIVO_MCE_MSGID_OPEN_CMD, OpenReq());
  EXPECT_EQ(0, Status(ZIVO_MCE_MSGID_OPEN_CMD));
  EXPECT_EQ(std::vector<std::string>{"Open"}, zivo::fake::sv_service.calls);
  EXPECT_EQ(2, OpenChannels());
}

// A cancel or a disable whose close no buffer carried is refused and the session stays open
// and served; the disable asked again ends it.
TEST_F(SvMce, ACancelOrDisableNotPostedLeavesTheSessionOpen) {
  Connect();
  ExpectRefused(ZIVO_MCE_MSGID_CANCEL_CMD, CancelReq(), ZIVO_MCE_NO_RESOURCE);
  ExpectRefused(ZIVO_MCE_MSGID_DISABLE_CMD, std::vector<UINT8>(sizeof(tZIVO_MCE_DISABLE), 0),
                ZIVO_MCE_NO_RESOURCE);
  EXPECT_EQ(2, OpenChannels());
  EnableReq(kOther);
  EXPECT_EQ(ZIVO_MCE_ALREADY_OWNED, Status(ZIVO_MCE_MSGID_ENABLE_CMD, kOther));
  Req(ZIVO_MCE_MSGID_GET_CMD, GetReq(ZIVO_MCE_GET_MSG));
  EXPECT_EQ(0, Status(ZIVO_MCE_MSGID_GET_CMD));
  Answered();
  DisableReq();
  EXPECT_EQ(0, Status(ZIVO_MCE_MSGID_DISABLE_CMD));
  EXPECT_EQ(0, OpenChannels());
  CloseEvt();
  EXPECT_EQ((std::vector<std::string>{"GetMsg", "Close", "Disable"}), zivo::fake::sv_service.calls);
}

// An enable that no buffer carried is refused and takes no owner: another client may enable.
TEST_F(SvMce, AnEnableNotPostedTakesNoOwner) {
  DisableReq();
  Evt(BTA_MCE_DISABLE_EVT, tBTA_MCE{});
  zivo::fake::SvRecorderReset();
  ExpectRefused(ZIVO_MCE_MSGID_ENABLE_CMD, std::vector<UINT8>(1, 0), ZIVO_MCE_NO_RESOURCE, kOther);
  zivo::fake::SvRecorderReset();
  EnableReq(kOwner);
  EXPECT_EQ(-1, Status(ZIVO_MCE_MSGID_ENABLE_CMD));  // answered by the enable event
  Evt(BTA_MCE_ENABLE_EVT, tBTA_MCE{});
  EXPECT_EQ(0, Status(ZIVO_MCE_MSGID_ENABLE_CMD));
}

// The close of a cancelled open acts on that open only: a report of the entry's timer still on
// its way, or a close kept while dry, when that open's link went and the next cancelled open came
// up in the entry, leaves that one to its own delay.
TEST_F(SvMce, ACancelledOpensCloseIsNotTheNextOpensOfTheEntry) {
  constexpr UINT8 kInst2 = 4;
  constexpr UINT16 kSession2 = 0x32;
  Connect();
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "a close kept while dry" : "a late timer report");
    CancelledOpenUp(kInst2, kSession2);
    std::vector<UINT8> first = FireLastTimer();
    if (kept) {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      zivo_sv_bta_mce_evt_hdlr(ZIVO_SV_MCE_CANCEL_TOUT_EVT, first.data(), (UINT16)first.size());
      zivo_sv_owner_retry_ends();
    }
    CloseEvt(kSession2, kInst2);
    CancelledOpenUp(kInst2, kSession2 + 1);
    Forget();
    if (!kept)
      zivo_sv_bta_mce_evt_hdlr(ZIVO_SV_MCE_CANCEL_TOUT_EVT, first.data(), (UINT16)first.size());
    zivo_sv_owner_retry_ends();
    EXPECT_TRUE(zivo::fake::sv_service.calls.empty()) << "closed before its own delay";
    std::vector<UINT8> own = FireLastTimer();
    zivo_sv_bta_mce_evt_hdlr(ZIVO_SV_MCE_CANCEL_TOUT_EVT, own.data(), (UINT16)own.size());
    EXPECT_EQ(std::vector<std::string>{"Close"}, zivo::fake::sv_service.calls);
    EXPECT_FALSE(zivo_sv_owner_ends_owed());
    CloseEvt(kSession2 + 1, kInst2);
  }
}

// The posts the module makes on its own while the pools are dry are kept and made once a buffer
// is free: the close of a cancelled open that came up anyway, 500 ms later (else that session
// stays up and the disable waiting for it never comes), and the owner's disable that waited for
// the last close (else the module never disables).
TEST_F(SvMce, APostOfItsOwnThatFindsTheServiceDryIsMadeOnceABufferIsFree) {
  constexpr UINT8 kInst2 = 4;
  constexpr UINT16 kSession2 = 0x32;
  Connect();
  CancelledOpenUp(kInst2, kSession2, [] {
    DisableReq();
    EXPECT_EQ(0, Status(ZIVO_MCE_MSGID_DISABLE_CMD));
  });
  Forget();
  std::vector<UINT8> id = FireLastTimer();

  MadeWhileDry([&id] {
    zivo_sv_bta_mce_evt_hdlr(ZIVO_SV_MCE_CANCEL_TOUT_EVT, id.data(), (UINT16)id.size());
    CloseEvt();
  });
  RetryKept();
  EXPECT_EQ(std::vector<std::string>{"Close"}, zivo::fake::sv_service.calls);

  WhileDry([] { CloseEvt(kSession2, kInst2); });
  EXPECT_EQ(std::vector<std::string>{"Close"}, zivo::fake::sv_service.calls);
  RetryKept();
  EXPECT_EQ((std::vector<std::string>{"Close", "Disable"}), zivo::fake::sv_service.calls);
  EXPECT_FALSE(zivo_sv_owner_ends_owed());
  Evt(BTA_MCE_DISABLE_EVT, tBTA_MCE{});
  Forget();
  EnableReq(kOther);
  EXPECT_EQ(-1, Status(ZIVO_MCE_MSGID_ENABLE_CMD, kOther));  // taken: answered by the event
}

// A report of the module's timer (the stack task's) that finds the pools dry is not lost: the
// timer runs again a little later, and its report then reaches the server task, which closes
// the cancelled open that came up (else that session would stay up for good).
TEST_F(SvMce, ATimerReportThatFindsNoBufferRunsTheTimerAgain) {
  CancelledOpen();
  OpenEvt();
  Forget();
  TIMER_LIST_ENT *p_tle = TakeTimer();
  ASSERT_NE(nullptr, p_tle);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Fire(p_tle);
  }
  EXPECT_TRUE(f.timer_reports.empty());
  ASSERT_EQ(std::vector<TIMER_LIST_ENT *>{p_tle}, f.started);
  Fire(p_tle);
  ASSERT_EQ(1u, f.timer_reports.size());
  HandleTimerReport();
  EXPECT_EQ(std::vector<std::string>{"Close"}, zivo::fake::sv_service.calls);
}

// The report of a cancelled open's timer that was on its way when the peer closed that open
// names an entry the next open may have taken: an open cancelled again, not come up yet, is
// left to its own timer (else it is marked closing, and when it comes up the client that
// cancelled it is told it opened and the session stays up).
TEST_F(SvMce, ALateCancelReportLeavesTheNextCancelledOpenToItsOwnTimer) {
  CancelledOpen();
  OpenEvt();
  TIMER_LIST_ENT *p_tle = TakeTimer();
  ASSERT_NE(nullptr, p_tle);
  Fire(p_tle);
  ASSERT_EQ(1u, f.timer_reports.size());
  /* The peer closes the open before the report is handled; the next open takes the entry. */
  CloseEvt();
  CancelledOpen();
  EXPECT_EQ(0, Status(ZIVO_MCE_MSGID_CANCEL_CMD));
  Forget();
  HandleTimerReport();
  EXPECT_TRUE(zivo::fake::sv_service.calls.empty());
  OpenEvt(kSession + 1);
  EXPECT_FALSE(zivo::fake::SvGotEvent(kOwner, ZIVO_MCE_MSGID_OPEN_EVT));
  ASSERT_EQ(std::vector<TIMER_LIST_ENT *>{p_tle}, f.started);
  f.timer_reports.clear();
  Fire(p_tle);
  ASSERT_EQ(1u, f.timer_reports.size());
  HandleTimerReport();
  EXPECT_EQ(std::vector<std::string>{"Close"}, zivo::fake::sv_service.calls);
}

}  // namespace
