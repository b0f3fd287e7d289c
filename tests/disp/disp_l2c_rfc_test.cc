// The L2CAP signalling and RFCOMM frame decoders' lines and masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disp/hcidisp.h"
#include "disp_proto_util.h"
#include "fake_gki.h"
#include "include/bt_trace.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

/* A label right-aligned in 40 columns, as the L2CAP field lines print it. */
using disp_proto::R;

/* Decodes a buffer exactly as long as the bytes (so that the sanitizers see any read past it). */
template <typename F>
Lines DecodeBuf(const Bytes &bytes, F decode) {
  // Header and payload share one block, the payload right behind the header at p + 1, which is why
  // the offset is 0.
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + bytes.size()));
  p->offset = 0;
  p->len = (UINT16)bytes.size();
  p->layer_specific = 0;
  // An empty vector may return a null data(), which memcpy must not be given even for a length of
  // 0.
  if (!bytes.empty())
    memcpy(p + 1, bytes.data(), bytes.size());
  // Clearing just before the decode leaves only this call's lines, so a test can decode many
  // packets and compare each result alone.
  zivo::fake::ClearTraces();
  decode(p);
  GKI_freebuf(p);
  return zivo::fake::Traces();
}

/* An ACL packet on the signalling channel: handle word, lengths, channel id, commands. */
Bytes Acl(const Bytes &cmds, uint16_t handle_word = 0x2001, uint16_t cid = 0x0001,
          int l2c_len = -1) {
  // A negative l2c_len takes the true size of the commands; any other value is written as it is,
  // to make the L2CAP length disagree with the packet. With 8 command bytes and l2c_len 6, the ACL
  // length is 12 and the L2CAP length 6.
  uint16_t len = l2c_len < 0 ? (uint16_t)cmds.size() : (uint16_t)l2c_len;
  // The fields are little-endian, and the ACL length counts the 4 bytes of L2CAP length and
  // channel id too. The default word 0x2001 is handle 1 with boundary flag 2 in bits 12 and 13,
  // the start of a packet.
  Bytes b = {(uint8_t)handle_word, (uint8_t)(handle_word >> 8), (uint8_t)(cmds.size() + 4),
             (uint8_t)((cmds.size() + 4) >> 8), (uint8_t)len, (uint8_t)(len >> 8),
             (uint8_t)cid, (uint8_t)(cid >> 8)};
  b.insert(b.end(), cmds.begin(), cmds.end());
  return b;
}

class DispL2cTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    l2c_trace_level = 6;
  }
  // The level is a global that outlives the fixture and one test leaves it at 5, so it is put back
  // for whatever runs next.
  void TearDown() override { l2c_trace_level = 6; }
  Lines Decode(const Bytes &b, bool is_recv) {
    return DecodeBuf(b, [&](BT_HDR *p) { DispL2CCmd(p, is_recv); });
  }
};

TEST_F(DispL2cTest, ConnectionRequestLinesAndMasks) {
  Bytes req = {0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x40, 0x00};
  EXPECT_EQ((Lines{"L2CAP RECV Command.  Name: L2C Connection Request (0x02) ID: 0x03, Len: 4",
                   R("Channel ID") + " : 01", R("PSM") + " : 0x1", R("Source CID") + " : 0x40",
                   "--"}),
            Decode(Acl(req), true));
  // The direction shows in the last hex digit of the mask: 7 for received lines, 6 for sent ones.
  for (UINT32 mask : zivo::fake::TraceMasks())
    EXPECT_EQ(0x80207u, mask);
  Lines sent = Decode(Acl(req), false);
  // Stops the test when nothing was decoded, because sent[0] would then read outside an empty
  // vector.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ("L2CAP SENT Command.  Name: L2C Connection Request (0x02) ID 0x03, len 4", sent[0]);
  for (UINT32 mask : zivo::fake::TraceMasks())
    EXPECT_EQ(0x80206u, mask);
}

TEST_F(DispL2cTest, NothingBelowLevelSixNorForFragmentsOrOtherChannels) {
  Bytes req = {0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x40, 0x00};
  EXPECT_TRUE(Decode(Acl(req, 0x1001), true).empty());          // continuation fragment
  EXPECT_TRUE(Decode(Acl(req, 0x2001, 0x0040), true).empty());  // a data channel
  // The ACL and L2CAP headers take 8 bytes; here the second byte of the channel id is lacking, so
  // the channel cannot be known.
  EXPECT_TRUE(Decode({0x01, 0x20, 0x04, 0x00, 0x00, 0x00, 0x01}, true).empty());  // 7 bytes
  // The level is lowered last: the silences above prove something only while level 6 would print.
  l2c_trace_level = 5;
  EXPECT_TRUE(Decode(Acl(req), true).empty());
}

TEST_F(DispL2cTest, ConfigurationOptions) {
  struct Case {
    const char *what;
    Bytes options;
    Lines lines;
  };
  // The top bit of an option type marks a hint and the other seven bits give the type, so 0x88 is
  // a hint of type 8. Values are little-endian: 0x9B 0x06 is 1691. An MTU or FCS option of the
  // wrong size gets a message and a dump in place of its value.
  const std::vector<Case> cases = {
      {"MTU of length 3", {0x01, 0x03, 0xAA, 0xBB, 0xCC},
       {"Bad MTU size:3 (expect:2):", "    0000: aa bb cc "}},
      {"unknown hint option", {0x88, 0x02, 0x01, 0x02},
       {"Option (hint) type:Unknown(8):", "    0000: 01 02 "}},
      {"MTU and flush timeout", {0x01, 0x02, 0x9B, 0x06, 0x82, 0x02, 0xFF, 0xFF},
       {"Option type:Mtu(1)", "   mtu:1691", "Option (hint) type:Flush TO(2)",
        "   Flush TO:65535"}},
      {"FCR", {0x04, 0x09, 0x03, 0x0A, 0x05, 0xD0, 0x07, 0xE0, 0x2E, 0xF4, 0x01},
       {"Option type:FCR(4)", "   Mode:3 (L2CAP Enhanced Retransmission Mode)",
        "   Tx Window Size:10", "   Max Transmit:5", "   Retransmission Timeout:2000",
        "   Monitor Timeout:12000", "   Maximum PDU Size (MPS):500"}},
      {"FCS", {0x05, 0x01, 0x00}, {"Option type:FCS(5)", "   FCS Type:0 (No FCS)"}},
      {"FCS of length 2", {0x05, 0x02, 0x01, 0x00},
       {"Bad FCS size:2 (expect:1):", "    0000: 01 00 "}},
      {"extended window", {0x07, 0x02, 0x20, 0x00},
       {"Option type:Win Size(7) Extended Window size:2", "   Extended Window size:32"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The command length covers the channel id and flags, 4 bytes, plus the options. Its high byte
    // is written as 0 below, so a row may hold at most 251 option bytes; the FCR row has 11, which
    // gives 15.
    uint16_t len = (uint16_t)(4 + c.options.size());
    Bytes cmd = {0x04, 0x01, (uint8_t)len, 0x00, 0x40, 0x00, 0x01, 0x00};
    cmd.insert(cmd.end(), c.options.begin(), c.options.end());
    Lines expect = {"L2CAP SENT Command.  Name: L2C Configuration Request (0x04) ID 0x01, len " +
                        std::to_string(len),
                    R("Channel ID") + " : 01", R("Destination CID") + " : 64 (0x0040)",
                    R("Flags (not last request)") + " : 0x0001"};
    expect.insert(expect.end(), c.lines.begin(), c.lines.end());
    expect.push_back("--");
    EXPECT_EQ(expect, Decode(Acl(cmd), false));
  }
  /* A response with flags 0 and a QoS option. */
  Bytes rsp = {0x05, 0x02, 0x1E, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x16, 0x00, 0x01};
  // The QoS option holds 0x16, or 22, bytes: flag, service type and five 32-bit values, low byte
  // first. With 6 bytes of channel id, flags and result and 2 of option header, the command length
  // is 30.
  for (uint32_t v : {1000u, 2000u, 3000u, 4000u, 5000u})
    rsp.insert(rsp.end(), {(uint8_t)v, (uint8_t)(v >> 8), 0, 0});
  EXPECT_EQ((Lines{"L2CAP RECV Command.  Name: L2C Configuration Response (0x05) ID: 0x02, Len: 30",
                   R("Channel ID") + " : 01", R("Source CID") + " : 65 (0x0041)",
                   R("Flags (last response)") + " : 0x0000", R("Result") + " : 0 (0x0000)",
                   "Option type:QoS(3)", "   Flag:0", "   Service Type:1 (Best Effort)",
                   "   Token Rate:1000", "   Token bucket Size:2000", "   Peak Bandwidth:3000",
                   "   Latency:4000", "   Delay Variation:5000", "--"}),
            Decode(Acl(rsp), true));
}

// In the length errors pkt_len is the L2CAP payload and cmd_len what the command announces after
// its 4-byte header. A payload of 8 leaves 4 bytes, fewer than 10; one cut to 6 leaves 2, fewer
// than 4. The 7-byte information request uses 2 of its 3 bytes, and the last one, 0x00, is taken
// as a command with code 0 and length 0, so its error comes as late as index 5.
TEST_F(DispL2cTest, CommandListsAndLengthErrors) {
  /* Two commands: two headers, one closing separator. */
  Lines two = Decode(Acl({0x08, 0x05, 0x03, 0x00, 0x01, 0x02, 0x03,  // echo request
                          0x0A, 0x06, 0x02, 0x00, 0x02, 0x00}),      // information request
                         true);
  EXPECT_EQ((Lines{"L2CAP RECV Command.  Name: L2C Echo Request (0x08) ID: 0x05, Len: 3",
                   R("Channel ID") + " : 01", "Data:", "    0000: 01 02 03 ",
                   "L2CAP RECV Command.  Name: L2C Information Request (0x0a) ID: 0x06, Len: 2",
                   R("Channel ID") + " : 01", R("InfoType") + " : 0x2", "--"}),
            two);
  /* A command running past the payload. */
  EXPECT_EQ((Lines{"L2CAP RECV Command.  Name: L2C Connection Request (0x02) ID: 0x03, Len: 10",
                   R("Channel ID") + " : 01",
                   "bad Command length (pkt_len:8  cmd_len:10  code:2)", "--"}),
            Decode(Acl({0x02, 0x03, 0x0A, 0x00, 0x01, 0x00, 0x40, 0x00}), true));
  /* The L2CAP length cuts the payload short of the buffer. */
  EXPECT_EQ("bad Command length (pkt_len:6  cmd_len:4  code:2)",
            Decode(Acl({0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x40, 0x00}, 0x2001, 1, 6), true)[2]);
  /* An unknown code: reported, decoding goes on after its header, no length error. */
  EXPECT_EQ((Lines{"L2CAP SENT Command.  Name: ??? Unknown event ??? (0x20) ID 0x01, len 0",
                   R("Channel ID") + " : 01", "Error - Unknown L2CAP command: 32 [0x20] Length: 0",
                   "L2CAP SENT Command.  Name: L2C Disconnection Request (0x06) ID 0x02, len 4",
                   R("Channel ID") + " : 01", R("Destination CID") + " : 0x40",
                   R("Source CID") + " : 0x41", "--"}),
            Decode(Acl({0x20, 0x01, 0x00, 0x00, 0x06, 0x02, 0x04, 0x00, 0x40, 0x00, 0x41, 0x00}),
                   false));
  /* A command shorter than its fields: what is missing reads as 0, and the length is wrong. */
  EXPECT_EQ((Lines{"L2CAP RECV Command.  Name: L2C Connection Request (0x02) ID: 0x01, Len: 2",
                   R("Channel ID") + " : 01", R("PSM") + " : 0x1", R("Source CID") + " : 0x0",
                   "ERROR - parameter length wrong for the command op_code", "--"}),
            Decode(Acl({0x02, 0x01, 0x02, 0x00, 0x01, 0x00}), true));
  /* A command longer than its fields: the rest is read as the next command's header. */
  EXPECT_EQ("bad Command length (pkt_len:7  cmd_len:0  code:0)",
            Decode(Acl({0x0A, 0x01, 0x03, 0x00, 0x02, 0x00, 0x00}), true)[5]);
  /* Command reject reasons, and an information response with less than its fixed part. */
  Lines rej = Decode(Acl({0x01, 0x01, 0x06, 0x00, 0x02, 0x00, 0x40, 0x00, 0x41, 0x00}), true);
  // Indexes 0 and 1 are the heading and the channel line, so the comparison starts at 2. Reason
  // 0x0002 carries two channel ids, 0x0040 and 0x0041, printed in decimal.
  EXPECT_EQ((Lines{R("Reason") + " : Invalid CID in request (0x0002)",
                   R("Local Channel ID") + " : 64", R("Remote Channel ID") + " : 65", "--"}),
            Lines(rej.begin() + 2, rej.end()));
  EXPECT_EQ(R("reason") + " : ?? Unknown ?? (09)",
            Decode(Acl({0x01, 0x01, 0x02, 0x00, 0x09, 0x00}), true)[2]);
  Lines info = Decode(Acl({0x0B, 0x01, 0x02, 0x00, 0x02, 0x00}), true);
  // The 2-byte type is there but the result that should follow it is not; the type must still be
  // printed.
  EXPECT_EQ(R("InfoType") + " : 0x2", info[2]);
}

TEST_F(DispL2cTest, CutPacketsAreReadWithinTheirBuffer) {
  /* Each cut of packets whose commands, options and data run to their end: nothing is read
   * past the buffer, whatever the lengths announce. */
  const std::vector<Bytes> packets = {
      Acl({0x04, 0x01, 0x1A, 0x00, 0x40, 0x00, 0x00, 0x00, 0x03, 0x16, 0x00, 0x01, 1, 2, 3, 4, 5,
           6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}),
      Acl({0x05, 0x02, 0x0F, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x09, 0x03, 0x0A,
           0x05, 0xD0, 0x07, 0xE0, 0x2E}),
      Acl({0x0B, 0x01, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0xB8, 0x02, 0x00, 0x00}),
      Acl({0x01, 0x01, 0x06, 0x00, 0x02, 0x00, 0x40, 0x00, 0x41, 0x00, 0x08, 0x05, 0x03, 0x00,
           0x01, 0x02, 0x03}),
  };
  for (const Bytes &full : packets) {
    // The bound is inclusive, so the empty buffer and the uncut packet are decoded as well. No
    // lines are compared: the test relies on each buffer being exactly n bytes long.
    for (size_t n = 0; n <= full.size(); n++) {
      Bytes cut(full.begin(), full.begin() + n);
      Decode(cut, true);
      // Acl replaces the 8 header bytes, so the ACL length fits the cut while the L2CAP length
      // still claims all the commands: for the 20-byte packet cut to 12, that is 8 against 12.
      // std::max keeps the end from falling before the start at n 6 and 7, which leave no command
      // bytes.
      if (n >= 6)  /* the same bytes with an L2CAP length that claims the whole packet */
        Decode(Acl(Bytes(full.begin() + 8, full.begin() + std::max<size_t>(n, 8)), 0x2001, 1,
                   (int)full.size() - 8),
               false);
    }
  }
}

class DispRfcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    rfc_trace_level = 6;
  }
  void TearDown() override { rfc_trace_level = 6; }
  Lines Decode(const Bytes &b, bool is_recv) {
    return DecodeBuf(b, [&](BT_HDR *p) { DispRFCOMMFrame(p, is_recv); });
  }
  /* A UIH frame on DLCI 0 carrying one multiplexer command (type byte with C/R and EA set). */
  static Bytes Mx(uint8_t type, const Bytes &value) {
    // Bit 0 of a length byte is the EA bit, set when no further length byte follows; the size sits
    // above it. The frame also counts the command's type and length bytes, hence the + 2: an
    // 8-byte value gives 10, written 0x15. One length byte holds up to 127, so a value may have at
    // most 125 bytes.
    Bytes b = {0x03, 0xEF, (uint8_t)(((value.size() + 2) << 1) | 1), (uint8_t)(type | 0x03),
               (uint8_t)((value.size() << 1) | 1)};
    b.insert(b.end(), value.begin(), value.end());
    // The FCS of a UIH frame covers just the address and control bytes, which are fixed here, so
    // one constant fits whatever value is sent.
    b.push_back(0x70);  // FCS
    return b;
  }
};

// The DLCI is the address byte shifted right by 2; its low bit is d and the rest is scn, so 0x17
// gives 5, with d 1 and scn 2. In the length 0x58 0x02, bit 0 of the first byte is clear, so a
// second byte follows: 44 + 2 * 128 = 300.
TEST_F(DispRfcTest, FrameHeaders) {
  EXPECT_EQ((Lines{"RFCOMM RECV    -  SABME dlci: 0 [d:0, scn: 0] cr:1 pf:1 len:0 "}),
            Decode({0x03, 0x3F, 0x01, 0x1C}, true));
  EXPECT_EQ(0x90207u, zivo::fake::TraceMasks()[0]);
  // Control 0xFF is UIH with the P/F bit set, which puts a credit byte after the length. The
  // length of 2 does not count it.
  EXPECT_EQ((Lines{"RFCOMM SENT    -    UIH dlci: 5 [d:1, scn: 2] cr:1 pf:1 len:2 credit:7"}),
            Decode({0x17, 0xFF, 0x05, 0x07, 'h', 'i', 0x40}, false));
  EXPECT_EQ(0x90206u, zivo::fake::TraceMasks()[0]);
  EXPECT_EQ((Lines{"RFCOMM SENT    -    UIH dlci: 5 [d:1, scn: 2] cr:1 pf:0 len:2 "}),
            Decode({0x17, 0xEF, 0x05, 'h', 'i', 0x40}, false));
  /* Two-byte length, unknown type. */
  EXPECT_EQ((Lines{"RFCOMM RECV    -   ???? dlci:10 [d:0, scn: 5] cr:0 pf:0 len:300 "}),
            Decode({0x29, 0x01, 0x58, 0x02}, true));
  rfc_trace_level = 5;
  EXPECT_TRUE(Decode({0x03, 0x3F, 0x01, 0x1C}, true).empty());
}

TEST_F(DispRfcTest, MultiplexerCommands) {
  const std::string uih0 = "RFCOMM SENT    -    UIH dlci: 0 [d:0, scn: 0] cr:1 pf:0 len:";
  // One PN byte packs two fields: in 0xF0 the low half is frame type 0 and the high half is CL 15.
  // The frame size 0x7F 0x00 is little-endian, 127.
  EXPECT_EQ((Lines{uih0 + "10 ", "       Mx Ctrl -     PN dlci: 4 [d:0, scn: 2] cr:1 pf:0 len:8",
                   "   DLCI Bits (D) - 0x04", "  Frame Type (I) - Use UIH frames",
                   " Conv Layer (CL) - 15", "    Priority (P) - 7", "   Ack Timer (T) - 0",
                   "  Max Frame (N1) - 127", "  Num xmits (N2) - 0", "    Win Size (K) - 7"}),
            Decode(Mx(0x80, {0x04, 0xF0, 0x07, 0x00, 0x7F, 0x00, 0x00, 0x07}), false));
  EXPECT_EQ((Lines{uih0 + "2 ", "       Mx Ctrl -   FCON         cr:1 pf:0 len:0"}),
            Decode(Mx(0xA0, {}), false));
  // An RPN of length 1 names a DLCI and carries no settings, so no setting lines may follow. 0x0B
  // shifted right by 2 is DLCI 2.
  EXPECT_EQ((Lines{uih0 + "3 ", "       Mx Ctrl -    RPN dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:1"}),
            Decode(Mx(0x90, {0x0B}), false));
  // In the settings byte 0x0B the low two bits, 3, give 8 data bits, bit 2 clear gives 1 stop bit,
  // bit 3 set turns parity on, and bits 4 and 5 at 0 make it odd. The mask bytes 0x7F and 0x3F
  // account for seven and six of the PM names.
  EXPECT_EQ(
      (Lines{uih0 + "10 ", "       Mx Ctrl -    RPN dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:8",
             "     B D S P T - 115200, 8 bits, 1 stop bit, parity, odd",
             "           FLC - XON/XOFF on input, XON/XOFF on output, ",
             "     XON, XOFF - 0x11, 0x13",
             "            PM - bit rate, data bits, stop bits, Parity, parity type, XON char, "
             "XOFF char, XON/XOFF on input, XON/XOFF on output, RTR on input, RTR on output, "
             "RTC on input, RTC on output, "}),
      Decode(Mx(0x90, {0x0B, 0x07, 0x0B, 0x03, 0x11, 0x13, 0x7F, 0x3F}), false));
  EXPECT_EQ("     B D S P T - unknown, 5 bits, 1.5 stop bits, no parity",
            Decode(Mx(0x90, {0x0B, 0x09, 0x04, 0x00, 0x11, 0x13, 0x00, 0x00}), false)[2]);
  // Status 0x05 sets L1 and L3: L1 says that an error is reported, L2 to L4 say which.
  EXPECT_EQ((Lines{uih0 + "4 ", "       Mx Ctrl -    RLS dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:2",
                   "       Line err(s) -  Parity, ",
                   "                      (L1: 1, L2: 0, L3: 1, L4: 0)", "    0000: 0b 05 "}),
            Decode(Mx(0x50, {0x0B, 0x05}), false));
  // 0x04 still has the parity bit L3 set, but with L1 clear no error is reported.
  EXPECT_EQ("       Line errs - NONE", Decode(Mx(0x50, {0x0B, 0x04}), false)[2]);
  // 0x8D sets bits 0, 2, 3 and 7, which are EA, RTC, RTR and DV; FC in bit 1 and IC in bit 6 stay
  // 0.
  EXPECT_EQ((Lines{uih0 + "4 ", "       Mx Ctrl -    MSC dlci: 2 [d:0, scn: 1] cr:1 pf:0 len:2",
                   "       Signals -    EA:1 FC:0 RTC:1 RTR:1 IC:0 DV:1"}),
            Decode(Mx(0xE0, {0x0B, 0x8D}), false));
  EXPECT_EQ((Lines{uih0 + "5 ", "       Mx Ctrl -   TEST         cr:1 pf:0 len:3",
                   "    0000: 61 62 63 "}),
            Decode(Mx(0x20, {'a', 'b', 'c'}), false));
}

TEST_F(DispRfcTest, ShortFramesAreReadWithinTheirBuffer) {
  /* Each cut of a PN, an MSC and an RPN frame: decoded without reading past the buffer. */
  for (const Bytes &full : {Mx(0x80, {0x04, 0xF0, 0x07, 0x00, 0x7F, 0x00, 0x00, 0x07}),
                            Mx(0xE0, {0x0B, 0x8D}), Mx(0x50, {0x0B, 0x05}),
                            Mx(0x90, {0x0B, 0x07, 0x0B, 0x03, 0x11, 0x13, 0x7F, 0x3F}),
                            Bytes{0x17, 0xFF, 0x05, 0x07}, Bytes{0x16, 0x3F, 0x00, 0x01}}) {
    // The length bytes are not adjusted to the cut, so they announce more than is there. The last
    // two frames do so even uncut: one promises 2 data bytes, the other has the two-byte length
    // 0x00 0x01, which is 128.
    for (size_t n = 0; n <= full.size(); n++)
      Decode(Bytes(full.begin(), full.begin() + n), true);
  }
}

}  // namespace
