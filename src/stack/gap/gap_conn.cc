/* GAP's connection service: up to eight byte pipes, each one L2CAP channel on a PSM the owner
 * names, opened as a client or as a listening server. Received buffers wait on the entry until
 * the owner reads them as bytes or whole buffers; writes are queued and handed to L2CAP while
 * the channel is not congested. The owner hears of open, close, data and congestion through
 * its callback. Stack task only. */
#include <stdint.h>
#include <string.h>

#include "stack/gap/gap_int.h"

/* Largest payload sent in basic mode. */
#define GAP_MAX_BASIC_MTU 1691
/* Room a retransmission-mode write buffer keeps for the headers around its payload. */
#define GAP_ERTM_HDR_ROOM 21
/* Pool of received and written buffers of a retransmission-mode channel. */
#define GAP_DATA_POOL_ID HCI_ACL_POOL_ID
/* Security bits of the originating side of a service. */
#define GAP_SEC_OUT_MASK \
  (BTM_SEC_LVL_OUT_AUTHORIZE | BTM_SEC_LVL_OUT_AUTHENTICATE | BTM_SEC_LVL_OUT_ENCRYPT)

/* The peer address that names no device in particular. */
static const BD_ADDR gap_bd_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Declared ahead because gap_conn_init and GAP_ConnOpen store them in the registration record.
static void gap_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
static void gap_connect_cfm(UINT16 l2cap_cid, UINT16 result);
static void gap_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
static void gap_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg);
static void gap_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
static void gap_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg);
static void gap_congestion_ind(UINT16 lcid, BOOLEAN is_congested);

// Must run before any GAP_ConnOpen. One registration record serves all PSMs, and L2CAP's callbacks
// find their entry by channel id, or by PSM and address for a new incoming connection.
void gap_conn_init(void) {
  memset(&gap_cb.conn, 0, sizeof(gap_cb.conn));
  tL2CAP_APPL_INFO *p_reg = &gap_cb.conn.reg_info;
  p_reg->pL2CA_ConnectInd_Cb = NULL; /* set only while registering a server */
  p_reg->pL2CA_ConnectCfm_Cb = gap_connect_cfm;
  p_reg->pL2CA_ConnectPnd_Cb = NULL;
  p_reg->pL2CA_ConfigInd_Cb = gap_config_ind;
  p_reg->pL2CA_ConfigCfm_Cb = gap_config_cfm;
  p_reg->pL2CA_DisconnectInd_Cb = gap_disconnect_ind;
  // With no disconnect confirm, code that calls L2CA_DisconnectReq for an entry has to release
  // that entry itself and not wait for an answer.
  p_reg->pL2CA_DisconnectCfm_Cb = NULL;
  p_reg->pL2CA_QoSViolationInd_Cb = NULL;
  p_reg->pL2CA_DataInd_Cb = gap_data_ind;
  p_reg->pL2CA_CongestionStatus_Cb = gap_congestion_ind;
  p_reg->pL2CA_TxComplete_Cb = NULL;
}

/* ---- the connection pool ---- */

static tGAP_CCB *gap_find_ccb_by_handle(UINT16 handle) {
  // The handle is the pool index. An idle entry is refused, so a closed handle stops working, but
  // the same number becomes valid again when the entry is reused.
  if (handle < GAP_MAX_CONNECTIONS) {
    tGAP_CCB *p_ccb = &gap_cb.conn.ccb_pool[handle];
    if (p_ccb->con_state != GAP_CCB_STATE_IDLE)
      return p_ccb;
  }
  return NULL;
}

static tGAP_CCB *gap_find_ccb_by_cid(UINT16 cid) {
  for (int i = 0; i < GAP_MAX_CONNECTIONS; i++) {
    tGAP_CCB *p_ccb = &gap_cb.conn.ccb_pool[i];
    // The state has to be tested too: gap_release_ccb leaves the old connection_id in the entry,
    // and it could equal the id of a new channel.
    if (p_ccb->con_state != GAP_CCB_STATE_IDLE && p_ccb->connection_id == cid)
      return p_ccb;
  }
  return NULL;
}

// The entry is returned still idle. The caller must set con_state before anything else allocates,
// or the same entry would be handed out twice.
static tGAP_CCB *gap_allocate_ccb(void) {
  for (UINT16 i = 0; i < GAP_MAX_CONNECTIONS; i++) {
    tGAP_CCB *p_ccb = &gap_cb.conn.ccb_pool[i];
    if (p_ccb->con_state == GAP_CCB_STATE_IDLE) {
      // The use count is carried across the clearing, so each use of an entry differs from the one
      // before. It wraps from 65535 to 0. gap_sec_ref relies on it.
      UINT16 generation = (UINT16)(p_ccb->generation + 1);
      memset(p_ccb, 0, sizeof(*p_ccb));
      p_ccb->generation = generation;
      p_ccb->gap_handle = i;
      p_ccb->rem_mtu_size = GAP_MAX_BASIC_MTU;
      GKI_init_q(&p_ccb->tx_queue);
      GKI_init_q(&p_ccb->rx_queue);
      return p_ccb;
    }
  }
  return NULL;
}

static BOOLEAN gap_psm_listened(UINT16 psm) {
  for (int i = 0; i < GAP_MAX_CONNECTIONS; i++) {
    const tGAP_CCB *p_ccb = &gap_cb.conn.ccb_pool[i];
    if (p_ccb->con_state == GAP_CCB_STATE_LISTENING && p_ccb->psm == psm)
      return TRUE;
  }
  return FALSE;
}

/* Frees the entry's buffers and the entry; the PSM's registrations go with the last entry
 * that uses it. */
static void gap_release_ccb(tGAP_CCB *p_ccb) {
  p_ccb->rx_queue_size = 0;
  while (!GKI_IS_QUEUE_EMPTY(&p_ccb->rx_queue))
    GKI_freebuf(GKI_dequeue(&p_ccb->rx_queue));
  while (!GKI_IS_QUEUE_EMPTY(&p_ccb->tx_queue))
    GKI_freebuf(GKI_dequeue(&p_ccb->tx_queue));
  // Marked idle before the search below, so that the entry does not count itself as a remaining
  // user of the PSM.
  p_ccb->con_state = GAP_CCB_STATE_IDLE;
  // Zero means that registration never happened or failed, so there is nothing to undo.
  if (p_ccb->psm == 0)
    return;
  for (int i = 0; i < GAP_MAX_CONNECTIONS; i++) {
    const tGAP_CCB *p_other = &gap_cb.conn.ccb_pool[i];
    // If a server and a client share a PSM, closing the client stops here because the server still
    // uses it; closing the server afterwards reaches the two calls below.
    if (p_other->con_state != GAP_CCB_STATE_IDLE && p_other->psm == p_ccb->psm)
      return;
  }
  BTM_SecClrService(p_ccb->service_id);
  L2CA_Deregister(p_ccb->psm);
}

static tL2CAP_ERTM_INFO *gap_ertm_info(tGAP_CCB *p_ccb) {
  // NULL tells L2CAP that no retransmission settings were asked for.
  return p_ccb->cfg.fcr_present ? &p_ccb->ertm_info : NULL;
}

static void gap_notify(tGAP_CCB *p_ccb, UINT16 event) {
  if (p_ccb->p_callback != NULL)
    p_ccb->p_callback(p_ccb->gap_handle, event);
}

/* Open once both configurations and security are done. */
static void gap_checks_con_flags(tGAP_CCB *p_ccb) {
  // All bits of the mask must be set, in whatever order the events arrive. The state test keeps a
  // later reconfiguration, which sets the same flags again, from reporting a second open.
  if ((p_ccb->con_flags & GAP_CCB_FLAGS_CONN_DONE) == GAP_CCB_FLAGS_CONN_DONE &&
      p_ccb->con_state != GAP_CCB_STATE_CONNECTED) {
    p_ccb->con_state = GAP_CCB_STATE_CONNECTED;
    gap_notify(p_ccb, GAP_EVT_CONN_OPENED);
  }
}

/* Hands queued buffers to L2CAP while it takes them. */
static UINT16 gap_send_tx_queue(tGAP_CCB *p_ccb) {
  // Buffers leave in the order they were queued. When congestion stops the loop the rest stay
  // queued, and gap_congestion_ind calls this again once the channel clears.
  while (!p_ccb->is_congested) {
    BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_ccb->tx_queue);
    if (p_buf == NULL)
      break;
    UINT8 status = L2CA_DataWrite(p_ccb->connection_id, p_buf);
    // This status means that L2CAP has accepted the buffer but wants no more, so it is not put
    // back in the queue.
    if (status == L2CAP_DW_CONGESTED) {
      p_ccb->is_congested = TRUE;
      break;
    }
    if (status != L2CAP_DW_SUCCESS)
      return GAP_ERR_BAD_STATE;
  }
  return GAP_SUCCESS;
}

/* ---- the owner's operations ---- */

UINT16 GAP_ConnOpen(const char *p_serv_name, UINT8 service_id, BOOLEAN is_server, BD_ADDR p_rem_bda,
                    UINT16 psm, tL2CAP_CFG_INFO *p_cfg, UINT16 security, UINT8 chan_mode_mask,
                    tGAP_CONN_CALLBACK *p_cb) {
  // Every failure below releases the entry. gap_release_ccb undoes only what was done: before a
  // PSM is stored it frees the entry, and after that it can also remove the registrations.
  tGAP_CCB *p_ccb = gap_allocate_ccb();
  if (p_ccb == NULL)
    return GAP_INVALID_HANDLE;
  /* Claimed while it is being set up, so that the checks below see it in use. */
  p_ccb->con_state = is_server ? GAP_CCB_STATE_LISTENING : GAP_CCB_STATE_CONN_SETUP;
  if (p_rem_bda != NULL) {
    bdcpy(p_ccb->rem_dev_address, p_rem_bda);
    // The all-ones address counts as unspecified. A server then takes any peer, as it does when
    // p_rem_bda is NULL, while a client is refused below.
    p_ccb->rem_addr_specified = bdcmp(p_rem_bda, gap_bd_any) != 0;
  } else if (!is_server) {
    gap_release_ccb(p_ccb);
    return GAP_INVALID_HANDLE;
  }
  if (!is_server && !p_ccb->rem_addr_specified) {
    GAP_TRACE_ERROR("GAP ERROR: Client must specify a remote BD ADDR to connect to!");
    gap_release_ccb(p_ccb);
    return GAP_INVALID_HANDLE;
  }
  // Without p_cfg the settings stay zero from the allocation, so fcr_present is false and no
  // retransmission mode is requested.
  if (p_cfg != NULL)
    p_ccb->cfg = *p_cfg;
  p_ccb->p_callback = p_cb;

  /* A client on a PSM where a server listens keeps the server's connect indication: the
   * registration is shared. */
  tL2CAP_APPL_INFO *p_reg = &gap_cb.conn.reg_info;
  p_reg->pL2CA_ConnectInd_Cb = (is_server || gap_psm_listened(psm)) ? gap_connect_ind : NULL;
  // The returned value is kept, not the argument; the security, connect and deregister calls all
  // use it.
  p_ccb->psm = L2CA_Register(psm, p_reg);
  if (p_ccb->psm == 0) {
    GAP_TRACE_ERROR("GAP_ConnOpen: Failure registering PSM 0x%04x", psm);
    gap_release_ccb(p_ccb);
    return GAP_INVALID_HANDLE;
  }
  // Stored before the security call because a failure there releases the entry, which clears the
  // service by this id.
  p_ccb->service_id = service_id;
  if (!BTM_SetSecurityLevel((BOOLEAN)!is_server, p_serv_name, service_id, security, p_ccb->psm, 0,
                            0)) {
    GAP_TRACE_ERROR("GAP_CONN - Security Error");
    gap_release_ccb(p_ccb);
    return GAP_INVALID_HANDLE;
  }
  p_ccb->chan_mode_mask = chan_mode_mask;
  if (p_ccb->cfg.fcr_present) {
    // The channel is offered only the modes in chan_mode_mask; a mask of 0 falls back to basic
    // mode.
    p_ccb->ertm_info.preferred_mode = p_ccb->cfg.fcr.mode;
    p_ccb->ertm_info.user_rx_pool_id = GAP_DATA_POOL_ID;
    p_ccb->ertm_info.user_tx_pool_id = GAP_DATA_POOL_ID;
    p_ccb->ertm_info.fcr_rx_pool_id = L2CAP_DEFAULT_ERM_POOL_ID;
    p_ccb->ertm_info.fcr_tx_pool_id = L2CAP_DEFAULT_ERM_POOL_ID;
    p_ccb->ertm_info.allowed_modes =
        chan_mode_mask != 0 ? chan_mode_mask : (UINT8)L2CAP_FCR_CHAN_OPT_BASIC;
  }

  if (is_server) {
    /* L2CAP checks security before it indicates a connection. */
    p_ccb->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
    return p_ccb->gap_handle;
  }
  p_ccb->con_flags = GAP_CCB_FLAGS_IS_ORIG;
  // Without any outgoing security bit there is nothing to check and the flag is set at once.
  // Otherwise gap_connect_cfm starts the check, and the connection cannot open before it succeeds.
  if ((security & GAP_SEC_OUT_MASK) == 0)
    p_ccb->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
  UINT16 cid = L2CA_ErtmConnectReq(p_ccb->psm, p_ccb->rem_dev_address, gap_ertm_info(p_ccb));
  if (cid == 0) {
    gap_release_ccb(p_ccb);
    return GAP_INVALID_HANDLE;
  }
  // L2CAP's callbacks carry only this id, so the entry cannot be found by them until it is stored.
  p_ccb->connection_id = cid;
  return p_ccb->gap_handle;
}

UINT16 GAP_ConnClose(UINT16 gap_handle) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(gap_handle);
  if (p_ccb == NULL)
    return GAP_ERR_BAD_HANDLE;
  // A listening entry has no channel yet. In the other states the entry is freed right after the
  // request, so unread and unsent buffers are lost and the owner gets no closed event.
  if (p_ccb->con_state != GAP_CCB_STATE_LISTENING)
    L2CA_DisconnectReq(p_ccb->connection_id);
  gap_release_ccb(p_ccb);
  return GAP_SUCCESS;
}

// Reads across buffer boundaries. With buffers of 10 and 20 bytes and max_len 16, it takes the
// first whole and 6 bytes of the second, which stays in front with 14 bytes; *p_len is 16 and
// rx_queue_size drops from 30 to 14.
UINT16 GAP_ConnReadData(UINT16 gap_handle, UINT8 *p_data, UINT16 max_len, UINT16 *p_len) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(gap_handle);
  if (p_ccb == NULL)
    return GAP_ERR_BAD_HANDLE;
  UINT16 taken = 0;
  if (p_len != NULL)
    *p_len = 0;
  if (GKI_IS_QUEUE_EMPTY(&p_ccb->rx_queue))
    return GAP_NO_DATA_AVAIL;
  while (max_len > 0) {
    BT_HDR *p_buf = (BT_HDR *)GKI_getfirst(&p_ccb->rx_queue);
    if (p_buf == NULL)
      break;
    UINT16 copy_len = p_buf->len < max_len ? p_buf->len : max_len;
    // With a NULL p_data the bytes are discarded but still counted.
    if (p_data != NULL) {
      memcpy(p_data, (UINT8 *)(p_buf + 1) + p_buf->offset, copy_len);
      p_data += copy_len;
    }
    taken = (UINT16)(taken + copy_len);
    max_len = (UINT16)(max_len - copy_len);
    if (copy_len < p_buf->len) {
      // Moving offset and len past the copied bytes leaves a valid shorter buffer, so a later
      // GAP_ConnReadData or GAP_ConnBTRead continues at the right byte.
      p_buf->offset = (UINT16)(p_buf->offset + copy_len);
      p_buf->len = (UINT16)(p_buf->len - copy_len);
      break;
    }
    GKI_freebuf(GKI_dequeue(&p_ccb->rx_queue));
  }
  p_ccb->rx_queue_size -= taken;
  if (p_len != NULL)
    *p_len = taken;
  GAP_TRACE_EVENT("GAP_ConnReadData - rx_queue_size left=%d, *p_len=%d", p_ccb->rx_queue_size,
                  taken);
  return GAP_SUCCESS;
}

UINT16 GAP_GetRxQueueCnt(UINT16 handle, UINT32 *p_rx_queue_count) {
  // The count is written on both paths, so p_rx_queue_count must not be NULL.
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(handle);
  if (p_ccb != NULL && p_ccb->con_state == GAP_CCB_STATE_CONNECTED) {
    *p_rx_queue_count = p_ccb->rx_queue_size;
    return GAP_SUCCESS;
  }
  *p_rx_queue_count = 0;
  return GAP_INVALID_HANDLE;
}

UINT16 GAP_ConnBTRead(UINT16 gap_handle, BT_HDR **pp_buf) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(gap_handle);
  if (p_ccb == NULL)
    return GAP_ERR_BAD_HANDLE;
  BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_ccb->rx_queue);
  *pp_buf = p_buf;
  if (p_buf == NULL)
    return GAP_NO_DATA_AVAIL;
  // If part of the buffer was already read as bytes, len holds only the remainder, so the count
  // stays exact.
  p_ccb->rx_queue_size -= p_buf->len;
  return GAP_SUCCESS;
}

UINT16 GAP_ConnBTWrite(UINT16 gap_handle, BT_HDR *p_buf) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(gap_handle);
  if (p_ccb == NULL) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BAD_HANDLE;
  }
  if (p_ccb->con_state != GAP_CCB_STATE_CONNECTED) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BAD_STATE;
  }
  /* L2CAP and HCI put their headers in front of the payload. */
  if (p_buf->offset < L2CAP_MIN_OFFSET) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BUF_OFFSET;
  }
  // Queued even when the channel is free, so that it cannot overtake buffers left from an earlier
  // congestion.
  GKI_enqueue(&p_ccb->tx_queue, p_buf);
  return gap_send_tx_queue(p_ccb);
}

// *p_len counts the bytes queued, not the bytes L2CAP has taken. Given enough room in the buffers
// and a peer MTU of 672, 1500 bytes become buffers of 672, 672 and 156.
UINT16 GAP_ConnWriteData(UINT16 gap_handle, UINT8 *p_data, UINT16 max_len, UINT16 *p_len) {
  UINT16 written = 0;
  if (p_len != NULL)
    *p_len = 0;
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(gap_handle);
  if (p_ccb == NULL)
    return GAP_ERR_BAD_HANDLE;
  if (p_ccb->con_state != GAP_CCB_STATE_CONNECTED)
    return GAP_ERR_BAD_STATE;
  UINT8 pool = (p_ccb->cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) ? p_ccb->ertm_info.user_tx_pool_id
                                                            : (UINT8)GAP_DATA_POOL_ID;
  UINT16 result = GAP_SUCCESS;
  while (max_len > 0) {
    BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(pool);
    if (p_buf == NULL) {
      // The buffers made so far are still sent below. The caller must offer only the bytes beyond
      // *p_len again, or the peer would receive some twice.
      result = GAP_ERR_CONGESTED;
      break;
    }
    // What remains of the pool buffer after its own header and the space that L2CAP and HCI need
    // in front of the payload.
    UINT16 room = (UINT16)(GKI_get_buf_size(p_buf) - sizeof(BT_HDR) - L2CAP_MIN_OFFSET);
    UINT16 len = max_len < p_ccb->rem_mtu_size ? max_len : p_ccb->rem_mtu_size;
    if (len > room)
      len = room;
    p_buf->offset = L2CAP_MIN_OFFSET;
    p_buf->len = len;
    p_buf->event = 0;
    p_buf->layer_specific = 0;
    memcpy((UINT8 *)(p_buf + 1) + p_buf->offset, p_data, len);
    p_data += len;
    max_len = (UINT16)(max_len - len);
    written = (UINT16)(written + len);
    if (p_len != NULL)
      *p_len = written;
    GAP_TRACE_EVENT("GAP_WriteData %d bytes", len);
    GKI_enqueue(&p_ccb->tx_queue, p_buf);
  }
  UINT16 sent = gap_send_tx_queue(p_ccb);
  // A shortage of buffers takes precedence over the result of sending, since it means that part of
  // the data was not queued.
  return result != GAP_SUCCESS ? result : sent;
}

UINT16 GAP_ConnReconfig(UINT16 gap_handle, tL2CAP_CFG_INFO *p_cfg) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(gap_handle);
  if (p_ccb == NULL)
    return GAP_ERR_BAD_HANDLE;
  // Before the connection is open the settings are only stored, and they are used if the
  // configuration request has not gone out yet.
  p_ccb->cfg = *p_cfg;
  if (p_ccb->con_state == GAP_CCB_STATE_CONNECTED)
    L2CA_ConfigReq(p_ccb->connection_id, p_cfg);
  return GAP_SUCCESS;
}

UINT16 GAP_ConnSetIdleTimeout(UINT16 gap_handle, UINT16 timeout) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(gap_handle);
  if (p_ccb != NULL && L2CA_SetIdleTimeout(p_ccb->connection_id, timeout, FALSE))
    return GAP_SUCCESS;
  return GAP_ERR_BAD_HANDLE;
}

UINT8 *GAP_ConnGetRemoteAddr(UINT16 gap_handle) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(gap_handle);
  // Relies on the numeric order of the states: those above GAP_CCB_STATE_LISTENING have a definite
  // peer, while a listening entry may hold none.
  if (p_ccb != NULL && p_ccb->con_state > GAP_CCB_STATE_LISTENING)
    return p_ccb->rem_dev_address;
  GAP_TRACE_EVENT("GAP_ConnGetRemoteAddr return Error ");
  return NULL;
}

UINT16 GAP_ConnGetRemMtuSize(UINT16 gap_handle) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(gap_handle);
  // Until the peer's configuration arrives this is the starting value, GAP_MAX_BASIC_MTU.
  return p_ccb != NULL ? p_ccb->rem_mtu_size : 0;
}

UINT16 GAP_ConnGetL2CAPCid(UINT16 gap_handle) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle(gap_handle);
  // Also 0 for a server that is still listening, since it has no channel.
  return p_ccb != NULL ? p_ccb->connection_id : 0;
}

/* ---- L2CAP's callbacks ---- */

/* The reference a security request carries: the entry's handle and the use of the entry that
 * asked, so that a result arriving after the entry was freed and taken again is dropped. */
static void *gap_sec_ref(const tGAP_CCB *p_ccb) {
  // Generation 3 and handle 5 give 0x0305. Handles stay below 8, so they fit the low byte, and
  // gap_sec_check_complete splits the two again with & 0xFF and >> 8.
  return (void *)(uintptr_t)(((UINT32)p_ccb->generation << 8) | p_ccb->gap_handle);
}

static void gap_sec_check_complete(BD_ADDR bd_addr, UINT8, void *p_ref_data, tBTM_STATUS res) {
  UINT32 ref = (UINT32)(uintptr_t)p_ref_data;
  tGAP_CCB *p_ccb = gap_find_ccb_by_handle((UINT16)(ref & 0xFF));
  // The result counts only if the entry is in use, is the same use that asked, still waits for
  // security and has the same peer. A repeated success is dropped by the flag test.
  if (p_ccb == NULL || p_ccb->generation != (UINT16)(ref >> 8) ||
      (p_ccb->con_flags & GAP_CCB_FLAGS_SEC_DONE) ||
      bdcmp(bd_addr, p_ccb->rem_dev_address) != 0) {
    GAP_TRACE_EVENT("gap_sec_check_complete: result of an ended connection dropped");
    return;
  }
  if (res == BTM_SUCCESS) {
    p_ccb->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
    gap_checks_con_flags(p_ccb);
    return;
  }
  /* No disconnection confirm reaches this service, so the owner is told here. */
  L2CA_DisconnectReq(p_ccb->connection_id);
  // Reported before the release, while the handle is still valid for the callback.
  gap_notify(p_ccb, GAP_EVT_CONN_CLOSED);
  gap_release_ccb(p_ccb);
}

static void gap_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
  tGAP_CCB *p_ccb = NULL;
  for (int i = 0; i < GAP_MAX_CONNECTIONS; i++) {
    tGAP_CCB *p = &gap_cb.conn.ccb_pool[i];
    // The first matching entry in pool order wins, so a server open to any peer in a lower slot is
    // chosen before one that names this peer.
    if (p->con_state == GAP_CCB_STATE_LISTENING && p->psm == psm &&
        (!p->rem_addr_specified || bdcmp(bd_addr, p->rem_dev_address) == 0)) {
      p_ccb = p;
      break;
    }
  }
  if (p_ccb == NULL) {
    GAP_TRACE_EVENT("*******");
    GAP_TRACE_EVENT("WARNING: GAP Conn Indication for Unexpected Bd Addr...Disconnecting");
    GAP_TRACE_EVENT("*******");
    L2CA_DisconnectReq(l2cap_cid);
    return;
  }
  // The entry stops listening and becomes this connection. Another peer on the same PSM needs
  // another listening entry, and is disconnected above if there is none.
  p_ccb->con_state = GAP_CCB_STATE_CFG_SETUP;
  bdcpy(p_ccb->rem_dev_address, bd_addr);
  p_ccb->connection_id = l2cap_cid;
  // The connection is accepted first, since the configuration request below needs an accepted
  // channel.
  L2CA_ErtmConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0, gap_ertm_info(p_ccb));
  L2CA_ConfigReq(l2cap_cid, &p_ccb->cfg);
}

static void gap_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == NULL)
    return;
  // Only a client with outgoing security gets here with the flag clear. The check runs beside the
  // configuration, and its result may arrive during this call or later.
  if (!(p_ccb->con_flags & GAP_CCB_FLAGS_SEC_DONE)) {
    btm_sec_mx_access_request(p_ccb->rem_dev_address, p_ccb->psm, TRUE, 0, 0,
                              gap_sec_check_complete, gap_sec_ref(p_ccb));
    /* A refusal given at once has already closed the entry. */
    if (p_ccb->con_state == GAP_CCB_STATE_IDLE)
      return;
  }
  if (result == L2CAP_CONN_OK && p_ccb->con_state == GAP_CCB_STATE_CONN_SETUP) {
    p_ccb->con_state = GAP_CCB_STATE_CFG_SETUP;
    L2CA_ConfigReq(l2cap_cid, &p_ccb->cfg);
    return;
  }
  // Reached when the connection was refused or the entry was not waiting for this confirm; the
  // owner learns of it only through this event.
  gap_notify(p_ccb, GAP_EVT_CONN_CLOSED);
  gap_release_ccb(p_ccb);
}

static void gap_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == NULL)
    return;
  // The send limit is the smaller of the peer's MTU and the local one. In basic mode a peer
  // offering 672 gives 672, and one offering 2000, or naming none, gives 1691.
  UINT16 local_mtu_size = GAP_MAX_BASIC_MTU;
  if (p_ccb->cfg.fcr.mode == L2CAP_FCR_ERTM_MODE)
    local_mtu_size =
        (UINT16)(GKI_get_pool_bufsize(p_ccb->ertm_info.user_tx_pool_id) - GAP_ERTM_HDR_ROOM);
  if (p_cfg->mtu_present && p_cfg->mtu < local_mtu_size)
    p_ccb->rem_mtu_size = p_cfg->mtu;
  else
    p_ccb->rem_mtu_size = local_mtu_size;
  /* The answer echoes the peer's other options. */
  p_cfg->flush_to_present = FALSE;
  p_cfg->mtu_present = FALSE;
  p_cfg->fcs_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(l2cap_cid, p_cfg);
  p_ccb->con_flags |= GAP_CCB_FLAGS_HIS_CFG_DONE;
  gap_checks_con_flags(p_ccb);
}

static void gap_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO *p_cfg) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == NULL)
    return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    gap_notify(p_ccb, GAP_EVT_CONN_CLOSED);
    gap_release_ccb(p_ccb);
    return;
  }
  p_ccb->con_flags |= GAP_CCB_FLAGS_MY_CFG_DONE;
  // Keeps the mode of the confirmation, which may differ from the one asked for. GAP_ConnWriteData
  // chooses its buffer pool by it.
  p_ccb->cfg.fcr.mode = p_ccb->cfg.fcr_present ? p_cfg->fcr.mode : (UINT8)L2CAP_FCR_BASIC_MODE;
  gap_checks_con_flags(p_ccb);
}

static void gap_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  // Answered before the lookup, so the peer gets its response even when the entry has already been
  // released.
  if (ack_needed)
    L2CA_DisconnectRsp(l2cap_cid);
  tGAP_CCB *p_ccb = gap_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == NULL)
    return;
  // The received data is still queued at this point, so the owner can read the last of it inside
  // the callback; the release below frees what is left.
  gap_notify(p_ccb, GAP_EVT_CONN_CLOSED);
  gap_release_ccb(p_ccb);
}

static void gap_data_ind(UINT16 l2cap_cid, BT_HDR *p_msg) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_cid(l2cap_cid);
  // The buffer belongs to this function, so data for an unknown or not yet open channel has to be
  // freed here.
  if (p_ccb == NULL || p_ccb->con_state != GAP_CCB_STATE_CONNECTED) {
    GKI_freebuf(p_msg);
    return;
  }
  GKI_enqueue(&p_ccb->rx_queue, p_msg);
  // Counted before the owner is told, because the callback may read at once and subtract from this
  // total.
  p_ccb->rx_queue_size += p_msg->len;
  gap_notify(p_ccb, GAP_EVT_CONN_DATA_AVAIL);
}

static void gap_congestion_ind(UINT16 lcid, BOOLEAN is_congested) {
  tGAP_CCB *p_ccb = gap_find_ccb_by_cid(lcid);
  if (p_ccb == NULL)
    return;
  // Set before the callback, so that a write made inside it already follows the new state: queued
  // while congested, sent when clear.
  p_ccb->is_congested = is_congested;
  gap_notify(p_ccb, is_congested ? GAP_EVT_CONN_CONGESTED : GAP_EVT_CONN_UNCONGESTED);
  // Restarts the buffers held back during the congestion. Without this they would wait until the
  // owner's next write.
  if (!is_congested)
    gap_send_tx_queue(p_ccb);
}
