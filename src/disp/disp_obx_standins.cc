/* Stands in for the OBEX trace decoder until the decoder module lands: nothing is printed. */
#include "disp/hcidisp.h"

void DispObxMsg(BT_HDR *p_buf, BOOLEAN is_recv) {}
