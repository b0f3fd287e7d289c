// The local database: records and handles, attributes and the value store, the record
// builders, the pattern search, reading a record back, and the local DI record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "sdp_fakes.h"
#include "sdp_peer.h"
#include "stack/kbt/kbt_api.h"
#include "stack/sdp/sdp_int.h"

namespace {

using zivo::sdp::Bytes;

// Each test starts from a freshly initialised database. The tests share state through the global
// sdp_cb and the fakes, so nothing may rely on records left by an earlier test.
class SdpDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fakes are reset before sdp_init, not after it: what start-up registers with them must
    // still be recorded when StartRegistersSecurityAndPsm looks at it.
    zivo::fake::Reset();
    sdpfake::Reset();
    sdp_init();
  }
  void TearDown() override { EXPECT_EQ(zivo::fake::Outstanding(), 0); }

  // The stored value of an attribute (empty when absent).
  static Bytes Value(UINT32 handle, UINT16 id) {
    tSDP_RECORD *p_rec = sdp_db_find_record(handle);
    if (p_rec == nullptr)
      return {};
    // Giving the same ID as both ends of the range makes the search exact. An unknown record, a
    // missing attribute and a stored empty value all come back as empty Bytes, so use Ids to tell
    // the last two apart.
    tSDP_ATTRIBUTE *p_attr = sdp_db_find_attr_in_rec(p_rec, id, id);
    if (p_attr == nullptr)
      return {};
    // A copy is returned, so a test can hold it across later calls that move or drop the stored
    // bytes.
    return Bytes(p_attr->value_ptr, p_attr->value_ptr + p_attr->len);
  }
  static std::vector<UINT16> Ids(UINT32 handle) {
    std::vector<UINT16> ids;
    tSDP_RECORD *p_rec = sdp_db_find_record(handle);
    for (UINT16 i = 0; p_rec && i < p_rec->num_attributes; i++)
      ids.push_back(p_rec->attribute[i].id);
    return ids;
  }
  static BOOLEAN Add(UINT32 handle, UINT16 id, UINT8 type, const Bytes &v) {
    // An empty vector may give a null data(), which SDP_AddAttribute refuses. To store an empty
    // value, call the API directly with a valid pointer.
    return SDP_AddAttribute(handle, id, type, (UINT32)v.size(), const_cast<UINT8 *>(v.data()));
  }
  // Fills a record's value store to `used` bytes with one text attribute 0x0200.
  static void FillPad(UINT32 handle, size_t used) {
    // `used` must not be below the bytes already stored, or the unsigned subtraction wraps. With
    // just the 4-byte handle value stored, 1000 asks for 996 bytes of filler. The record must not
    // have 0x0200 yet, since replacing it would make the total come out short.
    Bytes filler(used - sdp_db_find_record(handle)->free_pad_ptr, 'f');
    ASSERT_TRUE(Add(handle, 0x0200, TEXT_STR_DESC_TYPE, filler));
    ASSERT_EQ(sdp_db_find_record(handle)->free_pad_ptr, used);
  }
};

TEST_F(SdpDb, HandlesStartAgainAfterTheLastRecordAndStopAt28) {
  UINT32 first = SDP_CreateRecord();
  EXPECT_EQ(first, 0x00010000u);
  EXPECT_EQ(Value(first, 0x0000), (Bytes{0x00, 0x01, 0x00, 0x00}));
  ASSERT_TRUE(SDP_DeleteRecord(first));
  EXPECT_EQ(SDP_CreateRecord(), 0x00010000u);
  // With the record created just above, this makes 28 records, the last with handle 0x0001001B.
  // The next creation reports the full table by returning 0.
  for (int i = 1; i < 28; i++)
    EXPECT_EQ(SDP_CreateRecord(), 0x00010000u + (UINT32)i);
  EXPECT_EQ(SDP_CreateRecord(), 0u);
  EXPECT_FALSE(SDP_DeleteRecord(0x00020000));
  // Deleting a middle record keeps the handles of the others; a new one follows the last.
  ASSERT_TRUE(SDP_DeleteRecord(0x00010005));
  // One slot is free again, but the gap at 0x00010005 is not reused: the new handle is the last
  // one, 0x0001001B, plus one.
  EXPECT_EQ(SDP_CreateRecord(), 0x0001001Cu);
}

TEST_F(SdpDb, AttributesStaySortedAndARepeatedIdReplaces) {
  UINT32 h = SDP_CreateRecord();
  ASSERT_TRUE(Add(h, 0x0100, TEXT_STR_DESC_TYPE, {'a', 'b'}));
  ASSERT_TRUE(Add(h, 0x0004, UINT_DESC_TYPE, {0x01}));
  ASSERT_TRUE(Add(h, 0x0009, UINT_DESC_TYPE, {0x02}));
  // The replacement is one byte longer than the old value, so the checks below also show that the
  // neighbouring values survive the change of size.
  ASSERT_TRUE(Add(h, 0x0004, UINT_DESC_TYPE, {0x03, 0x04}));
  EXPECT_EQ(Ids(h), (std::vector<UINT16>{0x0000, 0x0004, 0x0009, 0x0100}));
  EXPECT_EQ(Value(h, 0x0004), (Bytes{0x03, 0x04}));
  EXPECT_EQ(Value(h, 0x0100), (Bytes{'a', 'b'}));
  EXPECT_EQ(Value(h, 0x0009), (Bytes{0x02}));
  EXPECT_FALSE(Add(0x00099999, 0x0001, UINT_DESC_TYPE, {1}));
  // No value pointer is refused; an empty value is stored.
  EXPECT_FALSE(SDP_AddAttribute(h, 0x0400, UINT_DESC_TYPE, 0, nullptr));
  // Gives the call a valid address to go with length 0, so that just the length is empty and not
  // the pointer.
  UINT8 none = 0;
  EXPECT_TRUE(SDP_AddAttribute(h, 0x0401, NULL_DESC_TYPE, 0, &none));
  // 0x0400 is missing here, so the refused call left no entry behind, while 0x0401 is listed
  // although its value has no bytes.
  EXPECT_EQ(Ids(h), (std::vector<UINT16>{0x0000, 0x0004, 0x0009, 0x0100, 0x0401}));
}

TEST_F(SdpDb, TwentySeventhAttributeRefusedTheOthersUnchanged) {
  UINT32 h = SDP_CreateRecord();
  // IDs 1 to 25 plus the handle attribute 0x0000, which every new record has, make 26.
  for (UINT16 id = 1; id < 26; id++)
    ASSERT_TRUE(Add(h, id, UINT_DESC_TYPE, {uint8_t(id)}));
  EXPECT_FALSE(Add(h, 0x0100, UINT_DESC_TYPE, {0xEE}));
  ASSERT_EQ(Ids(h).size(), 26u);
  for (UINT16 id = 1; id < 26; id++)
    EXPECT_EQ(Value(h, id), (Bytes{uint8_t(id)}));
  // Replacing one of the 26 still works.
  EXPECT_TRUE(Add(h, 7, UINT_DESC_TYPE, {0x77}));
  EXPECT_EQ(Value(h, 7), (Bytes{0x77}));
}

// The store is filled to 1000 bytes and a cut text gets 24 more, so it ends at 1024. A text may
// use the last byte, but a sequence must stay below it: 23 ends at 1023 and is stored, 24 would
// end at 1024 and is refused. A sequence is refused whole, as cutting it would break its inner
// lengths.
TEST_F(SdpDb, ValueStoreLimit) {
  struct Case {
    const char *what;
    UINT8 type;
    size_t len;
    bool ok;
    size_t stored;
  } cases[] = {
      {"text is cut to the room left", TEXT_STR_DESC_TYPE, 30, true, 24},
      {"sequence of 30 refused", DATA_ELE_SEQ_DESC_TYPE, 30, false, 0},
      {"sequence of 23 stored", DATA_ELE_SEQ_DESC_TYPE, 23, true, 23},
      {"sequence of 24 would fill it: refused", DATA_ELE_SEQ_DESC_TYPE, 24, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Handle 0 deletes all records. In the first round there are none, so the result is not
    // checked.
    SDP_DeleteRecord(0);
    UINT32 h = SDP_CreateRecord();
    FillPad(h, 1000);
    Bytes before = Value(h, 0x0200);
    EXPECT_EQ(Add(h, 0x0300, c.type, Bytes(c.len, 0x35)), c.ok);
    EXPECT_EQ(Value(h, 0x0300).size(), c.stored);
    EXPECT_EQ(Value(h, 0x0200), before);
    // Three attributes are the handle, the filler and the new one; a refused value must not leave
    // an entry without data.
    EXPECT_EQ(Ids(h).size(), c.ok ? 3u : 2u);
  }
}

TEST_F(SdpDb, RefusedReplacementKeepsTheOldValue) {
  UINT32 h = SDP_CreateRecord();
  ASSERT_TRUE(Add(h, 0x0300, UINT_DESC_TYPE, {0x11, 0x22}));
  FillPad(h, 1000);
  // 1000 - 2 + 40 is 1038, past the store's end. The refusal has to come before the old value is
  // removed, or the two bytes checked next would be lost.
  EXPECT_FALSE(Add(h, 0x0300, DATA_ELE_SEQ_DESC_TYPE, Bytes(40, 0x35)));
  EXPECT_EQ(Value(h, 0x0300), (Bytes{0x11, 0x22}));
  // The old value's room counts: 1000 - 2 + 25 stays below the limit.
  EXPECT_TRUE(Add(h, 0x0300, DATA_ELE_SEQ_DESC_TYPE, Bytes(25, 0x35)));
  EXPECT_EQ(Value(h, 0x0300), Bytes(25, 0x35));
}

TEST_F(SdpDb, DeletionsInTheMiddleKeepOtherValuesReadable) {
  UINT32 h1 = SDP_CreateRecord();
  UINT32 h2 = SDP_CreateRecord();
  UINT32 h3 = SDP_CreateRecord();
  ASSERT_TRUE(Add(h3, 0x0010, TEXT_STR_DESC_TYPE, {'x', 'y', 'z'}));
  ASSERT_TRUE(Add(h3, 0x0011, TEXT_STR_DESC_TYPE, {'m', 'i', 'd', 'd', 'l', 'e'}));
  ASSERT_TRUE(Add(h3, 0x0012, UINT_DESC_TYPE, {0xAB, 0xCD}));
  UINT32 used = sdp_db_find_record(h3)->free_pad_ptr;

  // The six bytes of "middle" lie between two other values, so closing the gap shifts 0x0012 down
  // and its value pointer has to follow.
  ASSERT_TRUE(SDP_DeleteAttribute(h3, 0x0011));
  EXPECT_FALSE(SDP_DeleteAttribute(h3, 0x0011));
  EXPECT_EQ(sdp_db_find_record(h3)->free_pad_ptr, used - 6);
  EXPECT_EQ(Value(h3, 0x0010), (Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(Value(h3, 0x0012), (Bytes{0xAB, 0xCD}));

  // Removing h2 moves h3 within the table. Value reads through value_ptr, so pointers still aimed
  // at the old place would show up in the checks below.
  ASSERT_TRUE(SDP_DeleteRecord(h2));
  EXPECT_EQ(sdp_db_find_record(h2), nullptr);
  EXPECT_EQ(Value(h1, 0x0000), (Bytes{0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Value(h3, 0x0000), (Bytes{0x00, 0x01, 0x00, 0x02}));
  EXPECT_EQ(Value(h3, 0x0010), (Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(Value(h3, 0x0012), (Bytes{0xAB, 0xCD}));
  // The moved record's values are its own: changing them leaves the pad consistent.
  ASSERT_TRUE(SDP_DeleteAttribute(h3, 0x0010));
  EXPECT_EQ(Value(h3, 0x0012), (Bytes{0xAB, 0xCD}));
}

TEST_F(SdpDb, BuildersEncodeTheirValues) {
  UINT32 h = SDP_CreateRecord();
  // The parameter's width follows the protocol, not the number: 0x0003 under protocol 0x0100 takes
  // two bytes (09 00 03), while 5 under protocol 0x0003 takes one (08 05).
  tSDP_PROTOCOL_ELEM proto[2] = {{0x0100, 1, {0x0003, 0}}, {0x0003, 1, {5, 0}}};
  ASSERT_TRUE(SDP_AddProtocolList(h, 2, proto));
  // The stored value is the contents of the attribute's sequence: two inner sequences, without an
  // outer header around them.
  EXPECT_EQ(Value(h, 0x0004), (Bytes{0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x03, 0x35, 0x05,
                                     0x19, 0x00, 0x03, 0x08, 0x05}));
  ASSERT_TRUE(SDP_AddProfileDescriptorList(h, 0x110D, 0x0103));
  EXPECT_EQ(Value(h, 0x0009), (Bytes{0x35, 0x06, 0x19, 0x11, 0x0D, 0x09, 0x01, 0x03}));
  ASSERT_TRUE(SDP_AddLanguageBaseAttrIDList(h, 0x656E, 0x006A, 0x0100));
  EXPECT_EQ(Value(h, 0x0006), (Bytes{0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00}));
  UINT16 classes[2] = {0x1101, 0x1203};
  ASSERT_TRUE(SDP_AddServiceClassIdList(h, 2, classes));
  EXPECT_EQ(Value(h, 0x0001), (Bytes{0x19, 0x11, 0x01, 0x19, 0x12, 0x03}));
  tSDP_PROTO_LIST_ELEM lists[1] = {{1, {{0x0100, 1, {0x001B, 0}}}}};
  ASSERT_TRUE(SDP_AddAdditionProtoLists(h, 1, lists));
  // Compared with a plain protocol list there is one more level: 35 08 wraps the whole list and 35
  // 06 its single protocol.
  EXPECT_EQ(Value(h, 0x000D), (Bytes{0x35, 0x08, 0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x1B}));
  UINT8 t[3] = {UINT_DESC_TYPE, TEXT_STR_DESC_TYPE, UUID_DESC_TYPE};
  UINT8 l[3] = {2, 3, 16};
  UINT8 v0[2] = {0x12, 0x34}, v1[3] = {'a', 'b', 'c'}, v2[16] = {};
  UINT8 *v[3] = {v0, v1, v2};
  ASSERT_TRUE(SDP_AddSequence(h, 0x0301, 3, t, l, v));
  // The header depends on type and size: two-byte integers and 16-byte UUIDs have their size in
  // the header byte (09, 1C), while text carries a length byte after 25.
  Bytes want = {0x09, 0x12, 0x34, 0x25, 0x03, 'a', 'b', 'c', 0x1C};
  want.insert(want.end(), 16, 0);
  EXPECT_EQ(Value(h, 0x0301), want);
}

TEST_F(SdpDb, BuilderLengthLimits) {
  UINT32 h = SDP_CreateRecord();
  std::vector<UINT16> uuids(100);
  for (size_t i = 0; i < uuids.size(); i++)
    uuids[i] = UINT16(0x1100 + i);
  ASSERT_TRUE(SDP_AddUuidSequence(h, 0x0005, 100, uuids.data()));
  // Each UUID takes 3 bytes, so 85 make 255 and one more would make 258, past the 256-byte limit.
  // The list is cut there and the call still succeeds.
  EXPECT_EQ(Value(h, 0x0005).size(), 85u * 3);

  // An element that takes the value past 256 bytes is dropped; as the first, nothing is added.
  Bytes big(250, 1);
  UINT8 t[2] = {TEXT_STR_DESC_TYPE, TEXT_STR_DESC_TYPE};
  UINT8 l[2] = {10, 250};
  UINT8 *v[2] = {big.data(), big.data()};
  EXPECT_TRUE(SDP_AddSequence(h, 0x0302, 2, t, l, v));
  // Each text has a 2-byte header: the first takes 12 bytes, and the second would bring the total
  // to 264.
  EXPECT_EQ(Value(h, 0x0302).size(), 12u);
  // A full first element and a second of 257 bytes: the second is dropped, never written.
  Bytes big2(255, 3);
  UINT8 l2[2] = {254, 255};
  UINT8 *v2[2] = {big2.data(), big2.data()};
  EXPECT_TRUE(SDP_AddSequence(h, 0x0304, 2, t, l2, v2));
  // 2 + 254 is exactly 256, so the limit itself is still allowed.
  EXPECT_EQ(Value(h, 0x0304).size(), 256u);
  Bytes first(255, 2);
  UINT8 l1[1] = {255};
  UINT8 *v1[1] = {first.data()};
  EXPECT_FALSE(SDP_AddSequence(h, 0x0303, 1, t, l1, v1));
  EXPECT_TRUE(Value(h, 0x0303).empty());

  // Builders refuse what would overrun their work buffer instead of writing past it.
  std::vector<UINT16> many(200, 0x1101);
  EXPECT_FALSE(SDP_AddServiceClassIdList(h, 200, many.data()));
  // Each element encodes to 11 bytes: a 2-byte sequence header, a 3-byte UUID and two 3-byte
  // parameters. Sixty of them need 660.
  std::vector<tSDP_PROTOCOL_ELEM> elems(60, tSDP_PROTOCOL_ELEM{0x0100, 2, {1, 2}});
  EXPECT_FALSE(SDP_AddProtocolList(h, 60, elems.data()));
  EXPECT_TRUE(Value(h, 0x0004).empty());
  EXPECT_TRUE(Value(h, 0x0001).empty());
}

// A record holding one sequence attribute whose UUID sits at the given nesting level.
static Bytes Nested(int level, uint16_t uuid) {
  Bytes v = zivo::sdp::Uuid16(uuid);
  for (int i = 0; i < level; i++)
    v = zivo::sdp::Seq({v});
  return v;  // the attribute's own value is level 0: its contents, without a header
}

TEST_F(SdpDb, PatternSearchLooksThreeLevelsDeep) {
  struct Case {
    int level;
    bool found;
  } cases[] = {{0, true}, {3, true}, {4, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    // Without this the record from the level 3 round would still match, and the level 4 case would
    // find it.
    SDP_DeleteRecord(0);
    UINT32 h = SDP_CreateRecord();
    ASSERT_TRUE(Add(h, 0x0300, DATA_ELE_SEQ_DESC_TYPE, Nested(c.level, 0x1234)));
    tSDP_UUID_SEQ seq = {};
    seq.num_uids = 1;
    seq.uuid_entry[0].len = 2;
    seq.uuid_entry[0].value[0] = 0x12;
    seq.uuid_entry[0].value[1] = 0x34;
    // The result is a record or null, so a null first argument must start the search at the
    // beginning of the table.
    EXPECT_EQ(sdp_db_service_search(nullptr, &seq) != nullptr, c.found);
  }
}

TEST_F(SdpDb, ReadRecordGivesTheSequenceWithItsHeader) {
  UINT32 h = SDP_CreateRecord();
  UINT16 cls = 0x1101;
  ASSERT_TRUE(SDP_AddServiceClassIdList(h, 1, &cls));
  UINT8 buf[400];
  INT32 len = sizeof(buf);
  // `len` is the buffer size on entry and the record's length on return. The result is the offset
  // where the record starts, or -1 for an unknown handle.
  INT32 off = SDP_ReadRecord(h, buf, &len);
  // Room for a 3-byte header is kept in front. These 16 bytes of contents need just the 2-byte
  // form 35 10, so the first byte of the buffer stays unused.
  ASSERT_EQ(off, 1);
  EXPECT_EQ(Bytes(buf + off, buf + off + len),
            (Bytes{0x35, 0x10, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x09, 0x00, 0x01,
                   0x35, 0x03, 0x19, 0x11, 0x01}));
  ASSERT_TRUE(Add(h, 0x0100, TEXT_STR_DESC_TYPE, Bytes(300, 'n')));
  // The previous call overwrote `len`, so the capacity has to be set again. With more than 255
  // bytes of contents the header is 36 with a two-byte length, which fills all three header bytes
  // and gives offset 0.
  len = sizeof(buf);
  off = SDP_ReadRecord(h, buf, &len);
  ASSERT_EQ(off, 0);
  zivo::sdp::Element e;
  ASSERT_TRUE(zivo::sdp::ParseWhole(Bytes(buf, buf + len), &e));
  EXPECT_EQ(e.header, 0x36);
  ASSERT_NE(zivo::sdp::FindAttr(e, 0x0100), nullptr);
  // No room for the text: the record is read without it.
  len = 100;
  off = SDP_ReadRecord(h, buf, &len);
  ASSERT_TRUE(zivo::sdp::ParseWhole(Bytes(buf + off, buf + off + len), &e));
  EXPECT_EQ(zivo::sdp::FindAttr(e, 0x0100), nullptr);
  EXPECT_EQ(SDP_ReadRecord(0x12345, buf, &len), -1);
}

TEST_F(SdpDb, LocalDiRecord) {
  tSDP_DI_RECORD rec = {};
  rec.vendor = 0x1234;
  rec.vendor_id_source = 1;
  rec.product = 0x5678;
  rec.version = 0x0100;
  rec.primary_record = TRUE;
  strcpy(rec.documentation_url, "http://d");
  UINT32 handle = 0;

  // A description of 256 characters has no room for its zero: refused, no record left.
  memset(rec.service_description, 'd', sizeof(rec.service_description));
  EXPECT_EQ(SDP_SetLocalDiRecord(&rec, &handle), 7);
  EXPECT_EQ(sdp_cb.server_db.num_records, 0);
  EXPECT_EQ(sdp_cb.server_db.di_primary_handle, 0u);

  // Leaves 255 characters and a terminator, the longest description accepted. The zero is stored
  // too, hence the 256 bytes expected for 0x0101.
  rec.service_description[255] = 0;
  ASSERT_EQ(SDP_SetLocalDiRecord(&rec, &handle), 0);
  EXPECT_EQ(sdp_cb.server_db.di_primary_handle, handle);
  EXPECT_EQ(Value(handle, 0x0001), (Bytes{0x19, 0x12, 0x00}));
  EXPECT_EQ(Value(handle, 0x0200), (Bytes{0x01, 0x03}));
  EXPECT_EQ(Value(handle, 0x0101).size(), 256u);
  EXPECT_EQ(Value(handle, 0x000A), (Bytes{'h', 't', 't', 'p', ':', '/', '/', 'd', 0}));
  EXPECT_TRUE(Value(handle, 0x000B).empty());
  EXPECT_EQ(Value(handle, 0x0204), (Bytes{0x01}));

  tSDP_DI_GET_RECORD got;
  // Asking with handle 0 selects the primary record, and its handle is written back.
  UINT32 h0 = 0;
  ASSERT_EQ(SDP_GetLocalDiRecord(&got, &h0), 0);
  EXPECT_EQ(h0, handle);
  EXPECT_EQ(got.spec_id, 0x0103);
  EXPECT_EQ(got.rec.vendor, 0x1234);
  EXPECT_EQ(got.rec.product, 0x5678);
  EXPECT_EQ(got.rec.version, 0x0100);
  EXPECT_EQ(got.rec.vendor_id_source, 1);
  EXPECT_TRUE(got.rec.primary_record);
  EXPECT_EQ(std::string(got.rec.documentation_url), "http://d");
  EXPECT_EQ(std::string(got.rec.service_description), std::string(255, 'd'));

  // The vendor extension goes into the primary record; a second primary reuses it.
  ASSERT_TRUE(KBT_ExtCreateRecord());
  ASSERT_TRUE(KBT_ExtAddPinCode());
  EXPECT_EQ(Value(handle, 0x8001), (Bytes{0x00, 0x01}));
  EXPECT_EQ(Value(handle, 0x8002), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Value(handle, 0x0005), (Bytes{0x19, 0x10, 0x02}));
  EXPECT_TRUE(sdp_cb.server_db.qlmr_di_registered);
  // The new name replaces the long description in the existing primary record, with its
  // terminating zero, and that record's handle is returned.
  EXPECT_EQ(kbt_sdp_show_ext(1, const_cast<char *>("Shown"), 0, 0), handle);
  EXPECT_EQ(Value(handle, 0x0101), (Bytes{'S', 'h', 'o', 'w', 'n', 0}));
  EXPECT_EQ(Value(handle, 0x0202), (Bytes{0x12, 0x34}));

  // Deleting every record forgets the primary record.
  ASSERT_TRUE(SDP_DeleteRecord(0));
  EXPECT_EQ(sdp_cb.server_db.di_primary_handle, 0u);
  EXPECT_FALSE(sdp_cb.server_db.qlmr_di_registered);
  // h0 still holds the deleted record's handle. Clearing it makes the next call ask for the
  // primary record, and lets the check after it show that a failure writes no handle.
  h0 = 0;
  EXPECT_EQ(SDP_GetLocalDiRecord(&got, &h0), 9);
  EXPECT_EQ(h0, 0u);
  EXPECT_FALSE(KBT_ExtAddPinCode());
  EXPECT_EQ(SDP_SetLocalDiRecord(nullptr, &h0), 11);

  // Without a primary record, the extension makes one with this build's vendor.
  ASSERT_TRUE(KBT_ExtCreateRecord());
  h0 = 0;
  ASSERT_EQ(SDP_GetLocalDiRecord(&got, &h0), 0);
  EXPECT_EQ(got.rec.vendor, KBT_DI_VENDOR_ID);
  EXPECT_EQ(got.rec.vendor_id_source, 1);
}

TEST_F(SdpDb, StartRegistersSecurityAndPsm) {
  // The test itself has called nothing yet: these entries come from sdp_init in SetUp, one for
  // each direction, with the accepting side first.
  ASSERT_EQ(sdpfake::g.sec.size(), 2u);
  EXPECT_FALSE(sdpfake::g.sec[0].is_originator);
  EXPECT_TRUE(sdpfake::g.sec[1].is_originator);
  for (const auto &s : sdpfake::g.sec) {
    EXPECT_EQ(s.name, "Service Discovery");
    EXPECT_EQ(s.psm, 1);
    EXPECT_EQ(s.sec_level, 0);
  }
  EXPECT_EQ(sdpfake::g.reg_psm, 1);
  EXPECT_EQ(sdp_cb.trace_level, 6);
  // 0xFF reads the current level; another value sets the level and is returned.
  EXPECT_EQ(SDP_SetTraceLevel(0xFF), 6);
  EXPECT_EQ(SDP_SetTraceLevel(3), 3);
  // The size is capped at 494, and a smaller request is taken as it is. The value in effect is
  // returned, so callers must not assume they got what they asked for.
  EXPECT_EQ(sdp_set_max_attr_list_size(600), 494);
  EXPECT_EQ(sdp_set_max_attr_list_size(100), 100);
}

}  // namespace
