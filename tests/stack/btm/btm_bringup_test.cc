// The controller bring-up as a whole: the daemon (-d sock) against the controller simulator on
// 127.0.0.1:54321, checked on the btsnoop capture it writes and on the commands the simulator
// received. Uses the fixed port: run in a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../server/sys/daemon_child.h"
#include "controller_emulator.h"
#include "ctrl_sim.h"
#include "trace_time.h"

namespace {

using zivo::test::Bytes;
using zivo::test::CtrlSim;
using zivo::test::HciPacket;
using namespace std::chrono_literals;

// Commands (opcode, parameters) in a btsnoop capture.
std::vector<std::pair<uint16_t, Bytes>> CaptureCommands(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  Bytes d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::pair<uint16_t, Bytes>> out;
  if (d.size() < 16 || memcmp(d.data(), "btsnoop\0", 8) != 0)
    return out;
  size_t i = 16;
  while (i + 24 <= d.size()) {
    uint32_t incl = uint32_t(d[i + 4]) << 24 | d[i + 5] << 16 | d[i + 6] << 8 | d[i + 7];
    uint32_t flags = uint32_t(d[i + 8]) << 24 | d[i + 9] << 16 | d[i + 10] << 8 | d[i + 11];
    i += 24;
    if (i + incl > d.size())
      break;
    if (flags == 2 && incl >= 4) /* command: H4 type, opcode, length, parameters */
      out.push_back(
          {uint16_t(d[i + 1] | d[i + 2] << 8), Bytes(d.begin() + i + 4, d.begin() + i + incl)});
    i += incl;
  }
  return out;
}

std::vector<uint16_t> Opcodes(const std::vector<HciPacket> &cmds) {
  std::vector<uint16_t> ops;
  for (auto &c : cmds)
    ops.push_back(c.opcode());
  return ops;
}

std::string OpList(const std::vector<uint16_t> &ops) {
  std::string s;
  char b[8];
  for (auto op : ops) {
    snprintf(b, sizeof(b), "%04X ", op);
    s += b;
  }
  return s;
}

class Bringup : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_bringup_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(sim_.Start()) << "port 54321 is taken: run in a private network namespace";
  }
  void TearDown() override {
    if (started_ && daemon_.Running()) {
      daemon_.Signal(SIGTERM);
      daemon_.WaitExit();
    }
    sim_.Stop();
    std::filesystem::remove_all(dir_);
  }
  void Start(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-d", "sock", "-u", dir_ + "/", "-b", dir_ + "/cap.log"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(daemon_.Start(args, dir_));
    started_ = true;
  }
  bool WaitUp() { return daemon_.WaitFor("BTM_IsDeviceUp() is true!", 20s); }
  std::string WriteFile(const std::string &name, const Bytes &content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write((const char *)content.data(), content.size());
    return path;
  }
  // The commands from the first Write RAM or Launch RAM to the second Reset.
  std::vector<HciPacket> DownloadCommands() {
    std::vector<HciPacket> out;
    for (auto &c : sim_.ReceivedCommands()) {
      if (c.opcode() == 0xFC2E || c.opcode() == 0xFC4C || c.opcode() == 0xFC4E)
        out.push_back(c);
    }
    return out;
  }

  std::string dir_;
  CtrlSim sim_;
  DaemonChild daemon_;
  bool started_ = false;
};

// The whole chain with -r 7: exactly these commands, in this order, then the device is up.
TEST_F(Bringup, SequenceAgainstTheSimulatorWithoutPatch) {
  Start({"-r", "7"});
  ASSERT_TRUE(WaitUp()) << daemon_.output();
  ASSERT_TRUE(sim_.WaitCommandCount(0x080F, 1, 5s));
  auto cmds = CaptureCommands(dir_ + "/cap.log");
  std::vector<uint16_t> ops;
  /* The LE root keys are made from LE Rand once the application layer registers; those
   * commands run beside the chain's end. */
  size_t rands = 0, chip_ids = 0;
  bool chain_done = false;
  for (auto &c : cmds) {
    if (c.first == 0x2018) {
      rands++;
      continue;
    }
    /* The device-management module reads the chip id again once the server task starts,
     * which may fall anywhere near the chain's end: it is checked on its own below. */
    if (c.first == 0xFC79 && ++chip_ids == 2)
      continue;
    if (!chain_done)
      ops.push_back(c.first);
    if (c.first == 0x080F)
      chain_done = true; /* what follows is the server modules' own configuration */
  }
  EXPECT_GE(rands, 1u);
  const std::vector<uint16_t> expected = {
      0x0C03,                                  // Reset
      0xFC18,                                  // line speed (115200)
      0x1005, 0x0C33,                          // Read Buffer Size, Host Buffer Size
      0x1001, 0x1009,                          // version, address
      0x1002, 0x1003,                          // supported commands, features
      0x1004, 0x1004,                          // extended features pages 1, 2
      0x0C56, 0x0C6D, 0x1004,                  // SSP mode, LE host support, page 1 again
      0x200F, 0x2002, 0x201C, 0x2003, 0x2023,  // LE reads
      0x2001,                                  // LE event mask
      0xFCBB, 0xFD53, 0xFC6E, 0xFCE9,          // LE vendor set-up, features, list clear
      0xFC1D, 0xFC79, 0xFCC3,                  // SCO PCM, config version, link suspend
      0x0C01, 0x2001, 0x0C63,                  // event masks
      0x0C45, 0x0C47, 0x0C43,                  // inquiry mode, page and inquiry scan type
      0x0C24, 0x0C18, 0x080F};  // the application layer's defaults: class, page time-out, policy
  EXPECT_EQ(OpList(ops), OpList(expected));
  EXPECT_TRUE(sim_.WaitCommandCount(0xFC79, 2, 5s)) << "the device-management module's chip id";
  auto params_of = [&](uint16_t op) {
    for (auto &c : cmds)
      if (c.first == op)
        return c.second;
    return Bytes();
  };
  EXPECT_EQ(params_of(0xFC18), (Bytes{0, 0, 0x00, 0xC2, 0x01, 0x00}));
  EXPECT_EQ(params_of(0x0C33), (Bytes{0x9B, 0x06, 0xFF, 0x14, 0x00, 0x0A, 0x00}));
  EXPECT_EQ(params_of(0x0C56), (Bytes{0x01}));
  EXPECT_EQ(params_of(0x0C6D), (Bytes{0x01, 0x01}));
  EXPECT_EQ(params_of(0x0C01), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF, 0x3D}));
  EXPECT_EQ(params_of(0x0C63), (Bytes{0x00, 0xC0, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(params_of(0x2001), (Bytes{0xFF, 0x1F, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(params_of(0xFCE9), (Bytes{0x04}));
}

// A controller of HCI version 1 is not asked for supported commands, so not for extended pages
// before the host-support writes; without a speed option the line goes to 3 Mbit/s and is set again
// after the (absent) download.
TEST_F(Bringup, HciVersion1SkipsSupportedCommandsAndExtendedPages) {
  sim_.SetReturnParams(0x1001, {0x00, 0x01, 0x00, 0x00, 0x01, 0x0F, 0x00, 0x00, 0x00});
  Start({});
  ASSERT_TRUE(WaitUp()) << daemon_.output();
  auto ops = Opcodes(sim_.ReceivedCommands());
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x1002), 0) << OpList(ops);
  /* Page 1 is read only once, after the host-support writes. */
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x1004), 1) << OpList(ops);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x0C56), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0xFC18), 2) << OpList(ops);
  auto fc18 = sim_.WaitCommand(0xFC18, 1s);
  ASSERT_TRUE(fc18);
  EXPECT_EQ(fc18->params(), (Bytes{0, 0, 0xC0, 0xC6, 0x2D, 0x00}));  // 3,000,000
}

// Vendor answers carrying only a status (as a Command Status would) are traced and the chain
// goes on.
TEST_F(Bringup, ShortVendorAnswersAreTracedAndTheChainGoesOn) {
  for (uint16_t op : {0xFC6E, 0xFC1D, 0xFC79, 0xFCC3, 0xFD53, 0xFC18})
    sim_.SetReturnParams(op, {0x01});
  Start({"-r", "7"});
  ASSERT_TRUE(WaitUp()) << daemon_.output();
  EXPECT_NE(daemon_.output().find("ERROR: bta_prm_update_baudrate_cback: Failed !!!"),
            std::string::npos);
  EXPECT_NE(daemon_.output().find("Error reading SCO PCM param"), std::string::npos);
  EXPECT_NE(daemon_.output().find("Error reading VERBOSE_CFG_VER_INFO"), std::string::npos);
  EXPECT_EQ(sim_.CountCommands(0xFCE9), 0u);  // no list size known: no list command
}

// An unanswered step resets the controller after 2 s, again and again.
TEST_F(Bringup, SilenceOnAVendorReadResetsAfterTwoSecondsRepeatedly) {
  sim_.SetSilent(0xFC1D);
  Start({"-r", "7"});
  ASSERT_TRUE(sim_.WaitCommandCount(0x0C03, 3, 15s)) << daemon_.output();
  std::vector<HciPacket> cmds = sim_.ReceivedCommands();
  ASSERT_FALSE(daemon_.output().find("BTM_IsDeviceUp() is true!") != std::string::npos);
  /* Each reset after the first follows a 0xFC1D that got no answer. */
  std::vector<uint16_t> ops = Opcodes(cmds);
  size_t resets = 0;
  for (size_t i = 1; i < ops.size(); i++) {
    if (ops[i] == 0x0C03) {
      resets++;
      EXPECT_EQ(ops[i - 1], 0xFC1D) << OpList(ops);
    }
  }
  EXPECT_GE(resets, 2u);
}

// A controller that never finishes the bring-up: the chain keeps resetting it until the start
// time-out (-t 10000) ends the daemon, by SIGTERM, about 10 s after it started. Timed on the
// daemon's own trace clock, from its first line to the give-up, so that a loaded machine's slow
// process start and end do not count.
TEST_F(Bringup, StartTimeoutEndsTheDaemonWhileTheChainKeepsResetting) {
  sim_.SetSilent(0xFC1D);
  Start({"-r", "7", "-t", "10000"});
  int status = daemon_.WaitExit(60s);
  ASSERT_NE(status, -1) << "daemon still running\n" << daemon_.output();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << daemon_.output();
  auto took = zivo::test::TraceInterval(daemon_.output(), "Starting Bluetooth Daemon",
                                        "zivo_sv_task: Unable to start Bluetooth Chip!!!");
  ASSERT_TRUE(took) << daemon_.output();
  EXPECT_GE(*took, 9500ms);
  EXPECT_LE(*took, 16s);
  EXPECT_GE(sim_.CountCommands(0x0C03), 3u) << "the chain did not restart at the reset";
}

// The re-read of feature page 1 after the host-support writes goes unanswered: the restarted
// chain must enable simple pairing and LE host support again, since the Reset cleared them.
TEST_F(Bringup, ChainRestartedAfterTheHostWritesEnablesThemAgain) {
  std::atomic<int> page_reads{0};
  sim_.SetCommandHook([&](CtrlSim &, const HciPacket &p) {
    /* Pages 1 and 2, then the re-read of page 1: that one is left unanswered. */
    return p.opcode() == 0x1004 && ++page_reads == 3;
  });
  Start({"-r", "7"});
  ASSERT_TRUE(daemon_.WaitFor("BTM_IsDeviceUp() is true!", 20s)) << daemon_.output();
  auto ops = Opcodes(sim_.ReceivedCommands());
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x0C03), 2) << OpList(ops);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x0C56), 2) << OpList(ops);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x0C6D), 2) << OpList(ops);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x200F), 1) << OpList(ops);  // LE reads ran
}

TEST_F(Bringup, TwoSecondGuardIsNotShorter) {
  sim_.SetSilent(0xFC1D);
  Start({"-r", "7"});
  ASSERT_TRUE(sim_.WaitCommand(0xFC1D, 10s)) << OpList(Opcodes(sim_.ReceivedCommands()));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(sim_.WaitCommandCount(0x0C03, 2, 10s));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 1500ms);
  EXPECT_LE(waited, 4000ms);
}

// A raw patch of 600 bytes: Write RAM 250/250/100 at the default address, Launch RAM, the host
// back to 115200, the second reset.
TEST_F(Bringup, RawPatchFileIsWrittenInPiecesAndLaunched) {
  Bytes patch(600);
  for (size_t i = 0; i < patch.size(); i++)
    patch[i] = uint8_t(i * 7);
  Start({"-r", "7", "-p", WriteFile("fw.bin", patch)});
  ASSERT_TRUE(WaitUp()) << daemon_.output();
  auto dl = DownloadCommands();
  ASSERT_EQ(OpList(Opcodes(dl)), OpList({0xFC2E, 0xFC4C, 0xFC4C, 0xFC4C, 0xFC4E}));
  const uint32_t base = 0x00085D00;
  const size_t sizes[3] = {250, 250, 100};
  size_t off = 0;
  for (int k = 0; k < 3; k++) {
    Bytes p = dl[1 + k].params();
    ASSERT_EQ(p.size(), 4 + sizes[k]);
    uint32_t addr = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    EXPECT_EQ(addr, base + off);
    EXPECT_TRUE(std::equal(p.begin() + 4, p.end(), patch.begin() + off));
    off += sizes[k];
  }
  EXPECT_EQ(dl[4].params(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_NE(daemon_.output().find("Switch back Host UART to 115200 bps"), std::string::npos);
  EXPECT_NE(daemon_.output().find("bta_patch_ram_cback: Success"), std::string::npos);
  auto ops = Opcodes(sim_.ReceivedCommands());
  /* Reset, speed, download, Reset, then the chain; -r 7 sends no second speed command. */
  ASSERT_GE(ops.size(), 9u);
  EXPECT_EQ(OpList({ops.begin(), ops.begin() + 9}),
            OpList({0x0C03, 0xFC18, 0xFC2E, 0xFC4C, 0xFC4C, 0xFC4C, 0xFC4E, 0x0C03, 0x1005}));
}

// A ".hcd" file goes down record by record as it stands.
TEST_F(Bringup, HcdPatchFileIsSentRecordByRecord) {
  Bytes rec1 = {0x4C, 0xFC, 10, 0x00, 0x10, 0x40, 0x00, 1, 2, 3, 4, 5, 6};
  Bytes rec2 = {0x4C, 0xFC, 5, 0x06, 0x10, 0x40, 0x00, 7};
  Bytes file = rec1;
  file.insert(file.end(), rec2.begin(), rec2.end());
  Start({"-r", "7", "-p", WriteFile("fw.hcd", file)});
  ASSERT_TRUE(WaitUp()) << daemon_.output();
  auto dl = DownloadCommands();
  ASSERT_EQ(OpList(Opcodes(dl)), OpList({0xFC2E, 0xFC4C, 0xFC4C, 0xFC4E}));
  EXPECT_EQ(dl[1].params(), Bytes(rec1.begin() + 3, rec1.end()));
  EXPECT_EQ(dl[2].params(), Bytes(rec2.begin() + 3, rec2.end()));
  EXPECT_EQ(dl[3].params(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

// A broken ".hcd" file is refused before the controller enters download mode; the start-up
// goes on without a patch.
TEST_F(Bringup, BrokenHcdFilesAreRefusedWithoutDownload) {
  const std::vector<Bytes> broken = {
      {0x4C, 0xFC, 10, 0x00, 0x10, 0x40},                     // record cut short
      {0x03, 0x0C, 0x00},                                     // not a RAM command
      {0x4E, 0xFC, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0x4C, 0xFC, 5,  // record after Launch RAM
       0, 0, 0, 0, 1},
      {0x4C, 0xFC},  // header cut short
  };
  for (size_t k = 0; k < broken.size(); k++) {
    SCOPED_TRACE(k);
    sim_.ClearReceived();
    DaemonChild d;
    ASSERT_TRUE(d.Start({"-d", "sock", "-u", dir_ + "/", "-r", "7", "-p",
                         WriteFile("bad" + std::to_string(k) + ".hcd", broken[k])},
                        dir_));
    ASSERT_TRUE(d.WaitFor("BTM_IsDeviceUp() is true!", 20s)) << d.output();
    EXPECT_NE(d.output().find("ERROR: patch file refused"), std::string::npos) << d.output();
    EXPECT_NE(d.output().find("ERROR: bta_patch_ram_cback: Failed !!!"), std::string::npos);
    EXPECT_EQ(sim_.CountCommands(0xFC2E), 0u);
    EXPECT_EQ(sim_.CountCommands(0xFC4C), 0u);
    d.Signal(SIGTERM);
    d.WaitExit();
    sim_.WaitDisconnected(5s);
  }
}

// A patch file that cannot be opened fails the download before it starts; the start-up goes
// on to the second reset and the rest of the chain.
TEST_F(Bringup, MissingPatchFileFailsAndTheStartGoesOn) {
  Start({"-r", "7", "-p", dir_ + "/no-such-patch.hcd"});
  ASSERT_TRUE(WaitUp()) << daemon_.output();
  EXPECT_NE(daemon_.output().find("ERROR: bta_patch_ram_cback: Failed !!!"), std::string::npos);
  EXPECT_TRUE(DownloadCommands().empty());
  auto ops = Opcodes(sim_.ReceivedCommands());
  auto first = std::find(ops.begin(), ops.end(), 0x0C03);
  ASSERT_NE(first, ops.end()) << OpList(ops);
  auto second = std::find(first + 1, ops.end(), 0x0C03);
  ASSERT_NE(second, ops.end()) << OpList(ops);
  ASSERT_NE(second + 1, ops.end());
  EXPECT_EQ(second[1], 0x1005) << OpList(ops);
}

// "const": the built-in (test) patch: mini-driver, two Write RAM, Launch RAM, reset.
TEST_F(Bringup, ConstLoadsTheBuiltInPatch) {
  Start({"-r", "7", "-p", "const"});
  ASSERT_TRUE(WaitUp()) << daemon_.output();
  auto dl = DownloadCommands();
  ASSERT_EQ(OpList(Opcodes(dl)), OpList({0xFC2E, 0xFC4C, 0xFC4C, 0xFC4E}));
  EXPECT_EQ(dl[1].params().size(), 139u);
  EXPECT_EQ(dl[2].params().size(), 42u);
  EXPECT_EQ(dl[1].params()[0] | dl[1].params()[1] << 8 | dl[1].params()[2] << 16, 0x400000);
  EXPECT_EQ(dl[2].params()[0] | dl[2].params()[1] << 8 | dl[2].params()[2] << 16, 0x400087);
  EXPECT_EQ(dl[3].params(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_NE(daemon_.output().find("bta_prm_init calls download BTA_Patch from ROM"),
            std::string::npos);
  EXPECT_EQ(sim_.CountCommands(0x0C03), 2u);
}

// An independent controller (btvirt through the shared emulator script): the daemon comes up
// without a patch; the vendor commands it does not know are answered "Unknown HCI Command",
// traced, and the chain goes on.
class BringupBtvirt : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivo_btvirt_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string why = emulator_.Start(dir_);
    if (!why.empty())
      GTEST_SKIP() << why;
  }
  void TearDown() override {
    if (started_ && daemon_.Running()) {
      daemon_.Signal(SIGTERM);
      daemon_.WaitExit();
    }
    if (emulator_.running()) {
      EXPECT_TRUE(emulator_.Stop()) << "the emulator did not stop, or still listens on 54321";
    }
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  ControllerEmulator emulator_;
  DaemonChild daemon_;
  bool started_ = false;
};

TEST_F(BringupBtvirt, ComesUpAndTracesTheUnknownVendorCommands) {
  ASSERT_TRUE(
      daemon_.Start({"-d", "sock", "-u", dir_ + "/", "-r", "7", "-b", dir_ + "/cap.log"}, dir_));
  started_ = true;
  ASSERT_TRUE(daemon_.WaitFor("BTM_IsDeviceUp() is true!", 20s)) << daemon_.output();
  const std::string &out = daemon_.output();
  EXPECT_NE(out.find("ERROR: bta_prm_update_baudrate_cback: Failed !!!"), std::string::npos);
  EXPECT_NE(out.find("Error reading SCO PCM param"), std::string::npos);
  EXPECT_NE(out.find("Error reading VERBOSE_CFG_VER_INFO"), std::string::npos);
  /* The chain reached its end: the vendor reads, then the event masks. */
  auto cmds = CaptureCommands(dir_ + "/cap.log");
  std::vector<uint16_t> ops;
  for (auto &c : cmds)
    ops.push_back(c.first);
  for (uint16_t op : {0x0C03, 0x1005, 0x1001, 0x1009, 0x1003, 0xFC6E, 0xFC1D, 0xFC79, 0xFCC3})
    EXPECT_NE(std::find(ops.begin(), ops.end(), op), ops.end()) << std::hex << op;
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x0C03), 1) << OpList(ops);
}

}  // namespace

// A peer's connection (the controller offers role switch, hold and sniff, not park): the daemon
// reads the peer's version, clock offset and features on the new handle and, once the features
// are in, writes the default link policy to the link.
TEST_F(Bringup, PeerConnectionIsReadAndGetsTheDefaultLinkPolicy) {
  sim_.SetReturnParams(0x1003, {0x00, 0xFF, 0xFE, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x87});
  /* Read Remote Supported Features Complete: status, handle 0x0001, page 0 without extended
   * features. */
  sim_.SetFollowUp(
      0x041B, {{0x0B, 0x0B, 0x00, 0x01, 0x00, 0xFF, 0xFE, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x07}});
  Start({"-r", "7"});
  ASSERT_TRUE(WaitUp()) << daemon_.output();
  /* Connection Complete: success, handle 0x0001, the peer's address, ACL, no encryption. */
  ASSERT_TRUE(
      sim_.SendEvent(0x03, {0x00, 0x01, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01, 0x00}));
  for (uint16_t op : {0x041D, 0x041F, 0x041B}) {
    auto c = sim_.WaitCommand(op, 5s);
    ASSERT_TRUE(c) << std::hex << op << "\n" << daemon_.output();
    EXPECT_EQ(c->params(), (Bytes{0x01, 0x00}));
  }
  auto policy = sim_.WaitCommand(0x080D, 5s);
  ASSERT_TRUE(policy) << OpList(Opcodes(sim_.ReceivedCommands()));
  EXPECT_EQ(policy->params(), (Bytes{0x01, 0x00, 0x07, 0x00}));
}
