// The SDP PDU decoder's lines: headers, patterns, handles, attribute lists as nested data
// elements with their names, versions, language bases, continuation states and bad lengths.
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

using disp_proto::R;

Bytes Pdu(uint8_t id, const Bytes &params, uint16_t tid = 1, int param_len = -1) {
  uint16_t len = param_len < 0 ? (uint16_t)params.size() : (uint16_t)param_len;
  Bytes b = {id, (uint8_t)(tid >> 8), (uint8_t)tid, (uint8_t)(len >> 8), (uint8_t)len};
  b.insert(b.end(), params.begin(), params.end());
  return b;
}

/* An attribute response carrying a whole list (continuation length 0). */
Bytes AttrRsp(const Bytes &list) {
  Bytes p = {(uint8_t)(list.size() >> 8), (uint8_t)list.size()};
  p.insert(p.end(), list.begin(), list.end());
  p.push_back(0);
  return Pdu(5, p);
}

class DispSdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    sdp_trace_level = 6;
  }
  void TearDown() override { sdp_trace_level = 6; }
  Lines Decode(const Bytes &bytes, bool is_recv, bool is_segment = false) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + bytes.size()));
    p->offset = 0;
    p->len = (UINT16)bytes.size();
    if (!bytes.empty())
      memcpy(p + 1, bytes.data(), bytes.size());
    zivo::fake::ClearTraces();
    DispSdp(p, is_recv, is_segment);
    GKI_freebuf(p);
    return zivo::fake::Traces();
  }
  Lines FullList(const Bytes &list) {
    uint8_t *p = (uint8_t *)malloc(list.size() ? list.size() : 1);
    if (!list.empty())
      memcpy(p, list.data(), list.size());
    zivo::fake::ClearTraces();
    DispSdpFullList(p, (UINT16)list.size(), TRUE);
    free(p);
    return zivo::fake::Traces();
  }
  static bool Has(const Lines &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static size_t IndexOf(const Lines &lines, const std::string &line) {
    return (size_t)(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }
};

TEST_F(DispSdpTest, HeadersLevelsAndBadLengths) {
  Bytes req = Pdu(2, {0x35, 0x03, 0x19, 0x11, 0x08, 0x00, 0x05, 0x00}, 0x0102);
  EXPECT_EQ((Lines{"--",
                   "Sent SDP message.  PDU Id: SERVICE_SEARCH_REQ  (Hex: 0x02) Trans: 258 Param "
                   "Len: 8",
                   "Service Search Pattern:",
                   R("Data Descriptor(Type/Size)") + " : 0x35 [Data_Ele_Seq (0x06)/In next byte (0x05)]",
                   R("Length") + " : 3 (0x03)", std::string(6, ' ') + "Sequence entry : 1.1",
                   R("Data Descriptor(Type/Size)") + " : 0x19 [UUID (0x03)/2 bytes (0x01)]",
                   R("UUID value") + " : 4360 (0x1108) SERVCLASS_HEADSET",
                   R("Max Service Record Count") + " : 5 (0x0005)",
                   R("Continuation State Len") + " : 0 (0x00)", "--"}),
            Decode(req, false));
  EXPECT_EQ(0xA0206u, zivo::fake::TraceMasks()[0]);

  /* PDU id 8: the invalid line in the error colour, no closing separator. */
  EXPECT_EQ((Lines{"--", "Rcvd SDP message.  INVALID PDU Id: 8  Trans: 1 Param Len: 0"}),
            Decode(Pdu(8, {}), true));
  EXPECT_EQ(0xA0200u, zivo::fake::TraceMasks()[1]);

  /* 508 parameter bytes are refused; 507 are decoded. */
  Lines bad = Decode(Pdu(1, {0x00, 0x03}, 1, 508), true);
  EXPECT_EQ("Bad param length", bad.back());
  Lines ok = Decode(Pdu(1, {0x00, 0x03}, 1, 507), true);
  EXPECT_EQ(R("Error code") + " : 3 (0x0003)", ok[2]);
  EXPECT_EQ("--", ok.back());

  sdp_trace_level = 5;
  EXPECT_TRUE(Decode(req, false).empty());
  /* The reassembled list prints whatever the level. */
  EXPECT_FALSE(FullList({0x35, 0x03, 0x09, 0x00, 0x01}).empty());
}

TEST_F(DispSdpTest, SearchResponseHandlesAndSegments) {
  Bytes p = {0x00, 0x0D, 0x00, 0x0D};
  for (uint8_t i = 0; i < 13; i++)
    p.insert(p.end(), {0x00, 0x01, 0x00, i});
  p.insert(p.end(), {0x02, 0xAA, 0xBB});
  Lines rsp = Decode(Pdu(3, p), true);
  EXPECT_TRUE(Has(rsp, R("Handle: 0") + " : 65536 (0x00010000)"));
  EXPECT_TRUE(Has(rsp, R("Handle: 11") + " : 65547 (0x0001000b)"));
  EXPECT_FALSE(Has(rsp, R("Handle: 12") + " : 65548 (0x0001000c)"));
  EXPECT_TRUE(Has(rsp, R("Cont. State Data") + " : aa bb "));

  /* A segment of a 40-byte list: only its first 16 bytes, then the continuation state. */
  Bytes seg = {0x00, 40};
  for (uint8_t i = 0; i < 40; i++)
    seg.push_back(i);
  seg.insert(seg.end(), {0x01, 0x07});
  Lines s = Decode(Pdu(5, seg), true);
  EXPECT_EQ((Lines{R("Attribute List Byte Count") + " : 40 (0x0028)",
                   R("List Data ...") +
                       " : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ",
                   R("Continuation State Len") + " : 1 (0x01)", R("Cont. State Data") + " : 07 ",
                   "--"}),
            Lines(s.begin() + 2, s.end()));
  /* Marked as a segment by the caller, with no continuation. */
  Bytes seg2 = {0x00, 0x03, 0x35, 0x01, 0x09, 0x00};
  EXPECT_TRUE(Has(Decode(Pdu(7, seg2), true, true), R("List Data ...") + " : 35 01 09 "));
}

TEST_F(DispSdpTest, AttributeListsNamesVersionsAndLanguages) {
  /* 0x0009 {{UUID 0x1108, 0x0102}}: the class named, the version as a version. */
  Lines prof = Decode(AttrRsp({0x35, 0x0D, 0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x06, 0x19, 0x11,
                               0x08, 0x09, 0x01, 0x02}),
                      true);
  const std::string entry = std::string(6, ' ') + "Sequence entry : ";
  EXPECT_TRUE(Has(prof, R("UINT value") + " : 9 (0x0009) ATTR_ID_BT_PROFILE_DESC_LIST"));
  EXPECT_TRUE(Has(prof, R("UUID value") + " : 4360 (0x1108) SERVCLASS_HEADSET"));
  EXPECT_TRUE(Has(prof, R("Version") + " : (01.02) "));
  /* Entries of nested sequences are numbered by level. */
  size_t e11 = IndexOf(prof, entry + "1.1"), e12 = IndexOf(prof, entry + "1.2"),
         e21 = IndexOf(prof, entry + "2.1"), e31 = IndexOf(prof, entry + "3.1"),
         e32 = IndexOf(prof, entry + "3.2");
  EXPECT_TRUE(e11 < e12 && e12 < e21 && e21 < e31 && e31 < e32 && e32 < prof.size());

  /* A language base list of one triplet, and one of 10 bytes. */
  Lines lang = Decode(AttrRsp({0x35, 0x0E, 0x09, 0x00, 0x06, 0x35, 0x09, 0x09, 0x65, 0x6E, 0x09,
                               0x00, 0x6A, 0x09, 0x01, 0x00}),
                      true);
  EXPECT_TRUE(Has(lang, R("Language") + " : en"));
  EXPECT_TRUE(Has(lang, R("Character encoding") + " : UTF-8"));
  EXPECT_TRUE(Has(lang, R("UINT value") + " : 256 (0x0100) PRIMARY_LANGUAGE_BASE_ID"));
  Lines bad = Decode(AttrRsp({0x35, 0x0F, 0x09, 0x00, 0x06, 0x35, 0x0A, 0x09, 0x65, 0x6E, 0x09,
                              0x00, 0x6A, 0x09, 0x01, 0x00, 0x00}),
                     true);
  size_t at = IndexOf(bad, "Bad sequence length");
  ASSERT_LT(at, bad.size());
  EXPECT_EQ(0u, zivo::fake::TraceMasks()[at]);
  EXPECT_FALSE(Has(bad, R("Language") + " : en"));

  /* Texts: a leading non-printable pair is skipped, a single byte is not. */
  Lines text = Decode(AttrRsp({0x35, 0x0C, 0x09, 0x01, 0x00, 0x25, 0x04, 0x00, 0x00, 'h', 'i',
                               0x25, 0x01, 0x07}),
                      true);
  EXPECT_TRUE(Has(text, R("Text_String value") + " : hi  (len: 2)"));
  EXPECT_TRUE(Has(text, R("Text_String value") + " : \x07  (len: 1)"));
}

TEST_F(DispSdpTest, BrowseGroupTestDecidesVersionHandling) {
  Bytes list = {0x35, 0x06, 0x09, 0x02, 0x00, 0x09, 0x01, 0x02};
  Decode(Pdu(2, {0x35, 0x03, 0x19, 0x10, 0x02, 0x00, 0x05, 0x00}), false);
  EXPECT_TRUE(Has(Decode(AttrRsp(list), true), R("Version") + " : (01.02) "));
  /* A search for the browse group descriptor class: 0x0200 is no version list afterwards. */
  Decode(Pdu(2, {0x35, 0x03, 0x19, 0x10, 0x01, 0x00, 0x05, 0x00}), false);
  Lines after = Decode(AttrRsp(list), true);
  EXPECT_FALSE(Has(after, R("Version") + " : (01.02) "));
  EXPECT_TRUE(Has(after, R("UINT value") + " : 258 (0x0102)"));
  /* The last UUID tested decides. */
  Decode(Pdu(2, {0x35, 0x06, 0x19, 0x10, 0x01, 0x19, 0x11, 0x08, 0x00, 0x05, 0x00}), false);
  EXPECT_TRUE(Has(Decode(AttrRsp(list), true), R("Version") + " : (01.02) "));
}

TEST_F(DispSdpTest, BadElementsAndDeepNesting) {
  /* An 8-byte UUID: reported and skipped, the next field read in place. */
  Lines uuid = Decode(Pdu(2, {0x35, 0x09, 0x1B, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x05, 0x00}), false);
  EXPECT_TRUE(Has(uuid, "Invalid length for UUID_TYPE"));
  EXPECT_TRUE(Has(uuid, R("Max Service Record Count") + " : 5 (0x0005)"));
  /* A request whose pattern is no sequence. */
  Lines wrong = Decode(Pdu(2, {0x19, 0x11, 0x08, 0x00, 0x05, 0x00}), false);
  EXPECT_EQ((Lines{"Wrong descriptor type", R("Next few bytes") + " : 11 08 00 05 00 ", "--"}),
            Lines(wrong.end() - 3, wrong.end()));

  /* 10,000 nested sequences: printed to 32 levels, then one error, no deeper read. */
  Bytes deep;
  const int levels = 10000;
  for (int i = 0; i < levels; i++) {
    uint16_t inner = (uint16_t)(3 * (levels - 1 - i));
    deep.insert(deep.end(), {0x36, (uint8_t)(inner >> 8), (uint8_t)inner});
  }
  Lines d = FullList(deep);
  EXPECT_TRUE(Has(d, std::string(6, ' ') + "Sequence entry : 32.1"));
  EXPECT_FALSE(Has(d, std::string(6, ' ') + "Sequence entry : 33.1"));
  EXPECT_EQ(1, std::count(d.begin(), d.end(), "Sequence nested more than 32 levels deep"));
  EXPECT_EQ("--", d.back());

  /* Elements claiming more than the PDU, cut at every length: nothing read past it. */
  Bytes full = AttrRsp({0x35, 0x14, 0x09, 0x00, 0x06, 0x35, 0x09, 0x09, 0x65, 0x6E, 0x09, 0x00,
                        0x6A, 0x09, 0x01, 0x00, 0x09, 0x01, 0x00, 0x26, 0x00, 0xFF});
  for (size_t n = 0; n <= full.size(); n++)
    Decode(Bytes(full.begin(), full.begin() + n), true);
  for (size_t n = 0; n <= full.size() - 5; n++)
    FullList(Bytes(full.begin() + 7, full.begin() + 7 + std::min(n, full.size() - 7)));
}

}  // namespace
