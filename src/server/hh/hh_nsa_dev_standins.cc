/* Stand-ins for the NFC relay's report and link-state side of the HID host until the relay's
 * HID part lands: no report is NCI traffic and nobody is told of link changes. */
#include "server/hh/zivo_sv_hh.h"

BOOLEAN zivo_sv_hh_nsa_received(BD_ADDR, UINT8 *, UINT16) {
  return FALSE;
}

void zivo_sv_hh_nsa_dev_status(BD_ADDR, BOOLEAN) {}
