/* OBEX over RFCOMM: client connections and listening server ports, RFCOMM callbacks turned
 * into stack-task messages, packets assembled from the byte stream whatever its framing (bad
 * first bytes and lengths drop the link before a header is read), partial writes, and the
 * peer stopped while too many packets wait. */
#include <string.h>

#include "disp/hcidisp.h"
#include "stack/btu/btu.h"
#include "stack/obx/obx_int.h"
#include "stack/rfcomm/port_api.h"

#define OBX_UUID_SERVCLASS 0x0008

static BD_ADDR obx_bd_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

static tOBX_COMM_CB *obx_pcb_2comm(tOBX_PORT_CB *p_pcb) {
  return &((tOBX_LL_CB *)p_pcb)->comm;
}

BOOLEAN obx_is_rfc_link(tOBX_COMM_CB *p_comm) {
  return p_comm->p_send_fn == obx_rfc_snd_msg;
}

tOBX_STATUS obx_open_port(tOBX_PORT_CB *p_pcb, BD_ADDR bd_addr, UINT8 scn) {
  OBX_TRACE_DEBUG("obx_open_port rxmtu:%d, cbmtu:%d", p_pcb->rx_mtu, OBX_MAX_MTU);
  obx_free_buf(obx_pcb_2comm(p_pcb));
  /* A block that carried an L2CAP channel holds the channel's fields where the packet under
   * assembly goes: it starts with none. */
  p_pcb->p_rxmsg = NULL;
  if (p_pcb->rx_mtu > OBX_MAX_MTU)
    p_pcb->rx_mtu = OBX_MAX_MTU;
  if (p_pcb->rx_mtu < OBX_MIN_MTU)
    p_pcb->rx_mtu = OBX_MIN_MTU;
  BOOLEAN is_client = (p_pcb->handle & OBX_CL_HANDLE_MASK) != 0;
  UINT16 port_handle = 0;
  if (is_client)
    obx_cb.p_temp_pcb = p_pcb;
  int rc = RFCOMM_CreateConnection(OBX_UUID_SERVCLASS, scn, is_client ? FALSE : TRUE,
                                   (UINT16)(p_pcb->rx_mtu + 1), bd_addr, &port_handle,
                                   obx_rfc_mgmt_cback);
  obx_cb.p_temp_pcb = NULL;
  OBX_TRACE_DEBUG("obx_open_port rxmtu:%d, port_handle:%d, port.handle:0x%x", p_pcb->rx_mtu,
                  port_handle, p_pcb->handle);
  if (rc != PORT_SUCCESS || port_handle == 0 || port_handle > OBX_NUM_PORTS)
    return OBX_NO_RESOURCES;
  p_pcb->port_handle = port_handle;
  obx_cb.hdl_map[port_handle - 1] = p_pcb->handle;
  PORT_SetEventCallback(port_handle, obx_rfc_cback);
  PORT_SetEventMask(port_handle, OBX_PORT_EVT_MASK);
  p_pcb->p_close_fn = obx_close_port;
  p_pcb->p_send_fn = obx_rfc_snd_msg;
  return OBX_SUCCESS;
}

void obx_add_port(tOBX_HANDLE obx_handle) {
  OBX_TRACE_DEBUG("obx_add_port handle:0x%x", obx_handle);
  tOBX_SR_CB *p_cb = obx_sr_get_cb(obx_handle);
  if (p_cb == NULL || p_cb->scn == 0 || p_cb->num_sess == 0) {
    if (p_cb != NULL)
      OBX_TRACE_DEBUG("num_sess:%d scn:%d", p_cb->num_sess, p_cb->scn);
    return;
  }
  UINT8 num = p_cb->num_sess > OBX_MAX_SR_SESSION ? OBX_MAX_SR_SESSION : p_cb->num_sess;
  for (UINT8 i = 0; i < num; i++) {
    if (p_cb->sess[i] == 0)
      continue;
    tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[p_cb->sess[i] - 1];
    OBX_TRACE_DEBUG("[%d] id:0x%x, state:%d", i, p_scb->ll_cb.comm.id, p_scb->state);
    if (p_scb->ll_cb.comm.id != 0 && obx_is_rfc_link(&p_scb->ll_cb.comm) &&
        p_scb->state == OBX_SS_NOT_CONNECTED)
      return; /* one is listening already */
  }
  for (UINT8 i = 0; i < num; i++) {
    if (p_cb->sess[i] == 0)
      continue;
    tOBX_SR_SESS_CB *p_scb = &obx_cb.sr_sess[p_cb->sess[i] - 1];
    OBX_TRACE_DEBUG("[%d] port_handle:%d", i, p_scb->ll_cb.port.port_handle);
    if (p_scb->ll_cb.comm.id != 0)
      continue;
    tOBX_SR_SESS_CB *p_first = &obx_cb.sr_sess[p_cb->sess[0] - 1];
    p_scb->ll_cb.port.rx_mtu = p_first->ll_cb.comm.rx_mtu;
    if (obx_open_port(&p_scb->ll_cb.port, obx_bd_any, p_cb->scn) == OBX_SUCCESS)
      p_scb->state = OBX_SS_NOT_CONNECTED;
    return;
  }
}

void obx_close_port(UINT16 port_handle) {
  RFCOMM_RemoveConnection(port_handle);
}

BOOLEAN obx_rfc_snd_msg(tOBX_LL_CB *p_lcb) {
  tOBX_PORT_CB *p_pcb = &p_lcb->port;
  BT_HDR *p_msg = p_pcb->p_txmsg;
  if (p_msg == NULL)
    return TRUE;
  obx_stop_timer(&p_pcb->tle);
  UINT16 written = 0;
  PORT_WriteData(p_pcb->port_handle, (char *)OBX_PKT_DATA(p_msg), p_msg->len, &written);
  if (written > p_msg->len)
    written = p_msg->len;
  obx_start_timer(&p_lcb->comm);
  if (written == p_msg->len) {
    GKI_freebuf(p_msg);
    p_pcb->p_txmsg = NULL;
    return TRUE;
  }
  p_msg->offset += written;
  p_msg->len -= written;
  return FALSE;
}

/* Posts a port event for the link to the stack task. Without a buffer the event is kept in
 * the block (obx_settle hands it on), and so is every later one while any is kept, so that
 * they all arrive in order: a link's end is never lost, nor data left unread. */
static void obx_post_port_evt(tOBX_PORT_CB *p_pcb, UINT32 code) {
  BT_HDR *p_msg = btu_pend_waiting(&p_pcb->pend)
                      ? NULL
                      : (BT_HDR *)GKI_getbuf(BT_HDR_SIZE + sizeof(tOBX_PORT_EVT));
  if (p_msg == NULL) {
    OBX_TRACE_WARNING("obx port event 0x%x kept: no buffer", code);
    btu_pend_push(&p_pcb->pend, code, PORT_PendKind(code), 0);
    return;
  }
  p_msg->event = (p_pcb->handle & OBX_CL_HANDLE_MASK) ? BT_EVT_TO_OBX_CL_MSG : BT_EVT_TO_OBX_SR_MSG;
  p_msg->len = sizeof(tOBX_PORT_EVT);
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  tOBX_PORT_EVT *p_evt = (tOBX_PORT_EVT *)(p_msg + 1);
  p_evt->p_pcb = p_pcb;
  p_evt->code = code;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

/* The port events a link's block kept, handed to its machine as the posted ones are. */
static void obx_settle_port(tOBX_PORT_CB *p_pcb) {
  UINT32 code;
  while (btu_pend_pop(&p_pcb->pend, &code)) {
    tOBX_PORT_EVT evt = {p_pcb, code};
    if (p_pcb->handle & OBX_CL_HANDLE_MASK)
      obx_cl_proc_evt(&evt);
    else
      obx_sr_proc_evt(&evt);
  }
}

void obx_settle(void) {
  for (tOBX_CL_CB &cl : obx_cb.client)
    obx_settle_port(&cl.ll_cb.port);
  for (tOBX_SR_SESS_CB &sess : obx_cb.sr_sess)
    obx_settle_port(&sess.ll_cb.port);
}

void obx_rfc_cback(UINT32 code, UINT16 port_handle) {
  tOBX_PORT_CB *p_pcb = obx_port_handle_2cb(port_handle);
  if (p_pcb == NULL) {
    OBX_TRACE_WARNING("Can not find control block");
    return;
  }
  obx_post_port_evt(p_pcb, code);
}

void obx_rfc_mgmt_cback(UINT32 port_status, UINT16 port_handle) {
  UINT32 code = port_status == PORT_SUCCESS ? PORT_EV_CONNECTED : PORT_EV_CONNECT_ERR;
  tOBX_PORT_CB *p_pcb = obx_port_handle_2cb(port_handle);
  if (p_pcb == NULL && port_status != PORT_SUCCESS && obx_cb.p_temp_pcb != NULL) {
    p_pcb = obx_cb.p_temp_pcb;
    obx_cb.p_temp_pcb = NULL;
  }
  if (p_pcb == NULL) {
    OBX_TRACE_WARNING("mgmt cback: Can not find control block");
    return;
  }
  obx_post_port_evt(p_pcb, code);
}

/* Drops the link whose stream went wrong: a client's port is closed, a server session's
 * machine learns that its link is gone and its port is closed (it listens again). */
static void obx_drop_link(tOBX_PORT_CB *p_pcb) {
  if (p_pcb->handle & OBX_CL_HANDLE_MASK) {
    RFCOMM_RemoveConnection(p_pcb->port_handle);
    return;
  }
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(p_pcb->handle);
  RFCOMM_RemoveConnection(p_pcb->port_handle);
  if (p_scb != NULL)
    obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, NULL);
}

/* Room for packet bytes in a receive buffer. */
static UINT16 obx_rx_room(BT_HDR *p_pkt) {
  INT32 room = (INT32)GKI_get_buf_size(p_pkt) - (INT32)BT_HDR_SIZE - p_pkt->offset;
  return room > 0 ? (UINT16)room : 0;
}

/* Moves a packet under assembly into a buffer that holds `pkt_len` bytes; FALSE when none. */
static BOOLEAN obx_rx_grow(tOBX_PORT_CB *p_pcb, UINT16 pkt_len) {
  BT_HDR *p_old = p_pcb->p_rxmsg;
  UINT32 size = (UINT32)BT_HDR_SIZE + OBX_HDR_OFFSET + pkt_len;
  BT_HDR *p_new = size > 0xFFFF ? NULL : (BT_HDR *)GKI_getbuf((UINT16)size);
  if (p_new == NULL)
    return FALSE;
  memcpy(p_new, p_old, BT_HDR_SIZE + p_old->offset + p_old->len);
  p_new->layer_specific = (UINT16)(obx_rx_room(p_new) - p_new->len);
  GKI_freebuf(p_old);
  p_pcb->p_rxmsg = p_new;
  return TRUE;
}

BT_HDR *obx_read_data(tOBX_PORT_CB *p_pcb, tOBX_VERIFY_OPCODE *p_verify_opcode) {
  OBX_TRACE_DEBUG("obx_read_data port_handle:%d", p_pcb->port_handle);
  if (p_pcb->p_rxmsg != NULL) {
    /* What is left of a stream that dropped the link (a refused first byte or length) is
     * never continued: bytes that come after it start a new packet. */
    BT_HDR *p_old = p_pcb->p_rxmsg;
    tOBX_RX_HDR *p_rxh = OBX_RX_HDR(p_old);
    if ((p_rxh->code == 0 && p_old->len != 0) || (p_rxh->pkt_len == 0 && p_old->len >= 3))
      obx_free_pkt(&p_pcb->p_rxmsg);
  }
  if (p_pcb->p_rxmsg == NULL) {
    p_pcb->p_rxmsg =
        OBX_HdrInit((tOBX_HANDLE)(p_pcb->handle | OBX_HANDLE_RX_MTU_MASK), GKI_BUF4_SIZE);
    if (p_pcb->p_rxmsg == NULL)
      return NULL;
    memset(OBX_RX_HDR(p_pcb->p_rxmsg), 0, sizeof(tOBX_RX_HDR));
  }
  for (;;) {
    BT_HDR *p_rx = p_pcb->p_rxmsg;
    tOBX_RX_HDR *p_rxh = OBX_RX_HDR(p_rx);
    UINT16 ask;
    if (p_rxh->code == 0 && p_rx->len == 0)
      ask = 1;
    else if (p_rxh->pkt_len == 0)
      ask = (UINT16)(3 - p_rx->len);
    else
      ask = (UINT16)(p_rxh->pkt_len - p_rx->len);
    if (ask == 0)
      break;
    UINT16 got = 0;
    int rc = PORT_ReadData(p_pcb->port_handle, (char *)OBX_PKT_DATA(p_rx) + p_rx->len, ask, &got);
    if (rc != PORT_SUCCESS)
      OBX_TRACE_WARNING("Error %d returned from PORT_Read_Data, len:%d", rc, got);
    OBX_TRACE_DEBUG("ask_len: %d, got_len:%d", ask, got);
    if (got == 0)
      return NULL;
    if (got > ask)
      got = ask;
    UINT16 before = p_rx->len;
    p_rx->len += got;
    /* The room left after the packet, for headers added to it later (an Unauthorized
     * response is made in the received Connect). */
    p_rx->layer_specific = (UINT16)(obx_rx_room(p_rx) - p_rx->len);
    UINT8 *p = OBX_PKT_DATA(p_rx);
    if (before == 0 && p_verify_opcode(p[0], p_rxh) == OBX_BAD_SM_EVT) {
      OBX_TRACE_WARNING("bad opcode:0x%x - Disconnecting", p[0]);
      obx_drop_link(p_pcb);
      return NULL;
    }
    if (p_rxh->pkt_len == 0 && p_rx->len >= 3) {
      UINT16 pkt_len = (UINT16)((p[1] << 8) | p[2]);
      /* A Connect carries 4 bytes of fixed fields and a SetPath 2, after the 3-byte prefix. */
      BOOLEAN short_fixed = (p_rxh->sm_evt == OBX_CONNECT_REQ_SEVT && pkt_len < 7) ||
                            (p_rxh->sm_evt == OBX_SETPATH_REQ_SEVT && pkt_len < 5);
      if (pkt_len > p_pcb->rx_mtu || pkt_len <= 2 || pkt_len == 4 || short_fixed) {
        OBX_TRACE_WARNING("Received bad packet len -Disconnecting: %d RX MTU: %x", pkt_len,
                          p_pcb->rx_mtu);
        obx_drop_link(p_pcb);
        return NULL;
      }
      if (pkt_len > obx_rx_room(p_rx) && !obx_rx_grow(p_pcb, pkt_len)) {
        OBX_TRACE_WARNING("No buffer for a packet of %d bytes - Disconnecting", pkt_len);
        obx_drop_link(p_pcb);
        return NULL;
      }
      OBX_RX_HDR(p_pcb->p_rxmsg)->pkt_len = pkt_len;
    }
  }
  BT_HDR *p_pkt = p_pcb->p_rxmsg;
  OBX_TRACE_DEBUG("got a packet. opcode:0x%x", OBX_PKT_DATA(p_pkt)[0]);
  p_pcb->p_rxmsg = NULL;
  return p_pkt;
}

/* Hands a received packet to the machine, or queues it while earlier ones wait; the peer is
 * stopped when more than max_rx_qcount wait. */
static BOOLEAN obx_rx_queue(tOBX_PORT_CB *p_pcb, BT_HDR *p_pkt) {
  if (GKI_queue_is_empty(&p_pcb->rx_q))
    return FALSE;
  GKI_enqueue(&p_pcb->rx_q, p_pkt);
  if (p_pcb->rx_q.count > obx_cb.max_rx_qcount) {
    p_pcb->stopped = TRUE;
    PORT_FlowControl(p_pcb->port_handle, FALSE);
  }
  return TRUE;
}

void obx_cl_proc_evt(void *p_data) {
  tOBX_PORT_EVT *p_evt = (tOBX_PORT_EVT *)p_data;
  tOBX_PORT_CB *p_pcb = p_evt->p_pcb;
  tOBX_HANDLE handle = p_pcb->handle;
  tOBX_CL_CB *p_cb = obx_cl_get_cb(handle);
  if (p_cb == NULL || &p_cb->ll_cb.port != p_pcb) {
    OBX_TRACE_ERROR("Could not find control block for handle: 0x%x", handle);
    return;
  }
  if (p_evt->code & PORT_EV_CONNECT_ERR) {
    obx_csm_event(p_cb, OBX_PORT_CLOSE_CEVT, NULL);
    return;
  }
  if (p_evt->code & PORT_EV_TX_EMPTY) {
    obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, NULL);
    if (obx_cl_get_cb(handle) != p_cb)
      return;
  }
  if (p_evt->code & PORT_EV_RX_DATA) {
    BT_HDR *p_pkt;
    while ((p_pkt = obx_read_data(p_pcb, obx_verify_response)) != NULL) {
      if (!obx_rx_queue(p_pcb, p_pkt))
        obx_cl_proc_pkt(p_cb, p_pkt);
      if (obx_cl_get_cb(handle) != p_cb)
        return;
    }
  }
  if ((p_evt->code & (PORT_EV_FLOW | PORT_EV_FLOW_ON)) == (PORT_EV_FLOW | PORT_EV_FLOW_ON)) {
    OBX_TRACE_EVENT("cl flow control event - FCS SET ----");
    obx_csm_event(p_cb, OBX_FCS_SET_CEVT, NULL);
  }
}

void obx_sr_proc_evt(void *p_data) {
  tOBX_PORT_EVT *p_evt = (tOBX_PORT_EVT *)p_data;
  tOBX_PORT_CB *p_pcb = p_evt->p_pcb;
  tOBX_HANDLE handle = p_pcb->handle;
  OBX_TRACE_DEBUG("obx_sr_proc_evt handle: 0x%x, port_handle:%d", handle, p_pcb->port_handle);
  if (handle == OBX_HANDLE_NULL || !obx_is_rfc_link(obx_pcb_2comm(p_pcb)))
    return;
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(handle);
  if (p_scb == NULL || &p_scb->ll_cb.port != p_pcb) {
    OBX_TRACE_ERROR("Could not find control block for handle: 0x%x", handle);
    return;
  }
  if (p_evt->code & PORT_EV_CONNECTED) {
    /* A new link starts a fresh session: one whose last link's end the machine never learnt
     * ends first, so that nothing of it (connection, authentication, an operation) carries
     * over to the next peer. */
    if (p_pcb->tx_mtu != 0 && p_scb->state != OBX_SS_NOT_CONNECTED) {
      obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, NULL);
      if (obx_sr_get_scb(handle) != p_scb || p_pcb->handle != handle)
        return;
    }
    /* The peer must send its Connect before the response timer expires. */
    p_pcb->tx_mtu = OBX_MIN_MTU;
    p_scb->auth_fails = 0;
    obx_start_timer(obx_pcb_2comm(p_pcb));
    PORT_CheckConnection(p_pcb->port_handle, p_scb->peer_addr, NULL);
    memcpy(p_scb->param.conn.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
  }
  if (p_evt->code & PORT_EV_CONNECT_ERR) {
    /* RFCOMM tells of a link's end on the port's event callback and again on its management
     * callback, and a link the engine dropped itself has been ended already: the machine
     * learns it once, while the link it knew of (tx_mtu set from the connection on, cleared by
     * the end) is still up. */
    if (p_pcb->tx_mtu != 0)
      obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, NULL);
    return;
  }
  if (p_evt->code & PORT_EV_RX_DATA) {
    BT_HDR *p_pkt;
    while ((p_pkt = obx_read_data(p_pcb, obx_verify_request)) != NULL) {
      p_pkt->event = obx_sm_evt_to_api_evt[OBX_RX_HDR(p_pkt)->sm_evt];
      DispObxMsg(p_pkt, (BOOLEAN)(obx_api_evt_to_disp_type(p_pkt->event) | 0x80));
      if (!obx_rx_queue(p_pcb, p_pkt))
        obx_sr_proc_pkt(p_scb, p_pkt);
      if (obx_sr_get_scb(handle) != p_scb || p_pcb->handle != handle)
        return;
    }
  }
  if (p_evt->code & PORT_EV_TX_EMPTY)
    obx_ssm_event(p_scb, OBX_TX_EMPTY_SEVT, NULL);
  if ((p_evt->code & (PORT_EV_FLOW | PORT_EV_FLOW_ON)) == (PORT_EV_FLOW | PORT_EV_FLOW_ON)) {
    OBX_TRACE_EVENT("sr flow control event - FCS SET ----");
    obx_ssm_event(p_scb, OBX_FCS_SET_SEVT, NULL);
  }
}

BT_HDR *obx_build_dummy_rsp(tOBX_SR_SESS_CB *p_scb, UINT8 rsp_code) {
  BT_HDR *p_pkt = OBX_HdrInit(p_scb->ll_cb.comm.handle, GKI_BUF2_SIZE);
  if (p_pkt == NULL)
    return NULL;
  UINT8 *p = OBX_PKT_DATA(p_pkt);
  *p++ = (UINT8)(rsp_code | OBX_FINAL);
  if (p_scb->conn_id != 0) {
    UINT16_TO_BE_STREAM(p, 8);
    *p++ = OBX_HI_CONN_ID;
    UINT32_TO_BE_STREAM(p, p_scb->conn_id);
    p_pkt->len = 8;
  } else {
    UINT16_TO_BE_STREAM(p, 3);
    p_pkt->len = 3;
  }
  p_pkt->event = OBX_PUT_RSP_EVT;
  return p_pkt;
}
