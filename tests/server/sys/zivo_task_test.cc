/* The server task in process: the real task on the task service, the real control socket,
 * stand-in server modules (device management and discovery are real). Checks routing of requests
 * and forwarded events, the mailbox's unknown messages and the client table. */
#include "server/sys/zivo_task.h"

#include "bta/dg/bta_dg_api.h"
#include "bta/ft/bta_ft_api.h"
#include "bta/hl/bta_hl_co.h"
#include "bta/ma/bta_mce_co.h"
#include "bta/pan/bta_pan_co.h"
#include "bta/pb/bta_pbc_api.h"
#include "bta/pb/bta_pbs_int.h"
#include "server/pb/zivo_sv_pbc.h"
#include "control_client.h"
#include "gki/gki.h"
#include "server/dg/zivo_sv_dg.h"
#include "server/pan/zivo_sv_pan.h"
#include "server/mce/zivo_sv_mce.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "stack/btm/btm_int.h"
#include "udrv/uipc.h"
#include "udrv/uipc_msg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zivo::test::ControlClient;

namespace {

/* Standard output goes through a pipe: kept for the test and copied to the real output. */
class TraceTap {
 public:
  void Start() {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    saved_ = dup(1);
    dup2(p[1], 1);
    close(p[1]);
    reader_ = std::thread([this, fd = p[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof(buf))) > 0) {
        (void)!write(saved_, buf, size_t(n));
        std::lock_guard<std::mutex> g(mu_);
        text_.append(buf, size_t(n));
      }
      close(fd);
    });
    reader_.detach();
  }
  size_t Mark() {
    std::lock_guard<std::mutex> g(mu_);
    return text_.size();
  }
  /* Waits for the text to appear after the mark; returns its position or npos. */
  size_t Wait(const std::string &what, size_t from = 0, std::chrono::milliseconds t = 5s) {
    auto deadline = std::chrono::steady_clock::now() + t;
    for (;;) {
      fflush(stdout);
      {
        std::lock_guard<std::mutex> g(mu_);
        size_t pos = text_.find(what, from);
        if (pos != std::string::npos)
          return pos;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return std::string::npos;
      std::this_thread::sleep_for(5ms);
    }
  }
  std::string Since(size_t from) {
    std::lock_guard<std::mutex> g(mu_);
    return text_.substr(from);
  }

 private:
  int saved_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string text_;
};

}  // namespace

/* No stack task runs here: the start of the Bluetooth service succeeds at once. */
extern "C" tZIVO_STATUS __wrap__Z19zivo_sv_dm_start_btv(void) {
  return ZIVO_SUCCESS;
}

/* The call-ins that the call-outs give when their request cannot reach the server task, as
 * "who status" (the server task's modules give none in these tests: their records are idle). */
std::vector<std::string> g_co_answers;
static void CoAnswer(const char *who, int status) {
  g_co_answers.push_back(std::string(who) + " " + std::to_string(status));
}
extern "C" void __wrap__Z16bta_pbc_ci_writeihtPh(int, UINT8 status, UINT16, UINT8 *) {
  CoAnswer("pbc_write", status);
}
extern "C" void __wrap__Z20bta_mce_ci_write_msghtt(UINT8 status, UINT16, UINT16) {
  CoAnswer("mce_write", status);
}
extern "C" void __wrap__Z26bta_mce_ci_read_upload_msghttt(UINT8 status, UINT16, UINT16, UINT16) {
  CoAnswer("mce_read", status);
}
extern "C" void __wrap__Z18bta_pan_ci_tx_flowjh(UINT32, UINT8 enable) {
  CoAnswer("pan_flow", enable);
}
extern "C" tBTA_STATUS __wrap__Z15bta_pbs_ci_readithh(int, UINT16, UINT8 status, UINT8) {
  CoAnswer("pbs_read", status);
  return BTA_SUCCESS;
}
extern "C" tBTA_STATUS __wrap__Z19bta_pbs_ci_getvlisthht(UINT8 status, UINT8, UINT16) {
  CoAnswer("pbs_vlist", status);
  return BTA_SUCCESS;
}
extern "C" void __wrap__Z21bta_hl_ci_put_rx_datajht(UINT32, UINT8 status, UINT16) {
  CoAnswer("hl_put", status);
}

/* What the network module's data channels heard, in the order the server task handed it on, as
 * "event channel"; then the module's own handling. The event ZIVO_TEST_PAN_GATE_EVT holds the
 * server task in its handling until the test opens the gate. */
#define ZIVO_TEST_PAN_GATE_EVT 0xEE
std::mutex g_pan_uipc_mu;
std::condition_variable g_pan_uipc_cv;
std::vector<std::string> g_pan_uipc_seen;
bool g_pan_gate_reached = false;
bool g_pan_gate_open = true;
extern "C" void __real__Z25zivo_sv_pan_uipc_evt_hdlrtP14tZIVO_UIPC_MSG(UINT16, tZIVO_UIPC_MSG *);
extern "C" void __wrap__Z25zivo_sv_pan_uipc_evt_hdlrtP14tZIVO_UIPC_MSG(UINT16 event,
                                                                       tZIVO_UIPC_MSG *p_msg) {
  {
    std::unique_lock<std::mutex> g(g_pan_uipc_mu);
    g_pan_uipc_seen.push_back(std::to_string(event) + " " + std::to_string(p_msg->channel_id));
    if (event == ZIVO_TEST_PAN_GATE_EVT) {
      g_pan_gate_reached = true;
      g_pan_uipc_cv.notify_all();
      g_pan_uipc_cv.wait(g, [] { return g_pan_gate_open; });
    }
  }
  __real__Z25zivo_sv_pan_uipc_evt_hdlrtP14tZIVO_UIPC_MSG(event, p_msg);
}

namespace {

/* Never destroyed: its reader thread runs until the process ends. */
TraceTap &g_tap = *new TraceTap;
std::string g_dir;

static UINT32 FreeBuffers() {
  UINT32 n = 0;
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++)
    n += GKI_poolfreecount(i);
  return n;
}

class ServerTaskTest : public ::testing::Test {
 protected:
  /* Takes every buffer a forward could have: the pools are dry for the forwards until the
   * buffers are released. */
  static std::vector<void *> TakeForwardBuffers() {
    std::vector<void *> taken;
    while (void *p = GKI_getbuf(ZIVO_SV_FWD_HDR_SIZE))
      taken.push_back(p);
    return taken;
  }
  static void Release(std::vector<void *> &taken) {
    for (void *p : taken)
      GKI_freebuf(p);
    taken.clear();
  }
  /* Waits, `limit` at the most, for the server task to have handed on every forward it kept and,
   * with `free_before`, for the pools to have every buffer back. */
  static void WaitKeptHandedOn(std::chrono::milliseconds limit, UINT32 free_before = 0) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while ((zivo_sv_forward_kept() != 0 || (free_before != 0 && FreeBuffers() != free_before)) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
  }
  /* TRUE once the server task has handled a ready notice for `marker_ch`, a network channel
   * without connection, posted now: whatever was owed or kept before it has been handed on. */
  static bool PanMarkerHandled(tUIPC_CH_ID marker_ch) {
    size_t mark = g_tap.Mark();
    zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, UIPC_EVT_RX_READY, marker_ch, NULL, 0);
    return g_tap.Wait("zivo_sv_pan_uipc_evt_hdlr no con:" + std::to_string(marker_ch), mark, 10s) !=
           std::string::npos;
  }
  static void SetUpTestSuite() {
    static bool started = false;
    if (started)
      return;
    started = true;
    g_tap.Start();
    char tmpl[] = "/tmp/zivo_sv_XXXXXX";
    g_dir = std::string(mkdtemp(tmpl)) + "/";
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_dir, ec);
    });
    GKI_init();
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    UIPC_Init(const_cast<char *>(g_dir.c_str()));
    /* No controller here: the device manager is marked up so that the server task serves at
     * once (the end-to-end tests bring a simulated controller up for real). */
    __atomic_store_n(&btm_cb.devcb.state, (UINT8)BTM_DEV_STATE_READY, __ATOMIC_RELEASE);
    GKI_create_task(zivo_sv_task, ZIVO_SV_TASK, (INT8 *)"ZIVO_SV", nullptr, 0);
    GKI_run(nullptr);
  }
  std::string SocketPath() { return g_dir + "./bt-daemon-socket"; }
  /* Posted as the control server posts what a client sent. */
  void Post(BT_HDR *p) { zivo_sv_control_cback(p); }
  BT_HDR *Msg(uint16_t type, uint16_t ls) {
    BT_HDR *p = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR)));
    p->event = type;
    p->len = 0;
    p->offset = 0;
    p->layer_specific = ls;
    return p;
  }
};

TEST_F(ServerTaskTest, StartsAndServesTheControlSocket) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  ControlClient c;
  ASSERT_TRUE(c.Connect(SocketPath()));
  auto r = c.Request(3);
  ASSERT_TRUE(r);
  EXPECT_EQ(202, r->status());
}

TEST_F(ServerTaskTest, RequestsReachTheOwningModuleWithTheirClient) {
  ControlClient c[3];
  size_t mark = g_tap.Mark();
  for (auto &x : c)
    ASSERT_TRUE(x.Connect(SocketPath()));
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_client_connection_hdlr: c=2 registered", mark));
  EXPECT_TRUE(zivo_sv_is_client_connected(2));
  mark = g_tap.Mark();
  /* (id, the handler that must see it) */
  const std::pair<uint16_t, const char *> cases[] = {
      {312, "zivo_sv_sec_hdlr"},   {1804, "zivo_sv_hd_hdlr"},        {1963, "zivo_sv_mce_hdlr"},
      {743, "zivo_sv_avk_hdlr"},   {2171, "zivo_sv_fm_client_hdlr"}, {1700, "zivo_sv_ble_hdlr"},
      {2303, "zivo_sv_mesh_hdlr"},
  };
  for (auto &[id, hdlr] : cases) {
    auto r = c[2].Request(id);
    ASSERT_TRUE(r) << id;
    /* The security, LE, message access and audio sink cover-art requests are built: without
     * a payload they are too short. The HID device, FM and mesh modules refuse a client that
     * does not own them. */
    EXPECT_EQ(id == 312 || id == 1700 || id == 1963 || id == 743 ? 200
              : id == 1804 || id == 2171 || id == 2303           ? 205
                                                                 : 202,
              r->status())
        << id;
    EXPECT_NE(std::string::npos,
              g_tap.Wait(std::string(hdlr) + ": msg=" + std::to_string(id), mark))
        << id;
  }
  EXPECT_NE(std::string::npos, g_tap.Wait("zivo_sv_client_rx_data_hdlr: msg=1700 from 2", mark));
  /* Device management checks the length of 103; discovery refuses 201 while Bluetooth is off
   * (no device manager runs here). */
  auto dm = c[2].Request(103);
  ASSERT_TRUE(dm);
  EXPECT_EQ(200, dm->status());
  auto disc = c[2].Request(201);
  ASSERT_TRUE(disc);
  EXPECT_EQ(208, disc->status());
  /* The test-mode module answers itself: a raw HCI request without its record is refused. */
  auto tm = c[2].Request(1416);
  ASSERT_TRUE(tm);
  EXPECT_EQ(200, tm->status());
  /* The NFC relay answers a remove without a port as a bad port. */
  auto nsa = c[2].Request(1601);
  ASSERT_TRUE(nsa);
  EXPECT_EQ(0x8641, nsa->id);
  EXPECT_EQ(205, nsa->status());
  /* Ids between the ranges belong to nobody. */
  for (uint16_t id : {3, 99, 104, 2304, 0x3FFF}) {
    auto r = c[0].Request(id);
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(202, r->status()) << id;
  }
  EXPECT_TRUE(c[1].pending().empty());
}

TEST_F(ServerTaskTest, ShortPayloadIsAnsweredWithStatus200) {
  ControlClient c;
  size_t mark = g_tap.Mark();
  ASSERT_TRUE(c.Connect(SocketPath()));
  const std::string reg = "zivo_sv_client_connection_hdlr: c=";
  size_t pos = g_tap.Wait(reg, mark);
  ASSERT_NE(std::string::npos, pos);
  tZIVO_CLIENT_NB slot = tZIVO_CLIENT_NB(g_tap.Since(pos + reg.size())[0] - '0');
  EXPECT_TRUE(zivo_sv_check_req_length(slot, 300, 7, 7));
  EXPECT_FALSE(c.WaitReply(300, 50ms));
  EXPECT_FALSE(zivo_sv_check_req_length(slot, 300, 6, 7));
  auto r = c.WaitReply(300);
  ASSERT_TRUE(r);
  EXPECT_EQ(200, r->status());
  EXPECT_EQ(2u, r->payload.size());
}

TEST_F(ServerTaskTest, ForwardedEventsGoByModuleOrAreTraced) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  size_t mark = g_tap.Mark();
  UINT8 data[3] = {1, 2, 3};
  zivo_sv_cback_forward(ZIVO_SV_MODULE_MESH, 1, data, 3);  // ignored without trace
  zivo_sv_cback_forward(ZIVO_SV_MODULE_HH_MIP, 2, data, 3);
  zivo_sv_cback_forward(40, 3, nullptr, 0);
  zivo_sv_cback_forward(ZIVO_SV_MODULE_DM, 77, data, 3);
  zivo_sv_co_forward(ZIVO_SV_MODULE_DM, 4, data, 3);
  zivo_sv_co_forward(ZIVO_SV_MODULE_SEC, 5, data, 3);
  zivo_sv_uipc_forward(ZIVO_SV_MODULE_SEC, 6, 11, data, 3);
  zivo_sv_uipc_forward(ZIVO_SV_MODULE_DG, 7, 11, data, 3);
  const char *expect[] = {
      "zivo_sv_bta_evt_hdlr: m=7 unsupported",
      "zivo_sv_bta_evt_hdlr: m=40 unsupported",
      "zivo_sv_bta_dm_evt_hdlr unknown message:77",
      "zivo_sv_bta_co_evt_hdlr: m=0 unsupported",
      "zivo_sv_sec_bta_co_evt_hdlr: Unknown Event (0x05)",
      "zivo_sv_uipc_evt_hdlr: m=4 unsupported",
      "zivo_sv_dg_uipc_evt_hdlr p_con not found",
  };
  size_t pos = mark;
  for (const char *e : expect) {
    pos = g_tap.Wait(e, pos);
    ASSERT_NE(std::string::npos, pos) << e;
  }
  EXPECT_EQ(std::string::npos, g_tap.Since(mark).find("zivo_sv_bta_evt_hdlr: m=32"));

  /* An event larger than any buffer and than a module's share of what the task keeps is lost,
   * and says so. */
  static UINT8 big[10000];
  zivo_sv_cback_forward(ZIVO_SV_MODULE_DM, 9, big, sizeof(big));
  EXPECT_NE(std::string::npos, g_tap.Wait("zivo_sv_cback_forward: alloc failed m=0 e=9", mark));
}

// Progress reports that wait for the server task are summed into the one that waits, but never
// across another event of the module: what came after that event stays after it.
TEST_F(ServerTaskTest, WaitingProgressReportsAreSummedUpToTheNextEvent) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  size_t mark = g_tap.Mark();
  GKI_disable();  // the server task takes nothing from its mailbox meanwhile
  zivo_sv_progress_rec_forward(ZIVO_SV_MODULE_FTS, BTA_FTS_PROGRESS_EVT, 900, 10);
  zivo_sv_progress_rec_forward(ZIVO_SV_MODULE_FTS, BTA_FTS_PROGRESS_EVT, 900, 20);
  zivo_sv_progress_rec_forward(ZIVO_SV_MODULE_FTS, BTA_FTS_PROGRESS_EVT, 901, 30);
  zivo_sv_cback_forward(ZIVO_SV_MODULE_FTS, 99, nullptr, 0);
  zivo_sv_progress_rec_forward(ZIVO_SV_MODULE_FTS, BTA_FTS_PROGRESS_EVT, 901, 5);
  GKI_enable();
  size_t pos = mark;
  for (const char *e : {"FTP Progress event: 60/901", "zivo_sv_fts_evt_code: e=99 unsupported",
                        "FTP Progress event: 5/901"}) {
    pos = g_tap.Wait(e, pos);
    ASSERT_NE(std::string::npos, pos) << e;
  }
  // Taken by the task, a report is not merged into any more.
  zivo_sv_progress_rec_forward(ZIVO_SV_MODULE_FTS, BTA_FTS_PROGRESS_EVT, 901, 7);
  EXPECT_NE(std::string::npos, g_tap.Wait("FTP Progress event: 7/901", pos));
  EXPECT_EQ(std::string::npos, g_tap.Since(mark).find("FTP Progress event: 10/"));
}

// An event forwarded while no buffer is free is not lost: the server task handles it in its
// turn, with the pools still dry, after what the module had in the mailbox and before what came
// later; progress reports that wait with it are summed as in the mailbox.
TEST_F(ServerTaskTest, EventsForwardedWithoutABufferAreHandledInTheirOrder) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  std::vector<void *> taken;
  size_t mark = g_tap.Mark();
  GKI_disable();  // the server task takes nothing meanwhile
  zivo_sv_cback_forward(ZIVO_SV_MODULE_FTS, 97, nullptr, 0);  // in the mailbox
  taken = TakeForwardBuffers();
  zivo_sv_cback_forward(ZIVO_SV_MODULE_FTS, 98, nullptr, 0);
  zivo_sv_progress_rec_forward(ZIVO_SV_MODULE_FTS, BTA_FTS_PROGRESS_EVT, 700, 11);
  zivo_sv_progress_rec_forward(ZIVO_SV_MODULE_FTS, BTA_FTS_PROGRESS_EVT, 700, 22);
  zivo_sv_co_forward(ZIVO_SV_MODULE_SEC, 5, nullptr, 0);
  zivo_sv_cback_forward(ZIVO_SV_MODULE_FTS, 99, nullptr, 0);
  GKI_enable();
  size_t pos = mark;
  for (const char *e :
       {"zivo_sv_fts_evt_code: e=97 unsupported", "zivo_sv_fts_evt_code: e=98 unsupported",
        "FTP Progress event: 33/700", "zivo_sv_fts_evt_code: e=99 unsupported"}) {
    pos = g_tap.Wait(e, pos);
    ASSERT_NE(std::string::npos, pos) << e;
  }
  EXPECT_NE(std::string::npos,
            g_tap.Wait("zivo_sv_sec_bta_co_evt_hdlr: Unknown Event (0x05)", mark));
  // Taken by the task, a kept report is not merged into any more.
  zivo_sv_progress_rec_forward(ZIVO_SV_MODULE_FTS, BTA_FTS_PROGRESS_EVT, 700, 5);
  EXPECT_NE(std::string::npos, g_tap.Wait("FTP Progress event: 5/700", pos));
  Release(taken);
}

// One module kept at its bound (a flood of its events with the pools dry and the task held up)
// loses what comes beyond it, traced, but leaves room to another module's event, run in turn.
TEST_F(ServerTaskTest, AModuleAtItsBoundOfKeptEventsLeavesRoomToTheOthers) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  std::vector<void *> taken;
  size_t mark = g_tap.Mark();
  UINT8 data[240] = {};
  GKI_disable();  // the server task runs nothing meanwhile
  taken = TakeForwardBuffers();
  for (UINT16 e = 1000; e < 1040; e++)
    zivo_sv_cback_forward(ZIVO_SV_MODULE_DM, e, data, sizeof(data));
  zivo_sv_cback_forward(ZIVO_SV_MODULE_FTS, 96, nullptr, 0);
  GKI_enable();
  EXPECT_NE(std::string::npos, g_tap.Wait("zivo_sv_cback_forward: alloc failed m=0 e=1039", mark));
  size_t pos = g_tap.Wait("zivo_sv_bta_dm_evt_hdlr unknown message:1000", mark);
  ASSERT_NE(std::string::npos, pos);
  EXPECT_NE(std::string::npos, g_tap.Wait("zivo_sv_fts_evt_code: e=96 unsupported", pos));
  Release(taken);
  WaitKeptHandedOn(5s);
  EXPECT_EQ(0u, zivo_sv_forward_kept());
}

// A kept event is run in its turn in the mailbox: before what a client sent after it (its
// leaving, say, which would otherwise let the event reach the module's next owner).
TEST_F(ServerTaskTest, AKeptEventIsRunBeforeWhatClientsSentAfterIt) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  std::vector<void *> taken;
  size_t mark = g_tap.Mark();
  BT_HDR *p_gone = Msg(ZIVO_SV_CLIENT_DISCONNECTED_EVT, 6);
  GKI_disable();  // the server task takes nothing meanwhile
  taken = TakeForwardBuffers();
  zivo_sv_cback_forward(ZIVO_SV_MODULE_FTS, 93, nullptr, 0);  // kept
  Post(p_gone);
  GKI_enable();
  size_t pos = g_tap.Wait("zivo_sv_fts_evt_code: e=93 unsupported", mark);
  ASSERT_NE(std::string::npos, pos);
  EXPECT_EQ(std::string::npos,
            g_tap.Since(mark).substr(0, pos - mark).find("zivo_sv_client_disconnection_hdlr: c=6"));
  EXPECT_NE(std::string::npos, g_tap.Wait("zivo_sv_client_disconnection_hdlr: c=6", mark));
  Release(taken);
}

// Received data handed to a network channel's callback (its channels only notify) is freed, not
// forwarded by reference, where it would leak if lost for want of room or dropped as of a closed
// opening.
TEST_F(ServerTaskTest, ReceivedDataLostOnItsWayToTheTaskIsFreed) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  UINT32 free_before = FreeBuffers();
  std::vector<void *> taken;
  UINT8 data[240] = {};
  BT_HDR *p_rx = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + 8));
  p_rx->event = UIPC_EVT_RX_DATA;
  p_rx->layer_specific = UIPC_CH_ID_PAN_FIRST;
  p_rx->len = 8;
  p_rx->offset = 0;
  GKI_disable();  // the server task runs nothing meanwhile
  taken = TakeForwardBuffers();
  for (UINT16 e = 2000; e < 2040; e++)  // the network module's share of the room, full
    zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, e, UIPC_CH_ID_PAN_FIRST, data, sizeof(data));
  zivo_sv_pan_uipc_cback(p_rx);
  GKI_enable();
  Release(taken);
  WaitKeptHandedOn(10s, free_before);
  EXPECT_EQ(0u, zivo_sv_forward_kept());
  EXPECT_EQ(free_before, FreeBuffers());
}

// A call-out whose request cannot reach the server task (the pools dry and the room that keeps
// forwarded events full for its module, or the request too large for that room) answers its
// call-in failed at once: the transfer that waits for the answer ends failed instead of waiting
// for good. A frame the network call-out carried by reference is freed and the flow it stopped
// let go again.
TEST_F(ServerTaskTest, ACallOutWhoseRequestCannotBeForwardedAnswersFailed) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  static UINT8 piece[8150];
  static BD_ADDR addr = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char *name;
    tZIVO_MODULE_ID module;
    UINT16 spare; /* a buffer of this size left free (0: none) */
    std::function<void()> call;
    std::vector<std::string> answers;
  } cases[] = {
      {"a phonebook piece over the room",
       ZIVO_SV_MODULE_PBC,
       (UINT16)(sizeof(tZIVO_SV_PBC_CO_WRITE) + sizeof(piece)),
       [] { bta_pbc_co_write(3, piece, sizeof(piece), 7, addr, 1); },
       {"pbc_write " + std::to_string(BTA_PBC_CO_FAIL)}},
      {"a got message",
       ZIVO_SV_MODULE_MCE,
       0,
       [] { bta_mce_co_write_msg(3, 0x21, 10, 0, piece, TRUE, 7); },
       {"mce_write " + std::to_string(BTA_MA_STATUS_FAIL)}},
      {"a pushed message's data",
       ZIVO_SV_MODULE_MCE,
       0,
       [] { bta_mce_co_read_upload_msg(3, 10, piece, 7, 0x21); },
       {"mce_read " + std::to_string(BTA_MA_STATUS_FAIL)}},
      {"a health frame received",
       ZIVO_SV_MODULE_HL,
       0,
       [] { bta_hl_co_put_rx_data(1, 0x0101, 10, piece, 7); },
       {"hl_put " + std::to_string(BTA_HL_STATUS_FAIL)}},
      {"a phonebook object's data",
       ZIVO_SV_MODULE_PBS,
       0,
       [] {
         bta_pbs_cb.cout_active = TRUE;
         bta_pbs_co_read(-1, BTA_PBS_OPER_PULL_PB, piece, 10);
       },
       {"pbs_read " + std::to_string(BTA_PBS_CO_FAIL)}},
      {"a vCard listing's entries",
       ZIVO_SV_MODULE_PBS,
       0,
       [] {
         bta_pbs_cb.cout_active = TRUE;
         bta_pbs_co_getvlist("pb", nullptr, FALSE, (tBTA_PBS_VCARDLIST *)piece,
                             sizeof(tBTA_PBS_VCARDLIST));
       },
       {"pbs_vlist " + std::to_string(BTA_PBS_CO_FAIL)}},
      {"a phonebook's information",
       ZIVO_SV_MODULE_PBS,
       0,
       [] { CoAnswer("pbs_info", bta_pbs_co_getpbinfo(BTA_PBS_OPER_PULL_PB, "pb", nullptr, 1)); },
       {"pbs_info " + std::to_string(BTA_PBS_CO_FAIL)}},
      /* The data gateway's and the network's requests of a link's data path report it, and the
       * service asks again. */
      {"a serial link's opening",
       ZIVO_SV_MODULE_DG,
       0,
       [] { CoAnswer("dg_open", bta_dg_co_open(0x0101, 20, 1, 330)); },
       {"dg_open 0"}},
      {"a serial link's data to read",
       ZIVO_SV_MODULE_DG,
       0,
       [] { CoAnswer("dg_tx", bta_dg_co_tx_path(0x0101, 20)); },
       {"dg_tx 0"}},
      {"a serial link's room to send",
       ZIVO_SV_MODULE_DG,
       0,
       [] { CoAnswer("dg_rx", bta_dg_co_rx_path(0x0101, 20, 330)); },
       {"dg_rx 0"}},
      {"a network link's flow",
       ZIVO_SV_MODULE_PAN,
       0,
       [] { CoAnswer("pan_rx_flow", bta_pan_co_rx_flow(0x0101, 1, TRUE)); },
       {"pan_rx_flow 0"}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_co_answers.clear();
    std::vector<void *> taken;
    UINT8 data[240] = {};
    GKI_disable();  // the server task runs nothing meanwhile
    void *p_spare = c.spare != 0 ? GKI_getbuf(c.spare) : nullptr;
    taken = TakeForwardBuffers();
    for (int i = 0; i < 40; i++)  // the module's share of the room, full
      zivo_sv_co_forward(c.module, 0xEE, data, sizeof(data));
    if (p_spare != nullptr)
      GKI_freebuf(p_spare);
    c.call();
    GKI_enable();
    Release(taken);
    EXPECT_EQ(c.answers, g_co_answers);
    WaitKeptHandedOn(10s);
    ASSERT_EQ(0u, zivo_sv_forward_kept());
    memset(&bta_pbs_cb, 0, sizeof(bta_pbs_cb));
  }

  /* A frame for the network: freed, and the flow stopped for it let go. */
  UINT32 free_before = FreeBuffers();
  g_co_answers.clear();
  std::vector<void *> taken;
  UINT8 data[240] = {};
  BT_HDR *p_frame = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + 64));
  p_frame->offset = 40;
  p_frame->len = 10;
  GKI_disable();
  taken = TakeForwardBuffers();
  for (int i = 0; i < 40; i++)
    zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, 0xEE, data, sizeof(data));
  bta_pan_co_tx_writebuf(0x0101, 1, addr, addr, 0x0800, p_frame, FALSE, FALSE);
  GKI_enable();
  Release(taken);
  EXPECT_EQ((std::vector<std::string>{"pan_flow 0", "pan_flow 1"}), g_co_answers);
  WaitKeptHandedOn(10s, free_before);
  EXPECT_EQ(free_before, FreeBuffers());
}

// A data channel's ready notice (bytes to read on a socket, room to write) that finds no buffer
// and no room left for its module is not lost: it says how the channel is, so it is owed once per
// channel and kind and handed to the module when the room has drained. A socket is never left
// unread, nor a held buffer unsent, for want of it.
TEST_F(ServerTaskTest, AReadyNoticeThatFindsNoRoomStillReachesItsModule) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  const tUIPC_CH_ID ch = UIPC_CH_ID_PAN_FIRST + 6;
  size_t mark = g_tap.Mark();
  std::vector<void *> taken;
  UINT8 data[240] = {};
  GKI_disable();
  taken = TakeForwardBuffers();
  for (int i = 0; i < 40; i++)  // the module's share of the room, full
    zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, 0xEE, data, sizeof(data));
  BOOLEAN rx = zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, UIPC_EVT_RX_READY, ch, NULL, 0);
  BOOLEAN again = zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, UIPC_EVT_RX_READY, ch, NULL, 0);
  BOOLEAN tx = zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, UIPC_EVT_TX_READY, ch, NULL, 0);
  GKI_enable();
  Release(taken);
  EXPECT_TRUE(rx && again && tx) << "a ready notice was lost";
  const std::string seen = "zivo_sv_pan_uipc_evt_hdlr no con:" + std::to_string(ch);
  size_t at = g_tap.Wait(seen, mark, 10s);
  ASSERT_NE(std::string::npos, at) << "the module never heard of the notices";
  at = g_tap.Wait(seen, at + 1, 10s);
  EXPECT_NE(std::string::npos, at) << "one notice of each kind";
  WaitKeptHandedOn(10s);
  EXPECT_EQ(0u, zivo_sv_forward_kept());
}

// A data channel's openings and closings (a client connected its socket, or left it) that find
// no buffer and no room left are not lost either, and reach the module in the order they came,
// behind what was posted before them: a lost closing leaves the channel held for a client that is
// gone (here: its unread bytes kept), a lost opening leaves the client's socket unserved. A client
// that comes and goes any number of times while the pools are dry ends as one closing and opening.
TEST_F(ServerTaskTest, AChannelsOpeningsAndClosingsThatFindNoRoomReachItsModuleInOrder) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  const int index = 6;
  const tUIPC_CH_ID ch = UIPC_CH_ID_PAN_FIRST + index;
  const tUIPC_CH_ID marker_ch = UIPC_CH_ID_PAN_FIRST + 5;  // no connection
  constexpr UINT8 kClosed = ZIVO_SV_PAN_UIPC_STATE_CLOSED, kOpen = ZIVO_SV_PAN_UIPC_STATE_CONNECTED,
                  kListening = ZIVO_SV_PAN_UIPC_STATE_OPENING;
  constexpr UINT16 O = UIPC_EVT_OPEN, C = UIPC_EVT_CLOSE;
  struct Case {
    const char *name;
    UINT8 start;
    std::vector<UINT16> posted;   // with a buffer, ahead of the rest
    std::vector<UINT16> dry;      // with no buffer and no room
    BOOLEAN room_full_by_others;  // the room full of other modules' events, none of this one's
    UINT8 end;
    UINT16 left_in_q;  // a closing empties the channel's queue of client bytes
  };
  std::vector<UINT16> many;
  for (int i = 0; i < 20; i++) {
    many.push_back(C);
    many.push_back(O);
  }
  const Case cases[] = {
      {"closing", kOpen, {}, {C}, FALSE, kListening, 0},
      {"opening", kClosed, {}, {O}, FALSE, kOpen, 1},
      {"opening, closing, opening", kClosed, {}, {O, C, O}, FALSE, kOpen, 0},
      {"closing and opening twenty times", kOpen, {}, many, FALSE, kOpen, 0},
      {"closing behind a posted opening", kClosed, {O}, {C}, TRUE, kListening, 0},
  };
  UINT8 data[240] = {};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tZIVO_SV_PAN_CON *con = &zivo_sv_pan_cb.con[index];
    GKI_disable();
    con->in_use = TRUE;
    con->link = 0;
    con->uipc_state = c.start;
    con->tx_flow = ZIVO_SV_PAN_UIPC_FLOW_ON;
    con->rx_flow = ZIVO_SV_PAN_UIPC_FLOW_OFF;
    GKI_init_q(&con->tx_q);
    GKI_init_q(&con->rx_q);
    GKI_init_q(&con->uipc_q);
    GKI_enqueue(&con->uipc_q, GKI_getbuf(16));
    for (UINT16 e : c.posted)
      zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, e, ch, NULL, 0);
    std::vector<void *> taken = TakeForwardBuffers();
    for (int i = 0; i < 40; i++) {  // a module's share of the room, full
      if (c.room_full_by_others) {
        zivo_sv_co_forward(ZIVO_SV_MODULE_DG, 0xEE, data, sizeof(data));
        zivo_sv_co_forward(ZIVO_SV_MODULE_HL, 0xEE, data, sizeof(data));
      } else {
        zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, 0xEE, data, sizeof(data));
      }
    }
    for (int i = 0; i < 2; i++) {  // and its last few bytes
      if (c.room_full_by_others) {
        zivo_sv_co_forward(ZIVO_SV_MODULE_DG, 0xEE, NULL, 0);
        zivo_sv_co_forward(ZIVO_SV_MODULE_HL, 0xEE, NULL, 0);
      } else {
        zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, 0xEE, NULL, 0);
      }
    }
    BOOLEAN all = TRUE;
    for (UINT16 e : c.dry)
      all = zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, e, ch, NULL, 0) && all;
    GKI_enable();
    Release(taken);
    EXPECT_TRUE(all) << "a notice was lost";
    WaitKeptHandedOn(10s);
    ASSERT_EQ(0u, zivo_sv_forward_kept());
    // Whatever is owed has been handed on before a notice that comes after it.
    ASSERT_TRUE(PanMarkerHandled(marker_ch));
    GKI_disable();
    EXPECT_EQ(c.end, con->uipc_state);
    EXPECT_EQ(c.left_in_q, con->uipc_q.count);
    while (!GKI_IS_QUEUE_EMPTY(&con->uipc_q))
      GKI_freebuf(GKI_dequeue(&con->uipc_q));
    while (!GKI_IS_QUEUE_EMPTY(&con->tx_q))
      GKI_freebuf(GKI_dequeue(&con->tx_q));
    con->in_use = FALSE;
    con->uipc_state = kClosed;
    GKI_enable();
  }
}

// An opening that found no buffer, owed (the module's share of the room full) or kept in the room,
// does not reach the channel once the module has closed it and opened it again for another
// connection.
TEST_F(ServerTaskTest, AnOwedOpeningIsForgottenWithItsChannel) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  const int index = 6;
  const tUIPC_CH_ID ch = UIPC_CH_ID_PAN_FIRST + index;
  tZIVO_SV_PAN_CON *con = &zivo_sv_pan_cb.con[index];
  UINT8 data[240] = {};
  for (bool room_full : {true, false}) {
    SCOPED_TRACE(room_full ? "owed" : "kept in the room");
    GKI_disable();
    std::vector<void *> taken = TakeForwardBuffers();
    if (room_full) {
      for (int i = 0; i < 40; i++)
        zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, 0xEE, data, sizeof(data));
      for (int i = 0; i < 2; i++)
        zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, 0xEE, NULL, 0);
    }
    EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, UIPC_EVT_OPEN, ch, NULL, 0));
    zivo_sv_uipc_forget(ch);  // the module closed the channel
    con->in_use = TRUE;       // and opened it again for the next connection
    con->link = 0;
    con->uipc_state = ZIVO_SV_PAN_UIPC_STATE_OPENING;
    con->rx_flow = ZIVO_SV_PAN_UIPC_FLOW_OFF;
    GKI_init_q(&con->tx_q);
    GKI_init_q(&con->rx_q);
    GKI_init_q(&con->uipc_q);
    GKI_enable();
    Release(taken);
    WaitKeptHandedOn(10s);
    ASSERT_EQ(0u, zivo_sv_forward_kept());
    const tUIPC_CH_ID marker_ch = UIPC_CH_ID_PAN_FIRST + 5;
    ASSERT_TRUE(PanMarkerHandled(marker_ch));
    GKI_disable();
    EXPECT_EQ(ZIVO_SV_PAN_UIPC_STATE_OPENING, con->uipc_state);
    con->in_use = FALSE;
    con->uipc_state = ZIVO_SV_PAN_UIPC_STATE_CLOSED;
    GKI_enable();
  }
}

// A notice posted to the server task's mailbox (a buffer carried it) before the module closed
// the channel is of that opening: once the module has opened the channel again for another
// connection, it reaches nobody. The server task is held in the network module's handling while
// the notices wait in the mailbox and the module closes and reopens the channel.
TEST_F(ServerTaskTest, ANoticePostedBeforeItsChannelClosedNeverReachesTheReopenedChannel) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  const int index = 6;
  const tUIPC_CH_ID ch = UIPC_CH_ID_PAN_FIRST + index, other = UIPC_CH_ID_PAN_FIRST + 4;
  tZIVO_SV_PAN_CON *con = &zivo_sv_pan_cb.con[index];
  for (UINT16 notice : {UIPC_EVT_OPEN, UIPC_EVT_CLOSE}) {
    SCOPED_TRACE(notice == UIPC_EVT_OPEN ? "an opening" : "a closing");
    {
      std::lock_guard<std::mutex> g(g_pan_uipc_mu);
      g_pan_gate_reached = false;
      g_pan_gate_open = false;
    }
    GKI_disable();
    con->in_use = TRUE;
    con->link = 0;
    con->uipc_state =
        notice == UIPC_EVT_OPEN ? ZIVO_SV_PAN_UIPC_STATE_OPENING : ZIVO_SV_PAN_UIPC_STATE_CONNECTED;
    con->rx_flow = ZIVO_SV_PAN_UIPC_FLOW_OFF;
    GKI_init_q(&con->tx_q);
    GKI_init_q(&con->rx_q);
    GKI_init_q(&con->uipc_q);
    GKI_enable();
    EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, ZIVO_TEST_PAN_GATE_EVT, other, NULL, 0));
    EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, notice, ch, NULL, 0));
    {
      std::unique_lock<std::mutex> g(g_pan_uipc_mu);
      ASSERT_TRUE(g_pan_uipc_cv.wait_for(g, 10s, [] { return g_pan_gate_reached; }));
    }
    /* The module closes the channel and opens it again for the next connection. */
    zivo_sv_uipc_close(ch);
    const UINT8 reopened =
        notice == UIPC_EVT_OPEN ? ZIVO_SV_PAN_UIPC_STATE_OPENING : ZIVO_SV_PAN_UIPC_STATE_CONNECTED;
    con->uipc_state = reopened;
    {
      std::lock_guard<std::mutex> g(g_pan_uipc_mu);
      g_pan_gate_open = true;
      g_pan_uipc_cv.notify_all();
    }
    const tUIPC_CH_ID marker_ch = UIPC_CH_ID_PAN_FIRST + 5;
    ASSERT_TRUE(PanMarkerHandled(marker_ch));
    GKI_disable();
    EXPECT_EQ(reopened, con->uipc_state) << "the old opening's notice reached the new channel";
    con->in_use = FALSE;
    con->uipc_state = ZIVO_SV_PAN_UIPC_STATE_CLOSED;
    GKI_enable();
  }
}

// Data read from a channel before the module closed it is of that opening, as its notices are:
// once the module has opened the channel again for the next session, it reaches nobody, whether
// it waited in the mailbox (the server task held in the network module's handling) or in the room
// (no buffer). Here the message access client's push bytes of an old session would otherwise
// fill the next session's push request.
TEST_F(ServerTaskTest, DataOfAClosedOpeningNeverReachesTheReopenedChannel) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  const tUIPC_CH_ID ch = UIPC_CH_ID_MCE_TX_FIRST, other = UIPC_CH_ID_PAN_FIRST + 4;
  tZIVO_SV_MCE_CCB *p_slot = &zivo_sv_mce_cb.ccb[0];
  static UINT8 push[4];
  UINT8 old_bytes[4] = {1, 2, 3, 4};
  for (bool in_room : {false, true}) {
    SCOPED_TRACE(in_room ? "kept in the room" : "in the mailbox");
    memset(push, 0, sizeof(push));
    std::vector<void *> taken;
    if (in_room) {
      GKI_disable();
      taken = TakeForwardBuffers();
    } else {
      std::lock_guard<std::mutex> g(g_pan_uipc_mu);
      g_pan_gate_reached = false;
      g_pan_gate_open = false;
    }
    if (!in_room) {
      EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, ZIVO_TEST_PAN_GATE_EVT, other, NULL, 0));
      std::unique_lock<std::mutex> g(g_pan_uipc_mu);
      ASSERT_TRUE(g_pan_uipc_cv.wait_for(g, 10s, [] { return g_pan_gate_reached; }));
    }
    /* The old session's bytes, read by the channel's reader. */
    EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_MCE, 0, ch, old_bytes, sizeof(old_bytes)));
    if (!in_room)
      GKI_disable();
    /* The module closes the channel; the next session opens it and asks for push bytes. */
    zivo_sv_uipc_close(ch);
    p_slot->data_from_app_pending = TRUE;
    p_slot->push_count = 0;
    p_slot->push_data.nbytes = sizeof(push);
    p_slot->push_data.p_buf = push;
    g_co_answers.clear();
    GKI_enable();
    Release(taken);
    if (!in_room) {
      std::lock_guard<std::mutex> g(g_pan_uipc_mu);
      g_pan_gate_open = true;
      g_pan_uipc_cv.notify_all();
    }
    WaitKeptHandedOn(10s);
    ASSERT_EQ(0u, zivo_sv_forward_kept());
    ASSERT_TRUE(PanMarkerHandled(UIPC_CH_ID_PAN_FIRST + 5));
    GKI_disable();
    EXPECT_EQ(0u, p_slot->push_count) << "the old session's bytes reached the next session";
    EXPECT_TRUE(g_co_answers.empty());
    p_slot->data_from_app_pending = FALSE;
    p_slot->push_data.p_buf = NULL;
    p_slot->push_count = 0;
    GKI_enable();
  }
}

// A ready notice owed for a channel belongs to the socket client it was made for. Once that client
// has left (the channel's close) or the next one came (its open), it says nothing of the channel:
// it must not reach the module behind those events, where it would speak for the next client (the
// health module takes a read notice that finds nothing to read as the client's leaving, and lets
// the socket's client go). Here the notices are owed while the module's share of the room is full;
// the server task is held once it has handled the first kept event, so that the client's change is
// kept in the room it freed, behind the module's earlier events and ahead of the owed notices.
TEST_F(ServerTaskTest, AReadyNoticeOwedToALeftClientNeverReachesTheNext) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  const tUIPC_CH_ID ch = UIPC_CH_ID_PAN_FIRST + 5, other = UIPC_CH_ID_PAN_FIRST + 4;
  const std::string c = " " + std::to_string(ch);
  for (UINT16 change : {UIPC_EVT_CLOSE, UIPC_EVT_OPEN}) {
    SCOPED_TRACE(change == UIPC_EVT_CLOSE ? "a close" : "an open");
    {
      std::lock_guard<std::mutex> g(g_pan_uipc_mu);
      g_pan_uipc_seen.clear();
      g_pan_gate_reached = false;
      g_pan_gate_open = false;
    }
    std::vector<void *> taken;
    UINT8 data[240] = {};
    GKI_disable();
    taken = TakeForwardBuffers();
    /* The module's share of the room: a first event, the gate, then full. */
    EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, 0xED, other, NULL, 0));
    EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, ZIVO_TEST_PAN_GATE_EVT, other, NULL, 0));
    while (zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, 0xEC, data, sizeof(data))) {
    }
    while (zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, 0xEC, NULL, 0)) {
    }
    BOOLEAN rx = zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, UIPC_EVT_RX_READY, ch, NULL, 0);
    BOOLEAN tx = zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, UIPC_EVT_TX_READY, ch, NULL, 0);
    Release(taken);
    GKI_enable();
    EXPECT_TRUE(rx && tx);
    {
      std::unique_lock<std::mutex> g(g_pan_uipc_mu);
      ASSERT_TRUE(g_pan_uipc_cv.wait_for(g, 10s, [] { return g_pan_gate_reached; }));
    }
    /* The client leaves, or the next one comes, while the task is held. */
    EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, change, ch, NULL, 0));
    {
      std::lock_guard<std::mutex> g(g_pan_uipc_mu);
      g_pan_gate_open = true;
      g_pan_uipc_cv.notify_all();
    }
    WaitKeptHandedOn(10s);
    ASSERT_EQ(0u, zivo_sv_forward_kept());
    /* A later event of the channel: once it came, nothing owed is left to follow it. */
    ASSERT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, 0xEB, ch, NULL, 0));
    std::vector<std::string> seen;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      seen.clear();
      {
        std::lock_guard<std::mutex> g(g_pan_uipc_mu);
        for (const std::string &e : g_pan_uipc_seen)
          if (e.size() > c.size() && e.compare(e.size() - c.size(), c.size(), c) == 0)
            seen.push_back(e);
      }
      if (!seen.empty() && seen.back() == std::to_string(0xEB) + c)
        break;
      if (std::chrono::steady_clock::now() >= deadline)
        break;
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ((std::vector<std::string>{std::to_string(change) + c, std::to_string(0xEB) + c}),
              seen);
  }
}

// A notice kept for a data channel when its module ends the session (its owner left: every
// socket server closed) belongs to that session's channel: it never reaches the channel the
// next session opens with the same number. The server task is held in the network module's
// handling while the data gateway's owner leaves and the next session opens the channel.
TEST_F(ServerTaskTest, ANoticeKeptForAChannelOfAnEndedSessionNeverReachesTheNext) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  const tUIPC_CH_ID other = UIPC_CH_ID_PAN_FIRST + 4, ch = UIPC_CH_ID_DG_FIRST;
  {
    std::lock_guard<std::mutex> g(g_pan_uipc_mu);
    g_pan_gate_reached = false;
    g_pan_gate_open = false;
  }
  std::vector<void *> taken;
  GKI_disable();
  taken = TakeForwardBuffers();
  EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, 0xED, other, NULL, 0));
  EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, ZIVO_TEST_PAN_GATE_EVT, other, NULL, 0));
  EXPECT_TRUE(zivo_sv_uipc_forward(ZIVO_SV_MODULE_DG, UIPC_EVT_OPEN, ch, NULL, 0));
  Release(taken);
  GKI_enable();
  {
    std::unique_lock<std::mutex> g(g_pan_uipc_mu);
    ASSERT_TRUE(g_pan_uipc_cv.wait_for(g, 10s, [] { return g_pan_gate_reached; }));
  }
  /* The owner leaves; the next session's connection gets the channel, listening. */
  zivo_sv_dg_cb.owner.taken = TRUE;
  zivo_sv_dg_cb.owner.client_num = 2;
  zivo_sv_dg_cb.uipc[0].state = ZIVO_SV_DG_UIPC_STATE_OPENING;  // the ended session's socket
  zivo_sv_dg_client_disconnected(2);
  tZIVO_SV_DG_CON *con = zivo_sv_dg_configure_connection(ZIVO_SV_DG_ROLE_SERVER, 1);
  ASSERT_NE(nullptr, con);
  ASSERT_EQ(ch, con->p_uipc->channel_id);
  con->p_uipc->state = ZIVO_SV_DG_UIPC_STATE_OPENING;
  {
    std::lock_guard<std::mutex> g(g_pan_uipc_mu);
    g_pan_gate_open = true;
    g_pan_uipc_cv.notify_all();
  }
  WaitKeptHandedOn(10s);
  ASSERT_EQ(0u, zivo_sv_forward_kept());
  size_t mark = g_tap.Mark();
  zivo_sv_uipc_forward(ZIVO_SV_MODULE_DG, UIPC_EVT_RX_READY, UIPC_CH_ID_DG_LAST, NULL, 0);
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_dg_uipc_evt_hdlr p_con not found", mark, 10s));
  GKI_disable();
  EXPECT_EQ(ZIVO_SV_DG_UIPC_STATE_OPENING, con->p_uipc->state)
      << "the ended session's opening reached the next session's channel";
  con->p_uipc->state = ZIVO_SV_DG_UIPC_STATE_CLOSED;
  zivo_sv_dg_release_connection(con);
  GKI_enable();
}

TEST_F(ServerTaskTest, UnknownMailboxMessagesAndClientNumbers) {
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: start polling", 0, 10s));
  size_t mark = g_tap.Mark();
  Post(Msg(9, 0));
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: MBOX_0 e=9 unsupported", mark));
  Post(Msg(ZIVO_SV_CLIENT_CONNECTED_EVT, 5));
  ASSERT_NE(std::string::npos, g_tap.Wait("zivo_sv_client_connection_hdlr: c=5 unsupported", mark));
  /* A disconnection of a number that was never a client still reaches every module. */
  Post(Msg(ZIVO_SV_CLIENT_DISCONNECTED_EVT, 7));
  ASSERT_NE(std::string::npos,
            g_tap.Wait("zivo_sv_client_disconnection_hdlr: c=7 unsupported", mark));
  EXPECT_NE(std::string::npos,
            g_tap.Since(mark).find("zivo_sv_mesh_client_disconnected client: 7"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(zivo_sv_is_client_connected(5));
  EXPECT_FALSE(zivo_sv_is_client_connected(-1));
  testing::internal::GetCapturedStdout();

  GKI_send_event(ZIVO_SV_TASK, TIMER_0_EVT_MASK);
  EXPECT_NE(std::string::npos, g_tap.Wait("zivo_sv_disc_status_stop: already stopped", mark));
  GKI_send_event(ZIVO_SV_TASK, EVENT_MASK(APPL_EVT_7));
  EXPECT_NE(std::string::npos, g_tap.Wait("zivo_sv_task: e=x8000 unsupported", mark));
}

}  // namespace
