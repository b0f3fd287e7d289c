// The OBEX client: the requests on the wire, what the client machine reports, sends, keeps or
// refuses, single response mode for Put and Get, and the response timer. Driven over the fake
// port pair with the OBEX peer's builders; what the client sends is read back from the port.
#include <cstring>

#include "obx_fakes.h"
#include "pool_drain.h"
#include "stack/btu/btu.h"

using namespace obxtest;
using namespace obxpeer;

namespace {

const Bytes kClientFtpTarget = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

class ObxClient : public ObxFixture {
 protected:
  /* A client connected over RFCOMM channel 3 (single response mode allowed when `srm`), the
   * server's connection id 0x77. */
  tOBX_HANDLE Connected(bool srm = false) {
    tOBX_HANDLE h = 0;
    EXPECT_EQ(OBX_AllocSession(nullptr, 3, nullptr, RecordClEvent, &h), OBX_SUCCESS);
    EXPECT_EQ(OBX_CreateSession(peer_addr, OBX_MAX_MTU, srm, 0, h, nullptr), OBX_SUCCESS);
    PeerSends(PortOf(h), obxpeer::ConnectRsp(kOk, 4000, {Hdr4(kConnectionId, 0x77)}));
    EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECTED);
    Sent(h);
    cl_events.clear();
    return h;
  }
  uint16_t PortOf(tOBX_HANDLE h) { return obx_cl_get_cb(h)->ll_cb.port.port_handle; }
  /* The packets the client sent since the last call. */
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
  BT_HDR *Pkt(tOBX_HANDLE h, const std::vector<Bytes> &hdrs) {
    BT_HDR *p = OBX_HdrInit(h, 1000);
    for (const Bytes &b : hdrs) {
      memcpy(OBX_PKT_DATA(p) + p->len, b.data(), b.size());
      p->len = (UINT16)(p->len + b.size());
      p->layer_specific = (UINT16)(p->layer_specific - b.size());
    }
    return p;
  }
  /* The port closes under the client. */
  void PortCloses(tOBX_HANDLE h) {
    uint16_t ph = PortOf(h);
    Port(ph).mgmt_cb(PORT_ERR_PEER_CONNECTION, ph);
    RunStack();
  }
};

/* ---- requests ---- */

TEST_F(ObxClient, AFolderBrowsingConnectOnTheWire) {
  tOBX_HANDLE h = 0;
  BT_HDR *p = OBX_HdrInit(OBX_HANDLE_NULL, 300);
  OBX_AddTargetHdr(p, (UINT8 *)kClientFtpTarget.data(), 16);
  ASSERT_EQ(OBX_ConnectReq(peer_addr, 3, OBX_MAX_MTU, RecordClEvent, &h, p), OBX_SUCCESS);
  EXPECT_EQ(h, 0x81);
  EXPECT_EQ(ports.port[0].scn, 3);
  Bytes want = {0x80, 0x00, 0x1A, 0x10, 0x00, 0x1F, 0xD9, 0x46, 0x00, 0x13};
  want.insert(want.end(), kClientFtpTarget.begin(), kClientFtpTarget.end());
  EXPECT_EQ(Sent(h), std::vector<Bytes>{want});
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECT_REQ_SENT);
  // The server's answer: connection id and MTU taken, reported with the packet.
  Bytes rsp =
      obxpeer::ConnectRsp(kOk, 1000, {Hdr4(kConnectionId, 5), HdrBytes(kWho, kClientFtpTarget)});
  PeerSends(PortOf(h), rsp);
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_CONNECT_RSP_EVT});
  EXPECT_EQ(cl_events[0].code, OBX_RSP_OK);
  EXPECT_EQ(cl_events[0].param.conn.mtu, 1000);
  EXPECT_EQ(cl_events[0].param.conn.handle, h);
  EXPECT_EQ(cl_events[0].pkt, rsp);
  EXPECT_EQ(obx_cl_get_cb(h)->conn_id, 5u);
  EXPECT_EQ(OBX_HandleToMtu(h), 1000);
}

TEST_F(ObxClient, RequestsCarryTheEnginesHeaders) {
  tOBX_HANDLE h = Connected(true);
  Bytes cid = Hdr4(kConnectionId, 0x77);
  // With SRM allowed a Put of nothing but End of Body is a left-over: refused, nothing sent.
  EXPECT_EQ(OBX_PutReq(h, TRUE, Pkt(h, {HdrBytes(kEndOfBody, {})})), OBX_BAD_PARAMS);
  EXPECT_EQ(OBX_PutReq(h, TRUE, nullptr), OBX_BAD_PARAMS);
  EXPECT_TRUE(zivo::fake::HasTrace("it is left-over, drop it"));
  EXPECT_TRUE(Sent(h).empty());
  // With a Name it goes, asking for SRM.
  Bytes name = HdrText(kName, "a");
  ASSERT_EQ(OBX_PutReq(h, FALSE, Pkt(h, {name, HdrBytes(kBody, {1})})), OBX_SUCCESS);
  EXPECT_EQ(Sent(h),
            std::vector<Bytes>{Request(kPut, {cid, Hdr1(kSrm, 1), name, HdrBytes(kBody, {1})})});
  EXPECT_EQ(obx_cl_get_cb(h)->srm, 0x45);
  // A second request while the first is unanswered is refused and freed.
  EXPECT_EQ(OBX_GetReq(h, TRUE, Pkt(h, {name})), OBX_BAD_HANDLE);
  EXPECT_TRUE(zivo::fake::HasTrace("Ignore event GET_R(4) in state PUT_RS(11)"));
  PeerSends(PortOf(h), Response(kContinue));
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_PUT_TRANSACTION);
  // An Abort always names the connection.
  ASSERT_EQ(OBX_AbortReq(h, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Sent(h), std::vector<Bytes>{Request(kAbort, {cid})});
  PeerSends(PortOf(h), Response(kOk));
  EXPECT_EQ(ClEvents(), (std::vector<tOBX_EVENT>{OBX_PUT_RSP_EVT, OBX_ABORT_RSP_EVT}));

  // A Get continued after a Continue carries no connection id.
  obx_cl_get_cb(h)->srm = 0;
  ASSERT_EQ(OBX_GetReq(h, TRUE, Pkt(h, {name})), OBX_SUCCESS);
  EXPECT_EQ(Sent(h), std::vector<Bytes>{Request(0x83, {cid, name})});
  PeerSends(PortOf(h), Response(kContinue, {HdrBytes(kBody, {9})}));
  ASSERT_EQ(OBX_GetReq(h, TRUE, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Sent(h), std::vector<Bytes>{Request(0x83)});
  PeerSends(PortOf(h), Response(kOk, {HdrBytes(kEndOfBody, {})}));

  // SetPath keeps two flag bits; Action needs its packet and puts its id after the session
  // number and the connection id.
  ASSERT_EQ(OBX_SetPathReq(h, 0xFF, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Sent(h), std::vector<Bytes>{SetPathReq(0x03, {cid})});
  PeerSends(PortOf(h), Response(kOk));
  EXPECT_EQ(OBX_ActionReq(h, OBX_ACT_MOVE, nullptr), OBX_BAD_PARAMS);
  EXPECT_TRUE(zivo::fake::HasTrace(
      "OBX_ActionReq must include Name & DestName Header for Copy/Move action"));
  EXPECT_TRUE(zivo::fake::HasTrace(
      "OBX_ActionReq must include Name & Permission Header for Set Object Permission action"));
  tOBX_CL_CB *p_cb = obx_cl_get_cb(h);
  p_cb->sess_st = OBX_SESS_ACTIVE;
  p_cb->ssn = 7;
  ASSERT_EQ(OBX_ActionReq(h, OBX_ACT_MOVE, Pkt(h, {name})), OBX_SUCCESS);
  EXPECT_EQ(Sent(h), std::vector<Bytes>{Request(
                         kAction, {Hdr1(kSessionSn, 7), cid, Hdr1(0x94, OBX_ACT_MOVE), name})});
  EXPECT_EQ(p_cb->ssn, 8);
  // Requests on a handle that names no block.
  EXPECT_EQ(OBX_PutReq(0x88, TRUE, nullptr), OBX_BAD_HANDLE);
  EXPECT_EQ(OBX_DisconnectReq(0x05, Pkt(h, {name})), OBX_BAD_HANDLE);
}

/* ---- the machine ---- */

TEST_F(ObxClient, AResponseContradictingTheFinalBitIsReportedThenTheTransportCloses) {
  tOBX_HANDLE h = Connected();
  ASSERT_EQ(OBX_PutReq(h, FALSE, Pkt(h, {HdrText(kName, "a")})), OBX_SUCCESS);
  PeerSends(PortOf(h), Response(kOk));
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_PUT_RSP_EVT});
  EXPECT_EQ(cl_events[0].code, OBX_RSP_OK);
  EXPECT_EQ(Port(PortOf(h)).removed, 1);
  EXPECT_TRUE(zivo::fake::HasTrace("final:0 on the request mismatch the responde code:0x20"));
  PortCloses(h);
  EXPECT_EQ(ClEvents(), (std::vector<tOBX_EVENT>{OBX_PUT_RSP_EVT, OBX_CLOSE_IND_EVT}));
  EXPECT_EQ(obx_cl_get_cb(h), nullptr);
}

/* The link ends while the pools are dry, with the peer's last response not yet read: the
 * response and the close both reach the client once buffers return, in that order. */
TEST_F(ObxClient, AResponseAndTheLinksEndWhileThePoolsAreDryAreReportedInOrder) {
  tOBX_HANDLE h = Connected();
  ASSERT_EQ(OBX_PutReq(h, TRUE, Pkt(h, {HdrText(kName, "a")})), OBX_SUCCESS);
  uint16_t ph = PortOf(h);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Bytes rsp = Response(kOk);
    Port(ph).rx.insert(Port(ph).rx.end(), rsp.begin(), rsp.end());
    Port(ph).event_cb(PORT_EV_RX_DATA, ph);
    Port(ph).mgmt_cb(PORT_ERR_PEER_CONNECTION, ph);
  }
  RunStack();
  EXPECT_EQ(ClEvents(), (std::vector<tOBX_EVENT>{OBX_PUT_RSP_EVT, OBX_CLOSE_IND_EVT}));
  EXPECT_EQ(obx_cl_get_cb(h), nullptr);
}

TEST_F(ObxClient, AnAbortWithoutAnOperationIsAnsweredLocally) {
  tOBX_HANDLE h = Connected();
  ASSERT_EQ(OBX_AbortReq(h, nullptr), OBX_SUCCESS);
  EXPECT_TRUE(Sent(h).empty());
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_ABORT_RSP_EVT});
  EXPECT_FALSE(cl_events[0].had_pkt);
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECTED);
}

// A profile that ends a Get whose last response was Continue ends it at the server: the
// engine's own Abort goes out, its answer (whatever it is) is reported to nobody, and a SetPath
// asked meanwhile waits for that answer, then goes as a request of its own, connection id and
// all; its answer is reported. With no operation open, nothing is sent.
TEST_F(ObxClient, AnOperationEndedAfterAContinueIsAbortedBeforeTheNextRequest) {
  for (uint8_t abort_answer : {kOk, kBadRequest}) {
    SCOPED_TRACE(int(abort_answer));
    tOBX_HANDLE h = Connected();
    ASSERT_EQ(OBX_EndOperation(h), OBX_SUCCESS);
    EXPECT_TRUE(Sent(h).empty());
    ASSERT_EQ(OBX_GetReq(h, TRUE, Pkt(h, {HdrText(kName, "f")})), OBX_SUCCESS);
    Sent(h);
    PeerSends(PortOf(h), Response(kContinue, {HdrBytes(kEndOfBody, {1})}));
    ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_GET_RSP_EVT});
    EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_GET_TRANSACTION);
    ASSERT_EQ(OBX_EndOperation(h), OBX_SUCCESS);
    const Bytes cid = Hdr4(kConnectionId, 0x77);
    EXPECT_EQ(Sent(h), std::vector<Bytes>{Request(kAbort, {cid})});
    ASSERT_EQ(OBX_SetPathReq(h, OBX_SPF_NO_CREATE, Pkt(h, {HdrText(kName, "sub")})), OBX_SUCCESS);
    EXPECT_TRUE(Sent(h).empty());
    PeerSends(PortOf(h), Response(abort_answer));
    std::vector<Bytes> sent = Sent(h);
    ASSERT_EQ(sent.size(), 1u);
    Parsed p = Parse(sent[0], Kind::kSetPath);
    EXPECT_EQ(p.code, kSetPath);
    ASSERT_NE(p.Find(kConnectionId), nullptr);
    EXPECT_EQ(cl_events.size(), 1u);
    PeerSends(PortOf(h), Response(kOk));
    ASSERT_EQ(cl_events.size(), 2u);
    EXPECT_EQ(cl_events[1].event, OBX_SETPATH_RSP_EVT);
    EXPECT_EQ(cl_events[1].code, OBX_RSP_OK);
    EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECTED);
    PortCloses(h);
  }
}

TEST_F(ObxClient, ASecondSrmGetResponseWaitsForTheNextGet) {
  tOBX_HANDLE h = Connected(true);
  ASSERT_EQ(OBX_GetReq(h, TRUE, Pkt(h, {HdrText(kName, "big")})), OBX_SUCCESS);
  EXPECT_EQ(Sent(h).size(), 1u);
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_GET_SRM);
  Bytes first = Response(kContinue, {Hdr1(kSrm, 1), HdrBytes(kBody, {1})});
  Bytes second = Response(kContinue, {HdrBytes(kBody, {2})});
  Bytes last = Response(kOk, {HdrBytes(kEndOfBody, {3})});
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  PeerSends(PortOf(h), both);
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_GET_RSP_EVT});
  EXPECT_EQ(cl_events[0].pkt, first);
  // The next Get sends nothing and releases the waiting response.
  ASSERT_EQ(OBX_GetReq(h, TRUE, nullptr), OBX_SUCCESS);
  EXPECT_TRUE(Sent(h).empty());
  ASSERT_EQ(cl_events.size(), 2u);
  EXPECT_EQ(cl_events[1].pkt, second);
  EXPECT_EQ(cl_events[1].code, OBX_RSP_CONTINUE);
  ASSERT_EQ(OBX_GetReq(h, TRUE, nullptr), OBX_SUCCESS);
  PeerSends(PortOf(h), last);
  ASSERT_EQ(cl_events.size(), 3u);
  EXPECT_EQ(cl_events[2].code, OBX_RSP_OK);
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECTED);
  EXPECT_EQ(obx_cl_get_cb(h)->srm, OBX_SRM_ENABLE);
}

TEST_F(ObxClient, AnSrmPutStreamsUntilItsFinalPacket) {
  tOBX_HANDLE h = Connected(true);
  ASSERT_EQ(OBX_PutReq(h, FALSE, Pkt(h, {HdrText(kName, "a"), HdrBytes(kBody, {1})})), OBX_SUCCESS);
  PeerSends(PortOf(h), Response(kContinue, {Hdr1(kSrm, 1)}));
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_PUT_SRM);
  Sent(h);
  // Engaged: each further packet is answered at once by the engine.
  ASSERT_EQ(OBX_PutReq(h, FALSE, Pkt(h, {HdrBytes(kBody, {2})})), OBX_SUCCESS);
  EXPECT_EQ(Sent(h), std::vector<Bytes>{Request(kPut, {HdrBytes(kBody, {2})})});
  ASSERT_EQ(cl_events.size(), 2u);
  EXPECT_EQ(cl_events[1].event, OBX_PUT_RSP_EVT);
  EXPECT_EQ(cl_events[1].code, OBX_RSP_CONTINUE);
  EXPECT_FALSE(cl_events[1].had_pkt);
  // A response nobody asked for breaks the stream.
  PeerSends(PortOf(h), Response(kContinue));
  EXPECT_EQ(cl_events.size(), 2u);
  EXPECT_EQ(Port(PortOf(h)).removed, 1);
  EXPECT_TRUE(zivo::fake::HasTrace("unexpected PUT response. disconnect now!!"));
}

TEST_F(ObxClient, ADisconnectDuringAPutClosesWithoutADisconnectReport) {
  tOBX_HANDLE h = Connected();
  ASSERT_EQ(OBX_PutReq(h, FALSE, Pkt(h, {HdrText(kName, "a")})), OBX_SUCCESS);
  Sent(h);
  ASSERT_EQ(OBX_DisconnectReq(h, nullptr), OBX_SUCCESS);
  EXPECT_TRUE(Sent(h).empty());
  EXPECT_EQ(Port(PortOf(h)).removed, 1);
  PortCloses(h);
  EXPECT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_CLOSE_IND_EVT});
  // In a connection a Disconnect goes out and its answer closes the transport.
  h = Connected();
  ASSERT_EQ(OBX_DisconnectReq(h, nullptr), OBX_SUCCESS);
  EXPECT_EQ(Sent(h), std::vector<Bytes>{Request(kDisconnect, {Hdr4(kConnectionId, 0x77)})});
  PeerSends(PortOf(h), Response(kOk));
  EXPECT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_DISCONNECT_RSP_EVT});
  EXPECT_EQ(Port(PortOf(h)).removed, 1);
}

TEST_F(ObxClient, AnAbortAskedWhileAPutIsPartlySentGoesAfterIt) {
  tOBX_HANDLE h = Connected();
  uint16_t ph = PortOf(h);
  Port(ph).write_limit = 4;
  Bytes body(100, 0x5A);
  ASSERT_EQ(OBX_PutReq(h, FALSE, Pkt(h, {HdrText(kName, "a"), HdrBytes(kBody, body)})),
            OBX_SUCCESS);
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_PARTIAL_SENT);
  EXPECT_EQ(OBX_AbortReq(h, nullptr), OBX_SUCCESS);
  EXPECT_EQ(OBX_PutReq(h, TRUE, nullptr), OBX_BAD_HANDLE);  // only Session, Action, Abort wait
  EXPECT_EQ(Port(ph).written.size(), 4u);
  PortEvent(ph, PORT_EV_FLOW | PORT_EV_FLOW_ON);
  std::vector<Bytes> sent = Sent(h);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][0], kPut);
  EXPECT_EQ(sent[1], Request(kAbort, {Hdr4(kConnectionId, 0x77)}));
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_ABORT_REQ_SENT);
  PeerSends(ph, Response(kContinue));  // the Put's answer, then the Abort's
  PeerSends(ph, Response(kOk));
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECTED);
  EXPECT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_ABORT_RSP_EVT});
}

TEST_F(ObxClient, AChallengedOperationAsksForThePassword) {
  tOBX_HANDLE h = Connected();
  ASSERT_EQ(OBX_GetReq(h, TRUE, Pkt(h, {HdrText(kName, "a")})), OBX_SUCCESS);
  Bytes chal = Response(kUnauthorized, {Challenge(Bytes(16, 3))});
  PeerSends(PortOf(h), chal);
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_PASSWORD_EVT});
  EXPECT_EQ(cl_events[0].code, OBX_RSP_UNAUTHORIZED);
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_OP_UNAUTH);
  EXPECT_EQ(PktBytes(obx_cl_get_cb(h)->p_auth), chal);
  // Any other failure is reported and ends the operation.
  obx_cl_get_cb(h)->state = OBX_CS_CONNECTED;
  ASSERT_EQ(OBX_SetPathReq(h, 0, nullptr), OBX_SUCCESS);
  PeerSends(PortOf(h), Response(kNotFound));
  EXPECT_EQ(cl_events.back().event, OBX_SETPATH_RSP_EVT);
  EXPECT_EQ(cl_events.back().code, 0x44);
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_CONNECTED);
  // A refused Connect is reported and the transport closed.
  tOBX_HANDLE h2 = 0;
  ASSERT_EQ(OBX_ConnectReq(peer_addr, 4, 500, RecordClEvent, &h2, nullptr), OBX_SUCCESS);
  PeerSends(PortOf(h2), obxpeer::ConnectRsp(kForbidden, 300));
  EXPECT_EQ(cl_events.back().event, OBX_CONNECT_RSP_EVT);
  EXPECT_EQ(cl_events.back().code, 0x43);
  EXPECT_EQ(Port(PortOf(h2)).removed, 1);
}

TEST_F(ObxClient, ATimeoutClosesAPendingConnectAndIsReportedElsewhere) {
  tOBX_HANDLE h = 0;
  ASSERT_EQ(OBX_ConnectReq(peer_addr, 3, 500, RecordClEvent, &h, nullptr), OBX_SUCCESS);
  TIMER_LIST_ENT *tle = &obx_cl_get_cb(h)->ll_cb.comm.tle;
  EXPECT_EQ(btu_remaining_time(tle), 60u);
  btu_stop_timer(tle);
  obx_cl_timeout(tle);
  EXPECT_EQ(Port(PortOf(h)).removed, 1);
  EXPECT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_TIMEOUT_EVT});
  PortCloses(h);
  EXPECT_EQ(ClEvents(), (std::vector<tOBX_EVENT>{OBX_TIMEOUT_EVT, OBX_CLOSE_IND_EVT}));
  cl_events.clear();
  // Waiting for a Get's answer: every 60 s the application is told, nothing closes.
  h = Connected();
  ASSERT_EQ(OBX_GetReq(h, TRUE, Pkt(h, {HdrText(kName, "a")})), OBX_SUCCESS);
  tle = &obx_cl_get_cb(h)->ll_cb.comm.tle;
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(btu_remaining_time(tle), 60u);
    btu_stop_timer(tle);
    obx_cl_timeout(tle);
  }
  EXPECT_EQ(ClEvents(), (std::vector<tOBX_EVENT>{OBX_TIMEOUT_EVT, OBX_TIMEOUT_EVT}));
  EXPECT_EQ(Port(PortOf(h)).removed, 0);
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_GET_REQ_SENT);
}

TEST_F(ObxClient, TheCallbackMayCallTheEngine) {
  tOBX_HANDLE h = Connected();
  on_cl_event = [&](const ClEvent &e) {
    if (e.event == OBX_GET_RSP_EVT && e.code == OBX_RSP_CONTINUE)
      OBX_GetReq(h, TRUE, nullptr);
  };
  ASSERT_EQ(OBX_GetReq(h, TRUE, Pkt(h, {HdrText(kName, "a")})), OBX_SUCCESS);
  PeerSends(PortOf(h), Response(kContinue, {HdrBytes(kBody, {1})}));
  EXPECT_EQ(Sent(h).size(), 2u);
  EXPECT_EQ(obx_cl_get_cb(h)->state, OBX_CS_GET_REQ_SENT);
  // A handle freed by its close report is gone for the next request.
  on_cl_event = [&](const ClEvent &e) {
    if (e.event == OBX_CLOSE_IND_EVT) {
      EXPECT_EQ(OBX_GetReq(h, TRUE, nullptr), OBX_BAD_HANDLE);
    }
  };
  PortCloses(h);
  EXPECT_EQ(cl_events.back().event, OBX_CLOSE_IND_EVT);
}

}  // namespace
