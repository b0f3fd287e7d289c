/* Stand-ins for the HID host module until it lands: it knows no device, so link changes
 * concern nothing and its device data are never available. */
#include "bta/hh/bta_hh_api.h"

void bta_hh_link_up(BD_ADDR) {}
void bta_hh_link_down(BD_ADDR) {}

tBTA_HH_STATUS bta_hh_read_ssr_param(BD_ADDR, UINT16 *, UINT16 *) {
  return BTA_HH_ERR;
}

tBTA_HH_STATUS bta_hh_read_sto_param(BD_ADDR, UINT16 *) {
  return BTA_HH_ERR;
}
