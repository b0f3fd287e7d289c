/* Stands in for the sys layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void bta_sys_init(void) {}

void bta_sys_event(BT_HDR *p_msg) {
  GKI_freebuf(p_msg);
}

void bta_sys_timer_update(void) {}
