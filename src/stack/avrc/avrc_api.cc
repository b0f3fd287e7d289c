/* AVRCP handles: opening and closing, framing and sending messages under the one-command
 * rule, the response timer, and the processing of every received message. */
#include <string.h>

#include "stack/avrc/avrc_int.h"
#include "stack/btu/btu.h"

tAVRC_CB avrc_cb;

static const UINT8 avrc_ctrl_event_map[] = {
    AVRC_OPEN_IND_EVT,         AVRC_OPEN_IND_EVT,        AVRC_CLOSE_IND_EVT,
    AVRC_CLOSE_IND_EVT,        AVRC_CONG_IND_EVT,        AVRC_UNCONG_IND_EVT,
    AVRC_BROWSE_OPEN_IND_EVT,  AVRC_BROWSE_OPEN_IND_EVT, AVRC_BROWSE_CLOSE_IND_EVT,
    AVRC_BROWSE_CLOSE_IND_EVT, AVRC_BROWSE_CONG_IND_EVT, AVRC_BROWSE_UNCONG_IND_EVT};

void AVRC_Init(void) {
  memset(&avrc_cb, 0, sizeof(tAVRC_CB));
  avrc_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

UINT8 AVRC_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF)
    avrc_cb.trace_level = new_level;
  return avrc_cb.trace_level;
}

static UINT8 *avrc_data(BT_HDR *p) {
  return (UINT8 *)(p + 1) + p->offset;
}

/* A command went out: it is the outstanding one, answered by a response with its label on
 * the channel it went on, or failed by the timer. */
static void avrc_start_cmd_timer(UINT8 handle, UINT8 label, BOOLEAN browse) {
  tAVRC_CONN_INT_CB *p_int = &avrc_cb.ccb_int[handle];
  p_int->flags |= AVRC_CB_FLAGS_RSP_PENDING;
  if (browse)
    p_int->flags |= AVRC_CB_FLAGS_BROWSE_CMD;
  else
    p_int->flags &= (UINT8)~AVRC_CB_FLAGS_BROWSE_CMD;
  p_int->tle.param = (uintptr_t)(handle | (label << 8));
  btu_start_timer(&p_int->tle, BTU_TTYPE_AVRC, AVRC_CMD_TOUT);
}

/* TRUE when a response received with `label` on the control or browsing channel answers the
 * outstanding command. Other responses (a notification's later CHANGED, the answer to a UNIT
 * INFO sent outside the queue, a late answer after a time-out) leave it outstanding. */
static BOOLEAN avrc_answers_cmd(UINT8 handle, UINT8 label, BOOLEAN browse) {
  const tAVRC_CONN_INT_CB *p_int = &avrc_cb.ccb_int[handle];
  if (!(p_int->flags & AVRC_CB_FLAGS_RSP_PENDING))
    return FALSE;
  if (((p_int->flags & AVRC_CB_FLAGS_BROWSE_CMD) != 0) != browse)
    return FALSE;
  return ((p_int->tle.param >> 8) & 0xFF) == label;
}

static void avrc_stop_cmd_timer(UINT8 handle) {
  AVRC_TRACE_DEBUG("AVRC: stopping timer (handle=0x%02x)", handle);
  btu_stop_timer(&avrc_cb.ccb_int[handle].tle);
}

static void avrc_flush_cmd_q(UINT8 handle) {
  AVRC_TRACE_DEBUG("AVRC: Flushing command queue for handle=0x%02x", handle);
  tAVRC_CONN_INT_CB *p_int = &avrc_cb.ccb_int[handle];
  p_int->flags &= (UINT8) ~(AVRC_CB_FLAGS_RSP_PENDING | AVRC_CB_FLAGS_BROWSE_CMD);
  while (void *p = GKI_dequeue(&p_int->cmd_q))
    GKI_freebuf(p);
  btu_stop_timer(&p_int->tle);
}

static void avrc_free_frag(UINT8 handle) {
  tAVRC_FRAG_CB *p_fcb = &avrc_cb.fcb[handle];
  if (p_fcb->p_fmsg != NULL)
    GKI_freebuf(p_fcb->p_fmsg);
  p_fcb->p_fmsg = NULL;
  p_fcb->frag_enabled = FALSE;
}

static void avrc_free_rasm(UINT8 handle) {
  tAVRC_RASM_CB *p_rcb = &avrc_cb.rcb[handle];
  if (p_rcb->p_rmsg != NULL)
    GKI_freebuf(p_rcb->p_rmsg);
  p_rcb->p_rmsg = NULL;
}

/* ---- answers owed for want of a buffer ---- */

static BOOLEAN avrc_keep_rsp(UINT8 handle, UINT8 label, const UINT8 *p1, UINT16 n1, const UINT8 *p2,
                             UINT16 n2);

static BOOLEAN avrc_owed_interim(const tAVRC_OWED_RSP *p_owed) {
  return p_owed->len != 0 && p_owed->interim;
}

/* Forgets the answers kept for a label. */
static void avrc_forget_label(UINT8 handle, UINT8 label) {
  avrc_cb.ccb_int[handle].owed[label & 0x0F].len = 0;
  avrc_cb.ccb_int[handle].owed_next[label & 0x0F].len = 0;
}

/* Hands a frame to AVCTP on the control channel. One AVCTP could not send for want of a
 * buffer (it sends nothing of a message it cannot send whole) is kept for the label, so the
 * peer's command is still answered: AVRC_SUCCESS when sent or kept whole. */
static UINT16 avrc_rsp_write(UINT8 handle, UINT8 label, BT_HDR *p_pkt) {
  UINT8 head[AVRC_KEPT_RSP_LEN];
  UINT16 len = p_pkt->len;
  memcpy(head, avrc_data(p_pkt), len < sizeof(head) ? len : sizeof(head));
  p_pkt->layer_specific = AVCT_DATA_CTRL;
  UINT16 status = AVCT_MsgReq(handle, label, AVCT_RSP, p_pkt);
  if (status != AVCT_NO_RESOURCES)
    return status;
  /* Only what fits the room is read: a longer frame is kept as a refusal built from its head. */
  return avrc_keep_rsp(handle, label, head, len, NULL, 0) ? AVRC_SUCCESS : AVRC_NO_RESOURCES;
}

/* Sends what is kept for a label, in order: TRUE when nothing is left. */
static BOOLEAN avrc_send_owed_label(UINT8 handle, UINT8 label) {
  tAVRC_CONN_INT_CB *p_int = &avrc_cb.ccb_int[handle];
  tAVRC_OWED_RSP *p_owed = &p_int->owed[label];
  while (p_owed->len != 0) {
    BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + AVRC_MSG_OFFSET + p_owed->len));
    if (p_buf == NULL)
      return FALSE;
    p_buf->offset = AVRC_MSG_OFFSET;
    p_buf->len = p_owed->len;
    p_buf->event = p_owed->frame[2];
    memcpy(avrc_data(p_buf), p_owed->frame, p_owed->len);
    tAVRC_OWED_RSP sent = *p_owed;
    *p_owed = p_int->owed_next[label];
    p_int->owed_next[label].len = 0;
    p_buf->layer_specific = AVCT_DATA_CTRL;
    if (AVCT_MsgReq(handle, label, AVCT_RSP, p_buf) == AVCT_NO_RESOURCES) {
      /* Still kept, in its place ahead of the one behind it. */
      p_int->owed_next[label] = *p_owed;
      *p_owed = sent;
      return FALSE;
    }
    AVRC_TRACE_DEBUG("AVRC: owed answer sent (handle=0x%02x, label=0x%02x)", handle, label);
  }
  return TRUE;
}

/* Sends a response on the control channel. A later answer with a label replaces those still
 * owed there, except an INTERIM: the final answer that follows it waits behind it, sent after
 * it now if a buffer is free, else kept behind it (AVRC_SUCCESS when sent or kept whole). */
static UINT16 avrc_rsp_req(UINT8 handle, UINT8 label, BT_HDR *p_pkt) {
  if (handle < AVRC_NUM_CONN) {
    tAVRC_CONN_INT_CB *p_int = &avrc_cb.ccb_int[handle];
    UINT8 l = label & 0x0F;
    BOOLEAN interim = p_pkt->len != 0 && (avrc_data(p_pkt)[0] & 0x0F) == AVRC_RSP_INTERIM;
    if (!interim && avrc_owed_interim(&p_int->owed[l])) {
      p_int->owed_next[l].len = 0;
      if (!avrc_send_owed_label(handle, l)) {
        BOOLEAN whole = avrc_keep_rsp(handle, label, avrc_data(p_pkt), p_pkt->len, NULL, 0);
        GKI_freebuf(p_pkt);
        return whole ? AVRC_SUCCESS : AVRC_NO_RESOURCES;
      }
    }
    avrc_forget_label(handle, l);
  }
  return avrc_rsp_write(handle, label, p_pkt);
}

/* Sends what is owed, handle by handle and label by label: TRUE when nothing is left. */
static BOOLEAN avrc_send_owed(void *p_ctx) {
  (void)p_ctx;
  for (UINT8 h = 0; h < AVRC_NUM_CONN; h++)
    for (UINT8 l = 0; l < AVRC_NUM_LABELS; l++)
      if (!avrc_send_owed_label(h, l))
        return FALSE;
  return TRUE;
}

/* Keeps an answer that found no buffer (its frame in two pieces) for (handle, label), to be
 * sent by the settle run once a buffer is free (TRUE when kept whole); so a peer's command is
 * answered all the same and its label let go. It takes the place of what the label kept
 * before, except an INTERIM kept there (whole or as the refusal below): a final answer then
 * waits behind it (in place of one that waited there). A frame longer than the room is kept as a
 * refusal of its command: REJECTED with an internal error for a metadata PDU, else its AV/C header
 * alone, REJECTED unless it refuses already. Nothing is kept for a channel that is not open: a send
 * there would be dropped as well, and a peer connecting anew must not hear it. */
static BOOLEAN avrc_keep_rsp(UINT8 handle, UINT8 label, const UINT8 *p1, UINT16 n1, const UINT8 *p2,
                             UINT16 n2) {
  if (handle >= AVRC_NUM_CONN || !(avrc_cb.ccb_int[handle].flags & AVRC_CB_FLAGS_OPEN) ||
      n1 + n2 < 3) {
    AVRC_TRACE_WARNING("AVRC: answer dropped (handle=0x%02x, label=0x%02x)", handle, label);
    return FALSE;
  }
  tAVRC_CONN_INT_CB *p_int = &avrc_cb.ccb_int[handle];
  BOOLEAN whole = (UINT32)n1 + n2 <= AVRC_KEPT_RSP_LEN;
  UINT8 f[AVRC_KEPT_RSP_LEN];
  UINT16 a = n1 < AVRC_KEPT_RSP_LEN ? n1 : AVRC_KEPT_RSP_LEN;
  memcpy(f, p1, a);
  UINT16 b = n2 < AVRC_KEPT_RSP_LEN - a ? n2 : (UINT16)(AVRC_KEPT_RSP_LEN - a);
  if (b != 0)
    memcpy(f + a, p2, b);
  UINT16 len = (UINT16)(a + b);
  /* Taken before a refusal replaces the frame: that refusal holds the INTERIM's place. */
  BOOLEAN interim = (f[0] & 0x0F) == AVRC_RSP_INTERIM;
  if (!whole) {
    UINT8 opcode = f[2];
    UINT32 company = (UINT32)f[3] << 16 | (UINT32)f[4] << 8 | f[5];
    if (opcode == AVRC_OP_VENDOR && company == AVRC_CO_METADATA) {
      f[0] = AVRC_RSP_REJ;
      f[7] = AVRC_PKT_SINGLE;
      f[8] = 0;
      f[9] = 1;
      f[10] = AVRC_STS_INTERNAL_ERR;
      len = AVRC_MIN_META_CMD_LEN + 1;
    } else {
      len = opcode == AVRC_OP_PASS_THRU ? AVRC_PASS_HDR_SIZE
            : opcode == AVRC_OP_VENDOR  ? AVRC_VENDOR_HDR_SIZE
                                        : 3;
      if (opcode == AVRC_OP_PASS_THRU)
        f[4] = 0;
      if ((f[0] & 0x0F) != AVRC_RSP_NOT_IMPL)
        f[0] = AVRC_RSP_REJ;
    }
  }
  AVRC_TRACE_WARNING("AVRC: no buffer for the answer, kept (handle=0x%02x, label=0x%02x)", handle,
                     label);
  UINT8 l = label & 0x0F;
  tAVRC_OWED_RSP *p_owed = &p_int->owed[l];
  if (avrc_owed_interim(p_owed) && !interim)
    p_owed = &p_int->owed_next[l];
  else
    p_int->owed_next[l].len = 0;
  memcpy(p_owed->frame, f, len);
  p_owed->len = (UINT8)len;
  p_owed->interim = interim;
  btu_post_or_keep(avrc_send_owed, &avrc_cb);
  return whole;
}

/* Forgets what a handle owes: its channel opened or closed. */
static void avrc_drop_owed(UINT8 handle) {
  for (UINT8 l = 0; l < AVRC_NUM_LABELS; l++)
    avrc_forget_label(handle, l);
}

/* Sends a command: taken by AVCTP, it is the outstanding one under its timer. One AVCTP could
 * not send for want of a buffer (it sends no part of it) is reported failed at once, as its
 * timer would have, so that its user may give it again. */
static UINT16 avrc_cmd_write(UINT8 handle, UINT8 label, BT_HDR *p_pkt) {
  BOOLEAN browse = p_pkt->layer_specific == AVCT_DATA_BROWSE;
  UINT16 status = AVCT_MsgReq(handle, label, AVCT_CMD, p_pkt);
  if (status == AVCT_SUCCESS) {
    avrc_start_cmd_timer(handle, label, browse);
  } else if (status == AVCT_NO_RESOURCES && avrc_cb.ccb[handle].p_ctrl_cback != NULL) {
    AVRC_TRACE_WARNING("AVRC: no buffer for the command (handle=0x%02x, label=0x%02x)", handle,
                       label);
    (*avrc_cb.ccb[handle].p_ctrl_cback)(handle, AVRC_CMD_TIMEOUT_EVT, label, NULL);
  }
  return status;
}

/* Sends the next queued command of a handle, skipping those AVCTP refuses. */
static void avrc_send_next_cmd(UINT8 handle) {
  tAVRC_CONN_INT_CB *p_int = &avrc_cb.ccb_int[handle];
  BT_HDR *p_next;
  while ((p_next = (BT_HDR *)GKI_dequeue(&p_int->cmd_q)) != NULL) {
    UINT8 label = (UINT8)(p_next->layer_specific >> 8);
    p_next->layer_specific &= 0xFF;
    AVRC_TRACE_DEBUG("AVRC: Dequeuing command 0x%08x (handle=0x%02x, label=0x%02x)",
                     (unsigned)(uintptr_t)p_next, handle, label);
    if (avrc_cmd_write(handle, label, p_next) == AVCT_SUCCESS)
      return;
  }
  p_int->flags &= (UINT8) ~(AVRC_CB_FLAGS_RSP_PENDING | AVRC_CB_FLAGS_BROWSE_CMD);
}

/* After a response: the queue moves on only when it answered the outstanding command. */
static void avrc_rsp_done(UINT8 handle, BOOLEAN answer) {
  if (answer)
    avrc_send_next_cmd(handle);
}

void avrc_process_timeout(TIMER_LIST_ENT *p_tle) {
  UINT8 handle = (UINT8)(p_tle->param & 0xFF);
  UINT8 label = (UINT8)((p_tle->param >> 8) & 0xFF);
  if (handle >= AVRC_NUM_CONN)
    return;
  AVRC_TRACE_DEBUG("AVRC: command timeout (handle=0x%02x, label=0x%02x)", handle, label);
  if (avrc_cb.ccb[handle].p_ctrl_cback != NULL)
    (*avrc_cb.ccb[handle].p_ctrl_cback)(handle, AVRC_CMD_TIMEOUT_EVT, label, NULL);
  avrc_send_next_cmd(handle);
}

static void avrc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr) {
  if (handle >= AVRC_NUM_CONN || event >= sizeof(avrc_ctrl_event_map))
    return;
  UINT8 avrc_event = avrc_ctrl_event_map[event];
  if (event == AVCT_CONNECT_CFM_EVT && result != 0)
    avrc_event = AVRC_CLOSE_IND_EVT;
  if (event == AVCT_CONNECT_IND_EVT || (event == AVCT_CONNECT_CFM_EVT && result == 0)) {
    avrc_cb.ccb_int[handle].flags |= AVRC_CB_FLAGS_OPEN;
    avrc_drop_owed(handle);
  }
  if (avrc_cb.ccb[handle].p_ctrl_cback != NULL)
    (*avrc_cb.ccb[handle].p_ctrl_cback)(handle, avrc_event, result, peer_addr);
  if (event == AVCT_DISCONNECT_CFM_EVT || event == AVCT_DISCONNECT_IND_EVT ||
      (event == AVCT_CONNECT_CFM_EVT && result != 0)) {
    avrc_cb.ccb_int[handle].flags &= (UINT8)~AVRC_CB_FLAGS_OPEN;
    avrc_drop_owed(handle);
    avrc_flush_cmd_q(handle);
    avrc_free_frag(handle);
    avrc_free_rasm(handle);
  }
}

/* Makes sure 15 bytes of headroom precede the frame and that `need` bytes fit after it, so
 * that an answer can be written in the received buffer: the frame is moved up, or copied to a
 * buffer of its own when the received one is too small (*pp_pkt then names the new one).
 * Returns the frame, or NULL when no buffer can hold the answer (*pp_pkt is still owned). */
static UINT8 *avrc_get_data_ptr(BT_HDR **pp_pkt, UINT16 need) {
  BT_HDR *p_pkt = *pp_pkt;
  UINT32 size = GKI_get_buf_size(p_pkt);
  UINT16 len = p_pkt->len > need ? p_pkt->len : need;
  if (p_pkt->offset >= AVRC_MSG_OFFSET && BT_HDR_SIZE + p_pkt->offset + len <= size)
    return avrc_data(p_pkt);
  if (BT_HDR_SIZE + AVRC_MSG_OFFSET + len <= size) {
    memmove((UINT8 *)(p_pkt + 1) + AVRC_MSG_OFFSET, avrc_data(p_pkt), p_pkt->len);
    p_pkt->offset = AVRC_MSG_OFFSET;
    return avrc_data(p_pkt);
  }
  BT_HDR *p_new = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + AVRC_MSG_OFFSET + len));
  if (p_new == NULL)
    return NULL;
  *p_new = *p_pkt;
  p_new->offset = AVRC_MSG_OFFSET;
  memcpy(avrc_data(p_new), avrc_data(p_pkt), p_pkt->len);
  GKI_freebuf(p_pkt);
  *pp_pkt = p_new;
  return avrc_data(p_new);
}

/* Answers a command in its own buffer. */
static void avrc_send_answer(UINT8 handle, UINT8 label, BT_HDR *p_pkt) {
  avrc_rsp_req(handle, label, p_pkt);
}

/* Answers a command with `ans` written in the command's buffer; kept (the buffer freed) when
 * that buffer cannot carry it and no other is free. */
static void avrc_answer_in(UINT8 handle, UINT8 label, BT_HDR *p_pkt, const UINT8 *ans, UINT16 len) {
  UINT8 *p = avrc_get_data_ptr(&p_pkt, len);
  if (p == NULL) {
    avrc_keep_rsp(handle, label, ans, len, NULL, 0);
    GKI_freebuf(p_pkt);
    return;
  }
  memcpy(p, ans, len);
  p_pkt->len = len;
  avrc_send_answer(handle, label, p_pkt);
}

/* Rejects a command with its own frame echoed and byte 0 set to REJECTED. */
static void avrc_reject(UINT8 handle, UINT8 label, BT_HDR *p_pkt) {
  if (p_pkt->len == 0) {
    GKI_freebuf(p_pkt);
    return;
  }
  UINT8 *p = avrc_get_data_ptr(&p_pkt, p_pkt->len);
  if (p == NULL) {
    const UINT8 rej = AVRC_RSP_REJ;
    avrc_keep_rsp(handle, label, &rej, 1, avrc_data(p_pkt) + 1, (UINT16)(p_pkt->len - 1));
    GKI_freebuf(p_pkt);
    return;
  }
  p[0] = AVRC_RSP_REJ;
  avrc_send_answer(handle, label, p_pkt);
}

/* The metadata rejection frame: AV/C header, PDU, packet type 0, parameter length 1, status. */
static void avrc_reject_meta(UINT8 handle, UINT8 label, BT_HDR *p_pkt, UINT8 status) {
  UINT8 rej[AVRC_MIN_META_CMD_LEN + 1];
  memcpy(rej, avrc_data(p_pkt), AVRC_MIN_META_CMD_LEN - 3);
  rej[0] = AVRC_RSP_REJ;
  rej[7] = 0;
  rej[8] = 0;
  rej[9] = 1;
  rej[10] = status;
  avrc_answer_in(handle, label, p_pkt, rej, sizeof(rej));
}

/* A RequestContinuingResponse or AbortContinuingResponse command naming `target`; once sent
 * it is the outstanding command. Returns FALSE when it could not be sent. */
static BOOLEAN avrc_send_continue_cmd(UINT8 handle, UINT8 label, UINT8 pdu, UINT8 target) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (p_buf == NULL) {
    AVRC_TRACE_ERROR("avrc: no buffer for pdu 0x%x", pdu);
    return FALSE;
  }
  p_buf->event = AVRC_OP_VENDOR;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  p_buf->offset = AVRC_MSG_OFFSET + AVRC_VENDOR_HDR_SIZE + 2;
  UINT8 *p = avrc_data(p_buf);
  p[0] = pdu;
  p[1] = AVRC_PKT_SINGLE;
  p[2] = 0;
  p[3] = 1;
  p[4] = target;
  p_buf->len = 5;
  return AVRC_MsgReq(handle, label, AVRC_CMD_CTRL, p_buf) == AVRC_SUCCESS;
}

/* Writes a fresh end header in front of what is left of a segmented response. */
static void avrc_prep_end_frag(UINT8 handle) {
  tAVRC_FRAG_CB *p_fcb = &avrc_cb.fcb[handle];
  BT_HDR *p_fmsg = p_fcb->p_fmsg;
  AVRC_TRACE_DEBUG("avrc_prep_end_frag");
  UINT8 ctype = (UINT8)(avrc_data(p_fmsg)[0] & 0x0F);
  p_fmsg->offset = (UINT16)(p_fmsg->offset + AVRC_FRAG_PARAM_LEN);
  p_fmsg->len = (UINT16)(p_fmsg->len - AVRC_FRAG_PARAM_LEN);
  UINT8 *p = avrc_data(p_fmsg);
  *p++ = ctype;
  *p++ = (AVRC_SUB_PANEL << 3);
  *p++ = AVRC_OP_VENDOR;
  UINT24_TO_BE_STREAM(p, AVRC_CO_METADATA);
  *p++ = p_fcb->frag_pdu;
  *p++ = AVRC_PKT_END;
  UINT16_TO_BE_STREAM(p, p_fmsg->len - AVRC_MIN_META_CMD_LEN);
}

/* Cuts the first 512 bytes of `p_src` into a new start or continue segment. */
static BT_HDR *avrc_cut_segment(BT_HDR *p_src, UINT8 pkt_type) {
  UINT16 need = (UINT16)(BT_HDR_SIZE + p_src->offset + AVRC_MAX_CTRL_DATA_LEN);
  BT_HDR *p_seg = (BT_HDR *)GKI_getbuf(need > AVRC_FRAG_BUF_SIZE ? need : AVRC_FRAG_BUF_SIZE);
  if (p_seg == NULL)
    return NULL;
  *p_seg = *p_src;
  memcpy(avrc_data(p_seg), avrc_data(p_src), AVRC_MAX_CTRL_DATA_LEN);
  p_seg->len = AVRC_MAX_CTRL_DATA_LEN;
  UINT8 *p = avrc_data(p_seg) + 7;
  *p++ = pkt_type;
  UINT16_TO_BE_STREAM(p, AVRC_FRAG_PARAM_LEN);
  return p_seg;
}

static void avrc_send_continue_frag(UINT8 handle, UINT8 label) {
  tAVRC_FRAG_CB *p_fcb = &avrc_cb.fcb[handle];
  BT_HDR *p_fmsg = p_fcb->p_fmsg;
  BT_HDR *p_send = p_fmsg;
  if (p_fmsg->len > AVRC_MAX_CTRL_DATA_LEN) {
    p_send = avrc_cut_segment(p_fmsg, AVRC_PKT_CONTINUE);
    if (p_send == NULL) {
      AVRC_TRACE_ERROR("AVRC_MsgReq no buffers for fragmentation - send internal error");
      /* The rest's buffer carries a rejection instead. */
      p_fcb->p_fmsg = NULL;
      p_fcb->frag_enabled = FALSE;
      UINT8 *p = avrc_data(p_fmsg);
      p[0] = AVRC_RSP_REJ;
      p[6] = AVRC_PDU_REQUEST_CONTINUATION_RSP;
      p[7] = AVRC_PKT_SINGLE;
      p[8] = 0;
      p[9] = 1;
      p[10] = AVRC_STS_INTERNAL_ERR;
      p_fmsg->len = 11;
      avrc_rsp_req(handle, label, p_fmsg);
      return;
    }
    avrc_prep_end_frag(handle);
  } else {
    p_fcb->p_fmsg = NULL;
    p_fcb->frag_enabled = FALSE;
  }
  /* Refused in its place when it could not go: the rest is not sent after a gap. */
  if (avrc_rsp_req(handle, label, p_send) != AVRC_SUCCESS)
    avrc_free_frag(handle);
}

/* Metadata command at a target. Returns TRUE when the command was consumed (answered or
 * rejected) and is not delivered. */
static BOOLEAN avrc_proc_vendor_command(UINT8 handle, UINT8 label, BT_HDR *p_pkt) {
  UINT8 *p = avrc_data(p_pkt);
  UINT8 pdu = p[6];
  UINT8 pkt_type = (UINT8)(p[7] & 3);
  tAVRC_FRAG_CB *p_fcb = &avrc_cb.fcb[handle];

  if (pkt_type != AVRC_PKT_SINGLE) {
    AVRC_TRACE_ERROR("commands must be in single packet pdu:0x%x", pdu);
    if (pkt_type == AVRC_PKT_START && avrc_cb.rcb[handle].p_rmsg != NULL) {
      AVRC_TRACE_WARNING(
          "Received new START while receiving fragmented message. Abandon previous fragmented "
          "message.");
      avrc_free_rasm(handle);
    }
    avrc_reject_meta(handle, label, p_pkt, AVRC_STS_BAD_CMD);
    return TRUE;
  }
  if (!p_fcb->frag_enabled)
    return FALSE;

  if ((pdu == AVRC_PDU_REQUEST_CONTINUATION_RSP || pdu == AVRC_PDU_ABORT_CONTINUATION_RSP) &&
      p_pkt->len <= AVRC_MIN_META_CMD_LEN) {
    /* The PDU it names would be the byte after the frame. */
    AVRC_TRACE_ERROR("avrc_proc_vendor_command pdu: 0x%x without its parameter", pdu);
    avrc_free_frag(handle);
    avrc_reject_meta(handle, label, p_pkt, AVRC_STS_BAD_PARAM);
    return TRUE;
  }
  if (pdu == AVRC_PDU_REQUEST_CONTINUATION_RSP) {
    if (p[10] == p_fcb->frag_pdu) {
      AVRC_TRACE_DEBUG("avrc_msg_cback req_cont msg handle:%d", handle);
      GKI_freebuf(p_pkt);
      avrc_send_continue_frag(handle, label);
      return TRUE;
    }
    AVRC_TRACE_ERROR(
        "avrc_proc_vendor_command continue pdu: 0x%x does not match current re-assembly pdu: "
        "0x%x",
        p[10], p_fcb->frag_pdu);
    avrc_free_frag(handle);
    avrc_reject_meta(handle, label, p_pkt, AVRC_STS_BAD_PARAM);
    return TRUE;
  }
  if (pdu == AVRC_PDU_ABORT_CONTINUATION_RSP) {
    UINT8 ans[AVRC_MIN_META_CMD_LEN + 1];
    memcpy(ans, p, sizeof(ans));
    UINT16 len = sizeof(ans);
    if (ans[10] == p_fcb->frag_pdu) {
      ans[0] = AVRC_RSP_ACCEPT;
      ans[8] = 0;
      ans[9] = 0;
      len = AVRC_MIN_META_CMD_LEN;
    } else {
      ans[0] = AVRC_RSP_REJ;
      ans[8] = 0;
      ans[9] = 1;
      ans[10] = AVRC_STS_BAD_PARAM;
    }
    avrc_free_frag(handle);
    avrc_answer_in(handle, label, p_pkt, ans, len);
    return TRUE;
  }
  avrc_free_frag(handle);
  return FALSE;
}

/* Completes a reassembled response: packet type single (start when cut short) and the
 * parameter length of the whole. */
static BT_HDR *avrc_rasm_done(UINT8 handle, BOOLEAN cut) {
  tAVRC_RASM_CB *p_rcb = &avrc_cb.rcb[handle];
  BT_HDR *p_msg = p_rcb->p_rmsg;
  p_rcb->p_rmsg = NULL;
  UINT8 *p = avrc_data(p_msg);
  p[7] = cut ? AVRC_PKT_START : AVRC_PKT_SINGLE;
  UINT16 plen = (UINT16)(p_msg->len - AVRC_MIN_META_CMD_LEN);
  p[8] = (UINT8)(plen >> 8);
  p[9] = (UINT8)plen;
  AVRC_TRACE_DEBUG("end frag:%d, total len:%d, offset:%d", cut, p_msg->len, p_msg->offset);
  return p_msg;
}

/* Metadata response at a controller: a start or continue part is kept for reassembly (and
 * *pp_pkt becomes NULL); an end part replaces *pp_pkt with the whole message. Returns TRUE
 * when nothing is to be delivered; the queue has then been released where the response
 * answered the outstanding command and no continuation request took its place. *p_answer is
 * cleared when the caller must not release the queue. */
static BOOLEAN avrc_proc_far_rsp(UINT8 handle, UINT8 label, BT_HDR **pp_pkt, BOOLEAN *p_answer) {
  BT_HDR *p_pkt = *pp_pkt;
  UINT8 *p = avrc_data(p_pkt);
  UINT8 pkt_type = (UINT8)(p[7] & 3);
  tAVRC_RASM_CB *p_rcb = &avrc_cb.rcb[handle];

  if (pkt_type == AVRC_PKT_SINGLE)
    return FALSE;

  if (pkt_type == AVRC_PKT_START) {
    if (p_rcb->p_rmsg != NULL) {
      AVRC_TRACE_WARNING(
          "Received new START while receiving fragmented message. Abandon previous fragmented "
          "message.");
      avrc_free_rasm(handle);
    }
    BT_HDR *p_rmsg = (BT_HDR *)GKI_getbuf(AVRC_RASM_BUF_SIZE);
    if (p_rmsg != NULL && GKI_get_buf_size(p_rmsg) >= BT_HDR_SIZE + p_pkt->len) {
      *p_rmsg = *p_pkt;
      p_rmsg->offset = 0;
      memcpy(p_rmsg + 1, p, p_pkt->len);
      GKI_freebuf(p_pkt);
    } else {
      if (p_rmsg != NULL)
        GKI_freebuf(p_rmsg);
      AVRC_TRACE_WARNING(
          "Unable to allocate buffer for fragmented avrc message, reusing START buffer for "
          "reassembly");
      p_rmsg = p_pkt;
    }
    p_rcb->p_rmsg = p_rmsg;
    p_rcb->rasm_offset = p_rmsg->offset;
    p_rcb->rasm_pdu = avrc_data(p_rmsg)[6];
    *pp_pkt = NULL;
    if (!avrc_send_continue_cmd(handle, label, AVRC_PDU_REQUEST_CONTINUATION_RSP,
                                p_rcb->rasm_pdu)) {
      avrc_free_rasm(handle);
      avrc_rsp_done(handle, *p_answer);
    }
    return TRUE;
  }

  if (p_rcb->p_rmsg == NULL) {
    AVRC_TRACE_WARNING(
        "Received a CONTINUE/END without no corresponding START (or previous fragmented "
        "response was dropped)");
    GKI_freebuf(p_pkt);
    *pp_pkt = NULL;
    avrc_rsp_done(handle, *p_answer);
    return TRUE;
  }
  if (p[6] != p_rcb->rasm_pdu) {
    /* A part of another PDU: what was gathered cannot be completed. */
    AVRC_TRACE_WARNING("Received a CONTINUE/END of pdu 0x%x while re-assembling pdu 0x%x", p[6],
                       p_rcb->rasm_pdu);
    avrc_free_rasm(handle);
    GKI_freebuf(p_pkt);
    *pp_pkt = NULL;
    avrc_rsp_done(handle, *p_answer);
    return TRUE;
  }

  /* Append the parameters, within the real size of the reassembly buffer. */
  BT_HDR *p_rmsg = p_rcb->p_rmsg;
  UINT16 n = (UINT16)(p_pkt->len - AVRC_MIN_META_CMD_LEN);
  UINT32 used = BT_HDR_SIZE + p_rmsg->offset + p_rmsg->len;
  UINT32 size = GKI_get_buf_size(p_rmsg);
  UINT32 room = size > used ? size - used : 0;
  BOOLEAN cut = FALSE;
  if (n > room) {
    AVRC_TRACE_WARNING("Fragmented message too big! - report the partial message");
    n = (UINT16)room;
    cut = TRUE;
  }
  memcpy(avrc_data(p_rmsg) + p_rmsg->len, p + AVRC_MIN_META_CMD_LEN, n);
  p_rmsg->len = (UINT16)(p_rmsg->len + n);
  GKI_freebuf(p_pkt);
  *pp_pkt = NULL;

  if (cut) {
    UINT8 pdu = p_rcb->rasm_pdu;
    *pp_pkt = avrc_rasm_done(handle, TRUE);
    /* The abort is the outstanding command now: its answer releases the queue. */
    if (avrc_send_continue_cmd(handle, label, AVRC_PDU_ABORT_CONTINUATION_RSP, pdu))
      *p_answer = FALSE;
    return FALSE;
  }
  if (pkt_type == AVRC_PKT_CONTINUE) {
    if (!avrc_send_continue_cmd(handle, label, AVRC_PDU_REQUEST_CONTINUATION_RSP,
                                p_rcb->rasm_pdu)) {
      avrc_free_rasm(handle);
      avrc_rsp_done(handle, *p_answer);
    }
    return TRUE;
  }
  *pp_pkt = avrc_rasm_done(handle, FALSE);
  return FALSE;
}

static void avrc_parse_vendor(BT_HDR *p_pkt, tAVRC_MSG *p_msg) {
  UINT8 *p = avrc_data(p_pkt) + 3;
  BE_STREAM_TO_UINT24(p_msg->vendor.company_id, p);
  p_msg->vendor.p_vendor_data = p;
  p_msg->vendor.vendor_len = (UINT16)(p_pkt->len - AVRC_VENDOR_HDR_SIZE);
}

static void avrc_parse_pass(BT_HDR *p_pkt, tAVRC_MSG *p_msg) {
  UINT8 *p = avrc_data(p_pkt);
  p_msg->pass.op_id = (UINT8)(p[3] & 0x7F);
  p_msg->pass.state = (UINT8)(p[3] >> 7);
  UINT16 present = (UINT16)(p_pkt->len - AVRC_PASS_HDR_SIZE);
  p_msg->pass.pass_len = p[4];
  if (p_msg->pass.pass_len != present)
    p_msg->pass.pass_len = (UINT8)(present > 0xFF ? 0xFF : present);
  p_msg->pass.p_pass_data = p_msg->pass.pass_len ? p + AVRC_PASS_HDR_SIZE : NULL;
}

static void avrc_drop(const char *why, UINT8 handle, UINT8 cr, UINT8 opcode, BT_HDR *p_pkt) {
  AVRC_TRACE_DEBUG("avrc_msg_cback %s msg handle:%d, control:%d, cr:%d, opcode:x%x", why, handle,
                   avrc_cb.ccb[handle].control, cr, opcode);
  if (p_pkt != NULL)
    GKI_freebuf(p_pkt);
}

static void avrc_msg_cback(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR *p_pkt) {
  if (handle >= AVRC_NUM_CONN) {
    GKI_freebuf(p_pkt);
    return;
  }
  tAVRC_CONN_CB *p_conn = &avrc_cb.ccb[handle];
  tAVRC_MSG msg;
  memset(&msg, 0, sizeof(msg));

  if (cr == AVCT_REJ) {
    /* The peer does not serve our profile identifier. */
    GKI_freebuf(p_pkt);
    AVCT_RemoveConn(handle);
    return;
  }
  /* Only the answer to the outstanding command stops its timer and releases the queue. */
  BOOLEAN browse = p_pkt->layer_specific == AVCT_DATA_BROWSE;
  BOOLEAN answer = cr == AVCT_RSP && avrc_answers_cmd(handle, label, browse);
  if (answer)
    avrc_stop_cmd_timer(handle);

  if (browse) {
    msg.browse.hdr.ctype = cr;
    msg.browse.hdr.opcode = AVRC_OP_BROWSE;
    msg.browse.p_browse_data = avrc_data(p_pkt);
    msg.browse.browse_len = p_pkt->len;
    msg.browse.p_browse_pkt = p_pkt;
    avrc_rsp_done(handle, answer);
    if (p_conn->p_msg_cback != NULL)
      (*p_conn->p_msg_cback)(handle, label, AVRC_OP_BROWSE, &msg);
    if (msg.browse.p_browse_pkt != NULL)
      GKI_freebuf(msg.browse.p_browse_pkt);
    return;
  }

  BOOLEAN is_cmd = cr == AVCT_CMD;
  /* A command with a label owed an answer: the peer gave that transaction up. */
  if (is_cmd)
    avrc_forget_label(handle, label);
  if (p_pkt->len < 3) {
    avrc_drop("dropped", handle, cr, 0, p_pkt);
    avrc_rsp_done(handle, answer);
    return;
  }
  UINT8 *p = avrc_data(p_pkt);
  UINT8 opcode = p[2];
  msg.hdr.ctype = (UINT8)(p[0] & 0x0F);
  msg.hdr.subunit_type = (UINT8)(p[1] >> 3);
  msg.hdr.subunit_id = (UINT8)(p[1] & 7);
  msg.hdr.opcode = opcode;

  if (is_cmd ? !(p_conn->control & AVRC_CT_TARGET) : !(p_conn->control & AVRC_CT_CONTROL)) {
    avrc_drop("dropped", handle, cr, opcode, p_pkt);
    avrc_rsp_done(handle, answer);
    return;
  }

  if (is_cmd) {
    switch (opcode) {
      case AVRC_OP_UNIT_INFO: {
        UINT8 ans[8] = {AVRC_RSP_IMPL_STBL, p[1], p[2], 0x07, (AVRC_SUB_PANEL << 3)};
        UINT8 *c = ans + 5;
        UINT24_TO_BE_STREAM(c, p_conn->company_id);
        AVRC_TRACE_DEBUG("avrc_msg_cback auto respond msg handle:%d", handle);
        avrc_answer_in(handle, label, p_pkt, ans, sizeof(ans));
        return;
      }
      case AVRC_OP_SUB_INFO: {
        if (p_pkt->len < 4) {
          avrc_reject(handle, label, p_pkt);
          return;
        }
        UINT8 ans[8] = {AVRC_RSP_IMPL_STBL,    p[1], p[2], p[3],
                        (AVRC_SUB_PANEL << 3), 0xFF, 0xFF, 0xFF};
        AVRC_TRACE_DEBUG("avrc_msg_cback auto responded msg handle:%d", handle);
        avrc_answer_in(handle, label, p_pkt, ans, sizeof(ans));
        return;
      }
      case AVRC_OP_VENDOR:
        if (p_pkt->len < AVRC_VENDOR_HDR_SIZE) {
          avrc_drop("rejected", handle, cr, opcode, NULL);
          avrc_reject(handle, label, p_pkt);
          return;
        }
        avrc_parse_vendor(p_pkt, &msg);
        if (msg.vendor.company_id == AVRC_CO_METADATA) {
          if (p_pkt->len < AVRC_MIN_META_CMD_LEN) {
            avrc_drop("rejected", handle, cr, opcode, NULL);
            avrc_reject(handle, label, p_pkt);
            return;
          }
          if (avrc_proc_vendor_command(handle, label, p_pkt))
            return;
        }
        break;
      case AVRC_OP_PASS_THRU:
        if (p_pkt->len < AVRC_PASS_HDR_SIZE) {
          avrc_drop("rejected", handle, cr, opcode, NULL);
          avrc_reject(handle, label, p_pkt);
          return;
        }
        avrc_parse_pass(p_pkt, &msg);
        break;
      default:
        /* Unknown opcodes, 0xFF included: a control frame never carries browsing data. */
        avrc_drop("rejected", handle, cr, opcode, NULL);
        avrc_reject(handle, label, p_pkt);
        return;
    }
  } else {
    switch (opcode) {
      case AVRC_OP_UNIT_INFO:
        if (p_pkt->len < 8) {
          avrc_drop("dropped", handle, cr, opcode, p_pkt);
          avrc_rsp_done(handle, answer);
          return;
        }
        msg.unit.unit_type = (UINT8)(p[4] >> 3);
        msg.unit.unit = (UINT8)(p[4] & 7);
        {
          UINT8 *c = p + 5;
          BE_STREAM_TO_UINT24(msg.unit.company_id, c);
        }
        avrc_rsp_done(handle, answer);
        break;
      case AVRC_OP_SUB_INFO:
        if (p_pkt->len < 4) {
          avrc_drop("dropped", handle, cr, opcode, p_pkt);
          avrc_rsp_done(handle, answer);
          return;
        }
        msg.sub.page = (UINT8)((p[3] >> 4) & 7);
        for (int i = 0; i < 4 && 4 + i < p_pkt->len && p[4 + i] != 0xFF; i++) {
          msg.sub.subunit_type[i] = (UINT8)(p[4 + i] >> 3);
          if (msg.sub.subunit_type[i] == AVRC_SUB_PANEL)
            msg.sub.panel = TRUE;
        }
        avrc_rsp_done(handle, answer);
        break;
      case AVRC_OP_VENDOR:
        if (p_pkt->len < AVRC_VENDOR_HDR_SIZE) {
          avrc_drop("dropped", handle, cr, opcode, p_pkt);
          avrc_rsp_done(handle, answer);
          return;
        }
        avrc_parse_vendor(p_pkt, &msg);
        if (msg.vendor.company_id == AVRC_CO_METADATA) {
          if (p_pkt->len < AVRC_MIN_META_CMD_LEN) {
            avrc_drop("dropped", handle, cr, opcode, p_pkt);
            avrc_rsp_done(handle, answer);
            return;
          }
          if (avrc_proc_far_rsp(handle, label, &p_pkt, &answer))
            return;
          /* The delivered message may be the reassembled whole. */
          p = avrc_data(p_pkt);
          msg.hdr.ctype = (UINT8)(p[0] & 0x0F);
          avrc_parse_vendor(p_pkt, &msg);
        }
        avrc_rsp_done(handle, answer);
        break;
      case AVRC_OP_PASS_THRU:
        if (p_pkt->len < AVRC_PASS_HDR_SIZE) {
          avrc_drop("dropped", handle, cr, opcode, p_pkt);
          avrc_rsp_done(handle, answer);
          return;
        }
        avrc_parse_pass(p_pkt, &msg);
        avrc_rsp_done(handle, answer);
        break;
      default:
        /* An answer has had its timer stopped: release the queue so that it does not stall. */
        avrc_drop("dropped", handle, cr, opcode, p_pkt);
        avrc_rsp_done(handle, answer);
        return;
    }
  }

  if (p_conn->p_msg_cback != NULL)
    (*p_conn->p_msg_cback)(handle, label, opcode, &msg);
  GKI_freebuf(p_pkt);
}

UINT16 AVRC_Open(UINT8 *p_handle, tAVRC_CONN_CB *p_ccb, BD_ADDR peer_addr) {
  tAVCT_CC cc;
  cc.p_ctrl_cback = avrc_ctrl_cback;
  cc.p_msg_cback = avrc_msg_cback;
  cc.pid = UUID_SERVCLASS_AV_REMOTE_CONTROL;
  cc.role = p_ccb->conn;
  cc.control = p_ccb->control;
  UINT16 status = AVCT_CreateConn(p_handle, &cc, peer_addr);
  if (status == AVCT_SUCCESS && *p_handle < AVRC_NUM_CONN) {
    UINT8 h = *p_handle;
    avrc_cb.ccb[h] = *p_ccb;
    memset(&avrc_cb.ccb_int[h], 0, sizeof(tAVRC_CONN_INT_CB));
    GKI_init_q(&avrc_cb.ccb_int[h].cmd_q);
    memset(&avrc_cb.fcb[h], 0, sizeof(tAVRC_FRAG_CB));
    memset(&avrc_cb.rcb[h], 0, sizeof(tAVRC_RASM_CB));
  }
  AVRC_TRACE_API("AVRC_Open role: %d, control:%d status:%d, handle:%d", p_ccb->conn, p_ccb->control,
                 status, *p_handle);
  return status;
}

UINT16 AVRC_Close(UINT8 handle) {
  AVRC_TRACE_API("AVRC_Close handle:%d", handle);
  if (handle < AVRC_NUM_CONN) {
    avrc_cb.ccb_int[handle].flags &= (UINT8)~AVRC_CB_FLAGS_OPEN;
    avrc_drop_owed(handle);
  }
  return AVCT_RemoveConn(handle);
}

UINT16 AVRC_OpenBrowse(UINT8 handle, UINT8 conn_role) {
  return AVCT_CreateBrowse(handle, conn_role);
}

UINT16 AVRC_CloseBrowse(UINT8 handle) {
  return AVCT_RemoveBrowse(handle);
}

UINT16 AVRC_MsgReq(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR *p_pkt) {
  if (p_pkt == NULL)
    return AVRC_BAD_PARAM;
  if (handle >= AVRC_NUM_CONN) {
    GKI_freebuf(p_pkt);
    return AVRC_BAD_HANDLE;
  }
  UINT8 cr = ctype > 7 ? AVCT_RSP : AVCT_CMD;
  AVRC_TRACE_API("AVRC_MsgReq handle:%d label:%d ctype:%d opcode:x%x", handle, label, ctype,
                 p_pkt->event);

  if (p_pkt->event == AVRC_OP_VENDOR || p_pkt->event == AVRC_OP_PASS_THRU) {
    UINT16 hdr = p_pkt->event == AVRC_OP_VENDOR ? AVRC_VENDOR_HDR_SIZE : AVRC_GROUP_NAV_HDR_SIZE;
    if (p_pkt->offset < hdr) {
      GKI_freebuf(p_pkt);
      return AVRC_BAD_PARAM;
    }
    p_pkt->offset = (UINT16)(p_pkt->offset - hdr);
    p_pkt->len = (UINT16)(p_pkt->len + hdr);
    UINT8 *p = avrc_data(p_pkt);
    *p++ = (UINT8)(ctype & 0x0F);
    *p++ = (AVRC_SUB_PANEL << 3);
    if (p_pkt->event == AVRC_OP_VENDOR) {
      *p++ = AVRC_OP_VENDOR;
    } else {
      *p++ = AVRC_OP_PASS_THRU;
      *p++ = AVRC_ID_VENDOR;
      *p++ = 5;
    }
    UINT24_TO_BE_STREAM(p, AVRC_CO_METADATA);
    p_pkt->layer_specific = AVCT_DATA_CTRL;
  } else {
    UINT16 mtu = AVCT_GetBrowseMtu(handle);
    if (p_pkt->len + 2 >= mtu) {
      AVRC_TRACE_ERROR("p_pkt->len(%d) > peer_mtu(%d-%d)", p_pkt->len, mtu, 2);
      GKI_freebuf(p_pkt);
      return AVRC_MSG_TOO_BIG;
    }
    p_pkt->layer_specific = AVCT_DATA_BROWSE;
  }

  avrc_free_frag(handle);

  if (p_pkt->event == AVRC_OP_VENDOR && cr == AVCT_RSP && p_pkt->len > AVRC_MAX_CTRL_DATA_LEN) {
    BT_HDR *p_start = avrc_cut_segment(p_pkt, AVRC_PKT_START);
    if (p_start == NULL) {
      AVRC_TRACE_ERROR("AVRC_MsgReq no buffers for fragmentation");
      avrc_keep_rsp(handle, label, avrc_data(p_pkt), p_pkt->len, NULL, 0);
      GKI_freebuf(p_pkt);
      return AVRC_NO_RESOURCES;
    }
    tAVRC_FRAG_CB *p_fcb = &avrc_cb.fcb[handle];
    p_fcb->p_fmsg = p_pkt;
    p_fcb->frag_pdu = avrc_data(p_pkt)[6];
    p_fcb->frag_enabled = TRUE;
    avrc_prep_end_frag(handle);
    UINT16 status = avrc_rsp_req(handle, label, p_start);
    if (status != AVRC_SUCCESS)
      avrc_free_frag(handle); /* refused in its place: no continuation follows */
    return status;
  }

  tAVRC_CONN_INT_CB *p_int = &avrc_cb.ccb_int[handle];
  if (p_pkt->event == AVRC_OP_VENDOR && cr == AVCT_CMD &&
      (p_int->flags & AVRC_CB_FLAGS_RSP_PENDING)) {
    UINT8 pdu = avrc_data(p_pkt)[6];
    if (pdu != AVRC_PDU_REQUEST_CONTINUATION_RSP && pdu != AVRC_PDU_ABORT_CONTINUATION_RSP) {
      p_pkt->layer_specific = (UINT16)((label << 8) | (p_pkt->layer_specific & 0xFF));
      GKI_enqueue(&p_int->cmd_q, p_pkt);
      AVRC_TRACE_DEBUG("AVRC: Enqueuing command 0x%08x (handle=0x%02x, label=0x%02x)",
                       (unsigned)(uintptr_t)p_pkt, handle, label);
      return AVRC_SUCCESS;
    }
  }

  BOOLEAN browse = p_pkt->layer_specific == AVCT_DATA_BROWSE;
  if (cr == AVCT_RSP && !browse)
    return avrc_rsp_req(handle, label, p_pkt);
  if (cr == AVCT_CMD)
    return avrc_cmd_write(handle, label, p_pkt);
  return AVCT_MsgReq(handle, label, cr, p_pkt);
}

/* A pass-through frame's header; its operand data (vendor unique only) in *pp_data. */
static void avrc_pass_hdr(const tAVRC_MSG_PASS *p_msg, UINT8 hdr[AVRC_PASS_HDR_SIZE],
                          const UINT8 **pp_data, UINT8 *p_data_len) {
  BOOLEAN vendor = p_msg->op_id == AVRC_ID_VENDOR;
  hdr[0] = (UINT8)(p_msg->hdr.ctype & 0x0F);
  hdr[1] = (AVRC_SUB_PANEL << 3);
  hdr[2] = AVRC_OP_PASS_THRU;
  hdr[3] = (UINT8)((p_msg->op_id & 0x7F) | (p_msg->state == AVRC_STATE_RELEASE ? 0x80 : 0));
  hdr[4] = vendor ? p_msg->pass_len : 0;
  *pp_data = vendor && p_msg->p_pass_data != NULL ? p_msg->p_pass_data : NULL;
  *p_data_len = *pp_data != NULL ? p_msg->pass_len : 0;
}

/* A frame of a header and data in a buffer of `pool`, or NULL when the pool has none free or
 * its buffer is too small. */
static BT_HDR *avrc_frame_buf(UINT8 pool, UINT8 opcode, const UINT8 *hdr, UINT16 hdr_len,
                              const UINT8 *p_data, UINT16 data_len) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(pool);
  if (p_buf == NULL)
    return NULL;
  if ((UINT32)BT_HDR_SIZE + AVRC_MSG_OFFSET + hdr_len + data_len > GKI_get_buf_size(p_buf)) {
    GKI_freebuf(p_buf);
    return NULL;
  }
  p_buf->offset = AVRC_MSG_OFFSET;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  p_buf->event = opcode;
  UINT8 *p = avrc_data(p_buf);
  memcpy(p, hdr, hdr_len);
  if (data_len != 0)
    memcpy(p + hdr_len, p_data, data_len);
  p_buf->len = (UINT16)(hdr_len + data_len);
  return p_buf;
}

static BT_HDR *avrc_pass_msg(tAVRC_MSG_PASS *p_msg) {
  UINT8 hdr[AVRC_PASS_HDR_SIZE];
  const UINT8 *p_data;
  UINT8 data_len;
  avrc_pass_hdr(p_msg, hdr, &p_data, &data_len);
  return avrc_frame_buf(GKI_POOL_ID_1, AVRC_OP_PASS_THRU, hdr, sizeof(hdr), p_data, data_len);
}

UINT16 AVRC_PassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS *p_msg) {
  if (p_msg == NULL)
    return AVRC_NO_RESOURCES;
  if (handle >= AVRC_NUM_CONN)
    return AVRC_BAD_HANDLE;
  p_msg->hdr.ctype = AVRC_CMD_CTRL;
  BT_HDR *p_buf = avrc_pass_msg(p_msg);
  if (p_buf == NULL)
    return AVRC_NO_RESOURCES;
  tAVRC_CONN_INT_CB *p_int = &avrc_cb.ccb_int[handle];
  if (p_int->flags & AVRC_CB_FLAGS_RSP_PENDING) {
    p_buf->layer_specific = (UINT16)((label << 8) | (p_buf->layer_specific & 0xFF));
    GKI_enqueue(&p_int->cmd_q, p_buf);
    AVRC_TRACE_DEBUG("AVRC_PassCmd: Enqueuing command 0x%08x (handle=0x%02x, label=0x%02x)",
                     (unsigned)(uintptr_t)p_buf, handle, label);
    return AVRC_SUCCESS;
  }
  return avrc_cmd_write(handle, label, p_buf);
}

/* An answer that finds no buffer is kept and sent once one is free (AVRC_SUCCESS when kept
 * whole, AVRC_NO_RESOURCES when a refusal took its place). */
UINT16 AVRC_PassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS *p_msg) {
  if (p_msg == NULL)
    return AVRC_NO_RESOURCES;
  UINT8 hdr[AVRC_PASS_HDR_SIZE];
  const UINT8 *p_data;
  UINT8 data_len;
  avrc_pass_hdr(p_msg, hdr, &p_data, &data_len);
  BT_HDR *p_buf =
      avrc_frame_buf(GKI_POOL_ID_1, AVRC_OP_PASS_THRU, hdr, sizeof(hdr), p_data, data_len);
  if (p_buf == NULL)
    return avrc_keep_rsp(handle, label, hdr, sizeof(hdr), p_data, data_len) ? AVRC_SUCCESS
                                                                            : AVRC_NO_RESOURCES;
  return avrc_rsp_req(handle, label, p_buf);
}

static UINT16 avrc_info_cmd(UINT8 handle, UINT8 label, UINT8 opcode, UINT8 byte3) {
  BT_HDR *p_cmd = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_1);
  if (p_cmd != NULL) {
    p_cmd->offset = AVRC_MSG_OFFSET;
    p_cmd->layer_specific = AVCT_DATA_CTRL;
    p_cmd->event = opcode;
    UINT8 *p = avrc_data(p_cmd);
    *p++ = AVRC_CMD_STATUS;
    *p++ = 0xFF; /* the unit */
    *p++ = opcode;
    *p++ = byte3;
    memset(p, 0xFF, 4);
    p_cmd->len = 8;
  }
  return AVCT_MsgReq(handle, label, AVCT_CMD, p_cmd);
}

UINT16 AVRC_UnitCmd(UINT8 handle, UINT8 label) {
  return avrc_info_cmd(handle, label, AVRC_OP_UNIT_INFO, 0xFF);
}

UINT16 AVRC_SubCmd(UINT8 handle, UINT8 label, UINT8 page) {
  return avrc_info_cmd(handle, label, AVRC_OP_SUB_INFO, (UINT8)(((page & 7) << 4) | 7));
}

static UINT16 avrc_vendor_msg(UINT8 handle, UINT8 label, UINT8 cr, tAVRC_MSG_VENDOR *p_msg) {
  if (p_msg == NULL)
    return AVRC_NO_RESOURCES;
  UINT8 hdr[AVRC_VENDOR_HDR_SIZE];
  UINT8 *p = hdr;
  *p++ = (UINT8)(p_msg->hdr.ctype & 0x0F);
  *p++ = (UINT8)((p_msg->hdr.subunit_type << 3) | (p_msg->hdr.subunit_id & 7));
  *p++ = AVRC_OP_VENDOR;
  UINT24_TO_BE_STREAM(p, p_msg->company_id);
  const UINT8 *p_data = p_msg->p_vendor_data;
  UINT16 data_len = p_data != NULL ? p_msg->vendor_len : 0;
  BT_HDR *p_cmd = avrc_frame_buf(GKI_POOL_ID_2, AVRC_OP_VENDOR, hdr, sizeof(hdr), p_data, data_len);
  if (p_cmd == NULL) {
    if (cr == AVCT_RSP && avrc_keep_rsp(handle, label, hdr, sizeof(hdr), p_data, data_len))
      return AVRC_SUCCESS;
    return AVRC_NO_RESOURCES;
  }
  if (cr == AVCT_RSP)
    return avrc_rsp_req(handle, label, p_cmd);
  return AVCT_MsgReq(handle, label, cr, p_cmd);
}

UINT16 AVRC_VendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR *p_msg) {
  return avrc_vendor_msg(handle, label, AVCT_CMD, p_msg);
}

/* An answer that finds no buffer is kept as AVRC_PassRsp's is. */
UINT16 AVRC_VendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR *p_msg) {
  return avrc_vendor_msg(handle, label, AVCT_RSP, p_msg);
}
