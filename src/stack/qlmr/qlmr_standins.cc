/* Stands in for the vendor LE set-up until that module lands. */
#include "stack/qlmr/qlmr_int.h"

/* Without the vendor's state table every LE state may be added. */
BOOLEAN qlmr_ble_topology_check(tBTU_TOPOLOGY_CHECK *p_check) {
  return TRUE;
}

/* No advertising packet content filter yet: the inquiry's address filter is not installed. */
void btm_ble_qlmr_set_inq_filter(UINT8 action, BD_ADDR inq_filter_addr) {}
