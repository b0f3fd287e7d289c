// The control block, the RFCOMM transport on a fake port pair and the receive processing:
// handles and allocation, timers and connection ids, packets assembled from any framing, bad
// bytes and lengths, flow control, partial writes, listening ports, and the checks that decide
// what each received packet becomes.
#include <cstring>

#include "obx_fakes.h"
#include "stack/btu/btu.h"

using namespace obxtest;
using namespace obxpeer;

namespace {

// Calls the engine's internal functions directly, or feeds bytes and events into fake ports, and
// checks what is left behind. Received bytes go from the port through packet assembly and opcode
// checks to the client or server state machine, then to the application callback. csm_log and
// ssm_log record what the machines were given, while cl_events and sr_events record what the
// application was told. Many tests write session state, connection id or flags straight into the
// control block to reach a case without the exchange that normally leads there. Loops that start a
// server or client per case must free it and reset the ports before the next one.
class ObxEngine : public ObxFixture {};

/* ---- control block ---- */

TEST_F(ObxEngine, ClientHandlesAreReusedAsLateAsPossible) {
  std::vector<tOBX_CL_CB *> cbs;
  // Eight client blocks exist, with handles 0x81 to 0x88. A fresh block holds 0xFFFFFFFF as its
  // connection id, so 0 and small numbers cannot be mistaken for an id it owns.
  for (int i = 0; i < 8; i++) {
    cbs.push_back(obx_cl_alloc_cb());
    ASSERT_NE(cbs.back(), nullptr);
    EXPECT_EQ(cbs.back()->ll_cb.comm.handle, 0x81 + i);
    EXPECT_EQ(cbs.back()->conn_id, 0xFFFFFFFFu);
  }
  EXPECT_EQ(obx_cl_alloc_cb(), nullptr);
  // The other seven blocks are still taken, so the allocator has to come back to 0x83.
  obx_cl_free_cb(obx_cl_get_cb(0x83));
  EXPECT_EQ(obx_cl_alloc_cb()->ll_cb.comm.handle, 0x83);
  obx_cl_free_cb(obx_cl_get_cb(0x83));
  // 0x83 was handed out last. With both blocks free the allocator prefers 0x81, so a stale 0x83 is
  // less likely to name a new connection.
  obx_cl_free_cb(obx_cl_get_cb(0x81));
  EXPECT_EQ(obx_cl_alloc_cb()->ll_cb.comm.handle, 0x81);
  // 0x89 is one past the eighth block, and 0x03 lacks the 0x80 bit that marks a client handle.
  EXPECT_EQ(obx_cl_get_cb(0x89), nullptr);
  EXPECT_EQ(obx_cl_get_cb(0x03), nullptr);
  EXPECT_EQ(OBX_HandleToMtu(0x82), 255);  // not connected yet
  EXPECT_EQ(OBX_SetTraceLevel(0xFF), 6);
}

TEST_F(ObxEngine, ServerSessionsAndTheirShortage) {
  tOBX_StartParams params{};
  params.scn = 1;
  params.max_sessions = 4;
  params.mtu = 1000;
  tOBX_HANDLE h = obx_sr_alloc_cb(&params);
  EXPECT_EQ(h, 1);
  obx_cb.server[0].p_cback = RecordSrEvent;
  // A session handle holds the session index in the high byte and the server handle in the low
  // byte: 0x0001, 0x0101, 0x0201 and 0x0301 for the four sessions of server 1.
  for (int i = 0; i < 4; i++) {
    tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb((tOBX_HANDLE)(i << 8 | 1));
    ASSERT_NE(p_scb, nullptr) << i;
    EXPECT_EQ(p_scb->ll_cb.comm.handle, (i << 8) | 1);
    EXPECT_EQ(p_scb->ll_cb.comm.rx_mtu, 1000);
  }
  // Index 4 is one past the last of the four sessions.
  EXPECT_EQ(obx_sr_get_scb(0x0401), nullptr);
  // 0x0141 is session handle 0x0101 with bit 0x40 also set. The MTU lookup still finds the
  // server's 1000.
  EXPECT_EQ(OBX_HandleToMtu(0x0141), 1000);
  for (int n = 2; n <= 7; n++)
    EXPECT_EQ(obx_sr_alloc_cb(&params), n);
  // 28 of 30 blocks taken: the eighth server fails and keeps none.
  EXPECT_EQ(obx_sr_alloc_cb(&params), 0);
  EXPECT_TRUE(zivo::fake::HasTrace("not enough resources"));
  // A session block counts as taken while its handle is not 0. The failed start could have claimed
  // the last two blocks, so a total of 28 shows that it gave them back.
  int used = 0;
  for (tOBX_SR_SESS_CB &s : obx_cb.sr_sess)
    used += s.ll_cb.comm.handle != 0;
  EXPECT_EQ(used, 28);
  EXPECT_EQ(obx_cb.server[7].scn, 0);
  // A server that asks for two still fits.
  params.max_sessions = 2;
  EXPECT_EQ(obx_sr_alloc_cb(&params), 8);
}

TEST_F(ObxEngine, ConnectionIdsSkipThoseClientsHold) {
  EXPECT_EQ(obx_sr_get_next_conn_id(), 2u);
  EXPECT_EQ(obx_sr_get_next_conn_id(), 3u);
  // Starting over resets the counter, so the next id would be 2 again, as above. The client block
  // now holds 2, which forces the step to 3.
  OBX_Init();
  tOBX_CL_CB *p_cb = obx_cl_alloc_cb();
  p_cb->conn_id = 2;
  EXPECT_EQ(obx_sr_get_next_conn_id(), 3u);
  EXPECT_TRUE(zivo::fake::HasTrace("CONN_ID Collision (0x00000002)"));
  // After 0xFFFFFFFE the next id is 1. Neither 0xFFFFFFFF, which an unconnected client block
  // holds, nor 0, which stands for no id on a server session, is handed out.
  obx_cb.next_cid = 0xFFFFFFFE;
  EXPECT_EQ(obx_sr_get_next_conn_id(), 1u);
}

TEST_F(ObxEngine, ResponseTimerRunsSixtySecondsFiveAfterADisconnectAndKeepsFiring) {
  tOBX_CL_CB *p_cb = OpenClient(OBX_CS_CONNECTED);
  p_cb->p_cback = [](tOBX_HANDLE, tOBX_EVENT e, UINT8, tOBX_EVT_PARAM, BT_HDR *) {
    EXPECT_EQ(e, OBX_TIMEOUT_EVT);
  };
  TIMER_LIST_ENT *tle = &p_cb->ll_cb.comm.tle;
  // The packet waiting in p_txmsg decides the timeout when it is sent: 5 seconds for a Disconnect,
  // 60 for the Put that follows.
  p_cb->ll_cb.comm.p_txmsg = RxPacket(Request(kDisconnect), OBX_DISCONNECT_REQ_EVT);
  EXPECT_TRUE(obx_rfc_snd_msg(&p_cb->ll_cb));
  EXPECT_EQ(btu_remaining_time(tle), 5u);
  EXPECT_EQ(tle->event, BTU_TTYPE_OBX_CLIENT_TO);
  p_cb->ll_cb.comm.p_txmsg = RxPacket(Request(0x82), OBX_PUT_REQ_EVT);
  EXPECT_TRUE(obx_rfc_snd_msg(&p_cb->ll_cb));
  EXPECT_EQ(btu_remaining_time(tle), 60u);
  // At expiry: restarted, then the machine and the callback learn of it.
  btu_stop_timer(tle);
  // The handler is called by hand on a stopped timer, so the 60 seconds seen next can come only
  // from its own restart.
  obx_cl_timeout(tle);
  EXPECT_EQ(btu_remaining_time(tle), 60u);
  EXPECT_EQ(csm_log.event, OBX_TIMEOUT_CEVT);

  tOBX_HANDLE h = StartServer(1);
  tOBX_SR_SESS_CB *p_scb = ConnectedSession(h, OBX_SS_CONNECTED);
  EXPECT_EQ(btu_remaining_time(&p_scb->ll_cb.comm.tle), 60u);  // the Connect must come in time
  EXPECT_EQ(p_scb->ll_cb.comm.tle.event, BTU_TTYPE_OBX_SERVER_TO);
  obx_sr_timeout(&p_scb->ll_cb.comm.tle);
  EXPECT_EQ(ssm_log.event, OBX_TIMEOUT_SEVT);
  // ConnectedSession itself reports nothing to the application, so the timeout is the first and
  // only event here.
  ASSERT_EQ(sr_events.size(), 1u);
  EXPECT_EQ(sr_events[0].second, OBX_TIMEOUT_EVT);

  // Stopped first, because a timer still running from the earlier restart would keep in_use set
  // and hide the result. With timeout_val 0, obx_start_timer leaves the timer off.
  obx_stop_timer(tle);
  obx_cb.timeout_val = 0;
  obx_start_timer(&p_cb->ll_cb.comm);
  EXPECT_FALSE(tle->in_use);
}

/* ---- RFCOMM transport ---- */

TEST_F(ObxEngine, PortOpenedWithTheBoundedFrameSizeAndMapped) {
  tOBX_CL_CB *p_cb = obx_cl_alloc_cb();
  // The wanted 9000 is cut to 8154 for the port, and the 100 further down is raised to 256. The
  // frame size therefore stays bounded whatever rx_mtu asks for.
  p_cb->ll_cb.comm.rx_mtu = 9000;
  ASSERT_EQ(obx_open_port(&p_cb->ll_cb.port, peer_addr, 3), OBX_SUCCESS);
  uint16_t ph = p_cb->ll_cb.port.port_handle;
  EXPECT_EQ(Port(ph).mtu, 8154);
  EXPECT_FALSE(Port(ph).is_server);
  EXPECT_EQ(Port(ph).mask, 0x30005u);
  EXPECT_EQ(obx_port_handle_2cb(ph), &p_cb->ll_cb.port);
  tOBX_CL_CB *p_small = obx_cl_alloc_cb();
  p_small->ll_cb.comm.rx_mtu = 100;
  // A refused port is reported as OBX_NO_RESOURCES and must leave the block reusable: the same
  // call on the same block succeeds once ports can be created again.
  ports.create_result = PORT_NO_MEM;
  EXPECT_EQ(obx_open_port(&p_small->ll_cb.port, peer_addr, 3), OBX_NO_RESOURCES);
  ports.create_result = PORT_SUCCESS;
  ASSERT_EQ(obx_open_port(&p_small->ll_cb.port, peer_addr, 3), OBX_SUCCESS);
  EXPECT_EQ(Port(p_small->ll_cb.port.port_handle).mtu, 256);
  // Released: the map entry goes.
  obx_cl_free_cb(p_cb);
  EXPECT_EQ(obx_port_handle_2cb(ph), nullptr);
}

TEST_F(ObxEngine, APutSentOneBytePerFrameReachesTheMachineOnce) {
  tOBX_HANDLE h = StartServer(1);
  tOBX_SR_SESS_CB *p_scb = ConnectedSession(h, OBX_SS_CONNECTED);
  answer = OBX_RSP_OK;  // each request ends its operation: the next one is a new request
  uint16_t ph = p_scb->ll_cb.port.port_handle;
  Bytes put = Request(0x82, {HdrText(kName, "a.txt"), HdrBytes(kEndOfBody, Bytes(300, 7))});
  for (size_t i = 0; i < put.size(); i++) {
    // Checked before each byte is sent, so an event raised by any byte except the last fails here
    // with its index.
    EXPECT_EQ(sr_events.size(), 0u) << i;
    PeerSends(ph, {put[i]});
  }
  ASSERT_EQ(sr_events.size(), 1u);
  EXPECT_EQ(sr_events[0].second, OBX_PUT_REQ_EVT);
  EXPECT_EQ(sr_pkt_bytes[0], put);
  EXPECT_EQ(sr_pkts[0]->event, OBX_PUT_REQ_EVT);
  // Two packets in one frame, then one split across three: each delivered once, whole.
  Bytes get = Request(0x83, {HdrText(kName, "b")});
  Bytes two = put;
  two.insert(two.end(), get.begin(), get.end());
  // The put adds event 1 and the get event 2. The bytes left after the first packet must start the
  // second, not be thrown away with the frame.
  PeerSends(ph, two);
  ASSERT_EQ(sr_events.size(), 3u);
  EXPECT_EQ(sr_pkt_bytes[2], get);
  // The first frame of 2 bytes ends inside the three-byte prefix of opcode and length, so the
  // length itself has to be put together from two frames.
  for (const Bytes &f : Frames(put, {2, 100, 1000}))
    PeerSends(ph, f);
  ASSERT_EQ(sr_events.size(), 4u);
  EXPECT_EQ(sr_pkt_bytes[3], put);
}

TEST_F(ObxEngine, BadOpcodesAndLengthsDropTheLinkBeforeAnyHeader) {
  struct Case {
    const char *what;
    Bytes bytes;
    const char *trace;
  };
  // The server below is started with 1000, so 0x03E9, which is 1001, is one too many. That case
  // sends the prefix alone: the link drops on the length without waiting for a body. A Connect
  // needs 7 bytes for its fixed fields and a SetPath 5, so lengths that would do for other
  // requests are refused there.
  const std::vector<Case> cases = {
      {"length 4", {0x82, 0x00, 0x04, 0x48}, "Received bad packet len -Disconnecting: 4"},
      {"rx_mtu + 1", {0x82, 0x03, 0xE9}, "Received bad packet len -Disconnecting: 1001"},
      {"length 2", {0x82, 0x00, 0x02}, "Received bad packet len -Disconnecting: 2"},
      {"Disconnect without the final bit", {0x01, 0x00, 0x03}, "bad opcode:0x1 - Disconnecting"},
      {"unknown opcode", {0x84, 0x00, 0x03}, "bad opcode:0x84 - Disconnecting"},
      {"Connect of 5 bytes", {0x80, 0x00, 0x05, 0x10, 0x00}, "Received bad packet len"},
      {"SetPath of 3 bytes", {0x85, 0x00, 0x03}, "Received bad packet len"},
  };
  for (const Case &c : cases) {
    tOBX_HANDLE h = StartServer(1, 1000);
    tOBX_SR_SESS_CB *p_scb = ConnectedSession(h, OBX_SS_CONNECTED);
    uint16_t ph = p_scb->ll_cb.port.port_handle;
    // Traces and the call count are cleared after the connection is set up, so the checks see only
    // what the bad bytes caused.
    zivo::fake::ClearTraces();
    ssm_log.calls = 0;
    PeerSends(ph, c.bytes);
    EXPECT_TRUE(zivo::fake::HasTrace(c.trace)) << c.what;
    EXPECT_EQ(Port(ph).removed, 1) << c.what;
    // The machine hears of the dropped link once, as a port closure without a packet. The rejected
    // bytes never reach it.
    ASSERT_EQ(ssm_log.calls, 1u) << c.what;
    EXPECT_EQ(ssm_log.event, OBX_PORT_CLOSE_SEVT) << c.what;
    EXPECT_FALSE(ssm_log.had_pkt) << c.what;
    // Server and ports are given back, so each case starts with the same free blocks and a port
    // whose removed count is 0.
    obx_sr_free_cb(h);
    ResetPorts();
  }
  // A client: its port is closed; a request code where a response belongs is refused.
  for (const Bytes &b : {Bytes{0xA0, 0x00, 0x04}, Bytes{0x82, 0x00, 0x03}, Bytes{0x20, 0x00, 0x03},
                         Bytes{0x8A, 0x00, 0x03}}) {
    // 0xA0 fails on its length of 4, as no header fits in one byte. 0x82 is a Put request, 0x20 is
    // the OK code without its final bit, and 0x8A is no response code.
    tOBX_CL_CB *p_cb = OpenClient(OBX_CS_PUT_REQ_SENT);
    uint16_t ph = p_cb->ll_cb.port.port_handle;
    PeerSends(ph, b);
    EXPECT_EQ(Port(ph).removed, 1) << (int)b[0];
    // Unlike the server case above, the client's machine is not called while the bytes are being
    // refused.
    EXPECT_EQ(csm_log.calls, 0u);
    obx_cl_free_cb(p_cb);
    ResetPorts();
  }
}

TEST_F(ObxEngine, AfterADroppedStreamTheNextBytesStartAFreshPacket) {
  tOBX_HANDLE h = StartServer(1, 1000);
  tOBX_SR_SESS_CB *p_scb = ConnectedSession(h, OBX_SS_NOT_CONNECTED);
  uint16_t ph = p_scb->ll_cb.port.port_handle;
  // The single byte 0x01 is refused on the opcode alone, the second stream after its length has
  // arrived. Both leave a packet half received. If that state survived, the following Connect
  // would be read as its continuation and be misparsed.
  for (const Bytes &bad : {Bytes{0x01}, Bytes{0x82, 0x00, 0x04}}) {
    PeerSends(ph, bad);
    EXPECT_EQ(ssm_log.event, OBX_PORT_CLOSE_SEVT);
    // The port listens again; the next peer's Connect arrives whole.
    PeerConnects(ph, peer_addr);
    Bytes connect = ConnectReq(500);
    PeerSends(ph, connect);
    EXPECT_EQ(ssm_log.event, OBX_CONNECT_REQ_SEVT);
    EXPECT_EQ(ssm_log.pkt, connect);
  }
}

TEST_F(ObxEngine, AFourthWaitingPacketStopsThePeer) {
  tOBX_CL_CB *p_cb = OpenClient(OBX_CS_GET_SRM);
  uint16_t ph = p_cb->ll_cb.port.port_handle;
  for (int i = 0; i < 3; i++)
    GKI_enqueue(&p_cb->ll_cb.comm.rx_q, RxPacket(Response(kContinue), OBX_GET_RSP_EVT));
  // Three packets already wait, so this one joins the queue behind them instead of overtaking them
  // to the machine. As the fourth it sets stopped and turns the port's flow off.
  PeerSends(ph, Response(kContinue, {HdrBytes(kBody, {1})}));
  EXPECT_EQ(p_cb->ll_cb.comm.rx_q.count, 4);
  EXPECT_TRUE(p_cb->ll_cb.comm.stopped);
  EXPECT_EQ(Port(ph).flow, std::vector<bool>{false});
  EXPECT_EQ(csm_log.calls, 0u);
  // Nothing has been taken from the queue before this call. It clears stopped and turns the port's
  // flow on again, so the flow log reads off, then on.
  obx_flow_control(&p_cb->ll_cb.comm);
  EXPECT_FALSE(p_cb->ll_cb.comm.stopped);
  EXPECT_EQ(Port(ph).flow, (std::vector<bool>{false, true}));
  // An empty queue: straight to the machine.
  obx_free_buf(&p_cb->ll_cb.comm);
  p_cb->final = TRUE;
  PeerSends(ph, Response(kOk));
  EXPECT_EQ(csm_log.event, OBX_OK_CFM_CEVT);
  EXPECT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_GET_RSP_EVT});
}

TEST_F(ObxEngine, APartialWriteKeepsTheRestAndRestartsTheTimer) {
  tOBX_CL_CB *p_cb = OpenClient(OBX_CS_PUT_REQ_SENT);
  uint16_t ph = p_cb->ll_cb.port.port_handle;
  // 294 body bytes, 3 for the header's id and length and 3 for the packet prefix make 300.
  Bytes put = Request(0x02, {HdrBytes(kBody, Bytes(294, 3))});
  ASSERT_EQ(put.size(), 300u);
  BT_HDR *p = RxPacket(put, OBX_PUT_REQ_EVT);
  p_cb->ll_cb.comm.p_txmsg = p;
  Port(ph).write_limit = 100;
  UINT16 offset = p->offset;
  // FALSE means the packet is not finished: the same buffer stays in p_txmsg with its offset moved
  // by the 100 bytes written and its length down to 200. The response timer is started even so.
  EXPECT_FALSE(obx_rfc_snd_msg(&p_cb->ll_cb));
  EXPECT_EQ(p_cb->ll_cb.comm.p_txmsg, p);
  EXPECT_EQ(p->offset, offset + 100);
  EXPECT_EQ(p->len, 200);
  EXPECT_EQ(btu_remaining_time(&p_cb->ll_cb.comm.tle), 60u);
  // The second call resumes at the moved offset. After it p_txmsg is empty, and the port has
  // received the 300 bytes in order, none lost or repeated.
  EXPECT_TRUE(obx_rfc_snd_msg(&p_cb->ll_cb));
  EXPECT_EQ(p_cb->ll_cb.comm.p_txmsg, nullptr);
  EXPECT_EQ(Port(ph).written, put);
}

TEST_F(ObxEngine, ATwoSessionServerKeepsOnePortListening) {
  tOBX_HANDLE h = StartServer(2);
  // Counts the server ports that are open but have no peer yet, which are the ones a new client
  // could reach.
  auto listening = [&] {
    int n = 0;
    for (const FakePort &p : ports.port)
      n += p.in_use && p.is_server && !p.connected;
    return n;
  };
  EXPECT_EQ(listening(), 1);
  obx_add_port(h);  // one listens already: nothing more
  EXPECT_EQ(ports.creates, 1);
  tOBX_SR_SESS_CB *p_first = obx_sr_get_scb(h);
  uint16_t ph = p_first->ll_cb.port.port_handle;
  PeerConnects(ph, peer_addr);
  EXPECT_EQ(memcmp(p_first->peer_addr, peer_addr, 6), 0);
  // Until the peer's Connect states a length, 255 is the transmit limit.
  EXPECT_EQ(p_first->ll_cb.comm.tx_mtu, 255);
  // The machine leaves a session whose Connect it took in CONN_INDICATED before the next port
  // is opened.
  PeerSends(ph, ConnectReq(1000));
  EXPECT_EQ(p_first->state, OBX_SS_CONN_INDICATED);
  EXPECT_EQ(ssm_log.event, OBX_CONNECT_REQ_SEVT);
  EXPECT_EQ(listening(), 1);
  // Taking the first Connect opened a port for the next session, 0x0101, with the same receive MTU
  // as the first.
  tOBX_SR_SESS_CB *p_second = obx_sr_get_scb(0x0101);
  ASSERT_NE(p_second->ll_cb.port.port_handle, 0);
  EXPECT_EQ(p_second->state, OBX_SS_NOT_CONNECTED);
  EXPECT_EQ(p_second->ll_cb.comm.rx_mtu, p_first->ll_cb.comm.rx_mtu);
  PeerConnects(p_second->ll_cb.port.port_handle, peer_addr);
  PeerSends(p_second->ll_cb.port.port_handle, ConnectReq(1000));
  // Both sessions now have a peer. The second Connect finds no spare session, so no third port is
  // created.
  EXPECT_EQ(listening(), 0);
  EXPECT_EQ(ports.creates, 2);
}

TEST_F(ObxEngine, PortEventsInTheirOrder) {
  tOBX_CL_CB *p_cb = OpenClient(OBX_CS_CONNECTED);
  uint16_t ph = p_cb->ll_cb.port.port_handle;
  PortEvent(ph, PORT_EV_FLOW | PORT_EV_FLOW_ON);
  EXPECT_EQ(csm_log.event, OBX_FCS_SET_CEVT);
  PortEvent(ph, PORT_EV_TX_EMPTY);
  EXPECT_EQ(csm_log.event, OBX_TX_EMPTY_CEVT);
  // A complete OK response lies ready to be read. With the connection error in the same event
  // mask, closing wins and the response must not be delivered.
  Port(ph).rx = {0xA0, 0x00, 0x03};
  csm_log = CsmLog();
  tOBX_PORT_EVT evt = {&p_cb->ll_cb.port, PORT_EV_CONNECT_ERR | PORT_EV_RX_DATA};
  obx_cl_proc_evt(&evt);  // only closes
  EXPECT_EQ(csm_log.events, std::vector<uint8_t>{OBX_PORT_CLOSE_CEVT});
  EXPECT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_CLOSE_IND_EVT});
  // A failure reported before the port handle is known reaches the pending client.
  p_cb = OpenClient(OBX_CS_CONNECT_REQ_SENT);
  // Port handle 19 is mapped to no block. p_temp_pcb is what ties the error to the client whose
  // port is still being opened, and it is cleared once used.
  obx_cb.p_temp_pcb = &p_cb->ll_cb.port;
  obx_rfc_mgmt_cback(PORT_ERR_PEER_CONNECTION, 19);
  EXPECT_EQ(obx_cb.p_temp_pcb, nullptr);
  // The callback's event reaches the machine only when the stack runs, so the machine log is
  // checked after this.
  RunStack();
  EXPECT_EQ(csm_log.event, OBX_PORT_CLOSE_CEVT);
  // p_temp_pcb is now empty, so handle 19 leads nowhere: the event ends in a trace.
  obx_rfc_cback(PORT_EV_RX_DATA, 19);
  EXPECT_TRUE(zivo::fake::HasTrace("Can not find control block"));
}

/* ---- receive processing ---- */

TEST_F(ObxEngine, FirstBytesBecomeMachineEvents) {
  struct Case {
    uint8_t byte;
    bool request;
    uint8_t sm_evt;
  };
  // Put and Get are valid with or without the final bit (0x02 and 0x82). Connect, Disconnect and
  // Abort need it, so 0x00, 0x01 and 0x7F are bad. Among the responses, 0xD5 is still a known
  // failure code while its neighbour 0xD6 is not.
  const std::vector<Case> cases = {
      {0x02, true, OBX_PUT_REQ_SEVT},    {0x82, true, OBX_PUT_REQ_SEVT},
      {0x03, true, OBX_GET_REQ_SEVT},    {0x80, true, OBX_CONNECT_REQ_SEVT},
      {0x00, true, OBX_BAD_SM_EVT},      {0x01, true, OBX_BAD_SM_EVT},
      {0x81, true, OBX_DISCNT_REQ_SEVT}, {0x85, true, OBX_SETPATH_REQ_SEVT},
      {0x86, true, OBX_ACTION_REQ_SEVT}, {0x87, true, OBX_SESSION_REQ_SEVT},
      {0xFF, true, OBX_ABORT_REQ_SEVT},  {0x7F, true, OBX_BAD_SM_EVT},
      {0xA6, false, OBX_OK_CFM_CEVT},    {0xA0, false, OBX_OK_CFM_CEVT},
      {0x90, false, OBX_CONT_CFM_CEVT},  {0xB0, false, OBX_FAIL_CFM_CEVT},
      {0xE1, false, OBX_FAIL_CFM_CEVT},  {0xD5, false, OBX_FAIL_CFM_CEVT},
      {0x8A, false, OBX_BAD_SM_EVT},     {0x20, false, OBX_BAD_SM_EVT},
      {0xB6, false, OBX_BAD_SM_EVT},     {0xD6, false, OBX_BAD_SM_EVT},
  };
  for (const Case &c : cases) {
    tOBX_RX_HDR rxh{};
    // The event is both returned and stored in rxh. For a bad byte the code stays 0, so the
    // rejected value is not kept as an opcode.
    UINT8 evt = c.request ? obx_verify_request(c.byte, &rxh) : obx_verify_response(c.byte, &rxh);
    EXPECT_EQ(evt, c.sm_evt) << std::hex << (int)c.byte;
    EXPECT_EQ(rxh.sm_evt, c.sm_evt);
    EXPECT_EQ(rxh.code, c.sm_evt == OBX_BAD_SM_EVT ? 0 : c.byte) << std::hex << (int)c.byte;
  }
  // Abort and Action responses swap places for display, so applying the mapping twice gives the
  // original event. A Put request passes through unchanged.
  EXPECT_EQ(obx_api_evt_to_disp_type(OBX_ABORT_RSP_EVT), OBX_ACTION_RSP_EVT);
  EXPECT_EQ(obx_api_evt_to_disp_type(OBX_ACTION_RSP_EVT), OBX_ABORT_RSP_EVT);
  EXPECT_EQ(obx_api_evt_to_disp_type(OBX_PUT_REQ_EVT), OBX_PUT_REQ_EVT);
}

TEST_F(ObxEngine, ConnectMaximumPacketLengthBounded) {
  // Each pair is the length in the Connect and the transmit MTU it gives. 0 becomes 255 and 9000
  // is cut to 8153, but 100 is kept although it is below 255.
  const std::vector<std::pair<uint16_t, uint16_t>> cases = {{0, 255}, {9000, 8153}, {100, 100}};
  tOBX_HANDLE h = StartServer(1, 8153, false, 0xFF);  // any target: every Connect is reported
  tOBX_SR_SESS_CB *p_scb = ConnectedSession(h, OBX_SS_NOT_CONNECTED);
  for (auto [field, mtu] : cases) {
    // Each Connect has to arrive as the first on the link, so the state left by the previous case
    // is undone.
    p_scb->state = OBX_SS_NOT_CONNECTED;
    PeerSends(p_scb->ll_cb.port.port_handle, ConnectReq(field));
    EXPECT_EQ(p_scb->ll_cb.comm.tx_mtu, mtu) << field;
    ASSERT_EQ(sr_events.back().second, OBX_CONNECT_REQ_EVT);
    EXPECT_EQ(sr_params.back().conn.mtu, mtu) << field;
    EXPECT_EQ(sr_params.back().conn.handle, h);
    EXPECT_EQ(memcmp(sr_params.back().conn.peer_addr, peer_addr, 6), 0);
  }
  // The client takes the server's length from its Connect response.
  tOBX_CL_CB *p_cb = OpenClient(OBX_CS_CONNECT_REQ_SENT);
  PeerSends(p_cb->ll_cb.port.port_handle,
            obxpeer::ConnectRsp(kOk, 0, {Hdr4(kConnectionId, 0x1234)}));
  // The response carried 0 as its length, and the client turns it into 255 just as the server
  // does.
  EXPECT_EQ(p_cb->ll_cb.comm.tx_mtu, 255);
  EXPECT_EQ(p_cb->conn_id, 0x1234u);
  ASSERT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_CONNECT_RSP_EVT});
  EXPECT_EQ(cl_events[0].param.conn.mtu, 255);
  EXPECT_TRUE(zivo::fake::HasTrace("OBX Connected"));
}

TEST_F(ObxEngine, RequestsCheckedAgainstTheSession) {
  struct Case {
    const char *what;
    uint8_t state;
    uint32_t sess_cid; /* 0: none */
    Bytes pkt;
    uint8_t sm_evt;
    uint8_t put_type;
  };
  Client with_id;
  // From this made-up response with_id learns connection id 5 and puts it into its requests. no_id
  // has seen no response and sends none.
  with_id.OnConnectRsp(obxpeer::ConnectRsp(kOk, 1000, {Hdr4(kConnectionId, 5)}));
  Client no_id;
  // The id is needed where an operation starts: a new Put or Get without it is refused, while
  // continuations and an Abort pass. A Session request is the reverse and may not carry one. The
  // type of a final Put depends on body and state: no body in OBX_SS_CONNECTED deletes, but the
  // same packet in OBX_SS_PUT_TRANSACTION ends a running transfer and counts as a put.
  const std::vector<Case> cases = {
      {"final Put without body deletes", OBX_SS_CONNECTED, 5,
       with_id.Put(true, {HdrText(kName, "x")}), OBX_PUT_REQ_SEVT, OBX_PT_DELETE},
      {"final Put with an empty End of Body creates", OBX_SS_CONNECTED, 5,
       with_id.Put(true, {HdrText(kName, "x"), HdrBytes(kEndOfBody, {})}), OBX_PUT_REQ_SEVT,
       OBX_PT_CREATE},
      {"final Put with data puts", OBX_SS_CONNECTED, 5,
       with_id.Put(true, {HdrBytes(kEndOfBody, {1})}), OBX_PUT_REQ_SEVT, OBX_PT_PUT},
      {"last Put of a transaction puts", OBX_SS_PUT_TRANSACTION, 5, no_id.Put(true, {}),
       OBX_PUT_REQ_SEVT, OBX_PT_PUT},
      {"continuation without id", OBX_SS_PUT_TRANSACTION, 5,
       no_id.Put(false, {HdrBytes(kBody, {1})}), OBX_PUT_REQ_SEVT, OBX_PT_PUT},
      {"new Put without id", OBX_SS_CONNECTED, 5, no_id.Put(false, {HdrBytes(kBody, {1})}),
       OBX_BAD_REQ_SEVT, 0},
      {"Get continuation without id", OBX_SS_GET_TRANSACTION, 5, no_id.Get(true, {}),
       OBX_GET_REQ_SEVT, 0},
      {"Get without id", OBX_SS_CONNECTED, 5, no_id.Get(true, {}), OBX_BAD_REQ_SEVT, 0},
      {"Abort without id", OBX_SS_PUT_TRANSACTION, 5, Request(kAbort), OBX_ABORT_REQ_SEVT, 0},
      {"wrong id", OBX_SS_CONNECTED, 6, with_id.Get(true, {}), OBX_BAD_REQ_SEVT, 0},
      {"id while the session has none", OBX_SS_CONNECTED, 0, with_id.Get(true, {}),
       OBX_BAD_REQ_SEVT, 0},
      {"no id on either side", OBX_SS_CONNECTED, 0, no_id.Disconnect(), OBX_DISCNT_REQ_SEVT, 0},
      {"Session with an id", OBX_SS_CONNECTED, 5, Request(kSession, {Hdr4(kConnectionId, 5)}),
       OBX_BAD_REQ_SEVT, 0},
  };
  tOBX_HANDLE h = StartServer(1);
  tOBX_SR_SESS_CB *p_scb = ConnectedSession(h, OBX_SS_CONNECTED);
  for (const Case &c : cases) {
    // State and id are set anew for each row, so no row depends on what the previous one left.
    p_scb->state = c.state;
    p_scb->conn_id = c.sess_cid;
    size_t reported = sr_events.size();
    PeerSends(p_scb->ll_cb.port.port_handle, c.pkt);
    EXPECT_EQ(ssm_log.event, c.sm_evt) << c.what;
    if (c.sm_evt == OBX_BAD_REQ_SEVT) {
      // The machine still gets a bad-request event, but the application callback is not called.
      EXPECT_EQ(sr_events.size(), reported) << c.what;  // refused, not reported
      continue;
    }
    ASSERT_EQ(sr_events.size(), reported + 1) << c.what;
    EXPECT_EQ(sr_events.back().second, obx_sm_evt_to_api_evt[c.sm_evt]) << c.what;
    if (c.sm_evt == OBX_PUT_REQ_SEVT) {
      EXPECT_EQ(sr_params.back().put.type, c.put_type) << c.what;
    }
  }
  p_scb->state = OBX_SS_CONNECTED;
  PeerSends(p_scb->ll_cb.port.port_handle, SetPathReq(0x03, {Hdr4(kConnectionId, 5)}));
  EXPECT_EQ(sr_events.back().second, OBX_SETPATH_REQ_EVT);
  EXPECT_EQ(sr_params.back().sp.flag, 0x03);
}

TEST_F(ObxEngine, SingleResponseModeFlags) {
  tOBX_StartParams params{};
  params.scn = 5;
  params.max_sessions = 1;
  params.srm = TRUE;
  params.mtu = 1000;
  // The server is allocated directly so that srm can be set in its parameters. The callback and
  // the listening port, open to any address, then have to be supplied by hand.
  tOBX_HANDLE h = obx_sr_alloc_cb(&params);
  obx_cb.server[0].p_cback = RecordSrEvent;
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  obx_open_port(&p_scb->ll_cb.port, any, 5);
  ConnectedSession(h, OBX_SS_CONNECTED);
  uint16_t ph = p_scb->ll_cb.port.port_handle;
  Client c;
  PeerSends(ph, c.Get(true, {HdrText(kName, "x")}, true, true));
  EXPECT_EQ(p_scb->srm, 0x07);
  EXPECT_EQ(p_scb->srmp, 0x40);
  EXPECT_EQ(p_scb->cur_op, 0x83);
  // Engaged: a further Get is dropped unless one is being collected.
  p_scb->srm = 0x11;
  // Dropped packets are recognised by this count staying the same.
  uint32_t calls = ssm_log.calls;
  PeerSends(ph, c.Get(true, {}));
  EXPECT_EQ(ssm_log.calls, calls);
  EXPECT_TRUE(zivo::fake::HasTrace("GET Request while SRM already engaged"));
  // After a refused streamed Put the body-only left-overs are dropped, their numbers followed.
  p_scb->srm = OBX_SRM_ENABLE | OBX_SRM_ABORT;
  // A packet with only a sequence number and body is a left-over. It is dropped, but ssn still
  // moves from 9 to 10, or later numbers would no longer match.
  PeerSends(ph, Request(kPut, {Hdr1(kSessionSn, 9), HdrBytes(kBody, {1, 2})}));
  EXPECT_EQ(ssm_log.calls, calls);
  EXPECT_EQ(p_scb->ssn, 10);
  // The Name header marks this as a new Put, so it reaches the machine and clears OBX_SRM_ABORT,
  // leaving just OBX_SRM_ENABLE.
  PeerSends(ph, Request(kPut, {HdrText(kName, "y"), HdrBytes(kBody, {1, 2})}));
  EXPECT_EQ(ssm_log.calls, calls + 1);
  EXPECT_EQ(p_scb->srm, OBX_SRM_ENABLE);
  // The client side: SRM 1 confirms what it asked; SRMP 1 is then honoured.
  tOBX_CL_CB *p_cb = OpenClient(OBX_CS_GET_REQ_SENT);
  // OBX_SRM_REQING records that the client has asked for the mode. The server's SRM 1 replaces it
  // with OBX_SRM_ENGAGE.
  p_cb->srm = OBX_SRM_ENABLE | OBX_SRM_REQING;
  PeerSends(p_cb->ll_cb.port.port_handle, Response(kContinue, {Hdr1(kSrm, 1), Hdr1(kSrmParam, 1)}));
  // The server's wait becomes the machine's "a response is expected" flag.
  EXPECT_EQ(p_cb->srm, OBX_SRM_ENABLE | OBX_SRM_ENGAGE | OBX_SRM_PARAM_AL | OBX_SRM_WAIT);
  // The wait has been moved into the srm flags, so nothing stays behind in srmp.
  EXPECT_EQ(p_cb->srmp, 0);
  EXPECT_EQ(ClEvents(), std::vector<tOBX_EVENT>{OBX_GET_RSP_EVT});
}

TEST_F(ObxEngine, SessionParameterHelpers) {
  // As eight bytes this is 0x0102030405, too large for 32 bits, so it reads as 0. The five-byte
  // value has a zero on top and fits as 0x01020304. Three bytes are too few and also give 0.
  UINT8 long_off[] = {0, 0, 0, 1, 2, 3, 4, 5};
  UINT8 five[] = {0, 1, 2, 3, 4};
  UINT8 four[] = {0, 0, 0, 9};
  UINT8 three[] = {1, 2, 3};
  struct Case {
    UINT8 *v;
    UINT8 len;
    UINT32 offset;
  };
  for (const Case &c :
       std::vector<Case>{{long_off, 8, 0}, {five, 5, 0x01020304}, {four, 4, 9}, {three, 3, 0}}) {
    // The offset sits in the second triplet, behind one with another tag, so the search has to go
    // past the first.
    tOBX_TRIPLET t[2] = {{2, 1, three}, {6, c.len, c.v}};
    EXPECT_EQ(obx_read_obj_offset(t, 2), c.offset) << (int)c.len;
  }
  UINT8 toa[4] = {0, 0, 0x01, 0x2C};  // 300
  UINT8 v120[4] = {0, 0, 0, 120};
  tOBX_TRIPLET t = {4, 4, v120};
  UINT32 tout = 0;
  // The triplet's 120 seconds is below the 300 in toa. 120 is returned and also written back into
  // toa.
  EXPECT_EQ(obx_read_timeout(&t, 1, &tout, toa), 120u);
  EXPECT_EQ(Bytes(toa, toa + 4), (Bytes{0, 0, 0, 120}));
  UINT8 buf[4];
  tOBX_TRIPLET out = {0, 0, buf};
  tOBX_SESS_EVT param{};
  // 600 is 0x0258, written with the high byte first.
  EXPECT_TRUE(obx_add_timeout(&out, 600, &param));
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0, 0, 0x02, 0x58}));
  // 0xFFFFFFFF adds no triplet, hence FALSE, but the event parameter still reports the value.
  EXPECT_FALSE(obx_add_timeout(&out, 0xFFFFFFFF, &param));
  EXPECT_EQ(param.timeout, 0xFFFFFFFFu);
}

TEST_F(ObxEngine, DummyResponseCarriesTheConnectionId) {
  tOBX_HANDLE h = StartServer(1);
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(h);
  BT_HDR *p = obx_build_dummy_rsp(p_scb, OBX_RSP_CONTINUE);
  // With connection id 0 the response is just the code and its length of 3. Once an id is set, the
  // 5-byte Connection Id header (0xCB and four bytes) makes it 8.
  EXPECT_EQ(PktBytes(p), (Bytes{0x90, 0x00, 0x03}));
  // The builder hands the buffer over to its caller, who has to free it.
  GKI_freebuf(p);
  p_scb->conn_id = 0x01020304;
  p = obx_build_dummy_rsp(p_scb, OBX_RSP_OK);
  EXPECT_EQ(PktBytes(p), (Bytes{0xA0, 0x00, 0x08, 0xCB, 1, 2, 3, 4}));
  EXPECT_EQ(p->event, OBX_PUT_RSP_EVT);
  GKI_freebuf(p);
}

}  // namespace
