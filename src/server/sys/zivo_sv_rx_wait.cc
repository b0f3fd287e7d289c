/* See zivo_sv_rx_wait.h. */
#include "server/sys/zivo_sv_rx_wait.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_owner.h"

/* The buffer size each channel waits for; 0 while it waits for none. */
static UINT16 zivo_sv_rx_wait_size[1u << (8 * sizeof(tUIPC_CH_ID))];

/* Arms the notice of every channel whose buffer is free now; TRUE when none waits any more. */
static BOOLEAN zivo_sv_rx_wait_try(void *) {
  BOOLEAN waiting = FALSE;
  for (unsigned ch = 0; ch < sizeof(zivo_sv_rx_wait_size) / sizeof(zivo_sv_rx_wait_size[0]); ch++) {
    UINT16 size = zivo_sv_rx_wait_size[ch];
    if (size == 0)
      continue;
    void *p_buf = GKI_getbuf(size);
    if (p_buf == NULL) {
      waiting = TRUE;
      continue;
    }
    GKI_freebuf(p_buf);
    zivo_sv_rx_wait_size[ch] = 0;
    UIPC_Ioctl((tUIPC_CH_ID)ch, UIPC_REQ_RX_READY, NULL);
  }
  return !waiting;
}

void zivo_sv_rx_wait_buf(tUIPC_CH_ID ch, UINT16 size) {
  APPL_TRACE_WARNING("zivo_sv_rx_wait_buf: ChId:%d waits for a buffer of %d bytes", ch, size);
  zivo_sv_rx_wait_size[ch] = size != 0 ? size : 1;
  /* Tried now (a buffer may have returned since the read), and kept while none is free. */
  zivo_sv_post_or_keep(zivo_sv_rx_wait_try, NULL);
}

BOOLEAN zivo_sv_rx_waiting(tUIPC_CH_ID ch) {
  return zivo_sv_rx_wait_size[ch] != 0;
}

void zivo_sv_rx_wait_drop(tUIPC_CH_ID ch) {
  zivo_sv_rx_wait_size[ch] = 0;
}
