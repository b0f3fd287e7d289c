/* Server PAN module, data path: frames between each connection and its data socket, in turns
 * of at most three reads, records, writes and frames, with flow control both ways. */
#include <string.h>

#include "bta/pan/bta_pan_ci.h"
#include "bta/sys/bta_sys_link.h"
#include "include/bt_trace.h"
#include "server/pan/zivo_pan_util.h"
#include "server/pan/zivo_sv_pan.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_rx_wait.h"

/* Socket reads: at most 1546 bytes into 1554-byte buffers, three per ready event, and none
 * while more than three raw buffers wait. */
#define ZIVO_SV_PAN_READ_LEN 1546
#define ZIVO_SV_PAN_READ_BUF (ZIVO_SV_PAN_READ_LEN + sizeof(BT_HDR))
#define ZIVO_SV_PAN_PER_TURN 3
#define ZIVO_SV_PAN_MAX_UIPC_Q 3
/* Frames waiting for the socket below which the PAN service may send more. */
#define ZIVO_SV_PAN_TX_Q_LOW 5

UINT16 zivo_sv_pan_con_handle(const tZIVO_SV_PAN_CON *p_con) {
  return bta_sys_link_lower(p_con->link);
}

tZIVO_SV_PAN_CON *zivo_sv_pan_con_by_handle(UINT16 handle) {
  for (auto &c : zivo_sv_pan_cb.con)
    if (c.in_use && zivo_sv_pan_con_handle(&c) == handle)
      return &c;
  return NULL;
}

tZIVO_SV_PAN_CON *zivo_sv_pan_con_by_link(UINT32 link) {
  for (auto &c : zivo_sv_pan_cb.con)
    if (c.in_use && c.link == link)
      return &c;
  return NULL;
}

static UINT8 zivo_sv_pan_index(tZIVO_SV_PAN_CON *p_con) {
  return (UINT8)(p_con - zivo_sv_pan_cb.con);
}

static tUIPC_CH_ID zivo_sv_pan_channel(UINT8 index) {
  return (tUIPC_CH_ID)(UIPC_CH_ID_PAN_FIRST + index);
}

static void zivo_sv_pan_free_q(BUFFER_Q *p_q) {
  while (!GKI_IS_QUEUE_EMPTY(p_q))
    GKI_freebuf(GKI_dequeue(p_q));
}

void zivo_sv_pan_con_shut(tZIVO_SV_PAN_CON *p_con) {
  p_con->in_use = FALSE;
  /* A notice the channel's socket server still owes does not reach the slot's next connection. */
  if (p_con->uipc_state != ZIVO_SV_PAN_UIPC_STATE_CLOSED) {
    zivo_sv_uipc_close(zivo_sv_pan_channel(zivo_sv_pan_index(p_con)));
    p_con->uipc_state = ZIVO_SV_PAN_UIPC_STATE_CLOSED;
  }
  zivo_sv_pan_free_q(&p_con->rx_q);
  zivo_sv_pan_free_q(&p_con->tx_q);
  zivo_sv_pan_free_q(&p_con->uipc_q);
}

/* Asks for the next readable report, while the PAN service takes frames and a read buffer was
 * free at the last read (else the wait for one asks). */
static void zivo_sv_pan_rearm_rx(UINT8 index) {
  if (zivo_sv_pan_cb.con[index].rx_flow == ZIVO_SV_PAN_UIPC_FLOW_ON &&
      !zivo_sv_rx_waiting(zivo_sv_pan_channel(index)))
    UIPC_Ioctl(zivo_sv_pan_channel(index), UIPC_REQ_RX_READY, NULL);
}

/* Continues in a later turn of the server task. FALSE when the event was lost (no buffer and
 * no room to keep it): nothing else may come to run the queue again, so the caller carries on
 * in this turn. */
static BOOLEAN zivo_sv_pan_post_self(UINT16 event, UINT8 index) {
  return zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, event, zivo_sv_pan_channel(index), NULL, 0);
}

/* ---- toward the client ---- */

void zivo_sv_pan_uipc_tx_data_runq(UINT8 index) {
  tZIVO_SV_PAN_CON *c = &zivo_sv_pan_cb.con[index];
  int writes = 0;
  while (c->uipc_state == ZIVO_SV_PAN_UIPC_STATE_CONNECTED &&
         c->tx_flow == ZIVO_SV_PAN_UIPC_FLOW_ON) {
    BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&c->tx_q);
    if (p_buf == NULL)
      break;
    if (UIPC_SendBuf(zivo_sv_pan_channel(index), p_buf)) {
      if (++writes == ZIVO_SV_PAN_PER_TURN && !GKI_IS_QUEUE_EMPTY(&c->tx_q)) {
        tZIVO_SV_PAN_CO_TX_WRITEBUF_MSG msg = {c->link, NULL};
        if (zivo_sv_co_forward(ZIVO_SV_MODULE_PAN, ZIVO_SV_PAN_CO_TX_WRITEBUF, &msg, sizeof(msg)))
          break;
        /* The next turn was lost: the queue is served on in this one. */
        writes = 0;
      }
      continue;
    }
    if (p_buf->layer_specific == 0) {
      /* The socket would block: the rest of the frame waits for transmit-ready. */
      GKI_enqueue_head(&c->tx_q, p_buf);
      UIPC_Ioctl(zivo_sv_pan_channel(index), UIPC_REQ_TX_READY, NULL);
      c->tx_flow = ZIVO_SV_PAN_UIPC_FLOW_OFF;
    } else {
      APPL_TRACE_ERROR("zivo_sv_pan_co_tx_writebuf_hdlr UIPC send failed");
      GKI_freebuf(p_buf);
    }
    break;
  }
  if (c->tx_q.count < ZIVO_SV_PAN_TX_Q_LOW)
    bta_pan_ci_tx_flow(c->link, TRUE);
}

void zivo_sv_pan_co_tx_writebuf_hdlr(tZIVO_BTA_CO_MSG *p_msg) {
  if (p_msg->hdr.len != sizeof(tZIVO_SV_PAN_CO_TX_WRITEBUF_MSG)) {
    APPL_TRACE_ERROR("zivo_sv_pan_co_tx_writebuf_hdlr Invalid request");
    return;
  }
  tZIVO_SV_PAN_CO_TX_WRITEBUF_MSG msg;
  memcpy(&msg, (UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE, sizeof(msg));
  tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_link(msg.link);
  if (c == NULL) {
    APPL_TRACE_ERROR("zivo_sv_pan_co_tx_writebuf_hdlr: no entry. Link:0x%08x", msg.link);
    if (msg.p_buf != NULL) {
      GKI_freebuf(msg.p_buf);
      bta_pan_ci_tx_flow(msg.link, TRUE);
    }
    return;
  }
  if (msg.p_buf != NULL) {
    BT_HDR *p_buf = msg.p_buf;
    UINT8 hdr[ZIVO_PAN_UIPC_HDR_SIZE] = {ZIVO_PAN_UIPC_DATA_EVT, 0, (UINT8)p_buf->len,
                                         (UINT8)(p_buf->len >> 8)};
    if (zivo_pan_util_add_header(&p_buf, hdr, sizeof(hdr), 0, 0) == NULL) {
      GKI_freebuf(p_buf);
      return;
    }
    GKI_enqueue(&c->tx_q, p_buf);
  }
  zivo_sv_pan_uipc_tx_data_runq(zivo_sv_pan_index(c));
}

/* ---- from the client ---- */

void zivo_sv_pan_uipc_rx_data_runq(UINT8 index) {
  tZIVO_SV_PAN_CON *c = &zivo_sv_pan_cb.con[index];
  int frames = 0;
  while (c->rx_flow == ZIVO_SV_PAN_UIPC_FLOW_ON && !GKI_IS_QUEUE_EMPTY(&c->rx_q)) {
    BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&c->rx_q);
    UINT8 hdr[ZIVO_PAN_UIPC_DATA_REQ_SIZE];
    if (!zivo_pan_util_get_header(p_buf, hdr, sizeof(hdr))) {
      APPL_TRACE_ERROR("zivo_sv_pan_uipc_rx_data_runq invalid request");
      GKI_freebuf(p_buf);
      return;
    }
    UINT16 handle = (UINT16)(hdr[0] | hdr[1] << 8);
    if (handle != zivo_sv_pan_con_handle(c)) {
      /* A socket carries the frames of its own connection only. */
      APPL_TRACE_ERROR("zivo_sv_pan_uipc_rx_data_runq: handle %d on the socket of %d", handle,
                       zivo_sv_pan_con_handle(c));
      GKI_freebuf(p_buf);
      continue;
    }
    BD_ADDR src, dst;
    memcpy(src, hdr + 2, BD_ADDR_LEN);
    memcpy(dst, hdr + 8, BD_ADDR_LEN);
    UINT16 protocol = (UINT16)(hdr[14] | hdr[15] << 8);
    /* Made for this connection: should it end before the service takes the frame, the frame
     * reaches nobody, not the next link on its handle. */
    bta_pan_ci_rx_writebuf(c->link, dst, src, protocol, p_buf, hdr[16] != 0);
    if (++frames == ZIVO_SV_PAN_PER_TURN && !GKI_IS_QUEUE_EMPTY(&c->rx_q)) {
      if (zivo_sv_pan_post_self(ZIVO_SV_PAN_UIPC_DATA_RUNQ_EVT, index))
        return;
      frames = 0;
    }
  }
}

/* The client's stream cannot be trusted any more: it goes, with what it sent. The record may
 * be judged turns after it was read, when its client may have left and another taken the
 * socket: the reset names the connection the record came from. */
static void zivo_sv_pan_drop_client(UINT8 index) {
  tZIVO_SV_PAN_CON *c = &zivo_sv_pan_cb.con[index];
  zivo_sv_pan_free_q(&c->uipc_q);
  UINT16 conn = c->uipc_q_conn;
  UIPC_Ioctl(zivo_sv_pan_channel(index), UIPC_RESET, &conn);
}

void zivo_sv_pan_uipc_rx_runq(UINT8 index) {
  tZIVO_SV_PAN_CON *c = &zivo_sv_pan_cb.con[index];
  int records = 0;
  while (!GKI_IS_QUEUE_EMPTY(&c->uipc_q)) {
    BOOLEAN too_long;
    BT_HDR *p_msg = zivo_pan_util_uipc_get_msg(&c->uipc_q, ZIVO_PAN_UIPC_MAX_REQ_LEN, &too_long);
    if (too_long) {
      APPL_TRACE_ERROR("zivo_sv_pan_uipc_rx_runq: record too long, client dropped");
      zivo_sv_pan_drop_client(index);
      return;
    }
    if (p_msg == NULL) {
      if (c->uipc_q.count <= 1)
        zivo_sv_pan_rearm_rx(index);
      return;
    }
    if (p_msg->event != ZIVO_PAN_UIPC_DATA_CMD) {
      APPL_TRACE_ERROR("zivo_pan_sv_uipc_rx_msg_hdlr Event:%d", p_msg->event);
      GKI_freebuf(p_msg);
    } else if (p_msg->len <= ZIVO_PAN_UIPC_DATA_REQ_SIZE) {
      APPL_TRACE_ERROR("zivo_sv_pan_uipc_rx_data_hdlr: Invalid data");
      GKI_freebuf(p_msg);
    } else {
      GKI_enqueue(&c->rx_q, p_msg);
      zivo_sv_pan_uipc_rx_data_runq(index);
    }
    if (++records == ZIVO_SV_PAN_PER_TURN && !GKI_IS_QUEUE_EMPTY(&c->uipc_q)) {
      if (zivo_sv_pan_post_self(ZIVO_SV_PAN_UIPC_RUNQ_EVT, index)) {
        if (c->uipc_q.count <= 1)
          zivo_sv_pan_rearm_rx(index);
        return;
      }
      records = 0;
    }
  }
  zivo_sv_pan_rearm_rx(index);
}

static void zivo_sv_pan_read(UINT8 index) {
  tZIVO_SV_PAN_CON *c = &zivo_sv_pan_cb.con[index];
  for (int i = 0; i < ZIVO_SV_PAN_PER_TURN; i++) {
    if (c->uipc_state != ZIVO_SV_PAN_UIPC_STATE_CONNECTED ||
        c->rx_flow != ZIVO_SV_PAN_UIPC_FLOW_ON || c->uipc_q.count > ZIVO_SV_PAN_MAX_UIPC_Q)
      break;
    BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(ZIVO_SV_PAN_READ_BUF);
    if (p_buf == NULL) {
      zivo_sv_rx_wait_buf(zivo_sv_pan_channel(index), ZIVO_SV_PAN_READ_BUF);
      break;
    }
    UINT16 conn = 0;
    UINT32 n =
        UIPC_Read(zivo_sv_pan_channel(index), &conn, (UINT8 *)(p_buf + 1), ZIVO_SV_PAN_READ_LEN);
    if (n == 0 || n > ZIVO_SV_PAN_READ_LEN) {
      GKI_freebuf(p_buf);
      break;
    }
    /* Bytes of another connection than those queued: the client they came from has left (its
     * departure not yet handled), and its unfinished record goes with it rather than being
     * completed with the next client's bytes. */
    if (conn != c->uipc_q_conn)
      zivo_sv_pan_free_q(&c->uipc_q);
    c->uipc_q_conn = conn;
    p_buf->event = 0;
    p_buf->offset = 0;
    p_buf->layer_specific = 0;
    p_buf->len = (UINT16)n;
    GKI_enqueue(&c->uipc_q, p_buf);
  }
  zivo_sv_pan_uipc_rx_runq(index);
}

/* ---- flow from the PAN layer ---- */

void zivo_sv_pan_co_rx_flow_notify(UINT32 link, BOOLEAN enable) {
  if (enable)
    return;
  tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_link(link);
  if (c != NULL)
    c->rx_flow = ZIVO_SV_PAN_UIPC_FLOW_OFF;
}

void zivo_sv_pan_co_rx_flow_hdlr(tZIVO_BTA_CO_MSG *p_msg) {
  if (p_msg->hdr.len != sizeof(tZIVO_SV_PAN_CO_RX_FLOW_MSG)) {
    APPL_TRACE_ERROR("zivo_sv_pan_co_rx_flow_hdlr Invalid request");
    return;
  }
  tZIVO_SV_PAN_CO_RX_FLOW_MSG msg;
  memcpy(&msg, (UINT8 *)p_msg + ZIVO_SV_FWD_HDR_SIZE, sizeof(msg));
  tZIVO_SV_PAN_CON *c = zivo_sv_pan_con_by_link(msg.link);
  if (c == NULL) {
    APPL_TRACE_ERROR("zivo_sv_pan_co_rx_flow_hdlr: no entry. Link:0x%08x", msg.link);
    return;
  }
  if (!msg.enable) {
    c->rx_flow = ZIVO_SV_PAN_UIPC_FLOW_OFF;
    return;
  }
  c->rx_flow = ZIVO_SV_PAN_UIPC_FLOW_ON;
  UINT8 index = zivo_sv_pan_index(c);
  zivo_sv_pan_uipc_rx_data_runq(index);
  /* Reading stopped while the flow was off: it starts again now. */
  if (c->uipc_state == ZIVO_SV_PAN_UIPC_STATE_CONNECTED && c->uipc_q.count <= 1)
    zivo_sv_pan_rearm_rx(index);
}

/* ---- the data channels ---- */

/* IPC threads: every event of channels 48 to 54 goes to the server task. */
void zivo_sv_pan_uipc_cback(BT_HDR *p_msg) {
  tUIPC_CH_ID ch = (tUIPC_CH_ID)p_msg->layer_specific;
  if (ch < UIPC_CH_ID_PAN_FIRST || ch > UIPC_CH_ID_PAN_LAST) {
    GKI_freebuf(p_msg);
    return;
  }
  /* The channels notify only (the module reads the socket itself): data never comes here. Were
   * it forwarded, by reference, an event dropped as of a closed opening would leak it. */
  if (p_msg->event != UIPC_EVT_RX_DATA)
    zivo_sv_uipc_forward(ZIVO_SV_MODULE_PAN, p_msg->event, ch, NULL, 0);
  GKI_freebuf(p_msg);
}

void zivo_sv_pan_uipc_evt_hdlr(UINT16 event, tZIVO_UIPC_MSG *p_msg) {
  if (p_msg->channel_id < UIPC_CH_ID_PAN_FIRST || p_msg->channel_id > UIPC_CH_ID_PAN_LAST ||
      !zivo_sv_pan_cb.con[p_msg->channel_id - UIPC_CH_ID_PAN_FIRST].in_use) {
    APPL_TRACE_ERROR("zivo_sv_pan_uipc_evt_hdlr no con:%d", p_msg->channel_id);
    return;
  }
  UINT8 index = (UINT8)(p_msg->channel_id - UIPC_CH_ID_PAN_FIRST);
  tZIVO_SV_PAN_CON *c = &zivo_sv_pan_cb.con[index];
  switch (event) {
    case UIPC_EVT_OPEN:
      c->uipc_state = ZIVO_SV_PAN_UIPC_STATE_CONNECTED;
      c->tx_flow = ZIVO_SV_PAN_UIPC_FLOW_ON;
      zivo_sv_pan_rearm_rx(index);
      if (!GKI_IS_QUEUE_EMPTY(&c->tx_q))
        zivo_sv_pan_uipc_tx_data_runq(index);
      break;
    case UIPC_EVT_CLOSE:
      /* Frames for the client wait no more; bytes of its unfinished record go with it. The
       * socket server listens for the next client: the channel stays open until the link's end
       * closes it. */
      c->uipc_state = ZIVO_SV_PAN_UIPC_STATE_OPENING;
      c->tx_flow = ZIVO_SV_PAN_UIPC_FLOW_ON;
      zivo_sv_pan_free_q(&c->tx_q);
      zivo_sv_pan_free_q(&c->uipc_q);
      bta_pan_ci_tx_flow(c->link, TRUE);
      break;
    case UIPC_EVT_RX_READY:
      zivo_sv_pan_read(index);
      break;
    case UIPC_EVT_TX_READY:
      c->tx_flow = ZIVO_SV_PAN_UIPC_FLOW_ON;
      zivo_sv_pan_uipc_tx_data_runq(index);
      break;
    case ZIVO_SV_PAN_UIPC_RUNQ_EVT:
      zivo_sv_pan_uipc_rx_runq(index);
      break;
    case ZIVO_SV_PAN_UIPC_DATA_RUNQ_EVT:
      zivo_sv_pan_uipc_rx_data_runq(index);
      break;
    default:
      APPL_TRACE_ERROR("zivo_sv_pan_uipc_evt_hdlr bad event:%d", event);
      break;
  }
}
