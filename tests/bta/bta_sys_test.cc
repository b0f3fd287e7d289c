// The system manager: routing of the application mailbox, the hardware state machine, the
// one-second timers and the helpers.
#include <string>

#include "bta/fm/bta_fm_int.h"
#include "bta/gps/bta_gps_api.h"
#include "bta/sys/bta_sys_ci.h"
#include "bta/sys/bta_sys_kept.h"
#include "bta/sys/bta_sys_link.h"
#include "bta_test_util.h"
#include "pool_drain.h"

using namespace btatest;

namespace {

int handled;
BOOLEAN keep_buffer;
BOOLEAN Handler(BT_HDR *) {
  handled++;
  return !keep_buffer;
}
int fm_disabled;
void FmDisable(void) {
  fm_disabled++;
}
const tBTA_SYS_REG test_reg = {Handler, nullptr};
const tBTA_SYS_REG fm_reg = {Handler, FmDisable};

std::vector<tBTA_SYS_HW_EVT> fm_hw;
void FmHwCback(tBTA_SYS_HW_EVT status) {
  fm_hw.push_back(status);
}

void PostHw(UINT16 event, tBTA_SYS_HW_MODULE module) {
  tBTA_SYS_HW_MSG *p = (tBTA_SYS_HW_MSG *)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
  p->hdr.event = event;
  p->hw_module = module;
  bta_sys_sendmsg(p);
}

void Post(UINT16 event) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  p->event = event;
  bta_sys_event(p);
}

class SysTest : public BtaTest {
 protected:
  void SetUp() override {
    BtaTest::SetUp();
    handled = 0;
    keep_buffer = FALSE;
    fm_disabled = 0;
    fm_hw.clear();
  }
  /* Bluetooth and FM on, the controller goes down: the recovery's error event, as posted. */
  void DownWithFmOn(BT_HDR **p) {
    Enable();
    bta_sys_hw_register(BTA_SYS_HW_FMRX, FmHwCback);
    PostHw(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_FMRX);
    Run();
    ASSERT_EQ(bta_sys_hw_module_active(), 0x3u);
    btafake::g.dev_status_cb(BTM_DEV_STATUS_DOWN);
    *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
    ASSERT_TRUE(*p);
  }
  /* The events posted to the stack task since the last look, their buffers freed. */
  static std::vector<UINT16> Posted() {
    std::vector<UINT16> posted;
    while (BT_HDR *q = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2)) {
      posted.push_back(q->event);
      GKI_freebuf(q);
    }
    return posted;
  }
  /* One period of the system timer passes. */
  static void TimerPeriod() {
    for (int i = 0; i < 99; i++)
      GKI_get_tick_count();
    if (zivo::fake::TimerRunning(kStackTask, TIMER_1))
      bta_sys_timer_update();
  }
};

// Events above id 49 and events of an id without a handler are freed unhandled; a module that
// deregistered still gets its events; a handler that keeps the buffer owns it.
TEST_F(SysTest, RoutingFreesWhatNoHandlerTakes) {
  bta_sys_register(4, &test_reg);
  Post(0x3200);
  Post(0x0300);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(zivo::fake::Outstanding(), 0);

  bta_sys_deregister(4);
  EXPECT_FALSE(bta_sys_is_register(4));
  Post(0x0401);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(zivo::fake::Outstanding(), 0);

  keep_buffer = TRUE;
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  p->event = 0x0402;
  bta_sys_event(p);
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(zivo::fake::Outstanding(), 1);
  GKI_freebuf(p);
}

// The call-ins' answers, for three records of one module: while one is kept, the next ones wait
// behind it even once buffers are free, and all reach the module in the order they were taken; a
// record with an answer kept gets no second one, and one whose request ended gets none; with
// nothing kept, answers take pool buffers again.
TEST_F(SysTest, CallInAnswersReachTheModuleInTheOrderTaken) {
  static std::vector<UINT16> seen;
  seen.clear();
  static const tBTA_SYS_REG reg = {[](BT_HDR *p) -> BOOLEAN {
                                     seen.push_back(p->layer_specific);
                                     return TRUE;
                                   },
                                   nullptr};
  bta_sys_register(4, &reg);
  auto answer = [](UINT16 record) {
    void *p = bta_sys_ci_getbuf(sizeof(BT_HDR), 0x0401, record, BTA_SYS_CI_KEY(4, record));
    if (p != nullptr)
      bta_sys_ci_send(p);
    return p != nullptr;
  };
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_TRUE(answer(1));
    EXPECT_TRUE(answer(3));
  }
  EXPECT_TRUE(answer(2));
  EXPECT_FALSE(answer(1)); /* one is kept for it already */
  bta_sys_ci_drop(BTA_SYS_CI_KEY(4, 3));
  EXPECT_TRUE(Run().empty()); /* none overtook the kept ones through the mailbox */
  btafake::Settle();
  EXPECT_EQ(seen, (std::vector<UINT16>{1, 2}));
  EXPECT_FALSE(bta_sys_ci_kept());
  EXPECT_TRUE(answer(3));
  EXPECT_EQ(Run(), (std::vector<UINT16>{0x0401}));
  EXPECT_EQ(seen, (std::vector<UINT16>{1, 2, 3}));
}

// The device manager's dispatcher runs events up to 64 and frees the rest untouched.
TEST_F(SysTest, DeviceManagerIgnoresEventsPastItsTable) {
  Enable();
  btafake::g.calls.clear();
  Post(0x0141);
  Post(BTA_ID_DM << 8 | 0xFF);
  EXPECT_TRUE(btafake::g.calls.empty());
  EXPECT_EQ(zivo::fake::Outstanding(), 0);
}

// FM enabled while Bluetooth is on gets ON at once without a second power-on; Bluetooth
// disabled while FM still needs power is reported OFF at once, and the FM receiver module
// (id 38, inside the Bluetooth range) is disabled with it.
TEST_F(SysTest, SharedPowerBetweenHardwareModules) {
  Enable();
  ASSERT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON);
  bta_sys_register(BTA_ID_FM, &fm_reg);
  bta_sys_hw_register(BTA_SYS_HW_FMRX, FmHwCback);
  PostHw(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_FMRX);
  std::vector<UINT16> seen = Run();
  EXPECT_EQ(seen, (std::vector<UINT16>{BTA_SYS_API_ENABLE_EVT}));  // no power-on answer
  EXPECT_EQ(fm_hw, (std::vector<tBTA_SYS_HW_EVT>{BTA_SYS_HW_ON_EVT}));
  EXPECT_EQ(bta_sys_hw_module_active(), 0x3u);

  ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
  Run();
  Seconds(1);
  EXPECT_GT(fm_disabled, 0);
  ASSERT_EQ(sec_evts.size(), 1u);
  EXPECT_EQ(sec_evts[0].event, BTA_DM_DISABLE_EVT);
  EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON);
  EXPECT_EQ(bta_sys_hw_module_active(), 0x2u);
}

// The controller going down while on disables and enables again what was active.
TEST_F(SysTest, DeviceDownRestartsActiveModules) {
  Enable();
  ASSERT_TRUE(btafake::g.dev_status_cb);
  btafake::g.dev_status_cb(BTM_DEV_STATUS_DOWN);
  BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->event, BTA_SYS_ERROR_EVT);
  bta_sys_event(p);
  EXPECT_EQ(Posted(), (std::vector<UINT16>{BTA_DM_API_DISABLE_EVT, BTA_DM_API_ENABLE_EVT}));
  // A command time-out posts nothing.
  btafake::g.dev_status_cb(BTM_DEV_STATUS_CMD_TOUT);
  EXPECT_EQ(zivo::fake::MboxCount(kStackTask, TASK_MBOX_2), 0u);
}

// The recovery's disables and enables that found the pools dry are posted once a buffer is
// free, in the recovery's order (else Bluetooth or the FM receiver stays off for good); a
// module's enable never goes ahead of its disable.
TEST_F(SysTest, DeviceDownRecoveryWhileDryIsPostedOnceABufferIsFree) {
  BT_HDR *p = nullptr;
  ASSERT_NO_FATAL_FAILURE(DownWithFmOn(&p));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_sys_event(p);
    TimerPeriod();
  }
  EXPECT_TRUE(Posted().empty());
  for (int s = 0; s < 2; s++)
    TimerPeriod();
  EXPECT_EQ(Posted(), (std::vector<UINT16>{BTA_DM_API_DISABLE_EVT, BTA_FM_API_DISABLE_EVT,
                                           BTA_DM_API_ENABLE_EVT, BTA_FM_API_ENABLE_EVT}));
}

// A client's disable of FM while the recovery still owes FM's enable takes over: the recovery's
// late enable would switch FM back on against the client's word.
TEST_F(SysTest, AClientsDisableDuringTheRecoveryIsNotUndoneByItsLateEnable) {
  BT_HDR *p = nullptr;
  ASSERT_NO_FATAL_FAILURE(DownWithFmOn(&p));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_sys_event(p);
  }
  ASSERT_EQ(BTA_FmDisable(), BTA_SUCCESS); /* the client's */
  EXPECT_EQ(Posted(), std::vector<UINT16>{BTA_FM_API_DISABLE_EVT});
  for (int s = 0; s < 3; s++)
    TimerPeriod();
  EXPECT_EQ(Posted(), (std::vector<UINT16>{BTA_DM_API_DISABLE_EVT, BTA_DM_API_ENABLE_EVT}));
}

// Bluetooth's enable and the disable of FM, the last module on, reach the system manager in
// either order: FM alone is told the hardware is off, the device manager's enable is served
// (kept while the hardware is stopping, then switched on again for Bluetooth, not for FM), and
// Bluetooth's disable then switches the hardware off with nothing else counted on.
TEST_F(SysTest, AnEnableWhileAnotherModuleSwitchesTheHardwareOffIsServed) {
  for (bool enable_first : {true, false}) {
    SCOPED_TRACE(enable_first ? "enable first" : "FM's disable first");
    SetUp();
    /* Like the modules, FM's callback is registered for one answer. */
    static auto fm_once = [](tBTA_SYS_HW_EVT status) {
      fm_hw.push_back(status);
      bta_sys_hw_unregister(BTA_SYS_HW_FMRX);
    };
    bta_sys_hw_register(BTA_SYS_HW_FMRX, fm_once);
    PostHw(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_FMRX);
    Run();
    ASSERT_EQ(bta_sys_hw_module_active(), 0x2u);
    ASSERT_EQ(fm_hw, std::vector<tBTA_SYS_HW_EVT>{BTA_SYS_HW_ON_EVT});
    fm_hw.clear();

    bta_sys_hw_register(BTA_SYS_HW_FMRX, fm_once);
    if (enable_first) {
      /* The enable reaches the system manager once it is stopping: FM's disable goes ahead of
       * the device manager's hardware request, its end behind it. */
      ASSERT_EQ(BTA_EnableBluetooth(SecCback), BTA_SUCCESS);
      PostHw(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_FMRX);
    } else {
      /* The end of FM's disable goes ahead of the device manager's hardware request. */
      PostHw(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_FMRX);
      ASSERT_EQ(BTA_EnableBluetooth(SecCback), BTA_SUCCESS);
    }
    Run();
    EXPECT_EQ(fm_hw, std::vector<tBTA_SYS_HW_EVT>{BTA_SYS_HW_OFF_EVT});
    ASSERT_EQ(sec_evts.size(), 1u);
    EXPECT_EQ(sec_evts[0].event, BTA_DM_ENABLE_EVT);
    EXPECT_EQ(sec_evts[0].data.enable.status, BTA_SUCCESS);
    EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON);
    EXPECT_EQ(bta_sys_hw_module_active(), 0x1u);

    sec_evts.clear();
    ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
    Run();
    Seconds(1);
    ASSERT_EQ(sec_evts.size(), 1u);
    EXPECT_EQ(sec_evts[0].event, BTA_DM_DISABLE_EVT);
    EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_OFF);
    EXPECT_EQ(bta_sys_hw_module_active(), 0u);
  }
}

// An enable kept while the hardware is stopping, then its module's disable before the hardware is
// off: the enable is withdrawn and its module told the hardware is off; the hardware is not
// switched on again for it.
TEST_F(SysTest, AnEnableKeptWhileStoppingIsWithdrawnByItsDisable) {
  static std::vector<tBTA_SYS_HW_EVT> bt_hw;
  bt_hw.clear();
  PostHw(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_FMRX);
  Run();
  ASSERT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON);
  bta_sys_hw_register(BTA_SYS_HW_FMRX, FmHwCback);
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH,
                      [](tBTA_SYS_HW_EVT status) { bt_hw.push_back(status); });
  fm_hw.clear();
  PostHw(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_FMRX);
  PostHw(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_BLUETOOTH);
  PostHw(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_BLUETOOTH);
  Run();
  EXPECT_EQ(bt_hw, std::vector<tBTA_SYS_HW_EVT>{BTA_SYS_HW_OFF_EVT});
  EXPECT_EQ(fm_hw, std::vector<tBTA_SYS_HW_EVT>{BTA_SYS_HW_OFF_EVT});
  EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_OFF);
  EXPECT_EQ(bta_sys_hw_module_active(), 0u);
}

// The whole power cycle of Bluetooth alone: off after the disable, on again after an enable.
TEST_F(SysTest, BluetoothPowerCycle) {
  Enable();
  ASSERT_EQ(BTA_DisableBluetooth(), BTA_SUCCESS);
  Run();
  Seconds(1);
  EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_OFF);
  ASSERT_EQ(sec_evts.size(), 1u);
  EXPECT_EQ(sec_evts[0].event, BTA_DM_DISABLE_EVT);
  Enable();
  EXPECT_EQ(bta_sys_hw_state(), BTA_SYS_HW_ON);
}

// GPS without a callback: its reports are dropped rather than called through null. An enable
// that no buffer carried leaves GPS unregistered and off.
TEST_F(SysTest, GpsWithoutCallback) {
  Enable();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_NE(BTA_GpsEnable(nullptr), BTA_SUCCESS);
  }
  Run();
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_GPS));
  EXPECT_EQ(bta_sys_hw_module_active(), 0x1u);
  ASSERT_EQ(BTA_GpsEnable(nullptr), BTA_SUCCESS);
  Run();
  EXPECT_EQ(bta_sys_hw_module_active(), 0x9u);
  BTA_GpsDisable();
  Run();
  EXPECT_EQ(bta_sys_hw_module_active(), 0x1u);
}

int timer_fired;
void TimerCback(void *) {
  timer_fired++;
}

// A 100 ms timer fires at the next one-second tick; a callback is run in place of the event;
// the GKI timer stops with the last entry.
TEST_F(SysTest, TimersHaveOneSecondPrecision) {
  timer_fired = 0;
  TIMER_LIST_ENT with_cb = {}, with_evt = {};
  with_cb.p_cback = TimerCback;
  bta_sys_start_timer(&with_cb, 0x0401, 100);
  bta_sys_start_timer(&with_evt, 0x0402, 100);
  EXPECT_TRUE(zivo::fake::TimerRunning(kStackTask, TIMER_1));
  bta_sys_timer_update();  // an early tick: 10 ms passed
  EXPECT_EQ(timer_fired, 0);
  EXPECT_EQ(zivo::fake::MboxCount(kStackTask, TASK_MBOX_2), 0u);
  for (int i = 0; i < 99; i++)
    GKI_get_tick_count();
  bta_sys_timer_update();
  EXPECT_EQ(timer_fired, 1);
  BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->event, 0x0402);
  EXPECT_EQ(p->layer_specific, 0);
  GKI_freebuf(p);
  EXPECT_EQ(zivo::fake::MboxCount(kStackTask, TASK_MBOX_2), 0u);
  bta_sys_timer_update();
  EXPECT_FALSE(zivo::fake::TimerRunning(kStackTask, TIMER_1));
}

// A timer whose expiry finds no buffer to carry its event is heard once buffers return, at a
// later period; one stopped or started again meanwhile is not heard for the expiry it missed.
TEST_F(SysTest, TimerExpiryThatFindsNoBufferIsHeardLater) {
  TIMER_LIST_ENT kept = {}, stopped = {}, restarted = {};
  bta_sys_start_timer(&kept, 0x0403, 100);
  bta_sys_start_timer(&stopped, 0x0404, 100);
  bta_sys_start_timer(&restarted, 0x0405, 100);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    TimerPeriod();
    TimerPeriod();
  }
  EXPECT_TRUE(Posted().empty());
  bta_sys_stop_timer(&stopped);
  bta_sys_start_timer(&restarted, 0x0406, 3000);
  TimerPeriod();
  EXPECT_EQ(Posted(), std::vector<UINT16>{0x0403});
  TimerPeriod();
  EXPECT_TRUE(Posted().empty());
  for (int i = 0; i < 3; i++)
    TimerPeriod();
  EXPECT_EQ(Posted(), std::vector<UINT16>{0x0406});
  TimerPeriod();
  EXPECT_FALSE(zivo::fake::TimerRunning(kStackTask, TIMER_1));
}

// An entry that waits for a buffer goes back in front of a later one without moving it: the
// 2500 ms timer still runs out at the third period. While only the waiting entry is left, the
// one-second GKI timer keeps running, and one period is all it waits, whatever the drain.
TEST_F(SysTest, TimerWaitingForBufferKeepsOthersOnTime) {
  TIMER_LIST_ENT waiting = {}, later = {};
  bta_sys_start_timer(&waiting, 0x0407, 100);
  bta_sys_start_timer(&later, 0x0408, 2500);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    TimerPeriod();
    EXPECT_TRUE(zivo::fake::TimerRunning(kStackTask, TIMER_1));
  }
  EXPECT_TRUE(Posted().empty());
  TimerPeriod();
  EXPECT_EQ(Posted(), std::vector<UINT16>{0x0407});
  TimerPeriod();
  EXPECT_EQ(Posted(), std::vector<UINT16>{0x0408});
  EXPECT_FALSE(zivo::fake::TimerRunning(kStackTask, TIMER_1));

  bta_sys_start_timer(&waiting, 0x0409, 100);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    for (int i = 0; i < 3; i++) {
      TimerPeriod();
      EXPECT_TRUE(zivo::fake::TimerRunning(kStackTask, TIMER_1));
    }
  }
  TimerPeriod();
  EXPECT_EQ(Posted(), std::vector<UINT16>{0x0409});
  EXPECT_FALSE(zivo::fake::TimerRunning(kStackTask, TIMER_1));
}

/* The list of kept port events of the block whose timer posts, when it has one. */
tBTU_PEND *timer_block_pend = nullptr;
void PostingCback(void *p) {
  TIMER_LIST_ENT *p_tle = (TIMER_LIST_ENT *)p;
  bta_sys_timer_post(p_tle, (UINT32)p_tle->param, timer_block_pend);
}

// A module's own expiry callback posts through the list: one that finds no buffer is heard a
// period later with its word, whether it ran from the list or from the module; a stopped one
// is not.
TEST_F(SysTest, CallbackTimerPostThatFindsNoBufferIsHeardLater) {
  TIMER_LIST_ENT kept = {}, stopped = {}, direct = {};
  for (TIMER_LIST_ENT *p : {&kept, &stopped, &direct}) {
    p->p_cback = PostingCback;
    p->param = 0x55;
  }
  bta_sys_start_timer(&kept, 0x040A, 100);
  bta_sys_start_timer(&stopped, 0x040B, 100);
  direct.event = 0x040C;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    TimerPeriod();
    direct.p_cback(&direct);
  }
  EXPECT_TRUE(Posted().empty());
  bta_sys_stop_timer(&stopped);
  TimerPeriod();
  std::vector<BT_HDR> heard;
  while (BT_HDR *q = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2)) {
    heard.push_back(*q);
    GKI_freebuf(q);
  }
  ASSERT_EQ(2u, heard.size());
  EXPECT_EQ(0x040A, heard[0].event);
  EXPECT_EQ(0x040C, heard[1].event);
  for (const BT_HDR &h : heard)
    EXPECT_EQ(0x55, h.layer_specific);
  TimerPeriod();
  EXPECT_FALSE(zivo::fake::TimerRunning(kStackTask, TIMER_1));
}

TEST(Utl, Str2Int) {
  struct {
    const char *s;
    INT16 v;
  } cases[] = {{"  12", 12}, {"0", 0},      {"32767", 32767}, {"", -1},
               {"12a", -1},  {"32768", -1}, {" ", -1},        {"-1", -1}};
  for (const auto &c : cases)
    EXPECT_EQ(utl_str2int(c.s), c.v) << '"' << c.s << '"';
}

// Cut at the first invalid sequence: a 4-byte one, a stray continuation byte, a sequence that
// crosses the limit, a missing continuation byte.
TEST(Utl, CheckUtf8) {
  struct {
    std::string in;
    UINT16 max_len;
    bool ok;
    std::string out;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC", 20, true, "a\xC3\xA9\xE2\x82\xAC"},
      {"ab\xF0\x9F\x98\x80z", 20, false, "ab"},
      {"a\x80z", 20, false, "a"},
      {"ab\xE2\x82\xAC", 4, false, "ab"},
      {"a\xC3z", 20, false, "a"},
      {"abc", 2, true, "abc"},
  };
  for (const auto &c : cases) {
    std::string buf = c.in;
    buf.push_back('\0');
    EXPECT_EQ(utl_check_utf8(buf.data(), c.max_len), c.ok) << c.in;
    EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
  }
}

TEST(Utl, StringHelpers) {
  EXPECT_EQ(utl_strucmp("AT+CMD", "at+cmd=1"), 0);
  EXPECT_EQ(utl_strucmp("AT+CMD", "at+c"), 1);
  EXPECT_EQ(utl_strucmp("AT", "AX"), -1);
  char s[8];
  EXPECT_EQ(utl_itoa(0, s), 1);
  EXPECT_STREQ(s, "0");
  EXPECT_EQ(utl_itoa(65535, s), 5);
  EXPECT_STREQ(s, "65535");
  EXPECT_TRUE(utl_isintstr("12;3"));
  EXPECT_FALSE(utl_isintstr("1a"));
  EXPECT_TRUE(utl_isdialstr("+12#*ABCpPwW;"));
  EXPECT_FALSE(utl_isdialstr("12D"));
}

}  // namespace

namespace {

struct ConnCall {
  char hook;
  UINT8 status, id, app_id;
  bool operator==(const ConnCall &o) const {
    return hook == o.hook && status == o.status && id == o.id && app_id == o.app_id;
  }
};
std::vector<ConnCall> conn_calls;
void Rm(tBTA_SYS_CONN_STATUS s, UINT8 id, UINT8 app, BD_ADDR) {
  conn_calls.push_back({'r', s, id, app});
}
void Pm(tBTA_SYS_CONN_STATUS s, UINT8 id, UINT8 app, BD_ADDR) {
  conn_calls.push_back({'p', s, id, app});
}
void Sco(tBTA_SYS_CONN_STATUS s, UINT8 id, UINT8 app, BD_ADDR) {
  conn_calls.push_back({'s', s, id, app});
}
void Coll(tBTA_SYS_CONN_STATUS s, UINT8 id, UINT8 app, BD_ADDR) {
  conn_calls.push_back({'c', s, id, app});
}
void Coll2(tBTA_SYS_CONN_STATUS s, UINT8 id, UINT8 app, BD_ADDR) {
  conn_calls.push_back({'C', s, id, app});
}
BOOLEAN vs_answer;
BOOLEAN Vs(UINT16 evt, void *) {
  conn_calls.push_back({'v', UINT8(evt), 0, 0});
  return vs_answer;
}
int sync_regs;
void SyncReg(UINT8, tBTA_SYS_SYNC_REQ_CBACK *) {
  sync_regs++;
}
void SyncReg2(UINT8, tBTA_SYS_SYNC_REQ_CBACK *) {
  sync_regs += 10;
}
void SyncReg3(UINT8, tBTA_SYS_SYNC_REQ_CBACK *) {
  sync_regs += 100;
}

// Reports reach the hooks installed for them; nothing happens without hooks.
TEST_F(SysTest, ConnectionManagerHooks) {
  conn_calls.clear();
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  bta_sys_conn_open(17, 1, peer);  // no hooks yet
  EXPECT_TRUE(conn_calls.empty());

  bta_sys_rm_register(Rm);
  bta_sys_pm_register(Pm);
  bta_sys_sco_register(Sco);
  bta_sys_conn_open(17, 1, peer);
  bta_sys_sco_open(BTA_ID_AG, 2, peer);  // the audio gateway reaches the power manager only
  bta_sys_sco_open(BTA_ID_HS, 3, peer);
  EXPECT_EQ(conn_calls, (std::vector<ConnCall>{{'r', BTA_SYS_CONN_OPEN, 17, 1},
                                               {'p', BTA_SYS_CONN_OPEN, 17, 1},
                                               {'p', BTA_SYS_SCO_OPEN, BTA_ID_AG, 2},
                                               {'s', BTA_SYS_SCO_OPEN, 1, 3},
                                               {'p', BTA_SYS_SCO_OPEN, BTA_ID_HS, 3}}));

  // A vendor handler that answers TRUE keeps the idle report from the power manager.
  conn_calls.clear();
  bta_sys_vs_register(Vs);
  vs_answer = TRUE;
  bta_sys_idle(17, 1, peer);
  vs_answer = FALSE;
  bta_sys_idle(17, 1, peer);
  EXPECT_EQ(conn_calls, (std::vector<ConnCall>{{'r', BTA_SYS_CONN_IDLE, 17, 1},
                                               {'v', BTA_VS_TBFC_ENB_CHECK_EVT, 0, 0},
                                               {'r', BTA_SYS_CONN_IDLE, 17, 1},
                                               {'v', BTA_VS_TBFC_ENB_CHECK_EVT, 0, 0},
                                               {'p', BTA_SYS_CONN_IDLE, 17, 1}}));

  // Five collision slots: a sixth id is dropped, an id registering again replaces in place.
  conn_calls.clear();
  for (UINT8 id = 1; id <= 6; id++)
    bta_sys_collision_register(id, Coll);
  bta_sys_collision_register(3, Coll2);
  bta_sys_notify_collision(peer);
  EXPECT_EQ(conn_calls,
            (std::vector<ConnCall>{
                {'c', 0, 0, 0}, {'c', 0, 0, 0}, {'C', 0, 0, 0}, {'c', 0, 0, 0}, {'c', 0, 0, 0}}));

  // Two sync-register slots: a third callback is dropped.
  sync_regs = 0;
  bta_sys_sync_cback_register(SyncReg);
  bta_sys_sync_cback_register(SyncReg);
  bta_sys_sync_cback_register(SyncReg2);
  bta_sys_sync_cback_register(SyncReg3);
  bta_sys_sync_register(0, nullptr);
  EXPECT_EQ(sync_regs, 11);
}

// ---- module events kept while the pools are dry (bta_sys_kept.h) ----

constexpr UINT8 kKeptId = 49; /* a module id no module uses */
struct Heard {
  UINT16 event;
  std::vector<UINT8> bytes;
};
std::vector<Heard> kept_heard;
BOOLEAN KeptHandler(BT_HDR *p_msg) {
  /* The whole record the list keeps, as the handler sees it in place. */
  const UINT8 *p = (const UINT8 *)p_msg;
  kept_heard.push_back({p_msg->event, std::vector<UINT8>(p, p + BTA_SYS_KEPT_MSG_MAX)});
  return TRUE;
}
const tBTA_SYS_REG kept_reg = {KeptHandler, nullptr};

/* A list of small records and one of the largest, as the audio modules keep. */
tBTA_SYS_KEPT_REC<32> small_recs[BTU_PEND_MAX];
tBTA_SYS_KEPT small_list = BTA_SYS_KEPT_INIT(small_recs, 0xFFFF0000u, NULL, NULL);
tBTA_SYS_KEPT_REC<BTA_SYS_KEPT_MSG_MAX> big_recs[BTU_PEND_MAX];
tBTA_SYS_KEPT big_list = BTA_SYS_KEPT_INIT(big_recs, 0xFFFF0000u, NULL, NULL);

/* Posts or keeps a message of `len` bytes: its header, then bytes counting from `fill`. */
void Keep(tBTA_SYS_KEPT *p_list, UINT8 local, UINT16 len, UINT8 fill, UINT16 key, UINT8 kind) {
  union alignas(alignof(max_align_t)) {
    BT_HDR hdr;
    UINT8 room[BTA_SYS_KEPT_MSG_MAX];
  } msg;
  memset(&msg, 0, sizeof(msg));
  for (UINT16 i = sizeof(BT_HDR); i < len; i++)
    msg.room[i] = (UINT8)(fill + i);
  msg.hdr.event = (UINT16)((kKeptId << 8) | local);
  bta_sys_post_or_keep(p_list, &msg.hdr, len, ((UINT32)key << 16) | msg.hdr.event, kind);
}

BOOLEAN KeptWithLocal(const BT_HDR *p_msg, const void *p_ctx) {
  return (p_msg->event & 0xFF) == *(const UINT8 *)p_ctx;
}

// Each list keeps records of its own size: a 576-byte message reaches its handler whole and
// zero-padded, a small one without the bytes of a large one before it; each list hands its
// messages on in the order it kept them, a forgotten one never reaches the handler, and a
// message longer than its list's records is given up rather than cut.
TEST_F(SysTest, KeptEventsOfListsOfTheirOwnRecordSizeReachTheHandlerInOrder) {
  bta_sys_register(kKeptId, &kept_reg);
  kept_heard.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Keep(&big_list, 1, BTA_SYS_KEPT_MSG_MAX, 0x10, 1, BTU_PEND_OPEN);
    Keep(&small_list, 2, 32, 0x20, 1, BTU_PEND_OPEN);
    Keep(&big_list, 3, 100, 0x30, 1, BTU_PEND_MARK);
    Keep(&small_list, 4, 20, 0x40, 1, BTU_PEND_MARK);
    Keep(&small_list, 5, 33, 0x50, 1, BTU_PEND_MARK); /* longer than the small records */
    Keep(&big_list, 6, 40, 0x60, 1, BTU_PEND_END);
    EXPECT_TRUE(bta_sys_kept_waiting(&small_list));
    const UINT8 forget = 3;
    bta_sys_kept_forget(&big_list, KeptWithLocal, &forget);
    /* Handed on in place even while the pools stay dry. */
    Run();
  }
  EXPECT_FALSE(bta_sys_kept_waiting(&small_list));
  EXPECT_FALSE(bta_sys_kept_waiting(&big_list));
  std::vector<UINT16> events;
  for (const Heard &h : kept_heard)
    events.push_back(h.event & 0xFF);
  /* The lists' order between them is the order they first kept; each list's own is kept. */
  EXPECT_EQ(events, (std::vector<UINT16>{1, 6, 2, 4}));
  auto expect_bytes = [](const Heard &h, UINT16 len, UINT8 fill) {
    for (UINT16 i = sizeof(BT_HDR); i < BTA_SYS_KEPT_MSG_MAX; i++)
      ASSERT_EQ(h.bytes[i], i < len ? (UINT8)(fill + i) : 0)
          << "event " << h.event << " byte " << i;
  };
  ASSERT_EQ(kept_heard.size(), 4u);
  expect_bytes(kept_heard[0], BTA_SYS_KEPT_MSG_MAX, 0x10);
  expect_bytes(kept_heard[1], 40, 0x60);
  expect_bytes(kept_heard[2], 32, 0x20);
  expect_bytes(kept_heard[3], 20, 0x40);
  bta_sys_deregister(kKeptId);
}

// A module's timer never overtakes what its module keeps: while a kept list holds an event of
// the module, or the block's own list keeps a port event, its expiry comes again a period later,
// after those were handed on; another module's timer is not held, and a timer of the module
// without a callback of its own waits the same way. The expiry names the whole link handle it
// was given, so that the module can tell a session that has ended.
TEST_F(SysTest, TimerExpiryWaitsBehindItsModulesKeptEventsAndNamesItsLink) {
  bta_sys_register(kKeptId, &kept_reg);
  kept_heard.clear();
  const UINT32 link = 0x00ABCD02;
  TIMER_LIST_ENT own = {}, other = {}, plain = {};
  for (TIMER_LIST_ENT *p : {&own, &other}) {
    p->p_cback = PostingCback;
    p->param = link;
  }
  for (bool block_list : {false, true}) {
    SCOPED_TRACE(block_list ? "block's port list" : "module's kept list");
    tBTU_PEND pend = {};
    if (block_list) {
      timer_block_pend = &pend;
      btu_pend_push(&pend, 0x00010001u, BTU_PEND_END, 0xFFFF0000u);
    } else {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      Keep(&small_list, 1, 32, 0x10, 1, BTU_PEND_END);
    }
    bta_sys_start_timer(&own, (UINT16)((kKeptId << 8) | 0x20), 100);
    if (!block_list) {
      bta_sys_start_timer(&other, 0x0421, 100);
      bta_sys_start_timer(&plain, (UINT16)((kKeptId << 8) | 0x21), 100);
    }
    TimerPeriod();
    EXPECT_EQ(Posted(), block_list ? std::vector<UINT16>{} : std::vector<UINT16>{0x0421});
    UINT32 code;
    if (block_list)
      EXPECT_TRUE(btu_pend_pop(&pend, &code));
    else
      Run();
    TimerPeriod();
    BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2);
    ASSERT_NE(p, nullptr) << "the expiry was lost";
    EXPECT_EQ(p->event, (kKeptId << 8) | 0x20);
    EXPECT_EQ(bta_sys_link_of_msg(p), link);
    GKI_freebuf(p);
    EXPECT_EQ(Posted(), block_list ? std::vector<UINT16>{}
                                   : std::vector<UINT16>{(UINT16)((kKeptId << 8) | 0x21)});
    timer_block_pend = nullptr;
  }
  EXPECT_EQ(kept_heard.size(), 1u);
  bta_sys_deregister(kKeptId);
}

}  // namespace
