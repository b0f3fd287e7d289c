/* The PAN service's call-ins: each posts a message to the stack task. */
#include <string.h>

#include "bta/pan/bta_pan_int.h"
#include "bta/sys/bta_sys_msg.h"

/* Posts the link's ready notice or flow word `p_msg` (NULL: no buffer could be had). Lost, a
 * word on or a ready notice would leave the link's frames waiting for good and a word off would
 * let them flood the application: what finds no buffer is kept on the link's block, and so is
 * everything later while anything is kept (the latest flow word wins, a notice is kept once),
 * for the stack task's settle run (bta_pan_settle). */
static void bta_pan_ci_post_or_keep(UINT32 handle, BT_HDR *p_msg, UINT8 flow, UINT8 ready) {
  tBTA_PAN_SCB *p_scb = bta_pan_scb_by_link(handle);
  if (p_scb == NULL) {
    if (p_msg != NULL)
      GKI_freebuf(p_msg);
    return;
  }
  GKI_disable();
  BOOLEAN owed = p_scb->owed_link == handle &&
                 (p_scb->flow_owed != BTA_PAN_FLOW_OWED_NONE || p_scb->ready_owed != 0);
  GKI_enable();
  if (p_msg != NULL && !owed) {
    bta_sys_sendmsg(p_msg);
    return;
  }
  if (p_msg != NULL)
    GKI_freebuf(p_msg);
  GKI_disable();
  if (p_scb->owed_link != handle) {
    p_scb->flow_owed = BTA_PAN_FLOW_OWED_NONE;
    p_scb->ready_owed = 0;
    p_scb->owed_link = handle;
  }
  if (flow != BTA_PAN_FLOW_OWED_NONE)
    p_scb->flow_owed = flow;
  p_scb->ready_owed |= ready;
  GKI_enable();
  btu_pend_wake();
}

static BT_HDR *bta_pan_ci_hdr(UINT16 size, UINT16 event, UINT32 handle) {
  return (BT_HDR *)bta_sys_link_msg_alloc(event, handle, size);
}

void bta_pan_ci_tx_ready(UINT32 handle) {
  bta_pan_ci_post_or_keep(handle, bta_pan_ci_hdr(sizeof(BT_HDR), BTA_PAN_CI_TX_READY_EVT, handle),
                          BTA_PAN_FLOW_OWED_NONE, BTA_PAN_READY_OWED_TX);
}

void bta_pan_ci_rx_ready(UINT32 handle) {
  bta_pan_ci_post_or_keep(handle, bta_pan_ci_hdr(sizeof(BT_HDR), BTA_PAN_CI_RX_READY_EVT, handle),
                          BTA_PAN_FLOW_OWED_NONE, BTA_PAN_READY_OWED_RX);
}

void bta_pan_ci_tx_flow(UINT32 handle, BOOLEAN enable) {
  /* Switched off from the stack task (the transmit call-out does so for every frame): at once,
   * so that the ready events already queued behind it leave their frames in the bounded queue
   * instead of each handing one more to the application. */
  if (!enable && GKI_get_taskid() == BTU_TASK) {
    tBTA_PAN_SCB *p_scb = bta_pan_scb_by_link(handle);
    if (p_scb != NULL)
      p_scb->app_flow_enable = FALSE;
  }
  tBTA_PAN_CI_TX_FLOW *p = (tBTA_PAN_CI_TX_FLOW *)bta_pan_ci_hdr(sizeof(tBTA_PAN_CI_TX_FLOW),
                                                                 BTA_PAN_CI_TX_FLOW_EVT, handle);
  if (p != NULL)
    p->enable = enable;
  bta_pan_ci_post_or_keep(handle, (BT_HDR *)p,
                          enable ? BTA_PAN_FLOW_OWED_ON : BTA_PAN_FLOW_OWED_OFF, 0);
}

static void bta_pan_ci_set_params(BT_HDR *p_buf, UINT32 handle, BD_ADDR dst, BD_ADDR src,
                                  UINT16 protocol, BOOLEAN ext) {
  tBTA_PAN_DATA_PARAMS *p = (tBTA_PAN_DATA_PARAMS *)p_buf;
  bdcpy(p->src, src);
  bdcpy(p->dst, dst);
  p->protocol = protocol;
  p->ext = ext;
  p->forward = FALSE;
  p->link = handle;
  p_buf->event = BTA_PAN_CI_RX_WRITEBUF_EVT;
}

void bta_pan_ci_rx_write(UINT32 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol, UINT8 *p_data,
                         UINT16 len, BOOLEAN ext) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(GKI_POOL_ID_3);
  if (p_buf == NULL)
    return;
  if ((UINT32)len + 28 > GKI_get_buf_size(p_buf) - sizeof(BT_HDR)) {
    GKI_freebuf(p_buf);
    return;
  }
  p_buf->offset = 28;
  p_buf->len = len;
  memcpy((UINT8 *)(p_buf + 1) + p_buf->offset, p_data, len);
  bta_pan_ci_set_params(p_buf, handle, dst, src, protocol, ext);
  bta_sys_sendmsg(p_buf);
}

void bta_pan_ci_rx_writebuf(UINT32 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol, BT_HDR *p_buf,
                            BOOLEAN ext) {
  /* dst and src may point into the buffer's own bytes in front of the frame. */
  BD_ADDR d, s;
  bdcpy(d, dst);
  bdcpy(s, src);
  if (p_buf->offset < BTA_PAN_PARAMS_ROOM) {
    /* The parameters would overwrite the frame: it moves down (into a new buffer when its own
     * is too small for that). */
    p_buf = GKI_set_data_offset(p_buf, BTA_PAN_PARAMS_ROOM);
    if (p_buf == NULL)
      return;
  }
  bta_pan_ci_set_params(p_buf, handle, d, s, protocol, ext);
  bta_sys_sendmsg(p_buf);
}

BT_HDR *bta_pan_ci_readbuf(UINT32 handle, BD_ADDR src, BD_ADDR dst, UINT16 *p_protocol,
                           BOOLEAN *p_ext, BOOLEAN *p_forward) {
  tBTA_PAN_SCB *p_scb = bta_pan_scb_by_link(handle);
  if (p_scb == NULL)
    return NULL;
  BT_HDR *p_buf = (BT_HDR *)GKI_dequeue(&p_scb->data_queue);
  if (p_buf == NULL)
    return NULL;
  /* The parameters lie over the room in front of the frame: read before the caller reuses it. */
  const tBTA_PAN_DATA_PARAMS *p = (const tBTA_PAN_DATA_PARAMS *)p_buf;
  bdcpy(src, p->src);
  bdcpy(dst, p->dst);
  *p_protocol = p->protocol;
  *p_ext = p->ext;
  *p_forward = p->forward;
  return p_buf;
}

tBTA_STATUS bta_pan_ci_set_pfilters(UINT32 handle, UINT16 num_filters, UINT16 *p_start_array,
                                    UINT16 *p_end_array) {
  if (num_filters > BTA_PAN_MAX_FILTERS)
    return BTA_FAILURE;
  tBTA_PAN_CI_PFILT *p = (tBTA_PAN_CI_PFILT *)GKI_getbuf(sizeof(tBTA_PAN_CI_PFILT));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_PAN_CI_SET_PFILT_EVT;
  bta_sys_link_to_msg(&p->hdr, handle);
  p->num = num_filters;
  if (num_filters) {
    memcpy(p->start, p_start_array, num_filters * sizeof(UINT16));
    memcpy(p->end, p_end_array, num_filters * sizeof(UINT16));
  }
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}

tBTA_STATUS bta_pan_ci_set_mfilters(UINT32 handle, UINT16 num_mcast_filters, UINT8 *p_start_array,
                                    UINT8 *p_end_array) {
  if (num_mcast_filters > BTA_PAN_MAX_FILTERS)
    return BTA_FAILURE;
  tBTA_PAN_CI_MFILT *p = (tBTA_PAN_CI_MFILT *)GKI_getbuf(sizeof(tBTA_PAN_CI_MFILT));
  if (p == NULL)
    return BTA_NO_RESOURCES;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_PAN_CI_SET_MFILT_EVT;
  bta_sys_link_to_msg(&p->hdr, handle);
  p->num = num_mcast_filters;
  if (num_mcast_filters) {
    memcpy(p->start, p_start_array, num_mcast_filters * BD_ADDR_LEN);
    memcpy(p->end, p_end_array, num_mcast_filters * BD_ADDR_LEN);
  }
  bta_sys_sendmsg(p);
  return BTA_SUCCESS;
}
