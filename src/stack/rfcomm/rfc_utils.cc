/* RFCOMM multiplexer helpers: block allocation, timers, the command queue, the LCID table,
 * aggregate flow control, credits and the timer entry point. */
#include "stack/btu/btu.h"
#include "stack/rfcomm/rfc_int.h"
#include "disp/hcidisp.h"

tRFC_MCB *rfc_alloc_multiplexer_channel(BD_ADDR bd_addr, BOOLEAN is_initiator) {
  for (int i = 0; i < RFC_MAX_MUX; i++) {
    tRFC_MCB *p_mcb = &rfc_cb.port.rfc_mcb[i];
    if (p_mcb->state != RFC_MX_STATE_IDLE && bdcmp(p_mcb->bd_addr, bd_addr) == 0) {
      RFCOMM_TRACE_DEBUG("rfc_alloc_multiplexer_channel:is_initiator:%d, found, state:%d",
                         is_initiator, p_mcb->state);
      /* A connected multiplexer waits on its idle timer: it is in use again. */
      if (p_mcb->state == RFC_MX_STATE_CONNECTED)
        rfc_timer_stop(p_mcb);
      return p_mcb;
    }
  }
  UINT8 j = (rfc_cb.rfc.last_mux + 1 >= RFC_MAX_MUX) ? 0 : (UINT8)(rfc_cb.rfc.last_mux + 1);
  for (int i = 0; i < RFC_MAX_MUX; i++, j = (UINT8)((j + 1) % RFC_MAX_MUX)) {
    tRFC_MCB *p_mcb = &rfc_cb.port.rfc_mcb[j];
    if (p_mcb->state == RFC_MX_STATE_IDLE) {
      memset(p_mcb, 0, sizeof(*p_mcb));
      bdcpy(p_mcb->bd_addr, bd_addr);
      GKI_init_q(&p_mcb->cmd_q);
      p_mcb->is_initiator = is_initiator;
      rfc_timer_start(p_mcb, 60);
      rfc_cb.rfc.last_mux = j;
      return p_mcb;
    }
  }
  return NULL;
}

void rfc_release_multiplexer_channel(tRFC_MCB *p_mcb) {
  rfc_timer_stop(p_mcb);
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&p_mcb->cmd_q)) != NULL)
    GKI_freebuf(p_buf);
  memset(p_mcb, 0, sizeof(*p_mcb));
  p_mcb->state = RFC_MX_STATE_IDLE;
}

void rfc_timer_start(tRFC_MCB *p_mcb, UINT16 timeout) {
  p_mcb->tle.param = (uintptr_t)p_mcb;
  btu_start_timer(&p_mcb->tle, BTU_TTYPE_RFCOMM_MFC, timeout);
}

void rfc_timer_stop(tRFC_MCB *p_mcb) {
  btu_stop_timer(&p_mcb->tle);
}

void rfc_port_timer_start(tPORT *p_port, UINT16 timeout) {
  p_port->rfc.tle.param = (uintptr_t)p_port;
  btu_start_timer(&p_port->rfc.tle, BTU_TTYPE_RFCOMM_PORT, timeout);
}

void rfc_port_timer_stop(tPORT *p_port) {
  btu_stop_timer(&p_port->rfc.tle);
}

BOOLEAN rfc_mcb_has_port(tRFC_MCB *p_mcb) {
  for (int i = 0; i < RFC_PORT_INX_SIZE; i++)
    if (p_mcb->port_inx[i] != 0)
      return TRUE;
  return FALSE;
}

void rfc_check_mcb_active(tRFC_MCB *p_mcb) {
  /* A multiplexer already down (its ports are being closed with it) needs nothing. */
  if (p_mcb->state == RFC_MX_STATE_IDLE)
    return;
  if (rfc_mcb_has_port(p_mcb)) {
    p_mcb->is_disc_initiator = FALSE;
    return;
  }
  if (p_mcb->is_disc_initiator) {
    p_mcb->is_disc_initiator = FALSE;
    rfc_mx_sm_execute(p_mcb, RFC_MX_EV_CLOSE_REQ, NULL);
  } else {
    rfc_timer_start(p_mcb, 2);
  }
}

/* A credit frame: UIH with P/F on a data DLCI. Its credits reach the peer only when it is
 * sent, so the peer cannot make more of them while they wait. */
static BOOLEAN rfc_is_credit_frame(BT_HDR *p_buf) {
  const UINT8 *p = (const UINT8 *)(p_buf + 1) + p_buf->offset;
  return p_buf->len >= 2 && (p[0] >> 2) != 0 && p[1] == (RFCOMM_UIH | RFCOMM_PF);
}

/* Frames wait in the command queue only while L2CAP is congested. The queue is bounded so
 * that a peer provoking answers (DM, NSC, responses) cannot drain the pool they share with
 * the rest of the stack: beyond the bound a frame is dropped, and the timers of whatever it
 * belonged to take over. Credit frames are always kept, since a lost grant would stall the
 * DLC for good. */
void rfc_check_send_cmd(tRFC_MCB *p_mcb, BT_HDR *p_buf) {
  if (p_buf != NULL) {
    if (p_mcb->l2cap_congested && p_mcb->cmd_q.count >= RFC_CMD_Q_MAX &&
        !rfc_is_credit_frame(p_buf)) {
      RFCOMM_TRACE_WARNING("rfc_check_send_cmd: congested, frame dropped (%d queued)",
                           p_mcb->cmd_q.count);
      GKI_freebuf(p_buf);
      return;
    }
    GKI_enqueue(&p_mcb->cmd_q, p_buf);
  }
  while (!p_mcb->l2cap_congested) {
    BT_HDR *p = (BT_HDR *)GKI_dequeue(&p_mcb->cmd_q);
    if (p == NULL)
      break;
    DispRFCOMMFrame(p, FALSE);
    L2CA_DataWrite(p_mcb->lcid, p);
  }
}

tRFC_MCB *rfc_find_lcid_mcb(UINT16 lcid) {
  if (lcid < L2CAP_BASE_APPL_CID || lcid - L2CAP_BASE_APPL_CID >= RFC_LCID_TABLE_SIZE) {
    RFCOMM_TRACE_ERROR("rfc_find_lcid_mcb LCID:0x%x", lcid);
    return NULL;
  }
  tRFC_MCB *p_mcb = rfc_cb.rfc.p_rfc_lcid_mcb[lcid - L2CAP_BASE_APPL_CID];
  if (p_mcb != NULL && p_mcb->lcid != lcid) {
    RFCOMM_TRACE_WARNING("rfc_find_lcid_mcb LCID reused LCID:0x%x current:0x%x", lcid, p_mcb->lcid);
    return NULL;
  }
  return p_mcb;
}

void rfc_save_lcid_mcb(tRFC_MCB *p_mcb, UINT16 lcid) {
  if (lcid >= L2CAP_BASE_APPL_CID && lcid - L2CAP_BASE_APPL_CID < RFC_LCID_TABLE_SIZE)
    rfc_cb.rfc.p_rfc_lcid_mcb[lcid - L2CAP_BASE_APPL_CID] = p_mcb;
}

void rfc_process_fcoff(tRFC_MCB *p_mcb, BOOLEAN is_command) {
  if (!is_command)
    return;
  p_mcb->peer_rx_disabled = TRUE;
  if (!p_mcb->l2cap_congested)
    PORT_FlowInd(p_mcb, 0, FALSE);
  rfc_send_fcoff(p_mcb, FALSE);
}

void rfc_process_fcon(tRFC_MCB *p_mcb, BOOLEAN is_command) {
  if (!is_command)
    return;
  p_mcb->peer_rx_disabled = FALSE;
  rfc_send_fcon(p_mcb, FALSE);
  if (!p_mcb->l2cap_congested)
    PORT_FlowInd(p_mcb, 0, TRUE);
}

void rfc_process_l2cap_congestion(tRFC_MCB *p_mcb, BOOLEAN is_congested) {
  p_mcb->l2cap_congested = is_congested;
  if (is_congested) {
    if (!p_mcb->peer_rx_disabled)
      PORT_FlowInd(p_mcb, 0, FALSE);
  } else {
    rfc_check_send_cmd(p_mcb, NULL);
    if (!p_mcb->peer_rx_disabled)
      PORT_FlowInd(p_mcb, 0, TRUE);
  }
}

void rfc_inc_credit(tPORT *p_port, UINT8 credit) {
  if (p_port->rfc.p_mcb == NULL || p_port->rfc.p_mcb->flow != RFC_FLOW_CREDIT)
    return;
  /* Grants beyond what the count holds are kept at its ceiling rather than wrapping it. */
  UINT32 total = (UINT32)p_port->credit_tx + credit;
  p_port->credit_tx = (UINT16)(total > 0xFFFF ? 0xFFFF : total);
  RFCOMM_TRACE_EVENT("rfc_inc_credit:%d", p_port->credit_tx);
  if (p_port->tx.peer_fc)
    PORT_FlowInd(p_port->rfc.p_mcb, p_port->dlci, TRUE);
}

void rfc_dec_credit(tPORT *p_port) {
  if (p_port->rfc.p_mcb == NULL || p_port->rfc.p_mcb->flow != RFC_FLOW_CREDIT)
    return;
  if (p_port->credit_tx > 0)
    p_port->credit_tx--;
  if (p_port->credit_tx == 0)
    p_port->tx.peer_fc = TRUE;
}

void rfc_sec_check_complete(BD_ADDR bd_addr, UINT8 transport, void *p_ref_data, UINT8 res) {
  tPORT *p_port = (tPORT *)p_ref_data;
  /* A late result for a port that was freed and taken for another peer (the multiplexer it
   * asked about) is not its own. */
  if (p_port->in_use && bd_addr != NULL && p_port->rfc.p_mcb != NULL &&
      bdcmp(bd_addr, p_port->rfc.p_mcb->bd_addr) == 0 &&
      (p_port->rfc.state == PORT_RFC_ORIG_WAIT_SEC_CHECK ||
       p_port->rfc.state == PORT_RFC_TERM_WAIT_SEC_CHECK))
    rfc_port_sm_execute(p_port, RFC_PORT_EV_SEC_COMPLETE, &res);
}

void rfcomm_process_timeout(TIMER_LIST_ENT *p_tle) {
  switch (p_tle->event) {
    case BTU_TTYPE_RFCOMM_MFC:
      rfc_mx_sm_execute((tRFC_MCB *)p_tle->param, RFC_EV_TIMEOUT, NULL);
      break;
    case BTU_TTYPE_RFCOMM_PORT:
      rfc_port_sm_execute((tPORT *)p_tle->param, RFC_EV_TIMEOUT, NULL);
      break;
    default:
      break;
  }
}
