/* Pool-buffer utilities of the PAN data path: headers and trailers in front of and behind the
 * data (moved or copied into a larger buffer only when needed), splitting and merging, and the
 * decoder that cuts {evt, len} records out of a queue of byte-stream buffers.
 * min_offset: the offset wanted in front of the data; max_len: the room wanted for data. */
#ifndef ZIVO_PAN_UTIL_H
#define ZIVO_PAN_UTIL_H

#include "gki/gki.h"
#include "include/bt_types.h"

/* Record header on the data sockets: evt, len (little-endian). */
#define ZIVO_PAN_UIPC_HDR_SIZE 4

BT_HDR *zivo_pan_util_dup(BT_HDR *p_buf, UINT16 min_offset, UINT16 max_len);
BT_HDR *zivo_pan_util_realloc(BT_HDR **pp_buf, UINT16 min_offset, UINT16 max_len);
BOOLEAN zivo_pan_util_get_header(BT_HDR *p_buf, UINT8 *p_header, UINT16 len);
BT_HDR *zivo_pan_util_add_header(BT_HDR **pp_buf, const UINT8 *p_header, UINT16 len,
                                 UINT16 min_offset, UINT16 max_len);
BOOLEAN zivo_pan_util_get_trailer(BT_HDR *p_buf, UINT8 *p_trailer, UINT16 len);
BT_HDR *zivo_pan_util_add_trailer(BT_HDR **pp_buf, const UINT8 *p_trailer, UINT16 len,
                                  UINT16 min_offset, UINT16 max_len);
BOOLEAN zivo_pan_util_move_data(BT_HDR **pp_buf1, BT_HDR *p_buf2, UINT16 len, UINT16 min_offset,
                                UINT16 max_len);
BT_HDR *zivo_pan_util_split_buffer(BT_HDR **pp_buf, UINT16 len, UINT16 min_offset,
                                   UINT16 max_len);
BT_HDR *zivo_pan_util_merge_buffer(BT_HDR **pp_buf, BT_HDR **pp_buf2, UINT16 min_offset,
                                   UINT16 max_len);
/* The next complete record of the queue (event = evt, data = its len bytes after the header),
 * or NULL: incomplete, or out of buffers (the stream is left as it was), or a record longer
 * than max_len (*p_too_long set; the stream cannot be resynchronised). */
BT_HDR *zivo_pan_util_uipc_get_msg(BUFFER_Q *p_q, UINT16 max_len, BOOLEAN *p_too_long);

#endif /* ZIVO_PAN_UTIL_H */
