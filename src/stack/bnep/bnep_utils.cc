/* BNEP's blocks, control messages (built and processed), header compression, the peer's
 * filters and the send path. */
#include <string.h>

#include "disp/hcidisp.h"
#include "stack/bnep/bnep_int.h"
#include "stack/btu/btu.h"

/* ---- blocks ---- */

tBNEP_CONN *bnepu_find_bcb_by_cid(UINT16 cid) {
  // Idle blocks are skipped because bnepu_release_bcb leaves the old CID and address in place;
  // without the state test an event for a closed channel could match a free block.
  for (auto &b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE && b.l2cap_cid == cid)
      return &b;
  return NULL;
}

tBNEP_CONN *bnepu_find_bcb_by_bd_addr(const UINT8 *p_bda) {
  for (auto &b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE && memcmp(b.rem_bda, p_bda, BD_ADDR_LEN) == 0)
      return &b;
  return NULL;
}

// Takes the first idle block and wipes it whole, timers and queue included. That requires a block
// to become idle through bnepu_release_bcb, which stops both timers and frees what the block
// holds. The caller must set con_state, since the block is returned still IDLE and the next call
// would hand it out again. NULL means that no block is idle.
tBNEP_CONN *bnepu_allocate_bcb(BD_ADDR p_rem_bda) {
  for (int i = 0; i < BNEP_MAX_CONNECTIONS; i++) {
    tBNEP_CONN *p_bcb = &bnep_cb.bcb[i];
    if (p_bcb->con_state != BNEP_STATE_IDLE)
      continue;
    memset(p_bcb, 0, sizeof(*p_bcb));
    memcpy(p_bcb->rem_bda, p_rem_bda, BD_ADDR_LEN);
    p_bcb->handle = (UINT16)(i + 1);
    p_bcb->conn_tle.param = (uintptr_t)p_bcb;
    p_bcb->filter_tle.param = (uintptr_t)p_bcb;
    return p_bcb;
  }
  return NULL;
}

// Frees what the block owns but leaves the channel alone: disconnecting and telling the user are
// up to the caller. Clearing con_flags matters as much as the state, since bnep_is_connected also
// looks at BNEP_FLAGS_CONN_COMPLETED.
void bnepu_release_bcb(tBNEP_CONN *p_bcb) {
  btu_stop_timer(&p_bcb->conn_tle);
  btu_stop_timer(&p_bcb->filter_tle);
  p_bcb->con_state = BNEP_STATE_IDLE;
  p_bcb->con_flags = 0;
  if (p_bcb->p_pending_data) {
    GKI_freebuf(p_bcb->p_pending_data);
    p_bcb->p_pending_data = NULL;
  }
  while (!GKI_IS_QUEUE_EMPTY(&p_bcb->xmit_q))
    GKI_freebuf(GKI_dequeue(&p_bcb->xmit_q));
}

/* ---- sending ---- */

void bnepu_check_send_packet(tBNEP_CONN *p_bcb, BT_HDR *p_buf) {
  DispBnep(p_buf, FALSE);
  if (p_bcb->con_flags & BNEP_FLAGS_L2CAP_CONGESTED) {
    if (p_bcb->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) {
      BNEP_TRACE_EVENT("BNEP - congested, dropping buf, CID: 0x%x", p_bcb->l2cap_cid);
      GKI_freebuf(p_buf);
    } else {
      GKI_enqueue(&p_bcb->xmit_q, p_buf);
    }
    return;
  }
  L2CA_DataWrite(p_bcb->l2cap_cid, p_buf);
}

/* A pool buffer for a control message, its data at L2CAP's offset. */
static BT_HDR *bnepu_ctrl_buf(void) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
  if (p_buf != NULL) {
    p_buf->offset = L2CAP_MIN_OFFSET;
    p_buf->len = 0;
    p_buf->layer_specific = 0;
    p_buf->event = 0;
  }
  return p_buf;
}

static void bnepu_send_ctrl(tBNEP_CONN *p_bcb, BT_HDR *p_buf, UINT8 *p_end) {
  p_buf->len = (UINT16)(p_end - ((UINT8 *)(p_buf + 1) + p_buf->offset));
  bnepu_check_send_packet(p_bcb, p_buf);
}

// Integers go out most significant byte first, 0x1116 as 11 16, while a 16 byte UUID is held in
// wire order already and copied unchanged. Returns the position behind the UUID.
static UINT8 *bnepu_put_uuid(UINT8 *p, const tBT_UUID *u) {
  if (u->len == 2) {
    UINT16_TO_BE_STREAM(p, u->uu.uuid16);
  } else if (u->len == 4) {
    UINT32_TO_BE_STREAM(p, u->uu.uuid32);
  } else {
    memcpy(p, u->uu.uuid128, 16);
    p += 16;
  }
  return p;
}

// Sends both UUIDs behind a single size byte taken from dst_uuid, so src_uuid must have the same
// length. For destination 0x1116 and source 0x1115 the bytes are 01 01 02 11 16 11 15. The
// connection timer is left to the caller; its expiry in bnep_process_timeout sends the request
// again, which also covers a try that found no buffer.
void bnep_send_conn_req(tBNEP_CONN *p_bcb) {
  BNEP_TRACE_DEBUG("BNEP sending setup req with dst uuid %x", p_bcb->dst_uuid.uu.uuid16);
  BT_HDR *p_buf = bnepu_ctrl_buf();
  if (p_buf == NULL) {
    BNEP_TRACE_ERROR("BNEP - not able to send connection request");
    return;
  }
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = BNEP_SETUP_CONNECTION_REQUEST_MSG;
  *p++ = (UINT8)p_bcb->dst_uuid.len;
  p = bnepu_put_uuid(p, &p_bcb->dst_uuid);
  p = bnepu_put_uuid(p, &p_bcb->src_uuid);
  bnepu_send_ctrl(p_bcb, p_buf, p);
}

void bnep_send_conn_responce(tBNEP_CONN *p_bcb, UINT16 resp_code) {
  BT_HDR *p_buf = bnepu_ctrl_buf();
  if (p_buf == NULL) {
    BNEP_TRACE_ERROR("BNEP - not able to send connection response");
    return;
  }
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = BNEP_SETUP_CONNECTION_RESPONSE_MSG;
  UINT16_TO_BE_STREAM(p, resp_code);
  bnepu_send_ctrl(p_bcb, p_buf, p);
}

void bnep_send_command_not_understood(tBNEP_CONN *p_bcb, UINT8 cmd_code) {
  BNEP_TRACE_EVENT("BNEP - bnep_send_command_not_understood for CID: 0x%x, cmd 0x%x",
                   p_bcb->l2cap_cid, cmd_code);
  BT_HDR *p_buf = bnepu_ctrl_buf();
  if (p_buf == NULL) {
    BNEP_TRACE_ERROR("BNEP - not able to send command not understood");
    return;
  }
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD;
  *p++ = cmd_code;
  bnepu_send_ctrl(p_bcb, p_buf, p);
}

static void bnepu_send_filter_rsp(tBNEP_CONN *p_bcb, UINT8 msg, UINT16 code) {
  BT_HDR *p_buf = bnepu_ctrl_buf();
  if (p_buf == NULL) {
    BNEP_TRACE_ERROR("BNEP - no buffer filter rsp");
    return;
  }
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = msg;
  UINT16_TO_BE_STREAM(p, code);
  bnepu_send_ctrl(p_bcb, p_buf, p);
}

// Sends all stored ranges in one message. The length field counts bytes, 4 per range, so two
// ranges give 8 and none gives 0, which still waits for an answer. filter_re_transmits is not
// touched, so bnep_process_timeout can use this for its repeats without losing count.
void bnepu_send_peer_our_filters(tBNEP_CONN *p_bcb) {
  BNEP_TRACE_DEBUG("BNEP sending peer our filters");
  BT_HDR *p_buf = bnepu_ctrl_buf();
  if (p_buf == NULL) {
    BNEP_TRACE_ERROR("BNEP - no buffer send filters");
    return;
  }
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = BNEP_FILTER_NET_TYPE_SET_MSG;
  UINT16_TO_BE_STREAM(p, (UINT16)(p_bcb->sent_num_filters * 4));
  for (UINT16 i = 0; i < p_bcb->sent_num_filters; i++) {
    UINT16_TO_BE_STREAM(p, p_bcb->sent_prot_filter_start[i]);
    UINT16_TO_BE_STREAM(p, p_bcb->sent_prot_filter_end[i]);
  }
  bnepu_send_ctrl(p_bcb, p_buf, p);
  p_bcb->con_flags |= BNEP_FLAGS_FILTER_RESP_PEND;
  btu_start_timer(&p_bcb->filter_tle, BTU_TTYPE_BNEP, BNEP_FILTER_SET_TIMEOUT);
}

void bnepu_send_peer_our_multi_filters(tBNEP_CONN *p_bcb) {
  BNEP_TRACE_DEBUG("BNEP sending peer our multicast filters");
  BT_HDR *p_buf = bnepu_ctrl_buf();
  if (p_buf == NULL) {
    BNEP_TRACE_ERROR("BNEP - no buffer to send multicast filters");
    return;
  }
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = BNEP_FILTER_MULTI_ADDR_SET_MSG;
  UINT16_TO_BE_STREAM(p, (UINT16)(p_bcb->sent_mcast_filters * 2 * BD_ADDR_LEN));
  for (UINT16 i = 0; i < p_bcb->sent_mcast_filters; i++) {
    memcpy(p, p_bcb->sent_mcast_filter_start[i], BD_ADDR_LEN);
    p += BD_ADDR_LEN;
    memcpy(p, p_bcb->sent_mcast_filter_end[i], BD_ADDR_LEN);
    p += BD_ADDR_LEN;
  }
  bnepu_send_ctrl(p_bcb, p_buf, p);
  p_bcb->con_flags |= BNEP_FLAGS_MULTI_RESP_PEND;
  btu_start_timer(&p_bcb->filter_tle, BTU_TTYPE_BNEP, BNEP_FILTER_SET_TIMEOUT);
}

/* ---- header compression ---- */

BT_HDR *bnepu_build_bnep_hdr(tBNEP_CONN *p_bcb, BT_HDR *p_buf, UINT16 protocol, UINT8 *p_src_addr,
                             UINT8 *p_dest_addr, BOOLEAN fw_ext_is_present) {
  UINT8 ext_bit = fw_ext_is_present ? BNEP_EXTENSION_BIT : 0;
  // A NULL source stands for our own address. An address the receiver can fill in by itself, ours
  // as source or the peer's as destination, is left out of the header; bnep_data_ind does the same
  // filling in on reception.
  BOOLEAN src_is_me = p_src_addr == NULL || memcmp(p_src_addr, bnep_cb.my_bda, BD_ADDR_LEN) == 0;
  BOOLEAN dst_is_peer = memcmp(p_dest_addr, p_bcb->rem_bda, BD_ADDR_LEN) == 0;
  /* The addresses are kept: a caller's may lie in the buffer's room that the move reuses. */
  BD_ADDR src = {0}, dst;
  memcpy(dst, p_dest_addr, BD_ADDR_LEN);
  if (!src_is_me)
    memcpy(src, p_src_addr, BD_ADDR_LEN);
  UINT8 type;
  UINT16 hdr_len;
  if (src_is_me && dst_is_peer) {
    type = BNEP_FRAME_COMPRESSED_ETHERNET;
    // hdr_len counts the type byte, the addresses sent and the 2 byte protocol: 1 + 2 = 3 without
    // addresses, 1 + 6 + 2 = 9 with one, 1 + 12 + 2 = 15 with both.
    hdr_len = 3;
  } else if (src_is_me) {
    type = BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY;
    hdr_len = 9;
  } else if (dst_is_peer) {
    type = BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY;
    hdr_len = 9;
  } else {
    type = BNEP_FRAME_GENERAL_ETHERNET;
    hdr_len = 15;
  }
  if (p_buf->offset < hdr_len + L2CAP_MIN_OFFSET) {
    /* Not enough headroom: the payload moves to leave the largest header and L2CAP's (into a
     * new buffer when its own is too small for that). */
    p_buf = GKI_set_data_offset(p_buf, BNEP_MINIMUM_OFFSET);
    if (p_buf == NULL) {
      BNEP_TRACE_ERROR("BNEP - no buffer to make room for the header");
      return NULL;
    }
  }
  // The header grows downwards into the headroom, so the payload stays where it is: a 100 byte
  // frame with a 9 byte header becomes 109 bytes long and starts 9 bytes earlier.
  p_buf->offset = (UINT16)(p_buf->offset - hdr_len);
  p_buf->len = (UINT16)(p_buf->len + hdr_len);
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  *p++ = (UINT8)(type | ext_bit);
  if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) {
    memcpy(p, dst, BD_ADDR_LEN);
    p += BD_ADDR_LEN;
  }
  if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY) {
    memcpy(p, src, BD_ADDR_LEN);
    p += BD_ADDR_LEN;
  }
  UINT16_TO_BE_STREAM(p, protocol);
  return p_buf;
}

/* ---- extension headers ---- */

int bnepu_ext_chain_len(const UINT8 *p, UINT16 len) {
  UINT16 pos = 0;
  for (;;) {
    if (pos + 2 > len)
      return -1;
    UINT8 ext_type = p[pos];
    UINT16 next = (UINT16)(pos + 2 + p[pos + 1]);
    if (next > len)
      return -1;
    pos = next;
    if (!(ext_type & BNEP_EXTENSION_BIT))
      return pos;
  }
}

UINT8 *bnepu_process_control_exts(tBNEP_CONN *p_bcb, UINT8 *p, UINT16 *p_rem_len, BOOLEAN *p_more) {
  while (*p_more && *p_rem_len >= 2) {
    UINT8 ext_type = p[0];
    UINT8 ext_len = p[1];
    if ((ext_type & BNEP_TYPE_MASK) != BNEP_EXTENSION_FILTER_CONTROL)
      return p;
    if (2u + ext_len > *p_rem_len) {
      *p_rem_len = 0;
      return NULL;
    }
    // The message gets a copy of the length, because bnep_process_control_packet sets its count to
    // 0 on an error or lowers it by what it used. The chain is advanced by ext_len instead, so an
    // unknown or malformed message does not stop the headers behind it.
    UINT16 msg_len = ext_len;
    if (msg_len > 0)
      bnep_process_control_packet(p_bcb, p + 2, &msg_len, TRUE);
    if (p_bcb->con_state == BNEP_STATE_IDLE)
      return NULL;
    *p_more = (ext_type & BNEP_EXTENSION_BIT) != 0;
    p += 2 + ext_len;
    *p_rem_len = (UINT16)(*p_rem_len - 2 - ext_len);
  }
  if (*p_more && *p_rem_len > 0 && *p_rem_len < 2) {
    *p_rem_len = 0;
    return NULL;
  }
  return p;
}

/* ---- control messages ---- */

UINT8 *bnep_process_control_packet(tBNEP_CONN *p_bcb, UINT8 *p, UINT16 *p_rem_len, BOOLEAN is_ext) {
  if (*p_rem_len < 1) {
    BNEP_TRACE_ERROR("BNEP - bad crl pkt header length : -x%04x", *p_rem_len);
    *p_rem_len = 0;
    return NULL;
  }
  UINT8 ctrl_type = *p++;
  UINT16 rem = (UINT16)(*p_rem_len - 1);
  BNEP_TRACE_EVENT("BNEP proc'ing control pkt p_rem_len %d, is_ext %d, ctrl_type %d", *p_rem_len,
                   is_ext, ctrl_type);
  UINT16 need;
  switch (ctrl_type) {
    case BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD:
      need = 1;
      break;
    case BNEP_SETUP_CONNECTION_REQUEST_MSG:
      // The size byte applies to two UUIDs, so a size of 2 needs 1 + 2 * 2 = 5 bytes. When the
      // size byte itself is missing, need is 1 while rem is 0, and the message fails below.
      need = rem >= 1 ? (UINT16)(1 + 2 * p[0]) : 1;
      break;
    case BNEP_SETUP_CONNECTION_RESPONSE_MSG:
    case BNEP_FILTER_NET_TYPE_RESPONSE_MSG:
    case BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG:
      need = 2;
      break;
    case BNEP_FILTER_NET_TYPE_SET_MSG:
    case BNEP_FILTER_MULTI_ADDR_SET_MSG:
      // Two length bytes come first: 00 08 announces two network type ranges and makes need 10, of
      // which the handler gets 8.
      need = rem >= 2 ? (UINT16)(2 + (p[0] << 8 | p[1])) : 2;
      break;
    default:
      BNEP_TRACE_ERROR("BNEP - bad ctl pkt type: %d", ctrl_type);
      bnep_send_command_not_understood(p_bcb, ctrl_type);
      /* Inside an extension the rest of it is skipped; a packet's own message has no length
       * to skip by, so nothing behind it can be read. */
      *p_rem_len = 0;
      return NULL;
  }
  if (need > rem) {
    if (ctrl_type == BNEP_SETUP_CONNECTION_REQUEST_MSG)
      BNEP_TRACE_ERROR("Received BNEP_SETUP_CONNECTION_REQUEST_MSG with bad length");
    else if (ctrl_type == BNEP_FILTER_NET_TYPE_SET_MSG)
      BNEP_TRACE_ERROR("Received BNEP_FILTER_NET_TYPE_SET_MSG with bad length");
    else if (ctrl_type == BNEP_FILTER_MULTI_ADDR_SET_MSG)
      BNEP_TRACE_ERROR("BNEP Received Multicast Filter Set message with bad length");
    else
      BNEP_TRACE_ERROR("BNEP - bad ctl pkt length: 0x%04x", *p_rem_len);
    *p_rem_len = 0;
    return NULL;
  }
  switch (ctrl_type) {
    case BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD:
      BNEP_TRACE_ERROR("BNEP Received Cmd not understood for ctl pkt type: %d", p[0]);
      break;
    case BNEP_SETUP_CONNECTION_REQUEST_MSG:
      // Setup messages count only as a packet of their own. Inside an extension header they are
      // stepped over without effect or answer.
      if (!is_ext)
        bnep_process_setup_conn_req(p_bcb, p + 1, p[0]);
      break;
    case BNEP_SETUP_CONNECTION_RESPONSE_MSG:
      if (!is_ext)
        bnep_process_setup_conn_responce(p_bcb, p);
      break;
    case BNEP_FILTER_NET_TYPE_SET_MSG:
      bnepu_process_peer_filter_set(p_bcb, p + 2, (UINT16)(need - 2));
      break;
    case BNEP_FILTER_NET_TYPE_RESPONSE_MSG:
      bnepu_process_peer_filter_rsp(p_bcb, p);
      break;
    case BNEP_FILTER_MULTI_ADDR_SET_MSG:
      bnepu_process_peer_multicast_filter_set(p_bcb, p + 2, (UINT16)(need - 2));
      break;
    case BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG:
      bnepu_process_multicast_filter_rsp(p_bcb, p);
      break;
  }
  *p_rem_len = (UINT16)(rem - need);
  return p + need;
}

static void bnepu_read_uuid(tBT_UUID *u, UINT8 *p, UINT8 len) {
  u->len = len;
  if (len == 2)
    u->uu.uuid16 = (UINT16)(p[0] << 8 | p[1]);
  else if (len == 4)
    u->uu.uuid32 = (UINT32)p[0] << 24 | (UINT32)p[1] << 16 | (UINT32)p[2] << 8 | p[3];
  else
    memcpy(u->uu.uuid128, p, 16);
}

// Handles the request for a new connection as well as a change of roles on an established one. The
// checks run before the UUIDs are touched, so a refused request leaves the block as it was. One
// that passes normally goes to the security check, and bnep_sec_check_complete carries on from
// there.
void bnep_process_setup_conn_req(tBNEP_CONN *p_bcb, UINT8 *p_setup, UINT8 len) {
  BNEP_TRACE_EVENT("BNEP - bnep_process_setup_conn_req for CID: 0x%x", p_bcb->l2cap_cid);
  if (p_bcb->con_state != BNEP_STATE_CONN_SETUP && p_bcb->con_state != BNEP_STATE_SEC_CHECKING &&
      p_bcb->con_state != BNEP_STATE_CONNECTED) {
    BNEP_TRACE_ERROR("BNEP - setup request in bad state %d", p_bcb->con_state);
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
    return;
  }
  if (p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD) {
    BNEP_TRACE_EVENT("BNEP - Duplicate Setup message received while doing security check");
    return;
  }
  // While our own request is under way the peer cannot lead a setup on the same channel; once
  // connected, it may ask for a change of roles even if we opened the connection.
  if (p_bcb->con_state != BNEP_STATE_CONNECTED && (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)) {
    BNEP_TRACE_ERROR("BNEP - setup request when we are originator");
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
    return;
  }
  if (len != 2 && len != 4 && len != 16) {
    BNEP_TRACE_ERROR("BNEP - Bad UID len %d in ConnReq", len);
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_INVALID_UUID_SIZE);
    return;
  }
  if (p_bcb->con_state == BNEP_STATE_CONNECTED) {
    /* A change of roles asked by the peer. */
    p_bcb->prv_src_uuid = p_bcb->src_uuid;
    // Saved so that bnep_sec_check_complete can restore the roles if the check fails.
    // BNEP_FLAGS_IS_ORIG is cleared because the peer leads this setup; with it set, a time-out in
    // CONN_SETUP would send a request of our own.
    p_bcb->prv_dst_uuid = p_bcb->dst_uuid;
    p_bcb->con_flags &= ~BNEP_FLAGS_IS_ORIG;
  }
  /* The first UUID is the sender's destination: our service. */
  bnepu_read_uuid(&p_bcb->src_uuid, p_setup, len);
  bnepu_read_uuid(&p_bcb->dst_uuid, p_setup + len, len);
  p_bcb->con_flags |= BNEP_FLAGS_SETUP_RCVD;

  // uuid16 is one view of a union, so the comparison holds only when old and new UUIDs are 2 bytes
  // long. The state stays CONNECTED here, while longer UUIDs take the full path through security
  // even if unchanged.
  if (p_bcb->con_state == BNEP_STATE_CONNECTED && len == 2 &&
      p_bcb->src_uuid.uu.uuid16 == p_bcb->prv_src_uuid.uu.uuid16 &&
      p_bcb->dst_uuid.uu.uuid16 == p_bcb->prv_dst_uuid.uu.uuid16 && p_bcb->prv_src_uuid.len == 2) {
    /* The same roles again: accepted without asking the user. */
    p_bcb->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_OK);
    return;
  }
  p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
  bnep_start_security(p_bcb, FALSE);
}

// Accepted only in CONN_SETUP and only for a setup we started. A success goes to bnep_connected; a
// refusal either ends a new connection or puts an established one back to its saved UUIDs. The
// state callback, if set, gets the reason as its result.
void bnep_process_setup_conn_responce(tBNEP_CONN *p_bcb, UINT8 *p_setup) {
  BNEP_TRACE_DEBUG("BNEP received setup responce");
  if (p_bcb->con_state != BNEP_STATE_CONN_SETUP) {
    BNEP_TRACE_ERROR("BNEP - setup response in bad state %d", p_bcb->con_state);
    return;
  }
  if (!(p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)) {
    BNEP_TRACE_ERROR("BNEP - setup response when we are not originator");
    return;
  }
  UINT16 code = (UINT16)(p_setup[0] << 8 | p_setup[1]);
  if (code == BNEP_SETUP_CONN_OK) {
    bnep_connected(p_bcb);
    return;
  }
  tBNEP_RESULT result;
  switch (code) {
    case BNEP_SETUP_INVALID_DEST_UUID:
      result = BNEP_CONN_FAILED_DST_UUID;
      break;
    case BNEP_SETUP_INVALID_SRC_UUID:
      result = BNEP_CONN_FAILED_SRC_UUID;
      break;
    case BNEP_SETUP_INVALID_UUID_SIZE:
      result = BNEP_CONN_FAILED_UUID_SIZE;
      break;
    default:
      result = BNEP_CONN_FAILED;
      break;
  }
  if (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) {
    BNEP_TRACE_EVENT("BNEP - role change response is %d", code);
    p_bcb->con_state = BNEP_STATE_CONNECTED;
    p_bcb->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
    p_bcb->src_uuid = p_bcb->prv_src_uuid;
    p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
    btu_stop_timer(&p_bcb->conn_tle);
    p_bcb->re_transmits = 0;
    if (bnep_cb.p_conn_state_cb)
      bnep_cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, result, TRUE);
    return;
  }
  BNEP_TRACE_ERROR("BNEP - setup response %d is not OK", code);
  L2CA_DisconnectReq(p_bcb->l2cap_cid);
  if (bnep_cb.p_conn_state_cb)
    bnep_cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, result, FALSE);
  bnepu_release_bcb(p_bcb);
}

/* ---- filters ---- */

void bnepu_process_peer_filter_set(tBNEP_CONN *p_bcb, UINT8 *p_filters, UINT16 len) {
  if (!bnep_is_connected(p_bcb)) {
    BNEP_TRACE_DEBUG("BNEP rec'd filter set from peer when no connection");
    return;
  }
  BNEP_TRACE_DEBUG("BNEP received filter set from peer");
  if (len % 4) {
    BNEP_TRACE_EVENT("BNEP - bad filter len: %d", len);
    bnepu_send_filter_rsp(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
    return;
  }
  UINT16 num = (UINT16)(len / 4);
  if (num > BNEP_MAX_PROT_FILTERS) {
    bnepu_send_filter_rsp(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_MAX_REACHED);
    return;
  }
  // The ranges are parsed into local arrays first, so that a bad one late in the list leaves the
  // filters in force unchanged.
  UINT16 start[BNEP_MAX_PROT_FILTERS], end[BNEP_MAX_PROT_FILTERS];
  for (UINT16 i = 0; i < num; i++) {
    // The bytes 08 00 08 06 give a start of 0x0800 and an end of 0x0806, both inclusive. Equal
    // values are allowed and name a single protocol.
    start[i] = (UINT16)(p_filters[4 * i] << 8 | p_filters[4 * i + 1]);
    end[i] = (UINT16)(p_filters[4 * i + 2] << 8 | p_filters[4 * i + 3]);
    if (end[i] < start[i]) {
      bnepu_send_filter_rsp(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
      return;
    }
  }
  if (bnep_cb.p_filter_ind_cb)
    bnep_cb.p_filter_ind_cb(p_bcb->handle, TRUE, BNEP_SUCCESS, len, p_filters);
  if (p_bcb->con_state == BNEP_STATE_IDLE)
    return;
  memcpy(p_bcb->rcvd_prot_filter_start, start, num * sizeof(UINT16));
  memcpy(p_bcb->rcvd_prot_filter_end, end, num * sizeof(UINT16));
  // An empty set stores 0, which bnep_is_packet_allowed reads as no filter, so every protocol
  // passes again.
  p_bcb->rcvd_num_filters = num;
  BNEP_TRACE_DEBUG("BNEP sending filter response");
  bnepu_send_filter_rsp(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_OK);
}

void bnepu_process_peer_multicast_filter_set(tBNEP_CONN *p_bcb, UINT8 *p_filters, UINT16 len) {
  if (!bnep_is_connected(p_bcb)) {
    BNEP_TRACE_DEBUG("BNEP rec'd multicast filt set from peer when no connection");
    return;
  }
  if (len % 12) {
    BNEP_TRACE_EVENT("BNEP - bad filter len: %d", len);
    bnepu_send_filter_rsp(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
    return;
  }
  if (len > BNEP_MAX_MULTI_FILTERS * 2 * BD_ADDR_LEN) {
    BNEP_TRACE_EVENT("BNEP - Too many filters");
    bnepu_send_filter_rsp(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_MAX_REACHED);
    return;
  }
  UINT16 num = (UINT16)(len / 12);
  // All ranges are checked before the first is stored, so a refused set leaves the old filters in
  // force. memcmp compares from the first byte, so the addresses are ordered as 48 bit big-endian
  // numbers.
  for (UINT16 i = 0; i < num; i++) {
    if (memcmp(p_filters + 12 * i, p_filters + 12 * i + 6, BD_ADDR_LEN) > 0) {
      bnepu_send_filter_rsp(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
      return;
    }
  }
  static const BD_ADDR zero = {0};
  p_bcb->rcvd_mcast_filters = num;
  for (UINT16 i = 0; i < num; i++) {
    memcpy(p_bcb->rcvd_mcast_filter_start[i], p_filters + 12 * i, BD_ADDR_LEN);
    memcpy(p_bcb->rcvd_mcast_filter_end[i], p_filters + 12 * i + 6, BD_ADDR_LEN);
    if (memcmp(p_filters + 12 * i, zero, BD_ADDR_LEN) == 0 &&
        memcmp(p_filters + 12 * i + 6, zero, BD_ADDR_LEN) == 0) {
      /* The range of the null address alone: no multicast frame at all. */
      p_bcb->rcvd_mcast_filters = 0xFFFF;
      break;
    }
  }
  BNEP_TRACE_DEBUG("BNEP multicast filters %d", p_bcb->rcvd_mcast_filters);
  BNEP_TRACE_DEBUG("BNEP sending multicast filter response %d", 0);
  bnepu_send_filter_rsp(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_OK);
  // Here the user is told last, unlike in bnepu_process_peer_filter_set, so nothing touches the
  // block after a callback that may close the connection.
  if (bnep_cb.p_mfilter_ind_cb)
    bnep_cb.p_mfilter_ind_cb(p_bcb->handle, TRUE, BNEP_SUCCESS, len, p_filters);
}

// flag selects the set being answered, multi its callback and traces. The user's callback comes
// last and gets FALSE where the peer's own sets are reported with TRUE. Any code other than 0
// becomes BNEP_SET_FILTER_FAIL.
static void bnepu_filter_rsp(tBNEP_CONN *p_bcb, UINT8 *p_data, UINT8 flag, BOOLEAN multi) {
  if (!bnep_is_connected(p_bcb)) {
    if (multi)
      BNEP_TRACE_ERROR("BNEP - multicast filter response in bad state %d", p_bcb->con_state);
    else
      BNEP_TRACE_ERROR("BNEP - filter response in bad state %d", p_bcb->con_state);
    return;
  }
  if (!(p_bcb->con_flags & flag)) {
    if (multi)
      BNEP_TRACE_ERROR("BNEP - multicast filter response when not expecting");
    else
      BNEP_TRACE_ERROR("BNEP - filter response when not expecting");
    return;
  }
  p_bcb->con_flags &= ~flag;
  /* The other set may still wait: its retries go on. */
  if (!(p_bcb->con_flags & (BNEP_FLAGS_FILTER_RESP_PEND | BNEP_FLAGS_MULTI_RESP_PEND))) {
    btu_stop_timer(&p_bcb->filter_tle);
    p_bcb->filter_re_transmits = 0;
  }
  UINT16 code = (UINT16)(p_data[0] << 8 | p_data[1]);
  tBNEP_RESULT result = code == BNEP_FILTER_CRL_OK ? BNEP_SUCCESS : BNEP_SET_FILTER_FAIL;
  if (multi) {
    if (bnep_cb.p_mfilter_ind_cb)
      bnep_cb.p_mfilter_ind_cb(p_bcb->handle, FALSE, result, 0, NULL);
  } else if (bnep_cb.p_filter_ind_cb) {
    bnep_cb.p_filter_ind_cb(p_bcb->handle, FALSE, result, 0, NULL);
  }
}

void bnepu_process_peer_filter_rsp(tBNEP_CONN *p_bcb, UINT8 *p_data) {
  BNEP_TRACE_DEBUG("BNEP received filter responce");
  bnepu_filter_rsp(p_bcb, p_data, BNEP_FLAGS_FILTER_RESP_PEND, FALSE);
}

void bnepu_process_multicast_filter_rsp(tBNEP_CONN *p_bcb, UINT8 *p_data) {
  BNEP_TRACE_DEBUG("BNEP received multicast filter responce");
  bnepu_filter_rsp(p_bcb, p_data, BNEP_FLAGS_MULTI_RESP_PEND, TRUE);
}

tBNEP_RESULT bnep_is_packet_allowed(tBNEP_CONN *p_bcb, UINT8 *p_dest_addr, UINT16 *p_protocol,
                                    BOOLEAN fw_ext_present, UINT8 *p_data, UINT16 *p_len) {
  UINT16 len = *p_len;
  int ext_len = 0;
  if (fw_ext_present) {
    ext_len = bnepu_ext_chain_len(p_data, len);
    if (ext_len < 0) {
      *p_len = 0;
      return BNEP_IGNORE_CMD;
    }
  }
  BOOLEAN refused = FALSE;
  if (p_bcb->rcvd_num_filters) {
    UINT16 proto = *p_protocol;
    // With 5 bytes of extension headers the tag's type field lies at p_data[7] and p_data[8]. A
    // frame too short to hold the tag is judged as protocol 0.
    if (proto == BNEP_802_1_P_PROTOCOL) {
      /* The type field inside the 802.1Q tag, behind the extension headers. */
      proto = ext_len + 4 <= len ? (UINT16)(p_data[ext_len + 2] << 8 | p_data[ext_len + 3]) : 0;
    }
    // The ranges name what the peer accepts, so one match is enough. With 0x0800 to 0x0806 as the
    // only range, 0x0806 passes and 0x86DD is refused.
    BOOLEAN inside = FALSE;
    for (UINT16 i = 0; i < p_bcb->rcvd_num_filters && !inside; i++)
      inside = p_bcb->rcvd_prot_filter_start[i] <= proto && proto <= p_bcb->rcvd_prot_filter_end[i];
    if (!inside) {
      BNEP_TRACE_WARNING("Ignoring protocol 0x%x in BNEP data write", proto);
      refused = TRUE;
    }
  }
  // The lowest bit of the first address byte marks group addresses, broadcast included; a unicast
  // destination skips this test. A count of 0xFFFF skips the search and so leaves inside FALSE,
  // which refuses every such frame.
  if (!refused && p_bcb->rcvd_mcast_filters && (p_dest_addr[0] & 0x01)) {
    BOOLEAN inside = FALSE;
    if (p_bcb->rcvd_mcast_filters != 0xFFFF)
      for (UINT16 i = 0; i < p_bcb->rcvd_mcast_filters && !inside; i++)
        inside = memcmp(p_bcb->rcvd_mcast_filter_start[i], p_dest_addr, BD_ADDR_LEN) <= 0 &&
                 memcmp(p_dest_addr, p_bcb->rcvd_mcast_filter_end[i], BD_ADDR_LEN) <= 0;
    if (!inside) {
      BNEP_TRACE_WARNING("Ignoring multicast address %x.%x.%x.%x.%x.%x in BNEP data write",
                         p_dest_addr[0], p_dest_addr[1], p_dest_addr[2], p_dest_addr[3],
                         p_dest_addr[4], p_dest_addr[5]);
      refused = TRUE;
    }
  }
  if (!refused)
    return BNEP_SUCCESS;
  /* What may still go: the extension headers, and an 802.1Q tag with its type cleared. */
  if (fw_ext_present && *p_protocol == BNEP_802_1_P_PROTOCOL && ext_len + 4 <= len) {
    // The caller's data is changed in place: with 5 extension bytes in a 105 byte frame, bytes 7
    // and 8 become 0 and *p_len becomes 9. *p_protocol keeps the tag's value in this case.
    p_data[ext_len + 2] = 0;
    p_data[ext_len + 3] = 0;
    *p_len = (UINT16)(ext_len + 4);
  } else {
    *p_len = (UINT16)ext_len;
    *p_protocol = 0;
  }
  return BNEP_IGNORE_CMD;
}

// Prints every block, idle ones with whatever their last use left. Of a UUID longer than 2 bytes
// only the uuid16 part of the union shows, and an mfilts value of 65535 means that all multicast
// is blocked.
void bnep_dump_status(void) {
  const UINT8 *a = bnep_cb.my_bda;
  BNEP_TRACE_DEBUG("BNEP my BD Addr %x.%x.%x.%x.%x.%x", a[0], a[1], a[2], a[3], a[4], a[5]);
  BNEP_TRACE_DEBUG("profile registered %d, trace %d, got_my_bd_addr %d", bnep_cb.profile_registered,
                   bnep_cb.trace_level, bnep_cb.got_my_bd_addr);
  for (int i = 0; i < BNEP_MAX_CONNECTIONS; i++) {
    tBNEP_CONN *p = &bnep_cb.bcb[i];
    BNEP_TRACE_DEBUG(
        "%d state %d, flags 0x%x, cid %d, pfilts %d, mfilts %d, src 0x%x, dst 0x%x, BD "
        "%x.%x.%x.%x.%x.%x",
        i, p->con_state, p->con_flags, p->l2cap_cid, p->rcvd_num_filters, p->rcvd_mcast_filters,
        p->src_uuid.uu.uuid16, p->dst_uuid.uu.uuid16, p->rem_bda[0], p->rem_bda[1], p->rem_bda[2],
        p->rem_bda[3], p->rem_bda[4], p->rem_bda[5]);
  }
}
