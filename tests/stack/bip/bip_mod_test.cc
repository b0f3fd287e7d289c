// The imaging client and server modules over the protocol layer and the OBEX engine: slots,
// one event per get, refused operations, the format check, the server's answer routing, and the
// cover-art responder answering capabilities by itself.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "bip_fixture.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "sec_records.h"

using namespace biptest;
using namespace obxpeer;

namespace {

// One callback as the tests see it later. `data` is a flat copy, so pointers inside it such as
// `p_caps` or `error.desc` should not be followed after the callback has returned; what the tests
// need from behind them is copied into `fmts` and `text`.
struct BicEv {
  tBTA_BIC_EVT evt;
  UINT8 handle;
  tBTA_BIC data;
  std::vector<tBIP_IMAGE_FORMAT> fmts;
  std::string text;
};
// The queue between BicCback, which appends, and TakeBic, which removes. It outlives a single
// test, hence the clear in SetUp.
std::vector<BicEv> g_bic;

// A null `p` leaves `data` zeroed and is still recorded, so the tests can count events that carry
// nothing. The handle argument is kept apart from any handle inside `data`, because the two are
// checked separately.
void BicCback(tBTA_BIC_EVT evt, UINT8 handle, tBTA_BIC *p) {
  BicEv e{evt, handle, {}, {}, {}};
  if (p != nullptr) {
    e.data = *p;
    // Both pointers are tested before the copy: capabilities without a format list are recorded
    // with empty `fmts`.
    if (evt == BTA_BIC_CAPS_EVT && p->p_caps != nullptr && p->p_caps->fmts != nullptr)
      e.fmts.assign(p->p_caps->fmts, p->p_caps->fmts + p->p_caps->num_fmts);
    if (evt == BTA_BIC_THUMB_REQ_EVT)
      e.text = (const char *)p->img_hdl;
    if (evt == BTA_BIC_ERROR_EVT && p->error.desc != nullptr)
      e.text = p->error.desc;
  }
  g_bic.push_back(e);
}

// Splits the queue by event type and keeps the arrival order in both halves. With an open and two
// progress events queued, asking for progress returns two entries and leaves the open for a later
// call. A second call for the same type is therefore empty unless something new has arrived.
std::vector<BicEv> TakeBic(tBTA_BIC_EVT evt) {
  std::vector<BicEv> out, rest;
  for (const BicEv &e : g_bic)
    (e.evt == evt ? out : rest).push_back(e);
  g_bic = rest;
  return out;
}

class BipMod : public BipFixture {
 protected:
  void SetUp() override {
    BipFixture::SetUp();
    g_bic.clear();
    // A writable array and not a literal, because mkdtemp replaces the X characters in place; the
    // resulting name is then kept in `dir`.
    char templ[] = "/tmp/bip_mod_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    BipFixture::TearDown();
    // With the error_code overload a failed removal is dropped instead of thrown out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  /* A registered client slot connected for image push on channel 5. */
  void Pushing() {
    BTA_BicRegister(BicCback, 7);
    // The API call posts a message, and its event shows up once Run has let the tasks handle it.
    // The same pairing of call and Run follows throughout.
    Run();
    ASSERT_EQ(TakeBic(BTA_BIC_REGISTER_EVT).size(), 1u);
    // Slot 0 is the one a first registration gets, so the tests built on this helper use handle 0
    // throughout.
    BTA_BicImagePush(0, 0, peer_addr, 5);
    Run();
    port = ClPort(bip_cb.initr[0].cl_cb);
    ASSERT_NE(port, 0);
    // Takes the client's Connect request off the port, so that a later Written returns just the
    // packets of the operation under test.
    Written(port);
    obxtest::PeerSends(port, server.ConnectRsp(kOk));
    Run();
    std::vector<BicEv> open = TakeBic(BTA_BIC_OPEN_EVT);
    ASSERT_EQ(open.size(), 1u);
    // The open event has already been removed from the queue here; tests that look for another
    // open after this helper start from none.
    ASSERT_EQ(open[0].data.open.status, BTA_BIC_OK);
  }
  std::string dir;
  uint16_t port = 0;
  Server server{8192};
};

// The application ids are 10, 11 and 12. The first two get handles 0 and 1; the third is refused
// with handle 255 both in the data and as the callback argument, yet still carries its id 12, by
// which the caller can tell which registration failed.
TEST_F(BipMod, TwoSlotsThenNone) {
  for (int i = 0; i < 3; i++)
    BTA_BicRegister(BicCback, (UINT8)(10 + i));
  Run();
  std::vector<BicEv> reg = TakeBic(BTA_BIC_REGISTER_EVT);
  ASSERT_EQ(reg.size(), 3u);
  EXPECT_EQ(reg[0].data.reg.bi_hdl, 0);
  EXPECT_EQ(reg[1].data.reg.bi_hdl, 1);
  EXPECT_EQ(reg[2].data.reg.status, BTA_BIC_NO_RESOURCES);
  EXPECT_EQ(reg[2].data.reg.bi_hdl, 255);
  EXPECT_EQ(reg[2].handle, 255);
  EXPECT_EQ(reg[2].data.reg.app_id, 12);
}

// A deregistration is posted also while the pools are dry (it takes the buffer its registration
// kept): lost, the slot would stay taken for good and, both slots lost so, every registration
// after would be refused.
TEST_F(BipMod, ADeregistrationWhileThePoolsAreDryFreesItsSlot) {
  // The second round is the real check: it gets handles 0 and 1 again just when the
  // deregistrations of the first round have taken effect.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 2; i++)
      ASSERT_EQ(BTA_SUCCESS, BTA_BicRegister(BicCback, (UINT8)(10 + i)));
    Run();
    std::vector<BicEv> reg = TakeBic(BTA_BIC_REGISTER_EVT);
    ASSERT_EQ(reg.size(), 2u);
    EXPECT_EQ(reg[0].data.reg.bi_hdl, 0);
    EXPECT_EQ(reg[1].data.reg.bi_hdl, 1);
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_SUCCESS, BTA_BicDeRegister(0));
    EXPECT_EQ(BTA_SUCCESS, BTA_BicDeRegister(1));
    // The pools are given back before Run, so it is the posting that has to work without free
    // buffers, not the handling.
    drain.Release();
    Run();
  }
}

// The document is cut between two elements, one format on either side. The single event has to
// list both, JPEG from the first response and GIF from the second, which shows that the parsed
// entries are gathered across packets. The preferred format is not counted among them.
TEST_F(BipMod, CapabilitiesInTwoResponsesMakeOneEvent) {
  Pushing();
  BTA_BicImagingCapabilities(0);
  Run();
  ASSERT_EQ(Written(port).size(), 1u);
  std::string a =
      "<imaging-capabilities version=\"1.0\">\n<preferred-format encoding=\"JPEG\" "
      "pixel=\"0*0-640*680\"/>\n<image-formats encoding=\"JPEG\" "
      "pixel=\"0*0-1200*1200\"/>\n";
  std::string b =
      "<image-formats encoding=\"GIF\" pixel=\"0*0-1200*1200\"/>\n"
      "</imaging-capabilities>\n";
  obxtest::PeerSends(port, server.Rsp(kContinue, {HdrBytes(kBody, Bytes(a.begin(), a.end()))}));
  Run();
  EXPECT_TRUE(TakeBic(BTA_BIC_CAPS_EVT).empty()) << "nothing before the end";
  // The packet found here is the client's request for the rest, sent by itself after the Continue.
  ASSERT_EQ(Written(port).size(), 1u);
  obxtest::PeerSends(port, server.Rsp(kOk, {HdrBytes(kEndOfBody, Bytes(b.begin(), b.end()))}));
  Run();
  std::vector<BicEv> caps = TakeBic(BTA_BIC_CAPS_EVT);
  ASSERT_EQ(caps.size(), 1u);
  ASSERT_EQ(caps[0].fmts.size(), 2u);
  EXPECT_STREQ((char *)caps[0].fmts[0].encoding, "JPEG");
  EXPECT_STREQ((char *)caps[0].fmts[1].encoding, "GIF");
  // `w2` is the upper width of the range 0*0-1200*1200.
  EXPECT_EQ(caps[0].fmts[1].pixel.w2, 1200);
}

TEST_F(BipMod, APushedImageAskedForItsThumbnail) {
  Pushing();
  std::string path = dir + "/photo.jpg";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the client opens it.
  std::ofstream(path) << std::string(300, 'x');
  tBIP_IMAGE_DESC desc = {};
  strcpy((char *)desc.encoding, "JPEG");
  // A fixed size has zeros in the second pair; a range would use all four values.
  desc.pixel = {320, 240, 0, 0};
  desc.size = 300;
  BTA_BicPutImage(0, path.c_str(), &desc);
  Run();
  std::vector<Bytes> sent = Written(port);
  ASSERT_EQ(sent.size(), 1u);
  Parsed p = Parse(sent[0]);
  ASSERT_NE(p.Find(kName), nullptr);
  // The name is the last part of the path, without the directory. The length 10 takes in the
  // terminating null after the nine characters, which is part of the header value.
  EXPECT_EQ(UnicodeOf(p.Find(kName)->value), std::u16string(u"photo.jpg", 10));
  ASSERT_NE(p.Find(kEndOfBody), nullptr);
  // 300 bytes fit into the one packet, so the image travels whole in an End of Body header and no
  // Body header comes before it.
  EXPECT_EQ(p.Find(kEndOfBody)->value.size(), 300u);
  std::vector<BicEv> prog = TakeBic(BTA_BIC_PROGRESS_EVT);
  ASSERT_FALSE(prog.empty());
  // Several progress events may come; the last one has to show all 300 of 300 bytes.
  EXPECT_EQ(prog.back().data.prog.obj_size, 300u);
  EXPECT_EQ(prog.back().data.prog.bytes, 300u);
  // Code 0xA6 in place of OK turns the answer into a thumbnail request. The image handle arrives
  // as Unicode in header 0x30 and reaches the callback as plain characters. No put response is
  // reported at this point.
  obxtest::PeerSends(port, server.Rsp(0xA6, {HdrUnicode(0x30, u"1000001")}));
  Run();
  std::vector<BicEv> thumb = TakeBic(BTA_BIC_THUMB_REQ_EVT);
  ASSERT_EQ(thumb.size(), 1u);
  EXPECT_EQ(thumb[0].text, "1000001");
  EXPECT_TRUE(TakeBic(BTA_BIC_PUT_RSP_EVT).empty());
}

TEST_F(BipMod, AnImageThatCannotBeReadIsReported) {
  Pushing();
  tBIP_IMAGE_DESC desc = {};
  strcpy((char *)desc.encoding, "JPEG");
  desc.pixel = {320, 240, 0, 0};
  BTA_BicPutImage(0, (dir + "/none.jpg").c_str(), &desc);
  Run();
  // The file is tried before anything is sent: the peer sees no packet, and the user learns of the
  // failure from an error event with a text.
  EXPECT_TRUE(Written(port).empty());
  std::vector<BicEv> err = TakeBic(BTA_BIC_ERROR_EVT);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].text, "Can not open the file");
}

TEST_F(BipMod, OperationSixClosesWithStatus4) {
  Pushing();
  // The request is built and posted by hand, as the API function would do it, to bring in an
  // operation code directly. Zeroing the buffer gives the fields not set here a defined value, and
  // after bta_sys_sendmsg the buffer belongs to the receiver.
  tBTA_BIC_API_REQ *p = (tBTA_BIC_API_REQ *)GKI_getbuf(sizeof(tBTA_BIC_API_REQ));
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_BIC_API_REQ_EVT;
  p->bic_handle = 0;
  p->bip_op = BIP_OP_GET_ATTACH;
  bta_sys_sendmsg(p);
  Run();
  std::vector<Bytes> sent = Written(port);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], kDisconnect);
  // The peer answers the Disconnect and the port then reports its closing. The close event carries
  // the reason for which the client began the disconnect, not the outcome of the disconnect
  // itself.
  obxtest::PeerSends(port, server.Rsp(kOk));
  obxtest::Port(port).mgmt_cb(PORT_CLOSED, port);
  Run();
  std::vector<BicEv> close = TakeBic(BTA_BIC_CLOSE_EVT);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].data.close.status, BTA_BIC_BAD_REQUEST);
}

// An open on a slot that is connecting or connected is refused busy and leaves the connection
// under way as it was: the slot is not started over, so the first open's connection goes on.
TEST_F(BipMod, AnOpenWhileTheSlotConnectsOrIsConnectedIsRefusedBusy) {
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "connecting");
    // Both passes share one test and so one queue; leftovers of the first would spoil the counts
    // of the second.
    g_bic.clear();
    BTA_BicRegister(BicCback, 7);
    Run();
    ASSERT_EQ(TakeBic(BTA_BIC_REGISTER_EVT).size(), 1u);
    BTA_BicImagePush(0, 0, peer_addr, 5);
    Run();
    port = ClPort(bip_cb.initr[0].cl_cb);
    ASSERT_NE(port, 0);
    Written(port);
    if (connected) {
      obxtest::PeerSends(port, server.ConnectRsp(kOk));
      Run();
      ASSERT_EQ(TakeBic(BTA_BIC_OPEN_EVT).size(), 1u);
    }
    BTA_BicImagePush(0, 0, peer_addr, 5);
    Run();
    std::vector<BicEv> open = TakeBic(BTA_BIC_OPEN_EVT);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].data.open.status, BTA_BIC_BUSY);
    EXPECT_TRUE(TakeBic(BTA_BIC_CLOSE_EVT).empty());
    EXPECT_EQ(port, ClPort(bip_cb.initr[0].cl_cb)) << "the first connection goes on";
    // In the connecting pass the peer's answer is held back until after the refusal. It has to
    // complete the first open on the same port, now with status OK.
    if (!connected) {
      obxtest::PeerSends(port, server.ConnectRsp(kOk));
      Run();
      open = TakeBic(BTA_BIC_OPEN_EVT);
      ASSERT_EQ(open.size(), 1u);
      EXPECT_EQ(open[0].data.open.status, BTA_BIC_OK);
    }
    EXPECT_EQ(BTA_BIC_CONN_ST, bta_bic_cb.ccb[0].state);
    // Slot 0 has to be free again for the next pass, which registers anew and expects to work on
    // handle 0. The slot is checked after the port has reported its closing.
    BTA_BicDeRegister(0);
    Run();
    obxtest::Port(port).mgmt_cb(PORT_CLOSED, port);
    Run();
    EXPECT_FALSE(bta_bic_cb.ccb[0].in_use);
  }
}

// Works on plain records without a connection. The limits are inclusive: JPEG 640*680 passes and
// GIF 1200*1201 fails by one line. JPEG 1024*768 exceeds the preferred 640*680, GIF 1024*768
// passes through the listed format, and PNG matches neither encoding.
TEST(BipFormat, CheckImageFormat) {
  tBIP_IMAGING_CAPS caps = {};
  caps.pres = BIP_PRES_DE_CAP_PREFER;
  strcpy((char *)caps.prefer.encoding, "JPEG");
  caps.prefer.pixel = {0, 0, 640, 680};
  tBIP_IMAGE_FORMAT gif = {0, {0, 0, 1200, 1200}, "GIF"};
  struct Case {
    const char *enc;
    tBIP_PIXEL px;
    bool with_gif;
    BOOLEAN want;
  } cases[] = {
      {"JPEG", {320, 240, 0, 0}, false, TRUE},  {"JPEG", {1024, 768, 0, 0}, false, FALSE},
      {"JPEG", {640, 680, 0, 0}, false, TRUE},  {"GIF", {1024, 768, 0, 0}, true, TRUE},
      {"GIF", {1200, 1201, 0, 0}, true, FALSE}, {"PNG", {10, 10, 0, 0}, true, FALSE},
  };
  for (const Case &c : cases) {
    // Pointer and count change together, so the GIF entry exists for the check in some cases and
    // not in others.
    caps.fmts = c.with_gif ? &gif : nullptr;
    caps.num_fmts = c.with_gif ? 1 : 0;
    tBIP_IMAGE_DESC d = {};
    strcpy((char *)d.encoding, c.enc);
    d.pixel = c.px;
    EXPECT_EQ(BTA_BicCheckImageFormat(&caps, &d), c.want) << c.enc << " " << c.px.w;
  }
  tBIP_IMAGE_DESC d = {};
  // Without capabilities there is nothing to compare with and the image is accepted; without a
  // descriptor it is refused.
  EXPECT_TRUE(BTA_BicCheckImageFormat(nullptr, &d));
  EXPECT_FALSE(BTA_BicCheckImageFormat(&caps, nullptr));
}

// The messages are read from the mailbox instead of being run, so their event numbers can be seen.
// The answers for handle 3 carry 0x0E06 and the one for handle 2 carries 0x0C16. A name of 250
// characters is not cut short: the message is still posted, with an empty name.
TEST_F(BipMod, ObjectAnswersReachTheSlotOfTheirHandle) {
  BTA_BisGetObjRsp(0, 3, BIP_OP_GET_IMG, OBX_RSP_OK, "/a/b.jpg");
  BTA_BisGetObjRsp(0, 2, BIP_OP_GET_IMG, OBX_RSP_OK, "/a/b.jpg");
  std::string too_long(250, 'a');
  BTA_BisGetObjRsp(0, 3, BIP_OP_GET_IMG, OBX_RSP_OK, too_long.c_str());
  std::vector<UINT16> evts;
  std::vector<std::string> names;
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2)) {
    evts.push_back(p->event);
    names.push_back((char *)((tBTA_BIS_API_REQ *)p)->param.obj.obj);
    // Reading a message takes it over, so it is freed here, after its name has been copied.
    GKI_freebuf(p);
  }
  EXPECT_EQ(evts, (std::vector<UINT16>{0x0E06, 0x0C16, 0x0E06}));
  EXPECT_EQ(names, (std::vector<std::string>{"/a/b.jpg", "/a/b.jpg", ""}));
}

std::vector<std::pair<UINT8, Bytes>> g_cas;
// Keeps the first byte of the data for the enable event alone; other events are stored with an
// empty value.
void CasCback(UINT8 event, void *p) {
  Bytes d;
  if (p != nullptr && event == BTA_BIS_ENABLE_EVT)
    d.push_back(*(UINT8 *)p);
  g_cas.push_back({event, d});
}

/* The cover-art responder enabled as the audio source enables it, with `sec_mask`. */
void EnableCoverArt(UINT8 sec_mask = 0) {
  g_cas.clear();
  // Static, so that the structure outlives this function for as long as the registration may refer
  // to it.
  static const tBTA_SYS_REG reg = {bta_bis_hdl_event, NULL};
  bta_sys_register(BTA_ID_BIS, &reg);
  tBTA_BIS_API_REQ *p = (tBTA_BIS_API_REQ *)GKI_getbuf(sizeof(tBTA_BIS_API_REQ));
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_BIS_API_ENABLE_EVT;
  p->param.enable.sec_mask = sec_mask;
  p->param.enable.sdp.functions = 0x01C0;
  p->param.enable.sdp.features = 0x0010;
  p->param.enable.sdp.psm = 0x1005;
  p->param.enable.sdp.skip_sdp = TRUE;
  p->param.enable.p_cback = CasCback;
  bta_sys_sendmsg(p);
  BipFixture::Run();
}

TEST_F(BipMod, TheCoverArtResponderAnswersCapabilitiesItself) {
  EnableCoverArt();
  ASSERT_GE(g_cas.size(), 2u);
  // Enabling yields two events, both with the value 3.
  EXPECT_EQ(g_cas[0], (std::pair<UINT8, Bytes>{BTA_BIS_ENABLE_EVT, {3}}));
  EXPECT_EQ(g_cas[1], (std::pair<UINT8, Bytes>{BTA_BIS_ENABLE_EVT, {3}}));
  EXPECT_NE(bta_bis_cb.sr[BTA_BIS_RP_SLOT].scn, 0) << "a channel was allocated";
  // The port is read after the enable has run, since the server side is started by the posted
  // message.
  uint16_t sport = SrPort(bip_cb.rspdr[0].sr_cb);
  ASSERT_NE(sport, 0);
  Client client(8192);
  obxtest::PeerConnects(sport, peer_addr);
  std::vector<Bytes> r = Send(sport, client.Connect({HdrBytes(kTarget, kCoverArtTarget)}));
  ASSERT_EQ(r.size(), 1u);
  client.OnConnectRsp(r[0]);
  // The type is sent with its terminating zero, as TypeHdr of the responder tests does.
  Bytes type = {'x', '-', 'b', 't', '/', 'i', 'm', 'g', '-', 'c', 'a',
                'p', 'a', 'b', 'i', 'l', 'i', 't', 'i', 'e', 's', 0};
  r = Send(sport, client.Get(true, {HdrBytes(kType, type)}));
  ASSERT_EQ(r.size(), 1u);
  Parsed g = Parse(r[0]);
  EXPECT_EQ(g.code, kOk);
  ASSERT_NE(g.Find(kEndOfBody), nullptr);
  std::string doc(g.Find(kEndOfBody)->value.begin(), g.Find(kEndOfBody)->value.end());
  EXPECT_EQ(doc,
            "<imaging-capabilities version=\"1.0\">\n"
            "<preferred-format encoding=\"JPEG\" pixel=\"0*0-640*680\"/>\n"
            "<image-formats encoding=\"JPEG\" pixel=\"0*0-1200*1200\"/>\n"
            "<image-formats encoding=\"GIF\" pixel=\"0*0-1200*1200\"/>\n"
            "<attachment-formats content-type=\"text/plain\" charset=\"iso-8859-1\"/>\n"
            "<attachment-formats content-type=\"audio/basic\"/>\n"
            "<filtering-parameters encoding=\"1\"/>\n"
            "</imaging-capabilities>\n");
  EXPECT_TRUE(biptest::XmlWellFormed(doc));
  // the user saw the connection, not the request
  std::vector<UINT8> seen;
  // Two enable events and one for the connection: an event for the Get would show up as a fourth
  // entry.
  for (auto &e : g_cas)
    seen.push_back(e.first);
  EXPECT_EQ(seen, (std::vector<UINT8>{16, 16, 17}));
}

// The initiator and the responder keep their security under ids of their own: the cover-art
// responder's disable leaves an image push its security.
TEST_F(BipMod, TheRespondersDisableLeavesTheInitiatorsSecurity) {
  // Starts from an empty record table, so that the sets compared below come from this test alone.
  memset(btm_cb.sec_serv_rec, 0, sizeof(btm_cb.sec_serv_rec));
  EnableCoverArt(BTM_SEC_LVL_IN_AUTHENTICATE);
  ASSERT_EQ(bta_bis_cb.sr[BTA_BIS_RP_SLOT].state, BTA_BIS_LISTEN_ST);
  // Taken after the responder has been enabled and before the client connects; the difference is
  // therefore what the client added.
  std::set<size_t> before = sectest::InUse();
  Pushing();
  std::set<size_t> mine = sectest::AddedSince(before);
  ASSERT_FALSE(mine.empty()) << "no record of the client's own";
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  memset(p, 0, sizeof(*p));
  p->event = BTA_BIS_API_DISABLE_EVT;
  bta_sys_sendmsg(p);
  Run();
  EXPECT_EQ(bta_bis_cb.sr[BTA_BIS_RP_SLOT].state, BTA_BIS_IDLE_ST);
  // None of the client's records may be gone once the responder is idle.
  EXPECT_TRUE(sectest::Cleared(mine).empty());
}

}  // namespace
