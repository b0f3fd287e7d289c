/* The device manager's control block and its start at stack start. */
#include <string.h>

#include "stack/btm/btm_int.h"

tBTM_CB btm_cb;

/* Security mode the device manager starts in. */
#define BTM_DEFAULT_SECURITY_MODE 4

void btm_init(void) {
  memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  btm_inq_db_init();
  btm_acl_init();
  btm_sec_init(BTM_DEFAULT_SECURITY_MODE);
  btm_sco_init();
  btm_sync_init();
  btm_dev_init();
  btm_clb_init();
}

UINT8 BTM_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF)
    zivo_trace_level_store(btm_cb.trace_level, new_level);
  return btm_cb.trace_level;
}
