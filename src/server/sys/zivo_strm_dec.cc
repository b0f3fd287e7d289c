/* Per-client stream decoder of the control protocol. Bytes may arrive split anywhere; the
 * decoder keeps its state between calls and hands out one message at a time. */
#include "server/sys/zivo_strm_dec.h"

#include "include/bt_trace.h"

#include <string.h>

int zivo_strm_dec_init(tZIVO_RX_STREAM *p) {
  if (p == NULL)
    return -1;
  /* The payload area is not cleared: only the bytes a message brought are ever read. */
  p->received_data = 0;
  p->decoded_length = 0;
  p->decoded_msg_id = 0;
  p->state = RX_STREAM_WAIT_4_LEN_L;
  p->flush_data = 0;
  p->p_payload = p->data;
  return 0;
}

int zivo_strm_dec(tZIVO_RX_STREAM *p, UINT8 **p_buffer, int *p_length) {
  UINT8 *p_in = *p_buffer;
  int avail = *p_length;
  int result = 0;

  while (avail > 0 && result == 0) {
    switch (p->state) {
      case RX_STREAM_WAIT_4_LEN_L:
        p->decoded_length = *p_in++;
        avail--;
        p->state = RX_STREAM_WAIT_4_LEN_H;
        break;

      case RX_STREAM_WAIT_4_LEN_H:
        p->decoded_length += *p_in++ * 256;
        avail--;
        p->received_data = 0;
        p->state = RX_STREAM_WAIT_4_MSG_ID_L;
        if (p->decoded_length < 2) {
          APPL_TRACE_ERROR("zivo_strm_dec ERROR bad len:%d", p->decoded_length);
          p->state = RX_STREAM_WAIT_4_LEN_L;
        } else if (p->decoded_length > ZIVO_RX_STREAM_MAX) {
          APPL_TRACE_ERROR("zivo_strm_dec ERROR bad len:%d", p->decoded_length);
          p->flush_data = 1;
        }
        break;

      case RX_STREAM_WAIT_4_MSG_ID_L:
        p->decoded_msg_id = *p_in++;
        avail--;
        p->state = RX_STREAM_WAIT_4_MSG_ID_H;
        break;

      case RX_STREAM_WAIT_4_MSG_ID_H:
        p->decoded_msg_id += *p_in++ * 256;
        avail--;
        p->state = RX_STREAM_WAIT_4_DATA;
        if (p->decoded_length == 2) {
          p->decoded_length = 0;
          if (p->flush_data == 0) {
            result = 1;
          } else {
            zivo_strm_dec_init(p);
          }
        } else {
          p->decoded_length -= 2;
        }
        break;

      case RX_STREAM_WAIT_4_DATA: {
        int want = p->decoded_length - p->received_data;
        int take = avail < want ? avail : want;
        /* Only a message within the limit is stored: its payload fits in data. */
        if (p->flush_data == 0)
          memcpy(&p->data[p->received_data], p_in, (size_t)take);
        p_in += take;
        avail -= take;
        p->received_data += take;
        if (p->received_data == p->decoded_length) {
          if (p->flush_data == 0) {
            result = 1;
          } else {
            zivo_strm_dec_init(p);
          }
        }
        break;
      }

      default:
        APPL_TRACE_ERROR("zivo_strm_dec bad state:%d", (int)p->state);
        *p_buffer = p_in;
        *p_length = avail;
        return 0;
    }
  }
  *p_buffer = p_in;
  *p_length = avail;
  return result;
}

int zivo_strm_dec_in_place(tZIVO_RX_STREAM *p, UINT8 **p_buffer, int *p_length) {
  const UINT8 *p_in = *p_buffer;
  const int avail = *p_length;
  if (p->state == RX_STREAM_WAIT_4_LEN_L && avail >= 4) {
    const int len = p_in[0] | (p_in[1] << 8);
    /* A length out of range takes the byte-wise path, which reports and skips it. */
    if (len >= 2 && len <= ZIVO_RX_STREAM_MAX && avail >= len + 2) {
      p->decoded_length = len - 2;
      p->decoded_msg_id = p_in[2] | (p_in[3] << 8);
      p->received_data = len - 2;
      p->p_payload = p_in + 4;
      *p_buffer += len + 2;
      *p_length -= len + 2;
      return 1;
    }
  }
  p->p_payload = p->data;
  return zivo_strm_dec(p, p_buffer, p_length);
}
