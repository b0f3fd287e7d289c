// L2CAP driven through its entry points with the single-threaded task service: link events
// and received ACL packets go in, the commands and ACL packets handed to the transport are
// read back from its mailbox, timers are expired by calling the expiry handler, and a fake
// upper protocol records every callback.
#include <functional>
#include <string>

#include "l2cap_harness.h"
#include "stack/qlmr/qlmr_int.h"

namespace {

/* ---- the fake upper protocol ---- */
struct Ev {
  std::string what;
  uint16_t cid;
  uint32_t value;
};
std::vector<Ev> g_ev;
std::vector<Bytes> g_rx;
uint8_t g_ind_id;
bool g_accept_in_ind = false; /* answer ConnectInd with ConnectRsp inside the callback */
BD_ADDR g_ind_addr;

void ConnectInd(BD_ADDR a, UINT16 cid, UINT16 psm, UINT8 id) {
  g_ev.push_back({"ConnectInd", cid, psm});
  g_ind_id = id;
  bdcpy(g_ind_addr, a);
  if (g_accept_in_ind)
    L2CA_ConnectRsp(a, id, cid, 0, 0);
}
void ConnectCfm(UINT16 cid, UINT16 result) {
  g_ev.push_back({"ConnectCfm", cid, result});
}
void ConnectPnd(UINT16 cid) {
  g_ev.push_back({"ConnectPnd", cid, 0});
}
void ConfigInd(UINT16 cid, tL2CAP_CFG_INFO *p) {
  g_ev.push_back({"ConfigInd", cid, p->mtu});
}
void ConfigCfm(UINT16 cid, tL2CAP_CFG_INFO *p) {
  g_ev.push_back({"ConfigCfm", cid, p->result});
}
void DisconnectInd(UINT16 cid, BOOLEAN ack) {
  g_ev.push_back({"DisconnectInd", cid, ack});
}
void DisconnectCfm(UINT16 cid, UINT16 result) {
  g_ev.push_back({"DisconnectCfm", cid, result});
}
void DataInd(UINT16 cid, BT_HDR *p) {
  g_rx.push_back(Bytes((uint8_t *)(p + 1) + p->offset, (uint8_t *)(p + 1) + p->offset + p->len));
  GKI_freebuf(p);
}
void Congestion(UINT16 cid, BOOLEAN congested) {
  g_ev.push_back({"Congestion", cid, congested});
}

tL2CAP_APPL_INFO Appl(bool with_ind) {
  tL2CAP_APPL_INFO a = {};
  a.pL2CA_ConnectInd_Cb = with_ind ? ConnectInd : nullptr;
  a.pL2CA_ConnectCfm_Cb = ConnectCfm;
  a.pL2CA_ConnectPnd_Cb = ConnectPnd;
  a.pL2CA_ConfigInd_Cb = ConfigInd;
  a.pL2CA_ConfigCfm_Cb = ConfigCfm;
  a.pL2CA_DisconnectInd_Cb = DisconnectInd;
  a.pL2CA_DisconnectCfm_Cb = DisconnectCfm;
  a.pL2CA_DataInd_Cb = DataInd;
  a.pL2CA_CongestionStatus_Cb = Congestion;
  return a;
}

std::string Events() {
  std::string s;
  for (auto &e : g_ev)
    s += e.what + "(" + std::to_string(e.value) + ") ";
  return s;
}

class L2capTest : public L2capStackTest {
 protected:
  void SetUp() override {
    L2capStackTest::SetUp();
    /* The upper protocol's security requirements on its PSM, registered as it does before it
     * registers with L2CAP: none, so the security manager grants its channels. */
    ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "L2CAP test", 40, BTM_SEC_NONE, 0x1003, 0, 0));
    ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "L2CAP test", 40, BTM_SEC_NONE, 0x1003, 0, 0));
    g_ev.clear();
    g_rx.clear();
    g_accept_in_ind = false;
    appl_ = Appl(true);
    ASSERT_EQ(0x1003, L2CA_Register(0x1003, &appl_));
  }
  /* A channel the peer opened to PSM 0x1003 and the user accepted; returns the local CID. */
  uint16_t IncomingChannel(uint16_t rcid = 0x0070) {
    Rx(1, Cmd(0x02, 0x40, {0x03, 0x10, uint8_t(rcid), uint8_t(rcid >> 8)}));
    EXPECT_FALSE(g_ev.empty());
    uint16_t lcid = g_ev.empty() ? 0 : g_ev.back().cid;
    BD_ADDR a;
    Addr(a);
    EXPECT_TRUE(L2CA_ConnectRsp(a, g_ind_id, lcid, 0, 0));
    return lcid;
  }
  /* Both configurations done: the peer's request (MTU `mtu`) and our answer, our request
   * and the peer's answer. */
  void Configure(uint16_t lcid, uint16_t rcid = 0x0070, uint16_t mtu = 672) {
    Rx(1,
       Cmd(0x04, 0x41,
           {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0x01, 0x02, uint8_t(mtu), uint8_t(mtu >> 8)}));
    tL2CAP_CFG_INFO rsp = {};
    EXPECT_TRUE(L2CA_ConfigRsp(lcid, &rsp));
    tL2CAP_CFG_INFO req = {};
    EXPECT_TRUE(L2CA_ConfigReq(lcid, &req));
    auto s = Sigs(TakeOut());
    EXPECT_FALSE(s.empty());
    /* The response names our own CID. */
    Rx(1, Cmd(0x05, s.empty() ? 0 : s.back()[1], {uint8_t(lcid), uint8_t(lcid >> 8), 0, 0, 0, 0}));
    TakeOut();
  }
  tL2CAP_APPL_INFO appl_;
};

/* ---------------------------------------------------------------- registration */

TEST_F(L2capTest, RegistrationChecksPsmsAndGivesVirtualOnes) {
  tL2CAP_APPL_INFO a = Appl(true);
  struct {
    uint16_t psm;
    uint16_t expect;
  } cases[] = {{0x0003, 0x0003}, {0x0005, 0x0005}, {0x0101, 0}, {0x0002, 0}};
  for (auto &c : cases)
    EXPECT_EQ(c.expect, L2CA_Register(c.psm, &a)) << std::hex << c.psm;
  tL2CAP_APPL_INFO no_cfg = a;
  no_cfg.pL2CA_ConfigCfm_Cb = nullptr;
  EXPECT_EQ(0, L2CA_Register(0x0007, &no_cfg));

  tL2CAP_APPL_INFO out = Appl(false);
  EXPECT_EQ(0x1002, L2CA_Register(0x1001, &out));
  EXPECT_EQ(0x1004, L2CA_Register(0x1001, &out));
  EXPECT_EQ(0x1001, l2cu_find_rcb_by_psm(0x1004)->real_psm);

  /* A PSM that one protocol holds is not taken over by another (which would then get the
   * first one's channels, and take the PSM away from it when it leaves); the holder may
   * register again. */
  tL2CAP_APPL_INFO other = a;
  other.pL2CA_ConnectPnd_Cb = nullptr;
  EXPECT_EQ(0, L2CA_Register(0x0003, &other));
  EXPECT_EQ(ConnectPnd, l2cu_find_rcb_by_psm(0x0003)->api.pL2CA_ConnectPnd_Cb);
  EXPECT_EQ(0x0003, L2CA_Register(0x0003, &a));
}

TEST_F(L2capTest, DynamicPsmsSkipReservedValuesAndWrap) {
  struct {
    uint16_t last;
    uint16_t next;
  } cases[] = {{0x0FFF, 0x1001},
               {0x10FF, 0x1201},
               {0x5ADF, 0x5C01},
               {0xFEFF, 0x1001},
               {0x1001, 0x1005} /* 0x1003 is registered */};
  for (auto &c : cases) {
    l2cb.dyn_psm = c.last;
    EXPECT_EQ(c.next, L2CA_AllocatePSM()) << std::hex << c.last;
  }
}

/* ---------------------------------------------------------------- channels */

TEST_F(L2capTest, IncomingChannelOpensCarriesDataBothWaysAndCloses) {
  LinkUp();
  uint16_t lcid = IncomingChannel();
  EXPECT_EQ("ConnectInd(4099) ", Events());
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x03, 0x40, 0x08, 0x00, uint8_t(lcid), 0x00, 0x70, 0x00, 0, 0, 0, 0}), s[0]);

  Configure(lcid, 0x0070, 100);
  EXPECT_EQ(CST_OPEN, l2cu_find_ccb_by_cid(nullptr, lcid)->chnl_state);
  EXPECT_NE(std::string::npos, Events().find("ConfigInd(100)"));

  /* Peer to us. */
  Rx(lcid, {1, 2, 3});
  ASSERT_EQ(1u, g_rx.size());
  EXPECT_EQ((Bytes{1, 2, 3}), g_rx[0]);

  /* Us to the peer: an SDU of the peer's MTU goes, one octet more is refused. */
  EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(lcid, Sdu(100)));
  Out o = TakeOut();
  ASSERT_EQ(1u, o.acl.size());
  EXPECT_EQ((Bytes{kHandle, 0x20, 104, 0, 100, 0, 0x70, 0x00}),
            Bytes(o.acl[0].begin(), o.acl[0].begin() + 8));
  EXPECT_EQ(L2CAP_DW_FAILED, L2CA_DataWrite(lcid, Sdu(101)));
  EXPECT_TRUE(TakeOut().acl.empty());

  /* The peer closes; the user answers. */
  g_ev.clear();
  Rx(1, Cmd(0x06, 0x50, {uint8_t(lcid), 0x00, 0x70, 0x00}));
  EXPECT_EQ("DisconnectInd(1) ", Events());
  EXPECT_TRUE(L2CA_DisconnectRsp(lcid));
  s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x07, 0x50, 0x04, 0x00, uint8_t(lcid), 0x00, 0x70, 0x00}), s[0]);
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid));
}

TEST_F(L2capTest, OutgoingChannelConnectsConfiguresAndClosesOnTheNewLink) {
  BD_ADDR a;
  Addr(a);
  uint16_t lcid = L2CA_ConnectReq(0x1003, a);
  ASSERT_NE(0, lcid);
  Out o = TakeOut();
  ASSERT_FALSE(o.cmds.empty());
  EXPECT_EQ(0x0405, o.cmds[0].first); /* Create Connection */
  l2c_link_hci_conn_comp(0, kHandle, a);
  PeerFeatures(kHandle);
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size()); /* the request waits for the information exchange */
  EXPECT_EQ((Bytes{0x0A, 0x02, 0x02, 0x00, 0x02, 0x00}), s[0]);
  Rx(1, Cmd(0x0B, 0x02, {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x02, 0x03, 0x04, 0x00, 0x03, 0x10, uint8_t(lcid), 0x00}), s[0]);

  Rx(1, Cmd(0x03, 0x03, {0x55, 0x00, uint8_t(lcid), 0x00, 0, 0, 0, 0}));
  EXPECT_EQ("ConnectCfm(0) ", Events());
  Configure(lcid, 0x0055);
  EXPECT_EQ(CST_OPEN, l2cu_find_ccb_by_cid(nullptr, lcid)->chnl_state);

  g_ev.clear();
  EXPECT_TRUE(L2CA_DisconnectReq(lcid));
  s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x06, s[0][0]);
  Rx(1, Cmd(0x07, s[0][1], {0x55, 0x00, uint8_t(lcid), 0x00}));
  EXPECT_EQ("DisconnectCfm(0) ", Events());
}

TEST_F(L2capTest, PendingConnectionResponseIsSentOnce) {
  LinkUp();
  Rx(1, Cmd(0x02, 0x40, {0x03, 0x10, 0x70, 0x00}));
  uint16_t lcid = g_ev.back().cid;
  BD_ADDR a;
  Addr(a);
  EXPECT_TRUE(L2CA_ConnectRsp(a, g_ind_id, lcid, 1, 2));
  EXPECT_TRUE(L2CA_ConnectRsp(a, g_ind_id, lcid, 1, 2));
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x03, 0x40, 0x08, 0x00, uint8_t(lcid), 0x00, 0x70, 0x00, 1, 0, 2, 0}), s[0]);
  EXPECT_EQ(120u, btu_remaining_time(&l2cu_find_ccb_by_cid(nullptr, lcid)->timer_entry));
  /* A wrong identifier changes nothing. */
  EXPECT_FALSE(L2CA_ConnectRsp(a, uint8_t(g_ind_id + 1), lcid, 0, 0));
}

TEST_F(L2capTest, DifferentFinalModesDisconnectWithoutConfirm) {
  LinkUp();
  uint16_t lcid = IncomingChannel();
  /* The peer's request says basic; ours is forced to a different mode afterwards. */
  Rx(1, Cmd(0x04, 0x41, {uint8_t(lcid), 0, 0, 0}));
  tL2CAP_CFG_INFO rsp = {};
  EXPECT_TRUE(L2CA_ConfigRsp(lcid, &rsp));
  tL2CAP_CFG_INFO req = {};
  EXPECT_TRUE(L2CA_ConfigReq(lcid, &req));
  l2cu_find_ccb_by_cid(nullptr, lcid)->our_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
  auto s = Sigs(TakeOut());
  g_ev.clear();
  Rx(1, Cmd(0x05, s.back()[1], {uint8_t(lcid), 0x00, 0, 0, 0, 0}));
  EXPECT_EQ("DisconnectInd(0) ", Events());
  s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x06, s[0][0]);
}

TEST_F(L2capTest, DataWrittenBeforeOurConfigurationIsAcceptedIsRefused) {
  LinkUp();
  uint16_t lcid = IncomingChannel();
  EXPECT_EQ(L2CAP_DW_FAILED, L2CA_DataWrite(lcid, Sdu(10)));
  tL2CAP_CFG_INFO req = {};
  EXPECT_TRUE(L2CA_ConfigReq(lcid, &req));
  auto s = Sigs(TakeOut());
  Rx(1, Cmd(0x05, s.back()[1], {uint8_t(lcid), 0x00, 0, 0, 0, 0}));
  /* Ours accepted, the peer's not yet: queued and sent once the channel opens. */
  EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(lcid, Sdu(10)));
  EXPECT_TRUE(TakeOut().acl.empty());
  Rx(1, Cmd(0x04, 0x42, {uint8_t(lcid), 0, 0, 0}));
  tL2CAP_CFG_INFO rsp = {};
  EXPECT_TRUE(L2CA_ConfigRsp(lcid, &rsp));
  Out o = TakeOut();
  ASSERT_EQ(2u, o.acl.size()); /* the configuration response, then the data */
  EXPECT_EQ(14u + 4u, o.acl[1].size());
}

TEST_F(L2capTest, LinkLostWithRemoteUserTerminatedDuringOurRequestIsRetriedOnce) {
  tL2C_LCB *p_lcb = LinkUp();
  BD_ADDR a;
  Addr(a);
  uint16_t lcid = L2CA_ConnectReq(0x1003, a);
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x02, s[0][0]);

  EXPECT_TRUE(l2c_link_hci_disc_comp(kHandle, 0x13));
  EXPECT_EQ("", Events());
  EXPECT_TRUE(p_lcb->in_use);
  Out o = TakeOut();
  ASSERT_FALSE(o.cmds.empty());
  EXPECT_EQ(0x0405, o.cmds.back().first); /* the link is made again */
  l2c_link_hci_conn_comp(0, kHandle, a);
  PeerFeatures(kHandle);
  Rx(1, Cmd(0x0B, Sigs(TakeOut()).back()[1], {0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0}));
  s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x02, s[0][0]); /* the request again */

  /* A second loss is reported. */
  EXPECT_TRUE(l2c_link_hci_disc_comp(kHandle, 0x13));
  EXPECT_EQ("DisconnectInd(0) ", Events());
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid));
}

TEST_F(L2capTest, DeregisterClosesEveryChannelOfThePsm) {
  LinkUp();
  uint16_t c1 = IncomingChannel(0x0070);
  uint16_t c2 = IncomingChannel(0x0071);
  /* A third request still waits for the user's answer: it is refused, never connected. */
  Rx(1, Cmd(0x02, 0x45, {0x03, 0x10, 0x72, 0x00}));
  uint16_t c3 = g_ev.back().cid;
  TakeOut();
  L2CA_Deregister(0x1003);
  auto s = Sigs(TakeOut());
  ASSERT_EQ(3u, s.size());
  EXPECT_EQ(0x06, s[0][0]);
  EXPECT_EQ(0x06, s[1][0]);
  EXPECT_EQ(
      (Bytes{0x03, 0x45, 0x08, 0x00, uint8_t(c3), 0x00, 0x72, 0x00, L2CAP_CONN_NO_PSM, 0, 0, 0}),
      s[2]);
  EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0x1003));
  /* The answers reach no callback of the released registration. */
  g_ev.clear();
  Rx(1, Cmd(0x07, s[0][1], {0x70, 0x00, uint8_t(c1), 0x00}));
  Rx(1, Cmd(0x07, s[1][1], {0x71, 0x00, uint8_t(c2), 0x00}));
  EXPECT_EQ("", Events());
}

/* The commands among what went to the transport. */
std::vector<uint16_t> Opcodes(const Out &o) {
  std::vector<uint16_t> ops;
  for (auto &c : o.cmds)
    ops.push_back(c.first);
  return ops;
}
bool Sent(const Out &o, uint16_t opcode) {
  auto ops = Opcodes(o);
  return std::find(ops.begin(), ops.end(), opcode) != ops.end();
}

/* A peer's request to PSM 0x1005 waits for authentication when 0x1005 is deregistered. The
 * peer then opens and closes channels to the unsecured PSM until the released block is the
 * next one free, and asks for PSM 0x1007 (authentication and encryption), which gets that
 * block. The authentication that was under way ends: 0x1007 is offered only once its own
 * check has had the link encrypted too, and the request for 0x1005 was refused. */
TEST_F(L2capTest, SecurityCheckOfAReleasedChannelReachesNoOtherChannel) {
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "A", 41, BTM_SEC_LVL_IN_AUTHENTICATE, 0x1005, 0, 0));
  ASSERT_TRUE(BTM_SetSecurityLevel(
      FALSE, "B", 42, BTM_SEC_LVL_IN_AUTHENTICATE | BTM_SEC_LVL_IN_ENCRYPT, 0x1007, 0, 0));
  ASSERT_EQ(0x1005, L2CA_Register(0x1005, &appl_));
  ASSERT_EQ(0x1007, L2CA_Register(0x1007, &appl_));
  tL2C_LCB *p_lcb = LinkUp();
  BD_ADDR a;
  Addr(a);
  Rx(1, Cmd(0x02, 0x60, {0x05, 0x10, 0x80, 0x00}));
  tL2C_CCB *p_a = l2cu_find_ccb_by_remote_cid(p_lcb, 0x0080);
  ASSERT_NE(nullptr, p_a);
  ASSERT_EQ(CST_TERM_W4_SEC_COMP, p_a->chnl_state);
  EXPECT_TRUE(Sent(TakeOut(), 0x0411)); /* Authentication Requested */

  L2CA_Deregister(0x1005);
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x03, 0x60, 0x08, 0x00}), Bytes(s[0].begin(), s[0].begin() + 4));
  EXPECT_EQ((Bytes{0x80, 0x00, L2CAP_CONN_NO_PSM, 0x00}), Bytes(s[0].begin() + 6, s[0].end() - 2));

  uint8_t id = 0x61, rcid = 0x90;
  for (int i = 0; i < MAX_L2CAP_CHANNELS && l2cb.p_free_ccb_first != p_a; i++) {
    g_ev.clear();
    Rx(1, Cmd(0x02, id++, {0x03, 0x10, rcid++, 0x00}));
    ASSERT_EQ("ConnectInd(4099) ", Events());
    EXPECT_TRUE(L2CA_ConnectRsp(a, g_ind_id, g_ev.back().cid, L2CAP_CONN_NO_RESOURCES, 0));
  }
  ASSERT_EQ(p_a, l2cb.p_free_ccb_first);
  g_ev.clear();
  TakeOut();
  Rx(1, Cmd(0x02, 0x70, {0x07, 0x10, 0xA0, 0x00}));
  ASSERT_EQ(p_a, l2cu_find_ccb_by_remote_cid(p_lcb, 0x00A0));

  HciEvent(0x06, {0x00, uint8_t(kHandle), 0x00}); /* Authentication Complete */
  EXPECT_EQ("", Events());
  Out o = TakeOut();
  ASSERT_TRUE(Sent(o, 0x0413)); /* Set Connection Encryption */
  HciEvent(0x08, {0x00, uint8_t(kHandle), 0x00, 0x01});
  EXPECT_EQ("ConnectInd(4103) ", Events());
}

/* Two channels of one peer wait for authentication: the first's check runs, the second's is
 * queued behind it. The peer closes the second: only its own check goes, and the first is
 * offered once the authentication ends. */
TEST_F(L2capTest, ClosingAChannelEndsOnlyItsOwnSecurityCheck) {
  for (uint16_t psm : {0x1005, 0x1007}) {
    ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "A", 41, BTM_SEC_LVL_IN_AUTHENTICATE, psm, 0, 0));
    ASSERT_EQ(psm, L2CA_Register(psm, &appl_));
  }
  tL2C_LCB *p_lcb = LinkUp();
  Rx(1, Cmd(0x02, 0x60, {0x05, 0x10, 0x80, 0x00}));
  EXPECT_TRUE(Sent(TakeOut(), 0x0411)); /* Authentication Requested */
  Rx(1, Cmd(0x02, 0x61, {0x07, 0x10, 0x81, 0x00}));
  tL2C_CCB *p_b = l2cu_find_ccb_by_remote_cid(p_lcb, 0x0081);
  ASSERT_NE(nullptr, p_b);
  ASSERT_EQ(CST_TERM_W4_SEC_COMP, p_b->chnl_state);
  Rx(1, Cmd(0x06, 0x62, {uint8_t(p_b->local_cid), 0x00, 0x81, 0x00}));
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_remote_cid(p_lcb, 0x0081));
  g_ev.clear();
  HciEvent(0x06, {0x00, uint8_t(kHandle), 0x00}); /* Authentication Complete */
  EXPECT_EQ("ConnectInd(4101) ", Events());
}

/* The same with the peer closing the first channel, whose check is under way: the second's
 * check is not lost with it. */
TEST_F(L2capTest, ClosingTheChannelOfTheCheckUnderWayServesTheQueuedOne) {
  for (uint16_t psm : {0x1005, 0x1007}) {
    ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "A", 41, BTM_SEC_LVL_IN_AUTHENTICATE, psm, 0, 0));
    ASSERT_EQ(psm, L2CA_Register(psm, &appl_));
  }
  tL2C_LCB *p_lcb = LinkUp();
  Rx(1, Cmd(0x02, 0x60, {0x05, 0x10, 0x80, 0x00}));
  EXPECT_TRUE(Sent(TakeOut(), 0x0411)); /* Authentication Requested */
  Rx(1, Cmd(0x02, 0x61, {0x07, 0x10, 0x81, 0x00}));
  tL2C_CCB *p_a = l2cu_find_ccb_by_remote_cid(p_lcb, 0x0080);
  ASSERT_NE(nullptr, p_a);
  Rx(1, Cmd(0x06, 0x62, {uint8_t(p_a->local_cid), 0x00, 0x80, 0x00}));
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_remote_cid(p_lcb, 0x0080));
  g_ev.clear();
  HciEvent(0x06, {0x00, uint8_t(kHandle), 0x00}); /* Authentication Complete */
  EXPECT_TRUE(Sent(TakeOut(), 0x0411));           /* the second channel's own check */
  EXPECT_EQ("", Events());
  HciEvent(0x06, {0x00, uint8_t(kHandle), 0x00});
  EXPECT_EQ("ConnectInd(4103) ", Events());
}

/* The same with an authorization under way: the user is asked about the first channel and the
 * peer closes it. The second channel is asked about in its turn (never the first again) and is
 * offered once the user grants it. */
std::vector<int> g_asked;
UINT8 AskUser(BD_ADDR, DEV_CLASS, UINT8 *, UINT8 *, UINT8 service_id, BOOLEAN) {
  g_asked.push_back(service_id);
  return BTM_CMD_STARTED; /* the user answers later */
}
TEST_F(L2capTest, ClosingTheChannelOfAnAuthorizationServesTheQueuedOne) {
  const struct {
    uint16_t psm;
    uint8_t service;
  } services[] = {{0x1005, 41}, {0x1007, 42}};
  for (auto &s : services) {
    ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, s.psm == 0x1005 ? "A" : "B", s.service,
                                     BTM_SEC_LVL_IN_AUTHORIZE, s.psm, 0, 0));
    ASSERT_EQ(s.psm, L2CA_Register(s.psm, &appl_));
  }
  tBTM_APPL_INFO sec = {};
  sec.p_authorize_callback = AskUser;
  BTM_SecRegister(&sec);
  g_asked.clear();
  tL2C_LCB *p_lcb = LinkUp();
  Rx(1, Cmd(0x02, 0x60, {0x05, 0x10, 0x80, 0x00}));
  Rx(1, Cmd(0x02, 0x61, {0x07, 0x10, 0x81, 0x00}));
  EXPECT_EQ(std::vector<int>{41}, g_asked);
  tL2C_CCB *p_a = l2cu_find_ccb_by_remote_cid(p_lcb, 0x0080);
  ASSERT_NE(nullptr, p_a);
  Rx(1, Cmd(0x06, 0x62, {uint8_t(p_a->local_cid), 0x00, 0x80, 0x00}));
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_remote_cid(p_lcb, 0x0080));
  btu_process_quick_due(); /* the stack task's next pass */
  EXPECT_EQ((std::vector<int>{41, 42}), g_asked);
  g_ev.clear();
  BD_ADDR a;
  Addr(a);
  BTM_DeviceAuthorized(a, BTM_SUCCESS, NULL);
  EXPECT_EQ("ConnectInd(4103) ", Events());
}

/* A registration that goes while its link is being disconnected takes its channels with it:
 * neither a late security result nor the link's end meets a channel without registration,
 * and no new link is made for one. */
TEST_F(L2capTest, DeregisterOnADisconnectingLinkReleasesItsChannels) {
  tL2C_LCB *p_lcb = LinkUp();
  l2c_process_timeout(&p_lcb->timer_entry); /* idle: the link is taken down */
  ASSERT_EQ(LST_DISCONNECTING, p_lcb->link_state);
  BD_ADDR a;
  Addr(a);
  uint16_t out = L2CA_ConnectReq(0x1003, a); /* waits for the link to end */
  ASSERT_NE(0, out);
  Rx(1, Cmd(0x02, 0x60, {0x03, 0x10, 0x80, 0x00})); /* the peer still asks */
  tL2C_CCB *p_in = l2cu_find_ccb_by_remote_cid(p_lcb, 0x0080);
  ASSERT_NE(nullptr, p_in);
  TakeOut();
  g_ev.clear();

  L2CA_Deregister(0x1003);
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, out));
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_remote_cid(p_lcb, 0x0080));
  l2c_link_sec_comp(a, BT_TRANSPORT_BR_EDR, p_in, BTM_SUCCESS);
  HciEvent(0x05, {0x00, uint8_t(kHandle), 0x00, 0x16});
  EXPECT_FALSE(p_lcb->in_use);
  EXPECT_FALSE(Sent(TakeOut(), 0x0405)); /* Create Connection */
  EXPECT_EQ("", Events());
}

/* The identifier of a request is owed to the peer until the request is answered: a request the
 * channel cannot take in its state is rejected and leaves it alone. */
TEST_F(L2capTest, RequestOutsideItsStateLeavesTheIdentifierOwedToThePeer) {
  LinkUp();
  BD_ADDR a;
  Addr(a);
  /* A Disconnection Request, then a Configuration Request: the answer carries the first's. */
  uint16_t lcid = IncomingChannel();
  Configure(lcid);
  Rx(1, Cmd(0x06, 0x50, {uint8_t(lcid), 0x00, 0x70, 0x00}));
  Rx(1, Cmd(0x04, 0x51, {uint8_t(lcid), 0x00, 0x00, 0x00}));
  EXPECT_TRUE(L2CA_DisconnectRsp(lcid));
  auto s = Sigs(TakeOut());
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ((Bytes{0x01, 0x51}), Bytes(s[0].begin(), s[0].begin() + 2));
  EXPECT_EQ((Bytes{0x07, 0x50, 0x04, 0x00, uint8_t(lcid), 0x00, 0x70, 0x00}), s[1]);

  /* A Configuration Request while the peer's Connection Request waits for the user: the
   * user's acceptance with the identifier it was given is taken and answered. */
  g_ev.clear();
  Rx(1, Cmd(0x02, 0x52, {0x03, 0x10, 0x71, 0x00}));
  ASSERT_EQ("ConnectInd(4099) ", Events());
  lcid = g_ev.back().cid;
  EXPECT_EQ(0x52, g_ind_id);
  Rx(1, Cmd(0x04, 0x53, {uint8_t(lcid), 0x00, 0x00, 0x00}));
  EXPECT_TRUE(L2CA_ConnectRsp(a, 0x52, lcid, L2CAP_CONN_OK, 0));
  s = Sigs(TakeOut());
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ((Bytes{0x01, 0x53}), Bytes(s[0].begin(), s[0].begin() + 2));
  EXPECT_EQ((Bytes{0x03, 0x52, 0x08, 0x00, uint8_t(lcid), 0x00, 0x71, 0x00, 0, 0, 0, 0}), s[1]);
}

/* A Connection Response may name as the peer's end only a dynamic CID that no other channel of
 * the link has: anything else ends the request. */
TEST_F(L2capTest, ConnectionResponseMustNameAFreeDynamicCid) {
  tL2C_LCB *p_lcb = LinkUp();
  uint16_t other = IncomingChannel(0x0070);
  TakeOut();
  BD_ADDR a;
  Addr(a);
  for (uint16_t dcid : {0x0000, 0x0001, 0x0070}) {
    g_ev.clear();
    uint16_t lcid = L2CA_ConnectReq(0x1003, a);
    auto s = Sigs(TakeOut());
    ASSERT_EQ(1u, s.size());
    Rx(1, Cmd(0x03, s[0][1], {uint8_t(dcid), uint8_t(dcid >> 8), uint8_t(lcid), 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid)) << dcid;
    ASSERT_EQ(1u, g_ev.size()) << dcid;
    EXPECT_EQ("ConnectCfm", g_ev[0].what);
    EXPECT_NE(L2CAP_CONN_OK, g_ev[0].value);
    EXPECT_TRUE(Sigs(TakeOut()).empty());
  }
  EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, other), l2cu_find_ccb_by_remote_cid(p_lcb, 0x0070));
}

/* ---------------------------------------------------------------- receive path */

TEST_F(L2capTest, HeldPacketIsDroppedAtTheSecondHoldExpiry) {
  Rx(1, Cmd(0x02, 0x05, {0x03, 0x10, 0x40, 0x00}), 0x0033);
  Rx(0x0040, {1, 2, 3}, 0x0033); /* data on an unknown handle: dropped at once */
  EXPECT_EQ(1, l2cb.rcv_hold_q.count);
  l2c_process_timeout(&l2cb.rcv_hold_tle);
  EXPECT_EQ(1, l2cb.rcv_hold_q.count);
  l2c_process_timeout(&l2cb.rcv_hold_tle);
  EXPECT_EQ(0, l2cb.rcv_hold_q.count);
  EXPECT_TRUE(zivo::fake::HasTrace("L2CAP - rcvd ACL for unknown handle:51"));
}

TEST_F(L2capTest, ConfigurationRejectListsOnlyUnknownNonHintOptions) {
  LinkUp();
  uint16_t lcid = IncomingChannel();
  TakeOut();
  Rx(1, Cmd(0x04, 0x44,
            {uint8_t(lcid), 0, 0, 0, 0x01, 0x02, 0xA0, 0x02, 0x81, 0x02, 0xA0, 0x02, 0x09, 0x02,
             0xAA, 0xBB}));
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x05, 0x44, 0x0A, 0x00, 0x70, 0x00, 0, 0, 0x03, 0x00, 0x09, 0x02, 0xAA, 0xBB}),
            s[0]);
  /* A known option with a wrong length is refused the same way, not read. */
  Rx(1, Cmd(0x04, 0x45, {uint8_t(lcid), 0, 0, 0, 0x01, 0x01, 0xA0}));
  s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x05, 0x45, 0x06, 0x00, 0x70, 0x00, 0, 0, 0x03, 0x00}), s[0]);
  EXPECT_EQ(CST_CONFIG, l2cu_find_ccb_by_cid(nullptr, lcid)->chnl_state);
}

TEST_F(L2capTest, InformationResponseTypesAboveSevenSetNoBit) {
  tL2C_LCB *p_lcb = LinkUp();
  uint8_t before = p_lcb->info_rx_bits;
  Rx(1, Cmd(0x0B, 0x60, {0x09, 0x00, 0x01, 0x00}));
  EXPECT_EQ(before, p_lcb->info_rx_bits);
}

TEST_F(L2capTest, InformationResponsesMustAnswerOurRequest) {
  BD_ADDR a;
  Addr(a);
  ASSERT_TRUE(l2c_link_hci_conn_req(a));
  l2c_link_hci_conn_comp(0, kHandle, a);
  tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(kHandle);
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  const uint8_t id = s[0][1];
  const Bytes features = {0x02, 0x00, 0x00, 0x00, 0xB8, 0x00, 0x00, 0x00};
  /* Another identifier: not our answer. */
  Rx(1, Cmd(0x0B, uint8_t(id + 1), features));
  EXPECT_TRUE(p_lcb->w4_info_rsp);
  EXPECT_EQ(0u, p_lcb->peer_ext_fea);
  EXPECT_TRUE(Sigs(TakeOut()).empty());
  /* The answer, then the fixed channels asked for and answered. */
  Rx(1, Cmd(0x0B, id, features));
  EXPECT_EQ(0xB8u, p_lcb->peer_ext_fea);
  s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x0A, s[0][1], 0x02, 0x00, 0x03, 0x00}), s[0]);
  Rx(1, Cmd(0x0B, s[0][1], {0x03, 0x00, 0x00, 0x00, 0x82, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(p_lcb->w4_info_rsp);
  /* Once the exchange is over, a response changes nothing and asks nothing. */
  Rx(1, Cmd(0x0B, s[0][1], {0x02, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00}));
  Rx(1, Cmd(0x0B, id, features));
  EXPECT_EQ(0xB8u, p_lcb->peer_ext_fea);
  EXPECT_TRUE(Sigs(TakeOut()).empty());
}

TEST_F(L2capTest, LeSignallingIsDroppedOnClassicLinks) {
  tL2C_LCB *p_lcb = LinkUp();
  /* The wait for a first channel, after which a link without one is dropped. */
  ASSERT_TRUE(p_lcb->timer_entry.in_use);
  const uint32_t wait = btu_remaining_time(&p_lcb->timer_entry);
  for (uint8_t role : {uint8_t(HCI_ROLE_MASTER), uint8_t(HCI_ROLE_SLAVE)}) {
    SCOPED_TRACE(role == HCI_ROLE_MASTER ? "master" : "slave");
    p_lcb->link_role = role;
    Rx(5, {0x13, 0x07, 0x02, 0x00, 0x00, 0x00}); /* parameter-update response */
    Rx(5, {0x12, 0x08, 0x08, 0x00, 0x06, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0A, 0x00});
    Out o = TakeOut();
    EXPECT_TRUE(o.acl.empty());
    EXPECT_TRUE(o.cmds.empty());
    EXPECT_EQ(wait, btu_remaining_time(&p_lcb->timer_entry));
  }
}

TEST_F(L2capTest, ReassemblyJoinsFragmentsAndDropsOverlongPackets) {
  LinkUp();
  auto frag = [](uint8_t pb, const Bytes &data) {
    BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
    p->offset = 0;
    p->len = uint16_t(4 + data.size());
    uint8_t *d = (uint8_t *)(p + 1);
    d[0] = uint8_t(kHandle);
    d[1] = uint8_t(pb << 4);
    d[2] = uint8_t(data.size());
    d[3] = uint8_t(data.size() >> 8);
    memcpy(d + 4, data.data(), data.size());
    return p;
  };
  /* An echo request split in two: the first fragment carries the L2CAP header. */
  Bytes pdu = {0x08, 0x00, 0x01, 0x00, 0x08, 0x61, 0x04, 0x00, 1, 2, 3, 4};
  BT_HDR *p = l2cap_link_chk_pkt_start(frag(2, Bytes(pdu.begin(), pdu.begin() + 6)));
  EXPECT_FALSE(l2cap_link_chk_pkt_end());
  BT_HDR *p2 = l2cap_link_chk_pkt_start(frag(1, Bytes(pdu.begin() + 6, pdu.end())));
  EXPECT_EQ(p, p2);
  EXPECT_TRUE(l2cap_link_chk_pkt_end());
  l2c_rcv_acl_data(p2);
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x09, 0x61, 0x00, 0x00}), s[0]);

  /* 1021 + 675 octets of HCI data: past 1695, the whole packet goes. */
  Bytes big(1021, 0);
  big[0] = 0xA0;
  big[1] = 0x06;
  big[2] = 0x40;
  p = l2cap_link_chk_pkt_start(frag(2, big));
  EXPECT_FALSE(l2cap_link_chk_pkt_end());
  EXPECT_EQ(nullptr, l2cap_link_chk_pkt_start(frag(1, Bytes(675, 0))));
  EXPECT_TRUE(l2cap_link_chk_pkt_end());
  EXPECT_EQ(nullptr, l2cb.lcb_pool[0].p_hcit_rcv_acl);
  /* A continuation without a start is dropped. */
  EXPECT_EQ(nullptr, l2cap_link_chk_pkt_start(frag(1, Bytes(4, 0))));

  /* A buffer shorter than an ACL header is dropped whatever bytes lie past its length (here a
   * start's header left by an earlier packet): the packet being joined is not replaced. */
  pdu[5] = 0x62;
  p = l2cap_link_chk_pkt_start(frag(2, Bytes(pdu.begin(), pdu.begin() + 6)));
  EXPECT_FALSE(l2cap_link_chk_pkt_end());
  BT_HDR *p_short = frag(2, Bytes(6, 0));
  p_short->len = 2;
  EXPECT_EQ(nullptr, l2cap_link_chk_pkt_start(p_short));
  EXPECT_TRUE(l2cap_link_chk_pkt_end());
  EXPECT_EQ(p, l2cap_link_chk_pkt_start(frag(1, Bytes(pdu.begin() + 6, pdu.end()))));
  ASSERT_TRUE(l2cap_link_chk_pkt_end());
  l2c_rcv_acl_data(p);
  s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x09, 0x62, 0x00, 0x00}), s[0]);
}

/* ---------------------------------------------------------------- timers */

TEST_F(L2capTest, ChannelTimersEndTheirWaits) {
  tL2C_LCB *p_lcb = LinkUp();
  BD_ADDR a;
  Addr(a);
  /* No Connection Response: 60 s, then 0xEEEE; 120 s once the peer said pending. */
  uint16_t lcid = L2CA_ConnectReq(0x1003, a);
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  EXPECT_EQ(60u, btu_remaining_time(&p_ccb->timer_entry));
  Rx(1, Cmd(0x03, p_ccb->local_id, {0x00, 0x00, uint8_t(lcid), 0x00, 1, 0, 0, 0}));
  EXPECT_EQ(120u, btu_remaining_time(&p_ccb->timer_entry));
  l2c_process_timeout(&p_ccb->timer_entry);
  EXPECT_EQ("ConnectPnd(0) ConnectCfm(61166) ", Events());

  /* Configuration not finished in 30 s: Disconnection Request, indication FALSE. */
  g_ev.clear();
  lcid = IncomingChannel();
  p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  EXPECT_EQ(30u, btu_remaining_time(&p_ccb->timer_entry));
  TakeOut();
  l2c_process_timeout(&p_ccb->timer_entry);
  EXPECT_EQ("ConnectInd(4099) DisconnectInd(0) ", Events());
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x06, s[0][0]);

  /* No Disconnection Response in 10 s: confirm 0xEEEE. */
  g_ev.clear();
  lcid = IncomingChannel(0x0072);
  EXPECT_TRUE(L2CA_DisconnectReq(lcid));
  p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  EXPECT_EQ(10u, btu_remaining_time(&p_ccb->timer_entry));
  l2c_process_timeout(&p_ccb->timer_entry);
  EXPECT_EQ("ConnectInd(4099) DisconnectCfm(61166) ", Events());
  EXPECT_TRUE(p_lcb->in_use);
}

TEST_F(L2capTest, DelayedSecurityCheckDropsTheLinkWithAuthenticationFailure) {
  LinkUp();
  Rx(1, Cmd(0x02, 0x40, {0x03, 0x10, 0x70, 0x00}));
  uint16_t lcid = g_ev.back().cid;
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  /* The security manager asks to check again later while the channel waits for it. */
  p_ccb->chnl_state = CST_TERM_W4_SEC_COMP;
  btu_stop_timer(&p_ccb->timer_entry);
  BD_ADDR a;
  Addr(a);
  TakeOut();
  l2c_link_sec_comp(a, BT_TRANSPORT_BR_EDR, p_ccb, BTM_DELAY_CHECK);
  EXPECT_EQ(2u, btu_remaining_time(&p_ccb->timer_entry));
  EXPECT_TRUE(TakeOut().cmds.empty());
  l2c_process_timeout(&p_ccb->timer_entry);
  Out o = TakeOut();
  ASSERT_EQ(1u, o.cmds.size());
  EXPECT_EQ(0x0406, o.cmds[0].first);
  EXPECT_EQ((Bytes{kHandle, 0x00, 0x05}), o.cmds[0].second);
}

TEST_F(L2capTest, IdleTimeoutZeroDisconnectsAndInfiniteKeepsTheLink) {
  struct {
    uint16_t idle;
    bool disconnect;
  } cases[] = {{0, true}, {0xFFFF, false}};
  for (auto &c : cases) {
    tL2C_LCB *p_lcb = LinkUp();
    uint16_t lcid = IncomingChannel();
    p_lcb->idle_timeout = c.idle;
    TakeOut();
    Rx(1, Cmd(0x06, 0x51, {uint8_t(lcid), 0x00, 0x70, 0x00}));
    L2CA_DisconnectRsp(lcid);
    Out o = TakeOut();
    bool sent = false;
    for (auto &cmd : o.cmds)
      if (cmd.first == 0x0406) {
        sent = true;
        EXPECT_EQ((Bytes{kHandle, 0x00, 0x13}), cmd.second);
      }
    EXPECT_EQ(c.disconnect, sent) << c.idle;
    EXPECT_EQ(c.disconnect ? LST_DISCONNECTING : LST_CONNECTED, p_lcb->link_state);
    if (!c.disconnect) {
      EXPECT_EQ(0u, btu_remaining_time(&p_lcb->timer_entry));
    }
    /* The link ends with the controller's Disconnection Complete, so that the next case's
     * link meets a security manager that has seen the first one go. */
    HciEvent(0x05, {0x00, uint8_t(kHandle), 0x00, 0x16});
    EXPECT_FALSE(p_lcb->in_use);
    TakeOut();
  }
}

/* ---------------------------------------------------------------- configuration */

/* The peer's configuration request against our preferences: what the response carries. */
TEST_F(L2capTest, PeerConfigurationIsJudged) {
  struct Case {
    const char *name;
    Bytes options;
    uint16_t result;
    Bytes answer_options;
    uint16_t peer_mtu;
  } cases[] = {
      {"MTU 47", {0x01, 0x02, 47, 0}, 1, {0x01, 0x02, 48, 0}, 0},
      {"MTU 2000 basic", {0x01, 0x02, 0xD0, 0x07}, 0, {}, 1691},
      {"flush 0", {0x02, 0x02, 0, 0}, 1, {0x02, 0x02, 0xFF, 0xFF}, 0},
      {"QoS type 3",
       {0x03, 22, 0, 3, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0},
       1,
       {0x03, 22, 0, 1, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0},
       0},
  };
  LinkUp();
  uint16_t rcid = 0x0070;
  for (auto &c : cases) {
    g_ev.clear();
    uint16_t lcid = IncomingChannel(rcid);
    TakeOut();
    Bytes data = {uint8_t(lcid), 0, 0, 0};
    data.insert(data.end(), c.options.begin(), c.options.end());
    Rx(1, Cmd(0x04, 0x46, data));
    auto s = Sigs(TakeOut());
    if (c.result == 0) {
      EXPECT_TRUE(s.empty()) << c.name;
      EXPECT_EQ(c.peer_mtu, g_ev.back().value) << c.name; /* ConfigInd carries the MTU */
    } else {
      ASSERT_EQ(1u, s.size()) << c.name;
      Bytes expect = {0x05,
                      0x46,
                      uint8_t(6 + c.answer_options.size()),
                      0x00,
                      uint8_t(rcid),
                      0x00,
                      0,
                      0,
                      uint8_t(c.result),
                      0};
      expect.insert(expect.end(), c.answer_options.begin(), c.answer_options.end());
      EXPECT_EQ(expect, s[0]) << c.name;
    }
    rcid++;
  }
}

TEST_F(L2capTest, RetransmissionModeOfThePeerAgainstOurPreferences) {
  LinkUp(0x38);
  uint16_t lcid = IncomingChannel();
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  /* MTU 2000 with enhanced retransmission is accepted as it is. */
  p_ccb->ertm_info.preferred_mode = L2CAP_FCR_ERTM_MODE;
  p_ccb->ertm_info.allowed_modes = L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_BASIC;
  p_ccb->our_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
  p_ccb->our_cfg.fcr.tx_win_sz = 10;
  p_ccb->our_cfg.fcr.max_transmit = 3;
  Rx(1, Cmd(0x04, 0x47,
            {uint8_t(lcid), 0, 0, 0, 0x01, 0x02, 0xD0, 0x07, 0x04, 0x09, 0x03, 10, 3, 0, 0, 0, 0,
             0xF4, 0x01}));
  EXPECT_EQ(2000, p_ccb->peer_cfg.mtu);
  TakeOut();

  /* Streaming asked while we prefer enhanced retransmission: unacceptable once with our mode,
   * window and transmissions, then the channel ends. */
  g_ev.clear();
  Bytes stream = {uint8_t(lcid), 0, 0, 0, 0x04, 0x09, 0x04, 0, 0, 0, 0, 0, 0, 0xF4, 0x01};
  Rx(1, Cmd(0x04, 0x48, stream));
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x05, 0x48, 0x11, 0x00, 0x70, 0x00, 0, 0, 0x01, 0x00, 0x04,
                   0x09, 0x03, 10,   3,    0,    0,    0, 0, 0xF4, 0x01}),
            s[0]);
  Rx(1, Cmd(0x04, 0x49, stream));
  EXPECT_EQ("DisconnectInd(0) ", Events());
  s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x06, s[0][0]);
}

TEST_F(L2capTest, OurRequestIsAdjustedAndFlushTimeoutWrittenBelow1280) {
  LinkUp();
  struct {
    uint16_t flush;
    bool written;
    uint16_t slots;
  } cases[] = {{1280, false, 0}, {1279, true, 2047}};
  uint16_t rcid = 0x0070;
  for (auto &c : cases) {
    uint16_t lcid = IncomingChannel(rcid++);
    TakeOut();
    tL2CAP_CFG_INFO req = {};
    req.mtu_present = TRUE;
    req.mtu = 2000;
    req.flush_to_present = TRUE;
    req.flush_to = c.flush;
    EXPECT_TRUE(L2CA_ConfigReq(lcid, &req));
    Out o = TakeOut();
    auto s = Sigs(o);
    ASSERT_EQ(1u, s.size());
    Bytes opts(s[0].begin() + 8, s[0].end());
    EXPECT_EQ((Bytes{0x01, 0x02, 0x9B, 0x06, 0x02, 0x02, uint8_t(c.flush), uint8_t(c.flush >> 8)}),
              opts);
    bool written = false;
    for (auto &cmd : o.cmds)
      if (cmd.first == 0x0C28) {
        written = true;
        EXPECT_EQ((Bytes{kHandle, 0x00, uint8_t(c.slots), uint8_t(c.slots >> 8)}), cmd.second);
      }
    EXPECT_EQ(c.written, written) << c.flush;
  }
}

TEST_F(L2capTest, OutgoingPduSizeFillsWholeBasebandPackets) {
  tL2C_LCB *p_lcb = LinkUp();
  uint16_t lcid = IncomingChannel();
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  /* The device manager's record of the link allows every packet type up to 3-DH5: its largest
   * baseband payload is 1021 octets. */
  tACL_CONN *p_acl = &btm_cb.acl_db[0];
  p_acl->in_use = TRUE;
  p_acl->transport = BT_TRANSPORT_BR_EDR;
  memcpy(p_acl->remote_addr, p_lcb->remote_bd_addr, BD_ADDR_LEN);
  p_acl->pkt_types_mask = BTM_ACL_PKT_TYPES_MASK_DH5;
  struct {
    uint16_t mps, tx_mps;
  } cases[] = {{2000, 1011}, {1000, 1000}, {4000, 3033}};
  for (auto &c : cases) {
    p_ccb->peer_cfg.fcr.mps = c.mps;
    l2cu_adjust_out_mps(p_ccb);
    EXPECT_EQ(c.tx_mps, p_ccb->tx_mps) << c.mps;
  }
}

/* ---------------------------------------------------------------- scheduling */

TEST_F(L2capTest, LinkQuotasShareTheControllerBuffers) {
  struct Case {
    uint16_t bufs;
    int links;
    bool first_high;
    std::vector<uint16_t> quotas;
    uint16_t rr_quota;
  } cases[] = {
      {2, 3, false, {0, 0, 0}, 2},
      {7, 3, false, {3, 2, 2}, 0},
      {10, 2, true, {4, 6}, 0},
  };
  for (auto &c : cases) {
    l2c_link_processs_num_bufs(c.bufs);
    std::vector<tL2C_LCB *> lcbs;
    for (int i = 0; i < c.links; i++) {
      BD_ADDR a;
      Addr(a, uint8_t(10 + i));
      lcbs.push_back(l2cu_allocate_lcb(a, FALSE, BT_TRANSPORT_BR_EDR));
    }
    if (c.first_high) {
      lcbs[0]->acl_priority = L2CAP_PRIORITY_HIGH;
      l2c_link_adjust_allocation();
    }
    for (int i = 0; i < c.links; i++)
      EXPECT_EQ(c.quotas[i], lcbs[i]->link_xmit_quota) << c.bufs << " link " << i;
    EXPECT_EQ(c.rr_quota, l2cb.round_robin_quota) << c.bufs;
    for (auto *l : lcbs)
      l2cu_release_lcb(l);
  }
}

TEST_F(L2capTest, SegmentCountFollowsTheControllerDataSize) {
  tL2C_LCB *p_lcb = LinkUp();
  struct {
    uint16_t len;
    uint16_t segs;
  } cases[] = {{1025, 0}, {1026, 2}};
  for (auto &c : cases) {
    l2cb.controller_xmit_window = 8;
    p_lcb->sent_not_acked = 0;
    BT_HDR *p = Sdu(c.len);
    p->offset = 0;
    l2c_link_send_to_lower(p_lcb, p);
    Out o = TakeOut();
    ASSERT_EQ(1u, o.segs.size());
    EXPECT_EQ(c.segs, o.segs[0]) << c.len;
  }
  /* The buffer written is the buffer the transport gets. */
  BT_HDR *p = Sdu(20);
  p->offset = 0;
  l2c_link_send_to_lower(p_lcb, p);
  BT_HDR *got = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2);
  EXPECT_EQ(p, got);
  GKI_freebuf(got);
}

TEST_F(L2capTest, HighPriorityChannelSendsFifteenFramesThenLowFive) {
  tL2C_LCB *p_lcb = LinkUp();
  uint16_t hi = IncomingChannel(0x0070);
  Configure(hi, 0x0070);
  uint16_t lo = IncomingChannel(0x0071);
  Configure(lo, 0x0071);
  EXPECT_TRUE(L2CA_SetTxPriority(hi, L2CAP_CHNL_PRIORITY_HIGH));
  tL2C_CCB *p_hi = l2cu_find_ccb_by_cid(nullptr, hi), *p_lo = l2cu_find_ccb_by_cid(nullptr, lo);
  p_hi->buff_quota = p_lo->buff_quota = 0; /* no congestion here */
  l2cb.controller_xmit_window = 0;         /* hold everything in the channel queues */
  for (int i = 0; i < 25; i++) {
    L2CA_DataWrite(hi, Sdu(8));
    L2CA_DataWrite(lo, Sdu(8));
  }
  std::string order;
  for (int i = 0; i < 20; i++) {
    BT_HDR *p = l2cu_get_next_buffer_to_send(p_lcb);
    ASSERT_NE(nullptr, p);
    order += p->event == hi ? 'H' : 'L';
    GKI_freebuf(p);
  }
  EXPECT_EQ(std::string(15, 'H') + std::string(5, 'L'), order);
}

TEST_F(L2capTest, CongestionIsReportedAboveTheQuotaAndClearedAtHalf) {
  tL2C_LCB *p_lcb = LinkUp();
  (void)p_lcb;
  uint16_t lcid = IncomingChannel();
  Configure(lcid);
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  l2cb.controller_xmit_window = 0;
  p_ccb->buff_quota = 10;
  g_ev.clear();
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(lcid, Sdu(8)));
  EXPECT_EQ(L2CAP_DW_CONGESTED, L2CA_DataWrite(lcid, Sdu(8)));
  EXPECT_EQ("Congestion(1) ", Events());
  EXPECT_EQ(L2CAP_DW_FAILED, L2CA_DataWrite(lcid, Sdu(8)));
  for (int i = 0; i < 5; i++)
    GKI_freebuf(GKI_dequeue(&p_ccb->xmit_hold_q));
  l2cu_check_channel_congestion(p_ccb);
  EXPECT_EQ("Congestion(1) ", Events());
  GKI_freebuf(GKI_dequeue(&p_ccb->xmit_hold_q));
  l2cu_check_channel_congestion(p_ccb);
  EXPECT_EQ("Congestion(1) Congestion(0) ", Events());
}

TEST_F(L2capTest, FlushCountsQueuedPacketsAndSendsOneEnhancedFlushAtATime) {
  btm_cb.devcb.local_lmp_features[0][6] = 0x40; /* non-flushable packet boundary */
  LinkUp();
  uint16_t lcid = IncomingChannel();
  Configure(lcid);
  l2cb.controller_xmit_window = 0;
  l2cu_find_ccb_by_cid(nullptr, lcid)->buff_quota = 0;
  for (int i = 0; i < 3; i++)
    L2CA_DataWrite(lcid, Sdu(8));
  EXPECT_EQ(3, L2CA_FlushChannel(lcid, 0));
  EXPECT_TRUE(TakeOut().cmds.empty());
  struct {
    bool complete_before;
    uint16_t left;
    size_t flushes;
  } steps[] = {{false, 2, 1}, {false, 1, 0}, {true, 0, 1}};
  for (auto &st : steps) {
    if (st.complete_before)
      l2c_enhanced_flush_complete();
    EXPECT_EQ(st.left, L2CA_FlushChannel(lcid, 1));
    size_t flushes = 0;
    for (auto &c : TakeOut().cmds)
      if (c.first == 0x0C5F) {
        flushes++;
        EXPECT_EQ((Bytes{kHandle, 0x00, 0x00}), c.second);
      }
    EXPECT_EQ(st.flushes, flushes) << st.left;
  }
}

TEST_F(L2capTest, MissingConnectConfirmCallbackIsNotCalled) {
  tL2CAP_APPL_INFO a = Appl(true);
  a.pL2CA_ConnectCfm_Cb = nullptr;
  ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "PSM 5", 41, BTM_SEC_NONE, 0x0005, 0, 0));
  ASSERT_EQ(0x0005, L2CA_Register(0x0005, &a));
  LinkUp();
  BD_ADDR addr;
  Addr(addr);
  uint16_t lcid = L2CA_ConnectReq(0x0005, addr);
  tL2C_CCB *p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  ASSERT_NE(nullptr, p_ccb);
  l2c_process_timeout(&p_ccb->timer_entry);
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid));
  EXPECT_EQ("", Events());
}

TEST_F(L2capTest, HostReadyForDataSendsNothingWithoutCounts) {
  btu_hcif_send_host_rdy_for_data();
  EXPECT_TRUE(TakeOut().cmds.empty());
}

/* ---------------------------------------------------------------- retransmission modes */

/* The frame check sequence computed bit by bit, independently of the engine's table. */
uint16_t BitwiseFcs(const Bytes &b) {
  uint16_t crc = 0;
  for (uint8_t byte : b)
    for (int i = 0; i < 8; i++) {
      bool bit = ((crc ^ (byte >> i)) & 1) != 0;
      crc >>= 1;
      if (bit)
        crc ^= 0xA001;
    }
  return crc;
}

/* One PDU of the channel as the peer sends it: control field, payload and FCS (the basic
 * header is added by Rx and covered by the FCS). */
Bytes Pdu(uint16_t cid, uint16_t ctrl, const Bytes &payload, bool good_fcs = true) {
  uint16_t len = uint16_t(2 + payload.size() + 2);
  Bytes all{uint8_t(len),      uint8_t(len >> 8), uint8_t(cid),
            uint8_t(cid >> 8), uint8_t(ctrl),     uint8_t(ctrl >> 8)};
  all.insert(all.end(), payload.begin(), payload.end());
  uint16_t fcs = BitwiseFcs(all) ^ (good_fcs ? 0 : 1);
  Bytes pdu(all.begin() + 4, all.end());
  pdu.push_back(uint8_t(fcs));
  pdu.push_back(uint8_t(fcs >> 8));
  return pdu;
}
uint16_t I(uint8_t tx, uint8_t req, uint8_t sar = 0, bool f = false) {
  return uint16_t(tx << 1 | (f ? 0x80 : 0) | req << 8 | sar << 14);
}
enum { RR = 0, REJ = 1, RNR = 2, SREJ = 3 };
uint16_t S(int fn, uint8_t req, bool p = false, bool f = false) {
  return uint16_t(1 | fn << 2 | (p ? 0x10 : 0) | (f ? 0x80 : 0) | req << 8);
}

/* The frames of the channel among the ACL packets: control field and what follows it (FCS
 * checked and removed). */
struct Frame {
  uint16_t ctrl;
  Bytes payload;
};
std::vector<Frame> Frames(const Out &o, uint16_t rcid) {
  std::vector<Frame> out;
  for (auto &a : o.acl) {
    if (a.size() < 12 || (a[6] | a[7] << 8) != rcid)
      continue;
    Bytes l2(a.begin() + 4, a.end() - 2);
    EXPECT_EQ(BitwiseFcs(l2), uint16_t(a[a.size() - 2] | a[a.size() - 1] << 8));
    EXPECT_EQ(a.size() - 8, size_t(a[4] | a[5] << 8));
    out.push_back({uint16_t(a[8] | a[9] << 8), Bytes(a.begin() + 10, a.end() - 2)});
  }
  return out;
}
bool IsS(const Frame &f, int fn) {
  return (f.ctrl & 1) && ((f.ctrl >> 2) & 3) == fn;
}
uint8_t ReqSeq(const Frame &f) {
  return uint8_t((f.ctrl >> 8) & 0x3F);
}
uint8_t TxSeq(const Frame &f) {
  return uint8_t((f.ctrl >> 1) & 0x3F);
}

std::vector<uint16_t> g_tx_complete;
void TxComplete(UINT16 cid, UINT16 count) {
  g_tx_complete.push_back(count);
}

class L2capFcrTest : public L2capTest {
 protected:
  /* An open channel switched to `mode` with the given windows (ours and the peer's). */
  tL2C_CCB *Open(uint8_t mode, uint8_t our_win = 10, uint8_t peer_win = 10, uint8_t max_tx = 3) {
    LinkUp();
    lcid_ = IncomingChannel(kRcid);
    Configure(lcid_, kRcid, 1000);
    tL2C_CCB *p = l2cu_find_ccb_by_cid(nullptr, lcid_);
    p->peer_cfg.fcr.mode = mode;
    p->our_cfg.fcr.mode = mode;
    p->our_cfg.fcr.tx_win_sz = our_win;
    p->peer_cfg.fcr.tx_win_sz = peer_win;
    p->peer_cfg.fcr.max_transmit = max_tx;
    p->our_cfg.fcr.rtrans_tout = 2000;
    p->our_cfg.fcr.mon_tout = 12000;
    p->fcrb.max_held_acks = mode == L2CAP_FCR_ERTM_MODE ? uint8_t(our_win / 3) : 0;
    p->ertm_info.preferred_mode = mode;
    p->ertm_info.allowed_modes = uint8_t(L2CAP_FCR_CHAN_OPT_BASIC | (1 << mode));
    p->tx_mps = 10;
    p->peer_cfg.fcr.mps = 10;
    p->max_rx_mtu = 100;
    p->buff_quota = 0;
    p->ertm_info.user_rx_pool_id = HCI_ACL_POOL_ID;
    p->ertm_info.fcr_rx_pool_id = HCI_ACL_POOL_ID;
    p->ertm_info.fcr_tx_pool_id = HCI_ACL_POOL_ID;
    p->p_rcb->api.pL2CA_TxComplete_Cb = TxComplete;
    g_tx_complete.clear();
    g_ev.clear();
    g_rx.clear();
    TakeOut();
    return p;
  }
  void TearDown() override {
    if (tL2C_CCB *p = l2cu_find_ccb_by_cid(nullptr, lcid_))
      p->p_rcb->api.pL2CA_TxComplete_Cb = nullptr;
    L2capTest::TearDown();
  }
  static uint32_t Ticks(TIMER_LIST_ENT *t) {
    return t->in_use ? GKI_get_remaining_ticks(&btu_cb.quick_timer_queue, t) : 0;
  }
  void Give(uint16_t ctrl, const Bytes &payload = {}) { Rx(lcid_, Pdu(lcid_, ctrl, payload)); }
  /* A channel the peer opens to PSM 0x1003, which wants enhanced retransmission: the peer's
   * configuration request carries `peer_options`; the user accepts what L2CAP hands it and
   * asks for enhanced retransmission with window `our_win` (and no FCS when `our_no_fcs`),
   * which the peer accepts. Returns the answer to the peer's request; our request goes to
   * `our_req` when given. */
  Bytes Negotiate(const Bytes &peer_options, uint8_t our_win = 10, bool our_no_fcs = false,
                  Bytes *our_req = nullptr) {
    LinkUp(0x38);
    Rx(1, Cmd(0x02, 0x40, {0x03, 0x10, uint8_t(kRcid), 0x00}));
    lcid_ = g_ev.back().cid;
    tL2CAP_ERTM_INFO info = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, HCI_ACL_POOL_ID,
                             HCI_ACL_POOL_ID,     HCI_ACL_POOL_ID,         HCI_ACL_POOL_ID};
    BD_ADDR a;
    Addr(a);
    EXPECT_TRUE(L2CA_ErtmConnectRsp(a, g_ind_id, lcid_, 0, 0, &info));
    TakeOut();
    g_ev.clear();
    Bytes req = {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0};
    req.insert(req.end(), peer_options.begin(), peer_options.end());
    Rx(1, Cmd(0x04, 0x41, req));
    if (!g_ev.empty() && g_ev.back().what == "ConfigInd") {
      tL2CAP_CFG_INFO rsp = {};
      EXPECT_TRUE(L2CA_ConfigRsp(lcid_, &rsp));
    }
    auto s = Sigs(TakeOut());
    EXPECT_EQ(1u, s.size());
    tL2CAP_CFG_INFO ours = {};
    ours.fcr_present = TRUE;
    ours.fcr = {L2CAP_FCR_ERTM_MODE, our_win, 3, 0, 0, 100};
    ours.fcs_present = our_no_fcs;
    ours.fcs = L2CAP_CFG_FCS_BYPASS;
    EXPECT_TRUE(L2CA_ConfigReq(lcid_, &ours));
    auto r = Sigs(TakeOut());
    EXPECT_EQ(1u, r.size());
    if (our_req != nullptr && !r.empty())
      *our_req = r[0];
    Rx(1, Cmd(0x05, r.empty() ? 0 : r[0][1],
              {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0, 0, 0, 0x04, 0x09, 0x03, 10, 3, 0xD0, 0x07,
               0xE0, 0x2E, 100, 0}));
    TakeOut();
    return s.empty() ? Bytes{} : s[0];
  }
  /* Our Configuration Request in enhanced retransmission and the peer's acceptance; what went
   * to the transport is added to `seen`. */
  void OurErtmConfig(Out *seen) {
    tL2CAP_CFG_INFO req = {};
    req.fcr_present = TRUE;
    req.fcr = {L2CAP_FCR_ERTM_MODE, 10, 3, 2000, 12000, 100};
    EXPECT_TRUE(L2CA_ConfigReq(lcid_, &req));
    Out o = TakeOut();
    seen->acl.insert(seen->acl.end(), o.acl.begin(), o.acl.end());
    auto r = Sigs(o);
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(0x04, r.back()[0]);
    Rx(1, Cmd(0x05, r.back()[1], {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0, 0, 0}));
  }
  /* The controller has sent and completed everything so far. */
  void ControllerReady(tL2C_CCB *p) {
    p->p_lcb->sent_not_acked = 0;
    l2cb.controller_xmit_window = 8;
  }
  static constexpr uint16_t kRcid = 0x0070;
  uint16_t lcid_ = 0;
};

TEST_F(L2capFcrTest, FcsReproducesTheSamplesAndBadFramesAreDroppedSilently) {
  Bytes iframe = {0x0E, 0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x01,
                  0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  Bytes rr = {0x04, 0x00, 0x40, 0x00, 0x01, 0x01};
  EXPECT_EQ(0x6138, l2c_fcr_updcrc(0, iframe.data(), uint16_t(iframe.size())));
  EXPECT_EQ(0x14D4, l2c_fcr_updcrc(0, rr.data(), uint16_t(rr.size())));

  tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE);
  Rx(lcid_, Pdu(lcid_, I(0, 0), {1, 2, 3}, false));
  Rx(lcid_, {0x00}); /* shorter than a control field and FCS */
  EXPECT_TRUE(g_rx.empty());
  EXPECT_EQ(0, p->fcrb.next_seq_expected);
  EXPECT_TRUE(TakeOut().acl.empty());
  Give(I(0, 0), {1, 2, 3});
  ASSERT_EQ(1u, g_rx.size());
  EXPECT_EQ((Bytes{1, 2, 3}), g_rx[0]);
}

// A peer MPS too small for even a start segment's SDU length (a hostile configuration): no
// segment is written past its buffer; the SDU that cannot go is dropped and the next one that
// fits in one frame still goes.
TEST_F(L2capFcrTest, MpsTooSmallForTheSduLengthDropsOnlyTheSduThatNeedsIt) {
  tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE);
  p->tx_mps = 1;
  EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(lcid_, Sdu(300, 0x33)));
  EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(lcid_, Sdu(1, 0x44)));
  auto f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_EQ(I(0, 0, 0), f[0].ctrl);
  EXPECT_EQ(Bytes(1, 0x44), f[0].payload);
  EXPECT_EQ(0, p->xmit_hold_q.count);
}

TEST_F(L2capFcrTest, SegmentsAtTxMpsWrapSequenceNumbersAndReportCompletion) {
  tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE);
  p->fcrb.next_tx_seq = 63;
  p->fcrb.last_rx_ack = 63;
  EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(lcid_, Sdu(10, 0x11)));
  EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(lcid_, Sdu(11, 0x22)));
  auto f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(3u, f.size());
  EXPECT_EQ(I(63, 0, 0), f[0].ctrl);
  EXPECT_EQ(Bytes(10, 0x11), f[0].payload);
  /* start: the SDU length and data together fill tx_mps, no more */
  EXPECT_EQ(I(0, 0, 1), f[1].ctrl);
  Bytes start{11, 0};
  start.insert(start.end(), 8, 0x22);
  EXPECT_EQ(start, f[1].payload);
  EXPECT_EQ(I(1, 0, 2), f[2].ctrl);
  EXPECT_EQ(Bytes(3, 0x22), f[2].payload);
  EXPECT_EQ(3, p->fcrb.waiting_for_ack_q.count);
  EXPECT_EQ(200u, Ticks(&p->fcrb.mon_retrans_timer));

  /* Acknowledging nothing leaves the counters; the first two frames complete one SDU; the
   * rest empties both queues: 0xFFFF. */
  p->fcrb.num_tries = 1;
  Give(S(RR, 63));
  EXPECT_EQ(1, p->fcrb.num_tries);
  Give(S(RR, 1));
  Give(S(RR, 2));
  EXPECT_EQ((std::vector<uint16_t>{1, 0xFFFF}), g_tx_complete);
  EXPECT_EQ(0, p->fcrb.waiting_for_ack_q.count);
  EXPECT_FALSE(p->fcrb.mon_retrans_timer.in_use);

  /* ReqSeq beyond what is outstanding ends the channel. */
  Give(S(RR, 5));
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid_));
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x06, s[0][0]);
}

TEST_F(L2capFcrTest, GapsAreRecoveredBySrejOrRej) {
  struct Case {
    const char *name;
    std::vector<uint8_t> tx_seqs; /* received in this order */
    std::vector<int> s_frames;    /* functions of the S-frames sent */
    std::vector<uint8_t> req_seqs;
    uint8_t next_expected;
    size_t delivered;
  } cases[] = {
      {"one missing: SREJ, frame held, then the gap filled", {0, 2, 1}, {SREJ, RR}, {1, 3}, 3, 3},
      {"two missing: REJ, frame dropped", {0, 3}, {REJ}, {1}, 1, 1},
      {"another gap during the SREJ: REJ after the held frames",
       {0, 2, 4, 1},
       {SREJ, REJ},
       {1, 3},
       3,
       3},
  };
  for (auto &c : cases) {
    tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE, 10, 10);
    std::vector<Frame> sent;
    for (uint8_t tx : c.tx_seqs) {
      Give(I(tx, 0), {tx});
      for (auto &fr : Frames(TakeOut(), kRcid))
        sent.push_back(fr);
    }
    ASSERT_EQ(c.s_frames.size(), sent.size()) << c.name;
    for (size_t i = 0; i < sent.size(); i++) {
      EXPECT_TRUE(IsS(sent[i], c.s_frames[i])) << c.name << " " << i;
      EXPECT_EQ(c.req_seqs[i], ReqSeq(sent[i])) << c.name << " " << i;
    }
    EXPECT_EQ(c.next_expected, p->fcrb.next_seq_expected) << c.name;
    EXPECT_EQ(c.delivered, g_rx.size()) << c.name;
    for (size_t i = 0; i < g_rx.size(); i++)
      EXPECT_EQ(Bytes{uint8_t(i)}, g_rx[i]) << c.name;
    TearDown();
    SetUp();
  }
}

TEST_F(L2capFcrTest, RetransmissionLimitEndsTheChannelAndZeroPollsForever) {
  for (uint8_t max_tx : {uint8_t(2), uint8_t(0)}) {
    tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE, 10, 10, max_tx);
    L2CA_DataWrite(lcid_, Sdu(4));
    TakeOut();
    int polls = 0;
    for (int i = 0; i < 5 && l2cu_find_ccb_by_cid(nullptr, lcid_) != nullptr; i++) {
      p->p_lcb->sent_not_acked = 0; /* the controller has sent everything */
      l2cb.controller_xmit_window = 8;
      l2c_process_timeout(&p->fcrb.mon_retrans_timer);
      for (auto &fr : Frames(TakeOut(), kRcid))
        if (IsS(fr, RR) && (fr.ctrl & 0x10))
          polls++;
      if (p->in_use && p->local_cid == lcid_) {
        EXPECT_EQ(1200u, Ticks(&p->fcrb.mon_retrans_timer)); /* the monitor timeout */
      }
    }
    if (max_tx == 0) {
      EXPECT_EQ(5, polls);
      EXPECT_NE(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid_));
    } else {
      EXPECT_EQ(2, polls);
      EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid_));
      EXPECT_NE(std::string::npos, Events().find("DisconnectInd(0)"));
    }
    TearDown();
    SetUp();
  }
}

TEST_F(L2capFcrTest, WaitingForFinalTakesDataAndAcksAndOnlyFEndsIt) {
  tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE);
  L2CA_DataWrite(lcid_, Sdu(4, 0x33));
  TakeOut();
  l2c_fcr_proc_tout(p); /* poll */
  TakeOut();
  ASSERT_TRUE(p->fcrb.wait_ack);
  const uint32_t monitor = Ticks(&p->fcrb.mon_retrans_timer);
  EXPECT_EQ(1200u, monitor);

  /* An I-frame without F: its data and its acknowledgement are taken, the wait goes on. */
  Give(0x0100, {9});
  EXPECT_EQ(1, p->fcrb.next_seq_expected);
  EXPECT_EQ(0, p->fcrb.waiting_for_ack_q.count);
  EXPECT_EQ(std::vector<Bytes>{Bytes{9}}, g_rx);
  EXPECT_TRUE(p->fcrb.wait_ack);

  /* The peer's poll is answered with F; our monitor timer runs on as it was. */
  Give(S(RR, 1, true));
  auto f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_TRUE(IsS(f[0], RR));
  EXPECT_TRUE(f[0].ctrl & 0x80);
  EXPECT_EQ(1, ReqSeq(f[0]));
  EXPECT_EQ(monitor, Ticks(&p->fcrb.mon_retrans_timer));
  EXPECT_TRUE(p->fcrb.wait_ack);

  /* Only F ends the wait. New data then goes out, and an RR with F after the next poll brings
   * the unacknowledged frame again. */
  Give(S(RR, 1, false, true));
  EXPECT_FALSE(p->fcrb.wait_ack);
  EXPECT_EQ(0, p->fcrb.num_tries);
  EXPECT_TRUE(Frames(TakeOut(), kRcid).empty());
  p->p_lcb->sent_not_acked = 0; /* the controller has sent everything */
  l2cb.controller_xmit_window = 8;
  L2CA_DataWrite(lcid_, Sdu(4, 0x44));
  f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_EQ(1, TxSeq(f[0]));
  l2c_fcr_proc_tout(p);
  TakeOut();
  Give(S(RR, 1, false, true));
  f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_EQ(1, TxSeq(f[0]));
  EXPECT_EQ(Bytes(4, 0x44), f[0].payload);
}

TEST_F(L2capFcrTest, FinalBitOfAHeldFrameIsNotTakenForAnAnswer) {
  for (bool final_bit : {false, true}) {
    SCOPED_TRACE(final_bit ? "held frame with F" : "held frame without F");
    tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE);
    L2CA_DataWrite(lcid_, Sdu(4)); /* one frame of ours unacknowledged, no poll of ours out */
    TakeOut();
    Give(I(0, 0), {0});
    Give(I(2, 0, 0, final_bit), {2}); /* held behind an SREJ for 1 */
    Give(I(1, 0), {1});               /* fills the gap: the held frame is processed */
    int resent = 0;
    for (auto &fr : Frames(TakeOut(), kRcid))
      if (!(fr.ctrl & 1))
        resent++;
    EXPECT_EQ(0, resent);
    EXPECT_EQ(0, p->fcrb.num_tries);
    EXPECT_EQ(3, p->fcrb.next_seq_expected);
    EXPECT_EQ(3u, g_rx.size());
    TearDown();
    SetUp();
  }
}

TEST_F(L2capFcrTest, RetransmissionQueueKeepsOneCopyUntilAcknowledged) {
  tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE, 10, 10, 0);
  L2CA_DataWrite(lcid_, Sdu(4, 0x10));
  L2CA_DataWrite(lcid_, Sdu(4, 0x11));
  ASSERT_EQ(2u, Frames(TakeOut(), kRcid).size());
  l2cb.controller_xmit_window = 0; /* the controller is full: copies wait in retrans_q */
  for (int i = 0; i < 3; i++)
    Give(S(SREJ, 0));
  EXPECT_EQ(1, p->fcrb.retrans_q.count);
  Give(S(REJ, 0));
  EXPECT_EQ(2, p->fcrb.retrans_q.count);
  /* Frame 0 acknowledged before its copy left: the copy goes. */
  Give(S(RR, 1));
  EXPECT_EQ(1, p->fcrb.retrans_q.count);
  p->p_lcb->sent_not_acked = 0;
  l2cb.controller_xmit_window = 8;
  l2c_link_check_send_pkts(p->p_lcb, nullptr, nullptr);
  auto f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_EQ(1, TxSeq(f[0]));
  EXPECT_EQ(Bytes(4, 0x11), f[0].payload);
}

TEST_F(L2capFcrTest, FramesAreNotHeldFromTheAclPoolsReserve) {
  tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE);
  /* Other channels' frames have taken the ACL pool to its last tenth. */
  std::vector<void *> taken;
  while (GKI_poolutilization(HCI_ACL_POOL_ID) <= 90)
    taken.push_back(GKI_getpoolbuf(HCI_ACL_POOL_ID));
  Give(I(0, 0), {0});
  Give(I(2, 0), {2}); /* one frame missing */
  EXPECT_EQ(0, p->fcrb.srej_rcv_hold_q.count);
  auto f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_TRUE(IsS(f[0], REJ));
  EXPECT_EQ(1, ReqSeq(f[0]));
  for (void *b : taken)
    GKI_freebuf(b);
  /* With room again the gap is recovered. */
  Give(I(1, 0), {1});
  Give(I(2, 0), {2});
  EXPECT_EQ(3, p->fcrb.next_seq_expected);
  EXPECT_EQ(3u, g_rx.size());
}

TEST_F(L2capFcrTest, PeersWindowIsKeptWithinTheSequenceSpace) {
  /* Window 100: taken as 63, which our answer tells the peer. */
  Bytes answer = Negotiate({0x04, 0x09, 0x03, 0x64, 0x03, 0xD0, 0x07, 0xE0, 0x2E, 0x28, 0x00});
  ASSERT_EQ(21u, answer.size());
  EXPECT_EQ((Bytes{0x00, 0x00}), Bytes(answer.begin() + 8, answer.begin() + 10)); /* success */
  EXPECT_EQ((Bytes{0x04, 0x09, 0x03, 63}), Bytes(answer.begin() + 10, answer.begin() + 14));
  tL2C_CCB *p = l2cu_find_ccb_by_cid(nullptr, lcid_);
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(CST_OPEN, p->chnl_state);
  EXPECT_EQ(63, p->peer_cfg.fcr.tx_win_sz);
  /* 70 SDUs with the controller always ready: 63 go out and wait for their acknowledgement. */
  size_t iframes = 0;
  for (int i = 0; i < 70; i++) {
    p->p_lcb->sent_not_acked = 0;
    l2cb.controller_xmit_window = 8;
    L2CA_DataWrite(lcid_, Sdu(4, uint8_t(i)));
    for (auto &fr : Frames(TakeOut(), kRcid))
      if (!(fr.ctrl & 1))
        iframes++;
  }
  EXPECT_EQ(63u, iframes);
  EXPECT_EQ(63, p->fcrb.waiting_for_ack_q.count);
  TearDown();
  SetUp();

  /* Window 0 is refused with a window the peer can take, then the channel ends. */
  const Bytes zero = {0x04, 0x09, 0x03, 0x00, 0x03, 0xD0, 0x07, 0xE0, 0x2E, 0x28, 0x00};
  answer = Negotiate(zero);
  ASSERT_EQ(21u, answer.size());
  EXPECT_EQ((Bytes{0x01, 0x00}), Bytes(answer.begin() + 8, answer.begin() + 10));
  EXPECT_EQ((Bytes{0x04, 0x09, 0x03}), Bytes(answer.begin() + 10, answer.begin() + 13));
  EXPECT_LT(0, answer[13]);
  EXPECT_GE(63, answer[13]);
  EXPECT_EQ(std::string::npos, Events().find("ConfigInd"));
  Bytes again = {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0};
  again.insert(again.end(), zero.begin(), zero.end());
  Rx(1, Cmd(0x04, 0x42, again));
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid_));
}

TEST_F(L2capFcrTest, AcknowledgementsAreHeldUpToAThirdOfTheWindow) {
  struct {
    uint8_t win;
    int frames;
    size_t rr_sent;
    bool timer;
  } cases[] = {{10, 2, 0, true}, {10, 3, 1, false}, {2, 1, 1, false}};
  for (auto &c : cases) {
    tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE, c.win);
    for (int i = 0; i < c.frames; i++)
      Give(I(uint8_t(i), 0), {1});
    auto f = Frames(TakeOut(), kRcid);
    EXPECT_EQ(c.rr_sent, f.size()) << int(c.win) << " " << c.frames;
    EXPECT_EQ(c.timer ? 20u : 0u, Ticks(&p->fcrb.ack_timer)) << int(c.win);
    if (c.timer) {
      l2c_process_timeout(&p->fcrb.ack_timer);
      f = Frames(TakeOut(), kRcid);
      ASSERT_EQ(1u, f.size());
      EXPECT_TRUE(IsS(f[0], RR));
      EXPECT_EQ(c.frames, ReqSeq(f[0]));
    }
    TearDown();
    SetUp();
  }
}

TEST_F(L2capFcrTest, LocalBusySendsRnrAndResumingPolls) {
  tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE);
  EXPECT_TRUE(L2CA_FlowControl(lcid_, FALSE));
  auto f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_TRUE(IsS(f[0], RNR));
  /* Out of sequence while busy: dropped with another RNR. */
  Give(I(3, 0), {1});
  f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_TRUE(IsS(f[0], RNR));
  EXPECT_TRUE(L2CA_FlowControl(lcid_, TRUE));
  f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_TRUE(IsS(f[0], RR));
  EXPECT_TRUE(f[0].ctrl & 0x10);
  EXPECT_TRUE(p->fcrb.wait_ack);
}

/* Busy with a frame of ours unacknowledged, the frame timer polls with RNR; the user resumes
 * while the poll waits for its answer. The peer, which last heard RNR, is told RR with P once
 * its final bit ends the wait, and its I-frames reach the user again. */
TEST_F(L2capFcrTest, ResumeDuringAPollIsToldWhenTheWaitEnds) {
  tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE);
  L2CA_DataWrite(lcid_, Sdu(4));
  TakeOut();
  EXPECT_TRUE(L2CA_FlowControl(lcid_, FALSE));
  l2c_process_timeout(&p->fcrb.mon_retrans_timer);
  auto f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(2u, f.size());
  EXPECT_TRUE(IsS(f[1], RNR));
  EXPECT_TRUE(f[1].ctrl & 0x10);
  EXPECT_TRUE(L2CA_FlowControl(lcid_, TRUE));
  TakeOut();

  Give(S(RR, 1, false, true));
  f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_TRUE(IsS(f[0], RR));
  EXPECT_TRUE(f[0].ctrl & 0x10);
  Give(S(RR, 1, false, true));
  Give(I(0, 1), {7});
  EXPECT_EQ((std::vector<Bytes>{{7}}), g_rx);

  TearDown();
  SetUp();

  /* The same while the peer reconfigures the channel: told once it is open again. */
  Open(L2CAP_FCR_ERTM_MODE);
  EXPECT_TRUE(L2CA_FlowControl(lcid_, FALSE));
  TakeOut();
  Rx(1, Cmd(0x04, 0x60,
            {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0, 0x01, 0x02, 0xF4, 0x01, 0x04, 0x09, 0x03,
             10, 3, 0xD0, 0x07, 0xE0, 0x2E, 100, 0}));
  tL2CAP_CFG_INFO rsp = {};
  EXPECT_TRUE(L2CA_ConfigRsp(lcid_, &rsp));
  EXPECT_TRUE(L2CA_FlowControl(lcid_, TRUE));
  Out seen;
  OurErtmConfig(&seen);
  f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_TRUE(IsS(f[0], RR));
  EXPECT_TRUE(f[0].ctrl & 0x10);
}

/* Both sides first leave the FCS out; the peer then reconfigures asking for it. From then on
 * its frames are checked and delivered without the FCS, and ours carry one. The other way
 * round, a frame first sent with an FCS is sent again without one, its header telling its
 * length. */
TEST_F(L2capFcrTest, ReconfigurationDecidesTheFcsAgain) {
  const Bytes ertm = {0x04, 0x09, 0x03, 10, 3, 0xD0, 0x07, 0xE0, 0x2E, 100, 0};
  Bytes peer = ertm;
  peer.insert(peer.end(), {0x05, 0x01, 0x00});
  Negotiate(peer, 10, true);
  tL2C_CCB *p = l2cu_find_ccb_by_cid(nullptr, lcid_);
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(CST_OPEN, p->chnl_state);
  ControllerReady(p);
  L2CA_DataWrite(lcid_, Sdu(4, 0x11));
  Out o = TakeOut();
  ASSERT_EQ(1u, o.acl.size());
  EXPECT_EQ(14u, o.acl[0].size()); /* headers, control field and SDU: no FCS */

  Bytes req = {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0};
  req.insert(req.end(), ertm.begin(), ertm.end());
  req.insert(req.end(), {0x05, 0x01, 0x01});
  Rx(1, Cmd(0x04, 0x60, req));
  tL2CAP_CFG_INFO rsp = {};
  EXPECT_TRUE(L2CA_ConfigRsp(lcid_, &rsp));
  Out seen;
  OurErtmConfig(&seen);
  ASSERT_EQ(CST_OPEN, p->chnl_state);

  Give(I(0, 1), {1, 2, 3});
  EXPECT_EQ((std::vector<Bytes>{{1, 2, 3}}), g_rx);
  ControllerReady(p);
  L2CA_DataWrite(lcid_, Sdu(4, 0x22));
  std::vector<Bytes> sent;
  for (auto &fr : Frames(TakeOut(), kRcid)) /* checks each frame's FCS */
    if (!(fr.ctrl & 1))
      sent.push_back(fr.payload);
  EXPECT_EQ((std::vector<Bytes>{Bytes(4, 0x22)}), sent);
  TearDown();
  SetUp();

  Negotiate(ertm);
  p = l2cu_find_ccb_by_cid(nullptr, lcid_);
  ASSERT_NE(nullptr, p);
  ControllerReady(p);
  L2CA_DataWrite(lcid_, Sdu(4, 0x33));
  ASSERT_EQ(1u, Frames(TakeOut(), kRcid).size());
  req = {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0};
  req.insert(req.end(), peer.begin(), peer.end()); /* FCS option 0 */
  Rx(1, Cmd(0x04, 0x61, req));
  EXPECT_TRUE(L2CA_ConfigRsp(lcid_, &rsp));
  TakeOut();
  tL2CAP_CFG_INFO ours = {};
  ours.fcr_present = TRUE;
  ours.fcr = {L2CAP_FCR_ERTM_MODE, 10, 3, 2000, 12000, 100};
  ours.fcs_present = TRUE;
  ours.fcs = L2CAP_CFG_FCS_BYPASS;
  EXPECT_TRUE(L2CA_ConfigReq(lcid_, &ours));
  auto r = Sigs(TakeOut());
  ASSERT_EQ(1u, r.size());
  Rx(1, Cmd(0x05, r[0][1], {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0, 0, 0}));
  ASSERT_EQ(CST_OPEN, p->chnl_state);
  ControllerReady(p);
  const uint16_t rej = S(REJ, 0);
  Rx(lcid_, {uint8_t(rej), uint8_t(rej >> 8)}); /* no FCS now */
  o = TakeOut();
  ASSERT_EQ(1u, o.acl.size());
  const Bytes &a = o.acl[0];
  EXPECT_EQ(14u, a.size());
  EXPECT_EQ(a.size() - 8, size_t(a[4] | a[5] << 8));
  EXPECT_EQ(Bytes(4, 0x33), Bytes(a.begin() + 10, a.end()));
}

/* Our own window is held to what the sequence numbers can tell apart. */
TEST_F(L2capFcrTest, OurWindowIsKeptWithinTheSequenceSpace) {
  Bytes ours;
  Negotiate({0x04, 0x09, 0x03, 10, 3, 0xD0, 0x07, 0xE0, 0x2E, 100, 0}, 100, false, &ours);
  ASSERT_GE(ours.size(), 12u);
  EXPECT_EQ((Bytes{0x04, 0x09, 0x03, 63}), Bytes(ours.begin() + 8, ours.begin() + 12));
  tL2C_CCB *p = l2cu_find_ccb_by_cid(nullptr, lcid_);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(63, p->our_cfg.fcr.tx_win_sz);
}

/* SDUs wait while the peer is busy, and a reconfiguration starts that names no mode (the
 * peer's with only an MTU, or ours): the mode in force stays. Whatever ends that
 * configuration sends only PDUs well formed for it, and when it completes the SDUs go out as
 * I-frames. */
TEST_F(L2capFcrTest, ReconfigurationWithoutAModeKeepsTheModeInForce) {
  enum { kOurDisconnection, kConfigurationTimeout, kPeerReconfigures, kWeReconfigure };
  for (int end : {kOurDisconnection, kConfigurationTimeout, kPeerReconfigures, kWeReconfigure}) {
    SCOPED_TRACE(end);
    tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE);
    Give(S(RNR, 0));
    L2CA_DataWrite(lcid_, Sdu(8, 0x11));
    L2CA_DataWrite(lcid_, Sdu(8, 0x22));
    TakeOut();
    ASSERT_EQ(2, p->xmit_hold_q.count);
    const Bytes mtu_only = {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0, 0x01, 0x02, 0xF4, 0x01};
    tL2CAP_CFG_INFO rsp = {};
    Out seen;
    if (end == kWeReconfigure) {
      tL2CAP_CFG_INFO req = {};
      req.mtu_present = TRUE;
      req.mtu = 500;
      EXPECT_TRUE(L2CA_ConfigReq(lcid_, &req));
      auto r = Sigs(TakeOut());
      ASSERT_EQ(1u, r.size());
      Rx(1, Cmd(0x05, r[0][1], {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0, 0, 0}));
      Rx(1, Cmd(0x04, 0x60, mtu_only));
      EXPECT_TRUE(L2CA_ConfigRsp(lcid_, &rsp));
    } else {
      Rx(1, Cmd(0x04, 0x60, mtu_only));
      EXPECT_EQ(L2CAP_FCR_ERTM_MODE, p->peer_cfg.fcr.mode);
      if (end == kOurDisconnection) {
        EXPECT_TRUE(L2CA_DisconnectReq(lcid_));
      } else if (end == kConfigurationTimeout) {
        l2c_process_timeout(&p->timer_entry);
      } else {
        EXPECT_TRUE(L2CA_ConfigRsp(lcid_, &rsp));
        OurErtmConfig(&seen);
      }
    }
    Out o = TakeOut();
    o.acl.insert(o.acl.end(), seen.acl.begin(), seen.acl.end());
    for (auto &acl : o.acl) {
      ASSERT_GE(acl.size(), 8u);
      EXPECT_EQ(acl.size() - 8, size_t(acl[4] | acl[5] << 8));
      uint16_t cid = uint16_t(acl[6] | acl[7] << 8);
      EXPECT_TRUE(cid == 1 || cid == kRcid) << std::hex << cid;
    }
    Frames(o, kRcid); /* checks the frame check sequence of the channel's frames */
    const bool kept = l2cu_find_ccb_by_cid(nullptr, lcid_) == p;
    if (end == kPeerReconfigures || end == kWeReconfigure) {
      EXPECT_TRUE(kept);
    }
    if ((end == kPeerReconfigures || end == kWeReconfigure) && kept) {
      EXPECT_EQ(CST_OPEN, p->chnl_state);
      EXPECT_EQ(L2CAP_FCR_ERTM_MODE, p->peer_cfg.fcr.mode);
      EXPECT_EQ(L2CAP_FCR_ERTM_MODE, p->our_cfg.fcr.mode);
      ControllerReady(p);
      Give(S(RR, 0)); /* the peer is ready again */
      std::vector<Bytes> sent;
      for (auto &fr : Frames(TakeOut(), kRcid))
        if (!(fr.ctrl & 1))
          sent.push_back(fr.payload);
      EXPECT_EQ((std::vector<Bytes>{Bytes(8, 0x11), Bytes(8, 0x22)}), sent);
    }
    TearDown();
    SetUp();
  }
}

/* The user writes SDUs once the peer has accepted our enhanced retransmission request and before
 * the peer's own request comes. They are held for the mode the channel can open in: when the
 * peer names that mode they go out as I-frames; when the peer names another mode or never
 * configures, the channel ends and they are not sent in a mode nobody agreed on. */
TEST_F(L2capFcrTest, SdusWrittenBeforeThePeersConfigurationWaitForTheAgreedMode) {
  enum { kPeerNamesOurMode, kPeerNamesBasic, kConfigurationTimeout, kPeerRefusesWhatItAccepted };
  for (int end :
       {kPeerNamesOurMode, kPeerNamesBasic, kConfigurationTimeout, kPeerRefusesWhatItAccepted}) {
    SCOPED_TRACE(end);
    LinkUp(0x38);
    Rx(1, Cmd(0x02, 0x40, {0x03, 0x10, uint8_t(kRcid), 0x00}));
    lcid_ = g_ev.back().cid;
    /* Basic mode allowed too: a refusal of our mode could make us fall back to it. */
    tL2CAP_ERTM_INFO info = {
        L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_BASIC,
        HCI_ACL_POOL_ID,     HCI_ACL_POOL_ID,
        HCI_ACL_POOL_ID,     HCI_ACL_POOL_ID};
    BD_ADDR a;
    Addr(a);
    EXPECT_TRUE(L2CA_ErtmConnectRsp(a, g_ind_id, lcid_, 0, 0, &info));
    tL2C_CCB *p = l2cu_find_ccb_by_cid(nullptr, lcid_);
    ASSERT_NE(nullptr, p);
    Out seen;
    OurErtmConfig(&seen);
    ASSERT_TRUE(p->config_done & OB_CFG_DONE);
    L2CA_DataWrite(lcid_, Sdu(8, 0x11));
    ASSERT_EQ(1, p->xmit_hold_q.count);
    Out o = TakeOut();
    if (end == kPeerRefusesWhatItAccepted) {
      /* A second response to the request it accepted, refusing our mode, then a basic request:
       * the request was answered already, and the channel cannot open in basic mode. */
      Rx(1, Cmd(0x05, p->local_id,
                {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0, 0x01, 0x00, 0x04, 0x09, 0x00, 0, 0, 0,
                 0, 0, 0, 0, 0}));
      Rx(1, Cmd(0x04, 0x41, {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0}));
      tL2CAP_CFG_INFO rsp = {};
      L2CA_ConfigRsp(lcid_, &rsp);
    } else if (end == kConfigurationTimeout) {
      l2c_process_timeout(&p->timer_entry);
    } else {
      Bytes req = {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0};
      if (end == kPeerNamesOurMode)
        req.insert(req.end(), {0x04, 0x09, 0x03, 10, 3, 0xD0, 0x07, 0xE0, 0x2E, 100, 0});
      Rx(1, Cmd(0x04, 0x41, req));
      tL2CAP_CFG_INFO rsp = {};
      L2CA_ConfigRsp(lcid_, &rsp);
    }
    Out more = TakeOut();
    o.acl.insert(o.acl.end(), more.acl.begin(), more.acl.end());
    std::vector<Bytes> sent;
    for (auto &fr : Frames(o, kRcid))
      if (!(fr.ctrl & 1))
        sent.push_back(fr.payload);
    for (auto &acl : o.acl) {
      ASSERT_GE(acl.size(), 8u);
      EXPECT_EQ(acl.size() - 8, size_t(acl[4] | acl[5] << 8));
    }
    if (end == kPeerNamesOurMode) {
      EXPECT_EQ(CST_OPEN, p->chnl_state);
      EXPECT_EQ((std::vector<Bytes>{Bytes(8, 0x11)}), sent);
    } else {
      EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid_));
      for (auto &acl : o.acl)
        EXPECT_EQ(1, acl[6] | acl[7] << 8) << "only signalling";
    }
    TearDown();
    SetUp();
  }
}

/* With a frame unacknowledged the retransmission timer runs into a wait of the channel's own
 * (a reconfiguration by the peer, our disconnection, the peer's): its expiry belongs to the
 * frame engine and never ends that wait, which ends when the peer or the user answers. */
TEST_F(L2capFcrTest, FrameTimerNeverEndsAWaitOfTheChannel) {
  enum { kReconfiguration, kOurDisconnection, kPeersDisconnection };
  for (int wait : {kReconfiguration, kOurDisconnection, kPeersDisconnection}) {
    SCOPED_TRACE(wait);
    tL2C_CCB *p = Open(L2CAP_FCR_ERTM_MODE);
    L2CA_DataWrite(lcid_, Sdu(4));
    TakeOut();
    ASSERT_TRUE(p->fcrb.mon_retrans_timer.in_use);
    if (wait == kReconfiguration)
      Rx(1, Cmd(0x04, 0x60,
                {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0, 0, 0x01, 0x02, 0xF4, 0x01, 0x04, 0x09,
                 0x03, 10, 3, 0xD0, 0x07, 0xE0, 0x2E, 100, 0}));
    else if (wait == kOurDisconnection)
      EXPECT_TRUE(L2CA_DisconnectReq(lcid_));
    else
      Rx(1, Cmd(0x06, 0x60, {uint8_t(lcid_), uint8_t(lcid_ >> 8), 0x70, 0x00}));
    auto s = Sigs(TakeOut());
    l2c_process_timeout(&p->fcrb.mon_retrans_timer); /* the 2 s pass */
    EXPECT_EQ(p, l2cu_find_ccb_by_cid(nullptr, lcid_));
    EXPECT_TRUE(Sigs(TakeOut()).empty());

    if (wait == kReconfiguration) {
      EXPECT_EQ("ConfigInd(500) ", Events());
      tL2CAP_CFG_INFO rsp = {};
      EXPECT_TRUE(L2CA_ConfigRsp(lcid_, &rsp));
      Out seen;
      OurErtmConfig(&seen);
      EXPECT_EQ(CST_OPEN, p->chnl_state);
      EXPECT_TRUE(p->fcrb.mon_retrans_timer.in_use); /* the frame is still covered */
    } else if (wait == kOurDisconnection) {
      ASSERT_EQ(1u, s.size());
      Rx(1, Cmd(0x07, s[0][1], {0x70, 0x00, uint8_t(lcid_), uint8_t(lcid_ >> 8)}));
      EXPECT_EQ("DisconnectCfm(0) ", Events());
    } else {
      EXPECT_EQ("DisconnectInd(1) ", Events());
      EXPECT_TRUE(L2CA_DisconnectRsp(lcid_));
      s = Sigs(TakeOut());
      ASSERT_EQ(1u, s.size());
      EXPECT_EQ(0x07, s[0][0]);
      EXPECT_EQ(0x60, s[0][1]);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(L2capFcrTest, StreamingCountsLossesAfterBadFcsAndNeverSendsSFrames) {
  tL2C_CCB *p = Open(L2CAP_FCR_STREAM_MODE);
  Give(I(0, 0, 1), {6, 0, 1, 2, 3}); /* start of a 6-octet SDU */
  Rx(lcid_, Pdu(lcid_, I(1, 0, 2), {4, 5}, false));
  EXPECT_EQ(1, p->fcrb.next_seq_expected);
  Give(I(2, 0, 0), {7}); /* a loss: the partial SDU goes, this one is delivered */
  EXPECT_EQ(3, p->fcrb.next_seq_expected);
  ASSERT_EQ(1u, g_rx.size());
  EXPECT_EQ(Bytes{7}, g_rx[0]);
  Give(I(3, 0, 2), {1}); /* an end without a start */
  Give(S(RR, 0, true));
  EXPECT_EQ(1u, g_rx.size());
  EXPECT_NE(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid_));

  L2CA_DataWrite(lcid_, Sdu(4));
  auto f = Frames(TakeOut(), kRcid);
  ASSERT_EQ(1u, f.size());
  EXPECT_EQ(0, f[0].ctrl & 1);
  EXPECT_EQ(0, p->fcrb.waiting_for_ack_q.count);
}

/* ---------------------------------------------------------------- link settings */

std::vector<uint16_t> g_ping;
void PingCb(UINT16 result) {
  g_ping.push_back(result);
}
int g_reserved_cb = 0;
void ReservedCb(void) {
  g_reserved_cb++;
}
std::vector<std::pair<uint8_t, bool>> g_fixed_conn;
void FixedConn(BD_ADDR, BOOLEAN connected, UINT16, tBT_TRANSPORT transport) {
  g_fixed_conn.push_back({uint8_t(transport), connected != 0});
}
void FixedData(BD_ADDR, BT_HDR *p) {
  GKI_freebuf(p);
}

TEST_F(L2capTest, FlushTimeoutIsConvertedToSlotsAndSentOnlyWhenChanged) {
  tL2C_LCB *p_lcb = LinkUp();
  struct {
    uint16_t ms;
    bool result;
    int sent; /* slots sent, -1 for nothing */
    uint16_t stored;
  } cases[] = {{1279, true, 2047, 1279},
               {1280, false, -1, 1279},
               {0, true, 0, 0xFFFF},
               {0xFFFF, true, -1, 0xFFFF},
               {1, true, 1, 1}};
  for (auto &c : cases) {
    EXPECT_EQ(c.result, L2CA_SetFlushTimeout(p_lcb->remote_bd_addr, c.ms) != 0) << c.ms;
    Out o = TakeOut();
    if (c.sent < 0) {
      EXPECT_TRUE(o.cmds.empty()) << c.ms;
    } else {
      ASSERT_EQ(1u, o.cmds.size()) << c.ms;
      EXPECT_EQ(0x0C28, o.cmds[0].first);
      EXPECT_EQ((Bytes{kHandle, 0, uint8_t(c.sent), uint8_t(c.sent >> 8)}), o.cmds[0].second);
    }
    EXPECT_EQ(c.stored, p_lcb->link_flush_tout) << c.ms;
  }
}

TEST_F(L2capTest, DesiredRoleFlagsOnlyTouchTheSwitchProhibition) {
  EXPECT_EQ(HCI_ROLE_SLAVE, L2CA_SetDesireRole(HCI_ROLE_SLAVE));
  EXPECT_EQ(HCI_ROLE_SLAVE, L2CA_SetDesireRole(0x40));
  EXPECT_TRUE(l2cb.disallow_switch);
  EXPECT_EQ(HCI_ROLE_SLAVE, L2CA_SetDesireRole(0xC0));
  EXPECT_TRUE(l2cb.disallow_switch);
  EXPECT_EQ(HCI_ROLE_SLAVE, L2CA_SetDesireRole(0x81)); /* the master bit is not taken */
  EXPECT_FALSE(l2cb.disallow_switch);
  EXPECT_EQ(HCI_ROLE_SLAVE, l2cb.desire_role);
  EXPECT_EQ(HCI_ROLE_MASTER, L2CA_SetDesireRole(HCI_ROLE_MASTER));
}

TEST_F(L2capTest, AclPriorityGoesThroughTheVendorHook) {
  ZEM_QlmrInit();
  l2c_link_processs_num_bufs(10);
  tL2C_LCB *p_a = LinkUp(0x38, 1, kHandle);
  tL2C_LCB *p_b = LinkUp(0x38, 2, 0x0022);
  uint16_t before = p_a->link_xmit_quota;
  EXPECT_TRUE(L2CA_SetAclPriority(p_a->remote_bd_addr, L2CAP_PRIORITY_HIGH));
  Out o = TakeOut();
  ASSERT_EQ(1u, o.cmds.size());
  EXPECT_EQ(0xFC57, o.cmds[0].first);
  EXPECT_EQ((Bytes{kHandle, 0x00, 0x01}), o.cmds[0].second);
  EXPECT_NE(before, p_a->link_xmit_quota);

  uint16_t quota_b = p_b->link_xmit_quota;
  EXPECT_TRUE(L2CA_SetAclPriorityExt(p_b->remote_bd_addr, L2CAP_PRIORITY_HIGH, 2));
  o = TakeOut();
  ASSERT_EQ(1u, o.cmds.size());
  EXPECT_EQ(0xFD1A, o.cmds[0].first);
  EXPECT_EQ((Bytes{0x22, 0x00, 0x01, 0x01}), o.cmds[0].second);
  EXPECT_EQ(quota_b, p_b->link_xmit_quota);
  EXPECT_EQ(2, p_b->acl_direction);

  /* Unchanged priority sends nothing; an unknown peer or direction is refused. */
  EXPECT_TRUE(L2CA_SetAclPriority(p_a->remote_bd_addr, L2CAP_PRIORITY_HIGH));
  EXPECT_TRUE(TakeOut().cmds.empty());
  BD_ADDR other;
  Addr(other, 9);
  EXPECT_FALSE(L2CA_SetAclPriority(other, L2CAP_PRIORITY_HIGH));
  EXPECT_FALSE(L2CA_SetAclPriorityExt(p_a->remote_bd_addr, 0, 3));
  btu_cb.p_vs_evt_hdlr = nullptr;
  EXPECT_FALSE(L2CA_SetAclPriority(p_a->remote_bd_addr, 0));
}

TEST_F(L2capTest, FixedChannelNeedsThePeersMaskAndReportsAtOnceOnAnUpLink) {
  tL2CAP_FIXED_CHNL_REG reg = {};
  reg.pL2CA_FixedConn_Cb = FixedConn;
  reg.pL2CA_FixedData_Cb = FixedData;
  BD_ADDR a;
  Addr(a);
  EXPECT_FALSE(L2CA_ConnectFixedChnl(7, a)); /* not registered */
  EXPECT_FALSE(L2CA_RegisterFixedChannel(8, &reg));
  ASSERT_TRUE(L2CA_RegisterFixedChannel(7, &reg));
  tL2C_LCB *p_lcb = LinkUp();
  g_fixed_conn.clear();
  p_lcb->peer_chnl_mask[0] = 0x02;
  EXPECT_FALSE(L2CA_ConnectFixedChnl(7, a));
  EXPECT_EQ(L2CAP_DW_FAILED, L2CA_SendFixedChnlData(7, a, Sdu(4)));
  p_lcb->peer_chnl_mask[0] = 0x82;
  EXPECT_TRUE(L2CA_ConnectFixedChnl(7, a));
  ASSERT_EQ(1u, g_fixed_conn.size());
  EXPECT_EQ(std::make_pair(uint8_t(BT_TRANSPORT_BR_EDR), true), g_fixed_conn[0]);
  EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_SendFixedChnlData(7, a, Sdu(4)));
  Out o = TakeOut();
  ASSERT_EQ(1u, o.acl.size());
  EXPECT_EQ((Bytes{kHandle, 0x20, 8, 0, 4, 0, 7, 0}),
            Bytes(o.acl[0].begin(), o.acl[0].begin() + 8));
  EXPECT_TRUE(L2CA_SetFixedChannelTout(a, 7, 5));
  EXPECT_TRUE(L2CA_RemoveFixedChnl(7, a));
  EXPECT_FALSE(L2CA_RemoveFixedChnl(7, a));
  EXPECT_FALSE(L2CA_SetFixedChannelTout(a, 7, 5));
  memset(&l2cb.fixed_reg[3], 0, sizeof(l2cb.fixed_reg[3]));
}

TEST_F(L2capTest, UnansweredPingTimesOutAndTakesTheChannelsDown) {
  const int before = zivo::fake::Outstanding();
  /* No answer within 30 s: 2, and the link's channels go down. */
  tL2C_LCB *p_lcb = LinkUp();
  uint16_t lcid = IncomingChannel();
  Configure(lcid);
  g_ping.clear();
  g_ev.clear();
  EXPECT_TRUE(L2CA_Ping(p_lcb->remote_bd_addr, PingCb));
  EXPECT_FALSE(L2CA_Ping(p_lcb->remote_bd_addr, PingCb)); /* one at a time */
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x08, s[0][0]);
  EXPECT_EQ(30u, GKI_get_remaining_ticks(&btu_cb.timer_queue, &p_lcb->timer_entry));
  l2c_process_timeout(&p_lcb->timer_entry);
  EXPECT_EQ((std::vector<uint16_t>{2}), g_ping);
  EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, lcid));
  EXPECT_NE(std::string::npos, Events().find("DisconnectInd"));

  /* A second incoming link while the first goes down (its name request waits for the
   * disconnection), released before an echo answer: 1. */
  g_ping.clear();
  tL2C_LCB *p_other = LinkUp(0x38, 2, 0x0022);
  EXPECT_TRUE(L2CA_Ping(p_other->remote_bd_addr, PingCb));
  l2cu_release_lcb(p_other);
  EXPECT_EQ((std::vector<uint16_t>{1}), g_ping);

  /* The controller never completes the first link's disconnection: the link is given up on its
   * time-out and the name request held for it goes out. */
  ASSERT_EQ(LST_DISCONNECTING, p_lcb->link_state);
  l2c_process_timeout(&p_lcb->timer_entry);
  EXPECT_EQ(nullptr, l2cu_find_lcb_by_handle(kHandle));
  Out o = TakeOut();
  EXPECT_EQ(1, std::count_if(o.cmds.begin(), o.cmds.end(),
                             [](const auto &c) { return c.first == 0x0419; }));

  /* Every buffer the two links took is back in its pool. */
  btu_hcif_flush_cmd_queue();
  EXPECT_EQ(before, zivo::fake::Outstanding());
}

/* The HCI Disconnect commands among what went to the transport. */
int Disconnects(const Out &o) {
  int n = 0;
  for (auto &cmd : o.cmds)
    n += cmd.first == 0x0406;
  return n;
}

/* A failed Connection Complete naming the address of a link that is up ("connection already
 * exists") leaves that link and its channel; a successful one reporting another peer on the
 * handle that link holds fails for the peer being connected and leaves the handle to the link. */
TEST_F(L2capTest, ConnectionCompleteNeverTakesALinkThatIsUp) {
  tL2C_LCB *p_lcb = LinkUp();
  uint16_t lcid = IncomingChannel();
  Configure(lcid);
  g_ev.clear();
  HciEvent(0x03, {0x0B, 0xFF, 0x0E, 0x01, 0x00, 0x00, 0xDC, 0x1B, 0x00, 0x01, 0x00});
  EXPECT_EQ(p_lcb, l2cu_find_lcb_by_handle(kHandle));
  EXPECT_EQ(LST_CONNECTED, p_lcb->link_state);
  EXPECT_NE(nullptr, l2cu_find_ccb_by_cid(p_lcb, lcid));
  EXPECT_EQ("", Events());
  EXPECT_EQ(0, Disconnects(TakeOut()));

  BD_ADDR a, b;
  Addr(a, 1);
  Addr(b, 2);
  ASSERT_TRUE(l2c_link_hci_conn_req(b));
  TakeOut();
  HciEvent(0x03, {0x00, uint8_t(kHandle), 0x00, 0x02, 0x00, 0x00, 0xDC, 0x1B, 0x00, 0x01, 0x00});
  EXPECT_EQ(p_lcb, l2cu_find_lcb_by_handle(kHandle));
  EXPECT_EQ(nullptr, l2cu_find_lcb_by_bd_addr(b, BT_TRANSPORT_BR_EDR));
  EXPECT_EQ(0xFFFF, BTM_GetHCIConnHandle(b, BT_TRANSPORT_BR_EDR));
  EXPECT_EQ(kHandle, BTM_GetHCIConnHandle(a, BT_TRANSPORT_BR_EDR));
  EXPECT_NE(nullptr, l2cu_find_ccb_by_cid(p_lcb, lcid));
  EXPECT_EQ("", Events());
}

/* A Disconnection Complete with an error status ("command disallowed"): the link the
 * controller kept stays up, the idle link asks again when its timer runs out, and a channel
 * asked for while the link was going is connected once it stays. */
TEST_F(L2capTest, FailedDisconnectionKeepsTheLinkUp) {
  tL2C_LCB *p_lcb = LinkUp();
  uint16_t lcid = IncomingChannel();
  p_lcb->idle_timeout = 0;
  TakeOut();
  Rx(1, Cmd(0x06, 0x51, {uint8_t(lcid), 0x00, 0x70, 0x00}));
  L2CA_DisconnectRsp(lcid);
  EXPECT_EQ(1, Disconnects(TakeOut()));
  ASSERT_EQ(LST_DISCONNECTING, p_lcb->link_state);
  BD_ADDR a;
  Addr(a);

  HciEvent(0x05, {0x0C, uint8_t(kHandle), 0x00, 0x13});
  EXPECT_EQ(p_lcb, l2cu_find_lcb_by_handle(kHandle));
  EXPECT_EQ(LST_CONNECTED, p_lcb->link_state);
  EXPECT_TRUE(BTM_IsAclConnectionUp(a, BT_TRANSPORT_BR_EDR));
  EXPECT_EQ(2u, GKI_get_remaining_ticks(&btu_cb.timer_queue, &p_lcb->timer_entry));
  l2c_process_timeout(&p_lcb->timer_entry);
  EXPECT_EQ(1, Disconnects(TakeOut()));
  ASSERT_EQ(LST_DISCONNECTING, p_lcb->link_state);

  uint16_t pending = L2CA_ConnectReq(0x1003, a);
  ASSERT_NE(0, pending);
  EXPECT_TRUE(Sigs(TakeOut()).empty());
  HciEvent(0x05, {0x0C, uint8_t(kHandle), 0x00, 0x13});
  EXPECT_EQ(LST_CONNECTED, p_lcb->link_state);
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x02, s[0][0]);
  EXPECT_NE(nullptr, l2cu_find_ccb_by_cid(p_lcb, pending));
}

/* A Disconnect the controller refuses, at Command Status or at Disconnection Complete, holds
 * no page: another peer's name read goes out at once, and the link stays known to L2CAP and
 * the device manager. */
TEST_F(L2capTest, RefusedDisconnectionHoldsNoPage) {
  struct {
    const char *name;
    uint8_t event;
    Bytes params;
  } cases[] = {
      {"command status", 0x0F, {0x0C, 0xFA, 0x06, 0x04}},
      {"disconnection complete", 0x05, {0x0C, uint8_t(kHandle), 0x00, 0x13}},
  };
  uint8_t other = 2;
  for (auto &c : cases) {
    tL2C_LCB *p_lcb = LinkUp();
    uint16_t lcid = IncomingChannel();
    p_lcb->idle_timeout = 0;
    TakeOut();
    Rx(1, Cmd(0x06, 0x51, {uint8_t(lcid), 0x00, 0x70, 0x00}));
    L2CA_DisconnectRsp(lcid);
    ASSERT_EQ(1, Disconnects(TakeOut())) << c.name;
    HciEvent(c.event, c.params);
    BD_ADDR a, b;
    Addr(a);
    Addr(b, other++);
    EXPECT_EQ(LST_CONNECTED, p_lcb->link_state) << c.name;
    EXPECT_TRUE(BTM_IsAclConnectionUp(a, BT_TRANSPORT_BR_EDR)) << c.name;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName(b, nullptr, BT_TRANSPORT_BR_EDR));
    int names = 0;
    for (auto &cmd : TakeOut().cmds)
      names += cmd.first == 0x0419;
    EXPECT_EQ(1, names) << c.name;
    /* The read ends and the link goes, so that the next case starts alone. */
    Bytes ev = {0x04, b[5], b[4], b[3], b[2], b[1], b[0]};
    HciEvent(0x07, ev);
    HciEvent(0x05, {0x00, uint8_t(kHandle), 0x00, 0x16});
    TakeOut();
  }
}

/* A link given up on the host while its Disconnect is unanswered takes its handle out of the
 * device's record with it: a later link on that handle cannot be matched to the old peer. */
TEST_F(L2capTest, LinkGivenUpWithoutDisconnectionCompleteLeavesNoHandleBehind) {
  tL2C_LCB *p_lcb = LinkUp();
  uint16_t lcid = IncomingChannel();
  p_lcb->idle_timeout = 0;
  TakeOut();
  Rx(1, Cmd(0x06, 0x51, {uint8_t(lcid), 0x00, 0x70, 0x00}));
  L2CA_DisconnectRsp(lcid);
  ASSERT_EQ(1, Disconnects(TakeOut()));
  ASSERT_EQ(LST_DISCONNECTING, p_lcb->link_state);
  l2c_process_timeout(&p_lcb->timer_entry);
  EXPECT_FALSE(p_lcb->in_use);
  BD_ADDR a;
  Addr(a);
  tBTM_SEC_DEV_REC *p_dev_rec = btm_find_dev(a);
  ASSERT_NE(nullptr, p_dev_rec);
  EXPECT_EQ(0xFFFF, p_dev_rec->hci_handle);
  EXPECT_EQ(nullptr, btm_find_dev_by_handle(kHandle));
}

/* An ACL link reported on a handle a voice link holds is taken as failed and the handle is
 * disconnected: the end of that handle ends the voice link (its user told once), not another
 * peer's ACL link. */
static int g_voice_ends = 0;
static void VoiceEnded(UINT16) {
  g_voice_ends++;
}
TEST_F(L2capTest, AclLinkOnAVoiceLinksHandleIsRefused) {
  LinkUp();
  BD_ADDR a, c;
  Addr(a);
  Addr(c, 0x33);
  const uint16_t voice = 0x0042;
  UINT16 inx;
  g_voice_ends = 0;
  ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a, FALSE, 0x003F, &inx, nullptr, VoiceEnded));
  HciEvent(0x2C, {0x00, uint8_t(voice), 0x00, a[5], a[4], a[3], a[2], a[1], a[0], 0x02, 0x0C, 0x06,
                  0x3C, 0x00, 0x3C, 0x00, 0x02});
  ASSERT_TRUE(btm_is_sco_active(voice));
  EXPECT_TRUE(l2c_link_hci_conn_req(c));
  HciEvent(0x03, {0x00, uint8_t(voice), 0x00, c[5], c[4], c[3], c[2], c[1], c[0], 0x01, 0x00});
  EXPECT_EQ(nullptr, l2cu_find_lcb_by_handle(voice));
  EXPECT_EQ(nullptr, btm_bda_to_acl(c, BT_TRANSPORT_BR_EDR));
  EXPECT_TRUE(Sent(TakeOut(), 0x0406)); /* Disconnect */
  EXPECT_EQ(0, g_voice_ends);
  HciEvent(0x05, {0x00, uint8_t(voice), 0x00, 0x13});
  EXPECT_FALSE(btm_is_sco_active(voice));
  EXPECT_EQ(1, g_voice_ends);
  TakeOut();
}

/* The peer's features answered again (features, extended features) bring no second link-up:
 * the link counts once while up and not at all once down. */
TEST_F(L2capTest, RepeatedFeatureAnswersCountTheLinkOnce) {
  UINT16 before = BTM_GetNumAclLinks();
  LinkUp();
  EXPECT_EQ(before + 1, BTM_GetNumAclLinks());
  PeerFeatures(kHandle);
  HciEvent(0x23, {0x00, uint8_t(kHandle), 0x00, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0});
  PeerFeatures(kHandle);
  EXPECT_EQ(before + 1, BTM_GetNumAclLinks());
  HciEvent(0x05, {0x00, uint8_t(kHandle), 0x00, 0x16});
  EXPECT_EQ(before, BTM_GetNumAclLinks());
}

TEST_F(L2capTest, EchoResponseMustCarryOurRequestsIdentifier) {
  tL2C_LCB *p_lcb = LinkUp();
  g_ping.clear();
  ASSERT_TRUE(L2CA_Ping(p_lcb->remote_bd_addr, PingCb));
  auto s = Sigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  Rx(1, Cmd(0x09, uint8_t(s[0][1] + 1), {}));
  EXPECT_TRUE(g_ping.empty());
  EXPECT_TRUE(p_lcb->timer_entry.in_use);
  Rx(1, Cmd(0x09, s[0][1], {}));
  EXPECT_EQ((std::vector<uint16_t>{0}), g_ping);
}

TEST_F(L2capTest, BurstReservationWaitsForTheLinksToGiveBuffersBack) {
  BD_ADDR a;
  Addr(a, 7);
  EXPECT_EQ(L2CAP_RESERVE_DONE, L2CA_ReserveACLBuffer(2, ReservedCb)); /* no link */
  EXPECT_EQ(2, l2cb.controller_xmit_window_reserve_num);
  L2CA_UnreserveACLBuffer(2);
  EXPECT_EQ(0, l2cb.controller_xmit_window_reserve_num);

  tL2C_LCB *p_lcb = LinkUp();
  l2cb.controller_xmit_window = 0; /* every buffer is with the link */
  p_lcb->sent_not_acked = 8;
  g_reserved_cb = 0;
  EXPECT_EQ(L2CAP_RESERVE_PENDING, L2CA_ReserveACLBuffer(2, ReservedCb));
  EXPECT_EQ(0, g_reserved_cb);
  UINT8 nocp[] = {1, kHandle, 0x00, 1, 0};
  l2c_link_process_num_completed_pkts(nocp);
  EXPECT_EQ(0, g_reserved_cb);
  l2c_link_process_num_completed_pkts(nocp);
  EXPECT_EQ(1, g_reserved_cb);
  l2c_link_process_num_completed_pkts(nocp);
  EXPECT_EQ(1, g_reserved_cb);
  l2cb.p_controller_xmit_window_reserve_cback = nullptr;
}

/* ---------------------------------------------------------------- LE links */

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/* An LE Connection Complete (meta event) of a slave link on `handle` from the public address a. */
Bytes LeConnEvent(uint16_t handle, const BD_ADDR a) {
  return {0x01,
          0x00,
          uint8_t(handle),
          uint8_t(handle >> 8),
          0x01,
          0x00,
          a[5],
          a[4],
          a[3],
          a[2],
          a[1],
          a[0],
          0x18,
          0x00,
          0x00,
          0x00,
          0xD0,
          0x07,
          0x00};
}

class L2capLeTest : public L2capTest {
 protected:
  void SetUp() override {
    L2capTest::SetUp();
    btu_cb.hcit_ble_acl_data_size = 27;
    l2c_link_processs_ble_num_bufs(8);
  }
  /* An LE link from connection complete in `role`, made usable; interval 24. */
  tL2C_LCB *LeLink(uint8_t role, uint8_t last = 0x31, uint16_t handle = 0x0040) {
    Addr(bda_, last);
    l2cble_conn_comp(handle, role, bda_, 0, 24, 0, 700);
    l2cble_notify_le_connection(bda_);
    tL2C_LCB *p = l2cu_find_lcb_by_bd_addr(bda_, BT_TRANSPORT_LE);
    EXPECT_NE(nullptr, p);
    if (p != nullptr) {
      EXPECT_EQ(LST_CONNECTED, p->link_state);
    }
    TakeOut();
    return p;
  }
  /* LE signalling commands sent: `code id len data`. */
  static std::vector<Bytes> LeSigs(const Out &o) {
    std::vector<Bytes> out;
    for (auto &a : o.acl)
      if (a.size() >= 12 && (a[6] | a[7] << 8) == 5)
        out.push_back(Bytes(a.begin() + 8, a.end()));
    return out;
  }
  static Bytes U16s(std::initializer_list<uint16_t> v) {
    Bytes b;
    for (uint16_t x : v) {
      b.push_back(uint8_t(x));
      b.push_back(uint8_t(x >> 8));
    }
    return b;
  }
  BD_ADDR bda_;
};

TEST_F(L2capLeTest, ParameterUpdateRequestsAreJudgedOnTheSignallingChannel) {
  tL2C_LCB *p = LeLink(HCI_ROLE_MASTER);
  EXPECT_EQ(0x08, p->conn_update_mask);
  struct Case {
    const char *name;
    Bytes cmd;
    Bytes answer; /* empty: nothing */
    bool hci_update;
  } cases[] = {
      {"accepted",
       {0x12, 0x21, 0x08, 0x00, 0x06, 0x00, 0x80, 0x0C, 0xF4, 0x01, 0x80, 0x0C},
       {0x13, 0x21, 0x02, 0x00, 0x00, 0x00},
       true},
      {"interval max 3201",
       Bytes{0x12, 0x22, 8, 0} + U16s({6, 3201, 500, 3200}),
       {0x13, 0x22, 0x02, 0x00, 0x01, 0x00},
       false},
      {"latency 501",
       Bytes{0x12, 0x23, 8, 0} + U16s({6, 3200, 501, 3200}),
       {0x13, 0x23, 0x02, 0x00, 0x01, 0x00},
       false},
      {"timeout 9",
       Bytes{0x12, 0x24, 8, 0} + U16s({6, 3200, 500, 9}),
       {0x13, 0x24, 0x02, 0x00, 0x01, 0x00},
       false},
      {"min above max",
       Bytes{0x12, 0x25, 8, 0} + U16s({40, 30, 0, 700}),
       {0x13, 0x25, 0x02, 0x00, 0x01, 0x00},
       false},
      {"longer than its PDU", {0x12, 0x26, 0x08, 0x00, 0x06, 0x00}, {}, false},
      {"fewer than 8 data octets",
       Bytes{0x12, 0x27, 6, 0} + U16s({6, 3200, 0}),
       {0x01, 0x27, 0x02, 0x00, 0x00, 0x00},
       false},
      {"unknown code", {0x14, 0x28, 0x00, 0x00}, {0x01, 0x28, 0x02, 0x00, 0x00, 0x00}, false},
  };
  for (auto &c : cases) {
    Rx(5, c.cmd, 0x0040);
    Out o = TakeOut();
    auto s = LeSigs(o);
    if (c.answer.empty()) {
      EXPECT_TRUE(s.empty()) << c.name;
    } else {
      ASSERT_EQ(1u, s.size()) << c.name;
      EXPECT_EQ(c.answer, s[0]) << c.name;
    }
    bool update = false;
    for (auto &cmd : o.cmds)
      if (cmd.first == 0x2013) {
        update = true;
        EXPECT_EQ((Bytes{0x40, 0x00} + U16s({6, 3200, 500, 3200, 0, 0})), cmd.second);
      }
    EXPECT_EQ(c.hci_update, update) << c.name;
    l2cble_process_conn_update_evt(0x0040, 0, 6, 0, 700); /* the controller is done */
    TakeOut();
  }
}

/* An LE Connection Update the controller refuses ends the update: the peer's next accepted
 * request goes to the controller again. A client's parameters out of range never reach it. */
TEST_F(L2capLeTest, RefusedConnectionUpdateBlocksNoLaterOne) {
  LeLink(HCI_ROLE_MASTER);
  auto updates = [&]() {
    int n = 0;
    for (auto &c : TakeOut().cmds)
      n += c.first == 0x2013;
    return n;
  };
  Rx(5, Bytes{0x12, 0x21, 8, 0} + U16s({6, 3200, 0, 3200}), 0x0040);
  ASSERT_EQ(1, updates());
  HciEvent(0x0F, {0x0C, 0xFA, 0x13, 0x20});
  Rx(5, Bytes{0x12, 0x22, 8, 0} + U16s({8, 3000, 0, 3200}), 0x0040);
  EXPECT_EQ(1, updates());
  l2cble_process_conn_update_evt(0x0040, 0, 8, 0, 3200);
  TakeOut();
  EXPECT_FALSE(L2CA_UpdateBleConnParams(bda_, 2, 3200, 0, 3200));
  EXPECT_FALSE(L2CA_UpdateBleConnParams(bda_, 40, 30, 0, 3200));
  EXPECT_FALSE(L2CA_UpdateBleConnParams(bda_, 6, 3200, 501, 3200));
  EXPECT_EQ(0, updates());
  EXPECT_TRUE(L2CA_UpdateBleConnParams(bda_, 6, 3200, 0, 3200));
  EXPECT_EQ(1, updates());
}

/* An LE link reported on a handle a classic link holds is taken as failed: no LE link is made
 * for the other peer, and the handle is disconnected, the classic link going down with it. */
TEST_F(L2capLeTest, LeLinkOnAHeldHandleIsRefused) {
  tL2C_LCB *p_lcb = LinkUp();
  BD_ADDR c;
  Addr(c, 0x33);
  TakeOut();
  HciEvent(0x3E, LeConnEvent(kHandle, c));
  EXPECT_EQ(p_lcb, l2cu_find_lcb_by_handle(kHandle));
  EXPECT_EQ(BT_TRANSPORT_BR_EDR, p_lcb->transport);
  EXPECT_EQ(LST_DISCONNECTING, p_lcb->link_state);
  EXPECT_TRUE(Sent(TakeOut(), 0x0406)); /* Disconnect */
  EXPECT_EQ(nullptr, l2cu_find_lcb_by_bd_addr(c, BT_TRANSPORT_LE));
  EXPECT_EQ(nullptr, btm_bda_to_acl(c, BT_TRANSPORT_LE));
}

TEST_F(L2capLeTest, ParameterUpdateResponseMustAnswerOurRequest) {
  tL2C_LCB *p = LeLink(HCI_ROLE_SLAVE);
  /* Another wait of the link's timer: a response nobody asked for leaves it. */
  btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, 5);
  Rx(5, {0x13, 0x07, 0x02, 0x00, 0x00, 0x00}, 0x0040);
  EXPECT_EQ(5u, btu_remaining_time(&p->timer_entry));
  ASSERT_TRUE(L2CA_UpdateBleConnParams(bda_, 40, 56, 0, 500));
  auto s = LeSigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  const uint8_t id = s[0][1];
  Rx(5, {0x13, uint8_t(id + 1), 0x02, 0x00, 0x00, 0x00}, 0x0040);
  EXPECT_TRUE(p->w4_param_upd_rsp);
  EXPECT_EQ(30u, btu_remaining_time(&p->timer_entry));
  Rx(5, {0x13, id, 0x02, 0x00, 0x00, 0x00}, 0x0040);
  EXPECT_FALSE(p->w4_param_upd_rsp);
  EXPECT_FALSE(p->timer_entry.in_use);
}

TEST_F(L2capLeTest, SlaveRejectsParameterRequestsAndAsksThePeerWithoutTheProcedure) {
  tL2C_LCB *p = LeLink(HCI_ROLE_SLAVE);
  Rx(5, Bytes{0x12, 0x30, 8, 0} + U16s({6, 3200, 0, 700}), 0x0040);
  auto s = LeSigs(TakeOut());
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x01, 0x30, 0x02, 0x00, 0x00, 0x00}), s[0]);

  /* Neither side knows the parameters-request procedure: an L2CAP request, and a peer that
   * never answers costs the link (reason 0x3B). */
  EXPECT_TRUE(L2CA_UpdateBleConnParams(bda_, 40, 56, 0, 500));
  Out o = TakeOut();
  for (auto &c : o.cmds)
    EXPECT_NE(0x2013, c.first);
  s = LeSigs(o);
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ((Bytes{0x12, s[0][1], 0x08, 0x00} + U16s({40, 56, 0, 500})), s[0]);
  EXPECT_EQ(0, p->conn_update_mask & 0x04);
  EXPECT_TRUE(p->w4_param_upd_rsp);
  EXPECT_EQ(30u, GKI_get_remaining_ticks(&btu_cb.timer_queue, &p->timer_entry));
  l2c_process_timeout(&p->timer_entry);
  o = TakeOut();
  bool disc = false;
  for (auto &c : o.cmds)
    if (c.first == 0x0406) {
      disc = true;
      EXPECT_EQ((Bytes{0x40, 0x00, 0x3B}), c.second);
    }
  EXPECT_TRUE(disc);
}

TEST_F(L2capLeTest, DisabledUpdatesAskForTheFastSetOnceAndTheStoredValuesLater) {
  tL2C_LCB *p = LeLink(HCI_ROLE_MASTER);
  auto updates = [&]() {
    std::vector<Bytes> u;
    for (auto &c : TakeOut().cmds)
      if (c.first == 0x2013)
        u.push_back(c.second);
    return u;
  };
  EXPECT_TRUE(L2CA_EnableUpdateBleConnParams(bda_, FALSE));
  auto u = updates();
  ASSERT_EQ(1u, u.size());
  EXPECT_EQ((Bytes{0x40, 0x00} + U16s({6, 6, 0, 700, 0, 0})), u[0]);
  l2cble_process_conn_update_evt(0x0040, 0, 6, 0, 700);
  EXPECT_TRUE(L2CA_EnableUpdateBleConnParams(bda_, FALSE));
  EXPECT_TRUE(updates().empty());

  /* The peer's controller asks meanwhile: refused, remembered. */
  l2cble_process_rc_param_request_evt(0x0040, 30, 40, 2, 600);
  Out o = TakeOut();
  ASSERT_EQ(1u, o.cmds.size());
  EXPECT_EQ(0x2021, o.cmds[0].first);
  EXPECT_EQ((Bytes{0x40, 0x00, 0x3B}), o.cmds[0].second);

  EXPECT_TRUE(L2CA_EnableUpdateBleConnParams(bda_, TRUE));
  u = updates();
  ASSERT_EQ(1u, u.size());
  EXPECT_EQ((Bytes{0x40, 0x00} + U16s({30, 40, 2, 600, 0, 0})), u[0]);

  /* Enabled: the controller's request is answered at once. */
  l2cble_process_conn_update_evt(0x0040, 0, 40, 2, 600);
  l2cble_process_rc_param_request_evt(0x0040, 8, 9, 0, 300);
  o = TakeOut();
  ASSERT_EQ(1u, o.cmds.size());
  EXPECT_EQ(0x2020, o.cmds[0].first);
  EXPECT_EQ(8, p->min_interval);

  BD_ADDR other;
  Addr(other, 0x44);
  EXPECT_FALSE(L2CA_UpdateBleConnParams(other, 6, 6, 0, 700));
}

TEST_F(L2capLeTest, LeBuffersAreSharedBetweenTheLinks) {
  l2cb.num_lm_acl_bufs = 8;
  l2c_link_processs_ble_num_bufs(0);
  EXPECT_EQ(1, l2cb.num_lm_ble_bufs);
  EXPECT_EQ(7, l2cb.num_lm_acl_bufs);
  EXPECT_EQ(7, l2cb.controller_xmit_window);

  struct Case {
    uint16_t bufs;
    std::vector<bool> high;
    std::vector<uint16_t> quotas;
    uint16_t rr;
  } cases[] = {
      {8, {false, false, false}, {3, 3, 2}, 0},
      {2, {false, false, false}, {0, 0, 0}, 2},
      {4, {true, false}, {3, 1}, 0},
  };
  for (auto &c : cases) {
    l2c_link_processs_ble_num_bufs(c.bufs);
    std::vector<tL2C_LCB *> links;
    for (size_t i = 0; i < c.high.size(); i++) {
      BD_ADDR a;
      Addr(a, uint8_t(0x50 + i));
      links.push_back(l2cu_allocate_lcb(a, FALSE, BT_TRANSPORT_LE));
      links.back()->acl_priority = c.high[i] ? L2CAP_PRIORITY_HIGH : 0;
    }
    l2c_ble_link_adjust_allocation();
    for (size_t i = 0; i < links.size(); i++)
      EXPECT_EQ(c.quotas[i], links[i]->link_xmit_quota) << c.bufs << " link " << i;
    EXPECT_EQ(c.rr, l2cb.ble_round_robin_quota) << c.bufs;
    for (auto *l : links)
      l2cu_release_lcb(l);
  }
}

/* Number of Completed Packets gives back at most what a link has in the controller: whatever
 * count the controller reports, or for whichever handle, the windows never pass the buffer
 * counts and never wrap. */
TEST_F(L2capLeTest, CompletedPacketsCreditOnlyWhatIsOutstanding) {
  tL2C_LCB *br = LinkUp();
  tL2C_LCB *le = LeLink(HCI_ROLE_MASTER);
  auto nocp = [](uint16_t handle, uint16_t count) {
    HciEvent(0x13,
             {0x01, uint8_t(handle), uint8_t(handle >> 8), uint8_t(count), uint8_t(count >> 8)});
  };
  nocp(kHandle, br->sent_not_acked); /* what the link set-up sent */
  nocp(0x0040, le->sent_not_acked);
  ASSERT_EQ(8, l2cb.controller_xmit_window);
  ASSERT_EQ(8, l2cb.controller_le_xmit_window);
  struct Case {
    const char *name;
    tL2C_LCB *link;
    uint16_t handle;
    int sends;
    uint16_t count;
  } cases[] = {
      {"BR/EDR link with nothing outstanding", br, kHandle, 0, 0xFFFF},
      {"BR/EDR link, three sent, five completed", br, kHandle, 3, 5},
      {"a handle never connected", nullptr, 0x0E55, 0, 5},
      {"LE link with nothing outstanding", le, 0x0040, 0, 0xFFFF},
      {"LE link, two sent, three completed", le, 0x0040, 2, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.sends; i++) {
      BT_HDR *p = Sdu(20);
      p->offset = 0;
      l2c_link_send_to_lower(c.link, p);
    }
    TakeOut();
    uint16_t out = c.link != nullptr ? c.link->sent_not_acked : 0;
    EXPECT_EQ(c.sends, out);
    nocp(c.handle, c.count);
    EXPECT_EQ(8, l2cb.controller_xmit_window);
    EXPECT_EQ(8, l2cb.controller_le_xmit_window);
    if (c.link != nullptr) {
      EXPECT_EQ(0, c.link->sent_not_acked);
    }
  }
  /* A link that goes gives its packets' buffers back once, whatever the controller reports
   * for its handle afterwards. */
  for (int i = 0; i < 2; i++) {
    BT_HDR *p = Sdu(20);
    p->offset = 0;
    l2c_link_send_to_lower(br, p);
  }
  TakeOut();
  ASSERT_EQ(6, l2cb.controller_xmit_window);
  HciEvent(0x05, {0x00, uint8_t(kHandle), 0x00, 0x13});
  EXPECT_EQ(nullptr, l2cu_find_lcb_by_handle(kHandle));
  EXPECT_EQ(8, l2cb.controller_xmit_window);
  nocp(kHandle, 2);
  EXPECT_EQ(8, l2cb.controller_xmit_window);
}

TEST_F(L2capLeTest, DataLengthFollowsTheLargestFixedChannelPayload) {
  tL2C_LCB *p = LeLink(HCI_ROLE_MASTER);
  /* Both sides can change the data length. */
  btm_cb.devcb.local_le_features[0] |= 0x20;
  btm_bda_to_acl(bda_, BT_TRANSPORT_LE)->peer_le_features[0] |= 0x20;
  struct {
    uint16_t mtu;
    uint16_t chnl;
    uint16_t link;
  } cases[] = {{517, 251, 251}, {23, 23, 27}};
  for (auto &c : cases) {
    l2cble_set_fix_chnl_tx_data_len(bda_, L2CAP_ATT_CID, c.mtu);
    EXPECT_EQ(c.chnl, p->p_fixed_ccbs[0]->tx_data_len);
    bool asked = false;
    for (auto &cmd : TakeOut().cmds)
      if (cmd.first == 0x2022) {
        asked = true;
        EXPECT_EQ(c.link, cmd.second[2] | cmd.second[3] << 8) << c.mtu;
      }
    EXPECT_TRUE(asked) << c.mtu;
    l2cble_process_data_length_change_evt(0x0040, c.link, 27);
    EXPECT_EQ(c.link, p->tx_data_len);
  }
  l2cble_process_data_length_change_evt(0x0040, 0, 27);
  EXPECT_EQ(27, p->tx_data_len);
}

TEST_F(L2capLeTest, DirectConnectionStartsAndCancelNeedsTheSamePeer) {
  BD_ADDR a, other;
  Addr(a, 0x60);
  Addr(other, 0x61);
  btm_cb.ble_ctr_cb.scan_int = 0xFFFF;
  btm_cb.ble_ctr_cb.scan_win = 0xFFFF;
  tL2C_LCB *p_lcb = l2cu_allocate_lcb(a, FALSE, BT_TRANSPORT_LE);
  ASSERT_TRUE(l2cble_create_conn(p_lcb));
  Out o = TakeOut();
  ASSERT_EQ(1u, o.cmds.size());
  EXPECT_EQ(0x200D, o.cmds[0].first);
  /* Scan 96/48, peer address, own type 0, interval 24..40, latency 0, timeout 700. */
  Bytes expect = U16s({96, 48}) + Bytes{0x00, 0x00} + Bytes{a[5], a[4], a[3], a[2], a[1], a[0]} +
                 Bytes{0x00} + U16s({24, 40, 0, 700, 0, 0});
  EXPECT_EQ(expect, o.cmds[0].second);
  EXPECT_EQ(LST_CONNECTING, p_lcb->link_state);
  EXPECT_TRUE(l2cb.is_ble_connecting);

  /* A second one waits in the device manager's queue. */
  tL2C_LCB *p_second = l2cu_allocate_lcb(other, FALSE, BT_TRANSPORT_LE);
  EXPECT_TRUE(l2cble_create_conn(p_second));
  EXPECT_TRUE(TakeOut().cmds.empty());
  EXPECT_EQ(1, btm_cb.ble_ctr_cb.conn_pending_q.count);
  while (!GKI_IS_QUEUE_EMPTY(&btm_cb.ble_ctr_cb.conn_pending_q))
    GKI_freebuf(GKI_dequeue(&btm_cb.ble_ctr_cb.conn_pending_q));
  l2cu_release_lcb(p_second);

  EXPECT_FALSE(L2CA_CancelBleConnectReq(other));
  EXPECT_TRUE(TakeOut().cmds.empty());
  EXPECT_TRUE(L2CA_CancelBleConnectReq(a));
  o = TakeOut();
  ASSERT_EQ(1u, o.cmds.size());
  EXPECT_EQ(0x200E, o.cmds[0].first);
  EXPECT_EQ(nullptr, l2cu_find_lcb_by_bd_addr(a, BT_TRANSPORT_LE));
  EXPECT_EQ(BTM_BLE_CONN_CANCEL, btm_ble_get_conn_st());
  btm_ble_set_conn_st(BTM_BLE_CONN_IDLE);
  EXPECT_FALSE(L2CA_CancelBleConnectReq(a)); /* nothing pending */
}

/* A direct connection to a peer out of range while another peer's link goes down: the link
 * timer still cancels the attempt, the controller's answer to the cancel frees the initiator,
 * and the next direct connection goes out. */
TEST_F(L2capLeTest, DirectConnectionTimeoutCancelsAfterAnotherLinkWentDown) {
  btm_cb.ble_ctr_cb.scan_int = 0xFFFF;
  btm_cb.ble_ctr_cb.scan_win = 0xFFFF;
  LinkUp();
  BD_ADDR a, next;
  Addr(a, 0x60);
  Addr(next, 0x61);
  tL2C_LCB *p_lcb = l2cu_allocate_lcb(a, FALSE, BT_TRANSPORT_LE);
  ASSERT_TRUE(l2cble_create_conn(p_lcb));
  EXPECT_EQ(0x200D, TakeOut().cmds.at(0).first);
  HciEvent(0x05, {0x00, uint8_t(kHandle), 0x00, 0x13});
  TakeOut();
  ASSERT_EQ(BTM_BLE_DIR_CONN, btm_ble_get_conn_st());

  l2c_process_timeout(&p_lcb->timer_entry);
  Out o = TakeOut();
  ASSERT_EQ(1u, o.cmds.size());
  EXPECT_EQ(0x200E, o.cmds[0].first);
  EXPECT_EQ(nullptr, l2cu_find_lcb_by_bd_addr(a, BT_TRANSPORT_LE));
  /* The controller ends the attempt with Unknown Connection Identifier. */
  HciEvent(0x3E, Bytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x00, a[5], a[4], a[3], a[2], a[1], a[0]} +
                     U16s({0, 0, 0}) + Bytes{0x00});
  EXPECT_EQ(BTM_BLE_CONN_IDLE, btm_ble_get_conn_st());
  ASSERT_TRUE(l2cble_create_conn(l2cu_allocate_lcb(next, FALSE, BT_TRANSPORT_LE)));
  o = TakeOut();
  ASSERT_EQ(1u, o.cmds.size());
  EXPECT_EQ(0x200D, o.cmds[0].first);
}

/* A master Connection Complete for a peer that already has its link (the duplicate is refused)
 * still ends the controller's initiating: the initiator is free for the next connection. */
TEST_F(L2capLeTest, MasterConnectionForALinkedPeerFreesTheInitiator) {
  btm_cb.ble_ctr_cb.scan_int = 0xFFFF;
  btm_cb.ble_ctr_cb.scan_win = 0xFFFF;
  tL2C_LCB *p = LeLink(HCI_ROLE_MASTER);
  BD_ADDR b;
  Addr(b, 0x62);
  ASSERT_TRUE(l2cble_create_conn(l2cu_allocate_lcb(b, FALSE, BT_TRANSPORT_LE)));
  TakeOut();
  ASSERT_EQ(BTM_BLE_DIR_CONN, btm_ble_get_conn_st());
  HciEvent(0x3E, Bytes{0x01, 0x00, 0x42, 0x00, 0x00, 0x00} +
                     Bytes{bda_[5], bda_[4], bda_[3], bda_[2], bda_[1], bda_[0]} +
                     U16s({24, 0, 700}) + Bytes{0x00});
  EXPECT_EQ(BTM_BLE_CONN_IDLE, btm_ble_get_conn_st());
  EXPECT_EQ(p, l2cu_find_lcb_by_bd_addr(bda_, BT_TRANSPORT_LE));
  EXPECT_EQ(0x0040, p->handle);
}

/* ---------------------------------------------------------------- fixed channels */

std::vector<uint16_t> g_fixed_rx; /* the fixed channel of each PDU delivered */
template <uint16_t kCid>
void FixedDataOn(BD_ADDR, BT_HDR *p) {
  g_fixed_rx.push_back(kCid);
  GKI_freebuf(p);
}

/* The attribute and security channels registered as the daemon's start-up does, and the
 * classic security channel beside them. */
class L2capFixedTest : public L2capLeTest {
 protected:
  void SetUp() override {
    L2capLeTest::SetUp();
    Register(L2CAP_ATT_CID, FixedDataOn<L2CAP_ATT_CID>);
    Register(L2CAP_SMP_CID, FixedDataOn<L2CAP_SMP_CID>);
    Register(L2CAP_SMP_BR_CID, FixedDataOn<L2CAP_SMP_BR_CID>);
    g_fixed_rx.clear();
    g_fixed_conn.clear();
  }
  static void Register(uint16_t cid, tL2CA_FIXED_DATA_CB *p_data) {
    tL2CAP_FIXED_CHNL_REG reg = {};
    reg.pL2CA_FixedConn_Cb = FixedConn;
    reg.pL2CA_FixedData_Cb = p_data;
    ASSERT_TRUE(L2CA_RegisterFixedChannel(cid, &reg));
  }
  static int ChannelsInUse() {
    int n = 0;
    for (auto &c : l2cb.ccb_pool)
      n += c.in_use ? 1 : 0;
    return n;
  }
};

TEST_F(L2capFixedTest, FixedChannelsOpenOnlyOnTheirOwnTransport) {
  tL2C_LCB *p_lcb = LinkUp();
  ASSERT_TRUE(p_lcb->timer_entry.in_use); /* the wait for a first channel */
  Rx(L2CAP_ATT_CID, {0x0A, 0x01, 0x00});
  Rx(L2CAP_SMP_CID, {0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07});
  EXPECT_TRUE(g_fixed_rx.empty());
  EXPECT_EQ(nullptr, p_lcb->p_fixed_ccbs[0]);
  EXPECT_EQ(nullptr, p_lcb->p_fixed_ccbs[2]);
  EXPECT_EQ(0, ChannelsInUse());
  EXPECT_TRUE(p_lcb->timer_entry.in_use);
  Rx(L2CAP_SMP_BR_CID, {0x01});
  tL2C_LCB *p_le = LeLink(HCI_ROLE_SLAVE);
  Rx(L2CAP_ATT_CID, {0x0A, 0x01, 0x00}, 0x0040);
  Rx(L2CAP_SMP_BR_CID, {0x01}, 0x0040);
  EXPECT_EQ((std::vector<uint16_t>{L2CAP_SMP_BR_CID, L2CAP_ATT_CID}), g_fixed_rx);
  EXPECT_EQ(nullptr, p_le->p_fixed_ccbs[3]);

  /* A fixed block released leaves no pointer behind: the next PDU gets a block in use. */
  ASSERT_NE(nullptr, p_le->p_fixed_ccbs[0]);
  l2cu_release_ccb(p_le->p_fixed_ccbs[0]);
  EXPECT_EQ(nullptr, p_le->p_fixed_ccbs[0]);
  Rx(L2CAP_ATT_CID, {0x0A, 0x01, 0x00}, 0x0040);
  ASSERT_NE(nullptr, p_le->p_fixed_ccbs[0]);
  EXPECT_TRUE(p_le->p_fixed_ccbs[0]->in_use);
  EXPECT_EQ(3u, g_fixed_rx.size());
}

/* A busy LE link: our answer to the peer's parameter request waits for a buffer (another LE
 * link took most of them while it was alone) and the link timer runs 2 s. The timer only retries
 * the sending, and a link whose attribute channel is held is not idle: whether the answer goes
 * out before the timer fires or the timer fires first, the link stays up and the answer is
 * sent. */
TEST_F(L2capFixedTest, SendRetryTimerNeverTakesABusyLeLinkDown) {
  auto send = [](tL2C_LCB *p_lcb, int n) {
    for (int i = 0; i < n; i++) {
      BT_HDR *p_buf = Sdu(20);
      p_buf->offset = 0;
      l2c_link_send_to_lower(p_lcb, p_buf);
    }
  };
  for (bool timer_first : {false, true}) {
    SCOPED_TRACE(timer_first ? "timer first" : "answer first");
    send(LeLink(HCI_ROLE_MASTER, 0x32, 0x0041), 6);
    tL2C_LCB *p_a = LeLink(HCI_ROLE_MASTER, 0x31, 0x0040);
    ASSERT_TRUE(L2CA_SetFixedChannelTout(bda_, L2CAP_ATT_CID, 0xFFFF)); /* held, as GATT does */
    send(p_a, 2);
    TakeOut();
    g_fixed_conn.clear();
    ASSERT_EQ(0, l2cb.controller_le_xmit_window);

    Rx(5, Cmd(0x12, 0x21, U16s({24, 40, 0, 700})), 0x0040);
    EXPECT_TRUE(LeSigs(TakeOut()).empty());
    ASSERT_TRUE(p_a->timer_entry.in_use);
    EXPECT_EQ(2u, btu_remaining_time(&p_a->timer_entry));
    auto a_done = [] { HciEvent(0x13, {0x01, 0x40, 0x00, 0x02, 0x00}); };
    std::vector<Bytes> answers;
    if (timer_first) {
      l2c_process_timeout(&p_a->timer_entry); /* still no buffer: another try later */
      EXPECT_TRUE(TakeOut().acl.empty());
      EXPECT_TRUE(p_a->timer_entry.in_use);
      a_done();
      answers = LeSigs(TakeOut());
    } else {
      a_done();
      answers = LeSigs(TakeOut());
      if (p_a->timer_entry.in_use)
        l2c_process_timeout(&p_a->timer_entry);
    }
    EXPECT_EQ((std::vector<Bytes>{Bytes{0x13, 0x21, 0x02, 0x00, 0x00, 0x00}}), answers);
    for (auto &c : TakeOut().cmds)
      EXPECT_NE(0x0406, c.first);
    EXPECT_EQ(LST_CONNECTED, p_a->link_state);
    EXPECT_TRUE(g_fixed_conn.empty());
    TearDown();
    SetUp();
  }
}

/* Commands naming a fixed channel, or a fixed channel's block by a dynamic CID, touch no
 * fixed channel; a second link's channels outlive the first link whatever was sent on it. */
TEST_F(L2capFixedTest, SignallingAddressesDynamicChannelsOnly) {
  using Make = std::function<Bytes(uint16_t alias)>;
  struct Case {
    const char *name;
    uint16_t cid; /* the fixed channel that received a PDU first */
    Make cmd;
    Make answer; /* empty: none */
  } cases[] = {
      {"Command Reject naming 4/4", L2CAP_ATT_CID,
       [](uint16_t) {
         return Cmd(0x01, 0x30, {0x02, 0x00, 0x04, 0x00, 0x04, 0x00});
       },
       [](uint16_t) { return Bytes{}; }},
      {"Disconnection Request naming 4", L2CAP_ATT_CID,
       [](uint16_t) {
         return Cmd(0x06, 0x31, {0x04, 0x00, 0x04, 0x00});
       },
       [](uint16_t) {
         return Cmd(0x01, 0x31, {0x02, 0x00, 0x04, 0x00, 0x04, 0x00});
       }},
      {"Command Reject naming 7/7", L2CAP_SMP_BR_CID,
       [](uint16_t) {
         return Cmd(0x01, 0x32, {0x02, 0x00, 0x07, 0x00, 0x07, 0x00});
       },
       [](uint16_t) { return Bytes{}; }},
      {"Disconnection Request naming 7", L2CAP_SMP_BR_CID,
       [](uint16_t) {
         return Cmd(0x06, 0x33, {0x07, 0x00, 0x07, 0x00});
       },
       [](uint16_t) {
         return Cmd(0x01, 0x33, {0x02, 0x00, 0x07, 0x00, 0x07, 0x00});
       }},
      {"Disconnection Request naming the block of 7 by its place", L2CAP_SMP_BR_CID,
       [](uint16_t alias) {
         return Cmd(0x06, 0x34, {uint8_t(alias), uint8_t(alias >> 8), 0x07, 0x00});
       },
       [](uint16_t alias) {
         return Cmd(0x07, 0x34, {uint8_t(alias), uint8_t(alias >> 8), 0x07, 0x00});
       }},
      {"Configuration Request naming the block of 7 by its place", L2CAP_SMP_BR_CID,
       [](uint16_t alias) {
         return Cmd(0x04, 0x35, {uint8_t(alias), uint8_t(alias >> 8), 0x00, 0x00});
       },
       [](uint16_t alias) {
         return Cmd(0x01, 0x35, {0x02, 0x00, uint8_t(alias), uint8_t(alias >> 8), 0x00, 0x00});
       }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    tL2C_LCB *p_a = LinkUp();
    const int idx = c.cid - L2CAP_FIRST_FIXED_CHNL;
    Rx(c.cid, {0x01});
    tL2C_CCB *p_fixed = p_a->p_fixed_ccbs[idx];
    const uint16_t alias =
        p_fixed != nullptr ? uint16_t(L2CAP_BASE_APPL_CID + (p_fixed - l2cb.ccb_pool)) : 0x0040;
    TakeOut();
    Rx(1, c.cmd(alias));
    Bytes answer = c.answer(alias);
    EXPECT_EQ(answer.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{answer}, Sigs(TakeOut()));
    /* A disconnection the channel waits on ends with its timer. */
    if (p_fixed != nullptr && p_fixed->in_use && p_fixed->timer_entry.in_use)
      l2c_process_timeout(&p_fixed->timer_entry);
    tL2C_CCB *p_now = p_a->p_fixed_ccbs[idx];
    EXPECT_TRUE(p_now == nullptr || (p_now->in_use && p_now->local_cid == c.cid));

    tL2C_LCB *p_b = LinkUp(0x38, 2, 0x0022);
    std::vector<tL2C_CCB *> others;
    while (tL2C_CCB *p = l2cu_allocate_ccb(p_b, 0))
      others.push_back(p);
    HciEvent(0x05, {0x00, uint8_t(kHandle), 0x00, 0x13});
    EXPECT_FALSE(p_a->in_use);
    for (tL2C_CCB *p : others) {
      EXPECT_TRUE(p->in_use);
      EXPECT_EQ(p, l2cu_find_ccb_by_cid(p_b, p->local_cid));
    }
    TearDown();
    SetUp();
  }
}

/* ---------------------------------------------------------------- connectionless data */

std::vector<std::pair<uint8_t, uint32_t>> g_ucd_discover;
std::vector<Bytes> g_ucd_rx;
void UcdDiscover(BD_ADDR, UINT8 type, UINT32 data) {
  g_ucd_discover.push_back({type, data});
}
void UcdData(BD_ADDR, BT_HDR *p) {
  g_ucd_rx.push_back(
      Bytes((uint8_t *)(p + 1) + p->offset, (uint8_t *)(p + 1) + p->offset + p->len));
  GKI_freebuf(p);
}

class L2capUcdTest : public L2capTest {
 protected:
  void SetUp() override {
    L2capTest::SetUp();
    g_ucd_discover.clear();
    g_ucd_rx.clear();
    tL2CAP_UCD_CB_INFO cb = {UcdDiscover, UcdData, nullptr};
    ASSERT_TRUE(L2CA_UcdRegister(0x1003, &cb));
    lcb_ = LinkUp(0x238); /* the peer receives connectionless data */
  }
  tL2C_CCB *Ucd() {
    for (tL2C_CCB *p = lcb_->ccb_queue.p_first_ccb; p != nullptr; p = p->p_next_ccb)
      if (p->local_cid == 2)
        return p;
    return nullptr;
  }
  /* The connectionless packets sent: PSM and payload. */
  static std::vector<Bytes> Sent(const Out &o) {
    std::vector<Bytes> out;
    for (auto &a : o.acl)
      if (a.size() >= 8 && (a[6] | a[7] << 8) == 2)
        out.push_back(Bytes(a.begin() + 8, a.end()));
    return out;
  }
  tL2C_LCB *lcb_ = nullptr;
};

TEST_F(L2capUcdTest, PayloadIsLimitedByThePeersConnectionlessMtu) {
  struct {
    uint16_t mtu;
    uint16_t len;
    uint16_t result;
  } cases[] = {{50, 48, L2CAP_DW_SUCCESS}, {50, 49, L2CAP_DW_FAILED}, {0, 600, L2CAP_DW_SUCCESS}};
  for (auto &c : cases) {
    lcb_->ucd_mtu = c.mtu;
    EXPECT_EQ(c.result, L2CA_UcdDataWrite(0x1003, lcb_->remote_bd_addr, Sdu(c.len, 0x5A), 0))
        << c.len;
    auto sent = Sent(TakeOut());
    if (c.result == L2CAP_DW_SUCCESS) {
      ASSERT_EQ(1u, sent.size()) << c.len;
      Bytes expect{0x03, 0x10};
      expect.insert(expect.end(), c.len, 0x5A);
      EXPECT_EQ(expect, sent[0]);
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
  EXPECT_EQ(L2CAP_DW_FAILED, L2CA_UcdDataWrite(0x1005, lcb_->remote_bd_addr, Sdu(4), 0));
}

TEST_F(L2capUcdTest, EachPacketWaitsForItsOwnSecurityCheck) {
  ASSERT_EQ(L2CAP_DW_SUCCESS, L2CA_UcdDataWrite(0x1003, lcb_->remote_bd_addr, Sdu(3, 1), 0));
  TakeOut();
  tL2C_CCB *p = Ucd();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(20000u, GKI_get_remaining_ticks(&btu_cb.timer_queue, &p->timer_entry));

  /* A check is under way: two more writes wait. Its end sends one and asks for the next
   * check from a timer of 0 s. */
  p->chnl_state = CST_ORIG_W4_SEC_COMP;
  L2CA_UcdDataWrite(0x1003, lcb_->remote_bd_addr, Sdu(3, 2), 0);
  L2CA_UcdDataWrite(0x1003, lcb_->remote_bd_addr, Sdu(3, 3), 0);
  EXPECT_TRUE(Sent(TakeOut()).empty());
  l2c_link_sec_comp(lcb_->remote_bd_addr, BT_TRANSPORT_BR_EDR, p, BTM_SUCCESS);
  auto sent = Sent(TakeOut());
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ((Bytes{0x03, 0x10, 2, 2, 2}), sent[0]);
  EXPECT_EQ(0u, GKI_get_remaining_ticks(&btu_cb.timer_queue, &p->timer_entry));
  EXPECT_TRUE(p->timer_entry.in_use);
  l2c_process_timeout(&p->timer_entry);
  sent = Sent(TakeOut());
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ((Bytes{0x03, 0x10, 3, 3, 3}), sent[0]);

  /* A refused packet is dropped. */
  p->chnl_state = CST_ORIG_W4_SEC_COMP;
  L2CA_UcdDataWrite(0x1003, lcb_->remote_bd_addr, Sdu(3, 4), 0);
  l2c_link_sec_comp(lcb_->remote_bd_addr, BT_TRANSPORT_BR_EDR, p, BTM_ERR_PROCESSING);
  EXPECT_TRUE(Sent(TakeOut()).empty());
  EXPECT_EQ(0, lcb_->ucd_out_sec_pending_q.count);

  /* Idle with nothing queued: the channel goes. */
  l2c_process_timeout(&p->timer_entry);
  EXPECT_EQ(nullptr, Ucd());
}

TEST_F(L2capUcdTest, ReceivedPacketsGoToTheirPsmAndTheWaitingQueueIsBounded) {
  Rx(2, {0x03, 0x10, 7, 8});
  Rx(2, {0x05, 0x10, 9}); /* no connectionless registration: freed */
  Rx(2, {0x03});          /* no PSM */
  ASSERT_EQ(1u, g_ucd_rx.size());
  EXPECT_EQ((Bytes{7, 8}), g_ucd_rx[0]);

  tL2C_CCB *p = Ucd();
  ASSERT_NE(nullptr, p);
  p->buff_quota = 3;
  p->chnl_state = CST_TERM_W4_SEC_COMP; /* a check under way */
  for (int i = 0; i < 6; i++)
    Rx(2, {0x03, 0x10, uint8_t(i)});
  EXPECT_EQ(3, lcb_->ucd_in_sec_pending_q.count);
  l2c_link_sec_comp(lcb_->remote_bd_addr, BT_TRANSPORT_BR_EDR, p, BTM_SUCCESS);
  l2c_process_timeout(&p->timer_entry);
  l2c_process_timeout(&p->timer_entry);
  ASSERT_EQ(4u, g_ucd_rx.size());
  EXPECT_EQ(Bytes{2}, g_ucd_rx[3]);
}

TEST_F(L2capUcdTest, DeregisteringTheLastPsmReleasesTheChannels) {
  tL2CAP_APPL_INFO a = Appl(true);
  ASSERT_EQ(0x0011, L2CA_Register(0x0011, &a));
  tL2CAP_UCD_CB_INFO cb = {UcdDiscover, UcdData, nullptr};
  ASSERT_TRUE(L2CA_UcdRegister(0x0011, &cb));
  Rx(2, {0x03, 0x10, 1});
  ASSERT_NE(nullptr, Ucd());
  EXPECT_TRUE(L2CA_UcdDeregister(0x0011));
  EXPECT_NE(nullptr, Ucd());
  EXPECT_TRUE(L2CA_UcdDeregister(0x1003));
  EXPECT_EQ(nullptr, Ucd());
  EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0));
  EXPECT_FALSE(L2CA_UcdDeregister(0x0777));
}

TEST_F(L2capUcdTest, DiscoveryOnALinkThatKnowsBothAnswersAtOnce) {
  lcb_->info_rx_bits |= 0x06;
  lcb_->ucd_mtu = 0x0100;
  EXPECT_TRUE(L2CA_UcdDiscover(0x1003, lcb_->remote_bd_addr, 0x03));
  EXPECT_TRUE(L2CA_UcdDiscover(0x1003, lcb_->remote_bd_addr, 0x03));
  using D = std::pair<uint8_t, uint32_t>;
  EXPECT_EQ((std::vector<D>{{1, 0x200}, {2, 0x100}, {1, 0x200}, {2, 0x100}}), g_ucd_discover);
  EXPECT_TRUE(Sigs(TakeOut()).empty());

  /* A peer without connectionless reception: data 0 and the channel goes. */
  g_ucd_discover.clear();
  lcb_->peer_ext_fea &= ~0x200u;
  EXPECT_TRUE(L2CA_UcdDiscover(0x1003, lcb_->remote_bd_addr, 0x01));
  EXPECT_EQ((std::vector<D>{{1, 0}}), g_ucd_discover);
  EXPECT_EQ(nullptr, Ucd());
  EXPECT_FALSE(L2CA_UcdDiscover(0x1005, lcb_->remote_bd_addr, 0x01));
}

}  // namespace
