/* Stand in for the SDP trace decoders until the decoder module lands: nothing is printed. They
 * live apart from the HCI decoders' stand-ins so that a program linking the stack without the
 * capture writer (the device manager's unit test) still links. */
#include "disp/hcidisp.h"

void DispSdp(BT_HDR *p_msg, BOOLEAN is_rcv, BOOLEAN is_segment) {}

void DispSdpFullList(UINT8 *p, UINT16 list_len, BOOLEAN is_rcv) {}
