// The health module driven through its front door: requests posted with the BTA_Hl* functions
// and MCAP's reports given to its MCAP callbacks, every message run through the event handler
// as the system manager would; MCAP is the recording fake whose results each case sets, the
// peer's SDP server is played on the real SDP client.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bta/hl/bta_hl_ci.h"
#include "bta/hl/bta_hl_co.h"
#include "bta_hl_test_util.h"
#include "gki/gki.h"
#include "pool_drain.h"
#include "sdp_peer.h"

namespace {

namespace s = zivo::sdp;
using hlfake::F;
using hlfake::McaCall;
using hltest::HlTest;
using hltest::kPeerA;
using hltest::kPeerB;
using Bytes = std::vector<uint8_t>;

constexpr UINT16 kPeerCtrlPsm = 0x1005, kPeerDataPsm = 0x1007;
constexpr tMCA_CL kMcl = 0x11, kMcl2 = 0x12;
/* MCAP's handle of the next channel on kMcl's slot: the slot's next generation. */
constexpr tMCA_CL kMclNext = kMcl + 0x100;

struct Ev {
  tBTA_HL_EVT event;
  tBTA_HL data;
};
std::vector<Ev> g_evs;
std::vector<std::pair<tBTA_HL_CTRL_EVT, tBTA_HL_STATUS>> g_ctrl;

void Cback(tBTA_HL_EVT e, tBTA_HL *p) {
  g_evs.push_back({e, *p});
}
void Cback2(tBTA_HL_EVT e, tBTA_HL *p) {
  g_evs.push_back({(tBTA_HL_EVT)(e | 0x80), *p});
}
void CtrlCback(tBTA_HL_CTRL_EVT e, tBTA_HL_CTRL *p) {
  g_ctrl.push_back({e, p->enable_cfm.status});
}
void CtrlCback2(tBTA_HL_CTRL_EVT e, tBTA_HL_CTRL *p) {
  g_ctrl.push_back({(tBTA_HL_CTRL_EVT)(e | 0x80), p->enable_cfm.status});
}

tBTA_HL_MDEP_CFG Mdep(tBTA_HL_MDEP_ROLE role, UINT16 type) {
  tBTA_HL_MDEP_CFG c = {};
  c.mdep_role = role;
  c.num_of_mdep_data_types = 1;
  c.data_cfg[0] = {type, 4000, 4000, "Data"};
  return c;
}

s::Hdp PeerHdp() {
  s::Hdp h;
  h.ctrl_psm = kPeerCtrlPsm;
  h.data_psm = kPeerDataPsm;
  h.name = "Peer";
  h.mdeps = {{1, 0x1004, 0, "ECG"}, {2, 0x1007, 1, "Scale"}};
  return h;
}

class HlModTest : public HlTest {
 protected:
  void SetUp() override {
    HlTest::SetUp();
    g_evs.clear();
    g_ctrl.clear();
  }
  void TearDown() override {
    Pump();
    for (UINT8 i = 0; i < BTA_HL_NUM_APPS; i++)
      if (bta_hl_cb.acb[i].in_use)
        bta_hl_clean_app(i);
    for (auto &acb : bta_hl_cb.acb)
      for (UINT8 m = 0; m < BTA_HL_NUM_MCLS; m++)
        for (UINT8 d = 0; d < BTA_HL_NUM_MDLS_PER_MCL; d++)
          bta_hl_clean_mdl_cb((UINT8)(&acb - bta_hl_cb.acb), m, d);
    HlTest::TearDown();
  }

  /* Runs every message the module has been posted, as the system manager would. */
  static void Pump() {
    while (BT_HDR *p = zivo::fake::ReadMbox(hltest::kStackTask, TASK_MBOX_2))
      if (bta_hl_hdl_event(p))
        GKI_freebuf(p);
  }
  static void Mca(UINT8 app_handle, tMCA_CL mcl, UINT8 event, const tMCA_CTRL &data) {
    tMCA_CTRL d = data;
    bta_hl_mcap_ctrl_cback(app_handle, mcl, event, &d);
    Pump();
  }
  static tMCA_CTRL Connect(const BD_ADDR addr) {
    tMCA_CTRL d = {};
    bdcpy(d.connect_ind.bd_addr, addr);
    d.connect_ind.mtu = 672;
    return d;
  }
  static tMCA_CTRL Disconnect(const BD_ADDR addr, UINT16 reason) {
    tMCA_CTRL d = {};
    bdcpy(d.disconnect_ind.bd_addr, addr);
    d.disconnect_ind.reason = reason;
    return d;
  }
  static tMCA_CTRL Rsp(UINT16 mdl_id, UINT8 rsp_code, UINT8 cfg = 0) {
    tMCA_CTRL d = {};
    d.create_cfm.mdl_id = mdl_id;
    d.create_cfm.rsp_code = rsp_code;
    d.create_cfm.cfg = cfg;
    return d;
  }
  static tMCA_CTRL CreateInd(UINT16 mdl_id, UINT8 dep, UINT8 cfg) {
    tMCA_CTRL d = {};
    d.create_ind.mdl_id = mdl_id;
    d.create_ind.dep_id = dep;
    d.create_ind.cfg = cfg;
    return d;
  }
  static tMCA_CTRL Dl(UINT16 mdl_id, tMCA_DL mdl, UINT16 v = 672) {
    tMCA_CTRL d = {};
    d.open_ind.mdl_id = mdl_id;
    d.open_ind.mdl = mdl;
    d.open_ind.mtu = v; /* for a close: the reason */
    return d;
  }
  static void Data(tMCA_DL mdl, const Bytes &bytes) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + bytes.size()));
    p->offset = 8;
    p->len = (UINT16)bytes.size();
    memcpy((UINT8 *)(p + 1) + 8, bytes.data(), bytes.size());
    bta_hl_mcap_data_cback(mdl, p);
    Pump();
  }
  /* The link handle of the channel the module holds as MCAP's `mcl` (or `mdl`): MCAP's handle
   * itself, or 0 when the module holds no such channel. */
  static tBTA_HL_MCL_HANDLE McLink(tMCA_CL mcl = kMcl) {
    UINT8 a, m;
    return bta_hl_find_mcl_idx_using_handle(mcl, &a, &m) ? bta_hl_cb.acb[a].mcb[m].mcl_handle : 0;
  }
  static tBTA_HL_MDL_HANDLE DlLink(tMCA_DL mdl) {
    UINT8 a, m, d;
    return bta_hl_find_mdl_idx_using_handle(mdl, &a, &m, &d)
               ? bta_hl_cb.acb[a].mcb[m].mdl[d].mdl_handle
               : 0;
  }
  static void CiData(bool tx, tBTA_HL_MDL_HANDLE mdl_handle, tBTA_HL_STATUS status) {
    tBTA_HL_CI_GET_PUT_DATA *p = (tBTA_HL_CI_GET_PUT_DATA *)GKI_getbuf(sizeof(*p));
    p->hdr.event = tx ? BTA_HL_CI_GET_TX_DATA_EVT : BTA_HL_CI_PUT_RX_DATA_EVT;
    p->mdl_handle = mdl_handle;
    p->status = status;
    bta_sys_sendmsg(p);
    Pump();
  }
  static void CiEcho(bool get, tBTA_HL_MCL_HANDLE mcl_handle, tBTA_HL_STATUS status) {
    tBTA_HL_CI_ECHO_DATA *p = (tBTA_HL_CI_ECHO_DATA *)GKI_getbuf(sizeof(*p));
    p->hdr.event = get ? BTA_HL_CI_GET_ECHO_DATA_EVT : BTA_HL_CI_PUT_ECHO_DATA_EVT;
    p->mcl_handle = mcl_handle;
    p->status = status;
    bta_sys_sendmsg(p);
    Pump();
  }

  /* Plays the peer's SDP server for the search the module started. */
  static void ServeSearch(const std::vector<s::Record> &records) {
    uint16_t cid = sdpfake::g.next_cid;
    tL2CAP_APPL_INFO &reg = sdpfake::g.reg;
    reg.pL2CA_ConnectCfm_Cb(cid, 0);
    tL2CAP_CFG_INFO peer = {}, ok = {};
    reg.pL2CA_ConfigInd_Cb(cid, &peer);
    reg.pL2CA_ConfigCfm_Cb(cid, &ok);
    for (int i = 0; i < 32 && !sdpfake::g.sent.empty(); i++) {
      Bytes req = sdpfake::g.sent.front().second;
      sdpfake::g.sent.erase(sdpfake::g.sent.begin());
      sdpfake::Receive(cid, s::AnswerRequest(records, req));
    }
    if (!sdpfake::g.disconnect_reqs.empty()) {
      sdpfake::g.disconnect_reqs.clear();
      reg.pL2CA_DisconnectCfm_Cb(cid, 0);
    }
    sdpfake::g.next_cid++;
    Pump();
  }
  static void ServePeer() { ServeSearch({s::HdpRecord(0x10001, PeerHdp())}); }

  static void Enable() {
    BTA_HlEnable(CtrlCback);
    Pump();
  }
  /* Registers app_id with a source (1) and a sink (2) endpoint; its handle. */
  static UINT8 Register(UINT8 app_id, tBTA_HL_CBACK *cb = Cback,
                        std::vector<tBTA_HL_MDEP_CFG> mdeps = {
                            Mdep(BTA_HL_MDEP_ROLE_SOURCE, 0x1004),
                            Mdep(BTA_HL_MDEP_ROLE_SINK, 0x1007)}) {
    F().mdeps[app_id] = mdeps;
    tBTA_HL_REG_PARAM p = {BTA_HL_DEVICE_TYPE_DUAL, 0, "Health", nullptr, "Maker"};
    BTA_HlRegister(app_id, &p, cb);
    Pump();
    UINT8 idx;
    return bta_hl_find_app_idx(app_id, &idx) ? bta_hl_cb.acb[idx].app_handle : 0;
  }
  /* Enable, register app 1, open a control link to peer A after the search. */
  UINT8 Open() {
    Enable();
    UINT8 h = Register(1);
    tBTA_HL_CCH_OPEN_PARAM op = {kPeerCtrlPsm, {}, 0};
    bdcpy(op.bd_addr, kPeerA);
    BTA_HlCchOpen(1, h, &op);
    Pump();
    ServePeer();
    Mca(h, kMcl, MCA_CONNECT_IND_EVT, Connect(kPeerA));
    g_evs.clear();
    hlfake::TakeMca();
    return h;
  }
  /* A local data channel on the open link: MCAP accepts, grants `cfg`, opens `mdl`. Its MDL id. */
  UINT16 OpenDch(UINT8 h, tMCA_DL mdl, UINT8 local_mdep, UINT8 peer_mdep, UINT8 cfg) {
    tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, local_mdep, peer_mdep, cfg, 0};
    BTA_HlDchOpen(McLink(), &dp);
    Pump();
    const tBTA_HL_MDL_CB *p_dcb = nullptr;
    for (const auto &d : bta_hl_cb.acb[0].mcb[0].mdl)
      if (d.in_use && d.dch_state == BTA_HL_DCH_OPENING_ST)
        p_dcb = &d;
    EXPECT_NE(p_dcb, nullptr);
    if (p_dcb == nullptr)
      return 0;
    UINT16 id = p_dcb->mdl_id;
    Mca(h, kMcl, MCA_CREATE_CFM_EVT, Rsp(id, 0, cfg));
    Mca(h, kMcl, MCA_OPEN_CFM_EVT, Dl(id, mdl));
    return id;
  }
  /* A channel the peer creates on `dep`, accepted by the application. */
  void PeerDch(UINT8 h, UINT16 mdl_id, UINT8 dep, UINT8 cfg, tMCA_DL mdl) {
    Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(mdl_id, dep, cfg));
    tBTA_HL_DCH_CREATE_RSP_PARAM rp = {dep, mdl_id, BTA_HL_DCH_CREATE_RSP_SUCCESS, cfg};
    BTA_HlDchCreateRsp(McLink(), &rp);
    Pump();
    Mca(h, kMcl, MCA_OPEN_IND_EVT, Dl(mdl_id, mdl));
  }
  static std::vector<tBTA_HL_EVT> Events() {
    std::vector<tBTA_HL_EVT> out;
    for (const Ev &e : g_evs)
      out.push_back(e.event);
    return out;
  }
  static std::vector<std::string> McaFns() {
    std::vector<std::string> out;
    for (const McaCall &c : hlfake::TakeMca())
      out.push_back(c.fn);
    return out;
  }
  static const Ev *Last(tBTA_HL_EVT e) {
    for (auto it = g_evs.rbegin(); it != g_evs.rend(); ++it)
      if (it->event == e)
        return &*it;
    return nullptr;
  }
};

using E = std::vector<tBTA_HL_EVT>;
using Fns = std::vector<std::string>;

/* ---- module ---- */

TEST_F(HlModTest, EnableTwiceKeepsTheFirstCallback) {
  Enable();
  BTA_HlEnable(CtrlCback2);
  Pump();
  EXPECT_EQ(g_ctrl, (std::vector<std::pair<tBTA_HL_CTRL_EVT, tBTA_HL_STATUS>>{
                        {BTA_HL_CTRL_ENABLE_CFM_EVT, BTA_HL_STATUS_OK},
                        {0x80 | BTA_HL_CTRL_ENABLE_CFM_EVT, BTA_HL_STATUS_FAIL}}));
  EXPECT_EQ(bta_hl_cb.p_ctrl_cback, CtrlCback);
  EXPECT_TRUE(zivo::fake::HasTrace("HL is already enabled"));
  EXPECT_EQ(F().sys_regs.size(), 2u); /* each enable registers the module */
}

// The requests a caller waits on, when no buffer carries them, say so and reach nothing: no
// event, no call to MCAP, no search, and the system manager keeps what it had. Once buffers
// return, the module serves the next requests.
TEST_F(HlModTest, ARequestThatFindsNoBufferSaysSoAndStartsNothing) {
  tBTA_HL_REG_PARAM reg = {BTA_HL_DEVICE_TYPE_DUAL, 0, "Health", nullptr, "Maker"};
  tBTA_HL_CCH_OPEN_PARAM op = {kPeerCtrlPsm, {}, 0};
  bdcpy(op.bd_addr, kPeerA);
  tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
  tBTA_HL_DCH_RECONNECT_PARAM rp = {kPeerCtrlPsm, 5};
  tBTA_HL_DCH_CREATE_RSP_PARAM cp = {1, 5, BTA_HL_DCH_CREATE_RSP_SUCCESS, 0};
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_HlEnable(CtrlCback), BTA_NO_RESOURCES);
  }
  Pump();
  EXPECT_TRUE(g_ctrl.empty());
  /* Not enabled: the system manager has nothing to disable either. */
  EXPECT_TRUE(F().sys_regs.empty() || !F().sys_regs.back().second);
  UINT8 h = Open();
  F().sys_regs.clear();
  sdpfake::g.sent.clear();
  g_ctrl.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    EXPECT_EQ(BTA_HlRegister(2, &reg, Cback), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_HlDeregister(1, h), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_HlCchOpen(1, h, &op), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_HlDchOpen(kMcl, &dp), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_HlDchReconnect(kMcl, &rp), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_HlDchCreateRsp(kMcl, &cp), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_HlDchClose(0x1234), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_HlDeleteMdl(kMcl, 5), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_HlSdpQuery(1, h, kPeerA), BTA_NO_RESOURCES);
    EXPECT_EQ(BTA_HlDisable(), BTA_NO_RESOURCES);
  }
  Pump();
  EXPECT_TRUE(g_evs.empty());
  EXPECT_TRUE(g_ctrl.empty());
  EXPECT_TRUE(hlfake::TakeMca().empty());
  EXPECT_TRUE(sdpfake::g.sent.empty());
  EXPECT_TRUE(F().sys_regs.empty()); /* still enabled, still registered */
  UINT8 idx;
  EXPECT_FALSE(bta_hl_find_app_idx(2, &idx));
  /* Served again: a data channel opens on the link. */
  EXPECT_NE(OpenDch(h, (tMCA_DL)0x41, 1, 2, BTA_HL_DCH_CFG_RELIABLE), 0);
  EXPECT_EQ(BTA_HlDisable(), BTA_SUCCESS);
  ASSERT_FALSE(F().sys_regs.empty());
  EXPECT_FALSE(F().sys_regs.back().second);
}

TEST_F(HlModTest, RegistrationsAndTheirLimits) {
  Enable();
  UINT8 h1 = Register(1);
  ASSERT_NE(h1, 0);
  ASSERT_EQ(Events(), (E{BTA_HL_REGISTER_CFM_EVT, BTA_HL_SDP_INFO_IND_EVT}));
  EXPECT_EQ(g_evs[0].data.reg_cfm.status, BTA_HL_STATUS_OK);
  EXPECT_EQ(g_evs[0].data.reg_cfm.app_id, 1);
  EXPECT_EQ(g_evs[0].data.reg_cfm.app_handle, h1);
  const tBTA_HL_SDP_INFO_IND &info = g_evs[1].data.sdp_info_ind;
  EXPECT_EQ(info.app_handle, h1);
  EXPECT_EQ(info.ctrl_psm, 0x1001);
  EXPECT_EQ(info.data_psm, 0x1003);
  EXPECT_EQ(info.data_x_spec, 1);
  EXPECT_EQ(info.mcap_sup_procs, 6);
  ASSERT_EQ(F().regs.size(), 1u);
  EXPECT_EQ(F().regs[0].rsp_tout, 2u);
  EXPECT_EQ(F().regs[0].sec_mask, 0x36);
  const tBTA_HL_APP_CB &a = bta_hl_cb.acb[0];
  EXPECT_EQ(a.sup_feature.num_of_mdeps, 3);
  EXPECT_EQ(a.sup_feature.mdep[1].mdep_id, 1);
  EXPECT_EQ(a.sup_feature.mdep[2].mdep_id, 2);
  EXPECT_EQ(a.sup_feature.app_role_mask, 3);
  EXPECT_TRUE(F().advertise_asked.empty()) << "a sink endpoint: the source question is not asked";
  EXPECT_STREQ(a.srv_name, "Health");
  EXPECT_NE(a.sdp_handle, 0u);

  ASSERT_NE(Register(2), 0);
  ASSERT_NE(Register(3), 0);
  g_evs.clear();
  struct {
    UINT8 app_id;
    tBTA_HL_STATUS status;
  } refused[] = {{4, BTA_HL_STATUS_NO_RESOURCE}, {2, BTA_HL_STATUS_DUPLICATE_APP_ID}};
  for (auto &c : refused) {
    g_evs.clear();
    Register(c.app_id);
    ASSERT_EQ(Events(), (E{BTA_HL_REGISTER_CFM_EVT})) << int(c.app_id);
    EXPECT_EQ(g_evs[0].data.reg_cfm.status, c.status);
    EXPECT_EQ(g_evs[0].data.reg_cfm.app_id, c.app_id);
  }
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(bta_hl_cb.acb[i].in_use);
    EXPECT_EQ(bta_hl_cb.acb[i].app_id, i + 1);
  }
  EXPECT_EQ(F().live_regs.size(), 3u);
}

TEST_F(HlModTest, RegistrationEndpointCounts) {
  Enable();
  /* No data endpoint: the echo endpoint only, both classes advertised. */
  UINT8 h = Register(1, Cback, {});
  ASSERT_NE(h, 0);
  EXPECT_EQ(bta_hl_cb.acb[0].sup_feature.num_of_mdeps, 1);
  EXPECT_EQ(bta_hl_cb.acb[0].sup_feature.app_role_mask, 0);
  EXPECT_EQ(F().added_uuids, (std::vector<uint16_t>{0x1401, 0x1402}));

  /* Five data endpoints: MCAP refuses the fifth; nothing stays at MCAP or SDP. */
  UINT16 records = sdp_cb.server_db.num_records;
  g_evs.clear();
  Register(2, Cback, std::vector<tBTA_HL_MDEP_CFG>(5, Mdep(BTA_HL_MDEP_ROLE_SINK, 0x1007)));
  ASSERT_EQ(Events(), (E{BTA_HL_REGISTER_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.reg_cfm.status, BTA_HL_STATUS_MCAP_REG_FAIL);
  EXPECT_EQ(g_evs[0].data.reg_cfm.app_id, 2);
  EXPECT_EQ(F().live_regs.size(), 1u);
  EXPECT_EQ(sdp_cb.server_db.num_records, records);
  EXPECT_FALSE(bta_hl_cb.acb[1].in_use);

  /* Source endpoints only: the client is asked whether to advertise. */
  F().advertise_source = false;
  ASSERT_NE(Register(3, Cback, {Mdep(BTA_HL_MDEP_ROLE_SOURCE, 0x1004)}), 0);
  EXPECT_EQ(F().advertise_asked, (std::vector<uint8_t>{3}));
  EXPECT_EQ(sdp_cb.server_db.num_records, records) << "a source not advertised has no record";
}

TEST_F(HlModTest, UpdateOutOfEndpointIdsChangesNothing) {
  Enable();
  UINT8 h = Register(1);
  tBTA_HL_SUP_FEATURE before = bta_hl_cb.acb[0].sup_feature;
  hlfake::TakeMca();
  g_evs.clear();
  F().mdeps[7] = std::vector<tBTA_HL_MDEP_CFG>(3, Mdep(BTA_HL_MDEP_ROLE_SINK, 0x1008));
  tBTA_HL_REG_PARAM p = {0, 0, nullptr, nullptr, nullptr};
  BTA_HlUpdate(7, &p, TRUE, Cback2);
  Pump();
  EXPECT_TRUE(zivo::fake::HasTrace("bta_hl_app_update: Out of MDEP IDs"));
  ASSERT_EQ(Events(), (E{0x80 | BTA_HL_REGISTER_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.reg_cfm.status, BTA_HL_STATUS_MCAP_REG_FAIL);
  EXPECT_TRUE(hlfake::TakeMca().empty());
  EXPECT_EQ(memcmp(&before, &bta_hl_cb.acb[0].sup_feature, sizeof(before)), 0);
  EXPECT_TRUE(bta_hl_cb.acb[0].in_use);
  EXPECT_EQ(bta_hl_cb.acb[0].app_handle, h);

  /* Two more fit: they take slots 3 and 4 with the client's own endpoint numbers. */
  F().mdeps[7].resize(2);
  F().mdep_cfg_asked.clear();
  g_evs.clear();
  BTA_HlUpdate(7, &p, TRUE, Cback2);
  Pump();
  ASSERT_EQ(Events(), (E{0x80 | BTA_HL_REGISTER_CFM_EVT, 0x80 | BTA_HL_SDP_INFO_IND_EVT}));
  EXPECT_EQ(g_evs[0].data.reg_cfm.status, BTA_HL_STATUS_OK);
  EXPECT_EQ(F().mdep_cfg_asked, (std::vector<std::pair<uint8_t, uint8_t>>{{7, 1}, {7, 2}}));
  EXPECT_EQ(bta_hl_cb.acb[0].sup_feature.mdep[4].ori_app_id, 7);
  EXPECT_EQ(bta_hl_cb.acb[0].sup_feature.num_of_mdeps, 5);
}

/* ---- refusals ---- */

TEST_F(HlModTest, Refusals) {
  struct Case {
    const char *what;
    std::function<void(HlModTest *, UINT8)> act;
    tBTA_HL_EVT event;
    tBTA_HL_STATUS status;
  } cases[] = {
      {"open naming the echo endpoint",
       [](HlModTest *, UINT8) {
         tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 0, 0, BTA_HL_DCH_CFG_RELIABLE, 0};
         BTA_HlDchOpen(McLink(), &dp);
       },
       BTA_HL_DCH_OPEN_CFM_EVT, BTA_HL_STATUS_INVALID_LOCAL_MDEP_ID},
      {"a source's first channel streaming",
       [](HlModTest *, UINT8) {
         tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_STREAMING, 0};
         BTA_HlDchOpen(McLink(), &dp);
       },
       BTA_HL_DCH_OPEN_CFM_EVT, BTA_HL_STATUS_NO_FIRST_RELIABLE},
      {"echo test without a configuration",
       [](HlModTest *, UINT8) {
         tBTA_HL_DCH_ECHO_TEST_PARAM ep = {kPeerCtrlPsm, 10, 0};
         BTA_HlDchEchoTest(McLink(), &ep);
       },
       BTA_HL_DCH_ECHO_TEST_CFM_EVT, BTA_HL_STATUS_INVALID_DCH_CFG},
      {"a second echo test",
       [](HlModTest *, UINT8) {
         tBTA_HL_DCH_ECHO_TEST_PARAM ep = {kPeerCtrlPsm, 10, 1};
         BTA_HlDchEchoTest(McLink(), &ep);
         Pump();
         BTA_HlDchEchoTest(McLink(), &ep);
       },
       BTA_HL_DCH_ECHO_TEST_CFM_EVT, BTA_HL_STATUS_ECHO_TEST_BUSY},
      {"control channel to a linked peer",
       [](HlModTest *, UINT8 h) {
         tBTA_HL_CCH_OPEN_PARAM op = {kPeerCtrlPsm, {}, 0};
         bdcpy(op.bd_addr, kPeerA);
         BTA_HlCchOpen(1, h, &op);
       },
       BTA_HL_CCH_OPEN_CFM_EVT, BTA_HL_STATUS_FAIL},
      {"close of a channel still opening",
       [](HlModTest *, UINT8) {
         tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
         BTA_HlDchOpen(McLink(), &dp);
         Pump();
         tBTA_HL_MDL_CB &d = bta_hl_cb.acb[0].mcb[0].mdl[0];
         d.mdl_handle = 0x55; /* as if MCAP had named it */
         BTA_HlDchClose(0x55);
       },
       BTA_HL_DCH_CLOSE_CFM_EVT, BTA_HL_STATUS_FAIL},
      {"search while one runs on the link",
       [](HlModTest *, UINT8 h) {
         BTA_HlSdpQuery(1, h, kPeerA);
         Pump();
         BTA_HlSdpQuery(1, h, kPeerA);
       },
       BTA_HL_SDP_QUERY_CFM_EVT, BTA_HL_STATUS_SDP_NO_RESOURCE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    UINT8 h = Open();
    tBTA_HL_MCL_CB before = bta_hl_cb.acb[0].mcb[0];
    c.act(this, h);
    Pump();
    const Ev *e = Last(c.event);
    ASSERT_NE(e, nullptr) << "events: " << Events().size();
    EXPECT_EQ(e->data.dch_open_cfm.status, c.status); /* status leads every record */
    if (c.event == BTA_HL_CCH_OPEN_CFM_EVT) {
      EXPECT_EQ(bta_sys_link_lower(e->data.cch_open_cfm.mcl_handle), kMcl);
      EXPECT_EQ(memcmp(&before, &bta_hl_cb.acb[0].mcb[0], sizeof(before)), 0);
    }
    if (c.event == BTA_HL_DCH_OPEN_CFM_EVT) {
      EXPECT_EQ(e->data.dch_open_cfm.mdl_handle, BTA_HL_INVALID_MDL_HANDLE);
      EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].mdl[0].in_use);
    }
    if (c.event == BTA_HL_DCH_CLOSE_CFM_EVT) {
      EXPECT_EQ(bta_hl_cb.acb[0].mcb[0].mdl[0].dch_state, BTA_HL_DCH_OPENING_ST);
      EXPECT_EQ(McaFns(), (Fns{"MCA_CreateMdl"})) << "the set-up goes on";
    }
  }
}

TEST_F(HlModTest, UnknownHandlesAndStrayConfirmations) {
  UINT8 h = Open();
  tBTA_HL_CB before;
  memcpy(&before, &bta_hl_cb, sizeof(before));
  BTA_HlCchClose(0x77);
  BTA_HlDchClose(0x7777);
  BTA_HlDchAbort(0x77);
  BTA_HlDeregister(1, 0x66);
  BTA_HlSendData(0x7777, 10);
  Pump();
  Mca(h, kMcl, MCA_DELETE_CFM_EVT, Rsp(5, 0)); /* no delete asked */
  /* The requests a caller waits on are answered as failed; nothing else changes. */
  ASSERT_EQ(Events(),
            (E{BTA_HL_DCH_CLOSE_CFM_EVT, BTA_HL_DCH_ABORT_CFM_EVT, BTA_HL_DCH_SEND_DATA_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.dch_close_cfm.status, BTA_HL_STATUS_INVALID_MDL_HANDLE);
  EXPECT_EQ(g_evs[1].data.dch_abort_cfm.status, BTA_HL_STATUS_INVALID_MCL_HANDLE);
  EXPECT_EQ(g_evs[2].data.dch_send_data_cfm.status, BTA_HL_STATUS_INVALID_MDL_HANDLE);
  EXPECT_TRUE(hlfake::TakeMca().empty());
  EXPECT_EQ(memcmp(&before, &bta_hl_cb, sizeof(before)), 0);
  EXPECT_TRUE(zivo::fake::HasTrace("Invalid app_handle=102"));
  EXPECT_TRUE(zivo::fake::HasTrace("unable to find control block indexes for DCH"));
}

/* ---- the peer's requests ---- */

TEST_F(HlModTest, PeerCreateRefusals) {
  UINT8 h = Open();
  struct {
    const char *what;
    UINT8 dep, cfg, rsp;
  } cases[] = {{"unknown endpoint", 3, 1, MCA_RSP_BAD_MDEP},
               {"echo config 3", 0, 3, MCA_RSP_CFG_REJ}};
  for (auto &c : cases) {
    F().mca_rsps.clear();
    Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(0x20, c.dep, c.cfg));
    ASSERT_EQ(F().mca_rsps.size(), 1u) << c.what;
    EXPECT_EQ(F().mca_rsps[0].rsp_code, c.rsp) << c.what;
    EXPECT_EQ(F().mca_rsps[0].mdl_id, 0x20);
    EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].echo_test);
    EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].mdl[0].in_use);
  }
  EXPECT_TRUE(g_evs.empty());

  /* Reconnects: an id not stored, and one stored but in use on the link. */
  Stored(0, 0, kPeerA, 0x30, 1)->local_mdep_id = 1;
  Mdl(0, 0, 3, 0x30, 0x99)->dch_state = BTA_HL_DCH_OPEN_ST;
  for (UINT16 id : {0x31, 0x30}) {
    F().mca_rsps.clear();
    tMCA_CTRL d = {};
    d.reconnect_ind.mdl_id = id;
    Mca(h, kMcl, MCA_RECONNECT_IND_EVT, d);
    ASSERT_EQ(F().mca_rsps.size(), 1u);
    EXPECT_TRUE(F().mca_rsps[0].reconnect);
    EXPECT_EQ(F().mca_rsps[0].rsp_code, MCA_RSP_BAD_MDL) << id;
  }
  EXPECT_TRUE(g_evs.empty());
}

TEST_F(HlModTest, PeerCreateAcceptedAndRefused) {
  UINT8 h = Open();
  Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(0x20, 2, BTA_HL_DCH_CFG_RELIABLE));
  ASSERT_EQ(Events(), (E{BTA_HL_DCH_CREATE_IND_EVT}));
  const tBTA_HL_DCH_CREATE_IND &ci = g_evs[0].data.dch_create_ind;
  EXPECT_EQ(bta_sys_link_lower(ci.mcl_handle), kMcl);
  EXPECT_EQ(ci.local_mdep_id, 2);
  EXPECT_EQ(ci.mdl_id, 0x20);
  EXPECT_EQ(ci.cfg, BTA_HL_DCH_CFG_RELIABLE);
  EXPECT_EQ(bdcmp(ci.bd_addr, kPeerA), 0);
  EXPECT_TRUE(F().mca_rsps.empty()) << "the application answers";

  tBTA_HL_DCH_CREATE_RSP_PARAM rp = {2, 0x20, BTA_HL_DCH_CREATE_RSP_SUCCESS, 1};
  BTA_HlDchCreateRsp(McLink(), &rp);
  Pump();
  ASSERT_EQ(F().mca_rsps.size(), 1u);
  EXPECT_EQ(F().mca_rsps[0].rsp_code, 0);
  EXPECT_TRUE(F().mca_rsps[0].has_cfg);
  Mca(h, kMcl, MCA_OPEN_IND_EVT, Dl(0x20, 0x41, 1000));
  ASSERT_EQ(Events(), (E{BTA_HL_DCH_CREATE_IND_EVT, BTA_HL_DCH_OPEN_IND_EVT}));
  const tBTA_HL_DCH_OPEN_IND &oi = g_evs[1].data.dch_open_ind;
  EXPECT_EQ(bta_sys_link_lower(oi.mdl_handle), 0x41);
  EXPECT_EQ(oi.mdl_id, 0x20);
  EXPECT_EQ(oi.dch_mode, BTA_HL_DCH_MODE_RELIABLE);
  EXPECT_TRUE(oi.first_reliable);
  EXPECT_EQ(oi.mtu, 1000);
  ASSERT_EQ(F().saved.size(), 1u);
  EXPECT_EQ(F().saved[0].second.mdl_id, 0x20);
  EXPECT_EQ(bta_hl_cb.acb[0].mdl_cfg[0].mdl_id, 0x20);

  /* A refused create frees its slot at once, reporting nothing. */
  g_evs.clear();
  F().mca_rsps.clear();
  Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(0x21, 1, BTA_HL_DCH_CFG_RELIABLE));
  tBTA_HL_DCH_CREATE_RSP_PARAM no = {1, 0x21, 1, 0};
  BTA_HlDchCreateRsp(McLink(), &no);
  Pump();
  ASSERT_EQ(F().mca_rsps.size(), 1u);
  EXPECT_EQ(F().mca_rsps[0].rsp_code, MCA_RSP_CFG_REJ);
  EXPECT_EQ(Events(), (E{BTA_HL_DCH_CREATE_IND_EVT}));
  UINT8 idx;
  EXPECT_FALSE(bta_hl_find_mdl_idx(0, 0, 0x21, &idx));
}

TEST_F(HlModTest, PeersEchoTestIsLoopedBackAndEndsSilently) {
  UINT8 h = Open();
  Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(0x22, 0, BTA_HL_DCH_CFG_NO_PREF));
  ASSERT_EQ(F().mca_rsps.size(), 1u);
  EXPECT_EQ(F().mca_rsps[0].rsp_code, 0);
  EXPECT_EQ(F().mca_rsps[0].cfg, BTA_HL_DCH_CFG_RELIABLE);
  EXPECT_TRUE(bta_hl_cb.acb[0].mcb[0].echo_test);
  Mca(h, kMcl, MCA_OPEN_IND_EVT, Dl(0x22, 0x42));
  Bytes a = {1, 2, 3, 0xFF, 0}, b(300, 0x5A);
  Data(0x42, a);
  Data(0x42, b);
  EXPECT_EQ(F().written, (std::vector<Bytes>{a, b}));
  Mca(h, kMcl, MCA_CLOSE_IND_EVT, Dl(0x22, 0x42, 0));
  EXPECT_TRUE(g_evs.empty());
  EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].echo_test);
  EXPECT_TRUE(F().saved.empty());
}

/* ---- MDL ids that name another channel ---- */

TEST_F(HlModTest, PeersRecreateOfAnOpenIdIsAnsweredFromItsOwnSlot) {
  UINT8 h = Open();
  PeerDch(h, 0x20, 2, BTA_HL_DCH_CFG_RELIABLE, 0x41);
  g_evs.clear();
  F().mca_rsps.clear();
  /* MCAP starts closing the open channel 0x20 and reports the peer's new create of it. */
  Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(0x20, 2, BTA_HL_DCH_CFG_RELIABLE));
  ASSERT_EQ(Events(), (E{BTA_HL_DCH_CREATE_IND_EVT}));
  tBTA_HL_DCH_CREATE_RSP_PARAM rp = {2, 0x20, BTA_HL_DCH_CREATE_RSP_SUCCESS,
                                     BTA_HL_DCH_CFG_RELIABLE};
  BTA_HlDchCreateRsp(McLink(), &rp);
  Pump();
  ASSERT_EQ(F().mca_rsps.size(), 1u) << "MCAP holds the request until it is answered";
  EXPECT_EQ(F().mca_rsps[0].mdl_id, 0x20);
  EXPECT_EQ(F().mca_rsps[0].rsp_code, MCA_RSP_SUCCESS);
  const tBTA_HL_MCL_CB &m = bta_hl_cb.acb[0].mcb[0];
  EXPECT_EQ(m.mdl[0].dch_state, BTA_HL_DCH_OPEN_ST) << "the open channel keeps its state";
  EXPECT_EQ(m.mdl[0].dch_oper, BTA_HL_DCH_OP_NONE);
  /* The new channel opens before the old one's close is confirmed: each report finds its own. */
  Mca(h, kMcl, MCA_OPEN_IND_EVT, Dl(0x20, 0x42));
  Mca(h, kMcl, MCA_CLOSE_CFM_EVT, Dl(0x20, 0x41));
  ASSERT_EQ(Events(),
            (E{BTA_HL_DCH_CREATE_IND_EVT, BTA_HL_DCH_OPEN_IND_EVT, BTA_HL_DCH_CLOSE_CFM_EVT}));
  EXPECT_EQ(bta_sys_link_lower(g_evs[1].data.dch_open_ind.mdl_handle), 0x42);
  EXPECT_EQ(bta_sys_link_lower(g_evs[2].data.dch_close_cfm.mdl_handle), 0x41);
  EXPECT_FALSE(m.mdl[0].in_use);
  EXPECT_EQ(m.mdl[1].dch_state, BTA_HL_DCH_OPEN_ST);
  EXPECT_EQ(bta_sys_link_lower(m.mdl[1].mdl_handle), 0x42);
}

TEST_F(HlModTest, PeersAbortNamingAnotherIdEndsTheSetUp) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "our create agreed" : "the peer's create accepted");
    TearDown();
    SetUp();
    UINT8 h = Open();
    UINT16 id = 0x20;
    if (local) {
      tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
      BTA_HlDchOpen(McLink(), &dp);
      Pump();
      id = bta_hl_cb.acb[0].mcb[0].mdl[0].mdl_id;
      Mca(h, kMcl, MCA_CREATE_CFM_EVT, Rsp(id, MCA_RSP_SUCCESS, BTA_HL_DCH_CFG_RELIABLE));
    } else {
      Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(id, 2, BTA_HL_DCH_CFG_RELIABLE));
      tBTA_HL_DCH_CREATE_RSP_PARAM rp = {2, id, BTA_HL_DCH_CREATE_RSP_SUCCESS,
                                         BTA_HL_DCH_CFG_RELIABLE};
      BTA_HlDchCreateRsp(McLink(), &rp);
      Pump();
    }
    g_evs.clear();
    /* MCAP released the pending channel, answered, and reports the id the abort named. */
    tMCA_CTRL ab = {};
    ab.abort_ind.mdl_id = (UINT16)(id + 0x10);
    Mca(h, kMcl, MCA_ABORT_IND_EVT, ab);
    ASSERT_EQ(Events(), (E{BTA_HL_DCH_ABORT_IND_EVT}));
    EXPECT_EQ(bta_sys_link_lower(g_evs[0].data.dch_abort_ind.mcl_handle), kMcl);
    EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].mdl[0].in_use);
    /* The id is free again: the peer's next create of it reaches the application. */
    g_evs.clear();
    Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(id, 2, BTA_HL_DCH_CFG_RELIABLE));
    EXPECT_EQ(Events(), (E{BTA_HL_DCH_CREATE_IND_EVT}));
  }
}

TEST_F(HlModTest, ResponseForAnotherIdFailsTheOpen) {
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "reconnect" : "create");
    TearDown();
    SetUp();
    UINT8 h = Open();
    UINT16 id;
    tMCA_CTRL rsp = {};
    if (!reconnect) {
      tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
      BTA_HlDchOpen(McLink(), &dp);
      Pump();
      id = bta_hl_cb.acb[0].mcb[0].mdl[0].mdl_id;
    } else {
      id = OpenDch(h, 0x41, 1, 2, BTA_HL_DCH_CFG_RELIABLE);
      Mca(h, kMcl, MCA_CLOSE_IND_EVT, Dl(id, 0x41, 0));
      tBTA_HL_DCH_RECONNECT_PARAM rp = {kPeerCtrlPsm, id};
      BTA_HlDchReconnect(McLink(), &rp);
      Pump();
    }
    g_evs.clear();
    /* The peer agreed to another id: MCAP aborts by itself and reports the peer's id. */
    rsp.rsp.mdl_id = (UINT16)(id + 1);
    rsp.rsp.rsp_code = MCA_RSP_BAD_MDL;
    Mca(h, kMcl, reconnect ? MCA_RECONNECT_CFM_EVT : MCA_CREATE_CFM_EVT, rsp);
    Mca(h, kMcl, MCA_ABORT_CFM_EVT, Rsp(id, MCA_RSP_SUCCESS));
    tBTA_HL_EVT cfm = reconnect ? BTA_HL_DCH_RECONNECT_CFM_EVT : BTA_HL_DCH_OPEN_CFM_EVT;
    ASSERT_EQ(Events(), (E{cfm}));
    EXPECT_EQ(g_evs[0].data.dch_open_cfm.status, BTA_HL_STATUS_FAIL);
    for (const auto &d : bta_hl_cb.acb[0].mcb[0].mdl)
      EXPECT_FALSE(d.in_use);
  }
}

/* MCAP reports the end of a data channel whose L2CAP channel never opened by a handle the
 * module has not heard yet: the set-up ends, this side's with a failed open, the peer's as
 * over. */
TEST_F(HlModTest, DataChannelThatNeverOpensEndsItsSetUp) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "our create" : "the peer's create");
    TearDown();
    SetUp();
    UINT8 h = Open();
    UINT16 id = 0x20;
    if (local) {
      tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
      BTA_HlDchOpen(McLink(), &dp);
      Pump();
      id = bta_hl_cb.acb[0].mcb[0].mdl[0].mdl_id;
      Mca(h, kMcl, MCA_CREATE_CFM_EVT, Rsp(id, MCA_RSP_SUCCESS, BTA_HL_DCH_CFG_RELIABLE));
    } else {
      Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(id, 2, BTA_HL_DCH_CFG_RELIABLE));
      tBTA_HL_DCH_CREATE_RSP_PARAM rp = {2, id, BTA_HL_DCH_CREATE_RSP_SUCCESS,
                                         BTA_HL_DCH_CFG_RELIABLE};
      BTA_HlDchCreateRsp(McLink(), &rp);
      Pump();
    }
    g_evs.clear();
    Mca(h, kMcl, local ? MCA_CLOSE_CFM_EVT : MCA_CLOSE_IND_EVT, Dl(id, 0x41, 4));
    tBTA_HL_EVT ended = local ? BTA_HL_DCH_OPEN_CFM_EVT : BTA_HL_DCH_ABORT_IND_EVT;
    ASSERT_EQ(Events(), (E{ended}));
    if (local) {
      EXPECT_EQ(g_evs[0].data.dch_open_cfm.status, BTA_HL_STATUS_FAIL);
    }
    EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].mdl[0].in_use);
  }
}

/* ---- data ---- */

TEST_F(HlModTest, SendingThroughTheCallOuts) {
  UINT8 h = Open();
  OpenDch(h, 0x41, 1, 2, BTA_HL_DCH_CFG_RELIABLE);
  g_evs.clear();
  hlfake::TakeMca();

  /* Two sends before the first call-in: the second fails at once, the first completes. */
  BTA_HlSendData(DlLink(0x41), 5);
  BTA_HlSendData(DlLink(0x41), 6);
  Pump();
  ASSERT_EQ(F().co_calls.size(), 1u);
  EXPECT_EQ(F().co_calls[0].fn, "get_tx_data");
  EXPECT_EQ(F().co_calls[0].size, 5);
  EXPECT_EQ(F().co_calls[0].evt, BTA_HL_CI_GET_TX_DATA_EVT);
  ASSERT_EQ(Events(), (E{BTA_HL_DCH_SEND_DATA_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.dch_send_data_cfm.status, BTA_HL_STATUS_FAIL);
  memcpy(F().co_calls[0].p_buf, "hello", 5);
  CiData(true, DlLink(0x41), BTA_HL_STATUS_OK);
  EXPECT_EQ(F().written, (std::vector<Bytes>{{'h', 'e', 'l', 'l', 'o'}}));
  EXPECT_EQ(g_evs.back().data.dch_send_data_cfm.status, BTA_HL_STATUS_OK);

  struct {
    const char *what;
    tBTA_HL_STATUS ci;
    tMCA_RESULT write;
    tBTA_HL_STATUS cfm;
  } cases[] = {{"failing call-in", BTA_HL_STATUS_FAIL, MCA_SUCCESS, BTA_HL_STATUS_FAIL},
               {"congested", BTA_HL_STATUS_OK, MCA_BUSY, BTA_HL_STATUS_DCH_BUSY},
               {"refused", BTA_HL_STATUS_OK, MCA_BAD_HANDLE, BTA_HL_STATUS_FAIL},
               {"dropped by L2CAP", BTA_HL_STATUS_OK, MCA_WRITE_FAIL, BTA_HL_STATUS_FAIL}};
  for (auto &c : cases) {
    F().written.clear();
    F().mca_result["MCA_WriteReq"] = c.write;
    BTA_HlSendData(DlLink(0x41), 3);
    Pump();
    CiData(true, DlLink(0x41), c.ci);
    EXPECT_TRUE(F().written.empty()) << c.what;
    EXPECT_EQ(g_evs.back().event, BTA_HL_DCH_SEND_DATA_CFM_EVT) << c.what;
    EXPECT_EQ(g_evs.back().data.dch_send_data_cfm.status, c.cfm) << c.what;
    EXPECT_EQ(bta_hl_cb.acb[0].mcb[0].mdl[0].p_tx_pkt, nullptr);
  }
  EXPECT_EQ(BTA_HL_STATUS_DCH_BUSY, 26);
}

TEST_F(HlModTest, ApduLongerThanThePeersMtuIsRefusedBeforeTheCallOut) {
  UINT8 h = Open();
  OpenDch(h, 0x41, 1, 2, BTA_HL_DCH_CFG_RELIABLE); /* the peer's MTU: 672 */
  g_evs.clear();
  hlfake::TakeMca();
  BTA_HlSendData(DlLink(0x41), 673);
  Pump();
  EXPECT_TRUE(F().co_calls.empty());
  ASSERT_EQ(Events(), (E{BTA_HL_DCH_SEND_DATA_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.dch_send_data_cfm.status, BTA_HL_STATUS_FAIL);
  EXPECT_TRUE(McaFns().empty());
  /* One that fits goes through. */
  BTA_HlSendData(DlLink(0x41), 672);
  Pump();
  ASSERT_EQ(F().co_calls.size(), 1u);
  CiData(true, DlLink(0x41), BTA_HL_STATUS_OK);
  ASSERT_EQ(F().written.size(), 1u);
  EXPECT_EQ(F().written[0].size(), 672u);
  EXPECT_EQ(g_evs.back().data.dch_send_data_cfm.status, BTA_HL_STATUS_OK);
}

TEST_F(HlModTest, ReceivingHoldsPacketsUntilTheirCallIns) {
  UINT8 h = Open();
  OpenDch(h, 0x41, 2, 1, BTA_HL_DCH_CFG_RELIABLE);
  g_evs.clear();
  Data(0x41, {1, 2, 3});
  Data(0x41, {4, 5});
  ASSERT_EQ(F().co_calls.size(), 1u) << "the second waits for the first's call-in";
  EXPECT_EQ(Bytes(F().co_calls[0].p_buf, F().co_calls[0].p_buf + 3), (Bytes{1, 2, 3}));
  CiData(false, DlLink(0x41), BTA_HL_STATUS_OK);
  ASSERT_EQ(F().co_calls.size(), 2u);
  EXPECT_EQ(Bytes(F().co_calls[1].p_buf, F().co_calls[1].p_buf + 2), (Bytes{4, 5}));
  EXPECT_EQ(Events(), (E{BTA_HL_DCH_RCV_DATA_IND_EVT}));

  /* The peer closes while the second is with the call-out: its indication, then the close. */
  Mca(h, kMcl, MCA_CLOSE_IND_EVT, Dl(0, 0x41, 0));
  EXPECT_EQ(Events(), (E{BTA_HL_DCH_RCV_DATA_IND_EVT}));
  CiData(false, DlLink(0x41), BTA_HL_STATUS_OK);
  EXPECT_EQ(Events(), (E{BTA_HL_DCH_RCV_DATA_IND_EVT, BTA_HL_DCH_RCV_DATA_IND_EVT,
                         BTA_HL_DCH_CLOSE_IND_EVT}));
  EXPECT_TRUE(g_evs.back().data.dch_close_ind.intentional);
  EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].mdl[0].in_use);
}

TEST_F(HlModTest, CloseRequestWaitsForTheCallIn) {
  UINT8 h = Open();
  OpenDch(h, 0x41, 2, 1, BTA_HL_DCH_CFG_RELIABLE);
  hlfake::TakeMca();
  g_evs.clear();
  Data(0x41, {9});
  BTA_HlDchClose(DlLink(0x41));
  Pump();
  EXPECT_TRUE(McaFns().empty());
  CiData(false, DlLink(0x41), BTA_HL_STATUS_OK);
  EXPECT_EQ(McaFns(), (Fns{"MCA_CloseReq"}));
  Mca(h, kMcl, MCA_CLOSE_CFM_EVT, Dl(0, 0x41));
  EXPECT_EQ(Events(), (E{BTA_HL_DCH_RCV_DATA_IND_EVT, BTA_HL_DCH_CLOSE_CFM_EVT}));
  EXPECT_EQ(g_evs.back().data.dch_close_cfm.status, BTA_HL_STATUS_OK);
}

TEST_F(HlModTest, LocalEchoTestConfirmsWithTheCallInStatus) {
  for (tBTA_HL_STATUS st : {BTA_HL_STATUS_OK, BTA_HL_STATUS_FAIL}) {
    TearDown();
    SetUp();
    UINT8 h = Open();
    tBTA_HL_DCH_ECHO_TEST_PARAM ep = {kPeerCtrlPsm, 4, BTA_HL_DCH_CFG_RELIABLE};
    BTA_HlDchEchoTest(McLink(), &ep);
    Pump();
    ASSERT_EQ(F().co_calls.size(), 1u);
    EXPECT_EQ(F().co_calls[0].fn, "get_echo_data");
    memcpy(F().co_calls[0].p_buf, "ping", 4);
    CiEcho(true, McLink(), BTA_HL_STATUS_OK);
    ASSERT_EQ(hlfake::TakeMca(),
              (std::vector<McaCall>{{"MCA_CreateMdl", {kMcl, 0, kPeerDataPsm, 1, 0, 1}}}));
    Mca(h, kMcl, MCA_CREATE_CFM_EVT, Rsp(1, 0, BTA_HL_DCH_CFG_RELIABLE));
    Mca(h, kMcl, MCA_OPEN_CFM_EVT, Dl(1, 0x43));
    EXPECT_EQ(F().written, (std::vector<Bytes>{{'p', 'i', 'n', 'g'}}));
    Data(0x43, {'p', 'i', 'n', 'g'});
    ASSERT_EQ(F().co_calls.size(), 2u);
    EXPECT_EQ(F().co_calls[1].fn, "put_echo_data");
    CiEcho(false, McLink(), st);
    EXPECT_EQ(McaFns(), (Fns{"MCA_DataChnlCfg", "MCA_WriteReq", "MCA_CloseReq"}));
    Mca(h, kMcl, MCA_CLOSE_CFM_EVT, Dl(1, 0x43));
    ASSERT_EQ(Events(), (E{BTA_HL_DCH_ECHO_TEST_CFM_EVT}));
    EXPECT_EQ(g_evs[0].data.echo_test_cfm.status, st);
    EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].echo_test);
    EXPECT_TRUE(F().saved.empty());
  }
}

/* A call-in's answer that finds no buffer (the pools are dry when the platform answers) still
 * reaches the module once the settle run comes: the received frame's answer (its success, or
 * the failure of a frame that could not be forwarded), a send's answer and the echo test's.
 * Lost, the data channel waited for good: no next frame was lent, no send confirmed, no echo
 * test ended. */
TEST_F(HlModTest, CallInAnswersThatFindNoBufferReachTheModule) {
  for (tBTA_HL_STATUS st : {BTA_HL_STATUS_OK, BTA_HL_STATUS_FAIL}) {
    SCOPED_TRACE(int(st));
    TearDown();
    SetUp();
    UINT8 h = Open();
    OpenDch(h, 0x41, 1, 2, BTA_HL_DCH_CFG_RELIABLE);
    g_evs.clear();
    Data(0x41, {1, 2, 3});
    Data(0x41, {4, 5});
    BTA_HlSendData(DlLink(0x41), 5);
    Pump();
    ASSERT_EQ(F().co_calls.size(), 2u);
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      bta_hl_ci_put_rx_data(DlLink(0x41), st, BTA_HL_CI_PUT_RX_DATA_EVT);
      bta_hl_ci_get_tx_data(DlLink(0x41), st, BTA_HL_CI_GET_TX_DATA_EVT);
    }
    Pump();
    btu_process_pend();
    Pump();
    ASSERT_EQ(F().co_calls.size(), 3u) << "the next frame waits for the first's answer";
    EXPECT_EQ(F().co_calls[2].fn, "put_rx_data");
    EXPECT_EQ(Events(), (E{BTA_HL_DCH_RCV_DATA_IND_EVT, BTA_HL_DCH_SEND_DATA_CFM_EVT}));
    EXPECT_EQ(g_evs.back().data.dch_send_data_cfm.status,
              st == BTA_HL_STATUS_OK ? BTA_HL_STATUS_OK : BTA_HL_STATUS_FAIL);
    CiData(false, DlLink(0x41), BTA_HL_STATUS_OK);

    /* The echo test's fetch, answered while dry. */
    g_evs.clear();
    tBTA_HL_DCH_ECHO_TEST_PARAM ep = {kPeerCtrlPsm, 4, BTA_HL_DCH_CFG_RELIABLE};
    BTA_HlDchEchoTest(McLink(), &ep);
    Pump();
    hlfake::TakeMca();
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      bta_hl_ci_get_echo_data(McLink(), st, BTA_HL_CI_GET_ECHO_DATA_EVT);
    }
    btu_process_pend();
    Pump();
    if (st == BTA_HL_STATUS_OK) {
      EXPECT_EQ(McaFns(), (Fns{"MCA_CreateMdl"}));
    } else {
      ASSERT_EQ(Events(), (E{BTA_HL_DCH_ECHO_TEST_CFM_EVT}));
      EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].echo_test);
    }
  }
}

/* A data channel the peer closed while its frame was with the call-out waits for that answer;
 * meanwhile MCAP may give its slot to the next channel, which lends a frame of its own. Each
 * waits for its own answer: the ended channel's, heard (or freed) first, neither takes nor
 * forgets the next one's, whether both are kept while the pools are dry or only the second. */
TEST_F(HlModTest, EndedChannelsCallInLeavesTheNextChannelsOnItsSlot) {
  for (bool first_kept : {true, false}) {
    SCOPED_TRACE(first_kept);
    TearDown();
    SetUp();
    UINT8 h = Open();
    UINT16 id_a = OpenDch(h, 0x41, 2, 1, BTA_HL_DCH_CFG_RELIABLE);
    tBTA_HL_MDL_HANDLE a = DlLink(0x41);
    Data(0x41, {1});
    Mca(h, kMcl, MCA_CLOSE_IND_EVT, Dl(id_a, 0x41, 0));
    PeerDch(h, 0x30, 2, BTA_HL_DCH_CFG_RELIABLE, 0x141);
    ASSERT_EQ(DlLink(0x141), 0x141u);
    Data(0x141, {2});
    Data(0x141, {3});
    ASSERT_EQ(F().co_calls.size(), 2u);
    ASSERT_EQ(F().co_calls[1].handle, 0x141u);
    g_evs.clear();
    {
      zivo::fake::PoolDrain drain;
      if (first_kept)
        drain.Hold();
      bta_hl_ci_put_rx_data(a, BTA_HL_STATUS_OK, BTA_HL_CI_PUT_RX_DATA_EVT);
      drain.Hold();
      bta_hl_ci_put_rx_data(0x141, BTA_HL_STATUS_OK, BTA_HL_CI_PUT_RX_DATA_EVT);
    }
    Pump();
    btu_process_pend();
    Pump();
    EXPECT_EQ(Events(), (E{BTA_HL_DCH_RCV_DATA_IND_EVT, BTA_HL_DCH_CLOSE_IND_EVT,
                           BTA_HL_DCH_RCV_DATA_IND_EVT}));
    EXPECT_EQ(F().co_calls.size(), 3u) << "B's next frame waits for an answer that was lost";
    EXPECT_EQ(F().co_calls.back().handle, 0x141u);
  }
}

/* ---- teardown ---- */

TEST_F(HlModTest, CloseAbortsTheOpeningThenClosesTheOpenThenTheLink) {
  UINT8 h = Open();
  OpenDch(h, 0x41, 1, 2, BTA_HL_DCH_CFG_RELIABLE);
  tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 2, 1, BTA_HL_DCH_CFG_NO_PREF, 0};
  BTA_HlDchOpen(McLink(), &dp);
  Pump();
  UINT16 opening_id = bta_hl_cb.acb[0].mcb[0].mdl[1].mdl_id;
  hlfake::TakeMca();
  g_evs.clear();

  BTA_HlCchClose(McLink());
  Pump();
  EXPECT_EQ(McaFns(), (Fns{"MCA_Abort"}));
  Mca(h, kMcl, MCA_ABORT_CFM_EVT, Rsp(opening_id, 0));
  EXPECT_EQ(McaFns(), (Fns{"MCA_CloseReq"}));
  Mca(h, kMcl, MCA_CLOSE_CFM_EVT, Dl(0, 0x41));
  EXPECT_EQ(McaFns(), (Fns{"MCA_DisconnectReq"}));
  Mca(h, kMcl, MCA_DISCONNECT_IND_EVT, Disconnect(kPeerA, 0));
  EXPECT_EQ(Events(),
            (E{BTA_HL_DCH_OPEN_CFM_EVT, BTA_HL_DCH_CLOSE_CFM_EVT, BTA_HL_CCH_CLOSE_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.dch_open_cfm.status, BTA_HL_STATUS_FAIL);
  EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].in_use);
}

TEST_F(HlModTest, SilentPeerTimesOutTheCreate) {
  UINT8 h = Open();
  tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
  BTA_HlDchOpen(McLink(), &dp);
  Pump();
  hlfake::TakeMca();
  /* MCAP's response timer runs the 2 s of the registration. */
  ASSERT_EQ(F().regs[0].rsp_tout, 2u);
  Mca(h, kMcl, MCA_RSP_TOUT_IND_EVT, tMCA_CTRL{});
  EXPECT_EQ(McaFns(), (Fns{"MCA_DisconnectReq"}));
  Mca(h, kMcl, MCA_DISCONNECT_IND_EVT, Disconnect(kPeerA, 0x13));
  ASSERT_EQ(Events(), (E{BTA_HL_DCH_OPEN_CFM_EVT, BTA_HL_CCH_CLOSE_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.dch_open_cfm.status, BTA_HL_STATUS_FAIL);
  EXPECT_EQ(g_evs[1].data.cch_close_cfm.status, BTA_HL_STATUS_OK);
}

TEST_F(HlModTest, DeregisterClosesLinksInTurn) {
  UINT8 h = Open();
  Mca(h, kMcl2, MCA_CONNECT_IND_EVT, Connect(kPeerB));
  ASSERT_EQ(Events(), (E{BTA_HL_CCH_OPEN_IND_EVT}));
  g_evs.clear();
  hlfake::TakeMca();
  BTA_HlDeregister(1, h);
  Pump();
  EXPECT_EQ(hlfake::TakeMca(), (std::vector<McaCall>{{"MCA_DisconnectReq", {kMcl}}}));
  Mca(h, kMcl, MCA_DISCONNECT_IND_EVT, Disconnect(kPeerA, 0));
  EXPECT_EQ(hlfake::TakeMca(), (std::vector<McaCall>{{"MCA_DisconnectReq", {kMcl2}}}));
  Mca(h, kMcl2, MCA_DISCONNECT_IND_EVT, Disconnect(kPeerB, 0));
  EXPECT_EQ(Events(),
            (E{BTA_HL_CCH_CLOSE_CFM_EVT, BTA_HL_CCH_CLOSE_CFM_EVT, BTA_HL_DEREGISTER_CFM_EVT}));
  EXPECT_EQ(g_evs[2].data.dereg_cfm.app_handle, h);
  EXPECT_EQ(McaFns(), (Fns{"MCA_Deregister"}));
  EXPECT_FALSE(bta_hl_cb.acb[0].in_use);
  /* The last application gone: the profile and both classes leave the device's list. */
  EXPECT_EQ(F().removed_uuids, (std::vector<uint16_t>{0x1400, 0x1401, 0x1402}));
}

TEST_F(HlModTest, DeregisterWhileALinkOpensFailsItsOpen) {
  Enable();
  UINT8 h = Register(1);
  tBTA_HL_CCH_OPEN_PARAM op = {kPeerCtrlPsm, {}, 0};
  bdcpy(op.bd_addr, kPeerA);
  BTA_HlCchOpen(1, h, &op);
  Pump();
  ServePeer();
  g_evs.clear();
  hlfake::TakeMca();
  BTA_HlDeregister(1, h);
  Pump();
  /* No link handle yet: the close waits for MCAP's report of the link, then disconnects. */
  EXPECT_TRUE(McaFns().empty());
  Mca(h, kMcl, MCA_CONNECT_IND_EVT, Connect(kPeerA));
  EXPECT_EQ(McaFns(), (Fns{"MCA_DisconnectReq"}));
  Mca(h, kMcl, MCA_DISCONNECT_IND_EVT, Disconnect(kPeerA, 0));
  ASSERT_EQ(Events(), (E{BTA_HL_CCH_OPEN_CFM_EVT, BTA_HL_DEREGISTER_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.cch_open_cfm.status, BTA_HL_STATUS_FAIL);
}

TEST_F(HlModTest, DisableDeregistersEveryApplication) {
  Enable();
  Register(1);
  Register(2, Cback2);
  g_evs.clear();
  BTA_HlDisable();
  Pump();
  EXPECT_EQ(Events(), (E{BTA_HL_DEREGISTER_CFM_EVT, 0x80 | BTA_HL_DEREGISTER_CFM_EVT}));
  EXPECT_EQ(g_ctrl.back(), (std::pair<tBTA_HL_CTRL_EVT, tBTA_HL_STATUS>{BTA_HL_CTRL_DISABLE_CFM_EVT,
                                                                        BTA_HL_STATUS_OK}));
  tBTA_HL_CB zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&zero, &bta_hl_cb, sizeof(zero)), 0);
  EXPECT_TRUE(F().live_regs.empty());
  /* Not enabled any more: a second disable fails to nobody, a register fails. */
  g_evs.clear();
  Register(3);
  ASSERT_EQ(Events(), (E{BTA_HL_REGISTER_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.reg_cfm.status, BTA_HL_STATUS_FAIL);
}

/* ---- links ---- */

TEST_F(HlModTest, DisconnectsByWhoClosed) {
  struct {
    const char *what;
    bool local;
    UINT16 reason;
    E events;
  } cases[] = {
      {"peer, reason 0",
       false,
       0,
       {BTA_HL_DCH_CLOSE_IND_EVT, BTA_HL_DCH_CLOSE_IND_EVT, BTA_HL_CCH_CLOSE_IND_EVT}},
      {"peer, other reason",
       false,
       0x13,
       {BTA_HL_DCH_CLOSE_IND_EVT, BTA_HL_DCH_CLOSE_IND_EVT, BTA_HL_CCH_CLOSE_IND_EVT}},
      {"during a local close",
       true,
       0,
       {BTA_HL_DCH_CLOSE_CFM_EVT, BTA_HL_DCH_CLOSE_CFM_EVT, BTA_HL_CCH_CLOSE_CFM_EVT}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    UINT8 h = Open();
    OpenDch(h, 0x41, 1, 2, BTA_HL_DCH_CFG_RELIABLE);
    PeerDch(h, 0x50, 2, BTA_HL_DCH_CFG_STREAMING, 0x44);
    ASSERT_EQ(Events(),
              (E{BTA_HL_DCH_OPEN_CFM_EVT, BTA_HL_DCH_CREATE_IND_EVT, BTA_HL_DCH_OPEN_IND_EVT}));
    EXPECT_TRUE(g_evs[0].data.dch_open_cfm.first_reliable);
    EXPECT_FALSE(g_evs[2].data.dch_open_ind.first_reliable);
    EXPECT_EQ(g_evs[2].data.dch_open_ind.dch_mode, BTA_HL_DCH_MODE_STREAMING);
    g_evs.clear();
    if (c.local)
      bta_hl_cb.acb[0].mcb[0].cch_oper = BTA_HL_CCH_OP_LOCAL_CLOSE;
    Mca(h, kMcl, MCA_DISCONNECT_IND_EVT, Disconnect(kPeerA, c.reason));
    EXPECT_EQ(Events(), c.events);
    if (!c.local) {
      EXPECT_EQ(g_evs[2].data.cch_close_ind.intentional, c.reason == 0);
      EXPECT_EQ(g_evs[0].data.dch_close_ind.intentional, c.reason == 0);
    }
    EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].in_use);
    EXPECT_EQ(F().conns.back(), (std::pair<bool, uint8_t>{false, 1}));
  }
}

TEST_F(HlModTest, CloseDuringTheOpensSearch) {
  Enable();
  UINT8 h = Register(1);
  tBTA_HL_CCH_OPEN_PARAM op = {kPeerCtrlPsm, {}, 0};
  bdcpy(op.bd_addr, kPeerA);
  BTA_HlCchOpen(1, h, &op);
  Pump();
  /* No link handle yet: the close is addressed by the slot's handle 0 through the request. */
  bta_hl_cb.acb[0].mcb[0].mcl_handle = 0x33;
  BTA_HlCchClose(0x33);
  Pump();
  bta_hl_cb.acb[0].mcb[0].mcl_handle = 0;
  hlfake::TakeMca();
  ServePeer();
  EXPECT_TRUE(hlfake::TakeMca().empty());
  ASSERT_EQ(Events(),
            (E{BTA_HL_REGISTER_CFM_EVT, BTA_HL_SDP_INFO_IND_EVT, BTA_HL_CCH_CLOSE_CFM_EVT}));
  EXPECT_EQ(g_evs[2].data.cch_close_cfm.status, BTA_HL_STATUS_OK);
  EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].in_use);
}

TEST_F(HlModTest, PeerConnectWhileClosingIsTakenAndDropped) {
  UINT8 h = Open();
  tBTA_HL_MCL_CB &m = bta_hl_cb.acb[0].mcb[0];
  m.cch_state = BTA_HL_CCH_CLOSING_ST;
  m.mcl_handle = 0;
  Mca(h, 0x19, MCA_CONNECT_IND_EVT, Connect(kPeerA));
  EXPECT_EQ(hlfake::TakeMca(), (std::vector<McaCall>{{"MCA_DisconnectReq", {0x19}}}));
  EXPECT_EQ(bta_sys_link_lower(m.mcl_handle), 0x19);
  EXPECT_TRUE(g_evs.empty());
}

TEST_F(HlModTest, AbortDuringTheDataChannelsSearch) {
  Enable();
  UINT8 h = Register(1);
  Mca(h, kMcl, MCA_CONNECT_IND_EVT, Connect(kPeerA)); /* the peer's link: no records yet */
  g_evs.clear();
  tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
  BTA_HlDchOpen(McLink(), &dp);
  Pump();
  EXPECT_EQ(bta_hl_cb.acb[0].mcb[0].sdp_oper, BTA_HL_SDP_OP_DCH_OPEN_INIT);
  BTA_HlDchAbort(McLink());
  Pump();
  EXPECT_TRUE(g_evs.empty());
  hlfake::TakeMca();
  ServePeer();
  EXPECT_TRUE(hlfake::TakeMca().empty()) << "nothing reaches MCAP";
  ASSERT_EQ(Events(), (E{BTA_HL_DCH_ABORT_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.dch_abort_cfm.status, BTA_HL_STATUS_OK);
  EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].mdl[0].in_use);
}

/* The peer deletes the id our open picked while the open still searches its records: MCAP
 * holds nothing of that id and reports the delete; the set-up goes on to its confirmation. */
TEST_F(HlModTest, PeersDeleteDuringTheOpensSearchLeavesTheSetUp) {
  Enable();
  UINT8 h = Register(1);
  Mca(h, kMcl, MCA_CONNECT_IND_EVT, Connect(kPeerA)); /* the peer's link: no records yet */
  tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
  BTA_HlDchOpen(McLink(), &dp);
  Pump();
  ASSERT_EQ(bta_hl_cb.acb[0].mcb[0].sdp_oper, BTA_HL_SDP_OP_DCH_OPEN_INIT);
  UINT16 id = bta_hl_cb.acb[0].mcb[0].mdl[0].mdl_id;
  g_evs.clear();
  tMCA_CTRL del = {};
  del.delete_ind.mdl_id = id;
  Mca(h, kMcl, MCA_DELETE_IND_EVT, del);
  hlfake::TakeMca();
  s::Hdp both = PeerHdp();
  both.classes = {0x1401, 0x1402}; /* the sink endpoint's class is searched */
  ServeSearch({s::HdpRecord(0x10001, both)});
  EXPECT_EQ(hlfake::TakeMca(),
            (std::vector<McaCall>{{"MCA_CreateMdl", {kMcl, 1, kPeerDataPsm, id, 2, 1}}}));
  Mca(h, kMcl, MCA_CREATE_CFM_EVT, Rsp(id, MCA_RSP_SUCCESS, BTA_HL_DCH_CFG_RELIABLE));
  EXPECT_EQ(McaFns(), (Fns{"MCA_DataChnlCfg"})) << "MCAP is told the channel's configuration";
  Mca(h, kMcl, MCA_OPEN_CFM_EVT, Dl(id, 0x41));
  ASSERT_EQ(Events(), (E{BTA_HL_DCH_OPEN_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.dch_open_cfm.status, BTA_HL_STATUS_OK);
  EXPECT_EQ(bta_hl_cb.acb[0].mcb[0].mdl[0].dch_state, BTA_HL_DCH_OPEN_ST);
}

TEST_F(HlModTest, ErrorResponseFailsTheCreate) {
  UINT8 h = Open();
  tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
  BTA_HlDchOpen(McLink(), &dp);
  Pump();
  tMCA_CTRL err = {};
  err.rsp.rsp_code = MCA_RSP_BAD_OPCODE;
  Mca(h, kMcl, MCA_ERROR_RSP_EVT, err);
  ASSERT_EQ(Events(), (E{BTA_HL_DCH_OPEN_CFM_EVT}));
  EXPECT_EQ(g_evs[0].data.dch_open_cfm.status, BTA_HL_STATUS_FAIL);
  EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].mdl[0].in_use);
}

TEST_F(HlModTest, ReconnectAndDeleteOfAStoredConfiguration) {
  UINT8 h = Open();
  UINT16 id = OpenDch(h, 0x41, 1, 2, BTA_HL_DCH_CFG_RELIABLE);
  Mca(h, kMcl, MCA_CLOSE_IND_EVT, Dl(id, 0x41, 0));
  g_evs.clear();
  hlfake::TakeMca();
  tBTA_HL_DCH_RECONNECT_PARAM rp = {kPeerCtrlPsm, id};
  BTA_HlDchReconnect(McLink(), &rp);
  Pump();
  EXPECT_EQ(hlfake::TakeMca(),
            (std::vector<McaCall>{{"MCA_ReconnectMdl", {kMcl, 1, kPeerDataPsm, id}}}));
  tMCA_CTRL ok = {};
  ok.reconnect_cfm.mdl_id = id;
  Mca(h, kMcl, MCA_RECONNECT_CFM_EVT, ok);
  EXPECT_EQ(McaFns(), (Fns{"MCA_DataChnlCfg"}));
  /* The live channel cannot be read back here: it does not match, and is closed unreported. */
  Mca(h, kMcl, MCA_OPEN_CFM_EVT, Dl(id, 0x45));
  EXPECT_EQ(McaFns(), (Fns{"MCA_CloseReq"}));
  EXPECT_TRUE(g_evs.empty());
  Mca(h, kMcl, MCA_CLOSE_CFM_EVT, Dl(id, 0x45));
  ASSERT_EQ(Events(), (E{BTA_HL_DCH_CLOSE_CFM_EVT}));

  BTA_HlDeleteMdl(McLink(), id);
  Pump();
  EXPECT_EQ(hlfake::TakeMca(), (std::vector<McaCall>{{"MCA_Delete", {kMcl, id}}}));
  Mca(h, kMcl, MCA_DELETE_CFM_EVT, Rsp(id, 0));
  ASSERT_EQ(g_evs.back().event, BTA_HL_DELETE_MDL_CFM_EVT);
  EXPECT_EQ(g_evs.back().data.delete_mdl_cfm.status, BTA_HL_STATUS_OK);
  EXPECT_EQ(F().deleted.size(), 1u);
  EXPECT_FALSE(bta_hl_cb.acb[0].mdl_cfg[0].active);
}

TEST_F(HlModTest, LinkGoneWhileItsDataSearchRuns) {
  Enable();
  UINT8 h = Register(1);
  Mca(h, kMcl, MCA_CONNECT_IND_EVT, Connect(kPeerA));
  tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
  BTA_HlDchOpen(McLink(), &dp);
  Pump();
  Mca(h, kMcl, MCA_DISCONNECT_IND_EVT, Disconnect(kPeerA, 0x13));
  EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].in_use);
  /* The slot stays reserved while the search writes into its database. */
  Mca(h, kMcl2, MCA_CONNECT_IND_EVT, Connect(kPeerB));
  EXPECT_TRUE(bta_hl_cb.acb[0].mcb[1].in_use);
  g_evs.clear();
  ServePeer();
  EXPECT_TRUE(g_evs.empty());
  EXPECT_EQ(bta_hl_cb.acb[0].mcb[0].p_db, nullptr);
  EXPECT_EQ(bta_hl_cb.acb[0].mcb[0].sdp_oper, BTA_HL_SDP_OP_NONE);
  EXPECT_EQ(bta_hl_cb.acb[0].mcb[1].sdp.num_recs, 0) << "the other link learns nothing";
}

TEST_F(HlModTest, QueryOfAPeerWhoseLinkClosesMeanwhileIsConfirmedFailed) {
  UINT8 h = Open();
  BTA_HlSdpQuery(1, h, kPeerA);
  Pump();
  EXPECT_EQ(bta_hl_cb.acb[0].mcb[0].sdp_oper, BTA_HL_SDP_OP_SDP_QUERY_CURRENT);
  Mca(h, kMcl, MCA_DISCONNECT_IND_EVT, Disconnect(kPeerA, 0x13));
  ASSERT_EQ(Events(), (E{BTA_HL_CCH_CLOSE_IND_EVT}));
  g_evs.clear();
  ServePeer();
  ASSERT_EQ(Events(), (E{BTA_HL_SDP_QUERY_CFM_EVT}));
  const tBTA_HL_SDP_QUERY_CFM &q = g_evs[0].data.sdp_query_cfm;
  EXPECT_EQ(q.status, BTA_HL_STATUS_SDP_FAIL);
  EXPECT_EQ(q.app_id, 1);
  EXPECT_EQ(q.app_handle, h);
  EXPECT_EQ(bdcmp(q.bd_addr, kPeerA), 0);
  EXPECT_EQ(q.p_sdp, nullptr);
  EXPECT_FALSE(bta_hl_cb.acb[0].mcb[0].in_use);
  EXPECT_EQ(bta_hl_cb.acb[0].mcb[0].sdp_oper, BTA_HL_SDP_OP_NONE);
}

TEST_F(HlModTest, DisableWhileASearchRuns) {
  Enable();
  UINT8 h = Register(1);
  BTA_HlSdpQuery(1, h, kPeerB);
  Pump();
  BTA_HlDisable();
  Pump();
  EXPECT_EQ(g_ctrl.back().first, BTA_HL_CTRL_DISABLE_CFM_EVT);
  EXPECT_FALSE(bta_hl_cb.enable);
  g_evs.clear();
  ServePeer();
  EXPECT_TRUE(g_evs.empty());
  for (const auto &m : bta_hl_cb.acb[0].mcb) {
    EXPECT_EQ(m.p_db, nullptr);
    EXPECT_EQ(m.sdp_oper, BTA_HL_SDP_OP_NONE);
  }
  for (const auto &scb : bta_hl_cb.scb)
    EXPECT_FALSE(scb.in_use);
}

/* MCAP gives a channel's slot to the next channel as soon as it ended, under a handle of the
 * slot's next generation. A request made for the ended channel and still on its way when the
 * next one opened reaches no channel: those whose requester waits are answered as failed, and
 * the next channel on the slot is left alone. So too when the slot served 256 channels between
 * the two: the generation is wider than a byte, and every 32 bits of the handle count. */
TEST_F(HlModTest, RequestForAnEndedChannelMissesTheNextOnItsHandle) {
  for (UINT32 gens : {1u, 256u}) {
    SCOPED_TRACE(gens);
    TearDown();
    SetUp();
    const tMCA_CL next_mcl = kMcl + (gens << 8);
    const tMCA_DL next_mdl = 0x41 + (gens << 8);
    UINT8 h = Open();
    tBTA_HL_MCL_CB &m = bta_hl_cb.acb[0].mcb[0];
    /* Data channel A on MCAP's 0x41; the peer closes it and creates B, which MCAP opens on the
     * same slot. */
    UINT16 id_a = OpenDch(h, 0x41, 1, 2, BTA_HL_DCH_CFG_RELIABLE);
    tBTA_HL_MDL_HANDLE a = 0;
    for (const auto &d : m.mdl)
      if (d.in_use && d.mdl_id == id_a)
        a = d.mdl_handle;
    ASSERT_NE(a, 0u);
    Mca(h, kMcl, MCA_CLOSE_IND_EVT, Dl(id_a, 0x41, 0));
    PeerDch(h, 0x30, 2, BTA_HL_DCH_CFG_RELIABLE, next_mdl);
    ASSERT_EQ(DlLink(next_mdl), next_mdl);
    g_evs.clear();
    hlfake::TakeMca();
    F().co_calls.clear();
    BTA_HlDchClose(a);
    BTA_HlSendData(a, 5);
    Pump();
    EXPECT_TRUE(McaFns().empty()) << "B was closed for A";
    EXPECT_TRUE(F().co_calls.empty()) << "A's frame went to B";
    ASSERT_EQ(Events(), (E{BTA_HL_DCH_CLOSE_CFM_EVT, BTA_HL_DCH_SEND_DATA_CFM_EVT}));
    EXPECT_NE(g_evs[0].data.dch_close_cfm.status, BTA_HL_STATUS_OK);
    EXPECT_NE(g_evs[1].data.dch_send_data_cfm.status, BTA_HL_STATUS_OK);

    /* Control channel C ends; the peer connects again and MCAP gives C's slot to D. */
    tBTA_HL_MCL_HANDLE c = m.mcl_handle;
    Mca(h, kMcl, MCA_DISCONNECT_IND_EVT, Disconnect(kPeerA, 0));
    Mca(h, next_mcl, MCA_CONNECT_IND_EVT, Connect(kPeerA));
    Mca(h, next_mcl, MCA_CREATE_IND_EVT, CreateInd(0x31, 2, BTA_HL_DCH_CFG_RELIABLE));
    ASSERT_EQ(McLink(next_mcl), next_mcl);
    g_evs.clear();
    hlfake::TakeMca();
    tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
    tBTA_HL_DCH_CREATE_RSP_PARAM rp = {2, 0x31, 1, BTA_HL_DCH_CFG_RELIABLE};
    BTA_HlDchCreateRsp(c, &rp);
    BTA_HlDchOpen(c, &dp);
    BTA_HlDeleteMdl(c, 0x31);
    BTA_HlCchClose(c);
    Pump();
    EXPECT_TRUE(McaFns().empty()) << "C's requests reached D";
    ASSERT_EQ(Events(), (E{BTA_HL_DCH_OPEN_CFM_EVT, BTA_HL_DELETE_MDL_CFM_EVT}));
    EXPECT_NE(g_evs[0].data.dch_open_cfm.status, BTA_HL_STATUS_OK);
    EXPECT_NE(g_evs[1].data.delete_mdl_cfm.status, BTA_HL_STATUS_OK);
    EXPECT_TRUE(bta_hl_cb.acb[0].mcb[0].in_use);
    EXPECT_EQ(bta_hl_cb.acb[0].mcb[0].cch_state, BTA_HL_CCH_OPEN_ST);
  }
}

/* The failed answer to a request naming a channel the module no longer holds goes to the
 * application whose MCAP registration the channel's handle was given under (the one that asked),
 * never to another application; a handle under no registered application's MCAP registration is
 * answered to nobody. */
TEST_F(HlModTest, AnswerForAnEndedChannelGoesToTheApplicationThatAsked) {
  Enable();
  ASSERT_EQ(Register(1, Cback), 1);
  ASSERT_EQ(Register(2, Cback2), 2);
  /* MCAP's slots 0x21 (control) and 0x61 (data) belong to registration 2, 0x31 and 0x71 to
   * registration 3, which no application holds. */
  F().reg_of_cl[0x21] = 2;
  F().reg_of_dl[0x61] = 2;
  F().reg_of_cl[0x31] = 3;
  F().reg_of_dl[0x71] = 3;
  tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
  tBTA_HL_DCH_RECONNECT_PARAM rp = {kPeerCtrlPsm, 5};
  tBTA_HL_DCH_ECHO_TEST_PARAM ep = {kPeerCtrlPsm, 10, BTA_HL_DCH_CFG_RELIABLE};
  const std::vector<std::pair<std::function<void(UINT32, UINT32)>, tBTA_HL_EVT>> requests = {
      {[&](UINT32 cl, UINT32) { BTA_HlDchOpen(cl, &dp); }, BTA_HL_DCH_OPEN_CFM_EVT},
      {[&](UINT32 cl, UINT32) { BTA_HlDchReconnect(cl, &rp); }, BTA_HL_DCH_RECONNECT_CFM_EVT},
      {[&](UINT32 cl, UINT32) { BTA_HlDeleteMdl(cl, 5); }, BTA_HL_DELETE_MDL_CFM_EVT},
      {[&](UINT32 cl, UINT32) { BTA_HlDchAbort(cl); }, BTA_HL_DCH_ABORT_CFM_EVT},
      {[&](UINT32 cl, UINT32) { BTA_HlDchEchoTest(cl, &ep); }, BTA_HL_DCH_ECHO_TEST_CFM_EVT},
      {[&](UINT32, UINT32 dl) { BTA_HlDchClose(dl); }, BTA_HL_DCH_CLOSE_CFM_EVT},
      {[&](UINT32, UINT32 dl) { BTA_HlSendData(dl, 5); }, BTA_HL_DCH_SEND_DATA_CFM_EVT},
  };
  for (const auto &r : requests) {
    SCOPED_TRACE(int(r.second));
    g_evs.clear();
    r.first(0x0521, 0x0561); /* ended channels of application 2 */
    Pump();
    ASSERT_EQ(Events(), (E{(tBTA_HL_EVT)(0x80 | r.second)}));
    EXPECT_NE(g_evs[0].data.dch_open_cfm.status, BTA_HL_STATUS_OK);
    g_evs.clear();
    r.first(0x0531, 0x0571); /* of a registration no application holds */
    Pump();
    EXPECT_TRUE(g_evs.empty());
  }
}

/* A peer's create or reconnect whose report finds no buffer and no room among the kept reports
 * (the list is full of others) is refused at once: MCAP would hold it unanswered for good. */
TEST_F(HlModTest, PeersRequestTheModuleCannotHearIsRefused) {
  UINT8 h = Open();
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "reconnect" : "create");
    F().mca_rsps.clear();
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      for (UINT16 i = 0; i < BTA_HL_KEPT_MAX; i++) {
        tMCA_CTRL c = {};
        c.cong_chg.mdl_id = (UINT16)(0x100 + i);
        c.cong_chg.mdl = 0x60;
        c.cong_chg.cong = TRUE;
        bta_hl_mcap_ctrl_cback(h, kMcl, MCA_CONG_CHG_EVT, &c);
      }
      EXPECT_TRUE(F().mca_rsps.empty());
      tMCA_CTRL d = CreateInd(0x30, 2, BTA_HL_DCH_CFG_RELIABLE);
      bta_hl_mcap_ctrl_cback(h, kMcl, reconnect ? MCA_RECONNECT_IND_EVT : MCA_CREATE_IND_EVT, &d);
    }
    ASSERT_EQ(F().mca_rsps.size(), 1u);
    EXPECT_EQ(F().mca_rsps[0].reconnect, reconnect);
    EXPECT_EQ(F().mca_rsps[0].mcl, kMcl);
    EXPECT_EQ(F().mca_rsps[0].mdl_id, 0x30);
    EXPECT_EQ(F().mca_rsps[0].rsp_code, MCA_RSP_NO_RESOURCE);
    btu_process_pend();
    Pump();
    EXPECT_TRUE(g_evs.empty());
    EXPECT_EQ(F().mca_rsps.size(), 1u);
  }
}

/* A full list gives up a kept request whose control channel's end follows it: its refusal names
 * the ended channel's handle, which MCAP refuses, never the next peer's channel on the same
 * slot, whose own request (kept behind) is heard. */
TEST_F(HlModTest, KeptRequestOfAnEndedChannelIsGivenUpWithoutARefusal) {
  UINT8 h = Open();
  F().mca_rsps.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    tMCA_CTRL req = CreateInd(0x30, 2, BTA_HL_DCH_CFG_RELIABLE);
    tMCA_CTRL gone = Disconnect(kPeerA, 0), up = Connect(kPeerA);
    bta_hl_mcap_ctrl_cback(h, kMcl, MCA_CREATE_IND_EVT, &req);
    bta_hl_mcap_ctrl_cback(h, kMcl, MCA_DISCONNECT_IND_EVT, &gone);
    bta_hl_mcap_ctrl_cback(h, kMclNext, MCA_CONNECT_IND_EVT, &up);
    bta_hl_mcap_ctrl_cback(h, kMclNext, MCA_CREATE_IND_EVT, &req); /* the next peer's */
    for (UINT16 i = 4; i <= BTA_HL_KEPT_MAX; i++) {
      tMCA_CTRL c = {};
      c.cong_chg.mdl_id = (UINT16)(0x100 + i);
      c.cong_chg.mdl = 0x60;
      bta_hl_mcap_ctrl_cback(h, kMcl2, MCA_CONG_CHG_EVT, &c);
    }
  }
  for (const auto &r : F().mca_rsps)
    EXPECT_NE(r.mcl, kMclNext) << "refused on the next peer's channel";
  btu_process_pend();
  Pump();
  EXPECT_EQ(Events(),
            (E{BTA_HL_CCH_CLOSE_IND_EVT, BTA_HL_CCH_OPEN_IND_EVT, BTA_HL_DCH_CREATE_IND_EVT}));
}

/* A peer may drive some reports without bound while no buffer carries them (here its deletes,
 * each of another MDL id): they never crowd out the data channels' ends or the answer to this
 * side's request kept among them. Once a buffer is free every end and the answer are heard. */
TEST_F(HlModTest, FloodOfKeptReportsLosesNoEndAndNoAnswer) {
  UINT8 h = Open();
  const tMCA_DL mdls[] = {0x41, 0x42, 0x43, 0x44};
  UINT16 ids[4];
  for (int i = 0; i < 4; i++)
    ids[i] = OpenDch(h, mdls[i], 1, 2, BTA_HL_DCH_CFG_RELIABLE);
  tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
  BTA_HlDchOpen(McLink(), &dp);
  Pump();
  UINT16 asked = 0;
  for (const auto &d : bta_hl_cb.acb[0].mcb[0].mdl)
    if (d.in_use && d.dch_state == BTA_HL_DCH_OPENING_ST)
      asked = d.mdl_id;
  ASSERT_NE(asked, 0);
  g_evs.clear();
  hlfake::TakeMca();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    for (UINT16 i = 0; i < 300; i++) {
      tMCA_CTRL del = {};
      del.delete_ind.mdl_id = (UINT16)(0x200 + i);
      bta_hl_mcap_ctrl_cback(h, kMcl, MCA_DELETE_IND_EVT, &del);
    }
    tMCA_CTRL answer = Rsp(asked, MCA_RSP_SUCCESS, BTA_HL_DCH_CFG_RELIABLE);
    bta_hl_mcap_ctrl_cback(h, kMcl, MCA_CREATE_CFM_EVT, &answer);
    for (int i = 0; i < 4; i++) {
      tMCA_CTRL end = Dl(ids[i], mdls[i], 0);
      bta_hl_mcap_ctrl_cback(h, kMcl, MCA_CLOSE_IND_EVT, &end);
    }
  }
  btu_process_pend();
  Pump();
  EXPECT_EQ(McaFns(), (Fns{"MCA_DataChnlCfg"})) << "the answer was heard";
  size_t ends = 0;
  for (const auto &e : g_evs)
    ends += e.event == BTA_HL_DCH_CLOSE_IND_EVT;
  EXPECT_EQ(ends, 4u);
  for (const tMCA_DL mdl : mdls)
    EXPECT_EQ(DlLink(mdl), 0) << std::hex << mdl;
}

/* The peer's delete of all its data channels, kept while the pools are dry among a flood of its
 * deletes of single ids (before or after it), reaches the module: every stored configuration of
 * the peer goes. Lost, the module kept configurations the peer was told were deleted. */
TEST_F(HlModTest, PeersDeleteAllIsHeardWhateverDeletesFloodAroundIt) {
  for (bool all_first : {false, true}) {
    SCOPED_TRACE(all_first ? "delete-all first" : "delete-all last");
    TearDown();
    SetUp();
    UINT8 h = Open();
    Stored(0, 0, kPeerA, 0x10, 1);
    Stored(0, 1, kPeerA, 0x11, 2);
    g_evs.clear();
    auto del = [&](UINT16 id) {
      tMCA_CTRL d = {};
      d.delete_ind.mdl_id = id;
      bta_hl_mcap_ctrl_cback(h, kMcl, MCA_DELETE_IND_EVT, &d);
    };
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      if (all_first)
        del(MCA_ALL_MDL_ID);
      for (UINT16 i = 0; i < 300; i++)
        del((UINT16)(0x200 + i));
      if (!all_first)
        del(MCA_ALL_MDL_ID);
    }
    btu_process_pend();
    Pump();
    ASSERT_EQ(Events(), (E{BTA_HL_DELETE_MDL_IND_EVT}));
    EXPECT_EQ(g_evs[0].data.delete_mdl_ind.mdl_id, MCA_ALL_MDL_ID);
    EXPECT_FALSE(bta_hl_cb.acb[0].mdl_cfg[0].active);
    EXPECT_FALSE(bta_hl_cb.acb[0].mdl_cfg[1].active);
  }
}

/* This side's two requests on one control channel (a data channel's create, then a delete made
 * before the create's answer was heard) are both answered while the pools are dry, with every
 * other control channel's kept reports at their reserved bound: both answers reach the module. */
TEST_F(HlModTest, TwoAnswersOnOneControlChannelAreKeptAtTheListsBound) {
  UINT8 h = Open();
  Stored(0, 0, kPeerA, 0x10, 1);
  tBTA_HL_DCH_OPEN_PARAM dp = {kPeerCtrlPsm, 1, 2, BTA_HL_DCH_CFG_RELIABLE, 0};
  BTA_HlDchOpen(McLink(), &dp);
  BTA_HlDeleteMdl(McLink(), 0x10);
  Pump();
  UINT16 asked = 0;
  for (const auto &d : bta_hl_cb.acb[0].mcb[0].mdl)
    if (d.in_use && d.dch_state == BTA_HL_DCH_OPENING_ST)
      asked = d.mdl_id;
  ASSERT_NE(asked, 0);
  ASSERT_EQ(McaFns(), (Fns{"MCA_CreateMdl", "MCA_Delete"}));
  g_evs.clear();
  auto keep = [&](tMCA_CL mcl, UINT8 event, tMCA_CTRL d) {
    bta_hl_mcap_ctrl_cback(h, mcl, event, &d);
  };
  auto id = [](UINT16 mdl_id) {
    tMCA_CTRL d = {};
    d.hdr.mdl_id = mdl_id;
    return d;
  };
  /* What a control channel's life keeps besides its links: each data channel's opening, end
   * and congestion, an answer, the peer's request and abort, a time-out, its deletes. */
  auto life = [&](tMCA_CL mcl, bool answer_and_tout) {
    for (UINT16 m = 1; m <= MCA_NUM_MDLS; m++) {
      tMCA_DL mdl = (tMCA_DL)(0x80 + m);
      keep(mcl, MCA_OPEN_IND_EVT, Dl((UINT16)(0x90 + m), mdl));
      keep(mcl, MCA_CLOSE_IND_EVT, Dl((UINT16)(0x90 + m), mdl, 0));
      tMCA_CTRL c = {};
      c.cong_chg.mdl_id = (UINT16)(0x90 + m);
      c.cong_chg.mdl = mdl;
      keep(mcl, MCA_CONG_CHG_EVT, c);
    }
    if (answer_and_tout) {
      keep(mcl, MCA_CREATE_CFM_EVT, Rsp(0x60, MCA_RSP_BAD_MDEP));
      keep(mcl, MCA_RSP_TOUT_IND_EVT, id(0));
    }
    keep(mcl, MCA_CREATE_IND_EVT, CreateInd(0x61, 2, BTA_HL_DCH_CFG_RELIABLE));
    keep(mcl, MCA_ABORT_IND_EVT, id(0x61));
    keep(mcl, MCA_DELETE_IND_EVT, id(0x63));
    keep(mcl, MCA_DELETE_IND_EVT, id(MCA_ALL_MDL_ID));
  };
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    for (tMCA_CL other = 1; other < BTA_HL_NUM_APPS * MCA_NUM_LINKS; other++) {
      BD_ADDR addr;
      bdcpy(addr, kPeerB);
      addr[5] = (UINT8)(0x10 + other);
      keep(other, MCA_DISCONNECT_IND_EVT, Disconnect(addr, 0));
      keep(other, MCA_CONNECT_IND_EVT, Connect(addr));
      life(other, true);
    }
    life(kMcl, false);
    keep(kMcl, MCA_CREATE_CFM_EVT, Rsp(asked, MCA_RSP_BAD_MDEP));
    tMCA_CTRL del = {};
    del.delete_cfm.mdl_id = 0x10;
    del.delete_cfm.op_code = MCA_OP_MDL_DELETE_RSP;
    keep(kMcl, MCA_DELETE_CFM_EVT, del);
  }
  btu_process_pend();
  Pump();
  const Ev *p_open = nullptr, *p_del = nullptr;
  for (const Ev &e : g_evs) {
    if (e.event == BTA_HL_DCH_OPEN_CFM_EVT && e.data.dch_open_cfm.mcl_handle == kMcl)
      p_open = &e;
    if (e.event == BTA_HL_DELETE_MDL_CFM_EVT && e.data.delete_mdl_cfm.mcl_handle == kMcl)
      p_del = &e;
  }
  ASSERT_NE(p_open, nullptr) << "the create's answer was lost";
  EXPECT_NE(p_open->data.dch_open_cfm.status, BTA_HL_STATUS_OK);
  ASSERT_NE(p_del, nullptr) << "the delete's answer was lost";
  EXPECT_EQ(p_del->data.delete_mdl_cfm.mdl_id, 0x10);
}

/* The peer's echo that arrives while no buffer carries MCAP's report to the module is looped
 * back all the same (the peer waits for it, and asks nothing again); data of another channel
 * that finds no buffer is dropped as before. */
TEST_F(HlModTest, PeersEchoIsLoopedBackWhileThePoolsAreDry) {
  UINT8 h = Open();
  Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(0x22, 0, BTA_HL_DCH_CFG_NO_PREF));
  Mca(h, kMcl, MCA_OPEN_IND_EVT, Dl(0x22, 0x42));
  Bytes a = {1, 2, 3};
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + a.size()));
  p->offset = 8;
  p->len = (UINT16)a.size();
  memcpy((UINT8 *)(p + 1) + 8, a.data(), a.size());
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_hl_mcap_data_cback(0x42, p);
  }
  Pump();
  EXPECT_EQ(F().written, (std::vector<Bytes>{a}));
}

}  // namespace

namespace {

/* MCAP's reports that find no buffer to reach the module are kept and heard in order once one
 * is free: a data channel's opening and end, the control channel's end, and the next peer's
 * control channel on the same MCAP slot. Lost, they left the module's channels open for good
 * and the next peer's channel unheard. */
TEST_F(HlModTest, McapReportsThatFindNoBufferAreHeardInOrderOnceOneIsFree) {
  UINT8 h = Open();
  tBTA_HL_MCL_HANDLE first = McLink();
  Mca(h, kMcl, MCA_CREATE_IND_EVT, CreateInd(0x50, 2, BTA_HL_DCH_CFG_STREAMING));
  tBTA_HL_DCH_CREATE_RSP_PARAM rp = {2, 0x50, BTA_HL_DCH_CREATE_RSP_SUCCESS,
                                     BTA_HL_DCH_CFG_STREAMING};
  BTA_HlDchCreateRsp(first, &rp);
  Pump();
  g_evs.clear();
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    struct {
      UINT8 event;
      tMCA_CTRL data;
    } reports[] = {
        {MCA_OPEN_IND_EVT, Dl(0x50, 0x44)},
        {MCA_CLOSE_IND_EVT, Dl(0x50, 0x44, 0)},
        {MCA_DISCONNECT_IND_EVT, Disconnect(kPeerA, 0)},
    };
    for (auto &r : reports)
      bta_hl_mcap_ctrl_cback(h, kMcl, r.event, &r.data);
    tMCA_CTRL up = Connect(kPeerB);
    bta_hl_mcap_ctrl_cback(h, kMclNext, MCA_CONNECT_IND_EVT, &up);
  }
  Pump();
  btu_process_pend();
  Pump();
  EXPECT_EQ(Events(), (E{BTA_HL_DCH_OPEN_IND_EVT, BTA_HL_DCH_CLOSE_IND_EVT,
                         BTA_HL_CCH_CLOSE_IND_EVT, BTA_HL_CCH_OPEN_IND_EVT}));
  const Ev *p_open = Last(BTA_HL_CCH_OPEN_IND_EVT);
  ASSERT_NE(p_open, nullptr);
  EXPECT_EQ(p_open->data.cch_open_ind.mcl_handle, kMclNext);
  EXPECT_EQ(McLink(first), 0);
  EXPECT_EQ(0, memcmp(p_open->data.cch_open_ind.bd_addr, kPeerB, BD_ADDR_LEN));
  btu_process_pend();
  Pump();
  EXPECT_EQ(g_evs.size(), 4u) << "heard once";
}

}  // namespace
