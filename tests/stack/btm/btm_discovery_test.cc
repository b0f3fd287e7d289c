// Discovery and link behaviour of the device manager: scan modes, test mode, inquiry with its
// filter commands, the inquiry database, remote names, extended inquiry response data, link
// settings and read-outs, and power modes. Driven through the entry points with the
// single-threaded task service; commands are read back from the transport mailbox and the
// one-second timer list is advanced tick by tick.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btm_cmds.h"
#include "fake_gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"

namespace {

using zivo::btm_test::Cmd;
using zivo::btm_test::Opcodes;
using zivo::btm_test::TakeCommands;
using Bytes = std::vector<uint8_t>;

// Plays both the application and the controller around the device manager. A test calls a BTM
// entry point, drains the queued commands with TakeCommands to compare opcodes and parameters,
// then hands in the controller's answer by calling the matching event function directly. Callbacks
// append copies to global lists, and SetUp empties the ones declared here and rebuilds the shared
// btm_cb state. The order of steps matters: an inquiry goes out only after its filter completes,
// and a stored power request waits for an earlier command's status or mode change. Timeouts run
// through AdvanceSeconds, so no real time passes.
struct Seen {
  tBTM_INQ_RESULTS res;
  bool had_eir;
};
std::vector<Seen> g_results;
std::vector<tBTM_INQUIRY_CMPL> g_cmpl;
std::vector<std::pair<std::string, bool>> g_changes;
std::vector<tBTM_REMOTE_DEV_NAME> g_names;
std::vector<tBTM_RSSI_RESULTS> g_rssi;
struct PmEvt {
  Bytes bda;
  uint8_t status;
  uint16_t value;
  uint8_t hci_status;
};
std::vector<PmEvt> g_pm;

std::string AddrStr(const uint8_t *a) {
  char b[20];
  snprintf(b, sizeof(b), "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}

void ResultsCb(tBTM_INQ_RESULTS *p, UINT8 *p_eir) {
  g_results.push_back({*p, p_eir != nullptr});
}
void CmplCb(void *p) {
  g_cmpl.push_back(*(tBTM_INQUIRY_CMPL *)p);
}
void ChangeCb(tBTM_INQ_INFO *p, BOOLEAN added) {
  g_changes.push_back({AddrStr(p->results.remote_bd_addr), added != FALSE});
}
void NameCb(void *p) {
  g_names.push_back(*(tBTM_REMOTE_DEV_NAME *)p);
}
void RssiCb(void *p) {
  g_rssi.push_back(*(tBTM_RSSI_RESULTS *)p);
}
void PmCb(BD_ADDR bda, UINT8 status, UINT16 value, UINT8 hci_status) {
  g_pm.push_back({Bytes(bda, bda + 6), status, value, hci_status});
}

class BtmDiscoveryTest : public ::testing::Test {
 protected:
  // The memset of btm_cb has to come before the trace level, READY state, scan settings and
  // features are set, or it would wipe them.
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    ZEM_Init();
    btu_cb.hci_cmd_cb[0].cmd_window = 250; /* every command goes to the mailbox */
    btu_cb.hcit_acl_data_size = 1021;
    memset(&btm_cb, 0, sizeof(btm_cb));
    btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    btm_acl_init();
    btm_sec_init(4);
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    /* As the reset completion leaves them. */
    tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
    // The stored periods differ from the defaults, 0x0320 for page scan and 0x0800 for inquiry
    // scan, so the first scan mode call of a test has to write the activity.
    p_inq->page_scan_window = 18;
    p_inq->page_scan_period = 2048;
    p_inq->inq_scan_window = 18;
    p_inq->inq_scan_period = 4096;
    p_inq->inq_counter = 1;
    btm_pm_reset();
    /* Role switch, hold, sniff (no park), RSSI with inquiry results, EIR. */
    UINT8 *f = btm_cb.devcb.local_lmp_features[0];
    // Park support would be bit 0 of byte 1. The memset left it clear, and the park and link
    // policy tests depend on that.
    f[0] = 0xE0;
    f[3] = 0x40;
    f[6] = 0x01;
    g_results.clear();
    g_cmpl.clear();
    g_changes.clear();
    g_names.clear();
    g_rssi.clear();
    g_pm.clear();
  }
  void TearDown() override {
    TakeCommands();
    /* Free what the stack still holds: the address table of an inquiry, the command copies. */
    btm_inq_db_reset();
    btu_hcif_flush_cmd_queue();
    zivo::fake::Reset();
  }

  static void Addr(BD_ADDR a, uint8_t last) {
    const BD_ADDR base = {0x00, 0x1B, 0xDC, 0x07, 0x00, 0x00};
    memcpy(a, base, 6);
    a[5] = last;
  }
  static Bytes Wire(const BD_ADDR a) { return Bytes{a[5], a[4], a[3], a[2], a[1], a[0]}; }

  // Advances the one-second list and hands expired entries to the device manager as the stack
  // task does for its timer types.
  static void AdvanceSeconds(int n) {
    // Ticks pass one by one, so a timer started by a handler is counted from the second it was
    // started in.
    for (int i = 0; i < n; i++) {
      GKI_update_timer_list(&btu_cb.timer_queue, 1);
      TIMER_LIST_ENT *t;
      while ((t = btu_cb.timer_queue.p_first) != nullptr && t->ticks <= 0) {
        // The entry leaves the list before its handler runs, since the handler may start the same
        // timer again. The loop then looks at the new head, so several timers ending in one second
        // are all handled. Entries of other types are dropped without a call.
        GKI_remove_from_timer_list(&btu_cb.timer_queue, t);
        if (t->event == BTU_TTYPE_BTM_ACL)
          btm_acl_timeout(t);
        else if (t->event == BTU_TTYPE_BTM_RMT_NAME)
          btm_inq_rmt_name_failed();
      }
    }
  }

  static void FilterComplete(uint8_t status = 0) { btm_event_filter_complete(&status); }

  // A single general inquiry past its filter command: the Inquiry is out.
  static void StartRunning(UINT8 max_resps = 0, BOOLEAN report_dup = FALSE) {
    // The ASSERT macros return from this helper only. The calling test goes on after a failure
    // here, so later mismatches may just be its consequences.
    tBTM_INQ_PARMS parms = {};
    parms.mode = BTM_GENERAL_INQUIRY;
    parms.duration = 8;
    parms.max_resps = max_resps;
    parms.report_dup = report_dup;
    ASSERT_EQ(BTM_StartInquiry(&parms, ResultsCb, CmplCb), BTM_CMD_STARTED);
    FilterComplete();
    ASSERT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0C05, 0x0401}));
  }

  struct Resp {
    uint8_t last;
    int8_t rssi;
    uint16_t clock = 0x1234;
    uint8_t psrm = 1;
    uint8_t psm = 0;
  };
  // An Inquiry Result (0), with RSSI (1) or Extended (2, with the given EIR) event's parameters.
  static void SendResults(uint8_t mode, std::vector<Resp> resps, Bytes eir = {}) {
    // One count byte, then 14 bytes per response in each mode. Address 6, repetition mode, period
    // mode, class 3 and clock offset 2 make 13; the remaining byte is the page scan mode in a
    // standard result or the RSSI in the others.
    Bytes ev{uint8_t(resps.size())};
    for (auto &r : resps) {
      BD_ADDR a;
      Addr(a, r.last);
      Bytes w = Wire(a);
      ev.insert(ev.end(), w.begin(), w.end());
      ev.push_back(r.psrm);
      ev.push_back(0x02); /* page scan period mode */
      if (mode == 0)
        ev.push_back(r.psm);
      ev.insert(ev.end(), {0x0C, 0x02, 0x5A}); /* class 5A 02 0C */
      ev.push_back(uint8_t(r.clock));
      ev.push_back(uint8_t(r.clock >> 8));
      if (mode != 0)
        ev.push_back(uint8_t(r.rssi));
    }
    if (mode == 2) {
      // The extended event carries a fixed block of 240 bytes. The zero padding reads as a
      // structure of length zero, which ends the walk.
      eir.resize(240, 0);
      ev.insert(ev.end(), eir.begin(), eir.end());
    }
    btm_process_inq_results(ev.data(), mode);
  }

  // A BR/EDR link in slot idx with its power-mode block.
  static void Link(int idx, uint8_t last, uint16_t handle) {
    tACL_CONN *p = &btm_cb.acl_db[idx];
    p->in_use = TRUE;
    p->transport = BT_TRANSPORT_BR_EDR;
    p->hci_handle = handle;
    Addr(p->remote_addr, last);
    btm_pm_sm_alloc((UINT8)idx);
  }
};

/* ---- Scan modes and test mode ---- */

TEST_F(BtmDiscoveryTest, DiscoverabilityWritesAccessCodesActivityScanEnableAndClass) {
  DEV_CLASS cod = {0x5A, 0x02, 0x0E}; /* format bits set */
  memcpy(btm_cb.devcb.dev_class, cod, 3);
  ASSERT_EQ(BTM_SetDiscoverability(BTM_LIMITED_DISCOVERABLE, 0, 0), BTM_SUCCESS);
  auto cmds = TakeCommands();
  // In order: access codes, inquiry scan activity, scan enable, class of device.
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C3A, 0x0C1E, 0x0C1A, 0x0C24}));
  // Two access codes, low byte first: 0x9E8B00 (limited) and 0x9E8B33 (general), so general
  // inquiries still find the device.
  EXPECT_EQ(cmds[0].params, (Bytes{0x02, 0x00, 0x8B, 0x9E, 0x33, 0x8B, 0x9E}));
  // Zero window and interval select the defaults. On the wire the interval 0x0800 comes before the
  // window 0x0012.
  EXPECT_EQ(cmds[1].params, (Bytes{0x00, 0x08, 0x12, 0x00}));
  EXPECT_EQ(cmds[2].params, (Bytes{0x01}));
  // 0x02 gains the limited bit 0x20, and 0x0E loses the format bit 0x02 to become 0x0C.
  EXPECT_EQ(cmds[3].params, (Bytes{0x0C, 0x22, 0x5A})); /* limited bit on, format bits off */

  /* General: one access code, the same activity (not written again), the limited bit off. */
  ASSERT_EQ(BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0), BTM_SUCCESS);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C3A, 0x0C1A, 0x0C24}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x01, 0x33, 0x8B, 0x9E}));
  EXPECT_EQ(cmds[2].params, (Bytes{0x0C, 0x02, 0x5A}));
  UINT16 w = 0, i = 0;
  EXPECT_EQ(BTM_ReadDiscoverability(&w, &i), BTM_GENERAL_DISCOVERABLE);
  EXPECT_EQ(w, 0x12);
  EXPECT_EQ(i, 0x800);

  /* Refused values send nothing. */
  const struct {
    // In turn: a window just under the HCI minimum of 0x0011, an interval over the maximum of
    // 0x1000, a window longer than its interval, and an undefined mode.
    UINT16 mode, window, interval;
  } bad[] = {{1, 0x0010, 0}, {1, 0, 0x1001}, {1, 0x0100, 0x0080}, {3, 0, 0}};
  for (auto &b : bad) {
    EXPECT_EQ(BTM_SetDiscoverability(b.mode, b.window, b.interval), BTM_ILLEGAL_VALUE)
        << b.mode << " " << b.window << " " << b.interval;
    EXPECT_TRUE(TakeCommands().empty());
  }
  btm_cb.devcb.state = BTM_DEV_STATE_WAIT_AFTER_RESET;
  EXPECT_EQ(BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0), BTM_DEV_RESET);
  EXPECT_EQ(BTM_SetConnectability(BTM_CONNECTABLE, 0, 0), BTM_DEV_RESET);
  EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(BtmDiscoveryTest, ConnectabilityWritesPageScanAndKeepsInquiryScan) {
  ASSERT_EQ(BTM_SetConnectability(BTM_CONNECTABLE, 0, 0), BTM_SUCCESS);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C1C, 0x0C1A}));
  // The page scan defaults, interval 0x0320 and window 0x0012. In scan enable, 0x02 is page scan
  // and 0x01 inquiry scan.
  EXPECT_EQ(cmds[0].params, (Bytes{0x20, 0x03, 0x12, 0x00}));
  EXPECT_EQ(cmds[1].params, (Bytes{0x02}));
  /* Discoverable now: both scans stay on. */
  ASSERT_EQ(BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0), BTM_SUCCESS);
  cmds = TakeCommands();
  EXPECT_EQ(cmds[2].params, (Bytes{0x03}));
  ASSERT_EQ(BTM_SetConnectability(BTM_CONNECTABLE, 0, 0), BTM_SUCCESS);
  cmds = TakeCommands();
  // The activity already holds these values, so only scan enable is written, with both bits kept.
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C1A}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x03}));
  EXPECT_EQ(BTM_SetConnectability(2, 0, 0), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_ReadConnectability(NULL, NULL), BTM_CONNECTABLE);
}

TEST_F(BtmDiscoveryTest, TestModeSendsItsStepsInOrderOrFailsWithoutBuffers) {
  ASSERT_EQ(BTM_EnableTestMode(), BTM_SUCCESS);
  auto cmds = TakeCommands();
  // The event filter, the two page scan commands, the three for inquiry scan, the event mask, and
  // the test mode command last. Connectable comes first, so the second scan enable carries 0x03.
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C05, 0x0C1C, 0x0C1A, 0x0C3A, 0x0C1E, 0x0C1A,
                                                  0x0C01, 0x1803}));
  // Filter type 2 (connection setup), condition 0 (any device), auto accept: a tester can connect
  // without the host answering.
  EXPECT_EQ(cmds[0].params, (Bytes{0x02, 0x00, 0x02}));
  EXPECT_EQ(cmds[1].params, (Bytes{0x20, 0x03, 0x12, 0x00}));
  EXPECT_EQ(cmds[4].params, (Bytes{0x00, 0x08, 0x12, 0x00}));
  EXPECT_EQ(cmds[5].params, (Bytes{0x03}));
  EXPECT_EQ(cmds[6].params, Bytes(8, 0x00));

  // With no command buffer the first step already fails, and no part of the sequence may be left
  // in the mailbox.
  zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, 0);
  EXPECT_EQ(BTM_EnableTestMode(), BTM_NO_RESOURCES);
  EXPECT_TRUE(TakeCommands().empty());
}

/* ---- Inquiry ---- */

TEST_F(BtmDiscoveryTest, InquiryModesNeedABrEdrOrLePart) {
  // The refused modes come first, because a started inquiry would make later calls answer
  // BTM_BUSY. The low nibble is the BR/EDR part and the high nibble the LE part: 0x03 sets two
  // BR/EDR bits at once, 0x30 has no BR/EDR part, and 0x11 has one bit of each.
  const struct {
    UINT8 mode;
    tBTM_STATUS want;
    UINT8 mode_after;
  } cases[] = {{0x03, BTM_ILLEGAL_VALUE, 0x03},
               {0x30, BTM_ILLEGAL_VALUE, 0x30},
               {0x00, BTM_ILLEGAL_VALUE, 0x00},
               /* no LE host support: the LE part is dropped, the BR/EDR part goes on */
               {0x11, BTM_CMD_STARTED, 0x01}};
  for (auto &c : cases) {
    tBTM_INQ_PARMS parms = {};
    parms.mode = c.mode;
    EXPECT_EQ(BTM_StartInquiry(&parms, ResultsCb, CmplCb), c.want) << int(c.mode);
    EXPECT_EQ(parms.mode, c.mode_after);
  }
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0C05}));
}

TEST_F(BtmDiscoveryTest, InquiryIsSentOnlyWhenTheFilterCompletes) {
  tBTM_INQ_PARMS parms = {};
  parms.mode = BTM_GENERAL_INQUIRY;
  parms.duration = 8;
  ASSERT_EQ(BTM_StartInquiry(&parms, ResultsCb, CmplCb), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C05}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x01, 0x00}));
  // The inquiry counts as active from the first call on, although the Inquiry command itself is
  // still held back.
  EXPECT_EQ(BTM_StartInquiry(&parms, ResultsCb, CmplCb), BTM_BUSY);
  FilterComplete();
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0401}));
  // General access code 0x9E8B33, duration 8 in units of 1.28 seconds, and 0 for no limit on
  // responses.
  EXPECT_EQ(cmds[0].params, (Bytes{0x33, 0x8B, 0x9E, 0x08, 0x00}));
  EXPECT_EQ(BTM_IsInquiryActive(), BTM_GENERAL_INQUIRY);

  /* Inquiry Complete: the caller hears it once, the counter moves on. */
  btm_process_inq_complete(0, BTM_BR_INQUIRY_MASK);
  ASSERT_EQ(g_cmpl.size(), 1u);
  EXPECT_EQ(g_cmpl[0].status, BTM_SUCCESS);
  EXPECT_EQ(btm_cb.btm_inq_vars.inq_counter, 2u);
  EXPECT_EQ(BTM_IsInquiryActive(), 0);
}

TEST_F(BtmDiscoveryTest, AddressFilterIsClearedThenSetThenTheLimitedInquiryRuns) {
  tBTM_INQ_PARMS parms = {};
  parms.mode = BTM_LIMITED_INQUIRY;
  parms.duration = 4;
  parms.filter_cond_type = BTM_FILTER_COND_BD_ADDR;
  BD_ADDR a;
  Addr(a, 0x42);
  memcpy(parms.filter_cond.bdaddr_cond, a, 6);
  ASSERT_EQ(BTM_StartInquiry(&parms, ResultsCb, CmplCb), BTM_CMD_STARTED);
  // The call rewrites the caller's structure, so passing the same one again would ask for no
  // address filter.
  EXPECT_EQ(parms.filter_cond_type, BTM_CLR_INQUIRY_FILTER);
  auto cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].params, (Bytes{0x01, 0x00}));
  FilterComplete();
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C05}));
  // Filter type 1 (inquiry result), condition 2 (address), then the address in wire order. It goes
  // out only once the clearing command has completed.
  Bytes want{0x01, 0x02};
  Bytes w = Wire(a);
  want.insert(want.end(), w.begin(), w.end());
  EXPECT_EQ(cmds[0].params, want);
  FilterComplete();
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0401}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x00, 0x8B, 0x9E, 0x04, 0x00}));
}

TEST_F(BtmDiscoveryTest, FailedFilterEndsTheInquiryWithAnError) {
  tBTM_INQ_PARMS parms = {};
  parms.mode = BTM_GENERAL_INQUIRY;
  ASSERT_EQ(BTM_StartInquiry(&parms, ResultsCb, CmplCb), BTM_CMD_STARTED);
  // A nonzero filter status must stop the sequence; the last check shows that no Inquiry command
  // followed.
  FilterComplete(0x12);
  ASSERT_EQ(g_cmpl.size(), 1u);
  EXPECT_EQ(g_cmpl[0].status, BTM_ERR_PROCESSING);
  EXPECT_EQ(BTM_IsInquiryActive(), 0);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0C05}));
}

TEST_F(BtmDiscoveryTest, CancelWhileTheFilterIsOutSwallowsItsLateCompletion) {
  tBTM_INQ_PARMS parms = {};
  parms.mode = BTM_GENERAL_INQUIRY;
  ASSERT_EQ(BTM_StartInquiry(&parms, ResultsCb, CmplCb), BTM_CMD_STARTED);
  TakeCommands();
  // The controller has no inquiry to cancel yet, so the call succeeds at once and sends nothing.
  // The filter's completion is still on its way and would start the inquiry if it were handled as
  // usual.
  EXPECT_EQ(BTM_CancelInquiry(), BTM_SUCCESS);
  FilterComplete();
  EXPECT_TRUE(TakeCommands().empty());
  EXPECT_TRUE(g_cmpl.empty());
  /* Only that one completion is swallowed: the next inquiry's goes through. */
  ASSERT_EQ(BTM_StartInquiry(&parms, ResultsCb, CmplCb), BTM_CMD_STARTED);
  FilterComplete();
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0C05, 0x0401}));
  /* A running inquiry is cancelled by the controller; its completion reports. */
  EXPECT_EQ(BTM_CancelInquiry(), BTM_CMD_STARTED);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0402}));
  btm_process_inq_complete(0, BTM_BR_INQUIRY_MASK);
  EXPECT_EQ(g_cmpl.size(), 1u);
}

TEST_F(BtmDiscoveryTest, PeriodicInquiryChecksDelaysAndRunsUntilCancelled) {
  tBTM_INQ_PARMS parms = {};
  parms.mode = BTM_GENERAL_INQUIRY;
  parms.duration = 4;
  // The rule is max > min > duration, and the duration is 4. {10, 4} has min equal to the
  // duration, {10, 0xFFFF} has min above max, {5, 5} has them equal, and {2, 1} has min below the
  // duration.
  const struct { UINT16 max, min; } bad[] = {{10, 4}, {10, 0xFFFF}, {5, 5}, {2, 1}};
  for (auto &b : bad)
    EXPECT_EQ(BTM_SetPeriodicInquiryMode(&parms, b.max, b.min, ResultsCb), BTM_ILLEGAL_VALUE);
  ASSERT_EQ(BTM_SetPeriodicInquiryMode(&parms, 10, 6, ResultsCb), BTM_CMD_STARTED);
  FilterComplete();
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C05, 0x0403}));
  EXPECT_EQ(cmds[1].params, (Bytes{0x0A, 0x00, 0x06, 0x00, 0x33, 0x8B, 0x9E, 0x04, 0x00}));
  EXPECT_EQ(BTM_CancelInquiry(), BTM_WRONG_MODE);
  SendResults(1, {{1, -50}});
  SendResults(1, {{1, -50}}); /* no duplicate table in periodic mode */
  EXPECT_EQ(g_results.size(), 1u);
  // Only one round ends here. No completion is reported, and the periodic mode still has to be
  // cancelled.
  btm_process_inq_complete(0, BTM_BR_INQUIRY_MASK);
  EXPECT_TRUE(g_cmpl.empty());
  EXPECT_EQ(BTM_CancelPeriodicInquiry(), BTM_SUCCESS);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0404}));
  EXPECT_EQ(BTM_IsInquiryActive(), 0);
}

/* ---- Results and the database ---- */

TEST_F(BtmDiscoveryTest, DuplicatesAreReportedAgainOnlyWithReportDupAndARisingRssi) {
  for (BOOLEAN report_dup : {BOOLEAN(FALSE), BOOLEAN(TRUE)}) {
    SCOPED_TRACE(report_dup);
    g_results.clear();
    // On the second pass device 1 is already in the database, but from the finished inquiry, so
    // its first response is reported as new.
    StartRunning(0, report_dup);
    // The first -60 is new and the second is dropped. -50 is stronger, so it is reported again if
    // report_dup is set, and the weaker -70 is dropped.
    SendResults(1, {{1, -60}});
    SendResults(1, {{1, -60}});
    SendResults(1, {{1, -50}});
    SendResults(1, {{1, -70}});
    ASSERT_EQ(g_results.size(), report_dup ? 2u : 1u);
    if (report_dup) {
      EXPECT_EQ(g_results[1].res.rssi, -50);
    }
    btm_process_inq_complete(0, BTM_BR_INQUIRY_MASK);
    EXPECT_EQ(g_cmpl.back().num_resp, 1);
  }
}

TEST_F(BtmDiscoveryTest, MaxResponsesOneCancelsAtOnceAndStopsTheEvent) {
  StartRunning(1);
  // Both devices come in one event. The first reaches the limit, so the cancel goes out and the
  // second is neither reported nor stored.
  SendResults(1, {{1, -60}, {2, -40}});
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].res.remote_bd_addr[5], 1);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0402}));
  btm_process_inq_complete(0, BTM_BR_INQUIRY_MASK);
  ASSERT_EQ(g_cmpl.size(), 1u);
  EXPECT_EQ(g_cmpl[0].num_resp, 1);
  EXPECT_EQ(BTM_ReadNumInqDbEntries(), 1);
}

TEST_F(BtmDiscoveryTest, TheTwentyFirstDeviceReplacesTheOldestAfterTheChangeListenerHeard) {
  ASSERT_EQ(BTM_InquiryRegisterForChanges(ChangeCb), BTM_SUCCESS);
  EXPECT_EQ(BTM_InquiryRegisterForChanges(ChangeCb), BTM_BUSY);
  StartRunning();
  for (uint8_t i = 0; i < 20; i++)
    SendResults(1, {{i, -60}});
  ASSERT_EQ(BTM_ReadNumInqDbEntries(), 20);
  g_changes.clear();
  SendResults(1, {{20, -60}});
  BD_ADDR a0, a20;
  Addr(a0, 0);
  Addr(a20, 20);
  ASSERT_EQ(g_changes.size(), 2u);
  // Removal first, then addition: a listener that mirrors the database never holds more than 20
  // entries.
  EXPECT_EQ(g_changes[0], std::make_pair(AddrStr(a0), false));
  EXPECT_EQ(g_changes[1], std::make_pair(AddrStr(a20), true));
  EXPECT_EQ(BTM_InqDbRead(a0), nullptr);
  EXPECT_NE(BTM_InqDbRead(a20), nullptr);
  EXPECT_EQ(BTM_ReadNumInqDbEntries(), 20);
  EXPECT_EQ(BTM_ClearInqDb(NULL), BTM_BUSY);
}

TEST_F(BtmDiscoveryTest, ResultKindsFillTheEntryAndCompletionSortsByRssi) {
  StartRunning();
  SendResults(1, {{0xA, -80}});
  SendResults(1, {{0xB, -40}});
  /* Extended result carrying the audio sink service. */
  SendResults(2, {{0xD, -60}}, Bytes{0x03, 0x03, 0x0B, 0x11});
  SendResults(0, {{0xC, 0, 0x0123, 2, 1}});
  ASSERT_EQ(g_results.size(), 4u);
  EXPECT_FALSE(g_results[0].had_eir);
  EXPECT_TRUE(g_results[2].had_eir);
  EXPECT_TRUE(BTM_HasEirService(g_results[2].res.eir_uuid, 0x110B));
  EXPECT_TRUE(g_results[2].res.eir_complete_list);
  EXPECT_EQ(g_results[3].res.rssi, 127); /* standard results carry no RSSI */
  // The top bit marks the clock offset as valid: 0x0123 | 0x8000 = 0x8123.
  EXPECT_EQ(g_results[3].res.clock_offset, 0x8123);
  EXPECT_EQ(g_results[3].res.page_scan_rep_mode, 2);
  EXPECT_EQ(g_results[3].res.page_scan_mode, 1);
  EXPECT_EQ(g_results[3].res.dev_class[0], 0x5A);
  EXPECT_EQ(g_results[3].res.device_type, BT_DEVICE_TYPE_BREDR);

  btm_process_inq_complete(0, BTM_BR_INQUIRY_MASK);
  ASSERT_EQ(g_cmpl.size(), 1u);
  EXPECT_EQ(g_cmpl[0].num_resp, 4);
  std::vector<int> order;
  for (tBTM_INQ_INFO *p = BTM_InqDbFirst(); p; p = BTM_InqDbNext(p))
    order.push_back(p->results.remote_bd_addr[5]);
  // Strongest first. The placeholder 127 is the largest number, so 0xC leads: 127, -40, -60, -80.
  EXPECT_EQ(order, (std::vector<int>{0xC, 0xB, 0xD, 0xA}));
  /* The walk over the last inquiry's results sees the same four. */
  int n = 0;
  for (tBTM_INQ_INFO *p = BTM_InqFirstResult(); p; p = BTM_InqNextResult(p))
    n++;
  EXPECT_EQ(n, 4);
  EXPECT_EQ(BTM_ClearInqDb(NULL), BTM_SUCCESS);
  EXPECT_EQ(BTM_InqDbFirst(), nullptr);
}

/* ---- Remote names ---- */

TEST_F(BtmDiscoveryTest, NameRequestCarriesTheEntryPageScanModesOrDefaults) {
  StartRunning();
  SendResults(0, {{0x21, 0, 0x1234, 2, 3}});
  BD_ADDR known, unknown;
  Addr(known, 0x21);
  Addr(unknown, 0x22);
  ASSERT_EQ(BTM_ReadRemoteDeviceName(known, NameCb, BT_TRANSPORT_BR_EDR), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_ReadRemoteDeviceName(unknown, NameCb, BT_TRANSPORT_BR_EDR), BTM_BUSY);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0419}));
  Bytes want = Wire(known);
  // Repetition mode 2 and scan mode 3 come from the database entry, and clock 0x1234 goes out with
  // its valid bit as 0x9234.
  want.insert(want.end(), {0x02, 0x03, 0x34, 0x92});
  EXPECT_EQ(cmds[0].params, want);

  /* A failure reaches the requester, with its address and no name; then the next request
   * may go. */
  btm_process_remote_name(known, NULL, 0, 0x04);
  ASSERT_EQ(g_names.size(), 1u);
  EXPECT_NE(g_names[0].status, BTM_SUCCESS);
  EXPECT_EQ(memcmp(g_names[0].bd_addr, known, 6), 0);
  EXPECT_EQ(g_names[0].length, 0);
  EXPECT_EQ(g_names[0].remote_bd_name[0], 0);
  ASSERT_EQ(BTM_ReadRemoteDeviceName(unknown, NameCb, BT_TRANSPORT_BR_EDR), BTM_CMD_STARTED);
  /* Name requests are pages: this one waits until the security manager's name completion
   * lets the ACL layer resume the queue. */
  EXPECT_TRUE(TakeCommands().empty());
  btm_acl_resubmit_page();
  cmds = TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  want = Wire(unknown);
  // An address without an entry gets repetition mode 1, scan mode 0 and a clock offset with the
  // valid bit clear.
  want.insert(want.end(), {0x01, 0x00, 0x00, 0x00});
  EXPECT_EQ(cmds[0].params, want);
}

TEST_F(BtmDiscoveryTest, NameCompletionCopiesAtMost248BytesTerminated) {
  const struct {
    UINT16 evt_len;
    UINT16 want_len;
  } cases[] = {{3, 3}, {248, 248}, {260, 248}};
  for (auto &c : cases) {
    g_names.clear();
    BD_ADDR a;
    Addr(a, 0x30);
    ASSERT_EQ(BTM_ReadRemoteDeviceName(a, NameCb, BT_TRANSPORT_BR_EDR), BTM_CMD_STARTED);
    UINT8 name[300];
    // The source holds no zero byte, so strlen below comes out right only if the completion writes
    // the terminator itself.
    memset(name, 'n', sizeof(name));
    /* Another address's completion is not this request's. */
    BD_ADDR other;
    Addr(other, 0x31);
    btm_process_remote_name(other, name, c.evt_len, 0);
    EXPECT_TRUE(g_names.empty());
    btm_process_remote_name(a, name, c.evt_len, 0);
    ASSERT_EQ(g_names.size(), 1u);
    EXPECT_EQ(g_names[0].status, BTM_SUCCESS);
    EXPECT_EQ(g_names[0].length, c.want_len);
    EXPECT_EQ(strlen((char *)g_names[0].remote_bd_name), c.want_len);
    EXPECT_EQ(memcmp(g_names[0].bd_addr, a, 6), 0);
  }
}

std::vector<Bytes> g_notified;
void NotifyCb(BD_ADDR bda, DEV_CLASS, UINT8 *) {
  g_notified.push_back(Bytes(bda, bda + 6));
}

/* The read's requester hears the failure, and so do the modules that wait for a name read to
 * end (a search whose own read was busy behind this one), with the peer's address. */
TEST_F(BtmDiscoveryTest, UnansweredNameFailsAfterFortySeconds) {
  BD_ADDR a;
  Addr(a, 0x40);
  g_notified.clear();
  ASSERT_TRUE(BTM_SecAddRmtNameNotifyCallback(NotifyCb));
  ASSERT_EQ(BTM_ReadRemoteDeviceName(a, NameCb, BT_TRANSPORT_BR_EDR), BTM_CMD_STARTED);
  AdvanceSeconds(39);
  EXPECT_FALSE(zivo::fake::HasTrace("btm_inq_rmt_name_failed()"));
  AdvanceSeconds(1);
  EXPECT_TRUE(zivo::fake::HasTrace("btm_inq_rmt_name_failed()  remname_active=1"));
  ASSERT_EQ(g_names.size(), 1u);
  EXPECT_NE(g_names[0].status, BTM_SUCCESS);
  EXPECT_EQ(memcmp(g_names[0].bd_addr, a, 6), 0);
  EXPECT_EQ(g_notified, (std::vector<Bytes>{Bytes(a, a + 6)}));
  BTM_SecDeleteRmtNameNotifyCallback(NotifyCb);
  EXPECT_EQ(BTM_ReadRemoteDeviceName(a, NameCb, BT_TRANSPORT_BR_EDR), BTM_CMD_STARTED);
}

TEST_F(BtmDiscoveryTest, NameRequestThatCannotBeQueuedLeavesNoTimer) {
  BD_ADDR a;
  Addr(a, 0x41);
  // Without a buffer the request cannot be sent, so nothing may stay active. 41 seconds, one more
  // than the timeout, pass without the failure handler running, and there is no request left to
  // cancel.
  zivo::fake::SetPoolLimit(HCI_CMD_POOL_ID, 0);
  EXPECT_EQ(BTM_ReadRemoteDeviceName(a, NameCb, BT_TRANSPORT_BR_EDR), BTM_NO_RESOURCES);
  AdvanceSeconds(41);
  EXPECT_FALSE(zivo::fake::HasTrace("btm_inq_rmt_name_failed()"));
  EXPECT_EQ(BTM_CancelRemoteDeviceName(), BTM_WRONG_MODE);
}

/* ---- Extended inquiry response ---- */

TEST_F(BtmDiscoveryTest, EirWalkStaysInsideTheBlock) {
  // A structure is a length byte, a type byte and data, and the length counts the type. The filler
  // of length 235 takes offsets 0 to 235. A name at 236 with length 3 ends at 239, the last byte
  // of the block, while length 5 would reach 241. A filler of length 238 leaves a length byte at
  // 239 whose type would lie at 240, outside.
  const struct {
    const char *what;
    Bytes head; /* from offset 0 */
    size_t at;  /* where `tail` goes */
    Bytes tail;
    int want_len; /* -1: not found */
  } cases[] = {
      {"zero length ends the walk",
       {0x03, 0x03, 0x0B, 0x11, 0x00, 0x03, 0x09, 'a', 'b'},
       0,
       {},
       -1},
      {"last structure fits", {236 - 1, 0xFF}, 236, {0x03, 0x09, 'a', 'b'}, 2},
      {"structure running past 240", {236 - 1, 0xFF}, 236, {0x05, 0x09, 'a', 'b', 'c', 'd'}, -1},
      {"type byte at offset 240", {239 - 1, 0xFF}, 239, {0x01, 0x09}, -1},
  };
  for (auto &c : cases) {
    // The array is 20 bytes longer than the block, so a walk that overran it would find the
    // planted name and fail the check instead of reading past the array.
    UINT8 eir[260] = {};
    memcpy(eir, c.head.data(), c.head.size());
    if (!c.tail.empty())
      memcpy(eir + c.at, c.tail.data(), c.tail.size());
    UINT8 len = 0xAA;
    UINT8 *p = BTM_CheckEirData(eir, 0x09, &len);
    if (c.want_len < 0) {
      EXPECT_EQ(p, nullptr) << c.what;
      EXPECT_EQ(len, 0) << c.what;
    } else {
      ASSERT_NE(p, nullptr) << c.what;
      EXPECT_EQ(len, c.want_len) << c.what;
      EXPECT_EQ(p[0], 'a') << c.what;
    }
  }
}

TEST_F(BtmDiscoveryTest, EirServiceListsAndLookups) {
  // One bit per known service, 32 to a word: index 42 is bit 42 - 32 = 10 of the second word.
  UINT32 bits[2] = {0, 0};
  BTM_AddEirService(bits, 0x1101);
  BTM_AddEirService(bits, 0x113B); /* index 42: the second word */
  BTM_AddEirService(bits, 0x1108);
  BTM_AddEirService(bits, 0x1234); /* not in the table: ignored */
  EXPECT_EQ(bits[1], 1u << 10);
  UINT8 buf[8] = {};
  UINT8 *p = buf;
  UINT8 n = 0;
  EXPECT_EQ(BTM_GetEirSupportedServices(bits, &p, 3, &n), BTM_EIR_COMPLETE_16BITS_UUID_TYPE);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0x01, 0x11, 0x08, 0x11, 0x3B, 0x11}));
  p = buf;
  // There is room for two of the three, so the returned type says that more exist, and the cursor
  // stops after the four bytes written.
  EXPECT_EQ(BTM_GetEirSupportedServices(bits, &p, 2, &n), BTM_EIR_MORE_16BITS_UUID_TYPE);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(p, buf + 4);
  BTM_RemoveEirService(bits, 0x1108);
  EXPECT_FALSE(BTM_HasEirService(bits, 0x1108));

  tBTM_INQ_RESULTS r = {};
  BTM_AddEirService(r.eir_uuid, 0x110B);
  for (BOOLEAN complete : {BOOLEAN(TRUE), BOOLEAN(FALSE)}) {
    r.eir_complete_list = complete;
    EXPECT_EQ(BTM_HasInquiryEirService(&r, 0x110B), BTM_EIR_FOUND);
    // A missing service is a firm no only if the list was complete; with a partial list the answer
    // stays unknown.
    UINT8 want = complete ? BTM_EIR_NOT_FOUND : BTM_EIR_UNKNOWN;
    EXPECT_EQ(BTM_HasInquiryEirService(&r, 0x1234), want);
    EXPECT_EQ(BTM_HasInquiryEirService(&r, 0x1105), want);
  }
}

TEST_F(BtmDiscoveryTest, EirServiceBitsFromThirtyTwoAndOneHundredTwentyEightBitLists) {
  // Length 0x09 is the type byte plus two UUIDs of 4 bytes, and 0x21 the type byte plus two of 16.
  // Values are low byte first, so a 128-bit UUID holds its short form in bytes 12 and 13.
  Bytes eir = {0x03, 0x02, 0x0B, 0x11, /* incomplete 16-bit: audio sink */
               0x09, 0x05, 0x0E, 0x11, 0x00, 0x00, 0x0A, 0x11, 0x01, 0x00, /* 0x110E, 0x1110A */
               0x21, 0x07};
  /* The base UUID with 0x1108, then a non-base UUID ending in 0x1105. */
  Bytes base = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                0x00, 0x10, 0x00, 0x00, 0x08, 0x11, 0x00, 0x00};
  Bytes other = base;
  // One changed byte takes the UUID off the Bluetooth base, so its 0x1105 must not count as a
  // service.
  other[0] = 0xFC;
  other[12] = 0x05;
  eir.insert(eir.end(), base.begin(), base.end());
  eir.insert(eir.end(), other.begin(), other.end());
  eir.resize(240, 0);
  tBTM_INQ_RESULTS r = {};
  btm_set_eir_uuid(eir.data(), &r);
  // Type 2 marks the 16-bit list as incomplete, and the complete lists of other widths do not make
  // up for it.
  EXPECT_FALSE(r.eir_complete_list);
  EXPECT_TRUE(BTM_HasEirService(r.eir_uuid, 0x110B));
  EXPECT_TRUE(BTM_HasEirService(r.eir_uuid, 0x110E));
  EXPECT_FALSE(BTM_HasEirService(r.eir_uuid, 0x110A)); /* 0x1110A is not a 16-bit UUID */
  EXPECT_TRUE(BTM_HasEirService(r.eir_uuid, 0x1108));
  EXPECT_FALSE(BTM_HasEirService(r.eir_uuid, 0x1105));

  /* The 128-bit list read back most significant byte first. */
  UINT8 list[2 * 16];
  UINT8 num = 0;
  EXPECT_EQ(BTM_GetEirUuidList(eir.data(), 16, &num, list, 1), BTM_EIR_COMPLETE_128BITS_UUID_TYPE);
  EXPECT_EQ(num, 1);
  EXPECT_EQ(Bytes(list, list + 4), (Bytes{0x00, 0x00, 0x11, 0x08}));
  EXPECT_EQ(BTM_GetEirUuidList(eir.data(), 3, &num, list, 2), 0);
  EXPECT_EQ(num, 0);
}

TEST_F(BtmDiscoveryTest, WriteEirNeedsTheControllerFeature) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 4 + 240);
  // The EIR data starts four bytes into the payload, which leaves room in front for the opcode
  // (2), the parameter length (1) and the FEC byte (1).
  UINT8 *p = (UINT8 *)(p_buf + 1) + 4;
  memset(p, 0, 240);
  memcpy(p, "\x03\x03\x0B\x11", 4);
  // The call takes the buffer over on success and on refusal alike, so the test must not free it.
  ASSERT_EQ(BTM_WriteEIR(p_buf), BTM_SUCCESS);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0C52}));
  ASSERT_EQ(cmds[0].params.size(), 241u);
  EXPECT_EQ(Bytes(cmds[0].params.begin(), cmds[0].params.begin() + 5),
            (Bytes{0x01, 0x03, 0x03, 0x0B, 0x11}));

  btm_cb.devcb.local_lmp_features[0][6] = 0;
  // Counted before the buffer is taken, so equal numbers mean it was given back.
  int before = zivo::fake::Outstanding();
  EXPECT_EQ(BTM_WriteEIR((BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 4 + 240)), BTM_MODE_UNSUPPORTED);
  EXPECT_EQ(zivo::fake::Outstanding(), before); /* the buffer was freed */
  EXPECT_TRUE(TakeCommands().empty());
}

/* ---- Link settings and read-outs ---- */

TEST_F(BtmDiscoveryTest, LargestPacketFollowsTheAllowedTypes) {
  Link(0, 0x50, 0x0001);
  BD_ADDR a;
  Addr(a, 0x50);
  // The DM and DH bits allow a packet type, while the EDR bits forbid one. 0x0018 | 0x3306 forbids
  // all EDR types and leaves one-slot packets, of which DH1 with 27 bytes is the largest. 0xCC18
  // forbids none, so 3-DH5 with 1021 bytes wins, cut to 600 if the controller's buffer is smaller.
  // An empty mask forbids none either, yet must give 0.
  const struct {
    UINT16 types;
    UINT16 acl_size;
    UINT16 want;
  } cases[] = {
      /* DH5 and 2-DH3 allowed, not 3-DH5, 2-DH5, 3-DH3 */
      {0x8018 | 0x2000 | 0x1000 | 0x0200 | 0x0006, 1021, 339},
      {0x0018 | 0x3306, 1021, 27},
      {0xCC18, 1021, 1021}, /* no "not allowed" bit: 3-DH5 */
      {0xCC18, 600, 600},
      {0, 1021, 0},
  };
  for (auto &c : cases) {
    btm_cb.acl_db[0].pkt_types_mask = c.types;
    btu_cb.hcit_acl_data_size = c.acl_size;
    EXPECT_EQ(btm_get_max_packet_size(a), c.want) << std::hex << c.types;
  }
  BD_ADDR nobody;
  Addr(nobody, 0x51);
  EXPECT_EQ(btm_get_max_packet_size(nobody), 0);
}

TEST_F(BtmDiscoveryTest, PacketTypesPolicyAndServerChannels) {
  Link(0, 0x52, 0x0002);
  BD_ADDR a;
  Addr(a, 0x52);
  /* HCI version 3 whose controller has no 3 Mbit/s EDR. */
  btm_cb.devcb.local_version.hci_version = 3;
  // 0x2204 holds the bits that forbid 3-DH1, 3-DH3 and 3-DH5. They must stay set in the command:
  // 0xCC18 | 0x2204 = 0xEE1C.
  btm_cb.btm_acl_pkt_types_supported = 0xCC18 | 0x2204;
  ASSERT_EQ(BTM_SetPacketTypes(a, 0xFFFF), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x040F}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x02, 0x00, 0x1C, 0xEE}));
  EXPECT_EQ(BTM_ReadPacketTypes(a), 0xEE1C);

  /* Park without the feature is cleared in the caller's settings. */
  UINT16 settings = 0x000F;
  // Bits 1, 2, 4 and 8 are role switch, hold, sniff and park. Dropping park leaves 0x0007, which
  // is both sent and written back.
  ASSERT_EQ(BTM_SetLinkPolicy(a, &settings), BTM_CMD_STARTED);
  EXPECT_EQ(settings, 0x0007);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x080D}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x02, 0x00, 0x07, 0x00}));
  BD_ADDR nobody;
  Addr(nobody, 0x53);
  EXPECT_EQ(BTM_SetLinkPolicy(nobody, &settings), BTM_UNKNOWN_ADDR);

  // Channels 1 to 31 are handed out in rising order, and 0 means that none is left. A freed
  // channel can be given out again.
  for (UINT8 scn = 1; scn <= 31; scn++)
    ASSERT_EQ(BTM_AllocateSCN(), scn);
  EXPECT_EQ(BTM_AllocateSCN(), 0);
  EXPECT_FALSE(BTM_FreeSCN(0));
  EXPECT_FALSE(BTM_FreeSCN(32));
  EXPECT_TRUE(BTM_FreeSCN(5));
  EXPECT_EQ(BTM_AllocateSCN(), 5);
}

TEST_F(BtmDiscoveryTest, RssiReadIsBusyWhilePendingAndEndsAfterThreeSeconds) {
  Link(0, 0x54, 0x0003);
  BD_ADDR a;
  Addr(a, 0x54);
  ASSERT_EQ(BTM_ReadRSSI(a, BT_TRANSPORT_BR_EDR, RssiCb), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_ReadRSSI(a, BT_TRANSPORT_BR_EDR, RssiCb), BTM_BUSY);
  EXPECT_EQ(BTM_ReadRSSI(a, BT_TRANSPORT_LE, RssiCb), BTM_BUSY);
  AdvanceSeconds(2);
  EXPECT_TRUE(g_rssi.empty());
  AdvanceSeconds(1);
  ASSERT_EQ(g_rssi.size(), 1u);
  EXPECT_EQ(g_rssi[0].status, BTM_ERR_PROCESSING);
  EXPECT_EQ(g_rssi[0].hci_status, 0x1F);

  ASSERT_EQ(BTM_ReadRSSI(a, BT_TRANSPORT_BR_EDR, RssiCb), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  // The timed-out read's command was not drained, so it still stands before the second one, which
  // is at index 1.
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x1405, 0x1405}));
  EXPECT_EQ(cmds[1].params, (Bytes{0x03, 0x00}));
  // Status, handle 0x0003, then the RSSI: 0xC4 as a signed byte is 196 - 256 = -60.
  UINT8 cc[] = {0x00, 0x03, 0x00, 0xC4};
  btm_read_rssi_complete(cc);
  ASSERT_EQ(g_rssi.size(), 2u);
  EXPECT_EQ(g_rssi[1].status, BTM_SUCCESS);
  EXPECT_EQ(g_rssi[1].rssi, -60);
  EXPECT_EQ(memcmp(g_rssi[1].rem_bda, a, 6), 0);
  AdvanceSeconds(5); /* the timer went with the answer */
  EXPECT_EQ(g_rssi.size(), 2u);
}

/* ---- Power modes ---- */

struct MergeCase {
  const char *what;
  tBTM_PM_PWR_MD u0, u1;
  Bytes want; /* Sniff Mode or Hold Mode parameters; empty: nothing sent */
  uint16_t want_op;
};

TEST_F(BtmDiscoveryTest, TwoUsersMergeIntoOneModeSentAfterTheOtherLinksCommand) {
  const tBTM_PM_PWR_MD active = {0, 0, 0, 0, BTM_PM_MD_ACTIVE};
  // The values are max interval, min interval, attempt, timeout and mode. Ranges 0x100 to 0x320
  // and 0x200 to 0x400 share 0x200 to 0x320, and the larger attempt 8 and timeout 1 are taken.
  // Ranges 0x100 to 0x150 and 0x200 to 0x400 share nothing, so nothing is sent. If the modes
  // differ, the winner's own values go out unmixed, and a wish for active keeps the link as it is.
  const MergeCase cases[] = {
      {"overlapping sniff ranges",
       {0x320, 0x100, 4, 1, BTM_PM_MD_SNIFF},
       {0x400, 0x200, 8, 0, BTM_PM_MD_SNIFF},
       {0x01, 0x00, 0x20, 0x03, 0x00, 0x02, 0x08, 0x00, 0x01, 0x00},
       0x0803},
      {"disjoint sniff ranges",
       {0x150, 0x100, 4, 1, BTM_PM_MD_SNIFF},
       {0x400, 0x200, 4, 1, BTM_PM_MD_SNIFF},
       {},
       0},
      {"one user wants active", {0x400, 0x200, 4, 1, BTM_PM_MD_SNIFF}, active, {}, 0},
      {"sniff beats hold",
       {0x300, 0x100, 0, 0, BTM_PM_MD_HOLD},
       {0x400, 0x200, 4, 1, BTM_PM_MD_SNIFF},
       {0x01, 0x00, 0x00, 0x04, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00},
       0x0803},
      {"another mode beats suspend",
       {0x300, 0x100, 0, 0, BTM_PM_MD_SUSPEND},
       {0x400, 0x200, 4, 1, BTM_PM_MD_SNIFF},
       {0x01, 0x00, 0x00, 0x04, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00},
       0x0803},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs fresh registrations and power states. The framework still runs its own SetUp
    // and TearDown around the whole loop, so both must bear being repeated.
    SetUp();
    Link(0, 0x60, 0x0001);
    Link(1, 0x61, 0x0002);
    BD_ADDR a, b;
    Addr(a, 0x60);
    Addr(b, 0x61);
    /* Link 1's command is in flight (sent before any user registered, whose unset wishes
     * would count as active): link 0's requests wait. */
    tBTM_PM_PWR_MD hold = {0x100, 0x50, 0, 0, BTM_PM_MD_HOLD};
    ASSERT_EQ(BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, b, &hold), BTM_CMD_STARTED);
    UINT8 id0 = 0xFF, id1 = 0xFF;
    ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &id0, NULL), BTM_SUCCESS);
    ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &id1, NULL), BTM_SUCCESS);
    ASSERT_EQ(id0, 0);
    ASSERT_EQ(id1, 1);
    tBTM_PM_PWR_MD u0 = c.u0, u1 = c.u1;
    // Both wishes are stored before any command for link 0 goes out, so the merge sees the two
    // together.
    EXPECT_EQ(BTM_SetPowerMode(id0, a, &u0), BTM_CMD_STORED);
    EXPECT_EQ(BTM_SetPowerMode(id1, a, &u1), BTM_CMD_STORED);
    EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0801}));
    // The status of link 1's command ends the wait, and link 0's merged request is sent from
    // within this call.
    btm_pm_proc_cmd_status(0);
    auto cmds = TakeCommands();
    if (c.want.empty()) {
      EXPECT_TRUE(cmds.empty());
    } else {
      ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{c.want_op}));
      EXPECT_EQ(cmds[0].params, c.want);
    }
    TearDown();
  }
}

TEST_F(BtmDiscoveryTest, ForcedRequestOverridesAUserWantingActive) {
  Link(0, 0x62, 0x0001);
  BD_ADDR a;
  Addr(a, 0x62);
  UINT8 id = 0xFF;
  ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &id, NULL), BTM_SUCCESS);
  // Puts the link into sniff as a controller event would, because a wish for active sends nothing
  // on a link that is already active.
  btm_pm_proc_mode_change(0, 0x0001, BTM_PM_ST_SNIFF, 0x100);
  tBTM_PM_PWR_MD active = {0, 0, 0, 0, BTM_PM_MD_ACTIVE};
  ASSERT_EQ(BTM_SetPowerMode(id, a, &active), BTM_CMD_STARTED);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0804}));
  btm_pm_proc_cmd_status(0);
  btm_pm_proc_mode_change(0, 0x0001, BTM_PM_ST_ACTIVE, 0);
  EXPECT_TRUE(TakeCommands().empty());

  tBTM_PM_PWR_MD sniff = {0x200, 0x100, 4, 1, BTM_PM_MD_SNIFF};
  EXPECT_EQ(BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, a, &sniff), BTM_CMD_STORED);
  EXPECT_TRUE(TakeCommands().empty());
  // The force bit bypasses the merge with the registered user's wish, so the same values go out at
  // once.
  sniff.mode |= BTM_PM_MD_FORCE;
  EXPECT_EQ(BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, a, &sniff), BTM_CMD_STARTED);
  EXPECT_EQ(Opcodes(TakeCommands()), (std::vector<uint16_t>{0x0803}));
}

TEST_F(BtmDiscoveryTest, AnotherSniffIntervalGoesThroughActive) {
  Link(0, 0x63, 0x0001);
  BD_ADDR a;
  Addr(a, 0x63);
  UINT8 id = 0xFF;
  ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &id, PmCb), BTM_SUCCESS);
  // The link is already in sniff, but at 0x400, outside the wanted 0x200 to 0x300.
  btm_pm_proc_mode_change(0, 0x0001, BTM_PM_ST_SNIFF, 0x400);
  tBTM_PM_PWR_MD sniff = {0x300, 0x200, 4, 1, BTM_PM_MD_SNIFF};
  ASSERT_EQ(BTM_SetPowerMode(id, a, &sniff), BTM_CMD_STARTED);
  auto cmds = TakeCommands();
  // Exit Sniff goes first. The new Sniff Mode command waits for the mode change to active; the
  // command status alone does not release it.
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0804}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x01, 0x00}));
  UINT8 mode = 0xFF;
  EXPECT_EQ(BTM_ReadPowerMode(a, &mode), BTM_SUCCESS);
  EXPECT_EQ(mode, BTM_PM_ST_PENDING);
  btm_pm_proc_cmd_status(0);
  EXPECT_TRUE(TakeCommands().empty());
  btm_pm_proc_mode_change(0, 0x0001, BTM_PM_ST_ACTIVE, 0);
  cmds = TakeCommands();
  ASSERT_EQ(Opcodes(cmds), (std::vector<uint16_t>{0x0803}));
  EXPECT_EQ(cmds[0].params, (Bytes{0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00}));
  btm_pm_proc_cmd_status(0);
  btm_pm_proc_mode_change(0, 0x0001, BTM_PM_ST_SNIFF, 0x280);
  /* The user hears every mode change and the command status of its own request; the
   * replayed request was sent for nobody in particular. */
  std::vector<int> sts;
  for (auto &e : g_pm)
    sts.push_back(e.status);
  // Sniff (2), request pending (5), active (0), sniff (2). A second 5 would mean that the replayed
  // request was credited to the user.
  EXPECT_EQ(sts, (std::vector<int>{2, 5, 0, 2}));
  EXPECT_EQ(g_pm.back().value, 0x280);
  /* Now within the wish: nothing more. */
  EXPECT_EQ(BTM_SetPowerMode(id, a, &sniff), BTM_SUCCESS);
  EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(BtmDiscoveryTest, RegistrationSlotsFailuresAndReset) {
  UINT8 id0, id1, id2;
  ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &id0, PmCb), BTM_SUCCESS);
  ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &id1, NULL), BTM_SUCCESS);
  EXPECT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &id2, NULL), BTM_NO_RESOURCES);
  UINT8 bad = 2;
  EXPECT_EQ(BTM_PmRegister(BTM_PM_DEREG, &bad, NULL), BTM_ILLEGAL_VALUE);
  ASSERT_EQ(BTM_PmRegister(BTM_PM_DEREG, &id1, NULL), BTM_SUCCESS);
  // A slot is free again by now, so the refusal is due to the missing callback: a user asking for
  // notifications must supply one.
  EXPECT_EQ(BTM_PmRegister(BTM_PM_REG_NOTIF, &id2, NULL), BTM_ILLEGAL_VALUE);

  Link(2, 0x64, 0x0007);
  BD_ADDR a;
  Addr(a, 0x64);
  tBTM_PM_PWR_MD park = {0x200, 0x100, 0, 0, BTM_PM_MD_PARK};
  EXPECT_EQ(BTM_SetPowerMode(id0, a, &park), BTM_MODE_UNSUPPORTED);
  tBTM_PM_PWR_MD sniff = {0x200, 0x100, 4, 1, BTM_PM_MD_SNIFF};
  ASSERT_EQ(BTM_SetPowerMode(id0, a, &sniff), BTM_CMD_STARTED);
  /* The controller refuses: back to active, the user hears the error. */
  btm_pm_proc_cmd_status(0x0C);
  ASSERT_EQ(g_pm.size(), 1u);
  EXPECT_EQ(g_pm[0].status, BTM_PM_STS_ERROR);
  EXPECT_EQ(g_pm[0].hci_status, 0x0C);
  UINT8 mode;
  ASSERT_EQ(BTM_ReadPowerMode(a, &mode), BTM_SUCCESS);
  EXPECT_EQ(mode, BTM_PM_ST_ACTIVE);

  /* Sent again and cut by a reset: the last sender hears of it with the link's address. */
  ASSERT_EQ(BTM_SetPowerMode(id0, a, &sniff), BTM_CMD_STARTED);
  g_pm.clear();
  btm_pm_reset();
  ASSERT_EQ(g_pm.size(), 1u);
  EXPECT_EQ(g_pm[0].bda, Bytes(a, a + 6));
  EXPECT_EQ(g_pm[0].status, BTM_PM_STS_ERROR);
  // Here the value carries the reason, and hci_status is 0 because no controller answer lies
  // behind the event.
  EXPECT_EQ(g_pm[0].value, BTM_DEV_RESET);
  EXPECT_EQ(g_pm[0].hci_status, 0);
  /* The registrations are gone. */
  EXPECT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &id1, NULL), BTM_SUCCESS);
  // Id 0 was not deregistered by its user, so getting it again shows that the reset emptied the
  // table.
  EXPECT_EQ(id1, 0);
}

}  // namespace
