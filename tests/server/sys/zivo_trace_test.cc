// The trace sink: line format and colours on standard output, the level test of the call
// sites, the global switch, and the hex dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "../../gki/gki_fixture.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_boot.h"

using gki_test::Capture;

namespace {

// Closes each trace line: the colour goes back to 30;47 and CR LF follows, ten characters in all.
// Lines cuts at that CR LF, while Parse demands the whole suffix and takes its length off to find
// where the message ends.
const std::string kReset = "\x1b[30;47m\r\n";

// Each piece keeps its CR LF because Parse compares the end of the line with kReset. Empty output
// gives an empty vector; text after the last CR LF is not returned but fails the check below.
std::vector<std::string> Lines(const std::string &out) {
  std::vector<std::string> lines;
  size_t pos = 0, end;
  while ((end = out.find("\r\n", pos)) != std::string::npos) {
    lines.push_back(out.substr(pos, end + 2 - pos));
    pos = end + 2;
  }
  EXPECT_EQ(pos, out.size()) << "output not made of CR LF lines: " << out;
  return lines;
}

// Splits one line into colour, line number and message; fails on any other shape.
struct Line {
  std::string colour;
  int number = 0;
  std::string message;
};
// A bad shape is a non-fatal failure, so the caller still gets a Line, filled only as far as
// parsing got.
Line Parse(const std::string &line) {
  // ESC "[3x;47m" "ZIVO_trace " N "@" " MM/DD HHh:MMm:SSs:mmmms" ": " message ESC "[30;47m" CR LF
  Line l;
  const std::string head = "ZIVO_trace ";
  // The size test comes first since the indexing and compare() after it need those characters to
  // exist.
  bool ok = line.size() > 8 + head.size() && line[0] == '\x1b' && line[1] == '[' &&
            line[7] == 'm' && line.compare(8, head.size(), head) == 0 && line.ends_with(kReset);
  if (ok) {
    l.colour = line.substr(2, 5);
    // The search starts behind the head, at index 19. With "42@" there, at is 21 and the two
    // characters from 19 give number 42.
    size_t at = line.find('@', 8 + head.size());
    ok = at != std::string::npos;
    if (ok) {
      l.number = std::stoi(line.substr(8 + head.size(), at - 8 - head.size()));
      unsigned mon, day, h, m, sec, ms;
      // %2c stores two characters without a terminator, so the third byte, already zero, makes
      // tail a string.
      char tail[3] = {};
      // Seven conversions are the six numbers plus tail. A blank in a scanf format also matches no
      // blank at all, hence the separate compare for the space after '@'.
      ok = sscanf(line.c_str() + at + 1, " %2u/%2u %2uh:%2um:%2us:%3ums%2c", &mon, &day, &h, &m,
                  &sec, &ms, tail) == 7 &&
           std::string(tail) == ": " && line.compare(at + 1, 1, " ") == 0 && mon >= 1 &&
           mon <= 12 && day >= 1 && day <= 31 && h < 24 && m < 60 && sec < 60 && ms < 1000;
      const size_t msg = at + 1 + 24 + 2;  // the stamp is 24 characters
      if (ok)
        l.message = line.substr(msg, line.size() - msg - kReset.size());
    }
  }
  EXPECT_TRUE(ok) << "bad line: " << line;
  return l;
}

class ZivoTrace : public ::testing::Test {
 protected:
  // The switch and the level are globals that outlive a test, so they are set before and after
  // each one; the levels of other layers are not touched here.
  void SetUp() override {
    global_trace_disable = FALSE;
    hci_trace_level = BT_TRACE_LEVEL_DEBUG;
  }
  void TearDown() override {
    global_trace_disable = FALSE;
    hci_trace_level = BT_TRACE_LEVEL_DEBUG;
  }
};

TEST_F(ZivoTrace, ColourByLayerAndRedForErrors) {
  // The type sits in the low byte of the mask and the layer in bits 16 to 23. The SDP rows show
  // the precedence: 35;47 for a received packet, but 31;47 once the type is error.
  const struct {
    UINT32 mask;
    const char *colour;
  } cases[] = {
      {TRACE_LAYER_HCI | TRACE_ORG_STACK | TRACE_TYPE_ERROR, "31;47"},
      {TRACE_LAYER_HCI | TRACE_ORG_STACK | TRACE_TYPE_EVENT, "32;47"},
      {TRACE_LAYER_L2CAP | TRACE_TYPE_DEBUG, "34;47"},
      {TRACE_LAYER_RFCOMM | TRACE_TYPE_API, "34;47"},
      {TRACE_LAYER_AVP | TRACE_TYPE_WARNING, "34;47"},
      {TRACE_LAYER_MCA | TRACE_TYPE_DEBUG, "34;47"},
      {TRACE_LAYER_ATT | TRACE_TYPE_DEBUG, "34;47"},
      {TRACE_LAYER_SDP | TRACE_ORG_PROTO_DISP | TRACE_TYPE_RX, "35;47"},
      {TRACE_LAYER_OBEX | TRACE_TYPE_EVENT, "33;47"},
      {TRACE_LAYER_BTM | TRACE_TYPE_DEBUG, "30;47"},
      {TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_DEBUG, "30;47"},
      {TRACE_LAYER_SDP | TRACE_TYPE_ERROR, "31;47"},
  };
  Capture out(1);
  // The counter holds the number of the last line written, so the next line gets one more. Reading
  // it here keeps the test independent of earlier output.
  const INT32 first = log_msg_count.load() + 1;
  for (const auto &c : cases)
    LogMsg(c.mask, "layer %u type %u", (c.mask >> 16) & 0xff, c.mask & 0xff);
  std::vector<std::string> lines = Lines(out.Finish());
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); i++) {
    Line l = Parse(lines[i]);
    EXPECT_EQ(l.colour, cases[i].colour) << lines[i];
    EXPECT_EQ(l.number, first + static_cast<int>(i));
    EXPECT_EQ(l.message, "layer " + std::to_string((cases[i].mask >> 16) & 0xff) + " type " +
                             std::to_string(cases[i].mask & 0xff));
    EXPECT_TRUE(lines[i].ends_with(kReset));
  }
}

TEST_F(ZivoTrace, LevelOfTheLayerMustBeAboveTheType) {
  // level -> {error, warning, event, debug} written?
  const struct {
    UINT8 level;
    bool error, warning, event, debug;
  } cases[] = {
      {0, false, false, false, false}, {1, true, false, false, false},
      {2, true, true, false, false},   {5, true, true, true, false},
      {6, true, true, true, true},
  };
  for (const auto &c : cases) {
    hci_trace_level = c.level;
    // A fresh capture for each level keeps its output apart from that of the other levels.
    Capture out(1);
    HCI_TRACE_ERROR("e");
    HCI_TRACE_WARNING("w");
    HCI_TRACE_EVENT("v");
    HCI_TRACE_DEBUG("d");
    // Joining the expected letters checks selection and order at once: level 2 gives "ew", level 5
    // "ewv" and level 6 "ewvd".
    std::string want;
    for (auto [on, m] : {std::pair{c.error, "e"}, {c.warning, "w"}, {c.event, "v"}, {c.debug, "d"}})
      if (on)
        want += m;
    std::string got;
    for (const std::string &line : Lines(out.Finish()))
      got += Parse(line).message;
    EXPECT_EQ(got, want) << "level " << int(c.level);
  }
}

TEST_F(ZivoTrace, GlobalSwitchWritesNothing) {
  global_trace_disable = TRUE;
  // A suppressed line must not use up a number either, so the counter is compared as well as the
  // output.
  const INT32 count = log_msg_count.load();
  Capture out(1);
  LogMsg(TRACE_LAYER_HCI | TRACE_TYPE_ERROR, "not written");
  LogMsg_0(TRACE_LAYER_GKI | TRACE_ORG_GKI | TRACE_TYPE_ERROR, "nor this");
  UINT8 data[4] = {1, 2, 3, 4};
  scru_dump_hex(data, "title", sizeof(data), TRACE_LAYER_HCI, TRACE_TYPE_DEBUG);
  EXPECT_EQ(out.Finish(), "");
  EXPECT_EQ(log_msg_count.load(), count);
}

TEST_F(ZivoTrace, FixedArityFormsForwardTheirArguments) {
  Capture out(1);
  const UINT32 mask = TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_DEBUG;
  LogMsg_0(mask, "zero");
  LogMsg_1(mask, "%d", 1);
  // The string travels as an integer wide enough for a pointer, and %s must still find "two"
  // through it.
  LogMsg_2(mask, "%d %s", 2, reinterpret_cast<uintptr_t>("two"));
  LogMsg_3(mask, "%d %d %x", 1, 2, 0x3f);
  // Distinct digits without separators make a dropped or swapped argument change the text.
  LogMsg_4(mask, "%d%d%d%d", 1, 2, 3, 4);
  LogMsg_5(mask, "%d%d%d%d%d", 1, 2, 3, 4, 5);
  LogMsg_6(mask, "%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6);
  std::vector<std::string> got;
  for (const std::string &line : Lines(out.Finish()))
    got.push_back(Parse(line).message);
  EXPECT_EQ(got,
            (std::vector<std::string>{"zero", "1", "2 two", "1 2 3f", "1234", "12345", "123456"}));
}

TEST_F(ZivoTrace, HexDump) {
  // Twenty bytes give one full row of 16 and a second row of 4, which exercises the padding.
  UINT8 data[20];
  for (int i = 0; i < 20; i++)
    data[i] = static_cast<UINT8>(0x30 + i);
  data[3] = 0x7B;  // '{' is beyond 'z': shown as '.'
  data[4] = 0x1F;
  Capture out(1);
  // The return value points just past the last byte dumped, which for length 0 is the start
  // itself.
  EXPECT_EQ(scru_dump_hex(data, "ACL", sizeof(data), TRACE_LAYER_HCI, TRACE_TYPE_RX), data + 20);
  // Without a title no title line appears, yet length 0 still prints one blank row. That makes
  // four lines: title, two rows, blank row.
  EXPECT_EQ(scru_dump_hex(data, nullptr, 0, TRACE_LAYER_HCI, TRACE_TYPE_RX), data);
  std::vector<std::string> lines = Lines(out.Finish());
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::string> msgs;
  for (const std::string &line : lines) {
    Line l = Parse(line);
    EXPECT_EQ(l.colour, "32;47");  // HCI layer, origin 2 is not an error
    msgs.push_back(l.message);
  }
  EXPECT_EQ(msgs[0], "ACL:");
  EXPECT_EQ(msgs[1],
            "    0000: 30 31 32 7b 1f 35 36 37 38 39 3a 3b 3c 3d 3e 3f   012..56789:;<=>?");
  // Each of the 12 absent bytes takes three blanks in the hex column and one in the text column,
  // so rows keep equal width.
  EXPECT_EQ(msgs[2],
            "    0010: 40 41 42 43 " + std::string(12 * 3, ' ') + "  @ABC" + std::string(12, ' '));
  EXPECT_EQ(msgs[3], "    0000: " + std::string(16 * 3, ' ') + "  " + std::string(16, ' '));
}

TEST_F(ZivoTrace, LinesFromManyThreadsStayWhole) {
  Capture out(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++)
        LogMsg(TRACE_LAYER_L2CAP | TRACE_TYPE_DEBUG, "thread %d line %d", t, i);
    });
  }
  // All writers must have ended before the capture is finished, or the count of 4 * 200 lines
  // would not hold.
  for (auto &th : threads)
    th.join();
  std::vector<std::string> lines = Lines(out.Finish());
  ASSERT_EQ(lines.size(), 800u);
  std::vector<int> numbers;
  for (const std::string &line : lines)
    numbers.push_back(Parse(line).number);
  // Output order between threads need not follow the numbers; sorting puts equal ones side by side
  // for adjacent_find.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end())
      << "line numbers repeat";
}

// The boot applies the layer levels from the main thread once the tasks already trace. The
// level test in the macros and the setters go through relaxed atomics, so a task that traces
// meanwhile reads either level, never a torn or raced one (a ThreadSanitizer build reports the
// plain read and write this used to be); once the setter has run, the new level rules.
TEST_F(ZivoTrace, LevelsSetWhileATaskTraces) {
  // TearDown does not restore this level, so the test puts it back itself at the end.
  const UINT8 saved = appl_trace_level;
  tZIVO_TRACE_LEVEL levels;
  memset(&levels, BT_TRACE_LEVEL_DEBUG, sizeof(levels));
  Capture out(1);
  std::atomic<bool> stop{false};
  std::thread task([&stop] {
    while (!stop.load())
      APPL_TRACE_DEBUG("task line");
  });
  for (int i = 0; i < 50; i++) {
    // Even rounds switch the level off and odd ones on. Round 49 leaves it at debug, which is why
    // it is set to none once more after the loop.
    levels.appl_trace_level = (i % 2) ? BT_TRACE_LEVEL_DEBUG : BT_TRACE_LEVEL_NONE;
    ZEM_InitTraceLevel(&levels);
  }
  levels.appl_trace_level = BT_TRACE_LEVEL_NONE;
  ZEM_InitTraceLevel(&levels);
  stop.store(true);
  task.join();
  // How many task lines got through depends on timing, so this output is dropped unchecked.
  out.Finish();

  // The task has been joined, so nothing else of this test writes here, and an empty result shows
  // that level 0 stops even errors.
  Capture after(1);
  APPL_TRACE_ERROR("not written at level 0");
  EXPECT_EQ(after.Finish(), "");
  zivo_trace_level_store(appl_trace_level, saved);
}

}  // namespace
