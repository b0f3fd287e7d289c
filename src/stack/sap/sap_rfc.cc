/* The RFCOMM side of both roles: ports, their callbacks (which only post the event back to the
 * stack task, so that no protocol work runs inside RFCOMM), sending with the rest of a partial
 * write kept until the port drains, and the reading and parsing of received bytes. */
#include <string.h>

#include "stack/rfcomm/port_api.h"
#include "stack/sap/sap_int.h"
#include "stack/sdp/sdp_api.h"

/* Posts a port event to the stack task. Without a buffer (or while earlier ones wait) it waits
 * in the role's list for sap_settle, so that a link's opening, end or data is never lost. */
static void sap_rfc_post(UINT32 code, UINT16 handle, UINT8 role) {
  tBTU_PEND *p_pend = &sap_cb.port_pend[role];
  BT_HDR *p_buf =
      btu_pend_waiting(p_pend) ? NULL : (BT_HDR *)GKI_getbuf(BT_HDR_SIZE + sizeof(tSAP_PORT_EVT));
  if (p_buf == NULL) {
    SAP_TRACE_WARNING("SAP port event 0x%x kept: no buffer", code);
    btu_pend_push(p_pend, code | ((UINT32)handle << SAP_PEND_HANDLE_SHIFT), PORT_PendKind(code),
                  ~0u << SAP_PEND_HANDLE_SHIFT);
    return;
  }
  p_buf->event = BT_EVT_TO_SAP_MSG;
  p_buf->len = sizeof(tSAP_PORT_EVT);
  p_buf->offset = 0;
  p_buf->layer_specific = role;
  tSAP_PORT_EVT *p_evt = (tSAP_PORT_EVT *)(p_buf + 1);
  p_evt->code = code;
  p_evt->handle = handle;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_buf);
}

static void sap_rfc_server_port_cback(UINT32 code, UINT16 port_handle) {
  sap_rfc_post(code, port_handle, SAP_ROLE_SERVER);
}

static void sap_rfc_client_port_cback(UINT32 code, UINT16 port_handle) {
  sap_rfc_post(code, port_handle, SAP_ROLE_CLIENT);
}

void sap_client_mgmt_cback(UINT32 code, UINT16 port_handle) {
  SAP_TRACE_DEBUG("sap_client_mgmt_cback : code = %d, port_handle = %d", code, port_handle);
  if (code == PORT_SUCCESS) {
    sap_rfc_post(PORT_EV_CONNECTED, port_handle, SAP_ROLE_CLIENT);
  } else if (port_handle == sap_cb.ccb.port_handle) {
    sap_rfc_post(PORT_EV_CONNECT_ERR, port_handle, SAP_ROLE_CLIENT);
  } else {
    SAP_TRACE_DEBUG("sap_client_mgmt_cback ignoring handle:%d", port_handle);
  }
}

tSAP_STATUS sap_rfc_open(UINT16 *p_handle, BOOLEAN is_server, BD_ADDR bd_addr, UINT8 scn,
                         UINT16 mtu) {
  int rc = RFCOMM_CreateConnection(UUID_SERVCLASS_SERIAL_PORT, scn, is_server, mtu, bd_addr,
                                   p_handle, is_server ? NULL : sap_client_mgmt_cback);
  if (rc != PORT_SUCCESS) {
    SAP_TRACE_ERROR("sap_rfc_open: RFCOMM_CreateConnection failed (%d)", rc);
    return SAP_ERR_PORT;
  }
  PORT_SetEventCallback(*p_handle,
                        is_server ? sap_rfc_server_port_cback : sap_rfc_client_port_cback);
  PORT_SetEventMask(*p_handle, is_server ? SAP_SERVER_EVT_MASK : SAP_CLIENT_EVT_MASK);
  return SAP_SUCCESS;
}

void sap_rfc_close(UINT16 handle) {
  RFCOMM_RemoveConnection(handle);
}

static UINT8 sap_rfc_role_of(UINT16 handle) {
  return (sap_cb.scb.in_use && handle == sap_cb.scb.port_handle) ? SAP_ROLE_SERVER
                                                                 : SAP_ROLE_CLIENT;
}

/* Writes what waits on the role's transmit queue as far as the port takes it. */
static void sap_rfc_write_queued(UINT8 role, UINT16 handle) {
  BUFFER_Q *p_q = &sap_cb.tx[role].tx_q;
  BT_HDR *p_buf;
  sap_cb.tx[role].retry_handle = 0;
  while ((p_buf = (BT_HDR *)GKI_getfirst(p_q)) != NULL) {
    UINT16 written = 0;
    int rc = PORT_WriteData(handle, (char *)(p_buf + 1) + p_buf->offset, p_buf->len, &written);
    if (rc != PORT_SUCCESS) {
      SAP_TRACE_ERROR("sap_rfc_send_msg: PORT_WriteData failed (%d)", rc);
      sap_rfc_flush_tx(role);
      return;
    }
    if (written < p_buf->len) {
      /* The rest goes when the port reports its transmit queue empty; a port that took
       * nothing may have had no buffer and then reports nothing: it is tried again. */
      p_buf->offset = (UINT16)(p_buf->offset + written);
      p_buf->len = (UINT16)(p_buf->len - written);
      if (written == 0) {
        sap_cb.tx[role].retry_handle = handle;
        btu_pend_retry();
      }
      return;
    }
    GKI_freebuf(GKI_dequeue(p_q));
  }
}

void sap_rfc_send_msg(UINT16 handle, BT_HDR *p_buf) {
  UINT8 role = sap_rfc_role_of(handle);
  GKI_enqueue(&sap_cb.tx[role].tx_q, p_buf);
  if (sap_cb.tx[role].tx_q.count == 1)
    sap_rfc_write_queued(role, handle);
}

void sap_rfc_flush_tx(UINT8 role) {
  BT_HDR *p_buf;
  sap_cb.tx[role].retry_handle = 0;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&sap_cb.tx[role].tx_q)) != NULL)
    GKI_freebuf(p_buf);
}

/* Hands a parsed message to the role's machine. */
static void sap_rfc_deliver(UINT8 role, tSAP_MSG_DATA *p_msg) {
  if (role == SAP_ROLE_SERVER)
    sap_ssm_rcv_msg(p_msg);
  else
    sap_csm_rcv_msg(p_msg);
}

static void sap_rfc_deliver_error(UINT8 role) {
  tSAP_MSG_DATA msg;
  sap_util_msg1(&msg, SAP_ERROR_RESP, SAP_NO_PARAM, 0);
  sap_rfc_deliver(role, &msg);
}

/* The server reads no more requests while it keeps messages it owes the client, or while the
 * port has not taken what it sent: the rest waits in the port (and its flow control holds the
 * client), so that a client taking none of the answers cannot pile them up in the server's
 * buffers. */
static BOOLEAN sap_rfc_server_read_held(void) {
  return sap_cb.scb.owed_count > 0 || !GKI_queue_is_empty(&sap_cb.tx[SAP_ROLE_SERVER].tx_q);
}

static void sap_rfc_read(UINT8 role, UINT16 handle);

/* Reads the client's requests held back, once nothing waits before them. */
static void sap_rfc_resume_server_read(void) {
  if (!sap_cb.scb.read_held || sap_rfc_server_read_held())
    return;
  sap_cb.scb.read_held = FALSE;
  if (sap_cb.scb.in_use && sap_cb.scb.state != SAP_SSM_ST_NOT_CONN)
    sap_rfc_read(SAP_ROLE_SERVER, sap_cb.scb.port_handle);
}

/* Reads and parses what the port holds, until a read brings nothing; a malformed message
 * makes the rest of the pass be dropped and gives the machine one ERROR_RESP at its end. */
static void sap_rfc_read(UINT8 role, UINT16 handle) {
  tSAP_PARSER_CB *p_parser = &sap_cb.parser[role];
  BOOLEAN failed = FALSE;
  UINT8 data[SAP_READ_CHUNK];
  for (;;) {
    if (role == SAP_ROLE_SERVER && sap_rfc_server_read_held()) {
      sap_cb.scb.read_held = TRUE;
      break;
    }
    UINT16 len = 0;
    int rc = PORT_ReadData(handle, (char *)data, SAP_READ_CHUNK, &len);
    if (rc != PORT_SUCCESS || len == 0)
      break;
    UINT16 pos = 0;
    while (pos < len) {
      UINT16 used = 0;
      tSAP_MSG_DATA msg;
      memset(&msg, 0, sizeof(msg));
      tSAP_PARSE_STATUS st =
          sap_util_parse_msg(p_parser, data + pos, (UINT16)(len - pos), &used, &msg);
      pos = (UINT16)(pos + used);
      if (st == SAP_PARSE_STATUS_OK) {
        if (msg.msg_id <= SAP_MSGID_MAX)
          SAP_TRACE_DEBUG("Received SIM Access %s message.", sap_util_msgid_str(msg.msg_id));
        sap_rfc_deliver(role, &msg);
        /* Whatever the machine did not take is released here. */
        sap_util_free_msg_bufs(&msg);
      } else if (st == SAP_PARSE_STATUS_BAD_PARAM) {
        SAP_TRACE_DEBUG("Error: received SIM Access %s message with invalid params",
                        sap_util_msgid_str(msg.msg_id));
        sap_util_free_msg_bufs(&msg);
        sap_rfc_deliver_error(role);
      } else if (st == SAP_PARSE_STATUS_ERROR) {
        failed = TRUE;
      }
      if (used == 0)
        break;
      /* The machine may have closed the port meanwhile. */
      if ((role == SAP_ROLE_SERVER && sap_cb.scb.state == SAP_SSM_ST_NOT_CONN) ||
          (role == SAP_ROLE_CLIENT && !sap_cb.ccb.is_connected))
        return;
    }
  }
  if (failed) {
    sap_util_parse_reset(p_parser);
    sap_rfc_deliver_error(role);
  }
}

void sap_settle(void) {
  sap_ssm_settle();
  for (UINT8 role : {(UINT8)SAP_ROLE_SERVER, (UINT8)SAP_ROLE_CLIENT}) {
    UINT16 retry = sap_cb.tx[role].retry_handle;
    if (retry != 0 && !GKI_queue_is_empty(&sap_cb.tx[role].tx_q))
      sap_rfc_write_queued(role, retry);
    if (role == SAP_ROLE_SERVER)
      sap_rfc_resume_server_read();
    UINT32 code;
    while (btu_pend_pop(&sap_cb.port_pend[role], &code)) {
      struct {
        BT_HDR hdr;
        tSAP_PORT_EVT evt;
      } msg;
      memset(&msg, 0, sizeof(msg));
      msg.hdr.event = BT_EVT_TO_SAP_MSG;
      msg.hdr.len = sizeof(tSAP_PORT_EVT);
      msg.hdr.offset = (UINT16)((UINT8 *)&msg.evt - (UINT8 *)(&msg.hdr + 1));
      msg.hdr.layer_specific = role;
      msg.evt.code = code & ((1u << SAP_PEND_HANDLE_SHIFT) - 1);
      msg.evt.handle = (UINT16)(code >> SAP_PEND_HANDLE_SHIFT);
      sap_proc_btu_event(&msg.hdr);
    }
  }
}

void sap_proc_btu_event(BT_HDR *p_msg) {
  if (p_msg->len < sizeof(tSAP_PORT_EVT))
    return;
  tSAP_PORT_EVT *p_evt = (tSAP_PORT_EVT *)((UINT8 *)(p_msg + 1) + p_msg->offset);
  UINT32 code = p_evt->code;
  UINT16 handle = p_evt->handle;
  tSAP_SM_DATA data = {NULL, NULL};
  BD_ADDR peer;
  if (p_msg->layer_specific == SAP_ROLE_SERVER) {
    SAP_TRACE_DEBUG("sap_proc_btu_event process server callback code=0x%04x", code);
    /* Events of a port that is no longer the server's are stale. */
    if (!sap_cb.scb.in_use || handle != sap_cb.scb.port_handle)
      return;
    if (code & PORT_EV_CONNECTED) {
      memset(peer, 0, sizeof(peer));
      PORT_CheckConnection(handle, peer, NULL);
      data.p_peer = &peer;
      sap_ssm_execute(SAP_SSM_RFC_OPEN_EVT, &data);
      if (code & PORT_EV_CONNECT_ERR)
        sap_ssm_execute(SAP_SSM_RFC_CLOSE_EVT, NULL);
    } else if (code & PORT_EV_CONNECT_ERR) {
      sap_ssm_execute(SAP_SSM_RFC_CLOSE_EVT, NULL);
    }
    if ((code & PORT_EV_RX_DATA) && sap_cb.scb.state != SAP_SSM_ST_NOT_CONN)
      sap_rfc_read(SAP_ROLE_SERVER, handle);
    if ((code & PORT_EV_TX_EMPTY) && sap_cb.scb.state != SAP_SSM_ST_NOT_CONN) {
      sap_rfc_write_queued(SAP_ROLE_SERVER, handle);
      sap_rfc_resume_server_read();
    }
  } else {
    SAP_TRACE_DEBUG("sap_proc_btu_event process client callback code=0x%04x", code);
    if (handle != sap_cb.ccb.port_handle)
      return;
    if (code & PORT_EV_CONNECTED) {
      memset(peer, 0, sizeof(peer));
      PORT_CheckConnection(handle, peer, NULL);
      data.p_peer = &peer;
      sap_csm_execute(SAP_CSM_RFC_OPEN_EVT, &data);
    } else if (code & PORT_EV_CONNECT_ERR) {
      sap_csm_execute(SAP_CSM_RFC_CLOSE_EVT, NULL);
    } else {
      if ((code & PORT_EV_RX_DATA) && sap_cb.ccb.is_connected)
        sap_rfc_read(SAP_ROLE_CLIENT, handle);
      if ((code & PORT_EV_TX_EMPTY) && sap_cb.ccb.is_connected)
        sap_rfc_write_queued(SAP_ROLE_CLIENT, handle);
    }
  }
}
