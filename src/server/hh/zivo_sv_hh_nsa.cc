/* The HID side of the NFC relay, what the relay module asks: a HID device registered as an NCI
 * transport has an input and an output report id; one NCI client is bound to it; the client's
 * NCI packets go to the device as output reports. */
#include <string.h>

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/hh/zivo_sv_hh.h"
#include "server/nsa/zivo_sv_nsa.h"

tZIVO_STATUS zivo_sv_hh_nsa_register(BD_ADDR bd_addr, UINT8 in_report_id, UINT8 out_report_id) {
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(bd_addr);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_nsa_register Unknown BdAddr:" ZIVO_HH_NSA_BDA_FMT,
                     ZIVO_HH_NSA_BDA(bd_addr));
    return ZIVO_BAD_PARAM;
  }
  p_dev->in_report_id = in_report_id;
  p_dev->out_report_id = out_report_id;
  p_dev->client_num = ZIVO_CLIENT_NONE;
  return ZIVO_SUCCESS;
}

/* The interface is gone: its NCI client is let go, so the device's reports go back to the
 * report FIFO and nothing reaches a socket client that later takes the same slot. */
void zivo_sv_hh_nsa_deregister(BD_ADDR bd_addr) {
  APPL_TRACE_DEBUG("zivo_sv_hh_nsa_deregister BdAddr:" ZIVO_HH_NSA_BDA_FMT,
                   ZIVO_HH_NSA_BDA(bd_addr));
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(bd_addr);
  if (p_dev != NULL)
    p_dev->client_num = ZIVO_CLIENT_NONE;
}

tZIVO_STATUS zivo_sv_hh_nsa_connect_req(BD_ADDR bd_addr, tZIVO_CLIENT_NB client_num) {
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(bd_addr);
  UINT8 answer;
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_nsa_connect_req Unknown BdAddr:" ZIVO_HH_NSA_BDA_FMT,
                     ZIVO_HH_NSA_BDA(bd_addr));
    answer = 1;
    zivo_sv_nsa_uipc_nci_send(client_num, ZIVO_NSA_NCI_CONNECT_RSP, &answer, 1);
    return ZIVO_BAD_PARAM;
  }
  APPL_TRACE_DEBUG("zivo_sv_hh_nsa_connect_req Accepted");
  answer = 0;
  zivo_sv_nsa_uipc_nci_send(client_num, ZIVO_NSA_NCI_CONNECT_RSP, &answer, 1);
  p_dev->client_num = client_num;
  zivo_sv_nsa_uipc_nci_send(client_num, p_dev->connected ? ZIVO_NSA_NCI_READY : ZIVO_NSA_NCI_CLOSED,
                            NULL, 0);
  return ZIVO_SUCCESS;
}

void zivo_sv_hh_nsa_disconnect_ind(BD_ADDR bd_addr) {
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(bd_addr);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_nsa_disconnect_ind Unknown BdAddr:" ZIVO_HH_NSA_BDA_FMT,
                     ZIVO_HH_NSA_BDA(bd_addr));
    return;
  }
  p_dev->client_num = ZIVO_CLIENT_NONE;
}

void zivo_sv_hh_nsa_send(BD_ADDR bd_addr, UINT8 *p_data, UINT16 length) {
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(bd_addr);
  if (p_dev == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_nsa_send Unknown BdAddr:" ZIVO_HH_NSA_BDA_FMT,
                     ZIVO_HH_NSA_BDA(bd_addr));
    return;
  }
  if (!p_dev->connected) {
    APPL_TRACE_ERROR("zivo_sv_hh_nsa_send Device BdAddr:" ZIVO_HH_NSA_BDA_FMT " not connected",
                     ZIVO_HH_NSA_BDA(bd_addr));
    return;
  }
  if (length > ZIVO_HH_DATA_MAX) {
    APPL_TRACE_ERROR("zivo_sv_hh_nsa_send: %d bytes too long", length);
    return;
  }
  BT_HDR *p_buf = zivo_sv_hh_report_buf(NULL, (UINT16)(length + 1), BTA_HH_RPTT_OUTPUT);
  if (p_buf == NULL) {
    APPL_TRACE_ERROR("zivo_sv_hh_nsa_send GKI_getbuf failed");
    return;
  }
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  p[0] = p_dev->out_report_id;
  if (length)
    memcpy(p + 1, p_data, length);
  scru_dump_hex(p, "NCI Over HID Tx Data", p_buf->len, TRACE_LAYER_HID, TRACE_TYPE_DEBUG);
  BTA_HhSendData(p_dev->handle, p_dev->bd_addr, p_buf);
}
