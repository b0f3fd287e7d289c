/* The control channel: its state machine, the sending of this side's requests and responses,
 * the handling of the peer's requests and responses, and congestion, time-out and release.
 * Each side has at most one request outstanding (p_tx_req for ours, p_rx_msg for the peer's
 * until the user answers it). */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/mcap/mca_int.h"

/* Lengths of the messages of op codes 0 to 8, op code included. */
const UINT8 mca_std_msg_len[MCA_MAX_STD_OP_CODE + 1] = {4, 5, 5, 3, 4, 3, 4, 3, 4};

enum {
  MCA_CCB_FREE_MSG,
  MCA_CCB_SND_REQ,
  MCA_CCB_SND_RSP,
  MCA_CCB_DO_DISCONN,
  MCA_CCB_CONG,
  MCA_CCB_HDL_REQ,
  MCA_CCB_HDL_RSP,
  MCA_CCB_LL_OPEN,
  MCA_CCB_DL_OPEN,
  MCA_CCB_DEALLOC,
  MCA_CCB_RSP_TOUT,
  MCA_CCB_IGNORE
};

static void mca_ccb_free_msg(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
static void mca_ccb_snd_rsp(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
static void mca_ccb_do_disconn(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
static void mca_ccb_cong(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
static void mca_ccb_hdl_req(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
static void mca_ccb_hdl_rsp(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
static void mca_ccb_ll_open(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
static void mca_ccb_dl_open(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
static void mca_ccb_rsp_tout(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
static BOOLEAN mca_ccb_tx_req_unsent(const tMCA_CCB *p_ccb);
static void mca_ccb_send_tx_req(tMCA_CCB *p_ccb);

typedef void (*tMCA_CCB_ACTION)(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data);
static const tMCA_CCB_ACTION mca_ccb_action[] = {
    mca_ccb_free_msg, mca_ccb_snd_req, mca_ccb_snd_rsp,  mca_ccb_do_disconn,
    mca_ccb_cong,     mca_ccb_hdl_req, mca_ccb_hdl_rsp,  mca_ccb_ll_open,
    mca_ccb_dl_open,  mca_ccb_dealloc, mca_ccb_rsp_tout,
};

/* {action, next state} per event, one table per state from OPENING on. */
static const UINT8 mca_ccb_st_opening[][2] = {
    {MCA_CCB_IGNORE, MCA_CCB_OPENING_ST},   {MCA_CCB_DO_DISCONN, MCA_CCB_CLOSING_ST},
    {MCA_CCB_FREE_MSG, MCA_CCB_OPENING_ST}, {MCA_CCB_IGNORE, MCA_CCB_OPENING_ST},
    {MCA_CCB_FREE_MSG, MCA_CCB_OPENING_ST}, {MCA_CCB_FREE_MSG, MCA_CCB_OPENING_ST},
    {MCA_CCB_IGNORE, MCA_CCB_OPENING_ST},   {MCA_CCB_LL_OPEN, MCA_CCB_OPEN_ST},
    {MCA_CCB_DEALLOC, MCA_CCB_NULL_ST},     {MCA_CCB_CONG, MCA_CCB_OPENING_ST},
    {MCA_CCB_IGNORE, MCA_CCB_OPENING_ST},
};
static const UINT8 mca_ccb_st_open[][2] = {
    {MCA_CCB_IGNORE, MCA_CCB_OPEN_ST},   {MCA_CCB_DO_DISCONN, MCA_CCB_CLOSING_ST},
    {MCA_CCB_SND_REQ, MCA_CCB_OPEN_ST},  {MCA_CCB_SND_RSP, MCA_CCB_OPEN_ST},
    {MCA_CCB_HDL_REQ, MCA_CCB_OPEN_ST},  {MCA_CCB_HDL_RSP, MCA_CCB_OPEN_ST},
    {MCA_CCB_DL_OPEN, MCA_CCB_OPEN_ST},  {MCA_CCB_IGNORE, MCA_CCB_OPEN_ST},
    {MCA_CCB_DEALLOC, MCA_CCB_NULL_ST},  {MCA_CCB_CONG, MCA_CCB_OPEN_ST},
    {MCA_CCB_RSP_TOUT, MCA_CCB_OPEN_ST},
};
static const UINT8 mca_ccb_st_closing[][2] = {
    {MCA_CCB_IGNORE, MCA_CCB_CLOSING_ST},   {MCA_CCB_IGNORE, MCA_CCB_CLOSING_ST},
    {MCA_CCB_FREE_MSG, MCA_CCB_CLOSING_ST}, {MCA_CCB_IGNORE, MCA_CCB_CLOSING_ST},
    {MCA_CCB_FREE_MSG, MCA_CCB_CLOSING_ST}, {MCA_CCB_FREE_MSG, MCA_CCB_CLOSING_ST},
    {MCA_CCB_IGNORE, MCA_CCB_CLOSING_ST},   {MCA_CCB_IGNORE, MCA_CCB_CLOSING_ST},
    {MCA_CCB_DEALLOC, MCA_CCB_NULL_ST},     {MCA_CCB_IGNORE, MCA_CCB_CLOSING_ST},
    {MCA_CCB_IGNORE, MCA_CCB_CLOSING_ST},
};
static const UINT8 (*const mca_ccb_st_tbl[])[2] = {mca_ccb_st_opening, mca_ccb_st_open,
                                                   mca_ccb_st_closing};

void mca_ccb_event(tMCA_CCB *p_ccb, UINT8 event, tMCA_CCB_EVT *p_data) {
  if (p_ccb == NULL || p_ccb->state == MCA_CCB_NULL_ST || event > MCA_CCB_RSP_TOUT_EVT)
    return;
  MCA_TRACE_EVENT("CCB ccb=%d event=%d state=%d", mca_ccb_to_hdl(p_ccb), event, p_ccb->state);
  const UINT8 *row = mca_ccb_st_tbl[p_ccb->state - 1][event];
  p_ccb->state = row[1];
  if (row[0] != MCA_CCB_IGNORE)
    mca_ccb_action[row[0]](p_ccb, p_data);
}

/* ---- sending ---- */

tMCA_CCB_MSG *mca_ccb_msg_alloc(void) {
  tMCA_CCB_MSG *p_msg = (tMCA_CCB_MSG *)GKI_getbuf(sizeof(tMCA_CCB_MSG));
  if (p_msg != NULL)
    memset(p_msg, 0, sizeof(*p_msg));
  return p_msg;
}

static BT_HDR *mca_ccb_pkt_alloc(void) {
  BT_HDR *p_pkt = (BT_HDR *)GKI_getbuf(MCA_CTRL_BUF_SIZE);
  if (p_pkt != NULL) {
    p_pkt->offset = MCA_CTRL_OFFSET;
    p_pkt->len = 0;
    p_pkt->layer_specific = 0;
    p_pkt->event = 0;
  }
  return p_pkt;
}

void mca_ccb_write(tMCA_CCB *p_ccb, BT_HDR *p_pkt) {
  p_pkt->layer_specific = MCA_CTRL_TCID;
  DispMca(p_pkt, FALSE);
  L2CA_DataWrite(p_ccb->lcid, p_pkt);
}

/* Sends the answer the control channel owes; FALSE while no buffer carries it. */
static BOOLEAN mca_ccb_send_owed(tMCA_CCB *p_ccb) {
  if (p_ccb->rsp_owed_len == 0)
    return TRUE;
  BT_HDR *p_pkt = mca_ccb_pkt_alloc();
  if (p_pkt == NULL)
    return FALSE;
  memcpy((UINT8 *)(p_pkt + 1) + p_pkt->offset, p_ccb->rsp_owed, p_ccb->rsp_owed_len);
  p_pkt->len = p_ccb->rsp_owed_len;
  p_ccb->rsp_owed_len = 0;
  mca_ccb_write(p_ccb, p_pkt);
  return TRUE;
}

/* Sends an answer to the peer's request, after one still owed. Without a buffer the channel
 * owes it: the peer waits for it, and nobody would ask again. The peer has one request at a
 * time on the channel, so one answer is owed at most; a peer that asks again without waiting
 * for the answer has the owed one replaced. */
static void mca_ccb_send_answer(tMCA_CCB *p_ccb, const UINT8 *p_rsp, UINT8 len) {
  if (!mca_ccb_send_owed(p_ccb))
    MCA_TRACE_WARNING("mca: answer owed on ccb %d replaced", mca_ccb_to_hdl(p_ccb));
  BT_HDR *p_pkt = p_ccb->rsp_owed_len == 0 ? mca_ccb_pkt_alloc() : NULL;
  if (p_pkt == NULL) {
    memcpy(p_ccb->rsp_owed, p_rsp, len);
    p_ccb->rsp_owed_len = len;
    btu_pend_retry();
    return;
  }
  memcpy((UINT8 *)(p_pkt + 1) + p_pkt->offset, p_rsp, len);
  p_pkt->len = len;
  mca_ccb_write(p_ccb, p_pkt);
}

/* Also sends a request of ours that found no buffer, once the channel is not congested. */
void mca_settle(void) {
  for (tMCA_CCB &ccb : mca_cb.ccb) {
    if (ccb.rsp_owed_len != 0) {
      if (ccb.state != MCA_CCB_OPEN_ST)
        ccb.rsp_owed_len = 0; /* the channel is closing: nobody reads it any more */
      else if (!mca_ccb_send_owed(&ccb))
        btu_pend_retry();
    }
    if (ccb.state == MCA_CCB_OPEN_ST && !ccb.cong && mca_ccb_tx_req_unsent(&ccb))
      mca_ccb_send_tx_req(&ccb);
  }
}

void mca_ccb_snd_short_rsp(tMCA_CCB *p_ccb, UINT8 op_code, UINT8 rsp_code, UINT16 mdl_id) {
  UINT8 rsp[MCA_RSP_LEN];
  UINT8 *p = rsp;
  UINT8_TO_STREAM(p, op_code);
  UINT8_TO_STREAM(p, rsp_code);
  UINT16_TO_BE_STREAM(p, mdl_id);
  mca_ccb_send_answer(p_ccb, rsp, MCA_RSP_LEN);
}

/* Whether p_tx_req holds a request of ours not sent yet: an agreed request (ours already
 * answered, or the peer's that the user accepted) is not one. */
static BOOLEAN mca_ccb_tx_req_unsent(const tMCA_CCB *p_ccb) {
  return p_ccb->p_tx_req != NULL && !p_ccb->p_tx_req->hdr.layer_specific &&
         p_ccb->status != MCA_CCB_STAT_PENDING;
}

/* Sends the request held in p_tx_req and starts the response timer; without a buffer the
 * request stays unsent until the settle run finds one (the user waits for its answer). */
static void mca_ccb_send_tx_req(tMCA_CCB *p_ccb) {
  tMCA_CCB_MSG *p_msg = p_ccb->p_tx_req;
  BT_HDR *p_pkt = mca_ccb_pkt_alloc();
  if (p_pkt == NULL) {
    btu_pend_retry();
    return;
  }
  UINT8 *p_start = (UINT8 *)(p_pkt + 1) + p_pkt->offset;
  UINT8 *p = p_start;
  UINT8_TO_STREAM(p, p_msg->op_code);
  UINT16_TO_BE_STREAM(p, p_msg->mdl_id);
  if (p_msg->op_code == MCA_OP_MDL_CREATE_REQ) {
    UINT8_TO_STREAM(p, p_msg->mdep_id);
    UINT8_TO_STREAM(p, p_msg->param);
  }
  p_pkt->len = (UINT16)(p - p_start);
  p_msg->hdr.layer_specific = TRUE;
  mca_ccb_write(p_ccb, p_pkt);
  p_ccb->timer_entry.param = (uintptr_t)p_ccb;
  btu_start_timer(&p_ccb->timer_entry, MCA_TIMER_TYPE, p_ccb->p_rcb->reg.rsp_tout);
}

static void mca_ccb_free_msg(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  if (p_data != NULL)
    GKI_freebuf(p_data);
}

void mca_ccb_snd_req(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  tMCA_CCB_MSG *p_msg = &p_data->api;
  MCA_TRACE_DEBUG("mca_ccb_snd_req cong=%d req=%d", p_ccb->cong, p_msg->op_code);
  if (p_ccb->status == MCA_CCB_STAT_PENDING && p_msg->op_code == MCA_OP_MDL_ABORT_REQ &&
      p_ccb->p_tx_req != NULL) {
    /* The abort replaces the agreed request whose data channel is being opened. */
    tMCA_DCB *p_dcb = mca_dcb_by_hdl(p_ccb->p_tx_req->dcb_idx);
    p_msg->mdl_id = p_dcb != NULL ? p_dcb->mdl_id : p_ccb->p_tx_req->mdl_id;
    mca_dcb_event(p_dcb, MCA_DCB_API_CLOSE_EVT, NULL);
    mca_free_buf((void **)&p_ccb->p_tx_req);
    p_ccb->status = MCA_CCB_STAT_NORM;
  } else if (p_ccb->p_tx_req != NULL) {
    MCA_TRACE_WARNING("dropping api req");
    GKI_freebuf(p_msg);
    return;
  }
  p_ccb->p_tx_req = p_msg;
  if (!p_ccb->cong)
    mca_ccb_send_tx_req(p_ccb);
}

/* The user's answer to the peer's create or reconnect request. */
static void mca_ccb_snd_rsp(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  tMCA_CCB_MSG *p_msg = &p_data->api;
  MCA_TRACE_DEBUG("mca_ccb_snd_rsp cong=%d req=%d", p_ccb->cong, p_msg->op_code);
  UINT8 rsp[MCA_RSP_LEN + 1];
  UINT8 *p = rsp;
  UINT8_TO_STREAM(p, p_msg->op_code);
  UINT8_TO_STREAM(p, p_msg->rsp_code);
  UINT16_TO_BE_STREAM(p, p_msg->mdl_id);
  if (p_msg->op_code == MCA_OP_MDL_CREATE_RSP && p_msg->rsp_code == MCA_RSP_SUCCESS)
    UINT8_TO_STREAM(p, p_msg->param);

  if ((p_msg->op_code == MCA_OP_MDL_CREATE_RSP || p_msg->op_code == MCA_OP_MDL_RECONNECT_RSP) &&
      p_msg->rsp_code == MCA_RSP_SUCCESS && p_ccb->p_rx_msg != NULL) {
    /* The peer will open the data channel: its security record names the channel. A control
     * channel the peer opened carries no level of its own, so the registration's holds. */
    UINT16 sec_mask = p_ccb->ctrl_vpsm != 0 ? p_ccb->sec_mask : p_ccb->p_rcb->reg.sec_mask;
    BTM_SetSecurityLevel(FALSE, "", MCA_SEC_SERVICE_DATA, sec_mask, p_ccb->p_rcb->reg.data_psm,
                         MCA_SEC_MX_PROTO, p_msg->dcb_idx);
    p_ccb->status = MCA_CCB_STAT_PENDING;
    mca_free_buf((void **)&p_ccb->p_tx_req);
    p_ccb->p_tx_req = p_ccb->p_rx_msg;
    p_ccb->p_tx_req->dcb_idx = p_msg->dcb_idx;
    p_ccb->p_rx_msg = NULL;
  }
  mca_free_buf((void **)&p_ccb->p_rx_msg);
  /* The answer is given (the user's request is done) even when it is owed until a buffer is
   * free. */
  mca_ccb_send_answer(p_ccb, rsp, (UINT8)(p - rsp));
}

static void mca_ccb_do_disconn(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  mca_dcb_close_by_mdl_id(p_ccb, MCA_ALL_MDL_ID);
  if (p_ccb->lcid != 0 && L2CA_DisconnectReq(p_ccb->lcid))
    return;
  /* L2CAP has nothing to close: the channel ends here. */
  tMCA_TC_TBL *p_tbl = mca_tc_tbl_by_lcid(p_ccb->lcid);
  if (p_tbl != NULL && p_tbl->tcid == MCA_CTRL_TCID) {
    p_tbl->cfg_flags = MCA_L2C_CFG_DISCN_INT;
    mca_tc_close_ind(p_tbl, 0);
  } else {
    mca_ccb_event(p_ccb, MCA_CCB_LL_CLOSE_EVT, NULL);
  }
}

static void mca_ccb_cong(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  MCA_TRACE_DEBUG("mca_ccb_cong cong=%d/%d", p_ccb->cong, p_data->llcong);
  p_ccb->cong = p_data->llcong;
  if (!p_ccb->cong && mca_ccb_tx_req_unsent(p_ccb))
    mca_ccb_send_tx_req(p_ccb);
}

/* ---- receiving ---- */

UINT8 mca_ccb_check_msg(const UINT8 *p, UINT16 len) {
  UINT8 op = p[0];
  if (op <= MCA_MAX_STD_OP_CODE) {
    if (len != mca_std_msg_len[op]) {
      MCA_TRACE_ERROR("opcode: %d required len:%d, got len:%d", op, mca_std_msg_len[op], len);
      return MCA_RSP_BAD_PARAM;
    }
    return MCA_RSP_SUCCESS;
  }
  if (op >= MCA_OP_SYNC_CAP_REQ && op <= MCA_OP_SYNC_INFO_IND) {
    MCA_TRACE_ERROR("unsupported SYNC opcode: %d len:%d", op, len);
    return MCA_RSP_NO_SUPPORT;
  }
  MCA_TRACE_ERROR("bad opcode: %d len:%d", op, len);
  return MCA_RSP_BAD_OPCODE;
}

/* Releases this side's outstanding request and the data channel a create request took, for a
 * request withdrawn before its data channel was made. The user waits for its answer: it hears
 * the request failed, as a confirmation with an unspecified error; an abort is done all the
 * same, since what it aborted was released when it was sent. */
static void mca_ccb_withdraw_tx_req(tMCA_CCB *p_ccb) {
  tMCA_CCB_MSG *p_req = p_ccb->p_tx_req;
  UINT8 rsp_op = (UINT8)(p_req->op_code + 1);
  UINT16 mdl_id = p_req->mdl_id;
  if (p_req->op_code == MCA_OP_MDL_CREATE_REQ || p_req->op_code == MCA_OP_MDL_RECONNECT_REQ) {
    tMCA_DCB *p_dcb = mca_dcb_by_hdl(p_req->dcb_idx);
    if (p_dcb != NULL && p_dcb->p_ccb == p_ccb && p_dcb->lcid == 0)
      mca_dcb_dealloc(p_dcb, NULL);
  }
  mca_free_buf((void **)&p_ccb->p_tx_req);
  tMCA_CTRL evt;
  memset(&evt, 0, sizeof(evt));
  evt.rsp.mdl_id = mdl_id;
  evt.rsp.op_code = rsp_op;
  evt.rsp.rsp_code = rsp_op == MCA_OP_MDL_ABORT_RSP ? MCA_RSP_SUCCESS : MCA_RSP_ERROR;
  mca_ccb_report_event(p_ccb, rsp_op, &evt);
}

static void mca_ccb_hdl_req(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  BT_HDR *p_buf = &p_data->hdr;
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT16 len = p_buf->len;
  UINT8 check = (UINT8)p_buf->layer_specific;
  /* Only the bytes present are read: a short request has been refused by its check. */
  UINT8 op = p[0];
  UINT16 mdl_id = len >= 3 ? (UINT16)((p[1] << 8) | p[2]) : 0;
  UINT8 mdep_id = len >= 4 ? p[3] : 0;
  UINT8 cfg = len >= 5 ? p[4] : 0;
  UINT8 rsp_op = (UINT8)(op + 1);
  MCA_TRACE_DEBUG("mca_ccb_hdl_req status:%d", p_ccb->status);
  MCA_TRACE_DEBUG("received mdl id: %d ", mdl_id);

  enum { REFUSE, ANSWER_OK, ACCEPT } outcome = REFUSE;
  UINT8 code = MCA_RSP_SUCCESS;

  if (p_ccb->status == MCA_CCB_STAT_PENDING) {
    MCA_TRACE_DEBUG("received req inpending state");
    if (op == MCA_OP_MDL_ABORT_REQ && check == MCA_RSP_SUCCESS) {
      p_ccb->status = MCA_CCB_STAT_NORM;
      if (p_ccb->p_tx_req != NULL) {
        tMCA_DCB *p_dcb = mca_dcb_by_hdl(p_ccb->p_tx_req->dcb_idx);
        if (p_dcb != NULL && p_dcb->p_ccb == p_ccb) {
          /* An L2CAP channel already asked for is not left behind. */
          if (p_dcb->lcid != 0)
            L2CA_DisconnectReq(p_dcb->lcid);
          mca_dcb_dealloc(p_dcb, NULL);
        }
        mca_free_buf((void **)&p_ccb->p_tx_req);
      }
      outcome = ANSWER_OK;
    } else {
      code = check != MCA_RSP_SUCCESS ? check : MCA_RSP_BAD_OP;
    }
  } else if (p_ccb->p_rx_msg != NULL) {
    MCA_TRACE_DEBUG("still handling prev req");
    code = check != MCA_RSP_SUCCESS ? check : MCA_RSP_NO_RESOURCE;
  } else {
    if (p_ccb->p_tx_req != NULL) {
      MCA_TRACE_DEBUG("still waiting for a response ctrl_vpsm:0x%x", p_ccb->ctrl_vpsm);
      if (p_ccb->ctrl_vpsm != 0) {
        /* Both sides asked at once: the side that opened the control channel goes first. */
        GKI_freebuf(p_buf);
        return;
      }
      if (check == MCA_RSP_SUCCESS) {
        MCA_TRACE_DEBUG("local is ACP. accept the cmd from INT");
        mca_stop_timer(p_ccb);
        mca_ccb_withdraw_tx_req(p_ccb);
      }
    }
    if (check != MCA_RSP_SUCCESS) {
      code = check;
    } else if (MCA_IS_VALID_MDL_ID(mdl_id)) {
      switch (op) {
        case MCA_OP_MDL_CREATE_REQ:
          if (!mca_is_valid_dep_id(p_ccb->p_rcb, mdep_id)) {
            MCA_TRACE_ERROR("not a valid local mdep id");
            code = MCA_RSP_BAD_MDEP;
          } else if (mca_ccb_uses_mdl_id(p_ccb, mdl_id)) {
            MCA_TRACE_DEBUG("the mdl_id is currently used in the CL(create)");
            mca_dcb_close_by_mdl_id(p_ccb, mdl_id);
            outcome = ACCEPT;
          } else if (mca_dep_free_mdl(p_ccb, mdep_id) == 0) {
            MCA_TRACE_ERROR("the mdep is currently using max_mdl");
            code = MCA_RSP_MDEP_BUSY;
          } else {
            outcome = ACCEPT;
          }
          break;
        case MCA_OP_MDL_RECONNECT_REQ:
          if (mca_ccb_uses_mdl_id(p_ccb, mdl_id)) {
            MCA_TRACE_ERROR("the mdl_id is currently used in the CL(reconn)");
            code = MCA_RSP_MDL_BUSY;
          } else {
            outcome = ACCEPT;
          }
          break;
        case MCA_OP_MDL_ABORT_REQ:
          code = MCA_RSP_BAD_OP;
          break;
        case MCA_OP_MDL_DELETE_REQ:
          mca_dcb_close_by_mdl_id(p_ccb, mdl_id);
          outcome = ANSWER_OK;
          break;
        default:
          outcome = ACCEPT;
          break;
      }
    } else if (mdl_id == MCA_ALL_MDL_ID && op == MCA_OP_MDL_DELETE_REQ) {
      mca_dcb_close_by_mdl_id(p_ccb, MCA_ALL_MDL_ID);
      outcome = ANSWER_OK;
    } else {
      code = MCA_RSP_BAD_MDL;
    }
  }

  if (outcome == ACCEPT) {
    tMCA_CCB_MSG *p_msg = mca_ccb_msg_alloc();
    if (p_msg == NULL) {
      outcome = REFUSE;
      code = MCA_RSP_NO_RESOURCE;
    } else {
      p_msg->hdr.event = MCA_CCB_MSG_REQ_EVT;
      p_msg->op_code = op;
      p_msg->mdl_id = mdl_id;
      p_msg->mdep_id = mdep_id;
      p_msg->param = cfg;
      GKI_freebuf(p_buf);
      p_ccb->p_rx_msg = p_msg;
      tMCA_CTRL evt;
      memset(&evt, 0, sizeof(evt));
      if (op == MCA_OP_MDL_CREATE_REQ) {
        evt.create_ind.mdl_id = mdl_id;
        evt.create_ind.op_code = op;
        evt.create_ind.dep_id = mdep_id;
        evt.create_ind.cfg = cfg;
      } else {
        evt.reconnect_ind.mdl_id = mdl_id;
        evt.reconnect_ind.op_code = op;
      }
      mca_ccb_report_event(p_ccb, op, &evt);
      return;
    }
  }

  if (outcome == ANSWER_OK) {
    GKI_freebuf(p_buf);
    mca_ccb_snd_short_rsp(p_ccb, rsp_op, MCA_RSP_SUCCESS, mdl_id);
    tMCA_CTRL evt;
    memset(&evt, 0, sizeof(evt));
    evt.hdr.mdl_id = mdl_id;
    evt.hdr.op_code = op;
    mca_ccb_report_event(p_ccb, op, &evt);
    return;
  }

  /* Refusal: the sync information indication is never answered; an unknown op code is
   * answered with an error response. */
  GKI_freebuf(p_buf);
  if (op == MCA_OP_SYNC_INFO_IND)
    return;
  if (code == MCA_RSP_BAD_OPCODE) {
    rsp_op = MCA_OP_ERROR_RSP;
    mdl_id = 0;
  }
  mca_ccb_snd_short_rsp(p_ccb, rsp_op, code, mdl_id);
}

static void mca_ccb_hdl_rsp(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  BT_HDR *p_buf = &p_data->hdr;
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT16 len = p_buf->len;
  tMCA_CCB_MSG *p_req = p_ccb->p_tx_req;
  /* Only a request of ours that went out and has no answer yet takes a response: once a
   * data channel is agreed (either side's request) a second answer would open it again. */
  if (p_req == NULL || !p_req->hdr.layer_specific || p_ccb->status == MCA_CCB_STAT_PENDING) {
    MCA_TRACE_WARNING("dropping received rsp (not expecting a response)");
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 op = p[0];
  /* A response shorter than a response code and an MDL id matches nothing. */
  if (len < MCA_RSP_LEN || (op != MCA_OP_ERROR_RSP && op != p_req->op_code + 1)) {
    GKI_freebuf(p_buf);
    return;
  }
  mca_stop_timer(p_ccb);
  UINT8 rsp_code = p[1];
  UINT16 mdl_id = (UINT16)((p[2] << 8) | p[3]);
  UINT8 cfg = len >= MCA_CREATE_RSP_LEN ? p[4] : 0;
  GKI_freebuf(p_buf);

  if (op == MCA_OP_MDL_CREATE_RSP || op == MCA_OP_MDL_RECONNECT_RSP) {
    tMCA_DCB *p_dcb = mca_dcb_by_hdl(p_req->dcb_idx);
    if (p_dcb != NULL && p_dcb->p_ccb == p_ccb) {
      if (rsp_code != MCA_RSP_SUCCESS) {
        mca_dcb_dealloc(p_dcb, NULL);
      } else if (mdl_id == p_dcb->mdl_id) {
        if (p_dcb->p_chnl_cfg != NULL) {
          BTM_SetSecurityLevel(TRUE, "", MCA_SEC_SERVICE_DATA, p_ccb->sec_mask, p_ccb->data_vpsm,
                               MCA_SEC_MX_PROTO, mca_dcb_to_hdl(p_dcb));
          if (mca_dcb_open_l2c(p_ccb, p_dcb))
            p_ccb->status = MCA_CCB_STAT_PENDING;
          else
            mca_dcb_dealloc(p_dcb, NULL);
        } else {
          p_ccb->status = MCA_CCB_STAT_PENDING;
        }
      } else {
        MCA_TRACE_ERROR("peer's mdl_id=%d != our mdl_id=%d", mdl_id, p_dcb->mdl_id);
        rsp_code = MCA_RSP_BAD_MDL;
        /* Abort the agreement the peer made for another MDL; the abort takes the place of the
         * request and releases its data channel. */
        p_ccb->status = MCA_CCB_STAT_PENDING;
        tMCA_CCB_MSG *p_abort = mca_ccb_msg_alloc();
        if (p_abort != NULL) {
          p_abort->hdr.event = MCA_CCB_API_REQ_EVT;
          p_abort->op_code = MCA_OP_MDL_ABORT_REQ;
          mca_ccb_event(p_ccb, MCA_CCB_API_REQ_EVT, (tMCA_CCB_EVT *)p_abort);
        } else {
          p_ccb->status = MCA_CCB_STAT_NORM;
        }
        p_dcb = mca_dcb_by_hdl(p_req == p_ccb->p_tx_req ? p_req->dcb_idx : 0);
        if (p_dcb != NULL)
          mca_dcb_dealloc(p_dcb, NULL);
      }
    }
  } else if (op == MCA_OP_ERROR_RSP && (p_req->op_code == MCA_OP_MDL_CREATE_REQ ||
                                        p_req->op_code == MCA_OP_MDL_RECONNECT_REQ)) {
    /* The request failed: the data channel it took is not kept. */
    tMCA_DCB *p_dcb = mca_dcb_by_hdl(p_req->dcb_idx);
    if (p_dcb != NULL && p_dcb->p_ccb == p_ccb && p_dcb->lcid == 0)
      mca_dcb_dealloc(p_dcb, NULL);
  }
  /* The request ends here unless its data channel is being opened (or an abort replaced it). */
  if (p_ccb->status != MCA_CCB_STAT_PENDING && p_ccb->p_tx_req == p_req)
    mca_free_buf((void **)&p_ccb->p_tx_req);

  tMCA_CTRL evt;
  memset(&evt, 0, sizeof(evt));
  if (op == MCA_OP_MDL_CREATE_RSP) {
    evt.create_cfm.mdl_id = mdl_id;
    evt.create_cfm.op_code = op;
    evt.create_cfm.rsp_code = rsp_code;
    evt.create_cfm.cfg = cfg;
  } else {
    evt.rsp.mdl_id = mdl_id;
    evt.rsp.op_code = op;
    evt.rsp.rsp_code = rsp_code;
  }
  mca_ccb_report_event(p_ccb, op, &evt);
}

/* ---- the channel's life ---- */

static void mca_ccb_ll_open(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  p_ccb->cong = FALSE;
  tMCA_CTRL evt;
  memset(&evt, 0, sizeof(evt));
  bdcpy(evt.connect_ind.bd_addr, p_ccb->peer_addr);
  evt.connect_ind.mtu = p_data->open.peer_mtu;
  mca_ccb_report_event(p_ccb, MCA_CONNECT_IND_EVT, &evt);
}

/* A data channel opened: the agreed request it was opened for is done. A request of ours sent
 * since (an abort that replaced the agreed one, whose data channel opened all the same) waits
 * for its answer under the response timer, and stays; so does a request of the peer's that
 * came since and waits for the user's answer (no request is taken while one is agreed). */
static void mca_ccb_dl_open(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  if (p_ccb->status == MCA_CCB_STAT_PENDING)
    mca_free_buf((void **)&p_ccb->p_tx_req);
  p_ccb->status = MCA_CCB_STAT_NORM;
}

static void mca_ccb_rsp_tout(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  tMCA_CTRL evt;
  memset(&evt, 0, sizeof(evt));
  mca_ccb_report_event(p_ccb, MCA_RSP_TOUT_IND_EVT, &evt);
}

void mca_ccb_dealloc(tMCA_CCB *p_ccb, tMCA_CCB_EVT *p_data) {
  MCA_TRACE_DEBUG("mca_ccb_dealloc ctrl_vpsm:0x%x", p_ccb->ctrl_vpsm);
  mca_dcb_close_by_mdl_id(p_ccb, MCA_ALL_MDL_ID);
  /* Data channels still waiting for L2CAP to close end with their control channel: once
   * their PSM leaves L2CAP no confirmation would reach them. */
  tMCA_DCB *p_dcb = mca_ccb_dcbs(p_ccb);
  for (int i = 0; i < MCA_NUM_MDLS; i++, p_dcb++) {
    if (p_dcb->state != MCA_DCB_NULL_ST) {
      tMCA_DCB_EVT close;
      memset(&close, 0, sizeof(close));
      close.close.reason = p_data != NULL ? p_data->close.reason : 0;
      close.close.param = 1;
      close.close.lcid = p_dcb->lcid;
      mca_dcb_event(p_dcb, MCA_DCB_TC_CLOSE_EVT, &close);
    }
  }
  if (p_ccb->ctrl_vpsm != 0)
    L2CA_Deregister(p_ccb->ctrl_vpsm);
  if (p_ccb->data_vpsm != 0)
    L2CA_Deregister(p_ccb->data_vpsm);
  mca_free_buf((void **)&p_ccb->p_rx_msg);
  mca_free_buf((void **)&p_ccb->p_tx_req);
  mca_stop_timer(p_ccb);
  if (p_data != NULL) {
    tMCA_CTRL evt;
    memset(&evt, 0, sizeof(evt));
    bdcpy(evt.disconnect_ind.bd_addr, p_ccb->peer_addr);
    evt.disconnect_ind.reason = p_data->close.reason;
    mca_ccb_report_event(p_ccb, MCA_DISCONNECT_IND_EVT, &evt);
  }
  mca_free_tc_tbl_by_lcid(p_ccb->lcid);
  UINT32 gen = p_ccb->gen;
  memset(p_ccb, 0, sizeof(*p_ccb));
  p_ccb->gen = gen;
}
