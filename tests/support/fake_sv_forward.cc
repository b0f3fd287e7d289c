/* The server task's forwarders as the application layer's call-outs see them in unit tests that
 * link no server: forwarded events reach nobody. */
#include "server/ble/zivo_sv_ble_int.h"
#include "server/sys/zivo_task.h"

void zivo_sv_cback_forward(tZIVO_MODULE_ID, UINT16, void *, UINT16) {}
void zivo_sv_ble_forward(tZIVO_MODULE_ID, UINT16, const void *, UINT16) {}

/* The HID host service's call-outs: reports and opens reach nobody. */
#include "bta/hh/bta_hh_api.h"

void bta_hh_co_data(UINT8, UINT8 *, UINT16, tBTA_HH_PROTO_MODE, UINT8, UINT8, BD_ADDR, UINT8) {}
void bta_hh_co_open(UINT8, UINT8, tBTA_HH_ATTR_MASK, UINT8, BD_ADDR) {}
void bta_hh_co_close(UINT8, UINT8) {}
