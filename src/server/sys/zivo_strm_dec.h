/* The stream decoder that cuts a client's byte stream into framed messages:
 * UINT16 length (id + payload), UINT16 message id, payload; little-endian. */
#ifndef ZIVO_STRM_DEC_H
#define ZIVO_STRM_DEC_H

#include "include/data_types.h"

/* Largest frame length accepted from a client (id and payload). */
#define ZIVO_RX_STREAM_MAX 2048

typedef enum : UINT8 {
  RX_STREAM_WAIT_4_LEN_L = 0,
  RX_STREAM_WAIT_4_LEN_H = 1,
  RX_STREAM_WAIT_4_MSG_ID_L = 2,
  RX_STREAM_WAIT_4_MSG_ID_H = 3,
  RX_STREAM_WAIT_4_DATA = 4
} tRX_STREAM_STATE;

typedef struct {
  UINT8 data[ZIVO_RX_STREAM_MAX];
  int received_data;
  int decoded_length;
  int decoded_msg_id;
  tRX_STREAM_STATE state;
  int flush_data;
  /* Set by zivo_strm_dec_in_place with each message: where its payload lies. */
  const UINT8 *p_payload;
} tZIVO_RX_STREAM;

int zivo_strm_dec_init(tZIVO_RX_STREAM *p);
/* Returns 1 when a message is complete (decoded_msg_id, decoded_length bytes in data), with
 * *p_buffer / *p_length describing what is left; 0 when every byte was consumed. */
int zivo_strm_dec(tZIVO_RX_STREAM *p, UINT8 **p_buffer, int *p_length);
/* The same, but a message that lies whole in the bytes given is not copied: p_payload points
 * at its payload there, valid as long as those bytes are; otherwise it points at data. */
int zivo_strm_dec_in_place(tZIVO_RX_STREAM *p, UINT8 **p_buffer, int *p_length);

#endif /* ZIVO_STRM_DEC_H */
