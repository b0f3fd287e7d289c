/* Server health module, data sockets: one socket server per data connection. The client
 * writes frames {length (UINT16, low byte first), APDU}; each becomes one send request of the
 * health module, whose transmit call-out reads the payload straight into the outgoing buffer.
 * At most one frame per channel is in flight: the next header is read only after the send
 * confirmation. Received APDUs go to the client as their bytes alone, without a copy. */
#include <string.h>

#include "bta/hl/bta_hl_ci.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/hl/zivo_sv_hl.h"
#include "server/sys/zivo_sv_modules.h"

/* Refused frames are discarded through a scratch area of this size. */
#define ZIVO_SV_HL_FLUSH_CHUNK 200

static tZIVO_SV_HL_UIPC_CB *zivo_sv_hl_uipc_by_channel(tUIPC_CH_ID ch) {
  for (auto &u : zivo_sv_hl_cb.uipc_channels)
    if (u.in_use && u.channel_id == ch)
      return &u;
  return NULL;
}

static void zivo_sv_hl_rearm(tZIVO_SV_HL_UIPC_CB *p_uipc) {
  if (p_uipc->client_gone)
    return;
  UIPC_Ioctl(p_uipc->channel_id, UIPC_REQ_RX_READY, NULL);
}

static void zivo_sv_hl_rx_reset(tZIVO_SV_HL_UIPC_TX_FLOW *p_rx) {
  p_rx->state = ZIVO_SV_HL_UIPC_DATA_W4_HEADER;
  p_rx->size = 0;
  p_rx->p_buf = NULL;
}

/* A received APDU whose descriptor still waits for the socket is over: the health module
 * hears of it with `status`. */
static void zivo_sv_hl_drop_rx_pending(tZIVO_SV_HL_UIPC_CB *p_uipc, tBTA_HL_STATUS status) {
  if (p_uipc->p_rx_pending == NULL)
    return;
  GKI_freebuf(p_uipc->p_rx_pending);
  p_uipc->p_rx_pending = NULL;
  bta_hl_ci_put_rx_data(p_uipc->rx_pending_mdl_handle, status, p_uipc->rx_pending_evt);
}

BOOLEAN zivo_sv_hl_uipc_open(tZIVO_SV_HL_UIPC_CB *p_uipc) {
  int idx = (int)(p_uipc - zivo_sv_hl_cb.uipc_channels);
  p_uipc->flow_to_app = ZIVO_SV_HL_UIPC_FLOW_OFF;
  zivo_sv_hl_rx_reset(&p_uipc->data_from_app);
  p_uipc->data_from_app.flow_to_air = ZIVO_SV_HL_UIPC_FLOW_OFF;
  p_uipc->data_from_app.evt = 0;
  p_uipc->p_rx_pending = NULL;
  p_uipc->client_gone = FALSE;
  p_uipc->p_data = NULL;
  if (!UIPC_Open(p_uipc->channel_id, zivo_sv_hl_data_uipc_cback)) {
    APPL_TRACE_ERROR("Unable to open UIPC index:%d (Channel_id:%d)", idx, p_uipc->channel_id);
    return FALSE;
  }
  p_uipc->in_use = TRUE;
  p_uipc->state = ZIVO_SV_HL_UIPC_STATE_OPENING;
  APPL_TRACE_DEBUG("Allocated and Opened UIPC idx:%d (Channel_id:%d)", idx, p_uipc->channel_id);
  return TRUE;
}

void zivo_sv_hl_uipc_close(tZIVO_SV_HL_UIPC_CB *p_uipc) {
  /* A notice the socket server still owes does not reach the channel's next data connection. */
  if (p_uipc->in_use)
    zivo_sv_uipc_close(p_uipc->channel_id);
  zivo_sv_hl_drop_rx_pending(p_uipc, BTA_HL_STATUS_FAIL);
  p_uipc->in_use = FALSE;
  p_uipc->state = ZIVO_SV_HL_UIPC_STATE_CLOSED;
  p_uipc->flow_to_app = ZIVO_SV_HL_UIPC_FLOW_OFF;
  zivo_sv_hl_rx_reset(&p_uipc->data_from_app);
  p_uipc->p_data = NULL;
}

/* IPC thread: the socket's events go to the server task. */
void zivo_sv_hl_data_uipc_cback(BT_HDR *p_msg) {
  zivo_sv_uipc_forward(ZIVO_SV_MODULE_HL, p_msg->event, (tUIPC_CH_ID)p_msg->layer_specific, NULL,
                       0);
  GKI_freebuf(p_msg);
}

/* Reads what the socket holds, at most len bytes. */
static UINT16 zivo_sv_hl_read(tZIVO_SV_HL_UIPC_CB *p_uipc, UINT8 *p_buf, UINT16 len) {
  UINT32 n = UIPC_Read(p_uipc->channel_id, NULL, p_buf, len);
  return (UINT16)(n > len ? len : n);
}

/* Discards what remains of a refused frame; TRUE when it is all gone. */
static BOOLEAN zivo_sv_hl_flush(tZIVO_SV_HL_UIPC_CB *p_uipc) {
  tZIVO_SV_HL_UIPC_TX_FLOW *p_rx = &p_uipc->data_from_app;
  UINT8 scratch[ZIVO_SV_HL_FLUSH_CHUNK];
  while (p_rx->size != 0) {
    UINT16 want = p_rx->size < sizeof(scratch) ? p_rx->size : (UINT16)sizeof(scratch);
    UINT16 n = zivo_sv_hl_read(p_uipc, scratch, want);
    if (n == 0)
      break;
    p_rx->size = (UINT16)(p_rx->size - n);
  }
  if (p_rx->size == 0) {
    zivo_sv_hl_rx_reset(p_rx);
    return TRUE;
  }
  p_rx->state = ZIVO_SV_HL_UIPC_DATA_FLUSH;
  return FALSE;
}

/* The client has gone (closed, or let go): its unread bytes went with it. What it left of a
 * frame is over: half a header or a refused frame's rest is dropped, and a frame whose
 * payload the health module waits for fails, now when its call-out has begun, else when the
 * call-out comes. Such a frame's send confirmation is still to come: the flow stays in the
 * flush state with nothing to flush until then, so that neither the late call-out nor the
 * late confirmation meets the next client's frame; the confirmation resumes reading. */
static void zivo_sv_hl_rx_client_gone(tZIVO_SV_HL_UIPC_CB *p_uipc) {
  tZIVO_SV_HL_UIPC_TX_FLOW *p_rx = &p_uipc->data_from_app;
  if (p_rx->state != ZIVO_SV_HL_UIPC_DATA_W4_DATA) {
    zivo_sv_hl_rx_reset(p_rx);
    return;
  }
  BOOLEAN called_out = p_rx->p_buf != NULL;
  p_rx->state = ZIVO_SV_HL_UIPC_DATA_FLUSH;
  p_rx->size = 0;
  p_rx->p_buf = NULL;
  if (called_out && p_uipc->p_data != NULL)
    bta_hl_ci_get_tx_data(p_uipc->p_data->mdl_handle, BTA_HL_STATUS_FAIL, p_rx->evt);
}

/* TRUE while a frame's send request is with the health module: the next header waits for its
 * confirmation. */
static BOOLEAN zivo_sv_hl_rx_awaits_cfm(const tZIVO_SV_HL_UIPC_TX_FLOW *p_rx) {
  return p_rx->state == ZIVO_SV_HL_UIPC_DATA_W4_DATA ||
         (p_rx->state == ZIVO_SV_HL_UIPC_DATA_FLUSH && p_rx->size == 0);
}

/* A readable report whose first read returns nothing: the client has left. Its reports are
 * not asked for again until a client connects, and the socket server lets it go. The rest of
 * an APDU it took only the start of goes to nobody: the next client starts on a whole APDU,
 * and the health module hears that this one failed. */
static void zivo_sv_hl_client_left(tZIVO_SV_HL_UIPC_CB *p_uipc) {
  APPL_TRACE_DEBUG("uipc_sv_hl_data_rx_data_ready_hdlr ChId:%d client closed", p_uipc->channel_id);
  p_uipc->client_gone = TRUE;
  UIPC_Ioctl(p_uipc->channel_id, UIPC_RESET, NULL);
  zivo_sv_hl_drop_rx_pending(p_uipc, BTA_HL_STATUS_FAIL);
  zivo_sv_hl_rx_client_gone(p_uipc);
}

/* A readable report whose read found nothing. The client has left when its stream has ended;
 * while it is still there, the report was not its own (one of a client that left before it, or
 * of the channel's earlier opening), and reading goes on. */
static void zivo_sv_hl_read_nothing(tZIVO_SV_HL_UIPC_CB *p_uipc) {
  UINT16 ended = 1;
  UIPC_Ioctl(p_uipc->channel_id, UIPC_READ_ERROR, &ended);
  if (ended != 0)
    zivo_sv_hl_client_left(p_uipc);
  else
    zivo_sv_hl_rearm(p_uipc);
}

static void uipc_sv_hl_data_rx_data_ready_hdlr(tZIVO_SV_HL_UIPC_CB *p_uipc) {
  tZIVO_SV_HL_UIPC_TX_FLOW *p_rx = &p_uipc->data_from_app;
  tZIVO_SV_HL_DATA_CON *p_data = p_uipc->p_data;
  switch (p_rx->state) {
    case ZIVO_SV_HL_UIPC_DATA_W4_HEADER: {
      UINT16 have = p_rx->size > 1 ? 1 : p_rx->size;
      UINT16 n = zivo_sv_hl_read(p_uipc, &p_rx->header[have], (UINT16)(2 - have));
      if (n == 0) {
        zivo_sv_hl_read_nothing(p_uipc);
        return;
      }
      have = (UINT16)(have + n);
      if (have == 2) {
        p_rx->size = (UINT16)(p_rx->header[0] + 256 * p_rx->header[1]);
        p_rx->state = ZIVO_SV_HL_UIPC_DATA_W4_DATA;
        p_rx->p_buf = NULL;
        BTA_HlSendData(p_data->mdl_handle, p_rx->size);
        return;
      }
      APPL_TRACE_DEBUG("Partial Header read:%d bytes", n);
      p_rx->size = have;
      zivo_sv_hl_rearm(p_uipc);
      break;
    }
    case ZIVO_SV_HL_UIPC_DATA_W4_DATA: {
      if (p_rx->p_buf == NULL || p_rx->size == 0) {
        /* The payload is the transmit call-out's to read: nothing is taken from the stream
         * here, so that it stays in step with the frames. */
        APPL_TRACE_ERROR("uipc_sv_hl_data_rx_data_ready_hdlr p_buf:%x size:%d",
                         (unsigned)(uintptr_t)p_rx->p_buf, p_rx->size);
        return;
      }
      UINT16 n = zivo_sv_hl_read(p_uipc, p_rx->p_buf, p_rx->size);
      if (n == 0) {
        zivo_sv_hl_read_nothing(p_uipc);
        return;
      }
      if (n == p_rx->size) {
        zivo_sv_hl_rx_reset(p_rx);
        bta_hl_ci_get_tx_data(p_data->mdl_handle, BTA_HL_STATUS_OK, p_rx->evt);
        return;
      }
      p_rx->size = (UINT16)(p_rx->size - n);
      p_rx->p_buf += n;
      zivo_sv_hl_rearm(p_uipc);
      break;
    }
    case ZIVO_SV_HL_UIPC_DATA_FLUSH:
      zivo_sv_hl_flush(p_uipc);
      zivo_sv_hl_rearm(p_uipc);
      break;
    default:
      APPL_TRACE_ERROR("uipc_sv_hl_data_rx_data_ready_hdlr wrong state:%d", p_rx->state);
      break;
  }
}

/* Writes the part of a received APDU the client has not taken yet. */
static tZIVO_SV_HL_UIPC_WRITE_STATUS zivo_sv_hl_data_uipc_send(tZIVO_SV_HL_UIPC_CB *p_uipc,
                                                               BT_HDR *p_buf) {
  if (p_uipc->flow_to_app == ZIVO_SV_HL_UIPC_FLOW_OFF) {
    APPL_TRACE_DEBUG("zivo_sv_hl_data_uipc_send FLOW IS OFF");
    GKI_freebuf(p_buf);
    return ZIVO_SV_HL_UIPC_WRITE_FLOW_OFF;
  }
  if (UIPC_SendBuf(p_uipc->channel_id, p_buf))
    return ZIVO_SV_HL_UIPC_WRITE_SUCCESS;
  if (p_buf->layer_specific != 0) {
    APPL_TRACE_ERROR("bta_sv_hl_data_uipc_send UIPC_SendBuf failed");
    APPL_TRACE_ERROR("bta_sv_hl_data_uipc_send layer_specific=1 (OTA Data flushed)");
    GKI_freebuf(p_buf);
    return ZIVO_SV_HL_UIPC_WRITE_ERROR;
  }
  /* The socket took part of it: the rest waits for the writable report, and the health
   * module keeps the APDU until then. */
  p_uipc->flow_to_app = ZIVO_SV_HL_UIPC_FLOW_OFF;
  p_uipc->p_rx_pending = p_buf;
  UIPC_Ioctl(p_uipc->channel_id, UIPC_REQ_TX_READY, NULL);
  return ZIVO_SV_HL_UIPC_WRITE_FLOW_OFF;
}

/* The writable report: the rest of a partly written APDU goes on, then the health module
 * hears of it. */
static void zivo_sv_hl_tx_ready(tZIVO_SV_HL_UIPC_CB *p_uipc) {
  p_uipc->flow_to_app = ZIVO_SV_HL_UIPC_FLOW_ON;
  BT_HDR *p_buf = p_uipc->p_rx_pending;
  if (p_buf == NULL)
    return;
  p_uipc->p_rx_pending = NULL;
  tZIVO_SV_HL_UIPC_WRITE_STATUS st = zivo_sv_hl_data_uipc_send(p_uipc, p_buf);
  if (st == ZIVO_SV_HL_UIPC_WRITE_FLOW_OFF && p_uipc->p_rx_pending != NULL)
    return; /* still more to write */
  if (st == ZIVO_SV_HL_UIPC_WRITE_ERROR) {
    /* The client holds the start of an APDU whose rest cannot follow: its stream would go on
     * mid-APDU, so the socket server lets it go. */
    zivo_sv_hl_client_left(p_uipc);
  }
  bta_hl_ci_put_rx_data(p_uipc->rx_pending_mdl_handle,
                        st == ZIVO_SV_HL_UIPC_WRITE_SUCCESS ? BTA_HL_STATUS_OK : BTA_HL_STATUS_FAIL,
                        p_uipc->rx_pending_evt);
}

void zivo_sv_hl_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg) {
  zivo_sv_hl_lock();
  tZIVO_SV_HL_UIPC_CB *p_uipc = zivo_sv_hl_uipc_by_channel(p_msg->channel_id);
  if (p_uipc == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hl_uipc_evt_hdlr p_uipc_cb not found");
  } else if (p_uipc->p_data == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hl_uipc_evt_hdlr p_data_con not found");
  } else {
    switch (event) {
      case UIPC_EVT_OPEN: {
        APPL_TRACE_DEBUG("UIPC_OPEN_EVT");
        BOOLEAN was_gone = p_uipc->client_gone;
        p_uipc->state = ZIVO_SV_HL_UIPC_STATE_CONNECTED;
        p_uipc->flow_to_app = ZIVO_SV_HL_UIPC_FLOW_ON;
        p_uipc->data_from_app.flow_to_air = ZIVO_SV_HL_UIPC_FLOW_ON;
        p_uipc->client_gone = FALSE;
        /* Reading stopped when the previous client left; it resumes for this one unless a
         * frame's send request is with the health module (its confirmation resumes it). */
        if (was_gone && !zivo_sv_hl_rx_awaits_cfm(&p_uipc->data_from_app))
          zivo_sv_hl_rearm(p_uipc);
        break;
      }
      case UIPC_EVT_CLOSE:
        p_uipc->state = ZIVO_SV_HL_UIPC_STATE_OPENING;
        p_uipc->flow_to_app = ZIVO_SV_HL_UIPC_FLOW_OFF;
        p_uipc->data_from_app.flow_to_air = ZIVO_SV_HL_UIPC_FLOW_OFF;
        p_uipc->client_gone = TRUE;
        zivo_sv_hl_drop_rx_pending(p_uipc, BTA_HL_STATUS_FAIL);
        zivo_sv_hl_rx_client_gone(p_uipc);
        break;
      case UIPC_EVT_RX_DATA:
        APPL_TRACE_ERROR("zivo_sv_hl_uipc_evt_hdlr UIPC_RX_DATA_EVT not allowed");
        break;
      case UIPC_EVT_RX_READY:
        uipc_sv_hl_data_rx_data_ready_hdlr(p_uipc);
        break;
      case UIPC_EVT_TX_READY:
        zivo_sv_hl_tx_ready(p_uipc);
        break;
      default:
        APPL_TRACE_ERROR("zivo_sv_hl_uipc_evt_hdlr: e=%d unsupported", event);
        break;
    }
  }
  zivo_sv_hl_unlock();
}

void zivo_sv_hl_data_co_rx_path(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 buf_size,
                                UINT8 *p_buf, UINT16 evt) {
  tZIVO_SV_HL_UIPC_CB *p_uipc = NULL;
  for (auto &u : zivo_sv_hl_cb.uipc_channels) {
    if (u.in_use && u.p_data != NULL && u.p_data->mdl_handle == mdl_handle) {
      p_uipc = &u;
      break;
    }
  }
  if (p_uipc == NULL) {
    APPL_TRACE_ERROR("bta_hl_co_get_tx_data no uipc channel using :%d", mdl_handle);
    bta_hl_ci_get_tx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
    return;
  }
  tZIVO_SV_HL_UIPC_TX_FLOW *p_rx = &p_uipc->data_from_app;
  if (p_rx->state != ZIVO_SV_HL_UIPC_DATA_W4_DATA) {
    APPL_TRACE_ERROR("zivo_sv_hl_data_co_rx_path wrong state:%d", p_rx->state);
    bta_hl_ci_get_tx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
    return;
  }
  /* The module's buffer holds the announced length; a size other than that is not this
   * frame's. */
  if (buf_size != p_rx->size || p_buf == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hl_data_co_rx_path size:%d for a frame of %d", buf_size, p_rx->size);
    bta_hl_ci_get_tx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
    return;
  }
  UINT16 n = buf_size == 0 ? 0 : zivo_sv_hl_read(p_uipc, p_buf, buf_size);
  if (n == buf_size) {
    zivo_sv_hl_rx_reset(p_rx);
    bta_hl_ci_get_tx_data(mdl_handle, BTA_HL_STATUS_OK, evt);
    return;
  }
  APPL_TRACE_DEBUG("zivo_sv_hl_data_co_rx_path UIPC_Read returned:%d", n);
  p_rx->size = (UINT16)(buf_size - n);
  p_rx->p_buf = p_buf + n;
  p_rx->evt = evt;
  /* The rest comes with the next readable report; a client that has left is not waited for. */
  if (p_uipc->client_gone) {
    zivo_sv_hl_rx_reset(p_rx);
    bta_hl_ci_get_tx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
    return;
  }
  zivo_sv_hl_rearm(p_uipc);
  (void)app_id;
}

void bta_sv_hl_data_send_cfm_hdlr(const tBTA_HL_MDL_CFM *p_cfm) {
  tZIVO_STATUS status = zivo_sv_hl_convert_bta2zivo_status(p_cfm->status);
  tZIVO_SV_HL_DEV_CON *p_dev = NULL;
  tZIVO_SV_HL_CTRL_CON *p_ctrl = NULL;
  tZIVO_SV_HL_DATA_CON *p_data =
      zivo_sv_hl_data_search_for_mdl_hdl(p_cfm->mdl_handle, &p_dev, &p_ctrl);
  if (p_data == NULL || p_dev == NULL || p_ctrl == NULL || p_data->p_uipc_channel == NULL) {
    APPL_TRACE_ERROR("Data connection elements not correctly retrieved");
    return;
  }
  tZIVO_SV_HL_UIPC_CB *p_uipc = p_data->p_uipc_channel;
  tZIVO_SV_HL_UIPC_TX_FLOW *p_rx = &p_uipc->data_from_app;
  if (status != ZIVO_SUCCESS && p_rx->state == ZIVO_SV_HL_UIPC_DATA_W4_DATA) {
    APPL_TRACE_DEBUG("bta_sv_hl_data_send_cfm_hdlr flushes:%d bytes", p_rx->size);
    p_rx->p_buf = NULL;
    if (!zivo_sv_hl_flush(p_uipc))
      APPL_TRACE_DEBUG("bta_sv_hl_data_send_cfm_hdlr %d bytes bytes remain to flush", p_rx->size);
  }
  zivo_sv_hl_rearm(p_uipc);
  tZIVO_HL_SEND_DATA_CFM_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.status = status;
  msg.app_handle = p_cfm->app_handle;
  msg.data_handle = ZIVO_SV_HL_CLIENT_HDL(p_cfm->mdl_handle);
  msg.mcl_handle = ZIVO_SV_HL_CLIENT_HDL(p_cfm->mcl_handle);
  msg.uipc_channel = p_uipc->channel_id;
  zivo_sv_hl_send_evt(ZIVO_HL_MSGID_SEND_DATA_CFM_EVT, &msg, sizeof(msg));
}

void zivo_sv_hl_co_put_rx_data(UINT8 app_id, tBTA_HL_MDL_HANDLE mdl_handle, UINT16 data_size,
                               UINT8 *p_data, UINT16 evt) {
  tZIVO_SV_HL_DATA_CON *p_con = zivo_sv_hl_data_search_for_mdl_hdl(mdl_handle, NULL, NULL);
  if (p_con == NULL || p_con->p_uipc_channel == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hl_co_put_rx_data - No p_data_con!");
    bta_hl_ci_put_rx_data(mdl_handle, BTA_HL_STATUS_INVALID_MDL_HANDLE, evt);
    return;
  }
  if (p_con->state != ZIVO_SV_HL_DATA_CON_STATE_OPENED) {
    APPL_TRACE_ERROR("Data Connection was not Opened");
    bta_hl_ci_put_rx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
    return;
  }
  tZIVO_SV_HL_UIPC_CB *p_uipc = p_con->p_uipc_channel;
  if (p_uipc->p_rx_pending != NULL) {
    /* An earlier APDU still waits for the socket. */
    bta_hl_ci_put_rx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
    return;
  }
  /* A descriptor of the APDU: its address stands as the payload. */
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + sizeof(UINT8 *)));
  if (p_buf == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hl_co_put_rx_data GKI_getbuf returns NULL - DATA LOST");
    bta_hl_ci_put_rx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
    return;
  }
  p_buf->event = evt;
  p_buf->len = data_size;
  p_buf->offset = 0;
  p_buf->layer_specific = 0;
  memcpy(p_buf + 1, &p_data, sizeof(p_data));
  p_uipc->rx_pending_mdl_handle = mdl_handle;
  p_uipc->rx_pending_evt = evt;
  switch (zivo_sv_hl_data_uipc_send(p_uipc, p_buf)) {
    case ZIVO_SV_HL_UIPC_WRITE_SUCCESS:
      bta_hl_ci_put_rx_data(mdl_handle, BTA_HL_STATUS_OK, evt);
      break;
    case ZIVO_SV_HL_UIPC_WRITE_FLOW_OFF:
      if (p_uipc->p_rx_pending != NULL)
        break; /* the call-in follows the rest of the write */
      APPL_TRACE_DEBUG("zivo_sv_hl_co_put_rx_data ZIVO_SV_HL_UIPC_WRITE_FLOW_OFF");
      bta_hl_ci_put_rx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_hl_co_put_rx_data ZIVO_SV_HL_UIPC_WRITE_ERROR");
      bta_hl_ci_put_rx_data(mdl_handle, BTA_HL_STATUS_FAIL, evt);
      break;
  }
  (void)app_id;
}
