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

void uipc_sv_dg_init(void) {}

BOOLEAN uipc_sv_dg_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  return FALSE;
}

void uipc_sv_dg_close(tUIPC_CH_ID channel_id) {}

BOOLEAN uipc_sv_dg_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg) {
  p_msg->layer_specific = 1;
  return FALSE;
}

UINT32 uipc_sv_dg_read(tUIPC_CH_ID channel_id, UINT8 *p_buf, UINT16 buflen) {
  return 0;
}

BOOLEAN uipc_sv_dg_ioctl(tUIPC_CH_ID channel_id, UINT32 request, void *param) {
  return FALSE;
}

void uipc_sv_hl_init(void) {}

BOOLEAN uipc_sv_hl_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  return FALSE;
}

void uipc_sv_hl_close(tUIPC_CH_ID channel_id) {}

BOOLEAN uipc_sv_hl_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg) {
  p_msg->layer_specific = 1;
  return FALSE;
}

UINT32 uipc_sv_hl_read(tUIPC_CH_ID channel_id, UINT8 *p_buf, UINT16 buflen) {
  return 0;
}

BOOLEAN uipc_sv_hl_ioctl(tUIPC_CH_ID channel_id, UINT32 request, void *param) {
  return FALSE;
}

void uipc_sv_pan_init(void) {}

BOOLEAN uipc_sv_pan_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  return FALSE;
}

void uipc_sv_pan_close(tUIPC_CH_ID channel_id) {}

BOOLEAN uipc_sv_pan_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg) {
  p_msg->layer_specific = 1;
  return FALSE;
}

UINT32 uipc_sv_pan_read(tUIPC_CH_ID channel_id, UINT8 *p_buf, UINT16 buflen) {
  return 0;
}

BOOLEAN uipc_sv_pan_ioctl(tUIPC_CH_ID channel_id, UINT32 request, void *param) {
  return FALSE;
}

void uipc_sv_nsa_init(void) {}

BOOLEAN uipc_sv_nsa_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  return FALSE;
}

void uipc_sv_nsa_close(tUIPC_CH_ID channel_id) {}

BOOLEAN uipc_sv_nsa_send(tUIPC_CH_ID channel_id, UINT16 client_num, UINT8 *p_buf, UINT16 msglen) {
  return FALSE;
}

