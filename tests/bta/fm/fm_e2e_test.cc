// The FM receiver module on the real bytes: the stack (task service with its timers, serial
// driver, H4 transport, stack task with the system manager) runs in a child process against
// the controller simulator and its FM receiver. The child enables the module, tunes, runs a
// whole-band search, switches RDS on and disables, each step on the event of the one before,
// and writes every event to its trace. The capture must hold the register commands of the
// enable and the tune and decode cleanly in tshark.
// Uses the fixed port: run in a private network namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bta/fm/bta_fm_api.h"
#include "btsnoop_capture.h"
#include "control_client.h"
#include "ctrl_sim_fm.h"
#include "daemon_fixture.h"
#include "gki/gki.h"
#include "rds_encoder.h"
#include "shell.h"
#include "stack_child.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

/* ---- the child: an FM client in the stack task ---- */

constexpr char kChildVar[] = "ZIVO_FM_CHILD";
constexpr char kCaptureVar[] = "ZIVO_FM_CHILD_CAPTURE";

/* Child "2": enable and tune, then wait for the controller's error; the recovery must enable
 * the receiver again, which then tunes. */
bool RecoveryChild() {
  const char *v = getenv(kChildVar);
  return v != nullptr && strcmp(v, "2") == 0;
}

void ChildEvent(tBTA_FM_EVT event, tBTA_FM *p) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(p);
  printf("FM_EVT %d %02x %02x %02x %02x %02x %02x\n", event, b[0], b[1], b[2], b[3], b[4], b[5]);
  fflush(stdout);
  if (RecoveryChild()) {
    static int tunes = 0;
    if (event == BTA_FM_ENABLE_EVT && b[0] == 0)
      BTA_FmTuneFreq(9000);
    if (event == BTA_FM_TUNE_EVT)
      printf(++tunes == 1 ? "FM_TUNED\n" : "FM_DONE\n");
    fflush(stdout);
    return;
  }
  switch (event) {
    case BTA_FM_ENABLE_EVT:
      BTA_FmTuneFreq(9000);
      break;
    case BTA_FM_TUNE_EVT:
      BTA_FmSearchFreq(BTA_FM_SCAN_FULL, 0, nullptr);
      break;
    case BTA_FM_SEARCH_CMPL_EVT:
      BTA_FmSetRDSMode(TRUE, FALSE, nullptr);
      break;
    case BTA_FM_RDS_MODE_EVT:
      BTA_FmDisable();
      break;
    case BTA_FM_DISABLE_EVT:
      printf("FM_DONE\n");
      fflush(stdout);
      break;
    default:
      break;
  }
}

void Up(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  BTA_FmEnable(0x10, ChildEvent, 1); /* region 0 with RDS */
}

[[maybe_unused]] const bool g_child = [] {
  if (getenv(kChildVar) != nullptr) {
    const char *cap = getenv(kCaptureVar);
    RunStackChild(cap, Up, true);
  }
  return false;
}();

/* ---- the test ---- */

std::string Slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

/* The child's "FM_EVT" lines, without the prefix. */
std::vector<std::string> Events(const std::string &trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("FM_EVT ", 0) == 0)
      out.push_back(line.substr(7));
  return out;
}

class FmE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start()) << "port 54321 busy: run in a private network namespace";
    char tmpl[] = "/tmp/zivo_fm_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    fm_ = std::make_unique<FmReceiver>(sim_);
  }
  void TearDown() override {
    StopChild();
    fm_.reset();
    sim_.Stop();
    if (!dir_.empty())
      Shell("rm -rf '" + dir_ + "'");
  }
  void Run(const char *mode = "1") {
    setenv(kCaptureVar, (dir_ + "/fm.cap").c_str(), 1);
    child_ = SpawnStackChild(kChildVar, mode, dir_ + "/trace.txt");
    unsetenv(kCaptureVar);
    ASSERT_GE(child_, 0);
    ASSERT_TRUE(sim_.WaitConnected(20s));
  }
  bool WaitDone(const char *mark = "FM_DONE") {
    for (int i = 0; i < 300; i++) {
      if (Slurp(dir_ + "/trace.txt").find(mark) != std::string::npos)
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  void StopChild() {
    if (child_ > 0) {
      std::this_thread::sleep_for(300ms); /* the last packets reach the capture */
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = -1;
    }
  }
  /* The register commands in the capture, as {register, direction, bytes} in hex (Hex of
   * ctrl_sim.h). */
  std::vector<std::string> CapturedCommands() {
    std::vector<std::string> out;
    for (const CapturedPacket &p : ReadCapture(dir_ + "/fm.cap"))
      if (!p.received && p.data.size() >= 4 && p.data[0] == 0x01 && p.data[1] == 0x15 &&
          p.data[2] == 0xFC)
        out.push_back(Hex(Bytes(p.data.begin() + 4, p.data.end())));
    return out;
  }

  CtrlSim sim_;
  std::unique_ptr<FmReceiver> fm_;
  pid_t child_ = -1;
  std::string dir_;
};

// Enable, tune, whole-band search, RDS on and disable, each to its event.
TEST_F(FmE2e, EnableTuneSearchRdsDisable) {
  fm_->AddStation(26000, {60, 20, 0, 0x1234});  // 90.0 MHz
  fm_->AddStation(31000, {70, 15, 0, 0x2345});  // 95.0 MHz
  fm_->AddStation(37500, {55, 25, 0, 0x3456});  // 101.5 MHz
  fm_->AddStation(40000, {100, 2, 0, 0x4567});  // 104.0 MHz: too weak to be found
  Run();
  ASSERT_TRUE(WaitDone()) << Slurp(dir_ + "/trace.txt");
  std::vector<std::string> evts = Events(Slurp(dir_ + "/trace.txt"));
  std::vector<std::string> want = {
      "0 00 00 00 00 00 00",   // enabled
      "4 00 3c 28 23 00 00",   // tuned to 90.0 MHz at -60 dBm
      "17 3c 00 28 23 00 14",  // found: 90.0 MHz, SNR 20 (the list carries SNR)
      "17 46 00 1c 25 00 0f",  // 95.0 MHz
      "17 37 00 a6 27 00 19",  // 101.5 MHz
      "3 00 64 30 2a 00 00",   // search complete at the band top
      "8 00 01 00 00 00 00",   // RDS on
      "1 00 00 00 00 00 00",   // disabled
  };
  EXPECT_EQ(evts, want);

  StopChild();
  std::vector<std::string> cmds = CapturedCommands();
  std::vector<std::string> enable_tune = {
      "00 00 03",    "AB 00 00",    "02 00 02",    "FB 00 00 00 00 00", "01 00 02",    "4D 01 01",
      "F8 00 32 00", "05 00 5D 00", "0A 00 90 65", "12 01 02",          "10 00 03 00", "09 00 01",
  };
  ASSERT_GE(cmds.size(), enable_tune.size());
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + enable_tune.size()), enable_tune);
  EXPECT_EQ(cmds.back(), "00 00 00");  // powered off last
  if (Shell("which tshark | wc -l").find('1') == std::string::npos)
    GTEST_SKIP() << "tshark missing";
  EXPECT_EQ("", TsharkMalformedLines(dir_ + "/fm.cap"));
}

// A controller error while the receiver is on: the recovery disables the module and enables it
// again once the disable is done; the receiver then answers a tune.
TEST_F(FmE2e, RecoveryEnablesTheReceiverAgain) {
  fm_->AddStation(26000, {60, 20, 0, 0x1234});  // 90.0 MHz
  Run("2");
  ASSERT_TRUE(WaitDone("FM_TUNED")) << Slurp(dir_ + "/trace.txt");
  ASSERT_TRUE(sim_.SendEvent(0x10, {0x01})); /* Hardware Error */
  ASSERT_TRUE(WaitDone()) << Slurp(dir_ + "/trace.txt");
  std::vector<std::string> want = {
      "0 00 00 00 00 00 00",  // enabled
      "4 00 3c 28 23 00 00",  // tuned to 90.0 MHz
      "1 00 00 00 00 00 00",  // the recovery's disable
      "0 00 00 00 00 00 00",  // enabled again
      "4 00 3c 28 23 00 00",  // and tuned
  };
  EXPECT_EQ(Events(Slurp(dir_ + "/trace.txt")), want);
}

/* ---- The server's FM module: the daemon with clients on the control socket ---- */

constexpr uint16_t kEnable = 2150, kMute = 2153, kTune = 2154, kSearch = 2155, kSetRds = 2156,
                   kAbort = 2169, kDisable = 2171;

CtlBytes EnableReq(uint8_t func_mask, uint8_t app_id = 1) {
  CtlBytes b(24, 0);
  b[16] = func_mask;
  b[17] = app_id;
  return b;
}

std::string HexOf(const CtlBytes &b) {
  return Hex(Bytes(b.begin(), b.end()));
}

class FmClient : public ::testing::Test {
 protected:
  void SetUp() override {
    Daemon::Options o;
    o.args = {"-b", "fm.cap"};
    ASSERT_TRUE(daemon_.Start(o)) << daemon_.trace();
    fm_ = std::make_unique<FmReceiver>(*daemon_.sim());
    ASSERT_TRUE(a_.Connect(daemon_.socket_path()));
    ASSERT_TRUE(b_.Connect(daemon_.socket_path()));
  }
  void TearDown() override { fm_.reset(); }

  static int Status(ControlClient &c, uint16_t id, const CtlBytes &req = {}) {
    auto r = c.Request(id, req, 10s);
    return r ? r->status() : -1;
  }
  /* The next event of this id, its payload in hex ("none" without one). */
  static std::string Event(ControlClient &c, uint16_t id, std::chrono::milliseconds t = 10s) {
    auto m = c.WaitEvent(id, t);
    return m ? HexOf(m->payload) : "none";
  }

  Daemon daemon_;
  std::unique_ptr<FmReceiver> fm_;
  ControlClient a_, b_;
};

// One client holds the receiver: enable, tune, RDS items from the station's programme, every
// setting to its event, a whole-band search, an aborted search, and disable; the other client
// is refused until then.
TEST_F(FmClient, OneClientDrivesTheReceiver) {
  rds::Station st;
  st.pi = 0x1234;
  st.pty = 10;
  st.tp = true;
  st.ps = "TEST FM ";
  st.rt = "Hello from the test station";
  std::vector<rds::Group> prog;
  for (int i = 0; i < 3; i++) {
    std::vector<rds::Group> r = rds::Round(st);
    prog.insert(prog.end(), r.begin(), r.end());
  }
  fm_->AddStation(34100, {60, 20, 0, 0x1234});  // 98.1 MHz
  fm_->AddStation(26000, {55, 25, 0, 0x2345});  // 90.0 MHz
  fm_->SetRds(34100, rds::Tuples(prog));

  auto en = a_.Request(kEnable, EnableReq(0x10), 10s);  // region 0 with RDS
  ASSERT_TRUE(en);
  EXPECT_EQ(en->id, 0x8866);
  EXPECT_EQ(HexOf(en->payload), "00 00");
  EXPECT_EQ(Event(a_, 2172), "00 00 00 00 00 00");

  auto tune = a_.Request(kTune, {0x52, 0x26}, 10s);  // 9810
  ASSERT_TRUE(tune);
  EXPECT_EQ(tune->id, 0x886A);
  EXPECT_EQ(tune->status(), 0);
  auto tuned = a_.WaitMessage(0x4880, 10s);
  ASSERT_TRUE(tuned);
  EXPECT_EQ(HexOf(tuned->payload), "00 3C 52 26 00 00");

  // Another client is refused while FM is held, its enable included.
  EXPECT_EQ(Status(b_, kEnable, EnableReq(0x10)), 205);
  EXPECT_EQ(Status(b_, kTune, {0x52, 0x26}), 205);

  CtlBytes rds_on(84, 0);
  rds_on[0] = 1;
  EXPECT_EQ(Status(a_, kSetRds, rds_on), 0);
  EXPECT_EQ(Event(a_, 2178), "00 01 00 00 00 00");
  EXPECT_EQ(Event(a_, 2194), "00");
  EXPECT_EQ(Event(a_, 2195), "34 12");
  EXPECT_EQ(Event(a_, 2196), "0A");
  EXPECT_EQ(Event(a_, 2197), "01");
  EXPECT_EQ(Event(a_, 2201), "54 45 53 54 20 46 4D 20 00");  // "TEST FM " and its zero
  std::string rt;
  for (int i = 0; i < 40 && rt.find("Hello from the test station") == std::string::npos; i++) {
    auto m = a_.WaitEvent(2203, 10s);
    ASSERT_TRUE(m);
    rt.assign(m->payload.begin(), m->payload.end());
  }
  EXPECT_EQ(rt, std::string("Hello from the test station") + '\0');
  auto stats = a_.WaitEvent(2214, 10s);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->payload.size(), 16u);
  for (int i = 0; i < 20 && fm_->RdsLeft(34100) > 0; i++)
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fm_->RdsLeft(34100), 0u);

  struct Setting {
    uint16_t req;
    CtlBytes payload;
    uint16_t evt;
  } settings[] = {
      {2151, {0x01}, 2173},
      {2152, {0x00}, 2174},
      {2153, {0x01}, 2175},
      {2158, {0x40, 0x00}, 2180},
      {2159, {10, 20, 0xE2, 0xD8, 5, 0xFA, 7, 8}, 2181},
      {2161, {0x00}, 2183},
      {2163, {0x00}, 2185},
      {2164, {0x00}, 2186},
      {2165, {0x10}, 2187},
      {2166, {0x40}, 2188},
      {2167, {0x01}, 2189},
  };
  for (const Setting &s : settings) {
    SCOPED_TRACE(s.req);
    EXPECT_EQ(Status(a_, s.req, s.payload), 0);
    auto m = a_.WaitEvent(s.evt, 10s);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->payload.size(), 6u);
    if (s.req == 2158) {
      EXPECT_EQ(m->payload[2], 0x40);  // the volume
    }
  }
  EXPECT_EQ(Status(a_, 2167, {0x00}), 0);

  // A whole-band search with the receiver's list: one 2184 per station, then 2177.
  CtlBytes sch(16, 0);
  sch[0] = 0x81;
  sch[1] = 80;
  sch[8] = 0xFF;
  EXPECT_EQ(Status(a_, kSearch, sch), 0);
  EXPECT_NE(Event(a_, 2184), "none");
  EXPECT_NE(Event(a_, 2184), "none");
  EXPECT_NE(Event(a_, 2177), "none");
  EXPECT_FALSE(a_.WaitEvent(2184, 300ms));

  // A search the receiver holds, aborted.
  fm_->HoldSearches(true);
  sch[0] = 0x80;
  EXPECT_EQ(Status(a_, kSearch, sch), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Status(a_, kAbort), 0);
  auto ab = a_.WaitEvent(2177, 10s);
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->payload[0], 3);
  fm_->HoldSearches(false);

  EXPECT_EQ(Status(a_, kDisable), 0);
  EXPECT_NE(Event(a_, 2193), "none");
  EXPECT_EQ(Status(b_, kEnable, EnableReq(0x00)), 0);
  EXPECT_EQ(Event(b_, 2172), "00 00 00 00 00 00");
  EXPECT_FALSE(a_.WaitEvent(2172, 300ms));

  // The holder leaves: the receiver goes off and the other client can enable.
  b_.Close();
  bool off = false;
  for (int i = 0; i < 50 && !off; i++) {
    std::this_thread::sleep_for(100ms);
    std::vector<Bytes> cmds = fm_->Commands();
    off = !cmds.empty() && Hex(cmds.back()) == "00 00 00";
  }
  EXPECT_TRUE(off);
  EXPECT_EQ(fm_->Reg16(0x00), 0);
  EXPECT_EQ(Status(a_, kEnable, EnableReq(0x00)), 0);
  EXPECT_EQ(Event(a_, 2172), "00 00 00 00 00 00");

  daemon_.Stop();
  if (Shell("which tshark | wc -l").find('1') == std::string::npos)
    GTEST_SKIP() << "tshark missing";
  EXPECT_EQ("", TsharkMalformedLines(daemon_.dir() + "/fm.cap"));
}

// A disable the FM module answers busy (a mute took its place while it waited for a search to
// be aborted) leaves the receiver on and with its holder: the holder hears 2193 with the busy
// status, goes on using the receiver and switches it off itself; another client's enable is
// refused until then.
TEST_F(FmClient, DisableAnsweredBusyLeavesTheReceiverWithItsHolder) {
  fm_->AddStation(34100, {60, 20, 0, 0x1234});  // 98.1 MHz
  ASSERT_EQ(Status(a_, kEnable, EnableReq(0x00)), 0);
  ASSERT_EQ(Event(a_, 2172), "00 00 00 00 00 00");
  fm_->HoldSearches(true);
  CtlBytes sch(16, 0);
  sch[0] = 0x80;
  sch[1] = 80;
  sch[8] = 0xFF;
  ASSERT_EQ(Status(a_, kSearch, sch), 0);
  auto search_started = [this] {
    for (const Bytes &c : fm_->Commands())
      if (Hex(c) == "09 00 02")
        return true;
    return false;
  };
  for (int i = 0; i < 100 && !search_started(); i++)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(search_started());
  // The receiver stands still: the disable waits while the search is aborted, and the mute
  // takes its place.
  fm_->HoldCommands(true);
  ASSERT_EQ(Status(a_, kDisable), 0);
  ASSERT_EQ(Status(a_, kMute, {0x01}), 0);
  EXPECT_EQ(Event(a_, 2193), "0A 00 00 00 00 00");
  fm_->HoldCommands(false);
  fm_->HoldSearches(false);
  EXPECT_NE(Event(a_, 2177), "none");
  EXPECT_EQ(Event(a_, 2175), "00 01 00 00 00 00");

  EXPECT_EQ(Status(b_, kEnable, EnableReq(0x00)), 205);
  ASSERT_EQ(Status(a_, kTune, {0x52, 0x26}), 0);
  EXPECT_EQ(Event(a_, 2176), "00 3C 52 26 00 00");
  ASSERT_EQ(Status(a_, kDisable), 0);
  EXPECT_EQ(Event(a_, 2193), "00 00 00 00 00 00");
  EXPECT_EQ(Hex(fm_->Commands().back()), "00 00 00");
  EXPECT_EQ(Status(b_, kEnable, EnableReq(0x00)), 0);
  EXPECT_EQ(Event(b_, 2172), "00 00 00 00 00 00");
}

// The holder leaves while its enable runs: that enable's answer and the switch-off made for
// it reach nobody. The next client takes the receiver once it is off (refused with 203 until
// then), hears only its own enable and keeps the receiver.
TEST_F(FmClient, DepartedHoldersEnableAndSwitchOffReachNoOne) {
  fm_->AddStation(34100, {60, 20, 0, 0x1234});  // 98.1 MHz
  fm_->HoldCommands(true);
  ASSERT_EQ(Status(a_, kEnable, EnableReq(0x00)), 0);
  for (int i = 0; i < 100 && fm_->HeldCommands() == 0; i++)
    std::this_thread::sleep_for(100ms);
  ASSERT_GT(fm_->HeldCommands(), 0u);
  a_.Close();
  ASSERT_TRUE(daemon_.WaitTrace("zivo_sv_fm_client_disconnected: c=0"));
  int st = Status(b_, kEnable, EnableReq(0x00));
  EXPECT_TRUE(st == 0 || st == 203) << st;
  fm_->HoldCommands(false);
  for (int i = 0; i < 100 && st == 203; i++) {
    std::this_thread::sleep_for(100ms);
    st = Status(b_, kEnable, EnableReq(0x00));
  }
  ASSERT_EQ(st, 0);
  EXPECT_EQ(Event(b_, 2172), "00 00 00 00 00 00");
  EXPECT_EQ(Event(b_, 2193, 1s), "none");
  EXPECT_EQ(Event(b_, 2172, 300ms), "none");
  ASSERT_EQ(Status(b_, kTune, {0x52, 0x26}), 0);
  EXPECT_EQ(Event(b_, 2176), "00 3C 52 26 00 00");
  ControlClient c;
  ASSERT_TRUE(c.Connect(daemon_.socket_path()));
  EXPECT_EQ(Status(c, kEnable, EnableReq(0x00)), 205);
  EXPECT_NE(Hex(fm_->Commands().back()), "00 00 00");
}

}  // namespace
