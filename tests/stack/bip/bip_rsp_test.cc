// The responder machine over the real OBEX engine and the fake port pair: connects by target,
// put and get requests turned into events, the owner's answers on the wire, files streamed from
// the fake store, partial images, aborts during a file read, get status and set path.
#include <cstring>

#include "bip_fixture.h"

using namespace biptest;
using namespace obxpeer;

namespace {

// The terminating zero is part of the header value and counts in its length.
Bytes TypeHdr(const std::string &t) {
  Bytes v(t.begin(), t.end());
  v.push_back(0);
  return HdrBytes(kType, v);
}

class BipRsp : public BipFixture {
 protected:
  /* The responder of instance 0 started without a record. */
  void StartResponder(tBIP_FEATURE_FLAGS features, tBIP_FUNCTION_FLAGS functions) {
    // Zeroed first, so the parameters not named here are zero. The instance is 0, the same one
    // that Connect, ServeImage and the tests address.
    tBIP_START_RP_MSG m = {};
    m.p_cback = Record;
    m.sdp.functions = functions;
    m.sdp.features = features;
    m.sdp.scn = 5;
    m.sdp.skip_sdp = TRUE;
    ASSERT_EQ(BIP_StartResponder(0, &m), BIP_SUCCESS);
    Run();
    ASSERT_EQ(Take(BIP_RP_START_EVT).size(), 1u);
    // Known after the start has run; Connect and the Send calls of the tests go through this port.
    port = SrPort(bip_cb.rspdr[0].sr_cb);
    ASSERT_NE(port, 0);
  }
  /* The peer connects with `target`: the Connect response. */
  Bytes Connect(const Bytes &target) {
    // The transport comes up first, then the OBEX Connect is sent over it with the wanted service
    // in its Target header.
    obxtest::PeerConnects(port, peer_addr);
    std::vector<Bytes> r = Send(port, client.Connect({HdrBytes(kTarget, target)}));
    // Anything but exactly one answer gives an empty result, which fails the code checks of the
    // callers that parse it.
    if (r.size() != 1)
      return {};
    // The client model sees the response before it builds the next request.
    client.OnConnectRsp(r[0]);
    return r[0];
  }
  /* Answers every get-image request with `file`. */
  void ServeImage(const std::string &file) {
    // The file name is captured by value because the handler runs long after this function has
    // returned. The answer is given from inside the event itself, so a Get sent later is served
    // within its own Send. Setting `on_event` again replaces this handler.
    on_event = [file](const Ev &e) {
      if (e.evt == BIP_RP_GET_IMG_EVT) {
        tBIP_GET_OBJ_RSP rsp = {};
        strcpy((char *)rsp.obj, file.c_str());
        rsp.rsp = OBX_RSP_OK;
        BIP_GetResponse(0, BIP_RP_HANDLE, BIP_OP_GET_IMG, &rsp);
      }
    };
  }
  uint16_t port = 0;
  Client client{8192};
};

// The refusal test below sends the same target to a responder with other features. Here the pull
// feature offers cover art, so the Connect succeeds, the Who header repeats the target, and the
// instance reports the chosen service.
TEST_F(BipRsp, TheTargetChoosesTheServiceByTheOfferedFeatures) {
  StartResponder(BIP_FT_IMG_PULL, 0x01C0);
  Bytes rsp = Connect(kCoverArtTarget);
  Parsed p = Parse(rsp, Kind::kConnect);
  EXPECT_EQ(p.code, kOk);
  ASSERT_NE(p.Find(kWho), nullptr);
  EXPECT_EQ(p.Find(kWho)->value, kCoverArtTarget);
  std::vector<Ev> con = Take(BIP_RP_CON_EVT);
  ASSERT_EQ(con.size(), 1u);
  EXPECT_EQ(BIP_CheckService(0, BIP_RP_HANDLE), BIP_SERVICE_COVER_ART);
}

// The refusal is made without the owner: the peer gets 0xD3 and no connection event is raised.
TEST_F(BipRsp, ACoverArtConnectToAPrinterIsRefused) {
  StartResponder(BIP_FT_ADV_IMG_PRINT, 0x10801);
  EXPECT_EQ(Parse(Connect(kCoverArtTarget), Kind::kConnect).code, 0xD3);
  EXPECT_TRUE(Take(BIP_RP_CON_EVT).empty());
}

// Three ways to fail on one connection. A Put without a Type is a bad request, a Put of a known
// type outside the offered functions is forbidden, and a Get of an unknown type is again a bad
// request. The owner hears of no image put, and the connection stays usable between the attempts.
TEST_F(BipRsp, PutsWithoutATypeOrOfAFunctionNotOfferedAreRefused) {
  StartResponder(BIP_FT_IMG_PULL, 0x01C0);
  Connect(kCoverArtTarget);
  std::vector<Bytes> r = Send(port, client.Put(true, {HdrText(kName, "a.jpg")}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], kBadRequest);
  r = Send(port, client.Put(true, {TypeHdr("x-bt/img-img"), HdrText(kName, "a.jpg")}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], kForbidden);
  r = Send(port, client.Get(true, {TypeHdr("x-bt/img-nothing")}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], kBadRequest);
  EXPECT_TRUE(Take(BIP_RP_PUT_IMG_EVT).empty());
}

TEST_F(BipRsp, AnImageLargerThanAPacketGoesInTwoResponses) {
  StartResponder(BIP_FT_IMG_PULL, 0x01C0);
  Connect(kCoverArtTarget);
  Bytes img(10000);
  // The pattern runs through all 256 byte values before repeating, since 7 is odd. Bytes lost,
  // doubled or swapped at the packet boundary thus show up in the comparison.
  for (size_t i = 0; i < img.size(); i++)
    img[i] = (uint8_t)(i * 7);
  fs.files["/img/cover.jpg"] = img;
  ServeImage("/img/cover.jpg");
  std::vector<Bytes> r =
      Send(port, client.Get(true, {TypeHdr("x-bt/img-img"), HdrUnicode(0x30, u"1000001")}));
  std::vector<Ev> ev = Take(BIP_RP_GET_IMG_EVT);
  // Two requests from the peer, one question to the owner: the second Get is served from the file
  // that is already open.
  ASSERT_EQ(ev.size(), 1u);
  ASSERT_EQ(r.size(), 1u);
  Parsed first = Parse(r[0]);
  EXPECT_EQ(first.code, kContinue);
  ASSERT_NE(first.Find(kLength), nullptr);
  // 0x2710 is 10000, the size of the whole image and not of the part in this packet.
  EXPECT_EQ(first.Find(kLength)->value, (Bytes{0x00, 0x00, 0x27, 0x10}));
  ASSERT_NE(first.Find(kBody), nullptr);
  Bytes got = first.Find(kBody)->value;
  EXPECT_LE(r[0].size(), 8192u);
  // A Get without headers asks for the rest. The response code OK and the End of Body header mark
  // the last part.
  r = Send(port, client.Get(true, {}));
  ASSERT_EQ(r.size(), 1u);
  Parsed second = Parse(r[0]);
  EXPECT_EQ(second.code, kOk);
  ASSERT_NE(second.Find(kEndOfBody), nullptr);
  const Bytes &rest = second.Find(kEndOfBody)->value;
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, img);
  // The owner is told once that the object has gone out completely.
  EXPECT_EQ(Take(BIP_RP_GET_FINAL_EVT).size(), 1u);
  EXPECT_EQ(fs.fds.size(), 0u) << "the file is closed";
}

TEST_F(BipRsp, AnImageTheOwnerCannotOpenIsNotFound) {
  StartResponder(BIP_FT_IMG_PULL, 0x01C0);
  Connect(kCoverArtTarget);
  // The owner agrees to the request, but the store has no such file. The failure is found on
  // opening: the peer gets Not Found and the owner an error event with a text.
  ServeImage("/img/missing.jpg");
  std::vector<Bytes> r = Send(port, client.Get(true, {TypeHdr("x-bt/img-img")}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], kNotFound);
  std::vector<Ev> err = Take(BIP_RP_API_ERR_EVT);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].text, "Can not open the file");
}

TEST_F(BipRsp, AnAbortDuringAFileReadIsAnsweredAfterTheRead) {
  StartResponder(BIP_FT_IMG_PULL, 0x01C0);
  Connect(kCoverArtTarget);
  fs.files["/img/cover.jpg"] = Bytes(3000, 1);
  ServeImage("/img/cover.jpg");
  // Holds the read back, so the Get stays without an answer while one read is outstanding.
  fs.defer_read = true;
  EXPECT_TRUE(Send(port, client.Get(true, {TypeHdr("x-bt/img-img")})).empty());
  ASSERT_EQ(fs.reads.size(), 1u);
  std::string name;
  // Replaces the handler of ServeImage, which has done its work by now. `name` may be captured by
  // reference because the event comes within this test. The abort event carries the name of the
  // file that was being sent.
  on_event = [&name](const Ev &e) {
    if (e.evt == BIP_RP_ABORT_EVT && e.p != nullptr)
      name = (const char *)e.p;
  };
  EXPECT_TRUE(Send(port, client.Abort()).empty()) << "nothing until the read answers";
  // Completing the held read lets the pending abort go on: the peer gets its OK, the owner one
  // abort event, and the file is closed.
  AnswerRead();
  Run();
  std::vector<Bytes> r = Written(port);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back(), Response(kOk)); /* any Continue still owed goes first */
  EXPECT_EQ(Take(BIP_RP_ABORT_EVT).size(), 1u);
  EXPECT_EQ(name, "/img/cover.jpg");
  EXPECT_EQ(fs.fds.size(), 0u);
}

// The peer gets an OK, and the owner is told of a disconnect although the peer sent a SetPath.
TEST_F(BipRsp, SetPathIsAnsweredLikeADisconnect) {
  StartResponder(BIP_FT_IMG_PULL, 0x01C0);
  Connect(kCoverArtTarget);
  std::vector<Bytes> r = Send(port, client.SetPath(0x02, {HdrText(kName, "x")}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], kOk);
  EXPECT_EQ(Take(BIP_RP_DISC_EVT).size(), 1u);
}

TEST_F(BipRsp, GetStatusFollowsTheReferencedObjectsConnection) {
  StartResponder(BIP_FT_ADV_IMG_PRINT, 0x10801);
  Connect(kPrintTarget);
  // The owner gives the same code 0 whatever the state, so the different answers below come from
  // `ref_reqd` alone.
  on_event = [](const Ev &e) {
    if (e.evt == BIP_RP_GET_STATUS_EVT) {
      UINT8 code = 0;
      BIP_GetResponse(0, BIP_RP_HANDLE, BIP_OP_GET_STATUS, &code);
    }
  };
  struct Case {
    tBIP_REF_REQD ref;
    uint8_t want;
  } cases[] = {{BIP_REF_NULL, 0xCC}, {BIP_REF_RCVD, kContinue}, {BIP_REF_DISCD, kOk}};
  for (const Case &c : cases) {
    // The state is set directly instead of being reached through a second connection. With no
    // referenced-object connection the answer is 0xCC, with one received it is Continue, and with
    // one that has ended it is OK.
    bip_cb.rspdr[0].ref_reqd = c.ref;
    std::vector<Bytes> r = Send(port, client.Get(true, {TypeHdr("x-bt/img-status")}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], c.want) << (int)c.ref;
    if (c.want == kContinue) {
      // the job still runs: the next status request of the peer is asked again
      bip_cb.rspdr[0].ref_reqd = BIP_REF_DISCD;
      // This Get carries no Type: it continues the status request left open by the Continue, and
      // it is answered from the state as it now stands.
      r = Send(port, client.Get(true, {}));
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0][0], kOk);
    }
  }
  // An answered final status puts the state back, ready for another job.
  EXPECT_EQ(bip_cb.rspdr[0].ref_reqd, BIP_REF_NULL);
}

/* The secondary server of instance 0 for referenced objects. */
class BipRefObj : public BipRsp {
 protected:
  // This server belongs to the initiator's control block, so its port comes from `initr[0]` and
  // not from `rspdr[0]`. Storing it in `port` lets the inherited Connect work unchanged.
  void StartRefService() {
    tBIP_START_REF_MSG m = {};
    m.p_cback = Record;
    m.service = BIP_SERVICE_REF_OBJ;
    m.sdp_params.scn = 6;
    ASSERT_EQ(BIP_StartRefService(0, &m), BIP_SUCCESS);
    Run();
    std::vector<Ev> st = Take(BIP_IS_START_EVT);
    ASSERT_EQ(st.size(), 1u);
    ASSERT_EQ(st[0].status, BIP_SUCCESS);
    port = SrPort(bip_cb.initr[0].sr_cb);
  }
};

TEST_F(BipRefObj, APartialImageAnnouncesItsPartAndTheTotal) {
  StartRefService();
  EXPECT_EQ(Parse(Connect(kRefObjTarget), Kind::kConnect).code, kOk);
  Bytes file(120);
  for (size_t i = 0; i < file.size(); i++)
    file[i] = (uint8_t)i;
  fs.files["/print/p.jpg"] = file;
  tBIP_GET_PART_REQ_EVT req = {};
  on_event = [&req](const Ev &e) {
    if (e.evt == BIP_IS_GET_PARTIAL_EVT) {
      // The request is copied out during the event, as the checks read it after Send has returned.
      req = *(tBIP_GET_PART_REQ_EVT *)e.p;
      tBIP_GET_OBJ_RSP rsp = {};
      strcpy((char *)rsp.obj, "/print/p.jpg");
      rsp.rsp = OBX_RSP_OK;
      BIP_GetResponse(0, BIP_IS_HANDLE, BIP_OP_GET_PARTIAL, &rsp);
    }
  };
  std::vector<Bytes> r = Send(
      port, client.Get(true, {TypeHdr("x-bt/img-partial"), HdrText(kName, "p.jpg"),
                              HdrTriplets(kAppParams, {{4, {0, 0, 0, 50}}, {5, {0, 0, 0, 100}}})}));
  // Parameter 4 is the wanted length and parameter 5 the offset, both four bytes with the highest
  // first.
  EXPECT_EQ(req.len, 50u);
  EXPECT_EQ(req.offset, 100u);
  EXPECT_STREQ((char *)req.iname, "p.jpg");
  ASSERT_EQ(r.size(), 1u);
  Parsed p = Parse(r[0]);
  EXPECT_EQ(p.code, kOk);
  ASSERT_NE(p.Find(kLength), nullptr);
  // From offset 100 a file of 120 bytes has 20 left, so 20 is announced in place of the 50 asked
  // for.
  EXPECT_EQ(p.Find(kLength)->value, (Bytes{0, 0, 0, 20}));
  ASSERT_NE(p.Find(kAppParams), nullptr);
  // Parameter 6 holds the total size in four bytes, 0x78 being 120; parameter 7 is a single byte,
  // 1 here where the part reaches the end of the file.
  EXPECT_EQ(p.Find(kAppParams)->value,
            (Bytes{0x06, 0x04, 0x00, 0x00, 0x00, 0x78, 0x07, 0x01, 0x01}));
  ASSERT_NE(p.Find(kEndOfBody), nullptr);
  EXPECT_EQ(p.Find(kEndOfBody)->value, Bytes(file.begin() + 100, file.end()));
  ASSERT_EQ(fs.seeks.size(), 1u);
  EXPECT_EQ(fs.seeks[0].second, 100);
}

// A partial image asked at or past the end of the file, or at an offset no seek reaches
// (2^31 and more): the part is announced as for any offset beyond the file and no bytes go out,
// never the file's first bytes.
TEST_F(BipRefObj, APartialImageBeyondTheFileSendsNoBytes) {
  StartRefService();
  EXPECT_EQ(Parse(Connect(kRefObjTarget), Kind::kConnect).code, kOk);
  Bytes file(120);
  for (size_t i = 0; i < file.size(); i++)
    file[i] = (uint8_t)i;
  fs.files["/print/p.jpg"] = file;
  on_event = [](const Ev &e) {
    if (e.evt == BIP_IS_GET_PARTIAL_EVT) {
      tBIP_GET_OBJ_RSP rsp = {};
      strcpy((char *)rsp.obj, "/print/p.jpg");
      rsp.rsp = OBX_RSP_OK;
      BIP_GetResponse(0, BIP_IS_HANDLE, BIP_OP_GET_PARTIAL, &rsp);
    }
  };
  // The end of the file at 120, 256 beyond it, then 2^31 and the largest 32-bit value, both of
  // which would be negative as signed 32-bit numbers.
  const Bytes offsets[] = {{0, 0, 0, 120}, {0, 0, 1, 0}, {0x80, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const Bytes &off : offsets) {
    SCOPED_TRACE(off[0]);
    // Cleared for each offset, so that the check at the end of the loop speaks of this request
    // alone.
    fs.seeks.clear();
    std::vector<Bytes> r =
        Send(port, client.Get(true, {TypeHdr("x-bt/img-partial"), HdrText(kName, "p.jpg"),
                                     HdrTriplets(kAppParams, {{4, {0, 0, 0, 50}}, {5, off}})}));
    ASSERT_EQ(r.size(), 1u);
    Parsed p = Parse(r[0]);
    EXPECT_EQ(p.code, kOk);
    ASSERT_NE(p.Find(kLength), nullptr);
    // Here the length asked for, 50, is announced unchanged, unlike the 20 of a part that begins
    // inside the file.
    EXPECT_EQ(p.Find(kLength)->value, (Bytes{0, 0, 0, 50}));
    ASSERT_NE(p.Find(kAppParams), nullptr);
    EXPECT_EQ(p.Find(kAppParams)->value,
              (Bytes{0x06, 0x04, 0x00, 0x00, 0x00, 0x78, 0x07, 0x01, 0x01}));
    ASSERT_NE(p.Find(kEndOfBody), nullptr);
    // The End of Body header is present but empty, and no seek was tried.
    EXPECT_TRUE(p.Find(kEndOfBody)->value.empty());
    EXPECT_TRUE(fs.seeks.empty());
  }
}

}  // namespace
