// The link-level fakes of the health module's unit tests: see bta_hl_fakes.h.
#include "bta_hl_fakes.h"

#include "bta/hl/bta_hl_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace hlfake {

State &F() {
  static State s;
  return s;
}

void Reset() {
  F() = State();
  sdpfake::Reset();
}

}  // namespace hlfake

using hlfake::F;

UINT16 MCA_GetL2CapChannel(tMCA_DL mdl) {
  auto it = F().lcid_of_mdl.find(mdl);
  return it == F().lcid_of_mdl.end() ? 0 : it->second;
}

tMCA_RESULT MCA_CreateMdlRsp(tMCA_CL mcl, tMCA_DEP dep, UINT16 mdl_id, UINT8 cfg, UINT8 rsp_code,
                             const tMCA_CHNL_CFG *p_cfg) {
  F().mca_rsps.push_back({false, mcl, dep, mdl_id, cfg, rsp_code, p_cfg != nullptr});
  return MCA_SUCCESS;
}

tMCA_RESULT MCA_ReconnectMdlRsp(tMCA_CL mcl, tMCA_DEP dep, UINT16 mdl_id, UINT8 rsp_code,
                                const tMCA_CHNL_CFG *p_cfg) {
  F().mca_rsps.push_back({true, mcl, dep, mdl_id, 0, rsp_code, p_cfg != nullptr});
  return MCA_SUCCESS;
}

BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, tL2CAP_CFG_INFO **pp_our, tL2CAP_CH_CFG_BITS *p_our_bits,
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

void bta_sys_add_uuid(UINT16 uuid16) {
  F().added_uuids.push_back(uuid16);
}

void utl_freebuf(void **p) {
  if (*p != nullptr) {
    GKI_freebuf(*p);
    *p = nullptr;
  }
}

/* Messages to the module go to the stack task's application mailbox, read by the test. */
void bta_sys_sendmsg(void *p_msg) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_2, p_msg);
}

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
