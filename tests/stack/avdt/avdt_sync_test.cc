// AVDTP's share of the lite-stack hand-over: the hooks the stack synchronisation calls, the
// messages of IPC event 0x9006 that reach btm_uipc_send, the answers of the lite stack and the
// messages AVDTP sends by itself.
#include "avdt_harness.h"

namespace avdt_test {
namespace {

std::vector<int> g_done;

void Done(tBTM_STATUS status) {
  g_done.push_back(status);
}

class AvdtSyncTest : public AvdtTest {
 protected:
  void SetUp() override {
    AvdtTest::SetUp();
    g_done.clear();
    avdt_cb.p_sync_cplt_cback = nullptr;
    // Media-type byte 0x10 and codec type 0x02: the stream's SSRC is 0x12.
    src_ = CreateSep(AVDT_TSEP_SRC, AVDT_PSC_TRANS, 0, 0x10, 0x02);
  }

  static void Request(uint8_t dir, uint8_t h0, uint8_t h1 = 0) {
    tBTM_SYNC_INFO info{};
    info.dir = dir;
    info.avdt_handle[0] = h0;
    info.avdt_handle[1] = h1;
    avdt_sync_request(&info, Done);
  }

  // A message from the lite stack, in a buffer of exactly its size.
  static void Reply(const Bytes &b) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + b.size()));
    p->offset = 0;
    p->len = (UINT16)b.size();
    p->event = BT_EVT_BTU_IPC_AVDT_EVT;
    if (!b.empty())
      memcpy(p + 1, b.data(), b.size());
    avdt_rcv_sync_info(p);
    GKI_freebuf(p);
  }

  // The messages sent since the last call; each must be event 0x9006.
  static std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    for (auto &m : fl2c::g.ipc) {
      EXPECT_EQ(m.first, BT_EVT_BTU_IPC_AVDT_EVT);
      out.push_back(m.second);
    }
    fl2c::g.ipc.clear();
    return out;
  }

  // A stream-information message (op codes 0 to 7) with the given first entry.
  static Bytes Info(uint8_t op_code, uint8_t status, const Bytes &entry0,
                    const Bytes &entry1 = {}) {
    Bytes b = {op_code, status};
    Bytes e0 = entry0, e1 = entry1;
    e0.resize(14);
    e1.resize(14);
    b.insert(b.end(), e0.begin(), e0.end());
    b.insert(b.end(), e1.begin(), e1.end());
    return b;
  }

  UINT8 src_ = 0;
};

// The directions that finish at once, without a message: no stream named, or nothing to do.
TEST_F(AvdtSyncTest, DirectionsThatFinishAtOnce) {
  struct Case {
    uint8_t dir, h0;
    int status;
  } cases[] = {{0, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, src_, 0}, {1, src_, 10}, {6, 0, 10}};
  for (const auto &c : cases) {
    g_done.clear();
    Request(c.dir, c.h0);
    EXPECT_EQ(g_done, std::vector<int>{c.status}) << "dir " << (int)c.dir;
    EXPECT_TRUE(Sent().empty()) << "dir " << (int)c.dir;
    EXPECT_EQ(avdt_cb.p_sync_cplt_cback, nullptr);
  }
}

// To the controller's lite stack: op code 8 with the media channel and the SSRC, then the
// content protection once it accepts, then done; with SCMS-T on and off.
TEST_F(AvdtSyncTest, ControllerLiteStackHandOver) {
  uint16_t media = OpenStream(src_);
  uint8_t cl = (uint8_t)media, ch = (uint8_t)(media >> 8);
  struct Case {
    bool scms;
    Bytes cp;
  } cases[] = {{true, {0x02, 0x00, 0x5A}}, {false, {0x00, 0x00, 0x00}}};
  for (const auto &c : cases) {
    g_done.clear();
    // The transport is not handed over yet: the setting alone sends nothing.
    ASSERT_EQ(AVDT_SecuritySetScms(src_, c.scms, 0x5A), AVDT_SUCCESS);
    EXPECT_TRUE(Sent().empty());

    Request(BTM_SW_BB_TO_BTC, src_);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{8, 1, cl, ch, 0x12, 0, 0, 0}}));
    EXPECT_TRUE(g_done.empty());
    Reply({9, 0});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Cat({10, 1, cl, ch}, c.cp)}));
    EXPECT_TRUE(g_done.empty());
    Reply({11, 0});
    EXPECT_EQ(g_done, std::vector<int>{0});
    EXPECT_TRUE(Sent().empty());
  }
}

// To the multimedia processor: op code 0 carries the whole stream entry; its reply brings
// the content-protection message 12, whose reply ends the hand-over.
TEST_F(AvdtSyncTest, MultimediaProcessorHandOver) {
  uint16_t media = OpenStream(src_, AVDT_PSC_TRANS, 895);
  avdt_cb.scb[src_ - 1].media_seq = 0x0102;
  ASSERT_EQ(AVDT_SecuritySetScms(src_, TRUE, 0x33), AVDT_SUCCESS);

  Request(BTM_SW_BB_TO_MM, 0, src_);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  Bytes entry = {src_, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, (uint8_t)media, (uint8_t)(media >> 8),
                 0x7F, 0x03, 0,    0x02, 0x01};
  EXPECT_EQ(sent[0], Info(0, 0, {}, entry));
  EXPECT_EQ(sent[0].size(), 30u);

  Reply(Info(1, 0, {}, entry));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{12, 0, 0, 0, 0, 0, src_, 0x02, 0x00, 0x33}}));
  EXPECT_TRUE(g_done.empty());
  Reply({13, 0});
  EXPECT_EQ(g_done, std::vector<int>{0});
}

// Back from the multimedia processor: op code 4 names the stream only; the reply restores the
// sequence numbers, so the next RTP header continues the lite stack's numbering.
TEST_F(AvdtSyncTest, ReturnRestoresTheMediaSequence) {
  uint16_t media = StreamingStream(src_);
  Request(BTM_SW_MM_TO_BB, src_);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Info(4, 0, {src_})}));

  // The second entry names a stream that does not exist: traced and passed over.
  Reply(Info(5, 0, {src_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21, 0x43},
             {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99, 0x99}));
  EXPECT_EQ(g_done, std::vector<int>{0});
  EXPECT_TRUE(zivo::fake::HasTrace("        cannot find SCB by handle=5"));

  BT_HDR *p = (BT_HDR *)GKI_getbuf(BT_HDR_SIZE + 20);
  p->offset = 16;
  p->len = 1;
  ((uint8_t *)(p + 1))[16] = 0xAB;
  ASSERT_EQ(AVDT_WriteReq(src_, p, 7, 0x60), AVDT_SUCCESS);
  auto out = fl2c::Take(media);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Bytes(out[0].begin() + 2, out[0].begin() + 4), (Bytes{0x43, 0x21}));
}

// A failed reply, or a request coming back, ends the hand-over with 10.
TEST_F(AvdtSyncTest, RefusalsCompleteWithProcessingError) {
  OpenStream(src_);
  const Bytes replies[] = {Info(1, 1, {}), Info(3, 2, {}), Info(5, 1, {src_}),
                           Info(7, 1, {}), {9, 1},         {11, 4},
                           {13, 1},        Info(0, 0, {}), Info(2, 0, {}),
                           Info(4, 0, {}), Info(6, 0, {}), {12, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  for (const auto &r : replies) {
    g_done.clear();
    Request(BTM_SW_BB_TO_BTC, src_);
    Sent();
    Reply(r);
    EXPECT_EQ(g_done, std::vector<int>{10}) << "op code " << (int)r[0];
    EXPECT_TRUE(Sent().empty()) << "op code " << (int)r[0];
  }
  // A closing indication's reply with status 0 completes with 0.
  g_done.clear();
  Request(BTM_SW_BB_TO_BTC, src_);
  Sent();
  Reply(Info(7, 0, {}));
  EXPECT_EQ(g_done, std::vector<int>{0});
}

// A handle without a stream, or a stream without a signalling channel: 10 before anything is
// sent.
TEST_F(AvdtSyncTest, UnknownStreamCompletesBeforeSending) {
  UINT8 idle = CreateSep(AVDT_TSEP_SNK);
  struct Case {
    uint8_t dir, h0, h1;
    const char *trace;
  } cases[] = {{BTM_SW_BB_TO_MM, 6, 0, "No SCB for handle=6"},
               {BTM_SW_BB_TO_BTC, 0, 200, "No SCB for handle=200"},
               {BTM_SW_MM_TO_BB, idle, 0, "No CCB for handle="}};
  for (const auto &c : cases) {
    g_done.clear();
    Request(c.dir, c.h0, c.h1);
    EXPECT_EQ(g_done, std::vector<int>{10});
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(zivo::fake::HasTrace(c.trace)) << c.trace;
  }
}

// Replies shorter than their op code's layout, empty ones and unknown op codes change
// nothing.
TEST_F(AvdtSyncTest, MalformedRepliesAreIgnored) {
  OpenStream(src_);
  avdt_cb.scb[src_ - 1].media_seq = 7;
  Request(BTM_SW_BB_TO_BTC, src_);
  Sent();
  Bytes short5 = Info(5, 0, {src_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21, 0x43});
  short5.pop_back();
  const Bytes replies[] = {{}, {9}, {11}, {13}, short5, {12, 0, 0}, {8, 0}, {10, 0}, {0x20, 0}};
  for (const auto &r : replies)
    Reply(r);
  EXPECT_TRUE(g_done.empty());
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(avdt_cb.scb[src_ - 1].media_seq, 7);
  Reply({11, 0});
  EXPECT_EQ(g_done, std::vector<int>{0});
}

// Messages of its own: the media channel closing while handed to the multimedia processor,
// and an SCMS-T change while handed over (to either lite stack).
TEST_F(AvdtSyncTest, UnsolicitedMessages) {
  uint16_t media = OpenStream(src_);
  uint8_t cl = (uint8_t)media, ch = (uint8_t)(media >> 8);
  fl2c::g.transport_state = BTU_TRANSPORT_SWITCHED;

  fl2c::g.peer_type = BTM_SYNC_PEER_TYPE_BTC;
  ASSERT_EQ(AVDT_SecuritySetScms(src_, TRUE, 0x11), AVDT_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{10, 1, cl, ch, 0x02, 0x00, 0x11}}));
  fl2c::g.peer_type = BTM_SYNC_PEER_TYPE_MM;
  ASSERT_EQ(AVDT_SecuritySetScms(src_, FALSE, 0x11), AVDT_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{12, 0, src_, 0, 0, 0, 0, 0, 0, 0}}));

  // An idle stream's setting is its own business.
  UINT8 idle = CreateSep(AVDT_TSEP_SNK);
  ASSERT_EQ(AVDT_SecuritySetScms(idle, TRUE, 0x11), AVDT_SUCCESS);
  EXPECT_TRUE(Sent().empty());

  fl2c::g.appl.pL2CA_DisconnectInd_Cb(media, FALSE);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Info(6, 0, {src_})}));
  EXPECT_EQ(avdt_cb.scb[src_ - 1].state, AVDT_SCB_IDLE_ST);
  EXPECT_EQ(Events(AVDT_CLOSE_IND_EVT).size(), 1u);
}

// A hand-over that failed elsewhere is reset: the lite stack's late answer neither sends the
// next message nor completes anything.
TEST_F(AvdtSyncTest, ResetDropsALateAnswer) {
  OpenStream(src_);
  Request(BTM_SW_BB_TO_BTC, src_);
  ASSERT_EQ(Sent().size(), 1u);
  avdt_sync_reset();
  Reply({9, 0});
  EXPECT_TRUE(Sent().empty());
  Reply({11, 0});
  EXPECT_TRUE(g_done.empty());
}

}  // namespace
}  // namespace avdt_test
