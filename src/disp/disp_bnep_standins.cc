/* Stands in for the BNEP trace decoder until the decoder module lands; in a file of its own so
 * that a test linking only the stack finds it without the capture writer. */
#include "disp/hcidisp.h"

void DispBnep(BT_HDR *p_buf, BOOLEAN is_recv) {}
