/* Power call-outs of the hardware modules: nothing needs switching on this platform, so each
 * request is answered at once. */
#include "bta/sys/bta_sys.h"

void bta_sys_hw_co_enable(tBTA_SYS_HW_MODULE module) {
  bta_sys_hw_ci_enabled(module);
}

void bta_sys_hw_co_disable(tBTA_SYS_HW_MODULE module) {
  bta_sys_hw_ci_disabled(module);
}
