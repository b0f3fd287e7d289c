/* Voice over HCI through IPC channel 9. Runs in the stack task, except the route, which the
 * server task sets from the client's requests. */
#include "server/sys/zivo_media_sco.h"

#include <string.h>

#include "bta/dm/bta_dm_sco_co.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "udrv/uipc.h"

tZIVO_SCO_CODEC_CB zivo_sco_codec_cb;

tZIVO_STATUS zivo_sco_set_route(UINT8 route) {
  APPL_TRACE_DEBUG("zivo_sco_set_route: %d", route);
  zivo_sco_codec_cb.cur_sco_route = route;
  return ZIVO_SUCCESS;
}

UINT8 zivo_sco_get_route(void) {
  return zivo_sco_codec_cb.cur_sco_route;
}

static void zivo_sco_free_all(void) {
  BT_HDR *p_buf;
  while ((p_buf = (BT_HDR *)GKI_dequeue(&zivo_sco_codec_cb.out_q)) != NULL)
    GKI_freebuf(p_buf);
  /* A partly filled buffer belongs to the link that ends: one call's audio never reaches
   * another. */
  if (zivo_sco_codec_cb.p_buf != NULL) {
    GKI_freebuf(zivo_sco_codec_cb.p_buf);
    zivo_sco_codec_cb.p_buf = NULL;
  }
}

void zivo_sco_codec_open(const tZIVO_SCO_CODEC_CFG *p_cfg) {
  zivo_sco_free_all();
  GKI_init_q(&zivo_sco_codec_cb.out_q);
  zivo_sco_codec_cb.sco_handle = p_cfg->sco_handle;
  zivo_sco_codec_cb.p_cback = p_cfg->p_cback;
  zivo_sco_codec_cb.cb_event = p_cfg->cb_event;
  zivo_sco_codec_cb.open = TRUE;
  /* The uplink starts empty: audio left in the client's ring before this link is not sent. */
  UIPC_Ioctl(UIPC_CH_ID_SCO, UIPC_REQ_RX_FLUSH, NULL);
}

void zivo_sco_codec_close(void) {
  zivo_sco_free_all();
  zivo_sco_codec_cb.open = FALSE;
  zivo_sco_codec_cb.p_cback = NULL;
}

void zivo_sco_codec_readbuf(BT_HDR **pp_buf) {
  *pp_buf = (BT_HDR *)GKI_dequeue(&zivo_sco_codec_cb.out_q);
  /* Buffers left behind: the profile is asked again, so none stays queued. */
  if (*pp_buf != NULL && !GKI_queue_is_empty(&zivo_sco_codec_cb.out_q) &&
      zivo_sco_codec_cb.p_cback != NULL)
    zivo_sco_codec_cb.p_cback(zivo_sco_codec_cb.cb_event, zivo_sco_codec_cb.sco_handle);
}

void zivo_sco_data_cback(UINT16 len) {
  tZIVO_SCO_CODEC_CB *p_cb = &zivo_sco_codec_cb;
  /* Voice before the link's opening (the controller's first packets come before the profile
   * opens it), or on a link opened with the PCM route, has no uplink to fill. */
  if (!p_cb->open)
    return;
  while (len != 0) {
    APPL_TRACE_DEBUG("zivo_sco_data_cback len %d", len);
    if (p_cb->p_buf == NULL) {
      BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(ZIVO_SCO_POOL_ID);
      if (p_buf == NULL) {
        APPL_TRACE_ERROR("Can not allocate SCO buffer.");
        return;
      }
      if (GKI_get_buf_size(p_buf) < sizeof(BT_HDR) + ZIVO_SCO_HDR_SIZE + ZIVO_SCO_BUF_SIZE) {
        APPL_TRACE_ERROR("SCO buffer too small.");
        GKI_freebuf(p_buf);
        return;
      }
      memset(p_buf + 1, 0, ZIVO_SCO_HDR_SIZE + ZIVO_SCO_BUF_SIZE);
      p_buf->len = 0;
      p_buf->offset = ZIVO_SCO_HDR_SIZE;
      p_buf->event = 0;
      p_buf->layer_specific = 0;
      p_cb->p_buf = p_buf;
    }
    BT_HDR *p_buf = p_cb->p_buf;
    UINT16 room = (UINT16)(ZIVO_SCO_BUF_SIZE - p_buf->len);
    UINT16 n = len < room ? len : room;
    UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset + p_buf->len;
    UINT32 got = UIPC_Read(UIPC_CH_ID_SCO, NULL, p, n);
    if (got < n)
      APPL_TRACE_WARNING("warning zivo_sco_data_cback underrun");
    /* Missing bytes stay zero: silence. */
    p_buf->len = (UINT16)(p_buf->len + n);
    if (p_buf->len == ZIVO_SCO_BUF_SIZE) {
      GKI_enqueue(&p_cb->out_q, p_buf);
      p_cb->p_buf = NULL;
    }
    len = (UINT16)(len - n);
  }
  if (!GKI_queue_is_empty(&p_cb->out_q) && p_cb->p_cback != NULL)
    p_cb->p_cback(p_cb->cb_event, p_cb->sco_handle);
}

void zivo_sco_codec_callback(UINT16 event, UINT16 handle) {
  bta_dm_sco_ci_data_ready(event, handle);
}
