// The audio source's streams over the real application layer: AVDTP, the A2DP search, the
// L2CAP link controls and the device manager's role functions are replaced at link level by
// recorders that answer as the test says; AVDTP's events enter through the streams' own AVDTP
// callbacks, the call-outs are a recording table of the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "av_links.h"
#include "bta/ar/bta_ar_api.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/avdt/avdt_int.h"
#include "stack/btu/btu.h"
#include "stack/vdp/vdp_api.h"

namespace {

// ---- what the layers below were asked, and how they answer ----
struct Below {
  std::vector<std::string> avdt;    // AVDTP requests in order
  std::vector<UINT8> disconnected;  // first address byte of each disconnect request
  std::vector<UINT8> getcap_seids;
  std::vector<bool> getcap_all;
  UINT8 open_seid = 0;
  tAVDT_CFG open_cfg = {};
  std::vector<UINT8> config_rsp_err, config_rsp_cat;
  std::vector<UINT32> written_ts;
  std::vector<UINT8> written_pt;
  tA2D_FIND_CBACK *sdp_cb = nullptr;  // the search running (the finder runs one at a time)
  tSDP_DISCOVERY_DB *sdp_db = nullptr;
  UINT32 sdp_db_len = 0;
  bool sdp_cancelled = false;
  bool sdp_starts = true;
  std::vector<std::pair<UINT16, UINT16>> flush_channel;  // (cid, count asked)
  UINT16 l2c_held = 0;                                   // what a count finds queued
  std::vector<UINT16> flush_to;
  std::vector<UINT8> acl_prio;
  std::vector<UINT8> desire_role;
  UINT8 role = HCI_ROLE_MASTER;
  bool role_known = true;
  UINT8 switch_result = BTM_CMD_STARTED;
  int switches = 0;
  UINT8 features[8] = {};
  UINT16 disconnect_result = AVDT_SUCCESS;
  std::vector<UINT8> drops;
  std::vector<UINT8> starting;
  std::vector<std::pair<UINT8, UINT8>> policy_set, policy_clr;  // (policy, first addr byte)
  std::vector<UINT8> default_set, default_clr;
  std::vector<UINT8> cod_cmds;
  int ar_dereg_avdt = 0, ar_dereg_avct = 0;
  std::vector<UINT16> ar_dereg_avrc;
};
Below below;

// ---- the call-outs ----
struct Co {
  int refuse_getcfg = 0;  // the next refusals of getcfg
  int choose_idx = -1;    // the end point getcfg picks when it answers (-1: the one shown)
  std::vector<UINT8> getcfg_seids, disc_res;
  std::vector<std::string> log;
  std::deque<BT_HDR *> data;
  UINT16 open_mtu = 0;
  UINT8 cp_result = 0;
};
Co co;

BOOLEAN CoInit(tBTA_AV_CODEC *, UINT8 *, UINT8 *, UINT8 *, UINT8) {
  return FALSE;
}
void CoDiscRes(tBTA_AV_HNDL, UINT8 num_seps, UINT8 num_snk, BD_ADDR) {
  co.disc_res.push_back(num_snk);
}
UINT8 CoGetcfg(tBTA_AV_HNDL, tBTA_AV_CODEC, UINT8 *, UINT8 *p_idx, UINT8 seid, UINT8 *, UINT8 *) {
  co.getcfg_seids.push_back(seid);
  if (co.refuse_getcfg > 0) {
    co.refuse_getcfg--;
    return BTA_AV_CO_CFG_FAIL;
  }
  if (co.choose_idx >= 0)
    *p_idx = (UINT8)co.choose_idx;
  return BTA_AV_CO_CFG_OK;
}
void CoSetcfg(tBTA_AV_HNDL, tBTA_AV_CODEC, UINT8 *, UINT8, BD_ADDR, UINT8, UINT8 *) {
  co.log.push_back("setcfg");
}
void CoOpen(tBTA_AV_HNDL, tBTA_AV_CODEC, UINT8 *, UINT16 mtu) {
  co.open_mtu = mtu;
  co.log.push_back("open");
}
void CoClose(tBTA_AV_HNDL, tBTA_AV_CODEC, UINT16) {
  co.log.push_back("close");
}
void CoStart(tBTA_AV_HNDL, tBTA_AV_CODEC, UINT8 *, BOOLEAN *) {
  co.log.push_back("start");
}
void CoStop(tBTA_AV_HNDL, tBTA_AV_CODEC) {
  co.log.push_back("stop");
}
void *CoData(tBTA_AV_CODEC, UINT32 *p_len, UINT32 *p_ts) {
  if (co.data.empty())
    return nullptr;
  BT_HDR *p = co.data.front();
  co.data.pop_front();
  *p_len = p->len;
  *p_ts = p->layer_specific; /* the test's time stamp */
  return p;
}
void CoDelay(tBTA_AV_HNDL, UINT16 delay) {
  co.log.push_back("delay " + std::to_string(delay));
}
UINT8 CoCp(tBTA_AV_HNDL, UINT8 *, UINT8 *) {
  return co.cp_result;
}
const tBTA_AV_CO_FUNCTS kCos = {CoInit,  CoDiscRes, CoGetcfg, CoSetcfg, CoOpen, CoClose,
                                CoStart, CoStop,    CoData,   CoDelay,  CoCp};

}  // namespace

// ---- link-level replacements ----
extern "C" {
UINT16 __wrap__Z15AVDT_ConnectReqPhhPFvhS_hP10tAVDT_CTRLE(BD_ADDR, UINT8, tAVDT_CTRL_CBACK *) {
  below.avdt.push_back("connect");
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z18AVDT_DisconnectReqPhPFvhS_hP10tAVDT_CTRLE(BD_ADDR bd_addr, tAVDT_CTRL_CBACK *) {
  below.avdt.push_back("disconnect");
  below.disconnected.push_back(bd_addr[0]);
  return below.disconnect_result;
}
UINT16 __wrap__Z16AVDT_DiscoverReqPhP14tAVDT_SEP_INFOhPFvhS_hP10tAVDT_CTRLE(BD_ADDR,
                                                                            tAVDT_SEP_INFO *, UINT8,
                                                                            tAVDT_CTRL_CBACK *) {
  below.avdt.push_back("discover");
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z14AVDT_GetCapReqPhhP9tAVDT_CFGPFvhS_hP10tAVDT_CTRLE(BD_ADDR, UINT8 seid,
                                                                    tAVDT_CFG *,
                                                                    tAVDT_CTRL_CBACK *) {
  below.avdt.push_back("getcap");
  below.getcap_seids.push_back(seid);
  below.getcap_all.push_back(false);
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z17AVDT_GetAllCapReqPhhP9tAVDT_CFGPFvhS_hP10tAVDT_CTRLE(BD_ADDR, UINT8 seid,
                                                                       tAVDT_CFG *,
                                                                       tAVDT_CTRL_CBACK *) {
  below.avdt.push_back("getcap");
  below.getcap_seids.push_back(seid);
  below.getcap_all.push_back(true);
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z12AVDT_OpenReqhPhhP9tAVDT_CFG(UINT8, BD_ADDR, UINT8 seid, tAVDT_CFG *p_cfg) {
  below.avdt.push_back("open");
  below.open_seid = seid;
  below.open_cfg = *p_cfg;
  return AVDT_SUCCESS;
}
/* The lite-stack handover: which lite stack streams, what is sent to it, the device
 * manager's synchronisation. */
UINT8 g_lite = 0;
std::vector<std::vector<UINT8>> g_ipc;
tBTM_SYNC_STACK_CBACK g_sync_cb = nullptr;
std::vector<std::string> g_sync;
UINT8 __wrap__Z22bta_sys_is_lite_activev(void) {
  return g_lite;
}
BOOLEAN __wrap__Z11BTM_IpcSendtPh(UINT16 len, UINT8 *p) {
  g_ipc.emplace_back(p, p + len);
  return TRUE;
}
tBTM_STATUS __wrap__Z13BTM_SyncStackhPFvhhE(UINT8 dir, tBTM_SYNC_STACK_CBACK p_cback) {
  g_sync.push_back("SyncStack " + std::to_string(dir));
  g_sync_cb = p_cback;
  return BTM_CMD_STARTED;
}
tBTM_STATUS __wrap__Z14BTM_SyncBtaRsphP14tBTM_SYNC_INFO(UINT8 status, tBTM_SYNC_INFO *p) {
  g_sync.push_back("SyncBtaRsp " + std::to_string(status) +
                   (p ? " " + std::to_string(p->dir) + " " + std::to_string(p->lcid[0]) + " " +
                            std::to_string(p->lcid[1])
                      : std::string()));
  return BTM_CMD_STARTED;
}
/* The video data path: packets written, frames given whole, AVDTP's answer to those. */
struct VideoPkt {
  std::vector<UINT8> data;
  UINT8 pt;
};
std::vector<VideoPkt> g_vpkts;
std::vector<UINT32> g_vframes;
UINT16 g_vdata_result = 0;
std::vector<UINT32> g_rr;
UINT16 __wrap__Z13AVDT_WriteReqhP6BT_HDRjh(UINT8, BT_HDR *p_pkt, UINT32, UINT8 m_pt) {
  UINT8 *d = (UINT8 *)(p_pkt + 1) + p_pkt->offset;
  g_vpkts.push_back({std::vector<UINT8>(d, d + p_pkt->len), m_pt});
  GKI_freebuf(p_pkt);
  return 0;
}
UINT16 __wrap__Z17AVDT_WriteDataReqhPhjjhh(UINT8, UINT8 *, UINT32 len, UINT32, UINT8, UINT8) {
  g_vframes.push_back(len);
  return g_vdata_result;
}
void __wrap__Z25bta_av_co_video_report_rrj(UINT32 lost) {
  g_rr.push_back(lost);
}
UINT16 __wrap__Z13AVDT_CloseReqh(UINT8) {
  below.avdt.push_back("close");
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z13AVDT_StartReqPhh(UINT8 *, UINT8) {
  below.avdt.push_back("start");
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z15AVDT_SuspendReqPhh(UINT8 *, UINT8) {
  below.avdt.push_back("suspend");
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z16AVDT_ReconfigReqhP9tAVDT_CFG(UINT8, tAVDT_CFG *) {
  below.avdt.push_back("reconfig");
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z14AVDT_ConfigRsphhhh(UINT8, UINT8, UINT8 err, UINT8 cat) {
  below.avdt.push_back("config_rsp");
  below.config_rsp_err.push_back(err);
  below.config_rsp_cat.push_back(cat);
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z16AVDT_WriteReqOpthP6BT_HDRjhh(UINT8, BT_HDR *p_pkt, UINT32 ts, UINT8 pt, UINT8) {
  below.avdt.push_back("write");
  below.written_ts.push_back(ts);
  below.written_pt.push_back(pt);
  GKI_freebuf(p_pkt);
  return AVDT_SUCCESS;
}
UINT16 __wrap__Z20AVDT_GetL2CapChannelh(UINT8 handle) {
  return (UINT16)(0x40 + handle);
}
tA2D_STATUS __wrap__Z15A2D_FindServicetPhP18tA2D_SDP_DB_PARAMSPFvhP12tA2D_ServiceE(
    UINT16 uuid, BD_ADDR, tA2D_SDP_DB_PARAMS *p_db, tA2D_FIND_CBACK *p_cback) {
  if (!below.sdp_starts || uuid != UUID_SERVCLASS_AUDIO_SINK || p_db->num_attr != 3)
    return A2D_FAIL;
  if (below.sdp_cb != nullptr)
    return A2D_BUSY;
  below.sdp_cb = p_cback;
  below.sdp_db = p_db->p_db;
  below.sdp_db_len = p_db->db_len;
  below.sdp_cancelled = false;
  return A2D_SUCCESS;
}
/* The SDP client holds the running search's database until that search ends (a cancel ends it
 * later, through the same completion). */
BOOLEAN __real__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(tSDP_DISCOVERY_DB *);
BOOLEAN __wrap__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(tSDP_DISCOVERY_DB *p_db) {
  if (below.sdp_cb != nullptr && p_db == below.sdp_db) {
    below.sdp_cancelled = true;
    return TRUE;
  }
  if (avtest::calls.rc_search_db != nullptr && p_db == avtest::calls.rc_search_db) {
    avtest::calls.rc_search_cancelled = true;
    return TRUE;
  }
  return __real__Z23SDP_CancelServiceSearchP17tSDP_DISCOVERY_DB(p_db);
}
UINT16 __wrap__Z17L2CA_FlushChanneltt(UINT16 cid, UINT16 num) {
  below.flush_channel.push_back({cid, num});
  return num == 0 ? below.l2c_held : 0;
}
BOOLEAN __wrap__Z20L2CA_SetFlushTimeoutPht(BD_ADDR, UINT16 to) {
  below.flush_to.push_back(to);
  return TRUE;
}
BOOLEAN __wrap__Z19L2CA_SetAclPriorityPhh(BD_ADDR, UINT8 prio) {
  below.acl_prio.push_back(prio);
  return TRUE;
}
UINT8 __wrap__Z18L2CA_SetDesireRoleh(UINT8 role) {
  below.desire_role.push_back(role);
  return 0;
}
tBTM_STATUS __wrap__Z11BTM_GetRolePhS_(BD_ADDR, UINT8 *p_role) {
  *p_role = below.role;
  return below.role_known ? BTM_SUCCESS : BTM_UNKNOWN_ADDR;
}
tBTM_STATUS __wrap__Z14BTM_SwitchRolePhhPFvPvE(BD_ADDR, UINT8, tBTM_CMPL_CB *) {
  below.switches++;
  return below.switch_result;
}
UINT8 *__wrap__Z22BTM_ReadRemoteFeaturesPh(BD_ADDR) {
  return below.features;
}
void __wrap__Z20bta_av_co_audio_droph(tBTA_AV_HNDL hndl) {
  below.drops.push_back(hndl);
}
void __wrap__Z24bta_av_co_audio_startingh(tBTA_AV_HNDL hndl) {
  below.starting.push_back(hndl);
}
void __wrap__Z18bta_sys_set_policyhhPh(UINT8, UINT8 policy, BD_ADDR addr) {
  below.policy_set.push_back({policy, addr[0]});
}
void __wrap__Z20bta_sys_clear_policyhhPh(UINT8, UINT8 policy, BD_ADDR addr) {
  below.policy_clr.push_back({policy, addr[0]});
}
void __wrap__Z26bta_sys_set_default_policyhh(UINT8, UINT8 policy) {
  below.default_set.push_back(policy);
}
void __wrap__Z28bta_sys_clear_default_policyhh(UINT8, UINT8 policy) {
  below.default_clr.push_back(policy);
}
void __real__Z17bta_ar_dereg_avdth(UINT8);
void __wrap__Z17bta_ar_dereg_avdth(UINT8 id) {
  below.ar_dereg_avdt++;
  __real__Z17bta_ar_dereg_avdth(id);
}
void __real__Z17bta_ar_dereg_avcth(UINT8);
void __wrap__Z17bta_ar_dereg_avcth(UINT8 id) {
  below.ar_dereg_avct++;
  __real__Z17bta_ar_dereg_avcth(id);
}
void __real__Z17bta_ar_dereg_avrcth(UINT16, UINT8);
void __wrap__Z17bta_ar_dereg_avrcth(UINT16 uuid, UINT8 id) {
  below.ar_dereg_avrc.push_back(uuid);
  __real__Z17bta_ar_dereg_avrcth(uuid, id);
}
BOOLEAN __real__Z20utl_set_device_classP12tBTA_UTL_CODh(tBTA_UTL_COD *, UINT8);
BOOLEAN __wrap__Z20utl_set_device_classP12tBTA_UTL_CODh(tBTA_UTL_COD *p_cod, UINT8 cmd) {
  if (p_cod->service == 0x0800)
    below.cod_cmds.push_back(cmd);
  return __real__Z20utl_set_device_classP12tBTA_UTL_CODh(p_cod, cmd);
}
}

namespace {

struct StreamEvt {
  tBTA_AV_EVT event;
  tBTA_AV data;
};
std::vector<StreamEvt> stream_evts;
void StreamCback(tBTA_AV_EVT event, tBTA_AV *p_data) {
  stream_evts.push_back({event, *p_data});
}

BD_ADDR kStreamPeer = {0x0A, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
BD_ADDR kPeer2 = {0x0B, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
BD_ADDR kPeer3 = {0x0C, 0x1B, 0xDC, 0x0F, 0x00, 0x03};

// SBC, 48 kHz joint stereo, 16 blocks, 8 subbands, loudness, bit pool 2..53.
const UINT8 kSbc[AVDT_CODEC_SIZE] = {6, 0, 0, 0x11, 0x15, 2, 53, 0, 0, 0};

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    avtest::Start();
    below = Below();
    co = Co();
    stream_evts.clear();
    g_lite = 0;
    g_ipc.clear();
    g_sync.clear();
    g_sync_cb = nullptr;
    g_vpkts.clear();
    g_vframes.clear();
    g_vdata_result = 0;
    g_rr.clear();
  }
  void TearDown() override {
    if (below.sdp_cb != nullptr) { /* a search the test left running ends */
      tA2D_FIND_CBACK *cb = below.sdp_cb;
      below.sdp_cb = nullptr;
      cb(FALSE, nullptr);
    }
    avtest::Run();
    for (BT_HDR *p : co.data)
      GKI_freebuf(p);
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
      tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
      if (p == nullptr)
        continue;
      utl_freebuf((void **)&p->p_cap);
      if (p->q_tag == BTA_AV_Q_TAG_STREAM)
        while (void *b = GKI_dequeue(&p->q_info.a2d))
          GKI_freebuf(b);
    }
    avtest::Stop();
  }
  // Enables the service and registers `n` audio streams, all with the test's call-outs.
  void Setup(tBTA_AV_FEAT features, int n) {
    BTA_AvEnable(0, features, StreamCback);
    avtest::Run();
    for (int i = 0; i < n; i++) {
      BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
      avtest::Run();
      ASSERT_NE(bta_av_cb.p_scb[i], nullptr);
      bta_av_cb.p_scb[i]->p_cos = &kCos;
    }
    stream_evts.clear();
  }
  tBTA_AV_SCB *scb(int i) { return bta_av_cb.p_scb[i]; }
  // AVDTP reports an event on stream i.
  void Avdt(int i, UINT8 event, tAVDT_CTRL ctrl = {}, const BD_ADDR addr = kStreamPeer) {
    BD_ADDR a;
    bdcpy(a, addr);
    bta_av_dt_cback[i](scb(i)->avdt_handle, a, event, &ctrl);
    avtest::Run();
  }
  // The peer configures stream i's end point with SBC, asking only for media transport.
  // A peer's configuration of one SBC codec over the basic transport, from its stream `int_seid`.
  static void SbcConfigInd(tAVDT_CFG &cfg, tAVDT_CTRL &ctrl, UINT8 int_seid) {
    cfg = {};
    cfg.num_codec = 1;
    cfg.psc_mask = AVDT_PSC_TRANS;
    memcpy(cfg.codec_info, kSbc, AVDT_CODEC_SIZE);
    ctrl = {};
    ctrl.config_ind.p_cfg = &cfg;
    ctrl.config_ind.int_seid = int_seid;
  }
  void PeerConfigures(int i, const BD_ADDR addr, UINT8 int_seid = 2) {
    tAVDT_CFG cfg;
    tAVDT_CTRL ctrl;
    SbcConfigInd(cfg, ctrl, int_seid);
    Avdt(i, AVDT_CONFIG_IND_EVT, ctrl, addr);
  }
  void AvdtErr(int i, UINT8 event, UINT8 err) {
    tAVDT_CTRL c = {};
    c.hdr.err_code = err;
    Avdt(i, event, c);
  }
  // The search ends: found with that AVDTP version, or not found.
  // The SDP client writes the answer into the search's database first.
  void SdpDone(bool found, UINT16 version = 0x0103) {
    ASSERT_NE(below.sdp_cb, nullptr);
    tA2D_FIND_CBACK *cb = below.sdp_cb;
    below.sdp_cb = nullptr;
    memset(below.sdp_db, 0x5A, below.sdp_db_len);
    tA2D_Service svc = {};
    svc.avdt_version = version;
    cb(found, found ? &svc : nullptr);
    avtest::Run();
  }
  // The peer's end points as AVDTP's discovery fills them in.
  void Discovered(int i, const std::vector<tAVDT_SEP_INFO> &seps) {
    for (size_t k = 0; k < seps.size(); k++)
      scb(i)->sep_info[k] = seps[k];
    tAVDT_CTRL c = {};
    c.discover_cfm.num_seps = (UINT8)seps.size();
    c.discover_cfm.p_sep_info = scb(i)->sep_info;
    Avdt(i, AVDT_DISCOVER_CFM_EVT, c);
  }
  // The peer's capabilities of the asked end point: SBC with the given categories.
  void Caps(int i, UINT16 psc = AVDT_PSC_TRANS) {
    ASSERT_NE(scb(i)->p_cap, nullptr);
    memset(scb(i)->p_cap, 0, sizeof(tAVDT_CFG));
    scb(i)->p_cap->num_codec = 1;
    memcpy(scb(i)->p_cap->codec_info, kSbc, AVDT_CODEC_SIZE);
    scb(i)->p_cap->psc_mask = psc;
    tAVDT_CTRL c = {};
    c.getcap_cfm.p_cfg = scb(i)->p_cap;
    Avdt(i, AVDT_GETCAP_CFM_EVT, c);
  }
  void Opened(int i, UINT16 peer_mtu = 895 + 12, UINT8 event = AVDT_OPEN_CFM_EVT) {
    tAVDT_CTRL c = {};
    c.open_cfm.peer_mtu = peer_mtu;
    Avdt(i, event, c);
  }
  // Opens stream i as initiator toward a peer with one free sink.
  void OpenAsInitiator(int i, const BD_ADDR addr = kStreamPeer, UINT16 peer_mtu = 895 + 12) {
    BD_ADDR a;
    bdcpy(a, addr);
    BTA_AvOpen(a, scb(i)->hndl, FALSE, 0);
    avtest::Run();
    SdpDone(true);
    tAVDT_CTRL c = {};
    Avdt(i, AVDT_CONNECT_IND_EVT, c, addr);
    Discovered(i, {{FALSE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0}});
    Caps(i);
    Opened(i, peer_mtu);
    ASSERT_EQ(scb(i)->state, BTA_AV_OPEN_SST);
  }
  // Stream 0, opened as initiator, is started by the peer: its call-out is asked to start.
  void PeerStartsOpenStream() {
    Setup(0, 1);
    OpenAsInitiator(0);
    Avdt(0, AVDT_START_IND_EVT);
    ASSERT_EQ(below.starting.size(), 1u);
  }
  void Start(int i) {
    scb(i)->role |= BTA_AV_ROLE_START_INT;
    Avdt(i, AVDT_START_CFM_EVT);
  }
  const StreamEvt *Last(tBTA_AV_EVT event) {
    for (auto it = stream_evts.rbegin(); it != stream_evts.rend(); ++it)
      if (it->event == event)
        return &*it;
    return nullptr;
  }
  int Count(tBTA_AV_EVT event) {
    int n = 0;
    for (const StreamEvt &e : stream_evts)
      n += e.event == event;
    return n;
  }
  int Avdt(const std::string &what) {
    int n = 0;
    for (const std::string &s : below.avdt)
      n += s == what;
    return n;
  }
  // Lets seconds pass on the application timer list, running what they post.
  void Seconds(int n) {
    for (int s = 0; s < n; s++) {
      for (int k = 0; k < 99; k++)
        GKI_get_tick_count();
      if (zivo::fake::TimerRunning(BTU_TASK, TIMER_1))
        bta_sys_timer_update();
      avtest::Run();
    }
  }
  // A media buffer with a time-stamp word and `len` payload bytes.
  static BT_HDR *Media(UINT32 ts, UINT16 len = 20) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 16 + len));
    memset(p, 0, sizeof(BT_HDR) + 16 + len);
    p->offset = 16;
    p->len = len;
    p->layer_specific = (UINT16)ts;
    memcpy(p + 1, &ts, sizeof(ts));
    return p;
  }
};

// ---- opening as initiator ----

// A failed search ends the opening with status 2; a search that cannot start too.
TEST_F(StreamTest, SdpFailureReportsStatus2) {
  Setup(0, 1);
  for (bool starts : {true, false}) {
    stream_evts.clear();
    below.sdp_starts = starts;
    BTA_AvOpen(kStreamPeer, scb(0)->hndl, FALSE, 0);
    avtest::Run();
    if (starts)
      SdpDone(false);
    const StreamEvt *e = Last(BTA_AV_OPEN_EVT);
    ASSERT_NE(e, nullptr) << starts;
    EXPECT_EQ(e->data.open.status, BTA_AV_FAIL_SDP);
    EXPECT_EQ(bdcmp(e->data.open.bd_addr, kStreamPeer), 0);
    EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);
    EXPECT_EQ(scb(0)->disc.p_db, nullptr);
    EXPECT_EQ(Avdt("connect"), 0);
  }
}

// Headset A's sink search runs when headset B configures our other stream: B's search cannot
// start and fails B alone (B goes on to discover, as without a record), A's answer reaches A
// (connected once). Or A is given up and torn down before its answer: its database stays the
// search's until the answer, which then reaches nobody.
TEST_F(StreamTest, SearchThatCannotStartLeavesTheRunningOne) {
  for (bool give_up : {false, true}) {
    SCOPED_TRACE(give_up);
    SetUp();
    Setup(0, 2);
    BTA_AvOpen(kStreamPeer, scb(0)->hndl, FALSE, 0);
    avtest::Run();
    ASSERT_NE(below.sdp_cb, nullptr);
    Avdt(1, AVDT_CONNECT_IND_EVT, {}, kPeer2);
    tAVDT_CFG cfg;
    tAVDT_CTRL ctrl;
    SbcConfigInd(cfg, ctrl, 2);
    Avdt(1, AVDT_CONFIG_IND_EVT, ctrl, kPeer2);
    bta_av_ci_setconfig(scb(1)->hndl, 0, 0, 0, nullptr, FALSE);
    avtest::Run();
    EXPECT_EQ(below.avdt, (std::vector<std::string>{"config_rsp", "discover"}));
    EXPECT_EQ(scb(1)->avdt_version, 0);
    EXPECT_EQ(scb(0)->state, BTA_AV_OPENING_SST);
    if (give_up) {
      below.disconnect_result = AVDT_BAD_PARAMS; /* no signalling channel to A yet */
      BTA_AvClose(scb(0)->hndl);
      avtest::Run();
      Seconds(5);
      ASSERT_EQ(scb(0)->state, BTA_AV_INIT_SST);
      below.avdt.clear();
      stream_evts.clear();
    }
    SdpDone(true, 0x0103);
    if (give_up) {
      EXPECT_TRUE(below.avdt.empty());
      EXPECT_TRUE(stream_evts.empty());
      EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);
    } else {
      EXPECT_EQ(Avdt("connect"), 1);
      EXPECT_EQ(Avdt("discover"), 1);
      EXPECT_EQ(scb(0)->avdt_version, 0x0103);
      EXPECT_EQ(scb(0)->state, BTA_AV_OPENING_SST);
    }
    TearDown();
  }
}

// Three sinks, the call-out refuses the first two: three capability requests (all
// capabilities for AVDTP 1.3, plain ones for 1.2) and the open goes to the third; the open
// reports success with the EDR bits of feature byte 3.
TEST_F(StreamTest, OpensTheSinkTheCallOutTakes) {
  struct {
    UINT16 version;
    bool all;
    UINT8 feat3;
    UINT8 edr;
  } cases[] = {{0x0103, true, 0x06, 0x03},
               {0x0102, false, 0x04, 0x02},
               {0x0104, true, 0x02, 0x01},
               {0x0100, false, 0x00, 0x00}};
  for (const auto &c : cases) {
    SetUp();
    Setup(0, 1);
    below.features[3] = c.feat3;
    co.refuse_getcfg = 2;
    BTA_AvOpen(kStreamPeer, scb(0)->hndl, FALSE, 0);
    avtest::Run();
    SdpDone(true, c.version);
    EXPECT_EQ(below.avdt, (std::vector<std::string>{"connect"}));
    Avdt(0, AVDT_CONNECT_IND_EVT);
    Discovered(0, {{FALSE, 3, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0},
                   {FALSE, 4, AVDT_MEDIA_AUDIO, AVDT_TSEP_SRC, 0},
                   {FALSE, 5, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0},
                   {TRUE, 6, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0},
                   {FALSE, 7, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0}});
    EXPECT_EQ(co.disc_res, (std::vector<UINT8>{3}));
    for (int k = 0; k < 3; k++)
      Caps(0);
    EXPECT_EQ(below.getcap_seids, (std::vector<UINT8>{3, 5, 7}));
    EXPECT_EQ(below.getcap_all, std::vector<bool>(3, c.all));
    EXPECT_EQ(below.open_seid, 7);
    EXPECT_EQ(below.open_cfg.psc_mask, AVDT_PSC_TRANS);
    EXPECT_EQ(memcmp(below.open_cfg.codec_info, kSbc, AVDT_CODEC_SIZE), 0);
    Opened(0);
    const StreamEvt *e = Last(BTA_AV_OPEN_EVT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data.open.status, BTA_AV_SUCCESS);
    EXPECT_EQ(e->data.open.edr, c.edr);
    EXPECT_FALSE(e->data.open.starting);
    EXPECT_EQ(bta_av_cb.audio_open_cnt, 1);
    EXPECT_EQ(scb(0)->stream_mtu, 895);
    EXPECT_EQ(co.open_mtu, 895);
    TearDown();
  }
}

// The call-out waits for the last sink's capabilities and picks the first: the categories
// configured are those of the first end point, not of the last one asked (which alone lists
// delay reporting).
TEST_F(StreamTest, CategoriesOfTheChosenEndPoint) {
  Setup(BTA_AV_FEAT_DELAY_RPT, 1);
  co.refuse_getcfg = 1;
  co.choose_idx = 0;
  BTA_AvOpen(kStreamPeer, scb(0)->hndl, FALSE, 0);
  avtest::Run();
  SdpDone(true);
  Avdt(0, AVDT_CONNECT_IND_EVT);
  Discovered(0, {{FALSE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0},
                 {FALSE, 2, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0}});
  Caps(0, AVDT_PSC_TRANS | AVDT_PSC_CODEC);
  Caps(0, AVDT_PSC_TRANS | AVDT_PSC_CODEC | AVDT_PSC_DELAY_RPT);
  EXPECT_EQ(below.open_seid, 1);
  EXPECT_EQ(below.open_cfg.psc_mask, AVDT_PSC_TRANS);
  EXPECT_EQ(scb(0)->cur_psc_mask, AVDT_PSC_TRANS);
}

// Failures while opening: signalling lost → 3; no usable sink with another stream of the
// module open to that peer → 6 without a disconnect; without one → disconnect, then 3; the
// role switch failed before opening → 5.
TEST_F(StreamTest, OpenFailures) {
  Setup(0, 2);
  BTA_AvOpen(kStreamPeer, scb(0)->hndl, FALSE, 0);
  avtest::Run();
  SdpDone(true);
  Avdt(0, AVDT_DISCONNECT_IND_EVT);
  ASSERT_NE(Last(BTA_AV_OPEN_EVT), nullptr);
  EXPECT_EQ(Last(BTA_AV_OPEN_EVT)->data.open.status, BTA_AV_FAIL_STREAM);
  EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);

  OpenAsInitiator(0);
  stream_evts.clear();
  below.avdt.clear();
  BTA_AvOpen(kStreamPeer, scb(1)->hndl, FALSE, 0);
  avtest::Run();
  SdpDone(true);
  Avdt(1, AVDT_CONNECT_IND_EVT);
  Discovered(1, {{TRUE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0}});
  ASSERT_NE(Last(BTA_AV_OPEN_EVT), nullptr);
  EXPECT_EQ(Last(BTA_AV_OPEN_EVT)->data.open.status, BTA_AV_FAIL_CONNECTED);
  EXPECT_EQ(Avdt("disconnect"), 0);
  EXPECT_EQ(scb(1)->state, BTA_AV_INIT_SST);
  EXPECT_EQ(scb(0)->state, BTA_AV_OPEN_SST);

  /* Toward another peer: the signalling channel goes, then the failure is reported. */
  stream_evts.clear();
  BTA_AvOpen(kPeer2, scb(1)->hndl, FALSE, 0);
  avtest::Run();
  SdpDone(true);
  Avdt(1, AVDT_CONNECT_IND_EVT, {}, kPeer2);
  Discovered(1, {{TRUE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0}});
  EXPECT_EQ(Avdt("disconnect"), 1);
  EXPECT_EQ(Last(BTA_AV_OPEN_EVT), nullptr);
  Avdt(1, AVDT_DISCONNECT_IND_EVT, {}, kPeer2);
  ASSERT_NE(Last(BTA_AV_OPEN_EVT), nullptr);
  EXPECT_EQ(Last(BTA_AV_OPEN_EVT)->data.open.status, BTA_AV_FAIL_STREAM);

  /* Slave of the open stream's link: the open waits for a switch there, which fails. */
  stream_evts.clear();
  below.role = HCI_ROLE_SLAVE;
  BTA_AvOpen(kPeer3, scb(1)->hndl, FALSE, 0);
  avtest::Run();
  EXPECT_EQ(scb(1)->q_tag, BTA_AV_Q_TAG_OPEN);
  EXPECT_TRUE(scb(1)->wait & BTA_AV_WAIT_ROLE_SW_RES_OPEN);
  EXPECT_EQ(below.switches, 1);
  bta_av_sys_rs_cback(BTA_SYS_ROLE_CHANGE, HCI_ROLE_SLAVE, 0x23, kStreamPeer);
  avtest::Run();
  ASSERT_NE(Last(BTA_AV_OPEN_EVT), nullptr);
  EXPECT_EQ(Last(BTA_AV_OPEN_EVT)->data.open.status, BTA_AV_FAIL_ROLE);
  EXPECT_EQ(bta_av_cb.rs_idx, 0);

  /* The same with the switch done: the open goes on to the search. */
  BTA_AvOpen(kPeer3, scb(1)->hndl, FALSE, 0);
  avtest::Run();
  EXPECT_EQ(below.sdp_cb, nullptr);
  EXPECT_EQ(bta_av_cb.rs_idx, 2);
  bta_av_sys_rs_cback(BTA_SYS_ROLE_CHANGE, HCI_ROLE_MASTER, 0, kStreamPeer);
  avtest::Run();
  EXPECT_NE(below.sdp_cb, nullptr);
  EXPECT_EQ(scb(1)->state, BTA_AV_OPENING_SST);
}

// An open request while an incoming connection is sorted out is remembered and posted again
// by the 2 s collision timer; the stream then opens as a fresh open.
TEST_F(StreamTest, OpenDuringIncomingConnectionWaitsForTheCollisionTimer) {
  Setup(0, 1);
  tAVDT_CTRL c = {};
  c.hdr.err_param = 1; /* the peer initiated */
  Avdt(0, AVDT_CONNECT_IND_EVT, c);
  ASSERT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
  EXPECT_EQ(scb(0)->coll_mask, BTA_AV_COLL_INC_TMR);
  BTA_AvOpen(kStreamPeer, scb(0)->hndl, TRUE, 0);
  avtest::Run();
  EXPECT_EQ(scb(0)->coll_mask, BTA_AV_COLL_INC_TMR | BTA_AV_COLL_API_CALLED);
  EXPECT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
  EXPECT_EQ(below.sdp_cb, nullptr);
  EXPECT_EQ(bta_sys_get_remaining_ms(&scb(0)->acp_sig_tmr), 2000u);
  Seconds(3);
  EXPECT_EQ(scb(0)->state, BTA_AV_OPENING_SST);
  EXPECT_NE(below.sdp_cb, nullptr);
}

// A close the peer never answers: the signalling channel is disconnected after 4000 ms.
TEST_F(StreamTest, UnansweredCloseDisconnects) {
  Setup(0, 1);
  OpenAsInitiator(0);
  below.avdt.clear();
  BTA_AvClose(scb(0)->hndl);
  avtest::Run();
  EXPECT_EQ(below.avdt, (std::vector<std::string>{"close"}));
  EXPECT_EQ(scb(0)->timer.event, BTA_AV_API_CLOSE_EVT);
  EXPECT_EQ(bta_sys_get_remaining_ms(&scb(0)->timer), 4000u);
  Seconds(3);
  EXPECT_EQ(Avdt("disconnect"), 0);
  Seconds(2);
  EXPECT_EQ(Avdt("disconnect"), 1);
  Avdt(0, AVDT_DISCONNECT_IND_EVT);
  EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);
  ASSERT_NE(Last(BTA_AV_CLOSE_EVT), nullptr);
  EXPECT_EQ(bta_av_cb.audio_open_cnt, 0);
}

// ---- acceptor ----

// A peer's configuration: taken when it asks only what the end point offers (the call-out
// decides); a request for content protection on an end point without it is refused with 0x29
// and the protection category; the taken one answers, then searches the peer's sink.
TEST_F(StreamTest, PeerConfiguration) {
  struct {
    UINT16 psc;
    bool ok;
  } cases[] = {{AVDT_PSC_TRANS, true}, {AVDT_PSC_TRANS | AVDT_PSC_PROTECT, false}};
  for (const auto &c : cases) {
    SetUp();
    Setup(0, 1);
    tAVDT_CFG cfg = {};
    cfg.num_codec = 1;
    cfg.psc_mask = c.psc;
    memcpy(cfg.codec_info, kSbc, AVDT_CODEC_SIZE);
    bta_av_cb.conn_lcb = 0x01;
    bdcpy(bta_av_cb.lcb[0].addr, kStreamPeer);
    tAVDT_CTRL ctrl = {};
    ctrl.config_ind.p_cfg = &cfg;
    ctrl.config_ind.int_seid = 9;
    ctrl.hdr.label = 5;
    Avdt(0, AVDT_CONFIG_IND_EVT, ctrl);
    if (c.ok) {
      EXPECT_EQ(co.log, (std::vector<std::string>{"setcfg"}));
      EXPECT_EQ(scb(0)->sep_info[0].seid, 9);
      bta_av_ci_setconfig(scb(0)->hndl, 0, 0, 0, nullptr, FALSE);
      avtest::Run();
      ASSERT_EQ(below.config_rsp_err.size(), 1u);
      EXPECT_EQ(below.config_rsp_err[0], 0);
      EXPECT_EQ(scb(0)->wait, BTA_AV_WAIT_ACP_CAPS_ON);
      EXPECT_NE(below.sdp_cb, nullptr);
    } else {
      EXPECT_TRUE(co.log.empty());
      ASSERT_EQ(below.config_rsp_err.size(), 1u);
      EXPECT_EQ(below.config_rsp_err[0], AVDT_ERR_UNSUP_CFG);
      EXPECT_EQ(below.config_rsp_cat[0], 4);
      ASSERT_NE(Last(BTA_AV_REJECT_EVT), nullptr);
      EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);
      EXPECT_EQ(below.sdp_cb, nullptr); /* no search for a refused configuration */
    }
    TearDown();
  }
}

// Configured by the peer: a start arriving while the peer's sinks are still being read waits
// for the last capabilities, then completes.
TEST_F(StreamTest, AcceptorStartWaitsForThePeersCapabilities) {
  Setup(0, 1);
  tAVDT_CTRL c = {};
  c.hdr.err_param = 1;
  Avdt(0, AVDT_CONNECT_IND_EVT, c);
  tAVDT_CFG cfg;
  tAVDT_CTRL ctrl;
  SbcConfigInd(cfg, ctrl, 2);
  Avdt(0, AVDT_CONFIG_IND_EVT, ctrl);
  bta_av_ci_setconfig(scb(0)->hndl, 0, 0, 0, nullptr, FALSE);
  avtest::Run();
  SdpDone(true, 0x0103);
  EXPECT_EQ(below.avdt.back(), "discover");
  Discovered(0, {{TRUE, 2, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0},
                 {FALSE, 3, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0}});
  EXPECT_EQ(below.getcap_seids, (std::vector<UINT8>{2}));
  Opened(0, 895 + 12, AVDT_OPEN_IND_EVT);
  ASSERT_EQ(scb(0)->state, BTA_AV_OPEN_SST);
  Avdt(0, AVDT_START_IND_EVT);
  bta_av_ci_startok(scb(0)->hndl);
  avtest::Run();
  EXPECT_EQ(Last(BTA_AV_START_EVT), nullptr);
  EXPECT_EQ(scb(0)->wait, BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED);
  Caps(0);
  EXPECT_EQ(below.getcap_seids, (std::vector<UINT8>{2, 3}));
  EXPECT_EQ(Last(BTA_AV_START_EVT), nullptr);
  Caps(0);
  const StreamEvt *e = Last(BTA_AV_START_EVT);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->data.start.status, BTA_AV_SUCCESS);
  EXPECT_FALSE(e->data.start.initiator);
  EXPECT_EQ(scb(0)->wait, 0);
  EXPECT_EQ(co.getcfg_seids, (std::vector<UINT8>{2, 3})); /* shown, not used */
}

// A peer's configuration finds no buffer, either as AVDTP reports it to the service or as the
// call-out answers it (its content protection, then its accept): kept, it reaches the stream
// and its call-out once buffers are free, or the answer reaches AVDTP at the stack task's next
// settle run. What is kept goes with the stream's link: kept for a peer whose signalling ended,
// it reaches nothing, nor answers the next peer's configuration of the same stream.
TEST_F(StreamTest, PeerConfigurationNoBufferCarriedIsAnsweredOnceBuffersReturn) {
  for (bool reported : {true, false}) {
    for (bool leaves : {false, true}) {
      SCOPED_TRACE(std::string(reported ? "reported" : "answered") +
                   (leaves ? ", the peer leaves first" : ", buffers return"));
      SetUp();
      Setup(0, 1);
      tAVDT_CTRL in = {};
      in.hdr.err_param = 1; /* the peer initiated */
      bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
      avtest::Run();
      tAVDT_CFG cfg;
      tAVDT_CTRL ctrl;
      SbcConfigInd(cfg, ctrl, 2);
      if (!reported)
        PeerConfigures(0, kStreamPeer);
      {
        zivo::fake::PoolDrain drain;
        drain.Hold();
        if (reported) {
          bta_av_dt_cback[0](scb(0)->avdt_handle, kStreamPeer, AVDT_CONFIG_IND_EVT, &ctrl);
        } else {
          bta_av_ci_cp_scms(scb(0)->hndl, TRUE, 1);
          bta_av_ci_setconfig(scb(0)->hndl, 0, 0, 0, nullptr, FALSE);
        }
      }
      memset(&cfg, 0, sizeof(cfg)); /* what AVDTP reported is a copy kept */
      avtest::Run();
      EXPECT_EQ(std::count(co.log.begin(), co.log.end(), "setcfg"), reported ? 0 : 1);
      EXPECT_TRUE(below.config_rsp_err.empty());
      if (leaves) {
        Avdt(0, AVDT_DISCONNECT_IND_EVT); /* kept behind the configuration, which it forgets */
        btu_process_pend();
        avtest::Run();
        ASSERT_EQ(scb(0)->state, BTA_AV_INIT_SST);
        co.log.clear();
        if (!reported) {
          bta_av_conn_cback(0, kPeer2, AVDT_CONNECT_IND_EVT, &in);
          avtest::Run();
          PeerConfigures(0, kPeer2);
          ASSERT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
        }
      }
      btu_process_pend();
      avtest::Run();
      if (leaves) {
        EXPECT_EQ(std::count(co.log.begin(), co.log.end(), "setcfg"), reported ? 0 : 1);
        EXPECT_TRUE(below.config_rsp_err.empty()) << "the next peer's configuration waits";
      } else if (reported) {
        EXPECT_EQ(co.log, (std::vector<std::string>{"setcfg"}));
        EXPECT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
        EXPECT_EQ(scb(0)->sep_info[0].seid, 2);
        EXPECT_EQ(memcmp(scb(0)->cfg.codec_info, kSbc, AVDT_CODEC_SIZE), 0);
      } else {
        ASSERT_EQ(below.config_rsp_err.size(), 1u);
        EXPECT_EQ(below.config_rsp_err[0], 0);
        EXPECT_EQ(scb(0)->wait, BTA_AV_WAIT_ACP_CAPS_ON);
      }
      TearDown();
    }
  }
}

// The call-out answers a peer's configuration from the server task (as a relay does) while no
// buffer is free: kept all the same, the answer reaches AVDTP at the stack task's settle run.
TEST_F(StreamTest, ConfigurationAnsweredFromAnotherTaskWithoutABufferReachesThePeer) {
  Setup(0, 1);
  tAVDT_CTRL in = {};
  in.hdr.err_param = 1; /* the peer initiated */
  bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
  avtest::Run();
  PeerConfigures(0, kStreamPeer);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    zivo::fake::SetCurrentTask(ZIVO_SV_TASK);
    bta_av_ci_cp_scms(scb(0)->hndl, TRUE, 1);
    bta_av_ci_setconfig(scb(0)->hndl, 0, 0, 0, nullptr, FALSE);
    zivo::fake::SetCurrentTask(BTU_TASK);
  }
  btu_process_pend();
  avtest::Run();
  ASSERT_EQ(below.config_rsp_err.size(), 1u);
  EXPECT_EQ(below.config_rsp_err[0], 0);
}

// A peer's content-protection request kept while the stream is open outlasts the media write
// confirmations that follow it: it reaches the stream once buffers return.
TEST_F(StreamTest, KeptPeerRequestOutlastsMediaWriteConfirmations) {
  Setup(BTA_AV_FEAT_PROTECT, 1);
  OpenAsInitiator(0);
  UINT8 data[] = {1, 2};
  tAVDT_CTRL ctrl = {};
  ctrl.security_ind.p_data = data;
  ctrl.security_ind.len = sizeof(data);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_av_dt_cback[0](scb(0)->avdt_handle, kStreamPeer, AVDT_SECURITY_IND_EVT, &ctrl);
  }
  Avdt(0, AVDT_WRITE_CFM_EVT); /* kept behind the request */
  EXPECT_EQ(Last(BTA_AV_PROTECT_REQ_EVT), nullptr);
  btu_process_pend();
  avtest::Run();
  const StreamEvt *e = Last(BTA_AV_PROTECT_REQ_EVT);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->data.protect_req.len, sizeof(data));
}

// The call-out's start answer to the peer's start finds no buffer: kept, it reaches the stream
// at the stack task's next settle run, the pools still dry, and the start is reported.
TEST_F(StreamTest, StartAnswerNoBufferCarriedIsPostedOnceBuffersReturn) {
  ASSERT_NO_FATAL_FAILURE(PeerStartsOpenStream());
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_av_ci_startok(scb(0)->hndl);
    avtest::Run();
    EXPECT_EQ(Last(BTA_AV_START_EVT), nullptr);
    btu_process_pend();
  }
  avtest::Run();
  const StreamEvt *e = Last(BTA_AV_START_EVT);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->data.start.status, BTA_AV_SUCCESS);
  EXPECT_FALSE(e->data.start.initiator);
}

// The call-out's start answer is kept for want of a buffer, and the peer suspends (or closes)
// the stream before it is posted: the answer is forgotten, the stream is not reported started.
TEST_F(StreamTest, KeptStartAnswerIsForgottenWhenThePeerStopsTheStream) {
  for (UINT8 stop : {AVDT_SUSPEND_IND_EVT, AVDT_CLOSE_IND_EVT}) {
    SCOPED_TRACE(stop == AVDT_SUSPEND_IND_EVT ? "suspend" : "close");
    SetUp();
    ASSERT_NO_FATAL_FAILURE(PeerStartsOpenStream());
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      bta_av_ci_startok(scb(0)->hndl);
    }
    Avdt(0, stop);
    btu_process_pend();
    avtest::Run();
    EXPECT_EQ(Last(BTA_AV_START_EVT), nullptr);
    EXPECT_FALSE(scb(0)->started);
    TearDown();
  }
}

// What the stack reports while no buffer is free (the end of the sink search, the open, the
// signalling's end, the peers' channels coming and going) is kept in order and reaches the
// module at the stack task's next settle run, with the pools still dry.
TEST_F(StreamTest, ReportsFindingNoBufferReachTheStreamsInOrder) {
  enum { kSearch, kOpen, kDisconnect, kChannels };
  for (int step : {kSearch, kOpen, kDisconnect, kChannels}) {
    SCOPED_TRACE(step);
    SetUp();
    Setup(0, 1);
    if (step == kSearch || step == kOpen) {
      BTA_AvOpen(kStreamPeer, scb(0)->hndl, FALSE, 0);
      avtest::Run();
    }
    if (step == kOpen) {
      SdpDone(true);
      Avdt(0, AVDT_CONNECT_IND_EVT);
      Discovered(0, {{FALSE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0}});
      Caps(0);
    }
    if (step == kDisconnect) {
      ASSERT_NO_FATAL_FAILURE(OpenAsInitiator(0));
    }
    stream_evts.clear();
    {
      zivo::fake::PoolDrain drain;
      drain.Hold();
      tAVDT_CTRL in = {};
      in.hdr.err_param = 1; /* the peer's channel */
      switch (step) {
        case kSearch:
          SdpDone(true);
          break;
        case kOpen:
          Opened(0);
          EXPECT_EQ(Last(BTA_AV_OPEN_EVT), nullptr);
          break;
        case kDisconnect:
          Avdt(0, AVDT_DISCONNECT_IND_EVT);
          break;
        case kChannels:
          bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
          bta_av_conn_cback(0, kStreamPeer, AVDT_DISCONNECT_IND_EVT, &in);
          bta_av_conn_cback(0, kPeer2, AVDT_CONNECT_IND_EVT, &in);
          break;
      }
      avtest::Run();
      btu_process_pend();
      avtest::Run();
    }
    switch (step) {
      case kSearch:
        EXPECT_EQ(below.avdt, (std::vector<std::string>{"connect"}));
        EXPECT_EQ(scb(0)->state, BTA_AV_OPENING_SST);
        break;
      case kOpen: {
        const StreamEvt *e = Last(BTA_AV_OPEN_EVT);
        EXPECT_NE(e, nullptr);
        EXPECT_EQ(e != nullptr ? e->data.open.status : 0xFF, BTA_AV_SUCCESS);
        EXPECT_EQ(scb(0)->state, BTA_AV_OPEN_SST);
        break;
      }
      case kDisconnect:
        EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);
        EXPECT_NE(Last(BTA_AV_CLOSE_EVT), nullptr);
        break;
      case kChannels:
        /* The first peer came and went; the second holds the stream. */
        EXPECT_EQ(bta_av_cb.conn_lcb, 0x01);
        EXPECT_EQ(bdcmp(bta_av_cb.lcb[0].addr, kPeer2), 0);
        EXPECT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
        EXPECT_EQ(bdcmp(scb(0)->peer_addr, kPeer2), 0);
        break;
    }
    TearDown();
  }
}

// The peer's channel came in on stream 0 and the peer configures stream 1's end point, posted or
// while no buffer is free: stream 1 takes the peer from the stream holding its channel, as a
// posted configuration does, and the configuration then reaches stream 1.
//  - "same channel": stream 1 takes the peer at once, so that the client's open of stream 0 made
//    before the settle run sees no collision on it;
//  - "new channel": the peer's channel went and came again first; the configuration takes stream
//    1 from the stream holding the peer's new channel, not from the link that had gone, and no
//    stream is left incoming for a channel the peer never used.
TEST_F(StreamTest, PeersConfigurationTakesTheStreamPostedOrKept) {
  struct {
    const char *name;
    bool channel_anew;
  } cases[] = {{"same channel", false}, {"new channel", true}};
  for (const auto &c : cases) {
    for (bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dry ? ", kept" : ", posted"));
      SetUp();
      Setup(0, 2);
      tAVDT_CTRL in = {};
      in.hdr.err_param = 1;
      bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
      avtest::Run();
      ASSERT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
      tAVDT_CFG cfg;
      tAVDT_CTRL ctrl;
      SbcConfigInd(cfg, ctrl, 2);
      {
        zivo::fake::PoolDrain drain;
        if (dry)
          drain.Hold();
        if (c.channel_anew) {
          bta_av_conn_cback(0, kStreamPeer, AVDT_DISCONNECT_IND_EVT, &in);
          if (!dry)
            avtest::Run();
          bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
          if (!dry)
            avtest::Run();
        }
        bta_av_dt_cback[1](scb(1)->avdt_handle, kStreamPeer, AVDT_CONFIG_IND_EVT, &ctrl);
      }
      if (!c.channel_anew) {
        EXPECT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
        EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);
        BTA_AvOpen(kPeer2, scb(0)->hndl, FALSE, 0);
      }
      avtest::Run();
      btu_process_pend();
      avtest::Run();
      if (!c.channel_anew) {
        EXPECT_EQ(scb(0)->state, BTA_AV_OPENING_SST);
        EXPECT_EQ(scb(0)->coll_mask & BTA_AV_COLL_API_CALLED, 0);
      } else {
        EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);
      }
      EXPECT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
      EXPECT_EQ(std::count(co.log.begin(), co.log.end(), "setcfg"), 1);
      TearDown();
    }
  }
}

// Two peers' channels came in, the first peer's on stream 0 and the second's on stream 1; the
// second peer configures stream 2's end point: stream 2 takes the second peer's stream, never the
// first peer's, whether the configuration is posted, kept alone or kept behind an earlier event
// (then the stream makes the tie-break as the configuration is handed on).
TEST_F(StreamTest, ConfigurationTakesOnlyItsOwnPeersIncomingStream) {
  enum { kPosted, kKept, kKeptBehind };
  for (int how : {kPosted, kKept, kKeptBehind}) {
    SCOPED_TRACE(how);
    SetUp();
    Setup(0, 3);
    tAVDT_CTRL in = {};
    in.hdr.err_param = 1;
    bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
    bta_av_conn_cback(0, kPeer2, AVDT_CONNECT_IND_EVT, &in);
    avtest::Run();
    ASSERT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
    ASSERT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
    ASSERT_EQ(bdcmp(scb(1)->peer_addr, kPeer2), 0);
    tAVDT_CFG cfg;
    tAVDT_CTRL ctrl;
    SbcConfigInd(cfg, ctrl, 2);
    {
      zivo::fake::PoolDrain drain;
      if (how != kPosted)
        drain.Hold();
      if (how == kKeptBehind) /* a peer nobody holds went: kept ahead of the configuration */
        bta_av_conn_cback(0, kPeer3, AVDT_DISCONNECT_IND_EVT, &in);
      bta_av_dt_cback[2](scb(2)->avdt_handle, kPeer2, AVDT_CONFIG_IND_EVT, &ctrl);
    }
    avtest::Run();
    btu_process_pend();
    avtest::Run();
    EXPECT_EQ(scb(2)->state, BTA_AV_INCOMING_SST);
    EXPECT_EQ(scb(1)->state, BTA_AV_INIT_SST);
    EXPECT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
    EXPECT_NE(scb(0)->coll_mask & BTA_AV_COLL_INC_TMR, 0);
    EXPECT_EQ(std::count(co.log.begin(), co.log.end(), "setcfg"), 1);
    TearDown();
  }
}

// The peer configures stream 1 while no buffer is free and nothing else is kept: stream 1 takes
// the peer's channel from stream 0 at once. Then 32 other peers' channels end, still dry: past
// the list's places ordinary reports make room for them, but the configuration the streams were
// already changed for is not one of those given up: it reaches stream 1 at the settle run.
TEST_F(StreamTest, ConfigurationTheStreamsChangedForIsNeverGivenUp) {
  Setup(0, 2);
  tAVDT_CTRL in = {};
  in.hdr.err_param = 1;
  bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
  avtest::Run();
  tAVDT_CFG cfg;
  tAVDT_CTRL ctrl;
  SbcConfigInd(cfg, ctrl, 2);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_av_dt_cback[1](scb(1)->avdt_handle, kStreamPeer, AVDT_CONFIG_IND_EVT, &ctrl);
    ASSERT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
    for (UINT8 i = 0; i < BTU_PEND_MAX; i++) {
      BD_ADDR other = {0x0D, 0x1B, 0xDC, 0x0F, 0x01, i};
      bta_av_conn_cback(0, other, AVDT_DISCONNECT_IND_EVT, &in);
    }
  }
  btu_process_pend();
  avtest::Run();
  EXPECT_EQ(std::count(co.log.begin(), co.log.end(), "setcfg"), 1);
  EXPECT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
  EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);
}

// The client's open waits for the collision timer of the peer's incoming channel; the timer
// runs out while no buffer is free: the open it hands to the stream again is kept and reaches
// the stream at the settle run, which opens as initiator rather than leave the client waiting.
TEST_F(StreamTest, OpenHeldForTheCollisionTimerIsKeptWhileDry) {
  Setup(0, 1);
  tAVDT_CTRL in = {};
  in.hdr.err_param = 1;
  bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
  avtest::Run();
  BTA_AvOpen(kStreamPeer, scb(0)->hndl, FALSE, 0);
  avtest::Run();
  ASSERT_NE(scb(0)->coll_mask & BTA_AV_COLL_API_CALLED, 0);
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    Seconds(3);
  }
  btu_process_pend();
  avtest::Run();
  EXPECT_EQ(scb(0)->state, BTA_AV_OPENING_SST);
  EXPECT_NE(below.sdp_cb, nullptr);
}

// ---- links ----

// A signalling channel without a stream: PENDING_EVT with the address every 8 s, until a
// disconnect request stops the timer.
TEST_F(StreamTest, SignallingWithoutStreamIsPending) {
  Setup(0, 1);
  tAVDT_CTRL c = {};
  c.hdr.err_param = 1;
  Avdt(0, AVDT_CONNECT_IND_EVT, c);
  ASSERT_EQ(bta_av_cb.conn_lcb, 0x01);
  Seconds(7);
  EXPECT_EQ(Count(BTA_AV_PENDING_EVT), 0);
  Seconds(2);
  ASSERT_EQ(Count(BTA_AV_PENDING_EVT), 1);
  EXPECT_EQ(bdcmp(Last(BTA_AV_PENDING_EVT)->data.pend.bd_addr, kStreamPeer), 0);
  Seconds(9);
  EXPECT_EQ(Count(BTA_AV_PENDING_EVT), 2);
  BTA_AvDisconnect(kStreamPeer);
  avtest::Run();
  Seconds(9);
  EXPECT_EQ(Count(BTA_AV_PENDING_EVT), 2);
}

// 2 s after an incoming signalling channel an opening stream without a discovery database
// discovers the peer itself.
TEST_F(StreamTest, CollisionTimerStartsDiscovery) {
  Setup(0, 1);
  BTA_AvOpen(kStreamPeer, scb(0)->hndl, FALSE, 0);
  avtest::Run();
  SdpDone(true);
  EXPECT_EQ(below.avdt, (std::vector<std::string>{"connect"}));
  tAVDT_CTRL c = {};
  c.hdr.err_param = 1; /* the peer's channel crossed ours */
  bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &c);
  avtest::Run();
  EXPECT_EQ(scb(0)->coll_mask, BTA_AV_COLL_INC_TMR);
  Seconds(3);
  EXPECT_EQ(below.avdt, (std::vector<std::string>{"connect", "discover"}));
  EXPECT_EQ(scb(0)->coll_mask, 0);
}

// Peer A's channel comes in and the client opens A meanwhile; peer B's channel comes in a
// second later. A's collision timer is A's own: 2 s after A's channel came in, A's open goes
// on; B's goes on a second later.
TEST_F(StreamTest, SecondIncomingPeerLeavesTheFirstPeersCollisionTimer) {
  Setup(0, 2);
  tAVDT_CTRL c = {};
  c.hdr.err_param = 1; /* the peers initiated */
  bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &c);
  avtest::Run();
  BTA_AvOpen(kStreamPeer, scb(0)->hndl, TRUE, 0);
  avtest::Run();
  ASSERT_EQ(scb(0)->coll_mask, BTA_AV_COLL_INC_TMR | BTA_AV_COLL_API_CALLED);
  Seconds(1);
  bta_av_conn_cback(0, kPeer2, AVDT_CONNECT_IND_EVT, &c);
  avtest::Run();
  ASSERT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
  Seconds(1);
  EXPECT_EQ(scb(0)->state, BTA_AV_OPENING_SST) << "A's open goes on";
  EXPECT_EQ(scb(0)->coll_mask, 0);
  EXPECT_EQ(scb(1)->coll_mask, BTA_AV_COLL_INC_TMR);
  Seconds(2);
  EXPECT_EQ(scb(1)->coll_mask, 0);
  EXPECT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
}

// Two peers' signalling channels come in, each on its own stream, and the first one's goes
// down before either has a stream: the second peer keeps its stream, its address and its
// collision timer (its open request made meanwhile goes on when that timer runs), and is still
// reported pending while it holds its channel without a stream.
TEST_F(StreamTest, FirstIncomingPeerLeavingLeavesTheSecondPeersStreamAndTimers) {
  Setup(0, 2);
  tAVDT_CTRL c = {};
  c.hdr.err_param = 1; /* the peers initiated */
  bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &c);
  avtest::Run();
  bta_av_conn_cback(0, kPeer2, AVDT_CONNECT_IND_EVT, &c);
  avtest::Run();
  ASSERT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
  BTA_AvOpen(kPeer2, scb(1)->hndl, TRUE, 0);
  avtest::Run();
  ASSERT_EQ(scb(1)->coll_mask, BTA_AV_COLL_INC_TMR | BTA_AV_COLL_API_CALLED);

  bta_av_conn_cback(0, kStreamPeer, AVDT_DISCONNECT_IND_EVT, NULL);
  avtest::Run();
  EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);
  EXPECT_EQ(bta_av_cb.conn_lcb, 0x02);
  EXPECT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
  EXPECT_EQ(bdcmp(scb(1)->peer_addr, kPeer2), 0);
  EXPECT_EQ(scb(1)->coll_mask, BTA_AV_COLL_INC_TMR | BTA_AV_COLL_API_CALLED);
  EXPECT_TRUE(scb(1)->acp_sig_tmr.in_use);
  Seconds(3);
  EXPECT_EQ(scb(1)->state, BTA_AV_OPENING_SST) << "the second peer's open goes on";
  EXPECT_NE(below.sdp_cb, nullptr);

  /* 8 s after the second peer's channel came in it is reported, and only it. */
  Seconds(6);
  ASSERT_EQ(Count(BTA_AV_PENDING_EVT), 1);
  EXPECT_EQ(bdcmp(Last(BTA_AV_PENDING_EVT)->data.pend.bd_addr, kPeer2), 0);
}

// Peer A's channel comes in on stream 0 and A configures stream 1's end point, which takes A's
// connection over; within 2 s the client opens stream 0 toward peer B, and A's channel goes
// down. Stream 0's collision timer was A's: B's opening goes on.
TEST_F(StreamTest, StreamGivenUpByAnIncomingPeerIsNotEndedByThatPeersChannel) {
  Setup(0, 2);
  tAVDT_CTRL in = {};
  in.hdr.err_param = 1; /* the peer initiated */
  bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
  avtest::Run();
  ASSERT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
  PeerConfigures(1, kStreamPeer);
  ASSERT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
  ASSERT_EQ(scb(0)->state, BTA_AV_INIT_SST);
  BTA_AvOpen(kPeer2, scb(0)->hndl, FALSE, 0);
  avtest::Run();
  ASSERT_EQ(scb(0)->state, BTA_AV_OPENING_SST);
  stream_evts.clear();
  bta_av_conn_cback(0, kStreamPeer, AVDT_DISCONNECT_IND_EVT, NULL);
  avtest::Run();
  EXPECT_EQ(scb(0)->state, BTA_AV_OPENING_SST) << "B's opening goes on";
  EXPECT_EQ(bdcmp(scb(0)->peer_addr, kPeer2), 0);
  EXPECT_EQ(Count(BTA_AV_OPEN_EVT), 0);
  SdpDone(true);
  EXPECT_EQ(Avdt("connect"), 1);
}

// Peer A's close is guarded; A's stream close, A's channel end and peer C's incoming channel
// (on A's stream) wait in the mailbox as the guard runs out: the guard was A's, and C, now on
// A's stream, is left alone.
TEST_F(StreamTest, StreamTakenByTheNextPeerDoesNotInheritTheCloseGuard) {
  Setup(0, 1);
  OpenAsInitiator(0, kStreamPeer);
  BTA_AvClose(scb(0)->hndl);
  avtest::Run();
  ASSERT_EQ(scb(0)->state, BTA_AV_CLOSING_SST);
  Seconds(3);
  ASSERT_TRUE(below.disconnected.empty());
  tAVDT_CTRL c = {};
  bta_av_dt_cback[0](scb(0)->avdt_handle, kStreamPeer, AVDT_CLOSE_CFM_EVT, &c);
  bta_av_conn_cback(0, kStreamPeer, AVDT_DISCONNECT_IND_EVT, &c);
  c.hdr.err_param = 1; /* the peer initiated */
  bta_av_conn_cback(0, kPeer3, AVDT_CONNECT_IND_EVT, &c);
  Seconds(1);
  ASSERT_EQ(bdcmp(scb(0)->peer_addr, kPeer3), 0);
  EXPECT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
  for (UINT8 peer : below.disconnected)
    EXPECT_NE(peer, kPeer3[0]);
}

// Peer A's channel came in 8 s ago without a stream; A's channel end and peer C's incoming
// channel (on A's link) wait in the mailbox as the pending timer runs out: C is reported 8 s
// after its own channel came in, not at once in A's place.
TEST_F(StreamTest, PendingTimerRunningOutBehindTheNextPeerDoesNotReportItEarly) {
  Setup(0, 1);
  tAVDT_CTRL c = {};
  c.hdr.err_param = 1; /* the peers initiated */
  bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &c);
  avtest::Run();
  ASSERT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
  Seconds(7);
  ASSERT_EQ(Count(BTA_AV_PENDING_EVT), 0);
  bta_av_conn_cback(0, kStreamPeer, AVDT_DISCONNECT_IND_EVT, &c);
  bta_av_conn_cback(0, kPeer3, AVDT_CONNECT_IND_EVT, &c);
  Seconds(1);
  ASSERT_EQ(bdcmp(bta_av_cb.lcb[0].addr, kPeer3), 0);
  int early = 0;
  for (const StreamEvt &e : stream_evts)
    early += e.event == BTA_AV_PENDING_EVT && bdcmp(e.data.pend.bd_addr, kPeer3) == 0;
  EXPECT_EQ(early, 0);
  stream_evts.clear();
  Seconds(8);
  ASSERT_EQ(Count(BTA_AV_PENDING_EVT), 1);
  EXPECT_EQ(bdcmp(Last(BTA_AV_PENDING_EVT)->data.pend.bd_addr, kPeer3), 0);
}

// Peer A's signalling channel comes in without a stream, so A is owed a pending report; peer
// B then answers a configuration, closes, is disconnected or is taken by the audio sink. B's
// step ends only B's report: A is still reported 8 s after the channels came in, B is not.
TEST_F(StreamTest, AnotherPeersStepLeavesThePendingReportOfAPeer) {
  struct Case {
    const char *name;
    bool b_incoming; /* B's channel came in; otherwise this side opened B's stream */
    std::function<void()> step;
  } cases[] = {
      {"configuration answered", true,
       [this] {
         PeerConfigures(1, kPeer2);
         bta_av_ci_setconfig(scb(1)->hndl, 0, 0, 0, nullptr, FALSE);
         avtest::Run();
         ASSERT_EQ(below.config_rsp_err.size(), 1u);
       }},
      {"stream closed", false,
       [this] {
         BTA_AvClose(scb(1)->hndl);
         avtest::Run();
         ASSERT_EQ(scb(1)->state, BTA_AV_CLOSING_SST);
       }},
      {"channel closed", true,
       [this] {
         BTA_AvClose(scb(1)->hndl);
         avtest::Run();
         ASSERT_EQ(Avdt("disconnect"), 1);
       }},
      {"disconnected", true,
       [this] {
         BTA_AvDisconnect(kPeer2);
         avtest::Run();
         ASSERT_EQ(Avdt("disconnect"), 1);
       }},
      {"taken by the sink", true,
       [] {
         bta_av_conn_cback(0, kPeer2, BTA_AR_AVDT_CONN_EVT, nullptr);
         avtest::Run();
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Setup(0, 2);
    tAVDT_CTRL in = {};
    in.hdr.err_param = 1; /* the peer initiated */
    bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
    avtest::Run();
    ASSERT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
    if (c.b_incoming) {
      bta_av_conn_cback(0, kPeer2, AVDT_CONNECT_IND_EVT, &in);
      avtest::Run();
      ASSERT_EQ(scb(1)->state, BTA_AV_INCOMING_SST);
    } else {
      OpenAsInitiator(1, kPeer2);
    }
    below.avdt.clear();
    c.step();
    Seconds(9);
    int a = 0, b = 0;
    for (const StreamEvt &e : stream_evts) {
      if (e.event != BTA_AV_PENDING_EVT)
        continue;
      a += bdcmp(e.data.pend.bd_addr, kStreamPeer) == 0;
      b += bdcmp(e.data.pend.bd_addr, kPeer2) == 0;
    }
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    TearDown();
  }
}

// An enable arriving while a disable still waits for an incoming peer's channel and another
// peer's started stream to close (the server lets a client enable again at once) first ends the
// last enable's registration: no stream block, end point or record is left behind, the timers it
// ran leave the timer list before the control block is cleared (another module's timer queued
// behind them still runs out), the old peer is never reported pending, and a registration starts
// afresh.
TEST_F(StreamTest, EnableDuringADisableEndsTheLastRegistration) {
  const int idle = zivo::fake::Outstanding();
  Setup(0, 2);
  tAVDT_CTRL in = {};
  in.hdr.err_param = 1; /* the peer initiated */
  bta_av_conn_cback(0, kStreamPeer, AVDT_CONNECT_IND_EVT, &in);
  avtest::Run();
  ASSERT_EQ(scb(0)->state, BTA_AV_INCOMING_SST);
  OpenAsInitiator(1, kPeer2);
  Start(1);
  BTA_AvDisable();
  avtest::Run();
  ASSERT_NE(scb(0), nullptr) << "the disable waits for the channel to close";
  ASSERT_EQ(scb(1)->state, BTA_AV_CLOSING_SST) << "and for the stream to close";
  static int fired;
  fired = 0;
  TIMER_LIST_ENT other;
  memset(&other, 0, sizeof(other));
  other.p_cback = [](void *) { fired++; };
  bta_sys_start_timer(&other, 1, 9000);
  BTA_AvEnable(0, 0, StreamCback);
  avtest::Run();
  EXPECT_EQ(zivo::fake::Outstanding(), idle);
  for (int i = 0; i < AVDT_NUM_SEPS; i++)
    EXPECT_FALSE(avdt_cb.scb[i].allocated) << i;
  stream_evts.clear();
  Seconds(10);
  EXPECT_EQ(fired, 1);
  bta_sys_stop_timer(&other);
  EXPECT_EQ(Count(BTA_AV_PENDING_EVT), 0);
  BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
  avtest::Run();
  ASSERT_NE(scb(0), nullptr);
  EXPECT_NE(bta_av_cb.sdp_a2d_handle, 0u);
}

// Of two started streams one closes: one stream left, the other's flush time-out back to
// 120 ms, role switches allowed again.
TEST_F(StreamTest, ClosingOneOfTwoStreams) {
  Setup(0, 2);
  OpenAsInitiator(0, kStreamPeer);
  OpenAsInitiator(1, kPeer2);
  Start(0);
  Start(1);
  ASSERT_EQ(bta_av_cb.audio_open_cnt, 2);
  EXPECT_EQ(below.flush_to, (std::vector<UINT16>{100, 100}));
  EXPECT_EQ(below.acl_prio, (std::vector<UINT8>{1, 1}));
  below.flush_to.clear();
  below.default_set.clear();
  below.policy_set.clear();
  BTA_AvClose(scb(1)->hndl);
  avtest::Run();
  Avdt(1, AVDT_CLOSE_CFM_EVT, {}, kPeer2);
  EXPECT_EQ(Avdt("disconnect"), 1); /* the closing state lets the signalling channel go */
  Avdt(1, AVDT_DISCONNECT_IND_EVT, {}, kPeer2);
  EXPECT_EQ(bta_av_cb.audio_open_cnt, 1);
  EXPECT_EQ(bta_av_cb.conn_audio, 0x01);
  /* The closing stream's link loses its flush time-out, the other gets 120 ms. */
  EXPECT_EQ(below.flush_to, (std::vector<UINT16>{0xFFFF, 120}));
  EXPECT_EQ(below.default_set, (std::vector<UINT8>{HCI_ENABLE_MASTER_SLAVE_SWITCH}));
  bool restored = false;
  for (auto &p : below.policy_set)
    restored |= p.first == HCI_ENABLE_MASTER_SLAVE_SWITCH && p.second == kStreamPeer[0];
  EXPECT_TRUE(restored);
  EXPECT_EQ(Count(BTA_AV_CLOSE_EVT), 1);
}

// Deregistering the last stream drops AVDTP, AVCTP and both AVRCP records and clears the
// capturing service class; a synchronisation request with opcode 1 is refused.
TEST_F(StreamTest, LastDeregistrationAndSyncOpcode) {
  Setup(BTA_AV_FEAT_RCTG, 2);
  BTA_AvDeregister(scb(0)->hndl);
  avtest::Run();
  EXPECT_EQ(below.ar_dereg_avdt, 0);
  tBTA_AV_HNDL h = scb(1)->hndl;
  BTA_AvDeregister(h);
  avtest::Run();
  EXPECT_EQ(scb(1), nullptr);
  EXPECT_EQ(below.ar_dereg_avdt, 1);
  EXPECT_EQ(below.ar_dereg_avct, 1);
  EXPECT_EQ(below.ar_dereg_avrc, (std::vector<UINT16>{UUID_SERVCLASS_AV_REMOTE_CONTROL,
                                                      UUID_SERVCLASS_AV_REM_CTRL_TARGET}));
  EXPECT_EQ(below.cod_cmds.back(), BTA_UTL_CLR_COD_SERVICE_CLASS);
  EXPECT_EQ(bta_av_cb.sdp_a2d_handle, 0u);

  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  memset(p, 0, sizeof(*p));
  p->event = BTA_AV_SYNC_REQ_EVT;
  p->layer_specific = 0x0100;
  zivo::fake::ClearTraces();
  bta_sys_sendmsg(p);
  avtest::Run();
  EXPECT_TRUE(zivo::fake::HasTrace("Invalid opcode=1"));
}

// ---- start and suspend ----

// A refused suspend: status 1 and the stream closes; a peer that refused it (rather than not
// answering) is not asked again.
TEST_F(StreamTest, RefusedSuspendCloses) {
  for (UINT8 err : {(UINT8)AVDT_ERR_BAD_STATE, (UINT8)AVDT_ERR_TIMEOUT}) {
    SetUp();
    Setup(0, 1);
    OpenAsInitiator(0);
    Start(0);
    BTA_AvStop(TRUE);
    avtest::Run();
    EXPECT_EQ(Avdt("suspend"), 1);
    AvdtErr(0, AVDT_SUSPEND_CFM_EVT, err);
    const StreamEvt *e = Last(BTA_AV_SUSPEND_EVT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data.suspend.status, BTA_AV_FAIL);
    EXPECT_TRUE(e->data.suspend.initiator);
    EXPECT_EQ(scb(0)->state, BTA_AV_CLOSING_SST);
    EXPECT_EQ(Avdt("close"), 1);
    EXPECT_EQ(scb(0)->suspend_sup, err == AVDT_ERR_TIMEOUT);
    TearDown();
  }
}

// BTA_AvStop(TRUE) toward a peer that refused an earlier suspend (here while reconfiguring,
// which keeps the stream) is reported at once without an AVDTP suspend; after a time-out the
// peer is asked again.
TEST_F(StreamTest, StopWithSuspendTowardAPeerThatRefusedOne) {
  UINT8 codec[AVDT_CODEC_SIZE];
  memcpy(codec, kSbc, sizeof(codec));
  for (UINT8 err : {(UINT8)AVDT_ERR_BAD_STATE, (UINT8)AVDT_ERR_TIMEOUT}) {
    SetUp();
    Setup(0, 1);
    OpenAsInitiator(0);
    Start(0);
    BTA_AvReconfig(scb(0)->hndl, TRUE, 0, codec, 0, nullptr);
    avtest::Run();
    EXPECT_EQ(below.avdt.back(), "suspend");
    AvdtErr(0, AVDT_SUSPEND_CFM_EVT, err);
    EXPECT_EQ(below.avdt.back(), "close");
    Avdt(0, AVDT_CLOSE_CFM_EVT);
    Avdt(0, AVDT_CONNECT_IND_EVT);
    Opened(0);
    ASSERT_NE(Last(BTA_AV_RECONFIG_EVT), nullptr);
    EXPECT_EQ(Last(BTA_AV_RECONFIG_EVT)->data.reconfig.status, BTA_AV_SUCCESS);
    Start(0);
    stream_evts.clear();
    below.avdt.clear();
    BTA_AvStop(TRUE);
    avtest::Run();
    bool refused = err != AVDT_ERR_TIMEOUT;
    EXPECT_EQ(Avdt("suspend"), refused ? 0 : 1);
    EXPECT_EQ(Count(BTA_AV_SUSPEND_EVT), refused ? 1 : 0);
    TearDown();
  }
}

// A peer's start on a stream whose call-out asked for a reconfiguration is reported with
// suspending, then suspended.
TEST_F(StreamTest, PeerStartSuspendedForReconfiguration) {
  Setup(0, 1);
  OpenAsInitiator(0);
  scb(0)->role |= BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT;
  Avdt(0, AVDT_START_IND_EVT);
  EXPECT_EQ(below.starting, (std::vector<UINT8>{scb(0)->hndl}));
  bta_av_ci_startok(scb(0)->hndl);
  avtest::Run();
  const StreamEvt *e = Last(BTA_AV_START_EVT);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->data.start.suspending);
  EXPECT_FALSE(e->data.start.initiator);
  EXPECT_EQ(Avdt("suspend"), 1);
  EXPECT_EQ(bta_av_cb.audio_streams, 0); /* never counted as streaming */
}

// Reconfiguration: to another peer end point by close and reopen; in place by suspend and
// reconfigure, which refused falls back to close and reopen and marks the peer.
TEST_F(StreamTest, Reconfiguration) {
  Setup(0, 1);
  OpenAsInitiator(0);
  /* The open end point has delay reporting, the second one (its capabilities read) not. */
  scb(0)->cur_psc_mask = AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT;
  scb(0)->num_seps = 2;
  scb(0)->sep_info[1] = {FALSE, 2, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, AVDT_PSC_TRANS};
  UINT8 codec[AVDT_CODEC_SIZE];
  memcpy(codec, kSbc, sizeof(codec));
  codec[3] = 0x21; /* 44.1 kHz */

  below.avdt.clear();
  BTA_AvReconfig(scb(0)->hndl, TRUE, 1, codec, 0, nullptr);
  avtest::Run();
  EXPECT_EQ(below.avdt, (std::vector<std::string>{"close"}));
  Avdt(0, AVDT_CLOSE_CFM_EVT);
  EXPECT_EQ(below.avdt.back(), "connect");
  Avdt(0, AVDT_CONNECT_IND_EVT);
  EXPECT_EQ(below.avdt.back(), "open");
  EXPECT_EQ(below.open_seid, 2);
  EXPECT_EQ(below.open_cfg.psc_mask, AVDT_PSC_TRANS);
  EXPECT_EQ(scb(0)->cur_psc_mask, AVDT_PSC_TRANS);
  Opened(0);
  ASSERT_NE(Last(BTA_AV_RECONFIG_EVT), nullptr);
  EXPECT_EQ(Last(BTA_AV_RECONFIG_EVT)->data.reconfig.status, BTA_AV_SUCCESS);
  EXPECT_EQ(scb(0)->state, BTA_AV_OPEN_SST);
  EXPECT_EQ(scb(0)->cfg.codec_info[3], 0x21);

  /* In place, started: suspend, reconfigure (refused), close and reopen. */
  Start(0);
  below.avdt.clear();
  stream_evts.clear();
  BTA_AvReconfig(scb(0)->hndl, TRUE, 1, codec, 0, nullptr);
  avtest::Run();
  EXPECT_EQ(below.avdt, (std::vector<std::string>{"suspend"}));
  Avdt(0, AVDT_SUSPEND_CFM_EVT);
  EXPECT_EQ(below.avdt.back(), "reconfig");
  AvdtErr(0, AVDT_RECONFIG_CFM_EVT, AVDT_ERR_UNSUP_CFG);
  EXPECT_EQ(below.avdt.back(), "close");
  EXPECT_FALSE(scb(0)->recfg_sup);
  Avdt(0, AVDT_CLOSE_CFM_EVT);
  Avdt(0, AVDT_CONNECT_IND_EVT);
  Opened(0);
  EXPECT_EQ(Last(BTA_AV_RECONFIG_EVT)->data.reconfig.status, BTA_AV_SUCCESS);
}

// Reconfiguration failures: a suspend refused with 7 → status 1 and closed; reconnects that
// keep failing → status 3 at the 7th and closed; no buffer → 4, the stream stays open.
TEST_F(StreamTest, ReconfigurationFailures) {
  UINT8 codec[AVDT_CODEC_SIZE];
  memcpy(codec, kSbc, sizeof(codec));
  Setup(0, 1);
  OpenAsInitiator(0);
  Start(0);
  BTA_AvReconfig(scb(0)->hndl, TRUE, 0, codec, 0, nullptr);
  avtest::Run();
  AvdtErr(0, AVDT_SUSPEND_CFM_EVT, AVDT_ERR_SIG_LOST);
  EXPECT_EQ(Last(BTA_AV_RECONFIG_EVT)->data.reconfig.status, BTA_AV_FAIL);
  EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);
  EXPECT_NE(Last(BTA_AV_CLOSE_EVT), nullptr);

  OpenAsInitiator(0);
  stream_evts.clear();
  BTA_AvReconfig(scb(0)->hndl, FALSE, 0, codec, 0, nullptr);
  avtest::Run();
  below.avdt.clear();
  Avdt(0, AVDT_CLOSE_CFM_EVT);
  /* Each reconnect is lost again: six attempts, the seventh failure ends it. */
  for (int k = 0; k < 10 && Last(BTA_AV_RECONFIG_EVT) == nullptr; k++)
    Avdt(0, AVDT_DISCONNECT_IND_EVT);
  EXPECT_EQ(Avdt("connect"), 6);
  ASSERT_NE(Last(BTA_AV_RECONFIG_EVT), nullptr);
  EXPECT_EQ(Last(BTA_AV_RECONFIG_EVT)->data.reconfig.status, BTA_AV_FAIL_STREAM);
  EXPECT_EQ(scb(0)->state, BTA_AV_INIT_SST);

  OpenAsInitiator(0);
  stream_evts.clear();
  /* The request itself needs a buffer: only its handling runs short. */
  tBTA_AV_API_RCFG *p = (tBTA_AV_API_RCFG *)GKI_getbuf(sizeof(tBTA_AV_API_RCFG));
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_AV_API_RECONFIG_EVT;
  p->hdr.layer_specific = scb(0)->hndl;
  bta_sys_sendmsg(p);
  BT_HDR *msg = avtest::TakeMsg();
  zivo::fake::SetGetbufFails(true);
  bta_sys_event(msg);
  zivo::fake::SetGetbufFails(false);
  ASSERT_NE(Last(BTA_AV_RECONFIG_EVT), nullptr);
  EXPECT_EQ(Last(BTA_AV_RECONFIG_EVT)->data.reconfig.status, BTA_AV_FAIL_RESOURCES);
  EXPECT_EQ(scb(0)->state, BTA_AV_OPEN_SST);
}

// ---- the data path ----

// One write at a time; more than four counted in L2CAP: the count is refreshed; still more:
// the oldest queued buffer is dropped when more than two others wait, else it goes back.
TEST_F(StreamTest, DataPathBoundsWhatL2capHolds) {
  Setup(0, 1);
  OpenAsInitiator(0);
  Start(0);
  for (UINT32 ts = 1; ts <= 3; ts++)
    co.data.push_back(Media(ts));
  bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
  avtest::Run();
  EXPECT_EQ(below.written_ts, (std::vector<UINT32>{1}));
  EXPECT_EQ(below.written_pt, (std::vector<UINT8>{0x60}));
  bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
  avtest::Run();
  EXPECT_EQ(below.written_ts.size(), 1u); /* until the write confirm */
  Avdt(0, AVDT_WRITE_CFM_EVT);
  EXPECT_EQ(below.written_ts, (std::vector<UINT32>{1, 2}));

  /* Five counted: the next run asks L2CAP, which still holds five. */
  scb(0)->l2c_bufs = 5;
  below.l2c_held = 5;
  Avdt(0, AVDT_WRITE_CFM_EVT);
  ASSERT_FALSE(below.flush_channel.empty());
  EXPECT_EQ(below.flush_channel.back().second, 0);
  EXPECT_EQ(scb(0)->q_info.a2d.count, 1); /* buffer 3 waits */
  EXPECT_EQ(below.written_ts.size(), 2u);
  /* More waiting than two behind the oldest: the oldest goes. */
  for (UINT32 ts = 4; ts <= 6; ts++)
    GKI_enqueue(&scb(0)->q_info.a2d, Media(ts));
  Avdt(0, AVDT_WRITE_CFM_EVT);
  EXPECT_EQ(below.drops, (std::vector<UINT8>{scb(0)->hndl}));
  EXPECT_EQ(scb(0)->q_info.a2d.count, 3);
  Avdt(0, AVDT_WRITE_CFM_EVT);
  EXPECT_EQ(below.drops.size(), 1u);
  EXPECT_EQ(scb(0)->q_info.a2d.count, 3);
  /* L2CAP has sent them: the queued ones go out with their own time stamps. */
  below.l2c_held = 0;
  Avdt(0, AVDT_WRITE_CFM_EVT);
  EXPECT_EQ(below.written_ts.back(), 4u);
}

// Each new buffer is copied to every other started stream with its connected bit; a 7th copy
// on a queue of six frees the oldest and reports the drop.
TEST_F(StreamTest, BuffersCopiedToOtherStartedStreams) {
  Setup(0, 3);
  OpenAsInitiator(0, kStreamPeer);
  OpenAsInitiator(1, kPeer2);
  OpenAsInitiator(2, kPeer3);
  Start(0);
  Start(1); /* stream 2 stays stopped */
  scb(1)->cong = TRUE;
  for (UINT32 ts = 1; ts <= 7; ts++) {
    co.data.push_back(Media(ts));
    scb(0)->cong = FALSE;
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
    avtest::Run();
  }
  EXPECT_EQ(below.written_ts.size(), 7u);
  EXPECT_EQ(scb(2)->q_info.a2d.count, 0);
  ASSERT_EQ(scb(1)->q_info.a2d.count, 6);
  EXPECT_EQ(below.drops, (std::vector<UINT8>{scb(1)->hndl}));
  BT_HDR *p_first = (BT_HDR *)GKI_getfirst(&scb(1)->q_info.a2d);
  UINT32 ts;
  memcpy(&ts, p_first + 1, sizeof(ts));
  EXPECT_EQ(ts, 2u);
  EXPECT_EQ(p_first->len, 20);
  EXPECT_EQ(p_first->offset, 16);
}

// ---- multi-stream coordination ----

// The flush time-out by open count, six streams included; a stream opened with an automatic
// start feature starts by itself and every started stream moves to the new count's time-out.
TEST_F(StreamTest, FlushTimeoutsAndAutomaticStart) {
  const UINT16 expect[] = {120, 100, 80, 60, 40, 40};
  for (UINT8 n = 1; n <= 6; n++)
    EXPECT_EQ(bta_av_flush_to(n), expect[n - 1]) << int(n);

  for (tBTA_AV_FEAT feat : {BTA_AV_FEAT_ACP_START, BTA_AV_FEAT_INT_START}) {
    SetUp();
    Setup(feat, 4);
    const BD_ADDR *peers[] = {&kStreamPeer, &kPeer2, &kPeer3};
    for (int i = 0; i < 3; i++) {
      OpenAsInitiator(i, *peers[i]);
      Start(i);
    }
    BD_ADDR peer4 = {0x0D, 1, 2, 3, 4, 5};
    bool acceptor = feat == BTA_AV_FEAT_ACP_START;
    below.flush_to.clear();
    below.avdt.clear();
    BTA_AvOpen(peer4, scb(3)->hndl, FALSE, 0);
    avtest::Run();
    SdpDone(true);
    Avdt(3, AVDT_CONNECT_IND_EVT, {}, peer4);
    Discovered(3, {{FALSE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK, 0}});
    Caps(3);
    if (acceptor)
      scb(3)->role |= BTA_AV_ROLE_AD_ACP;
    Opened(3);
    const StreamEvt *e = Last(BTA_AV_OPEN_EVT);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->data.open.starting) << feat;
    EXPECT_EQ(below.flush_to, std::vector<UINT16>(3, 60)) << feat;
    EXPECT_EQ(Avdt("start"), 1) << feat; /* the fourth stream's own */
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(scb(i)->co_started, 4) << i;
    TearDown();
  }
}

// The common MTU: the smallest of the other connected audio streams'.
TEST_F(StreamTest, CommonMtu) {
  Setup(0, 3);
  OpenAsInitiator(0, kStreamPeer, 895 + 12);
  OpenAsInitiator(1, kPeer2, 672 + 12);
  OpenAsInitiator(2, kPeer3, 1000 + 12);
  EXPECT_EQ(bta_av_cb.ds_curr_mtu, 672);
  EXPECT_EQ(co.open_mtu, 672);
  EXPECT_EQ(bta_av_chk_mtu(scb(1)), 895);
}

// A role switch that keeps failing while starting: five retries 200 ms apart, then START
// status 5.
TEST_F(StreamTest, RoleSwitchRetriesWhileStarting) {
  Setup(0, 2);
  OpenAsInitiator(0, kStreamPeer);
  OpenAsInitiator(1, kPeer2);
  below.role = HCI_ROLE_SLAVE;
  below.switches = 0;
  BTA_AvStart();
  avtest::Run();
  Avdt(0, AVDT_START_CFM_EVT);
  EXPECT_EQ(scb(0)->q_tag, BTA_AV_Q_TAG_START);
  EXPECT_TRUE(scb(0)->wait & BTA_AV_WAIT_ROLE_SW_STARTED);
  int switches = below.switches;
  for (int k = 0; k < 5; k++) {
    bta_av_sys_rs_cback(BTA_SYS_ROLE_CHANGE, HCI_ROLE_SLAVE, 0x23, kStreamPeer);
    avtest::Run();
    EXPECT_EQ(scb(0)->timer.event, BTA_AV_ROLE_SWITCH_TIMER_EVT) << k;
    EXPECT_EQ(bta_sys_get_remaining_ms(&scb(0)->timer), 200u) << k;
    Seconds(1);
    EXPECT_EQ(below.switches, switches + k + 1) << k;
  }
  stream_evts.clear();
  bta_av_sys_rs_cback(BTA_SYS_ROLE_CHANGE, HCI_ROLE_SLAVE, 0x23, kStreamPeer);
  avtest::Run();
  const StreamEvt *e = Last(BTA_AV_START_EVT);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->data.start.status, BTA_AV_FAIL_ROLE);
  EXPECT_EQ(e->data.start.hndl, scb(0)->hndl);
}

// The role switch a start waits for succeeds while no buffer is free: its result is kept and
// reaches the stream at the settle run, and the start is reported.
TEST_F(StreamTest, RoleSwitchResultWhileDryCompletesTheStart) {
  Setup(0, 2);
  OpenAsInitiator(0, kStreamPeer);
  OpenAsInitiator(1, kPeer2);
  below.role = HCI_ROLE_SLAVE;
  BTA_AvStart();
  avtest::Run();
  Avdt(0, AVDT_START_CFM_EVT);
  ASSERT_TRUE(scb(0)->wait & BTA_AV_WAIT_ROLE_SW_STARTED);
  stream_evts.clear();
  below.role = HCI_ROLE_MASTER;
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    bta_av_sys_rs_cback(BTA_SYS_ROLE_CHANGE, HCI_ROLE_MASTER, 0, kStreamPeer);
    avtest::Run();
  }
  btu_process_pend();
  avtest::Run();
  const StreamEvt *e = Last(BTA_AV_START_EVT);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->data.start.status, BTA_AV_SUCCESS);
  EXPECT_EQ(e->data.start.hndl, scb(0)->hndl);
}

// SCO: a link suspends every started stream and a start fails with status 1 for a stopped
// stream (nothing for a started one); when SCO ends the streams start again. With the
// no-suspension feature nothing happens.
TEST_F(StreamTest, ScoSuspendsStreams) {
  for (tBTA_AV_FEAT feat : {(tBTA_AV_FEAT)0, (tBTA_AV_FEAT)BTA_AV_FEAT_NO_SCO_SSPD}) {
    SetUp();
    Setup(feat, 2);
    OpenAsInitiator(0, kStreamPeer);
    OpenAsInitiator(1, kPeer2);
    Start(0);
    below.avdt.clear();
    stream_evts.clear();
    bta_sys_sco_open(BTA_ID_HS, 0, kStreamPeer);
    avtest::Run();
    if (feat) {
      EXPECT_TRUE(below.avdt.empty());
      EXPECT_FALSE(bta_av_cb.sco_occupied);
      TearDown();
      continue;
    }
    EXPECT_EQ(below.avdt, (std::vector<std::string>{"suspend"}));
    EXPECT_TRUE(scb(0)->sco_suspend);
    Avdt(0, AVDT_SUSPEND_CFM_EVT);
    bta_sys_sco_close(BTA_ID_HS, 0, kStreamPeer);
    avtest::Run();
    EXPECT_EQ(Avdt("start"), 1);
    Avdt(0, AVDT_START_CFM_EVT);
    EXPECT_EQ(below.starting, (std::vector<UINT8>{scb(0)->hndl}));
    bta_av_ci_startok(scb(0)->hndl);
    avtest::Run();
    ASSERT_NE(Last(BTA_AV_START_EVT), nullptr);
    EXPECT_EQ(Last(BTA_AV_START_EVT)->data.start.status, BTA_AV_SUCCESS);
    EXPECT_FALSE(scb(0)->sco_suspend);

    /* SCO again; a start while the suspend is on its way: the stopped stream fails, the
     * started one reports nothing. */
    bta_sys_sco_open(BTA_ID_HS, 0, kStreamPeer);
    avtest::Run();
    stream_evts.clear();
    below.avdt.clear();
    BTA_AvStart();
    avtest::Run();
    ASSERT_EQ(Count(BTA_AV_START_EVT), 1);
    EXPECT_EQ(Last(BTA_AV_START_EVT)->data.start.status, BTA_AV_FAIL);
    EXPECT_EQ(Last(BTA_AV_START_EVT)->data.start.hndl, scb(1)->hndl);
    EXPECT_EQ(Avdt("start"), 0);
    TearDown();
  }
}

// ---- the lite stacks ----

// A message of the lite stack as the device manager hands it to the service.
void LiteIpc(const UINT8 *p, UINT16 len, UINT16 status = 0) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + len));
  p_msg->event = 0;
  p_msg->offset = 0;
  p_msg->len = len;
  p_msg->layer_specific = status;
  memcpy(p_msg + 1, p, len);
  bta_av_ipc_evt_hdlr(p_msg);
  GKI_freebuf(p_msg);
  avtest::Run();
}

// With the multimedia lite stack streaming, a stream that opens is reported only once every
// open stream was synchronised to it, one type-0 message after the answer to the last; its
// start and stop are handed over and completed by the answers; a close waits for the stop.
TEST_F(StreamTest, MultimediaLiteStackTakesOverTheStreams) {
  Setup(0, 3);
  OpenAsInitiator(0, kStreamPeer);
  OpenAsInitiator(1, kPeer2);
  g_lite = 1;
  const BD_ADDR kPeer3 = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x33};
  int opens = Count(BTA_AV_OPEN_EVT);
  OpenAsInitiator(2, kPeer3);
  EXPECT_EQ(opens, Count(BTA_AV_OPEN_EVT));
  ASSERT_EQ((std::vector<std::string>{"SyncStack 2"}), g_sync);
  ASSERT_NE(nullptr, g_sync_cb);
  g_sync_cb(BTM_SYNC_BTA_EVT, 0);
  for (UINT8 i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(i + 1u, g_ipc.size());
    const std::vector<UINT8> &m = g_ipc.back();
    ASSERT_EQ(19u, m.size());
    EXPECT_EQ(0, m[0]);
    EXPECT_EQ(scb(i)->avdt_handle, m[1]);
    EXPECT_EQ(BTA_AV_CHNL_AUDIO, m[2]);
    EXPECT_EQ(i, m[5]);
    EXPECT_EQ(scb(i)->hndl, m[6]);
    EXPECT_EQ(scb(i)->l2c_cid, m[8] | m[9] << 8);
    EXPECT_EQ(0, m[16]); /* multi_av_supported */
    EXPECT_EQ(bta_av_cb.ds_curr_mtu, m[17] | m[18] << 8);
    UINT8 rsp[2] = {1, i};
    LiteIpc(rsp, 2);
  }
  EXPECT_EQ(3u, g_ipc.size());
  ASSERT_EQ(2u, g_sync.size());
  EXPECT_EQ(0u, g_sync[1].find("SyncBtaRsp 0 2 "));
  EXPECT_EQ(opens, Count(BTA_AV_OPEN_EVT));
  g_sync_cb(BTM_RESYNC_CPLT_EVT, 0);
  ASSERT_EQ(opens + 1, Count(BTA_AV_OPEN_EVT));
  EXPECT_EQ(scb(2)->hndl, Last(BTA_AV_OPEN_EVT)->data.open.hndl);

  // The start goes to the lite stack (23 bytes) and is reported when it answers.
  int starts = Count(BTA_AV_START_EVT);
  Start(2);
  ASSERT_EQ(4u, g_ipc.size());
  EXPECT_EQ(23u, g_ipc.back().size());
  EXPECT_EQ(2, g_ipc.back()[0]);
  EXPECT_EQ(2, g_ipc.back()[1]);
  EXPECT_EQ(starts, Count(BTA_AV_START_EVT));
  UINT8 start_rsp[2] = {3, 2};
  LiteIpc(start_rsp, 2);
  ASSERT_EQ(starts + 1, Count(BTA_AV_START_EVT));
  EXPECT_EQ(BTA_AV_SUCCESS, Last(BTA_AV_START_EVT)->data.start.status);

  // A close of the started stream waits for the stop's answer, then closes under the timer.
  int closes = Avdt("close");
  BTA_AvClose(scb(2)->hndl);
  avtest::Run();
  ASSERT_EQ(5u, g_ipc.size());
  EXPECT_EQ((std::vector<UINT8>{4, 2, bta_av_cb.audio_open_cnt}), g_ipc.back());
  EXPECT_EQ(closes, Avdt("close"));
  UINT8 stop_rsp[2] = {5, 2};
  LiteIpc(stop_rsp, 2);
  EXPECT_EQ(closes + 1, Avdt("close"));
  EXPECT_TRUE(scb(2)->timer.in_use);
  EXPECT_EQ(BTA_AV_API_CLOSE_EVT, scb(2)->timer.event);
  EXPECT_FALSE(scb(2)->closing);

  // A synchronisation request with no stream marked is answered with status 10.
  memset(bta_av_cb.ds_sync_idx, 0, sizeof(bta_av_cb.ds_sync_idx));
  g_sync_cb(BTM_SYNC_BTA_EVT, 0);
  EXPECT_EQ("SyncBtaRsp 10", g_sync.back());
}

// An error of the lite stack ends what the streams wait for: a start fails with status 1.
TEST_F(StreamTest, LiteStackErrorFailsTheWaitingStart) {
  Setup(0, 1);
  OpenAsInitiator(0, kStreamPeer);
  g_lite = 2;
  Start(0);
  ASSERT_EQ(1u, g_ipc.size());
  EXPECT_EQ(11, g_ipc.back()[0]); /* the controller's lite stack: by L2CAP channel */
  EXPECT_EQ(scb(0)->l2c_cid, g_ipc.back()[1] | g_ipc.back()[2] << 8);
  int starts = Count(BTA_AV_START_EVT);
  // An answer for a channel of no stream changes nothing.
  UINT8 other[3] = {12, 0x77, 0x07};
  LiteIpc(other, 3);
  EXPECT_EQ(starts, Count(BTA_AV_START_EVT));
  UINT8 err[1] = {10};
  LiteIpc(err, 1);
  ASSERT_EQ(starts + 1, Count(BTA_AV_START_EVT));
  EXPECT_EQ(BTA_AV_FAIL, Last(BTA_AV_START_EVT)->data.start.status);
  // Nothing waits any more: a second error reports nothing.
  LiteIpc(err, 1);
  EXPECT_EQ(starts + 1, Count(BTA_AV_START_EVT));
}

// Answers of the lite stack complete only the request a stream waits for: a start, stop,
// suspend or clean-up answer for a stream that waits for none reports nothing and changes
// nothing; a start answer that comes after the stream closed reports nothing either.
TEST_F(StreamTest, LiteAnswersCompleteOnlyWhatTheStreamWaitsFor) {
  Setup(0, 1);
  OpenAsInitiator(0, kStreamPeer);
  g_lite = 1;
  size_t events = stream_evts.size();
  int closes = Avdt("close");
  UINT8 state = scb(0)->state;
  for (UINT8 type : {3, 5, 9, 7}) {
    SCOPED_TRACE(int(type));
    UINT8 rsp[2] = {type, 0};
    LiteIpc(rsp, 2);
    EXPECT_EQ(events, stream_evts.size());
    EXPECT_EQ(0, scb(0)->co_started);
    EXPECT_EQ(state, scb(0)->state);
    EXPECT_EQ(closes, Avdt("close"));
  }
  ASSERT_EQ(1, bta_av_cb.audio_open_cnt);

  // A start goes to the lite stack; the peer closes the stream before it answers.
  int starts = Count(BTA_AV_START_EVT);
  Start(0);
  ASSERT_FALSE(g_ipc.empty());
  EXPECT_EQ(2, g_ipc.back()[0]);
  Avdt(0, AVDT_CLOSE_IND_EVT);
  UINT8 cleanup_rsp[2] = {7, 0};
  LiteIpc(cleanup_rsp, 2);
  ASSERT_EQ(1, Count(BTA_AV_CLOSE_EVT));
  UINT8 start_rsp[2] = {3, 0};
  LiteIpc(start_rsp, 2);
  EXPECT_EQ(starts, Count(BTA_AV_START_EVT));
  EXPECT_EQ(0, scb(0)->co_started);
}

// ---- the video stream ----

std::vector<UINT8> g_frame;
int g_frames_left = 0;
void *VidData(tBTA_AV_CODEC, UINT32 *p_len, UINT32 *p_ts) {
  if (g_frames_left == 0)
    return nullptr;
  g_frames_left--;
  *p_len = (UINT32)g_frame.size();
  *p_ts = 1234;
  return g_frame.data();
}
const tBTA_AV_CO_FUNCTS kVideoCos = {CoInit,  CoDiscRes, CoGetcfg, CoSetcfg, CoOpen, CoClose,
                                     CoStart, CoStop,    VidData,  CoDelay,  CoCp};

class VideoTest : public StreamTest {
 protected:
  // Registers the video stream and opens it toward a peer of media MTU `peer_mtu`.
  tBTA_AV_SCB *Open(UINT16 peer_mtu, UINT8 codec_type, UINT16 psc_mask = AVDT_PSC_TRANS) {
    BTA_AvEnable(0, BTA_AV_FEAT_REPORT, StreamCback);
    avtest::Run();
    BTA_AvRegister(BTA_AV_CHNL_VIDEO, "video", 1);
    avtest::Run();
    tBTA_AV_SCB *p = nullptr;
    for (int i = 0; i < BTA_AV_NUM_STRS; i++)
      if (bta_av_cb.p_scb[i] != nullptr && bta_av_cb.p_scb[i]->chnl == BTA_AV_CHNL_VIDEO)
        p = bta_av_cb.p_scb[i];
    if (p == nullptr)
      return nullptr;
    p->p_cos = &kVideoCos;
    p->codec_type = codec_type;
    p->cur_psc_mask = psc_mask;
    tBTA_AV_STR_MSG msg = {};
    msg.msg.open_ind.peer_mtu = peer_mtu;
    bta_av_vdp_str_opened(p, (tBTA_AV_DATA *)&msg);
    return p;
  }
  // Runs the data path as the write confirms would, until nothing more is written.
  void Drain(tBTA_AV_SCB *p) {
    for (int i = 0; i < 16; i++) {
      p->cong = FALSE;
      size_t before = g_vpkts.size();
      bta_av_data_path_vdp(p, nullptr);
      if (g_vpkts.size() == before)
        return;
    }
  }
};

// Peer MTU 1000: 988 bytes a packet; a 2500-byte frame goes as 988, 988 and 524 bytes, the
// last with the marker. As H.263 the packets after the first carry the 2-byte payload header.
TEST_F(VideoTest, FramesCutAtTheStreamMtu) {
  g_frame.resize(2500);
  for (size_t i = 0; i < g_frame.size(); i++)
    g_frame[i] = (UINT8)i;
  struct Case {
    UINT8 codec;
    std::vector<size_t> sizes;
    std::vector<UINT8> pts;
    size_t hdr;
  } cases[] = {{VDP_CODEC_MPEG4_SP, {988, 988, 524}, {0x62, 0x62, 0xE2}, 0},
               {VDP_CODEC_H263_BASELINE, {988, 988, 528}, {0x61, 0x61, 0xE1}, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.codec);
    TearDown();
    SetUp();
    tBTA_AV_SCB *p = Open(1000, c.codec);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(988, p->stream_mtu);
    EXPECT_EQ(1019, p->q_info.vdp.buf_size);
    g_frames_left = 1;
    Drain(p);
    ASSERT_EQ(3u, g_vpkts.size());
    size_t at = 0;
    for (size_t k = 0; k < 3; k++) {
      EXPECT_EQ(c.sizes[k], g_vpkts[k].data.size()) << k;
      EXPECT_EQ(c.pts[k], g_vpkts[k].pt) << k;
      size_t hdr = k == 0 ? 0 : c.hdr;
      for (size_t b = 0; b < hdr; b++)
        EXPECT_EQ(0, g_vpkts[k].data[b]);
      EXPECT_EQ(g_frame[at], g_vpkts[k].data[hdr]) << k;
      at += g_vpkts[k].data.size() - hdr;
    }
    EXPECT_EQ(g_frame.size(), at);
  }
}

// A peer MTU above 4077 gets 4065-byte packets in 4096-byte buffers.
TEST_F(VideoTest, LargePeerMtuIsCapped) {
  tBTA_AV_SCB *p = Open(5000, VDP_CODEC_MPEG4_SP);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(4065, p->stream_mtu);
  EXPECT_EQ(4096, p->q_info.vdp.buf_size);
}

// Multiplexed: the frame goes whole; AVDTP busy keeps it for the stream timer's retry, other
// refusals drop it. Receiver reports reach the call-out, sender reports do not.
TEST_F(VideoTest, MultiplexedFramesAndReports) {
  g_frame.assign(3000, 0x55);
  tBTA_AV_SCB *p = Open(1000, VDP_CODEC_H263_BASELINE, AVDT_PSC_TRANS | AVDT_PSC_MUX);
  ASSERT_NE(p, nullptr);
  g_frames_left = 2;
  g_vdata_result = AVDT_WRITE_PENDING;
  p->cong = FALSE;
  bta_av_data_path_vdp(p, nullptr);
  ASSERT_EQ((std::vector<UINT32>{3000}), g_vframes);
  EXPECT_TRUE(p->timer.in_use);
  EXPECT_EQ(BTA_AV_SRC_DATA_READY_EVT, p->timer.event);
  EXPECT_NE(nullptr, p->q_info.vdp.p_frame);
  g_vdata_result = 0;
  bta_av_data_path_vdp(p, nullptr);
  EXPECT_EQ(2u, g_vframes.size());
  EXPECT_EQ(1, g_frames_left); /* the held frame went, no new one was taken */
  EXPECT_TRUE(p->cong);

  tAVDT_SCB *p_avdt = avdt_scb_by_hdl(p->seps[0].av_handle);
  ASSERT_NE(nullptr, p_avdt);
  ASSERT_NE(nullptr, p_avdt->cs.p_report_cback);
  tAVDT_REPORT_DATA rr = {};
  rr.rr.packet_lost = 7;
  p_avdt->cs.p_report_cback(p->seps[0].av_handle, AVDT_RTCP_PT_RR, &rr);
  p_avdt->cs.p_report_cback(p->seps[0].av_handle, AVDT_RTCP_PT_SR, &rr);
  EXPECT_EQ((std::vector<UINT32>{7}), g_rr);
}

}  // namespace
