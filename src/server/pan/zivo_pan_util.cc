/* Pool-buffer utilities of the PAN data path. */
#include "server/pan/zivo_pan_util.h"

#include <string.h>

#include "include/bt_trace.h"

// Moves payload bytes around in GKI pool buffers, which are laid out as a BT_HDR, a gap of
// `offset` bytes and then `len` bytes of data. Headers and trailers are written in place while
// there is room; otherwise zivo_pan_util_realloc shifts the data or copies it into a larger
// buffer, so callers pass the address of their pointer and go on with its new value. Splitting and
// merging copy the shorter part. The record decoder is built on these and returns what it dequeued
// to the queue's head when it cannot finish.
static UINT32 zivo_pan_util_cap(BT_HDR *p_buf) {
  return (UINT32)GKI_get_buf_size(p_buf) - sizeof(BT_HDR);
}

static UINT8 *zivo_pan_util_data(BT_HDR *p_buf) {
  return (UINT8 *)(p_buf + 1) + p_buf->offset;
}

static UINT16 zivo_pan_util_max(UINT16 a, UINT16 b) {
  return a > b ? a : b;
}

/* A new buffer with `len` bytes of p_buf from `from` at min_offset, room for max_len. */
static BT_HDR *zivo_pan_util_copy(BT_HDR *p_buf, UINT16 from, UINT16 len, UINT16 min_offset,
                                  UINT16 max_len, const char *p_fail) {
  // Summed in 32 bits and checked before the cast to UINT16: an offset of 1000 with 65000 bytes
  // would otherwise wrap to a small request that the copy then overruns.
  UINT32 size = sizeof(BT_HDR) + (UINT32)min_offset + zivo_pan_util_max(len, max_len);
  BT_HDR *p_new = size <= GKI_MAX_BUF_SIZE ? (BT_HDR *)GKI_getbuf((UINT16)size) : NULL;
  if (p_new == NULL) {
    APPL_TRACE_ERROR("%s", p_fail);
    return NULL;
  }
  p_new->event = p_buf->event;
  p_new->layer_specific = p_buf->layer_specific;
  p_new->offset = min_offset;
  p_new->len = len;
  // `from` counts from the end of the BT_HDR, not from the data, so callers add p_buf->offset
  // themselves.
  memcpy(zivo_pan_util_data(p_new), (UINT8 *)(p_buf + 1) + from, len);
  return p_new;
}

BT_HDR *zivo_pan_util_dup(BT_HDR *p_buf, UINT16 min_offset, UINT16 max_len) {
  return zivo_pan_util_copy(p_buf, p_buf->offset, p_buf->len, min_offset, max_len,
                            "zivo_pan_util_dup: out of memory");
}

// On failure *pp_buf still points to the untouched old buffer; on success the old one may have
// been freed, so other pointers to it or into its data are stale.
BT_HDR *zivo_pan_util_realloc(BT_HDR **pp_buf, UINT16 min_offset, UINT16 max_len) {
  BT_HDR *p_buf = *pp_buf;
  UINT32 room = zivo_pan_util_max(p_buf->len, max_len);
  if (min_offset + room > zivo_pan_util_cap(p_buf)) {
    BT_HDR *p_new = zivo_pan_util_copy(p_buf, p_buf->offset, p_buf->len, min_offset, max_len,
                                       "zivo_pan_util_realloc: out of memory");
    if (p_new == NULL)
      return NULL;
    GKI_freebuf(p_buf);
    *pp_buf = p_new;
    return p_new;
  }
  // The buffer is big enough, but its data sits badly. With capacity 250, offset 100 and 200 bytes
  // wanted at min_offset 20, 300 is too many, so the data shifts down to 20. The ranges may
  // overlap, hence memmove.
  if (p_buf->offset < min_offset || p_buf->offset + room > zivo_pan_util_cap(p_buf)) {
    UINT8 *p_base = (UINT8 *)(p_buf + 1);
    memmove(p_base + min_offset, p_base + p_buf->offset, p_buf->len);
    p_buf->offset = min_offset;
  }
  return p_buf;
}

BOOLEAN zivo_pan_util_get_header(BT_HDR *p_buf, UINT8 *p_header, UINT16 len) {
  // At least one byte must remain after the header: taking 14 bytes from a buffer of 14 is
  // refused, and nothing changes.
  if (len >= p_buf->len)
    return FALSE;
  memcpy(p_header, zivo_pan_util_data(p_buf), len);
  p_buf->offset = (UINT16)(p_buf->offset + len);
  p_buf->len = (UINT16)(p_buf->len - len);
  return TRUE;
}

BT_HDR *zivo_pan_util_add_header(BT_HDR **pp_buf, const UINT8 *p_header, UINT16 len,
                                 UINT16 min_offset, UINT16 max_len) {
  BT_HDR *p_buf = *pp_buf;
  if ((UINT32)p_buf->len + len > 0xFFFF)
    return NULL;
  // The gap must take the header and still leave min_offset in front of it for the next layer, so
  // the data is first placed at len + min_offset and the header then grows backwards from there.
  if (p_buf->offset < (UINT32)len + min_offset) {
    p_buf = zivo_pan_util_realloc(pp_buf, (UINT16)(len + min_offset), max_len);
    if (p_buf == NULL)
      return NULL;
  }
  p_buf->offset = (UINT16)(p_buf->offset - len);
  p_buf->len = (UINT16)(p_buf->len + len);
  memcpy(zivo_pan_util_data(p_buf), p_header, len);
  return p_buf;
}

BOOLEAN zivo_pan_util_get_trailer(BT_HDR *p_buf, UINT8 *p_trailer, UINT16 len) {
  if (len >= p_buf->len)
    return FALSE;
  // Once shortened, len is also the distance from the data's start to the trailer, which the copy
  // below relies on.
  p_buf->len = (UINT16)(p_buf->len - len);
  memcpy(p_trailer, zivo_pan_util_data(p_buf) + p_buf->len, len);
  return TRUE;
}

BT_HDR *zivo_pan_util_add_trailer(BT_HDR **pp_buf, const UINT8 *p_trailer, UINT16 len,
                                  UINT16 min_offset, UINT16 max_len) {
  BT_HDR *p_buf = *pp_buf;
  UINT32 total = (UINT32)p_buf->len + len;
  if (total > 0xFFFF)
    return NULL;
  if (p_buf->offset + total > zivo_pan_util_cap(p_buf)) {
    // The larger of max_len and the new total is asked for, so the trailer fits even when the
    // caller passes 0 as max_len.
    p_buf = zivo_pan_util_realloc(pp_buf, min_offset, zivo_pan_util_max(max_len, (UINT16)total));
    if (p_buf == NULL)
      return NULL;
  }
  memcpy(zivo_pan_util_data(p_buf) + p_buf->len, p_trailer, len);
  p_buf->len = (UINT16)total;
  return p_buf;
}

BOOLEAN zivo_pan_util_move_data(BT_HDR **pp_buf1, BT_HDR *p_buf2, UINT16 len, UINT16 min_offset,
                                UINT16 max_len) {
  if (len > p_buf2->len)
    return FALSE;
  // Appending comes first because it can fail; p_buf2 gives up its front bytes only once they are
  // copied. It may end up empty and stays the caller's to free.
  if (zivo_pan_util_add_trailer(pp_buf1, zivo_pan_util_data(p_buf2), len, min_offset, max_len) ==
      NULL)
    return FALSE;
  p_buf2->offset = (UINT16)(p_buf2->offset + len);
  p_buf2->len = (UINT16)(p_buf2->len - len);
  return TRUE;
}

BT_HDR *zivo_pan_util_split_buffer(BT_HDR **pp_buf, UINT16 len, UINT16 min_offset,
                                   UINT16 max_len) {
  BT_HDR *p_buf = *pp_buf;
  // NULL means either that nothing lies beyond len or that no buffer was to be had; *pp_buf is
  // unchanged in both cases.
  if (len >= p_buf->len)
    return NULL;
  UINT16 rest = (UINT16)(p_buf->len - len);
  if (rest <= len) {
    /* The rest is the shorter part: it is copied out. */
    BT_HDR *p_rest =
        zivo_pan_util_copy(p_buf, (UINT16)(p_buf->offset + len), rest, min_offset, max_len,
                           "zivo_pan_util_split_buffer: out of memory");
    if (p_rest == NULL)
      return NULL;
    p_buf->len = len;
    return p_rest;
  }
  /* The first part is the shorter: it is copied, the buffer keeps the rest. */
  BT_HDR *p_first = zivo_pan_util_copy(p_buf, p_buf->offset, len, min_offset, max_len,
                                       "zivo_pan_util_split_buffer: out of memory");
  if (p_first == NULL)
    return NULL;
  // Of 100 bytes split at 30, the 30 are copied and the old buffer skips them. Either way *pp_buf
  // ends up as the first part and the return value is the rest.
  p_buf->offset = (UINT16)(p_buf->offset + len);
  p_buf->len = rest;
  *pp_buf = p_first;
  return p_buf;
}

BT_HDR *zivo_pan_util_merge_buffer(BT_HDR **pp_buf, BT_HDR **pp_buf2, UINT16 min_offset,
                                   UINT16 max_len) {
  BT_HDR *p1 = *pp_buf, *p2 = *pp_buf2;
  // The surviving buffer is the longer one, and with it its event and layer_specific. On failure
  // both buffers remain the caller's.
  if (p1->len >= p2->len) {
    if (zivo_pan_util_add_trailer(pp_buf, zivo_pan_util_data(p2), p2->len, min_offset,
                                  max_len) == NULL)
      return NULL;
    GKI_freebuf(p2);
  } else {
    if (zivo_pan_util_add_header(pp_buf2, zivo_pan_util_data(p1), p1->len, min_offset,
                                 max_len) == NULL)
      return NULL;
    GKI_freebuf(p1);
    *pp_buf = *pp_buf2;
  }
  *pp_buf2 = NULL;
  return *pp_buf;
}

/* Puts buffers back at the head of the queue, first given first. */
static void zivo_pan_util_put_back(BUFFER_Q *p_q, BT_HDR *p_first, BT_HDR *p_second) {
  // The second goes in first, so that p_first ends up ahead of it and the byte order is kept.
  if (p_second != NULL)
    GKI_enqueue_head(p_q, p_second);
  GKI_enqueue_head(p_q, p_first);
}

BT_HDR *zivo_pan_util_uipc_get_msg(BUFFER_Q *p_q, UINT16 max_len, BOOLEAN *p_too_long) {
  *p_too_long = FALSE;
  BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(p_q);
  if (p_buf == NULL)
    return NULL;
  // A record header may be spread over several buffers, so they are joined until its 4 bytes lie
  // together.
  while (p_buf->len < ZIVO_PAN_UIPC_HDR_SIZE) {
    BT_HDR *p_next = (BT_HDR *)GKI_dequeue(p_q);
    if (p_next == NULL || zivo_pan_util_merge_buffer(&p_buf, &p_next, 0, 0) == NULL) {
      zivo_pan_util_put_back(p_q, p_buf, p_next);
      return NULL;
    }
  }
  UINT8 *p = zivo_pan_util_data(p_buf);
  UINT16 evt = (UINT16)(p[0] | p[1] << 8);
  UINT16 len = (UINT16)(p[2] | p[3] << 8);
  if (len > max_len) {
    *p_too_long = TRUE;
    // The header stays in the queue, so another call would meet the same record again; the caller
    // has to act on *p_too_long.
    GKI_enqueue_head(p_q, p_buf);
    return NULL;
  }
  UINT16 need = (UINT16)(len + ZIVO_PAN_UIPC_HDR_SIZE);
  while (p_buf->len < need) {
    BT_HDR *p_next = (BT_HDR *)GKI_dequeue(p_q);
    if (p_next == NULL) {
      GKI_enqueue_head(p_q, p_buf);
      return NULL;
    }
    if ((UINT32)p_buf->len + p_next->len <= need) {
      if (zivo_pan_util_merge_buffer(&p_buf, &p_next, 0, 0) == NULL) {
        zivo_pan_util_put_back(p_q, p_buf, p_next);
        return NULL;
      }
      continue;
    }
    /* The next buffer holds more than is missing: just that much comes from its front. */
    UINT16 missing = (UINT16)(need - p_buf->len);
    // With 10 of 22 bytes present and 100 in the next buffer, 12 are moved and 88 go back to the
    // queue. Making room for the whole record first means the append needs no further buffer.
    if (zivo_pan_util_realloc(&p_buf, 0, need) == NULL ||
        !zivo_pan_util_move_data(&p_buf, p_next, missing, 0, need)) {
      zivo_pan_util_put_back(p_q, p_buf, p_next);
      return NULL;
    }
    GKI_enqueue_head(p_q, p_next);
  }
  if (p_buf->len > need) {
    BT_HDR *p_rest = zivo_pan_util_split_buffer(&p_buf, need, 0, 0);
    if (p_rest == NULL) {
      GKI_enqueue_head(p_q, p_buf);
      return NULL;
    }
    GKI_enqueue_head(p_q, p_rest);
  }
  // Set last, as a merge or split may have changed which buffer this is. The caller now owns it; a
  // record of length 0 gives an empty buffer, not NULL.
  p_buf->event = evt;
  p_buf->offset = (UINT16)(p_buf->offset + ZIVO_PAN_UIPC_HDR_SIZE);
  p_buf->len = len;
  return p_buf;
}
