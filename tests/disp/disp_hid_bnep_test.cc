// The HID and BNEP decoders' lines and masks on whole packets.
#include <gtest/gtest.h>

#include "disp/hcidisp.h"
#include "disp_proto_util.h"
#include "include/bt_trace.h"
#include "stack/bnep/bnep_api.h"

using namespace disp_proto;

namespace {

// The channel is a separate argument because the packet bytes do not tell it; it only shows up as
// "Control" or "Data" in the line.
Lines Hid(const Bytes &pkt, bool is_recv, bool is_control) {
  return RunDecoder([&](BT_HDR *p) { DispHidFrame(p, is_recv, is_control); }, pkt);
}
Lines Bnep(const Bytes &pkt, bool is_recv) {
  return RunDecoder([&](BT_HDR *p) { DispBnep(p, is_recv); }, pkt);
}

class DispHidBnepTest : public ::testing::Test {
 protected:
  // Tests lower both levels without restoring them, so each one starts again from debug. The HID
  // level is a plain global, while BNEP has a setter.
  void SetUp() override {
    zivo::fake::Reset();
    hid_trace_level = BT_TRACE_LEVEL_DEBUG;
    BNEP_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  }
};

TEST_F(DispHidBnepTest, HidInterruptDataShowsSixteenBytesInTheReceiveColour) {
  // The high nibble 0xA is a data transaction and the low nibble 1 an input report. Of the 20
  // bytes after this header, only the first 16 are shown.
  Bytes pkt = Cat({0xA1}, Seq(20));
  EXPECT_EQ(Hid(pkt, true, false),
            (Lines{"HID Data    RECV - Data        type:Input     " + Hex(Seq(16))}));
  // The last digit of the mask is the direction: 7 for received, 6 for sent. The decoder is run
  // again inside each call, so the mask is looked up right after the matching run.
  EXPECT_EQ(MaskOf(Hid(pkt, true, false)[0]), 0x1A0207u);
  EXPECT_EQ(MaskOf(Hid(pkt, false, false)[0]), 0x1A0206u);

  // A packet without even a header byte gets its own line, with a mask ending in 0 for both
  // decoding paths' special case, and its own word order.
  EXPECT_EQ(Hid({}, true, false), (Lines{"RECV Zero length Data    HID packet"}));
  EXPECT_EQ(MaskOf("RECV Zero length Data    HID packet"), 0x1A0200u);
  EXPECT_EQ(Hid({}, false, true), (Lines{"SENT Zero length Control HID packet"}));

  hid_trace_level = BT_TRACE_LEVEL_EVENT;
  // The level check covers the empty packet too, so its message is not exempt from the trace
  // level.
  EXPECT_TRUE(Hid(pkt, true, false).empty());
  EXPECT_TRUE(Hid({}, true, false).empty());
}

TEST_F(DispHidBnepTest, HidTransactionDetails) {
  struct Case {
    // The high nibble is the transaction and the low nibble its parameter. In 0x49 bit 3 says that
    // a buffer size follows the report id and the low two bits give type 1, input; 10 00 is then
    // 16, low byte first. 0x43 has bit 3 clear, so no size is read.
    Bytes pkt;
    // Transaction names are padded to 12 columns, which is why a line without details ends in
    // spaces. Unassigned parameters and transactions still give one line each.
    const char *line;
  } cases[] = {
      {{0x15}, "HID Control SENT - Control     code:Virtual Cable Unplug"},
      {{0x1F}, "HID Control SENT - Control     code:??Unknown??"},
      {{0x03}, "HID Control SENT - Handshake   Result:Error Unsupported Request"},
      {{0x0E}, "HID Control SENT - Handshake   Result:Error Unknown"},
      {{0x49, 0x05, 0x10, 0x00},
       "HID Control SENT - GetReport   buf size follows report ID type:Input     Report ID:5 "
       "BuffSize:16"},
      {{0x43, 0x02}, "HID Control SENT - GetReport   host allocated buffer type:Feature   Report ID:2 "},
      {{0x80}, "HID Control SENT - GetIdle     "},
      {{0x80, 0x07}, "HID Control SENT - GetIdle     Rate:7"},
      /* Set idle without its rate byte: the rate is not made up. */
      {{0x90}, "HID Control SENT - SetIdle     "},
      {{0x90, 0x04}, "HID Control SENT - SetIdle     Rate:4"},
      {{0x71}, "HID Control SENT - SetProtocol type:Report"},
      {{0x7F}, "HID Control SENT - SetProtocol type:??Unknown??"},
      {{0x52, 0xAB}, "HID Control SENT - SetReport   type:Output    ab "},
      {{0xB3, 0x01}, "HID Control SENT - DataC       type:Feature   01 "},
      {{0x60}, "HID Control SENT - GetProtocol "},
      {{0x20}, "HID Control SENT - ????        "},
      {{0xF0}, "HID Control SENT - Unknown     "},
  };
  for (auto &c : cases)
    EXPECT_EQ(Hid(c.pkt, false, true), (Lines{c.line}));
}

TEST_F(DispHidBnepTest, BnepGeneralEthernetArp) {
  Bytes pkt = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
               0x08, 0x06,
               /* ARP request */
               0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
               0x07, 192, 168, 1, 2, 0, 0, 0, 0, 0, 0, 192, 168, 1, 1};
  // 1 type byte, 12 address bytes and 2 protocol bytes come before the 28 bytes of ARP, which adds
  // up to Len 43. The extension flag is bit 7 of the type byte, clear here.
  Lines l = Bnep(pkt, true);
  EXPECT_EQ(l, (Lines{"BNEP RECV Packet: General Ethernet (0x00)  Ext: 0  Len: 43",
                      F40("Dst Addr", "11 22 33 44 55 66 "), F40("Src Addr", "aa bb cc dd ee ff "),
                      F40("Protocol", "0x0806  ARP"), F40("Hw Type", "1 (0x0001)"),
                      F40("Protocol Type", "2048 (0x0800)"), F40("Hardware Addr Len", "6 (0x06)"),
                      F40("Protocol Addr Len", "4 (0x04)"), F40("Op Code", "1 (ARP Request)"),
                      F40("Sender Hw Addr", "02 03 04 05 06 07 "),
                      F40("Sender IP Addr", "192.168.1.2"),
                      F40("Target Hw Addr", "00 00 00 00 00 00 "),
                      F40("Target IP Addr", "192.168.1.1")}));
  // All lines of a packet share one mask, so the whole packet appears in the receive colour, not
  // just its header line.
  for (UINT32 m : zivo::fake::TraceMasks())
    EXPECT_EQ(m, 0x170207u);
  // ARP starts at offset 15 and its operation code is at 6 and 7 within it, so index 22 is the low
  // byte of that code.
  pkt[22] = 2;
  EXPECT_TRUE(InOrder(Bnep(pkt, false), {F40("Op Code", "2 (ARP Response)")}));
  EXPECT_EQ(zivo::fake::TraceMasks()[0], 0x170206u);
  // A code without a name is printed as the bare number.
  pkt[22] = 9;
  EXPECT_TRUE(InOrder(Bnep(pkt, false), {F40("Op Code", "9")}));

  BNEP_SetTraceLevel(BT_TRACE_LEVEL_EVENT);
  EXPECT_TRUE(Bnep(pkt, true).empty());
}

/* An IPv4 header of 20 bytes for the protocol. */
Bytes Ip(uint8_t prot) {
  // 0x45 means version 4 and a header of five 32-bit words, 20 bytes. The total length is fixed at
  // 28, which fits only the ICMP packet; the decoder prints it and does not limit itself by it, as
  // the TCP packet's last bytes lie beyond it and are still shown.
  return {0x45, 0x00, 0x00, 0x1c, 0x12, 0x34, 0x00, 0x00, 0x40, prot, 0xab, 0xcd,
          10,   0,    0,    1,    10,   0,    0,    2};
}

TEST_F(DispHidBnepTest, BnepTaggedIpv4WithIcmp) {
  // Type 0x02 has no addresses, so the protocol follows at once. 0x8100 announces a tag: two tag
  // bytes, then the real protocol 0x0800. That makes 7 bytes, plus 20 for IP and 8 for ICMP, 35 in
  // all.
  Bytes pkt = Cat(Cat({0x02, 0x81, 0x00, 0x00, 0x05, 0x08, 0x00}, Ip(1)),
                  {0x08, 0x00, 0x12, 0x34, 0x00, 0x01, 0x00, 0x02});
  // The complete list is compared, so the test also fails on an extra line, such as one for the
  // bytes after the ICMP header.
  EXPECT_EQ(Bnep(pkt, false),
            (Lines{"BNEP SENT Packet: Compressed Ethernet (0x02)  Ext: 0  Len: 35",
                   F40("Protocol", "0x8100  802.1P"), F40("802.1P header bytes", "00.05"),
                   F40("Protocol", "0x0800  IPv4"), F40("IP Header       Len/Ver", "69 (0x45)"),
                   F40("Type of Service", "0 (0x00)"), F40("Total Length", "28 (0x001c)"),
                   F40("IP Id", "4660 (0x1234)"), F40("Fragment Offset", "0 (0x0000)"),
                   F40("Time to Live", "64 (0x40)"), F40("Protocol", "1  ICMP"),
                   F40("Checksum", "43981 (0xabcd)"), F40("Source IP Addr", "10.0.0.1"),
                   F40("Dest IP Addr", "10.0.0.2"), F40("ICMP Header    Type", "8 (0x08)"),
                   F40("Flags", "0 (0x00)"), F40("Checksum", "4660 (0x1234)"),
                   F40("ID", "1 (0x0001)"), F40("Sequence", "2 (0x0002)")}));
}

TEST_F(DispHidBnepTest, BnepTcpAndUdpWithDhcp) {
  Bytes tcp = {0x1F, 0x90, 0x00, 0x50, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x01, 0x23,
               0x50, 0x18, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 1,    2,    3};
  // The header length byte 0x50 is printed raw as 80, although its high nibble means five words.
  // The three bytes after those 20 are the payload in the last line.
  Lines l = Bnep(Cat(Cat({0x02, 0x08, 0x00}, Ip(6)), tcp), true);
  EXPECT_TRUE(InOrder(l, {F40("Protocol", "6  TCP"), F40("TCP Header    Source Port", "8080 (0x1f90)"),
                          F40("Dest Port", "80 (0x0050)"), F40("Sequence", "305419896 (0x12345678)"),
                          F40("Ack", "291 (0x0123)"), F40("Offset", "80 (0x50)"),
                          F40("Flags", "24 (0x18)"), F40("Window", "65535 (0xffff)"),
                          F40("Urgent Ptr", "0 (0x0000)"), F40("Next few bytes", "01 02 03 ")}));

  /* A DHCP reply: fixed part, client address, names, the first option bytes. */
  Bytes dhcp = {2, 1, 6, 0, 0x12, 0x34, 0x56, 0x78, 0, 3, 0x80, 0, 0, 0, 0, 0,
                192, 168, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0};
  // The client hardware address field is 16 bytes wide whatever the address length, 6 here, and
  // all 16 are printed.
  Bytes chaddr = Seq(16, 0xA0);
  dhcp = Cat(dhcp, chaddr);
  // Adds the 64-byte server name and the 128-byte boot file name, both filled with 0x41. Each is
  // shown as its first 16 bytes, but the decoder must step over the full width to reach the
  // options at offset 236.
  dhcp.resize(dhcp.size() + 64 + 128, 0x41);
  dhcp = Cat(dhcp, {0x63, 0x82, 0x53, 0x63, 53, 1, 5, 0xFF});
  // Source port 67, destination port 68, length 0x012c = 300 and checksum 0. The length is printed
  // as it stands, although the datagram built here is 252 bytes.
  Bytes udp68 = {0x00, 0x43, 0x00, 0x44, 0x01, 0x2c, 0x00, 0x00};
  l = Bnep(Cat(Cat(Cat({0x02, 0x08, 0x00}, Ip(17)), udp68), dhcp), true);
  // After the DHCP fields the payload is shown once more from its beginning, so the closing line
  // repeats the reply's first 16 bytes.
  Bytes first16(dhcp.begin(), dhcp.begin() + 16);
  EXPECT_TRUE(InOrder(l, {F40("Protocol", "17  UDP"), F40("UDP Header    Source Port", "67 (0x0043)"),
                          F40("Dest Port", "68 (0x0044)"), F40("UDP Length", "300 (0x012c)"),
                          F40("DHCP       Reply", "2 (0x02)"), F40("H/w type", "1 (0x01)"),
                          F40("XID", "305419896 (0x12345678)"), F40("Seconds", "3 (0x0003)"),
                          F40("Flags", "32768 (0x8000)"), F40("Your IP Addr", "192.168.1.20"),
                          F40("Client Hw Addr", Hex(chaddr)),
                          F40("Server Host Name", Hex(Bytes(16, 0x41))),
                          F40("Boot File Name", Hex(Bytes(16, 0x41))),
                          F40("Options", "63 82 53 63 35 01 05 ff "),
                          F40("Next few bytes", Hex(first16))}));
  Bytes udp69 = udp68;
  // Index 3 is the low byte of the destination port. The source port stays 67, so this shows that
  // 67 as source is not enough to have the payload read as DHCP.
  udp69[3] = 69;
  l = Bnep(Cat(Cat(Cat({0x02, 0x08, 0x00}, Ip(17)), udp69), dhcp), true);
  EXPECT_FALSE(HasPart(l, "DHCP"));
  // The payload is still listed raw, directly from its first byte.
  EXPECT_TRUE(InOrder(l, {F40("Checksum", "0 (0x0000)"), F40("Next few bytes", Hex(first16))}));
}

TEST_F(DispHidBnepTest, BnepControlMessages) {
  // The length 0x000A is 10 and a protocol range takes 4 bytes, so two ranges are counted and the
  // last two bytes are left without a line.
  EXPECT_EQ(Bnep({0x01, 0x03, 0x00, 0x0A, 0x08, 0x00, 0x08, 0x06, 0x86, 0xDD, 0x86, 0xDD, 0, 0},
                 true),
            (Lines{"BNEP RECV Packet: Control Msg (0x01)  Ext: 0  Len: 14",
                   F40("Command", "Filter set (3)"), F40("Number of Protocol Ranges", "2"),
                   F40("Range 1  Start", "0x0800   End: 0x0806"),
                   F40("Range 2  Start", "0x86dd   End: 0x86dd")}));
  // An address range takes 12 bytes, so 25 bytes again give two ranges and one byte over.
  // Addresses are printed without separators here, in capitals.
  EXPECT_EQ(Bnep(Cat({0x01, 0x05, 0x00, 0x19}, Seq(25)), true),
            (Lines{"BNEP RECV Packet: Control Msg (0x01)  Ext: 0  Len: 29",
                   F40("Command", "Multicast set (5)"), F40("Number of Addr Ranges", "2"),
                   F40("Range 1  Start", "000102030405   End: 060708090A0B"),
                   F40("Range 2  Start", "0C0D0E0F1011   End: 121314151617")}));
  struct Case {
    // Connection requests carry a UUID size, then destination and source of that size. The
    // four-byte 00 00 11 16 must print the same as the two-byte 11 16. In the responses only the
    // filter and multicast codes get a name; a connection response shows the number alone.
    Bytes pkt;
    Lines lines; /* in this order after the header line */
  } cases[] = {
      {{0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15},
       {F40("Command", "Connection request (1)"), F40("UUID Size", "2 (0x02)"),
        F40("Dest UUID", "4374 (0x1116)"), F40("Src UUID", "4373 (0x1115)")}},
      {Cat(Cat({0x01, 0x01, 0x10}, {0, 0, 0x11, 0x16, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B,
                                    0x34, 0xFB}),
           {0, 0, 0x11, 0x15, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}),
       {F40("UUID Size", "16 (0x10)"), F40("Dest UUID", "0x 1116.1000.80000080.5f9b34fb"),
        F40("Src UUID", "0x 1115.1000.80000080.5f9b34fb")}},
      {{0x01, 0x01, 0x04, 0, 0, 0x11, 0x16, 0, 0, 0x11, 0x15},
       {F40("Dest UUID", "4374 (0x1116)"), F40("Src UUID", "4373 (0x1115)")}},
      {{0x01, 0x02, 0x00, 0x04}, {F40("Command", "Connection response (2)"),
                                  F40("Response Code", "4 (0x0004)")}},
      {{0x01, 0x04, 0x00, 0x03}, {F40("Command", "Filter resp (4)"),
                                  F40("Response Code", "Max Reached (3)")}},
      {{0x01, 0x06, 0x00, 0x09}, {F40("Command", "Multicast resp (6)"),
                                  F40("Response Code", "?? Unknown ?? (9)")}},
      {{0x01, 0x00, 0x07}, {F40("Command", "Not understood (0)"),
                            F40("Command Not Understood", "?? Unknown ?? (0x7)")}},
      {{0x01, 0x09, 1, 2}, {F40("Command", "?? Unknown ?? (9)")}},
  };
  // Only the listed lines and their order are checked, so a case need not repeat the header line
  // or the UUID size.
  for (auto &c : cases)
    EXPECT_TRUE(InOrder(Bnep(c.pkt, true), c.lines));
  // For an unknown packet type the bytes after the type are not guessed at: the header line is all
  // there is.
  EXPECT_EQ(Bnep({0x05, 1, 2, 3}, false),
            (Lines{"BNEP SENT Packet: ?? Unknown ?? (0x05)  Ext: 0  Len: 4"}));
}

TEST_F(DispHidBnepTest, BnepExtensionHeaders) {
  /* A data extension of 20 bytes: its first 16 shown, decoding goes on after all 20; the
   * header's flag is clear, so the IPv4 header after it is the payload. */
  Bytes pkt = Cat(Cat({0x82, 0x08, 0x00, 0x01, 20}, Seq(20, 0x40)), Ip(99));
  // 0x82 is type 2 with the extension bit 0x80. The protocol is read before the extension, but the
  // IPv4 payload comes only after it: 3 + 2 + 20 + 20 bytes make 45. Protocol 99 has no name and
  // no decoder, so the lines stop at the IP header.
  EXPECT_EQ(Bnep(pkt, true),
            (Lines{"BNEP RECV Packet: Compressed Ethernet (0x02)  Ext: 1  Len: 45",
                   F40("Protocol", "0x0800  IPv4"), "---", "--- Extension header begin ---",
                   F40("Data extension type", "1 (0x01)"), F40("Extension Length", "20 (0x14)"),
                   F40("Next few bytes", Hex(Seq(16, 0x40))), "--- Extension header end ---",
                   "---", F40("IP Header       Len/Ver", "69 (0x45)"),
                   F40("Type of Service", "0 (0x00)"), F40("Total Length", "28 (0x001c)"),
                   F40("IP Id", "4660 (0x1234)"), F40("Fragment Offset", "0 (0x0000)"),
                   F40("Time to Live", "64 (0x40)"), F40("Protocol", "99  "),
                   F40("Checksum", "43981 (0xabcd)"), F40("Source IP Addr", "10.0.0.1"),
                   F40("Dest IP Addr", "10.0.0.2")}));

  /* A short data extension, then a control extension flagged after it. */
  pkt = {0x85, 0x81, 3, 0xA, 0xB, 0xC, 0x00, 3, 0x04, 0x00, 0x00, 0xEE};
  // In 0x81 the top bit says that another extension follows, and the type is printed with that
  // bit, as 129. Its three bytes fit completely and are labelled "Data bytes" rather than "Next
  // few bytes". Type 0x00 is a control message, decoded like a normal one: 04 00 00 is a filter
  // response with code 0. The last byte, 0xEE, gets no line because packet type 5 has no payload
  // decoder.
  EXPECT_EQ(Bnep(pkt, true),
            (Lines{"BNEP RECV Packet: ?? Unknown ?? (0x05)  Ext: 1  Len: 12", "---",
                   "--- Extension header begin ---", F40("Data extension type", "129 (0x81)"),
                   F40("Extension Length", "3 (0x03)"), F40("Data bytes", "0a 0b 0c "),
                   "--- Extension header end ---", "---", "---",
                   "--- Extension header begin ---",
                   std::string(16, ' ') + "Control extension header",
                   F40("Extension Length", "3 (0x03)"), F40("Command", "Filter resp (4)"),
                   F40("Response Code", "OK (0)"), "--- Extension header end ---", "---"}));
}

}  // namespace
