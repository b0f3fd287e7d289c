/* Stands in for AVDTP's lite-stack synchronisation until it lands: a switch is always allowed,
 * there are no streams to move, and no hand-over message is sent. */
#include "stack/avdt/avdt_int.h"

void avdt_send_sync_request(UINT8 op_code, UINT8 *avdt_handle) {
  (void)op_code;
  (void)avdt_handle;
}

BOOLEAN avdt_sync_notify(UINT8 code) {
  return TRUE;
}

void avdt_rcv_sync_info(BT_HDR *p_msg) {}

void avdt_sync_request(tBTM_SYNC_INFO *p_sync_info, tBTM_SYNC_CPLT_CBACK *p_cback) {
  p_cback(BTM_SUCCESS);
}

void avdt_sync_reset(void) {}

/* Stands in for the AVDTP signalling decoder of the protocol trace decoders (src/disp) until
 * they land: prints nothing. It lives here so that a layer test linking only the stack links;
 * delete it with the decoder's arrival. */
void DispAvdtMsg(BT_HDR *p_buf, BOOLEAN is_rcv) {
  (void)p_buf;
  (void)is_rcv;
}
