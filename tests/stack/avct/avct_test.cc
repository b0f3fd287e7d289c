// AVCTP at the L2CAP boundary: segmentation and reassembly, connection collisions, the
// invalid-profile answer, congestion, connections sharing a link, and the browsing channel.
#include "avct_harness.h"

namespace avct_test {
namespace {

struct SegCase {
  uint16_t len;
  std::vector<uint16_t> sizes;  // packet sizes on the wire
};

TEST_F(AvctTest, SegmentsByPeerMtuAndPeerReassembles) {
  // Peer MTU 48: below 46 bytes one single packet; from 46 a start with 44 bytes and the
  // count, continues of 47 and an end.
  const SegCase cases[] = {{45, {48}}, {46, {48, 3}}, {91, {48, 48}}, {200, {48, 48, 48, 48, 16}}};
  UINT8 h = PeerOpens(48);
  ASSERT_EQ(avct_cb.lcb[0].peer_mtu, 48);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    ASSERT_EQ(AVCT_MsgReq(h, 5, AVCT_RSP, MsgBuf(c.len)), AVCT_SUCCESS);
    auto pkts = fav::Take(ctl_);
    ASSERT_EQ(pkts.size(), c.sizes.size());
    Bytes payload;
    for (size_t i = 0; i < pkts.size(); i++) {
      EXPECT_EQ(pkts[i].size(), c.sizes[i]);
      uint8_t type = (pkts[i][0] >> 2) & 3;
      EXPECT_EQ(pkts[i][0] & 0xF3, 0x52);  // label 5, response
      if (pkts.size() == 1) {
        EXPECT_EQ(type, 0);
        EXPECT_EQ(Bytes(pkts[i].begin() + 1, pkts[i].begin() + 3), (Bytes{0x11, 0x0E}));
        payload = Cat(payload, Bytes(pkts[i].begin() + 3, pkts[i].end()));
      } else if (i == 0) {
        EXPECT_EQ(type, 1);
        EXPECT_EQ(pkts[i][1], pkts.size());
        EXPECT_EQ(Bytes(pkts[i].begin() + 2, pkts[i].begin() + 4), (Bytes{0x11, 0x0E}));
        payload = Cat(payload, Bytes(pkts[i].begin() + 4, pkts[i].end()));
      } else {
        EXPECT_EQ(type, i + 1 == pkts.size() ? 3 : 2);
        payload = Cat(payload, Bytes(pkts[i].begin() + 1, pkts[i].end()));
      }
    }
    EXPECT_EQ(payload, Seq(c.len));
    // The same packets sent back arrive as one message.
    g_msg.clear();
    for (auto &p : pkts) {
      p[0] = (uint8_t)((p[0] & 0xFC) | AVCT_CMD);
      fav::Rx(AVCT_PSM, ctl_, p);
    }
    ASSERT_EQ(g_msg.size(), 1u);
    EXPECT_EQ(g_msg[0].label, 5);
    EXPECT_EQ(g_msg[0].cr, AVCT_CMD);
    EXPECT_EQ(g_msg[0].bytes, Seq(c.len));
  }
}

TEST_F(AvctTest, ReassemblyDropsOutOfOrderAndShortPackets) {
  PeerOpens(48);
  const Bytes start = {0x14, 3, 0x11, 0x0E, 1, 2};
  // A continue or end without a start.
  fav::Rx(AVCT_PSM, ctl_, {0x18, 9});
  fav::Rx(AVCT_PSM, ctl_, {0x1C, 9});
  EXPECT_TRUE(g_msg.empty());
  // A single in the middle of a reassembly is delivered and discards the partial message:
  // the end that follows has nothing to complete.
  fav::Rx(AVCT_PSM, ctl_, start);
  fav::Rx(AVCT_PSM, ctl_, {0x20, 0x11, 0x0E, 7});
  fav::Rx(AVCT_PSM, ctl_, {0x1C, 9});
  ASSERT_EQ(g_msg.size(), 1u);
  EXPECT_EQ(g_msg[0].bytes, Bytes{7});
  // Packets shorter than their type's header, and a command with the IPID bit.
  fav::Rx(AVCT_PSM, ctl_, {0x10, 0x11});
  fav::Rx(AVCT_PSM, ctl_, {0x14, 3, 0x11});
  fav::Rx(AVCT_PSM, ctl_, {});
  fav::Rx(AVCT_PSM, ctl_, {0x11, 0x11, 0x0E, 1});
  EXPECT_EQ(g_msg.size(), 1u);
  // A start after a start: the first partial message is gone.
  fav::Rx(AVCT_PSM, ctl_, start);
  fav::Rx(AVCT_PSM, ctl_, start);
  fav::Rx(AVCT_PSM, ctl_, {0x1C, 9});
  ASSERT_EQ(g_msg.size(), 2u);
  EXPECT_EQ(g_msg[1].bytes, (Bytes{1, 2, 9}));
}

TEST_F(AvctTest, ReassemblyOverflowFreesMessage) {
  PeerOpens(672);
  fav::Rx(AVCT_PSM, ctl_, Cat({0x14, 9, 0x11, 0x0E}, Bytes(660, 1)));
  for (int i = 0; i < 6; i++)
    fav::Rx(AVCT_PSM, ctl_, Cat({0x18}, Bytes(671, 2)));
  fav::Rx(AVCT_PSM, ctl_, Cat({0x1C}, Bytes(100, 3)));
  EXPECT_TRUE(g_msg.empty());
  EXPECT_EQ(avct_cb.lcb[0].p_rx_msg, nullptr);
}

TEST_F(AvctTest, CollisionYieldsOnlyWithPassiveBit) {
  for (int control : {AVCT_PASSIVE, 0}) {
    SCOPED_TRACE(control);
    zivo::fake::Reset();
    fav::Reset();
    g_ctrl.clear();
    AVCT_Register(672, 4096, 0);
    UINT8 h = Create(AVCT_INT, (uint8_t)control);
    ASSERT_EQ(fav::g.connect_reqs.size(), 1u);
    uint16_t ours = fav::g.connect_reqs[0].second;
    fav::Appl(AVCT_PSM).pL2CA_ConnectInd_Cb((UINT8 *)kPeer, 0x70, AVCT_PSM, 4);
    ASSERT_EQ(fav::g.connect_rsps.size(), 1u);
    if (control == 0) {
      EXPECT_EQ(fav::g.connect_rsps[0].result, L2CAP_CONN_NO_RESOURCES);
      continue;
    }
    EXPECT_EQ(fav::g.connect_rsps[0].result, L2CAP_CONN_OK);
    EXPECT_EQ(avct_cb.lcb[0].conflict_lcid, ours);
    fav::Configure(AVCT_PSM, 0x70, 0);
    ASSERT_EQ(CtrlEvents(AVCT_CONNECT_CFM_EVT).size(), 1u);
    EXPECT_EQ(CtrlEvents(AVCT_CONNECT_CFM_EVT)[0].handle, h);
    // Our own channel is disconnected when its confirmation arrives.
    fav::Appl(AVCT_PSM).pL2CA_ConnectCfm_Cb(ours, L2CAP_CONN_OK);
    EXPECT_EQ(fav::g.disconnect_reqs, std::vector<uint16_t>{ours});
    EXPECT_EQ(avct_cb.lcb[0].conflict_lcid, 0);
  }
}

TEST_F(AvctTest, UnknownProfileCommandGetsIpidAnswer) {
  PeerOpens(0);
  fav::Rx(AVCT_PSM, ctl_, {0x70, 0x12, 0x34, 1, 2});  // command, label 7
  fav::Rx(AVCT_PSM, ctl_, {0x72, 0x12, 0x34, 1, 2});  // response: only freed
  EXPECT_TRUE(g_msg.empty());
  EXPECT_EQ(fav::Take(ctl_), std::vector<Bytes>{(Bytes{0x73, 0x12, 0x34})});
}

TEST_F(AvctTest, CongestionHoldsPacketsInOrder) {
  UINT8 h = PeerOpens(48);
  fav::g.write_result = L2CAP_DW_CONGESTED;
  AVCT_MsgReq(h, 1, AVCT_CMD, MsgBuf(10));  // written, reports congestion
  fav::g.write_result = L2CAP_DW_SUCCESS;
  AVCT_MsgReq(h, 2, AVCT_CMD, MsgBuf(46));  // two packets held
  AVCT_MsgReq(h, 3, AVCT_CMD, MsgBuf(5));
  EXPECT_EQ(fav::Take(ctl_).size(), 1u);
  fav::Appl(AVCT_PSM).pL2CA_CongestionStatus_Cb(ctl_, TRUE);
  fav::Appl(AVCT_PSM).pL2CA_CongestionStatus_Cb(ctl_, FALSE);
  auto pkts = fav::Take(ctl_);
  ASSERT_EQ(pkts.size(), 3u);
  EXPECT_EQ(pkts[0][0], 0x24);
  EXPECT_EQ(pkts[1][0], 0x2C);
  EXPECT_EQ(pkts[2][0], 0x30);
  EXPECT_EQ(CtrlEvents(AVCT_CONG_IND_EVT).size(), 1u);
  EXPECT_EQ(CtrlEvents(AVCT_UNCONG_IND_EVT).size(), 1u);
}

// Five packets need four new buffers: with only one to be had, nothing at all is sent and the
// caller hears that the message did not go, so that it can answer or retry.
TEST_F(AvctTest, SegmentBufferShortageDropsWholeMessageAndSaysSo) {
  UINT8 h = PeerOpens(48);
  BT_HDR *p_msg = MsgBuf(200);
  zivo::fake::SetGetbufLimit(1);
  EXPECT_EQ(AVCT_MsgReq(h, 1, AVCT_CMD, p_msg), AVCT_NO_RESOURCES);
  zivo::fake::SetGetbufLimit(-1);
  EXPECT_TRUE(fav::Take(ctl_).empty());
  EXPECT_EQ(AVCT_MsgReq(h, 1, AVCT_CMD, MsgBuf(200)), AVCT_SUCCESS);
  EXPECT_EQ(fav::Take(ctl_).size(), 5u);
}

TEST_F(AvctTest, ConnectionsShareALink) {
  UINT8 h1 = Create(AVCT_INT);
  uint16_t lcid = fav::g.connect_reqs.back().second;
  fav::Appl(AVCT_PSM).pL2CA_ConnectCfm_Cb(lcid, L2CAP_CONN_OK);
  fav::Configure(AVCT_PSM, lcid, 0);
  ASSERT_EQ(CtrlEvents(AVCT_CONNECT_CFM_EVT).size(), 1u);
  // Another profile on the open link is confirmed at once; the same profile is refused.
  UINT8 h2 = Create(AVCT_INT, 0, 0x1111);
  EXPECT_EQ(CtrlEvents(AVCT_CONNECT_CFM_EVT).size(), 2u);
  tAVCT_CC cc{CtrlCb, MsgCb, kPid, AVCT_INT, 0};
  UINT8 h3;
  EXPECT_EQ(AVCT_CreateConn(&h3, &cc, (UINT8 *)kPeer), AVCT_PID_IN_USE);
  EXPECT_EQ(fav::g.connect_reqs.size(), 1u);
  // Removing one of two only reports to it; removing the last closes the channel.
  EXPECT_EQ(AVCT_RemoveConn(h2), AVCT_SUCCESS);
  EXPECT_EQ(CtrlEvents(AVCT_DISCONNECT_CFM_EVT).size(), 1u);
  EXPECT_TRUE(fav::g.disconnect_reqs.empty());
  EXPECT_EQ(AVCT_RemoveConn(h1), AVCT_SUCCESS);
  EXPECT_EQ(fav::g.disconnect_reqs, std::vector<uint16_t>{lcid});
  fav::Appl(AVCT_PSM).pL2CA_DisconnectCfm_Cb(lcid, 0);
  ASSERT_EQ(CtrlEvents(AVCT_DISCONNECT_CFM_EVT).size(), 2u);
  EXPECT_EQ(CtrlEvents(AVCT_DISCONNECT_CFM_EVT)[1].handle, h1);
  EXPECT_EQ(avct_cb.lcb[0].allocated, 0);
  EXPECT_EQ(AVCT_RemoveConn(h1), AVCT_BAD_HANDLE);
}

TEST_F(AvctTest, FailedOpenAndRefusedConnectReportResult) {
  fav::g.refuse_connect = true;
  Create(AVCT_INT);
  fav::g.refuse_connect = false;
  auto cfm = CtrlEvents(AVCT_CONNECT_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].result, AVCT_RESULT_FAIL);
  EXPECT_EQ(avct_cb.lcb[0].allocated, 0);
  // A failed configuration closes with its result.
  Create(AVCT_INT);
  uint16_t lcid = fav::g.connect_reqs.back().second;
  fav::Appl(AVCT_PSM).pL2CA_ConnectCfm_Cb(lcid, L2CAP_CONN_OK);
  tL2CAP_CFG_INFO bad{};
  bad.result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
  fav::Appl(AVCT_PSM).pL2CA_ConfigCfm_Cb(lcid, &bad);
  EXPECT_EQ(fav::g.disconnect_reqs, std::vector<uint16_t>{lcid});
  fav::Appl(AVCT_PSM).pL2CA_DisconnectCfm_Cb(lcid, 0);
  cfm = CtrlEvents(AVCT_CONNECT_CFM_EVT);
  ASSERT_EQ(cfm.size(), 2u);
  EXPECT_EQ(cfm[1].result, L2CAP_CFG_UNACCEPTABLE_PARAMS);
}

TEST_F(AvctTest, BrowsingMtuNegotiation) {
  struct {
    uint16_t offered;
    uint16_t result;
    bool mtu_in_answer;
    uint16_t answer_mtu;
    uint16_t peer_mtu;
  } cases[] = {{5000, L2CAP_CFG_OK, true, 4075, 4075},
               {300, L2CAP_CFG_UNACCEPTABLE_PARAMS, true, 335, 300},
               {1000, L2CAP_CFG_OK, false, 0, 1000},
               {0, L2CAP_CFG_OK, false, 0, 672}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.offered);
    zivo::fake::Reset();
    fav::Reset();
    g_ctrl.clear();
    AVCT_Register(672, 0, 0);
    UINT8 h = PeerOpens(0);
    ASSERT_EQ(AVCT_CreateBrowse(h, AVCT_INT), AVCT_SUCCESS);
    ASSERT_EQ(fav::g.connect_reqs.back().first, AVCT_BR_PSM);
    ASSERT_EQ(fav::g.ertm_infos.size(), 1u);
    EXPECT_EQ(fav::g.ertm_infos[0].preferred_mode, L2CAP_FCR_ERTM_MODE);
    EXPECT_EQ(fav::g.ertm_infos[0].allowed_modes, L2CAP_FCR_CHAN_OPT_ERTM);
    uint16_t br = fav::g.connect_reqs.back().second;
    fav::Appl(AVCT_BR_PSM).pL2CA_ConnectCfm_Cb(br, L2CAP_CONN_OK);
    auto &req = fav::g.config_reqs.back();
    EXPECT_EQ(req.first, br);
    EXPECT_EQ(req.second.mtu, AVCT_MIN_BROWSE_MTU);
    EXPECT_TRUE(req.second.fcr_present);
    EXPECT_EQ(req.second.fcr.mode, L2CAP_FCR_ERTM_MODE);
    EXPECT_EQ(req.second.fcr.tx_win_sz, 10);
    fav::Configure(AVCT_BR_PSM, br, c.offered);
    auto &rsp = fav::g.config_rsps.back();
    EXPECT_EQ(rsp.second.result, c.result);
    EXPECT_EQ(rsp.second.mtu_present != 0, c.mtu_in_answer);
    if (c.mtu_in_answer) {
      EXPECT_EQ(rsp.second.mtu, c.answer_mtu);
    }
    EXPECT_EQ(avct_cb.bcb[0].peer_mtu, c.peer_mtu);
    bool open = c.result == L2CAP_CFG_OK;
    EXPECT_EQ(avct_cb.bcb[0].ch_state, open ? AVCT_CH_OPEN : AVCT_CH_CFG);
    EXPECT_EQ(CtrlEvents(AVCT_BROWSE_CONN_CFM_EVT).size(), open ? 1u : 0u);
    ReleaseAll();
  }
}

TEST_F(AvctTest, BrowsingSendsWithinMtuOnly) {
  UINT8 h = PeerOpens(0);
  uint16_t br = OpenBrowse(h, 335);
  EXPECT_EQ(AVCT_GetBrowseMtu(h), 335);
  AVCT_MsgReq(h, 2, AVCT_CMD, MsgBuf(332, AVCT_DATA_BROWSE));
  AVCT_MsgReq(h, 3, AVCT_CMD, MsgBuf(333, AVCT_DATA_BROWSE));
  auto pkts = fav::Take(br);
  ASSERT_EQ(pkts.size(), 1u);
  EXPECT_EQ(pkts[0].size(), 335u);
  EXPECT_EQ(Bytes(pkts[0].begin(), pkts[0].begin() + 3), (Bytes{0x20, 0x11, 0x0E}));
  // Received: a single is delivered with the browsing mark; fragments are dropped; a command
  // for another profile is answered on this channel.
  fav::Rx(AVCT_BR_PSM, br, {0x30, 0x11, 0x0E, 9});
  fav::Rx(AVCT_BR_PSM, br, {0x34, 2, 0x11, 0x0E, 9});
  fav::Rx(AVCT_BR_PSM, br, {0x38, 9});
  fav::Rx(AVCT_BR_PSM, br, {0x40, 0x12, 0x34});
  ASSERT_EQ(g_msg.size(), 1u);
  EXPECT_EQ(g_msg[0].layer_specific, AVCT_DATA_BROWSE);
  EXPECT_EQ(g_msg[0].bytes, Bytes{9});
  EXPECT_EQ(fav::Take(br), std::vector<Bytes>{(Bytes{0x43, 0x12, 0x34})});
  EXPECT_TRUE(fav::Take(ctl_).empty());
}

// A browsing message goes only to a connection that takes part in browsing on this channel;
// another profile's connection on the same link that never asked for browsing gets nothing,
// and a command for it is answered as one for an unknown profile.
TEST_F(AvctTest, BrowsingDeliversOnlyToBrowsingConnections) {
  UINT8 h = PeerOpens(0);
  UINT8 other = Create(AVCT_INT, 0, 0x1111);
  ASSERT_EQ(CtrlEvents(AVCT_CONNECT_CFM_EVT).size(), 1u);
  uint16_t br = OpenBrowse(h, 1000);
  fav::Rx(AVCT_BR_PSM, br, {0x30, 0x11, 0x11, 9});
  EXPECT_TRUE(g_msg.empty());
  EXPECT_EQ(fav::Take(br), std::vector<Bytes>{(Bytes{0x33, 0x11, 0x11})});
  fav::Rx(AVCT_BR_PSM, br, {0x40, 0x11, 0x0E, 9});
  ASSERT_EQ(g_msg.size(), 1u);
  EXPECT_EQ(g_msg[0].handle, h);
  EXPECT_NE(g_msg[0].handle, other);
}

TEST_F(AvctTest, BrowsingMessageBeforeChannelOpensIt) {
  UINT8 h = PeerOpens(0);
  ASSERT_EQ(AVCT_CreateBrowse(h, AVCT_ACP), AVCT_SUCCESS);
  // Two messages before any channel: the channel is asked for once and only the second is
  // sent when it opens.
  AVCT_MsgReq(h, 1, AVCT_CMD, MsgBuf(4, AVCT_DATA_BROWSE, 0x10));
  AVCT_MsgReq(h, 2, AVCT_CMD, MsgBuf(4, AVCT_DATA_BROWSE, 0x20));
  ASSERT_EQ(fav::g.connect_reqs.size(), 1u);
  uint16_t br = fav::g.connect_reqs[0].second;
  EXPECT_EQ(fav::g.connect_reqs[0].first, AVCT_BR_PSM);
  EXPECT_TRUE(fav::Take(br).empty());
  fav::Appl(AVCT_BR_PSM).pL2CA_ConnectCfm_Cb(br, L2CAP_CONN_OK);
  fav::Configure(AVCT_BR_PSM, br, 1000);
  EXPECT_EQ(fav::Take(br), std::vector<Bytes>{Cat({0x20, 0x11, 0x0E}, Seq(4, 0x20))});
}

TEST_F(AvctTest, FailedBrowsingOpenIsReported) {
  UINT8 h = PeerOpens(0);
  ASSERT_EQ(AVCT_CreateBrowse(h, AVCT_INT), AVCT_SUCCESS);
  uint16_t br = fav::g.connect_reqs.back().second;
  fav::Appl(AVCT_BR_PSM).pL2CA_ConnectCfm_Cb(br, L2CAP_CONN_NO_RESOURCES);
  auto cfm = CtrlEvents(AVCT_BROWSE_CONN_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].result, AVCT_RESULT_FAIL);
  EXPECT_EQ(avct_cb.bcb[0].allocated, 0);
  // The peer may open browsing only beside a control link.
  fav::Appl(AVCT_BR_PSM)
      .pL2CA_ConnectInd_Cb((UINT8 *)"\x01\x02\x03\x04\x05\x06", 0x90, AVCT_BR_PSM, 2);
  EXPECT_EQ(fav::g.connect_rsps.back().result, L2CAP_CONN_NO_RESOURCES);
}

// The browsing channel's configuration-failure, disconnection and congestion callbacks: a
// refused configuration disconnects and fails the open, the peer's disconnection is acknowledged
// and reported, congestion is passed on both ways.
TEST_F(AvctTest, BrowsingFailedConfigurationCongestionAndPeerDisconnection) {
  UINT8 h = PeerOpens(0);
  ASSERT_EQ(AVCT_CreateBrowse(h, AVCT_INT), AVCT_SUCCESS);
  uint16_t br = fav::g.connect_reqs.back().second;
  fav::Appl(AVCT_BR_PSM).pL2CA_ConnectCfm_Cb(br, L2CAP_CONN_OK);
  tL2CAP_CFG_INFO bad{};
  bad.result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
  fav::Appl(AVCT_BR_PSM).pL2CA_ConfigCfm_Cb(br, &bad);
  EXPECT_EQ(fav::g.disconnect_reqs, std::vector<uint16_t>{br});
  fav::Appl(AVCT_BR_PSM).pL2CA_DisconnectCfm_Cb(br, 0);
  auto cfm = CtrlEvents(AVCT_BROWSE_CONN_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].result, AVCT_RESULT_FAIL);
  EXPECT_EQ(avct_cb.bcb[0].allocated, 0);

  br = OpenBrowse(h, 1000);
  ASSERT_EQ(avct_cb.bcb[0].ch_state, AVCT_CH_OPEN);
  fav::Appl(AVCT_BR_PSM).pL2CA_CongestionStatus_Cb(br, TRUE);
  fav::Appl(AVCT_BR_PSM).pL2CA_CongestionStatus_Cb(br, FALSE);
  EXPECT_EQ(CtrlEvents(AVCT_BROWSE_CONG_IND_EVT).size(), 1u);
  EXPECT_EQ(CtrlEvents(AVCT_BROWSE_UNCONG_IND_EVT).size(), 1u);
  fav::Appl(AVCT_BR_PSM).pL2CA_DisconnectInd_Cb(br, TRUE);
  EXPECT_EQ(fav::g.disconnect_rsps, std::vector<uint16_t>{br});
  EXPECT_EQ(CtrlEvents(AVCT_BROWSE_DISCONN_IND_EVT).size(), 1u);
  EXPECT_EQ(avct_cb.bcb[0].allocated, 0);
}

// Phone A's control channel closes while its browsing channel is open, and phone B then
// takes the link record: the browsing channel goes with A's control channel, so that A's
// browsing commands are never presented as B's, nothing meant for B goes out on A's channel,
// and B opens a browsing channel of its own.
TEST_F(AvctTest, BrowsingChannelGoesWithItsControlChannel) {
  const BD_ADDR kPeerB = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  UINT8 h = PeerOpens(0);
  ASSERT_EQ(AVCT_CreateBrowse(h, AVCT_ACP), AVCT_SUCCESS);
  fav::Appl(AVCT_BR_PSM).pL2CA_ConnectInd_Cb((UINT8 *)kPeer, 0x60, AVCT_BR_PSM, 2);
  fav::Configure(AVCT_BR_PSM, 0x60, 1000);
  ASSERT_EQ(CtrlEvents(AVCT_BROWSE_CONN_IND_EVT).size(), 1u);

  fav::Appl(AVCT_PSM).pL2CA_DisconnectInd_Cb(ctl_, TRUE);
  EXPECT_EQ(fav::g.disconnect_reqs, std::vector<uint16_t>{0x60});
  EXPECT_EQ(CtrlEvents(AVCT_BROWSE_DISCONN_IND_EVT).size(), 1u);

  fav::Appl(AVCT_PSM).pL2CA_ConnectInd_Cb((UINT8 *)kPeerB, 0x51, AVCT_PSM, 3);
  fav::Configure(AVCT_PSM, 0x51, 0);
  ASSERT_EQ(CtrlEvents(AVCT_CONNECT_IND_EVT).size(), 2u);
  g_msg.clear();
  fav::Rx(AVCT_BR_PSM, 0x60, {0x30, 0x11, 0x0E, 9});
  EXPECT_TRUE(g_msg.empty());

  fav::Appl(AVCT_BR_PSM).pL2CA_ConnectInd_Cb((UINT8 *)kPeerB, 0x61, AVCT_BR_PSM, 4);
  EXPECT_EQ(fav::g.connect_rsps.back().result, L2CAP_CONN_OK);
  fav::Configure(AVCT_BR_PSM, 0x61, 1000);
  EXPECT_EQ(CtrlEvents(AVCT_BROWSE_CONN_IND_EVT).size(), 2u);
  ASSERT_EQ(AVCT_MsgReq(h, 1, AVCT_CMD, MsgBuf(4, AVCT_DATA_BROWSE, 0x10)), AVCT_SUCCESS);
  EXPECT_TRUE(fav::Take(0x60).empty());
  EXPECT_EQ(fav::Take(0x61), std::vector<Bytes>{Cat({0x10, 0x11, 0x0E}, Seq(4, 0x10))});

  // A's browsing channel's end, confirmed late, leaves B's alone.
  fav::Appl(AVCT_BR_PSM).pL2CA_DisconnectCfm_Cb(0x60, 0);
  fav::Rx(AVCT_BR_PSM, 0x61, {0x40, 0x11, 0x0E, 9});
  ASSERT_EQ(g_msg.size(), 1u);
  EXPECT_EQ(g_msg[0].handle, h);
}

}  // namespace
}  // namespace avct_test
