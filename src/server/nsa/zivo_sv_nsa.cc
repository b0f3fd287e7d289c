/* The NFC relay module: control requests 1600 (add the HID interface) and 1601 (remove it) in
 * the server task, and the NCI socket in the socket server's thread. The port table is shared
 * by both and read and written under the process-wide lock. */
#include "server/nsa/zivo_sv_nsa.h"

#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_sv_control.h"
#include "server/sys/zivo_sv_modules.h"
#include "udrv/uipc.h"
#include "udrv/uipc_msg.h"

// Connects socket clients to HID devices through a small table of ports. A control request claims
// the port and registers the device with the HID host, then a socket client binds itself to that
// port with a connect request, and from then on its data messages go to the port's device.
// Incoming socket bytes pass through one stream decoder per client before they are handled as
// messages. The client number kept in a port is the socket client's, not that of the control
// client which added it. Data is accepted only after a successful connect, and a connect only on a
// port in use.
tZIVO_SV_NSA_CB zivo_sv_nsa_cb;

// Two bytes of length, then two bytes of message id, each low byte first.
#define ZIVO_NSA_NCI_HDR_LEN 4

// Puts a port back to free and unbound. Zero passes for a client number in the receive handler, so
// the none marker has to be written again after the clearing. It takes no lock itself: the request
// handlers call it with the lock held.
static void zivo_sv_nsa_con_free(tZIVO_NSA_PORT port) {
  tZIVO_SV_NSA_CON *p_con = &zivo_sv_nsa_cb.connection[port];
  memset(p_con, 0, sizeof(*p_con));
  p_con->client_num = ZIVO_CLIENT_NONE;
}

void zivo_sv_nsa_init(void) {
  memset(&zivo_sv_nsa_cb, 0, sizeof(zivo_sv_nsa_cb));
  zivo_sv_nsa_cb.client_num = ZIVO_CLIENT_NONE;
  for (int port = 0; port < ZIVO_NSA_PORT_NUM; port++)
    zivo_sv_nsa_con_free((tZIVO_NSA_PORT)port);
  // Each client number has a decoder of its own, so that partly received messages of two clients
  // never mix.
  for (int i = 0; i < ZIVO_NSA_RX_STREAM_NUM; i++)
    zivo_strm_dec_init(&zivo_sv_nsa_cb.rx_stream[i]);
}

void zivo_sv_nsa_client_disconnected(tZIVO_CLIENT_NB client_num) {
  APPL_TRACE_DEBUG("zivo_sv_nsa_client_disconnected: c=%d", client_num);
  if (client_num == zivo_sv_nsa_cb.client_num)
    APPL_TRACE_DEBUG("NSA client:%d disconnected", client_num);
}

// The status goes out low byte first, then the port and a zero byte: status 0x0102 is sent as 02
// 01. Refusals carry the bad port value in place of a port.
static void zivo_sv_nsa_add_if_rsp(tZIVO_CLIENT_NB client_num, tZIVO_STATUS status, UINT8 port) {
  UINT8 rsp[4] = {(UINT8)status, (UINT8)(status >> 8), port, 0};
  zivo_sv_send_control_data_to_client(
      client_num, (tZIVO_MSG_ID)(ZIVO_NSA_MSGID_ADD_IF_CMD | ZIVO_MSGID_REPLY), rsp, sizeof(rsp));
}

// The request holds the type in byte 0, the device address in bytes 1 to 6, the output report id
// in byte 7 and the input report id in byte 8. The steps run in order: claim the port, register
// the device, fill in the port, open the socket server. A failing step undoes the earlier ones
// before the refusal is sent.
static void zivo_sv_nsa_add_if_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p, UINT16 length) {
  // Checked before any byte is read; a longer request is accepted and its extra bytes are ignored.
  if (length < ZIVO_NSA_ADD_IF_LEN) {
    APPL_TRACE_ERROR("zivo_sv_nsa_add_if_hdlr bad length:%d", length);
    zivo_sv_nsa_add_if_rsp(client_num, ZIVO_BAD_PARAM, ZIVO_NSA_PORT_BAD);
    return;
  }
  tZIVO_NSA_TYPE type = p[0];
  if (type == ZIVO_NSA_TYPE_HCI) {
    APPL_TRACE_ERROR("zivo_sv_nsa_add_if_hdlr HCI Interface Not Yet Implemented");
    zivo_sv_nsa_add_if_rsp(client_num, ZIVO_NOT_IMPLEMENTED, ZIVO_NSA_PORT_BAD);
    return;
  }
  if (type != ZIVO_NSA_TYPE_HID) {
    APPL_TRACE_ERROR("zivo_sv_nsa_add_if_hdlr Bad Interface Type:%d", type);
    zivo_sv_nsa_add_if_rsp(client_num, ZIVO_BAD_PARAM, ZIVO_NSA_PORT_BAD);
    return;
  }
  BD_ADDR bd_addr;
  memcpy(bd_addr, p + 1, BD_ADDR_LEN);
  UINT8 out_report_id = p[7];
  UINT8 in_report_id = p[8];

  tZIVO_SV_NSA_CON *p_con = &zivo_sv_nsa_cb.connection[ZIVO_NSA_HID_PORT];
  // The test and the claim share one hold of the lock, which is released before the trace and the
  // reply.
  GKI_disable();
  if (p_con->in_use) {
    GKI_enable();
    APPL_TRACE_ERROR("zivo_sv_nsa_add_if_hdlr HID port already in use");
    zivo_sv_nsa_add_if_rsp(client_num, ZIVO_NSA_HID_PORT_IN_USE, ZIVO_NSA_PORT_BAD);
    return;
  }
  // Clears what an earlier use left behind. It has to come before the in-use mark, which it would
  // erase.
  zivo_sv_nsa_con_free(ZIVO_NSA_HID_PORT);
  p_con->in_use = TRUE;
  p_con->type = ZIVO_NSA_TYPE_HID;
  GKI_enable();

  // Mind the argument order: the input id comes first here, while the request carries the output
  // id first.
  if (zivo_sv_hh_nsa_register(bd_addr, in_report_id, out_report_id) != ZIVO_SUCCESS) {
    APPL_TRACE_ERROR("zivo_sv_nsa_add_if_hdlr unknown HID device");
    GKI_disable();
    zivo_sv_nsa_con_free(ZIVO_NSA_HID_PORT);
    GKI_enable();
    zivo_sv_nsa_add_if_rsp(client_num, ZIVO_BAD_PARAM, ZIVO_NSA_PORT_BAD);
    return;
  }
  /* The port is complete before the socket server can deliver a connect request for it. */
  GKI_disable();
  memcpy(p_con->bd_addr, bd_addr, BD_ADDR_LEN);
  p_con->out_report_id = out_report_id;
  p_con->in_report_id = in_report_id;
  GKI_enable();

  // The server is opened by the first add that gets this far and stays open when a port is
  // removed, so later adds skip this. After a failed open the flag is still false and the next add
  // tries again.
  if (!zivo_sv_nsa_cb.uipc_server_started) {
    if (!UIPC_Open(UIPC_CH_ID_NSA, zivo_sv_nsa_uipc_cback)) {
      APPL_TRACE_ERROR("zivo_sv_nsa_add_if_hdlr UIPC_Open failed");
      zivo_sv_hh_nsa_deregister(bd_addr);
      GKI_disable();
      zivo_sv_nsa_con_free(ZIVO_NSA_HID_PORT);
      GKI_enable();
      zivo_sv_nsa_add_if_rsp(client_num, ZIVO_SEND_FAIL, ZIVO_NSA_PORT_BAD);
      return;
    }
    zivo_sv_nsa_cb.uipc_server_started = TRUE;
  }
  // Sent last, so a client that connects on this reply finds the server open and the port filled
  // in.
  zivo_sv_nsa_add_if_rsp(client_num, ZIVO_SUCCESS, ZIVO_NSA_HID_PORT);
}

static void zivo_sv_nsa_remove_if_hdlr(tZIVO_CLIENT_NB client_num, UINT8 *p, UINT16 length) {
  tZIVO_STATUS status;
  // The length test comes first, so an empty request is refused without reading the port byte.
  if (length < ZIVO_NSA_REMOVE_IF_LEN || p[0] >= ZIVO_NSA_PORT_NUM) {
    APPL_TRACE_ERROR("zivo_sv_nsa_remove_if_hdlr bad port");
    status = ZIVO_NO_CLIENT;
  } else {
    tZIVO_NSA_PORT port = p[0];
    tZIVO_SV_NSA_CON *p_con = &zivo_sv_nsa_cb.connection[port];
    BD_ADDR bd_addr;
    GKI_disable();
    BOOLEAN in_use = p_con->in_use;
    // The address is copied out first because freeing the port wipes it, and the deregistration
    // below still needs it. Freeing also drops the socket client's binding, so its later data
    // finds no port.
    memcpy(bd_addr, p_con->bd_addr, BD_ADDR_LEN);
    zivo_sv_nsa_con_free(port);
    GKI_enable();
    if (in_use) {
      zivo_sv_hh_nsa_deregister(bd_addr);
      status = ZIVO_SUCCESS;
    } else {
      APPL_TRACE_ERROR("zivo_sv_nsa_con_free port:%d was not allocated", port);
      status = ZIVO_BAD_PARAM;
    }
  }
  UINT8 rsp[2] = {(UINT8)status, (UINT8)(status >> 8)};
  zivo_sv_send_control_data_to_client(
      client_num, (tZIVO_MSG_ID)(ZIVO_NSA_MSGID_REMOVE_IF_CMD | ZIVO_MSGID_REPLY), rsp,
      sizeof(rsp));
}

void zivo_sv_nsa_hdlr(tZIVO_CLIENT_NB client_num, tZIVO_MSG_ID message_id, UINT8 *p_buffer,
                      UINT16 length) {
  switch (message_id) {
    case ZIVO_NSA_MSGID_ADD_IF_CMD:
      zivo_sv_nsa_add_if_hdlr(client_num, p_buffer, length);
      break;
    case ZIVO_NSA_MSGID_REMOVE_IF_CMD:
      zivo_sv_nsa_remove_if_hdlr(client_num, p_buffer, length);
      break;
    default: {
      APPL_TRACE_ERROR("zivo_sv_nsa_hdlr: msg=%d unsupported", message_id);
      // An unknown request is answered too, with the reply bit set on its own id and a two-byte
      // status, low byte first.
      UINT8 status[2] = {ZIVO_MSG_ID_NOT_SUPPORTED & 0xFF, ZIVO_MSG_ID_NOT_SUPPORTED >> 8};
      zivo_sv_send_control_data_to_client(client_num, (tZIVO_MSG_ID)(message_id | ZIVO_MSGID_REPLY),
                                          status, sizeof(status));
      break;
    }
  }
}

void zivo_sv_nsa_uipc_nci_send(tZIVO_CLIENT_NB num_client, UINT16 message_id, UINT8 *p_buf,
                               UINT16 length) {
  // The length on the wire counts the two id bytes but not itself: a payload of 1 byte gives 3,
  // sent as 03 00, and an empty payload gives 2 with the header alone.
  UINT16 len = (UINT16)(length + 2);
  UINT8 hdr[ZIVO_NSA_NCI_HDR_LEN] = {(UINT8)len, (UINT8)(len >> 8), (UINT8)message_id,
                                     (UINT8)(message_id >> 8)};
  if (!UIPC_Send(UIPC_CH_ID_NSA, (UINT16)num_client, hdr, sizeof(hdr))) {
    APPL_TRACE_ERROR("zivo_sv_nsa_uipc_nci_send UIPC_Send(header) failed");
    // The payload must not follow a failed header, or the receiver would read it as the start of a
    // message.
    return;
  }
  if (length > 0 && p_buf != NULL && !UIPC_Send(UIPC_CH_ID_NSA, (UINT16)num_client, p_buf, length))
    APPL_TRACE_ERROR("zivo_sv_nsa_uipc_nci_send UIPC_Send(data) failed");
}

/* The port in use bound to a socket client, or ZIVO_NSA_PORT_BAD. Called with the lock held. */
static tZIVO_NSA_PORT zivo_sv_nsa_port_of_client(tZIVO_CLIENT_NB client) {
  for (int port = 0; port < ZIVO_NSA_PORT_NUM; port++) {
    tZIVO_SV_NSA_CON *p_con = &zivo_sv_nsa_cb.connection[port];
    if (p_con->in_use && p_con->client_num == client)
      return (tZIVO_NSA_PORT)port;
  }
  return ZIVO_NSA_PORT_BAD;
}

// Binds a socket client to a port. It runs with the lock held by the socket callback. Each refusal
// made here is a connect response with the single byte 1.
static void zivo_sv_nsa_uipc_nci_connect_req(tZIVO_CLIENT_NB client, UINT8 *p, int length) {
  UINT8 refused = 1;
  if (length < 1) {
    APPL_TRACE_ERROR("zivo_sv_nsa_uipc_nci_connect_req bad msg length:%d", length);
    zivo_sv_nsa_uipc_nci_send(client, ZIVO_NSA_NCI_CONNECT_RSP, &refused, 1);
    return;
  }
  UINT8 port = p[0];
  // The range test guards the table access that follows it.
  if (port >= ZIVO_NSA_PORT_NUM || !zivo_sv_nsa_cb.connection[port].in_use) {
    APPL_TRACE_ERROR("zivo_sv_nsa_uipc_nci_connect_req bad port:%d", port);
    zivo_sv_nsa_uipc_nci_send(client, ZIVO_NSA_NCI_CONNECT_RSP, &refused, 1);
    return;
  }
  tZIVO_SV_NSA_CON *p_con = &zivo_sv_nsa_cb.connection[port];
  // A bound port refuses every further connect, one from the same client included, until it is
  // unbound.
  if (p_con->client_num != ZIVO_CLIENT_NONE) {
    APPL_TRACE_ERROR("zivo_sv_nsa_uipc_nci_connect_req port:%d already connected", port);
    zivo_sv_nsa_uipc_nci_send(client, ZIVO_NSA_NCI_CONNECT_RSP, &refused, 1);
    return;
  }
  /* The HID host answers message 6 itself. */
  if (zivo_sv_hh_nsa_connect_req(p_con->bd_addr, client) == ZIVO_SUCCESS)
    p_con->client_num = client;
}

static void zivo_sv_nsa_uipc_nci_data_rx(tZIVO_CLIENT_NB client, UINT8 *p, int length) {
  // Data messages carry no port number; the binding made at connect decides the device. Data from
  // an unbound client is dropped without an answer.
  tZIVO_NSA_PORT port = zivo_sv_nsa_port_of_client(client);
  if (port == ZIVO_NSA_PORT_BAD) {
    APPL_TRACE_ERROR("zivo_sv_nsa_uipc_nci_data_rx port:%d not found for client:%d", port, client);
    return;
  }
  zivo_sv_hh_nsa_send(zivo_sv_nsa_cb.connection[port].bd_addr, p, (UINT16)length);
}

static void zivo_sv_nsa_uipc_data_rx_hdlr(BT_HDR *p_msg) {
  tZIVO_CLIENT_NB client = (tZIVO_CLIENT_NB)p_msg->layer_specific;
  // The client number indexes the decoder table, so it is checked before use.
  if (client < 0 || client >= ZIVO_NSA_RX_STREAM_NUM) {
    APPL_TRACE_ERROR("zivo_sv_nsa_uipc_data_rx_hdlr bad client number received from UIPC:%d",
                     client);
    return;
  }
  tZIVO_RX_STREAM *p_strm = &zivo_sv_nsa_cb.rx_stream[client];
  // The payload starts offset bytes after the block's header.
  UINT8 *p = (UINT8 *)(p_msg + 1) + p_msg->offset;
  int left = p_msg->len;
  // One block may hold several messages or only part of one. When the decoder returns false the
  // loop ends and its state is kept, so the client's next block carries on from there.
  while (left > 0 && zivo_strm_dec(p_strm, &p, &left)) {
    int msg_id = p_strm->decoded_msg_id;
    int len = p_strm->decoded_length;
    switch (msg_id) {
      case ZIVO_NSA_NCI_CONNECT_REQ:
        zivo_sv_nsa_uipc_nci_connect_req(client, p_strm->data, len);
        break;
      case ZIVO_NSA_NCI_DATA:
        zivo_sv_nsa_uipc_nci_data_rx(client, p_strm->data, len);
        break;
      default:
        APPL_TRACE_ERROR("zivo_sv_nsa_uipc_data_rx_hdlr bad msg_id:%d received", msg_id);
        break;
    }
    // Made ready for the next message only after the handler has used the decoded data, which
    // lives in the stream. An unknown id also comes through here, so it does not stop the messages
    // behind it.
    zivo_strm_dec_init(p_strm);
  }
}

static void zivo_sv_nsa_uipc_client_gone(tZIVO_CLIENT_NB client) {
  tZIVO_NSA_PORT port = zivo_sv_nsa_port_of_client(client);
  // Drops a half-received message, which would otherwise run into the bytes of the next client
  // given this number.
  if (client >= 0 && client < ZIVO_NSA_RX_STREAM_NUM)
    zivo_strm_dec_init(&zivo_sv_nsa_cb.rx_stream[client]);
  if (port == ZIVO_NSA_PORT_BAD)
    return;
  // Only the binding ends. The port stays in use with its address, so another client can connect
  // without a new add request.
  zivo_sv_nsa_cb.connection[port].client_num = ZIVO_CLIENT_NONE;
  zivo_sv_hh_nsa_disconnect_ind(zivo_sv_nsa_cb.connection[port].bd_addr);
}

void zivo_sv_nsa_uipc_cback(BT_HDR *p_msg) {
  // Held across the whole event, which is why the handlers called from here read and change the
  // port table without locking.
  GKI_disable();
  switch (p_msg->event) {
    case UIPC_EVT_OPEN:
      APPL_TRACE_DEBUG("zivo_sv_nsa_uipc_cback client:%d connected", p_msg->layer_specific);
      break;
    case UIPC_EVT_CLOSE:
      zivo_sv_nsa_uipc_client_gone((tZIVO_CLIENT_NB)p_msg->layer_specific);
      break;
    case UIPC_EVT_RX_DATA:
      zivo_sv_nsa_uipc_data_rx_hdlr(p_msg);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_nsa_uipc_cback event:%d not handled", p_msg->event);
      break;
  }
  GKI_enable();
  // The block is released here once for every event kind, so the handlers must neither free it nor
  // keep pointers into it.
  GKI_freebuf(p_msg);
}
