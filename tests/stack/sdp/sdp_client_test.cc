// The SDP client: searches run against a scripted peer through the L2CAP fake; the requests
// are read as written, the responses built with the peer helpers, and the discovery database
// is read back with the accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "sdp_fakes.h"
#include "sdp_peer.h"
#include "stack/sdp/sdp_int.h"

namespace {

namespace s = zivo::sdp;
using s::Bytes;
using sdpfake::g;

// Channel id used for the client side of each search. It has to match the id the L2CAP fake hands
// out through next_cid, or the callbacks the tests invoke would reach no connection.
constexpr uint16_t kClientCid = 0x0040;
// Kept as a list rather than the last value, so that a second callback for one search shows up as
// a size of 2. A test that runs several searches has to clear it between them.
std::vector<UINT16> g_results;
// The completion callback carries nothing but the result, so the results go to a namespace-level
// list instead of the fixture.
void Cb(UINT16 result) {
  g_results.push_back(result);
}

// Holds the database memory and the steps the tests share. A typical run is Start, which ends with
// the first request written, then Request to read that request, AnswerWhole or a hand-built
// response, and Finish, which confirms the disconnection and returns the result. Afterwards the
// database in mem_ can be searched. The helpers keep no state of their own; what they check lives
// in the fake and in g_results.
class SdpClient : public ::testing::Test {
 protected:
  // sdp_init comes after both resets, because the tests then drive the client through the
  // callbacks registered in the fresh fake. The database memory is zeroed too, so no record of an
  // earlier test can be found in it.
  void SetUp() override {
    zivo::fake::Reset();
    sdpfake::Reset();
    sdp_init();
    g_results.clear();
    memset(mem_, 0, sizeof(mem_));
  }
  void TearDown() override {
    // Some tests end with a channel still open, for example the served channel of the loopback
    // test. Its block is released first, so that the buffer count below measures leaks and not
    // unfinished connections.
    for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
      if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
        sdpu_release_ccb(&sdp_cb.ccb[i]);
    // Each GKI buffer taken during the test must have been given back, including those of
    // cancelled and failed searches.
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }

  // The database is laid out in memory the caller owns: a head of type tSDP_DISCOVERY_DB at the
  // start of mem_, with the records stored in the room after it.
  tSDP_DISCOVERY_DB *Db() { return reinterpret_cast<tSDP_DISCOVERY_DB *>(mem_); }

  // Starts a search for one 16-bit UUID and brings its channel up; the first request is sent.
  void Start(bool attr_search, std::vector<UINT16> ids = {}, uint16_t uuid = 0x1101,
             UINT32 len = sizeof(mem_)) {
    tBT_UUID u = {};
    u.len = 2;
    u.uu.uuid16 = uuid;
    // An empty id list means no attribute filter, and the request then asks for the whole range
    // 0x0000 to 0xFFFF. A fatal assertion here leaves only this helper, so the calling test still
    // runs on.
    ASSERT_TRUE(SDP_InitDiscoveryDb(Db(), len, 1, &u, UINT16(ids.size()), ids.data()));
    ASSERT_TRUE(attr_search ? SDP_ServiceSearchAttributeRequest(peer_, Db(), Cb)
                            : SDP_ServiceSearchRequest(peer_, Db(), Cb));
    Connect();
  }
  // Plays the peer's part in opening the channel: the connection is confirmed with result 0, the
  // peer's configuration arrives, and ours is accepted. Both directions of configuration have to
  // be done before the client writes its request.
  static void Connect() {
    g.reg.pL2CA_ConnectCfm_Cb(kClientCid, 0);
    tL2CAP_CFG_INFO peer = {};
    g.reg.pL2CA_ConfigInd_Cb(kClientCid, &peer);
    tL2CAP_CFG_INFO ok = {};
    g.reg.pL2CA_ConfigCfm_Cb(kClientCid, &ok);
  }
  // Takes the written PDU out of the fake as well as parsing it, so a later look at the sent list
  // shows just what was written since.
  static s::ParsedPdu Request() { return s::ParsePdu(sdpfake::TakeSent()); }
  // The search closes its channel; the peer confirms and the result arrives.
  static UINT16 Finish() {
    // The list must hold exactly one request for this channel. A test that searches twice without
    // resetting the fake therefore has to empty disconnect_reqs before the second Finish.
    EXPECT_EQ(g.disconnect_reqs, (std::vector<uint16_t>{kClientCid}));
    g.reg.pL2CA_DisconnectCfm_Cb(kClientCid, 0);
    // A size of 0 means the callback never came, and 2 means the search reported twice. The check
    // does not stop the helper, hence the guard against reading the back of an empty list.
    EXPECT_EQ(g_results.size(), 1u);
    return g_results.empty() ? 0 : g_results.back();
  }
  // An attribute search of 0x1101 answered with the given records, whole: the records stored.
  std::vector<tSDP_DISC_REC *> Stored(const std::vector<Bytes> &records) {
    // Records are found by class 0x1101, so each one passed in needs that UUID in its service
    // class list to be returned. They come back in the order sent, which lets callers match them
    // to their cases by index.
    std::vector<tSDP_DISC_REC *> out;
    Start(true);
    AnswerWhole(records);
    EXPECT_EQ(Finish(), SDP_SUCCESS);
    // Each lookup continues after the record given as the last argument; null starts at the first
    // record.
    for (tSDP_DISC_REC *p = SDP_FindServiceInDb(Db(), 0x1101, nullptr); p != nullptr;
         p = SDP_FindServiceInDb(Db(), 0x1101, p))
      out.push_back(p);
    return out;
  }
  // Answers a search-attribute request with the given records, whole.
  static void AnswerWhole(const std::vector<Bytes> &records) {
    // A search-attribute response (0x07) wraps the records in one outer sequence. An empty list
    // still gives a valid, empty sequence.
    sdpfake::Receive(kClientCid, s::AttrRsp(0x07, 0, s::SeqOf(records), s::NoCont()));
  }

  // The buffer is used as a structure that contains pointers, so it needs their alignment, which a
  // plain byte array would not guarantee.
  alignas(8) UINT8 mem_[4096];
  // Six different bytes, so that a stored address with bytes swapped or shifted would not compare
  // equal.
  BD_ADDR peer_ = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
};

// An attribute list of one record: id, value pairs.
Bytes Rec(std::initializer_list<std::pair<uint16_t, Bytes>> attrs) {
  // Ids and values alternate as plain elements of a single sequence, without a wrapper around each
  // pair; a pair is recognised by position alone.
  std::vector<Bytes> v;
  for (const auto &a : attrs) {
    v.push_back(s::Uint16(a.first));
    v.push_back(a.second);
  }
  return s::SeqOf(v);
}

TEST_F(SdpClient, InitRefusesBadParametersAndLeavesTheBlock) {
  // The limits are tested from both sides: 4 UUIDs or 13 attribute ids are refused, while 3 and 12
  // are accepted further down. A length one byte short of the database head is refused as well.
  tBT_UUID u[4] = {};
  UINT16 ids[13] = {};
  // The pattern reveals a write by a refused call. Checking the parameters has to come before the
  // first change to the caller's memory.
  memset(mem_, 0x5A, sizeof(mem_));
  EXPECT_FALSE(SDP_InitDiscoveryDb(Db(), sizeof(mem_), 4, u, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(Db(), sizeof(mem_), 1, u, 13, ids));
  EXPECT_FALSE(SDP_InitDiscoveryDb(Db(), sizeof(tSDP_DISCOVERY_DB) - 1, 1, u, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(nullptr, sizeof(mem_), 1, u, 0, nullptr));
  for (UINT8 b : mem_)
    ASSERT_EQ(b, 0x5A);
  EXPECT_TRUE(SDP_InitDiscoveryDb(Db(), sizeof(mem_), 3, u, 12, ids));
  // mem_size counts the room left for records, without the head.
  EXPECT_EQ(Db()->mem_size, sizeof(mem_) - sizeof(tSDP_DISCOVERY_DB));
  // Ten bytes cannot hold the database head, so the device-identification search fails before it
  // opens a channel.
  EXPECT_EQ(SDP_DiDiscover(peer_, Db(), 10, Cb), SDP_DI_DISC_FAILED);
}

TEST_F(SdpClient, AttributeIdListsOfRequests) {
  // The first case passes the ids out of order, 9, 1, 4, and expects 1, 4, 9 on the wire, since
  // the list must ascend. Its header 35 09 counts three elements of 3 bytes. The second case has
  // no ids and expects a single 32-bit element, 0A, holding the range 0x0000 to 0xFFFF.
  struct Case {
    std::vector<UINT16> ids;
    Bytes list;
  } cases[] = {
      {{0x0009, 0x0001, 0x0004},
       {0x35, 0x09, 0x09, 0x00, 0x01, 0x09, 0x00, 0x04, 0x09, 0x00, 0x09}},
      {{}, {0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF}},
  };
  for (const Case &c : cases) {
    // Each pass starts from an empty fake and a fresh client, so the disconnect request of the
    // pass before cannot satisfy or upset Finish.
    sdpfake::Reset();
    sdp_init();
    Start(true, c.ids);
    s::ParsedPdu req = Request();
    ASSERT_TRUE(req.ok);
    EXPECT_EQ(req.id, 0x06);
    // Pattern 35 03 19 11 01, maximum 494 (01 EE), the id list, continuation 00.
    Bytes want = s::Cat({{0x35, 0x03, 0x19, 0x11, 0x01, 0x01, 0xEE}, c.list, {0x00}});
    EXPECT_EQ(req.params, want);
    // An empty list is a successful search here, unlike in the two-step search, where no handles
    // give SDP_NO_RECS_MATCH.
    AnswerWhole({});
    EXPECT_EQ(Finish(), SDP_SUCCESS);
    g_results.clear();
  }
}

TEST_F(SdpClient, SearchAttributeStoresRecordsAndTheAccessorsReadThem) {
  Start(true);
  Request();
  // Not built on the Bluetooth Base UUID, so it cannot be shortened and must be stored and
  // compared as 16 bytes.
  uint8_t custom[16] = {0x12, 0x34, 0x56, 0x78, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // The first record sends its UUIDs in 2-, 4- and 16-byte forms to show they are brought to the
  // shortest one. The second holds two elements of impossible size ahead of a good one, to show
  // that the parser steps over their bytes and stays aligned.
  AnswerWhole({
      Rec({{0x0000, s::Uint32(0x00010000)},
           {0x0001, s::Seq({s::Uuid128Base(0x110A), s::Uuid32(0x110B)})},
           {0x0003, s::Uuid128Base(0x12345678)},
           {0x0004, s::Seq({s::Seq({s::Uuid16(0x0100), s::Uint16(0x0019)}),
                            s::Seq({s::Uuid16(0x0019), s::Uint16(0x0103)})})},
           {0x0009, s::Seq({s::Seq({s::Uuid16(0x110D), s::Uint16(0x0104)})})},
           {0x0100, s::Text("Src")}}),
      Rec({{0x0001, s::Seq({s::Uuid128(custom)})},
           {0x0009, s::Seq({s::Seq({s::Uuid16(0x1108)})})},
           {0x0200, Bytes{0x1D, 3, 1, 2, 3}},  // a UUID of 3 bytes: skipped
           {0x0201, Bytes{0x29, 0, 1}},        // a boolean of 2 bytes: skipped
           {0x0202, s::Bool(true)}}),
  });
  ASSERT_EQ(Finish(), SDP_SUCCESS);

  // 0x110A was sent as a 16-byte UUID on the Base UUID, yet the 16-bit lookup has to find it.
  tSDP_DISC_REC *p_rec = SDP_FindServiceInDb(Db(), 0x110A, nullptr);
  ASSERT_NE(p_rec, nullptr);
  EXPECT_EQ(memcmp(p_rec->remote_bd_addr, peer_, 6), 0);
  EXPECT_EQ(SDP_FindServiceInDb(Db(), 0x110B, nullptr), p_rec);  // 4-byte form stored short
  tSDP_DISC_ATTR *p_id = SDP_FindAttributeInRec(p_rec, 0x0003);
  ASSERT_NE(p_id, nullptr);
  EXPECT_EQ(SDP_DISC_ATTR_LEN(p_id->attr_len_type), 4);  // Base UUID above 16 bits: 4 bytes
  EXPECT_EQ(p_id->attr_value.v.u32, 0x12345678u);
  tSDP_DISC_ATTR *p_name = SDP_FindAttributeInRec(p_rec, 0x0100);
  ASSERT_NE(p_name, nullptr);
  EXPECT_STREQ(reinterpret_cast<char *>(p_name->attr_value.v.array), "Src");

  tSDP_PROTOCOL_ELEM elem;
  // 0x0019 occurs twice in this list: as the parameter of the 0x0100 descriptor and as the UUID of
  // the next one. The parameter 0x0103 proves that the lookup matched the UUID.
  ASSERT_TRUE(SDP_FindProtocolListElemInRec(p_rec, 0x0019, &elem));
  EXPECT_EQ(elem.num_params, 1);
  EXPECT_EQ(elem.params[0], 0x0103);
  EXPECT_FALSE(SDP_FindProtocolListElemInRec(p_rec, 0x0003, &elem));
  UINT16 version = 0;
  ASSERT_TRUE(SDP_FindProfileVersionInRec(p_rec, 0x110D, &version));
  EXPECT_EQ(version, 0x0104);
  tBT_UUID first;
  // The first UUID in list order is returned, already in its short form.
  ASSERT_TRUE(SDP_FindServiceUUIDInRec(p_rec, &first));
  EXPECT_EQ(first.len, 2);
  EXPECT_EQ(first.uu.uuid16, 0x110A);

  // A UUID of 0 acts as a wildcard, and the search resumes after p_rec.
  tSDP_DISC_REC *p_rec2 = SDP_FindServiceInDb(Db(), 0, p_rec);
  ASSERT_NE(p_rec2, nullptr);  // any UUID, here a 128-bit one
  tBT_UUID u128 = {};
  u128.len = 16;
  memcpy(u128.uu.uuid128, custom, 16);
  EXPECT_EQ(SDP_FindServiceUUIDInDb(Db(), &u128, nullptr), p_rec2);
  EXPECT_FALSE(SDP_FindProfileVersionInRec(p_rec2, 0x1108, &version));  // UUID is the last
  EXPECT_EQ(SDP_FindAttributeInRec(p_rec2, 0x0200), nullptr);
  EXPECT_EQ(SDP_FindAttributeInRec(p_rec2, 0x0201), nullptr);
  // The attribute after the two skipped ones is present, so a bad size costs only its own
  // attribute and not the rest of the record.
  ASSERT_NE(SDP_FindAttributeInRec(p_rec2, 0x0202), nullptr);
  EXPECT_EQ(SDP_FindAttributeInDb(Db(), 0x0202, nullptr), p_rec2);
  // Continuing after the last record ends the walk with null, which the loops in the other tests
  // rely on.
  EXPECT_EQ(SDP_FindServiceInDb(Db(), 0, p_rec2), nullptr);
}

TEST_F(SdpClient, AdditionalProtocolLists) {
  Start(true);
  Request();
  // One complete protocol list, used in both records: directly inside the attribute in the first,
  // and behind a 16-bit 0x0004 in the second.
  Bytes l2cap_avctp = s::Seq({s::Seq({s::Uuid16(0x0100), s::Uint16(0x001B)}),
                              s::Seq({s::Uuid16(0x0017), s::Uint16(0x0104)})});
  AnswerWhole(
      {Rec({{0x000D, s::Seq({l2cap_avctp})}, {0x0300, s::Seq({s::Uint16(0x0004), s::Uint8(9)})}}),
       Rec({{0x000D, s::Seq({s::Seq({s::Uint16(0x0004), l2cap_avctp})})}})});
  ASSERT_EQ(Finish(), SDP_SUCCESS);
  tSDP_DISC_REC *p_rec = Db()->p_first_rec;
  ASSERT_NE(p_rec, nullptr);
  tSDP_PROTOCOL_ELEM elem;
  ASSERT_TRUE(SDP_FindAddProtoListsElemInRec(p_rec, 0x0017, &elem));
  EXPECT_EQ(elem.num_params, 1);
  EXPECT_EQ(elem.params[0], 0x0104);
  // The ordinary protocol lookup does not look into the additional lists; this record has no
  // 0x0004 attribute of its own.
  EXPECT_FALSE(SDP_FindProtocolListElemInRec(p_rec, 0x0017, &elem));
  // Outside 0x000D an unsigned 0x0004 is a number.
  tSDP_DISC_ATTR *p_other = SDP_FindAttributeInRec(p_rec, 0x0300)->attr_value.v.p_sub_attr;
  EXPECT_EQ(p_other->attr_value.v.u16, 0x0004);
  // The number keeps its neighbour, the 8-bit 9, as a sibling.
  ASSERT_NE(p_other->p_next_attr, nullptr);
  // Inside it, 0x0004 takes the element after it as its child, with attribute id 0x0004.
  tSDP_DISC_ATTR *p_list = SDP_FindAttributeInRec(p_rec->p_next_rec, 0x000D);
  ASSERT_NE(p_list, nullptr);
  tSDP_DISC_ATTR *p_four = p_list->attr_value.v.p_sub_attr->attr_value.v.p_sub_attr;
  ASSERT_NE(p_four, nullptr);
  // The list that followed 0x0004 was moved below it, so no sibling is left at this level.
  EXPECT_EQ(p_four->p_next_attr, nullptr);
  tSDP_DISC_ATTR *p_child = p_four->attr_value.v.p_sub_attr;
  ASSERT_NE(p_child, nullptr);
  EXPECT_EQ(p_child->attr_id, 0x0004);
  EXPECT_EQ(SDP_DISC_ATTR_TYPE(p_child->attr_len_type), DATA_ELE_SEQ_DESC_TYPE);
}

TEST_F(SdpClient, NestingBeyondFourLevelsIsSkipped) {
  Start(true);
  Request();
  // Five wraps around the UUID make sequences at levels 0 to 4, and the sixth in too_deep adds a
  // level 5. The two attributes thus sit on either side of the limit.
  Bytes deep = s::Uuid16(0x1234);
  for (int i = 0; i < 5; i++)
    deep = s::Seq({deep});  // the attribute is level 0; the innermost sequence level 4
  Bytes too_deep = s::Seq({deep});
  AnswerWhole({Rec({{0x0300, deep}, {0x0301, too_deep}, {0x0302, s::Uint8(7)}})});
  ASSERT_EQ(Finish(), SDP_SUCCESS);
  tSDP_DISC_REC *p_rec = Db()->p_first_rec;
  ASSERT_NE(p_rec, nullptr);
  tSDP_DISC_ATTR *p = SDP_FindAttributeInRec(p_rec, 0x0300);
  // Four steps down lead from the attribute at level 0 to the sequence at level 4.
  for (int i = 0; i < 4; i++) {
    ASSERT_NE(p, nullptr);
    p = p->attr_value.v.p_sub_attr;
  }
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->attr_value.v.p_sub_attr, nullptr);  // level 4 still expanded
  p = SDP_FindAttributeInRec(p_rec, 0x0301);
  for (int i = 0; i < 4; i++) {
    ASSERT_NE(p, nullptr);
    p = p->attr_value.v.p_sub_attr;
  }
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->attr_value.v.p_sub_attr, nullptr);  // the level-5 sequence is not linked
  EXPECT_TRUE(zivo::fake::HasTrace("SDP - attr nesting too deep"));
  // Skipping the deep part does not lose the place in the list: the attribute after it is still
  // stored.
  ASSERT_NE(SDP_FindAttributeInRec(p_rec, 0x0302), nullptr);
}

// A list reassembled from pieces may be as large as the caller's database (at least 1000
// bytes): a health search's 3000-byte database takes a 2500-byte list; one byte more than the
// database holds ends the search.
TEST_F(SdpClient, ListInPiecesUpToTheDatabaseSize) {
  // The room is what remains of the 3000 bytes after the head. The last case asks for one byte
  // more than that.
  const UINT32 kHealthDb = 3000, kHealthRoom = kHealthDb - sizeof(tSDP_DISCOVERY_DB);
  struct Case {
    UINT32 db;
    size_t total;
    UINT16 result;
  } cases[] = {{sizeof(mem_), 1000, SDP_SUCCESS},
               {kHealthDb, 2500, SDP_SUCCESS},
               {kHealthDb, kHealthRoom + 1, SDP_INVALID_PDU_SIZE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.db << " " << c.total);
    sdpfake::Reset();
    sdp_init();
    g_results.clear();
    memset(mem_, 0, sizeof(mem_));
    Start(true, {}, 0x1101, c.db);
    Request();
    // One record whose list is exactly c.total bytes: two 3-byte sequence headers, the
    // attribute id, and a text with a 3-byte header.
    Bytes list =
        s::Seq16(s::Seq16(s::Cat({s::Uint16(0x0100), s::Text(std::string(c.total - 12, 'x'))})));
    // Guards the arithmetic of the case: two sequence headers, the id and the text header take 3
    // bytes each, 12 together, so a total of 1000 leaves a text of 988.
    ASSERT_EQ(list.size(), c.total);
    size_t off = 0;
    // Sends the list in pieces of up to 300 bytes. A total of 1000 goes as 300, 300, 300 and 100,
    // with continuation offsets 300, 600 and 900, and no continuation on the last piece.
    while (off < list.size()) {
      size_t len = std::min<size_t>(300, list.size() - off);
      Bytes piece(list.begin() + long(off), list.begin() + long(off + len));
      off += len;
      sdpfake::Receive(kClientCid,
                       s::AttrRsp(0x07, 0, piece, off < list.size() ? s::Cont(off) : s::NoCont()));
      // In the oversized case the client gives up once the pieces no longer fit and closes the
      // channel, so there is no further request to read.
      if (!g.disconnect_reqs.empty())
        break;
      if (off < list.size()) {
        // Until the list is complete the client repeats its request. The last 3 bytes must be the
        // peer's continuation state, returned unchanged.
        s::ParsedPdu next = Request();
        ASSERT_EQ(next.id, 0x06);
        EXPECT_EQ(Bytes(next.params.end() - 3, next.params.end()), s::Cont(uint16_t(off)));
      }
    }
    EXPECT_EQ(Finish(), c.result);
    if (c.result == SDP_SUCCESS) {
      tSDP_DISC_REC *p_rec = SDP_FindAttributeInDb(Db(), 0x0100, nullptr);
      ASSERT_NE(p_rec, nullptr);
      tSDP_DISC_ATTR *p_text = SDP_FindAttributeInRec(p_rec, 0x0100);
      ASSERT_NE(p_text, nullptr);
      // The stored length is compared with the full text, so a piece that was lost or joined twice
      // would show.
      EXPECT_EQ(SDP_DISC_ATTR_LEN(p_text->attr_len_type), c.total - 12);
    }
  }
}

TEST_F(SdpClient, SearchEndsWithTheResultOfWhatWentWrong) {
  Bytes one = s::Seq({Rec({{0x0001, s::Seq({s::Uuid16(0x1101)})}})});
  // A length byte of 17 followed by 17 bytes. The state is complete in the PDU but one byte above
  // the 16 the protocol allows, so the length itself must be refused.
  Bytes cont17(18, 0);
  cont17[0] = 17;
  // Each response breaks one rule and names the result it must give. The 4-byte lengths are chosen
  // with zero low bits: 0x00010000 would become 0 if cut to 16 bits and seem to fit, and 256 would
  // become 0 if cut to 8. The cases ending in SDP_SUCCESS are the counterparts that must still
  // pass, including a nil element, whose next attribute id follows its header byte directly.
  struct Case {
    const char *what;
    Bytes rsp;
    UINT16 result;
  } cases[] = {
      {"error response", s::ErrorRsp(0, 0x0003), SDP_GENERIC_ERROR},
      {"response of the other search", s::ServiceSearchRsp(0, 0, {}, s::NoCont()),
       SDP_GENERIC_ERROR},
      {"continuation of 17 bytes", s::Pdu(0x07, 0, s::Cat({{0x00, 0x02, 0x35, 0x00}, cont17})),
       SDP_INVALID_CONT_STATE},
      {"byte count past the data", s::Pdu(0x07, 0, {0x00, 0x10, 0x35, 0x00, 0x00}),
       SDP_INVALID_PDU_SIZE},
      {"parameter length past the data", Bytes{0x07, 0, 0, 0, 9, 0, 2, 0x35, 0, 0},
       SDP_INVALID_PDU_SIZE},
      {"list that is not a sequence", s::AttrRsp(0x07, 0, s::Uint16(5), s::NoCont()),
       SDP_GENERIC_ERROR},
      {"outer sequence longer than the list",
       s::AttrRsp(0x07, 0, {0x35, 0x05, 0x09, 0, 1}, s::NoCont()), SDP_INVALID_CONT_STATE},
      {"4-byte length past the list",
       s::AttrRsp(0x07, 0, {0x37, 0x00, 0x01, 0x00, 0x00, 0x35, 0x00}, s::NoCont()),
       SDP_INVALID_PDU_SIZE},
      {"4-byte length past a record",
       s::AttrRsp(0x07, 0, {0x35, 0x07, 0x37, 0x00, 0x01, 0x00, 0x00, 0x09, 0x00}, s::NoCont()),
       SDP_INVALID_PDU_SIZE},
      {"4-byte length past a value",
       s::AttrRsp(0x07, 0, s::Seq({s::Seq({s::Uint16(1), Bytes{0x27, 0, 0, 1, 0, 'x'}})}),
                  s::NoCont()),
       SDP_INVALID_PDU_SIZE},
      {"4-byte length that fits",
       s::AttrRsp(0x07, 0, s::Seq({s::Seq({s::Uint16(0x0100), Bytes{0x27, 0, 0, 0, 1, 'x'}})}),
                  s::NoCont()),
       SDP_SUCCESS},
      {"record with a bad attribute id",
       s::AttrRsp(0x07, 0, s::Seq({s::Seq({s::Uint8(1), s::Uint8(2)})}), s::NoCont()), SDP_DB_FULL},
      {"nil value carries no bytes",
       s::AttrRsp(
           0x07, 0,
           s::Seq({s::Seq({s::Uint16(0x0300), Bytes{0x00}, s::Uint16(0x0301), s::Uint8(1)})}),
           s::NoCont()),
       SDP_SUCCESS},
      {"complete", s::AttrRsp(0x07, 0, one, s::NoCont()), SDP_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sdpfake::Reset();
    sdp_init();
    g_results.clear();
    Start(true);
    Request();
    // A single response decides each case. Even after a malformed one the client closes the
    // channel in order and reports through the same path as a success.
    sdpfake::Receive(kClientCid, c.rsp);
    EXPECT_EQ(Finish(), c.result);
  }
}

// The peer reconfigures the channel while our request is out: it is answered and our own
// configuration goes again, and the search goes on without a second request.
TEST_F(SdpClient, ReconfigurationKeepsTheSearch) {
  Start(true);
  // Reading the request also removes it, so the empty sent list checked further down proves that
  // it was not written again.
  EXPECT_EQ(Request().id, 0x06);
  tL2CAP_CFG_INFO cfg = {};
  cfg.mtu_present = TRUE;
  cfg.mtu = 200;
  g.reg.pL2CA_ConfigInd_Cb(kClientCid, &cfg);
  // The first response belongs to the configuration in Connect, the second to this one. The same
  // count applies to the requests below.
  ASSERT_EQ(g.config_rsps.size(), 2u);
  EXPECT_EQ(g.config_rsps[1].result, L2CAP_CFG_OK);
  EXPECT_EQ(g.config_reqs.size(), 2u);
  tL2CAP_CFG_INFO ok = {};
  g.reg.pL2CA_ConfigCfm_Cb(kClientCid, &ok);
  EXPECT_TRUE(g.sent.empty());
  AnswerWhole({Rec({{0x0001, s::Seq({s::Uuid16(0x1101)})}})});
  EXPECT_EQ(Finish(), SDP_SUCCESS);
}

TEST_F(SdpClient, ChannelFailures) {
  // Two different connection results map to the security error, 0x0F has a code of its own, and
  // 0x04 stands for the remaining refusals, reported as a plain connection failure.
  struct Case {
    UINT16 conn_result;
    UINT16 result;
  } cases[] = {{0x05, SDP_SECURITY_ERR},
               {0x06, SDP_SECURITY_ERR},
               {0x0F, SDP_CONN_REJECTED},
               {0x04, SDP_CONN_FAILED}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.conn_result);
    sdpfake::Reset();
    sdp_init();
    g_results.clear();
    tBT_UUID u = {2, {0x1101}};
    ASSERT_TRUE(SDP_InitDiscoveryDb(Db(), sizeof(mem_), 1, &u, 0, nullptr));
    ASSERT_TRUE(SDP_ServiceSearchRequest(peer_, Db(), Cb));
    // The channel never opened, so there is nothing to disconnect and the callback comes within
    // this call.
    g.reg.pL2CA_ConnectCfm_Cb(kClientCid, c.conn_result);
    EXPECT_EQ(g_results, (std::vector<UINT16>{c.result}));
    // The connection block has to be free again, or failed attempts would use up the
    // SDP_MAX_CONNECTIONS blocks.
    EXPECT_EQ(sdpu_find_ccb_by_db(Db()), nullptr);
  }

  // L2CAP refuses the channel: no search and no callback.
  g_results.clear();
  // Channel id 0 is how L2CAP reports that it could not start a connection.
  g.next_cid = 0;
  // The caller learns of the failure from the return value alone. A callback on top of it would
  // report the same search twice.
  EXPECT_FALSE(SDP_ServiceSearchRequest(peer_, Db(), Cb));
  EXPECT_TRUE(g_results.empty());
  g.next_cid = kClientCid;

  // The peer closes in the middle of a search.
  Start(false);
  Request();
  // TRUE means that the peer's disconnection needs a response, which the next check looks for. The
  // result follows without waiting for a confirmation.
  g.reg.pL2CA_DisconnectInd_Cb(kClientCid, TRUE);
  EXPECT_EQ(g.disconnect_rsps, (std::vector<uint16_t>{kClientCid}));
  EXPECT_EQ(g_results, (std::vector<UINT16>{SDP_CONN_FAILED}));

  // No answer within 30 seconds.
  g_results.clear();
  Start(false);
  Request();
  // One second short of the limit nothing may happen; the next step reaches it exactly.
  sdpfake::AdvanceSeconds(29);
  EXPECT_TRUE(g_results.empty());
  sdpfake::AdvanceSeconds(1);
  EXPECT_EQ(g_results, (std::vector<UINT16>{SDP_CONN_FAILED}));

  // Our configuration refused without a mode to retry.
  g_results.clear();
  tBT_UUID u = {2, {0x1101}};
  ASSERT_TRUE(SDP_InitDiscoveryDb(Db(), sizeof(mem_), 1, &u, 0, nullptr));
  ASSERT_TRUE(SDP_ServiceSearchRequest(peer_, Db(), Cb));
  g.reg.pL2CA_ConnectCfm_Cb(kClientCid, 0);
  tL2CAP_CFG_INFO refused = {};
  refused.result = L2CAP_CFG_FAILED_NO_REASON;
  g.reg.pL2CA_ConfigCfm_Cb(kClientCid, &refused);
  // Puts the list into the state Finish compares with, whatever the parts above left in it, so
  // this part rests on the result code.
  g.disconnect_reqs.clear();
  g.disconnect_reqs.push_back(kClientCid);
  EXPECT_EQ(Finish(), SDP_CFG_FAILED);
}

TEST_F(SdpClient, CancelGivesOneCallback) {
  // With no search running on this database there is nothing to cancel, and the call returns
  // FALSE.
  EXPECT_FALSE(SDP_CancelServiceSearch(Db()));
  Start(true);
  Request();
  // The channel is open, so cancelling only starts the disconnection. TRUE promises a callback
  // later, and until then the database still belongs to the search.
  ASSERT_TRUE(SDP_CancelServiceSearch(Db()));
  // A late response is ignored; the result comes with the disconnection.
  AnswerWhole({});
  EXPECT_TRUE(g_results.empty());
  EXPECT_EQ(Finish(), SDP_CANCEL);
  // The callback ended the search, so a second cancel finds none.
  EXPECT_FALSE(SDP_CancelServiceSearch(Db()));

  // While the channel is still being opened the callback comes at once.
  g_results.clear();
  g.disconnect_reqs.clear();
  tBT_UUID u = {2, {0x1101}};
  ASSERT_TRUE(SDP_InitDiscoveryDb(Db(), sizeof(mem_), 1, &u, 0, nullptr));
  ASSERT_TRUE(SDP_ServiceSearchAttributeRequest(peer_, Db(), Cb));
  // No channel has been confirmed yet, so there is no disconnection to wait for and the search
  // ends inside this call.
  ASSERT_TRUE(SDP_CancelServiceSearch(Db()));
  EXPECT_EQ(g_results, (std::vector<UINT16>{SDP_CANCEL}));
  g.reg.pL2CA_ConnectCfm_Cb(kClientCid, 0);  // finds no channel any more
  EXPECT_EQ(g_results.size(), 1u);
}

TEST_F(SdpClient, TwoStepSearchKeepsTwentyOneHandles) {
  Start(false, {0x0001});
  s::ParsedPdu req = Request();
  EXPECT_EQ(req.id, 0x02);
  // The pattern is followed by the maximum record count, 0x0015 or 21, the number of handles a
  // connection block can keep, and an empty continuation state.
  EXPECT_EQ(req.params, (Bytes{0x35, 0x03, 0x19, 0x11, 0x01, 0x00, 0x15, 0x00}));
  std::vector<uint32_t> handles;
  // Nine more handles than the client asked for or can store. The surplus has to be read over, not
  // written behind the array.
  for (uint32_t i = 0; i < 30; i++)
    handles.push_back(0x00010000 + i);
  // 30 handles with a continuation state after them: it is read after the 30th handle.
  sdpfake::Receive(kClientCid, s::ServiceSearchRsp(0, 30, handles, Bytes{0x01, 0x77}));
  req = Request();
  EXPECT_EQ(req.id, 0x02);
  // The state has to be the one after handle 30. A parser that stopped at its 21st handle would
  // pick up handle bytes instead.
  EXPECT_EQ(Bytes(req.params.end() - 2, req.params.end()), (Bytes{0x01, 0x77}));
  // The table is already full, so this extra handle must be dropped without replacing a stored
  // one.
  sdpfake::Receive(kClientCid, s::ServiceSearchRsp(1, 30, {0x00020000}, s::NoCont()));
  tCONN_CB *p_ccb = sdpu_find_ccb_by_db(Db());
  ASSERT_NE(p_ccb, nullptr);
  EXPECT_EQ(p_ccb->num_handles, 21);
  // The last slot holds the 21st handle, 0x00010000 + 20, so the first ones received are kept.
  EXPECT_EQ(p_ccb->handles[20], 0x00010014u);

  // One attribute request per handle; the last answer ends the search.
  for (uint32_t i = 0; i < 21; i++) {
    // Each attribute request (0x04) starts with its 4-byte handle, whose last byte counts up with
    // i.
    req = Request();
    ASSERT_EQ(req.id, 0x04);
    EXPECT_EQ(Bytes(req.params.begin(), req.params.begin() + 4),
              (Bytes{0x00, 0x01, 0x00, uint8_t(i)}));
    // A response to 0x04 carries one attribute list directly, without the outer sequence that a
    // search-attribute response puts around its records.
    sdpfake::Receive(
        kClientCid, s::AttrRsp(0x05, 0, Rec({{0x0001, s::Seq({s::Uuid16(0x1101)})}}), s::NoCont()));
  }
  EXPECT_EQ(Finish(), SDP_SUCCESS);
  int n = 0;
  for (tSDP_DISC_REC *p = SDP_FindServiceInDb(Db(), 0x1101, nullptr); p;
       p = SDP_FindServiceInDb(Db(), 0x1101, p))
    n++;
  // Each handle gave one stored record, and none was asked for twice.
  EXPECT_EQ(n, 21);
}

TEST_F(SdpClient, TwoStepSearchWithoutMatches) {
  Start(false);
  Request();
  sdpfake::Receive(kClientCid, s::ServiceSearchRsp(0, 0, {}, s::NoCont()));
  // With no handles there is nothing to ask attributes for, so the search closes at once with a
  // result of its own.
  EXPECT_EQ(Finish(), SDP_NO_RECS_MATCH);
  g_results.clear();
  g.disconnect_reqs.clear();
  // Fewer handles than the count says.
  Start(false);
  Request();
  Bytes short_rsp = s::ServiceSearchRsp(0, 3, {1, 2}, s::NoCont());
  // The PDU header takes bytes 0 to 4, the total count 5 and 6, and the current count 7 and 8.
  // Byte 8 is therefore the low byte of the count to falsify.
  short_rsp[8] = 3;  // CurrentServiceRecordCount 3, two handles present
  sdpfake::Receive(kClientCid, short_rsp);
  EXPECT_EQ(Finish(), SDP_INVALID_PDU_SIZE);
}

TEST_F(SdpClient, DatabaseFullKeepsTheFirstRecordReadable) {
  Bytes rec = Rec({{0x0001, s::Seq({s::Uuid16(0x1101)})}, {0x0100, s::Text("first record")}});
  // Room for the head, one record of this size and little more.
  UINT32 len = sizeof(tSDP_DISCOVERY_DB) + 200;
  // The shorter length is passed although mem_ is larger, so the limit in force is the one given
  // to SDP_InitDiscoveryDb and an overrun would stay inside the test's own memory.
  Start(true, {}, 0x1101, len);
  Request();
  AnswerWhole({rec, rec, rec});
  // Running out of room is reported as an error, but what was stored before stays linked and can
  // be used.
  EXPECT_EQ(Finish(), SDP_DB_FULL);
  tSDP_DISC_REC *p_rec = SDP_FindServiceInDb(Db(), 0x1101, nullptr);
  ASSERT_NE(p_rec, nullptr);
  tSDP_DISC_ATTR *p_name = SDP_FindAttributeInRec(p_rec, 0x0100);
  ASSERT_NE(p_name, nullptr);
  EXPECT_STREQ(reinterpret_cast<char *>(p_name->attr_value.v.array), "first record");
  // The free pointer may reach the end of the given length but not pass it.
  EXPECT_LE(reinterpret_cast<UINT8 *>(Db()->p_free_mem), mem_ + len);
}

// The client against this stack's own server: PDUs written on the client's channel are
// received on a served channel with a small MTU and the answers go back, so the attribute
// lists arrive in pieces with continuation states.
TEST_F(SdpClient, SearchesTheLocalServerThroughALoopback) {
  // Pass 0 uses the combined search-attribute request, pass 1 a service search followed by one
  // attribute request per handle. Both have to give the same records.
  for (int two_step = 0; two_step < 2; two_step++) {
    SCOPED_TRACE(two_step ? "two-step" : "search-attribute");
    // Nothing closes the served channel of the pass before, so its block is released here before
    // the stack is set up again.
    for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
      if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
        sdpu_release_ccb(&sdp_cb.ccb[i]);
    sdpfake::Reset();
    sdp_init();
    g_results.clear();
    // Records 0 and 2 have class 0x1101 and record 1 has 0x1102. Name letter and profile version
    // follow the index, so the results show which records came back.
    for (int i = 0; i < 3; i++) {
      UINT32 h = SDP_CreateRecord();
      UINT16 cls = i == 1 ? 0x1102 : 0x1101;
      SDP_AddServiceClassIdList(h, 1, &cls);
      std::string name(150, char('a' + i));
      // The length of 151 includes the terminating zero of the 150 letters.
      SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 151, (UINT8 *)name.c_str());
      SDP_AddProfileDescriptorList(h, cls, uint16_t(0x0100 + i));
    }
    constexpr uint16_t kServed = 0x0050;
    BD_ADDR bda = {1, 2, 3, 4, 5, 6};
    g.reg.pL2CA_ConnectInd_Cb(bda, kServed, 1, 7);
    tL2CAP_CFG_INFO cfg = {};
    cfg.mtu_present = TRUE;
    // With at most 100 bytes per PDU, a name of 150 letters cannot arrive in one piece.
    cfg.mtu = 100;
    g.reg.pL2CA_ConfigInd_Cb(kServed, &cfg);
    tL2CAP_CFG_INFO ok = {};
    g.reg.pL2CA_ConfigCfm_Cb(kServed, &ok);

    // The ids are out of order and leave out 0x0000, the record handle, which the check in the
    // result loop then expects to be absent.
    Start(two_step == 0, {0x0100, 0x0009, 0x0001});
    int pdus = 0;
    // Carries each PDU to the other side until neither has anything left to send. The limit of 100
    // ends the test if the two keep answering each other.
    while (!g.sent.empty() && pdus < 100) {
      // The PDU is copied and removed before delivery, because Receive may append the answer to
      // the same list.
      auto [cid, pdu] = g.sent.front();
      g.sent.erase(g.sent.begin());
      sdpfake::Receive(cid == kClientCid ? kServed : kClientCid, pdu);
      pdus++;
    }
    // Without splitting, the combined search would take 2 PDUs and the two-step one 6, so more
    // than 8 shows that continuation was used.
    EXPECT_GT(pdus, 8);
    ASSERT_EQ(Finish(), SDP_SUCCESS);
    int n = 0;
    for (tSDP_DISC_REC *p = SDP_FindServiceInDb(Db(), 0x1101, nullptr); p;
         p = SDP_FindServiceInDb(Db(), 0x1101, p), n++) {
      tSDP_DISC_ATTR *p_name = SDP_FindAttributeInRec(p, 0x0100);
      ASSERT_NE(p_name, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(p_name->attr_value.v.array)),
                std::string(150, char('a' + 2 * n)));
      UINT16 version = 0;
      EXPECT_TRUE(SDP_FindProfileVersionInRec(p, 0x1101, &version));
      // The two matches are records 0 and 2, hence the step of 2: versions 0x0100 and 0x0102, and
      // names of a and c above.
      EXPECT_EQ(version, 0x0100 + 2 * n);
      // Only the wanted attributes came back.
      EXPECT_EQ(SDP_FindAttributeInRec(p, 0x0000), nullptr);
    }
    EXPECT_EQ(n, 2);
    // The server matched the pattern itself, so the record of the other class was never sent.
    EXPECT_EQ(SDP_FindServiceInDb(Db(), 0x1102, nullptr), nullptr);
  }
}

TEST_F(SdpClient, DeviceIdentificationRecords) {
  // No separate database setup is needed: this call prepares the database for UUID 0x1200 and
  // starts a two-step search.
  ASSERT_EQ(SDP_DiDiscover(peer_, Db(), sizeof(mem_), Cb), SDP_SUCCESS);
  Connect();
  s::ParsedPdu req = Request();
  EXPECT_EQ(req.params, (Bytes{0x35, 0x03, 0x19, 0x12, 0x00, 0x00, 0x15, 0x00}));
  sdpfake::Receive(kClientCid, s::ServiceSearchRsp(0, 2, {0x00010000, 0x00010001}, s::NoCont()));
  req = Request();
  // Skips the 4-byte handle and the 2-byte maximum count. What remains asks for all attributes,
  // without a continuation state.
  EXPECT_EQ(Bytes(req.params.begin() + 6, req.params.end()),
            (Bytes{0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF, 0x00}));
  // A complete record with a description of 300 characters, longer than the result field holds,
  // and without a documentation URL.
  Bytes di1 = Rec({{0x0001, s::Seq({s::Uuid16(0x1200)})},
                   {0x0200, s::Uint16(0x0103)},
                   {0x0201, s::Uint16(0x000A)},
                   {0x0202, s::Uint16(0x0B0C)},
                   {0x0203, s::Uint16(0x0102)},
                   {0x0204, s::Bool(true)},
                   {0x0205, s::Uint16(0x0002)},
                   {0x000B, s::Url("http://exe")},
                   {0x0101, s::Text(std::string(300, 'd'))}});
  // The first record arrives in two pieces.
  Bytes first(di1.begin(), di1.begin() + 100), rest(di1.begin() + 100, di1.end());
  sdpfake::Receive(kClientCid, s::AttrRsp(0x05, 0, first, s::Cont(100)));
  req = Request();
  EXPECT_EQ(Bytes(req.params.end() - 3, req.params.end()), s::Cont(100));
  sdpfake::Receive(kClientCid, s::AttrRsp(0x05, 0, rest, s::NoCont()));
  Request();
  sdpfake::Receive(kClientCid,
                   s::AttrRsp(0x05, 0, Rec({{0x0001, s::Seq({s::Uuid16(0x1200)})}}), s::NoCont()));
  ASSERT_EQ(Finish(), SDP_SUCCESS);

  EXPECT_EQ(SDP_GetNumDiRecords(Db()), 2);
  tSDP_DI_GET_RECORD di;
  memset(&di, 0, sizeof(di));
  // Records are numbered from 1, so 0 is out of range, as is 3 further down.
  EXPECT_EQ(SDP_GetDiRecord(0, &di, Db()), SDP_NO_DI_RECORD_FOUND);
  ASSERT_EQ(SDP_GetDiRecord(1, &di, Db()), SDP_SUCCESS);
  EXPECT_EQ(di.spec_id, 0x0103);
  EXPECT_EQ(di.rec.vendor, 0x000A);
  EXPECT_EQ(di.rec.product, 0x0B0C);
  EXPECT_EQ(di.rec.version, 0x0102);
  EXPECT_TRUE(di.rec.primary_record);
  EXPECT_EQ(di.rec.vendor_id_source, 2);
  EXPECT_STREQ(di.rec.client_executable_url, "http://exe");
  // The description is cut to 255 characters and still ends with a zero.
  EXPECT_EQ(std::string(di.rec.service_description), std::string(255, 'd'));
  // A missing text does not make the call fail; it reads as an empty string. Missing numbers do,
  // as the second record shows.
  EXPECT_STREQ(di.rec.documentation_url, "");
  // A pattern other than zero tells a field that was left alone from one that was cleared.
  memset(&di, 0x11, sizeof(di));
  EXPECT_EQ(SDP_GetDiRecord(2, &di, Db()), SDP_ERR_ATTR_NOT_PRESENT);
  EXPECT_STREQ(di.rec.service_description, "");
  EXPECT_EQ(di.rec.vendor, 0x1111);  // missing: left untouched
  EXPECT_EQ(SDP_GetDiRecord(3, &di, Db()), SDP_NO_DI_RECORD_FOUND);
}

// A number of a device-identification record counts only as an unsigned integer of its size
// (16 bits; 8 bits or a boolean for the primary flag). Any other element counts as missing: its
// field is left as it was, never filled from another kind of value (a sequence's value is a
// pointer into the database).
TEST_F(SdpClient, DeviceIdentificationNumbersOfAnotherTypeCountAsMissing) {
  // Several values have the size of the real field and differ in type alone, such as text of two
  // characters or a 16-bit UUID. A check of the length by itself would let them through.
  struct Case {
    const char *what;
    uint16_t id;
    Bytes value;
  } cases[] = {
      {"vendor as a sequence", 0x0201, s::Seq({s::Uint16(0x1234)})},
      {"vendor as a sequence of two bytes", 0x0201, s::Seq({s::Uint8(0x12)})},
      {"product as text", 0x0202, s::Text("ab")},
      {"version as 32 bits", 0x0203, s::Uint32(0x0102)},
      {"specification as 8 bits", 0x0200, s::Uint8(0x01)},
      {"vendor source as a UUID", 0x0205, s::Uuid16(0x0001)},
      {"vendor as a signed integer", 0x0201, Bytes{0x11, 0x00, 0x0A}},
      {"primary as a sequence", 0x0204, s::Seq({s::Bool(true)})},
      {"primary as 16 bits", 0x0204, s::Uint16(1)},
  };
  std::vector<Bytes> records;
  for (const Case &c : cases) {
    // Every case starts from a complete, valid record and has one attribute exchanged, so the
    // error can come from that attribute alone.
    std::vector<std::pair<uint16_t, Bytes>> attrs = {{0x0001, s::Seq({s::Uuid16(0x1200)})},
                                                     {0x0200, s::Uint16(0x0103)},
                                                     {0x0201, s::Uint16(0x000A)},
                                                     {0x0202, s::Uint16(0x0B0C)},
                                                     {0x0203, s::Uint16(0x0102)},
                                                     {0x0204, s::Bool(true)},
                                                     {0x0205, s::Uint16(0x0002)}};
    for (auto &a : attrs)
      if (a.first == c.id)
        a.second = c.value;
    // The pairs are put together at run time, which Rec cannot take because it expects an
    // initializer list.
    std::vector<Bytes> v;
    for (const auto &a : attrs) {
      v.push_back(s::Uint16(a.first));
      v.push_back(a.second);
    }
    records.push_back(s::SeqOf(v));
  }
  Start(true, {}, 0x1200);
  AnswerWhole(records);
  ASSERT_EQ(Finish(), SDP_SUCCESS);
  ASSERT_EQ(SDP_GetNumDiRecords(Db()), UINT8(std::size(cases)));

  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    tSDP_DI_GET_RECORD di;
    memset(&di, 0x11, sizeof(di));
    // Record numbers start at 1, so case i is record i + 1.
    EXPECT_EQ(SDP_GetDiRecord(UINT8(i + 1), &di, Db()), SDP_ERR_ATTR_NOT_PRESENT) << c.what;
    struct {
      uint16_t id;
      unsigned got, good;
    } fields[] = {{0x0200, di.spec_id, 0x0103},       {0x0201, di.rec.vendor, 0x000A},
                  {0x0202, di.rec.product, 0x0B0C},   {0x0203, di.rec.version, 0x0102},
                  {0x0204, di.rec.primary_record, 1}, {0x0205, di.rec.vendor_id_source, 2}};
    for (const auto &f : fields) {
      // The primary flag is a single byte and keeps 0x11; the 16-bit fields keep 0x1111. The
      // fields of the other attributes must be filled in, so one bad element does not stop the
      // rest from being read.
      unsigned untouched = f.id == 0x0204 ? 0x11 : 0x1111;
      EXPECT_EQ(f.got, f.id == c.id ? untouched : f.good) << c.what << " " << std::hex << f.id;
    }
  }
  // The 8-bit primary flag is read as well as the boolean one.
  Bytes primary_u8 = Rec({{0x0001, s::Seq({s::Uuid16(0x1200)})},
                          {0x0200, s::Uint16(0x0103)},
                          {0x0201, s::Uint16(0x000A)},
                          {0x0202, s::Uint16(0x0B0C)},
                          {0x0203, s::Uint16(0x0102)},
                          {0x0204, s::Uint8(1)},
                          {0x0205, s::Uint16(0x0002)}});
  // The second search of this test needs empty result and disconnect lists, because Finish expects
  // one entry in each.
  g_results.clear();
  g.disconnect_reqs.clear();
  memset(mem_, 0, sizeof(mem_));
  Start(true, {}, 0x1200);
  AnswerWhole({primary_u8});
  ASSERT_EQ(Finish(), SDP_SUCCESS);
  tSDP_DI_GET_RECORD di;
  memset(&di, 0, sizeof(di));
  EXPECT_EQ(SDP_GetDiRecord(1, &di, Db()), SDP_SUCCESS);
  EXPECT_TRUE(di.rec.primary_record);
}

// The typed reads of a peer's attribute take a value only from an element of their own type and
// size; every other element reads as absent and leaves the output as it was. Each element as
// the client stored it from the peer's answer.
TEST_F(SdpClient, TypedReadsTakeOnlyTheirOwnElement) {
  // An empty optional means that this read must refuse the element. An 8-bit integer is accepted
  // both as a number and as a flag, while a boolean is accepted as a flag only. The 64-bit number
  // fits none of the reads.
  struct Case {
    const char *what;
    Bytes element;
    std::optional<uint32_t> u8, u16, u32;
    std::optional<bool> flag;
    std::optional<std::string> text;
  } cases[] = {
      {"8-bit unsigned", s::Uint8(0x12), 0x12, {}, {}, true, {}},
      {"8-bit zero", s::Uint8(0), 0, {}, {}, false, {}},
      {"16-bit unsigned", s::Uint16(0x1234), {}, 0x1234, {}, {}, {}},
      {"32-bit unsigned", s::Uint32(0x12345678), {}, {}, 0x12345678, {}, {}},
      {"64-bit unsigned", Bytes{0x0B, 1, 2, 3, 4, 5, 6, 7, 8}, {}, {}, {}, {}, {}},
      {"16-bit signed", Bytes{0x11, 0x12, 0x34}, {}, {}, {}, {}, {}},
      {"8-bit signed", Bytes{0x10, 0x01}, {}, {}, {}, {}, {}},
      {"16-bit UUID", s::Uuid16(0x1234), {}, {}, {}, {}, {}},
      {"boolean", s::Bool(true), {}, {}, {}, true, {}},
      {"text", s::Text("ab"), {}, {}, {}, {}, std::string("ab")},
      {"long text", s::Text(std::string(40, 't')), {}, {}, {}, {}, std::string(40, 't')},
      {"URL", s::Url("u"), {}, {}, {}, {}, std::string("u")},
      {"sequence of a 16-bit number", s::Seq({s::Uint16(0x1234)}), {}, {}, {}, {}, {}},
      {"sequence of an 8-bit number", s::Seq({s::Uint8(0x12)}), {}, {}, {}, {}, {}},
  };
  std::vector<Bytes> records;
  for (const Case &c : cases)
    records.push_back(Rec({{0x0001, s::Seq({s::Uuid16(0x1101)})}, {0x0300, c.element}}));
  std::vector<tSDP_DISC_REC *> stored = Stored(records);
  ASSERT_EQ(stored.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    const tSDP_DISC_ATTR *p_attr = SDP_FindAttributeInRec(stored[i], 0x0300);
    ASSERT_NE(p_attr, nullptr);
    // Every element is read at all three sizes, so a 16-bit value that was widened or narrowed to
    // another size would be caught.
    const std::pair<UINT8, std::optional<uint32_t>> uints[] = {{1, c.u8}, {2, c.u16}, {4, c.u32}};
    for (const auto &u : uints) {
      // The pattern is wider than the smaller values, so a read that set just the low bytes would
      // leave a wrong number behind.
      UINT32 v = 0xA5A5A5A5;
      EXPECT_EQ(sdp_disc_attr_uint(p_attr, u.first, &v), u.second.has_value()) << int(u.first);
      EXPECT_EQ(v, u.second.value_or(0xA5A5A5A5)) << int(u.first);
    }
    // 7 is neither TRUE nor FALSE, so a refused read that wrote either value would show.
    BOOLEAN flag = 7;
    EXPECT_EQ(sdp_disc_attr_bool(p_attr, &flag), c.flag.has_value());
    EXPECT_EQ(flag, c.flag ? BOOLEAN(*c.flag) : 7);
    const char *p_text = nullptr;
    UINT16 len = 0xA5A5;
    EXPECT_EQ(sdp_disc_attr_text(p_attr, &p_text, &len), c.text.has_value());
    // The text is compared by the length returned, not by a terminating zero, so the length itself
    // is checked too.
    if (c.text)
      EXPECT_EQ(std::string(p_text, len), *c.text);
    else
      EXPECT_EQ(len, 0xA5A5);
  }
  UINT32 v = 1;
  // A null attribute, as a failed lookup returns, reads as absent. Callers may pass the result of
  // a lookup on without testing it.
  EXPECT_FALSE(sdp_disc_attr_uint(nullptr, 2, &v));
  EXPECT_EQ(v, 1u);
}

// A protocol descriptor's parameters are the 8- and 16-bit unsigned integers after its UUID: a
// descriptor without one, or with another element there, has none, and its parameter slots
// read 0 rather than what the caller's memory held.
TEST_F(SdpClient, ProtocolParametersAreTheUnsignedNumbersAfterTheUuid) {
  struct Case {
    const char *what;
    Bytes rfcomm;
    UINT16 num_params, first;
  } cases[] = {
      {"8-bit channel", s::Seq({s::Uuid16(0x0003), s::Uint8(5)}), 1, 5},
      {"16-bit channel", s::Seq({s::Uuid16(0x0003), s::Uint16(6)}), 1, 6},
      {"no channel", s::Seq({s::Uuid16(0x0003)}), 0, 0},
      {"text channel", s::Seq({s::Uuid16(0x0003), s::Text("ab")}), 0, 0},
      {"32-bit channel", s::Seq({s::Uuid16(0x0003), s::Uint32(7)}), 0, 0},
      {"sequence channel", s::Seq({s::Uuid16(0x0003), s::Seq({s::Uint8(8)})}), 0, 0},
  };
  std::vector<Bytes> records;
  // The descriptor under test comes second, after one with a UUID and no parameter, so the lookup
  // has to pass over a descriptor that does not match.
  for (const Case &c : cases)
    records.push_back(Rec({{0x0001, s::Seq({s::Uuid16(0x1101)})},
                           {0x0004, s::Seq({s::Seq({s::Uuid16(0x0100)}), c.rfcomm})}}));
  std::vector<tSDP_DISC_REC *> stored = Stored(records);
  ASSERT_EQ(stored.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    tSDP_PROTOCOL_ELEM pe;
    // The zeros expected below must therefore come from the lookup, which clears the parameter
    // slots even when the descriptor has no parameters.
    memset(&pe, 0xA5, sizeof(pe));
    ASSERT_TRUE(SDP_FindProtocolListElemInRec(stored[i], 0x0003, &pe));
    EXPECT_EQ(pe.num_params, c.num_params);
    EXPECT_EQ(pe.params[0], c.first);
    EXPECT_EQ(pe.params[1], 0);
  }
}

}  // namespace
