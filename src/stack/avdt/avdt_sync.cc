/* AVDTP's share of handing streams to a lite stack (on the multimedia processor, or inside the
 * controller) and taking them back: the device manager's stack synchronisation calls the
 * request, notify and reset hooks here; AVDTP packs what the lite stack needs to know about
 * its streams into IPC event 0x9006 messages, acts on the answers (restoring the media
 * sequence numbers when streams come back) and reports the end of its part through the
 * stored completion callback. */
#include <string.h>

#include "stack/avdt/avdt_int.h"
#include "stack/btm/btm_int.h"

/* ---- Packing and unpacking ---- */

static UINT8 *avdt_sync_put16(UINT8 *p, UINT16 v) {
  *p++ = (UINT8)v;
  *p++ = (UINT8)(v >> 8);
  return p;
}

static UINT8 *avdt_sync_put32(UINT8 *p, UINT32 v) {
  p = avdt_sync_put16(p, (UINT16)v);
  return avdt_sync_put16(p, (UINT16)(v >> 16));
}

static UINT16 avdt_sync_get16(const UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}

/* The length a message from the lite stack with this op code has at least; 0 for an op code
 * it does not send (the requests to the controller's lite stack). */
static UINT16 avdt_sync_msg_len(UINT8 op_code) {
  switch (op_code) {
    case AVDT_SYNC_TO_LITE_REQ:
    case AVDT_SYNC_TO_LITE_RESP:
    case AVDT_RESYNC_TO_LITE_REQ:
    case AVDT_RESYNC_TO_LITE_RESP:
    case AVDT_SYNC_TO_FULL_REQ:
    case AVDT_SYNC_TO_FULL_RESP:
    case AVDT_SYNC_CLOSE_MM_IND:
    case AVDT_SYNC_CLOSE_MM_RESP:
      return AVDT_SYNC_INFO_LEN;
    case AVDT_SYNC_TO_BTC_LITE_RESP:
    case AVDT_SYNC_CP_TO_BTC_LITE_RESP:
    case AVDT_SYNC_CP_TO_MM_RESP:
      return AVDT_SYNC_RESP_LEN;
    case AVDT_SYNC_CP_TO_MM_REQ:
      return AVDT_SYNC_MM_CP_LEN;
    default:
      return 0;
  }
}

void avdt_send_sync_info(tAVDT_SYNC_MSG *p_msg) {
  UINT8 buf[AVDT_SYNC_MAX_LEN];
  memset(buf, 0, sizeof(buf));
  UINT8 *p = buf;
  *p++ = p_msg->op_code;
  switch (p_msg->op_code) {
    case AVDT_SYNC_TO_LITE_REQ:
    case AVDT_SYNC_TO_LITE_RESP:
    case AVDT_RESYNC_TO_LITE_REQ:
    case AVDT_RESYNC_TO_LITE_RESP:
    case AVDT_SYNC_TO_FULL_REQ:
    case AVDT_SYNC_TO_FULL_RESP:
    case AVDT_SYNC_CLOSE_MM_IND:
    case AVDT_SYNC_CLOSE_MM_RESP:
      *p++ = p_msg->sync_info.status;
      for (int i = 0; i < AVDT_SYNC_NUM_STREAMS; i++) {
        const tAVDT_SCB_SYNC_INFO *p_info = &p_msg->sync_info.scb_info[i];
        *p++ = p_info->handle;
        for (int j = BD_ADDR_LEN - 1; j >= 0; j--)
          *p++ = p_info->peer_addr[j];
        p = avdt_sync_put16(p, p_info->local_cid);
        p = avdt_sync_put16(p, p_info->peer_mtu);
        *p++ = p_info->mux_tsid_media;
        p = avdt_sync_put16(p, p_info->media_seq);
      }
      break;
    case AVDT_SYNC_TO_BTC_LITE_REQ:
    case AVDT_SYNC_CP_TO_BTC_LITE_REQ: {
      /* Both start with the number of streams, whose entries follow each other. */
      UINT8 n = p_msg->btc_sync_req.num_stream;
      if (n > AVDT_SYNC_NUM_STREAMS)
        n = AVDT_SYNC_NUM_STREAMS;
      *p++ = n;
      for (int i = 0; i < n; i++) {
        if (p_msg->op_code == AVDT_SYNC_TO_BTC_LITE_REQ) {
          p = avdt_sync_put16(p, p_msg->btc_sync_req.stream[i].local_cid);
          p = avdt_sync_put32(p, p_msg->btc_sync_req.stream[i].ssrc);
        } else {
          const tAVDT_SYNC_CP_STREAM *p_s = &p_msg->btc_sync_cp_req.stream[i];
          p = avdt_sync_put16(p, p_s->local_cid);
          p = avdt_sync_put16(p, p_s->cp_id);
          *p++ = p_s->scms_hdr;
        }
      }
      break;
    }
    case AVDT_SYNC_CP_TO_MM_REQ:
      *p++ = p_msg->mm_sync_cp_req.status;
      for (int i = 0; i < AVDT_SYNC_NUM_STREAMS; i++) {
        *p++ = p_msg->mm_sync_cp_req.stream[i].handle;
        p = avdt_sync_put16(p, p_msg->mm_sync_cp_req.stream[i].cp_id);
        *p++ = p_msg->mm_sync_cp_req.stream[i].scms_hdr;
      }
      break;
    case AVDT_SYNC_CP_TO_MM_RESP:
      *p++ = p_msg->mm_sync_cp_resp.status;
      break;
    default:
      AVDT_TRACE_ERROR("avdt_send_sync_info: op_code=%d not sent", p_msg->op_code);
      return;
  }
  btm_uipc_send(BT_EVT_BTU_IPC_AVDT_EVT, buf, (UINT16)(p - buf));
}

/* Unpacks a message from the lite stack; FALSE when it is shorter than its op code's layout
 * or its op code has none. */
static BOOLEAN avdt_sync_unpack(const UINT8 *p, UINT16 len, tAVDT_SYNC_MSG *p_msg) {
  memset(p_msg, 0, sizeof(*p_msg));
  if (len < 1)
    return FALSE;
  UINT8 op_code = p[0];
  UINT16 need = avdt_sync_msg_len(op_code);
  if (need == 0 || len < need)
    return FALSE;
  p_msg->op_code = op_code;
  switch (need) {
    case AVDT_SYNC_INFO_LEN:
      p_msg->sync_info.status = p[1];
      for (int i = 0; i < AVDT_SYNC_NUM_STREAMS; i++) {
        const UINT8 *q = p + 2 + i * AVDT_SYNC_SCB_INFO_LEN;
        tAVDT_SCB_SYNC_INFO *p_info = &p_msg->sync_info.scb_info[i];
        p_info->handle = q[0];
        for (int j = 0; j < BD_ADDR_LEN; j++)
          p_info->peer_addr[BD_ADDR_LEN - 1 - j] = q[1 + j];
        p_info->local_cid = avdt_sync_get16(q + 7);
        p_info->peer_mtu = avdt_sync_get16(q + 9);
        p_info->mux_tsid_media = q[11];
        p_info->media_seq = avdt_sync_get16(q + 12);
      }
      break;
    case AVDT_SYNC_MM_CP_LEN:
      p_msg->mm_sync_cp_req.status = p[1];
      break;
    default: /* the replies that carry a status only */
      p_msg->btc_sync_resp.status = p[1];
      break;
  }
  return TRUE;
}

/* ---- Completion ---- */

void avdt_sync_complete(tBTM_STATUS status) {
  AVDT_TRACE_DEBUG("AVDT avdt_sync_complete status=%d", status);
  tAVDT_SYNC_CPLT_CBACK p_cback = avdt_cb.p_sync_cplt_cback;
  /* Cleared first: the callback may start the next hand-over. */
  avdt_cb.p_sync_cplt_cback = NULL;
  if (p_cback != NULL)
    p_cback(status);
}

/* ---- Building a message for streams ---- */

/* The fields the message with this op code takes from the stream. */
static void avdt_sync_fill(tAVDT_SYNC_MSG *p_msg, UINT8 op_code, int idx, UINT8 handle,
                           tAVDT_SCB *p_scb) {
  tAVDT_TC_TBL *p_media = avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
  UINT16 media_cid = p_media != NULL ? p_media->lcid : 0;
  UINT16 cp_id = p_scb->cp_scms.enable ? AVDT_SYNC_CP_ID_SCMS_T : 0;
  UINT8 scms_hdr = p_scb->cp_scms.enable ? p_scb->cp_scms.scms_hdr : 0;
  switch (op_code) {
    case AVDT_SYNC_TO_LITE_REQ:
    case AVDT_RESYNC_TO_LITE_REQ: {
      tAVDT_SCB_SYNC_INFO *p_info = &p_msg->sync_info.scb_info[idx];
      p_info->handle = handle;
      memcpy(p_info->peer_addr, p_scb->p_ccb->peer_addr, BD_ADDR_LEN);
      p_info->local_cid = media_cid;
      p_info->peer_mtu = p_media != NULL ? p_media->peer_mtu : 0;
      p_info->mux_tsid_media = p_scb->curr_cfg.mux_tsid_media;
      p_info->media_seq = p_scb->media_seq;
      break;
    }
    case AVDT_SYNC_TO_FULL_REQ:
    case AVDT_SYNC_CLOSE_MM_IND:
      p_msg->sync_info.scb_info[idx].handle = handle;
      break;
    case AVDT_SYNC_TO_BTC_LITE_REQ: {
      tAVDT_SYNC_TO_BTC_STREAM *p_s = &p_msg->btc_sync_req.stream[p_msg->btc_sync_req.num_stream++];
      p_s->local_cid = media_cid;
      p_s->ssrc = avdt_scb_gen_ssrc(p_scb);
      break;
    }
    case AVDT_SYNC_CP_TO_BTC_LITE_REQ: {
      tAVDT_SYNC_CP_STREAM *p_s =
          &p_msg->btc_sync_cp_req.stream[p_msg->btc_sync_cp_req.num_stream++];
      p_s->local_cid = media_cid;
      p_s->cp_id = cp_id;
      p_s->scms_hdr = scms_hdr;
      break;
    }
    case AVDT_SYNC_CP_TO_MM_REQ:
      p_msg->mm_sync_cp_req.stream[idx].handle = handle;
      p_msg->mm_sync_cp_req.stream[idx].cp_id = cp_id;
      p_msg->mm_sync_cp_req.stream[idx].scms_hdr = scms_hdr;
      break;
    default:
      break;
  }
}

void avdt_send_sync_request(UINT8 op_code, UINT8 *avdt_handle) {
  UINT8 handles[AVDT_SYNC_NUM_STREAMS] = {0, 0};
  if (avdt_handle != NULL)
    memcpy(handles, avdt_handle, sizeof(handles));
  AVDT_TRACE_DEBUG("AVDT avdt_send_sync_request op_code=%d, handle=(%d,%d)", op_code, handles[0],
                   handles[1]);

  tAVDT_SCB *p_scb[AVDT_SYNC_NUM_STREAMS] = {NULL, NULL};
  for (int i = 0; i < AVDT_SYNC_NUM_STREAMS; i++) {
    if (handles[i] == 0)
      continue;
    p_scb[i] = avdt_scb_by_hdl(handles[i]);
    if (p_scb[i] == NULL) {
      AVDT_TRACE_ERROR("No SCB for handle=%d", handles[i]);
      avdt_sync_complete(BTM_ERR_PROCESSING);
      return;
    }
    if (p_scb[i]->p_ccb == NULL) {
      AVDT_TRACE_ERROR("No CCB for handle=%d", handles[i]);
      avdt_sync_complete(BTM_ERR_PROCESSING);
      return;
    }
  }

  tAVDT_SYNC_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.op_code = op_code;
  switch (op_code) {
    case AVDT_SYNC_TO_LITE_REQ:
    case AVDT_RESYNC_TO_LITE_REQ:
    case AVDT_SYNC_TO_FULL_REQ:
    case AVDT_SYNC_CLOSE_MM_IND:
    case AVDT_SYNC_TO_BTC_LITE_REQ:
    case AVDT_SYNC_CP_TO_BTC_LITE_REQ:
    case AVDT_SYNC_CP_TO_MM_REQ:
      for (int i = 0; i < AVDT_SYNC_NUM_STREAMS; i++)
        if (p_scb[i] != NULL)
          avdt_sync_fill(&msg, op_code, i, handles[i], p_scb[i]);
      break;
    case AVDT_SYNC_CP_TO_MM_RESP:
      break;
    default:
      return;
  }
  avdt_send_sync_info(&msg);
}

/* ---- Hooks of the device manager's stack synchronisation ---- */

void avdt_sync_request(tBTM_SYNC_INFO *p_btm_sync_info, tBTM_SYNC_CPLT_CBACK *p_sync_cplt_cback) {
  if (p_btm_sync_info == NULL) {
    if (p_sync_cplt_cback != NULL)
      p_sync_cplt_cback(BTM_ERR_PROCESSING);
    return;
  }
  UINT8 *handles = p_btm_sync_info->avdt_handle;
  AVDT_TRACE_API("AVDT avdt_sync_request dir=%d, handle=(%d,%d)", p_btm_sync_info->dir, handles[0],
                 handles[1]);
  BOOLEAN any = handles[0] != 0 || handles[1] != 0;
  UINT8 op_code;
  switch (p_btm_sync_info->dir) {
    case BTM_SW_BB_TO_MM:
      op_code = AVDT_SYNC_TO_LITE_REQ;
      break;
    case BTM_SW_RESYNC:
      op_code = AVDT_RESYNC_TO_LITE_REQ;
      break;
    case BTM_SW_BB_TO_BTC:
      op_code = AVDT_SYNC_TO_BTC_LITE_REQ;
      break;
    case BTM_SW_MM_TO_BB:
      /* Coming back: the handles are not kept for follow-up messages. */
      if (!any) {
        if (p_sync_cplt_cback != NULL)
          p_sync_cplt_cback(BTM_SUCCESS);
        return;
      }
      avdt_cb.p_sync_cplt_cback = p_sync_cplt_cback;
      avdt_send_sync_request(AVDT_SYNC_TO_FULL_REQ, handles);
      return;
    case BTM_SW_BTC_TO_BB:
      if (p_sync_cplt_cback != NULL)
        p_sync_cplt_cback(BTM_SUCCESS);
      return;
    default:
      if (p_sync_cplt_cback != NULL)
        p_sync_cplt_cback(BTM_ERR_PROCESSING);
      return;
  }
  memcpy(avdt_cb.avdt_handle, handles, sizeof(avdt_cb.avdt_handle));
  if (!any) {
    if (p_sync_cplt_cback != NULL)
      p_sync_cplt_cback(BTM_SUCCESS);
    return;
  }
  avdt_cb.p_sync_cplt_cback = p_sync_cplt_cback;
  avdt_send_sync_request(op_code, avdt_cb.avdt_handle);
}

BOOLEAN avdt_sync_notify(UINT8 event) {
  AVDT_TRACE_DEBUG("AVDT avdt_sync_notify event=%d", event);
  return TRUE;
}

/* A hand-over that failed elsewhere: nothing waits for the lite stack any more, so a late
 * answer neither sends on nor completes. */
void avdt_sync_reset(void) {
  AVDT_TRACE_DEBUG("AVDT avdt_sync_reset");
  avdt_cb.p_sync_cplt_cback = NULL;
  memset(avdt_cb.avdt_handle, 0, sizeof(avdt_cb.avdt_handle));
}

/* ---- Answers of the lite stack ---- */

void avdt_rcv_sync_reply(tAVDT_SYNC_MSG *p_msg) {
  if (avdt_cb.p_sync_cplt_cback == NULL) {
    AVDT_TRACE_WARNING("avdt_rcv_sync_reply: op code %d with no hand-over waiting",
                       p_msg->op_code);
    return;
  }
  switch (p_msg->op_code) {
    case AVDT_SYNC_TO_LITE_RESP:
    case AVDT_RESYNC_TO_LITE_RESP:
      if (p_msg->sync_info.status != 0)
        avdt_sync_complete(BTM_ERR_PROCESSING);
      else
        avdt_send_sync_request(AVDT_SYNC_CP_TO_MM_REQ, avdt_cb.avdt_handle);
      return;
    case AVDT_SYNC_TO_FULL_RESP:
      if (p_msg->sync_info.status != 0) {
        avdt_sync_complete(BTM_ERR_PROCESSING);
        return;
      }
      /* The streams come back: their numbering continues where the lite stack left it. */
      for (int i = 0; i < AVDT_SYNC_NUM_STREAMS; i++) {
        const tAVDT_SCB_SYNC_INFO *p_info = &p_msg->sync_info.scb_info[i];
        if (p_info->handle == 0)
          continue;
        tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_info->handle);
        if (p_scb == NULL) {
          AVDT_TRACE_ERROR("        cannot find SCB by handle=%d", p_info->handle);
          continue;
        }
        p_scb->media_seq = p_info->media_seq;
      }
      avdt_sync_complete(BTM_SUCCESS);
      return;
    case AVDT_SYNC_CLOSE_MM_RESP:
      avdt_sync_complete(p_msg->sync_info.status == 0 ? BTM_SUCCESS : BTM_ERR_PROCESSING);
      return;
    case AVDT_SYNC_CP_TO_MM_RESP:
      avdt_sync_complete(p_msg->mm_sync_cp_resp.status == 0 ? BTM_SUCCESS : BTM_ERR_PROCESSING);
      return;
    case AVDT_SYNC_TO_BTC_LITE_RESP:
      if (p_msg->btc_sync_resp.status != 0)
        avdt_sync_complete(BTM_ERR_PROCESSING);
      else
        avdt_send_sync_request(AVDT_SYNC_CP_TO_BTC_LITE_REQ, avdt_cb.avdt_handle);
      return;
    case AVDT_SYNC_CP_TO_BTC_LITE_RESP:
      avdt_sync_complete(p_msg->btc_sync_cp_resp.status == 0 ? BTM_SUCCESS : BTM_ERR_PROCESSING);
      return;
    case AVDT_SYNC_TO_LITE_REQ:
    case AVDT_RESYNC_TO_LITE_REQ:
    case AVDT_SYNC_TO_FULL_REQ:
    case AVDT_SYNC_CLOSE_MM_IND:
    case AVDT_SYNC_CP_TO_MM_REQ:
      /* Requests are ours to send: one coming back means the peer did not follow. */
      avdt_sync_complete(BTM_ERR_PROCESSING);
      return;
    default:
      return;
  }
}

void avdt_rcv_sync_info(BT_HDR *p_buf) {
  if (p_buf == NULL)
    return;
  tAVDT_SYNC_MSG msg;
  if (!avdt_sync_unpack((const UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len, &msg)) {
    AVDT_TRACE_WARNING("avdt_rcv_sync_info: message of %d bytes ignored", p_buf->len);
    return;
  }
  avdt_rcv_sync_reply(&msg);
}
