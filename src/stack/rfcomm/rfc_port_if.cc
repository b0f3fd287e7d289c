/* The requests the port layer makes of the multiplexer and of a DLC. */
#include "stack/rfcomm/rfc_int.h"

void RFCOMM_StartReq(tRFC_MCB *p_mcb) {
  rfc_mx_sm_execute(p_mcb, RFC_MX_EV_START_REQ, NULL);
}

void RFCOMM_StartRsp(tRFC_MCB *p_mcb, UINT16 result) {
  rfc_mx_sm_execute(p_mcb, RFC_MX_EV_START_RSP, &result);
}

void RFCOMM_DlcEstablishReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu) {
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
    PORT_DlcEstablishCnf(p_mcb, dlci, 0, 1);
    return;
  }
  rfc_port_sm_execute(port_find_mcb_dlci_port(p_mcb, dlci), RFC_PORT_EV_OPEN, NULL);
}

void RFCOMM_DlcEstablishRsp(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result) {
  if (p_mcb->state != RFC_MX_STATE_CONNECTED && result == 0) {
    PORT_DlcReleaseInd(p_mcb, dlci);
    return;
  }
  rfc_port_sm_execute(port_find_mcb_dlci_port(p_mcb, dlci), RFC_PORT_EV_ESTABLISH_RSP, &result);
}

void RFCOMM_ParNegReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT16 mtu) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL)
    return;
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
    p_port->error = PORT_ERR_PN_FAILED;
    return;
  }
  UINT8 cl = 0;
  UINT8 k = 0;
  if (p_mcb->flow == RFC_FLOW_UNDECIDED || p_mcb->flow == RFC_FLOW_CREDIT) {
    /* Ask for credit flow and grant the first credits with it. */
    p_port->credit_rx = p_port->credit_rx_max < PORT_MAX_INITIAL_CREDIT ? p_port->credit_rx_max
                                                                        : PORT_MAX_INITIAL_CREDIT;
    cl = RFCOMM_PN_CONV_LAYER_CBFC_I;
    k = (UINT8)p_port->credit_rx;
  }
  if (!rfc_send_pn(p_mcb, dlci, TRUE, mtu, cl, k)) {
    /* The open waits for a buffer no longer than for the PN's answer: the timer runs from the
     * first try, and at its end the open fails (the PN was never sent). */
    port_owe(p_port, PORT_OWE_PN);
    if (!p_port->rfc.tle.in_use)
      rfc_port_timer_start(p_port, 10);
    return;
  }
  p_port->rfc.expected_rsp |= RFC_RSP_PN;
  rfc_port_timer_start(p_port, 10);
}

/* RPN, MSC, flow, credit and RLS requests go out only on an open DLC of an opened port: a frame
 * on a DLC the peer closed is answered with DM, which would end the port before the
 * application has read what the peer sent, and a request's response timer would take the place
 * of the grace timer that ends it. */
static tPORT *rfc_open_port(tRFC_MCB *p_mcb, UINT8 dlci) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL || p_port->state != PORT_STATE_OPENED || p_port->rfc.state != PORT_RFC_OPENED)
    return NULL;
  return p_port;
}

BOOLEAN RFCOMM_PortNegReq(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars) {
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
    PORT_PortNegCnf(p_mcb, dlci, NULL, 1);
    return TRUE; /* answered: the port is closed */
  }
  tPORT *p_port = rfc_open_port(p_mcb, dlci);
  if (p_port == NULL || !rfc_send_rpn(p_mcb, dlci, TRUE, p_pars, RFCOMM_RPN_PM_MASK))
    return FALSE;
  p_port->rfc.expected_rsp |= p_pars ? RFC_RSP_RPN : RFC_RSP_RPN_REPLY;
  rfc_port_timer_start(p_port, 10);
  return TRUE;
}

BOOLEAN RFCOMM_ControlReq(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_CTRL *p_pars) {
  tPORT *p_port = rfc_open_port(p_mcb, dlci);
  if (p_port == NULL || !rfc_send_msc(p_mcb, dlci, TRUE, p_pars))
    return FALSE;
  p_port->port_ctrl |= PORT_CTRL_REQ_SENT;
  p_port->rfc.expected_rsp |= RFC_RSP_MSC;
  rfc_port_timer_start(p_port, 10);
  return TRUE;
}

BOOLEAN RFCOMM_FlowReq(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN enable) {
  tPORT *p_port = rfc_open_port(p_mcb, dlci);
  if (p_port == NULL)
    return FALSE;
  /* A command that was never sent waits for no answer (its timer would end the multiplexer)
   * and leaves the flow bit the peer last heard. */
  BOOLEAN fc = p_port->local_ctrl.fc;
  p_port->local_ctrl.fc = !enable;
  if (!rfc_send_msc(p_mcb, dlci, TRUE, &p_port->local_ctrl)) {
    p_port->local_ctrl.fc = fc;
    return FALSE;
  }
  p_port->rfc.expected_rsp |= RFC_RSP_MSC;
  rfc_port_timer_start(p_port, 10);
  return TRUE;
}

BOOLEAN RFCOMM_CreditReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 credit) {
  if (rfc_open_port(p_mcb, dlci) == NULL)
    return FALSE;
  return rfc_send_credit(p_mcb, dlci, credit);
}

BOOLEAN RFCOMM_LineStatusReq(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 status) {
  tPORT *p_port = rfc_open_port(p_mcb, dlci);
  if (p_port == NULL || !rfc_send_rls(p_mcb, dlci, TRUE, status))
    return FALSE;
  p_port->rfc.expected_rsp |= RFC_RSP_RLS;
  rfc_port_timer_start(p_port, 10);
  return TRUE;
}

void RFCOMM_DlcReleaseReq(tRFC_MCB *p_mcb, UINT8 dlci) {
  rfc_port_sm_execute(port_find_mcb_dlci_port(p_mcb, dlci), RFC_PORT_EV_CLOSE, NULL);
}

void RFCOMM_DataReq(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf) {
  tPORT *p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == NULL) {
    GKI_freebuf(p_buf);
    return;
  }
  rfc_port_sm_execute(p_port, RFC_PORT_EV_DATA, p_buf);
}
