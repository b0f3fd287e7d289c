/* The server data gateway module's data path: each connection's bytes between its RFCOMM port
 * and its socket server, pulled both ways by the server task. Received port buffers go to the
 * socket as they are; socket bytes are read straight into a buffer with room for the RFCOMM and
 * L2CAP headers, and the stack task writes it to the port. While the socket does not take data,
 * one buffer is held and the rest stays in RFCOMM, whose credits stop the peer; while the peer
 * stops us, the socket is not read. */
#include <string.h>

#include "bta/dg/bta_dg_api.h"
#include "bta/sys/bta_sys_link.h"
#include "bta/dm/bta_dm_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/dg/zivo_sv_dg.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_sv_rx_wait.h"
#include "stack/rfcomm/port_api.h"
#include "udrv/uipc.h"

/* Room in front of the data for the RFCOMM and L2CAP headers. */
#define ZIVO_SV_DG_DATA_OFFSET 18
#define ZIVO_SV_DG_RX_POOL 3

static tUIPC_CH_ID zivo_sv_dg_channel(const tZIVO_SV_DG_CON *p_con) {
  return p_con->p_uipc->channel_id;
}

/* Clears a line error so that the port can be read and written again. */
static void zivo_sv_dg_clear_line_error(UINT16 port_handle) {
  UINT16 errors = 0;
  tPORT_STATUS status;
  PORT_ClearError(port_handle, &errors, &status);
}

/* The connection a call-out names: its application id, with the link it was opened with. */
static tZIVO_SV_DG_CON *zivo_sv_dg_data_con(UINT32 link, UINT8 app_id, const char *p_who) {
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_get_con_by_app_id(app_id);
  if (p_con == NULL || p_con->p_port == NULL || p_con->p_uipc == NULL ||
      (p_con->p_port->link != 0 && p_con->p_port->link != link)) {
    APPL_TRACE_ERROR("%s not found", p_who);
    return NULL;
  }
  return p_con;
}

/* ---- toward the peer, what no buffer carried yet ---- */

/* Posts what the connection owes the stack task toward the peer (tZIVO_SV_DG_PORT): the bytes
 * read from the socket, whose write then lets the socket be read again, and the socket's receive
 * notice. TRUE when nothing is left to post; the close lets go of what is still owed. */
static BOOLEAN zivo_sv_dg_post_to_air(void *p_ctx) {
  tZIVO_SV_DG_CON *p_con = (tZIVO_SV_DG_CON *)p_ctx;
  tZIVO_SV_DG_PORT *p_port = p_con->p_port;
  if (!p_con->in_use || p_port == NULL || p_con->p_uipc == NULL)
    return TRUE;
  if (p_port->p_pending_to_air != NULL) {
    if (!bta_dmexecutecallback(zivo_sv_dg_data_port_write_ex_cback, p_port->p_pending_to_air))
      return FALSE;
    p_port->p_pending_to_air = NULL;
    UIPC_Ioctl(zivo_sv_dg_channel(p_con), UIPC_REQ_RX_READY, NULL);
  }
  if (p_port->rx_ready_owed) {
    p_port->rx_ready_owed = FALSE;
    if (!bta_dg_ci_rx_ready(p_port->link)) {
      p_port->rx_ready_owed = TRUE;
      return FALSE;
    }
  }
  return TRUE;
}

/* ---- opening and closing ---- */

void zivo_sv_dg_data_co_open(tZIVO_SV_DG_CO_OPEN_MSG *p_msg) {
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_get_con_by_app_id(p_msg->app_id);
  if (p_con == NULL || p_con->p_port == NULL || p_con->p_uipc == NULL) {
    APPL_TRACE_ERROR("zivo_sv_dg_data_co_open not found");
    return;
  }
  /* A socket left from an earlier connection of this slot goes first. */
  zivo_sv_dg_data_close(p_con);
  tZIVO_SV_DG_PORT *p_port = p_con->p_port;
  p_port->link = p_msg->port_handle;
  p_port->port_handle = bta_sys_link_lower(p_port->link);
  p_port->mtu = p_msg->mtu;
  p_port->pending_data_from_air = FALSE;
  p_con->p_uipc->state = ZIVO_SV_DG_UIPC_STATE_OPENING;
  p_con->p_uipc->flow_to_app = ZIVO_SV_DG_UIPC_FLOW_OFF;
  if (!UIPC_Open(zivo_sv_dg_channel(p_con), zivo_sv_dg_data_uipc_cback)) {
    APPL_TRACE_ERROR("zivo_sv_dg_data_co_open UIPC_Open fail ChId:%d", zivo_sv_dg_channel(p_con));
    p_con->p_uipc->state = ZIVO_SV_DG_UIPC_STATE_CLOSED;
  }
}

void zivo_sv_dg_data_close(tZIVO_SV_DG_CON *p_con) {
  if (p_con->p_uipc != NULL) {
    /* Nor does a notice its socket server still owes reach the next one. */
    if (p_con->p_uipc->state != ZIVO_SV_DG_UIPC_STATE_CLOSED)
      zivo_sv_uipc_close(zivo_sv_dg_channel(p_con));
    p_con->p_uipc->state = ZIVO_SV_DG_UIPC_STATE_CLOSED;
    p_con->p_uipc->flow_to_app = ZIVO_SV_DG_UIPC_FLOW_OFF;
  }
  if (p_con->p_port != NULL) {
    /* What the socket never took goes with the connection. */
    if (p_con->p_port->p_pending_from_air != NULL)
      GKI_freebuf(p_con->p_port->p_pending_from_air);
    p_con->p_port->p_pending_from_air = NULL;
    p_con->p_port->pending_data_from_air = FALSE;
    p_con->p_port->port_handle = 0;
    p_con->p_port->link = 0;
    p_con->p_port->mtu = 0;
    /* Nor does what the peer was still owed reach the slot's next connection. */
    if (p_con->p_port->p_pending_to_air != NULL)
      GKI_freebuf(p_con->p_port->p_pending_to_air);
    p_con->p_port->p_pending_to_air = NULL;
    p_con->p_port->rx_ready_owed = FALSE;
    zivo_sv_post_drop(zivo_sv_dg_post_to_air, p_con);
  }
}

void zivo_sv_dg_data_co_close(tZIVO_SV_DG_CO_CLOSE_MSG *p_msg) {
  tZIVO_SV_DG_CON *p_con =
      zivo_sv_dg_data_con(p_msg->port_handle, p_msg->app_id, "zivo_sv_dg_data_co_close");
  if (p_con != NULL)
    zivo_sv_dg_data_close(p_con);
}

/* ---- peer to application ---- */

/* Waits for the socket to take data again. */
static void zivo_sv_dg_hold(tZIVO_SV_DG_CON *p_con, BT_HDR *p_buf) {
  tZIVO_SV_DG_PORT *p_port = p_con->p_port;
  p_con->p_uipc->flow_to_app = ZIVO_SV_DG_UIPC_FLOW_OFF;
  if (p_port->p_pending_from_air != NULL && p_port->p_pending_from_air != p_buf) {
    APPL_TRACE_ERROR("bta_sv_dg_data_uipc_send p_pending_from_air not NULL");
    APPL_TRACE_ERROR("bta_sv_dg_data_uipc_send dropping buffer");
    GKI_freebuf(p_buf);
  } else {
    p_port->p_pending_from_air = p_buf;
  }
  p_port->pending_data_from_air = TRUE;
  UIPC_Ioctl(zivo_sv_dg_channel(p_con), UIPC_REQ_TX_READY, NULL);
}

/* Sends the port's received buffers to the socket while it takes them. */
static void zivo_sv_dg_drain(tZIVO_SV_DG_CON *p_con) {
  tZIVO_SV_DG_PORT *p_port = p_con->p_port;
  while (p_con->p_uipc->state == ZIVO_SV_DG_UIPC_STATE_CONNECTED &&
         p_con->p_uipc->flow_to_app == ZIVO_SV_DG_UIPC_FLOW_ON) {
    /* Read for the connection's link: once it ended, the port's bytes are the next peer's. */
    BT_HDR *p_buf = NULL;
    int rc = bta_dg_link_read(p_port->link, &p_buf);
    if (rc != PORT_SUCCESS) {
      APPL_TRACE_ERROR("bta_dg_co_port_to_uipc PORT_Read fail:%d", rc);
      if (rc == PORT_ERR_LINE)
        zivo_sv_dg_clear_line_error(p_port->port_handle);
      return;
    }
    if (p_buf == NULL) {
      p_port->pending_data_from_air = FALSE;
      return;
    }
    if (UIPC_SendBuf(zivo_sv_dg_channel(p_con), p_buf))
      continue;
    if (p_buf->layer_specific != 0) {
      APPL_TRACE_ERROR("bta_sv_dg_data_uipc_send layer_specific=1 (OTA Data flushed)");
      GKI_freebuf(p_buf);
      continue;
    }
    zivo_sv_dg_hold(p_con, p_buf);
    return;
  }
}

void zivo_sv_dg_data_uipc_flow_to_app_on(tZIVO_SV_DG_CON *p_con) {
  tZIVO_SV_DG_PORT *p_port = p_con->p_port;
  BT_HDR *p_buf = p_port->p_pending_from_air;
  if (p_buf != NULL) {
    p_port->p_pending_from_air = NULL;
    if (!UIPC_SendBuf(zivo_sv_dg_channel(p_con), p_buf)) {
      if (p_buf->layer_specific != 0) {
        APPL_TRACE_ERROR("zivo_sv_dg_data_uipc_flow_to_app_on: held data flushed");
        GKI_freebuf(p_buf);
      } else {
        zivo_sv_dg_hold(p_con, p_buf);
      }
      return;
    }
  }
  zivo_sv_dg_drain(p_con);
}

void zivo_sv_dg_data_co_tx_path(UINT32 link, UINT8 app_id) {
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_data_con(link, app_id, "zivo_sv_dg_data_co_tx_path");
  if (p_con == NULL)
    return;
  tZIVO_SV_DG_UIPC *p_uipc = p_con->p_uipc;
  switch (p_uipc->state) {
    case ZIVO_SV_DG_UIPC_STATE_CLOSED:
      APPL_TRACE_ERROR("zivo_sv_dg_data_co_tx_path ChId:%d not opened", p_uipc->channel_id);
      break;
    case ZIVO_SV_DG_UIPC_STATE_OPENING:
      APPL_TRACE_DEBUG("zivo_sv_dg_data_co_tx_path UIPC channel (ChId:%d) in opening state",
                       p_uipc->channel_id);
      p_con->p_port->pending_data_from_air = TRUE;
      break;
    default:
      if (p_uipc->flow_to_app == ZIVO_SV_DG_UIPC_FLOW_OFF) {
        APPL_TRACE_DEBUG("zivo_sv_dg_data_co_tx_path UIPC Connected but Flow Off");
        p_con->p_port->pending_data_from_air = TRUE;
        break;
      }
      /* A held buffer goes before anything read after it. */
      zivo_sv_dg_data_uipc_flow_to_app_on(p_con);
      break;
  }
}

/* ---- application to peer ---- */

void zivo_sv_dg_data_port_write_ex_cback(void *p_param) {
  BT_HDR *p_buf = (BT_HDR *)p_param;
  /* Bytes read for a connection that ended since reach nobody, not the next peer on its port. */
  UINT32 link;
  memcpy(&link, (UINT8 *)(p_buf + 1) + p_buf->offset - sizeof(link), sizeof(link));
  UINT16 port_handle = bta_dg_link_port(link);
  if (port_handle == 0) {
    APPL_TRACE_DEBUG("zivo_sv_dg_data_port_write_ex_cback: link 0x%08x ended", link);
    GKI_freebuf(p_buf);
    return;
  }
  if (PORT_Write(port_handle, p_buf) == PORT_ERR_LINE)
    zivo_sv_dg_clear_line_error(port_handle);
}

void zivo_sv_dg_data_co_rx_path(UINT32 link, UINT8 app_id, UINT16 mtu) {
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_data_con(link, app_id, "zivo_sv_dg_data_co_rx_path");
  if (p_con == NULL)
    return;
  tZIVO_SV_DG_UIPC *p_uipc = p_con->p_uipc;
  if (p_uipc->state == ZIVO_SV_DG_UIPC_STATE_CLOSED) {
    APPL_TRACE_ERROR("zivo_sv_dg_data_co_rx_path ChId:%d not opened", p_uipc->channel_id);
    return;
  }
  if (p_uipc->state == ZIVO_SV_DG_UIPC_STATE_OPENING) {
    APPL_TRACE_DEBUG("zivo_sv_dg_data_co_rx_path UIPC channel (ChId:%d) in opening state",
                     p_uipc->channel_id);
    return;
  }
  if (p_con->p_port->p_pending_to_air != NULL) {
    /* Bytes read earlier still wait for a buffer to carry them: nothing is read past them. */
    return;
  }
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(ZIVO_SV_DG_RX_POOL);
  if (p_buf == NULL) {
    /* The socket's notice is armed again once a buffer is free, not now: it would come straight
     * back while the pool stays empty. */
    APPL_TRACE_ERROR("zivo_sv_dg_data_co_rx_path cannot alloc GKI RFCOMM Buffer");
    zivo_sv_rx_wait_buf(p_uipc->channel_id, GKI_get_pool_bufsize(ZIVO_SV_DG_RX_POOL));
    return;
  } else {
    UINT32 room = GKI_get_buf_size(p_buf) - sizeof(BT_HDR) - ZIVO_SV_DG_DATA_OFFSET;
    UINT32 want = mtu < room ? mtu : room;
    p_buf->offset = ZIVO_SV_DG_DATA_OFFSET;
    UINT16 evt = 0;
    UINT32 n = want != 0 ? UIPC_Read(p_uipc->channel_id, &evt,
                                     (UINT8 *)(p_buf + 1) + ZIVO_SV_DG_DATA_OFFSET, want)
                         : 0;
    if (n > 0) {
      p_buf->len = (UINT16)n;
      /* The link rides in the room in front of the data, which the port's headers take later. */
      memcpy((UINT8 *)(p_buf + 1) + p_buf->offset - sizeof(link), &link, sizeof(link));
      /* Bytes read are the peer's: a write no buffer carries waits with the connection, and the
       * socket is read again once it went. */
      p_con->p_port->p_pending_to_air = p_buf;
      zivo_sv_post_or_keep(zivo_sv_dg_post_to_air, p_con);
      return;
    } else {
      GKI_freebuf(p_buf);
    }
  }
  UIPC_Ioctl(p_uipc->channel_id, UIPC_REQ_RX_READY, NULL);
}

/* ---- events ---- */

void zivo_sv_dg_bta_co_evt_hdlr(UINT16 event, tZIVO_BTA_CO_MSG *p_msg) {
  const UINT8 *p = (const UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE;
  UINT16 len = p_msg->hdr.len;
  tZIVO_SV_DG_CO_MSG msg;
  memset(&msg, 0, sizeof(msg));
  switch (event) {
    case ZIVO_SV_DG_CO_OPEN:
      if (len != sizeof(msg.open))
        break;
      memcpy(&msg.open, p, sizeof(msg.open));
      zivo_sv_dg_data_co_open(&msg.open);
      return;
    case ZIVO_SV_DG_CO_CLOSE:
      if (len != sizeof(msg.close))
        break;
      memcpy(&msg.close, p, sizeof(msg.close));
      zivo_sv_dg_data_co_close(&msg.close);
      return;
    case ZIVO_SV_DG_CO_TX_PATH:
      if (len != sizeof(msg.tx_path))
        break;
      memcpy(&msg.tx_path, p, sizeof(msg.tx_path));
      zivo_sv_dg_data_co_tx_path(msg.tx_path.port_handle, msg.tx_path.app_id);
      return;
    case ZIVO_SV_DG_CO_RX_PATH:
      if (len != sizeof(msg.rx_path))
        break;
      memcpy(&msg.rx_path, p, sizeof(msg.rx_path));
      zivo_sv_dg_data_co_rx_path(msg.rx_path.port_handle, msg.rx_path.app_id, msg.rx_path.mtu);
      return;
    default:
      APPL_TRACE_ERROR("zivo_sv_dg_bta_co_evt_hdlr: event=%d unsupported", event);
      return;
  }
  APPL_TRACE_ERROR("zivo_sv_dg_bta_co_evt_hdlr: event=%d bad length %d", event, len);
}

void zivo_sv_dg_data_uipc_cback(BT_HDR *p_msg) {
  zivo_sv_uipc_forward(ZIVO_SV_MODULE_DG, p_msg->event, (tUIPC_CH_ID)p_msg->layer_specific, NULL,
                       0);
  GKI_freebuf(p_msg);
}

void zivo_sv_dg_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg) {
  tZIVO_SV_DG_CON *p_con = zivo_sv_dg_get_con_by_channel_id(p_msg->channel_id);
  if (p_con == NULL) {
    APPL_TRACE_ERROR("zivo_sv_dg_uipc_evt_hdlr p_con not found");
    return;
  }
  tZIVO_SV_DG_UIPC *p_uipc = p_con->p_uipc;
  if (p_uipc->state == ZIVO_SV_DG_UIPC_STATE_CLOSED) {
    /* An event of a socket server closed since. */
    APPL_TRACE_DEBUG("zivo_sv_dg_uipc_evt_hdlr ChId:%d closed, event %d", p_uipc->channel_id,
                     event);
    return;
  }
  switch (event) {
    case UIPC_EVT_OPEN:
      p_uipc->state = ZIVO_SV_DG_UIPC_STATE_CONNECTED;
      p_uipc->flow_to_app = ZIVO_SV_DG_UIPC_FLOW_ON;
      /* The new client's bytes are announced, whatever the one before left armed (once a read
       * buffer is free, when the last read found none). */
      if (!zivo_sv_rx_waiting(p_uipc->channel_id))
        UIPC_Ioctl(p_uipc->channel_id, UIPC_REQ_RX_READY, NULL);
      zivo_sv_dg_data_uipc_flow_to_app_on(p_con);
      break;
    case UIPC_EVT_CLOSE:
      /* The socket server takes the next client. */
      p_uipc->state = ZIVO_SV_DG_UIPC_STATE_OPENING;
      p_uipc->flow_to_app = ZIVO_SV_DG_UIPC_FLOW_OFF;
      break;
    case UIPC_EVT_RX_DATA:
      APPL_TRACE_ERROR("zivo_sv_dg_uipc_evt_hdlr UIPC_RX_DATA_EVT not allowed");
      break;
    case UIPC_EVT_RX_READY:
      /* The notice is given once: no buffer to carry it, it is given again later. */
      if (p_con->p_port->link != 0) {
        p_con->p_port->rx_ready_owed = TRUE;
        zivo_sv_post_or_keep(zivo_sv_dg_post_to_air, p_con);
      }
      break;
    case UIPC_EVT_TX_READY:
      p_uipc->flow_to_app = ZIVO_SV_DG_UIPC_FLOW_ON;
      zivo_sv_dg_data_uipc_flow_to_app_on(p_con);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_dg_uipc_evt_hdlr bad event:%d", event);
      break;
  }
}
