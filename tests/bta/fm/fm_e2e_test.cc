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
#include "ctrl_sim_fm.h"
#include "gki/gki.h"
#include "shell.h"
#include "stack_child.h"

using namespace zivo::test;
using namespace std::chrono_literals;

namespace {

/* ---- the child: an FM client in the stack task ---- */

void ChildEvent(tBTA_FM_EVT event, tBTA_FM *p) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(p);
  printf("FM_EVT %d %02x %02x %02x %02x %02x %02x\n", event, b[0], b[1], b[2], b[3], b[4], b[5]);
  fflush(stdout);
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

constexpr char kChildVar[] = "ZIVO_FM_CHILD";
constexpr char kCaptureVar[] = "ZIVO_FM_CHILD_CAPTURE";
[[maybe_unused]] const bool g_child = [] {
  if (getenv(kChildVar) != nullptr) {
    const char *cap = getenv(kCaptureVar);
    RunStackChild(cap != nullptr ? cap : "/dev/null", Up, true);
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
  void Run() {
    setenv(kCaptureVar, (dir_ + "/fm.cap").c_str(), 1);
    child_ = SpawnStackChild(kChildVar, "1", dir_ + "/trace.txt");
    unsetenv(kCaptureVar);
    ASSERT_GE(child_, 0);
    ASSERT_TRUE(sim_.WaitConnected(20s));
  }
  bool WaitDone() {
    for (int i = 0; i < 300; i++) {
      if (Slurp(dir_ + "/trace.txt").find("FM_DONE") != std::string::npos)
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
      "00 00 03", "AB 00 00", "02 00 02", "FB 00 00 00 00 00", "01 00 02", "4D 01 01",
      "F8 00 32 00", "05 00 5D 00",
      "0A 00 90 65", "12 01 02", "10 00 03 00", "09 00 01",
  };
  ASSERT_GE(cmds.size(), enable_tune.size());
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + enable_tune.size()),
            enable_tune);
  EXPECT_EQ(cmds.back(), "00 00 00");  // powered off last
  if (Shell("which tshark | wc -l").find('1') == std::string::npos)
    GTEST_SKIP() << "tshark missing";
  EXPECT_EQ("", TsharkMalformedLines(dir_ + "/fm.cap"));
}

}  // namespace
