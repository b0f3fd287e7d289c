/* Stand-ins for the server device-management module's Bluetooth state until that module lands:
 * Bluetooth counts as enabled while the controller is up. */
#include "server/sys/zivo_sv_modules.h"
#include "stack/btm/btm_api.h"

BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return BTM_IsDeviceUp();
}
