/* The server task's forwarder as the application layer's call-outs see it in unit tests that
 * link no server: forwarded events reach nobody. */
#include "server/sys/zivo_task.h"

void zivo_sv_cback_forward(tZIVO_MODULE_ID, UINT16, void *, UINT16) {}
