// RFCOMM frames, the multiplexer as responder and as initiator, server ports and the
// connection collision, against the scripted peer over a recording L2CAP.
#include <string>

#include "rfc_fakes.h"

namespace rfctest {
namespace {

using rfcpeer::Peer;

TEST(RfcFcs, TableEqualsBitwiseCrcOnEveryHeader) {
  for (int a = 0; a < 256; a++) {
    for (int c = 0; c < 256; c++) {
      uint8_t h2[2] = {static_cast<uint8_t>(a), static_cast<uint8_t>(c)};
      uint8_t fcs2 = rfc_calc_fcs(2, h2);
      ASSERT_EQ(fcs2, rfcpeer::Fcs(h2, 2)) << a << " " << c;
      ASSERT_TRUE(rfc_check_fcs(2, h2, fcs2));
      ASSERT_FALSE(rfc_check_fcs(2, h2, static_cast<uint8_t>(fcs2 ^ 0x01)));
      for (int l = 0; l < 256; l++) {
        uint8_t h3[3] = {static_cast<uint8_t>(a), static_cast<uint8_t>(c), static_cast<uint8_t>(l)};
        ASSERT_EQ(rfc_calc_fcs(3, h3), rfcpeer::Fcs(h3, 3)) << a << " " << c << " " << l;
      }
    }
  }
  uint8_t sabm[3] = {0x03, 0x3F, 0x01};
  EXPECT_EQ(rfc_calc_fcs(3, sabm), 0x1C);
  EXPECT_TRUE(rfc_check_fcs(3, sabm, 0x1C));
}

class RfcFrames : public RfcFixture {
 protected:
  tRFC_MCB mcb{};
  void SetUp() override {
    RfcFixture::SetUp();
    mcb.lcid = 0x40;
    mcb.is_initiator = TRUE;
    GKI_init_q(&mcb.cmd_q);
  }
};

TEST_F(RfcFrames, UihLengthFieldTakesTwoOctetsFrom128) {
  for (uint16_t n : {127, 128}) {
    BT_HDR *p = MakeBuf(Bytes(n, 0x5A), 18);
    rfc_send_buf_uih(&mcb, 4, p);
    Bytes f = Next();
    size_t hdr = (n < 128) ? 3 : 4;
    ASSERT_EQ(f.size(), hdr + n + 1) << n;
    EXPECT_EQ(f[0], 0x13);
    EXPECT_EQ(f[1], 0xEF);
    if (n < 128) {
      EXPECT_EQ(f[2], (n << 1) | 1);
    } else {
      EXPECT_EQ(f[2], static_cast<uint8_t>(n << 1));
      EXPECT_EQ(f[3], n >> 7);
    }
    rfcpeer::Frame pf = rfcpeer::Parse(f);
    EXPECT_TRUE(pf.valid && pf.fcs_ok);
    EXPECT_EQ(pf.info, Bytes(n, 0x5A));
  }
}

TEST_F(RfcFrames, CreditOctetOnlyFromUihWithPfOnDataDlciUnderCreditFlow) {
  struct Case {
    uint8_t flow, pf, dlci;
    bool credit;
  } cases[] = {{RFC_FLOW_CREDIT, 1, 4, true},
               {RFC_FLOW_TS0710, 1, 4, false},
               {RFC_FLOW_CREDIT, 0, 4, false},
               {RFC_FLOW_CREDIT, 1, 0, false}};
  for (const Case &c : cases) {
    mcb.flow = c.flow;
    /* Sent by the responder peer: C/R 0 on a command. The length field counts what follows
     * the credit octet when there is one. */
    Bytes f{static_cast<uint8_t>((c.dlci << 2) | 1), static_cast<uint8_t>(c.pf ? 0xFF : 0xEF),
            static_cast<uint8_t>(((c.credit ? 1 : 2) << 1) | 1), 0x05, 0x61};
    f.push_back(rfcpeer::Fcs(f.data(), 2));
    BT_HDR *p = MakeBuf(f);
    MX_FRAME mx{};
    ASSERT_EQ(rfc_parse_data(&mcb, &mx, p), RFC_EV_UIH) << int(c.flow) << int(c.pf) << int(c.dlci);
    const uint8_t *d = reinterpret_cast<uint8_t *>(p + 1) + p->offset;
    if (c.credit) {
      EXPECT_EQ(mx.credit, 5);
      ASSERT_EQ(p->len, 1);
      EXPECT_EQ(d[0], 0x61);
    } else {
      EXPECT_EQ(mx.credit, 0);
      ASSERT_EQ(p->len, 2);
      EXPECT_EQ(d[0], 0x05);
    }
    GKI_freebuf(p);
  }
}

TEST_F(RfcFrames, ParserRefusesMalformedFrames) {
  struct Case {
    const char *what;
    Bytes f;
  } cases[] = {
      {"too short", {0x01, 0x3F}},
      {"address EA 0", {0x02, 0x3F, 0x01, 0x00}},
      {"length past the end", {0x01, 0xEF, 0x09, 0x61, 0x00}},
      {"two-octet length cut", {0x01, 0xEF, 0x00}},
      {"SABM with C/R of our side", {0x03, 0x3F, 0x01, 0x1C}},
      {"DLCI 1", {0x05, 0xEF, 0x01, 0x00}},
      {"unknown control", {0x01, 0x11, 0x01, 0x00}},
  };
  for (auto &c : cases) {
    if (c.f.size() >= 4 && std::string(c.what) != "SABM with C/R of our side")
      c.f.back() = rfcpeer::Fcs(c.f.data(), c.f[1] == 0xEF ? 2 : 3);
    BT_HDR *p = MakeBuf(c.f);
    MX_FRAME mx{};
    EXPECT_EQ(rfc_parse_data(&mcb, &mx, p), RFC_EV_BAD_FRAME) << c.what;
    GKI_freebuf(p);
  }
}

/* The remote device opens L2CAP and the multiplexer; every answer is compared octet by octet. */
TEST_F(RfcFixture, ResponderAnswersTheInitiatingPeer) {
  Peer peer(true);
  lcid = 0x41;
  l2.reg.pL2CA_ConnectInd_Cb(peer_addr, lcid, 3, 7);
  ASSERT_EQ(l2.connect_rsps.size(), 1u);
  EXPECT_EQ(l2.connect_rsps[0].result, 0);
  EXPECT_EQ(l2.connect_rsps[0].id, 7);
  ASSERT_EQ(l2.config_reqs.size(), 1u);
  EXPECT_TRUE(l2.config_reqs[0].mtu_present);
  EXPECT_EQ(l2.config_reqs[0].mtu, 1691);  // option 01 02 9B 06
  EXPECT_FALSE(l2.config_reqs[0].qos_present || l2.config_reqs[0].flush_to_present ||
               l2.config_reqs[0].fcr_present);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = 1000;
  l2.reg.pL2CA_ConfigInd_Cb(lcid, &cfg);
  ASSERT_EQ(l2.config_rsps.size(), 1u);
  EXPECT_EQ(l2.config_rsps[0].result, 0);
  tL2CAP_CFG_INFO cnf{};
  l2.reg.pL2CA_ConfigCfm_Cb(lcid, &cnf);
  EXPECT_EQ(rfc_cb.port.rfc_mcb[0].peer_l2cap_mtu, 994);

  Deliver({0x03, 0x3F, 0x01, 0x1C});
  EXPECT_EQ(Next(), (Bytes{0x03, 0x73, 0x01, 0xD7}));

  Deliver({0x03, 0xEF, 0x0B, 0x23, 0x07, 0x61, 0x62, 0x63, 0x70});
  EXPECT_EQ(Next(), (Bytes{0x01, 0xEF, 0x0B, 0x21, 0x07, 0x61, 0x62, 0x63, 0xAA}));
  Bytes long_data(200);
  for (size_t i = 0; i < long_data.size(); i++)
    long_data[i] = static_cast<uint8_t>(i);
  Deliver(peer.Test(true, long_data));
  EXPECT_EQ(Next(), Peer(false).Test(false, long_data));

  Deliver(peer.Mx(0x40, true, {}));  // unknown type 0x43
  EXPECT_EQ(Next(), (Bytes{0x01, 0xEF, 0x07, 0x11, 0x03, 0x43, 0xAA}));
  Deliver(peer.Mx(0x40, false, {}));  // an unknown response is dropped
  EXPECT_TRUE(NothingSent());

  Deliver(peer.Pn(10, true, 22, 0xF0, 7));
  EXPECT_EQ(Next(), Peer(false).Mx(rfcpeer::kMxNsc, false, {0x83}));

  Deliver({0x03, 0xEF, 0x05, 0x63, 0x01, 0x70});  // FCoff
  EXPECT_EQ(Next(), (Bytes{0x01, 0xEF, 0x05, 0x61, 0x01, 0xAA}));
  EXPECT_FALSE(rfc_cb.port.rfc_mcb[0].peer_ready);
  Deliver(peer.Mx(rfcpeer::kMxFcOn, true, {}));
  EXPECT_EQ(Next(), Peer(false).Mx(rfcpeer::kMxFcOn, false, {}));
  EXPECT_TRUE(rfc_cb.port.rfc_mcb[0].peer_ready);

  Deliver(peer.Sabm(4));
  EXPECT_EQ(Next(), (Bytes{0x13, 0x1F, 0x01, 0xBC}));

  Bytes bad = peer.Sabm(6);
  bad.back() ^= 0x01;
  Deliver(bad);
  EXPECT_TRUE(NothingSent());

  Deliver(peer.Pn(10, true, 1000, 0xF0, 7));
  EXPECT_EQ(Next(), (Bytes{0x2B, 0x0F, 0x01, 0xB3}));
  AdvanceSecs(1);
  EXPECT_TRUE(NothingSent());
  AdvanceSecs(1);
  EXPECT_EQ(Next(), (Bytes{0x01, 0x53, 0x01, 0x9C}));
  Deliver(peer.Ua(0));
  ASSERT_EQ(l2.disconnect_reqs.size(), 1u);
  EXPECT_EQ(rfc_cb.port.rfc_mcb[0].state, RFC_MX_STATE_IDLE);
}

TEST_F(RfcFixture, MalformedModemStatusIsAnsweredWithNsc) {
  PeerOpensMux();
  Peer peer(true);
  for (Bytes value :
       {Bytes{rfcpeer::DlciOctet(10)}, Bytes{rfcpeer::DlciOctet(10), 0x8D, 0x03, 0x00}}) {
    Deliver(peer.Mx(rfcpeer::kMxMsc, true, value));
    EXPECT_EQ(Next(), Peer(false).Mx(rfcpeer::kMxNsc, false, {0xE3})) << value.size();
  }
}

TEST_F(RfcFixture, ClientOpensMultiplexerAndDlc) {
  Peer peer(false);
  uint16_t h = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, FALSE, 0, peer_addr, &h, MgmtCb), PORT_SUCCESS);
  ASSERT_EQ(l2.connect_reqs, std::vector<uint16_t>{3});
  lcid = 0x40;
  l2.reg.pL2CA_ConnectCfm_Cb(lcid, L2CAP_CONN_OK);
  ASSERT_EQ(l2.config_reqs.size(), 1u);
  EXPECT_EQ(l2.config_reqs[0].mtu, 1691);
  tL2CAP_CFG_INFO cfg{};  // no MTU option: 666 octets
  l2.reg.pL2CA_ConfigInd_Cb(lcid, &cfg);
  EXPECT_TRUE(NothingSent());
  tL2CAP_CFG_INFO cnf{};
  l2.reg.pL2CA_ConfigCfm_Cb(lcid, &cnf);
  EXPECT_EQ(Next(), (Bytes{0x03, 0x3F, 0x01, 0x1C}));
  Deliver(peer.Ua(0));
  EXPECT_EQ(Next(), (Bytes{0x03, 0xEF, 0x15, 0x83, 0x11, 0x0A, 0xF0, 0x00, 0x00, 0x95, 0x06, 0x00,
                           0x04, 0x70}));
  Deliver(peer.Pn(10, false, 1685, 0xE0, 7));
  EXPECT_EQ(rfc_cb.port.rfc_mcb[0].flow, RFC_FLOW_CREDIT);
  EXPECT_EQ(Port(h)->credit_tx, 7);
  EXPECT_EQ(Next(), (Bytes{0x2B, 0x3F, 0x01, 0x8C}));
  EXPECT_TRUE(mgmt_calls.empty());
  Deliver(peer.Ua(10));
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].code, PORT_SUCCESS);
  EXPECT_EQ(mgmt_calls[0].handle, h);
  EXPECT_EQ(Port(h)->peer_mtu, 666);  // the peer's L2CAP MTU limits it
  rfcpeer::Frame f = rfcpeer::Parse(Next());
  rfcpeer::MxMsg m = rfcpeer::ParseMx(f.info);
  EXPECT_EQ(m.type, rfcpeer::kMxMsc);
  EXPECT_EQ(m.cr, 1);
  EXPECT_EQ(m.value, (Bytes{0x2B, 0x8D}));  // DTR, RTS and DCD on

  BD_ADDR a;
  UINT16 got_lcid = 0;
  EXPECT_EQ(PORT_CheckConnection(h, a, &got_lcid), PORT_SUCCESS);
  EXPECT_EQ(got_lcid, lcid);
  EXPECT_EQ(PORT_CheckConnection(MAX_RFC_PORTS + 1, a, nullptr), PORT_ERR_BAD_HANDLE);

  // A second client for the same peer and channel is refused.
  uint16_t h2 = 0;
  EXPECT_EQ(RFCOMM_CreateConnection(0x1101, 5, FALSE, 0, peer_addr, &h2, MgmtCb),
            PORT_ERR_ALREADY_OPEN);

  // Local close: DISC on the DLC, then at once on DLCI 0 after the UA.
  mgmt_calls.clear();
  EXPECT_EQ(RFCOMM_RemoveConnection(h), PORT_SUCCESS);
  EXPECT_EQ(Next(), Peer(true).Disc(10));
  Deliver(peer.Ua(10));
  EXPECT_EQ(Next(), Peer(true).Disc(0));
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].code, PORT_CLOSED);
  EXPECT_FALSE(Port(h)->in_use);
}

TEST_F(RfcFixture, CreditNumbersFollowTheMtu) {
  struct Case {
    uint16_t mtu, port_mtu, max, low, critical;
  } cases[] = {{100, 100, 16, 8, 22},
               {127, 127, 16, 8, 22},
               {1685, 1685, 4, 2, 7},
               {0, 1685, 4, 2, 7},
               {2000, 1685, 4, 2, 7}};
  for (const Case &c : cases) {
    uint16_t h = 0;
    ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 3, FALSE, c.mtu, peer_addr, &h, MgmtCb),
              PORT_SUCCESS);
    EXPECT_EQ(Port(h)->mtu, c.port_mtu);
    EXPECT_EQ(Port(h)->credit_rx_max, c.max) << c.mtu;
    EXPECT_EQ(Port(h)->credit_rx_low, c.low) << c.mtu;
    EXPECT_EQ(Port(h)->rx_buf_critical, c.critical) << c.mtu;
    RFCOMM_RemoveConnection(h);
  }
}

TEST_F(RfcFixture, HandlesAndChannelChecks) {
  uint16_t h = 7;
  for (uint8_t scn : {0, 31}) {
    EXPECT_EQ(RFCOMM_CreateConnection(0x1101, scn, TRUE, 0, peer_addr, &h, MgmtCb),
              PORT_ERR_BAD_SCN);
    EXPECT_EQ(h, 0);
  }
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, peer_addr, &h, MgmtCb), PORT_SUCCESS);
  EXPECT_EQ(h, 2);  // first handle after start
  uint16_t h2 = 0;
  EXPECT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, peer_addr, &h2, MgmtCb), PORT_SUCCESS);
  EXPECT_EQ(h2, 3);  // a second server on the channel is allowed

  EXPECT_EQ(RFCOMM_RemoveServer(h), PORT_SUCCESS);
  EXPECT_FALSE(Port(h)->in_use);
  EXPECT_TRUE(mgmt_calls.empty());
  EXPECT_EQ(RFCOMM_RemoveServer(0), PORT_ERR_BAD_HANDLE);
  EXPECT_EQ(PORT_SetEventMask(h, 1), PORT_ERR_NOT_OPEN);

  EXPECT_EQ(PORT_SetTraceLevel(3), 3);
  EXPECT_EQ(PORT_SetTraceLevel(0xFF), 3);
}

TEST_F(RfcFixture, ServerTakesEvenDlciFromInitiatorAndListensAgain) {
  uint16_t h = 0;
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, any, &h, MgmtCb), PORT_SUCCESS);
  PORT_SetEventCallback(h, EventCb);
  PORT_SetEventMask(h, PORT_EV_CONNECTED | PORT_EV_CONNECT_ERR);
  PeerOpensMux();
  Peer peer(true);

  Deliver(peer.Pn(10, true, 1000, 0xF0, 3));
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  EXPECT_EQ(m.cr, 0);
  EXPECT_EQ(m.value, (Bytes{10, 0xE0, 0, 0, 0xE8, 0x03, 0, 4}));  // MTU 1000, k 4
  EXPECT_EQ(Port(h)->credit_tx, 3);

  Deliver(peer.Sabm(10));
  EXPECT_EQ(sec.requests, 1);
  EXPECT_FALSE(sec.last_originator);
  EXPECT_EQ(sec.last_chan, 5u);
  EXPECT_EQ(Next(), Peer(false).Ua(10));
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].code, PORT_SUCCESS);
  EXPECT_EQ(Port(h)->state, 2);

  Deliver(peer.Disc(10));
  EXPECT_EQ(Next(), Peer(false).Ua(10));
  ASSERT_EQ(mgmt_calls.size(), 2u);
  EXPECT_EQ(mgmt_calls[1].code, PORT_CLOSED);
  EXPECT_TRUE(Port(h)->in_use);
  EXPECT_EQ(Port(h)->state, 1);
  EXPECT_EQ(Port(h)->dlci, 10);
  EXPECT_EQ(Port(h)->rfc.p_mcb, nullptr);
  // 2 s after the last DLC the peer had opened, the multiplexer is closed.
  AdvanceSecs(2);
  EXPECT_EQ(Next(), Peer(false).Disc(0));

  // Refused by security: DM and the server keeps listening.
  Deliver(peer.Ua(0));
  PeerOpensMux();
  sec.result = 1;
  Deliver(peer.Sabm(10));
  EXPECT_EQ(Next(), Peer(false).Dm(10));
  EXPECT_EQ(Port(h)->state, 1);
}

// A late security result about another peer (for a channel this port served before) leaves
// the port waiting for its own.
TEST_F(RfcFixture, SecurityResultOfAnotherPeerLeavesThePortWaiting) {
  uint16_t h = 0;
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, any, &h, MgmtCb), PORT_SUCCESS);
  PeerOpensMux();
  Peer peer(true);
  Deliver(peer.Pn(10, true, 1000, 0xF0, 3));
  Next();
  sec.hold = true;
  Deliver(peer.Sabm(10));
  ASSERT_NE(sec.held_cb, nullptr);
  BD_ADDR other = {0x00, 0x11, 0x22, 0x33, 0x44, 0x99};
  sec.held_cb(other, BT_TRANSPORT_BR_EDR, sec.held_ref, 1);
  sec.held_cb(other, BT_TRANSPORT_BR_EDR, sec.held_ref, 0);
  EXPECT_TRUE(NothingSent());
  EXPECT_TRUE(mgmt_calls.empty());
  sec.held_cb(peer_addr, BT_TRANSPORT_BR_EDR, sec.held_ref, 0);
  EXPECT_EQ(Next(), Peer(false).Ua(10));
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].code, PORT_SUCCESS);
}

TEST_F(RfcFixture, ServerTakesOddDlciWhenWeInitiated) {
  uint16_t hs = 0;
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, any, &hs, MgmtCb), PORT_SUCCESS);
  OpenClient(3, 0, true);
  mgmt_calls.clear();
  Peer peer(false);
  Deliver(peer.Pn(11, true, 1685, 0xF0, 7));
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);  // the MSC of the client
  if (m.type == rfcpeer::kMxMsc)
    m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  EXPECT_EQ(m.value[0], 11);
  Deliver(peer.Sabm(11));
  EXPECT_EQ(Next(), Peer(true).Ua(11));
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].handle, hs);
  EXPECT_EQ(Port(hs)->dlci, 11);
  Deliver(peer.Disc(11));
  EXPECT_EQ(Next(), Peer(true).Ua(11));
  EXPECT_EQ(Port(hs)->dlci, 10);
  EXPECT_EQ(Port(hs)->state, 1);
}

/* Both sides open L2CAP at once. */
class RfcCollision : public RfcFixture {
 protected:
  uint16_t h = 0;
  void SetUp() override {
    RfcFixture::SetUp();
    ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, FALSE, 0, peer_addr, &h, MgmtCb), PORT_SUCCESS);
    lcid = 0x40;
    l2.reg.pL2CA_ConnectInd_Cb(peer_addr, 0x41, 3, 9);
    EXPECT_TRUE(l2.connect_rsps.empty());  // held
    tRFC_MCB *p_mcb = &rfc_cb.port.rfc_mcb[0];
    EXPECT_GE(TimerSecs(&p_mcb->tle), 2u);
    EXPECT_LE(TimerSecs(&p_mcb->tle), 11u);
  }
  /* The peer's channel is taken: configuration, SABM from the peer, then our PN on DLCI 11. */
  void ExpectAcceptorOnPeerChannel() {
    ASSERT_EQ(l2.connect_rsps.size(), 1u);
    EXPECT_EQ(l2.connect_rsps[0].lcid, 0x41);
    EXPECT_EQ(l2.connect_rsps[0].id, 9);
    EXPECT_EQ(l2.connect_rsps[0].result, 0);
    EXPECT_EQ(Port(h)->dlci, 11);
    lcid = 0x41;
    tL2CAP_CFG_INFO cfg{};
    l2.reg.pL2CA_ConfigInd_Cb(lcid, &cfg);
    tL2CAP_CFG_INFO cnf{};
    l2.reg.pL2CA_ConfigCfm_Cb(lcid, &cnf);
    Deliver(Peer(true).Sabm(0));
    EXPECT_EQ(Next(), Peer(false).Ua(0));
    rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
    ASSERT_EQ(m.type, rfcpeer::kMxPn);
    EXPECT_EQ(m.value[0], 11);
  }
};

TEST_F(RfcCollision, OursSucceedsPeersIsRefused) {
  l2.reg.pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_OK);
  ASSERT_EQ(l2.connect_rsps.size(), 1u);
  EXPECT_EQ(l2.connect_rsps[0].lcid, 0x41);
  EXPECT_EQ(l2.connect_rsps[0].result, L2CAP_CONN_NO_RESOURCES);
  EXPECT_EQ(l2.config_reqs.size(), 1u);
  EXPECT_EQ(Port(h)->dlci, 10);
}

TEST_F(RfcCollision, OursFailsPeersIsUsed) {
  l2.reg.pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_NO_RESOURCES);
  ExpectAcceptorOnPeerChannel();
}

TEST_F(RfcCollision, TimerEndsPeersIsUsed) {
  AdvanceSecs(11);
  EXPECT_EQ(l2.disconnect_reqs, std::vector<uint16_t>{0x40});
  ExpectAcceptorOnPeerChannel();
}

TEST_F(RfcFixture, FifthPeerIsRefused) {
  for (uint8_t i = 0; i < 5; i++) {
    BD_ADDR a = {9, 9, 9, 9, 9, i};
    l2.reg.pL2CA_ConnectInd_Cb(a, static_cast<uint16_t>(0x41 + i), 3, i);
  }
  ASSERT_EQ(l2.connect_rsps.size(), 5u);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(l2.connect_rsps[i].result, 0);
  EXPECT_EQ(l2.connect_rsps[4].result, L2CAP_CONN_NO_RESOURCES);
}

TEST_F(RfcFixture, StartFailureReachesThePort) {
  uint16_t h = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, FALSE, 0, peer_addr, &h, MgmtCb), PORT_SUCCESS);
  l2.reg.pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_NO_RESOURCES);
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].code, PORT_ERR_START_FAILED);
  EXPECT_FALSE(Port(h)->in_use);
  EXPECT_EQ(rfc_cb.port.rfc_mcb[0].state, RFC_MX_STATE_IDLE);

  // DM to our SABM on DLCI 0.
  mgmt_calls.clear();
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, FALSE, 0, peer_addr, &h, MgmtCb), PORT_SUCCESS);
  CompleteOurNewChannel();
  Next();
  Deliver(Peer(false).Dm(0));
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].code, PORT_ERR_START_FAILED);
}

/* Under L2CAP congestion a peer that keeps asking for answers (Test echoes, DMs for frames on
 * DLCIs without a port) holds only a few buffers; what waits goes out when it clears. */
TEST_F(RfcFixture, CongestedMultiplexerHoldsFewAnswers) {
  Peer peer(true);
  struct Case {
    const char *what;
    Bytes frame;
    size_t most;
  } cases[] = {{"Test echoes", peer.Test(true, Bytes(600, 0x5A)), 0},
               {"DMs", peer.Uih(20, {'x'}), RFC_CMD_Q_MAX}};
  PeerOpensMux();
  tRFC_MCB *p_mcb = &rfc_cb.port.rfc_mcb[0];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    l2.reg.pL2CA_CongestionStatus_Cb(lcid, TRUE);
    int before = zivo::fake::Outstanding();
    for (int i = 0; i < 200; i++)
      Deliver(c.frame);
    EXPECT_EQ(size_t(p_mcb->cmd_q.count), c.most);
    EXPECT_LE(zivo::fake::Outstanding() - before, int(c.most));
    EXPECT_TRUE(NothingSent());
    l2.reg.pL2CA_CongestionStatus_Cb(lcid, FALSE);
    size_t sent = 0;
    while (!Next().empty())
      sent++;
    EXPECT_EQ(sent, c.most);
    EXPECT_EQ(p_mcb->cmd_q.count, 0);
  }
}

/* One server on channel 5 and peers that each open a multiplexer of their own. */
class RfcTwoPeers : public RfcFixture {
 protected:
  uint16_t h = 0;
  BD_ADDR addr_a = {0xA0, 0, 0, 0, 0, 0x0A};
  BD_ADDR addr_b = {0xB0, 0, 0, 0, 0, 0x0B};
  static constexpr uint16_t kLcidA = 0x41, kLcidB = 0x42;
  Peer peer{true};  // both peers opened their multiplexer
  Peer us{false};

  void SetUp() override {
    RfcFixture::SetUp();
    BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, any, &h, MgmtCb), PORT_SUCCESS);
  }
  void OpenMux(BD_ADDR addr, uint16_t cid) {
    l2.reg.pL2CA_ConnectInd_Cb(addr, cid, 3, 1);
    tL2CAP_CFG_INFO cfg{};
    l2.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
    l2.reg.pL2CA_ConfigCfm_Cb(cid, &cfg);
    DeliverTo(cid, peer.Sabm(0));
    EXPECT_EQ(Sent(cid), us.Ua(0));
  }
  /* The next frame sent, which must go to cid. */
  Bytes Sent(uint16_t cid) {
    std::lock_guard<std::mutex> g(l2.sent_lock);
    if (l2.sent.empty())
      return {};
    EXPECT_EQ(l2.sent.front().first, cid);
    Bytes b = l2.sent.front().second;
    l2.sent.pop_front();
    return b;
  }
  rfcpeer::MxMsg SentMx(uint16_t cid) { return rfcpeer::ParseMx(rfcpeer::Parse(Sent(cid)).info); }
};

/* A port query ahead of the DLC is answered and leaves the listening port for the SABM. */
TEST_F(RfcTwoPeers, PortQueryBeforeTheDlcLeavesTheServerListening) {
  OpenMux(addr_a, kLcidA);
  DeliverTo(kLcidA, Bytes{0x03, 0xEF, 0x07, 0x93, 0x03, 0x2B, 0x70});
  rfcpeer::MxMsg m = SentMx(kLcidA);
  EXPECT_EQ(m.type, rfcpeer::kMxRpn);
  EXPECT_EQ(m.cr, 0);
  EXPECT_EQ(Port(h)->rfc.p_mcb, nullptr);
  DeliverTo(kLcidA, Bytes{0x2B, 0x3F, 0x01, 0x8C});
  EXPECT_EQ(Sent(kLcidA), us.Ua(10));
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].code, PORT_SUCCESS);
}

/* A's query does not give it a hold on the port B then opens: A's data, DISC and PN on the
 * DLCI are answered with DM and never reach B's port. */
TEST_F(RfcTwoPeers, AnotherPeersFramesNeverReachTheOpenPort) {
  OpenMux(addr_a, kLcidA);
  DeliverTo(kLcidA, peer.RpnQuery(10));
  Sent(kLcidA);
  OpenMux(addr_b, kLcidB);
  DeliverTo(kLcidB, peer.Pn(10, true, 1000, 0xF0, 7));
  EXPECT_EQ(SentMx(kLcidB).type, rfcpeer::kMxPn);
  DeliverTo(kLcidB, peer.Sabm(10));
  EXPECT_EQ(Sent(kLcidB), us.Ua(10));
  tRFC_MCB *p_mcb_b = Port(h)->rfc.p_mcb;
  ASSERT_NE(p_mcb_b, nullptr);
  EXPECT_EQ(bdcmp(p_mcb_b->bd_addr, addr_b), 0);
  mgmt_calls.clear();

  DeliverTo(kLcidA, peer.Uih(10, {'x'}));
  EXPECT_EQ(Sent(kLcidA), us.Dm(10, false));
  DeliverTo(kLcidA, peer.Disc(10));
  EXPECT_EQ(Sent(kLcidA), us.Dm(10));
  DeliverTo(kLcidA, peer.Pn(10, true, 100, 0xF0, 7));
  EXPECT_EQ(Sent(kLcidA), us.Dm(10, false));
  EXPECT_TRUE(NothingSent());
  EXPECT_EQ(Port(h)->rx.queue.count, 0);
  EXPECT_EQ(Port(h)->rfc.p_mcb, p_mcb_b);
  EXPECT_EQ(Port(h)->rfc.state, PORT_RFC_OPENED);
  EXPECT_EQ(Port(h)->mtu, 1000);
  EXPECT_TRUE(mgmt_calls.empty());
}

/* A query for the odd DLCI of the channel does not move the listening port there for good. */
TEST_F(RfcTwoPeers, QueryOnTheOddDlciLeavesTheChannelToTheNextPeer) {
  OpenMux(addr_a, kLcidA);
  DeliverTo(kLcidA, peer.RpnQuery(11));
  Sent(kLcidA);
  l2.reg.pL2CA_DisconnectInd_Cb(kLcidA, TRUE);
  OpenMux(addr_b, kLcidB);
  DeliverTo(kLcidB, peer.Pn(10, true, 1000, 0xF0, 7));
  rfcpeer::MxMsg m = SentMx(kLcidB);
  EXPECT_EQ(m.type, rfcpeer::kMxPn);
  EXPECT_EQ(m.cr, 0);
  EXPECT_EQ(Port(h)->dlci, 10);
}

/* A PN on the DLC once it is set up is answered with what was agreed, and changes nothing. */
TEST_F(RfcTwoPeers, PnOnTheOpenDlcChangesNothing) {
  OpenMux(addr_a, kLcidA);
  DeliverTo(kLcidA, peer.Pn(10, true, 1000, 0xF0, 3));
  EXPECT_EQ(Sent(kLcidA), us.Pn(10, false, 1000, 0xE0, 4));
  DeliverTo(kLcidA, peer.Sabm(10));
  EXPECT_EQ(Sent(kLcidA), us.Ua(10));
  uint16_t peer_mtu = Port(h)->peer_mtu;

  DeliverTo(kLcidA, peer.Pn(10, true, 100, 0xF0, 7));
  EXPECT_EQ(Sent(kLcidA), us.Pn(10, false, 1000, 0xE0, 0));
  EXPECT_EQ(Port(h)->mtu, 1000);
  EXPECT_EQ(Port(h)->peer_mtu, peer_mtu);
  EXPECT_EQ(Port(h)->credit_tx, 3);
  EXPECT_EQ(Port(h)->credit_rx, 4);
}

/* Only the convergence layer 0xF0 asks for credit flow; any other leaves TS 07.10 flow. */
TEST_F(RfcTwoPeers, OnlyTheCreditRequestSelectsCreditFlow) {
  struct Case {
    uint8_t cl, answer, flow;
  } cases[] = {{0xF0, 0xE0, RFC_FLOW_CREDIT},
               {0xE0, 0x00, RFC_FLOW_TS0710},
               {0x10, 0x00, RFC_FLOW_TS0710},
               {0x00, 0x00, RFC_FLOW_TS0710}};
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.cl));
    uint8_t scn = uint8_t(5 + i);
    if (i > 0) {
      uint16_t hs = 0;
      ASSERT_EQ(RFCOMM_CreateConnection(0x1101, scn, TRUE, 0, any, &hs, MgmtCb), PORT_SUCCESS);
    }
    BD_ADDR addr = {0xC0, 0, 0, 0, 0, i};
    uint16_t cid = uint16_t(0x41 + i);
    OpenMux(addr, cid);
    DeliverTo(cid, peer.Pn(uint8_t(scn * 2), true, 1000, c.cl, 7));
    rfcpeer::MxMsg m = SentMx(cid);
    ASSERT_EQ(m.type, rfcpeer::kMxPn);
    EXPECT_EQ(m.value[1], c.answer);
    EXPECT_EQ(rfc_find_lcid_mcb(cid)->flow, c.flow);
    i++;
  }
}

/* Before the peer's SABM on DLCI 0 no multiplexer message is served: a PN there neither takes
 * the listening port nor waits for an answer that cannot go. */
TEST_F(RfcTwoPeers, MessagesBeforeTheMultiplexerIsUpAreNotServed) {
  l2.reg.pL2CA_ConnectInd_Cb(addr_a, kLcidA, 3, 1);
  tL2CAP_CFG_INFO cfg{};
  l2.reg.pL2CA_ConfigInd_Cb(kLcidA, &cfg);
  l2.reg.pL2CA_ConfigCfm_Cb(kLcidA, &cfg);
  DeliverTo(kLcidA, peer.Pn(10, true, 1000, 0xF0, 7));
  DeliverTo(kLcidA, peer.Test(true, {1, 2, 3}));
  EXPECT_TRUE(NothingSent());
  EXPECT_EQ(Port(h)->rfc.p_mcb, nullptr);
  DeliverTo(kLcidA, peer.Sabm(0));
  EXPECT_EQ(Sent(kLcidA), us.Ua(0));
  DeliverTo(kLcidA, peer.Pn(10, true, 1000, 0xF0, 7));
  EXPECT_EQ(SentMx(kLcidA).type, rfcpeer::kMxPn);
}

/* A listening port that a PN took and no SABM followed listens again after a minute, as it was
 * created, for the next peer. */
TEST_F(RfcTwoPeers, PortTakenByPnWithoutSabmListensAgain) {
  OpenMux(addr_a, kLcidA);
  DeliverTo(kLcidA, peer.Pn(10, true, 100, 0xF0, 7));
  EXPECT_EQ(SentMx(kLcidA).type, rfcpeer::kMxPn);
  AdvanceSecs(59);
  EXPECT_NE(Port(h)->rfc.p_mcb, nullptr);
  AdvanceSecs(1);
  EXPECT_EQ(Port(h)->rfc.p_mcb, nullptr);
  EXPECT_EQ(Port(h)->state, PORT_STATE_OPENING);
  EXPECT_EQ(Port(h)->dlci, 10);
  EXPECT_EQ(Port(h)->mtu, 1685);
  AdvanceSecs(2);
  EXPECT_EQ(Sent(kLcidA), us.Disc(0));  // the multiplexer has nothing left
  EXPECT_TRUE(mgmt_calls.empty());

  OpenMux(addr_b, kLcidB);
  DeliverTo(kLcidB, peer.Pn(10, true, 1000, 0xF0, 7));
  EXPECT_EQ(Sent(kLcidB), us.Pn(10, false, 1000, 0xE0, 4));
}

/* A's channel drops with data unread on the server port: the port stays A's for the grace
 * period, so B's SABM on the channel is refused, and the port listens again after it. */
TEST_F(RfcTwoPeers, ServerInTheGracePeriodIsNotTakenByTheNextPeer) {
  OpenMux(addr_a, kLcidA);
  DeliverTo(kLcidA, peer.Sabm(10));
  EXPECT_EQ(Sent(kLcidA), us.Ua(10));
  DeliverTo(kLcidA, peer.Uih(10, {'a'}));
  l2.reg.pL2CA_DisconnectInd_Cb(kLcidA, FALSE);
  OpenMux(addr_b, kLcidB);
  DeliverTo(kLcidB, peer.Sabm(10));
  EXPECT_EQ(Sent(kLcidB), us.Dm(10));
  EXPECT_EQ(Port(h)->rx.queue.count, 1);
  AdvanceSecs(3);
  EXPECT_EQ(Port(h)->state, PORT_STATE_OPENING);
  EXPECT_EQ(Port(h)->rx.queue.count, 0);
  DeliverTo(kLcidB, peer.Sabm(10));
  EXPECT_EQ(Sent(kLcidB), us.Ua(10));
  EXPECT_EQ(Port(h)->rfc.p_mcb, rfc_find_lcid_mcb(kLcidB));
}

/* A listening server on channel 5 of ours, reached over the multiplexer the peer opened. */
class RfcServer : public RfcFixture {
 protected:
  uint16_t h = 0;
  Peer peer{true};
  Peer us{false};
  void SetUp() override {
    RfcFixture::SetUp();
    BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, any, &h, MgmtCb), PORT_SUCCESS);
    PeerOpensMux();
  }
};

/* A peer may open a DLC with SABM alone, on the default parameters: the port it takes gets the
 * limits of its MTU, so data is queued for the application and no overrun is reported. The
 * same holds for the port listening again for the next peer. */
TEST_F(RfcServer, DlcOpenedWithoutPnDeliversItsData) {
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    Deliver(peer.Sabm(10));
    ASSERT_EQ(Next(), us.Ua(10));
    EXPECT_EQ(Port(h)->rx_buf_critical, 7);
    for (uint8_t i = 0; i < 3; i++)
      Deliver(peer.Uih(10, {uint8_t('a' + i)}));
    EXPECT_TRUE(NothingSent());
    for (uint8_t i = 0; i < 3; i++) {
      BT_HDR *p = nullptr;
      ASSERT_EQ(PORT_Read(h, &p), PORT_SUCCESS);
      ASSERT_NE(p, nullptr) << int(i);
      EXPECT_EQ(reinterpret_cast<uint8_t *>(p + 1)[p->offset], 'a' + i);
      GKI_freebuf(p);
    }
    EXPECT_TRUE(NothingSent());
    Deliver(peer.Disc(10));
    EXPECT_EQ(Next(), us.Ua(10));
    EXPECT_EQ(Port(h)->state, PORT_STATE_OPENING);
  }
}

/* On a session whose PN chose credit flow the peer opens another DLC with SABM alone: neither
 * side holds credits for it. We send nothing until the peer grants some, and grant ours once
 * the DLC is open, so its data is taken. */
TEST_F(RfcServer, DlcOpenedWithoutPnOnACreditSessionGetsCredits) {
  uint16_t h6 = 0;
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 6, TRUE, 0, any, &h6, MgmtCb), PORT_SUCCESS);
  Deliver(peer.Pn(12, true, 1000, 0xF0, 7));
  ASSERT_EQ(rfcpeer::ParseMx(rfcpeer::Parse(Next()).info).type, rfcpeer::kMxPn);
  ASSERT_EQ(rfc_cb.port.rfc_mcb[0].flow, RFC_FLOW_CREDIT);

  Deliver(peer.Sabm(10));
  ASSERT_EQ(Next(), us.Ua(10));
  rfcpeer::Frame f = rfcpeer::Parse(Next(), true);
  EXPECT_EQ(f.dlci, 10);
  EXPECT_EQ(f.control, rfcpeer::kUihPf);
  EXPECT_EQ(f.credit, Port(h)->credit_rx_max);
  EXPECT_TRUE(f.info.empty());
  ModemStatusExchange(10, peer);
  while (!NothingSent())
    Next();
  std::string d(5, 'w');
  UINT16 len = 0;
  ASSERT_EQ(PORT_WriteData(h, d.data(), 5, &len), PORT_SUCCESS);
  EXPECT_TRUE(NothingSent());
  Deliver(peer.Uih(10, {'a'}, 2));
  EXPECT_EQ(Port(h)->rx.queue.count, 1);
  f = rfcpeer::Parse(Next(), true);
  EXPECT_EQ(f.dlci, 10);
  EXPECT_EQ(f.info, Bytes(5, 'w'));
}

/* The multiplexer waits to close once its last DLC is gone; a PN that takes the listening port
 * in that time keeps it up: no DISC goes out under the bound port, and the port listens again
 * when the PN's hold ends, for this peer as for the next. */
TEST_F(RfcServer, PortTakenByPnKeepsTheIdleMultiplexerUp) {
  Deliver(peer.Sabm(10));
  ASSERT_EQ(Next(), us.Ua(10));
  Deliver(peer.Disc(10));
  ASSERT_EQ(Next(), us.Ua(10));
  Deliver(peer.Pn(10, true, 1000, 0x00, 0));
  ASSERT_EQ(rfcpeer::ParseMx(rfcpeer::Parse(Next()).info).type, rfcpeer::kMxPn);
  AdvanceSecs(5);
  EXPECT_TRUE(NothingSent());
  EXPECT_EQ(rfc_cb.port.rfc_mcb[0].state, RFC_MX_STATE_CONNECTED);
  EXPECT_EQ(Port(h)->rfc.p_mcb, &rfc_cb.port.rfc_mcb[0]);
  AdvanceSecs(PORT_PN_HOLD_TIMEOUT);
  EXPECT_EQ(Port(h)->rfc.p_mcb, nullptr);
  EXPECT_EQ(Port(h)->state, PORT_STATE_OPENING);
  AdvanceSecs(2);
  EXPECT_EQ(Next(), us.Disc(0));
}

/* Our PN asking for credit flow crosses the peer's SABM without a PN on our server's channel;
 * the peer's answer agrees to credit flow, so the session uses it on both DLCs: the client's
 * frames carry their credits, and the DLC opened without a PN is granted its own. */
TEST_F(RfcFixture, SabmWithoutPnCrossingOurCreditPnLeavesTheSessionOnCredits) {
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Peer peer(false), us(true);
  uint16_t hs = 0, hc = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 6, TRUE, 0, any, &hs, MgmtCb), PORT_SUCCESS);
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, FALSE, 0, peer_addr, &hc, MgmtCb), PORT_SUCCESS);
  CompleteOurNewChannel();
  ASSERT_EQ(Next(), us.Sabm(0));
  Deliver(peer.Ua(0));
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  ASSERT_EQ(m.value[1], 0xF0);
  Deliver(peer.Sabm(13));
  ASSERT_EQ(Next(), us.Ua(13));
  Deliver(peer.Pn(10, false, 1000, 0xE0, 7));
  rfcpeer::Frame f = rfcpeer::Parse(Next(), true);
  EXPECT_EQ(f.dlci, 13);
  EXPECT_EQ(f.credit, Port(hs)->credit_rx_max);
  EXPECT_EQ(Next(), us.Sabm(10));
  Deliver(peer.Ua(10));
  EXPECT_EQ(Port(hc)->credit_tx, 7);
  Deliver(peer.Uih(10, {'c'}, 1));
  Deliver(peer.Uih(13, {'s'}, 1));
  EXPECT_EQ(Port(hc)->rx.queue.count, 1);
  EXPECT_EQ(Port(hc)->credit_tx, 8);
  EXPECT_EQ(Port(hs)->rx.queue.count, 1);
  EXPECT_EQ(Port(hs)->credit_tx, 1);
}

/* The server is removed while the peer's SABM waits for its security check: the check is
 * given up, the peer hears DM and the port is gone; the grant that comes late opens nothing. */
TEST_F(RfcServer, RemovedServerIsNotOpenedByALateGrant) {
  sec.hold = true;
  Deliver(peer.Sabm(10));
  ASSERT_NE(sec.held_cb, nullptr);
  EXPECT_TRUE(NothingSent());
  ASSERT_EQ(RFCOMM_RemoveServer(h), PORT_SUCCESS);
  EXPECT_EQ(Next(), us.Dm(10));
  EXPECT_EQ(sec.aborts, 1);
  EXPECT_FALSE(Port(h)->in_use);
  sec.held_cb(peer_addr, BT_TRANSPORT_BR_EDR, sec.held_ref, 0);
  EXPECT_TRUE(NothingSent());
  EXPECT_TRUE(mgmt_calls.empty());
  EXPECT_EQ(rfc_cb.port.rfc_mcb[0].port_inx[10], 0);
}

/* The peer opened the multiplexer, so its own channels have odd DLCIs. A SABM or PN on the odd
 * DLCI of our channel 5 names the peer's channel 5: refused with DM, and our server keeps
 * listening; our client to the peer's channel 5 then holds DLCI 11 and the peer's SABM on DLCI
 * 10 reaches the server: one port on each DLCI, each with its own data. */
TEST_F(RfcServer, DlciOfThePeersOwnChannelIsRefused) {
  Deliver(peer.Sabm(11));
  EXPECT_EQ(Next(), us.Dm(11));
  Deliver(peer.Pn(11, true, 1000, 0xF0, 7));
  EXPECT_EQ(Next(), us.Dm(11, false));
  EXPECT_EQ(Port(h)->rfc.p_mcb, nullptr);
  EXPECT_EQ(Port(h)->dlci, 10);

  uint16_t hc = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, FALSE, 0, peer_addr, &hc, MgmtCb), PORT_SUCCESS);
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  EXPECT_EQ(m.value[0], 11);
  Deliver(peer.Pn(11, false, 1000, 0xE0, 7));
  EXPECT_EQ(rfcpeer::Parse(Next()).dlci, 11);  // SABM
  Deliver(peer.Ua(11));
  Next();  // our modem status on DLCI 11
  Deliver(peer.Pn(10, true, 1000, 0xF0, 7));
  m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  EXPECT_EQ(m.value[0], 10);
  Deliver(peer.Sabm(10));
  EXPECT_EQ(Next(), us.Ua(10));
  tRFC_MCB *p_mcb = &rfc_cb.port.rfc_mcb[0];
  EXPECT_EQ(p_mcb->port_inx[10], h);
  EXPECT_EQ(p_mcb->port_inx[11], hc);
  EXPECT_EQ(Port(h)->dlci, 10);
  EXPECT_EQ(Port(hc)->dlci, 11);
  EXPECT_EQ(Port(h)->rfc.state, PORT_RFC_OPENED);
  EXPECT_EQ(Port(hc)->rfc.state, PORT_RFC_OPENED);
  Deliver(peer.Uih(10, {'s'}, 1));
  Deliver(peer.Uih(11, {'c'}, 1));
  EXPECT_EQ(Port(h)->rx.queue.count, 1);
  EXPECT_EQ(Port(hc)->rx.queue.count, 1);
}

}  // namespace
}  // namespace rfctest
