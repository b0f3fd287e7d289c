/* The HID side of the NFC relay, what the HID host gives it: input reports with the device's
 * NCI id go to the bound NCI client instead of the report FIFO, and the client is told when
 * the device connects and disconnects. */
#include "include/bt_trace.h"
#include "server/hh/zivo_sv_hh.h"
#include "server/nsa/zivo_sv_nsa.h"

/* Second byte of an NCI input report: the NCI message types the relay passes on. */
#define ZIVO_HH_NSA_NCI_DATA_HDR 0x10
#define ZIVO_HH_NSA_NCI_NTF_HDR 0x04

BOOLEAN zivo_sv_hh_nsa_received(BD_ADDR bd_addr, UINT8 *p_report, UINT16 length) {
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(bd_addr);
  if (p_dev == NULL) {
    APPL_TRACE_DEBUG("zivo_sv_hh_nsa_received Unknown BdAddr:" ZIVO_HH_NSA_BDA_FMT,
                     ZIVO_HH_NSA_BDA(bd_addr));
    return FALSE;
  }
  tZIVO_CLIENT_NB client = p_dev->client_num;
  if (client == ZIVO_CLIENT_NONE) {
    APPL_TRACE_DEBUG("zivo_sv_hh_nsa_received no NSA server connected");
    return FALSE;
  }
  /* Only NCI reports reach the trace: the others may be keystrokes. */
  if (length < 2 || p_report[0] != p_dev->in_report_id ||
      (p_report[1] != ZIVO_HH_NSA_NCI_DATA_HDR && p_report[1] != ZIVO_HH_NSA_NCI_NTF_HDR)) {
    APPL_TRACE_DEBUG("zivo_sv_hh_nsa_received this is not an NCI Report Id");
    return FALSE;
  }
  scru_dump_hex(p_report, "NCI Rx Data", length, TRACE_LAYER_HID, TRACE_TYPE_DEBUG);
  zivo_sv_nsa_uipc_nci_send(client, ZIVO_NSA_NCI_DATA, p_report + 1, (UINT16)(length - 1));
  return TRUE;
}

void zivo_sv_hh_nsa_dev_status(BD_ADDR bd_addr, BOOLEAN connected) {
  tZIVO_SV_HH_DEVICE *p_dev = zivo_sv_hh_dev_find_by_bdaddr(bd_addr);
  if (p_dev == NULL) {
    APPL_TRACE_DEBUG("zivo_sv_hh_nsa_dev_status Unknown BdAddr:" ZIVO_HH_NSA_BDA_FMT,
                     ZIVO_HH_NSA_BDA(bd_addr));
    return;
  }
  if (p_dev->client_num == ZIVO_CLIENT_NONE) {
    APPL_TRACE_DEBUG("zivo_sv_hh_nsa_dev_status no NSA server use this device");
    return;
  }
  if (connected) {
    APPL_TRACE_DEBUG("zivo_sv_hh_nsa_dev_status send NCI_READY event");
    zivo_sv_nsa_uipc_nci_send(p_dev->client_num, ZIVO_NSA_NCI_READY, NULL, 0);
  } else {
    APPL_TRACE_DEBUG("zivo_sv_hh_nsa_dev_status send NCI_CLOSE event");
    zivo_sv_nsa_uipc_nci_send(p_dev->client_num, ZIVO_NSA_NCI_CLOSED, NULL, 0);
  }
}
