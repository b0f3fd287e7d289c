// The SIM Access layer on a fake RFCOMM port: message bytes as they leave the port, the
// incremental parser fed in pieces and with malformed input, the server machine with its
// sub-states and disconnection timer, and the client machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bta/sc/bta_sac_api.h"
#include "bta/sc/bta_sac_int.h"
#include "bta/sc/bta_sc_api.h"
#include "bta/sc/bta_sc_int.h"
#include "bta/sys/bta_sys.h"
#include "obx_ports.h"
#include "pool_drain.h"
#include "sdp_disc_record.h"
#include "sec_records.h"
#include "stack/sdp/sdp_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/sap/sap_int.h"

using namespace obxtest;
using obxpeer::Bytes;

/* The service searches started, as the SDP client takes them: each on its database with its
 * completion callback, answered (even once cancelled) by the test. */
struct SdpSearch {
  tSDP_DISCOVERY_DB *p_db;
  tSDP_DISC_CMPL_CB *p_cb;
};
static std::vector<SdpSearch> g_searches;
extern "C" BOOLEAN __wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE(
    UINT8 *, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb) {
  g_searches.push_back({p_db, p_cb});
  return TRUE;
}
/* A cancelled search still ends through its callback, when the test answers it. */
extern "C" BOOLEAN __wrap__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(tSDP_DISCOVERY_DB *) {
  return TRUE;
}

namespace {

Bytes H(const std::string &hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ')
      digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
  return out;
}

struct Ev {
  tSAP_EVT evt;
  tSAP_EVT_DATA data;
  Bytes buf;
  bool has_buf = false;
};
std::vector<Ev> g_events;

/* Records an event; a buffer handed over is copied and released. */
void Record(tSAP_EVT evt, tSAP_EVT_DATA *p) {
  Ev e{evt, {}, {}, false};
  if (p != nullptr)
    e.data = *p;
  BT_HDR *p_buf = nullptr;
  if (p != nullptr && evt == SAP_TRANSFER_APDU_REQ_EVT)
    p_buf = p->apdu_req.p_data;
  if (p != nullptr && (evt == SAP_TRANSFER_APDU_RESP_EVT || evt == SAP_TRANSFER_ATR_RESP_EVT))
    p_buf = p->apdu_resp.p_buf;
  if (p_buf != nullptr) {
    const uint8_t *d = (const uint8_t *)(p_buf + 1) + p_buf->offset;
    e.buf.assign(d, d + p_buf->len);
    e.has_buf = true;
    GKI_freebuf(p_buf);
  }
  g_events.push_back(e);
}

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x07};
const Bytes kConnectReq = H("00 01 00 00 00 00 00 02 01 00 00 00");
const Bytes kErrorResp = H("12 00 00 00");

class SapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
    ResetPorts();
    SAP_Init();
    g_events.clear();
  }
  void TearDown() override {
    RunStack();
    SAP_StopServer();
    sap_rfc_flush_tx(SAP_ROLE_SERVER);
    sap_rfc_flush_tx(SAP_ROLE_CLIENT);
    sap_util_parse_reset(&sap_cb.parser[SAP_ROLE_SERVER]);
    sap_util_parse_reset(&sap_cb.parser[SAP_ROLE_CLIENT]);
    memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
    EXPECT_EQ(zivo::fake::Outstanding(), 0);
  }

  /* A started server with a client connected on its port (sub-state negotiating). */
  uint16_t ConnectedServer() {
    tSAP_SERVER_INFO info{Record, 127, 5, 0x36, "SIM Access"};
    EXPECT_EQ(SAP_StartServer(&info), SAP_SUCCESS);
    uint16_t h = sap_cb.scb.port_handle;
    FakePort &p = Port(h);
    EXPECT_TRUE(p.is_server);
    EXPECT_EQ(p.mask, 0x38205u);
    p.connected = true;
    memcpy(p.peer, kPeer, BD_ADDR_LEN);
    PortEvent(h, PORT_EV_CONNECTED);
    EXPECT_EQ(Events(), std::vector<tSAP_EVT>{SAP_RFC_OPEN_EVT});
    EXPECT_EQ(memcmp(g_events[0].data.rfc_open.peer_bda, kPeer, BD_ADDR_LEN), 0);
    g_events.clear();
    return h;
  }
  /* The same, with the SIM Access connection accepted (sub-state active). */
  uint16_t ActiveServer() {
    uint16_t h = ConnectedServer();
    PeerSends(h, kConnectReq);
    SAP_ConnectRsp(SAP_CONN_OK, 0, SAP_CARD_RESET);
    Written(h);
    g_events.clear();
    EXPECT_EQ(sap_cb.scb.substate, SAP_SSM_SUBSTATE_ACTIVE);
    return h;
  }
  std::vector<tSAP_EVT> Events() {
    std::vector<tSAP_EVT> out;
    for (const Ev &e : g_events)
      out.push_back(e.evt);
    return out;
  }
  Bytes Written(uint16_t h) {
    Bytes b = Port(h).written;
    Port(h).written.clear();
    return b;
  }
};

/* ---- formatting ---- */

TEST_F(SapTest, MessagesLeaveThePortByteForByte) {
  // The client's CONNECT_REQ.
  uint16_t ch = 0;
  ASSERT_EQ(SAC_OpenRfcomm((UINT8 *)kPeer, 0x36, 3, 255, Record, &ch), SAP_SUCCESS);
  PeerConnects(ch, kPeer);
  EXPECT_EQ(SAC_ConnectReq(ch, 0x0100), SAP_SUCCESS);
  EXPECT_EQ(Written(ch), kConnectReq);
  g_events.clear();

  // The server's STATUS_IND after an accepted connection, then an APDU answer with data:
  // ResultCode, ResponseAPDU of 5 bytes and 3 bytes of padding.
  uint16_t sh = ConnectedServer();
  PeerSends(sh, kConnectReq);
  SAP_ConnectRsp(SAP_CONN_OK, 0, SAP_CARD_RESET);
  EXPECT_EQ(Written(sh), H("01 01 00 00 01 00 00 01 00 00 00 00"
                           "11 01 00 00 08 00 00 01 01 00 00 00"));
  g_events.clear();
  PeerSends(sh, H("05 01 00 00 04 00 00 02 A0 F2 00 00"));
  ASSERT_EQ(Events(), std::vector<tSAP_EVT>{SAP_TRANSFER_APDU_REQ_EVT});
  EXPECT_EQ(g_events[0].buf, H("A0 F2"));
  BT_HDR *p_rsp = SAP_GetMsgBuf(5);
  ASSERT_NE(p_rsp, nullptr);
  memcpy((UINT8 *)(p_rsp + 1) + p_rsp->offset, H("90 00 01 02 03").data(), 5);
  SAP_TransferApduRsp(SAP_RESULT_OK, p_rsp);
  Bytes resp = Written(sh);
  EXPECT_EQ(resp.size(), 24u);
  EXPECT_EQ(resp, H("06 02 00 00 02 00 00 01 00 00 00 00 05 00 00 05 90 00 01 02 03 00 00 00"));
}

/* ---- parsing ---- */

TEST_F(SapTest, AMessageInPiecesOrWithOthersIsDeliveredOnceInOrder) {
  uint16_t h = ConnectedServer();
  for (size_t cut = 1; cut < kConnectReq.size(); cut++) {
    g_events.clear();
    PeerSends(h, Bytes(kConnectReq.begin(), kConnectReq.begin() + cut));
    EXPECT_TRUE(g_events.empty()) << cut;
    PeerSends(h, Bytes(kConnectReq.begin() + cut, kConnectReq.end()));
    ASSERT_EQ(Events(), std::vector<tSAP_EVT>{SAP_CONNECT_REQ_EVT}) << cut;
    EXPECT_EQ(g_events[0].data.con_req.msg_size, 0x0100) << cut;
  }
  // A read that returns a few bytes at a time changes nothing either.
  g_events.clear();
  Port(h).read_limit = 3;
  Bytes two = kConnectReq;
  Bytes disc = H("02 00 00 00");
  two.insert(two.end(), disc.begin(), disc.end());
  PeerSends(h, two);
  Port(h).read_limit = -1;
  RunStack();
  EXPECT_EQ(Events(), (std::vector<tSAP_EVT>{SAP_CONNECT_REQ_EVT, SAP_DISCONNECT_REQ_EVT}));
  EXPECT_TRUE(Written(h).empty());
}

TEST_F(SapTest, MalformedMessagesGiveOneErrorRespAndTheNextPassParses) {
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      // Three parameters: the rest of the pass, a good CONNECT_REQ included, is dropped.
      {"three parameters",
       H("00 03 00 00 00 00 00 02 01 00 00 00 00 01 00 00 00 00 00 02 01 00 00 00")},
      {"connect without parameters", H("00 00 00 00")},
      {"MaxMsgSize of length 8", H("00 01 00 00 00 00 00 08 00 00 00 00 00 00 01 00")},
      {"parameter id 0x0A", H("00 01 00 00 0A 00 00 01 01 00 00 00")},
      {"APDU request with two parameters",
       H("05 02 00 00 04 00 00 01 A0 00 00 00 04 00 00 01 A0 00 00 00")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    uint16_t h = ConnectedServer();
    PeerSends(h, c.bytes);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(Written(h), kErrorResp);
    PeerSends(h, kConnectReq);
    EXPECT_EQ(Events(), std::vector<tSAP_EVT>{SAP_CONNECT_REQ_EVT});
    TearDown();
  }
}

TEST_F(SapTest, ParametersOfLengthZeroAndBeyondThePoolsCompleteCleanly) {
  uint16_t h = ActiveServer();
  // A length-0 value completes at once: the next message follows without waiting.
  PeerSends(h, H("05 01 00 00 04 00 00 00"));
  ASSERT_EQ(Events(), std::vector<tSAP_EVT>{SAP_TRANSFER_APDU_REQ_EVT});
  EXPECT_TRUE(g_events[0].has_buf);
  EXPECT_TRUE(g_events[0].buf.empty());
  SAP_TransferApduRsp(SAP_RESULT_ERROR, nullptr);
  Written(h);
  g_events.clear();
  // An APDU longer than any pool buffer: its bytes are consumed and the request comes without
  // them; the stream stays aligned for the next message.
  Bytes big = H("05 01 00 00 04 00 FF FF");
  big.resize(big.size() + 0x10000, 0xA0);
  big.insert(big.end(), kConnectReq.begin(), kConnectReq.end());
  PeerSends(h, big);
  ASSERT_EQ(Events(), std::vector<tSAP_EVT>{SAP_TRANSFER_APDU_REQ_EVT});
  EXPECT_FALSE(g_events[0].has_buf);
  EXPECT_TRUE(Written(h).empty());  // the CONNECT_REQ of an active connection is not answered
}

/* ---- server machine ---- */

TEST_F(SapTest, RequestsTheNegotiationDoesNotAllowAreAnsweredAtOnce) {
  uint16_t h = ConnectedServer();
  PeerSends(h, H("05 01 00 00 04 00 00 02 A0 A4 00 00"));
  PeerSends(h, H("07 00 00 00"));
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(Written(h), H("06 01 00 00 02 00 00 01 01 00 00 00"
                          "08 01 00 00 02 00 00 01 01 00 00 00"));
  // A response other than CONNECT_RESP or DISCONNECT_RESP is not sent while negotiating.
  PeerSends(h, kConnectReq);
  SAP_TransferAtrRsp(SAP_RESULT_ERROR, SAP_GetMsgBuf(3));
  EXPECT_TRUE(Written(h).empty());
}

TEST_F(SapTest, ConnectRespStatusDecidesTheSubState) {
  struct Case {
    tSAP_CONN_STATUS status;
    Bytes wire;
    tSAP_SSM_SUBSTATE substate;
  } cases[] = {
      {SAP_CONN_OK, H("01 01 00 00 01 00 00 01 00 00 00 00 11 01 00 00 08 00 00 01 05 00 00 00"),
       SAP_SSM_SUBSTATE_ACTIVE},
      {SAP_CONN_OK_ONGOING_CALL, H("01 01 00 00 01 00 00 01 04 00 00 00"), SAP_SSM_SUBSTATE_ACTIVE},
      {SAP_CONN_MSG_SIZE_NOT_SUPPORTED,
       H("01 02 00 00 01 00 00 01 02 00 00 00 00 00 00 02 01 2C 00 00"),
       SAP_SSM_SUBSTATE_NEGOTIATING},
      {SAP_CONN_MSG_SIZE_TOO_SMALL,
       H("01 02 00 00 01 00 00 01 03 00 00 00 00 00 00 02 00 40 00 00"),
       SAP_SSM_SUBSTATE_NEGOTIATING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((int)c.status);
    SetUp();
    uint16_t h = ConnectedServer();
    PeerSends(h, kConnectReq);
    UINT16 size = c.status == SAP_CONN_MSG_SIZE_TOO_SMALL ? 0x40 : 300;
    SAP_ConnectRsp(c.status, size, SAP_CARD_RECOVERED);
    EXPECT_EQ(Written(h), c.wire);
    EXPECT_EQ(sap_cb.scb.substate, c.substate);
    EXPECT_EQ(sap_cb.scb.state, SAP_SSM_ST_IDLE);
    // Negotiating again: a new CONNECT_REQ reaches the application; active: no answer at all.
    g_events.clear();
    PeerSends(h, kConnectReq);
    if (c.substate == SAP_SSM_SUBSTATE_NEGOTIATING)
      EXPECT_EQ(Events(), std::vector<tSAP_EVT>{SAP_CONNECT_REQ_EVT});
    else
      EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(Written(h).empty());
    TearDown();
  }
}

TEST_F(SapTest, EveryRequestPassedOnWhileBusyIsAnswered) {
  uint16_t h = ActiveServer();
  // APDU, ATR and reset in one pass: the ATR is answered at once, the reset reaches the
  // application while the APDU is still with it.
  PeerSends(h, H("05 01 00 00 04 00 00 02 A0 A4 00 00 07 00 00 00 0D 00 00 00"));
  EXPECT_EQ(Events(), (std::vector<tSAP_EVT>{SAP_TRANSFER_APDU_REQ_EVT, SAP_RESET_SIM_REQ_EVT}));
  EXPECT_EQ(Written(h), H("08 01 00 00 02 00 00 01 01 00 00 00"));
  SAP_TransferApduRsp(SAP_RESULT_DATA_NOT_AVAILABLE, nullptr);
  EXPECT_EQ(sap_cb.scb.state, SAP_SSM_ST_BUSY);
  SAP_ResetSimRsp(SAP_RESULT_OK);
  EXPECT_EQ(sap_cb.scb.state, SAP_SSM_ST_IDLE);
  EXPECT_EQ(Written(h),
            H("06 01 00 00 02 00 00 01 06 00 00 00 0E 01 00 00 02 00 00 01 00 00 00 00"));
  // A response with nothing pending is dropped, its buffer released.
  SAP_TransferAtrRsp(SAP_RESULT_OK, SAP_GetMsgBuf(5));
  EXPECT_TRUE(Written(h).empty());
  // SET_TRANSPORT_PROTOCOL_REQ is not a request this server takes.
  PeerSends(h, H("13 01 00 00 09 00 00 01 01 00 00 00"));
  EXPECT_EQ(Written(h), kErrorResp);
}

TEST_F(SapTest, ImmediateDisconnectClosesTwoSecondsLaterUnlessTheClientDoes) {
  for (bool client_closes : {false, true}) {
    SCOPED_TRACE(client_closes);
    SetUp();
    uint16_t h = ActiveServer();
    SAP_DisconnectInd(SAP_DISC_IMMEDIATE);
    EXPECT_EQ(Written(h), H("04 01 00 00 03 00 00 01 01 00 00 00"));
    EXPECT_EQ(sap_cb.scb.substate, SAP_SSM_SUBSTATE_DISCONNECTING);
    EXPECT_EQ(btu_remaining_time(&sap_cb.scb.tle), 2u);
    // Requests while disconnecting are dropped.
    PeerSends(h, H("07 00 00 00"));
    EXPECT_TRUE(Written(h).empty());
    EXPECT_TRUE(g_events.empty());
    if (client_closes) {
      Port(h).connected = false;
      PortEvent(h, PORT_EV_CONNECT_ERR);
      EXPECT_EQ(Events(), std::vector<tSAP_EVT>{SAP_RFC_CLOSE_EVT});
      EXPECT_FALSE(sap_cb.scb.tle.in_use);
      EXPECT_EQ(Port(h).removed, 0);
    } else {
      sap_process_timeout(&sap_cb.scb.tle);
      EXPECT_EQ(Port(h).removed, 1);
    }
    EXPECT_TRUE(g_events.empty() || client_closes);
    TearDown();
  }
}

// An immediate disconnect whose indication finds no buffer still ends the link when the two
// seconds are up: the owner's close was answered and waits for the close that follows.
TEST_F(SapTest, AnImmediateDisconnectWhileThePoolsAreDryStillClosesTheLink) {
  uint16_t h = ActiveServer();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    SAP_DisconnectInd(SAP_DISC_IMMEDIATE);
  }
  EXPECT_EQ(sap_cb.scb.substate, SAP_SSM_SUBSTATE_DISCONNECTING);
  ASSERT_TRUE(sap_cb.scb.tle.in_use);
  sap_process_timeout(&sap_cb.scb.tle);
  EXPECT_EQ(Port(h).removed, 1);
}

// An indication the server sends on its own while the pools are dry is not lost: it goes out
// on the stack task's next settle run once a buffer is free, once, in the order it was given: the
// card's status, and a graceful disconnect, which the client answers with its disconnect request
// (else the owner's graceful close stays pending for good). The status after an accepted
// connection is kept likewise.
TEST_F(SapTest, IndicationsWhileThePoolsAreDryGoOutOnceABufferIsFree) {
  const Bytes kRemoved = H("11 01 00 00 08 00 00 01 03 00 00 00");
  const Bytes kReset = H("11 01 00 00 08 00 00 01 01 00 00 00");
  const Bytes kGraceful = H("04 01 00 00 03 00 00 01 00 00 00 00");
  zivo::fake::PoolDrain drain;
  uint16_t h = ConnectedServer();
  PeerSends(h, kConnectReq);
  zivo::fake::SetGetbufLimit(1);  // the connect response only
  SAP_ConnectRsp(SAP_CONN_OK, 0, SAP_CARD_RESET);
  zivo::fake::SetGetbufLimit(-1);
  EXPECT_EQ(sap_cb.scb.substate, SAP_SSM_SUBSTATE_ACTIVE);
  EXPECT_EQ(Written(h).size(), 12u);  // the connect response alone
  RunStack();
  EXPECT_EQ(Written(h), kReset);
  drain.Hold();
  SAP_StatusInd(SAP_CARD_REMOVED);
  SAP_DisconnectInd(SAP_DISC_GRACEFUL);
  RunStack();
  drain.Release();
  EXPECT_TRUE(Written(h).empty());
  RunStack();
  Bytes both = kRemoved;
  both.insert(both.end(), kGraceful.begin(), kGraceful.end());
  EXPECT_EQ(Written(h), both);
  RunStack();
  EXPECT_TRUE(Written(h).empty());
  g_events.clear();
  PeerSends(h, H("02 00 00 00"));
  EXPECT_EQ(Events(), std::vector<tSAP_EVT>{SAP_DISCONNECT_REQ_EVT});
}

// The client's link ends while the pools are dry: the server still learns it and reports the
// close, so that the next client's link opens a fresh connection.
TEST_F(SapTest, ALinkEndingWhileThePoolsAreDryIsClosedAndTheNextOpens) {
  uint16_t h = ActiveServer();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Port(h).connected = false;
    PortEvent(h, PORT_EV_CONNECT_ERR);
  }
  RunStack();
  EXPECT_EQ(Events(), std::vector<tSAP_EVT>{SAP_RFC_CLOSE_EVT});
  g_events.clear();
  Port(h).connected = true;
  PortEvent(h, PORT_EV_CONNECTED);
  EXPECT_EQ(Events(), std::vector<tSAP_EVT>{SAP_RFC_OPEN_EVT});
  EXPECT_EQ(sap_cb.scb.substate, SAP_SSM_SUBSTATE_NEGOTIATING);
}

// The port takes nothing (no buffer for it), so no transmit-empty report will come: the message
// goes on the stack task's next settle run once the port takes data again, whole and once.
TEST_F(SapTest, AWriteThePortTookNothingOfIsTriedAgain) {
  uint16_t h = ActiveServer();
  Port(h).write_limit = 0;
  SAP_StatusInd(SAP_CARD_REMOVED);
  EXPECT_TRUE(Written(h).empty());
  RunStack();
  EXPECT_EQ(Written(h), H("11 01 00 00 08 00 00 01 03 00 00 00"));
  RunStack();
  EXPECT_TRUE(Written(h).empty());
}

TEST_F(SapTest, APartialWriteSendsTheRestWhenThePortDrains) {
  uint16_t h = ActiveServer();
  Port(h).write_limit = 5;
  SAP_StatusInd(SAP_CARD_REMOVED);
  SAP_StatusInd(SAP_CARD_INSERTED);
  EXPECT_EQ(Written(h), H("11 01 00 00 08"));
  Port(h).write_limit = -1;
  PortEvent(h, PORT_EV_TX_EMPTY);
  EXPECT_EQ(Written(h), H("00 00 01 03 00 00 00 11 01 00 00 08 00 00 01 04 00 00 00"));
}

/* ---- client machine ---- */

TEST_F(SapTest, ClientNegotiatesAndReportsTheServersAnswers) {
  uint16_t h = 0;
  ASSERT_EQ(SAC_OpenRfcomm((UINT8 *)kPeer, 0x36, 3, 255, Record, &h), SAP_SUCCESS);
  EXPECT_EQ(Port(h).mask, 0x30005u);
  EXPECT_EQ(SAC_ConnectReq(h + 1, 300), SAP_ERR_HANDLE);
  PeerConnects(h, kPeer);
  ASSERT_EQ(Events(), std::vector<tSAP_EVT>{SAP_RFC_OPEN_EVT});
  EXPECT_EQ(g_events[0].data.rfc_open.status, 0);
  g_events.clear();
  SAC_ConnectReq(h, 300);
  Written(h);
  // Size not supported: reported with both values, still negotiating; a STATUS_IND that comes
  // before the acceptance is not reported.
  PeerSends(h, H("01 02 00 00 01 00 00 01 02 00 00 00 00 00 00 02 00 C8 00 00"
                 "11 01 00 00 08 00 00 01 01 00 00 00"));
  ASSERT_EQ(Events(), std::vector<tSAP_EVT>{SAP_CONNECT_RESP_EVT});
  EXPECT_EQ(g_events[0].data.con_resp.conn_status, 2);
  EXPECT_EQ(g_events[0].data.con_resp.max_msg_size, 200);
  EXPECT_EQ(sap_cb.ccb.state, SAP_CSM_ST_RFC_OPEN);
  g_events.clear();
  // OK with an ongoing call counts as accepted.
  PeerSends(h, H("01 01 00 00 01 00 00 01 04 00 00 00"));
  EXPECT_EQ(sap_cb.ccb.state, SAP_CSM_ST_SAP_OPEN);
  g_events.clear();
  // An APDU answered with an error carries no buffer; one answered with data does.
  PeerSends(h, H("06 01 00 00 02 00 00 01 02 00 00 00"
                 "06 02 00 00 02 00 00 01 00 00 00 00 05 00 00 02 90 00 00 00"));
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].data.apdu_resp.result, 2);
  EXPECT_FALSE(g_events[0].has_buf);
  EXPECT_EQ(g_events[1].buf, H("90 00"));
  g_events.clear();
  BT_HDR *p_apdu = SAP_GetMsgBuf(7);
  memcpy((UINT8 *)(p_apdu + 1) + p_apdu->offset, H("A0 A4 00 00 02 3F 00").data(), 7);
  SAC_TransferApduReq(h, p_apdu);
  EXPECT_EQ(Written(h), H("05 01 00 00 04 00 00 07 A0 A4 00 00 02 3F 00 00"));
  // Disconnect: DISCONNECT_REQ, CLOSING; closing the channel then returns to INIT.
  SAC_DisConnectReq(h);
  EXPECT_EQ(Written(h), H("02 00 00 00"));
  EXPECT_EQ(sap_cb.ccb.state, SAP_CSM_ST_CLOSING);
  PeerSends(h, H("03 00 00 00"));
  EXPECT_EQ(Events(), std::vector<tSAP_EVT>{SAP_DISCONNECT_RESP_EVT});
  g_events.clear();
  EXPECT_EQ(SAC_CloseRfcomm(h), SAP_SUCCESS);
  EXPECT_EQ(Port(h).removed, 1);
  Port(h).mgmt_cb(PORT_CLOSED, h);
  RunStack();
  EXPECT_EQ(Events(), std::vector<tSAP_EVT>{SAP_RFC_CLOSE_EVT});
  EXPECT_EQ(sap_cb.ccb.state, SAP_CSM_ST_INIT);
  EXPECT_EQ(SAC_CloseRfcomm(h), SAP_ERR_NO_CONN);
}

TEST_F(SapTest, ClientToAnAbsentServerGetsOpenStatusFive) {
  uint16_t h = 0;
  ASSERT_EQ(SAC_OpenRfcomm((UINT8 *)kPeer, 0x36, 3, 255, Record, &h), SAP_SUCCESS);
  EXPECT_EQ(SAC_OpenRfcomm((UINT8 *)kPeer, 0x36, 3, 255, Record, &h), SAP_ERR_PORT);
  Port(h).mgmt_cb(PORT_CLOSED, h);
  RunStack();
  ASSERT_EQ(Events(), std::vector<tSAP_EVT>{SAP_RFC_OPEN_EVT});
  EXPECT_EQ(g_events[0].data.rfc_open.status, SAP_ERR_NO_CONN);
  EXPECT_EQ(sap_cb.ccb.state, SAP_CSM_ST_INIT);
}

TEST_F(SapTest, EachRoleParsesItsOwnPort) {
  uint16_t sh = ConnectedServer();
  uint16_t ch = 0;
  ASSERT_EQ(SAC_OpenRfcomm((UINT8 *)kPeer, 0x36, 3, 255, Record, &ch), SAP_SUCCESS);
  PeerConnects(ch, kPeer);
  g_events.clear();
  // Half a CONNECT_REQ on the server's port, then garbage on the client's port.
  PeerSends(sh, Bytes(kConnectReq.begin(), kConnectReq.begin() + 6));
  PeerSends(ch, H("11 07 00 00 FF FF"));
  EXPECT_EQ(Events(), std::vector<tSAP_EVT>{SAP_ERROR_RESP_EVT});
  g_events.clear();
  PeerSends(sh, Bytes(kConnectReq.begin() + 6, kConnectReq.end()));
  ASSERT_EQ(Events(), std::vector<tSAP_EVT>{SAP_CONNECT_REQ_EVT});
  EXPECT_EQ(g_events[0].data.con_req.msg_size, 0x0100);
}

// The server and the client keep their security under ids of their own: the SIM access
// server's disable leaves the client's channel its security.
TEST_F(SapTest, TheServersDisableLeavesTheClientsSecurity) {
  memset(btm_cb.sec_serv_rec, 0, sizeof(btm_cb.sec_serv_rec));
  memset(btm_cb.btm_scn, 0, sizeof(btm_cb.btm_scn));
  sdp_init();
  bta_sys_init();
  auto run_bta = [] {
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2)) {
      if (bta_sc_hdl_event(p))
        GKI_freebuf(p);
    }
  };
  BTA_ScEnable(0x36, "SIM Access", 0, 0, 100, 300, [](tBTA_SC_EVT, tBTA_SC *) {});
  run_bta();
  ASSERT_TRUE(bta_sc_cb.enabled);
  std::set<size_t> before = sectest::InUse();
  uint16_t h = 0;
  ASSERT_EQ(SAC_OpenRfcomm((UINT8 *)kPeer, 0x36, 3, 255, Record, &h), SAP_SUCCESS);
  std::set<size_t> mine = sectest::AddedSince(before);
  ASSERT_FALSE(mine.empty()) << "no record of the client's own";
  BTA_ScDisable();
  run_bta();
  EXPECT_FALSE(bta_sc_cb.enabled);
  EXPECT_TRUE(sectest::Cleared(mine).empty());
  SAC_CloseRfcomm(h);
  Port(h).mgmt_cb(PORT_CLOSED, h);
}

// The SIM access server's requests that no buffer carried say so and reach nothing: a disable
// leaves the server enabled, an enable leaves it unregistered. With buffers back the close is
// posted.
TEST_F(SapTest, AServerRequestThatFindsNoBufferSaysSoAndReachesNothing) {
  sdp_init();
  bta_sys_init();
  static int events = 0;
  auto run_bta = [] {
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2)) {
      if (bta_sc_hdl_event(p))
        GKI_freebuf(p);
    }
  };
  BTA_ScEnable(0x36, "SIM Access", 0, 0, 100, 300, [](tBTA_SC_EVT, tBTA_SC *) { events++; });
  run_bta();
  ASSERT_TRUE(bta_sc_cb.enabled);
  events = 0;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_ScClose(0), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_ScCardStatus(0), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_ScReaderStatus(0), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_ScDisable(), BTA_NO_RESOURCES);
  }
  EXPECT_EQ(zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2), nullptr);
  EXPECT_TRUE(bta_sc_cb.enabled);
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_SC));
  EXPECT_EQ(BTA_ScClose(0), BTA_SUCCESS);
  BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->event, BTA_SC_API_CLOSE);
  GKI_freebuf(p);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(BTA_ScDisable(), BTA_SUCCESS);
  run_bta();
  EXPECT_FALSE(bta_sc_cb.enabled);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_ScEnable(0x36, "SIM Access", 0, 0, 100, 300, [](tBTA_SC_EVT, tBTA_SC *) {}),
              BTA_NO_RESOURCES);
  }
  EXPECT_EQ(zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2), nullptr);
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_SC));
  /* One refused while the server is enabled leaves it registered, so still the system
   * manager's to disable. */
  BTA_ScEnable(0x36, "SIM Access", 0, 0, 100, 300, [](tBTA_SC_EVT, tBTA_SC *) {});
  run_bta();
  ASSERT_TRUE(bta_sc_cb.enabled);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_ScEnable(0x36, "SIM Access", 0, 0, 100, 300, [](tBTA_SC_EVT, tBTA_SC *) {}),
              BTA_NO_RESOURCES);
  }
  EXPECT_TRUE(bta_sys_is_register(BTA_ID_SC));
  EXPECT_EQ(BTA_ScDisable(), BTA_SUCCESS);
  run_bta();
}

/* The SIM access client's messages and events. */
std::vector<std::pair<tBTA_SAC_EVT, tBTA_SAC>> g_sac;
void SacCback(tBTA_SAC_EVT evt, tBTA_SAC *p) {
  g_sac.push_back({evt, p != nullptr ? *p : tBTA_SAC{}});
}
void RunSac() {
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2)) {
    if (bta_sac_hdl_event(p))
      GKI_freebuf(p);
  }
}

// A disable while the connect's search runs lets that search go: its late end, whatever it
// found, reaches nobody and frees its own database, so the next connect's search is the one
// answered: one CONNECT event with what that search found, every database freed once.
TEST_F(SapTest, ASearchLeftByADisableIsNotTheNextConnects) {
  sdp_init();
  bta_sys_init();
  g_searches.clear();
  g_sac.clear();
  BTA_SacEnable(SacCback);
  RunSac();
  BTA_SacConnect((UINT8 *)kPeer, 0, 255);
  RunSac();
  ASSERT_EQ(g_searches.size(), 1u);
  BTA_SacDisable();
  BTA_SacEnable(SacCback);
  BTA_SacConnect((UINT8 *)kPeer, 0, 255);
  RunSac();
  ASSERT_EQ(g_searches.size(), 2u);
  std::vector<tBTA_SAC_EVT> evts;
  for (auto &e : g_sac)
    evts.push_back(e.first);
  EXPECT_EQ(evts, (std::vector<tBTA_SAC_EVT>{BTA_SAC_ENABLE_EVT, BTA_SAC_DISABLE_EVT,
                                             BTA_SAC_ENABLE_EVT}));
  g_sac.clear();
  // The peer's SIM Access server on channel 3, written into each search's own database as the
  // SDP client does, the first search answered first.
  sdptest::DiscRecord rec(0x112D, 3, 0x112D, 0x0102);
  for (SdpSearch &s : g_searches) {
    s.p_db->p_first_rec = rec.rec();
    s.p_cb(SDP_SUCCESS);
    RunSac();
    RunStack();
  }
  EXPECT_TRUE(g_sac.empty()) << "first event " << g_sac[0].first;
  uint16_t h = sap_cb.ccb.port_handle;
  ASSERT_NE(h, 0);
  EXPECT_EQ(Port(h).scn, 3);
  PeerConnects(h, kPeer);
  RunSac();
  EXPECT_EQ(Written(h), H("00 01 00 00 00 00 00 02 00 FF 00 00"));
  PeerSends(h, H("01 01 00 00 01 00 00 01 00 00 00 00"));
  RunSac();
  ASSERT_EQ(g_sac.size(), 1u);
  EXPECT_EQ(g_sac[0].first, BTA_SAC_CONNECT_EVT);
  EXPECT_EQ(g_sac[0].second.rsp.connect.conn_status, SAP_CONN_OK);
  EXPECT_EQ(g_sac[0].second.handle, h);
  g_sac.clear();
  BTA_SacDisable();
  RunSac();
  Port(h).mgmt_cb(PORT_CLOSED, h);
  RunStack();
  RunSac();
  ASSERT_EQ(g_sac.size(), 1u);
  EXPECT_EQ(g_sac[0].first, BTA_SAC_DISABLE_EVT);
}

// The client's requests that no buffer carried say so and start nothing, so that its caller
// does not wait for an answer that cannot come.
TEST_F(SapTest, AClientRequestThatFindsNoBufferSaysSoAndStartsNothing) {
  sdp_init();
  bta_sys_init();
  g_searches.clear();
  g_sac.clear();
  BTA_SacEnable(SacCback);
  RunSac();
  g_sac.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_SacConnect((UINT8 *)kPeer, 0, 255), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_SacDisconnect(1), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_SacTransferATR(1), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_SacPowerSimOnOff(1, TRUE), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_SacResetSIM(1), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_SacTransferCardReaderStatus(1), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_SacSetTransportProtocol(1, 0), BTA_NO_RESOURCES);
  }
  RunSac();
  EXPECT_TRUE(g_searches.empty());
  EXPECT_TRUE(g_sac.empty());
  BTA_SacDisable();
  RunSac();
}

// A disable after the search found the peer's server, while the channel to it opens: the
// channel is closed as soon as it opens (no SIM Access connection is asked for), the disable is
// confirmed then, and the next session's connect opens a channel of its own.
TEST_F(SapTest, ADisableWhileTheChannelOpensClosesIt) {
  sdp_init();
  bta_sys_init();
  g_searches.clear();
  g_sac.clear();
  BTA_SacEnable(SacCback);
  RunSac();
  BTA_SacConnect((UINT8 *)kPeer, 0, 255);
  RunSac();
  ASSERT_EQ(g_searches.size(), 1u);
  sdptest::DiscRecord rec(0x112D, 3, 0x112D, 0x0102);
  g_searches[0].p_db->p_first_rec = rec.rec();
  g_searches[0].p_cb(SDP_SUCCESS);
  RunSac();
  RunStack();
  uint16_t h = sap_cb.ccb.port_handle;
  ASSERT_NE(h, 0);
  g_sac.clear();
  BTA_SacDisable();
  RunSac();
  PeerConnects(h, kPeer);
  RunSac();
  EXPECT_TRUE(Written(h).empty());
  EXPECT_EQ(Port(h).removed, 1);
  Port(h).mgmt_cb(PORT_CLOSED, h);
  RunStack();
  RunSac();
  std::vector<tBTA_SAC_EVT> evts;
  for (auto &e : g_sac)
    evts.push_back(e.first);
  EXPECT_EQ(evts, (std::vector<tBTA_SAC_EVT>{BTA_SAC_DISABLE_EVT}));
  g_sac.clear();

  BTA_SacEnable(SacCback);
  BTA_SacConnect((UINT8 *)kPeer, 0, 255);
  RunSac();
  ASSERT_EQ(g_searches.size(), 2u);
  g_searches[1].p_db->p_first_rec = rec.rec();
  g_searches[1].p_cb(SDP_SUCCESS);
  RunSac();
  RunStack();
  evts.clear();
  for (auto &e : g_sac)
    evts.push_back(e.first);
  EXPECT_EQ(evts, (std::vector<tBTA_SAC_EVT>{BTA_SAC_ENABLE_EVT}));
  uint16_t h2 = sap_cb.ccb.port_handle;
  ASSERT_NE(h2, 0);
  EXPECT_EQ(Port(h2).scn, 3);
  BTA_SacDisable();
  RunSac();
  Port(h2).mgmt_cb(PORT_CLOSED, h2);
  RunStack();
  RunSac();
}

}  // namespace
