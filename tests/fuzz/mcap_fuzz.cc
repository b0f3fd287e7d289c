// MCAP as a peer and L2CAP can drive it: one registration with the echo endpoint and a data
// endpoint, and a control channel the peer opened. Each record of the input is one step chosen
// by its first byte: a control message from the peer, a packet on a channel, an L2CAP event
// (connection to the data or control PSM, connection confirmation, configuration in either
// direction, disconnection, congestion) for a channel id from the input, a pending security
// check completing, the response timer expiring, a request or answer of the user with
// parameters from the input, or a well-formed answer or request of the peer that names the
// MDL id of this side's outstanding request, of a data channel in use, or another one. After
// each step the tables must still hold together, and on an open control channel no data
// channel is in set-up without the request that set it up, nor a request agreed without its
// data channel; no request of this side is outstanding while the peer's waits for the user's
// answer, and a response time-out is reported only for a request still outstanding.
// A peer's control message or a user's step whose step byte has its top bit set runs while the
// pools are dry: an answer to the peer that found no buffer is owed by its control channel, and
// once the pools return the settle run sends it, once; one owed by a channel no longer open is
// dropped.
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "mcap_fakes.h"
#include "pool_drain.h"
#include "stack/mcap/mca_int.h"

namespace {
using zivo::fuzz::Bytes;

using mcap_fake::Buf;
using mcap_fake::F;

const uint16_t kCtrlPsm = 0x1001, kDataPsm = 0x1003;
BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};

const tMCA_CHNL_CFG kCfg[2] = {
    {{L2CAP_FCR_ERTM_MODE, 5, 20, 2000, 12000, 200}, 3, 3, 3, 3, 0x11, 300},
    {{L2CAP_FCR_STREAM_MODE, 0, 0, 0, 0, 200}, 3, 3, 3, 3, 0x10, 300},
};

tMCA_HANDLE g_handle;
tMCA_CL g_mcl;

void Ctrl(tMCA_HANDLE, tMCA_CL mcl, UINT8 event, tMCA_CTRL *) {
  if (event == MCA_CONNECT_IND_EVT)
    g_mcl = mcl;
  if (event == MCA_RSP_TOUT_IND_EVT) {
    const tMCA_CCB *p_ccb = mca_ccb_by_hdl(mcl);
    ZIVO_FUZZ_CHECK(p_ccb != nullptr && p_ccb->p_tx_req != nullptr);
  }
}
void Data(tMCA_DL, BT_HDR *p_pkt) {
  GKI_freebuf(p_pkt);
}

/* Runs `step` with the pools dry; then every answer owed to a peer goes out once the pools are
 * back, and only once. */
template <typename Fn>
void WhileDry(Fn step) {
  {
    zivo::fake::PoolDrain drain;
    drain.Hold();
    step();
  }
  size_t owed = 0;
  for (const tMCA_CCB &ccb : mca_cb.ccb)
    owed += ccb.rsp_owed_len != 0 && ccb.state == MCA_CCB_OPEN_ST;
  size_t before = F().sent.size();
  mca_settle();
  ZIVO_FUZZ_CHECK(F().sent.size() == before + owed);
  for (const tMCA_CCB &ccb : mca_cb.ccb)
    ZIVO_FUZZ_CHECK(ccb.rsp_owed_len == 0);
  before = F().sent.size();
  mca_settle();
  ZIVO_FUZZ_CHECK(F().sent.size() == before);
}

void Release() {
  mcap_fake::ResetMcap();
  zivo::fake::Reset();
}

/* Blocks in use belong where the partition puts them, and every transport entry in use
 * belongs to a block in use. */
void Check() {
  for (int i = 0; i < MCA_NUM_CCBS; i++) {
    const tMCA_CCB &ccb = mca_cb.ccb[i];
    if (ccb.state == MCA_CCB_NULL_ST)
      continue;
    ZIVO_FUZZ_CHECK(ccb.p_rcb == &mca_cb.rcb[i / MCA_NUM_LINKS]);
    ZIVO_FUZZ_CHECK(ccb.status != MCA_CCB_STAT_PENDING || ccb.p_tx_req != nullptr);
    /* The peer's request waiting for the user holds the channel's one request slot. */
    ZIVO_FUZZ_CHECK(ccb.p_rx_msg == nullptr || ccb.p_tx_req == nullptr);
    ZIVO_FUZZ_CHECK(ccb.rsp_owed_len <= sizeof(ccb.rsp_owed));
  }
  for (int i = 0; i < MCA_NUM_DCBS; i++) {
    const tMCA_DCB &dcb = mca_cb.dcb[i];
    if (dcb.state == MCA_DCB_NULL_ST)
      continue;
    ZIVO_FUZZ_CHECK(dcb.p_ccb == &mca_cb.ccb[i / MCA_NUM_MDLS]);
    ZIVO_FUZZ_CHECK(dcb.p_ccb->state != MCA_CCB_NULL_ST);
  }
  /* Set-up: a data channel opening belongs to the one request outstanding on its control
   * channel, and an agreed request keeps its data channel. */
  for (int i = 0; i < MCA_NUM_CCBS; i++) {
    const tMCA_CCB &ccb = mca_cb.ccb[i];
    if (ccb.state != MCA_CCB_OPEN_ST)
      continue;
    for (int d = 0; d < MCA_NUM_MDLS; d++) {
      tMCA_DCB *p_dcb = &mca_cb.dcb[i * MCA_NUM_MDLS + d];
      if (p_dcb->state == MCA_DCB_OPENING_ST)
        ZIVO_FUZZ_CHECK(ccb.p_tx_req != nullptr && ccb.p_tx_req->dcb_idx == mca_dcb_to_hdl(p_dcb));
    }
    if (ccb.status == MCA_CCB_STAT_PENDING) {
      const tMCA_DCB *p_dcb = mca_dcb_by_hdl(ccb.p_tx_req->dcb_idx);
      ZIVO_FUZZ_CHECK(p_dcb != nullptr && p_dcb->p_ccb == &ccb);
    }
  }
  for (const tMCA_TC_TBL &tc : mca_cb.tc.tc_tbl) {
    if (tc.state == MCA_TC_ST_UNUSED)
      continue;
    if (tc.tcid == MCA_CTRL_TCID)
      ZIVO_FUZZ_CHECK(mca_ccb_by_hdl((tMCA_CL)tc.cb_idx) != nullptr);
    else
      ZIVO_FUZZ_CHECK(mca_dcb_by_hdl(tc.cb_idx) != nullptr);
  }
}

void Configure(uint16_t lcid) {
  tL2CAP_CFG_INFO cfg = {};
  mca_l2c_config_ind_cback(lcid, &cfg);
  tL2CAP_CFG_INFO rsp = {};
  mca_l2c_config_cfm_cback(lcid, &rsp);
}

uint8_t At(const Bytes &r, size_t i) {
  return i < r.size() ? r[i] : 0;
}

void UserStep(const Bytes &r) {
  uint8_t dep = At(r, 2) % 3;
  uint16_t mdl_id = uint16_t(At(r, 3) << 8 | At(r, 4));
  const tMCA_CHNL_CFG *cfg = (At(r, 6) & 2) ? nullptr : &kCfg[At(r, 6) & 1];
  switch (At(r, 1) % 12) {
    case 0:
      MCA_CreateMdl(g_mcl, dep, 0x1007, mdl_id, At(r, 5), At(r, 6), cfg);
      break;
    case 1:
      MCA_CreateMdlRsp(g_mcl, dep, mdl_id, At(r, 6), At(r, 7) % 12, cfg);
      break;
    case 2:
      MCA_ReconnectMdl(g_mcl, dep, 0x1007, mdl_id, cfg);
      break;
    case 3:
      MCA_ReconnectMdlRsp(g_mcl, dep, mdl_id, At(r, 7) % 12, cfg);
      break;
    case 4:
      MCA_Abort(g_mcl);
      break;
    case 5:
      MCA_Delete(g_mcl, mdl_id);
      break;
    case 6:
      MCA_DataChnlCfg(g_mcl, cfg);
      break;
    case 7:
      MCA_CloseReq(At(r, 2));
      break;
    case 8: {
      BT_HDR *p = Buf(Bytes(r.begin() + std::min<size_t>(3, r.size()), r.end()));
      tMCA_RESULT res = MCA_WriteReq(At(r, 2), p);
      if (res != MCA_SUCCESS && res != MCA_WRITE_FAIL)
        GKI_freebuf(p); /* still ours */
      break;
    }
    case 9:
      MCA_DisconnectReq(g_mcl);
      break;
    case 10:
      MCA_ConnectReq(g_handle, kPeer, 0x1005, 0);
      break;
    case 11:
      MCA_DeleteDep(g_handle, dep);
      break;
  }
}

/* An MDL id for a message of the peer: the outstanding request's, a data channel's in use,
 * or another from the input. */
uint16_t PeerMdlId(const tMCA_CCB *p_ccb, const Bytes &r) {
  switch (At(r, 2) % 3) {
    case 0:
      if (p_ccb->p_tx_req != nullptr)
        return p_ccb->p_tx_req->mdl_id;
      break;
    case 1: {
      const tMCA_DCB *p_dcb = mca_ccb_dcbs((tMCA_CCB *)p_ccb) + At(r, 3) % MCA_NUM_MDLS;
      if (p_dcb->state != MCA_DCB_NULL_ST)
        return p_dcb->mdl_id;
      break;
    }
    default:
      break;
  }
  return uint16_t(At(r, 4) << 8 | At(r, 5));
}

/* The peer answers this side's outstanding request (or sends the error response), or asks to
 * create, reconnect, abort or delete; well formed, with an MDL id from PeerMdlId. */
void PeerStep(const Bytes &r, bool answer) {
  tMCA_CCB *p_ccb = mca_ccb_by_hdl(g_mcl);
  if (p_ccb == nullptr || p_ccb->lcid == 0)
    return;
  uint16_t id = PeerMdlId(p_ccb, r);
  Bytes m;
  if (answer) {
    uint8_t op = (At(r, 1) & 0x80) || p_ccb->p_tx_req == nullptr
                     ? MCA_OP_ERROR_RSP
                     : uint8_t(p_ccb->p_tx_req->op_code + 1);
    uint8_t code = (At(r, 1) & 0x40) ? At(r, 6) % 12 : MCA_RSP_SUCCESS;
    m = {op, code, uint8_t(id >> 8), uint8_t(id)};
    if (op == MCA_OP_MDL_CREATE_RSP)
      m.push_back(At(r, 7) % 3);
  } else {
    static const uint8_t kOps[4] = {MCA_OP_MDL_CREATE_REQ, MCA_OP_MDL_RECONNECT_REQ,
                                    MCA_OP_MDL_ABORT_REQ, MCA_OP_MDL_DELETE_REQ};
    uint8_t op = kOps[At(r, 1) & 3];
    m = {op, uint8_t(id >> 8), uint8_t(id)};
    if (op == MCA_OP_MDL_CREATE_REQ) {
      m.push_back(At(r, 6) % 3);
      m.push_back(At(r, 7) % 3);
    }
  }
  mca_l2c_data_ind_cback(p_ccb->lcid, Buf(m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Release();
  tMCA_REG reg = {5, kCtrlPsm, kDataPsm, 0};
  g_handle = MCA_Register(&reg, Ctrl);
  tMCA_CS echo = {0, 1, Data}, ep = {1, 3, Data};
  tMCA_DEP dep;
  MCA_CreateDep(g_handle, &dep, &echo);
  MCA_CreateDep(g_handle, &dep, &ep);
  g_mcl = 0;
  F().reg.at(kCtrlPsm).pL2CA_ConnectInd_Cb(kPeer, 0x40, kCtrlPsm, 1);
  Configure(0x40);

  zivo::fuzz::Input in(data, size);
  while (!in.Empty()) {
    uint8_t step = in.Byte();
    Bytes r = in.Record(300);
    /* Channel ids around L2CAP's range; the peer's new channels only take ids MCAP does not
     * hold (L2CAP never hands out one in use) below those the fake hands out. */
    uint16_t lcid = uint16_t(0x3E + At(r, 0) % 24);
    uint16_t new_lcid = uint16_t(0x40 + At(r, 0) % 10);
    switch (step % 12) {
      case 0:
        if (step & 0x80) {
          BT_HDR *p_msg = Buf(r);
          WhileDry([&] { mca_l2c_data_ind_cback(0x40, p_msg); });
        } else {
          mca_l2c_data_ind_cback(0x40, Buf(r));
        }
        break;
      case 1:
        mca_l2c_data_ind_cback(lcid,
                               Buf(Bytes(r.begin() + std::min<size_t>(1, r.size()), r.end())));
        break;
      case 2:
        if (mca_tc_tbl_by_lcid(new_lcid) == nullptr) {
          F().sec_mode = mcap_fake::SecMode(At(r, 1) % 3);
          uint16_t psm = (At(r, 1) & 0x80) ? kCtrlPsm : kDataPsm;
          if (F().reg.count(psm))
            F().reg.at(psm).pL2CA_ConnectInd_Cb(kPeer, new_lcid, psm, At(r, 2));
        }
        break;
      case 3: {
        tL2CAP_CFG_INFO cfg = {};
        cfg.mtu_present = At(r, 1) & 1;
        cfg.mtu = uint16_t(At(r, 2) | At(r, 3) << 8);
        mca_l2c_config_ind_cback(lcid, &cfg);
        break;
      }
      case 4: {
        tL2CAP_CFG_INFO cfg = {};
        cfg.result = At(r, 1) % 3;
        mca_l2c_config_cfm_cback(lcid, &cfg);
        break;
      }
      case 5:
        F().sec_mode = mcap_fake::SecMode(At(r, 2) % 3);
        mca_l2c_connect_cfm_cback(lcid, At(r, 1) % 6);
        break;
      case 6:
        if (At(r, 1) & 1)
          mca_l2c_disconnect_ind_cback(lcid, At(r, 1) & 2);
        else
          mca_l2c_disconnect_cfm_cback(lcid, At(r, 2));
        break;
      case 7:
        mca_l2c_congestion_ind_cback(lcid, At(r, 1) & 1);
        break;
      case 8:
        if (!F().timers.empty() && (At(r, 1) & 1)) {
          TIMER_LIST_ENT *p_tle = F().timers.begin()->first;
          F().timers.erase(F().timers.begin());
          mca_process_timeout(p_tle);
        } else if (F().pending_cb != nullptr) {
          /* The security manager answers a check MCAP still waits for. */
          tBTM_SEC_CALLBACK *cb = F().pending_cb;
          void *ref = F().pending_ref;
          F().pending_cb = nullptr;
          cb(kPeer, 0, ref, (At(r, 1) & 2) ? 5 : 0);
        }
        break;
      case 9:
        /* The user's write brings its own buffer: it is made with the pools as they are. */
        if ((step & 0x80) && At(r, 1) % 12 != 8)
          WhileDry([&] { UserStep(r); });
        else
          UserStep(r);
        break;
      case 10:
      case 11:
        PeerStep(r, step % 12 == 10);
        break;
    }
    Check();
  }
  Release();
  return 0;
}
