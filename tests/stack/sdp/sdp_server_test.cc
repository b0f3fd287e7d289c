// The SDP server and its channels: a peer opens PSM 1 through the L2CAP fake, sends requests
// built with the peer helpers, and reads the answers as written to L2CAP.
#include <gtest/gtest.h>

#include <functional>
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

constexpr uint16_t kCid = 0x0041;

class SdpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    sdpfake::Reset();
    sdp_init();
  }
  void TearDown() override {
    for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
      if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
        sdpu_release_ccb(&sdp_cb.ccb[i]);
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }

  // The peer opens a channel and both configurations are accepted.
  static void Open(uint16_t cid, uint16_t mtu = 0) {
    BD_ADDR bda = {1, 2, 3, 4, 5, 6};
    g.reg.pL2CA_ConnectInd_Cb(bda, cid, 1, 7);
    tL2CAP_CFG_INFO cfg = {};
    if (mtu != 0) {
      cfg.mtu_present = TRUE;
      cfg.mtu = mtu;
    }
    g.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
    tL2CAP_CFG_INFO ok = {};
    g.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
  }
  static s::ParsedPdu Ask(const Bytes &req, uint16_t cid = kCid) {
    sdpfake::Receive(cid, req);
    EXPECT_EQ(g.sent.size(), 1u);
    return s::ParsePdu(sdpfake::TakeSent());
  }
  // A record with the given service class and extra attributes.
  static UINT32 Record(uint16_t service_class) {
    UINT32 h = SDP_CreateRecord();
    SDP_AddServiceClassIdList(h, 1, &service_class);
    return h;
  }
  static void AddText(UINT32 h, uint16_t id, size_t len, char fill = 't') {
    std::string v(len, fill);
    SDP_AddAttribute(h, id, TEXT_STR_DESC_TYPE, (UINT32)len, (UINT8 *)v.data());
  }
  // Fetches a whole attribute list piece by piece; the request is rebuilt with each state.
  template <typename MakeReq>
  static Bytes FetchAll(MakeReq make, int *pieces, size_t max_piece) {
    Bytes all, cont = s::NoCont();
    *pieces = 0;
    for (int i = 0; i < 50; i++) {
      s::AttrRspPiece piece = s::ParseAttrRsp(Ask(make(uint16_t(i), cont)));
      EXPECT_TRUE(piece.ok);
      if (!piece.ok)
        break;
      EXPECT_LE(piece.list.size(), max_piece);
      all.insert(all.end(), piece.list.begin(), piece.list.end());
      (*pieces)++;
      if (piece.cont.empty())
        break;
      cont = Bytes{uint8_t(piece.cont.size())};
      cont.insert(cont.end(), piece.cont.begin(), piece.cont.end());
    }
    return all;
  }
};

TEST_F(SdpServer, ChannelIsAcceptedAndConfiguredForMtu510) {
  BD_ADDR bda = {1, 2, 3, 4, 5, 6};
  g.reg.pL2CA_ConnectInd_Cb(bda, kCid, 1, 7);
  ASSERT_EQ(g.connect_rsps, (std::vector<uint16_t>{0}));
  ASSERT_EQ(g.config_reqs.size(), 1u);
  EXPECT_TRUE(g.config_reqs[0].mtu_present);
  EXPECT_EQ(g.config_reqs[0].mtu, 510);
  EXPECT_TRUE(g.config_reqs[0].flush_to_present);
  EXPECT_EQ(g.config_reqs[0].flush_to, 0xFFFF);
  EXPECT_FALSE(g.config_reqs[0].fcr_present);

  // Enhanced retransmission is refused with basic mode; the retry in basic mode connects.
  tL2CAP_CFG_INFO ertm = {};
  ertm.fcr_present = TRUE;
  ertm.fcr.mode = L2CAP_FCR_ERTM_MODE;
  g.reg.pL2CA_ConfigInd_Cb(kCid, &ertm);
  ASSERT_EQ(g.config_rsps.size(), 1u);
  EXPECT_EQ(g.config_rsps[0].result, L2CAP_CFG_UNACCEPTABLE_PARAMS);
  EXPECT_TRUE(g.config_rsps[0].fcr_present);
  EXPECT_EQ(g.config_rsps[0].fcr.mode, L2CAP_FCR_BASIC_MODE);
  tL2CAP_CFG_INFO ok = {};
  g.reg.pL2CA_ConfigCfm_Cb(kCid, &ok);
  EXPECT_EQ(sdpu_find_ccb_by_cid(kCid)->con_state, SDP_STATE_CFG_SETUP);

  tL2CAP_CFG_INFO basic = {};
  basic.fcr_present = TRUE;
  basic.fcr.mode = L2CAP_FCR_BASIC_MODE;
  basic.mtu_present = TRUE;
  basic.mtu = 672;
  g.reg.pL2CA_ConfigInd_Cb(kCid, &basic);
  ASSERT_EQ(g.config_rsps.size(), 2u);
  EXPECT_EQ(g.config_rsps[1].result, L2CAP_CFG_OK);
  EXPECT_FALSE(g.config_rsps[1].mtu_present);
  EXPECT_FALSE(g.config_rsps[1].flush_to_present);
  EXPECT_FALSE(g.config_rsps[1].fcr_present);
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(kCid);
  EXPECT_EQ(p_ccb->con_state, SDP_STATE_CONNECTED);
  EXPECT_EQ(p_ccb->rem_mtu_size, 510);
}

TEST_F(SdpServer, PeerMtuIsCutTo510) {
  struct Case {
    uint16_t mtu, want;
  } cases[] = {{1024, 510}, {100, 100}, {0, 510}};
  uint16_t cid = 0x0050;
  for (const Case &c : cases) {
    Open(cid, c.mtu);
    EXPECT_EQ(sdpu_find_ccb_by_cid(cid)->rem_mtu_size, c.want) << c.mtu;
    cid++;
  }
}

TEST_F(SdpServer, FourChannelsAtMostAFifthGoesUnanswered) {
  for (uint16_t cid = 0x0040; cid < 0x0044; cid++)
    Open(cid);
  BD_ADDR bda = {9, 9, 9, 9, 9, 9};
  g.reg.pL2CA_ConnectInd_Cb(bda, 0x0050, 1, 8);
  EXPECT_EQ(g.connect_rsps.size(), 4u);
  EXPECT_EQ(sdpu_find_ccb_by_cid(0x0050), nullptr);
  // A search cannot start either.
  tSDP_DISCOVERY_DB db;
  EXPECT_FALSE(SDP_ServiceSearchAttributeRequest(bda, &db, nullptr));
}

TEST_F(SdpServer, IdleChannelClosesThirtySecondsAfterTheLastRequest) {
  Record(0x1101);
  Open(kCid);
  sdpfake::AdvanceSeconds(20);
  Ask(s::ServiceSearchReq(1, s::Seq({s::Uuid16(0x1101)}), 5, s::NoCont()));
  sdpfake::AdvanceSeconds(29);
  EXPECT_TRUE(g.disconnect_reqs.empty());
  sdpfake::AdvanceSeconds(1);
  EXPECT_EQ(g.disconnect_reqs, (std::vector<uint16_t>{kCid}));
  EXPECT_EQ(sdpu_find_ccb_by_cid(kCid), nullptr);
  // The confirmation that follows finds no channel.
  g.reg.pL2CA_DisconnectCfm_Cb(kCid, 0);
}

TEST_F(SdpServer, ErrorResponsesKeepTheChannel) {
  UINT32 h = Record(0x1101);
  Open(kCid);
  std::vector<Bytes> uuids15, uuids16;
  for (int i = 0; i < 16; i++)
    (i < 15 ? uuids15 : uuids16).push_back(s::Uuid16(0x1101));
  uuids16.insert(uuids16.begin(), uuids15.begin(), uuids15.end());
  Bytes all = s::Seq({s::AttrRange(0, 0xFFFF)});
  Bytes ssr = s::ServiceSearchReq(9, s::Seq({s::Uuid16(0x1101)}), 5, s::NoCont());
  Bytes truncated(ssr.begin(), ssr.end() - 1);
  truncated[4]--;  // the parameter length still matches the data: the state's byte is missing
  Bytes long_len = ssr;
  long_len[4]++;  // parameters run past the received data

  struct Case {
    const char *what;
    Bytes req;
    int code;  // -1: a regular response
  } cases[] = {
      {"PDU 0x03 sent to the server", s::ServiceSearchRsp(1, 0, {}, s::NoCont()), 0x0003},
      {"unknown PDU 0x20", s::Pdu(0x20, 1, {}), 0x0003},
      {"parameter length past the data", long_len, 0x0004},
      {"header cut short", Bytes{0x02, 0x00}, 0x0004},
      {"unknown handle", s::ServiceAttrReq(1, 0x00020000, 100, all, s::NoCont()), 0x0002},
      {"handle cut short", s::Pdu(0x04, 1, {0x00, 0x01}), 0x0002},
      {"16 UUIDs", s::ServiceSearchReq(1, s::SeqOf(uuids16), 5, s::NoCont()), 0x0003},
      {"15 UUIDs", s::ServiceSearchReq(1, s::SeqOf(uuids15), 5, s::NoCont()), -1},
      {"empty pattern", s::ServiceSearchReq(1, s::Seq({}), 5, s::NoCont()), 0x0003},
      {"pattern of a non-UUID", s::ServiceSearchReq(1, s::Seq({s::Uint16(1)}), 5, s::NoCont()),
       0x0003},
      {"3-byte UUID",
       s::ServiceSearchReq(1, Bytes{0x35, 0x05, 0x1D, 0x03, 1, 2, 3}, 5, s::NoCont()), 0x0003},
      {"continuation never sent",
       s::ServiceSearchReq(1, s::Seq({s::Uuid16(0x1101)}), 5, Bytes{0x02, 0x00, 0x10}), 0x0005},
      {"attribute continuation never sent",
       s::ServiceAttrReq(1, h, 100, all, Bytes{0x02, 0x00, 0x10}), 0x0005},
      {"continuation state cut short",
       s::Pdu(0x02, 1, s::Cat({s::Seq({s::Uuid16(0x1101)}), Bytes{0, 5, 0x02, 0x00}})), 0x0005},
      {"continuation state missing", truncated, 0x0003},
      {"empty attribute list", s::ServiceAttrReq(1, h, 100, s::Seq({}), s::NoCont()), 0x0003},
      {"attribute list past the data",
       s::Pdu(0x04, 1, s::Cat({{0, 1, 0, 0, 0, 100}, {0x35, 0x09}, s::AttrId(1)})), 0x0003},
      {"4-byte length past the data",
       s::ServiceSearchReq(1, Bytes{0x37, 0x00, 0x01, 0x00, 0x03, 0x19, 0x11, 0x01}, 5,
                           s::NoCont()),
       0x0003},
      {"maximum missing", s::Pdu(0x06, 1, s::Seq({s::Uuid16(0x1101)})), 0x0003},
      // An empty text after a range: its length octet 00 must not pass for the state.
      {"foreign element in the attribute list",
       s::ServiceAttrReq(1, h, 100, s::Seq({s::AttrRange(0, 0xFFFF), s::Text("")}), s::NoCont()),
       0x0003},
      {"attribute byte count 6", s::ServiceAttrReq(1, h, 6, all, s::NoCont()), 0x0003},
      {"search attribute byte count 0",
       s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(0x1101)}), 0, all, s::NoCont()), 0x0003},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    s::ParsedPdu rsp = Ask(c.req);
    ASSERT_TRUE(rsp.ok);
    if (c.code < 0) {
      EXPECT_NE(rsp.id, 0x01);
      continue;
    }
    EXPECT_EQ(s::ErrorCode(rsp), c.code);
    EXPECT_EQ(rsp.params.size(), 2u);
    if (c.req.size() >= 3) {
      EXPECT_EQ(rsp.tid, uint16_t(c.req[1] << 8 | c.req[2]));
    }
  }
  EXPECT_TRUE(g.disconnect_reqs.empty());
  EXPECT_EQ(sdpu_find_ccb_by_cid(kCid)->con_state, SDP_STATE_CONNECTED);
}

TEST_F(SdpServer, SearchAttributeAnswersTheSampleRecord) {
  Record(0x1101);
  Open(kCid);
  s::ParsedPdu rsp =
      Ask(s::ServiceSearchAttrReq(0x0042, s::Seq({s::Uuid16(0x1101)}), 0xFFFF,
                                  s::Seq({s::AttrRange(0x0000, 0xFFFF)}), s::NoCont()));
  EXPECT_EQ(rsp.id, 0x07);
  EXPECT_EQ(rsp.tid, 0x0042);
  EXPECT_EQ(rsp.params,
            (Bytes{0x00, 0x15, 0x35, 0x13, 0x36, 0x00, 0x10, 0x09, 0x00, 0x00, 0x0A, 0x00,
                   0x01, 0x00, 0x00, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x01, 0x00}));

  // A pattern that matches nothing: an empty list.
  rsp = Ask(s::ServiceSearchAttrReq(1, s::Seq({s::Uuid16(0x1102)}), 0xFFFF,
                                    s::Seq({s::AttrRange(0x0000, 0xFFFF)}), s::NoCont()));
  EXPECT_EQ(rsp.params, (Bytes{0x00, 0x02, 0x35, 0x00, 0x00}));
}

TEST_F(SdpServer, UuidFormsMatchEachOther) {
  UINT32 h16 = Record(0x1101);
  UINT32 h128 = SDP_CreateRecord();
  Bytes u128 = s::Uuid128Base(0x1102);
  SDP_AddAttribute(h128, 0x0001, DATA_ELE_SEQ_DESC_TYPE, (UINT32)u128.size(), u128.data());
  Open(kCid);
  struct Case {
    const char *what;
    Bytes uuid;
    uint32_t handle;
  } cases[] = {
      {"4-byte against 16-bit", s::Uuid32(0x1101), h16},
      {"128-bit against 16-bit", s::Uuid128Base(0x1101), h16},
      {"16-bit against 128-bit", s::Uuid16(0x1102), h128},
      {"4-byte against 128-bit", s::Uuid32(0x1102), h128},
      {"4-byte above 16 bits", s::Uuid32(0x00011101), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    s::SearchRsp r =
        s::ParseSearchRsp(Ask(s::ServiceSearchReq(1, s::Seq({c.uuid}), 10, s::NoCont())));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.handles, c.handle ? std::vector<uint32_t>{c.handle} : std::vector<uint32_t>{});
  }
}

TEST_F(SdpServer, ServiceSearchInPiecesOfThePeerMtu) {
  for (int i = 0; i < 28; i++)
    Record(i % 7 == 6 ? 0x1102 : 0x1101);  // 24 match, of which the first 20 are wanted
  Open(kCid, 48);
  Bytes pattern = s::Seq({s::Uuid16(0x1101)});
  std::vector<uint32_t> all;
  Bytes cont = s::NoCont();
  std::vector<Bytes> conts;
  for (int i = 0; i < 3; i++) {
    s::SearchRsp r = s::ParseSearchRsp(Ask(s::ServiceSearchReq(uint16_t(i), pattern, 20, cont)));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.total, 20);
    EXPECT_EQ(r.handles.size(), i < 2 ? 9u : 2u);
    all.insert(all.end(), r.handles.begin(), r.handles.end());
    conts.push_back(r.cont);
    cont = Bytes{uint8_t(r.cont.size())};
    cont.insert(cont.end(), r.cont.begin(), r.cont.end());
  }
  EXPECT_EQ(conts, (std::vector<Bytes>{{0x00, 0x09}, {0x00, 0x12}, {}}));
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front(), 0x00010000u);
  EXPECT_EQ(all.back(), 0x00010016u);

  // Resuming at an offset other than the last one sent, or with another request, is refused.
  Ask(s::ServiceSearchReq(1, pattern, 20, s::NoCont()));
  EXPECT_EQ(s::ErrorCode(Ask(s::ServiceSearchReq(2, pattern, 20, s::Cont(0x0012)))), 5);
  EXPECT_EQ(s::ErrorCode(Ask(s::ServiceSearchReq(2, pattern, 21, s::Cont(0x0009)))), 5);
  EXPECT_EQ(
      s::ErrorCode(Ask(s::ServiceSearchReq(2, s::Seq({s::Uuid16(0x1102)}), 20, s::Cont(0x0009)))),
      5);
  EXPECT_TRUE(s::ParseSearchRsp(Ask(s::ServiceSearchReq(3, pattern, 20, s::Cont(0x0009)))).ok);

  // A maximum of 0 gives both counts 0.
  s::SearchRsp none = s::ParseSearchRsp(Ask(s::ServiceSearchReq(4, pattern, 0, s::NoCont())));
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.total, 0);
  EXPECT_TRUE(none.handles.empty());
  EXPECT_TRUE(none.cont.empty());
}

TEST_F(SdpServer, AttributeListsInPiecesJoinToTheListSentWhole) {
  struct Case {
    const char *what;
    size_t text_len;
    uint8_t outer;
  } cases[] = {{"200-octet list", 170, 0x35}, {"300-octet list", 270, 0x36}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SDP_DeleteRecord(0);
    for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
      if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
        sdpu_release_ccb(&sdp_cb.ccb[i]);
    UINT32 h = Record(0x1101);
    // Several text attributes that are each shorter than a piece.
    for (uint16_t id = 0; id < 3; id++)
      AddText(h, uint16_t(0x0100 + id), c.text_len / 3, char('a' + id));
    Open(kCid);
    Bytes ids = s::Seq({s::AttrRange(0x0000, 0xFFFF)});
    Bytes pattern = s::Seq({s::Uuid16(0x1101)});

    int pieces;
    Bytes whole =
        FetchAll([&](uint16_t tid,
                     const Bytes &cont) { return s::ServiceAttrReq(tid, h, 0xFFFF, ids, cont); },
                 &pieces, 500);
    EXPECT_EQ(pieces, 1);
    Bytes split = FetchAll(
        [&](uint16_t tid, const Bytes &cont) { return s::ServiceAttrReq(tid, h, 100, ids, cont); },
        &pieces, 100);
    EXPECT_GT(pieces, 2);
    EXPECT_EQ(split, whole);
    s::Element e;
    ASSERT_TRUE(s::ParseWhole(whole, &e));
    EXPECT_EQ(e.header, c.outer);
    EXPECT_EQ(s::FindAttr(e, 0x0101)->value, Bytes(c.text_len / 3, 'b'));

    Bytes ssa_whole = FetchAll(
        [&](uint16_t tid, const Bytes &cont) {
          return s::ServiceSearchAttrReq(tid, pattern, 0xFFFF, ids, cont);
        },
        &pieces, 500);
    Bytes ssa_split = FetchAll(
        [&](uint16_t tid, const Bytes &cont) {
          return s::ServiceSearchAttrReq(tid, pattern, 100, ids, cont);
        },
        &pieces, 100);
    EXPECT_EQ(ssa_split, ssa_whole);
    ASSERT_TRUE(s::ParseWhole(ssa_whole, &e));
    ASSERT_EQ(e.children.size(), 1u);
    EXPECT_EQ(e.children[0].header, 0x36);
  }
}

TEST_F(SdpServer, SearchAttributeOverManyRecordsInPieces) {
  // Records of several sizes, one matching record without the wanted attributes.
  for (int i = 0; i < 6; i++) {
    UINT32 h = Record(0x1101);
    if (i != 2)
      AddText(h, 0x0100, size_t(20 + 37 * i), char('A' + i));
  }
  Open(kCid, 60);
  Bytes pattern = s::Seq({s::Uuid16(0x1101)});
  Bytes ids = s::Seq({s::AttrId(0x0100), s::AttrRange(0x0300, 0x0400)});
  int pieces;
  Bytes whole = FetchAll(
      [&](uint16_t tid, const Bytes &cont) {
        return s::ServiceSearchAttrReq(tid, pattern, 0xFFFF, ids, cont);
      },
      &pieces, 50);
  EXPECT_GT(pieces, 5);
  s::Element e;
  ASSERT_TRUE(s::ParseWhole(whole, &e));
  ASSERT_EQ(e.children.size(), 5u);  // the record without 0x0100 is left out
  for (size_t i = 0; i < e.children.size(); i++) {
    const s::Element *name = s::FindAttr(e.children[i], 0x0100);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->value[0], 'A' + (i < 2 ? i : i + 1));
  }
  // Changing the attribute list mid-series is refused.
  Bytes first = Ask(s::ServiceSearchAttrReq(1, pattern, 20, ids, s::NoCont())).params;
  EXPECT_EQ(s::ErrorCode(Ask(
                s::ServiceSearchAttrReq(2, pattern, 20, s::Seq({s::AttrId(0x0100)}), s::Cont(20)))),
            5);
  EXPECT_EQ(s::ErrorCode(Ask(s::ServiceSearchAttrReq(2, pattern, 21, ids, s::Cont(20)))), 5);
  EXPECT_TRUE(s::ParseAttrRsp(Ask(s::ServiceSearchAttrReq(3, pattern, 20, ids, s::Cont(20)))).ok);
}

TEST_F(SdpServer, EntriesThatDoNotFit) {
  UINT32 h = Record(0x1101);
  AddText(h, 0x0100, 195);  // an entry of 200 bytes
  AddText(h, 0x0101, 294);  // an entry of 300 bytes
  Open(kCid);
  // 200 bytes do not fit the first 100: they are split over two pieces.
  int pieces;
  Bytes ids = s::Seq({s::AttrId(0x0100)});
  Bytes list = FetchAll(
      [&](uint16_t tid, const Bytes &cont) { return s::ServiceAttrReq(tid, h, 100, ids, cont); },
      &pieces, 100);
  EXPECT_EQ(pieces, 3);
  s::Element e;
  ASSERT_TRUE(s::ParseWhole(list, &e));
  EXPECT_EQ(s::FindAttr(e, 0x0100)->value, Bytes(195, 't'));
  // 300 bytes are never split: insufficient resources.
  s::ParsedPdu rsp = Ask(s::ServiceAttrReq(1, h, 100, s::Seq({s::AttrId(0x0101)}), s::NoCont()));
  EXPECT_EQ(s::ErrorCode(rsp), 6);
  // The 300-byte entry fits whole in the 500 the MTU allows.
  list = FetchAll(
      [&](uint16_t tid, const Bytes &cont) {
        return s::ServiceAttrReq(tid, h, 0xFFFF, s::Seq({s::AttrId(0x0101)}), cont);
      },
      &pieces, 500);
  EXPECT_EQ(pieces, 1);
}

// A record changed while one of its entries is half sent: the continuation is refused with
// 0x0005 (the rest would not join to what was declared), whether the value shrank or grew too
// big to split; the peer starts again and gets the new value whole.
TEST_F(SdpServer, EntryChangedBetweenPieces) {
  UINT32 h = Record(0x1101);
  Open(kCid);
  Bytes ids = s::Seq({s::AttrId(0x0100)});
  for (size_t new_len : {10, 300}) {
    SCOPED_TRACE(new_len);
    AddText(h, 0x0100, 195);
    s::AttrRspPiece first = s::ParseAttrRsp(Ask(s::ServiceAttrReq(1, h, 100, ids, s::NoCont())));
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(first.cont.size(), 2u);
    AddText(h, 0x0100, new_len, 'n');
    Bytes cont = s::Cat({{0x02}, first.cont});
    EXPECT_EQ(s::ErrorCode(Ask(s::ServiceAttrReq(2, h, 100, ids, cont))), 5);
  }
  int pieces;
  Bytes list = FetchAll(
      [&](uint16_t tid, const Bytes &cont) { return s::ServiceAttrReq(tid, h, 400, ids, cont); },
      &pieces, 400);
  s::Element e;
  ASSERT_TRUE(s::ParseWhole(list, &e));
  EXPECT_EQ(s::FindAttr(e, 0x0100)->value, Bytes(300, 'n'));
}

// A record the peer already received is withdrawn between two pieces (the slots of the later
// records move down): the continuation is refused with 0x0005, for a search of attributes and
// for a search of handles alike, and the series started again gives every record still there,
// in a list that parses whole.
TEST_F(SdpServer, ARecordWithdrawnBetweenPiecesEndsTheSeries) {
  std::vector<UINT32> recs;
  for (int i = 0; i < 3; i++) {
    recs.push_back(Record(0x1101));
    AddText(recs.back(), 0x0100, 30, char('A' + i));
  }
  for (int i = 0; i < 9; i++)
    Record(0x1101);
  Open(kCid, 48);
  Bytes pattern = s::Seq({s::Uuid16(0x1101)});
  Bytes ids = s::Seq({s::AttrId(0x0100)});
  s::AttrRspPiece first =
      s::ParseAttrRsp(Ask(s::ServiceSearchAttrReq(1, pattern, 50, ids, s::NoCont())));
  ASSERT_TRUE(first.ok);
  ASSERT_EQ(first.cont.size(), 2u);
  ASSERT_TRUE(SDP_DeleteRecord(recs[0]));
  EXPECT_EQ(
      s::ErrorCode(Ask(s::ServiceSearchAttrReq(2, pattern, 50, ids, s::Cat({{0x02}, first.cont})))),
      5);
  int pieces;
  Bytes whole = FetchAll(
      [&](uint16_t tid, const Bytes &cont) {
        return s::ServiceSearchAttrReq(tid, pattern, 50, ids, cont);
      },
      &pieces, 50);
  s::Element e;
  ASSERT_TRUE(s::ParseWhole(whole, &e));
  ASSERT_EQ(e.children.size(), 2u);
  EXPECT_EQ(s::FindAttr(e.children[0], 0x0100)->value, Bytes(30, 'B'));
  EXPECT_EQ(s::FindAttr(e.children[1], 0x0100)->value, Bytes(30, 'C'));

  s::SearchRsp handles = s::ParseSearchRsp(Ask(s::ServiceSearchReq(3, pattern, 20, s::NoCont())));
  ASSERT_TRUE(handles.ok);
  ASSERT_EQ(handles.cont.size(), 2u);
  ASSERT_TRUE(SDP_DeleteRecord(recs[1]));
  EXPECT_EQ(s::ErrorCode(Ask(s::ServiceSearchReq(4, pattern, 20, s::Cat({{0x02}, handles.cont})))),
            5);
}

// A continuation state is taken only as the server gave it, for the request it was given
// for: any other is refused with 0x0005 and the answer holds the error code and nothing else,
// so no byte beyond the response (nor of another one) is ever sent.
TEST_F(SdpServer, ContinuationStatesThatDoNotMatchAreRefused) {
  UINT32 h = Record(0x1101);
  UINT32 other = Record(0x110A);
  AddText(h, 0x0100, 195);
  Open(kCid);
  Bytes ids = s::Seq({s::AttrId(0x0100)});
  Bytes pattern = s::Seq({s::Uuid16(0x1101)});
  auto first = [&]() {
    s::AttrRspPiece p = s::ParseAttrRsp(Ask(s::ServiceAttrReq(1, h, 100, ids, s::NoCont())));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.cont.size(), 2u);
    return p.cont.size() == 2 ? uint16_t(p.cont[0] << 8 | p.cont[1]) : uint16_t(0);
  };
  auto state = [](uint16_t off) { return Bytes{0x02, uint8_t(off >> 8), uint8_t(off)}; };
  struct Case {
    const char *what;
    std::function<Bytes(uint16_t)> next;  // the request that follows a first piece
  } cases[] = {
      {"offset past the response",
       [&](uint16_t) { return s::ServiceAttrReq(2, h, 100, ids, state(0x7FFF)); }},
      {"offset behind the one given",
       [&](uint16_t off) { return s::ServiceAttrReq(2, h, 100, ids, state(uint16_t(off - 1))); }},
      {"offset beyond the one given",
       [&](uint16_t off) { return s::ServiceAttrReq(2, h, 100, ids, state(uint16_t(off + 1))); }},
      {"another record",
       [&](uint16_t off) { return s::ServiceAttrReq(2, other, 100, ids, state(off)); }},
      {"other attributes",
       [&](uint16_t off) {
         return s::ServiceAttrReq(2, h, 100, s::Seq({s::AttrId(0x0001)}), state(off));
       }},
      {"another kind of request",
       [&](uint16_t off) { return s::ServiceSearchAttrReq(2, pattern, 100, ids, state(off)); }},
      {"a service search",
       [&](uint16_t off) { return s::ServiceSearchReq(2, pattern, 5, state(off)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t off = first();
    s::ParsedPdu rsp = Ask(c.next(off));
    ASSERT_TRUE(rsp.ok);
    EXPECT_EQ(s::ErrorCode(rsp), 0x0005);
    EXPECT_EQ(rsp.params.size(), 2u);
  }

  // The state of a finished series is not taken again.
  uint16_t off = first(), used = 0;
  for (int i = 0; i < 10 && off != 0; i++) {
    s::AttrRspPiece p = s::ParseAttrRsp(Ask(s::ServiceAttrReq(2, h, 100, ids, state(off))));
    ASSERT_TRUE(p.ok);
    used = off;
    off = p.cont.size() == 2 ? uint16_t(p.cont[0] << 8 | p.cont[1]) : uint16_t(0);
  }
  ASSERT_EQ(off, 0);
  s::ParsedPdu again = Ask(s::ServiceAttrReq(3, h, 100, ids, state(used)));
  EXPECT_EQ(s::ErrorCode(again), 0x0005);
  EXPECT_EQ(again.params.size(), 2u);
}

TEST_F(SdpServer, MaximumByteCountIsBoundedByTheMtu) {
  UINT32 h = Record(0x1101);
  for (uint16_t id = 0; id < 4; id++)
    AddText(h, uint16_t(0x0100 + id), 200);
  Open(kCid);
  s::AttrRspPiece piece = s::ParseAttrRsp(
      Ask(s::ServiceAttrReq(1, h, 0xFFFF, s::Seq({s::AttrRange(0, 0xFFFF)}), s::NoCont())));
  ASSERT_TRUE(piece.ok);
  EXPECT_EQ(piece.byte_count, 500);
  EXPECT_EQ(piece.cont, (Bytes{0x01, 0xF4}));
}

// The smallest byte count a peer may ask for still moves every piece forward.
TEST_F(SdpServer, ByteCountOfSevenFetchesTheWholeList) {
  Record(0x1101);
  Open(kCid);
  Bytes pattern = s::Seq({s::Uuid16(0x1101)});
  Bytes ids = s::Seq({s::AttrRange(0, 0xFFFF)});
  int pieces;
  Bytes list = FetchAll(
      [&](uint16_t tid, const Bytes &cont) {
        return s::ServiceSearchAttrReq(tid, pattern, 7, ids, cont);
      },
      &pieces, 7);
  EXPECT_EQ(list, (Bytes{0x35, 0x13, 0x36, 0x00, 0x10, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x01,
                         0x00, 0x00, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x01}));
  EXPECT_EQ(pieces, 4);
}

// The peer raises its MTU on the open channel: the scratch buffer of the earlier series is too
// small for the new limit. A series under way stays within that buffer; a new one takes a
// buffer of the new MTU.
TEST_F(SdpServer, ReconfiguredMtuNeverOutgrowsTheScratchBuffer) {
  UINT32 h = Record(0x1101);
  for (uint16_t id = 0; id < 4; id++)
    AddText(h, uint16_t(0x0100 + id), 200);
  Open(kCid, 48);
  Bytes all = s::Seq({s::AttrRange(0, 0xFFFF)});
  s::AttrRspPiece first = s::ParseAttrRsp(Ask(s::ServiceAttrReq(1, h, 0xFFFF, all, s::NoCont())));
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.list.size(), 38u);

  tL2CAP_CFG_INFO cfg = {};
  cfg.mtu_present = TRUE;
  cfg.mtu = 510;
  g.reg.pL2CA_ConfigInd_Cb(kCid, &cfg);
  ASSERT_EQ(g.config_rsps.size(), 2u);
  EXPECT_EQ(g.config_rsps[1].result, L2CAP_CFG_OK);
  EXPECT_EQ(g.config_reqs.size(), 2u);  // ours again, so that L2CAP reopens the channel
  EXPECT_EQ(g.config_reqs.back().mtu, 510);
  tL2CAP_CFG_INFO ok = {};
  g.reg.pL2CA_ConfigCfm_Cb(kCid, &ok);
  tCONN_CB *p_ccb = sdpu_find_ccb_by_cid(kCid);
  ASSERT_NE(p_ccb, nullptr);
  EXPECT_EQ(p_ccb->con_state, SDP_STATE_CONNECTED);
  EXPECT_EQ(p_ccb->rem_mtu_size, 510);

  s::AttrRspPiece next = s::ParseAttrRsp(Ask(s::ServiceAttrReq(2, h, 0xFFFF, all, s::Cont(38))));
  ASSERT_TRUE(next.ok);
  EXPECT_LE(next.list.size(), 48u);
  EXPECT_EQ(next.byte_count, next.list.size());
  for (int i = 0; i < 2; i++) {
    s::AttrRspPiece again =
        s::ParseAttrRsp(Ask(s::ServiceAttrReq(uint16_t(3 + i), h, 0xFFFF, all, s::NoCont())));
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.byte_count, 500);
    EXPECT_EQ(again.cont, (Bytes{0x01, 0xF4}));
    EXPECT_EQ(Bytes(again.list.begin(), again.list.begin() + 38), first.list);
  }
}

}  // namespace
