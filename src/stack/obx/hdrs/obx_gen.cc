/* Packet buffers and the header walk: sizing a buffer for a link, walking the headers of a
 * received packet within its length, and putting the opcode, length and fixed fields in front
 * of the headers when the engine sends. */
#include <string.h>

#include "stack/obx/obx_int.h"

/* First header by packet kind (event - 1). */
static const UINT8 obx_hdr_start_offset[OBX_MAX_PKT_KIND] = {
    OBX_CONNECT_HDR_START, /* OBX_CONNECT_REQ_EVT */
    OBX_STD_HDR_START,     /* OBX_SESSION_REQ_EVT */
    OBX_STD_HDR_START,     /* OBX_DISCONNECT_REQ_EVT */
    OBX_STD_HDR_START,     /* OBX_PUT_REQ_EVT */
    OBX_STD_HDR_START,     /* OBX_GET_REQ_EVT */
    OBX_SETPATH_HDR_START, /* OBX_SETPATH_REQ_EVT */
    OBX_STD_HDR_START,     /* OBX_ABORT_REQ_EVT */
    OBX_STD_HDR_START,     /* OBX_ACTION_REQ_EVT */
    OBX_CONNECT_HDR_START, /* OBX_CONNECT_RSP_EVT */
    OBX_STD_HDR_START,     /* OBX_SESSION_RSP_EVT */
    OBX_STD_HDR_START,     /* OBX_DISCONNECT_RSP_EVT */
    OBX_STD_HDR_START,     /* OBX_PUT_RSP_EVT */
    OBX_STD_HDR_START,     /* OBX_GET_RSP_EVT */
    OBX_STD_HDR_START,     /* OBX_SETPATH_RSP_EVT */
    OBX_STD_HDR_START,     /* OBX_ABORT_RSP_EVT */
};

// Maps a packet kind to the distance from its opcode to its first header. Kinds run from 1 while
// the table runs from 0, so OBX_CONNECT_RSP_EVT (9) reads entry 8. Event 0, which marks a packet
// being built, and events past the table get the standard start.
UINT8 obx_hdr_start(UINT16 event) {
  if (event == 0 || event > OBX_MAX_PKT_KIND)
    return OBX_STD_HDR_START;
  return obx_hdr_start_offset[event - 1];
}

// Returns an empty packet with OBX_HDR_OFFSET bytes free in front, or NULL when no pool has a
// buffer. pkt_size counts the BT_HDR, and the payload part of it is capped at the MTU of the
// handle.
BT_HDR *OBX_HdrInit(tOBX_HANDLE handle, UINT16 pkt_size) {
  UINT16 mtu = OBX_HandleToMtu(handle);
  UINT16 size = (UINT16)(pkt_size - BT_HDR_SIZE);
  if (size > mtu)
    size = mtu;
  UINT32 req_size = (UINT32)size + BT_HDR_SIZE + OBX_HDR_OFFSET;
  OBX_TRACE_DEBUG("OBX_HdrInit: checking req_size %d, pkt_size:%d, max:%d, offset:%d", pkt_size,
                  req_size, OBX_LRG_DATA_POOL_SIZE, OBX_HDR_OFFSET);
  BT_HDR *p_pkt;
  if (req_size > OBX_LRG_DATA_POOL_SIZE - 1) {
    p_pkt = (BT_HDR *)GKI_getpoolbuf(OBX_LARGE_POOL_ID);
    if (p_pkt == NULL) {
      OBX_TRACE_DEBUG("Out of Large buffers. Trying pkt_size:%d", OBX_CMD_POOL_SIZE);
      p_pkt = (BT_HDR *)GKI_getbuf(OBX_CMD_POOL_SIZE);
    }
  } else {
    p_pkt = (BT_HDR *)GKI_getbuf((UINT16)req_size);
  }
  if (p_pkt == NULL) {
    OBX_TRACE_ERROR("OBX_HdrInit: No buffers for size (%d)", req_size);
    return NULL;
  }
  UINT16 gki_size = GKI_get_buf_size(p_pkt);
  // The room is worked out from the buffer really obtained, which may be larger than asked for or,
  // after the fallback above, smaller. The MTU still caps it.
  UINT16 buf_size = (UINT16)(gki_size - BT_HDR_SIZE);
  if (buf_size > mtu)
    buf_size = mtu;
  p_pkt->event = 0;
  p_pkt->len = 0;
  p_pkt->offset = OBX_HDR_OFFSET;
  // layer_specific holds the bytes still free for headers. With buf_size 255 it starts at 255 - 31
  // - 2 = 222.
  p_pkt->layer_specific = (UINT16)(buf_size - OBX_HDR_OFFSET - 2);
  OBX_TRACE_DEBUG("OBX_HdrInit: req_size %d, pkt_size = %d, gki_size %d, buf_size %d", req_size,
                  pkt_size, gki_size, buf_size);
  OBX_TRACE_DEBUG("buf size: %d, ls:%d", buf_size, p_pkt->layer_specific);
  return p_pkt;
}

// Gives the whole encoded length, identifier included, without any bounds check, so ph must come
// from a walk that has already checked it. Byte headers take 1 + 1 bytes and integer headers 1 +
// 4; the others carry a big-endian length that counts their own 3 leading bytes, so 01 00 0B is 11
// bytes with 8 of content.
UINT16 obx_read_header_len(UINT8 *ph) {
  switch (ph[0] & OBX_HI_TYPE_MASK) {
    case OBX_HI_TYPE_BYTE:
      return 2;
    case OBX_HI_TYPE_INT:
      return 5;
    default:
      return (UINT16)((ph[1] << 8) | ph[2]);
  }
}

/* The encoded length of the header at p when it lies within `remain` bytes, else 0. */
static UINT16 obx_checked_header_len(UINT8 *p, INT32 remain) {
  UINT8 type = p[0] & OBX_HI_TYPE_MASK;
  UINT16 hlen;
  if (type == OBX_HI_TYPE_BYTE || type == OBX_HI_TYPE_INT) {
    hlen = type == OBX_HI_TYPE_BYTE ? 2 : 5;
  } else {
    // The two length bytes may be read only when they lie within the packet.
    if (remain < 3)
      return 0;
    hlen = (UINT16)((p[1] << 8) | p[2]);
    // A length below 3 cannot cover its own prefix, and a length of 0 would keep the walk on the
    // same header for ever.
    if (hlen < 3)
      return 0;
  }
  return (INT32)hlen > remain ? 0 : hlen;
}

// Places the walk on the first header of a received packet. The walk is emptied before the checks,
// so a caller may ignore a FALSE result and simply find no headers.
BOOLEAN obx_walk_init(BT_HDR *p_pkt, tOBX_WALK *p_walk) {
  p_walk->p = NULL;
  p_walk->remain = 0;
  if (p_pkt == NULL || p_pkt->event == 0 || p_pkt->event > OBX_MAX_PKT_KIND || p_pkt->len < 3)
    return FALSE;
  UINT8 *p = OBX_PKT_DATA(p_pkt);
  INT32 pkt_len = (p[1] << 8) | p[2];
  /* The length field is trusted only within the bytes the packet holds. */
  if (pkt_len > p_pkt->len)
    pkt_len = p_pkt->len;
  UINT8 start = obx_hdr_start(p_pkt->event);
  p_walk->p = p + start;
  // This is negative when the packet ends inside its fixed fields; obx_walk_next treats that as
  // the end.
  p_walk->remain = pkt_len - start;
  return TRUE;
}

// Returns the current header and steps past it. The pointer leads into the packet itself, so it
// lives no longer than the buffer.
UINT8 *obx_walk_next(tOBX_WALK *p_walk) {
  if (p_walk->remain <= 0)
    return NULL;
  UINT16 hlen = obx_checked_header_len(p_walk->p, p_walk->remain);
  if (hlen == 0) {
    // After a malformed header the position of the next one is unknown, so the walk is ended for
    // later calls too.
    p_walk->remain = 0;
    return NULL;
  }
  UINT8 *ph = p_walk->p;
  p_walk->p += hlen;
  p_walk->remain -= hlen;
  return ph;
}

// The walk is left just past the match, so calling again with the same id finds the next header of
// that kind.
UINT8 *obx_walk_find(tOBX_WALK *p_walk, UINT8 id) {
  UINT8 *ph;
  while ((ph = obx_walk_next(p_walk)) != NULL) {
    if (ph[0] == id)
      return ph;
  }
  return NULL;
}

UINT8 *OBX_CheckHdr(BT_HDR *p_pkt, UINT8 id) {
  tOBX_WALK walk;
  if (!obx_walk_init(p_pkt, &walk))
    return NULL;
  return obx_walk_find(&walk, id);
}

// Walks from the first header again and returns the first match at or after p_start, so header
// boundaries never depend on the caller's pointer. A p_start equal to a matching header returns
// that same header; to go on, pass an address beyond it.
UINT8 *OBX_CheckNext(BT_HDR *p_pkt, UINT8 *p_start, UINT8 id) {
  tOBX_WALK walk;
  if (!obx_walk_init(p_pkt, &walk))
    return NULL;
  OBX_TRACE_DEBUG("OBX_CheckNext: remain: %d len:%d", walk.remain, p_pkt->len);
  UINT8 *ph;
  while ((ph = obx_walk_find(&walk, id)) != NULL) {
    if (ph >= p_start)
      return ph;
  }
  return NULL;
}

UINT16 OBX_ReadHdrLen(BT_HDR *p_pkt, UINT8 id) {
  UINT8 *ph = OBX_CheckHdr(p_pkt, id);
  // 0xFFFF stands for a header that is absent or a packet that cannot be walked.
  return ph == NULL ? 0xFFFF : obx_read_header_len(ph);
}

// Body and End of Body headers count in both totals. p_num_body may be NULL.
UINT8 OBX_ReadNumHdrs(BT_HDR *p_pkt, UINT8 *p_num_body) {
  UINT8 num = 0, num_body = 0;
  tOBX_WALK walk;
  if (p_pkt != NULL && p_pkt->event == 0) {
    /* A packet being built: its headers from offset over len bytes. */
    walk.p = OBX_PKT_DATA(p_pkt);
    walk.remain = p_pkt->len;
  } else {
    // The result can be ignored: a NULL or unreadable packet leaves the walk empty and the count
    // at 0.
    obx_walk_init(p_pkt, &walk);
  }
  UINT8 *ph;
  while ((ph = obx_walk_next(&walk)) != NULL) {
    num++;
    if (ph[0] == OBX_HI_BODY || ph[0] == OBX_HI_BODY_END)
      num_body++;
  }
  if (p_num_body != NULL)
    *p_num_body = num_body;
  return num;
}

// Splits a header into its triplets without copying, so each p_array points into the packet.
// *p_num is the capacity of p_triplet on entry and the number filled on return; ph must already be
// length-checked.
void obx_read_triplets(UINT8 *ph, tOBX_TRIPLET *p_triplet, UINT8 *p_num) {
  UINT8 max = *p_num, count = 0;
  INT32 remain = obx_read_header_len(ph) - 3;
  UINT8 *p = ph + 3;
  while (remain >= 2 && count < max) {
    UINT8 tag = p[0], len = p[1];
    // A triplet that runs past the header ends the reading, and those before it are kept. With 6
    // bytes left, a len of 4 fits exactly and 5 does not.
    if (len + 2 > remain)
      break;
    p_triplet[count].tag = tag;
    p_triplet[count].len = len;
    p_triplet[count].p_array = p + 2;
    OBX_TRACE_DEBUG("OBX_ReadTriplet: count: %d, tag: %x, len: %d", count, tag, len);
    count++;
    p += len + 2;
    remain -= len + 2;
  }
  *p_num = count;
}

BT_HDR *obx_dup_pkt(BT_HDR *p_pkt) {
  // The bytes in front of the data are copied too, so the copy keeps the same offset and the same
  // space for prepending.
  UINT32 size = (UINT32)p_pkt->len + p_pkt->offset + BT_HDR_SIZE;
  BT_HDR *p_new = size > OBX_LRG_DATA_POOL_SIZE - 1 ? (BT_HDR *)GKI_getpoolbuf(OBX_LARGE_POOL_ID)
                                                    : (BT_HDR *)GKI_getbuf(OBX_CMD_POOL_SIZE);
  if (p_new == NULL)
    return NULL;
  // The buffer comes from one of two fixed choices, so its real size is checked before the copy.
  if (size > GKI_get_buf_size(p_new)) {
    GKI_freebuf(p_new);
    return NULL;
  }
  memcpy(p_new, p_pkt, size);
  return p_new;
}

// Works both ways: a non-zero code is written over the packet's first byte, while zero asks for
// that byte to be read back.
void obx_access_rsp_code(BT_HDR *p_pkt, UINT8 *p_rsp_code) {
  UINT8 *p = OBX_PKT_DATA(p_pkt);
  if (*p_rsp_code != 0)
    *p = *p_rsp_code;
  else
    *p_rsp_code = *p;
}

// Rewrites the length field after the opcode from p_pkt->len. The offset must already point at the
// opcode.
void obx_adjust_packet_len(BT_HDR *p_pkt) {
  UINT8 *p = OBX_PKT_DATA(p_pkt) + 1;
  UINT16_TO_BE_STREAM(p, p_pkt->len);
}

// Puts the opcode, length and fixed fields in front of the headers; without a packet, a small one
// is made to carry them alone. p_data must include two bytes for the length after the opcode,
// whose content does not matter because the length is filled in last. Prepending 3 bytes to a
// fresh packet moves the offset from 31 to 28 and makes len 3.
BT_HDR *obx_sr_prepend_msg(BT_HDR *p_pkt, UINT8 *p_data, UINT16 data_len) {
  if (p_pkt == NULL) {
    p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, OBX_MIN_MTU);
    if (p_pkt == NULL)
      return NULL;
  }
  if (data_len > p_pkt->offset) {
    OBX_TRACE_ERROR("obx prepend: %d bytes do not fit in front (%d)", data_len, p_pkt->offset);
    return p_pkt;
  }
  p_pkt->offset -= data_len;
  p_pkt->len += data_len;
  p_pkt->layer_specific -= data_len;
  UINT8 *p = OBX_PKT_DATA(p_pkt);
  memcpy(p, p_data, data_len);
  obx_adjust_packet_len(p_pkt);
  return p_pkt;
}

BT_HDR *obx_cl_prepend_msg(tOBX_CL_CB *p_cb, BT_HDR *p_pkt, UINT8 *p_data, UINT16 data_len) {
  return obx_sr_prepend_msg(p_pkt, p_data, data_len);
}

/* The headers an echoed Connect never gives up while the answer can hold them: those that name
 * the session or the connection, or set the session's mode. */
static BOOLEAN obx_echo_binds(UINT8 id) {
  return id == OBX_HI_TARGET || id == OBX_HI_CONN_ID || id == OBX_HI_SESSION_SN ||
         id == OBX_HI_SESSION_PARAM || id == OBX_HI_SRM || id == OBX_HI_SRM_PARAM;
}

/* The client's own authentication never goes back. */
static BOOLEAN obx_echo_drops(UINT8 id) {
  return id == OBX_HI_CHALLENGE || id == OBX_HI_AUTH_RSP;
}

// Counts the fixed fields plus the binding headers, the least an echo needs to keep its session
// and connection.
UINT32 obx_echo_base(BT_HDR *p_pkt) {
  UINT32 base = obx_hdr_start(p_pkt->event);
  tOBX_WALK walk;
  obx_walk_init(p_pkt, &walk);
  UINT8 *ph;
  while ((ph = obx_walk_next(&walk)) != NULL) {
    if (obx_echo_binds(ph[0]))
      base += obx_read_header_len(ph);
  }
  return base;
}

// Shrinks an echoed packet in place so that it leaves `keep` bytes of the MTU for what the caller
// adds. Returns FALSE when the binding headers could not all be guaranteed a place.
BOOLEAN obx_trim_echo(BT_HDR *p_pkt, UINT16 mtu, UINT16 keep) {
  UINT8 start = obx_hdr_start(p_pkt->event);
  if (p_pkt->len < start)
    return TRUE;
  /* The binding headers are counted first; the others share what they and `keep` leave.
   * When even the binding ones do not fit, every header is kept only while it fits. */
  UINT32 base = obx_echo_base(p_pkt);
  BOOLEAN binds_kept = base + keep <= mtu;
  // With mtu 255, keep 20 and base 60 the other headers share 175 bytes. The fallback stops at 0
  // rather than wrapping below it.
  UINT32 room = binds_kept ? mtu - keep - base : (mtu > keep + start ? mtu - keep - start : 0);
  UINT8 *p_dst = OBX_PKT_DATA(p_pkt);
  UINT32 nlen = start, used = 0;
  tOBX_WALK walk;
  obx_walk_init(p_pkt, &walk);
  UINT8 *ph;
  while ((ph = obx_walk_next(&walk)) != NULL) {
    UINT16 hsize = obx_read_header_len(ph);
    if (obx_echo_drops(ph[0]))
      continue;
    if (!(binds_kept && obx_echo_binds(ph[0]))) {
      // A header too big is skipped but later, smaller ones may still go in: with room 175, sizes
      // 100, 90 and 50 keep the first and the third.
      if (used + hsize > room)
        continue;
      used += hsize;
    }
    // Source and target may overlap, hence memmove. The target never passes the header just read,
    // so the headers still to be walked stay intact.
    memmove(p_dst + nlen, ph, hsize);
    nlen += hsize;
  }
  // Bytes given up by dropped headers become free room, limited to what the buffer holds behind
  // the kept ones.
  UINT32 after = (UINT32)p_pkt->layer_specific + p_pkt->len - nlen;
  UINT32 buf_room = GKI_get_buf_size(p_pkt) - BT_HDR_SIZE - p_pkt->offset - nlen;
  p_pkt->layer_specific = (UINT16)(after < buf_room ? after : buf_room);
  p_pkt->len = (UINT16)nlen;
  obx_adjust_packet_len(p_pkt);
  return binds_kept;
}
