/* The control channel (IPC channels 3 and 38): the socket "./bt-daemon-socket" under the path
 * prefix, up to five clients, each client's byte stream cut into framed messages. */
#ifndef UIPC_SV_CONTROL_H
#define UIPC_SV_CONTROL_H

#include "server/sys/zivo_status.h"
#include "server/sys/zivo_strm_dec.h"
#include "udrv/uipc.h"
#include "udrv/uipc_sv_socket.h"

#include <atomic>

#define UIPC_SV_CONTROL_SOCKET_NAME "./bt-daemon-socket"

/* A client request as handed to the control server's callback: hdr.event 3, hdr.len = payload
 * length, hdr.layer_specific = client slot. The buffer holds len payload bytes (up to 2046,
 * more than the declared array). */
typedef struct {
  BT_HDR hdr;
  tZIVO_MSG_ID message_id;
  UINT16 conn_gen; /* the slot's connection count when the request arrived */
  UINT8 data[1000];
} tZIVO_SV_CONTROL_CLIENT_MSG;

#define ZIVO_SV_CONTROL_CLIENT_MSG_HDR_SIZE (offsetof(tZIVO_SV_CONTROL_CLIENT_MSG, data))

typedef struct {
  std::atomic<tUIPC_RCV_CBACK *> p_cback;
  tZIVO_RX_STREAM rx_ctrl_stream[UIPC_SV_SOCKET_MAX_CLIENT];
  tUIPC_SV_SOCKET_SERVER_DESC socket_desc;
} tUIPC_SV_CTRL_CB;

void uipc_sv_control_init(void);
/* Called before an open (the close forgets it) by the task that serves the channel, when that
 * task reads the clients itself: it waits on uipc_sv_control_poll_fds with GKI_wait_fds and then
 * calls uipc_sv_control_serve, which hands it connections, requests and departures through the
 * channel's callback, in order, on that task. Otherwise the socket's thread reads them. */
void uipc_sv_control_set_task_reads(BOOLEAN task_reads);
/* The poll entries to wait on (0 when the task does not read the clients, or the channel is
 * closed), and the service of what they report. */
int uipc_sv_control_poll_fds(struct pollfd *p_fds, int max);
void uipc_sv_control_serve(const struct pollfd *p_fds, int nfds);
BOOLEAN uipc_sv_control_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback);
void uipc_sv_control_close(tUIPC_CH_ID channel_id);
/* The slot's connection count, kept by the socket server: it changes when a client takes the
 * slot and when it leaves; 0 for a bad slot. Read by any thread. */
UINT16 uipc_sv_control_conn_gen(UINT16 client_num);
/* Writes a head and a body as one block to the slot, only while it still serves the
 * connection of that count, checked under the slot's lock for the whole write: FALSE, with
 * nothing written, otherwise. */
BOOLEAN uipc_sv_control_send_conn(UINT16 client_num, UINT16 conn_gen, const UINT8 *p_head,
                                  UINT16 head_len, const UINT8 *p_buf, UINT16 msglen);
/* The same for a block the client may miss: written only when the socket has room for it at
 * once; FALSE, with nothing written, when it has none. */
BOOLEAN uipc_sv_control_send_conn_if_room(UINT16 client_num, UINT16 conn_gen, const UINT8 *p_head,
                                          UINT16 head_len, const UINT8 *p_buf, UINT16 msglen);
BOOLEAN uipc_sv_control_send(tUIPC_CH_ID channel_id, UINT16 client_num, UINT8 *p_buf,
                             UINT16 msglen);

#endif /* UIPC_SV_CONTROL_H */
