// Reliable sessions: the client's Create (with the session id checked against one computed
// here), Resume after a lost link, Set Timeout; the server's Create, its nonces and timeout,
// a Suspend while the profile owes a response, a Resume from another device, and the table of
// suspended sessions. Driven over the fake port pair; session ids are computed with the OBEX
// peer's own MD5.
#include <cstring>
#include <optional>

#include "obx_fakes.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"

using namespace obxtest;
using namespace obxpeer;

namespace {

const Bytes kLocal = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kSessParams = 0x52;

Bytes Be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

/* MD5 of the client's address and nonce and the server's address and nonce. */
Bytes SessionId(const Bytes &cl_addr, const Bytes &cl_nonce, const Bytes &sr_addr,
                const Bytes &sr_nonce) {
  return Md5(Cat({cl_addr, cl_nonce, sr_addr, sr_nonce}));
}

class ObxSess : public ObxFixture {
 protected:
  void SetUp() override {
    ObxFixture::SetUp();
    memcpy(btm_cb.devcb.local_addr, kLocal.data(), 6);
  }
  Bytes Peer() const { return Bytes(peer_addr, peer_addr + 6); }
  uint16_t PortOf(tOBX_HANDLE h) { return obx_cl_get_cb(h)->ll_cb.port.port_handle; }
  std::vector<Bytes> Sent(uint16_t port) {
    Assembler a;
    a.Feed(Port(port).written);
    Port(port).written.clear();
    std::vector<Bytes> pkts;
    while (auto p = a.Next())
      pkts.push_back(*p);
    return pkts;
  }
  static std::vector<Triplet> Params(const Bytes &pkt) {
    Parsed p = Parse(pkt);
    const Header *h = p.Find(kSessParams);
    return h == nullptr ? std::vector<Triplet>{} : ParseTriplets(h->value);
  }
  static Bytes Param(const std::vector<Triplet> &t, uint8_t tag) {
    for (const Triplet &x : t)
      if (x.tag == tag)
        return x.value;
    return {};
  }
  /* A client that asked for a session with nonce 0x11223344 over RFCOMM channel 3. */
  tOBX_HANDLE Creating() {
    tOBX_HANDLE h = 0;
    EXPECT_EQ(OBX_AllocSession(nullptr, 3, nullptr, RecordClEvent, &h), OBX_SUCCESS);
    BT_HDR *p = OBX_HdrInit(h, 300);
    UINT8 t[3] = {1, 2, 3};
    OBX_AddTargetHdr(p, t, 3);
    EXPECT_EQ(OBX_CreateSession(peer_addr, OBX_MAX_MTU, FALSE, 0x11223344, h, p), OBX_SUCCESS);
    return h;
  }
  /* A server with one session on channel 5 that offers sessions from `nonce`. */
  tOBX_HANDLE Server(uint32_t nonce, uint8_t max_suspend = 4) {
    tOBX_StartParams params{};
    params.scn = 5;
    params.mtu = 4000;
    params.max_sessions = 1;
    params.p_cback = RecordSrEvent;
    params.nonce = nonce;
    params.max_suspend = max_suspend;
    tOBX_HANDLE h = 0;
    EXPECT_EQ(OBX_StartServer(&params, &h), OBX_SUCCESS);
    return h;
  }
  /* The client side's Create, from `addr`. */
  static Bytes CreateReq(const Bytes &addr, const Bytes &nonce, std::optional<uint32_t> timeout) {
    std::vector<Triplet> t = {{5, {0}}, {0, addr}, {1, nonce}};
    if (timeout)
      t.push_back({4, Be32(*timeout)});
    return Request(0x87, {HdrTriplets(kSessParams, t)});
  }
};

/* ---- client ---- */

TEST_F(ObxSess, AClientCreatesASessionThenConnects) {
  tOBX_HANDLE h = Creating();
  std::vector<Bytes> sent = Sent(PortOf(h));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Request(0x87, {HdrTriplets(kSessParams, {{5, {0}},
                                                               {0, kLocal},
                                                               {1, Be32(0x11223344)},
                                                               {4, Be32(600)}})}));
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_SESSION_REQ_SENT);
  // The server's answer, with the id both sides compute: the kept Connect goes.
  Bytes sr_nonce = Be32(0xCAFE0001);
  Bytes id = SessionId(kLocal, Be32(0x11223344), Peer(), sr_nonce);
  PeerSends(PortOf(h), Response(kOk, {HdrTriplets(kSessParams, {{0, Peer()},
                                                                 {1, sr_nonce},
                                                                 {2, id},
                                                                 {4, Be32(300)}})}));
  sent = Sent(PortOf(h));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], ConnectReq(8153, {Hdr1(kSessionSn, 0), HdrBytes(kTarget, {1, 2, 3})}));
  tOBX_CL_CB *p_cb = obx_cl_get_cb(h);
  EXPECT_EQ(Bytes(p_cb->sess_info, p_cb->sess_info + 16), id);
  EXPECT_EQ(Bytes(p_cb->sess_info + 24, p_cb->sess_info + 28), Be32(300));  // the smaller one
  EXPECT_TRUE(cl_events.empty());
  PeerSends(PortOf(h), obxpeer::ConnectRsp(kOk, 2000, {Hdr1(kSessionSn, 1), Hdr4(kConnectionId, 8)}));
  ASSERT_EQ(ClEvents(), (std::vector<tOBX_EVENT>{OBX_SESSION_RSP_EVT, OBX_CONNECT_RSP_EVT}));
  EXPECT_EQ(cl_events[0].param.sess.sess_op, 0);
  EXPECT_EQ(cl_events[0].param.sess.sess_st, OBX_SESS_ACTIVE);
  EXPECT_EQ(Bytes(p_cb->sess_info + 20, p_cb->sess_info + 24), Be32(8));
  EXPECT_EQ(Bytes(p_cb->sess_info + 28, p_cb->sess_info + 30), (Bytes{0x07, 0xD0}));
  EXPECT_EQ(p_cb->ssn, 1);
  // Requests now carry the sequence number first.
  ASSERT_EQ(OBX_GetReq(h, TRUE, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Sent(PortOf(h)), std::vector<Bytes>{Request(0x83, {Hdr1(kSessionSn, 1),
                                                               Hdr4(kConnectionId, 8)})});
}

TEST_F(ObxSess, ACreateAnsweredWithAnotherIdFailsWithoutAConnect) {
  tOBX_HANDLE h = Creating();
  Sent(PortOf(h));
  uint16_t ph = PortOf(h);
  PeerSends(ph, Response(kOk, {HdrTriplets(kSessParams, {{0, Peer()},
                                                         {1, Be32(1)},
                                                         {2, Bytes(16, 0xEE)}})}));
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_SESSION_RSP_EVT});
  EXPECT_EQ(cl_events[0].code, OBX_RSP_FAILED);
  EXPECT_TRUE(Sent(ph).empty());
  EXPECT_EQ(Port(ph).removed, 1);
  // A server that refuses sessions gets the plain Connect instead.
  cl_events.clear();
  h = Creating();
  ph = PortOf(h);
  Sent(ph);
  PeerSends(ph, Response(0xD1));
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_SESSION_RSP_EVT});
  EXPECT_EQ(cl_events[0].code, OBX_RSP_NOT_IMPLEMENTED);
  EXPECT_EQ(Sent(ph), std::vector<Bytes>{ConnectReq(8153, {HdrBytes(kTarget, {1, 2, 3})})});
}

TEST_F(ObxSess, AClientResumesAfterALostLinkWithTheServersNumberOneBelow) {
  // An active session, connected, whose next number is 5.
  tOBX_HANDLE h = 0;
  ASSERT_EQ(OBX_AllocSession(nullptr, 3, nullptr, RecordClEvent, &h), OBX_SUCCESS);
  ASSERT_EQ(OBX_CreateSession(peer_addr, 1000, FALSE, 0, h, nullptr), OBX_SUCCESS);
  PeerSends(PortOf(h), obxpeer::ConnectRsp(kOk, 2000, {Hdr4(kConnectionId, 8)}));
  tOBX_CL_CB *p_cb = obx_cl_get_cb(h);
  p_cb->sess_st = OBX_SESS_ACTIVE;
  p_cb->ssn = 5;
  Bytes id(16, 0x42);
  memcpy(p_cb->sess_info, id.data(), 16);
  Bytes nonce = Be32(0x01020304);
  memcpy(p_cb->sess_info + 16, nonce.data(), 4);
  memcpy(p_cb->sess_info + 20, Be32(8).data(), 4);  // as the Connect in the session left them
  p_cb->sess_info[28] = 0x07;
  p_cb->sess_info[29] = 0xD0;
  Bytes saved;
  on_cl_event = [&](const ClEvent &e) {
    if (e.event == OBX_SESSION_INFO_EVT)
      saved.assign(e.param.sess.p_sess_info, e.param.sess.p_sess_info + 32);
  };
  cl_events.clear();
  Port(PortOf(h)).mgmt_cb(PORT_ERR_PEER_CONNECTION, PortOf(h));
  RunStack();
  ASSERT_EQ(ClEvents(), (std::vector<tOBX_EVENT>{OBX_SESSION_INFO_EVT, OBX_CLOSE_IND_EVT}));
  EXPECT_EQ(cl_events[0].param.sess.sess_op, 0xFF);
  EXPECT_EQ(cl_events[0].param.sess.ssn, 5);
  ASSERT_EQ(saved.size(), 32u);
  EXPECT_EQ(saved[30], 0x80 | OBX_CS_CONNECTED);  // lost while SRM was not engaged
  EXPECT_EQ(Bytes(saved.begin() + 20, saved.begin() + 24), Be32(8));
  // Later: a block from the saved bytes, and the Resume on a new port.
  cl_events.clear();
  on_cl_event = nullptr;
  tOBX_HANDLE h2 = 0;
  ASSERT_EQ(OBX_AllocSession(saved.data(), 3, nullptr, RecordClEvent, &h2), OBX_SUCCESS);
  EXPECT_EQ(OBX_ResumeSession(peer_addr, 5, 0, 0x88), OBX_NO_RESOURCES);
  ASSERT_EQ(OBX_ResumeSession(peer_addr, 5, 0, h2), OBX_SUCCESS);
  std::vector<Bytes> sent = Sent(PortOf(h2));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Request(0x87, {HdrTriplets(kSessParams, {{5, {3}},
                                                               {0, kLocal},
                                                               {1, nonce},
                                                               {2, id}})}));
  EXPECT_EQ(OBX_ResumeSession(peer_addr, 5, 0, h2), OBX_BAD_HANDLE);  // no longer suspended
  PeerSends(PortOf(h2), Response(kOk, {HdrTriplets(kSessParams, {{0, Peer()},
                                                                 {1, Be32(7)},
                                                                 {2, id},
                                                                 {3, {4}}})}));
  ASSERT_EQ(ClEvents(), (std::vector<tOBX_EVENT>{OBX_SESSION_RSP_EVT, OBX_CONNECT_RSP_EVT}));
  EXPECT_EQ(cl_events[0].code, OBX_RSP_OK);
  EXPECT_EQ(cl_events[0].param.sess.sess_op, 3);
  EXPECT_EQ(cl_events[0].param.sess.nssn, 4);
  EXPECT_FALSE(cl_events[1].had_pkt);
  EXPECT_EQ(cl_events[1].param.conn.mtu, 2000);
  tOBX_CL_CB *p_cb2 = obx_cl_get_cb(h2);
  EXPECT_EQ(p_cb2->ssn, 4);
  EXPECT_EQ(p_cb2->state, OBX_CS_CONNECTED);
  EXPECT_EQ(p_cb2->conn_id, 8u);
  // A number two below is no match.
  cl_events.clear();
  p_cb2->sess_st = OBX_SESS_SUSPENDED;
  p_cb2->state = OBX_CS_NOT_CONNECTED;
  ASSERT_EQ(OBX_ResumeSession(peer_addr, 5, 0, h2), OBX_SUCCESS);
  PeerSends(PortOf(h2), Response(kOk, {HdrTriplets(kSessParams, {{2, id}, {3, {3}}})}));
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_SESSION_RSP_EVT});
  EXPECT_EQ(cl_events[0].code, OBX_RSP_FAILED);
}

TEST_F(ObxSess, ASetTimeoutAnswerIsReportedAndTheConnectionGoesOn) {
  tOBX_HANDLE h = 0;
  ASSERT_EQ(OBX_AllocSession(nullptr, 3, nullptr, RecordClEvent, &h), OBX_SUCCESS);
  ASSERT_EQ(OBX_CreateSession(peer_addr, 1000, FALSE, 0, h, nullptr), OBX_SUCCESS);
  PeerSends(PortOf(h), obxpeer::ConnectRsp(kOk, 2000));
  tOBX_CL_CB *p_cb = obx_cl_get_cb(h);
  EXPECT_EQ(OBX_SessionReq(h, OBX_SESS_OP_SUSPEND, 0), OBX_BAD_HANDLE);  // no session yet
  EXPECT_EQ(OBX_SessionReq(h, 9, 0), OBX_BAD_PARAMS);
  EXPECT_EQ(OBX_SessionReq(0x88, OBX_SESS_OP_CLOSE, 0), OBX_NO_RESOURCES);
  p_cb->sess_st = OBX_SESS_ACTIVE;
  Sent(PortOf(h));
  cl_events.clear();
  ASSERT_EQ(OBX_SessionReq(h, OBX_SESS_OP_SET_TIME, 300), OBX_SUCCESS);
  EXPECT_EQ(Sent(PortOf(h)), std::vector<Bytes>{Request(
                                 0x87, {HdrTriplets(kSessParams, {{5, {4}}, {4, Be32(300)}})})});
  PeerSends(PortOf(h), Response(kOk, {HdrTriplets(kSessParams, {{4, Be32(300)}})}));
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_SESSION_RSP_EVT});
  EXPECT_EQ(cl_events[0].code, OBX_RSP_OK);
  EXPECT_EQ(cl_events[0].param.sess.sess_op, 4);
  EXPECT_EQ(cl_events[0].param.sess.timeout, 300u);
  EXPECT_EQ(p_cb->state, OBX_CS_CONNECTED);
  EXPECT_EQ(p_cb->sess_st, OBX_SESS_ACTIVE);
  EXPECT_EQ(Port(PortOf(h)).removed, 0);
}

/* ---- server ---- */

TEST_F(ObxSess, AServerCreatesSessionsWithCountedNoncesAndItsTimeout) {
  tOBX_HANDLE h = Server(0xFFFFFFFF);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  uint16_t ph = p_scb->ll_cb.port.port_handle;
  Bytes cl_nonce = Be32(0xA1A2A3A4);
  for (uint32_t want_nonce : {0xFFFFFFFFu, 1u}) {
    PeerConnects(ph, peer_addr);
    PeerSends(ph, CreateReq(Peer(), cl_nonce, 100));
    std::vector<Bytes> sent = Sent(ph);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], kOk);
    std::vector<Triplet> t = Params(sent[0]);
    EXPECT_EQ(Param(t, 0), kLocal);
    EXPECT_EQ(Param(t, 1), Be32(want_nonce));
    EXPECT_EQ(Param(t, 2), SessionId(Peer(), cl_nonce, kLocal, Be32(want_nonce)));
    EXPECT_EQ(Param(t, 4), Be32(600));  // 100 asked, the server keeps 600
    EXPECT_EQ(p_scb->sess_st, OBX_SESS_ACTIVE);
    EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED);
    // The Connect carries number 0; the profile learns of the session, then of the Connect.
    sr_events.clear();
    PeerSends(ph, ConnectReq(3000, {Hdr1(kSessionSn, 0)}));
    ASSERT_EQ(sr_events.size(), 2u);
    EXPECT_EQ(sr_events[0].second, OBX_SESSION_REQ_EVT);
    EXPECT_EQ(sr_params[sr_params.size() - 2].sess.sess_op, 0);
    EXPECT_EQ(sr_events[1].second, OBX_CONNECT_REQ_EVT);
    Port(ph).mgmt_cb(PORT_ERR_PEER_CONNECTION, ph);  // the link drops
    RunStack();
    sr_events.clear();
  }
  // A Create from an address that is not the link's peer, or without one, is refused: the
  // transport closes before any Connect.
  PeerConnects(ph, peer_addr);
  int removed = Port(ph).removed;
  PeerSends(ph, CreateReq(kLocal, cl_nonce, std::nullopt));
  EXPECT_TRUE(Sent(ph).empty());
  EXPECT_EQ(Port(ph).removed, removed + 1);
  EXPECT_TRUE(zivo::fake::HasTrace("Bad Device Addr parameter"));
  // A server without a nonce answers Not Implemented.
  tOBX_StartParams params{};
  params.scn = 6;
  params.max_sessions = 1;
  params.p_cback = RecordSrEvent;
  tOBX_HANDLE h2 = 0;
  ASSERT_EQ(OBX_StartServer(&params, &h2), OBX_SUCCESS);
  uint16_t ph2 = obx_sr_get_scb(h2)->ll_cb.port.port_handle;
  PeerConnects(ph2, peer_addr);
  PeerSends(ph2, CreateReq(Peer(), cl_nonce, std::nullopt));
  EXPECT_EQ(Sent(ph2), std::vector<Bytes>{Response(0xD1)});
  EXPECT_TRUE(zivo::fake::HasTrace("reliable session is not supported by this server"));
}

TEST_F(ObxSess, ASuspendWhileAGetIsOwedIsReportedAfterTheResponse) {
  tOBX_HANDLE h = Server(7);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  uint16_t ph = p_scb->ll_cb.port.port_handle;
  PeerConnects(ph, peer_addr);
  PeerSends(ph, CreateReq(Peer(), Be32(1), std::nullopt));
  PeerSends(ph, ConnectReq(3000, {Hdr1(kSessionSn, 0)}));
  ASSERT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  Sent(ph);
  EXPECT_EQ(p_scb->ssn, 1);
  PeerSends(ph, Request(0x83, {Hdr1(kSessionSn, 1), HdrText(kName, "f")}));
  EXPECT_EQ(sr_events.back().second, OBX_GET_REQ_EVT);
  size_t n = sr_events.size();
  PeerSends(ph, Request(0x87, {HdrTriplets(kSessParams, {{5, {2}}, {4, Be32(90)}})}));
  EXPECT_EQ(sr_events.size(), n);  // not yet
  EXPECT_TRUE(Sent(ph).empty());
  EXPECT_EQ(p_scb->sess_st, OBX_SESS_SUSPENDING);
  // The owed response goes, then the suspend is reported.
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Sent(ph), std::vector<Bytes>{Response(kContinue, {Hdr1(kSessionSn, 2)})});
  ASSERT_EQ(sr_events.size(), n + 1);
  EXPECT_EQ(sr_events.back().second, OBX_SESSION_REQ_EVT);
  EXPECT_TRUE(sr_pkt_bytes.back().empty());
  EXPECT_EQ(sr_params.back().sess.sess_op, 2);
  EXPECT_EQ(sr_params.back().sess.ssn, 2);
  EXPECT_EQ(sr_params.back().sess.timeout, 90u);
  EXPECT_EQ(p_scb->state, OBX_SS_SESS_INDICATED);
  EXPECT_EQ(p_scb->sess_info[30], OBX_SS_GET_TRANSACTION);
  // The profile accepts: the session is stored for a resume.
  ASSERT_EQ(OBX_SessionRsp(h, OBX_RSP_OK, 2, 0, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Sent(ph), std::vector<Bytes>{Response(kOk)});
  EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED);
  tOBX_SPND_CB *p_spnd = obx_cb.server[(h & 0xFF) - 1].p_suspend;
  ASSERT_NE(p_spnd, nullptr);
  EXPECT_EQ(p_spnd[0].state, OBX_SS_GET_TRANSACTION);
  EXPECT_EQ(p_spnd[0].ssn, 2);
  EXPECT_EQ(btu_remaining_time(&p_spnd[0].stle), 90u);
}

// The owed response goes in parts: the held Suspend is reported once its rest has gone.
TEST_F(ObxSess, ASuspendWaitsForTheRestOfAPartlySentResponse) {
  tOBX_HANDLE h = Server(7);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  uint16_t ph = p_scb->ll_cb.port.port_handle;
  PeerConnects(ph, peer_addr);
  PeerSends(ph, CreateReq(Peer(), Be32(1), std::nullopt));
  PeerSends(ph, ConnectReq(3000, {Hdr1(kSessionSn, 0)}));
  ASSERT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  PeerSends(ph, Request(0x83, {Hdr1(kSessionSn, 1), HdrText(kName, "f")}));
  PeerSends(ph, Request(0x87, {HdrTriplets(kSessParams, {{5, {2}}, {4, Be32(90)}})}));
  Sent(ph);
  size_t n = sr_events.size();
  Port(ph).write_limit = 2;
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  EXPECT_EQ(p_scb->state, OBX_SS_PARTIAL_SENT);
  EXPECT_EQ(sr_events.size(), n);
  PortEvent(ph, PORT_EV_FLOW | PORT_EV_FLOW_ON);
  EXPECT_EQ(Sent(ph), std::vector<Bytes>{Response(kContinue, {Hdr1(kSessionSn, 2)})});
  ASSERT_EQ(sr_events.size(), n + 1);
  EXPECT_EQ(sr_events.back().second, OBX_SESSION_REQ_EVT);
  EXPECT_TRUE(sr_pkt_bytes.back().empty());
  EXPECT_EQ(sr_params.back().sess.sess_op, 2);
  EXPECT_EQ(sr_params.back().sess.ssn, 2);
  EXPECT_EQ(p_scb->state, OBX_SS_SESS_INDICATED);
  EXPECT_EQ(p_scb->sess_info[30], OBX_SS_GET_TRANSACTION);
  ASSERT_EQ(OBX_SessionRsp(h, OBX_RSP_OK, 2, 0, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Sent(ph), std::vector<Bytes>{Response(kOk)});
  EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED);
}

// A Session request the server refuses at once while a Suspend waits for the owed Get response
// (the Suspend sent again, or one without its parameters): the refusal is not the response the
// Suspend waits for, so it is not reported early, and the refused request reaches the profile
// whole (the fixture's leak check sees a request the report dropped).
TEST_F(ObxSess, ASessionRefusedWhileASuspendWaitsLeavesTheSuspendWaiting) {
  const Bytes kRefused[] = {
      Request(0x87, {HdrTriplets(kSessParams, {{5, {2}}, {4, Be32(90)}})}),
      Request(0x87, {HdrBytes(kSessParams, {})}),
  };
  for (const Bytes &second : kRefused) {
    SCOPED_TRACE(testing::PrintToString(second));
    tOBX_HANDLE h = Server(7);
    tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
    uint16_t ph = p_scb->ll_cb.port.port_handle;
    PeerConnects(ph, peer_addr);
    PeerSends(ph, CreateReq(Peer(), Be32(1), std::nullopt));
    PeerSends(ph, ConnectReq(3000, {Hdr1(kSessionSn, 0)}));
    ASSERT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
    PeerSends(ph, Request(0x83, {Hdr1(kSessionSn, 1), HdrText(kName, "f")}));
    PeerSends(ph, Request(0x87, {HdrTriplets(kSessParams, {{5, {2}}, {4, Be32(90)}})}));
    Sent(ph);
    sr_events.clear();
    sr_pkt_bytes.clear();
    PeerSends(ph, second);
    EXPECT_EQ(Sent(ph), std::vector<Bytes>{Response(kForbidden)});
    ASSERT_EQ(sr_events.size(), 1u);
    EXPECT_EQ(sr_events[0].second, OBX_SESSION_REQ_EVT);
    EXPECT_EQ(sr_pkt_bytes[0], second);
    EXPECT_EQ(p_scb->sess_st, OBX_SESS_SUSPENDING);
    EXPECT_EQ(p_scb->state, OBX_SS_GET_INDICATED);
    // The profile's answer to the refused request changes nothing; the Get's response ends the
    // wait and the Suspend is reported.
    ASSERT_EQ(OBX_SessionRsp(h, OBX_RSP_OK, 2, 0, nullptr), OBX_SUCCESS);
    EXPECT_TRUE(Sent(ph).empty());
    EXPECT_EQ(obx_cb.server[(h & 0xFF) - 1].p_suspend, nullptr);
    ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
    EXPECT_EQ(Sent(ph), std::vector<Bytes>{Response(kContinue, {Hdr1(kSessionSn, 2)})});
    EXPECT_EQ(sr_events.back().second, OBX_SESSION_REQ_EVT);
    EXPECT_EQ(sr_params.back().sess.sess_op, 2);
    EXPECT_EQ(p_scb->state, OBX_SS_SESS_INDICATED);
    ASSERT_EQ(OBX_SessionRsp(h, OBX_RSP_OK, 2, 0, nullptr), OBX_SUCCESS);
    EXPECT_EQ(Sent(ph), std::vector<Bytes>{Response(kOk)});
    EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED);
    TearDown();
    SetUp();
  }
}

TEST_F(ObxSess, AResumeNamesTheLinksPeer) {
  tOBX_HANDLE h = Server(7);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  uint16_t ph = p_scb->ll_cb.port.port_handle;
  // A session of this peer, suspended with its connection.
  Bytes cl_nonce = Be32(0x55);
  Bytes id = SessionId(Peer(), cl_nonce, kLocal, Be32(7));
  UINT8 info[32] = {0};
  memcpy(info, id.data(), 16);
  memcpy(info + 16, Be32(7).data(), 4);
  memcpy(info + 20, Be32(0x99).data(), 4);
  info[28] = 0x01;  // the client's MTU 300
  info[29] = 0x2C;
  info[30] = OBX_SS_CONNECTED;
  ASSERT_EQ(OBX_AddSuspendedSession(h, peer_addr, info, OBX_INFINITE_TIMEOUT, 3, 0), OBX_SUCCESS);
  auto resume = [&](const Bytes &addr) {
    return Request(0x87, {HdrTriplets(kSessParams, {{5, {3}},
                                                    {0, addr},
                                                    {1, cl_nonce},
                                                    {2, id},
                                                    {3, {3}}})});
  };
  // The same id claimed in another device's name: refused, the transport closed.
  PeerConnects(ph, peer_addr);
  int removed = Port(ph).removed;
  PeerSends(ph, resume(kLocal));
  EXPECT_TRUE(Sent(ph).empty());
  EXPECT_EQ(Port(ph).removed, removed + 1);
  EXPECT_NE(obx_cb.server[(h & 0xFF) - 1].p_suspend[0].state, 0);  // still kept
  // The peer itself resumes: reported as a session and a Connect, and connected again.
  PeerConnects(ph, peer_addr);
  sr_events.clear();
  PeerSends(ph, resume(Peer()));
  std::vector<Bytes> sent = Sent(ph);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], kOk);
  std::vector<Triplet> t = Params(sent[0]);
  EXPECT_EQ(Param(t, 2), id);
  EXPECT_EQ(Param(t, 3), Bytes{3});
  ASSERT_EQ(sr_events.size(), 2u);
  EXPECT_EQ(sr_events[0].second, OBX_SESSION_REQ_EVT);
  EXPECT_EQ(sr_params[0].sess.sess_op, 3);
  EXPECT_EQ(sr_events[1].second, OBX_CONNECT_REQ_EVT);
  EXPECT_EQ(sr_params[1].conn.mtu, 300);
  EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
  EXPECT_EQ(p_scb->conn_id, 0x99u);
  EXPECT_EQ(obx_cb.server[(h & 0xFF) - 1].p_suspend[0].state, 0);
}

TEST_F(ObxSess, AFifthSuspendedSessionReplacesTheOneExpiringFirst) {
  tOBX_HANDLE h = Server(7);
  UINT8 info[32] = {0};
  info[30] = OBX_SS_CONNECTED;
  const uint32_t timeouts[4] = {300, 100, 200, 400};
  for (uint8_t i = 0; i < 4; i++) {
    BD_ADDR addr = {1, 2, 3, 4, 5, i};
    info[0] = i;
    ASSERT_EQ(OBX_AddSuspendedSession(h, addr, info, timeouts[i], i, 0), OBX_SUCCESS);
  }
  tOBX_SPND_CB *p_spnd = obx_cb.server[(h & 0xFF) - 1].p_suspend;
  BD_ADDR fifth = {9, 9, 9, 9, 9, 9};
  info[0] = 9;
  ASSERT_EQ(OBX_AddSuspendedSession(h, fifth, info, 50, 9, 0), OBX_SUCCESS);
  EXPECT_EQ(p_spnd[1].sess_info[0], 9);
  EXPECT_EQ(p_spnd[1].ssn, 9);
  EXPECT_EQ(btu_remaining_time(&p_spnd[1].stle), 50u);
  for (uint8_t i : {0, 2, 3})
    EXPECT_EQ(p_spnd[i].sess_info[0], i);
  // An entry without a timer goes before any with one; the same device takes its own entry.
  ASSERT_EQ(OBX_AddSuspendedSession(h, fifth, info, OBX_INFINITE_TIMEOUT, 10, 0), OBX_SUCCESS);
  EXPECT_EQ(p_spnd[1].ssn, 10);
  EXPECT_FALSE(p_spnd[1].stle.in_use);
  BD_ADDR sixth = {8, 8, 8, 8, 8, 8};
  ASSERT_EQ(OBX_AddSuspendedSession(h, sixth, info, 10, 11, 0), OBX_SUCCESS);
  EXPECT_EQ(p_spnd[1].ssn, 11);
  // An expired entry is free again.
  btu_stop_timer(&p_spnd[1].stle);
  obx_sr_sess_timeout(&p_spnd[1].stle);
  EXPECT_EQ(p_spnd[1].state, 0);
  EXPECT_EQ(OBX_AddSuspendedSession(0x19, fifth, info, 10, 1, 0), OBX_BAD_HANDLE);
}

}  // namespace
