// The link-manager diagnostics: the packets' lines, the statistics forwarded to the test-mode
// module, and the diagnostic commands handed to the transport.
#include <gtest/gtest.h>

#include "disp/hcidisp.h"
#include "disp_proto_util.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_task.h"

using namespace disp_proto;

/* The server task's forwarding, at link level: what reached it. */
struct Forwarded {
  tZIVO_MODULE_ID module;
  UINT16 event;
  Bytes data;
};
// Filled by the function below and emptied in SetUp, so indexes into it count from the start of
// the current test.
static std::vector<Forwarded> g_forwarded;
// Defined outside the unnamed namespace because the decoder links against this symbol. The bytes
// are copied, so a record stays readable after the caller's buffer is gone.
void zivo_sv_cback_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  g_forwarded.push_back({module, event, Bytes((UINT8 *)p_data, (UINT8 *)p_data + length)});
}

namespace {

// The first byte of an LMP record, which tells the direction. Lmp also uses it to choose between
// the two header layouts.
constexpr uint8_t kTx = 0, kRx = 1;

/* A 63-byte LMP record: clock 0x1234, peer address bytes 0x5678, logical channel 2 when
 * received. */
Bytes Lmp(uint8_t id, uint8_t op_byte, const Bytes &params) {
  // Clock and address bytes are high byte first here, unlike the LMP parameters, which the cases
  // below give low byte first.
  Bytes b = {id, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x56, 0x78, 0x00};
  if (id == kRx)
    b.insert(b.end(), {0x00, 0x02, 0x00});
  // The opcode sits above the transaction bit: 0x4F is opcode 0x27 with bit 0 set, hence slave. It
  // lands at offset 10 in a sent record and at 13 in a received one, after the three extra bytes.
  b.push_back(op_byte);
  b = Cat(b, params);
  // Zero padding brings the record to its fixed size, so fields a test leaves out read as zero
  // rather than as missing.
  b.resize(63, 0);
  return b;
}
/* A 63-byte LE record: event counter 258, peer 66:55:44:33:22:11, handle 3. */
Bytes Le(uint8_t id, const Bytes &pdu) {
  // The counter is high byte first (0x01 0x02 is 258), but the address is low byte first and
  // prints reversed. The PDU's opcode follows the handle, at offset 12.
  Bytes b = Cat({id, 0x00, 0x00, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x03}, pdu);
  b.resize(63, 0);
  return b;
}
Lines Diag(const Bytes &pkt) {
  return RunDecoder([](BT_HDR *p) { DispLMDiagEvent(p); }, pkt);
}
/* The lines between the separators. */
Lines Inner(const Lines &l) {
  // The size check comes first because front and back need a non-empty vector. The marker line
  // makes a comparison fail visibly instead of slicing an invalid range.
  if (l.size() < 2 || l.front() != "--" || l.back() != "--")
    return {"<no separators>"};
  return Lines(l.begin() + 1, l.end() - 1);
}
/* The diagnostic commands handed to the transport since the last call. */
std::vector<Bytes> Sent() {
  std::vector<Bytes> out;
  // Reads until the mailbox is empty, so each call also clears the way for the next expectation.
  while (BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2)) {
    EXPECT_EQ(p->event, BT_EVT_TO_LM_DIAG);
    UINT8 *d = (UINT8 *)(p + 1) + p->offset;
    out.emplace_back(d, d + p->len);
    // The message was taken off the mailbox, so it is released here, once its bytes have been
    // copied.
    GKI_freebuf(p);
  }
  return out;
}

class DispDiagTest : public ::testing::Test {
 protected:
  // Identifying the controller and setting the level can each queue a stream switch command. The
  // last call discards whatever they queued, so a test sees only its own commands.
  void SetUp() override {
    zivo::fake::Reset();
    g_forwarded.clear();
    DispDiagControllerIdentified(15);
    DispDiagSetStraceLevel(BT_TRACE_LEVEL_DEBUG);
    Sent();
  }
  void TearDown() override { zivo::fake::Reset(); }
};

TEST_F(DispDiagTest, StreamSwitchAndStatisticsRequests) {
  DispDiagSetStraceLevel(2);
  DispDiagSetStraceLevel(3);
  DispDiagSetStraceLevel(0);
  DispDiagSetStraceLevel(6);
  // The second byte is the on/off switch. Levels 2 and 0 turn the stream off, 3 and 6 turn it on,
  // so the boundary lies between 2 and 3.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xF0, 0x00}, {0xF0, 0x01}, {0xF0, 0x00}, {0xF0, 0x01}}));
  zivo::fake::ClearTraces();
  // 6 was accepted above, so 7 is the first level out of range. It sends nothing and leaves one
  // error line, whose mask ends in 0 where ordinary lines end in 5.
  DispDiagSetStraceLevel(7);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(zivo::fake::Traces(), (Lines{"DIAG error wrong trace level 7"}));
  EXPECT_EQ(zivo::fake::TraceMasks()[0], 0x60200u);

  /* Another maker's controller never sees the switch; the level is kept and goes out once
   * the maker's controller is known. */
  DispDiagControllerIdentified(0x05F1);
  DispDiagSetStraceLevel(4);
  EXPECT_TRUE(Sent().empty());
  DispDiagControllerIdentified(15);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xF0, 0x01}}));

  for (uint8_t r = 0; r < 4; r++)
    DispSendDiagCmd(r);
  // Each request is a single byte, and the four values are not consecutive: 0 gives 0xB9, then 1
  // to 3 give 0xC1 to 0xC3.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xB9}, {0xC1}, {0xC2}, {0xC3}}));
  zivo::fake::ClearTraces();
  // Unlike a wrong trace level, an invalid request both logs an error and still sends a byte,
  // 0xFF.
  DispSendDiagCmd(4);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xFF}}));
  EXPECT_EQ(zivo::fake::Traces(), (Lines{"DIAG error invalid diag command 4"}));

  /* Without a buffer nothing goes out. */
  zivo::fake::SetPoolLimit(GKI_POOL_ID_2, 0);
  DispDiagSetStraceLevel(3);
  DispSendDiagCmd(1);
  EXPECT_TRUE(Sent().empty());
  // The limit of 0 made allocation from this pool fail; -1 lifts it again.
  zivo::fake::SetPoolLimit(GKI_POOL_ID_2, -1);
}

TEST_F(DispDiagTest, LmpHeadersNamesAndRangeErrors) {
  // Shared by both directions. Received records append the logical channel after it, and their
  // header has no space before the colon.
  const std::string tail = ", clock 0x1234, bdaddr ...0x5678";
  // 0xFF, 0x0F and 0x07 have 8, 4 and 3 bits set, which accounts for the 15 feature lines.
  Lines l = Inner(Diag(Lmp(kTx, 0x4F, {0xFF, 0x0F, 0x07})));
  EXPECT_EQ(l, (Lines{"Outgoing LMP msg 0x27 : lmp_features_req, Transaction Slave" + tail,
                      "Features : 0xff, 0x0f, 0x07", "         : 3-slot packets",
                      "         : 5-slot packets", "         : encryption", "         : slot offset",
                      "         : timing accuracy", "         : switch", "         : hold mode",
                      "         : sniff mode", "         : park mode", "         : RSSI",
                      "         : channel quality driven data rate", "         : SCO link",
                      "         : CVSD", "         : paging scheme", "         : power control"}));
  EXPECT_EQ(MaskOf(l[0]), 0x60205u);

  struct Case {
    // Opcode 127 (0xFE with the transaction bit clear) takes the real opcode from the next byte,
    // and so does opcode 0, which selects the vorp names. In the vorp case 0x19 has bits 0, 3 and
    // 4 set and gives three "supported" lines. 0x8C is opcode 70, past the plain names, and 0xFA
    // is 125, an escape that is not handled.
    Bytes pkt;
    // An opcode without a name logs its error before the header line, and the header still comes
    // out. The backslash in "?\?)" keeps the compiler from reading a trigraph.
    Lines lines;
  } cases[] = {
      {Lmp(kTx, 0xFE, {0x19, 0x01, 0x00, 0x03}),
       {"Outgoing LMP msg 0x19 : lmp_io_capability_req, Transaction Master" + tail,
        "IO Cap : 0x01, OOB Auth Data: 0x00, Auth Req : 0x03"}},
      {Lmp(kTx, 0xFE, {33, 1, 2}),
       {"diag_disp_log_lmp_tx DIAG error lmp_pdu esc4 out of range 33",
        "Outgoing LMP msg 0x7f : error no name for esc 4, Transaction Master" + tail}},
      {Lmp(kTx, 0x00, {0x01, 0x19}),
       {"Outgoing LMP msg 0x1 : lmp_vorp_features_res, Transaction Master" + tail,
        "Features : 25 (0x19)", "         : LE reconnection supported",
        "         : TBFC reconnection NOT supported", "         : Feature bit 3 supported",
        "         : Negotiation suspend supported", "         : Master suspend NOT supported",
        "         : Bidirectional BFC NOT supported"}},
      {Lmp(kTx, 0x01, {0x06}),
       {"diag_disp_log_lmp_tx DIAG error lmp_pdu vorp out of range 6",
        "Outgoing LMP msg 0x0 : error no name, Transaction Slave" + tail}},
      {Lmp(kTx, 0x8C, {1, 2}),
       {"diag_disp_log_lmp_tx DIAG error lmp_pdu out of range 70",
        "Outgoing LMP msg 0x46 : error no name for esc 1 2 or 3, Transaction Master" + tail}},
      {Lmp(kTx, 0xFA, {1, 2}),
       {"diag_disp_log_lmp_tx unhandled escape sequence 125",
        "Outgoing LMP msg 0x7d : error no name, Transaction Master" + tail}},
      {Lmp(kRx, 0x0E, {0x13}),
       {"Incoming LMP msg 0x7: lmp_detach, Transaction Master" + tail + ", lt_ch 2",
        "Reason : 0x13 (Remote Terminated - user ended connection)"}},
      {Lmp(kRx, 0x09, {39, 0x40}),
       {"Incoming LMP msg 0x4: lmp_not_accepted, Transaction Slave" + tail + ", lt_ch 2",
        "Op_Code:  39 (lmp_features_req)", "Reason : 0x40 (?? Unknown ?\?)"}},
      {Lmp(kTx, 0x08, {0x01, 0x22}),
       {"Outgoing LMP msg 0x4 : lmp_not_accepted, Transaction Master" + tail,
        "Op_Code:  1 (lmp_name_req)", "Reason : 0x22 (?\?)"}},
      {Lmp(kTx, 0xFE, {0x02, 0x7F, 0x19, 0x05}),
       {"Outgoing LMP msg 0x2 : lmp_not_accepted_ext, Transaction Master" + tail,
        "Op_Code:  25 (lmp_io_capability_req)", "Reason : 0x05 (Authentication Failure)"}},
      {Lmp(kTx, 0x4A, {0x0A, 0x34, 0x12, 0x01, 0x00}),
       {"Outgoing LMP msg 0x25 : lmp_version_req, Transaction Master" + tail,
        "VersNr    : 10 (0x0a)", "CompID    : 4660 (0x1234)", "SubVersNr : 1 (0x0001)"}},
      {Lmp(kTx, 0x26, {0x78, 0x56, 0x34, 0x12}),
       {"Outgoing LMP msg 0x13 : lmp_switch_req, Transaction Master" + tail,
        "Switch Instant : 305419896 (0x12345678)"}},
      {Lmp(kTx, 0x7A, {0x02, 0x01, 0x10}),
       {"Outgoing LMP msg 0x3d : lmp_encapsulated_header, Transaction Master" + tail,
        "Major Type: 0x02, Minor Type: 0x01, Encap Payload Len: 0x10"}},
  };
  for (auto &c : cases) {
    l = Inner(Diag(c.pkt));
    EXPECT_EQ(l, c.lines);
    // Searching backwards from position 0 can match only at the start, so this picks the cases
    // that open with an error line and checks the error mask on it.
    if (c.lines[0].rfind("diag_disp", 0) == 0) {
      EXPECT_EQ(MaskOf(c.lines[0]), 0x60200u);
    }
  }
}

TEST_F(DispDiagTest, LmpKeysAreMaskedAndOptionalFieldsFollowTheirFlags) {
  Bytes key = {0xD1, 0x7A, 0x3C, 0x99, 0x05, 0xEE, 0x42, 0x18,
               0xB0, 0x6F, 0x27, 0xC4, 0x8D, 0x51, 0xFA, 0x63};
  // These opcodes carry keys. Expecting exactly two lines means that a dump of the bytes next to
  // the masked line would fail the test too.
  for (uint8_t op : {10, 13, 14}) {
    Lines l = Inner(Diag(Lmp(kTx, (uint8_t)(op << 1), key)));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], "Key : <16 bytes hidden>");
  }
  // Opcode 8 has the same 16-byte shape but is a random number, so it is dumped in full. Masking
  // goes by opcode, not by length.
  Lines l = Inner(Diag(Lmp(kTx, 0x10, key)));
  EXPECT_TRUE(InOrder(l, {"Random Number:", "    0000: " + Hex(key)}));

  /* Unpark by address: D(b) only when the flags' bit 0 is clear; the second address only
   * when the AM address byte's bits 1 to 3 are not all clear. */
  Bytes a1 = Seq(6, 1), a2 = Seq(6, 0x11);
  // Flags 0x01 leave out D(b), so 0x02 is already the address byte; its bit 1 is set, so the
  // second address is read.
  l = Inner(Diag(Lmp(kTx, 0x3A, Cat(Cat({0x01, 0x02}, a1), a2))));
  EXPECT_EQ(Lines(l.begin() + 1, l.end()),
            (Lines{"Timing control flags : 1 (0x01)", "Am_Addr1 : 2 (0x02)",
                   "BD Addr1 : 01 02 03 04 05 06", "BD Addr2 : 11 12 13 14 15 16"}));
  // Here bit 0 is clear, so 34 12 is D(b) = 0x1234. The address byte 0x01 has bits 1 to 3 clear,
  // so the zero padding after the first address must not show up as a second one.
  l = Inner(Diag(Lmp(kTx, 0x3A, Cat({0x00, 0x34, 0x12, 0x01}, a1))));
  EXPECT_EQ(Lines(l.begin() + 1, l.end()),
            (Lines{"Timing control flags : 0 (0x00)", "D(b) : 4660 (0x1234)",
                   "Am_Addr1 : 1 (0x01)", "BD Addr1 : 01 02 03 04 05 06"}));
  // The unpark by PM address follows the same flag rule: no D(b) for flags 0x01, and 0x04 has bit
  // 2 set, so the second PM address is shown.
  l = Inner(Diag(Lmp(kTx, 0x3C, {0x01, 0x04, 0x07, 0x08})));
  EXPECT_EQ(Lines(l.begin() + 1, l.end()),
            (Lines{"Timing control flags : 1 (0x01)", "Am_Addr1 : 4 (0x04)", "PM_Addr1 : 7 (0x07)",
                   "PM_Addr2 : 8 (0x08)"}));
}

TEST_F(DispDiagTest, LePdus) {
  // 0x81 marks a received LE record and 0x80 a sent one. The version fields are low byte first: 0F
  // 00 is 15 and 34 12 is 4660.
  EXPECT_EQ(Diag(Le(0x81, {0x0C, 0x09, 0x0F, 0x00, 0x34, 0x12})),
            (Lines{"--", "Incoming BLE msg: h=3, event 258, bdaddr 66:55:44:33:22:11",
                   "LL_VERSION_IND:", "VersNr : 9 (0x09)", "CompId : 15 (0x000f)",
                   "SubVersNr : 4660 (0x1234)", "--"}));
  // Opcode 8 with an eight-byte feature set in which only the lowest bit is set, the one for
  // encryption.
  Lines l = Inner(Diag(Le(0x80, {0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})));
  EXPECT_EQ(l[0], "Outgoing BLE msg: h=3, event 258, bdaddr 66:55:44:33:22:11");
  EXPECT_TRUE(InOrder(l, {"LL_FEATURE_REQ:", "LE Features:"}));
  EXPECT_TRUE(HasPart(l, "LE Encryption"));
  EXPECT_EQ(MaskOf("LE Features:"), 0x60205u);
  EXPECT_EQ(Inner(Diag(Le(0x80, {0x02, 0x13}))),
            (Lines{"Outgoing BLE msg: h=3, event 258, bdaddr 66:55:44:33:22:11",
                   "LL_TERMINATE_IND:", "ErrorCode : 19 (0x13)"}));
  EXPECT_EQ(Inner(Diag(Le(0x80, {0x1E}))),
            (Lines{"Outgoing BLE msg: h=3, event 258, bdaddr 66:55:44:33:22:11",
                   "undecoded BLE message 0x1E", "Unsupported BLE message"}));
  // An unknown packet id is reported before anything else is read, so this three-byte packet needs
  // no padding. The error still sits between separators.
  EXPECT_EQ(Inner(Diag({0x05, 1, 2})), (Lines{"DispLMDiagEvent error wrong packet id 5"}));
}

TEST_F(DispDiagTest, StatisticsAreForwardedAtEveryLevelAndLinesFollowTheLevel) {
  Bytes stats = Cat({23}, Seq(62, 0x80));
  // Statistics produce no text of their own, so only the separators remain even at debug level.
  EXPECT_EQ(Diag(stats), (Lines{"--", "--"}));
  ASSERT_EQ(g_forwarded.size(), 1u);
  EXPECT_EQ(g_forwarded[0].module, ZIVO_SV_MODULE_TM);
  EXPECT_EQ(g_forwarded[0].event, 1);
  // The id byte is dropped and the 62 bytes are extended with two zeros to 64. The id survives as
  // the event: 23 arrives as 1 and 22 as 0.
  EXPECT_EQ(g_forwarded[0].data, Cat(Seq(62, 0x80), {0, 0}));

  DispDiagSetStraceLevel(2);
  EXPECT_TRUE(Diag(Lmp(kTx, 0x4F, {0xFF, 0x0F, 0x07})).empty());
  EXPECT_TRUE(Diag(Cat({22}, Seq(62))).empty());
  // The level gates the text only. The statistics packet was forwarded although nothing was
  // traced, and the LMP record before it added no entry.
  ASSERT_EQ(g_forwarded.size(), 2u);
  EXPECT_EQ(g_forwarded[1].event, 0);
}

}  // namespace
