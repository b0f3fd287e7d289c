/* RFCOMM multiplexer state machine: the L2CAP channel, its configuration, the SABM/UA
 * exchange on DLCI 0, and the closing of the multiplexer. */
#include "stack/rfcomm/rfc_int.h"

// Drives one multiplexer from L2CAP connection to teardown: rfc_mx_sm_execute hands each event to
// the handler for p_mcb->state, and that handler moves the state on. A start passes through
// connection, configuration of both directions and the SABM/UA exchange, in which the initiator
// sends the SABM and the acceptor waits for it. Results go to the port layer through
// PORT_StartCnf, PORT_StartInd and PORT_CloseInd. When both sides connect at once, pending_lcid
// holds the peer's channel, which replaces ours if our connection fails or times out. The name
// table is indexed by state, so its order must follow the RFC_MX_STATE_* values.
static const char *const rfc_mx_state_names[] = {
    "rfc_mx_sm_state_idle",        "rfc_mx_sm_state_wait_conn_cnf", "rfc_mx_sm_state_configure",
    "rfc_mx_sm_sabme_wait_ua",     "rfc_mx_sm_state_wait_sabme",    "rfc_mx_sm_state_connected",
    "rfc_mx_sm_state_disc_wait_ua"};

// Trace only, like rfc_mx_error: the state stays as it is and p_data is neither read nor freed.
static void rfc_mx_ignored(tRFC_MCB *p_mcb, UINT16 event) {
  RFCOMM_TRACE_EVENT("RFCOMM MX ignored - evt:%d in state:%d", event, p_mcb->state);
}

static void rfc_mx_error(tRFC_MCB *p_mcb, UINT16 event) {
  RFCOMM_TRACE_ERROR("Mx error state %d event %d", p_mcb->state, event);
}

// Ends a start that still has an L2CAP channel to drop. The nonzero result tells the ports it
// failed; rfc_mx_sabme_wait_ua reports success with 0.
static void rfc_mx_fail_start(tRFC_MCB *p_mcb) {
  p_mcb->state = RFC_MX_STATE_IDLE;
  L2CA_DisconnectReq(p_mcb->lcid);
  PORT_StartCnf(p_mcb, 1);
}

// For a channel that L2CAP has already ended (DISC_IND), hence no L2CA_DisconnectReq here.
static void rfc_mx_close_all(tRFC_MCB *p_mcb) {
  p_mcb->state = RFC_MX_STATE_IDLE;
  PORT_CloseInd(p_mcb);
}

static void rfc_mx_send_config(tRFC_MCB *p_mcb) {
  tL2CAP_CFG_INFO cfg;
  // Zeroing clears the other present flags, so the request proposes nothing but our MTU.
  memset(&cfg, 0, sizeof(cfg));
  cfg.mtu_present = TRUE;
  cfg.mtu = RFC_L2CAP_MTU;
  L2CA_ConfigReq(p_mcb->lcid, &cfg);
}

void rfc_mx_send_sabme(tRFC_MCB *p_mcb) {
  // With no port waiting nothing is sent and the timer is left alone, so the one already running
  // ends the start.
  if (!rfc_mcb_has_port(p_mcb))
    return;
  // The 10 s wait begins only if the frame was built. An owed SABM stays under the timer already
  // running, and rfc_settle_mx sends it later.
  if (rfc_send_sabme(p_mcb, 0))
    rfc_timer_start(p_mcb, 10);
  else
    rfc_owe_frame(p_mcb, 0, RFC_OWE_SABM);
}

void rfc_mx_port_joins(tRFC_MCB *p_mcb) {
  // While a collision is pending the timer decides between the two channels, so it must not be
  // replaced here. The range test relies on the numeric order of the states: 1 to 3 cover
  // connecting, configuring and waiting for the UA.
  if (!p_mcb->is_initiator || p_mcb->pending_lcid != 0 ||
      p_mcb->state < RFC_MX_STATE_WAIT_CONN_CNF || p_mcb->state > RFC_MX_STATE_SABME_WAIT_UA)
    return;
  rfc_timer_start(p_mcb, 60);
  // In the two earlier states the SABM follows by itself once configuration ends. Here it may have
  // been withheld, so it goes now, and sending it shortens the 60 s just set to 10 s.
  if (p_mcb->state == RFC_MX_STATE_SABME_WAIT_UA)
    rfc_mx_send_sabme(p_mcb);
}

// Reached once both directions are configured, from whichever of rfc_mx_conf_ind and the CONF_CNF
// case completes the pair.
static void rfc_mx_start_link_layer(tRFC_MCB *p_mcb) {
  if (p_mcb->is_initiator) {
    p_mcb->state = RFC_MX_STATE_SABME_WAIT_UA;
    rfc_mx_send_sabme(p_mcb);
    return;
  }
  p_mcb->state = RFC_MX_STATE_WAIT_SABME;
  rfc_timer_start(p_mcb, 10);
}

// Also serves a request that arrives before our connection is confirmed: it is answered and noted
// in peer_cfg_rcvd, and the later CONF_CNF starts the link layer.
static void rfc_mx_conf_ind(tRFC_MCB *p_mcb, tL2CAP_CFG_INFO *p_cfg) {
  // A peer MTU of 1000 gives 994. One of 6 or less would give zero or wrap around in the
  // subtraction, so it falls back to 666, as does a request without an MTU.
  if (p_cfg->mtu_present && p_cfg->mtu > 6)
    p_mcb->peer_l2cap_mtu = (UINT16)(p_cfg->mtu - 6);
  else
    p_mcb->peer_l2cap_mtu = RFC_DEFAULT_PEER_L2CAP_MTU;
  // The peer's own structure is reused for the response, so the MTU has to be read before its
  // options are cleared.
  p_cfg->mtu_present = FALSE;
  p_cfg->qos_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(p_mcb->lcid, p_cfg);
  p_mcb->peer_cfg_rcvd = TRUE;
  // The state test keeps a reconfiguration of a connected multiplexer from starting the SABM
  // exchange again.
  if (p_mcb->state == RFC_MX_STATE_CONFIGURE && p_mcb->local_cfg_sent)
    rfc_mx_start_link_layer(p_mcb);
}

/* The peer reconfigures the open channel: answered and the new MTU taken (open DLCs send
 * nothing longer than it allows), then our configuration goes again, since L2CAP opens the
 * channel again only when both directions are configured anew. */
static void rfc_mx_reconfigure(tRFC_MCB *p_mcb, tL2CAP_CFG_INFO *p_cfg) {
  rfc_mx_conf_ind(p_mcb, p_cfg);
  // Ports are only lowered to the new limit; a larger MTU leaves their peer_mtu unchanged.
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    tPORT *p_port = &rfc_cb.port.port[i];
    if (p_port->in_use && p_port->rfc.p_mcb == p_mcb && p_port->peer_mtu > p_mcb->peer_l2cap_mtu)
      p_port->peer_mtu = p_mcb->peer_l2cap_mtu;
  }
  // FALSE means our last request has not been accepted, so a repeated request from the peer does
  // not send another on top of it.
  if (p_mcb->local_cfg_sent) {
    p_mcb->local_cfg_sent = FALSE;
    rfc_mx_send_config(p_mcb);
  }
}

/* The multiplexer takes a new role before its session starts: the ports attached to it (clients
 * of the peer's channels, whose DLCIs were chosen by the role it had when they asked) move to
 * the DLCI of their channel for that role, even for the initiator and odd for the responder. */
static void rfc_mx_take_role(tRFC_MCB *p_mcb, BOOLEAN is_initiator) {
  p_mcb->is_initiator = is_initiator;
  const UINT8 dir = is_initiator ? 0 : 1;
  for (UINT8 d = 2; d < RFC_PORT_INX_SIZE; d++) {
    // The channel is the DLCI without its lowest bit: as initiator 7 becomes 6, as responder 6
    // becomes 7. A port moved up from 6 to 7 is met again at d = 7, where to == d leaves it alone.
    UINT8 to = (UINT8)((d & 0xFE) | dir);
    tPORT *p_port = port_find_mcb_dlci_port(p_mcb, d);
    if (to == d || p_port == NULL)
      continue;
    if (port_find_mcb_dlci_port(p_mcb, to) != NULL) {
      RFCOMM_TRACE_ERROR("RFCOMM MX - DLCI:%d cannot move, %d is held", d, to);
      continue;
    }
    // Must precede the binding: answers owed on the target DLCI while it had no port go out ahead
    // of the new DLC's frames.
    rfc_settle_unbound(p_mcb, to);
    // The table entry and p_port->dlci change together, since received frames find their port
    // through the DLCI. Index 0 marks a DLCI without a port.
    p_mcb->port_inx[to] = p_mcb->port_inx[d];
    p_mcb->port_inx[d] = 0;
    p_port->dlci = to;
    RFCOMM_TRACE_DEBUG("RFCOMM MX - DLCI:%d -> %d", d, to);
  }
}

/* The peer's channel, held during a connection collision, is taken in place of ours. */
static void rfc_retry_as_acceptor(tRFC_MCB *p_mcb, UINT16 event) {
  RFCOMM_TRACE_DEBUG("RFCOMM MX retry as acceptor in collision case - evt:%d in state:%d", event,
                     p_mcb->state);
  // The old LCID is unmapped before it is overwritten, so late callbacks for our abandoned channel
  // no longer find this multiplexer.
  rfc_save_lcid_mcb(NULL, p_mcb->lcid);
  p_mcb->lcid = p_mcb->pending_lcid;
  rfc_save_lcid_mcb(p_mcb, p_mcb->lcid);
  // CONN_IND is accepted only in the idle state, and the role must be settled before it because
  // rfc_mx_start_link_layer chooses by it. pending_lcid stays set on purpose: rfc_mx_wait_sabme
  // recognises the resolved collision by it.
  p_mcb->state = RFC_MX_STATE_IDLE;
  rfc_mx_take_role(p_mcb, FALSE);
  UINT8 id = p_mcb->pending_id;
  rfc_mx_sm_execute(p_mcb, RFC_MX_EV_CONN_IND, &id);
}

static void rfc_mx_idle(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  switch (event) {
    case RFC_MX_EV_START_REQ:
      p_mcb->peer_l2cap_mtu = RFC_DEFAULT_PEER_L2CAP_MTU;
      p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
      p_mcb->lcid = L2CA_ConnectReq(BT_PSM_RFCOMM, p_mcb->bd_addr);
      // LCID 0 means L2CAP gave no channel, so no callback would ever report the failure and the
      // ports are told at once.
      if (p_mcb->lcid == 0) {
        p_mcb->state = RFC_MX_STATE_IDLE;
        PORT_StartCnf(p_mcb, 1);
        return;
      }
      rfc_save_lcid_mcb(p_mcb, p_mcb->lcid);
      return;
    case RFC_MX_EV_CONN_IND:
      rfc_timer_start(p_mcb, 120);
      p_mcb->state = RFC_MX_STATE_CONFIGURE;
      // p_data points to the signalling id of the peer's request, which the response must repeat;
      // p_mcb->lcid was set by the caller.
      L2CA_ConnectRsp(p_mcb->bd_addr, *(UINT8 *)p_data, p_mcb->lcid, L2CAP_CONN_OK, 0);
      rfc_mx_send_config(p_mcb);
      return;
    case RFC_EV_DISC:
      rfc_send_dm(p_mcb, 0, TRUE);
      return;
    case RFC_EV_UIH:
      rfc_send_dm(p_mcb, 0, FALSE);
      return;
    // These are answers themselves, so nothing is sent back.
    case RFC_EV_UA:
    case RFC_EV_DM:
      return;
    case RFC_MX_EV_START_RSP:
    case RFC_MX_EV_CONN_CNF:
    case RFC_MX_EV_CONF_CNF:
    case RFC_MX_EV_CONF_IND:
      rfc_mx_error(p_mcb, event);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

static void rfc_mx_wait_conn_cnf(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  switch (event) {
    case RFC_MX_EV_CONN_CNF: {
      UINT16 result = *(UINT16 *)p_data;
      if (result != L2CAP_CONN_OK) {
        p_mcb->state = RFC_MX_STATE_IDLE;
        PORT_StartCnf(p_mcb, result);
        return;
      }
      p_mcb->state = RFC_MX_STATE_CONFIGURE;
      rfc_mx_send_config(p_mcb);
      return;
    }
    case RFC_MX_EV_CONF_IND:
      rfc_mx_conf_ind(p_mcb, (tL2CAP_CFG_INFO *)p_data);
      return;
    // Either the connection took too long or the collision timer from RFCOMM_ConnectInd ran out (2
    // to 11 s; a tick count ending in 7 gives 9). Our channel is dropped first, because the retry
    // overwrites lcid.
    case RFC_EV_TIMEOUT:
      p_mcb->state = RFC_MX_STATE_IDLE;
      L2CA_DisconnectReq(p_mcb->lcid);
      if (p_mcb->pending_lcid != 0)
        rfc_retry_as_acceptor(p_mcb, event);
      else
        PORT_CloseInd(p_mcb);
      return;
    case RFC_MX_EV_DISC_IND:
      rfc_mx_close_all(p_mcb);
      return;
    case RFC_MX_EV_START_REQ:
      rfc_mx_error(p_mcb, event);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

static void rfc_mx_configure(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  switch (event) {
    case RFC_MX_EV_CONF_IND:
      rfc_mx_conf_ind(p_mcb, (tL2CAP_CFG_INFO *)p_data);
      return;
    case RFC_MX_EV_CONF_CNF: {
      tL2CAP_CFG_INFO *p_cfg = (tL2CAP_CFG_INFO *)p_data;
      RFCOMM_TRACE_EVENT("rfc_mx_conf_cnf p_cfg:%08x res:%d ", (UINT32)(uintptr_t)p_cfg,
                         p_cfg ? p_cfg->result : 0);
      if (p_cfg->result != L2CAP_CFG_OK) {
        if (p_mcb->is_initiator) {
          PORT_StartCnf(p_mcb, p_cfg->result);
          L2CA_DisconnectReq(p_mcb->lcid);
        }
        rfc_release_multiplexer_channel(p_mcb);
        return;
      }
      // Despite its name, the flag records that the peer accepted our configuration, not that it
      // was sent.
      p_mcb->local_cfg_sent = TRUE;
      if (p_mcb->peer_cfg_rcvd)
        rfc_mx_start_link_layer(p_mcb);
      return;
    }
    case RFC_EV_TIMEOUT:
      rfc_mx_fail_start(p_mcb);
      return;
    case RFC_MX_EV_DISC_IND:
      rfc_mx_close_all(p_mcb);
      return;
    case RFC_MX_EV_START_REQ:
    case RFC_MX_EV_CONN_CNF:
      rfc_mx_error(p_mcb, event);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

static void rfc_mx_sabme_wait_ua(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  switch (event) {
    case RFC_EV_UA:
      rfc_timer_stop(p_mcb);
      // Set before PORT_StartCnf, so whatever the ports begin from that call meets a connected
      // multiplexer.
      p_mcb->state = RFC_MX_STATE_CONNECTED;
      p_mcb->peer_ready = TRUE;
      PORT_StartCnf(p_mcb, 0);
      return;
    case RFC_EV_DM:
      rfc_timer_stop(p_mcb);
      rfc_mx_fail_start(p_mcb);
      return;
    // A configuration event during this wait ends the start as a timeout does; only the connected
    // state handles reconfiguration.
    case RFC_EV_TIMEOUT:
    case RFC_MX_EV_CONF_CNF:
    case RFC_MX_EV_CONF_IND:
      rfc_mx_fail_start(p_mcb);
      return;
    case RFC_MX_EV_DISC_IND:
      rfc_mx_close_all(p_mcb);
      return;
    case RFC_MX_EV_START_REQ:
    case RFC_MX_EV_CONN_CNF:
      rfc_mx_error(p_mcb, event);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

static void rfc_mx_wait_sabme(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  switch (event) {
    case RFC_EV_SABME:
      // Ports here asked for the multiplexer themselves before the roles changed, so the UA goes
      // at once and they get a PORT_StartCnf. Otherwise the port layer is asked through
      // PORT_StartInd, and the state waits for START_RSP.
      if (p_mcb->pending_lcid != 0) {
        /* The collision is over: the peer's channel carries the multiplexer. */
        p_mcb->pending_lcid = 0;
        rfc_send_ua(p_mcb, 0);
        rfc_timer_stop(p_mcb);
        p_mcb->state = RFC_MX_STATE_CONNECTED;
        p_mcb->peer_ready = TRUE;
        PORT_StartCnf(p_mcb, 0);
      } else {
        rfc_timer_stop(p_mcb);
        PORT_StartInd(p_mcb);
      }
      return;
    case RFC_MX_EV_START_RSP:
      if (*(UINT16 *)p_data != 0) {
        rfc_send_dm(p_mcb, 0, TRUE);
      } else {
        rfc_send_ua(p_mcb, 0);
        p_mcb->state = RFC_MX_STATE_CONNECTED;
        p_mcb->peer_ready = TRUE;
      }
      return;
    case RFC_EV_TIMEOUT:
    case RFC_MX_EV_CONF_CNF:
    case RFC_MX_EV_CONF_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      L2CA_DisconnectReq(p_mcb->lcid);
      PORT_CloseInd(p_mcb);
      return;
    case RFC_MX_EV_DISC_IND:
      rfc_mx_close_all(p_mcb);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

static void rfc_mx_connected(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  switch (event) {
    case RFC_EV_DISC:
      rfc_send_ua(p_mcb, 0);
      // The UA has to go out before the channel is dropped. As responder we leave the channel for
      // the peer to close.
      if (p_mcb->is_initiator)
        L2CA_DisconnectReq(p_mcb->lcid);
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    // A timeout closes the session just like a request. The 3 s bound the wait for the UA, and
    // rfc_mx_disc_wait_ua treats their expiry like the answer.
    case RFC_EV_TIMEOUT:
    case RFC_MX_EV_CLOSE_REQ:
      rfc_timer_start(p_mcb, 3);
      rfc_send_disc(p_mcb, 0);
      p_mcb->state = RFC_MX_STATE_DISC_WAIT_UA;
      return;
    case RFC_MX_EV_DISC_IND:
      rfc_mx_close_all(p_mcb);
      return;
    case RFC_MX_EV_CONF_IND:
      rfc_mx_reconfigure(p_mcb, (tL2CAP_CFG_INFO *)p_data);
      return;
    // Setting the flag again lets the next reconfiguration by the peer send our configuration
    // anew.
    case RFC_MX_EV_CONF_CNF:
      /* Refused: L2CAP ends the channel when its configuration time runs out. */
      if (((tL2CAP_CFG_INFO *)p_data)->result == L2CAP_CFG_OK)
        p_mcb->local_cfg_sent = TRUE;
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

/* A multiplexer started over on a new L2CAP channel: nothing of the old channel's session
 * (frames waiting or owed, congestion, the peer's FCoff, the flow control agreed,
 * configuration) holds for the new one. */
static void rfc_mx_new_session(tRFC_MCB *p_mcb) {
  // port_inx is deliberately left alone: the ports waiting for the restart stay attached.
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&p_mcb->cmd_q)) != NULL)
    GKI_freebuf(p_buf);
  p_mcb->local_cfg_sent = FALSE;
  p_mcb->peer_cfg_rcvd = FALSE;
  p_mcb->restart_required = FALSE;
  p_mcb->peer_ready = FALSE;
  p_mcb->l2cap_congested = FALSE;
  p_mcb->peer_rx_disabled = FALSE;
  p_mcb->flow = RFC_FLOW_UNDECIDED;
  p_mcb->is_disc_initiator = FALSE;
  p_mcb->pending_lcid = 0;
  p_mcb->peer_l2cap_mtu = RFC_DEFAULT_PEER_L2CAP_MTU;
  // Clearing the flags and the count is enough; the stored RPN settings, line statuses and NSC
  // types mean nothing without them.
  memset(p_mcb->owed, 0, sizeof(p_mcb->owed));
  p_mcb->nsc_owed_count = 0;
}

static void rfc_mx_disc_wait_ua(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  switch (event) {
    case RFC_EV_UA:
    case RFC_EV_DM:
    case RFC_EV_TIMEOUT:
      // The old channel goes first, since a restart replaces lcid.
      L2CA_DisconnectReq(p_mcb->lcid);
      if (p_mcb->restart_required && rfc_mcb_has_port(p_mcb)) {
        /* A port asked for the multiplexer while it was going down, and still waits for it:
         * start over. */
        p_mcb->lcid = L2CA_ConnectReq(BT_PSM_RFCOMM, p_mcb->bd_addr);
        if (p_mcb->lcid != 0) {
          // The old session is cleared before rfc_mx_take_role, which can send owed answers
          // through rfc_settle_unbound; none from the old channel may reach the new one. Ports
          // that had odd DLCIs under a responder role move to even ones.
          rfc_save_lcid_mcb(p_mcb, p_mcb->lcid);
          rfc_mx_new_session(p_mcb);
          rfc_timer_start(p_mcb, 60);
          rfc_mx_take_role(p_mcb, TRUE);
          p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
        } else {
          PORT_StartCnf(p_mcb, 1);
        }
      } else {
        rfc_release_multiplexer_channel(p_mcb);
      }
      return;
    // The peer's DISC crossed ours: it is answered, and we go on waiting for our own UA.
    case RFC_EV_DISC:
      rfc_send_ua(p_mcb, 0);
      return;
    case RFC_EV_UIH:
      GKI_freebuf(p_data);
      rfc_send_dm(p_mcb, 0, FALSE);
      return;
    // Only noted here; the restart happens once the old session has ended, and only if a port is
    // still attached.
    case RFC_MX_EV_START_REQ:
      p_mcb->restart_required = TRUE;
      return;
    case RFC_MX_EV_CLOSE_REQ:
      return;
    case RFC_MX_EV_DISC_IND:
      rfc_mx_close_all(p_mcb);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

// What p_data points to depends on the event: the id for CONN_IND, a UINT16 result for CONN_CNF
// and START_RSP, the configuration for CONF_IND and CONF_CNF. A handler may release the
// multiplexer, so callers must not rely on p_mcb afterwards.
void rfc_mx_sm_execute(tRFC_MCB *p_mcb, UINT16 event, void *p_data) {
  // Guards the name lookup; a state beyond the table also matches no case below, so the event is
  // dropped.
  if (p_mcb->state <= RFC_MX_STATE_DISC_WAIT_UA)
    RFCOMM_TRACE_EVENT("%s - evt:%d", rfc_mx_state_names[p_mcb->state], event);
  switch (p_mcb->state) {
    case RFC_MX_STATE_IDLE:
      rfc_mx_idle(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_WAIT_CONN_CNF:
      rfc_mx_wait_conn_cnf(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_CONFIGURE:
      rfc_mx_configure(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_SABME_WAIT_UA:
      rfc_mx_sabme_wait_ua(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_WAIT_SABME:
      rfc_mx_wait_sabme(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_CONNECTED:
      rfc_mx_connected(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_DISC_WAIT_UA:
      rfc_mx_disc_wait_ua(p_mcb, event, p_data);
      break;
  }
}

/* Entry for a collision resolved from the L2CAP side (our connection failed). */
void rfc_mx_retry_as_acceptor(tRFC_MCB *p_mcb) {
  // The event is passed only for the trace. Unlike the timeout path, no disconnect is needed,
  // because our connection never came up.
  rfc_retry_as_acceptor(p_mcb, RFC_MX_EV_CONN_CNF);
}
