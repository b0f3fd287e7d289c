/* The daemon as the end-to-end tests of the layers below the device manager run it: the same
 * program, made connectable and general discoverable once the device is up, through the
 * stack's own calls. The server's device-manager module, which does this on a client's
 * request, is not built yet; without it the security manager rejects every incoming
 * connection from a device it does not know. Test-only: built for the tests, never installed. */
#include "server/sys/zivo_sv_modules.h"
#include "stack/btm/btm_api.h"

extern "C" tZIVO_STATUS __real__Z19zivo_sv_dm_start_btv(void);

extern "C" tZIVO_STATUS __wrap__Z19zivo_sv_dm_start_btv(void) {
  tZIVO_STATUS status = __real__Z19zivo_sv_dm_start_btv();
  if (status == ZIVO_SUCCESS) {
    BTM_SetConnectability(BTM_CONNECTABLE, 18, 2048);
    BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 18, 2048);
  }
  return status;
}
