/* Entry points of the channel modules that the channel layer dispatches to: FIFOs and rings
 * with their per-profile channels, the profile socket channels and the lite driver file. */
#ifndef UIPC_INT_H
#define UIPC_INT_H

#include "udrv/uipc.h"

/* Transport modules. */
BOOLEAN uipc_fifo_init(const char *p_data);
/* Clears each descriptor without releasing what it holds, so a call with a ring open would leave
   its segment and semaphores behind. Only the pointer p_data is kept, and uipc_rb_open passes it
   to ftok at each open ("./" when NULL), so the string must stay valid. */
BOOLEAN uipc_rb_init(const char *p_data);

/* Lite driver file (channel 1). */
void uipc_sv_lite_init(void);
BOOLEAN uipc_sv_lite_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback);
void uipc_sv_lite_close(tUIPC_CH_ID channel_id);
BOOLEAN uipc_sv_lite_send(tUIPC_CH_ID channel_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msg_len);
BOOLEAN uipc_sv_lite_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg);
/* Test builds only: the directory that holds "<device>/lite" in place of the driver's. */
void uipc_sv_lite_set_driver_dir(const char *p_dir);

/* HID FIFO (channel 4). */
void uipc_sv_hh_init(void);
BOOLEAN uipc_sv_hh_open(void);
void uipc_sv_hh_close(void);
BOOLEAN uipc_sv_hh_send(UINT8 *p_buf, UINT16 msglen);

/* Source-audio ring (channels 5, 6). */
BOOLEAN uipc_sv_av_init(void);
BOOLEAN uipc_sv_av_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback);
/* Closing a ring can hold up the calling task: uipc_rb_close waits up to 100 ms for a client that
   has the ring's lock, then removes the ring without it. */
void uipc_sv_av_close(void);
BOOLEAN uipc_sv_av_ioctl(UINT32 request, void *param);
/* Go by the returned count, not by len: asked for 512 bytes with 100 waiting, uipc_rb_read copies
   100 and returns 100. */
UINT32 uipc_sv_av_read(UINT8 *p_buf, UINT32 len);

/* Sink-audio FIFO (channels 7, 8). */
void uipc_avk_init(const char *p_data);
/* Takes no channel id because channels 7 and 8 share the one block uipc_avk_cb, with a single
   opened flag and descriptor. */
BOOLEAN uipc_avk_open(void);
void uipc_avk_close(void);
BOOLEAN uipc_avk_send(UINT8 *p_buf, UINT16 msglen);
BOOLEAN uipc_avk_send_buf(BT_HDR *p_msg);

/* SCO rings (channel 9). */
void uipc_sv_sco_init(void);
/* SCO and source audio draw on the same pool of three ring descriptors (UIPC_RB_MAX); uipc_rb_open
   returns -1 once all are taken. */
BOOLEAN uipc_sv_sco_open(tUIPC_RCV_CBACK *p_cback);
void uipc_sv_sco_close(void);
BOOLEAN uipc_sv_sco_ioctl(UINT32 request, void *param);
UINT32 uipc_sv_sco_read(UINT8 *p_buf, UINT32 len);
/* A ring in non-blocking mode keeps one byte unused and drops what does not fit: 1100 bytes
   written to an empty ring of 1024 store 1023. */
BOOLEAN uipc_sv_sco_send(UINT8 *p_buf, UINT16 msglen);

/* Profile socket channels: data gateway 11-30, health 31-34, PAN 48-54. */
void uipc_sv_dg_init(void);
BOOLEAN uipc_sv_dg_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback);
void uipc_sv_dg_close(tUIPC_CH_ID channel_id);
BOOLEAN uipc_sv_dg_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg);
/* The default for p_conn belongs to this declaration alone; C++ rejects a definition that repeats
   it. */
UINT32 uipc_sv_dg_read(tUIPC_CH_ID channel_id, UINT8 *p_buf, UINT16 buflen, UINT16 *p_conn = NULL);
BOOLEAN uipc_sv_dg_ioctl(tUIPC_CH_ID channel_id, UINT32 request, void *param);

void uipc_sv_hl_init(void);
BOOLEAN uipc_sv_hl_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback);
void uipc_sv_hl_close(tUIPC_CH_ID channel_id);
BOOLEAN uipc_sv_hl_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg);
UINT32 uipc_sv_hl_read(tUIPC_CH_ID channel_id, UINT8 *p_buf, UINT16 buflen, UINT16 *p_conn = NULL);
BOOLEAN uipc_sv_hl_ioctl(tUIPC_CH_ID channel_id, UINT32 request, void *param);

void uipc_sv_pan_init(void);
BOOLEAN uipc_sv_pan_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback);
void uipc_sv_pan_close(tUIPC_CH_ID channel_id);
BOOLEAN uipc_sv_pan_send_buf(tUIPC_CH_ID channel_id, BT_HDR *p_msg);
UINT32 uipc_sv_pan_read(tUIPC_CH_ID channel_id, UINT8 *p_buf, UINT16 buflen, UINT16 *p_conn = NULL);
BOOLEAN uipc_sv_pan_ioctl(tUIPC_CH_ID channel_id, UINT32 request, void *param);

/* NFC relay socket (channel 35). */
void uipc_sv_nsa_init(void);
BOOLEAN uipc_sv_nsa_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback);
void uipc_sv_nsa_close(tUIPC_CH_ID channel_id);
BOOLEAN uipc_sv_nsa_send(tUIPC_CH_ID channel_id, UINT16 client_num, UINT8 *p_buf, UINT16 msglen);

/* Phonebook client FIFOs (39, 40) and server FIFO (41). */
void uipc_pbc_init(const char *p_data);
BOOLEAN uipc_pbc_open(tUIPC_CH_ID ch_id);
void uipc_pbc_close(tUIPC_CH_ID ch_id);
BOOLEAN uipc_pbc_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen);
BOOLEAN uipc_pbc_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg);

void uipc_pbs_init(const char *p_data);
BOOLEAN uipc_pbs_open(tUIPC_RCV_CBACK *p_cback);
void uipc_pbs_close(void);
UINT32 uipc_pbs_read(UINT8 *p_buf, UINT32 len);
BOOLEAN uipc_pbs_send(UINT8 *p_buf, UINT16 msglen);
BOOLEAN uipc_pbs_send_buf(BT_HDR *p_msg);

/* Message access FIFOs: to the client (42, 43) and from the client (44, 45). */
void uipc_mce_rx_init(const char *p_data);
/* The rx is seen from the client: the daemon sends on these channels, so there is no read and no
   callback. */
BOOLEAN uipc_mce_rx_open(tUIPC_CH_ID ch_id);
void uipc_mce_rx_close(tUIPC_CH_ID ch_id);
BOOLEAN uipc_mce_rx_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen);
BOOLEAN uipc_mce_rx_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg);

void uipc_mce_tx_init(const char *p_data);
/* The opposite direction, in which the client writes, hence the callback here and the read below. */
BOOLEAN uipc_mce_tx_open(tUIPC_CH_ID ch_id, tUIPC_RCV_CBACK *p_cback);
void uipc_mce_tx_close(tUIPC_CH_ID ch_id);
UINT32 uipc_mce_tx_read(tUIPC_CH_ID ch_id, UINT8 *p_buf, UINT32 len);
BOOLEAN uipc_mce_tx_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen);
BOOLEAN uipc_mce_tx_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg);

/* SIM access FIFOs (46). */
void uipc_sac_init(const char *p_data);
/* One channel needs two FIFOs, since each carries data one way. In tUIPC_SAC_CB the daemon reads
   desc_tx and the client reads desc_rx, so the names are the reverse of the daemon's view. */
BOOLEAN uipc_sac_open(void);
void uipc_sac_close(void);
UINT32 uipc_sac_read(UINT8 *p_buf, UINT32 len);
BOOLEAN uipc_sac_send(UINT8 *p_buf, UINT16 msglen);
BOOLEAN uipc_sac_send_buf(BT_HDR *p_msg);

/* Mesh FIFOs (55, 56). */
void uipc_mesh_init(const char *p_data);
BOOLEAN uipc_mesh_open(tUIPC_CH_ID ch_id);
void uipc_mesh_close(tUIPC_CH_ID ch_id);
BOOLEAN uipc_mesh_send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen);
BOOLEAN uipc_mesh_send_buf(tUIPC_CH_ID ch_id, BT_HDR *p_msg);

#endif /* UIPC_INT_H */
