// The OBEX server: registration and removal, the Connect checks, what the session machine
// reports, answers itself or closes, collected Get requests, single response mode, responses
// sent in parts, and the response timer. Driven over the fake port pair with the OBEX peer's
// builders; what the server sends is read back from the port.
#include <algorithm>
#include <cstring>
#include <functional>

#include "obx_fakes.h"
#include "pool_drain.h"
#include "stack/btu/btu.h"

using namespace obxtest;
using namespace obxpeer;

namespace {

const Bytes kFtpTarget = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                          0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

class ObxServer : public ObxFixture {
 protected:
  /* A server on channel 5; `target` empty with `any` set: any target. */
  tOBX_HANDLE Start(const Bytes &target = {}, bool any = false, bool srm = false,
                    uint16_t mtu = OBX_MAX_MTU) {
    tOBX_StartParams params{};
    params.scn = 5;
    params.mtu = mtu;
    params.max_sessions = 1;
    params.p_cback = RecordSrEvent;
    params.srm = srm;
    tOBX_TARGET t{};
    t.len = (UINT16)target.size();
    if (!target.empty())
      memcpy(t.target, target.data(), target.size());
    if (!target.empty() || any)
      params.p_target = &t;
    tOBX_HANDLE h = 0;
    EXPECT_EQ(OBX_StartServer(&params, &h), OBX_SUCCESS);
    return h;
  }
  uint16_t PortOf(tOBX_HANDLE h) { return obx_sr_get_scb(h)->ll_cb.port.port_handle; }
  /* The peer opens the channel, connects and the profile accepts. */
  tOBX_SR_SESS_CB *Connected(tOBX_HANDLE h, Client &client, const std::vector<Bytes> &hdrs = {}) {
    uint16_t ph = PortOf(h);
    PeerConnects(ph, peer_addr);
    PeerSends(ph, client.Connect(hdrs));
    EXPECT_EQ(sr_events.back().second, OBX_CONNECT_REQ_EVT);
    EXPECT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
    client.OnConnectRsp(Port(ph).written);
    Port(ph).written.clear();
    tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
    EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
    return p_scb;
  }
  /* The packets the server sent since the last call. */
  std::vector<Bytes> Sent(tOBX_HANDLE h) {
    FakePort &port = Port(PortOf(h));
    Assembler a;
    a.Feed(port.written);
    port.written.clear();
    std::vector<Bytes> pkts;
    while (auto p = a.Next())
      pkts.push_back(*p);
    return pkts;
  }
  std::vector<uint8_t> Codes(tOBX_HANDLE h) {
    std::vector<uint8_t> codes;
    for (const Bytes &p : Sent(h))
      codes.push_back(p[0]);
    return codes;
  }
  /* A response packet with `n` body bytes. */
  BT_HDR *Body(tOBX_HANDLE h, size_t n, bool end = false) {
    BT_HDR *p = OBX_HdrInit(h, OBX_MAX_MTU + BT_HDR_SIZE);
    Bytes b(n, 0x5A);
    EXPECT_TRUE(OBX_AddBodyHdr(p, b.data(), (UINT16)n, end));
    return p;
  }
};

/* ---- registration ---- */

TEST_F(ObxServer, StartServerChecksItsParameters) {
  struct Case {
    const char *what;
    uint8_t scn, max_sessions, target_len;
    uint16_t psm;
    tOBX_STATUS status;
  };
  const std::vector<Case> cases = {
      {"five sessions", 5, 5, 0, 0, OBX_BAD_PARAMS},
      {"no channel, PSM 0x1001", 0, 1, 0, 0x1001, OBX_SUCCESS},
      {"no channel, PSM 0x1101", 0, 1, 0, 0x1101, OBX_BAD_PARAMS},
      {"no channel, PSM 0x1000", 0, 1, 0, 0x1000, OBX_BAD_PARAMS},
      {"a 17-byte target", 5, 1, 17, 0, OBX_BAD_PARAMS},
      {"a 16-byte target", 5, 1, 16, 0, OBX_SUCCESS},
  };
  for (const Case &c : cases) {
    tOBX_StartParams params{};
    params.scn = c.scn;
    params.psm = c.psm;
    params.max_sessions = c.max_sessions;
    params.p_cback = RecordSrEvent;
    tOBX_TARGET t{};
    t.len = c.target_len;
    params.p_target = c.target_len != 0 ? &t : nullptr;
    tOBX_HANDLE h = 0;
    EXPECT_EQ(OBX_StartServer(&params, &h), c.status) << c.what;
    if (c.status == OBX_SUCCESS) {
      EXPECT_EQ(OBX_StopServer(h), OBX_SUCCESS) << c.what;
    }
  }
  EXPECT_TRUE(zivo::fake::HasTrace("OBX_StartServer bad max_sessions:5 (1-4)"));
  // No sessions asked: one, written back.
  tOBX_StartParams params{};
  params.scn = 5;
  params.p_cback = RecordSrEvent;
  tOBX_HANDLE h = 0;
  ASSERT_EQ(OBX_StartServer(&params, &h), OBX_SUCCESS);
  EXPECT_EQ(params.max_sessions, 1);
  EXPECT_EQ(obx_sr_get_cb(h)->num_sess, 1);
  EXPECT_NE(obx_sr_get_scb(h), nullptr);
  EXPECT_EQ(obx_sr_get_scb(h | 0x100), nullptr);
  EXPECT_EQ(OBX_StopServer(0x0019), OBX_BAD_HANDLE);
}

TEST_F(ObxServer, AFortyByteRealmGoesOutAsItsFirstThirty) {
  Bytes realm(40, 0);
  for (size_t i = 0; i < realm.size(); i++)
    realm[i] = (uint8_t)('a' + i % 26);
  tOBX_StartParams params{};
  params.scn = 5;
  params.mtu = 1000;
  params.p_cback = RecordSrEvent;
  params.authenticate = TRUE;
  params.auth_option = 1;
  params.realm_charset = 0xFF;
  params.p_realm = realm.data();
  params.realm_len = 40;
  tOBX_HANDLE h = 0;
  ASSERT_EQ(OBX_StartServer(&params, &h), OBX_SUCCESS);
  PeerConnects(PortOf(h), peer_addr);
  PeerSends(PortOf(h), ConnectReq(1000));
  std::vector<Bytes> sent = Sent(h);
  ASSERT_EQ(sent.size(), 1u);
  Parsed rsp = Parse(sent[0], Kind::kConnect);
  EXPECT_EQ(rsp.code, kUnauthorized);
  std::vector<Triplet> t = ParseTriplets(rsp.Find(kChallenge)->value);
  ASSERT_EQ(t.size(), 3u);
  Bytes want = {0xFF};
  want.insert(want.end(), realm.begin(), realm.begin() + 30);
  EXPECT_EQ(t[2], (Triplet{2, want}));
  EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_WAIT_AUTH);
  EXPECT_TRUE(sr_events.empty());
}

TEST_F(ObxServer, StopServerClosesSessionsAndRemovesEveryPort) {
  tOBX_StartParams params{};
  params.scn = 5;
  params.mtu = 1000;
  params.max_sessions = 2;
  params.p_cback = RecordSrEvent;
  tOBX_HANDLE h = 0;
  ASSERT_EQ(OBX_StartServer(&params, &h), OBX_SUCCESS);
  Client client(1000);
  Connected(h, client);  // the second session now listens
  uint16_t first = PortOf(h);
  uint16_t second = obx_sr_get_scb(h | 0x100)->ll_cb.port.port_handle;
  ASSERT_NE(second, 0);
  ASSERT_EQ(OBX_StopServer(h), OBX_SUCCESS);
  EXPECT_EQ(Port(first).removed, 1);  // the connection closed
  for (uint16_t ph : {first, second}) {
    EXPECT_TRUE(Port(ph).server_removed) << ph;
    EXPECT_FALSE(Port(ph).in_use) << ph;
  }
  EXPECT_EQ(obx_port_handle_2cb(first), nullptr);
  for (const tOBX_SR_SESS_CB &s : obx_cb.sr_sess)
    EXPECT_EQ(s.ll_cb.comm.handle, 0);
  EXPECT_EQ(obx_sr_get_cb(h), nullptr);
  EXPECT_EQ(OBX_StopServer(h), OBX_BAD_HANDLE);
  EXPECT_EQ(OBX_PutRsp(h, OBX_RSP_OK, nullptr), OBX_BAD_HANDLE);
  // Its slot and blocks serve the next server.
  EXPECT_EQ(Start(), h);
}

/* RFCOMM hands out every port handle up to its last (it takes them in turn): a server on the
 * last one starts and is reached through it. */
TEST_F(ObxServer, AServerOnTheLastRfcommPortWorks) {
  for (uint16_t i = 0; i + 1 < MAX_RFC_PORTS; i++)
    ports.port[i].in_use = true;
  tOBX_HANDLE h = Start();
  ASSERT_NE(h, 0);
  ASSERT_EQ(PortOf(h), MAX_RFC_PORTS);
  Client client(OBX_MAX_MTU);
  Connected(h, client);
  EXPECT_EQ(OBX_StopServer(h), OBX_SUCCESS);
  for (uint16_t i = 0; i + 1 < MAX_RFC_PORTS; i++)
    ports.port[i].in_use = false;
}

/* ---- Connect ---- */

TEST_F(ObxServer, ConnectTargetAndConnectionIdChecks) {
  struct Case {
    const char *what;
    Bytes server_target;
    bool any;
    uint16_t mtu;
    std::vector<Bytes> hdrs;
    uint32_t sess_cid;
    uint8_t code; /* 0: reported, accepted by the profile */
  };
  const Bytes other(16, 0x11);
  const std::vector<Case> cases = {
      {"no target, MTU 200", {}, false, 200, {}, 0, kForbidden},
      {"no target, MTU 0 reads 255", {}, false, 0, {}, 0, 0},
      {"no target, a Target", {}, false, 1000, {HdrBytes(kTarget, kFtpTarget)}, 0, 0xD3},
      {"no target, Connection Id and Target",
       {},
       false,
       1000,
       {Hdr4(kConnectionId, 1), HdrBytes(kTarget, kFtpTarget)},
       0,
       kBadRequest},
      {"no target, a Connection Id", {}, false, 1000, {Hdr4(kConnectionId, 1)}, 0, 0xD3},
      {"target, the same Target", kFtpTarget, false, 1000, {HdrBytes(kTarget, kFtpTarget)}, 0, 0},
      {"target, another Target", kFtpTarget, false, 1000, {HdrBytes(kTarget, other)}, 0, 0xD3},
      {"target, no Target", kFtpTarget, false, 1000, {}, 0, 0xD3},
      {"target, a shorter Target",
       kFtpTarget,
       false,
       1000,
       {HdrBytes(kTarget, Bytes(kFtpTarget.begin(), kFtpTarget.begin() + 15))},
       0,
       0xD3},
      {"target, Connection Id and Target",
       kFtpTarget,
       false,
       1000,
       {Hdr4(kConnectionId, 7), HdrBytes(kTarget, kFtpTarget)},
       7,
       kBadRequest},
      {"target, the session's Connection Id",
       kFtpTarget,
       false,
       1000,
       {Hdr4(kConnectionId, 7)},
       7,
       0},
      {"any target, a Target", {}, true, 1000, {HdrBytes(kTarget, other)}, 0, 0},
      {"any target, none", {}, true, 1000, {}, 0, 0},
      {"any target, the session's Connection Id", {}, true, 1000, {Hdr4(kConnectionId, 9)}, 9, 0},
      {"any target, another Connection Id", {}, true, 1000, {Hdr4(kConnectionId, 8)}, 9, 0xD3},
  };
  for (const Case &c : cases) {
    tOBX_HANDLE h = Start(c.server_target, c.any);
    tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
    PeerConnects(PortOf(h), peer_addr);
    p_scb->conn_id = c.sess_cid;
    sr_events.clear();
    sr_params.clear();
    sr_pkt_bytes.clear();
    Bytes connect = ConnectReq(c.mtu, c.hdrs);
    PeerSends(PortOf(h), connect);
    if (c.code != 0) {
      // Refused: the Connect itself goes back with its first byte changed.
      std::vector<Bytes> sent = Sent(h);
      ASSERT_EQ(sent.size(), 1u) << c.what;
      Bytes want = connect;
      want[0] = c.code;
      EXPECT_EQ(sent[0], want) << c.what;
      EXPECT_TRUE(sr_events.empty()) << c.what;
      EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED) << c.what;
    } else {
      ASSERT_EQ(sr_events.size(), 1u) << c.what;
      EXPECT_EQ(sr_events[0].second, OBX_CONNECT_REQ_EVT) << c.what;
      EXPECT_EQ(sr_pkt_bytes[0], connect) << c.what;
      EXPECT_EQ(p_scb->state, OBX_SS_CONN_INDICATED) << c.what;
      EXPECT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
      std::vector<Bytes> sent = Sent(h);
      ASSERT_EQ(sent.size(), 1u) << c.what;
      Parsed rsp = Parse(sent[0], Kind::kConnect);
      EXPECT_TRUE(rsp.valid) << c.what;
      EXPECT_EQ(rsp.code, kOk) << c.what;
      // Who only from a server with its own target.
      EXPECT_EQ(rsp.Find(kWho) != nullptr, !c.server_target.empty()) << c.what;
      EXPECT_EQ(rsp.Find(kConnectionId) != nullptr, !c.server_target.empty() || c.any) << c.what;
      EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED) << c.what;
    }
    obx_sr_free_cb(h);
    ResetPorts();
  }
}

TEST_F(ObxServer, TheFirstConnectToAFileServerIsAnsweredByteForByte) {
  tOBX_HANDLE h = Start(kFtpTarget);
  PeerConnects(PortOf(h), peer_addr);
  PeerSends(PortOf(h), ConnectReq(8192, {HdrBytes(kTarget, kFtpTarget)}));
  ASSERT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  Bytes want = {0xA0, 0x00, 0x1F, 0x10, 0x00, 0x1F, 0xD9, 0xCB,
                0x00, 0x00, 0x00, 0x02, 0x4A, 0x00, 0x13};
  want.insert(want.end(), kFtpTarget.begin(), kFtpTarget.end());
  EXPECT_EQ(Port(PortOf(h)).written, want);
  // The profile's own Who is kept, not doubled.
  Port(PortOf(h)).written.clear();
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  p_scb->state = OBX_SS_CONN_INDICATED;
  BT_HDR *p = OBX_HdrInit(h, 100);
  UINT8 who[2] = {1, 2};
  OBX_AddWhoHdr(p, who, 2);
  ASSERT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, p), OBX_SUCCESS);
  Parsed rsp = Parse(Port(PortOf(h)).written, Kind::kConnect);
  EXPECT_EQ(rsp.Ids(), (std::vector<uint8_t>{kConnectionId, kWho}));
  EXPECT_EQ(rsp.Find(kWho)->value, (Bytes{1, 2}));
  EXPECT_EQ(OBX_ConnectRsp(0x0319, OBX_RSP_OK, nullptr), OBX_BAD_HANDLE);
  EXPECT_TRUE(zivo::fake::HasTrace("OBX_ConnectRsp Bad Handle: 0x319"));
}

TEST_F(ObxServer, APartlySentConnectResponseEntersConnectedWhenItsRestHasGone) {
  tOBX_HANDLE h = Start(kFtpTarget);
  uint16_t ph = PortOf(h);
  PeerConnects(ph, peer_addr);
  PeerSends(ph, ConnectReq(8192, {HdrBytes(kTarget, kFtpTarget)}));
  Port(ph).write_limit = 10;
  ASSERT_EQ(OBX_ConnectRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  EXPECT_EQ(p_scb->state, OBX_SS_PARTIAL_SENT);
  // A Disconnect meanwhile waits for the rest.
  Client client;
  client.OnConnectRsp(obxpeer::ConnectRsp(kOk, 8192, {Hdr4(kConnectionId, 2)}));
  PeerSends(ph, client.Disconnect());
  EXPECT_EQ(sr_events.size(), 1u);
  PortEvent(ph, PORT_EV_FLOW | PORT_EV_FLOW_ON);
  EXPECT_EQ(Parse(Port(ph).written, Kind::kConnect).code, kOk);
  EXPECT_EQ(Port(ph).written.size(), 31u);
  ASSERT_EQ(sr_events.size(), 2u);
  EXPECT_EQ(sr_events[1].second, OBX_DISCONNECT_REQ_EVT);
  EXPECT_EQ(p_scb->state, OBX_SS_DISCNT_INDICATED);
  EXPECT_EQ(p_scb->prev_state, OBX_SS_CONNECTED);
}

/* ---- operations ---- */

TEST_F(ObxServer, RequestsTheStateDoesNotAllow) {
  Client client;
  tOBX_HANDLE h = Start();
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  PeerConnects(PortOf(h), peer_addr);
  // Not connected: a Put is refused, a Disconnect answered OK, neither reported.
  PeerSends(PortOf(h), client.Put(true, {HdrText(kName, "x")}));
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{0xD3}));
  EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED);
  PeerSends(PortOf(h), client.Disconnect());
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kOk}));
  EXPECT_EQ(p_scb->state, OBX_SS_DISCNT_INDICATED);
  EXPECT_TRUE(sr_events.empty());
  // A Session request: this server has no reliable sessions.
  p_scb->state = OBX_SS_NOT_CONNECTED;
  PeerSends(PortOf(h), Request(kSession, {HdrTriplets(0x52, {{5, {0}}})}));
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{0xD1}));
  EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED);
  EXPECT_TRUE(sr_events.empty());

  // Connected: an Abort outside an operation is refused, the state kept.
  Connected(h, client);
  PeerSends(PortOf(h), client.Abort());
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{0xD3}));
  EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
  // A Put carrying a challenge: Bad Request, not reported.
  size_t n = sr_events.size();
  PeerSends(PortOf(h), client.Put(true, {Challenge(Bytes(16, 1)), HdrBytes(kEndOfBody, {1})}));
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kBadRequest}));
  EXPECT_EQ(sr_events.size(), n);
  EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
  // A Put while a SetPath answer is owed: the transport closes, nothing reported.
  PeerSends(PortOf(h), client.SetPath(0x02, {HdrText(kName, "d")}));
  EXPECT_EQ(sr_events.back().second, OBX_SETPATH_REQ_EVT);
  n = sr_events.size();
  PeerSends(PortOf(h), client.Put(true, {HdrBytes(kEndOfBody, {1})}));
  EXPECT_EQ(Port(PortOf(h)).removed, 1);
  EXPECT_TRUE(Sent(h).empty());
  EXPECT_EQ(sr_events.size(), n);
  EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED);
  // The closure reaches the profile once the transport reports it.
  Port(PortOf(h)).mgmt_cb(PORT_ERR_PEER_CONNECTION, PortOf(h));
  RunStack();
  EXPECT_EQ(sr_events.back().second, OBX_CLOSE_IND_EVT);
  EXPECT_EQ(p_scb->ll_cb.comm.tx_mtu, 0);
}

TEST_F(ObxServer, ANonFinalGetIsCollectedIntoOneRequest) {
  Client client;
  tOBX_HANDLE h = Start(kFtpTarget);
  tOBX_SR_SESS_CB *p_scb = Connected(h, client, {HdrBytes(kTarget, kFtpTarget)});
  size_t n = sr_events.size();
  PeerSends(PortOf(h), client.Get(false, {HdrText(kName, "a")}));
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kContinue}));
  PeerSends(PortOf(h), client.Get(false, {HdrBytes(kAppParams, {1, 1, 9})}));
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kContinue}));
  EXPECT_EQ(sr_events.size(), n);
  PeerSends(PortOf(h), client.Get(true, {HdrBytes(kType, {'x', 0})}));
  EXPECT_TRUE(Sent(h).empty());
  ASSERT_EQ(sr_events.size(), n + 1);
  EXPECT_EQ(sr_events.back().second, OBX_GET_REQ_EVT);
  EXPECT_TRUE(sr_params.back().get.final);
  // One request: the first packet's opcode and Connection Id, every packet's other headers.
  Parsed merged = Parse(sr_pkt_bytes.back());
  EXPECT_TRUE(merged.valid);
  EXPECT_EQ(merged.code, 0x03);
  EXPECT_EQ(merged.Ids(), (std::vector<uint8_t>{kConnectionId, kName, kAppParams, kType}));
  EXPECT_EQ(p_scb->state, OBX_SS_GET_INDICATED);
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_OK, Body(h, 10, true)), OBX_SUCCESS);
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kOk}));
  EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
}

TEST_F(ObxServer, ACollectedGetThatCannotBeHeldWholeIsRefused) {
  struct Case {
    const char *what;
    size_t first, second; /* bytes of each packet's header */
    bool pool4_empty;
    uint8_t code;
  };
  const std::vector<Case> cases = {
      {"too large together", 1000, 8000, false, 0xCD},
      {"no buffer to grow into", 3000, 1500, true, 0xD0},
  };
  for (const Case &c : cases) {
    Client client;
    if (c.pool4_empty)
      zivo::fake::SetPoolLimit(GKI_POOL_ID_4, 0);  // packets arrive in 4096-byte buffers
    tOBX_HANDLE h = Start();
    tOBX_SR_SESS_CB *p_scb = Connected(h, client);
    size_t n = sr_events.size();
    PeerSends(PortOf(h), client.Get(false, {HdrBytes(kAppParams, Bytes(c.first, 1))}));
    EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kContinue})) << c.what;
    PeerSends(PortOf(h), client.Get(false, {HdrBytes(kAppParams, Bytes(c.second, 2))}));
    zivo::fake::SetPoolLimit(GKI_POOL_ID_4, -1);
    EXPECT_EQ(Codes(h), (std::vector<uint8_t>{c.code})) << c.what;
    EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED) << c.what;
    EXPECT_EQ(p_scb->p_saved_msg, nullptr) << c.what;
    // What follows is a request of its own, never appended to the lost one.
    PeerSends(PortOf(h), client.Get(true, {HdrText(kName, "b")}));
    ASSERT_EQ(sr_events.size(), n + 1) << c.what;
    EXPECT_EQ(Parse(sr_pkt_bytes.back()).Ids(), (std::vector<uint8_t>{kName})) << c.what;
    obx_sr_free_cb(h);
    ResetPorts();
  }
}

TEST_F(ObxServer, AnAbortDuringAnUnansweredPutGetsTheContinueFirst) {
  Client client;
  tOBX_HANDLE h = Start(kFtpTarget);
  tOBX_SR_SESS_CB *p_scb = Connected(h, client, {HdrBytes(kTarget, kFtpTarget)});
  PeerSends(PortOf(h), client.Put(false, {HdrText(kName, "f"), HdrBytes(kBody, {1, 2})}));
  EXPECT_EQ(sr_events.back().second, OBX_PUT_REQ_EVT);
  PeerSends(PortOf(h), client.Abort());
  EXPECT_EQ(sr_events.back().second, OBX_ABORT_REQ_EVT);
  EXPECT_EQ(p_scb->state, OBX_SS_ABORT_INDICATED);
  ASSERT_EQ(OBX_AbortRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  std::vector<Bytes> sent = Sent(h);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x90, 0x00, 0x08, 0xCB, 0, 0, 0, 2}));
  EXPECT_EQ(sent[1][0], kOk);
  EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
  // Answered before the Abort: only the Abort response follows; a late answer is dropped.
  PeerSends(PortOf(h), client.Put(false, {HdrText(kName, "g"), HdrBytes(kBody, {1})}));
  ASSERT_EQ(OBX_PutRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  PeerSends(PortOf(h), client.Put(false, {HdrBytes(kBody, {2})}));
  PeerSends(PortOf(h), client.Abort());
  ASSERT_EQ(OBX_PutRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  ASSERT_EQ(OBX_PutRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  EXPECT_TRUE(zivo::fake::HasTrace("OBX is not waiting for a rsp API!!"));
  ASSERT_EQ(OBX_AbortRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kContinue, kContinue, kOk}));
}

TEST_F(ObxServer, AnAbortWhileAGetResponseIsPartlySentIsReportedAfterIt) {
  Client client;
  tOBX_HANDLE h = Start();
  tOBX_SR_SESS_CB *p_scb = Connected(h, client);
  uint16_t ph = PortOf(h);
  PeerSends(ph, client.Get(true, {HdrText(kName, "big")}));
  Port(ph).write_limit = 100;
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, Body(h, 4000)), OBX_SUCCESS);
  EXPECT_EQ(p_scb->state, OBX_SS_PARTIAL_SENT);
  size_t n = sr_events.size();
  PeerSends(ph, client.Abort());
  EXPECT_EQ(sr_events.size(), n);
  PortEvent(ph, PORT_EV_FLOW | PORT_EV_FLOW_ON);
  std::vector<Bytes> sent = Sent(h);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 4006u);
  ASSERT_EQ(sr_events.size(), n + 1);
  EXPECT_EQ(sr_events.back().second, OBX_ABORT_REQ_EVT);
  EXPECT_EQ(p_scb->state, OBX_SS_ABORT_INDICATED);
  // Any other request meanwhile closes the transport.
  ASSERT_EQ(OBX_AbortRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  PeerSends(ph, client.Get(true, {HdrText(kName, "big")}));
  Port(ph).write_limit = 100;
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, Body(h, 4000)), OBX_SUCCESS);
  PeerSends(ph, client.Get(true, {}));
  EXPECT_EQ(Port(ph).removed, 1);
  EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED);
}

/* ---- single response mode ---- */

TEST_F(ObxServer, ASingleResponseModePutIsAnsweredOnceEngaged) {
  Client client;
  tOBX_HANDLE h = Start({}, false, true);
  tOBX_SR_SESS_CB *p_scb = Connected(h, client);
  PeerSends(PortOf(h), client.Put(false, {HdrText(kName, "s"), Hdr1(kSrm, 1)}));
  EXPECT_EQ(p_scb->state, OBX_SS_PUT_SRM);
  ASSERT_EQ(OBX_PutRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Sent(h), (std::vector<Bytes>{{0x90, 0x00, 0x05, 0x97, 0x01}}));
  EXPECT_TRUE(p_scb->srm & OBX_SRM_ENGAGE);
  size_t n = sr_events.size();
  for (int i = 0; i < 3; i++) {
    PeerSends(PortOf(h), client.Put(false, {HdrBytes(kBody, Bytes(100, (uint8_t)i))}));
    ASSERT_EQ(OBX_PutRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  }
  EXPECT_EQ(sr_events.size(), n + 3);
  EXPECT_TRUE(Sent(h).empty());  // streamed: the client waits for no answer
  PeerSends(PortOf(h), client.Put(true, {HdrBytes(kEndOfBody, {9})}));
  ASSERT_EQ(OBX_PutRsp(h, OBX_RSP_OK, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kOk}));
  EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
  EXPECT_EQ(p_scb->srm, OBX_SRM_ENABLE);

  // Refused mid-stream: the refusal goes out, the body-only Puts behind it are dropped.
  PeerSends(PortOf(h), client.Put(false, {HdrText(kName, "t"), Hdr1(kSrm, 1)}));
  ASSERT_EQ(OBX_PutRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  PeerSends(PortOf(h), client.Put(false, {HdrBytes(kBody, {1})}));
  ASSERT_EQ(OBX_PutRsp(h, OBX_RSP_FORBIDDEN, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kContinue, kForbidden}));
  n = sr_events.size();
  PeerSends(PortOf(h), client.Put(false, {HdrBytes(kBody, {2})}));
  PeerSends(PortOf(h), client.Put(true, {HdrBytes(kEndOfBody, {3})}));
  EXPECT_EQ(sr_events.size(), n);
  EXPECT_TRUE(Sent(h).empty());
  // The next other request is served.
  PeerSends(PortOf(h), client.Get(true, {HdrText(kName, "u")}));
  EXPECT_EQ(sr_events.size(), n + 1);
  EXPECT_EQ(p_scb->srm, OBX_SRM_ENABLE);
}

TEST_F(ObxServer, ASingleResponseModeGetAsksTheProfileForEachPart) {
  Client client;
  tOBX_HANDLE h = Start({}, false, true);
  tOBX_SR_SESS_CB *p_scb = Connected(h, client);
  PeerSends(PortOf(h), client.Get(true, {HdrText(kName, "g")}, true));
  EXPECT_EQ(p_scb->state, OBX_SS_GET_SRM);
  size_t n = sr_events.size();
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, Body(h, 100)), OBX_SUCCESS);
  // Sent, then at once the next part is asked for with a null packet.
  std::vector<Bytes> sent = Sent(h);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Parse(sent[0]).Ids(), (std::vector<uint8_t>{kSrm, kBody}));
  ASSERT_EQ(sr_events.size(), n + 1);
  EXPECT_EQ(sr_events.back().second, OBX_GET_REQ_EVT);
  EXPECT_TRUE(sr_pkt_bytes.back().empty());
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, Body(h, 100)), OBX_SUCCESS);
  EXPECT_EQ(sr_events.size(), n + 2);
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_OK, Body(h, 10, true)), OBX_SUCCESS);
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kContinue, kOk}));
  EXPECT_EQ(sr_events.size(), n + 2);
  EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
  EXPECT_EQ(p_scb->srm, OBX_SRM_ENABLE);

  // A profile that answers each request for the next part at once: the parts follow one
  // another inside its answers and the operation still ends in CONNECTED.
  answers = {OBX_RSP_CONTINUE, OBX_RSP_CONTINUE, OBX_RSP_OK};
  PeerSends(PortOf(h), client.Get(true, {HdrText(kName, "h")}, true));
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kContinue, kContinue, kOk}));
  EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
  EXPECT_EQ(p_scb->srm, OBX_SRM_ENABLE);

  // The client asks to wait: SRM 1 goes out without engaging; each Get is reported.
  n = sr_events.size();
  PeerSends(PortOf(h), client.Get(true, {HdrText(kName, "w")}, true, true));
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Sent(h), (std::vector<Bytes>{{0x90, 0x00, 0x05, 0x97, 0x01}}));
  EXPECT_FALSE(p_scb->srm & OBX_SRM_ENGAGE);
  EXPECT_EQ(sr_events.size(), n + 1);
  PeerSends(PortOf(h), client.Get(true, {Hdr1(kSrmParam, 1)}));
  EXPECT_EQ(sr_events.size(), n + 2);
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  EXPECT_FALSE(p_scb->srm & OBX_SRM_ENGAGE);
  // It stops waiting: the next response engages, and the parts flow.
  PeerSends(PortOf(h), client.Get(true, {}));
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  EXPECT_TRUE(zivo::fake::HasTrace("SRM is engaged after peer cleared wait flag"));
  EXPECT_TRUE(p_scb->srm & OBX_SRM_ENGAGE);
  EXPECT_EQ(sr_events.back().second, OBX_GET_REQ_EVT);
  EXPECT_TRUE(sr_pkt_bytes.back().empty());
}

// Each Continue of a streamed Get asks the profile for the next part once: the peer's flow
// turning on while the ask is unanswered asks nothing more, neither after a whole send nor
// after the rest of a partly sent one, nor while the client asks to wait.
TEST_F(ObxServer, AStreamedGetAsksOncePerContinueWhateverTheFlowEvents) {
  Client client;
  tOBX_HANDLE h = Start({}, false, true);
  tOBX_SR_SESS_CB *p_scb = Connected(h, client);
  uint16_t ph = PortOf(h);
  auto asks = [&] {
    size_t n = 0;
    for (size_t i = 0; i < sr_events.size(); i++)
      n += sr_events[i].second == OBX_GET_REQ_EVT && sr_pkt_bytes[i].empty();
    return n;
  };
  PeerSends(ph, client.Get(true, {HdrText(kName, "g")}, true));
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, Body(h, 100)), OBX_SUCCESS);
  EXPECT_EQ(asks(), 1u);
  PortEvent(ph, PORT_EV_FLOW | PORT_EV_FLOW_ON);
  EXPECT_EQ(asks(), 1u);
  // A response sent in parts: the ask follows its rest, once.
  Port(ph).write_limit = 50;
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, Body(h, 100)), OBX_SUCCESS);
  EXPECT_EQ(p_scb->state, OBX_SS_PARTIAL_SENT);
  EXPECT_EQ(asks(), 1u);
  PortEvent(ph, PORT_EV_FLOW | PORT_EV_FLOW_ON);
  EXPECT_EQ(p_scb->state, OBX_SS_GET_SRM);
  EXPECT_EQ(asks(), 2u);
  PortEvent(ph, PORT_EV_FLOW | PORT_EV_FLOW_ON);
  EXPECT_EQ(asks(), 2u);
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_OK, Body(h, 10, true)), OBX_SUCCESS);
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kContinue, kContinue, kOk}));
  EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);

  // The client asks to wait: its next Get is reported, and a flow event asks nothing.
  PeerSends(ph, client.Get(true, {HdrText(kName, "w")}, true, true));
  size_t n = sr_events.size();
  ASSERT_EQ(OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr), OBX_SUCCESS);
  PortEvent(ph, PORT_EV_FLOW | PORT_EV_FLOW_ON);
  EXPECT_EQ(sr_events.size(), n);
}

// RFCOMM reports the end of a link on the port's event callback and again on its management
// callback, and the engine that drops a link itself tells the machine at once: whichever way a
// link ends, the machine learns it once and the profile gets one close.
TEST_F(ObxServer, AnEndedLinkReachesTheMachineOnce) {
  Client client;
  tOBX_HANDLE h = Start();
  uint16_t ph = PortOf(h);
  auto closes = [] {
    return std::count(ssm_log.events.begin(), ssm_log.events.end(), OBX_PORT_CLOSE_SEVT);
  };
  auto close_inds = [&] {
    return std::count_if(sr_events.begin(), sr_events.end(),
                         [](const auto &e) { return e.second == OBX_CLOSE_IND_EVT; });
  };
  /* What RFCOMM reports when a connected port closes. */
  auto rfcomm_reports_close = [&] {
    Port(ph).connected = false;
    Port(ph).event_cb(PORT_EV_CONNECT_ERR, ph);
    Port(ph).mgmt_cb(PORT_CLOSED, ph);
    RunStack();
  };
  struct Case {
    const char *what;
    std::function<void()> end;
  };
  const std::vector<Case> cases = {
      {"the peer leaves", [&] { rfcomm_reports_close(); }},
      {"a bad length drops the link",
       [&] {
         PeerSends(ph, {0x82, 0x00, 0x04, 0x48});
         EXPECT_EQ(Port(ph).removed, 1);
         rfcomm_reports_close();
       }},
  };
  for (const Case &c : cases) {
    Port(ph).removed = 0;
    tOBX_SR_SESS_CB *p_scb = Connected(h, client);
    ssm_log = SsmLog();
    size_t before = (size_t)close_inds();
    c.end();
    EXPECT_EQ(closes(), 1) << c.what;
    EXPECT_EQ((size_t)close_inds(), before + 1) << c.what;
    EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED) << c.what;
  }
}

// A link's end is never lost to dry pools, and a link the server did not see end is ended before
// the next one starts: either way the profile gets its close, and the next peer's Put without a
// Connect is refused, never reported as a request of the old session.
TEST_F(ObxServer, TheNextLinkStartsAFreshSessionWhateverTheLastOnesEnd) {
  struct Case {
    const char *what;
    bool pools_dry; /* the peer leaves while the pools are dry */
    bool reported;  /* RFCOMM reports the end (else the next link comes with no end seen) */
  };
  for (const Case &c : {Case{"the peer leaves while the pools are dry", true, true},
                        Case{"a link whose end was never seen", false, false}}) {
    SCOPED_TRACE(c.what);
    Client client;
    tOBX_HANDLE h = Start();
    uint16_t ph = PortOf(h);
    Connected(h, client);
    sr_events.clear();
    {
      zivo::fake::PoolDrain drain;
      if (c.pools_dry)
        drain.Hold();
      if (c.reported) {
        Port(ph).connected = false;
        Port(ph).event_cb(PORT_EV_CONNECT_ERR, ph);
        Port(ph).mgmt_cb(PORT_CLOSED, ph);
      }
    }
    RunStack();
    if (c.reported) {
      ASSERT_EQ(sr_events.size(), 1u);
      EXPECT_EQ(sr_events[0].second, OBX_CLOSE_IND_EVT);
    }

    BD_ADDR other = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
    PeerConnects(ph, other);
    Client next;
    PeerSends(ph, next.Put(true, {HdrText(kName, "x.txt"), HdrBytes(kEndOfBody, {1, 2})}));
    std::vector<tOBX_EVENT> seen;
    for (const auto &e : sr_events)
      seen.push_back(e.second);
    EXPECT_EQ(seen, (std::vector<tOBX_EVENT>{OBX_CLOSE_IND_EVT}));
    std::vector<uint8_t> codes = Codes(h);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_GE(codes[0], kBadRequest);
    EXPECT_EQ(obx_sr_get_scb(h)->state, OBX_SS_NOT_CONNECTED);
    obx_sr_free_cb(h);
    ResetPorts();
    sr_events.clear();
  }
}

/* ---- timers ---- */

TEST_F(ObxServer, APeerThatNeverConnectsAndOneThatNeverClosesAreDisconnected) {
  Client client;
  tOBX_HANDLE h = Start();
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  uint16_t ph = PortOf(h);
  PeerConnects(ph, peer_addr);
  EXPECT_EQ(btu_remaining_time(&p_scb->ll_cb.comm.tle), 60u);
  obx_sr_timeout(&p_scb->ll_cb.comm.tle);
  EXPECT_EQ(Port(ph).removed, 1);
  EXPECT_EQ(sr_events.back().second, OBX_TIMEOUT_EVT);

  // Disconnect answered: 5 s for the peer to close, then the server does.
  ResetPorts();
  obx_sr_free_cb(h);
  h = Start();
  p_scb = Connected(h, client);
  ph = PortOf(h);
  PeerSends(ph, client.Disconnect());
  EXPECT_EQ(sr_events.back().second, OBX_DISCONNECT_REQ_EVT);
  OBX_DisconnectRsp(h, OBX_RSP_OK, nullptr);
  EXPECT_EQ(Codes(h), (std::vector<uint8_t>{kOk}));
  EXPECT_EQ(p_scb->state, OBX_SS_WAIT_CLOSE);
  EXPECT_EQ(p_scb->conn_id, 0u);
  EXPECT_EQ(btu_remaining_time(&p_scb->ll_cb.comm.tle), 5u);
  obx_sr_timeout(&p_scb->ll_cb.comm.tle);
  EXPECT_EQ(Port(ph).removed, 1);
  EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED);
}

// A refused Connect, whether the engine refuses it (another target) or the profile does, leaves
// a peer that stays silent on the channel no longer than one that never connects: the channel
// closes on the time-out, and the session takes the next peer.
TEST_F(ObxServer, ARefusedSessionsChannelClosesOnTheTimeOut) {
  for (bool by_engine : {true, false}) {
    SCOPED_TRACE(by_engine ? "refused by the engine" : "refused by the profile");
    tOBX_HANDLE h = Start(kFtpTarget);
    tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
    uint16_t ph = PortOf(h);
    PeerConnects(ph, peer_addr);
    PeerSends(ph, ConnectReq(8192, {HdrBytes(kTarget, by_engine ? Bytes(16, 1) : kFtpTarget)}));
    if (!by_engine) {
      ASSERT_EQ(OBX_ConnectRsp(h, OBX_RSP_FORBIDDEN, nullptr), OBX_SUCCESS);
    }
    EXPECT_EQ(Codes(h), (std::vector<uint8_t>{by_engine ? (uint8_t)0xD3 : kForbidden}));
    EXPECT_EQ(p_scb->state, OBX_SS_NOT_CONNECTED);
    EXPECT_EQ(btu_remaining_time(&p_scb->ll_cb.comm.tle), 60u);
    obx_sr_timeout(&p_scb->ll_cb.comm.tle);
    EXPECT_EQ(Port(ph).removed, 1);
    Port(ph).mgmt_cb(PORT_CLOSED, ph);
    RunStack();
    Client next;
    Connected(h, next, {HdrBytes(kTarget, kFtpTarget)});
    obx_sr_free_cb(h);
    ResetPorts();
  }
}

}  // namespace
