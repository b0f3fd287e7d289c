/* Stands in for the AVCTP decoder of the protocol trace decoders (src/disp) until they land:
 * prints nothing. It lives here so that a layer test linking only the stack links; delete it
 * with the decoder's arrival. */
#include "disp/hcidisp.h"

void DispAvct(BT_HDR *p_msg, BOOLEAN is_recv) {
  (void)p_msg;
  (void)is_recv;
}
