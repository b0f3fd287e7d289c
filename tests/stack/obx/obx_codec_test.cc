// The packet and header codec: buffers sized for a link, the append and read functions, text
// conversions, and malformed received packets read inside their bounds.
#include <cstring>

#include "obx_fakes.h"

using namespace obxtest;
using namespace obxpeer;

namespace {

// Each test builds a packet or feeds one in, calls the codec on it and compares exact bytes,
// lengths and remaining room. Packets being built start at OBX_HdrInit, and every header added
// moves bytes from the room in layer_specific to len; received ones come from RxPacket, whose
// event tells the readers what kind of packet they hold. Many readers take a capacity and return a
// count through the same variable, so it has to be set again before the next call. The tests free
// their packets themselves, and the text conversions run on plain arrays with no packet.
class ObxCodec : public ObxFixture {};

Bytes Built(BT_HDR *p) {
  return PktBytes(p);
}

// Handle 0 gives an MTU of 255, which leaves 255 - 33 = 222 bytes for headers. A body header
// spends 3 of them on its id and length, so 219 bytes of body fit exactly and 220 do not.
TEST_F(ObxCodec, BufferAtMtu255HoldsA219ByteBodyAndNotA220One) {
  BT_HDR *p = OBX_HdrInit(0, 8192);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->offset, OBX_HDR_OFFSET);
  EXPECT_EQ(p->layer_specific, 222);
  UINT8 body[220];
  memset(body, 0x5A, sizeof(body));
  EXPECT_FALSE(OBX_AddBodyHdr(p, body, 220, FALSE));
  // A refused append must leave both the length and the room as they were, since the next append
  // uses the same packet.
  EXPECT_EQ(p->len, 0);
  EXPECT_EQ(p->layer_specific, 222);
  ASSERT_TRUE(OBX_AddBodyHdr(p, body, 219, TRUE));
  EXPECT_EQ(p->len, 222);
  EXPECT_EQ(p->layer_specific, 0);
  EXPECT_EQ(Built(p), HdrBytes(kEndOfBody, Bytes(219, 0x5A)));
  // With no room left even a 2-byte header is refused.
  EXPECT_FALSE(OBX_Add1ByteHdr(p, 0x97, 1));
  GKI_freebuf(p);
}

TEST_F(ObxCodec, BufferFollowsTheLinkMtuAndFallsBackWhenPoolFourIsEmpty) {
  tOBX_CL_CB *p_cb = obx_cl_alloc_cb();
  p_cb->ll_cb.comm.tx_mtu = 1000;
  p_cb->ll_cb.comm.rx_mtu = 8153;
  BT_HDR *p = OBX_HdrInit(p_cb->ll_cb.comm.handle, 8192);
  // The room follows the link's send MTU of 1000, not the 8192 asked for: 967 bytes.
  EXPECT_EQ(p->layer_specific, 1000 - 33);
  GKI_freebuf(p);
  // Bit 0x40 asks for the receive MTU: pool 4; empty, a 4096-byte buffer.
  p = OBX_HdrInit((tOBX_HANDLE)(p_cb->ll_cb.comm.handle | 0x40), 8192);
  EXPECT_EQ(GKI_get_buf_size(p), GKI_BUF4_SIZE);
  EXPECT_EQ(p->layer_specific, 8153 - 33);
  GKI_freebuf(p);
  // With a limit of 0 pool 4 can give no buffer, so the same request has to be met with a smaller
  // one. The room then follows that buffer and no longer the MTU: 4096 - 8 - 33 = 4055 bytes
  // instead of 8120.
  zivo::fake::SetPoolLimit(GKI_POOL_ID_4, 0);
  p = OBX_HdrInit((tOBX_HANDLE)(p_cb->ll_cb.comm.handle | 0x40), 8192);
  EXPECT_EQ(GKI_get_buf_size(p), 4096);
  EXPECT_EQ(p->layer_specific, 4096 - 8 - 33);
  GKI_freebuf(p);
  // A size below 8 wraps around and asks for the whole MTU.
  p = OBX_HdrInit(p_cb->ll_cb.comm.handle, 4);
  EXPECT_EQ(p->layer_specific, 1000 - 33);
  GKI_freebuf(p);
}

TEST_F(ObxCodec, AppendedHeadersOnTheWire) {
  // An empty wire marks an append that must fail. In the other cases the 2-byte length field of
  // text and byte headers counts the whole header: "abc" is 3 + 4 * 2 = 11 bytes with its
  // terminator, while an empty name is 3 bytes and carries no terminator.
  struct Case {
    const char *what;
    std::function<BOOLEAN(BT_HDR *)> add;
    Bytes wire;
  };
  static UINT16 ab[] = {'a', 'b'};
  static UINT8 target[] = {1, 2, 3};
  static UINT8 v[] = {9, 8};
  // The second triplet has no value, so its null pointer goes with length 0. On the wire the two
  // take 3 + (2 + 2) + (2 + 0) = 9 bytes.
  tOBX_TRIPLET trip[2] = {{1, 2, v}, {7, 0, nullptr}};
  const std::vector<Case> cases = {
      {"utf8 name",
       [](BT_HDR *p) { return OBX_AddUtf8NameHdr(p, (UINT8 *)"abc"); },
       {0x01, 0x00, 0x0B, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00}},
      {"empty utf8 name",
       [](BT_HDR *p) { return OBX_AddUtf8NameHdr(p, (UINT8 *)""); },
       {0x01, 0x00, 0x03}},
      {"ascii name",
       [](BT_HDR *p) { return OBX_AddAsciiNameHdr(p, (char *)"\xE9"); },
       {0x01, 0x00, 0x07, 0x00, 0xE9, 0x00, 0x00}},
      {"unicode len 0",
       [](BT_HDR *p) { return OBX_AddUnicodeHdr(p, 0x05, ab, 0); },
       {0x05, 0x00, 0x03}},
      {"unicode",
       [](BT_HDR *p) { return OBX_AddNameHdr(p, ab, 2); },
       {0x01, 0x00, 0x07, 0x00, 'a', 0x00, 'b'}},
      {"type",
       [](BT_HDR *p) { return OBX_AddTypeHdr(p, (char *)"x/y"); },
       {0x42, 0x00, 0x07, 'x', '/', 'y', 0x00}},
      {"time",
       [](BT_HDR *p) { return OBX_AddTimeHdr(p, (char *)"T1"); },
       {0x44, 0x00, 0x05, 'T', '1'}},
      {"length", [](BT_HDR *p) { return OBX_AddLengthHdr(p, 0x01020304); }, {0xC3, 1, 2, 3, 4}},
      {"permission",
       [](BT_HDR *p) { return OBX_AddPermissionHdr(p, 7, 5, 4); },
       {0xD6, 0, 7, 5, 4}},
      {"target",
       [](BT_HDR *p) { return OBX_AddTargetHdr(p, target, 3); },
       {0x46, 0x00, 0x06, 1, 2, 3}},
      {"triplets",
       [&](BT_HDR *p) { return OBX_AddAppParamHdr(p, trip, 2); },
       {0x4C, 0x00, 0x09, 1, 2, 9, 8, 7, 0}},
      {"1 byte id of 4-byte encoding", [](BT_HDR *p) { return OBX_Add1ByteHdr(p, 0xCB, 1); }, {}},
      {"byte string id of unicode encoding",
       [](BT_HDR *p) { return OBX_AddByteStrHdr(p, 0x01, target, 3); },
       {}},
  };
  // The top two bits of a header id fix its encoding, which is why the last two cases fail: 0xCB
  // is a 4-byte id given to the 1-byte function, and 0x01 is a Unicode id given to the byte string
  // one.
  for (const Case &c : cases) {
    BT_HDR *p = OBX_HdrInit(0, 255);
    BOOLEAN ok = c.add(p);
    EXPECT_EQ(ok != 0, !c.wire.empty()) << c.what;
    EXPECT_EQ(Built(p), c.wire) << c.what;
    // The room shrinks by exactly the bytes written, for instance 222 - 5 = 217 after the length
    // header, and stays at 222 after a refusal.
    EXPECT_EQ(p->layer_specific, 222 - c.wire.size()) << c.what;
    GKI_freebuf(p);
  }
}

// Header 0x93 is the one header that may stand before a Target here. The second Target is refused
// because another Target already precedes it.
TEST_F(ObxCodec, TargetOnlyFirstOrAfterTheSequenceNumber) {
  UINT8 t[] = {1};
  BT_HDR *p = OBX_HdrInit(0, 255);
  ASSERT_TRUE(OBX_Add1ByteHdr(p, 0x93, 4));
  EXPECT_TRUE(OBX_AddTargetHdr(p, t, 1));
  EXPECT_FALSE(OBX_AddTargetHdr(p, t, 1));
  EXPECT_TRUE(zivo::fake::HasTrace("Target header must be the first:6"));
  GKI_freebuf(p);
}

TEST_F(ObxCodec, BodyFilledInPlace) {
  BT_HDR *p = OBX_HdrInit(0, 255);
  UINT16 len = 0;
  // The start call returns where the body goes and sets len to the most that fits, 222 - 3 = 219.
  // The caller writes there directly, and the end call then records how many bytes were really
  // used.
  UINT8 *at = OBX_AddBodyStart(p, &len);
  EXPECT_EQ(len, 219);
  memset(at, 0x11, 10);
  OBX_AddBodyEnd(p, at, 10, FALSE);
  EXPECT_EQ(Built(p), HdrBytes(kBody, Bytes(10, 0x11)));
  // Here len goes in as a wish and comes back cut to what is left: the finished body took 3 + 10 =
  // 13 bytes and the new header needs 3 more, so 500 becomes 206.
  len = 500;
  OBX_AddByteStrStart(p, &len);
  EXPECT_EQ(len, 222 - 13 - 3);
  GKI_freebuf(p);
}

TEST_F(ObxCodec, PrependPutsOpcodeAndLengthInFront) {
  BT_HDR *p = OBX_HdrInit(0, 255);
  OBX_Add4ByteHdr(p, 0xCB, 7);
  // The two zero bytes are a place for the packet length, which the call fills in: 3 for the
  // prefix plus 5 for the 4-byte header gives 8. The prefix goes into the space kept in front of
  // the headers, so the offset moves back by 3.
  UINT8 prefix[] = {0x82, 0, 0};
  p = obx_sr_prepend_msg(p, prefix, 3);
  EXPECT_EQ(Built(p), (Bytes{0x82, 0x00, 0x08, 0xCB, 0, 0, 0, 7}));
  EXPECT_EQ(p->offset, OBX_HDR_OFFSET - 3);
  GKI_freebuf(p);
  // Without a packet the call makes one that holds the prefix alone, so callers must go on with
  // the returned pointer.
  p = obx_sr_prepend_msg(nullptr, prefix, 3);
  EXPECT_EQ(Built(p), (Bytes{0x82, 0x00, 0x03}));
  GKI_freebuf(p);
}

TEST_F(ObxCodec, ReadersFindHeadersOfReceivedPackets) {
  Bytes pkt =
      Request(0x82, {HdrText(kName, "ab", false), Hdr4(kLength, 1234), HdrBytes(kTarget, {1}),
                     HdrBytes(kTarget, {2}), HdrText(kName, "cd", false), HdrBytes(kWho, {3}),
                     HdrBytes(kTarget, {4}), HdrBytes(kEndOfBody, {}), HdrTriplets(kChallenge, {}),
                     Hdr1(0x94, 3)});
  BT_HDR *p = RxPacket(pkt, OBX_PUT_REQ_EVT);
  UINT16 name[8];
  UINT16 n = 8;
  ASSERT_TRUE(OBX_ReadNameHdr(p, name, &n));
  // The two Name headers are read as one text although other headers stand between them. Both were
  // built without a terminator, so nothing separates "ab" from "cd".
  EXPECT_EQ(std::u16string((char16_t *)name, n), u"abcd");
  // n is the capacity in 16-bit units on the way in. A name that is too long is cut to it and
  // still reported as found.
  n = 3;
  ASSERT_TRUE(OBX_ReadNameHdr(p, name, &n));
  EXPECT_EQ(n, 3);
  UINT32 v;
  EXPECT_TRUE(OBX_ReadLengthHdr(p, &v));
  EXPECT_EQ(v, 1234u);
  UINT8 *d;
  UINT16 len;
  // The index counts from 0, so 1 is the second Target, whose value is 2.
  ASSERT_TRUE(OBX_ReadTargetHdr(p, &d, &len, 1));
  EXPECT_EQ(*d, 2);
  EXPECT_FALSE(OBX_ReadTargetHdr(p, &d, &len, 2));  // a Name stands in between
  EXPECT_FALSE(OBX_ReadTargetHdr(p, &d, &len, 255));
  BOOLEAN end;
  // An empty End of Body still counts as a body header: the caller learns that the object is over
  // although no bytes came with it.
  EXPECT_EQ(OBX_ReadBodyHdr(p, &d, &len, &end), 1);
  EXPECT_TRUE(end);
  EXPECT_EQ(len, 0);
  tOBX_TRIPLET t[3];
  UINT8 num = 3;
  EXPECT_TRUE(OBX_ReadTriplet(p, kChallenge, t, &num));
  EXPECT_EQ(num, 0);
  UINT8 act;
  // The action id header, 0x94, is present, but its value 3 lies outside the actions 0 to 2 that
  // OBEX defines, so the reader refuses it.
  EXPECT_FALSE(OBX_ReadActionIdHdr(p, &act));
  UINT8 num_body;
  EXPECT_EQ(OBX_ReadNumHdrs(p, &num_body), 10);
  EXPECT_EQ(num_body, 1);
  // The length covers the whole header, 3 + 1 bytes for Who. An absent header gives 0xFFFF, which
  // callers must tell apart from a real length.
  EXPECT_EQ(OBX_ReadHdrLen(p, kWho), 4);
  EXPECT_EQ(OBX_ReadHdrLen(p, kType), 0xFFFF);
  // Kinds 0 and 16 have no readable headers.
  for (UINT16 kind : {0, 16}) {
    p->event = kind;
    EXPECT_FALSE(OBX_ReadLengthHdr(p, &v)) << kind;
    EXPECT_EQ(OBX_CheckHdr(p, kWho), nullptr) << kind;
  }
  GKI_freebuf(p);
}

TEST_F(ObxCodec, TextReadersStayInsideTheCallersBuffer) {
  Bytes pkt = Request(0x82, {HdrText(kName, "abcdef"), HdrUnicode(0x05, u"a\u0100b"),
                             HdrUnicode(0x15, u"x\U0001F600y")});
  BT_HDR *p = RxPacket(pkt, OBX_PUT_REQ_EVT);
  char name[4];
  // The filler makes a missing terminator show: of "abcdef" only three characters and the
  // terminator fit into 4 bytes.
  memset(name, 'Z', sizeof(name));
  EXPECT_TRUE(OBX_ReadAsciiNameHdr(p, name, sizeof(name)));
  EXPECT_STREQ(name, "abc");
  char descr[16];
  EXPECT_TRUE(OBX_ReadAsciiDescrHdr(p, descr, sizeof(descr)));
  EXPECT_STREQ(descr, "");  // a unit above 0xFF empties it
  UINT8 utf8[16];
  EXPECT_TRUE(OBX_ReadUtf8DestNameHdr(p, utf8, sizeof(utf8)));
  EXPECT_STREQ((char *)utf8, "x\xF0\x9F\x98\x80y");
  // "x", the 4-byte sequence and the terminator need 1 + 4 + 1 = 6 bytes. The text ends before the
  // sequence, so no partial character is left in the buffer.
  UINT8 small[5];
  EXPECT_TRUE(OBX_ReadUtf8DestNameHdr(p, small, sizeof(small)));
  EXPECT_STREQ((char *)small, "x");  // the 4-byte sequence does not fit in what is left
  // A capacity of 0 has no place even for the terminator, so the read fails.
  EXPECT_FALSE(OBX_ReadUtf8NameHdr(p, utf8, 0));
  GKI_freebuf(p);
  p = RxPacket(Response(kOk), OBX_PUT_RSP_EVT);
  EXPECT_FALSE(OBX_ReadAsciiNameHdr(p, name, sizeof(name)));
  // A failed read empties the buffer, which still held "abc" from the first read.
  EXPECT_STREQ(name, "");
  GKI_freebuf(p);
}

TEST_F(ObxCodec, Utf8ToUtf16) {
  struct Case {
    Bytes in;
    UINT16 cap;
    std::u16string out;
    // The returned count is in 16-bit units and includes the terminator, so one surrogate pair
    // gives 3.
    UINT16 ret;
  };
  const std::vector<Case> cases = {
      {{0xF0, 0x9F, 0x98, 0x80}, 8, u"\xD83D\xDE00", 3},
      {{'a', 0xC3, 0xA9}, 8, u"a\u00E9", 3},
      {{0x80, 'a'}, 8, u"a", 2},                    // a stray continuation byte is skipped
      {{'a', 0xE2, 0x82}, 8, u"a", 2},              // a sequence cut by the end stops
      {{0xED, 0xA0, 0x80, 'b'}, 8, u"b", 2},        // a surrogate code point is dropped
      {{'a', 'b', 'c'}, 3, u"ab", 3},               // room for the terminator
      {{'a', 0xF0, 0x9F, 0x98, 0x80}, 3, u"a", 2},  // a pair that would not fit
  };
  for (const Case &c : cases) {
    Bytes in = c.in;
    // The function gets no input length and relies on this terminating zero, also to notice a
    // sequence that is cut short.
    in.push_back(0);
    std::vector<UINT16> out(c.cap + 1, 0xEEEE);
    EXPECT_EQ(utfc_8_to_16(out.data(), c.cap, in.data()), c.ret);
    EXPECT_EQ(std::u16string((char16_t *)out.data(), c.ret - 1), c.out);
    EXPECT_EQ(out[c.ret - 1], 0);
    EXPECT_EQ(out[c.cap], 0xEEEE);  // never past the capacity
  }
}

// In this direction the input length is passed in, and the returned count of bytes leaves the
// terminator out. The capacity still has to cover it: "ab" and a 2-byte sequence need 2 + 2 + 1 =
// 5 bytes, so with 4 only "ab" is written.
TEST_F(ObxCodec, Utf16ToUtf8AndEightBit) {
  struct Case {
    std::u16string in;
    UINT16 cap;
    std::string out;
  };
  const std::vector<Case> cases = {
      {u"\xD83D\xDE00", 8, "\xF0\x9F\x98\x80"},
      {u"\xD83Dx", 8, ""},             // high surrogate with no low one: both dropped
      {u"\xDC00", 8, "\xED\xB0\x80"},  // a lone low surrogate is encoded as it stands
      {u"a\xD83D", 8, "a"},            // a high surrogate as the last unit ends it
      {u"ab\u00E9", 4, "ab"},          // no room for the 2-byte sequence
  };
  for (const Case &c : cases) {
    std::vector<UINT8> out(c.cap + 1, 0xEE);
    UINT16 n = utfc_16_to_8(out.data(), c.cap, (UINT16 *)c.in.data(), (UINT16)c.in.size());
    EXPECT_EQ(std::string((char *)out.data(), n), c.out);
    EXPECT_EQ(out[n], 0);
    EXPECT_EQ(out[c.cap], 0xEE);
  }
  UINT16 w[4];
  EXPECT_EQ(OBX_CharToWchar(w, (char *)"ab", 4), 3);
  EXPECT_EQ(OBX_CharToWchar(w, (char *)"abcd", 2), 3);  // the limit: no terminator
  EXPECT_EQ(OBX_CharToWchar(w, nullptr, 2), 0);
  UINT16 mixed[] = {'a', 0x100, 'b', 0};
  // The array starts with text so that the emptying shows: one unit above 0xFF discards the whole
  // result, even the "a" before it.
  char a[4] = "xyz";
  OBX_WcharToChar(a, mixed, 4);
  EXPECT_STREQ(a, "");
}

/* Malformed received packets: every reader stays inside the packet (the buffers are sized
 * exactly, so a read past one is caught by the sanitizer) and treats what lies past the fault
 * as absent. */
TEST_F(ObxCodec, MalformedPacketsReadAsAbsent) {
  struct Case {
    const char *what;
    Bytes pkt;
    uint8_t id; /* header looked for */
    bool found;
  };
  // A header with a length field needs a length of at least 3, and with 0 or 2 the readers cannot
  // step on to what follows, so 0xCB is not found in the first case. The packet's own length field
  // does not widen the search: it may claim 256 bytes when 5 arrived, and the header that did
  // arrive is still found.
  const std::vector<Case> cases = {
      {"header length 0", {0x82, 0x00, 0x09, 0x48, 0x00, 0x00, 0xCB, 0, 0}, 0xCB, false},
      {"header length 2", {0x82, 0x00, 0x09, 0x48, 0x00, 0x02, 0xCB, 0, 0}, 0x48, false},
      {"header past its packet", {0x82, 0x00, 0x08, 0x48, 0x00, 0x09, 1, 2}, 0x48, false},
      {"4-byte header cut", {0x82, 0x00, 0x05, 0xC3, 0x01}, 0xC3, false},
      {"length field cut by the end", {0x82, 0x00, 0x04, 0x48}, 0x48, false},
      {"length field above the bytes", {0x82, 0x01, 0x00, 0x97, 0x01}, 0x97, true},
      {"good header before a bad one",
       {0x82, 0x00, 0x08, 0x97, 0x01, 0x48, 0xFF, 0xFF},
       0x97,
       true},
  };
  for (const Case &c : cases) {
    BT_HDR *p = RxPacket(c.pkt, OBX_PUT_REQ_EVT);
    EXPECT_EQ(OBX_CheckHdr(p, c.id) != nullptr, c.found) << c.what;
    UINT8 *d;
    UINT16 len;
    BOOLEAN end;
    // The results of these calls are not compared; they run so that other readers also walk each
    // damaged packet.
    OBX_ReadBodyHdr(p, &d, &len, &end);
    UINT32 v;
    OBX_Read4ByteHdr(p, 0xC3, &v);
    OBX_ReadNumHdrs(p, nullptr);
    UINT16 u[4];
    // len must be set again because the body reader shares the variable; here it is the capacity
    // of u in units.
    len = 4;
    OBX_ReadUnicodeHdr(p, 0x01, u, &len);
    GKI_freebuf(p);
  }
  // Triplets: one running past its header is not returned; nor is a triplet header's value
  // read past the packet.
  struct TCase {
    const char *what;
    Bytes hdr_value;
    size_t count;
  };
  // A triplet is a tag, a length and that many bytes. In the second case 1, 1, 0x01 is whole, but
  // the next one claims 5 bytes and has 1, so the count stays at 1; in the third, tag 7 has no
  // length byte at all.
  const std::vector<TCase> tcases = {
      {"past its header", {0, 16, 1, 2, 3}, 0},
      {"second past its header", {1, 1, 0x01, 0, 5, 1}, 1},
      {"lone byte", {1, 1, 0x01, 7}, 1},
  };
  for (const TCase &c : tcases) {
    BT_HDR *p = RxPacket(Request(0x82, {HdrBytes(kChallenge, c.hdr_value)}), OBX_PUT_REQ_EVT);
    tOBX_TRIPLET t[3];
    UINT8 num = 3;
    // The reader succeeds because the header exists, even when no triplet in it is whole. The
    // number returned is what tells how many entries of t may be used.
    EXPECT_TRUE(OBX_ReadTriplet(p, kChallenge, t, &num)) << c.what;
    EXPECT_EQ(num, c.count) << c.what;
    tOBX_CHARSET cs;
    UINT8 *realm;
    UINT8 rlen;
    tOBX_AUTH_OPT opt;
    OBX_ReadChallenge(p, &cs, &realm, &rlen, &opt);
    GKI_freebuf(p);
  }
}

}  // namespace
