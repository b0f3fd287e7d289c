/* The media task's control block and the steps its loop runs, for the task's own files and
 * for tests that drive the steps one at a time. */
#ifndef ZIVO_MEDIA_INT_H
#define ZIVO_MEDIA_INT_H

#include <atomic>

#include "embdrv/sbc/sbc_decoder.h"
#include "embdrv/sbc/sbc_encoder.h"
#include "server/sys/zivo_media.h"

/* Frame budget per tick for each SBC sampling rate, and kbit/s by busy level. */
#define ZIVO_MEDIA_NUM_BUSY_LEVELS 6
extern const UINT16 zivo_media_sbc_bitrates[ZIVO_MEDIA_NUM_BUSY_LEVELS];

/* Transmit queue depth and frames per SBC packet. */
#define ZIVO_MEDIA_TXQ_MAX 16
#define ZIVO_MEDIA_MAX_FRAMES_PER_PKT 15
/* Offsets of the media buffers: room for the media headers (and SBC's payload header). */
#define ZIVO_MEDIA_SBC_OFFSET 25
#define ZIVO_MEDIA_VENDOR_OFFSET 24
/* Received buffers at which the receive queue is flushed. */
#define ZIVO_MEDIA_RXQ_FLUSH 5
/* Frame budget of a notification in client-paced feeding. */
#define ZIVO_MEDIA_CLIENT_BUDGET 255
/* Up-sampled PCM waiting for the encoder. */
#define ZIVO_MEDIA_UPSAMPLE_BUF_SIZE 1024

typedef union {
  struct {
    UINT32 aa_frame_counter;
    INT32 aa_feed_counter;
    INT32 aa_feed_residue;
  } pcm;
  struct {
    UINT32 counter;
    UINT32 bytes_per_tick;
  } vendor;
} tZIVO_MEDIA_FEEDING_STATE;

typedef struct {
  BUFFER_Q TxAaQ;
  BOOLEAN is_tx_started;
  UINT16 TxAaMtuSize;
  UINT32 timestamp;
  UINT8 TxTranscoding;
  UINT8 feeding_mode;
  tZIVO_AV_MEDIA_FEEDINGS media_feeding;
  tZIVO_MEDIA_FEEDING_STATE media_feeding_state;
  SBC_ENC_PARAMS encoder;
  UINT8 busy_level;
  tZIVO_AV_CP_ID cp_id;
  UINT8 RxTranscoding;
  BUFFER_Q RxAaQ;
  SBC_DEC_PARAMS decoder;
  BOOLEAN RxDecoderInitDone;
  BT_HDR *p_rx_started; /* the head buffer the decoder has taken a part of (media task) */
  UINT16 RxSeq; /* the number the next received buffer is stamped with (in its event field) */
  std::atomic<BOOLEAN> bDropBuffer; /* set from other tasks */
  tZIVO_AVK_MEDIA_RECEIVING media_receiving;
  SINT32 scratch_mem[640];
  SINT32 static_mem[1480];
  UINT8 saved_byte;
  BOOLEAN saved_byte_flag;
} tZIVO_MEDIA_CB;

extern tZIVO_MEDIA_CB zivo_media_cb;

/* The receive flush command: the stamp of the first received buffer it keeps. */
typedef struct {
  BT_HDR hdr;
  UINT16 mark;
} tZIVO_MEDIA_RX_FLUSH;

/* One command of mailbox 0 (the caller frees it), one buffer of mailbox 1, one timer tick. */
void zivo_media_task_handle_cmd(BT_HDR *p_msg);
void zivo_media_task_handle_media(BT_HDR *p_msg);
void zivo_media_task_handle_timer(void);
/* The sink side's steps: decoder reset (command 7), receive flush (10), receive processing
 * (3). The flush drops the buffers stamped before `mark` (the stamp the next buffer had when
 * the flush was asked for): buffers queued since then are the stream that goes on. */
void zivo_media_rx_dec_init(void);
void zivo_media_rx_flush(UINT16 mark);
void zivo_media_rx_ready(void);
/* The partly filled relay buffer is dropped. */
void zivo_media_relay_reset(void);
/* Builds packets with a budget of n frames. */
void zivo_media_aa_prep_2_send(UINT8 nb_frame);

#endif /* ZIVO_MEDIA_INT_H */
