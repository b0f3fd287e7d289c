/* Audio ring-buffer channels: the source-audio feed "rb_av" (channel 5, also 6) and the SCO
 * voice pair "sco-tx-rb" / "sco-rx-rb" (channel 9). A reader thread waits until a watermark of
 * bytes is in the ring the daemon reads and tells the registered callback how many are there;
 * the callback's owner then reads them. */
#ifndef UIPC_AUDIO_H
#define UIPC_AUDIO_H

#include "udrv/uipc_int.h"
#include "udrv/uipc_rb.h"
#include "udrv/uipc_thread.h"

#include <atomic>

#define UIPC_AV_RB_NAME "rb_av"
#define UIPC_AV_RB_SIZE 20001
#define UIPC_AV_RX_WM_DEFAULT 1000
#define UIPC_SCO_TX_RB_NAME "sco-tx-rb"
#define UIPC_SCO_RX_RB_NAME "sco-rx-rb"
#define UIPC_SCO_RB_SIZE 2401
#define UIPC_SCO_RX_WM_DEFAULT 240

/* Fields shared with the reader thread are atomics. */
typedef struct {
  std::atomic<tUIPC_RB_DESC> desc; /* -1 while closed */
  std::atomic<tUIPC_RCV_CBACK *> p_cback;
  tTHREAD thread;
  std::atomic<UINT32> rx_wm;
  BOOLEAN reader_running; /* under the module lock */
  /* The reader's life: a close or a withdrawal of the callback returns once it has left. */
  tUIPC_THREAD_LIFE life;
} tUIPC_SV_AV_CB;

typedef struct {
  std::atomic<tUIPC_RB_DESC> sco_tx_desc; /* the ring the daemon reads */
  std::atomic<tUIPC_RB_DESC> sco_rx_desc; /* the ring the daemon writes */
  std::atomic<tUIPC_RCV_CBACK *> p_cback;
  tTHREAD thread;
  std::atomic<UINT32> rx_wm;
  /* The reader's life: a close or a new registration returns once the last reader has left. */
  tUIPC_THREAD_LIFE life;
} tUIPC_SV_SCO_CB;

extern tUIPC_SV_AV_CB uipc_sv_av_cb;
extern tUIPC_SV_SCO_CB uipc_sv_sco_cb;

/* uipc_sv_av_* and uipc_sv_sco_* are declared with the other channel modules. */

#endif /* UIPC_AUDIO_H */
