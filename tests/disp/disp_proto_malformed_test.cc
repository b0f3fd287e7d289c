// Malformed and cut-short packets for the HID, BNEP, AVDTP, SMP, ATT and diagnostics decoders,
// each in a buffer of exactly its size: the address sanitizer faults on any read past it.
#include <gtest/gtest.h>

#include "disp/hcidisp.h"
#include "disp_proto_util.h"
#include "include/bt_trace.h"
#include "stack/avdt/avdt_api.h"
#include "stack/bnep/bnep_api.h"
#include "stack/gatt/gatt_api.h"

using namespace disp_proto;

namespace {

// Runs a table of short or inconsistent packets through six decoders and checks the text each one
// still writes. A row names its decoder by a Which value; the test passes its bytes to RunDecoder,
// which calls Decode on a fresh heap block and returns the recorded lines. A row fails when its
// wanted text is missing, and a read past the block stops the run when the address sanitizer is
// built in. The trace levels have to be raised before the first row, because the wanted text is
// taken from the trace.
enum Which { HID, BNEP, AVDT, SMP, ATT, DIAG };

struct Case {
  const char *what;
  Which which;
  // Copied in behind the BT_HDR with its length fields left as they claim. An empty list is valid:
  // the decoder then gets len 0 and no payload byte it may read.
  Bytes pkt;
  const char *want; /* a line (or part of one) the decoder still writes, or NULL */
};

// There is no default branch: a new Which value needs its own case, or no decoder runs, the trace
// stays empty and the row fails on its wanted text.
void Decode(Which w, BT_HDR *p) {
  switch (w) {
    case HID: DispHidFrame(p, TRUE, TRUE); break;
    case BNEP: DispBnep(p, TRUE); break;
    case AVDT: DispAvdtMsg(p, TRUE); break;
    case SMP: DispSmpMsg(p, TRUE); break;
    case ATT: DispAttMsg(p, TRUE); break;
    // Takes no direction argument; the record's first byte sets the layout. In the LMP rows 0x00
    // puts the opcode byte at index 10 and 0x01 puts it at index 13, where 0x2E >> 1 = 23 is
    // lmp_sniff_req.
    case DIAG: DispLMDiagEvent(p); break;
  }
}

TEST(DispProtoMalformed, NothingIsReadPastThePacket) {
  zivo::fake::Reset();
  // A decoder silenced by its level would fail its rows: the ATT one, for example, writes nothing
  // at the event level. SMP needs no call here, as its lines appear even with the GATT level at
  // none.
  hid_trace_level = BT_TRACE_LEVEL_DEBUG;
  BNEP_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  AVDT_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  GATT_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  DispDiagSetStraceLevel(BT_TRACE_LEVEL_DEBUG);
  // Announced counts follow the claimed length, not the bytes present. The filter set claims
  // 0x0040 = 64 bytes at 4 per range, so 16 ranges are printed although 2 bytes follow; the
  // multicast set claims 0x0030 = 48 at 12 per range, so 4 are printed although 3 follow. Other
  // rows want a field or title that comes before the cut, or "too short".
  const Case cases[] = {
      {"set idle of one byte", HID, {0x90}, "SetIdle"},
      {"get report of one byte", HID, {0x49}, "buf size follows report ID"},
      {"filter set claiming 64 bytes", BNEP, {0x01, 0x03, 0x00, 0x40, 0x08, 0x00},
       "Number of Protocol Ranges : 16"},
      {"multicast set claiming 48 bytes", BNEP, {0x01, 0x05, 0x00, 0x30, 1, 2, 3},
       "Number of Addr Ranges : 4"},
      {"setup request without its UUIDs", BNEP, {0x01, 0x01, 0x10, 0x00}, "UUID Size"},
      {"control packet without its control type", BNEP, {0x01}, "Control Msg"},
      {"extension header claiming 48 bytes", BNEP, {0x82, 0x08, 0x00, 0x01, 0x30, 1, 2},
       "Next few bytes"},
      {"control extension claiming more than the packet", BNEP,
       {0x82, 0x08, 0x00, 0x00, 0x20, 0x03, 0x00, 0x40, 0x08}, "Filter set"},
      {"extension header without its length", BNEP, {0x82, 0x08, 0x00, 0x81}, "Extension header begin"},
      {"IPv4 cut short", BNEP, {0x02, 0x08, 0x00, 0x45, 0x00, 0x00}, "Type of Service"},
      {"UDP cut in its header", BNEP,
       {0x02, 0x08, 0x00, 0x45, 0, 0, 0x1c, 0, 0, 0, 0, 0x40, 17, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8,
        0x00, 0x43, 0x00},
       "UDP Header"},
      {"DHCP cut short", BNEP,
       {0x02, 0x08, 0x00, 0x45, 0, 0, 0x1c, 0, 0, 0, 0, 0x40, 17, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8,
        0x00, 0x43, 0x00, 0x44, 0, 8, 0, 0, 1, 1, 6},
       "DHCP       Request"},
      {"ARP cut short", BNEP, {0x02, 0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 1, 2},
       "ARP Request"},
      {"802.1P tag without its inner type", BNEP, {0x02, 0x81, 0x00, 0x00, 0x05, 0x08}, "802.1P header"},
      {"one-byte AVDTP message", AVDT, {0x00}, "--"},
      {"capability length past the message", AVDT, {0x02, 0x02, 0x01, 0x10, 0xAA}, "MediaTransport"},
      {"SBC under 6", AVDT, {0x02, 0x02, 0x07, 0x06, 0x00, 0x00, 0x21}, "CodecType: SBC"},
      {"SBC length 3", AVDT, {0x02, 0x02, 0x07, 0x03, 0x00, 0x00, 0x21, 0x07, 0x00}, "CodecType: SBC"},
      {"AAC under 8", AVDT, {0x02, 0x02, 0x07, 0x08, 0x00, 0x02, 0x80, 0x01}, "MPEG-2 AAC"},
      {"AAC length 2", AVDT, {0x02, 0x02, 0x07, 0x02, 0x00, 0x02, 0x80, 0x01, 0x8C, 1, 2, 3},
       "MPEG-2 AAC"},
      {"vendor codec under 8", AVDT, {0x02, 0x02, 0x07, 0x05, 0x00, 0xFF, 0x4F, 0x00, 0x00},
       "VendorSpecific"},
      {"content protection under 2", AVDT, {0x02, 0x02, 0x04, 0x01, 0x02}, "ContentProtection"},
      {"content protection length 0", AVDT, {0x02, 0x02, 0x04, 0x00}, "ContentProtection"},
      {"media codec length 1", AVDT, {0x02, 0x02, 0x07, 0x01, 0x00}, "MediaType: Audio"},
      {"category without its length", AVDT, {0x02, 0x02, 0x07}, "MediaCodec"},
      {"set configuration without its SEIDs", AVDT, {0x00, 0x03}, "AVDT_Set_Configuration"},
      {"discover accept with half a record", AVDT, {0x02, 0x01, 0x04}, "AVDT_Discover"},
      {"empty SMP command", SMP, {}, "Unknown Request"},
      {"pairing request cut short", SMP, {0x01, 0x03, 0x00}, "OOB Data Flag"},
      {"master identification cut short", SMP, {0x07, 0x01}, "SMP Master Identification"},
      {"identity address cut short", SMP, {0x09, 0x00, 0x11, 0x22}, "Address Type"},
      {"LTK cut short", SMP, {0x06, 1, 2, 3}, "SMP Encryption Information"},
      {"empty ATT PDU", ATT, {}, "Empty PDU"},
      {"error response cut short", ATT, {0x01, 0x0A, 0x03}, "ATT_REQ_READ"},
      {"find information with half an entry", ATT, {0x05, 0x02, 0x01, 0x00, 0xAA}, "Format"},
      {"find information without format", ATT, {0x05}, "ATT_RSP_FIND_INFO"},
      {"MTU cut short", ATT, {0x02, 0x17}, "Parameters"},
      {"read by group type without its type", ATT, {0x10, 0x01, 0x00, 0xFF}, "First Handle"},
      {"LMP record cut before its opcode", DIAG, {0x00, 0, 0, 0x12, 0x34, 0, 0}, "too short"},
      {"LMP escape without its extended opcode", DIAG,
       {0x00, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0xFE}, "too short"},
      {"LMP features cut short", DIAG, {0x00, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0x4F, 0xFF},
       "lmp_features_req"},
      {"LMP key cut short", DIAG, {0x00, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0x14, 1, 2},
       "lmp_unit_key"},
      {"received LMP cut short", DIAG, {0x01, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0, 2, 0, 0x2E},
       "lmp_sniff_req"},
      {"LMP sniff subrating cut short", DIAG,
       {0x00, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0xFE, 21, 1}, "lmp_sniff_subrating_req"},
      {"eSCO link request cut short", DIAG,
       {0x00, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0xFE, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       "lmp_esco_link_req"},
      {"LE record cut in its header", DIAG, {0x81, 0, 0, 1}, "too short"},
      {"LE features cut short", DIAG, {0x80, 0, 0, 1, 2, 1, 2, 3, 4, 5, 6, 3, 0x08, 0x01},
       "LL_FEATURE_REQ"},
      {"LE encryption request cut short", DIAG, {0x80, 0, 0, 1, 2, 1, 2, 3, 4, 5, 6, 3, 0x03, 1, 2},
       "LL_ENC_REQ"},
      {"statistics of two bytes", DIAG, {22, 1}, "--"},
  };
  for (const Case &c : cases) {
    Lines l = RunDecoder([&](BT_HDR *p) { Decode(c.which, p); }, c.pkt);
    if (c.want != NULL) {
      // A substring is enough, since the full line may also hold padding and values. A miss does
      // not end the loop, so one run reports each failing row by its what text.
      EXPECT_TRUE(HasPart(l, c.want)) << c.what;
    }
  }
  zivo::fake::Reset();
}

}  // namespace
