/* RFCOMM ports over the multiplexer: opening and closing DLCs, the indications of the
 * multiplexer layer, and the transmit and receive paths. */
#include "stack/btu/btu.h"
#include "stack/rfcomm/rfc_int.h"

static void port_event(tPORT *p_port, UINT32 events) {
  events &= p_port->ev_mask;
  if (events && p_port->p_callback)
    p_port->p_callback(events, p_port->inx);
}

static void port_mgmt(tPORT *p_port, UINT32 code) {
  if (p_port->p_mgmt_callback)
    p_port->p_mgmt_callback(code, p_port->inx);
}

/* Line-status bits are cleared by PORT_ClearError, which may run in the server task. */
static void port_add_line_status(tPORT *p_port, UINT8 bits) {
  GKI_disable();
  p_port->line_status |= bits;
  GKI_enable();
}

int port_open_continue(tPORT *p_port) {
  tRFC_MCB *p_mcb = rfc_alloc_multiplexer_channel(p_port->bd_addr, TRUE);
  if (p_mcb == NULL) {
    RFCOMM_TRACE_WARNING("port_open_continue no mx channel");
    port_release_port(p_port);
    return PORT_ERR_NO_RESOURCES;
  }
  if (port_find_mcb_dlci_port(p_mcb, p_port->dlci) != NULL) {
    /* One port per DLCI of a multiplexer. */
    RFCOMM_TRACE_WARNING("port_open_continue DLCI %d is held", p_port->dlci);
    port_release_port(p_port);
    return PORT_ERR_ALREADY_OPEN;
  }
  BOOLEAN had_port = rfc_mcb_has_port(p_mcb);
  p_port->rfc.p_mcb = p_mcb;
  rfc_settle_unbound(p_mcb, p_port->dlci);
  p_mcb->port_inx[p_port->dlci] = p_port->inx;
  port_select_mtu(p_port);

  if (p_mcb->state == RFC_MX_STATE_CONNECTED) {
    RFCOMM_ParNegReq(p_mcb, p_port->dlci, p_port->mtu);
  } else if (p_mcb->state == RFC_MX_STATE_IDLE || p_mcb->state == RFC_MX_STATE_DISC_WAIT_UA) {
    RFCOMM_StartReq(p_mcb);
  } else {
    RFCOMM_TRACE_DEBUG("port_open_continue: mx state(%d) mx channel is openning", p_mcb->state);
    if (!had_port)
      rfc_mx_port_joins(p_mcb);
  }
  return PORT_SUCCESS;
}

void port_start_control(tPORT *p_port) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  if (p_mcb != NULL && !RFCOMM_ControlReq(p_mcb, p_port->dlci, &p_port->local_ctrl))
    port_owe(p_port, PORT_OWE_CONTROL);
}

void port_start_par_neg(tPORT *p_port) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  if (p_mcb != NULL && !RFCOMM_PortNegReq(p_mcb, p_port->dlci, &p_port->user_port_pars))
    port_owe(p_port, PORT_OWE_RPN);
}

/* The dial-up port asks the peer's settings first; the modem status follows their answer. */
static void port_start_rpn_query(tPORT *p_port) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  if (p_mcb != NULL && !RFCOMM_PortNegReq(p_mcb, p_port->dlci, NULL))
    port_owe(p_port, PORT_OWE_RPN_QUERY);
}

void port_send_line_status(tPORT *p_port, UINT8 status) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  if (p_mcb == NULL || RFCOMM_LineStatusReq(p_mcb, p_port->dlci, status))
    return;
  GKI_disable();
  p_port->rx.line_owed |= status;
  GKI_enable();
  port_owe(p_port, PORT_OWE_LINE);
}

/* The peer's signals drop with the connection: the application hears of it. */
static UINT32 port_drop_peer_signals(tPORT *p_port) {
  UINT8 old = p_port->peer_ctrl.modem_signal;
  p_port->peer_ctrl.modem_signal &= (UINT8) ~(PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON);
  return port_get_signal_changes(p_port, old, p_port->peer_ctrl.modem_signal);
}

void port_start_close(tPORT *p_port) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  port_add_line_status(p_port, PORT_ERR_CONN_FAILED);
  UINT32 events = port_drop_peer_signals(p_port) | PORT_EV_CONNECT_ERR;
  if (p_port->ev_mask & PORT_EV_ERROR)
    events |= PORT_EV_ERROR;
  port_event(p_port, events);

  if (p_mcb != NULL && p_port->rfc.state != PORT_RFC_CLOSED) {
    RFCOMM_DlcReleaseReq(p_mcb, p_port->dlci);
    return;
  }
  port_mgmt(p_port, PORT_CLOSED);
  port_release_port(p_port);
}

void port_rfc_closed(tPORT *p_port, UINT8 res) {
  if (p_port->state == PORT_STATE_OPENING && p_port->is_server) {
    /* A listening server whose DLC never opened just listens again, as it was created: what
     * the peer's PN agreed (MTU, credits, address) goes with it, and nobody is told. */
    RFCOMM_TRACE_EVENT("port_rfc_closed in OPENING state ignored");
    p_port->rfc.state = PORT_RFC_CLOSED;
    port_release_port(p_port);
    return;
  }
  if (p_port->state == PORT_STATE_OPENING || p_port->state == PORT_STATE_OPENED) {
    port_add_line_status(p_port, PORT_ERR_CONN_FAILED);
    UINT32 events = port_drop_peer_signals(p_port) | (PORT_EV_CONNECT_ERR & p_port->ev_mask);
    RFCOMM_TRACE_EVENT("port_rfc_closed state:%d sending events:%x", p_port->state, events);
    port_event(p_port, events);
  }
  port_mgmt(p_port, res);
  p_port->rfc.state = PORT_RFC_CLOSED;
  port_release_port(p_port);
}

void PORT_StartCnf(tRFC_MCB *p_mcb, UINT16 result) {
  BOOLEAN no_ports = TRUE;
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    tPORT *p_port = &rfc_cb.port.port[i];
    if (!p_port->in_use || p_port->rfc.p_mcb != p_mcb)
      continue;
    no_ports = FALSE;
    if (result == 0) {
      RFCOMM_ParNegReq(p_mcb, p_port->dlci, p_port->mtu);
      continue;
    }
    RFCOMM_TRACE_WARNING("PORT_StartCnf failed result:%d", result);
    p_port->error =
        (result == L2CAP_CONN_NO_RESOURCES) ? PORT_ERR_L2CAP_REFUSED : PORT_ERR_START_FAILED;
    rfc_release_multiplexer_channel(p_mcb);
    p_port->rfc.p_mcb = NULL;
    port_event(p_port, PORT_EV_CONNECT_ERR);
    port_mgmt(p_port, PORT_ERR_START_FAILED);
    port_release_port(p_port);
  }
  if (no_ports)
    rfc_check_mcb_active(p_mcb);
}

void PORT_StartInd(tRFC_MCB *p_mcb) {
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    tPORT *p_port = &rfc_cb.port.port[i];
    if (p_port->rfc.p_mcb == NULL || p_port->rfc.p_mcb == p_mcb) {
      RFCOMM_StartRsp(p_mcb, 0);
      return;
    }
  }
  RFCOMM_StartRsp(p_mcb, 1);
}

/* An open DLC of a credit session that no PN gave credits (the peer opened it with SABM
 * alone) starts with none either way: it waits for the peer's grant before sending, and the
 * peer is granted ours, or its data could never arrive. */
static void port_start_credits(tPORT *p_port) {
  if (p_port->credit_tx == 0)
    p_port->tx.peer_fc = TRUE;
  if (p_port->credit_rx == 0)
    port_flow_control_peer(p_port, TRUE, 0);
}

/* The first PN exchange of a session decides its flow control. Credit flow holds for every DLC,
 * so one the peer opened with SABM alone while our PN was answered gets its credits started. */
static void port_decide_flow(tRFC_MCB *p_mcb, BOOLEAN credit) {
  if (p_mcb->flow != RFC_FLOW_UNDECIDED)
    return;
  p_mcb->flow = credit ? RFC_FLOW_CREDIT : RFC_FLOW_TS0710;
  if (!credit)
    return;
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    tPORT *p_port = &rfc_cb.port.port[i];
    if (p_port->in_use && p_port->rfc.p_mcb == p_mcb && p_port->state == PORT_STATE_OPENED &&
        p_port->rfc.state == PORT_RFC_OPENED)
      port_start_credits(p_port);
  }
}

void PORT_ParNegInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  /* Only this convergence layer asks for credit-based flow control; any other is TS 07.10. */
  BOOLEAN credit_asked = (cl == RFCOMM_PN_CONV_LAYER_CBFC_I);
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port != NULL && p_port->rfc.state != PORT_RFC_CLOSED) {
    /* The DLC is set up already: what was agreed stays, and the answer repeats it without
     * granting credits afresh. */
    BOOLEAN credit = p_mcb->flow == RFC_FLOW_CREDIT && credit_asked;
    p_port->rx.pn_answer_cl = credit ? RFCOMM_PN_CONV_LAYER_CBFC_R : 0;
    p_port->rx.pn_answer_k = 0;
    rfc_send_answer(p_port, PORT_OWE_PN_ANSWER);
    return;
  }
  if (p_port == NULL) {
    p_port = port_bind_listening_port(p_mcb, dlci);
    if (p_port == NULL) {
      rfc_send_dm(p_mcb, dlci, FALSE);
      rfc_check_mcb_active(p_mcb);
      RFCOMM_TRACE_EVENT("PORT_ParNegInd: port not found");
      return;
    }
  } else {
    port_select_mtu(p_port);
  }
  p_port->mtu = (p_port->mtu < mtu) ? p_port->mtu : mtu;
  p_port->peer_mtu = p_port->mtu;
  /* A listening port the peer took waits for its SABM only so long, then listens again. */
  if (p_port->is_server && p_port->state == PORT_STATE_OPENING)
    rfc_port_timer_start(p_port, PORT_PN_HOLD_TIMEOUT);

  port_decide_flow(p_mcb, credit_asked);
  p_port->rx.pn_answer_cl = 0;
  p_port->rx.pn_answer_k = 0;
  if (p_mcb->flow == RFC_FLOW_CREDIT && credit_asked) {
    p_port->credit_tx = k;
    if (k == 0)
      p_port->tx.peer_fc = TRUE;
    p_port->credit_rx = p_port->credit_rx_max < PORT_MAX_INITIAL_CREDIT ? p_port->credit_rx_max
                                                                        : PORT_MAX_INITIAL_CREDIT;
    p_port->rx.pn_answer_cl = RFCOMM_PN_CONV_LAYER_CBFC_R;
    p_port->rx.pn_answer_k = (UINT8)p_port->credit_rx;
  }
  rfc_send_answer(p_port, PORT_OWE_PN_ANSWER);
}

void PORT_ParNegCnf(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL)
    return;
  port_decide_flow(p_mcb, cl == RFCOMM_PN_CONV_LAYER_CBFC_R);
  p_port->mtu = (p_port->mtu < mtu) ? p_port->mtu : mtu;
  p_port->peer_mtu = p_port->mtu;
  if (p_mcb->flow == RFC_FLOW_CREDIT) {
    p_port->credit_tx = k;
    if (k == 0)
      p_port->tx.peer_fc = TRUE;
  }
  if (p_port->state == PORT_STATE_OPENING)
    RFCOMM_DlcEstablishReq(p_mcb, dlci, p_port->mtu);
}

void PORT_DlcEstablishInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL) {
    p_port = port_bind_listening_port(p_mcb, dlci);
    if (p_port == NULL) {
      RFCOMM_DlcEstablishRsp(p_mcb, dlci, 0, 1);
      return;
    }
  }
  if (mtu != 0 && mtu < p_port->peer_mtu)
    p_port->peer_mtu = mtu;
  rfc_timer_stop(p_mcb);
  RFCOMM_DlcEstablishRsp(p_mcb, dlci, p_port->mtu, 0);
  port_event(p_port, PORT_EV_CONNECTED);
  port_mgmt(p_port, PORT_SUCCESS);
  p_port->state = PORT_STATE_OPENED;
  if (p_mcb->flow == RFC_FLOW_CREDIT)
    port_start_credits(p_port);
}

void PORT_DlcEstablishCnf(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL)
    return;
  if (result != 0) {
    p_port->error = PORT_ERR_START_FAILED;
    port_rfc_closed(p_port, PORT_ERR_START_FAILED);
    return;
  }
  if (mtu != 0 && mtu < p_port->peer_mtu)
    p_port->peer_mtu = mtu;
  rfc_timer_stop(p_mcb);
  port_event(p_port, PORT_EV_CONNECTED);
  port_mgmt(p_port, PORT_SUCCESS);
  p_port->state = PORT_STATE_OPENED;
  if (p_port->uuid == UUID_SERVCLASS_DIALUP_NETWORKING || p_port->uuid == UUID_SERVCLASS_FAX)
    port_start_rpn_query(p_port);
  else
    port_start_control(p_port);
}

void PORT_PortNegInd(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 param_mask) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL) {
    /* No port of this peer on the DLCI yet: answered, and no listening port is taken or moved
     * for it, so the port stays free for the peer's PN or SABM, or for another peer. */
    if (p_mcb->state == RFC_MX_STATE_CONNECTED)
      rfc_send_rpn_unbound(p_mcb, dlci, p_pars);
    return;
  }
  p_port->peer_port_pars = *p_pars;
  p_port->rx.rpn_answer_mask = param_mask;
  rfc_send_answer(p_port, PORT_OWE_RPN_ANSWER);
}

void PORT_PortNegCnf(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars, UINT16 result) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL) {
    RFCOMM_TRACE_WARNING("PORT_PortNegCnf no port");
    return;
  }
  if (result != 0) {
    p_port->error = PORT_ERR_RPN_FAILED;
    RFCOMM_DlcReleaseReq(p_mcb, dlci);
    port_rfc_closed(p_port, PORT_ERR_RPN_FAILED);
    return;
  }
  if (!(p_port->port_ctrl & PORT_CTRL_REQ_SENT))
    port_start_control(p_port);
  else
    RFCOMM_TRACE_WARNING("PORT_PortNegCnf Control Already sent");
}

void PORT_ControlInd(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL)
    return;
  UINT32 events =
      port_get_signal_changes(p_port, p_port->peer_ctrl.modem_signal, p_pars->modem_signal);
  p_port->peer_ctrl = *p_pars;
  if (p_port->port_ctrl & PORT_CTRL_REQ_SENT) {
    if (!(p_port->port_ctrl & PORT_CTRL_IND_RECEIVED))
      events |= PORT_EV_CONNECTED & p_port->ev_mask;
    if (p_port->port_ctrl & PORT_CTRL_REQ_CONFIRMED) {
      p_port->port_ctrl |= PORT_CTRL_IND_RECEIVED | PORT_CTRL_IND_RESPONDED;
      events |= port_rfc_send_tx_data(p_port);
    }
  } else {
    port_start_control(p_port);
  }
  p_port->port_ctrl |= PORT_CTRL_IND_RECEIVED | PORT_CTRL_IND_RESPONDED;
  if (p_pars->break_signal)
    events |= PORT_EV_BREAK & p_port->ev_mask;
  port_event(p_port, events);
}

void PORT_ControlCnf(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL)
    return;
  UINT32 events = 0;
  if (!(p_port->port_ctrl & PORT_CTRL_REQ_CONFIRMED)) {
    p_port->port_ctrl |= PORT_CTRL_REQ_CONFIRMED;
    if (p_port->port_ctrl & PORT_CTRL_IND_RECEIVED)
      events = (PORT_EV_CONNECTED & p_port->ev_mask) | port_rfc_send_tx_data(p_port);
  } else if (p_port->port_ctrl & PORT_CTRL_IND_RECEIVED) {
    events = port_rfc_send_tx_data(p_port);
  }
  port_event(p_port, events);
}

void PORT_LineStatusInd(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 line_status) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL)
    return;
  port_add_line_status(p_port, line_status);
  UINT32 events = 0;
  if (line_status & PORT_LINE_ERR_OVERRUN)
    events |= PORT_EV_OVERRUN;
  if (line_status & 0x01)
    events |= PORT_EV_BREAK;
  if (line_status & 0xFC)
    events |= PORT_EV_ERROR;
  port_event(p_port, events);
}

void PORT_DlcReleaseInd(tRFC_MCB *p_mcb, UINT8 dlci) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port != NULL)
    port_rfc_closed(p_port, PORT_CLOSED);
}

void PORT_CloseInd(tRFC_MCB *p_mcb) {
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    tPORT *p_port = &rfc_cb.port.port[i];
    if (p_port->in_use && p_port->rfc.p_mcb == p_mcb && p_port->state == PORT_STATE_OPENED &&
        !GKI_queue_is_empty(&p_port->rx.queue)) {
      /* The application gets the grace period a single DLC's DISC gives to read what the peer
       * sent: the port leaves the multiplexer (so it sends nothing more), and its timer, already
       * running when the DLC was closed before, ends it. */
      if (p_port->rfc.state != PORT_RFC_CLOSED)
        rfc_port_timer_start(p_port, 3);
      p_port->rfc.state = PORT_RFC_CLOSED;
      p_port->rfc.expected_rsp = 0;
      p_port->rfc.p_mcb = NULL;
      continue;
    }
    if (p_port->rfc.p_mcb == p_mcb) {
      port_rfc_closed(p_port, PORT_ERR_PEER_CONNECTION);
      /* The block goes with the multiplexer; nothing must look at it again. */
      if (p_port->rfc.p_mcb == p_mcb) {
        p_port->rfc.p_mcb = NULL;
      }
    }
  }
  rfc_release_multiplexer_channel(p_mcb);
}

void Port_TimeOutCloseMux(tRFC_MCB *p_mcb) {
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    tPORT *p_port = &rfc_cb.port.port[i];
    if (p_port->rfc.p_mcb == p_mcb)
      port_rfc_closed(p_port, PORT_ERR_TIMEOUT);
  }
}

int port_write(tPORT *p_port, BT_HDR *p_buf) {
  if (p_port->is_server && p_port->rfc.state != PORT_RFC_OPENED) {
    GKI_freebuf(p_buf);
    return PORT_CLOSED;
  }
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  /* Only the stack task talks to L2CAP: a write from another task is queued and the stack
   * task is asked to send it. */
  BOOLEAN in_stack_task = GKI_get_taskid() == BTU_TASK;
  if (in_stack_task && !p_port->tx.peer_fc && p_mcb != NULL && p_mcb->peer_ready &&
      p_port->rfc.state == PORT_RFC_OPENED &&
      (p_port->port_ctrl & (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED)) ==
          (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED) &&
      GKI_queue_is_empty(&p_port->tx.queue)) {
    RFCOMM_DataReq(p_mcb, p_port->dlci, p_buf);
    return PORT_SUCCESS;
  }
  GKI_disable();
  if (p_port->tx.queue_size > PORT_TX_CRITICAL_WM ||
      p_port->tx.queue.count > PORT_TX_BUF_CRITICAL_WM) {
    GKI_enable();
    RFCOMM_TRACE_WARNING("PORT_Write: Queue size: %d", p_port->tx.queue_size);
    GKI_freebuf(p_buf);
    port_event(p_port, PORT_EV_ERROR);
    return PORT_ERR_TX_FULL;
  }
  GKI_enqueue(&p_port->tx.queue, p_buf);
  p_port->tx.queue_size += p_buf->len;
  GKI_enable();
  if (!in_stack_task)
    port_post_to_stack(p_port, PORT_KICK_TX, 0);
  return PORT_QUEUED;
}

void port_post_to_stack(tPORT *p_port, UINT8 what, UINT16 count) {
  GKI_disable();
  if (what == PORT_KICK_RX) {
    UINT32 sum = (UINT32)p_port->rx.consumed_owed + count;
    p_port->rx.consumed_owed = (UINT16)(sum > 0xFFFF ? 0xFFFF : sum);
  } else {
    p_port->tx.kick_owed = TRUE;
  }
  GKI_enable();
  btu_pend_wake();
}

/* What one port is owed, in the stack task: the application's consumed buffers (credits or
 * flow toward the peer), the frames that found no buffer tried again (each owed anew when
 * there is still none) and queued data to send. */
static void port_settle_one(tPORT *p_port) {
  GKI_disable();
  UINT16 consumed = p_port->rx.consumed_owed;
  UINT16 owed = p_port->rx.owed;
  UINT8 line = p_port->rx.line_owed;
  BOOLEAN kick = p_port->tx.kick_owed;
  p_port->rx.consumed_owed = 0;
  p_port->rx.owed = 0;
  p_port->rx.line_owed = 0;
  p_port->tx.kick_owed = FALSE;
  GKI_enable();
  if (!p_port->in_use || p_port->rfc.p_mcb == NULL)
    return;
  /* The peer waits for our answers first; an answer to a later command may have gone since. */
  for (UINT16 answer :
       {PORT_OWE_PN_ANSWER, PORT_OWE_RPN_ANSWER, PORT_OWE_MSC_ANSWER, PORT_OWE_RLS_ANSWER})
    if (owed & answer)
      rfc_send_answer(p_port, answer);
  if ((owed & PORT_OWE_PN) && p_port->state == PORT_STATE_OPENING &&
      p_port->rfc.state == PORT_RFC_CLOSED && !(p_port->rfc.expected_rsp & RFC_RSP_PN))
    RFCOMM_ParNegReq(p_port->rfc.p_mcb, p_port->dlci, p_port->mtu);
  if (owed & PORT_OWE_SABM)
    rfc_port_send_sabme(p_port);
  if (owed & PORT_OWE_RPN_QUERY)
    port_start_rpn_query(p_port);
  if ((owed & PORT_OWE_RPN_OFFER) && !rfc_send_rpn_offer(p_port))
    port_owe(p_port, PORT_OWE_RPN_OFFER);
  if (owed & PORT_OWE_RPN)
    port_start_par_neg(p_port);
  if (owed & PORT_OWE_CONTROL)
    port_start_control(p_port);
  if (owed & PORT_OWE_LINE)
    port_send_line_status(p_port, line);
  if (consumed != 0 || (owed & PORT_OWE_FLOW))
    port_flow_control_peer(p_port, TRUE, consumed);
  if (!kick || p_port->rfc.state != PORT_RFC_OPENED ||
      (p_port->port_ctrl & (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED)) !=
          (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED))
    return;
  port_event(p_port, port_rfc_send_tx_data(p_port));
}

void port_settle(void) {
  rfc_settle_mx(); /* a DLC's UA goes before the frames of its port */
  for (tPORT &port : rfc_cb.port.port)
    port_settle_one(&port);
}

UINT32 port_rfc_send_tx_data(tPORT *p_port) {
  UINT32 events = 0;
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  while (p_mcb != NULL && p_port->tx.queue_size != 0 && !p_port->tx.peer_fc && p_mcb->peer_ready &&
         p_port->rfc.state == PORT_RFC_OPENED) {
    GKI_disable();
    BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_port->tx.queue);
    if (p_buf != NULL)
      p_port->tx.queue_size -= p_buf->len;
    GKI_enable();
    if (p_buf == NULL)
      break;
    RFCOMM_DataReq(p_mcb, p_port->dlci, p_buf);
    events |= PORT_EV_TX_DATA;
    if (p_port->tx.queue_size == 0) {
      events |= PORT_EV_TX_EMPTY;
      break;
    }
  }
  events |= port_flow_control_user(p_port);
  return events & p_port->ev_mask;
}

void PORT_FlowInd(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN enable_data) {
  if (dlci != 0) {
    tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (p_port == NULL)
      return;
    p_port->tx.peer_fc = !enable_data;
    UINT32 events =
        p_port->tx.queue_size ? port_rfc_send_tx_data(p_port) : port_flow_control_user(p_port);
    port_event(p_port, events);
    return;
  }
  p_mcb->peer_ready = enable_data;
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    tPORT *p_port = &rfc_cb.port.port[i];
    if (!p_port->in_use || p_port->rfc.p_mcb != p_mcb || p_port->rfc.state != PORT_RFC_OPENED)
      continue;
    UINT32 events =
        p_port->tx.queue_size ? port_rfc_send_tx_data(p_port) : port_flow_control_user(p_port);
    port_event(p_port, events);
  }
}

void PORT_DataInd(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL) {
    GKI_freebuf(p_buf);
    return;
  }
  if (p_buf->len > p_port->mtu) {
    RFCOMM_TRACE_ERROR("Data length %d is greater than local MTU %d", p_buf->len, p_port->mtu);
    GKI_freebuf(p_buf);
    return;
  }
  if (p_port->p_data_callback) {
    port_flow_control_peer(p_port, TRUE, 1);
    p_port->p_data_callback(p_port->inx, (UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }

  GKI_disable();
  /* Under credit flow the peer holds the credits granted less the frames queued: a frame
   * beyond them is not taken, or a peer ignoring credits would have its reads answered with
   * grant after grant. */
  if (p_mcb->flow == RFC_FLOW_CREDIT && p_port->rx.queue.count >= p_port->credit_rx) {
    GKI_enable();
    RFCOMM_TRACE_WARNING("PORT_DataInd: frame beyond the credits granted dropped");
    GKI_freebuf(p_buf);
    return;
  }
  if (p_port->rx.queue_size + p_buf->len > PORT_RX_CRITICAL_WM ||
      p_port->rx.queue.count >= p_port->rx_buf_critical) {
    GKI_enable();
    RFCOMM_TRACE_EVENT("PORT_DataInd. Buffer over run. Dropping the buffer");
    GKI_freebuf(p_buf);
    port_send_line_status(p_port, PORT_LINE_ERR_OVERRUN);
    return;
  }
  BOOLEAN has_flag = FALSE;
  if (p_port->user_port_pars.rx_char1 != 0 && (p_port->ev_mask & PORT_EV_RX_FLAG))
    has_flag = memchr((UINT8 *)(p_buf + 1) + p_buf->offset, p_port->user_port_pars.rx_char1,
                      p_buf->len) != NULL;
  GKI_enqueue(&p_port->rx.queue, p_buf);
  p_port->rx.queue_size += p_buf->len;
  GKI_enable();

  port_flow_control_peer(p_port, FALSE, 0);

  if (has_flag) {
    if (p_port->rx.user_fc) {
      p_port->rx_flag_ev_pending = TRUE;
      return;
    }
    port_event(p_port, PORT_EV_RX_DATA | PORT_EV_RX_FLAG);
    return;
  }
  if (!p_port->rx.user_fc)
    port_event(p_port, PORT_EV_RX_DATA);
}
