// The link-level fakes of the health module's unit tests: see bta_hl_fakes.h.
#include "bta_hl_fakes.h"

#include <cstring>

#include "bta/hl/bta_hl_co.h"
#include "gki/gki.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 sdp_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace hlfake {

State &F() {
  static State s;
  return s;
}

void Reset() {
  F() = State();
}

void Receive(uint16_t cid, const Bytes &sdu) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + sdu.size()));
  p_buf->offset = 8;
  p_buf->len = (UINT16)sdu.size();
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  if (!sdu.empty())
    memcpy((UINT8 *)(p_buf + 1) + p_buf->offset, sdu.data(), sdu.size());
  F().sdp_reg.pL2CA_DataInd_Cb(cid, p_buf);
}

}  // namespace hlfake

using hlfake::F;

extern "C" {

UINT16 __wrap__Z19MCA_GetL2CapChannelt(tMCA_DL mdl) {
  auto it = F().lcid_of_mdl.find(mdl);
  return it == F().lcid_of_mdl.end() ? 0 : it->second;
}

tMCA_RESULT __wrap__Z16MCA_CreateMdlRsphhthhPK13tMCA_CHNL_CFG(tMCA_CL mcl, tMCA_DEP dep,
                                                              UINT16 mdl_id, UINT8 cfg,
                                                              UINT8 rsp_code,
                                                              const tMCA_CHNL_CFG *p_cfg) {
  F().mca_rsps.push_back({false, mcl, dep, mdl_id, cfg, rsp_code, p_cfg != nullptr});
  return MCA_SUCCESS;
}

tMCA_RESULT __wrap__Z19MCA_ReconnectMdlRsphhthPK13tMCA_CHNL_CFG(tMCA_CL mcl, tMCA_DEP dep,
                                                                UINT16 mdl_id, UINT8 rsp_code,
                                                                const tMCA_CHNL_CFG *p_cfg) {
  F().mca_rsps.push_back({true, mcl, dep, mdl_id, 0, rsp_code, p_cfg != nullptr});
  return MCA_SUCCESS;
}

BOOLEAN __wrap__Z21L2CA_GetCurrentConfigtPP15tL2CAP_CFG_INFOPhS1_S2_(
    UINT16 lcid, tL2CAP_CFG_INFO **pp_our, tL2CAP_CH_CFG_BITS *p_our_bits,
    tL2CAP_CFG_INFO **pp_peer, tL2CAP_CH_CFG_BITS *p_peer_bits) {
  auto it = F().live.find(lcid);
  if (it == F().live.end())
    return FALSE;
  *pp_our = &it->second.ours;
  *p_our_bits = it->second.our_bits;
  *pp_peer = &it->second.peers;
  *p_peer_bits = it->second.peer_bits;
  return TRUE;
}

UINT16 __wrap__Z13L2CA_RegistertP16tL2CAP_APPL_INFO(UINT16 psm, tL2CAP_APPL_INFO *p_info) {
  if (psm == 1)
    F().sdp_reg = *p_info;
  return psm;
}

UINT16 __wrap__Z15L2CA_ConnectReqtPh(UINT16 psm, UINT8 *) {
  return F().next_cid++;
}

BOOLEAN __wrap__Z15L2CA_ConnectRspPhhttt(UINT8 *, UINT8, UINT16, UINT16, UINT16) {
  return TRUE;
}

BOOLEAN __wrap__Z14L2CA_ConfigReqtP15tL2CAP_CFG_INFO(UINT16, tL2CAP_CFG_INFO *) {
  return TRUE;
}

BOOLEAN __wrap__Z14L2CA_ConfigRsptP15tL2CAP_CFG_INFO(UINT16, tL2CAP_CFG_INFO *) {
  return TRUE;
}

UINT8 __wrap__Z14L2CA_DataWritetP6BT_HDR(UINT16 cid, BT_HDR *p_buf) {
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  F().sent.push_back({cid, hlfake::Bytes(p, p + p_buf->len)});
  GKI_freebuf(p_buf);
  return L2CAP_DW_SUCCESS;
}

BOOLEAN __wrap__Z18L2CA_DisconnectReqt(UINT16 cid) {
  F().disconnect_reqs.push_back(cid);
  return TRUE;
}

BOOLEAN __wrap__Z18L2CA_DisconnectRspt(UINT16) {
  return TRUE;
}

BOOLEAN __wrap__Z20BTM_SetSecurityLevelhPKchttjj(BOOLEAN, const char *, UINT8, UINT16, UINT16,
                                                 UINT32, UINT32) {
  return TRUE;
}

void __wrap__Z15btu_start_timerP14TIMER_LIST_ENTtj(TIMER_LIST_ENT *, UINT16, UINT32) {}

void __wrap__Z14btu_stop_timerP14TIMER_LIST_ENT(TIMER_LIST_ENT *) {}

void __wrap__Z16bta_sys_add_uuidt(UINT16 uuid16) {
  F().added_uuids.push_back(uuid16);
}

void __wrap__Z11utl_freebufPPv(void **p) {
  if (*p != nullptr) {
    GKI_freebuf(*p);
    *p = nullptr;
  }
}

/* Messages to the module go to the stack task's application mailbox, read by the test. */
void __wrap__Z15bta_sys_sendmsgPv(void *p_msg) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_2, p_msg);
}

}  // extern "C"

/* Recording call-outs. */
BOOLEAN bta_hl_co_get_num_of_mdep(UINT8, UINT8 *) {
  return FALSE;
}
BOOLEAN bta_hl_co_advrtise_source_sdp(UINT8) {
  return FALSE;
}
BOOLEAN bta_hl_co_get_mdep_config(UINT8, UINT8, UINT8, tBTA_HL_MDEP_ID, tBTA_HL_MDEP_CFG *) {
  return FALSE;
}
BOOLEAN bta_hl_co_get_echo_config(UINT8, tBTA_HL_ECHO_CFG *) {
  return FALSE;
}
void bta_hl_co_save_mdl(UINT8 app_id, UINT8 item_idx, tBTA_HL_MDL_CFG *p_mdl_cfg) {
  F().saved.push_back({item_idx, *p_mdl_cfg});
  F().save_app_ids.push_back(app_id);
}
void bta_hl_co_delete_mdl(UINT8 app_id, UINT8 item_idx) {
  F().deleted.push_back(item_idx);
  F().delete_app_ids.push_back(app_id);
}
BOOLEAN bta_hl_co_load_mdl_config(UINT8, UINT8, tBTA_HL_MDL_CFG *) {
  return FALSE;
}
void bta_hl_co_get_tx_data(UINT8, tBTA_HL_MDL_HANDLE, UINT16, UINT8 *, UINT16) {}
void bta_hl_co_put_rx_data(UINT8, tBTA_HL_MDL_HANDLE, UINT16, UINT8 *, UINT16) {}
void bta_hl_co_get_echo_data(UINT8, tBTA_HL_MCL_HANDLE, UINT16, UINT8 *, UINT16) {}
void bta_hl_co_put_echo_data(UINT8, tBTA_HL_MCL_HANDLE, UINT16, UINT8 *, UINT16) {}
