// The SMP and ATT decoders' lines on whole PDUs.
#include <gtest/gtest.h>

#include "disp/hcidisp.h"
#include "disp_proto_util.h"
#include "include/bt_trace.h"
#include "stack/gatt/gatt_api.h"

using namespace disp_proto;

namespace {

// Feeds SMP and ATT PDUs to their decoders and compares the written lines exactly, along with some
// colour masks. Smp and Att wrap RunDecoder and pass the direction on; what comes back is framed
// by "--" lines with a header line second, and the table loops strip that frame to compare the
// fields alone. Masks are read from the fake trace afterwards, so they belong to the latest run
// and must be checked before the next one.
Lines Smp(const Bytes &pdu, bool is_recv) {
  return RunDecoder([&](BT_HDR *p) { DispSmpMsg(p, is_recv); }, pdu);
}
Lines Att(const Bytes &pdu, bool is_recv) {
  return RunDecoder([&](BT_HDR *p) { DispAttMsg(p, is_recv); }, pdu);
}

class DispSmpAttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    // Two tests lower this level and do not put it back, so it is raised again before each test;
    // the ATT decoder writes no lines at the event level.
    GATT_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  }
};

// The authentication byte 0x0D is 1101 in binary: low bits 01 give Bonding, bit 2 MITM and bit 3
// secure connection. Low bits 11, as in 0x03, print Reserved. Each key name is followed by " | ",
// the last one too, and a key byte of 0 leaves the value empty.
TEST_F(DispSmpAttTest, SmpPairingAndFieldLines) {
  EXPECT_EQ(Smp({0x01, 0x03, 0x00, 0x0D, 0x10, 0x07, 0x00}, false),
            (Lines{"--", "SMP SEND Command. Name: SMP Pairing Request (0x01) len: 7",
                   F40("IO Capability", "NoInputNoOutput (0x03)"),
                   F40("OOB Data Flag", "Not Present (0x00)"),
                   F40("Authentication Req", "Bonding | MITM Required | Secure connection pairing (0x0d)"),
                   F40("Max Enc Key Size", "16 (0x10)"),
                   F40("Initiator Key", "Enc Key | Identity Key | Connection Signing Key | "),
                   F40("Responder Key", ""), "--"}));
  EXPECT_EQ(zivo::fake::TraceMasks()[1], 0x210206u);
  struct Case {
    Bytes pdu;
    Lines fields;
  } cases[] = {
      {{0x05, 0x0C}, {F40("Reason", "Unknown (0x0c)")}},
      {{0x05, 0x0B}, {F40("Reason", "Unknown SMP Reason (0x0b)")}},
      {{0x05, 0x03}, {F40("Reason", "SMP_AUTH_REQUIREMENT (0x03)")}},
      {{0x02, 0x07, 0x01, 0x03, 0x07, 0x01, 0x02},
       {F40("IO Capability", "Unknown (0x07)"), F40("OOB Data Flag", "Present (0x01)"),
        F40("Authentication Req", "Reserved | MITM Not Required | Legacy pairing (0x03)"),
        F40("Max Enc Key Size", "7 (0x07)"), F40("Initiator Key", "Enc Key | "),
        F40("Responder Key", "Identity Key | ")}},
      {{0x0B, 0x04}, {F40("Authentication Req", "No Bonding | MITM Required | Legacy pairing (0x04)")}},
      {{0x09, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
       {F40("Address Type", "1 (0x01)"), F40("MAC Address", "66-55-44-33-22-11")}},
      {{0x0C, 1, 2, 3}, {}},
      {{0x00}, {}},
  };
  for (auto &c : cases) {
    Lines l = Smp(c.pdu, true);
    // An unknown command still has both separators and a header. With fewer than three lines the
    // range from begin() + 2 to end() - 1 and the use of l[1] would be invalid, so this check must
    // stop the test.
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(Lines(l.begin() + 2, l.end() - 1), c.fields) << l[1];
  }
  EXPECT_EQ(Smp({0x0C, 1, 2, 3}, true)[1], "SMP RECV Command. Name: Unknown Request (0x0c) len: 4");
  /* The opening separator keeps the previous command's colour. */
  Smp({0x00}, true);
  EXPECT_EQ(zivo::fake::TraceMasks()[0], 0x210207u);
  // Depends on the received command just before it: the first separator still carries that run's
  // 0x210207, and the sent colour 0x210206 starts at the header line.
  Smp({0x00}, false);
  EXPECT_EQ(zivo::fake::TraceMasks()[0], 0x210207u);
  EXPECT_EQ(zivo::fake::TraceMasks()[1], 0x210206u);
}

TEST_F(DispSmpAttTest, SmpKeysAndValuesAreMaskedAtEveryLevel) {
  /* No level of any layer silences the SMP lines. */
  GATT_SetTraceLevel(BT_TRACE_LEVEL_NONE);
  Bytes key = {0xC3, 0x5A, 0x91, 0x7E, 0x21, 0x44, 0x08, 0xD6,
               0x6B, 0xF0, 0x13, 0x27, 0xA8, 0x5C, 0x39, 0xE4};
  struct Case {
    uint8_t code;
    Lines fields;
  } cases[] = {
      {0x03, {F40("Confirm value", "<16 bytes hidden>")}},
      {0x04, {F40("Random Value", "<16 bytes hidden>")}},
      {0x06, {F40("LTK", "<16 bytes hidden>")}},
      {0x07, {F40("EDIV", "23491 (0x5bc3)"), F40("Rand", "<8 bytes hidden>")}},
      {0x08, {F40("IRK", "<16 bytes hidden>")}},
      {0x0A, {F40("SRK", "<16 bytes hidden>")}},
  };
  for (auto &c : cases) {
    // Code 0x07 takes a 2-byte EDIV, low byte first (0x5B * 256 + 0xC3 = 23491), and an 8-byte
    // Rand; the other codes take the whole 16-byte key.
    Bytes pdu = Cat({c.code}, c.code == 0x07 ? Cat({0xC3, 0x5B}, Bytes(key.begin(), key.begin() + 8)) : key);
    Lines l = Smp(pdu, true);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(Lines(l.begin() + 2, l.end() - 1), c.fields) << l[1];
    // The pairs sit at key bytes 0, 2 and 8 and are spelled as a hex dump would print them. The
    // 8-byte Rand can only show the first two.
    EXPECT_FALSE(HasPart(l, "c3 5a") || HasPart(l, "91 7e") || HasPart(l, "6b f0")) << l[1];
  }
}

TEST_F(DispSmpAttTest, AttPdus) {
  EXPECT_EQ(Att({0x02, 0x17, 0x00}, true),
            (Lines{"--", "ATT RECV Command.  Name: ATT_REQ_MTU (0x02) Len: 2", "Parameters",
                   "MTU : 23 (0x0017)", "--"}));
  // Checks the separators as well as the text: here each line has the same mask, unlike SMP, where
  // the opening separator can differ.
  for (UINT32 m : zivo::fake::TraceMasks())
    EXPECT_EQ(m, 0x200205u);
  EXPECT_EQ(Att({0x1E}, false),
            (Lines{"--", "ATT SENT Command.  Name: ATT_HANDLE_VALUE_CONF (0x1e) Len: 0", "--"}));

  // Bytes F0 to FF are expected back in the order sent, while a 16-bit UUID is read low byte
  // first: 00 28 prints as 0x2800.
  Bytes uuid = Seq(16, 0xF0);
  struct Case {
    Bytes pdu;
    Lines params; /* after "Parameters", before "--" */
  } cases[] = {
      {{0x01, 0x0A, 0x03, 0x00, 0x0A},
       {"Opcode in error: ATT_REQ_READ (0x0a)", "Attribute Handle in error : 3 (0x0003)",
        "Error : 10 (0x0a)"}},
      {Cat({0x05, 0x02, 0x21, 0x00}, uuid),
       {"Format (UUID16:1 UUID128:2) : 2 (0x02)",
        "Handle:0x0021 UUID:0xf0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"}},
      {{0x05, 0x01, 0x01, 0x00, 0x00, 0x28, 0x02, 0x00, 0x03, 0x28},
       {"Format (UUID16:1 UUID128:2) : 1 (0x01)", "Handle:0x0001 UUID16:0x2800",
        "Handle:0x0002 UUID16:0x2803"}},
      {{0x05, 0x07, 1, 2, 3, 4}, {"Format (UUID16:1 UUID128:2) : 7 (0x07)"}},
      {{0x04, 0x01, 0x00, 0xFF, 0xFF}, {"First Handle : 1 (0x0001)", "Last Handle : 65535 (0xffff)"}},
      {{0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18},
       {"First Handle : 1 (0x0001)", "Last Handle : 65535 (0xffff)",
        "Attribute Type : 10240 (0x2800)", "Value:", "    0000: 0f 18 "}},
      {{0x07, 0x01, 0x00, 0x05, 0x00}, {"Handle:0x0001 GroupEndHandle:0x0005"}},
      {{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28},
       {"First Handle : 1 (0x0001)", "Last Handle : 65535 (0xffff)", "Value:", "    0000: 00 28 "}},
      {{0x0C, 0x03, 0x00, 0x16, 0x00}, {"Handle : 3 (0x0003)", "Offset : 22 (0x0016)"}},
      {{0x12, 0x03, 0x00}, {"Handle : 3 (0x0003)", "No Write Data"}},
      {Cat({0x12, 0x03, 0x00}, Seq(16)),
       {"Handle : 3 (0x0003)", "Value (truncated):", "    0000: " + Hex(Seq(16))}},
      {Cat({0x52}, Seq(22)), {"Undecoded (truncated):", "    0000: " + Hex(Seq(16))}},
      {{0x0B, 1, 2}, {"Undecoded:", "    0000: 01 02 "}},
      {{0x30, 1, 2}, {}},
  };
  for (auto &c : cases) {
    Lines l = Att(c.pdu, false);
    ASSERT_GE(l.size(), 4u) << Hex(c.pdu);
    EXPECT_EQ(l[2], "Parameters");
    EXPECT_EQ(Lines(l.begin() + 3, l.end() - 1), c.params) << l[1];
  }
  // Len leaves out the opcode byte, unlike the SMP header's len, and keeps the full 22 although
  // the dump shows only 16 bytes.
  EXPECT_EQ(Att(Cat({0x52}, Seq(22)), false)[1], "ATT SENT Command.  Name: ATT_CMD_WRITE (0x52) Len: 22");
  EXPECT_EQ(Att({0x0B}, true), (Lines{"--", "ATT RECV Command.  Name: ATT_RSP_READ (0x0b) Len: 0",
                                      "No Data", "--"}));
  EXPECT_EQ(Att({0xD3}, true)[1], "ATT RECV Command.  Name: ??? Unknown ATT PDU (0x00) ??? (0xd3) Len: 0");

  // Comes last because the level stays in force for later calls; even the separators are then
  // missing.
  GATT_SetTraceLevel(BT_TRACE_LEVEL_EVENT);
  EXPECT_TRUE(Att({0x02, 0x17, 0x00}, true).empty());
}

}  // namespace
