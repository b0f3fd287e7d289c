// The HCI hooks on whole packets: what each prints, in which colour, what it captures, and
// that nothing is read past the packet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "disp/hcidisp.h"
#include "fake_gki.h"
#include "include/bt_trace.h"
#include "server/sys/btsnoop_disp.h"

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

/* The neighbours at link level: the HCI trace level and the capture writer, which records
 * what it was given. */
UINT8 hci_trace_level = BT_TRACE_LEVEL_DEBUG;
static std::vector<Bytes> g_captured;
void DispBtSnoopCmd(UINT8 *p) {
  g_captured.emplace_back(p, p + 3 + p[2]);
}
void DispBtSnoopEvt(UINT8 *p) {
  g_captured.emplace_back(p, p + 2 + p[1]);
}
void DispBtSnoopAclData(UINT8 *p, BOOLEAN) {
  g_captured.emplace_back(p, p + 4 + (p[2] | p[3] << 8));
}
void DispBtSnoopAclCut(UINT8 *p, BOOLEAN) {
  g_captured.emplace_back(p, p + 4);
}
void DispBtSnoopScoData(UINT8 *p, BOOLEAN) {
  g_captured.emplace_back(p, p + 3 + p[2]);
}

namespace {

constexpr UINT32 kLine = 0x70205, kErr = 0x70200;

enum Kind { CMD, EVT, ACL_RX, ACL_TX, SCO };

/* Hands a packet to its hook in a buffer of exactly its size (past-the-end reads fault under
 * the address sanitizer) and returns the lines. */
Lines Hook(Kind k, const Bytes &pkt) {
  BT_HDR *p = (BT_HDR *)malloc(sizeof(BT_HDR) + 1 + pkt.size());
  p->offset = 1;
  p->len = (UINT16)pkt.size();
  p->event = 0;
  p->layer_specific = 0;
  if (!pkt.empty())
    memcpy((UINT8 *)(p + 1) + 1, pkt.data(), pkt.size());
  zivo::fake::ClearTraces();
  switch (k) {
    case CMD: DispHciCmd(p); break;
    case EVT: DispHciEvt(p); break;
    case ACL_RX: DispHciAclData(p, TRUE); break;
    case ACL_TX: DispHciAclData(p, FALSE); break;
    case SCO: DispHciScoData(p, TRUE); break;
  }
  free(p);
  return zivo::fake::Traces();
}

Bytes CmdPkt(uint16_t op, const Bytes &params) {
  Bytes b = {(uint8_t)op, (uint8_t)(op >> 8), (uint8_t)params.size()};
  b.insert(b.end(), params.begin(), params.end());
  return b;
}
Bytes EvtPkt(uint8_t code, const Bytes &params) {
  Bytes b = {code, (uint8_t)params.size()};
  b.insert(b.end(), params.begin(), params.end());
  return b;
}
Lines Cmd(uint16_t op, const Bytes &params) {
  return Hook(CMD, CmdPkt(op, params));
}
Lines Evt(uint8_t code, const Bytes &params) {
  return Hook(EVT, EvtPkt(code, params));
}
/* A command-complete event for op with the status and return parameters. */
Lines Cplt(uint16_t op, const Bytes &ret) {
  Bytes params = {1, (uint8_t)op, (uint8_t)(op >> 8)};
  params.insert(params.end(), ret.begin(), ret.end());
  return Evt(0x0E, params);
}
Bytes Seq(size_t n, uint8_t first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = (uint8_t)(first + i);
  return b;
}
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/* A label right-aligned in 40 columns. */
std::string R40(const std::string &label) {
  return std::string(label.size() < 40 ? 40 - label.size() : 0, ' ') + label;
}

bool Has(const Lines &l, const std::string &s) {
  for (auto &x : l)
    if (x == s)
      return true;
  return false;
}
bool HasPart(const Lines &l, const std::string &s) {
  for (auto &x : l)
    if (x.find(s) != std::string::npos)
      return true;
  return false;
}
int IndexOf(const Lines &l, const std::string &s) {
  for (size_t i = 0; i < l.size(); i++)
    if (l[i] == s)
      return (int)i;
  return -1;
}
UINT32 MaskOf(const std::string &s) {
  auto &l = zivo::fake::Traces();
  for (size_t i = 0; i < l.size(); i++)
    if (l[i] == s)
      return zivo::fake::TraceMasks()[i];
  return 0xFFFFFFFF;
}
/* The dump lines under a title, up to the next line that is not a dump row. */
Lines DumpOf(const Lines &l, const std::string &title) {
  Lines rows;
  int i = IndexOf(l, title + ":");
  if (i < 0)
    return rows;
  for (size_t j = i + 1; j < l.size() && l[j].rfind("    ", 0) == 0 && l[j].find(": ") == 8; j++)
    rows.push_back(l[j]);
  return rows;
}
bool LengthError(const Lines &l) {
  return HasPart(l, "ERROR - parameter length wrong");
}

class HciDispTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    hci_trace_level = BT_TRACE_LEVEL_DEBUG;
    g_captured.clear();
  }
};

/* ---- Hooks ---- */

TEST_F(HciDispTest, BelowLevelSixOnlyTheCaptureIsWritten) {
  hci_trace_level = BT_TRACE_LEVEL_EVENT;
  const Bytes cmd = CmdPkt(0x0C03, {}), evt = EvtPkt(0x01, {0}),
              acl = {0x01, 0x20, 0x02, 0x00, 0xAA, 0xBB}, sco = {0x01, 0x00, 0x01, 0x55};
  EXPECT_TRUE(Hook(CMD, cmd).empty());
  EXPECT_TRUE(Hook(EVT, evt).empty());
  EXPECT_TRUE(Hook(ACL_RX, acl).empty());
  EXPECT_TRUE(Hook(SCO, sco).empty());
  EXPECT_EQ(g_captured, (std::vector<Bytes>{cmd, evt, acl, sco}));
  /* At level 6 the capture comes first and is the same. */
  hci_trace_level = BT_TRACE_LEVEL_DEBUG;
  g_captured.clear();
  EXPECT_FALSE(Hook(CMD, cmd).empty());
  EXPECT_TRUE(Hook(SCO, sco).empty()); /* SCO is never printed */
  EXPECT_EQ(g_captured, (std::vector<Bytes>{cmd, sco}));
  /* A packet whose own length runs past its buffer is not captured. */
  g_captured.clear();
  Hook(CMD, {0x03, 0x0C, 0x05, 0x00});
  Hook(EVT, {0x0E});
  EXPECT_TRUE(g_captured.empty());
}

TEST_F(HciDispTest, RawDumpShowsAtMost48Bytes) {
  /* 45 parameter bytes: the whole command; 46: its first 48 bytes. */
  Lines l = Cmd(0xFC00, Bytes(45, 0x11));
  EXPECT_EQ(DumpOf(l, "  Raw HCI Data Sent").size(), 3u);
  EXPECT_FALSE(HasPart(l, "(truncated):"));
  l = Cmd(0xFC00, Bytes(46, 0x11));
  EXPECT_FALSE(Has(l, "  Raw HCI Data Sent:"));
  Lines rows = DumpOf(l, "  Raw HCI Data Sent (truncated)");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], "    0020: 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 ");
  /* An event buffer of 49 bytes is dumped as 48 (the loopback event is not decoded). */
  l = Evt(0x19, Bytes(47, 0x22));
  EXPECT_EQ(DumpOf(l, "  Raw HCI Data Received (truncated)").size(), 3u);
  EXPECT_EQ(l.back(), ">>");
  /* The dump's type byte follows the direction: 14 sent, 17 received. */
  Evt(0x19, {1});
  EXPECT_EQ(MaskOf("  Raw HCI Data Received:"), 0x70000u | 0x200 | 17);
  Cmd(0x0C03, {});
  EXPECT_EQ(MaskOf("  Raw HCI Data Sent:"), 0x70000u | 0x200 | 14);
}

TEST_F(HciDispTest, CommandAndEventShapes) {
  EXPECT_EQ(Cmd(0x0C03, {}),
            (Lines{"--",
                   "SENT Command to HCI.  Name: HCI_Reset   (Hex Code: 0x0c03  Param Len: 0)",
                   "  Raw HCI Data Sent:", "    0000: 03 0c 00 ", "--"}));
  EXPECT_EQ(MaskOf("--"), kLine);
  EXPECT_EQ(Evt(0x01, {0x00}),
            (Lines{"<<",
                   "RCVD Event from HCI.  Name: HCI_Inquiry_Complete   (Hex Code: 0x01  Param "
                   "Len: 1)",
                   "Parameters", "Status : Success (0x00)", "  Raw HCI Data Received:",
                   "    0000: 01 01 00 ", ">>"}));
  /* Event 0x00 without parameters: header and raw dump; with parameters: the error. */
  Lines l = Evt(0x00, {});
  EXPECT_TRUE(Has(l, "  Raw HCI Data Received:"));
  EXPECT_FALSE(LengthError(l));
  l = Evt(0x00, {7});
  EXPECT_TRUE(LengthError(l));
  EXPECT_EQ(DumpOf(l, "Undecoded parameters"), (Lines{"    0000: 07 "}));
  /* Unknown, vendor and text events. */
  EXPECT_EQ(Evt(0x60, {}), (Lines{"<<", "Error - Unknown HCI event: 96 [0x60] Length: 0", "--"}));
  l = Evt(0xFF, {0x16, 0x01});
  EXPECT_EQ(l[1], "Received VSE: SubCode:0x16 [TBFC Suspend Complete] Length:1");
  EXPECT_EQ(l.back(), "--");
  EXPECT_EQ(Evt(0xFF, {}), (Lines{"<<", "Received VSE: no SubCode Length:0", "--"}));
  EXPECT_EQ(Evt(0xEF, {0x00, 'h', 'i', 0x00, 'x'}), (Lines{"<<", "hi"}));
  EXPECT_EQ(Evt(0x56, {})[1],
            "RCVD Event from HCI.  Name: ?? Unknown event (0x56)   (Hex Code: 0x56  Param Len: 0)");
}

TEST_F(HciDispTest, AclLine) {
  EXPECT_EQ(Hook(ACL_RX, {0x01, 0x20, 0x04, 0x00, 0x0A, 0x0B, 0x0C, 0x0D}),
            (Lines{"--",
                   "RCVD ACL Data from HCI. Handle: 0x001  Boundary: 2  Brdcst: 0  Len: 4  Data: "
                   "0x0a 0x0b 0x0c ...",
                   "--"}));
  /* Sent, broadcast flag, a payload shorter than three bytes. */
  EXPECT_EQ(Hook(ACL_TX, {0xFF, 0x4F, 0x01, 0x00, 0x0A})[1],
            "SENT ACL Data to HCI. Handle: 0xfff  Boundary: 0  Brdcst: 1  Len: 1  Data: 0x0a ...");
}

/* ---- Formatters ---- */

TEST_F(HciDispTest, StatusNamesAndColours) {
  struct {
    uint8_t status;
    const char *line;
    UINT32 mask;
  } cases[] = {
      {0x00, "Status : Success (0x00)", kLine},
      {0x05, "Status : Authentication Failure (0x05)", kErr},
      {0x3F, "Status : mac connection failed (0x3f)", kErr},
      {0x45, "Status : ?? Unknown ?? (45)", kErr},
  };
  for (auto &c : cases) {
    Lines l = Evt(0x01, {c.status});
    EXPECT_TRUE(Has(l, c.line)) << c.line;
    EXPECT_EQ(MaskOf(c.line), c.mask) << c.line;
  }
}

TEST_F(HciDispTest, NameAndBitFormatters) {
  struct {
    Kind kind;
    Bytes pkt;
    Lines expected; /* consecutive lines */
  } cases[] = {
      /* Company 2 named, 81 not (Read Remote Version Information Complete). */
      {EVT, EvtPkt(0x0C, {0, 1, 0, 9, 2, 0, 0x34, 0x12}), {"Manufacturer Name : 2 (0x0002) [INTEL]"}},
      {EVT, EvtPkt(0x0C, {0, 1, 0, 9, 81, 0, 0x34, 0x12}), {"Manufacturer Name : 81 (0x0051)"}},
      {EVT, EvtPkt(0x0C, {0, 1, 0, 9, 80, 0, 0x34, 0x12}), {"Manufacturer Name : 80 (0x0050) [SIRF]"}},
      /* Packet types (Change Connection Packet Type). */
      {CMD, CmdPkt(0x040F, {1, 0, 0x18, 0xCC}),
       {"Packet Type : 0xcc18 ( 2-DH1 3-DH1 DM1 DH1 2-DH3 3-DH3 DM3 DH3 2-DH5 3-DH5 DM5 DH5 )"}},
      {CMD, CmdPkt(0x040F, {1, 0, 0x02, 0x00}),
       {"Packet Type : 0x0002 ( No_2-DH1 3-DH1 2-DH3 3-DH3 2-DH5 3-DH5 )"}},
      {CMD, CmdPkt(0x040F, {1, 0, 0xFF, 0xFF}), {"Packet Type : 0xffff ( HV1 HV2 HV3 )"}},
      /* eSCO packet types (Setup Synchronous Connection). */
      {CMD, CmdPkt(0x0428, Cat(Bytes(15, 0), {0x80, 0x03})),
       {R40("Packet Types") + " : 0x0380 ( 2-EV3 No_3-EV3 No_2-EV5 No_3-EV5 )"}},
      /* Link policy. */
      {CMD, CmdPkt(0x080F, {0x10, 0x00}),
       {"Default Link Policy Settings : 0x0010",
        "                                         : Disable All LM Modes"}},
      {CMD, CmdPkt(0x080F, {0x05, 0x00}),
       {"Default Link Policy Settings : 0x0005",
        "                                         : Enable Master Slave Switch",
        "                                         : Enable Sniff Mode"}},
      /* Mode names (Mode Change), 4 and above unknown. */
      {EVT, EvtPkt(0x14, {0, 1, 0, 2, 0x20, 0}), {"Current Mode : 2 (Sniff)"}},
      {EVT, EvtPkt(0x14, {0, 1, 0, 4, 0x20, 0}), {"Current Mode : 4 (Unknown)"}},
      /* LE address type, right-aligned. */
      {EVT, EvtPkt(0x3E, Cat({0x01, 0, 1, 0, 0, 1}, Bytes(13, 0))),
       {R40("Peer Address Type") + " : Random (01)"}},
      /* IO capability and authentication requirements (IO Capability Response). */
      {EVT, EvtPkt(0x32, {1, 2, 3, 4, 5, 6, 1, 0, 3}),
       {R40("IO Capability") + " : 0x01 [Display_YesNo]", "OOB Data Present Flag : 0 (0x00)",
        R40("MITM Protection Flag") + " : 3 (0x03) " + std::string(12, ' ') + "(DB req)"}},
      /* Link key notification of key type 4: no key-type line, 23 bytes covered. */
      {EVT, EvtPkt(0x18, Cat(Seq(22, 1), {4})),
       {"BD_ADDR of remote : 06-05-04-03-02-01", "Link Key : <16 bytes hidden>",
        "  Raw HCI Data Received:"}},
      {EVT, EvtPkt(0x18, Cat(Seq(22, 1), {0})),
       {"Link Key : <16 bytes hidden>", "Key Type : Combination"}},
  };
  for (auto &c : cases) {
    Lines l = Hook(c.kind, c.pkt);
    int i = IndexOf(l, c.expected[0]);
    ASSERT_GE(i, 0) << c.expected[0];
    for (size_t j = 1; j < c.expected.size(); j++)
      EXPECT_EQ(l[i + j], c.expected[j]);
    EXPECT_FALSE(LengthError(l)) << c.expected[0];
  }
}

TEST_F(HciDispTest, FeaturePages) {
  /* Page 0 with only bit 2.5 (Read Remote Supported Features Complete). */
  Lines l = Evt(0x0B, {0, 1, 0, 0, 0, 0x20, 0, 0, 0, 0, 0});
  int i = IndexOf(l, "LMP Features:");
  ASSERT_GE(i, 0);
  EXPECT_EQ(l[i + 1], "    0000: 00 00 20 00 00 00 00 00 ");
  EXPECT_EQ(l[i + 2], "        : Flow control lag = 512 bytes");
  EXPECT_EQ(l[i + 3], "  Raw HCI Data Received:");
  /* The lag line falls between bits 2.3 and 2.7. */
  l = Evt(0x0B, {0, 1, 0, 0, 0, 0x98, 0, 0, 0, 0, 0});
  i = IndexOf(l, "        : Transparent synchronous data");
  ASSERT_GE(i, 0);
  EXPECT_EQ(l[i + 1], "        : Flow control lag = 256 bytes");
  EXPECT_EQ(l[i + 2], "        : Broadcast encryption");
  /* Extended pages (Read Remote Extended Features Complete). */
  l = Evt(0x23, {0, 1, 0, 3, 3, 0xFF, 0, 0, 0, 0, 0, 0, 0});
  i = IndexOf(l, "Extended LMP Features:");
  ASSERT_GE(i, 0);
  EXPECT_EQ(l[i + 2], "Error - Unknown Extended Feature Page:3");
  l = Evt(0x23, {0, 1, 0, 2, 3, 0x0F, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(Has(l, "        : Sync Scan Slave supported"));
  /* LE features: bit 0.6 has no name (Read Remote Features Complete). */
  l = Evt(0x3E, {0x04, 0, 1, 0, 0x41, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(Has(l, "        : LE Encryption"));
  EXPECT_EQ(l[IndexOf(l, "        : LE Encryption") + 1], "  Raw HCI Data Received:");
  /* Supported commands: an unnamed bit prints no name line; named ones do. */
  Bytes cmds(64, 0);
  cmds[3] = 0x04;
  l = Cplt(0x1002, Cat({0}, cmds));
  EXPECT_EQ(DumpOf(l, "Supported Commands").size(), 4u);
  EXPECT_FALSE(HasPart(l, "                                         : "));
  cmds[35] = 0x04;
  cmds[0] = 0x01;
  l = Cplt(0x1002, Cat({0}, cmds));
  i = IndexOf(l, "                                         : Inquiry");
  ASSERT_GE(i, 0);
  EXPECT_EQ(l[i + 1], "                                         : LE Set Resolvable Private Address Tout");
}

/* ---- Commands ---- */

TEST_F(HciDispTest, CountedAndSpecialCommandLayouts) {
  /* Write Stored Link Key: two keys in 45 bytes; the keys masked in the lines and the dump. */
  Bytes keys = {2};
  keys = Cat(keys, Cat(Seq(6, 0x10), Bytes(16, 0xA5)));
  keys = Cat(keys, Cat(Seq(6, 0x20), Bytes(16, 0x5A)));
  Lines l = Cmd(0x0C11, keys);
  EXPECT_TRUE(Has(l, "Num Keys : 2 (0x02)"));
  int i = IndexOf(l, "BD Addr [1] : 15-14-13-12-11-10");
  ASSERT_GE(i, 0);
  EXPECT_EQ(l[i + 1], "Link Key[1] : <16 bytes hidden>");
  EXPECT_EQ(l[i + 2], "BD Addr [2] : 25-24-23-22-21-20");
  EXPECT_EQ(l[i + 3], "Link Key[2] : <16 bytes hidden>");
  EXPECT_FALSE(LengthError(l));
  EXPECT_FALSE(HasPart(l, "a5") || HasPart(l, "5a"));
  EXPECT_EQ(DumpOf(l, "  Raw HCI Data Sent").size(), 3u);
  /* No keys: one line and no error. */
  l = Cmd(0x0C11, {0});
  EXPECT_TRUE(Has(l, "Num Keys : 0 (0x00)"));
  EXPECT_FALSE(LengthError(l));

  /* PIN reply with PIN length 4 covers 23 bytes; the PIN is masked. */
  l = Cmd(0x040D, Cat(Cat(Seq(6), {4}), Cat({'1', '2', '3', '4'}, Bytes(12, 0))));
  EXPECT_TRUE(Has(l, "PIN Length : 4 (0x04)"));
  EXPECT_TRUE(Has(l, "PIN Code : <4 bytes hidden>"));
  EXPECT_FALSE(LengthError(l));
  EXPECT_FALSE(HasPart(l, "31 32 33 34"));

  /* Send Keypress Notification: no layout, 7 bytes: the error, the raw dump, "--". */
  l = Cmd(0x0C60, Seq(7));
  EXPECT_EQ(l[2], "Parameters");
  EXPECT_EQ(l[3], "ERROR - parameter length wrong for the command opcode");
  EXPECT_EQ(l[4], "  Raw HCI Data Sent:");
  EXPECT_EQ(l.back(), "--");

  /* Write EIR of 241 bytes: 240 bytes of EIR, truncated raw dump, no error. */
  l = Cmd(0x0C52, Cat({1}, Bytes(240, 0x33)));
  EXPECT_TRUE(Has(l, "FEC_Required : 1 (0x01)"));
  EXPECT_EQ(DumpOf(l, "EIR Data").size(), 15u);
  EXPECT_EQ(DumpOf(l, "  Raw HCI Data Sent (truncated)").size(), 3u);
  EXPECT_FALSE(LengthError(l));

  /* 255 handles announced in 5 bytes: the error, "--" and no raw dump. */
  l = Cmd(0x0C35, {255, 1, 0, 2, 0});
  EXPECT_TRUE(Has(l, "Connection Handle [1] : 1 (0x0001)"));
  EXPECT_TRUE(Has(l, "Num Completed Pkts [1] : 2 (0x0002)"));
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[l.size() - 2], "ERROR - parameter length wrong for the command opcode");
  EXPECT_EQ(l.back(), "--");
  EXPECT_FALSE(HasPart(l, "Raw HCI"));

  /* Write Local Name: name and length with the terminator, 248 bytes covered. */
  Bytes name(248, 0);
  memcpy(name.data(), "zivo", 4);
  l = Cmd(0x0C13, name);
  EXPECT_TRUE(Has(l, "Local Name : zivo  (len: 5)"));
  EXPECT_FALSE(LengthError(l));

  /* Set Event Filter groups. */
  l = Cmd(0x0C05, {2, 0, 3});
  EXPECT_TRUE(Has(l, "Condition Type : Accept all connections (0)"));
  EXPECT_FALSE(LengthError(l));
  l = Cmd(0x0C05, {1, 2, 1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(Has(l, "BD Addr : 06-05-04-03-02-01"));
  EXPECT_FALSE(LengthError(l));
  EXPECT_TRUE(Has(Cmd(0x0C05, {7}), "Filter Type : ?? Unknown ?? (7)"));

  /* Unknown opcode and no-operation. */
  l = Cmd(0x0000, {});
  EXPECT_TRUE(Has(l, "Error - Unknown HCI command: [0x00] Length: 0"));
  EXPECT_EQ(l[1], "SENT Command to HCI.  Name: HCI No Operation   (Hex Code: 0x0000  Param Len: 0)");
  EXPECT_TRUE(HasPart(Cmd(0x1C01, {1}), "Name: ?? Unknown ??"));
}

TEST_F(HciDispTest, FixedCommandLayouts) {
  struct {
    uint16_t op;
    size_t covers;
    const char *line;
  } cases[] = {
      {0x0401, 5, "LAP : 9e-8b-33"},
      {0x0405, 13, "Allow Role Switch : 1 (0x01)"},
      {0x0C59, 1, "TX Power (dBm) : -10 (0xf6)"},
      {0x0807, 20, "Delay Variation : -1 (0xffffffff)"},
      {0x0C3A, 7, "LAP [2] : 9e-8b-00"},
      {0x0C6F, 13, "Period Type : 2 (0x02)"},
      {0x2006, 15, "Advertising Filter Policy : 0 (0x00)"},
      {0x200D, 25, "Maximum CE Length : 0 (0x0000)"},
      {0x0C76, 3, "DataLength : 9 (0x09)"},
  };
  std::map<uint16_t, Bytes> params = {
      {0x0401, {0x33, 0x8B, 0x9E, 8, 0}},
      {0x0405, Cat(Bytes(12, 0), {1})},
      {0x0C59, {0xF6}},
      {0x0807, Cat(Bytes(16, 0), {0xFF, 0xFF, 0xFF, 0xFF})},
      {0x0C3A, {2, 0x33, 0x8B, 0x9E, 0x00, 0x8B, 0x9E}},
      {0x0C6F, {0, 0, 0, 0, 0, 0, 2, 1, 0, 1, 0, 1, 2}},
      {0x2006, Bytes(15, 0)},
      {0x200D, Bytes(25, 0)},
      {0x0C76, {1, 3, 9}},
  };
  for (auto &c : cases) {
    Bytes p = params[c.op];
    ASSERT_EQ(p.size(), c.covers);
    Lines l = Cmd(c.op, p);
    EXPECT_TRUE(Has(l, c.line)) << c.line;
    EXPECT_FALSE(LengthError(l)) << c.line;
    /* One byte more or less is a length error, except where no check follows. */
    if (c.op != 0x0C76 && c.op != 0x0C3A && c.op != 0x0C6F) {
      EXPECT_TRUE(LengthError(Cmd(c.op, Cat(p, {0})))) << c.line;
      EXPECT_TRUE(LengthError(Cmd(c.op, Bytes(p.begin(), p.end() - 1)))) << c.line;
    }
  }
}

/* ---- Events ---- */

TEST_F(HciDispTest, EventLayouts) {
  Lines l = Evt(0x05, {0, 1, 0, 0x13});
  int i = IndexOf(l, "Reason : 19 (0x13)");
  ASSERT_GE(i, 0);
  EXPECT_EQ(l[i + 1], "         Remote User Terminated Connection");
  /* A reason without a name: no name line. */
  l = Evt(0x05, {0, 1, 0, 0x45});
  EXPECT_EQ(l[IndexOf(l, "Reason : 69 (0x45)") + 1], "  Raw HCI Data Received:");

  /* Inquiry result, two responses in 29 bytes. */
  Bytes r = {2};
  for (int k = 0; k < 2; k++)
    r = Cat(r, Cat(Seq(6, (uint8_t)(0x10 * k)), {1, 2, 0, 0x0C, 0x02, 0x5A, 0x34, 0x12}));
  l = Evt(0x02, r);
  int n = 0;
  for (auto &x : l)
    n += x.rfind("Responder [", 0) == 0;
  EXPECT_EQ(n, 12);
  EXPECT_TRUE(Has(l, "Responder [2] BD Addr : 15-14-13-12-11-10"));
  EXPECT_TRUE(Has(l, "Responder [1] Class of Device : 5a-02-0c"));
  EXPECT_FALSE(LengthError(l));

  /* Command status for Create Connection. */
  EXPECT_TRUE(Has(Evt(0x0F, {0, 1, 0x05, 0x04}), "Cmd Code : 0x0405  (HCI_Create_Connection)"));

  /* Number of completed packets: 2 handles in 9 bytes. */
  l = Evt(0x13, {2, 1, 0, 3, 0, 2, 0, 4, 0});
  EXPECT_TRUE(Has(l, "Num Completed Pkts [2] : 4 (0x0004)"));
  EXPECT_FALSE(LengthError(l));

  /* LE advertising report of event type 7; a Data Length larger than the packet is clamped. */
  l = Evt(0x3E, {0x02, 1, 7, 0, 1, 2, 3, 4, 5, 6, 2, 0xAA, 0xBB, 0xC4});
  EXPECT_TRUE(Has(l, R40("Event Type") + " : Unknown Event (07)"));
  EXPECT_TRUE(Has(l, "RSSI : -60 (0xc4)"));
  EXPECT_FALSE(LengthError(l));
  l = Evt(0x3E, {0x02, 1, 0, 0, 1, 2, 3, 4, 5, 6, 200, 0xAA});
  EXPECT_EQ(DumpOf(l, "Data"), (Lines{"    0000: aa "}));
  EXPECT_TRUE(LengthError(l));

  /* LE sub-events 0x08 and 0x09 have an empty name; 0x0D and above. */
  EXPECT_TRUE(Has(Evt(0x3E, {0x08}), " : 8 (0x08)"));
  EXPECT_TRUE(Has(Evt(0x3E, {0x0E}), "??? Unknown BLE event ??? : 14 (0x0e)"));

  /* A reserved event with 3 bytes. */
  l = Evt(0x26, {1, 2, 3});
  EXPECT_EQ(l, (Lines{"<<",
                      "RCVD Event from HCI.  Name: Reserved (0x26)   (Hex Code: 0x26  Param Len: 3)",
                      "Parameters",
                      "ERROR - parameter length wrong for the event code or event not handled",
                      "Undecoded parameters:", "    0000: 01 02 03 ", ">>"}));

  /* Connectionless broadcast data: the data is what follows the 18 fixed bytes. */
  l = Evt(0x51, Cat(Bytes(18, 0), {0xD1, 0xD2}));
  EXPECT_EQ(DumpOf(l, "Received data "), (Lines{"    0000: d1 d2 "}));
  EXPECT_FALSE(LengthError(l));
  l = Evt(0x51, Bytes(10, 0));
  EXPECT_FALSE(HasPart(l, "Received data"));
}

/* ---- Completions ---- */

TEST_F(HciDispTest, CommandCompleteRecords) {
  Lines l = Cplt(0x0C03, {0x0C});
  EXPECT_TRUE(Has(l, "Num HCI Cmd Packets : 1 (0x01)"));
  EXPECT_TRUE(Has(l, "Cmd Code : 0x0c03 (HCI_Reset)"));
  EXPECT_EQ(MaskOf("Status : Command Disallowed (0x0c)"), kErr);
  EXPECT_TRUE(Has(l, "  Raw HCI Data Received:"));

  l = Cplt(0x1405, {0, 1, 0, 0xC0});
  EXPECT_TRUE(Has(l, "RSSI : -64 (0xc0)"));
  EXPECT_TRUE(Has(Cplt(0x0C58, {0, 0xF6}), "Response TX Power (dBm) : 246 (0xf6)"));
  EXPECT_TRUE(Has(Cplt(0x1001, {0, 6, 0, 0, 6, 2, 0, 0, 0}),
                  "Manufacturer Name : 2 (0x0002) [INTEL]"));

  l = Cplt(0x0401, {0});
  EXPECT_TRUE(Has(l, "Error - command [0x401] shall not generate complete event"));
  EXPECT_EQ(MaskOf("Error - command [0x401] shall not generate complete event"), kErr);
  EXPECT_FALSE(LengthError(l));
  l = Cplt(0x0C7A, {0});
  EXPECT_TRUE(Has(l, "Error - Unknown HCI command: [0xc7a]"));

  /* Read Local Supported Commands covers 68 bytes; its raw dump is truncated. */
  l = Cplt(0x1002, Cat({0}, Bytes(64, 0)));
  EXPECT_FALSE(LengthError(l));
  EXPECT_EQ(DumpOf(l, "  Raw HCI Data Received (truncated)").size(), 3u);

  /* Num HCI Cmd Packets 2: still one record. */
  l = Evt(0x0E, {2, 0x03, 0x0C, 0});
  EXPECT_FALSE(LengthError(l));

  /* Read Current IAC LAP, Read Local Extended Features page 1. */
  l = Cplt(0x0C39, {0, 2, 0x33, 0x8B, 0x9E, 0x00, 0x8B, 0x9E});
  EXPECT_TRUE(Has(l, "LAP [2] : 9e-8b-00"));
  EXPECT_FALSE(LengthError(l));
  l = Cplt(0x1004, {0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(Has(l, "        : Secure Simple Pairing (Host Support)"));
  EXPECT_FALSE(LengthError(l));
  /* A completion shorter than its record ends in the length error. */
  EXPECT_TRUE(LengthError(Cplt(0x1009, {0, 1, 2})));
}

/* ---- Vendor ---- */

TEST_F(HciDispTest, VendorNamesAndCommands) {
  EXPECT_STREQ(HCIGetCmdDescr(0xFC00), "VSC [unknown]");
  EXPECT_STREQ(HCIGetCmdDescr(0xFD94), "VSC [unknown]");
  EXPECT_STREQ(HCIGetCmdDescr(0xFC02), "VSC [unknown]");
  EXPECT_STREQ(HCIGetCmdDescr(0xFD93), "VSC [LE TV Wake Record Add]");
  EXPECT_STREQ(HCIGetVendorSpecEventDesc(0x07), "unknown");
  EXPECT_STREQ(getFmRegName(0xFF), "I2C_FM_REG_PRESET_STA");
  EXPECT_STREQ(getFmRegName(0x03), "Unknown");

  Lines l = Cmd(0xFC15, {0x0A, 0x01, 0x02});
  int i = IndexOf(l, "Register: I2C_FM_REG_FM_FREQ (0xa)");
  ASSERT_GE(i, 0);
  EXPECT_EQ(l[i + 1], "R/W: 1 (READ)");
  EXPECT_EQ(l[i + 2], "FM Parameters:");
  EXPECT_EQ(l[i + 3], "    0000: 02 ");
  l = Cmd(0xFC15, {0x03, 0x00});
  EXPECT_TRUE(Has(l, "Register: Unknown (0x3)"));
  EXPECT_TRUE(Has(l, "R/W: 0 (WRITE)"));
  EXPECT_FALSE(HasPart(l, "FM Parameters"));

  EXPECT_TRUE(Has(Cmd(0xFC18, {0x0A, 0x00}), "Encoded Baudrate : 10 (0x000a)"));
  EXPECT_TRUE(Has(Cmd(0xFC18, {0, 0, 0xC0, 0xC6, 0x2D, 0x00}), "Baudrate : 3000000 (0x002dc6c0)"));
  EXPECT_TRUE(Has(Cmd(0xFC4C, Bytes(10, 0)), "Data Length (byte) : 6"));
  EXPECT_TRUE(Has(Cmd(0xFC4C, {1}), "Data Length (byte) : 0"));
  l = Cmd(0xFC00, Bytes(49, 1));
  EXPECT_EQ(DumpOf(l, "Parameters data (truncated)").size(), 3u);
  EXPECT_EQ(DumpOf(Cmd(0xFC00, {1}), "Parameters data "), (Lines{"    0000: 01 "}));
  EXPECT_FALSE(LengthError(Cmd(0xFC01, {1})));  /* no length check after a vendor command */
}

TEST_F(HciDispTest, VendorCompletionsAndEvents) {
  /* 0xFC01: status only passes; one byte more is undecoded. */
  EXPECT_FALSE(LengthError(Cplt(0xFC01, {0})));
  Lines l = Cplt(0xFC01, {0, 0x77});
  EXPECT_TRUE(LengthError(l));
  EXPECT_EQ(DumpOf(l, "Undecoded parameters"), (Lines{"    0000: 77 "}));

  /* 0xFC36: count 2 and two 10-byte entries. */
  Bytes hid = {2};
  hid = Cat(hid, Cat(Seq(6, 1), {0x40, 0x05, 0x00, 1}));
  hid = Cat(hid, Cat(Seq(6, 0x11), {0x40, 0x05, 0x00, 0}));
  l = Cplt(0xFC36, Cat({0}, hid));
  int i = IndexOf(l, "HID Device[0]");
  ASSERT_GE(i, 0);
  EXPECT_EQ(l[i + 1], "  BdAddr : 06-05-04-03-02-01");
  EXPECT_EQ(l[i + 2], "  Class Of Device : 00-05-40");
  EXPECT_EQ(l[i + 3], "  Paired With NULL Pin Code : 1 (0x01)");
  EXPECT_EQ(l[i + 4], "HID Device[1]");
  EXPECT_FALSE(LengthError(l));

  /* An unnamed vendor completion of 49 return bytes. */
  l = Cplt(0xFC02, Cat({0}, Bytes(49, 3)));
  EXPECT_EQ(DumpOf(l, "VSC Return Parameters data (truncated)").size(), 3u);
  EXPECT_FALSE(LengthError(l));

  /* Sub-code 0x07: "unknown", eight counters. */
  l = Evt(0xFF, Cat({0x07}, Bytes(32, 0)));
  EXPECT_EQ(l[1], "Received VSE: SubCode:0x07 [unknown] Length:32");
  EXPECT_TRUE(Has(l, "  Sync Timeout Count : 0 (0x00000000)"));
  EXPECT_TRUE(Has(l, "  Error Bits : 0 (0x00000000)"));
  EXPECT_EQ(l.size(), 11u);

  /* Sub-code 0x22: 4 bytes decoded, 2 more dumped. */
  EXPECT_EQ(Evt(0xFF, {0x22, 1, 0, 2, 3}).size(), 6u);
  l = Evt(0xFF, {0x22, 1, 0, 2, 3, 8, 9});
  EXPECT_EQ(DumpOf(l, "Parameters data "), (Lines{"    0000: 08 09 "}));

  /* Sub-code 0x4D with 33 bytes: one group and a 3-byte dump. */
  l = Evt(0xFF, Cat({0x4D}, Seq(33)));
  EXPECT_TRUE(Has(l, "Broadcast_Channel_Info[0]"));
  EXPECT_FALSE(Has(l, "Broadcast_Channel_Info[1]"));
  EXPECT_EQ(DumpOf(l, "Parameters data "), (Lines{"    0000: 1e 1f 20 "}));
  /* A vendor event shorter than its layout prints what it holds. */
  l = Evt(0xFF, {0x4C, 5});
  EXPECT_EQ(l, (Lines{"<<", "Received VSE: SubCode:0x4c [CLB Stream Tx] Length:1",
                      "LtAddr : 5 (0x05)", "--"}));

  /* 0xFC79 answered {0, 11, 22, 33 44, 55 66}. */
  l = Cplt(0xFC79, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  EXPECT_TRUE(Has(l, "ChipdID : 17 (0x11)"));
  EXPECT_TRUE(Has(l, "Build : 26197 (0x6655)"));
  EXPECT_FALSE(LengthError(l));
}

/* ---- Lite-stack messages ---- */

TEST_F(HciDispTest, LiteStackMessages) {
  struct {
    Bytes msg;
    Lines expected; /* the lines after the command header and "Parameters" */
  } cases[] = {
      {{0x08, 0x90, 0x00, 0xEE},
       {"Event : 0x9008 (IPC_MGMT)", "MGMT Opcode : 0x00 (UIPC_OPEN_REQ)", "Parameters data:",
        "    0000: ee "}},
      {{0x08, 0x90, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01},
       {"Event : 0x9008 (IPC_MGMT)", "MGMT Opcode : 0x01 (UIPC_OPEN_RSP)",
        "Status : Success (0x00)", "Version Major : 1 (0x0001)", "Version Minor : 2 (0x0002)",
        "Nb Streams : 1 (0x01)"}},
      {{0x05, 0x90, 31, 0xAB},
       {"Event : 0x9005 (IPC_BTM)", "Unknown IPC_BTM Opcode : 31 ", "Parameters data:",
        "    0000: ab "}},
      {{0x0B, 0x90, 0x01},
       {"Event : 0x900b (Unknown UIPC Event)", "Parameters data:", "    0000: 01 "}},
      {{0x03, 0x90, 0x04, 0x00, 0x99},
       {"Event : 0x9003 (IPC_L2C)", "IPC_L2C Opcode : 0x04 (L2C_FLUSH_TO_FULL_IND)",
        "Nb Stream: 0", "Parameters data:", "    0000: 99 "}},
      /* A stream count larger than the message: only whole entries, the rest dumped. */
      {{0x06, 0x90, 0x08, 0x05, 0x41, 0x00, 0x01, 0x02, 0x03, 0x04, 0x42},
       {"Event : 0x9006 (IPC_AVDT)", "IPC_AVDT Opcode : 0x08 (AVDT_SYNC_TO_BTC_LITE_REQ)",
        "Nb Stream: 5", "Stream[0]:", "  Local CID : 65 (0x0041)",
        "  SSRC : 67305985 (0x04030201)", "Parameters data:", "    0000: 42 "}},
  };
  for (auto &c : cases) {
    Lines l = Cmd(0xFC8B, c.msg);
    ASSERT_GE(l.size(), 3u + c.expected.size());
    EXPECT_EQ(Lines(l.begin() + 3, l.begin() + 3 + c.expected.size()), c.expected);
    /* The same bytes print alike in the completion. */
    Lines k = Cplt(0xFC8B, Cat({0}, c.msg));
    int i = IndexOf(k, c.expected[0]);
    ASSERT_GE(i, 0);
    EXPECT_EQ(Lines(k.begin() + i, k.begin() + i + c.expected.size()), c.expected);
    EXPECT_FALSE(LengthError(k));
  }
  /* L2C_SYNC_TO_LITE_REQ with two streams: six fields each. */
  Bytes req = {0x03, 0x90, 0x00, 1, 0, 2, 0, 3, 0, 4, 5, 6, 2};
  req = Cat(req, Seq(11, 0x40));
  req = Cat(req, Seq(11, 0x60));
  Lines l = Cmd(0xFC8B, req);
  int i = IndexOf(l, "Stream[0]:");
  int j = IndexOf(l, "Stream[1]:");
  ASSERT_GE(i, 0);
  EXPECT_EQ(j, i + 7);
  EXPECT_EQ(l[i + 6], "  Is Flushable : 74 (0x4a)");
  EXPECT_EQ(l[j + 6], "  Is Flushable : 106 (0x6a)");
  EXPECT_FALSE(HasPart(l, "Parameters data"));
}

/* ---- Key material ---- */

TEST_F(HciDispTest, KeyMaterialIsMaskedInLinesAndDumps) {
  const Bytes key = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
                     0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0};
  const Bytes four(key.begin(), key.begin() + 4);
  struct {
    Kind kind;
    Bytes pkt;
    const char *masked;
  } cases[] = {
      {CMD, CmdPkt(0x040B, Cat(Seq(6), key)), "Link Key : <16 bytes hidden>"},
      {CMD, CmdPkt(0x0C11, Cat(Cat({1}, Seq(6)), key)), "Link Key[1] : <16 bytes hidden>"},
      {CMD, CmdPkt(0x040D, Cat(Cat(Seq(6), {16}), key)), "PIN Code : <16 bytes hidden>"},
      {CMD, CmdPkt(0x042E, Cat(Seq(6), four)), "Numeric_Value : <4 bytes hidden>"},
      {CMD, CmdPkt(0x0430, Cat(Cat(Seq(6), key), key)), "Random R : <16 bytes hidden>"},
      {CMD, CmdPkt(0x2017, Cat(key, Bytes(16, 0))), "Key : <16 bytes hidden>"},
      {CMD, CmdPkt(0x2019, Cat(Bytes(12, 0), key)), "Long Term Key : <16 bytes hidden>"},
      {CMD, CmdPkt(0x201A, Cat({1, 0}, key)), "Random Number : <16 bytes hidden>"},
      {CMD, CmdPkt(0xFC37, Cat(Cat(Seq(6), key), {1, 2, 3})), "Link Key : <16 bytes hidden>"},
      {CMD, CmdPkt(0xFCDF, key), "Parameters data : <16 bytes hidden>"},
      {CMD, CmdPkt(0x2027, Cat(Cat({0}, Seq(6)), Cat(key, key))),
       "Error - Unknown HCI command: [0x2027] Length: 39"},
      {CMD, CmdPkt(0xFCE9, Cat(Cat({0x02}, key), Cat({0}, Seq(6)))), "Parameters data :"},
      {EVT, EvtPkt(0x15, Cat(Cat({1}, Seq(6)), key)), "Link Key [1] : <16 bytes hidden>"},
      {EVT, EvtPkt(0x18, Cat(Cat(Seq(6), key), {0})), "Link Key : <16 bytes hidden>"},
      {EVT, EvtPkt(0x3B, Cat(Seq(6), four)), "Passkey : <4 bytes hidden>"},
      {EVT, EvtPkt(0x0E, Cat({1, 0x57, 0x0C, 0}, Cat(key, key))), "Hash R : <16 bytes hidden>"},
      {EVT, EvtPkt(0x0E, Cat({1, 0x7D, 0x0C, 0}, Cat(key, key))),
       "Undecoded parameters : <32 bytes hidden>"},
      {EVT, EvtPkt(0x0E, Cat({1, 0x17, 0x20, 0}, key)), "Encrypted_Data:  : <16 bytes hidden>"},
      {EVT, EvtPkt(0x3E, Cat({0x09, 0}, Cat(key, key))), "Undecoded parameters:"},
  };
  for (auto &c : cases) {
    Lines l = Hook(c.kind, c.pkt);
    EXPECT_TRUE(Has(l, c.masked)) << c.masked;
    for (auto &x : l) {
      /* Neither the lines nor any dump (raw dump included) show a key byte. */
      EXPECT_EQ(x.find("c4"), std::string::npos) << c.masked << ": " << x;
      EXPECT_EQ(x.find("c1 c2"), std::string::npos) << c.masked << ": " << x;
    }
    /* The capture keeps the bytes. */
    ASSERT_FALSE(g_captured.empty());
    EXPECT_EQ(g_captured.back(), c.pkt);
  }
}

/* ---- Malformed input ---- */

TEST_F(HciDispTest, RandomPacketsNeverReadPastTheirBuffer) {
  std::mt19937 rng(77);
  auto random_bytes = [&](size_t n) {
    Bytes b(n);
    for (auto &x : b)
      x = (uint8_t)rng();
    return b;
  };
  std::vector<uint16_t> opcodes;
  for (uint16_t ogf : {0, 1, 2, 3, 4, 5, 6, 8})
    for (uint16_t ocf = 0; ocf < 0x80; ocf++)
      opcodes.push_back((uint16_t)(ogf << 10 | ocf));
  for (uint16_t op = 0xFC00; op < 0xFDA0; op++)
    opcodes.push_back(op);
  for (uint16_t op : opcodes) {
    size_t n = rng() % 256;
    Bytes params = random_bytes(n);
    Bytes pkt = CmdPkt(op, params);
    Hook(CMD, pkt);
    /* The same with the buffer cut short of the announced length. */
    Hook(CMD, Bytes(pkt.begin(), pkt.begin() + 3 + rng() % (n + 1)));
    /* As a completion and as a lite-stack message. */
    Bytes ret = Cat({(uint8_t)rng(), (uint8_t)op, (uint8_t)(op >> 8)}, random_bytes(rng() % 253));
    Hook(EVT, EvtPkt(0x0E, ret));
  }
  for (int code = 0; code < 256; code++) {
    for (int round = 0; round < 8; round++) {
      Bytes params = random_bytes(rng() % 256);
      if (!params.empty() && round < 4)
        params[0] = (uint8_t)(rng() % 16); /* small counts and sub-codes */
      Bytes pkt = EvtPkt((uint8_t)code, params);
      Hook(EVT, pkt);
      Hook(EVT, Bytes(pkt.begin(), pkt.begin() + 2 + rng() % (params.size() + 1)));
    }
  }
  for (uint16_t id = 0x9000; id <= 0x900B; id++)
    for (int op = 0; op < 40; op++) {
      Bytes msg = Cat({(uint8_t)id, (uint8_t)(id >> 8), (uint8_t)op, 255}, random_bytes(rng() % 40));
      Hook(CMD, CmdPkt(0xFC8B, msg));
      Hook(EVT, EvtPkt(0x0E, Cat({1, 0x8B, 0xFC, 0}, msg)));
    }
  for (int n = 0; n < 8; n++)
    Hook(ACL_RX, random_bytes(n));
  SUCCEED();
}

}  // namespace
