// The MCAP decoder's lines, and the bounded reader every decoder shares.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disp/disp_util.h"
#include "disp/hcidisp.h"
#include "fake_gki.h"
#include "stack/mcap/mca_api.h"

namespace {

using Lines = std::vector<std::string>;

class DispMcaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    // Set before each test, because DataPacketsAndTraceLevel leaves the level at 5.
    MCA_SetTraceLevel(6);
  }
  /* The lines of one message, in a buffer exactly as long as it. */
  Lines Decode(const std::vector<uint8_t> &msg, bool is_recv, UINT16 layer_specific = 0) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + msg.size()));
    p->offset = 0;
    p->len = (UINT16)msg.size();
    // This field chooses the path: 0 is a control message, decoded by its opcode, while the data
    // tests pass 1 and 2 and get one line with the length.
    p->layer_specific = layer_specific;
    if (!msg.empty())
      memcpy(p + 1, msg.data(), msg.size());
    zivo::fake::ClearTraces();
    DispMca(p, is_recv);
    GKI_freebuf(p);
    return zivo::fake::Traces();
  }
};

// Two-byte ids are big-endian: 0xFE 0xFF is 65279. Len counts the opcode byte, and bytes left over
// after the known fields are dumped as undecoded.
TEST_F(DispMcaTest, ControlMessagesByOpCode) {
  EXPECT_EQ((Lines{"--", "SEND MCA opcode:MCA_OP_MDL_CREATE_REQ (OpCode: 0x01 Len: 5)",
                   "   MDL ID : 5 (0x0005)", "   MDEP ID : 2 (0x02)", "   Config : 0 (0x00)",
                   "--"}),
            Decode({0x01, 0x00, 0x05, 0x02, 0x00}, false));
  EXPECT_EQ((Lines{"--", "RCVT MCA opcode:MCA_OP_ERROR_RSP (OpCode: 0x00 Len: 4)",
                   "Undecoded Data:", "    0000: 05 00 00 ", "--"}),
            Decode({0x00, 0x05, 0x00, 0x00}, true));
  EXPECT_EQ((Lines{"--", "RCVT MCA opcode:MCA_OP_MDL_CREATE_RSP (OpCode: 0x02 Len: 5)",
                   "   Response Code : 0 (0x00)", "   MDL ID : 65279 (0xfeff)",
                   "   Config : 1 (0x01)", "--"}),
            Decode({0x02, 0x00, 0xFE, 0xFF, 0x01}, true));
  EXPECT_EQ((Lines{"--", "SEND MCA opcode:MCA_OP_MDL_DELETE_RSP (OpCode: 0x08 Len: 4)",
                   "   Response Code : 0 (0x00)", "   MDL ID : 65535 (0xffff)", "--"}),
            Decode({0x08, 0x00, 0xFF, 0xFF}, false));
  EXPECT_EQ((Lines{"--", "RCVT MCA opcode:MCA_OP_MDL_ABORT_REQ (OpCode: 0x05 Len: 4)",
                   "   MDL ID : 7 (0x0007)", "Undecoded Data:", "    0000: 09 ", "--"}),
            Decode({0x05, 0x00, 0x07, 0x09}, true));
  // 0x09 and 0x16 come right after the named opcodes 0x08 and 0x15, so they check where the names
  // end. Index 1 is the heading, behind the opening separator.
  for (uint8_t op : {0x09, 0x10, 0x16, 0x20, 0xFF})
    EXPECT_NE(std::string::npos, Decode({op}, true)[1].find("opcode:Unknown MCA Opcode"));
  EXPECT_NE(std::string::npos, Decode({0x15}, true)[1].find("MCA_OP_SYNC_INFO_IND"));
}

TEST_F(DispMcaTest, ShortMessagesShowWhatIsThere) {
  /* A create request cut after one MDL id byte: no field, the byte dumped. */
  EXPECT_EQ((Lines{"--", "RCVT MCA opcode:MCA_OP_MDL_CREATE_REQ (OpCode: 0x01 Len: 2)",
                   "Undecoded Data:", "    0000: 00 ", "--"}),
            Decode({0x01, 0x00}, true));
  // The config byte is missing, so its line is left out rather than printed as 0.
  EXPECT_EQ((Lines{"--", "RCVT MCA opcode:MCA_OP_MDL_CREATE_RSP (OpCode: 0x02 Len: 4)",
                   "   Response Code : 3 (0x03)", "   MDL ID : 1 (0x0001)", "--"}),
            Decode({0x02, 0x03, 0x00, 0x01}, true));
  EXPECT_EQ(3u, Decode({}, true).size());
}

TEST_F(DispMcaTest, DataPacketsAndTraceLevel) {
  EXPECT_EQ((Lines{"RCVT MCA data (Len: 100)"}), Decode(std::vector<uint8_t>(100, 0x41), true, 2));
  EXPECT_EQ((Lines{"SEND MCA data (Len: 3)"}), Decode({1, 2, 3}, false, 1));
  MCA_SetTraceLevel(5);
  EXPECT_TRUE(Decode({0x01, 0x00, 0x05, 0x02, 0x00}, false).empty());
  EXPECT_TRUE(Decode({1, 2, 3}, true, 1).empty());
}

TEST(DispReader, NeverReadsPastTheEnd) {
  const UINT8 bytes[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  tDISP_READER r;
  // The reader is told of 3 bytes although the array has 5, so the limit must come from the count
  // given here.
  disp_reader_init(&r, bytes, 3);
  EXPECT_EQ(0x1234, disp_be16(&r));
  EXPECT_FALSE(r.overrun);
  // A read that does not fit returns 0, sets overrun and uses up what was left: the lone 0x56 is
  // not handed out by the next disp_u8.
  EXPECT_EQ(0, disp_le16(&r)); /* one byte left */
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(0, disp_remaining(&r));
  EXPECT_EQ(0, disp_u8(&r));
  // Starting again gives the reader the full array: four bytes for the 32-bit value, then 0x9A,
  // then nothing.
  disp_reader_init(&r, bytes, 5);
  EXPECT_EQ(0x78563412u, disp_le32(&r));
  EXPECT_EQ(0x9A, disp_u8(&r));
  EXPECT_EQ(0u, disp_le32(&r));
}

}  // namespace
