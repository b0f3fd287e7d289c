/* AVDTP media: the RTP media header and the SCMS-T byte in front of each payload, the one
 * packet that waits while the media channel is congested, multiplexing fragments with their
 * adaptation-layer headers, the payloads of received packets, and the reports of the
 * reporting channel. */
#include <string.h>

#include "stack/avdt/avdt_int.h"

#define AVDT_RTP_HDR_LEN 12
// Version 2 in the top two bits, with no padding, no extension and no CSRC entries, which is why
// the header written here is exactly 12 bytes long.
#define AVDT_RTP_VERSION 0x80
#define AVDT_AL_HDR_LEN 3           /* TSID and flags, 16-bit length */
// The largest front is 3 + 12 + 1 = 16 bytes (adaptation layer, RTP, SCMS-T), which leaves 26 - 16
// = 10 for the layers below.
#define AVDT_FIRST_FRAG_OFFSET 26   /* data of a frame's first fragment */
// Later fragments need just the 3-byte adaptation-layer header, so 14 - 3 = 11 bytes remain.
#define AVDT_CONT_FRAG_OFFSET 14    /* data of the fragments of later batches */
#define AVDT_MAX_FRAG_COUNT 15      /* L2CAP buffers one batch may fill */
#define AVDT_MAX_FRAG_BUF_SIZE 4096 /* largest fragment buffer, header included */
// Length code for a 16-bit length behind the first header byte.
#define AVDT_AL_LCODE_16 1
// Marks a fragment that continues a media packet; the first fragment goes without it.
#define AVDT_AL_FRAG 0x04
#define AVDT_REPORT_OFFSET 13
#define AVDT_REPORT_MUX_HDR 2
// Both reports have 8 bytes of header and SSRC and then 20 bytes of fields: 8 + 1 + 3 + 4 * 4 for
// the receiver, 8 + 5 * 4 for the sender.
#define AVDT_REPORT_FIXED_LEN 28 /* sender and receiver reports */
// Header and SSRC, then the type and length bytes of the first item.
#define AVDT_REPORT_SDES_HDR_LEN 10

// Start of the data for the present offset. After a change of offset it has to be called again, as
// an earlier pointer still shows the old start.
static UINT8 *avdt_buf_data(BT_HDR *p_buf) {
  return (UINT8 *)(p_buf + 1) + p_buf->offset;
}

static void avdt_free_q(BUFFER_Q *p_q) {
  void *p_buf;
  while ((p_buf = GKI_dequeue(p_q)) != NULL)
    GKI_freebuf(p_buf);
}

// Tells the application that a write is finished, with 0 for success. It runs the callback
// directly, so the stream block must be consistent before this call.
static void avdt_scb_write_cfm(tAVDT_SCB *p_scb, UINT8 err_code) {
  tAVDT_CTRL avdt_ctrl;
  memset(&avdt_ctrl, 0, sizeof(avdt_ctrl));
  avdt_ctrl.hdr.err_code = err_code;
  if (p_scb->cs.p_ctrl_cback != NULL)
    (*p_scb->cs.p_ctrl_cback)(avdt_scb_to_hdl(p_scb), NULL, AVDT_WRITE_CFM_EVT, &avdt_ctrl);
}

/* Writes the 12-byte RTP media header at p. */
static UINT8 *avdt_scb_bld_rtp(tAVDT_SCB *p_scb, UINT8 *p, UINT8 m_pt, UINT32 time_stamp) {
  *p++ = AVDT_RTP_VERSION;
  *p++ = m_pt;
  // The number is written but not advanced here; the callers do that once per frame.
  UINT16_TO_BE_STREAM(p, p_scb->media_seq);
  UINT32_TO_BE_STREAM(p, time_stamp);
  UINT32_TO_BE_STREAM(p, avdt_scb_gen_ssrc(p_scb));
  return p;
}

/* Length of the RTP header (with CSRCs and extension) of the packet at p, or 0 when the
 * packet cannot hold it. */
static UINT32 avdt_rtp_hdr_len(const UINT8 *p, UINT32 len) {
  if (len < AVDT_RTP_HDR_LEN)
    return 0;
  // The low four bits count the CSRC entries of 4 bytes. With p[0] = 0x92 and an extension of 3
  // words, the header is 12 + 2 * 4 = 20, then 20 + 4 + 3 * 4 = 36 bytes long.
  UINT32 hdr = AVDT_RTP_HDR_LEN + 4u * (p[0] & 0x0F);
  if (p[0] & 0x10) {
    // The extension's own four bytes must be present before its length can be read from them.
    if (len < hdr + 4)
      return 0;
    UINT32 ext_len = ((UINT32)p[hdr + 2] << 8) | p[hdr + 3];
    hdr += 4 + 4 * ext_len;
  }
  // A packet that ends right after the header passes here; whether an empty payload is acceptable
  // is left to the callers.
  return (len < hdr) ? 0 : hdr;
}

// Prepares a whole packet and leaves it in p_pkt. The headers are written from back to front into
// the free space before the payload, so the SCMS-T byte is added first and the RTP header ends up
// ahead of it.
void avdt_scb_hdl_write_req_no_frag(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // A packet still here was held back by congestion. The newer one takes its place, which keeps
  // the delay small, and the old one gets no confirmation.
  if (p_scb->p_pkt != NULL) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = NULL;
    AVDT_TRACE_WARNING("Dropped media packet; congested");
  }
  BT_HDR *p_buf = p_data->apiwrite.p_buf;
  if (p_buf == NULL)
    return;

  if (p_scb->cp_scms.enable) {
    // Without a free byte in front, the decrement below would wrap the unsigned offset.
    if (p_buf->offset == 0) {
      AVDT_TRACE_WARNING("Offset too small for SCMS. Dropping media packet");
      GKI_freebuf(p_buf);
      return;
    }
    p_buf->offset--;
    p_buf->len++;
    *avdt_buf_data(p_buf) = p_scb->cp_scms.scms_hdr;
  }

  if (!(p_data->apiwrite.opt & AVDT_DATA_OPT_NO_RTP)) {
    if (p_buf->offset < AVDT_RTP_HDR_LEN) {
      AVDT_TRACE_WARNING("Offset too small for media header. Dropping media packet");
      GKI_freebuf(p_buf);
      return;
    }
    p_buf->offset -= AVDT_RTP_HDR_LEN;
    p_buf->len += AVDT_RTP_HDR_LEN;
    avdt_scb_bld_rtp(p_scb, avdt_buf_data(p_buf), p_data->apiwrite.m_pt,
                     p_data->apiwrite.time_stamp);
  }
  // Advances even when AVDT_DATA_OPT_NO_RTP left the header out.
  p_scb->media_seq++;
  p_scb->p_pkt = p_buf;
}

// Takes over a frame whose first fragments are already cut, adds their headers and remembers the
// uncut rest. Each fragment has to arrive with room in front for its headers: up to 16 bytes for
// the first and 3 for the others.
void avdt_scb_hdl_write_req_frag(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  // Fragments of an earlier frame are dropped as a whole before the new frame is stored, so that
  // two frames are not mixed in the queue.
  if (!GKI_queue_is_empty(&p_scb->frag_q)) {
    AVDT_TRACE_WARNING("*** Dropped media packet; congested");
    avdt_free_q(&p_scb->frag_q);
  }
  p_scb->frag_off = p_data->apiwrite.data_len;
  p_scb->p_next_frag = p_data->apiwrite.p_data;

  UINT8 tsid = p_scb->curr_cfg.mux_tsid_media;
  BT_HDR *p_frag;
  BOOLEAN first = TRUE;
  while ((p_frag = (BT_HDR *)GKI_dequeue(&p_data->apiwrite.frag_q)) != NULL) {
    if (first) {
      /* Adaptation-layer header, RTP header and, with SCMS-T, its byte before the payload. */
      UINT8 scms = p_scb->cp_scms.enable ? 1 : 0;
      UINT16 front = (UINT16)(AVDT_AL_HDR_LEN + AVDT_RTP_HDR_LEN + scms);
      // layer_specific holds the payload bytes from this fragment to the end of the frame, so the
      // first length covers the whole media packet. For 1000 bytes of payload with SCMS-T it is
      // 1000 + 12 + 1 = 1013, however little this fragment carries.
      UINT16 al_len = (UINT16)(p_frag->layer_specific + AVDT_RTP_HDR_LEN + scms);
      p_frag->offset -= front;
      p_frag->len += front;
      // Taken after the offset has moved. With TSID 1 the first byte becomes 0x09 here, and 0x0D
      // in the continuing fragments below.
      UINT8 *p = avdt_buf_data(p_frag);
      *p++ = (UINT8)((tsid << 3) | AVDT_AL_LCODE_16);
      UINT16_TO_BE_STREAM(p, al_len);
      p = avdt_scb_bld_rtp(p_scb, p, p_data->apiwrite.m_pt, p_data->apiwrite.time_stamp);
      if (scms)
        *p = p_scb->cp_scms.scms_hdr;
      p_scb->media_seq++;
      first = FALSE;
    } else {
      p_frag->offset -= AVDT_AL_HDR_LEN;
      p_frag->len += AVDT_AL_HDR_LEN;
      UINT8 *p = avdt_buf_data(p_frag);
      *p++ = (UINT8)((tsid << 3) | AVDT_AL_FRAG | AVDT_AL_LCODE_16);
      // For a continuation, the length is what is left of the frame from this fragment on, which
      // the receiver compares with its own count.
      UINT16_TO_BE_STREAM(p, p_frag->layer_specific);
    }
    GKI_enqueue(&p_scb->frag_q, p_frag);
  }
}

void avdt_scb_hdl_write_req(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  if (GKI_queue_is_empty(&p_data->apiwrite.frag_q))
    avdt_scb_hdl_write_req_no_frag(p_scb, p_data);
  else
    avdt_scb_hdl_write_req_frag(p_scb, p_data);
}

// Cuts a frame into buffers that fit the peer's MTU. For the first batch it leaves the headers to
// avdt_scb_hdl_write_req_frag; for later ones it writes the adaptation-layer header itself. It
// stops at the batch limit or when buffers run out, with the rest still counted in *p_data_len.
void avdt_scb_queue_frags(tAVDT_SCB *p_scb, UINT8 **pp_data, UINT32 *p_data_len, BUFFER_Q *pq) {
  if (p_scb->p_ccb == NULL)
    return;
  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
  if (p_tbl == NULL)
    return;
  UINT8 tcid = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, p_scb);
  UINT16 lcid = avdt_cb.ad.rt_tbl[avdt_ccb_to_idx(p_scb->p_ccb)][tcid].lcid;

  // Read once, before the loop: avdt_scb_chk_snd_pkt passes frag_off itself as p_data_len, so it
  // shrinks while the loop runs and may reach 0 within a later batch.
  BOOLEAN later = (p_scb->frag_off != 0);
  UINT16 offset;
  int num_frag;
  if (!later) {
    // With 0 the call is used for its count of packets still queued on the channel. With 4 queued,
    // 15 - 4 = 11 fragments may be added; with 15 or more, none.
    UINT16 num_q = L2CA_FlushChannel(lcid, 0);
    AVDT_TRACE_DEBUG("num_q=%d lcid=%d", num_q, lcid);
    num_frag = (num_q < AVDT_MAX_FRAG_COUNT) ? AVDT_MAX_FRAG_COUNT - num_q : 0;
    offset = AVDT_FIRST_FRAG_OFFSET;
  } else {
    num_frag = AVDT_MAX_FRAG_COUNT;
    offset = AVDT_CONT_FRAG_OFFSET;
  }

  UINT32 buf_size = (UINT32)p_tbl->peer_mtu + BT_HDR_SIZE;
  if (buf_size > AVDT_MAX_FRAG_BUF_SIZE)
    buf_size = AVDT_MAX_FRAG_BUF_SIZE;
  AVDT_TRACE_DEBUG("peer_mtu: %d, buf_size: %u num_frag=%d", p_tbl->peer_mtu, (unsigned)buf_size,
                   num_frag);
  // Also keeps the unsigned subtraction below from wrapping.
  if (buf_size <= BT_HDR_SIZE + offset)
    return; /* a channel this narrow cannot carry a fragment */
  // For a peer MTU of 895, this gives 895 - 26 = 869 bytes in a first batch and 895 - 14 = 881 in
  // later ones, so the fragment still fits the MTU once its headers are added.
  UINT32 room = buf_size - BT_HDR_SIZE - offset;

  while (*p_data_len != 0 && num_frag > 0) {
    BT_HDR *p_frag = (BT_HDR *)GKI_getbuf((UINT16)buf_size);
    if (p_frag == NULL) {
      AVDT_TRACE_WARNING("avdt_scb_queue_frags len=%u(out of GKI buffers)", (unsigned)*p_data_len);
      break;
    }
    UINT32 len = (*p_data_len < room) ? *p_data_len : room;
    p_frag->event = 0;
    p_frag->offset = offset;
    p_frag->len = (UINT16)len;
    // Set before the length goes down, so it counts this fragment's own bytes too.
    p_frag->layer_specific = (UINT16)*p_data_len;
    memcpy(avdt_buf_data(p_frag), *pp_data, len);
    if (later) {
      p_frag->offset -= AVDT_AL_HDR_LEN;
      p_frag->len += AVDT_AL_HDR_LEN;
      UINT8 *p = avdt_buf_data(p_frag);
      *p++ = (UINT8)((p_scb->curr_cfg.mux_tsid_media << 3) | AVDT_AL_FRAG | AVDT_AL_LCODE_16);
      UINT16_TO_BE_STREAM(p, *p_data_len);
    }
    *pp_data += len;
    *p_data_len -= len;
    AVDT_TRACE_DEBUG("Prepared fragment len=%d", p_frag->len);
    GKI_enqueue(pq, p_frag);
    num_frag--;
  }
}

// Sends what is stored, either the single packet or the fragments, and refills the fragment queue
// while part of the frame is uncut. It confirms the write to the application when nothing of it is
// left here.
void avdt_scb_chk_snd_pkt(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  if (p_scb->cong)
    return;

  if (p_scb->p_pkt != NULL) {
    BT_HDR *p_pkt = p_scb->p_pkt;
    // Cleared before the packet is handed over and confirmed, so a new write made from the
    // callback finds the place free and does not free a buffer that has been given away.
    p_scb->p_pkt = NULL;
    avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, p_pkt);
    avdt_scb_write_cfm(p_scb, 0);
    return;
  }

  if (GKI_queue_is_empty(&p_scb->frag_q) && p_scb->frag_off == 0)
    return;

  UINT8 res = L2CAP_DW_SUCCESS;
  BOOLEAN sent = FALSE;
  BT_HDR *p_frag;
  while (!p_scb->cong && (p_frag = (BT_HDR *)GKI_dequeue(&p_scb->frag_q)) != NULL) {
    AVDT_TRACE_DEBUG("Send fragment len=%d", p_frag->len);
    res = avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, p_frag);
    sent = TRUE;
    // The fragment just written was accepted; setting the flag ends the loop and leaves the others
    // queued.
    if (res == L2CAP_DW_CONGESTED) {
      p_scb->cong = TRUE;
      AVDT_TRACE_DEBUG("avdt/l2c congested!!");
    }
  }
  AVDT_TRACE_DEBUG("res=%d left=%u", res, (unsigned)p_scb->frag_off);

  if (p_scb->frag_off != 0) {
    if (GKI_queue_is_empty(&p_scb->frag_q) || res == L2CAP_DW_SUCCESS) {
      avdt_scb_queue_frags(p_scb, &p_scb->p_next_frag, &p_scb->frag_off, &p_scb->frag_q);
      if (!GKI_queue_is_empty(&p_scb->frag_q)) {
        // The new batch is not sent here but goes through the state machine. llcong repeats the
        // present congestion, so the event does not alter it.
        tAVDT_SCB_EVT evt;
        memset(&evt, 0, sizeof(evt));
        evt.llcong = p_scb->cong;
        avdt_scb_event(p_scb, AVDT_SCB_TC_CONG_EVT, &evt);
      }
    }
  } else if (sent && GKI_queue_is_empty(&p_scb->frag_q)) {
    // One confirmation for the whole frame, after its last fragment has gone. The application may
    // release the frame's memory from then on.
    avdt_scb_write_cfm(p_scb, 0);
  }
}

// For a write that the stream cannot take: nothing has been stored, so both forms of the request
// are released straight from the event.
void avdt_scb_free_pkt(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  AVDT_TRACE_WARNING("Dropped media packet");
  if (p_data->apiwrite.p_buf != NULL)
    GKI_freebuf(p_data->apiwrite.p_buf);
  avdt_free_q(&p_data->apiwrite.frag_q);
  avdt_scb_write_cfm(p_scb, AVDT_ERR_BAD_STATE);
}

// Empties the send side: first what L2CAP has queued for the channel, then what is stored here.
// The application gets one failed confirmation if something stored was dropped, and none
// otherwise.
void avdt_scb_clr_pkt(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_data;
  if (p_scb->p_ccb != NULL && avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb)) {
    UINT8 tcid = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, p_scb);
    L2CA_FlushChannel(avdt_cb.ad.rt_tbl[avdt_ccb_to_idx(p_scb->p_ccb)][tcid].lcid, 0xFFFF);
  }
  BOOLEAN dropped = FALSE;
  if (p_scb->p_pkt != NULL) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = NULL;
    AVDT_TRACE_DEBUG("Dropped stored media packet");
    dropped = TRUE;
  } else if (!GKI_queue_is_empty(&p_scb->frag_q) || p_scb->frag_off != 0) {
    AVDT_TRACE_DEBUG("Dropped fragments queue");
    avdt_free_q(&p_scb->frag_q);
    // Must go back to 0 along with the queue, or avdt_scb_queue_frags would treat the next frame
    // as the continuation of this one.
    p_scb->frag_off = 0;
    dropped = TRUE;
  }
  if (dropped)
    avdt_scb_write_cfm(p_scb, AVDT_ERR_BAD_STATE);
}

void avdt_scb_drop_pkt(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  (void)p_scb;
  AVDT_TRACE_WARNING("Dropped incoming media packet");
  if (p_data->p_pkt != NULL)
    GKI_freebuf(p_data->p_pkt);
}

void avdt_scb_hdl_pkt_no_frag(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  BT_HDR *p_pkt = p_data->p_pkt;
  UINT8 *p = avdt_buf_data(p_pkt);
  UINT32 len = p_pkt->len;
  UINT32 hdr = avdt_rtp_hdr_len(p, len);
  // With the padding bit set, the last byte tells how many padding bytes there are, itself
  // included. The header check has shown that the packet is not empty, so p[len - 1] exists.
  UINT32 pad = (hdr != 0 && (p[0] & 0x20)) ? p[len - 1] : 0;
  if (hdr == 0 || len - hdr < pad) {
    AVDT_TRACE_WARNING("Got bad media packet");
    GKI_freebuf(p_pkt);
    return;
  }
  // For example, 100 bytes with a 12-byte header and 4 bytes of padding hold 84 bytes of payload.
  UINT32 payload_len = len - hdr - pad;
  UINT8 m_pt = p[1];
  UINT16 seq;
  UINT32 time_stamp;
  UINT8 *q = p + 2;
  BE_STREAM_TO_UINT16(seq, q);
  BE_STREAM_TO_UINT32(time_stamp, q);

  // The data callback gets the buffer itself, with offset and length narrowed to the payload and
  // the sequence number in layer_specific. It then owns the buffer, hence the return without
  // freeing.
  if (p_scb->cs.p_data_cback != NULL) {
    p_pkt->offset = (UINT16)(p_pkt->offset + hdr);
    p_pkt->len = (UINT16)payload_len;
    p_pkt->layer_specific = seq;
    (*p_scb->cs.p_data_cback)(avdt_scb_to_hdl(p_scb), p_pkt, time_stamp, m_pt);
    return;
  }
  // The other way of delivery copies the payload and splits m_pt: 0xE0 becomes payload type 0x60
  // and marker 1. A payload that does not fit is dropped.
  if (p_scb->cs.p_media_cback != NULL && p_scb->p_media_buf != NULL &&
      p_scb->media_buf_len > payload_len) {
    memcpy(p_scb->p_media_buf, p + hdr, payload_len);
    (*p_scb->cs.p_media_cback)(avdt_scb_to_hdl(p_scb), p_scb->p_media_buf, payload_len, time_stamp,
                               seq, m_pt & 0x7F, m_pt >> 7);
  }
  GKI_freebuf(p_pkt);
}

// Walks through the adaptation-layer units of one L2CAP packet, gathers media in p_media_buf
// across calls and delivers a media packet when its last byte is in. The first bad unit ends the
// walk, since the start of the next one can no longer be relied on.
void avdt_scb_hdl_pkt_frag(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  BT_HDR *p_pkt = p_data->p_pkt;
  UINT8 *p = avdt_buf_data(p_pkt);
  UINT8 *p_end = p + p_pkt->len;
  BOOLEAN bad = FALSE;

  while (p < p_end) {
    // A unit's header takes at most 4 bytes (flags, optional TSID, two of length), so this one
    // check covers all the header reads below.
    if (p_end - p < 4) {
      AVDT_TRACE_WARNING("p_end: 0x%x - p:0x%x < 4", (unsigned)(uintptr_t)p_end,
                         (unsigned)(uintptr_t)p);
      bad = TRUE;
      break;
    }
    UINT8 b0 = *p++;
    UINT8 al_tsid = b0 >> 3;
    BOOLEAN al_frag = (b0 & AVDT_AL_FRAG) != 0;
    UINT8 lcode = b0 & 0x03;
    // A TSID of 0 in the five-bit field means that the real one follows in a byte of its own.
    if (al_tsid == 0)
      al_tsid = *p++;
    UINT32 al_len;
    switch (lcode) {
      case 1:
        al_len = ((UINT32)p[0] << 8) | p[1];
        p += 2;
        break;
      case 2:
        al_len = *p++;
        break;
      case 3:
        // A nine-bit length whose top bit is implied: a byte of 44 stands for 300.
        al_len = (UINT32)*p++ + 256;
        break;
      default:
        al_len = (UINT32)(p_end - p);
        break;
    }
    UINT32 left = (UINT32)(p_end - p);
    // The announced length may reach beyond this packet, as it counts the rest of the media
    // packet; what is here is the smaller of the two.
    UINT32 frag_len = (al_len < left) ? al_len : left;

    if (al_tsid == p_scb->curr_cfg.mux_tsid_media) {
      if (p_scb->p_media_buf == NULL || p_scb->cs.p_media_cback == NULL) {
        AVDT_TRACE_WARNING("NULL p_media_buf or p_media_cback");
        bad = TRUE;
        break;
      }
      if (al_frag) {
        // The sender's count of what is left must match ours, which exposes a lost fragment. After
        // a first unit announcing 1012 bytes and carrying 612, the next must announce 400.
        if (al_len != p_scb->frag_org_len - p_scb->frag_off) {
          AVDT_TRACE_WARNING("al_len:%u != (frag_org_len:%u - frag_off:%u) %u", (unsigned)al_len,
                             (unsigned)p_scb->frag_org_len, (unsigned)p_scb->frag_off,
                             (unsigned)(p_scb->frag_org_len - p_scb->frag_off));
          bad = TRUE;
          break;
        }
        // Nothing has been gathered, so this continuation has no first fragment before it.
        if (p_scb->frag_off == 0) {
          AVDT_TRACE_WARNING("frag_off=0");
          bad = TRUE;
          break;
        }
      } else {
        // A first fragment starts afresh and thereby discards a packet that was left incomplete.
        p_scb->frag_off = 0;
        p_scb->frag_org_len = al_len;
        if (al_len < AVDT_RTP_HDR_LEN) {
          AVDT_TRACE_WARNING("bad al_len: %u(<12)", (unsigned)al_len);
          bad = TRUE;
          break;
        }
        /* A first fragment may end inside this packet: then the whole media packet is here
         * and further AL-PDUs follow it. */
        if (al_len > p_scb->media_buf_len) {
          AVDT_TRACE_WARNING("bad al_len: %u(>%u)", (unsigned)al_len,
                             (unsigned)p_scb->media_buf_len);
          bad = TRUE;
          break;
        }
      }
      if (p_scb->frag_off >= p_scb->frag_org_len || p_scb->frag_org_len >= p_scb->media_buf_len) {
        AVDT_TRACE_WARNING("common sanity frag_off:%u frag_org_len:%u media_buf_len:%u",
                           (unsigned)p_scb->frag_off, (unsigned)p_scb->frag_org_len,
                           (unsigned)p_scb->media_buf_len);
        bad = TRUE;
        break;
      }
      // Stays within the buffer: frag_len is at most what is missing from frag_org_len, and that
      // is less than media_buf_len.
      memcpy(p_scb->p_media_buf + p_scb->frag_off, p, frag_len);
      p_scb->frag_off += frag_len;
      p += frag_len;
      AVDT_TRACE_DEBUG("Received fragment org_len=%u off=%u al_len=%u frag_len=%u",
                       (unsigned)p_scb->frag_org_len, (unsigned)p_scb->frag_off, (unsigned)al_len,
                       (unsigned)frag_len);

      if (p_scb->frag_off == p_scb->frag_org_len) {
        UINT8 *pm = p_scb->p_media_buf;
        UINT32 org = p_scb->frag_org_len;
        // Reset before the checks, so the stream is ready for a new packet whether or not this one
        // is delivered.
        p_scb->frag_off = 0;
        UINT32 hdr = avdt_rtp_hdr_len(pm, org);
        // Unlike the unfragmented path, this one also refuses a packet without anything behind its
        // header.
        if (hdr == 0 || hdr >= org) {
          AVDT_TRACE_WARNING("length check frag_off:%u p_media_buf:%p p_payload:%u", (unsigned)org,
                             (void *)pm, (unsigned)hdr);
          bad = TRUE;
          break;
        }
        UINT32 pad = (pm[0] & 0x20) ? pm[org - 1] : 0;
        if (org - hdr < pad) {
          AVDT_TRACE_WARNING("length check2 frag_off:%u p_media_buf:%p p_payload:%u", (unsigned)org,
                             (void *)pm, (unsigned)hdr);
          bad = TRUE;
          break;
        }
        UINT8 m_pt = pm[1];
        UINT16 seq;
        UINT32 time_stamp;
        UINT8 *q = pm + 2;
        BE_STREAM_TO_UINT16(seq, q);
        BE_STREAM_TO_UINT32(time_stamp, q);
        AVDT_TRACE_DEBUG("Received last fragment header=%u len=%u", (unsigned)hdr,
                         (unsigned)(org - hdr - pad));
        (*p_scb->cs.p_media_cback)(avdt_scb_to_hdl(p_scb), pm + hdr, org - hdr - pad, time_stamp,
                                   seq, m_pt & 0x7F, m_pt >> 7);
      }
    } else if (al_tsid == p_scb->curr_cfg.mux_tsid_report &&
               (p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT)) {
      avdt_scb_hdl_report(p_scb, p, (UINT16)frag_len);
      p += frag_len;
    } else {
      AVDT_TRACE_WARNING("bad tsid: %d, mux_tsid_media:%d", al_tsid,
                         p_scb->curr_cfg.mux_tsid_media);
      bad = TRUE;
      break;
    }
  }
  if (bad)
    AVDT_TRACE_WARNING("*** Got bad media packet");
  GKI_freebuf(p_pkt);
}

void avdt_scb_hdl_pkt(tAVDT_SCB *p_scb, tAVDT_SCB_EVT *p_data) {
  BT_HDR *p_pkt = p_data->p_pkt;
  // The report channel is tested first, as its packets are reports whatever the stream's
  // multiplexing setting is.
  if (p_pkt->layer_specific == AVDT_CHAN_REPORT) {
    avdt_scb_hdl_report(p_scb, avdt_buf_data(p_pkt), p_pkt->len);
    GKI_freebuf(p_pkt);
  } else if (p_scb->curr_cfg.psc_mask & AVDT_PSC_MUX) {
    avdt_scb_hdl_pkt_frag(p_scb, p_data);
  } else {
    avdt_scb_hdl_pkt_no_frag(p_scb, p_data);
  }
}

UINT8 *avdt_scb_hdl_report(tAVDT_SCB *p_scb, UINT8 *p, UINT16 len) {
  AVDT_TRACE_DEBUG("avdt_scb_hdl_report");
  UINT8 *p_next = p + len;
  // Eight bytes are the common header and the sender's SSRC, which the parsing below skips.
  if (p_scb->cs.p_report_cback == NULL || len < 8)
    return p_next;

  tAVDT_REPORT_DATA report;
  memset(&report, 0, sizeof(report));
  UINT8 pt = p[1];
  UINT8 *q = p + 8;
  switch (pt) {
    case AVDT_RTCP_PT_RR:
      if (len < AVDT_REPORT_FIXED_LEN)
        break;
      report.rr.frag_lost = *q++;
      BE_STREAM_TO_UINT24(report.rr.packet_lost, q);
      BE_STREAM_TO_UINT32(report.rr.seq_num_rcvd, q);
      BE_STREAM_TO_UINT32(report.rr.jitter, q);
      BE_STREAM_TO_UINT32(report.rr.lsr, q);
      BE_STREAM_TO_UINT32(report.rr.dlsr, q);
      (*p_scb->cs.p_report_cback)(avdt_scb_to_hdl(p_scb), pt, &report);
      break;
    case AVDT_RTCP_PT_SR:
      if (len < AVDT_REPORT_FIXED_LEN)
        break;
      BE_STREAM_TO_UINT32(report.sr.ntp_sec, q);
      BE_STREAM_TO_UINT32(report.sr.ntp_frac, q);
      BE_STREAM_TO_UINT32(report.sr.rtp_time, q);
      BE_STREAM_TO_UINT32(report.sr.pkt_count, q);
      BE_STREAM_TO_UINT32(report.sr.octet_count, q);
      (*p_scb->cs.p_report_cback)(avdt_scb_to_hdl(p_scb), pt, &report);
      break;
    case AVDT_RTCP_PT_SDES: {
      if (len < AVDT_REPORT_SDES_HDR_LEN)
        break;
      UINT32 ssrc = ((UINT32)p[4] << 24) | ((UINT32)p[5] << 16) | ((UINT32)p[6] << 8) | p[7];
      // Just the first item is looked at, and it has to be the canonical name.
      if (p[8] != AVDT_RTCP_SDES_CNAME) {
        AVDT_TRACE_WARNING(" - SDES SSRC=0x%08x sc=%d %d len=%d %s", (unsigned)ssrc, p[0] & 0x1F,
                           p[8], p[9], "");
        break;
      }
      /* The name is taken only as far as the report reaches. */
      UINT32 n = p[9];
      // With a report of 20 bytes that claims a name of 50, 20 - 10 = 10 bytes are taken. The
      // second limit keeps the copy within the size allowed for names.
      if (n > (UINT32)(len - AVDT_REPORT_SDES_HDR_LEN))
        n = (UINT32)(len - AVDT_REPORT_SDES_HDR_LEN);
      if (n > AVDT_MAX_CNAME_SIZE)
        n = AVDT_MAX_CNAME_SIZE;
      memcpy(report.cname, p + AVDT_REPORT_SDES_HDR_LEN, n);
      report.cname[n] = 0;
      (*p_scb->cs.p_report_cback)(avdt_scb_to_hdl(p_scb), pt, &report);
      break;
    }
    default:
      AVDT_TRACE_WARNING("Bad Report pkt - packet type: %d", pt);
      break;
  }
  return p_next;
}

UINT16 AVDT_SendReport(UINT8 handle, AVDT_REPORT_TYPE type, tAVDT_REPORT_DATA *p_data) {
  tAVDT_SCB *p_scb = avdt_scb_by_hdl(handle);
  if (p_scb == NULL || p_scb->p_ccb == NULL || p_data == NULL)
    return AVDT_BAD_PARAMS;
  // A source sends sender reports and a sink receiver reports; a source description is open to
  // both.
  if ((type == AVDT_RTCP_PT_SR && p_scb->cs.tsep != AVDT_TSEP_SRC) ||
      (type == AVDT_RTCP_PT_RR && p_scb->cs.tsep != AVDT_TSEP_SNK) ||
      (type != AVDT_RTCP_PT_SR && type != AVDT_RTCP_PT_RR && type != AVDT_RTCP_PT_SDES))
    return AVDT_BAD_PARAMS;

  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb);
  if (p_tbl == NULL || p_tbl->state != AVDT_AD_ST_OPEN)
    return AVDT_NO_RESOURCES;
  BOOLEAN mux = (p_scb->curr_cfg.psc_mask & AVDT_PSC_MUX) != 0;
  UINT16 offset = (UINT16)(AVDT_REPORT_OFFSET + (mux ? AVDT_REPORT_MUX_HDR : 0));
  UINT32 size = (UINT32)p_tbl->peer_mtu + BT_HDR_SIZE;
  // The buffer must hold the longest report even if the peer's MTU is very small.
  UINT32 need = BT_HDR_SIZE + offset + AVDT_REPORT_SDES_HDR_LEN + AVDT_MAX_CNAME_SIZE;
  if (size < need)
    size = need;
  if (size > 0xFFFF)
    size = 0xFFFF;
  BT_HDR *p_pkt = (BT_HDR *)GKI_getbuf((UINT16)size);
  if (p_pkt == NULL)
    return AVDT_NO_RESOURCES;

  p_pkt->offset = offset;
  p_pkt->event = 0;
  p_pkt->layer_specific = 0;
  UINT8 *p_start = avdt_buf_data(p_pkt);
  UINT8 *p = p_start;
  *p++ = (type == AVDT_RTCP_PT_SR) ? 0x80 : 0x81;
  *p++ = type;
  // The length field is filled in at the end, when the size of the report is known.
  UINT8 *p_len = p;
  p += 2;
  UINT32_TO_BE_STREAM(p, avdt_scb_gen_ssrc(p_scb));
  switch (type) {
    case AVDT_RTCP_PT_SR:
      UINT32_TO_BE_STREAM(p, p_data->sr.ntp_sec);
      UINT32_TO_BE_STREAM(p, p_data->sr.ntp_frac);
      UINT32_TO_BE_STREAM(p, p_data->sr.rtp_time);
      UINT32_TO_BE_STREAM(p, p_data->sr.pkt_count);
      UINT32_TO_BE_STREAM(p, p_data->sr.octet_count);
      break;
    case AVDT_RTCP_PT_RR:
      *p++ = p_data->rr.frag_lost;
      // Lost packets have 24 bits in the report. The mask is applied to the caller's structure,
      // which therefore changes.
      p_data->rr.packet_lost &= 0xFFFFFF;
      AVDT_TRACE_API("packet_lost: %u", (unsigned)p_data->rr.packet_lost);
      UINT24_TO_BE_STREAM(p, p_data->rr.packet_lost);
      UINT32_TO_BE_STREAM(p, p_data->rr.seq_num_rcvd);
      UINT32_TO_BE_STREAM(p, p_data->rr.jitter);
      UINT32_TO_BE_STREAM(p, p_data->rr.lsr);
      UINT32_TO_BE_STREAM(p, p_data->rr.dlsr);
      break;
    default: {
      // The bound allows a name that fills the field without a terminating zero.
      UINT8 n = (UINT8)strnlen((const char *)p_data->cname, AVDT_MAX_CNAME_SIZE);
      *p++ = AVDT_RTCP_SDES_CNAME;
      *p++ = n;
      memcpy(p, p_data->cname, n);
      p += n;
      break;
    }
  }
  UINT16 len = (UINT16)(p - p_start);
  UINT16_TO_BE_STREAM(p_len, len - 1);
  p_pkt->len = len;
  // The two-byte header goes into the room kept in front. For a report of 300 bytes the length
  // code is 3 and the byte 300 - 256 = 44, which the receiving side turns back into 300.
  if (mux) {
    p_pkt->offset -= AVDT_REPORT_MUX_HDR;
    p_pkt->len += AVDT_REPORT_MUX_HDR;
    UINT8 *h = avdt_buf_data(p_pkt);
    *h++ = (UINT8)((p_scb->curr_cfg.mux_tsid_report << 3) | (len >= 256 ? 3 : 2));
    *h = (UINT8)(len & 0xFF);
  }
  // A congested channel has still taken the report, so that result counts as success.
  if (avdt_ad_write_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb, p_pkt) == L2CAP_DW_FAILED)
    return AVDT_NO_RESOURCES;
  return AVDT_SUCCESS;
}
