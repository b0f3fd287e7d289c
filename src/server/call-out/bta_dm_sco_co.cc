/* The device manager's SCO call-outs: with the HCI route the voice moves between HCI and the
 * client's rings on IPC channel 9; with the PCM route it stays on the controller. */
#include "bta/dm/bta_dm_sco_co.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/sys/zivo_media_sco.h"
#include "udrv/uipc.h"

/* Data paths of the enhanced synchronous parameters. */
#define BTA_DM_SCO_DATA_PATH_HCI 0
#define BTA_DM_SCO_DATA_PATH_PCM 1

void bta_dm_sco_co_init(tBTM_ENH_ESCO_PARAMS *p_params, UINT8 app_id) {
  UINT8 path = zivo_sco_get_route() == ZIVO_SCO_ROUTE_HCI ? BTA_DM_SCO_DATA_PATH_HCI
                                                          : BTA_DM_SCO_DATA_PATH_PCM;
  APPL_TRACE_DEBUG("bta_dm_sco_co_init: app %d, data path %d", app_id, path);
  p_params->input_data_path = path;
  p_params->output_data_path = path;
}

void bta_dm_sco_co_open(UINT16 handle, UINT8 pkt_size, UINT16 event) {
  if (zivo_sco_get_route() != ZIVO_SCO_ROUTE_HCI)
    return;
  APPL_TRACE_DEBUG("bta_dm_sco_co_open: handle %d, pkt_size %d", handle, pkt_size);
  tZIVO_SCO_CODEC_CFG cfg = {zivo_sco_codec_callback, 0, event, handle, pkt_size};
  zivo_sco_codec_open(&cfg);
}

void bta_dm_sco_co_close(void) {
  APPL_TRACE_DEBUG("bta_dm_sco_co_close");
  zivo_sco_codec_close();
}

void bta_dm_sco_co_in_data(BT_HDR *p_buf, UINT8 status) {
  if (p_buf->len < ZIVO_SCO_HDR_SIZE) {
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  /* The length byte counts for no more than the packet carries. */
  UINT16 len = p[2];
  if (len > p_buf->len - ZIVO_SCO_HDR_SIZE)
    len = (UINT16)(p_buf->len - ZIVO_SCO_HDR_SIZE);
  if (len > 0)
    UIPC_Send(UIPC_CH_ID_SCO, 0, p + ZIVO_SCO_HDR_SIZE, len);
  GKI_freebuf(p_buf);
  zivo_sco_data_cback(len);
}

void bta_dm_sco_co_out_data(BT_HDR **p_buf) {
  zivo_sco_codec_readbuf(p_buf);
}
