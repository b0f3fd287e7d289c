// Authentication: MD5 against the published vectors, the digest, the server's challenge and
// its check of a client's answer, the client's answer with the resend of the challenged
// request, and the check of the server's digest.
#include <cstring>

#include "obx_fakes.h"

using namespace obxtest;
using namespace obxpeer;

namespace {

class ObxAuth : public ObxFixture {
 protected:
  /* The server challenged this Connect: the session waits for the password event's answer. */
  tOBX_SR_SESS_CB *SavedConnect(tOBX_HANDLE h, const Bytes &connect) {
    tOBX_SR_SESS_CB *p_scb = ConnectedSession(h, OBX_SS_AUTH_INDICATED);
    p_scb->p_saved_msg = RxPacket(connect, OBX_CONNECT_REQ_EVT);
    return p_scb;
  }
  /* The nonce of the last challenge the session `h` sent. */
  Bytes ServerNonce(tOBX_HANDLE h) {
    tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
    return Bytes(p_scb->nonce, p_scb->nonce + 16);
  }
};

std::string Hex(const UINT8 *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

TEST_F(ObxAuth, Md5MeetsThePublishedVectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &[in, want] : vectors) {
    tOBX_MD5_CTX ctx;
    UINT8 out[16];
    obx_md5_init(&ctx);
    obx_md5_update(&ctx, (const UINT8 *)in.data(), (UINT32)in.size());
    obx_md5_final(out, &ctx);
    EXPECT_EQ(Hex(out, 16), want) << in;
  }
  // In pieces, across block boundaries, as in one pass.
  std::string in(200, 'q');
  tOBX_MD5_CTX ctx;
  UINT8 out[16];
  obx_md5_init(&ctx);
  obx_md5_update(&ctx, (const UINT8 *)in.data(), 63);
  obx_md5_update(&ctx, (const UINT8 *)in.data() + 63, 137);
  obx_md5_final(out, &ctx);
  EXPECT_EQ(Bytes(out, out + 16), Md5(Bytes(in.begin(), in.end())));
}

TEST_F(ObxAuth, DigestOfNonceColonPassword) {
  UINT8 nonce[16];
  for (int i = 0; i < 16; i++)
    nonce[i] = (UINT8)i;
  UINT8 d[16];
  obx_auth_digest(d, nonce, (UINT8 *)"1234", 4);
  EXPECT_EQ(Hex(d, 16), "82d59fb96d7d74afc3ab11c3bc77b2e7");
  EXPECT_EQ(Bytes(d, d + 16), Digest(Bytes(nonce, nonce + 16), "1234"));
  UINT8 sid[16];
  UINT8 a1[6] = {1, 2, 3, 4, 5, 6}, a2[6] = {6, 5, 4, 3, 2, 1}, n1[4] = {9, 9, 9, 9}, n2[16] = {7};
  obx_session_id(sid, a1, n1, 4, a2, n2, 16);
  Bytes in(a1, a1 + 6);
  in.insert(in.end(), n1, n1 + 4);
  in.insert(in.end(), a2, a2 + 6);
  in.insert(in.end(), n2, n2 + 16);
  EXPECT_EQ(Bytes(sid, sid + 16), Md5(in));
}

TEST_F(ObxAuth, UnauthorizedKeepsTheConnectWithAFreshChallenge) {
  tOBX_HANDLE h = StartServer(1, 8153, true, 16);
  tOBX_SR_SESS_CB *p_scb = ConnectedSession(h, OBX_SS_CONN_INDICATED);
  tOBX_SR_CB *p_cb = obx_sr_get_cb(h);
  Bytes target(16, 0xF9);
  Bytes connect = ConnectReq(0x1234, {HdrBytes(kTarget, target), HdrText(kName, "n"),
                                      AuthResponse(Bytes(16, 1)), Challenge(Bytes(16, 2))});
  BT_HDR *p = obx_unauthorize_rsp(p_cb, p_scb, RxPacket(connect, OBX_CONNECT_REQ_EVT));
  Parsed rsp = Parse(PktBytes(p), Kind::kConnect);
  ASSERT_TRUE(rsp.valid);
  EXPECT_EQ(rsp.code, kUnauthorized);
  EXPECT_EQ(rsp.fixed, (Bytes{0x10, 0x00, 0x12, 0x34}));
  EXPECT_EQ(rsp.Ids(), (std::vector<uint8_t>{kWho, kName, kChallenge}));
  EXPECT_EQ(rsp.Find(kWho)->value, target);
  EXPECT_EQ(p->event, OBX_CONNECT_RSP_EVT);
  // Realm and options 0: the nonce triplet only, header length 21.
  const Header *c = rsp.Find(kChallenge);
  EXPECT_EQ(c->value.size() + 3, 21u);
  Bytes first = *NonceOf(*c);
  EXPECT_EQ(first, ServerNonce(h));
  GKI_freebuf(p);
  // A second challenge has another nonce; options and realm (cut to 30) are sent.
  p_cb->p_auth->auth_option = 1;
  p_cb->p_auth->realm_len = 40;
  p_cb->p_auth->realm[0] = 0;
  memset(p_cb->p_auth->realm + 1, 'r', 30);
  p = obx_unauthorize_rsp(p_cb, p_scb, RxPacket(ConnectReq(255), OBX_CONNECT_REQ_EVT));
  rsp = Parse(PktBytes(p), Kind::kConnect);
  std::vector<Triplet> t = ParseTriplets(rsp.Find(kChallenge)->value);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_NE(t[0].value, first);
  EXPECT_EQ(t[1], (Triplet{1, {1}}));
  EXPECT_EQ(t[2].value.size(), 31u);
  GKI_freebuf(p);
}

// Over RFCOMM the challenge fits the packet size the client's Connect gave: echoed headers
// that leave no room for it are left out (also from a Connect as large as the link takes),
// and nothing is written past a buffer.
TEST_F(ObxAuth, TheChallengeFitsTheClientsPacketSize) {
  struct Case {
    uint16_t client_mtu;
    Bytes who;
    bool who_echoed;
  };
  const std::vector<Case> cases = {
      {255, Bytes(200, 0x77), true},
      {255, Bytes(230, 0x77), false},
      {8153, Bytes(8153 - 7 - 7 - 3, 0x77), false},
  };
  for (const Case &c : cases) {
    tOBX_HANDLE h = StartServer(1, 8153, true);
    tOBX_SR_SESS_CB *p_scb = ConnectedSession(h, OBX_SS_NOT_CONNECTED);
    uint16_t ph = p_scb->ll_cb.port.port_handle;
    PeerSends(ph, ConnectReq(c.client_mtu, {HdrText(kName, "n"), HdrBytes(kWho, c.who)}));
    // The machine challenges at once.
    Parsed rsp = Parse(Port(ph).written, Kind::kConnect);
    EXPECT_TRUE(rsp.valid);
    EXPECT_EQ(rsp.code, kUnauthorized);
    EXPECT_LE(Port(ph).written.size(), c.client_mtu);
    std::vector<uint8_t> ids = {kName, kWho, kChallenge};
    if (!c.who_echoed)
      ids.erase(ids.begin() + 1);
    EXPECT_EQ(rsp.Ids(), ids) << c.who.size();
    EXPECT_EQ(p_scb->state, OBX_SS_WAIT_AUTH);
    EXPECT_TRUE(sr_events.empty());
    OBX_StopServer(h);
    RunStack();
    ResetPorts();
  }
}

TEST_F(ObxAuth, ServerChecksTheClientsAnswer) {
  tOBX_HANDLE h = StartServer(1, 8153, true, 0xFF);
  obx_make_nonce(obx_sr_get_scb(h)->nonce);
  Bytes nonce = ServerNonce(h);
  Bytes target = {1, 2, 3};
  // Right answer, and the client challenges back: the Connect response answers it.
  Bytes client_nonce(16, 0x33);
  tOBX_SR_SESS_CB *p_scb = SavedConnect(
      h, ConnectReq(1000, {HdrBytes(kTarget, target), AuthResponse(Digest(nonce, "pw")),
                           Challenge(client_nonce, 1)}));
  EXPECT_EQ(OBX_Password(h, (UINT8 *)"pw", 2, nullptr, 0), OBX_BAD_PARAMS);  // user id demanded
  EXPECT_NE(p_scb->p_saved_msg, nullptr);
  uint16_t ph = p_scb->ll_cb.port.port_handle;
  EXPECT_EQ(OBX_Password(h, (UINT8 *)"pw", 2, (UINT8 *)"me", 2), OBX_SUCCESS);
  // The Connect response: OK, then the answer to the client's challenge and the target.
  Bytes sent = Port(ph).written;
  ASSERT_GT(sent.size(), 7u);
  EXPECT_EQ(sent[0], kOk);
  EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
  Bytes hdrs(sent.begin() + 7, sent.end());
  Bytes want = AuthResponse(Digest(client_nonce, "pw"), {'m', 'e'});
  Bytes who = HdrBytes(kWho, target);
  want.insert(want.end(), who.begin(), who.end());
  EXPECT_EQ(hdrs, want);
  ASSERT_EQ(sr_events.size(), 1u);
  EXPECT_EQ(sr_events[0].second, OBX_CONNECT_REQ_EVT);
  EXPECT_EQ(p_scb->p_saved_msg, nullptr);

  // Wrong, missing, or a 15-byte digest: a new challenge each time, the third closes.
  sr_events.clear();
  const std::vector<Bytes> bad = {
      ConnectReq(1000, {AuthResponse(Digest(nonce, "nope"))}),
      ConnectReq(1000, {HdrTriplets(kAuthResponse, {{0, Bytes(15, 1)}})}),
      ConnectReq(1000, {}),
  };
  for (size_t i = 0; i < bad.size(); i++) {
    p_scb->state = OBX_SS_AUTH_INDICATED;
    p_scb->p_saved_msg = RxPacket(bad[i], OBX_CONNECT_REQ_EVT);
    Bytes before = ServerNonce(h);
    EXPECT_EQ(OBX_Password(h, (UINT8 *)"pw", 2, nullptr, 0), OBX_SUCCESS) << i;
    EXPECT_EQ(p_scb->p_saved_msg, nullptr);
    if (i < 2) {
      EXPECT_EQ(ssm_log.event, OBX_CONNECT_CFM_SEVT) << i;
      Parsed un = Parse(ssm_log.pkt, Kind::kConnect);
      EXPECT_EQ(un.code, kUnauthorized);
      EXPECT_NE(*NonceOf(*un.Find(kChallenge)), before);
      EXPECT_EQ(Port(ph).removed, 0);
    } else {
      EXPECT_EQ(ssm_log.event, OBX_PORT_CLOSE_SEVT);
      EXPECT_EQ(Port(ph).removed, 1);
    }
  }
  // The profile learns only that the link went.
  ASSERT_EQ(sr_events.size(), 1u);
  EXPECT_EQ(sr_events[0].second, OBX_CLOSE_IND_EVT);
  EXPECT_FALSE(zivo::fake::HasTrace("pw"));
  EXPECT_EQ(OBX_Password(0x0301, (UINT8 *)"pw", 2, nullptr, 0), OBX_NO_RESOURCES);
}

// A client that leaves each challenge unanswered, sending in its place a Connect the server
// refuses (for its target, also one carrying an answer), then a fresh Connect that is
// challenged again: each challenge left so counts as a failed answer, and the third closes the
// link as three wrong answers do.
TEST_F(ObxAuth, ChallengesLeftForARefusedConnectCountAsFailures) {
  Bytes ours(16);
  for (size_t i = 0; i < ours.size(); i++)
    ours[i] = (uint8_t)(0xA0 + i);
  const Bytes other(16, 0x55);
  struct Case {
    const char *name;
    Bytes refused;
  };
  const std::vector<Case> cases = {
      {"another target", ConnectReq(1000, {HdrBytes(kTarget, other)})},
      {"another target with an answer",
       ConnectReq(1000, {HdrBytes(kTarget, other), AuthResponse(Bytes(16, 1))})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tOBX_HANDLE h = StartServer(1, 8153, true, 16);
    tOBX_SR_SESS_CB *p_scb = ConnectedSession(h, OBX_SS_NOT_CONNECTED);
    uint16_t ph = p_scb->ll_cb.port.port_handle;
    int challenges = 0;
    for (int round = 0; round < 10 && Port(ph).removed == 0; round++) {
      Port(ph).written.clear();
      PeerSends(ph, ConnectReq(1000, {HdrBytes(kTarget, ours)}));
      ASSERT_EQ(Parse(Port(ph).written, Kind::kConnect).code, kUnauthorized) << round;
      challenges++;
      Port(ph).written.clear();
      PeerSends(ph, c.refused);
    }
    EXPECT_EQ(Port(ph).removed, 1);
    EXPECT_EQ(challenges, 3);
    // The profile learns only that the link went.
    ASSERT_EQ(sr_events.size(), 1u);
    EXPECT_EQ(sr_events[0].second, OBX_CLOSE_IND_EVT);
    OBX_StopServer(h);
    RunStack();
    ResetPorts();
    sr_events.clear();
  }
}

TEST_F(ObxAuth, ServerWithoutAuthenticationAnswersAChallenge) {
  tOBX_HANDLE h = StartServer(1);
  tOBX_SR_SESS_CB *p_scb = SavedConnect(h, ConnectReq(1000, {Challenge(Bytes(16, 4))}));
  uint16_t ph = p_scb->ll_cb.port.port_handle;
  auto sent_headers = [&] {
    Bytes w = Port(ph).written;
    Port(ph).written.clear();
    return w.size() >= 7 ? Bytes(w.begin() + 7, w.end()) : Bytes{0xEE};
  };
  EXPECT_EQ(OBX_Password(h, (UINT8 *)"x", 1, nullptr, 0), OBX_SUCCESS);
  EXPECT_EQ(sent_headers(), AuthResponse(Digest(Bytes(16, 4), "x")));
  // A challenge without a nonce gets no answer.
  p_scb->state = OBX_SS_AUTH_INDICATED;
  p_scb->p_saved_msg =
      RxPacket(ConnectReq(1000, {HdrTriplets(kChallenge, {{1, {0}}})}), OBX_CONNECT_REQ_EVT);
  EXPECT_EQ(OBX_Password(h, (UINT8 *)"x", 1, nullptr, 0), OBX_SUCCESS);
  EXPECT_EQ(sent_headers(), Bytes{});
  // No buffer for the Connect response: the request is freed and the status returned.
  p_scb->state = OBX_SS_AUTH_INDICATED;
  p_scb->p_saved_msg = RxPacket(ConnectReq(1000), OBX_CONNECT_REQ_EVT);
  zivo::fake::SetGetbufFails(true);
  EXPECT_EQ(OBX_Password(h, nullptr, 0, nullptr, 0), OBX_NO_RESOURCES);
  zivo::fake::SetGetbufFails(false);
  EXPECT_EQ(p_scb->p_saved_msg, nullptr);
}

class ObxClientAuth : public ObxAuth {
 protected:
  tOBX_CL_CB *Challenged(const Bytes &saved_req, uint16_t saved_kind, const Bytes &challenge) {
    tOBX_CL_CB *p_cb =
        OpenClient(saved_kind == OBX_CONNECT_REQ_EVT ? OBX_CS_UNAUTH : OBX_CS_OP_UNAUTH);
    p_cb->p_saved_req = RxPacket(saved_req, saved_kind);
    p_cb->p_auth = RxPacket(challenge, OBX_CONNECT_RSP_EVT);
    return p_cb;
  }
  /* The packet the client wrote on its port since the last call. */
  Bytes Written(tOBX_CL_CB *p_cb) {
    FakePort &port = Port(p_cb->ll_cb.port.port_handle);
    Bytes b = port.written;
    port.written.clear();
    return b;
  }
};

TEST_F(ObxClientAuth, AResentConnectHoldsItsHeadersInOrder) {
  Bytes server_nonce(16, 0x21);
  Bytes target(16, 0x0F);
  Bytes connect =
      ConnectReq(2000, {Hdr1(kSessionSn, 4), HdrBytes(kTarget, target), HdrText(kName, "x"),
                        Hdr4(kConnectionId, 9), HdrBytes(kWho, {7})});
  tOBX_CL_CB *p_cb =
      Challenged(connect, OBX_CONNECT_REQ_EVT, Server().Unauthorized(server_nonce, 1));
  EXPECT_EQ(OBX_AuthResponse(p_cb->ll_cb.comm.handle, (UINT8 *)"pw", 2, nullptr, 0, TRUE),
            OBX_BAD_PARAMS);  // the user id the server demands
  ASSERT_EQ(OBX_AuthResponse(p_cb->ll_cb.comm.handle, (UINT8 *)"pw", 2, (UINT8 *)"u", 1, TRUE),
            OBX_SUCCESS);
  EXPECT_EQ(p_cb->state, OBX_CS_CONNECT_REQ_SENT);
  Parsed p = Parse(Written(p_cb), Kind::kConnect);
  ASSERT_TRUE(p.valid);
  EXPECT_EQ(p.code, kConnect);
  EXPECT_EQ(p.fixed, (Bytes{0x10, 0x00, 0x1F, 0xD9}));
  EXPECT_EQ(p.Ids(),
            (std::vector<uint8_t>{kSessionSn, kTarget, kAuthResponse, kChallenge, kName, kWho}));
  EXPECT_EQ(p.Find(kSessionSn)->number, 5u);
  EXPECT_EQ(p.Find(kTarget)->value, target);
  EXPECT_EQ(ParseTriplets(p.Find(kAuthResponse)->value),
            (std::vector<Triplet>{{0, Digest(server_nonce, "pw")}, {1, {'u'}}}));
  Bytes our_nonce = *NonceOf(*p.Find(kChallenge));
  EXPECT_EQ(p_cb->wait_auth, 1);

  // The server's answer with a wrong digest: the Connect is reported failed (0x08) and a
  // Disconnect follows.
  p_cb->conn_id = 0x55;
  PeerSends(p_cb->ll_cb.port.port_handle,
            obxpeer::ConnectRsp(kOk, 1000, {AuthResponse(Digest(our_nonce, "other"))}));
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_CONNECT_RSP_EVT});
  EXPECT_EQ(cl_events[0].code, 0x08);
  EXPECT_EQ(p_cb->wait_auth, 0);
  EXPECT_EQ(p_cb->p_auth, nullptr);
  EXPECT_EQ(p_cb->state, OBX_CS_DISCNT_REQ_SENT);
  EXPECT_EQ(Written(p_cb), Request(kDisconnect, {Hdr4(kConnectionId, 0x55)}));
  EXPECT_TRUE(zivo::fake::HasTrace("Failed - server does not provide good digest"));
}

TEST_F(ObxClientAuth, TheServersRightDigestPasses) {
  Bytes server_nonce(16, 0x21);
  tOBX_CL_CB *p_cb =
      Challenged(ConnectReq(2000), OBX_CONNECT_REQ_EVT, Server().Unauthorized(server_nonce));
  ASSERT_EQ(OBX_AuthResponse(p_cb->ll_cb.comm.handle, (UINT8 *)"pw", 2, nullptr, 0, TRUE),
            OBX_SUCCESS);
  Parsed p = Parse(Written(p_cb), Kind::kConnect);
  Bytes our_nonce = *NonceOf(*p.Find(kChallenge));
  PeerSends(p_cb->ll_cb.port.port_handle,
            obxpeer::ConnectRsp(kOk, 1000, {AuthResponse(Digest(our_nonce, "pw"))}));
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_CONNECT_RSP_EVT});
  EXPECT_EQ(cl_events[0].code, 0x20);
  EXPECT_EQ(cl_events[0].param.conn.mtu, 1000);
  EXPECT_EQ(p_cb->wait_auth, 0);
  EXPECT_EQ(p_cb->state, OBX_CS_CONNECTED);
}

TEST_F(ObxClientAuth, ChallengedRequestsAreResentByKind) {
  Bytes nonce(16, 5);
  struct Case {
    Bytes req;
    uint16_t kind;
    uint8_t state;
    Bytes prefix;
  };
  const std::vector<Case> cases = {
      {Request(0x02, {HdrText(kName, "f")}), OBX_PUT_REQ_EVT, OBX_CS_PUT_REQ_SENT, {0x02}},
      {Request(0x83, {HdrText(kName, "f")}), OBX_GET_REQ_EVT, OBX_CS_GET_REQ_SENT, {0x83}},
      {SetPathReq(0x02, {HdrText(kName, "d")}),
       OBX_SETPATH_REQ_EVT,
       OBX_CS_SETPATH_REQ_SENT,
       {0x85}},
  };
  for (const Case &c : cases) {
    tOBX_CL_CB *p_cb =
        Challenged(c.req, c.kind, obxpeer::Response(kUnauthorized, {Challenge(nonce)}));
    p_cb->p_auth->event = OBX_PUT_RSP_EVT;
    ASSERT_EQ(OBX_AuthResponse(p_cb->ll_cb.comm.handle, (UINT8 *)"k", 1, nullptr, 0, TRUE),
              OBX_SUCCESS);
    EXPECT_EQ(p_cb->state, c.state);
    EXPECT_EQ(p_cb->wait_auth, 0);  // no challenge of our own but on a Connect
    EXPECT_EQ(p_cb->p_auth, nullptr);
    Bytes hdrs = AuthResponse(Digest(nonce, "k"));
    Bytes name = HdrText(kName, c.kind == OBX_SETPATH_REQ_EVT ? "d" : "f");
    hdrs.insert(hdrs.end(), name.begin(), name.end());
    Bytes want =
        c.kind == OBX_SETPATH_REQ_EVT ? SetPathReq(0x02, {hdrs}) : Request(c.prefix[0], {hdrs});
    EXPECT_EQ(Written(p_cb), want);
    obx_cl_free_cb(p_cb);
    ResetPorts();
  }
  // A challenge without a nonce: nothing sent, the packet not kept.
  tOBX_CL_CB *p_cb =
      Challenged(Request(0x82), OBX_PUT_REQ_EVT,
                 obxpeer::Response(kUnauthorized, {HdrTriplets(kChallenge, {{1, {0}}})}));
  p_cb->p_auth->event = OBX_PUT_RSP_EVT;
  EXPECT_EQ(OBX_AuthResponse(p_cb->ll_cb.comm.handle, (UINT8 *)"k", 1, nullptr, 0, FALSE),
            OBX_BAD_PARAMS);
  EXPECT_TRUE(Written(p_cb).empty());
  EXPECT_EQ(p_cb->state, OBX_CS_OP_UNAUTH);
  obx_cl_free_cb(p_cb);
  EXPECT_EQ(OBX_AuthResponse(0x85, (UINT8 *)"k", 1, nullptr, 0, FALSE), OBX_NO_RESOURCES);
}

}  // namespace
