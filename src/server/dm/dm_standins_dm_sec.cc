/* Stand-in for the device-management module's Bluetooth state until that module lands:
 * Bluetooth counts as enabled once the device is up (it is enabled at start). */
#include "bta/dm/bta_dm_api.h"
#include "server/sys/zivo_sv_modules.h"

BOOLEAN zivo_sv_dm_is_bluetooth_enable(void) {
  return BTA_DmIsDeviceUp();
}
