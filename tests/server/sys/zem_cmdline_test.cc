// Command line of the daemon: refused options end the process with status 255 before the
// boot, with the option's message; accepted options fill the boot record and the levels.
#include "server/sys/zivo_boot.h"

#include "include/bt_trace.h"
#include "daemon_child.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

// One row of the table below: the words passed after the program name, and the text the daemon
// must write before it ends.
struct Refused {
  std::vector<std::string> args;
  std::string message;  // empty: nothing at all is written
};

// Each refused command line: exit status 255, its message, and nothing of the boot.
TEST(ZemCmdLineProcess, RefusedOptionsExitWith255BeforeTheBoot) {
  // The numbers sit just outside what AcceptedValuesAtTheLimits takes: level 7 against 6, code 17
  // against 16, 9999 against 10000 and 100001 against 100000. Code 3 is refused although 1 and 4
  // pass, so the baud rate codes are not one plain range.
  const Refused cases[] = {
      {{"-hci=7"}, "ERROR: invalid trace level for hci"},
      {{"-gatt=x"}, "ERROR: invalid trace level for gatt"},
      {{"-r", "17"}, "ERROR: invalid baud rate code"},
      {{"-r", "0"}, "ERROR: invalid baud rate code"},
      {{"-r", "3"}, "ERROR: invalid baud rate code"},
      {{"-t", "9999"}, "ERROR: invalid start timeout"},
      {{"-t", "100001"}, "ERROR: invalid start timeout"},
      {{"-u", "/tmp/bt"}, "UIPC path does not end with a / (slash) character"},
      {{"-u", ""}, "UIPC path does not end with a / (slash) character"},
      {{"-3d", "bogus"}, "ERROR: invalid 3d type option [bogus]"},
      {{"-d", "/dev/ttyS1", "stray"}, "Unknown parameter stray"},
      {{"-f", "x"}, "ERROR: invalid param 102"},
      {{"-nosuch"}, "ERROR: invalid param 63"},
      {{"-help"}, "USAGE:     zivo_server [OPTION]... \n"},
      // The application level 0 silences the parser's own error.
      {{"-all=0", "-hci=7"}, ""},
  };
  for (const auto &c : cases) {
    std::string line;
    for (const auto &a : c.args)
      line += a + " ";
    SCOPED_TRACE(line);
    // A new child for each row; its destructor kills and reaps a daemon that did not end, so a
    // failed row leaves no process behind.
    DaemonChild daemon;
    ASSERT_TRUE(daemon.Start(c.args));
    // WaitExit returns a status only after the pipe's end, so output() is complete from here on. A
    // time-out gives -1, which WIFEXITED does not take for a normal exit, so the next line fails
    // on it.
    int status = daemon.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << daemon.output();
    EXPECT_EQ(WEXITSTATUS(status), 255);
    // The empty message needs its own check: find("") matches at position 0 in whatever was
    // written, so the other branch would pass on unexpected output.
    if (c.message.empty()) {
      EXPECT_EQ(daemon.output(), "");
    } else {
      EXPECT_NE(daemon.output().find(c.message), std::string::npos) << daemon.output();
    }
    EXPECT_EQ(daemon.output().find("Starting Bluetooth"), std::string::npos);
  }
}

TEST(ZemCmdLineProcess, HelpAndInvalidParamPrintTheUsageText) {
  for (const char *opt : {"-help", "-g"}) {
    DaemonChild daemon;
    std::vector<std::string> args = {opt};
    // -g is followed by a separate word, while -help stands alone; both must lead to the same text
    // and status.
    if (std::string(opt) == "-g")
      args.push_back("1");
    ASSERT_TRUE(daemon.Start(args));
    int status = daemon.WaitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    const std::string &out = daemon.output();
    // Samples from the start to the end of the usage text, compared with their spacing and line
    // ends, so a change to the layout of one of these lines fails here too.
    for (const char *line :
         {"\nUSAGE:     zivo_server [OPTION]... \n",
          "-help             get option help information\n",
          "-d device         set the hci device interface (e.g. /dev/ttyHS0)\n",
          "                  3ds = force the 3D Sync Profile (CLB & VSC)\n",
          "                  range (10000 ~ 100000ms)\n", "                  17 = 4M\n",
          "-all=#            set trace level to # for all layers\n",
          "-gatt=#           set GATT trace level to #\n",
          "result in the maximum trace level of 5 (DEBUG) for the layer.\n",
          "zivo_server -hci=0 -l2c=5 -app -a2d=4\n"}) {
      EXPECT_NE(out.find(line), std::string::npos) << line;
    }
  }
}

// Direct calls of the parser: the record and the global levels it leaves behind.
class ZemCmdLine : public ::testing::Test {
 protected:
  // The record is cleared before the levels are set, since the other order would wipe them. Some
  // tests call this again between two parses to start the second from DEBUG.
  void SetUp() override {
    memset(&boot_, 0, sizeof(boot_));
    ZEM_SetAllTrace(BT_TRACE_LEVEL_DEBUG, &boot_.zivo_trace_level);
  }
  // The local record is thrown away; the call is made for the global levels, which outlive the
  // fixture and would carry over into the next test.
  void TearDown() override {
    tZIVO_TRACE_LEVEL levels;
    ZEM_SetAllTrace(BT_TRACE_LEVEL_DEBUG, &levels);
  }
  // Parses the words after the program name; the result, and the trace in trace_.
  int Parse(std::vector<std::string> words) {
    // The words are kept in a member because boot_ points into them after the parse. The next
    // Parse replaces them, so string fields left from an earlier call must not be read then.
    words_ = std::move(words);
    // The program name goes in before the pointers are taken, since inserting moves the strings.
    words_.insert(words_.begin(), "zivo_server");
    argv_.clear();
    for (auto &w : words_)
      argv_.push_back(w.data());
    // The closing null is not counted in the argument count, which comes from words_.
    argv_.push_back(nullptr);
    testing::internal::CaptureStdout();
    int result = zem_parse_cmd_line((int)words_.size(), argv_.data(), &boot_);
    // Text still held in the stdio buffer must reach the captured stream before it is read back.
    fflush(stdout);
    trace_ = testing::internal::GetCapturedStdout();
    return result;
  }

  tZIVO_SV_BOOT boot_;
  std::vector<std::string> words_;
  std::vector<char *> argv_;
  std::string trace_;
};

TEST_F(ZemCmdLine, AcceptedValuesAtTheLimits) {
  const std::vector<std::vector<std::string>> accepted = {
      {"-t", "10000"},    {"-t", "100000"}, {"-r", "1"}, {"-r", "4"},      {"-r", "16"},
      {"-u", "/tmp/bt/"}, {"-hci=0"},       {"-hci=6"},  {"-3d", "legacy"}};
  for (const auto &words : accepted) {
    SCOPED_TRACE(words[0] + " " + (words.size() > 1 ? words[1] : ""));
    EXPECT_EQ(Parse(words), 0) << trace_;
  }
}

TEST_F(ZemCmdLine, StringOptionsPointIntoTheArguments) {
  // The baud rate code and the start timeout are also kept as text, not as numbers.
  ASSERT_EQ(Parse({"-b", "cap.log", "-d", "/dev/ttyS1", "-u", "/run/bt/", "-p", "const", "-r", "12",
                   "-t", "30000", "-k", "keys"}),
            0);
  EXPECT_STREQ(boot_.p_btsnoop, "cap.log");
  EXPECT_STREQ(boot_.p_uart_name, "/dev/ttyS1");
  EXPECT_STREQ(boot_.p_uipc_path, "/run/bt/");
  EXPECT_STREQ(boot_.p_patchfile, "const");
  EXPECT_STREQ(boot_.p_baud_rate, "12");
  EXPECT_STREQ(boot_.p_start_timeout, "30000");
  EXPECT_STREQ(boot_.p_ble_local_key, "keys");
}

TEST_F(ZemCmdLine, OptionsNotBuiltInAreReportedAndParsingGoesOn) {
  // The x must be taken as the value of -pp, as a stray word would be refused; -hci=2 comes last
  // to show that the parser got past the four options before it.
  ASSERT_EQ(Parse({"-spp", "-lpm", "-pp", "x", "-ctp=3", "-hci=2"}), 0);
  EXPECT_NE(trace_.find("[ spp ] is not compiled in application"), std::string::npos) << trace_;
  EXPECT_NE(trace_.find("[ lpm ] is not compiled in application"), std::string::npos);
  EXPECT_NE(trace_.find("[ pp ] is not compiled in application"), std::string::npos);
  EXPECT_NE(trace_.find("[ ctp ] is not compiled in application"), std::string::npos);
  EXPECT_EQ(hci_trace_level, 2);
  // Still checked for a valid level.
  EXPECT_EQ(Parse({"-spp=9"}), -1);
  EXPECT_NE(trace_.find("ERROR: invalid trace level for spp"), std::string::npos);
}

TEST_F(ZemCmdLine, AllZeroThenOneLayerLeavesTracingOnForThatLayer) {
  // Order matters: -all=0 turns all tracing off, and the later -hci=5 must clear
  // global_trace_disable again or its level would have no effect.
  ASSERT_EQ(Parse({"-all=0", "-hci=5"}), 0);
  EXPECT_EQ(hci_trace_level, 5);
  EXPECT_EQ(l2c_trace_level, 0);
  EXPECT_EQ(sdp_trace_level, 0);
  EXPECT_EQ(rfc_trace_level, 0);
  EXPECT_EQ(appl_trace_level, 0);
  EXPECT_EQ(boot_.zivo_trace_level.btm_trace_level, 0);
  EXPECT_EQ(boot_.zivo_trace_level.diag_trace_level, 0);
  EXPECT_FALSE(global_trace_disable);

  SetUp();
  ASSERT_EQ(Parse({"-all=0"}), 0);
  EXPECT_TRUE(global_trace_disable);
  EXPECT_EQ(trace_, "");
  // Cleared by hand because this global outlives the test.
  global_trace_disable = FALSE;
}

TEST_F(ZemCmdLine, LevelOptionsWriteTheirLayerAndTheLastOneWins) {
  // -l2c is given twice, 5 and then 1, and must end at 1.
  ASSERT_EQ(Parse({"-btm=3", "-a2d=4", "-gatt=1", "-diag=2", "-l2c=5", "-l2c=1", "-avct=2"}), 0);
  EXPECT_EQ(boot_.zivo_trace_level.btm_trace_level, 3);
  EXPECT_EQ(boot_.zivo_trace_level.a2d_trace_level, 4);
  EXPECT_EQ(boot_.zivo_trace_level.gatt_trace_level, 1);
  EXPECT_EQ(boot_.zivo_trace_level.diag_trace_level, 2);
  EXPECT_EQ(boot_.zivo_trace_level.avct_trace_level, 2);
  EXPECT_EQ(l2c_trace_level, 1);
  EXPECT_NE(trace_.find("Command [btm] with arg [3]"), std::string::npos) << trace_;
  EXPECT_NE(trace_.find("[ btm ] trace level = 3"), std::string::npos);
}

TEST_F(ZemCmdLine, LevelWithoutValueIsDebugAndWarnsWhenTheApplicationLevelAllows) {
  // Options act in order, so -app=2 is in force when -hci is parsed and lets the warning out.
  ASSERT_EQ(Parse({"-app=2", "-hci"}), 0);
  EXPECT_EQ(boot_.zivo_trace_level.appl_trace_level, 2);
  EXPECT_EQ(hci_trace_level, 6);
  EXPECT_NE(trace_.find("Command [hci] with no arg, assuming trace level DEBUG"), std::string::npos)
      << trace_;

  // With -app=1 the warning is held back, yet the level is still set to 6.
  SetUp();
  ASSERT_EQ(Parse({"-app=1", "-hci"}), 0);
  EXPECT_EQ(hci_trace_level, 6);
  EXPECT_EQ(trace_.find("assuming trace level DEBUG"), std::string::npos) << trace_;
}

}  // namespace
