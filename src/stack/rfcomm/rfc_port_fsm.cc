/* RFCOMM port (DLC) state machine and the handlers of the per-DLC multiplexer messages
 * (PN, RPN, MSC, RLS). */
#include "stack/rfcomm/rfc_int.h"
#include "stack/btm/btm_int.h"

static void rfc_port_sec_check(tPORT *p_port, BOOLEAN is_originator) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  btm_sec_mx_access_request(p_mcb->bd_addr, BT_PSM_RFCOMM, is_originator, RFC_MUX_PROTO_ID,
                            (UINT32)(p_port->dlci >> 1), rfc_sec_check_complete, p_port);
}

/* Send DISC: the port waits 3 s for the UA. */
static void rfc_port_send_disc(tPORT *p_port) {
  rfc_port_timer_start(p_port, 3);
  rfc_send_disc(p_port->rfc.p_mcb, p_port->dlci);
  p_port->rfc.expected_rsp = 0;
  p_port->rfc.state = PORT_RFC_DISC_WAIT_UA;
}

static void rfc_port_error(tPORT *p_port, UINT16 event) {
  RFCOMM_TRACE_WARNING("Port error state %d event %d", p_port->rfc.state, event);
}

/* The frame's data buffer, freed unless the event carries something else. */
static void rfc_port_free_data(UINT16 event, void *p_data) {
  if ((event == RFC_EV_UIH || event == RFC_PORT_EV_DATA) && p_data != NULL)
    GKI_freebuf(p_data);
}

/* The answer to one of our commands on the DLC arrived: the port's single timer goes on while
 * another command still waits for its answer. */
static void rfc_port_answer_arrived(tPORT *p_port, UINT8 rsp) {
  p_port->rfc.expected_rsp &= (UINT8)~rsp;
  if (p_port->rfc.expected_rsp == 0)
    rfc_port_timer_stop(p_port);
}

static void rfc_port_sm_closed(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  switch (event) {
    case RFC_EV_SABME:
      rfc_timer_stop(p_mcb);
      /* A timer that held the closed DLC (the grace period after the peer's DISC, or the hold
       * of a port the peer's PN took) ends with the SABM; one that waits for our PN's answer
       * stays. */
      if (!(p_port->rfc.expected_rsp & RFC_RSP_PN))
        rfc_port_timer_stop(p_port);
      if (p_port->state == PORT_STATE_OPENED) {
        /* Opened again within the grace period: the modem status is exchanged anew. */
        p_port->port_ctrl = 0;
        p_port->rfc.expected_rsp = 0;
      }
      p_port->rfc.state = PORT_RFC_TERM_WAIT_SEC_CHECK;
      rfc_port_sec_check(p_port, FALSE);
      return;
    case RFC_PORT_EV_OPEN:
      p_port->rfc.state = PORT_RFC_ORIG_WAIT_SEC_CHECK;
      rfc_port_sec_check(p_port, TRUE);
      return;
    case RFC_EV_DM:
      rfc_port_closed(p_port);
      return;
    case RFC_EV_DISC:
      rfc_send_dm(p_mcb, p_port->dlci, FALSE);
      return;
    case RFC_EV_UIH:
      GKI_freebuf(p_data);
      rfc_send_dm(p_mcb, p_port->dlci, FALSE);
      return;
    case RFC_EV_TIMEOUT:
      if (p_port->is_server && p_port->state == PORT_STATE_OPENING &&
          !(p_port->rfc.expected_rsp & RFC_RSP_PN)) {
        /* The peer's PN took the listening port and no SABM followed. */
        port_rfc_closed(p_port, PORT_CLOSED);
        return;
      }
      if (p_port->state != PORT_STATE_OPENING) {
        /* The grace period after the peer's DISC ended: only this DLC is gone. */
        PORT_DlcReleaseInd(p_mcb, p_port->dlci);
        return;
      }
      if (!(p_port->rfc.expected_rsp & RFC_RSP_PN)) {
        /* Our PN never found a buffer: only this open fails, the peer having heard nothing. */
        port_rfc_closed(p_port, PORT_ERR_TIMEOUT);
        return;
      }
      Port_TimeOutCloseMux(p_mcb);
      RFCOMM_TRACE_ERROR("Port error state %d event %d", p_port->rfc.state, event);
      return;
    case RFC_EV_UA:
    case RFC_PORT_EV_CLEAR:
      return;
    default:
      rfc_port_free_data(event, p_data);
      RFCOMM_TRACE_WARNING("Port state closed Event ignored %d", event);
  }
}

static void rfc_port_opened_by_ua(tPORT *p_port) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  rfc_port_timer_stop(p_port);
  p_port->rfc.state = PORT_RFC_OPENED;
  PORT_DlcEstablishCnf(p_mcb, p_port->dlci, p_mcb->peer_l2cap_mtu, 0);
  RFCOMM_TRACE_EVENT("RFCOMM port opened. (UA received) dlci = %d, peer_l2cap_mtu = %d",
                     p_port->dlci, p_mcb->peer_l2cap_mtu);
}

static void rfc_port_sm_sabme_wait_ua(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  switch (event) {
    case RFC_EV_UA:
      rfc_port_opened_by_ua(p_port);
      return;
    case RFC_EV_SABME:
      rfc_send_ua(p_mcb, p_port->dlci);
      return;
    case RFC_EV_DM:
      p_mcb->is_disc_initiator = TRUE;
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, p_mcb->peer_l2cap_mtu, 1);
      rfc_port_closed(p_port);
      return;
    case RFC_EV_DISC:
      rfc_send_ua(p_mcb, p_port->dlci);
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, p_mcb->peer_l2cap_mtu, 1);
      rfc_port_closed(p_port);
      return;
    case RFC_EV_UIH:
      GKI_freebuf(p_data);
      return;
    case RFC_EV_TIMEOUT:
      p_port->rfc.state = PORT_RFC_CLOSED;
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, p_mcb->peer_l2cap_mtu, 1);
      return;
    case RFC_PORT_EV_CLOSE:
      rfc_port_send_disc(p_port);
      return;
    case RFC_PORT_EV_CLEAR:
      rfc_port_closed(p_port);
      return;
    case RFC_PORT_EV_OPEN:
    case RFC_PORT_EV_ESTABLISH_RSP:
      rfc_port_error(p_port, event);
      return;
    default:
      rfc_port_free_data(event, p_data);
      RFCOMM_TRACE_WARNING("Port state sabme_wait_ua Event ignored %d", event);
  }
}

void rfc_port_send_sabme(tPORT *p_port) {
  if (p_port->rfc.p_mcb == NULL || p_port->rfc.state != PORT_RFC_SABME_WAIT_UA)
    return;
  if (rfc_send_sabme(p_port->rfc.p_mcb, p_port->dlci)) {
    rfc_port_timer_start(p_port, 60);
    return;
  }
  /* The open waits for a buffer no longer than for the UA: the timer runs from the first try,
   * and its end fails the open as a missing UA does. */
  port_owe(p_port, PORT_OWE_SABM);
  if (!p_port->rfc.tle.in_use)
    rfc_port_timer_start(p_port, 60);
}

static void rfc_port_sm_orig_wait_sec_check(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  switch (event) {
    case RFC_PORT_EV_SEC_COMPLETE:
      if (*(UINT8 *)p_data != 0) {
        p_mcb->is_disc_initiator = TRUE;
        PORT_DlcEstablishCnf(p_mcb, p_port->dlci, 0, 112);
        rfc_port_closed(p_port);
        return;
      }
      p_port->rfc.state = PORT_RFC_SABME_WAIT_UA;
      rfc_port_send_sabme(p_port);
      return;
    case RFC_PORT_EV_CLOSE:
      btm_sec_abort_access_req(p_mcb->bd_addr, p_port);
      rfc_port_closed(p_port);
      return;
    case RFC_EV_UIH:
      GKI_freebuf(p_data);
      return;
    case RFC_PORT_EV_DATA:
      RFCOMM_TRACE_ERROR("Port error state Orig Wait Sec event Data");
      GKI_freebuf(p_data);
      return;
    case RFC_EV_SABME:
    case RFC_PORT_EV_OPEN:
      rfc_port_error(p_port, event);
      return;
    default:
      RFCOMM_TRACE_WARNING("Port state orig_wait_sec_check Event ignored %d", event);
  }
}

static void rfc_port_sm_term_wait_sec_check(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  switch (event) {
    case RFC_PORT_EV_SEC_COMPLETE:
      if (*(UINT8 *)p_data != 0) {
        rfc_send_dm(p_mcb, p_port->dlci, TRUE);
        p_mcb->is_disc_initiator = TRUE;
        port_rfc_closed(p_port, PORT_ERR_SECURITY);
        return;
      }
      PORT_DlcEstablishInd(p_mcb, p_port->dlci, p_mcb->peer_l2cap_mtu);
      return;
    case RFC_PORT_EV_ESTABLISH_RSP:
      if (*(UINT16 *)p_data != 0) {
        rfc_send_dm(p_mcb, p_port->dlci, TRUE);
        return;
      }
      rfc_send_ua(p_mcb, p_port->dlci);
      p_port->rfc.state = PORT_RFC_OPENED;
      RFCOMM_TRACE_EVENT("RFCOMM port opened. (Send UA) dlci = %d", p_port->dlci);
      return;
    case RFC_EV_DISC:
      btm_sec_abort_access_req(p_mcb->bd_addr, p_port);
      p_port->rfc.state = PORT_RFC_CLOSED;
      rfc_send_ua(p_mcb, p_port->dlci);
      PORT_DlcReleaseInd(p_mcb, p_port->dlci);
      return;
    case RFC_PORT_EV_CLEAR:
      btm_sec_abort_access_req(p_mcb->bd_addr, p_port);
      rfc_port_closed(p_port);
      return;
    case RFC_PORT_EV_CLOSE:
      /* The port is closed (its server removed) while the peer's SABM waits for the check: the
       * check is given up and the peer refused, so no late grant opens the DLC. */
      btm_sec_abort_access_req(p_mcb->bd_addr, p_port);
      rfc_send_dm(p_mcb, p_port->dlci, TRUE);
      rfc_port_closed(p_port);
      return;
    case RFC_EV_SABME:
      return;
    case RFC_EV_UIH:
      GKI_freebuf(p_data);
      return;
    case RFC_PORT_EV_DATA:
      RFCOMM_TRACE_ERROR("Port error state Term Wait Sec event Data");
      GKI_freebuf(p_data);
      return;
    case RFC_PORT_EV_OPEN:
      rfc_port_error(p_port, event);
      return;
    default:
      RFCOMM_TRACE_WARNING("Port state term_wait_sec_check Event ignored %d", event);
  }
}

static void rfc_port_sm_opened(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  switch (event) {
    case RFC_EV_UIH:
      PORT_DataInd(p_mcb, p_port->dlci, (BT_HDR *)p_data);
      return;
    case RFC_PORT_EV_DATA: {
      BT_HDR *p_buf = (BT_HDR *)p_data;
      p_buf->layer_specific = 0;
      /* Credits owed to the peer travel with the data when there is room for the octet. */
      if (p_mcb->flow == RFC_FLOW_CREDIT && p_buf->len < p_port->peer_mtu && !p_port->rx.user_fc &&
          p_port->credit_rx < p_port->credit_rx_max) {
        p_buf->layer_specific = (UINT16)(p_port->credit_rx_max - p_port->credit_rx);
        p_port->credit_rx = p_port->credit_rx_max;
      }
      rfc_send_buf_uih(p_mcb, p_port->dlci, p_buf);
      rfc_dec_credit(p_port);
      return;
    }
    case RFC_EV_SABME:
      rfc_send_ua(p_mcb, p_port->dlci);
      return;
    case RFC_EV_UA:
      return;
    case RFC_EV_DM:
      PORT_DlcReleaseInd(p_mcb, p_port->dlci);
      rfc_port_closed(p_port);
      return;
    case RFC_EV_DISC:
      p_port->rfc.state = PORT_RFC_CLOSED;
      /* Answers to what we asked on the DLC (MSC, RLS, RPN) no longer count: one that crosses
       * the DISC must not stop the grace timer, which alone decides from here. Nor do the
       * answers we still owe to what the peer asked on it: they go out neither on the closed
       * DLC nor on one the peer opens again in the grace period. */
      p_port->rfc.expected_rsp = 0;
      GKI_disable();
      p_port->rx.owed &= (UINT16)~PORT_OWE_ANSWERS;
      GKI_enable();
      rfc_send_ua(p_mcb, p_port->dlci);
      if (GKI_queue_is_empty(&p_port->rx.queue)) {
        PORT_DlcReleaseInd(p_mcb, p_port->dlci);
      } else {
        /* The application gets a grace period to read what is queued. */
        RFCOMM_TRACE_EVENT("port queue is not empty");
        rfc_port_timer_start(p_port, 3);
      }
      return;
    case RFC_EV_TIMEOUT:
      Port_TimeOutCloseMux(p_mcb);
      RFCOMM_TRACE_ERROR("Port error state %d event %d", p_port->rfc.state, event);
      return;
    case RFC_PORT_EV_CLOSE:
      rfc_port_send_disc(p_port);
      return;
    case RFC_PORT_EV_CLEAR:
      rfc_port_closed(p_port);
      return;
    case RFC_PORT_EV_OPEN:
      rfc_port_error(p_port, event);
      return;
    default:
      RFCOMM_TRACE_WARNING("Port state opened Event ignored %d", event);
  }
}

static void rfc_port_sm_disc_wait_ua(tPORT *p_port, UINT16 event, void *p_data) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  switch (event) {
    case RFC_EV_UA:
      p_mcb->is_disc_initiator = TRUE;
      rfc_port_closed(p_port);
      return;
    case RFC_EV_DM:
    case RFC_EV_TIMEOUT:
    case RFC_PORT_EV_CLEAR:
      rfc_port_closed(p_port);
      return;
    case RFC_EV_SABME:
    case RFC_EV_DISC:
      rfc_send_dm(p_mcb, p_port->dlci, TRUE);
      return;
    case RFC_EV_UIH:
      GKI_freebuf(p_data);
      rfc_send_dm(p_mcb, p_port->dlci, FALSE);
      return;
    case RFC_PORT_EV_DATA:
      GKI_freebuf(p_data);
      return;
    case RFC_PORT_EV_OPEN:
    case RFC_PORT_EV_ESTABLISH_RSP:
      rfc_port_error(p_port, event);
      return;
    default:
      RFCOMM_TRACE_WARNING("Port state disc_wait_ua Event ignored %d", event);
  }
}

void rfc_port_sm_execute(tPORT *p_port, UINT16 event, void *p_data) {
  if (p_port == NULL) {
    RFCOMM_TRACE_WARNING("NULL port event %d", event);
    return;
  }
  /* A DLC event needs the multiplexer; a port no longer bound only drops its data, or ends with
   * the grace period it was given when the peer closed the multiplexer. */
  if (p_port->rfc.p_mcb == NULL && event != RFC_PORT_EV_CLEAR) {
    if (event == RFC_EV_TIMEOUT && p_port->in_use && p_port->state == PORT_STATE_OPENED) {
      port_rfc_closed(p_port, PORT_ERR_PEER_CONNECTION);
      return;
    }
    rfc_port_free_data(event, p_data);
    return;
  }
  switch (p_port->rfc.state) {
    case PORT_RFC_CLOSED:
      rfc_port_sm_closed(p_port, event, p_data);
      break;
    case PORT_RFC_SABME_WAIT_UA:
      rfc_port_sm_sabme_wait_ua(p_port, event, p_data);
      break;
    case PORT_RFC_ORIG_WAIT_SEC_CHECK:
      rfc_port_sm_orig_wait_sec_check(p_port, event, p_data);
      break;
    case PORT_RFC_TERM_WAIT_SEC_CHECK:
      rfc_port_sm_term_wait_sec_check(p_port, event, p_data);
      break;
    case PORT_RFC_OPENED:
      rfc_port_sm_opened(p_port, event, p_data);
      break;
    case PORT_RFC_DISC_WAIT_UA:
      rfc_port_sm_disc_wait_ua(p_port, event, p_data);
      break;
  }
}

void rfc_process_pn(tRFC_MCB *p_mcb, BOOLEAN is_command, MX_FRAME *p_frame) {
  UINT8 dlci = p_frame->u.pn.dlci;
  if (is_command) {
    if (p_mcb->state == RFC_MX_STATE_DISC_WAIT_UA) {
      rfc_send_dm(p_mcb, dlci, FALSE);
      RFCOMM_TRACE_WARNING("***** MX PN while disconnecting *****");
      return;
    }
    PORT_ParNegInd(p_mcb, dlci, p_frame->u.pn.mtu, p_frame->u.pn.conv_layer, p_frame->u.pn.k);
    return;
  }
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL || !(p_port->rfc.expected_rsp & RFC_RSP_PN))
    return;
  rfc_port_answer_arrived(p_port, RFC_RSP_PN);
  PORT_ParNegCnf(p_mcb, dlci, p_frame->u.pn.mtu, p_frame->u.pn.conv_layer, p_frame->u.pn.k);
}

/* The received RPN values over a base, field by field as the mask says. */
static void rfc_rpn_merge(tPORT_STATE *p_dst, MX_FRAME *p_frame, UINT16 mask) {
  if (mask & RFCOMM_RPN_PM_BIT_RATE)
    p_dst->baud_rate = p_frame->u.rpn.baud_rate;
  if (mask & RFCOMM_RPN_PM_DATA_BITS)
    p_dst->byte_size = p_frame->u.rpn.byte_size;
  if (mask & RFCOMM_RPN_PM_STOP_BITS)
    p_dst->stop_bits = p_frame->u.rpn.stop_bits;
  if (mask & RFCOMM_RPN_PM_PARITY)
    p_dst->parity = p_frame->u.rpn.parity;
  if (mask & RFCOMM_RPN_PM_PARITY_TYPE)
    p_dst->parity_type = p_frame->u.rpn.parity_type;
  if (mask & RFCOMM_RPN_PM_FLOW)
    p_dst->fc_type = p_frame->u.rpn.fc_type;
  if (mask & RFCOMM_RPN_PM_XON_CHAR)
    p_dst->xon_char = p_frame->u.rpn.xon_char;
  if (mask & RFCOMM_RPN_PM_XOFF_CHAR)
    p_dst->xoff_char = p_frame->u.rpn.xoff_char;
}

void rfc_process_rpn(tRFC_MCB *p_mcb, BOOLEAN is_command, BOOLEAN is_request, MX_FRAME *p_frame) {
  UINT8 dlci = p_frame->u.rpn.dlci;
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  tPORT_STATE merged;
  memset(&merged, 0, sizeof(merged));
  if (p_port != NULL) {
    merged = p_port->peer_port_pars;
  }

  if (is_command) {
    if (is_request && p_port != NULL) {
      p_port->rx.rpn_answer_mask = 0;
      rfc_send_answer(p_port, PORT_OWE_RPN_ANSWER);
      return;
    }
    /* A query for a DLCI without a port carries no settings: the defaults with mask 0. */
    UINT16 mask = is_request ? 0 : p_frame->u.rpn.param_mask;
    if (is_request)
      port_set_defaults_state(&merged);
    else
      rfc_rpn_merge(&merged, p_frame, mask);
    PORT_PortNegInd(p_mcb, dlci, &merged, mask);
    return;
  }

  if (p_port == NULL)
    return;
  UINT16 mask = is_request ? RFCOMM_RPN_PM_MASK : p_frame->u.rpn.param_mask;
  if (!is_request)
    rfc_rpn_merge(&merged, p_frame, mask);

  if (p_port->rfc.expected_rsp & RFC_RSP_RPN_REPLY) {
    rfc_port_answer_arrived(p_port, RFC_RSP_RPN_REPLY);
    p_port->peer_port_pars = merged;
    if (merged.fc_type == (PORT_FC_RTC_ON_INPUT | PORT_FC_RTC_ON_OUTPUT) ||
        merged.fc_type == (PORT_FC_RTR_ON_INPUT | PORT_FC_RTR_ON_OUTPUT)) {
      PORT_PortNegCnf(p_mcb, dlci, &merged, 0);
      return;
    }
    /* The peer has no hardware flow control set: offer RTR both ways first. */
    p_port->peer_port_pars.fc_type = PORT_FC_RTR_ON_INPUT | PORT_FC_RTR_ON_OUTPUT;
    if (!rfc_send_rpn_offer(p_port))
      port_owe(p_port, PORT_OWE_RPN_OFFER);
    return;
  }
  if (p_port->rfc.expected_rsp & RFC_RSP_RPN) {
    rfc_port_answer_arrived(p_port, RFC_RSP_RPN);
    UINT16 pm = p_frame->u.rpn.param_mask;
    if (((pm & RFCOMM_RPN_PM_RTR_ON_INPUT) && (pm & RFCOMM_RPN_PM_RTR_ON_OUTPUT)) ||
        ((pm & RFCOMM_RPN_PM_RTC_ON_INPUT) && (pm & RFCOMM_RPN_PM_RTC_ON_OUTPUT))) {
      PORT_PortNegCnf(p_mcb, dlci, &merged, 0);
      return;
    }
    if (p_port->peer_port_pars.fc_type == (PORT_FC_RTR_ON_INPUT | PORT_FC_RTR_ON_OUTPUT)) {
      p_port->peer_port_pars.fc_type = PORT_FC_RTC_ON_INPUT | PORT_FC_RTC_ON_OUTPUT;
      if (!rfc_send_rpn_offer(p_port))
        port_owe(p_port, PORT_OWE_RPN_OFFER);
    } else if (p_port->peer_port_pars.fc_type == (PORT_FC_RTC_ON_INPUT | PORT_FC_RTC_ON_OUTPUT)) {
      p_port->peer_port_pars.fc_type = PORT_FC_OFF;
      PORT_PortNegCnf(p_mcb, dlci, &merged, 0);
    }
  }
}

/* An answer went out, or is owed when it found no buffer. */
static void rfc_answered(tPORT *p_port, UINT16 what, BOOLEAN sent) {
  if (!sent) {
    port_owe(p_port, what);
    return;
  }
  GKI_disable();
  p_port->rx.owed &= (UINT16)~what;
  GKI_enable();
}

void rfc_send_answer(tPORT *p_port, UINT16 what) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  if (p_mcb == NULL || p_mcb->state != RFC_MX_STATE_CONNECTED)
    return;
  UINT8 dlci = p_port->dlci;
  BOOLEAN sent = FALSE;
  switch (what) {
    case PORT_OWE_MSC_ANSWER:
      sent = rfc_send_msc(p_mcb, dlci, FALSE, &p_port->peer_ctrl);
      break;
    case PORT_OWE_RPN_ANSWER:
      sent = rfc_send_rpn(p_mcb, dlci, FALSE, &p_port->peer_port_pars, p_port->rx.rpn_answer_mask);
      break;
    case PORT_OWE_RLS_ANSWER:
      sent = rfc_send_rls(p_mcb, dlci, FALSE, p_port->rx.rls_answer);
      break;
    case PORT_OWE_PN_ANSWER:
      sent = rfc_send_pn(p_mcb, dlci, FALSE, p_port->mtu, p_port->rx.pn_answer_cl,
                         p_port->rx.pn_answer_k);
      break;
    default:
      return;
  }
  rfc_answered(p_port, what, sent);
}

BOOLEAN rfc_send_rpn_offer(tPORT *p_port) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  if (p_mcb == NULL || p_port->rfc.state != PORT_RFC_OPENED)
    return FALSE;
  UINT16 mask = (p_port->peer_port_pars.fc_type & PORT_FC_RTR_ON_INPUT)
                    ? (RFCOMM_RPN_PM_RTR_ON_INPUT | RFCOMM_RPN_PM_RTR_ON_OUTPUT)
                    : (RFCOMM_RPN_PM_RTC_ON_INPUT | RFCOMM_RPN_PM_RTC_ON_OUTPUT);
  if (!rfc_send_rpn(p_mcb, p_port->dlci, TRUE, &p_port->peer_port_pars, mask))
    return FALSE;
  p_port->rfc.expected_rsp |= RFC_RSP_RPN;
  rfc_port_timer_start(p_port, 10);
  return TRUE;
}

void rfc_process_msc(tRFC_MCB *p_mcb, BOOLEAN is_command, MX_FRAME *p_frame) {
  UINT8 dlci = p_frame->u.msc.dlci;
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL)
    return;
  UINT8 s = p_frame->u.msc.signals;
  tPORT_CTRL pars;
  pars.modem_signal =
      (UINT8)(((s & MSC_RTC) ? PORT_DTRDSR_ON : 0) | ((s & MSC_RTR) ? PORT_CTSRTS_ON : 0) |
              ((s & MSC_IC) ? PORT_RING_ON : 0) | ((s & MSC_DV) ? PORT_DCD_ON : 0));
  pars.fc = (s & MSC_FC) ? TRUE : FALSE;
  pars.break_signal = p_frame->u.msc.break_present ? p_frame->u.msc.break_duration : 0;
  pars.discard_buffers = 0;
  pars.break_signal_seq = 1;

  if (is_command) {
    /* The answer echoes the command; one owed is built from the signals the port then keeps. */
    rfc_answered(p_port, PORT_OWE_MSC_ANSWER, rfc_send_msc(p_mcb, dlci, FALSE, &pars));
    if (p_mcb->flow != RFC_FLOW_CREDIT) {
      p_port->peer_ctrl.fc = pars.fc;
      if (pars.fc != p_port->tx.peer_fc)
        PORT_FlowInd(p_mcb, dlci, (BOOLEAN)!pars.fc);
    }
    PORT_ControlInd(p_mcb, dlci, &pars);
    return;
  }
  if (!(p_port->rfc.expected_rsp & RFC_RSP_MSC))
    return;
  rfc_port_answer_arrived(p_port, RFC_RSP_MSC);
  PORT_ControlCnf(p_mcb, dlci, &pars);
}

void rfc_process_rls(tRFC_MCB *p_mcb, BOOLEAN is_command, MX_FRAME *p_frame) {
  UINT8 dlci = p_frame->u.rls.dlci;
  if (is_command) {
    PORT_LineStatusInd(p_mcb, dlci, p_frame->u.rls.line_status);
    /* Looked up after the application heard of it (it may have closed the port). */
    tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (p_port == NULL) {
      rfc_send_rls_unbound(p_mcb, dlci, p_frame->u.rls.line_status);
      return;
    }
    p_port->rx.rls_answer = p_frame->u.rls.line_status;
    rfc_send_answer(p_port, PORT_OWE_RLS_ANSWER);
    return;
  }
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port != NULL && (p_port->rfc.expected_rsp & RFC_RSP_RLS)) {
    rfc_port_answer_arrived(p_port, RFC_RSP_RLS);
  }
}

void rfc_process_nsc(tRFC_MCB *p_mcb, MX_FRAME *p_frame) {}

void rfc_process_test_rsp(tRFC_MCB *p_mcb, BT_HDR *p_buf) {
  GKI_freebuf(p_buf);
}

void rfc_port_closed(tPORT *p_port) {
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  rfc_port_timer_stop(p_port);
  p_port->rfc.state = PORT_RFC_CLOSED;
  if (p_mcb != NULL && p_mcb->port_inx[p_port->dlci] == p_port->inx) {
    p_mcb->port_inx[p_port->dlci] = 0;
    rfc_check_mcb_active(p_mcb);
  }
  port_rfc_closed(p_port, PORT_CLOSED);
}
