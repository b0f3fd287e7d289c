/* Stands in for the AVDTP signalling decoder of the protocol trace decoders (src/disp) until
 * they land: prints nothing. It lives here so that a layer test linking only the stack links;
 * delete it with the decoder's arrival. */
#include "stack/avdt/avdt_int.h"

void DispAvdtMsg(BT_HDR *p_buf, BOOLEAN is_rcv) {
  (void)p_buf;
  (void)is_rcv;
}
