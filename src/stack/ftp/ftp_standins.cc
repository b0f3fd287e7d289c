/* Stands in for the ftp layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void ftp_srvr_hdl_event(BT_HDR *p_msg) {}
