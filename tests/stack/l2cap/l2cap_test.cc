// L2CAP driven through its entry points with the single-threaded task service: link events
// and received ACL packets go in, the commands and ACL packets handed to the transport are
// read back from its mailbox, timers are expired by calling the expiry handler, and a fake
// upper protocol records every callback.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

namespace {

using Bytes = std::vector<uint8_t>;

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

/* ---- the transport side ---- */
struct Out {
  std::vector<std::pair<uint16_t, Bytes>> cmds; /* opcode, parameters */
  std::vector<Bytes> acl;                       /* HCI ACL packets (header included) */
  std::vector<uint16_t> segs;                   /* layer_specific of each ACL buffer */
};

Out TakeOut() {
  Out o;
  while (BT_HDR *p = zivo::fake::ReadMbox(HCISU_TASK, TASK_MBOX_2)) {
    const uint8_t *d = (const uint8_t *)(p + 1) + p->offset;
    if (p->event == BT_EVT_TO_LM_HCI_CMD) {
      if (p->len >= 3)
        o.cmds.push_back({uint16_t(d[0] | d[1] << 8), Bytes(d + 3, d + p->len)});
    } else {
      o.acl.push_back(Bytes(d, d + p->len));
      o.segs.push_back(p->layer_specific);
    }
    GKI_freebuf(p);
  }
  return o;
}

/* The signalling commands in the ACL packets, as `code id len data`. */
std::vector<Bytes> Sigs(const Out &o) {
  std::vector<Bytes> out;
  for (auto &a : o.acl) {
    if (a.size() < 8 || (a[6] | a[7] << 8) != 1)
      continue;
    size_t pos = 8;
    while (pos + 4 <= a.size()) {
      size_t len = a[pos + 2] | a[pos + 3] << 8;
      out.push_back(Bytes(a.begin() + pos, a.begin() + std::min(a.size(), pos + 4 + len)));
      pos += 4 + len;
    }
  }
  return out;
}

Bytes Cmd(uint8_t code, uint8_t id, const Bytes &data) {
  Bytes b{code, id, uint8_t(data.size()), uint8_t(data.size() >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

const uint16_t kHandle = 0x0021;

/* One received ACL packet: HCI header, L2CAP header, payload. */
void Rx(uint16_t cid, const Bytes &payload, uint16_t handle = kHandle) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  ASSERT_NE(nullptr, p);
  p->offset = 0;
  p->layer_specific = 0;
  uint8_t *d = (uint8_t *)(p + 1);
  uint16_t l2 = uint16_t(payload.size()), hci = uint16_t(l2 + 4);
  uint8_t hdr[8] = {uint8_t(handle), uint8_t((handle >> 8) | 0x20),
                    uint8_t(hci),    uint8_t(hci >> 8),
                    uint8_t(l2),     uint8_t(l2 >> 8),
                    uint8_t(cid),    uint8_t(cid >> 8)};
  memcpy(d, hdr, 8);
  memcpy(d + 8, payload.data(), payload.size());
  p->len = uint16_t(8 + payload.size());
  l2c_rcv_acl_data(p);
}

/* One HCI event from the controller, handed to the stack task as the transport does. */
void HciEvent(uint8_t code, const Bytes &params) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(uint16_t(sizeof(BT_HDR) + 2 + params.size()));
  ASSERT_NE(nullptr, p);
  uint8_t *d = (uint8_t *)(p + 1);
  d[0] = code;
  d[1] = uint8_t(params.size());
  memcpy(d + 2, params.data(), params.size());
  p->event = BT_EVT_TO_BTU_HCI_EVT;
  p->offset = 0;
  p->len = uint16_t(2 + params.size());
  p->layer_specific = 0;
  btu_hcif_process_event(0, p);
  GKI_freebuf(p);
}

/* The controller's answer to the link's read of the peer's features: a peer without simple
 * pairing, so the security manager knows which procedure applies to it. */
void PeerFeatures(uint16_t handle) {
  HciEvent(0x0B, {0x00, uint8_t(handle), uint8_t(handle >> 8), 0, 0, 0, 0, 0, 0, 0, 0});
}

BT_HDR *Sdu(size_t len, uint8_t fill = 0xA5) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  p->offset = L2CAP_MIN_OFFSET;
  p->len = uint16_t(len);
  p->layer_specific = 0;
  p->event = 0;
  memset((uint8_t *)(p + 1) + p->offset, fill, len);
  return p;
}

class L2capTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    zivo::fake::SetCurrentTask(BTU_TASK);
    ZEM_Init();
    btu_cb.hci_cmd_cb[0].cmd_window = 250;
    btu_cb.hcit_acl_data_size = 1021;
    btu_cb.hcit_acl_pkt_size = 1025;
    memset(&btm_cb, 0, sizeof(btm_cb));
    btm_acl_init();
    btm_sec_init(4);
    btm_sco_init();
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    l2c_init();
    l2c_link_processs_num_bufs(8);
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
  void TearDown() override {
    TakeOut();
    for (auto &l : l2cb.lcb_pool)
      if (l.in_use)
        l2cu_release_lcb(&l);
    TakeOut();
    while (!GKI_IS_QUEUE_EMPTY(&l2cb.rcv_hold_q))
      GKI_freebuf(GKI_dequeue(&l2cb.rcv_hold_q));
    btu_hcif_flush_cmd_queue(); /* the copies of commands awaiting their answers */
    EXPECT_EQ(0, zivo::fake::Outstanding());
    zivo::fake::Reset();
  }
  static void Addr(BD_ADDR a, uint8_t last = 1) {
    const BD_ADDR base = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x00};
    memcpy(a, base, 6);
    a[5] = last;
  }
  /* An incoming link, up, with the information exchange done (peer features `fea`). The
   * controller has answered the read of the peer's features and the peer's name has been read,
   * as the security manager needs both before it grants a channel. */
  tL2C_LCB *LinkUp(uint32_t fea = 0x38, uint8_t last = 1, uint16_t handle = kHandle) {
    BD_ADDR a;
    Addr(a, last);
    EXPECT_TRUE(l2c_link_hci_conn_req(a));
    l2c_link_hci_conn_comp(0, handle, a);
    PeerFeatures(handle);
    PeerName(a);
    tL2C_LCB *p_lcb = l2cu_find_lcb_by_handle(handle);
    Out o = TakeOut();
    auto s = Sigs(o);
    EXPECT_FALSE(s.empty());
    Rx(1,
       Cmd(0x0B, s.empty() ? 0 : s.back()[1],
           {0x02, 0x00, 0x00, 0x00, uint8_t(fea), uint8_t(fea >> 8), 0, 0}),
       handle);
    TakeOut();
    return p_lcb;
  }
  /* The peer's name read over its link: the Remote Name Request and the peer's answer. */
  static void PeerName(const BD_ADDR a) {
    EXPECT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName((UINT8 *)a, nullptr, BT_TRANSPORT_BR_EDR));
    Bytes ev = {0x00, a[5], a[4], a[3], a[2], a[1], a[0]};
    Bytes name(248, 0);
    memcpy(name.data(), "Peer", 4);
    ev.insert(ev.end(), name.begin(), name.end());
    HciEvent(0x07, ev);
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
  TakeOut();
  L2CA_Deregister(0x1003);
  auto s = Sigs(TakeOut());
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ(0x06, s[0][0]);
  EXPECT_EQ(0x06, s[1][0]);
  EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0x1003));
  /* The answers reach no callback of the released registration. */
  g_ev.clear();
  Rx(1, Cmd(0x07, s[0][1], {0x70, 0x00, uint8_t(c1), 0x00}));
  Rx(1, Cmd(0x07, s[1][1], {0x71, 0x00, uint8_t(c2), 0x00}));
  EXPECT_EQ("", Events());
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

}  // namespace
