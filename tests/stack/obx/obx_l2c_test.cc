// OBEX over L2CAP: the channel the client opens (its options, both configurations and the
// security check before the first packet), the session an incoming channel gets, received SDUs
// checked and handed on, and congestion. L2CAP and the security check are the fake of
// obx_ports.h; the test plays the peer through the callbacks the engine registered.
#include <cstring>

#include "obx_fakes.h"
#include "stack/btu/btu.h"

using namespace obxtest;
using namespace obxpeer;

namespace {

const UINT16 kPsm = 0x1001;
const UINT16 kSrPsm = 0x1003;

class ObxL2c : public ObxFixture {
 protected:
  const tL2CAP_APPL_INFO &Cl() { return L2cAppl(kPsm); }
  const tL2CAP_APPL_INFO &Sr() { return L2cAppl(kSrPsm); }
  /* A client on kPsm whose channel has been asked for; the Connect waits in it. */
  tOBX_HANDLE Opening(uint16_t mtu = OBX_MAX_MTU) {
    tOBX_HANDLE h = 0;
    UINT16 psm = kPsm;
    EXPECT_EQ(OBX_AllocSession(nullptr, 0, &psm, RecordClEvent, &h), OBX_SUCCESS);
    EXPECT_EQ(psm, kPsm);
    EXPECT_EQ(OBX_CreateSession(peer_addr, mtu, FALSE, 0, h, nullptr), OBX_SUCCESS);
    return h;
  }
  static tL2CAP_CFG_INFO Cfg(bool mtu_present, uint16_t mtu) {
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = mtu_present;
    cfg.mtu = mtu;
    return cfg;
  }
  /* The channel on `lcid` configured both ways. */
  void Configure(const tL2CAP_APPL_INFO &appl, uint16_t lcid, uint16_t peer_mtu = 1000) {
    tL2CAP_CFG_INFO in = Cfg(true, peer_mtu), ok = Cfg(false, 0);
    appl.pL2CA_ConfigInd_Cb(lcid, &in);
    appl.pL2CA_ConfigCfm_Cb(lcid, &ok);
    RunStack();
  }
  /* A client connected to the server on channel 0x40, whose MTU the peer set to `l2c_mtu`. */
  tOBX_HANDLE Connected(uint16_t l2c_mtu = OBX_MAX_MTU) {
    tOBX_HANDLE h = Opening();
    Cl().pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_OK);
    Configure(Cl(), 0x40, l2c_mtu);
    L2cTake(0x40);
    L2cPeerSends(kPsm, 0x40, obxpeer::ConnectRsp(kOk, 5000, {Hdr4(kConnectionId, 3)}));
    EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECTED);
    cl_events.clear();
    return h;
  }
  /* A client on a 100-byte channel challenged on its Connect (or, connected, on a Put) with
   * a user id asked for: the answer with `userid` bytes of user id, and our own challenge on
   * a Connect, does not fit and is refused with nothing sent; one with a 1-byte user id goes
   * whole, and a server that answers our challenge rightly is taken. */
  void AnswerTooLargeThenFitting(bool connect, size_t userid) {
    tOBX_HANDLE h;
    if (connect) {
      h = Opening();
      Cl().pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_OK);
      Configure(Cl(), 0x40, 100);
      L2cTake(0x40);
      L2cPeerSends(kPsm, 0x40,
                   obxpeer::ConnectRsp(kUnauthorized, 5000, {Challenge(Bytes(16, 5), 1)}));
    } else {
      h = Connected(100);
      ASSERT_EQ(OBX_PutReq(h, TRUE, nullptr), OBX_SUCCESS);
      ASSERT_EQ(L2cTake(0x40).size(), 1u);
      L2cPeerSends(kPsm, 0x40, Response(kUnauthorized, {Challenge(Bytes(16, 5), 1)}));
    }
    ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_PASSWORD_EVT});
    cl_events.clear();
    Bytes id(userid, 'u');
    EXPECT_NE(OBX_AuthResponse(h, (UINT8 *)"pw", 2, id.data(), (UINT8)id.size(), TRUE),
              OBX_SUCCESS);
    EXPECT_TRUE(L2cTake(0x40).empty());
    ASSERT_EQ(OBX_AuthResponse(h, (UINT8 *)"pw", 2, (UINT8 *)"u", 1, TRUE), OBX_SUCCESS);
    std::vector<Bytes> sent = L2cTake(0x40);
    ASSERT_EQ(sent.size(), 1u);
    Parsed req = Parse(sent[0], connect ? Kind::kConnect : Kind::kPlain);
    EXPECT_TRUE(req.valid);
    EXPECT_LE(sent[0].size(), 100u);
    ASSERT_NE(req.Find(kAuthResponse), nullptr);
    ASSERT_EQ(req.Find(kChallenge) != nullptr, connect);
    if (connect) {
      Bytes digest = Digest(*NonceOf(*req.Find(kChallenge)), "pw");
      L2cPeerSends(kPsm, 0x40, obxpeer::ConnectRsp(kOk, 5000, {AuthResponse(digest)}));
      EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECTED);
      ASSERT_FALSE(cl_events.empty());
      EXPECT_EQ(cl_events.back().event, OBX_CONNECT_RSP_EVT);
      EXPECT_EQ(cl_events.back().code, OBX_RSP_OK);
    }
  }
  /* A connected client whose Get the server streams (single response mode engaged); the
   * first part was reported and the application holds it. */
  tOBX_HANDLE StreamedGet() {
    tOBX_HANDLE h = Connected();
    obx_cl_get_cb(h)->srm = OBX_SRM_ENABLE;
    EXPECT_EQ(OBX_GetReq(h, TRUE, nullptr), OBX_SUCCESS);
    L2cTake(0x40);
    L2cPeerSends(kPsm, 0x40, Response(kContinue, {Hdr1(kSrm, 1), HdrBytes(kBody, {0})}));
    EXPECT_EQ(cl_events.size(), 1u);
    return h;
  }
  /* A server on channel 5 and kSrPsm with one session; `realm`, when given, makes it a server
   * of any target that challenges every Connect with that realm and the options byte 1; else
   * `own_target` bytes of 9, when not 0, its target. */
  tOBX_HANDLE Server(bool srm = false, const std::string *realm = nullptr, size_t own_target = 0) {
    tOBX_StartParams params{};
    params.scn = 5;
    params.psm = kSrPsm;
    params.mtu = 4000;
    params.max_sessions = 1;
    params.srm = srm;
    params.p_cback = RecordSrEvent;
    params.authenticate = realm != nullptr;
    params.auth_option = 1;
    params.p_realm = realm != nullptr ? (UINT8 *)realm->data() : nullptr;
    params.realm_len = realm != nullptr ? (UINT8)realm->size() : 0;
    tOBX_TARGET any{}, own{};
    own.len = (UINT16)own_target;
    memset(own.target, 9, own_target);
    params.p_target = realm != nullptr ? &any : own_target != 0 ? &own : nullptr;
    tOBX_HANDLE h = 0;
    EXPECT_EQ(OBX_StartServer(&params, &h), OBX_SUCCESS);
    return h;
  }
  /* A server of any target with two sessions on kSrPsm that challenges every Connect. */
  tOBX_HANDLE TwoSessionAuthServer() {
    tOBX_StartParams params{};
    params.psm = kSrPsm;
    params.mtu = 4000;
    params.max_sessions = 2;
    params.p_cback = RecordSrEvent;
    params.authenticate = TRUE;
    tOBX_TARGET any{};
    params.p_target = &any;
    tOBX_HANDLE h = 0;
    EXPECT_EQ(OBX_StartServer(&params, &h), OBX_SUCCESS);
    return h;
  }
  /* A server allowing single response mode, its client `c` connected on channel 0x41. */
  tOBX_HANDLE ConnectedSrmServer(Client &c) {
    tOBX_HANDLE h = Server(true);
    Sr().pL2CA_ConnectInd_Cb(peer_addr, 0x41, kSrPsm, 1);
    RunStack();
    Configure(Sr(), 0x41);
    L2cPeerSends(kSrPsm, 0x41, c.Connect());
    EXPECT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
    L2cTake(0x41);
    return h;
  }
};

TEST_F(ObxL2c, TheClientsChannelAndItsOptions) {
  tOBX_HANDLE h = Opening(9000);
  ASSERT_EQ(l2c.connect_reqs.size(), 1u);
  EXPECT_EQ(l2c.connect_reqs[0].first, kPsm);
  const tL2CAP_ERTM_INFO &info = l2c.connect_reqs[0].second;
  EXPECT_EQ(info.preferred_mode, 3);
  EXPECT_EQ(info.allowed_modes, 0x08);
  EXPECT_EQ(info.user_rx_pool_id, 4);
  EXPECT_EQ(info.user_tx_pool_id, 4);
  EXPECT_EQ(info.fcr_rx_pool_id, 3);
  EXPECT_EQ(info.fcr_tx_pool_id, 3);
  EXPECT_EQ(obx_cb.l2c_map[0], h);
  // Connected: the security check of the peer and PSM, and our configuration request.
  Cl().pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_OK);
  ASSERT_EQ(l2c.sec_reqs.size(), 1u);
  EXPECT_EQ(l2c.sec_reqs[0].psm, kPsm);
  EXPECT_TRUE(l2c.sec_reqs[0].originator);
  EXPECT_EQ(memcmp(l2c.sec_addr, peer_addr, 6), 0);
  ASSERT_EQ(l2c.config_reqs.size(), 1u);
  const tL2CAP_CFG_INFO &cfg = l2c.config_reqs[0].second;
  EXPECT_TRUE(cfg.mtu_present);
  EXPECT_EQ(cfg.mtu, 8153);  // bounded to the largest packet
  EXPECT_TRUE(cfg.fcr_present);
  EXPECT_EQ(cfg.fcr.mode, 3);
  EXPECT_EQ(cfg.fcr.tx_win_sz, 20);
  EXPECT_EQ(cfg.fcr.max_transmit, 20);
  EXPECT_EQ(cfg.fcr.rtrans_tout, 2000);
  EXPECT_EQ(cfg.fcr.mon_tout, 12000);
  EXPECT_EQ(cfg.fcr.mps, 0);
  EXPECT_FALSE(cfg.qos_present);
  // Without a registered PSM nothing opens; an unknown PSM value is no PSM.
  tOBX_HANDLE h2 = 0;
  UINT16 bad = 0x0100;
  EXPECT_EQ(OBX_AllocSession(nullptr, 0, &bad, RecordClEvent, &h2), OBX_NO_RESOURCES);
  l2c.refuse_register = true;
  UINT16 psm = 0x1007;
  EXPECT_EQ(OBX_AllocSession(nullptr, 0, &psm, RecordClEvent, &h2), OBX_NO_RESOURCES);
  EXPECT_EQ(OBX_AllocSession(nullptr, 9, &psm, RecordClEvent, &h2), OBX_SUCCESS);  // RFCOMM
  EXPECT_EQ(psm, 0);
}

TEST_F(ObxL2c, TheConfigurationAnswerBoundsThePeersMtu) {
  struct Case {
    bool present;
    uint16_t mtu;
    uint16_t tx_mtu;
    bool answered_mtu;
  };
  const std::vector<Case> cases = {
      {true, 65535, 8153, true}, {true, 8154, 8153, true}, {true, 8153, 8153, false},
      {true, 300, 300, false},   {false, 0, 672, false},
  };
  for (const Case &c : cases) {
    tOBX_HANDLE h = Opening();
    UINT16 lcid = obx_cl_get_cb(h)->ll_cb.l2c.lcid;
    Cl().pL2CA_ConnectCfm_Cb(lcid, L2CAP_CONN_OK);
    tL2CAP_CFG_INFO in = Cfg(c.present, c.mtu);
    in.qos_present = TRUE;
    in.flush_to_present = TRUE;
    Cl().pL2CA_ConfigInd_Cb(lcid, &in);
    ASSERT_EQ(l2c.config_rsps.size(), 1u);
    const tL2CAP_CFG_INFO &rsp = l2c.config_rsps[0].second;
    EXPECT_EQ(rsp.result, 0);
    EXPECT_EQ(rsp.mtu_present != 0, c.answered_mtu) << c.mtu;
    if (c.answered_mtu) {
      EXPECT_EQ(rsp.mtu, 8153);
    }
    EXPECT_FALSE(rsp.qos_present);
    EXPECT_FALSE(rsp.flush_to_present);
    EXPECT_EQ(obx_cl_get_cb(h)->ll_cb.comm.tx_mtu, c.tx_mtu) << c.mtu;
    obx_cl_free_cb(obx_cl_get_cb(h));
    l2c.config_rsps.clear();
  }
}

TEST_F(ObxL2c, TheConnectWaitsForBothConfigurationsAndTheSecurityCheck) {
  l2c.sec_deferred = true;
  tOBX_HANDLE h = Opening();
  Cl().pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_OK);
  Configure(Cl(), 0x40);
  EXPECT_TRUE(L2cTake(0x40).empty());
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_PARTIAL_SENT);
  // A late result about another peer (for a channel this block served before) is not ours.
  const BD_ADDR other = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x99};
  l2c.sec_cb((UINT8 *)other, 0, l2c.sec_ref, BTM_SUCCESS);
  l2c.sec_cb((UINT8 *)other, 0, l2c.sec_ref, BTM_FAILED_ON_SECURITY);
  EXPECT_TRUE(L2cTake(0x40).empty());
  EXPECT_TRUE(l2c.disconnect_reqs.empty());
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_PARTIAL_SENT);
  SecAnswer(BTM_SUCCESS);
  std::vector<Bytes> sent = L2cTake(0x40);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], ConnectReq(8153));
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECT_REQ_SENT);
  EXPECT_EQ(btu_remaining_time(&obx_cl_get_cb(h)->ll_cb.comm.tle), 60u);
  // The answer arrives as one SDU.
  L2cPeerSends(kPsm, 0x40, obxpeer::ConnectRsp(kOk, 700, {Hdr4(kConnectionId, 9)}));
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_CONNECT_RSP_EVT});
  EXPECT_EQ(cl_events[0].param.conn.mtu, 700);

  // A failed check, or a refused configuration, disconnects; a refused connect closes.
  cl_events.clear();
  tOBX_HANDLE h2 = Opening();
  Cl().pL2CA_ConnectCfm_Cb(0x41, L2CAP_CONN_OK);
  SecAnswer(BTM_FAILED_ON_SECURITY);
  EXPECT_EQ(l2c.disconnect_reqs, std::vector<uint16_t>{0x41});
  tL2CAP_CFG_INFO bad = Cfg(false, 0);
  bad.result = 1;
  Cl().pL2CA_ConfigCfm_Cb(0x41, &bad);
  EXPECT_EQ(l2c.disconnect_reqs, (std::vector<uint16_t>{0x41, 0x41}));
  Cl().pL2CA_DisconnectCfm_Cb(0x41, 0);
  RunStack();
  EXPECT_EQ(obx_cl_get_cb(h2), nullptr);
  EXPECT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_CLOSE_IND_EVT});
  tOBX_HANDLE h3 = Opening();
  Cl().pL2CA_ConnectCfm_Cb(0x42, 4);
  RunStack();
  EXPECT_EQ(obx_cl_get_cb(h3), nullptr);
  EXPECT_EQ(l2c.deregistered.size(), 2u);  // each closed client gives its PSM back
}

TEST_F(ObxL2c, AOneSessionServerGivesUpItsListeningPortForAChannel) {
  tOBX_HANDLE h = Server();
  EXPECT_EQ(ports.creates, 1);
  EXPECT_TRUE(ports.port[0].in_use);
  Sr().pL2CA_ConnectInd_Cb(peer_addr, 0x41, kSrPsm, 7);
  RunStack();
  ASSERT_EQ(l2c.connect_rsps.size(), 1u);
  EXPECT_EQ(l2c.connect_rsps[0].lcid, 0x41);
  EXPECT_EQ(l2c.connect_rsps[0].result, L2CAP_CONN_OK);
  EXPECT_EQ(l2c.connect_rsps[0].id, 7);
  EXPECT_EQ(l2c.connect_rsps[0].info.preferred_mode, 3);
  EXPECT_TRUE(ports.port[0].server_removed);
  ASSERT_EQ(l2c.config_reqs.size(), 1u);
  EXPECT_EQ(l2c.config_reqs[0].second.mtu, 4000);
  EXPECT_TRUE(l2c.sec_reqs.empty());  // L2CAP checked the incoming channel already
  // A second channel finds no session.
  Sr().pL2CA_ConnectInd_Cb(peer_addr, 0x42, kSrPsm, 8);
  RunStack();
  ASSERT_EQ(l2c.connect_rsps.size(), 2u);
  EXPECT_EQ(l2c.connect_rsps[1].result, L2CAP_CONN_NO_RESOURCES);
  Configure(Sr(), 0x41);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  EXPECT_EQ(p_scb->ll_cb.l2c.ch_state, 3);
  EXPECT_EQ(p_scb->ll_cb.comm.tx_mtu, 1000);
  // The client connects; the session answers as over RFCOMM.
  Client c;
  L2cPeerSends(kSrPsm, 0x41, c.Connect());
  ASSERT_EQ(sr_events.back().second, OBX_CONNECT_REQ_EVT);
  EXPECT_EQ(memcmp(sr_params.back().conn.peer_addr, peer_addr, 6), 0);
  // The Connect offers more than the channel's MTU: packets stay within the channel's.
  EXPECT_EQ(sr_params.back().conn.mtu, 1000);
  EXPECT_EQ(p_scb->ll_cb.comm.tx_mtu, 1000);
  ASSERT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  std::vector<Bytes> sent = L2cTake(0x41);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], kOk);
  // The channel closes: the session listens on its RFCOMM channel again.
  Sr().pL2CA_DisconnectInd_Cb(0x41, TRUE);
  RunStack();
  EXPECT_EQ(l2c.disconnect_rsps, std::vector<uint16_t>{0x41});
  EXPECT_EQ(sr_events.back().second, OBX_CLOSE_IND_EVT);
  EXPECT_EQ(ports.creates, 2);
  EXPECT_TRUE(obx_is_rfc_link(&p_scb->ll_cb.comm));
  EXPECT_EQ(obx_cb.l2c_map[1], 0);
}

// A one-session server whose RFCOMM port carries peer A's link (before its Connect, and after a
// refused Connect) is busy: peer B's channel to the server's PSM is refused with no resources,
// A's link and the server's port stay, and A's Connect is then served.
TEST_F(ObxL2c, AnRfcommLinkBeforeItsConnectKeepsItsSessionFromAChannel) {
  tOBX_HANDLE h = Server();
  uint16_t port = obx_sr_get_scb(h)->ll_cb.port.port_handle;
  PeerConnects(port, peer_addr);
  const BD_ADDR peer_b = {0x00, 0x11, 0x22, 0x33, 0x44, 0xBB};
  Client c;
  for (int round = 0; round < 2; round++) {
    Sr().pL2CA_ConnectInd_Cb((UINT8 *)peer_b, (UINT16)(0x41 + round), kSrPsm, 7);
    RunStack();
    ASSERT_EQ(l2c.connect_rsps.size(), (size_t)round + 1);
    EXPECT_EQ(l2c.connect_rsps[round].result, L2CAP_CONN_NO_RESOURCES) << round;
    EXPECT_FALSE(Port(port).server_removed) << round;
    EXPECT_EQ(Port(port).removed, 0) << round;
    ASSERT_TRUE(obx_is_rfc_link(&obx_sr_get_scb(h)->ll_cb.comm)) << round;
    Port(port).written.clear();
    PeerSends(port, c.Connect());
    ASSERT_FALSE(sr_events.empty()) << round;
    EXPECT_EQ(sr_events.back().second, OBX_CONNECT_REQ_EVT) << round;
    ASSERT_EQ(OBX_ConnectRsp(h, round == 0 ? OBX_RSP_FORBIDDEN : OBX_RSP_OK, nullptr), OBX_SUCCESS);
    ASSERT_FALSE(Port(port).written.empty()) << round;
    EXPECT_EQ(Port(port).written[0], round == 0 ? 0xC3 : kOk) << round;
  }
}

// A channel whose MTU is below the smallest OBEX packet carries packets no larger than its MTU,
// whatever the peer's OBEX MTU: the client's Put filled to its packet's room goes out in one SDU
// the channel takes, and a server session sizes its packets the same way.
TEST_F(ObxL2c, PacketsFitAChannelSmallerThanTheSmallestObexPacket) {
  tOBX_HANDLE h = Connected(100);  // the server's Connect offered 5000
  EXPECT_EQ(OBX_HandleToMtu(h), 100);
  BT_HDR *p = OBX_HdrInit(h, OBX_MAX_MTU + BT_HDR_SIZE);
  ASSERT_NE(p, nullptr);
  Bytes body(p->layer_specific, 0x42);
  ASSERT_TRUE(OBX_AddBodyHdr(p, body.data(), (UINT16)(p->layer_specific - 3), TRUE));
  ASSERT_EQ(OBX_PutReq(h, TRUE, p), OBX_SUCCESS);
  std::vector<Bytes> sent = L2cTake(0x40);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_LE(sent[0].size(), 100u);

  tOBX_HANDLE hs = Server();
  Sr().pL2CA_ConnectInd_Cb(peer_addr, 0x41, kSrPsm, 7);
  RunStack();
  Configure(Sr(), 0x41, 100);
  EXPECT_EQ(OBX_HandleToMtu(hs), 100);
  p = OBX_HdrInit(hs, OBX_MAX_MTU + BT_HDR_SIZE);
  ASSERT_NE(p, nullptr);
  EXPECT_LE(p->layer_specific + 3u, 100u);  // the headers' room and the packet's 3-byte head
  GKI_freebuf(p);
  // A Connect the engine refuses goes back with the headers that fit: here its fixed part alone.
  L2cPeerSends(kSrPsm, 0x41, ConnectReq(8192, {HdrBytes(kTarget, Bytes(200, 1))}));
  sent = L2cTake(0x41);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0xD3, 0x00, 0x07, 0x10, 0x00, 0x20, 0x00}));
}

// The challenge to a Connect fits the channel the peer configured: echoed headers that would
// leave no room for it are left out first, then the realm; the nonce and options that ask for
// something always go, and so do the headers that name the session or set its mode (Target,
// single response mode, sequence number). A channel too small for all that gets a refusal
// that fits, never a weaker challenge or a session the client would run otherwise.
TEST_F(ObxL2c, TheChallengeFitsTheChannel) {
  const std::string realm(30, 'r');
  struct Case {
    uint16_t l2c_mtu;
    Bytes connect;
    std::vector<uint8_t> ids;  // the headers of the answer
    size_t triplets;           // of its challenge
  };
  const Bytes big_who = HdrBytes(kWho, Bytes(200, 1));
  const Bytes name = HdrText(kName, "n");
  // 31 bytes: with the whole challenge (57) and the fixed part (7) it fills 95 of 100.
  const Bytes name31 = HdrText(kName, std::string(13, 'n'));
  const Bytes target = HdrBytes(kTarget, Bytes(16, 7));
  const std::vector<Case> cases = {
      {100, ConnectReq(8192, {big_who}), {kChallenge}, 3},
      {100, ConnectReq(8192, {name, big_who}), {kName, kChallenge}, 3},
      {300, ConnectReq(8192, {name, big_who}), {kName, kWho, kChallenge}, 3},
      {48, ConnectReq(8192, {name}), {kName, kChallenge}, 2},
      // The options ask for a user id: they go with the nonce or the Connect is refused.
      {31, ConnectReq(8192, {name}), {kChallenge}, 2},
      {30, ConnectReq(8192, {name}), {kName}, 0},
      {20, ConnectReq(8192, {name}), {kName}, 0},
      // The headers that name the session or set its mode stay; echoed ones give way first.
      {100, ConnectReq(8192, {name31, target}), {kWho, kChallenge}, 3},
      {100,
       ConnectReq(8192, {name31, Hdr1(kSrm, 1), Hdr1(kSrmParam, 1), Hdr1(kSessionSn, 0)}),
       {kSrm, kSrmParam, kSessionSn, kChallenge},
       3},
      {100, ConnectReq(8192, {HdrBytes(kTarget, Bytes(200, 1))}), {}, 0},
  };
  for (const Case &c : cases) {
    tOBX_HANDLE h = Server(false, &realm);
    Sr().pL2CA_ConnectInd_Cb(peer_addr, 0x41, kSrPsm, 1);
    RunStack();
    Configure(Sr(), 0x41, c.l2c_mtu);
    L2cPeerSends(kSrPsm, 0x41, c.connect);
    std::vector<Bytes> sent = L2cTake(0x41);
    ASSERT_EQ(sent.size(), 1u) << c.l2c_mtu;
    EXPECT_LE(sent[0].size(), c.l2c_mtu);
    Parsed rsp = Parse(sent[0], Kind::kConnect);
    ASSERT_TRUE(rsp.valid) << c.l2c_mtu;
    EXPECT_EQ(rsp.Ids(), c.ids) << c.l2c_mtu;
    if (c.triplets != 0) {
      EXPECT_EQ(rsp.code, kUnauthorized);
      const Header *chal = rsp.Find(kChallenge);
      ASSERT_NE(chal, nullptr);
      EXPECT_EQ(ParseTriplets(chal->value).size(), c.triplets) << c.l2c_mtu;
      EXPECT_TRUE(NonceOf(*chal).has_value());
      EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_WAIT_AUTH);
    } else {
      EXPECT_EQ(rsp.code, kForbidden);
      EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_NOT_CONNECTED);
      // The session is left as before the Connect: the next one is answered alike.
      L2cPeerSends(kSrPsm, 0x41, c.connect);
      EXPECT_EQ(L2cTake(0x41), sent);
      EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_NOT_CONNECTED);
    }
    EXPECT_TRUE(sr_events.empty());
    OBX_StopServer(h);
    RunStack();
    l2c.appls.clear();
  }
}

// Two peers challenged at once by a server of two sessions: each peer's answer is checked
// against the nonce that peer was sent, whatever challenge went to the other meanwhile.
TEST_F(ObxL2c, EachChallengedPeerAnswersTheNonceItWasSent) {
  tOBX_HANDLE h = TwoSessionAuthServer();
  ASSERT_NE(h, 0);
  const uint16_t lcids[2] = {0x41, 0x42};
  Bytes nonces[2];
  for (int i = 0; i < 2; i++) {
    Sr().pL2CA_ConnectInd_Cb(peer_addr, lcids[i], kSrPsm, (UINT8)(1 + i));
    RunStack();
    Configure(Sr(), lcids[i]);
    L2cPeerSends(kSrPsm, lcids[i], ConnectReq(8192));
    std::vector<Bytes> sent = L2cTake(lcids[i]);
    ASSERT_EQ(sent.size(), 1u);
    Parsed rsp = Parse(sent[0], Kind::kConnect);
    ASSERT_EQ(rsp.code, kUnauthorized);
    ASSERT_NE(rsp.Find(kChallenge), nullptr);
    nonces[i] = *NonceOf(*rsp.Find(kChallenge));
  }
  ASSERT_NE(nonces[0], nonces[1]);
  for (int i = 0; i < 2; i++) {
    sr_events.clear();
    L2cPeerSends(kSrPsm, lcids[i], ConnectReq(8192, {AuthResponse(Digest(nonces[i], "pw"))}));
    ASSERT_EQ(sr_events.size(), 1u) << i;
    ASSERT_EQ(sr_events[0].second, OBX_PASSWORD_EVT) << i;
    ASSERT_EQ(OBX_Password(sr_events[0].first, (UINT8 *)"pw", 2, nullptr, 0), OBX_SUCCESS);
    std::vector<Bytes> sent = L2cTake(lcids[i]);
    ASSERT_EQ(sent.size(), 1u) << i;
    EXPECT_EQ(sent[0][0], kOk) << i;
  }
}

// A Connect without the answer while the server waits for one is challenged again with a fresh
// nonce, and the session keeps waiting: the answer to that challenge is checked, not
// challenged once more. Each missing answer counts toward the three failures that close the
// link, together with wrong ones; the other peer's session is left as it was.
TEST_F(ObxL2c, AConnectWithoutTheAnswerIsChallengedAgainAndCounted) {
  tOBX_HANDLE h = TwoSessionAuthServer();
  ASSERT_NE(h, 0);
  const uint16_t a = 0x41, b = 0x42;
  auto challenged = [&](uint16_t lcid, const Bytes &connect) -> Bytes {
    L2cPeerSends(kSrPsm, lcid, connect);
    std::vector<Bytes> sent = L2cTake(lcid);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1)
      return {};
    Parsed rsp = Parse(sent[0], Kind::kConnect);
    EXPECT_EQ(rsp.code, kUnauthorized);
    const Header *chal = rsp.Find(kChallenge);
    return chal != nullptr && NonceOf(*chal) ? *NonceOf(*chal) : Bytes{};
  };
  for (int i = 0; i < 2; i++) {
    Sr().pL2CA_ConnectInd_Cb(peer_addr, (UINT16)(a + i), kSrPsm, (UINT8)(1 + i));
    RunStack();
    Configure(Sr(), (UINT16)(a + i));
  }
  const Bytes nonce_b = challenged(b, ConnectReq(8192));
  ASSERT_EQ(nonce_b.size(), 16u);

  const Bytes first = challenged(a, ConnectReq(8192));
  const Bytes second = challenged(a, ConnectReq(8192));
  ASSERT_EQ(second.size(), 16u);
  EXPECT_NE(second, first);
  const tOBX_HANDLE sa = obx_cb.l2c_map[a - 0x40];
  ASSERT_NE(obx_sr_get_scb(sa), nullptr);
  EXPECT_EQ(obx_sr_get_scb(sa)->state, OBX_SS_WAIT_AUTH);
  // The answer to the second challenge is checked.
  sr_events.clear();
  L2cPeerSends(kSrPsm, a, ConnectReq(8192, {AuthResponse(Digest(second, "pw"))}));
  ASSERT_EQ(sr_events.size(), 1u);
  EXPECT_EQ(sr_events[0].second, OBX_PASSWORD_EVT);
  // The Connect without an answer above counted (1), a wrong answer (2), one more Connect
  // without an answer (3): the link closes.
  ASSERT_EQ(OBX_Password(sa, (UINT8 *)"no", 2, nullptr, 0), OBX_SUCCESS);
  std::vector<Bytes> sent = L2cTake(a);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0][0], kUnauthorized);
  EXPECT_EQ(obx_sr_get_scb(sa)->state, OBX_SS_WAIT_AUTH);
  EXPECT_TRUE(l2c.disconnect_reqs.empty());
  L2cPeerSends(kSrPsm, a, ConnectReq(8192));
  EXPECT_TRUE(L2cTake(a).empty());
  EXPECT_EQ(l2c.disconnect_reqs, std::vector<uint16_t>{a});
  EXPECT_NE(obx_sr_get_scb(sa)->state, OBX_SS_WAIT_AUTH);

  // The other peer answers the nonce it was sent.
  sr_events.clear();
  L2cPeerSends(kSrPsm, b, ConnectReq(8192, {AuthResponse(Digest(nonce_b, "pw"))}));
  ASSERT_EQ(sr_events.size(), 1u);
  ASSERT_EQ(sr_events[0].second, OBX_PASSWORD_EVT);
  ASSERT_EQ(OBX_Password(sr_events[0].first, (UINT8 *)"pw", 2, nullptr, 0), OBX_SUCCESS);
  sent = L2cTake(b);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], kOk);
}

// Our client logs in to our server, each authenticating the other, over L2CAP and over RFCOMM:
// the server challenges (asking for a user id), a wrong password is challenged again, and the
// right one with our own challenge is taken both ways; the server's digest is checked.
TEST_F(ObxL2c, OurClientAndServerAuthenticateEachOtherOnEitherTransport) {
  const std::string realm = "r";
  for (bool on_l2c : {true, false}) {
    tOBX_HANDLE srv = Server(false, &realm);
    tOBX_HANDLE h = 0;
    uint16_t cl_port = 0, sr_port = 0;
    if (on_l2c) {
      h = Opening();
      Cl().pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_OK);
      Configure(Cl(), 0x40, 1000);
      Sr().pL2CA_ConnectInd_Cb(peer_addr, 0x41, kSrPsm, 1);
      RunStack();
      Configure(Sr(), 0x41, 1000);
    } else {
      sr_port = obx_sr_get_scb(srv)->ll_cb.port.port_handle;
      PeerConnects(sr_port, peer_addr);
      ASSERT_EQ(OBX_ConnectReq(peer_addr, 3, 1000, RecordClEvent, &h, nullptr), OBX_SUCCESS);
      cl_port = obx_cl_get_cb(h)->ll_cb.port.port_handle;
    }
    // Carries what each side wrote to the other until neither has anything more.
    auto relay = [&]() {
      for (bool moved = true; moved;) {
        moved = false;
        std::vector<Bytes> to_sr, to_cl;
        if (on_l2c) {
          to_sr = L2cTake(0x40);
          to_cl = L2cTake(0x41);
        } else {
          for (auto [from, to] : {std::pair{cl_port, &to_sr}, std::pair{sr_port, &to_cl}}) {
            FakePort &port = Port(from);
            if (!port.written.empty())
              to->push_back(port.written);
            port.written.clear();
          }
        }
        for (const Bytes &b : to_sr) {
          moved = true;
          on_l2c ? L2cPeerSends(kSrPsm, 0x41, b) : PeerSends(sr_port, b);
        }
        for (const Bytes &b : to_cl) {
          moved = true;
          on_l2c ? L2cPeerSends(kPsm, 0x40, b) : PeerSends(cl_port, b);
        }
      }
    };
    sr_events.clear();
    cl_events.clear();
    relay();
    ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_PASSWORD_EVT}) << on_l2c;
    for (const char *pw : {"no", "pw"}) {
      cl_events.clear();
      ASSERT_EQ(OBX_AuthResponse(h, (UINT8 *)pw, 2, (UINT8 *)"u", 1, TRUE), OBX_SUCCESS);
      relay();
      ASSERT_FALSE(sr_events.empty()) << on_l2c;
      ASSERT_EQ(sr_events.back().second, OBX_PASSWORD_EVT) << on_l2c;
      tOBX_HANDLE s = sr_events.back().first;
      Parsed answered = Parse(sr_pkt_bytes.back(), Kind::kConnect);
      EXPECT_NE(answered.Find(kAuthResponse), nullptr) << on_l2c;
      EXPECT_NE(answered.Find(kChallenge), nullptr) << on_l2c;
      ASSERT_EQ(OBX_Password(s, (UINT8 *)"pw", 2, nullptr, 0), OBX_SUCCESS) << on_l2c;
      relay();
    }
    ASSERT_FALSE(cl_events.empty()) << on_l2c;
    EXPECT_EQ(cl_events.back().event, OBX_CONNECT_RSP_EVT) << on_l2c;
    EXPECT_EQ(cl_events.back().code, OBX_RSP_OK) << on_l2c;
    EXPECT_NE(Parse(cl_events.back().pkt, Kind::kConnect).Find(kAuthResponse), nullptr) << on_l2c;
    EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECTED) << on_l2c;
    EXPECT_EQ(sr_events.back().second, OBX_CONNECT_REQ_EVT) << on_l2c;
    OBX_StopServer(srv);
    RunStack();
    l2c.appls.clear();
    l2c.sent.clear();
    if (!on_l2c)
      break;
    // The client's channel goes with the server's registration; a fresh client goes on RFCOMM.
    OBX_DisconnectReq(h, nullptr);
    RunStack();
  }
}

// A client's request sent again with the answer to a challenge fits the channel too: one that
// has room for the answer goes in one SDU the channel takes, one filled to its packet's room
// is refused to the profile and nothing is sent.
TEST_F(ObxL2c, AnAnsweredRequestFitsTheChannel) {
  tOBX_HANDLE h = Connected(100);
  for (bool full : {false, true}) {
    BT_HDR *p = OBX_HdrInit(h, OBX_MAX_MTU + BT_HDR_SIZE);
    ASSERT_NE(p, nullptr);
    Bytes body(p->layer_specific, 0x42);
    UINT16 n = (UINT16)(p->layer_specific - 3 - (full ? 0 : 40));
    ASSERT_TRUE(OBX_AddBodyHdr(p, body.data(), n, TRUE));
    ASSERT_EQ(OBX_PutReq(h, TRUE, p), OBX_SUCCESS);
    ASSERT_EQ(L2cTake(0x40).size(), 1u);
    L2cPeerSends(kPsm, 0x40, Response(kUnauthorized, {Challenge(Bytes(16, 5), 1, "realm")}));
    ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_PASSWORD_EVT});
    cl_events.clear();
    tOBX_STATUS status = OBX_AuthResponse(h, (UINT8 *)"pw", 2, (UINT8 *)"u", 1, TRUE);
    std::vector<Bytes> sent = L2cTake(0x40);
    if (full) {
      EXPECT_NE(status, OBX_SUCCESS);
      EXPECT_TRUE(sent.empty());
    } else {
      EXPECT_EQ(status, OBX_SUCCESS);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_LE(sent[0].size(), 100u);
      EXPECT_TRUE(Parse(sent[0], Kind::kPlain).valid);
      L2cPeerSends(kPsm, 0x40, Response(kOk));
      cl_events.clear();
    }
  }
}

// The client's answer to a challenge goes whole or not at all: an answer with a user id, or
// our own challenge on a Connect, that does not fit the channel is refused to the profile and
// nothing is sent; the request stays, and an answer that fits still goes. Room for headers on
// a 100-byte channel: 67; the answer takes 23 + the user id, our own challenge 21 more.
TEST_F(ObxL2c, AnAnswerThatCannotGoWholeIsRefused) {
  AnswerTooLargeThenFitting(false, 50);
}
TEST_F(ObxL2c, AConnectWhoseOwnChallengeCannotGoIsRefused) {
  AnswerTooLargeThenFitting(true, 30);
}

// The server's Connect response goes whole or not at all: when the answer to the client's
// challenge (with the user id the client asked for) or the Who naming the session (the Target
// echoed by a server of any target, or a server's own target) does not fit the channel, the
// Connect is refused (0xC3) and OBX_Password reports the failure; the session is unconnected,
// and the next Connect answered with what fits gets OK with the whole answer and the Who.
TEST_F(ObxL2c, AConnectResponseThatCannotGoWholeIsRefused) {
  const std::string realm = "r";
  struct Case {
    bool authenticating;  // the server challenges too (of any target)
    uint16_t l2c_mtu;
    size_t target;      // bytes of the Connect's Target
    size_t userid;      // the user id of the profile's first answer
    size_t own_target;  // bytes of the target of a server that does not challenge (0: none)
  };
  // Room for headers: the channel's MTU less 33. The answer takes 23 + the user id, a Who 19.
  const std::vector<Case> cases = {
      {false, 255, 0, 200, 0}, {true, 100, 30, 20, 0}, {false, 100, 16, 30, 16}};
  for (const Case &c : cases) {
    tOBX_HANDLE h = Server(false, c.authenticating ? &realm : nullptr, c.own_target);
    Sr().pL2CA_ConnectInd_Cb(peer_addr, 0x41, kSrPsm, 1);
    RunStack();
    Configure(Sr(), 0x41, c.l2c_mtu);
    std::vector<Bytes> hdrs;
    if (c.target != 0)
      hdrs.push_back(HdrBytes(kTarget, Bytes(c.target, 9)));
    const Bytes client_nonce(16, 0x44);
    if (c.authenticating) {
      L2cPeerSends(kSrPsm, 0x41, ConnectReq(8192, hdrs));
      std::vector<Bytes> sent = L2cTake(0x41);
      ASSERT_EQ(sent.size(), 1u);
      Parsed un = Parse(sent[0], Kind::kConnect);
      ASSERT_EQ(un.code, kUnauthorized);
      hdrs.push_back(AuthResponse(Digest(*NonceOf(*un.Find(kChallenge)), "pw")));
    }
    hdrs.push_back(Challenge(client_nonce, 1));
    sr_events.clear();
    L2cPeerSends(kSrPsm, 0x41, ConnectReq(8192, hdrs));
    ASSERT_EQ(sr_events.size(), 1u);
    ASSERT_EQ(sr_events[0].second, OBX_PASSWORD_EVT);
    tOBX_HANDLE s = sr_events[0].first;
    Bytes id(c.userid, 'u');
    EXPECT_NE(OBX_Password(s, (UINT8 *)"pw", 2, id.data(), (UINT8)id.size()), OBX_SUCCESS)
        << c.authenticating;
    std::vector<Bytes> refused = L2cTake(0x41);
    ASSERT_EQ(refused.size(), 1u) << c.authenticating;
    EXPECT_EQ(Parse(refused[0], Kind::kConnect).code, kForbidden);
    EXPECT_EQ(obx_sr_get_scb(s)->p_saved_msg, nullptr);
    EXPECT_EQ(obx_sr_get_scb(s)->state, OBX_SS_NOT_CONNECTED);
    EXPECT_EQ(sr_events.size(), 1u);  // no Connect reported
    if (!c.authenticating) {
      sr_events.clear();
      L2cPeerSends(kSrPsm, 0x41, ConnectReq(8192, hdrs));
      ASSERT_EQ(sr_events.size(), 1u);
      ASSERT_EQ(sr_events[0].second, OBX_PASSWORD_EVT);
      ASSERT_EQ(OBX_Password(s, (UINT8 *)"pw", 2, (UINT8 *)"u", 1), OBX_SUCCESS);
      std::vector<Bytes> sent = L2cTake(0x41);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_LE(sent[0].size(), c.l2c_mtu);
      Parsed ok = Parse(sent[0], Kind::kConnect);
      EXPECT_EQ(ok.code, kOk);
      ASSERT_NE(ok.Find(kAuthResponse), nullptr);
      EXPECT_EQ(ParseTriplets(ok.Find(kAuthResponse)->value),
                (std::vector<Triplet>{{0, Digest(client_nonce, "pw")}, {1, {'u'}}}));
      if (c.own_target != 0) {
        ASSERT_NE(ok.Find(kWho), nullptr);
        EXPECT_EQ(ok.Find(kWho)->value, Bytes(c.own_target, 9));
      }
    }
    OBX_StopServer(h);
    RunStack();
    l2c.appls.clear();
    l2c.sent.clear();
  }
}

// An Abort while the server still owes the aborted Put its answer: the Continue owed and the
// Abort's answer go as two SDUs, in that order, each one OBEX packet whose length is the SDU's,
// also when the first congests the channel.
TEST_F(ObxL2c, TheContinueOwedBeforeAnAbortIsAnSduOfItsOwn) {
  Client c;
  tOBX_HANDLE h = Server();
  Sr().pL2CA_ConnectInd_Cb(peer_addr, 0x41, kSrPsm, 1);
  RunStack();
  Configure(Sr(), 0x41);
  L2cPeerSends(kSrPsm, 0x41, c.Connect());
  ASSERT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  L2cTake(0x41);
  L2cPeerSends(kSrPsm, 0x41, c.Put(false, {HdrText(kName, "f"), HdrBytes(kBody, {1, 2})}));
  ASSERT_EQ(sr_events.back().second, OBX_PUT_REQ_EVT);
  L2cPeerSends(kSrPsm, 0x41, c.Abort());
  ASSERT_EQ(sr_events.back().second, OBX_ABORT_REQ_EVT);
  // The Continue congests the channel: the Abort's answer goes when the congestion ends.
  l2c.write_result = L2CAP_DW_CONGESTED;
  ASSERT_EQ(OBX_AbortRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  std::vector<Bytes> sent = L2cTake(0x41);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_PARTIAL_SENT);
  l2c.write_result = L2CAP_DW_SUCCESS;
  Sr().pL2CA_CongestionStatus_Cb(0x41, FALSE);
  RunStack();
  for (const Bytes &sdu : L2cTake(0x41))
    sent.push_back(sdu);
  ASSERT_EQ(sent.size(), 2u);
  for (const Bytes &sdu : sent) {
    ASSERT_GE(sdu.size(), 3u);
    EXPECT_EQ((size_t)((sdu[1] << 8) | sdu[2]), sdu.size());
  }
  EXPECT_EQ(sent[0], (Bytes{0x90, 0x00, 0x03}));
  EXPECT_EQ(sent[1][0], kOk);
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_CONNECTED);
}

TEST_F(ObxL2c, ChannelsOutsideTheMapAndBadSdus) {
  tOBX_HANDLE h = Server();
  Sr().pL2CA_ConnectInd_Cb(peer_addr, 0x54, kSrPsm, 1);  // the map holds 0x40 to 0x53
  RunStack();
  ASSERT_EQ(l2c.connect_rsps.size(), 1u);
  EXPECT_EQ(l2c.connect_rsps[0].result, L2CAP_CONN_NO_RESOURCES);
  // Data on a channel that was never mapped is freed (the leak check at the end).
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR) + 20);
  p->offset = 13;
  p->len = 3;
  Sr().pL2CA_DataInd_Cb(0x45, p);
  RunStack();
  // An SDU whose length field is not its length closes the session and its channel; so does a
  // bad opcode.
  const std::vector<Bytes> bad = {
      {0x80, 0x00, 0x08, 0x10, 0x00, 0x01, 0x00},  // says 8, holds 7
      {0x80, 0x00},                                // shorter than a length
      {0x80, 0x00, 0x05, 0x10, 0x00},              // a Connect without its fixed fields
      {0x10, 0x00, 0x03},                          // no request
  };
  uint16_t lcid = 0x41;
  for (const Bytes &b : bad) {
    Sr().pL2CA_ConnectInd_Cb(peer_addr, lcid, kSrPsm, 1);
    RunStack();
    Configure(Sr(), lcid);
    l2c.disconnect_reqs.clear();
    ssm_log = SsmLog();
    L2cPeerSends(kSrPsm, lcid, b);
    EXPECT_EQ(l2c.disconnect_reqs, std::vector<uint16_t>{lcid}) << (int)b[0];
    EXPECT_EQ(ssm_log.events, std::vector<uint8_t>{OBX_PORT_CLOSE_SEVT});
    Sr().pL2CA_DisconnectCfm_Cb(lcid, 0);
    RunStack();
    lcid++;
  }
  EXPECT_TRUE(zivo::fake::HasTrace("bad opcode:0x10 disconnect now"));
  // The client drops a response it does not know, and the stream that is not whole.
  tOBX_HANDLE hc = Connected();
  L2cPeerSends(kPsm, 0x40, {0x20, 0x00, 0x03});
  EXPECT_TRUE(zivo::fake::HasTrace("bad SM event"));
  EXPECT_TRUE(l2c.disconnect_reqs.empty() || l2c.disconnect_reqs.back() != 0x40);
  L2cPeerSends(kPsm, 0x40, {0xA0, 0x00, 0x09});
  EXPECT_EQ(l2c.disconnect_reqs.back(), 0x40);
  EXPECT_TRUE(cl_events.empty());
  (void)h;
  (void)hc;
}

TEST_F(ObxL2c, ACongestedSrmGetServerAsksItsProfileAgainWhenTheCongestionEnds) {
  Client c;
  tOBX_HANDLE h = ConnectedSrmServer(c);
  // The profile answers each Get at once with a Continue; the first write congests.
  answer = OBX_RSP_CONTINUE;
  l2c.write_result = L2CAP_DW_CONGESTED;
  size_t before = sr_events.size();
  L2cPeerSends(kSrPsm, 0x41, c.Get(true, {HdrText(kName, "x")}, true));
  EXPECT_EQ(sr_events.size(), before + 1);  // the request; no second ask while congested
  EXPECT_EQ(L2cTake(0x41).size(), 1u);
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_GET_SRM);
  // The congestion ends: the profile is asked for the next part, which congests again.
  Sr().pL2CA_CongestionStatus_Cb(0x41, FALSE);
  RunStack();
  ASSERT_EQ(sr_events.size(), before + 2);
  EXPECT_EQ(sr_events.back().second, OBX_GET_REQ_EVT);
  EXPECT_EQ(L2cTake(0x41).size(), 1u);
  // Congested, a flow event asks nothing.
  Sr().pL2CA_CongestionStatus_Cb(0x41, TRUE);
  RunStack();
  EXPECT_EQ(sr_events.size(), before + 2);
  answer = 0;
  l2c.write_result = L2CAP_DW_SUCCESS;
  Sr().pL2CA_CongestionStatus_Cb(0x41, FALSE);
  RunStack();
  EXPECT_EQ(sr_events.size(), before + 3);
}

// A Continue that waited for a congestion to end and left the channel congested again: the
// profile is asked for the next part once, when the second congestion ends.
TEST_F(ObxL2c, ACongestedSrmGetAsksOncePerContinue) {
  Client c;
  tOBX_HANDLE h = ConnectedSrmServer(c);
  L2cPeerSends(kSrPsm, 0x41, c.Get(true, {HdrText(kName, "x")}, true));
  size_t before = sr_events.size();
  Sr().pL2CA_CongestionStatus_Cb(0x41, TRUE);
  RunStack();
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_PARTIAL_SENT);
  EXPECT_TRUE(L2cTake(0x41).empty());
  l2c.write_result = L2CAP_DW_CONGESTED;
  Sr().pL2CA_CongestionStatus_Cb(0x41, FALSE);
  RunStack();
  EXPECT_EQ(L2cTake(0x41).size(), 1u);
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_GET_SRM);
  l2c.write_result = L2CAP_DW_SUCCESS;
  Sr().pL2CA_CongestionStatus_Cb(0x41, FALSE);
  RunStack();
  ASSERT_EQ(sr_events.size(), before + 1);
  EXPECT_EQ(sr_events.back().second, OBX_GET_REQ_EVT);
  EXPECT_TRUE(sr_pkt_bytes.back().empty());
  Sr().pL2CA_CongestionStatus_Cb(0x41, FALSE);
  RunStack();
  EXPECT_EQ(sr_events.size(), before + 1);
}

TEST_F(ObxL2c, TheClientQueuesUnderEngagedSrmAndStopsThePeer) {
  tOBX_HANDLE h = StreamedGet();
  tOBX_CL_CB *p_cb = obx_cl_get_cb(h);
  for (uint8_t i = 1; i <= 4; i++)
    L2cPeerSends(kPsm, 0x40, Response(kContinue, {HdrBytes(kBody, {i})}));
  EXPECT_EQ(cl_events.size(), 1u);
  EXPECT_EQ(p_cb->ll_cb.comm.rx_q.count, 4);
  EXPECT_TRUE(p_cb->ll_cb.comm.stopped);
  EXPECT_EQ(l2c.flow, (std::vector<std::pair<uint16_t, bool>>{{0x40, false}}));
  ASSERT_EQ(OBX_GetReq(h, TRUE, nullptr), OBX_SUCCESS);
  EXPECT_EQ(cl_events.size(), 2u);
  EXPECT_EQ(cl_events[1].pkt, Response(kContinue, {HdrBytes(kBody, {1})}));
  EXPECT_EQ(l2c.flow.back(), (std::pair<uint16_t, bool>{0x40, true}));
  EXPECT_TRUE(L2cTake(0x40).empty());
}

// A stray response after the OK that ends a streamed Get (a Continue the server sends after
// it, queued behind the OK while the application held a part) goes with the operation: the
// next request's answer is reported, not queued behind it for good.
TEST_F(ObxL2c, AStrayResponseAfterAStreamedGetHoldsBackNoLaterAnswer) {
  tOBX_HANDLE h = StreamedGet();
  tOBX_CL_CB *p_cb = obx_cl_get_cb(h);
  L2cPeerSends(kPsm, 0x40, Response(kOk, {HdrBytes(kEndOfBody, {1})}));
  L2cPeerSends(kPsm, 0x40, Response(kContinue, {HdrBytes(kBody, {2})}));
  EXPECT_EQ(cl_events.size(), 1u);
  ASSERT_EQ(OBX_GetReq(h, TRUE, nullptr), OBX_SUCCESS);
  ASSERT_EQ(cl_events.size(), 2u);
  EXPECT_EQ(cl_events[1].code, OBX_RSP_OK);
  EXPECT_EQ(p_cb->state, OBX_CS_CONNECTED);
  BT_HDR *p_req = OBX_HdrInit(h, 100);
  ASSERT_EQ(OBX_SetPathReq(h, OBX_SPF_NO_CREATE, p_req), OBX_SUCCESS);
  EXPECT_EQ(L2cTake(0x40).size(), 1u);
  L2cPeerSends(kPsm, 0x40, Response(kOk));
  ASSERT_EQ(cl_events.size(), 3u);
  EXPECT_EQ(cl_events[2].event, OBX_SETPATH_RSP_EVT);
  EXPECT_EQ(cl_events[2].code, OBX_RSP_OK);
  EXPECT_EQ(p_cb->state, OBX_CS_CONNECTED);
  EXPECT_EQ(p_cb->ll_cb.comm.rx_q.count, 0);
}

}  // namespace
