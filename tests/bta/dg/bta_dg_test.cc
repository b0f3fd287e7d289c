// The data gateway service on its own: RFCOMM's port calls and the SDP search are played by the
// test at link level, the local SDP database, channel numbers and security are the stack's own,
// and the stack task's application mailbox is run by the test.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bta/dg/bta_dg_int.h"
#include "bta/sys/bta_sys.h"
#include "event_log.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "stack/btu/btu.h"
#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/rfcomm/port_api.h"
#include "stack/sdp/sdp_int.h"

namespace {

constexpr UINT8 kStackTask = 4;
BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};

struct PortRec {
  UINT16 uuid;
  UINT8 scn;
  BOOLEAN is_server;
  tPORT_CALLBACK *mgmt = nullptr;
  tPORT_CALLBACK *evt = nullptr;
  bool removed = false, shut = false;
  bool up = true; /* whether the port's connection is up (PORT_CheckConnection) */
};

struct Fakes {
  std::vector<PortRec> ports; /* handle = index + 1 */
  std::vector<UINT8> controls;
  std::vector<std::string> calls; /* call-outs, in order */
  std::vector<UINT16> remove_conn;
  std::vector<UINT32> opened; /* the handle each opening's call-out names */
  tSDP_DISC_CMPL_CB *sdp_cb = nullptr;
  int lose = 0; /* the next requests of the data path that do not reach the platform */
} f;

/* A request of the data path that reaches the platform, or is lost on its way ("<what> lost"). */
bool Reached(const std::string &what) {
  if (f.lose > 0) {
    f.lose--;
    f.calls.push_back(what + " lost");
    return false;
  }
  f.calls.push_back(what);
  return true;
}

zivo::test::EventLog<tBTA_DG_EVT, tBTA_DG> evts;
void Cback(tBTA_DG_EVT event, tBTA_DG *p_data) {
  evts.Record(event, p_data);
}
/* A later registration's callback, told apart from the first's. */
zivo::test::EventLog<tBTA_DG_EVT, tBTA_DG> evts2;
void Cback2(tBTA_DG_EVT event, tBTA_DG *p_data) {
  evts2.Record(event, p_data);
}

}  // namespace

extern "C" {
int __wrap__Z23RFCOMM_CreateConnectionthhtPhPtPFvjtE(UINT16 uuid, UINT8 scn, BOOLEAN is_server,
                                                     UINT16, BD_ADDR, UINT16 *p_handle,
                                                     tPORT_CALLBACK *p_mgmt) {
  PortRec r{uuid, scn, is_server};
  r.mgmt = p_mgmt;
  f.ports.push_back(r);
  *p_handle = (UINT16)f.ports.size();
  return PORT_SUCCESS;
}
int __wrap__Z23RFCOMM_RemoveConnectiont(UINT16 h) {
  f.remove_conn.push_back(h);
  if (h >= 1 && h <= f.ports.size())
    f.ports[h - 1].removed = true;
  return PORT_SUCCESS;
}
int __wrap__Z19RFCOMM_RemoveServert(UINT16 h) {
  if (h >= 1 && h <= f.ports.size())
    f.ports[h - 1].shut = true;
  return PORT_SUCCESS;
}
int __wrap__Z10PORT_WritetP6BT_HDR(UINT16, BT_HDR *p_buf) {
  GKI_freebuf(p_buf);
  return PORT_SUCCESS;
}
int __wrap__Z12PORT_Controlth(UINT16, UINT8 signal) {
  f.controls.push_back(signal);
  return PORT_SUCCESS;
}
int __wrap__Z15PORT_ClearErrortPtP12tPORT_STATUS(UINT16, UINT16 *, tPORT_STATUS *) {
  return PORT_SUCCESS;
}
int __wrap__Z16PORT_FlowControlth(UINT16, BOOLEAN) {
  return PORT_SUCCESS;
}
int __wrap__Z17PORT_SetEventMasktj(UINT16, UINT32) {
  return PORT_SUCCESS;
}
int __wrap__Z19PORT_GetModemStatustPh(UINT16, UINT8 *p) {
  *p = 0;
  return PORT_SUCCESS;
}
int __wrap__Z19PORT_GetQueueStatustP12tPORT_STATUS(UINT16, tPORT_STATUS *p) {
  memset(p, 0, sizeof(*p));
  p->mtu_size = 330;
  return PORT_SUCCESS;
}
int __wrap__Z20PORT_CheckConnectiontPhPt(UINT16 h, BD_ADDR bd_addr, UINT16 *) {
  if (h >= 1 && h <= f.ports.size() && !f.ports[h - 1].up)
    return PORT_ERR_LINE;
  memcpy(bd_addr, kPeer, 6);
  return PORT_SUCCESS;
}
int __wrap__Z20PORT_SetDataCallbacktPFitPvtE(UINT16, tPORT_DATA_CALLBACK *) {
  return PORT_SUCCESS;
}
int __wrap__Z21PORT_SetEventCallbacktPFvjtE(UINT16 h, tPORT_CALLBACK *p_cb) {
  if (h >= 1 && h <= f.ports.size())
    f.ports[h - 1].evt = p_cb;
  return PORT_SUCCESS;
}
int __wrap__Z9PORT_ReadtPP6BT_HDR(UINT16, BT_HDR **pp) {
  *pp = nullptr;
  return PORT_SUCCESS;
}
BOOLEAN __wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE(
    UINT8 *, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *p_cb) {
  f.sdp_cb = p_cb;
  return TRUE;
}
}

/* The platform's call-outs, recorded. */
UINT8 bta_dg_co_init(UINT16, UINT8) {
  return BTA_DG_RX_PULL | BTA_DG_TX_PULL;
}
BOOLEAN bta_dg_co_open(UINT32 handle, UINT8, UINT8, UINT16 mtu) {
  if (!Reached("open " + std::to_string(mtu)))
    return FALSE;
  f.opened.push_back(handle);
  return TRUE;
}
void bta_dg_co_close(UINT32, UINT8) {
  f.calls.push_back("close");
}
BOOLEAN bta_dg_co_tx_path(UINT32, UINT8) {
  return Reached("tx");
}
BOOLEAN bta_dg_co_rx_path(UINT32, UINT8, UINT16) {
  return Reached("rx");
}
void bta_dg_co_tx_write(UINT32, UINT8, UINT8 *, UINT16) {}
void bta_dg_co_tx_writebuf(UINT32, UINT8, BT_HDR *p_buf) {
  GKI_freebuf(p_buf);
}
void bta_dg_co_rx_flow(UINT32, UINT8, BOOLEAN) {}
void bta_dg_co_control(UINT32, UINT8, UINT8 signals, UINT8 values) {
  f.calls.push_back("control " + std::to_string(signals) + "/" + std::to_string(values));
}

namespace {

class DgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(kStackTask);
    f = Fakes();
    evts.Clear();
    evts2.Clear();
    memset(&btm_cb, 0, sizeof(btm_cb));
    sdp_init();
    bta_sys_init();
    BTA_DgEnable(Cback);
    Run();
    ASSERT_TRUE(Take(BTA_DG_ENABLE_EVT));
  }
  void TearDown() override {
    for (auto &scb : bta_dg_cb.scb)
      if (scb.in_use)
        bta_dg_scb_dealloc(&scb);
    zivo::fake::Reset();
  }
  void Run() {
    while (BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2))
      bta_sys_event(p);
    btu_process_pend();
  }
  std::optional<tBTA_DG> Take(tBTA_DG_EVT event) { return evts.Take(event); }
  /* A serial-port server; its block handle. */
  UINT16 Listen(const char *name = "Serial Test", UINT8 app_id = 0) {
    BTA_DgListen(BTA_DG_SPP, 0, name, app_id, nullptr);
    Run();
    auto l = Take(BTA_DG_LISTEN_EVT);
    EXPECT_TRUE(l);
    return l ? l->listen.handle : 0;
  }
  /* The peer connects to the port. */
  void PeerOpens(UINT16 port) {
    f.ports[port - 1].mgmt(PORT_SUCCESS, port);
    Run();
  }
};

// Port events are split in this order: flow, transmit ready, data, modem signals. With pull
// mode both ways they become the receive path, the receive path again, the transmit path and
// the control report.
TEST_F(DgTest, PortEventsRunInTheirOrder) {
  UINT16 handle = Listen();
  ASSERT_EQ(1, handle);
  ASSERT_EQ(1u, f.ports.size());
  PeerOpens(1);
  auto open = Take(BTA_DG_OPEN_EVT);
  ASSERT_TRUE(open);
  EXPECT_EQ(1, open->open.handle);
  EXPECT_EQ(BTA_DG_SPP, open->open.service);
  EXPECT_EQ(0, memcmp(open->open.bd_addr, kPeer, 6));
  ASSERT_EQ((std::vector<std::string>{"open 330"}), f.calls);
  f.calls.clear();

  f.ports[0].evt(PORT_EV_FLOW | PORT_EV_FLOW_ON | PORT_EV_TX_EMPTY | PORT_EV_RX_DATA | PORT_EV_DSR |
                     PORT_EV_DSR_ON,
                 1);
  Run();
  EXPECT_EQ((std::vector<std::string>{"rx", "rx", "tx", "control 1/1"}), f.calls);

  /* The peer stops us: the receive path is not run. */
  f.calls.clear();
  f.ports[0].evt(PORT_EV_FLOW | PORT_EV_TX_EMPTY, 1);
  Run();
  EXPECT_TRUE(f.calls.empty());
}

// A peer connects and sends while the pools are dry: once they return, the module learns of the
// connection and then of the data, in that order; a peer that leaves before that takes what was
// kept of it along, and the next peer is served by the listening block.
TEST_F(DgTest, AConnectionAndItsDataWhileThePoolsAreDryArriveInOrder) {
  Listen();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    f.ports[0].mgmt(PORT_SUCCESS, 1);
    f.ports[0].evt(PORT_EV_RX_DATA, 1);
  }
  EXPECT_FALSE(Take(BTA_DG_OPEN_EVT));
  Run();
  EXPECT_TRUE(Take(BTA_DG_OPEN_EVT));
  EXPECT_EQ((std::vector<std::string>{"open 330", "tx"}),
            f.calls);  // the data goes to the application

  f.ports[0].mgmt(PORT_CLOSED, 1);
  Run();
  EXPECT_TRUE(Take(BTA_DG_CLOSE_EVT));
  f.calls.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    f.ports[0].mgmt(PORT_SUCCESS, 1);
    f.ports[0].evt(PORT_EV_RX_DATA, 1);
    f.ports[0].mgmt(PORT_CLOSED, 1);
  }
  Run();
  EXPECT_FALSE(Take(BTA_DG_OPEN_EVT));
  EXPECT_TRUE(f.calls.empty());
  PeerOpens(1);
  EXPECT_TRUE(Take(BTA_DG_OPEN_EVT));
}

// While the pools are dry the open port raises more distinct events than the kept list has
// places (each a mix of flow, transmit ready and modem signals), then data: once the pools
// return, the data still reaches the application, and the last signal values are reported.
TEST_F(DgTest, DataRaisedAfterManyDistinctEventsWhileThePoolsAreDryIsNotLost) {
  Listen();
  PeerOpens(1);
  ASSERT_TRUE(Take(BTA_DG_OPEN_EVT));
  f.calls.clear();
  const UINT32 flow[] = {0, PORT_EV_FLOW, PORT_EV_FLOW | PORT_EV_FLOW_ON};
  const UINT32 cts[] = {0, PORT_EV_CTS, PORT_EV_CTS | PORT_EV_CTS_ON};
  const UINT32 dsr[] = {0, PORT_EV_DSR, PORT_EV_DSR | PORT_EV_DSR_ON};
  std::vector<UINT32> codes;
  for (UINT32 fl : flow)
    for (UINT32 tx : {0u, (UINT32)PORT_EV_TX_EMPTY})
      for (UINT32 c : cts)
        for (UINT32 d : dsr)
          if (fl | tx | c | d)
            codes.push_back(fl | tx | c | d);
  ASSERT_GT(codes.size(), (size_t)BTU_PEND_MAX);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    for (UINT32 code : codes)
      f.ports[0].evt(code, 1);
    f.ports[0].evt(PORT_EV_FLOW | PORT_EV_FLOW_ON, 1);
    f.ports[0].evt(PORT_EV_RX_DATA, 1);
  }
  Run();
  EXPECT_NE(f.calls.end(), std::find(f.calls.begin(), f.calls.end(), "tx"))
      << "the data notice was lost";
  /* The application ends with the values the port raised last: both signals on. */
  std::map<int, int> last; /* signal bit -> value */
  for (const auto &c : f.calls) {
    int signals, values;
    if (sscanf(c.c_str(), "control %d/%d", &signals, &values) != 2)
      continue;
    for (int bit : {BTA_DG_RTSCTS, BTA_DG_DTRDSR})
      if (signals & bit)
        last[bit] = values & bit;
  }
  EXPECT_EQ((std::map<int, int>{{BTA_DG_RTSCTS, BTA_DG_RTSCTS}, {BTA_DG_DTRDSR, BTA_DG_DTRDSR}}),
            last);
}

// The server's port takes the next peer once the last one left. Requests the application made
// for the last peer's link before it took in that link's end (signals, a read of the socket)
// reach nobody, not the next peer on the same port; the new link's own requests are served.
// So too when 254 more links came and went on the port (the next one's serial is the one after
// 255 more), and when 255 did (the next link then equals the first in its low 16 bits).
TEST_F(DgTest, RequestsMadeForAnEndedLinkReachNobodyOnceTheNextPeerHoldsThePort) {
  Listen();
  for (int between : {0, 254, 255}) {
    SCOPED_TRACE(between);
    f.opened.clear();
    PeerOpens(1);
    f.ports[0].mgmt(PORT_CLOSED, 1);
    Run();
    for (int i = 0; i < between; i++) {
      PeerOpens(1);
      f.ports[0].mgmt(PORT_CLOSED, 1);
      Run();
    }
    PeerOpens(1);
    ASSERT_EQ((size_t)between + 2, f.opened.size());
    const UINT32 a = f.opened.front(), b = f.opened.back();
    ASSERT_EQ(bta_sys_link_lower(a), bta_sys_link_lower(b));
    if (between == 255) {
      ASSERT_EQ((UINT16)a, (UINT16)b);
    }
    f.calls.clear();
    f.controls.clear();
    bta_dg_ci_control(a, 0x0F, 0x05);
    bta_dg_ci_rx_ready(a);
    Run();
    EXPECT_EQ(std::vector<UINT8>{}, f.controls) << "a request for the ended link reached the next";
    EXPECT_EQ(std::vector<std::string>{}, f.calls);
    bta_dg_ci_control(b, 0x01, 0x01);
    bta_dg_ci_rx_ready(b);
    Run();
    EXPECT_EQ(std::vector<UINT8>{PORT_SET_DTRDSR}, f.controls);
    EXPECT_EQ(std::vector<std::string>{"rx"}, f.calls);
    f.ports[0].mgmt(PORT_CLOSED, 1);
    Run();
    evts.Clear();
  }
}

// The peer connects and leaves before the service took in the opening: that opening, still on
// its way when the end ran, is of a connection that is gone. The application hears of no
// connection, and the port's next peer opens as usual.
TEST_F(DgTest, OpeningOfAConnectionThatEndedBeforeItWasTakenInOpensNothing) {
  Listen();
  f.ports[0].mgmt(PORT_SUCCESS, 1);
  f.ports[0].up = false;
  f.ports[0].mgmt(PORT_CLOSED, 1);
  Run();
  EXPECT_FALSE(Take(BTA_DG_OPEN_EVT)) << "a connection that is gone was reported open";
  EXPECT_EQ(std::vector<std::string>{}, f.calls);
  f.ports[0].up = true;
  PeerOpens(1);
  EXPECT_TRUE(Take(BTA_DG_OPEN_EVT));
  EXPECT_EQ((std::vector<std::string>{"open 330"}), f.calls);
}

// The platform's data-path requests that did not reach it (its task's room full while the
// pools are dry): the opening, the notice of the peer's data and the receive path are asked again
// at the settle run, the opening first, and again a settle run later while they still do not get
// through. What was owed to a link that ended since is asked for no other link.
TEST_F(DgTest, DataPathRequestsThatDidNotReachThePlatformAreAskedAgain) {
  Listen();
  f.lose = 2;
  PeerOpens(1);
  ASSERT_TRUE(Take(BTA_DG_OPEN_EVT));
  f.ports[0].evt(PORT_EV_RX_DATA | PORT_EV_TX_EMPTY, 1);
  Run();
  EXPECT_EQ((std::vector<std::string>{"open 330 lost", "open 330 lost", "open 330", "tx", "rx"}),
            f.calls);

  f.calls.clear();
  f.lose = 2;
  f.ports[0].evt(PORT_EV_RX_DATA, 1);
  Run();
  f.ports[0].evt(PORT_EV_TX_EMPTY, 1);
  Run();
  EXPECT_EQ((std::vector<std::string>{"tx lost", "tx lost", "rx", "tx"}), f.calls);

  /* The peer leaves while the requests are still owed: the next peer gets none of them. */
  f.calls.clear();
  f.lose = 4;
  f.ports[0].evt(PORT_EV_RX_DATA | PORT_EV_TX_EMPTY, 1);
  Run();
  f.ports[0].mgmt(PORT_CLOSED, 1);
  Run();
  ASSERT_TRUE(Take(BTA_DG_CLOSE_EVT));
  PeerOpens(1);
  Run();
  EXPECT_EQ(
      (std::vector<std::string>{"rx lost", "tx lost", "tx lost", "rx lost", "close", "open 330"}),
      f.calls);
}

// The control call-in sets and clears the four signals by their value bits.
TEST_F(DgTest, ControlCallInDrivesTheFourSignals) {
  Listen();
  PeerOpens(1);
  bta_dg_ci_control(f.opened.back(), 0x0F, 0x05);
  Run();
  EXPECT_EQ((std::vector<UINT8>{PORT_SET_DTRDSR, PORT_CLR_CTSRTS, PORT_SET_RI, PORT_CLR_DCD}),
            f.controls);
}

// A client whose port comes up while its close is pending is closed at once; the close then
// ends it and frees the block.
TEST_F(DgTest, ConnectionUpWhileClosingIsClosedAtOnce) {
  BTA_DgOpen(kPeer, BTA_DG_SPP, 0, "", 3, nullptr);
  Run();
  auto opening = Take(BTA_DG_OPENING_EVT);
  ASSERT_TRUE(opening);
  ASSERT_NE(nullptr, f.sdp_cb);
  tBTA_DG_SCB *p_scb = bta_dg_scb_by_idx(opening->opening.handle);
  ASSERT_NE(nullptr, p_scb);
  /* Pretend the search found channel 4: the connect goes out. */
  p_scb->scn = 4;
  bta_dg_sm_execute(p_scb, BTA_DG_DISC_OK_EVT, nullptr);
  ASSERT_EQ(1u, f.ports.size());
  EXPECT_FALSE(f.ports[0].is_server);
  EXPECT_EQ(4, f.ports[0].scn);

  BTA_DgClose(opening->opening.handle);
  Run();
  EXPECT_EQ((std::vector<UINT16>{1}), f.remove_conn);
  PeerOpens(1);
  EXPECT_EQ((std::vector<UINT16>{1, 1}), f.remove_conn);
  EXPECT_FALSE(Take(BTA_DG_OPEN_EVT));
  f.ports[0].mgmt(PORT_CLOSED, 1);
  auto close = Take(BTA_DG_CLOSE_EVT);
  ASSERT_TRUE(close);
  EXPECT_EQ(3, close->close.app_id);
  EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
}

// A client's search ends while the pools are dry, and before the end is handed on the service
// is disabled and enabled again and a new open takes the same block: the old search's end is not
// the new one's, which still waits for its own search and is answered by it alone.
TEST_F(DgTest, AnOldSearchsEndKeptWhileDryDoesNotEndTheNextOpensSearch) {
  BTA_DgOpen(kPeer, BTA_DG_SPP, 0, "", 3, nullptr);
  Run();
  auto first = Take(BTA_DG_OPENING_EVT);
  ASSERT_TRUE(first);
  tSDP_DISC_CMPL_CB *old_end = f.sdp_cb;
  ASSERT_NE(nullptr, old_end);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    old_end(SDP_SUCCESS);
  }
  BTA_DgDisable();
  BTA_DgEnable(Cback);
  BTA_DgOpen(kPeer, BTA_DG_SPP, 0, "", 4, nullptr);
  f.sdp_cb = nullptr;
  Run();
  Take(BTA_DG_CLOSE_EVT); /* the first open's, at the disable */
  auto second = Take(BTA_DG_OPENING_EVT);
  ASSERT_TRUE(second);
  ASSERT_NE(nullptr, f.sdp_cb);
  tBTA_DG_SCB *p_scb = bta_dg_scb_by_idx(second->opening.handle);
  ASSERT_NE(nullptr, p_scb);
  EXPECT_EQ(BTA_DG_OPENING_ST, p_scb->state) << "the old search's end ended the new search";
  EXPECT_FALSE(Take(BTA_DG_CLOSE_EVT));
  /* The new search's own end (no record) closes the open. */
  f.sdp_cb(SDP_SUCCESS);
  Run();
  auto close = Take(BTA_DG_CLOSE_EVT);
  ASSERT_TRUE(close);
  EXPECT_EQ(4, close->close.app_id);
}

// An open whose search cannot start (no buffer for its database) is closed at once and leaves
// no block behind; the next open searches.
TEST_F(DgTest, AnOpenWhoseSearchCannotStartClosesAndLeavesNoBlock) {
  BTA_DgOpen(kPeer, BTA_DG_SPP, 0, "", 3, nullptr);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Run();
  }
  Run();
  EXPECT_EQ(nullptr, f.sdp_cb);
  /* The block is named before its close, as for every open. */
  auto opening = Take(BTA_DG_OPENING_EVT);
  auto close = Take(BTA_DG_CLOSE_EVT);
  ASSERT_TRUE(close) << "the open waits for good";
  EXPECT_EQ(3, close->close.app_id);
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->opening.handle, close->close.handle);
  for (const tBTA_DG_SCB &scb : bta_dg_cb.scb) {
    EXPECT_FALSE(scb.in_use);
    EXPECT_EQ(nullptr, scb.disc.p_db);
  }
  BTA_DgOpen(kPeer, BTA_DG_SPP, 0, "", 4, nullptr);
  Run();
  EXPECT_TRUE(Take(BTA_DG_OPENING_EVT));
  EXPECT_NE(nullptr, f.sdp_cb);
}

// The service is disabled while client connections still close (one open, its port's close
// not yet reported; one whose search still runs), and enabled again by a new registration, which
// listens and opens. Each connection's end still reaches the registration that opened it, as a
// close naming its requester; nothing of them reaches the new registration, whose blocks stay
// as they are.
TEST_F(DgTest, ClientsStillClosingAtADisableHearTheirCloseAfterTheNextEnable) {
  /* A client connection up on port 1. */
  BTA_DgOpen(kPeer, BTA_DG_SPP, 0, "", 3, nullptr);
  Run();
  auto opening = Take(BTA_DG_OPENING_EVT);
  ASSERT_TRUE(opening);
  tBTA_DG_SCB *p_scb = bta_dg_scb_by_idx(opening->opening.handle);
  ASSERT_NE(nullptr, p_scb);
  p_scb->scn = 4;
  bta_dg_sm_execute(p_scb, BTA_DG_DISC_OK_EVT, nullptr);
  PeerOpens(1);
  ASSERT_TRUE(Take(BTA_DG_OPEN_EVT));
  /* A second client whose search runs. */
  f.sdp_cb = nullptr;
  BTA_DgOpen(kPeer, BTA_DG_SPP, 0, "", 5, nullptr);
  Run();
  ASSERT_TRUE(Take(BTA_DG_OPENING_EVT));
  tSDP_DISC_CMPL_CB *search_end = f.sdp_cb;
  ASSERT_NE(nullptr, search_end);

  BTA_DgDisable();
  BTA_DgEnable(Cback2);
  Run();
  EXPECT_EQ((std::vector<UINT16>{1}), f.remove_conn);
  ASSERT_TRUE(evts2.Take(BTA_DG_ENABLE_EVT));
  UINT16 server = 0;
  BTA_DgListen(BTA_DG_SPP, 0, "Serial Test", 7, nullptr);
  BTA_DgOpen(kPeer, BTA_DG_SPP, 0, "", 8, nullptr);
  Run();
  auto l = evts2.Take(BTA_DG_LISTEN_EVT);
  ASSERT_TRUE(l);
  server = l->listen.handle;
  ASSERT_NE(0, server);
  auto o = evts2.Take(BTA_DG_OPENING_EVT);
  ASSERT_TRUE(o);
  const UINT16 new_client = o->opening.handle;

  /* The first client's port reports its close, the second's search its end. */
  f.ports[0].mgmt(PORT_CLOSED, 1);
  search_end(SDP_SUCCESS);
  Run();
  auto c1 = Take(BTA_DG_CLOSE_EVT);
  auto c2 = Take(BTA_DG_CLOSE_EVT);
  ASSERT_TRUE(c1) << "the open client's requester never heard its close";
  ASSERT_TRUE(c2) << "the searching client's requester never heard its close";
  EXPECT_EQ((std::vector<UINT8>{3, 5}), (std::vector<UINT8>{c1->close.app_id, c2->close.app_id}));
  EXPECT_FALSE(evts2.Take(BTA_DG_CLOSE_EVT))
      << "an old connection's end reached the new registration";
  EXPECT_FALSE(evts2.Take(BTA_DG_OPEN_EVT));
  tBTA_DG_SCB *p_srv = bta_dg_scb_by_idx(server), *p_new = bta_dg_scb_by_idx(new_client);
  ASSERT_NE(nullptr, p_srv);
  ASSERT_NE(nullptr, p_new);
  EXPECT_EQ(BTA_DG_INIT_ST, p_srv->state);
  EXPECT_EQ(7, p_srv->app_id);
  EXPECT_EQ(BTA_DG_OPENING_ST, p_new->state) << "the old search's end ended the new open";
  EXPECT_EQ(8, p_new->app_id);
  /* The old blocks are free again. */
  int in_use = 0;
  for (const tBTA_DG_SCB &scb : bta_dg_cb.scb)
    in_use += scb.in_use ? 1 : 0;
  EXPECT_EQ(2, in_use);
}

// Disable with a connected server: shutdown and close run on it, CLOSE is reported and the block
// freed, its record and channel with it.
TEST_F(DgTest, DisableShutsAConnectedServerDown) {
  Listen();
  UINT32 rec = bta_dg_cb.scb[0].sdp_handle;
  ASSERT_NE(nullptr, sdp_db_find_record(rec));
  PeerOpens(1);
  ASSERT_TRUE(Take(BTA_DG_OPEN_EVT));
  BTA_DgDisable();
  Run();
  EXPECT_TRUE(f.ports[0].shut);
  EXPECT_TRUE(Take(BTA_DG_CLOSE_EVT));
  EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
  EXPECT_EQ(nullptr, sdp_db_find_record(rec));
}

// Two servers of one service and name share channel and record; the first shutdown keeps both,
// the second removes them. A server of another name gets its own.
TEST_F(DgTest, ServersOfOneNameShareChannelAndRecord) {
  UINT16 a = Listen("COM"), b = Listen("COM"), c = Listen("Other");
  tBTA_DG_SCB *pa = bta_dg_scb_by_idx(a), *pb = bta_dg_scb_by_idx(b), *pc = bta_dg_scb_by_idx(c);
  ASSERT_TRUE(pa && pb && pc);
  EXPECT_EQ(pa->scn, pb->scn);
  EXPECT_EQ(pa->sdp_handle, pb->sdp_handle);
  EXPECT_NE(pa->scn, pc->scn);
  UINT32 rec = pa->sdp_handle;
  UINT8 scn = pa->scn;

  BTA_DgShutdown(a);
  Run();
  EXPECT_NE(nullptr, sdp_db_find_record(rec));
  EXPECT_EQ(nullptr, bta_dg_scb_by_idx(a));
  BTA_DgShutdown(b);
  Run();
  EXPECT_EQ(nullptr, sdp_db_find_record(rec));
  EXPECT_EQ(scn, BTM_AllocateSCN()); /* the channel is free again */
}

}  // namespace
