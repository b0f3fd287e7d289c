// BNEP, PAN and the PAN service on the single-threaded task service, with L2CAP's channel calls
// and the security check replaced at link level: the peer's packets go in through BNEP's L2CAP
// callbacks, what BNEP sends is read back, the one-second timers are driven by the test. Also
// the server's record decoder on queues of stream buffers.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "bnep_peer.h"
#include "bta/pan/bta_pan_ci.h"
#include "bta/pan/bta_pan_int.h"
#include "fake_gki.h"
#include "pan_fakes.h"
#include "pool_drain.h"
#include "server/pan/zivo_pan_util.h"
#include "stack/bnep/bnep_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_int.h"

using panfake::S;
namespace bn = zivo::test::bnep;
using Bytes = std::vector<uint8_t>;

namespace {

const BD_ADDR kUs = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
const bn::Addr kUsA = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
const bn::Addr kBcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bn::Addr PeerAddr(uint8_t n) {
  return {0x00, 0x1B, 0xDC, 0x0F, 0x00, n};
}

struct Evt {
  tBTA_PAN_EVT event;
  tBTA_PAN data;
};
std::vector<Evt> g_evts;
void Cback(tBTA_PAN_EVT event, tBTA_PAN *p) {
  Evt e{event, {}};
  if (p)
    e.data = *p;
  g_evts.push_back(e);
}

class PanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_evts.clear();
    panfake::StackUp(Cback);
    ASSERT_TRUE(Took(BTA_PAN_ENABLE_EVT));
  }
  void TearDown() override {
    panfake::StackDown();
    EXPECT_EQ(0, zivo::fake::Outstanding());
    zivo::fake::Reset();
  }

  static void Run() { panfake::Run(); }
  static void Seconds(int n) {
    for (int i = 0; i < n; i++)
      panfake::Second();
  }
  static std::optional<tBTA_PAN> Took(tBTA_PAN_EVT event) {
    for (auto it = g_evts.begin(); it != g_evts.end(); ++it)
      if (it->event == event) {
        tBTA_PAN d = it->data;
        g_evts.erase(it);
        return d;
      }
    return std::nullopt;
  }
  static void SetRole(tBTA_PAN_ROLE role) {
    tBTA_PAN_ROLE_INFO info[3] = {{"", 1, 0}, {"", 2, 0}, {"", 3, 0}};
    BTA_PanSetRole(role, &info[0], &info[1], &info[2]);
    Run();
    auto r = Took(BTA_PAN_SET_ROLE_EVT);
    ASSERT_TRUE(r);
    ASSERT_EQ(role, r->set_role.role);
  }

  static tL2CAP_APPL_INFO *Reg() { return panfake::Reg(); }
  static void PeerOpens(const bn::Addr &a, uint16_t cid) { panfake::PeerOpens(a.data(), cid); }
  static void Rx(uint16_t cid, const Bytes &b) { panfake::PeerSends(cid, b.data(), b.size()); }
  /* What BNEP wrote on a channel since the last call. */
  static std::vector<Bytes> Sent(uint16_t cid) {
    std::vector<Bytes> out;
    auto &w = S().writes;
    for (auto it = w.begin(); it != w.end();) {
      if (it->cid == cid) {
        out.push_back(it->data);
        it = w.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  /* A PANU peer connects to the local role `local` and is open; its link handle. */
  uint32_t Connect(uint8_t n, uint16_t cid, uint16_t local = bn::kNap,
                   uint16_t remote = bn::kPanu) {
    PeerOpens(PeerAddr(n), cid);
    Rx(cid, bn::SetupReq(local, remote));
    EXPECT_EQ(std::vector<Bytes>{bn::SetupRsp(0)}, Sent(cid));
    auto o = Took(BTA_PAN_OPEN_EVT);
    EXPECT_TRUE(o);
    EXPECT_EQ(0, o ? o->open.status : -1);
    return o ? o->open.handle : 0;
  }
};

// The setup exchange, answered by the role checks: each request on a fresh channel and the
// code the peer gets; size 3 and the roles the device does not offer are refused.
TEST_F(PanTest, SetupRequestsAreAnsweredByTheRoleChecks) {
  SetRole(BTA_PAN_ROLE_NAP);
  const uint8_t base[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  auto u128 = [&](uint16_t v, bool base_tail) {
    Bytes b = {0, 0, uint8_t(v >> 8), uint8_t(v)};
    for (int i = 0; i < 12; i++)
      b.push_back(base_tail ? base[i] : uint8_t(i));
    return b;
  };
  Bytes u128pair = u128(bn::kNap, true);
  Bytes panu128 = u128(bn::kPanu, true);
  u128pair.insert(u128pair.end(), panu128.begin(), panu128.end());
  Bytes bad128 = u128(bn::kNap, false);
  bad128.insert(bad128.end(), panu128.begin(), panu128.end());
  struct {
    Bytes setup;
    Bytes answer;
  } cases[] = {
      {bn::SetupReqRaw(3, Bytes(6, 0x11)), bn::SetupRsp(3)},
      {bn::SetupReq(bn::kPanu, bn::kNap), bn::SetupRsp(1)}, /* local PANU not offered */
      {bn::SetupReq(bn::kGn, bn::kPanu), bn::SetupRsp(1)},  /* local GN not offered */
      {bn::SetupReq(bn::kNap, bn::kNap), bn::SetupRsp(2)},  /* remote NAP to local NAP */
      {bn::SetupReq(0x1234, bn::kPanu), bn::SetupRsp(1)},
      {bn::SetupReqRaw(16, bad128), bn::SetupRsp(1)},
      {bn::SetupReqRaw(16, u128pair), bn::SetupRsp(0)},
  };
  uint16_t cid = 0x50;
  for (auto &k : cases) {
    PeerOpens(PeerAddr(uint8_t(cid)), cid);
    Rx(cid, k.setup);
    EXPECT_EQ(std::vector<Bytes>{k.answer}, Sent(cid)) << "cid " << cid;
    Reg()->pL2CA_DisconnectInd_Cb(cid, FALSE);
    Run();
    cid++;
  }
}

// While the security check of a setup request runs, a second request is ignored; the same
// roles asked again on the open connection are answered at once and the service hears nothing.
TEST_F(PanTest, SecondSetupDuringSecurityIgnoredSameRolesAgainAnsweredAtOnce) {
  SetRole(BTA_PAN_ROLE_NAP);
  S().hold_security = true;
  PeerOpens(PeerAddr(1), 0x40);
  Rx(0x40, bn::SetupReq(bn::kNap, bn::kPanu));
  Rx(0x40, bn::SetupReq(bn::kNap, bn::kPanu));
  EXPECT_TRUE(Sent(0x40).empty());
  /* A late result about another peer (for a connection this block served before) is not
   * this connection's. */
  bn::Addr other = PeerAddr(9);
  for (tBTM_STATUS r : {BTM_SUCCESS, BTM_FAILED_ON_SECURITY})
    S().sec_cb(other.data(), 0, S().sec_ref, r);
  Run();
  EXPECT_TRUE(Sent(0x40).empty());
  EXPECT_TRUE(g_evts.empty());
  panfake::FinishSecurity(BTM_SUCCESS);
  Run();
  EXPECT_EQ(std::vector<Bytes>{bn::SetupRsp(0)}, Sent(0x40));
  ASSERT_TRUE(Took(BTA_PAN_OPEN_EVT));
  S().hold_security = false;
  Rx(0x40, bn::SetupReq(bn::kNap, bn::kPanu));
  EXPECT_EQ(std::vector<Bytes>{bn::SetupRsp(0)}, Sent(0x40));
  EXPECT_TRUE(g_evts.empty());
}

// An outgoing connection whose setup request gets no answer: sent again three times 20 s
// apart, then the channel is closed and the open fails.
TEST_F(PanTest, UnansweredSetupIsSentThreeTimesMoreThenTheOpenFails) {
  SetRole(BTA_PAN_ROLE_PANU);
  bn::Addr a = PeerAddr(7);
  BD_ADDR bda;
  memcpy(bda, a.data(), 6);
  BTA_PanOpen(bda, BTA_PAN_ROLE_PANU, BTA_PAN_ROLE_NAP);
  Run();
  ASSERT_TRUE(Took(BTA_PAN_OPENING_EVT));
  ASSERT_EQ(1u, S().connect_reqs.size());
  uint16_t cid = S().next_cid - 1;
  Reg()->pL2CA_ConnectCfm_Cb(cid, L2CAP_CONN_OK);
  tL2CAP_CFG_INFO cfg = {};
  cfg.mtu_present = TRUE;
  cfg.mtu = 1691;
  Reg()->pL2CA_ConfigInd_Cb(cid, &cfg);
  tL2CAP_CFG_INFO ok = {};
  Reg()->pL2CA_ConfigCfm_Cb(cid, &ok);
  const Bytes req = bn::SetupReq(bn::kNap, bn::kPanu);
  EXPECT_EQ(std::vector<Bytes>{req}, Sent(cid));
  for (int i = 0; i < 3; i++) {
    Seconds(19);
    EXPECT_TRUE(Sent(cid).empty());
    Seconds(1);
    EXPECT_EQ(std::vector<Bytes>{req}, Sent(cid)) << "resend " << i + 1;
  }
  EXPECT_TRUE(S().disconnects.empty());
  Seconds(20);
  EXPECT_EQ(std::vector<uint16_t>{cid}, S().disconnects);
  auto o = Took(BTA_PAN_OPEN_EVT);
  ASSERT_TRUE(o);
  EXPECT_EQ(BTA_PAN_FAIL, o->open.status);
}

// Control messages on an open connection: the peer's filter sets and their answers, an
// unknown control type (alone and in an extension), and extension headers that run past the
// frame.
TEST_F(PanTest, ControlMessagesAndFilterSetsAreAnswered) {
  SetRole(BTA_PAN_ROLE_NAP);
  Connect(1, 0x40);
  Bytes raw42 = {0x01, 0x03, 0x00, 42};
  raw42.resize(4 + 42, 0x08);
  std::vector<std::pair<uint16_t, uint16_t>> eleven(11, {0x0800, 0x0806});
  struct {
    Bytes in;
    Bytes out;
  } cases[] = {
      {bn::FilterNetSet(eleven), bn::FilterRsp(0x04, 3)},
      {raw42, bn::FilterRsp(0x04, 2)},
      {bn::FilterNetSet({{0x0806, 0x0800}}), bn::FilterRsp(0x04, 2)},
      {bn::FilterNetSet({{0x0800, 0x0806}}), bn::FilterRsp(0x04, 0)},
      {bn::FilterNetSet({}), bn::FilterRsp(0x04, 0)},
      {bn::FilterMultiSet({{kBcast, kUsA}}), bn::FilterRsp(0x06, 2)},
      {bn::FilterMultiSet({{kUsA, kBcast}}), bn::FilterRsp(0x06, 0)},
      {Bytes{0x01, 0x07}, Bytes{0x01, 0x00, 0x07}},
      {bn::Control({0x00, 0x05}, {{0x00, {0x09, 0x01}}}), Bytes{0x01, 0x00, 0x09}},
  };
  for (auto &k : cases) {
    Rx(0x40, k.in);
    EXPECT_EQ(std::vector<Bytes>{k.out}, Sent(0x40));
  }
  EXPECT_EQ(0, bnep_cb.bcb[0].rcvd_num_filters) << "the empty set cleared the filters";
  /* A frame whose extension header claims more bytes than follow is dropped. */
  Bytes bad = bn::Data(0x02, {}, {}, 0x0800, {});
  bad[0] |= 0x80;
  bad.insert(bad.end(), {0x01, 0x10, 0xAA});
  Rx(0x40, bad);
  EXPECT_TRUE(S().tx.empty());
  /* A frame with a data extension goes up with the extension headers in front. */
  Rx(0x40, bn::Data(0x02, {}, {}, 0x0800, {0x42}, {{0x05, {0x01}}}));
  ASSERT_EQ(1u, S().tx.size());
  EXPECT_TRUE(S().tx[0].ext);
  EXPECT_EQ((Bytes{0x05, 0x01, 0x01, 0x42}), S().tx[0].payload);
}

// The peer's filters on what is sent: a multicast range of the null address blocks every
// multicast frame; protocol ranges refuse other protocols, and of a refused frame with
// extension headers only those go.
TEST_F(PanTest, PeerFiltersLimitWhatIsSent) {
  SetRole(BTA_PAN_ROLE_NAP);
  uint16_t h = bta_sys_link_lower(Connect(1, 0x40)); /* the PAN layer's handle */
  bn::Addr peer = PeerAddr(1);
  BD_ADDR dst, grp = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  memcpy(dst, peer.data(), 6);
  UINT8 data[20] = {};
  ASSERT_EQ(PAN_SUCCESS, PAN_Write(h, grp, (UINT8 *)kUs, 0x0800, data, 20, FALSE));
  EXPECT_EQ(1u, Sent(0x40).size());
  Rx(0x40, bn::FilterMultiSet({{{}, {}}}));
  Sent(0x40);
  EXPECT_EQ(0xFFFF, bnep_cb.bcb[0].rcvd_mcast_filters);
  ASSERT_EQ(PAN_SUCCESS, PAN_Write(h, grp, (UINT8 *)kUs, 0x0800, data, 20, FALSE));
  EXPECT_TRUE(Sent(0x40).empty());

  Rx(0x40, bn::FilterNetSet({{0x0806, 0x0806}}));
  Sent(0x40);
  EXPECT_EQ(PAN_IGNORE_CMD, PAN_Write(h, dst, (UINT8 *)kUs, 0x0800, data, 20, FALSE));
  EXPECT_TRUE(Sent(0x40).empty());
  EXPECT_EQ(PAN_SUCCESS, PAN_Write(h, dst, (UINT8 *)kUs, 0x0806, data, 20, FALSE));
  EXPECT_EQ(1u, Sent(0x40).size());
  UINT8 with_ext[6] = {0x05, 0x02, 0xAB, 0xCD, 0x99, 0x98};
  EXPECT_EQ(PAN_SUCCESS, PAN_Write(h, dst, (UINT8 *)kUs, 0x0800, with_ext, 6, TRUE));
  EXPECT_EQ(std::vector<Bytes>{Bytes({0x82, 0x00, 0x00, 0x05, 0x02, 0xAB, 0xCD})}, Sent(0x40));
}

// As NAP with two PANUs (and as GN): a broadcast from one goes to the other (full header) and
// up; a unicast to the other's address goes only to it. NAP marks frames to forward, GN not.
TEST_F(PanTest, GroupServersForwardBetweenTheirPeers) {
  for (tBTA_PAN_ROLE role : {BTA_PAN_ROLE_NAP, BTA_PAN_ROLE_GN}) {
    SCOPED_TRACE(role);
    SetRole(role);
    uint16_t local = role == BTA_PAN_ROLE_NAP ? bn::kNap : bn::kGn;
    uint32_t ha = Connect(1, 0x40, local);
    Connect(2, 0x41, local);
    S().tx.clear();
    Bytes pl = {1, 2, 3, 4};
    Rx(0x40, bn::Data(0x00, kBcast, PeerAddr(1), 0x0800, pl));
    EXPECT_EQ(std::vector<Bytes>{bn::Data(0x00, kBcast, PeerAddr(1), 0x0800, pl)}, Sent(0x41));
    ASSERT_EQ(1u, S().tx.size());
    EXPECT_EQ(ha, S().tx[0].handle);
    EXPECT_EQ(role == BTA_PAN_ROLE_NAP, S().tx[0].forward);
    EXPECT_EQ(role == BTA_PAN_ROLE_NAP ? 3 : 2, S().tx[0].app_id);
    Rx(0x40, bn::Data(0x00, PeerAddr(2), PeerAddr(1), 0x0800, pl));
    EXPECT_EQ(std::vector<Bytes>{bn::Data(0x03, {}, PeerAddr(1), 0x0800, pl)}, Sent(0x41));
    EXPECT_EQ(1u, S().tx.size());
    EXPECT_TRUE(Sent(0x40).empty());
    SetRole(0);
    S().writes.clear();
    S().tx.clear();
    Run();
    g_evts.clear();
  }
}

// As PANU: a second incoming connection is refused, a second outgoing one fails at once.
TEST_F(PanTest, PanuTakesOneConnection) {
  SetRole(BTA_PAN_ROLE_PANU);
  Connect(1, 0x40, bn::kPanu, bn::kNap);
  PeerOpens(PeerAddr(2), 0x41);
  Rx(0x41, bn::SetupReq(bn::kPanu, bn::kNap));
  EXPECT_EQ(std::vector<Bytes>{bn::SetupRsp(1)}, Sent(0x41));
  BD_ADDR c = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x03};
  BTA_PanOpen(c, BTA_PAN_ROLE_PANU, BTA_PAN_ROLE_NAP);
  Run();
  auto o = Took(BTA_PAN_OPEN_EVT);
  ASSERT_TRUE(o);
  EXPECT_EQ(BTA_PAN_FAIL, o->open.status);
  EXPECT_FALSE(Took(BTA_PAN_OPENING_EVT));
}

// Congestion: the flow toward the peer stops, frames queue in order (at most 20 in BNEP) and go
// when it clears.
TEST_F(PanTest, CongestionQueuesFramesAndStopsTheFlow) {
  SetRole(BTA_PAN_ROLE_NAP);
  uint32_t link = Connect(1, 0x40), h = bta_sys_link_lower(link);
  bn::Addr peer = PeerAddr(1);
  BD_ADDR dst;
  memcpy(dst, peer.data(), 6);
  Reg()->pL2CA_CongestionStatus_Cb(0x40, TRUE);
  ASSERT_FALSE(S().rx_flow.empty());
  EXPECT_EQ(std::make_pair(link, false), S().rx_flow.back());
  UINT8 d[4] = {};
  for (int i = 0; i < 22; i++) {
    d[0] = uint8_t(i);
    tPAN_RESULT r = PAN_Write(h, dst, (UINT8 *)kUs, 0x0800, d, 4, FALSE);
    EXPECT_EQ(i < 20 ? PAN_SUCCESS : PAN_Q_SIZE_EXCEEDED, r) << i;
  }
  EXPECT_TRUE(Sent(0x40).empty());
  Reg()->pL2CA_CongestionStatus_Cb(0x40, FALSE);
  Run();
  auto sent = Sent(0x40);
  ASSERT_EQ(20u, sent.size());
  for (int i = 0; i < 20; i++)
    EXPECT_EQ(i, sent[i][3]);
  EXPECT_EQ(std::make_pair(link, true), S().rx_flow.back());
}

// A flow word toward the application that did not reach it (its task's room full while the
// pools are dry) is given again at the settle run, a settle run later while it still does not
// get through, so that the application's frames are not stopped for good. What is given is the
// link's flow as it is then: a congestion back before the retry leaves the flow off.
TEST_F(PanTest, AFlowWordThatDidNotReachTheApplicationIsGivenAgain) {
  SetRole(BTA_PAN_ROLE_NAP);
  uint32_t link = Connect(1, 0x40);
  Reg()->pL2CA_CongestionStatus_Cb(0x40, TRUE);
  S().rx_flow.clear();
  S().rx_flow_lose = 2;
  Reg()->pL2CA_CongestionStatus_Cb(0x40, FALSE);
  Run();
  EXPECT_EQ(2, S().rx_flow_lost);
  EXPECT_TRUE(S().rx_flow.empty());
  Run();
  EXPECT_EQ((std::vector<std::pair<uint32_t, bool>>{{link, true}}), S().rx_flow);

  Reg()->pL2CA_CongestionStatus_Cb(0x40, TRUE);
  S().rx_flow.clear();
  S().rx_flow_lose = 1;
  Reg()->pL2CA_CongestionStatus_Cb(0x40, FALSE);
  Reg()->pL2CA_CongestionStatus_Cb(0x40, TRUE);
  Run();
  ASSERT_FALSE(S().rx_flow.empty());
  EXPECT_EQ(std::make_pair(link, false), S().rx_flow.back());
  Reg()->pL2CA_CongestionStatus_Cb(0x40, FALSE);
  Run();
  EXPECT_EQ(std::make_pair(link, true), S().rx_flow.back());
}

// With the application not taking frames, at most 20 wait per connection, the oldest dropped;
// they move again when it does.
TEST_F(PanTest, FramesForAStoppedApplicationAreBounded) {
  SetRole(BTA_PAN_ROLE_NAP);
  uint32_t h = Connect(1, 0x40);
  /* A burst whose frames all wait in the stack task's queue: the application gets one, and no
   * more until it lets the flow on again. */
  S().app_flow_on_after_write = false;
  std::vector<Bytes> burst;
  for (int i = 0; i < 30; i++)
    burst.push_back(bn::Data(0x02, {}, {}, 0x0800, {uint8_t(i)}));
  panfake::PeerSendsTogether(0x40, burst);
  ASSERT_EQ(1u, S().tx.size());
  EXPECT_EQ(20, bta_pan_cb.scb[0].data_queue.count);
  S().app_flow_on_after_write = true;
  bta_pan_ci_tx_flow(h, TRUE);
  Run();
  ASSERT_EQ(21u, S().tx.size());
  EXPECT_EQ(10, S().tx[1].payload[0]) << "the oldest went";
  EXPECT_EQ(29, S().tx[20].payload[0]);
  /* A frame from the platform for a handle nobody has is freed (the teardown counts). */
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
  p->offset = 30;
  p->len = 10;
  bta_pan_ci_rx_writebuf(99, (UINT8 *)kUs, (UINT8 *)kUs, 0x0800, p, FALSE);
  Run();
}

// The application's flow changes while the pools are dry are kept as the link's flow, the
// latest one winning: frames waiting for the application move once it is on, and stay while
// the last word was off.
TEST_F(PanTest, TheApplicationsFlowWhileThePoolsAreDryIsKeptLatestWins) {
  struct Case {
    const char *name;
    std::vector<bool> flow; /* the application's words while dry, in order */
    size_t moved;           /* frames handed on once the pools are back */
  } cases[] = {
      {"on", {true}, 19},
      {"off then on", {false, true}, 19},
      {"on then off", {true, false}, 0},
  };
  SetRole(BTA_PAN_ROLE_NAP);
  uint32_t h = Connect(1, 0x40);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    S().app_flow_on_after_write = false;
    S().tx.clear();
    std::vector<Bytes> burst;
    for (int i = 0; i < 20; i++)
      burst.push_back(bn::Data(0x02, {}, {}, 0x0800, {uint8_t(i)}));
    panfake::PeerSendsTogether(0x40, burst);
    ASSERT_EQ(1u, S().tx.size());
    ASSERT_EQ(19, bta_pan_cb.scb[0].data_queue.count);
    S().tx.clear();
    S().app_flow_on_after_write = true;
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      for (bool on : c.flow)
        bta_pan_ci_tx_flow(h, on);
    }
    Run();
    EXPECT_EQ(c.moved, S().tx.size());
    /* The next word is heard as ever and empties the queue. */
    bta_pan_ci_tx_flow(h, TRUE);
    Run();
    EXPECT_EQ(0, bta_pan_cb.scb[0].data_queue.count);
  }
}

// Frames from the platform in buffers of just their size, with no room in front (offset 0)
// or too little for the parameters and a full header (offset 22): each is copied where the
// headers fit and reaches the peer whole, whatever header its addresses need.
TEST_F(PanTest, FramesInBuffersWithoutRoomReachThePeerWhole) {
  SetRole(BTA_PAN_ROLE_NAP);
  uint32_t h = Connect(1, 0x40);
  const bn::Addr peer = PeerAddr(1), other = PeerAddr(9);
  const Bytes pl = {1, 2, 3, 4, 5, 6, 7, 8};
  struct {
    bn::Addr src, dst;
    Bytes want;
  } cases[] = {
      {kUsA, peer, bn::Data(0x02, {}, {}, 0x0800, pl)},
      {other, peer, bn::Data(0x03, {}, other, 0x0800, pl)},
      {other, kBcast, bn::Data(0x00, kBcast, other, 0x0800, pl)},
      {other, PeerAddr(7), bn::Data(0x00, PeerAddr(7), other, 0x0800, pl)},
  };
  for (UINT16 offset : {0, 22}) {
    for (auto &k : cases) {
      BT_HDR *p = (BT_HDR *)GKI_getbuf(uint16_t(sizeof(BT_HDR) + offset + pl.size()));
      ASSERT_NE(nullptr, p);
      p->offset = offset;
      p->len = uint16_t(pl.size());
      memcpy((UINT8 *)(p + 1) + offset, pl.data(), pl.size());
      BD_ADDR src, dst;
      memcpy(src, k.src.data(), 6);
      memcpy(dst, k.dst.data(), 6);
      bta_pan_ci_rx_writebuf(h, dst, src, 0x0800, p, FALSE);
      Run();
      EXPECT_EQ(std::vector<Bytes>{k.want}, Sent(0x40)) << "offset " << offset;
    }
  }
}

// A filter setting the stack refuses comes back as a failed answer.
TEST_F(PanTest, RefusedFilterSettingIsReportedAsFailed) {
  SetRole(BTA_PAN_ROLE_NAP);
  uint32_t h = Connect(1, 0x40);
  UINT16 start[1] = {0x0800}, end[1] = {0x0806};
  bta_pan_ci_set_pfilters(uint16_t(h + 1), 1, start, end);
  Run();
  ASSERT_EQ(1u, S().filt.size());
  EXPECT_FALSE(S().filt[0].indication);
  EXPECT_TRUE(S().filt[0].failed);
  bta_pan_ci_set_pfilters(h, 1, start, end);
  Run();
  EXPECT_EQ(std::vector<Bytes>{bn::FilterNetSet({{0x0800, 0x0806}})}, Sent(0x40));
  Rx(0x40, bn::FilterRsp(0x04, 0));
  ASSERT_EQ(2u, S().filt.size());
  EXPECT_FALSE(S().filt[1].failed);
}

// Our filter set waits for its answer while the connection changes roles: a change the peer
// starts whose security check never ends, one of ours that never ends, and a peer's change that
// is accepted. The set is sent again three times 10 s apart, then the link is dropped and the
// client gets CLOSE; the next peer is reported open and its frames reach the application on
// its own connection.
TEST_F(PanTest, FilterSetWaitingThroughARoleChangeRetriesThenCloses) {
  SetRole(BTA_PAN_ROLE_NAP | BTA_PAN_ROLE_GN);
  enum { kPeerHeld, kOursHeld, kPeerAccepted };
  const Bytes set = bn::FilterNetSet({{0x0800, 0x0806}});
  for (int change : {kPeerHeld, kOursHeld, kPeerAccepted}) {
    SCOPED_TRACE(change);
    uint8_t n = uint8_t(1 + 2 * change);
    uint16_t cid = uint16_t(0x40 + 2 * change);
    uint32_t h = Connect(n, cid);
    UINT16 start[1] = {0x0800}, end[1] = {0x0806};
    bta_pan_ci_set_pfilters(h, 1, start, end);
    Run();
    ASSERT_EQ(std::vector<Bytes>{set}, Sent(cid));
    S().hold_security = change != kPeerAccepted;
    if (change == kOursHeld) {
      bn::Addr a = PeerAddr(n);
      BD_ADDR bda;
      memcpy(bda, a.data(), 6);
      UINT16 same = 0;
      ASSERT_EQ(PAN_SUCCESS, PAN_Connect(bda, PAN_ROLE_GN_SERVER, PAN_ROLE_CLIENT, &same));
      ASSERT_EQ(bta_sys_link_lower(h), same);
    } else {
      Rx(cid, bn::SetupReq(bn::kGn, bn::kPanu));
    }
    if (change == kPeerAccepted)
      EXPECT_EQ(std::vector<Bytes>{bn::SetupRsp(0)}, Sent(cid));
    else
      ASSERT_NE(nullptr, S().sec_cb);
    for (int i = 0; i < 3; i++) {
      Seconds(10);
      EXPECT_EQ(std::vector<Bytes>{set}, Sent(cid)) << "resend " << i + 1;
      EXPECT_TRUE(S().disconnects.empty());
    }
    Seconds(10);
    EXPECT_EQ(std::vector<uint16_t>{cid}, S().disconnects);
    auto closed = Took(BTA_PAN_CLOSE_EVT);
    ASSERT_TRUE(closed);
    EXPECT_EQ(h, closed->close.handle);
    for (auto &c : pan_cb.pcb)
      EXPECT_EQ(PAN_STATE_IDLE, c.con_state) << "a PAN connection outlives its BNEP link";
    S().hold_security = false;
    S().sec_cb = nullptr;
    S().disconnects.clear();
    S().tx.clear();

    uint32_t h2 = Connect(uint8_t(n + 1), uint16_t(cid + 1));
    Rx(uint16_t(cid + 1), bn::Data(0x02, {}, {}, 0x0800, {0x42}));
    ASSERT_EQ(1u, S().tx.size());
    EXPECT_EQ(h2, S().tx[0].handle);
    bn::Addr next = PeerAddr(uint8_t(n + 1));
    EXPECT_EQ(Bytes(next.begin(), next.end()), S().tx[0].src);
    Reg()->pL2CA_DisconnectInd_Cb(uint16_t(cid + 1), FALSE);
    Run();
    ASSERT_TRUE(Took(BTA_PAN_CLOSE_EVT));
    S().tx.clear();
    S().filt.clear();
    S().writes.clear();
    g_evts.clear();
  }
}

// The peer drops its link while the pools are dry: the close waits in the connection's block and
// reaches the application once the stack task runs again; the block is released and the next
// peer is served on a block of its own.
TEST_F(PanTest, ALinkEndingWhileThePoolsAreDryIsClosed) {
  SetRole(BTA_PAN_ROLE_NAP);
  uint32_t h = Connect(1, 0x40);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Reg()->pL2CA_DisconnectInd_Cb(0x40, FALSE);
    Run();
  }
  Run();
  auto closed = Took(BTA_PAN_CLOSE_EVT);
  ASSERT_TRUE(closed);
  EXPECT_EQ(h, closed->close.handle);
  for (auto &s : bta_pan_cb.scb)
    EXPECT_FALSE(s.in_use) << "a PAN block outlives its link";
  EXPECT_NE(0, Connect(2, 0x41));
}

// A link ends while the pools are dry and its close waits in the service; before the stack task
// hands it on, the next peer connects and BNEP gives it the same handle. The application hears
// the first link's close, then the new link's opening, and the new link stays open on a block of
// its own; the frame the first link left unread goes with it (the teardown counts). The
// application's close of the link it knows, asked before it heard that link's end, leaves the
// new link alone.
TEST_F(PanTest, AHandleTakenAgainWhileItsCloseIsKeptOpensTheNewLink) {
  for (bool app_closes : {false, true}) {
    SCOPED_TRACE(app_closes ? "the application closes the first link" : "");
    if (app_closes) {
      panfake::StackDown();
      g_evts.clear();
      panfake::StackUp(Cback);
      ASSERT_TRUE(Took(BTA_PAN_ENABLE_EVT));
    }
    SetRole(BTA_PAN_ROLE_NAP);
    uint32_t h = Connect(1, 0x40);
    S().app_flow_on_after_write = false;
    panfake::PeerSendsTogether(
        0x40, {bn::Data(0x02, {}, {}, 0x0800, {1}), bn::Data(0x02, {}, {}, 0x0800, {2})});
    ASSERT_EQ(1u, S().tx.size());
    S().app_flow_on_after_write = true;
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      Reg()->pL2CA_DisconnectInd_Cb(0x40, FALSE);
    }
    /* The pools are back; the stack task has not yet run what was kept when the next peer's
     * channel and setup arrive. */
    panfake::PeerOpens(PeerAddr(2).data(), 0x41, false);
    Bytes setup = bn::SetupReq(bn::kNap, bn::kPanu);
    panfake::PeerSends(0x41, setup.data(), setup.size(), false);
    ASSERT_EQ(std::vector<Bytes>{bn::SetupRsp(0)}, Sent(0x41));
    if (app_closes)
      BTA_PanClose(h);
    Run();
    std::vector<tBTA_PAN_EVT> order;
    for (const Evt &e : g_evts)
      if (e.event == BTA_PAN_CLOSE_EVT || e.event == BTA_PAN_OPEN_EVT)
        order.push_back(e.event);
    EXPECT_EQ((std::vector<tBTA_PAN_EVT>{BTA_PAN_CLOSE_EVT, BTA_PAN_OPEN_EVT}), order);
    auto closed = Took(BTA_PAN_CLOSE_EVT);
    ASSERT_TRUE(closed);
    EXPECT_EQ(h, closed->close.handle);
    auto opened = Took(BTA_PAN_OPEN_EVT);
    ASSERT_TRUE(opened);
    EXPECT_EQ(bta_sys_link_lower(h), bta_sys_link_lower(opened->open.handle));
    EXPECT_NE(h, opened->open.handle) << "the new link is known by the last one's link handle";
    EXPECT_EQ(BTA_PAN_SUCCESS, opened->open.status);
    EXPECT_EQ(0, memcmp(PeerAddr(2).data(), opened->open.bd_addr, BD_ADDR_LEN));
    int open_blocks = 0;
    for (auto &s : bta_pan_cb.scb) {
      if (!s.in_use)
        continue;
      open_blocks++;
      EXPECT_EQ(opened->open.handle, s.link);
      EXPECT_EQ(BTA_PAN_OPEN_ST, s.state);
      EXPECT_EQ(0, s.data_queue.count) << "the first link's frame outlives it";
    }
    EXPECT_EQ(1, open_blocks);
    /* The new link carries frames to the application. */
    size_t before = S().tx.size();
    Rx(0x41, bn::Data(0x02, {}, {}, 0x0800, {3}));
    ASSERT_EQ(before + 1, S().tx.size());
    EXPECT_EQ(3, S().tx.back().payload[0]);
  }
}

// The application's requests on a handle, asked before it heard that the link it knows there
// ended, while the next peer's link already took the handle: neither a frame nor a filter set
// reaches the new peer, and each filter set is answered as failed (its link is gone).
TEST_F(PanTest, RequestsForALinkWhoseEndWaitsDoNotReachTheNextLinkOnItsHandle) {
  SetRole(BTA_PAN_ROLE_NAP);
  uint32_t h = Connect(1, 0x40);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Reg()->pL2CA_DisconnectInd_Cb(0x40, FALSE);
  }
  panfake::PeerOpens(PeerAddr(2).data(), 0x41, false);
  Bytes setup = bn::SetupReq(bn::kNap, bn::kPanu);
  panfake::PeerSends(0x41, setup.data(), setup.size(), false);
  ASSERT_EQ(std::vector<Bytes>{bn::SetupRsp(0)}, Sent(0x41));
  UINT16 start[1] = {0x0800}, end[1] = {0x0806};
  bta_pan_ci_set_pfilters(h, 1, start, end);
  UINT8 mstart[BD_ADDR_LEN] = {0x01}, mend[BD_ADDR_LEN] = {0x01, 0xFF};
  bta_pan_ci_set_mfilters(h, 1, mstart, mend);
  BD_ADDR dst = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01}, src = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
  UINT8 payload[4] = {1, 2, 3, 4};
  bta_pan_ci_rx_write(h, dst, src, 0x0800, payload, sizeof(payload), FALSE);
  Run();
  EXPECT_EQ(std::vector<Bytes>{}, Sent(0x41)) << "a request for the first link reached the next";
  ASSERT_EQ(2u, S().filt.size());
  for (const auto &f : S().filt) {
    EXPECT_EQ(h, f.handle);
    EXPECT_FALSE(f.indication);
    EXPECT_TRUE(f.failed);
  }
  /* The new link, heard after the first one's close, takes filters as any link does. */
  ASSERT_TRUE(Took(BTA_PAN_CLOSE_EVT));
  auto opened = Took(BTA_PAN_OPEN_EVT);
  ASSERT_TRUE(opened);
  bta_pan_ci_set_pfilters(opened->open.handle, 1, start, end);
  Run();
  EXPECT_EQ(std::vector<Bytes>{bn::FilterNetSet({{0x0800, 0x0806}})}, Sent(0x41));
}

// Requests the application made for a link before it took in that link's close and the next
// link's opening on the same handle (both handed on already): each names the link it was made
// for, so neither its frame, its filters nor its close reach the new peer, and the filters are
// answered as failed; the new link's own requests are served. So too when the requests were
// kept while 255 more links came and went on the handle.
TEST_F(PanTest, RequestsMadeForAnEndedLinkReachNobodyOnceTheNextLinkHoldsItsHandle) {
  for (int between : {0, 254}) {
    SCOPED_TRACE(between);
    if (between != 0) {
      panfake::StackDown();
      g_evts.clear();
      panfake::StackUp(Cback);
      ASSERT_TRUE(Took(BTA_PAN_ENABLE_EVT));
    }
    SetRole(BTA_PAN_ROLE_NAP);
    uint32_t a = Connect(1, 0x40);
    Reg()->pL2CA_DisconnectInd_Cb(0x40, FALSE);
    Run();
    auto closed = Took(BTA_PAN_CLOSE_EVT);
    ASSERT_TRUE(closed);
    EXPECT_EQ(a, closed->close.handle);
    for (int i = 0; i < between; i++) {
      Connect(3, 0x42);
      Reg()->pL2CA_DisconnectInd_Cb(0x42, FALSE);
      Run();
      ASSERT_TRUE(Took(BTA_PAN_CLOSE_EVT)) << i;
    }
    S().filt.clear();
    uint32_t b = Connect(2, 0x41);
    ASSERT_EQ(a & 0xFF, b & 0xFF) << "the next link was meant to take the same PAN handle";
    BD_ADDR dst = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02}, src = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
    UINT8 payload[4] = {1, 2, 3, 4};
    UINT16 start[1] = {0x0800}, end[1] = {0x0806};
    bta_pan_ci_rx_write(a, dst, src, 0x0800, payload, sizeof(payload), FALSE);
    bta_pan_ci_set_pfilters(a, 1, start, end);
    BTA_PanClose(a);
    Run();
    EXPECT_EQ(std::vector<Bytes>{}, Sent(0x41)) << "a request for the ended link reached the next";
    EXPECT_EQ(std::vector<uint16_t>{}, S().disconnects);
    EXPECT_FALSE(Took(BTA_PAN_CLOSE_EVT));
    ASSERT_EQ(1u, S().filt.size());
    EXPECT_EQ(a, S().filt[0].handle);
    EXPECT_TRUE(S().filt[0].failed);
    bta_pan_ci_rx_write(b, dst, src, 0x0800, payload, sizeof(payload), FALSE);
    Run();
    EXPECT_EQ(1u, Sent(0x41).size());
  }
}

// With frames pulled, the application's ready notice made while the pools are dry is kept: once
// they are back its frames are handed over.
TEST_F(PanTest, AReadyNoticeWhileThePoolsAreDryStillPullsTheFrames) {
  panfake::StackDown();
  g_evts.clear();
  panfake::StackUp(Cback, true, BTA_PAN_RX_PUSH_BUF | BTA_PAN_TX_PULL);
  ASSERT_TRUE(Took(BTA_PAN_ENABLE_EVT));
  SetRole(BTA_PAN_ROLE_NAP);
  uint32_t h = Connect(1, 0x40);
  std::vector<Bytes> burst;
  for (int i = 0; i < 5; i++)
    burst.push_back(bn::Data(0x02, {}, {}, 0x0800, {uint8_t(i)}));
  panfake::PeerSendsTogether(0x40, burst);
  ASSERT_TRUE(S().tx.empty());
  S().pull_per_call = 100;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_pan_ci_tx_ready(h);
  }
  Run();
  EXPECT_EQ(5u, S().tx.size()) << "the frames wait for a lost ready notice";
}

// Frames from the peer pulled by the application: each call of the transmit path hands over
// what the application reads through the read call-in, in arrival order, each frame once and
// with its parameters; while it reads none, at most 20 wait, the oldest dropped.
TEST_F(PanTest, PulledFramesAreHandedOverInOrderEachOnce) {
  panfake::StackDown();
  g_evts.clear();
  panfake::StackUp(Cback, true, BTA_PAN_RX_PUSH_BUF | BTA_PAN_TX_PULL);
  ASSERT_TRUE(Took(BTA_PAN_ENABLE_EVT));
  SetRole(BTA_PAN_ROLE_NAP);
  uint32_t h = Connect(1, 0x40);
  std::vector<Bytes> burst;
  for (int i = 0; i < 25; i++)
    burst.push_back(bn::Data(0x02, {}, {}, 0x0800, {uint8_t(i), 0xEE}));
  panfake::PeerSendsTogether(0x40, burst);
  EXPECT_TRUE(S().tx.empty());
  EXPECT_EQ(20, bta_pan_cb.scb[0].data_queue.count);

  S().pull_per_call = 8;
  bta_pan_ci_tx_ready(h);
  Run();
  EXPECT_EQ(8u, S().tx.size());
  S().pull_per_call = 100;
  bta_pan_ci_tx_ready(h);
  Run();
  ASSERT_EQ(20u, S().tx.size());
  bn::Addr peer = PeerAddr(1);
  for (size_t i = 0; i < 20; i++) {
    const panfake::TxFrame &t = S().tx[i];
    EXPECT_EQ((Bytes{uint8_t(5 + i), 0xEE}), t.payload) << i;
    EXPECT_EQ(h, t.handle);
    EXPECT_EQ(Bytes(peer.begin(), peer.end()), t.src);
    EXPECT_EQ(Bytes(kUsA.begin(), kUsA.end()), t.dst);
    EXPECT_EQ(0x0800, t.proto);
    EXPECT_FALSE(t.ext);
    EXPECT_TRUE(t.forward); /* NAP */
  }
  bta_pan_ci_tx_ready(h);
  Run();
  EXPECT_EQ(20u, S().tx.size());
  /* A frame that arrives now goes with the ready event it brings. */
  Rx(0x40, bn::Data(0x02, {}, {}, 0x0800, {0x99}));
  ASSERT_EQ(21u, S().tx.size());
  EXPECT_EQ(Bytes{0x99}, S().tx[20].payload);
  BD_ADDR src, dst;
  UINT16 protocol = 0;
  BOOLEAN ext = FALSE, forward = FALSE;
  EXPECT_EQ(nullptr, bta_pan_ci_readbuf(uint16_t(h + 1), src, dst, &protocol, &ext, &forward));
}

/* ---- the server's record decoder ---- */

BT_HDR *StreamBuf(const Bytes &b) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(uint16_t(sizeof(BT_HDR) + std::max<size_t>(1546, b.size())));
  p->offset = 0;
  p->len = uint16_t(b.size());
  p->event = 0;
  p->layer_specific = 0;
  memcpy(p + 1, b.data(), b.size());
  return p;
}

Bytes Rec(uint16_t evt, const Bytes &body) {
  Bytes b = {uint8_t(evt), uint8_t(evt >> 8), uint8_t(body.size()), uint8_t(body.size() >> 8)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zivo::fake::Reset();
    GKI_init_q(&q_);
  }
  void TearDown() override {
    while (!GKI_IS_QUEUE_EMPTY(&q_))
      GKI_freebuf(GKI_dequeue(&q_));
    EXPECT_EQ(0, zivo::fake::Outstanding());
  }
  /* The stream cut at the given points into buffers; the records decoded. */
  std::vector<Bytes> Decode(const Bytes &stream, std::vector<size_t> cuts, bool *too_long) {
    size_t from = 0;
    cuts.push_back(stream.size());
    for (size_t c : cuts) {
      if (c > from)
        GKI_enqueue(&q_, StreamBuf(Bytes(stream.begin() + from, stream.begin() + c)));
      from = c;
    }
    std::vector<Bytes> out;
    BOOLEAN tl = FALSE;
    while (BT_HDR *p = zivo_pan_util_uipc_get_msg(&q_, 1709, &tl)) {
      Bytes r = {uint8_t(p->event)};
      const UINT8 *d = (const UINT8 *)(p + 1) + p->offset;
      r.insert(r.end(), d, d + p->len);
      out.push_back(r);
      GKI_freebuf(p);
    }
    *too_long = tl;
    return out;
  }
  BUFFER_Q q_;
};

// Records split over buffers at every awkward place, several in one buffer, a record longer
// than allowed.
TEST_F(DecoderTest, RecordsAreCutOutOfAnyFraming) {
  Bytes a = Rec(0, Bytes(30, 0xA1)), b = Rec(1, Bytes(25, 0xB2)), c = Rec(0, Bytes(1500, 0xC3));
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  stream.insert(stream.end(), c.begin(), c.end());
  auto body = [](const Bytes &r) {
    Bytes x = {r[0]};
    x.insert(x.end(), r.begin() + 4, r.end());
    return x;
  };
  std::vector<Bytes> want = {body(a), body(b), body(c)};
  for (std::vector<size_t> cuts : std::vector<std::vector<size_t>>{
           {}, {2}, {3, 5}, {34}, {36, 40}, {40, 1000}, {1, 2, 3, 4, 60, 70, 1200}}) {
    bool too_long = false;
    EXPECT_EQ(want, Decode(stream, cuts, &too_long)) << cuts.size();
    EXPECT_FALSE(too_long);
  }
  /* An unfinished record waits for the rest. */
  bool too_long = false;
  EXPECT_EQ(std::vector<Bytes>{body(a)},
            Decode(Bytes(stream.begin(), stream.begin() + 40), {}, &too_long));
  EXPECT_EQ(1, q_.count);
  while (!GKI_IS_QUEUE_EMPTY(&q_))
    GKI_freebuf(GKI_dequeue(&q_));
  EXPECT_TRUE(Decode(Rec(0, Bytes(1710, 0)), {}, &too_long).empty());
  EXPECT_TRUE(too_long);
}

}  // namespace
