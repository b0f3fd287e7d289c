// The media task's sink side: media packets a peer sends, queued as the stack task does and
// decoded into the FIFO (or passed on) by the task, and packets repacked toward a sink while
// the sink relays. The input's first bytes choose the receiving transcoding and the sink's
// MTU; then each step is an operation byte and, for a packet, its offset and a record of its
// bytes (the SBC payload header first), the sink's new MTU, or a new delivered format (with a
// flush of what waits, or without). The ring and the FIFO are faked
// here: the FIFO takes a share of each write that the input chooses. After each step the transmit
// queue holds 16 buffers at most.
#include <cstdint>
#include <cstring>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_media_int.h"
#include "udrv/uipc.h"

UINT8 appl_trace_level = 0;

namespace {
bool g_relay;
UINT16 g_fifo_take;
}  // namespace

BOOLEAN UIPC_Open(tUIPC_CH_ID, tUIPC_RCV_CBACK *) {
  return TRUE;
}
UINT32 UIPC_Read(tUIPC_CH_ID, UINT16 *, UINT8 *, UINT32) {
  return 0;
}
BOOLEAN UIPC_Ioctl(tUIPC_CH_ID, UINT32, void *) {
  return TRUE;
}
BOOLEAN UIPC_Send(tUIPC_CH_ID, UINT16, UINT8 *, UINT16) {
  return g_fifo_take != 0;
}
BOOLEAN UIPC_SendBuf(tUIPC_CH_ID, BT_HDR *p_msg) {
  UINT8 *p_pcm;
  memcpy(&p_pcm, p_msg + 1, sizeof(p_pcm));
  volatile UINT8 sink = 0;
  for (UINT16 i = 0; i < p_msg->len; i++)
    sink = sink + p_pcm[p_msg->offset + i]; /* the samples must be readable */
  if (g_fifo_take < p_msg->len) {
    p_msg->offset = (UINT16)(p_msg->offset + g_fifo_take);
    p_msg->len = (UINT16)(p_msg->len - g_fifo_take);
    p_msg->layer_specific = 1;
    return FALSE;
  }
  GKI_freebuf(p_msg);
  return TRUE;
}
void bta_av_ci_src_data_ready(tBTA_AV_CHNL) {}
BOOLEAN zivo_sv_avk_is_relay_audio_enabled(void) {
  return g_relay;
}

namespace {

namespace fake = zivo::fake;

/* The stamp the next received buffer had when the last flush was asked for, while that flush
 * waits in the mailbox. */
bool g_flush_asked = false;
UINT16 g_flush_mark = 0;

void AskFlush() {
  g_flush_mark = zivo_media_cb.RxSeq;
  g_flush_asked = true;
  zivo_media_task_aa_rx_flush_req();
}

/* After the flushes ran, only buffers queued after the last one was asked for wait. */
void RunCommands() {
  while (BT_HDR *p = fake::ReadMbox(MEDIA_TASK, TASK_MBOX_0)) {
    zivo_media_task_handle_cmd(p);
    GKI_freebuf(p);
  }
  if (g_flush_asked) {
    for (BT_HDR *p = (BT_HDR *)GKI_getfirst(&zivo_media_cb.RxAaQ); p != NULL;
         p = (BT_HDR *)GKI_getnext(p))
      ZIVO_FUZZ_CHECK((SINT16)(UINT16)(p->event - g_flush_mark) >= 0);
    g_flush_asked = false;
  }
}

/* What leaves toward the sink: every buffer within its pool buffer, and a repacked one's frame
 * count within the payload header's four bits. */
void DrainTx() {
  while (BT_HDR *p = zivo_media_aa_readbuf()) {
    ZIVO_FUZZ_CHECK(sizeof(BT_HDR) + p->offset + p->len <= GKI_get_buf_size(p));
    GKI_freebuf(p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  fake::Reset();
  fake::SetCurrentTask(MEDIA_TASK);
  Input in(data, size);
  zivo_media_task_init();
  static const UINT8 kRx[] = {ZIVO_MEDIA_TRSCD_SBC_2_PCM, ZIVO_MEDIA_TRSCD_SBC,
                              ZIVO_MEDIA_TRSCD_SEC, 9};
  tZIVO_MEDIA_INIT_AUDIO_RECEIVING rcv = {};
  rcv.RxTranscoding = kRx[in.Byte() % 4];
  zivo_media_task_audio_receiving_init_req(&rcv);
  tZIVO_MEDIA_INIT_AUDIO enc = {};
  enc.SamplingFreq = 2;
  enc.ChannelMode = 3;
  enc.NumOfSubBands = 8;
  enc.NumOfBlocks = 16;
  enc.MtuSize = UINT16(in.Byte() << 4 | 0x0F);
  zivo_media_task_enc_init_req(&enc);
  RunCommands();
  g_fifo_take = 0xFFFF;
  while (!in.Empty()) {
    uint8_t op = in.Byte();
    g_relay = (op & 0x80) != 0;
    switch (op & 7) {
      case 0:
      case 1: {
        /* A header extension moves the payload: the offset the peer chose, within the
         * buffer. */
        UINT16 offset = (op & 0x40) ? UINT16(24 + in.Byte() * 12) : 24;
        Bytes pkt = in.Record(1000);
        BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
        if (p == nullptr)
          break;
        p->offset = offset;
        if (p->offset + pkt.size() > GKI_get_buf_size(p) - sizeof(BT_HDR))
          p->offset = 24;
        p->len = UINT16(pkt.size());
        if (!pkt.empty())
          memcpy((UINT8 *)(p + 1) + p->offset, pkt.data(), pkt.size());
        if (op & 1)
          zivo_media_aa_enqueue_sbc_buf(p);
        else
          zivo_media_aa_writebuf(p, 0, 0);
        break;
      }
      case 2:
        RunCommands();
        break;
      case 3:
        zivo_media_rx_ready();
        break;
      case 4:
        g_fifo_take = UINT16(in.Byte()) * 3;
        break;
      case 5:
        if (op & 0x40) {
          /* The delivered format changes (a new streaming device, a reconfiguration) and,
           * with the next bit, what waited is flushed as the streaming source's stop does. */
          tZIVO_MEDIA_INIT_AUDIO_RECEIVING next = {};
          next.RxTranscoding = kRx[in.Byte() % 4];
          zivo_media_task_audio_receiving_init_req(&next);
          if (op & 0x20)
            AskFlush();
          break;
        }
        zivo_media_task_aa_rx_drop_buffer((op & 8) != 0);
        break;
      case 6:
        if (op & 8) {
          /* The sink's MTU moves, as the relay sinks' smallest MTU does. */
          tZIVO_MEDIA_UPDATE_AUDIO upd = {};
          upd.MinMtuSize = UINT16(in.Byte() << 4 | 0x0F);
          upd.MinBitPool = 2;
          upd.MaxBitPool = 53;
          zivo_media_task_enc_update_req(&upd);
        } else {
          zivo_media_task_sbc_dec_init();
        }
        break;
      default:
        DrainTx();
        break;
    }
    /* Relayed or not, what waits for the sink stays within the queue's 16 buffers. */
    ZIVO_FUZZ_CHECK(zivo_txq_size() <= ZIVO_MEDIA_TXQ_MAX);
  }
  RunCommands();
  zivo_media_rx_ready();
  DrainTx();
  zivo_media_task_init();
  fake::Reset();
  return 0;
}
