// The OBEX decoder's lines: codes, fixed parts, headers by encoding, tags named by the service
// remembered from connect responses (at any level), masks and bad headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disp/hcidisp.h"
#include "fake_gki.h"
#include "stack/obx/obx_int.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

std::string R20(const std::string &label) {
  // A label of 20 characters or more gets no padding; without the test the unsigned subtraction
  // would wrap to a huge count.
  return std::string(label.size() < 20 ? 20 - label.size() : 0, ' ') + label;
}

const Bytes kPbapTarget = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                           0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// The value is big-endian, and no length field is needed because the header id implies four bytes.
Bytes U32Hdr(uint8_t id, uint32_t v) {
  return {id, (uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}
// The length is big-endian and counts its own two bytes and the id, so 16 bytes of data give 19.
Bytes SeqHdr(uint8_t id, const Bytes &data) {
  Bytes b = {id, (uint8_t)((data.size() + 3) >> 8), (uint8_t)(data.size() + 3)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
/* A packet: code, length, the fixed part, then the headers. */
Bytes Packet(uint8_t code, const Bytes &fixed, const std::vector<Bytes> &headers) {
  Bytes b = fixed;
  for (const Bytes &h : headers)
    b.insert(b.end(), h.begin(), h.end());
  // The packet length counts the code and its own two bytes. A connect response with a 16-byte
  // target and a connection id has 3 + 4 + 19 + 5 = 31.
  size_t len = b.size() + 3;
  b.insert(b.begin(), {code, (uint8_t)(len >> 8), (uint8_t)len});
  return b;
}
Bytes ConnectRsp(const std::vector<Bytes> &headers) {
  return Packet(0xA0, {0x10, 0x00, 0x20, 0x00}, headers);
}
// The application parameters hold tag 4, length 1, value 10. The tag's name depends on the service
// known for conn_id, which makes this packet the probe for what was remembered.
Bytes GetWithAppParams(uint32_t conn_id) {
  return Packet(0x83, {}, {U32Hdr(0xCB, conn_id), SeqHdr(0x4C, {0x04, 0x01, 0x0A})});
}

class DispObxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    obx_cb.trace_level = 6;
  }
  Lines Decode(const Bytes &bytes, uint8_t flags) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + bytes.size()));
    p->offset = 0;
    p->len = (UINT16)bytes.size();
    if (!bytes.empty())
      memcpy(p + 1, bytes.data(), bytes.size());
    zivo::fake::ClearTraces();
    // The flags hold the event type, with 0x80 added for a received message: 0x80 | 13 is a
    // received get_rsp. They pass through the BOOLEAN parameter whole, so it must keep more than
    // true or false.
    DispObxMsg(p, (BOOLEAN)flags);
    GKI_freebuf(p);
    return zivo::fake::Traces();
  }
  static bool Has(const Lines &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// These two lines differ just in the name at the end, which shows whether the connection id led to
// a known service.
const std::string kMaxListCount = "            (1): Tag :   4 (0x04) (MaxListCount)";
const std::string kUnnamedTag4 = "            (1): Tag :   4 (0x04)";

TEST_F(DispObxTest, ConnectionIdsAreRememberedAtAnyLevel) {
  /* At level 5 nothing is written, yet the pair is remembered. */
  obx_cb.trace_level = 5;
  EXPECT_TRUE(
      Decode(ConnectRsp({SeqHdr(0x4A, kPbapTarget), U32Hdr(0xCB, 1)}), 0x80 | 9).empty());
  obx_cb.trace_level = 6;
  Lines get = Decode(GetWithAppParams(1), 5);
  EXPECT_TRUE(Has(get, kMaxListCount));
  for (UINT32 mask : zivo::fake::TraceMasks())
    EXPECT_EQ(0xB0005u, mask);
  /* The connection id before the Who. */
  Decode(ConnectRsp({U32Hdr(0xCB, 2), SeqHdr(0x4A, kPbapTarget)}), 0x80 | 9);
  EXPECT_TRUE(Has(Decode(GetWithAppParams(2), 5), kMaxListCount));
  /* Outside a connect response, an id is only used, not remembered. */
  Decode(Packet(0xA0, {}, {SeqHdr(0x4A, kPbapTarget), U32Hdr(0xCB, 3)}), 0x80 | 13);
  // Event 13 is a get response, so id 3 must not be stored although the packet carries both target
  // and id. That also keeps its place free for the loop below.
  EXPECT_TRUE(Has(Decode(GetWithAppParams(3), 5), kUnnamedTag4));
  /* Nine pairs fit; a tenth is dropped and its tags go unnamed. */
  for (uint32_t id = 3; id <= 10; id++)
    Decode(ConnectRsp({SeqHdr(0x4A, kPbapTarget), U32Hdr(0xCB, id)}), 0x80 | 9);
  // Ids 1 and 2 were stored above and 3 to 9 take the other seven places, so 9 is the last to fit
  // and 10 finds none.
  EXPECT_TRUE(Has(Decode(GetWithAppParams(9), 5), kMaxListCount));
  EXPECT_TRUE(Has(Decode(GetWithAppParams(10), 5), kUnnamedTag4));
}

TEST_F(DispObxTest, CodesAndFixedParts) {
  Bytes ok = Packet(0xA0, {}, {U32Hdr(0xCB, 1)});
  EXPECT_EQ((Lines{"DispObxMsg with type 13(get_rsp)", "OBX RECV Response code OBX_RSP_OK  (0xa0)",
                   R20("Packet length") + " : 8 (0x0008)", R20("--- Headers") + " ---",
                   R20("Header name") + " : Connection ID", R20("Header encoding") + " : UINT32",
                   R20("CONNECTION ID") + " : 1 (0x00000001)"}),
            Decode(ok, 0x80 | 13));
  // The same bytes under event 17 give no length line and no header lines: the event type decides
  // whether the headers are walked, not the packet.
  EXPECT_EQ((Lines{"DispObxMsg with type 17(close_ind)",
                   "OBX RECV Response code OBX_RSP_OK  (0xa0)", R20("--- No Headers") + " ---"}),
            Decode(ok, 0x80 | 17));
  EXPECT_EQ((Lines{"DispObxMsg with type 8(action_req)", "OBX SEND OBX_ACTION Request (0x06)",
                   R20("--- No Headers") + " ---"}),
            Decode(Packet(0x06, {}, {U32Hdr(0xCB, 1)}), 8));
  // The fixed part is version 0x10, printed as 1.0, a flags byte and the big-endian MTU 0x2000, or
  // 8192.
  EXPECT_EQ((Lines{"DispObxMsg with type 1(connect_req)", "OBX SEND OBX_CONNECT Request (0x80)",
                   R20("Connect pkt length") + " : 7 (0x0007)",
                   R20("OBX Protocol Version") + " : 1.0", R20("OBX MTU") + " : 8192 (0x2000)",
                   R20("--- No Headers") + " ---"}),
            Decode(Packet(0x80, {0x10, 0x00, 0x20, 0x00}, {}), 1));
  // In the flags byte 0x03, bit 0 is the backup flag and bit 1 the one against creating a folder.
  Lines setpath = Decode(Packet(0x85, {0x03, 0x00}, {}), 6);
  EXPECT_TRUE(Has(setpath, R20("Backup") + " : TRUE"));
  EXPECT_TRUE(Has(setpath, R20("Don't create") + " : TRUE"));
  EXPECT_EQ("OBX RECV Bad or corrupt (0x7f)", Decode(Packet(0x7F, {}, {}), 0x80 | 12)[1]);
  EXPECT_EQ("OBX RECV Response code OBX_RSP_CONTINUE  (0x90)",
            Decode(Packet(0x90, {}, {}), 0x80 | 13)[1]);
}

// The top two bits of a header id give its encoding and the low six its number. 0xC4 and 0x84 are
// thus both TIME, in encodings 3 and 2, and the second is refused.
TEST_F(DispObxTest, HeadersByEncoding) {
  /* TIME as 4 bytes, then a TIME as one byte: its message ends the decode. */
  Lines time = Decode(Packet(0x02, {}, {U32Hdr(0xC4, 0x12345678), {0x84, 0x01}, U32Hdr(0xCB, 1)}),
                      4);
  EXPECT_TRUE(Has(time, R20("TIME") + " : 305419896 (0x12345678)"));
  // Checking the last line also proves that the connection id behind the bad header was not
  // decoded.
  EXPECT_EQ("TIME Header is in wrong encoding 2. Should be either Byte Sequence or 4 byte",
            time.back());
  /* A reserved number ends the decode. */
  Lines bad = Decode(Packet(0x02, {}, {SeqHdr(0x1E, {1}), U32Hdr(0xCB, 1)}), 4);
  EXPECT_EQ(R20("BAD HEADER ID") + ": 0x1e", bad.back());
  /* A 120-byte NAME: 100 bytes in ten lines, the next header read after all 120. */
  Lines name = Decode(Packet(0x02, {}, {SeqHdr(0x01, Bytes(120, 'a')), U32Hdr(0xCB, 7)}), 4);
  EXPECT_TRUE(Has(name, R20("NAME") + " : length 120"));
  EXPECT_TRUE(Has(name, std::string(19, ' ') + "00: 61 61 61 61 61 61 61 61 61 61   aaaaaaaaaa"));
  EXPECT_EQ(10, std::count_if(name.begin(), name.end(), [](const std::string &l) {
              return l.find("61 61 61 61 61 61 61 61 61 61") != std::string::npos;
            }));
  EXPECT_TRUE(Has(name, std::string(19, ' ') + "90: 61 61 61 61 61 61 61 61 61 61   aaaaaaaaaa"));
  // The next header is found from the length field, not from the 100 bytes shown; otherwise the 20
  // bytes left out would be read as headers.
  EXPECT_EQ(R20("CONNECTION ID") + " : 7 (0x00000007)", name.back());
  /* A short last line, and a length field below 3. */
  Lines shortname = Decode(Packet(0x02, {}, {SeqHdr(0x42, {'x', 0x01})}), 4);
  // A missing byte takes 3 columns, so eight of them keep the text column in its place. The
  // unprintable 0x01 becomes a dot, and the text is padded to ten.
  EXPECT_EQ(std::string(19, ' ') + "00: 78 01" + std::string(25, ' ') + "  x.        ",
            shortname.back());
  Lines negative = Decode(Packet(0x02, {}, {{0x01, 0x00, 0x02, 0x00}, U32Hdr(0xCB, 1)}), 4);
  // A length field of 2 less the 3 bytes of id and length gives -1. The decode ends there, since
  // no next header can be placed.
  EXPECT_EQ(R20("NAME") + " : length -1", negative.back());
  /* Permission, action, SRM and user-defined headers. */
  Lines misc = Decode(Packet(0x02, {}, {U32Hdr(0xD6, 0x00870300), {0x94, 0x01}, {0x97, 0x02},
                                        {0xB0, 0x05}, SeqHdr(0x70, {0x41})}),
                      4);
  // The value holds one byte per line, from the top: reserved 0x00, user 0x87, group 0x03, other
  // 0x00. 0x03 gives RW, and bits 2 and 7 in 0x87 add D and M.
  EXPECT_TRUE(Has(misc, R20("PERMISSION") + " : (0x00) Reserved"));
  EXPECT_TRUE(Has(misc, R20("PERMISSION") + " : User (0x87): RWDM"));
  EXPECT_TRUE(Has(misc, R20("PERMISSION") + " : Group (0x03): RW"));
  EXPECT_TRUE(Has(misc, R20("PERMISSION") + " : Other (0x00): "));
  EXPECT_TRUE(Has(misc, R20("ACTION_ID") + " : (0x01) Move/Rename"));
  EXPECT_TRUE(Has(misc, R20("SRM") + " : (0x02) Support"));
  // The number in brackets counts the user-defined headers of the packet: 0xB0 is the first and
  // 0x70 the second.
  EXPECT_TRUE(Has(misc, "            USER (1) : UINT8"));
  EXPECT_TRUE(Has(misc, R20("id: 0xB0") + " : 5 (0x05)"));
  EXPECT_TRUE(Has(misc, "            USER (2) : BYTE SEQ"));
  EXPECT_TRUE(Has(misc, R20("id: 0x70") + " : length 1"));
  /* SRM_PARAM in the wrong encoding: written in the error colour at any level above 0. */
  obx_cb.trace_level = 1;
  // At level 1 the error must be the sole line: even the opening line with the event type is left
  // out.
  EXPECT_EQ((Lines{"SRM_PARAM Header is in wrong encoding 3. Should be of type 1 byte"}),
            Decode(Packet(0x02, {}, {U32Hdr(0xD8, 1)}), 4));
  EXPECT_EQ(0xB0000u, zivo::fake::TraceMasks()[0]);
  obx_cb.trace_level = 0;
  EXPECT_TRUE(Decode(Packet(0x02, {}, {U32Hdr(0xD8, 1)}), 4).empty());
}

TEST_F(DispObxTest, TaggedHeaders) {
  /* The digest of an authentication response is hidden; the user id is shown. */
  Bytes digest = {0x00, 0x10};
  for (uint8_t i = 0; i < 16; i++)
    digest.push_back((uint8_t)(0xD0 + i));
  digest.insert(digest.end(), {0x01, 0x03, 'b', 'o', 'b'});
  Lines auth = Decode(Packet(0x02, {}, {SeqHdr(0x4E, digest)}), 4);
  // The tags take 18 + 5 = 23 bytes; this length also counts the 3 bytes of header id and length,
  // which the one printed for NAME does not.
  EXPECT_TRUE(Has(auth, R20("AUTH RESPONSE") + " : length 26"));
  EXPECT_TRUE(Has(auth, "            (1): Tag :   0 (0x00) (Digest)"));
  EXPECT_TRUE(Has(auth, R20("(Digest)") + " : <16 bytes hidden>"));
  EXPECT_TRUE(Has(auth, "            (2): Tag :   1 (0x01) (UserId)"));
  for (const std::string &l : auth)
    EXPECT_EQ(std::string::npos, l.find("D0 D1")) << l;
  /* Session parameters: the opcode's value line; a longer opcode value is dumped and the next
   * tag is read in step. */
  Lines sess = Decode(Packet(0x87, {}, {SeqHdr(0x52, {0x05, 0x01, 0x00, 0x05, 0x02, 0x03, 0x04,
                                                      0x04, 0x04, 0x00, 0x00, 0x00, 0x3C,
                                                      0x09, 0x00})}),
                      2);
  EXPECT_TRUE(Has(sess, "            (1): Tag :   5 (0x05) (SessionOpcode)"));
  EXPECT_TRUE(Has(sess, R20("00") + " : 00 (CreateSession)"));
  EXPECT_TRUE(Has(sess, std::string(19, ' ') + "00: 03 04" + std::string(25, ' ') + "  ..        "));
  // The third tag reads as TimeOut only if both value bytes of the second were skipped, though a
  // session opcode normally has one.
  EXPECT_TRUE(Has(sess, "            (3): Tag :   4 (0x04) (TimeOut)"));
  EXPECT_TRUE(Has(sess, "            (4): Tag :   9 (0x09) (Unknown)"));
  /* Application parameters of a connection of no known service: tags without names. */
  EXPECT_TRUE(Has(Decode(GetWithAppParams(0x7777), 5), kUnnamedTag4));
}

TEST_F(DispObxTest, CutPacketsAreReadWithinTheirBuffer) {
  Bytes digest = {0x00, 0x10};
  digest.insert(digest.end(), 16, 0xAA);
  const std::vector<Bytes> packets = {
      ConnectRsp({SeqHdr(0x4A, kPbapTarget), U32Hdr(0xCB, 0x55)}),
      GetWithAppParams(0x55),
      Packet(0x02, {}, {SeqHdr(0x01, Bytes(120, 'a')), U32Hdr(0xD6, 0x87878787), {0x94, 0x01}}),
      Packet(0x87, {}, {SeqHdr(0x52, {0x05, 0x01, 0x00, 0x02, 0x02, 0x01, 0x02})}),
      Packet(0x02, {}, {SeqHdr(0x4E, digest), SeqHdr(0x4D, {0x00, 0x10})}),
      Packet(0x85, {0x03, 0x00}, {SeqHdr(0x01, {0x00, 0x61})}),
  };
  for (const Bytes &full : packets) {
    for (size_t n = 0; n <= full.size(); n++) {
      // Each cut is decoded as a received connect response, the path that remembers ids, and then
      // as a sent event 5, whatever its code. The length fields keep their uncut values, so they
      // claim more than the buffer holds.
      Decode(Bytes(full.begin(), full.begin() + n), 0x80 | 9);
      Decode(Bytes(full.begin(), full.begin() + n), 5);
    }
  }
}

}  // namespace
