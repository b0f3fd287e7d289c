/* RFCOMM on L2CAP: the callbacks registered for PSM 3, the connection collision rule and the
 * dispatch of received frames to the multiplexer and the ports. */
#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "stack/rfcomm/rfc_int.h"

static void RFCOMM_ConnectInd(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  tRFC_MCB *p_mcb = rfc_alloc_multiplexer_channel(bd_addr, FALSE);

  if (p_mcb != NULL && p_mcb->state == RFC_MX_STATE_IDLE) {
    p_mcb->lcid = lcid;
    rfc_save_lcid_mcb(p_mcb, lcid);
    rfc_mx_sm_execute(p_mcb, RFC_MX_EV_CONN_IND, &id);
    return;
  }
  if (p_mcb != NULL && p_mcb->is_initiator && p_mcb->state == RFC_MX_STATE_WAIT_CONN_CNF &&
      p_mcb->pending_lcid == 0) {
    /* Both sides connected at once: hold the peer's channel until ours is decided. */
    p_mcb->pending_lcid = lcid;
    p_mcb->pending_id = id;
    RFCOMM_TRACE_DEBUG(
        "RFCOMM_ConnectInd start timer for collision, initiator's LCID(0x%x), acceptor's "
        "LCID(0x%x)",
        p_mcb->lcid, lcid);
    rfc_timer_start(p_mcb, (UINT16)(GKI_get_tick_count() % 10 + 2));
    return;
  }
  L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
  if (p_mcb == NULL)
    rfc_save_lcid_mcb(NULL, lcid);
}

static void RFCOMM_ConnectCnf(UINT16 lcid, UINT16 result) {
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == NULL) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConnectCnf LCID:0x%x", lcid);
    return;
  }
  if (p_mcb->pending_lcid != 0) {
    if (result != L2CAP_CONN_OK) {
      RFCOMM_TRACE_DEBUG("RFCOMM_ConnectCnf retry as acceptor on pending LCID(0x%x)",
                         p_mcb->pending_lcid);
      rfc_mx_retry_as_acceptor(p_mcb);
      return;
    }
    RFCOMM_TRACE_DEBUG("RFCOMM_ConnectCnf peer gave up pending LCID(0x%x)", p_mcb->pending_lcid);
    L2CA_ConnectRsp(p_mcb->bd_addr, p_mcb->pending_id, p_mcb->pending_lcid, L2CAP_CONN_NO_RESOURCES,
                    0);
    p_mcb->pending_lcid = 0;
  }
  p_mcb->lcid = lcid;
  rfc_mx_sm_execute(p_mcb, RFC_MX_EV_CONN_CNF, &result);
}

static void RFCOMM_ConfigInd(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == NULL) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConfigInd LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EV_CONF_IND, p_cfg);
}

static void RFCOMM_ConfigCnf(UINT16 lcid, tL2CAP_CFG_INFO *p_cfg) {
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == NULL) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConfigCnf no MCB LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EV_CONF_CNF, p_cfg);
}

static void RFCOMM_DisconnectInd(UINT16 lcid, BOOLEAN is_conf_needed) {
  if (is_conf_needed)
    L2CA_DisconnectRsp(lcid);
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == NULL) {
    RFCOMM_TRACE_WARNING("RFCOMM_DisconnectInd LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EV_DISC_IND, NULL);
}

static void RFCOMM_QoSViolationInd(BD_ADDR bd_addr) {}

static void RFCOMM_CongestionStatusInd(UINT16 lcid, BOOLEAN is_congested) {
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == NULL) {
    RFCOMM_TRACE_ERROR("RFCOMM_CongestionStatusInd dropped LCID:0x%x", lcid);
    return;
  }
  rfc_process_l2cap_congestion(p_mcb, is_congested);
}

static void RFCOMM_BufDataInd(UINT16 lcid, BT_HDR *p_buf) {
  tRFC_MCB *p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == NULL) {
    RFCOMM_TRACE_WARNING("RFCOMM_BufDataInd LCID:0x%x", lcid);
    GKI_freebuf(p_buf);
    return;
  }
  DispRFCOMMFrame(p_buf, TRUE);

  MX_FRAME *f = &rfc_cb.rfc.rx_frame;
  UINT8 event = rfc_parse_data(p_mcb, f, p_buf);
  if (event == RFC_EV_BAD_FRAME) {
    GKI_freebuf(p_buf);
    return;
  }

  if (f->dlci == 0) {
    /* Multiplexer messages count only once the multiplexer is up (and while it goes down,
     * where a PN is refused); before, the state machine has the frame. */
    if (event == RFC_EV_UIH &&
        (p_mcb->state == RFC_MX_STATE_CONNECTED || p_mcb->state == RFC_MX_STATE_DISC_WAIT_UA)) {
      rfc_process_mx_message(p_mcb, p_buf);
    } else {
      GKI_freebuf(p_buf);
      rfc_mx_sm_execute(p_mcb, event, NULL);
    }
    return;
  }

  if (event == RFC_EV_SABME) {
    GKI_freebuf(p_buf);
    if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
      RFCOMM_TRACE_ERROR("Received SAMBE DLCI=%d in invalid state=%d", f->dlci, p_mcb->state);
      rfc_send_dm(p_mcb, f->dlci, TRUE);
      return;
    }
    tPORT *p_port = port_find_mcb_dlci_port(p_mcb, f->dlci);
    if (p_port == NULL) {
      p_port = port_bind_listening_port(p_mcb, f->dlci);
      /* Without a PN on a credit-flow session the peer granted no credits: nothing is sent
       * until it does (ours go out once the DLC is open). */
      if (p_port != NULL && p_mcb->flow == RFC_FLOW_CREDIT)
        p_port->tx.peer_fc = TRUE;
    }
    if (p_port == NULL) {
      rfc_send_dm(p_mcb, f->dlci, TRUE);
      return;
    }
    /* A DLC opened without a PN runs on the default parameters: a session whose flow control
     * no PN has chosen yet keeps the modem-status flow from now on. */
    if (p_mcb->flow == RFC_FLOW_UNDECIDED)
      p_mcb->flow = RFC_FLOW_TS0710;
    rfc_port_sm_execute(p_port, RFC_EV_SABME, NULL);
    return;
  }

  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, f->dlci);
  if (p_port == NULL) {
    GKI_freebuf(p_buf);
    if (RFCOMM_IS_PEER_CMD(p_mcb, f->cr))
      rfc_send_dm(p_mcb, f->dlci, f->pf);
    return;
  }
  if (event == RFC_EV_UIH) {
    UINT8 credit = f->credit;
    if (p_buf->len > 0)
      rfc_port_sm_execute(p_port, event, p_buf);
    else
      GKI_freebuf(p_buf);
    /* The port may have been released by what the data caused. */
    if (credit != 0 && p_port->in_use && p_port->rfc.p_mcb == p_mcb)
      rfc_inc_credit(p_port, credit);
    return;
  }
  GKI_freebuf(p_buf);
  rfc_port_sm_execute(p_port, event, NULL);
}

void rfcomm_l2cap_if_init(void) {
  tL2CAP_APPL_INFO *p = &rfc_cb.rfc.reg_info;
  p->pL2CA_ConnectInd_Cb = RFCOMM_ConnectInd;
  p->pL2CA_ConnectCfm_Cb = RFCOMM_ConnectCnf;
  p->pL2CA_ConnectPnd_Cb = NULL;
  p->pL2CA_ConfigInd_Cb = RFCOMM_ConfigInd;
  p->pL2CA_ConfigCfm_Cb = RFCOMM_ConfigCnf;
  p->pL2CA_DisconnectInd_Cb = RFCOMM_DisconnectInd;
  p->pL2CA_DisconnectCfm_Cb = NULL;
  p->pL2CA_QoSViolationInd_Cb = RFCOMM_QoSViolationInd;
  p->pL2CA_DataInd_Cb = RFCOMM_BufDataInd;
  p->pL2CA_CongestionStatus_Cb = RFCOMM_CongestionStatusInd;
  p->pL2CA_TxComplete_Cb = NULL;
  L2CA_Register(BT_PSM_RFCOMM, p);
}
