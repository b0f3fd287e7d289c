// The imaging layer's API: what each function refuses before posting anything, what it copies
// into the message, the application-parameter reader, and a channel's instance across restarts.
#include <cstring>
#include <functional>

#include "bip_fixture.h"
#include "fake_gki.h"

using namespace biptest;

namespace {

class BipApi : public BipFixture {
 protected:
  /* The messages posted to the stack task's mailbox 0, taken out. */
  std::vector<BT_HDR *> Posted() {
    std::vector<BT_HDR *> out;
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_0))
      out.push_back(p);
    return out;
  }
  void FreeAll(std::vector<BT_HDR *> &v) {
    for (BT_HDR *p : v)
      GKI_freebuf(p);
    v.clear();
  }
};

TEST_F(BipApi, RefusedCallsPostNothing) {
  // an initiator connected for image push: functions 0x000F
  bip_cb.initr[0].cl_cb.service = BIP_SERVICE_PUSH;
  bip_cb.initr[0].cl_cb.fns = BIP_FN_ALL;
  tBIP_IMG_LIST_REQ list = {};
  tBIP_IMG_HDL_STR hdl = "1000001";
  struct Case {
    const char *what;
    tBIP_STATUS got;
    tBIP_STATUS want;
  } cases[] = {
      {"list on a push channel", BIP_GetRequest(0, 4, BIP_OP_GET_IMG_LIST, &list),
       BIP_INVALID_PARAM},
      {"operation 10", BIP_GetRequest(0, 4, 10, &list), BIP_INVALID_PARAM},
      {"get on the server handle", BIP_GetRequest(0, 7, BIP_OP_GET_CAP, NULL), BIP_INVALID_PARAM},
      {"put without its record", BIP_PutRequest(0, 4, BIP_OP_PUT_THUMB, NULL), BIP_INVALID_PARAM},
      {"abort on handle 5", BIP_AbortRequest(0, 5), BIP_BAD_REQUEST},
      {"abort on handle 7", BIP_AbortRequest(0, 7), BIP_BAD_REQUEST},
      {"close on handle 4", BIP_Close(0, 4), BIP_INVALID_PARAM},
      {"instance 2", BIP_PutRequest(2, 4, BIP_OP_DEL_IMAGE, hdl), BIP_INVALID_PARAM},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_TRUE(Posted().empty());
  // allowed: capabilities on push, and the close of the responder
  EXPECT_EQ(BIP_GetRequest(0, 4, BIP_OP_GET_CAP, NULL), BIP_SUCCESS);
  EXPECT_EQ(BIP_Close(1, 7), BIP_SUCCESS);
  std::vector<BT_HDR *> msgs = Posted();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]->event, 0x630C);
  EXPECT_EQ(msgs[1]->event, 0x63CA);
  EXPECT_EQ(msgs[1]->layer_specific, 1);
  EXPECT_EQ(*(UINT8 *)((tBIP_API_MSG *)msgs[1])->args, 1); /* close only */
  FreeAll(msgs);
}

TEST_F(BipApi, GetImageCopiesItsDescriptorBehindTheRecord) {
  bip_cb.initr[0].cl_cb.service = BIP_SERVICE_PULL;
  bip_cb.initr[0].cl_cb.fns = BIP_FN_ALL;
  tBIP_IMAGE_DESC desc = {};
  strcpy((char *)desc.encoding, "JPEG");
  tBIP_GET_IMG_REQ req = {};
  strcpy((char *)req.hdl, "1000001");
  req.p_desc = &desc;
  ASSERT_EQ(BIP_GetRequest(0, 4, BIP_OP_GET_IMG, &req), BIP_SUCCESS);
  req.p_desc = NULL;
  ASSERT_EQ(BIP_GetRequest(0, 4, BIP_OP_GET_IMG, &req), BIP_SUCCESS);
  std::vector<BT_HDR *> msgs = Posted();
  ASSERT_EQ(msgs.size(), 2u);
  tBIP_GET_IMG_REQ *p0 = (tBIP_GET_IMG_REQ *)((tBIP_API_MSG *)msgs[0])->args;
  EXPECT_EQ((UINT8 *)p0->p_desc, (UINT8 *)(p0 + 1));
  EXPECT_STREQ((char *)p0->p_desc->encoding, "JPEG");
  EXPECT_EQ(((tBIP_GET_IMG_REQ *)((tBIP_API_MSG *)msgs[1])->args)->p_desc, nullptr);
  // a continue answer without a name carries no arguments
  ASSERT_EQ(BIP_PutResponse(0, 7, BIP_OP_CONTINUE, NULL), BIP_SUCCESS);
  std::vector<BT_HDR *> more = Posted();
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(((tBIP_API_MSG *)more[0])->args, nullptr);
  FreeAll(msgs);
  FreeAll(more);
}

/* A received packet holding one Application Parameters header. */
BT_HDR *AppParamPkt(const Bytes &params) {
  Bytes pkt = obxpeer::Response(0xA0, {obxpeer::HdrBytes(0x4C, params)});
  return obxtest::RxPacket(pkt, OBX_GET_RSP_EVT);
}

TEST_F(BipApi, ApplicationParametersAreReadOnlyWhereWhole) {
  struct Case {
    Bytes params;
    std::vector<UINT8> tags;
    std::vector<Bytes> want;
  } cases[] = {
      {{0x01, 0x02, 0x00, 0x05, 0x02, 0x02, 0x00, 0x0A}, {1, 2}, {{0x00, 0x05}, {0x00, 0x0A}}},
      // a length byte that is not the tag's size stops the walk
      {{0x01, 0x03, 0x00, 0x05, 0x00, 0x02, 0x02, 0x00, 0x0A}, {1, 2}, {}},
      // a value running past the header is not taken
      {{0x04, 0x04, 0x00, 0x00, 0x00}, {4}, {}},
      {{0x05, 0x04, 0x00, 0x00, 0x00, 0x64, 0x04, 0x04, 0x00, 0x00}, {5, 4}, {{0, 0, 0, 0x64}}},
      // an unknown tag ends the walk
      {{0x0B, 0x01, 0x00}, {1}, {}},
  };
  for (const Case &c : cases) {
    BT_HDR *p = AppParamPkt(c.params);
    std::vector<UINT8> tags = c.tags;
    tags.push_back(0);
    UINT8 *vals[4] = {};
    UINT8 n = bip_read_app_params(p, tags.data(), vals);
    ASSERT_EQ(n, c.want.size());
    for (size_t i = 0; i < c.want.size(); i++)
      EXPECT_EQ(Bytes(vals[i], vals[i] + c.want[i].size()), c.want[i]);
    GKI_freebuf(p);
  }
}

tBIP_START_RP_MSG CoverArtStart(tBIP_FEATURE_FLAGS features = BIP_FT_IMG_PULL) {
  tBIP_START_RP_MSG m = {};
  m.p_cback = BipFixture::Record;
  m.sdp.functions = 0x01C0;
  m.sdp.features = features;
  m.sdp.scn = 5;
  m.sdp.skip_sdp = TRUE;
  return m;
}

TEST_F(BipApi, ARestartedChannelKeepsItsInstance) {
  tBIP_START_RP_MSG m = CoverArtStart();
  for (int round = 0; round < 2; round++) {
    ASSERT_EQ(BIP_StartResponder(1, &m), BIP_SUCCESS);
    Run();
    std::vector<Ev> st = Take(BIP_RP_START_EVT);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].inst, 1);
    EXPECT_EQ(st[0].status, BIP_SUCCESS);
    EXPECT_EQ(bip_cb.rspdr[1].sr_cb.sme_mask, 0xC0);
    ASSERT_EQ(BIP_StopResponder(1), BIP_SUCCESS);
    Run();
    EXPECT_EQ(bip_cb.rspdr[1].sr_cb.state, 0);
    EXPECT_EQ(bip_cb.rspdr[1].sr_cb.ccb_hdl, 1);
  }
  // a second start while started is refused
  ASSERT_EQ(BIP_StartResponder(1, &m), BIP_SUCCESS);
  ASSERT_EQ(BIP_StartResponder(1, &m), BIP_SUCCESS);
  Run();
  std::vector<Ev> st = Take(BIP_RP_START_EVT);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[1].status, BIP_ALREADY_STARTED);
}

// A start that fails (a responder record that offers push, a secondary service that is neither
// referenced nor archived objects) reports the error under the channel's own start event and
// leaves the channel stopped, with no service record.
TEST_F(BipApi, AFailedStartReportsItsErrorAndLeavesTheChannelStopped) {
  tBIP_START_RP_MSG rp = CoverArtStart(BIP_FT_IMG_PUSH);
  rp.sdp.skip_sdp = FALSE;
  tBIP_START_REF_MSG is = {};
  is.p_cback = BipFixture::Record;
  is.service = BIP_SERVICE_NONE;
  is.sdp_params.scn = 6;
  const struct {
    const char *name;
    std::function<tBIP_STATUS()> start;
    UINT8 evt;
    const tBIP_CH_SRVR_CBLK &cb;
  } cases[] = {
      {"responder", [&] { return BIP_StartResponder(0, &rp); }, BIP_RP_START_EVT,
       bip_cb.rspdr[0].sr_cb},
      {"secondary server", [&] { return BIP_StartRefService(0, &is); }, BIP_IS_START_EVT,
       bip_cb.initr[0].sr_cb},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.start(), BIP_SUCCESS);
    Run();
    std::vector<Ev> st = Take(c.evt);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].status, BIP_ERROR);
    EXPECT_EQ(c.cb.state, 0);
    EXPECT_EQ(c.cb.sdp_handle, 0u);
  }
}

}  // namespace
