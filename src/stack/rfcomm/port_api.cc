/* RFCOMM serial ports: the public functions. Each checks the handle and the port's state and
 * acts on the port control block, the port state machine and the data paths. */
#include "include/bt_trace.h"
#include "stack/btu/btu.h"
#include "stack/rfcomm/rfc_int.h"

// Lets an application open, control and close serial ports and move data through them by a numeric
// handle. RFCOMM_Init must run first, since it wipes the shared control block;
// RFCOMM_CreateConnection then hands out a handle, which later calls turn back into a port control
// block and test for its state. Received buffers wait in the rx queue until read, purged or taken
// whole, and what was consumed is then accounted toward the peer. Written data goes to port_write,
// and its outcome comes back to the application as masked events. The queues and line status are
// shared between two tasks, so they are touched under GKI_disable.
tRFC_CB rfc_cb;

/* The port of a handle that is in use and not closed; 9 or 10 otherwise. */
static int port_check(UINT16 handle, tPORT **pp_port) {
  tPORT *p_port = port_by_handle(handle);
  // The output pointer is written only on success, so a caller may not use its p_port after any
  // other result.
  if (p_port == NULL)
    return PORT_ERR_BAD_HANDLE;
  if (!p_port->in_use || p_port->state == PORT_STATE_CLOSED)
    return PORT_ERR_NOT_OPEN;
  *pp_port = p_port;
  return PORT_SUCCESS;
}

static void port_event(tPORT *p_port, UINT32 events) {
  // Events outside the application's mask are dropped here, not kept for later; a mask of 0
  // silences the callback entirely.
  events &= p_port->ev_mask;
  if (events && p_port->p_callback)
    p_port->p_callback(events, p_port->inx);
}

/* The application took count buffers: credits or flow toward the peer, from the stack task
 * (the server task leaves it to the stack task, which alone talks to L2CAP). */
static void port_consumed(tPORT *p_port, UINT16 count) {
  if (GKI_get_taskid() == BTU_TASK)
    port_flow_control_peer(p_port, TRUE, count);
  else
    port_post_to_stack(p_port, PORT_KICK_RX, count);
}

int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, BD_ADDR bd_addr,
                            UINT16 *p_handle, tPORT_CALLBACK *p_mgmt_cb) {
  RFCOMM_TRACE_API("RFCOMM_CreateConnection() called SCN: %d is_server:%d mtu:%d", scn, is_server,
                   mtu);
  *p_handle = 0;
  // The handle is already 0 at this point, so every early return leaves the caller with a value
  // that names no port.
  if (scn == 0 || scn > 30) {
    RFCOMM_TRACE_ERROR("RFCOMM_CreateConnection - invalid SCN");
    return PORT_ERR_BAD_SCN;
  }
  // The DLCI is the server channel shifted left by one, with the low bit for the direction:
  // channel 5 gives 10, or 11 when a multiplexer to this peer exists and the peer started it. A
  // server keeps the even value, as no peer is known yet.
  UINT8 dlci = (UINT8)(scn << 1);
  if (!is_server) {
    tRFC_MCB *p_mcb = port_find_mcb(bd_addr);
    if (p_mcb != NULL && !p_mcb->is_initiator)
      dlci++;
    tPORT *p_old = port_find_port(dlci, bd_addr);
    // A listening server found on the same DLCI does not block an outgoing connection; only
    // another client port does.
    if (p_old != NULL && !p_old->is_server) {
      RFCOMM_TRACE_ERROR(
          "RFCOMM_CreateConnection - already opened state:%d, RFC state:%d, MCB state:%d",
          p_old->state, p_old->rfc.state, p_old->rfc.p_mcb ? p_old->rfc.p_mcb->state : 0);
      return PORT_ERR_ALREADY_OPEN;
    }
  }
  tPORT *p_port = port_allocate_port(dlci, bd_addr);
  if (p_port == NULL) {
    RFCOMM_TRACE_WARNING("RFCOMM_CreateConnection - no resources");
    return PORT_ERR_NO_RESOURCES;
  }
  p_port->default_signal_state =
      (uuid == UUID_SERVCLASS_DIALUP_NETWORKING || uuid == UUID_SERVCLASS_FAX)
          ? PORT_DEFAULT_SIGNAL_SERIAL
          : PORT_DEFAULT_SIGNAL_OTHER;
  *p_handle = p_port->inx;
  p_port->state = PORT_STATE_OPENING;
  p_port->scn = scn;
  p_port->uuid = uuid;
  p_port->is_server = is_server;
  // With an empty mask port_event reports nothing until the application calls PORT_SetEventMask.
  p_port->ev_mask = 0;
  // An MTU of 0 or above the maximum falls back to the maximum: 0 and 2000 both give 1685, while
  // 500 stays 500.
  p_port->mtu = (mtu >= 1 && mtu <= RFCOMM_MAX_MTU) ? mtu : RFCOMM_MAX_MTU;
  // A server outlives its single connections, so its handle is marked to be kept and its own MTU
  // is stored apart from the working one.
  if (is_server) {
    p_port->keep_mtu = p_port->mtu;
    p_port->keep_port_handle = TRUE;
  }
  p_port->local_ctrl.modem_signal = p_port->default_signal_state;
  p_port->local_ctrl.fc = FALSE;
  p_port->p_mgmt_callback = p_mgmt_cb;
  bdcpy(p_port->bd_addr, bd_addr);

  // A server is finished here and waits for a peer; only a client starts opening the link. All
  // fields above must be set before port_open_continue, which works from the port alone.
  if (is_server)
    return PORT_SUCCESS;
  int rc = port_open_continue(p_port);
  // A client whose opening fails at once gets handle 0 along with the error, so the handle must
  // not be used after a failed call.
  if (rc != PORT_SUCCESS)
    *p_handle = 0;
  return rc;
}

int RFCOMM_RemoveConnection(UINT16 handle) {
  RFCOMM_TRACE_API("RFCOMM_RemoveConnection() handle:%d", handle);
  tPORT *p_port = port_by_handle(handle);
  if (p_port == NULL)
    return PORT_ERR_BAD_HANDLE;
  // Closing a port that is already closed counts as success, which is why this does not go through
  // port_check and its PORT_ERR_NOT_OPEN.
  if (!p_port->in_use || p_port->state == PORT_STATE_CLOSED) {
    RFCOMM_TRACE_EVENT("RFCOMM_RemoveConnection() Not opened:%d", handle);
    return PORT_SUCCESS;
  }
  p_port->state = PORT_STATE_CLOSING;
  port_start_close(p_port);
  return PORT_SUCCESS;
}

int RFCOMM_RemoveServer(UINT16 handle) {
  RFCOMM_TRACE_API("RFCOMM_RemoveServer() handle:%d", handle);
  tPORT *p_port = port_by_handle(handle);
  if (p_port == NULL)
    return PORT_ERR_BAD_HANDLE;
  // The callback is dropped before the state test, so a server that is not open loses it too, and
  // the close started below cannot report through it.
  p_port->p_mgmt_callback = NULL;
  if (!p_port->in_use || p_port->state == PORT_STATE_CLOSED) {
    RFCOMM_TRACE_EVENT("RFCOMM_RemoveServer() Not opened:%d", handle);
    return PORT_SUCCESS;
  }
  p_port->state = PORT_STATE_CLOSING;
  // This has to be cleared before port_start_close, so that the close finds a port whose handle is
  // no longer to be kept. RFCOMM_RemoveConnection leaves the flag as it is.
  p_port->keep_port_handle = FALSE;
  port_start_close(p_port);
  return PORT_SUCCESS;
}

int PORT_SetEventCallback(UINT16 port_handle, tPORT_CALLBACK *p_port_cb) {
  RFCOMM_TRACE_API("PORT_SetEventCallback() handle:%d", port_handle);
  tPORT *p_port;
  int rc = port_check(port_handle, &p_port);
  if (rc == PORT_SUCCESS)
    p_port->p_callback = p_port_cb;
  return rc;
}

int PORT_SetDataCallback(UINT16 port_handle, tPORT_DATA_CALLBACK *p_port_cb) {
  RFCOMM_TRACE_API("PORT_SetDataCallback() handle:%d", port_handle);
  tPORT *p_port;
  int rc = port_check(port_handle, &p_port);
  if (rc == PORT_SUCCESS)
    p_port->p_data_callback = p_port_cb;
  return rc;
}

int PORT_SetEventMask(UINT16 port_handle, UINT32 mask) {
  RFCOMM_TRACE_API("PORT_SetEventMask() handle:%d mask:0x%x", port_handle, mask);
  tPORT *p_port;
  int rc = port_check(port_handle, &p_port);
  if (rc == PORT_SUCCESS)
    p_port->ev_mask = mask;
  return rc;
}

int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16 *p_lcid) {
  RFCOMM_TRACE_API("PORT_CheckConnection() handle:%d", handle);
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  // An opened port state is not enough: the multiplexer must be ready and the DLC itself open
  // before the address and channel id are given out.
  if (p_mcb == NULL || !p_mcb->peer_ready || p_port->rfc.state != PORT_RFC_OPENED)
    return PORT_ERR_LINE;
  bdcpy(bd_addr, p_mcb->bd_addr);
  if (p_lcid)
    *p_lcid = p_mcb->lcid;
  return PORT_SUCCESS;
}

// Searches the multiplexers in table order and returns the peer address of the first one still
// being set up. The address is left untouched when the result is FALSE.
BOOLEAN PORT_IsOpening(BD_ADDR bd_addr) {
  for (int i = 0; i < RFC_MAX_MUX; i++) {
    tRFC_MCB *p_mcb = &rfc_cb.port.rfc_mcb[i];
    // This relies on the numeric order of the multiplexer states: everything strictly between idle
    // and connected counts as opening.
    if (p_mcb->state > RFC_MX_STATE_IDLE && p_mcb->state < RFC_MX_STATE_CONNECTED) {
      bdcpy(bd_addr, p_mcb->bd_addr);
      return TRUE;
    }
    if (p_mcb->state != RFC_MX_STATE_CONNECTED)
      continue;
    tPORT *p_first = NULL;
    for (int j = 0; j < MAX_RFC_PORTS; j++) {
      if (rfc_cb.port.port[j].rfc.p_mcb == p_mcb) {
        p_first = &rfc_cb.port.port[j];
        break;
      }
    }
    // With the multiplexer connected, the first port bound to it decides. No port yet, or a DLC
    // state below PORT_RFC_OPENED (0 to 3), means opening; a DLC waiting for its disconnect answer
    // (5) does not.
    if (p_first == NULL || p_first->rfc.state < PORT_RFC_OPENED) {
      bdcpy(bd_addr, p_mcb->bd_addr);
      return TRUE;
    }
  }
  return FALSE;
}

int PORT_SetState(UINT16 handle, tPORT_STATE *p_settings) {
  RFCOMM_TRACE_API("PORT_SetState() handle:%d", handle);
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  // Any line-status bit blocks the call until PORT_ClearError removes it; the read and write
  // functions follow the same rule.
  if (p_port->line_status)
    return PORT_ERR_LINE;
  // The old rate must be saved before the whole structure is overwritten, as only a change of baud
  // rate starts a negotiation with the peer. Other settings changed alone are just stored.
  UINT8 old_baud = p_port->user_port_pars.baud_rate;
  p_port->user_port_pars = *p_settings;
  if (old_baud != p_settings->baud_rate)
    port_start_par_neg(p_port);
  return PORT_SUCCESS;
}

int PORT_GetRxQueueCnt(UINT16 handle, UINT16 *p_rx_queue_count) {
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  if (p_port->line_status)
    return PORT_ERR_LINE;
  /* Bytes waiting to be read (the low 16 bits of the count). */
  GKI_disable();
  *p_rx_queue_count = (UINT16)p_port->rx.queue_size;
  GKI_enable();
  RFCOMM_TRACE_API("PORT_GetRxQueueCnt() p_rx_queue_count:%d, p_port->rx.queue.count = %d",
                   *p_rx_queue_count, p_port->rx.queue.count);
  return PORT_SUCCESS;
}

int PORT_GetState(UINT16 handle, tPORT_STATE *p_settings) {
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  if (p_port->line_status)
    return PORT_ERR_LINE;
  *p_settings = p_port->user_port_pars;
  return PORT_SUCCESS;
}

int PORT_Control(UINT16 handle, UINT8 signal) {
  RFCOMM_TRACE_API("PORT_Control() handle:%d signal:0x%x", handle, signal);
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  /* Requests 1-8 set or clear one signal, in pairs: DTR/DSR, RTS/CTS, RI, DCD. */
  static const UINT8 signal_of[4] = {PORT_DTRDSR_ON, PORT_CTSRTS_ON, PORT_RING_ON, PORT_DCD_ON};
  UINT8 old = p_port->local_ctrl.modem_signal;
  UINT8 &sig = p_port->local_ctrl.modem_signal;
  // The break is cleared on each request, so one sent earlier does not go out again with a later
  // modem signal change.
  p_port->local_ctrl.break_signal = 0;
  if (signal == PORT_BREAK) {
    p_port->local_ctrl.break_signal = 1;
    port_start_control(p_port);
    return PORT_SUCCESS;
  }
  // A request outside 1 to 9 changes no modem signal and still returns success.
  if (signal < PORT_SET_DTRDSR || signal > PORT_CLR_DCD)
    return PORT_SUCCESS;
  // Each pair of requests shares one mask, odd numbers setting it and even ones clearing it.
  // Request 3 gives index 1 and remainder 0, so PORT_CTSRTS_ON is set; request 4 gives index 1 and
  // remainder 1, so it is cleared.
  UINT8 mask = signal_of[(signal - 1) / 2];
  if ((signal - 1) % 2 == 0)
    sig |= mask;
  else
    sig &= (UINT8)~mask;
  // The peer is told only when a signal really changed; setting one that is already on sends
  // nothing.
  if (sig != old)
    port_start_control(p_port);
  return PORT_SUCCESS;
}

int PORT_FlowControl(UINT16 handle, BOOLEAN enable) {
  RFCOMM_TRACE_API("PORT_FlowControl() handle:%d enable:%d", handle, enable);
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  tRFC_MCB *p_mcb = p_port->rfc.p_mcb;
  if (p_mcb == NULL)
    return PORT_ERR_NOT_OPEN;

  // The flag has the opposite sense of the argument: TRUE means the application has stopped
  // reception.
  p_port->rx.user_fc = !enable;
  if (p_mcb->flow == RFC_FLOW_CREDIT) {
    // With credit flow control, stopping sends no frame from here. Enabling passes a count of 0,
    // because no buffer has been consumed by this call.
    if (enable)
      port_flow_control_peer(p_port, TRUE, 0);
  } else {
    BOOLEAN old_fc = p_port->local_ctrl.fc;
    // Without credits one flow bit serves two reasons to stop, the application's and our own full
    // queue. If rx.peer_fc is still set, enabling leaves the bit on and nothing is sent.
    p_port->local_ctrl.fc = !enable || p_port->rx.peer_fc;
    if (p_port->local_ctrl.fc != old_fc)
      port_start_control(p_port);
  }
  // Data that is already queued when the application resumes is announced again, since no new
  // arrival may come to do it. The pending flag event is cleared so that it is reported once.
  if (enable && p_port->rx.queue_size != 0) {
    UINT32 events = PORT_EV_RX_DATA;
    if (p_port->rx_flag_ev_pending) {
      p_port->rx_flag_ev_pending = FALSE;
      events |= PORT_EV_RX_FLAG;
    }
    port_event(p_port, events);
  }
  return PORT_SUCCESS;
}

int PORT_GetModemStatus(UINT16 handle, UINT8 *p_signal) {
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc == PORT_SUCCESS)
    *p_signal = p_port->peer_ctrl.modem_signal;
  return rc;
}

static void port_fill_status(tPORT *p_port, tPORT_STATUS *p_status) {
  UINT8 sig = p_port->peer_ctrl.modem_signal;
  // The hold flags are the inverse of the peer's signals. A peer signal value of 0x03 has DTR/DSR
  // and RTS/CTS on but DCD off, so only PORT_FLAG_RLSD_HOLD is set.
  p_status->flags = (UINT16)(((sig & PORT_CTSRTS_ON) ? 0 : PORT_FLAG_CTS_HOLD) |
                             ((sig & PORT_DTRDSR_ON) ? 0 : PORT_FLAG_DSR_HOLD) |
                             ((sig & PORT_DCD_ON) ? 0 : PORT_FLAG_RLSD_HOLD));
  // Both sizes are read under one lock so that they belong to the same moment; each is cut to its
  // low 16 bits.
  GKI_disable();
  p_status->in_queue_size = (UINT16)p_port->rx.queue_size;
  p_status->out_queue_size = (UINT16)p_port->tx.queue_size;
  GKI_enable();
  p_status->mtu_size = p_port->peer_mtu;
}

int PORT_ClearError(UINT16 handle, UINT16 *p_errors, tPORT_STATUS *p_status) {
  RFCOMM_TRACE_API("PORT_ClearError() handle:%d", handle);
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  /* The stack task adds line-status bits while the server task may clear them. */
  GKI_disable();
  *p_errors = p_port->line_status;
  // A failed connection cannot be cleared away: a status of 0x12 is reported in full, then becomes
  // 0x10, and calls that test line_status keep returning PORT_ERR_LINE.
  p_port->line_status &= PORT_ERR_CONN_FAILED;
  GKI_enable();
  port_fill_status(p_port, p_status);
  return PORT_SUCCESS;
}

int PORT_SendError(UINT16 handle, UINT8 errors) {
  RFCOMM_TRACE_API("PORT_SendError() handle:%d errors:0x%x", handle, errors);
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  if (p_port->rfc.p_mcb == NULL)
    return PORT_ERR_NOT_OPEN;
  port_send_line_status(p_port, errors);
  return PORT_SUCCESS;
}

int PORT_GetQueueStatus(UINT16 handle, tPORT_STATUS *p_status) {
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc == PORT_SUCCESS)
    port_fill_status(p_port, p_status);
  return rc;
}

int PORT_Purge(UINT16 handle, UINT8 purge_flags) {
  RFCOMM_TRACE_API("PORT_Purge() handle:%d flags:0x%x", handle, purge_flags);
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  if (purge_flags & PORT_PURGE_RXCLEAR) {
    UINT16 count = 0;
    GKI_disable();
    BT_HDR *p_buf;
    // Buffers are counted while they are freed, because the peer is accounted for in buffers, not
    // bytes. The byte count is reset under the same lock, so no other task sees an empty queue
    // with a size.
    while ((p_buf = (BT_HDR *)GKI_dequeue(&p_port->rx.queue)) != NULL) {
      GKI_freebuf(p_buf);
      count++;
    }
    p_port->rx.queue_size = 0;
    GKI_enable();
    if (count)
      port_flow_control_peer(p_port, TRUE, count);
  }
  if (purge_flags & PORT_PURGE_TXCLEAR) {
    GKI_disable();
    BT_HDR *p_buf;
    while ((p_buf = (BT_HDR *)GKI_dequeue(&p_port->tx.queue)) != NULL)
      GKI_freebuf(p_buf);
    p_port->tx.queue_size = 0;
    GKI_enable();
    // The flow state is worked out again after the queue is emptied, so an application that was
    // told to stop can learn in the same callback that it may go on.
    port_event(p_port, port_flow_control_user(p_port) | PORT_EV_TX_EMPTY);
  }
  return PORT_SUCCESS;
}

int PORT_ReadData(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len) {
  RFCOMM_TRACE_API("PORT_ReadData() handle:%d max_len:%d", handle, max_len);
  *p_len = 0;
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  if (p_port->line_status)
    return PORT_ERR_LINE;

  UINT16 count = 0;
  GKI_disable();
  // Copies across buffers until the caller's space or the queue runs out. With buffers of 100 and
  // 50 bytes and max_len 120, the first is copied and freed, the second gives 20 bytes and stays
  // queued with 30; *p_len is 120 and count is 1.
  while (max_len > 0) {
    BT_HDR *p_buf = (BT_HDR *)GKI_getfirst(&p_port->rx.queue);
    if (p_buf == NULL)
      break;
    UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
    if (p_buf->len > max_len) {
      memcpy(p_data, p, max_len);
      // A partly read buffer stays at the head of the queue, with offset and length moved past the
      // bytes taken, so the next read continues there. It is not added to count, as it is still
      // held.
      p_buf->offset = (UINT16)(p_buf->offset + max_len);
      p_buf->len = (UINT16)(p_buf->len - max_len);
      *p_len = (UINT16)(*p_len + max_len);
      p_port->rx.queue_size -= max_len;
      break;
    }
    memcpy(p_data, p, p_buf->len);
    *p_len = (UINT16)(*p_len + p_buf->len);
    p_data += p_buf->len;
    max_len = (UINT16)(max_len - p_buf->len);
    p_port->rx.queue_size -= p_buf->len;
    GKI_freebuf(GKI_dequeue(&p_port->rx.queue));
    count++;
  }
  UINT32 queued = p_port->rx.queue_size;
  GKI_enable();
  RFCOMM_TRACE_EVENT("PORT_ReadData queue:%d returned:%d", (int)queued, *p_len);
  // This runs after the lock is released. A read that took only part of a buffer arrives with
  // count 0, yet the queue has become shorter.
  if (*p_len)
    port_consumed(p_port, count);
  return PORT_SUCCESS;
}

int PORT_Read(UINT16 handle, BT_HDR **pp_buf) {
  RFCOMM_TRACE_API("PORT_Read() handle:%d", handle);
  *pp_buf = NULL;
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  if (p_port->line_status)
    return PORT_ERR_LINE;
  GKI_disable();
  BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_port->rx.queue);
  // The size must drop by the buffer's length while the lock is held, or it would no longer match
  // the queue. The buffer now belongs to the caller, who gets NULL with PORT_SUCCESS when nothing
  // was waiting.
  if (p_buf != NULL)
    p_port->rx.queue_size -= p_buf->len;
  GKI_enable();
  if (p_buf != NULL)
    port_consumed(p_port, 1);
  *pp_buf = p_buf;
  return PORT_SUCCESS;
}

// Takes over the buffer whatever the result: the early returns free it, and otherwise it goes to
// port_write. The caller must not touch or free it afterwards.
int PORT_Write(UINT16 handle, BT_HDR *p_buf) {
  RFCOMM_TRACE_API("PORT_Write() handle:%d", handle);
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS) {
    GKI_freebuf(p_buf);
    return rc;
  }
  if (p_port->line_status) {
    RFCOMM_TRACE_WARNING("PORT_Write: Data dropped line_status:0x%x", p_port->line_status);
    GKI_freebuf(p_buf);
    return PORT_ERR_LINE;
  }
  rc = port_write(p_port, p_buf);
  UINT32 events = port_flow_control_user(p_port);
  // The outcome of port_write reaches the application as events, while the return value stays
  // PORT_SUCCESS. Data sent gives the two transmit events, a full queue gives PORT_EV_ERROR, and
  // queued data adds nothing to the flow events.
  if (rc == PORT_SUCCESS)
    events |= PORT_EV_TX_DATA | PORT_EV_TX_EMPTY;
  else if (rc == PORT_ERR_TX_FULL)
    events |= PORT_EV_ERROR;
  port_event(p_port, events);
  return PORT_SUCCESS;
}

int PORT_WriteData(UINT16 handle, char *p_data, UINT16 max_len, UINT16 *p_len) {
  RFCOMM_TRACE_API("PORT_WriteData() handle:%d max_len:%d", handle, max_len);
  *p_len = 0;
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS) {
    // port_check has left p_port unset here, so the port is looked up again just to trace its
    // state.
    tPORT *p_any = port_by_handle(handle);
    RFCOMM_TRACE_WARNING("PORT_WriteData() no port state:%d", p_any ? p_any->state : 0);
    return rc;
  }
  // A peer MTU of 0 would make every chunk empty, and the loop below would never reduce max_len.
  if (max_len == 0 || p_port->peer_mtu == 0) {
    RFCOMM_TRACE_ERROR("PORT_WriteData() peer_mtu:%d", p_port->peer_mtu);
    return PORT_ERR_GENERAL;
  }
  UINT16 chunk_max =
      p_port->peer_mtu < PORT_DATA_MAX_CHUNK ? p_port->peer_mtu : PORT_DATA_MAX_CHUNK;

  /* Small writes join the last queued buffer when it has room: its own pool size, offset and
   * length decide, since it may be a caller's buffer from PORT_Write. */
  GKI_disable();
  BT_HDR *p_last = (BT_HDR *)GKI_getlast(&p_port->tx.queue);
  // With a chunk limit of 127 and 100 bytes in the last buffer, 20 more may join it but 50 may
  // not. The second test also keeps one byte free behind the data. The lock covers the test and
  // the copy, so the stack task cannot take the buffer in between.
  if (p_last != NULL && p_last->len + (UINT32)max_len <= chunk_max &&
      BT_HDR_SIZE + p_last->offset + p_last->len + (UINT32)max_len + 1u <=
          GKI_get_buf_size(p_last)) {
    memcpy((UINT8 *)(p_last + 1) + p_last->offset + p_last->len, p_data, max_len);
    p_last->len = (UINT16)(p_last->len + max_len);
    p_port->tx.queue_size += max_len;
    *p_len = max_len;
    GKI_enable();
    return PORT_SUCCESS;
  }
  GKI_enable();

  UINT32 events = 0;
  BOOLEAN sent_last = FALSE;
  // Cuts the data into chunks the peer accepts: 300 bytes at a peer MTU of 127 become 127, 127 and
  // 46. A full queue or an empty pool ends the loop early, still with PORT_SUCCESS, so the caller
  // must look at *p_len to see how much was taken.
  while (max_len > 0) {
    GKI_disable();
    BOOLEAN full =
        p_port->tx.queue_size > PORT_TX_HIGH_WM || p_port->tx.queue.count > PORT_TX_BUF_HIGH_WM;
    GKI_enable();
    if (full)
      break;
    BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(PORT_DATA_POOL_ID);
    if (p_buf == NULL)
      break;
    UINT16 length = max_len < chunk_max ? max_len : chunk_max;
    // The data starts behind a gap, so headers can be put in front of it without copying.
    p_buf->offset = PORT_DATA_OFFSET;
    p_buf->len = length;
    p_buf->layer_specific = handle;
    p_buf->event = PORT_DATA_EVENT;
    memcpy((UINT8 *)(p_buf + 1) + p_buf->offset, p_data, length);
    rc = port_write(p_port, p_buf);
    events |= port_flow_control_user(p_port);
    if (rc == PORT_SUCCESS) {
      events |= PORT_EV_TX_DATA;
      sent_last = TRUE;
    } else if (rc == PORT_QUEUED) {
      sent_last = FALSE;
    } else {
      // Leaving before the additions below keeps a refused chunk out of *p_len.
      sent_last = FALSE;
      break;
    }
    *p_len = (UINT16)(*p_len + length);
    max_len = (UINT16)(max_len - length);
    p_data += length;
  }
  // Only the last chunk decides: if it was sent at once nothing of this write is waiting, while an
  // earlier chunk sent before a queued one does not mean an empty queue.
  if (sent_last)
    events |= PORT_EV_TX_EMPTY;
  port_event(p_port, events);
  return PORT_SUCCESS;
}

int PORT_Test(UINT16 handle, UINT8 *p_data, UINT16 len) {
  RFCOMM_TRACE_API("PORT_Test() handle:%d len:%d", handle, len);
  tPORT *p_port;
  int rc = port_check(handle, &p_port);
  if (rc != PORT_SUCCESS)
    return rc;
  if (p_port->rfc.p_mcb == NULL)
    return PORT_ERR_NOT_OPEN;
  // A port with no MTU set is held to the default of 127 bytes.
  if (len > (p_port->mtu ? p_port->mtu : RFCOMM_DEFAULT_MTU))
    return PORT_ERR_GENERAL;
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(RFC_CMD_POOL_ID);
  // The buffer must hold its header, the offset, the data and one more byte. A pool whose buffers
  // are too small is answered like an empty one, after giving the buffer back.
  if (p_buf == NULL || BT_HDR_SIZE + RFC_TEST_OFFSET + len + 1u > GKI_get_buf_size(p_buf)) {
    if (p_buf)
      GKI_freebuf(p_buf);
    return PORT_NO_MEM;
  }
  p_buf->offset = RFC_TEST_OFFSET;
  p_buf->len = len;
  memcpy((UINT8 *)(p_buf + 1) + p_buf->offset, p_data, len);
  rfc_send_test(p_port->rfc.p_mcb, TRUE, p_buf);
  return PORT_SUCCESS;
}

void RFCOMM_Init(void) {
  // This has to come first, as it would erase the trace level and last_mux set below.
  memset(&rfc_cb, 0, sizeof(rfc_cb));
  rfc_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  rfc_cb.rfc.last_mux = RFC_MAX_MUX;
  // Registers the function that does the work ports leave to the stack task, such as what
  // port_consumed posts from the server task.
  btu_register_settle(port_settle);
  rfcomm_l2cap_if_init();
}

UINT8 PORT_SetTraceLevel(UINT8 new_level) {
  // 0xFF only asks for the current level. Any other value goes to both copies, so that they stay
  // equal.
  if (new_level != 0xFF) {
    zivo_trace_level_store(rfc_cb.trace_level, new_level);
    zivo_trace_level_store(rfc_trace_level, new_level);
  }
  return zivo_trace_level_load(rfc_cb.trace_level);
}
