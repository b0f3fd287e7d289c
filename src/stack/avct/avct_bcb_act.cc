/* Actions of the browsing-channel state machine: an enhanced-retransmission channel beside a
 * control link, never segmented, holding one message while it opens. */
#include <string.h>

#include "stack/avct/avct_int.h"
#include "stack/btm/btm_api.h"

// Opens the browsing channel, attaches connections to it, moves messages across it and takes it
// down again. Public calls and L2CAP callbacks arrive here as events through avct_bcb_event, and
// some actions raise a further event themselves. Since a browsing record keeps no list of its
// users, the actions scan avct_cb.ccb for connections pointing at it. Message buffers are owned
// along the way: each is passed on, parked in p_tx_msg or freed.
const tL2CAP_FCR_OPTS avct_l2c_br_fcr_opts_def = {L2CAP_FCR_ERTM_MODE,    10 /* tx window */,
                                                  20 /* max transmit */,  2000 /* rtrans ms */,
                                                  12000 /* monitor ms */, 0 /* mps */};

tL2CAP_ERTM_INFO avct_l2c_br_ertm_info(void) {
  tL2CAP_ERTM_INFO info;
  info.preferred_mode = L2CAP_FCR_ERTM_MODE;
  // The only mode allowed is also the preferred one, so there is no fallback to another mode.
  info.allowed_modes = L2CAP_FCR_CHAN_OPT_ERTM;
  info.user_rx_pool_id = GKI_POOL_ID_3;
  info.user_tx_pool_id = GKI_POOL_ID_3;
  info.fcr_rx_pool_id = GKI_POOL_ID_3;
  info.fcr_tx_pool_id = GKI_POOL_ID_3;
  return info;
}

// The handle is worked out from the record, so report before wiping it. bd_addr is NULL for
// several events, and callbacks must allow for that.
static void avct_report(tAVCT_CCB *p_ccb, UINT8 event, UINT16 result, BD_ADDR bd_addr) {
  if (p_ccb->cc.p_ctrl_cback != NULL)
    (*p_ccb->cc.p_ctrl_cback)(avct_ccb_to_idx(p_ccb), event, result, bd_addr);
}

// Both parts are needed: the bit says the connection wants browsing, the pointer says which record
// it uses. An acceptor still waiting has the bit but no pointer.
static BOOLEAN avct_br_bound(tAVCT_CCB *p_ccb, tAVCT_BCB *p_bcb) {
  return (p_ccb->allocated & AVCT_ALOC_BCB) && p_ccb->p_bcb == p_bcb;
}

void avct_bcb_chnl_open(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  tL2CAP_ERTM_INFO info = avct_l2c_br_ertm_info();
  BTM_SetOutService(p_bcb->peer_addr, AVCT_SEC_SERVICE_BR, 0);
  // Set before the request, because the connect confirmation is ignored in any other channel
  // state.
  p_bcb->ch_state = AVCT_CH_CONN;
  p_bcb->ch_lcid = L2CA_ErtmConnectReq(AVCT_BR_PSM, p_bcb->peer_addr, &info);
  // No channel id means the request failed. It is reported with the same event as a refusal by the
  // peer, so both take one path.
  if (p_bcb->ch_lcid == 0) {
    tAVCT_LCB_EVT evt;
    evt.result = AVCT_RESULT_FAIL;
    avct_bcb_event(p_bcb, AVCT_LCB_LL_CLOSE_EVT, &evt);
  }
}

void avct_bcb_chnl_disc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  L2CA_DisconnectReq(p_bcb->ch_lcid);
}

// Connections already pointing at this record were waiting for it and hear a confirmation.
// Acceptors that want browsing, have no record yet and share the peer's address are attached now
// and hear an indication.
void avct_bcb_open_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  tAVCT_LCB *p_lcb = avct_lcb_by_bcb(p_bcb);
  tAVCT_CCB *p_last = NULL;
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if ((p_ccb->allocated & AVCT_ALOC_BCB) == 0)
      continue;
    if (p_ccb->p_bcb == p_bcb) {
      p_last = p_ccb;
      avct_report(p_ccb, AVCT_BROWSE_CONN_CFM_EVT, 0, p_lcb->peer_addr);
    } else if (p_ccb->p_bcb == NULL && p_ccb->cc.role == AVCT_ACP && p_ccb->p_lcb != NULL &&
               memcmp(p_ccb->p_lcb->peer_addr, p_bcb->peer_addr, BD_ADDR_LEN) == 0) {
      p_last = p_ccb;
      p_ccb->p_bcb = p_bcb;
      avct_report(p_ccb, AVCT_BROWSE_CONN_IND_EVT, 0, p_ccb->p_lcb->peer_addr);
    }
  }
  // Nobody wants this channel, so it is closed again.
  if (p_last == NULL) {
    avct_bcb_event(p_bcb, AVCT_LCB_INT_CLOSE_EVT, NULL);
    return;
  }
  if (p_bcb->p_tx_msg != NULL) {
    BT_HDR *p_buf = p_bcb->p_tx_msg;
    // The slot is emptied before the event, so the buffer has one owner while it is being sent.
    p_bcb->p_tx_msg = NULL;
    tAVCT_LCB_EVT evt;
    evt.ul_msg.p_buf = p_buf;
    evt.ul_msg.p_ccb = p_last;
    // Undoes the packing in avct_bcb_discard_msg: 0x0205 gives label 5 and cr 2. The field then
    // gets back its usual meaning, the channel.
    evt.ul_msg.label = (UINT8)(p_buf->layer_specific & 0xFF);
    evt.ul_msg.cr = (UINT8)(p_buf->layer_specific >> 8);
    p_buf->layer_specific = AVCT_DATA_BROWSE;
    avct_bcb_event(p_bcb, AVCT_LCB_UL_MSG_EVT, &evt);
  }
}

/* Every connection bound to the browsing record lets go of it: one held for browsing alone is
 * freed, the others hear `event` with `result`. */
static void avct_bcb_unbind_all(tAVCT_BCB *p_bcb, UINT8 event, UINT16 result) {
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if (!avct_br_bound(p_ccb, p_bcb))
      continue;
    // Dropped before the report, so a callback that asks for the browsing MTU already gets the
    // default. The browsing bit stays set on surviving connections, which lets an acceptor be
    // attached again later.
    p_ccb->p_bcb = NULL;
    if ((p_ccb->allocated & AVCT_ALOC_LCB) == 0)
      memset(p_ccb, 0, sizeof(tAVCT_CCB));
    else
      avct_report(p_ccb, event, result, NULL);
  }
}

void avct_bcb_open_fail(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  /* The connections that waited for the channel learn that it did not open. */
  avct_bcb_unbind_all(p_bcb, AVCT_BROWSE_CONN_CFM_EVT, AVCT_RESULT_FAIL);
}

// Here the role picks the event: initiators hear a confirmation with the peer's address, acceptors
// an indication without one.
void avct_bcb_close_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  tAVCT_LCB *p_lcb = avct_lcb_by_bcb(p_bcb);
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if (!avct_br_bound(p_ccb, p_bcb))
      continue;
    p_ccb->p_bcb = NULL;
    if ((p_ccb->allocated & AVCT_ALOC_LCB) == 0)
      memset(p_ccb, 0, sizeof(tAVCT_CCB));
    else if (p_ccb->cc.role == AVCT_INT)
      avct_report(p_ccb, AVCT_BROWSE_DISCONN_CFM_EVT, 0, p_lcb->peer_addr);
    else
      avct_report(p_ccb, AVCT_BROWSE_DISCONN_IND_EVT, 0, NULL);
  }
}

// ch_close is nonzero only if this side asked for the close, which decides between confirmation
// and indication. p_data must carry a result.
void avct_bcb_close_cfm(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  UINT8 event = p_bcb->ch_close ? AVCT_BROWSE_DISCONN_CFM_EVT : AVCT_BROWSE_DISCONN_IND_EVT;
  p_bcb->ch_close = 0;
  avct_bcb_unbind_all(p_bcb, event, p_data->result);
}

// Attaches one more connection without any L2CAP traffic, so success is reported at once.
void avct_bcb_bind_conn(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  p_data->p_ccb->p_bcb = p_bcb;
  avct_report(p_data->p_ccb, AVCT_BROWSE_CONN_CFM_EVT, 0, avct_lcb_by_bcb(p_bcb)->peer_addr);
}

void avct_bcb_bind_fail(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  (void)p_bcb;
  p_data->p_ccb->p_bcb = NULL;
  // With the bit gone too, a later channel opening cannot attach this connection.
  p_data->p_ccb->allocated &= (UINT8)~AVCT_ALOC_BCB;
  avct_report(p_data->p_ccb, AVCT_BROWSE_CONN_CFM_EVT, AVCT_RESULT_FAIL, NULL);
}

void avct_bcb_unbind_disc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  (void)p_bcb;
  p_data->p_ccb->p_bcb = NULL;
  avct_report(p_data->p_ccb, AVCT_BROWSE_DISCONN_CFM_EVT, 0, NULL);
}

// Closes the channel only when the leaving connection is its last user; otherwise that connection
// alone lets go and the channel stays up.
void avct_bcb_chk_disc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  AVCT_TRACE_DEBUG("avct_bcb_chk_disc");
  if (avct_bcb_last_ccb(p_bcb, p_data->p_ccb)) {
    // Stored as index plus one, so that connection 0 gives 1 and differs from 0, no close
    // requested.
    p_bcb->ch_close = (UINT8)(avct_ccb_to_idx(p_data->p_ccb) + 1);
    AVCT_TRACE_DEBUG("b closing");
    avct_bcb_event(p_bcb, AVCT_LCB_INT_CLOSE_EVT, p_data);
  } else {
    p_bcb->ch_close = 0;
    AVCT_TRACE_DEBUG("b unbind_disc");
    avct_bcb_unbind_disc(p_bcb, p_data);
  }
}

// Keeps the message rather than discarding it, then asks for the channel to be opened. There is
// one slot, so a newer message replaces and frees an older one.
void avct_bcb_discard_msg(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  AVCT_TRACE_DEBUG("save msg in control block");
  if (p_bcb->p_tx_msg != NULL) {
    GKI_freebuf(p_bcb->p_tx_msg);
    p_bcb->p_tx_msg = NULL;
  }
  tAVCT_CCB *p_ccb = p_data->ul_msg.p_ccb;
  BT_HDR *p_buf = p_data->ul_msg.p_buf;
  if (p_ccb->p_lcb == NULL) {
    GKI_freebuf(p_buf);
    return;
  }
  // Label and cr travel inside the buffer until the channel opens: cr 2 and label 5 become 0x0205.
  p_buf->layer_specific = (UINT16)((p_data->ul_msg.cr << 8) | p_data->ul_msg.label);
  p_bcb->p_tx_msg = p_buf;
  p_bcb->allocated = p_ccb->p_lcb->allocated;
  memcpy(p_bcb->peer_addr, p_ccb->p_lcb->peer_addr, BD_ADDR_LEN);
  tAVCT_LCB_EVT evt;
  evt.p_ccb = p_ccb;
  avct_bcb_event(p_bcb, AVCT_LCB_UL_BIND_EVT, &evt);
}

void avct_bcb_dealloc(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if (p_ccb->p_bcb == p_bcb) {
      AVCT_TRACE_DEBUG("avct_bcb_dealloc used by ccb: %d", i);
      p_ccb->p_bcb = NULL;
    }
  }
  // The held message must be freed before the wipe, which would lose the only pointer to it.
  // Zeroed fields also mean idle state and idle channel.
  if (p_bcb->p_tx_msg != NULL)
    GKI_freebuf(p_bcb->p_tx_msg);
  memset(p_bcb, 0, sizeof(tAVCT_BCB));
}

/* The browsing record of a link that has gone: its channel is disconnected (unless that is
 * under way) and forgotten at once, so that nothing more of it reaches the connections, which
 * hear that browsing has ended. */
void avct_bcb_release(tAVCT_BCB *p_bcb) {
  if (!p_bcb->allocated)
    return;
  AVCT_TRACE_DEBUG("avct_bcb_release state: %d, ch_state: %d", p_bcb->state, p_bcb->ch_state);
  if (p_bcb->ch_state != AVCT_CH_IDLE && p_bcb->state != AVCT_LCB_CLOSING_ST)
    L2CA_DisconnectReq(p_bcb->ch_lcid);
  // The order matters: avct_bcb_dealloc clears the connections' pointers, after which none would
  // be found to notify. It also wipes the channel id needed by the disconnect above.
  avct_bcb_unbind_all(p_bcb, AVCT_BROWSE_DISCONN_IND_EVT, 0);
  avct_bcb_dealloc(p_bcb, NULL);
}

// Serves messages in both directions, since p_buf and ul_msg.p_buf sit at the start of the same
// union. It must not run for events that carry another member.
void avct_bcb_free_msg_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  (void)p_bcb;
  if (p_data != NULL && p_data->p_buf != NULL)
    GKI_freebuf(p_data->p_buf);
}

void avct_bcb_send_msg(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  BT_HDR *p_buf = p_data->ul_msg.p_buf;
  // Equivalent to length plus the three header bytes exceeding the MTU: with 335, a message of 332
  // passes and 333 is dropped. The offset must also leave room for the header in front.
  if (p_buf->len + 2 >= p_bcb->peer_mtu || p_buf->offset < AVCT_HDR_LEN_SINGLE) {
    AVCT_TRACE_ERROR("avct_bcb_send_msg msg len (%d) exceeds peer mtu(%d-%d)!!", p_buf->len,
                     p_bcb->peer_mtu, AVCT_HDR_LEN_SINGLE);
    GKI_freebuf(p_buf);
    return;
  }
  // The header goes into the headroom, so nothing is copied: offset 17 becomes 14 and the length
  // grows by 3.
  p_buf->offset = (UINT16)(p_buf->offset - AVCT_HDR_LEN_SINGLE);
  p_buf->len = (UINT16)(p_buf->len + AVCT_HDR_LEN_SINGLE);
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  *p++ = (UINT8)((p_data->ul_msg.label << 4) | p_data->ul_msg.cr);
  // The byte before this holds label, packet type and cr; label 5 with cr 2 gives 0x52, whose zero
  // type bits mean a single packet.
  UINT16_TO_BE_STREAM(p, p_data->ul_msg.p_ccb->cc.pid);
  p_buf->layer_specific = AVCT_DATA_BROWSE;
  DispAvct(p_buf, FALSE);
  L2CA_DataWrite(p_bcb->ch_lcid, p_buf);
}

void avct_bcb_msg_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  BT_HDR *p_buf = p_data->p_buf;
  p_buf->layer_specific = AVCT_DATA_BROWSE;
  DispAvct(p_buf, TRUE);
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  // Checked before the three header bytes are read.
  if (p_buf->len < AVCT_HDR_LEN_SINGLE) {
    AVCT_TRACE_WARNING("avct_bcb_msg_ind short packet len %d", p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 pkt_type = (UINT8)((p[0] >> 2) & 3);
  if (pkt_type != AVCT_PKT_TYPE_SINGLE) {
    AVCT_TRACE_WARNING("Pkt type=%d - fragmentation not allowed. drop it", pkt_type);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 label = (UINT8)(p[0] >> 4);
  UINT8 cr = (UINT8)(p[0] & AVCT_CR_MASK);
  if (cr == AVCT_CR_IPID_INVALID) {
    AVCT_TRACE_WARNING("Invalid cr_ipid");
    GKI_freebuf(p_buf);
    return;
  }
  UINT16 pid;
  p++;
  BE_STREAM_TO_UINT16(pid, p);
  /* The connection of the paired link with that profile takes the message only when it is
   * bound to this browsing channel, and the link is the same peer's: one that never asked for
   * browsing gets nothing, nor does another peer's link. */
  tAVCT_LCB *p_lcb = avct_lcb_by_bcb(p_bcb);
  tAVCT_CCB *p_ccb = NULL;
  if (p_lcb->allocated && memcmp(p_lcb->peer_addr, p_bcb->peer_addr, BD_ADDR_LEN) == 0)
    p_ccb = avct_lcb_has_pid(p_lcb, pid);
  if (p_ccb != NULL && avct_br_bound(p_ccb, p_bcb)) {
    // The header is stripped and the buffer now belongs to the message callback.
    p_buf->offset = (UINT16)(p_buf->offset + AVCT_HDR_LEN_SINGLE);
    p_buf->len = (UINT16)(p_buf->len - AVCT_HDR_LEN_SINGLE);
    (*p_ccb->cc.p_msg_cback)(avct_ccb_to_idx(p_ccb), label, cr, p_buf);
    return;
  }
  AVCT_TRACE_WARNING("No ccb for PID=%x", pid);
  GKI_freebuf(p_buf);
  // Only commands are answered; label and pid were copied out, so freeing the buffer first does no
  // harm.
  if (cr == AVCT_CMD)
    avct_send_ipid_rsp(p_bcb->ch_lcid, label, pid, AVCT_DATA_BROWSE);
}

void avct_bcb_cong_ind(tAVCT_BCB *p_bcb, tAVCT_LCB_EVT *p_data) {
  UINT8 event = p_data->cong ? AVCT_BROWSE_CONG_IND_EVT : AVCT_BROWSE_UNCONG_IND_EVT;
  tAVCT_LCB *p_lcb = avct_lcb_by_bcb(p_bcb);
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if (avct_br_bound(p_ccb, p_bcb))
      avct_report(p_ccb, event, 0, p_lcb->peer_addr);
  }
}
