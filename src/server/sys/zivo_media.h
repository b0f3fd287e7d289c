/* The media task (task 3 "SBC"): it reads the PCM or coded audio the client feeds into the
 * ring "rb_av", encodes PCM into SBC frames and queues media buffers for the audio source; on
 * the sink side it decodes received SBC packets (or passes coded payloads on) into the FIFO
 * "./bt-avk-fifo". Other tasks reach it only through the requests below, which post command
 * buffers to its mailbox 0, and through the queue functions. */
#ifndef ZIVO_MEDIA_H
#define ZIVO_MEDIA_H

#include "include/bt_types.h"
#include "server/av/zivo_sv_av.h"
#include "stack/a2dp/a2d_api.h"

/* Commands (BT_HDR.event of the buffers posted to mailbox 0 of the media task). */
#define ZIVO_MEDIA_START_AA_TX 1
#define ZIVO_MEDIA_STOP_AA_TX 2
#define ZIVO_MEDIA_AA_RX_RDY 3
#define ZIVO_MEDIA_UIPC_RX_RDY 4
#define ZIVO_MEDIA_SBC_ENC_INIT 5
#define ZIVO_MEDIA_SBC_ENC_UPDATE 6
#define ZIVO_MEDIA_SBC_DEC_INIT 7
#define ZIVO_MEDIA_VIDEO_DEC_INIT 8
#define ZIVO_MEDIA_FLUSH_AA_TX 9
#define ZIVO_MEDIA_FLUSH_AA_RX 10
#define ZIVO_MEDIA_AUDIO_FEEDING_INIT 11
#define ZIVO_MEDIA_AUDIO_RECEIVING_INIT 12
#define ZIVO_MEDIA_BAV_ENC_INIT 13
#define ZIVO_MEDIA_BAV_FEEDING_INIT 14
#define ZIVO_MEDIA_BAV_START 15
#define ZIVO_MEDIA_BAV_STOP 16
#define ZIVO_MEDIA_BAV_TX_READY 17

/* Transcoding codes. */
#define ZIVO_MEDIA_TRSCD_PCM_2_SBC 1
#define ZIVO_MEDIA_TRSCD_SBC_2_PCM 2
#define ZIVO_MEDIA_TRSCD_SBC 3
#define ZIVO_MEDIA_TRSCD_M12 4
#define ZIVO_MEDIA_TRSCD_M24 5
#define ZIVO_MEDIA_TRSCD_APTX 6
#define ZIVO_MEDIA_TRSCD_SEC 7

/* Feeding modes: paced by the task's timer, or by the ring's notifications. */
#define ZIVO_MEDIA_FEEDING_TIMER 0
#define ZIVO_MEDIA_FEEDING_CLIENT 1

/* The largest packet the task builds. */
#define ZIVO_MEDIA_MAX_MTU 4063

/* The format handed to the sink client (16 bytes). */
typedef union {
  tZIVO_AV_MEDIA_FEED_CFG_PCM pcm;
  tA2D_SBC_CIE sbc;
  tA2D_M12_CIE mp3;
  tA2D_M24_CIE aac;
} tZIVO_AVK_MEDIA_RECEIVE_CFG;

typedef struct {
  UINT8 format;
  tZIVO_AVK_MEDIA_RECEIVE_CFG cfg;
} tZIVO_AVK_MEDIA_RECEIVING;
static_assert(sizeof(tZIVO_AVK_MEDIA_RECEIVING) == 16, "client record layout");

/* Command records: the header, then the fields. */
typedef struct {
  BT_HDR hdr;
  UINT16 SamplingFreq; /* 0 16 kHz, 1 32 kHz, 2 44.1 kHz, 3 48 kHz */
  UINT8 ChannelMode;   /* 0 mono, 1 dual, 2 stereo, 3 joint stereo */
  UINT8 NumOfSubBands;
  UINT8 NumOfBlocks;
  UINT8 AllocationMethod; /* 0 loudness, 1 SNR */
  UINT16 MtuSize;
} tZIVO_MEDIA_INIT_AUDIO;

typedef struct {
  BT_HDR hdr;
  UINT16 MinMtuSize;
  UINT8 MaxBitPool;
  UINT8 MinBitPool;
  UINT8 BusyLevel;
  tZIVO_AV_CP_ID cp_id;
} tZIVO_MEDIA_UPDATE_AUDIO;

typedef struct {
  BT_HDR hdr;
  UINT8 feeding_mode;
  tZIVO_AV_MEDIA_FEEDINGS feeding;
  UINT32 latency; /* ms */
} tZIVO_MEDIA_INIT_AUDIO_FEEDING;

typedef struct {
  BT_HDR hdr;
  UINT8 RxTranscoding;
  tZIVO_AVK_MEDIA_RECEIVING media_receiving;
} tZIVO_MEDIA_INIT_AUDIO_RECEIVING;

/* Requests: TRUE when the command was posted, FALSE without a buffer. */
BOOLEAN zivo_media_task_start_aa_req(void);
BOOLEAN zivo_media_task_stop_aa_req(void);
BOOLEAN zivo_media_task_aa_rx_ready_req(void);
BOOLEAN zivo_media_task_aa_rx_flush_req(void);
BOOLEAN zivo_media_task_aa_tx_flush_req(void);
BOOLEAN zivo_media_task_video_dec_init_req(void);
BOOLEAN zivo_media_task_enc_init_req(tZIVO_MEDIA_INIT_AUDIO *p_msg);
BOOLEAN zivo_media_task_enc_update_req(tZIVO_MEDIA_UPDATE_AUDIO *p_msg);
BOOLEAN zivo_media_task_sbc_dec_init_req(tZIVO_MEDIA_INIT_AUDIO *p_msg);
BOOLEAN zivo_media_task_audio_feeding_init_req(tZIVO_MEDIA_INIT_AUDIO_FEEDING *p_msg);
BOOLEAN zivo_media_task_audio_receiving_init_req(tZIVO_MEDIA_INIT_AUDIO_RECEIVING *p_msg);
BOOLEAN zivo_media_task_send_cmd_evt(UINT16 evt);

/* The next encoded media buffer of the transmit queue (the caller takes it), or NULL. */
BT_HDR *zivo_media_aa_readbuf(void);
/* Buffers on the transmit queue. */
UINT16 zivo_txq_size(void);
/* The encoder's current bit pool. */
UINT8 zivo_media_task_aa_get_sbc_bitpool(void);
/* A received media packet for the sink side (the task takes it). */
void zivo_media_aa_writebuf(BT_HDR *p_buf, UINT32 timestamp, UINT16 seq_num);
/* A received SBC packet to send again while the sink relays audio (the task takes it). */
void zivo_media_aa_enqueue_sbc_buf(BT_HDR *p_buf);
/* Received packets are dropped while set. */
void zivo_media_task_aa_rx_drop_buffer(BOOLEAN drop);
/* The decoder is reset, the receiving format set, the receive queue flushed: each is done by
 * the task itself, after the packet it may be decoding. */
void zivo_media_task_sbc_dec_init(void);
void zivo_media_task_audio_receiving_init(tZIVO_MEDIA_INIT_AUDIO_RECEIVING *p_msg);
void zivo_media_task_aa_rx_flush(void);
/* Resets the control block as the task does at start, and opens the sink FIFO. */
void zivo_media_task_init(void);
/* Video is not decoded: nothing is taken. */
BOOLEAN zivo_media_av_writebuf(UINT8 *p_media, UINT32 media_len, UINT32 timestamp, UINT16 seq_num);
/* Traces the fields of an SBC codec information element. */
void dump_codec_info(UINT8 *p_codec);
/* The ring's reader callback (channel 5, client-paced feeding). */
void zivo_media_task_uipc_cback(BT_HDR *p_msg);

#endif /* ZIVO_MEDIA_H */
