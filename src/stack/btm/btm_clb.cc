/* Connectionless slave broadcast: the start step that listens for the controller's vendor
 * events. */
#include "stack/btm/btm_int.h"

/* Broadcast vendor events; nothing is handled until a broadcast is registered. */
static void btm_clb_vse_cback(UINT8 len, UINT8 *p) {}

void btm_clb_init(void) {
  BTM_TRACE_DEBUG("btm_clb_init");
  if (BTM_RegisterForVSEvents(btm_clb_vse_cback, TRUE) != BTM_SUCCESS)
    BTM_TRACE_ERROR("btm_clb_init BTM_RegisterForVSEvents fail");
}
