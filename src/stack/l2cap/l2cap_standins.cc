/* Stands in for the part of L2CAP not built yet: the lite-stack handover. */
#include "gki/gki.h"
#include "stack/l2cap/l2c_int.h"

/* Lite-stack handover. */
void l2c_sync_after_link_adjust_allocation(void) {}
void l2c_sync_remove_switched_ccb(tL2C_CCB *p_ccb) {}
