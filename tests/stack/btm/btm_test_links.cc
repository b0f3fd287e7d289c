// Link-level neighbours of the device manager for its unit test: the transport hand-off posts
// to the transport task's mailbox (as the real one does), the rest does nothing.
#include "gki/gki.h"
#include "include/bt_trace.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 l2c_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 rfc_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 sdp_trace_level = BT_TRACE_LEVEL_DEBUG;

void zem_hcisu_send(BT_HDR *p_msg, UINT16 event) {
  p_msg->event = event;
  GKI_send_msg(HCISU_TASK, TASK_MBOX_2, p_msg);
}
void ZEM_InitStack(void) {}
void PLATFORM_DisableHciTransport(BOOLEAN) {}
void bta_sys_dev_init(void) {}
BOOLEAN zivo_sv_check_auth_for_sdp(BD_ADDR) {
  return FALSE;
}
