/* Audio routing's burst call-outs: this platform plays no burst audio of its own, so nothing
 * is filled and controller burst data is dropped. */
#include "bta/rt/bta_rt_api.h"
#include "gki/gki.h"

BOOLEAN bta_rt_co_tx_burst_data(UINT8 *, UINT16) {
  return FALSE;
}

void bta_rt_co_rx_burst_data(BT_HDR *p_buf) {
  GKI_freebuf(p_buf);
}
