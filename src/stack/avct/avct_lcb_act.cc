/* Actions of the control-channel state machine: opening and closing the L2CAP channel,
 * binding connections, segmentation and reassembly, and dispatch by profile identifier. */
#include <string.h>

#include "stack/avct/avct_int.h"
#include "stack/btm/btm_api.h"

/* Minimum lengths of single, start, continue and end packets. */
static const UINT8 avct_lcb_pkt_type_len[] = {AVCT_HDR_LEN_SINGLE, AVCT_HDR_LEN_START,
                                              AVCT_HDR_LEN_CONT, AVCT_HDR_LEN_END};

static void avct_report(tAVCT_CCB *p_ccb, UINT8 event, UINT16 result, BD_ADDR bd_addr) {
  if (p_ccb->cc.p_ctrl_cback != NULL)
    (*p_ccb->cc.p_ctrl_cback)(avct_ccb_to_idx(p_ccb), event, result, bd_addr);
}

// The ownership bit is tested along with the pointer, so a record kept only for its browsing side
// does not count as a user of the link.
static BOOLEAN avct_bound(tAVCT_CCB *p_ccb, tAVCT_LCB *p_lcb) {
  return (p_ccb->allocated & AVCT_ALOC_LCB) && p_ccb->p_lcb == p_lcb;
}

/* Collects a start packet and the continue and end packets after it into one message that
 * begins with a single-packet header. Returns the message once complete, else NULL. */
static BT_HDR *avct_lcb_msg_asmbl(tAVCT_LCB *p_lcb, BT_HDR *p_buf) {
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  if (p_buf->len < 1) {
    AVCT_TRACE_WARNING("Bad length during reassembly");
    GKI_freebuf(p_buf);
    return NULL;
  }
  // Bits 2 and 3 of the first byte hold the packet type. For 0x24, shifting by 2 gives 9 and
  // masking with 3 gives 1, a start packet with label 2 in the upper four bits.
  UINT8 pkt_type = (UINT8)((p[0] >> 2) & 3);
  // The type has to be known before its minimum length can be checked, and the check comes before
  // any byte after the first is read.
  if (p_buf->len < avct_lcb_pkt_type_len[pkt_type]) {
    AVCT_TRACE_WARNING("Bad length during reassembly");
    GKI_freebuf(p_buf);
    return NULL;
  }

  if (pkt_type == AVCT_PKT_TYPE_SINGLE) {
    // A new message while another is half assembled means the rest of the old one will not come,
    // so the old one is dropped and the new one goes through.
    if (p_lcb->p_rx_msg != NULL) {
      AVCT_TRACE_WARNING("Got single during reassembly");
      GKI_freebuf(p_lcb->p_rx_msg);
      p_lcb->p_rx_msg = NULL;
    }
    return p_buf;
  }

  if (pkt_type == AVCT_PKT_TYPE_START) {
    if (p_lcb->p_rx_msg != NULL) {
      AVCT_TRACE_WARNING("Got start during reassembly");
      GKI_freebuf(p_lcb->p_rx_msg);
      p_lcb->p_rx_msg = NULL;
    }
    // The message moves to a large buffer so that later packets can be appended. If none is to be
    // had, or it is too small, the arriving buffer is used instead, and the message may grow only
    // as far as that buffer allows.
    BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(AVCT_RASM_BUF_SIZE);
    if (p_msg != NULL && GKI_get_buf_size(p_msg) >= BT_HDR_SIZE + p_buf->len) {
      *p_msg = *p_buf;
      // Starting at offset 0 leaves the most room behind the data for the packets to come.
      p_msg->offset = 0;
      memcpy(p_msg + 1, p, p_buf->len);
      GKI_freebuf(p_buf);
    } else {
      if (p_msg != NULL)
        GKI_freebuf(p_msg);
      p_msg = p_buf;
    }
    /* Byte 0 moves over the packet count: the message now starts with a single header. */
    UINT8 *q = (UINT8 *)(p_msg + 1) + p_msg->offset;
    // A start packet is header, count, identifier high, identifier low. The bytes 24 03 hh ll
    // become 24 24 hh ll, and moving the offset by one leaves 24 hh ll. The type bits still say
    // start, which does no harm as avct_lcb_msg_ind reads only the label and the low bits.
    q[1] = q[0];
    p_msg->offset++;
    p_msg->len--;
    p_lcb->p_rx_msg = p_msg;
    return NULL;
  }

  /* Continue or end. */
  if (p_lcb->p_rx_msg == NULL) {
    // Without a start packet there is nothing to append to. This also discards the remaining
    // packets of a message dropped for its size.
    AVCT_TRACE_WARNING("Pkt type=%d out of order", pkt_type);
    GKI_freebuf(p_buf);
    return NULL;
  }
  BT_HDR *p_msg = p_lcb->p_rx_msg;
  // Continue and end packets carry a single header byte, which is not copied.
  UINT16 payload = (UINT16)(p_buf->len - 1);
  UINT32 used = BT_HDR_SIZE + p_msg->offset + p_msg->len;
  UINT32 size = GKI_get_buf_size(p_msg);
  // Testing used against size first keeps the unsigned subtraction from wrapping. With a size of
  // 1000 and 600 in use, up to 400 more bytes are taken.
  if (used > size || payload > size - used) {
    AVCT_TRACE_WARNING("Fragmented message to big!");
    GKI_freebuf(p_msg);
    GKI_freebuf(p_buf);
    p_lcb->p_rx_msg = NULL;
    return NULL;
  }
  memcpy((UINT8 *)(p_msg + 1) + p_msg->offset + p_msg->len, p + 1, payload);
  p_msg->len = (UINT16)(p_msg->len + payload);
  GKI_freebuf(p_buf);
  if (pkt_type == AVCT_PKT_TYPE_END) {
    // The finished message now belongs to the caller. Clearing the pointer keeps the next start
    // packet, or avct_lcb_dealloc, from freeing it a second time.
    p_lcb->p_rx_msg = NULL;
    return p_msg;
  }
  return NULL;
}

void avct_lcb_chnl_open(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  BTM_SetOutService(p_lcb->peer_addr, AVCT_SEC_SERVICE, 0);
  p_lcb->ch_state = AVCT_CH_CONN;
  p_lcb->ch_lcid = L2CA_ConnectReq(AVCT_PSM, p_lcb->peer_addr);
  // No channel could be requested, so the failure is fed back as a close event. The state is
  // already opening, so the event runs avct_lcb_open_fail and avct_lcb_dealloc; p_lcb may be
  // cleared on return and is not touched again.
  if (p_lcb->ch_lcid == 0) {
    tAVCT_LCB_EVT evt;
    evt.result = AVCT_RESULT_FAIL;
    avct_lcb_event(p_lcb, AVCT_LCB_LL_CLOSE_EVT, &evt);
  }
}

void avct_lcb_chnl_disc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  L2CA_DisconnectReq(p_lcb->ch_lcid);
}

// Hands the open channel to its users. Connections already bound to the link get a connect
// confirmation; waiting acceptors are bound now and get a connect indication.
void avct_lcb_open_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  BOOLEAN bound = FALSE;
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if ((p_ccb->allocated & AVCT_ALOC_LCB) == 0)
      continue;
    if (p_ccb->p_lcb == p_lcb) {
      bound = TRUE;
      L2CA_SetTxPriority(p_lcb->ch_lcid, L2CAP_CHNL_PRIORITY_HIGH);
      avct_report(p_ccb, AVCT_CONNECT_CFM_EVT, 0, p_lcb->peer_addr);
    } else if (p_ccb->p_lcb == NULL && p_ccb->cc.role == AVCT_ACP &&
               avct_lcb_has_pid(p_lcb, p_ccb->cc.pid) == NULL) {
      // The identifier check before this lets one acceptor per profile identifier join. If
      // connections 1 and 3 both wait for the same identifier, 1 is bound and 3 stays free for
      // another link.
      bound = TRUE;
      p_ccb->p_lcb = p_lcb;
      L2CA_SetTxPriority(p_lcb->ch_lcid, L2CAP_CHNL_PRIORITY_HIGH);
      avct_report(p_ccb, AVCT_CONNECT_IND_EVT, 0, p_lcb->peer_addr);
    }
  }
  // Nobody wants the channel, for instance because the requester unbound while it was opening. The
  // state is already open, so this event disconnects the channel.
  if (!bound)
    avct_lcb_event(p_lcb, AVCT_LCB_INT_CLOSE_EVT, NULL);
}

// Each connection waiting on the link is freed and learns of the failure through its connect
// confirmation. The table runs avct_lcb_dealloc next, which then finds the link without users.
void avct_lcb_open_fail(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if (avct_bound(p_ccb, p_lcb))
      avct_ccb_dealloc(p_ccb, AVCT_CONNECT_CFM_EVT, p_data->result, p_lcb->peer_addr);
  }
}

// The peer or the lower layer closed the channel. Initiators lose their record, while acceptors
// keep theirs and go back to waiting.
void avct_lcb_close_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  (void)p_data;
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if (!avct_bound(p_ccb, p_lcb))
      continue;
    if (p_ccb->cc.role == AVCT_INT) {
      avct_ccb_dealloc(p_ccb, AVCT_DISCONNECT_IND_EVT, 0, p_lcb->peer_addr);
    } else {
      // A NULL link is what avct_lcb_open_ind looks for in a waiting acceptor, and it also lets
      // avct_lcb_dealloc release the link afterwards.
      p_ccb->p_lcb = NULL;
      avct_report(p_ccb, AVCT_DISCONNECT_IND_EVT, 0, p_lcb->peer_addr);
    }
  }
}

// Ends a closing started on this side. The connection flagged by avct_lcb_chk_disc gets a
// disconnect confirmation; others still bound are told of it as an indication.
void avct_lcb_close_cfm(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if (!avct_bound(p_ccb, p_lcb))
      continue;
    if (p_ccb->ch_close) {
      /* The connection that asked for the closing was removed by its user. */
      p_ccb->ch_close = FALSE;
      avct_ccb_dealloc(p_ccb, AVCT_DISCONNECT_CFM_EVT, p_data->result, p_lcb->peer_addr);
    } else if (p_ccb->cc.role == AVCT_INT) {
      avct_ccb_dealloc(p_ccb, AVCT_DISCONNECT_IND_EVT, p_data->result, p_lcb->peer_addr);
    } else {
      p_ccb->p_lcb = NULL;
      avct_report(p_ccb, AVCT_DISCONNECT_IND_EVT, p_data->result, p_lcb->peer_addr);
    }
  }
}

// The channel is already up, so the connection joins it and is confirmed at once with no L2CAP
// traffic.
void avct_lcb_bind_conn(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  p_data->p_ccb->p_lcb = p_lcb;
  avct_report(p_data->p_ccb, AVCT_CONNECT_CFM_EVT, 0, p_lcb->peer_addr);
}

// The user sees an ordinary connect confirmation with a failing result, and the connection record
// is gone by then.
void avct_lcb_bind_fail(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  avct_ccb_dealloc(p_data->p_ccb, AVCT_CONNECT_CFM_EVT, AVCT_RESULT_FAIL, p_lcb->peer_addr);
}

void avct_lcb_unbind_disc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  avct_ccb_dealloc(p_data->p_ccb, AVCT_DISCONNECT_CFM_EVT, 0, p_lcb->peer_addr);
}

// Unbinding on an open link. While others share the link, only this connection is freed; the last
// one out takes the channel down and stays allocated until avct_lcb_close_cfm confirms the
// closing.
void avct_lcb_chk_disc(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  // Browsing goes first, while the connection still holds its link.
  avct_close_bcb(p_lcb, p_data);
  if (avct_lcb_last_ccb(p_lcb, p_data->p_ccb)) {
    // Has to be set before the event, since it is how avct_lcb_close_cfm recognises the connection
    // that asked for the closing.
    p_data->p_ccb->ch_close = TRUE;
    avct_lcb_event(p_lcb, AVCT_LCB_INT_CLOSE_EVT, p_data);
  } else {
    avct_ccb_dealloc(p_data->p_ccb, AVCT_DISCONNECT_CFM_EVT, 0, p_lcb->peer_addr);
  }
}

// A send event carries its buffer in ul_msg, whereas received data is in p_buf; hence the separate
// avct_lcb_free_msg_ind.
void avct_lcb_discard_msg(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  (void)p_lcb;
  AVCT_TRACE_WARNING("Dropping msg");
  GKI_freebuf(p_data->ul_msg.p_buf);
}

void avct_lcb_free_msg_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  (void)p_lcb;
  if (p_data != NULL && p_data->p_buf != NULL)
    GKI_freebuf(p_data->p_buf);
}

/* Writes one packet, or holds it while the channel is congested. */
static void avct_lcb_write(tAVCT_LCB *p_lcb, BT_HDR *p_buf) {
  p_buf->layer_specific = AVCT_DATA_CTRL;
  // Queued packets are sent later by avct_lcb_cong_ind in their order of arrival, so a segmented
  // message stays in sequence.
  if (p_lcb->cong) {
    GKI_enqueue(&p_lcb->tx_q, p_buf);
    return;
  }
  DispAvct(p_buf, FALSE);
  // This result means the packet was accepted but the channel is now full, so it is not queued
  // again; only the following ones wait.
  if (L2CA_DataWrite(p_lcb->ch_lcid, p_buf) == L2CAP_DW_CONGESTED)
    p_lcb->cong = TRUE;
}

// Sends a message whole when it fits the peer's MTU, otherwise as start, continue and end packets.
// The caller's buffer is used up on every path.
void avct_lcb_send_msg(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  BT_HDR *p_buf = p_data->ul_msg.p_buf;
  UINT16 pid = p_data->ul_msg.p_ccb->cc.pid;
  UINT8 label = p_data->ul_msg.label;
  UINT8 cr = p_data->ul_msg.cr;
  UINT16 mtu = p_lcb->peer_mtu;
  UINT16 len = p_buf->len;

  // A start packet must hold its 4 header bytes and at least one byte of data, or the message
  // could not advance.
  if (mtu < AVCT_HDR_LEN_START + 1) {
    AVCT_TRACE_ERROR("avct_lcb_send_msg peer mtu %d too small", mtu);
    GKI_freebuf(p_buf);
    return;
  }

  UINT16 nosp = 1;
  UINT8 pkt_type = AVCT_PKT_TYPE_SINGLE;
  // A single packet has a 3-byte header, so it fits up to mtu - 3 bytes. With an MTU of 48, 45
  // bytes go as one packet and 46 are split.
  if (len >= mtu - 2) {
    pkt_type = AVCT_PKT_TYPE_START;
    UINT32 rest = (UINT32)len + AVCT_HDR_LEN_START - mtu;
    // The start packet carries mtu - 4 bytes and each later one up to mtu - 1, rounded up. For MTU
    // 48 and 200 bytes, rest is 156 and (156 + 46) / 47 is 4, so nosp is 5: 44, 47, 47, 47 and 15
    // bytes.
    nosp = (UINT16)(1 + (rest + mtu - 2) / (mtu - 1));
  }

  /* Every segment's buffer is taken before the first goes out, so that a shortage drops the
   * whole message instead of sending part of it; the caller hears of it (AVCT_MsgReq's result)
   * and answers or retries. */
  BUFFER_Q segs;
  GKI_init_q(&segs);
  // One buffer fewer than there are packets, because the last packet goes out in the caller's own
  // buffer. A single packet needs none.
  for (UINT16 i = 1; i < nosp; i++) {
    BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(mtu + 21));
    if (p == NULL) {
      AVCT_TRACE_ERROR("avct_lcb_send_msg cannot alloc buffer!!");
      while (void *q = GKI_dequeue(&segs))
        GKI_freebuf(q);
      GKI_freebuf(p_buf);
      p_data->ul_msg.result = AVCT_NO_RESOURCES;
      return;
    }
    GKI_enqueue(&segs, p);
  }

  UINT8 hdr_len = pkt_type == AVCT_PKT_TYPE_SINGLE ? AVCT_HDR_LEN_SINGLE : AVCT_HDR_LEN_START;
  while (TRUE) {
    BT_HDR *p_pkt = (BT_HDR *)GKI_dequeue(&segs);
    if (p_pkt != NULL) {
      UINT16 n = (UINT16)(mtu - hdr_len);
      // Leaves room in front of the data for this header, which is written below, and for those of
      // L2CAP.
      p_pkt->offset = (UINT16)(L2CAP_MIN_OFFSET + hdr_len);
      p_pkt->len = n;
      p_pkt->event = p_buf->event;
      memcpy((UINT8 *)(p_pkt + 1) + p_pkt->offset, (UINT8 *)(p_buf + 1) + p_buf->offset, n);
      p_buf->offset = (UINT16)(p_buf->offset + n);
      p_buf->len = (UINT16)(p_buf->len - n);
    } else {
      // The segment queue is empty, so what remains of the message is the last packet. Its header
      // goes in front of the data; after a split that space holds bytes already copied out.
      p_pkt = p_buf;
      if (p_pkt->offset < hdr_len) {
        AVCT_TRACE_ERROR("avct_lcb_send_msg no room for the header");
        GKI_freebuf(p_pkt);
        return;
      }
    }
    p_pkt->offset = (UINT16)(p_pkt->offset - hdr_len);
    p_pkt->len = (UINT16)(p_pkt->len + hdr_len);
    UINT8 *p = (UINT8 *)(p_pkt + 1) + p_pkt->offset;
    *p++ = (UINT8)((label << 4) | (pkt_type << 2) | cr);
    if (pkt_type == AVCT_PKT_TYPE_START)
      *p++ = (UINT8)nosp;
    if (pkt_type == AVCT_PKT_TYPE_SINGLE || pkt_type == AVCT_PKT_TYPE_START)
      UINT16_TO_BE_STREAM(p, pid);
    // From here the packet belongs to L2CAP or to the queue. The test that follows compares only
    // the pointer and does not look into the buffer.
    avct_lcb_write(p_lcb, p_pkt);
    if (p_pkt == p_buf)
      break;
    hdr_len = AVCT_HDR_LEN_CONT;
    // Later packets have a 1-byte header, so a remainder of up to mtu - 1 bytes fits into the end
    // packet. In the example above, 62 bytes left means continue and 15 means end.
    pkt_type = p_buf->len < mtu ? AVCT_PKT_TYPE_END : AVCT_PKT_TYPE_CONTINUE;
  }
}

// Records the new congestion state, sends held packets if the channel has cleared, and then tells
// every connection on the link.
void avct_lcb_cong_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  p_lcb->cong = p_data->cong;
  UINT8 event = p_lcb->cong ? AVCT_CONG_IND_EVT : AVCT_UNCONG_IND_EVT;
  if (!p_lcb->cong) {
    BT_HDR *p_buf;
    // A write can fill the channel again; the loop then stops and leaves the remaining packets
    // queued, in order, for the next event.
    while (!p_lcb->cong && (p_buf = (BT_HDR *)GKI_dequeue(&p_lcb->tx_q)) != NULL) {
      DispAvct(p_buf, FALSE);
      if (L2CA_DataWrite(p_lcb->ch_lcid, p_buf) == L2CAP_DW_CONGESTED)
        p_lcb->cong = TRUE;
    }
  }
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    tAVCT_CCB *p_ccb = &avct_cb.ccb[i];
    if (avct_bound(p_ccb, p_lcb))
      avct_report(p_ccb, event, 0, p_lcb->peer_addr);
  }
}

// Answers a command for an unknown profile identifier with a bare 3-byte header that repeats the
// label and the identifier, so the peer can match it to its command. Without a buffer the command
// stays unanswered.
void avct_send_ipid_rsp(UINT16 lcid, UINT8 label, UINT16 pid, UINT16 layer_specific) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(AVCT_CMD_POOL_ID);
  if (p_buf == NULL) {
    AVCT_TRACE_WARNING("avct: no buffer for the invalid-profile response");
    return;
  }
  p_buf->event = 0;
  p_buf->offset = AVCT_L2C_OFFSET;
  p_buf->len = AVCT_HDR_LEN_SINGLE;
  p_buf->layer_specific = layer_specific;
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  *p++ = (UINT8)((label << 4) | AVCT_REJ);
  UINT16_TO_BE_STREAM(p, pid);
  DispAvct(p_buf, FALSE);
  L2CA_DataWrite(lcid, p_buf);
}

void avct_lcb_msg_ind(tAVCT_LCB *p_lcb, tAVCT_LCB_EVT *p_data) {
  BT_HDR *p_buf = p_data->p_buf;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  DispAvct(p_buf, TRUE);
  // NULL means that the message is not complete yet or was dropped; either way the buffer is no
  // longer ours.
  p_buf = avct_lcb_msg_asmbl(p_lcb, p_buf);
  if (p_buf == NULL)
    return;

  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT8 label = (UINT8)(p[0] >> 4);
  UINT8 cr = (UINT8)(p[0] & AVCT_CR_MASK);
  if (cr == AVCT_CR_IPID_INVALID) {
    AVCT_TRACE_WARNING("Invalid cr_ipid");
    GKI_freebuf(p_buf);
    return;
  }
  UINT16 pid;
  p++;
  // No length check is needed here: reassembly lets through only messages with at least the
  // single-packet header.
  BE_STREAM_TO_UINT16(pid, p);

  tAVCT_CCB *p_ccb = avct_lcb_has_pid(p_lcb, pid);
  if (p_ccb != NULL) {
    // The user gets the data without the AVCTP header and becomes the owner of the buffer. The
    // label is passed along so that a response can carry the same one.
    p_buf->offset = (UINT16)(p_buf->offset + AVCT_HDR_LEN_SINGLE);
    p_buf->len = (UINT16)(p_buf->len - AVCT_HDR_LEN_SINGLE);
    (*p_ccb->cc.p_msg_cback)(avct_ccb_to_idx(p_ccb), label, cr, p_buf);
    return;
  }
  AVCT_TRACE_WARNING("No ccb for PID=%x", pid);
  GKI_freebuf(p_buf);
  // Only commands are answered; a response for an unknown identifier is dropped, since replying to
  // it would make no sense to the peer. Label and identifier were copied out before the buffer was
  // freed.
  if (cr == AVCT_CMD)
    avct_send_ipid_rsp(p_lcb->ch_lcid, label, pid, AVCT_DATA_CTRL);
}
