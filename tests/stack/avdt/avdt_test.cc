// AVDTP signalling at the L2CAP boundary: the peer's signalling channel and its checks, the
// answers AVDTP gives by itself, rejections, stream set-up and tear-down in both roles,
// fragmentation and reassembly, transaction labels, timers, a lost channel, and the
// application-controlled mode.
#include "avdt_harness.h"

namespace avdt_test {
namespace {

TEST_F(AvdtTest, PeerSignallingPassesAccessCheckAndDiscoverListsEveryEndPoint) {
  UINT8 src = CreateSep(AVDT_TSEP_SRC);
  UINT8 snk = CreateSep(AVDT_TSEP_SNK, AVDT_PSC_TRANS, 0, 0x10, 0x01);
  ASSERT_EQ(AVDT_UpdateStream(AVDT_TSEP_SNK, FALSE), AVDT_SUCCESS);

  // Registration: signalling service 27 with the registration's level, media and reporting 28.
  EXPECT_EQ(fl2c::g.registered_psm, AVDT_PSM);
  EXPECT_EQ(fl2c::g.security_levels,
            (std::vector<std::pair<uint8_t, uint8_t>>{{27, 0}, {28, 1}, {28, 2}}));

  uint16_t lcid = PeerConnectsSig();
  ASSERT_EQ(fl2c::g.sec_reqs.size(), 1u);
  EXPECT_EQ(fl2c::g.sec_reqs[0].psm, AVDT_PSM);
  EXPECT_FALSE(fl2c::g.sec_reqs[0].originator);
  EXPECT_EQ(fl2c::g.sec_reqs[0].proto, 7u);
  EXPECT_EQ(fl2c::g.sec_reqs[0].chan, 0u);
  ASSERT_EQ(fl2c::g.connect_rsps.size(), 1u);
  EXPECT_EQ(fl2c::g.connect_rsps[0].result, L2CAP_CONN_OK);
  EXPECT_EQ(fl2c::g.connect_rsps[0].id, 7);
  ASSERT_EQ(fl2c::g.config_reqs.size(), 1u);
  EXPECT_EQ(fl2c::g.config_reqs[0].second.mtu, 672);
  EXPECT_EQ(fl2c::g.config_reqs[0].second.flush_to, 0xFFFF);

  auto conn = Events(AVDT_CONNECT_IND_EVT);
  ASSERT_EQ(conn.size(), 1u);
  EXPECT_EQ(conn[0].handle, 0);
  EXPECT_EQ(conn[0].hdr.err_param, 1);

  Rx(lcid, {0x50, AVDT_SIG_DISCOVER});
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x52, AVDT_SIG_DISCOVER, (uint8_t)(src << 2), 0x00,
                                        (uint8_t)(snk << 2 | 0x02), 0x10 | 0x08}}));
}

TEST_F(AvdtTest, SignallingSecurityOutcomes) {
  // A check that is still running answers "pending", then accepts.
  CreateSep(AVDT_TSEP_SRC);
  fl2c::g.sec_deferred = true;
  fl2c::g.appl.pL2CA_ConnectInd_Cb((UINT8 *)kPeer, 0x50, AVDT_PSM, 3);
  ASSERT_EQ(fl2c::g.connect_rsps.size(), 1u);
  EXPECT_EQ(fl2c::g.connect_rsps[0].result, L2CAP_CONN_PENDING);
  fl2c::g.sec_cb((UINT8 *)kPeer, BT_TRANSPORT_BR_EDR, nullptr, BTM_SUCCESS);
  ASSERT_EQ(fl2c::g.connect_rsps.size(), 2u);
  EXPECT_EQ(fl2c::g.connect_rsps[1].result, L2CAP_CONN_OK);
  EXPECT_EQ(fl2c::g.connect_rsps[1].id, 3);

  // A failed check refuses with "security block" and frees the peer's block.
  fl2c::g.sec_deferred = false;
  fl2c::g.sec_result = BTM_FAILED_ON_SECURITY;
  fl2c::g.appl.pL2CA_ConnectInd_Cb((UINT8 *)kPeer2, 0x51, AVDT_PSM, 4);
  EXPECT_EQ(fl2c::g.connect_rsps.back().result, L2CAP_CONN_SECURITY_BLOCK);
  EXPECT_EQ(avdt_ccb_by_bd((UINT8 *)kPeer2), nullptr);
  EXPECT_TRUE(Events(AVDT_CONNECT_IND_EVT).empty());
}

TEST_F(AvdtTest, CollidingSignallingConnectionsKeepOurs) {
  ASSERT_EQ(AVDT_ConnectReq((UINT8 *)kPeer, 0x11, CtrlCb), AVDT_SUCCESS);
  ASSERT_EQ(fl2c::g.connect_reqs.size(), 1u);
  uint16_t ours = fl2c::g.connect_reqs[0].second;
  EXPECT_EQ(AVDT_ConnectReq((UINT8 *)kPeer, 0x11, CtrlCb), AVDT_BUSY);

  fl2c::g.appl.pL2CA_ConnectInd_Cb((UINT8 *)kPeer, 0x51, AVDT_PSM, 9);
  ASSERT_EQ(fl2c::g.connect_rsps.size(), 1u);
  EXPECT_EQ(fl2c::g.connect_rsps[0].lcid, 0x51);
  EXPECT_EQ(fl2c::g.connect_rsps[0].result, L2CAP_CONN_NO_RESOURCES);

  fl2c::g.appl.pL2CA_ConnectCfm_Cb(ours, L2CAP_CONN_OK);
  EXPECT_TRUE(fl2c::g.sec_reqs.back().originator);
  Configure(ours, 0);
  auto conn = Events(AVDT_CONNECT_IND_EVT);
  ASSERT_EQ(conn.size(), 1u);
  EXPECT_EQ(conn[0].hdr.err_param, 0);
}

// Each case: the stream's state before, the peer's command, the reject expected.
struct RejCase {
  const char *name;
  int setup;  // 0 idle, 1 end point marked in use, 2 configured (CONF)
  Bytes cmd;  // after the header byte 0x10 (label 1, command)
  Bytes rej;  // after the header byte 0x13 (label 1, reject)
  bool check_param;
};

TEST_F(AvdtTest, MalformedAndUnacceptableCommandsAreRejected) {
  const uint8_t h = 1, seid_int = 2 << 2;
  const RejCase cases[] = {
      {"set configuration without codec", 0, {3, h << 2, seid_int, 1, 0}, {3, 0, 0x1A}, false},
      {"set configuration with category 9",
       0,
       Cat({3, h << 2, seid_int, 1, 0, 9, 0}, CodecElem()),
       {3, 9, 0x17},
       true},
      {"set configuration of another codec type",
       0,
       Cat({3, h << 2, seid_int, 1, 0}, CodecElem(0x00, 0x02)),
       {3, 0, 0x29},
       true},
      {"set configuration of an end point in use",
       1,
       Cat({3, h << 2, seid_int, 1, 0}, CodecElem()),
       {3, 0, 0x13},
       true},
      {"delay report of 2 bytes", 0, {13, h << 2, 0}, {13, 0x11}, true},
      {"start naming SEID 7", 0, {7, 7 << 2}, {7, 7 << 2, 0x12}, true},
      {"reconfigure in IDLE", 0, Cat({5, h << 2}, CodecElem()), {5, 0, 0x14}, true},
      {"reconfigure in CONF", 2, Cat({5, h << 2}, CodecElem()), {5, 0, 0x31}, true},
      {"get configuration in IDLE", 0, {4, h << 2}, {4, 0x31}, true},
      {"open of an unknown SEID", 0, {6, 5 << 2}, {6, 0x12}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseAll();
    SetUp();
    sig_ = 0;
    CreateSep(AVDT_TSEP_SRC, AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT);
    uint16_t lcid = PeerConnectsSig();
    if (c.setup == 1)
      AVDT_UpdateStream(AVDT_TSEP_SRC, FALSE);
    if (c.setup == 2) {
      Rx(lcid, Cat({0x00, 3, h << 2, seid_int, 1, 0}, CodecElem()));
      ASSERT_EQ(Events(AVDT_CONFIG_IND_EVT).size(), 1u);
      AVDT_ConfigRsp(h, 0, 0, 0);
      Sig();
    }
    g_ev.clear();
    Rx(lcid, Cat({0x10}, c.cmd));
    auto out = Sig();
    ASSERT_EQ(out.size(), 1u);
    Bytes want = Cat({0x13}, c.rej);
    if (c.check_param) {
      EXPECT_EQ(out[0], want);
    } else {
      ASSERT_EQ(out[0].size(), want.size());
      EXPECT_EQ(out[0].back(), want.back());
    }
    EXPECT_TRUE(g_ev.empty());  // the user is not called
  }
}

TEST_F(AvdtTest, UnknownCategoryIsSkippedInCapabilitiesAndReassembledAccepted) {
  uint16_t lcid = PeerConnectsSig();
  g_ev.clear();
  tAVDT_CFG cap{};
  ASSERT_EQ(AVDT_GetCapReq((UINT8 *)kPeer, 1, &cap, CtrlCb), AVDT_SUCCESS);
  EXPECT_EQ(AVDT_GetCapReq((UINT8 *)kPeer, 1, &cap, CtrlCb), AVDT_BUSY);
  EXPECT_EQ(AVDT_GetCapReq((UINT8 *)kPeer, 63, &cap, CtrlCb), AVDT_BAD_PARAMS);
  auto cmd = Sig();
  ASSERT_EQ(cmd, (std::vector<Bytes>{{0x00, AVDT_SIG_GETCAP, 1 << 2}}));

  // A continue packet without a start is dropped; the accept then comes in a start packet
  // and an end packet.
  Rx(lcid, {0x0A, 1, 0});
  Rx(lcid, {0x06, 2, AVDT_SIG_GETCAP, 1, 0, 9, 1}, 64);
  EXPECT_TRUE(g_ev.empty());
  Rx(lcid, Cat({0x0E, 0x55}, CodecElem()));
  auto cfm = Events(AVDT_GETCAP_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].hdr.err_code, 0);
  EXPECT_EQ(cfm[0].cfg.psc_mask, AVDT_PSC_TRANS);
  EXPECT_EQ(cfm[0].cfg.num_codec, 1);
  EXPECT_EQ(cfm[0].cfg.codec_info[3], 0x21);
}

TEST_F(AvdtTest, OpenReqConfiguresOpensStartsAndRemovalClosesAndFrees) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  PeerConnectsSig();
  tAVDT_CFG cfg{};
  SetCodec(&cfg, 0x00, 0x00);
  cfg.psc_mask = AVDT_PSC_TRANS;
  ASSERT_EQ(AVDT_OpenReq(h, (UINT8 *)kPeer, kPeerSeid, &cfg), AVDT_SUCCESS);
  EXPECT_EQ(
      Sig(),
      (std::vector<Bytes>{
          Cat({0x00, AVDT_SIG_SETCONFIG, kPeerSeid << 2, (uint8_t)(h << 2), 1, 0}, CodecElem())}));
  EXPECT_TRUE(fl2c::Timer(BTU_TTYPE_AVDT_CCB_RET) != nullptr);
  Rx(sig_, {0x02, AVDT_SIG_SETCONFIG});
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x10, AVDT_SIG_OPEN, kPeerSeid << 2}}));
  Rx(sig_, {0x12, AVDT_SIG_OPEN});
  ASSERT_EQ(fl2c::g.connect_reqs.size(), 1u);
  uint16_t media = fl2c::g.connect_reqs[0].second;
  EXPECT_TRUE(fl2c::Timer(BTU_TTYPE_AVDT_SCB_TC) != nullptr);
  fl2c::g.appl.pL2CA_ConnectCfm_Cb(media, L2CAP_CONN_OK);
  Configure(media, 895);
  auto open = Events(AVDT_OPEN_CFM_EVT);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].hdr.err_code, 0);
  EXPECT_EQ(open[0].peer_mtu, 895);
  EXPECT_EQ(open[0].lcid, media);
  EXPECT_TRUE(open[0].has_addr);
  EXPECT_EQ(fl2c::Timer(BTU_TTYPE_AVDT_SCB_TC), nullptr);
  EXPECT_EQ(AVDT_GetL2CapChannel(h), media);
  EXPECT_EQ(AVDT_GetSignalChannel(h, nullptr), sig_);

  // A bare two-byte reject fails our Start with "not supported"; the next Start is accepted.
  ASSERT_EQ(AVDT_StartReq(&h, 1), AVDT_SUCCESS);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x20, AVDT_SIG_START, kPeerSeid << 2}}));
  Rx(sig_, {0x23, AVDT_SIG_START});
  auto start = Events(AVDT_START_CFM_EVT);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].hdr.err_code, AVDT_ERR_NSC);
  AVDT_StartReq(&h, 1);
  Rx(sig_, {0x32, AVDT_SIG_START});
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_STREAM_ST);

  // Removal while streaming: Close, then the end point is freed once the channel is gone.
  Sig();
  ASSERT_EQ(AVDT_RemoveStream(h), AVDT_SUCCESS);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x40, AVDT_SIG_CLOSE, kPeerSeid << 2}}));
  Rx(sig_, {0x42, AVDT_SIG_CLOSE});
  EXPECT_EQ(fl2c::g.disconnect_reqs, std::vector<uint16_t>{media});
  g_ev.clear();
  fl2c::g.appl.pL2CA_DisconnectCfm_Cb(media, 0);
  ASSERT_EQ(g_ev.size(), 1u);
  EXPECT_EQ(g_ev[0].event, AVDT_CLOSE_CFM_EVT);
  EXPECT_EQ(g_ev[0].handle, h);
  EXPECT_EQ(avdt_scb_by_hdl(h), nullptr);
}

// A bare two-byte reject answers the outstanding command only when it carries its label: one
// with another label, or a late one for a command that already timed out, answers nothing.
TEST_F(AvdtTest, BareRejectAnswersOnlyTheCommandWithItsLabel) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  OpenStream(h);
  Sig();
  g_ev.clear();
  ASSERT_EQ(AVDT_StartReq(&h, 1), AVDT_SUCCESS);
  auto start = Sig();
  ASSERT_EQ(start.size(), 1u);
  uint8_t label = start[0][0] >> 4;
  Rx(sig_, {(uint8_t)(((label + 7) & 0xF) << 4 | AVDT_MSG_TYPE_REJ), AVDT_SIG_DISCOVER});
  EXPECT_TRUE(Events(AVDT_START_CFM_EVT).empty());
  EXPECT_NE(fl2c::Timer(BTU_TTYPE_AVDT_CCB_RET), nullptr);
  Rx(sig_, {(uint8_t)(label << 4 | AVDT_MSG_TYPE_RSP), AVDT_SIG_START});
  auto cfm = Events(AVDT_START_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].hdr.err_code, 0);
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_STREAM_ST);

  // A Suspend times out and the Discover queued behind it goes out; the Suspend's late reject
  // leaves the Discover waiting for its own answer.
  ASSERT_EQ(AVDT_SuspendReq(&h, 1), AVDT_SUCCESS);
  ASSERT_EQ(AVDT_DiscoverReq((UINT8 *)kPeer, g_seps, 8, CtrlCb), AVDT_SUCCESS);
  auto suspend = Sig();
  ASSERT_EQ(suspend.size(), 1u);
  fl2c::Expire(fl2c::Timer(BTU_TTYPE_AVDT_CCB_RET));
  EXPECT_EQ(Events(AVDT_SUSPEND_CFM_EVT).at(0).hdr.err_code, AVDT_ERR_TIMEOUT);
  auto discover = Sig();
  ASSERT_EQ(discover.size(), 1u);
  Rx(sig_, {(uint8_t)((suspend[0][0] & 0xF0) | AVDT_MSG_TYPE_REJ), AVDT_SIG_SUSPEND});
  EXPECT_TRUE(Events(AVDT_DISCOVER_CFM_EVT).empty());
  Rx(sig_,
     {(uint8_t)((discover[0][0] & 0xF0) | AVDT_MSG_TYPE_RSP), AVDT_SIG_DISCOVER, 1 << 2, 0x08});
  auto disc = Events(AVDT_DISCOVER_CFM_EVT);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(disc[0].hdr.err_code, 0);
  EXPECT_EQ(disc[0].num_seps, 1);
}

// The user closes a stream while its Open is outstanding: the Abort waits behind the Open and
// is answered only once the media channel is open. The stream then closes its channel and ends
// with a close event instead of falling back to IDLE with the channel still open.
TEST_F(AvdtTest, AbortAnsweredOnceTheStreamIsOpenClosesIt) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  PeerConnectsSig();
  tAVDT_CFG cfg{};
  SetCodec(&cfg, 0, 0);
  cfg.psc_mask = AVDT_PSC_TRANS;
  ASSERT_EQ(AVDT_OpenReq(h, (UINT8 *)kPeer, kPeerSeid, &cfg), AVDT_SUCCESS);
  Rx(sig_, {(uint8_t)(Sig().at(0)[0] | AVDT_MSG_TYPE_RSP), AVDT_SIG_SETCONFIG});
  auto open = Sig();
  ASSERT_EQ(open.size(), 1u);
  ASSERT_EQ(AVDT_CloseReq(h), AVDT_SUCCESS);
  EXPECT_TRUE(Sig().empty());
  Rx(sig_, {(uint8_t)(open[0][0] | AVDT_MSG_TYPE_RSP), AVDT_SIG_OPEN});
  auto abort = Sig();
  ASSERT_EQ(abort.size(), 1u);
  EXPECT_EQ(abort[0][1], AVDT_SIG_ABORT);
  uint16_t media = fl2c::g.connect_reqs.back().second;
  fl2c::g.appl.pL2CA_ConnectCfm_Cb(media, L2CAP_CONN_OK);
  Configure(media, 895);
  ASSERT_EQ(Events(AVDT_OPEN_CFM_EVT).size(), 1u);
  ASSERT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_OPEN_ST);

  g_ev.clear();
  Rx(sig_, {(uint8_t)(abort[0][0] | AVDT_MSG_TYPE_RSP), AVDT_SIG_ABORT});
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_CLOSING_ST);
  EXPECT_EQ(fl2c::g.disconnect_reqs, std::vector<uint16_t>{media});
  fl2c::g.appl.pL2CA_DisconnectCfm_Cb(media, 0);
  ASSERT_EQ(g_ev.size(), 1u);
  EXPECT_TRUE(g_ev[0].event == AVDT_CLOSE_CFM_EVT || g_ev[0].event == AVDT_CLOSE_IND_EVT);
  EXPECT_EQ(g_ev[0].handle, h);
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_IDLE_ST);
  EXPECT_FALSE(avdt_cb.scb[h - 1].in_use);
}

TEST_F(AvdtTest, PeerAcceptingOpenButNeverOpeningTheChannelGetsAbort) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  PeerConnectsSig();
  tAVDT_CFG cfg{};
  SetCodec(&cfg, 0, 0);
  cfg.psc_mask = AVDT_PSC_TRANS;
  AVDT_OpenReq(h, (UINT8 *)kPeer, kPeerSeid, &cfg);
  Rx(sig_, {0x02, AVDT_SIG_SETCONFIG});
  Rx(sig_, {0x12, AVDT_SIG_OPEN});
  Sig();
  TIMER_LIST_ENT *t = fl2c::Timer(BTU_TTYPE_AVDT_SCB_TC);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(fl2c::g.timers[t].second, 10u);
  fl2c::Expire(t);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x20, AVDT_SIG_ABORT, kPeerSeid << 2}}));
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_CLOSING_ST);
}

TEST_F(AvdtTest, AcceptorPathAndMediaChannelBeforeOpenIsRefused) {
  UINT8 h = CreateSep(AVDT_TSEP_SNK);
  uint16_t lcid = PeerConnectsSig();
  Rx(lcid, Cat({0x30, AVDT_SIG_SETCONFIG, (uint8_t)(h << 2), 4 << 2, 1, 0}, CodecElem()));
  auto ind = Events(AVDT_CONFIG_IND_EVT);
  ASSERT_EQ(ind.size(), 1u);
  EXPECT_EQ(ind[0].int_seid, 4);
  EXPECT_EQ(ind[0].hdr.label, 3);
  ASSERT_EQ(AVDT_ConfigRsp(h, 3, 0, 0), AVDT_SUCCESS);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x32, AVDT_SIG_SETCONFIG}}));

  fl2c::g.appl.pL2CA_ConnectInd_Cb((UINT8 *)kPeer, 0x4E, AVDT_PSM, 1);
  EXPECT_EQ(fl2c::g.connect_rsps.back().result, L2CAP_CONN_NO_PSM);

  Rx(lcid, {0x40, AVDT_SIG_OPEN, (uint8_t)(h << 2)});
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x42, AVDT_SIG_OPEN}}));
  fl2c::g.appl.pL2CA_ConnectInd_Cb((UINT8 *)kPeer, 0x4F, AVDT_PSM, 2);
  EXPECT_EQ(fl2c::g.connect_rsps.back().result, L2CAP_CONN_OK);
  Configure(0x4F, 0);
  auto open = Events(AVDT_OPEN_IND_EVT);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].peer_mtu, 672);

  // Delay reports are answered once configured; Start and Suspend from the peer.
  Rx(lcid, {0x50, AVDT_SIG_DELAY_RPT, (uint8_t)(h << 2), 0x01, 0x2C});
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x52, AVDT_SIG_DELAY_RPT}}));
  EXPECT_EQ(Events(AVDT_DELAY_REPORT_EVT).at(0).delay, 300);
  Rx(lcid, {0x60, AVDT_SIG_START, (uint8_t)(h << 2)});
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x62, AVDT_SIG_START}}));
  EXPECT_EQ(Events(AVDT_START_IND_EVT).size(), 1u);
  Rx(lcid, {0x70, AVDT_SIG_SUSPEND, (uint8_t)(h << 2)});
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x72, AVDT_SIG_SUSPEND}}));
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_OPEN_ST);

  // Only the stream's own peer may abort it.
  uint16_t other = PeerConnectsSig(0, kPeer2, 0x52);
  Rx(other, {0x80, AVDT_SIG_ABORT, (uint8_t)(h << 2)});
  EXPECT_TRUE(fl2c::Take(other).empty());
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_OPEN_ST);
  Rx(other, {0x90, AVDT_SIG_CLOSE, (uint8_t)(h << 2)});
  EXPECT_EQ(fl2c::Take(other), (std::vector<Bytes>{{0x93, AVDT_SIG_CLOSE, AVDT_ERR_SEID}}));
}

TEST_F(AvdtTest, SuspendRefusedByTheEndPointAndLocalStartCheck) {
  UINT8 a = CreateSep(AVDT_TSEP_SRC, AVDT_PSC_TRANS, AVDT_NSC_SUSPEND);
  UINT8 b = CreateSep(AVDT_TSEP_SRC);
  StreamingStream(a);
  Sig();
  Rx(sig_, {0x90, AVDT_SIG_SUSPEND, (uint8_t)(a << 2)});
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x93, AVDT_SIG_SUSPEND, (uint8_t)(a << 2), 0x19}}));

  // Our Start of a streaming and an idle stream is refused locally for both.
  g_ev.clear();
  UINT8 both[] = {b, a};
  ASSERT_EQ(AVDT_StartReq(both, 2), AVDT_SUCCESS);
  EXPECT_TRUE(Sig().empty());
  auto rej = Events(AVDT_START_CFM_EVT);
  ASSERT_EQ(rej.size(), 2u);
  EXPECT_EQ(rej[0].hdr.err_code, AVDT_ERR_BAD_STATE);
  EXPECT_EQ(rej[0].hdr.err_param, b);
  EXPECT_EQ(rej[1].hdr.err_param, b);
  EXPECT_EQ(AVDT_StartReq(both, 0), AVDT_BAD_PARAMS);
  UINT8 too_many[AVDT_NUM_SEPS + 1];
  memset(too_many, 1, sizeof(too_many));
  EXPECT_EQ(AVDT_StartReq(too_many, AVDT_NUM_SEPS + 1), AVDT_BAD_PARAMS);
}

TEST_F(AvdtTest, ReconfigureAndSecurityControlBothWays) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  UINT8 refusing = CreateSep(AVDT_TSEP_SRC, AVDT_PSC_TRANS, AVDT_NSC_RECONFIG | AVDT_NSC_SECURITY);
  OpenStream(h);
  OpenStream(refusing);
  Sig();
  g_ev.clear();

  // The peer reconfigures the codec; the user accepts and the new codec is in force.
  Rx(sig_, Cat({0x80, AVDT_SIG_RECONFIG, (uint8_t)(h << 2)}, CodecElem(0x00, 0x00)));
  auto ind = Events(AVDT_RECONFIG_IND_EVT);
  ASSERT_EQ(ind.size(), 1u);
  ASSERT_EQ(AVDT_ReconfigRsp(h, 8, 0, 0), AVDT_SUCCESS);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x82, AVDT_SIG_RECONFIG}}));

  // Ours: only the codec travels; the accept puts it in force.
  tAVDT_CFG cfg{};
  SetCodec(&cfg, 0x00, 0x00);
  cfg.codec_info[3] = 0x11;
  cfg.psc_mask = AVDT_PSC_TRANS;
  ASSERT_EQ(AVDT_ReconfigReq(h, &cfg), AVDT_SUCCESS);
  EXPECT_EQ(cfg.psc_mask, 0);
  auto cmd = Sig();
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_EQ(Bytes(cmd[0].begin() + 1, cmd[0].end()),
            (Bytes{AVDT_SIG_RECONFIG, kPeerSeid << 2, 7, 6, 0, 0, 0x11, 0x15, 2, 0x35}));
  Rx(sig_, {(uint8_t)(cmd[0][0] | 2), AVDT_SIG_RECONFIG});
  auto cfm = Events(AVDT_RECONFIG_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].cfg.codec_info[3], 0x11);

  // Security Control: the peer's goes to the user, ours carries the data.
  Rx(sig_, {0x90, AVDT_SIG_SECURITY, (uint8_t)(h << 2), 0xAB});
  EXPECT_EQ(Events(AVDT_SECURITY_IND_EVT).size(), 1u);
  UINT8 rsp[] = {0xCD};
  AVDT_SecurityRsp(h, 9, 0, rsp, 1);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x92, AVDT_SIG_SECURITY, 0xCD}}));
  UINT8 data[] = {1, 2, 3};
  AVDT_SecurityReq(h, data, 3);
  cmd = Sig();
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_EQ(Bytes(cmd[0].begin() + 1, cmd[0].end()),
            (Bytes{AVDT_SIG_SECURITY, kPeerSeid << 2, 1, 2, 3}));

  // An end point that refuses both answers "not supported" by itself.
  Rx(sig_, Cat({0xA0, AVDT_SIG_RECONFIG, (uint8_t)(refusing << 2)}, CodecElem()));
  Rx(sig_, {0xB0, AVDT_SIG_SECURITY, (uint8_t)(refusing << 2)});
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0xA3, AVDT_SIG_RECONFIG, 0, 0x19},
                                       {0xB3, AVDT_SIG_SECURITY, 0x19}}));
}

TEST_F(AvdtTest, ApplicationControlledModeLeavesOpenStartAndRejectsToTheApplication) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  AVDTC_Init(ConfCb);
  PeerConnectsSig();
  tAVDT_CFG cfg{};
  SetCodec(&cfg, 0, 0);
  cfg.psc_mask = AVDT_PSC_TRANS;
  AVDT_OpenReq(h, (UINT8 *)kPeer, kPeerSeid, &cfg);
  Sig();
  Rx(sig_, {0x02, AVDT_SIG_SETCONFIG});
  EXPECT_TRUE(Sig().empty());
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_CONF_ST);
  auto cfm = Events(AVDTC_SETCONFIG_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].handle, h);
  EXPECT_EQ(cfm[0].hdr.err_code, 0);

  AVDTC_OpenReq(h);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x10, AVDT_SIG_OPEN, kPeerSeid << 2}}));

  UINT8 too_many[AVDT_NUM_SEPS + 1];
  memset(too_many, h, sizeof(too_many));
  AVDTC_StartRsp(too_many, AVDT_NUM_SEPS + 1, 4);
  UINT8 unknown = AVDT_NUM_SEPS;
  AVDTC_StartRsp(&unknown, 1, 4);
  EXPECT_TRUE(Sig().empty());

  AVDTC_Rej(h, nullptr, AVDT_SIG_START, 5, AVDT_ERR_BAD_STATE, kPeerSeid);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x53, AVDT_SIG_START, kPeerSeid << 2, 0x31}}));

  // The peer's Discover goes to the application, which answers it.
  Rx(sig_, {0x60, AVDT_SIG_DISCOVER});
  EXPECT_EQ(Events(AVDTC_DISCOVER_IND_EVT).size(), 1u);
  tAVDT_SEP_INFO sep{TRUE, h, AVDT_MEDIA_AUDIO, AVDT_TSEP_SRC, 0};
  AVDTC_DiscoverRsp((UINT8 *)kPeer, 6, &sep, 1);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x62, AVDT_SIG_DISCOVER, (uint8_t)(h << 2 | 2), 0x00}}));
}

// Messages of a given parameter length at the signalling channel's MTU.
TEST_F(AvdtTest, FragmentationAtThePeersMtu) {
  PeerConnectsSig();  // no MTU option: 672
  tAVDT_CCB *p_ccb = avdt_ccb_by_bd((UINT8 *)kPeer);
  ASSERT_NE(p_ccb, nullptr);
  EXPECT_EQ(avdt_ad_tc_tbl_by_type(AVDT_CHAN_SIG, p_ccb, nullptr)->peer_mtu, 672);

  struct Case {
    uint16_t len;
    std::vector<size_t> packet_sizes;
    uint8_t count;  // of the start packet
  };
  const Case cases[] = {
      {670, {672}, 0},                // mtu - 2: single
      {671, {672, 3}, 2},             // mtu - 1: start and end
      {1000, {672, 332}, 2},          // 669 in the start, 331 in the end
      {669 + 671, {672, 672}, 2},     // remainder exactly mtu - 1: one end packet
      {669 + 672, {672, 672, 2}, 3},  // one byte more: start, continue, end
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    BT_HDR *m = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + AVDT_MSG_OFFSET + c.len));
    m->offset = AVDT_MSG_OFFSET;
    m->len = c.len;
    m->event = AVDT_SIG_GETCAP;
    m->layer_specific = 5 << 4 | AVDT_MSG_TYPE_RSP;
    uint8_t *d = (uint8_t *)(m + 1) + m->offset;
    for (int i = 0; i < c.len; i++)
      d[i] = (uint8_t)i;
    EXPECT_FALSE(avdt_msg_send(p_ccb, m));
    auto out = Sig();
    ASSERT_EQ(out.size(), c.packet_sizes.size());
    Bytes params;
    for (size_t i = 0; i < out.size(); i++) {
      EXPECT_EQ(out[i].size(), c.packet_sizes[i]);
      uint8_t type = (out[i][0] >> 2) & 3;
      EXPECT_EQ(out[i][0] & 0xF3, 0x52);
      if (out.size() == 1) {
        EXPECT_EQ(type, AVDT_PKT_TYPE_SINGLE);
        params.insert(params.end(), out[i].begin() + 2, out[i].end());
      } else if (i == 0) {
        EXPECT_EQ(type, AVDT_PKT_TYPE_START);
        EXPECT_EQ(out[i][1], c.count);
        EXPECT_EQ(out[i][2], AVDT_SIG_GETCAP);
        params.insert(params.end(), out[i].begin() + 3, out[i].end());
      } else {
        EXPECT_EQ(type, i + 1 == out.size() ? AVDT_PKT_TYPE_END : AVDT_PKT_TYPE_CONT);
        params.insert(params.end(), out[i].begin() + 1, out[i].end());
      }
    }
    ASSERT_EQ(params.size(), c.len);
    for (int i = 0; i < c.len; i++)
      ASSERT_EQ(params[i], (uint8_t)i);
  }
}

TEST_F(AvdtTest, LabelsWrapAndOneCommandIsOutstanding) {
  PeerConnectsSig();
  avdt_ccb_by_bd((UINT8 *)kPeer)->label = 15;
  ASSERT_EQ(AVDT_DiscoverReq((UINT8 *)kPeer, g_seps, 8, CtrlCb), AVDT_SUCCESS);
  EXPECT_EQ(AVDT_DiscoverReq((UINT8 *)kPeer, g_seps, 8, CtrlCb), AVDT_BUSY);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0xF0, AVDT_SIG_DISCOVER}}));

  // An accept with another label is dropped; the right one completes the Discover.
  Rx(sig_, {0xE2, AVDT_SIG_DISCOVER, 1 << 2, 0x00});
  EXPECT_TRUE(Events(AVDT_DISCOVER_CFM_EVT).empty());
  Rx(sig_, {0xF2, AVDT_SIG_DISCOVER, 1 << 2 | 2, 0x08, 2 << 2, 0x10});
  auto cfm = Events(AVDT_DISCOVER_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].num_seps, 2);
  EXPECT_TRUE(g_seps[0].in_use);
  EXPECT_EQ(g_seps[0].tsep, AVDT_TSEP_SNK);
  EXPECT_EQ(g_seps[1].seid, 2);
  EXPECT_EQ(g_seps[1].media_type, 1);

  tAVDT_CFG cap{};
  AVDT_GetAllCapReq((UINT8 *)kPeer, 1, &cap, CtrlCb);
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x00, AVDT_SIG_GET_ALLCAP, 1 << 2}}));
}

TEST_F(AvdtTest, UnansweredCommandsFailWithTimeout) {
  PeerConnectsSig();
  AVDT_DiscoverReq((UINT8 *)kPeer, g_seps, 8, CtrlCb);
  TIMER_LIST_ENT *t = fl2c::Timer(BTU_TTYPE_AVDT_CCB_RSP);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(fl2c::g.timers[t].second, 5u);  // sig_tout
  fl2c::Expire(t);
  auto cfm = Events(AVDT_DISCOVER_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].hdr.err_code, AVDT_ERR_TIMEOUT);

  // A Start runs under the retransmission timer and is never sent again.
  Sig();
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  OpenStream(h);
  Sig();
  AVDT_StartReq(&h, 1);
  Sig();
  t = fl2c::Timer(BTU_TTYPE_AVDT_CCB_RET);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(fl2c::g.timers[t].second, 4u);  // ret_tout
  fl2c::Expire(t);
  EXPECT_EQ(Events(AVDT_START_CFM_EVT).at(0).hdr.err_code, AVDT_ERR_TIMEOUT);
  EXPECT_TRUE(Sig().empty());
}

TEST_F(AvdtTest, LostChannelFailsQueuedCommandsInOrderAndClosesStreams) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  uint16_t media = OpenStream(h);
  Sig();
  g_ev.clear();
  AVDT_DiscoverReq((UINT8 *)kPeer, g_seps, 8, CtrlCb);
  tAVDT_CFG cfg{};
  SetCodec(&cfg, 0, 0);
  AVDT_ReconfigReq(h, &cfg);
  UINT8 cp[] = {0x02, 0x00};
  AVDT_SecurityReq(h, cp, 2);
  EXPECT_EQ(Sig().size(), 1u);  // only the Discover is out

  fl2c::g.appl.pL2CA_DisconnectInd_Cb(sig_, TRUE);
  EXPECT_EQ(fl2c::g.disconnect_rsps, std::vector<uint16_t>{sig_});
  std::vector<uint8_t> order;
  for (auto &e : g_ev) {
    order.push_back(e.event);
    if (e.event == AVDT_DISCOVER_CFM_EVT || e.event == AVDT_RECONFIG_CFM_EVT ||
        e.event == AVDT_SECURITY_CFM_EVT) {
      EXPECT_EQ(e.hdr.err_code, AVDT_ERR_SIG_LOST);
    }
  }
  EXPECT_EQ(order, (std::vector<uint8_t>{AVDT_DISCOVER_CFM_EVT, AVDT_RECONFIG_CFM_EVT,
                                         AVDT_SECURITY_CFM_EVT, AVDT_DISCONNECT_IND_EVT}));
  EXPECT_EQ(fl2c::g.disconnect_reqs, std::vector<uint16_t>{media});
  EXPECT_EQ(avdt_ccb_by_bd((UINT8 *)kPeer), nullptr);
  fl2c::g.appl.pL2CA_DisconnectCfm_Cb(media, 0);
  EXPECT_EQ(Events(AVDT_CLOSE_IND_EVT).size(), 1u);
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_IDLE_ST);
}

// Peer A's signalling drops with a stream open; peer B then takes the signalling block A had.
// A's media channel, still closing, reaches nothing of B: B's Discover, started while B's
// channel connects, completes on a channel that stays; and while A's stream closes, B's
// commands naming it are refused (an Abort is dropped, as no Abort is rejected).
TEST_F(AvdtTest, DepartedPeersStreamNeverReachesTheNextPeerOnItsBlock) {
  for (bool b_connects : {false, true}) {
    SCOPED_TRACE(b_connects ? "B connects and commands" : "our Discover to B");
    ReleaseAll();
    SetUp();
    sig_ = 0;
    UINT8 h = CreateSep(AVDT_TSEP_SRC);
    uint16_t media = OpenStream(h);
    Sig();
    fl2c::g.appl.pL2CA_DisconnectInd_Cb(sig_, TRUE);
    ASSERT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_CLOSING_ST);
    ASSERT_EQ(fl2c::g.disconnect_reqs, std::vector<uint16_t>{media});
    g_ev.clear();

    uint16_t b_sig;
    if (b_connects) {
      b_sig = PeerConnectsSig(0, kPeer2, 0x52);
      Rx(b_sig, {0x80, AVDT_SIG_ABORT, (uint8_t)(h << 2)});
      Rx(b_sig, {0x90, AVDT_SIG_CLOSE, (uint8_t)(h << 2)});
      EXPECT_EQ(fl2c::Take(b_sig), (std::vector<Bytes>{{0x93, AVDT_SIG_CLOSE, AVDT_ERR_SEID}}));
      EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_CLOSING_ST);
      ASSERT_EQ(AVDT_DiscoverReq((UINT8 *)kPeer2, g_seps, 8, CtrlCb), AVDT_SUCCESS);
    } else {
      ASSERT_EQ(AVDT_DiscoverReq((UINT8 *)kPeer2, g_seps, 8, CtrlCb), AVDT_SUCCESS);
      b_sig = fl2c::g.connect_reqs.back().second;
    }
    ASSERT_EQ(avdt_ccb_by_bd((UINT8 *)kPeer2), &avdt_cb.ccb[0]);

    fl2c::g.appl.pL2CA_DisconnectCfm_Cb(media, 0);
    EXPECT_EQ(Events(AVDT_CLOSE_IND_EVT).size(), 1u);
    EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_IDLE_ST);
    EXPECT_TRUE(Events(AVDT_DISCOVER_CFM_EVT).empty());
    EXPECT_EQ(fl2c::g.disconnect_reqs, std::vector<uint16_t>{media});

    if (!b_connects) {
      fl2c::g.appl.pL2CA_ConnectCfm_Cb(b_sig, L2CAP_CONN_OK);
      Configure(b_sig, 0);
    }
    auto discover = fl2c::Take(b_sig);
    ASSERT_EQ(discover.size(), 1u);
    EXPECT_EQ(discover[0][1], AVDT_SIG_DISCOVER);
    Rx(b_sig,
       {(uint8_t)((discover[0][0] & 0xF0) | AVDT_MSG_TYPE_RSP), AVDT_SIG_DISCOVER, 1 << 2, 0x08});
    auto cfm = Events(AVDT_DISCOVER_CFM_EVT);
    ASSERT_EQ(cfm.size(), 1u);
    EXPECT_EQ(cfm[0].hdr.err_code, 0);
    EXPECT_EQ(cfm[0].num_seps, 1);
  }
}

// The peer's Close is accepted, then its signalling channel drops before it closes the media
// channel: the stream, which no longer has the peer's signalling block, still closes the media
// channel itself when the peer's time is up, and ends once it is gone.
TEST_F(AvdtTest, StreamOfADepartedPeerStillClosesItsMediaChannel) {
  UINT8 h = CreateSep(AVDT_TSEP_SNK);
  uint16_t lcid = PeerConnectsSig();
  PeerOpensStream(lcid, h);
  Rx(lcid, {0x20, AVDT_SIG_CLOSE, (uint8_t)(h << 2)});
  ASSERT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_CLOSING_ST);
  fl2c::g.appl.pL2CA_DisconnectInd_Cb(lcid, TRUE);
  EXPECT_TRUE(fl2c::g.disconnect_reqs.empty());
  g_ev.clear();
  fl2c::Expire(fl2c::Timer(BTU_TTYPE_AVDT_SCB_TC));
  EXPECT_EQ(fl2c::g.disconnect_reqs, std::vector<uint16_t>{0x4F});
  fl2c::g.appl.pL2CA_DisconnectCfm_Cb(0x4F, 0);
  EXPECT_EQ(Events(AVDT_CLOSE_IND_EVT).size(), 1u);
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_IDLE_ST);
}

// Our Reconfigure is outstanding when the peer's arrives: whether we refuse or accept the
// peer's, the accept of ours puts exactly what we sent in force.
TEST_F(AvdtTest, CrossingReconfiguresPutOursInForceOnItsAccept) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  OpenStream(h);
  Sig();
  for (uint8_t peer_answer : {(uint8_t)AVDT_ERR_UNSUP_CFG, (uint8_t)0}) {
    SCOPED_TRACE(peer_answer);
    g_ev.clear();
    tAVDT_CFG ours{};
    SetCodec(&ours, 0x00, 0x00);
    ours.codec_info[3] = (uint8_t)(0x11 + peer_answer);
    ASSERT_EQ(AVDT_ReconfigReq(h, &ours), AVDT_SUCCESS);
    auto cmd = Sig();
    ASSERT_EQ(cmd.size(), 1u);
    Bytes theirs = CodecElem();
    theirs[4] = 0x77;
    Rx(sig_, Cat({0x80, AVDT_SIG_RECONFIG, (uint8_t)(h << 2)}, theirs));
    ASSERT_EQ(Events(AVDT_RECONFIG_IND_EVT).size(), 1u);
    ASSERT_EQ(AVDT_ReconfigRsp(h, 8, peer_answer, 0), AVDT_SUCCESS);
    EXPECT_EQ(Sig().size(), 1u);
    Rx(sig_, {(uint8_t)(cmd[0][0] | AVDT_MSG_TYPE_RSP), AVDT_SIG_RECONFIG});
    auto cfm = Events(AVDT_RECONFIG_CFM_EVT);
    ASSERT_EQ(cfm.size(), 1u);
    EXPECT_EQ(cfm[0].hdr.err_code, 0);
    EXPECT_EQ(cfm[0].cfg.codec_info[3], ours.codec_info[3]);
    EXPECT_EQ(avdt_cb.scb[h - 1].curr_cfg.codec_info[3], ours.codec_info[3]);
  }
}

// Six channel entries serve every peer: with all of them held (five peers' signalling and a
// stream's media channel), a peer's Open is refused on its own signalling channel, once, with
// the Open's label, and the end point stays configured.
TEST_F(AvdtTest, OpenWithEveryChannelEntryHeldIsRefusedOnThePeersChannel) {
  UINT8 a = CreateSep(AVDT_TSEP_SRC);
  UINT8 b = CreateSep(AVDT_TSEP_SNK);
  for (uint8_t i = 0; i < AVDT_NUM_LINKS - 1; i++) {
    const BD_ADDR other = {0x00, 0x22, 0x22, 0x22, 0x22, i};
    PeerConnectsSig(0, other, (uint16_t)(0x4C + i));
  }
  PeerConnectsSig();
  OpenStream(a);
  Sig();
  for (const auto &tc : avdt_cb.ad.tc_tbl)
    ASSERT_NE(tc.state, AVDT_AD_ST_UNUSED);
  Rx(sig_, Cat({0x30, AVDT_SIG_SETCONFIG, (uint8_t)(b << 2), 4 << 2, 1, 0}, CodecElem()));
  ASSERT_EQ(AVDT_ConfigRsp(b, 3, 0, 0), AVDT_SUCCESS);
  Sig();
  Rx(sig_, {0x40, AVDT_SIG_OPEN, (uint8_t)(b << 2)});
  EXPECT_EQ(Sig(), (std::vector<Bytes>{{0x43, AVDT_SIG_OPEN, AVDT_ERR_BAD_STATE}}));
  EXPECT_EQ(avdt_cb.scb[b - 1].state, AVDT_SCB_CONF_ST);
  EXPECT_EQ(fl2c::Timer(BTU_TTYPE_AVDT_SCB_TC), nullptr);
}

// The stream channel entries in use.
static int StreamEntries() {
  int n = 0;
  for (const auto &tc : avdt_cb.ad.tc_tbl)
    if (tc.state != AVDT_AD_ST_UNUSED && tc.tcid != 0)
      n++;
  return n;
}

// A stream configured with reporting whose peer connects only the media channel: however the
// stream ends (the peer's Close, or the media channel dropping in OPEN or in STREAM), the
// reporting entry that waited goes with it; once the peer leaves no entry remains.
TEST_F(AvdtTest, ReportingEntryThatNeverOpenedEndsWithTheStream) {
  const char *const ends[] = {"close", "media drops in OPEN", "media drops in STREAM"};
  for (int end = 0; end < 3; end++) {
    SCOPED_TRACE(ends[end]);
    ReleaseAll();
    SetUp();
    UINT8 h = CreateSep(AVDT_TSEP_SNK, AVDT_PSC_TRANS | AVDT_PSC_REPORT);
    uint16_t lcid = PeerConnectsSig();
    PeerOpensStream(lcid, h, true);
    ASSERT_EQ(StreamEntries(), 2);  // media open, reporting waiting
    if (end == 2) {
      Rx(lcid, {0x20, AVDT_SIG_START, (uint8_t)(h << 2)});
      ASSERT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_STREAM_ST);
    }
    if (end == 0)
      Rx(lcid, {0x30, AVDT_SIG_CLOSE, (uint8_t)(h << 2)});
    fl2c::g.appl.pL2CA_DisconnectInd_Cb(0x4F, TRUE);
    EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_IDLE_ST);
    EXPECT_EQ(StreamEntries(), 0);
    fl2c::g.appl.pL2CA_DisconnectInd_Cb(lcid, TRUE);
    for (const auto &tc : avdt_cb.ad.tc_tbl)
      EXPECT_EQ(tc.state, AVDT_AD_ST_UNUSED);
  }
}

// Streaming with reporting, the peer closes only the reporting channel: the stream streams on
// and its user hears that the reporting channel is gone.
TEST_F(AvdtTest, ReportingChannelClosedWhileStreamingLeavesTheStreamStreaming) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC, AVDT_PSC_TRANS | AVDT_PSC_REPORT);
  uint16_t media = StreamingStream(h, AVDT_PSC_TRANS | AVDT_PSC_REPORT);
  uint16_t report = fl2c::g.connect_reqs.back().second;
  ASSERT_NE(report, media);
  g_ev.clear();
  fl2c::g.appl.pL2CA_DisconnectInd_Cb(report, TRUE);
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_STREAM_ST);
  EXPECT_EQ(Events(AVDT_REPORT_DISCONN_EVT).size(), 1u);
  EXPECT_TRUE(Events(AVDT_CLOSE_IND_EVT).empty());
  EXPECT_TRUE(fl2c::g.disconnect_reqs.empty());
  EXPECT_EQ(AVDT_GetL2CapChannel(h), media);
}

// A stream closes its reporting and media channels; the reporting channel's end ends the
// stream and a second peer configures and opens the end point. The first peer's media
// channel, closing late, never reaches the second peer's stream.
TEST_F(AvdtTest, FirstPeersLateChannelCloseNeverReachesTheNextStreamOnTheEndPoint) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC, AVDT_PSC_TRANS | AVDT_PSC_REPORT);
  uint16_t media = StreamingStream(h, AVDT_PSC_TRANS | AVDT_PSC_REPORT);
  uint16_t report = fl2c::g.connect_reqs.back().second;
  Sig();
  ASSERT_EQ(AVDT_CloseReq(h), AVDT_SUCCESS);
  auto close = Sig();
  ASSERT_EQ(close.size(), 1u);
  Rx(sig_, {(uint8_t)(close[0][0] | AVDT_MSG_TYPE_RSP), AVDT_SIG_CLOSE});
  EXPECT_EQ(fl2c::g.disconnect_reqs, (std::vector<uint16_t>{report, media}));
  fl2c::g.appl.pL2CA_DisconnectCfm_Cb(report, 0);
  ASSERT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_IDLE_ST);

  uint16_t b_sig = PeerConnectsSig(0, kPeer2, 0x52);
  PeerOpensStream(b_sig, h, false, kPeer2);
  g_ev.clear();

  fl2c::g.appl.pL2CA_DisconnectCfm_Cb(media, 0);
  EXPECT_TRUE(g_ev.empty());
  EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_OPEN_ST);
  EXPECT_EQ(AVDT_GetL2CapChannel(h), 0x4F);
  EXPECT_EQ(fl2c::g.disconnect_reqs, (std::vector<uint16_t>{report, media}));
}

// End points past the sixth have channel routes of their own: the media channel of the
// seventh end point's stream with one peer never takes the route of the next peer's
// signalling channel.
TEST_F(AvdtTest, SeventhEndPointsMediaRouteLeavesTheNextPeersSignallingAlone) {
  UINT8 h = 0;
  for (int i = 0; i < 7; i++)
    h = CreateSep(AVDT_TSEP_SRC);
  ASSERT_EQ(h, 7);
  uint16_t a_sig = PeerConnectsSig();
  uint16_t b_sig = PeerConnectsSig(0, kPeer2, 0x52);
  sig_ = a_sig;
  uint16_t media = OpenStream(h);
  Sig();
  ASSERT_EQ(AVDT_DiscoverReq((UINT8 *)kPeer2, g_seps, 8, CtrlCb), AVDT_SUCCESS);
  EXPECT_EQ(fl2c::Take(b_sig).size(), 1u);
  EXPECT_TRUE(fl2c::Take(media).empty());
  EXPECT_EQ(AVDT_GetSignalChannel(h, nullptr), a_sig);
}

TEST_F(AvdtTest, DiscoverToAPeerWhoseChannelCannotOpen) {
  fl2c::g.refuse_connect = true;
  ASSERT_EQ(AVDT_DiscoverReq((UINT8 *)kPeer2, g_seps, 8, CtrlCb), AVDT_SUCCESS);
  auto cfm = Events(AVDT_DISCOVER_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].hdr.err_code, AVDT_ERR_SIG_LOST);
  EXPECT_EQ(avdt_ccb_by_bd((UINT8 *)kPeer2), nullptr);

  // The same when the connection is refused later.
  fl2c::g.refuse_connect = false;
  g_ev.clear();
  AVDT_DiscoverReq((UINT8 *)kPeer2, g_seps, 8, CtrlCb);
  fl2c::g.appl.pL2CA_ConnectCfm_Cb(fl2c::g.connect_reqs.back().second, L2CAP_CONN_NO_RESOURCES);
  EXPECT_EQ(Events(AVDT_DISCOVER_CFM_EVT).at(0).hdr.err_code, AVDT_ERR_SIG_LOST);
}

TEST_F(AvdtTest, CommandWithoutBufferIsReported) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  OpenStream(h);
  Sig();
  g_ev.clear();
  zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, 0);
  AVDT_DiscoverReq((UINT8 *)kPeer, g_seps, 8, CtrlCb);
  EXPECT_EQ(Events(AVDT_DISCOVER_CFM_EVT).at(0).hdr.err_code, AVDT_ERR_SIG_LOST);
  AVDT_StartReq(&h, 1);
  EXPECT_EQ(Events(AVDT_START_CFM_EVT).at(0).hdr.err_code, AVDT_ERR_SIG_LOST);
  EXPECT_TRUE(Sig().empty());
  zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, -1);
  EXPECT_EQ(AVDT_DiscoverReq((UINT8 *)kPeer, g_seps, 8, CtrlCb), AVDT_SUCCESS);
}

TEST_F(AvdtTest, EndPointLimitsAndArguments) {
  tAVDT_CS cs{};
  cs.p_ctrl_cback = CtrlCb;
  UINT8 h;
  cs.cfg.psc_mask = AVDT_PSC_RECOV;
  EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_BAD_PARAMS);
  cs.cfg.psc_mask = AVDT_PSC_HDRCMP;
  EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_BAD_PARAMS);
  cs.cfg.psc_mask = AVDT_PSC_TRANS;
  cs.p_ctrl_cback = nullptr;
  EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_BAD_PARAMS);
  for (int i = 1; i <= AVDT_NUM_SEPS; i++)
    EXPECT_EQ(CreateSep(AVDT_TSEP_SRC), i);
  cs.p_ctrl_cback = CtrlCb;
  EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_NO_RESOURCES);
  EXPECT_EQ(AVDT_ConfigRsp(1, 0, 0, 0), AVDT_BAD_HANDLE);
  EXPECT_EQ(AVDT_CloseReq(AVDT_NUM_SEPS + 1), AVDT_BAD_HANDLE);
  EXPECT_EQ(AVDT_SetTraceLevel(3), 3);
  EXPECT_EQ(AVDT_SetTraceLevel(255), 3);
  // Reconfigure outside OPEN answers at once.
  tAVDT_CFG cfg{};
  AVDT_ReconfigReq(1, &cfg);
  auto cfm = Events(AVDT_RECONFIG_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].hdr.err_code, AVDT_ERR_BAD_STATE);
}

// Answers to the peer that find no buffer: AVDTP's own (a Discover's, a rejection) and the
// user's (a Set Configuration's accept, a Security Control answer) are kept in the order they
// were given and sent once buffers are free again, each with its command's label; the stream
// is configured meanwhile. Kept answers never reach the next peer on the signalling block:
// they go with the channel.
TEST_F(AvdtTest, AnswersNoBufferCarriedAreSentOnceBuffersReturn) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  for (bool drops : {false, true}) {
    SCOPED_TRACE(drops ? "the peer leaves first" : "buffers return");
    ReleaseAll();
    SetUp();
    h = CreateSep(AVDT_TSEP_SRC);
    sig_ = 0;
    PeerConnectsSig();
    zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, 0);
    Rx(sig_, {0x10, AVDT_SIG_DISCOVER});
    Rx(sig_, Cat({0x20, AVDT_SIG_SETCONFIG, (uint8_t)(h << 2), 4 << 2, 1, 0}, CodecElem()));
    ASSERT_EQ(AVDT_ConfigRsp(h, 2, 0, 0), AVDT_SUCCESS);
    Rx(sig_, {0x30, AVDT_SIG_GETCAP, 0x3F << 2});
    Rx(sig_, {0x40, AVDT_SIG_SECURITY, (uint8_t)(h << 2), 0xAB});
    UINT8 content[] = {0xCD};
    AVDT_SecurityRsp(h, 4, 0, content, 1);
    EXPECT_TRUE(Sig().empty());
    EXPECT_EQ(avdt_cb.scb[h - 1].state, AVDT_SCB_CONF_ST);
    fl2c::Settle();
    EXPECT_TRUE(Sig().empty());
    if (drops) {
      fl2c::g.appl.pL2CA_DisconnectInd_Cb(sig_, TRUE);
      uint16_t b_sig = PeerConnectsSig(0, kPeer2, 0x52);
      ASSERT_EQ(avdt_ccb_by_bd((UINT8 *)kPeer2), &avdt_cb.ccb[0]);
      zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, -1);
      fl2c::Settle();
      EXPECT_TRUE(fl2c::Take(b_sig).empty());
      continue;
    }
    zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, -1);
    fl2c::Settle();
    auto sent = Sig();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 2), (Bytes{0x12, AVDT_SIG_DISCOVER}));
    EXPECT_EQ(sent[1], (Bytes{0x22, AVDT_SIG_SETCONFIG}));
    EXPECT_EQ(sent[2], (Bytes{0x33, AVDT_SIG_GETCAP, AVDT_ERR_SEID}));
    EXPECT_EQ(sent[3], (Bytes{0x42, AVDT_SIG_SECURITY, 0xCD}));
    fl2c::Settle();
    EXPECT_TRUE(Sig().empty());
  }
}

// An answer longer than the peer's MTU whose fragments find no buffer waits whole, and goes out
// in fragments from the settle run once buffers return.
TEST_F(AvdtTest, AnswerWhoseFragmentsFindNoBufferIsSentOnceBuffersReturn) {
  for (int i = 0; i < AVDT_NUM_SEPS; i++)
    CreateSep(AVDT_TSEP_SRC);
  PeerConnectsSig(48);
  zivo::fake::SetGetbufLimit(1); /* the peer's packet only */
  Rx(sig_, {0x10, AVDT_SIG_DISCOVER});
  EXPECT_TRUE(Sig().empty());
  zivo::fake::SetGetbufLimit(-1);
  fl2c::Settle();
  auto sent = Sig();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][0], 0x10 | (AVDT_PKT_TYPE_START << 2) | AVDT_MSG_TYPE_RSP);
  EXPECT_EQ(sent[1][0], 0x10 | (AVDT_PKT_TYPE_END << 2) | AVDT_MSG_TYPE_RSP);
}

// A peer that floods commands while no buffer is free gets at most a bounded number of kept
// answers; the ones past that are lost, and what was kept is still sent.
TEST_F(AvdtTest, KeptAnswersAreBounded) {
  PeerConnectsSig();
  zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, 0);
  for (int i = 0; i < 40; i++)
    Rx(sig_, {(uint8_t)((i & 0x0F) << 4), AVDT_SIG_DISCOVER});
  EXPECT_EQ(avdt_cb.ccb[0].num_owed, AVDT_OWED_MAX);
  zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, -1);
  fl2c::Settle();
  EXPECT_EQ(Sig().size(), (size_t)AVDT_OWED_MAX);
}

// A peer that sends a command with the label of one whose answer is still kept has given that
// one up (it timed out and its labels came round): the kept answer is not sent, or the peer
// would take it as the answer to its new command. Kept answers to other labels still go.
TEST_F(AvdtTest, KeptAnswerToALabelThePeerReusedIsNotSent) {
  UINT8 h = CreateSep(AVDT_TSEP_SRC);
  PeerConnectsSig();
  zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, 0);
  Rx(sig_, {0x40, AVDT_SIG_DISCOVER});
  Rx(sig_, {0x50, AVDT_SIG_GETCAP, (uint8_t)(h << 2)});
  Rx(sig_, {0x50, AVDT_SIG_GETCAP, 0x3F << 2});
  zivo::fake::SetPoolLimit(AVDT_CMD_POOL_ID, -1);
  fl2c::Settle();
  auto sent = Sig();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 2), (Bytes{0x42, AVDT_SIG_DISCOVER}));
  EXPECT_EQ(sent[1], (Bytes{0x53, AVDT_SIG_GETCAP, AVDT_ERR_SEID}));
}

}  // namespace
}  // namespace avdt_test
