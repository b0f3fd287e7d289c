// AVRCP over AVCTP at the L2CAP boundary: automatic answers and rejections at a target, the
// command queue and its timer, long responses segmented and reassembled, browsing limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../avct/avct_fakes.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "stack/avrc/avrc_int.h"
#include "stack/btu/btu.h"

namespace {

using fav::Bytes;

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

struct Ev {
  uint8_t handle, event;
  uint16_t result;
};
struct Rcv {
  uint8_t label, opcode, ctype;
  tAVRC_MSG msg;
  Bytes data;  // vendor data, pass data or browsing data
};

std::vector<Ev> g_ev;
std::vector<Rcv> g_rcv;

void CtrlCb(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR) {
  g_ev.push_back({handle, event, result});
}

void MsgCb(UINT8, UINT8 label, UINT8 opcode, tAVRC_MSG *p_msg) {
  Rcv r{label, opcode, p_msg->hdr.ctype, *p_msg, {}};
  if (opcode == AVRC_OP_VENDOR)
    r.data.assign(p_msg->vendor.p_vendor_data,
                  p_msg->vendor.p_vendor_data + p_msg->vendor.vendor_len);
  else if (opcode == AVRC_OP_PASS_THRU && p_msg->pass.p_pass_data != nullptr)
    r.data.assign(p_msg->pass.p_pass_data, p_msg->pass.p_pass_data + p_msg->pass.pass_len);
  else if (opcode == AVRC_OP_BROWSE)
    r.data.assign(p_msg->browse.p_browse_data,
                  p_msg->browse.p_browse_data + p_msg->browse.browse_len);
  g_rcv.push_back(r);
}

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kMeta = {0x00, 0x00, 0x19, 0x58};  // vendor opcode and the metadata company

class AvrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    fav::Reset();
    g_ev.clear();
    g_rcv.clear();
    AVCT_Register(672, 1000, 0);
    AVRC_Init();
    tAVRC_CONN_CB cb{CtrlCb, MsgCb, 0x001958, AVRC_CONN_ACP, AVRC_CT_TARGET | AVRC_CT_CONTROL};
    ASSERT_EQ(AVRC_Open(&h_, &cb, (UINT8 *)kPeer), AVRC_SUCCESS);
    fav::Appl(AVCT_PSM).pL2CA_ConnectInd_Cb((UINT8 *)kPeer, ctl_, AVCT_PSM, 1);
    fav::Configure(AVCT_PSM, ctl_, 0);
    ASSERT_EQ(g_ev.size(), 1u);
    EXPECT_EQ(g_ev[0].event, AVRC_OPEN_IND_EVT);
  }

  void TearDown() override {
    for (int i = 0; i < AVRC_NUM_CONN; i++) {
      while (void *p = GKI_dequeue(&avrc_cb.ccb_int[i].cmd_q))
        GKI_freebuf(p);
      for (BT_HDR *p : {avrc_cb.fcb[i].p_fmsg, avrc_cb.rcb[i].p_rmsg})
        if (p != nullptr)
          GKI_freebuf(p);
      avrc_cb.fcb[i].p_fmsg = avrc_cb.rcb[i].p_rmsg = nullptr;
    }
    for (auto &lcb : avct_cb.lcb)
      if (lcb.p_rx_msg != nullptr)
        GKI_freebuf(lcb.p_rx_msg);
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }

  // An AV/C frame from the peer; pool-sized receive buffers leave room behind the frame.
  void Rx(uint8_t label, uint8_t cr, const Bytes &frame, uint16_t room = 64) {
    fav::Rx(AVCT_PSM, ctl_, Cat({(uint8_t)(label << 4 | cr), 0x11, 0x0E}, frame), room);
  }

  // AV/C frames written, AVCTP header checked and removed.
  std::vector<Bytes> Sent(uint8_t *p_label = nullptr, uint8_t *p_cr = nullptr) {
    std::vector<Bytes> out;
    for (auto &p : fav::Take(ctl_)) {
      EXPECT_GE(p.size(), 3u);
      EXPECT_EQ(Bytes(p.begin() + 1, p.begin() + 3), (Bytes{0x11, 0x0E}));
      if (p_label)
        *p_label = p[0] >> 4;
      if (p_cr)
        *p_cr = p[0] & 3;
      out.push_back(Bytes(p.begin() + 3, p.end()));
    }
    return out;
  }

  // AV/C frames written, with their labels.
  std::vector<std::pair<uint8_t, Bytes>> SentLabelled() {
    std::vector<std::pair<uint8_t, Bytes>> out;
    for (auto &p : fav::Take(ctl_)) {
      EXPECT_GE(p.size(), 3u);
      out.push_back({(uint8_t)(p[0] >> 4), Bytes(p.begin() + 3, p.end())});
    }
    return out;
  }

  // A vendor answer of the metadata company with these data.
  static tAVRC_MSG_VENDOR MetaRsp(uint8_t ctype, Bytes &data) {
    tAVRC_MSG_VENDOR v;
    memset(&v, 0, sizeof(v));
    v.hdr.ctype = ctype;
    v.hdr.subunit_type = AVRC_SUB_PANEL;
    v.company_id = AVRC_CO_METADATA;
    v.p_vendor_data = data.data();
    v.vendor_len = (UINT16)data.size();
    return v;
  }

  // A metadata PDU in a buffer as the builders leave it (opcode in `event`).
  static BT_HDR *Pdu(uint8_t pdu, const Bytes &params) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + 23 + 4 + params.size()));
    p->offset = 23;
    p->event = AVRC_OP_VENDOR;
    p->layer_specific = AVCT_DATA_CTRL;
    Bytes b = Cat({pdu, 0, (uint8_t)(params.size() >> 8), (uint8_t)params.size()}, params);
    memcpy((uint8_t *)(p + 1) + p->offset, b.data(), b.size());
    p->len = (UINT16)b.size();
    return p;
  }

  static Bytes Params(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
      b[i] = (uint8_t)(seed + i * 7);
    return b;
  }

  UINT8 h_ = 0;
  uint16_t ctl_ = 0x50;
};

TEST_F(AvrcTest, TargetAnswersAndRejects) {
  struct {
    const char *what;
    Bytes cmd, rsp;
  } cases[] = {
      {"unit info",
       {0x01, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x0C, 0xFF, 0x30, 0x07, 0x48, 0x00, 0x19, 0x58}},
      {"subunit info",
       {0x01, 0xFF, 0x31, 0x07, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x0C, 0xFF, 0x31, 0x07, 0x48, 0xFF, 0xFF, 0xFF}},
      {"unknown opcode", {0x01, 0x48, 0x02, 0xAA, 0xBB}, {0x0A, 0x48, 0x02, 0xAA, 0xBB}},
      {"browsing opcode", {0x01, 0x48, 0xFF, 0x01}, {0x0A, 0x48, 0xFF, 0x01}},
      {"short metadata", Cat({0x01, 0x48}, Cat(kMeta, {0x10, 0x00})),
       Cat({0x0A, 0x48}, Cat(kMeta, {0x10, 0x00}))},
      {"short vendor", {0x01, 0x48, 0x00, 0x00, 0x19}, {0x0A, 0x48, 0x00, 0x00, 0x19}},
      {"short pass through", {0x00, 0x48, 0x7C, 0x44}, {0x0A, 0x48, 0x7C, 0x44}},
      {"metadata start", Cat({0x01, 0x48}, Cat(kMeta, {0x10, 0x01, 0x00, 0x01, 0x03})),
       Cat({0x0A, 0x48}, Cat(kMeta, {0x10, 0x00, 0x00, 0x01, 0x00}))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Rx(6, AVCT_CMD, c.cmd);
    uint8_t label = 0, cr = 0;
    auto sent = Sent(&label, &cr);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.rsp);
    EXPECT_EQ(label, 6);
    EXPECT_EQ(cr, AVCT_RSP);
  }
  EXPECT_TRUE(g_rcv.empty());
  // An answer needs headroom and room: a frame in a buffer of exactly its size is moved.
  Rx(2, AVCT_CMD, {0x01, 0xFF, 0x31, 0x07, 0xFF, 0xFF, 0xFF, 0xFF}, 20);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(AvrcTest, TargetDeliversVendorAndPassThrough) {
  Rx(1, AVCT_CMD, {0x00, 0x48, 0x00, 0x00, 0x10, 0x20, 0xAB});
  Rx(2, AVCT_CMD, {0x00, 0x48, 0x7C, 0xC4, 0x09, 1, 2});  // released, length says 9, has 2
  Rx(3, AVCT_CMD, Cat({0x01, 0x48}, Cat(kMeta, {0x20, 0x00, 0x00, 0x00})));
  EXPECT_TRUE(Sent().empty());
  ASSERT_EQ(g_rcv.size(), 3u);
  EXPECT_EQ(g_rcv[0].opcode, AVRC_OP_VENDOR);
  EXPECT_EQ(g_rcv[0].msg.vendor.company_id, 0x001020u);
  EXPECT_EQ(g_rcv[0].data, Bytes{0xAB});
  EXPECT_EQ(g_rcv[1].opcode, AVRC_OP_PASS_THRU);
  EXPECT_EQ(g_rcv[1].msg.pass.op_id, 0x44);
  EXPECT_EQ(g_rcv[1].msg.pass.state, AVRC_STATE_RELEASE);
  EXPECT_EQ(g_rcv[1].data, (Bytes{1, 2}));
  EXPECT_EQ(g_rcv[2].msg.vendor.company_id, (UINT32)AVRC_CO_METADATA);
  EXPECT_EQ(g_rcv[2].data, (Bytes{0x20, 0x00, 0x00, 0x00}));
}

TEST_F(AvrcTest, InvalidProfileAnswerRemovesConnection) {
  fav::Rx(AVCT_PSM, ctl_, {0x13, 0x11, 0x0E});
  EXPECT_EQ(fav::g.disconnect_reqs, std::vector<uint16_t>{ctl_});
}

TEST_F(AvrcTest, CommandQueueAndTimer) {
  // Four vendor-dependent commands: one goes out, three wait.
  for (uint8_t label = 1; label <= 4; label++)
    ASSERT_EQ(AVRC_MsgReq(h_, label, AVRC_CMD_STATUS, Pdu(0x30, {})), AVRC_SUCCESS);
  uint8_t label = 0;
  auto sent = Sent(&label);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Cat({0x01, 0x48}, Cat(kMeta, {0x30, 0x00, 0x00, 0x00})));
  EXPECT_EQ(label, 1);
  ASSERT_NE(fav::Timer(BTU_TTYPE_AVRC), nullptr);
  EXPECT_EQ(fav::g.timers[fav::Timer(BTU_TTYPE_AVRC)].second, 2u);
  // A response with another label (a notification's CHANGED, say) is delivered and leaves the
  // first outstanding; its own answer releases the next.
  Rx(9, AVCT_RSP, {0x0D, 0x48, 0x00, 0x00, 0x10, 0x20});
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(fav::Timer(BTU_TTYPE_AVRC), nullptr);
  Rx(1, AVCT_RSP, {0x0C, 0x48, 0x00, 0x00, 0x10, 0x20});
  Sent(&label);
  EXPECT_EQ(label, 2);
  // No response: event 8 with the label, then the next.
  fav::Expire(fav::Timer(BTU_TTYPE_AVRC));
  ASSERT_EQ(g_ev.back().event, AVRC_CMD_TIMEOUT_EVT);
  EXPECT_EQ(g_ev.back().result, 2);
  Sent(&label);
  EXPECT_EQ(label, 3);
  // A response with an unknown opcode is dropped and still releases the next.
  Rx(3, AVCT_RSP, {0x0C, 0x48, 0x02});
  auto last = Sent(&label);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(label, 4);
  Rx(4, AVCT_RSP, {0x0C, 0x48, 0x7C, 0x44, 0x00});
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(avrc_cb.ccb_int[h_].flags & AVRC_CB_FLAGS_RSP_PENDING, 0);
  EXPECT_EQ(fav::Timer(BTU_TTYPE_AVRC), nullptr);
  EXPECT_EQ(g_rcv.size(), 3u);  // the vendor responses and the pass-through one
}

// UNIT INFO and SUBUNIT INFO answers, such as the peer's answers to our own AVRC_UnitCmd and
// AVRC_SubCmd, leave a metadata command outstanding unless they carry its label; with its
// label they complete it and release the queue as any other response does.
TEST_F(AvrcTest, InfoAnswersNeitherStallNorJumpTheQueue) {
  struct {
    const char *what;
    Bytes rsp;
  } cases[] = {
      {"unit info", {0x0C, 0xFF, 0x30, 0x07, 0x48, 0x00, 0x19, 0x58}},
      {"subunit info", {0x0C, 0xFF, 0x31, 0x07, 0x48, 0xFF, 0xFF, 0xFF}},
      {"short unit info", {0x0C, 0xFF, 0x30, 0x07}},
  };
  uint8_t next = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t first = next++, second = next++, third = next++, info = (uint8_t)(first + 8);
    ASSERT_EQ(AVRC_MsgReq(h_, first, AVRC_CMD_STATUS, Pdu(0x30, {})), AVRC_SUCCESS);
    ASSERT_EQ(AVRC_MsgReq(h_, second, AVRC_CMD_STATUS, Pdu(0x30, {})), AVRC_SUCCESS);
    if (c.rsp[2] == AVRC_OP_SUB_INFO)
      AVRC_SubCmd(h_, info, 0);
    else
      AVRC_UnitCmd(h_, info);
    uint8_t label = 0;
    EXPECT_EQ(Sent(&label).size(), 2u);  // the first metadata command and the info command
    Rx(info, AVCT_RSP, c.rsp);
    EXPECT_TRUE(Sent().empty());
    ASSERT_NE(fav::Timer(BTU_TTYPE_AVRC), nullptr);
    // The first is never answered: its time-out, then the second goes out.
    fav::Expire(fav::Timer(BTU_TTYPE_AVRC));
    ASSERT_EQ(g_ev.back().event, AVRC_CMD_TIMEOUT_EVT);
    EXPECT_EQ(g_ev.back().result, first);
    ASSERT_EQ(Sent(&label).size(), 1u);
    EXPECT_EQ(label, second);
    // The same answer with the second's label completes it: the third goes out at once.
    ASSERT_EQ(AVRC_MsgReq(h_, third, AVRC_CMD_STATUS, Pdu(0x30, {})), AVRC_SUCCESS);
    EXPECT_TRUE(Sent().empty());
    Rx(second, AVCT_RSP, c.rsp);
    ASSERT_EQ(Sent(&label).size(), 1u);
    EXPECT_EQ(label, third);
    Rx(third, AVCT_RSP, Cat({0x0C, 0x48}, Cat(kMeta, {0x30, 0x00, 0x00, 0x00})));
    EXPECT_EQ(avrc_cb.ccb_int[h_].flags & AVRC_CB_FLAGS_RSP_PENDING, 0);
    EXPECT_EQ(fav::Timer(BTU_TTYPE_AVRC), nullptr);
  }
}

// The control and browsing channels carry their own labels: a response answers the
// outstanding command only on the channel that command went on.
TEST_F(AvrcTest, ResponsesAnswerOnlyTheirOwnChannelsCommand) {
  ASSERT_EQ(AVRC_OpenBrowse(h_, AVCT_INT), AVRC_SUCCESS);
  const uint16_t br = fav::g.connect_reqs.back().second;
  fav::Appl(AVCT_BR_PSM).pL2CA_ConnectCfm_Cb(br, L2CAP_CONN_OK);
  fav::Configure(AVCT_BR_PSM, br, 1000);
  const Bytes browse_rsp = {0x71, 0x00, 0x01, 0x04};
  auto rx_browse = [&](uint8_t label) {
    fav::Rx(AVCT_BR_PSM, br, Cat({(uint8_t)(label << 4 | AVCT_RSP), 0x11, 0x0E}, browse_rsp));
  };
  const Bytes meta_rsp = Cat({0x0C, 0x48}, Cat(kMeta, {0x30, 0x00, 0x00, 0x00}));
  uint8_t label = 0;

  ASSERT_EQ(AVRC_MsgReq(h_, 1, AVRC_CMD_STATUS, Pdu(0x30, {})), AVRC_SUCCESS);
  ASSERT_EQ(AVRC_MsgReq(h_, 2, AVRC_CMD_STATUS, Pdu(0x30, {})), AVRC_SUCCESS);
  EXPECT_EQ(Sent().size(), 1u);
  rx_browse(1);
  ASSERT_EQ(g_rcv.size(), 1u);  // delivered all the same
  EXPECT_EQ(g_rcv[0].data, browse_rsp);
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(fav::Timer(BTU_TTYPE_AVRC), nullptr);
  Rx(1, AVCT_RSP, meta_rsp);
  ASSERT_EQ(Sent(&label).size(), 1u);
  EXPECT_EQ(label, 2);
  Rx(2, AVCT_RSP, meta_rsp);

  // A browsing command outstanding: a control response with its label leaves it waiting.
  BT_HDR *p = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE + 17 + 4);
  p->offset = 17;
  p->event = AVRC_OP_BROWSE;
  p->len = 4;
  memcpy((uint8_t *)(p + 1) + 17, Bytes{0x71, 0x00, 0x01, 0x00}.data(), 4);
  ASSERT_EQ(AVRC_MsgReq(h_, 3, AVRC_CMD_CTRL, p), AVRC_SUCCESS);
  EXPECT_EQ(fav::Take(br).size(), 1u);
  ASSERT_EQ(AVRC_MsgReq(h_, 4, AVRC_CMD_STATUS, Pdu(0x30, {})), AVRC_SUCCESS);
  Rx(3, AVCT_RSP, meta_rsp);
  EXPECT_TRUE(Sent().empty());
  rx_browse(3);
  ASSERT_EQ(Sent(&label).size(), 1u);
  EXPECT_EQ(label, 4);
}

TEST_F(AvrcTest, PassThroughCommandsQueueAndVendorUniqueOperands) {
  tAVRC_MSG_PASS play{};
  play.hdr.ctype = AVRC_CMD_STATUS;  // forced to CONTROL
  play.op_id = 0x44;
  play.state = AVRC_STATE_RELEASE;
  ASSERT_EQ(AVRC_PassCmd(h_, 1, &play), AVRC_SUCCESS);
  EXPECT_EQ(play.hdr.ctype, AVRC_CMD_CTRL);
  uint8_t next_group[] = {0x00, 0x19, 0x58, 0x00, 0x00};
  tAVRC_MSG_PASS vu{};
  vu.op_id = AVRC_ID_VENDOR;
  vu.p_pass_data = next_group;
  vu.pass_len = sizeof(next_group);
  ASSERT_EQ(AVRC_PassCmd(h_, 2, &vu), AVRC_SUCCESS);
  EXPECT_EQ(Sent(), std::vector<Bytes>{(Bytes{0x00, 0x48, 0x7C, 0xC4, 0x00})});
  Rx(1, AVCT_RSP, {0x09, 0x48, 0x7C, 0xC4, 0x00});
  EXPECT_EQ(Sent(), std::vector<Bytes>{
                        (Bytes{0x00, 0x48, 0x7C, 0x7E, 0x05, 0x00, 0x19, 0x58, 0x00, 0x00})});
  ASSERT_EQ(g_rcv.size(), 1u);
  EXPECT_EQ(g_rcv[0].ctype, AVRC_RSP_ACCEPT);
  EXPECT_EQ(g_rcv[0].msg.pass.op_id, 0x44);
}

TEST_F(AvrcTest, LongResponseIsSegmentedOnRequest) {
  const Bytes params = Params(1190, 3);  // frame: 6 + 4 + 1190 = 1200 bytes
  ASSERT_EQ(AVRC_MsgReq(h_, 5, AVRC_RSP_IMPL_STBL, Pdu(0x20, params)), AVRC_SUCCESS);
  const Bytes cont = Cat({0x01, 0x48}, Cat(kMeta, {0x40, 0x00, 0x00, 0x01, 0x20}));
  std::vector<Bytes> segs = Sent();
  Rx(6, AVCT_CMD, cont);
  auto more = Sent();
  segs.insert(segs.end(), more.begin(), more.end());
  Rx(7, AVCT_CMD, cont);
  more = Sent();
  segs.insert(segs.end(), more.begin(), more.end());
  ASSERT_EQ(segs.size(), 3u);
  const uint8_t types[] = {1, 2, 3};
  const uint16_t plens[] = {502, 502, 186};
  Bytes joined;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(segs[i].size(), (size_t)plens[i] + 10);
    EXPECT_EQ(Bytes(segs[i].begin(), segs[i].begin() + 7), Cat({0x0C, 0x48}, Cat(kMeta, {0x20})));
    EXPECT_EQ(segs[i][7], types[i]);
    EXPECT_EQ(segs[i][8] << 8 | segs[i][9], plens[i]);
    joined = Cat(joined, Bytes(segs[i].begin() + 10, segs[i].end()));
  }
  EXPECT_EQ(joined, params);
  EXPECT_FALSE(avrc_cb.fcb[h_].frag_enabled);
  EXPECT_TRUE(g_rcv.empty());

  // Abort naming the pending PDU: ACCEPTED, length 10, and the rest is gone.
  AVRC_MsgReq(h_, 5, AVRC_RSP_IMPL_STBL, Pdu(0x20, params));
  Sent();
  Rx(8, AVCT_CMD, Cat({0x01, 0x48}, Cat(kMeta, {0x41, 0x00, 0x00, 0x01, 0x20})));
  EXPECT_EQ(Sent(), std::vector<Bytes>{Cat({0x09, 0x48}, Cat(kMeta, {0x41, 0x00, 0x00, 0x00}))});
  EXPECT_EQ(avrc_cb.fcb[h_].p_fmsg, nullptr);
  // A continuation request naming another PDU is rejected with invalid parameter.
  AVRC_MsgReq(h_, 5, AVRC_RSP_IMPL_STBL, Pdu(0x20, params));
  Sent();
  Rx(9, AVCT_CMD, Cat({0x01, 0x48}, Cat(kMeta, {0x40, 0x00, 0x00, 0x01, 0x31})));
  EXPECT_EQ(Sent(),
            std::vector<Bytes>{Cat({0x0A, 0x48}, Cat(kMeta, {0x40, 0x00, 0x00, 0x01, 0x01}))});
  EXPECT_FALSE(avrc_cb.fcb[h_].frag_enabled);
}

// A continuation request or abort whose frame ends before its parameter, while a long
// response waits: rejected as a bad parameter, whether the frame sits in a buffer of exactly
// its size or in one with room to move it behind the headroom.
TEST_F(AvrcTest, ContinuationWithoutParameterIsRejected) {
  const Bytes params = Params(1190, 3);
  for (uint8_t pdu : {AVRC_PDU_REQUEST_CONTINUATION_RSP, AVRC_PDU_ABORT_CONTINUATION_RSP}) {
    for (uint16_t room : {0, 64}) {
      SCOPED_TRACE(testing::Message() << "pdu " << (int)pdu << " room " << room);
      ASSERT_EQ(AVRC_MsgReq(h_, 5, AVRC_RSP_IMPL_STBL, Pdu(0x20, params)), AVRC_SUCCESS);
      EXPECT_EQ(Sent().size(), 1u);
      Rx(6, AVCT_CMD, Cat({0x00, 0x48}, Cat(kMeta, {pdu, 0x00, 0x00, 0x00})), room);
      uint8_t label = 0;
      EXPECT_EQ(Sent(&label),
                std::vector<Bytes>{Cat({0x0A, 0x48}, Cat(kMeta, {pdu, 0x00, 0x00, 0x01, 0x01}))});
      EXPECT_EQ(label, 6);
      EXPECT_FALSE(avrc_cb.fcb[h_].frag_enabled);
    }
  }
  EXPECT_TRUE(g_rcv.empty());
}

// A continue or end part of another PDU ends the reassembly and is dropped; the next response
// in parts is reassembled as usual.
TEST_F(AvrcTest, ReassemblyDropsPartsOfAnotherPdu) {
  Rx(1, AVCT_RSP, Cat(Cat({0x0C, 0x48}, Cat(kMeta, {0x20, 0x01, 0x00, 0x03})), {1, 2, 3}));
  EXPECT_EQ(Sent().size(), 1u);  // the continuation request
  Rx(1, AVCT_RSP, Cat(Cat({0x0C, 0x48}, Cat(kMeta, {0x10, 0x03, 0x00, 0x02})), {4, 5}));
  EXPECT_TRUE(g_rcv.empty());
  EXPECT_EQ(avrc_cb.rcb[h_].p_rmsg, nullptr);
  Rx(2, AVCT_RSP, Cat(Cat({0x0C, 0x48}, Cat(kMeta, {0x20, 0x01, 0x00, 0x02})), {6, 7}));
  Rx(2, AVCT_RSP, Cat(Cat({0x0C, 0x48}, Cat(kMeta, {0x20, 0x03, 0x00, 0x01})), {8}));
  ASSERT_EQ(g_rcv.size(), 1u);
  EXPECT_EQ(g_rcv[0].data, (Bytes{0x20, 0x00, 0x00, 0x03, 6, 7, 8}));
}

// No buffer for the continuation request: the reassembly is given up and the queue moves on
// instead of waiting for parts that were never asked for.
TEST_F(AvrcTest, ContinuationRequestWithoutBufferReleasesTheQueue) {
  ASSERT_EQ(AVRC_MsgReq(h_, 1, AVRC_CMD_STATUS, Pdu(0x20, {})), AVRC_SUCCESS);
  ASSERT_EQ(AVRC_MsgReq(h_, 2, AVRC_CMD_STATUS, Pdu(0x30, {})), AVRC_SUCCESS);
  EXPECT_EQ(Sent().size(), 1u);
  zivo::fake::SetPoolLimit(GKI_POOL_ID_2, 0);
  Rx(1, AVCT_RSP, Cat(Cat({0x0C, 0x48}, Cat(kMeta, {0x20, 0x01, 0x00, 0x03})), {1, 2, 3}));
  zivo::fake::SetPoolLimit(GKI_POOL_ID_2, -1);
  EXPECT_EQ(avrc_cb.rcb[h_].p_rmsg, nullptr);
  uint8_t label = 0;
  ASSERT_EQ(Sent(&label).size(), 1u);
  EXPECT_EQ(label, 2);
  EXPECT_NE(fav::Timer(BTU_TTYPE_AVRC), nullptr);
}

TEST_F(AvrcTest, ReassemblyCutsAtBufferSizeAndAborts) {
  // With a reassembly buffer and, on the second pass, with the start buffer itself.
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse);
    g_rcv.clear();
    const uint16_t room = reuse ? 1500 : 64;
    if (reuse)
      zivo::fake::SetGetbufLimit(1);  // the received packet only
    Rx(1, AVCT_RSP, Cat(Cat({0x0C, 0x48}, Cat(kMeta, {0x20, 0x01, 0x01, 0xF6})), Params(502, 1)),
       room);
    zivo::fake::SetGetbufLimit(-1);
    const Bytes req = Cat({0x00, 0x48}, Cat(kMeta, {0x40, 0x00, 0x00, 0x01, 0x20}));  // CONTROL
    uint8_t cr = 9;
    EXPECT_EQ(Sent(nullptr, &cr), std::vector<Bytes>{req});
    EXPECT_EQ(cr, AVCT_CMD);
    size_t size = reuse ? BT_HDR_SIZE + 3 + 512 + room : 4096;  // the buffer reassembled in
    size_t data_room = size - BT_HDR_SIZE - (reuse ? 3 : 0);
    int parts = 0;
    while (g_rcv.empty() && parts < 20) {
      Rx(1, AVCT_RSP,
         Cat(Cat({0x0C, 0x48}, Cat(kMeta, {0x20, 0x02, 0x01, 0xF6})),
             Params(502, (uint8_t)(2 + parts))));
      parts++;
      if (g_rcv.empty()) {
        EXPECT_EQ(Sent(), std::vector<Bytes>{req});
      }
    }
    ASSERT_EQ(g_rcv.size(), 1u);
    const Rcv &r = g_rcv[0];
    EXPECT_EQ(r.opcode, AVRC_OP_VENDOR);
    EXPECT_EQ(r.ctype, AVRC_RSP_IMPL_STBL);
    EXPECT_EQ(r.data.size() + 6, data_room);
    EXPECT_EQ(r.data[1], 1);  // packet type start: cut short
    EXPECT_EQ((size_t)(r.data[2] << 8 | r.data[3]), data_room - 10);
    EXPECT_EQ(Sent(),
              std::vector<Bytes>{Cat({0x00, 0x48}, Cat(kMeta, {0x41, 0x00, 0x00, 0x01, 0x20}))});
    EXPECT_EQ(avrc_cb.rcb[h_].p_rmsg, nullptr);
  }
}

TEST_F(AvrcTest, ReassembledResponseDeliveredWhole) {
  Rx(1, AVCT_RSP, Cat(Cat({0x0C, 0x48}, Cat(kMeta, {0x20, 0x01, 0x00, 0x03})), {1, 2, 3}));
  Rx(1, AVCT_RSP, Cat(Cat({0x0C, 0x48}, Cat(kMeta, {0x20, 0x03, 0x00, 0x02})), {4, 5}));
  ASSERT_EQ(g_rcv.size(), 1u);
  EXPECT_EQ(g_rcv[0].data, (Bytes{0x20, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5}));
  // An end with no start is dropped.
  Rx(1, AVCT_RSP, Cat(Cat({0x0C, 0x48}, Cat(kMeta, {0x20, 0x03, 0x00, 0x02})), {4, 5}));
  EXPECT_EQ(g_rcv.size(), 1u);
}

TEST_F(AvrcTest, BrowsingMessageLongerThanMtuIsRefused) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE + 17 + 400);
  p->offset = 17;
  p->len = 333;  // the browsing MTU is 335 before the channel exists
  p->event = AVRC_OP_BROWSE;
  EXPECT_EQ(AVRC_MsgReq(h_, 1, AVRC_CMD_CTRL, p), AVRC_MSG_TOO_BIG);
}

}  // namespace

namespace {

// Answers made while no buffer is free are kept per label and sent once one is: a pass-through
// answer and a short vendor answer whole; a vendor answer too long to keep, and a long response
// whose first segment found no buffer, as a refusal of their PDU (internal error); a rejection
// made at receipt when the received buffer had no room for it.
TEST_F(AvrcTest, AnswersMadeWhileDryAreSentOnceABufferIsFree) {
  Rx(1, AVCT_CMD, {0x00, 0x48, 0x7C, 0x44, 0x00});                                 // play
  Rx(2, AVCT_CMD, Cat({0x01, 0x48}, Cat(kMeta, {0x10, 0x00, 0x00, 0x01, 0x03})));  // caps
  Rx(3, AVCT_CMD, Cat({0x01, 0x48}, Cat(kMeta, {0x20, 0x00, 0x00, 0x00})));
  Rx(4, AVCT_CMD, Cat({0x01, 0x48}, Cat(kMeta, {0x20, 0x00, 0x00, 0x00})));
  ASSERT_EQ(g_rcv.size(), 4u);
  zivo::fake::SetGetbufLimit(1);  // the received packet only: no room, no copy
  Rx(5, AVCT_CMD, {0x01, 0x48, 0x02, 0xAA, 0xBB}, 0);
  zivo::fake::SetGetbufLimit(-1);
  BT_HDR *p_long = Pdu(0x20, Params(600, 1));
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    tAVRC_MSG_PASS pass = g_rcv[0].msg.pass;
    pass.hdr.ctype = AVRC_RSP_ACCEPT;
    AVRC_PassRsp(h_, 1, &pass);
    Bytes caps = {0x10, 0x00, 0x00, 0x03, 0x03, 0x01, 0x0D};
    tAVRC_MSG_VENDOR v = MetaRsp(AVRC_RSP_IMPL_STBL, caps);
    AVRC_VendorRsp(h_, 2, &v);
    Bytes attrs = Cat({0x20, 0x00, 0x00, 0x5C}, Params(92, 3));
    v = MetaRsp(AVRC_RSP_IMPL_STBL, attrs);
    AVRC_VendorRsp(h_, 3, &v);
    AVRC_MsgReq(h_, 4, AVRC_RSP_IMPL_STBL, p_long);
    EXPECT_TRUE(SentLabelled().empty());
    fav::Settle();  // still dry
    EXPECT_TRUE(SentLabelled().empty());
  }
  fav::Settle();
  const Bytes refused = Cat({0x0A, 0x48}, Cat(kMeta, {0x20, 0x00, 0x00, 0x01, 0x03}));
  EXPECT_EQ(SentLabelled(),
            (std::vector<std::pair<uint8_t, Bytes>>{
                {1, {0x09, 0x48, 0x7C, 0x44, 0x00}},
                {2, Cat({0x0C, 0x48}, Cat(kMeta, {0x10, 0x00, 0x00, 0x03, 0x03, 0x01, 0x0D}))},
                {3, refused},
                {4, refused},
                {5, {0x0A, 0x48, 0x02, 0xAA, 0xBB}}}));
  EXPECT_TRUE(fav::g.kept_posts.empty());
}

// A kept answer reaches its own transaction only: the channel's close drops it (a peer that
// connects anew on the handle hears nothing of it), a command that reuses its label drops it
// (the peer gave that transaction up), a later answer with its label takes its place, and an
// answer made after the close is not kept.
TEST_F(AvrcTest, AKeptAnswerGoesToItsOwnTransactionOnly) {
  enum class Then { kClose, kLabelReused, kAnsweredAgain, kAnsweredAfterClose };
  for (Then then :
       {Then::kClose, Then::kLabelReused, Then::kAnsweredAgain, Then::kAnsweredAfterClose}) {
    SCOPED_TRACE((int)then);
    TearDown();
    SetUp();
    Rx(1, AVCT_CMD, {0x00, 0x48, 0x7C, 0x44, 0x00});
    ASSERT_EQ(g_rcv.size(), 1u);
    tAVRC_MSG_PASS pass = g_rcv[0].msg.pass;
    pass.hdr.ctype = AVRC_RSP_ACCEPT;
    std::vector<std::pair<uint8_t, Bytes>> want;
    {
      zivo::fake::PoolDrain drain;
      if (then == Then::kAnsweredAfterClose)
        fav::Appl(AVCT_PSM).pL2CA_DisconnectInd_Cb(ctl_, FALSE);
      drain.Hold();
      AVRC_PassRsp(h_, 1, &pass);
    }
    switch (then) {
      case Then::kClose:
        fav::Appl(AVCT_PSM).pL2CA_DisconnectInd_Cb(ctl_, FALSE);
        ctl_ = 0x51;
        fav::Appl(AVCT_PSM).pL2CA_ConnectInd_Cb((UINT8 *)kPeer, ctl_, AVCT_PSM, 2);
        fav::Configure(AVCT_PSM, ctl_, 0);
        break;
      case Then::kLabelReused:
        Rx(1, AVCT_CMD, {0x00, 0x48, 0x7C, 0x46, 0x00});
        break;
      case Then::kAnsweredAgain:
        pass.hdr.ctype = AVRC_RSP_REJ;
        AVRC_PassRsp(h_, 1, &pass);
        want = {{1, {0x0A, 0x48, 0x7C, 0x44, 0x00}}};
        break;
      case Then::kAnsweredAfterClose:
        ctl_ = 0x51;
        fav::Appl(AVCT_PSM).pL2CA_ConnectInd_Cb((UINT8 *)kPeer, ctl_, AVCT_PSM, 2);
        fav::Configure(AVCT_PSM, ctl_, 0);
        break;
    }
    fav::Settle();
    EXPECT_EQ(SentLabelled(), want);
    Rx(2, AVCT_CMD, {0x01, 0x48, 0x02, 0xAA});
    EXPECT_EQ(SentLabelled(),
              (std::vector<std::pair<uint8_t, Bytes>>{{2, {0x0A, 0x48, 0x02, 0xAA}}}))
        << "the channel still answers";
  }
}

// A notification's INTERIM kept for want of a buffer goes out ahead of the CHANGED that follows
// on its label, whether the CHANGED is made while the pools are still dry, once they are back,
// or as a built PDU; a second CHANGED made while dry takes the first one's place, so a label
// keeps one INTERIM and one CHANGED at most.
TEST_F(AvrcTest, AKeptInterimGoesAheadOfTheChangedOnItsLabel) {
  enum class Changed { kWhileDry, kOnceBack, kBuiltOnceBack, kTwiceWhileDry };
  const Bytes interim_data = {0x31, 0x00, 0x00, 0x09, 0x02, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes changed_data = {0x31, 0x00, 0x00, 0x09, 0x02, 0, 0, 0, 0, 0, 0, 0, 2};
  const Bytes changed2_data = {0x31, 0x00, 0x00, 0x09, 0x02, 0, 0, 0, 0, 0, 0, 0, 3};
  const Bytes interim = Cat({0x0F, 0x48}, Cat(kMeta, interim_data));
  for (Changed c :
       {Changed::kWhileDry, Changed::kOnceBack, Changed::kBuiltOnceBack, Changed::kTwiceWhileDry}) {
    SCOPED_TRACE((int)c);
    TearDown();
    SetUp();
    Rx(7, AVCT_CMD,
       Cat({0x03, 0x48}, Cat(kMeta, {0x31, 0x00, 0x00, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00})));
    ASSERT_EQ(g_rcv.size(), 1u);
    Bytes d = interim_data, d2 = changed_data, d3 = changed2_data;
    Bytes want_changed = Cat({0x0D, 0x48}, Cat(kMeta, changed_data));
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      tAVRC_MSG_VENDOR v = MetaRsp(AVRC_RSP_INTERIM, d);
      AVRC_VendorRsp(h_, 7, &v);
      if (c == Changed::kWhileDry || c == Changed::kTwiceWhileDry) {
        v = MetaRsp(AVRC_RSP_CHANGED, d2);
        AVRC_VendorRsp(h_, 7, &v);
      }
      if (c == Changed::kTwiceWhileDry) {
        v = MetaRsp(AVRC_RSP_CHANGED, d3);
        AVRC_VendorRsp(h_, 7, &v);
        want_changed = Cat({0x0D, 0x48}, Cat(kMeta, changed2_data));
      }
      EXPECT_TRUE(SentLabelled().empty());
    }
    if (c == Changed::kOnceBack) {
      tAVRC_MSG_VENDOR v = MetaRsp(AVRC_RSP_CHANGED, d2);
      AVRC_VendorRsp(h_, 7, &v);
    } else if (c == Changed::kBuiltOnceBack) {
      AVRC_MsgReq(h_, 7, AVRC_RSP_CHANGED,
                  Pdu(0x31, Bytes(changed_data.begin() + 4, changed_data.end())));
    }
    fav::Settle();
    EXPECT_EQ(SentLabelled(),
              (std::vector<std::pair<uint8_t, Bytes>>{{7, interim}, {7, want_changed}}));
    EXPECT_TRUE(fav::g.kept_posts.empty());
  }
}

// A peer with a small MTU: an answer AVCTP must cut into packets whose buffers are not all to be
// had (none, or only the first) sends no packet of it and is kept, as a refusal of its command,
// sent once a buffer is free: the peer's rejection echo of a long unknown command and a long
// metadata response alike. Our own command that cannot go is reported failed at once, as its
// time-out would be, and the queue moves on.
TEST_F(AvrcTest, AMessageAvctpCannotCutIsNeverHalfSentNorLost) {
  fav::Appl(AVCT_PSM).pL2CA_DisconnectInd_Cb(ctl_, FALSE);
  ctl_ = 0x51;
  fav::Appl(AVCT_PSM).pL2CA_ConnectInd_Cb((UINT8 *)kPeer, ctl_, AVCT_PSM, 2);
  fav::Configure(AVCT_PSM, ctl_, 48);
  for (int spare : {0, 1}) {
    SCOPED_TRACE(spare);
    // The peer's unknown command of 100 bytes, rejected in its own buffer.
    zivo::fake::SetGetbufLimit(1 + spare);  // the received packet, and `spare` more
    Rx(3, AVCT_CMD, Cat({0x01, 0x48, 0x55}, Params(97, 1)), 200);
    zivo::fake::SetGetbufLimit(-1);
    // A metadata response of 200 bytes to the peer's command on label 4.
    BT_HDR *p_rsp = Pdu(0x20, Params(190, 2));
    zivo::fake::SetGetbufLimit(spare);
    AVRC_MsgReq(h_, 4, AVRC_RSP_IMPL_STBL, p_rsp);
    zivo::fake::SetGetbufLimit(-1);
    EXPECT_TRUE(SentLabelled().empty());
    fav::Settle();
    EXPECT_EQ(SentLabelled(),
              (std::vector<std::pair<uint8_t, Bytes>>{
                  {3, {0x0A, 0x48, 0x55}},
                  {4, Cat({0x0A, 0x48}, Cat(kMeta, {0x20, 0x00, 0x00, 0x01, 0x03}))}}));
  }
  // A response cut in 512-byte parts: the part a continuation asks for finds buffers for no
  // packet of it, and is refused in its place; nothing of the rest follows.
  AVRC_MsgReq(h_, 8, AVRC_RSP_IMPL_STBL, Pdu(0x20, Params(1190, 3)));
  EXPECT_GT(fav::Take(ctl_).size(), 1u);
  zivo::fake::SetGetbufLimit(2);  // the received packet and the part's own buffer
  Rx(9, AVCT_CMD, Cat({0x01, 0x48}, Cat(kMeta, {0x40, 0x00, 0x00, 0x01, 0x20})));
  zivo::fake::SetGetbufLimit(-1);
  EXPECT_TRUE(SentLabelled().empty());
  EXPECT_EQ(avrc_cb.fcb[h_].p_fmsg, nullptr);
  fav::Settle();
  EXPECT_EQ(SentLabelled(),
            (std::vector<std::pair<uint8_t, Bytes>>{
                {9, Cat({0x0A, 0x48}, Cat(kMeta, {0x20, 0x00, 0x00, 0x01, 0x03}))}}));
  g_ev.clear();
  BT_HDR *p_cmd = Pdu(0x20, Params(90, 3));
  zivo::fake::SetGetbufLimit(0);
  AVRC_MsgReq(h_, 5, AVRC_CMD_STATUS, p_cmd);
  zivo::fake::SetGetbufLimit(-1);
  EXPECT_TRUE(SentLabelled().empty());
  ASSERT_EQ(g_ev.size(), 1u);
  EXPECT_EQ(g_ev[0].event, AVRC_CMD_TIMEOUT_EVT);
  EXPECT_EQ(g_ev[0].result, 5);
  EXPECT_EQ(fav::Timer(BTU_TTYPE_AVRC), nullptr) << "nothing outstanding";
  AVRC_MsgReq(h_, 6, AVRC_CMD_STATUS, Pdu(0x20, Params(90, 3)));
  EXPECT_EQ(SentLabelled().size(), 3u) << "the next command goes";
}

// An INTERIM too long to be kept whole is kept as a refusal of its command; the CHANGED made
// while that refusal waits goes behind it, never in its place (the peer would hear a CHANGED
// for a registration it was never answered), whether made while dry or once the pools are back.
TEST_F(AvrcTest, ARefusalKeptForALongInterimGoesAheadOfTheChanged) {
  // Player settings changed, 12 attribute pairs: a 36-byte frame.
  Bytes interim_data = {0x31, 0x00, 0x00, 0x1A, 0x08, 12};
  for (int i = 0; i < 24; i++)
    interim_data.push_back((uint8_t)i);
  const Bytes changed_data = {0x31, 0x00, 0x00, 0x04, 0x08, 1, 1, 2};
  const Bytes refusal = Cat({0x0A, 0x48}, Cat(kMeta, {0x31, 0x00, 0x00, 0x01, 0x03}));
  const Bytes changed = Cat({0x0D, 0x48}, Cat(kMeta, changed_data));
  for (bool while_dry : {true, false}) {
    SCOPED_TRACE(while_dry);
    TearDown();
    SetUp();
    Rx(7, AVCT_CMD,
       Cat({0x03, 0x48}, Cat(kMeta, {0x31, 0x00, 0x00, 0x05, 0x08, 0x00, 0x00, 0x00, 0x00})));
    ASSERT_EQ(g_rcv.size(), 1u);
    Bytes d = interim_data, d2 = changed_data;
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      tAVRC_MSG_VENDOR v = MetaRsp(AVRC_RSP_INTERIM, d);
      EXPECT_EQ(AVRC_VendorRsp(h_, 7, &v), AVRC_NO_RESOURCES);
      if (while_dry) {
        v = MetaRsp(AVRC_RSP_CHANGED, d2);
        AVRC_VendorRsp(h_, 7, &v);
      }
    }
    if (!while_dry) {
      tAVRC_MSG_VENDOR v = MetaRsp(AVRC_RSP_CHANGED, d2);
      AVRC_VendorRsp(h_, 7, &v);
    }
    fav::Settle();
    EXPECT_EQ(SentLabelled(), (std::vector<std::pair<uint8_t, Bytes>>{{7, refusal}, {7, changed}}));
    EXPECT_TRUE(fav::g.kept_posts.empty());
  }
}

// A vendor message whose data pointer is missing carries its header alone, never bytes of a
// buffer nobody wrote, whatever length it names.
TEST_F(AvrcTest, AVendorMessageWithoutDataIsItsHeaderAlone) {
  tAVRC_MSG_VENDOR v;
  memset(&v, 0, sizeof(v));
  v.hdr.ctype = AVRC_RSP_ACCEPT;
  v.hdr.subunit_type = AVRC_SUB_PANEL;
  v.company_id = AVRC_CO_METADATA;
  v.vendor_len = 40;
  AVRC_VendorRsp(h_, 6, &v);
  EXPECT_EQ(SentLabelled(),
            (std::vector<std::pair<uint8_t, Bytes>>{{6, Cat({0x09, 0x48}, kMeta)}}));
}

}  // namespace
