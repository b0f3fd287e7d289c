/* Control channel: turns the control socket server's raw events into whole client messages
 * for the control server's callback. Runs on the control socket's server thread, or on the
 * task that serves the channel when that task reads the clients itself. */
#include "udrv/uipc_sv_control.h"

#include "gki/gki.h"
#include "include/bt_trace.h"

#include <string.h>

static tUIPC_SV_CTRL_CB uipc_sv_ctrl_cb;
/* Whether the next open leaves the reading of the clients to the task that serves the
 * channel. */
static BOOLEAN uipc_sv_ctrl_task_reads;

/* Delivers every message complete in the received bytes of one client slot. */
static void uipc_sv_control_rx_bytes(int slot, const UINT8 *p_data, int length) {
  if (slot < 0 || slot >= UIPC_SV_SOCKET_MAX_CLIENT)
    return;
  tZIVO_RX_STREAM *p_strm = &uipc_sv_ctrl_cb.rx_ctrl_stream[slot];
  UINT8 *p_in = (UINT8 *)p_data;

  while (length > 0) {
    /* A message that came whole in these bytes is copied once, from them to its buffer. */
    if (zivo_strm_dec_in_place(p_strm, &p_in, &length) != 1)
      break;
    UINT16 payload_len = (UINT16)p_strm->decoded_length;
    tZIVO_SV_CONTROL_CLIENT_MSG *p_out = (tZIVO_SV_CONTROL_CLIENT_MSG *)GKI_getbuf(
        (UINT16)(ZIVO_SV_CONTROL_CLIENT_MSG_HDR_SIZE + payload_len));
    if (p_out == NULL) {
      APPL_TRACE_ERROR("uipc_sv_control_rx_data: GKI_getbuf failed");
    } else {
      p_out->hdr.event = UIPC_EVT_RX_DATA;
      p_out->hdr.len = payload_len;
      p_out->hdr.offset = 0;
      p_out->hdr.layer_specific = (UINT16)slot;
      p_out->message_id = (tZIVO_MSG_ID)p_strm->decoded_msg_id;
      p_out->conn_gen = uipc_sv_socket_event_conn_gen(slot);
      memcpy(p_out->data, p_strm->p_payload, payload_len);
      tUIPC_RCV_CBACK *p_cback = uipc_sv_ctrl_cb.p_cback;
      if (p_cback != NULL)
        p_cback(&p_out->hdr);
      else
        GKI_freebuf(p_out);
    }
    /* Requests carry keys (link keys, mesh keys): the decoder's copy does not stay. A message
     * taken where it lay left no copy there; the bytes read are wiped by whoever read them. */
    if (p_strm->p_payload == p_strm->data)
      explicit_bzero(p_strm->data, payload_len);
    zivo_strm_dec_init(p_strm);
  }
}

static void uipc_sv_control_cback(BT_HDR *p_msg) {
  switch (p_msg->event) {
    case UIPC_EVT_OPEN:
    case UIPC_EVT_CLOSE: {
      /* The socket server has already given the slot its new connection count. */
      if (p_msg->layer_specific < UIPC_SV_SOCKET_MAX_CLIENT)
        zivo_strm_dec_init(&uipc_sv_ctrl_cb.rx_ctrl_stream[p_msg->layer_specific]);
      else
        APPL_TRACE_ERROR("uipc_sv_control_cback bad client number received from UIPC:%d",
                         p_msg->layer_specific);
      tUIPC_RCV_CBACK *p_cback = uipc_sv_ctrl_cb.p_cback;
      if (p_cback != NULL)
        p_cback(p_msg);
      else
        GKI_freebuf(p_msg);
      return;
    }
    case UIPC_EVT_RX_DATA:
      /* The slot comes from the socket server; a bad one is never used as an index. */
      if (p_msg->layer_specific < UIPC_SV_SOCKET_MAX_CLIENT)
        uipc_sv_control_rx_bytes(p_msg->layer_specific, (UINT8 *)(p_msg + 1) + p_msg->offset,
                                 p_msg->len);
      else
        APPL_TRACE_ERROR("uipc_sv_control_cback bad client number received from UIPC:%d",
                         p_msg->layer_specific);
      /* The bytes read are wiped with the request they carried. */
      explicit_bzero((UINT8 *)(p_msg + 1) + p_msg->offset, p_msg->len);
      GKI_freebuf(p_msg);
      return;
    default:
      APPL_TRACE_ERROR("uipc_sv_control_cback bad event received from UIPC:%d", p_msg->event);
      GKI_freebuf(p_msg);
      return;
  }
}

void uipc_sv_control_init(void) {
  uipc_sv_ctrl_cb.p_cback = NULL;
  uipc_sv_ctrl_cb.socket_desc = UIPC_SV_SOCKET_SERVER_MAX;
}

BOOLEAN uipc_sv_control_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  if (p_cback == NULL) {
    APPL_TRACE_ERROR("uipc_sv_control_open fail p_cback NULL");
    return FALSE;
  }
  if (uipc_sv_ctrl_cb.socket_desc < UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_control_open already opened");
    return FALSE;
  }
  for (auto &s : uipc_sv_ctrl_cb.rx_ctrl_stream)
    zivo_strm_dec_init(&s);
  uipc_sv_ctrl_cb.p_cback = p_cback;
  uipc_sv_ctrl_cb.socket_desc = uipc_sv_socket_start_server(
      UIPC_SV_CONTROL_SOCKET_NAME, uipc_sv_control_cback, UIPC_SV_SOCKET_MAX_CLIENT,
      uipc_sv_ctrl_task_reads ? UIPC_SV_SOCKET_MODE_RX_USER : 0);
  if (uipc_sv_ctrl_cb.socket_desc >= UIPC_SV_SOCKET_SERVER_MAX) {
    APPL_TRACE_ERROR("uipc_sv_control_open fails to start control server");
    uipc_sv_ctrl_cb.p_cback = NULL;
    return FALSE;
  }
  return TRUE;
}

void uipc_sv_control_close(tUIPC_CH_ID channel_id) {
  uipc_sv_socket_stop_server(uipc_sv_ctrl_cb.socket_desc, UIPC_SV_CONTROL_SOCKET_NAME);
  uipc_sv_ctrl_cb.p_cback = NULL;
  uipc_sv_ctrl_cb.socket_desc = UIPC_SV_SOCKET_SERVER_MAX;
  uipc_sv_ctrl_task_reads = FALSE;
}

void uipc_sv_control_set_task_reads(BOOLEAN task_reads) {
  uipc_sv_ctrl_task_reads = task_reads;
}

int uipc_sv_control_poll_fds(struct pollfd *p_fds, int max) {
  if (uipc_sv_ctrl_cb.socket_desc >= UIPC_SV_SOCKET_SERVER_MAX)
    return 0;
  return uipc_sv_socket_user_fds(uipc_sv_ctrl_cb.socket_desc, p_fds, max);
}

void uipc_sv_control_serve(const struct pollfd *p_fds, int nfds) {
  if (uipc_sv_ctrl_cb.socket_desc >= UIPC_SV_SOCKET_SERVER_MAX)
    return;
  uipc_sv_socket_user_serve(uipc_sv_ctrl_cb.socket_desc, p_fds, nfds, uipc_sv_control_rx_bytes);
}

UINT16 uipc_sv_control_conn_gen(UINT16 client_num) {
  return uipc_sv_socket_conn_gen(uipc_sv_ctrl_cb.socket_desc, client_num);
}

BOOLEAN uipc_sv_control_send_conn(UINT16 client_num, UINT16 conn_gen, const UINT8 *p_head,
                                  UINT16 head_len, const UINT8 *p_buf, UINT16 msglen) {
  return uipc_sv_socket_send_conn(uipc_sv_ctrl_cb.socket_desc, client_num, conn_gen, p_head,
                                  head_len, p_buf, msglen);
}

BOOLEAN uipc_sv_control_send_conn_if_room(UINT16 client_num, UINT16 conn_gen, const UINT8 *p_head,
                                          UINT16 head_len, const UINT8 *p_buf, UINT16 msglen) {
  return uipc_sv_socket_send_conn_if_room(uipc_sv_ctrl_cb.socket_desc, client_num, conn_gen,
                                          p_head, head_len, p_buf, msglen);
}

BOOLEAN uipc_sv_control_send(tUIPC_CH_ID channel_id, UINT16 client_num, UINT8 *p_buf,
                             UINT16 msglen) {
  return uipc_sv_socket_send(uipc_sv_ctrl_cb.socket_desc, client_num, p_buf, msglen);
}
