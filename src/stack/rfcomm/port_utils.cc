/* RFCOMM ports: allocation, release and re-arming, lookups, credit numbers and the flow
 * control toward the application and toward the peer. */
#include "stack/btu/btu.h"
#include "stack/rfcomm/rfc_int.h"

static const BD_ADDR port_any_addr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void port_set_defaults_state(tPORT_STATE *p_pars) {
  memset(p_pars, 0, sizeof(*p_pars));
  p_pars->baud_rate = PORT_BAUD_RATE_9600;
  p_pars->byte_size = PORT_8_BITS;
  p_pars->stop_bits = PORT_ONESTOPBIT;
  p_pars->parity = PORT_PARITY_NO;
  p_pars->fc_type = PORT_FC_OFF;
  p_pars->xon_char = PORT_XON_DC1;
  p_pars->xoff_char = PORT_XOFF_DC3;
}

tPORT *port_by_handle(UINT16 handle) {
  if (handle == 0 || handle > MAX_RFC_PORTS)
    return NULL;
  return &rfc_cb.port.port[handle - 1];
}

tPORT *port_allocate_port(UINT8 dlci, BD_ADDR bd_addr) {
  UINT8 j = (UINT8)((rfc_cb.rfc.last_port + 1) % MAX_RFC_PORTS);
  for (int i = 0; i < MAX_RFC_PORTS; i++, j = (UINT8)((j + 1) % MAX_RFC_PORTS)) {
    tPORT *p_port = &rfc_cb.port.port[j];
    if (p_port->in_use)
      continue;
    GKI_disable();
    memset(p_port, 0, sizeof(*p_port));
    GKI_init_q(&p_port->tx.queue);
    GKI_init_q(&p_port->rx.queue);
    GKI_enable();
    p_port->inx = (UINT8)(j + 1);
    p_port->in_use = TRUE;
    p_port->dlci = dlci;
    bdcpy(p_port->bd_addr, bd_addr);
    p_port->peer_mtu = RFCOMM_DEFAULT_MTU;
    port_set_defaults_state(&p_port->user_port_pars);
    port_set_defaults_state(&p_port->peer_port_pars);
    rfc_cb.rfc.last_port = j;
    RFCOMM_TRACE_DEBUG("port_allocate_port:%d", p_port->inx);
    return p_port;
  }
  return NULL;
}

void port_select_mtu(tPORT *p_port) {
  UINT16 mtu = p_port->mtu ? p_port->mtu : RFCOMM_MAX_MTU;
  p_port->credit_rx_max =
      (UINT16)(8000 / mtu < PORT_CREDIT_RX_MAX ? 8000 / mtu : PORT_CREDIT_RX_MAX);
  p_port->credit_rx_low =
      (UINT16)(5000 / mtu < PORT_CREDIT_RX_LOW ? 5000 / mtu : PORT_CREDIT_RX_LOW);
  p_port->rx_buf_critical =
      (UINT16)(12000 / mtu < PORT_RX_BUF_CRITICAL_WM ? 12000 / mtu : PORT_RX_BUF_CRITICAL_WM);
}

static void port_free_queue(tPORT_DATA *p_data) {
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&p_data->queue)) != NULL)
    GKI_freebuf(p_buf);
  p_data->queue_size = 0;
}

void port_release_port(tPORT *p_port) {
  GKI_disable();
  port_free_queue(&p_port->rx);
  port_free_queue(&p_port->tx);
  p_port->state = PORT_STATE_CLOSED;
  GKI_enable();

  if (p_port->rfc.state != PORT_RFC_CLOSED)
    return; /* completes when the DLC closes */

  RFCOMM_TRACE_DEBUG("rfc_port_closed DONE");
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  if (p_mcb != NULL && p_mcb->port_inx[p_port->dlci] == p_port->inx) {
    p_mcb->port_inx[p_port->dlci] = 0;
    rfc_check_mcb_active(p_mcb);
  }
  rfc_port_timer_stop(p_port);

  if (!p_port->keep_port_handle) {
    RFCOMM_TRACE_DEBUG("port_release_port:Clean-up handle:%d", p_port->inx);
    GKI_disable();
    memset(p_port, 0, sizeof(*p_port));
    GKI_enable();
    return;
  }

  /* A server port listens again on its channel. */
  RFCOMM_TRACE_DEBUG("port_release_port:Initialize handle:%d", p_port->inx);
  GKI_disable();
  p_port->error = 0;
  p_port->line_status = 0;
  p_port->port_ctrl = 0;
  p_port->rx_flag_ev_pending = FALSE;
  p_port->credit_tx = 0;
  p_port->credit_rx = 0;
  memset(&p_port->tx, 0, sizeof(p_port->tx));
  memset(&p_port->rx, 0, sizeof(p_port->rx));
  GKI_init_q(&p_port->tx.queue);
  GKI_init_q(&p_port->rx.queue);
  GKI_enable();
  memset(&p_port->local_ctrl, 0, sizeof(p_port->local_ctrl));
  memset(&p_port->peer_ctrl, 0, sizeof(p_port->peer_ctrl));
  port_set_defaults_state(&p_port->peer_port_pars);
  p_port->peer_mtu = RFCOMM_DEFAULT_MTU;
  p_port->state = PORT_STATE_OPENING;
  p_port->mtu = p_port->keep_mtu;
  p_port->rfc.p_mcb = NULL;
  p_port->rfc.expected_rsp = 0;
  p_port->dlci &= 0xFE;
  bdcpy(p_port->bd_addr, port_any_addr);
  p_port->local_ctrl.modem_signal = p_port->default_signal_state;
}

tRFC_MCB *port_find_mcb(BD_ADDR bd_addr) {
  for (int i = 0; i < RFC_MAX_MUX; i++) {
    tRFC_MCB *p_mcb = &rfc_cb.port.rfc_mcb[i];
    if (p_mcb->state != RFC_MX_STATE_IDLE && bdcmp(p_mcb->bd_addr, bd_addr) == 0)
      return p_mcb;
  }
  return NULL;
}

/* The port on a DLCI of a multiplexer: only one bound to that very multiplexer, so that a
 * peer's frames never reach a port another peer holds. */
tPORT *port_find_mcb_dlci_port(tRFC_MCB *p_mcb, UINT8 dlci) {
  if (p_mcb == NULL || dlci >= RFC_PORT_INX_SIZE)
    return NULL;
  UINT8 inx = p_mcb->port_inx[dlci];
  if (inx == 0 || inx > MAX_RFC_PORTS)
    return NULL;
  tPORT *p_port = &rfc_cb.port.port[inx - 1];
  if (!p_port->in_use || p_port->rfc.p_mcb != p_mcb)
    return NULL;
  return p_port;
}

tPORT *port_find_dlci_port(UINT8 dlci) {
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    tPORT *p_port = &rfc_cb.port.port[i];
    /* Only a server that listens: not one whose peer went, still open for its last reads. */
    if (!p_port->in_use || p_port->rfc.p_mcb != NULL || !p_port->is_server ||
        p_port->state != PORT_STATE_OPENING)
      continue;
    if (p_port->dlci == dlci)
      return p_port;
    /* A server on the even DLCI of its channel also takes the odd one. */
    if ((dlci & 0x01) && p_port->dlci == dlci - 1) {
      p_port->dlci++;
      return p_port;
    }
  }
  return NULL;
}

/* A listening port takes the peer's DLC on this multiplexer, at its PN or, when the peer opens
 * on the default parameters, at its SABM: bound to the multiplexer and the peer, with the credit
 * numbers and receive limits of its MTU (a port listening again still holds the last peer's). */
tPORT *port_bind_listening_port(struct t_rfc_mcb *p_mcb, UINT8 dlci) {
  /* The DLCIs of our channels carry the direction bit of our role: odd when we opened the
   * multiplexer, even when the peer did. A DLCI with the other bit names a channel of the peer's
   * own, which no server of ours serves. */
  if ((dlci & 0x01) != (p_mcb->is_initiator ? 1 : 0))
    return NULL;
  tPORT *p_port = port_find_dlci_port(dlci);
  if (p_port == NULL)
    return NULL;
  /* The multiplexer may be waiting to close for want of ports: it has one again. */
  rfc_timer_stop(p_mcb);
  rfc_settle_unbound(p_mcb, dlci);
  p_mcb->port_inx[dlci] = p_port->inx;
  p_port->rfc.p_mcb = p_mcb;
  bdcpy(p_port->bd_addr, p_mcb->bd_addr);
  port_select_mtu(p_port);
  return p_port;
}

tPORT *port_find_port(UINT8 dlci, BD_ADDR bd_addr) {
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    tPORT *p_port = &rfc_cb.port.port[i];
    if (p_port->in_use && p_port->dlci == dlci && bdcmp(p_port->bd_addr, bd_addr) == 0)
      return p_port;
  }
  return NULL;
}

UINT32 port_get_signal_changes(tPORT *p_port, UINT8 old_signals, UINT8 signal) {
  UINT8 changed = old_signals ^ signal;
  UINT32 events = 0;
  if (changed & PORT_DTRDSR_ON) {
    events |= PORT_EV_DSR;
    if (signal & PORT_DTRDSR_ON)
      events |= PORT_EV_DSR_ON;
  }
  if (changed & PORT_CTSRTS_ON) {
    events |= PORT_EV_CTS;
    if (signal & PORT_CTSRTS_ON)
      events |= PORT_EV_CTS_ON;
  }
  if (changed & PORT_RING_ON)
    events |= PORT_EV_RING;
  if (changed & PORT_DCD_ON) {
    events |= PORT_EV_DCD;
    if (signal & PORT_DCD_ON)
      events |= PORT_EV_DCD_ON;
  }
  return events & p_port->ev_mask;
}

UINT32 port_flow_control_user(tPORT *p_port) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  BOOLEAN fc = p_port->tx.peer_fc || p_mcb == NULL || !p_mcb->peer_ready ||
               p_port->tx.queue_size > PORT_TX_HIGH_WM ||
               p_port->tx.queue.count > PORT_TX_BUF_HIGH_WM;
  if (p_port->tx.user_fc == fc)
    return 0;
  p_port->tx.user_fc = fc;
  return fc ? PORT_EV_FLOW : (PORT_EV_FLOW | PORT_EV_FLOW_ON);
}

void port_owe(tPORT *p_port, UINT16 what) {
  if (p_port->state != PORT_STATE_OPENED || p_port->rfc.state != PORT_RFC_OPENED)
    what &= PORT_OWE_WHILE_BOUND;
  if (what == 0 || p_port->rfc.p_mcb == NULL)
    return;
  GKI_disable();
  p_port->rx.owed |= what;
  GKI_enable();
  btu_pend_retry();
}

void port_flow_control_peer(tPORT *p_port, BOOLEAN enable, UINT16 count) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  if (p_mcb == NULL)
    return;

  if (p_mcb->flow == RFC_FLOW_CREDIT) {
    if (enable) {
      p_port->credit_rx = (p_port->credit_rx > count) ? (UINT16)(p_port->credit_rx - count) : 0;
      if (p_port->credit_rx > p_port->credit_rx_low)
        return;
      if (p_port->rx.user_fc || p_port->credit_rx >= p_port->credit_rx_max)
        return;
      /* The grant counts once its frame exists. Without a buffer for it the count keeps its
       * true value, so that our next data frame carries the credits, and the stack task tries
       * the grant again a second later. */
      if (RFCOMM_CreditReq(p_mcb, p_port->dlci,
                           (UINT8)(p_port->credit_rx_max - p_port->credit_rx))) {
        p_port->credit_rx = p_port->credit_rx_max;
        p_port->rx.peer_fc = FALSE;
      } else {
        port_owe(p_port, PORT_OWE_FLOW);
      }
    } else if (p_port->rx.queue.count >= p_port->credit_rx_max) {
      p_port->rx.peer_fc = TRUE;
    }
    return;
  }

  if (enable) {
    if (p_port->rx.peer_fc && p_port->rx.queue_size <= PORT_RX_LOW_WM &&
        p_port->rx.queue.count <= PORT_RX_BUF_LOW_WM) {
      /* The peer stays held, as far as the port knows, until the command went out. */
      if (p_port->rx.user_fc || RFCOMM_FlowReq(p_mcb, p_port->dlci, TRUE))
        p_port->rx.peer_fc = FALSE;
      else
        port_owe(p_port, PORT_OWE_FLOW);
    }
    return;
  }
  /* Stop the peer at the high-water mark, or one buffer before received data would be dropped
   * when the MTU is large enough to reach the buffer limit first. */
  if (!p_port->rx.peer_fc &&
      (p_port->rx.queue_size > PORT_RX_HIGH_WM || p_port->rx.queue.count > PORT_RX_BUF_HIGH_WM ||
       (p_port->rx_buf_critical > 0 && p_port->rx.queue.count >= p_port->rx_buf_critical - 1u))) {
    RFCOMM_TRACE_EVENT("PORT_DataInd Data reached HW. Sending FC set.");
    /* Without a buffer for the command the next data frame tries again. */
    if (RFCOMM_FlowReq(p_mcb, p_port->dlci, FALSE))
      p_port->rx.peer_fc = TRUE;
  }
}

UINT8 PORT_PendKind(UINT32 code) {
  if (code & PORT_EV_CONNECT_ERR)
    return BTU_PEND_END;
  return (code & PORT_EV_CONNECTED) ? BTU_PEND_OPEN : BTU_PEND_MARK;
}
