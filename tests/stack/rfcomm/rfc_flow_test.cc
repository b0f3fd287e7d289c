// RFCOMM data through open ports: credit-based and modem-status flow control, the write and
// read paths with their thresholds, remote port negotiation, closing with data queued, and
// the queue counters under a second task.
#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "pool_drain.h"
#include "rfc_fakes.h"

namespace rfctest {
namespace {

using rfcpeer::Peer;

class RfcFlow : public RfcFixture {
 protected:
  Peer peer{false};  // we initiate: the peer is the responder
  uint16_t h = 0;
  uint8_t dlci = 10;
  bool credit = true;

  /* A client port on SCN 5 with the modem status exchanged both ways. */
  void Open(uint16_t mtu, bool credit_flow, uint8_t peer_k = 7, uint16_t peer_mtu = 0) {
    credit = credit_flow;
    h = OpenClient(5, mtu, credit_flow, peer_k, 0x1101, peer_mtu);
    ASSERT_NE(h, 0);
    PORT_SetEventCallback(h, EventCb);
    PORT_SetEventMask(h, 0xFFFFF);
    ModemStatusExchange(dlci, peer);
    while (!NothingSent())
      Next();
    event_calls.clear();
  }
  rfcpeer::Frame NextFrame() { return rfcpeer::Parse(Next(), credit); }
  void PeerData(size_t n, uint8_t fill = 0x30) { Deliver(peer.Uih(dlci, Bytes(n, fill))); }
  BT_HDR *DataBuf(uint16_t n) { return MakeBuf(Bytes(n, 0x41), 18); }
  bool EventSeen(uint32_t bits) {
    for (const Cb &c : event_calls)
      if ((c.code & bits) == bits)
        return true;
    return false;
  }
  /* Our request (MSC or RLS) waits for its answer when the peer sends data and closes the DLC;
   * the answer comes after the DISC. The grace period still decides: the port closes at its
   * end and the application hears of it. */
  void AnswerAfterThePeersDisc(int (*request)(uint16_t), const Bytes &answer) {
    Open(1685, true);
    ASSERT_EQ(request(h), PORT_SUCCESS);
    ASSERT_FALSE(NothingSent());
    Next();
    PeerData(10);
    Deliver(peer.Disc(dlci));
    EXPECT_EQ(Next(), Peer(true).Ua(dlci));
    Deliver(answer);
    mgmt_calls.clear();
    AdvanceSecs(2);
    EXPECT_TRUE(mgmt_calls.empty());
    AdvanceSecs(1);
    ASSERT_EQ(mgmt_calls.size(), 1u);
    EXPECT_EQ(mgmt_calls[0].handle, h);
    EXPECT_EQ(mgmt_calls[0].code, PORT_CLOSED);
    EXPECT_FALSE(Port(h)->in_use);
  }
  /* On a fresh open DLC, act runs with the pools dry and sends nothing; the multiplexer message
   * sent a second after buffers return. */
  rfcpeer::MxMsg AfterDryPools(const std::function<void()> &act) {
    TearDown();
    SetUp();
    Open(1685, true);
    zivo::fake::PoolDrain drain;
    drain.Hold();
    act();
    EXPECT_TRUE(NothingSent());
    drain.Release();
    AdvanceSecs(1);
    return rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  }
  /* Past every timer that waits for an answer: nothing more is sent and the DLC stays open. */
  void ExpectLinkStaysUp() {
    AdvanceSecs(12);
    EXPECT_TRUE(NothingSent());
    EXPECT_TRUE(Port(h)->in_use);
    EXPECT_EQ(Port(h)->rfc.state, PORT_RFC_OPENED);
  }
  /* The application closes the open port and, while our DISC of the multiplexer waits, opens
   * channel 6 of the peer; the new port's handle. */
  uint16_t AskWhileTheMultiplexerCloses() {
    EXPECT_EQ(RFCOMM_RemoveConnection(h), PORT_SUCCESS);
    EXPECT_EQ(Next(), Peer(true).Disc(dlci));
    Deliver(peer.Ua(dlci));
    EXPECT_EQ(Next(), Peer(true).Disc(0));
    uint16_t h2 = 0;
    EXPECT_EQ(RFCOMM_CreateConnection(0x1101, 6, FALSE, 0, peer_addr, &h2, MgmtCb), PORT_SUCCESS);
    EXPECT_EQ(l2.connect_reqs.size(), 1u);
    return h2;
  }
  /* As above, and the multiplexer starts over on a new L2CAP channel, up to its UA; the new
   * port's handle. */
  uint16_t RestartForChannel6() {
    uint16_t h2 = AskWhileTheMultiplexerCloses();
    Deliver(peer.Ua(0));
    EXPECT_EQ(l2.disconnect_reqs, std::vector<uint16_t>{lcid});
    EXPECT_EQ(l2.connect_reqs.size(), 2u);
    CompleteOurNewChannel();
    EXPECT_EQ(Next(), Peer(true).Sabm(0));
    Deliver(peer.Ua(0));
    return h2;
  }
  /* Our open on channel 6 held where its frame finds no buffer: the multiplexer's SABM, the PN
   * of the first DLC, the PN of a second DLC (channel 5 open), or the SABM of that DLC once its
   * PN was answered; the handle, with the pools held by drain. */
  enum OpenStage { kMuxSabm, kFirstPn, kSecondPn, kDlcSabm };
  uint16_t OpenHeldAt(OpenStage stage, zivo::fake::PoolDrain &drain) {
    uint16_t h2 = 0;
    if (stage == kMuxSabm)
      return StartClientPort(peer_addr, 6, 0, 0x1101, &lcid, &drain);
    if (stage == kFirstPn) {
      h2 = StartClientPort(peer_addr, 6, 0, 0x1101, &lcid);
      drain.Hold();
      Deliver(peer.Ua(0));
      return h2;
    }
    Open(1685, true);
    if (stage == kSecondPn)
      drain.Hold();
    if (RFCOMM_CreateConnection(0x1101, 6, FALSE, 0, peer_addr, &h2, MgmtCb) != PORT_SUCCESS)
      return 0;
    if (stage == kDlcSabm) {
      rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
      if (m.type != rfcpeer::kMxPn)
        return 0;
      drain.Hold();
      Deliver(peer.Pn(12, false, static_cast<uint16_t>(m.value[4] | (m.value[5] << 8)), 0xE0, 7));
    }
    return h2;
  }
  /* The FC bit of our MSC command, or -1 when the next frame is none. */
  int NextMscFc() {
    Bytes b = Next();
    if (b.empty())
      return -1;
    rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(b).info);
    EXPECT_EQ(m.type, rfcpeer::kMxMsc);
    EXPECT_EQ(m.cr, 1);
    return m.value.size() >= 2 ? (m.value[1] >> 1) & 1 : -1;
  }
};

TEST_F(RfcFlow, WriteDataIsCutAtThePeerMtu) {
  Open(1685, true, 7, 1000);
  std::string data(5000, 'z');
  UINT16 len = 0;
  ASSERT_EQ(PORT_WriteData(h, data.data(), 5000, &len), PORT_SUCCESS);
  EXPECT_EQ(len, 5000);
  for (int i = 0; i < 5; i++) {
    rfcpeer::Frame f = NextFrame();
    EXPECT_TRUE(f.valid && f.fcs_ok);
    EXPECT_EQ(f.dlci, 10);
    EXPECT_EQ(f.info.size(), 1000u) << i;
  }
  EXPECT_TRUE(NothingSent());
  EXPECT_EQ(Port(h)->credit_tx, 2);
  EXPECT_TRUE(EventSeen(PORT_EV_TX_DATA | PORT_EV_TX_EMPTY));
}

TEST_F(RfcFlow, PeerWithoutCreditsBlocksUntilOneArrives) {
  Open(1685, true, 0, 1000);
  EXPECT_TRUE(Port(h)->tx.peer_fc);
  std::string a(500, 'a'), b(10, 'b');
  UINT16 len = 0;
  PORT_WriteData(h, a.data(), 500, &len);
  PORT_WriteData(h, b.data(), 10, &len);
  EXPECT_EQ(len, 10);
  EXPECT_TRUE(NothingSent());
  EXPECT_EQ(Port(h)->tx.queue.count, 1);  // appended to the queued buffer
  EXPECT_EQ(Port(h)->tx.queue_size, 510u);

  Deliver(peer.Uih(dlci, {}, 1));  // one credit
  rfcpeer::Frame f = NextFrame();
  ASSERT_EQ(f.info.size(), 510u);
  EXPECT_EQ(f.info[500], 'b');
  EXPECT_EQ(Port(h)->tx.queue_size, 0u);
  EXPECT_TRUE(Port(h)->tx.peer_fc);  // the credit is used up
}

/* Grants that add up past what the count holds stop at its ceiling: the count never wraps to
 * a small number, or to 0 with the port still allowed to send. */
TEST_F(RfcFlow, CreditsStopAtTheirCeiling) {
  Open(1685, true, 1, 1000);
  uint32_t before = Port(h)->credit_tx;
  for (int i = 0; i < 257; i++) {
    Deliver(peer.Uih(dlci, {}, 255));
    ASSERT_GE(Port(h)->credit_tx, before) << i;
    before = Port(h)->credit_tx;
  }
  EXPECT_EQ(Port(h)->credit_tx, 0xFFFF);
  std::string d(10, 'd');
  UINT16 len = 0;
  PORT_WriteData(h, d.data(), 10, &len);
  EXPECT_EQ(NextFrame().info, Bytes(10, 'd'));
  EXPECT_EQ(Port(h)->credit_tx, 0xFFFE);
  EXPECT_FALSE(Port(h)->tx.peer_fc);
}

TEST_F(RfcFlow, AppendRespectsTheRoomOfACallersBuffer) {
  Open(1685, true, 0, 1000);
  // A caller's buffer from a small pool, nearly full: the next data needs a buffer of its own.
  BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(1));  // 128 octets
  p->offset = 18;
  p->len = 90;
  p->layer_specific = 0;
  ASSERT_EQ(PORT_Write(h, p), PORT_SUCCESS);
  std::string d(30, 'd');
  UINT16 len = 0;
  PORT_WriteData(h, d.data(), 30, &len);
  EXPECT_EQ(len, 30);
  EXPECT_EQ(Port(h)->tx.queue.count, 2);
  EXPECT_EQ(Port(h)->tx.queue_size, 120u);
}

TEST_F(RfcFlow, CreditsReturnWhenTheApplicationReads) {
  Open(1685, true);
  ASSERT_EQ(Port(h)->credit_rx, 4);
  PeerData(10);
  PeerData(10);
  BT_HDR *p = nullptr;
  PORT_Read(h, &p);
  ASSERT_NE(p, nullptr);
  GKI_freebuf(p);
  EXPECT_TRUE(NothingSent());
  EXPECT_EQ(Port(h)->credit_rx, 3);
  PORT_Read(h, &p);
  GKI_freebuf(p);
  rfcpeer::Frame f = NextFrame();
  EXPECT_EQ(f.control, rfcpeer::kUihPf);
  EXPECT_EQ(f.credit, 2);
  EXPECT_TRUE(f.info.empty());
  EXPECT_EQ(Port(h)->credit_rx, 4);
}

TEST_F(RfcFlow, DataFrameCarriesTheMissingCredit) {
  Open(1685, true);
  PeerData(10);
  PeerData(10);
  BT_HDR *p = nullptr;
  PORT_Read(h, &p);
  GKI_freebuf(p);
  std::string d(5, 'x');
  UINT16 len = 0;
  PORT_WriteData(h, d.data(), 5, &len);
  rfcpeer::Frame f = NextFrame();
  EXPECT_EQ(f.control, rfcpeer::kUihPf);
  EXPECT_EQ(f.credit, 1);
  EXPECT_EQ(f.info, Bytes(5, 'x'));
  PORT_Read(h, &p);
  GKI_freebuf(p);
  EXPECT_TRUE(NothingSent());  // credit_rx 3, above the low mark
}

/* Credits owed to the peer count as granted only once a frame carries them. The peer sends all
 * its credits' worth, then the application reads everything while the pools are dry, in the
 * stack task or in the server task (which leaves the count to the stack task): once buffers
 * return, the peer is granted credits, by a credit frame a second later or on our next data
 * frame, and the port's count is what the peer was given. */
class RfcDryRead : public RfcFlow, public ::testing::WithParamInterface<std::tuple<UINT8, bool>> {};

TEST_P(RfcDryRead, CreditsReachThePeerOnceBuffersReturn) {
  const auto [reader, by_data] = GetParam();
  Open(1685, true);
  const uint16_t n = Port(h)->credit_rx;
  ASSERT_GT(n, 0);
  for (uint16_t i = 0; i < n; i++)
    PeerData(10);

  zivo::fake::PoolDrain drain;
  drain.Hold();
  zivo::fake::SetCurrentTask(reader);
  char buf[1000];
  UINT16 len = 0;
  ASSERT_EQ(PORT_ReadData(h, buf, sizeof(buf), &len), PORT_SUCCESS);
  EXPECT_EQ(len, 10 * n);
  zivo::fake::SetCurrentTask(BTU_TASK);
  RunStackMailbox();
  EXPECT_TRUE(NothingSent());
  drain.Release();

  if (by_data) {
    char x = 'x';
    UINT16 wrote = 0;
    PORT_WriteData(h, &x, 1, &wrote);
  } else {
    AdvanceSecs(1);
  }
  uint32_t granted = 0;
  while (!NothingSent())
    granted += std::max(NextFrame().credit, 0);
  EXPECT_GT(granted, 0u);
  EXPECT_EQ(Port(h)->credit_rx, granted);
  AdvanceSecs(2);
  EXPECT_TRUE(NothingSent());  // granted once
}

INSTANTIATE_TEST_SUITE_P(ReaderAndCarrier, RfcDryRead,
                         ::testing::Combine(::testing::Values(UINT8(BTU_TASK), UINT8(ZIVO_SV_TASK)),
                                            ::testing::Bool()));

TEST_F(RfcFlow, FullTransmitQueueDropsWithAnError) {
  Open(1685, true, 0);
  for (int i = 0; i < 23; i++)
    ASSERT_EQ(PORT_Write(h, DataBuf(10)), PORT_SUCCESS);
  EXPECT_EQ(Port(h)->tx.queue.count, 23);  // the 23rd joined 22 queued
  EXPECT_FALSE(EventSeen(PORT_EV_ERROR));
  EXPECT_TRUE(Port(h)->tx.user_fc);
  ASSERT_EQ(PORT_Write(h, DataBuf(10)), PORT_SUCCESS);
  EXPECT_EQ(Port(h)->tx.queue.count, 23);
  EXPECT_TRUE(EventSeen(PORT_EV_ERROR));
  // Credits drain the queue and tell the application it may write again.
  event_calls.clear();
  Deliver(peer.Uih(dlci, {}, 30));
  EXPECT_EQ(Port(h)->tx.queue.count, 0);
  EXPECT_TRUE(EventSeen(PORT_EV_FLOW | PORT_EV_FLOW_ON));
}

TEST_F(RfcFlow, ModemStatusFlowHasHysteresis) {
  Open(127, false);
  EXPECT_EQ(rfc_cb.port.rfc_mcb[0].flow, RFC_FLOW_TS0710);
  for (int i = 0; i < 16; i++)
    PeerData(1);
  EXPECT_TRUE(NothingSent());
  PeerData(1);
  EXPECT_EQ(NextMscFc(), 1);
  Deliver(peer.Msc(dlci, false, 0x8E));
  PeerData(1);
  EXPECT_TRUE(NothingSent());  // once only
  BT_HDR *p = nullptr;
  for (int i = 0; i < 10; i++) {
    PORT_Read(h, &p);
    GKI_freebuf(p);
    EXPECT_TRUE(NothingSent()) << i;
  }
  PORT_Read(h, &p);  // 7 buffers left
  GKI_freebuf(p);
  EXPECT_EQ(NextMscFc(), 0);
}

/* Without credits the peer is let go again by a modem status command; one that found no buffer
 * while the application read is sent once buffers return, and the link stays up (a command sent
 * for nothing would wait for an answer and end the multiplexer). */
TEST_F(RfcFlow, FlowOnThatFoundNoBufferReachesThePeerOnceBuffersReturn) {
  Open(127, false);
  for (int i = 0; i < 17; i++)
    PeerData(1);
  ASSERT_EQ(NextMscFc(), 1);
  Deliver(peer.Msc(dlci, false, 0x8E));

  zivo::fake::PoolDrain drain;
  drain.Hold();
  char buf[64];
  UINT16 len = 0;
  ASSERT_EQ(PORT_ReadData(h, buf, sizeof(buf), &len), PORT_SUCCESS);
  EXPECT_EQ(len, 17);
  RunStackMailbox();
  EXPECT_TRUE(NothingSent());
  drain.Release();

  AdvanceSecs(1);
  const int fc = NextMscFc();
  EXPECT_EQ(fc, 0);
  if (fc == 0)  // the peer answers only a command it got
    Deliver(peer.Msc(dlci, false, 0x8C));
  AdvanceSecs(12);
  EXPECT_TRUE(NothingSent());
  EXPECT_TRUE(Port(h)->in_use);
  EXPECT_EQ(Port(h)->rfc.state, PORT_RFC_OPENED);
}

/* The first command on a DLC that opened while the pools were dry (the modem status, or the
 * dial-up port's settings query before it) is sent once buffers return; the data written
 * meanwhile waits for the modem status exchange and then goes, and the link stays up: a command
 * that was never sent waits for no answer (its timer would end the multiplexer). */
class RfcDryOpen : public RfcFlow, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(RfcDryOpen, TheFirstCommandGoesOutOnceBuffersReturn) {
  const uint16_t uuid = GetParam();
  zivo::fake::PoolDrain drain;
  h = OpenClient(5, 0, true, 7, uuid, 0, &drain);
  ASSERT_NE(h, 0);
  EXPECT_TRUE(NothingSent());
  drain.Release();
  std::string d(5, 'd');
  UINT16 len = 0;
  ASSERT_EQ(PORT_WriteData(h, d.data(), 5, &len), PORT_SUCCESS);
  EXPECT_TRUE(NothingSent());  // the data waits for the modem status exchange

  AdvanceSecs(1);
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  if (uuid == 0x1103) {
    ASSERT_EQ(m.type, rfcpeer::kMxRpn);
    EXPECT_EQ(m.value, Bytes{rfcpeer::DlciOctet(10)});   // query
    Deliver(peer.Rpn(dlci, false, 3, 3, 0x0C, 0x3F7F));  // RTR both ways: agreed
    m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  }
  ASSERT_EQ(m.type, rfcpeer::kMxMsc);
  EXPECT_EQ(m.cr, 1);
  ModemStatusExchange(dlci, peer);
  Bytes b;
  while (!(b = Next()).empty() && rfcpeer::Parse(b, true).dlci != dlci) {
  }
  EXPECT_EQ(rfcpeer::Parse(b, true).info, Bytes(5, 'd'));
  AdvanceSecs(12);
  EXPECT_TRUE(NothingSent());
  EXPECT_TRUE(Port(h)->in_use);
  EXPECT_EQ(Port(h)->rfc.state, PORT_RFC_OPENED);
}

INSTANTIATE_TEST_SUITE_P(SerialAndDialUp, RfcDryOpen, ::testing::Values(0x1101, 0x1103));

/* The application's requests on an open DLC while the pools are dry: modem signals and port
 * settings are sent once buffers return, a line status report too, each answered as usual, and
 * the link stays up. */
TEST_F(RfcFlow, RequestsThatFoundNoBufferAreSentOnceBuffersReturn) {
  struct Case {
    const char *name;
    int (*request)(uint16_t);
    uint8_t type;
    Bytes (*answer)(const Peer &, uint8_t);
  } cases[] = {
      {"modem signals", [](uint16_t h) { return PORT_Control(h, PORT_CLR_DTRDSR); },
       rfcpeer::kMxMsc, [](const Peer &p, uint8_t d) { return p.Msc(d, false, 0x89); }},
      {"line status", [](uint16_t h) { return PORT_SendError(h, PORT_LINE_ERR_OVERRUN); },
       rfcpeer::kMxRls,
       [](const Peer &p, uint8_t d) { return p.Rls(d, false, PORT_LINE_ERR_OVERRUN | 1); }},
      {"port settings",
       [](uint16_t h) {
         tPORT_STATE st;
         PORT_GetState(h, &st);
         st.baud_rate = (UINT8)(st.baud_rate + 1);
         return PORT_SetState(h, &st);
       },
       rfcpeer::kMxRpn, [](const Peer &p, uint8_t d) { return p.Rpn(d, false, 4, 3, 0, 0x3F7F); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rfcpeer::MxMsg m = AfterDryPools([&] { EXPECT_EQ(c.request(h), PORT_SUCCESS); });
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.cr, 1);
    Deliver(c.answer(peer, dlci));
    ExpectLinkStaysUp();
  }
}

/* The peer's commands on an open DLC while the pools are dry: each answer is sent once buffers
 * return, with what the command carried (the peer waits for it and would end the multiplexer
 * at its own timer), and the link stays up. */
TEST_F(RfcFlow, AnswersThatFoundNoBufferAreSentOnceBuffersReturn) {
  const uint8_t d = rfcpeer::DlciOctet(10);
  struct Case {
    const char *name;
    Bytes command;
    uint8_t type;
    Bytes value; /* the answer's value; empty: only its length is checked */
    size_t value_len;
  } cases[] = {
      {"modem status", peer.Msc(10, true, 0x8C), rfcpeer::kMxMsc, {d, 0x8D}, 2},
      {"settings query", peer.RpnQuery(10), rfcpeer::kMxRpn, {}, 8},
      {"settings", peer.Rpn(10, true, 4, 3, 0, 0x0001), rfcpeer::kMxRpn, {}, 8},
      {"line status", peer.Rls(10, true, 0x03), rfcpeer::kMxRls, {d, 0x03}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rfcpeer::MxMsg m = AfterDryPools([&] { Deliver(c.command); });
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.cr, 0);
    ASSERT_EQ(m.value.size(), c.value_len);
    if (!c.value.empty()) {
      EXPECT_EQ(m.value, c.value);
    }
    if (c.type == rfcpeer::kMxRpn) {
      EXPECT_EQ(m.value[6] | (m.value[7] << 8), c.command.size() > 8 ? 0x0001 : 0);
    }
    ExpectLinkStaysUp();  // each answer once only
  }
}

/* The peer's command on the DLC found the pools dry, then the peer closed the DLC (data still
 * queued: the port stays for the grace period), and may open it again at once: the answer owed
 * to the closed DLC's command goes out neither on the closed DLC nor on the new one. */
TEST_F(RfcFlow, AnswersOwedToAClosedDlcAreNotSent) {
  for (bool reopened : {false, true}) {
    for (const Bytes &command : {peer.Msc(10, true, 0x8C), peer.Rls(10, true, 0x03)}) {
      SCOPED_TRACE(reopened ? "reopened" : "closed");
      TearDown();
      SetUp();
      Open(1685, true);
      PeerData(10);
      zivo::fake::PoolDrain drain;
      drain.Hold();
      Deliver(command);
      EXPECT_TRUE(NothingSent());
      drain.Release();
      Deliver(peer.Disc(dlci));
      EXPECT_EQ(Next(), Peer(true).Ua(dlci));
      if (reopened) {
        Deliver(peer.Sabm(dlci));
        EXPECT_EQ(Next(), Peer(true).Ua(dlci));
      }
      AdvanceSecs(1);
      EXPECT_EQ(Next(), Bytes{});
    }
  }
}

/* Our PN at open while the pools are dry, on a multiplexer that just came up and on one that
 * already carries a DLC: it goes out once buffers return and the open goes on; nothing waits
 * for a PN never sent, so no timer ends the open or the other DLC of the link. */
TEST_F(RfcFlow, OurPnThatFoundNoBufferGoesOutOnceBuffersReturn) {
  for (bool mux_up : {false, true}) {
    SCOPED_TRACE(mux_up ? "second DLC" : "first DLC");
    TearDown();
    SetUp();
    zivo::fake::PoolDrain drain;
    uint16_t h2 = 0;
    if (mux_up) {
      Open(1685, true);
      drain.Hold();
      ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 6, FALSE, 0, peer_addr, &h2, MgmtCb), PORT_SUCCESS);
    } else {
      h2 = StartClientPort(peer_addr, 6, 0, 0x1101, &lcid);
      ASSERT_NE(h2, 0);
      drain.Hold();
      Deliver(peer.Ua(0));
    }
    EXPECT_TRUE(NothingSent());
    drain.Release();
    AdvanceSecs(1);
    rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
    ASSERT_EQ(m.type, rfcpeer::kMxPn);
    EXPECT_EQ(m.cr, 1);
    ASSERT_EQ(m.value.size(), 8u);
    EXPECT_EQ(m.value[0], 12);
    Deliver(peer.Pn(12, false, static_cast<uint16_t>(m.value[4] | (m.value[5] << 8)), 0xE0, 7));
    EXPECT_EQ(rfcpeer::Parse(Next()).control, rfcpeer::kSabm);
    mgmt_calls.clear();
    Deliver(peer.Ua(12));
    ASSERT_EQ(mgmt_calls.size(), 1u);
    EXPECT_EQ(mgmt_calls[0].handle, h2);
    EXPECT_EQ(mgmt_calls[0].code, PORT_SUCCESS);
    ASSERT_EQ(rfcpeer::ParseMx(rfcpeer::Parse(Next()).info).type, rfcpeer::kMxMsc);
    ModemStatusExchange(12, peer);
    while (!NothingSent())
      Next();
    AdvanceSecs(12);
    EXPECT_TRUE(NothingSent());
    EXPECT_EQ(Port(h2)->rfc.state, PORT_RFC_OPENED);
    if (mux_up) {
      EXPECT_EQ(Port(h)->rfc.state, PORT_RFC_OPENED);
    }
  }
}

/* Our SABM for a DLC whose PN was answered while the pools were dry goes out once buffers
 * return, and the open ends as usual; the SABM opening the multiplexer likewise. */
TEST_F(RfcFlow, OurSabmThatFoundNoBufferGoesOutOnceBuffersReturn) {
  {
    zivo::fake::PoolDrain drain;
    ASSERT_NE(StartClientPort(peer_addr, 5, 0, 0x1101, &lcid, &drain), 0);
    EXPECT_TRUE(NothingSent());
    drain.Release();
    AdvanceSecs(1);
    EXPECT_EQ(Next(), Peer(true).Sabm(0));
    AdvanceSecs(9);  // the UA is waited for 10 s from the SABM
    EXPECT_TRUE(NothingSent());
    Deliver(peer.Ua(0));
    EXPECT_EQ(rfcpeer::ParseMx(rfcpeer::Parse(Next()).info).type, rfcpeer::kMxPn);
  }
  TearDown();
  SetUp();
  Open(1685, true);
  uint16_t h2 = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 6, FALSE, 0, peer_addr, &h2, MgmtCb), PORT_SUCCESS);
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  zivo::fake::PoolDrain drain;
  drain.Hold();
  Deliver(peer.Pn(12, false, static_cast<uint16_t>(m.value[4] | (m.value[5] << 8)), 0xE0, 7));
  EXPECT_TRUE(NothingSent());
  drain.Release();
  AdvanceSecs(1);
  EXPECT_EQ(Next(), Peer(true).Sabm(12));
  mgmt_calls.clear();
  Deliver(peer.Ua(12));
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].handle, h2);
  EXPECT_EQ(mgmt_calls[0].code, PORT_SUCCESS);
}

/* The peer's PN for our listening port while the pools are dry: the answer goes out once
 * buffers return, with the credits the port grants, and the peer's SABM then opens the DLC. */
TEST_F(RfcFixture, PnAnswerThatFoundNoBufferIsSentOnceBuffersReturn) {
  ListenAndPeerOpensMux(5);
  Peer peer(true);
  zivo::fake::PoolDrain drain;
  drain.Hold();
  Deliver(peer.Pn(10, true, 1000, 0xF0, 3));
  EXPECT_TRUE(NothingSent());
  drain.Release();
  AdvanceSecs(1);
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  EXPECT_EQ(m.cr, 0);
  EXPECT_EQ(m.value, (Bytes{10, 0xE0, 0, 0, 0xE8, 0x03, 0, 4}));  // MTU 1000, k 4
  EXPECT_TRUE(NothingSent());
  Deliver(peer.Sabm(10));
  EXPECT_EQ(Next(), Peer(false).Ua(10));
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].code, PORT_SUCCESS);
}

/* The peer's frames that the multiplexer answers, while the pools are dry: the answers to its
 * FCoff and FCon, its DISC of a DLC, its SABM or data on a DLCI nobody serves, its settings
 * query there, its malformed command are sent once buffers return (the peer waits for them); its
 * test command is echoed at once in its own buffer. */
TEST_F(RfcFlow, MultiplexerAnswersThatFoundNoBufferAreSentOnceBuffersReturn) {
  const Peer us(true);  // our answers as built by the initiator's side
  struct Case {
    const char *name;
    Bytes frame;
    Bytes answer;
    bool at_once;
  } cases[] = {
      {"flow off", peer.Mx(rfcpeer::kMxFcOff, true, {}), us.Mx(rfcpeer::kMxFcOff, false, {}),
       false},
      {"flow on", peer.Mx(rfcpeer::kMxFcOn, true, {}), us.Mx(rfcpeer::kMxFcOn, false, {}), false},
      {"disconnect", peer.Disc(10), us.Ua(10), false},
      {"open of a DLCI nobody serves", peer.Sabm(20), us.Dm(20), false},
      {"data on a DLCI nobody serves", peer.Uih(22, {1, 2}), us.Dm(22, false), false},
      {"test", peer.Test(true, Bytes(40, 0x5A)), us.Test(false, Bytes(40, 0x5A)), true},
      {"malformed command", peer.Mx(rfcpeer::kMxMsc, true, {rfcpeer::DlciOctet(10)}),
       us.Mx(rfcpeer::kMxNsc, false, {0xE3}), false},
      {"settings query of a DLCI without a port", peer.RpnQuery(20),
       us.Mx(rfcpeer::kMxRpn, false, {rfcpeer::DlciOctet(20), 3, 3, 0, 0x11, 0x13, 0, 0}), false},
      {"line status of a DLCI without a port", peer.Rls(20, true, 0x03),
       us.Mx(rfcpeer::kMxRls, false, {rfcpeer::DlciOctet(20), 0x03}), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Open(1685, true);
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Deliver(c.frame);
    if (c.at_once) {
      EXPECT_EQ(Next(), c.answer);
      continue;
    }
    EXPECT_TRUE(NothingSent());
    drain.Release();
    AdvanceSecs(1);
    EXPECT_EQ(Next(), c.answer);
    AdvanceSecs(1);
    EXPECT_NE(Next(), c.answer);  // once only
  }
}

/* The peer's settings and line status on several DLCIs without a port while the pools are dry:
 * once buffers return each DLCI gets its own answer, with what its command carried. */
TEST_F(RfcFlow, AnswersOwedOnSeveralDlcisWithoutAPortAreEachSent) {
  Open(1685, true);
  const Peer us(true);
  zivo::fake::PoolDrain drain;
  drain.Hold();
  Deliver(peer.RpnQuery(20));
  Deliver(peer.Rpn(22, true, 4, 3, 0, 0x0001));
  Deliver(peer.Rls(24, true, 0x05));
  Deliver(peer.Rls(26, true, 0x03));
  EXPECT_TRUE(NothingSent());
  drain.Release();
  AdvanceSecs(1);
  std::set<Bytes> sent;
  while (!NothingSent())
    sent.insert(Next());
  const std::set<Bytes> expected = {
      us.Mx(rfcpeer::kMxRpn, false, {rfcpeer::DlciOctet(20), 3, 3, 0, 0x11, 0x13, 0, 0}),
      us.Mx(rfcpeer::kMxRpn, false, {rfcpeer::DlciOctet(22), 4, 0, 0, 0, 0, 0, 0}),
      us.Mx(rfcpeer::kMxRls, false, {rfcpeer::DlciOctet(24), 0x05}),
      us.Mx(rfcpeer::kMxRls, false, {rfcpeer::DlciOctet(26), 0x03}),
  };
  EXPECT_EQ(sent, expected);
  ExpectLinkStaysUp();
}

/* The peer's SABM for our listening port while the pools are dry: the UA goes out once buffers
 * return, before anything else on the DLC, and the DLC works. */
TEST_F(RfcFixture, UaThatFoundNoBufferIsSentOnceBuffersReturn) {
  ListenAndPeerOpensMux(5);
  Peer peer(true);
  Deliver(peer.Pn(10, true, 1000, 0xF0, 3));
  ASSERT_EQ(rfcpeer::ParseMx(rfcpeer::Parse(Next()).info).type, rfcpeer::kMxPn);
  zivo::fake::PoolDrain drain;
  drain.Hold();
  Deliver(peer.Sabm(10));
  EXPECT_TRUE(NothingSent());
  drain.Release();
  AdvanceSecs(1);
  EXPECT_EQ(Next(), Peer(false).Ua(10));
  Deliver(peer.Msc(10, true, 0x8C));
  EXPECT_EQ(rfcpeer::ParseMx(rfcpeer::Parse(Next()).info).cr, 0);  // the answer
  EXPECT_EQ(rfcpeer::ParseMx(rfcpeer::Parse(Next()).info).cr, 1);  // ours
  ASSERT_GE(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].code, PORT_SUCCESS);
}

/* The peer's data on a DLCI before it opens it, while the pools are dry, is owed a DM; the
 * peer then opens that DLCI (with buffers back, or still dry): the UA is its answer, and the
 * stale DM never follows to end the new DLC. */
TEST_F(RfcFixture, OwedDmGivesWayToTheUaOfANewOpen) {
  for (bool dry_at_open : {false, true}) {
    SCOPED_TRACE(dry_at_open ? "opened while dry" : "opened with buffers back");
    TearDown();
    SetUp();
    uint16_t hs = ListenAndPeerOpensMux(5);
    Peer peer(true);
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Deliver(peer.Uih(10, {1, 2}));
    if (!dry_at_open)
      drain.Release();
    Deliver(peer.Pn(10, true, 1000, 0xF0, 3));
    Deliver(peer.Sabm(10));
    drain.Release();
    AdvanceSecs(2);
    std::vector<Bytes> sent;
    while (!NothingSent())
      sent.push_back(Next());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Peer(false).Ua(10)), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Peer(false).Dm(10, false)), 0);
    EXPECT_EQ(Port(hs)->rfc.state, PORT_RFC_OPENED);
  }
}

/* The peer's settings query on a DLCI before it opens it, while the pools are dry, is owed an
 * answer; with buffers back the peer opens the DLC and sends its settings, which are answered
 * at once: the stale answer (nothing taken) goes ahead of the open, never after the one that
 * took them. */
TEST_F(RfcFixture, OwedSettingsAnswerGivesWayToALaterOne) {
  ListenAndPeerOpensMux(5);
  Peer peer(true);
  zivo::fake::PoolDrain drain;
  drain.Hold();
  Deliver(peer.RpnQuery(10));
  drain.Release();
  Deliver(peer.Pn(10, true, 1000, 0xF0, 3));
  Deliver(peer.Sabm(10));
  Deliver(peer.Rpn(10, true, 4, 3, 0, 0x0001));
  AdvanceSecs(2);
  std::vector<rfcpeer::MxMsg> answers;
  while (!NothingSent()) {
    rfcpeer::Frame f = rfcpeer::Parse(Next());
    if (f.dlci != 0)
      continue;
    rfcpeer::MxMsg m = rfcpeer::ParseMx(f.info);
    if (m.type == rfcpeer::kMxRpn)
      answers.push_back(m);
  }
  ASSERT_GE(answers.size(), 1u);
  ASSERT_LE(answers.size(), 2u);
  ASSERT_EQ(answers.back().value.size(), 8u);
  EXPECT_EQ(answers.back().value[6], 0x01);  // the baud rate taken
}

/* The peer's settings query and line status on a DLCI before it opens it, while the pools are
 * dry, are owed answers; then the peer opens that DLC (with buffers back, or still dry) and, in
 * one case, sends its settings while still dry. Each of the peer's commands is answered once
 * (unanswered, a peer's command timer ends the whole multiplexer): the answers for no port go
 * before the new DLC's first frame, never behind it, and the new port answers the settings. */
TEST_F(RfcFixture, AnswersOwedWithoutAPortGoBeforeTheNewDlc) {
  struct Case {
    const char *name;
    bool dry_at_open;
    bool new_settings;
  } cases[] = {
      {"opened with buffers back", false, false},
      {"opened while dry", true, false},
      {"opened and new settings while dry", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    uint16_t hs = ListenAndPeerOpensMux(5);
    Peer peer(true);
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Deliver(peer.RpnQuery(10));
    Deliver(peer.Rls(10, true, 0x05));
    if (!c.dry_at_open)
      drain.Release();
    Deliver(peer.Pn(10, true, 1000, 0xF0, 3));
    Deliver(peer.Sabm(10));
    if (c.new_settings)
      Deliver(peer.Rpn(10, true, 4, 3, 0, 0x0001));
    drain.Release();
    AdvanceSecs(2);
    /* Our answers on DLCI 10 in the order sent, before and from the new DLC's first frame (our
     * PN answer or the UA) on. */
    bool opened = false;
    int rls[2] = {0, 0};
    std::vector<uint16_t> rpn_masks[2];
    while (!NothingSent()) {
      rfcpeer::Frame f = rfcpeer::Parse(Next());
      if (f.dlci == 10 && f.type == 0x63)  // UA
        opened = true;
      if (f.dlci != 0)
        continue;
      rfcpeer::MxMsg m = rfcpeer::ParseMx(f.info);
      if (m.cr != 0 || m.value.empty())
        continue;
      if (m.type == rfcpeer::kMxPn && (m.value[0] & 0x3F) == 10)
        opened = true;
      if (m.value[0] != rfcpeer::DlciOctet(10))
        continue;
      if (m.type == rfcpeer::kMxRls)
        rls[opened]++;
      if (m.type == rfcpeer::kMxRpn && m.value.size() == 8)
        rpn_masks[opened].push_back(static_cast<uint16_t>(m.value[6] | (m.value[7] << 8)));
    }
    EXPECT_TRUE(opened);
    EXPECT_EQ(rls[0], 1) << "the line status answer before the new DLC";
    EXPECT_EQ(rls[1], 0) << "a line status answer behind the new DLC";
    EXPECT_EQ(rpn_masks[0], std::vector<uint16_t>{0x0000}) << "the settings answer for no port";
    EXPECT_EQ(rpn_masks[1],
              c.new_settings ? std::vector<uint16_t>{0x0001} : std::vector<uint16_t>{});
    EXPECT_EQ(Port(hs)->rfc.state, PORT_RFC_OPENED);
  }
}

/* Unknown commands of the peer while the pools are dry, every unknown type twice: once buffers
 * return each type is answered with its own NSC, in the order the types first came (the peer
 * waits for each); the second command of a type shares the answer owed to the first, so what is
 * owed stays within the 64 types a command octet can name. */
TEST_F(RfcFlow, EveryUnknownCommandThatFoundNoBufferGetsItsNsc) {
  Open(1685, true);
  const std::set<uint8_t> known = {rfcpeer::kMxPn,    rfcpeer::kMxTest, rfcpeer::kMxFcOn,
                                   rfcpeer::kMxFcOff, rfcpeer::kMxMsc,  rfcpeer::kMxNsc,
                                   rfcpeer::kMxRpn,   rfcpeer::kMxRls};
  std::vector<uint8_t> types;
  for (int t = 0xFC; t >= 0; t -= 4)
    if (known.count(static_cast<uint8_t>(t)) == 0)
      types.push_back(static_cast<uint8_t>(t));
  zivo::fake::PoolDrain drain;
  drain.Hold();
  for (int round = 0; round < 2; round++)
    for (uint8_t t : types)
      Deliver(peer.Mx(t, true, {0x55}));
  EXPECT_TRUE(NothingSent());
  drain.Release();
  AdvanceSecs(1);
  std::vector<uint8_t> answered;
  while (!NothingSent()) {
    rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
    EXPECT_EQ(m.type, rfcpeer::kMxNsc);
    EXPECT_EQ(m.cr, 0);
    if (m.value.size() == 1)
      answered.push_back(static_cast<uint8_t>(m.value[0] & 0xFC));
  }
  EXPECT_EQ(answered, types);
  ExpectLinkStaysUp();
}

/* The peer's FCoff and FCon while the pools are dry (and buffers back between them or not):
 * the last answer it gets is the one to its latest command, and none to an earlier command
 * follows it (the peer would take our flow to be the other way). */
TEST_F(RfcFlow, OwedFlowAnswerNeverFollowsTheAnswerToALaterOne) {
  const Peer us(true);
  const Bytes on = peer.Mx(rfcpeer::kMxFcOn, true, {}), off = peer.Mx(rfcpeer::kMxFcOff, true, {});
  const Bytes on_rsp = us.Mx(rfcpeer::kMxFcOn, false, {}),
              off_rsp = us.Mx(rfcpeer::kMxFcOff, false, {});
  struct Case {
    const char *name;
    Bytes first, second;
    bool dry_at_second;
    Bytes last;
  } cases[] = {
      {"off dry, on", off, on, false, on_rsp},
      {"on dry, off", on, off, false, off_rsp},
      {"off, on both dry", off, on, true, on_rsp},
      {"on, off both dry", on, off, true, off_rsp},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Open(1685, true);
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Deliver(c.first);
    if (!c.dry_at_second)
      drain.Release();
    Deliver(c.second);
    drain.Release();
    AdvanceSecs(2);
    std::vector<Bytes> answers;
    while (!NothingSent()) {
      Bytes b = Next();
      if (b == on_rsp || b == off_rsp)
        answers.push_back(b);
    }
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), c.last);
    EXPECT_LE(answers.size(), 2u);
  }
}

/* Our open while the pools stay dry: the multiplexer's SABM, the PN of its first DLC or of a
 * second one, or the SABM of a DLC whose PN was answered, never goes out; the open fails within
 * the time its answer would have been waited for, for that port alone, and nothing of it is
 * sent once buffers return. */
TEST_F(RfcFlow, OpenThatNeverFindsABufferFailsInBoundedTime) {
  struct Case {
    const char *name;
    OpenStage stage;
    uint32_t limit; /* seconds */
  } cases[] = {
      {"multiplexer SABM", kMuxSabm, 61},
      {"PN of the first DLC", kFirstPn, 11},
      {"PN of a second DLC", kSecondPn, 11},
      {"SABM of the DLC", kDlcSabm, 61},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    zivo::fake::PoolDrain drain;
    uint16_t h2 = OpenHeldAt(c.stage, drain);
    ASSERT_NE(h2, 0);
    EXPECT_TRUE(NothingSent());
    mgmt_calls.clear();
    AdvanceSecs(c.limit);
    EXPECT_EQ(mgmt_calls.size(), 1u);
    for (const Cb &m : mgmt_calls) {
      EXPECT_EQ(m.handle, h2);
      EXPECT_NE(m.code, PORT_SUCCESS);
    }
    EXPECT_FALSE(Port(h2)->in_use);
    drain.Release();
    AdvanceSecs(2);
    while (!NothingSent()) {
      rfcpeer::Frame f = rfcpeer::Parse(Next());
      EXPECT_NE(f.dlci, 12);
      if (f.dlci == 0 && f.control == rfcpeer::kUih) {
        EXPECT_NE(rfcpeer::ParseMx(f.info).type, rfcpeer::kMxPn);
      }
    }
    if (c.stage == kSecondPn || c.stage == kDlcSabm) {
      EXPECT_EQ(Port(h)->rfc.state, PORT_RFC_OPENED);
    }
  }
}

/* Our open is given up while its frame waits for a buffer (the multiplexer's SABM, the PN of a
 * second DLC, the SABM of that DLC): once buffers return nothing of it is sent, a multiplexer
 * left without ports gives up its start and its channel as when its SABM had gone, and the
 * other DLC stays open. */
TEST_F(RfcFlow, OpenGivenUpBeforeItsFrameWentOutSendsNothingOfIt) {
  const struct {
    const char *name;
    OpenStage stage;
  } cases[] = {{"multiplexer SABM", kMuxSabm}, {"PN", kSecondPn}, {"SABM of the DLC", kDlcSabm}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    zivo::fake::PoolDrain drain;
    uint16_t h2 = OpenHeldAt(c.stage, drain);
    ASSERT_NE(h2, 0);
    EXPECT_TRUE(NothingSent());
    ASSERT_EQ(RFCOMM_RemoveConnection(h2), PORT_SUCCESS);
    drain.Release();
    AdvanceSecs(3);
    while (!NothingSent()) {
      rfcpeer::Frame f = rfcpeer::Parse(Next());
      EXPECT_NE(f.control, rfcpeer::kSabm) << int(f.dlci);
      if (f.dlci == 0 && f.control == rfcpeer::kUih) {
        EXPECT_NE(rfcpeer::ParseMx(f.info).type, rfcpeer::kMxPn);
      }
    }
    EXPECT_FALSE(Port(h2)->in_use);
    if (c.stage == kMuxSabm) {
      EXPECT_EQ(rfc_cb.port.rfc_mcb[0].state, RFC_MX_STATE_IDLE);
      EXPECT_EQ(l2.disconnect_reqs, std::vector<uint16_t>{lcid});
    } else {
      EXPECT_EQ(Port(h)->rfc.state, PORT_RFC_OPENED);
    }
  }
}

/* The port that asked for the multiplexer while it was closing is removed before the peer's UA:
 * the multiplexer does not start over for nobody, and its channel is given back. */
TEST_F(RfcFlow, MultiplexerClosingDoesNotStartOverForAPortGivenUp) {
  Open(1685, true);
  ASSERT_EQ(RFCOMM_RemoveConnection(AskWhileTheMultiplexerCloses()), PORT_SUCCESS);
  Deliver(peer.Ua(0));
  AdvanceSecs(3);
  EXPECT_EQ(l2.connect_reqs.size(), 1u);
  EXPECT_EQ(l2.disconnect_reqs, std::vector<uint16_t>{lcid});
  EXPECT_EQ(rfc_cb.port.rfc_mcb[0].state, RFC_MX_STATE_IDLE);
  EXPECT_TRUE(NothingSent());
}

/* The application removes the only port opening the multiplexer (its SABM sent, or owed while
 * the pools are dry) and within a second opens another channel of the same peer: the new port
 * takes the multiplexer's start over instead of failing when the last one's give-up ends it. */
TEST_F(RfcFlow, PortJoiningAMultiplexerItsLastPortGaveUpOpens) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "SABM owed" : "SABM sent");
    TearDown();
    SetUp();
    zivo::fake::PoolDrain drain;
    uint16_t h1 = StartClientPort(peer_addr, 6, 0, 0x1101, &lcid, dry ? &drain : nullptr);
    ASSERT_NE(h1, 0);
    ASSERT_EQ(RFCOMM_RemoveConnection(h1), PORT_SUCCESS);
    AdvanceSecs(1);
    uint16_t h2 = 0;
    ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 7, FALSE, 0, peer_addr, &h2, MgmtCb), PORT_SUCCESS);
    drain.Release();
    mgmt_calls.clear();
    AdvanceSecs(3);
    EXPECT_TRUE(mgmt_calls.empty());
    ASSERT_TRUE(Port(h2)->in_use);
    int sabms = 0;
    while (!NothingSent())
      sabms += Next() == Peer(true).Sabm(0);
    EXPECT_GE(sabms, 1);
    Deliver(peer.Ua(0));
    rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
    EXPECT_EQ(m.type, rfcpeer::kMxPn);
    EXPECT_EQ(m.value.size() > 0 ? m.value[0] : 0, 14);
  }
}

TEST_F(RfcFlow, LargeMtuStopsThePeerBeforeDropping) {
  Open(1685, false);
  EXPECT_EQ(Port(h)->rx_buf_critical, 7);
  for (int i = 0; i < 5; i++)
    PeerData(1);
  EXPECT_TRUE(NothingSent());
  PeerData(1);
  EXPECT_EQ(NextMscFc(), 1);  // one before the limit
  PeerData(1);
  EXPECT_TRUE(NothingSent());
  PeerData(1);  // the 8th is dropped and the peer told of the overrun
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  EXPECT_EQ(m.type, rfcpeer::kMxRls);
  EXPECT_EQ(m.value, (Bytes{rfcpeer::DlciOctet(10), 0x03}));
  EXPECT_EQ(Port(h)->rx.queue.count, 7);
}

TEST_F(RfcFlow, ModemSignalsGoOutOnlyWhenTheyChange) {
  Open(1685, true);
  struct Case {
    uint8_t request;
    Bytes msc; /* empty: nothing is sent */
  } cases[] = {
      {PORT_SET_DTRDSR, {}},
      {PORT_CLR_DTRDSR, {0x2B, 0x89}},
      {PORT_SET_RI, {0x2B, 0xC9}},
      {0, {}},
      {PORT_BREAK, {0x2B, 0xC9, 0x13}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(PORT_Control(h, c.request), PORT_SUCCESS);
    Bytes b = Next();
    if (c.msc.empty()) {
      EXPECT_TRUE(b.empty()) << int(c.request);
      continue;
    }
    rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(b).info);
    EXPECT_EQ(m.type, rfcpeer::kMxMsc);
    EXPECT_EQ(m.value, c.msc) << int(c.request);
    Deliver(peer.Msc(dlci, false, 0x8C));
  }
}

TEST_F(RfcFlow, FlagCharacterWaitsWhileReceptionIsHeld) {
  Open(1685, true);
  tPORT_STATE st;
  ASSERT_EQ(PORT_GetState(h, &st), PORT_SUCCESS);
  st.rx_char1 = '!';
  ASSERT_EQ(PORT_SetState(h, &st), PORT_SUCCESS);
  EXPECT_TRUE(NothingSent());  // same baud rate: no negotiation
  ASSERT_EQ(PORT_FlowControl(h, FALSE), PORT_SUCCESS);
  EXPECT_TRUE(NothingSent());  // credit flow: only future credits are held
  Deliver(peer.Uih(dlci, {'a', '!', 'b'}));
  EXPECT_TRUE(event_calls.empty());
  ASSERT_EQ(PORT_FlowControl(h, TRUE), PORT_SUCCESS);
  ASSERT_EQ(event_calls.size(), 1u);
  EXPECT_EQ(event_calls[0].code, uint32_t(PORT_EV_RX_DATA | PORT_EV_RX_FLAG));
  Deliver(peer.Uih(dlci, {'c'}));
  EXPECT_EQ(event_calls.back().code, uint32_t(PORT_EV_RX_DATA));
}

TEST_F(RfcFlow, MissingResponseClosesEveryPortOfTheMultiplexer) {
  Open(1685, true);
  ASSERT_EQ(PORT_Control(h, PORT_CLR_DTRDSR), PORT_SUCCESS);
  EXPECT_FALSE(NothingSent());
  AdvanceSecs(9);
  EXPECT_EQ(mgmt_calls.size(), 1u);  // only the open
  AdvanceSecs(1);
  ASSERT_EQ(mgmt_calls.size(), 2u);
  EXPECT_EQ(mgmt_calls[1].code, PORT_ERR_TIMEOUT);
  EXPECT_FALSE(Port(h)->in_use);
}

TEST_F(RfcFlow, PortAskingWhileTheMultiplexerClosesRestartsIt) {
  Open(1685, true);
  RestartForChannel6();
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  EXPECT_EQ(m.value[0], 12);
  EXPECT_EQ(m.value[1], 0xF0);  // credit flow asked for again
}

/* What the old session owed the peer (a DM for its data on a DLCI nobody served, while the
 * pools were dry) is not sent on the session the multiplexer starts over on. */
TEST_F(RfcFlow, MultiplexerStartedOverSendsNothingTheOldSessionOwed) {
  Open(1685, true);
  zivo::fake::PoolDrain drain;
  drain.Hold();
  Deliver(peer.Uih(12, {1, 2}));
  EXPECT_TRUE(NothingSent());
  drain.Release();
  RestartForChannel6();
  ASSERT_EQ(rfcpeer::ParseMx(rfcpeer::Parse(Next()).info).type, rfcpeer::kMxPn);
  AdvanceSecs(2);
  EXPECT_EQ(Next(), Bytes{});  // our PN waits for its answer
}

/* Two of our commands wait on a DLC (a modem status and a line status); the peer answers only
 * the second: the first is still waited on, and its missing answer ends the multiplexer at the
 * timer as a lone one does. */
TEST_F(RfcFlow, AnswerToOneCommandLeavesTheWaitForAnother) {
  Open(1685, true);
  ASSERT_EQ(PORT_Control(h, PORT_CLR_DTRDSR), PORT_SUCCESS);
  ASSERT_EQ(rfcpeer::ParseMx(rfcpeer::Parse(Next()).info).type, rfcpeer::kMxMsc);
  AdvanceSecs(2);
  ASSERT_EQ(PORT_SendError(h, PORT_LINE_ERR_OVERRUN), PORT_SUCCESS);
  rfcpeer::MxMsg rls = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(rls.type, rfcpeer::kMxRls);
  Deliver(peer.Rls(dlci, false, rls.value[1]));
  AdvanceSecs(7);
  EXPECT_EQ(mgmt_calls.size(), 1u);  // only the open
  AdvanceSecs(5);
  ASSERT_EQ(mgmt_calls.size(), 2u);
  EXPECT_EQ(mgmt_calls[1].code, PORT_ERR_TIMEOUT);
  EXPECT_FALSE(Port(h)->in_use);
}

TEST_F(RfcFlow, ReadDataTakesPartsOfBuffers) {
  Open(1685, true);
  Deliver(peer.Uih(dlci, {1, 2, 3, 4}));
  Deliver(peer.Uih(dlci, {5, 6}));
  char out[8];
  UINT16 len = 0;
  PORT_ReadData(h, out, 3, &len);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(Port(h)->rx.queue_size, 3u);
  PORT_ReadData(h, out, 1, &len);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(Port(h)->rx.queue.count, 1);
  PORT_ReadData(h, out, 8, &len);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(Port(h)->rx.queue_size, 0u);
}

TEST_F(RfcFlow, DialUpPortNegotiatesHardwareFlowControl) {
  h = OpenClient(5, 0, true, 7, 0x1103);
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxRpn);
  EXPECT_EQ(m.value, Bytes{rfcpeer::DlciOctet(10)});  // query
  Deliver(peer.Rpn(dlci, false, 3, 3, 0x00, 0x3F7F));
  m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.value.size(), 8u);
  EXPECT_EQ(m.value[3], 0x0C);
  EXPECT_EQ(m.value[6] | (m.value[7] << 8), 0x0C00);  // RTR both ways
  Deliver(peer.Rpn(dlci, false, 3, 3, 0x00, 0x0000));
  m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.value.size(), 8u);
  EXPECT_EQ(m.value[3], 0x30);
  EXPECT_EQ(m.value[6] | (m.value[7] << 8), 0x3000);  // RTC both ways
  Deliver(peer.Rpn(dlci, false, 3, 3, 0x00, 0x0000));
  EXPECT_EQ(Port(h)->peer_port_pars.fc_type, 0);
  m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  EXPECT_EQ(m.type, rfcpeer::kMxMsc);       // then the modem status
  EXPECT_EQ(m.value, (Bytes{0x2B, 0x0D}));  // DTR and RTS only for dial-up
}

TEST_F(RfcFlow, PeerDiscWithUnreadDataClosesOnlyThatPort) {
  Open(1685, true);
  // A second DLC on the same multiplexer.
  uint16_t h2 = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 6, FALSE, 0, peer_addr, &h2, MgmtCb), PORT_SUCCESS);
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  Deliver(peer.Pn(12, false, 1685, 0xE0, 7));
  Next();
  Deliver(peer.Ua(12));
  while (!NothingSent())
    Next();
  mgmt_calls.clear();

  PeerData(10);
  Deliver(peer.Disc(dlci));
  EXPECT_EQ(Next(), Peer(true).Ua(dlci));
  EXPECT_TRUE(mgmt_calls.empty());
  AdvanceSecs(3);
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].handle, h);
  EXPECT_EQ(mgmt_calls[0].code, PORT_CLOSED);
  EXPECT_TRUE(Port(h2)->in_use);
  EXPECT_EQ(Port(h2)->rfc.state, PORT_RFC_OPENED);
}

/* The peer closes a credit-flow DLC with four frames unread: while the application reads them
 * in the grace period nothing more goes out on that DLC (a credit frame there would be answered
 * with DM, as it must, and the DM would end the port with its data), and every frame is read. */
TEST_F(RfcFlow, PeerDiscWithDataQueuedSendsNothingOnTheClosedDlc) {
  Open(1685, true);
  for (uint8_t i = 0; i < 4; i++)
    PeerData(10, uint8_t(0x30 + i));
  Deliver(peer.Disc(dlci));
  EXPECT_EQ(Next(), Peer(true).Ua(dlci));
  for (uint8_t i = 0; i < 4; i++) {
    BT_HDR *p = nullptr;
    PORT_Read(h, &p);
    ASSERT_NE(p, nullptr) << int(i);
    EXPECT_EQ(((UINT8 *)(p + 1))[p->offset], 0x30 + i);
    GKI_freebuf(p);
    if (!NothingSent()) {
      ADD_FAILURE() << "a frame went out on the closed DLC after read " << int(i);
      Deliver(peer.Dm(dlci));
    }
  }
}

/* A peer that ignores credits: frames beyond the credits it holds are not taken; and under
 * L2CAP congestion, 200 frames each read by the application leave the grants waiting as one
 * credit frame (never more frames than the multiplexer may hold), the buffers held returning
 * to their start once the congestion ends. */
TEST_F(RfcFlow, PeerIgnoringCreditsHoldsFewBuffers) {
  Open(1685, true);
  tRFC_MCB *p_mcb = Port(h)->rfc.p_mcb;
  const int before = zivo::fake::Outstanding();
  const UINT16 held = Port(h)->credit_rx;
  for (int i = 0; i < 20; i++)
    PeerData(10);
  EXPECT_EQ(Port(h)->rx.queue.count, held);
  l2.reg.pL2CA_CongestionStatus_Cb(lcid, TRUE);
  for (int i = 0; i < 200; i++) {
    PeerData(10);
    BT_HDR *p = nullptr;
    PORT_Read(h, &p);
    if (p != nullptr)
      GKI_freebuf(p);
    ASSERT_LE(p_mcb->cmd_q.count, RFC_CMD_Q_MAX) << i;
  }
  EXPECT_LE(p_mcb->cmd_q.count, 1);
  EXPECT_TRUE(NothingSent());
  l2.reg.pL2CA_CongestionStatus_Cb(lcid, FALSE);
  while (!NothingSent())
    Next();
  for (BT_HDR *p = nullptr; PORT_Read(h, &p), p != nullptr; p = nullptr)
    GKI_freebuf(p);
  EXPECT_EQ(zivo::fake::Outstanding(), before);
}

/* The peer opens the DLC again during the grace period after its DISC: the grace timer goes
 * with the old DLC, and the new one starts its modem status exchange afresh. */
TEST_F(RfcFlow, DlcReopenedInTheGracePeriodStaysOpen) {
  Open(1685, true);
  uint16_t h2 = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 6, FALSE, 0, peer_addr, &h2, MgmtCb), PORT_SUCCESS);
  Next();
  Deliver(peer.Pn(12, false, 1685, 0xE0, 7));
  Next();
  Deliver(peer.Ua(12));
  while (!NothingSent())
    Next();

  PeerData(10);
  Deliver(peer.Disc(dlci));
  EXPECT_EQ(Next(), Peer(true).Ua(dlci));
  Deliver(peer.Sabm(dlci));
  EXPECT_EQ(Next(), Peer(true).Ua(dlci));
  Deliver(peer.Msc(dlci, true, 0x8C));
  EXPECT_EQ(rfcpeer::ParseMx(NextFrame().info).cr, 0);  // the answer
  rfcpeer::MxMsg m = rfcpeer::ParseMx(NextFrame().info);
  EXPECT_EQ(m.type, rfcpeer::kMxMsc);  // and ours
  EXPECT_EQ(m.cr, 1);
  Deliver(peer.Msc(dlci, false, 0x8C));
  mgmt_calls.clear();
  event_calls.clear();

  AdvanceSecs(4);
  EXPECT_TRUE(NothingSent());
  EXPECT_TRUE(mgmt_calls.empty());
  EXPECT_TRUE(event_calls.empty());
  for (uint16_t port : {h, h2}) {
    EXPECT_TRUE(Port(port)->in_use);
    EXPECT_EQ(Port(port)->state, PORT_STATE_OPENED);
    EXPECT_EQ(Port(port)->rfc.state, PORT_RFC_OPENED);
  }
}

TEST_F(RfcFlow, FcOffHoldsOnlyThatPeersPorts) {
  Open(1685, true);
  // A second peer opens a multiplexer of its own and sends FCoff.
  BD_ADDR other = {6, 6, 6, 6, 6, 6};
  Peer p2(true);
  l2.reg.pL2CA_ConnectInd_Cb(other, 0x50, 3, 1);
  tL2CAP_CFG_INFO cfg{};
  l2.reg.pL2CA_ConfigInd_Cb(0x50, &cfg);
  l2.reg.pL2CA_ConfigCfm_Cb(0x50, &cfg);
  l2.reg.pL2CA_DataInd_Cb(0x50, MakeBuf(p2.Sabm(0)));
  l2.reg.pL2CA_DataInd_Cb(0x50, MakeBuf(p2.Mx(rfcpeer::kMxFcOff, true, {})));
  while (!NothingSent())
    Next();
  std::string d(5, 'x');
  UINT16 len = 0;
  PORT_WriteData(h, d.data(), 5, &len);
  EXPECT_EQ(NextFrame().info, Bytes(5, 'x'));

  // FCoff from our peer holds the port until FCon, also across an L2CAP congestion.
  Deliver(peer.Mx(rfcpeer::kMxFcOff, true, {}));
  Next();
  PORT_WriteData(h, d.data(), 5, &len);
  EXPECT_TRUE(NothingSent());
  l2.reg.pL2CA_CongestionStatus_Cb(lcid, TRUE);
  l2.reg.pL2CA_CongestionStatus_Cb(lcid, FALSE);
  EXPECT_TRUE(NothingSent());
  Deliver(peer.Mx(rfcpeer::kMxFcOn, true, {}));
  Next();  // FCon response
  EXPECT_EQ(NextFrame().info, Bytes(5, 'x'));
}

/* The server task writes and reads while the stack task sends and receives: the byte
 * counters of both queues always equal what the queues hold, and every byte is accounted
 * for. Both sides respect the queue limits, so nothing is dropped. */
TEST_F(RfcFlow, QueueCountersStayExactUnderASecondTask) {
  Open(127, false);
  constexpr int kWrites = 3000, kFrames = 3000;
  std::atomic<bool> delivering{true}, server_done{false};
  std::atomic<long> written{0}, read_bytes{0};
  auto count_of = [this](BUFFER_Q *q) {
    GKI_disable();
    int n = q->count;
    GKI_enable();
    return n;
  };
  std::thread server([&] {
    zivo::fake::SetThreadTask(ZIVO_SV_TASK);
    // A pass that neither writes nor reads gives the processor up, so that on a busy machine
    // the other task, whose work this one waits for, gets to run.
    for (int i = 0; i < kWrites;) {
      bool progress = false;
      if (count_of(&Port(h)->tx.queue) <= 15) {
        uint16_t n = static_cast<uint16_t>(1 + i % 50);
        BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(3));
        p->offset = 18;
        p->len = n;
        p->layer_specific = 0;
        EXPECT_EQ(PORT_Write(h, p), PORT_SUCCESS);
        written += n;
        i++;
        progress = true;
      }
      BT_HDR *r = nullptr;
      PORT_Read(h, &r);
      if (r) {
        read_bytes += r->len;
        GKI_freebuf(r);
        progress = true;
      }
      if (!progress)
        std::this_thread::yield();
    }
    for (;;) {
      bool last = !delivering;
      BT_HDR *r = nullptr;
      PORT_Read(h, &r);
      if (r) {
        read_bytes += r->len;
        GKI_freebuf(r);
      } else if (last) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
    server_done = true;
  });
  long delivered = 0;
  int frames = 0;
  while (!server_done) {
    if (frames < kFrames && count_of(&Port(h)->rx.queue) < 10) {
      size_t n = 1 + frames % 40;
      PeerData(n);
      delivered += static_cast<long>(n);
      frames++;
    } else if (frames == kFrames) {
      delivering = false;
    }
    RunStackMailbox();
    std::this_thread::yield();
  }
  server.join();
  RunStackMailbox();

  auto held = [](BUFFER_Q *q) {
    long sum = 0;
    for (BT_HDR *p = static_cast<BT_HDR *>(GKI_getfirst(q)); p;
         p = static_cast<BT_HDR *>(GKI_getnext(p)))
      sum += p->len;
    return sum;
  };
  EXPECT_EQ(static_cast<long>(Port(h)->tx.queue_size), held(&Port(h)->tx.queue));
  EXPECT_EQ(static_cast<long>(Port(h)->rx.queue_size), held(&Port(h)->rx.queue));
  EXPECT_EQ(Port(h)->tx.queue_size, 0u);
  EXPECT_EQ(Port(h)->rx.queue_size, 0u);

  long sent = 0;
  for (Bytes b = Next(); !b.empty(); b = Next()) {
    rfcpeer::Frame f = rfcpeer::Parse(b);
    if (f.dlci == dlci)
      sent += static_cast<long>(f.info.size());
  }
  EXPECT_EQ(sent, written.load());
  EXPECT_EQ(read_bytes.load(), delivered);
  for (const Cb &c : event_calls)
    EXPECT_FALSE(c.code & PORT_EV_ERROR);
}

TEST_F(RfcFlow, ModemStatusAnswerAfterThePeersDiscLeavesTheGracePeriod) {
  AnswerAfterThePeersDisc([](uint16_t port) { return PORT_Control(port, PORT_CLR_DTRDSR); },
                          peer.Msc(dlci, false, 0x8C));
}

TEST_F(RfcFlow, LineStatusAnswerAfterThePeersDiscLeavesTheGracePeriod) {
  AnswerAfterThePeersDisc([](uint16_t port) { return PORT_SendError(port, PORT_LINE_ERR_OVERRUN); },
                          peer.Rls(dlci, false, PORT_LINE_ERR_OVERRUN));
}

/* A baud rate set in the grace period after the peer's DISC asks nothing of the peer: no RPN
 * goes out, and the grace timer still ends the port. */
TEST_F(RfcFlow, PortSettingsInTheGracePeriodSendNothing) {
  Open(1685, true);
  PeerData(10);
  Deliver(peer.Disc(dlci));
  EXPECT_EQ(Next(), Peer(true).Ua(dlci));
  mgmt_calls.clear();
  tPORT_STATE st;
  ASSERT_EQ(PORT_GetState(h, &st), PORT_SUCCESS);
  st.baud_rate = PORT_BAUD_RATE_9600 + 1;
  ASSERT_EQ(PORT_SetState(h, &st), PORT_SUCCESS);
  EXPECT_TRUE(NothingSent());
  AdvanceSecs(3);
  ASSERT_EQ(mgmt_calls.size(), 1u);
  EXPECT_EQ(mgmt_calls[0].code, PORT_CLOSED);
}

/* The peer closes the multiplexer (DISC on DLCI 0, or its L2CAP channel drops) while the
 * application has data unread: the port stays for the grace period, sends nothing, and the
 * data can be read; then the application hears that the connection is gone. */
TEST_F(RfcFlow, DataQueuedWhenThePeerClosesTheMultiplexerCanBeRead) {
  for (bool l2cap_dropped : {false, true}) {
    SCOPED_TRACE(l2cap_dropped);
    Open(1685, true);
    PeerData(10, 'x');
    PeerData(10, 'y');
    mgmt_calls.clear();
    if (l2cap_dropped) {
      l2.reg.pL2CA_DisconnectInd_Cb(lcid, FALSE);
    } else {
      Deliver(peer.Disc(0));
      EXPECT_EQ(Next(), Peer(true).Ua(0));
    }
    EXPECT_TRUE(mgmt_calls.empty());
    AdvanceSecs(2);
    for (uint8_t fill : {'x', 'y'}) {
      BT_HDR *p = nullptr;
      ASSERT_EQ(PORT_Read(h, &p), PORT_SUCCESS);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uint8_t *>(p + 1)[p->offset], fill);
      GKI_freebuf(p);
    }
    RunStackMailbox();
    EXPECT_TRUE(NothingSent());
    EXPECT_TRUE(mgmt_calls.empty());
    AdvanceSecs(1);
    ASSERT_EQ(mgmt_calls.size(), 1u);
    EXPECT_EQ(mgmt_calls[0].code, PORT_ERR_PEER_CONNECTION);
    EXPECT_FALSE(Port(h)->in_use);
  }
}

/* Our DISC of the multiplexer the peer opened waits for its answer (L2CAP congested or not) when
 * a client opens the peer's channel 3: the multiplexer starts over on a new channel, as its
 * initiator. */
class RfcRestart : public RfcFixture {
 protected:
  Peer old_peer{true};  // opened the first multiplexer
  Peer peer{false};     // answers ours after the restart
  uint16_t hc = 0;

  void RestartWhileClosing(bool congested) {
    uint16_t hs = 0;
    BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, any, &hs, MgmtCb), PORT_SUCCESS);
    PeerOpensMux();
    Deliver(old_peer.Pn(10, true, 1000, 0x00, 0));  // TS 07.10 flow on this session
    Next();
    Deliver(old_peer.Sabm(10));
    EXPECT_EQ(Next(), Peer(false).Ua(10));
    Deliver(old_peer.Disc(10));
    EXPECT_EQ(Next(), Peer(false).Ua(10));
    AdvanceSecs(2);
    EXPECT_EQ(Next(), Peer(false).Disc(0));
    if (congested)
      l2.reg.pL2CA_CongestionStatus_Cb(lcid, TRUE);
    ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 3, FALSE, 0, peer_addr, &hc, MgmtCb), PORT_SUCCESS);
    Deliver(old_peer.Ua(0));
    ASSERT_EQ(l2.connect_reqs.size(), 1u);
    CompleteOurNewChannel();
  }
};

TEST_F(RfcRestart, ClientTakesTheInitiatorsDlci) {
  RestartWhileClosing(false);
  EXPECT_EQ(Next(), Peer(true).Sabm(0));
  Deliver(peer.Ua(0));
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  EXPECT_EQ(m.value[0], 6);
  Deliver(peer.Pn(6, false, 1000, 0xE0, 7));
  EXPECT_EQ(Next(), Peer(true).Sabm(6));
  Deliver(peer.Ua(6));
  ASSERT_EQ(mgmt_calls.size(), 3u);  // the server's open and close, then the client's open
  EXPECT_EQ(mgmt_calls[2].handle, hc);
  EXPECT_EQ(mgmt_calls[2].code, PORT_SUCCESS);
  EXPECT_EQ(Port(hc)->dlci, 6);
}

TEST_F(RfcRestart, NewChannelStartsWithoutTheOldCongestion) {
  RestartWhileClosing(true);
  EXPECT_EQ(Next(), Peer(true).Sabm(0));
  Deliver(peer.Ua(0));
  rfcpeer::MxMsg m = rfcpeer::ParseMx(rfcpeer::Parse(Next()).info);
  ASSERT_EQ(m.type, rfcpeer::kMxPn);
  EXPECT_EQ(m.value[1], 0xF0);  // the new session asks for credit flow again
}

}  // namespace
}  // namespace rfctest
