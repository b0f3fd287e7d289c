// MCAP at its L2CAP boundary: L2CAP, the security manager and the timer list are fakes
// (mcap_fakes.h); the tests play the peer by calling the callbacks MCAP registered with
// L2CAP, feeding control messages as bytes and reading back the bytes MCAP writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "mcap_fakes.h"
#include "pool_drain.h"
#include "stack/mcap/mca_int.h"

using mcap_fake::Buf;
using mcap_fake::Bytes;
using mcap_fake::F;
using mcap_fake::Hex;

namespace {

const uint16_t kCtrlPsm = 0x1001, kDataPsm = 0x1003;
const uint16_t kPeerCtrlPsm = 0x1005, kPeerDataPsm = 0x1007;
const uint16_t kSecMask = 0x0012;
BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
BD_ADDR kPeer2 = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};

struct Event {
  tMCA_HANDLE handle;
  tMCA_CL mcl;
  UINT8 event;
  tMCA_CTRL data;
};
std::vector<Event> g_events;
std::vector<std::pair<tMCA_DL, Bytes>> g_rx;

void CtrlCback(tMCA_HANDLE handle, tMCA_CL mcl, UINT8 event, tMCA_CTRL *p_data) {
  g_events.push_back({handle, mcl, event, *p_data});
  F().log.push_back("event " + std::to_string(event));
}

void DataCback(tMCA_DL mdl, BT_HDR *p_pkt) {
  const UINT8 *p = (const UINT8 *)(p_pkt + 1) + p_pkt->offset;
  g_rx.push_back({mdl, Bytes(p, p + p_pkt->len)});
  GKI_freebuf(p_pkt);
}

const tMCA_CHNL_CFG kErtmCfg = {{L2CAP_FCR_ERTM_MODE, 5, 20, 2000, 12000, 200}, 3, 3, 3, 3, 0, 300};
const tMCA_CHNL_CFG kStreamCfg = {{L2CAP_FCR_STREAM_MODE, 0, 0, 0, 0, 200}, 3, 3, 3, 3, 0x11, 300};

class McapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mcap_fake::ResetMcap();
    zivo::fake::Reset();
    g_events.clear();
    g_rx.clear();
  }
  void TearDown() override { mcap_fake::ResetMcap(); }

  tMCA_HANDLE Register(uint16_t ctrl = kCtrlPsm, uint16_t data = kDataPsm) {
    tMCA_REG reg = {5, ctrl, data, kSecMask};
    return MCA_Register(&reg, CtrlCback);
  }
  tMCA_DEP AddDep(tMCA_HANDLE h, UINT8 type, UINT8 max_mdl) {
    tMCA_CS cs = {type, max_mdl, DataCback};
    tMCA_DEP dep = 0xFF;
    EXPECT_EQ(MCA_SUCCESS, MCA_CreateDep(h, &dep, &cs));
    return dep;
  }
  /* The registration with a data endpoint (1) and the echo endpoint (0). */
  tMCA_HANDLE Setup(UINT8 max_mdl = 2) {
    tMCA_HANDLE h = Register();
    EXPECT_EQ(1, AddDep(h, 1, max_mdl));
    EXPECT_EQ(0, AddDep(h, 0, 1));
    return h;
  }

  std::optional<Event> LastEvent(UINT8 event) {
    for (auto it = g_events.rbegin(); it != g_events.rend(); ++it)
      if (it->event == event)
        return *it;
    return std::nullopt;
  }
  size_t Count(UINT8 event) {
    size_t n = 0;
    for (auto &e : g_events)
      n += e.event == event;
    return n;
  }

  /* Both configuration directions settle: the peer's request (with an MTU when not 0) and
   * the answer to ours. */
  void Configure(uint16_t lcid, uint16_t peer_mtu = 0) {
    tL2CAP_CFG_INFO cfg = {};
    cfg.mtu_present = peer_mtu != 0;
    cfg.mtu = peer_mtu;
    mca_l2c_config_ind_cback(lcid, &cfg);
    tL2CAP_CFG_INFO rsp = {};
    mca_l2c_config_cfm_cback(lcid, &rsp);
  }

  /* The peer opens the control channel on our control PSM; its handle. */
  tMCA_CL PeerOpensCtrl(uint16_t lcid = 0x0040) {
    F().reg.at(kCtrlPsm).pL2CA_ConnectInd_Cb(kPeer, lcid, kCtrlPsm, 7);
    Configure(lcid);
    auto e = LastEvent(MCA_CONNECT_IND_EVT);
    return e ? e->mcl : 0;
  }
  /* This side opens the control channel; its handle and L2CAP channel. */
  tMCA_CL WeOpenCtrl(tMCA_HANDLE h, uint16_t *p_lcid) {
    EXPECT_EQ(MCA_SUCCESS, MCA_ConnectReq(h, kPeer, kPeerCtrlPsm, 0));
    const auto &req = F().conn_reqs.back();
    *p_lcid = req.lcid;
    F().reg.at(req.psm).pL2CA_ConnectCfm_Cb(req.lcid, 0);
    Configure(req.lcid);
    auto e = LastEvent(MCA_CONNECT_IND_EVT);
    return e ? e->mcl : 0;
  }

  void PeerSends(uint16_t lcid, const Bytes &b) { mca_l2c_data_ind_cback(lcid, Buf(b)); }
  /* The peer's create (MDL 5) is accepted and its data channel (0x41) connects, not configured
   * yet, when the user aborts it; the control channel's handle, or 0. */
  tMCA_CL AbortWhileThePeersDataChannelConnects() {
    Setup();
    tMCA_CL mcl = PeerOpensCtrl(0x40);
    PeerSends(0x40, {0x01, 0x00, 0x05, 0x01, 0x00});
    if (MCA_CreateMdlRsp(mcl, 1, 5, 0, MCA_RSP_SUCCESS, &kErtmCfg) != MCA_SUCCESS)
      return 0;
    F().reg.at(kDataPsm).pL2CA_ConnectInd_Cb(kPeer, 0x41, kDataPsm, 9);
    return MCA_Abort(mcl) == MCA_SUCCESS ? mcl : 0;
  }
  /* The messages written on a channel since the last call. */
  std::vector<std::string> Sent(uint16_t lcid) {
    std::vector<std::string> out;
    for (size_t i = sent_seen_; i < F().sent.size(); i++)
      if (F().sent[i].first == lcid)
        out.push_back(Hex(F().sent[i].second));
    sent_seen_ = F().sent.size();
    return out;
  }

  /* The peer creates an MDL that the user accepts, then opens its data channel; the data
   * channel's handle. */
  tMCA_DL PeerCreatesData(tMCA_CL mcl, uint16_t ctrl_lcid, uint16_t data_lcid, uint16_t mdl_id,
                          const tMCA_CHNL_CFG *cfg = &kErtmCfg, uint16_t peer_mtu = 0) {
    PeerSends(ctrl_lcid, {0x01, uint8_t(mdl_id >> 8), uint8_t(mdl_id), 0x01, 0x00});
    EXPECT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, mdl_id, 0, MCA_RSP_SUCCESS, cfg));
    F().reg.at(kDataPsm).pL2CA_ConnectInd_Cb(kPeer, data_lcid, kDataPsm, 9);
    Configure(data_lcid, peer_mtu);
    auto e = LastEvent(MCA_OPEN_IND_EVT);
    return e ? e->data.open_ind.mdl : 0;
  }
  /* This side creates an MDL that the peer accepts; its data channel's L2CAP channel is then
   * connected and configured. The data channel's handle. */
  tMCA_DL WeCreateData(tMCA_CL mcl, uint16_t ctrl_lcid, uint16_t mdl_id,
                       const tMCA_CHNL_CFG *cfg = &kErtmCfg, uint16_t peer_mtu = 0) {
    EXPECT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, mdl_id, 2, 0, cfg));
    PeerSends(ctrl_lcid, {0x02, 0x00, uint8_t(mdl_id >> 8), uint8_t(mdl_id), 0x00});
    const auto &req = F().conn_reqs.back();
    F().reg.at(req.psm).pL2CA_ConnectCfm_Cb(req.lcid, 0);
    Configure(req.lcid, peer_mtu);
    auto e = LastEvent(MCA_OPEN_CFM_EVT);
    return e ? e->data.open_cfm.mdl : 0;
  }

  size_t sent_seen_ = 0;
};

// ---- registrations and endpoints ----

TEST_F(McapTest, RegistrationChecksPsmsAndCountsSlots) {
  struct {
    uint16_t ctrl;
    bool ok;
  } cases[] = {{0x1001, true}, {0x1101, false}, {0x1000, false}};
  for (auto &c : cases) {
    MCA_Init();
    zivo::fake::ClearTraces();
    tMCA_HANDLE h = Register(c.ctrl, kDataPsm);
    EXPECT_EQ(c.ok, h != 0) << std::hex << c.ctrl;
    EXPECT_EQ(!c.ok, zivo::fake::HasTrace("INVALID_PSM")) << std::hex << c.ctrl;
  }

  MCA_Init();
  mcap_fake::Reset();
  /* ctrl_psm 0: a handle, nothing registered with L2CAP, data_psm reads 0. */
  tMCA_HANDLE h0 = Register(0, kDataPsm);
  ASSERT_NE(0, h0);
  EXPECT_TRUE(F().registered.empty());
  EXPECT_EQ(0, mca_cb.rcb[h0 - 1].reg.data_psm);
  for (int i = 1; i < MCA_NUM_REGS; i++)
    ASSERT_NE(0, Register(0, 0)) << i;
  EXPECT_EQ(0, Register(0, 0)); /* the thirteenth */

  /* Bad handles of each kind. */
  tMCA_DEP dep;
  tMCA_CS cs = {1, 1, DataCback};
  EXPECT_EQ(MCA_BAD_HANDLE, MCA_CreateDep(0, &dep, &cs));
  EXPECT_EQ(MCA_BAD_HANDLE, MCA_CreateDep(13, &dep, &cs));
  EXPECT_EQ(MCA_BAD_HANDLE, MCA_DisconnectReq(37));
  EXPECT_EQ(MCA_BAD_HANDLE, MCA_CloseReq(181));
  EXPECT_EQ(MCA_BAD_HANDLE, MCA_WriteReq(181, nullptr));
}

TEST_F(McapTest, FailedDataPsmRegistrationUndoesTheControlPsm) {
  F().refuse_psm.insert(kDataPsm);
  EXPECT_EQ(0, Register());
  EXPECT_TRUE(zivo::fake::HasTrace("Failed to register to L2CAP"));
  EXPECT_EQ((std::vector<uint16_t>{kCtrlPsm}), F().deregistered);
  EXPECT_EQ(nullptr, mca_cb.rcb[0].p_cback); /* the slot stays free */
}

TEST_F(McapTest, EndpointsTakeTheLowestFreeId) {
  tMCA_HANDLE h = Register();
  for (int i = 1; i <= 4; i++)
    EXPECT_EQ(i, AddDep(h, 9, 1));
  tMCA_CS cs = {9, 1, DataCback};
  tMCA_DEP dep;
  EXPECT_EQ(MCA_NO_RESOURCES, MCA_CreateDep(h, &dep, &cs)); /* a fifth data endpoint */
  EXPECT_EQ(0, AddDep(h, 0, 1));
  cs.type = 0;
  EXPECT_EQ(MCA_NO_RESOURCES, MCA_CreateDep(h, &dep, &cs)); /* a second echo endpoint */
  EXPECT_EQ(MCA_SUCCESS, MCA_DeleteDep(h, 2));
  EXPECT_EQ(MCA_BAD_HANDLE, MCA_DeleteDep(h, 2));
  EXPECT_EQ(2, AddDep(h, 9, 5)); /* max_mdl 5 is accepted */
  ASSERT_EQ(MCA_SUCCESS, MCA_DeleteDep(h, 2));
  cs = {9, 6, DataCback};
  EXPECT_EQ(MCA_BAD_PARAMS, MCA_CreateDep(h, &dep, &cs));
}

TEST_F(McapTest, DeregisterClosesControlChannelsBeforeLeavingL2cap) {
  tMCA_HANDLE h = Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  ASSERT_NE(0, mcl);
  MCA_Deregister(h);
  EXPECT_EQ((std::vector<uint16_t>{0x40}), F().disc_reqs);
  EXPECT_TRUE(F().deregistered.empty()); /* L2CAP still reports the channel's end */
  mca_l2c_disconnect_cfm_cback(0x40, 0);
  EXPECT_EQ(0u, LastEvent(MCA_DISCONNECT_IND_EVT)->data.disconnect_ind.reason);
  EXPECT_NE(nullptr, mca_rcb_by_handle(h)); /* in use until called again */
  MCA_Deregister(h);
  EXPECT_EQ((std::vector<uint16_t>{kCtrlPsm, kDataPsm}), F().deregistered);
  EXPECT_EQ((std::vector<uint16_t>{kCtrlPsm, kDataPsm}), F().sec_cleared);
  EXPECT_EQ(nullptr, mca_rcb_by_handle(h));
}

// ---- the peer's requests ----

TEST_F(McapTest, PeerRequestsAreCheckedAndAnswered) {
  struct {
    Bytes req;
    std::vector<std::string> answer;
    int event; /* reported to the user, -1 none */
  } cases[] = {
      {{0x01, 0x00, 0x05, 0x01}, {"02 02 00 05"}, -1},
      {{0x01, 0x00, 0x05, 0x01, 0x00, 0x00}, {"02 02 00 05"}, -1},
      {{0x09, 0x00, 0x05}, {"00 01 00 00"}, -1},
      {{0x11, 0x12, 0x34}, {"12 0a 12 34"}, -1},
      {{0x13, 0x00, 0x01}, {"14 0a 00 01"}, -1},
      {{0x15, 0x00, 0x01, 0x02}, {}, -1},
      {{0x12, 0x00, 0x01, 0x02}, {}, -1}, /* a sync response matches nothing */
      {{0x01, 0xFF, 0xFF, 0x01, 0x00}, {"02 05 ff ff"}, -1},
      {{0x01, 0x00, 0x00, 0x01, 0x00}, {"02 05 00 00"}, -1},
      {{0x01, 0xFF, 0x00, 0x01, 0x00}, {"02 05 ff 00"}, -1},
      {{0x01, 0xFE, 0xFF, 0x01, 0x00}, {}, MCA_CREATE_IND_EVT},
      {{0x01, 0x00, 0x05, 0x05, 0x00}, {"02 03 00 05"}, -1},
      {{0x05, 0x00, 0x05}, {"06 07 00 05"}, -1},
      {{0x03, 0x00, 0x05}, {}, MCA_RECONNECT_IND_EVT},
      {{0x07, 0x00, 0x05}, {"08 00 00 05"}, MCA_DELETE_IND_EVT},
      {{0x07, 0x00, 0x00}, {"08 05 00 00"}, -1},
  };
  for (auto &c : cases) {
    SetUp();
    sent_seen_ = 0;
    Setup();
    tMCA_CL mcl = PeerOpensCtrl(0x40);
    ASSERT_NE(0, mcl);
    g_events.clear();
    PeerSends(0x40, c.req);
    EXPECT_EQ(c.answer, Sent(0x40)) << Hex(c.req);
    if (c.event < 0) {
      EXPECT_TRUE(g_events.empty()) << Hex(c.req);
    } else {
      ASSERT_EQ(1u, g_events.size()) << Hex(c.req);
      EXPECT_EQ(c.event, g_events[0].event);
      EXPECT_EQ(uint16_t(c.req[1] << 8 | c.req[2]), g_events[0].data.hdr.mdl_id);
    }
  }
}

/* Our answers to the peer's requests that find no buffer are owed by the control channel and
 * sent once one is free (the peer would wait for them, or time out, and nobody asks again);
 * one still owed when the channel ends goes with it and never reaches the next peer there. */
TEST_F(McapTest, AnswersThatFindNoBufferAreOwedUntilOneIsFree) {
  struct {
    const char *what;
    Bytes before;      /* the peer's request answered before the pools run dry */
    bool user_accepts; /* the user accepts that create before the pools run dry */
    Bytes dry;         /* the peer's request while they are dry (none: the user's answer) */
    std::string answer;
  } cases[] = {
      {"the user's answer to a create",
       {0x01, 0x00, 0x05, 0x01, 0x00},
       false,
       {},
       "02 00 00 05 01"},
      {"the peer's abort", {0x01, 0x00, 0x05, 0x01, 0x00}, true, {0x05, 0x00, 0x05}, "06 00 00 05"},
      {"the peer's delete", {}, false, {0x07, 0x00, 0x05}, "08 00 00 05"},
      {"a create refused for want of a buffer",
       {},
       false,
       {0x01, 0x00, 0x05, 0x01, 0x00},
       "02 08 00 05"},
  };
  for (auto &c : cases) {
    for (bool ended : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (ended ? ", channel ended first" : ""));
      TearDown();
      SetUp();
      sent_seen_ = 0;
      Setup();
      tMCA_CL mcl = PeerOpensCtrl(0x40);
      ASSERT_NE(0, mcl);
      if (!c.before.empty())
        PeerSends(0x40, c.before);
      if (c.user_accepts) {
        ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 5, 1, MCA_RSP_SUCCESS, &kErtmCfg));
      }
      Sent(0x40);
      BT_HDR *p_req = c.dry.empty() ? nullptr : Buf(c.dry);
      {
        zivo::fake::PoolDrain drain;
        drain.Hold();
        if (p_req != nullptr) {
          mca_l2c_data_ind_cback(0x40, p_req);
        } else {
          ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 5, 1, MCA_RSP_SUCCESS, &kErtmCfg));
        }
        mca_settle();
        EXPECT_TRUE(Sent(0x40).empty());
      }
      if (ended) {
        /* The channel ends and the next peer opens one on the same L2CAP channel. */
        mca_l2c_disconnect_ind_cback(0x40, FALSE);
        ASSERT_NE(0, PeerOpensCtrl(0x40));
        Sent(0x40);
      }
      mca_settle();
      EXPECT_EQ(ended ? std::vector<std::string>{} : std::vector<std::string>{c.answer},
                Sent(0x40));
      mca_settle();
      EXPECT_TRUE(Sent(0x40).empty()) << "sent once";
    }
  }
}

TEST_F(McapTest, CreateIndCarriesEndpointAndConfiguration) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  PeerSends(0x40, {0x01, 0x00, 0x07, 0x01, 0x10});
  auto e = LastEvent(MCA_CREATE_IND_EVT);
  ASSERT_TRUE(e);
  EXPECT_EQ(7, e->data.create_ind.mdl_id);
  EXPECT_EQ(1, e->data.create_ind.dep_id);
  EXPECT_EQ(0x10, e->data.create_ind.cfg);
  /* A second request before the user answers. */
  PeerSends(0x40, {0x01, 0x00, 0x08, 0x01, 0x10});
  EXPECT_EQ((std::vector<std::string>{"02 08 00 08"}), Sent(0x40));
  /* Answers that do not fit the request are refused; a refusal of the user goes as 4 bytes. */
  EXPECT_EQ(MCA_BAD_PARAMS, MCA_CreateMdlRsp(mcl, 1, 8, 0, 0, &kErtmCfg));
  EXPECT_EQ(MCA_BAD_PARAMS, MCA_ReconnectMdlRsp(mcl, 1, 7, 0, &kErtmCfg));
  EXPECT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 7, 0, MCA_RSP_CFG_REJ, &kErtmCfg));
  EXPECT_EQ((std::vector<std::string>{"02 0b 00 07"}), Sent(0x40));
  /* The refusal ended the request: the next one is taken. */
  PeerSends(0x40, {0x01, 0x00, 0x08, 0x01, 0x10});
  EXPECT_EQ(8, LastEvent(MCA_CREATE_IND_EVT)->data.create_ind.mdl_id);
}

TEST_F(McapTest, PeerOpensDataChannelAfterAcceptedCreate) {
  Setup(1);
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  PeerSends(0x40, {0x01, 0x00, 0x05, 0x01, 0x00});
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 5, 0x01, MCA_RSP_SUCCESS, &kErtmCfg));
  EXPECT_EQ((std::vector<std::string>{"02 00 00 05 01"}), Sent(0x40));
  /* The incoming data channel is checked against the record the response set up: the data
   * PSM, protocol 8 and the new data channel's handle, at the registration's level. */
  const auto &sec = F().sec_levels.back();
  EXPECT_FALSE(sec.orig);
  EXPECT_EQ(37, sec.service);
  EXPECT_EQ(kSecMask, sec.level);
  EXPECT_EQ(kDataPsm, sec.psm);
  F().reg.at(kDataPsm).pL2CA_ConnectInd_Cb(kPeer, 0x41, kDataPsm, 9);
  EXPECT_EQ(kDataPsm, F().access.back().psm);
  EXPECT_EQ(sec.chan, F().access.back().chan);
  EXPECT_EQ(8u, F().access.back().proto);
  ASSERT_EQ(0x41, F().conn_rsps.back().lcid);
  EXPECT_EQ(0, F().conn_rsps.back().result);
  EXPECT_EQ(L2CAP_FCR_CHAN_OPT_ERTM, F().conn_rsps.back().ertm.allowed_modes);
  Configure(0x41, 400);
  auto e = LastEvent(MCA_OPEN_IND_EVT);
  ASSERT_TRUE(e);
  EXPECT_EQ(5, e->data.open_ind.mdl_id);
  EXPECT_EQ(400, e->data.open_ind.mtu);
  EXPECT_EQ(0x41, MCA_GetL2CapChannel(e->data.open_ind.mdl));

  /* Data goes to the endpoint; the endpoint with max_mdl 1 is now busy. */
  PeerSends(0x41, {1, 2, 3});
  ASSERT_EQ(1u, g_rx.size());
  EXPECT_EQ((Bytes{1, 2, 3}), g_rx[0].second);
  PeerSends(0x40, {0x01, 0x00, 0x06, 0x01, 0x00});
  EXPECT_EQ((std::vector<std::string>{"02 04 00 06"}), Sent(0x40));
  /* A create for the MDL id in use closes its channel and is accepted. */
  PeerSends(0x40, {0x01, 0x00, 0x05, 0x01, 0x00});
  EXPECT_EQ((std::vector<uint16_t>{0x41}), F().disc_reqs);
  EXPECT_EQ(2u, Count(MCA_CREATE_IND_EVT));
}

// A data channel agreed but whose L2CAP channel fails to open ends the request: this side's
// next request goes out and the peer's next request is taken.
TEST_F(McapTest, FailedDataChannelOpeningEndsThePendingRequest) {
  for (bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "our create, the connection refused" : "the peer's, refused by security");
    SetUp();
    Setup();
    tMCA_CL mcl = PeerOpensCtrl(0x40);
    if (ours) {
      ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, &kErtmCfg));
      PeerSends(0x40, {0x02, 0x00, 0x00, 0x05, 0x00});
      ASSERT_EQ(1u, F().conn_reqs.size());
      const auto &req = F().conn_reqs.back();
      F().reg.at(req.psm).pL2CA_ConnectCfm_Cb(req.lcid, L2CAP_CONN_NO_RESOURCES);
    } else {
      PeerSends(0x40, {0x01, 0x00, 0x05, 0x01, 0x00});
      ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 5, 0, MCA_RSP_SUCCESS, &kErtmCfg));
      F().sec_mode = mcap_fake::SecMode::kRefuse;
      F().reg.at(kDataPsm).pL2CA_ConnectInd_Cb(kPeer, 0x41, kDataPsm, 9);
      F().sec_mode = mcap_fake::SecMode::kPass;
    }
    EXPECT_EQ(1u, Count(ours ? MCA_CLOSE_CFM_EVT : MCA_CLOSE_IND_EVT));
    EXPECT_FALSE(mca_ccb_uses_mdl_id(mca_ccb_by_hdl(mcl), 5));
    Sent(0x40);
    PeerSends(0x40, {0x07, 0x00, 0x05});
    EXPECT_EQ((std::vector<std::string>{"08 00 00 05"}), Sent(0x40)) << "the peer's delete";
    EXPECT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 6, 2, 0, &kErtmCfg));
    EXPECT_EQ((std::vector<std::string>{"01 00 06 02 00"}), Sent(0x40));
  }
}

// The echo endpoint (max_mdl 1) looks only at the control channel's first data-channel slot,
// which endpoint 1's channel holds: the user's acceptance finds no data channel, and the peer
// hears that the endpoint is busy instead of waiting for an answer.
TEST_F(McapTest, AcceptanceWithoutADataChannelAnswersBusy) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  ASSERT_NE(0, PeerCreatesData(mcl, 0x40, 0x41, 5));
  Sent(0x40);
  PeerSends(0x40, {0x01, 0x00, 0x06, 0x00, 0x00});
  ASSERT_TRUE(LastEvent(MCA_CREATE_IND_EVT));
  EXPECT_EQ(MCA_NO_RESOURCES, MCA_CreateMdlRsp(mcl, 0, 6, 0, MCA_RSP_SUCCESS, &kErtmCfg));
  EXPECT_EQ((std::vector<std::string>{"02 04 00 06"}), Sent(0x40));
  /* The request is over: the peer's next one is taken. */
  PeerSends(0x40, {0x03, 0x00, 0x07});
  EXPECT_TRUE(LastEvent(MCA_RECONNECT_IND_EVT));
  EXPECT_TRUE(Sent(0x40).empty());
}

TEST_F(McapTest, AbortWhilePendingReleasesTheDataChannel) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  PeerSends(0x40, {0x01, 0x00, 0x05, 0x01, 0x00});
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 5, 0, MCA_RSP_SUCCESS, &kErtmCfg));
  Sent(0x40);
  /* Anything but an abort is refused while the data channel is pending. */
  PeerSends(0x40, {0x07, 0x00, 0x05});
  EXPECT_EQ((std::vector<std::string>{"08 07 00 05"}), Sent(0x40));
  PeerSends(0x40, {0x05, 0x00, 0x05});
  EXPECT_EQ((std::vector<std::string>{"06 00 00 05"}), Sent(0x40));
  auto e = LastEvent(MCA_ABORT_IND_EVT);
  ASSERT_TRUE(e);
  EXPECT_EQ(5, e->data.abort_ind.mdl_id);
  /* Nothing is pending now: the data PSM refuses the peer. */
  F().reg.at(kDataPsm).pL2CA_ConnectInd_Cb(kPeer, 0x41, kDataPsm, 9);
  EXPECT_EQ(4, F().conn_rsps.back().result);
  EXPECT_EQ(4, F().conn_rsps.back().status);
  EXPECT_FALSE(F().conn_rsps.back().has_ertm);
  EXPECT_EQ(0u, Count(MCA_CLOSE_IND_EVT) + Count(MCA_CLOSE_CFM_EVT));
}

TEST_F(McapTest, DeleteAllClosesEveryDataChannelThenAnswersThenReports) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  ASSERT_NE(0, PeerCreatesData(mcl, 0x40, 0x41, 5));
  ASSERT_NE(0, PeerCreatesData(mcl, 0x40, 0x42, 6));
  F().log.clear();
  PeerSends(0x40, {0x07, 0xFF, 0xFF});
  EXPECT_EQ((std::vector<uint16_t>{0x41, 0x42}), F().disc_reqs);
  EXPECT_EQ((std::vector<std::string>{"sent 08 00 ff ff", "event 7"}), F().log);
  mca_l2c_disconnect_cfm_cback(0x41, 0);
  mca_l2c_disconnect_cfm_cback(0x42, 0);
  EXPECT_EQ(2u, Count(MCA_CLOSE_CFM_EVT));
}

TEST_F(McapTest, CrossingRequestsGoToTheSideThatOpenedTheControlChannel) {
  /* This side opened it: the peer's request is dropped unanswered. */
  tMCA_HANDLE h = Setup();
  uint16_t lcid;
  tMCA_CL mcl = WeOpenCtrl(h, &lcid);
  ASSERT_NE(0, mcl);
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, &kErtmCfg));
  EXPECT_EQ((std::vector<std::string>{"01 00 05 02 00"}), Sent(lcid));
  g_events.clear();
  PeerSends(lcid, {0x01, 0x00, 0x09, 0x01, 0x00});
  EXPECT_TRUE(Sent(lcid).empty());
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(1u, F().timers.size()); /* ours still waits for its answer */

  /* The peer opened it: this side's request is withdrawn, which its user hears as a failed
   * confirmation first, and the peer's handled, unless the peer's fails its checks. */
  SetUp();
  Setup();
  mcl = PeerOpensCtrl(0x40);
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, &kErtmCfg));
  Sent(0x40);
  PeerSends(0x40, {0x01, 0x00, 0x09, 0x01});
  EXPECT_EQ((std::vector<std::string>{"02 02 00 09"}), Sent(0x40));
  EXPECT_EQ(1u, F().timers.size());
  F().log.clear();
  PeerSends(0x40, {0x01, 0x00, 0x09, 0x01, 0x00});
  EXPECT_TRUE(F().timers.empty());
  EXPECT_EQ((std::vector<std::string>{"event 2", "event 1"}), F().log);
  auto withdrawn = LastEvent(MCA_CREATE_CFM_EVT);
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(5, withdrawn->data.create_cfm.mdl_id);
  EXPECT_EQ(MCA_RSP_ERROR, withdrawn->data.create_cfm.rsp_code);
  EXPECT_EQ(9, LastEvent(MCA_CREATE_IND_EVT)->data.create_ind.mdl_id);
  EXPECT_FALSE(mca_ccb_uses_mdl_id(mca_ccb_by_hdl(mcl), 5)); /* our data channel is gone */
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x05, 0x00});           /* the answer to ours comes too late */
  EXPECT_EQ(1u, Count(MCA_CREATE_CFM_EVT));

  /* A withdrawn delete is confirmed failed too. */
  SetUp();
  Setup();
  mcl = PeerOpensCtrl(0x40);
  ASSERT_EQ(MCA_SUCCESS, MCA_Delete(mcl, 7));
  PeerSends(0x40, {0x03, 0x00, 0x09});
  auto del = LastEvent(MCA_DELETE_CFM_EVT);
  ASSERT_TRUE(del);
  EXPECT_EQ(7, del->data.delete_cfm.mdl_id);
  EXPECT_EQ(MCA_RSP_ERROR, del->data.delete_cfm.rsp_code);
  EXPECT_TRUE(LastEvent(MCA_RECONNECT_IND_EVT));

  /* A withdrawn abort is done: what it aborted went when it was sent. */
  SetUp();
  Setup();
  mcl = PeerOpensCtrl(0x40);
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, nullptr));
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x05, 0x00});
  ASSERT_EQ(MCA_SUCCESS, MCA_Abort(mcl));
  PeerSends(0x40, {0x03, 0x00, 0x09});
  auto ab = LastEvent(MCA_ABORT_CFM_EVT);
  ASSERT_TRUE(ab);
  EXPECT_EQ(5, ab->data.abort_cfm.mdl_id);
  EXPECT_EQ(MCA_RSP_SUCCESS, ab->data.abort_cfm.rsp_code);
}

// ---- this side's requests ----

TEST_F(McapTest, OwnRequestsOneAtATimeUnderTheResponseTimer) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  EXPECT_EQ(MCA_BAD_PARAMS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 128, 0, &kErtmCfg));
  EXPECT_EQ(MCA_BAD_PARAMS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 0xFF00, 2, 0, &kErtmCfg));
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, &kErtmCfg));
  EXPECT_EQ((std::vector<std::string>{"01 00 05 02 00"}), Sent(0x40));
  ASSERT_EQ(1u, F().timers.size());
  EXPECT_EQ(5u, F().timers.begin()->second);
  EXPECT_EQ(MCA_BUSY, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 6, 2, 0, &kErtmCfg));
  EXPECT_EQ(MCA_BUSY, MCA_Delete(mcl, 6)); /* would be dropped */
  /* Responses that do not answer the create are ignored: another op code, or too short. */
  PeerSends(0x40, {0x04, 0x00, 0x00, 0x05});
  PeerSends(0x40, {0x02, 0x00, 0x00});
  EXPECT_EQ(0u, Count(MCA_CREATE_CFM_EVT));
  ASSERT_EQ(1u, F().timers.size());
  TIMER_LIST_ENT *p_tle = F().timers.begin()->first;
  mca_process_timeout(p_tle);
  auto e = LastEvent(MCA_RSP_TOUT_IND_EVT);
  ASSERT_TRUE(e);
  EXPECT_EQ(mcl, e->mcl);
  /* The request stays outstanding after the time-out. */
  EXPECT_EQ(MCA_BUSY, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 6, 2, 0, &kErtmCfg));
}

// While the peer's create waits for the user's answer a delete of ours would cross it: it is
// refused as busy, so no request of ours is left for the answer to drop and no response timer
// runs out on it. Once the data channel is open the delete goes out and its answer is heard.
TEST_F(McapTest, DeleteWhileThePeersCreateAwaitsItsAnswerIsBusy) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  PeerSends(0x40, {0x01, 0x00, 0x05, 0x01, 0x00});
  ASSERT_TRUE(LastEvent(MCA_CREATE_IND_EVT));
  EXPECT_EQ(MCA_BUSY, MCA_Delete(mcl, 3));
  EXPECT_EQ(MCA_BUSY, MCA_Delete(mcl, MCA_ALL_MDL_ID));
  EXPECT_TRUE(Sent(0x40).empty());
  EXPECT_TRUE(F().timers.empty());
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 5, 0, MCA_RSP_SUCCESS, &kErtmCfg));
  EXPECT_EQ((std::vector<std::string>{"02 00 00 05 00"}), Sent(0x40));
  F().reg.at(kDataPsm).pL2CA_ConnectInd_Cb(kPeer, 0x41, kDataPsm, 9);
  Configure(0x41);
  ASSERT_TRUE(LastEvent(MCA_OPEN_IND_EVT));
  EXPECT_TRUE(F().timers.empty());
  EXPECT_EQ(0u, Count(MCA_RSP_TOUT_IND_EVT));

  ASSERT_EQ(MCA_SUCCESS, MCA_Delete(mcl, 3));
  EXPECT_EQ((std::vector<std::string>{"07 00 03"}), Sent(0x40));
  PeerSends(0x40, {0x08, 0x00, 0x00, 0x03});
  auto e = LastEvent(MCA_DELETE_CFM_EVT);
  ASSERT_TRUE(e);
  EXPECT_EQ(3, e->data.rsp.mdl_id);
  EXPECT_TRUE(F().timers.empty());
  EXPECT_EQ(0u, Count(MCA_RSP_TOUT_IND_EVT));
}

// Once the create is agreed its data channel is being opened: a second answer from the peer,
// or an answer to the peer's own agreed request, opens nothing more.
TEST_F(McapTest, AnswersAfterAgreementAreDropped) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 6, 2, 0, &kErtmCfg));
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x06, 0x00});
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x06, 0x00});
  EXPECT_EQ(1u, F().conn_reqs.size());
  EXPECT_EQ(1u, Count(MCA_CREATE_CFM_EVT));

  PeerSends(0x40, {0x05, 0x00, 0x06}); /* the peer aborts it: the channel asked for is closed */
  EXPECT_EQ((std::vector<uint16_t>{F().conn_reqs[0].lcid}), F().disc_reqs);
  EXPECT_EQ(0u, Count(MCA_CLOSE_CFM_EVT) + Count(MCA_CLOSE_IND_EVT));
  PeerSends(0x40, {0x01, 0x00, 0x07, 0x01, 0x00});
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 7, 0, MCA_RSP_SUCCESS, &kErtmCfg));
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x07, 0x00});
  EXPECT_EQ(1u, F().conn_reqs.size());
  EXPECT_TRUE(mca_ccb_uses_mdl_id(mca_ccb_by_hdl(mcl), 7));
}

TEST_F(McapTest, ErrorResponseReleasesTheRequestsDataChannel) {
  Setup(1);
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, &kErtmCfg));
  PeerSends(0x40, {0x00, 0x01, 0x00, 0x00});
  auto e = LastEvent(MCA_ERROR_RSP_EVT);
  ASSERT_TRUE(e);
  EXPECT_EQ(1, e->data.rsp.rsp_code);
  EXPECT_TRUE(F().timers.empty());
  /* The endpoint (max_mdl 1) has its data channel back. */
  EXPECT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, &kErtmCfg));
}

TEST_F(McapTest, CreateResponseForAnotherMdlIsAborted) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, &kErtmCfg));
  Sent(0x40);
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x06, 0x00});
  auto e = LastEvent(MCA_CREATE_CFM_EVT);
  ASSERT_TRUE(e);
  EXPECT_EQ(MCA_RSP_BAD_MDL, e->data.create_cfm.rsp_code);
  EXPECT_EQ((std::vector<std::string>{"05 00 05"}), Sent(0x40));
  EXPECT_TRUE(F().conn_reqs.empty()); /* no data channel opened */
  PeerSends(0x40, {0x06, 0x00, 0x00, 0x05});
  EXPECT_EQ(0, LastEvent(MCA_ABORT_CFM_EVT)->data.abort_cfm.rsp_code);
  EXPECT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 7, 2, 0, &kErtmCfg));
}

TEST_F(McapTest, ReconnectAsFirstRequestRegistersTheDataPsm) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  ASSERT_EQ(MCA_SUCCESS, MCA_ReconnectMdl(mcl, 1, kPeerDataPsm, 5, &kErtmCfg));
  EXPECT_EQ((std::vector<std::string>{"03 00 05"}), Sent(0x40));
  EXPECT_EQ(kPeerDataPsm, F().registered.back());
  PeerSends(0x40, {0x04, 0x00, 0x00, 0x05});
  ASSERT_EQ(1u, F().conn_reqs.size());
  EXPECT_NE(0, F().conn_reqs[0].psm);
  EXPECT_EQ(1u, F().reg.count(F().conn_reqs[0].psm)); /* opened on the PSM registered for it */
}

/* The user's abort replaces the agreed request while the peer's data channel is connecting; a
 * data channel that completes its opening then does not take the abort, which stays the request
 * outstanding until its answer comes: no response time-out is reported for nothing. */
TEST_F(McapTest, DataChannelOpeningLateLeavesTheAbortOutstanding) {
  tMCA_CL mcl = AbortWhileThePeersDataChannelConnects();
  ASSERT_NE(0, mcl);
  Sent(0x40);
  Configure(0x41);
  const tMCA_CCB *p_ccb = mca_ccb_by_hdl(mcl);
  ASSERT_NE(p_ccb, nullptr);
  ASSERT_NE(p_ccb->p_tx_req, nullptr) << "the abort was dropped";
  EXPECT_EQ(MCA_OP_MDL_ABORT_REQ, p_ccb->p_tx_req->op_code);
  PeerSends(0x40, {0x06, 0x00, 0x00, 0x05});
  EXPECT_EQ(1u, Count(MCA_ABORT_CFM_EVT));
  EXPECT_EQ(0u, Count(MCA_RSP_TOUT_IND_EVT));
}

/* The peer's create that crossed our abort (it opened the control channel, so ours gives way)
 * waits for the user's answer; the aborted data channel completing its opening meanwhile does
 * not take the peer's request with it: the user's answer still reaches the peer. */
TEST_F(McapTest, DataChannelOpeningLateKeepsThePeersRequestAwaitingItsAnswer) {
  tMCA_CL mcl = AbortWhileThePeersDataChannelConnects();
  ASSERT_NE(0, mcl);
  PeerSends(0x40, {0x01, 0x00, 0x06, 0x01, 0x00});
  ASSERT_EQ(2u, Count(MCA_CREATE_IND_EVT)) << "the peer's create was not taken";
  Sent(0x40);
  Configure(0x41);
  EXPECT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 6, 0, MCA_RSP_SUCCESS, &kErtmCfg));
  EXPECT_EQ((std::vector<std::string>{"02 00 00 06 00"}), Sent(0x40));
}

/* The user's answer to the peer's create or reconnect while the control channel is congested is
 * taken and goes out behind what L2CAP holds, as MCAP's own answers do: refused as busy, it left
 * the peer's request held for good (the user gives no second answer) and every later request of
 * the peer refused. */
TEST_F(McapTest, AnswerWhileTheControlChannelIsCongestedIsTaken) {
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "reconnect" : "create");
    TearDown();
    SetUp();
    sent_seen_ = 0;
    Setup();
    tMCA_CL mcl = PeerOpensCtrl(0x40);
    if (reconnect)
      PeerSends(0x40, {0x03, 0x00, 0x05});
    else
      PeerSends(0x40, {0x01, 0x00, 0x05, 0x01, 0x00});
    Sent(0x40);
    mca_l2c_congestion_ind_cback(0x40, TRUE);
    EXPECT_EQ(MCA_SUCCESS, reconnect ? MCA_ReconnectMdlRsp(mcl, 1, 5, MCA_RSP_BAD_MDL, nullptr)
                                     : MCA_CreateMdlRsp(mcl, 1, 5, 0, MCA_RSP_BAD_MDEP, nullptr));
    mca_l2c_congestion_ind_cback(0x40, FALSE);
    EXPECT_EQ((std::vector<std::string>{reconnect ? "04 05 00 05" : "02 03 00 05"}), Sent(0x40));
    PeerSends(0x40, {0x07, 0x00, 0x06});
    EXPECT_EQ((std::vector<std::string>{"08 00 00 06"}), Sent(0x40)) << "the next request";
  }
}

/* A request of ours that finds no buffer for its packet goes out once one is free (the user
 * waits for its answer); the peer's request the user accepted, which the channel keeps while
 * its data channel opens, is never sent to the peer as ours when a congestion ends. */
TEST_F(McapTest, HeldRequestGoesOutOnceABufferIsFreeAndAnAgreedOneNever) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  /* Our create, agreed, waits for its data channel's configuration; the user's abort of it
   * finds a buffer for its record but none for its packet. */
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, nullptr));
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x05, 0x00});
  Sent(0x40);
  zivo::fake::SetGetbufLimit(1);
  ASSERT_EQ(MCA_SUCCESS, MCA_Abort(mcl));
  mca_settle();
  zivo::fake::SetGetbufLimit(-1);
  EXPECT_TRUE(Sent(0x40).empty());
  mca_settle();
  EXPECT_EQ((std::vector<std::string>{"05 00 05"}), Sent(0x40));
  mca_settle();
  EXPECT_TRUE(Sent(0x40).empty()) << "sent once";
  PeerSends(0x40, {0x06, 0x00, 0x00, 0x05});
  EXPECT_EQ(1u, Count(MCA_ABORT_CFM_EVT));

  /* The peer's create, accepted, waits for its data channel through a congestion. */
  PeerSends(0x40, {0x01, 0x00, 0x06, 0x01, 0x00});
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 6, 0, MCA_RSP_SUCCESS, &kErtmCfg));
  Sent(0x40);
  mca_l2c_congestion_ind_cback(0x40, TRUE);
  mca_l2c_congestion_ind_cback(0x40, FALSE);
  mca_settle();
  EXPECT_TRUE(Sent(0x40).empty()) << "the peer's create went back to it";
}

TEST_F(McapTest, UserAbortReplacesThePendingRequest) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  EXPECT_EQ(MCA_NO_RESOURCES, MCA_Abort(mcl)); /* nothing pending */
  /* Without a configuration the data channel waits for MCA_DataChnlCfg. */
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, nullptr));
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x05, 0x00});
  EXPECT_TRUE(F().conn_reqs.empty());
  Sent(0x40);
  ASSERT_EQ(MCA_SUCCESS, MCA_Abort(mcl));
  EXPECT_EQ((std::vector<std::string>{"05 00 05"}), Sent(0x40));
  EXPECT_EQ(MCA_NO_RESOURCES, MCA_DataChnlCfg(mcl, &kErtmCfg));
  EXPECT_FALSE(mca_ccb_uses_mdl_id(mca_ccb_by_hdl(mcl), 5));
}

// ---- channels ----

TEST_F(McapTest, DataChannelsReportWhoOpenedThemWithThePeersMtu) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  tMCA_DL ours = WeCreateData(mcl, 0x40, 5);
  ASSERT_NE(0, ours);
  EXPECT_EQ(672, LastEvent(MCA_OPEN_CFM_EVT)->data.open_cfm.mtu);
  tMCA_DL theirs = PeerCreatesData(mcl, 0x40, 0x50, 6, &kErtmCfg, 500);
  ASSERT_NE(0, theirs);
  EXPECT_EQ(500, LastEvent(MCA_OPEN_IND_EVT)->data.open_ind.mtu);
  EXPECT_EQ(1u, Count(MCA_OPEN_CFM_EVT));
  EXPECT_EQ(1u, Count(MCA_OPEN_IND_EVT));
}

TEST_F(McapTest, ConfigurationOptions) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  /* The control channel's own configuration. */
  const auto &ctrl = F().cfg_reqs.at(0).second;
  EXPECT_EQ(60, ctrl.mtu);
  EXPECT_EQ(L2CAP_FCR_ERTM_MODE, ctrl.fcr.mode);
  EXPECT_EQ(1, ctrl.fcr.tx_win_sz);
  EXPECT_EQ(1000, ctrl.fcr.mps);
  EXPECT_FALSE(ctrl.fcs_present);

  /* Streaming with fcs 0x11: only streaming allowed, FCS option 1. */
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, &kStreamCfg));
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x05, 0x00});
  ASSERT_EQ(1u, F().conn_reqs.size());
  EXPECT_EQ(L2CAP_FCR_STREAM_MODE, F().conn_reqs[0].ertm.preferred_mode);
  EXPECT_EQ(0x10, F().conn_reqs[0].ertm.allowed_modes);
  uint16_t lcid = F().conn_reqs[0].lcid;
  F().reg.at(F().conn_reqs[0].psm).pL2CA_ConnectCfm_Cb(lcid, 0);
  const auto &data = F().cfg_reqs.back();
  EXPECT_EQ(lcid, data.first);
  EXPECT_EQ(300, data.second.mtu);
  EXPECT_TRUE(data.second.fcs_present);
  EXPECT_EQ(1, data.second.fcs);

  /* The peer's MTU: 47 is refused and the channel stays unopened, 48 accepted. */
  tL2CAP_CFG_INFO cfg = {};
  cfg.mtu_present = TRUE;
  cfg.mtu = 47;
  mca_l2c_config_ind_cback(lcid, &cfg);
  EXPECT_EQ(1, F().cfg_rsps.back().second.result);
  tL2CAP_CFG_INFO ok = {};
  mca_l2c_config_cfm_cback(lcid, &ok);
  EXPECT_EQ(0u, Count(MCA_OPEN_CFM_EVT));
  cfg = {}; /* the answer was written over it */
  cfg.mtu_present = TRUE;
  cfg.mtu = 48;
  mca_l2c_config_ind_cback(lcid, &cfg);
  EXPECT_EQ(0, F().cfg_rsps.back().second.result);
  EXPECT_EQ(48, LastEvent(MCA_OPEN_CFM_EVT)->data.open_cfm.mtu);

  /* fcs 0x01 sends no FCS option. */
  tMCA_CHNL_CFG no_fcs = kErtmCfg;
  no_fcs.fcs = 0x01;
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 6, 2, 0, &no_fcs));
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x06, 0x00});
  F().reg.at(F().conn_reqs.back().psm).pL2CA_ConnectCfm_Cb(F().conn_reqs.back().lcid, 0);
  EXPECT_FALSE(F().cfg_reqs.back().second.fcs_present);
  EXPECT_EQ(L2CAP_FCR_CHAN_OPT_ERTM, F().conn_reqs.back().ertm.allowed_modes);
}

TEST_F(McapTest, ChannelEndsAndTheirReasons) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  tMCA_DL a = PeerCreatesData(mcl, 0x40, 0x41, 5);
  tMCA_DL b = PeerCreatesData(mcl, 0x40, 0x42, 6);
  ASSERT_TRUE(a && b);
  mca_l2c_disconnect_ind_cback(0x41, FALSE);
  EXPECT_EQ(0xEEEE, LastEvent(MCA_CLOSE_IND_EVT)->data.close_ind.reason);
  EXPECT_TRUE(F().disc_rsps.empty());
  mca_l2c_disconnect_ind_cback(0x42, TRUE);
  EXPECT_EQ(0, LastEvent(MCA_CLOSE_IND_EVT)->data.close_ind.reason);
  EXPECT_EQ((std::vector<uint16_t>{0x42}), F().disc_rsps);
  EXPECT_EQ(MCA_BAD_HANDLE, MCA_CloseReq(a));

  /* A second control channel from the same peer is refused. */
  F().reg.at(kCtrlPsm).pL2CA_ConnectInd_Cb(kPeer, 0x43, kCtrlPsm, 11);
  EXPECT_EQ(0x43, F().conn_rsps.back().lcid);
  EXPECT_EQ(4, F().conn_rsps.back().result);

  /* A data channel that never had an L2CAP channel is released without an event (here by
   * the user's abort). */
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdl(mcl, 1, kPeerDataPsm, 7, 2, 0, nullptr));
  PeerSends(0x40, {0x02, 0x00, 0x00, 0x07, 0x00});
  size_t before = g_events.size();
  ASSERT_EQ(MCA_SUCCESS, MCA_Abort(mcl));
  EXPECT_EQ(before, g_events.size());
  EXPECT_FALSE(mca_ccb_uses_mdl_id(mca_ccb_by_hdl(mcl), 7));
  PeerSends(0x40, {0x06, 0x00, 0x00, 0x07});
  EXPECT_EQ(1u, Count(MCA_ABORT_CFM_EVT));

  /* The peer closes the control channel with a data channel open: both end. */
  ASSERT_NE(0, PeerCreatesData(mcl, 0x40, 0x44, 8));
  mca_l2c_disconnect_ind_cback(0x40, TRUE);
  EXPECT_EQ(0, LastEvent(MCA_DISCONNECT_IND_EVT)->data.disconnect_ind.reason);
  EXPECT_EQ(8, LastEvent(MCA_CLOSE_CFM_EVT)->data.close_cfm.mdl_id);
  EXPECT_EQ(nullptr, mca_ccb_by_hdl(mcl));
  for (int i = 0; i < MCA_NUM_DCBS; i++)
    EXPECT_EQ(MCA_DCB_NULL_ST, mca_cb.dcb[i].state) << i;
  for (int i = 0; i < MCA_NUM_TC_TBL; i++)
    EXPECT_EQ(MCA_TC_ST_UNUSED, mca_cb.tc.tc_tbl[i].state) << i;
}

/* MCAP gives a channel's slot to the next channel as soon as the last one ended, and its user
 * may still make requests for the ended one (it has not heard the end yet). Those name a handle
 * no channel carries any more and reach none: never the channel opened since on the slot. */
TEST_F(McapTest, HandleOfAnEndedChannelReachesNoChannelOpenedSinceOnItsSlot) {
  Setup();
  tMCA_CL old_cl = PeerOpensCtrl(0x40);
  tMCA_DL old_dl = PeerCreatesData(old_cl, 0x40, 0x41, 5);
  ASSERT_TRUE(old_cl && old_dl);
  mca_l2c_disconnect_ind_cback(0x41, TRUE);
  tMCA_DL new_dl = PeerCreatesData(old_cl, 0x40, 0x42, 6);
  ASSERT_NE(0, new_dl);
  EXPECT_EQ(mca_dcb_by_hdl(new_dl), &mca_cb.dcb[0]) << "the same slot";
  EXPECT_NE(old_dl, new_dl);
  F().disc_reqs.clear();
  EXPECT_EQ(0, MCA_GetL2CapChannel(old_dl));
  EXPECT_EQ(MCA_BAD_HANDLE, MCA_CloseReq(old_dl));
  BT_HDR *p_pkt = Buf({1, 2, 3});
  EXPECT_EQ(MCA_BAD_HANDLE, MCA_WriteReq(old_dl, p_pkt));
  GKI_freebuf(p_pkt);
  EXPECT_TRUE(F().disc_reqs.empty());
  EXPECT_EQ(0x42, MCA_GetL2CapChannel(new_dl));

  /* The control channel ends and the peer connects again on its slot, with a create waiting. */
  mca_l2c_disconnect_ind_cback(0x40, TRUE);
  tMCA_CL new_cl = PeerOpensCtrl(0x50);
  ASSERT_EQ(mca_ccb_by_hdl(new_cl), &mca_cb.ccb[0]) << "the same slot";
  EXPECT_NE(old_cl, new_cl);
  F().disc_reqs.clear();
  PeerSends(0x50, {0x01, 0x00, 0x07, 0x01, 0x00});
  Sent(0x50);
  struct {
    const char *what;
    std::function<tMCA_RESULT(tMCA_CL)> call;
  } requests[] = {
      {"create response", [](tMCA_CL c) { return MCA_CreateMdlRsp(c, 1, 7, 0, 0, &kErtmCfg); }},
      {"create", [](tMCA_CL c) { return MCA_CreateMdl(c, 1, kPeerDataPsm, 8, 2, 0, &kErtmCfg); }},
      {"reconnect", [](tMCA_CL c) { return MCA_ReconnectMdl(c, 1, kPeerDataPsm, 8, &kErtmCfg); }},
      {"delete", [](tMCA_CL c) { return MCA_Delete(c, 5); }},
      {"abort", [](tMCA_CL c) { return MCA_Abort(c); }},
      {"configuration", [](tMCA_CL c) { return MCA_DataChnlCfg(c, &kErtmCfg); }},
      {"disconnect", [](tMCA_CL c) { return MCA_DisconnectReq(c); }},
  };
  for (auto &r : requests) {
    SCOPED_TRACE(r.what);
    size_t events = g_events.size();
    EXPECT_EQ(MCA_BAD_HANDLE, r.call(old_cl));
    EXPECT_TRUE(Sent(0x50).empty());
    EXPECT_EQ(events, g_events.size());
  }
  EXPECT_TRUE(F().disc_reqs.empty());
  EXPECT_TRUE(mca_ccb_by_hdl(new_cl)->p_rx_msg != nullptr) << "the peer's create still waits";
  EXPECT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(new_cl, 1, 7, 0, MCA_RSP_SUCCESS, &kErtmCfg));
  EXPECT_EQ((std::vector<std::string>{"02 00 00 07 00"}), Sent(0x50));
}

/* The user may hold an ended channel's handle for as long as it has not heard the end, and a
 * peer may connect and disconnect on the slot meanwhile as often as it likes: no channel opened
 * since on the slot, however many came and went, carries the ended channel's handle. */
TEST_F(McapTest, HandleOfAnEndedChannelStaysUnusedThroughManyReusesOfItsSlot) {
  Setup();
  tMCA_CL old_cl = PeerOpensCtrl(0x40);
  ASSERT_NE(0, old_cl);
  mca_l2c_disconnect_ind_cback(0x40, TRUE);
  for (int i = 1; i <= 300; i++) {
    tMCA_CL cl = PeerOpensCtrl(0x50);
    ASSERT_EQ(mca_ccb_by_hdl(cl), &mca_cb.ccb[0]) << "the same slot, reuse " << i;
    ASSERT_NE(old_cl, cl) << "reuse " << i;
    mca_l2c_disconnect_ind_cback(0x50, TRUE);
  }
}

/* A channel's handle says which registration it was given under, also once the channel ended
 * (its user answers a late request for it to that registration's owner). */
TEST_F(McapTest, HandleNamesItsRegistrationAfterTheChannelEnded) {
  Register(0x1011, 0x1013);
  tMCA_HANDLE h = Setup();
  ASSERT_EQ(2, h);
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  PeerSends(0x40, {0x01, 0x00, 0x05, 0x01, 0x00});
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 5, 0x01, MCA_RSP_SUCCESS, &kErtmCfg));
  F().reg.at(kDataPsm).pL2CA_ConnectInd_Cb(kPeer, 0x41, kDataPsm, 9);
  Configure(0x41);
  auto e = LastEvent(MCA_OPEN_IND_EVT);
  ASSERT_TRUE(e);
  tMCA_DL mdl = e->data.open_ind.mdl;
  mca_l2c_disconnect_ind_cback(0x40, TRUE);
  ASSERT_EQ(nullptr, mca_ccb_by_hdl(mcl));
  EXPECT_EQ(h, MCA_ClRegistration(mcl));
  EXPECT_EQ(h, MCA_DlRegistration(mdl));
  EXPECT_EQ(0, MCA_ClRegistration(0x1FF));
  EXPECT_EQ(0, MCA_DlRegistration(0));
}

TEST_F(McapTest, WritesWaitForCongestionToEnd) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  tMCA_DL mdl = PeerCreatesData(mcl, 0x40, 0x41, 5);
  ASSERT_NE(0, mdl);
  F().write_result = L2CAP_DW_CONGESTED;
  ASSERT_EQ(MCA_SUCCESS, MCA_WriteReq(mdl, Buf({1, 2})));
  EXPECT_TRUE(LastEvent(MCA_CONG_CHG_EVT)->data.cong_chg.cong);
  BT_HDR *p = Buf({3});
  EXPECT_EQ(MCA_BUSY, MCA_WriteReq(mdl, p));
  mca_l2c_congestion_ind_cback(0x41, FALSE);
  EXPECT_FALSE(LastEvent(MCA_CONG_CHG_EVT)->data.cong_chg.cong);
  F().write_result = L2CAP_DW_SUCCESS;
  EXPECT_EQ(MCA_SUCCESS, MCA_WriteReq(mdl, p));
  EXPECT_EQ((std::vector<std::string>{"01 02", "03"}), Sent(0x41));
}

// A write the channel cannot carry is a failure: one longer than the peer's MTU or on a
// channel not open stays the caller's, one L2CAP refuses is reported lost.
TEST_F(McapTest, WritesTheChannelCannotCarryFail) {
  Setup();
  tMCA_CL mcl = PeerOpensCtrl(0x40);
  tMCA_DL mdl = PeerCreatesData(mcl, 0x40, 0x41, 5, &kErtmCfg, 100);
  ASSERT_NE(0, mdl);
  auto write = [](tMCA_DL dl, size_t len) {
    BT_HDR *p = Buf(Bytes(len, 0x5A));
    tMCA_RESULT r = MCA_WriteReq(dl, p);
    if (r != MCA_SUCCESS && r != MCA_WRITE_FAIL)
      GKI_freebuf(p); /* still ours */
    return r;
  };
  EXPECT_EQ(MCA_BAD_PARAMS, write(mdl, 101));
  EXPECT_TRUE(Sent(0x41).empty());
  F().write_result = L2CAP_DW_FAILED;
  EXPECT_EQ(MCA_WRITE_FAIL, write(mdl, 100));
  F().write_result = L2CAP_DW_SUCCESS;
  EXPECT_EQ(MCA_SUCCESS, write(mdl, 100));
  EXPECT_EQ(2u, Sent(0x41).size());
  /* A data channel agreed but not open yet. */
  PeerSends(0x40, {0x01, 0x00, 0x06, 0x01, 0x00});
  ASSERT_EQ(MCA_SUCCESS, MCA_CreateMdlRsp(mcl, 1, 6, 0, MCA_RSP_SUCCESS, &kErtmCfg));
  tMCA_DL opening = mca_ccb_by_hdl(mcl)->p_tx_req->dcb_idx;
  EXPECT_EQ(MCA_BAD_HANDLE, write(opening, 10));
  EXPECT_EQ(0u, Count(MCA_CONG_CHG_EVT));
}

TEST_F(McapTest, SecurityRefusalClosesTheControlChannel) {
  tMCA_HANDLE h = Setup();
  F().sec_mode = mcap_fake::SecMode::kPending;
  F().reg.at(kCtrlPsm).pL2CA_ConnectInd_Cb(kPeer, 0x40, kCtrlPsm, 7);
  EXPECT_EQ(1, F().conn_rsps.back().result); /* pending */
  /* A late result about another peer (for a channel this entry served before) is not ours. */
  BD_ADDR other = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x99};
  F().pending_cb(other, 0, F().pending_ref, 5);
  F().pending_cb(other, 0, F().pending_ref, 0);
  EXPECT_EQ(1, F().conn_rsps.back().result);
  EXPECT_EQ(0u, Count(MCA_DISCONNECT_IND_EVT));
  F().pending_cb(kPeer, 0, F().pending_ref, 5);
  EXPECT_EQ(3, F().conn_rsps.back().result);
  EXPECT_EQ(3, LastEvent(MCA_DISCONNECT_IND_EVT)->data.disconnect_ind.reason);

  /* An outgoing control channel refused by security. */
  F().sec_mode = mcap_fake::SecMode::kRefuse;
  ASSERT_EQ(MCA_SUCCESS, MCA_ConnectReq(h, kPeer, kPeerCtrlPsm, 0));
  const auto &req = F().conn_reqs.back();
  F().reg.at(req.psm).pL2CA_ConnectCfm_Cb(req.lcid, 0);
  EXPECT_EQ(req.lcid, F().disc_reqs.back());
  EXPECT_EQ(2u, Count(MCA_DISCONNECT_IND_EVT));
  EXPECT_EQ(req.psm, F().deregistered.back()); /* the virtual PSM leaves L2CAP */
}

// ---- hostile input ----

// Control messages of every length up to 5 for every op code, as requests and responses in
// each situation of the control channel; each also goes through the decoder. Buffers are
// exactly as long as the message, so the sanitizers catch any read past it.
TEST_F(McapTest, MalformedMessagesNeverReadPastTheirEnd) {
  for (int situation = 0; situation < 4; situation++) {
    for (int op = 0; op <= 0x17; op++) {
      for (size_t len = 0; len <= 5; len++) {
        SetUp();
        tMCA_HANDLE h = Setup();
        uint16_t lcid = 0x40;
        tMCA_CL mcl;
        if (situation == 0) {
          mcl = PeerOpensCtrl(lcid);
        } else if (situation == 1) { /* our request outstanding, the peer opened */
          mcl = PeerOpensCtrl(lcid);
          MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, &kErtmCfg);
        } else if (situation == 2) { /* our request outstanding, we opened */
          mcl = WeOpenCtrl(h, &lcid);
          MCA_CreateMdl(mcl, 1, kPeerDataPsm, 5, 2, 0, &kErtmCfg);
        } else { /* a data channel pending */
          mcl = PeerOpensCtrl(lcid);
          PeerSends(lcid, {0x01, 0x00, 0x05, 0x01, 0x00});
          MCA_CreateMdlRsp(mcl, 1, 5, 0, 0, &kErtmCfg);
        }
        ASSERT_NE(0, mcl);
        Bytes msg(len, 0x00);
        if (len > 0)
          msg[0] = uint8_t(op);
        for (size_t i = 1; i < len; i++)
          msg[i] = uint8_t(0xF0 + i);
        BT_HDR *p = Buf(msg);
        DispMca(p, TRUE);
        GKI_freebuf(p);
        PeerSends(lcid, msg);
        mca_l2c_data_ind_cback(lcid, Buf(msg));
      }
    }
  }
}

TEST_F(McapTest, ChannelIdsOutsideTheTableFindNothing) {
  Setup();
  PeerOpensCtrl(0x40);
  for (uint16_t lcid : {0x0000, 0x003F, 0x0054, 0xFFFF}) {
    size_t events = g_events.size(), sent = F().sent.size();
    mca_l2c_data_ind_cback(lcid, Buf({0x01, 0x00, 0x05, 0x01, 0x00}));
    tL2CAP_CFG_INFO cfg = {};
    mca_l2c_config_ind_cback(lcid, &cfg);
    mca_l2c_config_cfm_cback(lcid, &cfg);
    mca_l2c_connect_cfm_cback(lcid, 0);
    mca_l2c_congestion_ind_cback(lcid, TRUE);
    mca_l2c_disconnect_cfm_cback(lcid, 0);
    mca_l2c_disconnect_ind_cback(lcid, FALSE);
    EXPECT_EQ(events, g_events.size()) << lcid;
    EXPECT_EQ(sent, F().sent.size()) << lcid;
  }
  /* A peer whose channel id has no place is refused. */
  F().reg.at(kCtrlPsm).pL2CA_ConnectInd_Cb(kPeer2, 0x0054, kCtrlPsm, 3);
  EXPECT_EQ(4, F().conn_rsps.back().result);
}

}  // namespace
