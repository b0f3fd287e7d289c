/* Stand-ins for the FIFO, ring-buffer, profile-channel and lite-channel modules until the
 * real modules land: every channel of theirs stays closed. */
#include "udrv/uipc_int.h"

#include "gki/gki.h"

void uipc_sv_lite_init(void) {}

BOOLEAN uipc_sv_lite_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  return FALSE;
}

void uipc_sv_lite_close(tUIPC_CH_ID channel_id) {}

BOOLEAN uipc_sv_lite_send(tUIPC_CH_ID channel_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msg_len) {
  return FALSE;
}

BOOLEAN uipc_sv_lite_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
  return FALSE;
}
