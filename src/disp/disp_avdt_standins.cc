/* Stands in for the AVDTP signalling decoder until the decoder module lands: prints nothing.
 * A file of its own, so that a layer test linking AVDTP needs nothing else of the decoders. */
#include "disp/hcidisp.h"

void DispAvdtMsg(BT_HDR *p_buf, BOOLEAN is_rcv) {
  (void)p_buf;
  (void)is_rcv;
}
