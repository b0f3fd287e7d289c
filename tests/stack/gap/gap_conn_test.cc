// GAP's connection service over the real L2CAP and device manager, with the transport's
// mailbox read back and the peer's signalling fed in as received ACL packets; and GAP's classic
// operations over the real device manager.
#include <string>

#include "../l2cap/l2cap_harness.h"
#include "stack/gap/gap_int.h"

namespace {

std::vector<std::pair<uint16_t, uint16_t>> g_conn_ev; /* handle, event */
void ConnCb(UINT16 handle, UINT16 event) {
  g_conn_ev.push_back({handle, event});
}

std::vector<std::pair<uint16_t, tGAP_FINDADDR_RESULTS>> g_find;
void FindCb(UINT16 event, void *p) {
  g_find.push_back({event, *(tGAP_FINDADDR_RESULTS *)p});
}

class GapConnTest : public L2capStackTest {
 protected:
  void SetUp() override {
    L2capStackTest::SetUp();
    GAP_Init();
    g_conn_ev.clear();
    g_find.clear();
  }
  void TearDown() override {
    for (UINT16 h = 0; h < GAP_MAX_CONNECTIONS; h++)
      GAP_ConnClose(h);
    btm_inq_db_reset();
    L2capStackTest::TearDown();
  }
  static void Peer(BD_ADDR a) { Addr(a); }

  /* The peer's configuration request, with an MTU option when mtu is not 0, and its answer to
   * ours. */
  void PeerConfigures(uint16_t lcid, uint16_t mtu) {
    Bytes req = {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0};
    if (mtu != 0)
      req.insert(req.end(), {0x01, 0x02, uint8_t(mtu), uint8_t(mtu >> 8)});
    Rx(1, Cmd(0x04, 0x41, req));
    auto s = Sigs(TakeOut());
    uint8_t our_req_id = 0;
    for (auto &c : s)
      if (c[0] == 0x04)
        our_req_id = c[1];
    Rx(1, Cmd(0x05, our_req_id, {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0, 0}));
    TakeOut();
  }

  /* A client connection to the peer on PSM 0x1001, opened; returns the GAP handle. */
  UINT16 OpenClient(uint16_t peer_mtu, uint16_t *p_lcid = nullptr) {
    LinkUp();
    BD_ADDR a;
    Peer(a);
    UINT16 h = GAP_ConnOpen("gap test", 50, FALSE, a, 0x1001, nullptr, BTM_SEC_NONE, 0, ConnCb);
    EXPECT_NE(GAP_INVALID_HANDLE, h);
    uint16_t lcid = GAP_ConnGetL2CAPCid(h);
    auto s = Sigs(TakeOut());
    EXPECT_EQ(1u, s.size());
    if (s.empty())
      return h;
    /* Connection Request for the real PSM with our CID. */
    EXPECT_EQ((Bytes{0x02, s[0][1], 0x04, 0x00, 0x01, 0x10, uint8_t(lcid), uint8_t(lcid >> 8)}),
              s[0]);
    Rx(1, Cmd(0x03, s[0][1], {0x55, 0x00, uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0, 0}));
    s = Sigs(TakeOut());
    EXPECT_EQ(1u, s.size());
    EXPECT_EQ(0x04, s.empty() ? 0 : s[0][0]); /* our configuration request */
    Rx(1, Cmd(0x04, 0x41,
              peer_mtu != 0 ? Bytes{uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0x01, 0x02,
                                    uint8_t(peer_mtu), uint8_t(peer_mtu >> 8)}
                            : Bytes{uint8_t(lcid), uint8_t(lcid >> 8), 0, 0}));
    Rx(1, Cmd(0x05, s.empty() ? 0 : s[0][1], {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0, 0}));
    TakeOut();
    if (p_lcid != nullptr)
      *p_lcid = lcid;
    return h;
  }
};

/* ---- connections ---- */

TEST_F(GapConnTest, ClientOpensAndTakesThePeersMtu) {
  struct {
    uint16_t peer_mtu; /* 0: no MTU option */
    uint16_t rem_mtu;
  } cases[] = {{672, 672}, {0, 1691}, {2000, 1691}};
  for (auto &c : cases) {
    g_conn_ev.clear();
    UINT16 h = OpenClient(c.peer_mtu);
    EXPECT_EQ((std::vector<std::pair<uint16_t, uint16_t>>{{h, GAP_EVT_CONN_OPENED}}), g_conn_ev)
        << c.peer_mtu;
    EXPECT_EQ(c.rem_mtu, GAP_ConnGetRemMtuSize(h)) << c.peer_mtu;
    BD_ADDR a;
    Peer(a);
    ASSERT_NE(nullptr, GAP_ConnGetRemoteAddr(h));
    EXPECT_EQ(0, memcmp(a, GAP_ConnGetRemoteAddr(h), 6));
    EXPECT_EQ(GAP_SUCCESS, GAP_ConnClose(h));
    EXPECT_EQ(GAP_ERR_BAD_HANDLE, GAP_ConnClose(h));
    /* The PSM's registration went with the last entry. */
    EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0x1001));
    TearDown();
    SetUp();
  }
}

TEST_F(GapConnTest, WrittenBytesAreCutAtThePeersMtu) {
  UINT16 h = OpenClient(672);
  Bytes data(2000);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = uint8_t(i);
  UINT16 written = 0;
  EXPECT_EQ(GAP_SUCCESS, GAP_ConnWriteData(h, data.data(), 2000, &written));
  EXPECT_EQ(2000, written);
  Out o = TakeOut();
  ASSERT_EQ(3u, o.acl.size());
  size_t at = 0;
  for (size_t i = 0; i < 3; i++) {
    const Bytes &a = o.acl[i];
    uint16_t l2len = uint16_t(a[4] | a[5] << 8);
    EXPECT_EQ(i < 2 ? 672 : 656, l2len);
    EXPECT_EQ(0x55, a[6]); /* the peer's CID */
    EXPECT_TRUE(std::equal(a.begin() + 8, a.end(), data.begin() + at));
    at += l2len;
  }
}

TEST_F(GapConnTest, ReadDataWalksTheReceivedBuffers) {
  uint16_t lcid = 0;
  UINT16 h = OpenClient(672, &lcid);
  g_conn_ev.clear();
  Rx(lcid, {1, 2, 3, 4});
  Rx(lcid, {5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(2u, g_conn_ev.size());
  EXPECT_EQ(GAP_EVT_CONN_DATA_AVAIL, g_conn_ev.back().second);
  UINT32 cnt = 0;
  EXPECT_EQ(GAP_SUCCESS, GAP_GetRxQueueCnt(h, &cnt));
  EXPECT_EQ(12u, cnt);

  uint8_t buf[10] = {};
  UINT16 len = 0;
  EXPECT_EQ(GAP_SUCCESS, GAP_ConnReadData(h, buf, 10, &len));
  EXPECT_EQ(10, len);
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), Bytes(buf, buf + 10));
  EXPECT_EQ(GAP_SUCCESS, GAP_GetRxQueueCnt(h, &cnt));
  EXPECT_EQ(2u, cnt);

  /* The rest as a whole buffer. */
  BT_HDR *p = nullptr;
  EXPECT_EQ(GAP_SUCCESS, GAP_ConnBTRead(h, &p));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ((Bytes{11, 12}),
            Bytes((uint8_t *)(p + 1) + p->offset, (uint8_t *)(p + 1) + p->offset + p->len));
  GKI_freebuf(p);
  EXPECT_EQ(GAP_NO_DATA_AVAIL, GAP_ConnReadData(h, buf, 10, &len));
  EXPECT_EQ(GAP_NO_DATA_AVAIL, GAP_ConnBTRead(h, &p));
  EXPECT_EQ(nullptr, p);
}

TEST_F(GapConnTest, BufferWritesNeedRoomForTheHeadersAndAnOpenConnection) {
  UINT16 h = OpenClient(672);
  struct {
    uint16_t offset;
    UINT16 result;
    size_t sent;
  } cases[] = {{12, GAP_ERR_BUF_OFFSET, 0}, {13, GAP_SUCCESS, 1}};
  for (auto &c : cases) {
    BT_HDR *p = Sdu(10);
    p->offset = c.offset;
    EXPECT_EQ(c.result, GAP_ConnBTWrite(h, p)) << c.offset;
    EXPECT_EQ(c.sent, TakeOut().acl.size()) << c.offset;
  }
  /* A bad handle and a connection not open yet: the buffer is freed either way. */
  EXPECT_EQ(GAP_ERR_BAD_HANDLE, GAP_ConnBTWrite(7, Sdu(10)));
  UINT16 srv = GAP_ConnOpen("srv", 51, TRUE, nullptr, 0x1003, nullptr, 0, 0, ConnCb);
  ASSERT_NE(GAP_INVALID_HANDLE, srv);
  EXPECT_EQ(GAP_ERR_BAD_STATE, GAP_ConnBTWrite(srv, Sdu(10)));
  UINT16 written = 5;
  EXPECT_EQ(GAP_ERR_BAD_STATE, GAP_ConnWriteData(srv, (UINT8 *)"abc", 3, &written));
  EXPECT_EQ(0, written);
}

TEST_F(GapConnTest, WritesWaitWhileL2capIsCongested) {
  uint16_t lcid = 0;
  UINT16 h = OpenClient(672, &lcid);
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  ASSERT_NE(nullptr, p_ccb);
  l2cb.controller_xmit_window = 0; /* nothing leaves L2CAP */
  p_ccb->buff_quota = 4;
  g_conn_ev.clear();
  for (int i = 0; i < 7; i++)
    EXPECT_EQ(GAP_SUCCESS, GAP_ConnBTWrite(h, Sdu(8))) << i;
  /* The fifth made L2CAP congested: the last two wait here. */
  EXPECT_EQ((std::vector<std::pair<uint16_t, uint16_t>>{{h, GAP_EVT_CONN_CONGESTED}}), g_conn_ev);
  EXPECT_EQ(5, p_ccb->xmit_hold_q.count);
  for (int i = 0; i < 3; i++)
    GKI_freebuf(GKI_dequeue(&p_ccb->xmit_hold_q));
  l2cu_check_channel_congestion(p_ccb);
  EXPECT_EQ((std::vector<std::pair<uint16_t, uint16_t>>{{h, GAP_EVT_CONN_CONGESTED},
                                                        {h, GAP_EVT_CONN_UNCONGESTED}}),
            g_conn_ev);
  EXPECT_EQ(4, p_ccb->xmit_hold_q.count);
}

TEST_F(GapConnTest, EightEntriesAndASharedPsmStaysRegisteredWhileUsed) {
  std::vector<UINT16> h;
  for (int i = 0; i < 8; i++)
    h.push_back(GAP_ConnOpen("srv", 51, TRUE, nullptr, 0x1005, nullptr, 0, 0, ConnCb));
  EXPECT_EQ((std::vector<UINT16>{0, 1, 2, 3, 4, 5, 6, 7}), h);
  BD_ADDR a;
  Peer(a);
  EXPECT_EQ(GAP_INVALID_HANDLE,
            GAP_ConnOpen("srv", 51, TRUE, nullptr, 0x1005, nullptr, 0, 0, ConnCb));
  for (int i = 0; i < 7; i++) {
    GAP_ConnClose(h[i]);
    EXPECT_NE(nullptr, l2cu_find_rcb_by_psm(0x1005)) << i;
  }
  GAP_ConnClose(h[7]);
  EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0x1005));

  /* A client needs a definite peer; failed opens leave nothing registered. */
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(GAP_INVALID_HANDLE,
            GAP_ConnOpen("cl", 52, FALSE, nullptr, 0x1007, nullptr, 0, 0, ConnCb));
  EXPECT_EQ(GAP_INVALID_HANDLE, GAP_ConnOpen("cl", 52, FALSE, any, 0x1007, nullptr, 0, 0, ConnCb));
  EXPECT_EQ(GAP_INVALID_HANDLE, GAP_ConnOpen("cl", 52, FALSE, a, 0x1100, nullptr, 0, 0, ConnCb));
  EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0x1007));
}

TEST_F(GapConnTest, ServerAcceptsItsPeerEvenAfterAClientOpensOnItsPsm) {
  LinkUp();
  BD_ADDR a;
  Peer(a);
  BD_ADDR other = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x09};
  /* A fixed PSM: a client's registration there is the server's own. */
  UINT16 picky = GAP_ConnOpen("srv", 51, TRUE, other, 0x0017, nullptr, 0, 0, ConnCb);
  UINT16 srv = GAP_ConnOpen("srv", 51, TRUE, nullptr, 0x0017, nullptr, 0, 0, ConnCb);
  UINT16 cl = GAP_ConnOpen("cl", 51, FALSE, a, 0x0017, nullptr, 0, 0, ConnCb);
  ASSERT_NE(GAP_INVALID_HANDLE, cl);
  TakeOut();
  EXPECT_EQ(nullptr, GAP_ConnGetRemoteAddr(srv)); /* listening */

  Rx(1, Cmd(0x02, 0x60, {0x17, 0x00, 0x71, 0x00}));
  auto s = Sigs(TakeOut());
  ASSERT_EQ(2u, s.size());
  uint16_t lcid = GAP_ConnGetL2CAPCid(srv);
  EXPECT_EQ(
      (Bytes{0x03, 0x60, 0x08, 0x00, uint8_t(lcid), uint8_t(lcid >> 8), 0x71, 0x00, 0, 0, 0, 0}),
      s[0]);
  EXPECT_EQ(0x04, s[1][0]);
  EXPECT_NE(nullptr, GAP_ConnGetRemoteAddr(srv));
  EXPECT_EQ(0, GAP_ConnGetL2CAPCid(picky)); /* the entry for another peer still listens */

  /* A second connection finds no listener for its peer: the never-accepted channel is
   * refused with a Connection Response (its identifier, a refusal result). */
  GAP_ConnClose(picky);
  Rx(1, Cmd(0x02, 0x61, {0x17, 0x00, 0x72, 0x00}));
  s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  ASSERT_EQ(12u, s[0].size());
  EXPECT_EQ(0x03, s[0][0]);
  EXPECT_EQ(0x61, s[0][1]);
  EXPECT_EQ((Bytes{0x72, 0x00}), Bytes(s[0].begin() + 6, s[0].begin() + 8));
  EXPECT_NE(0, s[0][8] | s[0][9] << 8);
}

TEST_F(GapConnTest, PeerDisconnectionClosesWithAnEventAndFreesTheEntry) {
  uint16_t lcid = 0;
  UINT16 h = OpenClient(672, &lcid);
  Rx(lcid, {1, 2, 3}); /* left unread: freed with the entry */
  g_conn_ev.clear();
  Rx(1, Cmd(0x06, 0x70, {uint8_t(lcid), uint8_t(lcid >> 8), 0x55, 0x00}));
  EXPECT_EQ((std::vector<std::pair<uint16_t, uint16_t>>{{h, GAP_EVT_CONN_CLOSED}}), g_conn_ev);
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x07, s[0][0]);
  EXPECT_EQ(0, GAP_ConnGetRemMtuSize(h));
  EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0x1002));
}

/* A client connection that waits for its own authentication: the first connection, to peer A,
 * asks for authentication and A closes the channel before the result; the next connection, to
 * peer B, takes the same entry. A's late Authentication Complete, success or failure, leaves B
 * waiting for its own, and B's own result opens it. */
TEST_F(GapConnTest, LateSecurityResultOfAnEndedConnectionLeavesTheNextOneAlone) {
  for (uint8_t a_status : {uint8_t(0x00), uint8_t(0x05)}) {
    SCOPED_TRACE(int(a_status));
    const uint16_t kHandleB = 0x0022;
    LinkUp(0x38, 1, kHandle);
    LinkUp(0x38, 2, kHandleB);
    BD_ADDR a, b;
    Addr(a, 1);
    Addr(b, 2);
    /* A connection to A: L2CAP lets the dynamic PSM through, GAP asks for authentication. */
    UINT16 h = GAP_ConnOpen("gap test", 50, FALSE, a, 0x1001, nullptr, BTM_SEC_LVL_OUT_AUTHENTICATE, 0,
                            ConnCb);
    ASSERT_NE(GAP_INVALID_HANDLE, h);
    uint16_t lcid = GAP_ConnGetL2CAPCid(h);
    auto s = Sigs(TakeOut());
    ASSERT_EQ(1u, s.size());
    Rx(1, Cmd(0x03, s[0][1], {0x55, 0x00, uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0, 0}));
    Out o = TakeOut();
    EXPECT_TRUE(std::any_of(o.cmds.begin(), o.cmds.end(),
                            [](auto &c) { return c.first == 0x0411; })); /* Authentication Req */
    /* A closes the channel before the result: the entry is free. */
    Rx(1, Cmd(0x06, 0x70, {uint8_t(lcid), uint8_t(lcid >> 8), 0x55, 0x00}));
    TakeOut();
    g_conn_ev.clear();

    /* The next connection, to B, takes the same entry and asks for its own authentication. */
    UINT16 h2 = GAP_ConnOpen("gap test", 50, FALSE, b, 0x1001, nullptr, BTM_SEC_LVL_OUT_AUTHENTICATE,
                             0, ConnCb);
    ASSERT_EQ(h, h2);
    lcid = GAP_ConnGetL2CAPCid(h2);
    s = Sigs(TakeOut());
    ASSERT_EQ(1u, s.size());
    Rx(1, Cmd(0x03, s[0][1], {0x56, 0x00, uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0, 0}),
       kHandleB);
    o = TakeOut();
    EXPECT_TRUE(std::any_of(o.cmds.begin(), o.cmds.end(), [&](auto &c) {
      return c.first == 0x0411 && c.second == Bytes{uint8_t(kHandleB), 0};
    }));
    s = Sigs(o);
    uint8_t our_cfg_id = 0;
    for (auto &c : s)
      if (c[0] == 0x04)
        our_cfg_id = c[1];
    Rx(1, Cmd(0x04, 0x41, {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0}), kHandleB);
    Rx(1, Cmd(0x05, our_cfg_id, {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0, 0}), kHandleB);
    TakeOut();
    EXPECT_TRUE(g_conn_ev.empty());

    /* A's Authentication Complete arrives: B's connection neither opens nor closes. */
    HciEvent(0x06, {a_status, uint8_t(kHandle), 0});
    EXPECT_TRUE(g_conn_ev.empty());
    EXPECT_NE(0, GAP_ConnGetRemMtuSize(h2)); /* still in use */
    /* B's own result opens B. */
    HciEvent(0x06, {0x00, uint8_t(kHandleB), 0});
    EXPECT_EQ((std::vector<std::pair<uint16_t, uint16_t>>{{h2, GAP_EVT_CONN_OPENED}}), g_conn_ev);
    EXPECT_EQ(GAP_SUCCESS, GAP_ConnClose(h2));
    TearDown();
    SetUp();
  }
}

/* ---- classic operations ---- */

TEST_F(GapConnTest, InquiryParametersAreChecked) {
  struct {
    uint8_t mode, duration;
    UINT16 result;
  } cases[] = {{1, 0, GAP_ERR_ILL_INQ_TIME},
               {1, 49, GAP_ERR_ILL_INQ_TIME},
               {3, 8, GAP_ERR_ILL_MODE},
               {0, 8, GAP_ERR_ILL_MODE},
               {2, 48, GAP_CMD_INITIATED}};
  for (auto &c : cases) {
    tGAP_INQ_PARMS p = {};
    p.mode = c.mode;
    p.duration = c.duration;
    EXPECT_EQ(c.result, GAP_StartInquiry(&p, nullptr, nullptr)) << int(c.mode) << int(c.duration);
  }
  EXPECT_TRUE(gap_is_service_busy(GAP_EVT_INQUIRY_COMPLETE));
}

TEST_F(GapConnTest, DeviceClassServiceBitsAreAddedAndRemoved) {
  btm_cb.devcb.dev_class[0] = 0x00;
  btm_cb.devcb.dev_class[1] = 0x01; /* major: computer */
  btm_cb.devcb.dev_class[2] = 0x0C; /* minor: laptop */
  struct {
    UINT8 cmd;
    tGAP_COD arg;
    Bytes wire; /* Write Class of Device parameters */
  } cases[] = {
      {GAP_SET_COD_SERVICE_CLASS, {0, 0, 0x0020 | 0x001F}, {0x0C, 0x21, 0x00}}, /* bit 13 */
      {GAP_SET_COD_SERVICE_CLASS, {0, 0, 0x1000}, {0x0C, 0x21, 0x10}},
      {GAP_CLR_COD_SERVICE_CLASS, {0, 0, 0x0020}, {0x0C, 0x01, 0x10}},
      {GAP_SET_COD_MAJOR_MINOR, {0x07, 0x02, 0}, {0x04, 0x02, 0x10}},
  };
  for (auto &c : cases) {
    TakeOut();
    EXPECT_EQ(GAP_SUCCESS, GAP_SetDeviceClass(&c.arg, c.cmd)) << int(c.cmd);
    Out o = TakeOut();
    ASSERT_EQ(1u, o.cmds.size());
    EXPECT_EQ(0x0C24, o.cmds[0].first);
    EXPECT_EQ(c.wire, o.cmds[0].second);
  }
  tGAP_COD arg = {};
  EXPECT_EQ(GAP_ERR_ILL_PARM, GAP_SetDeviceClass(&arg, 3));
  tGAP_COD cod;
  GAP_ReadDeviceClass(&cod);
  EXPECT_EQ(0x1000, cod.service);
  EXPECT_EQ(0x02, cod.major);
  EXPECT_EQ(0x04, cod.minor);
}

TEST_F(GapConnTest, FindAddrByNameMatchesANamePrefix) {
  tGAP_INQ_PARMS p = {};
  p.mode = BTM_GENERAL_INQUIRY;
  p.duration = 4;
  BD_ADDR out;
  EXPECT_EQ(GAP_CMD_INITIATED, GAP_FindAddrByName("Pho", &p, FindCb, out));
  EXPECT_EQ(GAP_ERR_BUSY, GAP_FindAddrByName("Pho", &p, FindCb, out));
  uint8_t st = 0;
  btm_event_filter_complete(&st);
  TakeOut();
  /* Two devices answer the inquiry. */
  Bytes ev = {2};
  for (uint8_t last : {0x21, 0x22})
    ev.insert(ev.end(),
              {last, 0x00, 0x00, 0xDC, 0x1B, 0x00, 1, 2, 0, 0x0C, 0x02, 0x5A, 0x34, 0x12});
  btm_process_inq_results(ev.data(), 0);
  btm_process_inq_complete(0, BTM_BR_INQUIRY_MASK);

  /* The names are read in turn: the first is not it, the second begins with it. */
  const char *names[] = {"Laptop", "Phone of Kim"};
  for (int i = 0; i < 2; i++) {
    Out o = TakeOut();
    ASSERT_EQ(1u, o.cmds.size()) << i;
    EXPECT_EQ(0x0419, o.cmds[0].first);
    EXPECT_EQ(0x21 + i, o.cmds[0].second[0]);
    Bytes name_ev = {0x00};
    name_ev.insert(name_ev.end(), o.cmds[0].second.begin(), o.cmds[0].second.begin() + 6);
    Bytes name(248, 0);
    memcpy(name.data(), names[i], strlen(names[i]));
    name_ev.insert(name_ev.end(), name.begin(), name.end());
    HciEvent(0x07, name_ev);
  }
  ASSERT_EQ(1u, g_find.size());
  EXPECT_EQ(GAP_EVT_FIND_ADDR_COMPLETE, g_find[0].first);
  EXPECT_EQ(GAP_SUCCESS, g_find[0].second.status);
  EXPECT_EQ(0x22, g_find[0].second.bd_addr[5]);
  EXPECT_EQ(std::string("Pho"), g_find[0].second.devname);
}

}  // namespace
