/* The user's functions on control channels: connect and disconnect, this side's requests
 * (create, reconnect, abort, delete) and the answers to the peer's create and reconnect. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/mcap/mca_int.h"

tMCA_RESULT MCA_ConnectReq(tMCA_HANDLE handle, BD_ADDR bd_addr, UINT16 ctrl_psm, UINT16 sec_mask) {
  MCA_TRACE_API("MCA_ConnectReq: %d psm:0x%x", handle, ctrl_psm);
  if (mca_ccb_by_bd(handle, bd_addr) != NULL) {
    MCA_TRACE_ERROR("control channel already exists");
    return MCA_BUSY;
  }
  tMCA_CCB *p_ccb = mca_ccb_alloc(handle, bd_addr);
  if (p_ccb == NULL)
    return MCA_BAD_HANDLE;
  p_ccb->ctrl_vpsm = L2CA_Register(ctrl_psm, (tL2CAP_APPL_INFO *)&mca_l2c_int_appl);
  if (p_ccb->ctrl_vpsm != 0) {
    BTM_SetSecurityLevel(TRUE, "", MCA_SEC_SERVICE_CTRL, sec_mask, p_ccb->ctrl_vpsm,
                         MCA_SEC_MX_PROTO, 0);
    p_ccb->lcid = mca_l2c_open_req(bd_addr, p_ccb->ctrl_vpsm, NULL);
    if (p_ccb->lcid != 0) {
      tMCA_TC_TBL *p_tbl = mca_tc_tbl_calloc(p_ccb);
      if (p_tbl != NULL) {
        p_tbl->state = MCA_TC_ST_CONN;
        p_ccb->sec_mask = sec_mask;
        return MCA_SUCCESS;
      }
    }
  }
  mca_ccb_dealloc(p_ccb, NULL);
  return MCA_NO_RESOURCES;
}

tMCA_RESULT MCA_DisconnectReq(tMCA_CL mcl) {
  MCA_TRACE_API("MCA_DisconnectReq: %d ", mcl);
  tMCA_CCB *p_ccb = mca_ccb_by_hdl(mcl);
  if (p_ccb == NULL)
    return MCA_BAD_HANDLE;
  mca_ccb_event(p_ccb, MCA_CCB_API_DISCONNECT_EVT, NULL);
  return MCA_SUCCESS;
}

/* This side sends no request while one of its own is outstanding (a second would be
 * dropped), while the peer's request waits for the user's answer (accepting it takes the
 * control channel's one request slot and the answer to ours would be lost), or while the
 * channel is congested. */
static BOOLEAN mca_ccb_req_busy(const tMCA_CCB *p_ccb) {
  return p_ccb->p_tx_req != NULL || p_ccb->p_rx_msg != NULL || p_ccb->cong;
}

/* Create and reconnect share their checks and the request they send; the data channel is
 * allocated here and opened once the peer agrees. */
static tMCA_RESULT mca_create_or_reconnect(tMCA_CL mcl, tMCA_DEP dep, UINT16 data_psm,
                                           UINT16 mdl_id, UINT8 peer_dep_id, UINT8 cfg,
                                           const tMCA_CHNL_CFG *p_chnl_cfg, UINT8 op_code) {
  tMCA_CCB *p_ccb = mca_ccb_by_hdl(mcl);
  if (p_ccb == NULL)
    return MCA_BAD_HANDLE;
  if (mca_ccb_req_busy(p_ccb)) {
    MCA_TRACE_ERROR("pending req");
    return MCA_BUSY;
  }
  if (op_code == MCA_OP_MDL_CREATE_REQ) {
    if (peer_dep_id > MCA_MAX_PEER_DEP_ID || !MCA_IS_VALID_MDL_ID(mdl_id)) {
      MCA_TRACE_ERROR("bad peer dep id:%d or bad mdl id: %d ", peer_dep_id, mdl_id);
      return MCA_BAD_PARAMS;
    }
  } else if (!MCA_IS_VALID_MDL_ID(mdl_id)) {
    MCA_TRACE_ERROR("bad mdl id: %d ", mdl_id);
    return MCA_BAD_PARAMS;
  }
  if (mca_ccb_uses_mdl_id(p_ccb, mdl_id)) {
    MCA_TRACE_ERROR("mdl id: %d is used in the control link", mdl_id);
    return MCA_BAD_MDL_ID;
  }
  tMCA_DCB *p_dcb = mca_dcb_alloc(p_ccb, dep);
  if (p_dcb == NULL)
    return MCA_NO_RESOURCES;
  p_dcb->p_chnl_cfg = p_chnl_cfg;
  p_dcb->mdl_id = mdl_id;
  tMCA_CCB_MSG *p_msg = mca_ccb_msg_alloc();
  if (p_msg == NULL) {
    mca_dcb_dealloc(p_dcb, NULL);
    return MCA_NO_RESOURCES;
  }
  if (p_ccb->data_vpsm == 0)
    p_ccb->data_vpsm = L2CA_Register(data_psm, (tL2CAP_APPL_INFO *)&mca_l2c_int_appl);
  if (p_ccb->data_vpsm == 0) {
    GKI_freebuf(p_msg);
    mca_dcb_dealloc(p_dcb, NULL);
    return MCA_NO_RESOURCES;
  }
  p_msg->hdr.event = MCA_CCB_API_REQ_EVT;
  p_msg->op_code = op_code;
  p_msg->mdl_id = mdl_id;
  p_msg->param = cfg;
  p_msg->mdep_id = peer_dep_id;
  p_msg->dcb_idx = mca_dcb_to_hdl(p_dcb);
  mca_ccb_event(p_ccb, MCA_CCB_API_REQ_EVT, (tMCA_CCB_EVT *)p_msg);
  return MCA_SUCCESS;
}

tMCA_RESULT MCA_CreateMdl(tMCA_CL mcl, tMCA_DEP dep, UINT16 data_psm, UINT16 mdl_id,
                          UINT8 peer_dep_id, UINT8 cfg, const tMCA_CHNL_CFG *p_chnl_cfg) {
  MCA_TRACE_API("MCA_CreateMdl: %d dep=%d mdl_id=%d peer_dep_id=%d", mcl, dep, mdl_id,
                peer_dep_id);
  return mca_create_or_reconnect(mcl, dep, data_psm, mdl_id, peer_dep_id, cfg, p_chnl_cfg,
                                 MCA_OP_MDL_CREATE_REQ);
}

tMCA_RESULT MCA_ReconnectMdl(tMCA_CL mcl, tMCA_DEP dep, UINT16 data_psm, UINT16 mdl_id,
                             const tMCA_CHNL_CFG *p_chnl_cfg) {
  MCA_TRACE_API("MCA_ReconnectMdl: %d ", mcl);
  return mca_create_or_reconnect(mcl, dep, data_psm, mdl_id, 0, 0, p_chnl_cfg,
                                 MCA_OP_MDL_RECONNECT_REQ);
}

/* The answer to the peer's create or reconnect request; a success takes the data channel the
 * peer will open. Without one the peer hears that the endpoint is busy. */
static tMCA_RESULT mca_answer_peer(tMCA_CCB *p_ccb, tMCA_DEP dep, UINT16 mdl_id, UINT8 cfg,
                                   UINT8 rsp_code, const tMCA_CHNL_CFG *p_chnl_cfg,
                                   UINT8 rsp_op) {
  tMCA_RESULT result = MCA_SUCCESS;
  tMCA_DL dcb_idx = 0;
  if (rsp_code == MCA_RSP_SUCCESS) {
    tMCA_DCB *p_dcb = mca_dcb_alloc(p_ccb, dep);
    if (p_dcb == NULL) {
      MCA_TRACE_ERROR("Out of MDL for this MDEP");
      rsp_code = MCA_RSP_MDEP_BUSY;
      result = MCA_NO_RESOURCES;
    } else {
      p_dcb->p_chnl_cfg = p_chnl_cfg;
      p_dcb->mdl_id = mdl_id;
      dcb_idx = mca_dcb_to_hdl(p_dcb);
    }
  }
  tMCA_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.api.hdr.event = MCA_CCB_API_RSP_EVT;
  evt.api.op_code = rsp_op;
  evt.api.rsp_code = rsp_code;
  evt.api.mdl_id = mdl_id;
  evt.api.param = cfg;
  evt.api.dcb_idx = dcb_idx;
  mca_ccb_event(p_ccb, MCA_CCB_API_RSP_EVT, &evt);
  return result;
}

/* The checks both answers share: the control channel, and the peer's request waiting for this
 * answer (for a create, to the endpoint named). A congested channel takes the answer all the
 * same, behind what L2CAP holds, as it takes MCAP's own answers: the user gives no second one,
 * and the peer's request would stay held for good. */
static tMCA_RESULT mca_check_answer(tMCA_CL mcl, UINT8 req_op, tMCA_DEP dep, UINT16 mdl_id,
                                    tMCA_CCB **pp_ccb) {
  tMCA_CCB *p_ccb = mca_ccb_by_hdl(mcl);
  if (p_ccb == NULL)
    return MCA_BAD_HANDLE;
  tMCA_CCB_MSG *p_rx = p_ccb->p_rx_msg;
  if (p_rx == NULL || p_rx->op_code != req_op || p_rx->mdl_id != mdl_id ||
      (req_op == MCA_OP_MDL_CREATE_REQ && p_rx->mdep_id != dep)) {
    if (req_op == MCA_OP_MDL_CREATE_REQ)
      MCA_TRACE_ERROR("The given MCL is not expecting a MCA_CreateMdlRsp with the given parameters");
    else
      MCA_TRACE_ERROR(
          "The given MCL is not expecting a MCA_ReconnectMdlRsp with the given parameters");
    return MCA_BAD_PARAMS;
  }
  *pp_ccb = p_ccb;
  return MCA_SUCCESS;
}

tMCA_RESULT MCA_CreateMdlRsp(tMCA_CL mcl, tMCA_DEP dep, UINT16 mdl_id, UINT8 cfg, UINT8 rsp_code,
                             const tMCA_CHNL_CFG *p_chnl_cfg) {
  MCA_TRACE_API("MCA_CreateMdlRsp: %d dep=%d mdl_id=%d cfg=%d rsp_code=%d", mcl, dep, mdl_id, cfg,
                rsp_code);
  tMCA_CCB *p_ccb = NULL;
  tMCA_RESULT result = mca_check_answer(mcl, MCA_OP_MDL_CREATE_REQ, dep, mdl_id, &p_ccb);
  if (result != MCA_SUCCESS)
    return result;
  return mca_answer_peer(p_ccb, dep, mdl_id, cfg, rsp_code, p_chnl_cfg, MCA_OP_MDL_CREATE_RSP);
}

tMCA_RESULT MCA_ReconnectMdlRsp(tMCA_CL mcl, tMCA_DEP dep, UINT16 mdl_id, UINT8 rsp_code,
                                const tMCA_CHNL_CFG *p_chnl_cfg) {
  MCA_TRACE_API("MCA_ReconnectMdlRsp: %d ", mcl);
  tMCA_CCB *p_ccb = NULL;
  tMCA_RESULT result = mca_check_answer(mcl, MCA_OP_MDL_RECONNECT_REQ, dep, mdl_id, &p_ccb);
  if (result != MCA_SUCCESS)
    return result;
  return mca_answer_peer(p_ccb, dep, mdl_id, 0, rsp_code, p_chnl_cfg, MCA_OP_MDL_RECONNECT_RSP);
}

/* An abort or delete request of the user, handed to the control channel. */
static tMCA_RESULT mca_send_api_req(tMCA_CCB *p_ccb, UINT8 op_code, UINT16 mdl_id) {
  tMCA_CCB_MSG *p_msg = mca_ccb_msg_alloc();
  if (p_msg == NULL)
    return MCA_NO_RESOURCES;
  p_msg->hdr.event = MCA_CCB_API_REQ_EVT;
  p_msg->op_code = op_code;
  p_msg->mdl_id = mdl_id;
  mca_ccb_event(p_ccb, MCA_CCB_API_REQ_EVT, (tMCA_CCB_EVT *)p_msg);
  return MCA_SUCCESS;
}

tMCA_RESULT MCA_Abort(tMCA_CL mcl) {
  MCA_TRACE_API("MCA_Abort: %d", mcl);
  tMCA_CCB *p_ccb = mca_ccb_by_hdl(mcl);
  if (p_ccb == NULL)
    return MCA_BAD_HANDLE;
  if (p_ccb->p_tx_req == NULL || p_ccb->status != MCA_CCB_STAT_PENDING ||
      mca_dcb_by_hdl(p_ccb->p_tx_req->dcb_idx) == NULL) {
    MCA_TRACE_ERROR("The given MCL is not expecting this API:%d", p_ccb->status);
    return MCA_NO_RESOURCES;
  }
  if (p_ccb->cong) {
    MCA_TRACE_ERROR("congested");
    return MCA_BUSY;
  }
  return mca_send_api_req(p_ccb, MCA_OP_MDL_ABORT_REQ, 0);
}

tMCA_RESULT MCA_Delete(tMCA_CL mcl, UINT16 mdl_id) {
  MCA_TRACE_API("MCA_Delete: %d ", mcl);
  tMCA_CCB *p_ccb = mca_ccb_by_hdl(mcl);
  if (p_ccb == NULL)
    return MCA_BAD_HANDLE;
  if (p_ccb->cong) {
    MCA_TRACE_ERROR("congested");
    return MCA_BUSY;
  }
  if (!MCA_IS_VALID_MDL_ID(mdl_id) && mdl_id != MCA_ALL_MDL_ID) {
    MCA_TRACE_ERROR("bad mdl id: %d ", mdl_id);
    return MCA_BAD_PARAMS;
  }
  if (mca_ccb_req_busy(p_ccb)) {
    MCA_TRACE_ERROR("pending req");
    return MCA_BUSY;
  }
  return mca_send_api_req(p_ccb, MCA_OP_MDL_DELETE_REQ, mdl_id);
}
