/* The server task's forwarders as the application layer's call-outs see them in unit tests that
 * link no server: forwarded events reach nobody. */
#include "server/ble/zivo_sv_ble_int.h"
#include "server/sys/zivo_task.h"

void zivo_sv_cback_forward(tZIVO_MODULE_ID, UINT16, void *, UINT16) {}
void zivo_sv_ble_forward(tZIVO_MODULE_ID, UINT16, const void *, UINT16) {}
