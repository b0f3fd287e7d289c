// The initiator machine over the real OBEX engine: the connection without or with a service
// search (RFCOMM or L2CAP by the record's version), one search at a time, puts and their
// responses, an abort that meets an outstanding request, a listing over three responses, and
// a pull the server fails midway.
#include <cstring>

#include "bip_fixture.h"

using namespace biptest;
using namespace obxpeer;

namespace {

// Drives the initiator through its public calls while the test plays the remote server. A step is
// a BIP_ call, Run to let the stack act, Written to take out what it sent, then PeerSends and Run
// for the answer, and Take for the owner's events. Requests need a connected channel, which
// Connected provides, leaving the port and the server's state in members for the packets that
// follow. Tests of the search answer it through the recorded `sdp` instead.
class BipIni : public BipFixture {
 protected:
  // A nonzero channel connects at once; zero for both channel and PSM makes the layer search
  // first. A failed ASSERT leaves only this helper, and the test body goes on.
  void Start(UINT8 inst, tBIP_SERVICE svc, UINT8 scn, UINT16 psm = 0) {
    tBIP_START_IR_MSG m = {};
    m.service = svc;
    m.p_cback = Record;
    bdcpy(m.bd_addr, peer_addr);
    m.scn = scn;
    m.psm = psm;
    ASSERT_EQ(BIP_StartInitiator(inst, &m), BIP_SUCCESS);
    Run();
  }
  /* Started on channel 5 and connected: the peer's server answered OK. */
  void Connected(tBIP_SERVICE svc) {
    Start(0, svc, 5);
    port = ClPort(bip_cb.initr[0].cl_cb);
    ASSERT_NE(port, 0);
    // Takes the connect request out, so later counts of written packets start from zero.
    Written(port);
    // The server model must see a connect request before it answers; it gets the prebuilt one, not
    // the bytes the stack wrote.
    server.OnConnectReq(client_connect);
    obxtest::PeerSends(port, server.ConnectRsp(kOk, {HdrBytes(kWho, {})}));
    Run();
    ASSERT_EQ(Take(BIP_IP_CON_EVT).size(), 1u);
    // Drops the start event, so tests see only what their own requests cause.
    events.clear();
  }
  uint16_t port = 0;
  Server server{8192};
  Bytes client_connect = ConnectReq(8153);
};

TEST_F(BipIni, AGivenChannelConnectsWithoutASearch) {
  Start(0, BIP_SERVICE_PUSH, 5);
  EXPECT_FALSE(sdp.asked);
  ASSERT_EQ(Take(BIP_IP_START_EVT).size(), 1u);
  port = ClPort(bip_cb.initr[0].cl_cb);
  ASSERT_NE(port, 0);
  EXPECT_EQ(obxtest::Port(port).scn, 5);
  std::vector<Bytes> sent = Written(port);
  ASSERT_EQ(sent.size(), 1u);
  Parsed c = Parse(sent[0], Kind::kConnect);
  ASSERT_NE(c.Find(kTarget), nullptr);
  EXPECT_EQ(c.Find(kTarget)->value, (Bytes{0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7, 0x9E,
                                           0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E}));
  obxtest::PeerSends(port, server.ConnectRsp(kOk));
  Run();
  std::vector<Ev> con = Take(BIP_IP_CON_EVT);
  ASSERT_EQ(con.size(), 1u);
  EXPECT_EQ(con[0].status, BIP_SUCCESS);
  EXPECT_TRUE(con[0].has_data);
}

TEST_F(BipIni, TheRecordsVersionChoosesTheTransport) {
  struct Case {
    UINT16 version;
    UINT8 scn;
    UINT16 psm;
    bool l2cap;
  } cases[] = {{0x0102, 7, 0x1003, true}, {0x0100, 7, 0, false}};
  for (const Case &c : cases) {
    // Each case needs a fresh stack, so the fixture is set up and torn down by hand inside the
    // loop, besides the framework's own calls.
    SetUp();
    Start(0, BIP_SERVICE_PUSH, 0);
    ASSERT_TRUE(sdp.asked);
    EXPECT_EQ(sdp.uuid, 0x111B);
    EXPECT_EQ(sdp.attrs, (std::vector<UINT16>{0x0001, 0x0004, 0x0009, 0x0100, 0x0200, 0x0310,
                                              0x0311, 0x0312, 0x0313}));
    std::vector<DiscAttr> attrs = {{0x0312, UINT_DESC_TYPE, 0x0F, {}}};
    // Both records carry RFCOMM channel 7. The 0x0102 record also has a PSM, and the connection
    // must go there and not to the channel.
    if (c.psm != 0)
      attrs.push_back({0x0200, UINT_DESC_TYPE, c.psm, {}});
    AddDiscRecord(sdp.p_db, 0x111B, c.scn, c.version, attrs);
    // The record must be in the database before this call, since it tells the layer that the
    // search is complete.
    sdp.p_cb(SDP_SUCCESS);
    Run();
    std::vector<Ev> res = Take(BIP_IP_SDP_RESULT_EVT);
    ASSERT_EQ(res.size(), 1u) << c.version;
    EXPECT_EQ(res[0].status, BIP_SUCCESS);
    if (c.l2cap) {
      ASSERT_EQ(obxtest::l2c.connect_reqs.size(), 1u);
      EXPECT_EQ(obxtest::l2c.connect_reqs[0].first, c.psm);
      EXPECT_NE(obx_cl_get_cb(bip_cb.initr[0].cl_cb.o_hdl)->srm, 0) << "single response mode";
    } else {
      EXPECT_TRUE(obxtest::l2c.connect_reqs.empty());
      ASSERT_NE(ClPort(bip_cb.initr[0].cl_cb), 0);
      EXPECT_EQ(obxtest::Port(ClPort(bip_cb.initr[0].cl_cb)).scn, c.scn);
    }
    TearDown();
  }
}

TEST_F(BipIni, ARecordWithoutAQualifyingFeatureIsNotTaken) {
  Start(0, BIP_SERVICE_PUSH, 0);
  // The class matches and a channel is given, but the record has only 0x0311 and lacks the 0x0312
  // used above. The search itself succeeds; it is the layer that turns the record down.
  AddDiscRecord(sdp.p_db, 0x111B, 7, 0x0100, {{0x0311, UINT_DESC_TYPE, 0x0001, {}}});
  sdp.p_cb(SDP_SUCCESS);
  Run();
  std::vector<Ev> res = Take(BIP_IP_SDP_RESULT_EVT);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0].status, BIP_ERROR);
  EXPECT_EQ(res[0].text, "Service not found");
  EXPECT_EQ(bip_cb.initr[0].cl_cb.state, 0);
}

TEST_F(BipIni, OneSearchAtATime) {
  Start(0, BIP_SERVICE_PUSH, 0);
  ASSERT_EQ(sdp.count, 1);
  // The call itself is accepted, since Start checks for BIP_SUCCESS; the refusal comes later as an
  // event on instance 1. The first search stays unanswered and is cancelled by TearDown.
  Start(1, BIP_SERVICE_PUSH, 0);
  EXPECT_EQ(sdp.count, 1);
  std::vector<Ev> err = Take(BIP_IP_API_ERR_EVT);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].inst, 1);
  EXPECT_EQ(err[0].text, "SDP DB busy");
  EXPECT_EQ(err[0].status, BIP_RESOURCES);
  EXPECT_EQ(bip_cb.initr[1].cl_cb.state, 0);
}

tBIP_PUT_IMAGE_REQ PutReq() {
  tBIP_PUT_IMAGE_REQ req = {};
  strcpy((char *)req.desc.encoding, "JPEG");
  req.desc.pixel = {640, 480, 0, 0};
  // Must agree with the 100 bytes the tests store under the path in `obj`.
  req.desc.size = 100;
  strcpy((char *)req.iname, "a.jpg");
  strcpy((char *)req.obj, "/pics/a.jpg");
  return req;
}

TEST_F(BipIni, APartialContentAnswerCarriesTheImageHandle) {
  Connected(BIP_SERVICE_PUSH);
  fs.files["/pics/a.jpg"] = Bytes(100, 0x55);
  tBIP_PUT_IMAGE_REQ req = PutReq();
  ASSERT_EQ(BIP_PutRequest(0, 4, BIP_OP_PUT_IMAGE, &req), BIP_SUCCESS);
  Run();
  std::vector<Bytes> sent = Written(port);
  ASSERT_EQ(sent.size(), 1u);
  Parsed p = Parse(sent[0]);
  // The 100 bytes fit in one packet, so the first put is also the final one and carries its data
  // as End of Body.
  EXPECT_EQ(p.code, kPut | kFinal);
  ASSERT_NE(p.Find(0x71), nullptr);
  EXPECT_EQ(std::string(p.Find(0x71)->value.begin(), p.Find(0x71)->value.end()),
            "<image-descriptor version=\"1.0\">\n<image encoding=\"JPEG\" pixel=\"640*480\" "
            "size=\"100\"/>\n</image-descriptor>\n");
  ASSERT_NE(p.Find(kEndOfBody), nullptr);
  EXPECT_EQ(p.Find(kEndOfBody)->value, Bytes(100, 0x55));
  std::string hdl;
  // The handle is copied inside the callback because the event's data pointer is cleared
  // afterwards.
  on_event = [&hdl](const Ev &e) {
    tBIP_PUT_RSP_EVT *r = (tBIP_PUT_RSP_EVT *)e.p;
    if (e.evt == BIP_IP_PUT_RSP_EVT && r != nullptr && r->p_img_hdl != nullptr)
      hdl = (const char *)r->p_img_hdl;
  };
  // 0xA6 is Partial Content with the final bit. The image has been taken, so the put still counts
  // as a success.
  obxtest::PeerSends(port, server.Rsp(0xA6, {HdrUnicode(0x30, u"1000001")}));
  Run();
  std::vector<Ev> put = Take(BIP_IP_PUT_RSP_EVT);
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].status, BIP_SUCCESS);
  EXPECT_EQ(hdl, "1000001");
  EXPECT_TRUE(fs.fds.empty());
}

TEST_F(BipIni, AnAbortMeetingAnOutstandingPutAnsweredOkReportsStatus5) {
  Connected(BIP_SERVICE_PUSH);
  fs.files["/pics/a.jpg"] = Bytes(100, 0x55);
  tBIP_PUT_IMAGE_REQ req = PutReq();
  ASSERT_EQ(BIP_PutRequest(0, 4, BIP_OP_PUT_IMAGE, &req), BIP_SUCCESS);
  Run();
  ASSERT_EQ(Written(port).size(), 1u);
  // OBEX allows one outstanding request, so the abort is accepted here but held back until the put
  // is answered.
  ASSERT_EQ(BIP_AbortRequest(0, 4), BIP_SUCCESS);
  Run();
  EXPECT_TRUE(Written(port).empty()) << "the abort waits for the response";
  obxtest::PeerSends(port, server.Rsp(kOk));
  Run();
  std::vector<Ev> ab = Take(BIP_IP_ABORT_RSP_EVT);
  ASSERT_EQ(ab.size(), 1u);
  // The OK shows that the put had finished before the abort could go out. The owner hears of this
  // once, as a failed abort, and gets no put response.
  EXPECT_EQ(ab[0].status, BIP_OBEX_FAILURE);
  EXPECT_TRUE(Take(BIP_IP_PUT_RSP_EVT).empty());
}

TEST_F(BipIni, AListingInThreeResponsesGivesThreeEventsThenTheEnd) {
  Connected(BIP_SERVICE_PULL);
  tBIP_IMG_LIST_REQ req = {};
  req.nb_ret_hdl = 10;
  ASSERT_EQ(BIP_GetRequest(0, 4, BIP_OP_GET_IMG_LIST, &req), BIP_SUCCESS);
  Run();
  std::vector<Bytes> sent = Written(port);
  ASSERT_EQ(sent.size(), 1u);
  Parsed g = Parse(sent[0]);
  ASSERT_NE(g.Find(kAppParams), nullptr);
  // The count of 10 becomes 01 02 00 0A. The offset and the third parameter are zero but are sent
  // all the same.
  EXPECT_EQ(g.Find(kAppParams)->value,
            (Bytes{0x01, 0x02, 0x00, 0x0A, 0x02, 0x02, 0x00, 0x00, 0x03, 0x01, 0x00}));
  std::vector<std::string> handles;
  on_event = [&handles](const Ev &e) {
    if (e.evt != BIP_IP_GET_LIST_EVT || e.p == nullptr)
      return;
    tBIP_LIST_RSP_EVT *l = (tBIP_LIST_RSP_EVT *)e.p;
    for (UINT8 i = 0; i < l->list.num_list; i++)
      handles.push_back((const char *)l->list.list[i].handle);
  };
  // The second image element is split between the first two pieces, after "<ima", so the parser
  // must carry its state from one response to the next for 1000002 to come out.
  const char *pieces[] = {"<images-listing version=\"1.0\">\n<image handle=\"1000001\"/>\n<ima",
                          "ge handle=\"1000002\"/>\n",
                          "<image handle=\"1000003\"/>\n</images-listing>\n"};
  for (int i = 0; i < 3; i++) {
    std::string t = pieces[i];
    Bytes body(t.begin(), t.end());
    std::vector<Bytes> hdrs;
    // Only the first response tells the number of handles, here 3.
    if (i == 0)
      hdrs.push_back(HdrTriplets(kAppParams, {{1, {0, 3}}}));
    hdrs.push_back(HdrBytes(i == 2 ? kEndOfBody : kBody, body));
    obxtest::PeerSends(port, server.Rsp(i == 2 ? kOk : kContinue, hdrs));
    Run();
    if (i < 2) {
      ASSERT_EQ(Written(port).size(), 1u) << "the next request goes out";
    }
  }
  EXPECT_EQ(Take(BIP_IP_GET_LIST_EVT).size(), 3u);
  EXPECT_EQ(handles, (std::vector<std::string>{"1000001", "1000002", "1000003"}));
  std::vector<Ev> fin = Take(BIP_IP_GET_FINAL_EVT);
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(bip_cb.initr[0].cl_cb.b_op, BIP_OP_NONE);
}

// An image or thumbnail pull the server gives up after a first piece (Continue with a body,
// then a failure) ends failed: the owner hears GET_FINAL with a failure status, the file is
// closed holding only the first piece, and the channel takes the next operation.
TEST_F(BipIni, APullTheServerFailsMidwayEndsFailed) {
  Connected(BIP_SERVICE_PULL);
  const struct {
    // Both cases run on the same connection, so the second also shows that the channel accepts an
    // operation after a failed one.
    tBIP_OP op;
    UINT8 failure;
  } cases[] = {{BIP_OP_GET_IMG, 0xD0}, {BIP_OP_GET_THUMB, 0xC4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.op);
    // A new store for each case, so the count of closed files starts at zero and the first case's
    // piece is gone.
    fs = FakeFs();
    tBIP_GET_IMG_REQ img = {};
    tBIP_GET_THUMB_REQ thumb = {};
    strcpy((char *)img.hdl, "1000001");
    strcpy((char *)img.temp, "/pull/part.jpg");
    strcpy((char *)thumb.hdl, "1000001");
    strcpy((char *)thumb.temp, "/pull/part.jpg");
    void *p_req = c.op == BIP_OP_GET_IMG ? (void *)&img : (void *)&thumb;
    ASSERT_EQ(BIP_GetRequest(0, 4, c.op, p_req), BIP_SUCCESS);
    Run();
    ASSERT_EQ(Written(port).size(), 1u);
    obxtest::PeerSends(port, server.Rsp(kContinue, {HdrBytes(kBody, Bytes(100, 0x5A))}));
    Run();
    ASSERT_EQ(Written(port).size(), 1u) << "the next piece is asked for";
    // The failure comes without a body, so the file must keep exactly the 100 bytes of the first
    // piece.
    obxtest::PeerSends(port, server.Rsp(c.failure, {}));
    Run();
    std::vector<Ev> fin = Take(BIP_IP_GET_FINAL_EVT);
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_EQ(fin[0].status, BIP_OBEX_FAILURE);
    EXPECT_EQ(bip_cb.initr[0].cl_cb.b_op, BIP_OP_NONE);
    EXPECT_EQ(fs.closed.size(), 1u);
    EXPECT_EQ(fs.files["/pull/part.jpg"], Bytes(100, 0x5A));
    events.clear();
  }
}

}  // namespace
