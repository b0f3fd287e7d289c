// The AVDTP and AVCTP decoders' lines on whole messages.
#include <gtest/gtest.h>

#include "disp/hcidisp.h"
#include "disp_proto_util.h"
#include "include/bt_trace.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avrc/avrc_api.h"

using namespace disp_proto;

namespace {

// Wraps one raw message, signalling header first, and returns the lines DispAvdtMsg traced for it.
// The channel stays 0 unless a test is about channel filtering.
Lines Avdt(const Bytes &msg, bool is_recv, UINT16 chan = 0) {
  return RunDecoder([&](BT_HDR *p) { DispAvdtMsg(p, is_recv); }, msg, chan);
}

class DispAvdtTest : public ::testing::Test {
 protected:
  // Tests lower these levels and leave them lowered, so both are raised again before each test.
  // DispAvdtMsg is gated by the first level and DispAvct by the second.
  void SetUp() override {
    zivo::fake::Reset();
    AVDT_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
    AVRC_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  }
};

TEST_F(DispAvdtTest, LevelAndChannels) {
  Bytes discover = {0x00, 0x01};
  // The header byte 0x00 gives transaction 0, a single packet and a command; 0x01 is the signal.
  // Len counts both bytes.
  Lines want = {"--", "SEND AVDT Command Name: AVDT_Discover (Cmd: 0x01 Len: 2)",
                "   Transaction:0 PacketType:Single(0) MsgType:Command(0)", "--"};
  EXPECT_EQ(Avdt(discover, false), want);
  EXPECT_EQ(MaskOf("--"), 0x1C0205u);
  /* The reporting channel is decoded as signalling; media packets never are. */
  EXPECT_EQ(Avdt(discover, false, 2), want);
  EXPECT_TRUE(Avdt(discover, false, 1).empty());
  // One step below debug is enough to silence the decoder completely: not even the separators
  // remain.
  AVDT_SetTraceLevel(BT_TRACE_LEVEL_EVENT);
  EXPECT_TRUE(Avdt(discover, false).empty());
}

TEST_F(DispAvdtTest, DiscoverAcceptListsEndpoints) {
  // 0x32 splits into transaction 3, packet type 0 and message type 2. Endpoints then come in byte
  // pairs: 0x0E holds SEID 3 in its upper six bits with the in-use bit 0x02 set, and 0x10 holds
  // media type 1 with the sink bit 0x08 clear. The ninth-value byte at the end is half a pair and
  // must yield no line.
  EXPECT_EQ(Avdt({0x32, 0x01, 0x04, 0x08, 0x0E, 0x10, 0x09}, true),
            (Lines{"--", "RCVT AVDT Rsp_Accept Name: AVDT_Discover (Cmd: 0x01 Len: 7)",
                   "   Transaction:3 PacketType:Single(0) MsgType:Rsp_Accept(2)",
                   "   ACP SEID:1 InUse:0 MediaType:Audio EndPointType:Sink",
                   "   ACP SEID:3 InUse:1 MediaType:Video(Unsupported) EndPointType:Source", "--"}));
}

TEST_F(DispAvdtTest, SetConfigurationWithSbc) {
  // Media transport with no data, then a six-byte codec entry: audio, SBC, 0x21 for 44 kHz and
  // joint stereo, 0x15 for 16 blocks, 8 subbands and loudness, and bit pools 2 and 0x35 = 53.
  Bytes caps = {0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
  // Both SEIDs sit in the upper six bits of their bytes, so 0x04 is 1 and 0x08 is 2. The dump
  // covers the capabilities only, not these four leading bytes, though Len counts all 14.
  Lines l = Avdt(Cat({0x40, 0x03, 0x04, 0x08}, caps), false);
  EXPECT_EQ(l, (Lines{"--", "SEND AVDT Command Name: AVDT_Set_Configuration (Cmd: 0x03 Len: 14)",
                      "   Transaction:4 PacketType:Single(0) MsgType:Command(0)", "   ACP SEID:1",
                      "   INT SEID:2", "SEID Config Data:", "    0000: " + Hex(caps),
                      "   Service Category:MediaTransport(1) (len:0)",
                      "   Service Category:MediaCodec(7) (len:6)", "      MediaType: Audio",
                      "      CodecType: SBC", "      Supported Frequencies: 44KHz ",
                      "      Supported Modes: Joint ", "      Supported NbBlocks: 16 ",
                      "      Supported NbSubBand: 8 ", "      Supported AllocationMode: Loudness ",
                      "      BitPool Min:2 (0x2) Max:53 (0x35)", "--"}));
  EXPECT_EQ(MaskOf("SEID Config Data:"), 0x1C0205u);
}

TEST_F(DispAvdtTest, CodecInformation) {
  struct Case {
    // Multi-byte fields differ in order. AAC packs its frequencies as 0x01 and the high nibble of
    // 0x8C, giving 0x180, while the low nibble 0xC means one and two channels; 0x81 0x02 0x03 is
    // the VBR bit over the bit rate 0x10203. Vendor and protection ids are low byte first, so 02
    // 00 is 0x0002.
    Bytes cap;
    Lines want;
  } cases[] = {
      {{0x07, 0x06, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0xFA},
       {"      Supported Frequencies: 16KHz 32KHz 44KHz 48KHz ",
        "      Supported Modes: Mono Dual Stereo Joint ",
        "      Supported NbBlocks: 4 8 12 16 ", "      Supported NbSubBand: 4 8 ",
        "      Supported AllocationMode: SNR Loudness ",
        "      BitPool Min:2 (0x2) Max:250 (0xfa)"}},
      {{0x07, 0x08, 0x00, 0x02, 0x80, 0x01, 0x8C, 0x81, 0x02, 0x03},
       {"      CodecType: MPEG-2 AAC", "      Supported Object Types: MPEG-2 LC ",
        "      Supported Frequencies (0x180): 44.1kHz 48kHz ", "      Supported Channels: 1 2 ",
        "      Support VBR: Yes ", "      BitRate:66051 (0x10203)"}},
      {{0x07, 0x0A, 0x00, 0xFF, 0x4F, 0x00, 0x00, 0x00, 0x01, 0x00, 0xAA, 0xBB},
       {"      CodecType: VendorSpecific", "      VendorId:0x0000004f VendorSpecifId:0x0001",
        "      Codec Data:", "    0000: aa bb "}},
      {{0x07, 0x04, 0x00, 0x09, 0x01, 0x02},
       {"      CodecType: (9) Unknown", "      Codec Data:", "    0000: 01 02 "}},
      {{0x07, 0x03, 0x10, 0x00, 0x05}, {"      MediaType: Video", "      Data:", "    0000: 00 05 "}},
      {{0x04, 0x04, 0x02, 0x00, 0x0A, 0x0B},
       {"   Service Category:ContentProtection(4) (len:4)",
        "      CP_Type:0x0002 (0x0001:DTCP, 0x0002:SCMS-T)", "      Data:", "    0000: 0a 0b "}},
      {{0x09, 0x01, 0x33, 0x08, 0x00},
       {"   Service Category:Unknown(0x9) (len:1)", "   Unknown Service Category Data:",
        "    0000: 33 ", "   Service Category:DelayReport(8) (len:0)"}},
  };
  // The prefix is an accept of signal 2, which carries no SEID, so the capability list starts
  // right after it. The comparison tolerates lines a case leaves out, such as the SBC case's codec
  // type.
  for (auto &c : cases)
    EXPECT_TRUE(InOrder(Avdt(Cat({0x02, 0x02}, c.cap), true), c.want)) << Hex(c.cap);
}

TEST_F(DispAvdtTest, ParametersBySignalAndMessageType) {
  struct Case {
    // The same signal is parsed differently by the low two bits of the first byte. For signal 7 a
    // command lists SEIDs, while a reject (0x13) carries one SEID and an error code; for signal
    // 0x0B a command starts with a SEID, but an accept is content protection data from its first
    // byte.
    Bytes msg;
    Lines params; /* the lines between the transaction line and the closing "--" */
  } cases[] = {
      {{0x13, 0x07, 0x04, 0x31}, {"   ACP SEID:1", "   Error:BAD_STATE (0x31)"}},
      {{0x10, 0x07, 0x04, 0x08, 0x0C}, {"   ACP SEID:1", "   ACP SEID:2", "   ACP SEID:3"}},
      {{0x10, 0x09}, {}},
      {{0x03, 0x01, 0x77}, {"   Error:UNKNOWN AVDT ERROR (0x77)"}},
      {{0x03, 0x03, 0x07, 0x29}, {"   Service Category:7", "   Error:UNSUPPORTED_CONFIGURATION (0x29)"}},
      {{0x01, 0x06}, {"    Bad Parameter (Reserved for Future Definition"}},
      {{0x01, 0x0D}, {"    Bad Parameter (Reserved for Future Definition"}},
      {{0x00, 0x05, 0x04, 0x01, 0x00},
       {"   ACP SEID:1", "   Service Category:MediaTransport(1) (len:0)"}},
      {{0x02, 0x0B, 0x01, 0x02, 0x03}, {"Content Protection Data:", "    0000: 01 02 03 "}},
      {{0x00, 0x0B, 0x04, 0x09}, {"   ACP SEID:1", "Content Protection Data:", "    0000: 09 "}},
      {{0x02, 0x04, 0x01, 0x00},
       {"SEID Config  Data:", "    0000: 01 00 ", "   Service Category:MediaTransport(1) (len:0)"}},
      {{0x02, 0x0C, 0x08, 0x00},
       {"SEID Config  Data:", "    0000: 08 00 ", "   Service Category:DelayReport(8) (len:0)"}},
      {{0x00, 0x0A, 0x0C}, {"   ACP SEID:3"}},
      {{0x03, 0x0A, 0x12}, {}},
      {{0x00, 0x0E, 0xAB}, {"Undecoded Data:", "    0000: ab "}},
      {{0x00, 0x00}, {}},
  };
  for (auto &c : cases) {
    Lines l = Avdt(c.msg, true);
    // Two separators, the name line and the transaction line make the minimum of four. With fewer,
    // the iterator range below would be invalid, so the test stops here.
    ASSERT_GE(l.size(), 4u) << Hex(c.msg);
    EXPECT_EQ(Lines(l.begin() + 3, l.end() - 1), c.params) << l[1];
  }
  Lines l = Avdt({0x00, 0x0E, 0xAB}, false);
  EXPECT_EQ(l[1], "SEND AVDT Command Name: ??? Unknown AVDT command ??? (Cmd: 0x0e Len: 3)");
  // 0x3D is 0011 11 01 in binary: transaction 3, packet type 3, message type 1.
  EXPECT_EQ(Avdt({0x3D, 0x02, 0x04}, true)[2],
            "   Transaction:3 PacketType:End(3) MsgType:RFD(1)");
  // 13 is the last signal with a name, so 14 checks the edge of the name table.
  EXPECT_STREQ(AVDTGetCmdDescr(13), "AVDT_Delay_Report");
  EXPECT_STREQ(AVDTGetCmdDescr(14), "??? Unknown AVDT command ???");
}

TEST_F(DispAvdtTest, AvctAnnouncesAndDumpsAtTheRemoteControlLevel) {
  Bytes msg = {0x10, 0x11, 0x0E, 0x01, 0x48, 0x00, 0x00};
  auto avct = [&](bool is_recv) { return RunDecoder([&](BT_HDR *p) { DispAvct(p, is_recv); }, msg); };
  // The AVCTP header is not taken apart: all seven bytes, header included, appear in the dump.
  EXPECT_EQ(avct(false), (Lines{"--", "SEND AVCT (Len: 7)", "Undecoded Data:",
                                "    0000: 10 11 0e 01 48 00 00 ", "--"}));
  EXPECT_EQ(avct(true)[1], "RCVT AVCT (Len: 7)");
  EXPECT_EQ(MaskOf("RCVT AVCT (Len: 7)"), 0x1C0205u);
  // The two levels are tested crosswise. With AVDT tracing off the five lines still come out, and
  // below, AVDT at debug cannot bring them back once the AVRC level is lowered.
  AVDT_SetTraceLevel(BT_TRACE_LEVEL_NONE);
  EXPECT_EQ(avct(true).size(), 5u);
  AVRC_SetTraceLevel(BT_TRACE_LEVEL_EVENT);
  AVDT_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  EXPECT_TRUE(avct(true).empty());
}

}  // namespace
