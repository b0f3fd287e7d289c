/* Stands in for the lite-stack hand-over of AVDTP until it lands: no message is sent and
 * nothing waits for an answer. */
#include "stack/avdt/avdt_int.h"

void avdt_send_sync_request(UINT8 op_code, UINT8 *avdt_handle) {
  (void)op_code;
  (void)avdt_handle;
}

/* Stands in for the AVDTP signalling decoder of the protocol trace decoders (src/disp) until
 * they land: prints nothing. It lives here so that a layer test linking only the stack links;
 * delete it with the decoder's arrival. */
void DispAvdtMsg(BT_HDR *p_buf, BOOLEAN is_rcv) {
  (void)p_buf;
  (void)is_rcv;
}
