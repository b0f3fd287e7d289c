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

void uipc_sv_hh_init(void) {}

BOOLEAN uipc_sv_hh_open(void) {
  return FALSE;
}

void uipc_sv_hh_close(void) {}

BOOLEAN uipc_sv_hh_send(UINT8 *p_buf, UINT16 msglen) {
  return FALSE;
}

void uipc_avk_init(const char *p_data) {}

BOOLEAN uipc_avk_open(void) {
  return FALSE;
}

void uipc_avk_close(void) {}

BOOLEAN uipc_avk_send(UINT8 *p_buf, UINT16 msglen) {
  return FALSE;
}

BOOLEAN uipc_avk_send_buf(BT_HDR *p_msg) {
  p_msg->layer_specific = 1;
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

void uipc_pbc_init(const char *p_data) {}

BOOLEAN uipc_pbc_open(tUIPC_CH_ID ch_id) {
  return FALSE;
}

void uipc_pbc_close(tUIPC_CH_ID ch_id) {}

BOOLEAN uipc_pbc_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  return FALSE;
}

BOOLEAN uipc_pbc_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  p_msg->layer_specific = 1;
  return FALSE;
}

void uipc_pbs_init(const char *p_data) {}

BOOLEAN uipc_pbs_open(tUIPC_RCV_CBACK *p_cback) {
  return FALSE;
}

void uipc_pbs_close(void) {}

UINT32 uipc_pbs_read(UINT8 *p_buf, UINT32 len) {
  return 0;
}

BOOLEAN uipc_pbs_send(UINT8 *p_buf, UINT16 msglen) {
  return FALSE;
}

BOOLEAN uipc_pbs_send_buf(BT_HDR *p_msg) {
  p_msg->layer_specific = 1;
  return FALSE;
}

void uipc_mce_rx_init(const char *p_data) {}

BOOLEAN uipc_mce_rx_open(tUIPC_CH_ID ch_id) {
  return FALSE;
}

void uipc_mce_rx_close(tUIPC_CH_ID ch_id) {}

BOOLEAN uipc_mce_rx_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  return FALSE;
}

BOOLEAN uipc_mce_rx_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  p_msg->layer_specific = 1;
  return FALSE;
}

void uipc_mce_tx_init(const char *p_data) {}

BOOLEAN uipc_mce_tx_open(tUIPC_CH_ID ch_id, tUIPC_RCV_CBACK *p_cback) {
  return FALSE;
}

void uipc_mce_tx_close(tUIPC_CH_ID ch_id) {}

UINT32 uipc_mce_tx_read(tUIPC_CH_ID ch_id, UINT8 *p_buf, UINT32 len) {
  return 0;
}

BOOLEAN uipc_mce_tx_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  return FALSE;
}

BOOLEAN uipc_mce_tx_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  p_msg->layer_specific = 1;
  return FALSE;
}

void uipc_sac_init(const char *p_data) {}

BOOLEAN uipc_sac_open(void) {
  return FALSE;
}

void uipc_sac_close(void) {}

UINT32 uipc_sac_read(UINT8 *p_buf, UINT32 len) {
  return 0;
}

BOOLEAN uipc_sac_send(UINT8 *p_buf, UINT16 msglen) {
  return FALSE;
}

BOOLEAN uipc_sac_send_buf(BT_HDR *p_msg) {
  p_msg->layer_specific = 1;
  return FALSE;
}

void uipc_mesh_init(const char *p_data) {}

BOOLEAN uipc_mesh_open(tUIPC_CH_ID ch_id) {
  return FALSE;
}

void uipc_mesh_close(tUIPC_CH_ID ch_id) {}

BOOLEAN uipc_mesh_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  return FALSE;
}

BOOLEAN uipc_mesh_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  p_msg->layer_specific = 1;
  return FALSE;
}

