/* Stand-ins for the HID host module's NFC relay functions until the HID host lands: it knows
 * no HID device, so no interface can be added and no NCI connection made. */
#include "server/nsa/zivo_sv_nsa.h"

tZIVO_STATUS zivo_sv_hh_nsa_register(BD_ADDR, UINT8, UINT8) {
  return ZIVO_BAD_PARAM;
}

void zivo_sv_hh_nsa_deregister(BD_ADDR) {}

tZIVO_STATUS zivo_sv_hh_nsa_connect_req(BD_ADDR, tZIVO_CLIENT_NB client_num) {
  UINT8 refused = 1;
  zivo_sv_nsa_uipc_nci_send(client_num, ZIVO_NSA_NCI_CONNECT_RSP, &refused, 1);
  return ZIVO_BAD_PARAM;
}

void zivo_sv_hh_nsa_disconnect_ind(BD_ADDR) {}

void zivo_sv_hh_nsa_send(BD_ADDR, UINT8 *, UINT16) {}
